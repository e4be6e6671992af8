// The thread table: the process-wide context, the 14 type rows with their
// fixed arrays of thread records, slot reservation, record preparation,
// the identity calls and the queries.
#include "wxtd.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "wxtd_int.h"

wxtdCtxT gWxtdCtx;
wxtdMutexT wxtdThreadMutex;
wxtdMutexT pidLock;
std::atomic<uint32_t> g_NumOfProcessors{0};

namespace {
const wxtdTypeDefT kTypes[] = {
#define WXTD_THREAD_TYPE(no, id, name, max, wait, queue, stack) {no, name, max, wait, queue, stack},
#include "wxtd_types.tbl"
#undef WXTD_THREAD_TYPE
};
static_assert(sizeof kTypes / sizeof kTypes[0] == wxtdTypeRows - 1, "14 thread types");
static_assert(wxtdTypeMainService == 4 && wxtdTypeDispatch == 5 && wxtdTypeRUD_Frontend == 14,
              "thread type numbers");

// The cache server's signals: FiberCtrl acts on the stop signals and
// writes the dump that SIGSYS asks for; MainService takes the stop
// signals.  Every other type keeps them blocked.
const wxtdSignalRowT kSignals[] = {
    {wxtdTypeFiberCtrl, SIGPIPE, wxtdSigIgnore},
    {wxtdTypeFiberCtrl, SIGCHLD, wxtdSigUnblock},
    {wxtdTypeFiberCtrl, SIGSYS, wxtdSigDump},
    {wxtdTypeMainService, SIGTERM, wxtdSigStop},
    // Ctrl-C on a server run in the foreground stops it as SIGTERM does,
    // so that the clean-up removes the pid file and writes the buffered
    // lines.
    {wxtdTypeMainService, SIGINT, wxtdSigCtrlC},
    {wxtdTypeMainService, SIGABRT, wxtdSigAbort},
    {wxtdTypeMainService, SIGCHLD, wxtdSigUnblock},
    {wxtdTypeMainService, SIGUSR1, wxtdSigUnblock},
    {wxtdTypeMainService, SIGUSR2, wxtdSigUnblock},
};
}  // namespace

const wxtdProgramT wxtdProgram_CacheServer = {
    kTypes, wxtdTypeRows - 1, wxtdTypeMainProcess, wxtdTypeMainService, wxtdTypeFiberCtrl, wxtdTypeForeign,
    wxtdTypeDispatch, wxtdTypeStatsTimer, 0, 0, 1,
    kSignals, sizeof kSignals / sizeof kSignals[0], wxtdSigReportReceived, wxtdFaultAbort,
    nullptr,   // the FiberCtrl thread writes the dump SIGSYS asks for itself
};

std::atomic<const wxtdProgramT *> wxtdProgram{&wxtdProgram_CacheServer};

void wxtdThread_SetProgram(const wxtdProgramT *program)
{
    wxtdProgram.store(program ? program : &wxtdProgram_CacheServer);
}

const wxtdProgramT *wxtdThread_GetProgram(void) { return wxtdProgram.load(); }

int32_t wxtdThread_MainServiceType(void) { return wxtdProgram.load()->mainService; }

namespace {
// A row's thread records: count zero-filled records from the table's
// context, each with its magic, index and name.
wxtdThreadT *x_NewSlots(const wxtdTypeRowT *row, uint32_t count)
{
    void *mem = wxmmMallocF(gWxtdCtx.memCtx, static_cast<int32_t>(sizeof(wxtdThreadT) * count), &initValZero_wxmmg,
                            WXMM_COMMENT);
    wxtdThreadT *slots = new (mem) wxtdThreadT[count];
    for (uint32_t i = 0; i < count; ++i) {
        wxtdThreadT *t = &slots[i];
        t->magic = wxtdThreadMagic;
        t->index = static_cast<int32_t>(i);
        if (count == 1 && !(wxtdProgram.load()->nameFlags & wxtdNameIndexed))
            snprintf(t->name, sizeof t->name, "%s", row->name);
        else
            snprintf(t->name, sizeof t->name, "%s[%d]", row->name, static_cast<int>(i));
    }
    return slots;
}
}  // namespace

uint32_t wxtdThread_DispatchCount(uint32_t processors, uint32_t pondrEnabled, uint32_t pondrThreads)
{
    uint32_t n = processors <= 2 ? 1 : processors - 1;
    if (pondrEnabled) n += pondrThreads;
    return n;
}

