// The connection state machine: the dispatcher over the numbered states,
// connection and request initialisation, the per-request reset, the
// settings every state reads, and the messages of internal responses.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "cookiecache/wxcc.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxfe_eum.h"

namespace {
// Request bodies above this are refused with 413: the body is held in
// memory until the request goes on, and nothing else bounds it.
constexpr uint64_t x_MaxRequestBody = 10u * 1024u * 1024u;
// An XML statistics request names groups and entries; an invalidation
// message lists its objects, each bounded in number by the parser.
constexpr uint64_t x_MaxStatsBody = 256u * 1024u;
constexpr uint64_t x_MaxInvalBody = 2u * 1024u * 1024u;

typedef int32_t (*x_StateFn)(wxfeCtxT *ctx, int32_t state);

int32_t x_Init(wxfeCtxT *c, int32_t) { return wxfeStateInitConnection(c); }
int32_t x_Auth(wxfeCtxT *c, int32_t) { return wxfeStateAuthenticateConnection(c); }
int32_t x_InitReq(wxfeCtxT *c, int32_t) { return wxfeStateInitRequest(c); }
int32_t x_RecvHdr(wxfeCtxT *c, int32_t) { return wxfeStateReceiveRequestHeaders(c); }
int32_t x_Handoff(wxfeCtxT *c, int32_t) { return wxfeStateHandoffDesc(c); }
int32_t x_RecvHdrDone(wxfeCtxT *c, int32_t) { return wxfeStateDoneReceiveRequestHeaders(c); }
int32_t x_RecvDone(wxfeCtxT *c, int32_t) { return wxfeStateDoneReceiveRequest(c); }
int32_t x_Lookup(wxfeCtxT *c, int32_t) { return wxfeStateLookupCache(c); }
int32_t x_BeStream(wxfeCtxT *c, int32_t) { return wxfeStateStartBackendStream(c); }
int32_t x_Be(wxfeCtxT *c, int32_t) { return wxfeStateStartBackend(c); }
int32_t x_BeResp(wxfeCtxT *c, int32_t) { return wxfeStateGetResponseFromBackend(c); }
int32_t x_Decide(wxfeCtxT *c, int32_t) { return wxfeStateMakeDecisionFromResponseHeaders(c, 0); }
int32_t x_Process(wxfeCtxT *c, int32_t s) { return wxfeStateProcessResponse(c, s); }
int32_t x_Stream(wxfeCtxT *c, int32_t) { return wxfeStateProcessResponseStream(c); }
int32_t x_Send(wxfeCtxT *c, int32_t) { return wxfeStateSendResponse(c); }
int32_t x_SendDone(wxfeCtxT *c, int32_t) { return wxfeStateDoneSendResponse(c); }
int32_t x_Stats(wxfeCtxT *c, int32_t) { return wxfeStateDoneStatsReq(c); }
int32_t x_HttpAuth(wxfeCtxT *c, int32_t) { return wxfeStateCheckHttpAuthentication(c); }
int32_t x_Cleanup(wxfeCtxT *c, int32_t) { return wxfeStateCleanupRequest(c); }
int32_t x_CleanupDone(wxfeCtxT *c, int32_t) { return wxfeStateCleanupRequestDone(c); }
int32_t x_CleanupConn(wxfeCtxT *c, int32_t) { return wxfeStateCleanupConnection(c); }
int32_t x_CleanupConnDone(wxfeCtxT *c, int32_t) { return wxfeDoneCleanupConnection(c); }
int32_t x_CleanupHandoff(wxfeCtxT *c, int32_t) { return wxfeStateCleanupHandoff(c); }
int32_t x_SentContinue(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoSentContinue(c); }
int32_t x_Chunked(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoGetChunkedBody(c); }
int32_t x_NextChunk(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoGetNextChunk(c); }
int32_t x_EntityHdrs(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoGetEntityHeaders(c); }
int32_t x_EntityBody(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoGetEntityBody(c); }
int32_t x_GotBody(wxfeCtxT *c, int32_t) { return Serv_HandleConn_DoGotEntityBody(c); }
int32_t x_Esi(wxfeCtxT *c, int32_t s) { return wxfeStateEsi(c, s); }

constexpr x_StateFn x_None = nullptr;

// The function of each listed state (null: not dispatched here), and the
// check that the list is in number order, so a state's row is its number.
const x_StateFn x_States[] = {
#define WXFE_STATE(no, name, text, fn) x_##fn,
#include "fiber/wxfe_states.tbl"
#undef WXFE_STATE
};
constexpr int32_t x_StateNumbers[] = {
#define WXFE_STATE(no, name, text, fn) no,
#include "fiber/wxfe_states.tbl"
#undef WXFE_STATE
};
constexpr bool x_StatesInOrder()
{
    for (int32_t i = 0; i < wxfeStateCount; ++i)
        if (x_StateNumbers[i] != i) return false;
    return true;
}
static_assert(sizeof(x_States) / sizeof(x_States[0]) == wxfeStateCount, "one function per listed state");
static_assert(x_StatesInOrder(), "the state list is in number order");
static_assert(wxfeStateCount == 48, "states 0 to 47");

// The diagnostic event that writes a trace dump at every transition.
constexpr uint32_t x_TransitionEvent = 97;

// The dump's reason: the state, then the connection fiber itself with its
// frames and its history of numbered states.
int wxfetdPrintReason(void *arg)
{
    const int32_t state = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    wxdgtioPrintf("Front end state transition to state %d\n", state);
    if (Fiber *f = Async_GetCurrentFiber()) wxdgObjectDump(wxdgObjFiber, f, 1);
    return 0;
}

// The connection is counted out once, whichever way the fiber ends.
void x_CountOut(wxfeCtxT *ctx)
{
    if (!ctx->req.ppiPort) return;
    wxtdMutex_WaitForLockF(&g_HTTPState.mutex, WXMM_COMMENT);
    if (ctx->req.ppiPort->connCount) {
        --ctx->req.ppiPort->connCount;
        HTTP_ConnStatsCount(ctx->req.ppiPort, -1);
    }
    const int32_t total = g_HTTPState.nConnectCount.fetch_sub(1) - 1;
    wxtdMutex_UnlockF(&g_HTTPState.mutex, WXMM_COMMENT);
    ctx->req.ppiPort = nullptr;
    wxlgReport_Inform(11320, wxlgModFrontend, wxlgSevDebug, total);
}
}  // namespace

