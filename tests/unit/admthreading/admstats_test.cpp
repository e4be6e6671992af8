// The StatsTimer thread that keeps the administration server's tick clock,
// and the MainService thread of this server's table as the one the layers
// both programs link (the fiber scheduler) wake and recognise.
#include <gtest/gtest.h>

#include <atomic>

#include "config/xmlcfg.h"
#include "proc.h"
#include "statistics/admstats.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace marlposta {
namespace {

class AdmStatsTimer : public ::testing::Test {
protected:
    XMLCfg_MiscT misc{};
    XMLCfg_InternalT internal{};
    XMLCfg_InternalT *saved = nullptr;
    void SetUp() override
    {
        wxtdThread_UseAdminServer();
        ::wxtdThread_InitF("test");
        wxtdShutdownState.store(wxtdShutdownRunning);
        internal.misc = &misc;
        saved = globalCfg.internal;
        globalCfg.internal = &internal;
    }
    void TearDown() override
    {
        (void)wxtdThread_SetTerminate(wxtdShutdownStopNow);
        StatsTimerThread_Shutdown();
        globalCfg.internal = saved;
        ::statistics_timerIntervalsPerSecond = 10;
        wxtdShutdownState.store(wxtdShutdownRunning);
        ::wxtdThread_DestroyF("test");
        ::wxtdThread_SetProgram(nullptr);
        ::wxtdShutdownHooks.state = nullptr;
        ::wxtdShutdownHooks.connections = nullptr;
    }
};

TEST_F(AdmStatsTimer, IntervalsThatDivideASecondStartTheClock)
{
    const struct {
        int64_t interval;
        int     result;
        int64_t perSecond;
    } rows[] = {{100000, 0, 10}, {10000, 0, 100}, {1000000, 0, 1}, {30000, -1, 0}, {9999, -1, 0}, {2000000, -1, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.interval);
        misc.statsTimerInterval = r.interval;
        ::statistics_timerIntervalsPerSecond = 10;
        ASSERT_EQ(Statistics_Init(), r.result);
        EXPECT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), r.result == 0 ? 1 : 0);
        if (r.result != 0) {
            EXPECT_EQ(::statistics_timerIntervalsPerSecond, 10u);
            StatsTimerThread_Shutdown();
            continue;
        }
        EXPECT_STREQ(wxtdThread_GetThread(wxtdTypeStatsTimer, 0)->name, "StatsTimer[0]");
        EXPECT_EQ(static_cast<int64_t>(::statistics_timerIntervalsPerSecond), r.perSecond);
        const uint64_t from = ::statistics_timerCount.load();
        EXPECT_TRUE(WaitFor([&] { return ::statistics_timerCount.load() >= from + 2; }, 120000));
        // The thread keeps ticking through an orderly stop with connections
        // open before the deadline; a stop now ends it.
        (void)wxtdThread_SetTerminate(wxtdShutdownStopNow);
        StatsTimerThread_Shutdown();
        EXPECT_EQ(wxtdThread_IsActive(wxtdTypeStatsTimer, 0), 0);
        // The slot of the ended thread serves the next row.
        wxtdShutdownState.store(wxtdShutdownRunning);
    }
}

// A resume that the fiber scheduler sends to its MainService thread
// reaches MainService[0] of this table, which the scheduler also
// recognises as that thread.
TEST_F(AdmStatsTimer, TheSharedLayersWakeAndKnowThisMainService)
{
    struct Seen {
        std::atomic<int> parked{0}, recognised{-1}, woke{0};
    } seen;
    auto body = [](wxtdThreadT *t) -> int {
        Seen *s = static_cast<Seen *>(t->arg);
        s->recognised.store(::wxtdThread_bInMainServiceThread());
        s->parked.store(1);
        (void)::wxtdThread_TimedSuspendF(wxtdTypeMainService, 0, 0, "test");
        s->woke.store(1);
        return 0;
    };
    ASSERT_NE(::wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, body, &seen, "test"), nullptr);
    EXPECT_EQ(::wxtdThread_bInMainServiceThread(), 0);
    ASSERT_TRUE(WaitFor([&] { return seen.parked.load() == 1; }, 120000));
    ::Async_ResumeMainService();
    EXPECT_TRUE(WaitFor([&] { return seen.woke.load() == 1; }, 120000));
    // Let a thread that missed the resume go.
    if (!seen.woke.load()) wxtdThread_WakeMainService();
    ::wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
    EXPECT_EQ(seen.recognised.load(), 1);
}

}  // namespace
}  // namespace marlposta
