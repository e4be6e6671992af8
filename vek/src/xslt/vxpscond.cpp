// Named templates called with parameters (xsl:call-template), and the
// conditions xsl:if and xsl:choose with its xsl:when and xsl:otherwise.
#include "vekxsltint.h"

namespace {

// Runs stylesheet instructions that call a named template or choose content by a condition. Each
// instruction is set up on first use and remembers this in its node's flags: XSLNODE_BUILT once
// its child nodes exist, XSLNODE_PREPARED once its name or test has been resolved. The process
// functions trigger that setup themselves, so later runs of the same node go straight to
// evaluation. Conditions are evaluated afresh against the context node each time, and output goes
// under the parent passed in.
XmlCtx *x_ssX(VezXslCtx *xsl) { return xsl->ssctx->xctx; }

// An element of the XSLT namespace with the local name given.
bool x_isXslt(VezXslCtx *xsl, VezNode *n, const char *local)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (dom->GetNodeType(x, n) != VEZ_ELEMENT) return false;
    const void *uri = dom->GetNodeURI(x, n);
    const void *l = dom->GetNodeLocal(x, n);
    // A node without a namespace URI or local name never matches, so a plain "when" element is not
    // taken for the instruction.
    if (!uri || !l || !VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI))) return false;
    // The comparison text is a temporary in working memory and is freed before returning, as this
    // runs for many children.
    void *t = VxpsutAsciiText(xsl, xsl->workctx->mem, local, strlen(local));
    bool eq = VxpsutTextEq(xsl, l, t);
    VezMemFree(xsl->workctx->mem, t);
    return eq;
}

// Comments, processing instructions and white-space text stand anywhere
// among the children of an instruction without counting.
bool x_passedOver(VezXslCtx *xsl, VezNode *c)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    uint32_t type = dom->GetNodeType(x, c);
    if (type == VEZ_COMMENT || type == VEZ_PI) return true;
    // CDATA counts as text here: a section holding only spaces is passed over, one holding "a" is
    // not.
    return (type == VEZ_TEXT || type == VEZ_CDATA) && VxpsutIsSpaces(xsl, dom->GetNodeValue(x, c));
}

}  // namespace

// ---- xsl:call-template -------------------------------------------------------------------------

void vxpsCaTTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    // Without this guard a second call would append the same with-param nodes again.
    if (node->flags & XSLNODE_BUILT) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    for (VezNode *c = node->element ? dom->GetFirstChild(x, node->element) : nullptr; c;
         c = dom->GetNextSibling(x, c)) {
        if (x_passedOver(xsl, c)) continue;
        if (!x_isXslt(xsl, c, "with-param")) VezErrXSL(xsl, xsl->curnode, c, 302);
        // Each with-param becomes a node of kind XSLNODE_VARIABLE, the kind vxpsCaTProcessAction
        // collects as parameters.
        VezXslNode *w = VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, c);
        if (!w) VezErrXSL(xsl, xsl->curnode, c, 308, "name", "with-param");
        VxpsutAppendXSLChild(node, w);
    }
    node->flags |= XSLNODE_BUILT;
}

void vxpsCaTProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    vxpsCaTTransformChildren(xsl, node);
    // Name lookup and parameter collection happen once per node; later calls reuse the template
    // kept in node->list.
    if (!(node->flags & XSLNODE_PREPARED)) {
        node->nametext = VxpsutAttr(xsl, node->element, VXPS_KW_A_NAME);
        if (!node->nametext) VezErrXSL(xsl, context, node->element, 308, "name", "call-template");
        // The name comes from ownctx memory, not the working context, because the node keeps it.
        node->qname = vxpsQNameCreate(xsl, xsl->ssctx, node->element, node->nametext, xsl->ownctx->mem);
        VezXslNode *tpl = node->qname ? vxpsSSGetNamedTemplate(xsl, node->qname->expanded) : nullptr;
        // A call that cannot reach its template is an error of the
        // stylesheet, never a silent gap in the output.
        if (!tpl) VezErrXSL(xsl, context, node->element, VXPSERR_NO_TEMPLATE, node->nametext);
        node->list = tpl;
        for (VezXslNode *c = node->firstchild; c; c = c->next) {
            if (c->kind != XSLNODE_VARIABLE) continue;
            if (!node->params) node->params = VxputMakeArray(xsl->ownctx, 8);
            VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(node->params), c);
        }
        node->flags |= XSLNODE_PREPARED;
    }
    VezXslNode *tpl = static_cast<VezXslNode *>(node->list);
    // The parameters are evaluated in the caller's scope; the current node
    // list stays the caller's, so position() and last() are its own.
    vxpsTPLSetParams(xsl, context, static_cast<VxputArrayRec *>(node->params));
    // The template has to run between setting and resetting the parameters, which is how it sees
    // this call's values.
    vxpsTPLProcessAction(xsl, tpl, context, parent);
    vxpsTPLResetParams(xsl);
}

