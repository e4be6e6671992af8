// Starting and stopping the cache server: by fork and exec with a
// start-status pipe and by signal, or through the process manager's
// control command.
#include "admin/server/wxad.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "admin/cgi/acgi.h"
#include "admin/server/wxadws.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "utl/wxut.h"

extern char **environ;

namespace marlposta {

uint64_t wxadStopWaitMicros = 30000000;

namespace {
const char kPipeVar[] = "QUENVAR_ADMIN_PIPE_FD=";

int64_t x_NowMicros(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int x_PidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The child's side of a launch: the pipe's write end on standard output
// and standard error, no other descriptor above 2, then the program.  Only
// async-signal-safe calls: the parent has other threads.
[[noreturn]] void x_ExecChild(int readEnd, int writeEnd, const char *path, char *const argv[], char *const envp[],
                              const char *dupText, const char *execText)
{
    close(readEnd);
    if (dup2(writeEnd, 1) < 0 || dup2(writeEnd, 2) < 0) {
        const int e = errno;
        (void)!write(writeEnd, dupText, strlen(dupText) + 1);
        const char *m = strerrordesc_np(e);
        if (m) (void)!write(writeEnd, m, strlen(m));
        _exit(1);
    }
    (void)fcntl(writeEnd, F_SETFD, 0);
    if (writeEnd > 3) (void)close_range(3, static_cast<unsigned>(writeEnd) - 1, 0);
    if (writeEnd >= 3) (void)close_range(static_cast<unsigned>(writeEnd) + 1, ~0U, 0);
    else (void)close_range(3, ~0U, 0);
    execve(path, argv, envp);
    const int e = errno;
    (void)!write(2, execText, strlen(execText));
    const char *m = strerrordesc_np(e);
    if (m) (void)!write(2, m, strlen(m));
    (void)!write(2, "\n", 1);
    _exit(1);
}

// The process environment with QUENVAR_ADMIN_PIPE_FD naming the pipe.
char **x_ChildEnv(wxmmCtx *ctx, int writeEnd)
{
    size_t n = 0;
    for (char **e = environ; e && *e; ++e) ++n;
    char **out = static_cast<char **>(
        wxmmMallocF(ctx, static_cast<int32_t>((n + 2) * sizeof(char *)), nullptr, WXMM_COMMENT));
    size_t k = 0;
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, kPipeVar, sizeof kPipeVar - 1) != 0) out[k++] = *e;
    char *var = static_cast<char *>(wxmmMallocF(ctx, 48, nullptr, WXMM_COMMENT));
    snprintf(var, 48, "%s%d", kPipeVar, writeEnd);
    out[k++] = var;
    out[k] = nullptr;
    return out;
}

// Reads what the pipe holds now into text (keeping at most size - 1
// bytes, dropping the rest); -1 on a read error, 0 at its end, 1 else.
int x_Drain(int fd, char *text, size_t size, size_t *have)
{
    for (;;) {
        char scratch[1024];
        char *to = scratch;
        size_t room = sizeof scratch;
        if (*have + 1 < size) {
            to = text + *have;
            room = size - 1 - *have;
        }
        const ssize_t n = read(fd, to, room);
        if (n > 0) {
            if (to != scratch) *have += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 1 : -1;
    }
}

// The path of the process's executable, "" when it cannot be read.
void x_ExeOf(pid_t pid, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

// Waits up to wxadStopWaitMicros for the process to end, sleeping on its
// exit; the microseconds waited, or -1 when it is still there.
int64_t x_WaitGone(pid_t pid)
{
    const int64_t start = x_NowMicros();
    const int64_t bound = static_cast<int64_t>(wxadStopWaitMicros);
    const int pfd = x_PidFd(pid);
    for (;;) {
        const int64_t spent = x_NowMicros() - start;
        if (pfd >= 0) {
            struct pollfd p = {pfd, POLLIN, 0};
            if (spent >= bound) break;
            const int rc = poll(&p, 1, static_cast<int>((bound - spent + 999) / 1000));
            if (rc > 0) {
                close(pfd);
                return x_NowMicros() - start;
            }
            if (rc < 0 && errno != EINTR) break;
            continue;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) return spent;
        if (spent >= bound) break;
        struct timespec ts = {0, 100000000};
        nanosleep(&ts, nullptr);
    }
    if (pfd >= 0) close(pfd);
    return -1;
}

// The control command's run: its path and component argument, the
// arguments of the operation, and the text it leaves.
int x_RunKravctl(ACGI_SB *sb, const char *op, const char *extra, const char *okText, const char *failText)
{
    char command[PATH_MAX];
    char component[2048];
    const char *inst = getenv("TAVRIN_INSTANCE");
    if (inst && *inst) {
        const char *home = Env_GetInstanceHome();
        snprintf(command, sizeof command, "%s/bin/kravctl", home ? home : inst);
        const char *name = getenv("COMPONENT_NAME");
        snprintf(component, sizeof component, "zeb-component=%s", name ? name : "");
    } else {
        const char *home = getenv("TAVRIN_HOME");
        snprintf(command, sizeof command, "%s/krav/bin/kravctl", home ? home : "");
        snprintf(component, sizeof component, "zeb-component=%s", "Marlpost");
    }
    char *argv[] = {command, const_cast<char *>(op), component, const_cast<char *>("process-type=Marlpost"),
                    const_cast<char *>(extra), nullptr};

    ACGI_SB out;
    ACGI_SBInit(&out);
    int fds[2];
    int status = -1;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ACGI_SBAppendFormatString(&out, "pipe(): %s", strerror(errno));
    } else {
        const pid_t pid = wxadChild_Fork(1);
        if (pid < 0) {
            ACGI_SBAppendFormatString(&out, "fork(): %s", strerror(errno));
            close(fds[0]);
            close(fds[1]);
        } else {
            if (pid == 0) x_ExecChild(fds[0], fds[1], command, argv, environ, "dup2: ", ": Unable to execute: ");
            close(fds[1]);
            // The text first: a command that writes much would otherwise
            // wait on the full pipe while this side waits on its end.
            char piece[1024];
            for (;;) {
                const ssize_t n = read(fds[0], piece, sizeof piece - 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                piece[n] = '\0';
                if (out.length < 65536) ACGI_SBAppendString(&out, piece);
            }
            close(fds[0]);
            int st = 0;
            if (wxadChild_Wait(pid, &st) && WIFEXITED(st)) status = WEXITSTATUS(st);
        }
    }
    int ok = status == 0;
    if (ok) ACGI_SBAppendString(sb, okText);
    else ACGI_SBAppendString(sb, out.length ? out.data : failText);
    ACGI_SBFree(&out);
    return ok;
}

int x_ViaProcessManager(void)
{
    return (g_ServPrefs.flags & (ServPrefsFlagKrav | ServPrefsFlagU)) != 0;
}

const char *x_CachePidFile(void)
{
    const XMLCfg_BuiltinListenerT *bl = globalCfg.builtinListener;
    return bl && bl->netInfo ? bl->netInfo->serverPidFile : nullptr;
}
}  // namespace

int wxadPidIsProgram(pid_t pid, const char *path)
{
    if (pid <= 1 || pid == getpid() || !path || !*path) return 0;
    if (kill(pid, 0) != 0 && errno == ESRCH) return 0;
    char want[PATH_MAX], have[PATH_MAX];
    if (!realpath(path, want)) return 0;
    x_ExeOf(pid, have, sizeof have);
    if (strcmp(want, have) != 0) return 0;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/%d", static_cast<int>(pid));
    struct stat st;
    return stat(proc, &st) == 0 && st.st_uid == geteuid();
}

pid_t AdminServ_ExtractPID(const char *path)
{
    if (!path) return 0;
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    int pid = 0;
    if (fscanf(f, "%d", &pid) != 1) pid = 0;
    fclose(f);
    return static_cast<pid_t>(pid);
}

namespace {
// The first number of a pid file in the folder, read without following a
// link or waiting on a writer; 0 when it is no regular file.
pid_t x_PidIn(int dirFd, const char *name)
{
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    char text[32];
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    return static_cast<pid_t>(atoi(text));
}

// A running cache server whose pid file lies in the temporary folder by
// any name: the server makes its pid file there by the name its setting
// gives, and the setting may have changed since it started.  0 when none.
pid_t x_FindRunningServer(void)
{
    char *dir = XMLCfg_MakeFullTmpPath(pDefaultCtx_wxmmg, nullptr, "");
    const int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    wxmmFreeF(dir, WXMM_COMMENT);
    if (dirFd < 0) return 0;
    DIR *d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return 0;
    }
    pid_t found = 0;
    while (const dirent *e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n < 5 || strcmp(e->d_name + n - 4, ".pid") != 0) continue;
        const pid_t p = x_PidIn(dirfd(d), e->d_name);
        if (p > 0 && wxadPidIsProgram(p, Env_GetQuenvarExecPath())) {
            found = p;
            break;
        }
    }
    closedir(d);
    return found;
}
}  // namespace

