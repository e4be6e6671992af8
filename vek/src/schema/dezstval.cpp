// The simple-type validation driver: a value (given, or read from its
// element or attribute) checked against a simple type definition: the
// empty value, white space by the most derived whiteSpace of the chain,
// lists split into items, unions tried member by member (the errors of a
// member that failed are dropped when a later one accepts), and atomic
// values handed to the validator of their built-in type once per
// restriction step, with that step's facets.  Also the canonical texts of
// typed values and the key values the identity constraints compare.
#include <cstdio>
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t { ErrEmpty = 9, ErrListLength = 220, ErrListMin = 221, ErrListMax = 222, ErrUnion = 252,
                  ErrEnum = 290, ErrPattern = 333 };
enum : uint32_t { FacetLength = 0x1, FacetMinLength = 0x2, FacetMaxLength = 0x4, FacetPattern = 0x8,
                  FacetEnum = 0x10, FacetWhiteSpace = 0x200 };
// Restriction steps followed from a type up to its built-in type.
enum : uint32_t { MaxSteps = 256 };

uint32_t x_unit(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}
void x_setUnit(const DezCtx *sc, void *s, size_t i, uint32_t u)
{
    if (sc->isUtf16) static_cast<uint16_t *>(s)[i] = static_cast<uint16_t>(u);
    else static_cast<uint8_t *>(s)[i] = static_cast<uint8_t>(u);
}
bool x_space(const DezCtx *sc, uint32_t u)
{
    uint32_t a = DezAscii(sc, u);
    return a == ' ' || a == '\t' || a == '\n' || a == '\r';
}

void *x_copy(DezCtx *sc, const void *s)
{
    return DezStrBlock(sc, DezRun(sc)->pool, s ? s : sc->emptyString, SIZE_MAX);
}

bool x_isUnion(const DezTypeRec *t) { return t->members || t->memberNames; }
bool x_isList(const DezTypeRec *t) { return (t->flags & DEZ_TYF_LIST) != 0; }

// The white-space mode of a type: the nearest whiteSpace facet of the
// chain, else the built-in type's own.
uint32_t x_whiteSpace(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < MaxSteps; ++i) {
        if (t->facets & FacetWhiteSpace) return t->whiteSpace;
        if (t->kind == DEZ_TYPE_BUILTIN) return t->whiteSpace;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || b == t) break;
        t = b;
    }
    return 2;
}

// Whether white-space mode leaves a value as it is (no tab, line feed or
// carriage return; collapsed, no blank at either end and none after
// another), so that the value needs no copy to be processed in.
bool x_wsSettled(const DezCtx *sc, uint32_t mode, const void *value)
{
    if (mode == 0) return true;
    const uint32_t space = DezUnit(sc, ' ');
    uint32_t prev = space;
    size_t i = 0;
    for (uint32_t u; (u = x_unit(sc, value, i)) != 0; ++i) {
        uint32_t a = DezAscii(sc, u);
        if (a == '\t' || a == '\n' || a == '\r') return false;
        if (mode == 2 && u == space && prev == space) return false;
        prev = u;
    }
    return mode != 2 || i == 0 || prev != space;
}

uint32_t x_topId(DezCtx *sc, DezTypeRec *t, DezTypeRec **top)
{
    *top = nullptr;
    uint32_t rc = DezBaseType(sc, t, -1, top);
    if (rc) return rc;
    return 0;
}

// The value of an element (its first text or CDATA child) or attribute.
const void *x_nodeValue(DezCtx *sc, VezNode *node)
{
    if (!node) return nullptr;
    uint32_t type = VezGetNodeType(node);
    if (type == VEZ_ELEMENT) return DezElementText(sc, node);
    if (type == VEZ_ATTRIBUTE) return VxsvConv2Schema(sc, VezGetAttrValue(node));
    return nullptr;
}

uint32_t x_union(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value, int recordKey);
// The key type of a string (and of a value no validator gave a key).
enum : uint32_t { StringKeyType = 39 };
uint32_t x_list(DezCtx *sc, DezTypeRec *t, DezTypeRec *listType, VezNode *node, void *text, uint32_t *count);

