// xsl:copy, a shallow copy of the current node whose body supplies the
// attributes and content, and xsl:copy-of, a deep copy of what an
// expression selects.  Copied elements carry the namespaces in scope at
// their source, declared on the copy where the result does not already
// declare them.
#include "vekxsltint.h"

namespace {

XmlCtx *x_srcX(VezXslCtx *xsl) { return xsl->srcctx->xctx; }
XmlCtx *x_resX(VezXslCtx *xsl) { return xsl->resctx->xctx; }

bool x_empty(VezXslCtx *xsl, const void *text) { return !text || !VxpsutTextBytes(xsl, text); }

// Sets xmlns or xmlns:prefix = uri on a result element.
void x_declare(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *element, const void *prefix,
               const void *uri)
{
    VezMemCtx *m = xsl->workctx->mem;
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    const void *name = xmlns;
    if (prefix) {
        void *head = VxpsutTextCat(xsl, m, xmlns, VxpsutAsciiText(xsl, m, ":", 1));
        name = VxpsutTextCat(xsl, m, head, prefix);
    }
    VezNode *a = VxpsutMakeXMLNode(xsl, name, uri, VEZ_ATTRIBUTE, nullptr, nullptr, VxpsutKw(xsl, VXPS_KW_XMLNS_NS));
    if (!a) VezErrXSL(xsl, context, node->element, 314);
    VxpsutSetAttributeNode(xsl, node, context, element, a);
}

// The default namespace the result declares at an element or above it
// (NULL: none declared).
const void *x_resultDefault(VezXslCtx *xsl, VezNode *element)
{
    XmlCtx *x = x_resX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    for (VezNode *e = element; e && dom->GetNodeType(x, e) == VEZ_ELEMENT; e = dom->GetParentNode(x, e))
        if (const void *d = dom->GetAttr(x, e, xmlns)) return d;
    return nullptr;
}

// The namespaces in scope at a source element, declared on its copy
// (already appended to the result) where the result lacks them.
void x_copyNamespaces(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *copy)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *def = dom->GetDefaultNS(x, src);
    if (x_empty(xsl, def)) def = nullptr;
    const void *rdef = x_resultDefault(xsl, copy);
    if (def && (!rdef || !VxpsutTextEq(xsl, rdef, def))) x_declare(xsl, node, context, copy, nullptr, def);
    // An element in no namespace below a default namespace of the result
    // undeclares it.
    const void *uri = dom->GetNodeURI(x, src);
    if (!def && x_empty(xsl, uri) && !x_empty(xsl, rdef))
        x_declare(xsl, node, context, copy, nullptr, VxpsutKw(xsl, VXPS_KW_EMPTY));
    const void *pfx = nullptr, *puri = nullptr;
    for (void *pair = dom->GetFirstPfnsPair(x, src, &pfx, &puri); pair;
         pair = dom->GetNextPfnsPair(x, pair, &pfx, &puri)) {
        if (x_empty(xsl, pfx) || x_empty(xsl, puri)) continue;
        const void *bound = vxpsASBoundURI(xsl, copy, pfx);
        if (!bound || !VxpsutTextEq(xsl, bound, puri)) x_declare(xsl, node, context, copy, pfx, puri);
    }
}

// A copy of a source attribute set on a result element, with the
// declaration its prefix needs.
void x_copyAttr(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *attr, VezNode *element)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *uri = dom->GetNodeURI(x, attr);
    if (x_empty(xsl, uri)) uri = nullptr;
    const void *prefix = dom->GetNodePrefix(x, attr);
    const void *local = dom->GetNodeLocal(x, attr);
    bool xmlns = uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XMLNS_NS));
    if (xmlns) {
        // A declaration, or a namespace node: nothing to write where the
        // result already binds the same, and xml is bound everywhere.
        const void *value = dom->GetNodeValue(x, attr);
        bool isDefault = VxpsutTextEq(xsl, dom->GetNodeName(x, attr), VxpsutKw(xsl, VXPS_KW_XMLNS));
        if (!isDefault && VxpsutTextEq(xsl, local, VxpsutKw(xsl, VXPS_KW_XML))) return;
        const void *bound = isDefault ? x_resultDefault(xsl, element) : vxpsASBoundURI(xsl, element, local);
        if (bound && value && VxpsutTextEq(xsl, bound, value)) return;
        if (isDefault && !bound && x_empty(xsl, value)) return;
        // A default namespace on an unprefixed element of another
        // namespace would move the element itself into it.  A prefixed
        // element is not in the default namespace: the declaration is its
        // unprefixed descendants', and goes with it.
        if (isDefault && element) {
            XmlCtx *rx = x_resX(xsl);
            const XmlDomCb *rdom = XmlDomTable(rx);
            const void *euri = rdom->GetNodeURI(rx, element);
            const bool prefixed = !x_empty(xsl, rdom->GetNodePrefix(rx, element));
            if (!prefixed && (x_empty(xsl, euri) ? !x_empty(xsl, value) : !VxpsutTextEq(xsl, euri, value))) return;
        }
    }
    if (uri && !xmlns && !x_empty(xsl, prefix) && !VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XMLNS_URI)) &&
        element && XmlDomTable(x_resX(xsl))->GetNodeType(x_resX(xsl), element) == VEZ_ELEMENT) {
        const void *bound = vxpsASBoundURI(xsl, element, prefix);
        // A prefix the result binds otherwise gives way to a generated one.
        while (bound && !VxpsutTextEq(xsl, bound, uri)) {
            prefix = vxpsSSGetNewNamespacePrefix(xsl);
            bound = vxpsASBoundURI(xsl, element, prefix);
        }
        if (!bound) x_declare(xsl, node, context, element, prefix, uri);
    }
    VezNode *a = xmlns || !uri ? VxpsutMakeXMLNode(xsl, dom->GetNodeName(x, attr), dom->GetNodeValue(x, attr),
                                                   VEZ_ATTRIBUTE, nullptr, nullptr, uri)
                               : VxpsutMakeXMLNode(xsl, nullptr, dom->GetNodeValue(x, attr), VEZ_ATTRIBUTE,
                                                   x_empty(xsl, prefix) ? nullptr : prefix, local, uri);
    if (!a) VezErrXSL(xsl, context, node->element, 314);
    VxpsutSetAttributeNode(xsl, node, context, element, a);
}

