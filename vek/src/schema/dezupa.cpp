// Whether the content model of a complex type is deterministic: no element
// of an instance may match two of its particles (cos-nonambig), substitution
// group members and wildcards counted; and whether the members of a
// substitution group that a model lets in take the type of a declaration
// of the same name in that model (cos-element-consistent).
//
// The model is read into a tree of its own first, group references
// unwrapped, every element and wildcard particle a leaf with a label of
// its own (a group referred to twice gives two labels).  The tree is then
// laid out as positions, a particle of maxOccurs n given n positions that
// share its label, and the sets of positions that may come first and
// after each position are gathered.  The model is ambiguous when one of
// those sets holds two positions of different labels that match a common
// element.  Occurrence counts above two are read as two: a count is only
// a question of whether the particle may come again or end, which two
// copies answer as well as a thousand.  A model too large or too deep
// for the walk is left unchecked rather than refused.
#include <algorithm>
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t { MaxNodes = 4096, MaxPositions = 1024, MaxDepth = 32, MemberDepth = 64, Words = MaxPositions / 64 };
enum : uint32_t { KElem, KAny, KSeq, KChoice, KAll };

struct Node {
    uint32_t    kind;
    uint32_t    min, max;
    uint32_t    child, next;   // index + 1, 0 for none
    uint32_t    label;
    DezElemRec *decl;           // a leaf element's declaration, references followed
    DezAnyRec  *any;
};

struct Set { uint64_t w[Words]; };

// What each label stands for: its leaf, the set it was last met in, and
// for an element that lets in no other name a hash of its local name
// (two of them compete only when their hashes agree); wildcards and
// heads of substitution groups are compared with every other label.
struct Label {
    uint32_t leaf, stamp, key, wide;
};

struct Walk {
    DezCtx   *sc;
    Node     *nodes;
    uint32_t  nodeCount;
    uint32_t  labels;
    uint32_t *posLabel;         // MaxPositions
    Set      *follow;           // MaxPositions
    uint32_t  positions;
    bool      tooBig;
};

const VezMemType kNodeType = {"dez_upa_node", sizeof(Node)};
const VezMemType kSetType = {"dez_upa_set", sizeof(Set)};
const VezMemType kLabelType = {"dez_upa_label", sizeof(uint32_t)};
const VezMemType kLabelInfoType = {"dez_upa_label_info", sizeof(Label)};
const VezMemType kPairType = {"dez_upa_pair", sizeof(uint64_t)};

void x_clear(Set *s) { memset(s, 0, sizeof *s); }
void x_add(Set *s, uint32_t p) { s->w[p / 64] |= uint64_t(1) << (p % 64); }
void x_union(Set *to, const Set *from)
{
    for (uint32_t i = 0; i < Words; ++i) to->w[i] |= from->w[i];
}

DezElemRec *x_declOf(DezCtx *sc, DezElemRec *d)
{
    for (uint32_t guard = 0; d && guard < 1024; ++guard) {
        if (d->ref && !d->refDecl) DezFindElemByName(sc, d->ref, d->node, &d->refDecl);
        if (!d->refDecl || d->refDecl == d) break;
        d = d->refDecl;
    }
    return d;
}

DezTypeRec *x_typeOf(DezCtx *sc, DezElemRec *d)
{
    if (!d->type && d->typeName) VxsvFindTypeByName(sc, d->typeName, d->node, &d->type);
    return d->type;
}

// ---- The tree ----------------------------------------------------------------------------

uint32_t x_node(Walk *w, uint32_t kind, uint32_t min, uint32_t max)
{
    if (w->nodeCount == MaxNodes) {
        w->tooBig = true;
        return 0;
    }
    Node *n = &w->nodes[w->nodeCount++];
    memset(n, 0, sizeof *n);
    n->kind = kind;
    n->min = min;
    n->max = max;
    return w->nodeCount;
}

uint32_t x_build(Walk *w, DezCpRec *p, uint32_t depth);