// An atomic value, white space processed: the built-in validator of the
// chain once for every restriction step that brings facets of its own,
// from the built-in type down.
uint32_t x_atomic(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    DezTypeRec *steps[MaxSteps];
    uint32_t n = 0;
    DezTypeRec *s = t;
    while (s && n < MaxSteps) {
        steps[n++] = s;
        if (s->kind == DEZ_TYPE_BUILTIN) break;
        DezTypeRec *b = nullptr;
        uint32_t rc = DezBaseType(sc, s, 1, &b);
        if (rc) return rc;
        if (b == s || !b) break;
        s = b;
    }
    DezTypeRec *top = steps[n - 1];
    DezValidatorF v = DezValidatorOf(top);
    if (!v) return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateSimple validator");
    for (uint32_t i = n; i-- > 0;) {
        if (i != 0 && i != n - 1 && !steps[i]->facets) continue;
        if (i == n - 1 && n > 1 && !top->facets) continue;
        uint32_t rc = v(sc, steps[i], node, value);
        if (rc) return rc;
    }
    return 0;
}

// A type that is a list, or restricts one: the list type's record.
DezTypeRec *x_listType(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < MaxSteps; ++i) {
        if (x_isList(t)) return t;
        if (t->kind == DEZ_TYPE_BUILTIN || x_isUnion(t)) return nullptr;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || b == t) return nullptr;
        t = b;
    }
    return nullptr;
}

DezTypeRec *x_unionType(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < MaxSteps; ++i) {
        if (x_isUnion(t)) return t;
        if (t->kind == DEZ_TYPE_BUILTIN || x_isList(t)) return nullptr;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || b == t) return nullptr;
        t = b;
    }
    return nullptr;
}

// Enumeration of texts (lists, unions, strings): exact equality.
bool x_enumHas(DezCtx *sc, const DezTypeRec *t, const void *value)
{
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        if (DezStrEq(sc, en->value.text ? en->value.text : sc->emptyString, value)) return true;
    }
    return false;
}

// The next item of a collapsed list text from position i: its start and
// length; false at the end.
bool x_nextItem(const DezCtx *sc, const void *text, size_t *i, size_t *start, size_t *len)
{
    while (x_unit(sc, text, *i) && x_space(sc, x_unit(sc, text, *i))) ++*i;
    if (!x_unit(sc, text, *i)) return false;
    *start = *i;
    while (x_unit(sc, text, *i) && !x_space(sc, x_unit(sc, text, *i))) ++*i;
    *len = *i - *start;
    return true;
}

const void *x_itemAt(DezCtx *sc, const void *text, size_t start, size_t len)
{
    const void *from = sc->isUtf16 ? static_cast<const void *>(static_cast<const uint16_t *>(text) + start)
                               : static_cast<const void *>(static_cast<const uint8_t *>(text) + start);
    return DezStrDup(sc, DezRun(sc)->pool, from, len);
}

// Whether a list value equals one of a type's enumerated list values: as
// many items, each equal to its partner as a value of the item type.
bool x_listEnumHas(DezCtx *sc, const DezTypeRec *t, DezTypeRec *item, const void *text)
{
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        const void *other = en->value.text ? en->value.text : sc->emptyString;
        size_t i = 0, j = 0, si = 0, li = 0, sj = 0, lj = 0;
        bool same = true;
        for (;;) {
            bool a = x_nextItem(sc, text, &i, &si, &li), b = x_nextItem(sc, other, &j, &sj, &lj);
            if (!a || !b) {
                same = same && a == b;
                break;
            }
            const void *k1 = DezValueKey(sc, item, nullptr, x_itemAt(sc, text, si, li));
            const void *k2 = DezValueKey(sc, item, nullptr, x_itemAt(sc, other, sj, lj));
            if (!k1 || !k2 || !DezStrEq(sc, k1, k2)) {
                same = false;
                break;
            }
        }
        if (same) return true;
    }
    return false;
}

