// Registration of thread ids in the server's pid file, and the adoption of
// threads that the layer did not create (found in the process's task
// list).
#include "wxtd.h"
#include "wxtd_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The pid file lives in the shared temporary directory: neither the read
// nor the append follows a link planted in its place.
FILE *x_OpenPidFile(const char *path, int append)
{
    int flags = (append ? (O_WRONLY | O_APPEND) : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path, flags);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, append ? "a" : "r");
    if (!f) close(fd);
    return f;
}

// A thread of the task list that the layer already knows.
bool x_Known(int32_t osId)
{
    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
        if (!row) continue;
        uint32_t n = row->allocCount.load();
        if (n > row->maxCount) n = row->maxCount;
        for (uint32_t i = 0; i < n; ++i) {
            wxtdThreadT *t = &row->slots[i];
            if (t->started.load() && !t->exited.load() && t->osId.load() == osId) return true;
        }
    }
    return false;
}

int x_IsDirectory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Adopts the thread of the task list with the OS id as type 2.
void x_Adopt(int32_t osId)
{
    const int32_t foreign = wxtdProg()->foreign;
    wxtdTypeRowT *row = foreign ? wxtdThread_GetTypeRow(foreign) : nullptr;
    if (!row) return;
    wxtdThreadT *t = wxtdThread_Alloc(row);
    if (!t) return;   // every Foreign slot is in use
    t->entry = nullptr;
    t->arg = nullptr;
    wxtdThread_InitThread(row, t, foreign, wxtdCompForeign);
    t->osId.store(osId);
    wxtdCondition_WaitForLockF(&t->startCond, WXMM_COMMENT);
    t->flags.fetch_or(wxtdFlagStartReq | wxtdFlagCreated);
    t->flags.fetch_and(~wxtdFlagReserved);
    wxtdThread_ForeignMain(t, osId);
    wxtdThread_StatsThreadId(t);
    wxtdThread_BeginExecF(t, WXMM_COMMENT);
    wxtdCondition_UnlockF(&t->startCond, WXMM_COMMENT);
}
}  // namespace

int wxtdRegisterThreadPID(int32_t pid, int *added)
{
    if (added) *added = 0;
    if (g_ServPrefs.flags & ServPrefsFlagKrav) return 1;
    if (pid == 0) pid = wxtdGettid();
    // The configured pid-file path is copied into the server preferences
    // by the start-up; without one there is nothing to register.
    const char *path = std::atomic_ref<char *>(g_ServPrefs.serverPidFile).load(std::memory_order_acquire);
    if (!path || !*path) return 1;

    int result = 1;
    wxtdMutex_WaitForLockF(&pidLock, WXMM_COMMENT);
    FILE *f = x_OpenPidFile(path, 0);
    if (!f) {
        wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
        return 0;
    }
    int value = 0;
    bool found = false;
    if (fscanf(f, "%d", &value) == 1) {
        if (value == pid) {
            found = true;
        } else if (fscanf(f, "%d", &value) == 1) {   // the port behind the process id
            while (fscanf(f, "%d", &value) == 1)
                if (value == pid) { found = true; break; }
        }
    }
    fclose(f);
    if (!found) {
        f = x_OpenPidFile(path, 1);
        if (f) {
            if (added) *added = 1;
            int n = fprintf(f, "%d\n", static_cast<int>(pid));
            if (fclose(f) != 0 || n <= 0) result = 0;
        }
    }
    wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
    return result;
}

void wxtdThread_RegisterForeignThreads(void)
{
    if (!wxtdProg()->foreign || !wxtdThread_GetTypeRow(wxtdProg()->foreign)) return;
    const int32_t self = wxtdGettid();
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    DirScanT scan;
    memset(&scan, 0, sizeof scan);
    scan.flags = DIRSCAN_INIT | DIRSCAN_CTX;
    scan.pCtx = ctx;
    // The task list names every thread of the process by its kernel id.
    if (Platform_DirScan(&scan, "/proc/self/task", nullptr, x_IsDirectory) == 0) {
        for (uint32_t i = scan.nEntries; i-- > 0;) {
            const char *p = scan.pEntries[i].pPath;
            const char *base = strrchr(p, '/');
            base = base ? base + 1 : p;
            if (*base < '0' || *base > '9') continue;
            long id = strtol(base, nullptr, 10);
            if (id <= 0 || id > INT32_MAX || id == self) continue;
            if (x_Known(static_cast<int32_t>(id))) continue;
            x_Adopt(static_cast<int32_t>(id));
        }
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
