// The fine classes between the powers of two: which totals they serve,
// which contexts take them, what a fine-classed context's blocks and
// segments count, and how an empty fine class refills above the action
// limit (pairs of its half class, or larger powers of two cut into as many
// of its blocks as fit, the rest going to the classes).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_test_util.h"

namespace {

struct FineCase {
    uint64_t total;
    uint32_t blkSize;  // the class a fine-classed context's block takes
};

TEST(FineClasses, AFineClassServesTheTotalsOfItsEighth)
{
    const FineCase cases[] = {
        // At and below 64 bytes, and at each power of two: the power of two.
        {1, 32},       {64, 64},       {128, 128},     {2048, 2048},   {8192, 8192},
        // The eighths between: the first total past a class takes the next.
        {65, 80},      {80, 80},       {81, 96},       {112, 112},     {113, 128},
        {129, 160},    {700, 768},     {768, 768},     {769, 896},     {1025, 1280},
        {1700, 1792},  {2049, 2560},   {7168, 7168},
        // The last sixteenth below a power of two from 256 on: 15/16 up
        // to it, the power of two past it (128's octave has no such class).
        {225, 240},    {240, 240},     {241, 256},     {1793, 1920},   {1920, 1920},
        {1921, 2048},  {7169, 7680},
        // Past the last fine class: the powers of two again.
        {7681, 8192},  {8193, 16384},
    };
    for (const FineCase &c : cases) {
        SCOPED_TRACE(c.total);
        wxmmFreeQue *q = wxmmfqFindFineQue(c.total);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->blkSize, c.blkSize);
        EXPECT_FALSE(q->permanent);
        // The powers of two keep their own lookup.
        EXPECT_EQ(wxmmfqFindQue(c.total)->blkSize & (wxmmfqFindQue(c.total)->blkSize - 1), 0u);
        // A block's class is found again from its size alone.
        EXPECT_EQ(wxmmfqClassOfSize(c.blkSize), q);
    }
    // A size that is no class's block is a big block's.
    for (uint64_t size : {1700u, 100u, 3000u, 262152u}) EXPECT_EQ(wxmmfqClassOfSize(size), nullptr) << size;
    // Every fine class is made, each of its own size.
    for (uint32_t i = 0; i < wxmmFineClassCnt; ++i) {
        ASSERT_NE(pFineFreeQue_wxmmg[i], nullptr);
        EXPECT_EQ(pFineFreeQue_wxmmg[i]->blkSize % 16, 0u);
        if (i) {
            EXPECT_GT(pFineFreeQue_wxmmg[i]->blkSize, pFineFreeQue_wxmmg[i - 1]->blkSize);
        }
    }
}

// A block of 700 bytes in a general context (740 with its header): the
// stored documents' usage types take the 768-byte class, the others the
// 1 KB power of two; the block goes back to the class it came from.
TEST(FineClasses, TheStoredDocumentsUsageTypesTakeThem)
{
    struct Case {
        uint32_t usage;
        bool     fine;
    } cases[] = {{wxmmUsageDocRoot, true},    {wxmmUsageDocMetadata, true}, {wxmmUsageDocContents, true},
                 {wxmmUsageDocVersion, true}, {wxmmUsageSearchKey, true},   {wxmmUsageRequest, false},
                 {wxmmUsageConnection, false}, {wxmmUsageTemporary, false}, {wxmmUsageDefault, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(wxmmUsageNames[c.usage]);
        EXPECT_EQ(wxmmUsageTakesFineClasses(c.usage), c.fine);
        const uint32_t blk = c.fine ? 768 : 1024;
        wxmmCtx *ctx = wxmmCreateCtxF(c.usage, WXMM_COMMENT);
        wxmmFreeQue *q = wxmmfqClassOfSize(blk);
        ASSERT_NE(q, nullptr);
        const uint64_t inUse = QueStats(q).inUseCnt;
        EXPECT_EQ(wxmmGetOptimalAllocSizeF(ctx, 700), blk - 40);
        void *p = wxmmMallocF(ctx, 700, nullptr, WXMM_COMMENT);
        EXPECT_EQ(Hdr(p)->capacity, blk - 40);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), blk);
        EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 740u);
        EXPECT_EQ(QueStats(q).inUseCnt, inUse + 1);
        wxmmFreeF(p, WXMM_COMMENT);
        EXPECT_EQ(QueStats(q).inUseCnt, inUse);
        EXPECT_EQ(wxmmGetCtxAllocSize(ctx), 0u);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    // Context records are kept as long as their contexts: their class is
    // fine as well.
    EXPECT_TRUE(wxmmUsageTakesFineClasses(wxmmUsageCtxBlocks));
}

