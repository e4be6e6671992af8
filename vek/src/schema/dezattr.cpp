// The attributes of one instance element against the attribute uses of its
// type: the schema-instance attributes (xsi:type, xsi:nil and the two
// hints), absent attributes with a default or fixed value added, missing
// required ones reported, every present attribute found among the uses, the
// attribute groups or the wildcard, its form, value and fixed value checked,
// and a type given by xsi:type checked against the declared one.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    ErrNotDerived = 161, ErrNotSimple = 262, ErrXsiAttr = 263, ErrProhibited = 264, ErrFixed = 265, ErrRequired = 266,
    ErrQualified = 310, ErrUnqualified = 311
};

const void *x_local(DezCtx *sc, VezNode *n)
{
    const void *l = VezGetNodeLocal(n);
    return VxsvConvName2Schema(sc, l ? l : VezGetNodeName(n));
}

const void *x_ns(DezCtx *sc, VezNode *n)
{
    const void *ns = VezGetNodeNamespace(n);
    return ns ? VxsvConvName2Schema(sc, ns) : sc->emptyString;
}

bool x_isEmpty(DezCtx *sc, const void *s)
{
    return !s || (sc->isUtf16 ? *static_cast<const uint16_t *>(s) == 0 : *static_cast<const uint8_t *>(s) == 0);
}

bool x_nsEq(DezCtx *sc, const void *a, const void *b)
{
    bool ea = x_isEmpty(sc, a), eb = x_isEmpty(sc, b);
    return ea || eb ? ea == eb : DezStrEq(sc, a, b) != 0;
}

// The parts of an attribute use, through the declaration it refers to.
DezAttrRec *x_decl(DezAttrRec *u) { return u->refDecl ? u->refDecl : u; }
const void *x_name(DezAttrRec *u) { return u->name ? u->name : x_decl(u)->name; }
const void *x_useNs(DezAttrRec *u) { return u->ref && x_decl(u)->ns ? x_decl(u)->ns : u->ns; }
DezValRec *x_deflt(DezAttrRec *u) { return u->deflt ? u->deflt : u->ref ? x_decl(u)->deflt : nullptr; }
DezValRec *x_fixed(DezAttrRec *u) { return u->fixed ? u->fixed : u->ref ? x_decl(u)->fixed : nullptr; }
DezTypeRec *x_type(DezCtx *sc, DezAttrRec *u)
{
    DezAttrRec *d = x_decl(u);
    if (!d->type && d->typeName) VxsvFindTypeByName(sc, d->typeName, d->node, &d->type);
    if (!u->type && u != d) u->type = d->type;
    return u->type ? u->type : d->type;
}

// A namespace declaration: "xmlns" itself or a name with the prefix.
bool x_isNsDecl(DezCtx *sc, VezNode *a)
{
    // Single-byte instance data that writes ASCII as ASCII is read as it
    // stands: the name needs no conversion to be told.
    const DezRunState *run = sc->run;
    const void *raw = VezGetAttrName(a);
    if (raw && run && run->convMode == 1 && run->asciiWide > 0 && a->ctx && a->ctx->xctx && !a->ctx->xctx->unicode) {
        const char *b = static_cast<const char *>(raw);
        return strncmp(b, "xmlns", 5) == 0 && (b[5] == 0 || b[5] == ':');
    }
    const void *q = VxsvConvName2Schema(sc, raw);
    if (!q) return false;
    static const char kX[] = "xmlns";
    size_t n = DezStrLen(sc, q);
    if (n < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(q)[i] : static_cast<const uint8_t *>(q)[i];
        if (DezAscii(sc, u) != static_cast<uint32_t>(kX[i])) return false;
    }
    if (n == 5) return true;
    uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(q)[5] : static_cast<const uint8_t *>(q)[5];
    return DezAscii(sc, u) == ':';
}

// The canonical key of a value of a type, the typed identity fixed values
// are compared by; NULL when the value is not one of the type.
const void *x_key(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value)
{
    return DezValueKey(sc, t, node, value);
}

struct AbsentWalk {
    VxsvAttrWalk w;
    VezNode     *el;
    uint32_t     first;
};

}  // namespace

struct DezAttrName {
    VezNode     *attr;
    const void  *local, *ns;
    DezAttrRec  *use;            // the first attribute use of the type that names it
    uint32_t     next;           // the next entry of its hash chain, plus one (0 ends it)
    uint32_t     hash, units;    // the local name's hash and length in code units
};

