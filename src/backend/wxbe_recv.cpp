// Origin response reception: the head into a header buffer that grows
// when a head does not fit, the body into document-sized buffers linked
// into the buffer list as they fill, completeness by Content-Length, by
// chunked coding (decoded as it arrives) or by the origin's close, and the
// throttle of a streamed response whose client reads slowly.
#include "wxbe.h"

#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
uint32_t x_DocBufSize(void) { return cache_documentBufferDataSize ? cache_documentBufferDataSize : 16384; }


// Starts a receive of at most len bytes at at; the next state.
int32_t x_Recv(wxbeCtxT *ctx, char *at, uint32_t len, int32_t next)
{
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    ctx->nLastIoBytes = 0;
    void *p = at;
    const uint32_t rc = wxnetfbRecv(ctx->connInfo.connection, &p, len, wxbeRecvTimeout(ctx), &ctx->nLastIoBytes,
                                    &ctx->netErr);
    if (rc == WXNET_CLOSED) {
        ctx->nLastIoBytes = 0;
        ctx->netErr.pri = WXNET_CLOSED;
    } else {
        (void)wxnetfbKeepResult(rc, WXNET_CMD_RECV, &ctx->netErr);
    }
    return next;
}

// Links the receive buffer into the body (when it holds bytes) and starts
// a new one.
void wxbeAllocAndLinkDataBuffer(wxbeCtxT *ctx, int another)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxcaBufT *b = ctx->pRecvBuf;
    if (b && b->len) {
        if (l->body.pLast) l->body.pLast->pNext = b;
        else l->body.pFirst = b;
        l->body.pLast = b;
        ++l->body.nBufs;
        l->body.dataLen += b->len;
        ctx->pRecvBuf = nullptr;
    }
    if (another && !ctx->pRecvBuf) {
        uint32_t size = x_DocBufSize();
        // A streamed response that is not cached goes out in larger pieces.
        if ((ctx->bStream || ctx->bRealTimeStream) && !ctx->bBodyToCache && size < 32768) size = 32768;
        // A body of announced length smaller than a buffer gets a buffer of
        // its size: a small stored document holds no unused buffer room; a
        // large stored one goes to the memory file.
        const int64_t left = ctx->framing == wxbeFrameLength ? ctx->contentLength - ctx->bodyStored : 0;
        ctx->pRecvBuf = wxcaNewBodyBuf(ctx->pDocBufList, left > 0 ? static_cast<uint64_t>(left) : 0, size, 0,
                                       ctx->bBodyToCache ? 1 : 0);
    }
}

// Whether a streamed, not cached response waits for its client.
bool wxbethrottleShouldThrottle(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    const XMLCfg_MiscT *m = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    if (m && !m->osThrottling) return false;
    if (!req || req->bThrottled || !ctx->bStream || ctx->bBodyToCache) return false;
    const uint64_t waiting = static_cast<uint64_t>(ctx->bodyStored) - req->nStreamSent;
    return waiting >= wxbethrottleLimit_x();
}

// The fetch waits for its client to take what it holds: at most half the
// origin's throttle time-out, half the client send time-out for a server
// that is not an origin; the front end's send wakes it earlier.
void wxbethrottleEnterThrottle(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    req->bThrottled = 1;
    ctx->nLastIoBytes = 0;
    if (!ctx->bThrottleReported) {
        ctx->bThrottleReported = 1;
        wxbeStatsCount(wxbeCtrThrottle);
        wxlgReport_Inform(14046, wxlgModBackend, wxlgSevDebug);
    }
    const int32_t s = ctx->connInfo.server;
    uint64_t to;
    if (s >= 0 && s < LBFO_numOS) {
        to = LBFO_originServers[s].throttleTimeout;
    } else {
        const XMLCfg_NetInfoT *ni = globalCfg.netInfo;
        to = XMLCfg_IoTimeout(ni ? ni->clientSendTimeout : 0);
    }
    if (ctx->bStream) wxbeSignalFrontEnd(ctx);
    CondVar_WaitWithTimeout(&req->BEWaitForFECondVar, static_cast<int32_t>(to / 2 ? to / 2 : 1));
}

