// End of request and connection: the close after the response, the
// access-log lines, the release of the request, keep-alive into the next
// request, and the end of the connection.
#include "wxfe.h"

#include <cstring>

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
    if (wxfeLogRequestLines(ctx, state == ASYNC_STATE_INIT)) return ASYNC_STATE_DONE;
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

// The statistics of a kind counted by who the document belongs to: owned
// here and served to a client or to a peer cache, or held here on demand
// (another member owns it).
struct x_ByOwnerT {
    uint32_t client, peer, demand;
};
constexpr x_ByOwnerT kFreshHits{2, 11, 7}, kStaleHits{3, 12, 8};
constexpr x_ByOwnerT kCacheableMisses{5, 13, 9}, kNonCacheableMisses{6, 14, 10};

uint32_t x_ByOwner(const wxfeReqT *req, const x_ByOwnerT &rows)
{
    if (!req->bOwnedHere) return rows.demand;
    return req->bRequestFromPeer ? rows.peer : rows.client;
}

// Statistics of the request kinds.
enum : uint32_t {
    x_StatRefresh = 4, x_StatCacheableMiss = 5, x_StatNonCacheableMiss = 6, x_StatOwnerUnknown = 15,
    x_StatNetworkError = 16, x_StatSiteBusy = 17, x_StatEsiException = 19, x_StatBytesServed = 21,
    x_StatBytesSaved = 22, x_StatCompressedHit = 23, x_StatCompressedMiss = 24, x_StatValidateCached = 28,
    x_StatValidated = 29, x_StatValidateDenied = 30, x_StatCollapsed = 31, x_StatNone = 0xffffffffu
};

// The document still needs its version or security checked by the origin.
bool x_NeedsValidation(const wxcaDocT *d) { return d && (d->bNeedsVersionValidation || d->bNeedsSecurityValidation); }

// One page the cache made itself (the ping and service-availability
// pages) answers a monitor, not a site's client: its hits are not counted.
bool x_BuiltIn(const wxfeReqT *req) { return req->qDocument && wxcaIsPreseeded(req->qDocument); }

// The request-kind statistic of a request by its cache decision and what
// the fetch did with the answer (its population type: 6 stored, 2 a 304
// renewed the stored copy, 3 a secured or versioned copy revalidated, 4
// the origin refused this client the copy), or x_StatNone; the
// validation and compression statistics the kind brings are recorded
// here.
uint32_t x_RequestKind(const wxfeReqT *req, bool compressed, int32_t site, uint64_t usec)
{
    const uint32_t fetched = req->populationType;
    switch (req->nCacheStatus) {
    case wxfeCsFreshHit:
    case wxfeCsStaleServed:
        if (x_BuiltIn(req)) return x_StatNone;
        if (compressed) STATISTICS_RECORD_TIMED_x(x_StatCompressedHit, 1, site, usec);
        return x_ByOwner(req, req->nCacheStatus == wxfeCsFreshHit ? kFreshHits : kStaleHits);
    case wxfeCsRefresh: return x_StatRefresh;
    case wxfeCsExpired:
        if (compressed) STATISTICS_RECORD_TIMED_x(x_StatCompressedMiss, 1, site, usec);
        return x_ByOwner(req, kCacheableMisses);
    case wxfeCsSecuredOrVersioned:
        switch (fetched) {
        case 6:
            if (x_NeedsValidation(req->qDocument)) STATISTICS_RECORD_TIMED_x(x_StatValidateCached, 1, site, usec);
            return x_StatCacheableMiss;
        case 3: STATISTICS_RECORD_TIMED_x(x_StatValidated, 1, site, usec); return x_StatNone;
        case 4: STATISTICS_RECORD_TIMED_x(x_StatValidateDenied, 1, site, usec); return x_StatNone;
        default: return x_StatNonCacheableMiss;
        }
    case wxfeCsMiss: {
        // A miss is cacheable when its answer went into the cache (or a
        // 304 renewed the copy there).
        const bool stored = fetched == 6 || fetched == 2;
        if (stored && x_NeedsValidation(req->qDocument)) STATISTICS_RECORD_TIMED_x(x_StatValidateCached, 1, site, usec);
        if (compressed) STATISTICS_RECORD_TIMED_x(x_StatCompressedMiss, 1, site, usec);
        return x_ByOwner(req, stored ? kCacheableMisses : kNonCacheableMisses);
    }
    case wxfeCsNotCacheable:
    case wxfeCsObviousMiss:
        if (compressed) STATISTICS_RECORD_TIMED_x(x_StatCompressedMiss, 1, site, usec);
        return x_StatOwnerUnknown;
    default: return x_StatNone;   // no decision, or not servable under single sign-on
    }
}

