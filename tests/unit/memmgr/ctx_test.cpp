// Memory contexts: allocation sizes, big blocks, resizing, pools, resets,
// the free-context list, fiber scratch memory and preallocated contexts.
#include <atomic>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_test_util.h"

namespace {

TEST(MemCtx, UsageNamesFollowTheTable)
{
    EXPECT_STREQ(wxmmUsageNames[0], "Unknown");
    EXPECT_STREQ(wxmmUsageNames[wxmmUsageDocContents], "DocContents");
    EXPECT_STREQ(wxmmUsageNames[wxmmUsageFiberSimStack], "FiberSimStack");
    EXPECT_STREQ(wxmmUsageNames[wxmmUsageSSL_Session_Cache], "SSL_Session_Cache");
    EXPECT_STREQ(wxmmUsageNames[34], "XML Parse");
    EXPECT_STREQ(wxmmUsageNames[38], "CtxBlocks");
    EXPECT_STREQ(wxmmUsageNames[40], "Temporary");
    EXPECT_EQ(wxmmUsageCount, 41u);
}

struct SizeCase {
    int32_t  len;
    uint32_t classSize;
    uint32_t capacity;
    uint32_t length;
};

TEST(MemCtx, GeneralBlocksFillOneSizeClass)
{
    const SizeCase cases[] = {
        {2008, 2048, 2008, 2008}, {2009, 4096, 4056, 2009}, {2016, 4096, 4056, 2016},
        {0, 64, 24, 1},           {-7, 64, 24, 1},          {24, 64, 24, 24},
        {25, 128, 88, 25},        {100, 256, 216, 100},
    };
    for (const SizeCase &sc : cases) {
        SCOPED_TRACE(sc.len);
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        ASSERT_EQ(wxmmGetCtxHdrSize(ctx), 40u);
        wxmmFreeQue *q = wxmmfqFindQue(sc.classSize);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->blkSize, sc.classSize);
        uint64_t gets = QueStats(q).getCnt;
        EXPECT_EQ(wxmmGetOptimalAllocSizeF(ctx, sc.len), sc.capacity);
        void *p = wxmmMallocF(ctx, sc.len, nullptr, WXMM_COMMENT);
        EXPECT_EQ(QueStats(q).getCnt, gets + 1);
        EXPECT_EQ(Hdr(p)->capacity, sc.capacity);
        EXPECT_EQ(wxmmGetBlkSize(p), sc.length);
        EXPECT_EQ(wxmmGetBlkCtx(p), ctx);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), sc.classSize);
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), sc.length + 40u);
        // The whole class block less the 40-byte header is usable.
        memset(p, 0xA5, sc.capacity);
        // The block sits 40 bytes into a class block; class blocks are
        // aligned to their size when cut from a system allocation, and at
        // least to 32 bytes when coalesced from smaller ones.
        EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 40) % 32, 0u);
        wxmmFreeF(p, WXMM_COMMENT);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 0u);
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 0u);
        EXPECT_EQ(ctx->stats.mallocCnt, 1u);
        EXPECT_EQ(ctx->stats.freeCnt, 1u);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

TEST(MemCtx, StaticContextHasTheShortHeader)
{
    // 16 bytes + 24-byte header = 40: the 64-byte class.
    EXPECT_EQ(wxmmGetCtxHdrSize(pDefaultCtx_wxmmg), 24u);
    EXPECT_EQ(wxmmGetOptimalAllocSizeF(nullptr, 16), 40u);
    wxmmFreeQue *q64 = wxmmfqFindQue(64);
    uint64_t gets = QueStats(q64).getCnt;
    void *p = wxmmMallocF(pDefaultCtx_wxmmg, 16, &initValZero_wxmmg, WXMM_COMMENT);
    EXPECT_EQ(QueStats(q64).getCnt, gets + 1);
    EXPECT_EQ(Hdr(p)->capacity, 40u);
    EXPECT_EQ(wxmmGetBlkCtx(p), pDefaultCtx_wxmmg);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char *>(p)[i], 0);
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST(MemCtx, UsageRowCountsAllocationAndFree)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    const wxmmUsageRow before = UsageRow(wxmmUsageRequest);
    void *p = wxmmMallocF(ctx, 100, nullptr, WXMM_COMMENT);
    auto row = [] { return UsageRow(wxmmUsageRequest); };
    EXPECT_EQ(row().mallocTot, before.mallocTot + 1);
    EXPECT_EQ(row().allocSizeTot, before.allocSizeTot + 256);
    EXPECT_EQ(row().inUseSizeTot, before.inUseSizeTot + 140);
    wxmmFreeF(p, WXMM_COMMENT);
    EXPECT_EQ(row().freeTot, before.freeTot + 1);
    EXPECT_EQ(row().inUseSizeFreeTot, before.inUseSizeFreeTot + 140);
    EXPECT_EQ(row().allocSizeFreeTot, before.allocSizeFreeTot + 256);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    EXPECT_EQ(row().ctxFreeTot, before.ctxFreeTot + 1);
}

