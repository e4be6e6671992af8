// The ADMINISTRATION listeners and the connection fiber of each accepted
// connection.
#include "http/admhttp.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/admht.h"
#include "io/admio.h"
#include "logging/wxlg.h"
#include "fiber/admfib.h"
#include "memmgr/admmm.h"
#include "security/admse.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

struct HTTP_AdminPort {
    const XMLCfg_ListenerT *listener;
    int      fd;
    uint32_t boundPort;
};

namespace {
enum { kMaxPorts = 16 };
// 10 s for a request's whole head from its first byte (and for that
// byte), 30 s for a write.
enum : int32_t { kRequestTicks = 1000, kSendTicks = 3000, kMsPerTick = 10 };
// Poll entries a new connection leaves free, so that the listeners and the
// CGI pipes of the connections already served can still be waited on.
enum : uint32_t { kPollReserve = 16 };
enum : uint32_t { kBodyPrefetch = 16384, kMaxRedirects = 5 };
// The connection fiber's states.
enum : int32_t {
    kStInit = 0, kStRead = 1, kStGotBytes = 2, kStHeaders = 3, kStContinueSent = 4, kStBody = 5, kStGotBody = 6,
    kStRoute = 7, kStDrafted = 8, kStHeaderSent = 33, kStBodySent = 35, kStPart = 36, kStPartHeadSent = 37,
    kStPartBodySent = 38
};

HTTP_AdminPort        x_Ports[kMaxPorts];
uint32_t              x_PortCount = 0;
uint32_t              x_MaxConnections = 0;
std::atomic<uint32_t> x_Open{0};   // connections whose fiber runs

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The connection's block: the fiber, then the connection.
struct x_ConnBlockT {
    Fiber                  fiber;
    Params_Serv_HandleConn conn;
};

uint32_t x_MaxSingle(void) { return XMLCfg_MaxSingleHeaderSize(); }

int64_t x_NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- Reads and writes through the poll registry ---------------------------------

int32_t x_NetError(int e) { return e == EPIPE || e == ECONNRESET ? -32 : -(e ? e : 5); }

void x_ReadReady(int fd, short revents, void *arg)
{
    auto *conn = static_cast<Params_Serv_HandleConn *>(arg);
    if (!revents) {
        *conn->ioSlot = -110;
    } else {
        const ssize_t n = recv(fd, conn->ioBuf, conn->ioSize, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (FD_AddHandler(fd, FD_DirRead, conn->ioTicks, x_ReadReady, conn)) return;
            *conn->ioSlot = -12;
        } else {
            *conn->ioSlot = n >= 0 ? static_cast<int32_t>(n) : x_NetError(errno);
        }
    }
    Async_Wake(conn->fiber);
}

int x_Read(int32_t *count, int fd, char *buf, uint32_t size, int32_t ticks, Params_Serv_HandleConn *conn)
{
    conn->ioSlot = count;
    conn->ioBuf = buf;
    conn->ioSize = size;
    conn->ioTicks = ticks;
    Async_BlockCurrentFiber();
    if (!FD_AddHandler(fd, FD_DirRead, ticks, x_ReadReady, conn)) {
        Async_Wake(conn->fiber);
        return 0;
    }
    return 1;
}

// Sends what can go now; 1 when the write is done (result set), 0 when
// the socket is full.
int x_SendSome(int fd, Params_Serv_HandleConn *conn)
{
    while (conn->ioDone < conn->ioLength) {
        const ssize_t n = send(fd, conn->ioData + conn->ioDone, conn->ioLength - conn->ioDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            conn->ioDone += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        *conn->ioSlot = x_NetError(n < 0 ? errno : EPIPE);
        return 1;
    }
    *conn->ioSlot = static_cast<int32_t>(conn->ioDone);
    return 1;
}

void x_WriteReady(int fd, short revents, void *arg)
{
    auto *conn = static_cast<Params_Serv_HandleConn *>(arg);
    if (!revents) *conn->ioSlot = -110;
    else if (!x_SendSome(fd, conn)) {
        if (FD_AddHandler(fd, FD_DirWrite, kSendTicks, x_WriteReady, conn)) return;
        *conn->ioSlot = -12;
    }
    Async_Wake(conn->fiber);
}

int x_Write(int32_t *result, int fd, const char *data, uint32_t len, Params_Serv_HandleConn *conn)
{
    conn->ioSlot = result;
    conn->ioData = data;
    conn->ioLength = len;
    conn->ioDone = 0;
    if (x_SendSome(fd, conn)) return 1;   // done at once: the fiber goes on
    Async_BlockCurrentFiber();
    if (!FD_AddHandler(fd, FD_DirWrite, kSendTicks, x_WriteReady, conn)) {
        Async_Wake(conn->fiber);
        return 0;
    }
    return 1;
}

// ---- The connection fiber ---------------------------------------------------------

void x_FreeRequest(Params_Serv_HandleConn *conn)
{
    if (conn->content) Content_Delete(conn->content);
    conn->content = nullptr;
    if (conn->draftOutcome.location) wxmmFreeF(conn->draftOutcome.location, WXMM_COMMENT);
    conn->draftOutcome.location = nullptr;
    conn->request = nullptr;
    if (conn->reqCtx) wxmmFreeCtxF(conn->reqCtx, 0, WXMM_COMMENT);
    conn->reqCtx = nullptr;
    // The next request on the connection logs its request information anew.
    conn->bEventLogged = 0;
    conn->bCompleteReqInfoLogged = 0;
}

int32_t x_Cleanup(Params_Serv_HandleConn *conn)
{
    if (conn->fd >= 0) {
        FD_ClearFileBlock(conn->fd);
        shutdown(conn->fd, SHUT_WR);
        close(conn->fd);
        conn->fd = -1;
    }
    x_FreeRequest(conn);
    return ASYNC_STATE_DONE;
}

int32_t x_StartRead(Params_Serv_HandleConn *conn, int32_t next)
{
    if (conn->held >= conn->recvSize) return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
    int32_t ticks = kRequestTicks;
    if (conn->headDeadlineMs) {
        // The head's time counts from its first byte, not from the last
        // read: a byte now and then does not hold the connection.
        const int64_t left = conn->headDeadlineMs - x_NowMs();
        if (left <= 0) return x_Cleanup(conn);
        ticks = static_cast<int32_t>((left + kMsPerTick - 1) / kMsPerTick);
    }
    if (!x_Read(&conn->ioResult, conn->fd, conn->recvBuf + conn->held, conn->recvSize - conn->held, ticks, conn))
        return x_Cleanup(conn);
    return next;
}

int32_t x_StartWrite(Params_Serv_HandleConn *conn, const char *data, uint32_t len, int32_t next)
{
    if (!x_Write(&conn->ioResult, conn->fd, data, len, conn)) return x_Cleanup(conn);
    return next;
}

// A head over the configured limits: 414 for a request line (its target),
// 431 for header lines (RFC 9110 15.5.15, RFC 6585 5).
int32_t x_TooLarge(Params_Serv_HandleConn *conn, int inRequestLine)
{
    const int ok = inRequestLine
                       ? Content_DraftCustomError(conn, 414, "URI Too Long",
                                                  "<HTML><HEAD><TITLE>URI Too Long</TITLE></HEAD>\r\n<BODY>The request "
                                                  "line is longer than this server accepts.</BODY></HTML>\r\n")
                       : Content_DraftCustomError(conn, 431, "Request Header Fields Too Large",
                                                  "<HTML><HEAD><TITLE>Request Header Fields Too Large</TITLE></HEAD>"
                                                  "\r\n<BODY>The request's header lines are longer than this server "
                                                  "accepts.</BODY></HTML>\r\n");
    return ok == 1 ? HTTP_StateSend : HTTP_StateCleanup;
}

int32_t x_Parse(Params_Serv_HandleConn *conn)
{
    uint32_t left = conn->held;
    const int rc = wxhtreqFromBuffer(conn->request, conn->recvBuf, &left);
    if (rc == wxhtprOK || rc == wxhtprNeedMore) {
        memmove(conn->recvBuf, conn->recvBuf + (conn->held - left), left);
        conn->held = left;
    }
    if (rc == wxhtprOK) {
        // The body's reads each have the request time-out of their own.
        conn->headDeadlineMs = 0;
        return kStHeaders;
    }
    if (rc == wxhtprNeedMore) {
        if (conn->held >= x_MaxSingle()) return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
        return x_StartRead(conn, kStGotBytes);
    }
    if (rc == wxhtprLineTooLong || rc == wxhtprTooLong)
        // The method is set once the request line has been read.
        return x_TooLarge(conn, rc == wxhtprLineTooLong && !wxhtreqGetMethod(conn->request)->ptr);
    return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
}

int32_t x_Headers(Params_Serv_HandleConn *conn)
{
    wxhtreqT *req = conn->request;
    const wxhtvsnT *v = wxhtreqGetHttpVersion(req);
    // Bodies come with a length: a chunked one has no known end here.
    if (!v || v->major != 1 || wxhtreqFindHeader(req, wxhtH_TransferEncoding))
        return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
    // An HTTP/1.1 request names its host (RFC 9112 3.2); the same-origin
    // check of state changes compares against it.
    if (v->minor >= 1 && !wxhtreqFindHeader(req, wxhtH_Host)) return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
    const int32_t cl = wxhtreqGetContentLength(req);
    conn->contentLength = cl > 0 ? static_cast<uint32_t>(cl) : 0;
    wxhthdrItemT *ex = wxhtreqFindHeader(req, wxhtH_Expect);
    const wxtx *ev = ex ? wxhtreqGetHeaderValue(ex) : nullptr;
    if (ev && ev->len >= 12 && Str_strnicmp(ev->ptr, "100-continue", 12) == 0 && conn->contentLength && conn->held == 0)
        return x_StartWrite(conn, kContinue, sizeof kContinue - 1, kStContinueSent);
    return kStBody;
}

// The body bytes the entry needs to classify the request come first; the
// CGI relay reads the rest of a long body itself.
int32_t x_Body(Params_Serv_HandleConn *conn)
{
    const uint32_t want = conn->contentLength < kBodyPrefetch ? conn->contentLength : kBodyPrefetch;
    if (conn->held < want) return x_StartRead(conn, kStGotBody);
    conn->body = conn->contentLength ? conn->recvBuf : nullptr;
    conn->bodyLength = conn->held < conn->contentLength ? conn->held : conn->contentLength;
    conn->bodyCount = conn->bodyLength;
    return kStRoute;
}

int32_t x_Route(Params_Serv_HandleConn *conn)
{
    Content_SaveIfHeadReq(conn->content, conn->request);
    // Every request on the port is checked, whatever it asks for.
    if (!wxSecurityValidateClientSubnet(conn)) return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
    const wxtx *uri = wxhtreqGetURI(conn->request);
    if (uri && uri->ptr && uri->len >= 14 && memcmp(uri->ptr, "/marlpostadmin", 14) == 0)
        return AdminServ_ProcessOpRequest(conn);
    // Every other path is a document of the document tree.
    const wxtx *m = wxhtreqGetMethod(conn->request);
    const int known = m && m->ptr &&
                      ((m->len == 3 && memcmp(m->ptr, "GET", 3) == 0) || (m->len == 4 && memcmp(m->ptr, "HEAD", 4) == 0) ||
                       (m->len == 4 && memcmp(m->ptr, "POST", 4) == 0));
    if (!known || !uri || !uri->ptr)
        return Content_DraftStandardError(conn->content, known ? 400 : 405, conn) ? HTTP_StateSend : HTTP_StateCleanup;
    char *path = static_cast<char *>(wxmmMallocF(conn->reqCtx, wxmmRequestLen(uint64_t{uri->len} + 1), nullptr, WXMM_COMMENT));
    memcpy(path, uri->ptr, uri->len);
    path[uri->len] = '\0';
    memset(&conn->draftOutcome, 0, sizeof conn->draftOutcome);
    if (!Content_DraftFileContent_Async(conn->content, conn->request, path, conn, &conn->draftOutcome))
        return HTTP_StateCleanup;
    return kStDrafted;
}

// After the draft: a program of the document tree runs only for a client
// admitted as the administration interface admits it.
int32_t x_Drafted(Params_Serv_HandleConn *conn)
{
    ContentDraftOutcome *o = &conn->draftOutcome;
    if (o->kind == ContentOutcomeRunCGI) {
        int32_t next = HTTP_StateCleanup;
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
    if (wasCGI) return started ? HTTP_StateAfterCGI : x_Cleanup(conn);
    return Content_GetStatus(conn->content) == ContentStatusDrafted ? HTTP_StateSend : x_Cleanup(conn);
}

// The parts of a multipart answer, one valid range after another, then
// the closing delimiter.
int32_t x_NextPart(Params_Serv_HandleConn *conn)
{
    Content *c = conn->content;
    while (conn->rangeIndex < Content_NumberOfRanges(c) && !Content_IsValidByteRangeIdx(c, conn->rangeIndex))
        ++conn->rangeIndex;
    if (conn->rangeIndex >= Content_NumberOfRanges(c)) {
        if (!Content_BuildMultipartTrailer(c)) return x_Cleanup(conn);
        return x_StartWrite(conn, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), kStBodySent);
    }
    if (!Content_BuildMultipartHeader(conn)) return x_Cleanup(conn);
    return x_StartWrite(conn, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), kStPartHeadSent);
}

int32_t x_Send(Params_Serv_HandleConn *conn)
{
    Content *c = conn->content;
    if (!c || Content_GetStatus(c) != ContentStatusDrafted) return x_Cleanup(conn);
    (void)Content_AddResponseHeader(c, "Connection", "close", ContentHeaderReplace);
    if (!Content_FinalizeHeader(c, nullptr, nullptr) || !Content_GetHeaderLength(c)) return x_Cleanup(conn);
    return x_StartWrite(conn, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), kStHeaderSent);
}

