// The listening side of the administration server's HTTP service and the
// connection fiber of each accepted connection.
#include "http/admhttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/admht.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "fiber/admfib.h"
#include "memmgr/admmm.h"
#include "security/admse.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

_HTTPConfig g_HTTPConfig = {};
HTTP_ListenStateT g_HTTPListenState = {};

namespace {
// 10 s for a request's whole head from its first byte; the first byte
// itself may take CLIENTRECV_TIMEOUT.
enum : int32_t { kRequestTicks = 1000, kMsPerTick = 10 };
// Connections a port holds before a port other than an administration
// port may be paused at the limit.
enum : uint32_t { kPauseHold = 5 };
// How long a listener rests after accept() found no descriptor free.
enum : int32_t { kDescriptorRestTicks = 100 };
enum : uint32_t { kBodyPrefetch = 16384, kMaxRedirects = 5 };
// The connection fiber's states.
enum : int32_t {
    kStInit = 0, kStRead = 1, kStGotBytes = 2, kStHeaders = 3, kStContinueSent = 4, kStBody = 5, kStGotBody = 6,
    kStRoute = 7, kStDrafted = 8, kStHeaderSent = 33, kStBodySent = 35, kStPart = 36, kStPartHeadSent = 37,
    kStPartBodySent = 38
};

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

HTTP_PortInfo *x_PortBegin(void) { return reinterpret_cast<HTTP_PortInfo *>(g_HTTPListenState.portsBegin); }
HTTP_PortInfo *x_PortEnd(void) { return reinterpret_cast<HTTP_PortInfo *>(g_HTTPListenState.portsEnd); }

void x_FreePorts(void)
{
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        if (p->addrList) wxanetAddrInfoFree(&p->addrList);
        if (p->netCallName) wxmmFreeF(p->netCallName, WXMM_COMMENT);
        p->netCallName = nullptr;
    }
    if (x_PortBegin()) wxmmFreeF(x_PortBegin(), WXMM_COMMENT);
    g_HTTPListenState.portsBegin = g_HTTPListenState.portsEnd = nullptr;
    ::g_HTTPState.nSocketCount = 0;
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
        Net_Close(conn->fd);
        conn->fd = -1;
    }
    x_FreeRequest(conn);
    return ASYNC_STATE_DONE;
}

int32_t x_StartRead(Params_Serv_HandleConn *conn, int32_t next)
{
    if (conn->held >= conn->recvSize) return Serv_HandleConn_RequestError(conn, wxfeiresBadRequest);
    // 0: the configured CLIENTRECV_TIMEOUT, for the first byte of a
    // request.
    int32_t seconds = 0;
    if (conn->headDeadlineMs) {
        // The head's time counts from its first byte, not from the last
        // read: a byte now and then does not hold the connection.
        const int64_t left = conn->headDeadlineMs - x_NowMs();
        if (left <= 0) return x_Cleanup(conn);
        seconds = static_cast<int32_t>((left + 999) / 1000);
    }
    if (!HTTP_Recv_Async(&conn->ioResult, conn->fd, conn->recvBuf + conn->held,
                         static_cast<int32_t>(conn->recvSize - conn->held), seconds, conn))
        return x_Cleanup(conn);
    return next;
}

