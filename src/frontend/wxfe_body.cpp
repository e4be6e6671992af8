// Request bodies: Content-Length and chunked bodies into the request-body
// brigade, with the trailer of a chunked body.
#include "wxfe.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
const char x_TooLarge[] =
    "<HTML><HEAD><TITLE>Request Entity Too Large</TITLE></HEAD><BODY>The request body is larger than this "
    "server accepts.</BODY></HTML>\r\n";

wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

// 413: not one of the internal response types, drafted as type 9 with its
// own status line.
int32_t x_TooLargeAnswer(wxfeCtxT *ctx)
{
    wxlgReport_Inform(11369, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
    // The rest of the body is never read, so the connection cannot carry
    // a further request.
    ctx->bCloseAfterResponse = 1;
    if (wxfeiresDraftResp(&ctx->req, 9, 0, x_TooLarge) != 0) return wxfeStCleanupReq;
    if (ctx->req.pLocalBufferList)
        (void)wxcaRespSetStatus(&ctx->req.pLocalBufferList->response, 413, "Request Entity Too Large");
    return wxfeStRespDecision;
}

// A refusal of the body's framing: the connection closes after the answer,
// since where the next request would start is unknown.
int32_t x_BadFraming(wxfeCtxT *ctx, int msg, uint32_t type)
{
    if (msg) wxlgReport_Inform(msg, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
    ctx->bCloseAfterResponse = 1;
    return Serv_HandleConn_RequestError(&ctx->req, type, nullptr);
}

void x_NewBody(wxfeCtxT *ctx, uint32_t announced)
{
    wxfeReqT *req = &ctx->req;
    req->bodyCtx = wxmmCreatePoolCtxF(wxmmUsagePostBody, 16384, nullptr, WXMM_COMMENT);
    req->bodyBrigade = wxhtrpbBrigadeInit(nullptr, 0, announced, req->bodyCtx);
    req->bodyFirst = req->bodyCur = req->bodyFwd = nullptr;
}

// Content-Length as sent: digits only, at most 18 of them; -1 without the
// header, -2 for a value that is not a length.
int64_t x_ContentLength(wxhtreqT *hr)
{
    wxhthdrItemT *h = wxhtreqFindHeader(hr, wxhtH_ContentLength);
    if (!h) return -1;
    const wxtx *v = &h->value;
    uint32_t i = 0, n = v->len;
    while (n && (v->ptr[n - 1] == ' ' || v->ptr[n - 1] == '\t')) --n;
    if (i == n || n - i > 18) return -2;
    int64_t r = 0;
    for (; i < n; ++i) {
        const char c = v->ptr[i];
        if (c < '0' || c > '9') return -2;
        r = r * 10 + (c - '0');
    }
    return r;
}

// How a request's Transfer-Encoding frames its body (RFC 9112 6.1, 6.3):
// 1 chunked; 0 no such header; otherwise a refusal, with the message and
// the internal response type in *msg and *type.  Only chunked alone is
// read.  A list whose last coding is not chunked, chunked named twice, or
// a second Transfer-Encoding line leaves the body's end unknown (400);
// codings before a final chunked are framed but not supported (501).
int x_TransferCoding(wxhtreqT *hr, int *msg, uint32_t *type)
{
    wxhthdrItemT *te = wxhtreqFindHeader(hr, wxhtH_TransferEncoding);
    if (!te) return 0;
    *msg = 11361;
    *type = 9;
    if (wxhtreqFindNextHeader(te)) return -1;
    const wxtx *v = &te->value;
    uint32_t codings = 0, chunked = 0, lastChunked = 0;
    for (uint32_t i = 0; i < v->len;) {
        while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == '\t' || v->ptr[i] == ',')) ++i;
        const uint32_t s = i;
        while (i < v->len && v->ptr[i] != ',') ++i;
        uint32_t e = i;
        while (e > s && (v->ptr[e - 1] == ' ' || v->ptr[e - 1] == '\t')) --e;
        if (e == s) continue;
        ++codings;
        lastChunked = e - s == 7 && strncasecmp(v->ptr + s, "chunked", 7) == 0;
        chunked += lastChunked;
    }
    if (codings == 0) {
        *msg = 11360;
        return -1;
    }
    if (!lastChunked || chunked > 1) return -1;
    if (codings > 1) {
        *type = 20;
        return -1;
    }
    return 1;
}

// A chunk-size line without its CR LF: hexadecimal digits, optional
// blanks, optional extensions after ';' that hold no control bytes (a
// bare CR inside one would end the line for another reader).  -1 when it
// is not a size or the size does not fit in 60 bits.
int64_t x_ChunkSize(const char *line, uint32_t len)
{
    uint32_t i = 0;
    int64_t r = 0;
    while (i < len) {
        const char c = line[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        if (r >> 56) return -1;
        r = r * 16 + d;
        ++i;
    }
    if (i == 0) return -1;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < len && line[i] != ';') return -1;
    for (; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return -1;
    }
    return r;
}
}  // namespace

