// Signals and shutdown requests: the per-thread signal set-up from the
// program's signal rows, the handlers of the stop, trace-dump and wake-up
// signals, the shutdown state with its deadline, and the signal action
// that the program's acting thread (the cache server's FiberCtrl, the
// administration server's MainPoll) performs.
//
// The handlers only record what arrived, in lock-free atomics: reporting
// from a handler could wait forever on the event log's lock held by the
// interrupted thread.  The acting thread reports the received signals and
// raises their audit events when it next performs the signal action.
#include "wxtd.h"

#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "wxtd_int.h"

std::atomic<uint32_t> wxtdSignalAction{0};
std::atomic<int64_t> wxtdTimeToShutdown{0};
wxtdShutdownHooksT wxtdShutdownHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal handlers write atomics");

// A trace dump asked for by SIGSYS and not written yet.
std::atomic<uint32_t> g_traceDumpRequested{0};

// Signals received and not reported yet.
std::atomic<uint32_t> g_sigtermReceived{0};
std::atomic<uint32_t> g_sigabrtReceived{0};
// The audit event owed by the handler that recorded the action: 1 SIGTERM,
// 2 SIGABRT.
std::atomic<uint32_t> g_auditPending{0};

// The shutdown test's last tick, and whether it has been seen.
std::atomic<int64_t> g_lastTick{0};
std::atomic<uint32_t> g_tickSeen{0};
// The answer of the last evaluation of an orderly shutdown: every loop
// that asks again within the same tick gets it, so that the MainService,
// FiberCtrl and worker loops all end in the tick in which the shutdown
// was found complete instead of each waiting out a round of its own.
std::atomic<int> g_lastAnswer{0};

// The FiberCtrl thread's wake-up (wxtdSignalWakeupPost), built before any
// handler can run: a semaphore with static storage set up by the first
// use from the thread layer's start.
struct WakeupT {
    sem_t sem;
    WakeupT() { (void)sem_init(&sem, 0, 0); }
};
WakeupT &x_Wakeup()
{
    static WakeupT w;
    return w;
}
// Built with the program's statics, before main and so before a handler.
[[maybe_unused]] WakeupT &g_wakeupBuilt = x_Wakeup();

constexpr uint64_t kDefaultShutdownTimeout = 15;

// The orderly-shutdown time-out in seconds: the internal setting
// SHUTDOWNTIMEOUT.
uint64_t x_ShutdownTimeout()
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc ? in->misc->shutdownTimeout : kDefaultShutdownTimeout;
}

std::atomic<uint32_t> x_OwnState{0};

std::atomic<uint32_t> &x_State()
{
    return wxtdShutdownHooks.state ? *wxtdShutdownHooks.state : x_OwnState;
}

void x_Fail(int line, int err)
{
    wxdgasrt(line, __FILE__, wxdgasrtInt, err, wxdgasrtEnd);
}

void x_Install(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) x_Fail(__LINE__, errno);
}

void x_InstallInfo(int sig, void (*handler)(int, siginfo_t *, void *), int flags)
{
    struct sigaction sa = {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) x_Fail(__LINE__, errno);
}

void x_Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    int rc = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (rc != 0) x_Fail(__LINE__, rc);
}

// Whether fault signals write a trace dump before the process aborts.
bool x_TraceDumpEnabled()
{
    return wxdgTraceDumpEnabled() != 0;
}

// Records an action unless one is recorded; true when this call recorded it.
bool x_Record(uint32_t action)
{
    uint32_t expected = 0;
    return wxtdSignalAction.compare_exchange_strong(expected, action);
}

void x_ResumeMainService()
{
    const int32_t service = wxtdProg()->mainService;
    if (wxtdThread_IsActive(service, 0)) wxtdThread_ResumeF(service, 0, WXMM_COMMENT);
}

