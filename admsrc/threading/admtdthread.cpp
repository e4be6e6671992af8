// The administration server's thread table: typed, numbered slots, the
// start handshake, suspend and resume, the stop test and the teardown.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "statistics/wxsm.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"

namespace marlposta {

// Keeps one table row per thread type, each with a single slot, and takes a thread from start
// through wake-ups to teardown. A slot's atomic flags tell how far its thread has come; its start,
// suspend and exit conditions pair each change with whoever waits for it. wxtdThread_InitF must
// run first, since lookups go through x_Row, which gives null until the table is ready.
// wxtdThread_NewF claims a slot and waits until wxtdThread_Main reports in; wxtdThread_Exit
// announces the end to waiters and to wxtdThread_DestroyF. The stop test joins the shutdown state
// to the statistics tick, so an orderly stop is weighed again as the clock advances.
wxtdCtxT gWxtdCtx;
// Serializes the claiming of slots in x_Claim, so that two starts cannot get the same one. Flags,
// counts and wake-ups do not rely on it.
wxtdMutexT wxtdThreadMutex;
// The shutdown state is the HTTP state's, which the request clean-up and
// the linked fiber scheduler read.
std::atomic<uint32_t> &wxtdShutdownState = g_HTTPState.ADITerminationReason;
std::atomic<int64_t> wxtdTimeToShutdown{0};

namespace {

// Indexed by type number, with null for the unused type 0. Names land by their position in the
// table file, not by its number column, so its rows must stay in type order without gaps.
const char *const x_TypeNames[wxtdTypeRows] = {
    nullptr,
#define WXADTD_TYPE(no, id, name) name,
#include "threading/admthread_types.tbl"
#undef WXADTD_TYPE
};

// Waits of the teardown for a thread that does not end.
constexpr int x_DestroyWaits = 15;
// Together with the 15 rounds this gives a stuck thread about 15 seconds before
// wxtdThread_DestroyF tries to kill it.
constexpr uint32_t x_DestroyWaitMs = 1000;
// This and the next value are not limits: the loops that use them test the flags again after each
// time-out and go on waiting.
constexpr uint32_t x_StartWaitMs = 500;
constexpr uint32_t x_TerminateWaitMs = 2000;

// Set by wxtdThread_Main and, for the initializing thread, by wxtdThread_InitMainProcess. It is
// null on a thread this table did not start, which therefore does not count as MainService.
thread_local wxtdThreadT *x_self = nullptr;

// The table of a teardown that had to give up a thread.
wxtdTypeRowT *volatile x_abandoned = nullptr;

int32_t x_DefaultConnections(void) { return g_HTTPState.nConnectCount.load(); }
int x_DefaultLogPending(void) { return 0; }
// Neither pointer is ever null, because wxtdThread_SetStopQueries puts the default back for a null
// argument; the stop test can call them unchecked.
std::atomic<wxtdOpenConnectionsFn> x_connections{x_DefaultConnections};
std::atomic<wxtdLogPendingFn> x_logPending{x_DefaultLogPending};

// The last statistics tick the stop test saw; -1 before its first call.
std::atomic<int64_t> nTimerCount{-1};
// Lets exactly one of several threads making the first stop test at the same moment seed
// nTimerCount.
std::atomic<uint32_t> nTimerCountSet{0};

int x_Alive(const wxtdThreadT *t)
{
    // Both bits come from one load, so they belong to the same moment. Running stays set after the
    // end: a finished thread has Running and Exited, a slot still being started has neither.
    const uint32_t f = t->flags.load();
    return (f & wxtdFlagRunning) && !(f & wxtdFlagExited) ? 1 : 0;
}

wxtdTypeRowT *x_Row(uint32_t type)
{
    // Before wxtdThread_InitF and after the teardown every lookup ends here with null, which turns
    // calls such as resume, signal and wait into no-ops.
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited) || type == 0 || type >= wxtdTypeRows) return nullptr;
    return &gWxtdCtx.table[type];
}

