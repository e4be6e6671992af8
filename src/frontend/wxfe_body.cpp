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

// 413: not one of the internal response types, drafted as a bad-request
// answer with its own status line.
int32_t x_TooLargeAnswer(wxfeCtxT *ctx)
{
    wxlgReport_Inform(11369, wxlgModFrontend, wxlgSevError, ctx->remoteAddrText);
    // The rest of the body is never read, so the connection cannot carry
    // a further request.
    ctx->bCloseAfterResponse = 1;
    if (wxfeiresDraftResp(&ctx->req, wxfeiresBadRequest, 0, x_TooLarge) != 0) return wxfeStCleanupReq;
    if (ctx->req.pLocalBufferList)
        (void)wxcaStoredSetStatus(ctx->req.pLocalBufferList->response, 413, "Request Entity Too Large");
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

uint64_t x_BodyCap(const wxfeCtxT *ctx)
{
    return ctx->req.ppiPort ? wxfeMaxPortBody(ctx->req.ppiPort->portType) : wxfeMaxRequestBody();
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
    *type = wxfeiresBadRequest;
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
        *type = wxfeiresNotImplemented;
        return -1;
    }
    return 1;
}

}  // namespace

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

int32_t x_ChunkedStep(wxfeCtxT *ctx, const char *what)
{
    wxfeReqT *req = &ctx->req;
    if (ctx->netErr.pri != 0) return x_BodyRecvFailed(ctx, what);
    x_TakeReceived(ctx);
    wxhtchkDecT *dec = &req->chunkDec;
    uint32_t at = 0;
    int rc = wxhtChunkIncomplete;
    while (at < ctx->bytesHeld) {
        uint32_t used = 0, dataAt = 0, dataLen = 0;
        rc = wxhtchkDecode(dec, ctx->pRecvBuf + at, ctx->bytesHeld - at, &used, &dataAt, &dataLen);
        if (dataLen) {
            (void)wxhtrpbBrigadeAppend(req->bodyBrigade, ctx->pRecvBuf + at + dataAt, dataLen);
            req->bodyLength += dataLen;
            req->bodyReceived = req->bodyLength;
        }
        at += used;
        if (rc != wxhtChunkIncomplete) break;
        // A chunk's announced size counts at once: the client is refused
        // before it sends what this server would not keep.
        const uint64_t announced = req->bodyLength + static_cast<uint64_t>(dec->left);
        if (announced > x_BodyCap(ctx)) return x_TooLargeAnswer(ctx);
        int32_t refused;
        if (wxfeFilterBodyTooLong(ctx, announced, &refused)) return refused;
    }
    switch (rc) {
    case wxhtOK:
        // What follows the body is the start of the next request.
        memmove(ctx->pRecvBuf, ctx->pRecvBuf + at, ctx->bytesHeld - at);
        ctx->bytesHeld -= at;
        return Serv_HandleConn_DoGotEntityBody(ctx);
    case wxhtChunkIncomplete: break;
    case wxhtChunkTooLong: return x_BadFraming(ctx, 11370, wxfeiresBadRequest);
    // Not a size, or one that overflows: never read as the last chunk.
    case wxhtChunkNotNumber: return x_BadFraming(ctx, 11371, wxfeiresBadRequest);
    case wxhtInvalid: return x_BadFraming(ctx, 11362, wxfeiresBadRequest);
    // A trailer that is not field lines, or too long.
    default: return x_BadFraming(ctx, 0, wxfeiresBadRequest);
    }
    ctx->bytesHeld = 0;
    const int32_t next = dec->state == wxhtchkStSize     ? wxfeStGetChunkedBody
                         : dec->state < wxhtchkStTrailer ? wxfeStGetNextChunk
                                                         : wxfeStGetEntityHeaders;
    return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, wxfeClientRecvTimeout(), next);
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
        // The trailer has the one bound that an origin's trailer has too.
        wxhtchkInit(&req->chunkDec, wxhtchkTrailerMax);
        if (ctx->bytesHeld) {
            ctx->transferCount = ctx->bytesHeld;
            ctx->bytesHeld = 0;
            return Serv_HandleConn_DoGetChunkedBody(ctx);
        }
        return wxfeRecv(ctx, ctx->pRecvBuf, ctx->recvBufSize, wxfeClientRecvTimeout(), wxfeStGetChunkedBody);
    }
    if (cl == -2) return x_BadFraming(ctx, 11360, wxfeiresBadRequest);
    if (cl > 0) {
        // The size cap holds for every body, streamed or not: the origin
        // is spared what this server would refuse to keep.
        if (static_cast<uint64_t>(cl) > x_BodyCap(ctx)) return x_TooLargeAnswer(ctx);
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

// States 27 (chunk-size line), 28 (chunk data) and 29 (trailer) are one
// step of the body's decoder over the bytes held: the data goes into the
// brigade, and the state the step returns says where in the body the
// decoder stands.  The decoder keeps a line cut between receives itself,
// so every receive may fill the whole buffer.
int32_t Serv_HandleConn_DoGetChunkedBody(wxfeCtxT *ctx) { return x_ChunkedStep(ctx, "entity body data"); }

int32_t Serv_HandleConn_DoGetNextChunk(wxfeCtxT *ctx) { return x_ChunkedStep(ctx, "entity body data"); }

int32_t Serv_HandleConn_DoGetEntityHeaders(wxfeCtxT *ctx) { return x_ChunkedStep(ctx, "entity headers"); }