namespace {

// A name's hash and its length in code units, from one walk of it.
struct NameKey {
    uint32_t hash, units;
};

template <class U> NameKey x_hashUnits(const U *s)
{
    uint32_t h = 2166136261u;
    const U *p = s;
    for (; *p; ++p) h = (h ^ static_cast<uint32_t>(*p)) * 16777619u;
    return {h, static_cast<uint32_t>(p - s)};
}

NameKey x_nameKey(const DezCtx *sc, const void *s)
{
    if (!s) return {0, 0};
    return sc->isUtf16 ? x_hashUnits(static_cast<const uint16_t *>(s)) : x_hashUnits(static_cast<const uint8_t *>(s));
}

// Whether an entry's local name is the name of that key: names of
// different lengths differ without a look at their units, and the units
// of equal lengths are compared in one call rather than one by one.
bool x_sameName(const DezCtx *sc, const DezAttrName *e, const void *name, NameKey k)
{
    if (e->hash != k.hash || e->units != k.units || !e->local || !name) return false;
    return memcmp(e->local, name, static_cast<size_t>(k.units) * (sc->isUtf16 ? 2u : 1u)) == 0;
}

// One more entry in the element's attribute table; the table and its
// hash double as they fill.
void x_tableAdd(DezCtx *sc, DezRunState *run, VezNode *a, const void *local, const void *ns)
{
    VezMemCtx *keep = DezRunKeep(sc);
    if (run->attrCount == run->attrCap) {
        uint32_t cap = run->attrCap ? run->attrCap * 2 : 16;
        auto *grown = static_cast<DezAttrName *>(VezMemAlloc(keep, VEZ_MT(ARRAY), sizeof(DezAttrName) * cap, 0));
        if (run->attrCount) memcpy(grown, run->attrNames, sizeof(DezAttrName) * run->attrCount);
        if (run->attrNames) VezMemFree(keep, run->attrNames);
        run->attrNames = grown;
        run->attrCap = cap;
    }
    if (run->attrCount * 2 >= run->attrHashCap) {
        uint32_t cap = run->attrHashCap ? run->attrHashCap * 2 : 32;
        while (cap <= run->attrCount * 2) cap *= 2;
        if (run->attrHash) VezMemFree(keep, run->attrHash);
        run->attrHash = static_cast<uint32_t *>(VezMemAlloc(keep, VEZ_MT(ARRAY), sizeof(uint32_t) * cap, 1));
        run->attrHashCap = cap;
        for (uint32_t i = 0; i < run->attrCount; ++i) {
            uint32_t h = run->attrNames[i].hash & (cap - 1);
            run->attrNames[i].next = run->attrHash[h];
            run->attrHash[h] = i + 1;
        }
    }
    DezAttrName *e = &run->attrNames[run->attrCount];
    const NameKey k = x_nameKey(sc, local);
    e->attr = a;
    e->local = local;
    e->ns = ns;
    e->use = nullptr;
    e->hash = k.hash;
    e->units = k.units;
    uint32_t h = k.hash & (run->attrHashCap - 1);
    e->next = run->attrHash[h];
    run->attrHash[h] = ++run->attrCount;
}

// The attribute table of an element: its attributes' names converted
// once, walked by their links (an index into the list costs its position).
DezRunState *x_table(DezCtx *sc, VezNode *el)
{
    DezRunState *run = DezRun(sc);
    VezList *map = VezGetAttributes(el);
    if (run->attrOwner == el && run->attrCount == VezNumAttributes(map)) return run;
    run->attrOwner = el;
    run->attrCount = 0;
    run->attrCurrent = 0;
    run->attrUsesOf = nullptr;
    if (run->attrHash) memset(run->attrHash, 0, sizeof(uint32_t) * run->attrHashCap);
    for (void *e = map ? map->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        x_tableAdd(sc, run, a, x_local(sc, a), x_ns(sc, a));
    }
    return run;
}

// The entry of the table with this local name and namespace, NULL for none.
DezAttrName *x_findName(DezCtx *sc, DezRunState *run, const void *local, const void *ns)
{
    if (!run->attrHashCap) return nullptr;
    const NameKey k = x_nameKey(sc, local);
    for (uint32_t i = run->attrHash[k.hash & (run->attrHashCap - 1)]; i; i = run->attrNames[i - 1].next) {
        DezAttrName *e = &run->attrNames[i - 1];
        if (x_sameName(sc, e, local, k) && x_nsEq(sc, e->ns, ns)) return e;
    }
    return nullptr;
}

// Whether the element has an attribute of the name, which then gets the
// use if it has none yet: the walk of the uses that looks for absent
// attributes matches the present ones with their first use as it goes.
bool x_hasAttr(DezCtx *sc, VezNode *el, const void *local, const void *ns, DezAttrRec *use)
{
    DezAttrName *e = x_findName(sc, x_table(sc, el), local, ns);
    if (e && !e->use) e->use = use;
    return e != nullptr;
}

// Each attribute of the table gets the first use of the type's walk that
// names it: one walk of the uses instead of one per attribute.
int x_matchUse(VxsvAttrWalk *w)
{
    if (!w->cur) return 0;
    const void *name = x_name(w->cur);
    if (!name) return 0;
    DezRunState *run = w->sc->run;
    const NameKey k = x_nameKey(w->sc, name);
    for (uint32_t i = run->attrHash[k.hash & (run->attrHashCap - 1)]; i; i = run->attrNames[i - 1].next) {
        DezAttrName *e = &run->attrNames[i - 1];
        if (!e->use && x_sameName(w->sc, e, name, k) && x_nsEq(w->sc, e->ns, x_useNs(w->cur))) e->use = w->cur;
    }
    return 0;
}

struct FindWalk {
    VxsvAttrWalk w;
    VezNode     *el, *attr;
    const void  *local, *ns;
    uint32_t     byWildcard;
};

}  // namespace