// Ctrl-C on a server run in the foreground stops it as SIGTERM does, so
// that the clean-up removes the pid file and writes the buffered lines.
// It is not counted as a received SIGTERM.
void x_SigintHandler(int)
{
    if (x_Record(1)) g_auditPending.store(1);
    wxtdSignalWakeupPost();
}
}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void wxtdThread_SetSignals(wxtdThreadT *t)
{
    const wxtdProgramT *p = wxtdProg();
    const int32_t type = t ? t->type : 0;
    for (uint32_t i = 0; i < p->signalCount; ++i) {
        const wxtdSignalRowT &r = p->signals[i];
        if (r.type != type) continue;
        switch (r.how) {
        case wxtdSigIgnore: x_Install(r.sig, SIG_IGN); break;
        case wxtdSigStop: x_Install(r.sig, wxtdSigtermHandler); break;
        case wxtdSigCtrlC: x_Install(r.sig, x_SigintHandler); break;
        case wxtdSigAbort: x_Install(r.sig, wxtdSigabrtHandler); break;
        case wxtdSigDump: x_Install(r.sig, wxtdTraceDumpHandler); break;
        case wxtdSigWake: x_Install(r.sig, wxtdSigusr2Handler); break;
        default: break;   // unblocked only
        }
        x_Unblock(r.sig);
    }
    if (x_TraceDumpEnabled()) {
        x_InstallInfo(SIGSEGV, wxdgsigSegvHandler, SA_NODEFER);
        x_Unblock(SIGSEGV);
        x_InstallInfo(SIGBUS, wxdgsigBusHandler, SA_NODEFER);
        x_Unblock(SIGBUS);
        x_InstallInfo(SIGFPE, wxdgsigFpeHandler, 0);
        x_Unblock(SIGFPE);
        x_InstallInfo(SIGILL, wxdgsigIllHandler, 0);
        x_Unblock(SIGILL);
    } else {
        x_Unblock(SIGSEGV);
        x_Unblock(SIGBUS);
        x_Unblock(SIGFPE);
        x_Unblock(SIGILL);
    }
}

void wxtdThread_BlockMainProcessSignals(void)
{
    sigset_t all;
    sigfillset(&all);
    int rc = pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (rc != 0) x_Fail(__LINE__, rc);
}

void wxtdThread_UnblockMainProcessSignals(void)
{
    sigset_t all;
    sigfillset(&all);
    int rc = pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    if (rc != 0) x_Fail(__LINE__, rc);
    x_Unblock(SIGSEGV);
    x_Unblock(SIGBUS);
    x_Unblock(SIGFPE);
    x_Unblock(SIGILL);
}

// ---------------------------------------------------------------------------
// Handlers: record only.

void wxtdSigtermHandler(int)
{
    g_sigtermReceived.fetch_add(1);
    if (x_Record(1)) g_auditPending.store(1);
    wxtdSignalWakeupPost();
}

// The trace-dump signal: the dump is written by the next signal action,
// outside the handler.
void wxtdTraceDumpHandler(int)
{
    g_traceDumpRequested.store(1);
}

// The wake-up signal of a thread that sleeps in a blocking call: its
// arrival alone ends the call (poll() returns with EINTR).
void wxtdSigusr2Handler(int) {}

void wxtdSigabrtHandler(int)
{
    if (!wxdgInSystemError) g_sigabrtReceived.fetch_add(1);
    if (x_Record(2)) g_auditPending.store(2);
    wxtdSignalWakeupPost();
}

// ---------------------------------------------------------------------------
// Shutdown state

uint32_t wxtdThread_SetTerminate(uint32_t state)
{
    uint32_t before = 0;
    if (state <= wxtdShutdownAbortive) x_State().compare_exchange_strong(before, state);
    else before = x_State().load();
    if (state != wxtdShutdownRunning) x_ResumeMainService();
    return before;
}

uint32_t wxtdThread_GetTerminate(void)
{
    return x_State().load();
}

uint32_t wxtdThread_SendStopNotification(void)
{
    uint32_t expected = 0;
    wxtdSignalAction.compare_exchange_strong(expected, 1);
    wxtdSignalWakeupPost();
    return expected;
}

