// libFuzzer target of the XML statistics protocol: the input is a posted
// MQSTATS document, as the statistics port receives it from the network.
// It is stepped through the request engine to its answer over the real
// catalogue and a small cache holding a few documents: no crash, no read
// outside the text, the semaphore given back and no lost context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache/wxca.h"
#include "fiber/async.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "stored_resp.h"

namespace {

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxsmInitWithConfig();
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    Semaphore_Init(&statsSemaphore, 1, 15);
    (void)Cache_Initialize();
    // A few documents for the URL statistics and caching-rule groups.
    for (int i = 0; i < 4; ++i) {
        static char site[] = "www.a.com:80";
        static char uris[4][8] = {"/a", "/b?x=1", "/c", "/d"};
        static char get[] = "GET";
        wxcaKeyT key{};
        key.SiteName = wxtx{static_cast<uint32_t>(sizeof site - 1), site};
        key.URI = wxtx{static_cast<uint32_t>(strlen(uris[i])), uris[i]};
        key.Method = wxtx{3, get};
        wxcaInsertParamsT p{};
        p.bucket = -1;
        p.ownerSlot = -1;
        p.cacheReason = 4;
        wxcaDocT *doc = nullptr;
        if (wxcaInsertDocument(&key, 0, &p, &doc) != 0 || !doc) continue;
        wxcaDocBufListT *list = nullptr;
        Cache_DocumentBufferListInit(&list);
        (void)StoredAdd(list->response, "Content-Length", "5");
        wxcaBodyAppend(list, "hello", 5, 4096);
        wxcaSetDocumentTimestamps(list, 0, 0, 0, wxcaNever, wxcaNever);
        (void)wxcaLinkBufferList(doc, nullptr, list);
        wxcaReleaseUpdate(doc, wxcaFillNewBody);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    if (size > 65536) return 0;
    return FuzzWithoutLostContexts([&] {
        // The body as its own block, so a read past it is seen.
        std::vector<char> text(data, data + size);
        wxstStatsReqT req{};
        req.body = text.empty() ? nullptr : text.data();
        req.bodyLen = static_cast<uint32_t>(text.size());
        int32_t st;
        int steps = 0;
        while ((st = Statistics_GetGlobalStats(&req)) == wxstXmlAgain && ++steps < 100000) {}
        if (st != wxstXmlReady) abort();
        wxsurlPickupResult(&req);
        if (!req.text) abort();
        Statistics_EndGlobalStats(&req);
        // Every path gives the semaphore back.
        if (statsSemaphore.units != 1) abort();
    });
}
