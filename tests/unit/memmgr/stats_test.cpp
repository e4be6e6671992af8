// The memory manager's statistic groups: their definitions, the usage row
// names, the counting of allocations in the rows once the catalogue
// exists, and the rows of contexts, free queues and handlers.
#include <algorithm>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "memmgr/wxmm_int.h"
#include "mm_child.h"
#include "mm_test_util.h"
#include "statistics/wxsm.h"

namespace {

// The catalogue built: the memory manager's groups defined, published,
// and the rows named and bound.
wxsmRootBlkT *PublishRoot()
{
    wxsmInitWithConfig();
    return wxsmRootBlk_p.load();
}

std::string Text(const wxsmTxT &t) { return std::string(t.ptr, t.len); }
std::string Name(const GTextT &t) { return t.Buffer ? std::string(t.Buffer, t.nBufferLen) : std::string(); }
uint64_t V(const GStatsT &s) { return s.curSinceReset; }

// The first usage row whose figure is not the manager's own counter, as
// "usage U name: row R, counter C", or "" when all hold theirs.  The rows
// of the static contexts (38 and 39) count them once more in ctxTot; the
// peak ctxTotMax is not compared.
std::string FirstUsageRowDifference(wxsmRootBlkT *root)
{
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        const wxmmUsageStatsX &r = wxsmRow_wxmmUsageStatsX(root)[u];
        wxmmUsageRow c;
        wxmmGetUsageRow(u, &c);
        const uint64_t extra = (u == 38 || u == 39) ? 1 : 0;
#define WXMM_STAT_USAGE(n, d)                                                                             \
    if (std::string(#n) != "ctxTotMax" && V(r.n) != c.n + (std::string(#n) == "ctxTot" ? extra : 0)) \
        return "usage " + std::to_string(u) + " " #n ": row " + std::to_string(V(r.n)) + ", counter " +   \
               std::to_string(c.n);
#include "memmgr/wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
    }
    return "";
}

TEST(MemStats, WithoutTheCatalogueNothingIsInUse)
{
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    void *p = wxmmMallocF(pDefaultCtx_wxmmg, 100, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetCurrentInUse(), 0u);
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST(MemStats, GroupsAndUsageRowNames)
{
    InFreshProcess([] {
        wxsmRootBlkT *root = PublishRoot();
        CHILD_CHECK(Text(wxsmRow_wxmmGlobalStatsX(root)->hdr.Descrip) == "Global Stats");
        CHILD_CHECK(Text(wxsmRow_wxmmGlobalStatsX(root)->hdr.Explain) == "Memory Manager global statistics information");
        CHILD_CHECK_EQ(wxsmRow_wxmmGlobalStatsX(root)->hdr.eGrpType, 33);
        CHILD_CHECK(Text(wxsmRow_wxmmFreeQueX(root)->hdr.Descrip) == "Free Queue Stats");
        CHILD_CHECK(Text(wxsmRow_wxmmGCHandlerX(root)->hdr.Explain) ==
                    "Memory Manager garbage collection statistics information");
        CHILD_CHECK(Text(wxsmRow_wxmmFullCtxX(root)->hdr.GrpName) == "wxmmFullCtxX");
        CHILD_CHECK_EQ(wxsmRow_wxmmFullCtxX(root)->hdr.eGrpType, 36);
        CHILD_CHECK(strcmp(wxsmRow_wxmmFullCtxX(root)->inUseSize.Descrip, "Amt of allocated mem actually in-use") == 0);
        CHILD_CHECK(strcmp(wxsmRow_wxmmFreeQueX(root)->gcPopCnt.Descrip, "Populated by garbage collection directly") == 0);
        CHILD_CHECK(strcmp(wxsmRow_wxmmGCHandlerX(root)->maxBlkSizeTot.Descrip, "Avg max. blk size of all GC") == 0);
        CHILD_CHECK(strcmp(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocInitCnt.pStatName, "wxmmGlobalMallocInitCnt") == 0);

        wxmmUsageStatsX *rows = wxsmRow_wxmmUsageStatsX(root);
        CHILD_CHECK(Text(rows[0].hdr.Descrip) == "Usage Context Stats");
        CHILD_CHECK_EQ(rows[0].hdr.Nelem, 41);
        CHILD_CHECK(strcmp(rows[5].segCountFreeTot.Descrip, "seg count free tot") == 0);
        CHILD_CHECK(strcmp(rows[5].name.Descrip, "Startup") == 0);
        CHILD_CHECK(Name(rows[0].name) == "Unknown");
        CHILD_CHECK(Name(rows[34].name) == "XML Parse");
        CHILD_CHECK(Name(rows[40].name) == "Temporary");
        CHILD_CHECK(Name(rows[3].name) == "<a href=\"stats_mgr21\"> DocContents</a>");

        // The static contexts count in their rows from now on.
        for (uint32_t u : {38u, 39u}) {
            CHILD_CHECK_EQ(V(rows[u].ctxTot), wxmmUsageRows_wxmmg[u].ctxTot + 1);
            CHILD_CHECK(V(rows[u].ctxTotMax) >= V(rows[u].ctxTot));
        }
        // A second call for the same catalogue changes nothing.
        const uint64_t tot = V(rows[39].ctxTot);
        wxmmInitMoreWithConfig();
        CHILD_CHECK_EQ(V(rows[39].ctxTot), tot);
    });
}

// A context's statistics row is made only when asked for, then holds the
// counters as they stand and follows them; a context nobody asks about has
// none, and its record fits a 96-byte class block.
TEST(MemStats, ContextRowMadeWhenAskedHoldsTheCounters)
{
    InFreshProcess([] {
        wxsmRootBlkT *root = PublishRoot();
        wxmmUsageStatsX &blocks = wxsmRow_wxmmUsageStatsX(root)[wxmmUsageCtxBlocks];
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        CHILD_CHECK(!ctx->hasRow);
        // The record is a 96-byte block (the leak check keeps its entry,
        // and the row table the row, outside it).
        CHILD_CHECK_EQ((reinterpret_cast<wxmmBlkHdr *>(ctx) - 1)->capacity + 24, 96u);
        void *p = wxmmMallocF(ctx, 100, nullptr, WXMM_COMMENT);
        wxmmFreeF(wxmmMallocF(ctx, 10, nullptr, WXMM_COMMENT), WXMM_COMMENT);
        const uint64_t blocksInUse = V(blocks.inUseSizeTot) - V(blocks.inUseSizeFreeTot);
        wxmmFullCtxX *cr = wxmmGetCtxStatsRow(ctx);
        CHILD_CHECK(cr != nullptr);
        if (!cr) return;
        // The row is a block of the context-block context.
        CHILD_CHECK(V(blocks.inUseSizeTot) - V(blocks.inUseSizeFreeTot) > blocksInUse);
        CHILD_CHECK_EQ(V(cr->mallocCnt), 2);
        CHILD_CHECK_EQ(V(cr->freeCnt), 1);
        CHILD_CHECK_EQ(V(cr->allocSize), 256);
        CHILD_CHECK_EQ(V(cr->inUseSize), 140);
        wxmmFreeF(p, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(cr->freeCnt), 2);
        CHILD_CHECK_EQ(V(cr->inUseSize), 0);
        CHILD_CHECK_EQ(V(cr->allocSize), 0);
        // A reset keeps the row, at zero.
        (void)wxmmMallocF(ctx, 100, nullptr, WXMM_COMMENT);
        wxmmFreeCtxF(ctx, 1, WXMM_COMMENT);
        CHILD_CHECK(ctx->hasRow);
        CHILD_CHECK(wxmmGetCtxStatsRow(ctx) == cr);
        CHILD_CHECK_EQ(V(cr->mallocCnt), 0);
        // Freed, the record gives its row back: a record made again starts
        // without one.
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(blocks.inUseSizeTot) - V(blocks.inUseSizeFreeTot), blocksInUse);
        wxmmCtx *again = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        CHILD_CHECK(!again->hasRow);
        wxmmFreeCtxF(again, 0, WXMM_COMMENT);
    });
}

TEST(MemStats, HundredBytesInARequestContext)
{
    InFreshProcess([] {
        wxsmRootBlkT *root = PublishRoot();
        wxmmUsageStatsX &row = wxsmRow_wxmmUsageStatsX(root)[wxmmUsageRequest];
        const uint64_t ctxTot = V(row.ctxTot);
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(row.ctxTot), ctxTot + 1);
        wxmmFullCtxX *cr = wxmmGetCtxStatsRow(ctx);
        CHILD_CHECK(cr != nullptr);
        if (!cr) return;
        CHILD_CHECK(cr->mallocCnt.Operations & WXSM_OPT_FLAG_SYNCED);
        CHILD_CHECK(cr->allocSize.pGrpHdr == &cr->hdr);
        CHILD_CHECK(wxmmGetCtxStatsRow(ctx) == cr);

        const uint64_t mallocTot = V(row.mallocTot), allocTot = V(row.allocSizeTot), useTot = V(row.inUseSizeTot);
        const uint64_t global = V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt);
        const uint64_t inUse = wxmmGetCurrentInUse();
        void *p = wxmmMallocF(ctx, 100, nullptr, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(row.mallocTot), mallocTot + 1);
        CHILD_CHECK_EQ(V(row.allocSizeTot), allocTot + 256);  // the class block
        CHILD_CHECK_EQ(V(row.inUseSizeTot), useTot + 140);    // length and header
        CHILD_CHECK_EQ(V(cr->allocSize), 256);
        CHILD_CHECK_EQ(V(cr->inUseSize), 140);
        CHILD_CHECK_EQ(V(cr->mallocCnt), 1);
        CHILD_CHECK_EQ(V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt), global + 1);
        CHILD_CHECK_EQ(wxmmGetCurrentInUse(), inUse + 140);

        wxmmFreeF(p, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(row.inUseSizeFreeTot), 140);
        CHILD_CHECK_EQ(V(row.allocSizeFreeTot), 256);
        CHILD_CHECK_EQ(V(cr->freeCnt), 1);
        CHILD_CHECK_EQ(V(cr->inUseSize), 0);
        CHILD_CHECK_EQ(wxmmGetCurrentInUse(), inUse);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        CHILD_CHECK_EQ(V(row.ctxFreeTot), wxmmUsageRows_wxmmg[wxmmUsageRequest].ctxFreeTot);
    });
}