uint32_t wxfeChunkSizeLine(const char *buf, uint32_t held, uint32_t room, int64_t *size, uint32_t *used)
{
    *size = 0;
    *used = 0;
    const char *lf = static_cast<const char *>(memchr(buf, '\n', held));
    if (!lf) return held < room ? wxfeChunkMore : wxfeChunkNoLine;
    const uint32_t lineEnd = static_cast<uint32_t>(lf - buf);
    if (lineEnd == 0 || buf[lineEnd - 1] != '\r') return wxfeChunkBadLine;
    const int64_t n = x_ChunkSize(buf, lineEnd - 1);
    if (n < 0) return wxfeChunkBadLine;
    *size = n;
    *used = lineEnd + 1;
    return wxfeChunkOK;
}

uint32_t wxfeChunkDataEnd(const char *buf, uint32_t held)
{
    if (held < 2) return held == 1 && buf[0] != '\r' ? wxfeChunkBadLine : wxfeChunkMore;
    return buf[0] == '\r' && buf[1] == '\n' ? wxfeChunkOK : wxfeChunkBadLine;
}

namespace {
// A body that goes to the origin while it still arrives: one of at least
// a document buffer on a client port that neither the POST-body cache nor
// a request filter nor protected content must see whole, and whose length
// the request's entity data can carry.
bool x_Streams(wxfeCtxT *ctx, uint64_t len)
{
    const wxfeReqT *req = &ctx->req;
    if (!req->ppiPort || req->ppiPort->portType != XMLCfg_PortNorm) return false;
    if (len < cache_documentBufferDataSize || len > UINT32_MAX - 1) return false;
    if (globalCfg.postCacheOn && globalCfg.postBodyCache && globalCfg.postBodyCache->maxCacheableSize >= len)
        return false;
    if (ctx->iccStatus == 3) return false;
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    return site && !site->hasRequestFilters && site->siteAuthentication != 1;
}

// Continues with the state 31 step for a body read whole.
int32_t x_BodyComplete(wxfeCtxT *ctx) { return Serv_HandleConn_DoGotEntityBody(ctx); }

int32_t x_RecvBody(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    uint64_t want = req->bodyLength - req->bodyReceived;
    if (want > ctx->recvBufSize) want = ctx->recvBufSize;
    return wxfeRecv(ctx, ctx->pRecvBuf, static_cast<uint32_t>(want), wxfeClientRecvTimeout(), wxfeStGetEntityBody);
}
// A receive of the body that failed: reported with what was being read,
// the body received so far logged by its sizes, the request ended.
int32_t x_BodyRecvFailed(wxfeCtxT *ctx, const char *what)
{
    wxfeReqT *req = &ctx->req;
    Serv_HandleConn_NetError(req->ppiPort ? req->ppiPort->port : 0, &ctx->netErr, what, 1,
                             static_cast<int>(ctx->bFirstRequest));
    if (req->bodyBrigade) wxhtrpbBrigadeLogPostBody(req->bodyBrigade);
    return wxfeStCleanupReqError;
}

// The bytes the last receive brought join those held in the buffer.
void x_TakeReceived(wxfeCtxT *ctx)
{
    ctx->bytesHeld += ctx->transferCount;
    ctx->nReqLen += ctx->transferCount;
    ctx->transferCount = 0;
}
}  // namespace

