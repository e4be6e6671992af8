// The connection fiber of the administration server and its state
// machine: the connection's own states (initialisation, handshake, request
// initialisation, closing), the dispatcher over the state table, and the
// request states that read a request, route it and send the drafted
// Content.  Unlike the cache front end's machine, which NetUser threads
// feed and whose requests go to the cache and the origin, this one reads
// its sockets through the poll set's net calls and routes every request
// to the administration handler or the document tree.
#include "frontend/admfe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/time.h>

#include "admin/server/wxad.h"
#include "population/admpop.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "frontend/wxfe_eum.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "security/admse.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
// The inter-cache messages this server answers, each with the kind of its
// answer: it is no cluster member, so it registers with nobody and runs no
// member's content request; a kind not listed is answered by nothing.
const struct {
    int32_t asked;
    int32_t answer;
} kIccAnswers[] = {{H_Res_Ask_Reg, H_Req_Reg}, {H_Res_Reg, H_Req}, {C_Req_Error, C_Req_Error}, {C_Req_Esi, C_Req_Esi}};

// The answer's kind for the request's inter-cache header (its first word
// names the kind), 0 for none.  Reading the header takes it out of the
// request.
uint32_t x_IccAnswer(wxhtreqT *req)
{
    const wxtx *v = wxhtreqGetICCHeader(req);
    if (!v->ptr || !v->len) return ICC_NONE;
    uint32_t w = 0;
    while (w < v->len && v->ptr[w] != ',' && v->ptr[w] != ' ' && v->ptr[w] != '\t' && v->ptr[w] != ';') ++w;
    for (const auto &row : kIccAnswers)
        if (strlen(ICC_FIELDS[row.asked]) == w && memcmp(ICC_FIELDS[row.asked], v->ptr, w) == 0)
            return static_cast<uint32_t>(row.answer);
    return ICC_NONE;
}

// 10 s for a request's whole head from its first byte; the first byte
// itself may take CLIENTRECV_TIMEOUT (KEEPALIVE_TIMEOUT on a kept-alive
// connection).
enum : int32_t { kRequestTicks = 1000, kMsPerTick = 10 };
enum : uint32_t { kMaxRedirects = 5 };
// The diagnostic event that traces every state transition.
enum : uint32_t { kTraceTransitions = 100000 };
// The about page is built in a buffer of this size.
enum : uint32_t { kAboutPageSize = 4096 };
// Authenticated requests under way (the requesting one counted) at which
// an administration request is answered 503: a third of
// MAXINBOUNDCONNECTIONS, but never below two, so that a lone request is
// always served.
enum : int32_t { kOverloadDivisor = 3, kOverloadLeast = 2 };
// The largest body a request without credentials may send to a document:
// no document reads one, and a stranger's bodies are held in memory.
enum : uint32_t { kStrangerBody = 256u * 1024 };

const char kProductName[] = "Marlpost Administration Server";
const char kCopyright[] = "Copyright &copy; 2026 Tavrin. All rights reserved.";
const char kOverloadBody[] =
    "<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD>\r\n<BODY>There are too many administration requests "
    "currently. Please try again later.</BODY></HTML>\r\n";

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The connection's block: the fiber, then the connection.
struct x_ConnBlockT {
    Fiber                  fiber;
    Params_Serv_HandleConn conn;
};

typedef int32_t (*x_StateFn)(Params_Serv_HandleConn *conn);

uint32_t x_MaxSingle(void) { return XMLCfg_MaxSingleHeaderSize(); }

int64_t x_NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

HTTPTrans *x_Trans(Params_Serv_HandleConn *conn) { return &conn->context.trans; }

// Starts a receive behind the buffered bytes and answers the state to
// resume in; 0 as time-out is CLIENTRECV_TIMEOUT.
int32_t x_StartRead(Params_Serv_HandleConn *conn, int32_t seconds, int32_t next)
{
    if (conn->held >= conn->recvSize) return HTTP_RequestError(conn, wxfeiresKBadRequest);
    if (conn->headDeadlineMs) {
        // The head's time counts from its first byte, not from the last
        // read: a byte now and then does not hold the connection.
        const int64_t left = conn->headDeadlineMs - x_NowMs();
        if (left <= 0) {
            x_Trans(conn)->ioErrorKind = wxfeIoErrRecv;
            conn->nStatus = Net_ErrTimeout;
            return wxfeStCleanupRequestError;
        }
        seconds = static_cast<int32_t>((left + 999) / 1000);
    }
    const HTTP_ReadFun read = HTTP_GetReadFun(conn);
    if (!read || !read(&conn->nStatus, conn->fd, conn->pRecvBuf + conn->held,
                       static_cast<int32_t>(conn->recvSize - conn->held), seconds, conn)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        conn->nStatus = Net_ErrNetwork;
        return wxfeStCleanupRequest;
    }
    return next;
}

// A head over the configured limits is refused as forbidden, its event
// telling one over-long line from an over-long head.
const char kLineTooLongBody[] =
    "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD>\r\n<BODY>Single request header length exceeds configured "
    "maximum\r\n</BODY></HTML>\r\n";
const char kHeadTooLongBody[] =
    "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD>\r\n<BODY>Total request header length exceeds configured "
    "maximum\r\n</BODY></HTML>\r\n";

int32_t x_TooLarge(Params_Serv_HandleConn *conn, int oneLine)
{
    wxlgReport_Inform(oneLine ? 11355 : 11356, wxlgModFrontend, wxlgSevError, conn->clientText);
    return Serv_HandleConn_RequestError(wxfeRespReqOf(conn), wxfeiresKForbidden, nullptr,
                                        oneLine ? kLineTooLongBody : kHeadTooLongBody);
}

// The closing of a request whose remaining bytes cannot be told from the
// next request's: the connection closes after the answer.
void x_CloseAfter(Params_Serv_HandleConn *conn) { x_Trans(conn)->resp.nConnDisposition = wxfeConnClose; }

// ---- The connection's states ---------------------------------------------------------

