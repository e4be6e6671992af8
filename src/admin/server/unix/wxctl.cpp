// marlpostctl: command line, process table, pid files, signals, exec and
// the configuration restore.  A plain C-library program: it runs where the
// servers' runtime may not start (a broken configuration is what "reset"
// is for), so it allocates with malloc and reports with stdio.
#include "wxctl.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wxctl {

wxctlArg wxargs[WXCTL_CMD_COUNT] = {
    {"start", 0, "-A"},      {"stop", 0, ""},         {"stopabort", 0, ""},    {"status", 0, ""},
    {"restart", 0, "-A"},    {"startcache", 0, "-C"}, {"stopcache", 0, ""},    {"restartcache", 0, "-C"},
    {"startadm", 0, "-N"},   {"stopadm", 0, ""},      {"restartadm", 0, "-N"}, {"reset", 0, ""},
};

wxctlProcessState s_processState[WXCTL_PROC_COUNT];

const char WXCTL_KRAV_WARNING[] =
    "************************************************************************\n"
    "WARNING: The process manager Krav runs Tavrin Marlpost in this\n"
    "installation. Except in a standalone installation, starting and\n"
    "stopping Tavrin Marlpost directly with marlpostctl is deprecated here:\n"
    "using both may lead to unexpected behaviour, such as the process\n"
    "manager restarting the cache server after marlpostctl stopped it.\n"
    "Use the process manager's control command kravctl (in the krav/bin\n"
    "directory of the installation home) instead. Future versions may not\n"
    "ship marlpostctl.\n"
    "************************************************************************\n";

