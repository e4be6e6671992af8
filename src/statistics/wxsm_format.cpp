// The display pass: the summary groups are not counted as events happen;
// their display methods bring their rows up to date from their owners'
// data, once per reading and only after a change.  And the
// statistics-manager request, which has the popular-requests group
// collected by a fiber on the MainService thread for another thread.
#include "wxsm.h"

#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "invalidation/wxiv.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

int wxsmExecuteFormat(void)
{
    // What other threads counted reaches the catalogue before the reading.
    wxsmTcellSync();
    // The monitoring service's thread runs the pass too.
    wxsmStatsLock();
    bWxsmFormatInProgress.store(1, std::memory_order_relaxed);
    // In this order: the invalidation's, then the request filters'.
    wxivLastNStatsDspMethod(wxsmGrp_wxivLastNStatsX);
    const wxsmReqFilterGroupsHookT &rf = wxsmReqFilterGroupsHook;
    for (uint32_t i = 0; rf.display && i < rf.displayCount; ++i)
        if (rf.display[i].method) rf.display[i].method(rf.display[i].group);
    bWxsmFormatNeeded.store(0, std::memory_order_relaxed);
    bWxsmFormatInProgress.store(0, std::memory_order_relaxed);
    wxsmStatsUnlock();
    return 0;
}

// ---------------------------------------------------------------------------
// The statistics-manager request

namespace {

constexpr int32_t kPopularGroup = 23;
constexpr int32_t kStepAgain = 16, kStepDone = ASYNC_STATE_DONE, kStepAbort = ASYNC_STATE_ABORT;
// The request method's state that continues a preparation under way.
constexpr int32_t kStepPreparing = 17;
constexpr uint32_t kWaitSliceMs = 3000;

// The block: the fiber record first, as in a connection block, then the
// request.
struct x_FiberBlkT {
    Fiber         fiber;
    wxsmFiberReqT req;
};

int x_MainServiceRunning(void) { return wxtdThread_IsActive(wxtdThread_MainServiceType(), 0); }
int x_HttpShuttingDown(void) { return g_HTTPState.ADITerminationReason.load() != 0; }

void x_FreeBlock(x_FiberBlkT *b)
{
    wxsmFiberReqT &r = b->req;
    if (r.cond) wxtdCondition_DeleteF(r.cond, WXMM_COMMENT);
    wxmmFreeCtxF(r.reqMemCtx, 0, WXMM_COMMENT);
    wxmmFreeCtxF(r.memCtx, 0, WXMM_COMMENT);   // the block with it
}

}  // namespace

void wxsmFiberRequestComplete(wxsmFiberReqT *req)
{
    if (!req || req->wxsmGroupNo == -1 || !req->work) return;
    if (wxsmCacheGroupsHook.popularFree) wxsmCacheGroupsHook.popularFree(req->work);
    req->work = nullptr;
}

int32_t wxsmFiberProcessRequest(int32_t state, wxsmFiberReqT *req)
{
    if (!req) return kStepAbort;
    const int32_t g = req->wxsmGroupNo;
    if (g == -1 || (g >= 1 && g <= 61 && g != kPopularGroup)) return kStepDone;
    if (g != kPopularGroup) return kStepAbort;
    if (state == ASYNC_STATE_INIT) {
        if (req->stepState == 0 && !req->work && wxsmCacheGroupsHook.popularAlloc)
            req->work = wxsmCacheGroupsHook.popularAlloc();
    } else if (state != kStepAgain && state != kStepPreparing) {
        return kStepDone;
    }
    // Without the cache store's collection nothing was allocated.
    if (!req->work) return kStepAbort;
    const int32_t step = wxsmCacheGroupsHook.popularStep(req->stepState, req->work);
    req->stepState = step;
    if (step == kStepAgain) return kStepAgain;
    if (step == kStepDone) return kStepDone;
    return kStepAbort;
}

int32_t wxsmFiberMain(int32_t state, void **ppArg)
{
    wxsmFiberReqT *req = ppArg ? static_cast<wxsmFiberReqT *>(*ppArg) : nullptr;
    // The request's thread reads once the fiber has ended: the other
    // threads' counts are folded first.
    if (state == ASYNC_STATE_INIT) (void)wxsmTcellFold();
    switch (state) {
    case ASYNC_STATE_INIT:
    case kStepAgain: return wxsmFiberProcessRequest(state, req);
    default: return kStepDone;   // an abort and the end state end the fiber
    }
}

void wxsmFiberFree(Fiber *fiber)
{
    if (!fiber) return;
    x_FiberBlkT *b = reinterpret_cast<x_FiberBlkT *>(fiber);
    wxsmFiberReqT &r = b->req;
    // The waiter is told even while the process stops, so that it never
    // waits out a signal nobody will give; whoever comes second frees.
    wxtdCondition_WaitForLockF(r.cond, WXMM_COMMENT);
    r.fiber = nullptr;
    r.finished = 1;
    const int abandoned = r.abandoned;
    wxtdCondition_SignalF(r.cond, WXMM_COMMENT);
    wxtdCondition_UnlockF(r.cond, WXMM_COMMENT);
    if (abandoned && !x_HttpShuttingDown()) {
        wxsmFiberRequestComplete(&r);
        x_FreeBlock(b);
    }
}

