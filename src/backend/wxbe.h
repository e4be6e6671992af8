// Origin access: the origin fetch (its context, numbered states and
// dispatcher), the origin connection pool (one node per server index:
// origins first, then cluster members), its flush fiber and counters.
// Routing, the connection entry and fail-over are in the origin-server
// module.
#ifndef WXBE_H
#define WXBE_H

#include <cstdint>

struct wxnetiConT;
struct wxosConnInfoT;
struct connPoolNodeT;

// 0 (in routing-only mode it clears the settings that mode does not use);
// non-zero fails the start.
int  RoutingOnly_Init(void);

// One connection record of a node.
struct connPoolConnT {
    wxnetiConT    *conn;       // null when the record is empty
    int32_t        index;      // the record's own slot number
    uint32_t       conId;      // the connection's identity number (0 empty)
    uint64_t       expiry;     // tick after which an idle connection is not reused (0 not idle)
    connPoolNodeT *node;
};

struct connPoolNodeT {
    uint32_t        capacity;
    int32_t         slotCount;      // 2 x capacity + 4
    uint32_t        freeCapacity;
    uint32_t        rampCapacity;
    connPoolConnT  *records;
    connPoolConnT **slots;
    int32_t         reuseBase, reuseTop, reuseLimit;
    int32_t         freeBottom, freeCursor, freeEnd;
    uint32_t        resetFlag;
    int32_t         server;         // the node's server index
    int32_t         added;          // 1 once connPool_AddNode built it
};

// Event counters, added to the statistics and cleared by the flush fiber.
struct connPoolStatsT {
    int64_t connections;   // open connections
    int64_t getConn, relConn, addNode, reuseFail, reuseSucc, broken;
};
extern connPoolStatsT connPoolStats_x;
// Totals since start (never cleared), for the trace and for tests.
extern connPoolStatsT connPoolTotals_x;

extern connPoolNodeT *poolNodes;
extern uint32_t poolNodeNum;

// Allocates the nodes and starts the flush fiber; 1.
int  connPool_Init(uint32_t numServers);
// Builds the node of a server: 0 when the index is outside the array, else 1.
int  connPool_AddNode(int32_t server, uint32_t capacity);
// Pool results.
enum : int32_t { connPoolReady = 1, connPoolFailed = 3, connPoolNoRecord = 9, connPoolPending = 10 };
// A connection for the server of ci: 1 ready (reused or connected at once),
// 10 connecting (the fiber is blocked; when it resumes call
// connPool_connectDone), 3 connecting failed (err filled), 9 no free record.
// Only from a fiber step.
int  connPool_getConn(wxosConnInfoT *ci, uint32_t *err);
// After a pending connect: attaches the connection to its record; 1 when
// it connected, else 3 (the record is given back).
int  connPool_connectDone(wxosConnInfoT *ci, uint32_t err);
// Keeps (state 1, keep-alive over 1 second, an identity that still
// matches, room on the reuse stack) or closes the connection; clears the
// connection and record index of ci.
void connPool_releaseConn(wxosConnInfoT *ci, int abort);
void connPool_ResetNode(int32_t server);
void connPool_ResetNode_withRampup(int32_t server);
// Capacity units of a server: take one (1, or 0 when none is free), give
// one back, and read the free count.
int      connPool_TakeCapacity(int32_t server);
void     connPool_GiveCapacity(int32_t server);
uint32_t connPool_FreeCapacity(int32_t server);
uint32_t connPool_Capacity(int32_t server);
// Idle connections on the server's reuse stack.
int32_t  connPool_IdleCount(int32_t server);
// One pass of the flush fiber: closes idle connections whose keep-alive
// ran out; the ticks until the next one is due (15 seconds' worth when
// none is idle, at least one second's).
int64_t  connPool_FlushPass(void);
// Writes the pool totals to the pool trace and closes it.
void connPoolShutDown(void);

// Builds the page-assembly tag-info chain of a body list from its body.
// INCOMPLETE: page assembly does not exist yet, so there is nothing to
// build; 0.
struct wxcaDocBufListT;
struct wxcaDocT;
int  wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags);

// ---------------------------------------------------------------------------
// The origin fetch
// ---------------------------------------------------------------------------

#include "fiber/async.h"
#include "net/wxnet.h"
#include "os/wxos.h"

struct wxfeReqT;
struct wxhtresT;
struct wxmmCtx;
struct wxcaBufT;

