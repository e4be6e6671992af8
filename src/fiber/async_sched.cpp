// The fiber scheduler: fiber records and their frames, starting, nesting
// and ending fibers, and the round-robin loop of the MainService thread.
#include "async.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <sched.h>
#include <type_traits>

#include "async_int.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

std::atomic<Fiber *> ptiFibers{nullptr};
Fiber *ptiCurrent = nullptr;
Fiber *ptiNext = nullptr;
// The fiber whose turn is running (ptiCurrent also names a fiber whose
// frames are being aborted).
static Fiber *x_pTurnFiber = nullptr;
// Set on the scheduler loop's thread while a turn runs: that thread is the
// only one that writes x_pTurnFiber, so it may read it without the list
// mutex.
static thread_local int x_OnScheduler = 0;
// Asked by a step that gave up the thread of its own accord (a long
// transformation between two of its pieces): the fiber's turn ends after
// that step, whatever is left of its quota.
static thread_local int x_TurnEndAsked = 0;
static std::atomic<AsyncPassHookFn> x_PassHook{nullptr};
std::atomic<uint8_t> bTerminateAll{0};
std::atomic<uint8_t> bTerminateCurrent{0};
std::atomic<uint8_t> bStopProcessing{0};
wxmmCtx *pgFiberSimulatedStackCtx = nullptr;
wxtdMutexT gFiberListSlock;

namespace {

constexpr uint32_t kScratchSegSize = 65536;

// ---------------------------------------------------------------------------
// The ready queue
//
// Every listed fiber that is neither blocked nor having its turn waits on
// the ready queue; the blocked mark puts it there and takes it off.  The
// next turn goes to the fiber nearest the head among those after the last
// fiber that had a turn (the cursor), and when there is none, to the
// runnable fiber nearest the head: a round-robin walk of the list that
// skips blocked fibers without looking at them.  Each queued fiber carries
// the round of turns it belongs to (the current round when it lies after
// the cursor, the next one otherwise), so the queue is one heap ordered by
// round and then by list place.  Guarded by the list mutex, as are the
// cursor, the round and x_pTurnFiber (written only on the MainService
// thread, read there freely).

enum : int32_t { kRunUnlisted = 0, kRunListed = 1, kRunQueued = 2 };

static_assert(std::is_standard_layout_v<Fiber>, "the blocked mark finds its fiber by its offset");

std::atomic<int> x_ReadyInited{0};
uint64_t x_ReadyRound = 0;            // the round of the turn last given
uint64_t x_ReadyCursor = UINT64_MAX;  // list place of the fiber that had it
uint64_t x_NextSeq = 0;               // list place of the next fiber started

// The queue is a four-way heap in one array of entries that carry their
// keys, so that ordering the queue reads the array and not the fiber
// records; each queued fiber knows its slot.  The array has room for every
// listed fiber (grown as fibers start), so queueing never allocates.
struct ReadyEnt {
    uint64_t round;   // the round of turns it is queued for
    uint64_t seq;     // its list place: the higher, the nearer the head
    Fiber   *f;
};
ReadyEnt *x_Heap = nullptr;
uint32_t  x_HeapLen = 0;
uint32_t  x_HeapCap = 0;
uint32_t  x_Listed = 0;    // listed fibers, which the array must hold

// Whether a's turn comes before b's.
inline bool x_Before(const ReadyEnt &a, const ReadyEnt &b)
{
    if (a.round != b.round) return a.round < b.round;
    return a.seq > b.seq;
}

inline void x_HeapPut(uint32_t i, const ReadyEnt &e)
{
    x_Heap[i] = e;
    e.f->readySlot = i;
}

void x_SiftUp(uint32_t i, ReadyEnt e)
{
    while (i > 0) {
        uint32_t parent = (i - 1) / 4;
        if (!x_Before(e, x_Heap[parent])) break;
        x_HeapPut(i, x_Heap[parent]);
        i = parent;
    }
    x_HeapPut(i, e);
}

void x_SiftDown(uint32_t i, ReadyEnt e)
{
    for (;;) {
        uint32_t first = 4 * i + 1;
        if (first >= x_HeapLen) break;
        uint32_t last = first + 4 < x_HeapLen ? first + 4 : x_HeapLen;
        uint32_t best = first;
        for (uint32_t c = first + 1; c < last; ++c)
            if (x_Before(x_Heap[c], x_Heap[best])) best = c;
        if (!x_Before(x_Heap[best], e)) break;
        x_HeapPut(i, x_Heap[best]);
        i = best;
    }
    x_HeapPut(i, e);
}

// Takes the entry at slot i out.
void x_HeapTake(uint32_t i)
{
    ReadyEnt moved = x_Heap[--x_HeapLen];
    if (i == x_HeapLen) return;
    if (i > 0 && x_Before(moved, x_Heap[(i - 1) / 4])) x_SiftUp(i, moved);
    else x_SiftDown(i, moved);
}

// Makes room for one more listed fiber; called without the list mutex and
// returns with it held.  The array is grown outside the mutex, since a
// completion on another thread may be waiting for it.
void x_ListLockWithRoom(void)
{
    for (;;) {
        wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
        if (x_Listed < x_HeapCap) return;
        uint32_t want = x_HeapCap ? x_HeapCap * 2 : 256;
        wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
        auto *grown = static_cast<ReadyEnt *>(
            wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestArrayLen(want, sizeof(ReadyEnt)), nullptr, WXMM_COMMENT));
        wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
        ReadyEnt *spare = grown;
        if (want > x_HeapCap) {
            if (x_HeapLen) memcpy(grown, x_Heap, x_HeapLen * sizeof(ReadyEnt));
            spare = x_Heap;
            x_Heap = grown;
            x_HeapCap = want;
        }
        wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
        if (spare) wxmmFreeF(spare, WXMM_COMMENT);
    }
}

