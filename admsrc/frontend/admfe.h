// The administration server's front end: one fiber per accepted
// connection, running a numbered state machine on the MainService thread.
// A connection carries requests one after another: each runs from the
// request initialisation (state 2) to the request clean-up (state 19),
// which either goes back to state 2 for the next request of a kept-alive
// connection (bytes of it already buffered are parsed without a receive)
// or closes the connection (state 20).  Every state function takes the
// connection record and answers the next state; a state that started a
// socket step or an asynchronous call answers the state to resume in once
// it ended, and wxfeStEnd ends the fiber.
// It differs from the cache front end (frontend/wxfe.h): the fiber is
// started for a socket that this server's one poll set (the MainPoll
// thread) accepted, not handed a connection by NetUser threads on epoll,
// and its record, states and request types are this server's own (no
// cache lookup, origin fetch or page assembly), so the two records share
// no declaration.
#ifndef ADMFE_CONN_H
#define ADMFE_CONN_H

#include <cstdint>
#include <sys/time.h>

#include "fiber/async.h"
#include "frontend/resp/admfe.h"
#include "http/wxht.h"
#include "http/content/content.h"
#include "io/admutil.h"
#include "logging/admlg.h"
#include "net/wxnet.h"

struct Fiber;
struct wxmmCtx;

