// Thread layer of both programs: each program's table of thread types
// (the cache server's 14, the administration server's 15, given with
// wxtdThread_SetProgram) and their thread records, creation with
// a start handshake, suspend and resume, waiting for the end; mutexes,
// condition variables, conditions and read-write locks; the thread
// statistics; the per-thread signal set-up from each program's signal
// rows, the signal handlers and the shutdown state.
//
// Results: every int answer of this layer is 1 for done or yes and 0 for
// not done or no (a lock taken, a wait woken rather than timed out, a
// registration made, a thread valid or active, a loop to stop), except the
// fault signals' reason printers, which answer 0 as every reason printer
// of the diagnostics does, and the thread entries' own results.
//
// Arguments named "source" are the caller's source position (WXMM_COMMENT);
// they are accepted and not used further.  A thread is named by its type
// number (1 up, in the running program's table) and its index within the
// type.
//
// The pid-file registration takes the path from the server preferences,
// where the start-up copies the configured one.
#ifndef WXTD_H
#define WXTD_H

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "pandro/pandro.h"
#include "counters/wxsmctr.h"

struct wxmmCtx;

// ===========================================================================
// Mutexes, condition variables, conditions, read-write locks
// ===========================================================================
// Each wrapper carries a magic number and a validity flag so that a caller
// can assert that a lock is live; the calls themselves do not test them.
// Wrappers are embedded in their owners' records.

struct wxtdMutexT {
    uint32_t  magic;   // 0x78123456 once made
    uint32_t  flags;   // 4 = valid
    pdtsMutex mx;
};

// A condition variable with its own signal bookkeeping: a signal that finds
// no waiter is remembered (one at most) unless the variable drops such
// signals, each signal wakes a waiter that has no wake-up coming yet, and a
// broadcast releases exactly the threads waiting when it was sent (and then
// one more wait).  The counters are changed only by threads
// holding the mutex used with the variable.
struct wxtdCondVarT {
    uint32_t    magic;         // 0x67812345
    uint32_t    flags;         // 8 = valid, 2 = drop mode
    uint32_t    waiters;       // threads inside a wait
    uint32_t    bcastRemain;   // returns from wait a broadcast still owes
    uint32_t    pending;       // signals sent and not yet taken (at most the waiters, or 1)
    pdtsCondVar cv;
};

// A mutex and a condition variable used together, with the count of
// holders (threads that locked it and did not unlock yet, waiting threads
// included) and of waiters.
struct wxtdConditionT {
    uint32_t             magic;     // 0x12345679
    const char          *name;      // source position given at creation
    int32_t              holders;   // changed under the mutex
    std::atomic<int32_t> waiters;   // changed under the mutex, read freely
    uint32_t             flags;     // 2 = valid
    wxtdMutexT           mutex;
    wxtdCondVarT         var;
};

struct wxtdRWLockT {
    uint32_t   magic;   // 0x56781234
    uint32_t   flags;   // 16 = valid (kept after deletion)
    pdtsRWLock lock;
};

void wxtdMutex_NewF(wxtdMutexT *m, const char *source);
void wxtdMutex_DeleteF(wxtdMutexT *m, const char *source);
void wxtdMutex_WaitForLockF(wxtdMutexT *m, const char *source);
void wxtdMutex_SpinF(wxtdMutexT *m, const char *source);
// 1 when it locked the mutex, 0 when the mutex was busy.
int  wxtdMutex_TryToLockF(wxtdMutexT *m, const char *source);
void wxtdMutex_UnlockF(wxtdMutexT *m, const char *source);
int  wxtdMutex_IsValidF(const wxtdMutexT *m, const char *source);

void wxtdCondVar_NewF(wxtdCondVarT *cv, wxtdMutexT *m, const char *source);
void wxtdCondVar_DeleteF(wxtdCondVarT *cv, const char *source);
// The caller holds the mutex used with the variable for all of these.
void wxtdCondVar_SignalF(wxtdCondVarT *cv);
void wxtdCondVar_BroadcastF(wxtdCondVarT *cv);
void wxtdCondVar_WaitForSignalF(wxtdCondVarT *cv, wxtdMutexT *m, const char *source);
// 1 when woken, 0 when the time ran out; 0 ms waits without limit (1).
int  wxtdCondVar_TimedWaitForSignalF(wxtdCondVarT *cv, wxtdMutexT *m, uint32_t ms, const char *source);
// mode != 0: remember a signal that finds no waiter; 0: drop it.
void wxtdCondVar_SetSignalModeF(wxtdCondVarT *cv, int mode);