void x_deepCopy(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *parent, uint32_t top,
                uint32_t strip);

void x_copyChildren(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *parent, uint32_t strip)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    for (VezNode *c = dom->GetFirstChild(x, src); c; c = dom->GetNextSibling(x, c))
        x_deepCopy(xsl, node, context, c, parent, 0, strip);
}

// The copy of one source element without its children, appended to the
// result parent; top marks the node the expression selected, whose copy
// declares the namespaces in scope at it.
VezNode *x_copyElement(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *parent, uint32_t top)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *se = node->element;
    const void *uri = dom->GetNodeURI(x, src);
    VezNode *el = VxpsutMakeXMLNode(xsl, dom->GetNodeName(x, src), nullptr, VEZ_ELEMENT, nullptr, nullptr,
                                    x_empty(xsl, uri) ? nullptr : uri);
    if (!el) VezErrXSL(xsl, context, se, 314);
    VxpsutAppendChild(xsl, context, se, parent, el);
    VezList *attrs = dom->GetAttrs(x, src);
    for (uint32_t i = 0, n = dom->NumAttrs(x, src); i < n; ++i)
        if (VezNode *a = dom->GetNodeMapItem(x, attrs, i)) x_copyAttr(xsl, node, context, a, el);
    if (top) {
        x_copyNamespaces(xsl, node, context, src, el);
    } else if (x_empty(xsl, uri) && x_empty(xsl, dom->GetNodePrefix(x, src))) {
        // An element in no namespace stays in none below a default
        // namespace the result declares around the copy.
        const void *rdef = x_resultDefault(xsl, el);
        if (!x_empty(xsl, rdef)) x_declare(xsl, node, context, el, nullptr, VxpsutKw(xsl, VXPS_KW_EMPTY));
    }
    return el;
}

// The copy of a node that has no element children to walk.
void x_copyLeaf(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *parent, uint32_t strip)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *se = node->element;
    switch (dom->GetNodeType(x, src)) {
    case VEZ_ATTRIBUTE:
        x_copyAttr(xsl, node, context, src, parent);
        return;
    case VEZ_TEXT:
        // White space that xsl:strip-space removes is not in the tree.
        if (strip && vxpsSSXMLWS(xsl, src)) return;
        VxpsutAddText(xsl, parent, dom->GetNodeValue(x, src), 0);
        return;
    case VEZ_DOCUMENT:
    case VEZ_FRAGMENT:
        x_copyChildren(xsl, node, context, src, parent, strip);
        return;
    case VEZ_CDATA:
    case VEZ_COMMENT:
    case VEZ_PI: {
        VezNode *c = VxpsutCloneNode(xsl, src);
        if (!c) VezErrXSL(xsl, context, se, 314);
        VxpsutAppendChild(xsl, context, se, parent, c);
        return;
    }
    default:
        return;
    }
}

