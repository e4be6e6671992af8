// The thread table: type settings, names, creation and adoption, slot
// reuse, suspend and resume, waiting for the end, forced ends, statistics
// cells and their display callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Every test gets a freshly built table and destroys it at the end.
struct ThreadTable : ::testing::Test {
    void SetUp() override { wxtdThread_InitF(WXMM_COMMENT); }
    void TearDown() override { wxtdThread_DestroyF(WXMM_COMMENT); }
};

// A thread type that no part of the process starts by itself and whose
// start-up installs no signal handlers.
constexpr int32_t kType = wxtdTypeNetUtil;

std::atomic<int> g_go{0};
std::atomic<int> g_result{-1};
std::atomic<int64_t> g_elapsed{0};
std::atomic<int> g_stop{0};

int EntryReturn(wxtdThreadT *) { return 0; }

// Stays busy until told to go, then suspends itself for up to 2 s.
int EntryBusyThenSuspend(wxtdThreadT *t)
{
    while (!g_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto t0 = Clock::now();
    g_result = wxtdThread_TimedSuspendF(t->type, static_cast<uint32_t>(t->index), 600, WXMM_COMMENT);
    g_elapsed = MsSince(t0);
    return 0;
}

// Suspends until resumed and told to stop.
int EntryUntilStopped(wxtdThreadT *t)
{
    while (!g_stop.load()) wxtdThread_TimedSuspendF(t->type, static_cast<uint32_t>(t->index), 0, WXMM_COMMENT);
    return 0;
}

void ResetFlags()
{
    g_go = 0;
    g_result = -1;
    g_elapsed = 0;
    g_stop = 0;
}

TEST(DispatchCount, ProcessorsAndWebConferencingThreads)
{
    struct Case { uint32_t cpus, enabled, extra, expected; };
    const Case cases[] = {
        {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 2}, {8, 0, 0, 7},
        {1, 1, 4, 5}, {2, 1, 4, 5}, {3, 1, 4, 6}, {8, 1, 4, 11},
        {8, 0, 4, 7},   // the extra count counts only when the module is enabled
    };
    for (const Case &c : cases)
        EXPECT_EQ(wxtdThread_DispatchCount(c.cpus, c.enabled, c.extra), c.expected)
            << c.cpus << " processors, enabled " << c.enabled << ", extra " << c.extra;
}

TEST(ThreadInit, DispatchMaximumFollowsTheProcessorCount)
{
    const uint32_t saved = g_NumOfProcessors;
    for (uint32_t cpus : {1u, 2u, 3u, 8u}) {
        g_NumOfProcessors = cpus;   // the cached count, as if the system reported it
        wxtdThread_InitF(WXMM_COMMENT);
        EXPECT_EQ(wxtdThread_GetMaxCount(wxtdTypeDispatch), wxtdThread_DispatchCount(cpus, 0, 0)) << cpus;
        EXPECT_EQ(wxtdThread_SetAffinity(), cpus);
        wxtdThread_DestroyF(WXMM_COMMENT);
    }
    g_NumOfProcessors = saved;
}

// The table is built before the configuration is read; the module's
// extra Dispatch threads join the Dispatch type afterwards, with records
// of their own, as long as no Dispatch record was handed out.
TEST(ThreadInit, WebConferencingSettingsJoinTheDispatchType)
{
    const uint32_t saved = g_NumOfProcessors;
    g_NumOfProcessors = 3;
    EXPECT_EQ(wxtdThread_ConfigureDispatch(1, 4), 0) << "no table yet";
    wxtdThread_InitF(WXMM_COMMENT);
    struct Step { uint32_t enabled, extra; int done; uint32_t count; };
    const Step steps[] = {
        {1, 4, 1, 6}, {1, 4, 1, 6}, {0, 4, 1, 2}, {1, 0, 1, 2}, {1, 1, 1, 3},
    };
    for (const Step &st : steps) {
        EXPECT_EQ(wxtdThread_ConfigureDispatch(st.enabled, st.extra), st.done) << st.enabled << " " << st.extra;
        ASSERT_EQ(wxtdThread_GetMaxCount(wxtdTypeDispatch), st.count) << st.enabled << " " << st.extra;
        wxtdTypeRowT *row = wxtdThread_GetTypeRow(wxtdTypeDispatch);
        for (uint32_t i = 0; i < st.count; ++i) {
            const wxtdThreadT *t = &row->slots[i];
            EXPECT_EQ(t->magic, 0x23456781u);
            EXPECT_EQ(t->index, static_cast<int32_t>(i));
            EXPECT_EQ(std::string(t->name), "Dispatch[" + std::to_string(i) + "]");
        }
    }
    // Once a record is handed out the count stays; asking for it again is
    // still answered as done.
    ASSERT_NE(wxtdThread_Alloc(wxtdThread_GetTypeRow(wxtdTypeDispatch)), nullptr);
    EXPECT_EQ(wxtdThread_ConfigureDispatch(1, 5), 0);
    EXPECT_EQ(wxtdThread_GetMaxCount(wxtdTypeDispatch), 3u);
    EXPECT_EQ(wxtdThread_ConfigureDispatch(1, 1), 1);
    wxtdThread_DestroyF(WXMM_COMMENT);
    g_NumOfProcessors = saved;
}

TEST(ThreadInit, InitTwiceAndDestroyWithoutInit)
{
    wxtdThread_DestroyF(WXMM_COMMENT);   // not initialised: nothing happens
    EXPECT_EQ(gWxtdCtx.flags.load(), 0u);
    wxtdThread_InitF(WXMM_COMMENT);
    wxtdTypeRowT *rows = gWxtdCtx.rows;
    EXPECT_EQ(gWxtdCtx.magic.load(), 0x45671234u);
    EXPECT_EQ(gWxtdCtx.rowCount, 15u);
    EXPECT_EQ(gWxtdCtx.flags.load(), 3u);
    wxtdThread_InitF(WXMM_COMMENT);
    EXPECT_EQ(gWxtdCtx.rows, rows);
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeMainProcess)->allocCount.load(), 1u);
    wxtdThread_DestroyF(WXMM_COMMENT);
    EXPECT_EQ(gWxtdCtx.flags.load(), 0u);
    EXPECT_EQ(gWxtdCtx.rows, nullptr);
}