void wxtdSignalWakeupPost(void)
{
    // One post is enough to wake the thread; more would only make its
    // next waits return early.
    int value = 0;
    if (sem_getvalue(&x_Wakeup().sem, &value) == 0 && value > 0) return;
    (void)sem_post(&x_Wakeup().sem);
}

int wxtdSignalWakeupWait(uint32_t ms)
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(ms / 1000);
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&x_Wakeup().sem, CLOCK_MONOTONIC, &end) == 0) return 1;
        if (errno != EINTR) return 0;
    }
}

int wxtdThread_ShouldTerminate(void)
{
    int64_t tick = static_cast<int64_t>(statistics_timerCount.load());
    uint32_t unseen = 0;
    if (g_tickSeen.compare_exchange_strong(unseen, 1)) g_lastTick.store(tick - 1);

    uint32_t state = x_State().load();
    if (state == wxtdShutdownRunning) return 0;
    if (state != wxtdShutdownOrderly) return 1;

    // Re-evaluated once per tick; within a tick the last answer stands.
    // Without the timer thread the tick never moves and the shutdown ends
    // at once.
    if (tick == g_lastTick.load()) return wxtdThread_IsActive(wxtdProg()->statsTimer, 0) ? g_lastAnswer.load() : 1;
    g_lastTick.store(tick);
    const int32_t open = wxtdShutdownHooks.connections ? wxtdShutdownHooks.connections() : 0;
    int answer = 0;
    if (open == 0 && (!wxtdShutdownHooks.acked || wxtdShutdownHooks.acked())) answer = 1;
    else answer = tick >= wxtdTimeToShutdown.load() ? 1 : 0;
    g_lastAnswer.store(answer);
    return answer;
}

void wxtdThread_SignalAction(void)
{
    const wxtdProgramT *p = wxtdProg();
    const bool reportReceived = (p->signalReports & wxtdSigReportReceived) != 0;
    // What the handlers recorded since the last pass.
    const uint32_t terms = g_sigtermReceived.exchange(0), aborts = g_sigabrtReceived.exchange(0);
    const uint32_t audit = g_auditPending.exchange(0);
    if (reportReceived) {
        for (uint32_t n = terms; n > 0; --n) wxlgReport_Inform(13605, wxlgModMain, wxlgSevDebug);
        for (uint32_t n = aborts; n > 0; --n) wxlgReport_Inform(13606, wxlgModMain, wxlgSevAlert);
    }
    if (g_traceDumpRequested.exchange(0)) {
        if (p->dumpAsked) p->dumpAsked();
        else wxdgsigUsr1Handler(SIGSYS);
    }
    if (reportReceived) {
        switch (audit) {
        case 1: wxlgAuditRept(2, 1, 4, nullptr); break;
        case 2: wxlgAuditRept(2, 0, 5, nullptr); break;
        default: break;
        }
    }

    uint32_t action = wxtdSignalAction.load();
    if (action == 1) {
        wxtdSignalAction.store(3);
        wxlgReport_Inform(9703, wxlgModMain, wxlgSevNotification);
        if (wxtdShutdownHooks.publishPorts) wxtdShutdownHooks.publishPorts();
        int64_t now = static_cast<int64_t>(statistics_timerCount.load());
        wxtdTimeToShutdown.store(now + static_cast<int64_t>(x_ShutdownTimeout() * statistics_timerIntervalsPerSecond));
        if (x_State().load() == wxtdShutdownRunning) wxtdThread_SetTerminate(wxtdShutdownOrderly);
    } else if (action == 2) {
        wxtdSignalAction.store(3);
        if (reportReceived) wxlgReport_Inform(9704, wxlgModMain, wxlgSevNotification);
        if (x_State().load() == wxtdShutdownRunning) wxtdThread_SetTerminate(wxtdShutdownAbortive);
    }
}