int32_t wxfeStateInitConnection(Params_Serv_HandleConn *conn)
{
    conn->bPipeLine = 0;
    conn->bFirstRequest = 1;
    conn->nStatus = 1;
    // Past the connection limit the new connection takes the place of one
    // that gives way, or is closed when none can (or when it was chosen
    // itself before its first turn).
    if (!HTTP_RoomMake(conn)) {
        wxfeCleanupConnection(conn);
        return wxfeStEnd;
    }
    // The head and what follows it in the same reads: the start of a body
    // or of the next request.
    conn->recvSize = x_MaxSingle() + 2048;
    conn->pRecvBuf =
        static_cast<char *>(wxmmMallocF(conn->memCtx, static_cast<int32_t>(conn->recvSize), nullptr, WXMM_COMMENT));
    if (!conn->pRecvBuf) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        wxfeCleanupConnection(conn);
        return wxfeStEnd;
    }
    HTTPTrans *t = x_Trans(conn);
    t->Socket = conn->fd;
    t->fiber = conn->fiber;
    t->clientAddr = &conn->clientAddr;
    t->port = conn->port;
    t->resp.nConnDisposition = wxfeConnUndecided;
    conn->context.ppiPort = conn->port;
    conn->context.pParams = conn;
    conn->requestType = 0;
    return wxfeStAuthenticateConnection;
}

// A listener protocol with a handshake (the SSL rows) runs it first.
int32_t wxfeStateAuthenticateConnection(Params_Serv_HandleConn *conn)
{
    const NetCallT *row = conn->port ? conn->port->netCall : nullptr;
    if (row && row->handshake) {
        HTTP_RoomPhase(conn, HTTP_RoomHandshake);
        if (!row->handshake(conn->fd, conn, &conn->nStatus, &conn->port->sslSetup)) {
            wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
            conn->nStatus = Net_ErrNetwork;
            return wxfeStCleanupRequest;
        }
    }
    conn->sslKind = conn->port && conn->port->treatAsSsl ? 2 : 0;
    return wxfeStInitRequest;
}

int32_t wxfeStateInitRequest(Params_Serv_HandleConn *conn)
{
    HTTPTrans *t = x_Trans(conn);
    if (!conn->bFirstRequest && conn->ecid.bECIDSet) {
        // Each request of the connection has an id of its own.
        const wxlgTimeVal at = {t->ttEndTime.tv_sec, t->ttEndTime.tv_usec};
        wxlgInitializeEcidInfo(&conn->ecid, 0, conn->fd < 0 ? 0u : static_cast<uint64_t>(conn->fd), &at);
    }
    HTTP_RoomPhase(conn, HTTP_RoomHead);
    if (conn->nStatus <= 0) {
        wxlgReport_Inform(11321, wxlgModFrontend, wxlgSevError);
        t->ioErrorKind = wxfeIoErrRecv;
        return wxfeStCleanupRequestError;
    }
    if (!wxfeInitReqParams(conn, conn->bPipeLine)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        wxfeCleanupConnection(conn);
        return wxfeStEnd;
    }
    // The next request is buffered already: its count travels in nStatus.
    if (conn->bPipeLine) return wxfeStReceiveRequestHeaders;
    const int32_t seconds = conn->bFirstRequest ? 0 : static_cast<int32_t>(HTTP_KeepAliveSeconds());
    return x_StartRead(conn, seconds, wxfeStReceiveRequestHeaders);
}

int32_t wxfeStateReceiveRequestHeaders(Params_Serv_HandleConn *conn)
{
    if (conn->nStatus <= 0) {
        x_Trans(conn)->ioErrorKind = wxfeIoErrRecv;
        // An idle kept-alive connection that ends is the client's choice;
        // a first request that never came, or one cut short, is not.
        if (conn->bFirstRequest || conn->held)
            wxlgReport_Inform(11366, wxlgModFrontend, wxlgSevWarning, static_cast<unsigned>(conn->localPort));
        else
            wxlgReport_Inform(11398, wxlgModFrontend, wxlgSevTrace, static_cast<unsigned>(conn->localPort));
        wxlgReport_Inform(11353, wxlgModFrontend, wxlgSevDebug, "receive",
                          conn->nStatus == Net_ErrTimeout ? "IO Timeout" : "Unknown");
        if (conn->held) wxlgReport_Inform(11375, wxlgModFrontend, wxlgSevDebug, static_cast<unsigned>(conn->held));
        return wxfeStCleanupRequestError;
    }
    conn->held += static_cast<uint32_t>(conn->nStatus);
    conn->nReqLen += conn->nStatus;
    if (!conn->bRequestLineSet) {
        // Empty lines before a request line are skipped (RFC 9112 2.2).
        uint32_t skip = 0;
        while (skip < conn->held && (conn->pRecvBuf[skip] == '\r' || conn->pRecvBuf[skip] == '\n')) ++skip;
        if (skip) {
            memmove(conn->pRecvBuf, conn->pRecvBuf + skip, conn->held - skip);
            conn->held -= skip;
        }
        if (!conn->held) return x_StartRead(conn, 0, wxfeStReceiveRequestHeaders);
    }
    if (!conn->headDeadlineMs) {
        conn->headDeadlineMs = x_NowMs() + int64_t{kRequestTicks} * kMsPerTick;
        gettimeofday(&x_Trans(conn)->ttStartTime, nullptr);
    }
    uint32_t left = conn->held;
    const int rc = wxhtreqFromBuffer(conn->request, conn->pRecvBuf, &left);
    if (rc == wxhtOK || rc == wxhtIncomplete) {
        memmove(conn->pRecvBuf, conn->pRecvBuf + (conn->held - left), left);
        conn->held = left;
    }
    if (wxhtreqGetMethod(conn->request)->ptr) conn->bRequestLineSet = 1;
    if (rc == wxhtOK) {
        // The body's reads each have the request time-out of their own.
        conn->headDeadlineMs = 0;
        HTTP_RoomPhase(conn, HTTP_RoomBusy);
        gettimeofday(&x_Trans(conn)->ttStartTimeLastByte, nullptr);
        return wxfeStDoneReceiveRequestHeaders;
    }
    if (rc == wxhtIncomplete) {
        if (conn->held >= x_MaxSingle()) {
            wxlgReport_Inform(11362, wxlgModFrontend, wxlgSevError, conn->clientText);
            x_CloseAfter(conn);
            return HTTP_RequestError(conn, wxfeiresKBadRequest);
        }
        return x_StartRead(conn, 0, wxfeStReceiveRequestHeaders);
    }
    // What follows a refused head cannot be told from a next request.
    x_CloseAfter(conn);
    if (rc == wxhtLineTooLong || rc == wxhtTotalTooLong) return x_TooLarge(conn, rc == wxhtLineTooLong);
    return HTTP_RequestError(conn, wxfeiresKBadRequest);
}

int32_t x_SentContinue(Params_Serv_HandleConn *conn);