// Whatever happens to contexts and blocks, a row holds what the manager's
// own counter holds (the rows of the static contexts count them once more).
TEST(MemStats, RowsFollowTheCounters)
{
    InFreshProcess([] {
        wxmmInitWithConfig();
        wxsmRootBlkT *root = PublishRoot();
        const uint8_t fill = 0xA5;
        for (int round = 0; round < 3; ++round) {
            wxmmCtx *gen = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
            wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageNetwork, 4096, &fill, WXMM_COMMENT);
            wxmmCtx *conn = wxmmCreatePreallocPoolCtxF(wxmmUsageConnection, nullptr, WXMM_COMMENT);
            void *keep = nullptr;
            for (int i = 0; i < 50; ++i) {
                void *a = wxmmMallocF(gen, i * 37, &initValZero_wxmmg, WXMM_COMMENT);
                void *b = wxmmMallocF(pool, i * 91, nullptr, WXMM_COMMENT);
                wxmmMallocF(conn, i * 13, nullptr, WXMM_COMMENT);
                a = wxmmReallocF(a, i * 37 + (i % 3 ? -5 : 3000), WXMM_COMMENT);
                if (i % 2) wxmmFreeF(b, WXMM_COMMENT);
                if (i % 5) wxmmFreeF(a, WXMM_COMMENT);
                else keep = a;
            }
            void *big = wxmmMallocF(pDefaultCtx_wxmmg, 300 * 1024, nullptr, WXMM_COMMENT);
            wxmmFreeF(big, WXMM_COMMENT);
            (void)keep;
            wxmmFreeCtxF(pool, 1, WXMM_COMMENT);  // reset
            wxmmMallocF(pool, 500, nullptr, WXMM_COMMENT);
            wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
            wxmmFreeCtxF(conn, 0, WXMM_COMMENT);
            wxmmFreeCtxF(gen, round == 1, WXMM_COMMENT);
            if (round == 1) wxmmFreeCtxF(gen, 0, WXMM_COMMENT);

            const std::string usage = FirstUsageRowDifference(root);
            if (!usage.empty()) {
                fprintf(stderr, "%s\n", usage.c_str());
                _exit(3);
            }
            for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
                const wxmmFreeQue *q = freeQue_wxmmg[i];
                CHILD_CHECK(q->rowBound);
#define WXMM_STAT_QUE(n, d) CHILD_CHECK_EQ(V(q->row.n), q->stats.n);
#include "memmgr/wxmm_stats.tbl"
#undef WXMM_STAT_QUE
            }
            wxmmGlobalStats gs;
            wxmmGetGlobalStats(&gs);
            CHILD_CHECK_EQ(V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt), gs.wxmmGlobalMallocCnt);
            CHILD_CHECK_EQ(V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocInitCnt), gs.wxmmGlobalMallocInitCnt);
        }
        // The handler made before the catalogue has its row too.
        CHILD_CHECK(gcHandler_wxmmg[0].rowBound);
    });
}

