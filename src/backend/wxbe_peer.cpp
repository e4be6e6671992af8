// A cluster member's 508 answer: it asks for the request once more (the
// connection layer allows it once, and only from a member).  The fetch
// rolls back what the first attempt left and sends the request again.
#include "wxbe.h"

#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"

namespace {
constexpr int kAuditChallengePeer = 9, kAuditRowPeerResend = 39;
}  // namespace

void ICCRollBackCleanUp(wxbeCtxT *ctx)
{
    // The request head is built again for the resend; the first answer's
    // head is dropped before anything of it reached the stored copy.
    ctx->pReqHdrBuf = nullptr;
    ctx->nReqHdrLen = 0;
    if (ctx->pReq) ctx->pReq->bHaveCompleteResponse = 0;
    ctx->pSendBkt = nullptr;
    ctx->nSendOff = 0;
    ctx->nBodySent = 0;
    ctx->nTotalReceived = 0;
    ctx->nHdrBytes = 0;
    ctx->nLastIoBytes = 0;
    ctx->bHeadDone = 0;
    ctx->bSawInterim = 0;
    ctx->status = 0;
    if (ctx->pRes) {
        wxhtresDelete(ctx->pRes);
        ctx->pRes = nullptr;
    }
}

int32_t wxbedoInvalReg(wxbeCtxT *ctx)
{
    wxlgAuditDetail d{};
    d.feCtx = ctx->pReq ? ctx->pReq->pPSHC : nullptr;
    wxlgAuditRept(kAuditChallengePeer, 0, kAuditRowPeerResend, &d);
    wxlgReport_Inform(11085, wxlgModBackend, wxlgSevTrace);
    ICCRollBackCleanUp(ctx);
    return wxbeStGetConnection;
}