// The interface's requests are admitted on their head: a client without
// the administrator's credentials, or a body that a page of another site
// makes the administrator's browser send, is answered before any byte of
// the body is read, so that what a stranger sends costs no more than its
// head.  A document takes a body from anyone only as large as
// kStrangerBody; a larger one, or one with credentials, is admitted on
// its head the same way, and then has the whole cap.  1 with the next
// state in *next when the request was refused; a body's bytes, unread,
// cannot be told from a next request, so its connection ends after the
// answer.
int x_RefusedOnHead(Params_Serv_HandleConn *conn, int32_t *next)
{
    wxhtreqT *req = conn->request;
    const wxtx *uri = wxhtreqGetURI(req);
    const int iface = uri && uri->ptr && uri->len >= 14 && memcmp(uri->ptr, "/marlpostadmin", 14) == 0;
    const int hasBody = conn->contentLength > 0 || wxhtreqFindHeader(req, wxhtH_TransferEncoding) != nullptr;
    conn->bodyCap = 0;
    if (!iface && !hasBody) return 0;
    // Over the cap for anyone: the body states answer 413, on the head too.
    if (conn->contentLength > wxfeMaxRequestBody) return 0;
    if (!iface && !wxhtreqFindHeader(req, wxhtH_Authorization) && conn->contentLength <= kStrangerBody) {
        conn->bodyCap = kStrangerBody;
        return 0;
    }
    Content_SaveIfHeadReq(conn->content, req);
    if (!AdminServ_AdmitRequest(conn, next)) {
        if (hasBody) x_CloseAfter(conn);
        return 1;
    }
    if (hasBody && wxSecurityRequestIsCrossSite(req, conn->localPort)) {
        x_CloseAfter(conn);
        *next = Content_DraftStandardError(conn->content, 403, conn) ? HTTP_StateSend : HTTP_StateCleanup;
        return 1;
    }
    return 0;
}

// Sends the interim answer that lets the client send its body.
int32_t x_SendContinue(Params_Serv_HandleConn *conn)
{
    const HTTP_WriteFun send = HTTP_GetWriteFun(conn);
    if (!send || !send(&conn->nStatus, conn->fd, kContinue, static_cast<int32_t>(sizeof kContinue - 1), conn)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        conn->nStatus = Net_ErrNetwork;
        return wxfeStCleanupRequest;
    }
    return wxfeStSentContinue;
}

int32_t wxfeStateDoneReceiveRequestHeaders(Params_Serv_HandleConn *conn)
{
    wxhtreqT *req = conn->request;
    const wxhtvsnT *v = wxhtreqGetHttpVersion(req);
    // Every request on the port is checked before any of its body is
    // read, whatever it asks for.
    if (!wxSecurityValidateClientSubnet(conn)) {
        x_CloseAfter(conn);
        return HTTP_RequestError(conn, wxfeiresKBadRequest);
    }
    if (!v || v->major != 1) {
        x_CloseAfter(conn);
        return HTTP_RequestError(conn, wxfeiresKBadRequest);
    }
    // The inter-cache header: its kind is answered with the response.  This
    // server keeps no cluster tables, so a member's content request is not
    // run here and goes on as a request without the header.
    conn->iccKind = x_IccAnswer(req);
    if (conn->content) conn->content->iccKind = static_cast<int32_t>(conn->iccKind);
    const int32_t cl = wxhtreqGetContentLength(req);
    conn->contentLength = cl > 0 ? static_cast<uint32_t>(cl) : 0;
    if (wxhtvsnCmp(v, 11) < 0) {
        int32_t refused;
        if (x_RefusedOnHead(conn, &refused)) return refused;
        conn->nStatus = 1;
        return x_SentContinue(conn);
    }
    // An HTTP/1.1 request names its host (RFC 9112 3.2); the same-origin
    // check of state changes compares against it.
    if (!wxhtreqFindHeader(req, wxhtH_Host)) {
        wxlgReport_Inform(11359, wxlgModFrontend, wxlgSevError);
        x_CloseAfter(conn);
        return Serv_HandleConn_RequestError(wxfeRespReqOf(conn), wxfeiresKBadRequest, nullptr, ::x_InvalidHost);
    }
    int32_t refused;
    if (x_RefusedOnHead(conn, &refused)) return refused;
    wxhthdrItemT *ex = wxhtreqFindHeader(req, wxhtH_Expect);
    const wxtx *ev = ex ? wxhtreqGetHeaderValue(ex) : nullptr;
    const wxtx *m = wxhtreqGetMethod(req);
    const int sendsBody = m && m->ptr && ((m->len >= 4 && memcmp(m->ptr, "POST", 4) == 0) ||
                                          (m->len >= 3 && memcmp(m->ptr, "PUT", 3) == 0));
    // A body over the cap is refused before the client is asked to send
    // it (RFC 9110 10.1.1): no interim answer then.
    if (ev && ev->len > 11 && memcmp(ev->ptr, "100-continue", 12) == 0 && sendsBody &&
        conn->contentLength <= (conn->bodyCap ? conn->bodyCap : wxfeMaxRequestBody)) {
        wxhtreqRemoveHeader(req, wxhtH_Expect);
        return x_SendContinue(conn);
    }
    return x_SentContinue(conn);
}

// ---- The body states: the body record of the connection -----------------------------

int x_BodyRecv(void *arg, char *buf, uint32_t size, int32_t *status)
{
    auto *conn = static_cast<Params_Serv_HandleConn *>(arg);
    return HTTP_Recv_Async(status, conn->fd, buf, static_cast<int32_t>(size), 0, conn);
}

// After a body state: the bytes still buffered go back to the connection
// (a pipelined request), the framing's doubt closes the connection, and a
// complete body is counted in the transaction.
int32_t x_AfterBody(Params_Serv_HandleConn *conn, int32_t next)
{
    wxfeBodyT *b = &conn->bodyRec;
    conn->held = b->nBuffered;
    conn->nReqLen = static_cast<int32_t>(b->nReqLen);
    if (b->bCloseAfter) x_CloseAfter(conn);
    if (next == wxfeStCleanupRequestError && !x_Trans(conn)->ioErrorKind) x_Trans(conn)->ioErrorKind = wxfeIoErrRecv;
    if (next == wxfeStDoneReceiveRequest && b->pFirstBody) {
        x_Trans(conn)->nBytesRead = static_cast<int32_t>(b->nBytesRead);
        conn->contentLength = b->nDeclaredLen;
        // The decoded body is a counted one now: the coding is not the
        // program's to see.
        if (b->bChunked) wxhtreqRemoveHeader(conn->request, wxhtH_TransferEncoding);
    }
    return next;
}

