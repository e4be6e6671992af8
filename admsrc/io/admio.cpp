// The poll registry of the MainPoll thread: one poll() set for the whole
// process, where the cache server's NetUser threads each have an event port.
#include "io/admio.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "fiber/async.h"
#include "http/admhttp.h"
#include "memmgr/admmm.h"

namespace marlposta {

FD_Entry      *arr = nullptr;
struct pollfd *poll_fds = nullptr;
int32_t        poll_fds_count = 0;
FD_ChangeList  fds_delta = {nullptr, 0, 0};
FD_ChangeList  fds_delta_backup = {nullptr, 0, 0};
FD_ChangeList  fds_delta_temp = {nullptr, 0, 0};
int32_t        fds_delta_size = 0;
wxtdMutexT     gFDMtx;
int32_t        gFDFiberCount = 0;
std::atomic<int32_t> gInBlockedPoll{0};
uint32_t       nStartTime = 0;
int32_t        nNow = 0, nPrev = 0;
uint32_t       realMaxDescriptorCount_x = 0;
uint32_t       FDArr_Size = 0;

namespace {
// The accept queue: the listening descriptors, one allocated i32 each.
struct x_AcceptQueueT {
    int32_t  **items;
    uint32_t   count, size;
    wxtdMutexT lock;
};
x_AcceptQueueT acceptfd = {nullptr, 0, 0, {}};
int x_MutexesMade = 0;

// The MainPoll thread's wake-up: a change queued while it waits in poll()
// is applied at once.  An eventfd rather than a signal: a wake-up sent
// between the swap of the lists and the entry into poll() is not lost.
int x_WakeFd = -1;
// Set by the first change queued since the last swap, so that a burst of
// changes costs one wake-up.
std::atomic<int32_t> x_WakeOwed{0};

void *x_Alloc(size_t bytes)
{
    return wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(bytes), &initValZero_wxmmg, WXMM_COMMENT);
}

void x_Interrupt(void)
{
    if (x_WakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(x_WakeFd, &one, sizeof one);
}

// Appends a change to the pending list (gFDMtx held).  The list grows
// rather than overflow when more changes come between two passes than it
// has room for.
int x_Queue(int32_t fd, int32_t events, uint8_t modifyOnly)
{
    if (fds_delta.count == fds_delta.size) {
        const int32_t grown = fds_delta.size * 2;
        auto *c = static_cast<FD_Change *>(x_Alloc(sizeof(FD_Change) * static_cast<size_t>(grown)));
        if (!c) return 0;
        memcpy(c, fds_delta.changes, sizeof(FD_Change) * static_cast<size_t>(fds_delta.count));
        wxmmFreeF(fds_delta.changes, WXMM_COMMENT);
        fds_delta.changes = c;
        fds_delta.size = grown;
        if (grown > fds_delta_size) fds_delta_size = grown;
    }
    fds_delta.changes[fds_delta.count++] = {fd, events, modifyOnly};
    if (gInBlockedPoll.load() && !x_WakeOwed.exchange(1)) x_Interrupt();
    return 1;
}

int x_InTable(int32_t fd) { return arr && fd >= 0 && static_cast<uint32_t>(fd) < FDArr_Size; }

// Applies the list on the MainPoll thread.  A removal of a descriptor
// that is not in the set and an addition of one that already is (a wait
// renewed before its removal was queued) are made harmless: the set never
// holds a descriptor twice.
void x_Apply(FD_ChangeList *list)
{
    for (int32_t i = 0; i < list->count; ++i) {
        const FD_Change &c = list->changes[i];
        if (!x_InTable(c.fd)) continue;
        FD_Entry *e = &arr[c.fd];
        if (c.modifyOnly || (c.events >= 0 && e->pos >= 0)) {
            if (e->pos >= 0) poll_fds[e->pos].events = static_cast<short>(c.events);
        } else if (c.events < 0) {
            const int32_t p = e->pos;
            if (p < 0) continue;
            const int32_t last = --poll_fds_count;
            if (p != last) {
                poll_fds[p] = poll_fds[last];
                arr[poll_fds[p].fd].pos = p;
            }
            poll_fds[last] = {-1, 0, 0};
            e->pos = -1;
        } else {
            const int32_t p = poll_fds_count++;
            poll_fds[p] = {c.fd, static_cast<short>(c.events), 0};
            e->pos = p;
        }
    }
    list->count = 0;
}

// Wakes the entry's fiber (gFDMtx held).
void x_WakeEntry(FD_Entry *e)
{
    Fiber *f = e->fiber;
    (void)x_Queue(e->fd, -1, 0);
    --gFDFiberCount;
    e->fiber = nullptr;
    Async_Wake(f);
}
}  // namespace

int32_t x_GetTime(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const uint32_t sec = static_cast<uint32_t>(tv.tv_sec);
    // A clock set back restarts the count: deadlines fire late, never early.
    if (sec < nStartTime) nStartTime = sec;
    return static_cast<int32_t>((sec - nStartTime) * 100u + static_cast<uint32_t>(tv.tv_usec) / 10000u);
}

int FD_Init(void)
{
    if (arr) return 1;
    acceptfd.items = nullptr;
    acceptfd.count = acceptfd.size = 0;
    nStartTime = static_cast<uint32_t>(time(nullptr));
    if (!x_MutexesMade) {
        wxtdMutex_NewF(&acceptfd.lock, WXMM_COMMENT);
        wxtdMutex_NewF(&gFDMtx, WXMM_COMMENT);
        x_MutexesMade = 1;
    }
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    realMaxDescriptorCount_x = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20) ? (1u << 20)
                                                                                        : static_cast<uint32_t>(rl.rlim_cur);
    FDArr_Size = realMaxDescriptorCount_x + FD_Slack;
    arr = static_cast<FD_Entry *>(x_Alloc(sizeof(FD_Entry) * FDArr_Size));
    poll_fds = static_cast<struct pollfd *>(x_Alloc(sizeof(struct pollfd) * FDArr_Size));
    fds_delta.changes = static_cast<FD_Change *>(x_Alloc(sizeof(FD_Change) * FDArr_Size));
    fds_delta_backup.changes = static_cast<FD_Change *>(x_Alloc(sizeof(FD_Change) * FDArr_Size));
    if (!arr || !poll_fds || !fds_delta.changes || !fds_delta_backup.changes) {
        FD_ShutDown();
        return 0;
    }
    fds_delta.size = fds_delta_backup.size = fds_delta_size = static_cast<int32_t>(FDArr_Size);
    fds_delta.count = fds_delta_backup.count = 0;
    for (uint32_t i = 0; i < FDArr_Size; ++i) {
        arr[i].fd = static_cast<int32_t>(i);
        arr[i].pos = -1;
        poll_fds[i] = {-1, 0, 0};
    }
    poll_fds_count = 0;
    gFDFiberCount = 0;
    nNow = nPrev = x_GetTime();
    x_WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (x_InTable(x_WakeFd)) {
        // The wake-up descriptor stays in the first slot: removals only
        // ever move the last record into a freed one.
        poll_fds[0] = {x_WakeFd, POLLIN, 0};
        arr[x_WakeFd].pos = 0;
        poll_fds_count = 1;
    }
    return 1;
}

