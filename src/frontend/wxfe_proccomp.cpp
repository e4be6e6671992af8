// Compression for the client: the stored gzip copy decompressed for a
// client that does not take gzip, and the response processors that
// compress an assembled page on its way out (15 starts, 16 compresses the
// next part).  Everything here belongs to the one response being sent: a
// cached document's lists are read, never written.
#include "wxfe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include <utility>

#include <zlib.h>

#include "cache/wxca.h"
#include "compression/wxco.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"

namespace {
wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

int x_IsHead(wxfeCtxT *ctx) { return x_Hr(ctx) && (wxhtreqGetMethodType(x_Hr(ctx)) & WXHT_M_HEAD); }

uint32_t x_BufSize(void) { return cache_documentBufferDataSize ? cache_documentBufferDataSize : 16384; }

bool x_Blank(char c) { return c == ' ' || c == '\t'; }

// The q value of one Accept-Encoding member's parameters (after the
// coding): 0 only for a q of zero ("0", "0.", "0.0", "0.00", "0.000").
bool x_QZero(const char *p, const char *e)
{
    while (p < e) {
        while (p < e && (x_Blank(*p) || *p == ';')) ++p;
        if (e - p >= 2 && (p[0] == 'q' || p[0] == 'Q')) {
            const char *q = p + 1;
            while (q < e && x_Blank(*q)) ++q;
            if (q < e && *q == '=') {
                ++q;
                while (q < e && x_Blank(*q)) ++q;
                if (q >= e || *q != '0') return false;
                ++q;
                if (q < e && *q == '.') {
                    ++q;
                    while (q < e && *q == '0') ++q;
                }
                while (q < e && x_Blank(*q)) ++q;
                return q == e || *q == ';';
            }
        }
        while (p < e && *p != ';') ++p;
    }
    return false;
}

void x_FreeBuf(wxcaBufT *b)
{
    if (b->pData) wxmmFreeF(b->pData, WXMM_COMMENT);
    wxmmFreeF(b, WXMM_COMMENT);
}

// Inflates the gzip body of src into dst's body: 0, or 2 when it is not a
// whole gzip stream.
int x_Inflate(const wxcaDocBufListT *src, wxcaDocBufListT *dst)
{
    wxmmCtx *zctx = wxmmCreateCtxF(wxmmUsageCompression, WXMM_COMMENT);
    z_stream z{};
    z.zalloc = wxCompressMemoryAlloc;
    z.zfree = wxCompressMemoryFree;
    z.opaque = zctx;
    int rc = inflateInit2(&z, 16 + MAX_WBITS);
    if (rc != Z_OK) {
        wxmmFreeCtxF(zctx, 0, WXMM_COMMENT);
        return 2;
    }
    // The plain length the stored copy recorded sizes the buffers while it
    // lasts: a small body's copy takes its bytes (beside its head), not a
    // whole document buffer.  A length that proves short is only a size.
    uint64_t left = src->httpContentLengthBeforeCompression > 0
                        ? static_cast<uint64_t>(src->httpContentLengthBeforeCompression)
                        : 0;
    wxcaBufT *out = nullptr;
    for (const wxcaBufT *b = src->body.pFirst; b && rc != Z_STREAM_END; b = b->pNext) {
        z.next_in = reinterpret_cast<Bytef *>(b->pData);
        z.avail_in = b->len;
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            if (!out || out->len == out->size) {
                // A byte over the rest, so that the stream's end is read
                // into this buffer rather than a new one left empty.  A
                // large plain copy goes to the memory file, as a large
                // body stored as it came does.
                out = wxcaNewBodyBuf(dst, left, x_BufSize(), 1, 1);
                left = left >= out->size ? left - out->size : 0;
                if (dst->body.pLast) dst->body.pLast->pNext = out;
                else dst->body.pFirst = out;
                dst->body.pLast = out;
                ++dst->body.nBufs;
            }
            z.next_out = reinterpret_cast<Bytef *>(out->pData + out->len);
            z.avail_out = out->size - out->len;
            const uint32_t room = z.avail_out;
            rc = inflate(&z, Z_NO_FLUSH);
            out->len += room - z.avail_out;
            dst->body.dataLen += room - z.avail_out;
            if (rc != Z_OK && rc != Z_STREAM_END) break;
        }
        if (rc != Z_OK && rc != Z_STREAM_END) break;
    }
    // A last buffer that got nothing stays out of the body.
    if (out && out->len == 0 && dst->body.pLast == out) {
        wxcaBufT *prev = nullptr;
        for (wxcaBufT *b = dst->body.pFirst; b && b != out; b = b->pNext) prev = b;
        if (prev) prev->pNext = nullptr;
        else dst->body.pFirst = nullptr;
        dst->body.pLast = prev;
        --dst->body.nBufs;
        x_FreeBuf(out);
    }
    (void)inflateEnd(&z);
    wxmmFreeCtxF(zctx, 0, WXMM_COMMENT);
    return rc == Z_STREAM_END ? 0 : 2;
}