void wxsmFiberCreateRequest(int32_t group)
{
    if (!x_MainServiceRunning()) return;
    if (group != kPopularGroup) return;
    wxmmCtx *ctx = wxmmCreatePreallocPoolCtxF(wxmmUsageConnection, nullptr, WXMM_COMMENT);
    auto *b = static_cast<x_FiberBlkT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_FiberBlkT)), &initValZero_wxmmg, WXMM_COMMENT));
    wxsmFiberReqT &r = b->req;
    r.memCtx = ctx;
    r.reqMemCtx = wxmmCreatePreallocPoolCtxF(wxmmUsageRequest, nullptr, WXMM_COMMENT);
    r.cond = static_cast<wxtdConditionT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxtdConditionT)), &initValZero_wxmmg, WXMM_COMMENT));
    wxtdCondition_NewF(r.cond, WXMM_COMMENT);
    r.stepState = 0;
    r.work = nullptr;
    r.wxsmGroupNo = group;
    r.text = "";
    r.textLen = 0;
    r.fiber = &b->fiber;

    // Locked before the start, so that the fiber's end cannot slip in
    // between; its signal is then never lost.
    wxtdCondition_WaitForLockF(r.cond, WXMM_COMMENT);
    Async_StartFiberWithFreeFunc(FiberTypeStatsRequest, wxsmFiberMain, &b->fiber, &r, wxsmFiberFree, nullptr);
    Async_ResumeMainService();
    while (!r.finished) {
        if (wxtdCondition_TimedWaitForSignalF(r.cond, kWaitSliceMs, WXMM_COMMENT)) continue;
        if (r.finished) break;
        if (!x_MainServiceRunning()) break;
        if (x_HttpShuttingDown() && wxtdThread_GetTerminate() != wxtdShutdownRunning) break;
    }
    const int finished = r.finished;
    if (!finished) r.abandoned = 1;
    wxtdCondition_UnlockF(r.cond, WXMM_COMMENT);
    // An abandoned request still belongs to its fiber, which frees it when
    // it ends; the process may end first and leave it behind.
    if (!finished) return;
    wxsmFiberRequestComplete(&r);
    r.fiber = nullptr;
    if (x_HttpShuttingDown()) return;
    x_FreeBlock(b);
}

// ---------------------------------------------------------------------------
// The fold of the other threads' counts

namespace {
std::atomic<int> x_FoldFiberOn{0};
// The longest a reader off the MainService thread waits for a fold.
constexpr uint32_t kSyncWaitMs = 1000;

struct x_FoldFiberBlkT {
    Fiber fiber;
};

void x_FreeFoldFiber(Fiber *f)
{
    x_FoldFiberOn.store(0, std::memory_order_release);
    wxmmFreeF(f, WXMM_COMMENT);
}

// One fold a statistics tick, so that the per-second figures take a
// change in the second it was made, give or take a tick.
int32_t x_FoldFiberFunc(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT || !wxsmTcellOn()) return ASYNC_STATE_DONE;
    (void)wxsmTcellFold();
    FiberSynch_BlockTimedFiber(1);
    return 1;
}
}  // namespace

void wxsmTcellStartFoldFiber(void)
{
    if (x_FoldFiberOn.exchange(1, std::memory_order_acq_rel)) return;
    auto *blk = static_cast<x_FoldFiberBlkT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(x_FoldFiberBlkT), &initValZero_wxmmg, WXMM_COMMENT));
    Async_StartFiberWithFreeFunc(FiberTypeStatsRequest, x_FoldFiberFunc, &blk->fiber, nullptr, x_FreeFoldFiber,
                                 nullptr);
}

void wxsmTcellSync(void)
{
    if (!wxsmTcellOn()) return;
    if (wxtdThread_bInMainServiceThread()) {
        (void)wxsmTcellFold();
        return;
    }
    // The server's own threads never wait for the MainService thread
    // here: a Worker, or the Dispatch thread of a reconfiguration, may be
    // what the MainService thread waits for, and their work was handed
    // over by a fiber that folded first.  A thread of a library (the
    // monitoring service's pulls) waits for the next whole fold, which the
    // fold fiber makes within a tick; bounded, so a MainService thread
    // that waits for such a reader is kept no longer than that.
    const wxtdThreadT *self = wxtdThread_GetCurrentThread();
    if (self && wxtdThread_GetThreadType(self) != wxtdTypeForeign) return;
    if (x_FoldFiberOn.load(std::memory_order_acquire)) (void)wxsmTcellAwaitFold(kSyncWaitMs);
}