// The body bytes just received at the end of the receive buffer: counted,
// decoded when chunked, cut at the announced length.  1 when the body is
// complete.
int wxbeIsResponseComplete(wxbeCtxT *ctx, uint32_t n)
{
    wxcaBufT *b = ctx->pRecvBuf;
    char *at = b->pData + b->len;
    if (ctx->framing == wxbeFrameChunked) {
        uint32_t kept = 0, used = 0;
        const uint32_t rc = wxbeParseChunkedEnc(ctx, at, n, &kept, &used);
        ctx->bodyReceived += used;
        b->len += kept;
        ctx->bodyStored += kept;
        if (rc == wxbeRcHttpStatus) return 1;
        if (rc == 1) {
            if (used < n) ctx->bCloseConn = 1;   // bytes after the last chunk
            return 1;
        }
        return 0;
    }
    if (ctx->framing == wxbeFrameLength) {
        const int64_t left = ctx->contentLength - ctx->bodyStored;
        uint32_t take = n;
        if (static_cast<int64_t>(take) > left) {
            // Bytes past the announced length are not the document's: cut
            // them, and the connection cannot carry another response.
            take = static_cast<uint32_t>(left < 0 ? 0 : left);
            ctx->bCloseConn = 1;
        }
        b->len += take;
        ctx->bodyStored += take;
        ctx->bodyReceived += n;
        return ctx->bodyStored >= ctx->contentLength;
    }
    b->len += n;
    ctx->bodyStored += n;
    ctx->bodyReceived += n;
    return 0;
}

// Starts the next body receive into the free end of the receive buffer.
int32_t x_RecvBody(wxbeCtxT *ctx)
{
    if (!ctx->pRecvBuf || ctx->pRecvBuf->len >= ctx->pRecvBuf->size) wxbeAllocAndLinkDataBuffer(ctx, 1);
    wxcaBufT *b = ctx->pRecvBuf;
    // The whole free room is offered even near a known end: bytes an
    // origin sends past its Content-Length are read, cut and the
    // connection closed, never left for the next response on it.
    const uint32_t room = b->size - b->len;
    ctx->nBufFree = static_cast<int32_t>(room);
    return x_Recv(ctx, b->pData + b->len, room, wxbeStRecvBody);
}

// Interim heads kept for one request at most: an origin that sends 1xx
// without end cannot make the request's memory grow with them.
constexpr uint32_t kInterimMax = 16384;

// The interim head as this server writes it for its client: its own
// status line and the origin's end-to-end fields, each line ending in
// CR LF, after those kept before.  Interim answers are kept and relayed to
// an HTTP/1.1 client rather than dropped, as HTTP asks of a proxy (RFC 9110
// 15.2); the final head is still received into a fresh record.
void x_KeepInterim(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (!req || !req->memCtx || req->bRequestToPeer) return;
    const wxtx *reason = &ctx->pRes->reason;
    uint64_t n = 32 + (reason->ptr ? reason->len : 0);
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it))
        n += it->name.len + it->value.len + 4;
    const uint32_t old = req->interimHeads.len;
    if (old + n + 2 > kInterimMax) return;
    char *p = static_cast<char *>(wxmmMallocF(req->memCtx, wxmmRequestLen(old + n + 2), nullptr, WXMM_COMMENT));
    if (old) memcpy(p, req->interimHeads.ptr, old);
    uint32_t w = old;
    w += static_cast<uint32_t>(snprintf(p + w, 32 + (reason->ptr ? reason->len : 0), "HTTP/1.1 %u %.*s\r\n",
                                        wxhtresGetStatusCode(ctx->pRes), static_cast<int>(reason->ptr ? reason->len : 0),
                                        reason->ptr ? reason->ptr : ""));
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it)) {
        if (wxhtresIsHopByHop(ctx->pRes, &it->name)) continue;
        memcpy(p + w, it->name.ptr, it->name.len);
        w += it->name.len;
        p[w++] = ':';
        p[w++] = ' ';
        memcpy(p + w, it->value.ptr, it->value.len);
        w += it->value.len;
        p[w++] = '\r';
        p[w++] = '\n';
    }
    p[w++] = '\r';
    p[w++] = '\n';
    req->interimHeads = wxtx{w, p};
}

