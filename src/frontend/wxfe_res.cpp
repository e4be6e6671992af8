// Response decision and sending: the main processor, the keep-alive
// rules, the processor lists and the processors, and the gather writes of
// status line, headers and body.
#include "wxfe.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {
wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

int x_IsHead(wxfeCtxT *ctx) { return x_Hr(ctx) && (wxhtreqGetMethodType(x_Hr(ctx)) & WXHT_M_HEAD); }

// An HTTP/1.0 client knows no interim answers (RFC 9110 15.2).
int x_ClientReadsInterim(wxfeCtxT *ctx)
{
    return x_IsVersion11(x_Hr(ctx));
}

wxhtresT *x_Resp(wxfeCtxT *ctx)
{
    return ctx->req.pLocalBufferList ? ctx->req.pLocalBufferList->response : nullptr;
}

// The numbers written last, one for each use: the hits of one document
// within a second write the same length and the same age, so the digits
// are formed again only for another number.  Per thread, as the rooms
// they are copied into.
enum : uint32_t { x_DecLength = 0, x_DecAge = 1 };
struct x_DecText {
    uint64_t value;
    uint32_t made;   // 0: nothing written yet
    char     text[wxfeNumberRoom];
};
thread_local x_DecText x_lastDec[2];

// Writes v in decimal with a NUL behind it into wxfeNumberRoom bytes.
void x_Dec(uint64_t v, char *out, uint32_t use)
{
    x_DecText &m = x_lastDec[use];
    if (!m.made || m.value != v) {
        wxtx room{wxfeNumberRoom, m.text};
        (void)wxtxcvtUb8ToAF(&room, 1, v);
        m.value = v;
        m.made = 1;
    }
    // The whole room, a fixed move; the NUL ends what counts.
    memcpy(out, m.text, wxfeNumberRoom);
}

void x_Push(wxfeCtxT *ctx, wxfeProcListT *list, uint32_t id)
{
    // The lists are rebuilt for every response: the record's own nodes
    // serve them, the request's memory only an unusually long list.
    wxfeProcNodeT *n = ctx->nProcNodes < wxfeInlineProcNodes
                           ? &ctx->procNodes[ctx->nProcNodes++]
                           : static_cast<wxfeProcNodeT *>(wxmmMallocF(
                                 ctx->req.memCtx, static_cast<int32_t>(sizeof(wxfeProcNodeT)), nullptr, WXMM_COMMENT));
    n->id = id;
    n->next = nullptr;
    if (list->tail) list->tail->next = n;
    else list->head = n;
    list->tail = n;
}

// The age of the answer (RFC 9111, section 5.1), in seconds, or -1 when
// it gets no Age field.  A stored copy's age counts from its age base:
// the age the origin's headers gave it on arrival, plus its time here.  An
// answer passed on without being stored advances the origin's Age by the
// time the fetch took.
int64_t x_ResponseAge(wxfeCtxT *ctx)
{
    const wxfeReqT *req = &ctx->req;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (!l || req->bInternalResponse) return -1;
    const int64_t tps = statistics_timerIntervalsPerSecond ? static_cast<int64_t>(statistics_timerIntervalsPerSecond) : 10;
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
    const uint32_t pt = req->populationType;
    const bool fromCache = req->nCacheStatus == wxfeCsFreshHit || req->nCacheStatus == wxfeCsStaleServed;
    if (fromCache || pt == 2 || pt == 5 || pt == 6) {
        const int64_t age = (now - l->responseTimestamp) / tps;
        return age < 0 ? 0 : age;
    }
    const wxtx *given = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_Age));
    if (!given) return -1;
    int64_t age = 0;
    for (const char *p = given->ptr, *end = given->ptr + given->len; p < end; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (*p < '0' || *p > '9') return -1;
        if (age < 2147483648LL) age = age * 10 + (*p - '0');
    }
    if (req->OSReqStartTime > 0 && now > req->OSReqStartTime) age += (now - req->OSReqStartTime) / tps;
    return age > 2147483648LL ? 2147483648LL : age;
}

// What a surrogate further down (one that sent Surrogate-Capability) is
// told of the response's Surrogate-Control, and what a client without one
// is kept from storing.  Anyone can send the header: only a surrogate the
// configuration trusts (a cluster member, or an address of the secure
// subnet's list) is one here, the same as for the raw template; any other
// client gets neither Surrogate-Control nor Surrogate-Key.
void x_PushSurrogateControl(wxfeCtxT *ctx, wxhtresT *resp)
{
    const uint32_t peer = ctx->req.bRequestFromPeer;
    wxhtreqT *hr = x_Hr(ctx);
    const int cap = hr && wxhtreqFindHeader(hr, wxhtH_SurrogateCapability) != nullptr &&
                    (peer || wxSecurityIsTrustedSurrogate(hr->clientAddr));
    wxfeSurrDirT d;
    wxfeprocSurrogateDirectives(ctx, resp, &d);
    if (cap && (peer || (!d.storePost && !d.secureView && !d.version))) {
        x_Push(ctx, &ctx->mainList, wxfeProcAddSurrogateControlHdr);
    } else if (cap && !d.storePost) {
        x_Push(ctx, &ctx->mainList, wxfeProcRemoveSurrogateControlHdr);
        x_Push(ctx, &ctx->mainList, wxfeProcAddNoCacheSurrogateControlHdr);
    } else {
        x_Push(ctx, &ctx->mainList, wxfeProcRemoveSurrogateControlHdr);
        if (!peer && (d.secureView || d.version)) x_Push(ctx, &ctx->mainList, wxfeProcAddNoCacheHdrs);
    }
    if (!cap) x_Push(ctx, &ctx->mainList, wxfeProcRemoveSurrogateKeyHdr);
}

// Ids 1 and 2: every body buffer of the document, first to last (none
// for HEAD, whose answer is the headers alone, nor for a status that
// cannot carry a body: the client reads the headers as the whole answer,
// so body bytes would be taken for the next answer on the connection).
int32_t wxfeProcessPlainTextResponse(wxfeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!l || x_IsHead(ctx)) return 0;
    const wxfeLclSetT *lcl = ctx->localHeaders;
    const uint32_t status = (lcl && lcl->status ? lcl->status : wxhtresGetStatusCode(l->response)) % 1000u;
    if (status < 200 || status == 204 || status == 304) {
        ctx->bProcessResponseCompleted = 1;
        return 0;
    }
    for (wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
        if (b->len) {
            (void)Net_WritevParams_AddDocBuffer(b->pData, b->len, &ctx->writevParams);
            ctx->bodyByteCount += b->len;
        }
    ctx->bProcessResponseCompleted = 1;
    return 0;
}