void x_ReadyPush(Fiber *f)
{
    if (x_HeapLen >= x_HeapCap) {
        // Only a fiber that is not listed can come here (every listed one
        // has its room): an inconsistency, not a reason to write past the
        // array.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtObj, static_cast<int>(sizeof(void *)), f, wxdgasrtEnd);
        return;
    }
    ReadyEnt e{f->readySeq < x_ReadyCursor ? x_ReadyRound : x_ReadyRound + 1, f->readySeq, f};
    f->runState = kRunQueued;
    x_SiftUp(x_HeapLen++, e);
}

// Takes the first fiber off the queue and tells the round it was queued for.
Fiber *x_ReadyPop(uint64_t *round)
{
    if (!x_HeapLen) return nullptr;
    Fiber *f = x_Heap[0].f;
    if (round) *round = x_Heap[0].round;
    x_HeapTake(0);
    f->runState = kRunListed;
    return f;
}

void x_ReadyRemove(Fiber *f)
{
    const uint32_t i = f->readySlot;
    if (i >= x_HeapLen || x_Heap[i].f != f) {
        // Marked queued but not in the array: the same inconsistency as a
        // push without room, and no reason to take another fiber's entry.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtObj, static_cast<int>(sizeof(void *)), f, wxdgasrtEnd);
        f->runState = kRunListed;
        return;
    }
    x_HeapTake(i);
    f->runState = kRunListed;
}

// ---------------------------------------------------------------------------
// Inline blocks

int x_IsInlineBlk(const Fiber *f, const void *blk)
{
    const unsigned char *p = static_cast<const unsigned char *>(blk);
    return p >= f->blocks[0] && p <= f->blocks[ASYNC_FIBER_BLKS - 1];
}

// Nine looks from the cursor, the cursor moving on at each look.
void *x_TakeInlineBlk(Fiber *f)
{
    for (int look = 0; look < ASYNC_FIBER_BLKS + 1; ++look) {
        int idx = f->blkCursor;
        f->blkCursor = (f->blkCursor + 1) % ASYNC_FIBER_BLKS;
        if (!f->blkInUse[idx]) {
            f->blkInUse[idx] = 1;
            return f->blocks[idx];
        }
    }
    return nullptr;
}

AsyncFunc *x_NewFrame(Fiber *f, AsyncStateFn fn, void *arg, AsyncArgFreeFn argFree)
{
    AsyncFunc *fr = static_cast<AsyncFunc *>(Async_GetFiberSubBlkF(f, sizeof(AsyncFunc), nullptr));
    fr->pPrev = f->pTop;
    fr->pfnState = fn;
    fr->nState = ASYNC_STATE_INIT;
    fr->nAbortState = 0;
    fr->pArg = arg;
    fr->pScratchCtx = pgFiberSimulatedStackCtx;
    fr->pfnArgFree = argFree;
    return fr;
}

