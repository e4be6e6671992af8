// The administration server's table of the dispatcher: its one Dispatch
// thread on this server's table of the shared thread layer, fed by fibers that a MainService
// thread runs as the server runs them, its events in this server's event
// log and its idle look at the stop state.  The ring itself is tested with
// the cache server's table (tests/unit/dispatcher).  Each case that starts
// threads runs in a child process of its own (the stop state is set once
// per process).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "dispatcher/admdispatch.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace {

#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            fflush(stderr);                                                    \
            _exit(3);                                                          \
        }                                                                      \
    } while (0)

// {exit status, standard error} of fn run in a child.
std::pair<int, std::string> InChild(const std::function<void()> &fn)
{
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        fn();
        wxtdThread_DestroyF(WXMM_COMMENT);
        fflush(stderr);
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), text};
}

// The fibers run on this server's MainService thread.
std::atomic<int> g_stop{0};

int ServiceLoop(wxtdThreadT *thread)
{
    wxtdThread_SetSignalModeF(marlposta::wxtdTypeMainService, 0, 1, WXMM_COMMENT);
    while (!g_stop.load()) {
        Async_KeepGoing(thread);
        (void)wxtdThread_TimedSuspendF(marlposta::wxtdTypeMainService, 0, 0, WXMM_COMMENT);
    }
    return 0;
}

void StartProcess(uint32_t descriptors)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    marlposta::wxtdThread_UseAdminServer();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    Async_Init();
    ::g_ServPrefs.descriptorLimit = descriptors;
    Dispatch_SetProgram(&marlposta::Dispatch_AdminServer);
    CHILD_CHECK(wxtdThread_NewF(marlposta::wxtdTypeMainService, wxtdCompServer, ServiceLoop, nullptr, WXMM_COMMENT));
}

void Teardown()
{
    (void)wxtdThread_SetTerminate(marlposta::wxtdShutdownAbort);
    Dispatch_CleanUp();
    g_stop.store(1);
    wxtdThread_ResumeF(marlposta::wxtdTypeMainService, 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(marlposta::wxtdTypeMainService, 0);
}

struct TFiber {
    Fiber            f;
    int              id;
    std::atomic<int> result{-100};
    std::atomic<int> done{0};
};

TFiber *Start(int id, AsyncStateFn fn)
{
    TFiber *t = static_cast<TFiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(TFiber), &initValZero_wxmmg, WXMM_COMMENT));
    new (t) TFiber();
    t->id = id;
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, fn, &t->f, nullptr, Async_Fiber_Null_Free, t);
    return t;
}

std::atomic<int> g_open{0}, g_holding{0}, g_ran{0}, g_inlineFlag{-1};

// The first task holds the Dispatch thread until the test opens the gate,
// so that the ring fills behind it.
int HoldTask(void *, int onDispatcher)
{
    CHILD_CHECK(onDispatcher == 1);
    g_holding.store(1);
    while (!g_open.load()) std::this_thread::yield();
    g_ran.fetch_add(1);
    return 1;
}

int PlainTask(void *, int onDispatcher)
{
    if (!onDispatcher) {
        g_inlineFlag.store(0);
        return 77;
    }
    g_ran.fetch_add(1);
    return 5;
}

int32_t QueueFiber(int32_t state, void **)
{
    TFiber *t = static_cast<TFiber *>(Async_GetCurrentFiber()->pContext);
    if (state == 0) {
        void *data = wxmmMallocF(pDefaultCtx_wxmmg, 16, nullptr, WXMM_COMMENT);
        const int r = Dispatch_QueueTask_Async(t->id == 1 ? HoldTask : PlainTask, data);
        if (r != 1) wxmmFreeF(data, WXMM_COMMENT);   // inline: the caller keeps its block
        t->result.store(r);
        return 1;
    }
    t->done.store(1);
    return ASYNC_STATE_DONE;
}

bool Until(const std::function<bool()> &cond) { return WaitFor(cond, 600000); }

}  // namespace

// Half the descriptor limit, held to the program's largest ring: 65536
// and 131072 give a full ring, never an empty one.  This server's ring
// stops at 32767 entries, the cache server's at 65535.
TEST(AdmDispatcher, RingSizeTable)
{
    const struct {
        uint32_t descriptors;
        uint16_t admin;
        uint16_t cache;
    } rows[] = {{0, 0, 0},       {1, 0, 0},           {2, 1, 1},           {8, 4, 4},
                {1024, 512, 512}, {65535, 32767, 32767}, {65536, 32767, 32768}, {131072, 32767, 65535},
                {200001, 32767, 65535}};
    for (const auto &r : rows) {
        Dispatch_SetProgram(&marlposta::Dispatch_AdminServer);
        EXPECT_EQ(Dispatch_EntryCount(r.descriptors), r.admin) << r.descriptors;
        Dispatch_SetProgram(nullptr);
        EXPECT_EQ(Dispatch_EntryCount(r.descriptors), r.cache) << r.descriptors;
    }
}

