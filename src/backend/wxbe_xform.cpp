// Transformation of a fetched response before it is linked (state 12):
// the stored Content-Length made to match the bytes kept, the chunked
// framing gone from the stored copy, and a compressible body stored
// gzip-compressed, either while it arrives (each full receive buffer,
// from state 10) or at once here when it came whole with the head or no
// compression context was free while it arrived.
//
// The stored copy is the one every client is served from: a client that
// accepts gzip gets it as it is, any other gets it decompressed by the
// front end.  So the decision to compress does not depend on the client
// that happened to fetch the document, and one origin fetch serves both
// kinds of client.
#include "wxbe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "compression/wxco.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "frontend/wxfe_eum.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {
uint32_t x_DocBufSize(void) { return cache_documentBufferDataSize ? cache_documentBufferDataSize : 16384; }

wxhtreqT *x_Hr(wxbeCtxT *ctx) { return ctx->pReq ? ctx->pReq->trans.pRequest : nullptr; }

// Replaces the value of the stored head's first header of the type (in
// its place), or adds one: 0, or 2.
int x_Set(wxhtresT *r, uint32_t type, const char *value)
{
    const wxtx v = {static_cast<uint32_t>(strlen(value)), const_cast<char *>(value)};
    return wxhtresModifyHeader(r, type, &v, WXHT_MOD_REPLACE, nullptr, 1) == wxhtOK ? 0 : 2;
}

int x_SetLength(wxhtresT *r, uint64_t len)
{
    char num[24];
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(len));
    return x_Set(r, wxhtH_ContentLength, num);
}

// The media type of the response (the Content-Type value without its
// parameters) and the file extension of the request URL, as NUL-terminated
// copies in the fetch's memory; null when absent.
const char *x_MediaType(wxbeCtxT *ctx)
{
    wxhthdrItemT *it = ctx->pRes ? wxhtresFindHeader(ctx->pRes, wxhtH_ContentType) : nullptr;
    if (!it || !it->value.len) return nullptr;
    uint32_t n = 0;
    while (n < it->value.len && it->value.ptr[n] != ';') ++n;
    while (n && (it->value.ptr[n - 1] == ' ' || it->value.ptr[n - 1] == '\t')) --n;
    return n ? wxstrCopyToMemctxF(ctx->pMemCtx, 1, it->value.ptr, n) : nullptr;
}

const char *x_FileExt(wxbeCtxT *ctx)
{
    wxhtreqT *hr = x_Hr(ctx);
    const wxtx *u = hr ? wxhtreqGetRelativeURI(hr, 0) : nullptr;
    if (!u || !u->len) return nullptr;
    uint32_t end = 0;
    while (end < u->len && u->ptr[end] != '?' && u->ptr[end] != ';') ++end;
    uint32_t dot = end;
    for (uint32_t i = end; i > 0; --i) {
        const char c = u->ptr[i - 1];
        if (c == '/') break;
        if (c == '.') {
            dot = i - 1;
            break;
        }
    }
    if (dot >= end || dot + 1 == end) return nullptr;
    return wxstrCopyToMemctxF(ctx->pMemCtx, 1, u->ptr + dot + 1, end - dot - 1);
}

// Moves the closed output buffers of the compressor into the stored body.
void x_TakeOutput(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxcoCompressT *rec = &ctx->pCompress->base;
    if (!rec->pOutBrigade) return;
    while (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, rec->pOutBrigade, nullptr, nullptr, WXBR_GET_FIRST,
                                           WXMM_COMMENT)) {
        if (k->nDataLen) {
            // The compressor's buffers belong to the fetch; the document
            // keeps its own copy, in its body memory.
            wxcaBufT *b = wxcaNewBodyBuf(l, 0, k->nDataLen, 0, 0);
            memcpy(b->pData, k->pData, k->nDataLen);
            b->len = k->nDataLen;
            if (l->body.pLast) l->body.pLast->pNext = b;
            else l->body.pFirst = b;
            l->body.pLast = b;
            ++l->body.nBufs;
            l->body.dataLen += b->len;
        }
        wxbrDestroyBucketF(globalBrigadeCtx, rec->pOutBrigade, k, 0, WXMM_COMMENT);
    }
    ctx->pCompress->bPublished = 1;
}

