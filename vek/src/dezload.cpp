// The registry of schema documents and target namespaces: the record of
// one schema document, the target record of its namespace, and the entry
// of a document's global components into the name tables of its target.
#include <cstring>

#include "dezint.h"

namespace {

enum : uint32_t { ComponentBuckets = 59 };

// Namespaces are equal in the data width; NULL and the empty string are
// both the absent namespace.
bool x_nsEq(const DezCtx *sc, const void *a, const void *b)
{
    bool ea = !a || VxsuIsEmptyStr(sc, a), eb = !b || VxsuIsEmptyStr(sc, b);
    if (ea || eb) return ea == eb;
    return DezStrEq(sc, a, b) != 0;
}

void *x_find(const DezCtx *sc, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return sc->u16 ? VezHashFind2(t, static_cast<const uint16_t *>(key)) : VezHashFind(t, static_cast<const char *>(key));
}

void x_add(const DezCtx *sc, VezHashTable *t, const void *key, void *value)
{
    if (sc->u16) VezHashAdd2(t, static_cast<const uint16_t *>(key), value);
    else VezHashAdd(t, static_cast<const char *>(key), value);
}

void x_delete(const DezCtx *sc, VezHashTable *t, const void *key)
{
    if (sc->u16) VezHashDelete2(t, static_cast<const uint16_t *>(key));
    else VezHashDelete(t, static_cast<const char *>(key));
}

VezHashTable *x_table(DezTargetRec *t, VezHashTable **slot)
{
    if (!*slot) *slot = VezHashMake(t->doc->xctx, t->doc->mem, ComponentBuckets);
    return *slot;
}

VezList *x_list(DezTargetRec *t, VezList **slot)
{
    if (!*slot) *slot = VxpmListMake(t->doc->mem);
    return *slot;
}

// One kind of component: by name into the table, each into the list; a
// redefinition takes the place of the definition it replaces.
struct Kind {
    uint32_t dup;          // message number of a duplicate name
    uint32_t redefined;    // flag of a definition inside a redefine, 0 none
};

template <class R> void x_enter(DezCtx *sc, DezTargetRec *t, VezList *from, VezHashTable **tab, VezList **list,
                                const Kind &k, bool reportDup)
{
    VezHashTable *table = x_table(t, tab);
    for (void *e = from->first; e; e = static_cast<VezLink *>(e)->next) {
        R *r = static_cast<R *>(VxpmListObject(e));
        if (r->name) {
            R *old = static_cast<R *>(x_find(sc, table, r->name));
            if (old && k.redefined && (r->flags & k.redefined)) {
                r->replaced = old;
                x_delete(sc, table, r->name);
                if (*list) VxpmListDeleteObject(*list, old);
                old = nullptr;
            }
            if (old && reportDup) DezErrNode(sc, r->node, k.dup, r->name);
            else if (!old) x_add(sc, table, r->name, r);
        }
        VxpmListAppendObject(x_list(t, list), r);
    }
}

}  // namespace

void DezListInit(VezList *l, VezMemCtx *m)
{
    memset(l, 0, sizeof *l);
    l->owner = m;
}

uint32_t DezNew(DezCtx *sc, VezCtx *doc, const void *ns, DezSchemaRec **out)
{
    if (!sc || !doc) return DEZERR_NULL_ARG;
    DezSchemaRec *s = static_cast<DezSchemaRec *>(VezMemAlloc(doc->mem, DEZ_MT(SCHEMA), 1, 1));
    s->sc = sc;
    s->doc = doc;
    DezListInit(&s->types, doc->mem);
    DezListInit(&s->elements, doc->mem);
    DezListInit(&s->groups, doc->mem);
    DezListInit(&s->attributes, doc->mem);
    DezListInit(&s->attrGroups, doc->mem);
    s->targetNs = ns && ns != sc->empty && !VxsuIsEmptyStr(sc, ns) ? DezStrDup(sc, doc->mem, ns, SIZE_MAX) : sc->empty;
    if (!sc->schemas) sc->schemas = VxpmListMake(sc->work->mem);
    VxpmListAppendObject(sc->schemas, s);
    if (out) *out = s;
    return 0;
}

