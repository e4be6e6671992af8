// The dispatcher and the worker layer on real threads.  Every case runs in
// a child process of its own (the shutdown state is set once per process
// and the thread table is built once), with a MainService thread running
// the scheduler as the server runs it, and is bounded in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

#define CHILD_CHECK(cond)                                                            \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);       \
            fflush(stderr);                                                          \
            _exit(3);                                                                \
        }                                                                            \
    } while (0)

// Runs fn in a child with standard error captured; {exit status, text}.
// The child ends as the server does: once every subsystem has waited for
// its threads, the main thread destroys the thread table, which joins the
// threads that have ended.
std::pair<int, std::string> RunChild(const std::function<void()> &fn, unsigned seconds = 8)
{
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        alarm(seconds);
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
    if (WIFSIGNALED(st)) return {128 + WTERMSIG(st), text};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

bool WaitFor(const std::function<bool()> &pred, int ms = 4000)
{
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// ---- The process as the start-up builds it -------------------------------------

std::atomic<int> g_msStop{0};
std::atomic<pthread_t> g_msThread;

int MainServiceLoop(wxtdThreadT *thread)
{
    g_msThread.store(pthread_self());
    wxtdThread_SetSignalModeF(wxtdTypeMainService, 0, 1, WXMM_COMMENT);
    while (!g_msStop.load()) {
        Async_KeepGoing(thread);
        wxtdThread_TimedSuspendF(wxtdTypeMainService, 0, 1000, WXMM_COMMENT);
    }
    return 0;
}

void ChildInit()
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    statistics_timerIntervalsPerSecond = 10;
    Async_Init();
    FiberSynch_TimedFiberInit();
}

void StartMainService()
{
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, MainServiceLoop, nullptr, WXMM_COMMENT));
}

void StopMainService()
{
    g_msStop.store(1);
    wxtdThread_ResumeF(wxtdTypeMainService, 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
}

// A test fiber whose own data follows the record.
struct TFiber {
    Fiber            f;
    int              id;
    std::atomic<int> result;
    std::atomic<int> blockedAfterCall;
    std::atomic<int> done;
};

TFiber *StartTFiber(int id, AsyncStateFn fn)
{
    TFiber *t = static_cast<TFiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(TFiber), &initValZero_wxmmg, WXMM_COMMENT));
    new (t) TFiber();
    t->id = id;
    t->result.store(-100);
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, fn, &t->f, nullptr, Async_Fiber_Null_Free, t);
    return t;
}

TFiber *Self() { return static_cast<TFiber *>(Async_GetCurrentFiber()->pContext); }

// ---- Dispatcher ------------------------------------------------------------------

TEST(Dispatcher, DescriptorLimitBelowTwoFailsTheStart)
{
    for (uint32_t limit : {0u, 1u}) {
        g_ServPrefs.descriptorLimit = limit;
        EXPECT_EQ(Dispatch_Init(), 0) << limit;
        EXPECT_EQ(nThreadCount.load(), 0u);
    }
}

TEST(Dispatcher, RingSizeIsHalfTheLimitHeldTo16Bits)
{
    struct Row { uint32_t limit; uint16_t ring; };
    for (Row r : {Row{8, 4}, Row{3, 1}, Row{131070, 65535}, Row{131072, 65535}, Row{200001, 65535}}) {
        auto res = RunChild([r] {
            ChildInit();
            wxtdThread_GetTypeRow(wxtdTypeDispatch)->maxCount = 1;
            g_ServPrefs.descriptorLimit = r.limit;
            CHILD_CHECK(Dispatch_Init() == 1);
            CHILD_CHECK(DISPATCH_ENTRY_COUNT == r.ring);
            CHILD_CHECK(nThreadCount.load() == 1);
            wxtdThread_SetTerminate(wxtdShutdownAbortive);
            Dispatch_CleanUp();
            CHILD_CHECK(pAdeDispatchQueue == nullptr);
        });
        EXPECT_EQ(res.first, 0) << r.limit << "\n" << res.second;
    }
}

// Tasks of the ring test: the first holds the only Dispatch thread until
// released, so the ring fills.
std::atomic<int> g_gateOpen{0};
std::atomic<int> g_firstRunning{0};
std::atomic<int> g_queuedRuns{0};
std::atomic<int> g_inlineFlag{-1};
wxmmCtx *g_dataCtx = nullptr;

int GateTask(void *data, int onDispatcher)
{
    CHILD_CHECK(onDispatcher == 1);
    CHILD_CHECK(*static_cast<int *>(data) == 1);
    g_firstRunning.store(1);
    CHILD_CHECK(WaitFor([] { return g_gateOpen.load() == 1; }));
    g_queuedRuns.fetch_add(1);
    return 1;
}

