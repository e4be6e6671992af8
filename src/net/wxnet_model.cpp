// The layer's process-wide state, its start-up and shutdown, the request
// pool and the dispatch of requests to the NetUser and NetUtil threads,
// connection ids and the layer's clock.
#include <ctime>
#include <new>

#include "fiber/async.h"
#include "wxnet_int.h"

wxnetListT            wxnetUsrQ;
wxtdMutexT            wxnetLock;
wxmmCtx              *wxnetMmCtx = nullptr;
wxopParams            wxnetOpTab;
wxop                 *wxnetObjPool = nullptr;
wxnetUtilTdT          wxnetUtilTd;
std::atomic<uint32_t> wxnetConnID{0};
wxnetLocalIpT         wxnetLocalIps[64];
std::atomic<uint32_t> wxnetLocalIpCnt{0};
std::atomic<wxdgTraceRowT *> wxnetdfp{nullptr};
wxtdMutexT            wxnetMmLock;

namespace {
// 0 not started, 1 started.  Start-up and shutdown are each called once by
// the process; the flag keeps a second shutdown from freeing twice.
std::atomic<uint32_t> x_Started{0};
wxmmCtx              *x_OpCtx = nullptr;   // the request pool's context

// Shutdown steps 2 to 6 (also the undo of a failed start-up).
void x_StopLayer(void)
{
    // The NetUtil thread may be inside a lookup: it is woken and waited
    // for, so that nothing it touches is freed under it.
    wxnetUtilTd.stop.store(1);
    if (wxnetUtilTd.thread) {
        const int32_t idx = wxtdThread_GetThreadTypeIndex(wxnetUtilTd.thread);
        while (wxnetUtilTd.state.load() != 3 && wxtdThread_IsActive(wxtdTypeNetUtil, static_cast<uint32_t>(idx))) {
            wxtdThread_ResumeF(wxtdTypeNetUtil, static_cast<uint32_t>(idx), WXMM_COMMENT);
            wxtdThread_WaitForTerminate(wxtdTypeNetUtil, static_cast<uint32_t>(idx));
        }
        wxnetUtilTd.thread = nullptr;
    }
    if (wxtdMutex_IsValidF(&wxnetUtilTd.mutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&wxnetUtilTd.mutex, WXMM_COMMENT);
    if (wxnetObjPool) {
        wxopTerm(wxnetObjPool);
        wxnetObjPool = nullptr;
    }
    if (x_OpCtx) {
        wxmmFreeCtxF(x_OpCtx, 0, WXMM_COMMENT);
        x_OpCtx = nullptr;
    }
    wxnetfbShutdown();
    wxnetsslShutdown();
    swxnetShutdown();
    // Every address list lives in this context and goes with it.
    if (wxnetMmCtx) {
        wxtdMutex_WaitForLockF(&wxnetMmLock, WXMM_COMMENT);
        wxmmCtx *ctx = wxnetMmCtx;
        wxnetMmCtx = nullptr;
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        wxtdMutex_UnlockF(&wxnetMmLock, WXMM_COMMENT);
    }
    if (wxtdMutex_IsValidF(&wxnetMmLock, WXMM_COMMENT)) wxtdMutex_DeleteF(&wxnetMmLock, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&wxnetLock, WXMM_COMMENT)) wxtdMutex_DeleteF(&wxnetLock, WXMM_COMMENT);
    if (wxnetdfp) {
        wxdgTraceClose(wxnetdfp);
        wxnetdfp = nullptr;
    }
}
}  // namespace

uint32_t swxnetStartup(void) { return 0; }
void     swxnetShutdown(void) {}

