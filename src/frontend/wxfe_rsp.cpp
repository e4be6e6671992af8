// The response as it goes out: the status line with its phrase, the
// response's headers less the excluded ones, the local headers, and the
// Server token.  Everything that knows the response record's layout is
// here, so that the front end meets the HTTP response record in one place.
#include "wxfe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "memmgr/wxmm.h"

namespace {
const char x_FullToken[] = "Tavrin-Marlpost-R4/4.2.1.6.0";
const char x_ProdToken[] = "Tavrin-Marlpost";

// A local header replaces the response's header of the same name, except
// Set-Cookie: each of those is a cookie of its own, and one the cache adds
// stands beside the origin's.
int x_LocalHas(const wxfeCtxT *ctx, const char *name)
{
    if (strcasecmp(name, "Set-Cookie") == 0) return 0;
    return ctx->localHeaders && wxcaRespFindHeader(ctx->localHeaders, name) != nullptr;
}
}  // namespace

const char *wxferspServerToken(void)
{
    const XMLCfg_SecurityT *s = globalCfg.security;
    const int32_t level = s && s->serverTokens ? *s->serverTokens : 0;
    if (level == 2) return nullptr;
    return level == 1 ? x_ProdToken : x_FullToken;
}

namespace {
wxcaRespT *x_Local(wxfeCtxT *ctx)
{
    wxmmCtx *mctx = ctx->req.memCtx;
    if (!ctx->localHeaders) {
        ctx->localHeaders = static_cast<wxcaRespT *>(
            wxmmMallocF(mctx, static_cast<int32_t>(sizeof(wxcaRespT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (ctx->localHeaders) ctx->localHeaders->pCtx = mctx;
    }
    return ctx->localHeaders;
}
}  // namespace

int wxferspAddLocalHeader(wxfeCtxT *ctx, const char *name, const char *value)
{
    wxcaRespT *lcl = x_Local(ctx);
    return lcl ? wxcaRespAddHeader(lcl, name, value) : 3;
}

int wxferspSetLocalStatus(wxfeCtxT *ctx, uint32_t status, const char *reason)
{
    wxcaRespT *lcl = x_Local(ctx);
    return lcl && wxcaRespSetStatus(lcl, status, reason) == 0 ? 0 : 3;
}

void wxferspExclude(wxfeCtxT *ctx, const char *name)
{
    if (wxferspIsExcluded(ctx, name) || ctx->nExcluded >= wxfeMaxExcluded) return;
    ctx->excluded[ctx->nExcluded++] = name;
}

int wxferspIsExcluded(const wxfeCtxT *ctx, const char *name)
{
    for (uint32_t i = 0; i < ctx->nExcluded; ++i)
        if (strcasecmp(ctx->excluded[i], name) == 0) return 1;
    return 0;
}

int64_t wxferspGetContentLength(const wxcaRespT *resp)
{
    const char *v = resp ? wxcaRespFindHeader(resp, "Content-Length") : nullptr;
    if (!v) return -1;
    char *end = nullptr;
    const long long n = strtoll(v, &end, 10);
    return end && end != v && n >= 0 ? n : -1;
}

int wxferspBuildHeaders(wxfeCtxT *ctx, const wxcaRespT *resp)
{
    // A status set in the local header set (a partial answer) stands in
    // for the response's own.
    const wxcaRespT *lcl = ctx->localHeaders;
    const uint32_t status = lcl && lcl->status ? lcl->status : resp->status;
    const char *phrase = lcl && lcl->status ? lcl->pReason : resp->pReason;
    if (!phrase) phrase = "";
    uint64_t len = 9 + 4 + strlen(phrase) + 2 + 2;
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext)
        if (!wxferspIsExcluded(ctx, h->pName) && !x_LocalHas(ctx, h->pName))
            len += strlen(h->pName) + 2 + strlen(h->pValue) + 2;
    for (const wxcaHdrT *h = ctx->localHeaders ? ctx->localHeaders->pFirst : nullptr; h; h = h->pNext)
        len += strlen(h->pName) + 2 + strlen(h->pValue) + 2;
    char *buf = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(len + 1), nullptr, WXMM_COMMENT));
    if (!buf) return 3;
    uint64_t n = static_cast<uint64_t>(snprintf(buf, len + 1, "HTTP/1.1 %03u %s\r\n", status % 1000u, phrase));
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext)
        if (!wxferspIsExcluded(ctx, h->pName) && !x_LocalHas(ctx, h->pName))
            n += static_cast<uint64_t>(snprintf(buf + n, len + 1 - n, "%s: %s\r\n", h->pName, h->pValue));
    for (const wxcaHdrT *h = ctx->localHeaders ? ctx->localHeaders->pFirst : nullptr; h; h = h->pNext)
        n += static_cast<uint64_t>(snprintf(buf + n, len + 1 - n, "%s: %s\r\n", h->pName, h->pValue));
    n += static_cast<uint64_t>(snprintf(buf + n, len + 1 - n, "\r\n"));
    ctx->respHdrBuf = buf;
    ctx->respHdrLen = static_cast<uint32_t>(n);
    return 0;
}
