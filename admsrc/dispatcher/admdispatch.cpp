// The administration server's dispatcher ring and its Dispatch thread.
#include "dispatcher/admdispatch.h"

#include <cstdlib>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "threading/admthread.h"

namespace marlposta {

DispatchEntryT *pAdeDispatchQueue = nullptr;
uint16_t DISPATCH_ENTRY_COUNT = 0;
uint16_t nFirstDispatch = 0;
uint16_t nNextFreeDispatch = 0;
std::atomic<uint16_t> nThreadCount{0};
uint16_t nMaxThreadCount = 0;
wxtdConditionT condDispatch;

namespace {

// An idle Dispatch thread looks at the stop state this often.
constexpr uint32_t x_IdleWaitMs = 3000;

int x_ShouldEnd(void) { return wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate(); }

int Dispatch_Thread(wxtdThreadT *thread)
{
    // Under the process manager the manager keeps the pid file.
    if (!(g_ServPrefs.flags & ServPrefsFlagKrav) &&
        !wxRegisterThreadPID(static_cast<int32_t>(getpid()), nullptr, g_ServPrefs.adminMode)) {
        (void)wxtdThread_SetTerminate(wxtdShutdownStopNow);
        return 0;
    }
    if (thread->type != wxtdTypeDispatch)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, thread->type, wxdgasrtEnd);
    const int index = static_cast<int>(thread->index);
    for (;;) {
        wxtdCondition_WaitForLock(&condDispatch);
        if (x_ShouldEnd()) break;
        int ended = 0;
        while (nFirstDispatch == nNextFreeDispatch) {
            (void)wxtdCondition_TimedWaitForSignal(&condDispatch, x_IdleWaitMs);
            if (x_ShouldEnd()) {
                ended = 1;
                break;
            }
        }
        if (ended) break;
        const uint16_t slot = nFirstDispatch;
        const DispatchEntryT e = pAdeDispatchQueue[slot];
        nFirstDispatch = static_cast<uint16_t>((nFirstDispatch + 1) % DISPATCH_ENTRY_COUNT);
        wxtdCondition_Unlock(&condDispatch);

        wxlgReport_Inform(11265, wxlgModOs, wxlgSevNotification, index, static_cast<int>(slot));
        (void)e.pfnTask(e.pUserData, 1);
        if (e.pUserData) wxmmFreeF(e.pUserData, WXMM_COMMENT);
        if (!e.pFiber || !e.pFiber->bBlocked.load())
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(slot), wxdgasrtEnd);
        // Clears the fiber's blocked mark and resumes MainService, which
        // the fiber scheduler's thread layer runs.
        if (e.pFiber) Async_Wake(e.pFiber);
        wxlgReport_Inform(11266, wxlgModOs, wxlgSevNotification, index, static_cast<int>(slot));
    }
    wxtdCondition_Unlock(&condDispatch);
    return 0;
}

}  // namespace

namespace {
// The entry the next task takes, or null when the ring is full or the
// dispatcher stopped meanwhile; the caller holds condDispatch.
DispatchEntryT *x_FreeEntry(void)
{
    const uint16_t next = static_cast<uint16_t>((nNextFreeDispatch + 1) % DISPATCH_ENTRY_COUNT);
    if (next == nFirstDispatch || nThreadCount.load() == 0) return nullptr;
    DispatchEntryT *e = &pAdeDispatchQueue[nNextFreeDispatch];
    nNextFreeDispatch = next;
    return e;
}
}  // namespace

uint16_t Dispatch_EntryCount(uint32_t descriptors)
{
    return static_cast<uint16_t>((descriptors > 0xffff ? 0xffff : descriptors) >> 1);
}

int Dispatch_Init(void)
{
    // A ring of one entry holds no task: every task then runs inline.
    DISPATCH_ENTRY_COUNT = Dispatch_EntryCount(::g_ServPrefs.descriptorLimit);
    if (DISPATCH_ENTRY_COUNT == 0) return 0;
    nThreadCount.store(0);
    nMaxThreadCount = static_cast<uint16_t>(wxtdThread_GetMaxCount(wxtdTypeDispatch));
    pAdeDispatchQueue = nullptr;
    wxtdCondition_NewF(&condDispatch, WXMM_COMMENT);
    nFirstDispatch = 0;
    nNextFreeDispatch = 0;
    pAdeDispatchQueue = static_cast<DispatchEntryT *>(calloc(DISPATCH_ENTRY_COUNT, sizeof(DispatchEntryT)));
    if (!pAdeDispatchQueue) {
        wxtdCondition_Delete(&condDispatch);
        return 0;
    }
    wxtdThread_NewToMaxF(wxtdTypeDispatch, Dispatch_Thread, 0, 0, WXMM_COMMENT);
    nThreadCount.store(wxtdThread_IsActive(wxtdTypeDispatch, 0) ? nMaxThreadCount : 0);
    return 1;
}

int Dispatch_QueueTask_Async(DispatchTaskFn task, void *userData)
{
    if (nThreadCount.load()) {
        Fiber *f = Async_GetCurrentFiber();
        // Only a fiber's step can wait for a queued task.
        if (!f) wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        DispatchEntryT *e = nullptr;
        if (f) {
            wxtdCondition_WaitForLock(&condDispatch);
            e = x_FreeEntry();
            if (e) {
                *e = DispatchEntryT{task, userData, f};
                f->bBlocked.store(1);
                (void)wxtdCondition_Signal(&condDispatch);
            }
            wxtdCondition_Unlock(&condDispatch);
        }
        if (e) return 1;
    }
    // No Dispatch thread, no fiber to wait, or a full ring: the task runs
    // here rather than never.
    return task(userData, 0);
}

void Dispatch_CleanUp(void)
{
    if (nThreadCount.load()) {
        wxtdCondition_WaitForLock(&condDispatch);
        (void)wxtdCondition_Broadcast(&condDispatch);
        wxtdCondition_Unlock(&condDispatch);
        wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch);
        wxtdCondition_WaitForLock(&condDispatch);
        nThreadCount.store(0);
        wxtdCondition_Unlock(&condDispatch);
    }
    if (pAdeDispatchQueue) {
        free(pAdeDispatchQueue);
        pAdeDispatchQueue = nullptr;
        wxtdCondition_Delete(&condDispatch);
    }
    nThreadCount.store(0);
}

}  // namespace marlposta