uint32_t wxnetStartup(void)
{
    if (x_Started.exchange(1)) return 0;
    // 1. NetUtil record and the local-address table.
    wxnetUtilTd.thread = nullptr;
    wxnetUtilTd.cnt = 0;
    wxnetListInit(&wxnetUtilTd.queue);
    memset(&wxnetUtilTd.mutex, 0, sizeof wxnetUtilTd.mutex);
    wxnetUtilTd.state.store(0);
    wxnetUtilTd.stop.store(0);
    memset(wxnetLocalIps, 0, sizeof wxnetLocalIps);
    wxnetLocalIpCnt.store(0);
    // 2.
    wxtdMutex_NewF(&wxnetLock, WXMM_COMMENT);
    wxnetListInit(&wxnetUsrQ);
    // 3.
    wxtdMutex_NewF(&wxnetMmLock, WXMM_COMMENT);
    wxnetMmCtx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    // 4.
    (void)swxnetStartup();
    // 5. The request pool: 1024 requests made at once.
    x_OpCtx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
    memset(&wxnetOpTab, 0, sizeof wxnetOpTab);
    wxnetOpTab.pCtx = x_OpCtx;
    wxnetOpTab.pUserData = nullptr;
    wxnetOpTab.objSize = sizeof(wxnetOpT);
    wxnetOpTab.initCount = 1024;
    wxnetOpTab.minPerChunk = 1024;
    wxnetOpTab.construct = wxnetiAioInitCB;
    wxnetOpTab.destruct = wxnetiAioTermCB;
    wxnetObjPool = wxopCreate(&wxnetOpTab);
    Async_SetPassHook(wxnetiPassHook);
    // 6. The NetUtil thread.
    wxtdMutex_NewF(&wxnetUtilTd.mutex, WXMM_COMMENT);
    wxnetUtilTd.thread = wxtdThread_NewF(wxtdTypeNetUtil, wxtdCompServer, wxnetiUtilThr, nullptr, WXMM_COMMENT);
    if (wxnetUtilTd.thread) {
        // 7.
        (void)wxnetsslStartup(wxnetMmCtx);
        return 0;
    }
    // 8.
    x_StopLayer();
    x_Started.store(0);
    return 2;
}

void wxnetShutdown(void)
{
    if (!x_Started.exchange(0)) return;
    // 1. Each user's NetUser thread gets a terminate request and is waited for.
    for (;;) {
        wxtdMutex_WaitForLockF(&wxnetLock, WXMM_COMMENT);
        wxnetUserT *u = static_cast<wxnetUserT *>(wxnetListFirst(&wxnetUsrQ));
        wxtdMutex_UnlockF(&wxnetLock, WXMM_COMMENT);
        if (!u) break;
        wxnetUserTerm(&u);
    }
    x_StopLayer();
}

// ---- Network memory ------------------------------------------------------

void *wxnetiMmAlloc(size_t len)
{
    // Before the layer starts (configuration checks in programs that never
    // start it) lists come from the lifetime context.
    if (!wxnetMmCtx)
        return wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
    wxtdMutex_WaitForLockF(&wxnetMmLock, WXMM_COMMENT);
    void *p = wxmmMallocF(wxnetMmCtx, static_cast<int32_t>(len), &initValZero_wxmmg, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxnetMmLock, WXMM_COMMENT);
    return p;
}

void wxnetiMmFree(void *blk)
{
    if (!blk) return;
    if (wxmmGetBlkCtx(blk) != wxnetMmCtx || !wxnetMmCtx) {
        wxmmFreeF(blk, WXMM_COMMENT);
        return;
    }
    wxtdMutex_WaitForLockF(&wxnetMmLock, WXMM_COMMENT);
    wxmmFreeF(blk, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxnetMmLock, WXMM_COMMENT);
}

// ---- Requests ------------------------------------------------------------

void wxnetiAioInitCB(void *, void *obj)
{
    wxnetOpT *op = static_cast<wxnetOpT *>(obj);
    memset(op, 0, sizeof *op);
    op->magic = WXNET_OP_MAGIC;
}

void wxnetiAioTermCB(void *, void *) {}

void wxnetiOpClear(wxnetOpT *op)
{
    // magic, timerVal and code stay; everything behind them is cleared.
    char *p = reinterpret_cast<char *>(op);
    const size_t keep = offsetof(wxnetOpT, state);
    memset(p + keep, 0, sizeof *op - keep);
}

wxnetOpT *wxnetiOpGet(void)
{
    wxnetiUsrThrT *utg = wxnetiCurUtg;
    wxnetOpT *op;
    const uint32_t spares = utg ? utg->spareCnt.load(std::memory_order_relaxed) : 0;
    if (spares) {
        op = utg->spare[spares - 1];
        utg->spareCnt.store(spares - 1, std::memory_order_relaxed);
    } else {
        op = static_cast<wxnetOpT *>(wxopGet(wxnetObjPool));
    }
    if (op->magic != WXNET_OP_MAGIC)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, op->magic, wxdgasrtEnd);
    wxnetiOpClear(op);
    wxnetLinkInit(&op->qLink, op);
    wxnetLinkInit(&op->cqLink, op);
    return op;
}