int32_t x_StartWrite(Params_Serv_HandleConn *conn, const char *data, uint32_t len, int32_t next)
{
    if (!HTTP_Send_Async(&conn->ioResult, conn->fd, data, static_cast<int32_t>(len), nullptr)) return x_Cleanup(conn);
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
        conn->request = marlposta::wxhtreqNew(conn->reqCtx);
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
        if (conn->ioResult == Net_ErrTimeout && !conn->held && !conn->headDeadlineMs)
            // A connection that never sent a byte: closed with nothing said.
            wxlgReport_Inform(11366, wxlgModFrontend, wxlgSevTrace, static_cast<unsigned>(conn->localPort));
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


// The connection ends: its socket is closed and it is counted out; at the
// limit, ports paused for it resume.
void x_ReleaseConnection(Params_Serv_HandleConn *conn)
{
    if (conn->fd >= 0) {
        FD_ClearFileBlock(conn->fd);
        Net_Close(conn->fd);
        conn->fd = -1;
    }
    // A connection ended after the clean-up freed the port table has no
    // port left to count it.
    HTTP_PortInfo *port = conn->port;
    if (!x_PortBegin() || port < x_PortBegin() || port >= x_PortEnd()) port = nullptr;
    conn->port = port;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    if (port && port->connCount) --port->connCount;
    const int32_t open = ::g_HTTPState.nConnectCount.load() - 1;
    ::g_HTTPState.nConnectCount.store(open);
    if (!::g_HTTPState.bClosedPorts) {
        if (open >= g_HTTPConfig.nMaxConnectCount) {
            if (port && !port->payingAttention && port->validSockets && port->connCount < kPauseHold &&
                !port->restUntilSet)
                HTTP_PayAttention(port, 1);
        } else if (g_HTTPListenState.ePayingAttention != HTTP_Accepting) {
            wxlgReport_Inform(11319, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p)
                if (p->validSockets && !p->payingAttention && !p->restUntilSet) HTTP_PayAttention(p, 1);
            g_HTTPListenState.ePayingAttention = HTTP_Accepting;
        }
    }
    wxlgReport_Inform(11320, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

void x_FreeConn(Fiber *fiber)
{
    auto *blk = reinterpret_cast<x_ConnBlockT *>(fiber);
    Params_Serv_HandleConn *conn = &blk->conn;
    x_ReleaseConnection(conn);
    x_FreeRequest(conn);
    wxmmCtx *ctx = conn->memCtx;
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

int x_IsUnspecified(const wxnetBinAddrT &a)
{
    static const unsigned char zero[16] = {};
    return memcmp(a.addr, zero, a.family == AF_INET ? 4 : 16) == 0;
}

// The first port whose valid sockets hold the descriptor.
HTTP_PortInfo *x_PortOf(int32_t fd)
{
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p)
        for (int32_t j = 0; j < p->validSockets && j < 2; ++j)
            if (p->sockets[j] == fd) return p;
    return nullptr;
}

// Stops listening on the port's sockets.
void x_StopPort(HTTP_PortInfo *p)
{
    for (int32_t j = 0; j < p->validSockets && j < 2; ++j) {
        if (p->sockets[j] < 0) continue;
        Net_StopListenF(p->sockets[j]);
        p->sockets[j] = -1;
    }
    p->validSockets = 0;
    if (!p->payingAttention && p->opened) {
        wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        if (g_HTTPListenState.pausedPorts) --g_HTTPListenState.pausedPorts;
        wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    }
    p->opened = 0;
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
}  // namespace

int32_t Serv_HandleConn_Fiber(int32_t fd, const wxanetAddr *client, HTTP_PortInfo *port, const struct timeval *)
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
    gettimeofday(&now, nullptr);
    // Ids for the event log's ECID switch, or for an access-log format
    // that records them.
    wxlgGenerateECID(&conn->ecid, 0, fd, now.tv_sec, now.tv_usec);
    conn->bECIDSet = (globalCfg.eventLog && globalCfg.eventLog->ecid) || g_AdmEcidInAccessLog;
    Async_StartFiberWithFreeFunc(FiberTypeConnectionHandle, x_HandleConn_x, &blk->fiber, conn, x_FreeConn, conn);
    return 1;
}

int HTTP_Recv_Async(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans)
{
    return Net_Raw_Recv_Async(result, fd, buf, size, timeoutSec, trans);
}

int HTTP_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, void *record)
{
    if (!buf) return Net_Raw_Writev_Async(result, fd, length, static_cast<Net_WritevParams *>(record));
    const uint64_t t = XMLCfg_IoTimeout(::globalCfg.netInfo ? ::globalCfg.netInfo->clientSendTimeout : 0);
    return Net_Raw_Send_Async(result, fd, buf, length, static_cast<int32_t>(t));
}

int HTTP_Configure(uint32_t maxConnections, int32_t dnsResolution, int32_t keepAliveTimeout,
                   const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    // Set before any thread reports: the event log reads it from every
    // thread.
    wxlgConnViewOf = x_ConnViewOf;
    // The message library's tables, built once before any connection (the
    // Dispatch thread's drafts read them too).
    wxhthdrInitDscByLenTab();
    wxhtresInit();
    static int compressionPool = 0;
    if (!compressionPool) {
        wxCompressContextInit();
        compressionPool = 1;
    }
    g_HTTPConfig.nMaxConnectCount = static_cast<int32_t>(maxConnections);
    g_HTTPConfig.nKeepAliveTimeout = keepAliveTimeout;
    g_HTTPConfig._DNSResolution = dnsResolution;
    x_FreePorts();
    const uint32_t n = listeners ? listenerCount : 0;
    auto *ports = static_cast<HTTP_PortInfo *>(wxmmMallocF(
        pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(HTTP_PortInfo) * (n + 1)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!ports) return 1;
    g_HTTPListenState.portsBegin = ports;
    g_HTTPListenState.portsEnd = ports + n;
    ::g_HTTPState.nSocketCount = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const XMLCfg_ListenerT *l = &listeners[i];
        HTTP_PortInfo *p = &ports[i];
        p->path[0] = '/';
        p->listener = l;
        p->sockets[0] = p->sockets[1] = -1;
        const char *portTypeText = l->portTypeText ? l->portTypeText : "";
        // ANY with the unspecified address listens on every interface; a
        // concrete address, or any other text, is resolved.
        const char *host = l->ipAddrText;
        if (!host || (x_IsUnspecified(l->address) && Str_strnicmp(host, "ANY", 4) == 0)) host = nullptr;
        char service[8];
        snprintf(service, sizeof service, "%u", static_cast<unsigned>(l->port));
        uint32_t count = 0;
        if (wxanetAddrInfoResolve(host, service, AF_UNSPEC, AI_PASSIVE, &p->addrList, &count) != 0 || !count) {
            wxlgReport_Inform(15101, wxlgModFrontend, wxlgSevAlert, portTypeText);
            return 2;
        }
        p->addrCount = count < 2 ? count : 2;
        p->validSockets = static_cast<int32_t>(p->addrCount);
        p->port = l->port;
        p->boundPort = l->port;
        p->treatAsSsl = l->treatAsSsl;
        const char *ssl = l->sslType != XMLCfg_SSLNone && l->sslEnabledText ? l->sslEnabledText : "";
        const size_t len = strlen(portTypeText) + strlen(ssl);
        p->netCallName = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        if (!p->netCallName) {
            x_FreePorts();
            return 1;
        }
        snprintf(p->netCallName, len + 1, "%s%s", portTypeText, ssl);
        p->netCall = Net_GetNetCall(p->netCallName, static_cast<uint32_t>(len));
        if (!p->netCall) {
            wxlgReport_Inform(11318, wxlgModFrontend, wxlgSevDebug, p->netCallName);
            return 2;
        }
    }
    return 0;
}

int HTTP_OpenPorts(int32_t state)
{
    int32_t handled = 0;
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        ++handled;
        p->statsRow = ConnStatsXIndex(p->port);
        if (p->netCall->portType != XMLCfg_PortAdmin || p->opened) continue;
        const XMLCfg_ListenerT *l = p->listener;
        // This server has no TLS layer: a listener configured with SSL would
        // take the administrator's password in the clear.
        if (l->sslType != XMLCfg_SSLNone) {
            wxlgReport_Inform(11819, wxlgModAdmin, wxlgSevAlert, l->portText);
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
            return 0;
        }
        int32_t slot = 0;
        for (uint32_t j = 0; j < p->addrCount; ++j) {
            const char *why = nullptr;
            int32_t unused = 0;
            const int32_t fd = Net_StartListenF(p->port, p->addrList, static_cast<int32_t>(j), &why, &unused);
            if (fd < 0) {
                --p->validSockets;
                continue;
            }
            p->sockets[slot++] = fd;
        }
        if (p->validSockets <= 0) {
            p->validSockets = 0;
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
            return 0;
        }
        // A port 0 listens where the system chose: the first socket's port.
        struct sockaddr_storage ss;
        socklen_t len = sizeof ss;
        if (getsockname(p->sockets[0], reinterpret_cast<sockaddr *>(&ss), &len) == 0)
            p->boundPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                                          : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
        p->payingAttention = 1;
        p->opened = 1;
    }
    if (handled != ::g_HTTPState.nSocketCount) wxlgReport_Inform(11325, wxlgModFrontend, wxlgSevInternal);
    g_HTTPListenState.ePayingAttention = state;
    ::g_HTTPState.bClosedPorts = 0;
    return 1;
}