uint32_t DezNewTarget(DezSchemaRec *s, DezTargetRec **out, int *isNew)
{
    if (!s || !s->sc) return DEZERR_NULL_ARG;
    DezCtx *sc = s->sc;
    if (isNew) *isNew = 0;
    for (void *e = sc->targets ? sc->targets->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTargetRec *t = static_cast<DezTargetRec *>(VxpmListObject(e));
        if (x_nsEq(sc, t->ns, s->targetNs)) {
            s->target = t;
            if (out) *out = t;
            return 0;
        }
    }
    VezCtx *doc = VezCreateCtx(sc->work->xctx, 0);
    if (!doc) return DEZERR_INTERNAL;
    DezTargetRec *t = static_cast<DezTargetRec *>(VezMemAlloc(doc->mem, DEZ_MT(TARGET), 1, 1));
    t->doc = doc;
    t->sc = sc;
    t->ns = VxsuIsEmptyStr(sc, s->targetNs) ? static_cast<const void *>(sc->empty)
                                            : DezStrDup(sc, doc->mem, s->targetNs, SIZE_MAX);
    if (x_nsEq(sc, t->ns, DezKw(sc, DEZKW_NS_XS))) t->flags |= DEZ_TF_XS;
    s->target = t;
    if (out) *out = t;
    if (isNew) *isNew = 1;
    return 0;
}

uint32_t DezHashTables(DezSchemaRec *s, DezTargetRec **out)
{
    DezTargetRec *t = nullptr;
    int isNew = 0;
    uint32_t rc = DezNewTarget(s, &t, &isNew);
    if (rc) return rc;
    DezCtx *sc = s->sc;
    uint32_t mark = sc->errCount;
    x_enter<DezTypeRec>(sc, t, &s->types, &t->typeTab, &t->typeList, Kind{DEZERR_DUP_TYPE, DEZ_TYF_REDEFINED},
                        !(t->flags & DEZ_TF_XS));
    // Elements: global declarations only.
    VezHashTable *elems = x_table(t, &t->elemTab);
    for (void *e = s->elements.first; e; e = static_cast<VezLink *>(e)->next) {
        DezElemRec *r = static_cast<DezElemRec *>(VxpmListObject(e));
        if (!(r->flags & 0x04)) continue;
        if (r->name) {
            if (x_find(sc, elems, r->name)) DezErrNode(sc, r->node, DEZERR_DUP_ELEM, r->name);
            else x_add(sc, elems, r->name, r);
        }
        VxpmListAppendObject(x_list(t, &t->elemList), r);
    }
    x_enter<DezGrpRec>(sc, t, &s->groups, &t->groupTab, &t->groupList, Kind{DEZERR_DUP_GROUP, 0x02}, true);
    VezHashTable *attrs = x_table(t, &t->attrTab);
    for (void *e = s->attributes.first; e; e = static_cast<VezLink *>(e)->next) {
        DezAttrRec *r = static_cast<DezAttrRec *>(VxpmListObject(e));
        if (r->name) {
            if (x_find(sc, attrs, r->name)) DezErrNode(sc, r->node, DEZERR_DUP_ATTR, r->name);
            else x_add(sc, attrs, r->name, r);
        }
        VxpmListAppendObject(x_list(t, &t->attrList), r);
    }
    // A redefinition of an attribute group that was itself a redefinition
    // is reported as well.
    for (void *e = s->attrGroups.first; e; e = static_cast<VezLink *>(e)->next) {
        DezAtgrpRec *r = static_cast<DezAtgrpRec *>(VxpmListObject(e));
        DezAtgrpRec *old = static_cast<DezAtgrpRec *>(x_find(sc, t->attrGroupTab, r->name));
        if (old && (r->flags & 0x04) && (old->flags & 0x04)) DezErrNode(sc, r->node, DEZERR_DUP_ATTRGRP, r->name);
    }
    x_enter<DezAtgrpRec>(sc, t, &s->attrGroups, &t->attrGroupTab, &t->attrGroupList, Kind{DEZERR_DUP_ATTRGRP, 0x04},
                         true);
    // A new target joins the list even when its entry failed: the list owns
    // its document context.
    if (isNew) {
        if (!sc->targets) sc->targets = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->targets, t);
    }
    if (sc->errCount != mark) {
        s->flags |= DEZ_SF_ENTRY_ERRORS;
        return DezErrCheck(sc);
    }
    if (out) *out = t;
    return 0;
}
