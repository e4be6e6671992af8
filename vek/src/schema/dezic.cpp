// Identity constraints (key, unique, keyref) while an instance is
// validated.  The loader compiles each constraint's selector and fields into
// chains of step states below the scope record of the declaring element;
// here every element and attribute start matches those states against a
// stack of candidate levels (one per open element), every node a selector
// selects opens a key sequence, field values are stored into it, and at the
// end of the declaring element the sequences are checked: missing key
// fields, duplicate values, keyref values that match no key.
//
// The stack and every level grow as needed, so nesting depth and the
// number of constraints that match one node are not limited.  A candidate
// carries the key sequence it fills, so nested selected nodes keep theirs
// apart.  A key of several fields is compared field by field (each with its
// type and length), never as the fields' joined text.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t { ErrNoKey = 285, ErrDupInScope = 286, ErrDup = 287, ErrNoField = 293, ErrTwoValues = 294,
                  ErrNotSimple = 295, ErrNillableKey = 296 };
enum : uint32_t { StringKey = 39 };

// A key sequence: the fields of one node a selector selected.
struct DezIcnRec {
    VezNode     *node;
    DezIcsRec   *end;
    uint32_t     nfields;
    const void **vals;      // canonical values
    const void **shown;     // the values as written, for messages
    uint32_t    *types;
    uint32_t     hashed;    // hash is set: made when the sequence is first checked
    uint32_t     hash;
};
struct DezNtiRec;
// A candidate: a step state reached, the key sequence it fills and the
// table of the scope it came from.
struct IcCand { DezIcsRec *state; DezIcnRec *seq; DezNtiRec *tab; };
// What the next steps of a level's candidates can match, found when the
// level opens: every element and attribute below asks each open level.
enum : uint32_t { LvChildElem = 0x1, LvChildAttr = 0x2, LvDescElem = 0x4, LvDescAttr = 0x8 };
struct IcLevel { IcCand *items; uint32_t count, cap, reach; };
// A node table: the key sequences of one constraint in one scope.
struct DezNtiRec {
    DezIcsRec *first;       // the constraint's first step
    uint32_t   kind;        // DEZ_ICS_KEY, _UNIQUE or _KEYREF
    uint32_t   depth;       // level of the scope it belongs to now
    uint32_t   closed;      // its scope ended: kept for keyrefs of enclosing scopes
    uint32_t   dup;
    DezIcnRec **seqs;
    uint32_t   count, cap;
};

}  // namespace

struct DezIcRun {
    IcLevel   *candLevels;
    uint32_t   candTop, cap;  // candLevels[0 .. candTop-1] are open; level 0 is the document's
    IcLevel   *candCurrent;   // the innermost open level
    IcLevel    pending;
    DezNtiRec  **tables;
    uint32_t   ntables, tcap;
    // An attribute that fills a field is validated with key recording on,
    // so that its key comes from that one validation.
    uint32_t   attrKeys;
    // The attribute being validated reaches no field: it opened no level.
    uint32_t   attrNoLevel;
};

namespace {

VezMemCtx *x_pool(DezCtx *sc) { return DezRunKeep(sc); }

template <typename T> void x_reserve(DezCtx *sc, T **items, uint32_t *cap, uint32_t need)
{
    if (need <= *cap) return;
    uint32_t n = *cap ? *cap * 2 : 8;
    while (n < need) n *= 2;
    T *fresh = static_cast<T *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), sizeof(T) * n, 1));
    if (*items && *cap) memcpy(fresh, *items, sizeof(T) * *cap);
    if (*items) VezMemFree(x_pool(sc), *items);
    *items = fresh;
    *cap = n;
}

void VxsvPushCandidate(DezCtx *sc, DezIcRun *ic, DezIcsRec *state, DezIcnRec *seq, DezNtiRec *tab);

// The run's records, made by the first element that declares a
// constraint: the document level is open and holds the root candidate.
DezIcRun *x_ic(DezCtx *sc, bool make)
{
    DezRunState *run = DezRun(sc);
    if (!run->ic && make) {
        run->ic = static_cast<DezIcRun *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), sizeof(DezIcRun), 1));
        VxsvPushCandidate(sc, run->ic, sc->rootCandidate, nullptr, nullptr);
        VxsvPushCandidate(sc, run->ic, nullptr, nullptr, nullptr);
    }
    return run->ic;
}