void wxfetd(int32_t state)
{
    (void)wxdgtd(0, wxfetdPrintReason, reinterpret_cast<void *>(static_cast<intptr_t>(state)));
}

uint32_t wxfeMaxSingleHeader(void) { return XMLCfg_MaxSingleHeaderSize(); }

uint32_t wxfeRecvBufSize(uint32_t maxSingle, uint32_t room)
{
    // The buffer takes what the connection's segment still holds after
    // the block, up to the longest line and 2048 bytes after it: the last
    // bytes of that slack in a segment of their own would double what each
    // connection holds.  What the segment keeps back is room for the
    // cookie cache's record of an SSL connection, made later.  The longest
    // line accepted is set by the parser's limit, not by this slack, so
    // any buffer with a kilobyte past that line accepts the same heads.
    const uint64_t full = static_cast<uint64_t>(maxSingle) + wxfeRecvSlack;
    const uint64_t keep = ((sizeof(wxccConnT) + 7) & ~uint64_t{7}) + poolCtxHdrSize_wxmmg;
    if (room < keep) return static_cast<uint32_t>(full);
    const uint64_t fits = (room - keep) & ~uint64_t{7};
    if (fits >= full || fits < static_cast<uint64_t>(maxSingle) + wxfeRecvSlackMin) return static_cast<uint32_t>(full);
    return static_cast<uint32_t>(fits);
}

uint32_t wxfeClientRecvTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return static_cast<uint32_t>(XMLCfg_IoTimeout(n ? n->clientRecvTimeout : 0));
}

