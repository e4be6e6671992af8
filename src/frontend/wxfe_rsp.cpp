// The response as it goes out: the status line with its phrase, the
// response's headers less the excluded ones, the local headers, and the
// Server token.  Everything that knows the response record's layout is
// here, so that the front end meets the HTTP response record in one place.
#include "wxfe.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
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
wxcaRespT *x_Local(wxfeCtxT *ctx)
{
    // The set's record lives in the connection's record; what it holds
    // beyond that (copied names and values, further nodes, the reason)
    // comes from the request's memory, which ends with the request.
    if (!ctx->localHeaders) {
        ctx->localHdrSet = wxcaRespT{};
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
    wxcaRespT *lcl = x_Local(ctx);
    return lcl ? wxcaRespAddHeader(lcl, name, value) : 3;
}

int wxferspAddLocalHeaderRef(wxfeCtxT *ctx, const char *name, const char *value)
{
    wxcaRespT *lcl = x_Local(ctx);
    if (!lcl) return 3;
    if (!name || !value) return 2;
    wxcaHdrT *h = ctx->nLocalHdrNodes < wxfeInlineLocalHdrs
                      ? &ctx->localHdrNodes[ctx->nLocalHdrNodes++]
                      : static_cast<wxcaHdrT *>(wxmmMallocF(lcl->pCtx, static_cast<int32_t>(sizeof(wxcaHdrT)),
                                                            nullptr, WXMM_COMMENT));
    if (!h) return 3;
    h->pNext = nullptr;
    h->pName = const_cast<char *>(name);
    h->pValue = const_cast<char *>(value);
    if (lcl->pLast) lcl->pLast->pNext = h;
    else lcl->pFirst = h;
    lcl->pLast = h;
    ++lcl->nHdrs;
    return 0;
}

char *wxferspNumberRoom(wxfeCtxT *ctx)
{
    // The set first, so that the room handed out belongs to it.
    wxcaRespT *lcl = x_Local(ctx);
    if (!lcl) return nullptr;
    if (ctx->nLocalNumbers < wxfeInlineNumbers) return ctx->localNumbers[ctx->nLocalNumbers++];
    return static_cast<char *>(wxmmMallocF(lcl->pCtx, static_cast<int32_t>(wxfeNumberRoom), nullptr, WXMM_COMMENT));
}

int wxferspSetLocalStatus(wxfeCtxT *ctx, uint32_t status, const char *reason)
{
    wxcaRespT *lcl = x_Local(ctx);
    return lcl && wxcaRespSetStatus(lcl, status, reason) == 0 ? 0 : 3;
}

namespace {
static_assert(wxfeMaxExcluded < 256, "the chains hold 1 + an index in a byte");

// The bit of a name's slot (its length and folded first letter).
inline uint64_t x_NameBit(uint32_t folded, size_t nl) { return uint64_t{1} << wxferspNameSlot(folded, nl); }

// Whether the name is among the excluded of its slot.
[[gnu::noinline]] int x_ExcludedInSlot(const wxfeCtxT *ctx, const char *name, size_t nl, uint32_t c0, uint32_t slot)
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

// Whether a name of that length is excluded: the set of lengths and first
// letters settles most names at once (inline, where the name is at hand);
// the others are compared with the names of their slot only.
inline int x_ExcludedLen(const wxfeCtxT *ctx, const char *name, size_t nl)
{
    const uint32_t c0 = wxferspFold(name[0]);
    const uint32_t slot = wxferspNameSlot(c0, nl);
    if (!(ctx->excludedBits & (uint64_t{1} << slot))) return 0;
    return x_ExcludedInSlot(ctx, name, nl, c0, slot);
}
}  // namespace

void wxferspExcludeLen(wxfeCtxT *ctx, const char *name, size_t nl)
{
    if (x_ExcludedLen(ctx, name, nl) || ctx->nExcluded >= wxfeMaxExcluded) return;
    wxferspExcludeAt(ctx, name, nl, wxferspNameSlot(wxferspFold(name[0]), nl));
}

int wxferspIsExcluded(const wxfeCtxT *ctx, const char *name) { return x_ExcludedLen(ctx, name, strlen(name)); }

int64_t wxferspGetContentLength(const wxcaRespT *resp)
{
    const char *v = resp ? wxcaRespFindHeader(resp, "Content-Length") : nullptr;
    if (!v) return -1;
    char *end = nullptr;
    const long long n = strtoll(v, &end, 10);
    return end && end != v && n >= 0 ? n : -1;
}

namespace {
// Appends "name: value\r\n" at p; the end of what was written.
char *x_PutHeader(char *p, const char *name, size_t nl, const char *value, size_t vl)
{
    memcpy(p, name, nl);
    p += nl;
    *p++ = ':';
    *p++ = ' ';
    memcpy(p, value, vl);
    p += vl;
    *p++ = '\r';
    *p++ = '\n';
    return p;
}
// The headers whose choice and lengths the sizing pass keeps for the
// writing pass (of the response, and the local ones); a longer list is
// decided and measured again for the rest.
const uint32_t kKept = 64;
struct x_HdrLen {
    uint32_t name;
    uint32_t value;   // UINT32_MAX: left out
};

// Whether the local set holds a header of the name (nl bytes): a local
// header replaces the response's header of the same name, except
// Set-Cookie: each of those is a cookie of its own, and one the cache adds
// stands beside the origin's.  With the lengths of all the local
// names at hand (lens, one per name; else null) only a name of the same
// length is compared.
int x_LocalHas(const wxcaRespT *lcl, const char *name, size_t nl, const x_HdrLen *lens)
{
    if (!lcl) return 0;
    const uint32_t c0 = wxferspFold(name[0]);
    if (nl == 10 && c0 == 's' && strcasecmp(name, "Set-Cookie") == 0) return 0;
    uint32_t i = 0;
    for (const wxcaHdrT *h = lcl->pFirst; h; h = h->pNext, ++i)
        if ((!lens || lens[i].name == nl) && wxferspFold(h->pName[0]) == c0 && strcasecmp(h->pName, name) == 0)
            return 1;
    return 0;
}
}  // namespace

int wxferspBuildHeaders(wxfeCtxT *ctx, const wxcaRespT *resp)
{
    // A status set in the local header set (a partial answer) stands in
    // for the response's own.
    const wxcaRespT *lcl = ctx->localHeaders;
    const uint32_t status = lcl && lcl->status ? lcl->status : resp->status;
    const char *phrase = lcl && lcl->status ? lcl->pReason : resp->pReason;
    if (!phrase) phrase = "";
    const size_t pl = strlen(phrase);
    x_HdrLen kept[kKept];
    uint32_t k = 0;
    uint64_t len = 9 + 4 + pl + 2 + 2;
    // The local names' lengths and first letters, as for the exclusions:
    // a response header that no local name can match is not looked for.
    // Their lengths are kept for the writing pass as well.
    uint64_t localBits = 0;
    x_HdrLen localKept[kKept];
    uint32_t l = 0;
    for (const wxcaHdrT *h = lcl ? lcl->pFirst : nullptr; h; h = h->pNext, ++l) {
        const size_t nl = strlen(h->pName);
        const size_t vl = strlen(h->pValue);
        localBits |= x_NameBit(wxferspFold(h->pName[0]), nl);
        len += nl + 2 + vl + 2;
        if (l < kKept) localKept[l] = {static_cast<uint32_t>(nl), static_cast<uint32_t>(vl)};
    }
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext, ++k) {
        const size_t nl = strlen(h->pName);
        const int in = !x_ExcludedLen(ctx, h->pName, nl) &&
                       !((localBits & x_NameBit(wxferspFold(h->pName[0]), nl)) &&
                         x_LocalHas(lcl, h->pName, nl, l <= kKept ? localKept : nullptr));
        const size_t vl = in ? strlen(h->pValue) : 0;
        if (in) len += nl + 2 + vl + 2;
        if (k < kKept) kept[k] = {static_cast<uint32_t>(nl), in ? static_cast<uint32_t>(vl) : UINT32_MAX};
    }
    char *buf = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(len + 1), nullptr, WXMM_COMMENT));
    if (!buf) return 3;
    // "HTTP/1.1 200 OK\r\n": the status as three digits.
    char *p = buf;
    memcpy(p, "HTTP/1.1 ", 9);
    p += 9;
    const uint32_t st = status % 1000u;
    *p++ = static_cast<char>('0' + st / 100);
    *p++ = static_cast<char>('0' + st / 10 % 10);
    *p++ = static_cast<char>('0' + st % 10);
    *p++ = ' ';
    memcpy(p, phrase, pl);
    p += pl;
    *p++ = '\r';
    *p++ = '\n';
    k = 0;
    for (const wxcaHdrT *h = resp->pFirst; h; h = h->pNext, ++k) {
        if (k < kKept) {
            if (kept[k].value == UINT32_MAX) continue;
            p = x_PutHeader(p, h->pName, kept[k].name, h->pValue, kept[k].value);
        } else {
            const size_t nl = strlen(h->pName);
            if (!x_ExcludedLen(ctx, h->pName, nl) && !x_LocalHas(lcl, h->pName, nl, l <= kKept ? localKept : nullptr))
                p = x_PutHeader(p, h->pName, nl, h->pValue, strlen(h->pValue));
        }
    }
    l = 0;
    for (const wxcaHdrT *h = lcl ? lcl->pFirst : nullptr; h; h = h->pNext, ++l) {
        if (l < kKept)
            p = x_PutHeader(p, h->pName, localKept[l].name, h->pValue, localKept[l].value);
        else
            p = x_PutHeader(p, h->pName, strlen(h->pName), h->pValue, strlen(h->pValue));
    }
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    ctx->respHdrBuf = buf;
    ctx->respHdrLen = static_cast<uint32_t>(p - buf);
    return 0;
}