void wxtdCondition_NewF(wxtdConditionT *c, const char *name);
// Waits until the caller is the only holder, then destroys the condition.
void wxtdCondition_DeleteF(wxtdConditionT *c, const char *source);
void wxtdCondition_WaitForLockF(wxtdConditionT *c, const char *source);
int  wxtdCondition_TryToLockF(wxtdConditionT *c, const char *source);
void wxtdCondition_UnlockF(wxtdConditionT *c, const char *source);
// The caller holds the condition for the signal, broadcast and waits.
void wxtdCondition_SignalF(wxtdConditionT *c, const char *source);
void wxtdCondition_BroadcastF(wxtdConditionT *c, const char *source);
void wxtdCondition_WaitForSignalF(wxtdConditionT *c, const char *source);
int  wxtdCondition_TimedWaitForSignalF(wxtdConditionT *c, uint32_t ms, const char *source);
int  wxtdCondition_IsValidF(const wxtdConditionT *c, const char *source);
// Wakes every waiter and returns once all of them have left the condition.
void wxtdCondition_SynchronizeF(wxtdConditionT *c, const char *source);
void wxtdCondition_SetSignalModeF(wxtdConditionT *c, int mode, const char *source);

void wxtdRWLock_NewF(wxtdRWLockT *l, const char *source);
void wxtdRWLock_DeleteF(wxtdRWLockT *l, const char *source);
void wxtdRWLock_ReadLockF(wxtdRWLockT *l, const char *source);
void wxtdRWLock_WriteLockF(wxtdRWLockT *l, const char *source);
void wxtdRWLock_UnlockF(wxtdRWLockT *l, const char *source);

// ===========================================================================
// Thread table
// ===========================================================================

enum wxtdThreadType : int32_t {
#define WXTD_THREAD_TYPE(no, id, name, max, wait, queue, stack) wxtdType##id = no,
#include "wxtd_types.tbl"
#undef WXTD_THREAD_TYPE
    wxtdTypeRows = 15   // the cache server's rows; row 0 exists and is never used
};

// A thread type of a program's table: its number (1 up, in order), name,
// maximum count (0: worked out from the processors), the suspend wait of
// a worker in ms, the worker queue limit and the stack size.
struct wxtdTypeDefT {
    int32_t     no;
    const char *name;
    uint32_t    maxCount;
    uint64_t    suspendWait;
    uint32_t    queueLimit;
    uint32_t    stackSize;
};

// Thread names: "%s[%d]" of the type's name and the index for every record,
// also of a type with one slot (otherwise such a record is named as its
// type).
enum : uint32_t { wxtdNameIndexed = 1 };

// How a thread type takes a signal, one row of a program's signal table
// (wxtdThread_SetSignals): the handler it installs for the whole process
// and the signal it unblocks in the thread.
enum wxtdSigHow : uint8_t {
    wxtdSigUnblock = 1,   // unblocked with its default action
    wxtdSigIgnore = 2,    // ignored (SIGPIPE)
    wxtdSigStop = 3,      // wxtdSigtermHandler: the orderly stop
    wxtdSigCtrlC = 4,     // the orderly stop, not counted as a received SIGTERM
    wxtdSigAbort = 5,     // wxtdSigabrtHandler: the abortive stop
    wxtdSigDump = 6,      // wxtdTraceDumpHandler: a trace dump, the program goes on
    wxtdSigWake = 7       // wxtdSigusr2Handler: only ends a blocking call early
};
struct wxtdSignalRowT {
    int32_t type;   // the thread type that takes the signal
    int     sig;
    uint8_t how;    // wxtdSigHow
};

// What the stop signals report: the cache server's also tells each
// received SIGTERM and SIGABRT (13605, 13606) with their audit events, and
// the beginning of an abortive shutdown (9704); without the flag only the
// orderly shutdown's beginning (9703) is reported.
enum : uint32_t { wxtdSigReportReceived = 0x1 };

