// Fibers: cooperative state machines run one step at a time by the
// MainService thread, and the means by which they wait for each other and
// for time (fiber lists, condition variables with integer messages,
// semaphores and timed fibers).
//
// A fiber is a record holding a stack of frames; a frame is a state
// function with its state and argument block.  One call of the top frame's
// state function is one step; the function returns the next state.  A step
// never blocks the thread: it marks its fiber blocked and returns, and
// whoever completes the awaited work clears the mark and resumes the
// MainService thread (Async_Wake does both).
//
// Everything here runs on the MainService thread unless a comment says
// otherwise.
#ifndef ASYNC_H
#define ASYNC_H

#include <atomic>
#include <cstdint>

#include "counters/wxsmctr.h"

struct wxmmCtx;
struct wxtdThreadT;
struct Fiber;
struct CondVar;
struct FiberListT;
struct FiberListElemT;

// ---------------------------------------------------------------------------
// Frames and fibers

// Special states.
enum : int32_t {
    ASYNC_STATE_INIT = 0,        // a frame that has not run yet
    ASYNC_STATE_AGAIN = 1,       // a frame that runs, waits and runs again, woken for its next run
    ASYNC_STATE_DONE = 0x7fff,   // the frame is finished
    ASYNC_STATE_ABORT = -1       // passed to a state function to abort it
};

enum : int32_t {
    ASYNC_FIBER_BLKS = 8,          // inline blocks of a fiber
    ASYNC_FIBER_BLKSIZE = 128,     // bytes of one inline block
    ASYNC_FIBER_HISTORY = 16,      // states kept in the history
    ASYNC_CALL_QUOTA = 4,          // steps per turn
    ASYNC_FIBER_TYPES = 19         // rows of the fiber-type table
};

// A state function gets the state and the address of its frame's argument
// block field, and returns the next state.
typedef int32_t (*AsyncStateFn)(int32_t state, void **ppArg);
// Frees a frame's argument block.
typedef void (*AsyncArgFreeFn)(void *arg);
// Frees a fiber record (or the block that holds it) once the fiber is done.
typedef void (*AsyncFiberFreeFn)(Fiber *fiber);

// One frame.
struct AsyncFunc {
    AsyncFunc      *pPrev;        // the frame below
    AsyncStateFn    pfnState;
    int32_t         nState;       // 0 for a new frame
    // The administration server's abort request: 0 normally, 1 asks the
    // scheduler to call the frame once with the abort state, 2 once it has.
    int32_t         nAbortState;
    void           *pArg;         // argument block
    wxmmCtx        *pScratchCtx;  // the fiber scratch context
    AsyncArgFreeFn  pfnArgFree;   // may be absent
};

enum FiberType : int32_t {
    FiberTypeGeneric = 0,
    FiberTypeAccessLogFlush = 1,
    FiberTypeSSLSessionGC = 2,
    FiberTypeCacheVoluntaryGC = 3,
    FiberTypeStateMachine = 4,
    FiberTypeConnection = 5,
    FiberTypeInvalidatePeer = 6,
    FiberTypeInvalidateDocument = 7,
    FiberTypeResponseHeaderInvalidation = 8,
    FiberTypeOSPing = 9,
    FiberTypeSSOTimed = 10,
    FiberTypeLogRollover = 11,
    FiberTypeManagerPropfind = 12,
    FiberTypeFetcherPropfind = 13,
    FiberTypePersistentStatsCkpt = 14,
    FiberTypeStatsRequest = 15,
    FiberTypeRUDTask = 16,
    FiberTypeRUDQuery = 17,
    FiberTypeConnPoolTimer = 18
};

// A fiber's blocked mark.  Setting and clearing it is also what takes the
// fiber off and puts it on the scheduler's ready queue, so the scheduler
// finds the next runnable fiber without looking at the others, and every
// waker, in whatever module, keeps the queue right just by clearing the
// mark as it always did.  Any thread may set or clear it.
struct FiberBlockMarkT {
    std::atomic<int32_t> v{0};
    int32_t load(std::memory_order order = std::memory_order_seq_cst) const { return v.load(order); }
    void    store(int32_t value, std::memory_order order = std::memory_order_seq_cst);
};