int HTTP_Serve(int32_t fd)
{
    HTTP_PortInfo *p = x_PortOf(fd);
    if (!p) {
        wxlgReport_Inform(11328, wxlgModFrontend, wxlgSevInternal, static_cast<int>(fd));
        return 0;
    }
    // Administration ports always accept; the other types wait in the
    // kernel's queue at the limit.
    if (::g_HTTPState.nConnectCount.load() >= g_HTTPConfig.nMaxConnectCount && p->connCount >= kPauseHold &&
        p->netCall->portType != XMLCfg_PortAdmin)
        return 0;
    struct timeval accepted;
    gettimeofday(&accepted, nullptr);
    wxanetAddr peer;
    memset(&peer, 0, sizeof peer);
    const int32_t c = Net_Accept(fd, &peer);
    if (c < 0) {
        if (errno == EMFILE || errno == ENFILE) {
            // No descriptor is free: the listener would stay readable and
            // the poll loop spin on it.  It rests until descriptors come
            // back or a moment has passed.
            wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
            if (p->payingAttention) HTTP_PayAttention(p, 0);
            p->restUntil = x_GetTime() + kDescriptorRestTicks;
            p->restUntilSet = 1;
            wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        }
        return 0;
    }
    // At the limit the connection is taken and closed at once, so that
    // the listener keeps accepting and the limit holds.
    if (::g_HTTPState.nConnectCount.load() >= g_HTTPConfig.nMaxConnectCount) {
        Net_Close(c);
        return 1;
    }
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    ++p->connCount;
    const int32_t open = ::g_HTTPState.nConnectCount.load() + 1;
    ::g_HTTPState.nConnectCount.store(open);
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    if (!Serv_HandleConn_Fiber(c, &peer, p, &accepted)) {
        Net_Close(c);
        wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        --p->connCount;
        ::g_HTTPState.nConnectCount.store(::g_HTTPState.nConnectCount.load() - 1);
        wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        return 1;
    }
    wxlgReport_Inform(11326, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
    if (c < 1) wxlgReport_Inform(11328, wxlgModFrontend, wxlgSevInternal, static_cast<int>(c));
    return 1;
}

void HTTP_PayAttention(HTTP_PortInfo *port, int32_t on)
{
    if (!port || (port->payingAttention ? 1 : 0) == (on ? 1 : 0)) return;
    for (int32_t j = 0; j < port->validSockets && j < 2; ++j) Net_PayAttentionF(port->sockets[j], on ? 1 : 0);
    if (on) {
        wxlgReport_Inform(11314, wxlgModFrontend, wxlgSevAlert, static_cast<unsigned>(port->port));
        if (g_HTTPListenState.pausedPorts) --g_HTTPListenState.pausedPorts;
    } else {
        wxlgReport_Inform(11313, wxlgModFrontend, wxlgSevAlert, static_cast<unsigned>(port->port));
        ++g_HTTPListenState.pausedPorts;
    }
    port->payingAttention = on ? 1 : 0;
}

void HTTP_CheckConnectCount(void)
{
    if (::g_HTTPState.bClosedPorts || !x_PortBegin()) return;
    const int32_t now = x_GetTime();
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    // A listener rested for want of descriptors tries again.
    for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p) {
        if (!p->restUntilSet || p->restUntil - now > 0) continue;
        p->restUntilSet = 0;
        if (!p->payingAttention && !HTTP_PortInfo_Invalid_Socket(p)) HTTP_PayAttention(p, 1);
    }
    const int32_t open = ::g_HTTPState.nConnectCount.load();
    if (open < g_HTTPConfig.nMaxConnectCount) {
        if (g_HTTPListenState.pausedPorts) {
            wxlgReport_Inform(11319, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p)
                if (!HTTP_PortInfo_Invalid_Socket(p) && !p->payingAttention && !p->restUntilSet) HTTP_PayAttention(p, 1);
        }
        g_HTTPListenState.ePayingAttention = HTTP_Accepting;
    } else if (g_HTTPListenState.ePayingAttention != HTTP_AtLimit) {
        int32_t accepting = 0;
        for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p) {
            if (HTTP_PortInfo_Invalid_Socket(p) || p->netCall->portType == XMLCfg_PortAdmin) continue;
            if (p->payingAttention && p->connCount >= kPauseHold) HTTP_PayAttention(p, 0);
            else ++accepting;
        }
        if (!accepting) {
            wxlgReport_Inform(11329, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
        }
    }
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

void HTTP_ClosePorts(int32_t code)
{
    if (::g_HTTPState.bClosedPorts) return;
    ::g_HTTPState.bClosedPorts = 1;
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        if ((code == 4 || code == 5) && p->netCall && p->netCall->portType == XMLCfg_PortAdmin) continue;
        if (p->opened) x_StopPort(p);
    }
}

