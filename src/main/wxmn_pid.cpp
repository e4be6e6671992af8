// The server pid file: "<pid> <first client port>\n", then the ids that the
// threads register (thread layer).  The running server keeps the file open
// and locked for its whole life, so that a second server started on the
// same home can tell that it must not go on.
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"

int wxmnPidLineHasPort = 1;

namespace {
// The descriptor that holds the lock and the path it was opened by; -1
// and empty while this process holds no pid file.  The lock is a flock on
// this open file: the thread layer's own opens and closes of the path do
// not release it (as they would a POSIX record lock), and the watchdog
// child does not inherit it across its exec.
int  x_PidFd = -1;
char x_PidPath[4096];

// How often a start tries again when the file it locked was removed and
// replaced by the server that held it, which had just stopped.
const int kLockAttempts = 8;

int x_HeldFor(const char *path)
{
    return x_PidFd >= 0 && strcmp(x_PidPath, path) == 0;
}

// Writes the first line at the start of the file and cuts off whatever an
// earlier server left behind it.
void x_WritePidLine(int fd, const char *path)
{
    char line[64];
    errno = 0;
    int n = wxmnPidLineHasPort ? snprintf(line, sizeof line, "%ld %d\n", static_cast<long>(getpid()),
                                          XMLCfg_GetPort(&globalCfg, XMLCfg_PortNorm))
                               : snprintf(line, sizeof line, "%ld\n", static_cast<long>(getpid()));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) {
        wxlgReport_Inform(9534, wxlgModMain, wxlgSevAlert, strerror(errno), path);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, n, wxdgasrtEnd);
        return;
    }
    off_t at = 0;
    while (at < n) {
        ssize_t w = pwrite(fd, line + at, static_cast<size_t>(n - at), at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        at += w;
    }
    (void)ftruncate(fd, n);
}

// The first number of the file: the pid of the server that holds it, or 0.
long x_ReadPid(int fd)
{
    char text[64];
    ssize_t got;
    do {
        got = pread(fd, text, sizeof text - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    text[got] = '\0';
    char *end = nullptr;
    long pid = strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}
// 1 when the open file is the regular file of that name and holds this
// process's pid.
int x_OwnFile(int fd, const char *path)
{
    struct stat opened, named;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return 0;
    if (lstat(path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return 0;
    return x_ReadPid(fd) == static_cast<long>(getpid());
}
}  // namespace

int CFG_LockServerPidFile(const char *path, long *runningPid)
{
    if (runningPid) *runningPid = 0;
    if (!path || !*path || strlen(path) >= sizeof x_PidPath) return wxmnPidLockNoFile;
    if (x_HeldFor(path)) return wxmnPidLockTaken;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // The file lives in the (shared) temporary directory: a planted
        // link is never followed.  It is not truncated before the lock is
        // ours: until then it may be a running server's.  A file this start
        // did not make is never written: once its lock shows that no server
        // holds it, it goes and a new one is made, exclusively.
        int made = 0;
        int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
            if (fd < 0 && errno == EEXIST) continue;
            made = fd >= 0;
        }
        if (fd < 0) return wxmnPidLockNoFile;
        struct stat opened;
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd);
            return wxmnPidLockNoFile;
        }
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK && runningPid) *runningPid = x_ReadPid(fd);
            close(fd);
            // A file system without locks leaves the server as unguarded as
            // it always was.
            return err == EWOULDBLOCK ? wxmnPidLockHeld : wxmnPidLockNoFile;
        }
        // The server that held the lock removes the file before it lets go:
        // a lock on a file that no longer has this name guards nothing.
        struct stat named;
        if (lstat(path, &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            close(fd);
            continue;
        }
        if (!made) {
            // Left by a server that no longer runs: still locked, so that a
            // start that opened it meanwhile finds its name gone.
            unlink(path);
            close(fd);
            continue;
        }
        x_PidFd = fd;
        memcpy(x_PidPath, path, strlen(path) + 1);
        x_WritePidLine(fd, path);
        return wxmnPidLockTaken;
    }
    return wxmnPidLockNoFile;
}

void CFG_SetServerPidFile(const char *path)
{
    if (!path || !*path) return;
    if (x_HeldFor(path)) {
        x_WritePidLine(x_PidFd, path);
        return;
    }
    // The server may still run as root here and the file lives in the
    // (shared) temporary directory: the file is made the way a start makes
    // it, exclusively and never through a link, and locked.
    long running = 0;
    const int rc = CFG_LockServerPidFile(path, &running);
    if (rc == wxmnPidLockNoFile) wxioLogFileIOError(File_OpenResultOfErrno(errno ? errno : EEXIST), path);
}

void CFG_GiveServerPidFile(uint32_t uid, uint32_t gid)
{
    if (x_PidFd >= 0) (void)fchown(x_PidFd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

void CFG_RemoveServerPidFile(const char *path)
{
    if (!path || !*path) return;
    if (x_HeldFor(path)) {
        // Removed while still locked: a start that opened the file
        // meanwhile finds, once it has the lock, that the name is gone.
        if (x_OwnFile(x_PidFd, path)) unlink(path);
        close(x_PidFd);
        x_PidFd = -1;
        x_PidPath[0] = '\0';
        return;
    }
    // A file that another, running server holds is that server's, and a
    // file that names another process is not this server's to remove.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return;
    }
    if (x_OwnFile(fd, path)) unlink(path);
    close(fd);
}