// A finished or aborted frame's argument block goes back to its free
// function, or to the fiber's blocks (inline or heap).
void x_FreeFrameArg(Fiber *f, AsyncFunc *fr)
{
    if (fr->pfnArgFree) fr->pfnArgFree(fr->pArg);
    else if (fr->pArg) Async_FreeFiberSubBlkF(f, fr->pArg);
    fr->pArg = nullptr;
}

// One call of a frame's state function with the scratch memory of the step
// released afterwards.
// A call made from inside another step (an abort while a step terminates
// another fiber) shares that step's scratch context, so only the outermost
// call releases it.
int x_callDepth = 0;

int32_t x_CallFrame(AsyncFunc *fr, int32_t state)
{
    wxmmCtx *outer = wxmmfibGetSimStackCtx();
    wxmmCtx *scratch = fr->pScratchCtx;
    wxmmfibSetCurrentSimStackCtx(scratch);
    ++x_callDepth;
    int32_t next = fr->pfnState(state, &fr->pArg);
    --x_callDepth;
    wxmmfibSetCurrentSimStackCtx(x_callDepth ? outer : nullptr);
    if (!x_callDepth) wxmmfibDeAlloca(scratch);
    return next;
}

// ---------------------------------------------------------------------------
// Ending fibers

// Aborts every unfinished frame (frames that never ran are not called),
// frees the argument blocks of all but the bottom frame and gives the
// frames back.  The fiber is current while its functions run.  The list
// mutex is not held here: the frames belong to the fiber alone, and an
// abort call may itself start or terminate fibers.
void x_UnwindFrames(Fiber *f)
{
    Fiber *saved = ptiCurrent;
    ptiCurrent = f;
    while (AsyncFunc *fr = f->pTop) {
        if (fr->nState == ASYNC_STATE_INIT) {
            fr->nState = ASYNC_STATE_DONE;
        } else if (fr->nState != ASYNC_STATE_DONE) {
            (void)x_CallFrame(fr, ASYNC_STATE_ABORT);
            fr->nState = ASYNC_STATE_DONE;
        }
        if (f->pTop != fr) continue;   // the abort call pushed a frame: end it first
        if (fr->pPrev) x_FreeFrameArg(f, fr);
        f->pTop = fr->pPrev;
        Async_FreeFiberSubBlkF(f, fr);
    }
    ptiCurrent = saved;
}

// Takes the fiber out of the list and off the ready queue; the caller
// holds the list mutex.  After this no wake-up queues it again.
void x_UnlinkFiber(Fiber *f)
{
    if (f->runState == kRunUnlisted ||
        (!f->pPrev && ptiFibers.load(std::memory_order_relaxed) != f)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtObj, static_cast<int>(sizeof(void *)), f, wxdgasrtEnd);
        return;
    }
    if (ptiNext == f) ptiNext = f->pNext;
    if (f->runState == kRunQueued) x_ReadyRemove(f);
    if (f->pPrev) f->pPrev->pNext = f->pNext;
    else ptiFibers.store(f->pNext, std::memory_order_release);
    if (f->pNext) f->pNext->pPrev = f->pPrev;
    f->pNext = nullptr;
    f->pPrev = nullptr;
    f->runState = kRunUnlisted;
    if (x_Listed) --x_Listed;
}

void x_FreeFiber(Fiber *f)
{
#ifdef ASYNC_ADMIN_SERVER
    if (marlposta::vupperflog() == 1) marlposta::vupperflogFiberEnd(f);
#endif
    if (f->pfnFree) f->pfnFree(f);
    else wxmmFreeF(f, WXMM_COMMENT);
}

// Unwinds, unlinks and frees one fiber.
void x_NukeFiber(Fiber *f)
{
    if (f->bTerminating) return;
    f->bTerminating = 1;
    x_UnwindFrames(f);
    Async_DropWaits(f);
    wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
    x_UnlinkFiber(f);
    wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
    x_FreeFiber(f);
}

