// The statistics clock driven by hand, without its thread: the
// timer-interval check, the tick and the once-a-second correction against
// a given real time, and the older name tables of an empty configuration.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "log_env.h"
#include "proc.h"

namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kT0 = 1700000000ull * kSecond;

// The clock at start: 10 ticks a second, nothing counted yet.
void ResetClock(uint32_t tps = 10)
{
    statistics_timerIntervalsPerSecond = tps;
    statistics_timerCount.store(0);
    numTimerSignalHolds.store(0);
    counterThisSecond = 0;
    lastTimeout = kT0;
    statistics_timeSinceStart.store(0.0);
    wxCurSecIndex.store(0);
    StatsReqCtx.activityCountdown.store(0);
}

// One second's ticks, then the correction at the real time reached after
// elapsed nanoseconds (negative: the clock was set back).
void RunSecond(int64_t elapsedNs)
{
    for (uint32_t i = 1; i < statistics_timerIntervalsPerSecond; ++i) ASSERT_EQ(wxsmStatsTimerTick(), 0);
    ASSERT_EQ(wxsmStatsTimerTick(), 1) << "the last tick of the second completes it";
    wxsmStatsTimerSecond(lastTimeout + static_cast<uint64_t>(elapsedNs));
}

int64_t Count() { return static_cast<int64_t>(statistics_timerCount.load()); }

