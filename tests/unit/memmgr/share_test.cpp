// What threads keep to themselves until it is needed: the contexts they
// make and free, counted in their own shares while the statistics fold
// runs, and the places of the context records they reuse.
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "memmgr/wxmm_int.h"
#include "mm_child.h"
#include "mm_test_util.h"
#include "statistics/wxsm.h"

namespace {

wxsmRootBlkT *PublishRoot()
{
    wxsmInitWithConfig();
    return wxsmRootBlk_p.load();
}

// While the statistics fold runs, threads count the contexts they make
// and free in shares of their own.  The manager's figure of a usage row
// is exact whenever it is read; the row itself holds every context once
// a fold has taken the shares, and again after the threads have ended;
// the highest number alive at once is reached, and not passed.
TEST(MemShare, ContextsCountedInThreadSharesKeepTheRowExact)
{
    InFreshProcess([] {
        wxsmRootBlkT *root = PublishRoot();
        wxmmStatsFoldThreads(1);
        const wxmmUsageStatsX &cat = wxsmRow_wxmmUsageStatsX(root)[wxmmUsageRequest];
        const wxmmUsageRow &shared = wxmmUsageRows_wxmmg[wxmmUsageRequest];
        auto alive = [] {
            const wxmmUsageRow r = UsageRow(wxmmUsageRequest);
            return r.ctxTot - r.ctxFreeTot;
        };
        struct Case {
            uint32_t threads;
            uint32_t each;
        } cases[] = {{1, 5}, {1, 40}, {4, 10}, {4, 40}};
        for (const Case &c : cases) {
            const uint64_t before = alive();
            const uint64_t peak = before + c.threads * c.each;
            const uint64_t maxBefore = cat.ctxTotMax.curSinceReset;
            std::latch made(c.threads), checked(1);
            std::vector<std::thread> ts;
            for (uint32_t t = 0; t < c.threads; ++t)
                ts.emplace_back([&] {
                    std::vector<wxmmCtx *> v;
                    for (uint32_t i = 0; i < c.each; ++i) {
                        v.push_back(i % 2 ? wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT)
                                          : wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT));
                        wxmmMallocF(v.back(), 100, nullptr, WXMM_COMMENT);
                    }
                    made.count_down();
                    checked.wait();
                    for (wxmmCtx *x : v) wxmmFreeCtxF(x, 0, WXMM_COMMENT);
                });
            made.wait();
            CHILD_CHECK_EQ(alive(), peak);
            wxmmStatsFoldThreads(1);
            CHILD_CHECK_EQ(shared.ctxTot - shared.ctxFreeTot, peak);
            CHILD_CHECK_EQ(cat.ctxTot.curSinceReset - cat.ctxFreeTot.curSinceReset, peak);
            CHILD_CHECK(shared.ctxTotMax >= peak);
            CHILD_CHECK(cat.ctxTotMax.curSinceReset >= peak);
            // While they were made no thread had more freed than made: no
            // share could make the row count more than were alive.
            CHILD_CHECK(cat.ctxTotMax.curSinceReset <= (maxBefore > peak ? maxBefore : peak));
            checked.count_down();
            for (std::thread &t : ts) t.join();
            CHILD_CHECK_EQ(alive(), before);
            CHILD_CHECK_EQ(shared.ctxTot - shared.ctxFreeTot, before);
            wxmmStatsFoldThreads(1);
            CHILD_CHECK_EQ(cat.ctxTot.curSinceReset - cat.ctxFreeTot.curSinceReset, before);
        }
        wxmmStatsFoldThreads(0);
    });
}

// A context made and freed after another on the same thread reuses the
// thread's own record without changing the shared count of records
// waiting, which stays within its bound; the thread's end gives its
// records and places back.
TEST(MemShare, AContextPerRequestLeavesTheRecordCountAlone)
{
    wxmmShutdown();
    ASSERT_EQ(wxmmCtxQueLen.load(), 0u);
    struct Case {
        uint32_t inFlight;  // contexts a thread holds at once
    } cases[] = {{1}, {2}, {3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inFlight);
        std::thread t([&] {
            std::vector<wxmmCtx *> v;
            for (uint32_t i = 0; i < 4; ++i) v.push_back(wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT));
            for (wxmmCtx *x : v) wxmmFreeCtxF(x, 0, WXMM_COMMENT);
            v.clear();
            for (uint32_t i = 0; i + 1 < c.inFlight; ++i)
                v.push_back(wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT));
            wxmmCtx *first = wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT);
            wxmmFreeCtxF(first, 0, WXMM_COMMENT);
            const uint32_t listed = wxmmCtxQueLen.load();
            const uint64_t made = UsageRow(wxmmUsageCtxBlocks).mallocTot;
            for (int i = 0; i < 200; ++i) {
                wxmmCtx *x = wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT);
                EXPECT_EQ(wxmmCtxQueLen.load(), listed);
                wxmmFreeCtxF(x, 0, WXMM_COMMENT);
                EXPECT_EQ(wxmmCtxQueLen.load(), listed);
            }
            EXPECT_LE(listed, wxmmCtxQueMax);
            EXPECT_EQ(UsageRow(wxmmUsageCtxBlocks).mallocTot, made);
            for (wxmmCtx *x : v) wxmmFreeCtxF(x, 0, WXMM_COMMENT);
        });
        t.join();
        EXPECT_EQ(wxmmCtxQueLen.load(), 0u);
    }
}

}  // namespace
