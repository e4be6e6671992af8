// The two threads that run the started server: MainService runs every
// fiber; FiberCtrl turns recorded signals into shutdown states and wakes
// timed fibers once a second.
#include "wxmn.h"

#include <unistd.h>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "fiber/async.h"
#include "statistics/wxsm.h"

int Main_ServiceThread(wxtdThreadT *thread)
{
    // A resume that arrives while the scheduler runs must not be lost.
    wxtdThread_SetSignalModeF(wxtdTypeMainService, 0, 1, WXMM_COMMENT);
    int added = 0;
    if (!wxtdRegisterThreadPID(0, &added) ||
        (added && !wxtdRegisterThreadPID(static_cast<int32_t>(getppid()), nullptr))) {
        wxtdThread_SetTerminate(wxtdShutdownStopNow);
        return 0;
    }
    wxsmStartStatsTimedCkptFiber();
    for (;;) {
        if (wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate()) break;
        Async_KeepGoing(thread);
        wxtdThread_TimedSuspendF(wxtdTypeMainService, 0, 1000, WXMM_COMMENT);
    }
    // Fibers still alive at the stop (connections kept open, waiting
    // timers) end here with their abort steps, on the thread that runs
    // them and while the layers they use are still up, so that their
    // owners give their memory back.
    Async_TerminateAllFibers();
    return 0;
}

int Main_FiberCtrlThread(wxtdThreadT *thread)
{
    for (;;) {
        wxtdThread_SignalAction();
        if (wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate()) break;
        wxtdThread_TimedSuspendF(wxtdTypeFiberCtrl, 0, 1000, WXMM_COMMENT);
        FiberSynch_CheckTimedFiber();
    }
    bStopProcessing.store(1);
    return 0;
}
