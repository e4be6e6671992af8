// The poll registry of the MainPoll thread.
#include "io/admio.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace marlposta {

namespace {
enum { kMaxEntries = 1024 };

struct FD_Entry {
    int          fd;           // -1: free
    short        events;
    int64_t      deadlineMs;   // -1: none
    Fiber       *fiber;        // woken, or
    FD_ReadyFunc func;         // called
    void        *arg;
};

// Fibers register from the MainService thread, the poll runs on the
// MainPoll thread: the table is guarded, and no callback runs under the
// lock.
wxtdMutexT    x_Lock;
int           x_Ready = 0;
FD_Entry      x_Entries[kMaxEntries];
int64_t       x_LastTimedCheck = 0;
// Interrupts the poll when a descriptor is registered while it waits, so
// that a new wait counts from its registration, not from the next pass.
int           x_WakeFd = -1;

void x_Interrupt(void)
{
    if (x_WakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(x_WakeFd, &one, sizeof one);
}

int64_t x_NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int x_Add(int fd, int direction, int32_t ticks, Fiber *fiber, FD_ReadyFunc func, void *arg)
{
    if (!x_Ready || fd < 0) return 0;
    int added = 0;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    for (FD_Entry &e : x_Entries) {
        if (e.fd >= 0) continue;
        e.fd = fd;
        e.events = direction == FD_DirWrite ? POLLOUT : POLLIN;
        e.deadlineMs = ticks < 0 ? -1 : x_NowMs() + static_cast<int64_t>(ticks) * 10;
        e.fiber = fiber;
        e.func = func;
        e.arg = arg;
        added = 1;
        break;
    }
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    if (added) x_Interrupt();
    return added;
}

// Takes the entry of the descriptor out of the table and serves it.
void x_Serve(int fd, short revents)
{
    Fiber *fiber = nullptr;
    FD_ReadyFunc func = nullptr;
    void *arg = nullptr;
    int found = 0;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    for (FD_Entry &e : x_Entries) {
        if (e.fd != fd) continue;
        fiber = e.fiber;
        func = e.func;
        arg = e.arg;
        e.fd = -1;
        found = 1;
        // A fiber is woken before the lock goes: once its step has cleared
        // its other waits, no wake-up of an earlier wait can reach it.
        if (fiber) Async_Wake(fiber);
        break;
    }
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    if (found && !fiber && func) func(fd, revents, arg);
}
}  // namespace

int Net_Init(void)
{
    if (x_Ready) return 1;
    wxtdMutex_NewF(&x_Lock, WXMM_COMMENT);
    for (FD_Entry &e : x_Entries) e.fd = -1;
    x_LastTimedCheck = x_NowMs();
    x_WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    x_Ready = 1;
    return 1;
}

void Net_ShutDown(void)
{
    if (!x_Ready) return;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    for (FD_Entry &e : x_Entries) {
        if (e.fd >= 0 && !e.fiber) close(e.fd);
        e.fd = -1;
    }
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    wxtdMutex_DeleteF(&x_Lock, WXMM_COMMENT);
    if (x_WakeFd >= 0) close(x_WakeFd);
    x_WakeFd = -1;
    x_Ready = 0;
}

int FD_BlockFiberOnFileF(Fiber *fiber, int fd, int direction, int32_t ticks)
{
    if (!fiber) return 0;
    // Blocked before it is listed: the poll may serve the entry at once,
    // and its wake-up must find the mark to clear.
    Async_BlockCurrentFiber();
    if (!x_Add(fd, direction, ticks, fiber, nullptr, nullptr)) {
        Async_Wake(fiber);
        return 0;
    }
    return 1;
}

int FD_BlockFiberOnTwoFilesF(Fiber *fiber, int fd1, int direction1, int fd2, int direction2, int32_t ticks)
{
    if (!fiber) return 0;
    // One block for both: a wake-up by the first must not be undone by
    // the listing of the second.
    Async_BlockCurrentFiber();
    const int one = x_Add(fd1, direction1, ticks, fiber, nullptr, nullptr);
    const int two = x_Add(fd2, direction2, ticks, fiber, nullptr, nullptr);
    if (!one && !two) {
        Async_Wake(fiber);
        return 0;
    }
    return 1;
}

int FD_AddHandler(int fd, int direction, int32_t ticks, FD_ReadyFunc func, void *arg)
{
    return func ? x_Add(fd, direction, ticks, nullptr, func, arg) : 0;
}

int FD_HasRoom(uint32_t reserve)
{
    if (!x_Ready) return 0;
    uint32_t free = 0;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    for (const FD_Entry &e : x_Entries)
        if (e.fd < 0 && ++free > reserve) break;
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    return free > reserve;
}

void FD_ClearFileBlock(int fd)
{
    if (!x_Ready) return;
    wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
    for (FD_Entry &e : x_Entries)
        if (e.fd == fd) e.fd = -1;
    wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
}

void FD_WaitForActivity(uint32_t ms)
{
    struct pollfd set[kMaxEntries + 1];
    nfds_t n = 0;
    if (x_WakeFd >= 0) {
        set[n].fd = x_WakeFd;
        set[n].events = POLLIN;
        set[n].revents = 0;
        ++n;
    }
    if (x_Ready) {
        wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
        for (const FD_Entry &e : x_Entries) {
            if (e.fd < 0) continue;
            set[n].fd = e.fd;
            set[n].events = e.events;
            set[n].revents = 0;
            ++n;
        }
        wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
    }
    // With nothing registered poll() is the MainPoll thread's sleep.
    int rc = poll(n ? set : nullptr, n, static_cast<int>(ms));
    if (rc <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (!set[i].revents) continue;
        if (set[i].fd == x_WakeFd) {
            uint64_t count;
            (void)!read(x_WakeFd, &count, sizeof count);
            continue;
        }
        x_Serve(set[i].fd, set[i].revents);
    }
}

void FD_CheckTimedEvents(void)
{
    if (!x_Ready) return;
    const int64_t now = x_NowMs();
    if (now - x_LastTimedCheck < 1000) return;
    x_LastTimedCheck = now;
    for (;;) {
        int due = -1;
        wxtdMutex_WaitForLockF(&x_Lock, WXMM_COMMENT);
        for (const FD_Entry &e : x_Entries)
            if (e.fd >= 0 && e.deadlineMs >= 0 && e.deadlineMs <= now) { due = e.fd; break; }
        wxtdMutex_UnlockF(&x_Lock, WXMM_COMMENT);
        if (due < 0) break;
        x_Serve(due, 0);
    }
}

}  // namespace marlposta
