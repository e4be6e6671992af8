// Element content against the content model of a complex type: a greedy,
// single-pass matcher over the children of one element.  A cursor points at
// the next child not yet consumed; every particle consumes what it may and
// never gives anything back to an earlier one; a choice takes the first
// alternative that consumes something.  Errors raised on a path that is
// abandoned are dropped by putting the error count back.
//
// An element matches a declaration by its expanded name: the local name and
// the namespace the declaration gives its elements (the target namespace
// for global and qualified local declarations, none for unqualified ones).
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    NoMatch = 7, ErrNoSimple = 123, ErrAbstract = 157, ErrNotInModel = 204, ErrSubst = 206, ErrTooFew = 213,
    ErrQualified = 310, ErrUnqualified = 311, ErrAll = 320
};

// An element named by a declaration that may not stand where the particle
// is (an abstract one, or a member its head does not let in) is no match:
// a later particle may still take it, and the refusal is the answer only
// when none does.
bool x_refused(uint32_t rc) { return rc == ErrAbstract || rc == ErrSubst; }

// Of the entries recorded since mark, only the last one, the refusal that
// answers for a particle that found no element, is kept.
uint32_t x_keepLast(DezCtx *sc, uint32_t mark, uint32_t rc)
{
    if (sc->errCount > mark + 1) {
        sc->errs[mark] = sc->errs[sc->errCount - 1];
        sc->errCount = mark + 1;
    }
    return rc;
}

bool x_skippable(uint32_t k) { return k == VEZ_TEXT || k == VEZ_CDATA || k == VEZ_COMMENT || k == VEZ_PI; }

const void *x_local(DezCtx *sc, VezNode *n)
{
    if (VezGetNodeType(n) == VEZ_ELEMENT) return VxsvNodeLocal(sc, n);
    const void *l = VezGetNodeLocal(n);
    return VxsvConvName2Schema(sc, l ? l : VezGetNodeName(n));
}

const void *x_ns(DezCtx *sc, VezNode *n)
{
    if (VezGetNodeType(n) == VEZ_ELEMENT) return VxsvNodeNs(sc, n);
    const void *ns = VezGetNodeNamespace(n);
    return ns ? VxsvConvName2Schema(sc, ns) : sc->emptyString;
}

bool x_isEmpty(DezCtx *sc, const void *s)
{
    return !s || (sc->isUtf16 ? *static_cast<const uint16_t *>(s) == 0 : *static_cast<const uint8_t *>(s) == 0);
}

// The declaration a particle stands for, along its references.
DezElemRec *x_last(DezCtx *sc, DezElemRec *d)
{
    for (uint32_t guard = 0; d && guard < 1024; ++guard) {
        if (d->ref && !d->refDecl) DezFindElemByName(sc, d->ref, d->node, &d->refDecl);
        if (!d->refDecl || d->refDecl == d) break;
        d = d->refDecl;
    }
    return d;
}

const void *x_targetNs(DezCtx *sc, const DezElemRec *d)
{
    return d->schema && d->schema->targetNs ? d->schema->targetNs : sc->emptyString;
}

DezTypeRec *x_typeOf(DezCtx *sc, DezElemRec *d)
{
    if (!d->type && d->typeName) VxsvFindTypeByName(sc, d->typeName, d->node, &d->type);
    return d->type;
}

// Whether a substitution group member's type may stand for the head's.
bool x_memberTypeOK(DezCtx *sc, DezElemRec *head, DezElemRec *member)
{
    if (!x_typeOf(sc, head) || !x_typeOf(sc, member)) {
        DezErrMsg(sc, DEZERR_INTERNAL, "VxsvMatchElemByName type");
        return false;
    }
    return DezSubstOK(sc, head, member) != 0;
}

// The next element at or after a node, passing over text, CDATA, comments
// and processing instructions; *bad is the first node of another kind.
VezNode *x_nextElement(VezNode *c, VezNode **bad)
{
    *bad = nullptr;
    for (; c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        if (k == VEZ_ELEMENT) return c;
        if (!x_skippable(k)) {
            *bad = c;
            return nullptr;
        }
    }
    return nullptr;
}

