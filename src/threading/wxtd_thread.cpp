// Thread lifecycle: creation with the start handshake, the body of every
// spawned thread, adoption of the calling thread, end-of-thread
// bookkeeping, forced ends, suspend and resume, waiting for the end and
// the destruction of the table.
#include "wxtd.h"

#include <cerrno>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "wxtd_int.h"

// The worker loop and its block maker belong to the worker layer.
int   wxtdThread_WorkerMain(wxtdThreadT *thread);
void *wxtdThread_WorkerCtx(void);

std::atomic<uint32_t> wxtdAbandonedThreads{0};

namespace {
constexpr uint32_t kStartStepMs = 500;
constexpr int kStartSteps = 120;
constexpr uint32_t kExitStepMs = 2000;
constexpr uint32_t kForcedStepMs = 1000;
constexpr int kForcedSteps = 15;

int x_SpawnedEntry(void *arg)
{
    return wxtdThread_Main(static_cast<wxtdThreadT *>(arg));
}

// The pid file lists the threads of a program that asks for it, unless
// the process manager keeps the file.
bool x_UnderProcessManager()
{
    return !wxtdProg()->registerPids || (g_ServPrefs.flags & ServPrefsFlagKrav) != 0;
}

bool x_Foreign(int32_t type)
{
    return wxtdProg()->foreign != 0 && type == wxtdProg()->foreign;
}

bool x_HasConds(const wxtdThreadT *t)
{
    return (t->flags.load() & wxtdFlagConds) != 0;
}

// A thread whose end was forced while it still ran on a spawned thread.
bool x_Abandoned(const wxtdThreadT *t)
{
    uint32_t f = t->flags.load();
    return (f & wxtdFlagKilled) && (f & wxtdFlagSpawned);
}

// After a wait has seen the thread exit: its end-of-thread bookkeeping may
// still be under way for a moment (it needs the exit condition, which the
// waiter has just released); once it is done the slot can be reused.
void x_AwaitBookkeeping(const wxtdThreadT *t)
{
    while (t->ending.load() == wxtdEndingBusy) wxtdThread_Yield();
}
}  // namespace

void wxtdClearCtx(void)
{
    gWxtdCtx.magic.store(0);
    gWxtdCtx.flags.store(0);
    wxtdThread_RolesChanged();
    gWxtdCtx.rowCount = 0;
    gWxtdCtx.tsCtx = nullptr;
    gWxtdCtx.key = wxtdKeyT{};
    gWxtdCtx.memCtx = nullptr;
    gWxtdCtx.rows = nullptr;
}

// ---------------------------------------------------------------------------
// Creation

wxtdThreadT *wxtdThread_NewF(int32_t type, int32_t component, wxtdThreadEntry entry, void *arg,
                             const char *source)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) wxtdThread_InitF(source);
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row) return nullptr;
    // Adoption: a thread is registered once.
    if (x_Foreign(type) && wxtdThread_GetCurrentThread()) return nullptr;

    wxtdThreadT *t = wxtdThread_Alloc(row);
    if (!t) return nullptr;
    // The slot's earlier thread has finished with the record; join it now,
    // before its handle is overwritten, or its stack would never be freed.
    if ((t->flags.load() & wxtdFlagReuse) && !pdtsThndIsNull(&t->handle.handle))
        pdtstjn(gWxtdCtx.tsCtx, &t->handle.handle);
    t->entry = entry;
    t->arg = arg;
    wxtdThread_InitThread(row, t, type, component);
    wxtdCondition_WaitForLockF(&t->startCond, source);
    t->flags.fetch_or(wxtdFlagStartReq);

    int spawned = 1;
    if (!x_Foreign(type)) {
        errno = 0;
        int rc = pdtstspawn(gWxtdCtx.tsCtx, x_SpawnedEntry, t, &t->id.id, &t->handle.handle, row->stackSize,
                            row->attr);
        t->spawnResult = rc;
        t->spawnErrno = errno;
        spawned = rc == 0;
    }
    t->flags.fetch_or(wxtdFlagCreated);
    t->flags.fetch_and(~wxtdFlagReserved);

    if (x_Foreign(type)) {
        wxtdThread_ForeignMain(t, wxtdGettid());
    } else {
        // A thread that could not be spawned will not start: no need to
        // wait the full minute for it.
        for (int i = 0; spawned && i < kStartSteps && !t->started.load(); ++i)
            wxtdCondition_TimedWaitForSignalF(&t->startCond, kStartStepMs, source);
        if (!t->started.load()) {
            wxtdCondition_UnlockF(&t->startCond, source);
            return nullptr;
        }
    }
    wxtdThread_StatsThreadId(t);
    // A record's active and idle periods are written by its own thread
    // only: a spawned thread begins its first period itself.
    if (x_Foreign(type)) wxtdThread_BeginExecF(t, source);
    wxtdCondition_UnlockF(&t->startCond, source);
    return t;
}

