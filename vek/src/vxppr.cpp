// The XSLT driver: a context made and compiled from a stylesheet, the
// set-up and clean-up of one run over a source, and the end of a context
// with the documents it loaded.
#include "vxpsint.h"

// Drives the life of a stylesheet context: building and compiling it, running it over a source,
// and ending it with the documents it loaded. Memory follows two contexts: the stylesheet state
// lives in ownctx until VezPrTerminate, while a run's data lives in workctx, which VezPrRun ends
// before returning. Building and running each arm an exception frame, so a raised error comes back
// as a return code after clean-up. A built context can be run repeatedly, since each run resets
// its per-run fields first.
VezXslCtx *VezPrInitXSLCtx(VezCtx *src, VezCtx *ss, VezCtx *res, const void *baseUri, const VezXslResolver *resolver,
                           uint32_t *err)
{
    if (err) *err = 0;
    if (!VezCtxOk(ss) || !ss->document) {
        if (err) *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    XmlCtx *x = ss->xctx;
    // Volatile, because these are written after the frame is armed and read after a raise has
    // jumped back to it.
    VezCtx *volatile own = nullptr;
    VezXslCtx *volatile made = nullptr;
    volatile uint32_t rc = 0;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        if (src && src->document) {
            VezNode *e = VezGetDocumentElement(src);
            if (e) VezNormalize(src, e);
        }
        if (VezNode *e = VezGetDocumentElement(ss)) VezNormalize(ss, e);
        own = VezCreateContext(x);
        if (!own) XmlRaise(x, VEZERR_NO_MEMORY, __FILE__, __LINE__);
        VezSetCtxOptimizedForXSL(own);
        VezXslCtx *xsl = static_cast<VezXslCtx *>(VezMemAlloc(own->mem, &vxps_mt_ctx, 1, 1));
        xsl->ssctx = ss;
        xsl->ownctx = own;
        xsl->srcctx = src;
        xsl->resctx = res;
        xsl->singlebyte = x->singleByte ? 1u : 0u;
        xsl->utf16 = x->unicode && !x->singleByte ? 1u : 0u;
        xsl->nlsh = x->uctx;
        // The resolver is copied, but for the base URI just below only the pointer is stored.
        if (resolver) xsl->resolver = *resolver;
        xsl->ss = static_cast<VezXslStylesheet *>(VezMemAlloc(own->mem, &vxps_mt_ss, 1, 1));
        xsl->ss->baseUri = baseUri;
        xsl->ss->baseNative = static_cast<const char *>(baseUri);
        // Set before compiling, so that a raise in vxpsSSInit ends the whole context; an earlier
        // raise ends only own.
        made = xsl;
        vxpsSSInit(xsl);
    } else {
        // Must not be 0, or the test below would return made as if the build had succeeded.
        rc = x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL);
    }
    pdehptrf(&x->exc, &frame);
    if (!rc) return made;
    if (made) VezPrTerminate(made);
    else if (own) VezTerminate(own);
    if (err) *err = rc;
    ss->err = 0;
    return nullptr;
}

uint32_t VezPrRun(VezXslCtx *xsl, VezCtx *src, VezPrRunF body, void *arg)
{
    if (!xsl || !src || !src->document) return VEZERR_NULL_ARG;
    VezXslStylesheet *ss = xsl->ss;
    XmlCtx *x = VxpsX(xsl);
    xsl->srcctx = src;
    xsl->curinst = nullptr;
    xsl->curnode = nullptr;
    xsl->errnum = 0;
    xsl->ssctx->err = xsl->ownctx->err = 0;
    if (!xsl->workctx) xsl->workctx = VezCreateContext(xsl->ssctx->xctx);
    if (!xsl->workctx) return 2;
    VezSetCtxOptimizedForXSL(xsl->workctx);
    VezXslCurrentCtx first = {nullptr, nullptr, 0, nullptr};
    volatile uint32_t rc = 0;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        ss->docTable = VezHashMake(x, xsl->workctx->mem, 1009);
        // Has to come first, as it fills in srcroot, which then serves as XPath node and first
        // current node.
        vxpssPrepareXMLDoc(xsl, src, &ss->srcroot, nullptr);
        xsl->xpnode = ss->srcroot;
        first.node = ss->srcroot;
        vxpsSSPushCurrentCtx(xsl, &first);
        // Variables are processed at depth -1, apart from the depth 0 at which body runs.
        xsl->tpldepth = -1;
        vxpsSSProcessVariables(xsl);
        xsl->tpldepth = 0;
        vxpsSSPushVariableSet(xsl);
        // INCOMPLETE: template application and the result tree come with
        // the run's instructions; body stands in for applying the rule of
        // the source root.
        if (body) body(xsl, arg);
        vxpsSSPopVariableSet(xsl);
    } else {
        // The run's own error number wins, then the XML context's last error; the fallback keeps a
        // raise from returning 0.
        rc = xsl->errnum ? xsl->errnum : x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL);
    }
    pdehptrf(&x->exc, &frame);
    xsl->curtpl = nullptr;
    xsl->inparams = 0;
    xsl->tpldepth = 0;
    // Runs after success and failure alike, and before workctx ends, since the document table lies
    // in that context's memory.
    vxpsSSResetRun(xsl);
    vxpsSSEndDocuments(xsl);
    // The run's values, tables and lists are blocks of the working
    // context's memory: ending the context frees them all at once.
    VezTerminate(xsl->workctx);
    // Cleared so that the next run creates a new context and VezPrTerminate does not end this one
    // twice.
    xsl->workctx = nullptr;
    xsl->curinst = nullptr;
    xsl->curnode = nullptr;
    xsl->xpnode = nullptr;
    xsl->ssctx->err = 0;
    return rc;
}

uint32_t VezPrCleanXSLCtx(VezXslCtx *xsl)
{
    if (!xsl) return 1;
    VxputArrayRec *mods = xsl->ss ? xsl->ss->modules : nullptr;
    for (uint64_t i = 0; mods && i < mods->count; ++i) {
        VezXslDocEntry *e = static_cast<VezXslDocEntry *>(mods->items[i]);
        if (e->docctx) VezTerminate(e->docctx);
        // Cleared because VezPrTerminate calls this again, and a document context must be ended
        // only once.
        e->docctx = nullptr;
    }
    return 0;
}

void VezPrTerminate(VezXslCtx *xsl)
{
    if (!xsl) return;
    VezPrCleanXSLCtx(xsl);
    // Both pointers are read out first: xsl itself lies in own's memory and is gone once own is
    // ended, which is why own goes last.
    VezCtx *work = xsl->workctx, *own = xsl->ownctx;
    if (work && work != own) VezTerminate(work);
    if (own) VezTerminate(own);
}