// A default of one attribute use in the instance's form: the three texts
// the inserted attribute takes, made once per use and run and shared by
// every element that lacks the attribute.
struct DezDefaultText {
    const DezAttrRec *use;           // NULL for a free slot
    VezCtx           *doc;
    void             *ns, *name, *value;
    uint32_t          qualified;     // the use's namespace is not the empty one
};

namespace {

uint32_t x_useHash(const DezAttrRec *u)
{
    uint64_t v = reinterpret_cast<uintptr_t>(u);
    v = (v ^ (v >> 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(v >> 32);
}

// The slot of a use in the run's table of default texts (open addressing,
// kept at most half full); NULL when the table cannot grow.
DezDefaultText *x_defaultSlot(DezCtx *sc, const DezAttrRec *u)
{
    DezRunState *run = sc->run;
    if (run->defaultMem != DezRunKeep(sc)) {
        run->defaultTexts = nullptr;
        run->defaultCount = run->defaultCap = 0;
        run->defaultMem = DezRunKeep(sc);
    }
    if (run->defaultCount * 2 >= run->defaultCap) {
        uint32_t cap = run->defaultCap ? run->defaultCap * 2 : 16;
        auto *grown = static_cast<DezDefaultText *>(
            VezMemAlloc(DezRunKeep(sc), VEZ_MT(ARRAY), sizeof(DezDefaultText) * cap, 1));
        if (!grown) return nullptr;
        for (uint32_t i = 0; i < run->defaultCap; ++i) {
            const DezDefaultText &e = run->defaultTexts[i];
            if (!e.use) continue;
            uint32_t h = x_useHash(e.use) & (cap - 1);
            while (grown[h].use) h = (h + 1) & (cap - 1);
            grown[h] = e;
        }
        if (run->defaultTexts) VezMemFree(DezRunKeep(sc), run->defaultTexts);
        run->defaultTexts = grown;
        run->defaultCap = cap;
    }
    uint32_t h = x_useHash(u) & (run->defaultCap - 1);
    while (run->defaultTexts[h].use && run->defaultTexts[h].use != u) h = (h + 1) & (run->defaultCap - 1);
    return &run->defaultTexts[h];
}

// The instance's form of a use's default: namespace, local name and value.
// The tree keeps what it is given without a copy: on the tree road the
// strings go into the instance's document memory, which outlives this
// run; the event validator frees each element as it ends, and its defaults
// take texts it converted once for the whole run.
const DezDefaultText *x_defaultText(DezCtx *sc, DezAttrRec *u, VezCtx *doc, const void *ns, const void *name,
                                    const void *value)
{
    DezDefaultText *d = x_defaultSlot(sc, u);
    if (!d) return nullptr;
    if (d->use && d->doc == doc) return d;
    const void *inst[3] = {ns, name, value};
    void *saved[3] = {nullptr, nullptr, nullptr};
    bool event = sc->evValidator && doc == sc->evValidator->docCtx;
    for (int i = 0; i < 3; ++i) {
        if (event) {
            saved[i] = const_cast<void *>(VxsevInstanceText(sc, inst[i]));
            continue;
        }
        const void *s = doc->xctx != sc->work->xctx ? VxsevConv2Instance(sc, doc, inst[i]) : inst[i];
        saved[i] = doc->xctx->unicode ? static_cast<void *>(VezSaveString2(doc, static_cast<const uint16_t *>(s)))
                                      : static_cast<void *>(VezSaveString(doc, static_cast<const char *>(s)));
    }
    if (!saved[1] || !saved[2]) return nullptr;
    if (!d->use) ++sc->run->defaultCount;
    *d = {u, doc, saved[0], saved[1], saved[2], x_isEmpty(sc, ns) ? 0u : 1u};
    return d;
}

// The default added to an element that has no attribute of its name (the
// attribute table says so), at the end of its list without the setter's
// walk of the list for one of that name.
VezNode *x_addDefault(VezCtx *doc, VezNode *el, const DezDefaultText *d)
{
    VezNode *a = d->qualified ? VezCreateAttributeNS(doc, d->ns, d->name, d->value)
                              : VezCreateAttribute(doc, d->name, d->value);
    return a ? VezDomAddNewAttr(doc, el, a) : nullptr;
}

}  // namespace

int VxsvProcAbsentAttrs(VxsvAttrWalk *w)
{
    AbsentWalk *aw = reinterpret_cast<AbsentWalk *>(w);
    DezAttrRec *u = w->cur;
    if (!u) return 0;
    DezCtx *sc = w->sc;
    const void *name = x_name(u), *ns = x_useNs(u);
    if (!name) return 0;
    bool present = x_hasAttr(sc, aw->el, name, ns, u);
    if (u->use == 2 && !present) {
        uint32_t rc = DezErrFNode(sc, aw->el, ErrRequired, name);
        if (!aw->first) aw->first = rc;
        return 0;
    }
    DezValRec *give = x_deflt(u) ? x_deflt(u) : x_fixed(u);
    if (u->use == 1 || present || !give || !give->text) return 0;
    const DezDefaultText *d = x_defaultText(sc, u, aw->el->ctx, ns, name, give->text);
    VezNode *made = d ? x_addDefault(aw->el->ctx, aw->el, d) : nullptr;
    if (!made) {
        uint32_t rc = DezErrFNode(sc, aw->el, DEZERR_INTERNAL, "the default attribute could not be added");
        if (!aw->first) aw->first = rc;
    } else if (sc->run->attrOwner == aw->el) {
        DezRunState *run = sc->run;
        x_tableAdd(sc, run, made, name, d->qualified ? ns : sc->emptyString);
        run->attrNames[run->attrCount - 1].use = u;
    }
    return 0;
}

int VxsvFindAttrInType(VxsvAttrWalk *w)
{
    FindWalk *fw = reinterpret_cast<FindWalk *>(w);
    DezCtx *sc = w->sc;
    if (w->cur) {
        const void *name = x_name(w->cur);
        return name && DezStrEq(sc, name, fw->local) && x_nsEq(sc, x_useNs(w->cur), fw->ns) ? 1 : 0;
    }
    if (!w->wildcard || !DezWildcardAllowsAttr(sc, w->wildcard, fw->ns)) return 0;
    if (DezValidateAttrProcCont(sc, w->wildcard, fw->el, fw->attr)) return 0;
    fw->byWildcard = 1;
    return 1;
}

int DezWildcardAllowsAttr(DezCtx *sc, const DezAnyRec *w, const void *ns)
{
    if (w->flags & DEZ_ANY_ALL) return 1;
    bool listed = false;
    for (void *e = w->nsList ? w->nsList->first : nullptr; e && !listed; e = static_cast<VezLink *>(e)->next)
        listed = x_nsEq(sc, static_cast<const void *>(VxpmListObject(e)), ns);
    if (w->flags & DEZ_ANY_NOT) return !listed;
    return listed;
}

uint32_t VxsvFindAttrByFName(DezCtx *sc, VezNode *attr, DezAttrRec **decl)
{
    *decl = nullptr;
    DezTargetRec *t = nullptr;
    const void *ns = x_ns(sc, attr), *local = x_local(sc, attr);
    if (!DezFindSchemas(sc, ns, &t)) return DezErrFNode(sc, attr, DEZERR_NO_SCHEMA, ns);
    DezAttrRec *d = nullptr;
    if (t->attrTab)
        d = static_cast<DezAttrRec *>(sc->isUtf16 ? VezHashFind2(t->attrTab, static_cast<const uint16_t *>(local))
                                              : VezHashFind(t->attrTab, static_cast<const char *>(local)));
    if (!d) return DezErrFNode(sc, attr, DEZERR_NO_ATTR, local);
    *decl = d;
    return 0;
}

// An attribute value or element text that passed its simple type in this
// run, in the instance's form: the same text passes the same type again.  A
// configuration repeats a few values ("YES", "NO", "DEFAULT") thousands
// of times, and checking one costs more than finding it.
struct DezValuePassed {
    const DezTypeRec *type;          // NULL for a free slot
    const void       *text;          // a copy in the run's lasting memory
    uint32_t          bytes, hash;
};

namespace {

// At most this many values are kept, each of at most this many bytes:
// the table stays small whatever the instance holds.  The event road,
// whose whole memory is a few chunks, keeps fewer and shorter ones.
enum : uint32_t { PassedMax = 4096, PassedTextMax = 256, EventPassedMax = 1024, EventPassedTextMax = 64 };

uint32_t x_passedHash(const DezTypeRec *t, const uint8_t *b, uint32_t n)
{
    uint64_t h = reinterpret_cast<uintptr_t>(t) * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Whether a type is xs:string or a restriction of it without facets: any
// text passes it, and checking one costs less than finding it.
bool x_plainString(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < 64; ++i) {
        if (t->facets || t->members || t->memberNames || (t->flags & DEZ_TYF_LIST)) return false;
        if (t->kind == DEZ_TYPE_BUILTIN) return t->builtinId == static_cast<int32_t>(DEZKW_string) + 1;
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || !b || b == t) return false;
        t = b;
    }
    return false;
}

// Whether a type's verdict on a text depends on the text alone: no list
// or union, and no built-in type that reads the element's namespaces
// (QName, NOTATION) or records the value for the document (ID, IDREF,
// ENTITY and the lists of them).
bool x_contextFree(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < 64; ++i) {
        if (t->members || t->memberNames || (t->flags & (DEZ_TYF_LIST | DEZ_TYF_IDREF))) return false;
        if (t->kind == DEZ_TYPE_BUILTIN) {
            static const int32_t kBound[] = {1, 3, 4, 5, 8, 9, 11};
            for (int32_t id : kBound)
                if (t->builtinId == id) return false;
            return t->builtinId >= 1 && t->builtinId <= 45;
        }
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || !b || b == t) return false;
        t = b;
    }
    return false;
}

