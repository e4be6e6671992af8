// The statistics root and the globals that every counting component reads.
#include "wxsmctr.h"

std::atomic<wxsmRootBlkT *> wxsmRootBlk_p{nullptr};
wxmmCtx *pWxsmMemCtx = nullptr;
std::atomic<uint32_t> wxCurSecIndex{0};

// The statistics service's state that the counting layers read; the
// service sets it (wxsm_service.cpp).  Until the service sets its interval
// the clock counts the default one of 100000 microseconds.
std::atomic<uint64_t> statistics_timerCount{0};
uint32_t statistics_timerIntervalsPerSecond = 1000000 / 100000;
std::atomic<int64_t> statistics_startTimestamp{0};
std::atomic<int64_t> statistics_resetTimestamp{0};
wxsmStatsReqCtxT StatsReqCtx;
std::atomic<uint32_t> wxsmBinaryMode{wxsmBinaryModeNormal};

#include <mutex>

#include "memmgr/wxmm.h"

namespace {
// The statistics context is used from every thread that makes context
// groups or vector cells; a memory context itself is not locked.
std::mutex x_MemLock;
}  // namespace

void *wxsmMemZeroed(size_t bytes)
{
    if (bytes == 0) return nullptr;
    std::lock_guard<std::mutex> lock(x_MemLock);
    if (!pWxsmMemCtx) pWxsmMemCtx = wxmmCreateCtxF(wxmmUsageStatsMgr, WXMM_COMMENT);
    return wxmmMallocF(pWxsmMemCtx, static_cast<int32_t>(bytes), &initValZero_wxmmg, WXMM_COMMENT);
}

void wxsmMemFree(void *blk)
{
    if (!blk) return;
    std::lock_guard<std::mutex> lock(x_MemLock);
    wxmmFreeF(blk, WXMM_COMMENT);
}

namespace {
// Texts, message rings and the display pass; recursive, since a display
// method may set a text.
std::recursive_mutex x_StatsLock;
}  // namespace

void wxsmStatsLock(void) { x_StatsLock.lock(); }
void wxsmStatsUnlock(void) { x_StatsLock.unlock(); }