void x_add(DezCtx *sc, IcLevel *l, DezIcsRec *state, DezIcnRec *seq, DezNtiRec *tab)
{
    for (uint32_t i = 0; i < l->count; ++i)
        if (l->items[i].state == state && l->items[i].seq == seq && l->items[i].tab == tab) return;
    x_reserve(sc, &l->items, &l->cap, l->count + 1);
    l->items[l->count++] = IcCand{state, seq, tab};
}

// Asked for every step tried on every element: the first unit tells.
bool x_isEmpty(DezCtx *sc, const void *s)
{
    if (!s) return true;
    return sc->isUtf16 ? *static_cast<const uint16_t *>(s) == 0 : *static_cast<const uint8_t *>(s) == 0;
}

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

// The written text of an element: its first text or CDATA child.
const void *x_text(DezCtx *sc, VezNode *el)
{
    for (VezNode *c = VezGetFirstChild(el); c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        if (k == VEZ_TEXT || k == VEZ_CDATA) return VxsvConv2Schema(sc, VezGetNodeValue(c));
    }
    return nullptr;
}

// A name test against a node's expanded name.  A step without a namespace
// record matches every element.  A step written without a
// prefix carries the schema's target namespace; it also finds the
// unqualified local elements of that schema.
bool x_nameMatches(DezCtx *sc, const DezIcsRec *s, const void *local, const void *ns)
{
    if (!s->ns) return true;   // the step of ".//.": any element
    if (!x_isEmpty(sc, s->local) && !DezStrEq(sc, s->local, local)) return false;
    if (x_isEmpty(sc, s->ns)) return x_isEmpty(sc, ns);
    return DezStrEq(sc, s->ns, ns) || x_isEmpty(sc, ns);
}

// The constraint's first step above a state.
DezIcsRec *x_firstStep(DezIcsRec *s)
{
    for (uint32_t guard = 0; s && s->prev && !(s->prev->flags & DEZ_ICS_ROOT) && guard < 4096; ++guard) s = s->prev;
    return s;
}

// Whether two first steps belong to one constraint: the paths of a
// selector's union each have a first step of their own, and the nodes
// they select share the constraint's one table.
bool x_oneConstraint(DezCtx *sc, const DezIcsRec *a, const DezIcsRec *b)
{
    if (a == b) return true;
    if ((a->flags & (DEZ_ICS_KEY | DEZ_ICS_UNIQUE | DEZ_ICS_KEYREF)) !=
        (b->flags & (DEZ_ICS_KEY | DEZ_ICS_UNIQUE | DEZ_ICS_KEYREF)))
        return false;
    if (!a->cnstrName || !b->cnstrName) return false;
    if (a->cnstrName != b->cnstrName && !DezStrEq(sc, a->cnstrName, b->cnstrName)) return false;
    const void *na = a->cnstrNs ? a->cnstrNs : sc->emptyString, *nb = b->cnstrNs ? b->cnstrNs : sc->emptyString;
    return na == nb || DezStrEq(sc, na, nb);
}

// The open table of a constraint in the scope at a level.
DezNtiRec *x_tableAt(DezCtx *sc, DezIcRun *ic, DezIcsRec *first, uint32_t depth)
{
    for (uint32_t i = ic->ntables; i-- > 0;) {
        DezNtiRec *t = ic->tables[i];
        if (!t->closed && t->depth == depth && x_oneConstraint(sc, t->first, first)) return t;
    }
    return nullptr;
}

void x_store(DezCtx *sc, DezIcnRec *seq, DezIcsRec *fieldEnd, const void *value, const void *raw, uint32_t type,
             VezNode *at)
{
    uint32_t i = fieldEnd->fieldNumber ? fieldEnd->fieldNumber - 1 : 0;
    if (!seq || i >= seq->nfields) return;
    if (seq->vals[i]) {
        DezErrFNode(sc, at, ErrTwoValues, x_isEmpty(sc, fieldEnd->local) ? sc->unknown : fieldEnd->local);
        return;
    }
    // Blocks of their own: a sequence is given back whole when no check
    // can need it any more.
    seq->vals[i] = DezStrBlock(sc, x_pool(sc), value ? value : sc->emptyString, SIZE_MAX);
    seq->shown[i] = raw && raw != value ? DezStrBlock(sc, x_pool(sc), raw, SIZE_MAX) : seq->vals[i];
    seq->types[i] = type;
}