uint32_t wxfeClientHeaderTimeout(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc && in->misc->clientHeaderTimeout ? in->misc->clientHeaderTimeout : 30;
}

uint32_t wxfeClientSendTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return static_cast<uint32_t>(XMLCfg_IoTimeout(n ? n->clientSendTimeout : 0));
}

uint32_t wxfeKeepAliveTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return n ? static_cast<uint32_t>(n->keepAliveTimeout) : XMLCfg_DefaultKeepAliveSec;
}

uint64_t wxfeMaxRequestBody(void) { return x_MaxRequestBody; }

uint64_t wxfeMaxPortBody(uint32_t portType)
{
    switch (portType) {
    case XMLCfg_PortStats: return x_MaxStatsBody;
    case XMLCfg_PortInval: return x_MaxInvalBody;
    default: return x_MaxRequestBody;
    }
}

int32_t wxfeRecv(wxfeCtxT *ctx, char *buf, uint32_t len, uint32_t timeoutSec, int32_t next)
{
    ctx->transferCount = 0;
    if (len == 0) {
        // Nothing can be received into a full buffer; the caller checks
        // for room, so this is an inconsistency, reported as an error of
        // the connection.
        memset(&ctx->netErr, 0, sizeof ctx->netErr);
        ctx->netErr.cmd = WXNET_CMD_RECV;
        ctx->netErr.pri = WXNET_OVERFLOW;
        return next;
    }
    void *b = buf;
    const uint32_t rc = wxnetfbRecv(ctx->con, &b, len, timeoutSec ? timeoutSec : wxfeClientRecvTimeout(),
                                    &ctx->transferCount, &ctx->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_RECV, &ctx->netErr);
    return next;
}

