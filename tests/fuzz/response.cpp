// libFuzzer target of the response parsers: the bytes are a response head
// fed to wxhtresFromBuffer as the origin side feeds a connection's bytes
// (whole, then again in two pieces split where the first byte says), and
// the body after the head is de-chunked with wxhtresNetParseChunkLength
// the same two ways.  The results must agree; a parsed response's values
// are read, written back, duplicated and edited; no input may leave a
// memory context behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT           g_sec;
XMLCfg_GlobalCachingRulesT g_rules;
XMLCfg_SearchKeyOptionsT   g_keys;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.enableOutboundIcc = 1;
    globalCfg.security = &g_sec;
    g_keys.enable = 1;
    g_keys.maxSearchKeysPerDoc = 4;
    g_rules.searchKeyOptions = &g_keys;
    globalCfg.globalCachingRules = &g_rules;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    wxhtresInit();
}

// The head fed in pieces ending at the given offsets; the result and the
// bytes of the head taken.
int x_Head(wxhtresT *r, const char *data, size_t size, const std::vector<size_t> &ends, size_t *taken)
{
    std::string pending;
    size_t at = 0;
    int res = 512;
    for (size_t e : ends) {
        if (e <= at) continue;
        pending.append(data + at, e - at);
        at = e;
        // A copy of exactly the bytes, so that a read past the end is seen.
        char *copy = static_cast<char *>(malloc(pending.size()));
        memcpy(copy, pending.data(), pending.size());
        res = wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, copy, static_cast<uint32_t>(pending.size()));
        free(copy);
        if (res != 512) break;
        pending.erase(0, pending.size() - wxhtresGetUnprocessedLength(r));
    }
    *taken = res == 0 ? at - wxhtresGetUnprocessedLength(r) : 0;
    return res;
}

// A chunked body de-chunked as the origin side does, over the pieces: the
// result (0 at the last chunk, 519 when the bytes ran out, 520, 521, or -1
// for a size line that does not fit the carry buffer) and the chunk sizes.
int x_Body(const char *data, size_t size, const std::vector<size_t> &ends, std::vector<int64_t> *sizes)
{
    char carry[256];
    uint32_t carried = 0;
    int64_t skip = 0;
    size_t at = 0;
    for (size_t e : ends) {
        if (e <= at) continue;
        size_t len = e - at;
        char *piece = static_cast<char *>(malloc(len));
        memcpy(piece, data + at, len);
        size_t pos = 0;
        int r = 519;
        while (pos < len) {
            if (skip) {
                size_t n = static_cast<size_t>(skip) < len - pos ? static_cast<size_t>(skip) : len - pos;
                skip -= static_cast<int64_t>(n);
                pos += n;
                continue;
            }
            int64_t cs = 0;
            uint32_t line = 0;
            r = wxhtresNetParseChunkLength(&cs, piece + pos, static_cast<uint32_t>(len - pos), &line, carry, carried);
            if (r == 519) {
                if (carried + (len - pos) >= sizeof carry) {
                    free(piece);
                    return -1;
                }
                memcpy(carry + carried, piece + pos, len - pos);
                carried += static_cast<uint32_t>(len - pos);
                pos = len;
                continue;
            }
            if (r != 0) {
                free(piece);
                return r;
            }
            sizes->push_back(cs);
            if (cs == 0) {
                free(piece);
                return 0;
            }
            pos += line >= carried ? line - carried : 0;
            carried = 0;
            skip = cs + 2;
        }
        free(piece);
        at = e;
    }
    return 519;
}

void x_Read(wxhtresT *r, wxmmCtx *ctx)
{
    int64_t t = 0;
    uint32_t u = 0, n = 0;
    const wxtx *cs = nullptr, *mt = nullptr;
    wxhtresGetContentType(r, &cs, &mt);
    wxhtresContentTypeIsHTML(r);
    wxhtresGetExpires(r, &t);
    wxhtresGetLastModified(r, &t);
    int64_t maxAge = 0;
    wxhtresGetCacheControlMaxAge(r, &maxAge);
    wxhtresGetXTavrinCache(r, &u);
    wxhtresGetValidETag(r);
    wxhtresKeepAliveOK(r);
    for (wxhtresCookieT *c = wxhtresLookupSetCookie(r, nullptr); c; c = wxhtresCookieGetNext(c))
        if (c->inUse) wxhtresGetCookieExpiresTime(c);
    wxhtresGetSurrogateControlFeatures(r);
    wxhtresSurrogateControlValueToBuffer(r, ctx, &n);
    wxhtresSurrogateControlValueToBufferNoCache(r, ctx, &n);
    int32_t kind = 1;
    iccResponseProcess(r, &kind, nullptr);
    wxhtresT *dup = wxhtresNew(ctx);
    wxhtresDuplicate(dup, r);
    wxhtlclT *lcl = wxhtresNewLocalHeaders(ctx);
    wxhtresCookieT *c = wxhtresLookupSetCookie(r, nullptr);
    if (c) wxhtresCopySetCookieLocal(lcl, c);
    wxhtresToBuffer(ctx, r, lcl, "X: y\r\n", &n);
    wxhtresRemoveVodeInline(r);
    wxhtresSearchKeyT *k = wxhtresGetSurrogateKeySearchKeyByHeader(r);
    if (k) {
        wxtx key = *wxhtresSearchKeyGetKey(k);
        wxhtresDeleteSingleSearchKey(r, &key);
    }
    wxhtresToBuffer(ctx, r, nullptr, nullptr, &n);
    wxhtresDiscardInvRspHdr(r);
    wxhtresDelete(dup);
}

void x_One(const uint8_t *bytes, size_t size)
{
    if (size < 2 || size > 65536) return;
    size_t cut = 1 + bytes[0] % size;
    const char *data = reinterpret_cast<const char *>(bytes) + 1;
    size -= 1;
    if (cut > size) cut = size;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtresT *whole = wxhtresNew(ctx);
    wxhtresT *split = wxhtresNew(ctx);
    size_t t1 = 0, t2 = 0;
    int r1 = x_Head(whole, data, size, {size}, &t1);
    int r2 = x_Head(split, data, size, {cut, size}, &t2);
    if (r1 != r2 || t1 != t2 || whole->status != split->status) abort();
    if (r1 == 0 && (wxhtresDv(whole)->bIsChunked != wxhtresDv(split)->bIsChunked || wxhtresGetContentLength(whole) !=
                    wxhtresGetContentLength(split) || wxhtresGetOriginalHeaderLength(whole) != t1))
        abort();
    if (r1 == 0) {
        const char *body = data + t1;
        size_t bl = size - t1;
        std::vector<int64_t> s1, s2;
        int b1 = x_Body(body, bl, {bl}, &s1);
        int b2 = x_Body(body, bl, {cut < bl ? cut : bl, bl}, &s2);
        if (b1 != b2 || s1 != s2) abort();
        x_Read(whole, ctx);
    }
    // Both records, parsed or refused, may hold an invalidation header's
    // context of their own beside the request's.
    wxhtresDelete(whole);
    wxhtresDelete(split);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(bytes, size); });
}