// Fetch results of the backend range (the status table holds their texts).
enum : uint32_t {
    wxbeRcUnknown = 1024, wxbeRcBadArgs = 1025, wxbeRcSendFail = 1026, wxbeRcRecvFail = 1027,
    wxbeRcPrematureClose = 1028, wxbeRcHttpStatus = 1029, wxbeRcSslHandshake = 1031, wxbeRcAbort = 1032,
    wxbeRcCreateRequest = 1033, wxbeRcTunnelAuth = 1036, wxbeRcTunnelBad = 1037, wxbeRcSendTimeout = 1038,
    wxbeRcRecvTimeout = 1039, wxbeRcEsiParse = 1040, wxbeRcClientAborted = 1041, wxbeRcEsiAborted = 1042
};

// The fetch states (wxbeFetchStateT); the value a state returns is the next.
enum : int32_t {
    wxbeStInit = 0, wxbeStModifyRequest = 1, wxbeStGetConnection = 2, wxbeStAuthConnection = 3,
    wxbeStPrepareSend = 4, wxbeStSendHeaders = 5, wxbeStSendBody = 6, wxbeStStartReceive = 7,
    wxbeStRecvHeaders = 8, wxbeStByHeaders = 9, wxbeStRecvBody = 10, wxbeStRecvDone = 11, wxbeStTransform = 12,
    wxbeStParseBody = 13, wxbeStLinkBL = 14, wxbeStFinal = 15, wxbeStTransRetry = 16, wxbeStCleanUp = 17,
    wxbeStAbort = -1, wxbeStDone = 0x7fff
};

// Body framing of the origin's response as reception reads it.
enum : uint32_t { wxbeFrameNone = 0, wxbeFrameLength = 1, wxbeFrameChunked = 2, wxbeFrameClose = 3 };
// Chunk decoder states.
enum : uint32_t { wxbeChkSize = 0, wxbeChkData = 1, wxbeChkDataEnd = 2, wxbeChkTrailer = 3, wxbeChkDone = 4 };

struct wxcaDocBufListT;
struct wxcaDocT;

struct wxbeCtxT {
    uint64_t         sendTimeUs;
    uint32_t         bNegotiateEsi;
    uint32_t         bEnvDocument;
    uint32_t         bVodeInline;
    uint32_t         bFragmentTask;
    void            *pTaskPool;
    int32_t          nTaskSlot;
    uint32_t         esiDecision;
    uint32_t         bFromPeer;
    int32_t          nHdrBytes;       // bytes held in the header buffer
    int32_t          nBufFree;
    int32_t          nHdrBufSize;
    int64_t          nTotalReceived;  // headers included
    wxcaDocBufListT *pDocBufList;     // the list being filled
    char            *pHdrBuf;         // the header receive buffer
    wxcaBufT        *pRecvBuf;        // the body buffer the next receive fills (not yet linked)
    uint32_t         bWaitersReleased;
    wxfeReqT        *pReq;
    Fiber           *pStarterFiber;
    char            *pReqHdrBuf;
    uint32_t         nReqHdrLen;
    char            *pConnectText;
    uint32_t         nConnectLen;
    wxosConnInfoT    connInfo;
    wxosRouteReqT    route;
    uint32_t         nLastIoBytes;
    char            *pTunnelBuf;
    int32_t          nTunnelFree;
    int32_t          nTunnelHave;
    wxcaDocBufListT *pValidatorBufList;
    uint32_t         result;
    wxnetErrT        netErr;
    uint32_t         bAbortRequested;
    uint32_t         bDechunked;
    uint32_t         surrogateFeatures;
    wxmmCtx         *pMemCtx;
    uint32_t         nHdrBufGrowth;
    uint32_t         bStream;
    uint32_t         bRealTimeStream;
    uint32_t         bCompress;
    uint32_t         bThrottleReported;
    uint32_t         bMaxSizeHandled;
    // Reception.
    wxhtresT        *pRes;            // the parsed response head
    uint32_t         status;
    uint32_t         framing;         // wxbeFrame*
    int64_t          contentLength;   // announced, -1 none
    int64_t          bodyReceived;    // body bytes as sent by the origin (framing included)
    int64_t          bodyStored;      // body bytes kept (framing removed)
    uint32_t         chkState;
    int64_t          chkLeft;         // data bytes left in the current chunk
    char             chkLine[258];    // a chunk-size or trailer line split across receives
    uint32_t         chkLineLen;
    uint32_t         bHeadDone;
    uint32_t         bSawInterim;
    uint32_t         bCacheable;      // population accepted the response
    uint32_t         bBodyToCache;    // the body goes into the cached document
    uint32_t         bNoBody;
    uint32_t         bCloseConn;      // the connection must not be reused
    uint32_t         bRangeDisabled;
    wxcaDocT        *pDoc;            // the cached document filled, pinned
    // Request body sending.
    struct wxbrBucketT *pSendBkt;
    uint32_t         nSendOff;
    uint64_t         nBodySent;
    // The sub-machine of the proxy tunnel.
    int32_t          tunnelState;
    uint32_t         bComplete;       // the response is whole; the clean-up tells the requester
    // A page-assembly fragment: the record the response goes to, the
    // page's memory, and the function that fills the record and signals
    // the page's pool (called once, at the end).
    void            *pFragRec;
    void            *pFragMemCtx;
    void           (*pfnFragDone)(wxbeCtxT *ctx, int ok);
    uint32_t         magic;
};
inline constexpr uint32_t wxbeCtxMagic = 0xbe0fe7c4u;

