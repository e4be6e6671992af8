// The origin fetch: its start, the dispatcher over the numbered fetch
// states, the hand-over of the response to the requester, the states that
// only close a phase, and the abort and clean-up that every fetch ends in.
#include "wxbe.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
int64_t x_Running = 0;

// The diagnostic event of the fetch's state transitions.
constexpr uint32_t x_TransitionEvent = 98;

int wxbetdPrintReason(void *arg)
{
    const int32_t state = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    wxdgtioPrintf("Back end state transition to state %d\n", state);
    return 0;
}

bool x_IsOrigin(int32_t s) { return s >= 0 && s < LBFO_numOS; }

// The origin a connect of the fetch failed to, or -1.
int32_t x_UnreachedOrigin(const wxbeCtxT *ctx)
{
    const int32_t s = ctx->connInfo.unreached - 1;
    return x_IsOrigin(s) ? s : -1;
}

void x_OriginMsgOf(int32_t s, uint32_t msg, uint32_t sev);

// The origins of the fetch's site pattern that are out of service, each
// named by the message of an origin not available; false when there are none.
bool x_PatternOriginsDown(const wxbeCtxT *ctx)
{
    const int32_t p = ctx->connInfo.sitePattern;
    if (p < 0 || p >= sitePatternCount || ctx->route.routedToMember) return false;
    const wxosSitePatternT *sp = &sitePatternTab[p];
    bool named = false;
    for (uint32_t i = 0; i < sp->originCount; ++i) {
        const int32_t s = sp->origins[i];
        if (!x_IsOrigin(s) || LBFO_originServers[s].healthState == wxosHealthUp) continue;
        x_OriginMsgOf(s, 14016, wxlgSevWarning);
        named = true;
    }
    return named;
}

// Parameters of the "origin" messages: the server index, host and port.
void x_OriginMsgOf(int32_t s, uint32_t msg, uint32_t sev)
{
    if (!x_IsOrigin(s)) return;
    const wxosOriginT *os = &LBFO_originServers[s];
    wxlgReport_Inform(msg, wxlgModBackend, sev, s, os->host ? os->host : "", os->portText ? os->portText : "");
}

void x_OriginMsg(wxbeCtxT *ctx, uint32_t msg, uint32_t sev) { x_OriginMsgOf(ctx->connInfo.server, msg, sev); }

