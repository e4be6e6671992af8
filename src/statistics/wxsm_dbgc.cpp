// The debugger hook of the assertion call and the trace-dump writer: runs
// the configured debugger command on this process and thread and waits for
// it.  The command is executed directly, never through a shell, and only
// when it is an absolute path.
#include "wxsm.h"

#include "config/xmlcfg.h"

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::atomic<int> x_DbgcRunning{0};
std::atomic<int> x_DebuggerCalls{0};
}

int pddbgc(const char *cmdPath)
{
    if (!cmdPath || cmdPath[0] != '/' || access(cmdPath, X_OK) != 0) return -1;
    if (x_DbgcRunning.exchange(1)) return -1;  // a call while it runs does nothing

    // The environment is passed on as it is: a display is never guessed.
    char pidText[24], tidText[24];
    snprintf(pidText, sizeof pidText, "%ld", static_cast<long>(getpid()));
    snprintf(tidText, sizeof tidText, "%ld", static_cast<long>(syscall(SYS_gettid)));
    char *argv[4] = {const_cast<char *>(cmdPath), pidText, tidText, nullptr};

    int rc = -1;
    pid_t child = fork();
    if (child == 0) {
        // The program starts with no signal blocked: the server blocks its stop
        // signals in the main thread, and a blocked mask survives exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(cmdPath, argv);
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        rc = 0;
    }
    x_DbgcRunning.store(0);
    return rc;
}

int wxsmDebugger(void)
{
    // Only the first call of the process runs the command.
    if (x_DebuggerCalls.fetch_add(1) != 0) return 1;
    return pddbgc(globalCfg.pddbgcPathName);
}