// State 23, after the interim answer or straight from state 5.
int32_t x_SentContinue(Params_Serv_HandleConn *conn)
{
    wxfeBodyT *b = &conn->bodyRec;
    memset(b, 0, sizeof *b);
    b->req = wxfeRespReqOf(conn);
    b->pRecvBuf = conn->pRecvBuf;
    b->recvBufSize = conn->recvSize;
    b->nBuffered = conn->held;
    b->nStatus = conn->nStatus;
    b->nReqLen = static_cast<uint32_t>(conn->nReqLen);
    b->port = conn->localPort;
    b->clientText = conn->clientText;
    b->recv = x_BodyRecv;
    b->recvConn = conn;
    b->maxBody = conn->bodyCap;
    if (conn->nStatus < 0) x_Trans(conn)->ioErrorKind = wxfeIoErrSend;
    return x_AfterBody(conn, Serv_HandleConn_DoSentContinue(b));
}
int32_t x_GetChunkedBody(Params_Serv_HandleConn *conn)
{
    return x_AfterBody(conn, Serv_HandleConn_DoGetChunkedBody(&conn->bodyRec));
}
int32_t x_GetNextChunk(Params_Serv_HandleConn *conn)
{
    return x_AfterBody(conn, Serv_HandleConn_DoGetNextChunk(&conn->bodyRec));
}
int32_t x_GetEntityHeaders(Params_Serv_HandleConn *conn)
{
    return x_AfterBody(conn, Serv_HandleConn_DoGetEntityHeaders(&conn->bodyRec));
}
int32_t x_GetEntityBody(Params_Serv_HandleConn *conn)
{
    return x_AfterBody(conn, Serv_HandleConn_DoGetEntityBody(&conn->bodyRec));
}
int32_t x_GotEntityBody(Params_Serv_HandleConn *conn)
{
    return x_AfterBody(conn, Serv_HandleConn_DoGotEntityBody(&conn->bodyRec));
}

// ---- States 12 to 17: a drafted internal response ------------------------------------

wxfeRespConnT *x_RespConn(Params_Serv_HandleConn *conn)
{
    wxfeRespConnT *c = &conn->respConn;
    if (!c->req) {
        HTTPTrans *t = x_Trans(conn);
        t->resp.pRequest = conn->request;
        t->resp.bSSL = conn->sslKind == 2;
        t->resp.authState = conn->authState;
        c->req = wxfeRespReqOf(conn);
        c->trans = &t->resp;
        c->s = conn->fd;
        c->netSend = HTTP_Send_Async;
        c->iccKind = conn->iccKind;
        c->nRespBodyLenReal = -1;
        c->nRespBodyLenFromHeader = -1;
    }
    return c;
}

int32_t x_MakeDecision(Params_Serv_HandleConn *conn)
{
    return wxfeStateMakeDecisionFromResponseHeaders(x_RespConn(conn));
}
int32_t x_ProcessResponse(Params_Serv_HandleConn *conn)
{
    return wxfeStateProcessResponse(x_RespConn(conn), wxfeStProcessResponse);
}
int32_t x_ProcessResponseContinue(Params_Serv_HandleConn *conn)
{
    return wxfeStateProcessResponse(x_RespConn(conn), wxfeStProcessResponseContinue);
}
int32_t x_SendResponse(Params_Serv_HandleConn *conn)
{
    wxfeRespConnT *c = x_RespConn(conn);
    // A fiber waiting for the front end's answer learns that it leaves.
    if (!c->bSendResponseStarted && !CondVar_NoFibers(&conn->context.BEWaitForFECondVar))
        CondVar_Signal(&conn->context.BEWaitForFECondVar);
    const int32_t next = wxfeStateSendResponse(c);
    if (next == wxfeStCleanupRequestError) x_Trans(conn)->ioErrorKind = c->ioErrorKind ? c->ioErrorKind : wxfeIoErrSend;
    return next;
}

}  // namespace

// State 15: no processor of this server streams, so nothing is left to
// process between two sends: the rest of the vector goes.
int32_t wxfeStateProcessResponseStream(Params_Serv_HandleConn *conn) { return x_SendResponse(conn); }

namespace {

int32_t wxfeStateDoneReceiveRequest(Params_Serv_HandleConn *conn)
{
    // An inter-cache message that answers nothing but itself: what the
    // connection holds behind it is not read.
    if (conn->iccKind == H_Res_Ask_Reg) {
        conn->held = 0;
        x_CloseAfter(conn);
        return HTTP_RequestError(conn, wxfeiresKIccMessage);
    }
    // Every connection of this server comes from an administration port.
    conn->requestType = wxfeReqTypeAdministration;
    return wxfeProcessAdministrationRequest(conn);
}

// The about page: the product, its version and build, its copyright.
int32_t x_AboutPage(Params_Serv_HandleConn *conn)
{
    char *page = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kAboutPageSize, nullptr, WXMM_COMMENT));
    if (!page) return wxfeStCleanupRequest;
    snprintf(page, kAboutPageSize,
             "<html>\n<head>\n<title>About %s</title>\n<meta http-equiv=\"Pragma\" content=\"no-cache\">\n"
             "<meta http-equiv=\"Cache-Control\" content=\"no-cache\">\n</head>\n<body bgcolor=\"white\">\n<p>%s %s"
             "</p>\n<p>%s</p>\n<p>%s</p>\n<form>\n<input type=\"button\" name=\"OK\" value=\"OK\" "
             "onClick=\"javascript:window.close();\">\n</form>\n</body>\n</html>\n",
             kProductName, kProductName, MARLPOST_VERSION, MARLPOST_BUILD_STRING, kCopyright);
    const int ok = Content_CreateRaw(conn->content, conn->request, 200, "OK", page);
    wxmmFreeF(page, WXMM_COMMENT);
    return ok ? wxfeStAboutToSendHeader : wxfeStCleanupRequest;
}