// After the CGI frame: a redirect is followed or answered; a relay that
// sent nothing leaves a page saying what went wrong.
int32_t x_AfterCGI(Params_Serv_HandleConn *conn)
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
            conn->body = nullptr;
            conn->bodyLength = 0;
            conn->contentLength = 0;
            Content_DeleteCommonHeaders(conn);
            c->status = ContentStatusNone;
            return kStRoute;
        }
        if (!o->localRedirect) {
            char *esc = static_cast<char *>(
                wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(strlen(o->location) * 6 + 1), nullptr, WXMM_COMMENT));
            const uint32_t n = Utl_HTMLEscapeString(esc, static_cast<uint32_t>(strlen(o->location) * 6),
                                                    o->location, static_cast<uint32_t>(strlen(o->location)));
            esc[n] = '\0';
            const size_t size = strlen(esc) + 256;
            char *body = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
            snprintf(body, size,
                     "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD>\r\n<BODY>This document was found at the "
                     "following\r\n<A HREF=\"%s\">location</A>.</BODY></HTML>\r\n", esc);
            const int ok = Content_DraftCustomError(conn, 302, "Moved Temporarily", body) == 1 &&
                           Content_AddResponseHeader(c, "Location", o->location, ContentHeaderReplace);
            wxmmFreeF(body, WXMM_COMMENT);
            wxmmFreeF(esc, WXMM_COMMENT);
            return ok ? HTTP_StateSend : x_Cleanup(conn);
        }
    }
    if (conn->responseStarted || Content_GetStatus(c) == ContentStatusCGIEnded) return x_Cleanup(conn);
    if (Content_GetStatus(c) == ContentStatusDrafted) return HTTP_StateSend;
    const uint32_t outcome = conn->cgiOutcome < CGIOutcomeCount ? conn->cgiOutcome : 0;
    char body[512];
    snprintf(body, sizeof body,
             "<HTML><HEAD><TITLE>Internal Error</TITLE></HEAD>\r\n<BODY>The server had an internal error and\r\n"
             "could not process the request: %s.</BODY></HTML>\r\n", szCGIDesc[outcome]);
    return _Content_DraftStandardError(c, 500, conn, nullptr, body) ? HTTP_StateSend : x_Cleanup(conn);
}