TEST(MemStats, HandlerRowFollowsARun)
{
    InFreshProcess([] {
        PublishRoot();
        wxmmRegisterGCFunction([](uint32_t) { return 0; }, "late", 0);
        wxmmGCHandler *h = &gcHandler_wxmmg[cntGCHandler_wxmmg - 1];
        CHILD_CHECK(h->rowBound);
        // Blocks returned while it runs count for it, from any thread.
        pCurGCHandler_wxmmg.store(h);
        wxmmgcUpdateCurGCStats(4096);
        wxmmgcUpdateCurGCStats(512);
        pCurGCHandler_wxmmg.store(nullptr);
        wxmmgcUpdateCurGCStats(4096);  // not running: not counted
        CHILD_CHECK_EQ(V(h->row.blkCnt), 2);
        CHILD_CHECK_EQ(V(h->row.allocSizeTot), 4608);
        CHILD_CHECK_EQ(V(h->row.maxBlkSize), 4096);
        CHILD_CHECK_EQ(V(h->row.qualBlkCnt), 2);  // need 0: every block qualifies
        CHILD_CHECK_EQ(h->stats.blkCnt, 2);
    });
}

// Contexts of one usage type on several threads at once share its rows:
// every allocation and free of every thread is counted, none lost to
// another thread's update of the same row, and every context made at the
// same time gets a row number of its own.
TEST(MemStats, UsageRowsCountEveryThreadsChanges)
{
    InFreshProcess([] {
        wxsmRootBlkT *root = PublishRoot();
        wxmmUsageStatsX &row = wxsmRow_wxmmUsageStatsX(root)[wxmmUsageRequest];
        auto own = [] {
            wxmmUsageRow r;
            wxmmGetUsageRow(wxmmUsageRequest, &r);
            return r;
        };
        constexpr uint32_t kThreads = 4, kBlocks = 20000;
        const uint64_t mallocTot = V(row.mallocTot), freeTot = V(row.freeTot), ctxTot = V(row.ctxTot);
        const uint64_t ownMalloc = own().mallocTot, ownFree = own().freeTot;
        const uint64_t global = V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt);
        const uint64_t mark = wxmmOpenCtxMark();
        constexpr uint32_t kCtxs = 32;
        std::latch start(kThreads), made(kThreads);
        std::vector<uint32_t> copies(kThreads * kCtxs);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                wxmmCtx *ctxs[kCtxs];
                start.arrive_and_wait();
                for (uint32_t c = 0; c < kCtxs; ++c) {
                    ctxs[c] = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
                    copies[t * kCtxs + c] = wxmmGetCtxStatsRow(ctxs[c])->hdr.nCtxIndex;
                }
                made.arrive_and_wait();
                for (uint32_t i = 0; i < kBlocks; ++i)
                    wxmmFreeF(wxmmMallocF(ctxs[i % kCtxs], 48, nullptr, WXMM_COMMENT), WXMM_COMMENT);
                for (wxmmCtx *ctx : ctxs) wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
            });
        for (std::thread &t : threads) t.join();
        std::sort(copies.begin(), copies.end());
        CHILD_CHECK(std::adjacent_find(copies.begin(), copies.end()) == copies.end());
        CHILD_CHECK_EQ(V(row.mallocTot), mallocTot + kThreads * kBlocks);
        CHILD_CHECK_EQ(V(row.freeTot), freeTot + kThreads * kBlocks);
        CHILD_CHECK_EQ(V(row.ctxTot), ctxTot + kThreads * kCtxs);
        CHILD_CHECK_EQ(own().mallocTot, ownMalloc + kThreads * kBlocks);
        CHILD_CHECK_EQ(own().freeTot, ownFree + kThreads * kBlocks);
        CHILD_CHECK_EQ(V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt), global + kThreads * kBlocks);
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    });
}