// A program's own table: three types (no FiberCtrl, Foreign or Dispatch
// type), every record named with its index, a fixed processor count and
// its own signal rows.  The table in force when the layer is built
// decides; the cache server's comes back once it is set again.
const wxtdTypeDefT kOwnTypes[] = {
    {1, "Main", 1, 1000, 0, 0x40000}, {2, "Service", 1, 1000, 0, 0x40000}, {3, "Work", 2, 1000, 0, 0x40000}};
// The service type takes SIGUSR2 and SIGWINCH, the work type SIGURG; the
// cache server's rows (SIGTERM on MainService, type 4 there) are not this
// program's.
const wxtdSignalRowT kOwnSignals[] = {
    {2, SIGUSR2, wxtdSigWake}, {3, SIGURG, wxtdSigUnblock}, {2, SIGWINCH, wxtdSigUnblock}};
const wxtdProgramT kOwnProgram = {kOwnTypes, 3, 1, 2, 0, 0, 0, 0, wxtdNameIndexed, 3, 0,
                                  kOwnSignals, 3, 0, wxtdFaultAbort, nullptr};

std::atomic<int> g_maskTaken{0};
sigset_t g_maskSeen;
int EntryTakesMask(wxtdThreadT *t)
{
    pthread_sigmask(SIG_BLOCK, nullptr, &g_maskSeen);
    g_maskTaken.store(1);
    return EntryUntilStopped(t);
}

