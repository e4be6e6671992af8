// The XSLT driver: a context made and compiled from a stylesheet, the
// set-up and clean-up of one run over a source, and the end of a context
// with the documents it loaded.
#include "vekxsltint.h"

// Builds a stylesheet context in a context of its own, applies it to a source, and tears both down
// again. VezPrInitXSLCtx compiles; VezProcess then hands x_applyRoot to VezPrRun, which prepares
// the source, evaluates the global variables, calls the body and clears up on success and error
// alike. Errors deeper down are raised to the frame armed in the entry point and come back as its
// error number. The body finds the template for the source root, fills a result fragment, and
// passes that to the stream or the SAX callbacks. What must outlive a run is allocated from
// ownctx, the rest from workctx.
VezXslCtx *VezPrInitXSLCtx(VezCtx *src, VezCtx *ss, VezCtx *res, const void *baseUri, const VezXslResolver *resolver,
                           uint32_t *err)
{
    if (err) *err = 0;
    if (!VezCtxOk(ss) || !ss->document) {
        if (err) *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    XmlCtx *x = ss->xctx;
    // Volatile because these are assigned after the frame is armed and read after a raise has
    // returned to it; plain locals could hold stale values there.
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
        // A single-byte context wins over the unicode flag: with both set, singlebyte is 1 and
        // utf16 stays 0.
        xsl->utf16 = x->unicode && !x->singleByte ? 1u : 0u;
        xsl->nlsh = x->uctx;
        if (resolver) xsl->resolver = *resolver;
        xsl->ss = static_cast<VezXslStylesheet *>(VezMemAlloc(own->mem, &vxps_mt_ss, 1, 1));
        xsl->ss->baseUri = baseUri;
        xsl->ss->baseNative = static_cast<const char *>(baseUri);
        // Recorded before vxpsSSInit, so that a raise during compilation finds the half-built
        // context and can end it.
        made = xsl;
        vxpsSSInit(xsl);
    } else {
        // Zero would read as success below, so a raise that left no error number becomes
        // VEZERR_INTERNAL.
        rc = x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL);
    }
    pdehptrf(&x->exc, &frame);
    if (!rc) return made;
    // VezPrTerminate also ends own, through ownctx; the other branch covers a raise before the
    // context was recorded. Doing both would end it twice.
    if (made) VezPrTerminate(made);
    else if (own) VezTerminate(own);
    if (err) *err = rc;
    ss->err = 0;
    return nullptr;
}

// Runs body (which may be null) within one error frame and returns 0 or the error number. The
// context can be run again, with another source, as the state of a run is reset on entry and
// dropped at the end.
uint32_t VezPrRun(VezXslCtx *xsl, VezCtx *src, VezPrRunF body, void *arg)
{
    if (!xsl || !src || !src->document) return VEZERR_NULL_ARG;
    VezXslStylesheet *ss = xsl->ss;
    XmlCtx *x = VxpsX(xsl);
    xsl->srcctx = src;
    xsl->curinst = nullptr;
    xsl->curnode = nullptr;
    xsl->errnum = 0;
    // Each run has its own steps; an error leaves the nesting count
    // where the raise found it.
    xsl->steps = 0;
    xsl->nesting = 0;
    xsl->ss->prefixCount = 0;
    xsl->ssctx->err = xsl->ownctx->err = 0;
    if (xsl->resctx) xsl->resctx->err = 0;
    src->err = 0;
    if (!xsl->workctx) xsl->workctx = VezCreateContext(xsl->ssctx->xctx);
    if (!xsl->workctx) return 2;
    VezSetCtxOptimizedForXSL(xsl->workctx);
    ss->nsNodes = nullptr;
    ss->numNode = nullptr;
    // Nodes remembered by an earlier run may belong to trees that ended with it.
    for (VezXslNumAny &slot : ss->numAny) slot.node = nullptr;
    VezXslCurrentCtx first = {nullptr, nullptr, 0, nullptr, 0};
    volatile uint32_t rc = 0;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        ss->docTable = VezHashMake(x, xsl->workctx->mem, 1009);
        // With no entry, the source is numbered but not listed among the loaded documents, so
        // vxpsSSEndDocuments leaves it open for its owner.
        vxpssPrepareXMLDoc(xsl, src, &ss->srcRoot, nullptr);
        xsl->xpnode = ss->srcRoot;
        first.node = ss->srcRoot;
        vxpsSSPushCurrentCtx(xsl, &first);
        // Depth -1 marks the evaluation of global variables; the body starts at 0.
        xsl->tpldepth = -1;
        vxpsSSProcessVariables(xsl);
        xsl->tpldepth = 0;
        vxpsSSPushVariableSet(xsl);
        if (body) body(xsl, arg);
        vxpsSSPopVariableSet(xsl);
    } else {
        // The processor's own error number takes precedence over the last one of the XML context.
        rc = xsl->errnum ? xsl->errnum : x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL);
    }
    pdehptrf(&x->exc, &frame);
    xsl->curtpl = nullptr;
    xsl->inparams = 0;
    xsl->tpldepth = 0;
    vxpsSSResetRun(xsl);
    vxpsSSEndDocuments(xsl);
    // The run's values, tables and lists are blocks of the working
    // context's memory: ending the context frees them all at once.
    VezTerminate(xsl->workctx);
    xsl->workctx = nullptr;
    ss->nsNodes = nullptr;
    xsl->curinst = nullptr;
    xsl->curnode = nullptr;
    xsl->xpnode = nullptr;
    xsl->ssctx->err = 0;
    return rc;
}

