// The administration server's Dispatch thread and its dispatcher table.
#include "dispatcher/admdispatch.h"

#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "memmgr/wxmm.h"
#include "threading/admthread.h"

namespace marlposta {

namespace {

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
    return ::Dispatch_Serve(thread, static_cast<int>(thread->index));
}

uint32_t x_Start(void)
{
    wxtdThread_NewToMaxF(wxtdTypeDispatch, wxtdCompServer, Dispatch_Thread, nullptr, 0, WXMM_COMMENT);
    // A thread that did not start serves nothing: tasks then run inline.
    return wxtdThread_IsActive(wxtdTypeDispatch, 0) ? wxtdThread_GetMaxCount(wxtdTypeDispatch) : 0;
}

void x_WaitEnded(void) { wxtdThread_WaitForTypeTerminate(wxtdTypeDispatch); }

int x_ShouldEnd(void) { return wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate(); }

void x_Assert(int line, const char *path, DispatchFault fault, uint32_t slot, const void *)
{
    if (fault == DispatchFaultNoFiber) wxdgasrt(line, path, wxdgasrtEnd);
    wxdgasrt(line, path, wxdgasrtUInt, slot, wxdgasrtEnd);
}

}  // namespace

const DispatchProgramT Dispatch_AdminServer = {
    0x7fff, 3000, wxtdThread_GetProcessorCount, x_Start, x_WaitEnded, x_ShouldEnd, nullptr, x_Assert,
};

}  // namespace marlposta
