// The client response's local header set, the room that lives as long as
// the request, the headers excluded from the response, and the Server
// token: the request's own records, which the front end's response, the
// cache's Server header and the access line all read and write.
#include "wxxc.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "memmgr/wxmm.h"
#include "utl/wxut_version.h"

namespace {
const char x_FullToken[] = WXUT_SERVER_TOKEN;
const char x_ProdToken[] = "Tavrin-Marlpost";
}  // namespace

const char *wxferspServerToken(void)
{
    const XMLCfg_SecurityT *s = globalCfg.security;
    const int32_t level = s && s->serverTokens ? *s->serverTokens : 0;
    if (level == 2) return nullptr;
    return level == 1 ? x_ProdToken : x_FullToken;
}

namespace {
wxfeLclSetT *x_Local(wxfeCtxT *ctx)
{
    // The set's record lives in the connection's record; what it holds
    // beyond that (copied names and values, further nodes, the reason)
    // comes from the request's memory, which ends with the request.
    if (!ctx->localHeaders) {
        ctx->localHdrSet = wxfeLclSetT{};
        ctx->localHdrSet.pCtx = ctx->req.memCtx;
        ctx->nLocalHdrNodes = 0;
        ctx->nLocalNumbers = 0;
        ctx->localHeaders = &ctx->localHdrSet;
    }
    return ctx->localHeaders;
}
}  // namespace

int wxferspAddLocalHeader(wxfeCtxT *ctx, const char *name, const char *value)
{
    wxfeLclSetT *lcl = x_Local(ctx);
    if (!lcl) return 3;
    if (!name || !value) return 2;
    const size_t nl = strlen(name), vl = strlen(value);
    char *n = wxstrCopyToMemctxF(lcl->pCtx, 1, name, static_cast<uint32_t>(nl));
    char *v = wxstrCopyToMemctxF(lcl->pCtx, 1, value, static_cast<uint32_t>(vl));
    if (!n || !v) return 3;
    return wxferspAddLocalHeaderRefLen(ctx, n, nl, v, vl);
}

int wxferspAddLocalHeaderRefLen(wxfeCtxT *ctx, const char *name, size_t nl, const char *value, size_t vl)
{
    wxfeLclSetT *lcl = x_Local(ctx);
    if (!lcl) return 3;
    if (!name || !value) return 2;
    wxfeLclHdrT *h = ctx->nLocalHdrNodes < wxfeInlineLocalHdrs
                         ? &ctx->localHdrNodes[ctx->nLocalHdrNodes++]
                         : static_cast<wxfeLclHdrT *>(wxmmMallocF(lcl->pCtx, static_cast<int32_t>(sizeof(wxfeLclHdrT)),
                                                                  nullptr, WXMM_COMMENT));
    if (!h) return 3;
    h->pNext = nullptr;
    h->pName = const_cast<char *>(name);
    h->pValue = const_cast<char *>(value);
    h->nameLen = static_cast<uint32_t>(nl);
    h->valueLen = static_cast<uint32_t>(vl);
    if (lcl->pLast) lcl->pLast->pNext = h;
    else lcl->pFirst = h;
    lcl->pLast = h;
    ++lcl->nHdrs;
    return 0;
}

char *wxferspNumberRoom(wxfeCtxT *ctx)
{
    // The set first, so that the room handed out belongs to it.
    wxfeLclSetT *lcl = x_Local(ctx);
    if (!lcl) return nullptr;
    if (ctx->nLocalNumbers < wxfeInlineNumbers) return ctx->localNumbers[ctx->nLocalNumbers++];
    return static_cast<char *>(wxmmMallocF(lcl->pCtx, static_cast<int32_t>(wxfeNumberRoom), nullptr, WXMM_COMMENT));
}

char *wxferspRoom(wxfeCtxT *ctx, uint64_t len)
{
    // Eight-byte steps keep every piece aligned as an allocation would be.
    const uint64_t step = (len + 7) & ~uint64_t{7};
    if (ctx->roomAt && step <= ctx->roomLeft) {
        char *p = ctx->roomAt;
        ctx->roomAt += step;
        ctx->roomLeft -= static_cast<uint32_t>(step);
        return p;
    }
    return static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(len), nullptr, WXMM_COMMENT));
}

int wxferspSetLocalStatus(wxfeCtxT *ctx, uint32_t status, const char *reason)
{
    wxfeLclSetT *lcl = x_Local(ctx);
    if (!lcl || !reason) return 3;
    char *r = wxstrzCopyToMemctxF(lcl->pCtx, reason);
    if (!r) return 3;
    lcl->status = status;
    lcl->pReason = r;
    return 0;
}

const wxfeLclHdrT *wxferspFindLocal(const wxfeLclSetT *lcl, const char *name)
{
    if (!lcl || !name) return nullptr;
    const size_t nl = strlen(name);
    for (const wxfeLclHdrT *h = lcl->pFirst; h; h = h->pNext)
        if (h->nameLen == nl && strncasecmp(h->pName, name, nl) == 0) return h;
    return nullptr;
}

static_assert(wxfeMaxExcluded < 256, "the chains hold 1 + an index in a byte");

int wxferspExcludedInSlot(const wxfeCtxT *ctx, const char *name, size_t nl, uint32_t c0, uint32_t slot)
{
    for (uint32_t j = ctx->excludedHead[slot]; j; j = ctx->excludedNext[j - 1]) {
        const char *x = ctx->excluded[j - 1];
        // The same spelling, the usual case, is settled by the cheaper compare.
        if (ctx->excludedLen[j - 1] == nl && wxferspFold(x[0]) == c0 &&
            (memcmp(x, name, nl) == 0 || strncasecmp(x, name, nl) == 0))
            return 1;
    }
    return 0;
}

void wxferspExcludeLen(wxfeCtxT *ctx, const char *name, size_t nl)
{
    if (wxferspExcludedLen(ctx, name, nl) || ctx->nExcluded >= wxfeMaxExcluded) return;
    wxferspExcludeAt(ctx, name, nl, wxferspNameSlot(wxferspFold(name[0]), nl));
}

int wxferspIsExcluded(const wxfeCtxT *ctx, const char *name) { return wxferspExcludedLen(ctx, name, strlen(name)); }
