// Access-log lines of threads other than the MainService thread: each such
// thread appends its whole lines to a ring of its own (one writer, the
// thread; one reader, the drain on the MainService thread), and the drain
// moves them, whole and in the ring's order, into the logs' line buffers,
// which the MainService thread alone writes and flushes.
//
// A record in a ring is its head (the log, the line's length) and the
// line, padded to a whole number of heads; a record that would cross the ring's end is
// preceded by a filler head that sends the reader back to the start.  The
// writer publishes a record by a release store of its head position after
// the bytes; the reader gives the room back by a release store of its
// tail position after it has copied them.
//
// A line that finds no room is never dropped: the caller that cannot
// wait for the drain reserves its lines' room first (wxlgThreadLineReserve,
// with the line's upper bound) and is refused before it serves anything.
// The reservations are added to the room in use, so an append made under
// one always fits: the room used plus every open reservation never passes
// the ring, and an append takes at most what its reservation holds.
//
// A ring and the thread's line scratch come from a memory context that
// the thread creates for itself on its first line; the contexts are freed
// whole once the threads have stopped (wxlgThreadLinesRelease).
#include "wxlg.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace {

constexpr uint32_t kRings = 32;
// Room for the lines of a few ticks of a thread's hits between drains; a
// test may make it smaller (MARLPOST_ACCESS_LOG_RING_BYTES) to see it fill.
constexpr uint64_t kRingBytesDefault = 1u << 20;
constexpr uint64_t kRingBytesMin = 4096;

struct x_HeadT {
    LogFileInfo *log;    // null: filler up to the ring's end
    uint64_t     len;    // the line's bytes
};
static_assert(sizeof(x_HeadT) == 16, "a head is two words");
static_assert(kRingBytesDefault % sizeof(x_HeadT) == 0, "the ring is whole heads long");

struct alignas(64) x_RingT {
    std::atomic<uint64_t> head{0};          // bytes ever written (the writer's)
    char                  pad1[56] = {};
    std::atomic<uint64_t> tail{0};          // bytes ever read (the reader's)
    char                  pad2[56] = {};
    std::atomic<char *>   data{nullptr};    // null until the thread's first line
    std::atomic<uint64_t> reserved{0};      // room promised to lines not yet appended
    wxmmCtx              *memCtx = nullptr; // the thread's own context
    wxlgLineScratchT      scratch = {};
};

// Constant-initialized: no start-up code writes the rings' heads.
constinit x_RingT               s_rings[kRings];
constinit wxtdSlotSetT           s_ringSet = WXTD_SLOTS_INIT;
constinit std::atomic<int>      s_on{0};
constinit std::atomic<int>      s_fiberOn{0};
// Set before the first ring is made and not changed while rings live.
constinit uint64_t              s_ringBytes = kRingBytesDefault;
wxtdMutexT            s_drainMutex;   // one drain at a time
int                   s_mutexMade = 0;
thread_local wxtdSlotMemoT t_ring = {0, kRings};

// Records are whole heads long, so that the room left at the ring's end
// always takes at least a filler head.
uint64_t x_Pad(uint64_t n) { return (n + sizeof(x_HeadT) - 1) & ~uint64_t{sizeof(x_HeadT) - 1}; }

x_RingT *x_OwnRing(void)
{
    int claimed = 0;
    const uint32_t ring = wxtdSlotOfThread(&s_ringSet, kRings, &t_ring, &claimed);
    if (ring >= kRings) return nullptr;
    x_RingT *r = &s_rings[ring];
    if (claimed) {
        r->memCtx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
        memset(&r->scratch, 0, sizeof r->scratch);
        r->scratch.memCtx = r->memCtx;
        char *d = r->memCtx
                      ? static_cast<char *>(wxmmMallocF(r->memCtx, static_cast<int32_t>(s_ringBytes), nullptr, WXMM_COMMENT))
                      : nullptr;
        r->data.store(d, std::memory_order_release);
    }
    return r->data.load(std::memory_order_relaxed) ? r : nullptr;
}