void FD_ShutDown(void)
{
    // Called once the MainPoll and MainService threads have ended; a
    // fiber aborted later finds no table and leaves it alone.
    FD_Entry *a = arr;
    arr = nullptr;
    if (x_MutexesMade) {
        // The elements left belong to listeners never stopped.
        for (uint32_t i = 0; i < acceptfd.count; ++i) wxmmFreeF(acceptfd.items[i], WXMM_COMMENT);
        if (acceptfd.items) wxmmFreeF(acceptfd.items, WXMM_COMMENT);
        acceptfd.items = nullptr;
        acceptfd.count = acceptfd.size = 0;
        wxtdMutex_DeleteF(&acceptfd.lock, WXMM_COMMENT);
        wxtdMutex_DeleteF(&gFDMtx, WXMM_COMMENT);
        x_MutexesMade = 0;
    }
    if (x_WakeFd >= 0) close(x_WakeFd);
    x_WakeFd = -1;
    if (a) wxmmFreeF(a, WXMM_COMMENT);
    if (poll_fds) wxmmFreeF(poll_fds, WXMM_COMMENT);
    if (fds_delta.changes) wxmmFreeF(fds_delta.changes, WXMM_COMMENT);
    if (fds_delta_backup.changes) wxmmFreeF(fds_delta_backup.changes, WXMM_COMMENT);
    poll_fds = nullptr;
    fds_delta = fds_delta_backup = {nullptr, 0, 0};
    poll_fds_count = 0;
}

