// Memory limits and garbage collection: the maximum, action limit,
// escalation levels and tries; the handler registry; runs on the
// MainService thread in turn, with tries by memory level and the end of a
// run after enough qualifying blocks; a context filled past the action
// limit that the handlers rescue.
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "memmgr/wxmm_int.h"
#include "mm_child.h"
#include "mm_test_util.h"

namespace {

constexpr uint64_t MB = 1ull << 20;

// ---- Levels ---------------------------------------------------------------

struct LevelCase {
    uint64_t maxMB;
    uint32_t pct;
    uint64_t limitMB;
    double   levelMB[4];
    uint32_t tries[4];
};

TEST(MemLevels, MaximumLimitLevelsAndTriesFollowTheFormula)
{
    LevelGuard guard;
    const uint64_t q[4] = {gcQ1maxByte_wxmmg, gcQ2maxByte_wxmmg, gcQ3maxByte_wxmmg, gcQ4maxByte_wxmmg};
    const uint32_t t[4] = {gcQ1tryCnt_wxmmg, gcQ2tryCnt_wxmmg, gcQ3tryCnt_wxmmg, gcQ4tryCnt_wxmmg};
    const LevelCase cases[] = {
        {1000, 95, 950, {962.5, 975, 987.5, 1000}, {1, 50, 250, 2500}},
        {100, 95, 95, {96.25, 97.5, 98.75, 100}, {1, 12, 60, 600}},  // 5 raised to 12
        {100, 100, 100, {100, 100, 100, 100}, {1, 12, 60, 600}},
        {5, 95, 9, {9.25, 9.5, 9.75, 10}, {1, 12, 60, 600}},         // at least 10 MB
        {1000, 0, 0, {250, 500, 750, 1000}, {1, 1000, 5000, 50000}},
        {1000, 150, 1000, {1000, 1000, 1000, 1000}, {1, 12, 60, 600}},  // percent held to 100
    };
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.maxMB) + " MB at " + std::to_string(c.pct) + " %");
        wxmmgcSetLevels_x(c.maxMB, c.pct);
        const uint64_t m = c.maxMB < 10 ? 10 : c.maxMB;
        EXPECT_EQ(wxmmGetCacheSizeMax(), m * MB);
        EXPECT_EQ(cacheSizeMaxMB_wxmmg, m);
        EXPECT_EQ(wxmmGetCacheSizeActionLimit(), c.limitMB * MB);
        EXPECT_EQ(cacheSizeActionLimitMB_wxmmg, c.limitMB);
        const uint64_t lv[4] = {gcQ1maxByte_wxmmg, gcQ2maxByte_wxmmg, gcQ3maxByte_wxmmg, gcQ4maxByte_wxmmg};
        const uint32_t tr[4] = {gcQ1tryCnt_wxmmg, gcQ2tryCnt_wxmmg, gcQ3tryCnt_wxmmg, gcQ4tryCnt_wxmmg};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(lv[i], static_cast<uint64_t>(c.levelMB[i] * MB)) << "level " << i + 1;
            EXPECT_EQ(tr[i], c.tries[i]) << "level " << i + 1;
        }
    }
    gcQ1maxByte_wxmmg = q[0], gcQ2maxByte_wxmmg = q[1], gcQ3maxByte_wxmmg = q[2], gcQ4maxByte_wxmmg = q[3];
    gcQ1tryCnt_wxmmg = t[0], gcQ2tryCnt_wxmmg = t[1], gcQ3tryCnt_wxmmg = t[2], gcQ4tryCnt_wxmmg = t[3];
}

TEST(MemLevels, PlatformMaximum)
{
    EXPECT_EQ(wxmmGetPlatformMaxMemSizeInMB(), 17592186044415ull);
}

