// The ring of the last ten invalidation requests: written on the
// MainService thread by every completed execution, read by the display
// pass on whichever thread shows statistics.  Under ThreadSanitizer the
// two must not race; everywhere, every row the pass shows is one whole
// request, newest first.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "invalidation/wxiv_int.h"
#include "statistics/wxsm.h"

namespace {

// Request i is written with every field i (its start time 1000 + i).
void Complete(uint64_t i) { wxivcoreUpdateLastNStats_x(1000 + i, i, i, i, i, i, i); }

// Whether every shown row is whole and the rows are newest first; the
// number of shown rows into *shown.
bool RowsAreWhole(const wxivLastNStatsX *rows, int *shown)
{
    *shown = 0;
    uint64_t newer = UINT64_MAX;
    for (int r = 0; r < 10; ++r) {
        const wxivLastNStatsX &row = rows[r];
        if (row.StartTimeStamp.nBufferLen == 0) break;
        const uint64_t v = wxsmStatGet(row.NumDisjuncts.curSinceReset);
        for (const GStatsT *s : {&row.ParseTime, &row.ExecTime, &row.TotalTime, &row.NumChunks, &row.NumEntriesInv})
            if (wxsmStatGet(s->curSinceReset) != v) return false;
        if (v >= newer) return false;
        newer = v;
        ++*shown;
    }
    return true;
}

TEST(WxivLastNStats, WriterAndDisplayPassOnTwoThreads)
{
    wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    wxsmRootBlk_p.store(root, std::memory_order_release);
    const wxivLastNStatsX *rows = wxsmRow_wxivLastNStatsX(root);
    ASSERT_NE(rows, nullptr);

    constexpr uint64_t kRequests = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> torn{0}, passes{0};
    std::thread reader([&] {
        while (!done.load()) {
            // A page or a monitoring pull: the pass, then the rows read
            // under the statistics lock as the pages read them.
            (void)wxsmExecuteFormat();
            wxsmStatsLock();
            int shown = 0;
            if (!RowsAreWhole(rows, &shown)) ++torn;
            wxsmStatsUnlock();
            ++passes;
        }
    });
    for (uint64_t i = 1; i <= kRequests; ++i) Complete(i);
    // A few passes after the last write.
    const uint64_t seen = passes.load();
    while (passes.load() < seen + 2) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);

    // The ten newest, newest first.
    ASSERT_EQ(wxsmExecuteFormat(), 0);
    int shown = 0;
    EXPECT_TRUE(RowsAreWhole(rows, &shown));
    EXPECT_EQ(shown, 10);
    EXPECT_EQ(wxsmStatGet(rows[0].NumDisjuncts.curSinceReset), kRequests);
    EXPECT_EQ(wxsmStatGet(rows[9].NumDisjuncts.curSinceReset), kRequests - 9);
}

}  // namespace