uint32_t x_ChunkError(wxbeCtxT *ctx)
{
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    const wxtx *h = hr ? wxhtreqGetHost(hr) : nullptr;
    const wxtx *u = hr ? wxhtreqGetRelativeURI(hr, 0) : nullptr;
    wxlgReport_Inform(14045, wxlgModBackend, wxlgSevWarning, static_cast<int>(h ? h->len : 0), h ? h->ptr : "",
                      static_cast<int>(u ? u->len : 0), u ? u->ptr : "");
    ctx->result = wxbeRcHttpStatus;
    return wxbeRcHttpStatus;
}

}  // namespace

uint64_t wxbeRecvTimeout(const wxbeCtxT *ctx)
{
    if (ctx->pReq && ctx->pReq->nTimeout > 0) return static_cast<uint64_t>(ctx->pReq->nTimeout);
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return XMLCfg_IoTimeout(n ? n->osRecvTimeout : 0);
}

uint32_t wxbeParseChunkedEnc(wxbeCtxT *ctx, char *bytes, uint32_t len, uint32_t *kept, uint32_t *used)
{
    uint32_t in = 0, out = 0;
    int rc = wxhtChunkIncomplete;
    while (in < len && rc == wxhtChunkIncomplete) {
        uint32_t n = 0, dataAt = 0, dataLen = 0;
        rc = wxhtchkDecode(&ctx->chunkDec, bytes + in, len - in, &n, &dataAt, &dataLen);
        if (dataLen) {
            memmove(bytes + out, bytes + in + dataAt, dataLen);
            out += dataLen;
        }
        in += n;
    }
    *kept = out;
    *used = in;
    if (rc == wxhtOK) return 1;
    if (rc == wxhtChunkIncomplete) return 0;
    return x_ChunkError(ctx);
}

uint32_t wxbeCheckIORecv(wxbeCtxT *ctx)
{
    const uint32_t e = ctx->netErr.pri;
    if (e == 0 || e == WXNET_CLOSED) return 0;
    ctx->result = e == WXNET_TIMEOUT ? wxbeRcRecvTimeout : wxbeRcRecvFail;
    return 1024;
}

int32_t wxbeStateStartReceive(wxbeCtxT *ctx)
{
    if (wxbeCheckIOSend(ctx)) return wxbeStTransRetry;
    wxfeReqT *req = ctx->pReq;
    if (req) wxdtGetTimeVal(&req->trans.ttOSStartTimeLastByte);
    ctx->nHdrBufGrowth = 1;
    ctx->nHdrBufSize = static_cast<int32_t>(x_DocBufSize());
    ctx->nBufFree = ctx->nHdrBufSize;
    ctx->nTotalReceived = 0;
    ctx->nHdrBytes = 0;
    ctx->bFromPeer = req ? req->bRequestToPeer : 0;
    ctx->pHdrBuf = static_cast<char *>(
        wxmmMallocF(ctx->pMemCtx, ctx->nHdrBufSize, nullptr, WXMM_COMMENT));
    if (ctx->pRes) wxhtresDelete(ctx->pRes);
    ctx->pRes = wxhtresNew(ctx->pMemCtx);
    return x_Recv(ctx, ctx->pHdrBuf, static_cast<uint32_t>(ctx->nBufFree), wxbeStRecvHeaders);
}