int32_t wxfeStateMachineFiber(int32_t state, void **ppArg)
{
    wxfeCtxT *ctx = static_cast<wxfeCtxT *>(*ppArg);
    if (!ctx || ctx->magic != wxfeCtxMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        return wxfeStDone;
    }
    ctx->curState = state;
    if (state == wxfeStAbort) {
        // The fiber is being ended from outside (process stop): nothing
        // can wait any more.  What the request holds of its own goes back
        // (an answer drafted as the stop came would stay in use), and the
        // count.
        wxfeReqT *req = &ctx->req;
        if (req->pLocalBufferList) {
            (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
            req->pLocalBufferList = nullptr;
        }
        if (ctx->pECID) wxlgFreeEcidWrapStrings(ctx->pECID);
        // A request handed over by the NetUser thread but not yet taken.
        if (ctx->pHandedRequest) wxmmFreeCtxF(wxhtreqGetMemCtx(ctx->pHandedRequest), 0, WXMM_COMMENT);
        ctx->pHandedRequest = nullptr;
        x_CountOut(ctx);
        return wxfeStDone;
    }
    if (wxdgevtIsMarked(x_TransitionEvent)) {
        wxfetd(state);
        wxlgReport_Inform(11378, wxlgModFrontend, wxlgSevDebug, state);
    }
    if (state < 0 || state >= wxfeStateCount || !x_States[state]) {
        wxlgReport_Inform(11324, wxlgModFrontend, wxlgSevInternal, state);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        return wxfeStDone;
    }
    return x_States[state](ctx, state);
}

namespace {
// The trace dump names and shows a connection fiber's frames by this state
// machine whenever it is part of the program.
[[maybe_unused]] const bool x_DumpHookSet = (wxdgFrontendStateMachine = wxfeStateMachineFiber, true);
}  // namespace

// The process's request counter of the execution-context ids (fibers of
// the MainService thread only).
// Requests get their ids in the order they start, on the fiber or on the
// NetUser thread that answers a hit.
std::atomic<uint64_t> wxfeReqID{0};

namespace {
uint32_t x_MemberNumber() { return globalCfg.thisCache && globalCfg.thisCache->index > 0 ? static_cast<uint32_t>(globalCfg.thisCache->index) : 0; }

void x_InitEcid(wxfeCtxT *ctx, const wxdtTimeVal &at)
{
    const wxlgTimeVal t = {at.sec, at.usec};
    wxlgInitializeEcidInfo(ctx->pECID, x_MemberNumber(), wxfeReqID.fetch_add(1) + 1, &t);
    ctx->ecidHost = ctx->ecidUri = WXTX_NULL;
}
}  // namespace

int32_t wxfeStateInitConnection(wxfeCtxT *ctx)
{
    if (g_HTTPConfig.bTavrinECIDOn && !ctx->pECID) {
        ctx->pECID = static_cast<wxlgECID *>(
            wxmmMallocF(ctx->connCtx, sizeof(wxlgECID), &initValZero_wxmmg, WXMM_COMMENT));
        x_InitEcid(ctx, ctx->req.trans.ttConnStartTime);
    }
    ctx->bFirstRequest = 1;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    ctx->bPipeLine = 0;
    ctx->recvBufSize = wxfeRecvBufSize(wxfeMaxSingleHeader(), wxmmGetPoolRoom(ctx->connCtx));
    ctx->pRecvBuf = static_cast<char *>(
        wxmmMallocF(ctx->connCtx, static_cast<int32_t>(ctx->recvBufSize), nullptr, WXMM_COMMENT));
    ctx->req.trans.keepAlive = wxfeKAUndecided;
    ctx->req.nCacheStatus = wxfeCsNone;
    ctx->req.bHoldsRefreshClaim = 0;
    ctx->req.populationType = 0;
    ctx->req.ownerSlotIndex = -1;
    ctx->req.trans.pConn = ctx;
    return wxfeStConnAuth;
}

int32_t wxfeStateAuthenticateConnection(wxfeCtxT *ctx)
{
    ctx->req.clientScheme = ctx->req.ppiPort && ctx->req.ppiPort->sslCtx ? 3 : 0;
    return wxfeStInitRequest;
}

int32_t wxfeStateInitRequest(wxfeCtxT *ctx)
{
    if (ctx->netErr.pri != 0) {
        wxlgReport_Inform(11321, wxlgModFrontend, wxlgSevError);
        return wxfeStCleanupReqError;
    }
    if (!ctx->bPipeLine) {
        // Nothing of the next request is here yet, and a kept connection
        // may wait long for it: the request memory goes back meanwhile
        // (the connection's own segment, with its receive buffer, stays),
        // and the record is made when the bytes come.  The request's id
        // is given now, as it always was.
        wxfeNextRequestEcid(ctx);
        if (ctx->req.memCtx) wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
        ctx->req.memCtx = nullptr;
        memset(&ctx->netErr, 0, sizeof ctx->netErr);
        ctx->bReqDeferred = 1;
    } else if (!wxfeInitReqParams(ctx, 1)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        return wxfeCleanupConnection(ctx);
    }
    if (ctx->bPipeLine) {
        // The bytes already held count as just received.
        ctx->transferCount = ctx->bytesHeld;
        ctx->bytesHeld = 0;
        ctx->bPipeLine = 0;
        return wxfeStRecvHeaders;
    }
    ctx->bytesHeld = 0;
    // Waiting for a further request, a kept-alive connection is the first
    // to give way when the port is full; a first one is still arriving.
    wxnetRoomMark(ctx->con, ctx->bFirstRequest ? WXNET_ROOM_HEAD : WXNET_ROOM_IDLE);
    const uint32_t timeout = ctx->bFirstRequest ? wxfeClientRecvTimeout() : wxfeKeepAliveTimeout() + 1;
    if (wxfeHitRoadOn() && ctx->recvBufSize) {
        // A request's first bytes are looked at on the NetUser thread
        // that receives them, before this fiber gets them.
        ctx->transferCount = 0;
        const uint32_t rc = wxnetfbRecvLook(ctx->con, ctx->pRecvBuf, ctx->recvBufSize, timeout, &ctx->transferCount,
                                            &ctx->netErr, wxfeHitRoadLook, ctx);
        (void)wxnetfbKeepResult(rc, WXNET_CMD_RECV, &ctx->netErr);
        return wxfeStRecvHeaders;
    }
    return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, timeout, wxfeStRecvHeaders);
}

