// The per-second pass over the real catalogue, with the wall clock and
// the slot lengths given by the test: the rings and highest rates of
// timed statistics, what the pass leaves alone, when it does nothing at
// all, the record due tick, the count per second of sampled totals and a
// context copy released in the middle of a walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <atomic>

#include "diagnostics/wxdg.h"
#include "statistics/wxsm.h"
#include "statistics/wxsm_walk.h"

namespace {

int64_t TestClock() { return 1700000500; }

class PerSecond : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
        prevClock = wxsmStatsWallClock;
        wxsmStatsWallClock = TestClock;
        wxsmBinaryMode.store(wxsmBinaryModeNormal);
        wxsmBinaryRecordInterval.store(0);
        site = wxsmRow_timedAggSiteStatsX(root);
        ASSERT_NE(site, nullptr);
    }
    void TearDown() override
    {
        wxsmStatsWallClock = prevClock;
        wxsmBinaryMode.store(wxsmBinaryModeNormal);
        wxsmBinaryRecordInterval.store(0);
        wxCurSecIndex.store(0);
        for (auto &d : timeDiffsInSec) d.store(0.0);
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    }
    // A second: slot cur of the given length, the statistic counted by n.
    void Second(uint32_t cur, double length, GStatsT *s, uint64_t n)
    {
        wxCurSecIndex.store(cur);
        timeDiffsInSec[cur].store(length);
        if (n) wxsmStatsGroupIncr(s, 0, n);
    }
    static void Clear(GStatsT *s)
    {
        s->curSinceReset = s->curSinceStart = 0;
        memset(s->pAstat->Timed, 0, sizeof s->pAstat->Timed);
        memset(s->pAstat->Incr, 0, sizeof s->pAstat->Incr);
        s->pAstat->maxRps = 0;
    }
    wxsmRootBlkT *root = nullptr;
    timedAggSiteStatsX *site = nullptr;
    int64_t (*prevClock)(void) = nullptr;
};

TEST_F(PerSecond, TimedCounterClosesItsSecondAndRaisesTheHighestRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double   length;
        uint64_t count;
        uint64_t maxBefore, maxAfter;
    } cases[] = {
        {1.0, 50, 0, 50}, {2.0, 50, 0, 25}, {2.0, 7, 0, 3},
        {2.0, 7, 10, 10},          // never lowered
        {0.0, 50, 4, 4}, {-1.0, 50, 4, 4}, {nan, 50, 4, 4},   // no length: no rate
    };
    GStatsT *s = &site->HttpRequest;
    ASSERT_TRUE(s->Flags & WXSM_DEF_FLAG_TIMED);
    for (const auto &c : cases) {
        Clear(s);
        s->pAstat->maxRps = c.maxBefore;
        s->curSinceReset = s->curSinceStart = 1000;
        Second(3, c.length, s, c.count);
        s->pAstat->Incr[4] = 99;
        wxsmStatsTimeoutHandler();
        EXPECT_EQ(s->pAstat->Timed[3], 1000 + c.count) << c.length;
        EXPECT_EQ(s->pAstat->Incr[4], 0u) << "the slot of the next second is emptied";
        EXPECT_EQ(s->pAstat->Incr[3], c.count) << "the closed second keeps its count";
        EXPECT_EQ(s->pAstat->maxRps, c.maxAfter) << c.length << " " << c.count;
    }
    EXPECT_EQ(root->tNow, TestClock());
    EXPECT_EQ(root->tmNow.tm_year, 123);
}