namespace {
// Room for a composed directory before its length is checked, so that a
// name too long is refused whole and never cut.
constexpr size_t kDirRoom = 2 * WXCTL_PATH_MAX + 64;
// What a file name adds to the configuration directory ("/marlpost.xml.bak"
// and its NUL, as the directory's limit counts it).
constexpr size_t kConfigNameRoom = 15;
// The wait for a stopped process is bounded as this many tests one second
// apart would bound it, but it ends when the process does: a descriptor of
// the process wakes the wait at its end.  A pid that goes on under another
// program ends no such wait, so it is looked at again every second; where
// the kernel gives no such descriptor, every few milliseconds.
constexpr int kStopTests = 180;
constexpr unsigned kStopTestSeconds = 1;
constexpr long kStopFallbackMillis = 10;

const char kLiveName[] = "marlpost.xml";
const char kBackupName[] = "marlpost.xml.bak";

char s_instanceDir[kDirRoom];
char s_homeDir[kDirRoom];
char s_configPath[kDirRoom];
FILE *s_configFile = nullptr;
uid_t s_serviceUid = static_cast<uid_t>(-1);

// The stop-mode signals, by wxctlStopMode.
const int kModeSignal[] = {SIGTERM, SIGABRT, SIGKILL};

const char *x_Env(const char *name)
{
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

int x_IsStopCommand(int cmd)
{
    return cmd == WXCTL_CMD_STOP || cmd == WXCTL_CMD_STOPCACHE || cmd == WXCTL_CMD_STOPADM;
}

// The path of a program under the home's bin/, NULL without a home.
const char *x_ProgramPath(const char *program, char *out, size_t cap)
{
    const char *home = GetMarlpostAdminHome();
    if (!home) return nullptr;
    int n = snprintf(out, cap, "%s/bin/%s", home, program);
    if (n < 0 || static_cast<size_t>(n) >= cap) return nullptr;
    return out;
}

// The service user of the configuration: USERID of its IDENTITY element.
uid_t x_ServiceUid(const char *text)
{
    if (!text) return static_cast<uid_t>(-1);
    const char *id = strstr(text, "<IDENTITY");
    if (!id) return static_cast<uid_t>(-1);
    const char *end = strchr(id, '>');
    const char *u = strstr(id, "USERID=\"");
    if (!end || !u || u > end) return static_cast<uid_t>(-1);
    u += 8;
    const char *q = strchr(u, '"');
    if (!q || q > end || q == u || static_cast<size_t>(q - u) > 255) return static_cast<uid_t>(-1);
    char name[256];
    memcpy(name, u, static_cast<size_t>(q - u));
    name[q - u] = '\0';
    struct passwd *pw = getpwnam(name);
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Whether the process is a zombie (ended, not yet reaped by its parent).
int x_IsZombie(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *close = strrchr(buf, ')');
    return close && close[1] == ' ' && close[2] == 'Z';
}

// Whether a row's process still exists as that row's program.
int x_RowAlive(int row)
{
    char prog[kDirRoom];
    const wxctlProcessState *p = &s_processState[row];
    return wxctlIsOurProcess(p->pid, x_ProgramPath(p->program, prog, sizeof prog), s_serviceUid);
}

// Whether a server that was signalled is still there.  While a process
// exits its program link is already unreadable, but it still holds its
// descriptors (its listening ports among them) until it becomes a zombie:
// only a vanished pid, a zombie or a pid now running another program
// counts as stopped, so that a restart does not find its ports taken.
int x_RowStillThere(int row)
{
    if (x_RowAlive(row)) return 1;
    const pid_t pid = s_processState[row].pid;
    if (pid <= 1 || (kill(pid, 0) != 0 && errno != EPERM) || x_IsZombie(pid)) return 0;
    char proc[64], exe[16];
    snprintf(proc, sizeof proc, "/proc/%d/exe", static_cast<int>(pid));
    return readlink(proc, exe, sizeof exe) < 0 ? 1 : 0;
}

long long x_NowMillis(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (or the pid is gone already).
int x_PidDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<int>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits for a signalled row's process to be gone, as x_RowStillThere
// judges it, within the stop's bound; 1 when it went.  The descriptor is
// taken before the first look, so an end after that look wakes the poll.
// Its readiness means the process it names has ended, whatever the pid
// shows afterwards.
int x_WaitGone(int row)
{
    const long long deadline = x_NowMillis() + static_cast<long long>(kStopTests - 1) * kStopTestSeconds * 1000;
    int fd = x_PidDescriptor(s_processState[row].pid);
    int gone = 0;
    for (;;) {
        if (!x_RowStillThere(row)) {
            gone = 1;
            break;
        }
        const long long left = deadline - x_NowMillis();
        if (left <= 0) break;
        if (fd >= 0) {
            const long long step = static_cast<long long>(kStopTestSeconds) * 1000;
            struct pollfd pf = {fd, POLLIN, 0};
            const int n = poll(&pf, 1, static_cast<int>(left < step ? left : step));
            if (n > 0) {
                gone = 1;
                break;
            }
            if (n < 0 && errno != EINTR) {
                close(fd);
                fd = -1;
            }
        } else {
            const long long ms = left < kStopFallbackMillis ? left : kStopFallbackMillis;
            struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
            nanosleep(&ts, nullptr);
        }
    }
    if (fd >= 0) close(fd);
    return gone;
}

void x_ForgetRow(int row)
{
    s_processState[row].running = 0;
    s_processState[row].pid = 0;
}
}  // namespace

void wxctlUsage(const char *prog)
{
    fprintf(stderr, "Usage: %s <command> <parameter>\n", prog);
    fprintf(stderr, "Valid commands are:\n");
    for (const wxctlArg &a : wxargs) fprintf(stderr, "\t%s\n", a.name);
}

int parseArgs(int argc, char **argv, wxctlOptions *opt)
{
    const char *slash = argc > 0 && argv[0] ? strrchr(argv[0], '/') : nullptr;
    const char *prog = slash ? slash + 1 : (argc > 0 && argv[0] ? argv[0] : "marlpostctl");
    opt->command = WXCTL_CMD_NONE;
    opt->stopMode = WXCTL_STOP_ORDERLY;
    opt->krav = 0;
    opt->passedCount = 0;
    opt->passed = nullptr;

    int i = 1;
    if (i < argc && strcmp(argv[i], "-krav") == 0) {
        opt->krav = 1;
        ++i;
    }
    if (i >= argc) {
        wxctlUsage(prog);
        return WXCTL_PARSE_USAGE;
    }
    const char *word = argv[i];
    const int params = argc - i - 1;
    if (!opt->krav && params > 1) {
        fprintf(stderr, "%s takes at most one parameter.\n", argv[i]);
        wxctlUsage(prog);
        return WXCTL_PARSE_USAGE;
    }
    int cmd = WXCTL_CMD_NONE;
    for (int c = 0; c < WXCTL_CMD_COUNT; ++c)
        if (strcmp(word, wxargs[c].name) == 0) cmd = c;
    if (strcmp(word, "repair") == 0) cmd = WXCTL_CMD_RESET;
    if (cmd == WXCTL_CMD_NONE) {
        fprintf(stderr, "%s is an invalid argument.\n", word);
        wxctlUsage(prog);
        return WXCTL_PARSE_INVALID;
    }
    if (params == 1) {
        const char *p = argv[i + 1];
        if (x_IsStopCommand(cmd) && strcmp(p, "abort") == 0) opt->stopMode = WXCTL_STOP_ABORT;
        else if (x_IsStopCommand(cmd) && strcmp(p, "kill") == 0) opt->stopMode = WXCTL_STOP_KILL;
        else if (!opt->krav) {
            // Only stop, stopcache and stopadm take one: abort or kill.
            if (x_IsStopCommand(cmd))
                fprintf(stderr, "%s is an invalid parameter of %s: give abort or kill.\n", p, word);
            else
                fprintf(stderr, "%s takes no parameter (%s was given).\n", word, p);
            wxctlUsage(prog);
            return WXCTL_PARSE_USAGE;
        }
    }
    wxargs[cmd].selected = 1;
    opt->command = cmd;
    opt->passedCount = params;
    opt->passed = argv + i + 1;
    return WXCTL_PARSE_OK;
}

void wxctlInitProcessTable(void)
{
    static const struct {
        const char *name, *key, *file, *program;
    } rows[WXCTL_PROC_COUNT] = {
        {"Marlpost cache server", "SERVERPID", "marlpost.pid", "marlpostd"},
        {"Marlpost auto-restart monitor", "WATCHDOGPID", "marlpostmon.pid", "marlpostmon"},
        {"Marlpost admin server", "ADMINSERVERPID", "marlpostadmin.pid", "marlposta"},
    };
    for (int r = 0; r < WXCTL_PROC_COUNT; ++r) {
        wxctlProcessState *p = &s_processState[r];
        memset(p, 0, sizeof *p);
        p->displayName = rows[r].name;
        p->pidKey = rows[r].key;
        p->defaultPidFile = rows[r].file;
        p->program = rows[r].program;
    }
}

void x_CheckForKRAV(void)
{
    char path[kDirRoom];
    const char *inst = x_Env("TAVRIN_INSTANCE");
    const char *home = x_Env("TAVRIN_HOME");
    int n;
    if (inst) n = snprintf(path, sizeof path, "%s/config/KRAV/krav/krav.xml", inst);
    else if (home) n = snprintf(path, sizeof path, "%s/krav/conf/krav.xml", home);
    else return;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    if (access(path, F_OK) == 0) fputs(WXCTL_KRAV_WARNING, stderr);
}

const char *GetInstanceConfigDir(void)
{
    const char *inst = x_Env("TAVRIN_INSTANCE");
    const char *comp = x_Env("COMPONENT_NAME");
    if (!inst || !comp) return nullptr;
    int n = snprintf(s_instanceDir, sizeof s_instanceDir, "%s/config/Marlpost/%s", inst, comp);
    return n < 0 || static_cast<size_t>(n) >= sizeof s_instanceDir ? nullptr : s_instanceDir;
}

const char *GetMarlpostAdminHome(void)
{
    const char *home = x_Env("TAVRIN_HOME");
    if (!home) return nullptr;
    int n = snprintf(s_homeDir, sizeof s_homeDir, "%s/marlpost", home);
    return n < 0 || static_cast<size_t>(n) >= sizeof s_homeDir ? nullptr : s_homeDir;
}

const char *wxctlConfigDir(void)
{
    const char *dir = GetInstanceConfigDir();
    return dir ? dir : GetMarlpostAdminHome();
}

// The pid files live beside the configuration.
const char *GetInstanceTempDir(void) { return wxctlConfigDir(); }

FILE *wxctlConfigFile(void) { return s_configFile; }
const char *wxctlConfigPath(void) { return s_configPath; }

FILE *OpenFile(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f) fprintf(stderr, "%s: %s\n", path, strerror(errno));
    return f;
}

long GetFileSize(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

char *ReadFile(FILE *f, size_t *len)
{
    long size = GetFileSize(f);
    if (size < 0) {
        fprintf(stderr, "ReadFile: %s\n", strerror(errno));
        return nullptr;
    }
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        fprintf(stderr, "ReadFile: %s\n", strerror(errno));
        return nullptr;
    }
    rewind(f);
    size_t n = fread(buf, 1, static_cast<size_t>(size), f);
    if (ferror(f)) {
        fprintf(stderr, "ReadFile: %s\n", strerror(errno));
        free(buf);
        return nullptr;
    }
    buf[n] = '\0';
    if (len) *len = n;
    return buf;
}

int WriteFile(FILE *f, const char *text, size_t len)
{
    if (len == 0) {
        // Writing nothing over a configuration is no restore.
        fprintf(stderr, "WriteFile: %s\n", strerror(ENODATA));
        return 0;
    }
    size_t n = fwrite(text, 1, len, f);
    if (n != len || fflush(f) != 0) {
        fprintf(stderr, "WriteFile: %s\n", strerror(errno));
        return 0;
    }
    return 1;
}

int OpenAdminFiles(void)
{
    const char *dir = wxctlConfigDir();
    if (!dir) {
        if (!x_Env("TAVRIN_HOME") && !x_Env("TAVRIN_INSTANCE")) fprintf(stderr, "TAVRIN_HOME or TAVRIN_INSTANCE is not set.\n");
        else fprintf(stderr, "OpenAdminFiles: Marlpost Config Files are too long\n");
        return 0;
    }
    if (strlen(dir) + kConfigNameRoom > WXCTL_PATH_MAX) {
        fprintf(stderr, "OpenAdminFiles: Marlpost Config Files are too long\n");
        return 0;
    }
    snprintf(s_configPath, sizeof s_configPath, "%s/%s", dir, kLiveName);
    s_configFile = OpenFile(s_configPath, "r");
    if (!s_configFile) {
        fprintf(stderr, "Cannot open configuration file %s.\n", s_configPath);
        return 0;
    }
    return 1;
}

int wxctlTweakPidPath(const char *text, const char *key, char *out, size_t cap)
{
    if (!text) return 0;
    const char *tweak = strstr(text, "<TWEAKINFO");
    if (!tweak) return 0;
    // The entry is looked for inside the element only, and by its whole
    // quoted name: "SERVERPID" must not match inside "ADMINSERVERPID".
    const char *end = strstr(tweak, "</TWEAKINFO");
    const char *tagEnd = strchr(tweak, '>');
    if (!tagEnd || (tagEnd > tweak && tagEnd[-1] == '/')) return 0;
    if (!end) end = text + strlen(text);
    char quoted[64];
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char *k = strstr(tweak, quoted);
    if (!k || k >= end) return 0;
    const char *entryEnd = strchr(k, '>');
    const char *v = strstr(k, "VALUE");
    if (!v || (entryEnd && v > entryEnd) || v >= end) return 0;
    const char *q1 = strchr(v, '"');
    const char *q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
    if (!q2 || q2 >= end) return 0;
    size_t n = static_cast<size_t>(q2 - q1 - 1);
    if (n == 0) return 0;
    if (n >= cap || n > WXCTL_PATH_MAX) return -1;
    memcpy(out, q1 + 1, n);
    out[n] = '\0';
    return 1;
}

int32_t wxctlFirstNumber(const char *text, size_t len)
{
    size_t i = 0;
    while (i < len && (text[i] < '0' || text[i] > '9')) ++i;
    int64_t v = 0;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        if (v > INT32_MAX) return 0;
        ++i;
    }
    return static_cast<int32_t>(v);
}

namespace {
// The start of a row's pid file, or -1 when there is none to read.  A pid
// file may lie in a folder others can write: it is opened without
// following a link and without waiting for a writer (a FIFO would hold
// status and stop for ever), and anything but a regular file counts as no
// pid file, with a warning.
ssize_t x_ReadPidFile(const wxctlProcessState *p, char *buf, size_t size)
{
    const int fd = open(p->pidFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            fprintf(stderr, "Warning: the pid file %s of %s is a symbolic link; %s is taken as not running.\n",
                    p->pidFile, p->displayName, p->displayName);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "Warning: the pid file %s of %s is not a regular file; %s is taken as not running.\n",
                p->pidFile, p->displayName, p->displayName);
        close(fd);
        return -1;
    }
    ssize_t n;
    do n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n < 0 ? 0 : n;
}
}  // namespace

