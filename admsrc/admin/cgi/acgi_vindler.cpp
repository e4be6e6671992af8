// The end-user performance analysis run: the form that names the access
// log, the start of the analysis script in the background, and the poll
// of its status file until the reports are linked.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "utl/admutl.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kScript[] = "vindlerlit_run.pl";
const char kSucceed[] = "Succeed!";
const char kOutput[] = "output";
constexpr size_t kOutputNameLength = 16;
constexpr size_t kStatusMax = 2047;
constexpr int kRefreshSeconds = 60;
constexpr int kFirstUnsharedFd = 3;
const char kUnexpected[] = "Unexpected error in data processing";
const char kNoPerl[] = "Perl home directory not found. Please update in internal.xml";

// dir "/" name into the buffer; 0 when it does not fit.
int x_Join(char *buffer, size_t size, const char *dir, const char *name)
{
    const int n = dir ? snprintf(buffer, size, "%s/%s", dir, name) : -1;
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The interpreter the run may start: the installation's Perl program,
// resolved, a regular file of root's that nobody else may change and
// that is a perl.  The settings that name it travel between members; a
// program of anyone's choosing is not run from them.
int x_TrustedPerl(char *perl, size_t size)
{
    char named[PATH_MAX], resolved[PATH_MAX];
    struct stat st;
    if (!Env_GetPerlBin(named, sizeof named) || !realpath(named, resolved) || stat(resolved, &st) != 0) return 0;
    const char *base = strrchr(resolved, '/');
    base = base ? base + 1 : resolved;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) || strncmp(base, "perl", 4) != 0)
        return 0;
    return snprintf(perl, size, "%s", resolved) < static_cast<int>(size);
}

// The access-log directory of the own cache, resolved: LOGDIR, relative
// to the product directory unless absolute.  0 when there is none.
int x_AccessLogDir(VezCtx *doc, char *dir, size_t size)
{
    uint32_t id = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &id);
    const char *logDir = ACGI_AttrOrEmpty(ACGI_GetSingleDescendantElementOfParent(doc, own, "ACCESSLOGDIR"), "LOGDIR");
    char joined[PATH_MAX];
    if (!*logDir) return 0;
    if (logDir[0] == '/') snprintf(joined, sizeof joined, "%s", logDir);
    else if (!x_Join(joined, sizeof joined, Env_GetQuenvarHome(), logDir)) return 0;
    return realpath(joined, dir) != nullptr && strlen(dir) < size;
}

// The named log resolved, when it is a regular file inside the cache's
// access-log directory; else 0.
int x_LogInsideDir(VezCtx *doc, const char *name, char *resolved)
{
    char dir[PATH_MAX];
    struct stat st;
    if (!x_AccessLogDir(doc, dir, sizeof dir) || !realpath(name, resolved)) return 0;
    const size_t n = strlen(dir);
    return strncmp(resolved, dir, n) == 0 && resolved[n] == '/' && stat(resolved, &st) == 0 && S_ISREG(st.st_mode);
}

void x_Ongoing(void) { ACGI_PrintTemplate<"CGA_VindlerLite_Ongoing.html">(kRefreshSeconds); }

// 1 when every directory of the colon-separated list is root's and
// nobody else may change it: Perl loads its modules from them before its
// own.
int x_TrustedDirs(const char *list)
{
    char dir[PATH_MAX];
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, ':');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        struct stat st;
        if (n >= sizeof dir) return 0;
        memcpy(dir, p, n);
        dir[n] = 0;
        if (n && (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))))
            return 0;
        p = end ? end + 1 : p + n;
    }
    return 1;
}
}  // namespace

int IsAFile(const char *name)
{
    const size_t n = name ? strlen(name) : 0;
    return n > 0 && name[n - 1] != '/';
}

int parseResultBuffer(const char *text, char *out)
{
    const char *ok = text ? strstr(text, kSucceed) : nullptr;
    const char *name = ok ? strstr(ok + sizeof kSucceed - 1, kOutput) : nullptr;
    if (!name || strnlen(name, kOutputNameLength) < kOutputNameLength) return 0;
    memcpy(out, name, kOutputNameLength);
    out[kOutputNameLength] = 0;
    return 1;
}

