// End of request and connection: the close after the response, the
// access-log lines, the release of the request, keep-alive into the next
// request, and the end of the connection.
#include "wxfe.h"

#include <cstring>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "diagnostics/wxdg.h"
#include "invalidation/wxiv.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"

void wxfeCountOutConnection_x(wxfeCtxT *ctx);

int wxfeLogRequestLines(wxfeCtxT *ctx, int first)
{
    wxfeReqT *req = &ctx->req;
    if (first) {
        const uint32_t site = req->accessLogSiteCfg ? req->accessLogSiteCfg->siteID : 0;
        req->accessLogSite = site;
        if (wxlgtblGetAccessLogIndex(&req->logSet, site, req->memCtx, 1) != 0) return 1;
    }
    int pending = 0;
    const int32_t n = g_HTTPConfig.nNumConnLogFiles;
    for (int32_t i = 0; req->logSet.pSet && i < n && i < static_cast<int32_t>(numEnabledAccessLogs ? numEnabledAccessLogs : 1);
         ++i) {
        if (!req->logSet.pSet[i]) continue;
        if (LOG_LogRequest(g_HTTPConfig.pConnLogFiles[i], ctx, req, 0)) req->logSet.pSet[i] = 0;
        else pending = 1;
    }
    return pending ? 0 : 1;
}

int wxfeWantsLogLines(const wxfeCtxT *ctx)
{
    const wxfeReqT *req = &ctx->req;
    const uint32_t kind = req->resultCell ? req->resultCell[0] : 0;
    return g_HTTPConfig.bAccessLogOn && g_HTTPConfig.nNumConnLogFiles > 0 &&
           (kind == wxfeKindUnset || kind == wxfeKindClient || kind == wxfeKindHandoff) && req->pLocalBufferList &&
           req->trans.pRequest;
}

namespace {
// The access-log sub-frame: its argument block is the connection context.
int32_t wxfeLogRequestAsync_x(int32_t state, void **ppArg)
{
    wxfeCtxT *ctx = static_cast<wxfeCtxT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT || !ctx || ctx->magic != wxfeCtxMagic) return ASYNC_STATE_DONE;
    if (wxfeLogRequestLines(ctx, state == 0)) return ASYNC_STATE_DONE;
    // A full line buffer waits for its flush: sleep one tick, then retry.
    FiberSynch_BlockTimedFiber(1);
    return wxfeStLogRequest;
}

void x_Close(wxfeCtxT *ctx) { (void)wxfeCloseConnection(ctx); }

// Whether this cache owns the request's document.  Without a cluster it
// owns every document, one whose slot the request never learnt too.
int x_OwnedHere(const wxfeReqT *req)
{
    const globalClusterParametersT *g = globalClusterParameters;
    if (req->ownerSlotIndex < 0) return !g || g->memberCount <= 1;
    return Cluster_Is_Document_Owned_By_Index(req->ownerSlotIndex);
}

// The statistic of a miss.  The population's outcome says whether the
// answer went into the cache (6, or 2 when a 304 renewed the copy):
// a cacheable miss, else a noncacheable one; each counted as served to a
// client or to a peer from a document owned here, or from one this cache
// holds on demand.
uint32_t x_MissStatistic(const wxfeReqT *req, int32_t site, uint64_t usec)
{
    uint32_t base = 6;
    if (req->populationType == 6 || req->populationType == 2) {
        const wxcaDocT *d = req->qDocument;
        if (d && (d->bNeedsVersionValidation || d->bNeedsSecurityValidation))
            STATISTICS_RECORD_TIMED_x(28, 1, site, usec);
        base = 5;
    }
    if (!x_OwnedHere(req)) return base + 4;
    return req->bRequestFromPeer ? base + 8 : base;
}

// The site statistics of a finished client request: its kind (by the
// cache decision) through the statistics' Worker, and the bytes sent.
void wxfeRecordRequestTypeToStats(wxfeCtxT *ctx)
{
    const wxfeReqT *req = &ctx->req;
    const int32_t site = req->siteCfg ? static_cast<int32_t>(req->siteCfg->siteID) : 0;
    const wxdtTimeVal &b = req->trans.ttStartTime, &e = req->trans.ttEndTime;
    const int64_t elapsed = b.sec ? (e.sec - b.sec) * 1000000 + (e.usec - b.usec) : 0;
    const uint64_t usec = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    uint32_t id;
    switch (req->nCacheStatus) {
    case wxfeCsFreshHit: id = 2; break;
    case wxfeCsStaleServed: id = 3; break;
    case wxfeCsRefresh: case wxfeCsExpired: case wxfeCsSecuredOrVersioned: id = 4; break;
    case wxfeCsMiss: id = x_MissStatistic(req, site, usec); break;
    default: id = 6; break;                     // not cacheable
    }
    wxsmAsyncRecordRequestTimed(id, 1, site, 0, usec);
    // Answered from another request's fetch of the page it waited for.
    if (req->bColdCollapsed) wxsmAsyncRecordRequestTimed(31, 1, site, 0, usec);
    if (ctx->nRespBytesSent) STATISTICS_RECORD_TIMED_x(21, ctx->nRespBytesSent, site, 0);
}
}  // namespace