// While the statistics fold runs, the threads keep their changes of the
// usage and global rows for it: at every fold, with the threads still at
// work in their contexts and again once they have ended, every row total
// is what the manager's own counters hold.
TEST(MemStats, RowsTakeOtherThreadsChangesAtTheFold)
{
    InFreshProcess([] {
        wxmmInitWithConfig();
        wxsmRootBlkT *root = PublishRoot();
        // This thread folds, as the MainService thread does.
        wxmmStatsFoldThreads(1);
        // The first difference between the rows and the counters, or "".
        auto differs = [root]() -> std::string {
            const std::string usage = FirstUsageRowDifference(root);
            if (!usage.empty()) return usage;
            wxmmGlobalStats gs;
            wxmmGetGlobalStats(&gs);
            if (V(wxsmRow_wxmmGlobalStatsX(root)->wxmmGlobalMallocCnt) != gs.wxmmGlobalMallocCnt) return "global";
            return "";
        };
        struct Work {
            const char *what;
            uint32_t    usage;
            uint32_t    segSize;  // 0: a general context
        } works[] = {
            {"request pools", wxmmUsageRequest, 8192},
            {"small pools", wxmmUsageNetwork, 512},
            {"general contexts", wxmmUsageTemporary, 0},
        };
        constexpr uint32_t kThreads = 4;
        std::latch worked(kThreads), folded(1);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const Work &w = works[t % 3];
                wxmmCtx *kept = nullptr;
                for (int i = 0; i < 200; ++i) {
                    wxmmCtx *ctx = w.segSize ? wxmmCreatePoolCtxF(w.usage, w.segSize, nullptr, WXMM_COMMENT)
                                             : wxmmCreateCtxF(w.usage, WXMM_COMMENT);
                    void *a = wxmmMallocF(ctx, 40 + i * 13, &initValZero_wxmmg, WXMM_COMMENT);
                    a = wxmmReallocF(a, 20 + i * 29, WXMM_COMMENT);
                    if (i % 2) wxmmFreeF(a, WXMM_COMMENT);
                    if (i % 7) wxmmFreeCtxF(ctx, i % 3 == 0, WXMM_COMMENT);
                    if (i % 7 == 0 || i % 3 == 0) {
                        if (kept) wxmmFreeCtxF(kept, 0, WXMM_COMMENT);
                        kept = ctx;
                    }
                }
                worked.count_down();
                folded.wait();
                if (kept) wxmmFreeCtxF(kept, 0, WXMM_COMMENT);
            });
        worked.wait();
        wxmmStatsFoldThreads(1);
        const std::string live = differs();
        folded.count_down();
        for (std::thread &t : threads) t.join();
        wxmmStatsFoldThreads(1);
        const std::string ended = differs();
        wxmmStatsFoldThreads(0);
        if (!live.empty() || !ended.empty()) {
            fprintf(stderr, "threads at work: %s; ended: %s\n", live.c_str(), ended.c_str());
            _exit(3);
        }
    });
}