int wxtdThread_ConfigureDispatch(uint32_t pondrEnabled, uint32_t pondrThreads)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited) || wxtdProgram.load()->dispatch == 0) return 0;
    const uint32_t count = wxtdThread_DispatchCount(wxtdThread_GetProcessorCount(), pondrEnabled, pondrThreads);
    wxtdTypeRowT *row = &gWxtdCtx.rows[wxtdProgram.load()->dispatch];
    int done = 1;
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
    if (row->allocCount.load() != 0) {
        // Records already handed out stay where their threads see them.
        done = count == row->maxCount;
    } else if (count != row->maxCount) {
        wxtdThreadT *old = row->slots;
        row->slots = x_NewSlots(row, count);
        row->maxCount = count;
        wxmmFreeF(old, WXMM_COMMENT);
    }
    wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    return done;
}

uint32_t wxtdThread_GetProcessorCount(void)
{
    if (const uint32_t fixed = wxtdProgram.load()->processors) return fixed;
    uint32_t n = g_NumOfProcessors.load(std::memory_order_relaxed);
    if (n == 0) {
        // Two first callers both ask the system and store the same count.
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<uint32_t>(online) : 1;
        g_NumOfProcessors.store(n, std::memory_order_relaxed);
    }
    return n;
}

void wxtdThread_InitF(const char *source)
{
    const uint32_t processors = wxtdThread_GetProcessorCount();
    if (gWxtdCtx.flags.load() & wxtdCtxInited) return;

    pdtspin();
    wxtdClearCtx();
    gWxtdCtx.tsCtx = pdtsini();
    wxtdMutex_NewF(&wxtdThreadMutex, WXMM_COMMENT);
    wxtdKey_New(&gWxtdCtx.key);
    gWxtdCtx.flags.fetch_or(wxtdCtxKey);
    gWxtdCtx.memCtx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    const wxtdProgramT *program = wxtdProgram.load();
    const uint32_t rows = program->typeCount + 1;
    void *rowMem = wxmmMallocF(gWxtdCtx.memCtx, static_cast<int32_t>(sizeof(wxtdTypeRowT) * rows),
                               &initValZero_wxmmg, WXMM_COMMENT);
    gWxtdCtx.rows = new (rowMem) wxtdTypeRowT[rows];
    gWxtdCtx.magic.store(wxtdCtxMagic);
    gWxtdCtx.rowCount = rows;

    // The table is built before the configuration is read: the
    // web-conferencing module's extra Dispatch threads come with
    // wxtdThread_ConfigureDispatch.
    for (uint32_t k = 0; k < program->typeCount; ++k) {
        const wxtdTypeDefT &d = program->types[k];
        wxtdTypeRowT *row = &gWxtdCtx.rows[d.no];
        row->magic = wxtdRowMagic;
        row->type = d.no;
        row->attr = nullptr;
        row->maxCount = d.maxCount ? d.maxCount : wxtdThread_DispatchCount(processors, 0, 0);
        row->suspendWait = d.suspendWait;
        row->queueLimit = d.queueLimit;
        row->stackSize = d.stackSize;
        row->name = d.name;
        row->slots = x_NewSlots(row, row->maxCount);
    }

    gWxtdCtx.flags.fetch_or(wxtdCtxInited);
    wxtdThread_RolesChanged();
    wxtdThread_InitMainProcess();
    wxtdMutex_NewF(&pidLock, source);
}

void wxtdThread_InitMainProcess(void)
{
    const int32_t type = wxtdProgram.load()->mainProcess;
    wxtdTypeRowT *row = &gWxtdCtx.rows[type];
    wxtdThreadT *t = &row->slots[0];
    wxtdThread_InitThread(row, t, type, wxtdCompServer);
    t->flags.fetch_or(wxtdFlagMainThread);
    t->osId.store(wxtdGettid());
    wxtdThread_BindNetCounts(t);
    row->allocCount.store(1);
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
    row->liveCount.fetch_add(1);
    wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    wxtdThread_SetSignals(t);
    t->started.store(1);
    wxtdThread_RolesChanged();
}

