// The dispatcher: a ring of tasks that the Dispatch threads run for
// blocked fibers.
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

// The ring holds half the descriptor limit, kept in 16 bits.  A limit
// above 131071 would wrap to a tiny ring (or to 0, failing the start), so
// the size is held at the largest 16-bit value instead.
uint16_t x_RingSize(uint32_t descriptorLimit)
{
    uint32_t half = descriptorLimit / 2;
    return static_cast<uint16_t>(half > 0xffff ? 0xffff : half);
}

int x_ShouldEnd(void) { return wxtdThread_GetTerminate() != 0 && wxtdThread_ShouldTerminate(); }

}  // namespace

int Dispatch_Init(void)
{
    DISPATCH_ENTRY_COUNT = x_RingSize(g_ServPrefs.descriptorLimit);
    if (DISPATCH_ENTRY_COUNT == 0) return 0;
    pAdeDispatchQueue = nullptr;
    nThreadCount.store(0);
    if (wxtdThread_GetProcessorCount() == 0) return 1;
    wxtdCondition_NewF(&condDispatch, WXMM_COMMENT);
    nFirstDispatch = 0;
    nNextFreeDispatch = 0;
    pAdeDispatchQueue = static_cast<DispatchEntryT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(DISPATCH_ENTRY_COUNT * sizeof(DispatchEntryT)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    wxtdThread_NewToMaxF(wxtdTypeDispatch, wxtdCompServer, Dispatch_Thread, nullptr, 0, WXMM_COMMENT);
    nThreadCount.store(static_cast<uint16_t>(wxtdThread_GetMaxCount(wxtdTypeDispatch)));
    return 1;
}

int Dispatch_QueueTask_Async(DispatchTaskFn task, void *userData)
{
    if (nThreadCount.load() == 0) return task(userData, 0);
    Fiber *f = Async_GetCurrentFiber();
    if (!f) {
        // Only a step can wait for a queued task.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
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
    const int index = wxtdThread_GetThreadTypeIndex(thread);

    wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
    for (;;) {
        if (x_ShouldEnd()) break;
        int ended = 0;
        while (nFirstDispatch == nNextFreeDispatch) {
            wxtdThread_EndExecF(thread, WXMM_COMMENT);
            wxtdCondition_WaitForSignalF(&condDispatch, WXMM_COMMENT);
            wxtdThread_BeginExecF(thread, WXMM_COMMENT);
            if (x_ShouldEnd()) {
                ended = 1;
                break;
            }
        }
        if (ended) break;

        const uint16_t slot = nFirstDispatch;
        DispatchEntryT e = pAdeDispatchQueue[slot];
        if (!e.pFiber) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(slot), wxdgasrtEnd);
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
                wxdgasrt(__LINE__, __FILE__, wxdgasrtObj, static_cast<int>(sizeof(void *)), e.pFiber, wxdgasrtEnd);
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
        wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch);
        // From here on every task runs inline; the ring goes next.
        wxtdCondition_WaitForLockF(&condDispatch, WXMM_COMMENT);
        nThreadCount.store(0);
        wxtdCondition_UnlockF(&condDispatch, WXMM_COMMENT);
    }
    if (pAdeDispatchQueue) {
        wxmmFreeF(pAdeDispatchQueue, WXMM_COMMENT);
        pAdeDispatchQueue = nullptr;
    }
    if (threads) wxtdCondition_DeleteF(&condDispatch, WXMM_COMMENT);
    nThreadCount.store(0);
}