void wxtdThread_NewToMaxF(int32_t type, int32_t component, wxtdThreadEntry entry, wxtdArgMaker argMaker,
                          int worker, const char *source)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) wxtdThread_InitF(source);
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row) return;
    if (worker) {
        row->flags.fetch_or(wxtdRowWorker);
        if (entry == wxtdThread_WorkerMain) argMaker = wxtdThread_WorkerCtx;
    }
    for (uint32_t i = 0; i < row->maxCount; ++i) {
        void *arg = argMaker ? argMaker() : nullptr;
        wxtdThread_NewF(type, component, entry, arg, source);
    }
}

// The body of every spawned thread.
int wxtdThread_Main(wxtdThreadT *t)
{
    t->osId.store(wxtdGettid());
    wxtdThread_BindNetCounts(t);
    // Counted live before it shows as started: the creator returns as soon
    // as it sees the start, possibly without waiting for the signal below
    // (a signal left over from the slot's previous thread ends its wait).
    if (!x_Foreign(t->type)) {
        wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
        t->typeRow->liveCount.fetch_add(1);
        wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    }
    t->flags.fetch_or(wxtdFlagSpawned);
    // The signal set-up and the pid-file line read the configuration and
    // the server's preferences, which the creator may go on to load or
    // change once it sees the start: they are done before it.
    wxtdThread_SetSignals(t);
    if (!x_UnderProcessManager()) wxtdRegisterThreadPID(t->osId.load(), nullptr);
    t->started.store(1);
    wxtdThread_RolesChanged();

    wxtdCondition_WaitForLockF(&t->startCond, WXMM_COMMENT);
    wxtdCondition_SignalF(&t->startCond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&t->startCond, WXMM_COMMENT);

    if (t->started.load() && t->entry) {
        wxtdThread_BeginExecF(t, WXMM_COMMENT);
        t->entry(t);
    }
    wxtdThread_BindNetCounts(nullptr);

    // When the layer gave up on this thread its bookkeeping is done and the
    // record is no longer this thread's to touch.
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
    bool killed = (t->flags.load() & wxtdFlagKilled) != 0;
    if (!killed) t->ending.store(wxtdEndingBusy);
    wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    if (killed) return 0;
    wxtdThread_Exit(t);
    // From here on the slot may be handed to the next thread.
    t->ending.store(wxtdEndingDone);
    return 0;
}

void wxtdThread_ForeignMain(wxtdThreadT *t, int32_t osId)
{
    pdtsthan(gWxtdCtx.tsCtx, &t->handle.handle);
    // The platform id is in place before the record counts as started: the
    // queries compare it for every started slot without a lock.
    pdtstgi(gWxtdCtx.tsCtx, &t->id.id);
    t->started.store(1);
    wxtdThread_RolesChanged();
    wxtdThread_SetSignals(t);
    t->osId.store(osId ? osId : wxtdGettid());
    // A thread adopted by another one counts nothing of the adopter's.
    if (!osId || osId == wxtdGettid()) wxtdThread_BindNetCounts(t);
    if (!x_UnderProcessManager()) wxtdRegisterThreadPID(osId, nullptr);
}

void wxtdThread_Exit(wxtdThreadT *t)
{
    wxtdThread_EndExecF(t, WXMM_COMMENT);
    t->exited.store(1);
    if (!(t->flags.load() & wxtdFlagKilled)) wxtdCondition_SynchronizeF(&t->exitCond, WXMM_COMMENT);
    if (!x_Foreign(t->type)) {
        wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
        t->typeRow->liveCount.fetch_sub(1);
        wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    }
}