// The configuration step on its own, in a process where it has not run.
TEST(MemLevels, ConfigurationAppliesTheSettings)
{
    InFreshProcess([] {
        CHILD_CHECK_EQ(cacheSizeMax_wxmmg, 256 * MB);  // until the configuration applies
        CHILD_CHECK_EQ(gcQ4tryCnt_wxmmg, 0);
        CHILD_CHECK_EQ(cntGCHandler_wxmmg, 0);
        globalCfg.maxCacheSizeMB = 1000;
        globalCfg.maxInboundConnections = 10;  // 60 % of 10: 6 blocks each
        const uint32_t memoryMsgs[] = {12100, 12102, 12103};
        for (uint32_t n : memoryMsgs) {
            wxlgMsgEntry *e = nullptr;
            (void)wxlgLogMsgLookup(n, 0, &e);
            CHILD_CHECK(e == nullptr);
        }
        wxmmInitWithConfig();

        // The memory messages are in the event log's catalogue, with their
        // texts from the message file.
        for (uint32_t n : memoryMsgs) {
            wxlgMsgEntry *e = nullptr;
            wxtx t = wxlgLogMsgLookup(n, 0, &e);
            CHILD_CHECK(e != nullptr);
            CHILD_CHECK(e->notInFile == 0);
            CHILD_CHECK(t.len > 1 && t.ptr[t.len - 1] == '\n');
            CHILD_CHECK((e->marks & WXLG_MSG_MST) == 0);
        }

        CHILD_CHECK_EQ(wxmmGetCacheSizeMax(), 1000 * MB);
        CHILD_CHECK_EQ(wxmmGetCacheSizeActionLimit(), 950 * MB);
        CHILD_CHECK_EQ(gcQ1maxByte_wxmmg, 950 * MB + 50 * MB / 4);
        CHILD_CHECK_EQ(gcQ4tryCnt_wxmmg, 2500);
        CHILD_CHECK_EQ(maxBlkSizeGCHandler_wxmmg, 8192);

        for (wxmmFreeQue *q : {pConnectCtxFreeQue_wxmmg, pConnectSegFreeQue_wxmmg, pRequestCtxFreeQue_wxmmg,
                               pRequestSegFreeQue_wxmmg}) {
            CHILD_CHECK(q && q->permanent);
            CHILD_CHECK(FreeCount(q) >= 6);
            CHILD_CHECK_EQ(q->targetCnt, wxmmCfg_wxmmg.popQueMallocIncrCnt);
        }
        // The document buffer classes refill by the document-buffer count.
        CHILD_CHECK_EQ(wxmmfqFindQue(8192)->targetCnt, 128);
        CHILD_CHECK_EQ(wxmmfqFindQue(2048)->targetCnt, 128);
        CHILD_CHECK_EQ(wxmmfqFindQue(1024)->targetCnt, 32);

        CHILD_CHECK_EQ(cntGCHandler_wxmmg, 1);
        CHILD_CHECK(strcmp(gcHandler_wxmmg[0].name, "Memory Context") == 0);
        CHILD_CHECK_EQ(gcHandler_wxmmg[0].maxBlkSize, 0);
        CHILD_CHECK(pNextGCHandler_wxmmg == &gcHandler_wxmmg[0]);
    });
}

// ---- Registry ---------------------------------------------------------------

int NoOpHandler(uint32_t) { return 0; }

TEST(GCRegistry, LargestBlockSizeIsRoundedUpAndIncludesTheHeader)
{
    InFreshProcess([] {
        const uint32_t before = maxBlkSizeGCHandler_wxmmg;
        wxmmRegisterGCFunction(NoOpHandler, "cookie cache", 64);
        wxmmRegisterGCFunction(NoOpHandler, "Cache", 0);
        wxmmRegisterGCFunction(NoOpHandler, "SessTbl", 576);
        wxmmRegisterGCFunction(NoOpHandler, "odd", 61);
        CHILD_CHECK_EQ(cntGCHandler_wxmmg, 4);
        CHILD_CHECK_EQ(gcHandler_wxmmg[0].maxBlkSize, 104);
        CHILD_CHECK_EQ(gcHandler_wxmmg[1].maxBlkSize, 0);
        CHILD_CHECK_EQ(gcHandler_wxmmg[2].maxBlkSize, 616);
        CHILD_CHECK_EQ(gcHandler_wxmmg[3].maxBlkSize, 104);
        CHILD_CHECK_EQ(gcHandler_wxmmg[2].index, 2);
        CHILD_CHECK_EQ(maxBlkSizeGCHandler_wxmmg, before > 616 ? before : 616);
        CHILD_CHECK(pNextGCHandler_wxmmg == &gcHandler_wxmmg[0]);
    });
}

TEST(GCRegistry, NinthRegistrationIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 8; ++i) wxmmRegisterGCFunction(NoOpHandler, "h", 0);
            if (cntGCHandler_wxmmg != 8) _exit(3);
            wxmmRegisterGCFunction(NoOpHandler, "ninth", 0);
            _exit(4);
        },
        testing::KilledBySignal(SIGABRT), "");
    GTEST_FLAG_SET(death_test_style, "fast");
}

// ---- Runs -----------------------------------------------------------------------

std::vector<char> g_calls;   // which handler ran, in order
std::atomic<int> g_nested{-1};