// Id 6: the body buffers the fetch linked since the last round, as they
// are (or each as one chunk with chunked output).  The response is
// complete once the fetch is and every buffer went into the vector.
int32_t wxfeProcessStreamResponse(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxcaDocBufListT *l = req->pLocalBufferList;
    if (!l) return 2;
    if (x_IsHead(ctx)) {
        if (req->bHaveCompleteResponse || req->bOSRequestAborted) ctx->bProcessResponseCompleted = 1;
        return req->bOSRequestAborted && !req->bHaveCompleteResponse ? 2 : 0;
    }
    wxcaBufT *b = ctx->streamBuf ? ctx->streamBuf : l->body.pFirst;
    uint32_t off = ctx->streamBuf ? ctx->streamOff : 0;
    while (b) {
        if (b->len > off) {
            const uint32_t n = b->len - off;
            if (ctx->bChunkedOutput) {
                char *hdr = static_cast<char *>(wxmmMallocF(req->memCtx, 16, nullptr, WXMM_COMMENT));
                const int hl = snprintf(hdr, 16, "%x\r\n", n);
                (void)Net_WritevParams_AddBuffer(hdr, static_cast<uint32_t>(hl), &ctx->writevParams);
            }
            (void)Net_WritevParams_AddDocBuffer(b->pData + off, n, &ctx->writevParams);
            if (ctx->bChunkedOutput) (void)Net_WritevParams_AddBuffer("\r\n", 2, &ctx->writevParams);
            ctx->bodyByteCount += n;
            req->nStreamQueued += n;
            off = b->len;
        }
        ctx->streamBuf = b;
        ctx->streamOff = off;
        if (!b->pNext) break;
        b = b->pNext;
        off = 0;
    }
    if (req->bHaveCompleteResponse) {
        if (!ctx->streamBuf || (!ctx->streamBuf->pNext && ctx->streamOff >= ctx->streamBuf->len))
            ctx->bProcessResponseCompleted = 1;
        return 0;
    }
    // A fetch that failed after the head: the response cannot be finished,
    // and the connection ends without a false end of body.
    if (req->bOSRequestAborted) return 2;
    return 0;
}

// Id 7: a chunked body that the monitoring script follows.  Origin bodies
// arrive decoded and are chunked again here, so the terminating chunk is
// not yet written when the body is complete (the end list's id 17 writes
// it): the last data chunk is already where the script's chunk can follow.
int32_t wxfeProcessStreamWithChunkedVindler(wxfeCtxT *ctx)
{
    const int32_t rc = wxfeProcessStreamResponse(ctx);
    if (rc == 0 && ctx->bProcessResponseCompleted) ctx->bLastChunkTrimmed = ctx->bChunkedOutput;
    return rc;
}

// After a send of a streamed body that is not being cached: the buffers
// the client took are freed at once, so a large body never stays whole.
void x_FreeSentStreamBuffers(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxcaDocBufListT *l = req->pLocalBufferList;
    if (!l || req->populationType == 6 || !ctx->streamBuf || l->refCount > 2) return;
    while (l->body.pFirst && l->body.pFirst != ctx->streamBuf) {
        wxcaBufT *b = l->body.pFirst;
        l->body.pFirst = b->pNext;
        --l->body.nBufs;
        l->body.dataLen -= b->len;
        wxmmFreeF(b->pData, WXMM_COMMENT);
        wxmmFreeF(b, WXMM_COMMENT);
    }
}

int32_t wxfeProcessAppendZeroChunk(wxfeCtxT *ctx)
{
    if (!ctx->bChunkedOutput) return 0;
    (void)Net_WritevParams_AddBuffer("0\r\n\r\n", 5, &ctx->writevParams);
    return 0;
}

int32_t wxfeProcessAddTransferEncodingHdr(wxfeCtxT *ctx)
{
    // An assembled page is in the vector without being counted.
    if (ctx->bChunkedOutput && (ctx->bodyByteCount > 0 || ctx->mainProc == wxfeProcStream || wxfeCountBufferLengthInIOVector(ctx) > 0))
        return wxferspAddLocalHeaderRef(ctx, "Transfer-Encoding", "chunked") ? 3 : 0;
    ctx->bChunkedOutput = 0;
    ctx->req.trans.keepAlive = wxfeKAClose;
    return 0;
}

int32_t wxfeProcessConnectionHdr(wxfeCtxT *ctx)
{
    const wxhtvsnT *v = wxhtreqGetHttpVersion(x_Hr(ctx));
    const uint32_t ka = ctx->req.trans.keepAlive;
    if (!v || !v->present || v->major != 1 || v->minor > 1) {
        wxferspExclude(ctx, "Connection");
        wxferspExclude(ctx, "Keep-Alive");
        // The answer itself is HTTP/1.1 (a 505 to another major version):
        // a connection that ends with it says so.
        if (ka != wxfeKAKeep && v && v->present && v->major != 1)
            return wxferspAddLocalHeaderRef(ctx, "Connection", "Close") ? 3 : 0;
        return 0;
    }
    wxferspExclude(ctx, "Connection");
    wxferspExclude(ctx, "Keep-Alive");
    if (v->minor == 0) {
        if (ka == wxfeKAKeep) {
            if (wxferspAddLocalHeaderRef(ctx, "Connection", "Keep-Alive") ||
                wxferspAddLocalHeaderRef(ctx, "Keep-Alive", keepAliveField))
                return 3;
            return 0;
        }
        return wxferspAddLocalHeaderRef(ctx, "Connection", "Close") ? 3 : 0;
    }
    if (ka != wxfeKAKeep) return wxferspAddLocalHeaderRef(ctx, "Connection", "Close") ? 3 : 0;
    if (wxhtreqFindHeader(x_Hr(ctx), wxhtH_Connection)) {
        if (wxferspAddLocalHeaderRef(ctx, "Connection", "Keep-Alive") ||
                wxferspAddLocalHeaderRef(ctx, "Keep-Alive", keepAliveField))
            return 3;
    }
    return 0;
}

// Id 20: the Server header with the cache-status annotation.
int32_t wxfeProcessServerHdr(wxfeCtxT *ctx)
{
    // The document may be the cache's shared copy: what this client gets
    // goes into its own header set only.  An origin that names no product
    // gets the cache's own name there, annotated when annotations are on.
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const wxtx *origin = nullptr;
    if (wxpoSetServerHeader(ctx, ctx->mainProc == wxfeProcEsiAssembly ? 1 : Population_GetServerExtraInfoESIType(&ctx->req), &origin))
        return 3;
    const char *token = wxferspServerToken();
    if (l && token && !origin &&
        !wxferspFindLocal(ctx->localHeaders, "Server") &&
        wxferspAddLocalHeaderRef(ctx, "Server", token))
        return 3;
    return 0;
}

int32_t wxfeProcessRemoveSurrogateControlHdr(wxfeCtxT *ctx)
{
    wxferspExclude(ctx, "Surrogate-Control");
    return 0;
}

int32_t wxfeProcessRemoveSurrogateKeyHdr(wxfeCtxT *ctx)
{
    wxferspExclude(ctx, "Surrogate-Key");
    return 0;
}

int32_t wxfeProcessModifyContentLengthHdrByCount(wxfeCtxT *ctx)
{
    // The digits go straight into room that lives as long as the local
    // header that refers to them.
    char *num = wxferspNumberRoom(ctx);
    if (!num) return 3;
    x_Dec(wxfeCountBufferLengthInIOVector(ctx), num, x_DecLength);
    wxferspExclude(ctx, "Content-Length");
    return wxferspAddLocalHeaderRef(ctx, "Content-Length", num) ? 3 : 0;
}

