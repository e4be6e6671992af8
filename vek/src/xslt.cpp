// The XSLT call interface: contexts compiled from a stylesheet, their
// output settings and targets, and the one-shot transform.
// INCOMPLETE: runs apply no template yet (template application and the
// result tree are built with the instruction handlers); until then every
// transform compiles its stylesheet and answers 314.
#include "vxpsint.h"

namespace {
// Wraps a compiled stylesheet context with calls that set its variables and choose where its
// output goes. Caller variables live in the stylesheet's globalVars array beside its own; one that
// replaces a stylesheet variable keeps the displaced node in its list field, so that removing or
// resetting it can put the original back. Setting a DOM, stream or SAX target clears the other
// kinds, so the last one set wins. The process calls answer 321 while no target is set.
const uint32_t NoRun = 314;
}

uint32_t VezProcessXSL(VezCtx *src, VezCtx *ss, VezCtx *result, VezNode **fragment)
{
    return VezProcessXSLEx(src, ss, result, 0, nullptr, nullptr, nullptr, fragment);
}

uint32_t VezProcessXSLEx(VezCtx *src, VezCtx *ss, VezCtx *result, uint32_t count, const void **names,
                         const void **values, const void *baseUri, VezNode **fragment)
{
    // Cleared before any test, so each return leaves the caller with a defined pointer.
    if (fragment) *fragment = nullptr;
    if (!result) return VEZERR_NULL_ARG;
    uint32_t err = 0;
    // No resolver: a one-shot transform loads no module and no document
    // until its caller names what it may load.
    VezXslCtx *xsl = VezPrInitXSLCtx(src, ss, result, baseUri, nullptr, &err);
    if (!xsl) return NoRun;
    for (uint32_t i = 0; i < count; ++i) {
        // The names and values are parallel arrays of count entries. If either array is NULL while
        // count is above 0, the call ends with 314.
        VezXslNode *v = names && values ? VxpsutMakeXSLVarNode(xsl, names[i], values[i]) : nullptr;
        if (!v) {
            VezPrTerminate(xsl);
            return NoRun;
        }
        VxputAppendArray(xsl->ownctx, xsl->ss->globalVars, v);
    }
    VezPrTerminate(xsl);
    return NoRun;
}

VezXslCtx *VezXSLInitializeCtx(uint32_t *err, VezCtx *ss, const void *baseUri)
{
    uint32_t rc = 0;
    // Source and result are left NULL here: the result is chosen by the output setters and the
    // source is passed to the process calls.
    VezXslCtx *xsl = VezPrInitXSLCtx(nullptr, ss, nullptr, baseUri, nullptr, &rc);
    // The detailed number in rc is not passed on; any failure is reported as 314.
    if (err) *err = xsl ? 0 : NoRun;
    if (xsl) xsl->precisioncheck = 0;
    return xsl;
}

uint32_t VezXSLTerminateCtx(VezXslCtx *x)
{
    VezPrTerminate(x);
    return 0;
}

const void *VezXSLGetBaseURI(VezXslCtx *x) { return x && x->ss ? x->ss->baseUri : nullptr; }
VezCtx *VezXSLGetXSLCtx(VezXslCtx *x) { return x ? x->ssctx : nullptr; }

// Gives each global of this name the caller's value, or adds a new global when none matches. A
// NULL value withdraws the caller's variable, and is no error when there is nothing to withdraw.
uint32_t VezXSLSetTextVar(VezXslCtx *x, const void *name, const void *value)
{
    if (!x || !name || !x->ss || !x->ss->globalVars) return VEZERR_NULL_ARG;
    VxputArrayRec *g = x->ss->globalVars;
    bool matched = false;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        if (!n->qname || !VxpsutTextEq(x, n->qname->name, name)) continue;
        matched = true;
        // This is the stylesheet's own node, whether it stands in the array or behind an earlier
        // caller variable. It has to be fetched before that variable is freed.
        VezXslNode *displaced = n->flags & XSLNODE_CALLERVAR ? static_cast<VezXslNode *>(n->list) : n;
        if (n->flags & XSLNODE_CALLERVAR) VxpsutFreeXSLVarNode(x, n);
        if (value) {
            VezXslNode *v = VxpsutMakeXSLVarNode(x, name, value);
            if (!v) return NoRun;
            // With stylesheet node A, a first call stores V1 with A in its list; a second frees V1
            // and stores V2, again with A and not V1. A single withdrawal therefore brings A back.
            v->list = displaced;
            g->items[i] = v;
        } else if (displaced) {
            // For a stylesheet variable that was never replaced, displaced is the entry itself and
            // the array stays as it was.
            g->items[i] = displaced;
        } else {
            // Stepping back makes the loop visit the entry that moves into this slot. At i = 0 the
            // unsigned index wraps around and ++i brings it back to 0.
            VxputDeleteArray(g, i--);
        }
    }
    if (!matched && value) {
        VezXslNode *v = VxpsutMakeXSLVarNode(x, name, value);
        if (!v) return NoRun;
        // A variable added this way displaces nothing, so withdrawing it deletes its entry.
        VxputAppendArray(x->ownctx, g, v);
    }
    return 0;
}

