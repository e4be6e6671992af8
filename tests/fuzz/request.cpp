// libFuzzer target of the request parser: the bytes are fed to
// wxhtreqFromBuffer as the front end feeds a connection's bytes (whole,
// then again in two pieces split where the first byte says), the results
// must agree, and a parsed request's derived forms are computed and the
// request is written for an origin.  A parse over text of the request's
// own (whose clean lines are used in place) must give the same lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT g_sec;
char g_switch[] = "XYZ";

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 512;
    g_sec.maxTotalHeaderSize = 4096;
    g_sec.switchString = g_switch;
    g_sec.switchStringLen = 3;
    globalCfg.security = &g_sec;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
}

int x_Feed(wxhtreqT *r, const uint8_t *data, size_t size, size_t cut, uint32_t *consumed)
{
    std::string pending;
    size_t at = 0, fed = 0;
    size_t ends[2] = {cut, size};
    int res = 512;
    uint32_t len = 0;
    for (size_t e : ends) {
        if (e < at) continue;
        pending.append(reinterpret_cast<const char *>(data) + at, e - at);
        fed += e - at;
        at = e;
        len = static_cast<uint32_t>(pending.size());
        res = wxhtreqFromBuffer(r, pending.data(), &len);
        if (res != 512) break;
        pending.erase(0, pending.size() - len);
    }
    *consumed = res == 0 ? static_cast<uint32_t>(fed - len) : 0;
    return res;
}
}  // namespace

static void x_One(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536) return;
    size_t cut = data[0] % (size + 1);
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *whole = wxhtreqNew(ctx);
    // The parser is handed exactly the bytes: a copy of their own so that a
    // read past the end is seen.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size));
    memcpy(copy, data, size);
    uint32_t len = static_cast<uint32_t>(size);
    int r1 = wxhtreqFromBuffer(whole, reinterpret_cast<const char *>(copy), &len);
    uint32_t c1 = r1 == 0 ? static_cast<uint32_t>(size - len) : 0;
    uint32_t c2 = 0;
    wxhtreqT *split = wxhtreqNew(ctx);
    int r2 = x_Feed(split, copy, size, cut, &c2);
    if (r1 != r2 || c1 != c2) abort();
    // Text of the request's own: the same result and the same lines,
    // whichever of them are kept where they are.
    uint8_t *own = static_cast<uint8_t *>(malloc(size));
    memcpy(own, data, size);
    wxhtreqT *inPlace = wxhtreqNew(ctx);
    uint32_t len3 = static_cast<uint32_t>(size);
    if (wxhtreqFromOwnBuffer(inPlace, reinterpret_cast<char *>(own), &len3) != r1 || len3 != len) abort();
    for (wxhthdrItemT *a = whole->headers.head, *b = inPlace->headers.head; a || b; a = a->next, b = b->next)
        if (!a || !b || a->line.len != b->line.len || memcmp(a->line.ptr, b->line.ptr, a->line.len) != 0 ||
            a->type != b->type || a->name.len != b->name.len || a->value.len != b->value.len ||
            memcmp(a->value.ptr, b->value.ptr, a->value.len) != 0)
            abort();
    if (r1 == 0) {
        wxhtreqGetMethodType(whole);
        wxhtreqGetRelativeURIOnly(whole);
        wxhtreqGetHostName(whole, 0);
        wxhtreqGetNormalizedURI(whole, 2, nullptr);
        wxhtreqGetKeyURI(whole, nullptr);
        int32_t n = 0;
        wxtxParam *cookies = nullptr;
        wxhtreqCollectCookies(whole, &n, &cookies);
        wxhtreqGetUA(whole);
        char user[64];
        wxhtauGetUsername(wxhtreqGetAU(whole, nullptr), user, sizeof user);
        wxhtreqGetSurrogateCapabilityFeatures(whole);
        if (len) {
            wxbrBrigadeT *b = wxhtrpbBrigadeInit(reinterpret_cast<const char *>(copy) + c1, len, 0, ctx);
            wxhtreqSetEntityData(whole, b, len);
            uint32_t bl = 0;
            wxhtreqGetPostBody(whole, &bl);
            wxhtreqGetKeyEntityData(whole, nullptr);
        }
        uint32_t out = 0;
        wxhtreqToBuffer(whole, ctx, 1, 1, 0, 1, 1, &out);
    }
    free(copy);
    free(own);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