// Blocks made on one thread and freed on another pass through both
// threads' caches: while both live, the queue's figures with their counts
// folded in are exact, and once they have ended every block is back on
// the list and the usage row holds both threads' shares.
TEST(MemStats, BlocksFreedOnAnotherThreadKeepTheFigures)
{
    InFreshProcess([] {
        constexpr uint32_t kBlocks = 3000;
        wxmmFreeQue *q = wxmmfqFindQue(256);
        const uint64_t inUse = QueStats(q).inUseCnt, gets = QueStats(q).getCnt;
        const wxmmUsageRow before = UsageRow(wxmmUsageDefault);
        std::vector<void *> made(kBlocks);
        std::latch produced(1), consumed(1), checked(1);
        std::thread producer([&] {
            for (void *&b : made) b = wxmmMallocF(pDefaultCtx_wxmmg, 200, nullptr, WXMM_COMMENT);
            produced.count_down();
            checked.wait();  // alive, its cache and counts kept, until the figures are read
        });
        std::thread consumer([&] {
            produced.wait();
            for (uint32_t i = 0; i < kBlocks / 2; ++i) wxmmFreeF(made[i], WXMM_COMMENT);
            consumed.count_down();
            checked.wait();
            for (uint32_t i = kBlocks / 2; i < kBlocks; ++i) wxmmFreeF(made[i], WXMM_COMMENT);
        });
        consumed.wait();
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, inUse + kBlocks - kBlocks / 2);
        CHILD_CHECK_EQ(QueStats(q).getCnt, gets + kBlocks);
        CHILD_CHECK_EQ(UsageRow(wxmmUsageDefault).mallocTot, before.mallocTot + kBlocks);
        CHILD_CHECK_EQ(UsageRow(wxmmUsageDefault).freeTot, before.freeTot + kBlocks / 2);
        // The peak is seen at the batches: exact but for the gets since the
        // producer's last one (fewer than a cache's 128 blocks).
        CHILD_CHECK(QueStats(q).maxInUseCnt + 128 >= inUse + kBlocks);
        checked.count_down();
        producer.join();
        consumer.join();
        wxmmfqFlushThreadCache();
        const wxmmUsageRow after = UsageRow(wxmmUsageDefault);
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, inUse);
        CHILD_CHECK_EQ(ListLength(q), FreeCount(q));
        CHILD_CHECK_EQ(after.freeTot, before.freeTot + kBlocks);
        CHILD_CHECK_EQ(after.inUseSizeTot - after.inUseSizeFreeTot, before.inUseSizeTot - before.inUseSizeFreeTot);
        CHILD_CHECK_EQ(after.allocSizeTot - after.allocSizeFreeTot, before.allocSizeTot - before.allocSizeFreeTot);
    });
}

}  // namespace

