// The result tree: result nodes made, appended and given text in the
// current output document context, namespace declarations decided, and
// the instructions that write to it: text, xsl:value-of, literal result
// elements, xsl:element, xsl:text, xsl:comment,
// xsl:processing-instruction and xsl:message.
//
// With a stream target the result is written as its nodes complete
// (vxpsutout.cpp); with a SAX target the driver hands the finished tree
// to it at the end of the run.
#include <cstdio>

#include "vekxsltint.h"

namespace {

XmlCtx *x_resX(VezXslCtx *xsl) { return xsl->resctx->xctx; }

uint32_t x_type(VezXslCtx *xsl, VezNode *n) { return XmlDomTable(x_resX(xsl))->GetNodeType(x_resX(xsl), n); }

void *x_ascii(VezXslCtx *xsl, const char *ascii)
{
    return VxpsutAsciiText(xsl, xsl->workctx->mem, ascii, strlen(ascii));
}

// Runs a body into a temporary node of the working context, with every
// other output target put aside; the caller frees the node.
VezNode *x_buildTemp(VezXslCtx *xsl, VezXslNode *node, VezNode *context, uint32_t textNode)
{
    VezCtx *savedRes = xsl->resctx;
    VezCtx *work = xsl->workctx;
    if (!work->document) VezCreateDocument(work);
    xsl->resctx = work;
    VezNode *temp = textNode ? VezCreateTextNode(work, VxpsutKw(xsl, VXPS_KW_EMPTY)) : VezCreateDocumentFragment(work);
    if (!temp) VezErrXSL(xsl, context, node->element, 314);
    VxpsutProcessChildren(xsl, node, context, temp, 1);
    xsl->resctx = savedRes;
    return temp;
}

void x_freeTemp(VezXslCtx *xsl, VezNode *temp)
{
    VezCtx *savedRes = xsl->resctx;
    xsl->resctx = xsl->workctx;
    VxpsutFreeXMLNode(xsl, temp, 0);
    xsl->resctx = savedRes;
}

bool x_contains(VezXslCtx *xsl, const void *text, VxpsKw kw)
{
    const uint8_t *t = static_cast<const uint8_t *>(text);
    const void *k = VxpsutKw(xsl, kw);
    size_t n = VxpsutTextBytes(xsl, text), m = VxpsutTextBytes(xsl, k);
    size_t step = VxpsU16(xsl) ? 2 : 1;
    for (size_t i = 0; i + m <= n; i += step)
        if (memcmp(t + i, k, m) == 0) return true;
    return false;
}

uint32_t x_lastChar(VezXslCtx *xsl, const void *text)
{
    size_t n = VxpsutTextBytes(xsl, text);
    if (!n) return 0;
    const uint8_t *t = static_cast<const uint8_t *>(text);
    if (VxpsU16(xsl)) return static_cast<const uint16_t *>(text)[n / 2 - 1];
    return t[n - 1];
}

// An NCName of the data encoding.
bool x_isNCName(VezXslCtx *xsl, const void *text)
{
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    uint32_t ch = VxpsutCurChar(xsl, &c);
    if (!ch || !(VxpsutIsLetter(xsl, ch) || ch == VxpsutCh(xsl, VXPS_CH_UNDER))) return false;
    for (; (ch = VxpsutCurChar(xsl, &c)) != 0; VxpsutCurNext(xsl, &c))
        if (!VxpsutIsNameChar(xsl, ch) || ch == VxpsutCh(xsl, VXPS_CH_COLON)) return false;
    return true;
}

// "xml" in any case.
bool x_isXmlName(VezXslCtx *xsl, const void *text)
{
    if (VxpsutTextBytes(xsl, text) != 3 * VxpsutTermBytes(xsl)) return false;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    const char *want = "xml";
    for (int i = 0; i < 3; ++i, VxpsutCurNext(xsl, &c)) {
        uint32_t ch = VxpsutCurChar(xsl, &c);
        if (ch != VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(want[i])) &&
            ch != VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(want[i] - 32)))
            return false;
    }
    return true;
}

