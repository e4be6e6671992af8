// Size-class free queues: the lookup, refills by system allocation, by
// coalescing, by splitting and by the last chance, left-over regions and
// the warnings beyond the memory maximum.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "mm_test_util.h"
#include "proc.h"

namespace {

struct LookupCase {
    uint64_t total;
    uint32_t blkSize;  // 0: no class serves it
};

TEST(FreeQue, LookupServesTotalsUpToTheClassSize)
{
    const LookupCase cases[] = {
        {1, 32},      {32, 32},      {33, 64},       {40, 64},       {64, 64},        {65, 128},
        {2048, 2048}, {2049, 4096},  {2056, 4096},   {4096, 4096},   {65536, 65536},  {262145, 0},
    };
    for (const LookupCase &lc : cases) {
        SCOPED_TRACE(lc.total);
        wxmmFreeQue *q = wxmmfqFindQue(lc.total);
        if (lc.blkSize == 0) {
            EXPECT_EQ(q, nullptr);
        } else {
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->blkSize, lc.blkSize);
            EXPECT_EQ(q->coalesceBound, 2 * lc.blkSize);
            EXPECT_FALSE(q->permanent);
        }
    }
    EXPECT_GE(maxFreeQueBlkSize_wxmmg, 65536u);
}

TEST(FreeQue, CreatingAServedSizeOnlyRaisesTheTarget)
{
    wxmmFreeQue *q128 = wxmmfqFindQue(128);
    const uint32_t count = freeQueCnt_wxmmg, target = q128->targetCnt;
    EXPECT_EQ(wxmmfqCreateFreeQue(100, target + 500), q128);
    EXPECT_EQ(q128->targetCnt, target + 500);
    EXPECT_EQ(wxmmfqCreateFreeQue(128, 1), q128);
    EXPECT_EQ(q128->targetCnt, target + 500);
    EXPECT_EQ(freeQueCnt_wxmmg, count);
    q128->targetCnt = target;
    EXPECT_EQ(wxmmfqCreateFreeQue(300000, 0), nullptr);
    EXPECT_EQ(freeQueCnt_wxmmg, count);
}

TEST(FreeQue, RefillBelowTheLimitCutsOneSystemAllocation)
{
    LevelGuard guard;
    LevelGuard::Below();
    wxmmFreeQue *q64 = wxmmfqFindQue(64), *q32 = wxmmfqFindQue(32);
    std::vector<void *> drained = Drain(q64);
    ASSERT_EQ(FreeCount(q64), 0u);
    const uint64_t alloc64 = q64->stats.allocCnt, alloc32 = q32->stats.allocCnt;
    const uint64_t pops = q64->stats.mallocPopCnt;
    const uint64_t sys = sysAllocSize_wxmmg.load(), mallocs = sysMallocCnt_wxmmg.load();

    void *b = wxmmfqGetBlkFromQue(q64);
    // (32 + 1) x 64 rounded up to 8 KB, in one system allocation.
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs + 1);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sys + 8192);
    EXPECT_EQ(q64->stats.mallocPopCnt, pops + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    const uint64_t got64 = q64->stats.allocCnt - alloc64, got32 = q32->stats.allocCnt - alloc32;
    if (got64 == 128) {
        EXPECT_EQ(got32, 0u);
    } else {
        // Not aligned to 64: one block fewer, the left-overs before and
        // after go to the 32-byte class, pieces under 32 bytes are lost.
        EXPECT_EQ(got64, 127u);
        EXPECT_GE(got32, 1u);
        EXPECT_LE(got32, 2u);
        EXPECT_LT(8192 - 64 * got64 - 32 * got32, 32u * 2);
    }
    EXPECT_EQ(ListLength(q64), FreeCount(q64));
    wxmmfqReturnBlkToQue(q64, b);
    Refund(q64, drained);
}