uint32_t x_listFacets(DezCtx *sc, const DezTypeRec *f, VezNode *node, const void *text, uint32_t count)
{
    const uint32_t mark = sc->errCount;
    uint32_t rc = 0, bound = 0;
    if ((f->facets & FacetLength) && count != f->length) rc = DezErrFNode(sc, node, ErrListLength, text, f->length), bound = f->length;
    else if ((f->facets & FacetMaxLength) && count > f->maxLength) rc = DezErrFNode(sc, node, ErrListMax, text, f->maxLength), bound = f->maxLength;
    else if ((f->facets & FacetMinLength) && count < f->minLength) rc = DezErrFNode(sc, node, ErrListMin, text, f->minLength), bound = f->minLength;
    if (rc) DezErrLimitCount(sc, mark, bound);
    return rc;
}

// The key of a value as a value of a union: the canonical form and key
// type that the first member taking it gives; false when none takes it.
bool x_unionKey(DezCtx *sc, DezTypeRec *ut, VezNode *node, const void *value, const void **key, uint32_t *type)
{
    DezRunState *run = DezRun(sc);
    uint32_t wanted = run->keyWanted, mark = sc->errCount, lastType = run->lastKeyType;
    const void *lastKey = run->lastKey;
    const uint32_t quiet = run->quiet;
    run->keyWanted = 1;
    run->lastKey = nullptr;
    run->lastKeyType = StringKeyType;
    run->quiet = 1;
    bool ok = x_union(sc, ut, node, value, 1) == 0;
    run->quiet = quiet;
    *key = run->lastKey ? run->lastKey : value;
    *type = run->lastKeyType;
    run->keyWanted = wanted;
    run->lastKey = lastKey;
    run->lastKeyType = lastType;
    sc->errCount = mark;
    return ok;
}

// The enumeration of a restriction of a union holds values of the union:
// the value matches one whose literal is the same or whose value is,
// member by member ("01" is the integer 1 of a union of integer and
// string).
bool x_unionEnumHas(DezCtx *sc, DezTypeRec *ut, const DezTypeRec *t, VezNode *node, const void *value)
{
    if (x_enumHas(sc, t, value)) return true;
    const void *key = nullptr, *other = nullptr;
    uint32_t type = 0, otherType = 0;
    if (!x_unionKey(sc, ut, node, value, &key, &type)) return false;
    key = DezStrDup(sc, DezRun(sc)->pool, key, SIZE_MAX);
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        if (!x_unionKey(sc, ut, node, en->value.text ? en->value.text : sc->emptyString, &other, &otherType)) continue;
        if (otherType == type && DezStrEq(sc, other, key)) return true;
    }
    return false;
}

// Steps 3 to 8 of the driver, the value present.
uint32_t x_simple(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value, int recordKey)
{
    DezTypeRec *lt = x_listType(sc, t);
    if (lt && lt->kind != DEZ_TYPE_BUILTIN) {
        void *copy = x_copy(sc, value);
        DezWhiteSpace(sc, 2, copy);
        uint32_t count = 0;
        uint32_t rc = x_list(sc, t, lt, node, copy, &count);
        if (rc) return rc;
        for (DezTypeRec *s = t; s; ) {
            if ((rc = x_listFacets(sc, s, node, copy, count))) return rc;
            if (s == lt) break;
            DezTypeRec *b = nullptr;
            if (DezBaseType(sc, s, 1, &b) || b == s) break;
            s = b;
        }
        return 0;
    }
    DezTypeRec *ut = x_unionType(sc, t);
    if (ut) {
        uint32_t rc = x_union(sc, ut, node, value, recordKey);
        if (rc) return rc;
        // A restriction of a union: the patterns and enumeration of every
        // restriction step down from the union's own definition. A
        // restriction carries its base's members, so it is itself found
        // as the union above.
        for (DezTypeRec *s = t; s && s->kind != DEZ_TYPE_BUILTIN && s->method == DEZ_DRV_RESTRICTION;) {
            if ((rc = DezCheckPatterns(sc, s, node, value))) return rc;
            if ((s->facets & FacetEnum) && !x_unionEnumHas(sc, ut, s, node, value))
                return DezErrFNode(sc, node, ErrEnum, value);
            DezTypeRec *b = nullptr;
            if (DezBaseType(sc, s, 1, &b) || b == s) break;
            s = b;
        }
        return 0;
    }
    uint32_t ws = x_whiteSpace(sc, t);
    const void *v = value;
    if (!x_wsSettled(sc, ws, value)) {
        void *copy = x_copy(sc, value);
        DezWhiteSpace(sc, ws, copy);
        v = copy;
    }
    uint32_t rc = x_atomic(sc, t, node, &v);
    if (rc) return rc;
    if (recordKey) {
        DezTypeRec *b = nullptr;
        if ((rc = DezBaseType(sc, t, 1, &b))) return rc;
        return DezValidateKey(sc, b ? b : t, v);
    }
    return 0;
}