// Adds xmlns or xmlns:prefix = uri on a result element.
void x_declare(VezXslCtx *xsl, VezNode *elem, const void *prefix, const void *uri)
{
    VezMemCtx *m = xsl->workctx->mem;
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    void *name = nullptr;
    if (prefix) {
        void *colon = VxpsutTextCat(xsl, m, xmlns, x_ascii(xsl, ":"));
        name = VxpsutTextCat(xsl, m, colon, prefix);
    }
    VezNode *a = VxpsutMakeXMLNode(xsl, name ? name : xmlns, uri, VEZ_ATTRIBUTE, nullptr, nullptr,
                                   VxpsutKw(xsl, VXPS_KW_XMLNS_NS));
    if (a) VxpsutSetAttributeNode(xsl, xsl->curinst, xsl->curnode, elem, a);
}

// Declares prefix (NULL: the default namespace) = uri on elem unless the
// nearest declaration in the result already says the same.
void x_needNS(VezXslCtx *xsl, VezNode *elem, const void *prefix, const void *uri)
{
    if (!uri) return;
    if (prefix) {
        if (vxpsutCheckNS(xsl, elem, prefix, uri, 1)) x_declare(xsl, elem, prefix, uri);
    } else if (vxpsutCheckNS(xsl, elem, VxpsutKw(xsl, VXPS_KW_XMLNS), uri, 0)) {
        x_declare(xsl, elem, nullptr, uri);
    }
}

bool x_isXsltUri(VezXslCtx *xsl, const void *uri)
{
    return uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI));
}

// The attribute sets an element names (the attribute in the XSLT
// namespace on a literal result element), applied before the element's
// own attributes so that those win.
void x_useAttrSets(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *el, const void *sets, uint32_t inXslt)
{
    if (!sets) return;
    vxpsASProcessUseAttrSets(xsl, node, inXslt);
    vxpsASProcessAttrSets(xsl, node, context, el);
}

