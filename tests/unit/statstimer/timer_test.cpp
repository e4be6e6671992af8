// The statistics clock with its real StatsTimer thread: the count moves on
// by itself, a fiber's timed wait ends at the once-a-second check of timed
// fibers, and the thread ends with the process's shutdown.  Nothing here
// moves the tick count by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

// The runtime and the clock, once per process (the thread type has one
// slot, and the shutdown state is never cleared).
void StartClock()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    wxdtStartup();
    Async_Init();
    FiberSynch_TimedFiberInit();
    ASSERT_EQ(Statistics_Init(), 0);
}

int64_t Ticks() { return static_cast<int64_t>(statistics_timerCount.load()); }

// What the FiberCtrl thread does once a second, and the MainService
// thread's scheduler, run here on the test thread until done holds.
bool DriveFibersUntil(const std::function<bool()> &done, int ms)
{
    return WaitFor([&] {
        Async_KeepGoing(nullptr);
        FiberSynch_CheckTimedFiber();
        return done();
    }, ms);
}

CondVar g_cv;
std::atomic<int> g_woken{0};
int64_t g_waitTick = 0, g_wakeTick = 0;

int32_t TimedWaiter(int32_t state, void **)
{
    switch (state) {
    case 0:
        g_waitTick = Ticks();
        CondVar_WaitWithTimeout(&g_cv, 1);
        return 1;
    case 1:
        g_wakeTick = Ticks();
        g_woken.store(1);
        return ASYNC_STATE_DONE;
    default:
        return ASYNC_STATE_DONE;
    }
}

void FreeFiber(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

TEST(StatsTimerThread, CountsByItselfAtTheConfiguredRate)
{
    StartClock();
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), 1);
    EXPECT_EQ(statistics_timerIntervalsPerSecond, 10u) << "the default interval without a configuration";
    const int64_t start = Ticks();
    const uint32_t slot = wxCurSecIndex.load();
    EXPECT_TRUE(WaitFor([&] { return Ticks() >= start + 15; }, 20000)) << Ticks();
    EXPECT_TRUE(WaitFor([&] { return wxCurSecIndex.load() != slot; }, 20000)) << "the per-second pass ran";
    EXPECT_GT(statistics_timeSinceStart.load(), 0.0);
}

TEST(StatsTimerThread, TimedWaitOfAFiberEnds)
{
    StartClock();
    CondVar_Init(&g_cv);
    Fiber *f = static_cast<Fiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Fiber), &initValZero_wxmmg, WXMM_COMMENT));
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, TimedWaiter, f, nullptr, FreeFiber, nullptr);
    ASSERT_TRUE(DriveFibersUntil([] { return g_woken.load() == 1; }, 20000))
        << "a one-second wait nobody signals ends by its time-out";
    EXPECT_GE(g_wakeTick - g_waitTick, static_cast<int64_t>(statistics_timerIntervalsPerSecond))
        << "not before a second of ticks";
    EXPECT_EQ(FiberSynch_GetTimedCount(), 0u);
    CondVar_Destroy(&g_cv);
}

// Defined last: the shutdown state stays set for the rest of the process.
TEST(StatsTimerThread, EndsWithTheShutdown)
{
    StartClock();
    ASSERT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), 1);
    // An orderly shutdown with a deadline a few ticks away: the thread
    // ticks on until the thread layer says stop.
    wxtdTimeToShutdown.store(Ticks() + 3);
    wxtdThread_SetTerminate(wxtdShutdownOrderly);
    StatsTimerThread_Shutdown();
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), 0);
    const int64_t last = Ticks();
    usleep(300000);
    EXPECT_EQ(Ticks(), last) << "no tick after the thread ended";
}

}  // namespace