TEST(MemCtx, BigBlockComesFromAndReturnsToTheSystem)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    const int32_t len = 300 * 1024;
    const uint64_t total = (static_cast<uint64_t>(len) + 40 + 7) / 8 * 8;
    wxmmFreeQue *big = pLgBlkFreeQue_wxmmg;
    uint64_t gets = QueStats(big).getCnt, allocCnt = QueStats(big).allocCnt, allocSize = QueStats(big).allocSize;
    uint64_t pops = QueStats(big).mallocPopCnt;
    uint64_t sys = sysAllocSize_wxmmg.load(), mallocs = sysMallocCnt_wxmmg.load(), frees = sysFreeCnt_wxmmg.load();

    void *p = wxmmMallocF(ctx, len, nullptr, WXMM_COMMENT);
    EXPECT_EQ(QueStats(big).getCnt, gets + 1);
    EXPECT_EQ(QueStats(big).allocCnt, allocCnt + 1);
    EXPECT_EQ(QueStats(big).allocSize, allocSize + total);
    EXPECT_EQ(QueStats(big).mallocPopCnt, pops + 1);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sys + total);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs + 1);
    EXPECT_EQ(Hdr(p)->capacity, total - 40);
    EXPECT_EQ(wxmmGetCtxAllocSize(ctx), total);
    memset(p, 1, len);

    wxmmFreeF(p, WXMM_COMMENT);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sys);
    EXPECT_EQ(sysFreeCnt_wxmmg.load(), frees + 1);
    EXPECT_EQ(QueStats(big).allocCnt, allocCnt);
    EXPECT_EQ(QueStats(big).allocSize, allocSize);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(MemCtx, TotalOf256KIsABigBlockWithoutThatClass)
{
    if (wxmmfqFindQue(262144)) GTEST_SKIP() << "a 256 KB class exists in this process";
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    uint64_t gets = QueStats(pLgBlkFreeQue_wxmmg).getCnt, outstanding = QueStats(pLgBlkFreeQue_wxmmg).allocCnt;
    uint64_t sys = sysAllocSize_wxmmg.load();
    void *p = wxmmMallocF(ctx, 262144 - 40, nullptr, WXMM_COMMENT);
    EXPECT_EQ(QueStats(pLgBlkFreeQue_wxmmg).getCnt, gets + 1);
    EXPECT_EQ(Hdr(p)->capacity, 262144u - 40);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sys + 262144);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);  // freeing the context returns it too
    EXPECT_EQ(QueStats(pLgBlkFreeQue_wxmmg).allocCnt, outstanding);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sys);
}