int PlainTask(void *, int onDispatcher)
{
    if (!onDispatcher) {
        g_inlineFlag.store(0);
        return 77;
    }
    g_queuedRuns.fetch_add(1);
    return 5;
}

int32_t QueueingFiber(int32_t state, void **)
{
    TFiber *t = Self();
    if (state == 0) {
        int *data = static_cast<int *>(wxmmMallocF(g_dataCtx, sizeof(int), nullptr, WXMM_COMMENT));
        *data = t->id;
        int r = Dispatch_QueueTask_Async(t->id == 1 ? GateTask : PlainTask, data);
        t->result.store(r);
        t->blockedAfterCall.store(t->f.bBlocked.load());
        if (r != 1) wxmmFreeF(data, WXMM_COMMENT);   // inline: the caller keeps its data
        return 1;
    }
    t->done.store(1);
    return ASYNC_STATE_DONE;
}

TEST(Dispatcher, RingOfFourTakesThreeTasksTheFourthRunsInline)
{
    auto res = RunChild([] {
        ChildInit();
        wxtdThread_GetTypeRow(wxtdTypeDispatch)->maxCount = 1;
        g_ServPrefs.descriptorLimit = 8;
        CHILD_CHECK(Dispatch_Init() == 1);
        CHILD_CHECK(DISPATCH_ENTRY_COUNT == 4);
        g_dataCtx = wxmmCreateCtxF(wxmmUsageDefault, WXMM_COMMENT);
        const uint64_t emptyCtx = wxmmGetCtxInUseSize(g_dataCtx);
        StartMainService();

        TFiber *f[6] = {};
        f[1] = StartTFiber(1, QueueingFiber);
        CHILD_CHECK(WaitFor([] { return g_firstRunning.load() == 1; }));
        for (int i = 2; i <= 4; ++i) {
            f[i] = StartTFiber(i, QueueingFiber);
            CHILD_CHECK(WaitFor([&] { return f[i]->result.load() == 1; }));
        }
        f[5] = StartTFiber(5, QueueingFiber);
        CHILD_CHECK(WaitFor([&] { return f[5]->done.load() == 1; }));
        CHILD_CHECK(f[5]->result.load() == 77);   // the task's own result
        CHILD_CHECK(f[5]->blockedAfterCall.load() == 0);
        CHILD_CHECK(g_inlineFlag.load() == 0);
        // The queued tasks' fibers stay blocked until their tasks have run.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 1; i <= 4; ++i) {
            CHILD_CHECK(f[i]->result.load() == 1);
            CHILD_CHECK(f[i]->blockedAfterCall.load() == 1);
            CHILD_CHECK(f[i]->done.load() == 0);
        }
        CHILD_CHECK(g_queuedRuns.load() == 0);

        g_gateOpen.store(1);
        for (int i = 1; i <= 4; ++i) CHILD_CHECK(WaitFor([&] { return f[i]->done.load() == 1; }));
        CHILD_CHECK(g_queuedRuns.load() == 4);
        // The Dispatch thread freed every queued task's data.
        CHILD_CHECK(WaitFor([&] { return wxmmGetCtxInUseSize(g_dataCtx) == emptyCtx; }));

        wxtdThread_SetTerminate(wxtdShutdownAbortive);
        Dispatch_CleanUp();
        StopMainService();
    });
    ASSERT_EQ(res.first, 0) << res.second;
    EXPECT_EQ(CountEvents(res.second, 11265), 4u) << res.second;
    EXPECT_EQ(CountEvents(res.second, 11266), 4u) << res.second;
    EXPECT_NE(res.second.find("Dispatch thread 0 starts the task in dispatch entry 0"), std::string::npos)
        << res.second;
}

// Tasks of the burst test: each holds its Dispatch thread until all of
// them run at the same time (or, when they cannot, until the bound runs
// out), so a task left waiting behind a blocking one shows.
constexpr int kBurst = 4;
std::atomic<int> g_burstRunning{0};
std::atomic<int> g_burstTogether{0};

int RendezvousTask(void *, int onDispatcher)
{
    CHILD_CHECK(onDispatcher == 1);
    g_burstRunning.fetch_add(1);
    if (WaitFor([] { return g_burstRunning.load() == kBurst; }, 3000)) g_burstTogether.fetch_add(1);
    return 1;
}

int32_t RendezvousFiber(int32_t state, void **)
{
    TFiber *t = Self();
    if (state == 0) {
        t->result.store(Dispatch_QueueTask_Async(RendezvousTask, nullptr));
        return 1;
    }
    t->done.store(1);
    return ASYNC_STATE_DONE;
}