uint32_t x_buildGroup(Walk *w, uint32_t kind, const DezAllRec *g, uint32_t min, uint32_t max, uint32_t depth)
{
    uint32_t at = x_node(w, kind, min, max);
    if (!at) return 0;
    uint32_t last = 0;
    for (void *e = g && g->particles ? g->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        uint32_t c = x_build(w, static_cast<DezCpRec *>(VxpmListObject(e)), depth + 1);
        if (w->tooBig) return 0;
        if (!c) continue;
        if (last) w->nodes[last - 1].next = c;
        else w->nodes[at - 1].child = c;
        last = c;
    }
    return at;
}

uint32_t x_build(Walk *w, DezCpRec *p, uint32_t depth)
{
    if (!p || !p->held) return 0;
    if (depth > MaxDepth) {
        w->tooBig = true;
        return 0;
    }
    switch (p->kind) {
    case DEZ_CP_ELEMENT: {
        DezElemRec *e = static_cast<DezElemRec *>(p->held);
        DezElemRec *d = x_declOf(w->sc, e);
        if (!d || !d->name || e->maxOccurs == 0) return 0;
        uint32_t at = x_node(w, KElem, e->minOccurs, e->maxOccurs);
        if (!at) return 0;
        w->nodes[at - 1].decl = d;
        w->nodes[at - 1].label = w->labels++;
        return at;
    }
    case DEZ_CP_ANY: {
        DezAnyRec *a = static_cast<DezAnyRec *>(p->held);
        if (a->maxOccurs == 0) return 0;
        uint32_t at = x_node(w, KAny, a->minOccurs, a->maxOccurs);
        if (!at) return 0;
        w->nodes[at - 1].any = a;
        w->nodes[at - 1].label = w->labels++;
        return at;
    }
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL: {
        const DezAllRec *g = static_cast<const DezAllRec *>(p->held);
        uint32_t kind = p->kind == DEZ_CP_SEQUENCE ? KSeq : p->kind == DEZ_CP_CHOICE ? KChoice : KAll;
        return x_buildGroup(w, kind, g, g->minOccurs, g->maxOccurs, depth);
    }
    case DEZ_CP_GROUP: {
        DezGrpRec *g = static_cast<DezGrpRec *>(p->held);
        if (!g->refDef && g->ref) DezFindGrpByName(w->sc, g->ref, g->node, &g->refDef);
        if (g->maxOccurs == 0) return 0;
        DezCpRec *model = DezGroupModel(g);
        if (!model) return 0;
        // The reference's bounds around the group's model.
        uint32_t at = x_node(w, KSeq, g->minOccurs, g->maxOccurs);
        if (!at) return 0;
        uint32_t c = x_build(w, model, depth + 1);
        if (w->tooBig) return 0;
        w->nodes[at - 1].child = c;
        return at;
    }
    default: return 0;
    }
}

// ---- The positions -----------------------------------------------------------------------

struct Part {
    Set  first, last;
    bool nullable;
};

void x_rep(Walk *w, uint32_t n, Part *out, uint32_t depth);

// Part a followed by part b, into a.
void x_then(Walk *w, Part *a, const Part *b)
{
    for (uint32_t i = 0; i < Words; ++i) {
        for (uint64_t bits = a->last.w[i]; bits; bits &= bits - 1) {
            uint32_t p = i * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            x_union(&w->follow[p], &b->first);
        }
    }
    if (a->nullable) x_union(&a->first, &b->first);
    if (b->nullable) x_union(&a->last, &b->last);
    else a->last = b->last;
    a->nullable = a->nullable && b->nullable;
}

void x_loop(Walk *w, Part *a)
{
    for (uint32_t i = 0; i < Words; ++i) {
        for (uint64_t bits = a->last.w[i]; bits; bits &= bits - 1) {
            uint32_t p = i * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            x_union(&w->follow[p], &a->first);
        }
    }
}