uint32_t x_group(DezCtx *sc, uint32_t kind, DezAllRec *g, VezNode *parent, VezNode **cursor, uint32_t *emptied);

uint32_t x_tooFew(DezCtx *sc, VezNode *at, uint32_t n, uint32_t kw, uint32_t min)
{
    if (uint32_t rc = DezRefusalOf(sc, at)) return rc;
    return DezErrFNode(sc, at, ErrTooFew, n, DezKw(sc, kw), min);
}

uint32_t x_refuse(DezCtx *sc, VezNode *el, uint32_t rc, const void *name)
{
    DezRunState *run = DezRun(sc);
    run->refusedAt = el;
    run->refusedRc = rc;
    run->refusedName = name;
    return DezErrFNode(sc, el, rc, name);
}

// A reference to a named model group.
uint32_t x_groupRef(DezCtx *sc, DezGrpRec *g, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    if (!g->refDef && g->ref) DezFindGrpByName(sc, g->ref, g->node, &g->refDef);
    DezCpRec *model = DezGroupModel(g);
    *emptied = 0;
    if (!model) {
        *emptied = 1;
        return 0;
    }
    uint32_t mark = sc->errCount, n = 0, e = 0, refused = 0;
    bool lastEmpty = false;
    while (n < g->maxOccurs) {
        e = 0;
        VezNode *start = *cursor;
        if (uint32_t rc = DezValidateCP(sc, model, parent, cursor, &e)) {
            if (DezRun(sc)->childFailed) return rc;
            if (x_refused(rc)) refused = rc;
            *cursor = start;
            lastEmpty = false;
            break;
        }
        if (e) {
            lastEmpty = true;
            break;
        }
        ++n;
    }
    if (n < g->minOccurs && !lastEmpty && refused) return x_keepLast(sc, mark, refused);
    if (n < g->minOccurs && !lastEmpty) return x_tooFew(sc, *cursor ? *cursor : parent, n, DEZKW_group, g->minOccurs);
    sc->errCount = mark;
    *emptied = n == 0;
    return 0;
}

// What the complex types strictly between a member's type and its head's
// refuse to stand in for them: a member may substitute only when no step
// of the whole chain uses a method any of them blocks, as well as the
// head and its own type (a type that blocks extension keeps the
// extensions of its extensions out too).  The derivation walk alone is
// told only the head's blocking set.
uint32_t x_betweenBlocks(const DezTypeRec *head, const DezTypeRec *t)
{
    uint32_t block = 0;
    const DezTypeRec *b = t ? t->base : nullptr;
    for (uint32_t steps = 0; b && b != head && b->kind == DEZ_TYPE_COMPLEX && steps < 1u << 16; ++steps) {
        block |= b->block;
        if (b->base == b) break;
        b = b->base;
    }
    return b == head ? block : 0u;
}

}  // namespace

// The blocks of the complex types between the two types count with the
// head's and its type's (x_betweenBlocks).
int DezSubstOK(DezCtx *sc, DezElemRec *head, DezElemRec *member)
{
    if (!head || !member || (head->block & DEZ_DRV_SUBSTITUTION)) return 0;
    DezTypeRec *h = x_typeOf(sc, head), *t = x_typeOf(sc, member);
    if (!h || !t) return 0;
    if (h == t) return 1;
    // The built-in types derive from one another by restriction (the
    // list types from their items by list, which no block set names).
    if (t->kind == DEZ_TYPE_BUILTIN) {
        if (VxsvTDPrimOK(h->builtinId, t->builtinId)) return !(head->block & DEZ_DRV_RESTRICTION) || h->builtinId == t->builtinId;
        for (void *m = h->members ? h->members->first : nullptr; m; m = static_cast<VezLink *>(m)->next)
            if (VxsvTDPrimOK(static_cast<DezTypeRec *>(VxpmListObject(m))->builtinId, t->builtinId)) return 1;
        return 0;
    }
    if (t->kind == DEZ_TYPE_SIMPLE) return DezTDSimpleOK(sc, h, t, head->block);
    return DezTDComplexOK(sc, h, t, h->block | head->block | x_betweenBlocks(h, t));
}