int IdleDispatchThreads()
{
    wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    const int n = static_cast<int>(condDispatch.var.waiters);
    wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    return n;
}

// A burst of tasks queued in one scheduler pass while every Dispatch thread
// is idle wakes one thread per task: no task waits behind another one that
// blocks.
TEST(Dispatcher, BurstOfTasksWakesAsManyIdleThreads)
{
    auto res = RunChild([] {
        ChildInit();
        wxtdThread_GetTypeRow(wxtdTypeDispatch)->maxCount = kBurst;
        g_ServPrefs.descriptorLimit = 64;
        CHILD_CHECK(Dispatch_Init() == 1);
        CHILD_CHECK(WaitFor([] { return IdleDispatchThreads() == kBurst; }));
        TFiber *f[kBurst];
        for (int i = 0; i < kBurst; ++i) f[i] = StartTFiber(i + 1, RendezvousFiber);
        StartMainService();   // its first pass queues all of them
        for (int i = 0; i < kBurst; ++i) CHILD_CHECK(WaitFor([&] { return f[i]->done.load() == 1; }, 6000));
        for (int i = 0; i < kBurst; ++i) CHILD_CHECK(f[i]->result.load() == 1);
        CHILD_CHECK(g_burstTogether.load() == kBurst);
        wxtdThread_SetTerminate(wxtdShutdownAbortive);
        Dispatch_CleanUp();
        StopMainService();
    }, 20);
    EXPECT_EQ(res.first, 0) << res.second;
}