// The canonical key of a value of a type (the raw text for none).
const void *x_key(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value, uint32_t *type)
{
    *type = StringKey;
    if (!t || t == sc->anyTypeDef) return value ? value : sc->emptyString;
    DezRunState *run = DezRun(sc);
    uint32_t wanted = run->keyWanted, mark = sc->errCount;
    const uint32_t quiet = run->quiet;
    run->keyWanted = 1;
    run->lastKey = nullptr;
    run->quiet = 1;
    uint32_t rc = DezValidateSimple(sc, t, node, value, 1);
    run->quiet = quiet;
    const void *key = rc ? nullptr : run->lastKey;
    if (key) *type = run->lastKeyType;
    run->keyWanted = wanted;
    run->lastKey = nullptr;
    sc->errCount = mark;
    return key ? key : value ? value : sc->emptyString;
}

// The hash of a sequence over what x_same compares: per field its type,
// its length and its units.  Nothing is copied: a table of a shelf's items
// is hashed once per item at the end of its scope.
void x_seqHash(DezCtx *sc, DezIcnRec *s)
{
    size_t unit = sc->isUtf16 ? 2 : 1;
    uint32_t h = 2166136261u;
    auto mix = [&h](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    };
    for (uint32_t i = 0; i < s->nfields; ++i) {
        uint32_t len = static_cast<uint32_t>(DezStrLen(sc, s->vals[i]));
        mix(&s->types[i], 4);
        mix(&len, 4);
        mix(s->vals[i], len * unit);
    }
    s->hash = h;
    s->hashed = 1;
}

// Two sequences are one key when every field has the same key type and
// the same canonical units.
bool x_same(DezCtx *sc, const DezIcnRec *a, const DezIcnRec *b)
{
    if (a->hash != b->hash || a->nfields != b->nfields) return false;
    size_t unit = sc->isUtf16 ? 2 : 1;
    for (uint32_t i = 0; i < a->nfields; ++i) {
        if (a->types[i] != b->types[i]) return false;
        size_t la = DezStrLen(sc, a->vals[i]);
        if (la != DezStrLen(sc, b->vals[i]) || memcmp(a->vals[i], b->vals[i], la * unit) != 0) return false;
    }
    return true;
}

void x_freeSeq(DezCtx *sc, DezIcnRec *s)
{
    VezMemCtx *m = x_pool(sc);
    for (uint32_t i = 0; i < s->nfields; ++i) {
        if (s->shown[i] && s->shown[i] != s->vals[i]) VezMemFree(m, const_cast<void *>(s->shown[i]));
        if (s->vals[i]) VezMemFree(m, const_cast<void *>(s->vals[i]));
    }
    VezMemFree(m, s);   // its arrays are in the same block
}

void x_freeTable(DezCtx *sc, DezNtiRec *tab)
{
    for (uint32_t i = 0; i < tab->count; ++i) x_freeSeq(sc, tab->seqs[i]);
    if (tab->seqs) VezMemFree(x_pool(sc), tab->seqs);
    VezMemFree(x_pool(sc), tab);
}

// The values of a sequence as one text for a message: the fields apart.
const void *x_shown(DezCtx *sc, const DezIcnRec *s)
{
    if (s->nfields == 1) return s->shown[0];
    size_t total = 0;
    for (uint32_t i = 0; i < s->nfields; ++i) total += DezStrLen(sc, s->shown[i]) + 1;
    size_t unit = sc->isUtf16 ? 2 : 1;
    uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), (total + 1) * unit, 1));
    size_t at = 0;
    for (uint32_t i = 0; i < s->nfields; ++i) {
        size_t len = DezStrLen(sc, s->shown[i]);
        if (i) {
            uint32_t sep = DezUnit(sc, ',');
            if (sc->isUtf16) reinterpret_cast<uint16_t *>(b)[at] = static_cast<uint16_t>(sep);
            else b[at] = static_cast<uint8_t>(sep);
            ++at;
        }
        memcpy(b + at * unit, s->shown[i], len * unit);
        at += len;
    }
    return b;
}