// Forces the end of a thread.  The thread service cannot end a thread
// safely: a spawned thread is abandoned (it keeps its record, stack and
// conditions and leaves without touching them when it returns), and its
// bookkeeping is done here on its behalf.
void wxtdThread_Kill(wxtdThreadT *t)
{
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
    if (t->ending.load() != wxtdEndingRunning) {
        // It is finishing by itself; its own bookkeeping follows.
        wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
        return;
    }
    t->flags.fetch_or(wxtdFlagKilled);
    wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    if ((t->flags.load() & wxtdFlagSpawned) && !pdtsThndIsNull(&t->handle.handle)) {
        pdtstkill(gWxtdCtx.tsCtx, &t->handle.handle);
        wxtdAbandonedThreads.fetch_add(1);
    }
    wxtdThread_Exit(t);
}

// ---------------------------------------------------------------------------
// Suspend and resume

int wxtdThread_TimedSuspendF(int32_t type, uint32_t index, uint32_t ms, const char *source)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !x_HasConds(t)) return 0;
    wxtdThread_EndExecF(t, source);
    if (type == wxtdProg()->fiberCtrl) {
        // The FiberCtrl thread also wakes for a stop signal, whose handler
        // cannot signal a condition.
        int woken = wxtdSignalWakeupWait(ms);
        wxtdThread_BeginExecF(t, source);
        return woken;
    }
    wxtdCondition_WaitForLockF(&t->suspendCond, source);
    int rc = wxtdCondition_TimedWaitForSignalF(&t->suspendCond, ms, source);
    wxtdCondition_UnlockF(&t->suspendCond, source);
    wxtdThread_BeginExecF(t, source);
    return rc;
}

void wxtdThread_ResumeF(int32_t type, uint32_t index, const char *source)
{
    if (type == wxtdProg()->mainService && index == 0) {
        if (const wxtdMainServiceHostT *host = wxtdMainServiceHost.load()) {
            host->resume();
            return;
        }
    }
    if (type == wxtdProg()->fiberCtrl) {
        wxtdSignalWakeupPost();
        return;
    }
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !t->started.load() || !x_HasConds(t)) return;
    wxtdCondition_WaitForLockF(&t->suspendCond, source);
    wxtdCondition_SignalF(&t->suspendCond, source);
    wxtdCondition_UnlockF(&t->suspendCond, source);
}

int wxtdThread_IsSuspended(int32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !(t->flags.load() & wxtdFlagInited)) return 0;
    return t->suspendCond.waiters.load() > 0 ? 1 : 0;
}

void wxtdThread_SetSignalModeF(int32_t type, uint32_t index, int mode, const char *source)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !x_HasConds(t)) return;
    // The mode is read by the signal under the condition's mutex.
    wxtdCondition_WaitForLockF(&t->suspendCond, source);
    wxtdCondition_SetSignalModeF(&t->suspendCond, mode, source);
    wxtdCondition_UnlockF(&t->suspendCond, source);
}

// ---------------------------------------------------------------------------
// Waiting for the end

void wxtdThread_WaitForTerminate(int32_t type, uint32_t index)
{
    if (x_Foreign(type)) return;
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !x_HasConds(t)) return;
    wxtdCondition_WaitForLockF(&t->exitCond, WXMM_COMMENT);
    while (t->started.load() && !t->exited.load())
        wxtdCondition_TimedWaitForSignalF(&t->exitCond, kExitStepMs, WXMM_COMMENT);
    wxtdCondition_UnlockF(&t->exitCond, WXMM_COMMENT);
    x_AwaitBookkeeping(t);
}

void wxtdThread_WaitForTypeTerminate(int32_t type)
{
    if (x_Foreign(type)) return;
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row) return;
    uint32_t n = row->allocCount.load();
    for (uint32_t i = 0; i < n; ++i) {
        wxtdThreadT *t = &row->slots[i];
        if (!x_HasConds(t)) continue;
        wxtdThread_ResumeF(type, i, WXMM_COMMENT);
        wxtdCondition_WaitForLockF(&t->exitCond, WXMM_COMMENT);
        // A signal remembered from an earlier thread of the slot must not
        // end the wait: wait until this one has ended.
        while (t->started.load() && !t->exited.load())
            wxtdCondition_WaitForSignalF(&t->exitCond, WXMM_COMMENT);
        wxtdCondition_UnlockF(&t->exitCond, WXMM_COMMENT);
        x_AwaitBookkeeping(t);
    }
}