// The slot of a text and type in the run's table (open addressing, kept
// at most half full): the entry, or the free slot it would take; NULL
// when the table cannot grow.
DezValuePassed *x_passedSlot(DezCtx *sc, const DezTypeRec *t, const void *text, uint32_t bytes, uint32_t hash)
{
    DezRunState *run = DezRun(sc);
    if (run->passedMem != DezRunKeep(sc)) {
        run->passed = nullptr;
        run->passedCount = run->passedCap = 0;
        run->passedMem = DezRunKeep(sc);
    }
    if (run->passedCount * 2 >= run->passedCap) {
        const uint32_t cap = run->passedCap ? run->passedCap * 2 : 64;
        auto *grown = static_cast<DezValuePassed *>(
            VezMemAlloc(run->passedMem, VEZ_MT(ARRAY), sizeof(DezValuePassed) * cap, 1));
        if (!grown) return nullptr;
        for (uint32_t i = 0; i < run->passedCap; ++i) {
            const DezValuePassed &e = run->passed[i];
            if (!e.type) continue;
            uint32_t h = e.hash & (cap - 1);
            while (grown[h].type) h = (h + 1) & (cap - 1);
            grown[h] = e;
        }
        if (run->passed) VezMemFree(run->passedMem, run->passed);
        run->passed = grown;
        run->passedCap = cap;
    }
    const uint32_t mask = run->passedCap - 1;
    for (uint32_t h = hash & mask;; h = (h + 1) & mask) {
        DezValuePassed *e = &run->passed[h];
        if (!e->type) return e;
        if (e->type == t && e->hash == hash && e->bytes == bytes && memcmp(e->text, text, bytes) == 0) return e;
    }
}