uint32_t DezRefusalOf(DezCtx *sc, VezNode *element)
{
    DezRunState *run = DezRun(sc);
    if (!element || element != run->refusedAt || !run->refusedRc) return 0;
    return DezErrFNode(sc, element, run->refusedRc, run->refusedName);
}

// Members of members are searched whatever the block of the member between
// them: whether an element may stand for the head is the head's to say
// (its block, and the derivation of the types, in DezSubstOK); a member's
// own block concerns only the particles that name that member.
uint32_t VxsvFindSubElemByName(DezCtx *sc, DezElemRec *decl, const void *ns, const void *localName, DezElemRec **found)
{
    *found = nullptr;
    for (void *e = decl->substMembers ? decl->substMembers->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezElemRec *m = static_cast<DezElemRec *>(VxpmListObject(e));
        if (m->name && DezStrEq(sc, m->name, localName) && DezStrEq(sc, x_targetNs(sc, m), ns)) {
            *found = m;
            return 0;
        }
        if (!m->substMembers || !m->substMembers->first) continue;
        DezElemRec *below = nullptr;
        if (VxsvFindSubElemByName(sc, m, ns, localName, &below)) continue;
        *found = below;
        return 0;
    }
    return NoMatch;
}

uint32_t VxsvMatchElemByName(DezCtx *sc, DezElemRec *decl, VezNode **cursor, DezElemRec **matched)
{
    *matched = nullptr;
    if (!decl || !cursor) return DezErrMsg(sc, DEZERR_NULL_ARG);
    VezNode *bad = nullptr;
    VezNode *el = x_nextElement(*cursor, &bad);
    if (bad) return DezErrFNode(sc, bad, DEZERR_NODE_KIND);
    if (!el) return NoMatch;
    const void *local = x_local(sc, el), *ns = x_ns(sc, el);
    if (x_isEmpty(sc, local)) return NoMatch;
    DezElemRec *d = x_last(sc, decl);
    if (!d || !d->name) return NoMatch;
    DezElemRec *m = nullptr;
    bool global = (d->flags & DEZ_EF_GLOBAL) != 0;
    if (DezStrEq(sc, d->name, local)) {
        // A global declaration or a reference names one expanded name; a
        // local one is told apart by its form below.
        if (!global || DezStrEq(sc, x_targetNs(sc, d), ns)) m = d;
    }
    if (!m && d->substMembers && d->substMembers->first) {
        DezElemRec *member = nullptr;
        uint32_t rc = VxsvFindSubElemByName(sc, d, ns, local, &member);
        // Only an element that a member names is refused by a blocking
        // head: any other element simply does not match.
        if (!rc && (d->block & DEZ_DRV_SUBSTITUTION)) return x_refuse(sc, el, ErrSubst, d->name);
        if (!rc) {
            if (!x_memberTypeOK(sc, d, member)) return x_refuse(sc, el, ErrSubst, d->name);
            m = member;
        }
    }
    if (!m) return NoMatch;
    if (!(m->flags & DEZ_EF_GLOBAL)) {
        if (m->form == 0) {
            if (!x_isEmpty(sc, ns)) return DezErrFNode(sc, el, ErrUnqualified);
        } else if (m->form == 1) {
            if (x_isEmpty(sc, ns)) return DezErrFNode(sc, el, ErrQualified);
            if (!DezStrEq(sc, x_targetNs(sc, m), ns)) return NoMatch;
        } else {
            return DezErrFNode(sc, el, DEZERR_INTERNAL, "VxsvMatchElemByName qual");
        }
    }
    // An abstract declaration stands for no element of its name: the
    // element is left to the particles after this one (an element that
    // none takes is refused as abstract).
    if (m->flags & DEZ_EF_ABSTRACT) return x_refuse(sc, el, ErrAbstract, m->name);
    DezRunState *run = DezRun(sc);
    if (run->refusedAt == el) run->refusedAt = nullptr;
    *cursor = el;
    *matched = m;
    return 0;
}