int x_SetLength(wxhtresT *r, uint64_t len)
{
    char num[24];
    const wxtx v = {static_cast<uint32_t>(snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(len))), num};
    wxhtresRemoveHeader(r, wxhtH_ContentLength);
    return wxhtresAddHeader(r, wxhtH_ContentLength, &v) == wxhtOK ? 0 : 2;
}

// What of a stored list can change while it is cached, taken over by its
// decompressed copy.
// Only what differs is written: the copy is read by hits on other
// threads, and a published list's times stay as they are (a refresh
// links a new list), so once the copy has followed it nothing is written.
void x_FollowStored(wxcaDocBufListT *c, const wxcaDocBufListT *l)
{
    if (c->creationTime != l->creationTime) c->creationTime = l->creationTime;
    if (c->populationTimestamp != l->populationTimestamp) c->populationTimestamp = l->populationTimestamp;
    if (c->responseTimestamp != l->responseTimestamp) c->responseTimestamp = l->responseTimestamp;
    const int64_t exp = l->expirationTimestamp.load(std::memory_order_relaxed);
    if (c->expirationTimestamp.load(std::memory_order_relaxed) != exp) c->expirationTimestamp.store(exp);
    const int64_t rem = l->removalTimestamp.load(std::memory_order_relaxed);
    if (c->removalTimestamp.load(std::memory_order_relaxed) != rem) c->removalTimestamp.store(rem);
    if (c->featureMask != l->featureMask) c->featureMask = l->featureMask;
    if (c->esiType != l->esiType) c->esiType = l->esiType;
}

wxcoFrontendCompressT *x_Rec(wxfeCtxT *ctx) { return ctx->pFeCompress; }

// Starts the gzip stream once the record holds a context: 0, or 2.
int x_StartStream(wxfeCtxT *ctx)
{
    if (ctx->bCompressStarted) return 0;
    if (wxCompressInitBrigade(&x_Rec(ctx)->base) < 0) return 2;
    ctx->bCompressStarted = 1;
    return 0;
}

// The compressed buckets not yet in the send vector go in, as one chunk
// with chunked output.  0, or 3 when the vector refuses a buffer.
int x_QueueOutput(wxfeCtxT *ctx)
{
    wxcoFrontendCompressT *rec = x_Rec(ctx);
    wxbrBrigadeT *out = rec->base.pOutBrigade;
    if (!out) return 0;
    wxbrBucketT *first = ctx->pCompLastBkt
                             ? wxbrGetBucketF(globalBrigadeCtx, out, static_cast<wxbrBucketT *>(ctx->pCompLastBkt),
                                              nullptr, WXBR_GET_NEXT, WXMM_COMMENT)
                             : wxbrGetBucketF(globalBrigadeCtx, out, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT);
    uint64_t sum = 0;
    for (wxbrBucketT *k = first; k; k = wxbrGetBucketF(globalBrigadeCtx, out, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT))
        sum += k->nDataLen;
    if (!first || sum == 0) return 0;
    if (ctx->bChunkedOutput) {
        char *hdr = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, 20, nullptr, WXMM_COMMENT));
        const int hl = snprintf(hdr, 20, "%llx\r\n", static_cast<unsigned long long>(sum));
        if (!Net_WritevParams_AddBuffer(hdr, static_cast<uint32_t>(hl), &ctx->writevParams)) return 3;
    }
    for (wxbrBucketT *k = first; k; k = wxbrGetBucketF(globalBrigadeCtx, out, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT)) {
        if (k->nDataLen && !Net_WritevParams_AddDocBuffer(k->pData, k->nDataLen, &ctx->writevParams)) return 3;
        ctx->pCompLastBkt = k;
    }
    if (ctx->bChunkedOutput && !Net_WritevParams_AddBuffer("\r\n", 2, &ctx->writevParams)) return 3;
    return 0;
}
}  // namespace