// The step of one statistic by its kind flags: only TIMED or RECENT alone
// roll (RPS has a rule of its own); mixes and none are left as they are.
TEST(PerSecondStep, MixedAndPlainKindsAreLeftAlone)
{
    const uint32_t kinds[] = {0, WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT, WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RPS,
                              WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS,
                              WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS};
    for (uint32_t k : kinds) {
        AStatsT a{};
        for (uint32_t i = 0; i < wxsmSecSlots; ++i) a.Timed[i] = a.Incr[i] = 100 + i;
        a.maxRps = 3;
        GStatsT s{};
        s.Flags = k;
        s.pAstat = &a;
        s.curSinceReset = 777;
        timeDiffsInSec[2].store(1.0);
        const AStatsT before = a;
        wxsmStatsTimeoutHandlerSync(&s, &s, 0, 2, 3, 1);
        EXPECT_EQ(memcmp(&a, &before, sizeof a), 0) << std::hex << k;
    }
    GStatsT recent{};
    AStatsT a{};
    recent.Flags = WXSM_DEF_FLAG_RECENT;
    recent.pAstat = &a;
    recent.curSinceReset = 8;
    a.Incr[2] = 8;
    a.Incr[3] = 5;
    timeDiffsInSec[2].store(1.0);
    wxsmStatsTimeoutHandlerSync(&recent, &recent, 0, 2, 3, 1);
    EXPECT_EQ(a.Timed[2], 8u);
    EXPECT_EQ(a.Incr[3], 0u);
    EXPECT_EQ(a.maxRps, 8u);
    timeDiffsInSec[2].store(0.0);
    wxsmStatsTimeoutHandlerSync(nullptr, nullptr, 0, 2, 3, 1);   // nothing to do
}

// No root, a system error, REPLAY and EOF: not even the time moves.
TEST_F(PerSecond, DoesNothingWhenStoppedOrReplaying)
{
    enum What { NoRoot, SystemError, Replay, Eof };
    GStatsT *s = &site->HttpRequest;
    for (What w : {NoRoot, SystemError, Replay, Eof}) {
        Clear(s);
        Second(6, 1.0, s, 9);
        s->pAstat->Incr[7] = 5;
        root->tNow = 42;
        if (w == NoRoot) wxsmRootBlk_p.store(nullptr);
        if (w == SystemError) wxdgInSystemError.store(1);
        if (w == Replay) wxsmBinaryMode.store(wxsmBinaryModeReplay);
        if (w == Eof) wxsmBinaryMode.store(wxsmBinaryModeEof);
        wxsmStatsTimeoutHandler();
        wxsmRootBlk_p.store(root);
        wxdgInSystemError.store(0);
        wxsmBinaryMode.store(wxsmBinaryModeNormal);
        EXPECT_EQ(root->tNow, 42) << w;
        EXPECT_EQ(s->pAstat->Timed[6], 0u) << w;
        EXPECT_EQ(s->pAstat->Incr[7], 5u) << w;
        EXPECT_EQ(s->pAstat->maxRps, 0u) << w;
    }
}

// Nameless rows of a NAMEDROWS group and copies no longer referenced are
// passed over; named rows and referenced copies roll.
TEST_F(PerSecond, NamelessRowsAndUnreferencedCopiesAreLeftAlone)
{
    // The rows of group 29 have no timed statistic; one is made timed here
    // to see which rows the pass visits.
    wxivLastNStatsX *rows = wxsmRow_wxivLastNStatsX(root);
    ASSERT_TRUE(rows[0].hdr.Flags & WXSM_DEF_FLAG_NAMEDROWS);
    const uint32_t savedFlags[2] = {rows[3].NumDisjuncts.Flags, rows[4].NumDisjuncts.Flags};
    for (int r : {3, 4}) {
        rows[r].NumDisjuncts.Flags |= WXSM_DEF_FLAG_TIMED;
        Clear(&rows[r].NumDisjuncts);
        rows[r].NumDisjuncts.curSinceReset = 11;
    }
    wxsmChgCtxGrpWXSN(&rows[3].StartTimeStamp, "", 0);
    wxsmChgCtxGrpWXSN(&rows[4].StartTimeStamp, "2024-01-01", 10);

    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX);
    timedAggSiteStatsX *copy = reinterpret_cast<timedAggSiteStatsX *>(
        wxsmAlcCtxGrp(wxsmGrp_timedAggSiteStatsX, 1, sizeof(timedAggSiteStatsX)));
    wxsmInitCtxGrp(cat, &copy->hdr);
    ASSERT_EQ(copy->hdr.Nelem, 1u);
    Clear(&copy->HttpRequest);
    copy->HttpRequest.curSinceReset = 21;

    wxCurSecIndex.store(1);
    timeDiffsInSec[1].store(1.0);
    copy->hdr.Referenced = 0;
    wxsmStatsTimeoutHandler();
    EXPECT_EQ(rows[3].NumDisjuncts.pAstat->Timed[1], 0u) << "nameless row";
    EXPECT_EQ(rows[4].NumDisjuncts.pAstat->Timed[1], 11u) << "named row";
    EXPECT_EQ(copy->HttpRequest.pAstat->Timed[1], 0u) << "unreferenced copy";
    copy->hdr.Referenced = 1;
    wxsmStatsTimeoutHandler();
    EXPECT_EQ(copy->HttpRequest.pAstat->Timed[1], 21u) << "referenced copy";

    rows[3].NumDisjuncts.Flags = savedFlags[0];
    rows[4].NumDisjuncts.Flags = savedFlags[1];
    wxsmFreCtxGrp(nullptr, cat, &copy->hdr);
}