uint32_t DezValidateElement(DezCtx *sc, DezElemRec *decl, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    *emptied = 0;
    if (!decl) return DezErrMsg(sc, DEZERR_NULL_ARG);
    uint32_t mark = sc->errCount, min = decl->minOccurs, max = decl->maxOccurs, n = 0;
    DezElemRec *named = x_last(sc, decl);
    const void *name = named && named->name ? named->name : sc->unknown;
    while (*cursor && n < max) {
        VezNode *at = *cursor;
        DezElemRec *m = nullptr;
        uint32_t inner = sc->errCount;
        uint32_t rc = VxsvMatchElemByName(sc, decl, &at, &m);
        if (rc) {
            // A wrongly qualified element is the error of a required
            // occurrence; beyond the minimum the element is left to the
            // particles after this one.  A refused one is left to the
            // other branches too, with the refusal as this particle's
            // answer.
            if (rc != NoMatch && n < min) {
                if (!x_refused(rc)) DezRun(sc)->childFailed = 1;
                return rc;
            }
            sc->errCount = inner;
            break;
        }
        if ((rc = DezValidateNode(sc, m, at))) {
            DezRun(sc)->childFailed = 1;
            return rc;
        }
        *cursor = VezGetNextSibling(at);
        ++n;
    }
    if (n < min) {
        VezNode *bad = nullptr;
        VezNode *el = *cursor ? x_nextElement(*cursor, &bad) : nullptr;
        if (uint32_t rc = DezRefusalOf(sc, el)) return rc;
        return DezErrFNode(sc, el ? el : parent, ErrTooFew, n, name, min);
    }
    VezNode *bad = nullptr;
    *cursor = x_nextElement(*cursor, &bad);
    if (bad) return DezErrFNode(sc, bad, DEZERR_NODE_KIND);
    if (n == 0) {
        sc->errCount = mark;
        *emptied = 1;
    }
    return 0;
}

uint32_t DezValidateAll(DezCtx *sc, DezAllRec *g, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    *emptied = 0;
    uint32_t mark = sc->errCount, count = VxpmListCount(g->particles);
    VezNode *start = *cursor;
    uint8_t few[32] = {0};
    uint8_t *seen = count <= sizeof few ? few
                                        : static_cast<uint8_t *>(VezMemAlloc(DezRun(sc)->pool, VEZ_MT(ARRAY), count, 1));
    uint32_t any = 0;
    while (*cursor) {
        uint32_t i = 0;
        DezCpRec *p = nullptr;
        for (void *e = g->particles ? g->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next, ++i) {
            DezCpRec *q = static_cast<DezCpRec *>(VxpmListObject(e));
            if (seen[i] || q->kind != DEZ_CP_ELEMENT) continue;
            VezNode *at = *cursor;
            DezElemRec *m = nullptr;
            uint32_t inner = sc->errCount;
            if (!VxsvMatchElemByName(sc, static_cast<DezElemRec *>(q->held), &at, &m)) {
                p = q;
                break;
            }
            sc->errCount = inner;
        }
        if (!p) break;
        uint32_t e = 0;
        if (uint32_t rc = DezValidateElement(sc, static_cast<DezElemRec *>(p->held), parent, cursor, &e))
            return DezRun(sc)->childFailed ? rc : DezErrFNode(sc, parent, ErrAll);
        seen[i] = 1;
        if (!e) ++any;
    }
    uint32_t i = 0;
    for (void *e = g->particles ? g->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next, ++i) {
        if (seen[i] || !VxsvMinOccurs(static_cast<DezCpRec *>(VxpmListObject(e)))) continue;
        if (g->minOccurs) return DezErrFNode(sc, parent, ErrAll);
        // An optional all group with a required member missing is absent.
        *cursor = start;
        sc->errCount = mark;
        *emptied = 1;
        return 0;
    }
    *emptied = any == 0;
    sc->errCount = mark;
    return 0;
}