int32_t x_HandleConn_x(int32_t state, void **arg)
{
    auto *conn = static_cast<Params_Serv_HandleConn *>(*arg);
    switch (state) {
    case ASYNC_STATE_ABORT:
        return x_Cleanup(conn);
    case kStInit: {
        conn->reqCtx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
        conn->request = wxhtreqNew(conn->reqCtx);
        conn->content = Content_New(0, conn->reqCtx);
        if (!conn->request || !conn->content) return x_Cleanup(conn);
        Content_SetTime(conn->content, static_cast<uint64_t>(time(nullptr)));
        conn->responseMime = conn->responseLanguage = conn->responseEncoding = -99;
        conn->recvSize = x_MaxSingle() + kBodyPrefetch + 2048;
        conn->recvBuf = static_cast<char *>(
            wxmmMallocF(conn->reqCtx, static_cast<int32_t>(conn->recvSize), nullptr, WXMM_COMMENT));
        return x_StartRead(conn, kStGotBytes);
    }
    case kStRead:
        return x_StartRead(conn, kStGotBytes);
    case kStGotBytes:
        if (conn->ioResult <= 0) return x_Cleanup(conn);
        if (!conn->headDeadlineMs) conn->headDeadlineMs = x_NowMs() + int64_t{kRequestTicks} * kMsPerTick;
        conn->held += static_cast<uint32_t>(conn->ioResult);
        return x_Parse(conn);
    case kStHeaders:
        return x_Headers(conn);
    case kStContinueSent:
        if (conn->ioResult < 0) return x_Cleanup(conn);
        return kStBody;
    case kStBody:
        return x_Body(conn);
    case kStGotBody:
        if (conn->ioResult <= 0) return x_Cleanup(conn);
        conn->held += static_cast<uint32_t>(conn->ioResult);
        return kStBody;
    case kStRoute:
        return x_Route(conn);
    case HTTP_StateSend:
        return x_Send(conn);
    case kStDrafted:
        return x_Drafted(conn);
    case kStHeaderSent: {
        if (conn->ioResult < 0) return x_Cleanup(conn);
        Content *c = conn->content;
        if (Content_IsByteRange(c) && Content_NumberOfRanges(c) && !c->head) {
            Content_ResolveByteRanges(c);
            if (Content_NumberOfRanges(c) == 1) {
                if (!Content_IsValidByteRangeIdx(c, 0)) return x_Cleanup(conn);
                return x_StartWrite(conn, Content_GetRangeBodyPtr(c, 0), Content_GetRangeBodyLength(c, 0), kStBodySent);
            }
            conn->rangeIndex = 0;
            return x_NextPart(conn);
        }
        const uint32_t n = Content_GetBodyLength(c);
        if (!n) return x_Cleanup(conn);
        return x_StartWrite(conn, Content_GetBodyPointer(c), n, kStBodySent);
    }
    case kStPart:
        return x_NextPart(conn);
    case kStPartHeadSent:
        if (conn->ioResult < 0) return x_Cleanup(conn);
        return x_StartWrite(conn, Content_GetRangeBodyPtr(conn->content, conn->rangeIndex),
                            Content_GetRangeBodyLength(conn->content, conn->rangeIndex), kStPartBodySent);
    case kStPartBodySent:
        if (conn->ioResult < 0) return x_Cleanup(conn);
        ++conn->rangeIndex;
        return kStPart;
    case HTTP_StateAfterCGI:
        return x_AfterCGI(conn);
    case kStBodySent:
    case HTTP_StateCleanup:
    default:
        return x_Cleanup(conn);
    }
}