int HandlerA(uint32_t need)
{
    g_calls.push_back('A');
    // A call made while a handler runs runs nothing (it still takes a turn).
    if (g_nested.load() == -1) g_nested.store(wxmmgcCallGarbageCollection(need));
    return 0;
}
int HandlerB(uint32_t)
{
    g_calls.push_back('B');
    return 0;
}

std::string Calls() { return std::string(g_calls.begin(), g_calls.end()); }

TEST(GCRun, HandlersRunInTurnOnlyInFibersOfTheMainService)
{
    InFreshProcess([] {
        wxmmRegisterGCFunction(HandlerA, "A", 0);
        wxmmRegisterGCFunction(HandlerB, "B", 64);  // 104
        StartMainService();
        std::vector<int> r;
        RunInFiber([&r] {
            r.push_back(wxmmgcCallGarbageCollection(100));  // A (its nested call takes B's turn)
            r.push_back(wxmmgcCallGarbageCollection(100));  // A
            r.push_back(wxmmgcCallGarbageCollection(200));  // B skipped: 104 < 200
            r.push_back(wxmmgcCallGarbageCollection(200));  // A
            r.push_back(wxmmgcCallGarbageCollection(104));  // B: two refills in a row, two handlers
        });
        CHILD_CHECK_EQ(r.size(), 5);
        CHILD_CHECK(r[0] == 1 && r[1] == 1 && r[2] == 0 && r[3] == 1 && r[4] == 1);
        CHILD_CHECK(Calls() == "AAAB");
        CHILD_CHECK_EQ(g_nested.load(), 0);
        CHILD_CHECK(pCurGCHandler_wxmmg.load() == nullptr);

        // Other threads: nothing runs and the turn, the MainService
        // thread's own, stays where it is; A runs next.
        CHILD_CHECK(pNextGCHandler_wxmmg == &gcHandler_wxmmg[0]);
        CHILD_CHECK_EQ(wxmmgcCallGarbageCollection(64), 0);
        std::thread([] {
            for (int i = 0; i < 2; ++i) CHILD_CHECK_EQ(wxmmgcCallGarbageCollection(64), 0);
        }).join();
        CHILD_CHECK(pNextGCHandler_wxmmg == &gcHandler_wxmmg[0]);
        RunInFiber([&r] { r.push_back(wxmmgcCallGarbageCollection(64)); });
        CHILD_CHECK_EQ(r.back(), 1);
        CHILD_CHECK(Calls() == "AAABA");
        // The MainService thread outside a fiber step: nothing runs, but
        // B's turn is used up.
        int outside = -1;
        RunOnMainServiceOutsideFibers([&outside] { outside = wxmmgcCallGarbageCollection(64); });
        CHILD_CHECK_EQ(outside, 0);
        RunInFiber([&r] { r.push_back(wxmmgcCallGarbageCollection(64)); });
        CHILD_CHECK_EQ(r.back(), 1);
        CHILD_CHECK(Calls() == "AAABAA");

        const wxmmGCHandlerStats &a = gcHandler_wxmmg[0].stats, &b = gcHandler_wxmmg[1].stats;
        CHILD_CHECK_EQ(a.invokedCntTot, 5);
        CHILD_CHECK_EQ(a.neededSizeTot, 100 + 100 + 200 + 64 + 64);
        CHILD_CHECK_EQ(a.neededSizeMax, 200);
        CHILD_CHECK_EQ(a.neededSize, 64);
        CHILD_CHECK_EQ(b.invokedCntTot, 1);
        CHILD_CHECK_EQ(b.neededSizeTot, 104);
        StopMainService();
    });
}

TEST(GCRun, NoHandlerRegisteredRunsNothing)
{
    InFreshProcess([] {
        StartMainService();
        int r = -1;
        RunInFiber([&r] { r = wxmmgcCallGarbageCollection(64); });
        CHILD_CHECK_EQ(r, 0);
        StopMainService();
    });
}

std::atomic<int> g_eagerCalls{0};
int EagerHandler(uint32_t)
{
    g_eagerCalls.fetch_add(1);
    return 1;  // always asks to be called again
}