// The message of the fetch result; the result.
uint32_t wxbeProcessErrorMsg(wxbeCtxT *ctx)
{
    const uint32_t r = ctx->result;
    struct Row {
        uint32_t code, msg, sev, origin;
    };
    static const Row rows[] = {
        {3, 14026, wxlgSevInternal, 0},    {4, 14027, wxlgSevWarning, 1},     {5, 14039, wxlgSevWarning, 0},
        {6, 14047, wxlgSevWarning, 0},     {7, 14040, wxlgSevInternal, 0},    {8, 14038, wxlgSevInternal, 0},
        {9, 14041, wxlgSevWarning, 0},     {512, 14028, wxlgSevWarning, 0},   {513, 14029, wxlgSevWarning, 0},
        {515, 14037, wxlgSevWarning, 0},   {516, 14036, wxlgSevWarning, 0},   {517, 14030, wxlgSevInternal, 0},
        {518, 14031, wxlgSevInternal, 0},  {519, 14032, wxlgSevWarning, 0},   {520, 14033, wxlgSevInternal, 0},
        {521, 14035, wxlgSevInternal, 0},  {522, 14034, wxlgSevWarning, 0},   {769, 14043, wxlgSevDebug, 0},
        {770, 14021, wxlgSevWarning, 0},   {771, 14020, wxlgSevWarning, 0},   {772, 14016, wxlgSevWarning, 1},
        {773, 14017, wxlgSevWarning, 0},   {774, 14018, wxlgSevWarning, 0},   {776, 14019, wxlgSevWarning, 0},
        {777, 14025, wxlgSevWarning, 1},   {778, 14024, wxlgSevWarning, 0},   {781, 14042, wxlgSevDebug, 0},
        {782, 14022, wxlgSevWarning, 0},   {785, 14023, wxlgSevWarning, 0},   {1025, 14001, wxlgSevInternal, 0},
        {1026, 14002, wxlgSevWarning, 1},  {1027, 14003, wxlgSevWarning, 1},  {1028, 14044, wxlgSevWarning, 0},
        {1029, 14004, wxlgSevWarning, 0},  {1030, 14005, wxlgSevWarning, 0},  {1031, 14006, wxlgSevWarning, 1},
        {1032, 14007, wxlgSevWarning, 0},  {2304, 14007, wxlgSevWarning, 0},  {1033, 14008, wxlgSevWarning, 0},
        {1034, 14009, wxlgSevWarning, 0},  {1035, 14010, wxlgSevWarning, 0},  {1036, 14011, wxlgSevWarning, 0},
        {1037, 14012, wxlgSevWarning, 0},  {1038, 14013, wxlgSevWarning, 1},  {1039, 14014, wxlgSevWarning, 1},
        {1041, 14015, wxlgSevWarning, 0},  {1042, 14049, wxlgSevTrace, 0},
    };
    // No server live: the event names the origins that are not, the one
    // a connect of this fetch failed to, else those of the request's site
    // pattern out of service.  Only where no origin is known is it the
    // plain message (a member the request was routed to).
    if (r == wxosRcNoOsLive && x_UnreachedOrigin(ctx) >= 0) {
        x_OriginMsgOf(x_UnreachedOrigin(ctx), 14016, wxlgSevWarning);
        return r;
    }
    if (r == wxosRcNoOsLive && x_PatternOriginsDown(ctx)) return r;
    for (const Row &row : rows) {
        if (row.code != r) continue;
        if (row.origin) x_OriginMsg(ctx, row.msg, row.sev);
        else if (row.msg == 14034) wxlgReport_Inform(row.msg, wxlgModBackend, row.sev, "", "", "", "");
        else wxlgReport_Inform(row.msg, wxlgModBackend, row.sev);
        return r;
    }
    wxlgReport_Inform(14000, wxlgModBackend, wxlgSevInternal, r);
    if (r >= 2816 && r <= 2830) {
        char pri[16], cmd[16], gen[16], ose[16];
        snprintf(pri, sizeof pri, "%u", ctx->netErr.pri);
        snprintf(cmd, sizeof cmd, "%u", ctx->netErr.cmd);
        snprintf(gen, sizeof gen, "%u", ctx->netErr.gen);
        snprintf(ose, sizeof ose, "%u", ctx->netErr.ose);
        wxlgReport_Inform(14034, wxlgModBackend, wxlgSevWarning, pri, cmd, gen, ose);
    }
    return r;
}

bool x_KnownResult(uint32_t r)
{
    return r <= 9 || (r >= 512 && r <= 525) || (r >= 768 && r <= 786) || (r >= 1024 && r <= 1048) ||
           (r >= 2304 && r <= 2311) || (r >= 2816 && r <= 2830);
}

// The failure a fetch passes on to the requests waiting for it: one that
// is the origin's (refused, stalled, cut short, answered with garbage, no
// origin live) answers them all as it answers the requester; one of the
// fetch's own (its client left, the front end stopped it) is not theirs,
// and one of them fetches instead.  0 for a failure not passed on.
uint32_t x_PassedOnFailure(uint32_t result)
{
    if (result == wxbeRcAbort || result == wxbeRcClientAborted || result == wxbeRcEsiAborted ||
        (result >= wxosRcFeError && result <= wxosRcFeError + 7))
        return 0;
    return result;
}

