// Request reception: the request headers into the request record, the
// ping answer, URI rewriting, user-agent mapping, site resolution, the
// HTTPS redirect, client certificates, the Host check and 100 Continue,
// and the hand-over to the cache, the statistics or the invalidation
// service.
#include "wxfe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "invalidation/wxiv.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "statistics/wxsm.h"

namespace {
const char x_SingleTooLong[] =
    "<HTML><HEAD><TITLE>Request Header Fields Too Large</TITLE></HEAD>\r\n<BODY>Single request header length "
    "exceeds configured maximum\r\n</BODY></HTML>\r\n";
const char x_TotalTooLong[] =
    "<HTML><HEAD><TITLE>Request Header Fields Too Large</TITLE></HEAD>\r\n<BODY>Total request header length "
    "exceeds configured maximum\r\n</BODY></HTML>\r\n";
const char x_UriTooLong[] =
    "<HTML><HEAD><TITLE>URI Too Long</TITLE></HEAD>\r\n<BODY>Request line length exceeds configured "
    "maximum\r\n</BODY></HTML>\r\n";
const char x_NoTunnel[] =
    "<HTML><HEAD><TITLE>Method Not Allowed</TITLE></HEAD>\r\n<BODY>This server does not open "
    "tunnels.\r\n</BODY></HTML>\r\n";
// What a client may ask of this server: it forwards every method but
// CONNECT to the origins and answers OPTIONS and TRACE itself at the
// last hop.
const char x_Allow[] = "GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE";
// Fields a TRACE answer does not echo: they carry credentials.
const char *const x_TraceHidden[] = {"Authorization", "Proxy-Authorization", "Cookie"};
const char x_UriForbidden[] =
    "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD>\r\n<BODY>Request URI is forbidden\r\n</BODY></HTML>\r\n";
const char x_Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";
const char x_BadVersion[] =
    "<HTML><HEAD><TITLE>HTTP Version Not Supported</TITLE></HEAD><BODY>The request's HTTP version is not "
    "supported.</BODY></HTML>\r\n";

wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

uint32_t x_PortType(const wxfeCtxT *ctx) { return ctx->req.ppiPort ? ctx->req.ppiPort->portType : 0; }


// Seconds left of the time a client has for its request headers: that
// time counts from the request's first byte, so a client that sends a
// byte now and then cannot hold the connection for ever.
uint32_t x_HeaderTimeLeft(const wxfeCtxT *ctx)
{
    const uint32_t limit = wxfeClientHeaderTimeout();
    if (!ctx->reqStartUs) return limit;
    const uint64_t now = wxdtGetCurrentMicrosecondCounter();
    const uint64_t used = now > ctx->reqStartUs ? (now - ctx->reqStartUs) / 1000000u : 0;
    return used >= limit ? 0 : static_cast<uint32_t>(limit - used);
}

// The client-sent SSL headers tell the origin what a TLS terminator in
// front of this cache saw; a client that talks to the cache directly may
// not forge them.  They stay only on ports configured as behind such a
// terminator (TREAT_AS_SSL).
void x_StripClientSslHeaders(wxfeCtxT *ctx)
{
    wxhtreqT *hr = x_Hr(ctx);
    if (ctx->req.ppiPort && ctx->req.ppiPort->treatAsSsl && !ctx->req.ppiPort->sslCtx) {
        ctx->bCertFromTerminator = 1;
        return;
    }
    // A cluster member (known by its address) passes on the certificate
    // header of the client it serves.
    if (ctx->req.bRequestFromPeer) return;
    // Most requests carry none: one look at every line settles that.
    int any = 0;
    for (const wxhthdrItemT *it = hr->headers.head; it && !any; it = it->next)
        any = it->name.len >= 4 && (it->name.ptr[0] | 0x20) == 's' && strncasecmp(it->name.ptr, "SSL-", 4) == 0;
    if (!any) return;
    for (wxhthdrItemT *it = wxhtreqGetFirstHeader(hr, 0); it; it = wxhtreqGetNextHeader(it, 0))
        if (it->name.len >= 4 && strncasecmp(it->name.ptr, "SSL-", 4) == 0) it->flags |= WXHT_ITEM_DISABLED;
    // The known SSL- types, found in the name table once rather than on
    // every request.
    struct SslTypes {
        uint32_t n = 0;
        uint32_t t[wxhthdrTypeCount];
        SslTypes()
        {
            for (uint32_t k = 1; k <= wxhthdrTypeCount; ++k)
                if (strncasecmp(wxhthdrNames[k], "SSL-", 4) == 0) t[n++] = k;
        }
    };
    static const SslTypes known;
    for (uint32_t i = 0; i < known.n; ++i)
        if (wxhtreqFindHeader(hr, known.t[i])) wxhtreqRemoveHeader(hr, known.t[i]);
}

// 505: not one of the internal response types, drafted as type 9 with
// its own status line.  A message of another major version is not framed
// the way this server reads HTTP/1, so its connection ends after it.
int32_t x_VersionAnswer(wxfeCtxT *ctx)
{
    wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, ctx->remoteAddrText);
    ctx->bCloseAfterResponse = 1;
    if (wxfeiresDraftResp(&ctx->req, wxfeiresBadRequest, 0, x_BadVersion) != 0) return wxfeStCleanupReq;
    if (ctx->req.pLocalBufferList)
        (void)wxcaStoredSetStatus(ctx->req.pLocalBufferList->response, 505, "HTTP Version Not Supported");
    return wxfeStRespDecision;
}