void x_literal(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *se = node->element;
    if (!(node->flags & XSLNODE_PREPARED)) {
        node->flags |= XSLNODE_PREPARED;
        node->attrtext = dom->GetAttrNS(x, se, VxpsutKw(xsl, VXPS_KW_XSLT_URI), VxpsutKw(xsl, VXPS_KW_A_USE_ATTRIBUTE_SETS));
    }
    const void *uri = dom->GetNodeURI(x, se);
    if (uri && !*static_cast<const uint8_t *>(uri) && !(VxpsU16(xsl) && static_cast<const uint8_t *>(uri)[1])) uri = nullptr;
    const void *ename = dom->GetNodeName(x, se);
    bool nullAliased = false;
    void *prefixed = nullptr;
    if (uri) {
        const void *alias = vxpsSSGetNSAlias(xsl, uri);
        // An alias to #default names the element without a prefix.
        if (alias && vxpsSSNSAliasToDefault(xsl, uri)) ename = dom->GetNodeLocal(x, se);
        if (alias) uri = VxpsutTextBytes(xsl, alias) ? alias : nullptr;
    } else if (const void *alias = vxpsSSGetNSAlias(xsl, VxpsutKw(xsl, VXPS_KW_EMPTY))) {
        // The null namespace aliased (stylesheet-prefix="#default" where
        // no default namespace is declared): the element takes the result
        // namespace under a prefix bound to it here, or else as the
        // default namespace.
        if (VxpsutTextBytes(xsl, alias)) {
            uri = alias;
            nullAliased = true;
            const void *pfx = nullptr, *puri = nullptr;
            for (void *pair = dom->GetFirstPfnsPair(x, se, &pfx, &puri); pair && nullAliased;
                 pair = dom->GetNextPfnsPair(x, pair, &pfx, &puri)) {
                if (!pfx || !puri || !VxpsutTextEq(xsl, puri, alias)) continue;
                // The run's memory holds the name until the node has copied it.
                void *colon = x_ascii(xsl, ":"), *head = VxpsutTextCat(xsl, xsl->workctx->mem, pfx, colon);
                prefixed = VxpsutTextCat(xsl, xsl->workctx->mem, head, ename);
                VezMemFree(xsl->workctx->mem, head);
                VezMemFree(xsl->workctx->mem, colon);
                ename = prefixed;
                nullAliased = false;
            }
        }
    }
    VezNode *el = VxpsutMakeXMLNode(xsl, ename, nullptr, VEZ_ELEMENT, nullptr, nullptr, uri);
    if (!el) VezErrXSL(xsl, context, se, 314);
    if (prefixed) VezMemFree(xsl->workctx->mem, prefixed);
    if (nullAliased) x_needNS(xsl, el, nullptr, uri);
    VxpsutAppendChild(xsl, context, se, parent, el);
    x_useAttrSets(xsl, node, context, el, node->attrtext, 1);
    VezList *attrs = dom->GetAttrs(x, se);
    uint32_t count = dom->NumAttrs(x, se);
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = dom->GetNodeMapItem(x, attrs, i);
        if (!a) continue;
        const void *auri = dom->GetNodeURI(x, a);
        const void *aname = dom->GetNodeName(x, a);
        const void *alocal = dom->GetNodeLocal(x, a);
        void *aprefix = dom->GetNodePrefix(x, a);
        if (x_isXsltUri(xsl, auri)) continue;
        if ((aprefix && VxpsutTextEq(xsl, aprefix, xmlns)) || (alocal && VxpsutTextEq(xsl, alocal, xmlns)) ||
            (aname && VxpsutTextEq(xsl, aname, xmlns)))
            continue;
        void *value = nullptr;
        VxpsutGetAttributeTemplateValue(xsl, dom->GetNodeValue(x, a), context, se, &value);
        if (auri) {
            // An attribute has no default namespace: aliased to the null
            // namespace it loses its prefix, else it keeps it.
            const void *alias = vxpsSSGetNSAlias(xsl, auri);
            if (alias && !VxpsutTextBytes(xsl, alias)) aname = alocal;
            if (alias) auri = VxpsutTextBytes(xsl, alias) ? alias : nullptr;
        }
        VezNode *na = VxpsutMakeXMLNode(xsl, aname, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY), VEZ_ATTRIBUTE,
                                        nullptr, nullptr, auri);
        // The node holds a copy: the value's block is not kept for the
        // rest of the run.
        if (value) VezMemFree(xsl->workctx->mem, value);
        if (na) VxpsutSetAttributeNode(xsl, node, context, el, na);
    }
    const void *def = dom->GetDefaultNS(x, se);
    if (def && VxpsutTextBytes(xsl, def) && !x_isXsltUri(xsl, def)) {
        const void *alias = vxpsSSGetNSAlias(xsl, def);
        if (!alias || VxpsutTextBytes(xsl, alias)) x_needNS(xsl, el, nullptr, alias ? alias : def);
    }
    const void *pfx = nullptr, *puri = nullptr;
    for (void *pair = dom->GetFirstPfnsPair(x, se, &pfx, &puri); pair; pair = dom->GetNextPfnsPair(x, pair, &pfx, &puri)) {
        if (!pfx || !puri || x_isXsltUri(xsl, puri)) continue;
        const void *alias = vxpsSSGetNSAlias(xsl, puri);
        // A namespace aliased to #default is declared as the default one,
        // and under its prefix too for the attributes that keep it; the
        // null namespace is not declared at all.
        if (alias && vxpsSSNSAliasToDefault(xsl, puri)) {
            if (!VxpsutTextBytes(xsl, alias)) continue;
            x_needNS(xsl, el, nullptr, alias);
        }
        x_needNS(xsl, el, pfx, alias ? alias : puri);
    }
    VxpsutProcessChildren(xsl, node, context, el, 1);
}