TEST(ThreadInit, AProgramGivesItsOwnTable)
{
    // The spawned threads start from this thread's mask: every signal of
    // the rows blocked, so that only the rows unblock them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    wxtdThread_SetProgram(&kOwnProgram);
    wxtdThread_InitF(WXMM_COMMENT);
    EXPECT_EQ(gWxtdCtx.rowCount, 4u);
    EXPECT_EQ(wxtdThread_GetTypeRow(4), nullptr);
    const struct { int32_t type; uint32_t index; const char *name; } names[] = {
        {1, 0, "Main[0]"}, {2, 0, "Service[0]"}, {3, 0, "Work[0]"}, {3, 1, "Work[1]"}};
    for (const auto &n : names) EXPECT_STREQ(wxtdThread_GetTypeRow(n.type)->slots[n.index].name, n.name);
    EXPECT_EQ(wxtdThread_GetProcessorCount(), 3u);
    EXPECT_EQ(wxtdThread_MainServiceType(), 2);
    // No Dispatch type to configure.
    EXPECT_EQ(wxtdThread_IsActive(1, 0), 1);
    EXPECT_EQ(wxtdThread_ConfigureDispatch(0, 0), 0);

    // A spawned thread of the service type is the MainService thread, and a
    // resume of that type reaches it.  It unblocks its type's rows and the
    // fault signals, nothing else.
    ResetFlags();
    g_maskTaken.store(0);
    ASSERT_NE(wxtdThread_NewF(2, wxtdCompServer, EntryTakesMask, nullptr, WXMM_COMMENT), nullptr);
    while (!g_maskTaken.load()) std::this_thread::yield();
    for (int sig : {SIGUSR2, SIGWINCH, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&g_maskSeen, sig), 0) << sig;
    for (int sig : {SIGURG, SIGTERM, SIGABRT, SIGPIPE, SIGUSR1}) EXPECT_EQ(sigismember(&g_maskSeen, sig), 1) << sig;
    EXPECT_EQ(wxtdThread_bInMainServiceThread(), 0);
    g_stop = 1;
    wxtdThread_ResumeF(wxtdThread_MainServiceType(), 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(2, 0);
    EXPECT_EQ(wxtdThread_IsActive(2, 0), 0);
    wxtdThread_DestroyF(WXMM_COMMENT);

    wxtdThread_SetProgram(nullptr);
    wxtdThread_InitF(WXMM_COMMENT);
    EXPECT_EQ(gWxtdCtx.rowCount, 15u);
    EXPECT_STREQ(wxtdThread_GetTypeRow(wxtdTypeMainService)->slots[0].name, "MainService");
    EXPECT_EQ(wxtdThread_MainServiceType(), wxtdTypeMainService);
    wxtdThread_DestroyF(WXMM_COMMENT);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(ThreadTable, TypeRows)
{
    struct Row { int32_t type; const char *name; uint32_t max; uint64_t wait; uint32_t queue; };
    const Row rows[] = {
        {1, "MainProcess", 1, 1000, 0},   {2, "Foreign", 10, 1000, 0},   {3, "FiberCtrl", 1, 1000, 0},
        {4, "MainService", 1, 1000, 0},   {6, "WatchDogPipe", 1, 1000, 0}, {7, "KRAVevent", 1, 1000, 0},
        {8, "TraceDump", 1, 1000, 0},     {9, "StatsTimer", 1, 0, 0},    {10, "Worker", 1, 3000, 1000},
        {11, "NetUser", 16, 1000, 0},      {12, "NetUtil", 1, 1000, 0},   {13, "Audit", 1, 1000, 1000},
        {14, "RUD_Frontend", 1, 1000, 0},
    };
    for (const Row &r : rows) {
        wxtdTypeRowT *row = wxtdThread_GetTypeRow(r.type);
        ASSERT_NE(row, nullptr) << r.type;
        EXPECT_EQ(row->magic, 0x34567812u);
        EXPECT_STREQ(row->name, r.name);
        EXPECT_EQ(row->type, r.type);
        EXPECT_EQ(row->maxCount, r.max) << r.name;
        EXPECT_EQ(row->suspendWait, r.wait) << r.name;
        EXPECT_EQ(row->queueLimit, r.queue) << r.name;
        EXPECT_EQ(row->stackSize, 0x40000u) << r.name;
        EXPECT_EQ(row->attr, nullptr);
        for (uint32_t i = 0; i < row->maxCount; ++i) {
            EXPECT_EQ(row->slots[i].magic, 0x23456781u);
            EXPECT_EQ(row->slots[i].index, static_cast<int32_t>(i));
        }
    }
    wxtdTypeRowT *dispatch = wxtdThread_GetTypeRow(wxtdTypeDispatch);
    EXPECT_EQ(dispatch->suspendWait, 3000u);
    EXPECT_EQ(wxtdThread_GetTypeRow(0), nullptr);
    EXPECT_EQ(wxtdThread_GetTypeRow(15), nullptr);
}

TEST_F(ThreadTable, ThreadNames)
{
    EXPECT_STREQ(wxtdThread_GetTypeRow(wxtdTypeMainService)->slots[0].name, "MainService");
    EXPECT_STREQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->slots[0].name, "NetUser[0]");
    EXPECT_STREQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->slots[1].name, "NetUser[1]");
    EXPECT_STREQ(wxtdThread_GetTypeRow(wxtdTypeForeign)->slots[9].name, "Foreign[9]");
}

