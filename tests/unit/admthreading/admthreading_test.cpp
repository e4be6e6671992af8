// The administration server's table on the thread layer both programs
// share: its fifteen thread types of one slot each and their names, the
// start handshake, suspend and resume, its stop test over the HTTP state,
// the teardown, its own signal set-up by thread type and the wake-up
// signal.  The layer's locks and its general behaviour are tested with
// the cache server's table (tests/unit/threading).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "frontend/wxfe.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace marlposta {
namespace {

// Every test runs on a freshly built table and tears it down; the layer
// goes back to the cache server's table afterwards.
class AdmThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxtdThread_UseAdminServer();
        ::wxtdThread_InitF("test");
        wxtdShutdownState.store(wxtdShutdownRunning);
    }
    void TearDown() override
    {
        wxtdShutdownState.store(wxtdShutdownRunning);
        ::g_HTTPState.nConnectCount.store(0);
        ::wxtdThread_DestroyF("test");
        ::wxtdThread_SetProgram(nullptr);
        ::wxtdShutdownHooks.state = nullptr;
        ::wxtdShutdownHooks.connections = nullptr;
    }
};

// A flag the test thread and a thread of the layer share.
struct Gate {
    std::atomic<int> step{0};
};

wxtdThreadT *x_Start(int32_t type, wxtdThreadEntry entry, void *arg)
{
    return ::wxtdThread_NewF(type, wxtdCompServer, entry, arg, "test");
}

int x_ParkUntilStopped(wxtdThreadT *t)
{
    Gate *g = static_cast<Gate *>(t->arg);
    g->step.store(1);
    while (g->step.load() == 1) (void)::wxtdThread_TimedSuspendF(t->type, static_cast<uint32_t>(t->index), 0, "test");
    return 0;
}

TEST_F(AdmThreads, TheTableHasFifteenTypesOfOneSlotNamedByTypeAndIndex)
{
    const struct {
        int32_t     type;
        const char *name;
    } rows[] = {{wxtdTypeMainProcess, "MainProcess[0]"}, {wxtdTypeMainPoll, "MainPoll[0]"},
                {wxtdTypeMainService, "MainService[0]"}, {wxtdTypeDispatch, "Dispatch[0]"},
                {wxtdTypeKRAVevent, "KRAVevent[0]"},     {wxtdTypeKRAVevent2, "KRAVevent[0]"},
                {wxtdTypeStatsTimer, "StatsTimer[0]"},   {wxtdTypeWritev1, "writev#1[0]"},
                {wxtdTypeNetUtil, "netutil[0]"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const wxtdTypeRowT *row = ::wxtdThread_GetTypeRow(r.type);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->slots[0].name, r.name);
        EXPECT_EQ(::wxtdThread_GetMaxCount(r.type), 1u);
        EXPECT_EQ(::wxtdThread_IsValid(r.type, 1), 0);
    }
    EXPECT_EQ(::wxtdThread_GetTypeRow(0), nullptr);
    EXPECT_EQ(::wxtdThread_GetTypeRow(wxtdTypeRows), nullptr);
    // One processor, whatever the machine has; MainService is this
    // table's for the layers both programs link.
    EXPECT_EQ(::wxtdThread_GetProcessorCount(), 1u);
    EXPECT_EQ(::wxtdThread_MainServiceType(), wxtdTypeMainService);
    // The main thread is MainProcess[0], alive from the start.
    EXPECT_EQ(::wxtdThread_IsActive(wxtdTypeMainProcess, 0), 1);
    EXPECT_EQ(::wxtdThread_GetCurrentThread(), ::wxtdThread_GetThread(wxtdTypeMainProcess, 0));
}

