// libFuzzer target of the statistics query language: the first byte picks
// the group (GenericStats, the connection rows or the popular-request
// rows, whose statistics are mostly texts), the rest is the query text as
// a page's address or an XML request's SUBSET brings it.  It is compiled
// and, when it compiles, run over three rows of that group: no crash, no
// read outside the rows and the texts, no lost context, bounded time.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {

struct FixtureRows {
    uint32_t group = 0;
    std::vector<char> bytes;
    std::vector<std::string> texts;
    void Make(uint32_t g, uint32_t rows)
    {
        group = g;
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        bytes.assign(static_cast<size_t>(d->rowSize) * rows, 0);
        texts.reserve(64);
        texts.emplace_back("fixture rows");
        for (uint32_t r = 0; r < rows; ++r) {
            auto *h = reinterpret_cast<wxsmGrpHdrT *>(bytes.data() + static_cast<size_t>(d->rowSize) * r);
            h->Nelem = rows;
            h->Descrip = wxsmTxT{texts.front().size(), texts.front().data()};
            h->eGrpType = g;
            for (uint32_t i = 0; i < d->entryCount; ++i) {
                const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                char *at = reinterpret_cast<char *>(h) + e.offset;
                if (e.kind == wxsmKindWXSN || e.kind == wxsmKindWXSB) {
                    if (texts.size() + 1 >= texts.capacity()) continue;
                    texts.push_back("row" + std::to_string(r) + "-" + std::to_string(i));
                    auto *t = reinterpret_cast<GTextT *>(at);
                    t->Buffer = texts.back().data();
                    t->nBufferLen = texts.back().size();
                } else if (e.kind == wxsmKindWXSM || e.kind == wxsmKindWXSR) {
                    reinterpret_cast<GStatsT *>(at)->curSinceReset = (r + 1) * (i + 3);
                }
            }
        }
    }
};

FixtureRows g_rows[3];

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxsmInitWithConfig();
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    g_rows[1].Make(wxsmGrp_ConnStatsX, 3);
    g_rows[2].Make(wxsmGrp_wxcaPopReqX, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    if (size < 1) return 0;
    return FuzzWithoutLostContexts([&] {
        const FixtureRows &rows = g_rows[data[0] % 3];
        const uint32_t group = data[0] % 3 == 0 ? 0u : rows.group;
        // The text as its own block, so a read past it is seen.
        std::vector<char> text(data + 1, data + size);
        wxsmQueryCtxT ctx;
        wxsmQueryInitCtx(&ctx, group);
        const wxsmTxT t{text.size(), text.empty() ? nullptr : text.data()};
        if (wxsmQueryCompile(&ctx, &t) == 0) {
            for (uint32_t r = 0; r < 3; ++r) {
                (void)wxsmQuerySelectRow(&ctx, group ? rows.bytes.data() : nullptr, static_cast<int32_t>(r), r);
                wxsmQueryValueT v;
                (void)wxsmQueryExecute(&ctx, group ? rows.bytes.data() : nullptr, static_cast<int32_t>(r), r, &v);
                if (v.type == wxsmQvText && v.value) {
                    volatile char sink = v.text[0];
                    sink = v.text[v.value - 1];
                    (void)sink;
                }
            }
        }
        wxsmQueryFreeCtx(&ctx);
    });
}