// Ends every fiber, the list head first, until the list is empty (abort
// calls may start new fibers; they are ended too).
void x_NukeAllFibers(void)
{
    Fiber *saved = ptiCurrent;
    while (Fiber *f = ptiFibers.load(std::memory_order_acquire)) {
        if (f->bTerminating) break;   // ended further up the stack, which unlinks it
        x_NukeFiber(f);
        ptiCurrent = saved;
    }
    ptiCurrent = saved;
}

// A frame of the current fiber has finished: fold the counters, unlink it
// and give it back.
void x_FinishFrame(Fiber *f, AsyncFunc *fr, int32_t *turnSteps)
{
    if (!f->bIsTimed) {
        FiberStats.doneTurns.fetch_add(static_cast<uint32_t>(f->nTurns), std::memory_order_relaxed);
        FiberStats.doneSteps.fetch_add(static_cast<uint32_t>(f->nSteps + *turnSteps), std::memory_order_relaxed);
        f->nTurns = 0;
        f->nSteps = 0;
        *turnSteps = 0;
    }
    FiberStats.done.fetch_add(1, std::memory_order_relaxed);
    if (f->pTop == fr) {
        f->pTop = fr->pPrev;
    } else {
        // The step pushed a frame above the finished one: that frame now
        // rests on the finished frame's predecessor.
        AsyncFunc *above = f->pTop;
        while (above && above->pPrev != fr) above = above->pPrev;
        if (above) above->pPrev = fr->pPrev;
    }
    // The bottom frame's argument block is the starter's (usually inside the
    // fiber's own block), also when a frame it pushed lives on above it.
    if (fr->pPrev) x_FreeFrameArg(f, fr);
    Async_FreeFiberSubBlkF(f, fr);
}

uint32_t x_Msg12104Severity(void)
{
    uint32_t sev = wxfbMsg12104Verbosity();
    return sev > 6 ? 3 : sev;
}

}  // namespace

// ---------------------------------------------------------------------------

void FiberBlockMarkT::store(int32_t value, std::memory_order order)
{
    if (!x_ReadyInited.load(std::memory_order_acquire)) {
        v.store(value, order);
        return;
    }
    Fiber *f = reinterpret_cast<Fiber *>(reinterpret_cast<char *>(this) - offsetof(Fiber, bBlocked));
    // The fiber having its turn, blocking itself on the scheduler's thread:
    // it is on no queue, and the end of its turn reads the mark under the
    // list mutex, so a waker that clears it meanwhile (and leaves the
    // queueing to that end, as it does for the turn's fiber) is never
    // missed.  Nothing else needs the mutex here.
    if (value && x_OnScheduler && f == x_pTurnFiber) {
        v.store(value, order);
        return;
    }
    wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
    v.store(value, order);
    if (value) {
        if (f->runState == kRunQueued) x_ReadyRemove(f);
    } else if (f->runState == kRunListed && f != x_pTurnFiber) {
        // The fiber having its turn is queued again, when still runnable,
        // as its turn ends.
        x_ReadyPush(f);
    }
    wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
}

void Async_Init(void)
{
    wxtdMutex_NewF(&gFiberListSlock, WXMM_COMMENT);
    ptiFibers.store(nullptr);
    ptiCurrent = nullptr;
    ptiNext = nullptr;
    x_pTurnFiber = nullptr;
    x_HeapLen = 0;
    x_Listed = 0;
    x_ReadyRound = 0;
    x_ReadyCursor = UINT64_MAX;
    x_NextSeq = 0;
    x_ReadyInited.store(1, std::memory_order_release);
    bTerminateAll = 0;
    bTerminateCurrent = 0;
    bStopProcessing = 0;
    pgFiberSimulatedStackCtx = wxmmCreatePoolCtxF(wxmmUsageFiberSimStack, kScratchSegSize, nullptr, WXMM_COMMENT);
    Async_ClearStats();
}

void Async_Shutdown(void)
{
    // Whatever fiber is still left (the stop ends those of late
    // connections earlier) ends here, with its owner's free function.
    Async_TerminateAllFibers();
    wxmmfibSetCurrentSimStackCtx(nullptr);
    if (!pgFiberSimulatedStackCtx) return;
    wxmmFreeCtxF(pgFiberSimulatedStackCtx, 0, WXMM_COMMENT);
    pgFiberSimulatedStackCtx = nullptr;
}

