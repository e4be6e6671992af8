// End-user monitoring on the road of a request: the monitoring-cookie
// decision after the cache lookup, the choice whether a response gets the
// monitoring script, and the response processors that reserve room for
// the script, append it (also as the last chunk of a chunked body), set
// the monitoring cookie and raise Content-Length by the script's length.
//
// A cached document's instrumentation decision is made again from the
// request and the document's response (the site's rules over the request
// URI, an HTML Content-Type): the outcome is the one population would
// have recorded for the same URI and configuration.
#include "wxfe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "memmgr/wxmm.h"
#include "wxfe_eum.h"

namespace {
wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

int x_IsHead(wxfeCtxT *ctx) { return x_Hr(ctx) && (wxhtreqGetMethodType(x_Hr(ctx)) & WXHT_M_HEAD); }

int x_IsHtml(wxhtresT *resp)
{
    const wxtx *ct = resp ? wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_ContentType)) : nullptr;
    if (!ct || !ct->ptr) return 0;
    for (const char *const *t = gContentTypes; *t; ++t)
        if (wxstrciSubstringF(ct->ptr, ct->len, *t, static_cast<uint32_t>(strlen(*t)))) return 1;
    return 0;
}

// The instrumentation decision for the request and its page.
uint32_t x_Decide(wxfeCtxT *ctx, wxhtresT *resp)
{
    wxhtreqT *hr = x_Hr(ctx);
    if (!globalCfg.vindlerOnPerNode || !hr || !x_IsHtml(resp)) return 0;
    const wxtx *uri = wxhtreqGetRelativeURI(hr, 0);
    const wxtx *host = wxhtreqGetHost(hr);
    return static_cast<uint32_t>(wxvdIsInstrumented(wxvdFindIfRequestToBeVindlerd(ctx->req.siteCfg, host, uri)));
}

// The request's snippet length (0: none built for its site).
uint32_t x_SnippetLen(wxfeCtxT *ctx)
{
    uint32_t len = 0;
    (void)wxvdosGetGelkBuf(ctx->req.siteCfg, ctx->req.nAliasIndex, ctx->req.bRequestIsSSL, nullptr, 0, &len);
    return len;
}

// The snippet text in a block of the request context sized from its own
// length; null when there is none.
char *x_Snippet(wxfeCtxT *ctx, uint32_t *len)
{
    *len = x_SnippetLen(ctx);
    if (*len == 0) return nullptr;
    char *b = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(static_cast<uint64_t>(*len) + 1),
                                              &initValZero_wxmmg, WXMM_COMMENT));
    if (!b || wxvdosGetGelkBuf(ctx->req.siteCfg, ctx->req.nAliasIndex, ctx->req.bRequestIsSSL, b, *len + 1, len) != 0)
        return nullptr;
    return b;
}
}  // namespace

void wxfeEumLookupDone(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    if (!hr) return;
    // A document found in the cache brings its decision; otherwise the
    // node's switch stands for it.
    const wxcaDocBufListT *l = req->pLocalBufferList;
    const int known = l != nullptr;
    const uint32_t decision = known ? x_Decide(ctx, l->response) : 0;
    req->bAddVindlerCookie =
        wxvdCookieDecision(wxvdCookiePolicy(), known, decision, globalCfg.vindlerOnPerNode, hr);
}

int wxfeEumAppendScript(wxfeCtxT *ctx, wxhtresT *resp)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = x_Hr(ctx);
    req->bAppendVindlerFile = 0;
    if (!globalCfg.vindlerOnPerNode || !hr || req->bInternalResponse || !resp) return 0;
    if (wxhtreqHasVindler(hr)) return 0;
    // A HEAD answer reports the page as a GET gets it, but only for a page
    // whose decision is known (a cached one).
    const int fromCache = req->nCacheStatus == wxfeCsFreshHit || req->nCacheStatus == wxfeCsStaleServed;
    if (x_IsHead(ctx) && !fromCache) return 0;
    req->bAppendVindlerFile = x_Decide(ctx, resp);
    if (!req->bAppendVindlerFile) return 0;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (l && l->bBodyCompressed) return 0;
    if (resp->status != 200 && resp->status != 201) return 0;
    if (wxhtresContentLengthValue(resp) == 0) return 0;
    return x_SnippetLen(ctx) > 0;
}