int wxfeClientAcceptsGzip(wxhtreqT *hr)
{
    if (!hr) return 0;
    int star = -1, gzip = -1;
    for (wxhthdrItemT *it = wxhtreqFindHeader(hr, wxhtH_AcceptEncoding); it; it = wxhtreqFindNextHeader(it)) {
        const char *p = it->value.ptr, *end = it->value.ptr + it->value.len;
        while (p < end) {
            const char *e = p;
            while (e < end && *e != ',') ++e;
            const char *a = p;
            while (a < e && x_Blank(*a)) ++a;
            const char *c = a;
            while (c < e && *c != ';' && !x_Blank(*c)) ++c;
            const size_t n = static_cast<size_t>(c - a);
            const int ok = x_QZero(c, e) ? 0 : 1;
            if ((n == 4 && strncasecmp(a, "gzip", 4) == 0) || (n == 6 && strncasecmp(a, "x-gzip", 6) == 0))
                gzip = gzip == 0 ? 0 : ok;
            else if (n == 1 && *a == '*')
                star = ok;
            p = e < end ? e + 1 : e;
        }
    }
    if (gzip >= 0) return gzip;
    return star > 0 ? 1 : 0;
}

namespace {
// The bytes of the identity copy's pool past its records: the stored head
// (the reason and the lines in one block and, past the items the record
// holds in itself, an item a header), the length that replaces the
// compressed one (its line and an item) and, for a plain length that fits
// a metadata segment beside them, the body in one buffer of a byte over it
// (as x_Inflate sizes it).
uint64_t x_IdentityRoom(const wxcaDocBufListT *l, bool head)
{
    const wxhthdrListT &kept = l->response->headers;
    uint32_t inlineLeft = static_cast<uint32_t>(sizeof kept.inlineItems / sizeof kept.inlineItems[0]);
    const uint64_t item = wxcaPoolBlockCost(sizeof(wxhthdrItemT));
    char line[wxcaReasonRoom];
    const uint64_t reason = wxcaStoredReason(l->response, line, sizeof line).len;
    uint64_t need = wxcaPoolBlockCost(reason + wxcaStoredLinesLen(l->response)) + wxcaPoolBlockCost(40) + item;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(l->response); it; it = wxhtresGetNextHeader(it)) {
        if (inlineLeft) --inlineLeft;
        else need += item;
    }
    const uint64_t seg = wxcaMetaSegSize() - genCtxHdrSize_wxmmg;
    const int64_t plain = l->httpContentLengthBeforeCompression;
    if (!head && plain > 0 && static_cast<uint64_t>(plain) < x_BufSize()) {
        const uint64_t body =
            wxcaPoolBlockCost(sizeof(wxcaBufT)) + wxcaPoolBlockCost(static_cast<uint64_t>(plain) + 1);
        if (need + body <= seg) need += body;
    }
    return need;
}

// The identity form of a list this cache stored compressed, a reference
// of the caller's in *out: 0, or 2 when memory runs out or the stored
// body does not decompress.  A list decompresses once: the copy stays with
// the stored list, and its times follow the stored ones (a 304 renews only
// those).  A HEAD answer (head) needs the identity length alone, which the
// stored list keeps: its copy has no body and is not kept.
int x_IdentityOf(wxcaDocBufListT *l, bool head, wxcaDocBufListT **out)
{
    *out = nullptr;
    if (wxcaDocBufListT *c = l->identityCopy.load(std::memory_order_acquire)) {
        x_FollowStored(c, l);
        ++c->refCount;
        *out = c;
        return 0;
    }
    wxcaDocBufListT *own = nullptr;
    // A pool sized to the copy rather than opened at a whole metadata
    // segment: a small document's copy is its head and its plain body.
    wxcaDocBufListInitForFill(&own);
    wxcaDocBufListReserve(own, x_IdentityRoom(l, head));
    own->refCount = 1;
    if (Cache_DocumentBufferListCopy(own, l, 0) != 0) {
        (void)Cache_ReleaseDocumentBufferList(own);
        return 2;
    }
    own->featureMask = l->featureMask;
    if (!head && x_Inflate(l, own) != 0) {
        wxlgReport_Inform(13704, wxlgModCompression, wxlgSevError, "inflate");
        (void)Cache_ReleaseDocumentBufferList(own);
        return 2;
    }
    wxhtresRemoveHeader(own->response, wxhtH_ContentEncoding);
    const uint64_t len = head ? static_cast<uint64_t>(l->httpContentLengthBeforeCompression) : own->body.dataLen;
    if (x_SetLength(own->response, len) != 0) {
        (void)Cache_ReleaseDocumentBufferList(own);
        return 2;
    }
    if (!head) {
        ++own->refCount;
        l->identityCopy.store(own, std::memory_order_release);
    }
    *out = own;
    return 0;
}
}  // namespace

