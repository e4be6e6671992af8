// Signals and shutdown requests: handlers that only record, the signal
// action on the FiberCtrl side, the shutdown state and its test, the fault
// handlers' reason blocks, and the readable-memory probes.  Everything that
// sets the process-wide shutdown state or installs handlers runs in a child
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace {

#define CHILD_CHECK(cond)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);    \
            _exit(1);                                                             \
        }                                                                         \
    } while (0)

std::atomic<int> g_stopService{0};

// A MainService thread that sleeps until resumed, counting its wake-ups.
// Like the server's it suspends for a bounded time only: under
// ThreadSanitizer a signal is handled when the receiving thread next
// enters the runtime, which a wait without limit may put off for good.
std::atomic<int> g_serviceWakes{0};
int ServiceEntry(wxtdThreadT *t)
{
    while (!g_stopService.load()) {
        if (wxtdThread_TimedSuspendF(t->type, 0, 50, WXMM_COMMENT)) g_serviceWakes.fetch_add(1);
    }
    return 0;
}

// The main thread blocks everything so that the signals sent to the process
// reach the MainService thread, the one that has them unblocked.  The
// message file is loaded: without it every report has an empty text and
// is dropped.
void StartService()
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    CHILD_CHECK(wxlgelLoadMsgFile() == 0);
    wxtdThread_InitF(WXMM_COMMENT);
    wxtdThread_BlockMainProcessSignals();
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, ServiceEntry, nullptr, WXMM_COMMENT));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Sends sig to the process and waits until its handler has recorded
// action.  ThreadSanitizer now and then loses an asynchronous signal on
// its way to the handler (about one in two hundred here, under load); in
// such a build the signal is sent again while nothing is recorded.  A
// plain or AddressSanitizer build sends it once.
void SendAndAwaitAction(int sig, uint32_t action)
{
    kill(getpid(), sig);
    for (int i = 0; i < 2000 && wxtdSignalAction.load() != action; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (kThreadSanitizer && i % 250 == 249 && wxtdSignalAction.load() == 0) kill(getpid(), sig);
    }
    CHILD_CHECK(wxtdSignalAction.load() == action);
}

void SigtermChild()
{
    StartService();
    SendAndAwaitAction(SIGTERM, 1);
    CHILD_CHECK(wxtdThread_GetTerminate() == 0);   // nothing happens before FiberCtrl acts
    int wakes = g_serviceWakes.load();
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdSignalAction.load() == 3);
    CHILD_CHECK(wxtdThread_GetTerminate() == wxtdShutdownOrderly);
    for (int i = 0; i < 2000 && g_serviceWakes.load() == wakes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CHILD_CHECK(g_serviceWakes.load() > wakes);   // the MainService thread was resumed
    // A second SIGTERM changes nothing once an action is recorded.
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdSignalAction.load() == 3);
    CHILD_CHECK(wxtdThread_GetTerminate() == wxtdShutdownOrderly);
    _exit(0);
}

TEST(Signals, SigtermRequestsOrderlyShutdown)
{
    EXPECT_EXIT(SigtermChild(), ::testing::ExitedWithCode(0),
                "13605].*\n.*09703].*\n.*13605]");
}

void SigabrtChild()
{
    StartService();
    SendAndAwaitAction(SIGABRT, 2);
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdSignalAction.load() == 3);
    CHILD_CHECK(wxtdThread_GetTerminate() == wxtdShutdownAbortive);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);
    _exit(0);
}

TEST(Signals, SigabrtRequestsAbortiveShutdown)
{
    EXPECT_EXIT(SigabrtChild(), ::testing::ExitedWithCode(0), "13606].*\n.*09704]");
}

void TermThenAbortChild()
{
    StartService();
    SendAndAwaitAction(SIGTERM, 1);
    kill(getpid(), SIGABRT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHILD_CHECK(wxtdSignalAction.load() == 1);
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdThread_GetTerminate() == wxtdShutdownOrderly);
    _exit(0);
}

TEST(Signals, SigtermThenSigabrtBeforeActionStaysOrderly)
{
    EXPECT_EXIT(TermThenAbortChild(), ::testing::ExitedWithCode(0),
                "13605].*\n.*13606].*\n.*09703]");
}

void SetTerminateChild()
{
    CHILD_CHECK(wxtdThread_SetTerminate(0) == 0);
    CHILD_CHECK(wxtdThread_GetTerminate() == 0);
    CHILD_CHECK(wxtdThread_SetTerminate(7) == 0);   // not a state: not stored
    CHILD_CHECK(wxtdThread_GetTerminate() == 0);
    wxtdThread_SetTerminate(1);
    CHILD_CHECK(wxtdThread_SetTerminate(2) == 1);
    CHILD_CHECK(wxtdThread_GetTerminate() == 1);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);
    _exit(0);
}