// A deep copy of one node of a source or a fragment into the result;
// strip applies xsl:strip-space, which concerns source documents and not
// fragments.  The walk follows the links of the two trees, not the
// machine stack: a source may be nested far deeper than the stack of the
// thread running the transformation.  Each copy is the result parent of
// its source's children, and going up in the source goes up in the
// result (the open copies stay in the result even when it is streamed).
void x_deepCopy(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *src, VezNode *parent, uint32_t top,
                uint32_t strip)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    XmlCtx *rx = x_resX(xsl);
    const XmlDomCb *rdom = XmlDomTable(rx);
    if (dom->GetNodeType(x, src) != VEZ_ELEMENT) {
        x_copyLeaf(xsl, node, context, src, parent, strip);
        return;
    }
    VezNode *s = src;
    VezNode *rp = parent;
    for (;;) {
        VezNode *first = nullptr;
        if (dom->GetNodeType(x, s) == VEZ_ELEMENT) {
            VezNode *el = x_copyElement(xsl, node, context, s, rp, s == src ? top : 0);
            first = dom->GetFirstChild(x, s);
            if (first) rp = el;
        } else {
            x_copyLeaf(xsl, node, context, s, rp, strip);
        }
        if (first) {
            s = first;
            continue;
        }
        while (s != src && !dom->GetNextSibling(x, s)) {
            s = dom->GetParentNode(x, s);
            rp = rdom->GetParentNode(rx, rp);
            if (!s || !rp) return;
        }
        if (s == src) return;
        s = dom->GetNextSibling(x, s);
    }
}

void x_copyOf(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    if (!(node->flags & XSLNODE_PREPARED)) {
        const void *select = VxpsutAttr(xsl, node->element, VXPS_KW_A_SELECT);
        if (!select) VezErrXSL(xsl, context, node->element, 308, "select", "copy-of");
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
        const void *text = select;
        node->parsed = vxpparseexpr(&cp, &text, nullptr);
        node->flags |= XSLNODE_PREPARED | XSLNODE_SELECT;
    }
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, vxpsSSGetCurrentCtx(xsl), node->element, 1);
    VezXPathObject *v = vxpevalexpr(&xp, static_cast<VezXPathExpr *>(node->parsed), nullptr);
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (v->type == XPOBJ_NODESET) {
        VezNodeSet *set = v->value.nodeSet;
        // Attributes first, as an element takes none after its children.
        for (VezNodeSetElem *e = set ? set->first : nullptr; e && e->node; e = e->next)
            if (dom->GetNodeType(x, e->node) == VEZ_ATTRIBUTE) x_copyAttr(xsl, node, context, e->node, parent);
        for (VezNodeSetElem *e = set ? set->first : nullptr; e && e->node; e = e->next)
            if (dom->GetNodeType(x, e->node) != VEZ_ATTRIBUTE) x_deepCopy(xsl, node, context, e->node, parent, 1, 1);
    } else if (v->type == XPOBJ_FRAGMENT) {
        if (v->value.fragment && v->value.fragment->node)
            x_copyChildren(xsl, node, context, v->value.fragment->node, parent, 0);
    } else {
        v = vxpxpstring(&xp, v);
        VxpsutAddText(xsl, parent, v->value.string, 0);
    }
    vxpxpfreexobj(&xp, v);
}

}  // namespace

void VxpsCopyTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    if (node->flags & XSLNODE_BUILT) return;
    if (!(node->flags & XSLNODE_COPYOF)) VxpsutTransformTemplate(xsl, node);
    node->flags |= XSLNODE_BUILT;
}

void VxpsCopyProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    VxpsCopyTransformChildren(xsl, node);
    if (node->flags & XSLNODE_COPYOF) {
        x_copyOf(xsl, node, context, parent);
        return;
    }
    if (!(node->flags & XSLNODE_PREPARED)) {
        vxpsASProcessUseAttrSets(xsl, node, 0);
        node->flags |= XSLNODE_PREPARED;
    }
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *se = node->element;
    VezNode *copy = nullptr;
    switch (dom->GetXSLParentNode(x, context) ? dom->GetNodeType(x, context) : static_cast<uint32_t>(VEZ_DOCUMENT)) {
    case VEZ_DOCUMENT:
    case VEZ_FRAGMENT:
        // The root has no copy of its own: its body goes where it stands.
        copy = parent;
        break;
    case VEZ_ELEMENT: {
        const void *uri = dom->GetNodeURI(x, context);
        copy = VxpsutMakeXMLNode(xsl, dom->GetNodeName(x, context), nullptr, VEZ_ELEMENT, nullptr, nullptr,
                                 x_empty(xsl, uri) ? nullptr : uri);
        if (!copy) VezErrXSL(xsl, context, se, 314);
        VxpsutAppendChild(xsl, context, se, parent, copy);
        // Its namespaces come along; its attributes and children do not.
        x_copyNamespaces(xsl, node, context, context, copy);
        break;
    }
    case VEZ_ATTRIBUTE:
        x_copyAttr(xsl, node, context, context, parent);
        return;
    case VEZ_TEXT:
        if (!vxpsSSXMLWS(xsl, context)) VxpsutAddText(xsl, parent, dom->GetNodeValue(x, context), 0);
        return;
    default: {
        VezNode *c = VxpsutCloneNode(xsl, context);
        if (!c) VezErrXSL(xsl, context, se, 314);
        VxpsutAppendChild(xsl, context, se, parent, c);
        return;
    }
    }
    // Attribute sets belong to the copy of an element: the root's copy has
    // none, and the element it stands in does not take them.
    if (copy != parent) vxpsASProcessAttrSets(xsl, node, context, copy);
    VxpsutProcessChildren(xsl, node, context, copy, 1);
}
