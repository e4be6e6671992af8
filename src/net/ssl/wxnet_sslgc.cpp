// The collector fiber of the SSL session caches: it walks the SSL contexts
// of the front end's listening ports (through the port-table hooks) and
// removes the sessions that have not been used for longer than the session
// time-out, oldest first, a bounded batch a run.  The cache server's start-up starts it;
// it is apart from the caches' callbacks so that a program that makes SSL
// contexts without that port table does not link it.
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "net/wxnet_int.h"
#include "utl/wxut.h"

namespace {

// The collector's place in the port table, kept from run to run.
uint32_t x_GcCursor = 0;

// Examines ctx's list from its back, where the oldest sessions are (the
// list is newest first), while fewer than the batch are examined; the
// first live session ends the list's turn, since every one before it was
// used later.  Walking from the front instead would spend a run's whole
// batch on live sessions and never reach the expired ones behind them, nor
// the later ports.  The count so far is in *examined.  Under the
// context's mutex.
void x_Examine(wxnetsslCtxT *ctx, uint32_t *examined)
{
    const int64_t now = wxdtGetTime();
    const int64_t timeout = static_cast<int64_t>(wxnetsslSessTimeout());
    wxnetLinkT *k = ctx->sessList.tail;
    while (k && *examined < WXNETSSL_GC_BATCH) {
        wxnetLinkT *prev = k->prev;
        wxnetsslSessT *s = static_cast<wxnetsslSessT *>(k->obj);
        ++*examined;
        if (now - s->lastUse <= timeout) return;
        wxnetsslSessFree(ctx, s);
        k = prev;
    }
}

}  // namespace

// ---- the collector -----------------------------------------------------------------------

void wxnetsslStartSessionGCFiber(void)
{
    Fiber *f = static_cast<Fiber *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(Fiber)), &initValZero_wxmmg, WXMM_COMMENT));
    Async_StartFiberWithFreeFunc(FiberTypeSSLSessionGC, SSLSessionGC_FiberFunc_x, f, nullptr, nullptr, nullptr);
}

int32_t SSLSessionGC_FiberFunc_x(int32_t state, void **)
{
    // 1.
    if (wxnetsslIsSessionCacheUsed.load() == 0) return ASYNC_STATE_DONE;
    // 2.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT && state != ASYNC_STATE_AGAIN) {
        wxlgReport_Inform(11912, wxlgModSecurity, wxlgSevInternal, static_cast<int>(state));
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    // 3. The table's entries 0..n-1 are the ports; entry n is the end
    // entry, which has no SSL.
    const uint32_t n = wxnetsslPortCountHook && wxnetsslPortCtxHook ? wxnetsslPortCountHook() : 0;
    if (x_GcCursor > n) x_GcCursor = 0;
    uint32_t examined = 0;
    wxnetsslCtxT *held = nullptr;
    // 3.1
    if (x_GcCursor < n && (held = wxnetsslPortCtxHook(x_GcCursor)) != nullptr) {
        wxtdMutex_WaitForLockF(&held->mutex, WXMM_COMMENT);
        x_Examine(held, &examined);
    }
    // 3.3
    for (uint32_t i = 0; i < n && examined < WXNETSSL_GC_BATCH; ++i) {
        x_GcCursor = x_GcCursor >= n ? 0 : x_GcCursor + 1;
        if (x_GcCursor >= n) continue;
        wxnetsslCtxT *ctx = wxnetsslPortCtxHook(x_GcCursor);
        if (!ctx) continue;
        if (held != ctx) {
            if (held) wxtdMutex_UnlockF(&held->mutex, WXMM_COMMENT);
            held = ctx;
            wxtdMutex_WaitForLockF(&held->mutex, WXMM_COMMENT);
        }
        x_Examine(held, &examined);
    }
    // 3.4
    if (held) wxtdMutex_UnlockF(&held->mutex, WXMM_COMMENT);
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    FiberSynch_BlockTimedFiber((examined > 0 ? 10 : 50) * tps);
    return ASYNC_STATE_AGAIN;
}