int32_t wxfeProcessRemoveContentLengthHdr(wxfeCtxT *ctx)
{
    wxferspExclude(ctx, "Content-Length");
    return 0;
}

// Id 29: the origin's Last-Modified text as it was received.  Chunked
// transfer coding is a hop-by-hop framing of this connection, so a stored
// response never passes its own on either.
int32_t wxfeProcessRestoreLastModifiedHdr(wxfeCtxT *ctx)
{
    wxferspExclude(ctx, "Transfer-Encoding");
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const wxtx *lm = l ? wxferspStoredHeader(ctx, l->response, wxferspKnownLastModified) : nullptr;
    if (!lm || !lm->len) return 0;
    wxferspExclude(ctx, "Last-Modified");
    return wxferspAddLocalHeaderRefLen(ctx, "Last-Modified", 13, lm->ptr, lm->len) ? 3 : 0;
}
}  // namespace

const wxfeRespProcT wxfeRespProcessors[wxfeRespProcCount] = {
    {0, nullptr, nullptr, 0},
#define WXFE_PROC(id, name, fn) {name, fn, nullptr, 0},
#include "wxfe_procs.tbl"
#undef WXFE_PROC
};
// The list names every row after the empty one, in order.
#define WXFE_PROC(id, name, fn) static_assert(id == name && id < wxfeRespProcCount);
#include "wxfe_procs.tbl"
#undef WXFE_PROC
static_assert(wxfeProcAddNoCacheSurrogateControlHdr + 1 == wxfeRespProcCount);

uint64_t wxfeCountBufferLengthInIOVector(wxfeCtxT *ctx)
{
    uint64_t head = 0;
    for (uint32_t i = 1; i <= ctx->writevParams.nHeaderBuffer && i <= ctx->writevParams.nTotalBuffer; ++i)
        head += static_cast<uint64_t>(Net_WritevParams_LenOfBuffer(i, &ctx->writevParams));
    return ctx->writevParams.nTotalLength - head;
}

uint32_t wxfeSelectMainResponseProcessor(wxfeCtxT *ctx, uint32_t *iresType)
{
    *iresType = 0;
    if (ctx->req.bInternalResponse) return wxfeProcInternalBody;
    const uint32_t fromCache = ctx->req.nCacheStatus == wxfeCsFreshHit || ctx->req.nCacheStatus == wxfeCsStaleServed;
    const uint32_t whole = fromCache || ctx->req.bHaveCompleteResponse;
    if (globalCfg.routingOnly) return whole ? wxfeProcPlainBody : wxfeProcStream;
    // A page with markup is assembled, unless feature negotiation leaves
    // it to a surrogate further down; a feature nobody can process: 507.
    // This comes before the request's conditions: the markup's validators
    // say nothing of the page assembled from it.
    if (wxfeIsEsiDocument(ctx)) {
        const uint32_t d = wxfeEsiNegotiate(ctx);
        if (d == 1) return whole ? wxfeProcPlainBody : wxfeProcStream;
        if (d == 2) return wxfeProcEsiAssembly;
        *iresType = wxfeiresEsiUnsupported;
        return wxfeProcInternalBody;
    }
    // The request's conditions, against the document it would get.
    if (const wxcaDocBufListT *l = ctx->req.pLocalBufferList) {
        const int v = wxfeFrontendValidation(x_Hr(ctx), l->response, l->creationTime, ctx->req.OSReqStartTime);
        if (v == 1 || v == 2) {
            *iresType = v == 1 ? wxfeiresNotModified : wxfeiresPreconditionFailed;
            return wxfeProcInternalBody;
        }
    }
    if (!whole) return wxfeProcStream;
    // A cached page with the older cache tags gets this client's session
    // values.
    const wxcaDocBufListT *doc = ctx->req.pLocalBufferList;
    if (fromCache && doc && doc->featureMask == wxpoFeatOwnTags && !doc->bBodyCompressed) return wxfeProcZividuveVez;
    return wxferangeSelectMain(ctx);
}

namespace {
bool x_ValueHas(const wxhthdrItemT *h, const char *what)
{
    const size_t n = strlen(what);
    return h->value.len >= n && wxstrcsSubstringF(h->value.ptr, h->value.len, what, static_cast<uint32_t>(n));
}

// Clients known to mishandle a kept connection: Internet Explorer over SSL
// (unless kept alive by setting, or the request is traced with an
// execution-context id), and with the fix on an RPT HTTP client after an
// empty body.
bool x_UserAgentCloses(const wxfeHTTPTransT *trans, wxhtreqT *hr, const wxhthdrItemT *ua, wxhtresT *resp)
{
    const XMLCfg_NetInfoT *ni = globalCfg.netInfo;
    const bool ssl = trans->pConn && trans->pConn->req.bRequestIsSSL;
    if (ssl && !(ni && ni->keepAlive4MsieSsl) && x_ValueHas(ua, "Mozilla/") && x_ValueHas(ua, "MSIE ")) {
        const XMLCfg_InternalT *in = globalCfg.internal;
        const bool legacy = in && in->misc && in->misc->legacyEcidEnabled == 2;
        const wxhthdrItemT *ecid = wxhtreqFindHeader(hr, legacy ? wxhtH_TavrinECID : wxhtH_ECIDContext);
        if (!ecid || (ecid->flags & WXHT_ITEM_ADDED && !(ecid->flags & WXHT_ITEM_ESI))) return true;
    }
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc && in->misc->httpClientClZeroFix && resp && x_ValueHas(ua, "RPT-HTTPClient") &&
        wxcaStoredContentLength(resp) == 0)
        return true;
    return false;
}
}  // namespace

int HandleKeepAlives(wxfeHTTPTransT *trans, wxhtresT *resp)
{
    if (g_HTTPState.ADITerminationReason.load() != 0 || !trans || !trans->pRequest) return 0;
    wxhtreqT *hr = trans->pRequest;
    wxhthdrItemT *ua = wxhtreqFindHeader(hr, wxhtH_UserAgent);
    int keep;
    if (ua && x_UserAgentCloses(trans, hr, ua, resp)) return 0;
    if (wxfeKeepAliveTimeout() == 0) return 0;
    // Connection is one list that may come split over several lines: a
    // close among its tokens is final, and Keep-Alive counts only where
    // the version does not keep the connection by itself.
    const uint32_t tokens = wxhthdrConnectionTokens(&hr->headers);
    keep = wxhtConnectionPersists(tokens, x_IsVersion11(hr));
    const int sawClose = (tokens & WXHT_CONN_CLOSE) != 0;
    // A Java client keeps the connection unless it asked to close it; its
    // user agent is parsed only when that can change the answer.
    if (!keep && !sawClose && ua) {
        wxhtuaT *p = wxhtreqGetUA(hr);
        if (p && wxhtuaGetBrowser(p) == WXHT_UA_JAVA) keep = 1;
    }
    if (keep && wxhtreqFindHeader(hr, wxhtH_TavrinMarlpostPing)) keep = 0;
    return keep;
}