TEST(Dispatcher, AfterCleanUpEveryTaskRunsInline)
{
    auto res = RunChild([] {
        ChildInit();
        wxtdThread_GetTypeRow(wxtdTypeDispatch)->maxCount = 2;
        g_ServPrefs.descriptorLimit = 64;
        CHILD_CHECK(Dispatch_Init() == 1);
        CHILD_CHECK(nThreadCount.load() == 2);
        wxtdThread_SetTerminate(wxtdShutdownAbortive);
        Dispatch_CleanUp();
        CHILD_CHECK(nThreadCount.load() == 0);
        CHILD_CHECK(wxtdThread_IsActive(wxtdTypeDispatch, 0) == 0);
        CHILD_CHECK(wxtdThread_IsActive(wxtdTypeDispatch, 1) == 0);
        CHILD_CHECK(Dispatch_QueueTask_Async(PlainTask, nullptr) == 77);
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

// ---- Worker layer ------------------------------------------------------------------

std::atomic<int> g_methodRuns{0};
std::atomic<pthread_t> g_methodThread;
std::atomic<int> g_fiberBlockedInMethod{-1};

int WakeMethod(Fiber *fiber, void *arg1, void *, void *)
{
    g_methodThread.store(pthread_self());
    if (fiber) g_fiberBlockedInMethod.store(fiber->bBlocked.load());
    if (arg1) static_cast<std::atomic<int> *>(arg1)->fetch_add(1);
    g_methodRuns.fetch_add(1);
    return wxtdWorkerWake;
}

wxtdWorkerBlkT *WorkerBlock()
{
    wxtdThreadT *t = wxtdThread_GetThread(wxtdTypeWorker, 0);
    return t ? static_cast<wxtdWorkerBlkT *>(std::atomic_ref<void *>(t->workerBlock).load()) : nullptr;
}

void StartWorkers()
{
    wxtdThread_WorkerStartup();
    CHILD_CHECK(WaitFor([] { return WorkerBlock() != nullptr; }));
    CHILD_CHECK((wxtdThread_GetTypeRow(wxtdTypeWorker)->flags.load() & 1) == 1);
}

void StopWorkers()
{
    wxtdThread_SetTerminate(wxtdShutdownAbortive);
    wxtdThread_WorkerShutdown();
    CHILD_CHECK(wxtdThread_IsActive(wxtdTypeWorker, 0) == 0);
}

int32_t WorkerFiber(int32_t state, void **)
{
    TFiber *t = Self();
    if (state == 0) {
        int r = wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, &t->f, nullptr, nullptr, nullptr, 3);
        t->result.store(r);
        t->blockedAfterCall.store(t->f.bBlocked.load());
        return 1;
    }
    t->done.store(1);
    return ASYNC_STATE_DONE;
}

int32_t AsyncTaskFiber(int32_t state, void **)
{
    static std::atomic<int> hits{0};
    TFiber *t = Self();
    if (state == 0) {
        t->result.store(Dispatch_Async_Task(WakeMethod, &hits));
        return 1;
    }
    t->done.store(hits.load());
    return ASYNC_STATE_DONE;
}

TEST(Worker, ResultTwoWakesTheFiberOnTheWorkerThread)
{
    auto res = RunChild([] {
        ChildInit();
        StartMainService();
        StartWorkers();
        TFiber *t = StartTFiber(1, WorkerFiber);
        CHILD_CHECK(WaitFor([&] { return t->done.load() == 1; }));
        // It was queued, not run inline: the fiber waited blocked while
        // the worker ran the method (which may have woken it again before
        // the step that queued it returned).
        CHILD_CHECK(t->result.load() != wxtdWorkerWake);
        CHILD_CHECK(g_fiberBlockedInMethod.load() == 1);
        CHILD_CHECK(!pthread_equal(g_methodThread.load(), g_msThread.load()));
        CHILD_CHECK(!pthread_equal(g_methodThread.load(), pthread_self()));

        // Dispatch_Async_Task hands the method to the Worker threads for
        // the current fiber.
        TFiber *a = StartTFiber(2, AsyncTaskFiber);
        CHILD_CHECK(WaitFor([&] { return a->done.load() == 1; }));

        // Without a fiber the request waits for the worker's next wake-up;
        // its result 2 wakes nobody.
        std::atomic<int> hits{0};
        int runs = g_methodRuns.load();
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 4) == 0);
        wxtdThread_WakeupWorkers(wxtdTypeWorker);
        CHILD_CHECK(WaitFor([&] { return hits.load() == 1; }));
        CHILD_CHECK(g_methodRuns.load() == runs + 1);

        StopWorkers();
        StopMainService();
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

std::atomic<int> g_workerGate{0};
std::atomic<int> g_workerHeld{0};
int HoldingMethod(Fiber *, void *, void *, void *)
{
    g_workerHeld.store(1);
    CHILD_CHECK(WaitFor([] { return g_workerGate.load() == 1; }));
    return 0;
}

TEST(Worker, RequestBeyondTheQueueLimitRunsInline)
{
    auto res = RunChild([] {
        ChildInit();
        StartWorkers();
        wxtdWorkerBlkT *w = WorkerBlock();
        // Hold the worker so that its queue fills.
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, HoldingMethod, nullptr, nullptr, nullptr, nullptr, 0) == 0);
        wxtdThread_WakeupWorkers(wxtdTypeWorker);
        CHILD_CHECK(WaitFor([] { return g_workerHeld.load() == 1; }));

        std::atomic<int> hits{0};
        const uint32_t limit = wxtdThread_GetTypeRow(wxtdTypeWorker)->queueLimit;
        CHILD_CHECK(limit == 1000);
        for (uint32_t i = 0; i < limit; ++i)
            CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 0) == 0);
        CHILD_CHECK(w->queuedCount.load() == limit);
        CHILD_CHECK(hits.load() == 0);
        // The next one runs at once, on this thread, and gives its result.
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 0) == 2);
        CHILD_CHECK(hits.load() == 1);
        CHILD_CHECK(pthread_equal(g_methodThread.load(), pthread_self()));

        g_workerGate.store(1);
        CHILD_CHECK(WaitFor([&] { return hits.load() == static_cast<int>(limit) + 1; }));
        CHILD_CHECK(w->queuedCount.load() == 0);
        // Blocks go back to the worker's free list before their method runs
        // and are taken again: the holding request's block served the first
        // queued one.
        CHILD_CHECK(w->freeCount == limit);
        StopWorkers();
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

