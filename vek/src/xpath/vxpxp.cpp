// XPath values and ordered node sets: making, merging, copying and
// freeing them, the conversions between the value types, the string
// value of a node, and the raising of XPath errors.
#include <cmath>

#include "vekxpathint.h"

namespace {

XmlCtx *x_srcX(const VezXPathCtx *xp) { return xp->xsl->srcctx->xctx; }

void x_releaseFragment(VezXPathCtx *xp, VezXPathFragment *f)
{
    if (!f) return;
    if (--f->refs > 0) return;
    VezXslCtx *xsl = xp->xsl;
    VxpsutFreeXMLNode(xsl, f->node, 0);
    VezMemFree(xsl->workctx->mem, f);
}

// Gives up what the object holds, leaving its type as it was.
void x_dropValue(VezXPathCtx *xp, VezXPathObject *obj)
{
    switch (obj->type) {
    case XPOBJ_BOOLEAN:
    case XPOBJ_NUMBER:
        break;
    case XPOBJ_STRING:
        if (obj->value.string) VezMemFree(xp->mem, obj->value.string);
        break;
    case XPOBJ_NODESET:
        if (obj->value.nodeSet) {
            vxpxpdelndset(xp, obj->value.nodeSet);
            VezMemFree(xp->mem, obj->value.nodeSet);
        }
        break;
    case XPOBJ_FRAGMENT:
        x_releaseFragment(xp, obj->value.fragment);
        break;
    default:
        vxpxpraise(xp, VXPERR_TYPE, VXPS_KW_EXC_EVAL);
    }
    obj->value.string = nullptr;
}

VezNodeSetElem *x_newElem(VezXPathCtx *xp, VezNode *node)
{
    VezNodeSetElem *e = static_cast<VezNodeSetElem *>(VezMemAlloc(xp->mem, &vxps_mt_ndsetelem, 1, 0));
    e->node = node;
    e->prev = e->next = nullptr;
    return e;
}

void x_linkBefore(VezNodeSet *set, VezNodeSetElem *e, VezNodeSetElem *before)
{
    if (!before) {
        e->prev = set->last;
        e->next = nullptr;
        if (set->last) set->last->next = e;
        else set->first = e;
        set->last = e;
    } else {
        e->next = before;
        e->prev = before->prev;
        if (before->prev) before->prev->next = e;
        else set->first = e;
        before->prev = e;
    }
    set->count++;
}

// A copy of a string value in the context's memory, reserved against the
// run's budget before it is made and copied in turns when it is long (a
// variable that holds a long string is copied at each reference).
void *x_copyText(VezXPathCtx *xp, const void *text)
{
    VezXslCtx *xsl = xp->xsl;
    const size_t bytes = VxpsMeasure(xsl, text), term = VxpsutTermBytes(xsl);
    VxpsReserve(xsl, xp->mem, static_cast<uint64_t>(bytes) + term);
    uint8_t *d = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, bytes + term, 0));
    if (bytes) VxpsCopy(xsl, d, text, bytes);
    memset(d + bytes, 0, term);
    return d;
}

}  // namespace

int32_t vxpxpcmpdocorder(VezXPathCtx *xp, VezNode *a, VezNode *b)
{
    XmlCtx *x = x_srcX(xp);
    const XmlDomCb *dom = XmlDomTable(x);
    // A namespace node stands after its element and before the element's
    // attributes and children; among themselves by their rank.
    VezNode *ao = a && (a->flags & VEZ_NF_XPATH_NS) ? a->parent : nullptr;
    VezNode *bo = b && (b->flags & VEZ_NF_XPATH_NS) ? b->parent : nullptr;
    if (!ao && !bo) return dom->CmpDocOrder(x, a, b);
    if (ao && bo) {
        if (ao != bo) return dom->CmpDocOrder(x, ao, bo);
        return a->line < b->line ? -1 : a->line > b->line ? 1 : 0;
    }
    if (ao) {
        if (b == ao) return 1;
        int32_t c = dom->CmpDocOrder(x, ao, b);
        return c ? c : 1;
    }
    if (a == bo) return -1;
    int32_t c = dom->CmpDocOrder(x, a, bo);
    return c ? c : -1;
}