int32_t wxfeStateMakeDecisionFromResponseHeaders(wxfeCtxT *ctx, int again)
{
    (void)again;
    wxfeReqT *req = &ctx->req;
    ctx->mainList = ctx->streamList = ctx->endList = wxfeProcListT{nullptr, nullptr};
    ctx->nProcNodes = 0;
    // A stored gzip copy for a client that does not take gzip: its own
    // decompressed copy, on which everything below works as on any other.
    const int gzipForm = wxfeCompressServeIdentity(ctx);
    if (gzipForm == 2) return wxfeStCleanupReq;
    uint32_t ires = 0;
    ctx->mainProc = wxfeSelectMainResponseProcessor(ctx, &ires);
    // Read before a 304 takes the place of the document it speaks of.
    const int64_t age = ctx->mainProc == wxfeProcEsiAssembly ? -1 : x_ResponseAge(ctx);
    if (ires == 8 || ires == 17) {
        if (wxferangeDraftConditional(ctx, ires) != 0) return wxfeStCleanupReq;
    } else if (ires && wxfeiresDraftResp(req, ires, 0, nullptr) != 0) {
        return wxfeStCleanupReq;
    }
    if (gzipForm == 1 && (ires == 0 || ires == 8) && wxfeCompressWeakETag(ctx) != 0) return wxfeStCleanupReq;
    wxhtresT *resp = x_Resp(ctx);
    if (!resp) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "response decision without a response", wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
    if (age >= 0 && (ires == 0 || ires == 8)) {
        char *text = wxferspNumberRoom(ctx);
        if (!text) return wxfeStCleanupReq;
        x_Dec(static_cast<uint64_t>(age), text, x_DecAge);
        if (wxferspAddLocalHeaderRef(ctx, "Age", text)) return wxfeStCleanupReq;
    }
    if (req->trans.keepAlive != wxfeKAClose)
        req->trans.keepAlive = HandleKeepAlives(&req->trans, resp) ? wxfeKAKeep : wxfeKAClose;
    if (ctx->bCloseAfterResponse) req->trans.keepAlive = wxfeKAClose;
    ctx->bChunkedOutput = 0;
    const uint32_t m = ctx->mainProc;
    // A status without a body (1xx, 204, 304) is framed by itself: never
    // chunked, never a length.
    const uint32_t status = resp->status % 1000u;
    const int bodiless = status < 200 || status == 204 || status == 304;
    // A streamed body of unknown length goes chunked to an HTTP/1.1
    // client; an older client reads it to the close.
    if (m == wxfeProcStream && !x_IsHead(ctx) && !bodiless && wxhtresContentLengthValue(resp) < 0) {
        if (x_IsVersion11(x_Hr(ctx))) ctx->bChunkedOutput = 1;
        else req->trans.keepAlive = wxfeKAClose;
    }
    // An assembled page is compressed on its way out when the client and
    // the page allow it; its length is then unknown, so an HTTP/1.1 client
    // gets it chunked and an older one to the close.
    const bool compress = m == wxfeProcEsiAssembly && wxfeCompressChoose(ctx);
    if (compress) {
        if (x_IsVersion11(x_Hr(ctx))) ctx->bChunkedOutput = 1;
        else req->trans.keepAlive = wxfeKAClose;
    }
    ctx->streamBuf = nullptr;
    ctx->streamOff = 0;
    ctx->bLastChunkTrimmed = 0;
    wxfeprocResetSlots(ctx);
    const int debugInfo = wxfeprocWantsDebugInfo(ctx, resp, ires);
    const int htmlComment = wxfeprocWantsHtmlComment(ctx, resp, ires);
    if (debugInfo) x_Push(ctx, &ctx->mainList, wxfeProcReserveMQDebug);
    if (htmlComment) x_Push(ctx, &ctx->mainList, wxfeProcReserveHTMLComment);
    // The monitoring script: not after a byte range (the client asked for
    // those bytes alone) nor an assembled page; a HEAD answer only counts
    // it in its Content-Length.
    ctx->nExtraBytes = 0;
    const int eum = m != wxfeProcEsiAssembly && m != wxfeProcRange && wxfeEumAppendScript(ctx, resp);
    const uint32_t body = m == wxfeProcStream && eum && ctx->bChunkedOutput ? wxfeProcStreamChunkedVindler : m;
    x_Push(ctx, &ctx->mainList, body);
    if (eum) x_Push(ctx, &ctx->mainList, m == wxfeProcStream || x_IsHead(ctx) ? wxfeProcReserveVindler : wxfeProcAppendVindler);
    if (ctx->bChunkedOutput) x_Push(ctx, &ctx->mainList, wxfeProcAddTransferEncodingHdr);
    x_Push(ctx, &ctx->mainList, wxfeProcConnectionHdr);
    x_Push(ctx, &ctx->mainList, wxfeProcServerHdr);
    if (m != wxfeProcInternalBody && m != wxfeProcEsiAssembly) {
        x_Push(ctx, &ctx->mainList, wxfeProcRestoreLastModifiedHdr);
        x_PushSurrogateControl(ctx, resp);
    }
    // The inter-cache answer to a request's message; a response's message
    // that came in a request asks for none.
    const uint32_t icc = ctx->iccStatus;
    if (icc == H_Res_Ask_Reg || icc == H_Res_Reg || icc == C_Req || icc == C_Req_Error || icc == C_Req_Esi)
        x_Push(ctx, &ctx->mainList, wxfeProcQuenvarControlHdr);
    if (req->bAddVindlerCookie) x_Push(ctx, &ctx->mainList, wxfeProcVindlerCookieHdr);
    if (debugInfo) x_Push(ctx, &ctx->mainList, wxfeProcPrependMQDebug);
    if (htmlComment) x_Push(ctx, &ctx->mainList, wxfeProcPrependHTMLComment);
    // A 304 carries no Content-Length: one would have to be the length of
    // the document the client already holds.
    if (ires == wxfeiresNotModified || bodiless || compress) x_Push(ctx, &ctx->mainList, wxfeProcRemoveContentLengthHdr);
    else if (!ctx->bChunkedOutput && m != wxfeProcRange && m != wxfeProcStream && !x_IsHead(ctx)) x_Push(ctx, &ctx->mainList, wxfeProcContentLengthByCount);
    else if (eum && !ctx->bChunkedOutput && (m == wxfeProcStream || x_IsHead(ctx))) x_Push(ctx, &ctx->mainList, wxfeProcContentLengthByDelta);
    if (compress) x_Push(ctx, &ctx->mainList, wxfeProcInitializeCompress);
    if (compress) x_Push(ctx, &ctx->streamList, wxfeProcCompress);
    if (m == wxfeProcStream) x_Push(ctx, &ctx->streamList, body);
    if (m == wxfeProcStream && eum) x_Push(ctx, &ctx->endList, ctx->bChunkedOutput ? wxfeProcAppendVindlerToChunk : wxfeProcAppendVindler);
    if (ctx->bChunkedOutput) x_Push(ctx, &ctx->endList, wxfeProcAppendZeroChunk);
    ctx->nextProc = ctx->mainList.head;
    return wxfeStProcessResp;
}

