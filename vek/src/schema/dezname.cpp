// Schema name lookups: a QName of a schema document resolved to its
// namespace and the target that holds the global components of that
// namespace, the look-up of a global component by kind, and the walk up a
// type's chain of base types.
#include <cstring>

#include "vekschemaint.h"

namespace {

bool x_nsEq(const DezCtx *sc, const void *a, const void *b)
{
    bool ea = !a || VxsuIsEmptyStr(sc, a), eb = !b || VxsuIsEmptyStr(sc, b);
    if (ea || eb) return ea == eb;
    return DezStrEq(sc, a, b) != 0;
}

void *x_find(const DezCtx *sc, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return sc->isUtf16 ? VezHashFind2(t, static_cast<const uint16_t *>(key)) : VezHashFind(t, static_cast<const char *>(key));
}

// The position of the colon of a QName, or -1.
int64_t x_colon(const DezCtx *sc, const void *qname)
{
    uint32_t colon = DezUnit(sc, ':');
    if (sc->isUtf16) {
        const uint16_t *q = static_cast<const uint16_t *>(qname);
        for (int64_t i = 0; q[i]; ++i)
            if (q[i] == colon) return i;
    } else {
        const uint8_t *q = static_cast<const uint8_t *>(qname);
        for (int64_t i = 0; q[i]; ++i)
            if (q[i] == colon) return i;
    }
    return -1;
}

// Whether a node's texts are in the data encoding of the document being
// validated rather than in the schema's form: they are then converted
// before a schema text is compared with them.
bool x_foreign(const DezCtx *sc, const VezNode *node)
{
    const DezRunState *run = sc->run;
    return node && run && run->convMode && run->instance && node->ctx == run->instance;
}

// The namespace a prefix is declared for at the node or one of its
// ancestors, in the schema's form; a declaration without a URI is passed
// over. An attribute's declarations are those of its element.
const void *x_declared(DezCtx *sc, VezNode *node, const void *prefix)
{
    XmlCtx *x = sc->work->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    bool foreign = x_foreign(sc, node);
    for (VezNode *n = node; n; n = VezGetNodeType(n) == VEZ_ATTRIBUTE ? n->parent : dom->GetParentNode(x, n)) {
        const void *p = nullptr, *uri = nullptr;
        for (void *pair = dom->GetFirstPfnsPair(x, n, &p, &uri); pair; pair = dom->GetNextPfnsPair(x, pair, &p, &uri)) {
            if (foreign) {
                p = VxsvConv2Schema(sc, p);
                uri = VxsvConv2Schema(sc, uri);
            }
            if (p && DezStrEq(sc, p, prefix) && uri && !VxsuIsEmptyStr(sc, uri)) return uri;
        }
    }
    return nullptr;
}

bool x_isXs(const DezCtx *sc, const DezTargetRec *t) { return t && x_nsEq(sc, t->ns, DezKw(sc, DEZKW_NS_XS)); }

}  // namespace

const void *DezPrefixNs(DezCtx *sc, VezNode *node, const void *prefix)
{
    return sc && prefix ? x_declared(sc, node, prefix) : nullptr;
}

const void *DezDefaultNs(DezCtx *sc, VezNode *node)
{
    if (!sc || !node) return nullptr;
    VezNode *el = VezGetNodeType(node) == VEZ_ATTRIBUTE ? node->parent : node;
    if (!el) return nullptr;
    XmlCtx *x = sc->work->xctx;
    const void *ns = XmlDomTable(x)->GetDefaultNS(x, el);
    if (ns && x_foreign(sc, el)) ns = VxsvConv2Schema(sc, ns);
    return ns && !VxsuIsEmptyStr(sc, ns) ? ns : nullptr;
}

int DezFindSchemas(DezCtx *sc, const void *ns, DezTargetRec **target)
{
    DezTargetRec *found = nullptr;
    for (void *e = sc->targets ? sc->targets->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTargetRec *t = static_cast<DezTargetRec *>(VxpmListObject(e));
        if (x_nsEq(sc, t->ns, ns)) found = t;
    }
    if (target) *target = found;
    return found ? 1 : 0;
}

