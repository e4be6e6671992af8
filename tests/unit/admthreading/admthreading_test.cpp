// The administration server's own thread layer: its locks, the table of
// thread types with one slot each, the start handshake, suspend and
// resume, the stop test and the teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "frontend/wxfe.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"

namespace marlposta {
namespace {

// Every test runs on a freshly built table and tears it down.
class AdmThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxtdThread_InitF("test");
        wxtdShutdownState.store(wxtdShutdownRunning);
    }
    void TearDown() override
    {
        wxtdShutdownState.store(wxtdShutdownRunning);
        wxtdThread_SetStopQueries(nullptr, nullptr);
        wxtdThread_DestroyF("test");
    }
};

// A flag the test thread and a thread of the layer share.
struct Gate {
    std::atomic<int> step{0};
};

// --- locks ---------------------------------------------------------------

TEST_F(AdmThreads, LocksCarryTheirMagicAndValidity)
{
    wxtdMutexT m;
    wxtdMutex_New(&m);
    EXPECT_EQ(m.magic, 0x78123456u);
    EXPECT_EQ(wxtdMutex_IsValid(&m), 1);
    wxtdMutex_Delete(&m);
    EXPECT_EQ(wxtdMutex_IsValid(&m), 0);

    wxtdConditionT c;
    wxtdCondition_NewF(&c, "here");
    EXPECT_EQ(c.magic, 0x12345679u);
    EXPECT_EQ(wxtdCondition_IsValid(&c), 1);
    wxtdCondition_Delete(&c);
    EXPECT_EQ(wxtdCondition_IsValid(&c), 0);

    wxtdRWLockT l;
    wxtdRWLock_New(&l);
    EXPECT_EQ(l.magic, 0x56781234u);
    EXPECT_EQ(l.flags, 16u);
    wxtdRWLock_ReadLock(&l);
    wxtdRWLock_Unlock(&l);
    wxtdRWLock_WriteLock(&l);
    wxtdRWLock_Unlock(&l);
    wxtdRWLock_Delete(&l);
}

// A condition variable keeps a signal that found no waiter; a condition
// drops it, so that its next wait blocks until the time runs out.
TEST_F(AdmThreads, ASignalWithoutWaiterIsKeptByTheVariableAndDroppedByTheCondition)
{
    wxtdMutexT m;
    wxtdCondVarT cv;
    wxtdMutex_New(&m);
    wxtdCondVar_New(&cv);
    wxtdMutex_WaitForLock(&m);
    wxtdCondVar_Signal(&cv);
    EXPECT_EQ(cv.pending, 1u);
    wxtdCondVar_WaitForSignal(&cv, &m);   // returns at once
    EXPECT_EQ(cv.pending, 0u);
    EXPECT_EQ(wxtdCondVar_TimedWaitForSignal(&cv, &m, 50), 0);
    wxtdMutex_Unlock(&m);
    wxtdCondVar_Delete(&cv);
    wxtdMutex_Delete(&m);

    wxtdConditionT c;
    wxtdCondition_NewF(&c, "here");
    wxtdCondition_WaitForLock(&c);
    EXPECT_EQ(wxtdCondition_Signal(&c), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wxtdCondition_TimedWaitForSignal(&c, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    wxtdCondition_Unlock(&c);
    wxtdCondition_Delete(&c);
}

// Zero milliseconds is the untimed wait: it returns 1 once signalled,
// however long that takes.
TEST_F(AdmThreads, AZeroTimedWaitWaitsForTheSignal)
{
    wxtdConditionT c;
    wxtdCondition_NewF(&c, "here");
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        wxtdCondition_WaitForLock(&c);
        result.store(wxtdCondition_TimedWaitForSignal(&c, 0));
        wxtdCondition_Unlock(&c);
    });
    for (;;) {
        wxtdCondition_WaitForLock(&c);
        const int given = wxtdCondition_Signal(&c);
        wxtdCondition_Unlock(&c);
        if (given) break;
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    wxtdCondition_Delete(&c);
}

// A broadcast to three waiters lets exactly three waits return, also when
// a fourth wait starts before the three have all woken.
TEST_F(AdmThreads, ABroadcastReleasesExactlyTheWaitersItFound)
{
    wxtdConditionT c;
    wxtdCondition_NewF(&c, "here");
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            wxtdCondition_WaitForLock(&c);
            wxtdCondition_WaitForSignal(&c);
            returned.fetch_add(1);
            wxtdCondition_Unlock(&c);
        });
    for (;;) {
        wxtdCondition_WaitForLock(&c);
        const bool all = c.waiters == 3;
        if (all) {
            EXPECT_EQ(wxtdCondition_Broadcast(&c), 1);
            // A fourth wait, started while the three still drain, takes
            // one of the releases.
            wxtdCondVar_WaitForSignal(&c.var, &c.mutex);
            returned.fetch_add(1);
        }
        wxtdCondition_Unlock(&c);
        if (all) break;
        std::this_thread::yield();
    }
    // Two of the three return; the third waits for a signal of its own.
    for (;;) {
        wxtdCondition_WaitForLock(&c);
        const bool drained = c.var.releasesLeft == 0 && c.waiters == 1;
        wxtdCondition_Unlock(&c);
        if (drained) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(returned.load(), 3);
    wxtdCondition_WaitForLock(&c);
    EXPECT_EQ(wxtdCondition_Signal(&c), 1);
    wxtdCondition_Unlock(&c);
    for (auto &t : waiters) t.join();
    EXPECT_EQ(returned.load(), 4);
    wxtdCondition_Delete(&c);
}