namespace {
// The formed head of a stored list (in the list's pool): the bytes every
// hit of the list sends alike, around the lines each hit forms for
// itself.  A hit's head is the status line, the stored lines that go out,
// then the local lines in the order they were added: the decision's Age,
// the Connection processor's, the Server processor's (these three the
// hit's own), then Last-Modified and Content-Length.  Which stored lines
// go out depends on the list alone, once it is known whether the hit has
// an Age and a Server line of its own (each takes the place of the stored
// one): flags says which it was formed for.
enum : uint32_t { x_FhAge = 1, x_FhServer = 2, x_FhLines = 4 };
struct x_FhLineT {
    uint16_t nameAt, nameLen, valueAt, valueLen;   // in the tail
};
struct x_FormedHeadT {
    // Unique among the formed heads the process made: a thread's memo of
    // a hit's own lines knows the head by it, since a head's room may be
    // another's once its list is gone.
    uint64_t  id;
    uint32_t  flags;
    uint32_t  headLen;   // the status line and the stored lines that go out
    uint32_t  tailLen;   // the lines after the hit's own and the blank line
    uint32_t  nLines;    // of line: the tail's lines, the hit's local headers
    x_FhLineT line[x_FhLines];
    // headLen bytes, then tailLen bytes
    const char *Head() const { return reinterpret_cast<const char *>(this + 1); }
    const char *Tail() const { return Head() + headLen; }
};

// The processors a hit of a whole plain body is given, in their order:
// the hit's own first, then those whose lines the formed head holds.
constexpr uint32_t x_FhOwn[] = {wxfeProcPlainBody, wxfeProcConnectionHdr, wxfeProcServerHdr};
constexpr uint32_t x_FhFormed[] = {wxfeProcRestoreLastModifiedHdr, wxfeProcRemoveSurrogateControlHdr,
                                   wxfeProcRemoveSurrogateKeyHdr, wxfeProcContentLengthByCount};
constexpr uint32_t kFhOwn = sizeof x_FhOwn / sizeof x_FhOwn[0];

// The name as the decision spells it (any other spelling is formed line
// by line).
bool x_IsName(const wxfeLclHdrT *h, const char *name, uint32_t nl)
{
    return h && h->nameLen == nl && memcmp(h->pName, name, nl) == 0;
}

// The values of a list's formedHeadAt that are no offset (a record lies
// at a multiple of eight bytes from its list): asked for by a hit on
// another thread and not yet made, or not to be made for this list.
enum : int32_t { x_FhAsked = 1, x_FhRefused = 2 };

const x_FormedHeadT *x_FormedAt(const wxcaDocBufListT *l, int32_t at)
{
    return at == 0 || at == x_FhAsked || at == x_FhRefused
               ? nullptr
               : reinterpret_cast<const x_FormedHeadT *>(reinterpret_cast<const char *>(l) + at);
}

// 1 when the decision gave this answer the usual processors, an Age line
// of its own and nothing else: no status of its own, no name dropped, no
// stream; *fh is then the list's formed head, or null when it has none.
// 0 when the answer is formed line by line.
int x_FormedFits(wxfeCtxT *ctx, const x_FormedHeadT **fh)
{
    *fh = nullptr;
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    if (!l || ctx->mainProc != wxfeProcPlainBody || ctx->streamList.head || ctx->endList.head || ctx->nExcluded)
        return 0;
    const wxfeLclSetT *lcl = ctx->localHeaders;
    if (!lcl || lcl->status || lcl->nHdrs != 1 || !x_IsName(lcl->pFirst, "Age", 3) || !wxfeStoredHeadOn()) return 0;
    const wxfeProcNodeT *n = ctx->mainList.head;
    for (uint32_t id : x_FhOwn) {
        if (!n || n->id != id) return 0;
        n = n->next;
    }
    for (uint32_t id : x_FhFormed) {
        if (!n || n->id != id) return 0;
        n = n->next;
    }
    if (n) return 0;
    const x_FormedHeadT *f = x_FormedAt(l, l->formedHeadAt.load(std::memory_order_acquire));
    *fh = f && (f->flags & x_FhAge) ? f : nullptr;
    return 1;
}

std::atomic<uint64_t> s_formedIds{0};

// The Server line of a hit formed from a stored head, as the last such hit
// on this thread wrote it.  The line and its annotation are a function of
// the list (its head's product name, its timestamps), the clock's tick,
// the request's population type and the settings named in the key, once
// the request is a fresh hit with no annotation of its own or of a member
// (those the annotation reads besides): a hit with the same key writes
// the same bytes, copied instead of composed.  Per thread, as the lines
// are formed.
struct x_SrvKeyT {
    uint64_t             fhId;
    const x_FormedHeadT *fh;
    int64_t              now, responded, expires, removal;
    const void          *security;
    const char          *token;
    uint32_t             tps, debugInfo, populationType, pad;
};
static_assert(sizeof(x_SrvKeyT) == 80, "no padding in the key: it is compared whole");
struct x_SrvMemoT {
    x_SrvKeyT key;
    uint32_t  made;        // 0: nothing kept
    uint32_t  annLen;      // the annotation, its NUL, then the line's value and its NUL
    uint32_t  valueLen;
    char      text[256];
};
thread_local x_SrvMemoT t_srvMemo;

int32_t x_ServerLine(wxfeCtxT *ctx, const x_FormedHeadT *fh)
{
    wxfeReqT *req = &ctx->req;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (!l || req->nCacheStatus != wxfeCsFreshHit || req->bPOSTRestored || req->bRequestToPeer ||
        req->bESIFragmentRequest || req->serverAnnotation || req->peerAnnotation)
        return wxfeProcessServerHdr(ctx);
    const XMLCfg_SecurityT *sec = globalCfg.security;
    x_SrvKeyT k;
    memset(&k, 0, sizeof k);
    k.fhId = fh->id;
    k.fh = fh;
    k.now = static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed));
    k.responded = l->responseTimestamp;
    k.expires = l->expirationTimestamp.load(std::memory_order_relaxed);
    k.removal = l->removalTimestamp.load(std::memory_order_relaxed);
    k.security = sec;
    k.token = wxferspServerToken();
    k.tps = statistics_timerIntervalsPerSecond;
    k.debugInfo = sec ? sec->debugInfoHeader : 1u;
    k.populationType = req->populationType;
    x_SrvMemoT &m = t_srvMemo;
    if (m.made && memcmp(&m.key, &k, sizeof k) == 0) {
        // As the Server processor leaves it: the annotation kept as the
        // request's, in the block that holds the line's value after it.
        const uint32_t n = m.annLen + 1 + m.valueLen + 1;
        char *block = wxferspRoom(ctx, n);
        if (!block) return 3;
        memcpy(block, m.text, n);
        req->serverAnnotation = block;
        req->serverAnnotationLen = m.annLen;
        req->bAnnotationHasEcid = 0;
        wxferspExclude(ctx, "Server");
        return wxferspAddLocalHeaderRefLen(ctx, "Server", 6, block + m.annLen + 1, m.valueLen) ? 3 : 0;
    }
    const uint32_t before = ctx->localHeaders ? ctx->localHeaders->nHdrs : 0;
    const int32_t rc = wxfeProcessServerHdr(ctx);
    m.made = 0;
    const wxfeLclSetT *lcl = ctx->localHeaders;
    // Kept only when the processor wrote the annotated line.
    if (rc != 0 || !lcl || lcl->nHdrs != before + 1 || !x_IsName(lcl->pLast, "Server", 6) || !req->serverAnnotation ||
        req->bAnnotationHasEcid || uint64_t{req->serverAnnotationLen} + lcl->pLast->valueLen + 2 > sizeof m.text)
        return rc;
    m.key = k;
    m.annLen = req->serverAnnotationLen;
    m.valueLen = lcl->pLast->valueLen;
    memcpy(m.text, req->serverAnnotation, m.annLen);
    m.text[m.annLen] = '\0';
    memcpy(m.text + m.annLen + 1, lcl->pLast->pValue, m.valueLen);
    m.text[m.annLen + 1 + m.valueLen] = '\0';
    m.made = 1;
    return rc;
}