// The record's locks and ids (wxtdThread_InitThread of the thread layer):
// mutexes and conditions unless a reused slot keeps them, the creator's
// id and a new handle.
void x_InitThread(wxtdThreadT *t)
{
    // A reused slot keeps its locks, since they were never deleted when the earlier thread ended;
    // only wakePending, the id and the handle start afresh.
    if (!(t->flags.load() & wxtdFlagReused)) {
        wxtdMutex_New(&t->mutex);
        wxtdMutex_New(&t->mutex2);
        t->flags.fetch_or(wxtdFlagMutexes);
        wxtdCondition_NewF(&t->suspendCond, t->name);
        wxtdCondition_NewF(&t->startCond, t->name);
        wxtdCondition_NewF(&t->exitCond, t->name);
        t->flags.fetch_or(wxtdFlagConds);
    }
    t->wakePending = 0;
    wxtdId_New(&t->id);
    wxtdHandle_New(&t->handle);
    t->flags.fetch_or(wxtdFlagIdMade | wxtdFlagHandleMade);
    t->flags.fetch_and(~static_cast<uint32_t>(wxtdFlagReused));
}

wxtdThreadT *x_Claim(wxtdTypeRowT *row)
{
    wxtdThreadT *found = nullptr;
    wxtdMutex_WaitForLock(&wxtdThreadMutex);
    // Untouched slots go first. Only when all have been used does the search look for a finished
    // one, so with one slot per row a type can be started again only after its thread has ended.
    if (row->nextUnused < row->maxCount) {
        found = &row->slots[row->nextUnused++];
        found->flags.store(wxtdFlagClaimed);
    } else {
        for (uint32_t i = 0; i < row->maxCount && !found; ++i) {
            wxtdThreadT *t = &row->slots[i];
            const uint32_t f = t->flags.load();
            // Claimed is tested as well because a slot that another caller is setting up must not
            // be taken. The join below runs under wxtdThreadMutex, so a thread on its way out must
            // not need that mutex.
            if ((f & wxtdFlagRunning) && (f & wxtdFlagExited) && !(f & wxtdFlagClaimed)) {
                // A finished thread's slot: its platform thread is joined
                // before the slot takes a new one.
                if ((f & wxtdFlagSpawned) && !(f & wxtdFlagKilled)) pdtstjn(gWxtdCtx.tsCtx, &t->handle.handle);
                pdtstcl(gWxtdCtx.tsCtx, &t->handle.handle);
                // Dropping Running and Exited matters: a Running bit left from the earlier thread
                // would end the start wait in wxtdThread_NewF before the new thread had run.
                t->flags.store((f & (wxtdFlagMutexes | wxtdFlagConds)) | wxtdFlagReused | wxtdFlagClaimed);
                found = t;
            }
        }
    }
    wxtdMutex_Unlock(&wxtdThreadMutex);
    return found;
}

// The caller must have joined the thread first, as an ending thread may still be inside
// wxtdCondition_Synchronize on exitCond. Each part is released only if its flag says it was made,
// and the flags are then cleared.
void x_Release(wxtdThreadT *t)
{
    const uint32_t f = t->flags.load();
    if (f & wxtdFlagIdMade) wxtdId_Delete(&t->id);
    if (f & wxtdFlagHandleMade) pdtsthnddestroy(gWxtdCtx.tsCtx, &t->handle.handle);
    if (f & wxtdFlagMutexes) {
        wxtdMutex_Delete(&t->mutex);
        wxtdMutex_Delete(&t->mutex2);
    }
    if (f & wxtdFlagConds) {
        wxtdCondition_Delete(&t->suspendCond);
        wxtdCondition_Delete(&t->startCond);
        wxtdCondition_Delete(&t->exitCond);
    }
    t->flags.fetch_and(~static_cast<uint32_t>(wxtdFlagIdMade | wxtdFlagHandleMade | wxtdFlagMutexes | wxtdFlagConds));
}

void x_Display(wxtdStatsRowT *row, const char *name)
{
    snprintf(row->display, sizeof row->display, "%s", name && *name ? name : "&nbsp;");
}

}  // namespace