[[noreturn]] void vxpxperror(VezXPathCtx *xp, uint32_t err, const void *)
{
    VezXslCtx *xsl = xp->xsl;
    xsl->ownctx->err = err;
    XmlRaise(VxpsX(xsl), err, __FILE__, __LINE__);
}

[[noreturn]] void vxpxpraise(VezXPathCtx *xp, uint32_t err, VxpsKw name)
{
    vxpxperror(xp, err, VxpsutKw(xp->xsl, name));
}

VezXPathObject *vxpxpnewobj(VezXPathCtx *xp, uint32_t type)
{
    VezXPathObject *o = static_cast<VezXPathObject *>(VezMemAlloc(xp->mem, &vxps_mt_obj, 1, 1));
    o->type = type;
    return o;
}

VezNodeSet *vxpxpnewndset(VezXPathCtx *xp)
{
    return static_cast<VezNodeSet *>(VezMemAlloc(xp->mem, &vxps_mt_ndset, 1, 1));
}

// ---- Node sets ----------------------------------------------------------------------------------

VezNodeSetElem *vxpxpinsndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNode *node)
{
    // Nodes made in document order arrive at the end: no scan then.
    if (set->last && set->last->node != node && vxpxpcmpdocorder(xp, node, set->last->node) > 0) {
        VezNodeSetElem *e = x_newElem(xp, node);
        x_linkBefore(set, e, nullptr);
        return e;
    }
    VezNodeSetElem *at = set->first;
    for (; at; at = at->next) {
        if (at->node == node) return at;
        if (vxpxpcmpdocorder(xp, node, at->node) < 0) break;
    }
    VezNodeSetElem *e = x_newElem(xp, node);
    x_linkBefore(set, e, at);
    return e;
}

VezNodeSetElem *vxpxpinsndsetel(VezXPathCtx *xp, VezNodeSet *set, VezNodeSetElem *elem)
{
    VezNodeSetElem *at = set->first;
    for (; at; at = at->next) {
        if (at->node == elem->node) {
            VezMemFree(xp->mem, elem);
            return at;
        }
        if (vxpxpcmpdocorder(xp, elem->node, at->node) < 0) break;
    }
    x_linkBefore(set, elem, at);
    return elem;
}

VezNodeSetElem *vxpxpappndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNode *node)
{
    for (VezNodeSetElem *e = set->first; e; e = e->next)
        if (e->node == node) return e;
    VezNodeSetElem *e = x_newElem(xp, node);
    x_linkBefore(set, e, nullptr);
    return e;
}

VezNodeSetElem *vxpxpappdistinct(VezXPathCtx *xp, VezNodeSet *set, VezNode *node)
{
    VezNodeSetElem *e = x_newElem(xp, node);
    x_linkBefore(set, e, nullptr);
    return e;
}

VezNodeSet *vxpxpsubndsets(VezXPathCtx *xp, VezNodeSet *set, VezNodeSet *other)
{
    if (!other || !other->first) return set;
    for (VezNodeSetElem *e = set->first; e;) {
        VezNodeSetElem *next = e->next;
        for (VezNodeSetElem *o = other->first; o; o = o->next) {
            if (o->node == e->node) {
                vxpxpdelndsetelem(xp, set, e);
                break;
            }
        }
        e = next;
    }
    return set;
}

void vxpxpdelndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNodeSetElem *elem)
{
    if (elem->prev) elem->prev->next = elem->next;
    else set->first = elem->next;
    if (elem->next) elem->next->prev = elem->prev;
    else set->last = elem->prev;
    set->count--;
    VezMemFree(xp->mem, elem);
}

void vxpxprevndset(VezXPathCtx *, VezNodeSet *set)
{
    for (VezNodeSetElem *e = set->first; e; e = e->prev) {
        VezNodeSetElem *t = e->next;
        e->next = e->prev;
        e->prev = t;
    }
    VezNodeSetElem *t = set->first;
    set->first = set->last;
    set->last = t;
}

