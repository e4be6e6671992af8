// Request bodies: the framing of a request's body, the counted body
// received into the body chain in place, and the chunked body through the
// one chunk decoder that every reader of the coding shares.  Unlike the
// cache front end, which may stream a body on to the origin through a
// brigade, the whole body is always read here, into a chain of
// document-size buffers.
#include "frontend/resp/admfe.h"

#include <cstdio>
#include <cstring>

#include "exchange/wxxc.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "config/xmlcfg.h"
#include "string/wxstr.h"

namespace marlposta {

uint32_t wxfeBodyBufDataSize(void);

namespace {
const char kTooLargeBody[] =
    "<HTML><HEAD><TITLE>Content Too Large</TITLE></HEAD><BODY>The request body is larger than this server "
    "accepts.</BODY></HTML>\r\n";

const char *x_Client(const wxfeBodyT *b) { return b->clientText ? b->clientText : ""; }

uint32_t x_Cap(const wxfeBodyT *b) { return b->maxBody ? b->maxBody : wxfeMaxRequestBody; }

// A receive that failed or ended the stream: reported with what was being
// read, the part of the body received logged, the request ended.
int32_t x_RecvFailed(wxfeBodyT *b, const char *what)
{
    wxlgReport_Inform(11366, wxlgModFrontend, wxlgSevWarning, static_cast<unsigned>(b->port));
    wxlgReport_Inform(11353, wxlgModFrontend, wxlgSevDebug, what,
                      b->nStatus == wxfeIoTimeout ? "IO Timeout" : "Unknown");
    if (b->pFirstBody) wxlgReport_Inform(11374, wxlgModFrontend, wxlgSevDebug);
    return wxfeStCleanupRequestError;
}

// A refusal of the body: where the next request would start is unknown,
// so the connection closes after the answer.
int32_t x_Refuse(wxfeBodyT *b, int32_t event, uint32_t kind)
{
    if (event) wxlgReport_Inform(event, wxlgModFrontend, wxlgSevError, x_Client(b));
    b->bCloseAfter = 1;
    return Serv_HandleConn_RequestError(b->req, kind, nullptr, nullptr);
}

// 413: no kind of its own, drafted as a bad request with its status line.
int32_t x_TooLarge(wxfeBodyT *b)
{
    b->bCloseAfter = 1;
    if (wxfeiresDraftResp(b->req, wxfeiresKBadRequest, 0, nullptr, kTooLargeBody) != 0) return wxfeStCleanupRequest;
    const wxtx reason{17, const_cast<char *>("Content Too Large")};
    (void)wxhtresSetFields(b->req->pLocalBufferList->response, nullptr, 413, &reason);
    return wxfeStMakeDecisionFromResponseHeaders;
}

int32_t x_StartRecv(wxfeBodyT *b, char *at, uint32_t size, int32_t next)
{
    if (!b->recv || !b->recv(b->recvConn, at, size, &b->nStatus)) {
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
        return wxfeStCleanupRequest;
    }
    return next;
}

wxfeBodyBufT *x_NewBuffer(wxmmCtx *ctx, uint32_t room)
{
    auto *p = static_cast<wxfeBodyBufT *>(wxmmMallocF(ctx, wxmmRequestLen(uint64_t{wxfeBodyBufHeaderSize} + room), nullptr,
                                                  WXMM_COMMENT));
    if (p) {
        p->next = nullptr;
        p->length = 0;
    }
    return p;
}

// The room of the current body buffer: the declared length and its NUL
// for a body smaller than one buffer, else the data size.
uint32_t x_Room(const wxfeBodyT *b)
{
    const uint32_t ds = wxfeBodyBufDataSize();
    return b->bChunked || b->nDeclaredLen >= ds ? ds : b->nDeclaredLen;
}

// Appends bytes to the chain, each buffer filled to its room before the
// next is made; 0 when a buffer could not be had.
int x_Append(wxfeBodyT *b, const char *bytes, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const uint32_t room = x_Room(b);
        if (static_cast<uint32_t>(b->pCurBody->length) >= room) {
            wxfeBodyBufT *n = x_NewBuffer(b->bodyCtx, room);
            if (!n) return 0;
            b->pCurBody->next = n;
            b->pCurBody = n;
        }
        uint32_t part = room - static_cast<uint32_t>(b->pCurBody->length);
        if (part > count - done) part = count - done;
        memcpy(b->pCurBody->data + b->pCurBody->length, bytes + done, part);
        b->pCurBody->length += static_cast<int32_t>(part);
        done += part;
    }
    return 1;
}

// The configured size, never one without room for a byte of body.
uint32_t x_BufferSize(void)
{
    const uint32_t b = globalCfg.docBufferSize;
    return b > wxfeBodyBufHeaderSize + 1 ? b : wxfeBodyBufHeaderSize + 4096;
}

int x_NewBody(wxfeBodyT *b)
{
    b->bodyCtx = wxmmCreatePoolCtxF(wxmmUsagePostBody, 16384, nullptr, WXMM_COMMENT);
    if (!b->bodyCtx) return 0;
    const uint32_t room = b->bChunked ? wxfeBodyBufDataSize() : x_Room(b) + 1;
    b->pFirstBody = b->pCurBody = x_NewBuffer(b->bodyCtx, room);
    return b->pFirstBody != nullptr;
}

// Content-Length as sent: -1 without one (or with a negative value, which
// means no body), -2 for a value that is no length; the digits may be
// followed by blanks only.
int64_t x_ContentLength(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhtreqFindHeader(req, wxhtH_ContentLength);
    if (!h) return -1;
    const wxtx *v = &h->value;
    uint32_t i = 0, n = v->len;
    while (n && (v->ptr[n - 1] == ' ' || v->ptr[n - 1] == '\t')) --n;
    int neg = 0;
    if (i < n && v->ptr[i] == '-') {
        neg = 1;
        ++i;
    }
    if (i == n) return -2;
    int64_t r = 0;
    for (; i < n; ++i) {
        const char c = v->ptr[i];
        if (c < '0' || c > '9') return -2;
        // Beyond any cap: kept from overflowing, the size is refused anyway.
        if (r < (int64_t{1} << 40)) r = r * 10 + (c - '0');
    }
    return neg ? -1 : r;
}

int x_IsChunked(const wxtx *v)
{
    uint32_t s = 0, e = v->len;
    while (s < e && (v->ptr[s] == ' ' || v->ptr[s] == '\t')) ++s;
    while (e > s && (v->ptr[e - 1] == ' ' || v->ptr[e - 1] == '\t')) --e;
    return e - s == 7 && Str_strnicmp(v->ptr + s, "chunked", 7) == 0;
}

// One pass of the chunked body over the buffered bytes, whichever of the
// three states received them.
int32_t x_ChunkedStep(wxfeBodyT *b, const char *what)
{
    if (b->nStatus <= 0) return x_RecvFailed(b, what);
    b->nReqLen += static_cast<uint32_t>(b->nStatus);
    b->nBuffered += static_cast<uint32_t>(b->nStatus);
    b->nStatus = 0;
    ::wxhtchkDecT *dec = b->chunkDec;
    uint32_t at = 0;
    int rc = ::wxhtChunkIncomplete;
    while (at < b->nBuffered) {
        uint32_t used = 0, dataAt = 0, dataLen = 0;
        rc = ::wxhtchkDecode(dec, b->pRecvBuf + at, b->nBuffered - at, &used, &dataAt, &dataLen);
        if (dataLen) {
            if (!x_Append(b, b->pRecvBuf + at + dataAt, dataLen)) return wxfeStCleanupRequest;
            b->nDeclaredLen += dataLen;
            b->nReceived = b->nDeclaredLen;
        }
        at += used;
        b->nChunkSize = dec->left;
        if (rc != ::wxhtChunkIncomplete) break;
        // A chunk counts at its size line: the client is refused before it
        // sends what would not be kept.
        if (uint64_t{b->nDeclaredLen} + static_cast<uint64_t>(dec->left) > x_Cap(b)) return x_TooLarge(b);
    }
    switch (rc) {
    case ::wxhtOK:
        // What follows the body is the start of the next request.
        memmove(b->pRecvBuf, b->pRecvBuf + at, b->nBuffered - at);
        b->nBuffered -= at;
        return Serv_HandleConn_DoGotEntityBody(b);
    case ::wxhtChunkIncomplete:
        break;
    case ::wxhtChunkTooLong:
        return x_Refuse(b, 11370, wxfeiresKBadRequest);
    // Not a size (a negative one included), or one that overflows.
    case ::wxhtChunkNotNumber:
        return x_Refuse(b, 11371, wxfeiresKBadRequest);
    // Data not followed by CR LF, a trailer line that is no field line, or
    // a trailer section over its bound.
    default:
        return x_Refuse(b, 11362, wxfeiresKBadRequest);
    }
    // The decoder holds what it needs of a line cut here: the whole buffer
    // takes the next receive.
    b->nBuffered = 0;
    const int32_t next = dec->state == ::wxhtchkStSize      ? wxfeStGetChunkedBody
                         : dec->state < ::wxhtchkStTrailer ? wxfeStGetNextChunk
                                                           : wxfeStGetEntityHeaders;
    return x_StartRecv(b, b->pRecvBuf, b->recvBufSize, next);
}

// The next receive of a counted body, at the fill position of the current
// buffer (a new one when it is full).
int32_t x_RecvCounted(wxfeBodyT *b)
{
    const uint32_t room = x_Room(b);
    if (static_cast<uint32_t>(b->pCurBody->length) >= room) {
        wxfeBodyBufT *n = x_NewBuffer(b->bodyCtx, room);
        if (!n) return wxfeStCleanupRequest;
        b->pCurBody->next = n;
        b->pCurBody = n;
    }
    const uint32_t missing = b->nDeclaredLen - b->nReceived;
    const uint32_t space = room - static_cast<uint32_t>(b->pCurBody->length);
    return x_StartRecv(b, b->pCurBody->data + b->pCurBody->length, space < missing ? space : missing,
                       wxfeStGetEntityBody);
}
}  // namespace