TEST(MemCtx, ReallocWithinAndPastCapacity)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    char *p = static_cast<char *>(wxmmMallocF(ctx, 100, nullptr, WXMM_COMMENT));  // capacity 216
    memset(p, 'x', 100);
    EXPECT_EQ(wxmmReallocF(p, 200, WXMM_COMMENT), p);
    EXPECT_EQ(wxmmGetBlkSize(p), 200u);
    EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 240u);
    EXPECT_EQ(wxmmReallocF(p, 0, WXMM_COMMENT), p);
    EXPECT_EQ(wxmmGetBlkSize(p), 1u);
    EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 41u);
    EXPECT_EQ(wxmmReallocF(p, 100, WXMM_COMMENT), p);

    char *q = static_cast<char *>(wxmmReallocF(p, 1000, WXMM_COMMENT));
    ASSERT_NE(q, p);
    EXPECT_EQ(wxmmGetBlkCtx(q), ctx);
    EXPECT_EQ(wxmmGetBlkSize(q), 1000u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], 'x');
    for (int i = 100; i < 1000; ++i) ASSERT_EQ(q[i], 0);
    EXPECT_EQ(ctx->stats.mallocCnt, 2u);
    EXPECT_EQ(ctx->stats.freeCnt, 1u);
    EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 2048u);  // 1,000 + 40 in the 2,048-byte class
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);

    // A null block gives a zero-filled block of the default context.
    char *z = static_cast<char *>(wxmmReallocF(nullptr, 50, WXMM_COMMENT));
    EXPECT_EQ(wxmmGetBlkCtx(z), pDefaultCtx_wxmmg);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(z[i], 0);
    wxmmFreeF(z, WXMM_COMMENT);
}

TEST(MemCtx, ReallocInPoolKeepsOldBytes)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, 4096, nullptr, WXMM_COMMENT);
    char *p = static_cast<char *>(wxmmMallocF(pool, 10, nullptr, WXMM_COMMENT));  // capacity 16
    memcpy(p, "0123456789", 10);
    uint64_t inUse = wxmmGetCtxInUseSize(pool);
    EXPECT_EQ(wxmmReallocF(p, 16, WXMM_COMMENT), p);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), inUse);
    char *q = static_cast<char *>(wxmmReallocF(p, 40, WXMM_COMMENT));
    ASSERT_NE(q, p);
    EXPECT_EQ(memcmp(q, "0123456789", 10), 0);
    for (int i = 16; i < 40; ++i) ASSERT_EQ(q[i], 0);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

TEST(MemCtx, PoolFreeDoesNotReuseAndResetKeepsFirstSegment)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->kind, wxmmCtxPool);
    EXPECT_EQ(wxmmGetCtxHdrSize(pool), 24u);
    EXPECT_EQ(pool->segSize, 16344u);
    EXPECT_EQ(pool->segCount, 1u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 16384u);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);

    char *a = static_cast<char *>(wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT));
    EXPECT_EQ(Hdr(a)->capacity, 104u);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u + 128);
    wxmmFreeF(a, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);
    char *b = static_cast<char *>(wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT));
    EXPECT_EQ(b, a + 128);  // new bytes behind the freed block
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u + 128);

    // More than the segment holds: a second segment from the size classes.
    void *big = wxmmMallocF(pool, 20000, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 2u);
    EXPECT_EQ(wxmmGetBlkCtx(big), pool);
    EXPECT_GT(wxmmGetCtxAllocSize(pool), 16384u);

    wxmmFreeCtxF(pool, 1, WXMM_COMMENT);
    EXPECT_EQ(pool->kind, wxmmCtxPool);
    EXPECT_EQ(pool->segCount, 1u);
    EXPECT_EQ(wxmmGetCtxInUseSize(pool), 40u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 16384u);
    EXPECT_EQ(pool->stats.mallocCnt, 0u);
    // The used count of the kept segment is 0: carving starts over.
    char *c = static_cast<char *>(wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT));
    EXPECT_EQ(c, a);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

TEST(MemCtx, PoolLengthZeroTakesEightBytes)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, 1024, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetOptimalAllocSizeF(pool, 0), 8u);
    EXPECT_EQ(wxmmGetOptimalAllocSizeF(pool, 9), 16u);
    void *p = wxmmMallocF(pool, 0, nullptr, WXMM_COMMENT);
    EXPECT_EQ(Hdr(p)->capacity, 8u);
    EXPECT_EQ(wxmmGetBlkSize(p), 1u);
    void *q = wxmmMallocF(pool, -3, nullptr, WXMM_COMMENT);
    EXPECT_EQ(static_cast<char *>(q), static_cast<char *>(p) + 32);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

