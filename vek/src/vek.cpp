// The context's operation table, keyword-set initialisation and release,
// and copies of a context under another data encoding.
#include "vxpint.h"

#include <cstring>

// Property lists passed to VekInitVA are looked up in this table, and the values found go to
// x_encode, which fills the keyword set hung on the context's kw field. VekClone copies a context
// record, cuts what it shares with its parent, then runs the same initialisation before and after
// changing the encoding. VekFree undoes the keyword set alone and VekDestroy the whole context. A
// failed initialisation or clone releases what it had built before returning the error number.
const XmlPropDesc vek_props[] = {
    {"memory_block_size", 0, TAV_PROP_SIZE, 0},
    {"input_buffer_size", 1, TAV_PROP_SIZE, 0},
    {"sax_mode", 2, TAV_PROP_BOOL, 0},
    {nullptr, 0, 0, 0},
};

namespace {

// INCOMPLETE: loading, saving, the feature test and document creation of
// the unified interface are built with the context operations; until then
// they answer "missing argument".
VezNode *x_loadDomVA(XmlCtx *, uint32_t *err, va_list)
{
    if (err) *err = VEZERR_NULL_ARG;
    return nullptr;
}
size_t x_saveDomVA(XmlCtx *, uint32_t *err, VezNode *, va_list)
{
    if (err) *err = VEZERR_NULL_ARG;
    return 0;
}
int x_hasFeature(XmlCtx *, const void *, const void *) { return 0; }
VezNode *x_createDTD(XmlCtx *, const void *, const void *, const void *, uint32_t *err)
{
    if (err) *err = VEZERR_NULL_ARG;
    return nullptr;
}
VezNode *x_createDoc(XmlCtx *, const void *, const void *, VezNode *, uint32_t *err)
{
    if (err) *err = VEZERR_NULL_ARG;
    return nullptr;
}
void x_freeDoc(XmlCtx *, VezNode *) {}

// Re-points the lid pointers a copied record took from its parent.
void x_repoint(XmlCtx *clone, const XmlCtx *parent)
{
    // Only a pointer aimed at the parent's embedded copy is moved. With dataLid equal to
    // &parent->dataLidCopy the clone gets &clone->dataLidCopy, while a handle stored elsewhere
    // stays shared.
    auto fix = [&](pdnlLid *&p, pdnlLid *own, const pdnlLid *parentOwn) {
        if (p == parentOwn) p = own;
    };
    fix(clone->dataLid, &clone->dataLidCopy, &parent->dataLidCopy);
    fix(clone->inputLid, &clone->inputLidCopy, &parent->inputLidCopy);
    fix(clone->isoLid, &clone->isoLidCopy, &parent->isoLidCopy);
    fix(clone->utf8Lid, &clone->utf8LidCopy, &parent->utf8LidCopy);
    fix(clone->errLid, &clone->errLidCopy, &parent->errLidCopy);
    for (auto &a : clone->access) a.owner = clone;
}

// Builds or rebuilds the keyword set under an exception frame (the memory
// layer raises when memory runs out).
uint32_t x_encode(XmlCtx *ctx, uint32_t blockSize, uint32_t inputBufferSize, int sax)
{
    pdehFrame frame;
    pdehpinf(&ctx->exc, &frame);
    // Answers 0 when the frame is set up and non-zero when a raise lands here. Every way out must
    // take the frame off again, since it lives on this stack.
    if (PDEH_ARM(frame) != 0) {
        pdehptrf(&ctx->exc, &frame);
        return ctx->lastError ? ctx->lastError : VEZERR_NO_MEMORY;
    }
    uint32_t rc = 0;
    if (!ctx->kw) {
        VekKeywordSet *kw = static_cast<VekKeywordSet *>(XmlAlloc(ctx, sizeof(VekKeywordSet)));
        if (!kw) {
            pdehptrf(&ctx->exc, &frame);
            return VEZERR_NO_MEMORY;
        }
        // Attached before VezMemInit, which may raise, so that the record stays reachable from the
        // context.
        ctx->kw = kw;
        kw->mem = VezMemInit(ctx, nullptr, blockSize, sax);
        kw->inputBufferSize = inputBufferSize;
    }
    if (ctx->singleByte) rc = VekEncodeCharClass(ctx);
    // A zero answer from VekEncodeChars means failure. Unicode data skip this step, and the
    // strings are encoded only once the earlier steps have succeeded.
    if (!rc && !ctx->unicode && !VekEncodeChars(ctx)) rc = XmlErrMsg(ctx, VEZERR_BAD_ENCODING, ctx->encName);
    if (!rc) VekEncodeStrings(ctx);
    pdehptrf(&ctx->exc, &frame);
    return rc;
}

}  // namespace