void wxtdThread_InitF(const char *)
{
    // A second call while the table stands changes nothing. After wxtdThread_DestroyF the flag is
    // clear and the table can be built again.
    if (gWxtdCtx.flags.load() & wxtdCtxInited) return;
    pdtspin();
    gWxtdCtx.magic = 0;
    gWxtdCtx.flags.store(0);
    gWxtdCtx.rows = 0;
    gWxtdCtx.table = nullptr;
    gWxtdCtx.memCtx = nullptr;
    // Must come before the mutex and the key, which are made with this context.
    gWxtdCtx.tsCtx = pdtsini();
    wxtdMutex_New(&wxtdThreadMutex);
    wxtdKey_New(&gWxtdCtx.key);
    gWxtdCtx.flags.fetch_or(wxtdCtxKey);

    gWxtdCtx.table = static_cast<wxtdTypeRowT *>(calloc(wxtdTypeRows, sizeof(wxtdTypeRowT)));
    gWxtdCtx.magic = wxtdCtxMagic;
    gWxtdCtx.rows = wxtdTypeRows;
    for (uint32_t type = 1; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.table[type];
        row->magic = wxtdTypeRowMagic;
        row->type = type;
        row->name = x_TypeNames[type];
        row->maxCount = 1;
        row->stackSize = wxtdStackSize;
        row->nextUnused = 0;
        row->liveCount.store(0);
        row->attr = nullptr;
        row->slots = static_cast<wxtdThreadT *>(calloc(row->maxCount, sizeof(wxtdThreadT)));
        for (uint32_t i = 0; i < row->maxCount; ++i) {
            wxtdThreadT *t = &row->slots[i];
            t->magic = wxtdThreadMagic;
            t->type = type;
            t->index = i;
            t->row = row;
            snprintf(t->name, sizeof t->name, "%s[%d]", row->name, static_cast<int>(i));
        }
    }
    // Set only when all rows are filled in, and before wxtdThread_InitMainProcess, whose x_Row
    // would otherwise return null and leave the main process without a record.
    gWxtdCtx.flags.fetch_or(wxtdCtxInited);
    wxtdThread_InitMainProcess();
}

void wxtdThread_InitMainProcess(void)
{
    wxtdTypeRowT *row = x_Row(wxtdTypeMainProcess);
    if (!row) return;
    wxtdThreadT *t = &row->slots[0];
    t->flags.store(wxtdFlagClaimed);
    x_InitThread(t);
    // Spawned is left out because the calling thread already runs; the teardown must not join it.
    t->flags.fetch_or(wxtdFlagMainProcess | wxtdFlagRunning);
    t->flags.fetch_and(~static_cast<uint32_t>(wxtdFlagClaimed));
    row->nextUnused = 1;
    row->liveCount.store(1);
    x_self = t;
}

wxtdThreadT *wxtdThread_NewF(uint32_t type, wxtdThreadEntry entry, uintptr_t arg, const char *)
{
    // Null comes back for an unknown type, a null entry, no free slot or a failed spawn. A caller
    // cannot tell these apart from the return value alone.
    wxtdTypeRowT *row = x_Row(type);
    if (!row || !entry) return nullptr;
    wxtdThreadT *t = x_Claim(row);
    if (!t) return nullptr;
    t->entry = entry;
    t->arg = arg;
    x_InitThread(t);

    t->running = nullptr;
    t->suspended = nullptr;
    // Held across the spawn, so the new thread stops at the same lock in wxtdThread_Main until the
    // wait below releases it. That way Spawned is set and Claimed cleared before Running can
    // appear, and the start signal always finds its waiter.
    wxtdCondition_WaitForLock(&t->startCond);
    t->flags.fetch_or(wxtdFlagSpawnReq);
    const int rc = pdtstspawn(gWxtdCtx.tsCtx, wxtdThread_Main, t, &t->id.id, &t->handle.handle, row->stackSize,
                              row->attr);
    t->result = rc;
    t->error = errno;
    if (rc != 0) {
        // Nothing will ever run in the slot: it is given up at once, marked
        // as a finished thread so that a later start may use it again.
        t->flags.fetch_or(wxtdFlagRunning | wxtdFlagExited);
        t->flags.fetch_and(~static_cast<uint32_t>(wxtdFlagClaimed));
        wxtdCondition_Unlock(&t->startCond);
        return nullptr;
    }
    t->flags.fetch_or(wxtdFlagSpawned);
    t->flags.fetch_and(~static_cast<uint32_t>(wxtdFlagClaimed));
    while (!(t->flags.load() & wxtdFlagRunning)) (void)wxtdCondition_TimedWaitForSignal(&t->startCond, x_StartWaitMs);
    wxtdThread_StatsThreadId(t);
    wxtdCondition_Unlock(&t->startCond);
    return t;
}