void vxpxpunionndset(VezXPathCtx *xp, VezNodeSet **pa, VezNodeSet **pb)
{
    VezNodeSet *a = *pa, *b = *pb;
    if (!b || !b->first) return;
    if (!a || !a->first) {
        *pa = b;
        *pb = a;
        return;
    }
    if (vxpxpcmpdocorder(xp, b->first->node, a->last->node) > 0) {
        a->last->next = b->first;
        b->first->prev = a->last;
        a->last = b->last;
        a->count += b->count;
    } else {
        VezNodeSetElem *cur = a->first;
        for (VezNodeSetElem *e = b->first; e;) {
            VezNodeSetElem *next = e->next;
            while (cur && vxpxpcmpdocorder(xp, e->node, cur->node) > 0) cur = cur->next;
            if (!cur) {
                // The rest of B follows all of A.
                e->prev = a->last;
                a->last->next = e;
                a->last = b->last;
                for (VezNodeSetElem *k = e; k; k = k->next) a->count++;
                break;
            }
            // Nodes of equal order are the same only when they are one
            // node: trees built in a run carry no order numbers, and two
            // of their roots are two nodes.
            VezNodeSetElem *run = cur;
            bool same = false;
            for (; run && vxpxpcmpdocorder(xp, e->node, run->node) == 0; run = run->next) {
                if (run->node == e->node) {
                    same = true;
                    break;
                }
            }
            if (same) {
                VezMemFree(xp->mem, e);
            } else {
                x_linkBefore(a, e, run);
            }
            e = next;
        }
    }
    b->first = b->last = nullptr;
    b->count = 0;
}

VezNodeSet *vxpxpdelndset(VezXPathCtx *xp, VezNodeSet *set)
{
    for (VezNodeSetElem *e = set->first; e;) {
        VezNodeSetElem *next = e->next;
        VezMemFree(xp->mem, e);
        e = next;
    }
    set->first = set->last = nullptr;
    set->count = 0;
    return set;
}

VezNodeSet *vxpxpcopyndset(VezXPathCtx *xp, VezNodeSet *set)
{
    VezNodeSet *n = vxpxpnewndset(xp);
    for (VezNodeSetElem *e = set->first; e; e = e->next) x_linkBefore(n, x_newElem(xp, e->node), nullptr);
    return n;
}

// ---- Objects ------------------------------------------------------------------------------------

VezXPathObject *vxpxpcopyxobj(VezXPathCtx *xp, VezXPathObject *obj)
{
    if (!obj) return nullptr;
    if (obj->type > XPOBJ_FRAGMENT) vxpxpraise(xp, VXPERR_TYPE, VXPS_KW_EXC_EVAL);
    VezXPathObject *n = vxpxpnewobj(xp, obj->type);
    switch (obj->type) {
    case XPOBJ_BOOLEAN:
        n->value.boolean = obj->value.boolean;
        break;
    case XPOBJ_NUMBER:
        n->value.number = obj->value.number;
        break;
    case XPOBJ_STRING:
        n->value.string = obj->value.string ? x_copyText(xp, obj->value.string) : nullptr;
        break;
    case XPOBJ_NODESET:
        n->value.nodeSet = obj->value.nodeSet ? vxpxpcopyndset(xp, obj->value.nodeSet) : nullptr;
        break;
    default:
        n->value.fragment = obj->value.fragment;
        if (n->value.fragment) n->value.fragment->refs++;
        break;
    }
    return n;
}

void vxpxpfreexobj(VezXPathCtx *xp, VezXPathObject *obj)
{
    if (!xp || !obj) return;
    x_dropValue(xp, obj);
    VezMemFree(xp->mem, obj);
}

void *vxpxpdup(VezXPathCtx *xp, const void *text)
{
    return VxpsutTextCopy(xp->xsl, xp->mem, text, VxpsutTextBytes(xp->xsl, text));
}

// ---- String values ------------------------------------------------------------------------------

