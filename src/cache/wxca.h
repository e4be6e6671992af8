// Cache store: cache keys, documents and their versions, look-up, the
// fresh, stale and refresh decisions, garbage collection, the caching-rule
// and process statistics.
// INCOMPLETE: only the start-up and shut-down steps, the body buffer
// sizes and the process statistics row exist; the store grows here in
// place.
#ifndef WXCA_H
#define WXCA_H

#include <cstdint>

#include "statistics/wxsm.h"

// The body buffer sizes that the start copies from the internal settings.
extern uint32_t cache_documentBufferDataSize;
extern uint32_t cache_smallDocumentBufferDataSize;

// The cache's process statistics ("Auto Tuning Stats"), one row.
struct WxcaPSStatsX {
    wxsmGrpHdrT hdr;
    GStatsT wxcaPSServerConn;
    GStatsT wxcaPSServerConnHiWater;
    GStatsT wxcaPSClientConn;
    GStatsT wxcaPSClientConnHiWater;
    GStatsT wxcaPSTotalConn;
    GStatsT wxcaPSTotalConnHiWater;
    GStatsT wxcaPSAvailFDs;
    GStatsT wxcaPSAvailFDsLoWater;
    GStatsT wxcaPSExceedMaxCacheSize;
    GStatsT wxcaPSKbInCache;
    GStatsT wxcaPSKbInCacheHiWater;
    GStatsT wxcaPSNoOfGarbage;          // one per garbage-collection run
    GStatsT wxcaPSNoOfGarbageHiWater;
};

// 0 when the cache started, else 113 or 116.
int  Cache_Initialize(void);
// Create and free the per-site caching-rule statistics.
void wxcaRuleStatsStartUp(void);
void wxcaRuleStatsShutDown(void);
// Frees the process statistics data.
void wxcaPsStatsShutDown(void);

#endif
