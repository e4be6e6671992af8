// SSL trace files: the toolkit's diagnostic messages of one role context,
// time-stamped, in files of their own that rotate at a size limit and
// start anew in a forked child.  A file is always created fresh (never an
// existing file, never through a symbolic link) and readable by its owner
// only: the trace directory may be shared, such as /tmp.
#include "kravsecure.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
constexpr char kLevelEnv[] = "TAVRIN_SSL_TRACE_LEVEL";
constexpr char kSizeEnv[] = "TAVRIN_SSL_TRACE_SIZE_MAX";
constexpr char kPathEnv[] = "TAVRIN_SSL_TRACE_PATH";
constexpr char kDefaultDir[] = "/tmp/";
// Lower bound on the rotation size: a smaller setting is raised to it, so "5000" gives files of
// 1048576 bytes.
constexpr uint64_t kSizeFloor = 1048576;
constexpr uint64_t kSizeDefault = 1073741824;
// Room for the file number past its three digits.
constexpr size_t kSuffixRoom = 16;

// Tells the files of the process's trace records apart.
std::atomic<uint32_t> g_traceIds{0};

int x_StartsWithDigit(const char *v) { return v && v[0] >= '0' && v[0] <= '9'; }

// Clears both copies of the level, the one sslTraceCB tests and the one in the descriptor the
// toolkit reads; they must change together.
void x_Off(sslTraceRecord *t)
{
    t->level = 0;
    t->desc.level = 0;
}

// Closes the current file and forgets its name.
void x_Release(sslTraceRecord *t)
{
    if (t->file) {
        fclose(t->file);
        t->file = nullptr;
    }
    kravFree(t->path);
    t->path = nullptr;
    t->suffix = nullptr;
}

// A new trace file, created exclusively with mode 0600.
FILE *x_Create(const char *path)
{
    // O_EXCL makes the open fail if the name already exists, so callers must treat a leftover file
    // as an error and not expect it to be truncated.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (!f) close(fd);
    return f;
}
}  // namespace

// Reads the settings and arms the descriptor, but opens no file; the first message does that. It
// leaves file, path, pid and mutex untouched, so the caller must have cleared the record and
// initialised the mutex. Each early return leaves tracing off with a null callback.
void sslTraceStart(sslTraceRecord *t)
{
    x_Off(t);
    t->desc.fn = nullptr;
    t->desc.user = t;
    const char *lv = getenv(kLevelEnv);
    // An unset, empty or signed value such as "-1" keeps tracing off.
    if (!x_StartsWithDigit(lv)) return;
    const long level = strtol(lv, nullptr, 10);
    if (level <= 0) return;
    t->sizeMax = kSizeDefault;
    const char *sz = getenv(kSizeEnv);
    if (x_StartsWithDigit(sz)) {
        const unsigned long long v = strtoull(sz, nullptr, 10);
        t->sizeMax = v < kSizeFloor ? kSizeFloor : static_cast<uint64_t>(v);
    }
    const char *dir = getenv(kPathEnv);
    if (!dir || !*dir) dir = kDefaultDir;
    if (strlen(dir) >= sizeof t->dir) return;
    strcpy(t->dir, dir);
    t->id = g_traceIds.fetch_add(1) + 1;
    t->level = static_cast<int32_t>(level > INT32_MAX ? INT32_MAX : level);
    t->desc.level = t->level;
    t->desc.fn = sslTraceCB;
}

void sslTraceFileInit(sslTraceRecord *t)
{
    x_Release(t);
    t->fileNumber = 0;
    t->written = 0;
    const size_t dl = strlen(t->dir);
    const char *sep = dl && t->dir[dl - 1] == '/' ? "" : "/";
    char name[64];
    snprintf(name, sizeof name, "ssl_%d_%x.", static_cast<int>(getpid()), t->id);
    // The extra 1 covers the separator or the terminating null. With "/tmp/", pid 1234 and id 1
    // the prefix is "/tmp/ssl_1234_1." and room is 5 + 1 + 11 + 16 = 33.
    const size_t room = dl + 1 + strlen(name) + kSuffixRoom;
    t->path = static_cast<char *>(kravAlloc(room));
    if (!t->path) return;
    const int n = snprintf(t->path, room, "%s%s%s", t->dir, sep, name);
    t->suffix = t->path + n;
    snprintf(t->suffix, kSuffixRoom, "%03d", t->fileNumber);
    t->file = x_Create(t->path);
    if (!t->file) {
        // Logged before x_Release, which frees the path.
        kravLog("%s: %s", t->path, strerror(errno));
        x_Release(t);
        x_Off(t);
    }
}

// Overwrites only the number at the end of the path, 000 to 001, or 999 to 1000. The old file
// stays open until the new one exists, so a failure can still be noted in it before tracing goes
// off.
void sslTraceFileRotate(sslTraceRecord *t)
{
    if (!t->path || !t->suffix) return;
    ++t->fileNumber;
    snprintf(t->suffix, kSuffixRoom, "%03d", t->fileNumber);
    FILE *next = x_Create(t->path);
    if (next) {
        if (t->file) fclose(t->file);
        t->file = next;
        return;
    }
    // Saved at once, since the calls below may change errno.
    const int err = errno;
    kravLog("%s: %s", t->path, strerror(err));
    if (t->file) {
        fprintf(t->file, "\n%s: failed to open (%s)\n", t->path, strerror(err));
        fflush(t->file);
        fclose(t->file);
        t->file = nullptr;
    }
    x_Off(t);
}

void sslTraceCB(void *user, const char *tag, int32_t level, const char *fmt, ...)
{
    sslTraceRecord *t = static_cast<sslTraceRecord *>(user);
    // Tested without the mutex, so an unwanted message costs no lock; the level is tested again
    // below because opening or rotating may switch tracing off.
    if (!t || t->level <= 0 || level > t->level || !fmt) return;
    if (!tag) tag = "???";
    pthread_mutex_lock(&t->mutex);
    const pid_t pid = getpid();
    if (pid != t->pid) {
        t->pid = pid;
        sslTraceFileInit(t);
    } else if (t->written >= t->sizeMax) {
        t->written = 0;
        sslTraceFileRotate(t);
    }
    if (t->level > 0 && t->file) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        // The broken-down local time is reused within the same second; only the milliseconds are
        // fresh.
        if (tv.tv_sec != t->cachedSecond) {
            const time_t now = tv.tv_sec;
            localtime_r(&now, &t->cachedTm);
            t->cachedSecond = tv.tv_sec;
        }
        const struct tm &tm = t->cachedTm;
        const int n = fprintf(t->file, "%04d-%02d-%02dT%02d:%02d:%02d.%03d [%s] ", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), tag);
        if (n > 0) {
            t->written += static_cast<uint64_t>(n);
            va_list ap;
            va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            const int m = vfprintf(t->file, fmt, ap);
#pragma GCC diagnostic pop
            va_end(ap);
            if (m > 0) t->written += static_cast<uint64_t>(m);
            // Also leaves nothing buffered for a fork to copy, which the child would write again
            // when x_Release closes its inherited stream.
            fflush(t->file);
        }
    }
    pthread_mutex_unlock(&t->mutex);
}

// Takes the mutex so that a message being written finishes before its file is closed. The mutex
// itself is left for the record's owner to destroy.
void sslTraceStop(sslTraceRecord *t)
{
    pthread_mutex_lock(&t->mutex);
    x_Off(t);
    x_Release(t);
    pthread_mutex_unlock(&t->mutex);
}