TEST(Signals, ShutdownStateIsSetOnce)
{
    EXPECT_EXIT(SetTerminateChild(), ::testing::ExitedWithCode(0), "");
}

void SendStopChild()
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    CHILD_CHECK(wxlgelLoadMsgFile() == 0);
    CHILD_CHECK(wxtdThread_SendStopNotification() == 0);
    CHILD_CHECK(wxtdThread_SendStopNotification() == 1);
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdThread_GetTerminate() == wxtdShutdownOrderly);
    CHILD_CHECK(wxtdThread_SendStopNotification() == 3);
    _exit(0);
}

TEST(Signals, StopNotificationActsLikeSigterm)
{
    EXPECT_EXIT(SendStopChild(), ::testing::ExitedWithCode(0), "09703]");
}

// The orderly shutdown's test, tick by tick, with the statistics timer
// running (a StatsTimer thread) and an open connection.
int TimerEntry(wxtdThreadT *t)
{
    while (!g_stopService.load()) wxtdThread_TimedSuspendF(t->type, 0, 0, WXMM_COMMENT);
    return 0;
}

// The orderly shutdown below is the cache server's: the front end's port
// object hands the layer the HTTP state's termination reason, its open
// connections, its ports' acknowledgements and the call that tells them.
TEST(ShutdownTest, TheFrontEndHandsTheLayerItsStateConnectionsAndPorts)
{
    EXPECT_EQ(wxtdShutdownHooks.state, &g_HTTPState.ADITerminationReason);
    ASSERT_NE(wxtdShutdownHooks.connections, nullptr);
    EXPECT_EQ(wxtdShutdownHooks.acked, &HTTP_ShutdownAcked);
    EXPECT_EQ(wxtdShutdownHooks.publishPorts, &HTTP_PublishShutdownPorts);
    g_HTTPState.nConnectCount.store(2);
    EXPECT_EQ(wxtdShutdownHooks.connections(), 2);
    g_HTTPState.nConnectCount.store(0);
    EXPECT_EQ(wxtdShutdownHooks.connections(), 0);
}

void DeadlineChild()
{
    wxtdThread_InitF(WXMM_COMMENT);
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeStatsTimer, wxtdCompServer, TimerEntry, nullptr, WXMM_COMMENT));
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    g_HTTPState.nConnectCount.store(1);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // running
    wxtdThread_SendStopNotification();
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdTimeToShutdown.load() == 1000 + 15 * 10);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // a new tick, the connection is open
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // same tick, timer running
    statistics_timerCount.store(1149);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);
    statistics_timerCount.store(1150);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);   // the deadline tick
    _exit(0);
}

TEST(ShutdownTest, OrderlyShutdownEndsAtTheDeadline)
{
    EXPECT_EXIT(DeadlineChild(), ::testing::ExitedWithCode(0), "");
}

void NoConnectionChild()
{
    wxtdThread_InitF(WXMM_COMMENT);
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeStatsTimer, wxtdCompServer, TimerEntry, nullptr, WXMM_COMMENT));
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(500);
    g_HTTPState.nConnectCount.store(1);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // first call remembers tick - 1
    wxtdThread_SendStopNotification();
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // connection still open
    g_HTTPState.nConnectCount.store(0);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // re-evaluated only at the next tick
    statistics_timerCount.store(501);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);   // no connection, every port acknowledged
    _exit(0);
}

TEST(ShutdownTest, OrderlyShutdownEndsWhenConnectionsAreGone)
{
    EXPECT_EXIT(NoConnectionChild(), ::testing::ExitedWithCode(0), "");
}

// Every loop that asks within the tick in which the shutdown was found
// complete is told to stop: the MainService loop that asks after the
// FiberCtrl loop must not wait for a round of its own.
void SameTickChild()
{
    wxtdThread_InitF(WXMM_COMMENT);
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeStatsTimer, wxtdCompServer, TimerEntry, nullptr, WXMM_COMMENT));
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(700);
    g_HTTPState.nConnectCount.store(0);
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // running
    wxtdThread_SendStopNotification();
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);   // no connection: complete
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);   // the same tick, another loop
    _exit(0);
}

TEST(ShutdownTest, EveryLoopAskingInTheCompletingTickStops)
{
    EXPECT_EXIT(SameTickChild(), ::testing::ExitedWithCode(0), "");
}