int32_t Serv_HandleConn_DoCreatingResponseReturn(Params_Serv_HandleConn *conn)
{
    const wxtx *uri = wxhtreqGetURI(conn->request);
    const wxtx *m = wxhtreqGetMethod(conn->request);
    const int known = m && m->ptr &&
                      ((m->len == 3 && memcmp(m->ptr, "GET", 3) == 0) || (m->len == 4 && memcmp(m->ptr, "HEAD", 4) == 0) ||
                       (m->len == 4 && memcmp(m->ptr, "POST", 4) == 0));
    if (!known) {
        wxlgReport_Inform(11369, wxlgModFrontend, wxlgSevError, conn->clientText);
        return HTTP_RequestError(conn, wxfeiresKNotImplemented);
    }
    if (!uri || !uri->ptr) return HTTP_RequestError(conn, wxfeiresKBadRequest);
    char *path = static_cast<char *>(wxmmMallocF(conn->reqCtx, wxmmRequestLen(uint64_t{uri->len} + 1), nullptr, WXMM_COMMENT));
    if (!path) return wxfeStCleanupRequestError;
    memcpy(path, uri->ptr, uri->len);
    path[uri->len] = '\0';
    memset(&conn->draftOutcome, 0, sizeof conn->draftOutcome);
    if (!Content_DraftFileContent_Async(conn->content, conn->request, path, conn, &conn->draftOutcome)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        x_CloseAfter(conn);
        return wxfeStCleanupRequest;
    }
    return wxfeStContentNegotiated;
}

// After the draft: a program of the document tree runs only for a client
// admitted as the administration interface admits it.
int32_t Serv_HandleConn_DoContentNegotiated(Params_Serv_HandleConn *conn)
{
    ContentDraftOutcome *o = &conn->draftOutcome;
    if (o->kind == ContentOutcomeRunCGI) {
        int32_t next = wxfeStCleanupRequest;
        if (!AdminServ_AdmitRequest(conn, &next)) {
            free(o->scriptPath);
            o->scriptPath = nullptr;
            o->kind = ContentOutcomeDrafted;
            return next;
        }
    }
    const int wasCGI = o->kind == ContentOutcomeRunCGI;
    int started = 0;
    (void)Content_FinishFileContent_Async(conn, o, nullptr, &started);
    if (wasCGI) {
        if (started) return wxfeStGotContent;
        x_CloseAfter(conn);
        return wxfeStCleanupRequest;
    }
    if (Content_GetStatus(conn->content) == ContentStatusDrafted) {
        HTTP_ContentReady(conn);
        return wxfeStAboutToSendHeaderReturn;
    }
    x_CloseAfter(conn);
    return wxfeStCleanupRequest;
}

// After a CGI exchange: a redirect is followed or answered; a relay that
// sent nothing leaves a page saying what went wrong.
int32_t Serv_HandleConn_DoGotContent(Params_Serv_HandleConn *conn)
{
    Content *c = conn->content;
    ContentDraftOutcome *o = &conn->draftOutcome;
    if (o->kind == ContentOutcomeRedirect && o->location && !conn->responseStarted) {
        o->kind = ContentOutcomeDrafted;
        if (o->localRedirect && conn->redirects < kMaxRedirects) {
            ++conn->redirects;
            const wxtx get = {3, const_cast<char *>("GET")};
            const wxtx loc = {static_cast<uint32_t>(strlen(o->location)), o->location};
            wxhtreqSetMethod(conn->request, &get, 1);
            wxhtreqSetURI(conn->request, &loc, 1);
            // The target is fetched without the body: it was the program's.
            conn->bodyRec.attached = nullptr;
            conn->bodyRec.attachedLen = 0;
            (void)wxhtreqModifyHeader(conn->request, wxhtH_ContentLength, "0", WXHT_MOD_REPLACE, nullptr, 1);
            conn->body = nullptr;
            conn->bodyLength = 0;
            conn->contentLength = 0;
            Content_DeleteCommonHeaders(conn);
            c->status = ContentStatusNone;
            return wxfeStDoneReceiveRequest;
        }
        if (!o->localRedirect) {
            // The location is escaped in the page's link and refused with a
            // line end in it.
            const int32_t next = Serv_HandleConn_RequestError(wxfeRespReqOf(conn), wxfeiresKMovedTemporarily, nullptr,
                                                              o->location);
            return next == wxfeStMakeDecisionFromResponseHeaders ? next : wxfeStCleanupRequestError;
        }
    }
    // The relay has sent the answer itself, or its end.
    x_CloseAfter(conn);
    if (conn->responseStarted || Content_GetStatus(c) == ContentStatusCGIEnded) return wxfeStDataSentReturn;
    if (Content_GetStatus(c) == ContentStatusDrafted) return wxfeStAboutToSendHeader;
    const uint32_t outcome = conn->cgiOutcome < CGIOutcomeCount ? conn->cgiOutcome : 0;
    char body[512];
    snprintf(body, sizeof body,
             "<HTML><HEAD><TITLE>Internal Error</TITLE></HEAD>\r\n<BODY>The server had an internal error and\r\n"
             "could not process the request: %s.</BODY></HTML>\r\n", szCGIDesc[outcome]);
    return _Content_DraftStandardError(c, 500, conn, nullptr, body) ? wxfeStAboutToSendHeader : wxfeStCleanupRequestError;
}

// The delivery of the drafted Content: its head, then its body, one range
// or the parts of several.
wxfeDeliverT *x_Deliver(Params_Serv_HandleConn *conn)
{
    wxfeDeliverT *d = &conn->deliver;
    d->content = conn->content;
    d->trans = &x_Trans(conn)->resp;
    d->conn = conn;
    d->s = conn->fd;
    d->netSend = HTTP_GetWriteFun(conn);
    d->sendTrans = conn;
    d->port = conn->localPort;
    d->batch.sslConn = x_Trans(conn)->sslConn;
    return d;
}

// Pages drafted in the server (errors, the interface's pages) follow the
// same keep-alive and HEAD rules as documents.
int32_t x_AboutToSendHeader(Params_Serv_HandleConn *conn)
{
    if (!conn->content || Content_GetStatus(conn->content) != ContentStatusDrafted) return wxfeStCleanupRequestError;
    HTTP_ContentReady(conn);
    return wxfeStAboutToSendHeaderReturn;
}

int32_t x_AboutToSendHeaderReturn(Params_Serv_HandleConn *conn)
{
    return Serv_HandleConn_DoAboutToSendHeaderReturn(x_Deliver(conn));
}
int32_t x_SentHeader(Params_Serv_HandleConn *conn) { return Serv_HandleConn_DoSentHeader(x_Deliver(conn)); }
int32_t x_SendMultipartHeader(Params_Serv_HandleConn *conn) { return Serv_HandleConn_DoSendMultipartHeader(x_Deliver(conn)); }
int32_t x_SendMultipartBody(Params_Serv_HandleConn *conn) { return Serv_HandleConn_DoSendMultipartBody(x_Deliver(conn)); }
int32_t x_SentBody(Params_Serv_HandleConn *conn) { return Serv_HandleConn_DoSentBody(x_Deliver(conn)); }