// A handler that releases nothing is called as many times in a row as the
// process's memory level allows.
TEST(GCRun, TriesFollowTheMemoryLevel)
{
    InFreshProcess([] {
        wxmmRegisterGCFunction(EagerHandler, "eager", 0);
        gcQ1tryCnt_wxmmg = 1, gcQ2tryCnt_wxmmg = 3, gcQ3tryCnt_wxmmg = 5, gcQ4tryCnt_wxmmg = 7;
        StartMainService();
        struct Band {
            uint64_t q1, q2, q3;
            int      calls;
        };
        const uint64_t far = UINT64_MAX / 4;
        const Band bands[] = {{far, far, far, 1}, {0, far, far, 3}, {0, 0, far, 5}, {0, 0, 0, 7}};
        for (const Band &b : bands) {
            gcQ1maxByte_wxmmg = b.q1, gcQ2maxByte_wxmmg = b.q2, gcQ3maxByte_wxmmg = b.q3, gcQ4maxByte_wxmmg = far;
            g_eagerCalls.store(0);
            int r = -1;
            RunInFiber([&r] { r = wxmmgcCallGarbageCollection(64); });
            CHILD_CHECK_EQ(r, 1);
            CHILD_CHECK_EQ(g_eagerCalls.load(), b.calls);
        }
        StopMainService();
    });
}

// Blocks that the releasing handlers free, one per call.
std::vector<void *> g_held;
int ReleaseOne(uint32_t)
{
    if (g_held.empty()) return 0;
    wxmmFreeF(g_held.back(), WXMM_COMMENT);
    g_held.pop_back();
    return 1;
}

TEST(GCRun, FourQualifyingBlocksEndARun)
{
    InFreshProcess([] {
        wxmmRegisterGCFunction(ReleaseOne, "release", 0);
        gcQ1maxByte_wxmmg = gcQ2maxByte_wxmmg = gcQ3maxByte_wxmmg = 0;  // the highest level: 600 tries
        gcQ4tryCnt_wxmmg = 600;
        gcQ1tryCnt_wxmmg = gcQ2tryCnt_wxmmg = gcQ3tryCnt_wxmmg = 600;
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        StartMainService();
        wxmmGCHandler *h = &gcHandler_wxmmg[0];

        // 4,096-byte blocks for a need of 4,096: the fourth ends the run.
        for (int i = 0; i < 20; ++i) g_held.push_back(wxmmMallocF(ctx, 4096 - 40, nullptr, WXMM_COMMENT));
        int r = -1;
        RunInFiber([&r] { r = wxmmgcCallGarbageCollection(4096); });
        CHILD_CHECK_EQ(r, 1);
        CHILD_CHECK_EQ(g_held.size(), 16);
        CHILD_CHECK_EQ(gcCompletedFlag_wxmmg.load(), 1);
        CHILD_CHECK_EQ(h->stats.qualBlkCnt, 4);
        CHILD_CHECK_EQ(h->stats.blkCnt, 4);
        CHILD_CHECK_EQ(h->stats.allocSize, 4 * 4096);
        CHILD_CHECK_EQ(h->stats.maxBlkSize, 4096);
        CHILD_CHECK_EQ(h->stats.maxBlkSizeMax, 4096);
        CHILD_CHECK_EQ(h->stats.neededSize, 4096);

        // Smaller blocks do not qualify: the handler gets all its tries.
        for (void *p : g_held) wxmmFreeF(p, WXMM_COMMENT);
        g_held.clear();
        for (int i = 0; i < 20; ++i) g_held.push_back(wxmmMallocF(ctx, 2048 - 40, nullptr, WXMM_COMMENT));
        gcQ4tryCnt_wxmmg = 7;
        RunInFiber([&r] { r = wxmmgcCallGarbageCollection(4096); });
        CHILD_CHECK_EQ(g_held.size(), 13);
        CHILD_CHECK_EQ(gcCompletedFlag_wxmmg.load(), 0);
        CHILD_CHECK_EQ(h->stats.qualBlkCnt, 0);
        CHILD_CHECK_EQ(h->stats.blkCnt, 7);
        CHILD_CHECK_EQ(h->stats.blkCntMax, 7);
        CHILD_CHECK_EQ(h->stats.blkCntTot, 11);
        CHILD_CHECK_EQ(h->stats.qualBlkCntTot, 4);
        CHILD_CHECK_EQ(h->stats.maxBlkSize, 2048);
        CHILD_CHECK_EQ(h->stats.maxBlkSizeMax, 4096);
        CHILD_CHECK_EQ(h->stats.maxBlkSizeTot, 4096 + 2048);  // the runs' largest blocks
        CHILD_CHECK_EQ(h->stats.allocSizeMax, 4 * 4096);
        CHILD_CHECK_EQ(h->stats.invokedCntTot, 2);
        StopMainService();
    });
}

// A cache-like component fills its context past the action limit; once the
// classes have nothing left to coalesce or split, the refill asks the
// handlers in turn, the component's handler frees some of its blocks, and
// the allocation is served from them without another system allocation.
wxmmCtx *g_cacheCtx = nullptr;
std::vector<void *> g_cacheBlks;
std::atomic<int> g_cacheCalls{0};