int32_t Serv_HandleConn_DoSentContinue(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    if (ctx->netErr.pri != 0) {
        Serv_HandleConn_NetError(req->ppiPort ? req->ppiPort->port : 0, &ctx->netErr, "client response", 1,
                                 static_cast<int>(ctx->bFirstRequest));
        return wxfeStCleanupReqError;
    }
    int msg = 0;
    uint32_t refusal = 0;
    const int coding = x_TransferCoding(hr, &msg, &refusal);
    const int64_t cl = x_ContentLength(hr);
    if (coding < 0) return x_BadFraming(ctx, msg, refusal);
    if (coding > 0) {
        // Read by its transfer coding; a Content-Length beside it may have
        // been meant for another reader, and an HTTP/1.0 client may not
        // know the coding at all, so the connection ends after the response
        // (RFC 9112 6.1, 6.3).
        const wxhtvsnT *vsn = wxhtreqGetHttpVersion(hr);
        if (cl != -1 || !vsn || vsn->minor == 0) ctx->bCloseAfterResponse = 1;
        req->bChunkedBody = 1;
        x_NewBody(ctx, 0);
        if (ctx->bytesHeld) {
            ctx->transferCount = ctx->bytesHeld;
            ctx->bytesHeld = 0;
            return Serv_HandleConn_DoGetChunkedBody(ctx);
        }
        return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, wxfeClientRecvTimeout(), wxfeStGetChunkedBody);
    }
    if (cl == -2) return x_BadFraming(ctx, 11360, 9);
    if (cl > 0) {
        // The size cap holds for every body, streamed or not: the origin
        // is spared what this server would refuse to keep.
        if (static_cast<uint64_t>(cl) > wxfeMaxRequestBody()) return x_TooLargeAnswer(ctx);
        const bool streams = x_Streams(ctx, static_cast<uint64_t>(cl));
        int32_t refused;
        if (wxfeFilterBodyTooLong(ctx, static_cast<uint64_t>(cl), &refused)) return refused;
        req->bodyLength = static_cast<uint64_t>(cl);
        x_NewBody(ctx, static_cast<uint32_t>(cl));
        const uint32_t take = ctx->bytesHeld < req->bodyLength ? ctx->bytesHeld : static_cast<uint32_t>(req->bodyLength);
        if (take) {
            (void)wxhtrpbBrigadeAppend(req->bodyBrigade, ctx->pRecvBuf, take);
            req->bodyReceived = take;
            memmove(ctx->pRecvBuf, ctx->pRecvBuf + take, ctx->bytesHeld - take);
            ctx->bytesHeld -= take;
        }
        if (req->bodyReceived == req->bodyLength) return x_BodyComplete(ctx);
        if (streams) {
            req->bBodyStreamed = 1;
            return x_BodyComplete(ctx);
        }
        return x_RecvBody(ctx);
    }
    return x_BodyComplete(ctx);
}

int32_t wxfeRecvStreamedBody(wxfeCtxT *ctx) { return x_RecvBody(ctx); }

int32_t Serv_HandleConn_DoGetEntityBody(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (ctx->netErr.pri != 0) {
        // The fetch of a streamed body must not wait for the rest.
        if (req->bBodyStreamed) CondVar_Broadcast(&req->BEWaitForFECondVar);
        return x_BodyRecvFailed(ctx, "entity body");
    }
    const uint32_t n = ctx->transferCount;
    ctx->transferCount = 0;
    if (n) (void)wxhtrpbBrigadeAppend(req->bodyBrigade, ctx->pRecvBuf, n);
    req->bodyReceived += n;
    ctx->nReqLen += n;
    if (!req->bBodyStreamed) {
        if (req->bodyReceived >= req->bodyLength) return x_BodyComplete(ctx);
        return x_RecvBody(ctx);
    }
    // A streamed body: the fetch sends what has arrived.
    CondVar_Broadcast(&req->BEWaitForFECondVar);
    if (req->bOSRequestAborted) {
        wxlgReport_Inform(11377, wxlgModFrontend, wxlgSevTrace);
        // The rest of the body is never read.
        ctx->bCloseAfterResponse = 1;
        return wxfeStGetBackendResp;
    }
    if (req->bodyReceived < req->bodyLength) return x_RecvBody(ctx);
    // Whole: the answer comes once the fetch has decided on its head.
    if (!req->bFrontEndSignaled && req->pOSData) CondVar_Wait(&ctx->OSCondVar);
    return wxfeStGetBackendResp;
}

int32_t Serv_HandleConn_DoGotEntityBody(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (req->bodyLength > 0 && req->bodyBrigade) {
        // A streamed body is still arriving: nothing may be appended
        // behind its end.
        if (!req->bBodyStreamed) (void)wxhtrpbBrigadeNULLTerminate(req->bodyBrigade);
        wxhtreqSetEntityData(x_Hr(ctx), req->bodyBrigade, static_cast<uint32_t>(req->bodyLength));
    }
    return req->bBodyStreamed ? wxfeStStartBackendStream : wxfeStRecvDone;
}

