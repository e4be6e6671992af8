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

// Whether a return from the service's wait was meant for this variable:
// only a signal (pending) or a broadcast (remainder) sent after the waiter
// blocked makes either word non-zero, since a wait consumes both before it
// blocks.  Anything else is a spurious wake-up and is waited out.
inline bool x_Delivered(const wxtdCondVarT *cv)
{
    return cv->pending != 0 || cv->bcastRemain != 0;
}

// The bookkeeping after a wait, also after a time-out.
inline void x_AfterWait(wxtdCondVarT *cv)
{
    if (cv->bcastRemain > 1)
        cv->bcastRemain -= 1;
    else
        cv->pending = 0;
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

void wxtdCondVar_SignalF(wxtdCondVarT *cv)
{
    if (cv->pending || cv->bcastRemain) return;
    if ((cv->flags & kCondVarDrop) && cv->waiters == 0) return;
    cv->pending = 1;
    if (cv->waiters > 0) pdtspcsignal(gWxtdCtx.tsCtx, &cv->cv);
}

void wxtdCondVar_BroadcastF(wxtdCondVarT *cv)
{
    if (cv->pending || cv->bcastRemain) return;
    if (cv->waiters > 0) {
        cv->bcastRemain = cv->waiters;
        cv->pending = 0;
        pdtspcbroadcast(gWxtdCtx.tsCtx, &cv->cv);
    } else {
        cv->pending = 1;
    }
}

void wxtdCondVar_WaitForSignalF(wxtdCondVarT *cv, wxtdMutexT *m, const char *)
{
    if (cv->pending) { cv->pending = 0; return; }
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
    if (cv->pending) { cv->pending = 0; return 1; }
    if (cv->bcastRemain) { cv->bcastRemain -= 1; return 1; }
    cv->waiters += 1;
    const int64_t end = pdtrgftime64() + static_cast<int64_t>(ms) * 1000;
    int rc;
    for (;;) {
        int64_t left = end - pdtrgftime64();
        if (left <= 0) { rc = 1; break; }
        rc = pdtspctimewait(gWxtdCtx.tsCtx, &cv->cv, &m->mx, static_cast<uint32_t>((left + 999) / 1000));
        if (rc == PDTS_INTERRUPTED) continue;
        if (rc == 0 && !x_Delivered(cv)) continue;
        break;
    }
    cv->waiters -= 1;
    x_AfterWait(cv);
    return rc == 0 ? 1 : 0;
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