int Aserv_IsQuenvarRunning(pid_t *pid)
{
    pid_t p = AdminServ_ExtractPID(x_CachePidFile());
    // A pid that is not the cache server's own (stale, reused, or not a
    // process at all) counts as not running and is never signalled.
    int running = wxadPidIsProgram(p, Env_GetQuenvarExecPath());
    if (!running && (p = x_FindRunningServer()) > 0) running = 1;
    if (pid) *pid = p;
    return running;
}

void AdminServ_KillChild(pid_t pid, int mode)
{
    if (pid == getpid()) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    kill(pid, mode == 1 ? SIGTERM : SIGABRT);
}

int AdminServ_StartChild(char *text, size_t size)
{
    if (!text || size == 0) return 0;
    text[0] = '\0';
    const char *path = Env_GetQuenvarExecPath();
    struct stat st;
    // A missing cache-server program fails the start: nothing else is run
    // in its place.
    if (!path || stat(path, &st) != 0) {
        snprintf(text, size, "stat(%s): %s\n", path ? path : "", strerror(path ? errno : ENOENT));
        return 0;
    }
    int quenvarAdminPipe[2];
    if (pipe2(quenvarAdminPipe, O_CLOEXEC) != 0) return 0;

    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    char **envp = x_ChildEnv(ctx, quenvarAdminPipe[1]);
    char *argv[6];
    int a = 0;
    argv[a++] = const_cast<char *>(path);
    if (g_ServPrefs.coreFlag) argv[a++] = const_cast<char *>("-COREOK");
    argv[a++] = g_ServPrefs.configPath ? g_ServPrefs.configPath : const_cast<char *>("");
    argv[a++] = const_cast<char *>("-T");
    argv[a] = nullptr;
    const size_t execLen = strlen(path) + 16;
    char *execText = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(execLen), nullptr, WXMM_COMMENT));
    snprintf(execText, execLen, "execl(%s): ", path);

    const pid_t pid = wxadChild_Fork(1);
    if (pid < 0) {
        close(quenvarAdminPipe[0]);
        close(quenvarAdminPipe[1]);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return 0;
    }
    if (pid == 0) x_ExecChild(quenvarAdminPipe[0], quenvarAdminPipe[1], path, argv, envp, "dup(): ", execText);
    close(quenvarAdminPipe[1]);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);

    // The launched process is the cache server's launcher: it ends once its
    // daemon has reported, and the daemon keeps the pipe open, so the wait
    // is for the launcher's exit (or its text), never for the pipe's end.
    (void)fcntl(quenvarAdminPipe[0], F_SETFL, O_NONBLOCK);
    const int pfd = x_PidFd(pid);
    size_t have = 0;
    int readError = 0;
    int status = 0, ended = 0, open = 1;
    while (!ended) {
        struct pollfd p[2] = {{quenvarAdminPipe[0], POLLIN, 0}, {pfd, POLLIN, 0}};
        const nfds_t n = open ? 2 : 1;
        struct pollfd *set = open ? p : p + 1;
        // Without a process descriptor the exit is looked for at every
        // pipe event and at least every 100 ms.
        const int rc = pfd >= 0 ? poll(set, n, -1) : poll(p, open ? 1 : 0, 100);
        if (rc < 0 && errno != EINTR) break;
        if (open && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const int d = x_Drain(quenvarAdminPipe[0], text, size, &have);
            if (d < 0) readError = 1;
            if (d <= 0) open = 0;
        }
        if (pfd >= 0) {
            if (p[1].revents & POLLIN) ended = wxadChild_Wait(pid, &status) ? 1 : -1;
        } else {
            ended = wxadChild_Poll(pid, &status);
        }
    }
    if (pfd >= 0) close(pfd);
    if (open && x_Drain(quenvarAdminPipe[0], text, size, &have) < 0) readError = 1;
    close(quenvarAdminPipe[0]);
    text[have] = '\0';
    if (readError) {
        text[0] = '\0';
        perror("Error getting status from child");
        return 0;
    }
    return ended == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int AdminServ_StartCacheServer(char *text, size_t size)
{
    if (!text || size == 0) return 0;
    text[0] = '\0';
    pid_t pid = 0;
    if (Aserv_IsQuenvarRunning(&pid)) {
        if (pid) snprintf(text, size, "%s %u", "The cache server is already running as process ID", static_cast<unsigned>(pid));
        else snprintf(text, size, "%s", "The cache server is already running");
        return 1;
    }
    if (x_ViaProcessManager()) {
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        const int ok = wxadkravctlStart(&sb);
        snprintf(text, size, "%s", sb.data);
        ACGI_SBFree(&sb);
        if (!ok) wxlgReport_Inform(11809, wxlgModAdmin, wxlgSevAlert, text);
        return ok;
    }
    const int ok = AdminServ_StartChild(text, size);
    if (ok && !text[0]) snprintf(text, size, "%s", "Cache server started successfully, but no status returned!");
    if (!ok) {
        if (!text[0]) snprintf(text, size, "%s", "The cache server couldn't start.\n");
        wxlgReport_Inform(11809, wxlgModAdmin, wxlgSevAlert, text);
    }
    return ok;
}