TEST(FreeQue, LeftOverRegionsGoToAlignedClasses)
{
    wxmmFreeQue *q64 = wxmmfqFindQue(64), *q32 = wxmmfqFindQue(32);
    char *raw = static_cast<char *>(wxmmiSystemMalloc(1024));
    char *base = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + 127) / 128 * 128);

    // 31 bytes: lost to the queues.
    std::vector<uint64_t> before(freeQueCnt_wxmmg);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) before[i] = freeQue_wxmmg[i]->stats.allocCnt;
    wxmmfqSplitRemainder(31, base + 8);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) EXPECT_EQ(freeQue_wxmmg[i]->stats.allocCnt, before[i]);

    // 96 bytes from base+32: a 64-byte block at base+64 and a 32-byte block
    // in front of it.
    uint64_t a64 = q64->stats.allocCnt, a32 = q32->stats.allocCnt;
    wxmmfqSplitRemainder(96, base + 32);
    EXPECT_EQ(q64->stats.allocCnt, a64 + 1);
    EXPECT_EQ(q32->stats.allocCnt, a32 + 1);
    EXPECT_EQ(q64->freeList, base + 64);
    EXPECT_EQ(q32->freeList, base + 32);

    // 200 bytes from base+136: two 64-byte blocks at 192 and 256, one
    // 32-byte block at 160 in front; 24 bytes before and 16 after are lost.
    uint64_t total = 0;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) before[i] = freeQue_wxmmg[i]->stats.allocCnt;
    wxmmfqSplitRemainder(200, base + 136);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i)
        total += (freeQue_wxmmg[i]->stats.allocCnt - before[i]) * freeQue_wxmmg[i]->blkSize;
    EXPECT_EQ(total, 160u);
    EXPECT_EQ(q64->freeList, base + 256);
    EXPECT_EQ(q32->freeList, base + 160);
}

TEST(FreeQue, AboveTheLimitCoalescesAdjacentHalfBlocks)
{
    LevelGuard guard;
    wxmmFreeQue *q64 = wxmmfqFindQue(64), *q32 = wxmmfqFindQue(32);
    // A fresh run of 32-byte blocks, adjacent and neighbours in the list.
    LevelGuard::Below();
    std::vector<void *> drained64 = Drain(q64);
    std::vector<void *> drained32 = Drain(q32);
    void *seed = wxmmfqGetBlkFromQue(q32);
    wxmmfqReturnBlkToQue(q32, seed);
    const uint64_t free32 = FreeCount(q32);
    ASSERT_GE(free32, 250u);

    cacheSizeActionLimit_wxmmg = 0;
    const uint64_t alloc64 = q64->stats.allocCnt, alloc32 = q32->stats.allocCnt;
    const uint64_t mallocs = sysMallocCnt_wxmmg.load(), coalesce = q32->stats.coalesceCnt;
    const uint64_t pops = q64->stats.coalescePopCnt;
    void *b = wxmmfqGetBlkFromQue(q64);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    EXPECT_EQ(q64->stats.coalescePopCnt, pops + 1);
    EXPECT_EQ(q32->stats.coalesceCnt, coalesce + 1);
    const uint64_t gained = q64->stats.allocCnt - alloc64;
    EXPECT_GE(gained, free32 / 2 - 1);
    EXPECT_EQ(alloc32 - q32->stats.allocCnt, 2 * gained);
    EXPECT_EQ(q32->stats.coalesceAtAllocCnt, q32->stats.allocCnt);
    EXPECT_EQ(ListLength(q64), FreeCount(q64));
    EXPECT_EQ(ListLength(q32), FreeCount(q32));

    // Without 16 more blocks in the half-size class no new coalescing.
    EXPECT_EQ(wxmmfqPopulateQueByCoalesce(q32, q64), 0u);
    EXPECT_EQ(q32->stats.coalesceCnt, coalesce + 1);

    wxmmfqReturnBlkToQue(q64, b);
    Refund(q64, drained64);
    Refund(q32, drained32);
}