// How a fault signal ends the program.  Both write the trace dump (with
// the signal's reason block) when trace dumps are enabled; the fault
// handlers are installed only then, otherwise a fault keeps its default
// action.
enum wxtdFaultEnd : uint32_t {
    // The fault's event (unless a shutdown is under way), then the dump,
    // then abort(): the process ends with SIGABRT.
    wxtdFaultAbort = 0,
    // The dump, then the fault's event, then the fault's own signal
    // raised again with its default action: the parent sees that fault.
    wxtdFaultRaise = 1
};

// What a program gives the thread layer before wxtdThread_InitF builds
// the table: its thread types, the numbers of the types the layer treats
// apart (0 where the program has no such type), the form of the names,
// the processor count it reports, whether each thread's id goes to the
// pid file, and its signal model: the rows of the signals its thread
// types take (in the order they are set up), what the stop signals
// report, how a fault ends it and who writes a trace dump asked for by
// the trace-dump signal (null: the signal action itself, on the thread
// that runs it; otherwise the hook, which hands it to the thread that may
// walk the program's fibers).  The table is kept by reference.
struct wxtdThreadT;
struct wxtdProgramT {
    const wxtdTypeDefT *types;
    uint32_t            typeCount;
    int32_t             mainProcess;   // the main thread's own record
    int32_t             mainService;   // runs the fibers
    int32_t             fiberCtrl;     // woken by the stop signals' semaphore
    int32_t             foreign;       // adopted threads, never spawned or waited for
    int32_t             dispatch;      // counted by wxtdThread_ConfigureDispatch
    int32_t             statsTimer;    // keeps the tick the stop test reads
    uint32_t            nameFlags;     // wxtdName...
    uint32_t            processors;    // 0: the online processors
    int                 registerPids;
    const wxtdSignalRowT *signals;
    uint32_t            signalCount;
    uint32_t            signalReports;   // wxtdSig...
    uint32_t            faultEnd;        // wxtdFaultEnd
    void              (*dumpAsked)(void);
};
extern const wxtdProgramT wxtdProgram_CacheServer;
// Sets the program's table (null: the cache server's); called before the
// table is built, or after it is destroyed.
void wxtdThread_SetProgram(const wxtdProgramT *program);
const wxtdProgramT *wxtdThread_GetProgram(void);
// The running program's MainService type, for the layers both programs
// link that resume it or ask after it.
int32_t wxtdThread_MainServiceType(void);

// Who a thread belongs to.
enum wxtdComponent : int32_t {
    wxtdCompServer = 1, wxtdCompRUD = 2, wxtdCompMonitor = 3, wxtdCompNotify = 4,
    wxtdCompForeign = 5
};

// Thread record flags.
enum : uint32_t {
    wxtdFlagStartReq   = 0x1,     // start requested
    wxtdFlagCreated    = 0x2,     // the spawn call returned (or adopted)
    wxtdFlagIdSet      = 0x10,    // the id wrapper holds an id
    wxtdFlagInited     = 0x20,    // the record is prepared (handle wrapper made)
    wxtdFlagReserved   = 0x40,    // reserved, thread being created
    wxtdFlagReuse      = 0x80,    // reused slot: conditions exist
    wxtdFlagConds      = 0x200,   // the three conditions are made
    wxtdFlagMainThread = 0x400,   // the process's main thread
    wxtdFlagKilled     = 0x800,   // the layer forced its end
    wxtdFlagSpawned    = 0x1000   // runs on a thread that the layer spawned
};

// Wrappers over the thread service's values; delete sets the magic to 0.
struct wxtdIdT     { uint32_t magic; pdtsThreadId id; };         // 0x1234567a
struct wxtdHandleT { uint32_t magic; pdtsThreadHandle handle; }; // 0x1234567b
struct wxtdKeyT    { uint32_t magic; pdtsKey key; };             // 0x1234567c

struct wxtdThreadT;

// Network calls a thread makes, by kind: counted by the thread itself in
// its record and totalled into its type's row once a second.
enum : uint32_t { wxtdNetRecv = 0, wxtdNetSend = 1, wxtdNetWritev = 2, wxtdNetKinds = 3 };