// No ring for a limit of 0 or 1: the start fails.  Without a Dispatch
// thread a task runs at once with flag 0 and gives its own result.
TEST(AdmDispatcher, WithoutTheThreadTasksRunInline)
{
    auto res = InChild([] {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        wxmmInit();
        marlposta::wxtdThread_UseAdminServer();
        wxtdThread_InitF(WXMM_COMMENT);
        Dispatch_SetProgram(&marlposta::Dispatch_AdminServer);
        for (uint32_t limit : {0u, 1u}) {
            ::g_ServPrefs.descriptorLimit = limit;
            CHILD_CHECK(Dispatch_Init() == 0);
            CHILD_CHECK(nThreadCount.load() == 0);
        }
        CHILD_CHECK(Dispatch_QueueTask_Async(PlainTask, nullptr) == 77);
        CHILD_CHECK(g_inlineFlag.load() == 0);
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

// A ring of four entries takes three tasks; the fourth runs inline.  Every
// queued task runs on Dispatch[0] between its events 11265 and 11266, which
// name the same index and entry, and its fiber goes on afterwards.
TEST(AdmDispatcher, FullRingRunsInlineAndEventsBracketEachTask)
{
    auto res = InChild([] {
        StartProcess(8);
        CHILD_CHECK(Dispatch_Init() == 1);
        CHILD_CHECK(DISPATCH_ENTRY_COUNT == 4);
        CHILD_CHECK(nThreadCount.load() == 1);
        CHILD_CHECK(wxtdThread_IsActive(marlposta::wxtdTypeDispatch, 0) == 1);
        TFiber *f[6] = {};
        f[1] = Start(1, QueueFiber);
        CHILD_CHECK(Until([] { return g_holding.load() == 1; }));
        for (int i = 2; i <= 4; ++i) {
            f[i] = Start(i, QueueFiber);
            CHILD_CHECK(Until([&] { return f[i]->result.load() == 1; }));
        }
        f[5] = Start(5, QueueFiber);
        CHILD_CHECK(Until([&] { return f[5]->done.load() == 1; }));
        CHILD_CHECK(f[5]->result.load() == 77);
        for (int i = 1; i <= 4; ++i) CHILD_CHECK(f[i]->done.load() == 0);
        g_open.store(1);
        for (int i = 1; i <= 4; ++i) CHILD_CHECK(Until([&] { return f[i]->done.load() == 1; }));
        CHILD_CHECK(g_ran.load() == 4);
        Teardown();
    });
    ASSERT_EQ(res.first, 0) << res.second;
    // In order: start and end of entry 0, then 1, 2 and 3.
    size_t at = 0;
    for (int entry = 0; entry < 4; ++entry) {
        const std::string start = "Dispatch thread 0 starts the task in dispatch entry " + std::to_string(entry);
        const std::string end = "Dispatch thread 0 finished the task in dispatch entry " + std::to_string(entry);
        const size_t s = res.second.find(start, at);
        ASSERT_NE(s, std::string::npos) << entry << res.second;
        const size_t e = res.second.find(end, s);
        ASSERT_NE(e, std::string::npos) << entry << res.second;
        EXPECT_EQ(res.second.find("Dispatch thread 0 starts", s + 1) > e, true) << res.second;
        at = e;
    }
    EXPECT_EQ(CountEvents(res.second, 11265), 4u);
    EXPECT_EQ(CountEvents(res.second, 11266), 4u);
}

// After the stop state is set the idle Dispatch thread ends at its next
// look, and the clean-up leaves every later task inline.
TEST(AdmDispatcher, TheIdleThreadEndsAfterTheStop)
{
    auto res = InChild([] {
        StartProcess(64);
        CHILD_CHECK(Dispatch_Init() == 1);
        (void)wxtdThread_SetTerminate(marlposta::wxtdShutdownStopNow);
        wxtdThread_WaitForTypeTerminate(marlposta::wxtdTypeDispatch);
        CHILD_CHECK(wxtdThread_IsActive(marlposta::wxtdTypeDispatch, 0) == 0);
        Dispatch_CleanUp();
        CHILD_CHECK(pAdeDispatchQueue == nullptr);
        CHILD_CHECK(Dispatch_QueueTask_Async(PlainTask, nullptr) == 77);
        g_stop.store(1);
        wxtdThread_ResumeF(marlposta::wxtdTypeMainService, 0, WXMM_COMMENT);
        wxtdThread_WaitForTerminate(marlposta::wxtdTypeMainService, 0);
    });
    EXPECT_EQ(res.first, 0) << res.second;
}