// A small hash set of sequences for one check.  For the keys a keyref
// may name, each slot also keeps the table its sequence came from and
// whether tables of two scopes below gave that key to different nodes.
struct SeqSet {
    DezIcnRec        **slots;
    const DezNtiRec **from;
    uint8_t       *conflict;
    uint32_t       mask;
};

void x_setInit(DezCtx *sc, SeqSet *set, uint32_t n)
{
    uint32_t size = 64;
    while (size < n * 2) size *= 2;
    size_t bytes = (sizeof(DezIcnRec *) + sizeof(DezNtiRec *) + 1) * size;
    uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), bytes, 1));
    set->slots = reinterpret_cast<DezIcnRec **>(b);
    set->from = reinterpret_cast<const DezNtiRec **>(b + sizeof(DezIcnRec *) * size);
    set->conflict = reinterpret_cast<uint8_t *>(set->from + size);
    set->mask = size - 1;
}

// The slot of a sequence equal to s, or the empty slot where it goes.
uint32_t x_setSlot(DezCtx *sc, const SeqSet *set, const DezIcnRec *s)
{
    uint32_t i = s->hash & set->mask;
    while (set->slots[i] && !x_same(sc, set->slots[i], s)) i = (i + 1) & set->mask;
    return i;
}

// Adds a sequence; false when an equal one is there already.
bool x_setAdd(DezCtx *sc, SeqSet *set, DezIcnRec *s)
{
    for (uint32_t i = s->hash & set->mask;; i = (i + 1) & set->mask) {
        if (!set->slots[i]) {
            set->slots[i] = s;
            return true;
        }
        if (x_same(sc, set->slots[i], s)) return false;
    }
}

// A key a keyref value may name: present, and not given to two nodes by
// the tables of two scopes below.
bool x_setHas(DezCtx *sc, const SeqSet *set, const DezIcnRec *s)
{
    uint32_t i = x_setSlot(sc, set, s);
    return set->slots[i] && !set->conflict[i];
}

bool x_refers(DezCtx *sc, const DezNtiRec *keyref, const DezNtiRec *key)
{
    return key->kind != DEZ_ICS_KEYREF && DezStrEq(sc, keyref->first->cnstrName, key->first->cnstrName) &&
           DezStrEq(sc, keyref->first->cnstrNs ? keyref->first->cnstrNs : sc->emptyString,
                    key->first->cnstrNs ? key->first->cnstrNs : sc->emptyString);
}