int32_t wxfeLogRequestAsync(wxfeCtxT *ctx)
{
    ctx->bAccessLogCalled = 1;
    (void)Async_FiberDoCallWithFreeFunc(wxfeLogRequestAsync_x, ctx, Async_Func_Null_Free);
    return wxfeStCleanupReq;
}

int32_t wxfeStateDoneSendResponse(wxfeCtxT *ctx)
{
    // An invalidation answered 202 runs now, on this fiber, before the
    // request is cleaned up.
    if (wxivRunsAfterReply(&ctx->req)) wxivInvalidateCore2(ctx->req.invParams);
    if (ctx->req.trans.keepAlive != wxfeKAKeep && wxfeCloseConnection(ctx) == 1) return wxfeStCleanupReq;
    return wxfeStCleanupReq;
}

int wxfeCloseConnection(wxfeCtxT *ctx)
{
    ctx->req.bConnClosed = 1;
    ctx->req.trans.keepAlive = wxfeKAClose;
    if (!ctx->con) return 0;
    wxnetiConT *con = ctx->con;
    ctx->con = nullptr;
    wxnetErrT err;
    const uint32_t rc = wxnetfbClose(con, 1, &err);
    return rc == WXNET_QUEUED ? 1 : 0;
}

namespace {
// The caching rule that decided the request, counted with how it ended:
// the request's non-cacheable or cached document, else its master, says
// which rule that was.
void x_CountCachingRule(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (!req->trans.pRequest || !wxcaGDataPtr) return;
    // The list's slots are written before they are read (up to its
    // count), and a further block is made zeroed: only the count and the
    // link need a value.
    wxcaRuleListT list;
    list.count = 0;
    list.first.next = nullptr;
    wxcaRuleReqT r;
    memset(&r, 0, sizeof r);
    if (req->pOSData) r.fetchResult = static_cast<int32_t>(static_cast<wxbeCtxT *>(req->pOSData)->result);
    if (const wxcancEntryT *nc = req->qNCDoc) {
        r.hasDocument = 1;
        r.docCacheReason = nc->cacheReason;
        r.docRuleIndex = nc->cachePolicyIndex;
    } else if (const wxcaDocT *d = req->qDocument ? req->qDocument : req->Master_Document) {
        r.hasDocument = 1;
        r.docCacheReason = d->cacheReason;
        r.docRuleIndex = d->cachePolicyIndex;
    }
    r.cacheStatus = req->nCacheStatus;
    r.hasResponse = req->pLocalBufferList ? 1u : 0u;
    r.status = req->pLocalBufferList ? wxhtresGetStatusCode(req->pLocalBufferList->response) : 0;
    r.compressed = ctx->bCompressing;
    r.responseKind = req->populationType == 6 ? 6u : 0u;
    r.list = &list;
    r.memCtx = req->memCtx;
    wxcaInsertRuleToStats(&r);
    // A request no rule row counts (no document) has nothing more to do.
    if (list.count == 0) return;
    // The ring keeps a NUL-ended copy of the URI, cut to what it shows.
    char uri[128];
    const wxtx *u = wxhtreqGetURI(req->trans.pRequest);
    const size_t n = u && u->ptr ? (u->len < sizeof uri - 1 ? u->len : sizeof uri - 1) : 0;
    if (n) memcpy(uri, u->ptr, n);
    uri[n] = 0;
    r.uri = uri;
    wxcaUpdateStats(&r);
}
}  // namespace