int wxfeCompressServeIdentity(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxcaDocBufListT *l = req->pLocalBufferList;
    // Only a copy this cache compressed (it knows the identity length) is
    // decompressed for a client; a body the origin encoded goes as it came.
    if (!l || !l->bBodyCompressed || l->httpContentLengthBeforeCompression < 0) return 0;
    if (wxfeClientAcceptsGzip(x_Hr(ctx))) return 1;
    wxcaDocBufListT *own = nullptr;
    if (x_IdentityOf(l, x_IsHead(ctx) != 0, &own) != 0) return 2;
    (void)Cache_ReleaseDocumentBufferList(l);
    req->pLocalBufferList = own;
    return 0;
}

int wxfeCompressIdentityList(wxcaDocBufListT *l, wxcaDocBufListT **out)
{
    *out = nullptr;
    if (!l || !l->bBodyCompressed || l->httpContentLengthBeforeCompression < 0) return 0;
    return x_IdentityOf(l, false, out);
}

int wxfeCompressDropCopy(wxcaDocBufListT *l)
{
    if (!l || !l->bBodyCompressed || !l->bodyCtx || l->identityCopy.load(std::memory_order_relaxed)) return 2;
    // The plain body is made in a list of its own whose buffers all go to
    // its own body context (none beside its records), which then becomes
    // this list's body context; the compressed buffers go with the other
    // list's, whole.
    wxcaDocBufListT *plain = nullptr;
    wxcaDocBufListInitForFill(&plain);
    plain->refCount = 1;
    plain->bodyCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    if (x_Inflate(l, plain) != 0) {
        wxlgReport_Inform(13704, wxlgModCompression, wxlgSevError, "inflate");
        (void)Cache_ReleaseDocumentBufferList(plain);
        return 2;
    }
    std::swap(l->bodyCtx, plain->bodyCtx);
    std::swap(l->body, plain->body);
    (void)Cache_ReleaseDocumentBufferList(plain);
    wxhtresRemoveHeader(l->response, wxhtH_ContentEncoding);
    l->bBodyCompressed = 0;
    l->httpContentLengthBeforeCompression = -1;
    return x_SetLength(l->response, l->body.dataLen);
}

int wxfeCompressWeakETag(wxfeCtxT *ctx)
{
    // The stored ETag names the origin's identity body; the gzip form is
    // another representation of it (RFC 9110, section 8.8.3), for which it
    // holds only as a weak validator.
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const wxtx *etag = l ? wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ETag)) : nullptr;
    if (!etag || !etag->ptr || (etag->len >= 2 && memcmp(etag->ptr, "W/", 2) == 0)) return 0;
    const size_t n = etag->len + 3;
    char *weak = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    snprintf(weak, n, "W/%.*s", static_cast<int>(etag->len), etag->ptr);
    return wxferspAddLocalHeader(ctx, "ETag", weak) ? 2 : 0;
}

void wxfeCompressClientFacts(wxhtreqT *hr, wxcoFactsT *f)
{
    f->hasRequest = 1;
    f->acceptsGzip = static_cast<uint32_t>(wxfeClientAcceptsGzip(hr));
    // The browser decides only for a client that takes gzip at all: its
    // user agent is not parsed for one that does not.
    if (wxhtuaT *ua = f->acceptsGzip ? wxhtreqGetUA(hr) : nullptr) {
        f->browserCode = wxhtuaGetBrowser(ua);
        const wxhtvsnT *v = wxhtuaGetBrowserVsn(ua);
        f->browserMajor = v && v->present ? v->major : 0;
        f->buggyBrowser = static_cast<uint32_t>(wxhtuaIsBuggyBrowser(ua));
    }
}

