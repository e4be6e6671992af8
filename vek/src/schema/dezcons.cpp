// The checks of components that need their types complete -- facets of
// every base merged, unions and lists settled -- made once the derivation
// walk is done: the enumeration values of a restriction against its base
// type, the names a NOTATION enumeration gives, and the default and fixed
// values of element and attribute declarations against their types.
//
// A value is checked with the instance validator run quietly: no ID or
// IDREF is recorded and the errors it would give are dropped; the check
// reports one error of its own that names the component.
#include "vekschemaint.h"

namespace {

enum : uint32_t { ChainSteps = 4096, BoundSteps = 256 };

// A value constraint noted while its declaration was resolved: the text
// as the schema document gives it (before white-space processing or the
// canonical form).
struct PendingValue {
    void       *decl;
    const void *text;
    uint32_t    attr;     // 1 for an attribute declaration or use
};

const VezMemType kPendingType = {"dez_pending_value", sizeof(PendingValue)};

bool x_quietlyValid(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *text)
{
    if (!t || !text) return true;
    DezRunState *run = DezRun(sc);
    const uint32_t quiet = run->quiet, mark = sc->errCount;
    run->quiet = 1;
    uint32_t rc = DezValidateSimple(sc, t, node, text, 0);
    run->quiet = quiet;
    sc->errCount = mark;
    return rc == 0;
}

// Whether a simple type is xs:ID or restricts it (a list of IDs does not).
bool x_derivesFromId(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < ChainSteps; ++i) {
        if (t->kind == DEZ_TYPE_BUILTIN && static_cast<uint32_t>(t->builtinId) == DEZKW_ID + 1) return true;
        if (t->flags & DEZ_TYF_LIST) return false;
        DezTypeRec *b = nullptr;
        uint32_t mark = sc->errCount;
        uint32_t rc = DezBaseType(sc, t, 1, &b);
        sc->errCount = mark;
        if (rc || !b || b == t) return false;
        t = b;
    }
    return false;
}

// The simple type that a declaration's values take: the type itself, or
// for a complex type of simple content the nearest simple type of its
// chain (a restriction's own facets are left to the instance check).
DezTypeRec *x_valueType(DezCtx *sc, DezTypeRec *t)
{
    for (uint32_t i = 0; t && i < ChainSteps; ++i) {
        if (t->kind != DEZ_TYPE_COMPLEX) return t;
        if (t == sc->anyTypeDef || t->content != 2 || !t->base || t->base == t) return nullptr;
        t = t->base;
    }
    return nullptr;
}

bool x_emptiable(const DezTypeRec *t)
{
    uint32_t n = VxpmListCount(t->particles);
    if (n == 0) return true;
    return n == 1 && DezPVIsEmptiable(static_cast<const DezCpRec *>(VxpmListObject(t->particles->first)));
}

// The local part and the notation table of a QName given in a schema
// document, or false when its prefix or namespace is unknown.
bool x_notationDeclared(DezCtx *sc, VezNode *node, const void *qname)
{
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t mark = sc->errCount;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    sc->errCount = mark;
    if (rc || !t || !t->notationTab || !local) return false;
    return (sc->isUtf16 ? VezHashFind2(t->notationTab, static_cast<const uint16_t *>(local))
                        : VezHashFind(t->notationTab, static_cast<const char *>(local))) != nullptr;
}

void x_elementValue(DezCtx *sc, DezElemRec *e, const void *text)
{
    DezTypeRec *t = e->type;
    if (!t) return;
    if (t->kind == DEZ_TYPE_COMPLEX && t->content == 3) {
        if (!x_emptiable(t)) DezErrNode(sc, e->node, DEZERR_VALUE_MIXED, e->name);
        return;
    }
    DezTypeRec *vt = x_valueType(sc, t);
    if (!vt) return;
    if (x_derivesFromId(sc, vt)) {
        DezErrNode(sc, e->node, DEZERR_ID_VALUE, e->name);
        return;
    }
    if (!x_quietlyValid(sc, vt, e->node, text)) DezErrNode(sc, e->node, DEZERR_VALUE_TYPE, e->name, text);
}

void x_attributeValue(DezCtx *sc, DezAttrRec *a, const void *text)
{
    DezAttrRec *d = a->refDecl && a->refDecl != a ? a->refDecl : nullptr;
    // A use of a declaration that fixes its value may repeat it, nothing else.
    if (d && d->fixed && d->fixed->text && (a->deflt || (a->fixed && !DezStrEq(sc, a->fixed->text, d->fixed->text)))) {
        DezErrNode(sc, a->node, DEZERR_REF_FIXED, a->name, d->fixed->text);
        return;
    }
    DezTypeRec *t = a->type;
    if (!t || t->kind == DEZ_TYPE_COMPLEX) return;
    if (x_derivesFromId(sc, t)) {
        DezErrNode(sc, a->node, DEZERR_ID_VALUE, a->name);
        return;
    }
    if (!x_quietlyValid(sc, t, a->node, text)) DezErrNode(sc, a->node, DEZERR_VALUE_TYPE, a->name, text);
}

}  // namespace