// RECORD with an interval of 5 s at 10 ticks a second: due at tick 50, a
// record on the first pass past it, none at it, the next due one interval
// after the pass that wrote it; interval 0 never.
TEST_F(PerSecond, RecordIsDueOnTheFirstPassPastTheDueTick)
{
    const uint32_t tps = statistics_timerIntervalsPerSecond;
    const uint64_t count = statistics_timerCount.load();
    statistics_timerIntervalsPerSecond = 10;
    wxsmBinaryMode.store(wxsmBinaryModeRecord);
    wxsmBinaryRecordInterval.store(5);
    wxsmBinaryNextRecordTick.store(50);
    const uint64_t due = wxsmBinaryRecordsDue.load();
    const struct {
        uint64_t tick, records, nextDue;
    } steps[] = {{49, 0, 50}, {50, 0, 50}, {51, 1, 101}, {52, 1, 101}, {101, 1, 101}, {102, 2, 152}};
    for (const auto &st : steps) {
        statistics_timerCount.store(st.tick);
        wxsmStatsTimeoutHandler();
        EXPECT_EQ(wxsmBinaryRecordsDue.load() - due, st.records) << st.tick;
        EXPECT_EQ(wxsmBinaryNextRecordTick.load(), st.nextDue) << st.tick;
    }
    wxsmBinaryRecordInterval.store(0);
    statistics_timerCount.store(1000);
    wxsmStatsTimeoutHandler();
    EXPECT_EQ(wxsmBinaryRecordsDue.load() - due, 2u);
    statistics_timerCount.store(count);
    statistics_timerIntervalsPerSecond = tps;
}

// A sampled running total (RPS): refreshed every fifth second, its count
// per second is the change spread over the seconds since the refresh
// before, standing until the next one; the first sample gives no count.
TEST(PerSecondStep, SampledTotalsGiveACountPerSecond)
{
    AStatsT a{};
    GStatsT s{};
    s.Flags = WXSM_DEF_FLAG_RPS;
    s.pAstat = &a;
    // value seen at each pass, count per second expected in Timed[cur]
    const struct {
        uint64_t value, perSecond;
    } passes[] = {
        {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4000, 0},        // first sample: the life of the process
        {4000, 0}, {4000, 0}, {4000, 0}, {4000, 0}, {4500, 100},
        {4500, 100}, {4500, 100}, {4500, 100}, {4500, 100}, {4510, 2},
        {4510, 2}, {4510, 2}, {4510, 2}, {4510, 2}, {4000, 0},       // fell: 0
    };
    uint32_t cur = 0;
    for (const auto &p : passes) {
        s.curSinceReset = p.value;
        wxsmStatsTimeoutHandlerSync(&s, &s, 0, cur, (cur + 1) % 11, (cur + 10) % 11);
        EXPECT_EQ(a.Timed[cur], p.perSecond) << "value " << p.value;
        EXPECT_EQ(a.maxRps, 0u);
        cur = (cur + 1) % 11;
    }
}