TEST(FreeQue, AboveTheLimitSplitsALargerBlock)
{
    LevelGuard guard;
    LevelGuard::Below();
    // Once a configuration has set a garbage-collection block limit (an
    // earlier test may have applied one), a class above it gives up for
    // cutting only what twice its highest use leaves, and draining the
    // 64 KB class (this test's second run, or another test) raises that
    // use past what the class holds.  Without the limit any free block
    // may be cut.
    maxBlkSizeGCHandler_wxmmg = 0;
    wxmmFreeQue *q32 = wxmmfqFindQue(32), *q64k = wxmmfqFindQue(65536);
    if (FreeCount(q64k) == 0) {
        void *b = wxmmfqGetBlkFromQue(q64k);
        wxmmfqReturnBlkToQue(q64k, b);
    }
    // Only the 64 KB class keeps free blocks.
    std::vector<std::vector<void *>> drained;
    std::vector<wxmmFreeQue *> classes;
    for (uint32_t s = 32; s <= 32768; s *= 2) {
        classes.push_back(wxmmfqFindQue(s));
        drained.push_back(Drain(classes.back()));
    }
    cacheSizeActionLimit_wxmmg = 0;
    const uint64_t alloc32 = q32->stats.allocCnt, alloc64k = q64k->stats.allocCnt;
    const uint64_t splits = q64k->stats.splitCnt, pops = q32->stats.splitPopCnt;
    const uint64_t mallocs = sysMallocCnt_wxmmg.load();
    void *b = wxmmfqGetBlkFromQue(q32);
    EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs);
    // 4 / 2,048 rounds down to 0, so one 64 KB block: 2,048 blocks of 32.
    EXPECT_EQ(q32->stats.allocCnt, alloc32 + 2048);
    EXPECT_EQ(q64k->stats.allocCnt, alloc64k - 1);
    EXPECT_EQ(q64k->stats.splitCnt, splits + 1);
    EXPECT_EQ(q32->stats.splitPopCnt, pops + 1);
    EXPECT_EQ(ListLength(q32), FreeCount(q32));
    wxmmfqReturnBlkToQue(q32, b);
    for (size_t i = 0; i < classes.size(); ++i) Refund(classes[i], drained[i]);
}

TEST(FreeQue, SplitTakesUpToTheAllowance)
{
    LevelGuard guard;
    LevelGuard::Below();
    wxmmFreeQue *q1k = wxmmfqFindQue(1024), *q2k = wxmmfqFindQue(2048);
    std::vector<void *> d1 = Drain(q1k);
    // Make sure the 2 KB class has at least 4 free blocks.
    std::vector<void *> take;
    while (FreeCount(q2k) < 4) take.push_back(wxmmfqGetBlkFromQue(q2k));
    Refund(q2k, take);
    uint64_t a1 = q1k->stats.allocCnt, a2 = q2k->stats.allocCnt;
    // 4 / (2048 / 1024) = 2 blocks of 2 KB give 4 blocks of 1 KB.
    EXPECT_EQ(wxmmfqPopulateQueBySplit(q2k, q1k), 4u);
    EXPECT_EQ(q1k->stats.allocCnt, a1 + 4);
    EXPECT_EQ(q2k->stats.allocCnt, a2 - 2);
    Refund(q1k, d1);
}

TEST(FreeQue, LastChanceRefillWarnsAboveTheMaximum)
{
    LevelGuard guard;
    LevelGuard::Below();
    wxmmFreeQue *q64k = wxmmfqFindQue(65536), *q32k = wxmmfqFindQue(32768);
    if (maxFreeQueBlkSize_wxmmg > 65536) GTEST_SKIP() << "larger classes exist in this process";
    std::vector<void *> d64 = Drain(q64k), d32 = Drain(q32k);
    cacheSizeActionLimit_wxmmg = 0;
    cacheSizeMax_wxmmg = 1 << 20;
    cacheSizeMaxMB_wxmmg = 1;
    // The warning comes once per megabyte passed above the maximum, and a
    // refill of large blocks takes at most half a megabyte: each round
    // empties the class so that its next block is a last-chance refill of
    // one system allocation, until one of them passes a megabyte.
    std::string err;
    std::vector<void *> got;
    for (int round = 0; round < 8 && !HasEvent(err, 12102); ++round) {
        const uint64_t last = q64k->stats.lastChancePopCnt, mallocs = sysMallocCnt_wxmmg.load();
        testing::internal::CaptureStderr();
        got.push_back(wxmmfqGetBlkFromQue(q64k));
        err += testing::internal::GetCapturedStderr();
        EXPECT_EQ(q64k->stats.lastChancePopCnt, last + 1) << round;
        EXPECT_EQ(sysMallocCnt_wxmmg.load(), mallocs + 1) << round;
        std::vector<void *> rest = Drain(q64k);
        got.insert(got.end(), rest.begin(), rest.end());
    }
    EXPECT_TRUE(HasEvent(err, 12102)) << err;
    EXPECT_NE(err.find("65536-byte blocks"), std::string::npos) << err;
    EXPECT_NE(err.find("[warning 12102] "), std::string::npos) << err;
    Refund(q64k, got);
    Refund(q64k, d64);
    Refund(q32k, d32);
}

// In the child: a failed check prints its line and ends the child with 3.
void ChildNeed(bool ok, int line)
{
    if (ok) return;
    fprintf(stderr, "check failed at line %d\n", line);
    fflush(stderr);
    _exit(3);
}

