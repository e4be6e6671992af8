// The administration server's dispatcher: a ring of blocking tasks that
// its one Dispatch thread runs for the fibers that queued them.  With no
// Dispatch thread, or with the ring full, a task runs inline in the
// queuing step.
//
// It names the thread layer's condition type only by a declaration: the
// thread table's own names stay in threading/admthread.h, apart from the
// code that still runs on the cache server's thread records.
#ifndef ADM_DISPATCH_H
#define ADM_DISPATCH_H

#include <atomic>
#include <cstdint>

struct Fiber;

namespace marlposta {

struct wxtdConditionT;

// A task: (argument block, 1 on the Dispatch thread / 0 inline) -> its
// result.  After a queued task the Dispatch thread frees the argument
// block (a block of the memory manager); after an inline run nothing is
// freed.
typedef int (*DispatchTaskFn)(void *userData, int onDispatcher);

struct DispatchEntryT {
    DispatchTaskFn pfnTask;
    void          *pUserData;
    Fiber         *pFiber;
};

extern DispatchEntryT *pAdeDispatchQueue;
extern uint16_t DISPATCH_ENTRY_COUNT;
extern uint16_t nFirstDispatch;
extern uint16_t nNextFreeDispatch;
// 0 until the Dispatch thread runs, and again after the clean-up: tasks
// then run inline.  Read by the queuing fiber, changed on other threads.
extern std::atomic<uint16_t> nThreadCount;
extern uint16_t nMaxThreadCount;
// Guards the ring and carries its "not empty" signal.
extern wxtdConditionT condDispatch;

// The ring's size for a descriptor limit: half of it, the limit first held
// to 16 bits so that a large limit never wraps to a small or empty ring.
uint16_t Dispatch_EntryCount(uint32_t descriptors);
// 1, or 0 when no ring can be had (the start-up fails).
int  Dispatch_Init(void);
// 1 when queued (the current fiber is blocked and its step must return),
// else the task's own result after it ran inline with flag 0.
int  Dispatch_QueueTask_Async(DispatchTaskFn task, void *userData);
// Wakes the Dispatch thread, waits until it has ended and frees the ring.
void Dispatch_CleanUp(void);

// The thread layer's lock calls on a condition, for the callers that
// hold the ring's condition across a fork.
void wxtdCondition_WaitForLockF(wxtdConditionT *c, const char *comment);
void wxtdCondition_UnlockF(wxtdConditionT *c, const char *comment);

}  // namespace marlposta

#endif