// The checks of the tables of a scope that ends at level depth: duplicate
// keys, and keyref values that name no key.
void DezValidateKeyrefs(DezCtx *sc, DezIcRun *ic, uint32_t depth, bool check)
{
    bool keyrefs = false;
    for (uint32_t t = 0; check && t < ic->ntables; ++t) {
        DezNtiRec *tab = ic->tables[t];
        if (tab->closed || tab->depth != depth) continue;
        if (tab->kind == DEZ_ICS_KEYREF) {
            keyrefs = true;
            continue;
        }
        SeqSet set;
        x_setInit(sc, &set, tab->count);
        for (uint32_t i = 0; i < tab->count; ++i) {
            DezIcnRec *s = tab->seqs[i];
            x_seqHash(sc, s);
            if (x_setAdd(sc, &set, s)) continue;
            tab->dup = 1;
            bool inKeyrefScope = false;
            for (uint32_t r = 0; r < ic->ntables && !inKeyrefScope; ++r) {
                DezNtiRec *k = ic->tables[r];
                inKeyrefScope = !k->closed && k->depth == depth && k->kind == DEZ_ICS_KEYREF && x_refers(sc, k, tab);
            }
            if (inKeyrefScope) DezErrFNode(sc, s->node, ErrDupInScope, x_shown(sc, s), tab->first->cnstrNs);
            else DezErrFNode(sc, s->node, ErrDup, x_shown(sc, s));
        }
        VezMemFree(x_pool(sc), set.slots);
    }
    for (uint32_t t = 0; keyrefs && t < ic->ntables; ++t) {
        DezNtiRec *ref = ic->tables[t];
        if (ref->closed || ref->depth != depth || ref->kind != DEZ_ICS_KEYREF) continue;
        uint32_t n = 0;
        for (uint32_t k = 0; k < ic->ntables; ++k)
            if (ic->tables[k]->depth >= depth && x_refers(sc, ref, ic->tables[k])) n += ic->tables[k]->count;
        SeqSet set;
        x_setInit(sc, &set, n);
        // The keys of the referred constraint's table in this scope come
        // first; those that the tables of scopes below bring in join them
        // unless a key is there already, and a key that two of those
        // tables give to different nodes is nobody's: the scope's table
        // leaves it out.
        for (int pass = 0; pass < 2; ++pass) {
            const bool own = pass == 0;
            for (uint32_t k = 0; k < ic->ntables; ++k) {
                DezNtiRec *key = ic->tables[k];
                if (key->depth < depth || !x_refers(sc, ref, key)) continue;
                if (own != (!key->closed && key->depth == depth)) continue;
                for (uint32_t i = 0; i < key->count; ++i) {
                    DezIcnRec *s = key->seqs[i];
                    if (!s->hashed) x_seqHash(sc, s);
                    uint32_t slot = x_setSlot(sc, &set, s);
                    if (!set.slots[slot]) {
                        set.slots[slot] = s;
                        set.from[slot] = key;
                    } else if (!own && set.from[slot] != key && set.from[slot]->closed) {
                        set.conflict[slot] = 1;
                    }
                }
            }
        }
        for (uint32_t i = 0; i < ref->count; ++i) {
            DezIcnRec *s = ref->seqs[i];
            x_seqHash(sc, s);
            if (!x_setHas(sc, &set, s)) DezErrFNode(sc, s->node, ErrNoKey, x_shown(sc, s));
        }
        VezMemFree(x_pool(sc), set.slots);
    }
    // What ended here stays visible to the keyrefs of the enclosing scopes
    // that refer to it; the rest is given back (a keyref table is checked
    // in its own scope only).
    uint32_t kept = 0;
    for (uint32_t t = 0; t < ic->ntables; ++t) {
        DezNtiRec *tab = ic->tables[t];
        if (tab->depth >= depth) {
            bool wanted = false;
            for (uint32_t r = 0; r < ic->ntables && !wanted && tab->kind != DEZ_ICS_KEYREF; ++r) {
                const DezNtiRec *k = ic->tables[r];
                wanted = k->depth < depth && !k->closed && k->kind == DEZ_ICS_KEYREF && x_refers(sc, k, tab);
            }
            if (!wanted) {
                x_freeTable(sc, tab);
                continue;
            }
            tab->closed = 1;
            tab->depth = depth ? depth - 1 : 0;
        }
        ic->tables[kept++] = tab;
    }
    ic->ntables = kept;
}

void x_openSeq(DezCtx *sc, DezIcRun *ic, IcCand *c, VezNode *node)
{
    // One block: the record, then its values, shown texts and key types.
    uint32_t n = c->state->fieldCount ? c->state->fieldCount : 1;
    size_t bytes = sizeof(DezIcnRec) + (2 * sizeof(void *) + sizeof(uint32_t)) * n;
    uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), bytes, 1));
    DezIcnRec *s = reinterpret_cast<DezIcnRec *>(b);
    s->node = node;
    s->end = c->state;
    s->nfields = n;
    s->vals = reinterpret_cast<const void **>(b + sizeof(DezIcnRec));
    s->shown = s->vals + n;
    s->types = reinterpret_cast<uint32_t *>(s->shown + n);
    c->seq = s;
    (void)ic;
}

// With a state: adds it (with the key sequence it fills and the table of
// its scope) to the pending level.  Without one: opens the pending level
// as the new current level.  The stack grows as deep as the document.
void VxsvPushCandidate(DezCtx *sc, DezIcRun *ic, DezIcsRec *state, DezIcnRec *seq, DezNtiRec *tab)
{
    IcLevel *pend = &ic->pending;
    if (state) {
        x_add(sc, pend, state, seq, tab);
        return;
    }
    // A level that nothing reached holds the root candidate, so that
    // every element and attribute has a level of its own to close.
    if (!pend->count) x_add(sc, pend, sc->rootCandidate, nullptr, nullptr);
    x_reserve(sc, &ic->candLevels, &ic->cap, ic->candTop + 1);
    IcLevel *lvl = &ic->candLevels[ic->candTop++];
    lvl->count = 0;
    lvl->reach = 0;
    for (uint32_t i = 0; i < pend->count; ++i) {
        x_add(sc, lvl, pend->items[i].state, pend->items[i].seq, pend->items[i].tab);
        const DezIcsRec *st = pend->items[i].state;
        for (void *e = st->next ? st->next->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            const DezIcsRec *n = static_cast<const DezIcsRec *>(VxpmListObject(e));
            bool attr = (n->flags & DEZ_ICS_ATTRIBUTE) != 0;
            if (attr && !(n->flags & DEZ_ICS_FIELD_END)) continue;
            lvl->reach |= attr ? LvChildAttr : LvChildElem;
            if (n->flags & DEZ_ICS_DESCENDANT) lvl->reach |= attr ? LvDescAttr : LvDescElem;
        }
    }
    pend->count = 0;
    ic->candCurrent = lvl;
}