void x_FreeBuf(wxcaBufT *b)
{
    if (!b) return;
    if (b->pData) wxmmFreeF(b->pData, WXMM_COMMENT);
    wxmmFreeF(b, WXMM_COMMENT);
}

// A brigade of the fetch's memory whose one bucket is the buffer's bytes;
// null when it cannot be made.
wxbrBrigadeT *wxbeAllocTempBrigade(wxbeCtxT *ctx, wxcaBufT *b)
{
    wxbrBrigadeT *in = wxbrCreateBrigadeF(globalBrigadeCtx, ctx->pMemCtx, 0, 0, WXMM_COMMENT);
    if (!in || !wxbrCreatePermBufBucketF(globalBrigadeCtx, in, nullptr, b->pData, 0, b->pData, b->len, WXBR_POS_TAIL)) {
        if (in) wxbrDestroyBrigadeF(globalBrigadeCtx, in, 0, WXMM_COMMENT);
        return nullptr;
    }
    return in;
}

// Feeds one buffer's bytes to the compressor: 1, or 0 with result 3.
int x_Feed(wxbeCtxT *ctx, wxcaBufT *b)
{
    if (!b->len) return 1;
    wxbrBrigadeT *in = wxbeAllocTempBrigade(ctx, b);
    if (!in) {
        ctx->result = 3;
        return 0;
    }
    // The stored body is already free of chunk framing: reception decodes
    // it as it arrives.
    const int64_t n = wxCompressBrigade(ctx->pCompress, in, 0);
    wxbrDestroyBrigadeF(globalBrigadeCtx, in, 0, WXMM_COMMENT);
    if (n < 0) {
        ctx->result = 3;
        return 0;
    }
    return 1;
}

// Room in the list's pool for what the compressed form adds once the head
// was copied: the Content-Encoding, Content-Length and Vary fields and,
// for a body of announced length that fits a metadata segment, its
// compressed buffer beside the head.  The room the head was given held the
// plain body, which goes (a pool does not reuse what is freed), so without
// this the first new field opened a whole metadata segment for a few
// bytes; reserved here, the further segment is sized to what it holds.
void x_ReserveForCompressed(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    const wxhthdrListT &kept = l->response->headers;
    const uint32_t inlineLeft =
        static_cast<uint32_t>(sizeof kept.inlineItems / sizeof kept.inlineItems[0]) - kept.inlineUsed;
    const uint64_t item = wxcaPoolBlockCost(sizeof(wxhthdrItemT));
    // "Content-Encoding: gzip", "Content-Length: <20 digits>" and
    // "Vary: Accept-Encoding" (or the origin's Vary with it appended).
    const wxtx *vary = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_Vary));
    uint64_t need = wxcaPoolBlockCost(40) + wxcaPoolBlockCost(40) + wxcaPoolBlockCost(32 + (vary ? vary->len : 0));
    need += item * (3 > inlineLeft ? 3 - inlineLeft : 0);
    const uint64_t seg = wxcaMetaSegSize() - genCtxHdrSize_wxmmg;
    if (!l->bodyCtx && ctx->framing == wxbeFrameLength && ctx->contentLength > 0 &&
        static_cast<uint64_t>(ctx->contentLength) < seg) {
        // The gzip stream's bound for the plain length: stored blocks'
        // overhead, a flush's marker, and the gzip header and trailer.
        const uint64_t n = static_cast<uint64_t>(ctx->contentLength);
        const uint64_t body = wxcaPoolBlockCost(sizeof(wxcaBufT)) +
                              wxcaPoolBlockCost(n + (n >> 12) + (n >> 14) + 5 + 5 + 18);
        if (need + body <= seg) need += body;
    }
    wxcaDocBufListReserve(l, need);
}