int32_t wxbeStateReceiveResponseHeaders(wxbeCtxT *ctx)
{
    if (wxbeCheckIORecv(ctx)) return wxbeStTransRetry;
    const uint32_t n = ctx->nLastIoBytes;
    if (n == 0) {
        ctx->result = wxbeRcPrematureClose;
        return wxbeStTransRetry;
    }
    ctx->nTotalReceived += n;
    ctx->nHdrBytes += static_cast<int32_t>(n);
    int rc = wxhtresFromBuffer(ctx->pRes, static_cast<int>(ctx->bFromPeer), ctx->pHdrBuf,
                               static_cast<uint32_t>(ctx->nHdrBytes));
    while (rc == 0 && wxhtresGetStatusCode(ctx->pRes) >= 100 && wxhtresGetStatusCode(ctx->pRes) <= 199) {
        // This server never asks an origin to switch protocols: a 101
        // hands the rest of the connection to something that is not HTTP.
        if (wxhtresGetStatusCode(ctx->pRes) == 101) {
            ctx->bCloseConn = 1;
            ctx->result = wxbeRcHttpStatus;
            return wxbeStAbort;
        }
        // An interim answer (103 Early Hints, 100 Continue) goes to the
        // client ahead of the final one and is never part of what is
        // kept.  Bytes of the final answer that came in the same receive
        // are kept and parsed as the start of the next head.
        ctx->bSawInterim = 1;
        x_KeepInterim(ctx);
        const uint32_t u = wxhtresGetUnprocessedLength(ctx->pRes);
        memmove(ctx->pHdrBuf, ctx->pHdrBuf + ctx->nHdrBytes - u, u);
        ctx->nHdrBytes = static_cast<int32_t>(u);
        wxhtresDelete(ctx->pRes);
        ctx->pRes = wxhtresNew(ctx->pMemCtx);
        if (u == 0) {
            ctx->nBufFree = ctx->nHdrBufSize;
            return x_Recv(ctx, ctx->pHdrBuf, static_cast<uint32_t>(ctx->nBufFree), wxbeStRecvHeaders);
        }
        rc = wxhtresFromBuffer(ctx->pRes, static_cast<int>(ctx->bFromPeer), ctx->pHdrBuf, u);
    }
    if (rc == 0) {
        const uint32_t st = wxhtresGetStatusCode(ctx->pRes);
        ctx->status = st;
        // A persistent connection (HTTP/1.1, or Connection: Keep-Alive)
        // without a Keep-Alive timeout of its own is kept for the
        // configured keep-alive time; the pool reuses only connections it
        // knows a time for.  A Keep-Alive timeout does not keep one the
        // response closes.
        const uint32_t persists = wxhtresKeepAliveOK(ctx->pRes);
        uint32_t ka = persists ? wxhtresDv(ctx->pRes)->keepAliveTimeout : 0;
        if (!ka && persists) {
            const XMLCfg_NetInfoT *ni = globalCfg.netInfo;
            ka = ni && ni->keepAliveTimeout > 1 ? static_cast<uint32_t>(ni->keepAliveTimeout) : XMLCfg_DefaultKeepAliveSec;
        }
        ctx->connInfo.keepAlive = ka;
        return wxbeStByHeaders;
    }
    if (rc == 3) {
        ctx->result = 3;
        return wxbeStAbort;
    }
    if (rc == WXSTATUS_HT_INVALID_HEADER) {
        ctx->result = wxbeRcHttpStatus;
        // A member's garbage may still be made good by the next owner.
        const int32_t s = ctx->connInfo.server;
        return s >= LBFO_numOS && s < LBFO_numOS + LBFO_numCS ? wxbeStTransRetry : wxbeStAbort;
    }
    if (rc == WXSTATUS_HT_SINGLE_HEADER_TOO_LONG || rc == WXSTATUS_HT_TOTAL_HEADER_TOO_LONG) {
        ctx->result = static_cast<uint32_t>(rc);
        return wxbeStAbort;
    }
    // 512: the parser keeps the unconsumed tail for the next call.
    const uint32_t u = wxhtresGetUnprocessedLength(ctx->pRes);
    if (u == static_cast<uint32_t>(ctx->nHdrBytes) && u >= static_cast<uint32_t>(ctx->nHdrBufSize)) {
        const int32_t size = static_cast<int32_t>(ctx->nHdrBufGrowth * 2 * x_DocBufSize());
        char *nb = static_cast<char *>(wxmmMallocF(ctx->pMemCtx, size, nullptr, WXMM_COMMENT));
        memcpy(nb, ctx->pHdrBuf, u);
        wxmmFreeF(ctx->pHdrBuf, WXMM_COMMENT);
        ctx->pHdrBuf = nb;
        ctx->nHdrBufSize = size;
        ++ctx->nHdrBufGrowth;
    } else if (u < static_cast<uint32_t>(ctx->nHdrBytes)) {
        memmove(ctx->pHdrBuf, ctx->pHdrBuf + ctx->nHdrBytes - u, u);
    }
    ctx->nHdrBytes = static_cast<int32_t>(u);
    ctx->nBufFree = ctx->nHdrBufSize - static_cast<int32_t>(u);
    return x_Recv(ctx, ctx->pHdrBuf + u, static_cast<uint32_t>(ctx->nBufFree), wxbeStRecvHeaders);
}