// A document's metadata pool: its first segment and the one a reserve adds
// are blocks of the fine classes that hold them, and the context, its
// usage row and the classes count exactly those blocks, until the context
// goes and they are back in their classes.
TEST(FineClasses, APoolsSegmentsAreSizedToTheirFineClass)
{
    const wxmmUsageRow before = UsageRow(wxmmUsageDocMetadata);
    wxmmFreeQue *q1792 = wxmmfqClassOfSize(1792), *q1280 = wxmmfqClassOfSize(1280);
    ASSERT_NE(q1792, nullptr);
    ASSERT_NE(q1280, nullptr);
    const uint64_t in1792 = QueStats(q1792).inUseCnt, in1280 = QueStats(q1280).inUseCnt;
    const uint64_t mark = wxmmOpenCtxMark();

    wxmmCtx *pool = wxmmCreatePoolCtxSizedF(wxmmUsageDocMetadata, 1700, 8192, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 1792u);
    EXPECT_EQ(wxmmGetPoolRoom(pool), 1792u - 40 - 24);
    EXPECT_EQ(QueStats(q1792).inUseCnt, in1792 + 1);
    // Filled to within 100 bytes, then 1,000 bytes more reserved: a segment
    // of the class that holds them and its header (1,040 bytes: 1,280).
    (void)wxmmMallocF(pool, 1792 - 40 - 24 - 24 - 100, nullptr, WXMM_COMMENT);
    wxmmPoolReserveF(pool, 1000, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 1792u + 1280);
    EXPECT_EQ(QueStats(q1280).inUseCnt, in1280 + 1);
    (void)wxmmMallocF(pool, 1000 - 24, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCtxAllocSize(pool), 1792u + 1280);
    const wxmmUsageRow during = UsageRow(wxmmUsageDocMetadata);
    EXPECT_EQ((during.allocSizeTot - during.allocSizeFreeTot) - (before.allocSizeTot - before.allocSizeFreeTot),
              1792u + 1280);

    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
    EXPECT_EQ(QueStats(q1792).inUseCnt, in1792);
    EXPECT_EQ(QueStats(q1280).inUseCnt, in1280);
    const wxmmUsageRow after = UsageRow(wxmmUsageDocMetadata);
    EXPECT_EQ(after.allocSizeTot - after.allocSizeFreeTot, before.allocSizeTot - before.allocSizeFreeTot);
    EXPECT_EQ(after.inUseSizeTot - after.inUseSizeFreeTot, before.inUseSizeTot - before.inUseSizeFreeTot);
    EXPECT_EQ(wxmmReportOpenCtxs(nullptr, mark), 0u);
}

// Above the action limit an empty fine class is refilled without the
// system: from adjacent pairs of its half class (896 + 896 = 1,792) when
// it has them, else from a larger power of two cut into as many of its
// blocks as fit (4,096 = 2 x 1,792 + 512), the rest of each going to the
// classes.
TEST(FineClasses, AboveTheLimitAFineClassCoalescesItsHalvesOrCutsALargerBlock)
{
    LevelGuard guard;
    LevelGuard::Below();
    maxBlkSizeGCHandler_wxmmg = 0;
    wxmmFreeQue *q896 = wxmmfqClassOfSize(896), *q1792 = wxmmfqClassOfSize(1792);
    wxmmFreeQue *q4k = wxmmfqFindQue(4096);
    ASSERT_NE(q896, nullptr);
    ASSERT_NE(q1792, nullptr);

    // Pairs: a fresh run of 896-byte blocks, adjacent and neighbours in
    // the list.
    std::vector<void *> d1792 = Drain(q1792), d896 = Drain(q896);
    void *seed = wxmmfqGetBlkFromQue(q896);
    wxmmfqReturnBlkToQue(q896, seed);
    const uint64_t free896 = FreeCount(q896);
    ASSERT_GE(free896, 8u);
    cacheSizeActionLimit_wxmmg = 0;
    uint64_t mallocs = sysMallocCnt_wxmmg.load();
    uint64_t a1792 = QueStats(q1792).allocCnt, a896 = QueStats(q896).allocCnt;
    void *b = wxmmfqGetBlkFromQue(q1792);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    const uint64_t gained = QueStats(q1792).allocCnt - a1792;
    EXPECT_GE(gained, 1u);
    EXPECT_EQ(a896 - QueStats(q896).allocCnt, 2 * gained);
    EXPECT_EQ(ListLength(q1792), FreeCount(q1792));
    wxmmfqReturnBlkToQue(q1792, b);
    std::vector<void *> again = Drain(q1792), left896 = Drain(q896);

    // No halves left (and none gained since): a 4 KB block is cut.
    LevelGuard::Below();
    std::vector<void *> take;
    while (FreeCount(q4k) < 2) take.push_back(wxmmfqGetBlkFromQue(q4k));
    Refund(q4k, take);
    cacheSizeActionLimit_wxmmg = 0;
    std::vector<uint64_t> allocs(freeQueCnt_wxmmg);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) allocs[i] = QueStats(freeQue_wxmmg[i]).allocCnt;
    mallocs = sysMallocCnt_wxmmg.load();
    b = wxmmfqGetBlkFromQue(q1792);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    // 4 / (4,096 / 1,792) = 2 blocks of 4 KB: four blocks of 1,792 bytes.
    EXPECT_EQ(QueStats(q1792).allocCnt, allocs[q1792->index] + 4);
    EXPECT_EQ(QueStats(q4k).allocCnt, allocs[q4k->index] - 2);
    // The rest of each, 512 bytes, went to the classes (less what lies
    // before a class's alignment in a block that is not 512-aligned).
    uint64_t rest = 0;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
        wxmmFreeQue *q = freeQue_wxmmg[i];
        if (q == q1792 || q == q4k) continue;
        const uint64_t now = QueStats(q).allocCnt;
        if (now > allocs[i]) rest += (now - allocs[i]) * q->blkSize;
    }
    EXPECT_LE(rest, 2u * 512);
    EXPECT_GE(rest, 2u * (512 - 32));
    EXPECT_EQ(ListLength(q1792), FreeCount(q1792));
    wxmmfqReturnBlkToQue(q1792, b);
    Refund(q896, left896);
    Refund(q1792, again);
    Refund(q896, d896);
    Refund(q1792, d1792);
}

}  // namespace