// A key text built in the run's pool: units appended, a blank for none,
// the terminator for a length of SIZE_MAX.
struct x_KeyText { void *text; size_t len, cap; };
void x_keyPut(DezCtx *sc, x_KeyText *k, const void *units, size_t n)
{
    const size_t w = sc->isUtf16 ? 2 : 1, add = n == SIZE_MAX ? 1 : units ? n : 1;
    if (k->len + add + 1 > k->cap) {
        size_t cap = k->cap ? k->cap * 2 : 32;
        while (cap < k->len + add + 1) cap *= 2;
        void *grown = VezMemAlloc(DezRun(sc)->pool, sc->isUtf16 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), cap, 1);
        if (k->len) memcpy(grown, k->text, k->len * w);
        k->text = grown;
        k->cap = cap;
    }
    if (n == SIZE_MAX) {
        x_setUnit(sc, k->text, k->len, 0);
        return;
    }
    if (!units) {
        x_setUnit(sc, k->text, k->len++, DezUnit(sc, ' '));
        return;
    }
    memcpy(static_cast<uint8_t *>(k->text) + k->len * w, units, n * w);
    k->len += n;
}

uint32_t x_list(DezCtx *sc, DezTypeRec *t, DezTypeRec *listType, VezNode *node, void *text, uint32_t *count)
{
    DezTypeRec *item = nullptr;
    uint32_t rc = DezBaseType(sc, listType, 1, &item);
    if (rc) return rc;
    if (!item || item == listType) return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateSimpleList item");
    for (DezTypeRec *s = t; s;) {
        if ((rc = DezCheckPatterns(sc, s, node, text))) return rc;
        if (s == listType) break;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, s, 1, &b) || b == s) break;
        s = b;
    }
    // A field that waits for a list value gets the canonical form of each
    // item, one blank apart: "01 +2" and "1 2" are one key.
    DezRunState *run = DezRun(sc);
    const bool wantKey = DezFieldWaits(sc) != 0;
    x_KeyText joined{nullptr, 0, 0};
    uint32_t keyType = StringKeyType;
    *count = 0;
    size_t i = 0;
    while (x_unit(sc, text, i)) {
        size_t start = i;
        while (x_unit(sc, text, i) && !x_space(sc, x_unit(sc, text, i))) ++i;
        bool more = x_unit(sc, text, i) != 0;
        if (more) x_setUnit(sc, text, i, 0);
        const void *it = sc->isUtf16 ? static_cast<const void *>(static_cast<uint16_t *>(text) + start)
                                 : static_cast<const void *>(static_cast<uint8_t *>(text) + start);
        if (wantKey) run->lastKey = nullptr;
        rc = x_simple(sc, item, node, it, wantKey ? 1 : 0);
        if (more) x_setUnit(sc, text, i, DezUnit(sc, ' '));
        if (rc) return rc;
        if (wantKey) {
            if (*count) x_keyPut(sc, &joined, nullptr, 0);
            const void *k = run->lastKey ? run->lastKey : it;
            x_keyPut(sc, &joined, k, DezStrLen(sc, k));
            if (run->lastKey) keyType = run->lastKeyType;
        }
        ++*count;
        if (more) ++i;
    }
    if (wantKey) {
        x_keyPut(sc, &joined, nullptr, SIZE_MAX);
        run->lastKey = joined.text;
        run->lastKeyType = keyType;
    }
    // The enumeration of a list type holds whole list values: the value
    // must equal one of them item for item.
    for (DezTypeRec *s = t; s;) {
        if ((s->facets & FacetEnum) && !x_listEnumHas(sc, s, item, text)) return DezErrFNode(sc, node, ErrEnum, text);
        if (s == listType) break;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, s, 1, &b) || b == s) break;
        s = b;
    }
    return 0;
}