void x_element(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *se = node->element;
    if (!(node->flags & XSLNODE_PREPARED)) {
        node->flags |= XSLNODE_PREPARED;
        node->nametext = VxpsutAttr(xsl, se, VXPS_KW_A_NAME);
        node->attrtext = VxpsutAttr(xsl, se, VXPS_KW_A_USE_ATTRIBUTE_SETS);
        if (!node->nametext) VezErrXSL(xsl, context, se, 308, "name", "element");
    }
    void *name = nullptr;
    VxpsutGetAttributeTemplateValue(xsl, node->nametext, context, se, &name);
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, nullptr, se, 1);
    void *prefix = nullptr;
    void *local = name ? vxpgetqname(&xp, name, &prefix) : nullptr;
    if (!local || !x_isNCName(xsl, local) || (prefix && !x_isNCName(xsl, prefix)))
        VezErrXSL(xsl, context, se, 303, name ? name : VxpsutKw(xsl, VXPS_KW_EMPTY), "name");
    const void *nsattr = VxpsutAttr(xsl, se, VXPS_KW_A_NAMESPACE);
    const void *uri = nullptr;
    if (nsattr) {
        void *v = nullptr;
        VxpsutGetAttributeTemplateValue(xsl, nsattr, context, se, &v);
        uri = v && VxpsutTextBytes(xsl, v) ? v : nullptr;
        // A name in a namespace needs a prefix bound to it: the generated
        // one when the name has none.
        if (uri && !prefix) prefix = vxpsSSGetNewNamespacePrefix(xsl);
        if (!uri) prefix = nullptr;
    } else if (prefix) {
        uri = vxpgetns(&xp, xsl->ssctx, se, prefix);
        if (!uri || !VxpsutTextBytes(xsl, uri)) VezErrXSL(xsl, context, se, 307, prefix);
    } else {
        const void *def = dom->GetDefaultNS(x, se);
        uri = def && VxpsutTextBytes(xsl, def) ? def : nullptr;
    }
    VezNode *el = VxpsutMakeXMLNode(xsl, nullptr, nullptr, VEZ_ELEMENT, prefix, local, uri);
    if (!el) VezErrXSL(xsl, context, se, 314);
    VxpsutAppendChild(xsl, context, se, parent, el);
    if (uri) x_needNS(xsl, el, prefix, uri);
    else if (!vxpsutCheckNS(xsl, parent && x_type(xsl, parent) == VEZ_ELEMENT ? parent : nullptr,
                            VxpsutKw(xsl, VXPS_KW_XMLNS), VxpsutKw(xsl, VXPS_KW_EMPTY), 0)) {
        // in no namespace already
    } else if (parent && x_type(xsl, parent) == VEZ_ELEMENT) {
        XmlCtx *rx = x_resX(xsl);
        const void *pd = XmlDomTable(rx)->GetAttr(rx, parent, VxpsutKw(xsl, VXPS_KW_XMLNS));
        for (VezNode *p = parent; !pd && p && x_type(xsl, p) == VEZ_ELEMENT; p = XmlDomTable(rx)->GetParentNode(rx, p))
            pd = XmlDomTable(rx)->GetAttr(rx, p, VxpsutKw(xsl, VXPS_KW_XMLNS));
        if (pd && VxpsutTextBytes(xsl, pd)) x_declare(xsl, el, nullptr, VxpsutKw(xsl, VXPS_KW_EMPTY));
    }
    x_useAttrSets(xsl, node, context, el, node->attrtext, 0);
    VxpsutProcessChildren(xsl, node, context, el, 1);
}

// The message text as UTF-8 for the process's standard output.
void x_printMessage(VezXslCtx *xsl, const void *text)
{
    XmlCtx *x = VxpsX(xsl);
    pdnlGlobal g = *x->nlsGlobal;
    size_t bytes = VxpsutTextBytes(xsl, text);
    size_t room = 3 * bytes + 4;
    char *out = static_cast<char *>(VezMemAlloc(xsl->workctx->mem, &vez_mt_char, room, 0));
    long n;
    if (VxpsU16(xsl)) {
        n = pdnlgu2t(out, PDNL_CSID_UTF8, room - 1, static_cast<const uint16_t *>(text), bytes / 2, 0, &g);
    } else {
        n = pdnlgcnv(out, PDNL_CSID_UTF8, room - 1, text, x->dataLid->csid, bytes, &g);
    }
    out[n > 0 ? static_cast<size_t>(n) : 0] = 0;
    fprintf(stdout, "Message: %s\n", out);
    fflush(stdout);
    VezMemFree(xsl->workctx->mem, out);
}

}  // namespace

// ---- Result nodes ------------------------------------------------------------------------------