// The document being fetched is released once: its waiters wake (all of
// them when it is obsolete or when the fetch gave it no usable body).
void x_ReleaseWaiters(wxbeCtxT *ctx, uint32_t outcome)
{
    wxfeReqT *req = ctx->pReq;
    const uint32_t passOn = outcome == wxcaFillFailed ? x_PassedOnFailure(ctx->result) : 0;
    // A fetch that ends before its head was decided leaves the requests
    // waiting for the page without an answer of it: its failure, or a
    // fetch of their own.
    wxfeColdFillDecided(req, wxcaFillFailed, passOn);
    if (ctx->bWaitersReleased) return;
    ctx->bWaitersReleased = 1;
    wxcaDocT *docs[2] = {ctx->pDoc, req ? req->qDocument : nullptr};
    for (wxcaDocT *d : docs) {
        if (!d || !d->bInUpdate) continue;
        if (passOn) wxcaReleaseFailedUpdate(d, passOn);
        else wxcaReleaseUpdate(d, outcome);
    }
}

}  // namespace

void wxbetd(int32_t state)
{
    (void)wxdgtd(0, wxbetdPrintReason, reinterpret_cast<void *>(static_cast<intptr_t>(state)));
}

int64_t wxbeRunningFetches(void) { return x_Running; }

uint64_t wxbethrottleLimit_x(void)
{
    static uint64_t limit = 0;
    if (limit) return limit;
    const XMLCfg_MiscT *m = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const uint64_t bytes = m ? m->osThrottleLimit : 0;
    const uint64_t mb = globalCfg.maxCacheSizeMB;
    if (bytes) limit = bytes;
    else if (mb <= 1000) limit = 1024000u;
    else limit = mb * 1024u;
    return limit;
}