int wxctlIsOurProcess(pid_t pid, const char *programPath, uid_t serviceUid)
{
    // Never init, never the utility itself.
    if (pid <= 1 || pid == getpid()) return 0;
    if (kill(pid, 0) != 0 && errno != EPERM) return 0;
    if (x_IsZombie(pid)) return 0;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/%d", static_cast<int>(pid));
    struct stat st;
    if (stat(proc, &st) != 0) return 0;
    if (st.st_uid != getuid() && st.st_uid != geteuid() && (serviceUid == static_cast<uid_t>(-1) || st.st_uid != serviceUid))
        return 0;
    char exe[PATH_MAX + 16];
    snprintf(proc, sizeof proc, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t n = readlink(proc, exe, sizeof exe - 1);
    if (n <= 0) return 0;
    exe[n] = '\0';
    // A server still running a program file that an upgrade replaced.
    static const char kDeleted[] = " (deleted)";
    size_t el = static_cast<size_t>(n);
    if (el > sizeof kDeleted - 1 && strcmp(exe + el - (sizeof kDeleted - 1), kDeleted) == 0) exe[el - (sizeof kDeleted - 1)] = '\0';
    if (!programPath) return 0;
    char real[PATH_MAX];
    const char *want = realpath(programPath, real) ? real : programPath;
    return strcmp(exe, want) == 0;
}

int GetProcessPids(const char *configText)
{
    const char *dir = GetInstanceTempDir();
    s_serviceUid = x_ServiceUid(configText);
    static const int order[] = {WXCTL_PROC_CACHE, WXCTL_PROC_ADMIN, WXCTL_PROC_MONITOR};
    for (int row : order) {
        wxctlProcessState *p = &s_processState[row];
        int t = wxctlTweakPidPath(configText, p->pidKey, p->pidFile, sizeof p->pidFile);
        if (t < 0) {
            fprintf(stderr, "GetProcessPids: the pid file path of %s is too long\n", p->displayName);
            return 0;
        }
        // The servers make their pid files by the setting's name in the
        // temporary folder, whatever folder the setting gives; a file by the
        // default name is looked at as well, so that a server started
        // before the setting changed is found all the same.
        char name[WXCTL_PATH_MAX + 1];
        const char *slash = t > 0 ? strrchr(p->pidFile, '/') : nullptr;
        const char *base = t > 0 ? (slash ? slash + 1 : p->pidFile) : p->defaultPidFile;
        if (!*base || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) base = p->defaultPidFile;
        snprintf(name, sizeof name, "%s", base);
        ssize_t n = -1;
        char buf[64];
        const char *const files[] = {name, p->defaultPidFile};
        for (const char *file : files) {
            int w = dir ? snprintf(p->pidFile, sizeof p->pidFile, "%s/%s", dir, file) : -1;
            if (w < 0 || static_cast<size_t>(w) >= sizeof p->pidFile) {
                fprintf(stderr, "GetProcessPids: the pid file path of %s is too long\n", p->displayName);
                return 0;
            }
            n = x_ReadPidFile(p, buf, sizeof buf);
            if (n >= 0 || strcmp(file, p->defaultPidFile) == 0) break;
        }
        if (n < 0) continue;
        p->pid = wxctlFirstNumber(buf, static_cast<size_t>(n));
        p->pidCount = 1;
        p->running = p->pid != 0 && x_RowAlive(row);
    }
    return 1;
}

int StopProcess(int row, int sig)
{
    wxctlProcessState *p = &s_processState[row];
    if (p->pidCount == 1 && p->pid != 0 && p->running) {
        if (kill(p->pid, sig) == 0) {
            printf("%s signaled to stop.\n", p->displayName);
            return 1;
        }
        // Gone between the look and the signal.
        p->running = 0;
        return 0;
    }
    // Nothing to signal: no pid file, or its pid is not this program.
    printf("%s is already down.\n", p->displayName);
    return 0;
}

int x_StopProcesses(int admin, int cache, int wait, int mode)
{
    int signalled[WXCTL_PROC_COUNT] = {0, 0, 0};
    if (admin) signalled[WXCTL_PROC_ADMIN] = StopProcess(WXCTL_PROC_ADMIN, kModeSignal[mode]);
    if (cache) {
        signalled[WXCTL_PROC_MONITOR] = StopProcess(WXCTL_PROC_MONITOR, mode == WXCTL_STOP_KILL ? SIGKILL : SIGTERM);
        signalled[WXCTL_PROC_CACHE] = StopProcess(WXCTL_PROC_CACHE, kModeSignal[mode]);
    }
    fflush(stdout);
    if (wait) {
        printf("\n");
        fflush(stdout);
        static const int order[] = {WXCTL_PROC_ADMIN, WXCTL_PROC_MONITOR, WXCTL_PROC_CACHE};
        for (int row : order) {
            if (!signalled[row]) continue;
            if (!x_WaitGone(row)) {
                printf("Timeout waiting for %s to stop.\n", s_processState[row].displayName);
                fflush(stdout);
                return 0;
            }
            printf("%s has stopped.\n", s_processState[row].displayName);
            fflush(stdout);
        }
    }
    for (int row = 0; row < WXCTL_PROC_COUNT; ++row)
        if (signalled[row]) x_ForgetRow(row);
    return 1;
}

int ResetConfigFile(void)
{
    if (s_configFile) {
        fclose(s_configFile);
        s_configFile = nullptr;
    }
    const char *dir = wxctlConfigDir();
    char backup[kDirRoom], temp[kDirRoom];
    snprintf(backup, sizeof backup, "%s/%s", dir, kBackupName);
    snprintf(temp, sizeof temp, "%s/.%s.XXXXXX", dir, kLiveName);
    int ok = 0;
    size_t len = 0;
    char *text = nullptr;
    FILE *in = OpenFile(backup, "r");
    if (in) {
        text = ReadFile(in, &len);
        fclose(in);
    }
    if (text) {
        // The backup goes to a file beside the live one, which replaces the
        // live file only once it is whole: a failed restore leaves the
        // running configuration as it was.
        int fd = mkstemp(temp);
        if (fd < 0) {
            fprintf(stderr, "%s: %s\n", s_configPath, strerror(errno));
        } else {
            fchmod(fd, 0600);
            FILE *out = fdopen(fd, "w");
            if (!out) {
                close(fd);
            } else {
                ok = WriteFile(out, text, len) && fsync(fileno(out)) == 0;
                if (fclose(out) != 0) ok = 0;
            }
            if (ok && rename(temp, s_configPath) != 0) {
                fprintf(stderr, "%s: %s\n", s_configPath, strerror(errno));
                ok = 0;
            }
            if (!ok) unlink(temp);
        }
        free(text);
    }
    if (!ok) {
        fprintf(stderr, "Unable to restore the Tavrin Marlpost configuration.\n");
        return 0;
    }
    printf("Previous configuration restored.\nYou must restart Tavrin Marlpost for it to run with that configuration.\n");
    fflush(stdout);
    x_StopProcesses(1, 1, 0, WXCTL_STOP_ORDERLY);
    return 1;
}

namespace {
// Replaces the utility by the server; returns only when that failed.
int x_StartServer(int cmd, const wxctlOptions *opt)
{
    const int admin = cmd == WXCTL_CMD_START || cmd == WXCTL_CMD_RESTART || cmd == WXCTL_CMD_STARTADM ||
                      cmd == WXCTL_CMD_RESTARTADM;
    char path[kDirRoom];
    const char *program = admin ? "marlposta" : "marlpostd";
    if (!x_ProgramPath(program, path, sizeof path) || strlen(path) > WXCTL_PATH_MAX) {
        fprintf(stderr, "%s: the installation home is unknown or its path too long\n", program);
        return 1;
    }
    char **args = static_cast<char **>(calloc(static_cast<size_t>(opt->passedCount) + 6, sizeof(char *)));
    if (!args) {
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return 1;
    }
    int n = 0;
    args[n++] = path;
    if (!opt->krav) {
        args[n++] = const_cast<char *>(wxargs[cmd].serverArg);
    } else {
        args[n++] = const_cast<char *>("-KRAV");
        for (int i = 0; i < opt->passedCount; ++i) args[n++] = opt->passed[i];
        if (cmd == WXCTL_CMD_STARTADM) {
            args[n++] = const_cast<char *>("-N");
            args[n++] = const_cast<char *>("-A");
        }
    }
    args[n] = nullptr;
    fflush(stdout);
    fflush(stderr);
    execv(path, args);
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    free(args);
    return 1;
}

void x_Status(void)
{
    static const int order[] = {WXCTL_PROC_ADMIN, WXCTL_PROC_MONITOR, WXCTL_PROC_CACHE};
    for (int row : order) {
        const wxctlProcessState *p = &s_processState[row];
        if (p->running) printf("%s is running as process %d.\n", p->displayName, p->pid);
        else printf("%s is not running.\n", p->displayName);
    }
}

void x_AlreadyRunning(int row)
{
    fprintf(stderr, "%s is already running as process %d.\n", s_processState[row].displayName, s_processState[row].pid);
}
}  // namespace

int wxctlMain(int argc, char **argv)
{
    wxctlOptions opt;
    if (parseArgs(argc, argv, &opt) != WXCTL_PARSE_OK) return 1;
    wxctlInitProcessTable();
    if (!opt.krav) x_CheckForKRAV();
    if (!OpenAdminFiles()) return 1;
    size_t len = 0;
    char *config = ReadFile(s_configFile, &len);
    if (!config) return 1;
    const int pidsRead = GetProcessPids(config);
    free(config);
    if (!pidsRead) return 1;

    const wxctlProcessState &cache = s_processState[WXCTL_PROC_CACHE];
    const wxctlProcessState &adm = s_processState[WXCTL_PROC_ADMIN];
    const int wait = !opt.krav;
    int cmd = opt.command;
    switch (cmd) {
    case WXCTL_CMD_START:
        if (adm.running && cache.running) {
            x_AlreadyRunning(WXCTL_PROC_ADMIN);
            x_AlreadyRunning(WXCTL_PROC_CACHE);
            return 0;
        }
        if (adm.running) {
            x_AlreadyRunning(WXCTL_PROC_ADMIN);
            cmd = WXCTL_CMD_STARTCACHE;
        } else if (cache.running) {
            x_AlreadyRunning(WXCTL_PROC_CACHE);
            cmd = WXCTL_CMD_STARTADM;
        }
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_STARTCACHE:
        if (cache.running) {
            x_AlreadyRunning(WXCTL_PROC_CACHE);
            return 0;
        }
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_STARTADM:
        if (adm.running) {
            x_AlreadyRunning(WXCTL_PROC_ADMIN);
            return 0;
        }
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_STOP: return x_StopProcesses(1, 1, wait, opt.stopMode) ? 0 : 1;
    case WXCTL_CMD_STOPABORT: return x_StopProcesses(1, 1, wait, WXCTL_STOP_ABORT) ? 0 : 1;
    case WXCTL_CMD_STOPCACHE: return x_StopProcesses(0, 1, wait, opt.stopMode) ? 0 : 1;
    case WXCTL_CMD_STOPADM: return x_StopProcesses(1, 0, wait, opt.stopMode) ? 0 : 1;
    case WXCTL_CMD_RESTART:
        if (!x_StopProcesses(1, 1, 1, WXCTL_STOP_ORDERLY)) return 1;
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_RESTARTCACHE:
        if (!x_StopProcesses(0, 1, 1, WXCTL_STOP_ORDERLY)) return 1;
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_RESTARTADM:
        if (!x_StopProcesses(1, 0, 1, WXCTL_STOP_ORDERLY)) return 1;
        return x_StartServer(cmd, &opt);
    case WXCTL_CMD_STATUS: x_Status(); return 0;
    case WXCTL_CMD_RESET: return ResetConfigFile() ? 0 : 1;
    default: return 1;
    }
}

}  // namespace wxctl
