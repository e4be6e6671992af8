// The administration server's own thread layer: its locks over the
// thread service of libpandro, its table of 15 thread types with one slot
// each, the start handshake, suspend and resume, the stop test, the
// teardown, and the signal set-up of its threads.
//
// The fibers, the memory manager and the event log that marlposta links
// from the cache server keep the cache server's thread layer
// (threading/wxtd.h) for their locks; every thread of marlposta runs on
// this table, whose MainService thread answers for the cache server's
// (wxtdThread_HostMainService).  The names here are marlposta's own and
// never meet those.
#ifndef ADMTHREAD_H
#define ADMTHREAD_H

#include <atomic>
#include <csignal>
#include <cstdint>

#include "pandro/pandro.h"

namespace marlposta {

// ---------------------------------------------------------------------------
// Locks

enum : uint32_t {
    wxtdMutexMagic = 0x78123456, wxtdMutexValid = 4,
    wxtdCondVarMagic = 0x67812345, wxtdCondVarValid = 2,
    wxtdConditionMagic = 0x12345679, wxtdConditionValid = 2,
    wxtdRWLockMagic = 0x56781234, wxtdRWLockValid = 16
};

struct wxtdMutexT {
    uint32_t  magic;
    uint32_t  flags;
    pdtsMutex mx;
};

// Every field is read and written only by a thread that holds the mutex
// used with the variable.
struct wxtdCondVarT {
    uint32_t    magic;
    uint32_t    flags;
    uint32_t    waiters;        // threads inside the platform wait
    uint32_t    releasesLeft;   // waiters a broadcast still has to let go
    uint32_t    pending;        // a signal not yet consumed (0 or 1)
    pdtsCondVar cv;
};

struct wxtdConditionT {
    uint32_t     magic;
    const char  *name;
    int32_t      holders;   // took the lock and did not release it, waiters included
    uint32_t     waiters;
    uint32_t     flags;
    wxtdMutexT   mutex;
    wxtdCondVarT var;
};

struct wxtdRWLockT {
    uint32_t   magic;
    uint32_t   flags;
    pdtsRWLock lock;
};

void wxtdMutex_New(wxtdMutexT *m);
void wxtdMutex_Delete(wxtdMutexT *m);
void wxtdMutex_WaitForLock(wxtdMutexT *m);
void wxtdMutex_Unlock(wxtdMutexT *m);
int  wxtdMutex_IsValid(const wxtdMutexT *m);

// The caller holds the mutex for every call but New and Delete.
void wxtdCondVar_New(wxtdCondVarT *cv);
void wxtdCondVar_Delete(wxtdCondVarT *cv);
void wxtdCondVar_Signal(wxtdCondVarT *cv);
void wxtdCondVar_Broadcast(wxtdCondVarT *cv);
void wxtdCondVar_WaitForSignal(wxtdCondVarT *cv, wxtdMutexT *m);
// 1 when signalled, 0 on time-out; 0 ms is the untimed wait (1).
int  wxtdCondVar_TimedWaitForSignal(wxtdCondVarT *cv, wxtdMutexT *m, uint32_t ms);

void wxtdCondition_NewF(wxtdConditionT *c, const char *comment);
void wxtdCondition_WaitForLock(wxtdConditionT *c);
void wxtdCondition_Unlock(wxtdConditionT *c);
// The caller holds the lock.  Signal and broadcast reach counted waiters
// only: without one they do nothing and return 0 (1 otherwise).
int  wxtdCondition_Signal(wxtdConditionT *c);
int  wxtdCondition_Broadcast(wxtdConditionT *c);
void wxtdCondition_WaitForSignal(wxtdConditionT *c);
int  wxtdCondition_TimedWaitForSignal(wxtdConditionT *c, uint32_t ms);
// Wakes every waiter and returns once every other holder has released
// the condition.
void wxtdCondition_Synchronize(wxtdConditionT *c);
// Returns once every other holder has left, then destroys the condition.
void wxtdCondition_Delete(wxtdConditionT *c);
int  wxtdCondition_IsValid(const wxtdConditionT *c);

void wxtdRWLock_New(wxtdRWLockT *l);
void wxtdRWLock_Delete(wxtdRWLockT *l);
void wxtdRWLock_ReadLock(wxtdRWLockT *l);
void wxtdRWLock_WriteLock(wxtdRWLockT *l);
void wxtdRWLock_Unlock(wxtdRWLockT *l);

// ---------------------------------------------------------------------------
// Thread table

enum wxtdThreadType : uint32_t {
#define WXADTD_TYPE(no, id, name) wxtdType##id = no,
#include "threading/admthread_types.tbl"
#undef WXADTD_TYPE
    wxtdTypeRows = 16   // row 0 is never used
};

enum : uint32_t {
    wxtdCtxMagic = 0x45671234, wxtdTypeRowMagic = 0x34567812, wxtdThreadMagic = 0x23456781,
    wxtdIdMagic = 0x1234567a, wxtdHandleMagic = 0x1234567b, wxtdKeyMagic = 0x1234567c,
    wxtdStackSize = 0x40000
};

// Context flags.
enum : uint32_t { wxtdCtxInited = 1, wxtdCtxKey = 2 };

// State flags of a thread record.  A thread is alive while Running is set
// and Exited is not.
enum : uint32_t {
    wxtdFlagSpawnReq = 0x001, wxtdFlagSpawned = 0x002, wxtdFlagRunning = 0x004, wxtdFlagExited = 0x008,
    wxtdFlagIdMade = 0x010, wxtdFlagHandleMade = 0x020, wxtdFlagClaimed = 0x040, wxtdFlagReused = 0x080,
    wxtdFlagMutexes = 0x100, wxtdFlagConds = 0x200, wxtdFlagMainProcess = 0x400, wxtdFlagKilled = 0x800
};

// The shutdown state.
enum : uint32_t {
    wxtdShutdownRunning = 0, wxtdShutdownStopNow = 1, wxtdShutdownOrderly = 2, wxtdShutdownAbort = 3
};

struct wxtdThreadT;
typedef int (*wxtdThreadEntry)(wxtdThreadT *thread);

struct wxtdIdT     { uint32_t magic; pdtsThreadId id; };
struct wxtdHandleT { uint32_t magic; pdtsThreadHandle handle; };
struct wxtdKeyT    { uint32_t magic; pdtsKey key; };

// A statistics row: the display name and a number.  The administration
// server builds no statistics root, so the rows are only named.
struct wxtdStatsRowT {
    char    display[32];
    int64_t id;
};

struct wxtdTypeRowT {
    uint32_t             magic;
    const char          *name;
    wxtdThreadT         *slots;
    uint32_t             type;
    std::atomic<uint32_t> flags;        // 1 = worker type
    uint32_t             maxCount;
    uint32_t             nextUnused;    // changed under wxtdThreadMutex
    std::atomic<int32_t> liveCount;
    uint32_t             stackSize;
    void                *attr;
    wxtdStatsRowT        stats;
};

struct wxtdThreadT {
    uint32_t              magic;
    char                  name[32];
    std::atomic<uint32_t> flags;
    uint32_t              type;
    uint32_t              index;
    int32_t               result;
    int32_t               error;
    wxtdTypeRowT         *row;
    wxtdThreadEntry       entry;
    uintptr_t             arg;
    wxtdMutexT            mutex;
    wxtdConditionT        suspendCond;
    wxtdConditionT        startCond;
    wxtdConditionT        exitCond;
    wxtdIdT               id;
    wxtdHandleT           handle;
    wxtdMutexT            mutex2;
    void                 *running;      // measurement handles; nothing is measured here
    void                 *suspended;
    wxtdStatsRowT         stats;
    // A resume that found the thread not waiting, kept under the suspend
    // condition's lock so that the next suspend returns at once.
    uint32_t              wakePending;
};

struct wxtdCtxT {
    uint32_t      magic;
    std::atomic<uint32_t> flags;
    uint32_t      rows;
    pdtsCtx       tsCtx;
    wxtdKeyT      key;
    void         *memCtx;
    wxtdTypeRowT *table;
};

extern wxtdCtxT gWxtdCtx;
extern wxtdMutexT wxtdThreadMutex;
extern std::atomic<uint32_t> &wxtdShutdownState;
extern std::atomic<int64_t> wxtdTimeToShutdown;

void         wxtdThread_InitF(const char *comment);
void         wxtdThread_InitMainProcess(void);
// The record of the started thread, or null when no slot is free or the
// thread service could not start the thread (its result is in the slot).
wxtdThreadT *wxtdThread_NewF(uint32_t type, wxtdThreadEntry entry, uintptr_t arg, const char *comment);
void         wxtdThread_NewToMaxF(uint32_t type, wxtdThreadEntry entry, uintptr_t arg, int workerFlag,
                                  const char *comment);
int          wxtdThread_Main(void *record);
void         wxtdThread_Exit(wxtdThreadT *thread);
void         wxtdThread_WaitForTerminate(uint32_t type, uint32_t index);
void         wxtdThread_WaitForTypeTerminate(uint32_t type);
void         wxtdThread_Suspend(uint32_t type, uint32_t index);
void         wxtdThread_Resume(uint32_t type, uint32_t index);
void         wxtdThread_Signal(uint32_t type, uint32_t index);
int          wxtdThread_ShouldTerminate(void);
void         wxtdThread_DestroyF(const char *comment);
void         wxtdThread_ShutdownMainProcess(void);
void         wxtdThread_StatsThreadId(wxtdThreadT *thread);
void         wxtdThread_InitThreadStats(void);
// The record of (type, index), or null outside the table.
wxtdThreadT *wxtdThread_GetThread(uint32_t type, uint32_t index);
int          wxtdThread_IsActive(uint32_t type, uint32_t index);
uint32_t     wxtdThread_GetMaxCount(uint32_t type);
// The calling thread's record, or null when the layer did not start it.
wxtdThreadT *wxtdThread_Self(void);
// The record's type and index; whether (type, index) names a slot of the
// table, and the processor count (always 1 here).
uint32_t     wxtdThread_GetThreadType(const wxtdThreadT *thread);
uint32_t     wxtdThread_GetThreadTypeIndex(const wxtdThreadT *thread);
int          wxtdThread_IsValid(uint32_t type, uint32_t index);
uint32_t     wxtdThread_GetProcessorCount(void);
// The id and handle wrappers of the calling thread, and the thread-local
// key wrapper.
void         wxtdId_New(wxtdIdT *id);
void         wxtdId_Delete(wxtdIdT *id);
void         wxtdHandle_New(wxtdHandleT *handle);
void         wxtdKey_New(wxtdKeyT *key);
void         wxtdKey_Delete(wxtdKeyT *key);
// Counts a wake-up for every worker and resumes the alive threads of the
// worker types; no type of this table is a worker type.
extern std::atomic<uint32_t> g_sigAllBusyCnt_wxThread;
void         wxtdThread_SignalWorkers(void);
int          wxtdThread_bInMainServiceThread(void);
void         wxtdThread_Yield(void);
// Sets the shutdown state unless one is set; the state before.  Any state
// wakes MainService.
uint32_t     wxtdThread_SetTerminate(uint32_t state);
uint32_t     wxtdThread_GetTerminate(void);
// Resumes MainService[0] of this table and the fiber scheduler's
// MainService thread (the same one once this table is its host).
void         wxtdThread_WakeMainService(void);
// Makes MainService[0] of this table the MainService thread of the linked
// cache-server layers: their resumes of that thread reach this record, and
// their question whether the caller is that thread is answered here.
void         wxtdThread_HostMainService(void);
// The ticks of the stop test: the statistics timer's, ten a second.
int64_t      wxtdThread_Tick(void);

// Tests bind the two facts the stop test asks the rest of the server
// about; the server's own answers are the defaults.
typedef int32_t (*wxtdOpenConnectionsFn)(void);
typedef int (*wxtdLogPendingFn)(void);
void wxtdThread_SetStopQueries(wxtdOpenConnectionsFn connections, wxtdLogPendingFn logPending);

// ---------------------------------------------------------------------------
// Signals

// 0 nothing pending, 1 SIGTERM, 2 SIGABRT, 3 acted upon.
extern std::atomic<uint32_t> wxtdSignalAction;
extern std::atomic<uint32_t> bInSystemError;

enum : int { wxtdWakeSignal = 31 };

void wxtdThread_BlockMainSignals(void);
void wxtdThread_BlockAllSignalsByBlock(void);
void wxtdThread_SetSignals(wxtdThreadT *thread);
void wxtdSigtermHandler(int sig);
void wxtdSigabrtHandler(int sig);
void wxtdSigusr2Handler(int sig);
// Performs the recorded action on MainPoll: the orderly stop or the abort.
void wxtdThread_SignalAction(void);
void wxtdSigtermShutdown(void);
void wxtdSigabrtShutdown(void);
void wxdgsigSegvHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigBusHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigFpeHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigIllHandler(int sig, siginfo_t *info, void *uc);
// Installs the four fatal handlers in the calling thread.
void wxtdThread_SetFatalSignals(void);

}  // namespace marlposta

#endif