// The end of a delivered answer: the last send's outcome decides whether
// the connection can carry the next request.
int32_t x_DataSentReturn(Params_Serv_HandleConn *conn)
{
    if (conn->deliver.content) {
        conn->nStatus = conn->deliver.nStatus < 0 ? conn->deliver.nStatus : 1;
        conn->deliver.content = nullptr;
    }
    return wxfeStateCleanupRequest(conn);
}

int32_t wxfeStateDoneSendResponse(Params_Serv_HandleConn *conn)
{
    // The last batch went out whole: the connection can carry the next
    // request if the decision keeps it.
    if (conn->respConn.bSendResponseStarted) conn->nStatus = conn->respConn.nStatus > 0 ? 1 : Net_ErrNetwork;
    if (x_Trans(conn)->resp.nConnDisposition == wxfeConnClose) wxfeCloseConnection(conn);
    return wxfeStCleanupRequest;
}

int32_t wxfeStateCleanupConnection(Params_Serv_HandleConn *conn)
{
    wxfeCleanupConnection(conn);
    return wxfeStEnd;
}

// A hand-off never happens here: the connection ends without an answer.
// A failed request closes its connection, whatever was decided.
int32_t x_CleanupRequestError(Params_Serv_HandleConn *conn)
{
    x_CloseAfter(conn);
    return wxfeStateCleanupRequest(conn);
}

int32_t wxfeStateBeginHandoffDesc(Params_Serv_HandleConn *) { return wxfeStCleanUpHandoffDesc; }
int32_t wxfeStateCleanUpHandoffDesc(Params_Serv_HandleConn *) { return wxfeStCleanupConnection; }

// The state table.  Null rows are states this server never enters; the
// dispatcher treats them as unknown.
const x_StateFn x_States[wxfeStCount] = {
    wxfeStateInitConnection,                  // 0
    wxfeStateAuthenticateConnection,          // 1
    wxfeStateInitRequest,                     // 2
    wxfeStateReceiveRequestHeaders,           // 3
    wxfeStateBeginHandoffDesc,                // 4
    wxfeStateDoneReceiveRequestHeaders,       // 5
    wxfeStateDoneReceiveRequest,              // 6
    nullptr, nullptr, nullptr, nullptr, nullptr,   // 7 to 11: the cache and origin paths
    x_MakeDecision,                           // 12
    x_ProcessResponse,                        // 13
    x_ProcessResponseContinue,                // 14
    wxfeStateProcessResponseStream,           // 15
    x_SendResponse,                           // 16
    wxfeStateDoneSendResponse,                // 17
    x_CleanupRequestError,                    // 18
    wxfeStateCleanupRequest,                  // 19
    wxfeStateCleanupConnection,               // 20
    wxfeStateCleanUpHandoffDesc,              // 21
    nullptr,                                  // 22
    x_SentContinue,                           // 23
    x_GetChunkedBody,                         // 24
    x_GetNextChunk,                           // 25
    x_GetEntityHeaders,                       // 26
    x_GetEntityBody,                          // 27
    x_GotEntityBody,                          // 28
    Serv_HandleConn_DoCreatingResponseReturn, // 29
    Serv_HandleConn_DoContentNegotiated,      // 30
    Serv_HandleConn_DoGotContent,             // 31
    x_AboutToSendHeader,                      // 32
    x_AboutToSendHeaderReturn,                // 33
    x_SentHeader,                             // 34
    x_SendMultipartHeader,                    // 35
    x_SendMultipartBody,                      // 36
    x_SentBody,                               // 37
    x_DataSentReturn,                         // 38
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 39 to 49
};

const char *const x_StateNames[wxfeStCount + 2] = {
    "Conn. initialization", "Conn. authentication", "Initialize request", "Receive request headers", "handoff desc",
    "Receive request headers done", "Receive request done", "WTI validation", "Cache lookup", "Start backend stream",
    "Start backend fiber", "Get backend response", "Response header decision", "Process response",
    "Process response continue", "Process response stream", "Send response", "Send response done",
    "Cleanup request error", "Cleanup request", "Cleanup connection", "Cleanup handoff desc", "Check doc status",
    "Sent continue", "Get chunked body", "Get next chunk", "Get entity headers", "Get entity body", "Got entity body",
    "Creating response return", "Content negotiated", "Got content", "About to send header",
    "About to send header return", "Sent header", "Send multipart header", "Send multipart body", "Sent body",
    "Data sent return", "ESI initialization", "ESI parse", "ESI parse continue", "ESI process", "ESI fetch",
    "ESI fetch done", "ESI assemble", "ESI send", "ESI wait", "ESI cleanup", "ESI reload", "ESI xslt", "ESI include",
};

}  // namespace

int wxfeReqViewOf(Fiber *fiber, ::wxfeCtxT *, wxlgReqViewT *view)
{
    if (!fiber || fiber->afType != FiberTypeConnectionHandle || !fiber->pContext) return 0;
    auto *conn = static_cast<Params_Serv_HandleConn *>(fiber->pContext);
    view->ecid = &conn->ecid;
    view->clientAddr = conn->clientText;
    if (conn->request) view->uri = conn->request->uri;
    return 1;
}

int wxfeReqExtraOf(Fiber *fiber, wxtx *host, wxlgMQDBufT **debugBuf)
{
    if (!fiber || fiber->afType != FiberTypeConnectionHandle || !fiber->pContext) return 0;
    auto *conn = static_cast<Params_Serv_HandleConn *>(fiber->pContext);
    *debugBuf = nullptr;
    if (conn->request)
        if (const wxtx *h = wxhtreqGetHost(conn->request)) *host = *h;
    return 1;
}

wxfeRespReqT *wxfeRespReqOf(Params_Serv_HandleConn *conn)
{
    wxfeRespReqT *r = &conn->respReq;
    r->memCtx = conn->reqCtx;
    r->request = conn->request;
    const time_t start = x_Trans(conn)->ttStartTime.tv_sec;
    r->ttStartTime = start ? static_cast<int64_t>(start) : static_cast<int64_t>(time(nullptr));
    if (!conn->localHeaders && conn->reqCtx) conn->localHeaders = ::wxhtresNewLocalHeaders(conn->reqCtx);
    r->localHeaders = &conn->localHeaders;
    if (!conn->writevReady) {
        Net_WritevParams_Init(&conn->writevParams);
        conn->writevReady = 1;
    }
    r->writevParams = &conn->writevParams;
    return r;
}