// The fiber record.  Whoever starts a fiber allocates it, usually as the
// head of a larger block whose own data follows the record; the scheduler
// never allocates it.  For a type 1 (log flush) fiber, the data behind the
// record starts with a pointer to a record whose first field is the served
// file's name (a text pointer); the operation report shows that name.
//
// bBlocked, bIsTimedBlocked and pWaitedCondVar are cleared by other threads
// (dispatcher, workers, network threads, the timed-fiber check); they are
// atomics so that a clear followed by a resume of the MainService thread is
// never lost.  The list and ready-queue links are changed only under the
// list mutex.
struct Fiber {
    int32_t               afType;
    const char           *afName;
    int32_t               bIsTimed;       // types 1, 2, 3, 10, 14, 15
    int32_t               nTurns;         // since the last finished frame
    int32_t               nSteps;         // since the last finished frame
    AsyncFunc            *pTop;           // null when the fiber is done
    Fiber                *pNext;          // fiber list link (towards older fibers)
    Fiber                *pPrev;          // fiber list link (towards the head)
    alignas(8) unsigned char blocks[ASYNC_FIBER_BLKS][ASYNC_FIBER_BLKSIZE];   // 8-aligned, as memory-manager blocks are
    uint64_t              blkInUse[ASYNC_FIBER_BLKS];
    int32_t               blkCursor;      // where the next block search starts
    FiberBlockMarkT       bBlocked;       // 1 while waiting; off the ready queue
    int32_t               callQuota;      // steps per turn
    int32_t               bNoTracing;
    AsyncFiberFreeFn      pfnFree;        // absent: the scheduler frees the record
    int32_t              *pMsgSlot;       // where a message signal writes
    void                 *pContext;       // the starter's context value
    int32_t               Operation_History[ASYNC_FIBER_HISTORY];
    int32_t               historyIdx;     // next entry (0..16)
    int32_t               historyWrapped;
    // When the fiber was started (set by the administration server, whose
    // trace dump shows it).
    int64_t               Start_Time_Seconds;
    int64_t               Start_Time_Micro;
    std::atomic<int32_t>  bIsTimedBlocked;   // in the timed-fiber array
    std::atomic<CondVar *> pWaitedCondVar;  // the condition variable waited on
    // The list that holds this fiber's wait element (condition variable,
    // message list or semaphore), so that a wait that ended another way
    // (time-out, termination) takes its element off before the element's
    // block is reused or freed.
    FiberListT           *pWaitList;
    FiberListElemT       *pWaitElem;
    int32_t               bTerminating;   // being unwound; a second terminate does nothing
    // The ready queue (a heap in turn order): the fiber's place in the list
    // (higher is nearer the head), its slot in the heap while queued, and
    // whether it is listed and queued.
    uint64_t              readySeq;
    uint32_t              readySlot;
    int32_t               runState;       // 0 not listed, 1 listed, 2 queued
};

// Scheduler globals.
extern std::atomic<Fiber *> ptiFibers;    // list head, newest first
extern Fiber *ptiCurrent;                 // the fiber being run
extern Fiber *ptiNext;                    // the next fiber to look at
extern std::atomic<uint8_t> bTerminateAll;
extern std::atomic<uint8_t> bTerminateCurrent;
// Set by the FiberCtrl thread when the process stops; never cleared.
extern std::atomic<uint8_t> bStopProcessing;
extern wxmmCtx *pgFiberSimulatedStackCtx;  // scratch pool, usage 18

// Creates the list mutex and the scratch context, clears the list, the
// flags and the statistics.  Called once by the ordered start.
void Async_Init(void);
// Ends the fibers still listed and frees the scratch context, once no
// fiber runs any more (the MainService thread has ended).
void Async_Shutdown(void);
// Fills the caller's record and links it at the head of the list; any
// thread may call it.  Returns the record.
Fiber *Async_StartFiberWithFreeFunc(int32_t type, AsyncStateFn fn, Fiber *fiber, void *arg,
                                    AsyncFiberFreeFn freeFn, void *context);