void FD_WaitForActivity(int32_t ms)
{
    if (!arr) return;
    if (ms < 0 || ms > FD_MaxWaitMs) ms = FD_MaxWaitMs;
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    fds_delta_temp = fds_delta;
    fds_delta = fds_delta_backup;
    fds_delta_backup = fds_delta_temp;
    x_WakeOwed.store(0);
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
    x_Apply(&fds_delta_backup);

    gInBlockedPoll.store(1);
    // A change queued after the swap and before the flag was seen set
    // would wait for the next pass: take it now.
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    const int pending = fds_delta.count > 0;
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
    int n = poll(poll_fds, static_cast<nfds_t>(poll_fds_count), pending ? 0 : ms);
    gInBlockedPoll.store(0);
    if (n > 0) {
        if (x_WakeFd >= 0 && poll_fds[0].fd == x_WakeFd && poll_fds[0].revents) {
            uint64_t count;
            (void)!read(x_WakeFd, &count, sizeof count);
            --n;
        }
        // Ready listening sockets first; the queue's lock is held while
        // they are served, so listeners open and close between passes.
        if (n > 0) {
            wxtdMutex_WaitForLockF(&acceptfd.lock, WXMM_COMMENT);
            for (uint32_t i = 0; i < acceptfd.count && n > 0; ++i)
                if (FD_QueueProcessNewConnections(acceptfd.items[i])) --n;
            wxtdMutex_UnlockF(&acceptfd.lock, WXMM_COMMENT);
        }
        if (n > 0) {
            wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
            for (int32_t i = 0; i < poll_fds_count && n > 0; ++i) {
                const struct pollfd &p = poll_fds[i];
                if (!x_InTable(p.fd) || !(p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL))) continue;
                FD_Entry *e = &arr[p.fd];
                if (!e->fiber) continue;
                x_WakeEntry(e);
                --n;
            }
            wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
        }
        Async_ResumeMainService();
    }
    HTTP_CheckConnectCount();
}

int FD_CheckTimedEvents(void)
{
    if (!arr) return 0;
    const int32_t now = x_GetTime();
    nNow = now;
    if (static_cast<uint32_t>(now - nPrev) < static_cast<uint32_t>(FD_SweepTicks)) return 0;
    nPrev = now;
    int fired = 0;
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    int32_t k = gFDFiberCount;
    for (int32_t i = 0; k > 0 && i < poll_fds_count; ++i) {
        const int32_t fd = poll_fds[i].fd;
        if (!x_InTable(fd)) continue;
        FD_Entry *e = &arr[fd];
        if (!e->fiber) continue;
        --k;
        if (e->noDeadline || e->deadline - nNow >= 0) continue;
        e->timedOut = 1;
        x_WakeEntry(e);
        fired = 1;
    }
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
    return fired;
}

namespace {
// Lists the fiber as waiting on the descriptor; the caller has marked it
// blocked.  0 when it could not be listed.
int x_Register(Fiber *fiber, int32_t fd, int32_t direction, int32_t ticks)
{
    if (!fiber || !x_InTable(fd)) return 0;
    const int32_t events = direction == FD_DirWrite ? POLLOUT : POLLIN;
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    FD_Entry *e = &arr[fd];
    const int renewed = e->fiber != nullptr;
    if (!renewed) ++gFDFiberCount;
    e->fiber = fiber;
    e->fd = fd;
    e->noDeadline = ticks < 0 ? 1 : 0;
    if (ticks >= 0) e->deadline = ticks + x_GetTime();
    e->timedOut = 0;
    // An addition of a descriptor still in the set (a wait renewed before
    // its removal) becomes a change of its events when it is applied.
    const int queued = x_Queue(fd, events, 0);
    if (!queued && !renewed) {
        e->fiber = nullptr;
        --gFDFiberCount;
    }
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
    return queued || renewed;
}
}  // namespace

int FD_BlockFiberOnFileF(Fiber *fiber, int32_t fd, int32_t direction, int32_t ticks)
{
    if (!fiber || !x_InTable(fd)) return 0;
    // Blocked before it is listed: the poll may serve the entry at once,
    // and its wake-up must find the mark to clear.
    if (fiber == Async_GetCurrentFiber()) Async_BlockCurrentFiber();
    if (!x_Register(fiber, fd, direction, ticks)) {
        Async_Wake(fiber);
        return 0;
    }
    return 1;
}