TEST(MemCtx, PoolFillByteIsKept)
{
    const uint8_t fill = 0x5A, other = 0x11;
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, 4096, &fill, WXMM_COMMENT);
    unsigned char *a = static_cast<unsigned char *>(wxmmMallocF(pool, 64, nullptr, WXMM_COMMENT));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0x5A);
    unsigned char *b = static_cast<unsigned char *>(wxmmMallocF(pool, 64, &fill, WXMM_COMMENT));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0x5A);
    unsigned char *c = static_cast<unsigned char *>(wxmmMallocF(pool, 64, &other, WXMM_COMMENT));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(c[i], 0x11);
    unsigned char *z = static_cast<unsigned char *>(wxmmMallocF(pool, 64, &initValZero_wxmmg, WXMM_COMMENT));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
    // A later segment is filled as well.
    unsigned char *l = static_cast<unsigned char *>(wxmmMallocF(pool, 5000, nullptr, WXMM_COMMENT));
    EXPECT_EQ(pool->segCount, 2u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(l[i], 0x5A);
    // A reset fills the used part of the kept segment again.
    memset(a, 0, 64);
    wxmmFreeCtxF(pool, 1, WXMM_COMMENT);
    unsigned char *a2 = static_cast<unsigned char *>(wxmmMallocF(pool, 64, nullptr, WXMM_COMMENT));
    EXPECT_EQ(a2, a);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a2[i], 0x5A);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

TEST(MemCtx, ScrubbingFillsFreedPoolBlocks)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, 1024, nullptr, WXMM_COMMENT);
    unsigned char *p = static_cast<unsigned char *>(wxmmMallocF(pool, 16, nullptr, WXMM_COMMENT));
    memset(p, 0, 16);
    wxmmCfg_wxmmg.scrubMemoryOnFree = 1;
    const char *freeComment = WXMM_COMMENT;
    wxmmFreeF(p, freeComment);
    wxmmCfg_wxmmg.scrubMemoryOnFree = 0;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0xFF);
    EXPECT_EQ(Hdr(p)->comment, freeComment);
    EXPECT_EQ(Hdr(p)->capacity, 0xFFFFFFFFu);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

TEST(MemCtx, GeneralResetKeepsEmptyRecord)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxmmFreeQue *q = wxmmfqFindQue(256);
    uint64_t inUse = QueStats(q).inUseCnt;
    for (int i = 0; i < 3; ++i) wxmmMallocF(ctx, 200, nullptr, WXMM_COMMENT);
    EXPECT_EQ(QueStats(q).inUseCnt, inUse + 3);
    uint64_t ctxTot = UsageRow(wxmmUsageTemporary).ctxTot;
    wxmmFreeCtxF(ctx, 1, WXMM_COMMENT);
    EXPECT_EQ(QueStats(q).inUseCnt, inUse);
    EXPECT_EQ(ctx->kind, wxmmCtxGeneral);
    EXPECT_EQ(ctx->list.next, &ctx->list);
    EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 0u);
    EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 0u);
    EXPECT_EQ(UsageRow(wxmmUsageTemporary).ctxTot, ctxTot + 1);
    void *p = wxmmMallocF(ctx, 200, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetBlkCtx(p), ctx);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(MemCtx, FreeContextListKeepsTen)
{
    // Empty the list, then free eleven records: ten wait, one is freed.
    const uint32_t listed = wxmmCtxQueLen.load();
    std::vector<wxmmCtx *> ctxs;
    for (uint32_t i = 0; i < listed + 11; ++i) ctxs.push_back(wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT));
    EXPECT_EQ(wxmmCtxQueLen.load(), 0u);
    uint64_t recFrees = ctxBlkCtx_wxmmg->stats.freeCnt;
    for (size_t i = 0; i < 11; ++i) wxmmFreeCtxF(ctxs[i], 0, WXMM_COMMENT);
    EXPECT_EQ(wxmmCtxQueLen.load(), 10u);
    EXPECT_EQ(ctxBlkCtx_wxmmg->stats.freeCnt, recFrees + 1);
    // A released record no longer passes as a context.
    EXPECT_EQ(ctxs[0]->kind, 0);
    for (size_t i = 11; i < ctxs.size(); ++i) wxmmFreeCtxF(ctxs[i], 0, WXMM_COMMENT);
    EXPECT_EQ(wxmmCtxQueLen.load(), 10u);
    // A new context takes a listed record (one of the thread's own, whose
    // place the thread keeps for the record that context gives back).
    const uint64_t recMade = ctxBlkCtx_wxmmg->stats.mallocCnt, recFreed = ctxBlkCtx_wxmmg->stats.freeCnt;
    wxmmCtx *again = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    EXPECT_EQ(ctxBlkCtx_wxmmg->stats.mallocCnt, recMade);
    EXPECT_EQ(wxmmCtxQueLen.load(), 10u);
    wxmmFreeCtxF(again, 0, WXMM_COMMENT);
    EXPECT_EQ(wxmmCtxQueLen.load(), 10u);
    EXPECT_EQ(ctxBlkCtx_wxmmg->stats.freeCnt, recFreed);
    wxmmShutdown();
    EXPECT_EQ(wxmmCtxQueLen.load(), 0u);
}