// The first compression step of a fetch: the stored head changes to the
// compressed form, the stream starts, and whatever of the body was stored
// uncompressed so far goes in first.  1, or 0 with result 3.
int x_Start(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxcoBackendCompressT *rec = ctx->pCompress;
    rec->bStarted = 1;
    wxhtresT *r = l->response;
    x_ReserveForCompressed(ctx);
    if (x_Set(r, wxhtH_ContentEncoding, "gzip") != 0) {
        ctx->result = 3;
        return 0;
    }
    l->bBodyCompressed = 1;
    wxhtresRemoveHeader(r, wxhtH_ContentLength);
    wxhtresRemoveHeader(r, wxhtH_TransferEncoding);
    l->isSmallDocument = 0;
    if (wxCompressInitBrigade(&rec->base) < 0) {
        ctx->result = 3;
        return 0;
    }
    wxcaBodyT old = l->body;
    memset(&l->body, 0, sizeof l->body);
    for (wxcaBufT *b = old.pFirst; b;) {
        wxcaBufT *next = b->pNext;
        const int ok = x_Feed(ctx, b);
        x_FreeBuf(b);
        b = next;
        if (!ok) {
            for (; b; b = next) {
                next = b->pNext;
                x_FreeBuf(b);
            }
            return 0;
        }
    }
    return 1;
}

// A context for the fetch's record without waiting: 1 when it holds one.
int x_TryContext(wxbeCtxT *ctx)
{
    if (ctx->pCompress && ctx->pCompress->base.pCtx) return 1;
    if (!wxGzCompContextList.pFreeList) return 0;
    return wxCompressDocBufferCreateContext(ctx->pMemCtx, &ctx->pCompress);
}

void x_GiveBack(wxbeCtxT *ctx)
{
    if (ctx->pCompress) wxCompressRelinquishCompressionContext(&ctx->pCompress->base);
}

bool x_Started(wxbeCtxT *ctx) { return ctx->pCompress && ctx->pCompress->bStarted; }

// The response varies by Accept-Encoding from now on (RFC 9110, section
// 12.5.5): caches further down must not hand the gzip form to a client
// that did not ask for it.
int x_AddVary(wxhtresT *r)
{
    static char ae[] = "Accept-Encoding";
    static char sep[] = ", ";
    const wxtx add = {15, ae}, comma = {2, sep};
    const wxtx *v = wxhtresGetHeaderValue(wxhtresFindHeader(r, wxhtH_Vary));
    if (!v) return wxhtresAddHeader(r, wxhtH_Vary, &add) == wxhtOK ? 0 : 2;
    if (v->len && memchr(v->ptr, '*', v->len)) return 0;
    for (uint32_t i = 0; i + 15 <= v->len; ++i)
        if (strncasecmp(v->ptr + i, ae, 15) == 0) return 0;
    // Appended to the first Vary, with ", " after a value that has one.
    return wxhtresModifyHeader(r, wxhtH_Vary, &add, WXHT_MOD_APPEND, &comma, 0) == wxhtOK ? 0 : 2;
}
}  // namespace