// The body that a thread runs; its result is not used.
typedef int (*wxtdThreadEntry)(wxtdThreadT *thread);
// Makes the argument of the next thread that wxtdThread_NewToMaxF starts.
typedef void *(*wxtdArgMaker)(void);


struct wxtdTypeRowT {
    uint32_t              magic;        // 0x34567812
    const char           *name;
    wxtdThreadT          *slots;        // maxCount records
    int32_t               type;         // equal to the row index
    std::atomic<uint32_t> flags;        // 1 = worker type
    uint64_t              suspendWait;  // ms between queue checks of a worker
    uint32_t              maxCount;
    std::atomic<uint32_t> allocCount;   // slots handed out; never decreases
    std::atomic<int32_t>  liveCount;    // running threads (not kept for type 2)
    uint32_t              stackSize;
    void                 *attr;         // always null
    uint32_t              queueLimit;   // worker layer: request queue limit
    std::atomic<uint32_t> nextWorker;   // worker layer: round-robin index
    wxtdstatsTypeX        stats;        // row of "Thread Type Stats"
};

struct wxtdThreadT {
    uint32_t              magic;        // 0x23456781
    char                  name[32];
    std::atomic<uint32_t> started;
    std::atomic<uint32_t> exited;
    std::atomic<uint32_t> flags;        // wxtdFlag...
    int32_t               type;
    int32_t               component;    // wxtdComponent
    int32_t               index;
    int32_t               spawnResult;
    int32_t               spawnErrno;
    wxtdTypeRowT         *typeRow;
    wxtdThreadEntry       entry;
    void                 *arg;
    void                 *workerBlock;  // owned by the worker layer; freed with the table
    wxtdConditionT        suspendCond;
    wxtdConditionT        startCond;
    wxtdConditionT        exitCond;
    wxtdIdT               id;
    wxtdHandleT           handle;
    std::atomic<int32_t>  osId;
    wxsmStallEntryT      *actPeriod;    // open active period, or null
    wxsmStallEntryT      *idlePeriod;   // open idle period, or null
    wxtdstatsThdX         stats;        // row of "Per Thread Stats"
    std::atomic<uint32_t> ending;       // 0 in its entry, 1 ending, 2 left the record
    std::atomic<uint64_t> netCalls[wxtdNetKinds];  // written by the thread only
};

// The process-wide thread context.
struct wxtdCtxT {
    std::atomic<uint32_t> magic;        // 0x45671234 once built
    std::atomic<uint32_t> flags;        // 1 = initialised, 2 = key created
    uint32_t              rowCount;     // 15
    // The thread service handle.  Every lock call reads it, on any thread,
    // and destruction clears it while a thread whose end had to be forced
    // may still be locking and unlocking.
    std::atomic<pdtsCtx>  tsCtx;
    wxtdKeyT              key;
    wxmmCtx              *memCtx;       // usage 35; rows, records, worker blocks
    wxtdTypeRowT         *rows;
};
extern wxtdCtxT gWxtdCtx;
// Guards slot reservation and the live counts.
extern wxtdMutexT wxtdThreadMutex;
// Guards the pid-file registration.
extern wxtdMutexT pidLock;
// Online processors, read once by whichever thread asks first.
extern std::atomic<uint32_t> g_NumOfProcessors;

// The Dispatch maximum for a processor count and the web-conferencing
// module's settings: 1 for up to 2 processors, else processors - 1; the
// module's extra count is added when it is enabled.
uint32_t wxtdThread_DispatchCount(uint32_t processors, uint32_t pondrEnabled, uint32_t pondrThreads);
// Sets the Dispatch type's maximum to the count for the processors and
// the web-conferencing module's settings (the table is built before the
// configuration is read).  1 done; 0 when the table is not built, or when
// Dispatch records were handed out already and the count would change.
int      wxtdThread_ConfigureDispatch(uint32_t pondrEnabled, uint32_t pondrThreads);