// Pushes a frame (state 0) on the current fiber; its next step runs it.
// Only from inside a step.
AsyncFunc *Async_FiberDoCallWithFreeFunc(AsyncStateFn fn, void *arg, AsyncArgFreeFn argFree);
// A block of len bytes: a free inline block when len <= 128, else (or when
// all eight are lent) a block of the default memory context.  Filled with
// *fill when fill is given.
void *Async_GetFiberSubBlkF(Fiber *fiber, int32_t len, const uint8_t *fill);
// Gives an inline block back, or frees a heap block.
void  Async_FreeFiberSubBlkF(Fiber *fiber, void *blk);
// The scheduler; only the MainService thread calls it.  Returns when every
// fiber is blocked, none exists, or the stop flag is set.  The runnable
// fibers wait on a ready queue, taken in list order from the fiber after
// the last one that had a turn, wrapping to the head, so the turn order is
// that of a round-robin walk of the list.
void  Async_KeepGoing(wxtdThreadT *mainService);
// The current fiber: marked, ended after its turn.  Another fiber: its
// frames are aborted, it is unlinked and freed at once.
void  Async_TerminateFiber(Fiber *fiber);
// Inside a step: ends every fiber after the current turn.  Outside: ends
// every fiber at once.
void  Async_TerminateAllFibers(void);
// Free functions that do nothing.
void  Async_Func_Null_Free(void *arg);
void  Async_Fiber_Null_Free(Fiber *fiber);
// The fiber being run, or null outside a step.
Fiber *Async_GetCurrentFiber(void);
// Marks the current fiber blocked (the step must then return).
void  Async_BlockCurrentFiber(void);
// Clears a fiber's blocked mark and resumes the MainService thread; any
// thread may call it.
void  Async_Wake(Fiber *fiber);
// Resumes the MainService thread (type 4, index 0).
void  Async_ResumeMainService(void);
// A thread that completes many waits in one pass (a NetUser thread going
// through its ready sockets) holds its resumes for the pass: between the
// two calls Async_ResumeMainService only notes that one is owed, and the
// release resumes the MainService thread once, so that it wakes to the
// pass's fibers together rather than once for each.  Per thread; the
// release must come before the thread waits for anything.
void  Async_HoldResumes(void);
void  Async_ReleaseResumes(void);
// The other direction: a layer that hands work from the fibers to its own
// threads may gather the wake-ups of those threads over several turns.
// The scheduler calls the pass hook on its own thread between two turns
// and before it returns, with the number of fibers still ready (0: the
// thread is about to run the last ready fiber or to stop); the hook must
// then wake whatever it still owes.  One hook; null removes it.
typedef void (*AsyncPassHookFn)(uint32_t readyLeft);
void  Async_SetPassHook(AsyncPassHookFn fn);
// 1 on the scheduler's thread while a fiber's turn runs.
int   Async_InTurn(void);
// Ends the current fiber's turn after the step that calls it, however
// many steps of its quota are left; the fiber stays ready and goes on at
// its next turn.  For a step that gave the thread back of its own accord
// (a long transformation between two pieces): each of many such fibers
// then holds the thread for one piece per round, not for the quota's.
void  Async_EndTurn(void);
int32_t Async_GetFiberType(const Fiber *fiber);
int32_t Async_IsFiberTimed(const Fiber *fiber);
// Three texts for the operation report: type name, state text, detail.
void  Async_GetFiberInfo(const Fiber *fiber, const char **typeName, const char **stateText,
                         const char **detail, int brief, const char *caller);

// ---------------------------------------------------------------------------
// Fiber types and state names

// A counted text.
struct AsyncStateNameT {
    uint32_t    len;
    const char *text;
};
struct AsyncStateTableT {
    int32_t                count;
    const AsyncStateNameT *rows;
};

const char *wxfbstatesGetFiberTypeName(int32_t type);
// "%ld:%s": the top frame's state (32767 without a frame) and its name, in
// one process-wide buffer of 158 bytes that the next call overwrites.
const char *wxfbstatesGetFiberStateName(const Fiber *fiber);
// "Abort" for -1, "Done" for 32767, the row for 0 <= state < count, else
// "Unknown State"; "Unknown" for a null table.
const char *wxfbstatesGetStateName(const AsyncStateTableT *table, int32_t state);
// The state-name table of a fiber type, null for types without one.
const AsyncStateTableT *wxfbstatesGetStateTable(int32_t type);

// ---------------------------------------------------------------------------
// Fiber statistics

// Counters of the scheduler, folded once a second.  Written by the
// MainService thread, copied and cleared by the FiberCtrl thread.
struct FiberStatsT {
    std::atomic<uint32_t>      cpuSteps[256];
    std::atomic<wxtdThreadT *> pThread;     // the MainService thread's record
    std::atomic<uint32_t>      turns;       // turns given
    std::atomic<uint32_t>      steps;       // steps run
    std::atomic<uint32_t>      done;        // frames finished
    std::atomic<uint32_t>      passes;      // scheduler passes
    std::atomic<uint32_t>      allBlocked;  // returns with every fiber blocked
    std::atomic<uint32_t>      nothingRan;  // returns without having run anything
    std::atomic<uint32_t>      empty;       // returns with no fiber at all
    std::atomic<uint32_t>      doneTurns;   // turns of finished work
    std::atomic<uint32_t>      doneSteps;   // steps of finished work
};
extern FiberStatsT FiberStats;
// The fiber statistics group's single row ("Fiber Operation").
extern FiberStatsY g_FiberStatsY;