Fiber *Async_StartFiberWithFreeFunc(int32_t type, AsyncStateFn fn, Fiber *fiber, void *arg,
                                    AsyncFiberFreeFn freeFn, void *context)
{
    // The record is (re)made here; the starter's own data behind it is not
    // touched.
    Fiber *f = new (fiber) Fiber();
    for (int i = 0; i < ASYNC_FIBER_BLKS; ++i) f->blkInUse[i] = 0;
    f->blkCursor = 0;
    f->afType = type;
    f->afName = wxfbstatesGetFiberTypeName(type);
    f->callQuota = ASYNC_CALL_QUOTA;
    AsyncFunc *fr = static_cast<AsyncFunc *>(x_TakeInlineBlk(f));
    fr->pPrev = nullptr;
    fr->pfnState = fn;
    fr->nState = ASYNC_STATE_INIT;
    fr->nAbortState = 0;
    fr->pArg = arg;
    fr->pScratchCtx = pgFiberSimulatedStackCtx;
    fr->pfnArgFree = nullptr;
    f->pContext = context;
    f->pTop = fr;
    f->pNext = nullptr;
    f->pPrev = nullptr;
    f->bIsTimed = Async_IsFiberTimed(f);
    f->pWaitedCondVar.store(nullptr);
    f->bIsTimedBlocked.store(0);
    f->bNoTracing = 0;
    f->nTurns = 0;
    f->nSteps = 0;
    f->historyIdx = 0;
    f->historyWrapped = 0;
    f->Start_Time_Seconds = 0;
    f->Start_Time_Micro = 0;
#ifdef ASYNC_ADMIN_SERVER
    wxdtTimeVal started;
    wxdtGetTimeVal(&started);
    f->Start_Time_Seconds = started.sec;
    f->Start_Time_Micro = started.usec;
#endif
    f->pfnFree = freeFn;
#ifdef ASYNC_ADMIN_SERVER
    if (marlposta::vupperflog() == 1) marlposta::vupperflogFiberStart(f);
#endif

    // Linked and queued under one hold of the list mutex: a fiber that is
    // listed is always either queued, blocked or having its turn.
    x_ListLockWithRoom();
    ++x_Listed;
    Fiber *head = ptiFibers.load(std::memory_order_relaxed);
    f->pNext = head;
    if (head) head->pPrev = f;
    ptiFibers.store(f, std::memory_order_release);
    f->readySeq = ++x_NextSeq;
    f->runState = kRunListed;
    x_ReadyPush(f);
    wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);

    // A starter on another thread always resumes the MainService thread: the
    // resume is kept when that thread is still busy, so a fiber started just
    // after a pass found nothing to run does not wait for the 1000 ms
    // suspend to run out.
    if (!wxtdThread_bInMainServiceThread()) Async_ResumeMainService();
    return f;
}

AsyncFunc *Async_FiberDoCallWithFreeFunc(AsyncStateFn fn, void *arg, AsyncArgFreeFn argFree)
{
    Fiber *f = ptiCurrent;
    if (!f) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return nullptr;
    }
    AsyncFunc *fr = x_NewFrame(f, fn, arg, argFree);
    f->pTop = fr;
    return fr;
}

void *Async_GetFiberSubBlkF(Fiber *fiber, int32_t len, const uint8_t *fill)
{
    void *blk = nullptr;
    if (len <= ASYNC_FIBER_BLKSIZE) blk = x_TakeInlineBlk(fiber);
    if (!blk) blk = wxmmMallocF(pDefaultCtx_wxmmg, len, nullptr, WXMM_COMMENT);
    if (fill && len > 0) memset(blk, *fill, static_cast<size_t>(len));
    return blk;
}

void Async_FreeFiberSubBlkF(Fiber *fiber, void *blk)
{
    if (!blk) return;
    if (x_IsInlineBlk(fiber, blk)) {
        size_t idx = static_cast<size_t>(static_cast<unsigned char *>(blk) - fiber->blocks[0]) / ASYNC_FIBER_BLKSIZE;
        fiber->blkInUse[idx] = 0;
    } else {
        wxmmFreeF(blk, WXMM_COMMENT);
    }
}

