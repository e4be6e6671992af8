// Request filters on the road of a client request: the filter state is
// armed when the request's site is known, the passes run at reception,
// before a cached document is served and before the origin request, and
// the rules a request matched are counted when it ends.  A denial ends the
// request with the refusal its filter type names, or with the connection
// closed when that is the action or the refusal cannot be drafted: a
// request a filter stopped never goes on to the cache or the origin.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "logging/wxlg.h"

namespace {
// The filter state belongs to the request in hand, not to an earlier one
// on the same connection.
int x_Armed(const wxfeCtxT *ctx)
{
    return ctx->rf.req && ctx->rf.req == ctx->req.trans.pRequest && ctx->rf.feCtx == ctx;
}

void x_Arm(wxfeCtxT *ctx)
{
    wxrfReqStateT *rq = &ctx->rf;
    // The previous request's hit chunks went with its memory context.
    memset(&rq->hits, 0, sizeof rq->hits);
    wxrfResetRequest(rq);
    rq->req = ctx->req.trans.pRequest;
    rq->clientAddr = &ctx->clientAddr;
    rq->siteIndex = ctx->req.siteIndex;
    rq->bFromPeer = ctx->req.bRequestFromPeer;
    rq->memCtx = ctx->req.memCtx;
    rq->feCtx = ctx;
}

// Whether the passes apply at all: a client request with its site
// resolved, on a cache that is not routing-only.
int x_Applies(wxfeCtxT *ctx)
{
    if (globalCfg.routingOnly || !ctx->req.trans.pRequest || !ctx->req.siteCfg) return 0;
    if (!ctx->req.ppiPort || ctx->req.ppiPort->portType != XMLCfg_PortNorm) return 0;
    if (!x_Armed(ctx)) x_Arm(ctx);
    return 1;
}

// The refusal of a denied request: the drafted response of its deny
// action (state 12), or the connection closed without one.
int32_t x_Deny(wxfeCtxT *ctx)
{
    uint32_t type = 0;
    if (wxrfPrepareDenyAction(&ctx->rf, ctx->rf.rfDenyAction, &type) == 0 &&
        Serv_HandleConn_RequestError(&ctx->req, type, nullptr) == wxfeStRespDecision)
        return wxfeStRespDecision;
    // Nothing is sent; the clean-up still counts the request and releases
    // what it holds, and ends the connection.
    ctx->bCloseAfterResponse = 1;
    (void)wxfeCloseConnection(ctx);
    return wxfeStCleanupReq;
}

int x_Result(wxfeCtxT *ctx, int r, int32_t *next)
{
    if (r != WXRF_DENIED) return 0;
    *next = x_Deny(ctx);
    return 1;
}
}  // namespace

int wxfeFilterHeaders(wxfeCtxT *ctx, int32_t *next)
{
    if (!x_Applies(ctx)) return 0;
    return x_Result(ctx, wxrfPassHeaders(&ctx->rf), next);
}

int wxfeFilterBeforeCacheHit(wxfeCtxT *ctx, int32_t *next)
{
    if (!x_Applies(ctx)) return 0;
    // Documents keep no record of the filters they passed: every hit is
    // checked under the rules now in force.
    return x_Result(ctx, wxrfPassBeforeCacheHit(&ctx->rf, nullptr), next);
}

int wxfeFilterBeforeOrigin(wxfeCtxT *ctx, int32_t *next)
{
    if (!x_Applies(ctx)) return 0;
    // Request bodies are read whole before the origin request.
    return x_Result(ctx, wxrfPassBeforeOriginWholeBody(&ctx->rf), next);
}

int wxfeFilterBodyTooLong(wxfeCtxT *ctx, uint64_t length, int32_t *next)
{
    if (!x_Applies(ctx) || !wxrfNeedToCheckPostBodySize(&ctx->rf)) return 0;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const uint32_t limit = sec && sec->maxPostBodySizeForFiltering ? sec->maxPostBodySizeForFiltering : 8191;
    if (length <= limit) return 0;
    wxlgReport_Inform(14143, wxlgModFrontend, wxlgSevError, limit);
    // The rest of the body is never read: the connection ends after the
    // answer.
    ctx->bCloseAfterResponse = 1;
    *next = Serv_HandleConn_RequestError(&ctx->req, wxfeiresBadRequest, nullptr);
    return 1;
}

void wxfeFilterCount(wxfeCtxT *ctx)
{
    wxrfReqStateT *rq = &ctx->rf;
    if (!x_Armed(ctx)) return;
    if (rq->hits.count) {
        wxfeReqT *req = &ctx->req;
        wxrfOutcomeT out{};
        out.cacheStatus = req->nCacheStatus;
        out.statusCode = req->pLocalBufferList ? wxhtresGetStatusCode(req->pLocalBufferList->response) : 0;
        wxrfUpdateStats(rq, 0, &out);
    }
    wxrfHitListClear(&rq->hits);
    rq->req = nullptr;
    rq->feCtx = nullptr;
}