// The hit's own processors run, then its head from the formed one: 1
// formed, 0 when the lines it formed are not those the formed head was
// made for (ctx->nextProc is then at the first of the others, which run
// as always), -1 when a processor failed (ctx->procResult says how).
int x_FormFromStored(wxfeCtxT *ctx, const x_FormedHeadT *fh)
{
    const wxfeLclSetT *lcl = ctx->localHeaders;
    uint32_t before = 0;   // the local lines before the Server processor's
    for (uint32_t i = 0; i < kFhOwn; ++i) {
        const uint32_t id = ctx->nextProc->id;
        ctx->nextProc = ctx->nextProc->next;
        if (id == wxfeProcServerHdr) before = lcl->nHdrs;
        ctx->procResult = id == wxfeProcServerHdr ? x_ServerLine(ctx, fh) : wxfeRespProcessors[id].fn(ctx);
        if (ctx->procResult != 0) return -1;
    }
    // The Server processor adds one line, Server, or none.
    const uint32_t flags = x_FhAge | (lcl->nHdrs > before ? x_FhServer : 0u);
    if (flags != fh->flags) return 0;
    const uint32_t nOwn = lcl->nHdrs;
    // The formed lines stand in the local set as their processors would
    // have put them there (the access log reads them): views into the
    // formed head, which lives as long as the list the request holds.
    const char *tail = fh->Tail();
    for (uint32_t i = 0; i < fh->nLines; ++i) {
        const x_FhLineT &t = fh->line[i];
        if (wxferspAddLocalHeaderRefLen(ctx, tail + t.nameAt, t.nameLen, tail + t.valueAt, t.valueLen)) {
            ctx->procResult = 3;
            return -1;
        }
    }
    ctx->nextProc = nullptr;
    if (wxferspBuildAround(ctx, fh->Head(), fh->headLen, nOwn, tail, fh->tailLen) != 0) {
        ctx->procResult = 3;
        return -1;
    }
    return 1;
}
}  // namespace

int wxfeStoredHeadOn(void)
{
    static const int on = wxfeEnvSwitchOn("MARLPOST_STORED_HEAD");
    return on;
}

