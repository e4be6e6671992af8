// The one exit function of the cache server.
#include "wxproc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "threading/wxtd.h"

namespace {
// Re-entry guard: a report made while exiting may end up here again.
volatile uint32_t recursive_call = 0;

const char *x_BaseName(const char *path)
{
    if (!path) return "";
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}
}  // namespace

int wxmnStopExitCode(void)
{
    // With the leak check off, no report is made and the stop counts as clean.
    if (!wxmmLeakCheck_wxmmg.load(std::memory_order_relaxed)) return 0;
    return wxmmReportOpenCtxs(stderr, 0) ? wxmnExitMemoryLeft : 0;
}

// A fault while exiting ends the process at once.
static void wxprocSegvHandler(int, siginfo_t *, void *)
{
    // Nothing is reported or cleaned up here, since the fault may lie in the reporting itself.
    abort();
}

[[noreturn]] void QuenvarExit(int code, const char *file, int line)
{
    // Taken before anything is loaded below, so that only a message file loaded here is unloaded
    // again.
    const uint32_t loadedAtEntry = g_ServerDynamics.msgFileLoaded;

    // No signal handler may interleave with the last reports.
    wxtdThread_BlockMainProcessSignals();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = wxprocSegvHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, nullptr) != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, errno, wxdgasrtEnd);
    // Both signals must get through whatever the thread had blocked: a fault with SIGSEGV blocked
    // would kill the process without running the handler.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGSEGV);
    sigaddset(&unblock, SIGABRT);
    int rc = pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    if (rc != 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);

    pdehCtx ectx;
    pdehFrame frame;
    ZizInitialize(&ectx, nullptr, nullptr, nullptr);
    pdehpinf(&ectx, &frame);
    // Errors raised before pdehptrf arrive here. The text goes to standard error, as the event log
    // may be what failed, and the exit code becomes 1 instead of the caller's.
    if (PDEH_ARM(frame) != 0) {
        if (frame.key)
            fprintf(stderr, "Unexpected error during shutdown: %s\n", frame.key);
        _exit(1);
    }

    // A nested call made by the reports below finds the flag set, skips them and ends the process
    // with its own code, so the exit cannot loop.
    if (code != 0 && !recursive_call) {
        recursive_call = 1;
        wxlgAuditRept(2, 0, 5, nullptr);
        if (!g_ServerDynamics.msgFileLoaded) wxlgelLoadMsgFile();
        if (g_ServerDynamics.msgFileLoaded) {
            wxlgReport_Inform(9000, wxlgModMain, wxlgSevAlert, static_cast<unsigned>(getpid()), code,
                              line, x_BaseName(file), wxmnBuildVersion);
            wxlgReport_Inform(8514, wxlgModLogging, wxlgSevNotification, static_cast<unsigned>(getpid()));
        }
        if (!loadedAtEntry) wxlgelUnloadMsgFile();
        recursive_call = 0;
    }
    pdehptrf(&ectx, &frame);
    // Runs no atexit handlers or static destructors and flushes no stdio buffers; whatever needs
    // that must be done before the call.
    _exit(code);
}