// The creator returns once the new thread runs; a second start of a type
// whose only thread lives gets no record.
TEST_F(AdmThreads, ASecondStartOfALiveTypeGetsNoRecord)
{
    Gate g;
    wxtdThreadT *t = x_Start(wxtdTypeDispatch, x_ParkUntilStopped, &g);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "Dispatch[0]");
    EXPECT_EQ(::wxtdThread_IsActive(wxtdTypeDispatch, 0), 1);
    EXPECT_EQ(t->typeRow->liveCount.load(), 1);
    EXPECT_EQ(x_Start(wxtdTypeDispatch, x_ParkUntilStopped, nullptr), nullptr);
    while (g.step.load() != 1) std::this_thread::yield();
    g.step.store(2);
    ::wxtdThread_ResumeF(wxtdTypeDispatch, 0, "test");
    ::wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch);
    EXPECT_EQ(::wxtdThread_IsActive(wxtdTypeDispatch, 0), 0);
    EXPECT_EQ(t->typeRow->liveCount.load(), 0);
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
        Arg *a = static_cast<Arg *>(t->arg);
        while (a->resumed->load() == 0) std::this_thread::yield();
        (void)::wxtdThread_TimedSuspendF(t->type, 0, 0, "test");   // the resume came first
        a->suspended->store(1);
        return 0;
    };
    ASSERT_NE(x_Start(wxtdTypeMainService, body, &arg), nullptr);
    wxtdThread_WakeMainService();
    resumed.store(1);
    ::wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
    EXPECT_EQ(suspended.load(), 1);
}

// The stop test: 0 while running, 1 at once in states 1 and 3; in an
// orderly stop 1 once the tick reaches the deadline with connections of
// the HTTP state open, or once no connection is left.
TEST_F(AdmThreads, TheStopTestFollowsTheStateTheTickAndTheConnections)
{
    const uint64_t tick0 = ::statistics_timerCount.load();
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 0);
    for (uint32_t state : {wxtdShutdownStopNow, wxtdShutdownAbort}) {
        wxtdShutdownState.store(state);
        EXPECT_EQ(::wxtdThread_ShouldTerminate(), 1) << state;
    }
    wxtdShutdownState.store(wxtdShutdownOrderly);
    ::g_HTTPState.nConnectCount.store(2);
    ::wxtdTimeToShutdown.store(static_cast<int64_t>(tick0) + 3);
    ::statistics_timerCount.store(tick0 + 1);
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 0);
    // The same tick again: decided by the StatsTimer thread, which is not
    // running here.
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 1);
    ::statistics_timerCount.store(tick0 + 2);
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 0);
    ::statistics_timerCount.store(tick0 + 3);
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 1);
    ::g_HTTPState.nConnectCount.store(0);
    ::wxtdTimeToShutdown.store(static_cast<int64_t>(tick0) + 100);
    ::statistics_timerCount.store(tick0 + 4);
    EXPECT_EQ(::wxtdThread_ShouldTerminate(), 1);
    ::statistics_timerCount.store(tick0);
}

// Setting the stop state once: the first state stays, later ones are
// refused and answered with it; the state is the HTTP state's, which the
// request clean-up reads.
TEST_F(AdmThreads, TheStopStateIsSetOnceInTheHTTPState)
{
    EXPECT_EQ(::wxtdThread_SetTerminate(wxtdShutdownOrderly), wxtdShutdownRunning);
    EXPECT_EQ(::wxtdThread_SetTerminate(wxtdShutdownAbort), wxtdShutdownOrderly);
    EXPECT_EQ(::wxtdThread_GetTerminate(), wxtdShutdownOrderly);
    EXPECT_EQ(::g_HTTPState.ADITerminationReason.load(), wxtdShutdownOrderly);
}