// A refusal or an answer of this server whose status no internal type
// carries: drafted as type, then given its own status line and, for a
// method refusal, the methods that are allowed.
int32_t x_AnswerWith(wxfeCtxT *ctx, uint32_t type, uint32_t status, const char *reason, const char *body,
                     const char *allow)
{
    const int32_t next = Serv_HandleConn_RequestError(&ctx->req, type, body);
    if (next != wxfeStRespDecision || !ctx->req.pLocalBufferList) return next;
    wxhtresT *resp = ctx->req.pLocalBufferList->response;
    if (status) (void)wxcaStoredSetStatus(resp, status, reason);
    if (allow) (void)wxcaStoredAddKnown(resp, wxhtH_Allow, allow);
    return next;
}

// Max-Forwards of an OPTIONS or TRACE request: its value, or -1 when the
// field is absent or not a number (then it is forwarded as it came).
int64_t x_MaxForwards(wxhtreqT *hr)
{
    const wxhthdrItemT *it = wxhtreqFindHeader(hr, wxhtH_MaxForwards);
    if (!it || !it->value.ptr) return -1;
    uint32_t i = 0, n = it->value.len;
    while (n && (it->value.ptr[n - 1] == ' ' || it->value.ptr[n - 1] == '\t')) --n;
    while (i < n && (it->value.ptr[i] == ' ' || it->value.ptr[i] == '\t')) ++i;
    if (i == n || n - i > 18) return -1;
    int64_t v = 0;
    for (; i < n; ++i) {
        const char c = it->value.ptr[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

int x_TraceHides(const wxtx *name)
{
    for (const char *h : x_TraceHidden)
        if (name->len == strlen(h) && strncasecmp(name->ptr, h, name->len) == 0) return 1;
    return 0;
}

// TRACE at the last hop: the request as received, without the fields
// that carry credentials, as a message/http body.
int32_t x_TraceAnswer(wxfeCtxT *ctx, wxhtreqT *hr)
{
    const wxtx *line = &hr->szRequestLine_wxhtreq;
    uint64_t n = line->len + 3;
    for (wxhthdrItemT *it = wxhtreqGetFirstHeader(hr, 0); it; it = wxhtreqGetNextHeader(it, 0))
        n += it->name.len + it->value.len + 4;
    char *body = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    uint64_t w = 0;
    memcpy(body, line->ptr, line->len);
    w += line->len;
    memcpy(body + w, "\r\n", 2);
    w += 2;
    for (wxhthdrItemT *it = wxhtreqGetFirstHeader(hr, 0); it; it = wxhtreqGetNextHeader(it, 0)) {
        if (x_TraceHides(&it->name)) continue;
        memcpy(body + w, it->name.ptr, it->name.len);
        w += it->name.len;
        memcpy(body + w, ": ", 2);
        w += 2;
        memcpy(body + w, it->value.ptr, it->value.len);
        w += it->value.len;
        memcpy(body + w, "\r\n", 2);
        w += 2;
    }
    memcpy(body + w, "\r\n", 2);
    w += 2;
    body[w] = '\0';
    const int32_t next = Serv_HandleConn_RequestError(&ctx->req, wxfeiresOk, body);
    if (next == wxfeStRespDecision && ctx->req.pLocalBufferList) {
        wxhtresT *resp = ctx->req.pLocalBufferList->response;
        wxhtresRemoveHeader(resp, wxhtH_ContentType);
        (void)wxcaStoredAddKnown(resp, wxhtH_ContentType, "message/http");
    }
    return next;
}

// What the method and the target's form decide before anything else:
// CONNECT is refused (this server opens no tunnels, and an origin must
// never take one for a request), the asterisk form is OPTIONS only, and
// OPTIONS and TRACE stop here when Max-Forwards is 0 and carry it one
// lower otherwise.  -1: the request goes on.
int32_t x_MethodAndForm(wxfeCtxT *ctx, wxhtreqT *hr)
{
    const wxtx *m = wxhtreqGetMethod(hr);
    const wxtx *uri = wxhtreqGetURI(hr);
    auto is = [m](const char *name) {
        const uint32_t n = static_cast<uint32_t>(strlen(name));
        return m && m->len == n && memcmp(m->ptr, name, n) == 0;
    };
    if (is("CONNECT")) {
        wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, ctx->remoteAddrText);
        ctx->bCloseAfterResponse = 1;
        return x_AnswerWith(ctx, wxfeiresBadRequest, 405, "Method Not Allowed", x_NoTunnel, x_Allow);
    }
    const int options = is("OPTIONS");
    if (uri && uri->len == 1 && uri->ptr[0] == '*' && !options) {
        wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, ctx->remoteAddrText);
        return Serv_HandleConn_RequestError(&ctx->req, wxfeiresBadRequest, nullptr);
    }
    if (!wxfeTargetFormKnown(hr)) {
        // Neither a path nor an absolute URI: no resource on any site is
        // named, and an origin would be left to guess (RFC 9112 3.2).
        wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, ctx->remoteAddrText);
        return Serv_HandleConn_RequestError(&ctx->req, wxfeiresBadRequest, nullptr);
    }
    const int trace = (wxhtreqGetMethodType(hr) & WXHT_M_TRACE) != 0;
    if (!options && !trace) return -1;
    const int64_t hops = x_MaxForwards(hr);
    if (hops == 0) {
        if (trace) return x_TraceAnswer(ctx, hr);
        return x_AnswerWith(ctx, wxfeiresOk, 0, nullptr, "", x_Allow);
    }
    if (hops > 0) {
        char text[24];
        snprintf(text, sizeof text, "%lld", static_cast<long long>(hops - 1));
        (void)wxhtreqModifyHeader(hr, wxhtH_MaxForwards, text, WXHT_MOD_REPLACE, nullptr, 0);
    }
    return -1;
}