TEST(StatsClock, TimerIntervalTable)
{
    struct Case { int64_t interval; int64_t tps; } cases[] = {
        {100000, 10}, {250000, 4}, {1000000, 1}, {12500, 80}, {10000, 100},
        {30000, -1},      // does not divide 1000000
        {5000, -1},       // too small
        {2000000, -1},    // too large
        {9999, -1}, {1000001, -1}, {0, -1}, {-1, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(wxsmStatsTimerTicksPerSecond(c.interval), c.tps) << c.interval;
}

// The count trails real time by half a second and then keeps in step.
TEST(StatsClock, FollowsRealTime)
{
    ResetClock();
    RunSecond(kSecond);
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(numTimerSignalHolds.load(), 5) << "ahead of the expected 5: the next ticks hold";
    for (int s = 2; s <= 5; ++s) RunSecond(kSecond);
    EXPECT_EQ(Count(), 45);
    EXPECT_EQ(numTimerSignalHolds.load(), 0);
    EXPECT_DOUBLE_EQ(statistics_timeSinceStart.load(), 5.0);

    // A late tick: the second took 1.3 s, the count jumps to the time.
    RunSecond(1300000000);
    EXPECT_EQ(Count(), 58);
}

TEST(StatsClock, SuspendedMachineJumpsForward)
{
    ResetClock();
    for (int s = 1; s <= 5; ++s) RunSecond(kSecond);
    ASSERT_EQ(Count(), 45);
    // Ten ticks came while eleven seconds passed.
    RunSecond(11 * kSecond);
    EXPECT_EQ(Count(), 155) << "about 10 seconds of ticks at once";
    EXPECT_EQ(numTimerSignalHolds.load(), 0);
}

TEST(StatsClock, ClockSetBackHoldsTheCountUntilRealTimeCatchesUp)
{
    ResetClock();
    for (int s = 1; s <= 5; ++s) RunSecond(kSecond);
    ASSERT_EQ(Count(), 45);
    // The wall clock went back 100 s during a one-second tick period.
    RunSecond(-99 * static_cast<int64_t>(kSecond));
    EXPECT_EQ(Count(), 55);
    EXPECT_GT(numTimerSignalHolds.load(), 0);
    int64_t before = Count();
    for (int s = 1; s < 100; ++s) {
        RunSecond(kSecond);
        ASSERT_EQ(Count(), before) << "second " << s << ": the count stands still, it never goes back";
    }
    RunSecond(kSecond);
    RunSecond(kSecond);
    EXPECT_GT(Count(), before) << "real time caught up: the count runs again";
    EXPECT_EQ(numTimerSignalHolds.load(), 0);
}

TEST(StatsClock, SixtyPassesLeaveTheSlotAtFive)
{
    ResetClock();
    for (int s = 0; s < 60; ++s) {
        EXPECT_EQ(wxCurSecIndex.load(), static_cast<uint32_t>(s % 11));
        RunSecond(kSecond + static_cast<uint64_t>(s) * 1000000);
    }
    EXPECT_EQ(wxCurSecIndex.load(), 5u);
    // Slot 4 holds the measured length of the last pass (s = 59).
    // (Nanosecond times as doubles: exact to well under a microsecond.)
    EXPECT_NEAR(timeDiffsInSec[4].load(), 1.059, 1e-6);
}

TEST(StatsClock, OneTickASecondAndThePageActivityCountdown)
{
    ResetClock(1);
    StatsReqCtx.activityCountdown.store(3);
    for (int s = 1; s <= 5; ++s) RunSecond(kSecond);
    EXPECT_EQ(StatsReqCtx.activityCountdown.load(), 0) << "lowered once a tick, down to 0";
    EXPECT_EQ(wxCurSecIndex.load(), 5u) << "a pass every tick";
    EXPECT_EQ(Count(), 5);
}

// Both programs' statistics start take the interval through one call: the
// setting (the default without one) sets the clock's interval, and one
// that is not accepted leaves the clock as it was.
TEST(StatsInit, ConfiguredIntervalSetsTheClockOrLeavesIt)
{
    ASSERT_EQ(StartLogRuntime(), 0);
    EventLogSettings els;
    els.Install();
    TempDir dir;
    wxioFile *capture = nullptr;
    CaptureEvents(dir.File("events"), &capture);
    const uint64_t before = statistics_timerInterval;

    globalCfg.internal = nullptr;
    statistics_timerInterval = 1;
    EXPECT_EQ(wxsmStatsTimerConfigure(), 10) << "no settings: the default";
    EXPECT_EQ(statistics_timerInterval, 100000u);

    XMLCfg_MiscT misc{};
    XMLCfg_InternalT internal{};
    internal.misc = &misc;
    globalCfg.internal = &internal;
    const struct {
        int64_t  setting;
        int64_t  tps;
        uint64_t interval;   // the clock's interval afterwards
    } rows[] = {
        {250000, 4, 250000}, {30000, -1, 250000}, {1000000, 1, 1000000}, {0, -1, 1000000}, {10000, 100, 10000},
    };
    for (const auto &r : rows) {
        misc.statsTimerInterval = r.setting;
        EXPECT_EQ(wxsmStatsTimerConfigure(), r.tps) << r.setting;
        EXPECT_EQ(statistics_timerInterval, r.interval) << r.setting;
    }
    EXPECT_EQ(CountEvents(ReadFile(dir.File("events")), 11500), 2u) << "one report for each refused setting";
    globalCfg.internal = nullptr;
    statistics_timerInterval = before;
    g_ServerDynamics.pLogFile = nullptr;
    wxioFileClose(capture, 0, nullptr, nullptr);
    // The settings live on this test's stack: later reports must not read them.
    globalCfg.eventLog = nullptr;
    globalCfg.eventLogDirSettings = nullptr;
}

// A bad interval stops the start with message 11500 before the thread
// starts; the name tables are built all the same.
TEST(StatsInit, BadIntervalFailsWithMessage11500)
{
    ASSERT_EQ(StartLogRuntime(), 0);
    EventLogSettings els;
    els.Install();
    TempDir dir;
    wxioFile *capture = nullptr;
    CaptureEvents(dir.File("events"), &capture);

    XMLCfg_MiscT misc{};
    XMLCfg_InternalT internal{};
    internal.misc = &misc;
    globalCfg.internal = &internal;
    for (int64_t interval : {30000, 5000, 2000000, -1}) {
        misc.statsTimerInterval = interval;
        EXPECT_EQ(Statistics_Init(), -1) << interval;
        EXPECT_TRUE(HasEvent(ReadFile(dir.File("events")), 11500, std::to_string(interval) + " microseconds"))
            << interval << "\n" << ReadFile(dir.File("events"));
        EXPECT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), 0) << "no timer thread for a bad interval";
    }
    EXPECT_EQ(CountEvents(ReadFile(dir.File("events")), 11500), 4u);
    EXPECT_EQ(statistics_timerInterval, 100000u) << "the default stays";
    globalCfg.internal = nullptr;

    // No configured sites or origin servers: the catch-all row alone.
    EXPECT_EQ(numSites_x, 0);
    ASSERT_NE(siteNames_x, nullptr);
    EXPECT_STREQ(siteNames_x[0], "Undefined Sites");
    EXPECT_STREQ(sitePorts_x[0], "80");
    EXPECT_STREQ(sitePath_x[0], "");
    EXPECT_EQ(numOsHosts_x, 0);
    EXPECT_EQ(totalTimedCount_x, 31);
    EXPECT_EQ(totalNonTimedCount_x, 15);
    EXPECT_GT(statistics_startTimestamp.load(), 0);
    EXPECT_EQ(statistics_resetTimestamp.load(), statistics_startTimestamp.load());

    g_ServerDynamics.pLogFile = nullptr;
    wxioFileClose(capture, 0, nullptr, nullptr);
    // The settings live on this test's stack: later reports must not read them.
    globalCfg.eventLog = nullptr;
    globalCfg.eventLogDirSettings = nullptr;
}

}  // namespace