VezNode *VxpsutMakeXMLNode(VezXslCtx *xsl, const void *qname, const void *value, uint32_t type, const void *prefix,
                           const void *local, const void *uri)
{
    VezCtx *r = xsl->resctx;
    VezMemCtx *m = r->mem;
    const void *name = qname;
    if (!name && local) {
        if (prefix) {
            void *head = VxpsutTextCat(xsl, xsl->workctx->mem, prefix, x_ascii(xsl, ":"));
            name = VxpsutTextCat(xsl, xsl->workctx->mem, head, local);
        } else {
            name = local;
        }
    }
    // The result keeps copies in its own memory: the texts given may be
    // values of the run that are freed before the result is.
    if (name) name = VxpsutTextCopy(xsl, m, name, VxpsutTextBytes(xsl, name));
    if (value) value = VxpsutTextCopy(xsl, m, value, VxpsutTextBytes(xsl, value));
    if (uri) uri = VxpsutTextCopy(xsl, m, uri, VxpsutTextBytes(xsl, uri));
    VezNode *n = nullptr;
    switch (type) {
    case VEZ_ELEMENT: n = VezCreateElementNS(r, uri, name); break;
    case VEZ_ATTRIBUTE: n = VezCreateAttributeNS(r, uri, name, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY)); break;
    case VEZ_TEXT: n = VezCreateTextNode(r, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY)); break;
    case VEZ_CDATA: n = VezCreateCDATASection(r, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY)); break;
    case VEZ_PI: n = VezCreateProcessingInstruction(r, name, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY)); break;
    case VEZ_COMMENT: n = VezCreateComment(r, value ? value : VxpsutKw(xsl, VXPS_KW_EMPTY)); break;
    case VEZ_FRAGMENT: return VezCreateDocumentFragment(r);
    default: break;
    }
    // The node owns the copies it holds, so that freeing it frees them;
    // copies it made of its own are not needed.
    if (n && name && name != qname && name != local) {
        if (n->name == name) n->flags |= VEZ_NF_OWN_NAME;
        else VezMemFree(m, const_cast<void *>(name));
    }
    if (n && value) {
        if (n->value == value) n->flags |= VEZ_NF_OWN_VALUE;
        else if (type != VEZ_ATTRIBUTE) VezMemFree(m, const_cast<void *>(value));
    }
    return n;
}

VezNode *VxpsutCloneNode(VezXslCtx *xsl, VezNode *node)
{
    // A copy goes one level down per level of the source, which may be
    // nested deeper than the run's stack allows.
    if (VezStackLow()) VezErrXSL(xsl, node, nullptr, VXPSERR_TPL_DEPTH, xsl->nesting);
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    uint32_t type = dom->GetNodeType(x, node);
    VezNode *copy = VxpsutMakeXMLNode(xsl, dom->GetNodeName(x, node), dom->GetNodeValue(x, node), type, nullptr,
                                      nullptr, dom->GetNodeURI(x, node));
    if (!copy) return nullptr;
    if (type == VEZ_ELEMENT) {
        VezList *attrs = dom->GetAttrs(x, node);
        for (uint32_t i = 0, n = dom->NumAttrs(x, node); i < n; ++i) {
            VezNode *a = dom->GetNodeMapItem(x, attrs, i);
            VezNode *ac = a ? VxpsutCloneNode(xsl, a) : nullptr;
            if (ac) VezSetAttributeNodeNS(xsl->resctx, copy, ac, nullptr);
        }
    }
    if (type == VEZ_ELEMENT || type == VEZ_FRAGMENT)
        for (VezNode *c = dom->GetFirstChild(x, node); c; c = dom->GetNextSibling(x, c)) {
            VezNode *cc = VxpsutCloneNode(xsl, c);
            if (cc) VezAppendChild(xsl->resctx, copy, cc);
        }
    return copy;
}

void VxpsutAppendChild(VezXslCtx *xsl, VezNode *src, VezNode *ssnode, VezNode *parent, VezNode *child)
{
    uint32_t t = parent ? x_type(xsl, parent) : static_cast<uint32_t>(VEZ_NONE);
    if (t != VEZ_ELEMENT && t != VEZ_FRAGMENT) VezErrXSL(xsl, src, ssnode, 314);
    // A streamed parent's earlier children can no longer change: they are
    // written and freed before the new one joins.
    bool streamed = VxpsutIsStreamed(xsl, parent);
    if (streamed) VxpsutStreamBeforeContent(xsl, parent);
    else if (t == VEZ_ELEMENT) VxpsutMakeAttrsUnacceptable(xsl, parent);
    if (VezAppendChild(xsl->resctx, parent, child) != 0) VezErrXSL(xsl, src, ssnode, 314);
    if (streamed) VxpsutStreamAdopt(xsl, parent, child);
}

