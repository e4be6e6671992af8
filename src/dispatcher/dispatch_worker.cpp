// The worker layer: per-thread request queues served by the Worker
// threads (and the Audit thread, which runs the same loop).
#include "dispatch.h"

#include <cstdarg>
#include <new>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"

wxtdWorkerStatsT wxtdWorkerStats_x;
std::atomic<void *> wxtdWorkerHandle{nullptr};
std::atomic<uint32_t> wxtdWorkerInited{0};
wxtdMutexT wxtdWorkerSlock;
std::atomic<uint32_t> g_sigAllBusyCnt_wxThread{0};

namespace {

constexpr int kTraceComponentThreading = 6;
enum : uint32_t { kTraceDoMethod = 1, kTraceIdle = 2, kTraceTaken = 4, kTraceExec = 8 };

// The trace row of the threading component, null when that component is
// not traced; the row writes a line only for the bits its mask enables.
wxdgTraceRowT *x_TraceRow(void)
{
    return static_cast<wxdgTraceRowT *>(wxtdWorkerHandle.load(std::memory_order_acquire));
}

void x_ListInit(wxtdWorkerReqT *sentinel)
{
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
}

void x_ListAppend(wxtdWorkerReqT *sentinel, wxtdWorkerReqT *r)
{
    r->prev = sentinel->prev;
    r->next = sentinel;
    sentinel->prev->next = r;
    sentinel->prev = r;
}

void x_ListUnlink(wxtdWorkerReqT *r)
{
    r->prev->next = r->next;
    r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

wxtdWorkerBlkT *x_WorkerOf(wxtdThreadT *thread)
{
    if (!thread) return nullptr;
    return static_cast<wxtdWorkerBlkT *>(std::atomic_ref<void *>(thread->workerBlock).load(std::memory_order_acquire));
}

// Folds the process-wide counters into the thread's statistics row.
void x_FoldStats(wxtdThreadT *thread)
{
    uint32_t taken = wxtdWorkerStats_x.taken.exchange(0, std::memory_order_relaxed);
    uint32_t inlined = wxtdWorkerStats_x.inlined.exchange(0, std::memory_order_relaxed);
    uint32_t executed = wxtdWorkerStats_x.executed.exchange(0, std::memory_order_relaxed);
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    if (taken) wxsmStatsGroupIncr(&thread->stats.reqSubCnt_wxtdstatsThd, 0, taken);
    if (inlined) wxsmStatsGroupIncr(&thread->stats.reqInlCnt_wxtdstatsThd, 0, inlined);
    if (executed) wxsmStatsGroupIncr(&thread->stats.reqExeCnt_wxtdstatsThd, 0, executed);
}

int x_WakeFiber(Fiber *fiber, int result)
{
    if (result == wxtdWorkerWake && fiber) Async_Wake(fiber);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------

void wxtdThread_WorkerStartup(void)
{
    wxtdMutex_NewF(&wxtdWorkerSlock, WXMM_COMMENT);
    wxtdWorkerInited.store(1);
    wxtdWorkerHandle.store(wxdgTraceOpen(kTraceComponentThreading), std::memory_order_release);
    wxtdThread_NewToMaxF(wxtdTypeWorker, wxtdCompServer, wxtdThread_WorkerMain, wxtdThread_WorkerCtx, 1,
                         WXMM_COMMENT);
}

void wxtdThread_WorkerShutdown(void)
{
    if (!wxtdWorkerInited.load()) return;
    wxtdThread_WaitForTypeTerminate(wxtdTypeWorker);
    wxdgTraceClose(static_cast<wxdgTraceRowT *>(wxtdWorkerHandle.exchange(nullptr, std::memory_order_acq_rel)));
    wxtdMutex_DeleteF(&wxtdWorkerSlock, WXMM_COMMENT);
    wxtdWorkerInited.store(0);
}

void *wxtdThread_WorkerCtx(void)
{
    wxtdMutex_WaitForLockF(&wxtdWorkerSlock, WXMM_COMMENT);
    void *mem = wxmmMallocF(gWxtdCtx.memCtx, sizeof(wxtdWorkerBlkT), &initValZero_wxmmg, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxtdWorkerSlock, WXMM_COMMENT);
    return new (mem) wxtdWorkerBlkT();
}

wxtdWorkerReqT *wxtdThread_GetWorkerReqBlk(wxtdWorkerBlkT *worker)
{
    if (!worker) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return nullptr;
    }
    wxtdWorkerReqT *r = nullptr;
    wxtdMutex_WaitForLockF(&worker->freeMutex, WXMM_COMMENT);
    if (worker->freeList.next != &worker->freeList) {
        r = worker->freeList.next;
        x_ListUnlink(r);
        worker->freeCount--;
    }
    wxtdMutex_UnlockF(&worker->freeMutex, WXMM_COMMENT);
    if (!r) {
        wxtdMutex_WaitForLockF(&wxtdWorkerSlock, WXMM_COMMENT);
        r = static_cast<wxtdWorkerReqT *>(
            wxmmMallocF(gWxtdCtx.memCtx, sizeof(wxtdWorkerReqT), &initValZero_wxmmg, WXMM_COMMENT));
        wxtdMutex_UnlockF(&wxtdWorkerSlock, WXMM_COMMENT);
        r->magic = wxtdWorkerReqMagic;
    }
    return r;
}

void wxtdThread_FreeWorkerReqBlk(wxtdWorkerBlkT *worker, wxtdWorkerReqT *req)
{
    wxtdMutex_WaitForLockF(&worker->freeMutex, WXMM_COMMENT);
    x_ListAppend(&worker->freeList, req);
    worker->freeCount++;
    wxtdMutex_UnlockF(&worker->freeMutex, WXMM_COMMENT);
}

int wxtdThread_DoMethod(int32_t type, wxtdWorkerMethod method, Fiber *fiber, void *arg1, void *arg2, void *arg3,
                        uint32_t methodId)
{
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    wxtdThreadT *thread = nullptr;
    uint32_t index = 0;
    if (row) {
        index = row->nextWorker.load();
        uint32_t alloc = row->allocCount.load();
        if (alloc > 1) row->nextWorker.store((index + 1) % alloc);
        thread = wxtdThread_GetThread(type, index);
    }
    wxtdWorkerBlkT *worker = x_WorkerOf(thread);

    // The count is changed under the queue's mutex but read as it stands
    // (as the worker reads it before it waits): it could change the moment
    // after any look, so a hold of the mutex for the look alone gave
    // nothing; the mutex is taken once, to queue.
    const uint32_t queued = worker ? worker->queuedCount.load() : UINT32_MAX;   // no worker block yet: as if full
    const uint32_t limit = row ? row->queueLimit : 0;
    if (queued >= limit || wxtdThread_GetProcessorCount() < 2 || wxtdThread_GetTerminate() != 0) {
        if (worker && !worker->active.load()) wxtdThread_ResumeF(type, index, WXMM_COMMENT);
        wxtdWorkerStats_x.inlined.fetch_add(1, std::memory_order_relaxed);
        return method(fiber, arg1, arg2, arg3);
    }

    if (fiber) fiber->bBlocked.store(1);
    wxtdWorkerReqT *r = wxtdThread_GetWorkerReqBlk(worker);
    r->method = method;
    r->fiber = fiber;
    r->arg1 = arg1;
    r->arg2 = arg2;
    r->arg3 = arg3;
    r->methodId = methodId;
    wxtdMutex_WaitForLockF(&worker->queueMutex, WXMM_COMMENT);
    x_ListAppend(&worker->queue, r);
    worker->queuedCount.fetch_add(1);
    wxtdMutex_UnlockF(&worker->queueMutex, WXMM_COMMENT);
    wxdgTracePrintf(x_TraceRow(), kTraceDoMethod, "DoMethod  : Worker:%p Active:%d Method:%d\n",
                    static_cast<void *>(worker), static_cast<int>(worker->active.load()), static_cast<int>(methodId));

    // Fire-and-forget requests wait for the worker's next wake-up.
    if (!fiber && wxtdThread_GetTerminate() == 0) return 0;
    uint32_t active = worker->active.load();
    if (active) return static_cast<int>(active);
    wxtdThread_ResumeF(type, index, WXMM_COMMENT);
    return 0;
}

int Dispatch_Async_Task(wxtdWorkerMethod method, void *arg)
{
    return wxtdThread_DoMethod(wxtdTypeWorker, method, Async_GetCurrentFiber(), arg, nullptr, nullptr, 1);
}

int wxtdThread_WorkerMain(wxtdThreadT *thread)
{
    wxtdWorkerBlkT *w = static_cast<wxtdWorkerBlkT *>(wxtdThread_GetThreadArg(thread));
    if (!w) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    const int32_t type = wxtdThread_GetThreadType(thread);
    const uint32_t index = static_cast<uint32_t>(wxtdThread_GetThreadTypeIndex(thread));
    w->thread = thread;
    w->active.store(0);
    w->freeCount = 0;
    x_ListInit(&w->freeList);
    wxtdMutex_NewF(&w->freeMutex, WXMM_COMMENT);
    w->queuedCount.store(0);
    x_ListInit(&w->queue);
    wxtdMutex_NewF(&w->queueMutex, WXMM_COMMENT);
    (void)wxtdRegisterThreadPID(0, nullptr);
    std::atomic_ref<void *>(thread->workerBlock).store(w, std::memory_order_release);
    const uint32_t wait = static_cast<uint32_t>(thread->typeRow ? thread->typeRow->suspendWait : 3000);

    for (;;) {
        wxtdWorkerReqT *r = nullptr;
        wxtdMutex_WaitForLockF(&w->queueMutex, WXMM_COMMENT);
        if (w->queue.next != &w->queue) {
            if (w->queuedCount.load() == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
            r = w->queue.next;
            x_ListUnlink(r);
            w->queuedCount.fetch_sub(1);
        }
        wxtdMutex_UnlockF(&w->queueMutex, WXMM_COMMENT);

        if (r) {
            wxdgTracePrintf(x_TraceRow(), kTraceTaken, "WorkerMain: Worker:%p Active:%d\n", static_cast<void *>(w),
                            static_cast<int>(w->active.load()));
            wxtdWorkerMethod method = r->method;
            Fiber *fiber = r->fiber;
            void *a1 = r->arg1, *a2 = r->arg2, *a3 = r->arg3;
            uint32_t methodId = r->methodId;
            wxtdThread_FreeWorkerReqBlk(w, r);
            wxtdWorkerStats_x.taken.fetch_add(1, std::memory_order_relaxed);
            wxdgTracePrintf(x_TraceRow(), kTraceExec, "ExecMethod: Worker:%p Active:%d Method:%d\n",
                            static_cast<void *>(w), static_cast<int>(w->active.load()), static_cast<int>(methodId));
            wxtdWorkerStats_x.executed.fetch_add(1, std::memory_order_relaxed);
            (void)x_WakeFiber(fiber, method(fiber, a1, a2, a3));
            continue;
        }

        // Nothing queued: requests still queued at a shutdown were all run
        // above before this test.
        if (wxtdThread_GetTerminate() != 0) break;
        w->active.store(0);
        wxdgTracePrintf(x_TraceRow(), kTraceIdle, "WorkerMain: Worker:%p Active:%d\n", static_cast<void *>(w), 0);
        while (wxtdThread_GetTerminate() == 0) {
            // A request queued after the look above but while this thread
            // still showed itself active sent no resume: it is seen here,
            // now that the mark is down, instead of after a whole wait.
            // (The queuer counts, then reads the mark; this thread clears
            // the mark, then reads the count: one of the two sees the other.)
            if (w->queuedCount.load() != 0) break;
            x_FoldStats(thread);
            if (wxtdThread_TimedSuspendF(type, index, wait, WXMM_COMMENT)) break;
        }
        w->active.store(1);
    }
    return 0;
}

void wxtdThread_WakeupWorkers(int32_t type)
{
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row) return;
    const uint32_t alloc = row->allocCount.load();
    for (uint32_t i = 0; i < alloc; ++i) {
        wxtdThreadT *t = wxtdThread_GetThread(type, i);
        wxtdWorkerBlkT *w = x_WorkerOf(t);
        if (!w || !t->started.load() || t->exited.load() || w->active.load()) continue;
        // An idle worker with nothing queued would only go back to sleep:
        // the scheduler calls this every time its fibers are all blocked,
        // and waking each idle worker then cost a context switch on a
        // core the fibers need.
        if (w->queuedCount.load() == 0) continue;
        wxtdThread_ResumeF(type, i, WXMM_COMMENT);
    }
}

int wxtdThread_SignalBusyWorkers(void)
{
    g_sigAllBusyCnt_wxThread.fetch_add(1, std::memory_order_relaxed);
    int resumed = 0;
    for (int32_t type = 1; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
        if (!row || !(row->flags.load() & 1)) continue;
        const uint32_t alloc = row->allocCount.load();
        for (uint32_t i = 0; i < alloc; ++i) {
            wxtdThreadT *t = wxtdThread_GetThread(type, i);
            if (!t || !t->started.load() || t->exited.load()) continue;
            wxtdThread_ResumeF(type, i, WXMM_COMMENT);
            resumed = 1;
        }
    }
    return resumed;
}

void wxtdThread_SignalWorkers(void) { (void)wxtdThread_SignalBusyWorkers(); }
