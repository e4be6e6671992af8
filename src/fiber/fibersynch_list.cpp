// Fiber lists, condition variables with integer messages, and semaphores.
// No locks: only steps on the MainService thread use them.
#include "async.h"

#include "async_int.h"
#include "diagnostics/wxdg.h"

namespace {

void x_CheckList(const FiberListT *list)
{
    if (list->pTail && !list->pHead)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, list->numFibers, wxdgasrtEnd);
    if (list->pHead && list->pHead == list->pTail && list->numFibers != 1)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, list->numFibers, wxdgasrtEnd);
}

FiberListElemT *x_Append(Fiber *fiber, FiberListT *list)
{
    x_CheckList(list);
    FiberListElemT *e = static_cast<FiberListElemT *>(Async_GetFiberSubBlkF(fiber, sizeof(FiberListElemT), nullptr));
    e->pFiber = fiber;
    e->pNext = nullptr;
    if (list->pTail) list->pTail->pNext = e;
    else list->pHead = e;
    list->pTail = e;
    list->numFibers++;
    return e;
}

// Unlinks e (prev is its predecessor or null for the head) and gives the
// element back to its fiber; returns the fiber.
Fiber *x_Unlink(FiberListT *list, FiberListElemT *prev, FiberListElemT *e)
{
    if (prev) prev->pNext = e->pNext;
    else list->pHead = e->pNext;
    if (list->pTail == e) list->pTail = prev;
    if (list->numFibers) list->numFibers--;
    Fiber *f = e->pFiber;
    if (f->pWaitElem == e) {
        f->pWaitList = nullptr;
        f->pWaitElem = nullptr;
    }
    Async_FreeFiberSubBlkF(f, e);
    return f;
}

// Appends the current fiber as a waiter and remembers where its element
// is.  A list registration left over from an earlier wait goes first (a
// timed entry stays: it may belong to this wait).
Fiber *x_AddWaiter(FiberListT *list)
{
    Fiber *f = ptiCurrent;
    if (!f) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return nullptr;
    }
    Async_DropListWait(f);
    f->pWaitElem = x_Append(f, list);
    f->pWaitList = list;
    return f;
}