int wxbeGetContentFromOS(wxfeReqT *req, uint32_t negotiateEsi, uint32_t envDocument)
{
    // Nothing to fetch without a request, and once the process stops no
    // fiber runs again: a fetch started then would never signal its
    // requester, which would wait for it for ever.
    if (!req || !req->trans.pRequest || bStopProcessing.load()) return 0;
    wxmmCtx *mem = wxmmCreatePoolCtxF(wxmmUsageOSRequest, 4096, nullptr, WXMM_COMMENT);
    wxbeBlockT *blk = static_cast<wxbeBlockT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(wxbeBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    wxbeCtxT *ctx = &blk->ctx;
    ctx->magic = wxbeCtxMagic;
    ctx->nTaskSlot = -1;
    ctx->pReq = req;
    ctx->bNegotiateEsi = negotiateEsi;
    ctx->bEnvDocument = envDocument;
    ctx->pMemCtx = mem;
    ctx->pStarterFiber = Async_GetCurrentFiber();
    ctx->pTaskPool = nullptr;
    ctx->bFragmentTask = 0;
    req->pOSData = ctx;
    req->bFrontEndSignaled = 0;
    ++x_Running;
    Async_StartFiberWithFreeFunc(FiberTypeStateMachine, wxbeStateMachineFiber, &blk->fiber, ctx, wxbeFreeBigFiber,
                                 ctx);
    return 1;
}

void wxbeFreeBigFiber(Fiber *fiber)
{
    wxbeBlockT *blk = reinterpret_cast<wxbeBlockT *>(fiber);
    wxmmCtx *mem = blk->ctx.pMemCtx;
    --x_Running;
    if (mem) wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

void wxbeSignalFrontEnd(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (ctx->bFragmentTask) {
        // A fragment tells its page's pool once, at its end.
        if (ctx->pfnFragDone && req && (req->bHaveCompleteResponse || req->bOSRequestAborted)) {
            void (*done)(wxbeCtxT *, int) = ctx->pfnFragDone;
            ctx->pfnFragDone = nullptr;
            done(ctx, req->bHaveCompleteResponse && !req->bOSRequestAborted);
        }
        return;
    }
    if (!req) return;
    if (req->pOSCondVar) CondVar_Broadcast(req->pOSCondVar);
    req->bFrontEndSignaled = 1;
}

void wxbePassResponseToFrontend(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (!req) return;
    wxcaDocBufListT *next = nullptr;
    if (ctx->pValidatorBufList && req->populationType == 2) next = ctx->pValidatorBufList;
    else if (req->populationType == 3 && req->pLocalDocVersions && req->pLocalDocVersions->pDocBufferList)
        next = req->pLocalDocVersions->pDocBufferList;
    else if (ctx->result == 0) next = ctx->pDocBufList;
    if (next) ++next->refCount;
    if (req->pLocalBufferList) (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
    req->pLocalBufferList = next;
}

namespace {
// The abort path: the abort's own work, then the clean-up, in one call.
int32_t x_AbortAndCleanUp(wxbeCtxT *ctx)
{
    (void)wxbeStateAbort(ctx, wxbeStAbort);
    return wxbeStateCleanUp(ctx);
}

// Before the head is serialised, the headers a transparent retry adds.
int32_t x_PrepareSend(wxbeCtxT *ctx)
{
    wxbeTransRetryAddRequestHdrs(ctx);
    return wxbeStatePrepareSendRequest(ctx);
}

// The retry decision after a failure; when no retry is left the abort path
// runs in the same call.
int32_t x_TransRetry(wxbeCtxT *ctx)
{
    int32_t next = wxbeStateTransRetry(ctx);
    if (next == wxbeStAbort) next = wxbeStateTransparentRetry(ctx, 1);
    if (next == wxbeStAbort) next = wxbeMemberFailOver(ctx);
    if (next != wxbeStAbort) return next;
    return x_AbortAndCleanUp(ctx);
}

typedef int32_t (*x_StateFn)(wxbeCtxT *ctx);

// The function of each of the fetch's states, and the check that the list
// is in number order, so a state's row is its number.
const x_StateFn x_States[] = {
#define WXBE_STATE(no, name, text, fn) fn,
#define WXBE_TUNNEL_STATE(no, name, text)
#include "fiber/wxbe_states.tbl"
#undef WXBE_TUNNEL_STATE
#undef WXBE_STATE
};
constexpr int32_t x_StateNumbers[] = {
#define WXBE_STATE(no, name, text, fn) no,
#define WXBE_TUNNEL_STATE(no, name, text) no,
#include "fiber/wxbe_states.tbl"
#undef WXBE_TUNNEL_STATE
#undef WXBE_STATE
};
constexpr bool x_StatesInOrder()
{
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof(x_StateNumbers) / sizeof(x_StateNumbers[0])); ++i)
        if (x_StateNumbers[i] != i) return false;
    return true;
}
static_assert(sizeof(x_States) / sizeof(x_States[0]) == wxbeStateCount, "one function per fetch state");
static_assert(wxbeStateCount == 18, "the fetch's states 0 to 17");
static_assert(x_StatesInOrder(), "the state list is in number order");
}  // namespace

int32_t wxbeStateMachineFiber(int32_t state, void **ppArg)
{
    wxbeCtxT *ctx = static_cast<wxbeCtxT *>(*ppArg);
    if (!ctx || ctx->magic != wxbeCtxMagic) return ASYNC_STATE_DONE;
    if (wxdgevtIsMarked(x_TransitionEvent)) {
        wxbetd(state);
        wxlgReport_Inform(11094, wxlgModBackend, wxlgSevDebug, state);
    }
    // The front end asks for a stop between states, never inside one.
    if (ctx->bAbortRequested && state != wxbeStAbort && state != wxbeStCleanUp) {
        if (ctx->result < 2304 || ctx->result > 2311) ctx->result = wxbeRcAbort;
        ctx->bAbortRequested = 0;
        state = wxbeStAbort;
    }
    if (state == wxbeStAbort) return x_AbortAndCleanUp(ctx);
    if (state < 0 || state >= wxbeStateCount) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        ctx->result = wxbeRcBadArgs;
        return x_AbortAndCleanUp(ctx);
    }
    return x_States[state](ctx);
}