void wxtdThread_ForcedWaitForTypeTerminate(int32_t type)
{
    if (x_Foreign(type)) return;
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row) return;
    uint32_t n = row->allocCount.load();
    for (uint32_t i = 0; i < n; ++i) {
        wxtdThreadT *t = &row->slots[i];
        if (!x_HasConds(t)) continue;
        wxtdCondition_WaitForLockF(&t->exitCond, WXMM_COMMENT);
        for (int k = 0; k < kForcedSteps && t->started.load() && !t->exited.load(); ++k) {
            wxtdThread_ResumeF(type, i, WXMM_COMMENT);
            wxtdCondition_TimedWaitForSignalF(&t->exitCond, kForcedStepMs, WXMM_COMMENT);
        }
        if (t->started.load() && !t->exited.load()) wxtdThread_Kill(t);
        wxtdCondition_UnlockF(&t->exitCond, WXMM_COMMENT);
        x_AwaitBookkeeping(t);
    }
}

void wxtdThread_WaitForAllTerminate(int forced)
{
    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        if (!wxtdIsSpawnedType(type)) continue;
        if (forced)
            wxtdThread_ForcedWaitForTypeTerminate(type);
        else
            wxtdThread_WaitForTypeTerminate(type);
    }
}

// ---------------------------------------------------------------------------
// Destruction

void wxtdThread_DestroyF(const char *source)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) return;

    wxtdTypeRowT *mainRow = &gWxtdCtx.rows[wxtdProg()->mainProcess];
    mainRow->slots[0].exited.store(1);
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, source);
    mainRow->liveCount.fetch_sub(1);
    wxtdMutex_UnlockF(&wxtdThreadMutex, source);

    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type)
        if (wxtdIsSpawnedType(type)) wxtdThread_ForcedWaitForTypeTerminate(type);

    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.rows[type];
        uint32_t n = row->allocCount.load();
        for (uint32_t i = 0; i < n; ++i) {
            wxtdThreadT *t = &row->slots[i];
            if (x_Foreign(type)) {
                if (t->started.load() && !t->exited.load()) wxtdThread_Kill(t);
                else if (t->started.load()) t->flags.fetch_or(wxtdFlagKilled);
            } else {
                uint32_t f = t->flags.load();
                bool hasHandle = !pdtsThndIsNull(&t->handle.handle);
                if (!(f & wxtdFlagMainThread) && (f & wxtdFlagCreated) && (f & wxtdFlagInited) &&
                    !(f & wxtdFlagKilled) && (f & wxtdFlagSpawned) && hasHandle)
                    pdtstjn(gWxtdCtx.tsCtx, &t->handle.handle);
                if (f & wxtdFlagIdSet) {
                    wxtdId_Delete(&t->id);
                    t->flags.fetch_and(~wxtdFlagIdSet);
                }
                if (!(f & wxtdFlagMainThread) && (f & wxtdFlagInited) && (f & wxtdFlagSpawned) && hasHandle)
                    pdtstcl(gWxtdCtx.tsCtx, &t->handle.handle);
                // An abandoned thread may still read its record: it keeps
                // its flags and handle wrapper.
                if (!x_Abandoned(t)) {
                    t->flags.fetch_and(~(wxtdFlagInited | wxtdFlagSpawned));
                    wxtdHandle_Delete(&t->handle);
                }
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            wxtdThreadT *t = &row->slots[i];
            if (x_Abandoned(t)) continue;
            if (x_HasConds(t)) {
                wxtdCondition_DeleteF(&t->suspendCond, source);
                wxtdCondition_DeleteF(&t->startCond, source);
                wxtdCondition_DeleteF(&t->exitCond, source);
                t->flags.fetch_and(~wxtdFlagConds);
            }
            if (t->workerBlock) {
                wxmmFreeF(t->workerBlock, WXMM_COMMENT);
                t->workerBlock = nullptr;
            }
        }
    }

    // With an abandoned thread still about, its record and the thread mutex
    // stay: the process is ending and the memory goes with it.
    bool keep = wxtdAbandonedThreads.load() != 0;
    if (!keep) {
        for (uint32_t type = 1; type < gWxtdCtx.rowCount; ++type) wxmmFreeF(gWxtdCtx.rows[type].slots, WXMM_COMMENT);
        wxmmFreeF(gWxtdCtx.rows, WXMM_COMMENT);
    }
    if (gWxtdCtx.flags.load() & wxtdCtxKey) wxtdKey_Delete(&gWxtdCtx.key);
    pdtster(gWxtdCtx.tsCtx);
    if (!keep) {
        wxtdMutex_DeleteF(&wxtdThreadMutex, source);
        wxmmFreeCtxF(gWxtdCtx.memCtx, 0, WXMM_COMMENT);
    }
    wxtdClearCtx();
    wxtdMutex_DeleteF(&pidLock, source);
}
