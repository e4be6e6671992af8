// Memory settings and levels, and the configuration step.
//
// INCOMPLETE: the configured maximum and action limit, the escalation
// levels and tries, the garbage-collection handler registry and its runs,
// the document-buffer classes and the message preload are not built yet;
// the levels keep their start-up values (256 MB) and no handler ever runs.
#include "wxmm.h"
#include "wxmm_int.h"

wxmmCfgT wxmmCfg_wxmmg = {
    0,        // enableDebugTrace
    0,        // scrubMemoryOnFree
    95,       // pctCacheSizeActionLimit
    60,       // pctMaxConnectionsPreallocated
    16384,    // connectionPoolCtxSegSize
    16384,    // requestPoolCtxSegSize
    65536,    // freeQueMaxSize
    512,      // popQueDocBufferInitCnt
    128,      // popQueDocBufferIncrCnt
    32,       // popQueMallocIncrCnt
    8192,     // popQueMallocMinBlkSize
    4194304,  // popQueMallocMaxBlkSize
    16,       // popQueCoalesceDiffCnt
    4,        // popQueSplitMaxCnt
    4,        // popQueGCMinQualBlkCnt
};

uint64_t cacheSizeMax_wxmmg = 256ull << 20;
uint64_t cacheSizeMaxMB_wxmmg = 256;
uint64_t cacheSizeActionLimit_wxmmg = 256ull << 20;
uint64_t cacheSizeActionLimitMB_wxmmg = 256;
uint32_t maxBlkSizeGCHandler_wxmmg = 0;
uint32_t cntGCHandler_wxmmg = 0;
std::atomic<wxmmGCHandlerT *> pCurGCHandler_wxmmg{nullptr};

namespace {
uint32_t configured_x = 0;
// Size of a context record with its header, as the permanent context
// queues hand them out (rounded up to 1024 by the queue).
constexpr uint32_t kCtxRecordBlk = wxmmStaticAreaSize;
}  // namespace

void wxmmInitWithConfig(void)
{
    wxmmEnsureInit_x();
    if (configured_x) return;
    configured_x = 1;

    // The permanent queues of preallocated connection and request
    // contexts.  INCOMPLETE: their initial fill is the preallocated
    // percentage of the maximum inbound connections, which the
    // configuration does not supply yet, so they start empty and refill on
    // demand.
    const uint32_t initCnt = 0;
    pConnectCtxFreeQue_wxmmg = wxmmfqCreatePermanentFreeQue(kCtxRecordBlk, initCnt);
    pConnectSegFreeQue_wxmmg = wxmmfqCreatePermanentFreeQue(wxmmCfg_wxmmg.connectionPoolCtxSegSize, initCnt);
    pRequestCtxFreeQue_wxmmg = wxmmfqCreatePermanentFreeQue(kCtxRecordBlk, initCnt);
    pRequestSegFreeQue_wxmmg = wxmmfqCreatePermanentFreeQue(wxmmCfg_wxmmg.requestPoolCtxSegSize, initCnt);

    // Further classes up to a raised free-queue maximum (no class serves
    // more than 256 KB).
    while (maxFreeQueBlkSize_wxmmg < wxmmCfg_wxmmg.freeQueMaxSize && maxFreeQueBlkSize_wxmmg < wxmmMaxClassSize) {
        uint32_t next = maxFreeQueBlkSize_wxmmg ? maxFreeQueBlkSize_wxmmg * 2 : 4096;
        if (!wxmmfqCreateFreeQue(next, 0)) break;
    }
    if (maxFreeQueBlkSize_wxmmg) wxmmCfg_wxmmg.freeQueMaxSize = maxFreeQueBlkSize_wxmmg;
}

int wxmmgcCallGarbageCollection(uint32_t) { return 0; }

void wxmmgcUpdateCurGCStats(uint64_t) {}

uint64_t wxmmGetCacheSizeMax(void) { return cacheSizeMax_wxmmg; }
uint64_t wxmmGetCacheSizeActionLimit(void) { return cacheSizeActionLimit_wxmmg; }
uint64_t wxmmGetCurrentAllocation(void) { return sysAllocSize_wxmmg.load(std::memory_order_relaxed); }
