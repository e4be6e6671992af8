// Blocking work handed off by fibers: the dispatcher (a ring of tasks
// served by the Dispatch threads, thread type 5) and the worker layer
// (per-thread request queues served by the Worker threads, type 10, and
// the Audit thread, type 13).  Both wake the waiting fiber when the work
// is done, and both run the work inline in the calling step when they
// cannot hand it off.
//
// Results: the start (Dispatch_Init) and the queueing of a task answer 1
// for done and 0 for not, as the thread layer under them does; a task's
// or a worker method's own result is passed through as it stands, and a
// method's 2 (wxtdWorkerWake) asks for its fiber to be woken.
#ifndef DISPATCH_H
#define DISPATCH_H

#include <atomic>
#include <cstdint>

#include "threading/wxtd.h"

struct Fiber;

// ---------------------------------------------------------------------------
// Dispatcher

// A task: (user data, 1 on a Dispatch thread / 0 inline) → its result.
// After a queued task the Dispatch thread frees the user data (a block of
// the memory manager); after an inline run nothing is freed.
typedef int (*DispatchTaskFn)(void *userData, int onDispatcher);

struct DispatchEntryT {
    DispatchTaskFn pfnTask;
    void          *pUserData;
    Fiber         *pFiber;      // the fiber waiting for the task
};

extern DispatchEntryT *pAdeDispatchQueue;   // the ring; lifetime context
extern uint16_t DISPATCH_ENTRY_COUNT;       // ring size; holds one entry less
extern uint16_t nFirstDispatch;             // oldest queued entry
extern uint16_t nNextFreeDispatch;          // next free entry
// 0: no dispatcher runs.  Read by the fiber that queues a task, changed
// by the start and the clean-up on another thread.
extern std::atomic<uint16_t> nThreadCount;
extern wxtdConditionT condDispatch;         // guards the ring

// What a program tells the dispatcher about itself, given before
// Dispatch_Init: the ring is the same in both programs, the threads that
// serve it are each program's own.  Without one the cache server's holds.
enum DispatchFault : int32_t {
    DispatchFaultNoFiber = 1,     // a task queued from outside a fiber's step
    DispatchFaultEmptyEntry = 2,  // a queued entry without a fiber
    DispatchFaultNotBlocked = 3   // a queued entry's fiber that is not blocked
};
struct DispatchProgramT {
    // The largest ring, held below what 16 bits hold.
    uint16_t maxEntries;
    // An idle Dispatch thread looks at the stop state this often; 0 waits
    // for the signal alone (the clean-up broadcasts it).
    uint32_t idleWaitMs;
    // The processors the program's thread layer reports: none leaves the
    // program without Dispatch threads.
    uint32_t (*pfnProcessorCount)(void);
    // Starts the program's Dispatch threads, which run Dispatch_Serve; the
    // number running afterwards.
    uint32_t (*pfnStartThreads)(void);
    // Returns once every Dispatch thread has ended.
    void (*pfnWaitThreadsEnded)(void);
    // 1 when a Dispatch thread is to end.
    int (*pfnShouldEnd)(void);
    // Closes (1) and opens again (0) a thread's active period around an
    // idle wait; null when the program measures none.
    void (*pfnIdle)(void *thread, int idle);
    // The program's assertion call for a broken invariant; slot and fiber
    // say where.
    void (*pfnAssert)(int line, const char *path, DispatchFault fault, uint32_t slot, const void *fiber);
};
extern const DispatchProgramT Dispatch_CacheServer;
// Sets the program's table, kept by reference (null: the cache server's).
void Dispatch_SetProgram(const DispatchProgramT *program);
// The ring size for a descriptor limit: half of it, held to the program's
// largest ring so that a large limit never wraps to a small or empty one.
uint16_t Dispatch_EntryCount(uint32_t descriptorLimit);
// The serving loop of a Dispatch thread, which its program's entry
// function runs once the thread is registered: thread is the program's
// thread record (for pfnIdle), index the thread's index in its type.
int  Dispatch_Serve(void *thread, int index);

