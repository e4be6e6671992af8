// The producers of the site and origin-server statistics, and the block
// pool through which the most frequent update, the kind of every finished
// client request, is taken off the request path and applied on a Worker
// thread.
//
// Blocks come from the pool's own memory context and are reused, never
// freed one by one; the pool counts the blocks out on queued updates so
// that its release at shutdown never frees one a Worker still holds.
#include "dispatcher/dispatch.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

struct wxsmAsyncCtxT {
    wxmmCtx            *memCtx;       // usage Lifetime; the blocks
    wxsmAsyncReqBlockT *freeList;
    uint32_t            blocks;       // made so far
    uint32_t            outstanding;  // taken and not given back
    uint32_t            closing;      // the release waits for the outstanding blocks
    uint32_t            mutexMade;
    wxtdMutexT          mutex;        // the free list, the counts and the context
};
wxsmAsyncCtxT wxsmAsyncCtx;

namespace {
constexpr uint32_t x_InitialBlocks = 10;
constexpr uint32_t x_MethodTag = 10;

// The request kinds are applied by the Worker, and by the fold of the
// other threads' cells on the MainService thread at once (a reader that
// folds reads right after, and a reset must find them applied): the two
// take turns under this mutex, held for one update.
wxtdMutexT x_KindMutex;
std::atomic<int> x_KindMutexMade{0};

void x_ApplyKind(uint32_t stat, uint64_t amount, int32_t site, uint32_t notClient, uint64_t elapsedUsec)
{
    const int locked = x_KindMutexMade.load(std::memory_order_acquire);
    if (locked) wxtdMutex_WaitForLockF(&x_KindMutex, WXMM_COMMENT);
    STATISTICS_RECORD_REQUEST_TIMED_x(stat, amount, site, notClient, elapsedUsec);
    if (locked) wxtdMutex_UnlockF(&x_KindMutex, WXMM_COMMENT);
}

void x_ReleaseCtx(void)
{
    if (wxsmAsyncCtx.memCtx) wxmmFreeCtxF(wxsmAsyncCtx.memCtx, 0, WXMM_COMMENT);
    wxsmAsyncCtx.memCtx = nullptr;
    wxsmAsyncCtx.freeList = nullptr;
    wxsmAsyncCtx.blocks = 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Producers

void STATISTICS_RECORD_REQUEST_TIMED_x(uint32_t stat, uint64_t amount, int32_t site, uint32_t notClient,
                                       uint64_t elapsedUsec)
{
    const int64_t a = static_cast<int64_t>(amount);
    Statistics_timedAggSiteStatsUpdate(stat, a, elapsedUsec, notClient);
    if (site >= 0)
        Statistics_timedPerSiteStatsUpdate(stat, static_cast<uint32_t>(site), a, static_cast<int64_t>(elapsedUsec),
                                           notClient);
}

namespace {
// The folds of the producers' cells: the same calls, on the MainService
// thread, with what the cell gained.
void x_FoldTimed(uint32_t a, uint32_t, int32_t site, int64_t v1, int64_t v2)
{
    STATISTICS_RECORD_TIMED_x(a, static_cast<uint64_t>(v1), site, static_cast<uint64_t>(v2));
}

void x_FoldGlobalNontimed(uint32_t a, uint32_t, int32_t site, int64_t v1, int64_t)
{
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(a, v1, site);
}

void x_FoldRequestTimed(uint32_t a, uint32_t b, int32_t site, int64_t v1, int64_t v2)
{
    x_ApplyKind(a, static_cast<uint64_t>(v1), site, b, static_cast<uint64_t>(v2));
}
}  // namespace

void STATISTICS_RECORD_TIMED_x(uint32_t stat, uint64_t amount, int32_t site, uint64_t elapsedUsec)
{
    if (wxsmTcellAdd(wxsmTcellOpTimed, x_FoldTimed, stat, 0, site, static_cast<int64_t>(amount),
                     static_cast<int64_t>(elapsedUsec)))
        return;
    STATISTICS_RECORD_REQUEST_TIMED_x(stat, amount, site, 0, elapsedUsec);
}

void STATISTICS_RECORD_GLOBAL_NONTIMED_x(uint32_t stat, int64_t delta, int32_t site)
{
    if (wxsmTcellAdd(wxsmTcellOpGlobalNontimed, x_FoldGlobalNontimed, stat, 0, site, delta, 0)) return;
    Statistics_nontimedAggSiteStatsUpdate(stat, delta);
    if (site >= 0) Statistics_nontimedPerSiteStatsUpdate(stat, static_cast<uint32_t>(site), delta);
}

void STATISTICS_RECORD_OS_LATENCY_x(int32_t os, uint64_t usec)
{
    Statistics_timedAggHostStatsUpdate(wxstOsTimedRequests, 1);
    Statistics_timedPerHostStatsUpdate(wxstOsTimedRequests, os, 1);
    Statistics_timedAggHostStatsUpdate(wxstOsTimedLatency, static_cast<int64_t>(usec));
    Statistics_timedPerHostStatsUpdate(wxstOsTimedLatency, os, static_cast<int64_t>(usec));
}

void STATISTICS_RECORD_OS_FAILURE_x(int32_t os)
{
    Statistics_timedAggHostStatsUpdate(wxstOsTimedFailures, 1);
    Statistics_timedPerHostStatsUpdate(wxstOsTimedFailures, os, 1);
}

void STATISTICS_RECORD_OS_NONTIMED_x(uint32_t stat, int64_t delta, int32_t os)
{
    Statistics_nontimedAggHostStatsUpdate(stat, delta);
    Statistics_nontimedPerHostStatsUpdate(stat, os, delta);
}

void STATISTICS_SET_OS_NONTIMED_x(uint32_t stat, int64_t value, int32_t os)
{
    Statistics_nontimedPerHostStatsSet(stat, os, value);
}

// ---------------------------------------------------------------------------
// The block pool

void wxsmAsyncStartUp(void)
{
    if (!wxsmAsyncCtx.mutexMade) {
        wxtdMutex_NewF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
        wxsmAsyncCtx.mutexMade = 1;
    }
    if (!x_KindMutexMade.load(std::memory_order_relaxed)) {
        wxtdMutex_NewF(&x_KindMutex, WXMM_COMMENT);
        x_KindMutexMade.store(1, std::memory_order_release);
    }
    wxtdMutex_WaitForLockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    x_ReleaseCtx();
    wxsmAsyncCtx.memCtx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    wxsmAsyncCtx.outstanding = 0;
    wxsmAsyncCtx.closing = 0;
    wxtdMutex_UnlockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    wxsmAsyncReqBlockT *blk[x_InitialBlocks];
    for (wxsmAsyncReqBlockT *&b : blk) b = wxsmAsyncAllocARB();
    for (wxsmAsyncReqBlockT *b : blk) wxsmAsyncFreeARB(b);
}

wxsmAsyncReqBlockT *wxsmAsyncAllocARB(void)
{
    wxtdMutex_WaitForLockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    // After the release began every update is applied by its producer.
    wxsmAsyncReqBlockT *b = wxsmAsyncCtx.closing ? nullptr : wxsmAsyncCtx.freeList;
    if (b) {
        wxsmAsyncCtx.freeList = b->next;
    } else if (!wxsmAsyncCtx.closing && wxsmAsyncCtx.memCtx) {
        b = static_cast<wxsmAsyncReqBlockT *>(wxmmMallocF(wxsmAsyncCtx.memCtx, static_cast<int32_t>(sizeof *b),
                                                          &initValZero_wxmmg, WXMM_COMMENT));
        wxsmAsyncCtx.blocks += 1;
    }
    if (b) {
        b->next = nullptr;
        wxsmAsyncCtx.outstanding += 1;
    }
    wxtdMutex_UnlockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    return b;
}

void wxsmAsyncFreeARB(wxsmAsyncReqBlockT *blk)
{
    if (!blk) return;
    wxtdMutex_WaitForLockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    blk->next = wxsmAsyncCtx.freeList;
    wxsmAsyncCtx.freeList = blk;
    if (wxsmAsyncCtx.outstanding) wxsmAsyncCtx.outstanding -= 1;
    // The release at shutdown waited for this last block.
    if (wxsmAsyncCtx.closing && wxsmAsyncCtx.outstanding == 0) x_ReleaseCtx();
    wxtdMutex_UnlockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
}

int wxsmAsyncRequestMethod(Fiber *, void *arg, void *, void *)
{
    wxsmAsyncReqBlockT *b = static_cast<wxsmAsyncReqBlockT *>(arg);
    if (!b) return 0;
    x_ApplyKind(b->stat, b->amount, b->site, b->notClient, b->elapsedUsec);
    wxsmAsyncFreeARB(b);
    return 0;
}

void wxsmAsyncRecordRequestTimed(uint32_t stat, uint64_t amount, int32_t site, uint32_t notClient, uint64_t elapsedUsec)
{
    if (wxsmTcellAdd(wxsmTcellOpRequestTimed, x_FoldRequestTimed, stat, notClient, site, static_cast<int64_t>(amount),
                     static_cast<int64_t>(elapsedUsec)))
        return;
    wxsmAsyncReqBlockT *b = wxsmAsyncCtx.mutexMade ? wxsmAsyncAllocARB() : nullptr;
    if (!b) {
        // No pool (before the start or after the release): applied here.
        x_ApplyKind(stat, amount, site, notClient, elapsedUsec);
        return;
    }
    b->stat = stat;
    b->amount = amount;
    b->site = site;
    b->notClient = notClient;
    b->elapsedUsec = elapsedUsec;
    (void)wxtdThread_DoMethod(wxtdTypeWorker, wxsmAsyncRequestMethod, nullptr, b, nullptr, nullptr, x_MethodTag);
}

void wxsmAsyncShutdown(void)
{
    if (!wxsmAsyncCtx.mutexMade) return;
    wxtdMutex_WaitForLockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    // Updates still queued hold blocks: the context goes with the last of
    // them (wxsmAsyncFreeARB), never under a Worker.
    wxsmAsyncCtx.closing = 1;
    if (wxsmAsyncCtx.outstanding == 0) x_ReleaseCtx();
    wxtdMutex_UnlockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
}

uint32_t wxsmAsyncPoolBlocks(void)
{
    if (!wxsmAsyncCtx.mutexMade) return 0;
    wxtdMutex_WaitForLockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    const uint32_t n = wxsmAsyncCtx.blocks;
    wxtdMutex_UnlockF(&wxsmAsyncCtx.mutex, WXMM_COMMENT);
    return n;
}