int wxfeCompressChoose(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (!hr || !l || x_IsHead(ctx) || l->bBodyCompressed) return 0;
    int32_t reason = 0;
    if (!IsCompressionEnabledForSite(req->siteCfg ? &req->siteCfg->compressionEnabled : nullptr, &reason)) return 0;
    wxcoFactsT f{};
    f.routingOnly = globalCfg.routingOnly;
    wxfeCompressClientFacts(hr, &f);
    f.hasResponse = 1;
    // The assembled page's length is known only once it is written.
    f.contentLength = -1;
    const wxtx *ctv = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_ContentType));
    char media[128];
    if (ctv && ctv->ptr) {
        const char *ct = ctv->ptr;
        size_t n = 0;
        while (n < ctv->len && ct[n] && ct[n] != ';' && n + 1 < sizeof media) ++n;
        while (n && x_Blank(ct[n - 1])) --n;
        memcpy(media, ct, n);
        media[n] = '\0';
        f.mediaType = n ? media : nullptr;
    }
    f.hasContentEncoding = wxhtresFindHeader(l->response, wxhtH_ContentEncoding) ? 1 : 0;
    f.hasContentDisposition = wxhtresFindHeader(l->response, wxhtH_ContentDisposition) ? 1 : 0;
    if (req->compressPolicy) {
        f.hasPolicy = 1;
        f.policyCompress = static_cast<int32_t>(req->compressPolicy - 1);
    } else if (req->qDocument && req->qDocument->ruleCompress) {
        // A page kept under a plain rule has no policy record: the rule's
        // YES or NO, which its fetch recorded, decides.
        f.hasPolicy = 1;
        f.policyCompress = static_cast<int32_t>(req->qDocument->ruleCompress);
    }
    return IsCompressibleByHeadersAndPolicy(&f, &reason);
}

int32_t wxfeProcessInitializeCompress(wxfeCtxT *ctx)
{
    ctx->bProcessResponseCompleted = 0;
    WriteV_Params *v = &ctx->writevParams;
    const uint32_t firstBody = v->nHeaderBuffer + 1;
    if (firstBody > v->nTotalBuffer) {
        // No body to compress.
        ctx->bCompressing = 0;
        return 0;
    }
    ctx->bCompressing = 1;
    if (wxferspAddLocalHeader(ctx, "Content-Encoding", "gzip")) return 3;
    // Caches further down must keep the gzip form apart (RFC 9110,
    // section 12.5.5).
    const wxtx *vary = ctx->req.pLocalBufferList
                           ? wxhtresGetHeaderValue(wxhtresFindHeader(ctx->req.pLocalBufferList->response, wxhtH_Vary))
                           : nullptr;
    if (!vary) {
        if (wxferspAddLocalHeader(ctx, "Vary", "Accept-Encoding")) return 3;
    } else if (!(vary->len && memchr(vary->ptr, '*', vary->len)) &&
               !wxstrciSubstringF(vary->ptr, vary->len, "accept-encoding", 15)) {
        const size_t n = vary->len + 18;
        char *nv = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        snprintf(nv, n, "%.*s, Accept-Encoding", static_cast<int>(vary->len), vary->ptr);
        wxferspExclude(ctx, "Vary");
        if (wxferspAddLocalHeader(ctx, "Vary", nv)) return 3;
    }
    wxcoFrontendCompressT *rec = wxCompressIOVectorCreateContext(v);
    ctx->pFeCompress = rec;
    ctx->bCompressStarted = 0;
    ctx->pCompLastBkt = nullptr;
    wxCompressIOVectorTakeBody(rec, firstBody);
    // A context is taken here only when one is free: the headers are sent
    // after this processor, and a fiber waiting on the pool must not send.
    // Otherwise processor 16 waits for one.
    if (wxGzCompContextList.pFreeList && wxCompressObtainCompressionContext(&rec->base)) return x_StartStream(ctx);
    return 0;
}

int32_t wxfeProcessCompressResponse(wxfeCtxT *ctx)
{
    wxcoFrontendCompressT *rec = x_Rec(ctx);
    if (!rec) {
        ctx->bCompressing = 0;
        ctx->bProcessResponseCompleted = 1;
        return 0;
    }
    if (rec->bComplete) {
        ctx->bProcessResponseCompleted = 1;
        return 0;
    }
    if (!rec->base.pCtx) {
        // None free: the fiber now waits on the pool, and the send state
        // lets it (this processor runs again when it is woken).
        if (!wxCompressObtainCompressionContext(&rec->base)) return 0;
    }
    if (x_StartStream(ctx) != 0) return 2;
    if (wxCompressIOVectorBrigade(rec) < 0) return 2;
    if (const int rc = x_QueueOutput(ctx)) return rc;
    if (rec->bComplete) ctx->bProcessResponseCompleted = 1;
    return 0;
}

int wxfeCompressWaitingForContext(const wxfeCtxT *ctx)
{
    return ctx->bCompressing && ctx->pFeCompress && !ctx->pFeCompress->bComplete && !ctx->pFeCompress->base.pCtx;
}

void wxfeCompressEndResponse(wxfeCtxT *ctx)
{
    if (ctx->pFeCompress) wxCompressIOVectorDestroyContext(ctx->pFeCompress);
    ctx->pFeCompress = nullptr;
    ctx->bCompressing = 0;
    ctx->bCompressStarted = 0;
    ctx->pCompLastBkt = nullptr;
}