// Id 12: the script's length is counted for the Content-Length of a body
// that is still arriving.
int32_t wxfeProcessReserveVindler(wxfeCtxT *ctx)
{
    ctx->nExtraBytes += x_SnippetLen(ctx);
    return 0;
}

// Id 13: the script after the body.
int32_t wxfeProcessAppendVindler(wxfeCtxT *ctx)
{
    if (x_IsHead(ctx)) return 0;
    // An assembled page of its own gets the script only when it is HTML.
    if (ctx->mainProc == wxfeProcEsiAssembly && ctx->req.pLocalBufferList && !x_IsHtml(ctx->req.pLocalBufferList->response)) return 0;
    uint32_t len = 0;
    char *s = x_Snippet(ctx, &len);
    if (!s) return 3;
    (void)Net_WritevParams_AddBuffer(s, len, &ctx->writevParams);
    ctx->bodyByteCount += len;
    return 0;
}

// Id 14: the script as the last data chunk of a chunked body; the
// terminating chunk follows (id 17).  The body is decoded as it arrives
// from the origin and chunked again here, so the script's chunk is framed
// like every other.
int32_t wxfeProcessAppendVindlerToChunk(wxfeCtxT *ctx)
{
    if (x_IsHead(ctx)) return 0;
    if (!ctx->bChunkedOutput) return wxfeProcessAppendVindler(ctx);
    if (!ctx->bLastChunkTrimmed) return 0;
    uint32_t len = 0;
    char *s = x_Snippet(ctx, &len);
    char *size = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, 12, nullptr, WXMM_COMMENT));
    if (!s || !size) return 3;
    const int n = snprintf(size, 12, "%x\r\n", len);
    (void)Net_WritevParams_AddBuffer(size, static_cast<uint32_t>(n), &ctx->writevParams);
    (void)Net_WritevParams_AddBuffer(s, len, &ctx->writevParams);
    (void)Net_WritevParams_AddBuffer("\r\n", 2, &ctx->writevParams);
    ctx->bodyByteCount += len;
    return 0;
}

// Id 25: the monitoring cookie, with the value the origin request carried
// (or a new one from the request's arrival), beside the origin's own
// Set-Cookie headers.
int32_t wxfeProcessVindlerCookieHdr(wxfeCtxT *ctx)
{
    wxhtreqT *hr = x_Hr(ctx);
    if (!hr) return 0;
    char v[48];
    wxtx value = {0, v};
    const wxtx *added = wxhtreqGetAddedVindlerCookieValue(hr);
    if (added && added->ptr && added->len > 0 && added->len < sizeof v) {
        memcpy(v, added->ptr, added->len);
        value.len = added->len;
    } else {
        wxdtTimeVal at = ctx->req.trans.ttStartTime;
        if (at.sec == 0) wxdtGetTimeVal(&at);
        value.len = wxvdCookieValue(&at, v, sizeof v);
        wxhtreqSetAddedVindlerCookieValue(hr, &value);
    }
    char text[129];
    const int n = snprintf(text, sizeof text, "%s=%.*s; path=/", WXVD_COOKIE_NAME, static_cast<int>(value.len), v);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return 3;
    if (wxferspAddLocalHeader(ctx, "Set-Cookie", text) != 0) return 3;
    ctx->req.bVindlerCookieSet = 1;
    return 0;
}

// Id 27: a streamed body's Content-Length grows by the bytes reserved for
// the script; without a Content-Length or extra bytes nothing changes.
int32_t wxfeProcessModifyContentLengthHdrByDelta(wxfeCtxT *ctx)
{
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const int64_t cl = l ? wxhtresContentLengthValue(l->response) : -1;
    if (ctx->nExtraBytes == 0 || cl < 0) return 0;
    char num[24];
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(cl) + ctx->nExtraBytes);
    wxferspExclude(ctx, "Content-Length");
    return wxferspAddLocalHeader(ctx, "Content-Length", num) ? 3 : 0;
}