// Closes the current level.  The document level stays open: the
// ancestors of the first element that declares a constraint began before
// the run's records were made and have no level of their own.
void VxsvPopCandidate(DezCtx *, DezIcRun *ic)
{
    if (ic->candTop <= 1) return;
    ic->candLevels[--ic->candTop].count = 0;
    ic->candCurrent = &ic->candLevels[ic->candTop - 1];
}

// Every level closed, the pending one emptied.
void VxsvClearCandidates(DezCtx *, DezIcRun *ic)
{
    for (uint32_t i = 0; i < ic->candTop; ++i) ic->candLevels[i].count = 0;
    ic->candTop = 0;
    ic->candCurrent = nullptr;
    ic->pending.count = 0;
}

// Gives the constraint whose first step is first a node table in the
// scope at level depth, unless it has one there already.
void VxsvSetNodeTable(DezCtx *sc, DezIcRun *ic, DezIcsRec *first, uint32_t depth)
{
    uint32_t kind = first->flags & (DEZ_ICS_KEY | DEZ_ICS_UNIQUE | DEZ_ICS_KEYREF);
    if (!kind) return;
    if (x_tableAt(sc, ic, first, depth)) return;
    DezNtiRec *tab = static_cast<DezNtiRec *>(VezMemAlloc(x_pool(sc), VEZ_MT(ARRAY), sizeof(DezNtiRec), 1));
    tab->first = first;
    tab->kind = kind & DEZ_ICS_KEY ? DEZ_ICS_KEY : kind & DEZ_ICS_KEYREF ? DEZ_ICS_KEYREF : DEZ_ICS_UNIQUE;
    tab->depth = depth;
    x_reserve(sc, &ic->tables, &ic->tcap, ic->ntables + 1);
    ic->tables[ic->ntables++] = tab;
}

// The constraints of an element that starts: a table for each, in the
// scope the element opens, and its scope record as a candidate.
void VxsvSetupScopeElem(DezCtx *sc, DezIcRun *ic, DezIcsRec *scope)
{
    uint32_t depth = ic->candTop;
    for (void *e = scope->next ? scope->next->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        VxsvSetNodeTable(sc, ic, static_cast<DezIcsRec *>(VxpmListObject(e)), depth);
    VxsvPushCandidate(sc, ic, scope, nullptr, nullptr);
}

}  // namespace

uint32_t DezResetIdentConst(DezCtx *sc)
{
    if (sc->run && sc->run->ic) VxsvClearCandidates(sc, sc->run->ic);
    if (sc->run) sc->run->ic = nullptr;
    return 0;
}

