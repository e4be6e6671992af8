// libFuzzer target of the addresses the statistics port's query and group
// pages take from the network: the input is a page address as a client
// sends it ("/stats_query?table=...&expr=\"...\"", "/stats_mgr<n>..."),
// percent-decoded, split at its table and expression markers and rendered
// over the built catalogue into a report buffer whose size the first byte
// picks.  No crash, no write past the buffer, the report always
// terminated, no lost context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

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
}

// Report buffers from the smallest that holds a page head to the size the
// port uses.
const uint32_t kSizes[] = {200, 1024, 38300, 65496};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    if (size < 1 || size > 8192) return 0;
    return FuzzWithoutLostContexts([&] {
        const uint32_t cap = kSizes[data[0] % 4];
        // The address as its own block, so a read past it is seen.
        std::vector<char> uri(data + 1, data + size);
        const wxsmTxT t{uri.size(), uri.empty() ? nullptr : uri.data()};
        (void)wxsmStatsGetGroupUrlNum(uri.empty() ? "" : uri.data(), static_cast<uint32_t>(uri.size()));
        // The buffer is exactly the capacity given: one byte more written
        // is a heap overflow.
        std::vector<char> buf(cap);
        uint32_t len = 0;
        const char *out = wxsmQueryStats(buf.data(), cap, &len, &t);
        if (out == buf.data()) {
            if (len >= cap || buf[cap - 1] != '\0') abort();
        } else if (len != 0 || !out || out[0] != '\0') {
            abort();
        }
    });
}