// Moves a ring's records into their logs' buffers.  The log whose buffer
// had no room for a line, or null when the ring was emptied.
LogFileInfo *x_DrainRing(x_RingT *r)
{
    char *d = r->data.load(std::memory_order_acquire);
    if (!d) return nullptr;
    const uint64_t head = r->head.load(std::memory_order_acquire);
    uint64_t tail = r->tail.load(std::memory_order_relaxed);
    LogFileInfo *blocked = nullptr;
    while (tail < head) {
        const uint64_t at = tail % s_ringBytes;
        x_HeadT h;
        memcpy(&h, d + at, sizeof h);
        if (!h.log) {
            tail += s_ringBytes - at;
            continue;
        }
        // A log whose file takes no lines drops them, as LOG_LogRequest
        // does on the MainService thread.
        const int rc = wxlgLogFileTakesLines(h.log)
                           ? wxlgWriteLogLine(&h.log->logBuf, d + at + sizeof h, static_cast<uint32_t>(h.len), h.log->file)
                           : 3;
        if (rc == 1) {
            // Its buffer waits for the file: the line stays first in line.
            blocked = h.log;
            break;
        }
        tail += sizeof h + x_Pad(h.len);
    }
    r->tail.store(tail, std::memory_order_release);
    return blocked;
}

// One pass over every ring; the log a line waits for, or null.
LogFileInfo *x_DrainAll(void)
{
    LogFileInfo *blocked = nullptr;
    const uint32_t used = wxtdSlotsClaimed(&s_ringSet, kRings);
    wxtdMutex_WaitForLockF(&s_drainMutex, WXMM_COMMENT);
    for (uint32_t i = 0; i < used; ++i) {
        LogFileInfo *b = x_DrainRing(&s_rings[i]);
        if (b && !blocked) blocked = b;
    }
    wxtdMutex_UnlockF(&s_drainMutex, WXMM_COMMENT);
    return blocked;
}

struct x_DrainFiberBlkT {
    Fiber fiber;
};

void x_FreeDrainFiber(Fiber *f)
{
    s_fiberOn.store(0, std::memory_order_release);
    wxmmFreeF(f, WXMM_COMMENT);
}

// One drain a statistics tick; the logs' own flush rules then apply.
int32_t x_DrainFiberFunc(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT || !s_on.load(std::memory_order_acquire)) return ASYNC_STATE_DONE;
    (void)wxlgDrainThreadLines();
    FiberSynch_BlockTimedFiber(1);
    return 1;
}

}  // namespace

void wxlgThreadLinesStartUp(void)
{
    if (wxtdSlotsClaimed(&s_ringSet, kRings) == 0) {
        uint64_t bytes = kRingBytesDefault;
        if (const char *v = getenv("MARLPOST_ACCESS_LOG_RING_BYTES")) {
            const unsigned long long n = strtoull(v, nullptr, 10);
            if (n) bytes = n < kRingBytesMin ? kRingBytesMin : n > kRingBytesDefault ? kRingBytesDefault : n;
        }
        s_ringBytes = bytes & ~uint64_t{sizeof(x_HeadT) - 1};
    }
    if (!s_mutexMade) {
        wxtdMutex_NewF(&s_drainMutex, WXMM_COMMENT);
        s_mutexMade = 1;
    }
    s_on.store(1, std::memory_order_release);
}

int wxlgThreadLinesOn(void) { return s_on.load(std::memory_order_acquire); }

int wxlgThreadLineAppend(LogFileInfo *log, const char *line, uint32_t len)
{
    if (!log || !s_on.load(std::memory_order_acquire) || wxtdThread_bInMainServiceThread()) return -1;
    x_RingT *r = x_OwnRing();
    // A thread beyond the rings, or one whose ring could not be made,
    // has nowhere to put its line whole: it tells its caller so.
    if (!r) return 0;
    const uint64_t need = sizeof(x_HeadT) + x_Pad(len);
    if (need > s_ringBytes / 2) return 0;
    char *d = r->data.load(std::memory_order_relaxed);
    uint64_t head = r->head.load(std::memory_order_relaxed);
    const uint64_t tail = r->tail.load(std::memory_order_acquire);
    const uint64_t at = head % s_ringBytes;
    const uint64_t filler = at + need > s_ringBytes ? s_ringBytes - at : 0;
    if (head + filler + need - tail > s_ringBytes) return 0;
    if (filler) {
        const x_HeadT f = {nullptr, 0};
        memcpy(d + at, &f, sizeof f);
        head += filler;
    }
    const x_HeadT h = {log, len};
    char *p = d + head % s_ringBytes;
    memcpy(p, &h, sizeof h);
    memcpy(p + sizeof h, line, len);
    r->head.store(head + need, std::memory_order_release);
    return 1;
}

