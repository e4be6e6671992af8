// Memory settings and levels, and the configuration step.
#include <cstdint>
#include <cstdio>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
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
    0,        // pctMaxConnectionsPreallocatedSet
};

uint64_t cacheSizeMax_wxmmg = 256ull << 20;
uint64_t cacheSizeMaxMB_wxmmg = 256;
uint64_t cacheSizeActionLimit_wxmmg = 256ull << 20;
uint64_t cacheSizeActionLimitMB_wxmmg = 256;
uint64_t gcQ1maxByte_wxmmg = 0, gcQ2maxByte_wxmmg = 0, gcQ3maxByte_wxmmg = 0, gcQ4maxByte_wxmmg = 0;
uint32_t gcQ1tryCnt_wxmmg = 0, gcQ2tryCnt_wxmmg = 0, gcQ3tryCnt_wxmmg = 0, gcQ4tryCnt_wxmmg = 0;
uint32_t maxBlkSizeGCHandler_wxmmg = 0;

namespace {
uint32_t configured_x = 0;
// Size of a context record with its header, as the permanent context
// queues hand them out (rounded up to 1024 by the queue).
constexpr uint32_t kCtxRecordBlk = wxmmStaticAreaSize;
constexpr uint64_t kMinMaxMB = 10;
// The preallocated connections' blocks take at most this part of the
// maximum at start (1/256: 1 MB of 256, about 30 connections).
constexpr uint64_t kPreallocShare = 256;
constexpr uint64_t kPlatformMaxMemMB = (1ull << 44) - 1;

uint32_t x_Sat32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }
}  // namespace

void wxmmgcSetLevels_x(uint64_t maxMB, uint32_t pct)
{
    // The configuration keeps both within bounds; the clamps keep the
    // arithmetic below from wrapping should it not.
    uint64_t m = maxMB < kMinMaxMB ? kMinMaxMB : maxMB;
    if (m > kPlatformMaxMemMB) m = kPlatformMaxMemMB;
    if (pct > 100) pct = 100;
    const uint64_t l = static_cast<uint64_t>(pct) * m / 100;
    cacheSizeMaxMB_wxmmg = m;
    cacheSizeMax_wxmmg = m << 20;
    cacheSizeActionLimitMB_wxmmg = l;
    cacheSizeActionLimit_wxmmg = l << 20;

    const uint64_t q = (cacheSizeMax_wxmmg - cacheSizeActionLimit_wxmmg) / 4;
    gcQ1maxByte_wxmmg = cacheSizeActionLimit_wxmmg + q;
    gcQ2maxByte_wxmmg = cacheSizeActionLimit_wxmmg + 2 * q;
    gcQ3maxByte_wxmmg = cacheSizeActionLimit_wxmmg + 3 * q;
    gcQ4maxByte_wxmmg = cacheSizeMax_wxmmg;

    const uint64_t t2 = m - l < 12 ? 12 : m - l;
    gcQ1tryCnt_wxmmg = 1;
    gcQ2tryCnt_wxmmg = x_Sat32(t2);
    gcQ3tryCnt_wxmmg = x_Sat32(5 * t2);
    gcQ4tryCnt_wxmmg = x_Sat32(50 * t2);
}