uint32_t VxsvBeginElemIC(DezCtx *sc, DezElemRec *decl, VezNode *el, int isSimple)
{
    DezIcsRec *scope = decl ? decl->constraintRoot : nullptr;
    DezIcRun *ic = x_ic(sc, scope != nullptr);
    if (!ic) return 0;
    uint32_t mark = sc->errCount;
    // The element's names in the schema's form, found when a step first
    // tests them.
    const void *local = nullptr, *ns = nullptr;
    ic->pending.count = 0;
    for (uint32_t lv = ic->candTop; lv-- > 0;) {
        IcLevel *l = &ic->candLevels[lv];
        bool current = l == ic->candCurrent;
        if (!(l->reach & (current ? LvChildElem : LvDescElem))) continue;
        for (uint32_t i = 0; i < l->count; ++i) {
            IcCand c = l->items[i];
            for (void *e = c.state->next ? c.state->next->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
                DezIcsRec *s = static_cast<DezIcsRec *>(VxpmListObject(e));
                if (s->flags & DEZ_ICS_ATTRIBUTE) continue;
                if (!current && !(s->flags & DEZ_ICS_DESCENDANT)) continue;
                if (s->ns && !local) {
                    local = x_local(sc, el);
                    ns = x_ns(sc, el);
                }
                if (!x_nameMatches(sc, s, local, ns)) continue;
                // A constraint's first step belongs to the table of the
                // scope whose record reached it.
                DezNtiRec *tab = c.state->flags & DEZ_ICS_ROOT ? x_tableAt(sc, ic, s, lv) : c.tab;
                VxsvPushCandidate(sc, ic, s, c.seq, tab);
            }
        }
    }
    if (scope) VxsvSetupScopeElem(sc, ic, scope);
    VxsvPushCandidate(sc, ic, nullptr, nullptr, nullptr);
    IcLevel *lvl = ic->candCurrent;
    for (uint32_t i = 0; i < lvl->count; ++i) {
        IcCand *c = &lvl->items[i];
        if (c->state->flags & DEZ_ICS_SELECTOR_END) x_openSeq(sc, ic, c, el);
        if ((c->state->flags & DEZ_ICS_FIELD_END) && !isSimple)
            DezErrFNode(sc, el, ErrNotSimple, x_isEmpty(sc, c->state->local) ? x_local(sc, el) : c->state->local);
    }
    return DezErrCheckNew(sc, mark);
}

// An attribute starts: the attribute field ends that reach it, with the
// key sequences they fill, become the candidates of a level of its own.
void VxsvBeginAttrIC(DezCtx *sc, VezNode *attr, DezTypeRec *)
{
    DezIcRun *ic = x_ic(sc, false);
    if (!ic || !ic->candTop) return;
    const void *local = nullptr, *ns = nullptr;
    ic->pending.count = 0;
    for (uint32_t lv = ic->candTop; lv-- > 0;) {
        IcLevel *l = &ic->candLevels[lv];
        bool current = l == ic->candCurrent;
        if (!(l->reach & (current ? LvChildAttr : LvDescAttr))) continue;
        for (uint32_t i = 0; i < l->count; ++i) {
            IcCand c = l->items[i];
            for (void *e = c.state->next ? c.state->next->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
                DezIcsRec *s = static_cast<DezIcsRec *>(VxpmListObject(e));
                if (!(s->flags & DEZ_ICS_ATTRIBUTE) || !(s->flags & DEZ_ICS_FIELD_END)) continue;
                if (!current && !(s->flags & DEZ_ICS_DESCENDANT)) continue;
                if (s->ns && !local && !VxsvAttrNames(sc, attr, &local, &ns)) {
                    local = x_local(sc, attr);
                    ns = x_ns(sc, attr);
                }
                if (!x_nameMatches(sc, s, local, ns)) continue;
                VxsvPushCandidate(sc, ic, s, c.seq, c.tab);
            }
        }
    }
    // Most attributes are no field: nothing to store at their end.
    if (!ic->pending.count) {
        ic->attrNoLevel = 1;
        return;
    }
    VxsvPushCandidate(sc, ic, nullptr, nullptr, nullptr);
    DezRunState *run = DezRun(sc);
    IcLevel *l = ic->candCurrent;
    for (uint32_t i = 0; i < l->count && !run->keyWanted; ++i) {
        if (!(l->items[i].state->flags & DEZ_ICS_FIELD_END)) continue;
        run->keyWanted = 1;
        run->lastKey = nullptr;
        ic->attrKeys = 1;
    }
}

