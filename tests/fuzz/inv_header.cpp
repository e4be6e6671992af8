// libFuzzer target of the Tavrin-Marlpost-Invalidate response header, the
// road by which an origin asks for invalidations: the input's lines are
// the values of that many header lines of one response, read by the
// response parser into groups of selectors.  A header that is refused
// leaves no group; an accepted one gives groups whose every selector is a
// non-empty text: a single URI, or a directory ending in "/" or a key,
// followed by keys, as the header's grammar allows; the response's
// own record of it is given back whole.  No input may leave a memory
// context behind.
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

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    globalCfg.security = &g_sec;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    wxhtresInit();
}

void x_Check(const wxhtresT *r)
{
    uint32_t synchronous = 2;
    const wxhtresInvGroupT *g = wxhtresGetInvGroups(r, &synchronous);
    if (synchronous > 1) abort();
    if (wxhtresDv(r)->invMalformed && g) abort();
    for (; g; g = g->next) {
        const wxhtresInvItemT *first = g->first;
        if (!first || !g->last) abort();
        if (first->kind == WXHT_INV_URI && first->next) abort();   // a URI stands alone
        for (const wxhtresInvItemT *it = first; it; it = it->next) {
            if (it->kind > WXHT_INV_S_KEY) abort();
            if (it != first && it->kind != WXHT_INV_S_KEY) abort();   // only keys join a group
            if (!it->value.ptr || it->value.len == 0) abort();
            if (it->kind == WXHT_INV_URI_DIR && it->value.ptr[it->value.len - 1] != '/') abort();
            if (!it->next && it != g->last) abort();
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384) return 0;
    x_Init();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    const std::string in(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0, lines = 0; at <= in.size() && lines < 4; ++lines) {
        size_t e = in.find('\n', at);
        if (e == std::string::npos) e = in.size();
        std::string v = in.substr(at, e - at);
        for (char &c : v)
            if (c == '\r' || c == '\0') c = ' ';
        head += "Tavrin-Marlpost-Invalidate: " + v + "\r\n";
        at = e + 1;
    }
    head += "\r\n";
    return FuzzWithoutLostContexts([&] {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        wxhtresT *r = wxhtresNew(ctx);
        // Exactly the head's bytes, so that a read past them is seen.
        char *copy = static_cast<char *>(malloc(head.size()));
        memcpy(copy, head.data(), head.size());
        const int rc = wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, copy, static_cast<uint32_t>(head.size()));
        if (rc == 0) x_Check(r);
        wxhtresDiscardInvRspHdr(r);
        if (wxhtresGetInvGroups(r, nullptr)) abort();
        free(copy);
        wxhtresDelete(r);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    });
}