void Async_KeepGoing(wxtdThreadT *mainService)
{
    FiberStats.pThread.store(mainService, std::memory_order_relaxed);
    int ranAny = 0;
    int locked = 0;   // the list mutex is still held from the turn before
    const uint32_t nCpu = wxtdThread_GetProcessorCount();
    for (;;) {
        // Pass.
        if (wxfbPageFaultFlagged()) {
            if (locked) wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
            locked = 0;
            wxlgReport_Inform(12104, wxlgModUtl, static_cast<int>(x_Msg12104Severity()));
            wxfbClearPageFaultFlag();
        }
        if (ptiCurrent) wxdgasrt(__LINE__, __FILE__, wxdgasrtObj, static_cast<int>(sizeof(void *)), ptiCurrent, wxdgasrtEnd);
        FiberStats.passes.fetch_add(1, std::memory_order_relaxed);

        if (!locked) wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
        locked = 0;
        Fiber *head = ptiFibers.load(std::memory_order_relaxed);
        uint64_t round = 0;
        Fiber *f = x_ReadyPop(&round);
        const uint32_t readyLeft = f ? x_HeapLen : 0;
        if (f) {
            // Fibers queued from now on lie after this one or, nearer the
            // head, in the next round; the round moves on when the walk
            // wraps.
            x_ReadyRound = round;
            x_ReadyCursor = f->readySeq;
            x_pTurnFiber = f;
        }
        wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
        if (AsyncPassHookFn hook = x_PassHook.load(std::memory_order_acquire)) hook(readyLeft);
        if (!ptiNext) ptiNext = head;
        if (!head) {
            FiberStats.empty.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!f) {
            FiberStats.allBlocked.fetch_add(1, std::memory_order_relaxed);
            if (!ranAny) FiberStats.nothingRan.fetch_add(1, std::memory_order_relaxed);
            wxtdThread_WakeupWorkers(wxtdTypeWorker);
            return;
        }

        // Turn.
        f->nTurns++;
        FiberStats.turns.fetch_add(1, std::memory_order_relaxed);
        ptiCurrent = f;
        x_OnScheduler = 1;
        ranAny = 1;
        // A wait that ended without its waker taking the fiber off (a time-out,
        // a wake-up from elsewhere) leaves stale registrations behind.
        Async_DropWaits(f);
        int32_t turnSteps = 0;     // for the quota
        int32_t unfolded = 0;      // steps not yet added to the fiber's count
        for (;;) {
            if (Async_StatsRequestsActive()) {
                int cpu = sched_getcpu();
                if (cpu >= 0 && cpu < 256 && static_cast<uint32_t>(cpu) < nCpu)
                    FiberStats.cpuSteps[cpu].fetch_add(1, std::memory_order_relaxed);
            }
            if (f->historyIdx >= ASYNC_FIBER_HISTORY) {
                f->historyIdx = 0;
                f->historyWrapped = 1;
            }
            AsyncFunc *fr = f->pTop;
#ifdef ASYNC_ADMIN_SERVER
            // An abort asked of the frame is delivered once, as its next
            // call; the frame then goes on with whatever state it returns.
            if (fr->nAbortState == 1) {
                fr->nState = ASYNC_STATE_ABORT;
                fr->nAbortState = 2;
            }
#endif
            f->Operation_History[f->historyIdx++] = fr->nState;
            fr->nState = x_CallFrame(fr, fr->nState);
            ++turnSteps;
            ++unfolded;
            if (fr->nState == ASYNC_STATE_DONE) x_FinishFrame(f, fr, &unfolded);
#ifdef ASYNC_ADMIN_SERVER
            // The administration server's turn: a call that leaves its own
            // frame on top yields to the other fibers; a frame it pushed or
            // uncovered runs on within the quota.
            if (f->pTop == fr) break;
#endif
            if (!f->pTop || f->bBlocked.load(std::memory_order_acquire) || turnSteps >= f->callQuota ||
                x_TurnEndAsked || bTerminateCurrent.load() || bTerminateAll.load() || bStopProcessing.load())
                break;
        }
        x_TurnEndAsked = 0;
        f->nSteps += unfolded;
        FiberStats.steps.fetch_add(static_cast<uint32_t>(turnSteps), std::memory_order_relaxed);
        ptiNext = f->pNext;

        // The walk goes on after this fiber, also when it ends now; after
        // every fiber ended it starts again at the head.
        int ended = 1;
        int restart = 0;
        if (bTerminateAll.load()) {
            x_NukeAllFibers();
            ptiNext = nullptr;
            restart = 1;
            bTerminateAll = 0;
            bTerminateCurrent = 0;
        } else if (!f->pTop || bTerminateCurrent.load()) {
            x_NukeFiber(f);
            bTerminateCurrent = 0;
        } else {
            ended = 0;
        }
        // The fiber goes back on the queue and the next pass takes its
        // fiber under the same hold of the list mutex.
        ptiCurrent = nullptr;
        x_OnScheduler = 0;
        wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
        if (restart) x_ReadyCursor = UINT64_MAX;
        x_pTurnFiber = nullptr;
        if (!ended && f->runState == kRunListed && !f->bBlocked.load(std::memory_order_relaxed)) x_ReadyPush(f);
        if (bStopProcessing.load()) {
            wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
            if (AsyncPassHookFn hook = x_PassHook.load(std::memory_order_acquire)) hook(0);
            return;
        }
        locked = 1;
    }
}