uint32_t DezValidateElemProcCont(DezCtx *sc, DezAnyRec *w, VezNode *el)
{
    if (w->process == 2) return 0;
    uint32_t mark = sc->errCount;
    DezElemRec *decl = nullptr;
    uint32_t rc = VxsvFindElemByFNode(sc, el, &decl);
    if (rc) {
        if (w->process == 1 && (rc == DEZERR_NO_ELEM || rc == DEZERR_NO_SCHEMA)) {
            sc->errCount = mark;
            return 0;
        }
        return rc;
    }
    return DezValidateNode(sc, decl, el);
}

// Whether a wildcard's namespace constraint admits a namespace (the empty
// one stands for none).
int DezWildcardAllows(DezCtx *sc, const DezAnyRec *w, const void *ns)
{
    if (w->flags & DEZ_ANY_ALL) return 1;
    bool listed = false;
    for (void *e = w->nsList ? w->nsList->first : nullptr; e && !listed; e = static_cast<VezLink *>(e)->next)
        listed = DezStrEq(sc, static_cast<const void *>(VxpmListObject(e)), ns) != 0;
    if (w->flags & DEZ_ANY_NOT) return !listed && !x_isEmpty(sc, ns);
    return listed;
}

uint32_t DezValidateAnyInfoItem(DezCtx *sc, DezAnyRec *w, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    *emptied = 0;
    if (!w || !parent) return DezErrMsg(sc, DEZERR_NULL_ARG);
    uint32_t n = 0;
    while (*cursor && n < w->maxOccurs) {
        VezNode *bad = nullptr;
        VezNode *el = x_nextElement(*cursor, &bad);
        if (!el) break;
        if (!DezWildcardAllows(sc, w, x_ns(sc, el))) break;
        if (uint32_t rc = DezValidateElemProcCont(sc, w, el)) {
            // An element the wildcard accepted is invalid: that is the error.
            DezRun(sc)->childFailed = 1;
            return rc;
        }
        *cursor = VezGetNextSibling(el);
        ++n;
    }
    if (n < w->minOccurs) return x_tooFew(sc, *cursor ? *cursor : parent, n, DEZKW_any, w->minOccurs);
    VezNode *bad = nullptr;
    if (*cursor) *cursor = x_nextElement(*cursor, &bad);
    *emptied = n == 0;
    return 0;
}

uint32_t DezValidateCP(DezCtx *sc, DezCpRec *p, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    *emptied = 0;
    switch (p ? p->kind : 0) {
    case DEZ_CP_ELEMENT: return DezValidateElement(sc, static_cast<DezElemRec *>(p->held), parent, cursor, emptied);
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE:
        return x_group(sc, p->kind, static_cast<DezAllRec *>(p->held), parent, cursor, emptied);
    case DEZ_CP_ALL: return DezValidateAll(sc, static_cast<DezAllRec *>(p->held), parent, cursor, emptied);
    case DEZ_CP_ANY: return DezValidateAnyInfoItem(sc, static_cast<DezAnyRec *>(p->held), parent, cursor, emptied);
    case DEZ_CP_GROUP: return x_groupRef(sc, static_cast<DezGrpRec *>(p->held), parent, cursor, emptied);
    default: DezErrMsg(sc, DEZERR_INTERNAL, "DezValidateCP type"); return 0;
    }
}