namespace {
// The trace dump names and shows a fetch fiber's frames by this state
// machine whenever it is part of the program.
[[maybe_unused]] const bool x_DumpHookSet = (wxdgBackendStateMachine = wxbeStateMachineFiber, true);
}  // namespace

int32_t wxbeStateInitialize(wxbeCtxT *ctx)
{
    ctx->result = 0;
    ctx->nLastIoBytes = 0;
    ctx->bCompress = ctx->bStream = 0;
    memset(&ctx->connInfo, 0, sizeof ctx->connInfo);
    ctx->connInfo.server = -1;
    ctx->connInfo.sitePattern = -1;
    ctx->connInfo.recordIndex = -1;
    if (!ctx->pDocBufList) {
        // Sized once the head is known (the head's decoding reserves its room).
        wxcaDocBufListInitForFill(&ctx->pDocBufList);
    }
    ctx->pDocBufList->refCount = 1;
    ctx->pDocBufList->IsDangling = 1;
    ctx->nHdrBufGrowth = 1;
    ctx->bWaitersReleased = 0;
    ctx->bThrottleReported = 0;
    ctx->contentLength = -1;
    return wxbeStModifyRequest;
}

int32_t wxbeStateDoneReceiveResponse(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    if (x_IsOrigin(ctx->connInfo.server) && ctx->sendTimeUs) {
        // The origin's latency, from the request sent to the response
        // received, goes to its per-host timed statistics.
        STATISTICS_RECORD_OS_LATENCY_x(ctx->connInfo.server, wxdtGetMicrosecondDifference(
                                                                  ctx->sendTimeUs, wxdtGetCurrentMicrosecondCounter(), nullptr));
    }
    if (ctx->bCloseConn) ctx->connInfo.state = wxosConnClose;
    if (ctx->connInfo.connection)
        (void)wxOS_releaseConnection(&ctx->connInfo, ctx->connInfo.state == wxosConnClose, 0, static_cast<int32_t>(ctx->status));
    return wxbeStTransform;
}

int32_t wxbeStateResponseFinal(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    // The requester learns of the complete response in the clean-up's
    // last step: once told, it may end the request and free it, so the
    // fetch must not touch the request after that.
    ctx->bComplete = 1;
    return wxbeStCleanUp;
}

int32_t wxbeRefetch(wxbeCtxT *ctx)
{
    if (ctx->connInfo.connection) {
        ctx->connInfo.state = wxosConnClose;
        (void)wxOS_releaseConnection(&ctx->connInfo, 1, 0, 0);
    }
    const int32_t server = ctx->connInfo.server;
    wxosRouteReqT *route = ctx->connInfo.req;
    memset(&ctx->connInfo, 0, sizeof ctx->connInfo);
    ctx->connInfo.server = server;
    ctx->connInfo.sitePattern = -1;
    ctx->connInfo.recordIndex = -1;
    ctx->connInfo.req = route;
    ctx->connInfo.clientFetch = 1;
    ctx->result = 0;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    if (ctx->pRes) {
        wxhtresDelete(ctx->pRes);
        ctx->pRes = nullptr;
    }
    return wxbeStGetConnection;
}

int32_t wxbeStateTransRetry(wxbeCtxT *ctx)
{
    // A kept connection the origin closed before answering (a race every
    // pooled connection has) gets the request once more on a new
    // connection, when nothing of a response arrived and the request can
    // be sent again safely (GET or HEAD without a body).  Any other
    // failure ends the fetch with the result it met.
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    const uint8_t mt = hr ? wxhtreqGetMethodType(hr) : 0;
    if (!ctx->bStaleRetried && ctx->nTotalReceived == 0 && hr && (mt & (WXHT_M_GET | WXHT_M_HEAD)) &&
        !(req->bodyBrigade && req->bodyLength > 0) &&
        (ctx->result == wxbeRcPrematureClose || ctx->result == wxbeRcRecvFail || ctx->result == wxbeRcSendFail)) {
        ctx->bStaleRetried = 1;
        return wxbeRefetch(ctx);
    }
    if (!ctx->result) ctx->result = wxbeRcRecvFail;
    return wxbeStAbort;
}

