// Operations on the namespace constraints of wildcards -- subset,
// intersection and union -- and the effective attribute wildcard of a
// complex type: its own anyAttribute intersected with those of the
// attribute groups it references, united with its base's for an
// extension.
//
// A constraint is any (every namespace and none), not(v) (everything but
// v, the first entry of the list; the empty string is absent, no
// namespace) or a set of entries.  The operations change the first
// operand in place and own every list they leave in it.
#include <cstring>

#include "vekschemaint.h"

namespace {

bool x_u16(const VezCtx *doc) { return doc && doc->xctx && doc->xctx->unicode; }

bool x_eq(const VezCtx *doc, const void *a, const void *b)
{
    if (!a || !b) return false;
    if (x_u16(doc)) {
        const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
        while (*p && *p == *q) ++p, ++q;
        return *p == *q;
    }
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

bool x_absent(const VezCtx *doc, const void *s)
{
    if (!s) return true;
    return x_u16(doc) ? *static_cast<const uint16_t *>(s) == 0 : *static_cast<const uint8_t *>(s) == 0;
}

const void *x_first(const DezAnyRec *w)
{
    return w->nsList && w->nsList->first ? VxpmListObject(w->nsList->first) : nullptr;
}

bool x_holds(const VezCtx *doc, const VezList *l, const void *s)
{
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (x_eq(doc, VxpmListObject(e), s)) return true;
    return false;
}

bool x_holdsAbsent(const VezCtx *doc, const VezList *l)
{
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (x_absent(doc, VxpmListObject(e))) return true;
    return false;
}

void x_unlink(VezList *l, void *e)
{
    VxpmListDelete(l, e);
    VezMemFree(VxpmListMemCtx(l), e);
}

void x_freeList(VezList **l)
{
    if (*l) VxpmListFree(nullptr, *l, nullptr);
    *l = nullptr;
}

VezList *x_copyList(VezCtx *doc, VezList *l)
{
    VezList *out = VxsuListCopy(doc, l, nullptr);
    return out ? out : VxpmListMake(doc->mem);
}

// a takes b's constraint with a list of its own.
void x_copyConstraint(VezCtx *doc, DezAnyRec *a, const DezAnyRec *b)
{
    x_freeList(&a->nsList);
    a->flags = b->flags;
    a->targetNs = b->targetNs;
    a->nsText = b->nsText;
    a->doc = b->doc;
    a->nsList = x_copyList(doc, b->nsList);
}

// a becomes not(absent).
void x_notAbsent(DezCtx *sc, VezCtx *doc, DezAnyRec *a)
{
    x_freeList(&a->nsList);
    a->nsList = VxpmListMake(doc->mem);
    VxpmListAppendObject(a->nsList, sc->emptyString);
    a->flags = (a->flags & ~DEZ_ANY_ALL) | DEZ_ANY_NOT;
}

}  // namespace

int DezWildcardSubset(VezCtx *doc, const DezAnyRec *super, const DezAnyRec *sub)
{
    if (super->flags & DEZ_ANY_ALL) return 1;
    if (sub->flags & DEZ_ANY_ALL) return 0;
    if (sub->flags & DEZ_ANY_NOT) return (super->flags & DEZ_ANY_NOT) && x_eq(doc, x_first(super), x_first(sub)) ? 1 : 0;
    if (super->flags & DEZ_ANY_NOT) {
        // not(v) excludes no namespace as well: a set holding absent is not
        // inside it.
        if (x_holds(doc, sub->nsList, x_first(super)) || x_holdsAbsent(doc, sub->nsList)) return 0;
        return 1;
    }
    for (void *e = sub->nsList ? sub->nsList->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (!x_holds(doc, super->nsList, VxpmListObject(e))) return 0;
    return 1;
}

uint32_t DezWildcardIntersection(VezCtx *doc, DezAnyRec *a, const DezAnyRec *b)
{
    if (b->flags & DEZ_ANY_ALL) return 0;
    if (a->flags & DEZ_ANY_ALL) {
        x_copyConstraint(doc, a, b);
        return 0;
    }
    if (b->flags & DEZ_ANY_NOT) {
        const void *v = x_first(b);
        if (a->flags & DEZ_ANY_NOT) {
            const void *u = x_first(a);
            if (x_eq(doc, u, v) || x_absent(doc, v)) return 0;
            // not(absent) with not(ns) is not(ns); two namespaces negated
            // have no intersection that a wildcard can name.
            if (x_absent(doc, u)) {
                x_copyConstraint(doc, a, b);
                return 0;
            }
            return DEZERR_WILDCARD_NOT_EXPRESSIBLE;
        }
        for (void *e = a->nsList ? a->nsList->first : nullptr; e;) {
            void *next = static_cast<VezLink *>(e)->next;
            const void *s = VxpmListObject(e);
            if (x_absent(doc, s) || x_eq(doc, s, v)) x_unlink(a->nsList, e);
            e = next;
        }
        return 0;
    }
    if (a->flags & DEZ_ANY_NOT) {
        const void *u = x_first(a);
        VezList *out = VxpmListMake(doc->mem);
        for (void *e = b->nsList ? b->nsList->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            const void *s = VxpmListObject(e);
            if (!x_absent(doc, s) && !x_eq(doc, s, u)) VxpmListAppendObject(out, const_cast<void *>(s));
        }
        x_freeList(&a->nsList);
        a->nsList = out;
        a->flags &= ~DEZ_ANY_NOT;
        return 0;
    }
    for (void *e = a->nsList ? a->nsList->first : nullptr; e;) {
        void *next = static_cast<VezLink *>(e)->next;
        if (!x_holds(doc, b->nsList, VxpmListObject(e))) x_unlink(a->nsList, e);
        e = next;
    }
    return 0;
}

void DezWildcardUnion(DezCtx *sc, VezCtx *doc, DezAnyRec *a, const DezAnyRec *b)
{
    if (a->flags & DEZ_ANY_ALL) return;
    if (b->flags & DEZ_ANY_ALL) {
        if (!(a->flags & DEZ_ANY_NOT) && b->nsList) {
            if (!a->nsList) a->nsList = VxpmListMake(doc->mem);
            for (void *e = b->nsList->first; e; e = static_cast<VezLink *>(e)->next)
                VxpmListAppendObject(a->nsList, VxpmListObject(e));
        }
        a->flags = (a->flags & ~DEZ_ANY_NOT) | DEZ_ANY_ALL;
        return;
    }
    bool an = (a->flags & DEZ_ANY_NOT) != 0, bn = (b->flags & DEZ_ANY_NOT) != 0;
    if (an && bn) {
        if (!x_eq(doc, x_first(a), x_first(b))) x_notAbsent(sc, doc, a);
        return;
    }
    if (an || bn) {
        const DezAnyRec *neg = an ? a : b;
        const VezList *set = an ? b->nsList : a->nsList;
        const void *v = x_first(neg);
        bool holdsV = false, holdsAbsent = x_holdsAbsent(doc, set);
        for (void *e = set ? set->first : nullptr; e && !holdsV; e = static_cast<VezLink *>(e)->next) {
            const void *s = VxpmListObject(e);
            holdsV = !x_absent(doc, s) && x_eq(doc, s, v);
        }
        if ((holdsV && holdsAbsent) || (!holdsV && holdsAbsent && x_absent(doc, v))) {
            a->flags = (a->flags & ~DEZ_ANY_NOT) | DEZ_ANY_ALL;
        } else if (holdsV) {
            x_notAbsent(sc, doc, a);
        } else if (bn) {
            // The result is b's negation.
            x_copyConstraint(doc, a, b);
        }
        return;
    }
    if (!b->nsList) return;
    if (!a->nsList) a->nsList = VxpmListMake(doc->mem);
    for (void *e = b->nsList->first; e; e = static_cast<VezLink *>(e)->next)
        VxpmListAppendObject(a->nsList, VxpmListObject(e));
}

namespace {

DezAnyRec *x_newWildcard(VezCtx *doc, const DezAnyRec *from)
{
    DezAnyRec *w = static_cast<DezAnyRec *>(VezMemAlloc(doc->mem, DEZ_MT(ANY), 1, 1));
    w->minOccurs = w->maxOccurs = 1;
    w->process = from->process;
    w->flags = from->flags;
    w->targetNs = from->targetNs;
    w->nsText = from->nsText;
    w->doc = from->doc;
    w->nsList = VxsuListCopy(doc, from->nsList, nullptr);
    return w;
}

enum : uint32_t { GroupDepth = 64 };

// The wildcards of attribute groups, those of the groups they reference
// included, intersected into *w (made from the first met).
void x_groupWildcards(DezCtx *sc, DezTypeRec *d, const VezList *refs, DezAnyRec **w, uint32_t depth)
{
    if (!refs || depth > GroupDepth) return;
    for (void *e = refs->first; e; e = static_cast<VezLink *>(e)->next) {
        const DezAtgrpRec *g = static_cast<const DezAtgrpRec *>(VxpmListObject(e));
        if (g->attrWildcard) {
            if (!*w) *w = x_newWildcard(d->doc, g->attrWildcard);
            else if (DezWildcardIntersection(d->doc, *w, g->attrWildcard))
                DezErrNode(sc, d->node, DEZERR_WILDCARD_NOT_EXPRESSIBLE, d->name);
        }
        x_groupWildcards(sc, d, &g->attrGroupRefs, w, depth + 1);
    }
}

}  // namespace

void DezWildcardAttrDerivation(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived)
{
    DezTypeRec *d = derived;
    bool extension = d->method == DEZ_DRV_EXTENSION;
    DezAnyRec *baseW = base ? base->attrWildcard : nullptr;
    if (!d->localAttrWildcard && !d->attrGroupRefs && (!baseW || !extension)) return;
    VezCtx *doc = d->doc;
    DezAnyRec *w = d->localAttrWildcard ? x_newWildcard(doc, d->localAttrWildcard) : nullptr;
    // An attribute group's wildcard is its own intersected with those of
    // the groups it references, at any depth.
    x_groupWildcards(sc, d, d->attrGroupRefs, &w, 0);
    if (extension && baseW) {
        if (!w) w = x_newWildcard(doc, baseW);
        else DezWildcardUnion(sc, doc, w, baseW);
    }
    if (!w) return;
    if (d->attrWildcard) {
        x_freeList(&d->attrWildcard->nsList);
        VezMemFree(doc->mem, d->attrWildcard);
    }
    d->attrWildcard = w;
}
