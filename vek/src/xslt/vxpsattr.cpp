// Attribute sets and xsl:attribute: the members of a named set merged
// from every xsl:attribute-set of its name, the use-attribute-sets lists
// of the instructions that name sets, the sets applied to a result
// element (the sets they use first, so that the using set wins), and the
// computed attribute itself with its name, namespace and value.
#include "vekxsltint.h"

namespace {

XmlCtx *x_ssX(VezXslCtx *xsl) { return xsl->ssctx->xctx; }
XmlCtx *x_resX(VezXslCtx *xsl) { return xsl->resctx->xctx; }

void *x_ascii(VezXslCtx *xsl, const char *ascii)
{
    return VxpsutAsciiText(xsl, xsl->workctx->mem, ascii, strlen(ascii));
}

// An element of the XSLT namespace with the local name given.
bool x_isXslt(VezXslCtx *xsl, VezNode *n, const char *local)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (dom->GetNodeType(x, n) != VEZ_ELEMENT) return false;
    const void *uri = dom->GetNodeURI(x, n);
    const void *l = dom->GetNodeLocal(x, n);
    if (!uri || !l || !VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI))) return false;
    void *t = x_ascii(xsl, local);
    bool eq = VxpsutTextEq(xsl, l, t);
    VezMemFree(xsl->workctx->mem, t);
    return eq;
}

bool x_empty(VezXslCtx *xsl, const void *text) { return !text || !VxpsutTextBytes(xsl, text); }

// An NCName of the data encoding.
bool x_isNCName(VezXslCtx *xsl, const void *text)
{
    if (x_empty(xsl, text)) return false;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    uint32_t ch = VxpsutCurChar(xsl, &c);
    if (!(VxpsutIsLetter(xsl, ch) || ch == VxpsutCh(xsl, VXPS_CH_UNDER))) return false;
    for (; (ch = VxpsutCurChar(xsl, &c)) != 0; VxpsutCurNext(xsl, &c))
        if (!VxpsutIsNameChar(xsl, ch) || ch == VxpsutCh(xsl, VXPS_CH_COLON)) return false;
    return true;
}

// Sets xmlns:prefix = uri on a result element.
void x_declarePrefix(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *element, const void *prefix,
                     const void *uri)
{
    VezMemCtx *m = xsl->workctx->mem;
    void *head = VxpsutTextCat(xsl, m, VxpsutKw(xsl, VXPS_KW_XMLNS), x_ascii(xsl, ":"));
    void *name = VxpsutTextCat(xsl, m, head, prefix);
    VezNode *a = VxpsutMakeXMLNode(xsl, name, uri, VEZ_ATTRIBUTE, nullptr, nullptr, VxpsutKw(xsl, VXPS_KW_XMLNS_NS));
    if (!a) VezErrXSL(xsl, context, node->element, 314);
    VxpsutSetAttributeNode(xsl, node, context, element, a);
}

// The sets being applied, innermost first: a set met again on the way
// down uses itself.  The chain lives on the stack of the calls, so an
// error that ends the run leaves nothing behind.
struct x_Chain {
    VezXslNode    *set;
    const x_Chain *up;
};

void x_applySet(VezXslCtx *xsl, VezXslNode *set, VezNode *context, VezNode *element, const x_Chain *up);

void x_applyList(VezXslCtx *xsl, VxputArrayRec *list, VezNode *context, VezNode *element, const x_Chain *up)
{
    for (uint64_t i = 0; list && i < list->count; ++i) {
        VezXslQName *qn = static_cast<VezXslQName *>(list->items[i]);
        VezXslNode *set = qn ? static_cast<VezXslNode *>(vxpsuthfind(xsl, xsl->ss->attributeSets, qn->expanded))
                             : nullptr;
        if (set) x_applySet(xsl, set, context, element, up);
    }
}