// A value checked against its simple type, or found among the values that
// passed it before.  A value an identity constraint's field waits for is
// always checked, as that records its key; a value that fails is never
// kept, so that every occurrence is reported.  The table is bounded in
// entries and in the length of what it keeps, so the event road's memory
// stays flat however long the document.
uint32_t x_checkText(DezCtx *sc, DezTypeRec *at, VezNode *node, const void *text, const void *value)
{
    if (!text || !node || DezFieldWaits(sc) || x_plainString(sc, at)) return DezValidateSimple(sc, at, node, value, 1);
    const bool event = DezRun(sc)->keep != nullptr;
    const uint32_t most = event ? EventPassedMax : PassedMax, longest = event ? EventPassedTextMax : PassedTextMax;
    const uint32_t width = node->ctx && node->ctx->xctx && node->ctx->xctx->unicode ? 2 : 1;
    const size_t units = width == 2 ? pdnluStrLen(nullptr, static_cast<const uint16_t *>(text))
                                    : strlen(static_cast<const char *>(text));
    if (units * width > longest) return DezValidateSimple(sc, at, node, value, 1);
    const uint32_t bytes = static_cast<uint32_t>(units * width);
    const uint32_t hash = x_passedHash(at, static_cast<const uint8_t *>(text), bytes);
    if (DezValuePassed *e = x_passedSlot(sc, at, text, bytes, hash); e && e->type) return 0;
    const uint32_t rc = DezValidateSimple(sc, at, node, value, 1);
    DezRunState *run = DezRun(sc);
    if (rc || run->passedCount >= most || !x_contextFree(sc, at)) return rc;
    DezValuePassed *e = x_passedSlot(sc, at, text, bytes, hash);
    if (!e || e->type) return rc;
    void *copy = VezMemAlloc(run->passedMem, VEZ_MT(SBCHAR), bytes + width, 0);
    if (!copy) return rc;
    memcpy(copy, text, bytes);
    memset(static_cast<uint8_t *>(copy) + bytes, 0, width);
    e->text = copy;
    e->bytes = bytes;
    e->hash = hash;
    e->type = at;
    ++run->passedCount;
    return rc;
}

