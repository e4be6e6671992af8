// The conferencing hand-off on the road of a request: a GET under the
// configured prefix is recognised as soon as its request line is read,
// state 5 resolves its site and runs the hand-off sub-frame, and state 25
// ends the connection without a byte once the socket went to the
// communication process, or answers with 400, 500 or 503 on the
// connection that is still ours.
#include "wxfe.h"

#include <cstring>

#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pondrmod/wxpd.h"

int wxfeHandoffIsTarget(wxhtreqT *hr, const HTTP_PortInfo *port)
{
    if (!hr || !port || port->portType != XMLCfg_PortNorm || !wxpdEnabled()) return 0;
    if (!(wxhtreqGetMethodType(hr) & WXHT_M_GET)) return 0;
    const char *prefix = wxpdPrefix();
    const size_t pl = prefix ? strlen(prefix) : 0;
    const wxtx *uri = wxhtreqGetOrigURI(hr);
    return pl != 0 && uri && uri->ptr && uri->len >= pl && memcmp(uri->ptr, prefix, pl) == 0;
}

int wxfeHandoffIsRequest(wxfeCtxT *ctx, uint32_t left)
{
    if (!wxfeHandoffIsTarget(ctx->req.trans.pRequest, ctx->req.ppiPort)) return 0;
    // Only the bytes the parser has not consumed stay: the client's 'X'
    // may be among them.
    memmove(ctx->pRecvBuf, ctx->pRecvBuf + (ctx->bytesHeld - left), left);
    ctx->bytesHeld = left;
    return 1;
}

int32_t wxfeStateHandoffDesc(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    req->resultCell[0] = wxfeKindHandoff;
    // Whatever the outcome, the connection carried bytes that are no HTTP
    // request: it is not used for another one.
    ctx->bCloseAfterResponse = 1;
    if (!wxfevhResolveSiteNameAndConfig(req)) {
        wxlgReport_Inform(11357, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, wxfeiresBadRequest, x_InvalidHost);
    }
    if (!ctx->pd)
        ctx->pd = static_cast<wxpdConnT *>(
            wxmmMallocF(ctx->connCtx, static_cast<int32_t>(sizeof(wxpdConnT)), &initValZero_wxmmg, WXMM_COMMENT));
    const wxtx *uri = wxhtreqGetOrigURI(req->trans.pRequest);
    // The library reads the URI as a NUL-terminated text.
    char *u = static_cast<char *>(
        wxmmMallocF(req->memCtx, wxmmRequestLen(static_cast<uint64_t>(uri->len) + 1), nullptr, WXMM_COMMENT));
    memcpy(u, uri->ptr, uri->len);
    u[uri->len] = '\0';
    wxpdConnInit(ctx->pd, ctx->con, u, uri->len, ctx->pRecvBuf, ctx->bytesHeld);
    ctx->bytesHeld = 0;
    (void)Async_FiberDoCallWithFreeFunc(wxpdStateBeginHandOffAsync, ctx->pd, Async_Func_Null_Free);
    return wxfeStCleanupHandoff;
}

int32_t wxfeStateCleanupHandoff(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxpdConnT *pd = ctx->pd;
    const uint32_t status = pd ? pd->handoffStatus : 18;
    if (status == 1) {
        // The socket is the communication process's now and the network
        // layer's record is gone: nothing is sent or closed here.
        wxlgReport_Inform(12905, wxlgModFrontend, wxlgSevTrace);
        ctx->con = nullptr;
        req->bConnClosed = 1;
        req->trans.keepAlive = wxfeKAClose;
        return wxfeStCleanupReq;
    }
    if (pd && pd->netErr.pri != 0) {
        // The client went away while the hand-off waited on it.
        ctx->netErr = pd->netErr;
        return wxfeStCleanupReqError;
    }
    // The hand-off's status is the type of the answer it asks for.
    const uint32_t type = status == wxfeiresBadRequest            ? wxfeiresBadRequest
                          : status == wxfeiresServiceUnavailable ? wxfeiresServiceUnavailable
                                                                 : wxfeiresInternalError;
    return Serv_HandleConn_RequestError(req, type, nullptr);
}