int32_t wxfeStateCleanupRequest(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (wxfeEsiCleanup(ctx)) return wxfeStCleanupReq;
    if (!ctx->bAccessLogCalled && req->pOSData && !req->bHaveCompleteResponse && !req->bOSRequestAborted) {
        // The fetch still runs and points at this request: it is told why
        // the response went no further and waited for.  A fetch that fills
        // the cache for other requests goes on to its end; one whose body
        // only this client wanted stops at its next step.
        wxbeCtxT *be = static_cast<wxbeCtxT *>(req->pOSData);
        if (!ctx->bProcessResponseCompleted && req->populationType != 6) req->bClientAbortedConn = 1;
        if (req->bBodyStreamed && req->bodyForwarded < req->bodyLength) {
            be->bAbortRequested = 1;
            be->result = WXSTATUS_FE_ERROR;
            wxlgReport_Inform(11372, wxlgModFrontend, wxlgSevWarning);
        }
        CondVar_Signal(&req->BEWaitForFECondVar);
        CondVar_Wait(&ctx->OSCondVar);
        return wxfeStCleanupReq;
    }
    if (!ctx->bAccessLogCalled) {
        wxfeCountRequestEnd(ctx);
        if (wxfeWantsLogLines(ctx)) return wxfeLogRequestAsync(ctx);
        ctx->bAccessLogCalled = 1;
    }
    wxfeCountRequestRules(ctx);
    return wxfeStateCleanupRequestDone(ctx);
}

void wxfeCountRequestEnd(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxdtGetTimeVal(&req->trans.ttEndTime);
    const uint32_t kind = req->resultCell ? req->resultCell[0] : 0;
    if (kind == wxfeKindClient && req->trans.pRequest) wxfeRecordRequestTypeToStats(ctx);
}

void wxfeCountRequestRules(wxfeCtxT *ctx)
{
    // The request filters' rules the request matched, with how it ended.
    wxfeFilterCount(ctx);
    x_CountCachingRule(ctx);
}

int32_t wxfeStateCleanupRequestDone(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    // The network layer's fast-path learner measures the server by these.
    if (req->trans.pRequest) wxnetfpCountSiteRequest();
    if (g_HTTPState.ADITerminationReason.load() == 2) req->trans.keepAlive = wxfeKAClose;
    CondVar_Destroy(&ctx->OSCondVar);
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (ctx->netErr.pri != 0 || req->trans.keepAlive != wxfeKAKeep || ctx->bCloseAfterResponse || !ctx->con) {
        wxfeKillReqParams(ctx);
        return wxfeStateCleanupConnection(ctx);
    }
    ctx->bFirstRequest = 0;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    if (ctx->bytesHeld) ctx->bPipeLine = 1;
    wxfeKillReqParams(ctx);
    return wxfeStInitRequest;
}

void wxfeKillReqParams(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxivCleanup(ctx);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxfeCompressEndResponse(ctx);
    wxfeosReleaseRequestDocs(req);
    wxssoReleaseRequest(req);
    if (req->bodyBrigade) {
        wxhtrpbBrigadeRelease(req->bodyBrigade);
        req->bodyBrigade = nullptr;
    }
    if (req->bodyCtx) {
        wxmmFreeCtxF(req->bodyCtx, 0, WXMM_COMMENT);
        req->bodyCtx = nullptr;
    }
    CondVar_Destroy(&req->BEWaitForFECondVar);
    if (req->trans.pRequest) wxhtreqDelete(&req->trans.pRequest);
    req->trans.pRequest = nullptr;
    ctx->localHeaders = nullptr;
    ctx->respHdrBuf = nullptr;
    ctx->mainList = ctx->streamList = ctx->endList = wxfeProcListT{nullptr, nullptr};
    ctx->nProcNodes = 0;
    ctx->nextProc = nullptr;
    req->logSet.pSet = nullptr;
    if (req->memCtx) wxmmFreeCtxF(req->memCtx, 1, WXMM_COMMENT);
    req->resultStore[0] = req->resultStore[1] = 0;
}

int32_t wxfeStateCleanupConnection(wxfeCtxT *ctx) { return wxfeCleanupConnection(ctx); }

int32_t wxfeCleanupConnection(wxfeCtxT *ctx)
{
    if (!ctx->req.bConnClosed && ctx->con && wxfeCloseConnection(ctx) == 1) return wxfeStCleanupConnDone;
    x_Close(ctx);
    return wxfeDoneCleanupConnection(ctx);
}

int32_t wxfeDoneCleanupConnection(wxfeCtxT *ctx)
{
    // The id's texts live outside the connection's memory.
    if (ctx->pECID) wxlgFreeEcidWrapStrings(ctx->pECID);
    wxfeccConnClosed(ctx);
    wxfeCountOutConnection_x(ctx);
    return wxfeStDone;
}