TEST_F(ThreadTable, MainThreadIsRegistered)
{
    wxtdThreadT *main = wxtdThread_GetCurrentThread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->type, wxtdTypeMainProcess);
    EXPECT_EQ(main->index, 0);
    EXPECT_EQ(main->component, wxtdCompServer);
    EXPECT_TRUE(main->flags.load() & wxtdFlagMainThread);
    EXPECT_EQ(main->osId.load(), static_cast<int32_t>(getpid()));
    EXPECT_EQ(wxtdThread_IsActive(wxtdTypeMainProcess, 0), 1);
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeMainProcess)->liveCount.load(), 1);
    EXPECT_EQ(wxtdThread_bInMainServiceThread(), 0);
}

TEST_F(ThreadTable, ValidAndActive)
{
    EXPECT_EQ(wxtdThread_IsValid(0, 0), 0);
    EXPECT_EQ(wxtdThread_IsValid(15, 0), 0);
    EXPECT_EQ(wxtdThread_IsValid(wxtdTypeMainProcess, 0), 1);
    EXPECT_EQ(wxtdThread_IsValid(kType, 0), 0) << "no slot handed out yet";
    EXPECT_EQ(wxtdThread_IsActive(0, 0), 0);
    EXPECT_EQ(wxtdThread_IsActive(kType, 0), 0);
}

// The spawned thread sees its own record; its OS id is the kernel's id of
// that thread, not the process id.
std::atomic<wxtdThreadT *> g_seen{nullptr};
std::atomic<int32_t> g_tid{0};
int EntryIdentity(wxtdThreadT *)
{
    g_seen = wxtdThread_GetCurrentThread();
    g_tid = wxtdGettid();
    return 0;
}

TEST_F(ThreadTable, SpawnedThreadIdentity)
{
    wxtdThreadT *t = wxtdThread_NewF(kType, wxtdCompServer, EntryIdentity, &g_seen, WXMM_COMMENT);
    ASSERT_NE(t, nullptr);
    wxtdThread_WaitForTerminate(kType, 0);
    EXPECT_EQ(g_seen.load(), t);
    EXPECT_EQ(t->osId.load(), g_tid.load());
    EXPECT_NE(t->osId.load(), static_cast<int32_t>(getpid()));
    EXPECT_EQ(wxtdThread_GetThreadArg(t), &g_seen);
    EXPECT_STREQ(wxtdThread_GetThreadName(t), "NetUtil");
    EXPECT_EQ(wxtdThread_GetThreadType(t), kType);
    EXPECT_EQ(wxtdThread_GetThreadTypeIndex(t), 0);
    EXPECT_EQ(t->spawnResult, 0);
    uint32_t f = t->flags.load();
    EXPECT_TRUE(f & wxtdFlagCreated);
    EXPECT_TRUE(f & wxtdFlagSpawned);
    EXPECT_TRUE(f & wxtdFlagConds);
    EXPECT_FALSE(f & wxtdFlagReserved);
    EXPECT_EQ(wxtdThread_IsActive(kType, 0), 0) << "the thread has exited";
    EXPECT_EQ(wxtdThread_GetTypeRow(kType)->liveCount.load(), 0);
    EXPECT_NE(wxtdThread_GetThreadRealHandle(kType, 0), 0u);
}