// After the head was decided (state 9): the body bytes that came with the
// head go into the first body buffer; the next state.
int32_t wxbeSplitHeadersAndBody(wxbeCtxT *ctx)
{
    const uint32_t u = wxhtresGetUnprocessedLength(ctx->pRes);
    const char *rest = ctx->pHdrBuf + ctx->nHdrBytes - u;
    if (ctx->bNoBody || ctx->framing == wxbeFrameNone) {
        if (u) ctx->bCloseConn = 1;
        return wxbeStRecvDone;
    }
    if (ctx->framing == wxbeFrameLength && ctx->contentLength == 0) {
        if (u) ctx->bCloseConn = 1;
        return wxbeStRecvDone;
    }
    wxbeAllocAndLinkDataBuffer(ctx, 1);
    uint32_t off = 0;
    int complete = 0;
    while (off < u && !complete) {
        wxcaBufT *b = ctx->pRecvBuf;
        uint32_t n = u - off;
        if (n > b->size - b->len) n = b->size - b->len;
        memcpy(b->pData + b->len, rest + off, n);
        off += n;
        complete = wxbeIsResponseComplete(ctx, n);
        if (ctx->result) return wxbeStTransRetry;
        // A full buffer needs another only while the body goes on.
        if (!complete && ctx->pRecvBuf->len >= ctx->pRecvBuf->size) wxbeAllocAndLinkDataBuffer(ctx, 1);
    }
    if (complete && off < u) ctx->bCloseConn = 1;
    if (complete) {
        wxbeAllocAndLinkDataBuffer(ctx, 0);
        if (ctx->pReq) wxdtGetTimeVal(&ctx->pReq->trans.ttOSEndTime);
        return wxbeStRecvDone;
    }
    if (wxbeIncompleteSmallDocument(ctx)) return wxbeStAbort;
    if (ctx->bStream) wxbeSignalFrontEnd(ctx);
    return x_RecvBody(ctx);
}

int32_t wxbeStateReceiveResponseBody(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (req) CondVar_Signal(&req->BEWaitForFECondVar);
    if (req && req->bThrottled) {
        // Back from the throttle wait: the full buffer goes on.
        req->bThrottled = 0;
        wxbeAllocAndLinkDataBuffer(ctx, 1);
        return x_RecvBody(ctx);
    }
    if (wxbeCheckIORecv(ctx)) return wxbeStTransRetry;
    if (req && req->bClientAbortedConn) {
        ctx->connInfo.state = wxosConnClose;
        ctx->result = wxbeRcClientAborted;
        return wxbeStAbort;
    }
    const uint32_t n = ctx->nLastIoBytes;
    ctx->nTotalReceived += n;
    if (n == 0) {
        // The origin closed.  Only a body that runs to the close is whole;
        // one cut before its length or its last chunk is an error and is
        // never cached.
        if (ctx->framing != wxbeFrameClose) {
            ctx->result = wxbeRcPrematureClose;
            ctx->connInfo.state = wxosConnNotKept;
            return wxbeStAbort;
        }
        ctx->bCloseConn = 1;
        if (wxbeCompressLastReceived(ctx) < 0) return wxbeStAbort;
        wxbeAllocAndLinkDataBuffer(ctx, 0);
        if (req) wxdtGetTimeVal(&req->trans.ttOSEndTime);
        return wxbeStRecvDone;
    }
    const int complete = wxbeIsResponseComplete(ctx, n);
    if (ctx->result) return wxbeStTransRetry;
    if (complete) {
        if (wxbeCompressLastReceived(ctx) < 0) return wxbeStAbort;
        wxbeAllocAndLinkDataBuffer(ctx, 0);
        if (req) wxdtGetTimeVal(&req->trans.ttOSEndTime);
        return wxbeStRecvDone;
    }
    wxcaBufT *b = ctx->pRecvBuf;
    if (b->len >= b->size || (ctx->bRealTimeStream && n > 0)) {
        if (wxbethrottleShouldThrottle(ctx)) {
            wxbethrottleEnterThrottle(ctx);
            return wxbeStRecvBody;
        }
        // A body stored compressed goes through the compressor buffer by
        // buffer, so it is never held whole twice.
        const int compressed = b->len >= b->size ? wxbeCompressReceived(ctx) : 0;
        if (compressed < 0) return wxbeStAbort;
        if (!compressed) wxbeAllocAndLinkDataBuffer(ctx, 1);
        if (ctx->bStream || ctx->bRealTimeStream) wxbeSignalFrontEnd(ctx);
    }
    return x_RecvBody(ctx);
}