void wxnetiOpRel(wxnetOpT *op)
{
    if (!op) return;
    if (op->magic != WXNET_OP_MAGIC)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, op->magic, wxdgasrtEnd);
    if (wxnetiUsrThrT *utg = wxnetiCurUtg) {
        const uint32_t spares = utg->spareCnt.load(std::memory_order_relaxed);
        if (spares < WXNET_SPARE_OPS) {
            utg->spare[spares] = op;
            utg->spareCnt.store(spares + 1, std::memory_order_relaxed);
            return;
        }
    }
    wxopRel(wxnetObjPool, op);
}

void wxnetiOpGiveBack(wxnetiUsrThrT *utg)
{
    const uint32_t spares = utg->spareCnt.load(std::memory_order_relaxed);
    if (!spares) return;
    wxopRelMany(wxnetObjPool, reinterpret_cast<void **>(utg->spare), spares);
    utg->spareCnt.store(0, std::memory_order_relaxed);
}

void wxnetiOpCounts(uint32_t *nFree, uint32_t *nTotal)
{
    *nFree = *nTotal = 0;
    if (!wxnetObjPool) return;
    uint32_t spares = 0;
    wxtdMutex_WaitForLockF(&wxnetLock, WXMM_COMMENT);
    for (wxnetLinkT *k = wxnetUsrQ.head; k; k = k->next) {
        const wxnetUserT *u = static_cast<const wxnetUserT *>(k->obj);
        for (const wxnetiUsrThrT &utg : u->utg) spares += utg.spareCnt.load(std::memory_order_relaxed);
    }
    wxtdMutex_WaitForLockF(&wxnetObjPool->mutex, WXMM_COMMENT);
    *nFree = wxnetObjPool->nFree + spares;
    *nTotal = wxnetObjPool->nTotal;
    wxtdMutex_UnlockF(&wxnetObjPool->mutex, WXMM_COMMENT);
    wxtdMutex_UnlockF(&wxnetLock, WXMM_COMMENT);
}

// ---- Wake-ups of the NetUser threads -----------------------------------------
//
// A dispatch marks the thread's queue as posted and, when the thread is in
// its event port's wait, wakes it through the port: a system call, and on
// the thread's side a wake-up, for every request.  The sends and receives
// that fibers dispatch during their turns are the bulk of them: for those
// the wake-up is owed instead and paid once for several requests, when a
// thread is owed kGatherPosts, after kGatherPasses turns, and whenever the
// scheduler is about to run its last ready fiber or to stop (the pass hook
// below).  The requests are queued and marked at once, so a thread that
// looks at its queue meanwhile runs them; the owed wake-up only ends a wait
// that began before.  Only the scheduler's thread owes wake-ups.
namespace {
constexpr uint32_t kGatherPosts = 4;
constexpr uint32_t kGatherPasses = 16;
constexpr uint32_t kOwedMax = 16;

struct x_OwedT {
    wxnetiUsrThrT *utg;
    uint32_t       posts;   // requests queued since the owed wake-up began
    uint32_t       since;   // the pass it began in
};
thread_local x_OwedT  x_Owed[kOwedMax];
thread_local uint32_t x_OwedCnt = 0;
thread_local uint32_t x_Pass = 0;

// The waiting/posted protocol: the thread announces its wait before it
// takes the posted mark, and a dispatch marks before it looks at the
// announcement, so either the thread sees the mark or the dispatch sees
// the wait and ends it.
void x_WakeUtg(wxnetiUsrThrT *utg)
{
    uint32_t one = 1;
    if (utg->waiting.compare_exchange_strong(one, 0) && utg->ep && wxnetepp->Pst) (void)wxnetepp->Pst(utg->ep);
}

void x_PayOwed(uint32_t i)
{
    wxnetiUsrThrT *utg = x_Owed[i].utg;
    x_Owed[i] = x_Owed[--x_OwedCnt];
    x_WakeUtg(utg);
}

// 1 when the wake-up is owed (or was paid because enough are owed).
int x_Owe(wxnetiUsrThrT *utg)
{
    for (uint32_t i = 0; i < x_OwedCnt; ++i) {
        if (x_Owed[i].utg != utg) continue;
        if (++x_Owed[i].posts >= kGatherPosts) x_PayOwed(i);
        return 1;
    }
    if (x_OwedCnt == kOwedMax) return 0;
    x_Owed[x_OwedCnt++] = x_OwedT{utg, 1, x_Pass};
    return 1;
}
}  // namespace