TEST_F(ThreadTable, ExitedSlotIsReused)
{
    wxtdThreadT *first = wxtdThread_NewF(kType, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT);
    ASSERT_NE(first, nullptr);
    wxtdThread_WaitForTerminate(kType, 0);
    wxtdThreadT *second = wxtdThread_NewF(kType, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT);
    EXPECT_EQ(second, first);
    wxtdThread_WaitForTerminate(kType, 0);
    EXPECT_EQ(wxtdThread_GetTypeRow(kType)->allocCount.load(), 1u);
}

TEST_F(ThreadTable, NoFreeSlot)
{
    ResetFlags();
    wxtdThreadT *t = wxtdThread_NewF(kType, wxtdCompServer, EntryUntilStopped, nullptr, WXMM_COMMENT);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(wxtdThread_NewF(kType, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT), nullptr);
    g_stop = 1;
    wxtdThread_WaitForTypeTerminate(kType);
    EXPECT_EQ(wxtdThread_IsActive(kType, 0), 0);
}

// Adoption: a thread is registered once; the main thread already is.
TEST_F(ThreadTable, ForeignAdoptionOnce)
{
    EXPECT_EQ(wxtdThread_NewF(wxtdTypeForeign, wxtdCompMonitor, nullptr, nullptr, WXMM_COMMENT), nullptr);
    wxtdThreadT *first = nullptr, *second = reinterpret_cast<wxtdThreadT *>(1), *self = nullptr;
    int32_t tid = 0;
    std::thread([&] {
        first = wxtdThread_NewF(wxtdTypeForeign, wxtdCompMonitor, nullptr, nullptr, WXMM_COMMENT);
        second = wxtdThread_NewF(wxtdTypeForeign, wxtdCompMonitor, nullptr, nullptr, WXMM_COMMENT);
        self = wxtdThread_GetCurrentThread();
        tid = wxtdGettid();
    }).join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(self, first);
    EXPECT_EQ(first->type, wxtdTypeForeign);
    EXPECT_EQ(first->component, wxtdCompMonitor);
    EXPECT_EQ(first->osId.load(), tid);
    EXPECT_EQ(wxtdThread_GetThreadRealHandle(wxtdTypeForeign, 0), 0u) << "not spawned by the layer";
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeForeign)->liveCount.load(), 0) << "not counted for type 2";

    // The type waits return at once for type 2.
    auto t0 = Clock::now();
    wxtdThread_WaitForTerminate(wxtdTypeForeign, 0);
    wxtdThread_WaitForTypeTerminate(wxtdTypeForeign);
    wxtdThread_ForcedWaitForTypeTerminate(wxtdTypeForeign);
    // Not the forced wait's 15 steps of a second: no step was waited out.
    EXPECT_LT(MsSince(t0), 10000);
}

TEST_F(ThreadTable, ResumeWhileBusyIsKept)
{
    ResetFlags();
    ASSERT_NE(wxtdThread_NewF(kType, wxtdCompServer, EntryBusyThenSuspend, nullptr, WXMM_COMMENT), nullptr);
    EXPECT_EQ(wxtdThread_IsSuspended(kType, 0), 0);
    wxtdThread_ResumeF(kType, 0, WXMM_COMMENT);
    g_go = 1;
    wxtdThread_WaitForTerminate(kType, 0);
    EXPECT_EQ(g_result.load(), 1) << "woken by the kept resume, not by the time-out";
}