namespace {

uint32_t x_group(DezCtx *sc, uint32_t kind, DezAllRec *g, VezNode *parent, VezNode **cursor, uint32_t *emptied)
{
    *emptied = 0;
    uint32_t mark = sc->errCount, n = 0;
    bool has = g->particles && g->particles->first;
    if (kind == DEZ_CP_SEQUENCE) {
        bool failed = false;
        uint32_t refused = 0;
        while (has && n < g->maxOccurs) {
            VezNode *start = *cursor;
            bool allEmpty = true;
            for (void *e = g->particles->first; e && !failed; e = static_cast<VezLink *>(e)->next) {
                uint32_t pe = 0;
                if (uint32_t rc = DezValidateCP(sc, static_cast<DezCpRec *>(VxpmListObject(e)), parent, cursor, &pe)) {
                    if (DezRun(sc)->childFailed) return rc;
                    if (x_refused(rc)) refused = rc;
                    failed = true;
                } else if (!pe) {
                    allEmpty = false;
                }
            }
            if (failed) {
                *cursor = start;
                break;
            }
            if (allEmpty) break;
            ++n;
        }
        *emptied = n == 0;
        if (n < g->minOccurs && has && failed && refused) return x_keepLast(sc, mark, refused);
        if (n < g->minOccurs && has && failed) return x_tooFew(sc, parent, n, DEZKW_sequence, g->minOccurs);
        sc->errCount = mark;
        return 0;
    }
    bool matchedEmpty = false;
    uint32_t refused = 0, refusedAt = 0;
    while (has && n < g->maxOccurs) {
        bool got = false;
        refused = 0;
        for (void *e = g->particles->first; e && !got; e = static_cast<VezLink *>(e)->next) {
            VezNode *start = *cursor;
            uint32_t pe = 0;
            if (uint32_t rc = DezValidateCP(sc, static_cast<DezCpRec *>(VxpmListObject(e)), parent, cursor, &pe)) {
                if (DezRun(sc)->childFailed) return rc;
                // The first refusal answers for the choice if no other
                // branch takes the element.
                if (x_refused(rc) && !refused) {
                    refused = rc;
                    refusedAt = sc->errCount;
                }
                *cursor = start;
                continue;
            }
            if (pe) matchedEmpty = true;
            else got = true;
        }
        if (!got) break;
        ++n;
    }
    uint32_t count = n ? n : matchedEmpty ? 1u : 0u;
    if (has && count < g->minOccurs && refused) {
        sc->errCount = refusedAt;
        return x_keepLast(sc, mark, refused);
    }
    sc->errCount = mark;
    if (has && count < g->minOccurs) {
        VezNode *bad = nullptr;
        VezNode *el = *cursor ? x_nextElement(*cursor, &bad) : nullptr;
        return x_tooFew(sc, el ? el : parent, count, DEZKW_choice, g->minOccurs);
    }
    *emptied = n == 0;
    return 0;
}

}  // namespace

uint32_t DezValidateComplex(DezCtx *sc, DezTypeRec *type, VezNode *el)
{
    VezNode *cursor = VezGetFirstChild(el);
    if (!type->particles || !type->particles->first) {
        DezTypeRec *st = type->base && type->base->kind != DEZ_TYPE_COMPLEX ? type->base : DezContentSimpleType(type);
        if (type->content == 2 || st) {
            if (!st && type->method == DEZ_DRV_RESTRICTION) st = sc->anySimpleTypeDef;
            if (!st) return DezErrFNode(sc, type->node, ErrNoSimple, type->name ? type->name : sc->emptyString);
            uint32_t rc = DezValidateSimple(sc, st, el, nullptr, 1);
            if (rc) return rc;
            if (cursor) cursor = VezGetNextSibling(cursor);
        }
    } else {
        for (void *e = type->particles->first; e; e = static_cast<VezLink *>(e)->next) {
            uint32_t emptied = 0;
            uint32_t rc = DezValidateCP(sc, static_cast<DezCpRec *>(VxpmListObject(e)), el, &cursor, &emptied);
            if (rc) return rc;
        }
    }
    for (VezNode *c = cursor; c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        if (k == VEZ_COMMENT || k == VEZ_PI) continue;
        if (k == VEZ_TEXT) {
            const void *v = VxsvConv2Schema(sc, VezGetNodeValue(c));
            if (type->content == 3) {
                uint32_t rc = VxsvMixedTextIC(sc, v);
                if (rc) return rc;
                continue;
            }
            bool blank = true;
            for (size_t i = 0, n = v ? DezStrLen(sc, v) : 0; i < n && blank; ++i) {
                uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(v)[i] : static_cast<const uint8_t *>(v)[i];
                uint32_t a = DezAscii(sc, u);
                blank = a == ' ' || a == '\t' || a == '\n' || a == '\r';
            }
            if (blank) continue;
        }
        if (uint32_t rc = k == VEZ_ELEMENT ? DezRefusalOf(sc, c) : 0u) return rc;
        return DezErrFNode(sc, c, ErrNotInModel);
    }
    return 0;
}
