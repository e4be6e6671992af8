// The schema's default and fixed values put into an instance without a
// validation: the same elements, attributes and texts a validation of a
// valid instance inserts, for a caller that validates the document only
// after it changed it and needs the values meanwhile.  Nothing is judged
// here: an element no declaration takes, a value of the wrong kind, a
// missing required attribute are the later validation's to report, and
// what cannot be placed is passed over.
//
// Each element gets the declaration a content model gives its name: the
// particles of the parent's type are searched for one that takes it (the
// declarations an element name meets in one content model share their
// type), a wildcard that admits it hands it to its global declaration.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t { ErrTwoForms = 16, MaxDepth = 4096, MaxGroupNesting = 256 };

DezTypeRec *x_declType(DezCtx *sc, DezElemRec *d)
{
    DezElemRec *last = d;
    for (uint32_t guard = 0; last->refDecl && !last->type && guard < 1024; ++guard) last = last->refDecl;
    if (!last->type && last->typeName) VxsvFindTypeByName(sc, last->typeName, last->node, &last->type);
    return last->type ? last->type : sc->anyTypeDef;
}

void x_appendText(DezCtx *sc, VezNode *el, const void *text)
{
    VezCtx *doc = el->ctx;
    const void *inst = doc->xctx != sc->work->xctx ? VxsevConv2Instance(sc, doc, text) : text;
    if (VezNode *t = VezCreateTextNode(doc, inst)) VezAppendChild(doc, el, t);
}

// The parts of an attribute use, through the declaration it refers to.
DezAttrRec *x_useDecl(DezAttrRec *u) { return u->refDecl ? u->refDecl : u; }
const void *x_useName(DezAttrRec *u) { return u->name ? u->name : x_useDecl(u)->name; }
const void *x_useNs(DezAttrRec *u) { return u->ref && x_useDecl(u)->ns ? x_useDecl(u)->ns : u->ns; }
DezValRec *x_useValue(DezAttrRec *u)
{
    if (DezValRec *d = u->deflt ? u->deflt : u->ref ? x_useDecl(u)->deflt : nullptr) return d;
    return u->fixed ? u->fixed : u->ref ? x_useDecl(u)->fixed : nullptr;
}

// One attribute a type gives a value when it is absent, in the instance's
// form: made once per type and run, so that an element is filled in by
// comparing its own attribute names, without converting them.
struct Given {
    const void *ns, *name, *value;   // ns null when unqualified
};
struct TypeGiven {
    const DezTypeRec *type;          // null for a free slot
    Given            *given;
    uint32_t          count;
};

// What a content model gives an element: a declaration, or a wildcard
// that admits its namespace.
struct Taker {
    DezElemRec *decl;
    DezAnyRec  *any;
};

// The declaration a parent's type gives a child's name, found before: the
// search goes by the name alone, and a configuration's lists repeat a few
// names thousands of times.  The names are the instance's own texts,
// which last the whole pass.
struct Found {
    const DezTypeRec *type;          // null for a free entry
    const void       *local, *ns;
    Taker             got;
};
enum : uint32_t { FoundEntries = 64 };

struct Fill {
    DezCtx    *sc;
    VezCtx    *doc;
    TypeGiven *slots;
    uint32_t   cap, count;           // slots (a power of two), entries
    Found      found[FoundEntries];
};

const void *x_instanceText(Fill *f, const void *s)
{
    if (!s) return nullptr;
    VezCtx *doc = f->doc;
    const void *inst = doc->xctx != f->sc->work->xctx ? VxsevConv2Instance(f->sc, doc, s) : s;
    if (!inst) return nullptr;
    return doc->xctx->unicode ? static_cast<const void *>(VezSaveString2(doc, static_cast<const uint16_t *>(inst)))
                              : static_cast<const void *>(VezSaveString(doc, static_cast<const char *>(inst)));
}

bool x_instEq(const VezCtx *doc, const void *a, const void *b)
{
    const bool ea = !a || (doc->xctx->unicode ? !*static_cast<const uint16_t *>(a) : !*static_cast<const char *>(a));
    const bool eb = !b || (doc->xctx->unicode ? !*static_cast<const uint16_t *>(b) : !*static_cast<const char *>(b));
    if (ea || eb) return ea == eb;
    if (!doc->xctx->unicode) return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
    while (*p && *p == *q) ++p, ++q;
    return *p == *q;
}

// x_instEq of a name against a given one (never empty), most of which
// differ in their first unit.
inline bool x_sameName(const VezCtx *doc, const void *a, const void *given)
{
    if (a == given) return true;
    if (!a) return false;
    const bool first = doc->xctx->unicode ? *static_cast<const uint16_t *>(a) == *static_cast<const uint16_t *>(given)
                                          : *static_cast<const char *>(a) == *static_cast<const char *>(given);
    return first && x_instEq(doc, a, given);
}