// The member types of a union in order: those named, then the anonymous.
uint32_t x_members(DezCtx *sc, DezTypeRec *u, DezTypeRec **out, uint32_t room, uint32_t *n)
{
    *n = 0;
    if (u->memberNames) {
        const void *names = u->memberNames;
        size_t len = DezStrLen(sc, names);
        size_t i = 0;
        while (i < len) {
            while (i < len && x_space(sc, x_unit(sc, names, i))) ++i;
            size_t start = i;
            while (i < len && !x_space(sc, x_unit(sc, names, i))) ++i;
            if (i == start) break;
            const void *from = sc->isUtf16 ? static_cast<const void *>(static_cast<const uint16_t *>(names) + start)
                                       : static_cast<const void *>(static_cast<const uint8_t *>(names) + start);
            void *qname = DezStrDup(sc, DezRun(sc)->pool, from, i - start);
            DezTypeRec *m = nullptr;
            uint32_t rc = VxsvFindTypeByName(sc, qname, u->node, &m);
            if (rc) return rc;
            if (*n < room) out[(*n)++] = m;
        }
    }
    for (void *e = u->members ? u->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (*n < room) out[(*n)++] = static_cast<DezTypeRec *>(VxpmListObject(e));
    return 0;
}

uint32_t x_union(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value, int recordKey)
{
    DezTypeRec *members[64];
    uint32_t n = 0;
    uint32_t rc = x_members(sc, t, members, 64, &n);
    if (rc) return rc;
    if (!value) value = sc->emptyString;
    if (n == 0) return DezErrFNode(sc, node, ErrUnion, value);
    uint32_t saved = sc->errCount;
    for (uint32_t i = 0; i < n; ++i) {
        if (x_simple(sc, members[i], node, value, recordKey) == 0) {
            sc->errCount = saved;
            return 0;
        }
    }
    return DezErrFNode(sc, node, ErrUnion, value);
}

}  // namespace

DezRunState *DezRunMake(DezCtx *sc)
{
    if (!sc->run) {
        sc->run = static_cast<DezRunState *>(VezMemAlloc(sc->work->mem, VEZ_MT(ARRAY), sizeof(DezRunState), 1));
    }
    if (!sc->run->pool) sc->run->pool = VezMemInit(sc->work->xctx, sc->work, 0, 0);
    return sc->run;
}

VezMemCtx *DezRunKeep(DezCtx *sc)
{
    DezRunState *run = DezRun(sc);
    return run->keep ? run->keep : run->pool;
}

void DezRunEnd(DezCtx *sc)
{
    DezRunState *run = sc->run;
    if (!run) return;
    VezMemTerm(run->pool);
    run->pool = nullptr;
    if (run->keep) VezMemTerm(run->keep);
    run->keep = nullptr;
    run->idrefs = run->notations = nullptr;
    run->ic = nullptr;
    run->curElement = nullptr;
    run->refusedAt = nullptr;
    run->refusedRc = 0;
    run->refusedName = nullptr;
    memset(run->names, 0, sizeof run->names);
    run->attrNames = nullptr;
    run->attrHash = nullptr;
    run->attrOwner = nullptr;
    run->attrCount = run->attrCap = run->attrHashCap = 0;
    run->defaultTexts = nullptr;
    run->defaultCount = run->defaultCap = 0;
    run->defaultMem = nullptr;
    run->nameConvs = nullptr;
    run->nameConvCount = run->nameConvCap = 0;
    run->nameConvMem = nullptr;
    run->nameConvFor = nullptr;
    run->passed = nullptr;
    run->passedCount = run->passedCap = 0;
    run->passedMem = nullptr;
    run->instance = nullptr;
    sc->instanceCtx = nullptr;
    DezRun(sc);
}

