// Runs a test body in a forked child with its standard error captured, so
// that identity switches, resource limits and event-log reports stay out
// of the test program itself.
#ifndef MAIN_CHILD_H
#define MAIN_CHILD_H

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

struct ChildResult {
    int         status = -1;   // exit status, 128 + signal when killed
    std::string err;
};

// The body returns the child's exit status.  Reports go to standard error
// (no event-log file is open in the child).
inline ChildResult RunInChild(const std::function<int()> &body)
{
    int p[2];
    ChildResult r;
    if (pipe(p) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        (void)wxlgelLoadMsgFile();
        g_ServerDynamics.pLogFile = nullptr;
        int rc = body();
        fflush(stderr);
        _exit(rc);
    }
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return r;
}

#endif
