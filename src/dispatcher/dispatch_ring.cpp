// The dispatcher: a ring of tasks that the Dispatch threads run for
// blocked fibers.  The ring is one source for both programs; each
// program's Dispatch threads are described by its DispatchProgramT.
#include "dispatch.h"

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

DispatchEntryT *pAdeDispatchQueue = nullptr;
uint16_t DISPATCH_ENTRY_COUNT = 0;
uint16_t nFirstDispatch = 0;
uint16_t nNextFreeDispatch = 0;
std::atomic<uint16_t> nThreadCount{0};
wxtdConditionT condDispatch;

namespace {

// ---- The cache server's Dispatch threads -------------------------------------------

uint32_t x_CacheStart(void)
{
    wxtdThread_NewToMaxF(wxtdTypeDispatch, wxtdCompServer, Dispatch_Thread, nullptr, 0, WXMM_COMMENT);
    // Only the threads that run serve the ring: with none, tasks run
    // inline rather than wait for ever in it.
    const uint32_t max = wxtdThread_GetMaxCount(wxtdTypeDispatch);
    uint32_t running = 0;
    for (uint32_t i = 0; i < max; ++i)
        if (wxtdThread_IsActive(wxtdTypeDispatch, i)) ++running;
    return running;
}

void x_CacheWaitEnded(void) { wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch); }

int x_CacheShouldEnd(void) { return wxtdThread_GetTerminate() != 0 && wxtdThread_ShouldTerminate(); }

void x_CacheIdle(void *thread, int idle)
{
    wxtdThreadT *t = static_cast<wxtdThreadT *>(thread);
    if (idle) wxtdThread_EndExecF(t, WXMM_COMMENT);
    else wxtdThread_BeginExecF(t, WXMM_COMMENT);
}

void x_CacheAssert(int line, const char *path, DispatchFault fault, uint32_t slot, const void *fiber)
{
    switch (fault) {
    case DispatchFaultNoFiber: wxdgasrt(line, path, wxdgasrtEnd); break;
    case DispatchFaultEmptyEntry: wxdgasrt(line, path, wxdgasrtUInt, slot, wxdgasrtEnd); break;
    case DispatchFaultNotBlocked:
        wxdgasrt(line, path, wxdgasrtObj, static_cast<int>(sizeof(void *)), fiber, wxdgasrtEnd);
        break;
    }
}

const DispatchProgramT *x_Program = &Dispatch_CacheServer;

int x_ShouldEnd(void) { return x_Program->pfnShouldEnd(); }

}  // namespace

const DispatchProgramT Dispatch_CacheServer = {
    0xffff, 0, wxtdThread_GetProcessorCount, x_CacheStart, x_CacheWaitEnded, x_CacheShouldEnd, x_CacheIdle,
    x_CacheAssert,
};

void Dispatch_SetProgram(const DispatchProgramT *program)
{
    x_Program = program ? program : &Dispatch_CacheServer;
}

// The ring holds half the descriptor limit, kept in 16 bits.  A limit
// above 131071 would wrap to a tiny ring (or to 0, failing the start), so
// the size is held at the program's largest ring instead.
uint16_t Dispatch_EntryCount(uint32_t descriptorLimit)
{
    const uint32_t half = descriptorLimit / 2;
    return static_cast<uint16_t>(half > x_Program->maxEntries ? x_Program->maxEntries : half);
}