void x_FreeConn(Fiber *fiber)
{
    auto *blk = reinterpret_cast<x_ConnBlockT *>(fiber);
    Params_Serv_HandleConn *conn = &blk->conn;
    if (conn->fd >= 0) {
        FD_ClearFileBlock(conn->fd);
        close(conn->fd);
    }
    x_FreeRequest(conn);
    wxmmCtx *ctx = conn->memCtx;
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    x_Open.fetch_sub(1);
}

// The event log's view of the connection a connection fiber serves.
int x_ConnViewOf(Fiber *fiber, wxlgConnViewT *view)
{
    if (!fiber || fiber->afType != FiberTypeConnectionHandle || !fiber->pContext) return 0;
    auto *conn = static_cast<Params_Serv_HandleConn *>(fiber->pContext);
    view->ecid = &conn->ecid;
    view->bECIDSet = &conn->bECIDSet;
    view->bEventLogged = &conn->bEventLogged;
    view->bCompleteReqInfoLogged = &conn->bCompleteReqInfoLogged;
    view->clientText = conn->clientText;
    if (conn->request) {
        if (const wxtx *h = wxhtreqGetHost(conn->request)) view->host = *h;
        view->url = conn->request->uri;
    }
    return 1;
}

void x_StartConnection(int fd, HTTP_AdminPort *port)
{
    wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageConnection, 16384, nullptr, WXMM_COMMENT);
    auto *blk = static_cast<x_ConnBlockT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_ConnBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    Params_Serv_HandleConn *conn = &blk->conn;
    conn->memCtx = ctx;
    conn->fd = fd;
    conn->port = port;
    conn->fiber = &blk->fiber;
    conn->localPort = port->boundPort;
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0 &&
        wxanetAddrSockAddrtoN(reinterpret_cast<sockaddr *>(&ss), &conn->clientAddr) == 0) {
        (void)wxanetAddrNtoP(&conn->clientAddr, conn->clientText, sizeof conn->clientText);
        if (conn->clientAddr.family == AF_INET) {
            conn->clientBin.family = AF_INET;
            memcpy(conn->clientBin.addr, conn->clientAddr.addr + 12, 4);
        } else {
            conn->clientBin.family = AF_INET6;
            memcpy(conn->clientBin.addr, conn->clientAddr.addr, 16);
        }
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Ids for the event log's ECID switch, or for an access-log format
    // that records them.
    wxlgGenerateECID(&conn->ecid, 0, fd, now.tv_sec, now.tv_usec);
    conn->bECIDSet = (globalCfg.eventLog && globalCfg.eventLog->ecid) || g_AdmEcidInAccessLog;
    Async_StartFiberWithFreeFunc(FiberTypeConnectionHandle, x_HandleConn_x, &blk->fiber, conn, x_FreeConn, conn);
    Async_ResumeMainService();
}