void wxmmInitWithConfig(void)
{
    wxmmEnsureInit_x();
    if (configured_x) return;
    configured_x = 1;

    wxmmgcSetLevels_x(globalCfg.maxCacheSizeMB, wxmmCfg_wxmmg.pctCacheSizeActionLimit);

    // The document buffers (a power of two less the general block header)
    // and the document-metadata segments are the largest blocks that the
    // cache's collector gives back.
    uint32_t gcMax = globalCfg.docBufferSize + genCtxHdrSize_wxmmg;
    if (globalCfg.docMetadataPoolCtxSegSize > gcMax) gcMax = globalCfg.docMetadataPoolCtxSegSize;
    if (gcMax > maxBlkSizeGCHandler_wxmmg) maxBlkSizeGCHandler_wxmmg = gcMax;

    // The permanent queues of preallocated connection and request
    // contexts, filled for the preallocated share of the connections, as
    // far as that share's four blocks a connection take no more than
    // kPreallocShare of the maximum: the rest of them come as connections
    // arrive (and stay), so that an idle cache holds little of what its
    // maximum buys documents (60% of 1,024 connections alone would hold
    // 21 MB, a sixth of 128 MB).  A share the configuration gives is
    // filled as given: the operator has chosen that memory.  The
    // administration server fills them on demand only.
    const uint64_t perConn = 2ull * kCtxRecordBlk + wxmmCfg_wxmmg.connectionPoolCtxSegSize + wxmmCfg_wxmmg.requestPoolCtxSegSize;
    const uint64_t wanted = static_cast<uint64_t>(wxmmCfg_wxmmg.pctMaxConnectionsPreallocated) *
                            globalCfg.maxInboundConnections / 100;
    const uint64_t room = cacheSizeMax_wxmmg / kPreallocShare / (perConn ? perConn : 1);
    const int given = wxmmCfg_wxmmg.pctMaxConnectionsPreallocatedSet != 0;
    const uint32_t initCnt = wxmmiAdmin_x ? 0 : x_Sat32(given || wanted < room ? wanted : room);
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

    // The classes of the document buffers, which the cache takes in bulk
    // (the administration server takes none).
    if constexpr (wxmmiAdmin_x) wxmmCfg_wxmmg.popQueDocBufferIncrCnt = 0;
    wxmmfqCreateFreeQue(globalCfg.docBufferSize + genCtxHdrSize_wxmmg, wxmmCfg_wxmmg.popQueDocBufferIncrCnt);
    wxmmfqCreateFreeQue(globalCfg.smallDocBufferSize + genCtxHdrSize_wxmmg, wxmmCfg_wxmmg.popQueDocBufferIncrCnt);

    if constexpr (!wxmmiAdmin_x) wxmmRegisterGCFunction(wxmmGarbageCollectMemCtx, "Memory Context", 0);

    // The memory messages go into the event log's catalogue now, while
    // memory is plentiful, so that they can be reported when it is short
    // without reading the message file.
    static const uint32_t kMemoryMsgs[] = {12100, 12102, 12103, 12105, 12106};
    for (uint32_t msg : kMemoryMsgs) wxlgLogMsgPreload(msg);
}

uint64_t wxmmGetCacheSizeMax(void) { return cacheSizeMax_wxmmg; }
uint64_t wxmmGetCacheSizeActionLimit(void) { return cacheSizeActionLimit_wxmmg; }
uint64_t wxmmGetCurrentAllocation(void) { return sysAllocSize_wxmmg.load(std::memory_order_relaxed); }
uint64_t wxmmGetPlatformMaxMemSizeInMB(void) { return kPlatformMaxMemMB; }

uint64_t wxmmGetFreeQueBytes(void)
{
    uint64_t free = 0;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg && i < wxmmMaxFreeQues; ++i) {
        const wxmmFreeQue *q = freeQue_wxmmg[i];
        // The permanent queues keep their blocks for connections and
        // requests; no document can use them.
        if (!q || q->permanent || q->blkSize == 0) continue;
        const uint64_t all = wxmmStatGet_x(q->stats.allocCnt), used = wxmmStatGet_x(q->stats.inUseCnt);
        if (all > used) free += (all - used) * q->blkSize;
    }
    // Blocks whose pages went back are free but already out of the total
    // the room is reckoned against: counted once, there.
    const uint64_t released = releasedClassBytes_wxmmg.load(std::memory_order_relaxed);
    return free > released ? free - released : 0;
}

int64_t wxmmGetRoomBelowMax(void)
{
    const uint64_t have = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    // In unsigned arithmetic, saturated: a maximum set near the top of
    // the range (as the level tests set it) must not wrap the difference.
    uint64_t cap = cacheSizeMax_wxmmg + wxmmGetFreeQueBytes();
    if (cap < cacheSizeMax_wxmmg) cap = UINT64_MAX;
    constexpr uint64_t kTop = static_cast<uint64_t>(INT64_MAX);
    if (cap >= have) return static_cast<int64_t>(cap - have > kTop ? kTop : cap - have);
    return -static_cast<int64_t>(have - cap > kTop ? kTop : have - cap);
}