// A request target in absolute form names its host itself; a Host header
// that names another one leaves two answers to which host is meant (RFC
// 9112 3.2), and is refused.  Names compare without case, ports with the
// scheme's default filled in.
int x_HostAgreesWithTarget(wxhtreqT *hr)
{
    const wxtx *uri = wxhtreqGetURI(hr);
    if (!uri || !uri->len || uri->ptr[0] == '/') return 1;
    wxhturlT u;
    memset(&u, 0, sizeof u);
    if (!wxhturlParseF(&u, 0, uri) || !u.host.len) return 1;
    const wxtx *h = wxhtreqGetHost(hr);
    if (!h) return 1;
    wxtx hv = *h;
    while (hv.len && (hv.ptr[hv.len - 1] == ' ' || hv.ptr[hv.len - 1] == '\t')) --hv.len;
    wxtx un{}, up{}, hn{}, hp{};
    wxhturlParseHost(&un, &up, &u.host);
    wxhturlParseHost(&hn, &hp, &hv);
    const char *def = u.ssl ? "443" : "80";
    const wxtx dp{static_cast<uint32_t>(strlen(def)), const_cast<char *>(def)};
    const wxtx *a = up.len ? &up : &dp;
    const wxtx *b = hp.len ? &hp : &dp;
    return un.len && un.len == hn.len && strncasecmp(un.ptr, hn.ptr, un.len) == 0 && a->len == b->len &&
           memcmp(a->ptr, b->ptr, a->len) == 0;
}

// The inter-cache control header, read and removed: its status stays with
// the connection for the answer, and a cluster member's request (told by
// the member's address, never by the header alone) is marked as such.
void x_ApplyInterCacheHeader(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    int32_t status = 0;
    const int rc = x_Hr(ctx) ? iccRequestProcess(x_Hr(ctx), &status, nullptr) : 1;
    ctx->iccStatus = static_cast<uint32_t>(status);
    req->bRequestFromPeer = rc == 6 || rc == 7;
    req->bESIFragmentRequest = status == C_Req_Esi;
    req->bPeerConfigError = status == C_Req_Error;
}

// The host of an HTTPS redirect: the site's host without the port of its
// plain-HTTP address, which would be wrong for the https scheme.
void x_RedirectHost(const wxtx *hostPort, char *out, uint32_t size)
{
    uint32_t n = hostPort && hostPort->ptr ? hostPort->len : 0;
    const char *p = hostPort ? hostPort->ptr : "";
    if (n && p[0] != '[') {
        const char *colon = static_cast<const char *>(memchr(p, ':', n));
        if (colon) n = static_cast<uint32_t>(colon - p);
    } else if (n) {
        const char *close = static_cast<const char *>(memchr(p, ']', n));
        if (close) n = static_cast<uint32_t>(close - p + 1);
    }
    snprintf(out, size, "%.*s", static_cast<int>(n), p);
}
}  // namespace

int wxfeHostAgreesWithTarget(wxhtreqT *hr) { return x_HostAgreesWithTarget(hr); }

int wxfeTargetFormKnown(wxhtreqT *hr)
{
    const wxtx *uri = wxhtreqGetURI(hr);
    if (!uri || !uri->len) return 0;
    if (uri->ptr[0] == '/' || (uri->len == 1 && uri->ptr[0] == '*')) return 1;
    wxhturlT u;
    memset(&u, 0, sizeof u);
    return wxhturlParseF(&u, 0, uri) && u.host.len > 0;
}

namespace {
int32_t x_ReceiveHeaders(wxfeCtxT *ctx);
}