// Deleting a condition another thread waits on returns only after that
// thread has been woken and has let go of it.
TEST_F(AdmThreads, DeleteWaitsForTheLastWaiter)
{
    wxtdConditionT c;
    wxtdCondition_NewF(&c, "here");
    std::atomic<int> left{0};
    std::thread waiter([&] {
        wxtdCondition_WaitForLock(&c);
        wxtdCondition_WaitForSignal(&c);
        wxtdCondition_Unlock(&c);
        left.store(1);
    });
    for (;;) {
        wxtdCondition_WaitForLock(&c);
        const bool waiting = c.waiters == 1;
        wxtdCondition_Unlock(&c);
        if (waiting) break;
        std::this_thread::yield();
    }
    wxtdCondition_Delete(&c);
    EXPECT_EQ(wxtdCondition_IsValid(&c), 0);
    waiter.join();
    EXPECT_EQ(left.load(), 1);
}

// --- the table -------------------------------------------------------------

int x_ParkUntilStopped(wxtdThreadT *t)
{
    Gate *g = reinterpret_cast<Gate *>(t->arg);
    g->step.store(1);
    while (g->step.load() == 1) wxtdThread_Suspend(t->type, t->index);
    return 0;
}

TEST_F(AdmThreads, TheTableHasFifteenTypesOfOneSlotNamedByTypeAndIndex)
{
    const struct {
        uint32_t    type;
        const char *name;
    } rows[] = {{wxtdTypeMainProcess, "MainProcess[0]"}, {wxtdTypeMainPoll, "MainPoll[0]"},
                {wxtdTypeMainService, "MainService[0]"}, {wxtdTypeDispatch, "Dispatch[0]"},
                {wxtdTypeKRAVevent, "KRAVevent[0]"},     {wxtdTypeKRAVevent2, "KRAVevent[0]"},
                {wxtdTypeStatsTimer, "StatsTimer[0]"},   {wxtdTypeWritev1, "writev#1[0]"},
                {wxtdTypeNetUtil, "netutil[0]"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(wxtdThread_GetThread(r.type, 0), nullptr);
        EXPECT_STREQ(wxtdThread_GetThread(r.type, 0)->name, r.name);
        EXPECT_EQ(wxtdThread_GetMaxCount(r.type), 1u);
        EXPECT_EQ(wxtdThread_GetThread(r.type, 1), nullptr);
    }
    EXPECT_EQ(wxtdThread_GetThread(0, 0), nullptr);
    EXPECT_EQ(wxtdThread_GetThread(16, 0), nullptr);
    // The main thread is MainProcess[0], alive from the start.
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeMainProcess, 0), 1);
    EXPECT_EQ(wxtdThread_Self(), wxtdThread_GetThread(wxtdTypeMainProcess, 0));
}