void VxpsutAddText(VezXslCtx *xsl, VezNode *parent, const void *text, uint32_t noescape)
{
    if (!text || !VxpsutTextBytes(xsl, text) || !parent) return;
    uint32_t t = x_type(xsl, parent);
    if (t == VEZ_ATTRIBUTE || t == VEZ_PI || t == VEZ_COMMENT) VezErrXSL(xsl, xsl->curnode, nullptr, 314);
    if (t == VEZ_TEXT || t == VEZ_CDATA) {
        VezAppendData(xsl->resctx, parent, text);
        return;
    }
    if (VxpsutIsStreamed(xsl, parent)) {
        // Text is not kept: it goes out as soon as what came before it has.
        VxpsutStreamBeforeContent(xsl, parent);
        VxpsutWriteText(xsl, parent, text, noescape);
        return;
    }
    if (t == VEZ_ELEMENT) VxpsutMakeAttrsUnacceptable(xsl, parent);
    VezNode *last = VezGetLastChild(parent);
    if (last && (last->type == VEZ_TEXT || last->type == VEZ_CDATA)) {
        VezAppendData(xsl->resctx, last, text);
        return;
    }
    VezNode *n = VxpsutMakeXMLNode(xsl, nullptr, text, VEZ_TEXT, nullptr, nullptr, nullptr);
    if (!n) VezErrXSL(xsl, xsl->curnode, nullptr, 314);
    VxpsutAppendChild(xsl, xsl->curnode, xsl->curinst ? xsl->curinst->element : nullptr, parent, n);
}

// With a DOM result, nothing is written before the run ends: closing an
// element only marks that no attribute may follow.
void VxpsutKickPreviousSiblings(VezXslCtx *xsl, VezNode *node)
{
    if (node && x_type(xsl, node) == VEZ_ELEMENT) VxpsutMakeAttrsUnacceptable(xsl, node);
}

void VxpsutMakeAttrsUnacceptable(VezXslCtx *, VezNode *element)
{
    if (element) element->line |= 0x10000000u;
}

uint32_t VxpsutSetAttributeNode(VezXslCtx *xsl, VezXslNode *ssnode, VezNode *src, VezNode *element, VezNode *attr)
{
    if (!element || x_type(xsl, element) != VEZ_ELEMENT)
        VezErrXSL(xsl, src, ssnode ? ssnode->element : nullptr, 314);
    // Once content has been added the start tag is closed (and, streamed,
    // already written).
    if (element->line & 0x10000000u) VezErrXSL(xsl, src, ssnode ? ssnode->element : nullptr, 320);
    VezNode *prev = nullptr;
    return VezSetAttributeNodeNS(xsl->resctx, element, attr, &prev);
}

uint32_t vxpsutCheckNS(VezXslCtx *xsl, VezNode *element, const void *name, const void *uri, uint32_t prefixFlag)
{
    if (!name || !uri) return 0;
    if (!element) return 1;
    VezMemCtx *m = xsl->workctx->mem;
    const void *look = name;
    if (prefixFlag) {
        size_t room = VxpsU16(xsl) ? 512 : (VxpsMulti(xsl) ? 246 : 256);
        if (VxpsutTextBytes(xsl, name) + 6 * VxpsutTermBytes(xsl) > room)
            VezErrXSL(xsl, xsl->curnode, nullptr, VXPSERR_URL, "namespace declaration", 256u);
        void *head = VxpsutTextCat(xsl, m, VxpsutKw(xsl, VXPS_KW_XMLNS), x_ascii(xsl, ":"));
        look = VxpsutTextCat(xsl, m, head, name);
    }
    XmlCtx *x = x_resX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    for (VezNode *e = element; e && dom->GetNodeType(x, e) == VEZ_ELEMENT; e = dom->GetParentNode(x, e)) {
        VezList *attrs = dom->GetAttrs(x, e);
        for (uint32_t i = 0, n = dom->NumAttrs(x, e); i < n; ++i) {
            VezNode *a = dom->GetNodeMapItem(x, attrs, i);
            if (a && VxpsutTextEq(xsl, dom->GetNodeName(x, a), look))
                return VxpsutTextEq(xsl, dom->GetNodeValue(x, a), uri) ? 0 : 1;
        }
    }
    return 1;
}