namespace {
// The request record starts every request whole: everything one request
// set is gone before the next one on the connection begins, and only what
// belongs to the connection itself (its port, its memory context, its
// start and scheme, the back links) is carried over.
void x_ResetRequestRecord(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxmmCtx *const memCtx = req->memCtx;
    HTTP_PortInfo *const port = req->ppiPort;
    const wxdtTimeVal connStart = req->trans.ttConnStartTime;
    const uint32_t scheme = req->clientScheme;
    *req = wxfeReqT{};
    req->memCtx = memCtx;
    req->ppiPort = port;
    req->trans.ttConnStartTime = connStart;
    req->clientScheme = scheme;
    req->pPSHC = ctx;
    req->trans.pConn = ctx;
    wxfeReqStartValues(req);
}

// The connection context's part that belongs to the request in hand.
void x_ResetRequestPart(wxfeCtxT *ctx)
{
    ctx->nRespBodyLenReal = -1;
    ctx->nReqLen = 0;
    ctx->localHeaders = nullptr;
    ctx->mainProc = 0;
    ctx->mainList = ctx->streamList = ctx->endList = wxfeProcListT{nullptr, nullptr};
    ctx->nProcNodes = 0;
    ctx->nextProc = nullptr;
    ctx->procResult = 0;
    ctx->nRespHdrsPos = 0;
    ctx->bChunkedOutput = 0;
    ctx->nRespBodyLenFromHeader = -1;
    ctx->iccStatus = 0;
    ctx->authUser[0] = '\0';
    ctx->authAclData = 0;
    ctx->bRequestLineSet = 0;
    ctx->bProcessResponseCompleted = ctx->bSendResponseStarted = ctx->bAccessLogCalled = 0;
    ctx->bodyByteCount = 0;
    ctx->respHdrBuf = nullptr;
    ctx->respHdrLen = 0;
    ctx->nExcluded = 0;
    ctx->excludedBits = 0;
    ctx->batchLen = 0;
    ctx->reqStartUs = 0;
    ctx->clientCertHdr = nullptr;
    ctx->bCertFromTerminator = 0;
    ctx->streamBuf = nullptr;
    ctx->streamOff = 0;
    ctx->pPPC = nullptr;
    ctx->bFetchRefused = 0;
    ctx->pEsiTreeRefs = nullptr;
    ctx->mqdBuf = ctx->hcBuf = nullptr;
    ctx->mqdLen = ctx->mqdCap = ctx->mqdSlot = 0;
    ctx->hcLen = ctx->hcCap = ctx->hcSlot = 0;
    // The filters arm themselves again for the new request; a request
    // record made at the same address must not look armed.
    ctx->rf.req = nullptr;
    ctx->rf.feCtx = nullptr;
    ctx->pFeCompress = nullptr;
    ctx->bCompressing = ctx->bCompressStarted = 0;
    ctx->pCompLastBkt = nullptr;
    ctx->nExtraBytes = 0;
    ctx->bHeadHanded = 0;
}
}  // namespace

void wxfeNextRequestEcid(wxfeCtxT *ctx)
{
    if (ctx->pECID && !ctx->bFirstRequest) x_InitEcid(ctx, ctx->req.trans.ttEndTime);
}