// The teardown resumes a thread that waits to be resumed, joins it and
// releases every slot; a second teardown and a second start-up are
// harmless.
TEST_F(AdmThreads, TheTeardownResumesAndJoinsTheThreads)
{
    Gate g;
    auto body = [](wxtdThreadT *t) -> int {
        Gate *gate = static_cast<Gate *>(t->arg);
        gate->step.store(1);
        (void)::wxtdThread_TimedSuspendF(t->type, 0, 0, "test");
        gate->step.store(3);
        return 0;
    };
    ASSERT_NE(x_Start(wxtdTypeStatsTimer, body, &g), nullptr);
    ::wxtdThread_InitF("again");   // no effect
    ::wxtdThread_DestroyF("test");
    EXPECT_EQ(g.step.load(), 3);
    EXPECT_EQ(::wxtdThread_GetThread(wxtdTypeStatsTimer, 0), nullptr);
    ::wxtdThread_DestroyF("test");
    ::wxtdThread_InitF("test");
}

// A thread that ignores every resume: the teardown waits 15 times 1000
// ms for it, then gives it up as killed; its record stays for it.  The
// thread given up still runs on the layer's records, which a later start
// of the layer would make again under it, so the case runs in a child
// process (exit status 0 when every check held), as the process that gives
// a thread up is ending.
void x_GiveUpChild()
{
    auto body = [](wxtdThreadT *) -> int {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    wxtdThreadT *t = x_Start(wxtdTypeStatsWorker, body, nullptr);
    if (!t) _exit(10);
    const auto t0 = std::chrono::steady_clock::now();
    ::wxtdThread_DestroyF("test");
    if (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15)) _exit(11);
    if ((t->flags.load() & wxtdFlagKilled) == 0) _exit(12);
    if (t->exited.load() != 1u) _exit(13);
    _exit(0);
}

TEST_F(AdmThreads, TheTeardownGivesUpAThreadThatDoesNotEnd)
{
    EXPECT_EXIT(x_GiveUpChild(), ::testing::ExitedWithCode(0), "");
}

// Each thread type gets this server's signal set-up as it starts: every
// signal blocked but the type's own and the four fatal ones.
TEST_F(AdmThreads, EveryThreadTakesOnlyTheSignalsOfItsType)
{
    struct Seen {
        std::atomic<int> done{0};
        sigset_t         mask;
    };
    auto body = [](wxtdThreadT *t) -> int {
        Seen *s = static_cast<Seen *>(t->arg);
        pthread_sigmask(SIG_BLOCK, nullptr, &s->mask);
        s->done.store(1);
        return 0;
    };
    const struct {
        int32_t type;
        int     unblocked[5];
        int     blocked[3];
    } rows[] = {
        {wxtdTypeMainPoll, {SIGPIPE, SIGCHLD, wxtdWakeSignal, SIGUSR1, SIGSEGV}, {SIGTERM, SIGABRT, SIGINT}},
        {wxtdTypeMainService, {SIGTERM, SIGINT, SIGABRT, SIGCHLD, SIGUSR2}, {SIGPIPE, wxtdWakeSignal, SIGUSR1}},
        {wxtdTypeDispatch, {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSEGV}, {SIGTERM, SIGCHLD, wxtdWakeSignal}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        Seen seen;
        ASSERT_NE(x_Start(r.type, body, &seen), nullptr);
        ::wxtdThread_WaitForTerminate(r.type, 0);
        ASSERT_EQ(seen.done.load(), 1);
        for (int sig : r.unblocked) EXPECT_EQ(sigismember(&seen.mask, sig), 0) << sig;
        for (int sig : r.blocked) EXPECT_EQ(sigismember(&seen.mask, sig), 1) << sig;
    }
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
        Arg *a = static_cast<Arg *>(t->arg);
        // Without a wake-up this poll would wait for ever.
        const int r = poll(nullptr, 0, -1);
        a->err->store(errno);
        a->rc->store(r == -1 ? 1 : 2);
        return 0;
    };
    ASSERT_NE(x_Start(wxtdTypeMainPoll, body, &arg), nullptr);
    while (rc.load() == 0) {
        wxtdThread_Signal(wxtdTypeMainPoll, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::wxtdThread_WaitForTerminate(wxtdTypeMainPoll, 0);
    EXPECT_EQ(rc.load(), 1);
    EXPECT_EQ(err.load(), EINTR);
}

}  // namespace
}  // namespace marlposta