int32_t wxfeStateReceiveRequestHeaders(wxfeCtxT *ctx)
{
    // A head the NetUser thread that received it parsed before handing
    // the request over is taken as it is, with the request memory it lies
    // in; any other waited request gets a new record.
    if (ctx->pHandedRequest ? !wxfeTakeHandedRequest(ctx) : ctx->bReqDeferred && !wxfeInitWaitedRequest(ctx)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        return wxfeCleanupConnection(ctx);
    }
    const int32_t next = x_ReceiveHeaders(ctx);
    // Only a head still arriving may be closed to make room; from a whole
    // head (or an answer to a bad one) on, the connection is busy.
    if (next != wxfeStRecvHeaders) wxnetRoomMark(ctx->con, WXNET_ROOM_BUSY);
    return next;
}

namespace {
int32_t x_ReceiveHeaders(wxfeCtxT *ctx)
{
    wxhtreqT *hr = x_Hr(ctx);
    if (ctx->netErr.pri != 0) {
        const int held = ctx->bytesHeld > 0 || ctx->nReqLen > 0;
        Serv_HandleConn_NetError(ctx->req.ppiPort ? ctx->req.ppiPort->port : 0, &ctx->netErr, "request headers", held,
                                 static_cast<int>(ctx->bFirstRequest));
        // The received text is not written to the event log: it may carry
        // credentials and cookies.  Its length is enough to see what came.
        if (held) wxlgReport_Inform(11375, wxlgModFrontend, wxlgSevDebug, static_cast<unsigned>(ctx->bytesHeld));
        return wxfeStCleanupReqError;
    }
    ctx->bytesHeld += ctx->transferCount;
    ctx->nReqLen += ctx->transferCount;
    ctx->transferCount = 0;
    if (!ctx->bRequestLineSet) {
        if (ctx->bytesHeld && !ctx->reqStartUs) {
            wxdtGetTimeVal(&ctx->req.trans.ttStartTime);
            ctx->reqStartUs = wxdtGetCurrentMicrosecondCounter();
        }
        if (ctx->bHeadHanded) {
            // The NetUser thread that received the head parsed it whole:
            // the bytes after it stay, as after the parse below.
            ctx->bHeadHanded = 0;
            ctx->bRequestLineSet = 1;
            const uint32_t at = ctx->handedRestAt <= ctx->bytesHeld ? ctx->handedRestAt : ctx->bytesHeld;
            memmove(ctx->pRecvBuf, ctx->pRecvBuf + at, ctx->bytesHeld - at);
            ctx->bytesHeld -= at;
            wxdtGetTimeVal(&ctx->req.trans.ttStartTimeLastByte);
            return wxfeStRecvHeadersDone;
        }
        uint32_t skip = 0;
        while (skip < ctx->bytesHeld && (ctx->pRecvBuf[skip] == '\r' || ctx->pRecvBuf[skip] == '\n')) ++skip;
        if (skip) {
            memmove(ctx->pRecvBuf, ctx->pRecvBuf + skip, ctx->bytesHeld - skip);
            ctx->bytesHeld -= skip;
        }
        if (ctx->bytesHeld == 0) {
            wxnetRoomMark(ctx->con, WXNET_ROOM_HEAD);
            // Each read waits the receive time-out, never past the head's.
            const uint32_t left = x_HeaderTimeLeft(ctx), each = wxfeClientRecvTimeout();
            return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, left == 0 ? 1 : left < each ? left : each,
                            wxfeStRecvHeaders);
        }
    }
    uint32_t left = ctx->bytesHeld;
    const int rc = wxhtreqFromBuffer(hr, ctx->pRecvBuf, &left);
    if (left != ctx->bytesHeld) ctx->bRequestLineSet = 1;
    // A conferencing hand-off is known by its request line alone.
    if (ctx->bRequestLineSet && (rc == wxhtOK || rc == wxhtIncomplete) && wxfeHandoffIsRequest(ctx, left))
        return wxfeStHandoffDesc;
    const uint32_t maxSingle = wxfeMaxSingleHeader();
    switch (rc) {
    case wxhtOK:
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + (ctx->bytesHeld - left), left);
        ctx->bytesHeld = left;
        wxdtGetTimeVal(&ctx->req.trans.ttStartTimeLastByte);
        return wxfeStRecvHeadersDone;
    case wxhtIncomplete: {
        // Unconsumed bytes at the limit (or a full buffer) cannot become a
        // line the limits allow.
        if (left >= maxSingle || left >= ctx->recvBufSize) {
            wxlgReport_Inform(11362, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
            if (!ctx->bRequestLineSet)
                return x_AnswerWith(ctx, wxfeiresBadRequest, 414, "URI Too Long", x_UriTooLong, nullptr);
            return x_AnswerWith(ctx, wxfeiresBadRequest, 431, "Request Header Fields Too Large", x_SingleTooLong,
                                nullptr);
        }
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + (ctx->bytesHeld - left), left);
        ctx->bytesHeld = left;
        const uint32_t t = x_HeaderTimeLeft(ctx);
        if (t == 0) {
            // The client took longer than the head's time for its
            // headers: the connection ends without an answer.
            memset(&ctx->netErr, 0, sizeof ctx->netErr);
            ctx->netErr.cmd = WXNET_CMD_RECV;
            ctx->netErr.pri = WXNET_TIMEOUT;
            return wxfeStRecvHeaders;
        }
        wxnetRoomMark(ctx->con, WXNET_ROOM_HEAD);
        const uint32_t each = wxfeClientRecvTimeout();
        return wxfeRecv(ctx, ctx->pRecvBuf + left, ctx->recvBufSize - left, t < each ? t : each, wxfeStRecvHeaders);
    }
    case 3:
        wxlgReport_Inform(11354, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
        return Serv_HandleConn_RequestError(&ctx->req, wxfeiresServiceUnavailable, nullptr);
    case wxhtInvalid: return Serv_HandleConn_RequestError(&ctx->req, wxfeiresBadRequest, nullptr);
    case wxhtLineTooLong:
        wxlgReport_Inform(11355, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
        if (!ctx->bRequestLineSet)
            return x_AnswerWith(ctx, wxfeiresForbiddenMethod, 414, "URI Too Long", x_UriTooLong, nullptr);
        return x_AnswerWith(ctx, wxfeiresForbiddenMethod, 431, "Request Header Fields Too Large", x_SingleTooLong,
                            nullptr);
    case wxhtTotalTooLong:
        wxlgReport_Inform(11356, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
        return x_AnswerWith(ctx, wxfeiresForbiddenMethod, 431, "Request Header Fields Too Large", x_TotalTooLong,
                            nullptr);
    default:
        wxlgReport_Inform(11322, wxlgModFrontend, wxlgSevInternal, rc);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
}
}  // namespace

int wxfeCheckForPingRequestHeader(wxfeReqT *req)
{
    return req->trans.pRequest && wxhtreqFindHeader(req->trans.pRequest, wxhtH_TavrinMarlpostPing) != nullptr;
}

namespace {
wxtx x_Text(const wxtx *t) { return t && t->ptr && t->ptr != WXTX_ALL_ONES_PTR ? *t : WXTX_NULL; }

// The request takes the connection's execution-context id, or adopts the
// one the client sent; the id is final from here on.
void x_TakeEcid(wxfeCtxT *ctx, wxhtreqT *hr)
{
    wxlgECID *rec = ctx->pECID;
    ctx->ecidHost = x_Text(wxhtreqGetHost(hr));
    ctx->ecidUri = x_Text(wxhtreqGetRelativeURI(hr, 0));
    const int rc = wxhtreqSetECIDStr(hr, rec);
    if (rc == wxhtEcidSet) {
        rec->isECIDFinal = 1;
    } else if (rc == wxhtInvalid) {
        wxlgReport_Inform(11312, wxlgModFrontend, wxlgSevError);
        rec->isECIDFinal = 1;
    } else if (rc == wxhtEcidInherited) {
        const int legacy = globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->legacyEcidEnabled == 2;
        wxtx text = *wxlgEcidBaseWrap(rec);
        if (legacy) {
            const wxhthdrItemT *h = wxhtreqFindHeader(hr, wxhtH_TavrinECID);
            text = h ? h->value : wxtx{0, nullptr};
        }
        if (rec->bEventLogged) {
            const char *before = wxlgGetECIDStr(rec);
            wxlgReport_Inform(11390, wxlgModFrontend, wxlgSevTrace, before ? before : "-", static_cast<int>(text.len),
                              text.ptr ? text.ptr : "");
        }
        wxlgSetECIDStr(rec, &text);
    } else {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);
    }
}
}  // namespace

namespace {
int32_t x_DraftStatsAnswer(wxfeCtxT *ctx, wxstStatsReqT *sr);

// The head checks of the statistics and invalidation ports: 1 with the
// next state in *next when the request was refused (its body, if any, is
// never read, so the connection ends after the answer), else 0.
int x_RefusedOnHead(wxfeCtxT *ctx, int32_t *next)
{
    wxfeReqT *req = &ctx->req;
    const uint32_t port = x_PortType(ctx);
    if (port == XMLCfg_PortStats) {
        req->resultCell[0] = wxfeKindStats;
        const wxtx *u = wxhtreqGetOrigURI(x_Hr(ctx));
        wxstStatsReqT sr;
        memset(&sr, 0, sizeof sr);
        sr.feCtx = ctx;
        sr.uri = u && u->ptr ? u->ptr : "";
        sr.uriLen = u && u->ptr ? u->len : 0;
        sr.clientAddr = &ctx->clientAddr;
        sr.localAddr = &ctx->localAddr;
        if (wxstCheckStatisticsHead(&sr)) {
            req->bHeadChecked = 1;
            return 0;
        }
        ctx->bCloseAfterResponse = 1;
        *next = x_DraftStatsAnswer(ctx, &sr);
        return 1;
    }
    if (port == XMLCfg_PortInval) {
        req->resultCell[0] = wxfeKindInval;
        if (wxivCheckInvalidationHead(ctx)) return 0;
        ctx->bCloseAfterResponse = 1;
        *next = req->bStateAbort ? wxfeStCleanupReq : wxfeStRespDecision;
        return 1;
    }
    return 0;
}
}  // namespace

void wxfeTakeEcid(wxfeCtxT *ctx, wxhtreqT *hr) { x_TakeEcid(ctx, hr); }

int wxfeTakeEcidUnshown(wxfeCtxT *ctx, wxhtreqT *hr)
{
    wxlgECID *rec = ctx->pECID;
    // Where the take could end otherwise (the legacy header, an id that is
    // no longer on, a wrap string already formed), it is the whole take.
    if (!rec || !rec->isWrapDue || wxlgEcidStyle() != 1 || !wxlgEcidOn() ||
        wxhtreqFindHeader(hr, wxhtH_ECIDContext)) {
        if (rec) x_TakeEcid(ctx, hr);
        return 0;
    }
    ctx->ecidHost = x_Text(wxhtreqGetHost(hr));
    ctx->ecidUri = x_Text(wxhtreqGetRelativeURI(hr, 0));
    rec->isECIDFinal = 1;
    return 1;
}

namespace {
// Client certificate: a header from a trusted terminator or a cluster
// member, or the connection's own certificate (1 when it has one).
int Serv_GetSSLclientCert(wxfeCtxT *ctx)
{
    ctx->clientCertHdr = ctx->bCertFromTerminator || ctx->req.bRequestFromPeer
                             ? wxhtreqFindHeader(ctx->req.trans.pRequest, wxhtH_SSLClientCert)
                             : nullptr;
    return ctx->con && ctx->con->sslCon && ctx->con->sslCon->b64Cert;
}
}  // namespace

int32_t wxfeStateDoneReceiveRequestHeaders(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    const wxhtvsnT *vsn = hr ? wxhtreqGetHttpVersion(hr) : nullptr;
    if (vsn && vsn->major != 1) return x_VersionAnswer(ctx);
    if (hr) {
        const int32_t decided = x_MethodAndForm(ctx, hr);
        if (decided >= 0) return decided;
    }
    if (hr && !x_HostAgreesWithTarget(hr)) {
        wxlgReport_Inform(11357, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, wxfeiresBadRequest, x_InvalidHost);
    }
    if (wxfeCheckForPingRequestHeader(req)) return Serv_HandleConn_RequestError(req, wxfeiresPing, nullptr);
    if (ctx->pECID && hr) wxfeTakeEcid(ctx, hr);
    x_ApplyInterCacheHeader(ctx);
    x_StripClientSslHeaders(ctx);
    if (x_PortType(ctx) == XMLCfg_PortNorm) {
        wxhtreqSetHasVindler(hr, wxhtreqFindHeader(hr, wxhtH_Vindler) != nullptr);
        if (!req->bRequestFromPeer && wxfeurwtRewriteURI(req) == WXSTATUS_HT_URL_NOT_ACCESSIBLE)
            return Serv_HandleConn_RequestError(req, wxfeiresForbiddenMethod, x_UriForbidden);
        const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
        if (g && g->numUserAgentRemapRules > 0 && !globalCfg.routingOnly) wxfeuampUserAgentMap(req);
        if (!wxfevhResolveSiteNameAndConfig(req)) {
            wxlgReport_Inform(11357, wxlgModFrontend, wxlgSevError);
            return Serv_HandleConn_RequestError(req, wxfeiresBadRequest, x_InvalidHost);
        }
        // Request filters on the client and the headers.
        int32_t denied;
        if (wxfeFilterHeaders(ctx, &denied)) return denied;
        // The cookie cache's cookies of an SSL session, before the key.
        wxfeProcessCookiesCache(ctx);
        // HTTPS redirect of a plain request under the site's SSL-only prefix.
        const int asBrowser = !req->bRequestFromPeer || req->bPeerConfigError;
        if (!req->ppiPort->sslCtx && req->siteSSLOnlyPrefix && *req->siteSSLOnlyPrefix && asBrowser) {
            const wxtx *rel = wxhtreqGetRelativeURI(hr, 0);
            const size_t plen = strlen(req->siteSSLOnlyPrefix);
            if (rel && rel->ptr && rel->len >= plen && memcmp(rel->ptr, req->siteSSLOnlyPrefix, plen) == 0) {
                char host[300];
                x_RedirectHost(wxhtreqGetStoredHostName(hr), host, sizeof host);
                const uint64_t n = 8 + strlen(host) + rel->len + 1;
                char *url = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(n), nullptr, WXMM_COMMENT));
                snprintf(url, n, "https://%s%.*s", host, static_cast<int>(rel->len), rel->ptr);
                return Serv_HandleConn_RequestError(req, wxfeiresMovedTemporarily, url);
            }
        }
        const int connCert = Serv_GetSSLclientCert(ctx);
        if (req->siteCfg && req->siteCfg->clientCert == 1) {
            const XMLCfg_SecurityT *sec = globalCfg.security;
            const int pass = asBrowser ? connCert || (sec && sec->sslClientCertAccept && ctx->clientCertHdr)
                                       : sec && sec->sslClientCertToPeer && ctx->clientCertHdr;
            if (!pass) {
                wxlgReport_Inform(11358, wxlgModFrontend, wxlgSevError);
                return Serv_HandleConn_RequestError(req, wxfeiresForbiddenClientCert, nullptr);
            }
        }
    }
    // Who may use the statistics and invalidation ports is known from the
    // head: a refused client never gets to send a body.
    int32_t refused;
    if (x_RefusedOnHead(ctx, &refused)) return refused;
    if (x_Hr(ctx) && x_IsVersion11(hr)) {
        if (!wxhtreqFindHeader(hr, wxhtH_Host)) {
            wxlgReport_Inform(11359, wxlgModFrontend, wxlgSevError);
            return Serv_HandleConn_RequestError(req, wxfeiresBadRequest, x_InvalidHost);
        }
        wxhthdrItemT *ex = wxhtreqFindHeader(hr, wxhtH_Expect);
        const uint8_t m = wxhtreqGetMethodType(hr);
        const wxtx *meth = wxhtreqGetMethod(hr);
        const int postOrPut = (m & (WXHT_M_POST | WXHT_M_PUT)) ||
                              (meth && meth->len == 3 && memcmp(meth->ptr, "PUT", 3) == 0);
        if (ex && ex->value.len >= 12 && memcmp(ex->value.ptr, "100-continue", 12) == 0 && postOrPut) {
            wxhtreqRemoveHeader(hr, wxhtH_Expect);
            // Only when the body is still to come: a client that sent it
            // already needs no invitation.
            const int64_t cl = wxhtreqGetContentLength(hr);
            if (ctx->bytesHeld == 0 && (cl > 0 || wxhtreqFindHeader(hr, wxhtH_TransferEncoding))) {
                const uint32_t rc = wxnetfbSend(ctx->con, x_Continue, sizeof x_Continue - 1, wxfeClientSendTimeout(),
                                                &ctx->transferCount, &ctx->netErr);
                (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &ctx->netErr);
                return wxfeStSentContinue;
            }
        }
    } else {
        memset(&ctx->netErr, 0, sizeof ctx->netErr);
    }
    return Serv_HandleConn_DoSentContinue(ctx);
}