int IsBackendCompressible(wxbeCtxT *ctx, const wxpoCachePolicyT *policy, int32_t *reason)
{
    int32_t r = wxcoReasonDefault;
    int v = 0;
    wxfeReqT *req = ctx->pReq;
    const uint32_t *site = req && req->siteCfg ? &req->siteCfg->compressionEnabled : nullptr;
    if (globalCfg.routingOnly) {
        r = wxcoReasonLoadBalancerOnlyMode;
    } else if (!IsCompressionEnabledForSite(site, &r)) {
        // reason set
    } else if (ctx->bFragmentTask || ctx->surrogateFeatures || (req && req->bRequestFromPeer)) {
        // Markup is processed from the plain body, here or by a peer.
        r = wxcoReasonNeedsMarlpostProcessing;
    } else {
        wxcoFactsT f{};
        // The fetching request's client must take gzip for the document
        // to be kept compressed: one fetched for a client that does not is
        // kept as it came, so that clients like it are served the stored
        // body and no decompressed copy of it is made beside it.
        if (wxhtreqT *hr = x_Hr(ctx)) wxfeCompressClientFacts(hr, &f);
        f.hasResponse = 1;
        f.contentLength = ctx->framing == wxbeFrameLength ? ctx->contentLength : -1;
        f.surrogateCompress = static_cast<int32_t>(wxhtresGetSurrogateControlCompress(ctx->pRes));
        f.hasContentDisposition = wxhtresFindHeader(ctx->pRes, wxhtH_ContentDisposition) ? 1 : 0;
        f.hasContentEncoding = wxhtresFindHeader(ctx->pRes, wxhtH_ContentEncoding) ? 1 : 0;
        f.mediaType = x_MediaType(ctx);
        f.fileExt = x_FileExt(ctx);
        if (policy) {
            f.hasPolicy = 1;
            f.policyCompress = static_cast<int32_t>(policy->compress);
        } else if (ctx->ruleCompress) {
            // A document under a plain rule has no policy record: the
            // rule's own YES or NO decides as a policy's would.
            f.hasPolicy = 1;
            f.policyCompress = static_cast<int32_t>(ctx->ruleCompress);
        }
        v = IsCompressibleByHeadersAndPolicy(&f, &r);
    }
    if (reason) *reason = r;
    return v;
}