uint32_t DezFindSchemaByName(DezCtx *sc, const void *qname, VezNode *node, const void **local,
                             DezTargetRec **target)
{
    if (local) *local = nullptr;
    if (target) *target = nullptr;
    if (!sc || !qname || !VxpvIsQName(sc->work, qname)) return DEZERR_QNAME;
    int64_t colon = x_colon(sc, qname);
    size_t width = sc->isUtf16 ? 2 : 1;
    const void *name = colon < 0 ? qname : static_cast<const uint8_t *>(qname) + (colon + 1) * width;
    if (local) *local = name;
    const void *ns = nullptr;
    bool xmlPrefix = false;
    if (colon < 0) {
        XmlCtx *x = sc->work->xctx;
        ns = node ? XmlDomTable(x)->GetDefaultNS(x, node) : nullptr;
        if (ns && x_foreign(sc, node)) ns = VxsvConv2Schema(sc, ns);
        if (!ns) ns = sc->curSchema && (sc->curSchema->flags & DEZ_SF_CALLER_NS) ? sc->curSchema->targetNs : sc->emptyString;
    } else {
        VezMemCtx *m = DezLoadMem(sc);
        void *prefix = DezStrBlock(sc, m, qname, static_cast<size_t>(colon));
        xmlPrefix = DezStrEq(sc, prefix, sc->work->xctx->kw->kw[VEK_KW_S_XML_PREFIX]) != 0;
        if (xmlPrefix) ns = DezKw(sc, DEZKW_NS_XML);
        else ns = x_declared(sc, node, prefix);
        // A prefix that nothing declares names no namespace at all: the
        // reference cannot be resolved.
        uint32_t rc = ns ? 0u : DezErrNode(sc, node, DEZERR_PREFIX, prefix);
        VezMemFree(m, prefix);
        if (rc) return rc;
    }
    DezTargetRec *t = nullptr;
    if (!DezFindSchemas(sc, ns, &t) && !xmlPrefix) return DezErrNode(sc, node, DEZERR_NO_SCHEMA, ns);
    if (target) *target = t;
    return 0;
}

uint32_t VxsvFindTypeByName(DezCtx *sc, const void *qname, VezNode *node, DezTypeRec **out)
{
    *out = nullptr;
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    if (rc) return rc;
    DezTypeRec *r = nullptr;
    if (t && x_isXs(sc, t) && DezStrEq(sc, local, DezKw(sc, DEZKW_anyType))) r = sc->anyTypeDef;
    else if (t) r = static_cast<DezTypeRec *>(x_find(sc, t->typeTab, local));
    if (!r) return DezErrNode(sc, node, DEZERR_NO_TYPE, qname);
    *out = r;
    return 0;
}

uint32_t DezFindElemByName(DezCtx *sc, const void *qname, VezNode *node, DezElemRec **out)
{
    *out = nullptr;
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    if (rc) return rc;
    VezHashTable *table = t ? t->elemTab : nullptr;
    if (t && x_isXs(sc, t) && !(sc->flags & DEZ_CF_XS_TARGET)) table = sc->schemaElems;
    DezElemRec *r = static_cast<DezElemRec *>(x_find(sc, table, local));
    if (!r) return DezErrNode(sc, node, DEZERR_NO_ELEM, local);
    *out = r;
    return 0;
}

uint32_t DezFindGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezGrpRec **out)
{
    *out = nullptr;
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    if (rc) return rc;
    DezGrpRec *r = t ? static_cast<DezGrpRec *>(x_find(sc, t->groupTab, local)) : nullptr;
    if (!r) return DezErrNode(sc, node, DEZERR_NO_GROUP, qname);
    *out = r;
    return 0;
}

uint32_t DezFindAttrGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezAtgrpRec **out)
{
    *out = nullptr;
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    if (rc) return rc;
    DezAtgrpRec *r = t ? static_cast<DezAtgrpRec *>(x_find(sc, t->attrGroupTab, local)) : nullptr;
    if (!r) return DezErrNode(sc, node, DEZERR_NO_ATTRGRP, qname);
    *out = r;
    return 0;
}

uint32_t DezFindAttrByName(DezCtx *sc, const void *qname, VezNode *node, DezAttrRec **out)
{
    *out = nullptr;
    const void *local = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = DezFindSchemaByName(sc, qname, node, &local, &t);
    if (rc) return rc;
    // Attributes of the XML namespace without a schema for it.
    if (!t) return 0;
    DezAttrRec *r = static_cast<DezAttrRec *>(x_find(sc, t->attrTab, local));
    if (!r) return DezErrNode(sc, node, DEZERR_NO_ATTR, qname);
    *out = r;
    return 0;
}

uint32_t DezBaseType(DezCtx *sc, DezTypeRec *type, int32_t steps, DezTypeRec **out)
{
    *out = nullptr;
    if (!sc || !type) return DEZERR_NULL_ARG;
    DezTypeRec *t = type;
    // A chain that comes back on itself is found by a second walker at
    // half the speed.
    DezTypeRec *slow = type;
    uint64_t walked = 0;
    while (t->base || t->baseName) {
        if (!t->base) {
            DezTypeRec *b = nullptr;
            uint32_t rc = VxsvFindTypeByName(sc, t->baseName, t->node, &b);
            if (rc) return rc;
            t->base = b;
        }
        t = t->base;
        if (++walked % 2 == 0) slow = slow->base;
        if (t == slow) return DezErrNode(sc, t->node, DEZERR_NO_BASE);
        if (steps > 0 && --steps == 0) break;
    }
    *out = t;
    return 0;
}
