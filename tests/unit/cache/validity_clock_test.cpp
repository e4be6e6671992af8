// The validity of a version while the statistics clock ticks on its own
// thread: a version whose removal tick comes between the garbage test's
// reading of the clock and the validity's own has no validity left (it
// used to end the process with an assertion).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cache_env.h"
#include "heuristics/heuristics.h"

namespace {

TEST(ValidityClock, RemovalReachedBetweenTheTwoReadingsOfTheClock)
{
    TestKey key("clk", "/tick");
    wxcaInsertParamsT p = Params();
    wxcaDocT *doc = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&key, wxpoKeyPlain, &p, &doc), 0);
    wxcaDocBufListT *l = NewList(100, 1500, 2000);
    ASSERT_EQ(wxcaLinkBufferList(doc, nullptr, l), 0);
    Cache_EndRecordingInvs(doc);
    wxcaReleaseUpdate(doc, wxcaFillNewBody);
    // The clock flips between the tick before removal and removal itself.
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            SetTick(1999);
            SetTick(2000);
        }
    });
    int outside = 0;
    for (int i = 0; i < 200000; ++i) {
        const double v = Heuristics_CalculateValidity(doc, doc->pDocVersionList, -1, -1);
        outside += v < 0.0 || v > 10.0;
    }
    stop = true;
    clock.join();
    EXPECT_EQ(outside, 0);
    SetTick(1000);
    const int64_t b = static_cast<int64_t>(wxcakeyHashBasicKey(&key) % wxcaGetNumHashBuckets());
    Cache_Delete_Bucket_x(doc, nullptr, wxcaGetBucketHead(static_cast<uint64_t>(b)));
}

}  // namespace