// Process-wide.
void     wxtdThread_InitF(const char *source);
void     wxtdThread_DestroyF(const char *source);
uint32_t wxtdThread_GetProcessorCount(void);
void     wxtdThread_MainServiceThreadGlobalsInit(void);
uint32_t wxtdThread_SetAffinity(void);
void     wxtdThread_Yield(void);
void     wxtdThread_SleepF(wxtdThreadT *thread, uint32_t ms, const char *source);

// Creating and adopting threads.  NewF returns null when the type has no
// free slot, when the new thread did not start within 60 seconds, or (type
// 2, which adopts the calling thread) when the caller is registered already.
wxtdThreadT *wxtdThread_NewF(int32_t type, int32_t component, wxtdThreadEntry entry, void *arg,
                             const char *source);
// Starts threads of the type up to its maximum count.  With worker set the
// type is flagged as a worker type, and for the worker loop the argument
// maker becomes the worker-block maker.
void wxtdThread_NewToMaxF(int32_t type, int32_t component, wxtdThreadEntry entry, wxtdArgMaker argMaker,
                          int worker, const char *source);
wxtdThreadT *wxtdThread_Alloc(wxtdTypeRowT *row);
void wxtdThread_InitThread(wxtdTypeRowT *row, wxtdThreadT *thread, int32_t type, int32_t component);
void wxtdThread_InitMainProcess(void);
int  wxtdThread_Main(wxtdThreadT *thread);
void wxtdThread_ForeignMain(wxtdThreadT *thread, int32_t osId);
void wxtdThread_Exit(wxtdThreadT *thread);
void wxtdThread_Kill(wxtdThreadT *thread);
// Adopts the threads of the process that are not registered yet.
void wxtdThread_RegisterForeignThreads(void);

// Identity and queries.
wxtdThreadT *wxtdThread_GetCurrentThread(void);
int          wxtdThread_bInMainServiceThread(void);
// A program that runs its MainService thread on a thread layer of its own
// answers here for that thread: resuming MainService[0] of this table goes
// to resume, and whether the caller is the MainService thread to isSelf.
// The fibers, the memory manager and the event log that such a program
// links from this tree ask this layer.  A null host (the default) leaves
// both to the table.
struct wxtdMainServiceHostT {
    void (*resume)(void);
    int (*isSelf)(void);
};
void         wxtdThread_SetMainServiceHost(const wxtdMainServiceHostT *host);
// 1 while a host answers whether the caller is the MainService thread;
// its answers are asked for each time, never remembered.
int          wxtdThread_bMainServiceHosted(void);
// The word that moves on whenever a thread's answer to
// wxtdThread_bInMainServiceThread may change (the table built or cleared,
// a record started, a host set): an answer remembered with the word's
// value, read before the answer was taken and with no host, holds while
// the word has not moved.
const std::atomic<uint32_t> *wxtdThread_RoleEpochWord(void);
void         wxtdThread_GetCurrentThreadIdStr(char *buf, size_t size);
void         wxtdThread_Self(wxtdIdT *id);
void         wxtdId_New(wxtdIdT *id);
void         wxtdId_Delete(wxtdIdT *id);
void         wxtdHandle_New(wxtdHandleT *h);
void         wxtdHandle_Delete(wxtdHandleT *h);
void         wxtdKey_New(wxtdKeyT *k);
void         wxtdKey_Delete(wxtdKeyT *k);
const char  *wxtdThread_GetThreadName(const wxtdThreadT *thread);
void        *wxtdThread_GetThreadArg(const wxtdThreadT *thread);
int32_t      wxtdThread_GetThreadType(const wxtdThreadT *thread);
int32_t      wxtdThread_GetThreadTypeIndex(const wxtdThreadT *thread);
wxtdIdT      wxtdThread_GetThreadId(const wxtdThreadT *thread);
wxtdHandleT  wxtdThread_GetThreadHandle(const wxtdThreadT *thread);
uint64_t     wxtdThread_GetThreadRealHandle(int32_t type, uint32_t index);
uint32_t     wxtdThread_GetMaxCount(int32_t type);
int          wxtdThread_IsValid(int32_t type, uint32_t index);
int          wxtdThread_IsActive(int32_t type, uint32_t index);
// The record of (type, index) when the slot has been handed out, else null.
wxtdThreadT *wxtdThread_GetThread(int32_t type, uint32_t index);
// The type row (1 up to the program's last type), or null before
// initialisation.
wxtdTypeRowT *wxtdThread_GetTypeRow(int32_t type);
// The OS id of the calling thread (the kernel's thread id).
int32_t      wxtdGettid(void);