namespace {

// Passed through VezPrRun's void argument; working tells VezProcess to drop the result.
struct RootRun {
    VezNode **fragment;
    uint32_t  working;   // the result is the working context's own tree
};

// SAX events of a finished result tree, namespace-aware start-element
// callbacks receiving the namespace URI.
void x_sax(VezXslCtx *xsl, VezNode *node)
{
    // The recursion goes as deep as the result tree, so a low stack ends the run with an error.
    if (VezStackLow()) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_TPL_DEPTH, xsl->nesting);
    const VezSaxCallbacks *cb = xsl->sax;
    void *sc = xsl->saxctx;
    int rc = 0;
    switch (node->type) {
    case VEZ_ELEMENT: {
        VezList *attrs = static_cast<VezList *>(node->attrs);
        if (cb->startElementNS) {
            const uint8_t *name = static_cast<const uint8_t *>(node->name);
            size_t unit = VxpsU16(xsl) ? 2 : 1;
            // localOff counts characters, not bytes: for "p:item" it is 2, which is 4 bytes into a
            // UTF-16 name. Zero means the whole name is local.
            const void *local = node->localOff ? name + node->localOff * unit : name;
            rc = cb->startElementNS(sc, node->name, local, node->uri, attrs, 0);
        } else if (cb->startElement) {
            rc = cb->startElement(sc, node->name, attrs);
        }
        // A refusal here or from characters is reported as 222, whereas the other callbacks' own
        // results become the error number.
        if (rc) VezErrXSL(xsl, nullptr, nullptr, 222);
        for (VezNode *c = VezGetFirstChild(node); c; c = c->next) x_sax(xsl, c);
        if (cb->endElement && (rc = cb->endElement(sc, node->name)) != 0) VezErrXSL(xsl, nullptr, nullptr,
                                                                                   static_cast<uint32_t>(rc));
        return;
    }
    case VEZ_TEXT:
    case VEZ_CDATA: {
        const void *v = VezGetNodeValue(node);
        size_t n = v ? VxpsutTextBytes(xsl, v) : 0;
        if (n && cb->characters && cb->characters(sc, v, n)) VezErrXSL(xsl, nullptr, nullptr, 222);
        return;
    }
    case VEZ_PI:
        if (cb->processingInstruction && (rc = cb->processingInstruction(sc, node->name, VezGetNodeValue(node))) != 0)
            VezErrXSL(xsl, nullptr, nullptr, static_cast<uint32_t>(rc));
        return;
    case VEZ_COMMENT:
        if (cb->comment && (rc = cb->comment(sc, VezGetNodeValue(node))) != 0)
            VezErrXSL(xsl, nullptr, nullptr, static_cast<uint32_t>(rc));
        return;
    case VEZ_FRAGMENT:
        for (VezNode *c = VezGetFirstChild(node); c; c = c->next) x_sax(xsl, c);
        return;
    default:
        return;
    }
}