TEST(Worker, SingleProcessorRunsInlineWithoutBlocking)
{
    auto res = RunChild([] {
        ChildInit();
        StartMainService();
        StartWorkers();
        g_NumOfProcessors = 1;
        TFiber *t = StartTFiber(1, WorkerFiber);
        CHILD_CHECK(WaitFor([&] { return t->done.load() == 1; }));
        CHILD_CHECK(t->result.load() == 2);
        CHILD_CHECK(t->blockedAfterCall.load() == 0);
        CHILD_CHECK(pthread_equal(g_methodThread.load(), g_msThread.load()));
        StopWorkers();
        StopMainService();
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

TEST(Worker, DuringShutdownAndWithoutWorkerMethodsRunInline)
{
    auto res = RunChild([] {
        ChildInit();
        std::atomic<int> hits{0};
        // No worker thread yet: no worker block, as if the queue were full.
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 0) == 2);
        CHILD_CHECK(hits.load() == 1);
        StartWorkers();
        StopWorkers();   // sets the shutdown state
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 0) == 2);
        CHILD_CHECK(hits.load() == 2);
        CHILD_CHECK(pthread_equal(g_methodThread.load(), pthread_self()));
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

TEST(Worker, SignalBusyWorkersResumesWorkerTypes)
{
    auto res = RunChild([] {
        ChildInit();
        CHILD_CHECK(wxtdThread_SignalBusyWorkers() == 0);   // no worker type yet
        StartWorkers();
        uint32_t before = g_sigAllBusyCnt_wxThread.load();
        CHILD_CHECK(wxtdThread_SignalBusyWorkers() == 1);
        CHILD_CHECK(g_sigAllBusyCnt_wxThread.load() == before + 1);
        StopWorkers();
        CHILD_CHECK(wxtdThread_SignalBusyWorkers() == 0);
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

// The threading component's trace: a request handed to a worker and run
// by it writes the lines its mask enables (here all but the idle line),
// each time-stamped; the worker's shut-down closes the file.
TEST(Worker, TraceLinesOfTheEnabledBits)
{
    TempDir logs;
    auto res = RunChild([&logs] {
        ChildInit();
        Env_Startup();
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", logs.path.c_str());
        wxdtStartup();
        wxioFileStartup();
        static XMLCfg_TracingEntryT threading[] = {{"threading", 0x1 | 0x4 | 0x8, 0}};
        globalCfg.tracing = threading;
        globalCfg.tracingCount = 1;
        wxdgTraceStartup();
        StartWorkers();
        CHILD_CHECK(WaitFor([] { return wxtdThread_IsSuspended(wxtdTypeWorker, 0) == 1; }));
        std::atomic<int> hits{0};
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 7) == 0);
        wxtdThread_WakeupWorkers(wxtdTypeWorker);
        CHILD_CHECK(WaitFor([&] { return hits.load() == 1; }));
        char w[32];
        snprintf(w, sizeof w, "%p", static_cast<void *>(WorkerBlock()));
        StopWorkers();
        CHILD_CHECK(wxdgTraceCtx[wxdgTcThreading].file.load() == nullptr);
        std::string path = logs.path + "/" + wxdgTraceComponents[wxdgTcThreading].fileBase + "_" +
                           std::to_string(getpid()) + ".trc";
        std::string text = ReadFile(path);
        const std::string lines[] = {std::string("] DoMethod  : Worker:") + w + " Active:0 Method:7\n",
                                     std::string("] WorkerMain: Worker:") + w + " Active:1\n",
                                     std::string("] ExecMethod: Worker:") + w + " Active:1 Method:7\n",
                                     "/* [Closing Trace File]\n"};
        size_t at = 0;
        for (const std::string &l : lines) {
            size_t found = text.find(l, at);
            if (found == std::string::npos) fprintf(stderr, "missing in order: %s in:\n%s", l.c_str(), text.c_str());
            CHILD_CHECK(found != std::string::npos);
            at = found + l.size();
        }
        CHILD_CHECK(text.find("Active:0\n") == std::string::npos);   // the idle line's bit is off
        wxdgTraceShutdown();
    });
    EXPECT_EQ(res.first, 0) << res.second;
}


int32_t BlocksForever(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    Self()->done.store(1);
    Async_BlockCurrentFiber();
    return 1;
}

// A fiber started from another thread wakes the suspended MainService
// thread; once every fiber is blocked the scheduler wakes the idle
// workers, which pick up requests queued without a fiber long before
// their own 3-second wait would.
TEST(Worker, IdleSchedulerWakesIdleWorkers)
{
    auto res = RunChild([] {
        ChildInit();
        StartMainService();
        StartWorkers();
        CHILD_CHECK(WaitFor([] { return wxtdThread_IsSuspended(wxtdTypeMainService, 0) == 1; }));
        CHILD_CHECK(WaitFor([] { return wxtdThread_IsSuspended(wxtdTypeWorker, 0) == 1; }));
        std::atomic<int> hits{0};
        CHILD_CHECK(wxtdThread_DoMethod(wxtdTypeWorker, WakeMethod, nullptr, &hits, nullptr, nullptr, 0) == 0);
        auto t0 = std::chrono::steady_clock::now();
        TFiber *t = StartTFiber(1, BlocksForever);
        CHILD_CHECK(WaitFor([&] { return t->done.load() == 1; }, 30000));
        CHILD_CHECK(WaitFor([&] { return hits.load() == 1; }, 30000));
        // Woken by the scheduler, not by the end of the workers' own 3 s wait.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        CHILD_CHECK(ms < 3000);
        StopWorkers();
        StopMainService();
    });
    EXPECT_EQ(res.first, 0) << res.second;
}

}  // namespace