// A set: its declarations in the order they merged, each with the sets it
// uses and then its own attributes, so that a later declaration's used
// sets override what an earlier one gave (XSLT 1.0, 7.1.4).
void x_applySet(VezXslCtx *xsl, VezXslNode *set, VezNode *context, VezNode *element, const x_Chain *up)
{
    for (const x_Chain *c = up; c; c = c->up)
        if (c->set == set) VezErrXSL(xsl, context, set->element, VXPSERR_SET_CYCLE, set->qname->name);
    vxpsASTransformChildren(xsl, set);
    x_Chain here = {set, up};
    const void *outer = xsl->setChain;
    xsl->setChain = &here;
    VxpsutProcessChildren(xsl, set, context, element, 1);
    xsl->setChain = outer;
}

// The value of xsl:attribute: its body run into a temporary text node of
// the working context, every other output target put aside.
void *x_value(VezXslCtx *xsl, VezXslNode *node, VezNode *context)
{
    VezCtx *savedRes = xsl->resctx;
    VezCtx *work = xsl->workctx;
    if (!work->document) VezCreateDocument(work);
    VezNode *temp = VezCreateTextNode(work, VxpsutKw(xsl, VXPS_KW_EMPTY));
    if (!temp) VezErrXSL(xsl, context, node->element, 314);
    xsl->resctx = work;
    VxpsutProcessChildren(xsl, node, context, temp, 1);
    const void *v = VezGetNodeValue(temp);
    if (!v) v = VxpsutKw(xsl, VXPS_KW_EMPTY);
    void *text = VxpsutTextCopy(xsl, work->mem, v, VxpsutTextBytes(xsl, v));
    VxpsutFreeXMLNode(xsl, temp, 0);
    xsl->resctx = savedRes;
    return text;
}

}  // namespace

// The URI a prefix is bound to on a result element or above it, from the
// declaration attributes of the result tree (NULL: not bound).  Result
// element names bind nothing by themselves: every prefix they use is
// declared by an attribute.
const void *vxpsASBoundURI(VezXslCtx *xsl, VezNode *element, const void *prefix)
{
    XmlCtx *x = x_resX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    void *head = VxpsutTextCat(xsl, xsl->workctx->mem, VxpsutKw(xsl, VXPS_KW_XMLNS), x_ascii(xsl, ":"));
    void *look = VxpsutTextCat(xsl, xsl->workctx->mem, head, prefix);
    for (VezNode *e = element; e && dom->GetNodeType(x, e) == VEZ_ELEMENT; e = dom->GetParentNode(x, e)) {
        VezList *attrs = dom->GetAttrs(x, e);
        for (uint32_t i = 0, n = dom->NumAttrs(x, e); i < n; ++i) {
            VezNode *a = dom->GetNodeMapItem(x, attrs, i);
            if (a && VxpsutTextEq(xsl, dom->GetNodeName(x, a), look)) return dom->GetNodeValue(x, a);
        }
    }
    return nullptr;
}

namespace {
// One name of a declaration's use-attribute-sets, resolved against that
// declaration's namespaces into the merged set's list.
struct x_UseArg {
    VezXslNode *set;
    VezNode    *element;
};
bool x_declUses(VezXslCtx *xsl, const void *token, void *arg)
{
    const x_UseArg *a = static_cast<const x_UseArg *>(arg);
    if (VezXslQName *qn = vxpsQNameCreate(xsl, xsl->ssctx, a->element, token, xsl->ownctx->mem))
        VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(a->set->params), qn);
    return true;
}
}  // namespace

void vxpsASMerge(VezXslCtx *xsl, VezXslNode *set, VezNode *element)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (!set->list) set->list = VxputMakeArray(xsl->ownctx, 8);
    VxputArrayRec *list = static_cast<VxputArrayRec *>(set->list);
    // Declarations of one import precedence form a group; the sets each
    // uses come before the members of its group, and a group of higher
    // precedence comes after those below it.  The declaration itself
    // stands for its uses in the list; the set's importlevel and priority
    // hold the group's precedence and where its next uses go.
    if (!list->count || set->importlevel != xsl->importcounter) {
        set->importlevel = xsl->importcounter;
        set->priority = static_cast<double>(list->count);
    }
    if (VxpsutAttr(xsl, element, VXPS_KW_A_USE_ATTRIBUTE_SETS)) {
        VxputAppendArray(xsl->ownctx, list, element);
        const uint64_t at = static_cast<uint64_t>(set->priority);
        for (uint64_t i = list->count - 1; i > at; --i) list->items[i] = list->items[i - 1];
        list->items[at] = element;
        set->priority += 1;
    }
    for (VezNode *c = dom->GetFirstChild(x, element); c; c = dom->GetNextSibling(x, c))
        if (dom->GetNodeType(x, c) != VEZ_COMMENT)
            VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(set->list), c);
}