// A copy released by a step in the middle of a walk stays readable until
// the walk ends and is freed after it.
void ReleaseOnVisit(wxsmWalkT *w, GStatsT *s, GStatsT *)
{
    wxsmGrpHdrT **copy = static_cast<wxsmGrpHdrT **>(w->arg);
    if (*copy && s->pGrpHdr == *copy) {
        wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX), *copy);
        EXPECT_GE(wxsmReclaimCtxGrps(), 1u) << "held while the walk stands on it";
        *copy = nullptr;
    }
    s->reserved[0] = s->curSinceReset;   // read after the release
}

TEST_F(PerSecond, CopyReleasedDuringAWalkIsFreedAfterIt)
{
    wxsmGrpHdrT *copy = wxsmAlcCtxGrp(wxsmGrp_timedAggSiteStatsX, 1, sizeof(timedAggSiteStatsX));
    wxsmInitCtxGrp(wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX), copy);
    wxsmWalkT w = {ReleaseOnVisit, nullptr, 0, 0, &copy};
    wxsmWalkGroup(root, wxsmGrp_timedAggSiteStatsX, &w);
    EXPECT_EQ(copy, nullptr) << "the copy was visited";
    EXPECT_EQ(wxsmReclaimCtxGrps(), 0u) << "freed once the walk ended";
}

TEST_F(PerSecond, ResourceUsageEveryFifthPassWithTheResidentSize)
{
    MarlpostdStatsX *ru = wxsmRow_MarlpostdStatsX(root);
    ASSERT_NE(ru, nullptr);
    ru->ru_minflt.curSinceReset = 0;
    int calls = 0;
    while (ru->ru_minflt.curSinceReset == 0 && calls < 5) {
        wxsmGetRusage();
        ++calls;
    }
    ASSERT_GT(ru->ru_minflt.curSinceReset, 0u);
    // The resident size in kilobytes, as /proc/self/statm's second field.
    FILE *f = fopen("/proc/self/statm", "r");
    ASSERT_NE(f, nullptr);
    unsigned long size = 0, resident = 0;
    ASSERT_EQ(fscanf(f, "%lu %lu", &size, &resident), 2);
    fclose(f);
    const double kb = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    EXPECT_NEAR(static_cast<double>(ru->ru_maxrss.curSinceReset), kb, kb * 0.2);
    EXPECT_LT(static_cast<double>(ru->ru_maxrss.curSinceReset),
              static_cast<double>(size) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0 * 0.9);
    // The next four calls change nothing.
    ru->ru_minflt.curSinceReset = 1;
    for (int i = 0; i < 4; ++i) wxsmGetRusage();
    EXPECT_EQ(ru->ru_minflt.curSinceReset, 1u);
    wxsmGetRusage();
    EXPECT_GT(ru->ru_minflt.curSinceReset, 1u);
}

// The pass, a reset and an unreset on their threads while a component
// counts and links and releases context copies on its own: no torn values,
// and since-start only grows.
TEST_F(PerSecond, PassResetAndCountersOnTheirOwnThreads)
{
    GStatsT *s = &site->HttpRequest;
    const uint64_t start = s->curSinceStart;
    std::atomic<int> stop{0};
    std::thread timer([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            wxCurSecIndex.store(i % wxsmSecSlots);
            timeDiffsInSec[i % wxsmSecSlots].store(1.0);
            wxsmStatsTimeoutHandler();
        }
    });
    std::thread control([&] {
        while (!stop.load()) {
            wxsmStatsReset();
            wxsmStatsUnreset();
        }
    });
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX);
    for (int i = 0; i < 2000; ++i) {
        wxsmStatsGroupIncr(s, 0, 1);
        if (i % 50 == 0) {
            wxsmGrpHdrT *copy = wxsmAlcCtxGrp(wxsmGrp_timedAggSiteStatsX, 1, sizeof(timedAggSiteStatsX));
            wxsmInitCtxGrp(cat, copy);
            wxsmStatsGroupIncr(&reinterpret_cast<timedAggSiteStatsX *>(copy)->HttpRequest, 0, 3);
            wxsmFreCtxGrp(nullptr, cat, copy);
        }
    }
    stop.store(1);
    timer.join();
    control.join();
    EXPECT_EQ(wxsmStatGet(s->curSinceStart), start + 2000);
    EXPECT_EQ(wxsmReclaimCtxGrps(), 0u);
}

}  // namespace