// The creator returns once the new thread runs; a second start of a type
// whose only thread lives gets no record.
TEST_F(AdmThreads, ASecondStartOfALiveTypeGetsNoRecord)
{
    Gate g;
    wxtdThreadT *t = wxtdThread_NewF(wxtdTypeDispatch, x_ParkUntilStopped, reinterpret_cast<uintptr_t>(&g), "test");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeDispatch, 0), 1);
    EXPECT_EQ(t->row->liveCount.load(), 1);
    EXPECT_NE(t->flags.load() & wxtdFlagSpawned, 0u);
    EXPECT_EQ(wxtdThread_NewF(wxtdTypeDispatch, x_ParkUntilStopped, 0, "test"), nullptr);
    while (g.step.load() != 1) std::this_thread::yield();
    g.step.store(2);
    wxtdThread_Resume(wxtdTypeDispatch, 0);
    wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch);
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeDispatch, 0), 0);
    EXPECT_EQ(t->row->liveCount.load(), 0);
}

// A resume that arrives before its thread suspends is kept: the suspend
// returns at once and the thread never parks with work waiting.
TEST_F(AdmThreads, AResumeBeforeTheSuspendIsKept)
{
    std::atomic<int> resumed{0}, suspended{0};
    struct Arg {
        std::atomic<int> *resumed, *suspended;
    } arg = {&resumed, &suspended};
    auto body = [](wxtdThreadT *t) -> int {
        Arg *a = reinterpret_cast<Arg *>(t->arg);
        while (a->resumed->load() == 0) std::this_thread::yield();
        wxtdThread_Suspend(t->type, t->index);   // the resume came first
        a->suspended->store(1);
        return 0;
    };
    ASSERT_NE(wxtdThread_NewF(wxtdTypeMainService, body, reinterpret_cast<uintptr_t>(&arg), "test"), nullptr);
    wxtdThread_Resume(wxtdTypeMainService, 0);
    resumed.store(1);
    wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
    EXPECT_EQ(suspended.load(), 1);
}

// The stop test: 0 while running, 1 at once in states 1 and 3; in an
// orderly stop 1 once the tick reaches the deadline with connections
// open, or once no connection is left.
int32_t x_open = 0;
int32_t x_Open(void) { return x_open; }
int x_NoLog(void) { return 0; }

TEST_F(AdmThreads, TheStopTestFollowsTheStateTheTickAndTheConnections)
{
    wxtdThread_SetStopQueries(x_Open, x_NoLog);
    const uint64_t tick0 = statistics_timerCount.load();
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 0);
    for (uint32_t state : {wxtdShutdownStopNow, wxtdShutdownAbort}) {
        wxtdShutdownState.store(state);
        EXPECT_EQ(wxtdThread_ShouldTerminate(), 1) << state;
    }
    wxtdShutdownState.store(wxtdShutdownOrderly);
    x_open = 2;
    wxtdTimeToShutdown.store(static_cast<int64_t>(tick0) + 3);
    statistics_timerCount.store(tick0 + 1);
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 0);
    // The same tick again: decided by the StatsTimer thread, which is not
    // running here.
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 1);
    statistics_timerCount.store(tick0 + 2);
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 0);
    statistics_timerCount.store(tick0 + 3);
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 1);
    x_open = 0;
    wxtdTimeToShutdown.store(static_cast<int64_t>(tick0) + 100);
    statistics_timerCount.store(tick0 + 4);
    EXPECT_EQ(wxtdThread_ShouldTerminate(), 1);
    statistics_timerCount.store(tick0);
}