void x_Accept(int fd, short, void *arg)
{
    // The listener is listed again first, in the entry its serving just
    // freed: connections taking every other entry never lose it.
    if (!FD_AddHandler(fd, FD_DirRead, -1, x_Accept, arg)) wxlgReport_Inform(11820, wxlgModAdmin, wxlgSevAlert);
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        // More connections than the poll table can wait on are refused
        // at once rather than left without a wait.
        if ((x_MaxConnections && x_Open.load() >= x_MaxConnections) || !FD_HasRoom(kPollReserve)) {
            close(c);
            continue;
        }
        x_Open.fetch_add(1);
        x_StartConnection(c, static_cast<HTTP_AdminPort *>(arg));
    }
}

int x_Open1(HTTP_AdminPort *p)
{
    const XMLCfg_ListenerT *l = p->listener;
    // This server has no TLS layer: a listener configured with SSL would
    // take the administrator's password in the clear.
    if (l->sslType != XMLCfg_SSLNone) {
        wxlgReport_Inform(11819, wxlgModAdmin, wxlgSevAlert, l->portText);
        return 0;
    }
    const int v6 = l->address.family == AF_INET6;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(l->port));
        memcpy(&a->sin6_addr, l->address.addr, 16);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(l->port));
        if (l->address.family == AF_INET) memcpy(&a->sin_addr, l->address.addr, 4);
        else a->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 128) != 0) {
        // The administrator needs the system's reason (a port taken by
        // another process, a privileged port) beside the failed start.
        const int e = errno;
        char buf[128];
        const char *why = strerror_r(e, buf, sizeof buf);
        close(fd);
        wxlgReport_Inform(13305, wxlgModAdmin, wxlgSevAlert, l->portText, static_cast<int>(strlen(why)), why);
        return 0;
    }
    len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0)
        p->boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (!FD_AddHandler(fd, FD_DirRead, -1, x_Accept, p)) {
        close(fd);
        return 0;
    }
    p->fd = fd;
    return 1;
}
}  // namespace

