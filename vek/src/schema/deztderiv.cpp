// The derivation checks of every type against its base, walked down the
// tree of derivations from the built-in types: final, kind, content type,
// simple-type validity, particle restriction and attribute wildcard; and
// the completion of each derived type from its finished base (list
// variety, built-in validator, union members, facets, the merged content
// model of an extension, inherited attribute uses, effective wildcard).
#include "vekschemaint.h"

namespace {

bool x_emptiableContent(const DezTypeRec *b)
{
    uint32_t n = VxpmListCount(b->particles);
    if (n == 0) return true;
    return n == 1 && DezPVIsEmptiable(static_cast<const DezCpRec *>(VxpmListObject(b->particles->first)));
}

int x_fail(DezCtx *sc, DezTypeRec *d, DezTypeRec *b)
{
    DezErrNode(sc, d->node, DEZERR_RESTRICTION, d->name, b->name);
    return 0;
}

void x_complexChecks(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    bool simpleContent = (d->flags & DEZ_TYF_SIMPLE_CONTENT) != 0;
    bool ownSimple = (d->flags & DEZ_TYF_SIMPLE_TYPE_CHILD) != 0;
    if (b == sc->anyTypeDef && simpleContent) {
        if (d->method == DEZ_DRV_EXTENSION || !ownSimple) {
            DezErrNode(sc, d->node, DEZERR_ANYTYPE_SIMPLE);
            return;
        }
    } else if (b->kind != DEZ_TYPE_COMPLEX && b != sc->anySimpleTypeDef && !simpleContent) {
        DezErrNode(sc, d->node, DEZERR_COMPLEX_FROM_SIMPLE);
    }
    if (d->method == DEZ_DRV_EXTENSION) {
        switch (d->content) {
        case 2:
            if (b->content == 1 || b->content == 3) DezErrNode(sc, d->node, DEZERR_EXT_SIMPLE, b->name);
            break;
        case 1:
            if (b->content != 1 && b->content != 4) DezErrNode(sc, d->node, DEZERR_EXT_CONTENT);
            break;
        case 3:
            if (b->content != 3 && b->content != 4 && b != sc->anyTypeDef) DezErrNode(sc, d->node, DEZERR_EXT_CONTENT);
            break;
        default: break;
        }
        return;
    }
    if (d->method != DEZ_DRV_RESTRICTION) return;
    switch (d->content) {
    case 2:
        if (b->kind != DEZ_TYPE_COMPLEX && !ownSimple) DezErrNode(sc, d->node, DEZERR_COMPLEX_FROM_SIMPLE);
        if (b->content == 2) {
            // The facets are those of the simple type the base's content
            // is: an extension of a simple type has none of its own.
            DezTypeRec *sb = DezContentSimpleType(b);
            if (!sb) sb = b;
            if (!DezDVSimpleOK(sc, sb, d)) {
                x_fail(sc, d, b);
            } else if (sb->kind != DEZ_TYPE_COMPLEX) {
                DezCheckEnumsAgainstBase(sc, sb, d);
                DezCheckBoundsAgainstBase(sc, sb, d);
            }
        } else if (b->content == 3) {
            if (!x_emptiableContent(b)) x_fail(sc, d, b);
        } else {
            x_fail(sc, d, b);
        }
        break;
    case 4:
        if (b->content == 4) break;
        if (b->content == 1 || b->content == 3) {
            if (!x_emptiableContent(b)) x_fail(sc, d, b);
        } else {
            DezTypeRec *top = nullptr;
            uint32_t mark = sc->errCount;
            bool ok = DezBaseType(sc, b, -1, &top) == 0 && top;
            sc->errCount = mark;
            int32_t id = ok ? top->builtinId - 1 : -1;
            ok = ok && (top == sc->anyTypeDef || id == DEZKW_anySimpleType || id == DEZKW_string ||
                        id == DEZKW_normalizedString || id == DEZKW_token || id == DEZKW_base64Binary ||
                        id == DEZKW_hexBinary);
            if (!ok) x_fail(sc, d, b);
        }
        break;
    case 3:
        if (b->content != 3) {
            x_fail(sc, d, b);
            break;
        }
        if (!DezParticleValidRestriction(sc, b, d)) x_fail(sc, d, b);
        break;
    case 1:
        if (!DezParticleValidRestriction(sc, b, d)) x_fail(sc, d, b);
        break;
    default: break;
    }
}

// The walk's callback that finds the use named like probe, prohibited
// uses left out (they are no attribute uses of the type).
int x_usedLike(VxsvAttrWalk *w)
{
    return w->cur && w->cur->use != 1 && VxsvAttrIntersection(w);
}

DezAttrRec *x_useOf(DezCtx *sc, DezTypeRec *t, DezAttrRec *like)
{
    VxsvAttrWalk w{};
    w.sc = sc;
    w.probe = like;
    return VxsvProcAttrList(t, &x_usedLike, &w);
}

// The fixed value a use takes: its own, else its declaration's.
const DezValRec *x_fixedOf(const DezAttrRec *a)
{
    if (a->fixed) return a->fixed;
    return a->refDecl ? a->refDecl->fixed : nullptr;
}

struct RestrictWalk {
    VxsvAttrWalk w;
    DezTypeRec *base;
};

// One attribute use of a restriction against its base's uses: a use the
// base has keeps it required when it was, takes a type derived from its
// type and keeps its fixed value; any other needs the base's attribute
// wildcard to allow it.
int x_restrictedUse(VxsvAttrWalk *w)
{
    DezAttrRec *r = w->cur;
    if (!r || !r->name) return 0;
    DezCtx *sc = w->sc;
    DezTypeRec *d = w->derived, *b = reinterpret_cast<RestrictWalk *>(w)->base;
    DezAttrRec *u = x_useOf(sc, b, r);
    const char *why = nullptr;
    if (!u) {
        if (r->use == 1) return 0;
        // not(v) leaves out the absent namespace as well.
        const DezAnyRec *bw = b->attrWildcard;
        bool absent = !r->ns || VxsuIsEmptyStr(sc, r->ns);
        if (!bw || !DezWildcardAllowsAttr(sc, bw, r->ns) || ((bw->flags & DEZ_ANY_NOT) && absent))
            why = "the base type has no such attribute and no attribute wildcard that allows it";
    } else if (u->use == 2 && r->use != 2) {
        why = r->use == 1 ? "it prohibits an attribute the base type requires"
                          : "it makes optional an attribute the base type requires";
    } else if (r->use == 1) {
        return 0;
    } else if (u->type && r->type && !DezTDSimpleOK(sc, u->type, r->type, 0)) {
        why = "its type does not derive from the type of the base type's attribute";
    } else if (const DezValRec *bf = x_fixedOf(u)) {
        const DezValRec *rf = x_fixedOf(r);
        if (!rf || !DezStrEq(sc, rf->text, bf->text)) why = "it does not keep the fixed value of the base type's attribute";
    }
    if (why) DezErrNode(sc, r->node ? r->node : d->node, DEZERR_ATTR_RESTRICTION, r->name, d->name, why);
    return 0;
}

bool x_hasMember(const DezTypeRec *d, const DezTypeRec *m)
{
    for (void *e = d->members ? d->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (VxpmListObject(e) == m) return true;
    return false;
}

void x_complete(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    VezCtx *doc = d->doc;
    if (!(d->flags & DEZ_TYF_LIST) && !d->members && (b->flags & DEZ_TYF_LIST)) d->flags |= DEZ_TYF_LIST;
    if (d->kind == DEZ_TYPE_SIMPLE && b->kind == DEZ_TYPE_BUILTIN) {
        d->validator = b->validator;
        d->builtinId = b->builtinId;
    }
    if ((d->flags & DEZ_TYF_SIMPLE_CONTENT) && !d->builtinId) d->builtinId = b->builtinId;
    // A list takes the variety of its own, not its item type's members.
    for (void *e = b->members && !(d->flags & DEZ_TYF_LIST) ? b->members->first : nullptr; e;
         e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *m = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (x_hasMember(d, m)) continue;
        if (!d->members) d->members = VxpmListMake(doc->mem);
        VxpmListAppendObject(d->members, m);
    }
    if (d->method == DEZ_DRV_EXTENSION) {
        if (d->content == 4) d->content = b->content;
        if (VxpmListCount(b->particles)) {
            if (VxpmListCount(d->particles)) {
                DezAllRec *g = static_cast<DezAllRec *>(VezMemAlloc(doc->mem, DEZ_MT(ALL), 1, 1));
                g->minOccurs = g->maxOccurs = 1;
                g->doc = doc;
                g->particles = VxsuListCopy(doc, b->particles, nullptr);
                while (d->particles->first) {
                    void *own = VxpmListObject(d->particles->first);
                    VxpmListDeleteObject(d->particles, own);
                    VxpmListAppendObject(g->particles, own);
                }
                DezCpRec *seq = static_cast<DezCpRec *>(VezMemAlloc(doc->mem, DEZ_MT(CP), 1, 1));
                seq->kind = DEZ_CP_SEQUENCE;
                seq->held = g;
                VxpmListAppendObject(d->particles, seq);
            } else {
                d->particles = VxsuListCopy(doc, b->particles, nullptr);
            }
        }
    }
    DezFreeObjList(&d->inheritedAttrUses);
    VxsvAttrWalk w{};
    w.sc = sc;
    w.derived = d;
    VxsvProcAttrList(b, &VxsvProcBaseAttrs, &w);
    d->inheritedAttrUses = w.collected;
    DezWildcardAttrDerivation(sc, b, d);
    if (d->method == DEZ_DRV_RESTRICTION && d->attrWildcard) {
        const DezAnyRec *bw = b->attrWildcard, *dw = d->attrWildcard;
        if (!bw)
            DezErrNode(sc, d->node, DEZERR_RESTRICTION, DezKw(sc, DEZKW_anyAttribute), sc->emptyString);
        else if (!DezWildcardSubset(doc, bw, dw) || (b != sc->anyTypeDef && dw->process > bw->process))
            DezErrNode(sc, d->node, DEZERR_RESTRICTION, DezKw(sc, DEZKW_anyAttribute), DezKw(sc, DEZKW_anyAttribute));
    }
    // The attribute uses of a complex type's restriction against its
    // base's (anyType has none and allows any attribute).
    if (d->kind == DEZ_TYPE_COMPLEX && d->method == DEZ_DRV_RESTRICTION && b->kind == DEZ_TYPE_COMPLEX &&
        b != sc->anyTypeDef) {
        RestrictWalk rw{};
        rw.w.sc = sc;
        rw.w.derived = d;
        rw.base = b;
        DezTypeRec mine = *d;
        mine.inheritedAttrUses = nullptr;
        mine.attrWildcard = nullptr;
        VxsvProcAttrList(&mine, &x_restrictedUse, &rw.w);
    }
}

bool x_membersChecked(const DezTypeRec *d)
{
    for (void *e = d->members ? d->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (!(static_cast<const DezTypeRec *>(VxpmListObject(e))->flags & DEZ_TYF_CHECKED)) return false;
    return true;
}

}  // namespace

void DezFreeObjList(VezList **list)
{
    if (!list || !*list) return;
    VezList *l = *list;
    while (l->last) VxpmListDeleteObject(l, VxpmListObject(l->last));
    VxpmListFree(nullptr, l, nullptr);
    *list = nullptr;
}

void DezResolveTypeDerivation(DezCtx *sc, DezTypeRec *b)
{
    if (b && DezTooDeep(sc, b->node)) return;
    for (void *e = b && b->derived ? b->derived->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *d = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (d->flags & DEZ_TYF_CHECKED) continue;
        if (d->base != b) {
            // A union met through one of its member types: only the member's
            // final set concerns it here; its own base is walked elsewhere.
            if (b->final & DEZ_DRV_UNION) DezErrNode(sc, d->node, DEZERR_FINAL);
        } else {
            bool clean = true;
            if ((d->method == DEZ_DRV_RESTRICTION && (b->final & DEZ_DRV_RESTRICTION)) ||
                (d->method == DEZ_DRV_EXTENSION && (b->final & DEZ_DRV_EXTENSION))) {
                DezErrNode(sc, d->node, DEZERR_FINAL);
                clean = false;
            }
            if (d->kind == DEZ_TYPE_COMPLEX) {
                x_complexChecks(sc, b, d);
            } else if (d->kind == DEZ_TYPE_SIMPLE) {
                if (b->kind == DEZ_TYPE_COMPLEX && b != sc->anyTypeDef) {
                    DezErrNode(sc, d->node, DEZERR_SIMPLE_FROM_COMPLEX, d->name);
                    clean = false;
                }
                if (!DezDVSimpleOK(sc, b, d)) {
                    DezErrNode(sc, d->node, DEZERR_SIMPLE_DERIV, d->name, b->name);
                    clean = false;
                }
                // A list's item type lends it no facets: they constrain the
                // items, not the list.
                if (clean && d->method == DEZ_DRV_RESTRICTION) DezCheckEnumsAgainstBase(sc, b, d);
                if (clean && d->method == DEZ_DRV_RESTRICTION) DezCheckBoundsAgainstBase(sc, b, d);
                if (clean && d->method == DEZ_DRV_RESTRICTION && !(d->flags & DEZ_TYF_LIST)) DezFacetUnion(sc, b, d);
            }
            x_complete(sc, b, d);
            if (d->kind == DEZ_TYPE_COMPLEX) DezCheckContentModel(sc, d);
        }
        if (d->members && !x_membersChecked(d)) continue;
        d->flags |= DEZ_TYF_CHECKED;
        DezResolveTypeDerivation(sc, d);
    }
}