const void *DezValueKey(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value)
{
    DezRunState *run = DezRun(sc);
    uint32_t wanted = run->keyWanted, mark = sc->errCount;
    const void *lastKey = run->lastKey;
    const uint32_t quiet = run->quiet;
    run->keyWanted = 1;
    run->lastKey = nullptr;
    run->quiet = 1;
    uint32_t rc = DezValidateSimple(sc, t, node, value, 1);
    const void *key = rc ? nullptr : run->lastKey ? run->lastKey : value;
    if (key) key = DezStrDup(sc, run->pool, key, SIZE_MAX);
    run->quiet = quiet;
    run->keyWanted = wanted;
    run->lastKey = lastKey;
    sc->errCount = mark;
    return key;
}

DezTypeRec *DezFacets(DezCtx *, DezTypeRec *type) { return type; }

uint32_t DezCheckPatterns(DezCtx *sc, DezTypeRec *f, VezNode *node, const void *value)
{
    if (!(f->facets & FacetPattern) || !f->patterns) return 0;
    // Only the type's own step: the steps above it are checked with their
    // own types.
    void *first = f->patterns->first;
    VezList *own = first ? static_cast<VezList *>(VxpmListObject(first)) : nullptr;
    if (!own || !own->first) return 0;
    for (void *e = own->first; e; e = static_cast<VezLink *>(e)->next) {
        const DezRegex *re = static_cast<const DezRegex *>(VxpmListObject(e));
        if (re->re && VxsvmPatternMatch(sc, re->re, value)) return 0;
    }
    const uint32_t mark = sc->errCount;
    const uint32_t rc = DezErrFNode(sc, node, ErrPattern, value);
    // A lone pattern is the rule the value broke; of several, none is.
    const DezRegex *lone = own->first == own->last ? static_cast<const DezRegex *>(VxpmListObject(own->first)) : nullptr;
    if (lone) DezErrLimitText(sc, mark, lone->text);
    return rc;
}

uint32_t DezValidateSimple(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *value, int recordKey)
{
    if (!sc || !type) return DEZERR_NULL_ARG;
    if (!value && node) value = x_nodeValue(sc, node);
    if (!value) {
        DezTypeRec *top = nullptr;
        uint32_t rc = x_topId(sc, type, &top);
        if (rc) return rc;
        uint32_t id = top ? static_cast<uint32_t>(top->builtinId) : 0u;
        bool mayBeEmpty = id == 12 || id == 13 || id == 14 || id == 28 || id == 36 || id == 39 || id == 41;
        if (mayBeEmpty) {
            for (DezTypeRec *s = type; s;) {
                if ((s->facets & FacetMinLength) && s->minLength > 0)
                    return DezErrFNode(sc, node, ErrEmpty, type->name);
                if (s->kind == DEZ_TYPE_BUILTIN) break;
                DezTypeRec *b = nullptr;
                if (DezBaseType(sc, s, 1, &b) || b == s) break;
                s = b;
            }
            value = sc->emptyString;
        } else if (x_unionType(sc, type)) {
            return DezValidateUnion(sc, type, node, nullptr);
        } else {
            return DezErrFNode(sc, node, ErrEmpty, type->name);
        }
    }
    return x_simple(sc, type, node, value, recordKey);
}

uint32_t DezValidateUnion(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *value)
{
    DezTypeRec *u = x_unionType(sc, type);
    if (!u) return DezErrFNode(sc, node, ErrUnion, value ? value : sc->emptyString);
    return x_union(sc, u, node, value, 1);
}

uint32_t DezValidateSimpleList(DezCtx *sc, DezTypeRec *type, VezNode *node, void *text, uint32_t *count)
{
    DezTypeRec *lt = x_listType(sc, type);
    if (!lt) return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateSimpleList list");
    return x_list(sc, type, lt, node, text, count);
}

// The same for 16-bit data: the items are split by the one reader of
// both widths.
uint32_t DezValidateUSimpleList(DezCtx *sc, DezTypeRec *type, VezNode *node, void *text, uint32_t *count)
{
    DezTypeRec *lt = x_listType(sc, type);
    if (!lt) return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateUSimpleList list");
    return x_list(sc, type, lt, node, text, count);
}