TEST_F(ThreadTable, ResumeWhileBusyIsDroppedInSignalModeZero)
{
    ResetFlags();
    ASSERT_NE(wxtdThread_NewF(kType, wxtdCompServer, EntryBusyThenSuspend, nullptr, WXMM_COMMENT), nullptr);
    wxtdThread_SetSignalModeF(kType, 0, 0, WXMM_COMMENT);
    wxtdThread_ResumeF(kType, 0, WXMM_COMMENT);
    g_go = 1;
    wxtdThread_WaitForTerminate(kType, 0);
    EXPECT_EQ(g_result.load(), 0);
    EXPECT_GE(g_elapsed.load(), 590);
}

TEST_F(ThreadTable, ResumeWakesASuspendedThread)
{
    ResetFlags();
    g_go = 1;
    ASSERT_NE(wxtdThread_NewF(kType, wxtdCompServer, EntryBusyThenSuspend, nullptr, WXMM_COMMENT), nullptr);
    for (int i = 0; i < 2000 && !wxtdThread_IsSuspended(kType, 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(wxtdThread_IsSuspended(kType, 0), 1);
    wxtdThread_ResumeF(kType, 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(kType, 0);
    EXPECT_EQ(g_result.load(), 1) << "woken by the resume, not by the time-out";
}

TEST_F(ThreadTable, ResumeWithoutStartedThreadDoesNothing)
{
    wxtdThread_ResumeF(kType, 0, WXMM_COMMENT);
    wxtdThread_ResumeF(0, 0, WXMM_COMMENT);
    EXPECT_EQ(wxtdThread_TimedSuspendF(kType, 0, 10, WXMM_COMMENT), 0);
}

// Threads of a type started up to its maximum, each with its own argument.
std::atomic<int> g_made{0};
void *MakeArg(void)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(g_made.fetch_add(1) + 100));
}

TEST_F(ThreadTable, NewToMaxStartsEverySlot)
{
    ResetFlags();
    g_made = 0;
    wxtdThread_NewToMaxF(wxtdTypeNetUser, wxtdCompServer, EntryUntilStopped, MakeArg, 1, WXMM_COMMENT);
    const uint32_t max = wxtdThread_GetTypeRow(wxtdTypeNetUser)->maxCount;
    EXPECT_EQ(g_made.load(), static_cast<int>(max));
    for (uint32_t i = 0; i < max; ++i) {
        EXPECT_EQ(wxtdThread_IsActive(wxtdTypeNetUser, i), 1) << i;
        EXPECT_EQ(wxtdThread_GetThreadArg(wxtdThread_GetThread(wxtdTypeNetUser, i)),
                  reinterpret_cast<void *>(static_cast<intptr_t>(100 + i)))
            << i;
    }
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->flags.load() & 1u, 1u) << "worker type";
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->liveCount.load(), static_cast<int>(max));
    g_stop = 1;
    // The threads suspend without a time-out: only the type wait's resume
    // of each lets them see the stop and end.
    wxtdThread_WaitForTypeTerminate(wxtdTypeNetUser);
    for (uint32_t i = 0; i < max; ++i) EXPECT_EQ(wxtdThread_IsActive(wxtdTypeNetUser, i), 0) << i;
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->liveCount.load(), 0);
}

// A reused slot keeps its exit condition, on which the earlier thread's end
// left a remembered broadcast: the type wait must still wait for the new
// thread.
TEST_F(ThreadTable, TypeWaitOnReusedSlotWaitsForTheNewThread)
{
    ResetFlags();
    ASSERT_NE(wxtdThread_NewF(kType, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT), nullptr);
    wxtdThread_WaitForTerminate(kType, 0);
    ASSERT_NE(wxtdThread_NewF(kType, wxtdCompServer, EntryUntilStopped, nullptr, WXMM_COMMENT), nullptr);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_stop = 1;
        wxtdThread_ResumeF(kType, 0, WXMM_COMMENT);
    });
    wxtdThread_WaitForTypeTerminate(kType);
    EXPECT_EQ(wxtdThread_IsActive(kType, 0), 0);
    stopper.join();
}