uint32_t x_checkValue(DezCtx *sc, DezTypeRec *at, VezNode *a)
{
    return x_checkText(sc, at, a, VezGetAttrValue(a), nullptr);
}

}  // namespace

bool VxsvAttrNames(DezCtx *sc, VezNode *attr, const void **local, const void **ns)
{
    const DezRunState *run = sc->run;
    if (!run || !run->attrCurrent || run->attrCurrent > run->attrCount) return false;
    const DezAttrName &e = run->attrNames[run->attrCurrent - 1];
    if (e.attr != attr) return false;
    *local = e.local;
    *ns = e.ns;
    return true;
}

uint32_t DezValidateSimpleText(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *text, const void *value)
{
    return x_checkText(sc, type, node, text, value);
}

uint32_t DezValidateAttr(DezCtx *sc, VezNode *el, VezNode *attr)
{
    DezAttrRec *d = nullptr;
    uint32_t rc = VxsvFindAttrByFName(sc, attr, &d);
    if (rc) return rc;
    DezTypeRec *t = x_type(sc, d);
    if (!t) return 0;
    if (t->kind == DEZ_TYPE_COMPLEX) return DezErrFNode(sc, attr, ErrNotSimple, x_local(sc, attr));
    (void)el;
    return DezValidateSimple(sc, t, attr, nullptr, 1);
}

uint32_t DezValidateAttrProcCont(DezCtx *sc, DezAnyRec *w, VezNode *el, VezNode *attr)
{
    if (w->process == 2) return 0;
    uint32_t mark = sc->errCount;
    uint32_t rc = DezValidateAttr(sc, el, attr);
    if (rc && w->process == 1 && (rc == DEZERR_NO_ELEM || rc == DEZERR_NO_SCHEMA || rc == DEZERR_NO_ATTR)) {
        sc->errCount = mark;
        return 0;
    }
    return rc;
}

