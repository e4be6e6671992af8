// The register of this process's children.  Every child is forked through
// it and is either claimed by the routine that forked it, which then waits
// for its own exit status, or left to the MainPoll thread.  The MainPoll
// thread reaps only the children that nobody claims, so that a start, stop
// or control-command routine never loses its child's status to it.
#include "admin/server/wxad.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace marlposta {

namespace {
enum { kMaxChildren = 1024 };

struct wxadChildT {
    pid_t pid;       // 0: free
    int   claimed;
};

// A plain mutex: it is taken by whichever thread forks, before the thread
// layer exists too (a CGI process, a test).
pthread_mutex_t x_Lock = PTHREAD_MUTEX_INITIALIZER;
wxadChildT      x_Children[kMaxChildren];

wxadChildT *x_Find(pid_t pid)
{
    for (wxadChildT &c : x_Children)
        if (c.pid == pid) return &c;
    return nullptr;
}
}  // namespace

pid_t wxadChild_Fork(int claimed)
{
    pthread_mutex_lock(&x_Lock);
    wxadChildT *slot = x_Find(0);
    if (!slot) {
        pthread_mutex_unlock(&x_Lock);
        errno = EAGAIN;
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) return 0;   // the child execs or exits; it never uses the register
    if (pid > 0) {
        slot->pid = pid;
        slot->claimed = claimed ? 1 : 0;
    }
    pthread_mutex_unlock(&x_Lock);
    return pid;
}

int wxadChild_Wait(pid_t pid, int *status)
{
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    pthread_mutex_lock(&x_Lock);
    if (wxadChildT *c = x_Find(pid)) c->pid = 0;
    pthread_mutex_unlock(&x_Lock);
    if (r != pid) return 0;
    if (status) *status = st;
    return 1;
}

int wxadChild_Poll(pid_t pid, int *status)
{
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    pthread_mutex_lock(&x_Lock);
    if (wxadChildT *c = x_Find(pid)) c->pid = 0;
    pthread_mutex_unlock(&x_Lock);
    if (r != pid) return 0;
    if (status) *status = st;
    return 1;
}

void wxadChild_ReapUnclaimed(void)
{
    pthread_mutex_lock(&x_Lock);
    for (wxadChildT &c : x_Children) {
        if (c.pid <= 0 || c.claimed) continue;
        int st;
        pid_t r = waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid || (r < 0 && errno == ECHILD)) c.pid = 0;
    }
    // Children that were not forked through the register (none of this
    // server's own) are reaped as long as the next ended child is one of
    // them; a claimed one is left to its routine.
    for (;;) {
        siginfo_t si;
        memset(&si, 0, sizeof si);
        if (waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid == 0) break;
        const wxadChildT *c = x_Find(si.si_pid);
        if (c && c->claimed) break;
        int st;
        if (waitpid(si.si_pid, &st, WNOHANG) != si.si_pid) break;
        if (wxadChildT *u = x_Find(si.si_pid)) u->pid = 0;
    }
    pthread_mutex_unlock(&x_Lock);
}

uint32_t wxadChild_Count(void)
{
    uint32_t n = 0;
    pthread_mutex_lock(&x_Lock);
    for (const wxadChildT &c : x_Children)
        if (c.pid > 0) ++n;
    pthread_mutex_unlock(&x_Lock);
    return n;
}

}  // namespace marlposta