int HTTP_Configure(uint32_t maxConnections, const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    // Set before any thread reports: the event log reads it from every
    // thread.
    wxlgConnViewOf = x_ConnViewOf;
    x_PortCount = 0;
    x_MaxConnections = maxConnections;
    // The message library's tables, built once before any connection (the
    // Dispatch thread's drafts read them too).
    wxhthdrInitDscByLenTab();
    wxhtresInit();
    static int compressionPool = 0;
    if (!compressionPool) {
        wxCompressContextInit();
        compressionPool = 1;
    }
    for (uint32_t i = 0; listeners && i < listenerCount; ++i) {
        if (listeners[i].portType != XMLCfg_PortAdmin) continue;
        if (x_PortCount == kMaxPorts) return 1;
        x_Ports[x_PortCount].listener = &listeners[i];
        x_Ports[x_PortCount].fd = -1;
        x_Ports[x_PortCount].boundPort = listeners[i].port;
        ++x_PortCount;
    }
    return 0;
}

int HTTP_OpenPorts(int)
{
    for (uint32_t i = 0; i < x_PortCount; ++i)
        if (x_Ports[i].fd < 0 && !x_Open1(&x_Ports[i])) return 0;
    return 1;
}

void Http_CleanUp(void)
{
    for (uint32_t i = 0; i < x_PortCount; ++i) {
        if (x_Ports[i].fd < 0) continue;
        FD_ClearFileBlock(x_Ports[i].fd);
        close(x_Ports[i].fd);
        x_Ports[i].fd = -1;
    }
    x_PortCount = 0;
}