void vxpsASTransformChildren(VezXslCtx *xsl, VezXslNode *set)
{
    if (set->flags & XSLNODE_BUILT) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VxputArrayRec *members = static_cast<VxputArrayRec *>(set->list);
    for (uint64_t i = 0; members && i < members->count; ++i) {
        VezNode *m = static_cast<VezNode *>(members->items[i]);
        uint32_t type = dom->GetNodeType(x, m);
        if (type == VEZ_TEXT || type == VEZ_CDATA) {
            if (VxpsutIsSpaces(xsl, dom->GetNodeValue(x, m))) continue;
            VezErrXSL(xsl, xsl->curnode, m, 302);
        }
        // Processing instructions of a stylesheet are passed over as its
        // comments are.
        if (type == VEZ_PI) continue;
        if (x_isXslt(xsl, m, "attribute-set")) {
            // The uses of one declaration, applied where it stands.
            VezXslNode *uses = VxpsutMakeXSLNode(xsl, XSLNODE_ATTRIBUTE_SET, m);
            uses->params = VxputMakeArray(xsl->ownctx, 8);
            x_UseArg arg = {uses, m};
            (void)VxpsutEachToken(xsl, VxpsutAttr(xsl, m, VXPS_KW_A_USE_ATTRIBUTE_SETS), x_declUses, &arg);
            uses->flags |= XSLNODE_PREPARED | XSLNODE_BUILT;
            VxpsutAppendXSLChild(set, uses);
            continue;
        }
        if (!x_isXslt(xsl, m, "attribute")) VezErrXSL(xsl, xsl->curnode, m, 302);
        VxpsutAppendXSLChild(set, VxpsutMakeXSLNode(xsl, XSLNODE_ATTRIBUTE, m));
    }
    set->flags |= XSLNODE_BUILT;
}

namespace {
// One name of use-attribute-sets, resolved against the element's
// namespaces into the node's list.
bool x_useAttrSet(VezXslCtx *xsl, const void *token, void *arg)
{
    VezXslNode *node = static_cast<VezXslNode *>(arg);
    if (VezXslQName *qn = vxpsQNameCreate(xsl, xsl->ssctx, node->element, token, xsl->ownctx->mem))
        VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(node->params), qn);
    return true;
}
}  // namespace

void vxpsASProcessUseAttrSets(VezXslCtx *xsl, VezXslNode *node, uint32_t inXslt)
{
    if (node->params || !node->element) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *value = inXslt ? dom->GetAttrNS(x, node->element, VxpsutKw(xsl, VXPS_KW_XSLT_URI),
                                                VxpsutKw(xsl, VXPS_KW_A_USE_ATTRIBUTE_SETS))
                               : VxpsutAttr(xsl, node->element, VXPS_KW_A_USE_ATTRIBUTE_SETS);
    if (!value) return;
    node->params = VxputMakeArray(xsl->ownctx, 8);
    (void)VxpsutEachToken(xsl, value, x_useAttrSet, node);
}

void vxpsASProcessAttrSets(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *element)
{
    x_applyList(xsl, static_cast<VxputArrayRec *>(node->params), context, element, nullptr);
}

// A set's child that stands for one declaration's use-attribute-sets.
void vxpsASProcessAction(VezXslCtx *xsl, VezXslNode *uses, VezNode *context, VezNode *element)
{
    x_applyList(xsl, static_cast<VxputArrayRec *>(uses->params), context, element,
                static_cast<const x_Chain *>(xsl->setChain));
}

void VxpsAttrTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    if (!node) VezErrXSL(xsl, xsl->curnode, nullptr, 314);
    if (node->flags & XSLNODE_BUILT) return;
    VxpsutTransformCharTemplate(xsl, node);
    node->flags |= XSLNODE_BUILT;
}

void VxpsAttrProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *element)
{
    if (!xsl || !node || !element) return;
    VezNode *se = node->element;
    if (!(node->flags & XSLNODE_PREPARED)) {
        node->nametext = VxpsutAttr(xsl, se, VXPS_KW_A_NAME);
        if (!node->nametext) VezErrXSL(xsl, context, se, 308, "name", "attribute");
        node->attrtext = VxpsutAttr(xsl, se, VXPS_KW_A_NAMESPACE);
        node->flags |= XSLNODE_PREPARED;
    }
    void *name = nullptr;
    VxpsutGetAttributeTemplateValue(xsl, node->nametext, context, se, &name);
    if (x_empty(xsl, name)) VezErrXSL(xsl, context, se, 303, VxpsutKw(xsl, VXPS_KW_EMPTY), "name");
    VxpsAttrTransformChildren(xsl, node);
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, nullptr, se, 1);
    void *prefix = nullptr;
    void *local = vxpgetqname(&xp, name, &prefix);
    // A name that is no QName, or "xmlns" itself, would write a broken or
    // a namespace-declaring attribute.
    if (!x_isNCName(xsl, local) || (prefix && !x_isNCName(xsl, prefix)) ||
        (!prefix && VxpsutTextEq(xsl, local, VxpsutKw(xsl, VXPS_KW_XMLNS))) ||
        (prefix && VxpsutTextEq(xsl, prefix, VxpsutKw(xsl, VXPS_KW_XMLNS))))
        VezErrXSL(xsl, context, se, 303, name, "name");
    const void *uri = nullptr;
    if (node->attrtext) {
        void *v = nullptr;
        VxpsutGetAttributeTemplateValue(xsl, node->attrtext, context, se, &v);
        uri = x_empty(xsl, v) ? nullptr : v;
        // namespace="" puts the attribute in no namespace, without prefix.
        if (!uri) prefix = nullptr;
    } else if (prefix) {
        uri = vxpgetns(&xp, xsl->ssctx, se, prefix);
        if (x_empty(xsl, uri)) VezErrXSL(xsl, context, se, 307, prefix);
    }
    bool xmlPrefix = prefix && VxpsutTextEq(xsl, prefix, VxpsutKw(xsl, VXPS_KW_XML));
    if (uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XMLNS_URI))) {
        prefix = x_ascii(xsl, "xml");
    } else if (uri) {
        // A prefix already bound to another namespace on the element or
        // above it is not rebound (that would move the element or its
        // other attributes): the attribute takes a generated one instead.
        // "xml" belongs to the XML namespace alone.
        const void *bound = prefix && !xmlPrefix ? vxpsASBoundURI(xsl, element, prefix) : nullptr;
        if (!prefix || xmlPrefix || (bound && !VxpsutTextEq(xsl, bound, uri))) {
            do {
                prefix = vxpsSSGetNewNamespacePrefix(xsl);
                bound = vxpsASBoundURI(xsl, element, prefix);
            } while (bound && !VxpsutTextEq(xsl, bound, uri));
        }
        if (!bound) x_declarePrefix(xsl, node, context, element, prefix, uri);
    }
    void *value = x_value(xsl, node, context);
    // Of two attributes of one name on an element the later one stays.
    XmlCtx *rx = x_resX(xsl);
    const XmlDomCb *rdom = XmlDomTable(rx);
    if (rdom->GetNodeType(rx, element) == VEZ_ELEMENT) {
        if (uri) rdom->RemoveAttrNS(rx, element, uri, local);
        else if (rdom->GetAttr(rx, element, local)) rdom->RemoveAttr(rx, element, local);
    }
    VezNode *a = VxpsutMakeXMLNode(xsl, nullptr, value, VEZ_ATTRIBUTE, uri ? prefix : nullptr, local, uri);
    if (!a) VezErrXSL(xsl, context, se, 314);
    VxpsutSetAttributeNode(xsl, node, context, element, a);
}