// The warning of a refill beyond the maximum comes from inside an
// allocation.  When that allocation is the event-log catalogue's own, made
// while the catalogue adds a text under its lock, the warning's text is not
// in the catalogue either: it is read from the file for that one report,
// the warning is written, and the first text arrives whole (no thread
// waits for a lock it holds itself).  In a fresh process, where neither
// text has been asked for: every class empty, no refill from the system
// below the limit, and the process one byte below a new megabyte, so that
// the first refill is the last chance and warns.
void CatalogueWarnsFromItsOwnAllocation()
{
    // A wait for a lock the thread holds ends here, not in a hang.
    alarm(60);
    LevelGuard::Below();
    wxlgLogMsgStartup(0);
    ChildNeed(s_wxlgMsgCache.load() != nullptr, __LINE__);
    for (uint32_t n : {12102u, 9610u}) {
        wxlgMsgEntry *e = nullptr;
        (void)wxlgLogMsgLookup(n, 0, &e);
        ChildNeed(e == nullptr, __LINE__);
    }
    std::vector<std::vector<void *>> drained(freeQueCnt_wxmmg);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i)
        if (freeQue_wxmmg[i]->blkSize) drained[i] = Drain(freeQue_wxmmg[i]);
    cacheSizeActionLimit_wxmmg = 0;
    cacheSizeMax_wxmmg = 0;
    cacheSizeMaxMB_wxmmg = 0;
    const uint64_t sys = sysAllocSize_wxmmg.load(), mb = uint64_t{1} << 20;
    const uint64_t pad = (sys / mb + 1) * mb - 1 - sys;
    void *padding = pad ? wxmmiSystemMalloc(pad) : nullptr;

    wxlgMsgEntry *e = nullptr;
    const wxtx t = wxlgLogMsgGet(9610, wxlgModMain, 1, &e);
    ChildNeed(std::string(t.ptr, t.len) == "Cache Server shutting down\n", __LINE__);
    ChildNeed(e != nullptr, __LINE__);
    ChildNeed(sysAllocSize_wxmmg.load() / mb > sys / mb, __LINE__);
    // The catalogue takes the warning's text on its next report.
    wxlgMsgEntry *w = nullptr;
    (void)wxlgLogMsgGet(12102, wxlgModMemmgr, 1, &w);
    ChildNeed(w != nullptr, __LINE__);
    fprintf(stderr, "first text whole\n");
    if (padding) wxmmiSystemFree(padding, pad, nullptr);
    fflush(stderr);
    _exit(0);
}

TEST(FreeQue, AWarningFromTheCataloguesOwnAllocationIsWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CatalogueWarnsFromItsOwnAllocation(), testing::ExitedWithCode(0),
                "\\[warning 12102\\] .*-byte blocks.*first text whole");
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(FreeQue, BigBlockAboveTheLimitWarnsOncePerMegabyte)
{
    LevelGuard guard;
    cacheSizeActionLimit_wxmmg = 1;
    cacheSizeMax_wxmmg = 1 << 20;
    cacheSizeMaxMB_wxmmg = 1;
    wxmmFreeQue *big = pLgBlkFreeQue_wxmmg;
    const uint64_t last = big->stats.lastChancePopCnt;
    testing::internal::CaptureStderr();
    void *p = wxmmMallocF(pDefaultCtx_wxmmg, 3 << 20, nullptr, WXMM_COMMENT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(big->stats.lastChancePopCnt, last + 1);
    EXPECT_TRUE(HasEvent(err, 12103)) << err;
    EXPECT_NE(err.find(std::to_string((3 << 20) + 24) + " bytes"), std::string::npos) << err;
    wxmmFreeF(p, WXMM_COMMENT);

    // Below the limit the same block counts as an ordinary system allocation.
    cacheSizeActionLimit_wxmmg = UINT64_MAX / 2;
    const uint64_t pops = big->stats.mallocPopCnt;
    void *q = wxmmMallocF(pDefaultCtx_wxmmg, 3 << 20, nullptr, WXMM_COMMENT);
    EXPECT_EQ(big->stats.mallocPopCnt, pops + 1);
    EXPECT_EQ(big->stats.lastChancePopCnt, last + 1);
    wxmmFreeF(q, WXMM_COMMENT);
}

}  // namespace