int32_t Serv_HandleConn_DoGetChunkedBody(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (ctx->netErr.pri != 0) return x_BodyRecvFailed(ctx, "entity body data");
    x_TakeReceived(ctx);
    int64_t size = 0;
    uint32_t used = 0;
    switch (wxfeChunkSizeLine(ctx->pRecvBuf, ctx->bytesHeld, ctx->recvBufSize, &size, &used)) {
    case wxfeChunkOK: break;
    case wxfeChunkMore:
        return wxfeRecv(ctx, ctx->pRecvBuf + ctx->bytesHeld, ctx->recvBufSize - ctx->bytesHeld,
                        wxfeClientRecvTimeout(), wxfeStGetChunkedBody);
    case wxfeChunkNoLine: return x_BadFraming(ctx, 11370, 9);
    // Not a size, or one that overflows: never read as the last chunk.
    default: return x_BadFraming(ctx, 11371, 9);
    }
    if (req->bodyLength + static_cast<uint64_t>(size) > wxfeMaxRequestBody()) return x_TooLargeAnswer(ctx);
    int32_t refused;
    if (wxfeFilterBodyTooLong(ctx, req->bodyLength + static_cast<uint64_t>(size), &refused)) return refused;
    req->nChunkSize = size;
    const uint32_t rest = ctx->bytesHeld - used;
    memmove(ctx->pRecvBuf, ctx->pRecvBuf + used, rest);
    ctx->bytesHeld = 0;
    const int32_t next = size > 0 ? wxfeStGetNextChunk : wxfeStGetEntityHeaders;
    if (rest) {
        ctx->transferCount = rest;
        return next;
    }
    return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, wxfeClientRecvTimeout(), next);
}

int32_t Serv_HandleConn_DoGetNextChunk(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (ctx->netErr.pri != 0) return x_BodyRecvFailed(ctx, "entity body data");
    x_TakeReceived(ctx);
    if (req->nChunkSize > 0 && ctx->bytesHeld > 0) {
        const uint32_t n = static_cast<uint64_t>(req->nChunkSize) < ctx->bytesHeld ? static_cast<uint32_t>(req->nChunkSize)
                                                                                  : ctx->bytesHeld;
        (void)wxhtrpbBrigadeAppend(req->bodyBrigade, ctx->pRecvBuf, n);
        req->nChunkSize -= n;
        req->bodyLength += n;
        req->bodyReceived = req->bodyLength;
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + n, ctx->bytesHeld - n);
        ctx->bytesHeld -= n;
    }
    if (req->nChunkSize > 0)
        return wxfeRecv(ctx, ctx->pRecvBuf + ctx->bytesHeld, ctx->recvBufSize - ctx->bytesHeld,
                        wxfeClientRecvTimeout(), wxfeStGetNextChunk);
    const uint32_t end = wxfeChunkDataEnd(ctx->pRecvBuf, ctx->bytesHeld);
    if (end == wxfeChunkBadLine) return x_BadFraming(ctx, 11362, 9);
    if (end == wxfeChunkOK) {
        const uint32_t rest = ctx->bytesHeld - 2;
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + 2, rest);
        ctx->bytesHeld = 0;
        ctx->transferCount = rest;
        return Serv_HandleConn_DoGetChunkedBody(ctx);
    }
    return wxfeRecv(ctx, ctx->pRecvBuf + ctx->bytesHeld, ctx->recvBufSize - ctx->bytesHeld, wxfeClientRecvTimeout(),
                    wxfeStGetNextChunk);
}

int32_t Serv_HandleConn_DoGetEntityHeaders(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (ctx->netErr.pri != 0) return x_BodyRecvFailed(ctx, "entity headers");
    x_TakeReceived(ctx);
    uint32_t left = ctx->bytesHeld;
    // The trailer is read under the request's limits and then dropped:
    // its fields never join the request's header fields, where they would
    // reach the origin as fields of the head (Host, Content-Length ...)
    // that no check of the head has seen.
    wxhtreqT *hr = x_Hr(ctx);
    wxhthdrListT *trailer = static_cast<wxhthdrListT *>(
        wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxhthdrListT)), nullptr, WXMM_COMMENT));
    wxhthdrInit(trailer, nullptr, req->memCtx, 1);
    trailer->budget = hr->headers.budget;
    const int rc = ctx->bytesHeld ? wxhthdrFromBuffer(trailer, ctx->pRecvBuf, &left) : wxhtIncomplete;
    hr->headers.budget = trailer->budget;
    switch (rc) {
    case wxhtOK:
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + (ctx->bytesHeld - left), left);
        ctx->bytesHeld = left;
        return Serv_HandleConn_DoGotEntityBody(ctx);
    case wxhtIncomplete:
        if (left >= wxfeMaxSingleHeader() || left >= ctx->recvBufSize) return x_BadFraming(ctx, 11362, 9);
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + (ctx->bytesHeld - left), left);
        ctx->bytesHeld = left;
        return wxfeRecv(ctx, ctx->pRecvBuf + left, ctx->recvBufSize - left, wxfeClientRecvTimeout(),
                        wxfeStGetEntityHeaders);
    case 3:
        wxlgReport_Inform(11354, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
        return Serv_HandleConn_RequestError(req, 21, nullptr);
    case wxhtLineTooLong:
    case wxhtTotalTooLong:
    case wxhtInvalid:
    default: return x_BadFraming(ctx, 0, 9);
    }
}