// One block: the fiber's control area, then the context.
struct wxbeBlockT {
    Fiber    fiber;
    wxbeCtxT ctx;
};

// Starts a fetch for the request: 1.  The request's pOSData points to the
// new context; the front end then waits on its OSCondVar.
int      wxbeGetContentFromOS(wxfeReqT *req, uint32_t negotiateEsi, uint32_t envDocument);
int32_t  wxbeStateMachineFiber(int32_t state, void **ppArg);
void     wxbeSignalFrontEnd(wxbeCtxT *ctx);
void     wxbePassResponseToFrontend(wxbeCtxT *ctx);
void     wxbeFreeBigFiber(Fiber *fiber);
void     wxbetd(int32_t state);
// The throttling limit in bytes (computed once).
uint64_t wxbethrottleLimit_x(void);
// Running fetches (for the shut-down and the tests' leak checks).
int64_t  wxbeRunningFetches(void);

// The states, by the unit that holds them.
int32_t wxbeStateInitialize(wxbeCtxT *ctx);
int32_t wxbeStateModifyRequest(wxbeCtxT *ctx);
int32_t wxbeStatePrepareSendRequest(wxbeCtxT *ctx);
int32_t wxbeStateGetConnection(wxbeCtxT *ctx);
int32_t wxbeStateAuthConnection(wxbeCtxT *ctx);
int32_t wxbeStateSendRequestHeaders(wxbeCtxT *ctx);
int32_t wxbeStateSendRequestBody(wxbeCtxT *ctx);
int32_t wxbeStateStartReceive(wxbeCtxT *ctx);
int32_t wxbeStateReceiveResponseHeaders(wxbeCtxT *ctx);
int32_t wxbeStateProcessByResponseHeaders(wxbeCtxT *ctx);
int32_t wxbeStateReceiveResponseBody(wxbeCtxT *ctx);
int32_t wxbeStateDoneReceiveResponse(wxbeCtxT *ctx);
int32_t wxbeStateTransformResponse(wxbeCtxT *ctx);
int32_t wxbeStateParseResponseBody(wxbeCtxT *ctx);
int32_t wxbeStateLinkBL(wxbeCtxT *ctx);
int32_t wxbeStateResponseFinal(wxbeCtxT *ctx);
int32_t wxbeStateTransRetry(wxbeCtxT *ctx);
int32_t wxbeStateCleanUp(wxbeCtxT *ctx);
int32_t wxbeStateAbort(wxbeCtxT *ctx, int32_t state);
// 1024 with result set when the last receive failed, else 0.
uint32_t wxbeCheckIORecv(wxbeCtxT *ctx);
uint32_t wxbeCheckIOSend(wxbeCtxT *ctx);

// The chunk decoder over received body bytes: the data bytes are moved to
// the front of the span (framing and trailers removed) and counted in
// *kept; 0 more expected, 1 the last chunk and the trailers were read
// (*used says how many of the bytes belonged to the body), or 1029 with
// message 14045 for a size line that is not a size.
uint32_t wxbeChunkDecode(wxbeCtxT *ctx, char *bytes, uint32_t len, uint32_t *kept, uint32_t *used);

#endif