int32_t Serv_HandleConn_DoSentContinue(wxfeBodyT *b)
{
    if (b->nStatus < 0) {
        wxlgReport_Inform(11366, wxlgModFrontend, wxlgSevWarning, static_cast<unsigned>(b->port));
        wxlgReport_Inform(11353, wxlgModFrontend, wxlgSevDebug, "send",
                          b->nStatus == wxfeIoTimeout ? "IO Timeout" : "Unknown");
        return wxfeStCleanupRequestError;
    }
    wxhtreqT *req = b->req->request;
    if (wxhthdrItemT *te = wxhtreqFindHeader(req, wxhtH_TransferEncoding)) {
        const wxtx *v = &te->value;
        if (!v->len) return x_Refuse(b, 11360, wxfeiresKBadRequest);
        // Only chunked alone is read; a further coding (or a second
        // Transfer-Encoding line) is not supported.
        if (!x_IsChunked(v) || wxhtreqFindNextHeader(te)) return x_Refuse(b, 11361, wxfeiresKNotImplemented);
        // Read by its coding; a Content-Length beside it, or an HTTP/1.0
        // client that may not know the coding, leaves the framing in doubt,
        // so the connection ends after the answer (RFC 9112 6.1).
        const wxhtvsnT *v10 = wxhtreqGetHttpVersion(req);
        if (wxhtreqFindHeader(req, wxhtH_ContentLength) || !v10 || wxhtvsnCmp(v10, 11) < 0) b->bCloseAfter = 1;
        b->bChunked = 1;
        b->nDeclaredLen = 0;
        if (!x_NewBody(b)) return wxfeStCleanupRequest;
        b->chunkDec = static_cast<::wxhtchkDecT *>(
            wxmmMallocF(b->bodyCtx, wxmmRequestLen(sizeof(::wxhtchkDecT)), nullptr, WXMM_COMMENT));
        if (!b->chunkDec) return wxfeStCleanupRequest;
        ::wxhtchkInit(b->chunkDec, ::wxhtchkTrailerMax);
        if (b->nBuffered) {
            b->nStatus = static_cast<int32_t>(b->nBuffered);
            b->nBuffered = 0;
            b->nReqLen -= static_cast<uint32_t>(b->nStatus);
            return Serv_HandleConn_DoGetChunkedBody(b);
        }
        return x_StartRecv(b, b->pRecvBuf, b->recvBufSize, wxfeStGetChunkedBody);
    }
    const int64_t cl = x_ContentLength(req);
    if (cl == -2) return x_Refuse(b, 11360, wxfeiresKBadRequest);
    if (cl > 0) {
        if (static_cast<uint64_t>(cl) > x_Cap(b)) return x_TooLarge(b);
        b->nDeclaredLen = static_cast<uint32_t>(cl);
        if (!x_NewBody(b)) return wxfeStCleanupRequest;
        const uint32_t take = b->nBuffered < b->nDeclaredLen ? b->nBuffered : b->nDeclaredLen;
        // Bytes that came with the head fill the first buffers; those after
        // the body (a pipelined request) stay buffered.
        if (!x_Append(b, b->pRecvBuf, take)) return wxfeStCleanupRequest;
        b->nReceived = take;
        memmove(b->pRecvBuf, b->pRecvBuf + take, b->nBuffered - take);
        b->nBuffered -= take;
        if (b->nReceived < b->nDeclaredLen) return x_RecvCounted(b);
    }
    return Serv_HandleConn_DoGotEntityBody(b);
}