int x_AdminServ_RawStartCacheServer(ACGI_SB *sb)
{
    pid_t pid = 0;
    if (Aserv_IsQuenvarRunning(&pid)) {
        if (pid) ACGI_SBAppendFormatString(sb, "The cache server is already running as process ID %u", static_cast<unsigned>(pid));
        else ACGI_SBAppendString(sb, "The cache server is already running");
        return 1;
    }
    if (x_ViaProcessManager()) return wxadkravctlStart(sb);
    char text[wxadStartTextSize];
    const int ok = AdminServ_StartChild(text, sizeof text);
    if (text[0]) ACGI_SBAppendFormatString(sb, "<PRE>%s</PRE>", text);
    return ok;
}

int AdminServ_StopCacheServer(ACGI_SB *sb, int mode)
{
    pid_t pid = 0;
    if (!Aserv_IsQuenvarRunning(&pid)) {
        ACGI_SBAppendString(sb, "The cache server is already stopped");
        return 1;
    }
    if (x_ViaProcessManager()) return wxadkravctlStop(sb, mode);

    // The monitor first, or it would start the cache server again.  Only
    // the monitor's own process is signalled; a pid that names anything
    // else means the monitor is not running.
    const pid_t mon = static_cast<pid_t>(AdminServ_ExtractWatchdogPID());
    if (mon > 0) {
        int64_t waited = 0;
        if (wxadPidIsProgram(mon, Env_GetQuenvarWatchdogPath())) {
            (void)AdminServ_StopWatchdog(static_cast<int>(mon));
            waited = x_WaitGone(mon);
        }
        if (waited < 0) {
            ACGI_SBAppendFormatString(sb, "Auto-restart monitor process %u failed to terminate after %.2f seconds",
                                      static_cast<unsigned>(mon), static_cast<double>(wxadStopWaitMicros) / 1000000.0);
            return 0;
        }
        ACGI_SBAppendFormatString(sb, "Auto-restart monitor process %u stopped in %.2f seconds<BR>\n",
                                  static_cast<unsigned>(mon), static_cast<double>(waited) / 1000000.0);
    }

    AdminServ_KillChild(pid, mode);
    const int64_t waited = x_WaitGone(pid);
    if (waited < 0) {
        ACGI_SBAppendFormatString(sb, "Cache process %u failed to stop after %.2f seconds", static_cast<unsigned>(pid),
                                  static_cast<double>(wxadStopWaitMicros) / 1000000.0);
        return 0;
    }
    ACGI_SBAppendFormatString(sb, "Cache process %u stopped in %.2f seconds", static_cast<unsigned>(pid),
                              static_cast<double>(waited) / 1000000.0);
    return 1;
}

int wxadkravctlStart(ACGI_SB *sb)
{
    return x_RunKravctl(sb, "startproc", nullptr, "Cache server started", "Unable to start the cache server");
}

int wxadkravctlRestart(ACGI_SB *sb)
{
    return x_RunKravctl(sb, "restartproc", nullptr, "Cache server restarted", "Unable to restart the cache server");
}

int wxadkravctlStop(ACGI_SB *sb, int mode)
{
    return x_RunKravctl(sb, "stopproc", mode == 1 ? nullptr : "MQShutdown=abort", "Cache server stopped",
                        "Unable to stop cache server");
}

}  // namespace marlposta