namespace {

// The schema-instance attributes and the absent ones.
uint32_t x_pass(DezCtx *sc, DezElemRec *decl, DezTypeRec **type, VezNode *el, int *nil)
{
    (void)decl;
    *nil = -1;
    uint32_t mark = sc->errCount;
    AbsentWalk aw{};
    aw.w.sc = sc;
    aw.el = el;
    // A fresh table for each element: a node of the event road can be
    // freed and another made at the same address.
    DezRun(sc)->attrOwner = nullptr;
    if (*type && (*type)->kind == DEZ_TYPE_COMPLEX) {
        x_table(sc, el);
        VxsvProcAttrList(*type, &VxsvProcAbsentAttrs, &aw.w);
        if (DezRun(sc)->attrOwner == el) DezRun(sc)->attrUsesOf = *type;
    }
    DezRunState *run = x_table(sc, el);
    for (uint32_t i = 0; i < run->attrCount; ++i) {
        VezNode *a = run->attrNames[i].attr;
        if (!DezStrEq(sc, run->attrNames[i].ns, DezKw(sc, DEZKW_NS_XSI))) continue;
        const void *local = run->attrNames[i].local;
        const void *value = VxsvConv2Schema(sc, VezGetAttrValue(a));
        if (!value) value = sc->emptyString;
        if (DezStrEq(sc, local, DezKw(sc, DEZKW_type))) {
            if (*type) {
                DezTypeRec *t = nullptr;
                VxsvFindTypeByNameWithFNode(sc, value, el, &t);
                *type = t;
            }
        } else if (DezStrEq(sc, local, DezKw(sc, DEZKW_nil))) {
            void *copy = DezStrBlock(sc, DezRun(sc)->pool, value, SIZE_MAX);
            DezWhiteSpace(sc, 2, copy);
            uint32_t b = 0;
            if (VxsuTF(sc, copy, &b)) DezErrFNode(sc, a, DEZERR_BOOLEAN, value);
            else *nil = static_cast<int>(b);
        } else if (!DezStrEq(sc, local, DezKw(sc, DEZKW_schemaLocation)) &&
                   !DezStrEq(sc, local, DezKw(sc, DEZKW_noNamespaceSchemaLocation))) {
            DezErrFNode(sc, a, ErrXsiAttr, VxsvConv2Schema(sc, VezGetAttrName(a)));
        }
    }
    return DezErrCheckNew(sc, mark);
}

// A type named by xsi:type against the declared one.
uint32_t x_xsiType(DezCtx *sc, DezElemRec *decl, DezTypeRec *declared, DezTypeRec **type, VezNode *el)
{
    DezTypeRec *t = *type;
    if (!t) {
        *type = declared;
        return 0;
    }
    if (t == declared) return 0;
    if (!declared) return DezErrFNode(sc, el, DEZERR_INTERNAL, "DezValidateAttributes type");
    uint32_t block = decl ? decl->block : 0u;
    const void *dn = declared->name ? declared->name : sc->emptyString, *tn = t->name ? t->name : sc->emptyString;
    bool ok = false;
    if (declared == sc->anyTypeDef) {
        // Every type derives from anyType; a complex one along the steps
        // of its bases, each of which a block set may refuse (an extension
        // of a restriction of anyType under block="restriction"), a simple
        // one through anySimpleType, a restriction of anyType.
        ok = t->kind == DEZ_TYPE_COMPLEX ? DezTDComplexOK(sc, declared, t, block) != 0 : !(block & DEZ_DRV_RESTRICTION);
    } else if (t->kind == DEZ_TYPE_BUILTIN) {
        for (void *m = declared->members ? declared->members->first : nullptr; m && !ok; m = static_cast<VezLink *>(m)->next)
            ok = VxsvTDPrimOK(static_cast<DezTypeRec *>(VxpmListObject(m))->builtinId, t->builtinId) != 0;
        if (!ok) ok = VxsvTDPrimOK(declared->builtinId, t->builtinId) != 0;
    } else if (t->kind == DEZ_TYPE_SIMPLE) {
        ok = DezTDSimpleOK(sc, declared, t, block) != 0;
    } else {
        ok = DezTDComplexOK(sc, declared, t, declared->block | block) != 0;
    }
    uint32_t method = static_cast<uint32_t>(t->method);
    if (t->flags & DEZ_TYF_LIST) method |= DEZ_DRV_LIST;
    if (t->members && !(t->flags & DEZ_TYF_LIST)) method |= DEZ_DRV_UNION;
    if (!ok || (method & (block | declared->block))) {
        // Every type derives from anyType: under a declaration without a
        // type only the declaration's block refuses one, and the refusal
        // says so rather than deny a derivation that is there.
        if (declared == sc->anyTypeDef)
            return DezErrFNode(sc, el, ErrNotDerived, dn, tn, "is derived from", " by a derivation this element blocks");
        return DezErrFNode(sc, el, ErrNotDerived, dn, tn, "is not derived from", "");
    }
    return 0;
}

}  // namespace

uint32_t DezValidateAttributes0(DezCtx *sc, DezElemRec *decl, DezTypeRec **type, VezNode *el, int *nil)
{
    return x_pass(sc, decl, type, el, nil);
}