int wxbeServerFailed(uint32_t result)
{
    switch (result) {
    case wxbeRcSendFail: case wxbeRcRecvFail: case wxbeRcPrematureClose: case wxbeRcHttpStatus:
    case wxbeRcSslHandshake: case wxbeRcTunnelBad: case wxbeRcSendTimeout: case wxbeRcRecvTimeout:
        return 1;
    default:
        return 0;
    }
}

int32_t wxbeMemberFailOver(wxbeCtxT *ctx)
{
    // A member that answered a forwarded request with garbage, or not at
    // all within the time-out, costs the request no more than that: it is
    // sent once more, to the member that owns the document when this one
    // is out of service (this cache itself, when that is it).  Only when
    // nothing of an answer reached the client and the request can be sent
    // again safely.
    wxfeReqT *req = ctx->pReq;
    const int32_t s = ctx->connInfo.server;
    if (!req || s < LBFO_numOS || s >= LBFO_numOS + LBFO_numCS || ctx->route.memberFailedOver) return wxbeStAbort;
    if (!wxbeServerFailed(ctx->result) || req->pLocalBufferList || req->bFrontEndSignaled) return wxbeStAbort;
    wxhtreqT *hr = req->trans.pRequest;
    const uint8_t mt = hr ? wxhtreqGetMethodType(hr) : 0;
    if (!(mt & (WXHT_M_GET | WXHT_M_HEAD)) || (req->bodyBrigade && req->bodyLength > 0)) return wxbeStAbort;
    const uint32_t failed = ctx->result;
    // The inter-cache header was this cache's word to the member; the next
    // owner may be an origin, which gets its own or none.
    wxhtreqRemoveHeader(hr, wxhtH_QuenvarControl);
    ctx->route.memberFailedOver = 1;
    ctx->route.failedMember = s - LBFO_numOS;
    // The failure is counted against the member as the release counts it
    // (PINGRETRY of them take it out of service); the connection goes.
    if (ctx->connInfo.connection && ctx->connInfo.state == wxosConnReusable) ctx->connInfo.state = wxosConnNotKept;
    (void)wxOS_releaseConnection(&ctx->connInfo, 1, failed, static_cast<int32_t>(ctx->status));
    return wxbeFetchStartOver(ctx);
}

int32_t wxbeFetchStartOver(wxbeCtxT *ctx)
{
    wxosRouteReqT *route = ctx->connInfo.req;
    memset(&ctx->connInfo, 0, sizeof ctx->connInfo);
    ctx->connInfo.server = -1;
    ctx->connInfo.sitePattern = -1;
    ctx->connInfo.recordIndex = -1;
    ctx->connInfo.req = route;
    ctx->connInfo.clientFetch = 1;
    ctx->result = 0;
    ctx->nLastIoBytes = 0;
    ctx->nTotalReceived = 0;
    ctx->nHdrBytes = 0;
    ctx->status = 0;
    ctx->bHeadDone = 0;
    ctx->bSawInterim = 0;
    ctx->bCloseConn = 0;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    if (ctx->pRes) {
        wxhtresDelete(ctx->pRes);
        ctx->pRes = nullptr;
    }
    return wxbeStGetConnection;
}