int CacheHandler(uint32_t)
{
    g_cacheCalls.fetch_add(1);
    // The oldest documents go first, two per call, until the run has
    // enough.
    for (int freed = 0; freed < 2 && !g_cacheBlks.empty() && !gcCompletedFlag_wxmmg.load(); ++freed) {
        wxmmFreeF(g_cacheBlks.front(), WXMM_COMMENT);
        g_cacheBlks.erase(g_cacheBlks.begin());
    }
    return g_cacheBlks.empty() ? 0 : 1;
}

// Takes every free block of the classes that could otherwise serve a
// 4,096-byte refill by coalescing or splitting.
void TakeSpareBlocks(std::vector<std::vector<void *>> &kept)
{
    for (uint32_t s : {2048u, 8192u, 16384u, 32768u, 65536u, 131072u, 262144u}) {
        wxmmFreeQue *q = wxmmfqFindQue(s);
        if (q && q->blkSize == s) kept.push_back(Drain(q));
    }
}

TEST(GCRun, FillingPastTheActionLimitIsRescuedByTheHandlers)
{
    InFreshProcess([] {
        // A maximum a few megabytes above what the process holds now.
        const uint64_t nowMB = sysAllocSize_wxmmg.load() / MB;
        globalCfg.maxCacheSizeMB = (nowMB + 6) * 100 / 95 + 2;
        globalCfg.maxInboundConnections = 0;
        wxmmInitWithConfig();
        CHILD_CHECK(sysAllocSize_wxmmg.load() + 4 * MB < wxmmGetCacheSizeActionLimit());
        g_cacheCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        wxmmRegisterGCFunction(CacheHandler, "Cache", 4096 - 40);
        CHILD_CHECK_EQ(cntGCHandler_wxmmg, 2);  // "Memory Context" first
        StartMainService();

        wxmmFreeQue *q = wxmmfqFindQue(4096);
        struct Seen {
            uint64_t limitReachedAt = 0, mallocs = 0, lastChance = 0, gcCalled = 0, gcPop = 0;
            int      rescued = 0;
        } seen;
        std::vector<std::vector<void *>> kept;
        RunInFiber([&] {
            TakeSpareBlocks(kept);
            // Below the limit the class refills from the system.
            while (sysAllocSize_wxmmg.load() < wxmmGetCacheSizeActionLimit())
                g_cacheBlks.push_back(wxmmMallocF(g_cacheCtx, 4096 - 40, nullptr, WXMM_COMMENT));
            TakeSpareBlocks(kept);  // what the refills left over in other classes
            seen.limitReachedAt = sysAllocSize_wxmmg.load();
            seen.mallocs = q->stats.mallocPopCnt;
            seen.lastChance = q->stats.lastChancePopCnt;
            seen.gcCalled = q->stats.gcCalledPopCnt;
            seen.gcPop = q->stats.gcPopCnt;
            // Above it: keep allocating until the handlers had to help, and
            // a little longer.
            for (int i = 0; i < 100000 && seen.rescued < 20; ++i) {
                const int before = g_cacheCalls.load();
                void *p = wxmmMallocF(g_cacheCtx, 4096 - 40, nullptr, WXMM_COMMENT);
                memset(p, 0x5A, 4096 - 40);
                g_cacheBlks.push_back(p);
                if (g_cacheCalls.load() != before) ++seen.rescued;
            }
        });
        CHILD_CHECK_EQ(seen.rescued, 20);
        CHILD_CHECK(g_cacheCalls.load() >= 20);
        // No system allocation for the class after the limit.
        CHILD_CHECK_EQ(q->stats.mallocPopCnt, seen.mallocs);
        CHILD_CHECK_EQ(q->stats.lastChancePopCnt, seen.lastChance);
        CHILD_CHECK(sysAllocSize_wxmmg.load() <= seen.limitReachedAt);
        // Each rescue asked both handlers ("Memory Context" releases no
        // blocks of the class), and the second refilled the class.
        CHILD_CHECK(q->stats.gcPopCnt - seen.gcPop >= 20);
        CHILD_CHECK(q->stats.gcCalledPopCnt - seen.gcCalled >= 40);
        const wxmmGCHandler &cache = gcHandler_wxmmg[1];
        CHILD_CHECK(cache.stats.invokedCntTot >= 20);
        CHILD_CHECK(cache.stats.qualBlkCntTot >= 20);
        CHILD_CHECK(gcHandler_wxmmg[0].stats.invokedCntTot >= 20);
        CHILD_CHECK(g_cacheCtx->stats.freeCnt >= 20);
        StopMainService();
    });
}

}  // namespace