// Setting the stop state once: the first state stays, later ones are
// refused and answered with it.
TEST_F(AdmThreads, TheStopStateIsSetOnce)
{
    EXPECT_EQ(wxtdThread_SetTerminate(wxtdShutdownOrderly), wxtdShutdownRunning);
    EXPECT_EQ(wxtdThread_SetTerminate(wxtdShutdownAbort), wxtdShutdownOrderly);
    EXPECT_EQ(wxtdThread_GetTerminate(), wxtdShutdownOrderly);
}

// The teardown resumes a thread that waits to be resumed, joins it and
// releases every slot; a second teardown and a second start-up are
// harmless.
TEST_F(AdmThreads, TheTeardownResumesAndJoinsTheThreads)
{
    Gate g;
    auto body = [](wxtdThreadT *t) -> int {
        Gate *gate = reinterpret_cast<Gate *>(t->arg);
        gate->step.store(1);
        wxtdThread_Suspend(t->type, t->index);
        gate->step.store(3);
        return 0;
    };
    ASSERT_NE(wxtdThread_NewF(wxtdTypeStatsTimer, body, reinterpret_cast<uintptr_t>(&g), "test"), nullptr);
    wxtdThread_InitF("again");   // no effect
    wxtdThread_DestroyF("test");
    EXPECT_EQ(g.step.load(), 3);
    EXPECT_EQ(wxtdThread_GetThread(wxtdTypeStatsTimer, 0), nullptr);
    wxtdThread_DestroyF("test");
    wxtdThread_InitF("test");
}

// A thread that ignores every resume: the teardown waits 15 times 1000
// ms for it, then gives it up as killed; its record stays for it.
TEST_F(AdmThreads, TheTeardownGivesUpAThreadThatDoesNotEnd)
{
    static std::atomic<int> release{0};
    release.store(0);
    auto body = [](wxtdThreadT *) -> int {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    wxtdThreadT *t = wxtdThread_NewF(wxtdTypeStatsWorker, body, 0, "test");
    ASSERT_NE(t, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    wxtdThread_DestroyF("test");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_NE(t->flags.load() & wxtdFlagKilled, 0u);
    release.store(1);
    // The given-up thread still ends on its own, touching only its record.
    while (!(t->flags.load() & wxtdFlagExited)) std::this_thread::yield();
    wxtdThread_InitF("test");
}

// Signal 31 interrupts the thread's blocking call and leaves no other
// trace: a MainPoll thread sleeping in poll() wakes early.
TEST_F(AdmThreads, TheWakeSignalInterruptsPoll)
{
    std::atomic<int> rc{0}, err{0};
    struct Arg {
        std::atomic<int> *rc, *err;
    } arg = {&rc, &err};
    auto body = [](wxtdThreadT *t) -> int {
        Arg *a = reinterpret_cast<Arg *>(t->arg);
        // Without a wake-up this poll would wait for ever.
        const int r = poll(nullptr, 0, -1);
        a->err->store(errno);
        a->rc->store(r == -1 ? 1 : 2);
        return 0;
    };
    ASSERT_NE(wxtdThread_NewF(wxtdTypeMainPoll, body, reinterpret_cast<uintptr_t>(&arg), "test"), nullptr);
    while (rc.load() == 0) {
        wxtdThread_Signal(wxtdTypeMainPoll, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wxtdThread_WaitForTerminate(wxtdTypeMainPoll, 0);
    EXPECT_EQ(rc.load(), 1);
    EXPECT_EQ(err.load(), EINTR);
}

}  // namespace
}  // namespace marlposta