uint32_t VxsvMaxOccurs(const DezCpRec *p)
{
    if (!p || !p->held) return 1;
    switch (p->kind) {
    case DEZ_CP_ELEMENT: return static_cast<const DezElemRec *>(p->held)->maxOccurs;
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL: return static_cast<const DezAllRec *>(p->held)->maxOccurs;
    case DEZ_CP_ANY: return static_cast<const DezAnyRec *>(p->held)->maxOccurs;
    case DEZ_CP_GROUP: return static_cast<const DezGrpRec *>(p->held)->maxOccurs;
    default: return 1;
    }
}

uint32_t VxsvMinOccurs(const DezCpRec *p)
{
    if (!p || !p->held) return 1;
    switch (p->kind) {
    case DEZ_CP_ELEMENT: return static_cast<const DezElemRec *>(p->held)->minOccurs;
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL: return static_cast<const DezAllRec *>(p->held)->minOccurs;
    case DEZ_CP_ANY: return static_cast<const DezAnyRec *>(p->held)->minOccurs;
    case DEZ_CP_GROUP: return static_cast<const DezGrpRec *>(p->held)->minOccurs;
    default: return 1;
    }
}

// ---- Canonical forms and key values (the normalisers read the text's length) ---------------------------------------------------------------
namespace {

// The room the canonical text of a value needs beyond its own length, by
// its type number; -1 for a type whose text is canonical as it stands or
// a constant.
int32_t x_canonRoom(uint32_t id)
{
    switch (id) {
    case 16: case 29: case 30: case 32: case 33: case 34: case 35: case 37: case 38: case 42: case 43: case 44: case 45:
        return 1;
    case DEZ_BT_DECIMAL: return 3;
    case DEZ_BT_DATE: case DEZ_BT_DATETIME: case DEZ_BT_TIME: case 23: case 24: case 25: case 26: case 27: return 64;
    case 28: return 0;
    default: return -1;
    }
}

}  // namespace

const void *VxsvNormalizeData(DezCtx *sc, DezValue *r, void **buffer, size_t len)
{
    const void *text = r->text ? r->text : sc->emptyString;
    void *b = *buffer;
    switch (r->type) {
    case DEZ_BT_BOOLEAN: return DezKw(sc, r->v.i32 ? DEZKW_true : DEZKW_false);
    case 16: case 29: case 30: case 32: case 33: case 34: case 35: case 37: case 38: case 42: case 43: case 44: case 45:
        if (sc->isUtf16) VxsuUNormInteger(sc, text, b, len);
        else VxsuNormInteger(sc, text, b, len);
        return b;
    case DEZ_BT_DECIMAL:
        if (sc->isUtf16) VxsuUNormDecimal(sc, text, b, len);
        else VxsuNormDecimal(sc, text, b, len);
        return b;
    case DEZ_BT_DATE: case DEZ_BT_DATETIME: case DEZ_BT_TIME: case 23: case 24: case 25: case 26: case 27:
        if (sc->isUtf16) VxsuUNormDateTime(sc, r, b);
        else VxsuNormDateTime(sc, r, b);
        return b;
    case DEZ_BT_DOUBLE: case DEZ_BT_FLOAT:
        if (r->special == DEZ_FLT_INF) return DezKw(sc, DEZKW_INF);
        if (r->special == DEZ_FLT_NEGINF) return DezKw(sc, DEZKW_NEG_INF);
        if (r->special == DEZ_FLT_NAN) return DezKw(sc, DEZKW_NAN);
        return text;
    case 28:
        if (sc->isUtf16) VxsuUNormHexBin(sc, text, b, len);
        else VxsuNormHexBin(sc, text, b, len);
        return b;
    default: return text;
    }
}