void x_WriteAndWake(Fiber *f, int32_t value)
{
    if (f->pMsgSlot) *f->pMsgSlot = value;
    Async_Wake(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Wait registrations

void Async_DropListWait(Fiber *fiber)
{
    if (FiberListT *list = fiber->pWaitList) {
        FiberListElemT *prev = nullptr;
        FiberListElemT *e = list->pHead;
        while (e && e != fiber->pWaitElem) {
            prev = e;
            e = e->pNext;
        }
        if (e) x_Unlink(list, prev, e);
        else wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, list->numFibers, wxdgasrtEnd);
        fiber->pWaitList = nullptr;
        fiber->pWaitElem = nullptr;
    }
}

void Async_DropWaits(Fiber *fiber)
{
    Async_DropListWait(fiber);
    if (fiber->bIsTimedBlocked.load()) FiberSynch_RemoveTimedFiber(fiber);
}

// ---------------------------------------------------------------------------
// Fiber lists

void FiberList_Init(FiberListT *list)
{
    list->numFibers = 0;
    list->pHead = nullptr;
    list->pTail = nullptr;
}

void FiberList_AddFiber(Fiber *fiber, FiberListT *list) { (void)x_Append(fiber, list); }

Fiber *FiberList_RemoveFiber(FiberListT *list)
{
    x_CheckList(list);
    if (!list->pHead) return nullptr;
    return x_Unlink(list, nullptr, list->pHead);
}

Fiber *FiberList_ExtractAFiber(FiberListT *list, FiberPredicateFn pred, void *arg)
{
    x_CheckList(list);
    FiberListElemT *prev = nullptr;
    for (FiberListElemT *e = list->pHead; e; prev = e, e = e->pNext)
        if (pred(e->pFiber, arg)) return x_Unlink(list, prev, e);
    return nullptr;
}

void FiberList_Destroy(FiberListT *list)
{
    while (list->pHead) (void)x_Unlink(list, nullptr, list->pHead);
    FiberList_Init(list);
}

int FiberList_IsEmpty(const FiberListT *list) { return (!list->pHead && list->numFibers == 0) ? 1 : 0; }

uint32_t FiberList_GetNumFibers(const FiberListT *list) { return list->numFibers; }

// ---------------------------------------------------------------------------
// Condition variables

void CondVar_Init(CondVar *cv) { FiberList_Init(&cv->list); }
void CondVar_Destroy(CondVar *cv) { FiberList_Destroy(&cv->list); }
int  CondVar_NoFibers(const CondVar *cv) { return FiberList_IsEmpty(&cv->list); }

void CondVar_Wait(CondVar *cv)
{
    Fiber *f = x_AddWaiter(&cv->list);
    if (!f) return;
    f->pWaitedCondVar.store(cv);
    f->bBlocked.store(1);
}

void CondVar_WaitWithTimeout(CondVar *cv, int32_t seconds)
{
    // The wait is registered before the timed entry exists, so a time-out
    // that the FiberCtrl thread finds at once clears a complete wait.
    CondVar_Wait(cv);
    if (!ptiCurrent) return;
    FiberSynch_BlockTimedFiber(static_cast<int64_t>(seconds) * statistics_timerIntervalsPerSecond);
}

// Takes waiters off the head until one that still waits on cv is woken;
// waiters whose wait ended otherwise are dropped silently.  1 when one was
// woken.
static int x_SignalOne(CondVar *cv)
{
    while (Fiber *f = FiberList_RemoveFiber(&cv->list)) {
        if (f->bIsTimedBlocked.load()) FiberSynch_RemoveTimedFiber(f);
        CondVar *expected = cv;
        if (f->pWaitedCondVar.compare_exchange_strong(expected, nullptr)) {
            Async_Wake(f);
            return 1;
        }
    }
    return 0;
}

void CondVar_Signal(CondVar *cv) { (void)x_SignalOne(cv); }

void CondVar_Broadcast(CondVar *cv)
{
    while (x_SignalOne(cv)) {}
}

void CondVar_RemoveFiber(Fiber *fiber) { fiber->pWaitedCondVar.store(nullptr); }

void CondVar_WaitForMsg(FiberListT *list, int32_t *slot)
{
    Fiber *f = ptiCurrent;
    if (!f) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    f->pMsgSlot = slot;
    (void)x_AddWaiter(list);
    f->bBlocked.store(1);
}

int CondVar_Signal_Write_IntMsg(FiberListT *list, int32_t value)
{
    Fiber *f = FiberList_RemoveFiber(list);
    if (!f) return 0;
    x_WriteAndWake(f, value);
    return 1;
}

int CondVar_Signal_Write_IntMsg_Selective(FiberListT *list, int32_t value, FiberPredicateFn pred, void *arg)
{
    Fiber *f = FiberList_ExtractAFiber(list, pred, arg);
    if (!f) return 0;
    x_WriteAndWake(f, value);
    return 1;
}

void CondVar_Broadcast_Write_IntMsg(FiberListT *list, int32_t value)
{
    while (Fiber *f = FiberList_RemoveFiber(list)) x_WriteAndWake(f, value);
}

void CondVar_Rewrite_IntMsg(FiberListT *list, int32_t oldValue, int32_t newValue)
{
    for (FiberListElemT *e = list->pHead; e; e = e->pNext) {
        int32_t *slot = e->pFiber->pMsgSlot;
        if (slot && *slot == oldValue) *slot = newValue;
    }
}

// ---------------------------------------------------------------------------
// Semaphores

void Semaphore_Init(FiberSemaphore *sem, int32_t units, int32_t waiterLimit)
{
    sem->units = units;
    sem->waiterLimit = waiterLimit;
    FiberList_Init(&sem->list);
}

int Sema_Wait(FiberSemaphore *sem)
{
    if (sem->units > 0) {
        sem->units--;
        return 1;
    }
    if (sem->waiterLimit >= 0 && sem->list.numFibers >= static_cast<uint32_t>(sem->waiterLimit)) return 2;
    Fiber *f = x_AddWaiter(&sem->list);
    if (!f) return 2;
    f->bBlocked.store(1);
    return 0;
}

void Sema_Post(FiberSemaphore *sem)
{
    if (Fiber *f = FiberList_RemoveFiber(&sem->list)) Async_Wake(f);
    sem->units++;
}

void Sema_Destroy(FiberSemaphore *sem) { FiberList_Destroy(&sem->list); }
