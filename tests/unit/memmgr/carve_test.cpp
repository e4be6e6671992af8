// Refills by system allocation: blocks cut from the allocation only when
// handed out, so that a refill makes nothing resident by itself.
#include <cstdio>
#include <cstring>
#include <set>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_child.h"
#include "mm_test_util.h"

namespace {

// A queue made with many blocks at once holds them all from the start,
// yet none is resident until it is handed out and written; then every
// block serves, each once, and every count balances.
TEST(MemCarve, ARefillMakesResidentOnlyTheBlocksHandedOut)
{
    InFreshProcess([] {
        LevelGuard::Below();
        constexpr uint32_t kBlocks = 512, kSize = 16384;
        const uint64_t rss0 = ResidentBytes();
        CHILD_CHECK(rss0 > 0);
        // (Several system allocations: each is at most four megabytes.)
        wxmmFreeQue *q = wxmmfqCreatePermanentFreeQue(kSize, kBlocks);
        CHILD_CHECK(q != nullptr);
        const uint64_t rss1 = ResidentBytes(), mallocs = sysMallocCnt_wxmmg.load();
        CHILD_CHECK(QueStats(q).allocCnt >= kBlocks);
        CHILD_CHECK_EQ(FreeCount(q), QueStats(q).allocCnt);
        CHILD_CHECK_EQ(ListLength(q), FreeCount(q));
        // Eight megabytes the queue holds; linked one by one they would
        // have made a page of every block resident (two megabytes).
        if (rss1 > rss0 + 256 * 1024) {
            fprintf(stderr, "resident %llu -> %llu after the refill\n", static_cast<unsigned long long>(rss0),
                    static_cast<unsigned long long>(rss1));
            _exit(3);
        }
        std::vector<void *> held;
        std::set<void *> seen;
        const uint64_t all = FreeCount(q);
        for (uint64_t i = 0; i < all; ++i) {
            void *b = wxmmfqGetBlkFromQue(q);
            CHILD_CHECK(reinterpret_cast<uintptr_t>(b) % kSize == 0);
            CHILD_CHECK(seen.insert(b).second);
            memset(b, static_cast<int>(i & 0xff), kSize);
            held.push_back(b);
        }
        CHILD_CHECK_EQ(sysMallocCnt_wxmmg.load(), mallocs);
        CHILD_CHECK_EQ(FreeCount(q), 0u);
        CHILD_CHECK_EQ(ListLength(q), 0u);
        // Written whole, they are resident now.
        CHILD_CHECK(ResidentBytes() >= rss1 + all * kSize * 9 / 10);
        for (uint64_t i = 0; i < all; ++i) CHILD_CHECK(static_cast<unsigned char *>(held[i])[kSize - 1] == (i & 0xff));
        Refund(q, held);
        CHILD_CHECK_EQ(FreeCount(q), all);
        CHILD_CHECK_EQ(ListLength(q), all);
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, 0u);
    });
}

// A refill asked for while blocks of the last one are still uncut keeps
// them uncut: the new allocation waits behind them, and every block of
// both is handed out once.
TEST(MemCarve, ARefillBesideUncutBlocksKeepsThemAll)
{
    LevelGuard guard;
    LevelGuard::Below();
    struct Case {
        uint32_t size;
        uint32_t refills;
    } cases[] = {{512, 2}, {4096, 3}, {32768, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        wxmmFreeQue *q = wxmmfqFindQue(c.size);
        ASSERT_NE(q, nullptr);
        std::vector<void *> drained = Drain(q);
        ASSERT_EQ(FreeCount(q), 0u);
        uint64_t added = 0;
        for (uint32_t r = 0; r < c.refills; ++r) added += wxmmfqPopulateQueByMalloc(q);
        EXPECT_EQ(FreeCount(q), added);
        EXPECT_EQ(ListLength(q), added);
        EXPECT_EQ(UncutCount(q), added);
        std::vector<void *> all = Drain(q);
        EXPECT_EQ(all.size(), added);
        EXPECT_EQ(std::set<void *>(all.begin(), all.end()).size(), added);
        for (void *b : all) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.size, 0u);
        Refund(q, all);
        EXPECT_EQ(ListLength(q), FreeCount(q));
        Refund(q, drained);
    }
}

// Cut lazily, a refill's blocks still come in the order of a list onto
// which all were pushed at the refill: the highest first and down through
// memory, with a block given back coming again before any uncut one, and
// the allocation made last before those of an earlier refill.
TEST(MemCarve, UncutBlocksComeInTheListsOrder)
{
    LevelGuard guard;
    LevelGuard::Below();
    for (uint32_t size : {64u, 8192u}) {
        SCOPED_TRACE(size);
        wxmmFreeQue *q = wxmmfqFindQue(size);
        ASSERT_NE(q, nullptr);
        std::vector<void *> drained = Drain(q);
        const uint64_t first = wxmmfqPopulateQueByMalloc(q);
        const uint64_t second = wxmmfqPopulateQueByMalloc(q);
        ASSERT_GE(first, 3u);
        ASSERT_GE(second, 3u);
        std::vector<char *> got;
        for (uint64_t i = 0; i < second; ++i) got.push_back(static_cast<char *>(wxmmfqGetBlkFromQue(q)));
        for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] - size);
        // One back: it comes before the uncut blocks of the first refill.
        wxmmfqReturnBlkToQue(q, got.back());
        EXPECT_EQ(wxmmfqGetBlkFromQue(q), got.back());
        std::vector<char *> rest;
        for (uint64_t i = 0; i < first; ++i) rest.push_back(static_cast<char *>(wxmmfqGetBlkFromQue(q)));
        for (size_t i = 1; i < rest.size(); ++i) EXPECT_EQ(rest[i], rest[i - 1] - size);
        EXPECT_EQ(UncutCount(q), 0u);
        EXPECT_EQ(FreeCount(q), 0u);
        std::vector<void *> all(got.begin(), got.end());
        all.insert(all.end(), rest.begin(), rest.end());
        Refund(q, all);
        Refund(q, drained);
    }
}

// The permanent connection queues are filled for the preallocated share
// of the connections: the default share only as far as a small part of
// the maximum allows, a share the configuration gives as given.
TEST(MemCarve, AGivenPreallocatedShareIsFilledWhole)
{
    struct Row {
        uint32_t pct, set;
        uint64_t atLeast, below;   // blocks in the connection-record queue
    } rows[] = {
        {60, 0, 1, 100},     // 360 wanted, about 58 fit in 1/256 of 500 MB
        {60, 1, 360, 2000},
        {100, 1, 600, 2000},
        {0, 1, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.pct << "% set " << row.set);
        InFreshProcess([&] {
            wxmmCfg_wxmmg.pctMaxConnectionsPreallocated = row.pct;
            wxmmCfg_wxmmg.pctMaxConnectionsPreallocatedSet = row.set;
            wxmmInitWithConfig();
            CHILD_CHECK(pConnectCtxFreeQue_wxmmg != nullptr);
            const uint64_t n = FreeCount(pConnectCtxFreeQue_wxmmg);
            CHILD_CHECK(n >= row.atLeast);
            CHILD_CHECK(n < row.below);
            CHILD_CHECK(FreeCount(pRequestSegFreeQue_wxmmg) >= row.atLeast);
        });
    }
}

}  // namespace