int32_t wxfeProcessAdministrationRequest(Params_Serv_HandleConn *conn)
{
    if (!conn->content) return wxfeStCleanupRequest;
    Content_SetTime(conn->content, static_cast<uint64_t>(time(nullptr)));
    Content_SaveIfHeadReq(conn->content, conn->request);
    // The requesting connection is counted itself, with the authenticated
    // requests under way: a crowd that has not sent its head or never
    // authenticated does not keep the administrator out (the connection
    // limit and its room-making bound what it holds).
    int32_t limit = g_HTTPConfig.nMaxConnectCount / kOverloadDivisor;
    if (limit < kOverloadLeast) limit = kOverloadLeast;
    const int32_t open = HTTP_RoomBusyAuthenticated(conn) + 1;
    if (open >= limit) {
        const int ok = Content_DraftCustomError(conn, 503, "Service Unavailable", kOverloadBody) == 1;
        Content_SetTime(conn->content, static_cast<uint64_t>(time(nullptr)));
        wxlgReport_Inform(11337, wxlgModFrontend, wxlgSevWarning, static_cast<int>(open));
        return ok ? wxfeStAboutToSendHeader : wxfeStCleanupRequestError;
    }
    const wxtx *uri = wxhtreqGetURI(conn->request);
    if (uri && uri->ptr && uri->len >= 11 && memcmp(uri->ptr, "/about.html", 11) == 0) return x_AboutPage(conn);
    if (uri && uri->ptr && uri->len >= 14 && memcmp(uri->ptr, "/marlpostadmin", 14) == 0)
        return AdminServ_ProcessOpRequest(conn);
    // Every other path is a document of the document tree.
    return wxfeStCreatingResponseReturn;
}

const char *wxfeStateName(int32_t state)
{
    return state >= 0 && state < wxfeStCount + 2 ? x_StateNames[state] : "";
}

int wxfeInitReqParams(Params_Serv_HandleConn *conn, uint32_t pipelined)
{
    if (!conn->reqCtx) conn->reqCtx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
    if (!conn->reqCtx) return 0;
    HTTPTrans *t = x_Trans(conn);
    conn->requestType = 0;
    conn->rangeIndex = 0;
    conn->bRequestLineSet = 0;
    conn->nReqLen = 0;
    conn->headDeadlineMs = 0;
    conn->body = nullptr;
    conn->bodyLength = 0;
    conn->bodyCount = 0;
    conn->contentLength = 0;
    conn->redirects = 0;
    conn->cgiOutcome = 0;
    conn->responseStarted = 0;
    conn->bAdmitted = 0;
    conn->bodyCap = 0;
    memset(&conn->draftOutcome, 0, sizeof conn->draftOutcome);
    memset(&conn->lastError, 0, sizeof conn->lastError);
    memset(&conn->deliver, 0, sizeof conn->deliver);
    memset(&conn->respReq, 0, sizeof conn->respReq);
    memset(&conn->bodyRec, 0, sizeof conn->bodyRec);
    memset(&conn->respConn, 0, sizeof conn->respConn);
    conn->localHeaders = nullptr;
    memset(&t->resp, 0, sizeof t->resp);
    conn->context.bStateAbort = 0;
    conn->context.bInternalResponse = 0;
    conn->context.bRequestFromPeer = 0;
    conn->context.bESIFragmentRequest = 0;
    conn->context.bPeerConfigError = 0;
    conn->iccKind = ICC_NONE;
    CondVar_Init(&conn->context.BEWaitForFECondVar);
    CondVar_Init(&conn->OSCondVar);
    conn->context.pOSCondVar = &conn->OSCondVar;
    conn->nHostRemote = 0;
    conn->bLogged = 0;
    conn->fnType = 0;
    conn->ppcProcessorData = nullptr;
    conn->bAccessLogCalled = 0;
    conn->rspLen = -1;
    conn->bAddVindlerCookie = globalCfg.endUserMonitoring && *globalCfg.endUserMonitoring == WXVD_POLICY_ALWAYS;
    conn->context.pParams = conn;
    t->resp.nConnDisposition = wxfeConnUndecided;
    t->nByteRangeIdx = 0;
    t->ioErrorKind = 0;
    t->nBytesRead = 0;
    memset(&t->ttStartTime, 0, sizeof t->ttStartTime);
    memset(&t->ttStartTimeLastByte, 0, sizeof t->ttStartTimeLastByte);
    // Bytes of a buffered next request stay at the buffer's start; their
    // count travels in nStatus to the head's reception, which adds it.
    conn->held = 0;
    if (!pipelined) conn->nStatus = 1;
    conn->responseMime = conn->responseLanguage = conn->responseEncoding = -99;
    conn->request = ::wxhtreqNew(conn->reqCtx);
    conn->content = conn->request ? Content_New(0, conn->reqCtx) : nullptr;
    if (!conn->request || !conn->content) return 0;
    Content_SetTime(conn->content, static_cast<uint64_t>(time(nullptr)));
    return 1;
}

void wxfeKillReqParams(Params_Serv_HandleConn *conn)
{
    const uint64_t held = (conn->reqCtx ? wxmmGetCtxAllocSize(conn->reqCtx) : 0) +
                          (conn->bodyRec.bodyCtx ? wxmmGetCtxAllocSize(conn->bodyRec.bodyCtx) : 0);
    if (conn->content) Content_Delete(conn->content);
    conn->content = nullptr;
    if (conn->respReq.pLocalBufferList) (void)Cache_ReleaseDocumentBufferList(conn->respReq.pLocalBufferList);
    conn->respReq.pLocalBufferList = nullptr;
    if (conn->writevReady) Net_WritevParams_Destroy(&conn->writevParams);
    conn->writevReady = 0;
    conn->localHeaders = nullptr;
    memset(&conn->respConn, 0, sizeof conn->respConn);
    wxfeBodyRelease(&conn->bodyRec);
    CondVar_Destroy(&conn->context.BEWaitForFECondVar);
    if (conn->draftOutcome.location) wxmmFreeF(conn->draftOutcome.location, WXMM_COMMENT);
    conn->draftOutcome.location = nullptr;
    if (conn->draftOutcome.scriptPath) free(conn->draftOutcome.scriptPath);
    conn->draftOutcome.scriptPath = nullptr;
    conn->request = nullptr;
    // The request's pool goes with the request: its next request makes a
    // fresh one.
    if (conn->reqCtx) wxmmFreeCtxF(conn->reqCtx, 0, WXMM_COMMENT);
    conn->reqCtx = nullptr;
    conn->body = nullptr;
    conn->bodyLength = 0;
    // The next request on the connection logs its request information anew.
    conn->ecid.bEventLogged = 0;
    conn->ecid.bCompleteReqInfoLogged = 0;
    // The request's pool, with a large body, left its pages free.
    (void)wxmmNoteFreed(wxmmFreedRequest, held);
}