namespace {

// The largest system allocation configured at the 64 KB class size: each
// refill allocation still holds at least one whole block (two blocks'
// worth), so the refill ends.
[[noreturn]] void x_RefillWithOneBlockAllocations()
{
    LevelGuard::Below();
    wxmmCfg_wxmmg.popQueMallocMaxBlkSize = 65536;
    wxmmFreeQue *q = wxmmfqFindQue(65536);
    std::vector<void *> drained = Drain(q);
    uint64_t mallocs = sysMallocCnt_wxmmg.load();
    uint64_t alloc = q->stats.allocCnt;
    void *b = wxmmfqGetBlkFromQue(q);
    // A refill by the default count takes at most 256 KB of this class.
    const uint64_t want = std::min<uint64_t>(q->targetCnt, (256u << 10) / 65536);
    bool ok = b && q->stats.allocCnt >= alloc + want && q->stats.allocCnt < alloc + q->targetCnt &&
              sysMallocCnt_wxmmg.load() - mallocs >= want / 2;
    _exit(ok ? 0 : 2);
}

TEST(FreeQue, RefillEndsWhenTheLargestSystemAllocationIsOneBlock)
{
    EXPECT_EXIT(x_RefillWithOneBlockAllocations(), testing::ExitedWithCode(0), "");
}

// A big block allocated before a class of its size range existed goes back
// to the system, not into the class that a later configuration created.
[[noreturn]] void x_FreeBigBlockAfterNewClass()
{
    if (wxmmfqFindQue(200000)) _exit(0);  // nothing to check in this process
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    void *p = wxmmMallocF(ctx, 200000, nullptr, WXMM_COMMENT);
    wxmmFreeQue *q256 = wxmmfqCreateFreeQue(262144, 0);
    if (!q256) _exit(3);
    uint64_t sys = sysAllocSize_wxmmg.load();
    uint64_t alloc = q256->stats.allocCnt;
    wxmmFreeF(p, WXMM_COMMENT);
    bool ok = q256->stats.allocCnt == alloc && q256->freeList == nullptr &&
              sysAllocSize_wxmmg.load() == sys - (200000 + 40);
    _exit(ok ? 0 : 2);
}

TEST(FreeQue, BigBlockFreedAfterALargerClassAppears)
{
    EXPECT_EXIT(x_FreeBigBlockAfterNewClass(), testing::ExitedWithCode(0), "");
}

}  // namespace


// Blocks that many connections held and gave back stay in their class but
// lose their resident pages (every page of each block beyond the class's
// refill count); they serve again as before.  The class's counts do not
// move; the system total leaves the given-back pages out until their
// blocks are taken again.
TEST(FreeQue, IdlePagesGoBackToTheSystemAndTheBlocksServeAgain)
{
    LevelGuard g;
    LevelGuard::Below();
    wxmmFreeQue *q = wxmmfqFindQue(16384);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->blkSize, 16384u);
    const uint32_t n = 600;
    ASSERT_LT(q->targetCnt, n / 2);
    std::vector<void *> held;
    for (uint32_t i = 0; i < n; ++i) {
        void *b = wxmmfqGetBlkFromQue(q);
        memset(b, 0x5a, q->blkSize);  // resident, as a connection's segment is
        held.push_back(b);
    }
    Refund(q, held);
    const uint64_t freeBefore = FreeCount(q), listBefore = ListLength(q);
    const uint64_t sysBefore = sysAllocSize_wxmmg.load();
    const uint64_t rssBefore = ResidentBytes();
    const int64_t roomBefore = wxmmGetRoomBelowMax();

    const uint64_t given = wxmmReleaseIdleMemory();
    const uint64_t rssAfter = ResidentBytes();
    // The 600 blocks less the refill count kept hot, whole.
    const uint64_t expect = (n - q->targetCnt) * q->blkSize;
    EXPECT_GE(given, expect);
    EXPECT_GE(q->relCnt, n - q->targetCnt);
    ASSERT_GT(rssBefore, 0u);
    EXPECT_LE(rssAfter + expect * 9 / 10, rssBefore) << "resident " << rssBefore << " -> " << rssAfter;
    EXPECT_EQ(FreeCount(q), freeBefore);
    EXPECT_EQ(ListLength(q), listBefore);
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sysBefore - given);
    // The blocks were free before and are free after: no room is made or lost.
    EXPECT_EQ(wxmmGetRoomBelowMax(), roomBefore);
    // A second pass finds nothing new to give back in this class.
    const uint64_t again = wxmmReleaseIdleMemory();
    EXPECT_LT(again, given / 10);
    const uint64_t relAfter = q->relCnt;

    // Every block serves again: written whole and read back.
    for (uint32_t i = 0; i < n; ++i) {
        char *b = static_cast<char *>(wxmmfqGetBlkFromQue(q));
        memset(b, static_cast<int>(i & 0xff), q->blkSize);
        held.push_back(b);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const char *b = static_cast<const char *>(held[i]);
        ASSERT_EQ(b[0], static_cast<char>(i & 0xff));
        ASSERT_EQ(b[q->blkSize - 1], static_cast<char>(i & 0xff));
    }
    EXPECT_EQ(sysAllocSize_wxmmg.load(), sysBefore - given - again + (relAfter - q->relCnt) * q->blkSize);
    Refund(q, held);
}