// Suspending and resuming.  TimedSuspendF is called by the thread itself:
// 1 when resumed (or a resume was pending), 0 when the time ran out; 0 ms
// waits without limit.
int  wxtdThread_TimedSuspendF(int32_t type, uint32_t index, uint32_t ms, const char *source);
void wxtdThread_ResumeF(int32_t type, uint32_t index, const char *source);
int  wxtdThread_IsSuspended(int32_t type, uint32_t index);
// mode != 0 keeps a resume that finds the thread busy (the default); 0
// drops it.
void wxtdThread_SetSignalModeF(int32_t type, uint32_t index, int mode, const char *source);

// Waiting for the end (type 2 is never waited for).
void wxtdThread_WaitForTerminate(int32_t type, uint32_t index);
void wxtdThread_WaitForTypeTerminate(int32_t type);
void wxtdThread_ForcedWaitForTypeTerminate(int32_t type);
void wxtdThread_WaitForAllTerminate(int forced);

// Pid-file registration of a thread's OS id (0 = the caller's own): 1 when
// the id is in the server's pid file afterwards or nothing had to be done,
// 0 when the file could not be read or the append wrote nothing; *added
// (optional) tells whether the id was appended.
int  wxtdRegisterThreadPID(int32_t pid, int *added);

// ===========================================================================
// Thread statistics
// ===========================================================================

// Binds every type row and every slot to its statistics rows.
void wxtdThread_InitThreadStats(void);
// The start-up says that the thread rows are still to be bound: from the
// call until wxtdThread_InitThreadStats has bound them, the pending query
// answers 1, and a thread of a library that starts meanwhile (the
// monitoring service's pulls, which the catalogue's build starts) takes no
// record of the thread layer yet, since the binding writes every slot's
// rows.  Without the call the query answers 0.
void wxtdThread_HoldThreadStats(void);
int  wxtdThread_ThreadStatsPending(void);
// Makes each type row of "Thread Type Stats" the total of its threads:
// the running count, the queue limit and the sums of the threads' active,
// idle and request counts.  Run by the statistics per-second pass, the
// type rows' one writer.
void wxtdThread_SumTypeStats(void);
// The thread starts working (ends an idle period) / stops working.
void wxtdThread_BeginExecF(wxtdThreadT *thread, const char *source);
void wxtdThread_EndExecF(wxtdThreadT *thread, const char *source);
void wxtdThread_StatsThreadId(wxtdThreadT *thread);
// Makes the record the one the calling thread's network calls count in
// (null: none); wxtdThread_CountNetCall counts one call of the kind.
void wxtdThread_BindNetCounts(wxtdThreadT *thread);
void wxtdThread_CountNetCall(uint32_t kind);
void wxtdThread_RecordCpuF(wxtdThreadT *thread, uint64_t count);
void wxtdThread_RecordCpuNumF(wxtdThreadT *thread, uint32_t processor, uint64_t count, const char *source);
// The processor the caller runs on: always 0.
uint32_t wxdgCpuInfo_ProcessorNum(void);
// Display callbacks of the statistics pages: out, its size (terminating NUL
// included) and the cell's value; they return the characters written.
int wxtdstatsThdXCompDsp(char *out, uint32_t size, const void *value);
int wxtdstatsThdIdDsp(char *out, uint32_t size, const void *value);

// ===========================================================================
// Signals and shutdown
// ===========================================================================

// The process's shutdown state; set once, never cleared.
enum wxtdShutdownState : uint32_t {
    wxtdShutdownRunning = 0, wxtdShutdownStopNow = 1, wxtdShutdownOrderly = 2,
    wxtdShutdownAbortive = 3
};

// What the signal handlers recorded: 0 nothing, 1 SIGTERM, 2 SIGABRT, 3
// acted upon.  Once it is not 0 later signals do not change it.
extern std::atomic<uint32_t> wxtdSignalAction;
// Deadline of an orderly shutdown in statistics-timer ticks.
extern std::atomic<int64_t> wxtdTimeToShutdown;