// Threads that make a request context per hit and park it emptied for
// their next one: after hits on N threads at most N contexts are parked,
// one a thread even where a thread parks two at once, and every figure
// counts them as kept, not live: the usage row (its own counters and the
// catalogue's) shows none of their contexts, segments or bytes while it
// counts every hit's context as made and freed, the class of their
// segments counts them as free blocks, the leak check lists none.  A
// parked context taken back counts live again, and the threads' ends
// return every one whole.
TEST(MemStats, ParkedContextsCountAsKeptNotLive)
{
    InFreshProcess([] {
        wxmmLeakCheck_wxmmg.store(1);
        wxmmInitWithConfig();
        wxsmRootBlkT *root = PublishRoot();
        wxmmUsageStatsX &row = wxsmRow_wxmmUsageStatsX(root)[wxmmUsageRequest];
        wxmmFreeQue *q = wxmmfqFindQue(16384);
        CHILD_CHECK(q && q->blkSize == 16384);
        auto live = [&] { return V(row.ctxTot) - V(row.ctxFreeTot); };
        auto segs = [&] { return V(row.segCountTot) - V(row.segCountFreeTot); };
        auto bytes = [&] { return V(row.allocSizeTot) - V(row.allocSizeFreeTot); };
        auto used = [&] { return V(row.inUseSizeTot) - V(row.inUseSizeFreeTot); };
        const uint64_t live0 = live(), segs0 = segs(), bytes0 = bytes(), used0 = used(), made0 = V(row.ctxTot);
        const uint64_t inUse0 = QueStats(q).inUseCnt;
        const uint64_t mark = wxmmOpenCtxMark();
        constexpr uint32_t kThreads = 4, kHits = 50;
        std::latch parked(kThreads), checked(1), taken(kThreads), checked2(1);
        std::vector<wxmmCtx *> kept(kThreads), again(kThreads);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (uint32_t i = 0; i < kHits; ++i) {
                    wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
                    wxmmMallocF(ctx, 6000, nullptr, WXMM_COMMENT);
                    // Now and then more than the first segment holds.
                    if (i % 10 == 3) wxmmMallocF(ctx, 20000, nullptr, WXMM_COMMENT);
                    if (i % 10 == 5) {
                        // Two at once: the second park frees its context.
                        wxmmCtx *other = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
                        wxmmMallocF(other, 100, nullptr, WXMM_COMMENT);
                        wxmmParkCtxF(other, WXMM_COMMENT);
                    }
                    kept[t] = ctx;
                    wxmmParkCtxF(ctx, WXMM_COMMENT);
                }
                parked.count_down();
                checked.wait();
                again[t] = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
                wxmmMallocF(again[t], 100, nullptr, WXMM_COMMENT);
                taken.count_down();
                checked2.wait();
                wxmmParkCtxF(again[t], WXMM_COMMENT);
            });
        parked.wait();
        CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), kThreads);
        CHILD_CHECK_EQ(live(), live0);
        CHILD_CHECK_EQ(segs(), segs0);
        CHILD_CHECK_EQ(bytes(), bytes0);
        CHILD_CHECK_EQ(V(row.ctxTot), made0 + kThreads * (kHits + kHits / 10));
        const std::string differs = FirstUsageRowDifference(root);
        if (!differs.empty()) {
            fprintf(stderr, "%s\n", differs.c_str());
            _exit(3);
        }
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, inUse0);
        CHILD_CHECK_EQ(used(), used0);
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
        checked.count_down();

        taken.wait();
        for (uint32_t t = 0; t < kThreads; ++t) CHILD_CHECK(again[t] == kept[t]);
        CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 0u);
        CHILD_CHECK_EQ(live(), live0 + kThreads);
        CHILD_CHECK_EQ(segs(), segs0 + kThreads);
        CHILD_CHECK_EQ(bytes(), bytes0 + kThreads * 16384);
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, inUse0 + kThreads);
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(nullptr, mark), kThreads);
        checked2.count_down();

        for (std::thread &t : threads) t.join();
        CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 0u);
        CHILD_CHECK_EQ(live(), live0);
        CHILD_CHECK_EQ(segs(), segs0);
        CHILD_CHECK_EQ(QueStats(q).inUseCnt, inUse0);
        wxmmfqFlushThreadCache();  // this thread's own cached blocks
        CHILD_CHECK_EQ(FreeCount(q), ListLength(q));
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    });
}