int Dispatch_Init(void)
{
    DISPATCH_ENTRY_COUNT = Dispatch_EntryCount(g_ServPrefs.descriptorLimit);
    if (DISPATCH_ENTRY_COUNT == 0) return 0;
    pAdeDispatchQueue = nullptr;
    nThreadCount.store(0);
    if (x_Program->pfnProcessorCount() == 0) return 1;
    wxtdCondition_NewF(&condDispatch, WXMM_COMMENT);
    nFirstDispatch = 0;
    nNextFreeDispatch = 0;
    pAdeDispatchQueue = static_cast<DispatchEntryT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(DISPATCH_ENTRY_COUNT * sizeof(DispatchEntryT)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    if (!pAdeDispatchQueue) {
        wxtdCondition_DeleteF(&condDispatch, WXMM_COMMENT);
        return 0;
    }
    nThreadCount.store(static_cast<uint16_t>(x_Program->pfnStartThreads()));
    return 1;
}

int Dispatch_QueueTask_Async(DispatchTaskFn task, void *userData)
{
    if (nThreadCount.load() == 0) return task(userData, 0);
    Fiber *f = Async_GetCurrentFiber();
    if (!f) {
        // Only a step can wait for a queued task.
        x_Program->pfnAssert(__LINE__, __FILE__, DispatchFaultNoFiber, 0, nullptr);
        return task(userData, 0);
    }
    wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    uint16_t next = static_cast<uint16_t>((nNextFreeDispatch + 1) % DISPATCH_ENTRY_COUNT);
    // The clean-up may have stopped the dispatcher since the test above: a
    // task queued now would never run.
    if (next == nFirstDispatch || nThreadCount.load() == 0) {
        wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
        return task(userData, 0);
    }
    DispatchEntryT *e = &pAdeDispatchQueue[nNextFreeDispatch];
    e->pfnTask = task;
    e->pUserData = userData;
    e->pFiber = f;
    nNextFreeDispatch = next;
    f->bBlocked.store(1);
    wxtdCondition_SignalF(&condDispatch, WXMM_COMMENT);
    wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    return 1;
}

int Dispatch_Thread(wxtdThreadT *thread)
{
    if (!wxtdRegisterThreadPID(0, nullptr)) {
        wxtdThread_SetTerminate(wxtdShutdownStopNow);
        return 0;
    }
    if (wxtdThread_GetThreadType(thread) != wxtdTypeDispatch)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, wxtdThread_GetThreadType(thread), wxdgasrtEnd);
    return Dispatch_Serve(thread, wxtdThread_GetThreadTypeIndex(thread));
}

int Dispatch_Serve(void *thread, int index)
{
    const DispatchProgramT *program = x_Program;
    wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    for (;;) {
        if (x_ShouldEnd()) break;
        int ended = 0;
        while (nFirstDispatch == nNextFreeDispatch) {
            if (program->pfnIdle) program->pfnIdle(thread, 1);
            if (program->idleWaitMs)
                (void)wxtdCondition_TimedWaitForSignalF(&condDispatch, program->idleWaitMs, WXMM_COMMENT);
            else
                wxtdCondition_WaitForSignalF(&condDispatch, WXMM_COMMENT);
            if (program->pfnIdle) program->pfnIdle(thread, 0);
            if (x_ShouldEnd()) {
                ended = 1;
                break;
            }
        }
        if (ended) break;

        const uint16_t slot = nFirstDispatch;
        DispatchEntryT e = pAdeDispatchQueue[slot];
        if (!e.pFiber) program->pfnAssert(__LINE__, __FILE__, DispatchFaultEmptyEntry, slot, nullptr);
        nFirstDispatch = static_cast<uint16_t>((nFirstDispatch + 1) % DISPATCH_ENTRY_COUNT);
        // More tasks wait and this one may block for long: hand the next to
        // an idle thread now rather than after this task (the signal does
        // nothing when every idle thread already has a wake-up coming).
        if (nFirstDispatch != nNextFreeDispatch) wxtdCondition_SignalF(&condDispatch, WXMM_COMMENT);
        wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);

        wxlgReport_Inform(11265, wxlgModOs, wxlgSevNotification, index, static_cast<int>(slot));
        (void)e.pfnTask(e.pUserData, 1);
        if (e.pUserData) wxmmFreeF(e.pUserData, WXMM_COMMENT);
        if (e.pFiber) {
            if (!e.pFiber->bBlocked.load())
                program->pfnAssert(__LINE__, __FILE__, DispatchFaultNotBlocked, slot, e.pFiber);
            // Clears the fiber's blocked mark and resumes MainService.
            Async_Wake(e.pFiber);
        }
        wxlgReport_Inform(11266, wxlgModOs, wxlgSevNotification, index, static_cast<int>(slot));

        wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    }
    wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    return 0;
}

void Dispatch_CleanUp(void)
{
    const uint16_t threads = nThreadCount.load();
    if (threads) {
        wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
        wxtdCondition_BroadcastF(&condDispatch, WXMM_COMMENT);
        wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
        x_Program->pfnWaitThreadsEnded();
        // From here on every task runs inline; the ring goes next.
        wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
        nThreadCount.store(0);
        wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    }
    // The condition lives as long as the ring: a ring whose threads never
    // ran still has one.
    if (pAdeDispatchQueue) {
        wxmmFreeF(pAdeDispatchQueue, WXMM_COMMENT);
        pAdeDispatchQueue = nullptr;
        wxtdCondition_DeleteF(&condDispatch, WXMM_COMMENT);
    }
    nThreadCount.store(0);
}