// Threads that free contexts keep a few records for their next ones: the
// records any number of threads keep stay within the list's bound of ten,
// a thread's next contexts take its own records instead of new blocks,
// and a thread that ends gives its records back.
TEST(MemCtx, ThreadsReuseTheirOwnRecordsWithinTheBound)
{
    wxmmShutdown();  // the list empty, the test thread's records freed
    ASSERT_EQ(wxmmCtxQueLen.load(), 0u);
    // The records' usage row (each thread's share added in) is exact
    // whatever the threads do at once.
    auto recsInUse = [] {
        const wxmmUsageRow r = UsageRow(wxmmUsageCtxBlocks);
        return r.inUseSizeTot - r.inUseSizeFreeTot;
    };
    const uint64_t before = recsInUse();
    struct Case {
        uint32_t threads;
        uint32_t ctxsEach;
    } cases[] = {{1, 3}, {1, 12}, {2, 8}, {4, 8}};
    for (const Case &c : cases) {
        // The records made are counted over all threads at once, from when
        // every thread has freed its first contexts to when all are done:
        // a thread's own count would take in the others' first ones.
        std::latch primed(c.threads), go(1), freed(c.threads), checked(1);
        std::vector<std::thread> ts;
        for (uint32_t t = 0; t < c.threads; ++t)
            ts.emplace_back([&] {
                std::vector<wxmmCtx *> v;
                for (uint32_t i = 0; i < c.ctxsEach; ++i) v.push_back(wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT));
                for (wxmmCtx *x : v) wxmmFreeCtxF(x, 0, WXMM_COMMENT);
                primed.count_down();
                go.wait();
                // One context at a time, as a request each: the thread's
                // own records serve them all.
                for (int i = 0; i < 50; ++i) {
                    wxmmCtx *x = wxmmCreatePoolCtxF(wxmmUsageRequest, 8192, nullptr, WXMM_COMMENT);
                    wxmmMallocF(x, 100, nullptr, WXMM_COMMENT);
                    wxmmFreeCtxF(x, 0, WXMM_COMMENT);
                }
                freed.count_down();
                checked.wait();
            });
        primed.wait();
        const uint64_t made = UsageRow(wxmmUsageCtxBlocks).mallocTot;
        go.count_down();
        freed.wait();
        const uint64_t newRecords = UsageRow(wxmmUsageCtxBlocks).mallocTot - made;
        // Beyond the bound, each thread that kept no other record keeps one.
        EXPECT_LE(wxmmCtxQueLen.load(), wxmmCtxQueMax + c.threads) << c.threads << " threads";
        if (c.threads == 1) {
            EXPECT_EQ(newRecords, 0u) << c.ctxsEach << " contexts";
        }
        // A thread that the others left no place keeps the one record it
        // makes: never a record made per request.
        EXPECT_LE(newRecords, c.threads) << c.threads << " threads";
        checked.count_down();
        for (std::thread &t : ts) t.join();
        // The ended threads' records are freed; the list's wait for the
        // next context or the end.
        EXPECT_LE(wxmmCtxQueLen.load(), wxmmCtxQueMax + c.threads);
        wxmmShutdown();
        EXPECT_EQ(wxmmCtxQueLen.load(), 0u) << c.threads << " threads";
        EXPECT_EQ(recsInUse(), before) << c.threads << " threads";
    }
}