void wxfeRemoveFragmentID(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *u = wxhtreqGetURI(hr);
    if (!u || !u->ptr) return;
    const char *hash = static_cast<const char *>(memchr(u->ptr, '#', u->len));
    if (!hash) return;
    wxtx cut{static_cast<uint32_t>(hash - u->ptr), u->ptr};
    (void)wxhtreqSetURI(hr, &cut, 1);
}

int wxfeIsObviousMiss(wxfeReqT *req)
{
    if (globalCfg.routingOnly) {
        req->nCacheStatus = wxfeCsObviousMiss;
        return 1;
    }
    const uint8_t m = wxhtreqGetMethodType(req->trans.pRequest);
    if (m & (WXHT_M_GET | WXHT_M_GETQUERY | WXHT_M_POST)) return 0;
    req->nCacheStatus = wxfeCsObviousMiss;
    const int http11 = globalCfg.netInfo && globalCfg.netInfo->osUseHttp11;
    if (!(m & WXHT_M_PUT) && (!http11 || (m & WXHT_M_HEAD))) {
        req->bTunneling = 1;
        wxlgReport_Inform(11303, wxlgModFrontend, wxlgSevTrace);
    }
    wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
    return 1;
}

void wxfeHeadAsGet(wxhtreqT *hr)
{
    if (!hr || globalCfg.routingOnly || !(wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) return;
    // No copy: a NetUser thread rewrites its own parse, and the text is
    // the program's.
    static char get[] = "GET";
    if (!hr->szOrigMethod_wxhtreq.ptr) hr->szOrigMethod_wxhtreq = hr->szMethod_wxhtreq;
    const wxtx m = {3, get};
    (void)wxhtreqSetMethodInPlace(hr, &m);
}

int wxfeHeadNotStored(const wxfeReqT *req)
{
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    if (!hr || !wxfeHeadOnly(hr) || req->bPOSTRestored || req->bESIFragmentRequest || req->qDocument ||
        req->nCacheStatus != wxfeCsObviousMiss)
        return 0;
    return (wxhtreqGetMethodType(hr) & (WXHT_M_GET | WXHT_M_GETQUERY)) != 0;
}

int wxfeHeadOnly(const wxhtreqT *hr)
{
    const wxtx *m = hr ? wxhtreqGetOrigMethod(hr) : nullptr;
    return m && m->ptr && m->len == 4 && memcmp(m->ptr, "HEAD", 4) == 0;
}

int wxfeOnlyIfCached(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    for (wxhthdrItemT *cc = wxhtreqFindHeader(hr, wxhtH_CacheControl); cc; cc = wxhtreqFindNextHeader(cc)) {
        wxhthdrTokenT *t = nullptr;
        if (wxhtreqGetFirstToken(hr, cc, &t) != 0) continue;
        for (; t; t = wxhtreqGetNextToken(cc, t))
            if (wxhtreqTokenNameIs(t, "only-if-cached", 1)) return 1;
    }
    return 0;
}

namespace {
// The internal response of a statistics-port answer.
int32_t x_DraftStatsAnswer(wxfeCtxT *ctx, wxstStatsReqT *sr)
{
    wxfeReqT *req = &ctx->req;
    switch (sr->respType) {
    case wxstRespOk: {
        char *text = nullptr;
        if (sr->text && sr->textLen) {
            text = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(uint64_t{sr->textLen} + 1), nullptr,
                                                   WXMM_COMMENT));
            memcpy(text, sr->text, sr->textLen);
            text[sr->textLen] = '\0';
        }
        if (wxfeiresDraftResp(req, wxfeiresOk, text && wxsurlResultXML(text), text ? text : "") != 0)
            return wxfeStCleanupReq;
        return wxfeStRespDecision;
    }
    case wxstRespUnauthorized:
        // The credential check drafted the 401 with its challenge.
        return req->bStateAbort ? wxfeStCleanupReq : wxfeStRespDecision;
    case wxstRespForbidden:
        // A refused state change carries its own page; a refused subnet
        // the common one.
        return Serv_HandleConn_RequestError(req, wxfeiresForbiddenMethod, sr->text && sr->textLen ? sr->text : nullptr);
    case wxstRespNotFound: return Serv_HandleConn_RequestError(req, wxfeiresNotFound, nullptr);
    case wxstRespBusy: return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, nullptr);
    default: return wxfeStCleanupReq;
    }
}
}  // namespace