// One occurrence of a node, its own bounds left out.
void x_body(Walk *w, uint32_t n, Part *out, uint32_t depth)
{
    const Node &nd = w->nodes[n - 1];
    x_clear(&out->first);
    x_clear(&out->last);
    out->nullable = false;
    if (nd.kind == KElem || nd.kind == KAny) {
        if (w->positions == MaxPositions) {
            w->tooBig = true;
            return;
        }
        uint32_t p = w->positions++;
        w->posLabel[p] = nd.label;
        x_clear(&w->follow[p]);
        x_add(&out->first, p);
        x_add(&out->last, p);
        return;
    }
    if (nd.kind == KSeq) {
        out->nullable = true;
        for (uint32_t c = nd.child; c && !w->tooBig; c = w->nodes[c - 1].next) {
            Part part;
            x_rep(w, c, &part, depth + 1);
            x_then(w, out, &part);
        }
        return;
    }
    // A choice; an all group is a choice of its particles taken again and
    // again, which is what decides whether two of them compete.
    out->nullable = nd.child == 0;
    for (uint32_t c = nd.child; c && !w->tooBig; c = w->nodes[c - 1].next) {
        Part part;
        x_rep(w, c, &part, depth + 1);
        x_union(&out->first, &part.first);
        x_union(&out->last, &part.last);
        out->nullable = out->nullable || part.nullable;
    }
    if (nd.kind == KAll) {
        x_loop(w, out);
        out->nullable = true;
    }
}

// A node with its bounds: the mandatory copies, then the optional ones or
// one that repeats.
void x_rep(Walk *w, uint32_t n, Part *out, uint32_t depth)
{
    const Node &nd = w->nodes[n - 1];
    x_clear(&out->first);
    x_clear(&out->last);
    out->nullable = true;
    if (depth > 2 * MaxDepth + 2) {
        w->tooBig = true;
        return;
    }
    if (nd.kind == KAll) {
        x_body(w, n, out, depth);
        if (nd.min == 0) out->nullable = true;
        return;
    }
    const uint32_t min = nd.min < 2 ? nd.min : 2;
    const bool unbounded = nd.max == DEZ_UNBOUNDED;
    const uint32_t extra = unbounded ? 0u : (nd.max - nd.min < 2 ? nd.max - nd.min : 2u);
    uint32_t copies = unbounded ? (min ? min : 1u) : min + extra;
    for (uint32_t i = 0; i < copies && !w->tooBig; ++i) {
        Part part;
        x_body(w, n, &part, depth);
        if (unbounded && i + 1 == copies) x_loop(w, &part);
        if (i >= min) part.nullable = true;
        x_then(w, out, &part);
    }
}

// ---- Names an element particle lets in ------------------------------------------------------

const void *x_nsOf(DezCtx *sc, const DezElemRec *d)
{
    const void *target = d->schema && d->schema->targetNs ? d->schema->targetNs : sc->emptyString;
    if (d->flags & DEZ_EF_GLOBAL) return target;
    return d->form == 1 ? target : sc->emptyString;
}

bool x_nsEq(DezCtx *sc, const void *a, const void *b)
{
    bool ea = !a || VxsuIsEmptyStr(sc, a), eb = !b || VxsuIsEmptyStr(sc, b);
    if (ea || eb) return ea && eb;
    return DezStrEq(sc, a, b) != 0;
}

bool x_sameName(DezCtx *sc, const DezElemRec *a, const DezElemRec *b)
{
    return DezStrEq(sc, a->name, b->name) && x_nsEq(sc, x_nsOf(sc, a), x_nsOf(sc, b));
}

// Calls f on the declarations an element particle of declaration d lets
// into an instance, until f answers true: d itself, and every member of its
// substitution group, members of members too, that may stand for d
// (DezSubstOK, the rule the instance's matching keeps to).  A declaration
// that is abstract matches no element itself; the members of a member are
// the head's whatever that member's own block says, as in the matching.
template <typename F> bool x_eachMember(DezCtx *sc, DezElemRec *head, DezElemRec *d, F &f, uint32_t depth)
{
    if (depth > MemberDepth) return false;
    for (void *e = d->substMembers ? d->substMembers->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezElemRec *m = static_cast<DezElemRec *>(VxpmListObject(e));
        if (!(m->flags & DEZ_EF_ABSTRACT) && m->name && DezSubstOK(sc, head, m) && f(m)) return true;
        if (x_eachMember(sc, head, m, f, depth + 1)) return true;
    }
    return false;
}

template <typename F> bool x_eachName(DezCtx *sc, DezElemRec *d, F &&f, bool self = true)
{
    if (!d) return false;
    if (self && !(d->flags & DEZ_EF_ABSTRACT) && d->name && f(d)) return true;
    if (d->block & DEZ_DRV_SUBSTITUTION) return false;
    return x_eachMember(sc, d, d, f, 0);
}

