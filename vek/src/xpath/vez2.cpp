// The public XPath calls: a context over a document context (with a
// small XSLT context of its own), compiling an expression and evaluating
// it.  Errors raised inside end in these calls' protected regions and
// come back as numbers; with no error out-parameter they are reported
// through the toolkit context's error handler, never raised past the
// caller.
#include "vekxpathint.h"

namespace {

void x_report(XmlCtx *x, uint32_t err)
{
    if (err) XmlErrMsg(x, err);
}

}  // namespace

VezXPathCtx *VezMakeXPathCtx(VezCtx *ctx, VezNode *stylesheet, VezNode *node, const void *baseUri, uint32_t count,
                             VezNode **nodes)
{
    if (!VezCtxOk(ctx)) return nullptr;
    XmlCtx *x = ctx->xctx;
    VezXPathCtx *volatile made = nullptr;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        VezXslCtx *xsl = VxpsMakeSmallCtx(ctx, baseUri);
        xsl->ss->srcRoot = node;
        xsl->xpnode = node;
        VezXPathCtx *xp = static_cast<VezXPathCtx *>(VezMemAlloc(ctx->mem, &vxps_mt_xpctx, 1, 1));
        xp->xsl = xsl;
        xp->mem = ctx->mem;
        xp->node = node;
        xp->ssnode = stylesheet;
        if (nodes && (count > 1 || (count == 1 && nodes[0] != node))) {
            // The caller's list as given: its order, its repeats.
            VezNodeSet *set = vxpxpnewndset(xp);
            for (uint32_t i = 0; i < count; ++i) {
                VezNodeSetElem *e = static_cast<VezNodeSetElem *>(VezMemAlloc(ctx->mem, &vxps_mt_ndsetelem, 1, 0));
                e->node = nodes[i];
                e->next = nullptr;
                e->prev = set->last;
                if (set->last) set->last->next = e;
                else set->first = e;
                set->last = e;
                set->count++;
            }
            xp->nodeset = set;
            xp->listkind = 3;
        }
        xp->extended = 0;
        made = xp;
    }
    pdehptrf(&x->exc, &frame);
    return made;
}

void VezFreeXPathCtx(VezXPathCtx *xp)
{
    if (!xp || !xp->xsl) return;
    VezXslCtx *xsl = xp->xsl;
    VezCtx *ctx = xsl->ownctx;
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        if (xp->nodeset) {
            vxpxpdelndset(xp, xp->nodeset);
            VezMemFree(m, xp->nodeset);
        }
        VezXslStylesheet *ss = xsl->ss;
        VezHashTable *tables[] = {ss->axisTable, ss->functionTable, ss->elementTable, ss->htmlTable};
        for (VezHashTable *t : tables)
            if (t) VezHashFree(t, nullptr);
        if (ss->varTable) {
            uint32_t n = 0;
            VezHashIt *it = VezHashGetIt(ss->varTable, &n);
            void *key = nullptr, *value = nullptr;
            while (it && VezHashGetItNext(it, &key, &value)) {
                VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(value);
                vxpxpfreexobj(xp, b->globalValue);
                VezMemFree(m, b->name);
                VezMemFree(m, b);
            }
            VezHashFree(ss->varTable, nullptr);
        }
        if (ss->nsNodes) {
            // The namespace nodes the namespace axis made, chained per element.
            uint32_t n = 0;
            VezHashIt *it = VezHashGetIt(ss->nsNodes, &n);
            void *key = nullptr, *value = nullptr;
            while (it && VezHashGetItNext(it, &key, &value)) {
                for (VezNode *nn = static_cast<VezNode *>(value); nn;) {
                    VezNode *next = nn->next;
                    VezMemFree(m, nn->name);
                    VezMemFree(m, nn->value);
                    VezMemFree(m, nn->uri);
                    VezMemFree(m, nn);
                    nn = next;
                }
            }
            VezHashFree(ss->nsNodes, nullptr);
        }
        for (void *k : xsl->kw)
            if (k) VezMemFree(m, k);
        VezMemFree(m, ss);
        VezMemFree(m, xsl);
        VezMemFree(m, xp);
    }
    pdehptrf(&x->exc, &frame);
}

VezXPathExpr *VezParseXPathExpr(VezXPathCtx *xp, const void *expr, uint32_t *err)
{
    if (err) *err = 0;
    if (!xp || !xp->xsl || !expr) {
        if (err) *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    uint32_t e = 0;
    const void *text = expr;
    VezXPathExpr *tree = vxpparseexpr(xp, &text, &e);
    if (err) *err = e;
    else x_report(VxpsX(xp->xsl), e);
    return tree;
}

VezXPathExpr *VezParseXPathExprExt(VezXPathCtx *xp, const void *expr, uint32_t *err)
{
    if (xp) xp->extended = 1;
    return VezParseXPathExpr(xp, expr, err);
}

void VezXPathSetPrecisionCheck(VezXPathCtx *xp, int on)
{
    if (xp && xp->xsl) xp->xsl->precisioncheck = on ? 1u : 0u;
}

uint32_t VezXPathSetNSFunction(VezXPathCtx *xp, const char *uri, VezXslExtFuncF func, uint32_t count,
                               const char **signatures)
{
    return xp && xp->xsl ? VezXSLSetNSFunction(xp->xsl, uri, func, count, signatures) : 314;
}

VezXPathObject *VezEvalXPathExpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err)
{
    if (err) *err = 0;
    if (!xp || !xp->xsl || !expr) {
        if (err) *err = xp && xp->xsl ? static_cast<uint32_t>(VEZERR_NULL_ARG) : VXPERR_NO_CONTEXT;
        return nullptr;
    }
    uint32_t e = 0;
    VezXPathObject *r = vxpevalexpr(xp, expr, &e);
    if (err) *err = e;
    else x_report(VxpsX(xp->xsl), e);
    return r;
}