int EntryStuck(wxtdThreadT *)
{
    for (;;) pause();   // every signal is blocked: never returns
    return 0;
}

// Run in a child process: exit status 0 when every check held.
void ForcedWaitChild()
{
    ResetFlags();
    wxtdThreadT *t = wxtdThread_NewF(kType, wxtdCompServer, EntryStuck, nullptr, WXMM_COMMENT);
    if (!t) _exit(10);
    auto t0 = Clock::now();
    wxtdThread_ForcedWaitForTypeTerminate(kType);
    int64_t ms = MsSince(t0);
    // Its 15 steps of a second, then the kill (the minute ends a hang).
    if (ms < 14000 || ms > 60000) _exit(11);
    if (!(t->flags.load() & wxtdFlagKilled)) _exit(12);
    if (wxtdThread_IsActive(kType, 0)) _exit(13);
    if (wxtdThread_GetTypeRow(kType)->liveCount.load() != 0) _exit(14);
    // The abandoned thread still runs on its record: the slot is not reused.
    if (wxtdThread_NewF(kType, wxtdCompServer, EntryReturn, nullptr, WXMM_COMMENT)) _exit(15);
    wxtdThread_DestroyF(WXMM_COMMENT);
    _exit(0);
}

TEST_F(ThreadTable, ForcedWaitEndsAStuckThread)
{
    // The stuck thread is abandoned, so the test runs in a child process.
    EXPECT_EXIT(ForcedWaitChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadTable, SleepLastsTheGivenTime)
{
    auto t0 = Clock::now();
    wxtdThread_SleepF(nullptr, 1500, WXMM_COMMENT);
    int64_t ms = MsSince(t0);
    EXPECT_GE(ms, 1490);
    EXPECT_LT(ms, 1500 * 10) << "the sleep ends";
}

TEST_F(ThreadTable, CurrentThreadIdText)
{
    char buf[32];
    wxtdThread_GetCurrentThreadIdStr(buf, sizeof buf);
    EXPECT_GT(strlen(buf), 0u);
    EXPECT_EQ(strtoull(buf, nullptr, 10), static_cast<unsigned long long>(pthread_self()));
    char tiny[2];
    wxtdThread_GetCurrentThreadIdStr(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
}

TEST_F(ThreadTable, DestroyAfterThreadsEndedAllowsAFreshTable)
{
    ResetFlags();
    wxtdThread_NewToMaxF(wxtdTypeNetUser, wxtdCompServer, EntryUntilStopped, nullptr, 0, WXMM_COMMENT);
    g_stop = 1;
    // Destruction resumes and waits for every thread.
    wxtdThread_DestroyF(WXMM_COMMENT);
    EXPECT_EQ(gWxtdCtx.flags.load(), 0u);
    wxtdThread_InitF(WXMM_COMMENT);
    EXPECT_EQ(wxtdThread_GetTypeRow(wxtdTypeNetUser)->allocCount.load(), 0u);
}

// ---------------------------------------------------------------------------
// Statistics

TEST_F(ThreadTable, StatisticsWithoutCatalogueChangeNothing)
{
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    wxtdThreadT *main = wxtdThread_GetCurrentThread();
    wxtdThread_BeginExecF(main, WXMM_COMMENT);
    wxtdThread_EndExecF(main, WXMM_COMMENT);
    wxtdThread_RecordCpuF(main, 3);
    wxtdThread_StatsThreadId(main);
    wxtdThread_InitThreadStats();
    EXPECT_EQ(main->actPeriod, nullptr);
    EXPECT_EQ(main->idlePeriod, nullptr);
    EXPECT_EQ(main->stats.id_wxtdstatsThd.Buffer, nullptr);
    EXPECT_EQ(main->stats.TID_wxtdstatsThd.curSinceReset, 0u);
    wxtdThread_BeginExecF(nullptr, WXMM_COMMENT);
}

// With a root block in place the identity lands in the thread's row, and
// processor counts land in cell 0.
TEST_F(ThreadTable, StatisticsIdentityAndProcessorCells)
{
    static wxsmRootBlkT root;
    memset(static_cast<void *>(&root), 0, sizeof root);
    wxsmRootBlk_p.store(&root);

    wxtdThreadT *main = wxtdThread_GetCurrentThread();
    wxtdThread_StatsThreadId(main);
    EXPECT_STREQ(main->stats.name.Buffer, "MainProcess");
    ASSERT_NE(main->stats.id_wxtdstatsThd.Buffer, nullptr);
    EXPECT_EQ(strtoull(main->stats.id_wxtdstatsThd.Buffer, nullptr, 10),
              static_cast<unsigned long long>(pthread_self()));
    EXPECT_EQ(main->stats.Component_wxtdstatsThd.curSinceReset, 1u);
    EXPECT_EQ(main->stats.TID_wxtdstatsThd.curSinceReset, static_cast<uint64_t>(getpid()));

    // A record whose platform id cannot be formatted.
    wxtdThreadT *slot = &wxtdThread_GetTypeRow(wxtdTypeWorker)->slots[0];
    slot->typeRow = wxtdThread_GetTypeRow(wxtdTypeWorker);
    wxtdThread_StatsThreadId(slot);
    EXPECT_STREQ(slot->stats.id_wxtdstatsThd.Buffer, "Unknown");
    EXPECT_EQ(slot->stats.QueueSize_wxtdstatsThd.curSinceReset, 1000u);

    GStatsT cells[4];
    memset(static_cast<void *>(cells), 0, sizeof cells);
    main->stats.CpuAffinity.pStats = cells;
    main->stats.CpuAffinity.nCount = 4;
    const uint32_t saved = g_NumOfProcessors;
    g_NumOfProcessors = 2;
    wxtdThread_RecordCpuF(main, 5);
    wxtdThread_BeginExecF(main, WXMM_COMMENT);
    wxtdThread_EndExecF(main, WXMM_COMMENT);
    wxtdThread_RecordCpuNumF(main, 1, 3, WXMM_COMMENT);
    wxtdThread_RecordCpuNumF(main, 2, 7, WXMM_COMMENT);   // not below the processor count
    EXPECT_EQ(cells[0].curSinceReset, 7u);
    EXPECT_EQ(cells[1].curSinceReset, 3u);
    EXPECT_EQ(cells[2].curSinceReset, 0u);
    g_NumOfProcessors = saved;
    main->stats.CpuAffinity.pStats = nullptr;
    EXPECT_EQ(wxdgCpuInfo_ProcessorNum(), 0u);

    wxsmRootBlk_p.store(nullptr);
}

TEST(ThreadStatsDisplay, ComponentNames)
{
    struct Case { uint64_t code; uint32_t size; const char *text; int n; };
    const Case cases[] = {
        {1, 32, "Marlpost", 8}, {2, 32, "RUD", 3}, {3, 32, "QEV", 3}, {4, 32, "YVO", 3},
        {5, 32, "Foreign", 7},  {0, 32, "&nbsp;", 6}, {6, 32, "&nbsp;", 6},
        {1, 4, "Mar", 3},       // bounded by the buffer, terminated
        {5, 1, "", 0},
    };
    for (const Case &c : cases) {
        char buf[32];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(wxtdstatsThdXCompDsp(buf, c.size, &c.code), c.n) << c.code << "/" << c.size;
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(ThreadStatsDisplay, IdValues)
{
    char buf[32];
    int64_t v = 0;
    EXPECT_EQ(wxtdstatsThdIdDsp(buf, sizeof buf, &v), 6);
    EXPECT_STREQ(buf, "&nbsp;");
    v = 123456789012LL;
    EXPECT_EQ(wxtdstatsThdIdDsp(buf, sizeof buf, &v), 12);
    EXPECT_STREQ(buf, "123456789012");
}

}  // namespace