uint64_t wxlgThreadLineNeed(uint32_t len)
{
    // The record, and the filler a record may need before it (shorter
    // than the record, or it would have fitted at the ring's end).
    return 2 * (sizeof(x_HeadT) + x_Pad(len));
}

int wxlgThreadLineReserve(uint64_t bytes, uint32_t *ring)
{
    *ring = kRings;
    if (!s_on.load(std::memory_order_acquire) || wxtdThread_bInMainServiceThread()) return -1;
    x_RingT *r = x_OwnRing();
    if (!r) return 0;
    const uint64_t head = r->head.load(std::memory_order_relaxed);
    const uint64_t tail = r->tail.load(std::memory_order_acquire);
    const uint64_t held = r->reserved.load(std::memory_order_relaxed);
    if (head - tail + held + bytes > s_ringBytes) return 0;
    r->reserved.store(held + bytes, std::memory_order_relaxed);
    *ring = static_cast<uint32_t>(r - s_rings);
    return 1;
}

void wxlgThreadLineUnreserve(uint32_t ring, uint64_t bytes)
{
    if (ring >= kRings) return;
    x_RingT *r = &s_rings[ring];
    const uint64_t held = r->reserved.load(std::memory_order_relaxed);
    if (held < bytes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, held, wxdgasrt64, bytes, wxdgasrtEnd);
        r->reserved.store(0, std::memory_order_relaxed);
        return;
    }
    r->reserved.store(held - bytes, std::memory_order_relaxed);
}

int wxlgDrainThreadLines(void)
{
    if (!s_mutexMade) return 1;
    return x_DrainAll() ? 0 : 1;
}

void wxlgDrainThreadLinesBlocking(void)
{
    if (!s_mutexMade) return;
    // Each pass either empties the rings or writes out the buffer a line
    // waited for (a blocking write that ends, bounded in time), so the
    // loop ends.
    for (;;) {
        LogFileInfo *blocked = x_DrainAll();
        if (!blocked) return;
        wxlgBWriteLogBuf(&blocked->logBuf, blocked->file);
    }
}

void wxlgStartLineDrainFiber(void)
{
    if (s_fiberOn.exchange(1, std::memory_order_acq_rel)) return;
    auto *blk = static_cast<x_DrainFiberBlkT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(x_DrainFiberBlkT), &initValZero_wxmmg, WXMM_COMMENT));
    Async_StartFiberWithFreeFunc(FiberTypeAccessLogFlush, x_DrainFiberFunc, &blk->fiber, nullptr, x_FreeDrainFiber,
                                 nullptr);
}

wxlgLineScratchT *wxlgThreadLineScratch(void)
{
    if (!s_on.load(std::memory_order_acquire) || wxtdThread_bInMainServiceThread()) return nullptr;
    x_RingT *r = x_OwnRing();
    return r ? &r->scratch : nullptr;
}

void wxlgThreadLinesRelease(void)
{
    if (!s_mutexMade) return;
    wxlgDrainThreadLinesBlocking();
    s_on.store(0, std::memory_order_release);
    const uint32_t used = wxtdSlotsClaimed(&s_ringSet, kRings);
    for (uint32_t i = 0; i < used; ++i) {
        x_RingT *r = &s_rings[i];
        r->data.store(nullptr, std::memory_order_release);
        if (r->memCtx) wxmmFreeCtxF(r->memCtx, 0, WXMM_COMMENT);
        r->memCtx = nullptr;
        memset(&r->scratch, 0, sizeof r->scratch);
        r->head.store(0, std::memory_order_relaxed);
        r->tail.store(0, std::memory_order_relaxed);
        r->reserved.store(0, std::memory_order_relaxed);
    }
    wxtdSlotsReset(&s_ringSet);
}