TEST(MemCtx, FreeingTheDefaultContextChangesNothing)
{
    void *p = wxmmMallocF(pDefaultCtx_wxmmg, 10, nullptr, WXMM_COMMENT);
    uint64_t freed = UsageRow(wxmmUsageDefault).ctxFreeTot;
    uint64_t alloc = wxmmGetCtxAllocSize(pDefaultCtx_wxmmg);
    wxmmFreeCtxF(pDefaultCtx_wxmmg, 0, WXMM_COMMENT);
    wxmmFreeCtxF(pDefaultCtx_wxmmg, 1, WXMM_COMMENT);
    EXPECT_EQ(UsageRow(wxmmUsageDefault).ctxFreeTot, freed);
    EXPECT_EQ(wxmmGetCtxAllocSize(pDefaultCtx_wxmmg), alloc);
    EXPECT_EQ(wxmmIsBlkValid(p), 1);
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST(MemCtx, BlockQueries)
{
    EXPECT_EQ(wxmmIsBlkValid(nullptr), 0);
    const char *comment = WXMM_COMMENT;
    void *p = wxmmMallocF(pLifetimeCtx_wxmmg, 10, nullptr, comment);
    EXPECT_EQ(wxmmGetBlkComment(p), comment);
    EXPECT_EQ(wxmmGetBlkCtx(p), pLifetimeCtx_wxmmg);
    EXPECT_EQ(wxmmIsBlkValid(p), 1);
    EXPECT_EQ(pLifetimeCtx_wxmmg->usage, wxmmUsageLifetime);
    EXPECT_EQ(pLifetimeCtx_wxmmg->kind, wxmmCtxGeneral);
    EXPECT_EQ(pDefaultCtx_wxmmg->usage, wxmmUsageDefault);
    EXPECT_EQ(ctxBlkCtx_wxmmg->usage, wxmmUsageCtxBlocks);
    EXPECT_EQ(ctxBlkCtx_wxmmg->kind, wxmmCtxStatic);
    // Static areas are owned by their own record.
    EXPECT_EQ(wxmmGetBlkCtx(pDefaultCtx_wxmmg), pDefaultCtx_wxmmg);
    wxmmFreeF(p, WXMM_COMMENT);
    wxmmFreeF(nullptr, WXMM_COMMENT);
    uint64_t clears = wxmmGlobalStats_wxmmg.wxmmClearMemS;
    char buf[8];
    wxmmClearMem(buf, 'q', sizeof buf);
    EXPECT_EQ(buf[7], 'q');
    EXPECT_EQ(wxmmGlobalStats_wxmmg.wxmmClearMemS, clears + 1);
}

TEST(MemCtx, FiberScratchResetsOnlyWhenUsed)
{
    wxmmCtx *scratch = wxmmCreatePoolCtxF(wxmmUsageFiberSimStack, 65536, nullptr, WXMM_COMMENT);
    EXPECT_EQ(scratch->segSize, 65496u);
    wxmmfibSetCurrentSimStackCtx(scratch);
    EXPECT_EQ(wxmmfibGetSimStackCtx(), scratch);
    auto row = [] { return UsageRow(wxmmUsageFiberSimStack); };
    uint64_t ctxTot = row().ctxTot;
    wxmmfibDeAlloca(scratch);  // nothing allocated: nothing happens
    EXPECT_EQ(row().ctxTot, ctxTot);
    EXPECT_EQ(wxmmGetCtxInUseSize(scratch), 40u);

    void *p = wxmmfibAlloca(300);
    EXPECT_EQ(wxmmGetBlkCtx(p), scratch);
    EXPECT_EQ(wxmmGetCtxInUseSize(scratch), 40u + 304 + 24);
    wxmmfibDeAlloca(scratch);
    EXPECT_EQ(row().ctxTot, ctxTot + 1);
    EXPECT_EQ(wxmmGetCtxInUseSize(scratch), 40u);
    EXPECT_EQ(wxmmfibAlloca(300), p);  // the scratch memory was reset
    wxmmfibDeAlloca(scratch);
    wxmmfibDeAlloca(nullptr);
    wxmmfibSetCurrentSimStackCtx(nullptr);
    wxmmFreeCtxF(scratch, 0, WXMM_COMMENT);
}

struct PreallocCase {
    uint32_t      usage;
    wxmmFreeQue **ctxQue;
    wxmmFreeQue **segQue;
};

TEST(MemCtx, PreallocatedContextsUsePermanentQueues)
{
    wxmmInitWithConfig();
    wxmmInitWithConfig();  // later calls change nothing
    ASSERT_NE(pConnectCtxFreeQue_wxmmg, nullptr);
    EXPECT_EQ(pConnectCtxFreeQue_wxmmg->blkSize, 1024u);
    EXPECT_EQ(pRequestCtxFreeQue_wxmmg->blkSize, 1024u);
    EXPECT_EQ(pConnectSegFreeQue_wxmmg->blkSize, 16384u);
    EXPECT_EQ(pRequestSegFreeQue_wxmmg->blkSize, 16384u);
    EXPECT_TRUE(pConnectSegFreeQue_wxmmg->permanent);

    const PreallocCase cases[] = {
        {wxmmUsageConnection, &pConnectCtxFreeQue_wxmmg, &pConnectSegFreeQue_wxmmg},
        {wxmmUsageRequest, &pRequestCtxFreeQue_wxmmg, &pRequestSegFreeQue_wxmmg},
        {wxmmUsageInvalidation, &pRequestCtxFreeQue_wxmmg, &pRequestSegFreeQue_wxmmg},
    };
    const uint8_t fill = 0xC3;
    for (const PreallocCase &pc : cases) {
        SCOPED_TRACE(pc.usage);
        wxmmFreeQue *cq = *pc.ctxQue, *sq = *pc.segQue;
        uint64_t cqUse = QueStats(cq).inUseCnt, sqUse = QueStats(sq).inUseCnt;
        uint64_t poolTot = UsageRow(pc.usage).poolCtxTot;
        wxmmCtx *ctx = wxmmCreatePreallocPoolCtxF(pc.usage, &fill, WXMM_COMMENT);
        EXPECT_EQ(ctx->kind, wxmmCtxPool);
        EXPECT_EQ(ctx->prealloc, 1u);
        EXPECT_EQ(ctx->usage, pc.usage);
        EXPECT_EQ(wxmmGetBlkCtx(ctx), ctx);
        EXPECT_EQ(QueStats(cq).inUseCnt, cqUse + 1);
        EXPECT_EQ(QueStats(sq).inUseCnt, sqUse + 1);
        EXPECT_EQ(ctx->segSize, 16344u);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 16384u);
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 40u);
        EXPECT_EQ(UsageRow(pc.usage).poolCtxTot, poolTot + 1);

        unsigned char *a = static_cast<unsigned char *>(wxmmMallocF(ctx, 200, nullptr, WXMM_COMMENT));
        for (int i = 0; i < 200; ++i) ASSERT_EQ(a[i], 0xC3);
        wxmmMallocF(ctx, 16200, nullptr, WXMM_COMMENT);  // needs a second segment
        EXPECT_EQ(ctx->segCount, 2u);
        EXPECT_EQ(QueStats(sq).inUseCnt, sqUse + 1);

        wxmmFreeCtxF(ctx, 1, WXMM_COMMENT);
        EXPECT_EQ(ctx->segCount, 1u);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 16384u);
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 40u);
        EXPECT_EQ(wxmmMallocF(ctx, 200, nullptr, WXMM_COMMENT), a);

        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        EXPECT_EQ(QueStats(cq).inUseCnt, cqUse);
        EXPECT_EQ(QueStats(sq).inUseCnt, sqUse);
    }
}

