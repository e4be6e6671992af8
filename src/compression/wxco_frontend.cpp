// The client side: compressing the body entries of a connection's
// gather-write vector on the way out, one output buffer's worth per pass
// so that sending and compressing take turns.  The input is read in place
// from the entries (the cached document's buffers); the totals stay in
// this record, which belongs to the one response being sent, so a cached
// document's lists are never changed by compressing it for a client.
#include "wxco_int.h"

#include "memmgr/wxmm.h"

wxcoFrontendCompressT *wxCompressIOVectorCreateContext(WriteV_Params *connVec)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageCompression, WXMM_COMMENT);
    auto *rec = static_cast<wxcoFrontendCompressT *>(
        wxmmMallocF(ctx, sizeof(wxcoFrontendCompressT), &initValZero_wxmmg, WXMM_COMMENT));
    rec->base.memCtx = ctx;
    rec->base.nCompressed = -1;
    rec->pConnVec = connVec;
    Net_WritevParams_Init(&rec->ownVec);
    rec->nNextBuf = 1;
    return rec;
}

void wxCompressIOVectorTakeBody(wxcoFrontendCompressT *rec, uint32_t firstBody)
{
    WriteV_Params *v = rec->pConnVec;
    for (uint32_t n = firstBody; n >= 1 && n <= v->nTotalBuffer; ++n) {
        const int64_t len = Net_WritevParams_LenOfBuffer(n, v);
        Net_WritevParams_AddBuffer(Net_WritevParams_GiveBuffer(n, v), static_cast<uint32_t>(len), &rec->ownVec);
    }
    if (firstBody >= 1 && firstBody <= v->nTotalBuffer) Net_WritevParams_RollBackTo(firstBody - 1, v);
    rec->nNextBuf = 1;
    rec->pIn = nullptr;
    rec->nInLeft = 0;
}

namespace {
// The whole body went in: finish the stream and give the context back.
int64_t x_Complete(wxcoFrontendCompressT *rec, int64_t produced)
{
    rec->bComplete = 1;
    const int64_t f = wxCompressFinishBrigade(&rec->base);
    wxCompressRelinquishCompressionContext(&rec->base);
    return f < 0 ? -1 : produced + f;
}

void x_SetInput(wxcoFrontendCompressT *rec)
{
    rec->pIn = static_cast<const char *>(Net_WritevParams_GiveBuffer(rec->nNextBuf, &rec->ownVec));
    rec->nInLeft = static_cast<int32_t>(Net_WritevParams_LenOfBuffer(rec->nNextBuf, &rec->ownVec));
    rec->base.nUncompressed += rec->nInLeft;
}
}  // namespace

int64_t wxCompressIOVectorBrigade(wxcoFrontendCompressT *rec)
{
    if (!rec || rec->bComplete || !rec->base.pCtx) return -1;
    const uint32_t count = rec->ownVec.nTotalBuffer;
    // A body without entries is an empty body: header, end block, trailer.
    if (count == 0) return x_Complete(rec, 0);
    if (rec->nNextBuf > count) {
        rec->base.nCompressed = 0;
        return -1;
    }
    if (!rec->pIn) x_SetInput(rec);
    int64_t produced = 0;
    for (;;) {
        uint64_t left = static_cast<uint64_t>(rec->nInLeft);
        int closed = 0;
        const int64_t n = wxcoCompressBytes_x(&rec->base, &rec->pIn, &left, 1, &closed);
        if (n < 0) return -1;
        rec->nInLeft = static_cast<int32_t>(left);
        produced += n;
        if (rec->nInLeft == 0) {
            if (++rec->nNextBuf > count) return x_Complete(rec, produced);
            x_SetInput(rec);
        }
        if (closed) return produced;
    }
}

void wxCompressIOVectorDestroyContext(wxcoFrontendCompressT *rec)
{
    if (!rec) return;
    wxCompressRelinquishCompressionContext(&rec->base);
    wxCompressDestroyBrigade(&rec->base);
    Net_WritevParams_Destroy(&rec->ownVec);
    wxmmFreeCtxF(rec->base.memCtx, 0, WXMM_COMMENT);
}