// What was freed is told to the memory manager, which decides: a context
// that held at least the one threshold owes a release, so does the end of
// a burst; anything smaller owes none.  The release is made off the
// caller's thread (the note returns at once, the settle waits for it) and
// gives the idle pages back as the direct call does; a crowd of notes
// costs a release or two, not one each.
TEST(FreeQue, NotesOfWhatWasFreedDecideTheReleasesAndBatchThem)
{
    LevelGuard g;
    LevelGuard::Below();
    wxmmFreeQue *q = wxmmfqFindQue(16384);
    ASSERT_NE(q, nullptr);
    const struct {
        uint32_t kind;
        uint64_t bytes;
        int owes;
    } cases[] = {
        {wxmmFreedTransformation, wxmmGiveBackAfterBytes - 1, 0}, {wxmmFreedRequest, 0, 0},
        {wxmmFreedInvalidation, 4096, 0},                       {wxmmFreedKinds, uint64_t{1} << 30, 0},
        {wxmmFreedTransformation, wxmmGiveBackAfterBytes, 1},     {wxmmFreedRequest, uint64_t{15} << 20, 1},
        {wxmmFreedInvalidation, uint64_t{2} << 20, 1},            {wxmmFreedBurst, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.bytes << " bytes");
        ASSERT_TRUE(wxmmGiveBackSettle(30));
        const uint32_t n = 600;
        std::vector<void *> held;
        for (uint32_t i = 0; i < n; ++i) {
            void *b = wxmmfqGetBlkFromQue(q);
            memset(b, 0x5a, q->blkSize);
            held.push_back(b);
        }
        Refund(q, held);
        wxmmGiveBackStatsT before{}, after{};
        wxmmGetGiveBackStats(&before);
        const uint64_t relBefore = q->relCnt;
        EXPECT_EQ(wxmmNoteFreed(c.kind, c.bytes), c.owes);
        ASSERT_TRUE(wxmmGiveBackSettle(30));
        wxmmGetGiveBackStats(&after);
        EXPECT_EQ(after.pending, 0u);
        EXPECT_EQ(after.inFlight, 0u);
        if (!c.owes) {
            EXPECT_EQ(after.releases, before.releases);
            EXPECT_EQ(q->relCnt, relBefore);
            // The blocks stay resident for the next case.
            continue;
        }
        EXPECT_EQ(after.owingNotes[c.kind], before.owingNotes[c.kind] + 1);
        EXPECT_EQ(after.releases, before.releases + 1);
        EXPECT_GE(after.givenBack - before.givenBack, uint64_t{n - q->targetCnt} * q->blkSize);
        EXPECT_EQ(after.lastGivenBack, after.givenBack - before.givenBack);
        EXPECT_GE(q->relCnt, relBefore + (n - q->targetCnt));
    }
    wxmmGiveBackStatsT before{}, after{};
    wxmmGetGiveBackStats(&before);
    const int notes = 1000;
    // The class's lock held, a release under way cannot end: every note
    // comes while the first release is owed or under way, and so costs
    // at most the one release after it, whatever the threads' pace.
    wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
    for (int i = 0; i < notes; ++i) EXPECT_EQ(wxmmNoteFreed(wxmmFreedBurst, 0), 1);
    wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT);
    ASSERT_TRUE(wxmmGiveBackSettle(30));
    wxmmGetGiveBackStats(&after);
    EXPECT_EQ(after.owingNotes[wxmmFreedBurst], before.owingNotes[wxmmFreedBurst] + notes);
    EXPECT_GE(after.releases, before.releases + 1);
    EXPECT_LE(after.releases - before.releases, 2u);
}
