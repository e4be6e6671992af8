// Cache garbage collection: its settings, the voluntary fiber and sweep,
// the forced collection and the retention worth both order by.  Internal
// to the cache store.
#ifndef WXCA_GC_H
#define WXCA_GC_H

#include <cstdint>

struct wxcaDocT;
struct wxcaVerT;

// The Cache group's tweak settings of the collections.
struct wxcaGCSettingsT {
    uint64_t vgcSleepTimeInSec;        // VGC_SLEEP_TIME_IN_SEC, 600
    uint32_t vgcMaxHttpRequestCount;   // VGC_MAX_HTTP_REQUEST_COUNT, 30
    uint32_t vgcScanLength;            // VGC_SCAN_LENGTH, 200
    uint32_t fgcScanLength;            // FGC_SCAN_LENGTH, 800
    uint32_t fgcDocPoolSize;           // FGC_DOC_POOL_SIZE, 400 (more counts as 400)
    uint32_t fgcMinNumStubToDelete;    // FGC_MIN_NUM_STUB_TO_DELETE, 40
};
extern wxcaGCSettingsT wxcaGCSettings;
void wxcaGCSettingsFromConfig(void);

// Where the next sweep of either collection starts; the voluntary
// threshold of retention worth; the fiber's sleep in ticks.
extern uint64_t startGCIndex;
extern uint32_t cache_voluntartGCRWThreshhold;
extern int64_t  vgcInterval_x;
// The aggregate "HTTP Requests" of the last second (the tests replace it).
extern int64_t (*wxcaRequestsLastSecond)(void);

// Retention worth: validity weighed by popularity, halved for documents
// another cluster member owns.
uint32_t wxcaDocRetentionWorth_x(wxcaDocT *doc);
uint32_t wxcaverRetentionWorth_x(wxcaDocT *doc, wxcaVerT *version);
int      Cache_Retention_Worth_Cmp_x(const void *a, const void *b);

// The voluntary fiber (type 3): 0 started (or already running), negative
// when it could not be started.
int     Cache_StartVGCFiber_x(void);
int32_t Cache_VoluntaryGC_FiberFunc_x(int32_t state, void **ppArg);
void    Cache_FreeVGCFiberStruct_x(void *arg);
// One voluntary sweep of a stretch of the table; the documents freed.
uint64_t Cache_VoluntaryGarbageCollect(void);
// 0 nothing to collect, 1 collected.
int     wxCache_ForceGarbageCollect(void);
// Registers the forced collection "Cache" with the memory manager (once).
void    wxcaGCRegister(void);
// The start of the decisions and collections, by the cache's start: 0, or
// 116 when the voluntary fiber could not be started (message 11126).
int     wxcaDecStartUp_x(void);

#endif