// What the shutdown needs of the front end, which sits above the thread
// layer and registers it: where the shutdown state is kept (the HTTP
// state's termination reason, which the layers above read), the count of
// connections still open, whether every port has acknowledged an orderly
// shutdown, and the call that tells the ports one has begun.  Unset, the
// layer keeps the state itself, counts no connection, takes the ports as
// acknowledged and tells nobody.
struct wxtdShutdownHooksT {
    std::atomic<uint32_t> *state;
    int32_t (*connections)(void);
    int (*acked)(void);
    void (*publishPorts)(void);
};
extern wxtdShutdownHooksT wxtdShutdownHooks;

// Per-thread signal set-up by the thread's type; run by every thread of the
// layer when it starts.
void wxtdThread_SetSignals(wxtdThreadT *thread);
void wxtdThread_BlockMainProcessSignals(void);
void wxtdThread_UnblockMainProcessSignals(void);
// Sets the shutdown state (0..3) unless one is set; returns the state that
// was set before.  A state other than 0 resumes the MainService thread.
uint32_t wxtdThread_SetTerminate(uint32_t state);
// The current shutdown state.
uint32_t wxtdThread_GetTerminate(void);
// 1 when the calling loop must stop now, else 0.
int  wxtdThread_ShouldTerminate(void);
// Performs the recorded signal action and reports the signals received
// since the last call; the thread that acts on the stop signals (the
// cache server's FiberCtrl, the administration server's MainPoll) calls
// it in every pass.
void wxtdThread_SignalAction(void);
// Records action 1 (as if SIGTERM had arrived) unless one is recorded;
// returns the previous action.
uint32_t wxtdThread_SendStopNotification(void);

// Handlers.  They only record what arrived (the signal action reports).
void wxtdSigtermHandler(int sig);
void wxtdSigabrtHandler(int sig);
void wxtdTraceDumpHandler(int sig);
void wxtdSigusr2Handler(int sig);
void wxdgsigUsr1Handler(int sig);
void wxdgsigSegvHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigBusHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigFpeHandler(int sig, siginfo_t *info, void *uc);
void wxdgsigIllHandler(int sig, siginfo_t *info, void *uc);

// Reason printers of the fault dumps; they write into the open trace dump
// and return 0.
int wxdgsigSegvPrintReason(const siginfo_t *info);
int wxdgsigBusPrintReason(const siginfo_t *info);
int wxdgsigFpePrintReason(const siginfo_t *info);
int wxdgsigIllPrintReason(const siginfo_t *info);
int wxdgsigUsr1PrintReason(void);
// The reason block of a fault signal as text (the printers' content);
// returns its length.
int wxdgsigFormatReason(int sig, const siginfo_t *info, char *buf, size_t size);

// Slots handed to threads, one each, for state that one thread writes and
// another folds or drains (counter tables, log rings).  A thread's slot is
// kept in a memo of the caller's own (thread_local, one per set), and a
// reset of the set (all its slots given back once the threads have
// stopped) bumps its generation, so that a thread that outlived the reset
// claims a slot again instead of using a stale one.  Constant-initialized:
// WXTD_SLOTS_INIT.
struct wxtdSlotSetT {
    std::atomic<uint32_t> next;   // slots ever claimed since the last reset
    std::atomic<uint32_t> gen;    // bumped by every reset
};
#define WXTD_SLOTS_INIT {{0}, {1}}
struct wxtdSlotMemoT {
    uint32_t gen;    // the set's generation the slot was claimed in
    uint32_t slot;   // the slot, or the set's size for none yet
};
// The calling thread's slot in a set of n: claimed on the first call of
// each generation; n when all n are taken.  *claimed is 1 on the call that
// claimed it (the caller sets the slot up), else 0.
uint32_t wxtdSlotOfThread(wxtdSlotSetT *set, uint32_t n, wxtdSlotMemoT *memo, int *claimed);
// The number of slots claimed so far, at most n (the folds look at these).
uint32_t wxtdSlotsClaimed(const wxtdSlotSetT *set, uint32_t n);
// Gives every slot back; the threads still running claim anew.
void     wxtdSlotsReset(wxtdSlotSetT *set);


#endif
