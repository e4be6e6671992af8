// Garbage-collection handlers: the registry, the turn, a run with its
// escalating calls, and the counting of what a running handler releases.
//
// The registry, the turn and the running mark change only on the
// MainService thread (registration happens during the start, before other
// threads allocate); the per-run
// counters are also updated by other threads that return blocks while a
// handler runs, so they are written with relaxed atomic operations.
#include <cstring>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"
#include "wxmm.h"
#include "wxmm_int.h"

wxmmGCHandler gcHandler_wxmmg[wxmmMaxGCHandlers];
uint32_t      cntGCHandler_wxmmg = 0;
wxmmGCHandler *pNextGCHandler_wxmmg = nullptr;
std::atomic<wxmmGCHandler *> pCurGCHandler_wxmmg{nullptr};
std::atomic<uint32_t> gcCompletedFlag_wxmmg{0};
std::atomic<uint32_t> gcOnEveryAlloc_wxmmg{0};

namespace {

// A handler's counter and, while bound, its row.
#define X_GC_OP(op, gop, h, f, v)                                             \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        op((h)->stats.f, v_);                                                 \
        if (wxmmGCHandlerX *r_ = wxmmGCStat_x(h)) gop(&r_->f, v_);            \
    } while (0)
#define X_GC_ADD(h, f, v) X_GC_OP(wxmmStatAdd_x, wxmmGsAdd_x, h, f, v)
#define X_GC_SUB(h, f, v) X_GC_OP(wxmmStatSub_x, wxmmGsSub_x, h, f, v)
#define X_GC_SET(h, f, v) X_GC_OP(wxmmStatSet_x, wxmmGsSet_x, h, f, v)
#define X_GC_MAX(h, f, v) X_GC_OP(wxmmStatRaise_x, wxmmGsMax_x, h, f, v)

// The calls one handler gets in a row at the process's memory level.
uint32_t x_TryCount(void)
{
    const uint64_t used = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    if (used > gcQ3maxByte_wxmmg) return gcQ4tryCnt_wxmmg;
    if (used > gcQ2maxByte_wxmmg) return gcQ3tryCnt_wxmmg;
    if (used > gcQ1maxByte_wxmmg) return gcQ2tryCnt_wxmmg;
    return gcQ1tryCnt_wxmmg;
}

}  // namespace

void wxmmRegisterGCFunction(wxmmGCFunction callback, const char *name, uint32_t maxBlkSize)
{
    wxmmEnsureInit_x();
    if (cntGCHandler_wxmmg >= wxmmMaxGCHandlers) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, cntGCHandler_wxmmg, wxdgasrtUInt, wxmmMaxGCHandlers,
                 wxdgasrtStr, name ? name : "", wxdgasrtEnd);
        return;
    }
    const uint32_t idx = cntGCHandler_wxmmg;
    wxmmGCHandler *h = &gcHandler_wxmmg[idx];
    memset(static_cast<void *>(h), 0, sizeof *h);
    h->index = idx;
    h->callback = callback;
    h->name = name ? name : "";
    if (maxBlkSize) {
        // A bound is compared with the block sizes of the classes, which
        // include the general block header.
        h->maxBlkSize = static_cast<uint32_t>(wxmmRoundUp8_x(maxBlkSize) + genCtxHdrSize_wxmmg);
        if (h->maxBlkSize > maxBlkSizeGCHandler_wxmmg) maxBlkSizeGCHandler_wxmmg = h->maxBlkSize;
    }
    wxmmStatsBindGCHandler_x(h);
    cntGCHandler_wxmmg = idx + 1;
    if (!pNextGCHandler_wxmmg) pNextGCHandler_wxmmg = h;
}