int32_t wxfeStateCleanupRequest(Params_Serv_HandleConn *conn)
{
    HTTPTrans *t = x_Trans(conn);
    // The request's end is taken once; an administration request writes
    // no access-log line, so nothing else happens here.
    if (!conn->bAccessLogCalled) gettimeofday(&t->ttEndTime, nullptr);
    if (::g_HTTPState.ADITerminationReason.load() == wxtdShutdownOrderly) t->resp.nConnDisposition = wxfeConnClose;
    CondVar_Destroy(&conn->OSCondVar);
    if (conn->nStatus > 0 && t->resp.nConnDisposition == wxfeConnKeepOpen && conn->fd >= 0 && !conn->context.bConnClosed &&
        !::g_HTTPState.bClosedPorts) {
        conn->bFirstRequest = 0;
        memset(&t->ttConnStartTime, 0, sizeof t->ttConnStartTime);
        // The body states took the body out of the buffer: what is left
        // at its start is the next request.
        const uint32_t rest = conn->held;
        wxfeKillReqParams(conn);
        conn->held = 0;
        if (rest) {
            conn->nStatus = static_cast<int32_t>(rest);
            conn->bPipeLine = 1;
        } else {
            conn->nStatus = 1;
            conn->bPipeLine = 0;
        }
        return wxfeStInitRequest;
    }
    wxfeKillReqParams(conn);
    return wxfeStCleanupConnection;
}

void wxfeCloseConnection(Params_Serv_HandleConn *conn)
{
    // Out of the table before the socket's number can be reused.
    HTTP_RoomLeave(conn);
    conn->context.bConnClosed = 1;
    x_Trans(conn)->resp.nConnDisposition = wxfeConnClose;
    if (conn->fd < 0) return;
    const NetCallT *row = conn->port ? conn->port->netCall : nullptr;
    if (row && row->connCleanup) (void)row->connCleanup(conn);
    // The registry forgets the socket before it is closed: no wake-up can
    // reach a step that has ended.
    FD_ClearFileBlock(conn->fd);
    Net_Close(conn->fd);
    conn->fd = -1;
    x_Trans(conn)->Socket = -1;
}

void wxfeCleanupConnection(Params_Serv_HandleConn *conn)
{
    if (!conn->context.bConnClosed) wxfeCloseConnection(conn);
    if (conn->bCountReleased) return;
    conn->bCountReleased = 1;
    HTTP_ReleaseConnection(conn);
}

int32_t wxfeStateMachineFiber(int32_t state, void **frame)
{
    auto *conn = static_cast<Params_Serv_HandleConn *>(*frame);
    conn->currentState = state;
    if (::wxdgevtIsMarked(kTraceTransitions)) wxlgReport_Inform(11378, wxlgModFrontend, wxlgSevDebug, static_cast<int>(state));
    if (state == wxfeStAbort) {
        // An aborted fiber ends here: its request and its connection go.
        conn->context.bStateAbort = 1;
        x_Trans(conn)->resp.nConnDisposition = wxfeConnClose;
        (void)wxfeStateCleanupRequest(conn);
        wxfeCleanupConnection(conn);
        return wxfeStEnd;
    }
    const x_StateFn fn = state >= 0 && state < wxfeStCount ? x_States[state] : nullptr;
    if (!fn) {
        wxlgReport_Inform(11324, wxlgModFrontend, wxlgSevInternal, static_cast<int>(state));
        wxfeCleanupConnection(conn);
        return wxfeStEnd;
    }
    return fn(conn);
}

void FreeBigFiber_x(Fiber *fiber)
{
    auto *blk = reinterpret_cast<x_ConnBlockT *>(fiber);
    Params_Serv_HandleConn *conn = &blk->conn;
    // A fiber ended without its clean-up (the process stops) still leaves
    // the counts.
    wxfeCleanupConnection(conn);
    wxfeKillReqParams(conn);
    wxmmCtx *ctx = conn->memCtx;
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

int32_t Serv_HandleConn_Fiber(int32_t fd, const wxanetAddr *client, HTTP_PortInfo *port, const struct timeval *accepted)
{
    wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageConnection, 16384, nullptr, WXMM_COMMENT);
    if (!ctx) return 0;
    auto *blk = static_cast<x_ConnBlockT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_ConnBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!blk) {
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return 0;
    }
    Params_Serv_HandleConn *conn = &blk->conn;
    conn->memCtx = ctx;
    conn->fd = fd;
    conn->port = port;
    conn->fiber = &blk->fiber;
    conn->localPort = port->boundPort;
    if (accepted) x_Trans(conn)->ttConnStartTime = *accepted;
    if (client && client->family) {
        conn->clientAddr = *client;
        (void)wxanetAddrNtoP(&conn->clientAddr, conn->clientText, sizeof conn->clientText);
        const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (conn->clientAddr.family == AF_INET || memcmp(conn->clientAddr.addr, mapped, 12) == 0) {
            conn->clientBin.family = AF_INET;
            memcpy(conn->clientBin.addr, conn->clientAddr.addr + 12, 4);
        } else {
            conn->clientBin.family = AF_INET6;
            memcpy(conn->clientBin.addr, conn->clientAddr.addr, 16);
        }
    }
    struct timeval now;
    if (accepted) now = *accepted;
    else gettimeofday(&now, nullptr);
    // Ids for the event log's ECID switch, or for an access-log format
    // that records them.
    const wxlgTimeVal at = {now.tv_sec, now.tv_usec};
    wxlgInitializeEcidInfo(&conn->ecid, 0, fd < 0 ? 0u : static_cast<uint64_t>(fd), &at);
    conn->ecid.bECIDSet = g_HTTPConfig.bTavrinECIDOn;
    // Listed in the order of the accepts, before the fiber is started: the
    // connection that gives way at the limit is chosen by its age, not by
    // the order in which the new fibers get their first turns.
    HTTP_RoomEnter(conn);
    Async_StartFiberWithFreeFunc(FiberTypeConnectionHandle, wxfeStateMachineFiber, &blk->fiber, conn, FreeBigFiber_x, conn);
    return 1;
}

}  // namespace marlposta