bool x_wildOverlap(DezCtx *sc, const DezAnyRec *a, const DezAnyRec *b)
{
    if ((a->flags & DEZ_ANY_ALL) || (b->flags & DEZ_ANY_ALL)) return true;
    if ((a->flags & DEZ_ANY_NOT) && (b->flags & DEZ_ANY_NOT)) return true;
    if (a->flags & DEZ_ANY_NOT) {
        const DezAnyRec *t = a;
        a = b;
        b = t;
    }
    // a is a list; b a list or a negation.
    for (void *e = a->nsList ? a->nsList->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (DezWildcardAllows(sc, b, VxpmListObject(e))) return true;
    return false;
}

// The name two overlapping leaves share (the keyword any for two
// wildcards), or NULL when they match no common element.
const void *x_overlap(Walk *w, const Node &a, const Node &b)
{
    DezCtx *sc = w->sc;
    if (a.any && b.any) return x_wildOverlap(sc, a.any, b.any) ? DezKw(sc, DEZKW_any) : nullptr;
    if (a.any || b.any) {
        const DezAnyRec *any = a.any ? a.any : b.any;
        DezElemRec *d = a.any ? b.decl : a.decl;
        const void *found = nullptr;
        x_eachName(sc, d, [&](DezElemRec *m) {
            if (!DezWildcardAllows(sc, any, x_nsOf(sc, m))) return false;
            found = m->name;
            return true;
        });
        return found;
    }
    const void *found = nullptr;
    x_eachName(sc, a.decl, [&](DezElemRec *m) {
        return x_eachName(sc, b.decl, [&](DezElemRec *n) {
            if (!x_sameName(sc, m, n)) return false;
            found = m->name;
            return true;
        });
    });
    return found;
}

const Node *x_leaf(const Walk *w, const Label *labels, uint32_t label) { return &w->nodes[labels[label].leaf]; }

uint32_t x_nameKey(DezCtx *sc, const void *name)
{
    const uint8_t *b = static_cast<const uint8_t *>(name);
    size_t n = DezStrLen(sc, name) * (sc->isUtf16 ? 2 : 1);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    return h;
}

void x_labels(Walk *w, Label *labels)
{
    for (uint32_t i = 0; i < w->nodeCount; ++i) {
        const Node &n = w->nodes[i];
        if (n.kind != KElem && n.kind != KAny) continue;
        Label &l = labels[n.label];
        l.leaf = i;
        l.stamp = 0;
        l.wide = n.any || (n.decl->substMembers && n.decl->substMembers->first);
        l.key = l.wide ? 0u : x_nameKey(w->sc, n.decl->name);
    }
}

// The first ambiguous pair of a set (stamp: a number of its own): the
// name they share, or NULL.
const void *x_setAmbiguous(Walk *w, const Set *s, Label *labels, uint32_t stamp, uint64_t *plain, uint32_t *wide)
{
    uint32_t np = 0, nw = 0;
    for (uint32_t i = 0; i < Words; ++i) {
        for (uint64_t bits = s->w[i]; bits; bits &= bits - 1) {
            uint32_t p = i * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            uint32_t label = w->posLabel[p];
            if (labels[label].stamp == stamp) continue;
            labels[label].stamp = stamp;
            if (labels[label].wide) wide[nw++] = label;
            else plain[np++] = (static_cast<uint64_t>(labels[label].key) << 32) | label;
        }
    }
    for (uint32_t i = 0; i < nw; ++i) {
        const Node &a = *x_leaf(w, labels, wide[i]);
        for (uint32_t j = i + 1; j < nw; ++j)
            if (const void *name = x_overlap(w, a, *x_leaf(w, labels, wide[j]))) return name;
        for (uint32_t j = 0; j < np; ++j)
            if (const void *name = x_overlap(w, a, *x_leaf(w, labels, static_cast<uint32_t>(plain[j])))) return name;
    }
    std::sort(plain, plain + np);
    for (uint32_t i = 0; i < np; ++i) {
        for (uint32_t j = i + 1; j < np && (plain[j] >> 32) == (plain[i] >> 32); ++j) {
            const void *name = x_overlap(w, *x_leaf(w, labels, static_cast<uint32_t>(plain[i])),
                                         *x_leaf(w, labels, static_cast<uint32_t>(plain[j])));
            if (name) return name;
        }
    }
    return nullptr;
}

// A member of a substitution group that a leaf lets in, named like the
// declaration of another leaf but of another type.
bool x_memberInconsistent(Walk *w, const Label *labels, const void **name, const void **head)
{
    DezCtx *sc = w->sc;
    for (uint32_t i = 0; i < w->labels; ++i) {
        const Node &a = *x_leaf(w, labels, i);
        if (!a.decl || !a.decl->substMembers || !a.decl->substMembers->first) continue;
        for (uint32_t j = 0; j < w->labels; ++j) {
            const Node &b = *x_leaf(w, labels, j);
            if (!b.decl) continue;
            DezTypeRec *bt = x_typeOf(sc, b.decl);
            bool bad = x_eachName(sc, a.decl, [&](DezElemRec *m) {
                if (m == b.decl || !x_sameName(sc, m, b.decl)) return false;
                DezTypeRec *mt = x_typeOf(sc, m);
                return mt && bt && mt != bt;
            }, false);
            if (bad) {
                *name = b.decl->name;
                *head = a.decl->name;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void DezCheckContentModel(DezCtx *sc, DezTypeRec *t)
{
    if (!t || t->kind != DEZ_TYPE_COMPLEX || t == sc->anyTypeDef || (t->content != 1 && t->content != 3)) return;
    if (!t->particles || !t->particles->first) return;
    VezMemCtx *m = DezLoadMem(sc);
    Walk w{};
    w.sc = sc;
    w.nodes = static_cast<Node *>(VezMemAlloc(m, &kNodeType, MaxNodes, 0));
    w.posLabel = static_cast<uint32_t *>(VezMemAlloc(m, &kLabelType, MaxPositions, 0));
    w.follow = static_cast<Set *>(VezMemAlloc(m, &kSetType, MaxPositions, 0));
    Label *labels = static_cast<Label *>(VezMemAlloc(m, &kLabelInfoType, MaxNodes, 0));
    uint64_t *plain = static_cast<uint64_t *>(VezMemAlloc(m, &kPairType, MaxPositions, 0));
    uint32_t *wide = static_cast<uint32_t *>(VezMemAlloc(m, &kLabelType, MaxPositions, 0));
    const uint32_t mark = sc->errCount;
    if (w.nodes && w.posLabel && w.follow && labels && plain && wide) {
        // The type's particles in a sequence of their own.
        uint32_t root = x_node(&w, KSeq, 1, 1), last = 0;
        for (void *e = t->particles->first; e && !w.tooBig; e = static_cast<VezLink *>(e)->next) {
            uint32_t c = x_build(&w, static_cast<DezCpRec *>(VxpmListObject(e)), 1);
            if (!c) continue;
            if (last) w.nodes[last - 1].next = c;
            else w.nodes[root - 1].child = c;
            last = c;
        }
        // Lookups of the walk report nothing of their own here.
        sc->errCount = mark;
        x_labels(&w, labels);
        Part whole;
        if (!w.tooBig && w.labels > 1) x_rep(&w, root, &whole, 0);
        const void *shared = nullptr;
        if (!w.tooBig && w.labels > 1) {
            shared = x_setAmbiguous(&w, &whole.first, labels, 1, plain, wide);
            for (uint32_t p = 0; p < w.positions && !shared; ++p)
                shared = x_setAmbiguous(&w, &w.follow[p], labels, p + 2, plain, wide);
        }
        const void *name = nullptr, *head = nullptr;
        bool inconsistent = !w.tooBig && x_memberInconsistent(&w, labels, &name, &head);
        sc->errCount = mark;
        const void *typeName = t->name ? t->name : sc->unknown;
        if (shared) DezErrNode(sc, t->node, DEZERR_AMBIGUOUS, typeName, shared);
        if (inconsistent) DezErrNode(sc, t->node, DEZERR_MEMBER_TYPE, name, typeName, head);
    }
    if (wide) VezMemFree(m, wide);
    if (plain) VezMemFree(m, plain);
    if (labels) VezMemFree(m, labels);
    if (w.follow) VezMemFree(m, w.follow);
    if (w.posLabel) VezMemFree(m, w.posLabel);
    if (w.nodes) VezMemFree(m, w.nodes);
}