int wxmmgcCallGarbageCollection(uint32_t neededSize)
{
    if (cntGCHandler_wxmmg == 0) return 0;
    // Handlers are fiber-side code of the MainService thread, and the turn
    // is that thread's own: a refill on any other thread neither runs a
    // handler nor moves the turn, which it could only do racing with the
    // MainService thread.
    if (!wxtdThread_bInMainServiceThread()) return 0;
    if (!pNextGCHandler_wxmmg) return 0;

    // The turn moves on whether or not this handler can run, so that
    // successive refills ask successive handlers.
    wxmmGCHandler *h = pNextGCHandler_wxmmg;
    const uint32_t next = h->index + 1 < cntGCHandler_wxmmg ? h->index + 1 : 0;
    pNextGCHandler_wxmmg = &gcHandler_wxmmg[next];

    if (pCurGCHandler_wxmmg.load(std::memory_order_acquire)) return 0;
    if (h->maxBlkSize && h->maxBlkSize < neededSize) return 0;
    if (!Async_GetCurrentFiber()) return 0;

    X_GC_SET(h, qualBlkCnt, 0);
    X_GC_SET(h, blkCnt, 0);
    X_GC_SET(h, maxBlkSize, 0);
    X_GC_SET(h, allocSize, 0);
    X_GC_SET(h, neededSize, neededSize);
    X_GC_ADD(h, neededSizeTot, neededSize);
    X_GC_MAX(h, neededSizeMax, neededSize);
    X_GC_ADD(h, invokedCntTot, 1);

    gcCompletedFlag_wxmmg.store(0, std::memory_order_relaxed);
    pCurGCHandler_wxmmg.store(h, std::memory_order_release);
    const int64_t start = wxdtGetTime();

    const uint32_t tries = x_TryCount();
    uint32_t i = 0;
    while (h->callback && h->callback(neededSize)) {
        ++i;
        wxmlMemLog("FGC neededSize=%u, i=%u, tryCnt=%u", neededSize, i, tries);
        if (gcCompletedFlag_wxmmg.load(std::memory_order_relaxed) || i >= tries) break;
    }

    const int64_t elapsed = wxdtGetTime() - start;
    const uint64_t duration = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    X_GC_SET(h, duration, duration);
    X_GC_ADD(h, durationTot, duration);
    X_GC_MAX(h, durationMax, duration);
    pCurGCHandler_wxmmg.store(nullptr, std::memory_order_release);
    return 1;
}

void wxmmgcUpdateCurGCStats(uint64_t releasedSize)
{
    wxmmGCHandler *h = pCurGCHandler_wxmmg.load(std::memory_order_acquire);
    if (!h) return;
    X_GC_ADD(h, blkCnt, 1);
    X_GC_ADD(h, blkCntTot, 1);
    X_GC_MAX(h, blkCntMax, wxmmStatGet_x(h->stats.blkCnt));
    X_GC_ADD(h, allocSize, releasedSize);
    X_GC_ADD(h, allocSizeTot, releasedSize);
    X_GC_MAX(h, allocSizeMax, wxmmStatGet_x(h->stats.allocSize));

    if (releasedSize >= wxmmStatGet_x(h->stats.neededSize)) {
        X_GC_ADD(h, qualBlkCnt, 1);
        X_GC_ADD(h, qualBlkCntTot, 1);
        X_GC_MAX(h, qualBlkCntMax, wxmmStatGet_x(h->stats.qualBlkCnt));
        if (wxmmStatGet_x(h->stats.qualBlkCnt) >= wxmmCfg_wxmmg.popQueGCMinQualBlkCnt)
            gcCompletedFlag_wxmmg.store(1, std::memory_order_relaxed);
    }

    const uint64_t runMax = wxmmStatGet_x(h->stats.maxBlkSize);
    if (releasedSize > runMax) {
        X_GC_SUB(h, maxBlkSizeTot, runMax);
        X_GC_ADD(h, maxBlkSizeTot, releasedSize);
        X_GC_SET(h, maxBlkSize, releasedSize);
        X_GC_MAX(h, maxBlkSizeMax, releasedSize);
    }
}

void wxmmgcRunAllHandlers_x(uint32_t neededSize)
{
    if (pCurGCHandler_wxmmg.load(std::memory_order_acquire)) return;
    for (uint32_t i = 0; i < cntGCHandler_wxmmg; ++i) {
        wxmmGCHandler *h = &gcHandler_wxmmg[i];
        if (!h->callback) continue;
        pCurGCHandler_wxmmg.store(h, std::memory_order_release);
        (void)h->callback(neededSize);
        pCurGCHandler_wxmmg.store(nullptr, std::memory_order_release);
    }
}

int64_t wxmmgcCollectForRoom(uint64_t room, uint32_t neededSize)
{
    int64_t now = wxmmGetRoomBelowMax();
    for (uint32_t i = 0; i < cntGCHandler_wxmmg && now < static_cast<int64_t>(room); ++i) {
        if (!wxmmgcCallGarbageCollection(neededSize) && !wxtdThread_bInMainServiceThread()) break;
        now = wxmmGetRoomBelowMax();
    }
    return now;
}