void wxtdThread_NewToMaxF(uint32_t type, wxtdThreadEntry entry, uintptr_t arg, int workerFlag, const char *comment)
{
    // Stops at the first start that fails. With maxCount 1 it makes one thread at most, and none
    // while the type's thread is alive. The worker flag stays on the row and makes
    // wxtdThread_SignalWorkers include it.
    wxtdTypeRowT *row = x_Row(type);
    if (!row) return;
    if (workerFlag) row->flags.fetch_or(1);
    for (uint32_t i = 0; i < row->maxCount; ++i)
        if (!wxtdThread_NewF(type, entry, arg, comment)) break;
}

int wxtdThread_Main(void *record)
{
    wxtdThreadT *t = static_cast<wxtdThreadT *>(record);
    x_self = t;
    // Done before Running is set, so the signal set-up of the new thread is finished when
    // wxtdThread_NewF returns to the creator.
    wxtdThread_SetSignals(t);
    wxtdCondition_WaitForLock(&t->startCond);
    t->row->liveCount.fetch_add(1);
    t->flags.fetch_or(wxtdFlagRunning);
    (void)wxtdCondition_Signal(&t->startCond);
    wxtdCondition_Unlock(&t->startCond);
    (void)t->entry(t);
    wxtdThread_Exit(t);
    x_self = nullptr;
    return 0;
}

void wxtdThread_Exit(wxtdThreadT *t)
{
    t->running = nullptr;
    t->suspended = nullptr;
    // An end already recorded is not counted out of liveCount a second time.
    if (t->flags.load() & wxtdFlagExited) return;
    // Counted out before it shows as ended, so that whoever sees the end
    // also sees the count.
    t->row->liveCount.fetch_sub(1);
    const uint32_t before = t->flags.fetch_or(wxtdFlagExited);
    // Synchronize wakes the waiters and returns only when they have let go of the condition. For a
    // killed thread it is skipped: there wxtdThread_DestroyF makes this call itself.
    if (!(before & wxtdFlagKilled)) wxtdCondition_Synchronize(&t->exitCond);
}

void wxtdThread_WaitForTerminate(uint32_t type, uint32_t index)
{
    // A slot that never had a thread returns at once; otherwise there is no overall time limit. A
    // thread must not wait for itself, since it would stay alive by its own waiting.
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !(t->flags.load() & wxtdFlagConds)) return;
    wxtdCondition_WaitForLock(&t->exitCond);
    while (x_Alive(t)) (void)wxtdCondition_TimedWaitForSignal(&t->exitCond, x_TerminateWaitMs);
    wxtdCondition_Unlock(&t->exitCond);
}

void wxtdThread_WaitForTypeTerminate(uint32_t type)
{
    wxtdTypeRowT *row = x_Row(type);
    if (!row) return;
    for (uint32_t i = 0; i < row->nextUnused; ++i) {
        wxtdThreadT *t = &row->slots[i];
        if (!(t->flags.load() & wxtdFlagConds)) continue;
        wxtdCondition_WaitForLock(&t->exitCond);
        // The exit broadcast is given only while someone waits: the test
        // is repeated after every wake-up so that no exit is missed.
        while (x_Alive(t)) (void)wxtdCondition_TimedWaitForSignal(&t->exitCond, x_TerminateWaitMs);
        wxtdCondition_Unlock(&t->exitCond);
    }
}

void wxtdThread_Suspend(uint32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t) return;
    // wakePending is read and set only under this lock, so a resume falls either before the test,
    // where it is kept, or into the wait. Several early resumes merge into one, so the caller must
    // look for all its work after each return.
    wxtdCondition_WaitForLock(&t->suspendCond);
    if (t->wakePending) t->wakePending = 0;
    else wxtdCondition_WaitForSignal(&t->suspendCond);
    t->wakePending = 0;
    wxtdCondition_Unlock(&t->suspendCond);
}

