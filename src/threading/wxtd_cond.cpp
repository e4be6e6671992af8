// Condition variables with remembered signals and counted broadcasts, and
// conditions (a mutex and a variable used together, with holder and waiter
// counts).
#include "wxtd.h"

namespace {
constexpr uint32_t kCondVarMagic = 0x67812345;
constexpr uint32_t kCondVarValid = 8;
constexpr uint32_t kCondVarDrop = 2;
constexpr uint32_t kConditionMagic = 0x12345679;
constexpr uint32_t kConditionValid = 2;

// Whether a waiter that got the mutex back has something to take: a
// signal sent after it blocked (pending counts those not yet taken) or a
// broadcast that still owes returns.  Anything else is a spurious wake-up
// and is waited out.
inline bool x_Delivered(const wxtdCondVarT *cv)
{
    return cv->pending != 0 || cv->bcastRemain != 0;
}

// The bookkeeping after a wait, also after a time-out: a waiter that leaves
// while a signal is pending takes one, so that every signal is answered by
// exactly one return and none is left owed to a waiter that no service
// wake-up will reach.
inline void x_AfterWait(wxtdCondVarT *cv)
{
    if (cv->bcastRemain > 1)
        cv->bcastRemain -= 1;
    else if (cv->bcastRemain == 0 && cv->pending > 0)
        cv->pending -= 1;
}
}  // namespace

void wxtdCondVar_NewF(wxtdCondVarT *cv, wxtdMutexT *, const char *)
{
    pdtspcinit(gWxtdCtx.tsCtx, &cv->cv);
    cv->magic = kCondVarMagic;
    cv->flags = kCondVarValid;
    cv->waiters = 0;
    cv->bcastRemain = 0;
    cv->pending = 0;
}

void wxtdCondVar_DeleteF(wxtdCondVarT *cv, const char *)
{
    pdtspcdestroy(gWxtdCtx.tsCtx, &cv->cv);
    cv->flags &= ~kCondVarValid;
}

// Pending counts signals that are on their way to waiters (at most one per
// waiter), or the one signal remembered while nobody waits.  A signal
// therefore wakes another waiter as long as some waiter has no wake-up
// coming: a burst of N signals to N idle threads wakes all N, and a signal
// already pending for one waiter never swallows the next.
void wxtdCondVar_SignalF(wxtdCondVarT *cv)
{
    // Every waiter of a broadcast returns, and the next wait returns at once.
    if (cv->bcastRemain) return;
    if (cv->pending < cv->waiters) {
        cv->pending += 1;
        pdtspcsignal(gWxtdCtx.tsCtx, &cv->cv);
        return;
    }
    if (cv->waiters == 0 && cv->pending == 0 && !(cv->flags & kCondVarDrop)) cv->pending = 1;
}

void wxtdCondVar_BroadcastF(wxtdCondVarT *cv)
{
    if (cv->bcastRemain) return;
    if (cv->waiters > 0) {
        // Signals still on their way are part of the broadcast now.
        cv->bcastRemain = cv->waiters;
        cv->pending = 0;
        pdtspcbroadcast(gWxtdCtx.tsCtx, &cv->cv);
    } else {
        cv->pending = 1;
    }
}

void wxtdCondVar_WaitForSignalF(wxtdCondVarT *cv, wxtdMutexT *m, const char *)
{
    if (cv->pending) { cv->pending -= 1; return; }
    if (cv->bcastRemain) { cv->bcastRemain -= 1; return; }
    cv->waiters += 1;
    for (;;) {
        int rc = pdtspcwait(gWxtdCtx.tsCtx, &cv->cv, &m->mx);
        if (rc == PDTS_INTERRUPTED) continue;
        if (rc == 0 && !x_Delivered(cv)) continue;
        break;
    }
    cv->waiters -= 1;
    x_AfterWait(cv);
}