namespace marlposta {

struct HTTP_PortInfo;
struct Params_Serv_HandleConn;
struct wxnetSSLConnT;

// The states of a connection fiber come from their one list (wxfeStateT
// in frontend/resp/admfe.h).

// The request type of an administration request.
enum : int32_t { wxfeReqTypeAdministration = 3 };

// The transaction: the request's times, the decision about the
// connection and what the sending states have come to.
struct HTTPTrans {
    Fiber                *fiber;
    int32_t               Socket;
    int32_t               nByteRangeIdx;
    struct timeval        ttConnStartTime;     // accepted (cleared after the first request)
    struct timeval        ttStartTime;         // the request's first bytes
    struct timeval        ttStartTimeLastByte; // its head complete
    struct timeval        ttEndTime;           // the request finished
    const wxanetAddr     *clientAddr;
    HTTP_PortInfo        *port;
    int32_t               ioErrorKind;         // wxfeIoErrRecv, wxfeIoErrSend or 0
    int32_t               nBytesRead;          // the request body's length
    wxnetSSLConnT        *sslConn;             // an SSL listener's connection state
    // The keep-alive decision's view: the request, the connection
    // disposition (wxfeConnUndecided, wxfeConnClose, wxfeConnKeepOpen)
    // and the copies of the completed content.
    wxfeRespTransT        resp;
};

// The request record the response drafting works on.
struct Params_Context {
    Params_Serv_HandleConn *pParams;
    uint32_t                bStateAbort;
    uint32_t                bConnClosed;
    uint32_t                bInternalResponse;
    // What the request's inter-cache header said: a cluster member sent
    // it, for a page fragment, or telling of a configuration mismatch.
    uint32_t                bRequestFromPeer;
    uint32_t                bESIFragmentRequest;
    uint32_t                bPeerConfigError;
    // Signalled when the answer starts to leave, for a fiber that waits on
    // the front end; and the connection's own variable for its waits.
    CondVar                 BEWaitForFECondVar;
    CondVar                *pOSCondVar;
    HTTP_PortInfo          *ppiPort;
    HTTPTrans               trans;
};

// The drafted error page recorded for the connection.
struct HTTP_ErrorRecord {
    uint32_t    first;
    uint32_t    status;
    const char *reason;
    const char *body;
};

// One connection and its current request.  The Content comes first.
struct Params_Serv_HandleConn {
    Content            *content;
    wxhtreqT           *request;
    uint32_t            rangeIndex;
    HTTP_PortInfo      *port;
    int32_t             responseMime, responseLanguage, responseEncoding;
    HTTP_ErrorRecord    lastError;
    ContentDraftOutcome draftOutcome;
    uint32_t            sslKind;        // 2: the request came over SSL
    uint32_t            authOutcome;    // set by the credential check
    int                 fd;
    wxanetAddr          clientAddr;
    wxnetBinAddrT       clientBin;
    char                clientText[64];
    uint32_t            localPort;
    wxmmCtx            *memCtx;        // the connection's pool
    wxmmCtx            *reqCtx;        // the request's pool
    Fiber              *fiber;
    Params_Context      context;
    // The delivery of the drafted Content (states 32 to 37).
    wxfeDeliverT        deliver;
    // The request as the internal responses draft it, its body as the
    // body states read it (states 23 to 28), and the sending of a drafted
    // internal response (states 12 to 16) with its local headers and
    // gather-write vector.
    wxfeRespReqT        respReq;
    wxfeBodyT           bodyRec;
    wxfeRespConnT       respConn;
    wxhtlclT           *localHeaders;
    WriteV_Params       writevParams;
    uint8_t             writevReady;   // writevParams set up for this request
    int32_t             currentState;
    int32_t             requestType;   // wxfeReqTypeAdministration once routed
    uint32_t            iccKind;       // the request's inter-cache message kind (ICC_*), 0 without
    CondVar             OSCondVar;     // the fiber's waits for asynchronous calls, per request
    // Per-request bookkeeping the cache server's paths fill; here they keep
    // their starting values: no page assembly (fnType 0, no
    // ppcProcessorData), no access-log line for an administration request
    // (bLogged, bAccessLogCalled), no remote host, no response length.
    int32_t             nHostRemote;
    uint32_t            bLogged;
    int32_t             fnType;
    void               *ppcProcessorData;
    uint8_t             bAccessLogCalled;
    int32_t             rspLen;
    uint32_t            bAddVindlerCookie;  // the end-user monitoring mode is 2
    // Bytes of the next request are buffered behind this one.
    uint32_t            bPipeLine;
    // The last socket step: bytes moved, 0 at end of stream, or
    // Net_ErrNetwork / Net_ErrTimeout.
    int32_t             nStatus;
    char               *pRecvBuf;      // the connection's receive buffer
    uint32_t            recvSize;
    uint32_t            held;          // bytes in pRecvBuf
    int32_t             nReqLen;       // bytes received for the request
    uint32_t            bRequestLineSet;
    uint32_t            bFirstRequest; // until the connection's first request ended
    uint8_t             bCountReleased;    // the connection left the counts
    char               *body;          // the request body in one piece, made when asked for
    uint32_t            bodyLength;
    uint64_t            bodyCount;     // body bytes given on so far
    uint32_t            redirects;     // local redirects followed
    uint32_t            cgiOutcome;    // of the last CGI exchange
    uint32_t            contentLength; // of the request body (0 without)
    int64_t             headDeadlineMs;    // the whole head by then (monotonic); 0 before its first byte
    char                authUser[64];  // the user the credential check accepted, "" before
    uint8_t             responseStarted;   // the relay sends the answer
    // a write in progress
    const char         *ioData;
    uint32_t            ioLength, ioDone;
    int32_t            *ioSlot;
    char               *ioBuf;
    uint32_t            ioSize;
    int32_t             ioTicks;       // the read's time-out
    uint32_t            authState;      // 2 refused, 3 accepted by the credential check
    uint8_t             bAdmitted;      // the request's client passed the admission (on its head)
    uint32_t            bodyCap;        // the request's body bound; 0: wxfeMaxRequestBody
    // The connection's place in the table of open connections, oldest
    // first (http/admhttp.h): what it is doing, since when, and whether it
    // was chosen to give way to a newer one.
    Params_Serv_HandleConn *roomPrev, *roomNext;
    int64_t             roomSinceMs;
    uint8_t             roomPhase;      // HTTP_Room*
    uint8_t             roomListed;
    uint8_t             roomEvicted;
    // the connection's execution-context id and the event log's flags of
    // it (bECIDSet: ids are on)
    wxlgECID            ecid;
};

// Starts the connection fiber of an accepted socket: 1, or 0 when it
// could not be started (the caller closes the socket and counts it out).
int32_t Serv_HandleConn_Fiber(int32_t fd, const wxanetAddr *client, HTTP_PortInfo *port, const struct timeval *accepted);
// The fiber's frame function: runs the state's function.
int32_t wxfeStateMachineFiber(int32_t state, void **frame);
// The fiber's free function: frees the request's pool, then the
// connection's, which holds the whole block.
void FreeBigFiber_x(Fiber *fiber);
// Closes the client socket (once).
void wxfeCloseConnection(Params_Serv_HandleConn *conn);
// Closes the socket if needed and counts the connection out (once).
void wxfeCleanupConnection(Params_Serv_HandleConn *conn);
// Resets the connection record for its next request: 1, or 0 when the
// request record cannot be made.
int  wxfeInitReqParams(Params_Serv_HandleConn *conn, uint32_t pipelined);
// Releases what the request held.
void wxfeKillReqParams(Params_Serv_HandleConn *conn);
// State 15: the rest of a drafted response's vector is sent (no processor
// of this server streams).
int32_t wxfeStateProcessResponseStream(Params_Serv_HandleConn *conn);
// The end of a request (states 18, 19, 38 and the abort): the next
// request's state, or the closing of the connection.
int32_t wxfeStateCleanupRequest(Params_Serv_HandleConn *conn);
// The connection's request as the internal responses draft it, filled
// for its current request.
wxfeRespReqT *wxfeRespReqOf(Params_Serv_HandleConn *conn);
// The shared event log's view of the request a connection fiber serves
// (its execution-context record, client, URL) and the host it names: 0
// for another fiber.
int wxfeReqViewOf(Fiber *fiber, ::wxfeCtxT *ctx, wxlgReqViewT *view);
int wxfeReqExtraOf(Fiber *fiber, wxtx *host, wxlgMQDBufT **debugBuf);
// Routes a request of an administration port: 503 when authenticated
// requests are under way on a third of the connection maximum (never for
// a lone request), the about
// page, "/marlpostadmin" and what follows it to the operation handler,
// any other path to the document tree.  Returns the next state.
int32_t wxfeProcessAdministrationRequest(Params_Serv_HandleConn *conn);
// The name diagnostics show for a state ("" for a number without one).
const char *wxfeStateName(int32_t state);

}  // namespace marlposta

#endif