void Async_TerminateFiber(Fiber *fiber)
{
    if (!fiber || fiber->bTerminating) return;
    if (fiber == x_pTurnFiber) {
        bTerminateCurrent = 1;
        return;
    }
    x_NukeFiber(fiber);
}

void Async_TerminateAllFibers(void)
{
    if (ptiCurrent) {
        bTerminateAll = 1;
        return;
    }
    x_NukeAllFibers();
    ptiCurrent = nullptr;
    ptiNext = nullptr;
    if (x_ReadyInited.load(std::memory_order_acquire)) {
        wxtdMutex_WaitForLockF(&gFiberListSlock, WXMM_COMMENT);
        x_ReadyCursor = UINT64_MAX;
        wxtdMutex_UnlockF(&gFiberListSlock, WXMM_COMMENT);
    }
    bTerminateAll = 0;
}

void Async_Func_Null_Free(void *) {}
void Async_Fiber_Null_Free(Fiber *) {}

Fiber *Async_GetCurrentFiber(void) { return ptiCurrent; }

void Async_BlockCurrentFiber(void)
{
    if (ptiCurrent) ptiCurrent->bBlocked.store(1);
}

namespace {
// 0: resumes go out at once; 1: held, none owed; 2: held, one owed.
thread_local int x_ResumeHold = 0;
}  // namespace

void Async_ResumeMainService(void)
{
    if (x_ResumeHold) {
        x_ResumeHold = 2;
        return;
    }
    wxtdThread_ResumeF(wxtdThread_MainServiceType(), 0, WXMM_COMMENT);
}

void Async_SetPassHook(AsyncPassHookFn fn) { x_PassHook.store(fn, std::memory_order_release); }

int Async_InTurn(void) { return x_OnScheduler; }

void Async_EndTurn(void)
{
    if (x_OnScheduler) x_TurnEndAsked = 1;
}

void Async_HoldResumes(void)
{
    if (!x_ResumeHold) x_ResumeHold = 1;
}

void Async_ReleaseResumes(void)
{
    const int owed = x_ResumeHold == 2;
    x_ResumeHold = 0;
    if (owed) wxtdThread_ResumeF(wxtdThread_MainServiceType(), 0, WXMM_COMMENT);
}

void Async_Wake(Fiber *fiber)
{
    if (fiber) fiber->bBlocked.store(0);
    Async_ResumeMainService();
}

int32_t Async_GetFiberType(const Fiber *fiber)
{
#ifdef ASYNC_ADMIN_SERVER
    if (!fiber || fiber->afType < 0 || fiber->afType >= marlposta::FiberTypeCount) return 0;
#else
    if (!fiber || fiber->afType < 0 || fiber->afType >= ASYNC_FIBER_TYPES) return 0;
#endif
    return fiber->afType;
}

int32_t Async_IsFiberTimed(const Fiber *fiber)
{
#ifdef ASYNC_ADMIN_SERVER
    return marlposta::Async_FiberTypeIsTimed(fiber);
#endif
    if (!fiber) return 0;
    switch (fiber->afType) {
    case FiberTypeAccessLogFlush:
    case FiberTypeSSLSessionGC:
    case FiberTypeCacheVoluntaryGC:
    case FiberTypeSSOTimed:
    case FiberTypePersistentStatsCkpt:
    case FiberTypeStatsRequest:
        return 1;
    default:
        return 0;
    }
}