const void *VezXSLGetTextVar(VezXslCtx *x, const void *name)
{
    if (!x || !name || !x->ss || !x->ss->globalVars) return nullptr;
    VxputArrayRec *g = x->ss->globalVars;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        // The first match wins, and the pointer is the node's own, not a copy, so it should not be
        // kept across a later set or reset of the variable.
        if (n->qname && VxpsutTextEq(x, n->qname->name, name)) return n->valuetext;
    }
    return nullptr;
}

uint32_t VezXSLResetAllVars(VezXslCtx *x)
{
    if (!x || !x->ss || !x->ss->globalVars) return VEZERR_NULL_ARG;
    VxputArrayRec *g = x->ss->globalVars;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        // The stylesheet's own variables stay; only those put in by VezXSLSetTextVar are undone.
        if (!(n->flags & XSLNODE_CALLERVAR)) continue;
        VezXslNode *displaced = static_cast<VezXslNode *>(n->list);
        VxpsutFreeXSLVarNode(x, n);
        if (displaced) g->items[i] = displaced;
        else VxputDeleteArray(g, i--);
    }
    return 0;
}

uint32_t VezXSLSetOutputMethod(VezXslCtx *x, uint32_t method)
{
    if (!x || !x->ownctx || !x->ss) return VEZERR_NULL_ARG;
    // The output record is made on first use if the stylesheet has none, and the method replaces
    // whatever it declared.
    if (!x->ss->output) x->ss->output = static_cast<VezXslOutput *>(VezMemAlloc(x->ownctx->mem, &vxps_mt_output, 1, 1));
    x->ss->output->method = method;
    return 0;
}

uint32_t VezXSLSetOutputEncoding(VezXslCtx *x, const char *encoding)
{
    if (!x) return NoRun;
    if (!encoding) return 201;
    // The handle returned may point into this local room, so only its character set number is kept
    // in the context.
    pdnlLid room;
    XmlCtx *xc = VxpsX(x);
    pdnlLid *lid = XmlEncoding2Lid(encoding, &room, xc->nlsGlobal);
    if (!lid) {
        // An unknown name also drops the encoding chosen earlier, whereas a NULL name leaves it in
        // place.
        x->outenc = 0;
        return 201;
    }
    x->outenc = lid->csid;
    x->outencset = 1;
    return 0;
}

// Passing NULL clears every target, after which the process calls answer 321.
uint32_t VezXSLSetOutputDOMCtx(VezXslCtx *x, VezCtx *result)
{
    if (!x) return VEZERR_NULL_ARG;
    x->resctx = result;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->stream = nullptr;
    x->tavstream = nullptr;
    return 0;
}
VezCtx *VezXSLGetOutputDOMCtx(VezXslCtx *x) { return x ? x->resctx : nullptr; }

uint32_t VezXSLSetOutputStream(VezXslCtx *x, VezOutStream *stream)
{
    if (!x) return VEZERR_NULL_ARG;
    x->stream = stream;
    x->resctx = nullptr;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->tavstream = nullptr;
    return 0;
}

uint32_t VezXSLSetOutputTavStream(VezXslCtx *x, TavStream *stream)
{
    if (!x) return VEZERR_NULL_ARG;
    x->tavstream = stream;
    x->resctx = nullptr;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->stream = nullptr;
    return 0;
}
VezOutStream *VezXSLGetOutputStream(VezXslCtx *x) { return x ? x->stream : nullptr; }
TavStream *VezXSLGetOutputTavStream(VezXslCtx *x) { return x ? x->tavstream : nullptr; }

// Unlike the other setters this leaves saxctx alone, so the callbacks and their context may be set
// in either order. A later DOM or stream target clears both.
uint32_t VezXSLSetOutputSAX(VezXslCtx *x, const VezSaxCallbacks *sax)
{
    if (!x) return VEZERR_NULL_ARG;
    x->sax = sax;
    x->resctx = nullptr;
    x->stream = nullptr;
    x->tavstream = nullptr;
    return 0;
}

// The context pointer alone does not count as a target: the process calls look at sax.
uint32_t VezXSLSetOutputSAXCtx(VezXslCtx *x, void *saxCtx)
{
    if (!x) return VEZERR_NULL_ARG;
    x->saxctx = saxCtx;
    return 0;
}
const VezSaxCallbacks *VezXSLGetOutputSAX(VezXslCtx *x) { return x ? x->sax : nullptr; }

uint32_t VezXSLProcessXML(VezXslCtx *x, VezCtx *source, uint32_t)
{
    if (!x || !source) return VEZERR_NULL_ARG;
    if (!x->resctx && !x->stream && !x->tavstream && !x->sax) return 321;
    return NoRun;
}

uint32_t VezXSLProcessXMLDocFrag(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t)
{
    if (!x || !source || !fragment) return VEZERR_NULL_ARG;
    // The target is tested before the fragment's type, so a wrong node with no target set gives
    // 321 and not 319.
    if (!x->resctx && !x->stream && !x->tavstream && !x->sax) return 321;
    if (VezGetNodeType(fragment) != VEZ_FRAGMENT) return 319;
    return NoRun;
}

VezNode *VezXSLGetResultDocFragment(VezXslCtx *x) { return x ? x->resfrag : nullptr; }