// The FiberCtrl thread's once-a-second suspend ends when a stop signal
// arrives: a suspend of a minute answers "woken" (1), not "timed out".
// The thread stays alive afterwards, as the server's does until the stop:
// a thread that ended and was never joined would be reported as leaked.
std::atomic<int> g_ctrlWoken{-1};
int CtrlEntry(wxtdThreadT *t)
{
    g_ctrlWoken.store(wxtdThread_TimedSuspendF(t->type, 0, 60000, WXMM_COMMENT));
    while (!g_stopService.load()) wxtdThread_TimedSuspendF(t->type, 0, 50, WXMM_COMMENT);
    return 0;
}

void CtrlWakeChild(int sig)
{
    StartService();
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeFiberCtrl, wxtdCompServer, CtrlEntry, nullptr, WXMM_COMMENT));
    for (int i = 0; i < 5000 && !wxtdThread_IsActive(wxtdTypeFiberCtrl, 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SendAndAwaitAction(sig, sig == SIGABRT ? 2 : 1);
    // Woken by the signal, well before its minute is up.
    for (int i = 0; i < 60000 && g_ctrlWoken.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CHILD_CHECK(g_ctrlWoken.load() == 1);
    _exit(0);
}

TEST(Signals, StopSignalsWakeTheFiberCtrlThread)
{
    for (int sig : {SIGTERM, SIGINT, SIGABRT}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(CtrlWakeChild(sig), ::testing::ExitedWithCode(0), "");
    }
}

void NoTimerChild()
{
    wxtdThread_InitF(WXMM_COMMENT);
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(200);
    g_HTTPState.nConnectCount.store(1);
    wxtdThread_SendStopNotification();
    wxtdThread_SignalAction();
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 0);   // first call: a new tick
    CHILD_CHECK(wxtdThread_ShouldTerminate() == 1);   // the tick never moves without the timer
    _exit(0);
}

TEST(ShutdownTest, WithoutTimerThreadStopsWhenTheTickStands)
{
    EXPECT_EXIT(NoTimerChild(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Per-thread set-up and fault handlers

void HandlerOf(int sig, struct sigaction *sa)
{
    sigaction(sig, nullptr, sa);
}

bool IsBlocked(int sig)
{
    sigset_t cur;
    pthread_sigmask(SIG_SETMASK, nullptr, &cur);
    return sigismember(&cur, sig) == 1;
}

void SetupChild(int traceDump)
{
    globalCfg.haveTraceDump = static_cast<uint32_t>(traceDump);
    globalCfg.traceDump.enabled = static_cast<uint32_t>(traceDump);
    struct sigaction before;
    HandlerOf(SIGSEGV, &before);
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeFiberCtrl;
    wxtdThread_BlockMainProcessSignals();
    CHILD_CHECK(IsBlocked(SIGTERM) && IsBlocked(SIGSEGV));
    wxtdThread_SetSignals(&rec);
    struct sigaction sa;
    HandlerOf(SIGPIPE, &sa);
    CHILD_CHECK(sa.sa_handler == SIG_IGN);
    CHILD_CHECK(!IsBlocked(SIGPIPE) && !IsBlocked(SIGCHLD) && !IsBlocked(SIGSYS));
    CHILD_CHECK(IsBlocked(SIGTERM) && IsBlocked(SIGABRT));
    CHILD_CHECK(!IsBlocked(SIGSEGV) && !IsBlocked(SIGBUS) && !IsBlocked(SIGFPE) && !IsBlocked(SIGILL));
    HandlerOf(SIGSEGV, &sa);
    if (traceDump) {
        CHILD_CHECK(sa.sa_sigaction == wxdgsigSegvHandler);
        CHILD_CHECK((sa.sa_flags & (SA_SIGINFO | SA_NODEFER)) == (SA_SIGINFO | SA_NODEFER));
        HandlerOf(SIGFPE, &sa);
        CHILD_CHECK(sa.sa_sigaction == wxdgsigFpeHandler && !(sa.sa_flags & SA_NODEFER));
    } else {
        CHILD_CHECK(sa.sa_handler == before.sa_handler);   // the default action stays
    }
    rec.type = wxtdTypeMainService;
    wxtdThread_SetSignals(&rec);
    HandlerOf(SIGTERM, &sa);
    CHILD_CHECK(sa.sa_handler == wxtdSigtermHandler);
    CHILD_CHECK(!IsBlocked(SIGTERM) && !IsBlocked(SIGABRT) && !IsBlocked(SIGUSR1) && !IsBlocked(SIGUSR2));
    wxtdThread_UnblockMainProcessSignals();
    CHILD_CHECK(!IsBlocked(SIGHUP) && !IsBlocked(SIGALRM));
    _exit(0);
}

TEST(SignalSetup, ByThreadTypeWithoutTraceDump)
{
    EXPECT_EXIT(SetupChild(0), ::testing::ExitedWithCode(0), "");
}

TEST(SignalSetup, ByThreadTypeWithTraceDump)
{
    EXPECT_EXIT(SetupChild(1), ::testing::ExitedWithCode(0), "");
}

// Spawned threads start with every signal blocked.
TEST(SignalSetup, SpawnedThreadsStartWithSignalsBlocked)
{
    int blocked = -1;
    pdtsThreadId id;
    pdtsThreadHandle h;
    int rc = pdtstspawn(pdtsini(), [](void *p) -> int {
        sigset_t cur;
        pthread_sigmask(SIG_SETMASK, nullptr, &cur);
        *static_cast<int *>(p) = sigismember(&cur, SIGTERM) && sigismember(&cur, SIGINT) && sigismember(&cur, SIGSEGV);
        return 0;
    }, &blocked, &id, &h, 0x40000, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pdtstjn(pdtsini(), &h), 0);
    EXPECT_EQ(blocked, 1);
    EXPECT_FALSE(IsBlocked(SIGINT)) << "the creator's mask is restored";
}

int *volatile g_nowhere = nullptr;

__attribute__((no_sanitize("address", "undefined"), noinline)) void Crash()
{
    *g_nowhere = 1;
}

// Trace dumps enabled and written into file (its header line comes from
// the message file).
void EnableTraceDump(const std::string &file)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    (void)wxlgelLoadMsgFile();
    globalCfg.haveTraceDump = 1;
    globalCfg.traceDump.enabled = 1;
    globalCfg.traceDump.maxStrLen = 64;
    snprintf(globalCfg.traceDump.fileName, sizeof globalCfg.traceDump.fileName, "%s", file.c_str());
}

void FaultChild(const std::string &file)
{
    EnableTraceDump(file);
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeNetUtil;
    wxtdThread_SetSignals(&rec);
    Crash();
    _exit(0);
}

TEST(FaultHandlers, SegvWritesTheReasonAndAborts)
{
    TempDir dir;
    EXPECT_EXIT(FaultChild(dir.File("td.xml")), ::testing::KilledBySignal(SIGABRT), "13601");
    EXPECT_NE(ReadFile(dir.File("td.xml")).find("<Reason>\nCaught SIGSEGV\nError Number: 0\nSignal Code: SEGV_MAPERR\n"
                                                "Faulting Address: 0x0\n</Reason>\n"),
              std::string::npos);
}

// A fault inside an armed recovery frame still returns to the frame.
void RecoveryChild()
{
    globalCfg.haveTraceDump = 1;
    globalCfg.traceDump.enabled = 1;
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeNetUtil;
    pdehCtx ctx;
    pdehFrame frame;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    pdehpinf(&ctx, &frame);
    wxtdThread_SetSignals(&rec);   // installed after the runtime's own handler
    if (PDEH_ARM(frame) == 0) {
        Crash();
        _exit(2);
    }
    pdehptrf(&ctx, &frame);
    _exit(0);
}

TEST(FaultHandlers, RecoveryFramesStillCatchFaults)
{
    EXPECT_EXIT(RecoveryChild(), ::testing::ExitedWithCode(0), "");
}

// The handler records the request; the FiberCtrl thread's signal action
// writes the dump.
void TraceDumpSignalChild(const std::string &file)
{
    EnableTraceDump(file);
    wxtdThreadT rec;
    memset(static_cast<void *>(&rec), 0, sizeof rec);
    rec.type = wxtdTypeFiberCtrl;
    wxtdThread_SetSignals(&rec);
    raise(SIGSYS);
    wxtdThread_SignalAction();
    _exit(0);
}

TEST(FaultHandlers, SigsysDumpsAndGoesOn)
{
    TempDir dir;
    EXPECT_EXIT(TraceDumpSignalChild(dir.File("td.xml")), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(ReadFile(dir.File("td.xml")).find("<Reason>\nCaught SIGUSR1. Dumping current status without exiting.\n"),
              std::string::npos);
}

TEST(FaultHandlers, ReasonBlocks)
{
    struct Case { int sig; int code; int err; uintptr_t addr; const char *text; };
    const Case cases[] = {
        {SIGSEGV, 1, 0, 0xdeadbeef,
         "Caught SIGSEGV\nError Number: 0\nSignal Code: SEGV_MAPERR\nFaulting Address: 0xdeadbeef\n"},
        {SIGSEGV, 2, 5, 0x7fffabcd0000,
         "Caught SIGSEGV\nError Number: 5\nSignal Code: SEGV_ACCERR\nFaulting Address: 0x7fffabcd0000\n"},
        {SIGSEGV, 3, 0, 0x10, "Caught SIGSEGV\nError Number: 0\nSignal Code: unknown number 3\nFaulting Address: 0x10\n"},
        {SIGBUS, 3, 0, 0xabc, "Caught SIGBUS\nError Number: 0\nSignal Code: BUS_OBJERR\nFaulting Address: 0xabc\n"},
        {SIGFPE, 1, 0, 0x400123,
         "Caught SIGFPE\nError Number: 0\nSignal Code: FPE_INTDIV\nAddress of faulting instruction: 0x400123\n"},
        {SIGFPE, 8, 0, 0x1, "Caught SIGFPE\nError Number: 0\nSignal Code: FPE_FLTSUB\nAddress of faulting instruction: 0x1\n"},
        {SIGFPE, 9, 0, 0x1,
         "Caught SIGFPE\nError Number: 0\nSignal Code: unknown number 9\nAddress of faulting instruction: 0x1\n"},
        {SIGILL, 1, 0, 0xff, "Caught SIGILL\nError Number: 0\nSignal Code: ILL_ILLOPC\nAddress of faulting instruction: 0xff\n"},
        {SIGILL, 8, 0, 0xff, "Caught SIGILL\nError Number: 0\nSignal Code: ILL_BADSTK\nAddress of faulting instruction: 0xff\n"},
        {SIGILL, 0, 0, 0xff,
         "Caught SIGILL\nError Number: 0\nSignal Code: unknown number 0\nAddress of faulting instruction: 0xff\n"},
    };
    for (const Case &c : cases) {
        siginfo_t si;
        memset(&si, 0, sizeof si);
        si.si_signo = c.sig;
        si.si_code = c.code;
        si.si_errno = c.err;
        si.si_addr = reinterpret_cast<void *>(c.addr);
        char buf[256];
        int n = wxdgsigFormatReason(c.sig, &si, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
    }
    char small[8];
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_code = 1;
    EXPECT_EQ(wxdgsigFormatReason(SIGSEGV, &si, small, sizeof small), 7);
    EXPECT_STREQ(small, "Caught ");
    EXPECT_EQ(wxdgsigFormatReason(SIGTERM, &si, small, sizeof small), 0);
}

// ---------------------------------------------------------------------------
// Readable-memory probes

TEST(Probes, ReadableAndUnreadableMemory)
{
    struct sigaction segvBefore, busBefore, segvAfter, busAfter;
    HandlerOf(SIGSEGV, &segvBefore);
    HandlerOf(SIGBUS, &busBefore);

    char buf[64] = "0123456789";
    EXPECT_EQ(pdrac(nullptr, 1), 1);
    EXPECT_EQ(pdrac(buf, sizeof buf), 0);
    EXPECT_EQ(pdrac(reinterpret_cast<void *>(0xA000000000000000ULL), 1), 1);
    EXPECT_EQ(pdracs(buf, 4), 4u);
    EXPECT_EQ(pdracs(buf, 64), 10u);
    EXPECT_EQ(pdracs(nullptr, 4), 0u);
    EXPECT_EQ(pdracs(reinterpret_cast<const char *>(0xB000000000000000ULL), 4), 0u);

    // A text that runs into an unreadable page.
    long page = sysconf(_SC_PAGESIZE);
    char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    memset(map, 'a', page);
    EXPECT_EQ(pdracs(map + page - 3, 100), 3u);
    EXPECT_EQ(pdrac(map + page - 3, 3), 0);
    EXPECT_EQ(pdrac(map + page - 3, 4), 1) << "the last byte is unreadable";
    EXPECT_EQ(pdrac(map + page, 1), 1);
    munmap(map, 2 * page);

    HandlerOf(SIGSEGV, &segvAfter);
    HandlerOf(SIGBUS, &busAfter);
    EXPECT_EQ(segvAfter.sa_sigaction, segvBefore.sa_sigaction) << "the earlier handler is restored";
    EXPECT_EQ(busAfter.sa_sigaction, busBefore.sa_sigaction);
}

TEST(Probes, ProbesFromSeveralThreads)
{
    char text[] = "abcdef";
    std::atomic<int> bad{0};
    std::thread ts[4];
    for (auto &t : ts)
        t = std::thread([&] {
            for (int i = 0; i < 200; ++i) {
                if (pdracs(text, 100) != 6) bad.fetch_add(1);
                if (pdrac(nullptr, 1) != 1) bad.fetch_add(1);
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
