// Fuzz target of ESI parsing: the input's first byte picks the body's
// bucket size and whether the response is a VODE inline one; the rest is
// the body, parsed through the server's entry (ESI_Parse over a brigade),
// read as an environment document and for older cache tags too, and
// stripped of its markup as a page that does not parse is.
#include <cstddef>
#include <cstdint>

#include "esi/ppc.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
bool x_Started()
{
    wxmmInit();
    wxstrInit();
    Utl_HashInit();
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    return true;
}

void x_One(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return;
    const uint8_t mode = data[0];
    const char *body = reinterpret_cast<const char *>(data + 1);
    const uint32_t len = static_cast<uint32_t>(size - 1);
    const uint32_t bucket = 1 + (mode & 0x3f);

    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxbrBrigadeT *brigade = wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 4, 0, WXMM_COMMENT);
    if (len) wxbrAppendStringToBrigadeF(globalBrigadeCtx, ctx, brigade, body, len, bucket, 0);

    PPC_TreeStore store;
    PPC_TreeStoreInit(&store);
    PPC_FetchView fetch{};
    fetch.status = (mode & 0x80) ? 302 : 200;
    fetch.features = (mode & 0x40) ? 0x4 : 0;
    fetch.vodeInline = (mode & 0x40) ? 1 : 0;
    fetch.location = "/moved";
    fetch.locationLen = 6;
    fetch.store = &store;
    fetch.memCtx = fetch.bodyCtx = ctx;
    fetch.body = brigade;
    (void)ESI_Parse(&fetch);

    // VODE extraction replaces the fetched body: read what the parse left.
    PPC_Input in;
    PPC_InputInit(&in, ctx);
    (void)PPC_InputFromBrigade(&in, fetch.body);
    PPC_TreeStore env;
    PPC_TreeStoreInit(&env);
    if (lmdParse(&env, &in, ctx) == 0) (void)lmdFindEntry("a", &env);
    PPC_TreeStore tags;
    PPC_TreeStoreInit(&tags);
    PPC_SessionSet none{};
    (void)PPC_Parse(&tags, &in, in.total, &none, ctx);
    // What is kept lies inside the body, in order, without overlaps.
    struct Kept {
        int32_t total, at;
    } kept = {in.total, 0};
    (void)PPC_StripMarkup(&in, ctx, [](void *arg, int32_t offset, int32_t n) {
        Kept *k = static_cast<Kept *>(arg);
        if (offset < k->at || n <= 0 || offset + n > k->total) __builtin_trap();
        k->at = offset + n;
    }, &kept);

    // The body's buffer records live in the shared brigade context, not in
    // ctx: the brigade goes back there, as the server's clean-up does.
    if (fetch.body) wxbrDestroyBrigadeF(globalBrigadeCtx, fetch.body, 0, WXMM_COMMENT);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = x_Started();
    (void)started;
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