struct Collect {
    VxsvAttrWalk w;
    DezAttrRec **uses;
    uint32_t     count, cap;
    VezMemCtx   *mem;
};

int VxsvGenAttrList(VxsvAttrWalk *w)
{
    auto *c = reinterpret_cast<Collect *>(w);
    if (!w->cur) return 0;
    if (c->count == c->cap) {
        const uint32_t cap = c->cap ? c->cap * 2 : 16;
        auto *grown = static_cast<DezAttrRec **>(VezMemAlloc(c->mem, VEZ_MT(ARRAY), sizeof(DezAttrRec *) * cap, 0));
        if (c->count) memcpy(grown, c->uses, sizeof(DezAttrRec *) * c->count);
        c->uses = grown;
        c->cap = cap;
    }
    c->uses[c->count++] = w->cur;
    return 0;
}

// The first slot of a type in a table of cap slots (a power of two).  The
// records of a schema's types lie a record's size apart, so that their
// low address bits alone would send them all to a few slots.
uint32_t x_typeSlot(const DezTypeRec *type, uint32_t cap)
{
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(type)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & (cap - 1);
}

// The values a complex type gives absent attributes, in the order a
// validation adds them: for each name the first use in the walk of the
// type's uses that is neither prohibited nor required and has a default
// or fixed value (a required use adds none, and leaves the name to a
// later use).
const TypeGiven *x_given(Fill *f, DezTypeRec *type)
{
    DezCtx *sc = f->sc;
    VezMemCtx *mem = DezRunKeep(sc);
    if (f->count * 2 >= f->cap) {
        const uint32_t cap = f->cap ? f->cap * 2 : 64;
        auto *grown = static_cast<TypeGiven *>(VezMemAlloc(mem, VEZ_MT(ARRAY), sizeof(TypeGiven) * cap, 1));
        for (uint32_t i = 0; i < f->cap; ++i) {
            if (!f->slots[i].type) continue;
            uint32_t h = x_typeSlot(f->slots[i].type, cap);
            while (grown[h].type) h = (h + 1) & (cap - 1);
            grown[h] = f->slots[i];
        }
        f->slots = grown;
        f->cap = cap;
    }
    uint32_t h = x_typeSlot(type, f->cap);
    while (f->slots[h].type && f->slots[h].type != type) h = (h + 1) & (f->cap - 1);
    TypeGiven *slot = &f->slots[h];
    if (slot->type) return slot;
    Collect c{};
    c.w.sc = sc;
    c.mem = mem;
    VxsvProcAttrList(type, &VxsvGenAttrList, &c.w);
    *slot = {type, c.count ? static_cast<Given *>(VezMemAlloc(mem, VEZ_MT(ARRAY), sizeof(Given) * c.count, 1)) : nullptr, 0};
    ++f->count;
    for (uint32_t i = 0; i < c.count; ++i) {
        DezAttrRec *u = c.uses[i];
        const void *name = x_useName(u), *ns = x_useNs(u);
        if (!name) continue;
        bool earlier = false;
        for (uint32_t j = 0; j < i && !earlier; ++j) {
            DezAttrRec *e = c.uses[j];
            const void *en = x_useName(e), *ens = x_useNs(e);
            const bool emptyA = !ns || !DezStrLen(sc, ns), emptyB = !ens || !DezStrLen(sc, ens);
            const bool sameNs = emptyA || emptyB ? emptyA == emptyB : DezStrEq(sc, ns, ens) != 0;
            // An earlier use of the name that gave its value leaves
            // nothing for this one to give.
            earlier = en && sameNs && DezStrEq(sc, en, name) && e->use != 1 && e->use != 2 && x_useValue(e) &&
                      x_useValue(e)->text;
        }
        DezValRec *v = x_useValue(u);
        if (earlier || u->use == 1 || u->use == 2 || !v || !v->text) continue;
        const bool qualified = ns && DezStrLen(sc, ns);
        Given g{qualified ? x_instanceText(f, ns) : nullptr, x_instanceText(f, name), x_instanceText(f, v->text)};
        if (!g.name || !g.value || (qualified && !g.ns)) continue;
        slot->given[slot->count++] = g;
    }
    return slot;
}