// Several threads allocate and free in their own contexts and in the
// default context, and create and free contexts; the queues' lists and
// counters must agree afterwards.
TEST(MemCtx, ThreadsKeepQueuesConsistent)
{
    wxmmShutdown();
    std::vector<uint64_t> inUse(freeQueCnt_wxmmg);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) inUse[i] = QueStats(freeQue_wxmmg[i]).inUseCnt;

    auto worker = [](unsigned seed) {
        uint32_t r = seed * 2654435761u + 1;
        auto next = [&r]() { r = r * 1103515245u + 12345u; return r >> 8; };
        for (int round = 0; round < 200; ++round) {
            wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
            std::vector<void *> live;
            for (int i = 0; i < 100; ++i) {
                if (live.size() < 32 && (live.empty() || next() % 3)) {
                    int32_t len = static_cast<int32_t>(next() % 5000);
                    wxmmCtx *where = next() % 4 ? ctx : pDefaultCtx_wxmmg;
                    void *p = wxmmMallocF(where, len, nullptr, WXMM_COMMENT);
                    memset(p, static_cast<int>(i), static_cast<size_t>(len));
                    live.push_back(p);
                } else {
                    size_t k = next() % live.size();
                    wxmmFreeF(live[k], WXMM_COMMENT);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            // Blocks of the thread's context go with it; default blocks singly.
            for (void *p : live)
                if (wxmmGetBlkCtx(p) == pDefaultCtx_wxmmg) wxmmFreeF(p, WXMM_COMMENT);
            wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t + 1);
    for (std::thread &t : threads) t.join();

    wxmmShutdown();
    // The blocks this thread keeps in front of the queues go back too.
    wxmmfqFlushThreadCache();
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
        const wxmmFreeQue *q = freeQue_wxmmg[i];
        if (q == pLgBlkFreeQue_wxmmg) continue;
        SCOPED_TRACE(q->blkSize);
        EXPECT_EQ(ListLength(q), FreeCount(q));
        EXPECT_EQ(QueStats(q).inUseCnt, inUse[i]);
    }
}

}  // namespace

