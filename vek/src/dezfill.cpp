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

#include "dezint.h"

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

// What a content model gives an element: a declaration, or a wildcard
// that admits its namespace.
struct Taker {
    DezElemRec *decl;
    DezAnyRec  *any;
};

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

void x_fill(DezCtx *sc, DezElemRec *decl, VezNode *node, uint32_t depth);

// The element children of an element of a complex type.
void x_fillChildren(DezCtx *sc, DezTypeRec *type, VezNode *node, uint32_t depth)
{
    for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != VEZ_ELEMENT) continue;
        Taker got{nullptr, nullptr};
        if (!type->particles || !x_findIn(sc, type->particles, c, &got, 0)) continue;
        if (!got.decl && got.any && got.any->process != 2) {
            const uint32_t mark = sc->errCount;
            if (VxsvFindElemByFNode(sc, c, &got.decl)) got.decl = nullptr;
            sc->errCount = mark;
        }
        if (got.decl) x_fill(sc, got.decl, c, depth + 1);
    }
}

void x_fill(DezCtx *sc, DezElemRec *decl, VezNode *node, uint32_t depth)
{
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
    const uint32_t mark = sc->errCount;
    (void)DezValidateAttributes0(sc, decl, &type, node, &nil);
    sc->errCount = mark;
    if (!type) type = x_declType(sc, decl);
    const bool empty = (last->flags & DEZ_EF_NILLABLE) && nil == 1;
    if (!empty && type->kind == DEZ_TYPE_COMPLEX) x_fillChildren(sc, type, node, depth);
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
    if (!rc) x_fill(sc, decl, element, 0);
    const bool failed = (sc->flags & DEZ_CF_ASSESS_FAILED) != 0;
    (void)DezClean(sc, 1);
    if (failed) sc->flags &= ~DEZ_CF_ASSESS_FAILED;
    DezRunEnd(sc);
    return rc;
}