// The absent attributes' values; false when the element has an attribute
// in a namespace, whose xsi: forms only the validation's reading handles.
bool x_fillAttributes(Fill *f, DezTypeRec *type, VezNode *el)
{
    VezList *attrs = VezGetAttributes(el);
    for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        const void *ns = VezGetNodeNamespace(static_cast<VezNode *>(VxpmListObject(e)));
        if (!x_instEq(f->doc, ns, nullptr)) return false;
    }
    if (type->kind != DEZ_TYPE_COMPLEX) return true;
    const TypeGiven *tg = x_given(f, type);
    for (uint32_t i = 0; i < tg->count; ++i) {
        const Given &g = tg->given[i];
        // The element's own attributes are all unqualified (seen above):
        // a qualified one given is never among them.
        bool present = false;
        for (void *e = attrs && !g.ns ? attrs->first : nullptr; e && !present; e = static_cast<VezLink *>(e)->next) {
            VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
            const void *local = VezGetNodeLocal(a);
            present = x_sameName(f->doc, local ? local : VezGetNodeName(a), g.name);
        }
        if (present) continue;
        // The pass adds thousands of these to a parsed tree, whose own
        // attributes are block nodes too.
        VezNode *a = g.ns ? VezCreateAttributeNS(f->doc, g.ns, g.name, g.value) : VezDomNewBlockAttr(f->doc, g.name, g.value);
        // A default filled in is not specified, as a DTD's default is not:
        // a writer can leave it out, a setter marks it specified again.
        if (a) a->flags &= static_cast<uint16_t>(~VEZ_NF_SPECIFIED);
        if (a) (void)VezDomAddNewAttr(f->doc, el, a);
        if (!attrs) attrs = VezGetAttributes(el);
    }
    return true;
}

bool x_find(DezCtx *sc, DezCpRec *p, VezNode *el, Taker *got, uint32_t nesting);

bool x_findIn(DezCtx *sc, VezList *particles, VezNode *el, Taker *got, uint32_t nesting)
{
    for (void *e = particles ? particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (x_find(sc, static_cast<DezCpRec *>(VxpmListObject(e)), el, got, nesting)) return true;
    return false;
}

bool x_find(DezCtx *sc, DezCpRec *p, VezNode *el, Taker *got, uint32_t nesting)
{
    if (!p || nesting > MaxGroupNesting) return false;
    switch (p->kind) {
    case DEZ_CP_ELEMENT: {
        VezNode *cursor = el;
        DezElemRec *m = nullptr;
        const uint32_t mark = sc->errCount;
        const uint32_t rc = VxsvMatchElemByName(sc, static_cast<DezElemRec *>(p->held), &cursor, &m);
        sc->errCount = mark;
        if (rc || !m || cursor != el) return false;
        got->decl = m;
        return true;
    }
    case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL:
        return x_findIn(sc, static_cast<DezAllRec *>(p->held)->particles, el, got, nesting + 1);
    case DEZ_CP_GROUP: {
        auto *g = static_cast<DezGrpRec *>(p->held);
        if (!g->refDef && g->ref) {
            const uint32_t mark = sc->errCount;
            DezFindGrpByName(sc, g->ref, g->node, &g->refDef);
            sc->errCount = mark;
        }
        return x_find(sc, DezGroupModel(g), el, got, nesting + 1);
    }
    case DEZ_CP_ANY: {
        auto *w = static_cast<DezAnyRec *>(p->held);
        if (!DezWildcardAllows(sc, w, VxsvNodeNs(sc, el))) return false;
        got->any = w;
        return true;
    }
    default: return false;
    }
}

void x_fill(Fill *f, DezElemRec *decl, VezNode *node, uint32_t depth);

// The entry of a type and a child's name in the pass's table of what was
// found: the one that holds them, or the one to fill.
Found *x_found(Fill *f, const DezTypeRec *type, const void *local, const void *ns)
{
    uint64_t h = reinterpret_cast<uintptr_t>(type) * 0x9E3779B97F4A7C15ull;
    if (f->doc->xctx->unicode) {
        for (const uint16_t *p = static_cast<const uint16_t *>(local); p && *p; ++p) h = (h ^ *p) * 0x100000001B3ull;
    } else {
        for (const uint8_t *p = static_cast<const uint8_t *>(local); p && *p; ++p) h = (h ^ *p) * 0x100000001B3ull;
    }
    return &f->found[(h ^ (h >> 32)) & (FoundEntries - 1)];
}

// What the parent's type gives a child: searched for once per type and
// name in the pass.
Taker x_taker(Fill *f, DezTypeRec *type, VezNode *c)
{
    DezCtx *sc = f->sc;
    const void *local = VezGetNodeLocal(c);
    if (!local) local = VezGetNodeName(c);
    const void *ns = VezGetNodeNamespace(c);
    Found *e = x_found(f, type, local, ns);
    if (e->type == type && x_instEq(f->doc, e->local, local) && x_instEq(f->doc, e->ns, ns)) return e->got;
    Taker got{nullptr, nullptr};
    if (!type->particles || !x_findIn(sc, type->particles, c, &got, 0)) got = Taker{nullptr, nullptr};
    if (!got.decl && got.any && got.any->process != 2) {
        const uint32_t mark = sc->errCount;
        if (VxsvFindElemByFNode(sc, c, &got.decl)) got.decl = nullptr;
        sc->errCount = mark;
    }
    *e = Found{type, local, ns, got};
    return got;
}

// The element children of an element of a complex type.
void x_fillChildren(Fill *f, DezTypeRec *type, VezNode *node, uint32_t depth)
{
    for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != VEZ_ELEMENT) continue;
        const Taker got = x_taker(f, type, c);
        if (got.decl) x_fill(f, got.decl, c, depth + 1);
    }
}

