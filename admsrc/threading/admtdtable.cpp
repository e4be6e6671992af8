// The administration server's table for the shared thread layer: its
// thread types and its signal model.
#include <csignal>
#include <cstdint>

#include "diagnostics/admdg.h"
#include "frontend/wxfe.h"
#include "http/admhttp.h"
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

// Every thread blocks all signals and unblocks, by its type, the few it
// takes.  SIGTERM (and SIGINT, its Ctrl-C form) and SIGABRT are only
// recorded on MainService; the MainPoll loop acts on them.  SIGUSR1 asks
// for a trace dump while the server goes on serving, and the wake-up
// signal ends MainPoll's poll() early.
const ::wxtdSignalRowT x_Signals[] = {
    {wxtdTypeMainPoll, SIGPIPE, ::wxtdSigIgnore},
    {wxtdTypeMainPoll, SIGCHLD, ::wxtdSigUnblock},
    {wxtdTypeMainPoll, wxtdWakeSignal, ::wxtdSigWake},
    {wxtdTypeMainPoll, SIGUSR1, ::wxtdSigDump},
    {wxtdTypeMainService, SIGTERM, ::wxtdSigStop},
    // Ctrl-C on a server run in the foreground stops it as SIGTERM does,
    // with the same clean-up.
    {wxtdTypeMainService, SIGINT, ::wxtdSigCtrlC},
    {wxtdTypeMainService, SIGABRT, ::wxtdSigAbort},
    {wxtdTypeMainService, SIGCHLD, ::wxtdSigUnblock},
    {wxtdTypeMainService, SIGUSR2, ::wxtdSigUnblock},
};

// The dump SIGUSR1 asked for is written by MainService, whose fibers it
// walks; MainPoll, which acts on the signal, only hands it over.
void x_DumpAsked(void)
{
    wxdgTraceDumpRequested.store(1);
    wxtdThread_WakeMainService();
}

// The listeners close at once when the orderly stop begins: a connect from
// then on is refused.  The port table stays for the connections still
// being served.
void x_ClosePorts(void) { HTTP_ClosePorts(6); }

}  // namespace

const ::wxtdProgramT wxtdProgram_AdminServer = {
    x_Types, wxtdTypeRows - 1, wxtdTypeMainProcess, wxtdTypeMainService,
    0,   // no FiberCtrl thread: the stop signals are acted on by MainPoll
    0,   // no adopted threads
    0,   // the Dispatch count is fixed at one
    wxtdTypeStatsTimer, ::wxtdNameIndexed,
    1,   // one processor
    0,   // the administration server keeps its pid file itself
    x_Signals, sizeof x_Signals / sizeof x_Signals[0],
    0,   // the received stop signals are not reported one by one
    ::wxtdFaultRaise, x_DumpAsked,
};

std::atomic<uint32_t> &wxtdShutdownState = ::g_HTTPState.ADITerminationReason;

void wxtdThread_UseAdminServer(void)
{
    ::wxtdThread_SetProgram(&wxtdProgram_AdminServer);
    ::wxtdShutdownHooks.state = &::g_HTTPState.ADITerminationReason;
    ::wxtdShutdownHooks.connections = x_OpenConnections;
    ::wxtdShutdownHooks.publishPorts = x_ClosePorts;
}

void wxtdThread_WakeMainService(void) { ::wxtdThread_ResumeF(wxtdTypeMainService, 0, "wxtdThread_WakeMainService"); }

void wxtdThread_Signal(uint32_t type, uint32_t index)
{
    if (!::wxtdThread_IsActive(static_cast<int32_t>(type), index)) return;
    ::wxtdThreadT *t = ::wxtdThread_GetThread(static_cast<int32_t>(type), index);
    if (t) pdtstraise(gWxtdCtx.tsCtx.load(), &t->handle.handle, wxtdWakeSignal);
}

}  // namespace marlposta