int DezSameValue(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *a, const void *b)
{
    if (!a || !b) return 0;
    if (DezStrEq(sc, a, b)) return 1;
    DezTypeRec *vt = x_valueType(sc, t);
    if (!vt) return 0;
    const void *ka = DezValueKey(sc, vt, node, a), *kb = ka ? DezValueKey(sc, vt, node, b) : nullptr;
    return ka && kb && DezStrEq(sc, ka, kb) ? 1 : 0;
}

void DezNoteValue(DezCtx *sc, void *decl, uint32_t attr, const void *text)
{
    if (!decl || !text) return;
    VezMemCtx *m = DezLoadMem(sc);
    PendingValue *p = static_cast<PendingValue *>(VezMemAlloc(m, &kPendingType, 1, 1));
    p->decl = decl;
    p->text = text;
    p->attr = attr;
    if (!sc->pendingValues) sc->pendingValues = VxpmListMake(m);
    VxpmListAppendObject(sc->pendingValues, p);
}

void DezCheckValues(DezCtx *sc)
{
    for (void *e = sc->pendingValues ? sc->pendingValues->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        const PendingValue *p = static_cast<const PendingValue *>(VxpmListObject(e));
        if (p->attr) x_attributeValue(sc, static_cast<DezAttrRec *>(p->decl), p->text);
        else x_elementValue(sc, static_cast<DezElemRec *>(p->decl), p->text);
    }
    sc->pendingValues = nullptr;   // the records live in the load's memory
}

void DezCheckEnumsAgainstBase(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    if (!b || !d || !d->enums.first || d->enums.first == b->enums.first) return;
    VezNode *at = d->facetNode ? d->facetNode : d->node;
    DezTypeRec *top = nullptr;
    uint32_t mark = sc->errCount;
    if (DezBaseType(sc, d, -1, &top)) top = nullptr;
    sc->errCount = mark;
    bool notation = !(d->flags & DEZ_TYF_LIST) && !d->members &&
                    ((top && static_cast<uint32_t>(top->builtinId) == DEZKW_NOTATION + 1) ||
                     static_cast<uint32_t>(d->builtinId) == DEZKW_NOTATION + 1);
    for (void *e = d->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        const void *text = en->source ? en->source : en->value.text;
        if (!text) continue;
        // Against a base with enumerations of its own the subset check of
        // the derivation decides.
        VezNode *where = en->node ? en->node : at;
        if (b != sc->anySimpleTypeDef && !b->enums.first && !x_quietlyValid(sc, b, where, text)) {
            DezErrNode(sc, at, DEZERR_ENUM_BASE, d->name, text);
            continue;
        }
        if (notation && !x_notationDeclared(sc, where, en->value.text))
            DezErrNode(sc, at, DEZERR_ENUM_NOTATION, d->name, en->value.text);
    }
}

void DezCheckBoundsAgainstBase(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    // A built-in base has read the bounds as its own values already; a
    // list or union takes no bounds.
    if (!b || !d || b->kind != DEZ_TYPE_SIMPLE || (d->flags & DEZ_TYF_LIST) || d->members) return;
    struct Bound { uint32_t kind, kw; DezValRec DezTypeRec::*field; };
    static const Bound kBounds[] = {{DEZK_MININCLUSIVE, DEZKW_minInclusive, &DezTypeRec::minInclusive},
                                    {DEZK_MINEXCLUSIVE, DEZKW_minExclusive, &DezTypeRec::minExclusive},
                                    {DEZK_MAXINCLUSIVE, DEZKW_maxInclusive, &DezTypeRec::maxInclusive},
                                    {DEZK_MAXEXCLUSIVE, DEZKW_maxExclusive, &DezTypeRec::maxExclusive}};
    uint32_t range = 0;
    for (const Bound &bd : kBounds) range |= 1u << (bd.kind - DEZK_FACET_FIRST);
    if (!(d->facets & range)) return;
    VezNode *at = d->facetNode ? d->facetNode : d->node;
    // The base's own range was compared with these bounds by the
    // derivation (which lets an exclusive bound repeat the base's); its
    // other facets -- pattern, enumeration, digits -- and its built-in
    // type decide whether the bound is one of its values.
    // The validator checks every step of the chain, so the range facets
    // of each step are set aside for the while; a chain too long for that
    // is left unchecked.
    struct Step { DezTypeRec *t; uint32_t facets; };
    Step steps[BoundSteps];
    uint32_t n = 0;
    const uint32_t mark = sc->errCount;
    for (DezTypeRec *t = b; t && t->kind == DEZ_TYPE_SIMPLE;) {
        if (n == BoundSteps) {
            sc->errCount = mark;
            return;
        }
        steps[n++] = {t, t->facets};
        DezTypeRec *up = nullptr;
        if (DezBaseType(sc, t, 1, &up) || up == t) break;
        t = up;
    }
    sc->errCount = mark;
    for (uint32_t i = 0; i < n; ++i) steps[i].t->facets &= ~range;
    for (const Bound &bd : kBounds) {
        const void *text = (d->*bd.field).text;
        if (!(d->facets & (1u << (bd.kind - DEZK_FACET_FIRST))) || !text) continue;
        if (!x_quietlyValid(sc, b, at, text)) DezErrNode(sc, at, DEZERR_BOUND_BASE, d->name, DezKw(sc, bd.kw), text);
    }
    for (uint32_t i = 0; i < n; ++i) steps[i].t->facets = steps[i].facets;
}