namespace {
// The formed head of a list whose head and body stay as they are for as
// long as it lives, made in its pool with the scratch context's memory
// for the forming: 1 made, 0 not to be made for this list (a body of a
// status without one, page assembly, a head too long), -1 not now (memory
// short, or no room left in the pool and no hit asks for it).
int x_MakeFormed(wxcaDocBufListT *l, wxmmCtx *scratch, bool hit)
{
    if (l->esiType || (l->featureMask & wxpoFeatEsi)) return 0;
    const uint32_t status = l->response->status % 1000u;
    if (status < 200 || status == 204 || status == 304) return 0;
    // The head is formed by the processors themselves, on a record of its
    // own as for a fresh hit that has no request line to read (those
    // facts are the hit's own): an Age and the Connection and Server
    // processors' lines first, which are cut out, then the others.
    wxfeCtxT *s = static_cast<wxfeCtxT *>(
        wxmmMallocF(scratch, static_cast<int32_t>(sizeof(wxfeCtxT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!s) return -1;
    s->req.memCtx = scratch;
    s->req.pLocalBufferList = l;
    s->req.nCacheStatus = wxfeCsFreshHit;
    s->mainProc = wxfeProcPlainBody;
    static char kAge[] = "0";
    uint64_t body = 0;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext) body += b->len;
    char *num = nullptr;
    // The Connection processor drops the stored Connection and Keep-Alive
    // in every case; the lines it adds depend on the request and are each
    // hit's own.
    wxferspExclude(s, "Connection");
    wxferspExclude(s, "Keep-Alive");
    int bad = wxferspAddLocalHeaderRef(s, "Age", kAge) || wxfeProcessServerHdr(s);
    const uint32_t nOwn = s->localHeaders ? s->localHeaders->nHdrs : 0;
    const uint32_t flags = x_FhAge | (nOwn > 1 ? x_FhServer : 0u);
    bad = bad || wxfeProcessRestoreLastModifiedHdr(s) || wxfeProcessRemoveSurrogateControlHdr(s) ||
          wxfeProcessRemoveSurrogateKeyHdr(s);
    // Content-Length as the count of the body's buffers in the send
    // vector gives it.
    if (!bad && (num = wxferspNumberRoom(s)) != nullptr) {
        x_Dec(body, num, x_DecLength);
        wxferspExclude(s, "Content-Length");
        bad = wxferspAddLocalHeaderRef(s, "Content-Length", num);
    }
    bad = bad || !num || wxferspBuildHeaders(s, l->response) != 0;
    const wxfeLclSetT *lcl = s->localHeaders;
    uint64_t localLen = 0, ownLen = 0;
    uint32_t i = 0;
    for (const wxfeLclHdrT *h = bad ? nullptr : lcl->pFirst; h; h = h->pNext, ++i) {
        const uint64_t line = uint64_t{h->nameLen} + h->valueLen + 4;
        localLen += line;
        if (i < nOwn) ownLen += line;
    }
    if (bad) {
        wxmmFreeF(s, WXMM_COMMENT);
        return -1;
    }
    if (lcl->nHdrs - nOwn > x_FhLines || s->respHdrLen < localLen + 2 || localLen - ownLen + 2 > 65535) {
        wxmmFreeF(s, WXMM_COMMENT);
        return 0;
    }
    const uint32_t headLen = static_cast<uint32_t>(s->respHdrLen - 2 - localLen);
    const uint32_t tailAt = static_cast<uint32_t>(headLen + ownLen), tailLen = s->respHdrLen - tailAt;
    // Made where the list's pool has the room left, so that a document
    // served once and never again costs no segment more; else only for a
    // list that is being hit, in room of its own size, not a whole segment
    // of the size later segments take.
    const uint64_t size = sizeof(x_FormedHeadT) + uint64_t{headLen} + tailLen;
    if (wxmmGetPoolRoom(l->poolCtx) < wxcaPoolBlockCost(size)) {
        if (!hit) {
            wxmmFreeF(s, WXMM_COMMENT);
            return -1;
        }
        wxcaDocBufListReserve(l, wxcaPoolBlockCost(size));
    }
    auto *fh = static_cast<x_FormedHeadT *>(wxmmMallocF(l->poolCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    int made = -1;
    if (fh) {
        *fh = x_FormedHeadT{};
        fh->id = s_formedIds.fetch_add(1, std::memory_order_relaxed) + 1;
        fh->flags = flags;
        fh->headLen = headLen;
        fh->tailLen = tailLen;
        char *bytes = reinterpret_cast<char *>(fh + 1);
        memcpy(bytes, s->respHdrBuf, headLen);
        memcpy(bytes + headLen, s->respHdrBuf + tailAt, tailLen);
        uint32_t at = 0;
        i = 0;
        for (const wxfeLclHdrT *h = lcl->pFirst; h; h = h->pNext, ++i) {
            if (i < nOwn) continue;
            fh->line[fh->nLines++] = x_FhLineT{static_cast<uint16_t>(at), static_cast<uint16_t>(h->nameLen),
                                               static_cast<uint16_t>(at + h->nameLen + 2),
                                               static_cast<uint16_t>(h->valueLen)};
            at += h->nameLen + h->valueLen + 4;
        }
        const ptrdiff_t away = reinterpret_cast<const char *>(fh) - reinterpret_cast<const char *>(l);
        made = away != 0 && away % 8 == 0 && away >= INT32_MIN && away <= INT32_MAX;
        l->formedHeadAt.store(made ? static_cast<int32_t>(away) : int32_t{x_FhRefused}, std::memory_order_release);
    }
    wxmmFreeF(s, WXMM_COMMENT);
    return made;
}

// The lists whose formed head a hit on a NetUser thread asked for, each
// with a hold of the asker's: taken by the MainService thread at its next
// statistics fold (wxfeStoredHeadTake).  A slot is claimed by a
// compare-exchange; a list that finds none free is asked for again by a
// later hit.
constexpr uint32_t kWantedSlots = 64;
std::atomic<wxcaDocBufListT *> s_wanted[kWantedSlots];
std::atomic<uint32_t> s_wantedAny{0};
}  // namespace

void wxfeStoredHeadMake(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxcaDocBufListT *l = req->pLocalBufferList;
    if (!l || !l->response || !req->qDocument || req->qDocument->bInUpdate || !req->memCtx) return;
    if (l->formedHeadAt.load(std::memory_order_relaxed) || !wxfeStoredHeadOn() || !wxtdThread_bInMainServiceThread())
        return;
    const bool hit = req->nCacheStatus == wxfeCsFreshHit || req->nCacheStatus == wxfeCsStaleServed;
    // The document's version whose fill has ended, or the decompressed
    // copy it published: a head and body that stay as they are for as
    // long as the list lives.
    wxcaDocBufListT *version = nullptr;
    (void)wxcaReaderHoldList(req->qDocument, &version);
    const bool stored = version && (version == l || version->identityCopy.load(std::memory_order_acquire) == l);
    if (version) (void)Cache_ReleaseDocumentBufferList(version);
    if (stored) (void)x_MakeFormed(l, req->memCtx, hit);
}

void wxfeStoredHeadAsk(wxcaDocBufListT *l)
{
    int32_t none = 0;
    if (!l || l->formedHeadAt.load(std::memory_order_relaxed) != 0 ||
        !l->formedHeadAt.compare_exchange_strong(none, x_FhAsked, std::memory_order_relaxed))
        return;
    // The asker's own hold, given back by the MainService thread.
    l->refCount.fetch_add(1, std::memory_order_relaxed);
    for (std::atomic<wxcaDocBufListT *> &slot : s_wanted) {
        wxcaDocBufListT *empty = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(empty, l, std::memory_order_release, std::memory_order_relaxed)) {
            s_wantedAny.store(1, std::memory_order_release);
            return;
        }
    }
    int32_t asked = x_FhAsked;
    (void)l->formedHeadAt.compare_exchange_strong(asked, 0, std::memory_order_relaxed);
    (void)Cache_ReleaseDocumentBufferList(l);
}

void wxfeStoredHeadTake(int make)
{
    if (!s_wantedAny.load(std::memory_order_relaxed) || !s_wantedAny.exchange(0, std::memory_order_acquire)) return;
    wxmmCtx *scratch = nullptr;
    for (std::atomic<wxcaDocBufListT *> &slot : s_wanted) {
        wxcaDocBufListT *l = slot.exchange(nullptr, std::memory_order_acquire);
        if (!l) continue;
        int made = 0;
        if (make && l->formedHeadAt.load(std::memory_order_relaxed) == x_FhAsked) {
            if (!scratch) scratch = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
            // A list a fresh hit was answered from: published whole, never
            // changed in place.
            made = scratch ? x_MakeFormed(l, scratch, true) : -1;
        }
        // Not made now: a later hit may ask again; not to be made: no hit
        // asks again.
        int32_t asked = x_FhAsked;
        if (made <= 0)
            (void)l->formedHeadAt.compare_exchange_strong(asked, made == 0 && make ? int32_t{x_FhRefused} : 0,
                                                          std::memory_order_relaxed);
        (void)Cache_ReleaseDocumentBufferList(l);
    }
    if (scratch) wxmmFreeCtxF(scratch, 0, WXMM_COMMENT);
}

namespace {
// A HEAD's answer: the head its GET gets, formed with that GET's body in
// the vector (its length counted, its framing chosen), which then goes
// before a byte is sent.
void x_DropBodyOfHead(wxfeCtxT *ctx)
{
    if (!wxfeHeadOnly(x_Hr(ctx))) return;
    Net_WritevParams_RollBackTo(ctx->writevParams.nHeaderBuffer, &ctx->writevParams);
    ctx->nRespBodyLenReal = 0;
}
}  // namespace

int32_t wxfeStateProcessResponse(wxfeCtxT *ctx, int32_t state)
{
    const int32_t next = wxfeFormResponse(ctx, state);
    return next == wxfeStSendResp ? wxfeStateSendResponse(ctx) : next;
}

int32_t wxfeFormResponse(wxfeCtxT *ctx, int32_t state)
{
    if (state == wxfeStProcessRespCont && ctx->procResult != 0)
        return ctx->procResult == WXSTATUS_FE_ERROR_PAGE_SET ? wxfeStRespDecision : wxfeStCleanupReq;
    if (state == wxfeStProcessResp) {
        // The origin's interim answers go first, to a client that reads
        // them (HTTP/1.1 and later); once.
        wxfeReqT *req = &ctx->req;
        if (req->interimHeads.len && x_ClientReadsInterim(ctx))
            (void)Net_WritevParams_AddBuffer(req->interimHeads.ptr, req->interimHeads.len, &ctx->writevParams);
        req->interimHeads = wxtx{0, nullptr};
        ctx->nRespHdrsPos = Net_WritevParams_AddBuffer("dummy", 5, &ctx->writevParams);
        ctx->writevParams.nHeaderBuffer = ctx->writevParams.nTotalBuffer;
        const x_FormedHeadT *fh = nullptr;
        // A hit on another thread asks the MainService thread for the
        // list's formed head; a fiber's makes it at the request's end.
        if (x_FormedFits(ctx, &fh) && !fh && !wxtdThread_bInMainServiceThread())
            wxfeStoredHeadAsk(ctx->req.pLocalBufferList);
        if (fh) {
            const int formed = x_FormFromStored(ctx, fh);
            if (formed < 0) return ctx->procResult == WXSTATUS_FE_ERROR_PAGE_SET ? wxfeStRespDecision : wxfeStCleanupReq;
            if (formed > 0) {
                ctx->bProcessResponseCompleted = 1;
                Net_WritevParams_ModifyBuffer(ctx->nRespHdrsPos, ctx->respHdrBuf, ctx->respHdrLen, &ctx->writevParams);
                ctx->nRespBodyLenReal = static_cast<int64_t>(ctx->bodyByteCount);
                x_DropBodyOfHead(ctx);
                return wxfeStSendResp;
            }
        }
    }
    while (ctx->nextProc) {
        const uint32_t id = ctx->nextProc->id;
        ctx->nextProc = ctx->nextProc->next;
        // The page assembly writes the body; it returns to state 14.
        if (id == wxfeProcEsiAssembly) return wxfeStESIInit;
        if (id == 0 || id >= wxfeRespProcCount || wxfeRespProcessors[id].mode != 0 || !wxfeRespProcessors[id].fn) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, id, wxdgasrtEnd);
            return wxfeStCleanupReq;
        }
        ctx->procResult = wxfeRespProcessors[id].fn(ctx);
        if (ctx->procResult != 0) return ctx->procResult == WXSTATUS_FE_ERROR_PAGE_SET ? wxfeStRespDecision : wxfeStCleanupReq;
    }
    if (!ctx->streamList.head) ctx->bProcessResponseCompleted = 1;
    else if (ctx->bProcessResponseCompleted)
        // A body that was whole by the first pass gets its end here; no
        // stream round follows.
        for (wxfeProcNodeT *n = ctx->endList.head; n; n = n->next)
            if (wxfeRespProcessors[n->id].fn && wxfeRespProcessors[n->id].fn(ctx) != 0) return wxfeStCleanupReq;
    wxhtresT *resp = x_Resp(ctx);
    if (!resp || wxferspBuildHeaders(ctx, resp) != 0) return wxfeStCleanupReq;
    Net_WritevParams_ModifyBuffer(ctx->nRespHdrsPos, ctx->respHdrBuf, ctx->respHdrLen, &ctx->writevParams);
    ctx->nRespBodyLenReal = static_cast<int64_t>(ctx->bodyByteCount);
    x_DropBodyOfHead(ctx);
    return wxfeStSendResp;
}

int32_t wxfeStateProcessResponseStream(wxfeCtxT *ctx)
{
    // The head went out with the first round: a fetch that fails now
    // leaves a body that cannot be finished, and the connection ends at
    // once (the client sees it close short of the announced length) rather
    // than waiting, kept alive, for a next request.
    for (wxfeProcNodeT *n = ctx->streamList.head; n; n = n->next)
        if (wxfeRespProcessors[n->id].fn && wxfeRespProcessors[n->id].fn(ctx) != 0) {
            if (!ctx->req.bOSRequestAborted || ctx->req.bHaveCompleteResponse) return wxfeStCleanupReq;
            ctx->req.trans.keepAlive = wxfeKAClose;
            return wxfeStCleanupReqError;
        }
    if (ctx->bProcessResponseCompleted)
        for (wxfeProcNodeT *n = ctx->endList.head; n; n = n->next)
            if (wxfeRespProcessors[n->id].fn && wxfeRespProcessors[n->id].fn(ctx) != 0) return wxfeStCleanupReq;
    return wxfeStateSendResponse(ctx);
}

// The body bytes the client was sent so far, for the access log: what the
// sends moved, less the status line and headers in front of the body.
// This holds for every kind of body (ranges, assembled pages, compressed
// or chunked output), which the counts of the processors do not all give.
void wxfeCountSent(wxfeCtxT *ctx)
{
    ctx->nRespBytesSent += ctx->transferCount;
    ctx->transferCount = 0;
    const uint64_t head = ctx->writevParams.nTotalLength - wxfeCountBufferLengthInIOVector(ctx);
    ctx->nRespBodyLenReal = ctx->nRespBytesSent > head ? static_cast<int64_t>(ctx->nRespBytesSent - head) : 0;
}

uint64_t wxfeStartSending(wxfeCtxT *ctx, uint32_t *more)
{
    const uint64_t batch = Net_WritevParams_SetFirstIOVector(&ctx->writevParams, more);
    ctx->bSendResponseStarted = 1;
    ctx->nRespBytesSent = 0;
    ctx->nRespBodyLenReal = 0;
    wxdtGetTimeVal(&ctx->req.trans.ttEndTimeFirstByte);
    return batch;
}

int32_t wxfeStateSendResponse(wxfeCtxT *ctx)
{
    WriteV_Params *v = &ctx->writevParams;
    uint32_t more = 0;
    uint64_t batch;
    if (ctx->bSendResponseStarted) {
        // The send before this call has ended.
        wxfeCountSent(ctx);
        if (ctx->netErr.pri != 0) {
            if (!ctx->req.bHaveCompleteResponse) ctx->req.bClientAbortedConn = 1;
            Serv_HandleConn_NetError(ctx->req.ppiPort ? ctx->req.ppiPort->port : 0, &ctx->netErr, "client response", 1,
                                     static_cast<int>(ctx->bFirstRequest));
            return wxfeStCleanupReqError;
        }
        if (ctx->req.bOSRequestAborted && !ctx->req.bInternalResponse && !ctx->req.bHaveCompleteResponse &&
            ctx->mainProc != wxfeProcStream) {
            ctx->req.trans.keepAlive = wxfeKAClose;
            return wxfeStCleanupReqError;
        }
        // The body a stream round added for a HEAD's answer stays here.
        x_DropBodyOfHead(ctx);
        batch = Net_WritevParams_MoveToNextIOVector(v, &more);
        if (ctx->mainProc == wxfeProcStream && batch == 0) {
            // Everything in the vector went out: the fetch may read on, and
            // the buffers before the current one are no longer needed.  A
            // round can span several batches, so only the end of the
            // vector says that a buffer was sent.
            ctx->req.nStreamSent = ctx->req.nStreamQueued;
            CondVar_Signal(&ctx->req.BEWaitForFECondVar);
            x_FreeSentStreamBuffers(ctx);
        }
    } else {
        x_DropBodyOfHead(ctx);
        batch = wxfeStartSending(ctx, &more);
    }
    if (batch > 0) {
        const uint32_t rc = wxnetfbSendv(ctx->con, v->ioVectors, v->iovLength, static_cast<uint32_t>(batch),
                                         wxfeClientSendTimeout(), &ctx->transferCount, &ctx->netErr);
        (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &ctx->netErr);
        return ctx->bProcessResponseCompleted ? wxfeStSendResp : wxfeStProcessRespStream;
    }
    if (ctx->bProcessResponseCompleted) return wxfeStSendRespDone;
    // More body can only come from a stream processor; without one the
    // response is complete, and the rounds must not turn without waiting.
    if (!ctx->streamList.head) return wxfeStSendRespDone;
    // A fiber waiting for a compression context waits for nothing else.
    if (wxfeCompressWaitingForContext(ctx)) return wxfeStProcessRespStream;
    CondVar_Wait(&ctx->OSCondVar);
    return wxfeStProcessRespStream;
}