const void *VxsvToCanonical(DezCtx *sc, DezValue *r, const void **out, int persistent)
{
    VezMemCtx *m = persistent ? DezBuiltinMem(sc) : DezRun(sc)->pool;
    const void *text = r->text ? r->text : sc->emptyString;
    size_t len = DezStrLen(sc, text);
    void *buffer = nullptr;
    if (int32_t room = x_canonRoom(r->type); room >= 0)
        buffer = VezMemAlloc(m, sc->isUtf16 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), len + static_cast<size_t>(room) + 1, 1);
    const void *res = VxsvNormalizeData(sc, r, &buffer, len);
    if (out) *out = res;
    return res;
}

int DezFieldWaits(DezCtx *sc) { return sc->run && sc->run->keyWanted; }

void DezCanonicalStep(DezCtx *sc, DezValRec *record, const void **value)
{
    if (!DezFieldWaits(sc)) return;
    if (!record->text) record->text = *value;
    VxsvToCanonical(sc, record, value, 0);
}

// The key value of a field: integer types as decimals (".0" added), the
// name and string family as strings; the key types are kept beside.
uint32_t DezValidateKey(DezCtx *sc, DezTypeRec *type, const void *value)
{
    if (!DezFieldWaits(sc)) return 0;
    DezTypeRec *top = nullptr;
    if (DezBaseType(sc, type, -1, &top) || !top) top = type;
    uint32_t id = static_cast<uint32_t>(top->builtinId);
    uint32_t key = id;
    static const uint32_t kStrings[] = {2, 3, 4, 6, 7, 10, 31, 36, 41};
    static const uint32_t kIntegers[] = {16, 29, 30, 32, 33, 34, 35, 37, 38, 42, 43, 44, 45};
    for (uint32_t s : kStrings)
        if (id == s) key = 39;
    bool integer = false;
    for (uint32_t s : kIntegers)
        if (id == s) key = 19, integer = true;
    DezRunState *run = DezRun(sc);
    size_t len = DezStrLen(sc, value);
    void *copy = VezMemAlloc(run->pool, sc->isUtf16 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), len + 3, 1);
    memcpy(copy, value, len * (sc->isUtf16 ? 2 : 1));
    if (integer) {
        x_setUnit(sc, copy, len, DezUnit(sc, '.'));
        x_setUnit(sc, copy, len + 1, DezUnit(sc, '0'));
    }
    run->lastKey = copy;
    run->lastKeyType = key;
    return 0;
}

const void *DezElementText(DezCtx *sc, VezNode *node)
{
    // Usually one text child: its value as it stands.  Comments and
    // processing instructions split character data without ending it, so
    // several pieces are joined in the run's memory.
    const void *first = nullptr;
    size_t total = 0, pieces = 0;
    for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        if (k != VEZ_TEXT && k != VEZ_CDATA) continue;
        const void *v = VxsvConv2Schema(sc, VezGetNodeValue(c));
        if (!v) continue;
        if (!pieces++) first = v;
        total += DezStrLen(sc, v);
    }
    if (pieces < 2) return first;
    const size_t w = sc->isUtf16 ? 2 : 1;
    uint8_t *joined = static_cast<uint8_t *>(
        VezMemAlloc(DezRun(sc)->pool, sc->isUtf16 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), total + 1, 0));
    if (!joined) return first;
    size_t at = 0;
    for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        if (k != VEZ_TEXT && k != VEZ_CDATA) continue;
        const void *v = VxsvConv2Schema(sc, VezGetNodeValue(c));
        if (!v) continue;
        size_t n = DezStrLen(sc, v);
        memcpy(joined + at * w, v, n * w);
        at += n;
    }
    memset(joined + at * w, 0, w);
    return joined;
}

DezTypeRec *DezContentSimpleType(DezTypeRec *t)
{
    for (uint32_t i = 0; t && t->kind == DEZ_TYPE_COMPLEX && i < MaxSteps; ++i) {
        DezTypeRec *b = t->base;
        if (!b || t->content != 2) return nullptr;
        if (b->kind != DEZ_TYPE_COMPLEX) return b;
        // A restriction's own facets narrow the content it inherits: the
        // type is then its own simple type, its chain of bases leading
        // to the built-in type.
        if (t->method == DEZ_DRV_RESTRICTION && t->facets) return t;
        t = b;
    }
    return nullptr;
}