void x_fill(Fill *f, DezElemRec *decl, VezNode *node, uint32_t depth)
{
    DezCtx *sc = f->sc;
    if (depth > MaxDepth || VezStackLow()) return;
    DezRunState *run = DezRun(sc);
    VezNode *outer = run->curElement;
    run->curElement = node;
    DezTypeRec *type = x_declType(sc, decl);
    const void *text = nullptr;
    for (VezNode *c = VezGetFirstChild(node); c && !text; c = VezGetNextSibling(c)) {
        const uint32_t k = VezGetNodeType(c);
        if (k == VEZ_TEXT || k == VEZ_CDATA) text = VezGetNodeValue(c);
    }
    DezElemRec *last = decl;
    for (uint32_t guard = 0; last->refDecl && guard < 1024; ++guard) last = last->refDecl;
    const void *given = decl->deflt ? decl->deflt : last->deflt;
    if (!given) given = decl->fixed ? decl->fixed : last->fixed;
    if (given && !text) x_appendText(sc, node, given);
    // The attributes' defaults go in as a validation puts them, an
    // xsi:type choosing the type whose content is walked.
    int nil = -1;
    if (!x_fillAttributes(f, type, node)) {
        const uint32_t mark = sc->errCount;
        (void)DezValidateAttributes0(sc, decl, &type, node, &nil);
        sc->errCount = mark;
        if (!type) type = x_declType(sc, decl);
    }
    const bool empty = (last->flags & DEZ_EF_NILLABLE) && nil == 1;
    if (!empty && type->kind == DEZ_TYPE_COMPLEX) x_fillChildren(f, type, node, depth);
    run->curElement = outer;
}

}  // namespace

uint32_t DezFillDefaults(DezCtx *sc, VezNode *element)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return DEZERR_NULL_ARG;
    if (!element || VezGetNodeType(element) != VEZ_ELEMENT || !element->ctx) return DEZERR_NO_NODE;
    // The built-in schemas are made active for the run, as for a validation.
    if (sc->flags & DEZ_CF_PRODUCT) VxsvMapSchemas(sc);
    VezCtx *doc = element->ctx;
    sc->errCount = 0;
    DezRunState *run = DezRun(sc);
    XmlCtx *ix = doc->xctx;
    const uint32_t csid = ix->dataLid ? ix->dataLid->csid : 0u;
    const uint32_t own = sc->work->xctx->dataLid ? sc->work->xctx->dataLid->csid : 0u;
    uint32_t rc = 0;
    if (!sc->isUtf16 && ix->unicode) rc = DezErrMsg(sc, ErrTwoForms);
    else run->convMode = !sc->isUtf16 ? (csid == own ? 0u : 2u) : (ix->unicode ? 0u : 1u);
    if (!rc) {
        run->instance = doc;
        sc->instanceCtx = doc;
        if (DezIsXsNs(sc, VxsvNodeNs(sc, element))) sc->flags |= DEZ_CF_XS_TARGET;
        else sc->flags &= ~DEZ_CF_XS_TARGET;
        rc = VxsvResetSession(sc, doc);
    }
    DezElemRec *decl = nullptr;
    if (!rc) {
        run->childFailed = 0;
        run->asciiWide = 0;
        memset(run->names, 0, sizeof run->names);
        // An element no global declaration takes has nothing to fill in;
        // that is the validation's to say.
        rc = VxsvFindElemByFNode(sc, element, &decl);
    }
    if (!rc) {
        Fill f{sc, doc, nullptr, 0, 0, {}};
        x_fill(&f, decl, element, 0);
    }
    const bool failed = (sc->flags & DEZ_CF_ASSESS_FAILED) != 0;
    (void)DezClean(sc, 1);
    if (failed) sc->flags &= ~DEZ_CF_ASSESS_FAILED;
    DezRunEnd(sc);
    return rc;
}