int32_t wxbeStateAbort(wxbeCtxT *ctx, int32_t state)
{
    wxfeReqT *req = ctx->pReq;
    if (state == wxbeStAbort && ctx->result == 0) ctx->result = wxbeRcAbort;
    if (state != wxbeStAbort && ctx->result == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
    // A body half fetched never stays linked to a document.
    if (ctx->pDoc && ctx->bBodyToCache) {
        for (wxcaVerT *v = ctx->pDoc->pDocVersionList; v; v = v->next)
            if (v->pDocBufferList == ctx->pDocBufList) {
                wxcaObsoleteDocument(ctx->pDoc);
                break;
            }
    }
    if (req) {
        req->bOSRequestAborted = 1;
        // A failed fetch updated nothing: "not cached" (the annotation of
        // a validated document names it).
        if (!req->populationType) req->populationType = 1;
        if (!req->pLocalBufferList) wxbePassResponseToFrontend(ctx);
    }
    x_ReleaseWaiters(ctx, wxcaFillFailed);
    if (!x_KnownResult(ctx->result)) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, ctx->result, wxdgasrtEnd);
    (void)wxbeProcessErrorMsg(ctx);
    if (ctx->connInfo.connection) {
        // The connection is never kept.  A failure that is the server's
        // (it answered garbage, cut its answer, stalled or dropped the
        // connection) counts against it, so that one that keeps failing
        // leaves service; one that is this side's (the client went, the
        // fetch was stopped) does not.
        if (ctx->connInfo.state == wxosConnReusable) ctx->connInfo.state = wxbeServerFailed(ctx->result) ? wxosConnNotKept : wxosConnClose;
        (void)wxOS_releaseConnection(&ctx->connInfo, 1, ctx->result, static_cast<int32_t>(ctx->status));
    }
    if (req) {
        req->error = static_cast<int32_t>(ctx->result);
        req->bOriginTlsRefused =
            ctx->result == wxosRcNoOsLive && x_UnreachedOrigin(ctx) >= 0 && ctx->connInfo.unreachedTls ? 1u : 0u;
    }
    wxbeSignalFrontEnd(ctx);
    return wxbeStCleanUp;
}

int32_t wxbeStateCleanUp(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    // Whatever path led here, a document this fetch was filling is
    // released and its waiters woken, exactly once.
    x_ReleaseWaiters(ctx, ctx->result ? wxcaFillFailed : (ctx->bBodyToCache ? wxcaFillNewBody : wxcaFillNotCacheable));
    // A version this fetch was refreshing is the document's again.
    if (ctx->pPendingVersion) wxbeReleaseRequestVersions(ctx);
    if (ctx->pValidatorBufList) {
        (void)Cache_ReleaseDocumentBufferList(ctx->pValidatorBufList);
        ctx->pValidatorBufList = nullptr;
    }
    wxcaUnpinDocument(ctx->pDoc);
    ctx->pDoc = nullptr;
    if (ctx->pRes) {
        wxhtresDelete(ctx->pRes);
        ctx->pRes = nullptr;
    }
    ctx->pRecvBuf = nullptr;   // its memory belongs to the list's body context
    wxbeCompressCleanUp(ctx);
    if (!ctx->pDocBufList) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "fetch without a buffer list", wxdgasrtEnd);
    else (void)Cache_ReleaseDocumentBufferList(ctx->pDocBufList);
    ctx->pDocBufList = nullptr;
    if (ctx->connInfo.connection) (void)wxOS_releaseConnection(&ctx->connInfo, 1, ctx->result, 0);
    // Last: the requester is told, once, and the request is not touched
    // again (it may be freed as soon as its fiber runs).
    if (req) {
        if (req->pOSData == ctx) req->pOSData = nullptr;
        if (ctx->bComplete && !req->bOSRequestAborted) {
            req->bHaveCompleteResponse = 1;
            wxbeSignalFrontEnd(ctx);
        } else if (!req->bHaveCompleteResponse && !req->bOSRequestAborted) {
            req->bOSRequestAborted = 1;
            if (!req->error) req->error = static_cast<int32_t>(ctx->result ? ctx->result : wxbeRcAbort);
            wxbeSignalFrontEnd(ctx);
        }
    }
    ctx->pReq = nullptr;
    ctx->magic = 0;
    return wxbeStDone;
}