uint32_t vxpsutXmlnsAttrExist(VezXslCtx *xsl, VezNode *element, VezNode *attr)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    if (!attr || !VxpsutTextEq(xsl, dom->GetNodeName(x, attr), xmlns)) return 0;
    VezList *attrs = dom->GetAttrs(x, element);
    for (uint32_t i = 0, n = dom->NumAttrs(x, element); i < n; ++i) {
        VezNode *a = dom->GetNodeMapItem(x, attrs, i);
        if (a && VxpsutTextEq(xsl, dom->GetNodeName(x, a), xmlns)) return 1;
    }
    return 0;
}

// ---- Text and white space ------------------------------------------------------------------------

uint32_t VxpsTextGetXSLWSPreseverence(VezXslCtx *xsl, VezXslNode *inst)
{
    if (inst->flags & XSLNODE_WSDONE) return (inst->flags & XSLNODE_PRESERVE) ? 1 : 0;
    if (!inst->element) return 0;
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezXslNode *i = inst;
    VezNode *d = inst->element;
    VezXslNode *stop = nullptr;
    uint32_t answer = 0;
    for (;;) {
        if (i && ((i->flags & XSLNODE_WSDONE) || i->kind == XSLNODE_TEXT)) {
            answer = i->kind == XSLNODE_TEXT ? 1 : ((i->flags & XSLNODE_PRESERVE) ? 1 : 0);
            stop = i;
            break;
        }
        const void *sp = d && dom->GetNodeType(x, d) == VEZ_ELEMENT ? dom->GetAttr(x, d, VxpsutKw(xsl, VXPS_KW_XML_SPACE))
                                                                     : nullptr;
        if (sp) {
            answer = VxpsutTextEq(xsl, sp, VxpsutKw(xsl, VXPS_KW_PRESERVE)) ? 1 : 0;
            stop = i;
            break;
        }
        d = d ? dom->GetXSLParentNode(x, d) : nullptr;
        if (!d) break;
        if (i) {
            i = i->parent;
            // The nodes above may stand for other elements (the template
            // of a literal result stylesheet): walk the elements alone.
            if (i && i->element != d) i = nullptr;
        }
    }
    for (VezXslNode *c = inst; c; c = c->parent) {
        if (c->element && !(c->flags & XSLNODE_WSDONE)) {
            c->flags |= XSLNODE_WSDONE;
            if (answer) c->flags |= XSLNODE_PRESERVE;
            else c->flags &= ~static_cast<uint32_t>(XSLNODE_PRESERVE);
        }
        if (c == stop) break;
        if (stop == nullptr) break;
    }
    return answer;
}

void VxpsTextProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *parent)
{
    VezXslNode *owner = node->parent;
    if (!(node->flags & XSLNODE_PREPARED)) {
        if (VxpsutIsSpaces(xsl, node->valuetext) && owner && !VxpsTextGetXSLWSPreseverence(xsl, owner)) {
            if (node->prev) node->prev->next = node->next;
            else owner->firstchild = node->next;
            if (node->next) node->next->prev = node->prev;
            else owner->lastchild = node->prev;
            owner->nchildren--;
            VxpsutFreeXSLNode(xsl, node);
            return;
        }
        node->flags |= XSLNODE_PREPARED;
    }
    VxpsutAddText(xsl, parent, node->valuetext, owner && (owner->flags & XSLNODE_NOESCAPE) ? 1u : 0u);
}

// ---- xsl:value-of --------------------------------------------------------------------------------

void vxpsVOProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    if (node->parent == xsl->ss->builtinTextRule) {
        XmlCtx *x = xsl->srcctx->xctx;
        VxpsutAddText(xsl, parent, XmlDomTable(x)->GetNodeValue(x, context), 0);
        return;
    }
    if (!node->parsed && node->attrtext) {
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
        const void *text = node->attrtext;
        node->parsed = vxpparseexpr(&cp, &text, nullptr);
        node->flags |= XSLNODE_SELECT;
    }
    if (!node->parsed) return;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, vxpsSSGetCurrentCtx(xsl), node->element, 1);
    VezXPathObject *v = vxpevalexpr(&xp, static_cast<VezXPathExpr *>(node->parsed), nullptr);
    if (v->type != XPOBJ_STRING) v = vxpxpstring(&xp, v);
    VxpsutAddText(xsl, parent, v->value.string, node->flags & XSLNODE_NOESCAPE);
    vxpxpfreexobj(&xp, v);
}