// The bytes a response stored compressed saved against its identity
// length.
void x_CountCompression(const wxcaDocBufListT *l, int32_t site, uint64_t usec)
{
    const int64_t before = l->httpContentLengthBeforeCompression;
    if (before < 0) return;
    const int64_t sent = wxcaStoredContentLength(l->response);
    wxlgReport_Inform(13705, wxlgModCompression, wxlgSevTrace, static_cast<long long>(before),
                      static_cast<long long>(sent));
    // A compressed answer without a length saved nothing that can be told.
    if (sent >= 0 && sent < before)
        STATISTICS_RECORD_TIMED_x(x_StatBytesSaved, static_cast<uint64_t>(before - sent), site, usec);
    else wxlgReport_Inform(13708, wxlgModFrontend, wxlgSevTrace);
}

// The site statistics of a finished client request: the saving of a
// compressed answer, its kind through the statistics' Worker (an apology
// by its reason, else by the cache decision), and the bytes sent.
void wxfeRecordRequestTypeToStats(wxfeCtxT *ctx)
{
    const wxfeReqT *req = &ctx->req;
    const int32_t site = req->siteCfg ? static_cast<int32_t>(req->siteCfg->siteID) : 0;
    const wxdtTimeVal &b = req->trans.ttStartTime, &e = req->trans.ttEndTime;
    const int64_t elapsed = b.sec ? (e.sec - b.sec) * 1000000 + (e.usec - b.usec) : 0;
    const uint64_t usec = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    const bool compressed = l && l->bBodyCompressed;
    if (compressed) x_CountCompression(l, site, usec);
    uint32_t id = x_StatNone;
    switch (req->resultCell ? req->resultCell[1] : 0) {
    case 0: id = x_RequestKind(req, compressed, site, usec); break;
    case 1: id = x_StatNetworkError; break;
    case 2: id = x_StatSiteBusy; break;
    case 4: id = x_StatEsiException; break;
    default: break;   // 3: a host this cache may not fetch from, no kind of traffic
    }
    if (id != x_StatNone) wxsmAsyncRecordRequestTimed(id, 1, site, 0, usec);
    // Answered from another request's fetch of the page it waited for.
    if (req->bColdCollapsed) wxsmAsyncRecordRequestTimed(x_StatCollapsed, 1, site, 0, usec);
    if (ctx->nRespBytesSent) STATISTICS_RECORD_TIMED_x(x_StatBytesServed, ctx->nRespBytesSent, site, 0);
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
    // Who owns the document as the request ends: its statistics and its
    // access-log line say the same.
    req->bOwnedHere = static_cast<uint32_t>(x_OwnedHere(req));
    const uint32_t kind = req->resultCell ? req->resultCell[0] : 0;
    if (kind == wxfeKindClient && req->trans.pRequest) wxfeRecordRequestTypeToStats(ctx);
}

void wxfeCountRequestRules(wxfeCtxT *ctx)
{
    // The request filters' rules the request matched, with how it ended.
    wxfeFilterCount(ctx);
    x_CountCachingRule(ctx);
}

namespace {
void x_KillReqParams(wxfeCtxT *ctx, int keepMem);
}

int32_t wxfeStateCleanupRequestDone(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    // The network layer's fast-path learner measures the server by these.
    if (req->trans.pRequest) wxnetfpCountSiteRequest();
    if (g_HTTPState.ADITerminationReason.load() == 2) req->trans.keepAlive = wxfeKAClose;
    CondVar_Destroy(&ctx->OSCondVar);
    if (req->pLocalBufferList) {
        // The list's hits to come take the lines they all send alike, as
        // do those of the lists hits on the NetUser threads asked for (the
        // statistics fold takes them too, where it runs).
        wxfeStoredHeadMake(ctx);
        wxfeStoredHeadTake(1);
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
    // Without the next request's bytes at hand its set-up gives the request
    // memory back whole (wxfeStateInitRequest): it goes now, not reset
    // first to be freed a moment later.
    x_KillReqParams(ctx, ctx->bPipeLine);
    return wxfeStInitRequest;
}

void wxfeKillReqParams(wxfeCtxT *ctx) { x_KillReqParams(ctx, 1); }

namespace {
void x_KillReqParams(wxfeCtxT *ctx, int keepMem)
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
    if (req->memCtx) wxmmFreeCtxF(req->memCtx, keepMem, WXMM_COMMENT);
    if (!keepMem) req->memCtx = nullptr;
    req->resultStore[0] = req->resultStore[1] = 0;
}
}  // namespace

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