const XmlCtxOps vekcb = {VekDestroy, x_loadDomVA, x_saveDomVA, x_hasFeature, x_createDTD, x_createDoc, x_freeDoc};

// The pairs "memory_block_size", 4096u, "sax_mode", 0 and a closing null name give blockSize 4096
// and sax 1. Sizes take effect only when the keyword set is first made; a later call keeps the
// existing one. Any failure releases the set, even one that existed before the call.
uint32_t VekInitVA(XmlCtx *ctx, va_list ap)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    uint32_t blockSize = 0, inputBufferSize = 0;
    int sax = 0;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        // The separator stands alone without a value, whereas an unknown name has one
        // pointer-sized argument skipped to keep the pairs aligned.
        if (strcmp(name, XML_PROPERTY_SEPARATOR) == 0) continue;
        const XmlPropDesc *row = TavPropGet(vek_props, name);
        if (!row) {
            (void)va_arg(ap, void *);
            continue;
        }
        switch (row->id) {
        case 0: blockSize = va_arg(ap, unsigned); break;
        case 1: inputBufferSize = va_arg(ap, unsigned); break;
        case 2: (void)va_arg(ap, int); sax = 1; break;   // the name alone decides
        default: (void)va_arg(ap, void *); break;
        }
    }
    uint32_t rc = x_encode(ctx, blockSize, inputBufferSize, sax);
    if (rc) VekFree(ctx);
    return rc;
}

uint32_t VekInit(XmlCtx *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    uint32_t rc = VekInitVA(ctx, ap);
    va_end(ap);
    return rc;
}

void VekFree(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || !ctx->kw) return;
    // The memory context goes first because its pointer is held in the record freed next.
    if (ctx->kw->mem) VezMemTerm(ctx->kw->mem);
    TavMemFree(ctx->mem, ctx->kw);
    ctx->kw = nullptr;
}

void VekDestroy(XmlCtx *ctx)
{
    // A context with another operation table is left untouched.
    if (!XmlCtxOk(ctx) || ctx->ops != &vekcb) return;
    VekFree(ctx);
    XmlDestroyCtx(ctx);
}

XmlCtx *VekClone(XmlCtx *ctx, const char *name, const char *encoding, uint32_t *err)
{
    uint32_t dummy;
    if (!err) err = &dummy;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    // The record comes from the parent's memory context, which must therefore outlive the clone.
    XmlCtx *clone = static_cast<XmlCtx *>(TavMemAlloc(ctx->mem, sizeof(XmlCtx)));
    if (!clone) {
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    memcpy(clone, ctx, sizeof(XmlCtx));
    clone->flags &= ~(XML_FLAG_OWN_MEM | XML_FLAG_OWN_NLS | XML_FLAG_OWN_URL);
    clone->kw = nullptr;
    clone->isClone = 1;
    clone->ownUctx = 0;       // the parent's string context stays the parent's
    // The copied message handles are the parent's; marking them not loaded keeps the failure path
    // from closing them.
    clone->fac[XML_FAC_VEZ].loaded = clone->fac[XML_FAC_DEZ].loaded = 0;
    x_repoint(clone, ctx);
    // The copied exception state refers to the parent's frames, so a fresh one is needed before
    // VekInit pushes its own.
    ZizInitialize(&clone->exc, nullptr, nullptr, nullptr);

    // Until the clone has its own error set-up its messages go where the
    // parent's go.
    bool ownStream = false;
    uint32_t rc = VekInit(clone, nullptr);
    if (!rc) {
        clone->name = name;
        rc = encoding ? XmlSetEncoding(clone, encoding) : 0;
    }
    // The set exists by now, so this call only encodes it again for the encoding just chosen.
    if (!rc) rc = VekInit(clone, nullptr);
    if (!rc) {
        // Until this point errStream is the parent's, and ownStream stops the clean-up from
        // closing it.
        clone->errStream = nullptr;
        ownStream = true;
        rc = XmlErrInit(clone, ctx->errLang, ctx->errHandler, ctx->errCtx);
    }
    if (rc) {
        VekFree(clone);
        if (clone->uctx && clone->ownUctx) pdnluFreCtx(clone->uctx);
        if (ownStream && clone->errStream) SlfFclose(clone->errStream);
        for (int f = 0; f < 2; ++f)
            if (clone->fac[f].opened && clone->fac[f].loaded) pdmsatrm(&clone->fac[f].handle);
        ZizTerminate(&clone->exc);
        clone->magic = 0;
        TavMemFree(ctx->mem, clone);
        *err = rc;
        return nullptr;
    }
    *err = 0;
    return clone;
}