wxtdThreadT *wxtdThread_Alloc(wxtdTypeRowT *row)
{
    wxtdThreadT *t = nullptr;
    wxtdMutex_WaitForLockF(&wxtdThreadMutex, WXMM_COMMENT);
    uint32_t n = row->allocCount.load();
    if (n < row->maxCount) {
        t = &row->slots[n];
        row->allocCount.store(n + 1);
    } else {
        for (uint32_t i = 0; i < row->maxCount; ++i) {
            wxtdThreadT *s = &row->slots[i];
            uint32_t f = s->flags.load();
            // A killed thread may still run on its abandoned stack and
            // touch its record: its slot is never handed out again.
            // Nor is a slot whose thread is still in its end-of-thread
            // bookkeeping.
            if (s->started.load() && s->exited.load() && !(f & wxtdFlagReserved) && !(f & wxtdFlagKilled) &&
                s->ending.load() != wxtdEndingBusy) {
                // Its conditions stay for the next thread, and so does
                // the mark that they exist.
                s->flags.store(wxtdFlagReuse | (f & wxtdFlagConds));
                t = s;
                break;
            }
        }
    }
    if (t) {
        if (t->flags.load() & wxtdFlagReuse)
            t->flags.fetch_or(wxtdFlagReserved);
        else
            t->flags.store(wxtdFlagReserved);
        t->started.store(0);
        wxtdThread_RolesChanged();
        t->exited.store(0);
        t->ending.store(wxtdEndingRunning);
    }
    wxtdMutex_UnlockF(&wxtdThreadMutex, WXMM_COMMENT);
    return t;
}

void wxtdThread_InitThread(wxtdTypeRowT *row, wxtdThreadT *t, int32_t type, int32_t component)
{
    t->typeRow = row;
    t->type = type;
    t->component = component;
    if (!(t->flags.load() & wxtdFlagReuse)) {
        if (!(t->flags.load() & wxtdFlagConds)) {
            wxtdCondition_NewF(&t->suspendCond, WXMM_COMMENT);
            wxtdCondition_NewF(&t->startCond, WXMM_COMMENT);
            wxtdCondition_NewF(&t->exitCond, WXMM_COMMENT);
            t->flags.fetch_or(wxtdFlagConds);
        }
        wxtdThread_Self(&t->id);
        t->flags.fetch_or(wxtdFlagIdSet);
        wxtdHandle_New(&t->handle);
    }
    t->flags.fetch_or(wxtdFlagInited);
    t->flags.fetch_and(~wxtdFlagReuse);
}

// ---------------------------------------------------------------------------
// Identity

int32_t wxtdGettid(void)
{
    return static_cast<int32_t>(syscall(SYS_gettid));
}

void wxtdId_New(wxtdIdT *id)
{
    pdtstidinit(gWxtdCtx.tsCtx, &id->id);
    id->magic = wxtdIdMagic;
}

void wxtdId_Delete(wxtdIdT *id)
{
    pdtstiddestroy(gWxtdCtx.tsCtx, &id->id);
    id->magic = 0;
}

void wxtdHandle_New(wxtdHandleT *h)
{
    pdtsthndinit(gWxtdCtx.tsCtx, &h->handle);
    h->magic = wxtdHandleMagic;
}

void wxtdHandle_Delete(wxtdHandleT *h)
{
    pdtsthnddestroy(gWxtdCtx.tsCtx, &h->handle);
    h->magic = 0;
}

void wxtdKey_New(wxtdKeyT *k)
{
    pdtskyc(gWxtdCtx.tsCtx, &k->key, nullptr);
    k->magic = wxtdKeyMagic;
}

void wxtdKey_Delete(wxtdKeyT *k)
{
    pdtskydestroy(gWxtdCtx.tsCtx, &k->key);
    k->magic = 0;
}

void wxtdThread_Self(wxtdIdT *id)
{
    pdtstgi(gWxtdCtx.tsCtx, &id->id);
    id->magic = wxtdIdMagic;
}

void wxtdThread_GetCurrentThreadIdStr(char *buf, size_t size)
{
    if (!buf || size == 0) return;
    pdtsThreadId id;
    pdtstgi(gWxtdCtx.tsCtx, &id);
    if (pdtstprint(gWxtdCtx.tsCtx, &id, buf, size) != 0) buf[0] = '\0';
}

// ---------------------------------------------------------------------------
// Queries

wxtdTypeRowT *wxtdThread_GetTypeRow(int32_t type)
{
    if (type < 1 || !(gWxtdCtx.flags.load() & wxtdCtxInited) || static_cast<uint32_t>(type) >= gWxtdCtx.rowCount)
        return nullptr;
    return &gWxtdCtx.rows[type];
}

wxtdThreadT *wxtdThread_GetThread(int32_t type, uint32_t index)
{
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    if (!row || index >= row->allocCount.load()) return nullptr;
    return &row->slots[index];
}