int wxtdCondVar_TimedWaitForSignalF(wxtdCondVarT *cv, wxtdMutexT *m, uint32_t ms, const char *source)
{
    if (ms == 0) {
        wxtdCondVar_WaitForSignalF(cv, m, source);
        return 1;
    }
    if (cv->pending) { cv->pending -= 1; return 1; }
    if (cv->bcastRemain) { cv->bcastRemain -= 1; return 1; }
    cv->waiters += 1;
    const int64_t end = pdtrgftime64() + static_cast<int64_t>(ms) * 1000;
    for (;;) {
        int64_t left = end - pdtrgftime64();
        if (left <= 0) break;
        int rc = pdtspctimewait(gWxtdCtx.tsCtx, &cv->cv, &m->mx, static_cast<uint32_t>((left + 999) / 1000));
        if (rc == PDTS_INTERRUPTED) continue;
        if (rc == 0 && !x_Delivered(cv)) continue;
        break;
    }
    // A time-out that meets a pending signal takes it (below) and so was
    // woken: reporting 0 would lose that signal for the caller.
    const int woken = x_Delivered(cv) ? 1 : 0;
    cv->waiters -= 1;
    x_AfterWait(cv);
    return woken;
}

void wxtdCondVar_SetSignalModeF(wxtdCondVarT *cv, int mode)
{
    if (mode)
        cv->flags &= ~kCondVarDrop;
    else
        cv->flags |= kCondVarDrop;
}

void wxtdCondition_NewF(wxtdConditionT *c, const char *name)
{
    wxtdMutex_NewF(&c->mutex, name);
    wxtdCondVar_NewF(&c->var, &c->mutex, name);
    c->name = name;
    c->magic = kConditionMagic;
    c->holders = 0;
    c->waiters.store(0);
    c->flags = kConditionValid;
}

void wxtdCondition_DeleteF(wxtdConditionT *c, const char *source)
{
    wxtdCondition_WaitForLockF(c, source);
    while (c->holders != 1) {
        wxtdCondVar_SignalF(&c->var);
        c->holders -= 1;
        wxtdMutex_UnlockF(&c->mutex, source);
        wxtdThread_Yield();
        wxtdMutex_WaitForLockF(&c->mutex, source);
        c->holders += 1;
    }
    wxtdCondition_UnlockF(c, source);
    wxtdCondVar_DeleteF(&c->var, source);
    wxtdMutex_DeleteF(&c->mutex, source);
    c->flags = 0;
}

void wxtdCondition_WaitForLockF(wxtdConditionT *c, const char *source)
{
    wxtdMutex_WaitForLockF(&c->mutex, source);
    c->holders += 1;
}

int wxtdCondition_TryToLockF(wxtdConditionT *c, const char *source)
{
    if (!wxtdMutex_TryToLockF(&c->mutex, source)) return 0;
    c->holders += 1;
    return 1;
}

void wxtdCondition_UnlockF(wxtdConditionT *c, const char *source)
{
    c->holders -= 1;
    wxtdMutex_UnlockF(&c->mutex, source);
}

// A signal given while no thread waits is kept pending by the condition
// variable and lets the next waiter through, in marlposta as in the cache
// server, rather than being dropped: a waker that signals just before its
// waiter arrives is never lost.
void wxtdCondition_SignalF(wxtdConditionT *c, const char *)
{
    wxtdCondVar_SignalF(&c->var);
}

void wxtdCondition_BroadcastF(wxtdConditionT *c, const char *)
{
    wxtdCondVar_BroadcastF(&c->var);
}

void wxtdCondition_WaitForSignalF(wxtdConditionT *c, const char *source)
{
    c->waiters.fetch_add(1);
    wxtdCondVar_WaitForSignalF(&c->var, &c->mutex, source);
    c->waiters.fetch_sub(1);
}

int wxtdCondition_TimedWaitForSignalF(wxtdConditionT *c, uint32_t ms, const char *source)
{
    c->waiters.fetch_add(1);
    int rc = wxtdCondVar_TimedWaitForSignalF(&c->var, &c->mutex, ms, source);
    c->waiters.fetch_sub(1);
    return rc;
}

int wxtdCondition_IsValidF(const wxtdConditionT *c, const char *)
{
    return c && c->magic == kConditionMagic && (c->flags & kConditionValid) ? 1 : 0;
}

void wxtdCondition_SynchronizeF(wxtdConditionT *c, const char *source)
{
    wxtdCondition_WaitForLockF(c, source);
    wxtdCondVar_BroadcastF(&c->var);
    while (c->holders != 1) {
        c->holders -= 1;
        wxtdMutex_UnlockF(&c->mutex, source);
        wxtdThread_Yield();
        wxtdMutex_WaitForLockF(&c->mutex, source);
        c->holders += 1;
    }
    wxtdCondition_UnlockF(c, source);
}

void wxtdCondition_SetSignalModeF(wxtdConditionT *c, int mode, const char *)
{
    wxtdCondVar_SetSignalModeF(&c->var, mode);
}