uint32_t HTTP_PortCount(void) { return x_PortCount; }

uint32_t HTTP_PortNumber(uint32_t i) { return i < x_PortCount ? x_Ports[i].boundPort : 0; }

HTTP_ReadFun HTTP_GetReadFun(Params_Serv_HandleConn *conn) { return conn && conn->fd >= 0 ? x_Read : nullptr; }

HTTP_WriteFun HTTP_GetWriteFun(Params_Serv_HandleConn *conn) { return conn && conn->fd >= 0 ? x_Write : nullptr; }

void HTTP_PostGotContent(Params_Serv_HandleConn *conn)
{
    if (!conn) return;
    conn->responseStarted = 1;
    // The relay's answer ends the connection.
    (void)Content_AddResponseHeader(conn->content, "Connection", "close", ContentHeaderReplace);
}

const char *wxhtreqGetEntityData(Params_Serv_HandleConn *conn, uint32_t *length)
{
    if (length) *length = conn && conn->body ? conn->bodyLength : 0;
    return conn && conn->body && conn->bodyLength ? conn->body : nullptr;
}

int wxSecurityValidateClientSubnet(Params_Serv_HandleConn *conn)
{
    return conn && conn->clientAddr.family && wxSecurityValidateClientAddr(&conn->clientAddr);
}

int32_t Serv_HandleConn_RequestError(Params_Serv_HandleConn *conn, uint32_t kind)
{
    const uint32_t code = kind == wxfeiresBadRequest ? 400 : 500;
    return Content_DraftStandardError(conn->content, code, conn) ? HTTP_StateSend : HTTP_StateCleanup;
}

}  // namespace marlposta