void wxtdThread_Resume(uint32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !(t->flags.load() & wxtdFlagConds)) return;
    wxtdCondition_WaitForLock(&t->suspendCond);
    // A thread that is not waiting yet finds the wake-up when it suspends.
    if (!wxtdCondition_Signal(&t->suspendCond)) t->wakePending = 1;
    wxtdCondition_Unlock(&t->suspendCond);
}

void wxtdThread_Signal(uint32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    // The raised signal interrupts a thread blocked in a system call, which a resume cannot do as
    // it only reaches a thread in wxtdThread_Suspend.
    if (t && x_Alive(t)) pdtstraise(gWxtdCtx.tsCtx, &t->handle.handle, wxtdWakeSignal);
}

int64_t wxtdThread_Tick(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

void wxtdThread_SetStopQueries(wxtdOpenConnectionsFn connections, wxtdLogPendingFn logPending)
{
    x_connections.store(connections ? connections : x_DefaultConnections);
    x_logPending.store(logPending ? logPending : x_DefaultLogPending);
}

int wxtdThread_ShouldTerminate(void)
{
    const int64_t tick = wxtdThread_Tick();
    uint32_t unset = 0;
    // Seeding with the tick before the present one makes the first call count as a new tick: at
    // tick 40 it stores 39, so the comparison below does not take 40 as already seen.
    if (nTimerCountSet.compare_exchange_strong(unset, 1)) nTimerCount.store(tick - 1);
    const uint32_t state = wxtdShutdownState.load();
    if (state == wxtdShutdownRunning) return 0;
    // Any stop other than the orderly one takes effect at once, without regard to connections or
    // pending log work.
    if (state != wxtdShutdownOrderly) return 1;
    // The full test runs when the tick has moved on. In an unchanged tick the answer is 0 while
    // StatsTimer lives, but 1 once it has ended, because no further tick would come to finish the
    // stop.
    if (tick == nTimerCount.load()) return wxtdThread_IsActive(wxtdTypeStatsTimer, 0) ? 0 : 1;
    nTimerCount.store(tick);
    // Open connections delay the stop only below the limit: with wxtdTimeToShutdown at 135 and two
    // connections, tick 134 returns 0 and tick 135 goes on to the log test.
    if (x_connections.load()() > 0 && tick < wxtdTimeToShutdown.load()) return 0;
    // Pending log work holds back the other threads but not MainService, and this delay has no
    // tick limit.
    if (!wxtdThread_bInMainServiceThread() && x_logPending.load()()) return 0;
    return 1;
}

uint32_t wxtdThread_SetTerminate(uint32_t state)
{
    uint32_t before = wxtdShutdownRunning;
    // Only the running state can be replaced, so the first stop wins. If an orderly stop is under
    // way, a request to abort leaves it in place and returns the orderly state. Passing the
    // running state merely reads.
    if (state != wxtdShutdownRunning) wxtdShutdownState.compare_exchange_strong(before, state);
    else before = wxtdShutdownState.load();
    if (state != wxtdShutdownRunning) wxtdThread_WakeMainService();
    return before;
}

void wxtdThread_WakeMainService(void)
{
    wxtdThread_Resume(wxtdTypeMainService, 0);
    // A program that runs its fibers on a MainService thread of the cache
    // server's table (the tests of the dispatcher do) wakes it there; with
    // this table as the host the call comes back to the same record.
    Async_ResumeMainService();
}

namespace {
// Calls the plain resume and not wxtdThread_WakeMainService, which goes through
// Async_ResumeMainService and would come back here without end.
void x_ResumeHostedMainService(void) { wxtdThread_Resume(wxtdTypeMainService, 0); }

const ::wxtdMainServiceHostT x_MainServiceHost = {x_ResumeHostedMainService, wxtdThread_bInMainServiceThread};
}  // namespace

void wxtdThread_HostMainService(void) { ::wxtdThread_SetMainServiceHost(&x_MainServiceHost); }

uint32_t wxtdThread_GetTerminate(void) { return wxtdShutdownState.load(); }

void wxtdThread_ShutdownMainProcess(void)
{
    wxtdTypeRowT *row = x_Row(wxtdTypeMainProcess);
    if (!row) return;
    // The old value from fetch_or decides, so the main process is counted out once even if this
    // runs again before the teardown.
    if (!(row->slots[0].flags.fetch_or(wxtdFlagExited) & wxtdFlagExited)) row->liveCount.fetch_sub(1);
}

void wxtdThread_DestroyF(const char *)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) return;
    // Marks the main process as ended first, so that the loops below neither wait for it nor kill
    // it.
    wxtdThread_ShutdownMainProcess();
    for (uint32_t type = wxtdTypeMainPoll; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.table[type];
        for (uint32_t i = 0; i < row->nextUnused; ++i) {
            wxtdThreadT *t = &row->slots[i];
            if (!(t->flags.load() & wxtdFlagConds)) continue;
            wxtdCondition_WaitForLock(&t->exitCond);
            for (int n = 0; n < x_DestroyWaits && x_Alive(t); ++n) {
                // The lock is let go so that a thread woken by the resume can get through
                // wxtdThread_Exit, which needs it.
                wxtdCondition_Unlock(&t->exitCond);
                wxtdThread_Resume(type, i);
                wxtdCondition_WaitForLock(&t->exitCond);
                // The second look at the flags catches a thread that ended while the lock was
                // free. Its broadcast found no waiter and is not kept, so waiting without the test
                // would cost a full second.
                if (x_Alive(t)) (void)wxtdCondition_TimedWaitForSignal(&t->exitCond, x_DestroyWaitMs);
            }
            if (x_Alive(t)) {
                // Set before the kill, because wxtdThread_Exit reads it to stay off exitCond and
                // the loops below read it to spare the record. It stays set even if the kill
                // fails.
                t->flags.fetch_or(wxtdFlagKilled);
                if (pdtstkill(gWxtdCtx.tsCtx, &t->handle.handle) == 0) {
                    wxtdCondition_Unlock(&t->exitCond);
                    wxtdThread_Exit(t);
                    wxtdCondition_WaitForLock(&t->exitCond);
                }
            }
            wxtdCondition_Unlock(&t->exitCond);
        }
    }
    for (uint32_t type = 1; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.table[type];
        for (uint32_t i = 0; i < row->nextUnused; ++i) {
            wxtdThreadT *t = &row->slots[i];
            const uint32_t f = t->flags.load();
            if (f & wxtdFlagKilled) {
                // It may still run: never joined, its handle let go (the
                // thread is detached) and its record kept.
                t->result = pdtstcl(gWxtdCtx.tsCtx, &t->handle.handle);
                continue;
            }
            // The join comes before x_Release so that the thread has left its conditions and
            // mutexes by the time they are deleted.
            if (f & wxtdFlagMainProcess) t->result = 0;
            else if (f & wxtdFlagSpawned) t->result = pdtstjn(gWxtdCtx.tsCtx, &t->handle.handle);
            if (f & wxtdFlagHandleMade) t->result = pdtstcl(gWxtdCtx.tsCtx, &t->handle.handle);
            t->error = errno;
            x_Release(t);
        }
    }
    // A killed thread may still touch its record and its type row: such a
    // table stays allocated (and reachable) until the process ends.
    int killed = 0;
    for (uint32_t type = 1; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.table[type];
        // One killed thread is enough to keep the whole table, since its record points to its row
        // and all rows share one block.
        for (uint32_t i = 0; i < row->nextUnused; ++i) killed |= (row->slots[i].flags.load() & wxtdFlagKilled) != 0;
    }
    if (killed) {
        x_abandoned = gWxtdCtx.table;
    } else {
        for (uint32_t type = 1; type < wxtdTypeRows; ++type) free(gWxtdCtx.table[type].slots);
        free(gWxtdCtx.table);
    }
    if (gWxtdCtx.flags.load() & wxtdCtxKey) wxtdKey_Delete(&gWxtdCtx.key);
    pdtster(gWxtdCtx.tsCtx);
    wxtdMutex_Delete(&wxtdThreadMutex);
    gWxtdCtx.magic = 0;
    gWxtdCtx.flags.store(0);
    gWxtdCtx.rows = 0;
    gWxtdCtx.table = nullptr;
    gWxtdCtx.tsCtx = nullptr;
    x_self = nullptr;
    // Lets the first stop test after a new wxtdThread_InitF seed the tick again instead of
    // comparing with one from the earlier run.
    nTimerCountSet.store(0);
    nTimerCount.store(-1);
}