// 1, or 0 when the descriptor limit leaves no ring or the ring cannot be
// had (the start fails).
int  Dispatch_Init(void);
// 1 when queued (the current fiber is blocked until the task has run; the
// step must return to the scheduler), else the task's own result after it
// ran inline with flag 0.
int  Dispatch_QueueTask_Async(DispatchTaskFn task, void *userData);
// Broadcasts, waits for every Dispatch thread to end, frees the ring.
void Dispatch_CleanUp(void);
// The body of the cache server's Dispatch thread.
int  Dispatch_Thread(wxtdThreadT *thread);

// ---------------------------------------------------------------------------
// Worker layer

// A method: (fiber, three arguments) → its result; 2 means that the fiber,
// when there is one, is to be woken.
typedef int (*wxtdWorkerMethod)(Fiber *fiber, void *arg1, void *arg2, void *arg3);

enum : uint32_t { wxtdWorkerReqMagic = 0x12345678 };
enum : int { wxtdWorkerWake = 2 };

// A request block: recycled through its worker's free list, never freed.
struct wxtdWorkerReqT {
    uint32_t         magic;
    wxtdWorkerMethod method;
    Fiber           *fiber;
    void            *arg1;
    void            *arg2;
    void            *arg3;
    uint32_t         methodId;
    wxtdWorkerReqT  *next;
    wxtdWorkerReqT  *prev;
};

// One per worker thread; the thread record's workerBlock points to it once
// the worker runs.
struct wxtdWorkerBlkT {
    wxtdThreadT          *thread;
    std::atomic<uint32_t> active;       // 0 while waiting for requests
    uint32_t              freeCount;
    wxtdWorkerReqT        freeList;     // sentinel of a circular list
    wxtdMutexT            freeMutex;
    std::atomic<uint32_t> queuedCount;  // changed under queueMutex
    wxtdWorkerReqT        queue;        // sentinel; oldest first
    wxtdMutexT            queueMutex;
};

// Requests taken from a queue, run inline, executed by a worker; folded
// into a worker thread's statistics when it goes idle.
struct wxtdWorkerStatsT {
    std::atomic<uint32_t> taken;
    std::atomic<uint32_t> inlined;
    std::atomic<uint32_t> executed;
};
extern wxtdWorkerStatsT wxtdWorkerStats_x;
extern std::atomic<void *> wxtdWorkerHandle; // trace component 6, or null
extern std::atomic<uint32_t> wxtdWorkerInited;
extern wxtdMutexT wxtdWorkerSlock;
extern std::atomic<uint32_t> g_sigAllBusyCnt_wxThread;

// Hands a method for a fiber (or none) to the thread type.  Runs it
// inline, and returns its result, when the chosen worker's queue is full,
// on a single processor or during a shutdown; otherwise the return value
// has no meaning to the caller.
int  Dispatch_Async_Task(wxtdWorkerMethod method, void *arg);
int  wxtdThread_DoMethod(int32_t type, wxtdWorkerMethod method, Fiber *fiber, void *arg1, void *arg2,
                         void *arg3, uint32_t methodId);
// Starts the worker threads (type 10) up to the type's maximum.
void wxtdThread_WorkerStartup(void);
// Waits until every worker thread has ended.
void wxtdThread_WorkerShutdown(void);
// A new zero-filled worker block (the argument maker of the workers).
void *wxtdThread_WorkerCtx(void);
// The worker loop.
int  wxtdThread_WorkerMain(wxtdThreadT *thread);
wxtdWorkerReqT *wxtdThread_GetWorkerReqBlk(wxtdWorkerBlkT *worker);
void wxtdThread_FreeWorkerReqBlk(wxtdWorkerBlkT *worker, wxtdWorkerReqT *req);
// Resumes every started, not exited, idle worker thread of the type that
// has requests queued.
void wxtdThread_WakeupWorkers(int32_t type);
// Resume every started, not exited thread of every worker type; the
// latter returns 1 when any thread was resumed.
void wxtdThread_SignalWorkers(void);
int  wxtdThread_SignalBusyWorkers(void);

#endif