// ---- xsl:if, xsl:choose, xsl:when, xsl:otherwise ------------------------------------------------

void VxpsCondTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    if (node->flags & XSLNODE_BUILT) return;
    // xsl:if, xsl:when and xsl:otherwise hold an ordinary template body; only xsl:choose restricts
    // its children.
    if (node->kind != XSLNODE_CHOOSE) {
        VxpsutTransformTemplate(xsl, node);
        node->flags |= XSLNODE_BUILT;
        return;
    }
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    int whens = 0, otherwise = 0;
    // This first pass stops at the first xsl:when. A choose holding only xsl:otherwise is thus
    // reported as 310 for the missing when, before the second pass could report 302 for the
    // otherwise.
    for (VezNode *c = node->element ? dom->GetFirstChild(x, node->element) : nullptr; c && !whens;
         c = dom->GetNextSibling(x, c))
        if (x_isXslt(xsl, c, "when")) whens = 1;
    if (!whens) VezErrXSL(xsl, xsl->curnode, node->element, 310, "when", "choose");
    whens = 0;
    for (VezNode *c = node->element ? dom->GetFirstChild(x, node->element) : nullptr; c;
         c = dom->GetNextSibling(x, c)) {
        if (x_passedOver(xsl, c)) continue;
        // Order is enforced by the two counters: in when, otherwise, when, the last one finds
        // otherwise set and falls through to error 302, as would a second otherwise.
        if (x_isXslt(xsl, c, "when") && !otherwise) {
            whens++;
            VxpsutAppendXSLChild(node, VxpsutMakeXSLNode(xsl, XSLNODE_WHEN, c));
        } else if (x_isXslt(xsl, c, "otherwise") && whens && !otherwise) {
            otherwise = 1;
            VxpsutAppendXSLChild(node, VxpsutMakeXSLNode(xsl, XSLNODE_OTHERWISE, c));
        } else {
            VezErrXSL(xsl, xsl->curnode, c, 302);
        }
    }
    node->flags |= XSLNODE_BUILT;
}

uint32_t VxpsCondTestCondition(VezXslCtx *xsl, VezXslNode *node, VezNode *context)
{
    xsl->curinst = node;
    xsl->curnode = context;
    if (!(node->flags & XSLNODE_PREPARED)) {
        const void *test = VxpsutAttr(xsl, node->element, VXPS_KW_A_TEST);
        if (!test) VezErrXSL(xsl, context, node->element, 308, "test", node->kind == XSLNODE_IF ? "if" : "when");
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
        // The parser takes the address of its text pointer, so it gets a separate variable.
        const void *text = test;
        node->parsed = vxpparseexpr(&cp, &text, nullptr);
        node->flags |= XSLNODE_PREPARED | XSLNODE_SELECT;
    }
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, vxpsSSGetCurrentCtx(xsl), node->element, 1);
    VezXPathObject *v = vxpevalexpr(&xp, static_cast<VezXPathExpr *>(node->parsed), nullptr);
    // Other result types are converted to boolean, and v then names the converted object, the one
    // freed below.
    if (v->type != XPOBJ_BOOLEAN) v = vxpxpboolean(&xp, v);
    // The answer is read out before the object holding it is freed.
    uint32_t holds = v->value.boolean ? 1 : 0;
    vxpxpfreexobj(&xp, v);
    return holds;
}

void VxpsCondProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    switch (node->kind) {
    case XSLNODE_IF:
        // The test comes before the build, so a body whose condition never holds is never built.
        if (!VxpsCondTestCondition(xsl, node, context)) return;
        VxpsCondTransformChildren(xsl, node);
        VxpsutProcessChildren(xsl, node, context, parent, 1);
        return;
    case XSLNODE_CHOOSE: {
        VxpsCondTransformChildren(xsl, node);
        for (VezXslNode *c = node->firstchild; c; c = c->next) {
            // Only xsl:when is tested; xsl:otherwise has no test and is taken as soon as the loop
            // reaches it. With tests false, true, true, the second branch runs and the third is
            // not evaluated.
            if (c->kind == XSLNODE_WHEN && !VxpsCondTestCondition(xsl, c, context)) continue;
            VxpsCondTransformChildren(xsl, c);
            VxpsutProcessChildren(xsl, c, context, parent, 1);
            return;
        }
        // No test held and there is no xsl:otherwise: the choose writes nothing.
        return;
    }
    default:
        // xsl:when and xsl:otherwise run only through their xsl:choose.
        VezErrXSL(xsl, context, node->element, 314);
    }
}