void x_applyRoot(VezXslCtx *xsl, void *arg)
{
    RootRun *r = static_cast<RootRun *>(arg);
    VezXslStylesheet *ss = xsl->ss;
    if (!xsl->resctx) {
        xsl->resctx = xsl->workctx;
        r->working = 1;
    }
    if (!xsl->resctx->document && !VezCreateDocument(xsl->resctx)) VezErrXSL(xsl, nullptr, nullptr, 314);
    VezNode *frag = VezCreateDocumentFragment(xsl->resctx);
    if (!frag) VezErrXSL(xsl, nullptr, nullptr, 314);
    if (r->fragment) *r->fragment = frag;
    if (!ss->output) {
        // Allocated from ownctx because the stylesheet keeps these defaults for later runs.
        ss->output = static_cast<VezXslOutput *>(VezMemAlloc(xsl->ownctx->mem, &vxps_mt_output, 1, 1));
        ss->output->omitXmlDecl = 1;
        ss->output->indent = 1;
    }
    bool streamed = xsl->stream || xsl->tavstream;
    if (streamed) VxpsutStreamBegin(xsl, frag);
    VezNode *root = ss->srcRoot;
    VezXslNode *rule = vxpsSSGetMatchingTemplate(xsl, root, nullptr, nullptr);
    xsl->tpldepth = 0;
    xsl->curinst = xsl->curtpl = rule;
    xsl->curnode = root;
    // Without a matching rule the fragment stays empty, yet the output is still opened and
    // completed.
    if (rule) {
        vxpsSSPushVariableSet(xsl);
        vxpsTPLProcessAction(xsl, rule, root, frag);
        vxpsSSPopVariableSet(xsl);
    }
    // A stream takes precedence over SAX callbacks, which get their events after the whole tree is
    // built.
    if (streamed) VxpsutStreamEnd(xsl, frag);
    else if (xsl->sax) x_sax(xsl, frag);
    xsl->resfrag = frag;
}

}  // namespace

uint32_t VezProcess(VezXslCtx *xsl, VezNode **fragment)
{
    if (!xsl) return VEZERR_NULL_ARG;
    RootRun r = {fragment, 0};
    if (fragment) *fragment = nullptr;
    xsl->resfrag = nullptr;
    VezCtx *savedRes = xsl->resctx;
    uint32_t rc = VezPrRun(xsl, xsl->srcctx, x_applyRoot, &r);
    // An error skips VxpsutStreamEnd, so streaming state is dropped here.
    VxpsutStreamAbandon(xsl);
    if (rc) {
        // A run that did not finish has no result, not even the part of
        // one it had built.
        xsl->resfrag = nullptr;
        if (fragment) *fragment = nullptr;
    }
    // VezPrRun has already ended the working context, so resctx and the fragment would point into
    // freed memory.
    if (r.working) {
        // Without a DOM target the temporary tree does not survive.
        xsl->resctx = savedRes;
        xsl->resfrag = nullptr;
        if (fragment) *fragment = nullptr;
    }
    return rc;
}

uint32_t VezPrCleanXSLCtx(VezXslCtx *xsl)
{
    if (!xsl) return 1;
    VxputArrayRec *mods = xsl->ss ? xsl->ss->modules : nullptr;
    for (uint64_t i = 0; mods && i < mods->count; ++i) {
        VezXslDocEntry *e = static_cast<VezXslDocEntry *>(mods->items[i]);
        if (e->docctx) VezTerminate(e->docctx);
        // Cleared so that VezPrTerminate, which cleans again, does not end a module's document
        // twice.
        e->docctx = nullptr;
    }
    return 0;
}

void VezPrTerminate(VezXslCtx *xsl)
{
    if (!xsl) return;
    VezPrCleanXSLCtx(xsl);
    // Copied first, since xsl itself lies in ownctx's memory and is gone once that ends. The
    // stylesheet, source and result contexts remain the caller's to end.
    VezCtx *work = xsl->workctx, *own = xsl->ownctx;
    if (work && work != own) VezTerminate(work);
    if (own) VezTerminate(own);
}
