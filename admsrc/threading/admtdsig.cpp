// Signals of the administration server: every thread blocks all signals
// and unblocks, by its type, the few it handles.  SIGTERM (and SIGINT,
// its Ctrl-C form) and SIGABRT are only recorded; the MainPoll loop acts on them.  SIGUSR1 asks for a trace
// dump while the server goes on serving.  The fatal signals write a trace
// dump when one is configured and end the process with the signal's own
// status.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/admhttp.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace marlposta {

std::atomic<uint32_t> wxtdSignalAction{0};
std::atomic<uint32_t> bInSystemError{0};

namespace {

constexpr int64_t x_DefaultShutdownTimeout = 15;

int64_t x_ShutdownTimeout(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc ? static_cast<int64_t>(in->misc->shutdownTimeout) : x_DefaultShutdownTimeout;
}

void x_Fail(int line, int err) { wxdgasrt(line, __FILE__, wxdgasrtInt, err, wxdgasrtEnd); }

typedef void (*x_Plain)(int);
typedef void (*x_Info)(int, siginfo_t *, void *);

void x_Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    if (pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) x_Fail(__LINE__, errno);
}

void x_Set(int sig, x_Plain handler)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) x_Fail(__LINE__, errno);
    x_Unblock(sig);
}

void x_SetInfo(int sig, x_Info handler, int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) x_Fail(__LINE__, errno);
    x_Unblock(sig);
}

// A signal that stays with its default action (SIGCHLD and the user
// signals), unblocked only.
void x_Keep(int sig) { x_Unblock(sig); }

void x_Record(uint32_t action)
{
    uint32_t none = 0;
    wxtdSignalAction.compare_exchange_strong(none, action);
}

struct x_Reason {
    int              sig;
    const siginfo_t *info;
};

int x_PrintReason(void *arg)
{
    const x_Reason *r = static_cast<const x_Reason *>(arg);
    char text[256];
    if (wxdgsigFormatReason(r->sig, r->info, text, sizeof text) > 0) wxdgtioPrintf("%s", text);
    return 0;
}

// A fatal signal.  The dump writes files and takes locks, which is safe
// only because the process ends right after it and a second fault (also
// one inside the dump) aborts at once.  The process then dies of the
// signal itself, so that its parent sees a crash, never a clean end.
void x_Fatal(int sig, siginfo_t *info, int event)
{
    if (bInSystemError.exchange(1)) abort();
    if (wxdgTraceDumpEnabled()) {
        x_Reason reason = {sig, info};
        wxdgtd(0, x_PrintReason, &reason);
        wxlgReport_Inform(event, wxlgModDiagnostics, wxlgSevAlert);
    }
    signal(sig, SIG_DFL);
    x_Unblock(sig);
    raise(sig);
    // A signal raised by the kernel for a faulting instruction comes again
    // when the handler returns; one sent by another process does not.
    _exit(128 + sig);
}

}  // namespace

void wxtdThread_BlockAllSignalsByBlock(void)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

void wxtdThread_BlockMainSignals(void) { wxtdThread_BlockAllSignalsByBlock(); }

void wxtdThread_SetFatalSignals(void)
{
    x_SetInfo(SIGSEGV, wxdgsigSegvHandler, SA_NODEFER);
    x_SetInfo(SIGBUS, wxdgsigBusHandler, SA_NODEFER);
    x_SetInfo(SIGFPE, wxdgsigFpeHandler, 0);
    x_SetInfo(SIGILL, wxdgsigIllHandler, 0);
}

void wxtdThread_SetSignals(wxtdThreadT *thread)
{
    wxtdThread_BlockAllSignalsByBlock();
    switch (thread ? thread->type : 0) {
    case wxtdTypeMainPoll:
        x_Set(SIGPIPE, SIG_IGN);
        x_Keep(SIGCHLD);
        x_Set(wxtdWakeSignal, wxtdSigusr2Handler);
        x_Set(SIGUSR1, wxdgsigUsr1Handler);
        break;
    case wxtdTypeMainService:
        x_Set(SIGTERM, wxtdSigtermHandler);
        // Ctrl-C on a server run in the foreground stops it as SIGTERM
        // does, with the same clean-up.
        x_Set(SIGINT, wxtdSigtermHandler);
        x_Set(SIGABRT, wxtdSigabrtHandler);
        x_Keep(SIGCHLD);
        x_Keep(SIGUSR2);
        break;
    default:
        break;
    }
    wxtdThread_SetFatalSignals();
}

void wxtdSigtermHandler(int) { x_Record(1); }
void wxtdSigabrtHandler(int) { x_Record(2); }
void wxtdSigusr2Handler(int) {}

void wxtdThread_SignalAction(void)
{
    // The MainService thread writes a dump that SIGUSR1 asked for.
    if (wxdgTraceDumpRequested.load()) wxtdThread_WakeMainService();
    switch (wxtdSignalAction.load()) {
    case 1: wxtdSigtermShutdown(); break;
    case 2: wxtdSigabrtShutdown(); break;
    default: break;
    }
}

void wxtdSigtermShutdown(void)
{
    uint32_t recorded = 1;
    if (!wxtdSignalAction.compare_exchange_strong(recorded, 3)) return;
    wxlgReport_Inform(9703, wxlgModMain, wxlgSevNotification);
    // The listeners close at once: a connect from now on is refused.  The
    // port table stays for the connections still being served.
    HTTP_ClosePorts(6);
    uint32_t running = wxtdShutdownRunning;
    ::wxtdTimeToShutdown.store(static_cast<int64_t>(::statistics_timerCount.load()) +
                               static_cast<int64_t>(::statistics_timerIntervalsPerSecond) * x_ShutdownTimeout());
    if (wxtdShutdownState.compare_exchange_strong(running, wxtdShutdownOrderly)) wxtdThread_WakeMainService();
}

void wxtdSigabrtShutdown(void)
{
    uint32_t recorded = 2;
    if (!wxtdSignalAction.compare_exchange_strong(recorded, 3)) return;
    (void)wxtdThread_SetTerminate(wxtdShutdownAbort);
}

void wxdgsigSegvHandler(int sig, siginfo_t *info, void *) { x_Fatal(sig, info, 13601); }
void wxdgsigBusHandler(int sig, siginfo_t *info, void *) { x_Fatal(sig, info, 13602); }
void wxdgsigFpeHandler(int sig, siginfo_t *info, void *) { x_Fatal(sig, info, 13603); }
void wxdgsigIllHandler(int sig, siginfo_t *info, void *) { x_Fatal(sig, info, 13604); }

}  // namespace marlposta