// ---- Element creation ----------------------------------------------------------------------------

void VxpsElemProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    uint32_t kind = node->kind;
    if (kind != XSLNODE_ELEMENT && kind != XSLNODE_LITERAL && kind != XSLNODE_TEXT && kind != XSLNODE_PI &&
        kind != XSLNODE_COMMENT && kind != XSLNODE_MESSAGE)
        return;
    if (!(node->flags & XSLNODE_BUILT)) VxpsutTransformChildren(xsl, node);
    VezNode *se = node->element;
    switch (kind) {
    case XSLNODE_LITERAL: x_literal(xsl, node, context, parent); return;
    case XSLNODE_ELEMENT: x_element(xsl, node, context, parent); return;
    case XSLNODE_TEXT:
        if (!(node->flags & XSLNODE_PREPARED)) {
            node->flags |= XSLNODE_PREPARED;
            const void *doe = VxpsutAttr(xsl, se, VXPS_KW_A_DOE);
            if (doe && VxpsutTextEq(xsl, doe, VxpsutKw(xsl, VXPS_KW_YES))) node->flags |= XSLNODE_NOESCAPE;
        }
        VxpsutProcessChildren(xsl, node, context, parent, 1);
        return;
    default: break;
    }
    VezNode *temp = x_buildTemp(xsl, node, context, kind != XSLNODE_MESSAGE);
    const void *content;
    if (kind == XSLNODE_MESSAGE) {
        uint32_t allocated = 0;
        content = VxpsutGetText(xsl, xsl->workctx, temp, &allocated, 0);
    } else {
        content = VezGetNodeValue(temp);
    }
    if (!content) content = VxpsutKw(xsl, VXPS_KW_EMPTY);
    // Copy the text out before the temporary node goes.
    void *text = VxpsutTextCopy(xsl, xsl->workctx->mem, content, VxpsutTextBytes(xsl, content));
    x_freeTemp(xsl, temp);
    if (kind == XSLNODE_PI) {
        // Empty data is allowed; "?>" would end the instruction early.
        if (x_contains(xsl, text, VXPS_KW_PI_GT)) VezErrXSL(xsl, context, se, 312, text);
        const void *nameAvt = VxpsutAttr(xsl, se, VXPS_KW_A_NAME);
        if (!nameAvt) VezErrXSL(xsl, context, se, 308, "name", "processing-instruction");
        void *target = nullptr;
        VxpsutGetAttributeTemplateValue(xsl, nameAvt, context, se, &target);
        if (!target || !x_isNCName(xsl, target) || x_isXmlName(xsl, target))
            VezErrXSL(xsl, context, se, 303, target ? target : VxpsutKw(xsl, VXPS_KW_EMPTY), "name");
        VezNode *pi = VxpsutMakeXMLNode(xsl, target, text, VEZ_PI, nullptr, nullptr, nullptr);
        if (!pi) VezErrXSL(xsl, context, se, 314);
        VxpsutAppendChild(xsl, context, se, parent, pi);
    } else if (kind == XSLNODE_COMMENT) {
        // Empty comments are allowed; "--" or a final "-" would not
        // read back as the same comment.
        if (x_contains(xsl, text, VXPS_KW_DASHDASH) || x_lastChar(xsl, text) == VxpsutCh(xsl, VXPS_CH_MINUS))
            VezErrXSL(xsl, context, se, 313, text);
        VezNode *c = VxpsutMakeXMLNode(xsl, nullptr, text, VEZ_COMMENT, nullptr, nullptr, nullptr);
        if (!c) VezErrXSL(xsl, context, se, 314);
        VxpsutAppendChild(xsl, context, se, parent, c);
    } else {
        x_printMessage(xsl, text);
        const void *term = VxpsutAttr(xsl, se, VXPS_KW_A_TERMINATE);
        if (term && VxpsutTextEq(xsl, term, VxpsutKw(xsl, VXPS_KW_YES)))
            VezErrXSL(xsl, context, se, VXPSERR_TERMINATED);
    }
}