// A context that cannot be parked is freed instead, and a parked one is
// taken back only for a context of its usage and size made without a
// fill; a thread's own drop returns it.
TEST(MemStats, OnlyALikeContextTakesTheParkedOne)
{
    InFreshProcess([] {
        wxmmLeakCheck_wxmmg.store(1);
        wxmmInitWithConfig();
        const uint64_t mark = wxmmOpenCtxMark();
        wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
        wxmmParkCtxF(ctx, WXMM_COMMENT);
        CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 1u);
        const uint8_t fill = 0;
        struct Unlike {
            uint32_t usage, segSize;
            const uint8_t *fill;
        } unlike[] = {{wxmmUsageConnection, 16384, nullptr}, {wxmmUsageRequest, 8192, nullptr},
                      {wxmmUsageRequest, 16384, &fill}};
        for (const Unlike &u : unlike) {
            wxmmCtx *other = wxmmCreatePoolCtxF(u.usage, u.segSize, u.fill, WXMM_COMMENT);
            CHILD_CHECK(other != ctx);
            CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 1u);
            wxmmParkCtxF(other, WXMM_COMMENT);  // the place is taken: freed
            CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 1u);
        }
        // Not parked: a preallocated context, a filled one, a general one.
        wxmmDropParkedCtx();
        CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 0u);
        wxmmCtx *cannot[] = {wxmmCreatePreallocPoolCtxF(wxmmUsageRequest, nullptr, WXMM_COMMENT),
                             wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, &fill, WXMM_COMMENT),
                             wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT)};
        CHILD_CHECK(cannot[0]->prealloc);
        for (wxmmCtx *c : cannot) {
            wxmmParkCtxF(c, WXMM_COMMENT);
            CHILD_CHECK_EQ(wxmmParkedCtxCnt.load(), 0u);
        }
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    });
}