void wxbeDecideCompression(wxbeCtxT *ctx)
{
    ctx->bCompress = 0;
    // An assembled page is compressed on its way out, under the same rule.
    if (ctx->pDoc) ctx->pDoc->ruleCompress = ctx->ruleCompress;
    wxhtreqT *hr = x_Hr(ctx);
    // Only a stored 200 body is kept compressed; a HEAD or bodiless answer
    // has nothing to compress, and an origin's own coding stays as it is.
    if (!ctx->bBodyToCache || !ctx->pRes || ctx->bNoBody || ctx->status != 200 ||
        (hr && (wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) || ctx->framing == wxbeFrameNone ||
        (ctx->framing == wxbeFrameLength && ctx->contentLength <= 0))
        return;
    int32_t reason = 0;
    const wxpoCachePolicyT *policy = ctx->pDoc ? ctx->pDoc->policy : nullptr;
    ctx->bCompress = IsBackendCompressible(ctx, policy, &reason) ? 1 : 0;
    if (ctx->pDoc) ctx->pDoc->compressReason = static_cast<uint32_t>(reason);
}

int wxbeModifyContentLengthHdr(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (!l || ctx->bNoBody || ctx->framing == wxbeFrameChunked || ctx->framing == wxbeFrameNone) return 0;
    const uint64_t real = l->body.dataLen;
    const int64_t announced = wxcaStoredContentLength(l->response);
    if (announced == static_cast<int64_t>(real)) return 0;
    // A streamed body that is not kept lets go of what the client has
    // taken: the list holds only the rest, and the whole of it came as
    // announced.
    if (!ctx->bBodyToCache && (ctx->bStream || ctx->bRealTimeStream) && announced >= 0 &&
        announced == ctx->bodyStored)
        return 0;
    if (announced >= 0) {
        // Reception never stores a body cut before its length (that is an
        // error) nor the bytes past it; a difference here means the stored
        // body and its head disagree, and the body is what clients get.
        wxhtreqT *hr = x_Hr(ctx);
        const wxtx *h = hr ? wxhtreqGetHost(hr) : nullptr;
        const wxtx *u = hr ? wxhtreqGetRelativeURI(hr, 0) : nullptr;
        wxlgReport_Inform(11093, wxlgModBackend, wxlgSevWarning, static_cast<long long>(announced),
                          static_cast<unsigned long long>(real), static_cast<int>(h ? h->len : 0), h ? h->ptr : "",
                          static_cast<int>(u ? u->len : 0), u ? u->ptr : "");
    }
    if (x_SetLength(l->response, real) != 0) {
        ctx->result = 3;
        return 2;
    }
    return 0;
}

int wxbeDeChunkingNecessary(wxbeCtxT *ctx)
{
    return !globalCfg.routingOnly && ctx->framing == wxbeFrameChunked && !ctx->bNoBody;
}

void wxbeUnChunkBrigadeDoc(wxbeCtxT *ctx)
{
    // The chunk framing never reached the stored body (reception decodes
    // it as it arrives); what is left is the length, the sum of the chunk
    // sizes.
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxhtresRemoveHeader(l->response, wxhtH_TransferEncoding);
    (void)x_SetLength(l->response, l->body.dataLen);
    ctx->bDechunked = 1;
}

int wxbeCompressBrigadeResponse(wxbeCtxT *ctx, wxcaBufT *buf)
{
    if (!ctx->pCompress || !ctx->pCompress->base.pCtx) {
        x_FreeBuf(buf);
        ctx->result = 3;
        return 0;
    }
    if (!x_Started(ctx) && !x_Start(ctx)) {
        x_FreeBuf(buf);
        return 0;
    }
    if (buf) {
        const int ok = x_Feed(ctx, buf);
        if (buf == ctx->pRecvBuf) ctx->pRecvBuf = nullptr;
        x_FreeBuf(buf);
        if (!ok) return 0;
    }
    const uint32_t before = static_cast<uint32_t>(ctx->pDocBufList->body.nBufs);
    x_TakeOutput(ctx);
    ctx->pCompress->bPublished = ctx->pDocBufList->body.nBufs != before;
    ctx->nBufFree = static_cast<int32_t>(x_DocBufSize());
    return 1;
}

int wxbeFinishCompressingBrigade(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxcoBackendCompressT *rec = ctx->pCompress;
    if (!rec || !rec->base.pCtx || !rec->bStarted) {
        ctx->result = 3;
        return 0;
    }
    if (wxCompressFinishBrigade(&rec->base) < 0) {
        ctx->result = 3;
        return 0;
    }
    x_TakeOutput(ctx);
    const int64_t before = rec->base.nUncompressed;
    const uint64_t after = l->body.dataLen;
    l->httpContentLengthBeforeCompression = before > 0x7fffffff ? -1 : static_cast<int32_t>(before);
    const char *mt = x_MediaType(ctx);
    const char *ext = x_FileExt(ctx);
    // The table learns from every measured body, kept compressed or not.
    wxbeCompressStatsUpdate(mt, ext, -1, static_cast<uint32_t>(before > 0xffffffff ? 0xffffffff : before),
                            static_cast<uint32_t>(after > 0xffffffff ? 0xffffffff : after));
    wxbeCompressStatsResponses(mt, ext);
    // A body that compressing made no smaller is kept as it came: its
    // compressed copy would cost as much as the body and, for every client
    // without gzip, a plain copy besides.  (A small body beside its head
    // stays as it is: its copy costs a few bytes.)
    if (before >= 0 && after >= static_cast<uint64_t>(before) && wxfeCompressDropCopy(l) == 0) return 1;
    wxhtresT *r = l->response;
    if (x_SetLength(r, l->body.dataLen) != 0 || x_AddVary(r) != 0) {
        ctx->result = 3;
        return 0;
    }
    return 1;
}

namespace {
// The monitoring snippet compressed as one more piece of the body: only
// for 200 while the body streamed, also for 201 when it came whole.
// 1, or 0 with result 3.
int x_Snippet(wxbeCtxT *ctx, int also201)
{
    wxfeReqT *req = ctx->pReq;
    if (!ctx->bAppendMonitoring || !req || !req->siteCfg) return 1;
    if (ctx->status != 200 && !(also201 && ctx->status == 201)) return 1;
    uint32_t len = 0;
    if (wxvdosGetGelkBuf(req->siteCfg, req->nAliasIndex, req->bRequestIsSSL, nullptr, 0, &len) != 0 || len == 0)
        return 1;
    if (len > 500) len = 500;
    const uint32_t size = x_DocBufSize() > 500 ? x_DocBufSize() : 500;
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxcaBufT *b = wxcaNewBodyBuf(l, 0, size, 0, 0);
    uint32_t got = 0;
    if (wxvdosGetGelkBuf(req->siteCfg, req->nAliasIndex, req->bRequestIsSSL, b->pData, size, &got) != 0) {
        x_FreeBuf(b);
        return 1;
    }
    b->len = got > len ? len : got;
    ctx->nTotalReceived += b->len;
    return wxbeCompressBrigadeResponse(ctx, b);
}
}  // namespace

int wxbeAppendVindlerAndCompress(wxbeCtxT *ctx) { return x_Snippet(ctx, 0); }

void wxbeProcessNonCacheableDoc(wxbeCtxT *ctx, uint32_t status)
{
    wxcancEntryT *nc = ctx->pReq ? ctx->pReq->qNCDoc : nullptr;
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (!nc || !l) return;
    wxcancNoteFetched(nc, l->bBodyCompressed ? 1 : 0, status == 200, wxcaStoredContentLength(l->response));
}

int wxbeCompressReceived(wxbeCtxT *ctx)
{
    if (!ctx->bCompress) return 0;
    // No context free: the buffer is stored as it is and state 12 waits
    // for a context and compresses the whole body; reception never waits.
    if (!x_TryContext(ctx)) return 0;
    return wxbeCompressBrigadeResponse(ctx, ctx->pRecvBuf) ? 1 : -1;
}

int wxbeCompressLastReceived(wxbeCtxT *ctx)
{
    if (!ctx->bCompress || !x_Started(ctx)) return 0;
    if (ctx->pRecvBuf && !wxbeCompressBrigadeResponse(ctx, ctx->pRecvBuf)) return -1;
    if (!wxbeAppendVindlerAndCompress(ctx) || !wxbeFinishCompressingBrigade(ctx)) return -1;
    x_GiveBack(ctx);
    ctx->bCompress = 0;
    return 0;
}

void wxbeCompressCleanUp(wxbeCtxT *ctx)
{
    if (!ctx->pCompress) return;
    wxCompressDocBufferFreeContext(ctx->pCompress);
    ctx->pCompress = nullptr;   // its record is the fetch's memory
}

int32_t wxbeStateTransformResponse(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (!l) return wxbeStParseBody;
    if (ctx->bCompress && !x_Started(ctx)) {
        // Waits on the pool when every context is taken; this state runs
        // again once one is given back.
        if (!wxCompressDocBufferCreateContext(ctx->pMemCtx, &ctx->pCompress)) return wxbeStTransform;
    }
    if (!x_Started(ctx)) {
        if (wxbeModifyContentLengthHdr(ctx) != 0) return wxbeStAbort;
        if (wxbeDeChunkingNecessary(ctx)) wxbeUnChunkBrigadeDoc(ctx);
        if ((ctx->surrogateFeatures & wxpoFeatEsi) && wxcaStoredContentLength(l->response) == 0) {
            // An empty page has no markup to assemble.
            ctx->surrogateFeatures = 0;
            l->featureMask = 0;
        }
        if (ctx->bCompress && l->body.dataLen == 0) {
            x_GiveBack(ctx);
            ctx->bCompress = 0;
        }
        if (ctx->bCompress && !(wxbeCompressBrigadeResponse(ctx, nullptr) && x_Snippet(ctx, 1) &&
                                wxbeFinishCompressingBrigade(ctx)))
            return wxbeStAbort;
    } else if (!ctx->pCompress->base.bFinished) {
        // Compression began while the body arrived and reception ended
        // without finishing it.
        if (!ctx->pCompress->base.pCtx || !wxbeFinishCompressingBrigade(ctx)) {
            ctx->result = 3;
            return wxbeStAbort;
        }
    }
    if (ctx->pReq && ctx->pReq->qNCDoc) wxbeProcessNonCacheableDoc(ctx, ctx->status);
    x_GiveBack(ctx);
    return wxbeStParseBody;
}