int32_t wxfeStateDoneReceiveRequest(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    if (ctx->iccStatus == H_Res_Ask_Reg) {
        // A cache that announced itself and is not known here is asked to
        // register; the request itself is not served.  The held bytes of a
        // pipelined request go with it, so the connection ends after the
        // answer rather than leave them unanswered.
        ctx->bytesHeld = 0;
        ctx->bCloseAfterResponse = 1;
        const int32_t next = Serv_HandleConn_RequestError(req, wxfeiresIccMessage, nullptr);
        if (next == wxfeStRespDecision) wxferspAddLocalHeader(ctx, "Quenvar-Control", ICC_FIELDS[H_Res_Ask_Reg]);
        return next;
    }
    switch (x_PortType(ctx)) {
    case XMLCfg_PortNorm:
        req->resultCell[0] = wxfeKindClient;
        ctx->authUser[0] = '\0';
        ctx->authAclData = 0;
        wxfeHeadAsGet(hr);
        if (wxfeIsObviousMiss(req)) return wxfeStStartBackend;
        wxfeRemoveFragmentID(req);
        // A site with protected content (HTTP-BASIC) first checks who asks.
        if (req->siteCfg && req->siteCfg->siteAuthentication == 1) return wxfeStCheckHttpAuth;
        return wxfeStCacheLookup;
    case XMLCfg_PortStats: {
        req->resultCell[0] = wxfeKindStats;
        const wxtx *u = wxhtreqGetOrigURI(hr);
        wxstStatsReqT sr;
        memset(&sr, 0, sizeof sr);
        sr.feCtx = ctx;
        sr.uri = u && u->ptr ? u->ptr : "";
        sr.uriLen = u && u->ptr ? u->len : 0;
        uint32_t blen = 0;
        const char *body = req->bodyBrigade ? wxhtreqGetPostBody(hr, &blen) : nullptr;
        sr.body = body;
        sr.bodyLen = body ? blen : 0;
        sr.clientAddr = &ctx->clientAddr;
        sr.localAddr = &ctx->localAddr;
        sr.headChecked = req->bHeadChecked;
        (void)wxstProcessStatisticsRequest(&sr);
        // A re-read runs on this fiber first; the statistics state answers.
        if (sr.respType == wxstRespPending) return wxfeStStatsReq;
        return x_DraftStatsAnswer(ctx, &sr);
    }
    case XMLCfg_PortInval:
        req->resultCell[0] = wxfeKindInval;
        return wxivProcessInvalidationRequest(ctx) ? wxfeStRespDecision : wxfeStCleanupReq;
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, x_PortType(ctx), wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
}

int32_t wxfeStateDoneStatsReq(wxfeCtxT *ctx)
{
    // A statistics request comes here after a re-read ran on this fiber;
    // its answer is made now.
    wxstStatsReqT sr;
    memset(&sr, 0, sizeof sr);
    sr.feCtx = ctx;
    sr.clientAddr = &ctx->clientAddr;
    sr.localAddr = &ctx->localAddr;
    int32_t next = wxstFinishStatisticsRequest(&sr) != wxfeStRespDecision ? wxfeStCleanupReq : x_DraftStatsAnswer(ctx, &sr);
    // The answer was copied into the response: its record goes.
    wxstReleaseStatisticsRequest(&sr);
    return next;
}