void Http_CleanUp(void)
{
    // The listeners stop in either order with HTTP_ClosePorts; the
    // connections' sockets are closed by their fibers.
    HTTP_ClosePorts(6);
    x_FreePorts();
}

int32_t ConnStatsXIndex(uint16_t port) { return port ? 0 : -1; }

int HTTP_PortInfo_Invalid_Socket(const HTTP_PortInfo *port)
{
    for (int32_t j = 0; j < port->validSockets && j < 2; ++j)
        if (port->sockets[j] >= 0) return 0;
    return 1;
}

uint32_t HTTP_PortCount(void) { return static_cast<uint32_t>(x_PortEnd() - x_PortBegin()); }

uint32_t HTTP_PortNumber(uint32_t i) { return i < HTTP_PortCount() ? x_PortBegin()[i].boundPort : 0; }

HTTP_ReadFun HTTP_GetReadFun(Params_Serv_HandleConn *conn)
{
    if (!conn || conn->fd < 0 || !conn->port || !conn->port->netCallName) return nullptr;
    const NetCallT *row = Net_GetNetCall(conn->port->netCallName, static_cast<uint32_t>(strlen(conn->port->netCallName)));
    return row ? row->recv : nullptr;
}

HTTP_WriteFun HTTP_GetWriteFun(Params_Serv_HandleConn *conn)
{
    if (!conn || conn->fd < 0 || !conn->port || !conn->port->netCallName) return nullptr;
    const NetCallT *row = Net_GetNetCall(conn->port->netCallName, static_cast<uint32_t>(strlen(conn->port->netCallName)));
    return row ? row->send : nullptr;
}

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