int32_t Serv_HandleConn_DoGetChunkedBody(wxfeBodyT *b) { return x_ChunkedStep(b, "receive entity body data"); }

int32_t Serv_HandleConn_DoGetNextChunk(wxfeBodyT *b) { return x_ChunkedStep(b, "receive entity body data"); }

int32_t Serv_HandleConn_DoGetEntityHeaders(wxfeBodyT *b) { return x_ChunkedStep(b, "receive"); }

int32_t Serv_HandleConn_DoGetEntityBody(wxfeBodyT *b)
{
    if (b->nStatus <= 0) return x_RecvFailed(b, "receive entity body");
    b->nReceived += static_cast<uint32_t>(b->nStatus);
    b->pCurBody->length += b->nStatus;
    b->nStatus = 0;
    if (b->nReceived >= b->nDeclaredLen) return Serv_HandleConn_DoGotEntityBody(b);
    return x_RecvCounted(b);
}

int32_t Serv_HandleConn_DoGotEntityBody(wxfeBodyT *b)
{
    if (b->pFirstBody && (b->nDeclaredLen || b->bChunked)) {
        b->pCurBody = wxfeBodyBufNULLTerminate(b->pCurBody, b->bodyCtx);
        b->attached = b->pFirstBody;
        b->attachedLen = b->nDeclaredLen;
        // The request now states the length of the body it carries (a
        // chunked one's decoded length).
        char digits[16];
        snprintf(digits, sizeof digits, "%u", b->nDeclaredLen);
        (void)wxhtreqModifyHeader(b->req->request, wxhtH_ContentLength, digits, WXHT_MOD_REPLACE, nullptr, 1);
        b->nBytesRead = b->nDeclaredLen;
    }
    return wxfeStDoneReceiveRequest;
}

uint32_t wxfeBodyBufDataSize(void) { return x_BufferSize() - wxfeBodyBufHeaderSize; }

wxfeBodyBufT *wxfeBodyBufNULLTerminate(wxfeBodyBufT *buf, wxmmCtx *ctx)
{
    while (buf->next) buf = buf->next;
    if (static_cast<uint32_t>(buf->length) < wxfeBodyBufDataSize()) {
        buf->data[buf->length] = '\0';
        return buf;
    }
    wxfeBodyBufT *t = x_NewBuffer(ctx, wxfeBodyBufDataSize());
    if (!t) return buf;
    buf->next = t;
    t->data[0] = '\0';
    return t;
}

void wxfeBodyRelease(wxfeBodyT *b)
{
    if (!b->bodyCtx) return;
    // The chain's buffers live in the body context and go with it.
    b->pFirstBody = b->pCurBody = b->attached = nullptr;
    b->attachedLen = 0;
    b->chunkDec = nullptr;
    wxmmFreeCtxF(b->bodyCtx, 0, WXMM_COMMENT);
    b->bodyCtx = nullptr;
}

}  // namespace marlposta