void *vxpxpgetstrval(VezXPathCtx *xp, VezNode *node, uint32_t *allocated)
{
    VezXslCtx *xsl = xp->xsl;
    *allocated = 0;
    const void *empty = VxpsutKw(xsl, VXPS_KW_EMPTY);
    if (!node) return const_cast<void *>(empty);
    XmlCtx *x = x_srcX(xp);
    const XmlDomCb *dom = XmlDomTable(x);
    uint32_t type = dom->GetNodeType(x, node);
    if (type != VEZ_ELEMENT && type != VEZ_DOCUMENT && type != VEZ_FRAGMENT) {
        const void *v = nullptr;
        if (type == VEZ_ATTRIBUTE || type == VEZ_TEXT || type == VEZ_CDATA || type == VEZ_COMMENT || type == VEZ_PI)
            v = dom->GetNodeValue(x, node);
        return const_cast<void *>(v ? v : empty);
    }
    // The text and CDATA nodes below it in document order, measured in a
    // first walk and copied in a second.
    uint8_t *out = nullptr;
    size_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        VezNode *n = dom->GetFirstChild(x, node);
        while (n) {
            uint32_t t = dom->GetNodeType(x, n);
            if (t == VEZ_TEXT || t == VEZ_CDATA) {
                const void *v = dom->GetNodeValue(x, n);
                size_t k = VxpsutTextBytes(xsl, v);
                if (pass && k) memcpy(out + at, v, k);
                at += k;
            }
            VezNode *next = t == VEZ_ELEMENT ? dom->GetFirstChild(x, n) : nullptr;
            while (!next && n) {
                next = dom->GetNextSibling(x, n);
                if (!next) {
                    n = dom->GetParentNode(x, n);
                    if (n == node) n = nullptr;
                }
            }
            n = next;
        }
        if (!pass) {
            total = at;
            out = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, total + 2, 0));
        }
    }
    out[total] = 0;
    out[total + 1] = 0;
    *allocated = 1;
    return out;
}

// ---- Conversions --------------------------------------------------------------------------------

VezXPathObject *vxpxpboolean(VezXPathCtx *xp, VezXPathObject *obj)
{
    int32_t b = 0;
    switch (obj->type) {
    case XPOBJ_BOOLEAN:
        return obj;
    case XPOBJ_NUMBER:
        b = obj->value.number != 0 && !std::isnan(obj->value.number);
        break;
    case XPOBJ_STRING:
        b = obj->value.string && VxpsutTextBytes(xp->xsl, obj->value.string) > 0;
        break;
    case XPOBJ_NODESET:
        b = obj->value.nodeSet && obj->value.nodeSet->count > 0;
        break;
    case XPOBJ_FRAGMENT:
        // A fragment stands for a node set of its root: never empty.
        b = 1;
        break;
    default:
        break;
    }
    x_dropValue(xp, obj);
    obj->type = XPOBJ_BOOLEAN;
    obj->value.boolean = b;
    return obj;
}

VezXPathObject *vxpxpnumber(VezXPathCtx *xp, VezXPathObject *obj)
{
    double v = 0;
    switch (obj->type) {
    case XPOBJ_NUMBER:
        return obj;
    case XPOBJ_BOOLEAN:
        v = obj->value.boolean ? 1 : 0;
        break;
    case XPOBJ_STRING:
        v = VxpsutConvertStrToNum(xp->xsl, obj->value.string);
        break;
    default:
        vxpxpstring(xp, obj);
        v = VxpsutConvertStrToNum(xp->xsl, obj->value.string);
        break;
    }
    x_dropValue(xp, obj);
    obj->type = XPOBJ_NUMBER;
    obj->value.number = v;
    return obj;
}

VezXPathObject *vxpxpstring(VezXPathCtx *xp, VezXPathObject *obj)
{
    VezXslCtx *xsl = xp->xsl;
    void *s = nullptr;
    switch (obj->type) {
    case XPOBJ_STRING:
        if (!obj->value.string) obj->value.string = vxpxpdup(xp, nullptr);
        return obj;
    case XPOBJ_BOOLEAN:
        s = vxpxpdup(xp, VxpsutKw(xsl, obj->value.boolean ? VXPS_KW_TRUE : VXPS_KW_FALSE));
        break;
    case XPOBJ_NUMBER: {
        char buf[400];
        VxpsutNumAscii(obj->value.number, buf);
        s = VxpsutAsciiText(xsl, xp->mem, buf, strlen(buf));
        break;
    }
    case XPOBJ_NODESET:
    case XPOBJ_FRAGMENT: {
        VezNode *n = nullptr;
        if (obj->type == XPOBJ_FRAGMENT) n = obj->value.fragment ? obj->value.fragment->node : nullptr;
        else if (obj->value.nodeSet && obj->value.nodeSet->first) n = obj->value.nodeSet->first->node;
        uint32_t allocated = 0;
        void *v = vxpxpgetstrval(xp, n, &allocated);
        s = allocated ? v : vxpxpdup(xp, v);
        break;
    }
    default:
        break;
    }
    x_dropValue(xp, obj);
    obj->type = XPOBJ_STRING;
    obj->value.string = s;
    return obj;
}