void wxnetiPayOwedWakeups(void)
{
    while (x_OwedCnt) x_PayOwed(x_OwedCnt - 1);
}

void wxnetiPassHook(uint32_t readyLeft)
{
    ++x_Pass;
    if (!x_OwedCnt) return;
    if (readyLeft == 0) {
        wxnetiPayOwedWakeups();
        return;
    }
    for (uint32_t i = x_OwedCnt; i-- > 0;)
        if (x_Pass - x_Owed[i].since >= kGatherPasses) x_PayOwed(i);
}

void wxnetiOpDispatch(wxnetUserT *, wxnetOpT *op)
{
    if (op->code == wxnetOpResolve || op->code == wxnetOpHostByAddr) {
        wxtdMutex_WaitForLockF(&wxnetUtilTd.mutex, WXMM_COMMENT);
        wxnetListAppend(&wxnetUtilTd.queue, &op->qLink);
        ++wxnetUtilTd.cnt;
        wxtdMutex_UnlockF(&wxnetUtilTd.mutex, WXMM_COMMENT);
        wxtdThread_ResumeF(wxtdTypeNetUtil, 0, WXMM_COMMENT);
        return;
    }
    wxnetiUsrThrT *utg = op->utg;
    // A send or a receive that a connection's own thread asks for, from a
    // handler it runs: the thread runs it once that handler has returned
    // (never inside it, so a completion that asks again does not nest).
    if (wxnetiCurUtg == utg && (op->code == wxnetOpSend || op->code == wxnetOpRecv)) {
        wxnetListAppend(&utg->ownQueue, &op->qLink);
        return;
    }
    // Whether the wake-up may be owed is read before the request is
    // queued: from then on the thread may run it and give it back.
    const int owable = (op->code == wxnetOpSend || op->code == wxnetOpRecv) && Async_InTurn();
    wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
    wxnetListAppend(&utg->reqQueue, &op->qLink);
    ++utg->reqCnt;
    wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
    utg->posted.store(1);
    if (owable && x_Owe(utg)) return;
    // Any other request goes out with every wake-up still owed: its caller
    // may wait for its thread, or for what the others do first.
    wxnetiPayOwedWakeups();
    x_WakeUtg(utg);
}

// ---- Connections -----------------------------------------------------------

void wxnetiConNew(void *user, void *obj)
{
    wxnetiConT *con = new (obj) wxnetiConT();
    con->magic = WXNET_CON_MAGIC;
    wxtdMutex_NewF(&con->conMutex, WXMM_COMMENT);
    wxtdMutex_NewF(&con->rahMutex, WXMM_COMMENT);
    con->flags.store(WXNET_CF_RELEASED);
    con->rahDoneCnt = 0;
    wxnetListInit(&con->rahDone);
    con->ugbl = static_cast<wxnetUserT *>(user);
    wxnetLinkInit(&con->link, con);
    con->fd = -1;
    con->pendingFd = -1;
    con->sock = -1;
    con->pos = -1;
}

void wxnetiConDel(void *, void *obj)
{
    wxnetiConT *con = static_cast<wxnetiConT *>(obj);
    if (wxtdMutex_IsValidF(&con->conMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&con->conMutex, WXMM_COMMENT);
    if (wxtdMutex_IsValidF(&con->rahMutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&con->rahMutex, WXMM_COMMENT);
    if (wxtdCondition_IsValidF(&con->closeCond, WXMM_COMMENT)) wxtdCondition_DeleteF(&con->closeCond, WXMM_COMMENT);
    con->~wxnetiConT();
}

uint32_t wxnetiNextConnId(void)
{
    uint32_t id = wxnetConnID.fetch_add(1) + 1;
    while (id == 0) id = wxnetConnID.fetch_add(1) + 1;   // a wrap skips 0
    return id;
}

// ---- Clock -------------------------------------------------------------------

namespace {
int64_t x_MonoTick(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}
}  // namespace

// The layer's clock counts 10 ms ticks of CLOCK_MONOTONIC: it always
// moves and never jumps, whether or not the statistics timer runs (a
// clock that only the statistics timer advances would stall every
// time-out in programs without it, and switching sources would jump).
int64_t wxnetiClockTick(void) { return x_MonoTick(); }

uint32_t wxnetiClockTicksPerSec(void) { return 100; }
