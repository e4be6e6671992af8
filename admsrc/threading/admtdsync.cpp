// The administration server's locks over the thread service.
#include "threading/admthread.h"

namespace marlposta {

namespace {
pdtsCtx x_Ts(void) { return gWxtdCtx.tsCtx; }
}  // namespace

void wxtdMutex_New(wxtdMutexT *m)
{
    pdtsmxi(x_Ts(), &m->mx);
    m->magic = wxtdMutexMagic;
    m->flags = wxtdMutexValid;
}

void wxtdMutex_Delete(wxtdMutexT *m)
{
    pdtsmxd(x_Ts(), &m->mx);
    m->flags &= ~static_cast<uint32_t>(wxtdMutexValid);
}

void wxtdMutex_WaitForLock(wxtdMutexT *m) { pdtsmna(x_Ts(), &m->mx); }
void wxtdMutex_Unlock(wxtdMutexT *m) { pdtsmnr(x_Ts(), &m->mx); }

int wxtdMutex_IsValid(const wxtdMutexT *m)
{
    return m && m->magic == wxtdMutexMagic && (m->flags & wxtdMutexValid) ? 1 : 0;
}

void wxtdCondVar_New(wxtdCondVarT *cv)
{
    cv->magic = wxtdCondVarMagic;
    cv->flags = wxtdCondVarValid;
    cv->waiters = 0;
    cv->releasesLeft = 0;
    cv->pending = 0;
    pdtspcinit(x_Ts(), &cv->cv);
}

void wxtdCondVar_Delete(wxtdCondVarT *cv)
{
    pdtspcdestroy(x_Ts(), &cv->cv);
    cv->flags &= ~static_cast<uint32_t>(wxtdCondVarValid);
}

void wxtdCondVar_Signal(wxtdCondVarT *cv)
{
    if (cv->pending || cv->releasesLeft > 0) return;
    cv->pending = 1;
    if (cv->waiters > 0) pdtspcsignal(x_Ts(), &cv->cv);
}

void wxtdCondVar_Broadcast(wxtdCondVarT *cv)
{
    if (cv->pending || cv->releasesLeft > 0) return;
    if (cv->waiters == 0) {
        cv->pending = 1;
        return;
    }
    cv->pending = 0;
    cv->releasesLeft = cv->waiters;
    pdtspcbroadcast(x_Ts(), &cv->cv);
}

namespace {
// A pending signal or a draining broadcast lets the waiter through at once.
int x_TakeWithoutWaiting(wxtdCondVarT *cv)
{
    if (cv->pending) {
        cv->pending = 0;
        return 1;
    }
    if (cv->releasesLeft > 0) {
        --cv->releasesLeft;
        return 1;
    }
    return 0;
}

// What the waiter consumes when it leaves the platform wait.  The platform
// may also wake a waiter nobody signalled; it then waits again, so that
// only a signal or a broadcast lets it go.
int x_Consumed(wxtdCondVarT *cv) { return x_TakeWithoutWaiting(cv); }
}  // namespace

void wxtdCondVar_WaitForSignal(wxtdCondVarT *cv, wxtdMutexT *m)
{
    if (x_TakeWithoutWaiting(cv)) return;
    ++cv->waiters;
    do {
        while (pdtspcwait(x_Ts(), &cv->cv, &m->mx) == PDTS_INTERRUPTED) {}
    } while (!x_Consumed(cv));
    --cv->waiters;
}

int wxtdCondVar_TimedWaitForSignal(wxtdCondVarT *cv, wxtdMutexT *m, uint32_t ms)
{
    if (ms == 0) {
        wxtdCondVar_WaitForSignal(cv, m);
        return 1;
    }
    if (x_TakeWithoutWaiting(cv)) return 1;
    ++cv->waiters;
    int woken = 0;
    for (;;) {
        int rc;
        while ((rc = pdtspctimewait(x_Ts(), &cv->cv, &m->mx, ms)) == PDTS_INTERRUPTED) {}
        if (x_Consumed(cv)) {
            woken = 1;
            break;
        }
        // Woken without a signal before the time ran out: the platform
        // wait restarts its full time, which only lengthens the wait.
        if (rc != 0) break;
    }
    --cv->waiters;
    return woken;
}

void wxtdCondition_NewF(wxtdConditionT *c, const char *comment)
{
    c->name = comment;
    wxtdMutex_New(&c->mutex);
    wxtdCondVar_New(&c->var);
    c->magic = wxtdConditionMagic;
    c->holders = 0;
    c->waiters = 0;
    c->flags = wxtdConditionValid;
}

void wxtdCondition_WaitForLock(wxtdConditionT *c)
{
    wxtdMutex_WaitForLock(&c->mutex);
    ++c->holders;
}

void wxtdCondition_Unlock(wxtdConditionT *c)
{
    --c->holders;
    wxtdMutex_Unlock(&c->mutex);
}

int wxtdCondition_Signal(wxtdConditionT *c)
{
    if (c->waiters == 0) return 0;
    wxtdCondVar_Signal(&c->var);
    return 1;
}

int wxtdCondition_Broadcast(wxtdConditionT *c)
{
    if (c->waiters == 0) return 0;
    wxtdCondVar_Broadcast(&c->var);
    return 1;
}

void wxtdCondition_WaitForSignal(wxtdConditionT *c)
{
    ++c->waiters;
    wxtdCondVar_WaitForSignal(&c->var, &c->mutex);
    --c->waiters;
}

int wxtdCondition_TimedWaitForSignal(wxtdConditionT *c, uint32_t ms)
{
    ++c->waiters;
    const int r = wxtdCondVar_TimedWaitForSignal(&c->var, &c->mutex, ms);
    --c->waiters;
    return r;
}

namespace {
// Lets the other holders run until the caller is the only one left; the
// caller holds the lock before and after.
void x_WaitForOtherHolders(wxtdConditionT *c, int signalWaiters)
{
    while (c->holders != 1) {
        if (signalWaiters && c->waiters > 0) wxtdCondVar_Signal(&c->var);
        wxtdCondition_Unlock(c);
        wxtdThread_Yield();
        wxtdCondition_WaitForLock(c);
    }
}
}  // namespace

void wxtdCondition_Synchronize(wxtdConditionT *c)
{
    wxtdCondition_WaitForLock(c);
    (void)wxtdCondition_Broadcast(c);
    x_WaitForOtherHolders(c, 0);
    wxtdCondition_Unlock(c);
}

void wxtdCondition_Delete(wxtdConditionT *c)
{
    wxtdCondition_WaitForLock(c);
    x_WaitForOtherHolders(c, 1);
    wxtdCondition_Unlock(c);
    wxtdCondVar_Delete(&c->var);
    wxtdMutex_Delete(&c->mutex);
    c->flags &= ~static_cast<uint32_t>(wxtdConditionValid);
}

int wxtdCondition_IsValid(const wxtdConditionT *c)
{
    return c && c->magic == wxtdConditionMagic && (c->flags & wxtdConditionValid) ? 1 : 0;
}

void wxtdRWLock_New(wxtdRWLockT *l)
{
    SltsPrInit(x_Ts(), &l->lock);
    l->magic = wxtdRWLockMagic;
    l->flags = wxtdRWLockValid;
}

void wxtdRWLock_Delete(wxtdRWLockT *l) { SltsPrDestroy(x_Ts(), &l->lock); }
void wxtdRWLock_ReadLock(wxtdRWLockT *l) { SltsPrRead(x_Ts(), &l->lock); }
void wxtdRWLock_WriteLock(wxtdRWLockT *l) { SltsPrWrite(x_Ts(), &l->lock); }
void wxtdRWLock_Unlock(wxtdRWLockT *l) { SltsPrUnlock(x_Ts(), &l->lock); }

}  // namespace marlposta