namespace {

// A pool asked for segments smaller than their header still gets usable
// segments (8 bytes), and larger blocks get segments of their own.
// A pool whose first segment is smaller than its later ones, and room
// reserved for blocks to come: the reserved segment is of the class that
// holds them (not of the later-segment size), the blocks lie in it one
// behind the other, and a reservation the newest segment already has adds
// nothing.
TEST(MemCtx, SizedPoolAndReservedRoom)
{
    wxmmCtx *pool = wxmmCreatePoolCtxSizedF(wxmmUsageTemporary, 2048, 8192, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->segSize, 2008u);
    EXPECT_EQ(pool->laterSegSize, 8152u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 2048u);
    EXPECT_EQ(wxmmGetPoolRoom(pool), 2008u - 24);

    // Room the first segment has: nothing added.
    wxmmPoolReserveF(pool, 1000, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 1u);
    char *a = static_cast<char *>(wxmmMallocF(pool, 1000, nullptr, WXMM_COMMENT));
    // More than the 976 bytes left: one 2,048-byte segment for the two
    // blocks of 904 bytes and their headers, where an allocation that does
    // not fit would take 8 KB.
    wxmmPoolReserveF(pool, 2 * (904 + 24), WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 2u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 4096u);
    char *b = static_cast<char *>(wxmmMallocF(pool, 900, nullptr, WXMM_COMMENT));
    char *c = static_cast<char *>(wxmmMallocF(pool, 900, nullptr, WXMM_COMMENT));
    EXPECT_EQ(c, b + 904 + 24);
    EXPECT_EQ(pool->segCount, 2u);
    EXPECT_NE(a, nullptr);
    // Past the reservation the later-segment size holds again.
    wxmmMallocF(pool, 200, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 3u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 4096u + 8192);
    // A reset keeps the first (small) segment.
    wxmmFreeCtxF(pool, 1, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 1u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 2048u);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);

    // A general context reserves nothing.
    wxmmCtx *gen = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxmmPoolReserveF(gen, 4000, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxAllocSize(gen), 0u);
    wxmmFreeCtxF(gen, 0, WXMM_COMMENT);
}

TEST(MemCtx, PoolWithTinySegmentSize)
{
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, 0, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->segSize, 8u);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 64u);  // 8 + 40 in the 64-byte class
    void *a = wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT);
    void *b = wxmmMallocF(pool, 100, nullptr, WXMM_COMMENT);
    EXPECT_EQ(pool->segCount, 3u);
    memset(a, 1, 100);
    memset(b, 2, 100);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
}

}  // namespace