void wxtdThread_StatsThreadId(wxtdThreadT *t)
{
    char text[128] = {0};
    // A failed conversion leaves the earlier id in place, and text that does not begin with a
    // number gives 0.
    if (pdtstprint(gWxtdCtx.tsCtx, &t->id.id, text, sizeof text) == 0) t->stats.id = atol(text);
}

void wxtdThread_InitThreadStats(void)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) return;
    for (uint32_t type = 1; type < wxtdTypeRows; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.table[type];
        // An empty name becomes a non-breaking space, which keeps an HTML table cell from being
        // blank.
        x_Display(&row->stats, row->name);
        for (uint32_t i = 0; i < row->maxCount; ++i) x_Display(&row->slots[i].stats, row->slots[i].name);
    }
}

wxtdThreadT *wxtdThread_GetThread(uint32_t type, uint32_t index)
{
    wxtdTypeRowT *row = x_Row(type);
    // The slot is returned whether or not a thread was ever started in it, so callers must check
    // its flags before they use its locks.
    return row && index < row->maxCount ? &row->slots[index] : nullptr;
}

int wxtdThread_IsActive(uint32_t type, uint32_t index)
{
    const wxtdThreadT *t = wxtdThread_GetThread(type, index);
    // A snapshot only: the thread may end right after the test.
    return t ? x_Alive(t) : 0;
}

