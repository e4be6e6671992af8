// The administration server's table for the shared thread layer.
#include <cstdint>

#include "frontend/wxfe.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace marlposta {

namespace {

constexpr uint32_t x_StackSize = 0x40000;

// One slot each; the suspend wait and queue limit serve worker types,
// of which this table has none.
const ::wxtdTypeDefT x_Types[] = {
#define WXADTD_TYPE(no, id, name) {no, name, 1, 1000, 0, x_StackSize},
#include "threading/admthread_types.tbl"
#undef WXADTD_TYPE
};
static_assert(sizeof x_Types / sizeof x_Types[0] == wxtdTypeRows - 1, "15 thread types");

int32_t x_OpenConnections(void) { return ::g_HTTPState.nConnectCount.load(); }

}  // namespace

const ::wxtdProgramT wxtdProgram_AdminServer = {
    x_Types, wxtdTypeRows - 1, wxtdTypeMainProcess, wxtdTypeMainService,
    0,   // no FiberCtrl thread: the stop signals are acted on by MainPoll
    0,   // no adopted threads
    0,   // the Dispatch count is fixed at one
    wxtdTypeStatsTimer, ::wxtdNameIndexed,
    1,   // one processor
    0,   // the administration server keeps its pid file itself
    wxtdThread_SetSignals,
};

std::atomic<uint32_t> &wxtdShutdownState = ::g_HTTPState.ADITerminationReason;

void wxtdThread_UseAdminServer(void)
{
    ::wxtdThread_SetProgram(&wxtdProgram_AdminServer);
    ::wxtdShutdownHooks.state = &::g_HTTPState.ADITerminationReason;
    ::wxtdShutdownHooks.connections = x_OpenConnections;
}

void wxtdThread_WakeMainService(void) { ::wxtdThread_ResumeF(wxtdTypeMainService, 0, "wxtdThread_WakeMainService"); }

void wxtdThread_Signal(uint32_t type, uint32_t index)
{
    if (!::wxtdThread_IsActive(static_cast<int32_t>(type), index)) return;
    ::wxtdThreadT *t = ::wxtdThread_GetThread(static_cast<int32_t>(type), index);
    if (t) pdtstraise(gWxtdCtx.tsCtx.load(), &t->handle.handle, wxtdWakeSignal);
}

}  // namespace marlposta
