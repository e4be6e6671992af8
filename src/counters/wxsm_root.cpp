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

// Row 0's header of a group in the published root block, by the group's
// layout in the catalogue: the generic group's block, an inline group's
// rows in the root block, a row-array group's array.
wxsmGrpHdrT *wxsmCatalogueGroup(uint32_t group)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!root) return nullptr;
    switch (group) {
#define WXSM_CATG_WXSG(name) return root->pGenericStats ? &root->pGenericStats->hdr : nullptr;
#define WXSM_CATG_WXSH(name) return &root->in_##name[0].hdr;
#define WXSM_CATG_WXSD(name) return static_cast<wxsmGrpHdrT *>(root->pRowArray[wxsmSlot_##name]);
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    case (no):                                                                   \
        WXSM_CATG_##layout(name)
#include "wxsm_catalogue.tbl"
#undef WXSM_CATG_WXSG
#undef WXSM_CATG_WXSH
#undef WXSM_CATG_WXSD
    default:
        return nullptr;
    }
}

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