namespace {
// parsed: the request's record as a NetUser thread parsed it, in the
// request memory the request then uses (null: a new record).
int x_InitReqParams(wxfeCtxT *ctx, int pipelined, int nextEcid, wxhtreqT *parsed = nullptr)
{
    wxfeReqT *req = &ctx->req;
    if (parsed && !req->memCtx) req->memCtx = wxhtreqGetMemCtx(parsed);
    if (!req->memCtx) req->memCtx = wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT);
    if (!req->memCtx) return 0;
    // A further request on the connection gets an id of its own, timed
    // from the end of the one before.
    if (nextEcid) wxfeNextRequestEcid(ctx);
    x_ResetRequestRecord(ctx);
    x_ResetRequestPart(ctx);
    req->bAddVindlerCookie = wxvdCookiePolicy() == WXVD_POLICY_ALWAYS;
    req->trans.keepAlive = wxfeKAUndecided;
    CondVar_Init(&req->BEWaitForFECondVar);
    CondVar_Init(&ctx->OSCondVar);
    req->pOSCondVar = &ctx->OSCondVar;
    req->includeDepth = 1;
    Net_WritevParams_Init(&ctx->writevParams);
    if (!pipelined) memset(&ctx->netErr, 0, sizeof ctx->netErr);
    // The record of a request answered on a NetUser thread lies in the
    // room of its own record; the fiber's comes from the request's memory.
    req->trans.pRequest = parsed ? parsed : wxhtreqNewIn(req->memCtx, wxferspRoom(ctx, wxhtreqRecordLen()));
    if (!req->trans.pRequest) return 0;
    ctx->bHeadHanded = parsed != nullptr;
    wxhtreqSetClientAddr(req->trans.pRequest, &ctx->clientAddr);
    return 1;
}
}  // namespace

int wxfeInitReqParams(wxfeCtxT *ctx, int pipelined) { return x_InitReqParams(ctx, pipelined, 1); }

int wxfeInitWaitedRequest(wxfeCtxT *ctx)
{
    ctx->bReqDeferred = 0;
    return x_InitReqParams(ctx, 1, 0);
}

int wxfeTakeHandedRequest(wxfeCtxT *ctx)
{
    wxhtreqT *parsed = ctx->pHandedRequest;
    ctx->pHandedRequest = nullptr;
    if (!parsed) return 1;
    if (!ctx->bReqDeferred || ctx->req.memCtx) {
        // Only a connection that waits without a request record takes one.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "handed request without a waiting connection", wxdgasrtEnd);
        wxmmFreeCtxF(wxhtreqGetMemCtx(parsed), 0, WXMM_COMMENT);
        return 0;
    }
    ctx->bReqDeferred = 0;
    return x_InitReqParams(ctx, 1, 0, parsed);
}

void wxfeErrorProcessMsg(uint32_t type)
{
    struct Row { uint32_t type; int msg; int sev; };
    static const Row rows[] = {
        {wxfeiresOk, 11311, wxlgSevTrace},
        {wxfeiresPing, 15002, wxlgSevTrace},
        {wxfeiresAccepted, 11315, wxlgSevTrace},
        {wxfeiresNoContent, 11316, wxlgSevTrace},
        {wxfeiresMovedPermanently, 15000, wxlgSevTrace},
        {wxfeiresMovedTemporarily, 15001, wxlgSevTrace},
        {wxfeiresNotModified, 11317, wxlgSevTrace},
        {wxfeiresUnauthorized, 11336, wxlgSevError},
        {wxfeiresForbiddenMethod, 11381, wxlgSevError},
        {wxfeiresForbiddenClientCert, 11381, wxlgSevError},
        {wxfeiresNotFound, 11382, wxlgSevTrace},
        {wxfeiresConflict, 11397, wxlgSevAlert},
        {wxfeiresPreconditionFailed, 11396, wxlgSevInternal},
        {wxfeiresInternalError, 11383, wxlgSevInternal},
        {wxfeiresServiceUnavailable, 11385, wxlgSevError},
        {wxfeiresArcadyUnavailable, 11386, wxlgSevError},
        {wxfeiresEsiUnsupported, 11389, wxlgSevError},
        {wxfeiresIccMessage, 11393, wxlgSevTrace},
        {wxfeiresRedundantInvalidation, 11394, wxlgSevTrace}
    };
    if (type < wxfeiresOk || type >= wxfeiresTypeCount) {
        wxlgReport_Inform(11396, wxlgModFrontend, wxlgSevInternal);
        return;
    }
    for (const Row &r : rows)
        if (r.type == type) {
            wxlgReport_Inform(r.msg, wxlgModFrontend, r.sev);
            return;
        }
}

// Used by the clean-up states and the abort path.
void wxfeCountOutConnection_x(wxfeCtxT *ctx) { x_CountOut(ctx); }