// Folds FiberStats into the statistics: 0, 256 when no processor count was
// recorded, or the shutdown state when one is set.
uint32_t Async_UpdateStats(void);
// Row count of the fiber statistics group: 1.
uint32_t fiberStatsYCnt(void);

// ---------------------------------------------------------------------------
// Fiber lists: FIFOs of waiting fibers; elements live in the waiting
// fiber's own blocks.

struct FiberListElemT {
    Fiber          *pFiber;
    FiberListElemT *pNext;
};
struct FiberListT {
    uint32_t        numFibers;
    FiberListElemT *pHead;
    FiberListElemT *pTail;
};
typedef int (*FiberPredicateFn)(Fiber *fiber, void *arg);

void   FiberList_Init(FiberListT *list);
void   FiberList_AddFiber(Fiber *fiber, FiberListT *list);
// The head's fiber, unlinked (its element given back), or null.
Fiber *FiberList_RemoveFiber(FiberListT *list);
// The first fiber for which pred is non-zero, unlinked; null when none.
Fiber *FiberList_ExtractAFiber(FiberListT *list, FiberPredicateFn pred, void *arg);
// Takes every element off; nobody is woken.
void   FiberList_Destroy(FiberListT *list);
int    FiberList_IsEmpty(const FiberListT *list);
uint32_t FiberList_GetNumFibers(const FiberListT *list);

// ---------------------------------------------------------------------------
// Condition variables (from steps on the MainService thread)

struct CondVar {
    FiberListT list;
};

void CondVar_Init(CondVar *cv);
void CondVar_Destroy(CondVar *cv);
int  CondVar_NoFibers(const CondVar *cv);
// The current fiber waits; the step must then return to the scheduler.
void CondVar_Wait(CondVar *cv);
// As CondVar_Wait, ending after the given seconds at the latest.
void CondVar_WaitWithTimeout(CondVar *cv, int32_t seconds);
void CondVar_Signal(CondVar *cv);
void CondVar_Broadcast(CondVar *cv);
// The fiber no longer counts as waiting (its element may stay listed).
void CondVar_RemoveFiber(Fiber *fiber);
// Integer-message waits: the waker writes the value into *slot.
void CondVar_WaitForMsg(FiberListT *list, int32_t *slot);
int  CondVar_Signal_Write_IntMsg(FiberListT *list, int32_t value);
int  CondVar_Signal_Write_IntMsg_Selective(FiberListT *list, int32_t value, FiberPredicateFn pred, void *arg);
void CondVar_Broadcast_Write_IntMsg(FiberListT *list, int32_t value);
// Changes old to new in the slots of the waiting fibers; nobody is woken.
void CondVar_Rewrite_IntMsg(FiberListT *list, int32_t oldValue, int32_t newValue);

// ---------------------------------------------------------------------------
// Semaphores

struct FiberSemaphore {
    int32_t    units;
    int32_t    waiterLimit;   // negative: no limit
    FiberListT list;
};

void Semaphore_Init(FiberSemaphore *sem, int32_t units, int32_t waiterLimit);
// 1 a unit was taken; 2 busy (waiter limit reached); 0 the current fiber
// waits (the step returns and calls Sema_Wait again when woken).
int  Sema_Wait(FiberSemaphore *sem);
// Wakes the first waiter, if any, and adds one unit.
void Sema_Post(FiberSemaphore *sem);
void Sema_Destroy(FiberSemaphore *sem);

// ---------------------------------------------------------------------------
// Timed fibers: sleep until a tick of the statistics timer.

struct TimedFiberEntryT {
    Fiber  *pFiber;
    int64_t wakeTick;
};

// Allocates the array (500 entries) and the mutex.  Called once by the
// ordered start.
void FiberSynch_TimedFiberInit(void);
// Blocks the current fiber until the tick counter reaches now + ticks; 1.
int  FiberSynch_BlockTimedFiber(int64_t ticks);
// The once-a-second check; the FiberCtrl thread calls it after each suspend.
void FiberSynch_CheckTimedFiber(void);
// Takes the fiber out of the timed array (its blocked mark stays).
void FiberSynch_RemoveTimedFiber(Fiber *fiber);
// Wakes a timed-blocked fiber now, as the check does.
void FiberSynch_UnBlockTimedFiber(Fiber *fiber);
// The number of entries and the capacity of the timed array.
uint32_t FiberSynch_GetTimedCount(void);
uint32_t FiberSynch_GetTimedCapacity(void);

#endif