int FD_BlockFiberOnTwoFilesF(Fiber *fiber, int32_t fd1, int32_t direction1, int32_t fd2, int32_t direction2,
                             int32_t ticks)
{
    if (!fiber) return 0;
    // One mark for both: a wake-up by the first, which may come before the
    // second is listed, must not be undone by the listing of the second.
    if (fiber == Async_GetCurrentFiber()) Async_BlockCurrentFiber();
    const int one = x_Register(fiber, fd1, direction1, ticks);
    const int two = x_Register(fiber, fd2, direction2, ticks);
    if (!one && !two) {
        Async_Wake(fiber);
        return 0;
    }
    return 1;
}

void FD_ClearFileBlock(int32_t fd)
{
    if (!x_InTable(fd) || !arr[fd].fiber) return;
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    FD_Entry *e = &arr[fd];
    if (e->fiber) {
        (void)x_Queue(fd, -1, 0);
        e->fiber = nullptr;
        --gFDFiberCount;
    }
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
}

uint32_t FD_TimedOut(int32_t fd) { return x_InTable(fd) ? arr[fd].timedOut : 0; }

void FD_SetSocketToCheck(int32_t fd, int32_t mode)
{
    if (!x_InTable(fd)) return;
    wxtdMutex_WaitForLockF(&gFDMtx, WXMM_COMMENT);
    if (mode == FD_CheckPause) {
        (void)x_Queue(fd, 0, 1);
    } else if (mode & FD_CheckResume) {
        (void)x_Queue(fd, POLLIN, 1);
    } else if (mode & FD_CheckWrite) {
        (void)x_Queue(fd, POLLOUT, 1);
    } else if (mode & FD_CheckListen) {
        (void)x_Queue(fd, POLLIN, 0);
        auto *element = static_cast<int32_t *>(x_Alloc(sizeof(int32_t)));
        wxtdMutex_WaitForLockF(&acceptfd.lock, WXMM_COMMENT);
        if (element && acceptfd.count == acceptfd.size) {
            const uint32_t grown = acceptfd.size ? acceptfd.size * 2 : 4;
            auto **items = static_cast<int32_t **>(x_Alloc(sizeof(int32_t *) * grown));
            if (items && acceptfd.items) memcpy(items, acceptfd.items, sizeof(int32_t *) * acceptfd.count);
            if (items) {
                if (acceptfd.items) wxmmFreeF(acceptfd.items, WXMM_COMMENT);
                acceptfd.items = items;
                acceptfd.size = grown;
            }
        }
        if (element && acceptfd.count < acceptfd.size) {
            *element = fd;
            acceptfd.items[acceptfd.count++] = element;
        } else if (element) {
            wxmmFreeF(element, WXMM_COMMENT);
        }
        wxtdMutex_UnlockF(&acceptfd.lock, WXMM_COMMENT);
    } else if (mode & FD_CheckStopListen) {
        (void)x_Queue(fd, -1, 0);
        wxtdMutex_WaitForLockF(&acceptfd.lock, WXMM_COMMENT);
        for (uint32_t i = 0; i < acceptfd.count; ++i) {
            if (!FD_AcceptFDCompareFunction(acceptfd.items[i], &fd)) continue;
            wxmmFreeF(acceptfd.items[i], WXMM_COMMENT);
            acceptfd.items[i] = acceptfd.items[--acceptfd.count];
            break;
        }
        wxtdMutex_UnlockF(&acceptfd.lock, WXMM_COMMENT);
    }
    wxtdMutex_UnlockF(&gFDMtx, WXMM_COMMENT);
}

int FD_QueueProcessNewConnections(const int32_t *element)
{
    const int32_t fd = *element;
    if (!x_InTable(fd)) return 0;
    const int32_t p = arr[fd].pos;
    if (p < 0 || !(poll_fds[p].revents & POLLIN)) return 0;
    (void)HTTP_Serve(fd);
    return 1;
}

int FD_AcceptFDCompareFunction(const int32_t *a, const int32_t *b) { return *a == *b ? 1 : 0; }

}  // namespace marlposta