uint32_t DezValidateAttributes(DezCtx *sc, DezElemRec *decl, DezTypeRec *declared, DezTypeRec **type, VezNode *el)
{
    uint32_t mark = sc->errCount;
    DezTypeRec *t = *type;
    DezRunState *run = x_table(sc, el);
    if (t && t->kind == DEZ_TYPE_COMPLEX && run->attrCount && run->attrUsesOf != t) {
        for (uint32_t i = 0; i < run->attrCount; ++i) run->attrNames[i].use = nullptr;
        VxsvAttrWalk mw{};
        mw.sc = sc;
        VxsvProcAttrList(t, &x_matchUse, &mw);
    }
    for (uint32_t i = 0; i < run->attrCount; ++i) {
        VezNode *a = run->attrNames[i].attr;
        if (x_isNsDecl(sc, a)) continue;
        const void *ns = run->attrNames[i].ns, *local = run->attrNames[i].local;
        // The schema-instance attributes were read above; they are still
        // attributes of the element that an identity field's @* selects
        // (XML Schema 1.0, 3.11.4 and 3.2.7: their declarations are in
        // every schema, of simple types).
        if (DezStrEq(sc, ns, DezKw(sc, DEZKW_NS_XSI))) {
            VxsvBeginAttrIC(sc, a, nullptr);
            VxsvEndAttrIC(sc, a, nullptr, 0);
            continue;
        }
        if (DezIsXsNs(sc, ns)) continue;
        DezAttrRec *u = nullptr;
        uint32_t byWildcard = 0;
        if (t && t->kind == DEZ_TYPE_COMPLEX) {
            // A name no use of the type gives goes to the type's wildcard.
            u = run->attrNames[i].use;
            if (!u && t->attrWildcard && DezWildcardAllowsAttr(sc, t->attrWildcard, ns) &&
                !DezValidateAttrProcCont(sc, t->attrWildcard, el, a))
                byWildcard = 1;
            if (!u && !byWildcard) {
                DezErrFNode(sc, a, DEZERR_NO_ATTR, local);
                continue;
            }
        } else if (t && t != sc->anyTypeDef) {
            // A simple type has no attributes.
            DezErrFNode(sc, a, DEZERR_NO_ATTR, local);
            continue;
        } else if (!t || t == sc->anyTypeDef) {
            // anyType takes every attribute laxly.
            VxsvBeginAttrIC(sc, a, nullptr);
            VxsvEndAttrIC(sc, a, nullptr, 0);
            continue;
        }
        if (byWildcard) {
            VxsvBeginAttrIC(sc, a, nullptr);
            VxsvEndAttrIC(sc, a, nullptr, 0);
            continue;
        }
        if (!(x_decl(u)->flags & DEZ_AF_GLOBAL) && !u->ref) {
            if (u->form == 0 && !x_isEmpty(sc, ns)) {
                DezErrFNode(sc, a, ErrUnqualified);
                continue;
            }
            if (u->form == 1 && x_isEmpty(sc, ns)) {
                DezErrFNode(sc, a, ErrQualified);
                continue;
            }
        }
        if (u->use == 1) {
            DezErrFNode(sc, a, ErrProhibited, local);
            continue;
        }
        DezTypeRec *at = x_type(sc, u);
        if (!at) continue;
        if (at->kind == DEZ_TYPE_COMPLEX) {
            if (at != sc->anyTypeDef) DezErrFNode(sc, a, ErrNotSimple, local);
            continue;
        }
        run->attrCurrent = i + 1;
        VxsvBeginAttrIC(sc, a, at);
        const uint32_t ended = VxsvEndAttrIC(sc, a, at, x_checkValue(sc, at, a));
        run->attrCurrent = 0;
        if (ended) continue;
        DezValRec *fixed = x_fixed(u);
        if (fixed && fixed->text) {
            // Fixed values are compared as values of the type: " 5 " of an
            // int is the fixed 5.
            const void *value = VxsvConv2Schema(sc, VezGetAttrValue(a));
            const void *k1 = x_key(sc, at, a, value ? value : sc->emptyString), *k2 = x_key(sc, at, nullptr, fixed->text);
            if (!k1 || !k2 || !DezStrEq(sc, k1, k2))
                DezErrFNode(sc, a, ErrFixed, local, value ? value : sc->emptyString, fixed->text);
        }
    }
    DezTypeRec *declaredT = declared;
    x_xsiType(sc, decl, declaredT, type, el);
    return DezErrCheckNew(sc, mark);
}