// The attribute ends: a valid value is stored into the sequences its
// level's candidates fill, and the level is closed.  The result passes on.
uint32_t VxsvEndAttrIC(DezCtx *sc, VezNode *attr, DezTypeRec *type, uint32_t result)
{
    DezIcRun *ic = x_ic(sc, false);
    if (!ic) return result;
    if (ic->attrNoLevel) {
        ic->attrNoLevel = 0;
        return result;
    }
    // The key the attribute's validation recorded (none for a value taken
    // as text: no type, anyType or a wildcard's skip).
    DezRunState *run = DezRun(sc);
    const void *recorded = nullptr;
    uint32_t recordedType = StringKey;
    if (ic->attrKeys) {
        if (type && type != sc->anyTypeDef && run->lastKey) {
            recorded = run->lastKey;
            recordedType = run->lastKeyType;
        }
        run->keyWanted = 0;
        run->lastKey = nullptr;
        ic->attrKeys = 0;
    }
    if (ic->candTop <= 1) return DezErrFNode(sc, attr, DEZERR_INTERNAL, "VxsvEndAttrIC curr_state_vxsctx");
    IcLevel *l = ic->candCurrent;
    const void *key = nullptr, *raw = nullptr;
    uint32_t keyType = 0;
    for (uint32_t i = 0; !result && i < l->count; ++i) {
        IcCand *c = &l->items[i];
        if (!(c->state->flags & DEZ_ICS_FIELD_END)) continue;
        if (!key) {
            raw = VxsvConv2Schema(sc, VezGetAttrValue(attr));
            if (recorded) {
                key = recorded;
                keyType = recordedType;
            } else {
                key = x_key(sc, type, attr, raw, &keyType);
            }
        }
        x_store(sc, c->seq, c->state, key, raw, keyType, attr);
    }
    VxsvPopCandidate(sc, ic);
    return result;
}

uint32_t VxsvEndElemIC(DezCtx *sc, DezElemRec *decl, DezTypeRec *type, VezNode *el, uint32_t result)
{
    DezIcRun *ic = x_ic(sc, false);
    if (!ic) return result;
    // The run's records are made by the first element that declares a
    // constraint; its ancestors began before them and have no level.
    if (ic->candTop <= 1) return result;
    uint32_t mark = sc->errCount;
    IcLevel *l = ic->candCurrent;
    if (!result) {
        const void *key = nullptr;
        uint32_t keyType = 0;
        const DezElemRec *last = decl;
        for (uint32_t guard = 0; last && last->refDecl && guard < 1024; ++guard) last = last->refDecl;
        for (uint32_t i = 0; i < l->count; ++i) {
            IcCand *c = &l->items[i];
            if (!(c->state->flags & DEZ_ICS_FIELD_END)) continue;
            // The fields of a key never rest on an element that may be
            // nil, whether or not this one is.
            if (c->seq && (c->seq->end->flags & DEZ_ICS_KEY_END) && last && (last->flags & DEZ_EF_NILLABLE)) {
                DezIcsRec *first = x_firstStep(c->seq->end);
                DezErrFNode(sc, el, ErrNillableKey, first && first->cnstrName ? first->cnstrName : sc->unknown);
            }
            if (!key) key = x_key(sc, type, el, nullptr, &keyType);
            x_store(sc, c->seq, c->state, key, x_text(sc, el), keyType, el);
        }
        for (uint32_t i = 0; i < l->count; ++i) {
            IcCand *c = &l->items[i];
            if (!(c->state->flags & DEZ_ICS_SELECTOR_END) || !c->seq || c->seq->node != el) continue;
            DezIcnRec *s = c->seq;
            bool whole = true;
            for (uint32_t f = 0; f < s->nfields && whole; ++f) whole = s->vals[f] != nullptr;
            DezNtiRec *tab = c->tab;
            c->seq = nullptr;
            if (!whole) {
                if (c->state->flags & DEZ_ICS_KEY_END) {
                    DezIcsRec *first = x_firstStep(c->state);
                    DezErrFNode(sc, el, ErrNoField, first && first->cnstrName ? first->cnstrName : sc->unknown);
                }
                x_freeSeq(sc, s);
                continue;
            }
            if (!tab) {
                x_freeSeq(sc, s);
                continue;
            }
            // The event road frees the element at its end: the checks of
            // the scope are located by the event that ends it.
            if (DezRun(sc)->keep) s->node = nullptr;
            x_reserve(sc, &tab->seqs, &tab->cap, tab->count + 1);
            tab->seqs[tab->count++] = s;
        }
    }
    // A scope that failed is closed unchecked.
    if (decl && decl->constraintRoot) DezValidateKeyrefs(sc, ic, ic->candTop - 1, !result);
    VxsvPopCandidate(sc, ic);
    if (sc->errCount != mark && !result) return DezErrCheckNew(sc, mark);
    return result;
}

// Mixed text is never a field's value: a field that selects an element of
// mixed content is refused (295) when the element starts.
uint32_t VxsvMixedTextIC(DezCtx *, const void *) { return 0; }