wxtdThreadT *wxtdThread_GetCurrentThread(void)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) wxtdThread_InitF(WXMM_COMMENT);
    pdtsThreadId self;
    pdtstgi(gWxtdCtx.tsCtx, &self);
    for (int32_t type = 1; static_cast<uint32_t>(type) < gWxtdCtx.rowCount; ++type) {
        wxtdTypeRowT *row = &gWxtdCtx.rows[type];
        uint32_t n = row->allocCount.load();
        for (uint32_t i = 0; i < n; ++i) {
            wxtdThreadT *t = &row->slots[i];
            // Exited first: a reserved slot clears started before exited,
            // so a slot seen not exited and started has its id in place
            // (a new thread sets started only after its id is filled).
            if (t->exited.load() || !t->started.load()) continue;
            if (pdtsThrIsSame(&t->id.id, &self)) return t;
        }
    }
    return nullptr;
}

std::atomic<const wxtdMainServiceHostT *> wxtdMainServiceHost{nullptr};

std::atomic<uint32_t> wxtdRoleEpoch{1};

void wxtdThread_SetMainServiceHost(const wxtdMainServiceHostT *host)
{
    wxtdMainServiceHost.store(host);
    // Answers remembered without a host no longer hold.
    wxtdThread_RolesChanged();
}

int wxtdThread_bMainServiceHosted(void) { return wxtdMainServiceHost.load() != nullptr ? 1 : 0; }

const std::atomic<uint32_t> *wxtdThread_RoleEpochWord(void) { return &wxtdRoleEpoch; }

namespace {

int x_InMainServiceThread(void)
{
    if (!(gWxtdCtx.flags.load() & wxtdCtxInited)) return 0;
    wxtdTypeRowT *row = &gWxtdCtx.rows[wxtdProgram.load()->mainService];
    if (row->allocCount.load() == 0) return 0;
    wxtdThreadT *t = &row->slots[0];
    if (!t->started.load()) return 0;
    pdtsThreadId self;
    pdtstgi(gWxtdCtx.tsCtx, &self);
    return pdtsThrIsSame(&t->id.id, &self) ? 1 : 0;
}

// A thread's answer and the epoch it was found in (0: none yet).
struct x_RoleT {
    uint32_t epoch;
    int      inMainService;
};
thread_local x_RoleT x_Role = {0, 0};

}  // namespace

int wxtdThread_bInMainServiceThread(void)
{
    if (const wxtdMainServiceHostT *host = wxtdMainServiceHost.load()) return host->isSelf();
    // Asked on every statistics add: the table is walked only when a record
    // started or the table changed since this thread last looked.
    const uint32_t epoch = wxtdRoleEpoch.load(std::memory_order_acquire);
    if (x_Role.epoch == epoch) return x_Role.inMainService;
    const int in = x_InMainServiceThread();
    x_Role = {epoch, in};
    return in;
}

const char *wxtdThread_GetThreadName(const wxtdThreadT *t) { return t->name; }
void *wxtdThread_GetThreadArg(const wxtdThreadT *t) { return t->arg; }
int32_t wxtdThread_GetThreadType(const wxtdThreadT *t) { return t->type; }
int32_t wxtdThread_GetThreadTypeIndex(const wxtdThreadT *t) { return t->index; }
wxtdIdT wxtdThread_GetThreadId(const wxtdThreadT *t) { return t->id; }
wxtdHandleT wxtdThread_GetThreadHandle(const wxtdThreadT *t) { return t->handle; }

uint64_t wxtdThread_GetThreadRealHandle(int32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    if (!t || !(t->flags.load() & wxtdFlagSpawned)) return 0;
    char text[32];
    if (pdtstprint(gWxtdCtx.tsCtx, &t->handle.handle, text, sizeof text) != 0) return 0;
    return strtoull(text, nullptr, 10);
}

uint32_t wxtdThread_GetMaxCount(int32_t type)
{
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(type);
    return row ? row->maxCount : 0;
}

int wxtdThread_IsValid(int32_t type, uint32_t index)
{
    return wxtdThread_GetThread(type, index) ? 1 : 0;
}

int wxtdThread_IsActive(int32_t type, uint32_t index)
{
    wxtdThreadT *t = wxtdThread_GetThread(type, index);
    return t && t->started.load() && !t->exited.load() ? 1 : 0;
}

void wxtdThread_MainServiceThreadGlobalsInit(void) {}

uint32_t wxtdThread_SetAffinity(void)
{
    return wxtdThread_GetProcessorCount();
}

void wxtdThread_Yield(void)
{
    pdtstyield(gWxtdCtx.tsCtx);
}

void wxtdThread_SleepF(wxtdThreadT *, uint32_t ms, const char *)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted sleep is not resumed.
    nanosleep(&ts, nullptr);
}