uint32_t wxtdThread_GetMaxCount(uint32_t type)
{
    const wxtdTypeRowT *row = x_Row(type);
    return row ? row->maxCount : 0;
}

wxtdThreadT *wxtdThread_Self(void) { return x_self; }

uint32_t wxtdThread_GetThreadType(const wxtdThreadT *thread) { return thread ? thread->type : 0; }
uint32_t wxtdThread_GetThreadTypeIndex(const wxtdThreadT *thread) { return thread ? thread->index : 0; }
// Tells whether the numbers name a slot, not whether a thread runs there; wxtdThread_IsActive
// answers that.
int wxtdThread_IsValid(uint32_t type, uint32_t index) { return wxtdThread_GetThread(type, index) ? 1 : 0; }
uint32_t wxtdThread_GetProcessorCount(void) { return 1; }

void wxtdId_New(wxtdIdT *id)
{
    id->magic = wxtdIdMagic;
    pdtstidinit(gWxtdCtx.tsCtx, &id->id);
    // Fills in the id of the calling thread. For a spawned thread pdtstspawn later writes to the
    // same field.
    pdtstgi(gWxtdCtx.tsCtx, &id->id);
}

void wxtdId_Delete(wxtdIdT *id)
{
    pdtstiddestroy(gWxtdCtx.tsCtx, &id->id);
    id->magic = 0;
}

void wxtdHandle_New(wxtdHandleT *handle)
{
    handle->magic = wxtdHandleMagic;
    pdtsthndinit(gWxtdCtx.tsCtx, &handle->handle);
}

void wxtdKey_New(wxtdKeyT *key)
{
    key->magic = wxtdKeyMagic;
    pdtskyc(gWxtdCtx.tsCtx, &key->key, nullptr);
}

void wxtdKey_Delete(wxtdKeyT *key)
{
    pdtskydestroy(gWxtdCtx.tsCtx, &key->key);
    key->magic = 0;
}

std::atomic<uint32_t> g_sigAllBusyCnt_wxThread{0};

void wxtdThread_SignalWorkers(void)
{
    // Counted even when there is no table, so the counter shows requests and not threads woken.
    g_sigAllBusyCnt_wxThread.fetch_add(1);
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) return;
    for (uint32_t type = 1; type < wxtdTypeRows; ++type) {
        // Bit 1 is the worker mark from wxtdThread_NewToMaxF; rows without it are not disturbed.
        if (!(gWxtdCtx.table[type].flags.load() & 1)) continue;
        for (uint32_t i = 0; i < gWxtdCtx.table[type].maxCount; ++i)
            if (wxtdThread_IsActive(type, i)) wxtdThread_Resume(type, i);
    }
}

int wxtdThread_bInMainServiceThread(void)
{
    return x_self && x_self->type == wxtdTypeMainService ? 1 : 0;
}

void wxtdThread_Yield(void) { pdtstyield(gWxtdCtx.tsCtx); }

}  // namespace marlposta