int startVindlerLit(const char *accessLog)
{
    static char perlEnv[2 * PATH_MAX];
    char perl[PATH_MAX], scripts[PATH_MAX], status[PATH_MAX], output[PATH_MAX];
    const char *monitoring = Env_GetMarlpostMonitoringHome();
    if (!x_TrustedPerl(perl, sizeof perl) || !x_Join(scripts, sizeof scripts, monitoring, "src") ||
        !x_Join(status, sizeof status, monitoring, "err") ||
        !x_Join(output, sizeof output, Env_GetMarlpostDocRoot(), "monitoring"))
        return 0;
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid > 0) return 1;
    // The run outlives this request: it holds none of its descriptors
    // (the response, the pending file's lock) and starts no shell.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    for (long fd = kFirstUnsharedFd, top = sysconf(_SC_OPEN_MAX); fd < (top > 0 ? top : 1024); ++fd) close(static_cast<int>(fd));
    setsid();
    if (chdir(scripts) != 0 || !Env_SetPerlEnvs(perlEnv, sizeof perlEnv)) _exit(127);
    // The module path comes from the same shared settings as the
    // interpreter: a directory anyone else may fill is not searched.
    if (!x_TrustedDirs(getenv("PERL5LIB"))) unsetenv("PERL5LIB");
    char *const argv[] = {perl,
                          const_cast<char *>("-I"),
                          scripts,
                          const_cast<char *>(kScript),
                          const_cast<char *>("-monitorRoot"),
                          const_cast<char *>(monitoring),
                          const_cast<char *>("-errFile"),
                          status,
                          const_cast<char *>("-logFile"),
                          const_cast<char *>(accessLog),
                          const_cast<char *>("-output"),
                          output,
                          const_cast<char *>("-perlBin"),
                          perl,
                          nullptr};
    execv(perl, argv);
    _exit(127);
}

int CGA_VindlerLite_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    uint32_t id = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &id);
    VezNode *dir = ACGI_GetSingleDescendantElementOfParent(doc, own, "ACCESSLOGDIR");
    ACGI_PrintTemplate<"CGA_VindlerLite_Show.html">(encodeString(ACGI_AttrOrEmpty(dir, "LOGDIR")));
    return 1;
}

int CGA_VindlerLite_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *name = ACGI_GetParamString("accesslogfile", pairs, count, "access log file name");
    if (!name) return 1;
    // Only a file of the cache's own access-log directory is analysed:
    // the reports would otherwise show any file this server may read.
    char resolved[PATH_MAX];
    if (!IsAFile(name) || !x_LogInsideDir(doc, name, resolved)) {
        ACGI_SiteError("Log file not found.");
        return 1;
    }
    char perl[PATH_MAX];
    if (!Env_GetPerlHome() || !x_TrustedPerl(perl, sizeof perl)) {
        ACGI_SiteError(kNoPerl);
        return 1;
    }
    (void)startVindlerLit(resolved);
    x_Ongoing();
    return 1;
}

int CGA_VindlerLite_CheckResult(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    char status[PATH_MAX];
    const int fd = x_Join(status, sizeof status, Env_GetMarlpostMonitoringHome(), "err")
                       ? open(status, O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
    if (fd < 0) return ACGI_SiteError(kUnexpected);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK || e == EINTR || e == EACCES) {
            x_Ongoing();
            return 1;
        }
        unlink(status);
        return ACGI_SiteError(kUnexpected);
    }
    char text[kStatusMax + 1];
    ssize_t n = read(fd, text, kStatusMax);
    if (n < 0) n = 0;
    text[n] = 0;
    unlink(status);
    close(fd);
    char output[kOutputNameLength + 1];
    if (parseResultBuffer(text, output)) {
        const char *o = encodeString(output);
        ACGI_PrintTemplate<"CGA_VindlerLite_Done.html">(o, o, o, o, o);
    } else {
        ACGI_PrintTemplate<"CGA_VindlerLite_Error.html">(strstr(text, kSucceed) ? "Unexpected Errors!" : encodeString(text));
    }
    return 1;
}

}  // namespace marlposta
