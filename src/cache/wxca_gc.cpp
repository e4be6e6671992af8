// Cache garbage collection: the retention worth of documents and versions,
// the voluntary fiber with its sweep of a stretch of the hash table (and of
// the other tables the cache keeps), and the forced collection that the
// memory manager runs inside an allocation when memory is short.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "cookiecache/wxcc.h"
#include "diagnostics/wxdg.h"
#include "heuristics/heuristics.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "wxca_dec.h"
#include "wxca_gc.h"
#include "wxca_int.h"

wxcaGCSettingsT wxcaGCSettings = {600, 30, 200, 800, 400, 40};
uint64_t startGCIndex = 0;
uint32_t cache_voluntartGCRWThreshhold = 1;
int64_t  vgcInterval_x = 0;

namespace {
// The statistic "HTTP Requests" (aggregate, per second over the last one).
int64_t x_RequestsLastSecond(void) { return Statistics_timedStatsGetLastSec(1, -1); }

// A candidate of a forced pass.
struct x_Candidate {
    wxcaDocT **head;
    wxcaDocT  *doc;
    wxcaVerT  *version;   // null: the whole document
    uint32_t   worth;
};
constexpr uint32_t kPoolMax = 400;
x_Candidate s_pool[kPoolMax];

// Set while the voluntary sweep walks a chain: an allocation inside it
// (a message) must not run the forced collection over the same chains.
uint32_t s_sweeping = 0;
// Set while the forced collection runs (a message it writes allocates).
uint32_t s_forcing = 0;

struct x_VgcArgT {
    Fiber   fiber;
    int64_t interval;
};
x_VgcArgT *s_vgcArg = nullptr;

bool x_Validated(const wxcaDocT *doc) { return doc->bNeedsVersionValidation || doc->bNeedsSecurityValidation; }
bool x_Held(const wxcaDocT *doc)
{
    return doc->numReaders.load(std::memory_order_acquire) != 0 || doc->bInUpdate != 0;
}
bool x_HasFamily(const wxcaDocT *doc) { return doc->numSlaveDocument != 0 || doc->numNCSlave != 0; }

// An entity tag as HTTP writes it: "..." or W/"...", no quote inside.
bool x_ValidETag(const wxcaVerT *v)
{
    if (!v || !v->pDocBufferList) return false;
    const wxtx *t = wxhtresGetHeaderValue(wxhtresFindHeader(v->pDocBufferList->response, wxhtH_ETag));
    if (!t || !t->ptr) return false;
    const char *e = t->ptr, *end = t->ptr + t->len;
    while (e < end && (*e == ' ' || *e == '\t')) ++e;
    if (end - e >= 2 && e[0] == 'W' && e[1] == '/') e += 2;
    if (e == end || *e != '"') return false;
    const char *close = static_cast<const char *>(memchr(e + 1, '"', static_cast<size_t>(end - (e + 1))));
    if (!close) return false;
    for (const char *p = close + 1; p < end; ++p)
        if (*p != ' ' && *p != '\t') return false;
    return true;
}

double x_OwnerFactor(const wxcaDocT *doc)
{
    return Cluster_Is_Document_Owned_By_Index(static_cast<int32_t>(doc->ownerSlotIndex % wxcaOwnerSlots))
               ? 1.0
               : heuristics_ownershipPreference;
}

uint32_t x_Truncate(double w)
{
    // Truncated to an integer, then taken as 32 bits without sign.
    if (!(w > 0)) return 0;
    if (w >= 18446744073709551615.0) return UINT32_MAX;
    return static_cast<uint32_t>(static_cast<uint64_t>(w));
}

// Frees a whole document unless a reader or its fetcher holds it; a master
// that keeps slaves or non-cacheable entries stays as an empty master.
// true when the record left the chain.
// The check that nobody holds it and the removal are made while the
// stripe is held for writing, since readers on other threads pin while
// they hold it for reading: a record that passed the check can gain no
// reader.
bool x_FreeDoc(wxcaDocT *doc, wxcaDocT *prev, wxcaDocT **head)
{
    if (wxcaIsPreseeded(doc)) return false;
    wxcaStripeWrite(head);
    if (x_Held(doc)) {
        wxcaStripeWriteDone(head);
        return false;
    }
    const bool stays = (doc->docType == wxcaDocFullMaster || doc->docType == wxcaDocEmptyMaster) && x_HasFamily(doc);
    Cache_Delete_Bucket_x(doc, prev, head);
    wxcaStripeWriteDone(head);
    return !stays;
}
}  // namespace

int64_t (*wxcaRequestsLastSecond)(void) = x_RequestsLastSecond;

// ---- Retention worth --------------------------------------------------------------------

uint32_t wxcaDocRetentionWorth_x(wxcaDocT *doc)
{
    if (doc->bDocObsolete) return 0;
    if (x_Validated(doc)) return doc->pDocVersionList ? 5 : 0;
    wxcaVerT *first = doc->pDocVersionList;
    const double v = x_ValidETag(first) ? 5.0
                                        : Heuristics_CalculateValidity(doc, first, doc->maxRefExpTTL, doc->maxRefTotalTTL);
    const double pop = wxcaDecayedPopularity(doc->popularity, doc->lastCacheHitTimestamp, wxcaNow_x());
    return x_Truncate(v * (pop + 1) * x_OwnerFactor(doc));
}

uint32_t wxcaverRetentionWorth_x(wxcaDocT *doc, wxcaVerT *version)
{
    const double v = Heuristics_CalculateValidity(doc, version, doc->maxRefExpTTL, doc->maxRefTotalTTL);
    const double pop = wxcaDecayedPopularity(version->popularity, version->lastCacheHitTimestamp, wxcaNow_x());
    return x_Truncate(v * (pop + 1) * x_OwnerFactor(doc));
}

int Cache_Retention_Worth_Cmp_x(const void *a, const void *b)
{
    const uint32_t wa = static_cast<const x_Candidate *>(a)->worth, wb = static_cast<const x_Candidate *>(b)->worth;
    return wa < wb ? -1 : wa > wb ? 1 : 0;
}

// ---- Settings -------------------------------------------------------------------------------

void wxcaGCSettingsFromConfig(void)
{
    const XMLCfg_CacheTuningT *t = globalCfg.internal ? globalCfg.internal->cacheTuning : nullptr;
    if (!t) return;
    wxcaGCSettings.vgcSleepTimeInSec = t->vgcSleepTimeInSec;
    wxcaGCSettings.vgcMaxHttpRequestCount = t->vgcMaxHttpRequestCount;
    wxcaGCSettings.vgcScanLength = t->vgcScanLength;
    wxcaGCSettings.fgcScanLength = t->fgcScanLength;
    wxcaGCSettings.fgcDocPoolSize = t->fgcDocPoolSize;
    wxcaGCSettings.fgcMinNumStubToDelete = t->fgcMinNumStubToDelete;
}

// ---- Voluntary sweep ---------------------------------------------------------------------------

uint64_t Cache_VoluntaryGarbageCollect(void)
{
    const uint64_t buckets = wxcaGetNumHashBuckets();
    wxlgReport_Inform(11132, wxlgModCache, wxlgSevDebug, static_cast<unsigned long long>(startGCIndex % buckets));
    const uint64_t n = wxcaGCSettings.vgcScanLength < buckets ? wxcaGCSettings.vgcScanLength : buckets;
    const uint32_t threshold = cache_voluntartGCRWThreshhold;
    uint64_t freed = 0;
    ++s_sweeping;
    for (uint64_t i = 0; i < n; ++i) {
        wxcaDocT **head = wxcaGetBucketHead(startGCIndex % buckets);
        startGCIndex = (startGCIndex + 1) % buckets;
        wxcaDocT *prev = nullptr;
        for (wxcaDocT *doc = *head; doc;) {
            wxcaDocT *next = doc->pNextDocument;
            if (x_Validated(doc)) {
                wxcaVerT *vp = nullptr;
                for (wxcaVerT *v = doc->pDocVersionList; v;) {
                    wxcaVerT *vn = v->next;
                    if (!v->bUpdatePending && wxcaverRetentionWorth_x(doc, v) < threshold) wxcaRemoveVersion(doc, vp, v);
                    else vp = v;
                    v = vn;
                }
            }
            bool candidate = false;
            if (doc->docType == wxcaDocPlain || doc->docType == wxcaDocFullMaster)
                candidate = wxcaDocRetentionWorth_x(doc) < threshold;
            else if (doc->docType == wxcaDocEmptyMaster)
                candidate = !x_HasFamily(doc);
            if (candidate && x_FreeDoc(doc, prev, head)) ++freed;
            else prev = doc;
            doc = next;
        }
    }
    --s_sweeping;
    wxlgReport_Inform(11133, wxlgModCache, wxlgSevDebug, static_cast<unsigned long long>(freed));
    return freed;
}

// ---- Voluntary fiber -------------------------------------------------------------------------------

int32_t Cache_VoluntaryGC_FiberFunc_x(int32_t state, void **ppArg)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT && state != ASYNC_STATE_AGAIN) {
        wxlgReport_Inform(11104, wxlgModCache, wxlgSevInternal, static_cast<int>(state));
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    if (wxcaRequestsLastSecond() <= static_cast<int64_t>(wxcaGCSettings.vgcMaxHttpRequestCount)) {
        if (wxcaStatRow(wxcaRowObjects) != 0 || wxcaStatRow(wxcaRowEmptyMaster) != 0) {
            wxlgReport_Inform(11108, wxlgModCache, wxlgSevDebug);
            Cache_VoluntaryGarbageCollect();
            if (wxcancTable.ncHashTable) wxcancVoluntaryGarbageCollect();
        }
        if (globalCfg.postCacheOn) wxpcVoluntaryGarbageCollect();
        if (globalCfg.cookieCacheOn) wxccVoluntaryGarbageCollect();
        int64_t sessions = 0;
        for (int32_t s = 0; s < globalCfg.numSites; ++s) sessions += wxosSessionCount(s);
        if (sessions != 0) {
            wxlgReport_Inform(11107, wxlgModCache, wxlgSevDebug);
            LBFO_SessionTableVoluntaryGarbageCollect();
        }
    }
    const x_VgcArgT *arg = ppArg ? static_cast<const x_VgcArgT *>(*ppArg) : nullptr;
    FiberSynch_BlockTimedFiber(arg && arg->interval > 0 ? arg->interval : vgcInterval_x);
    return ASYNC_STATE_AGAIN;
}

void Cache_FreeVGCFiberStruct_x(void *arg)
{
    if (!arg) return;
    if (arg == s_vgcArg) s_vgcArg = nullptr;
    wxmmFreeF(arg, WXMM_COMMENT);
}

namespace {
// The record and the block go together once the fiber has ended.
void x_FreeVgcFiber(Fiber *fiber) { Cache_FreeVGCFiberStruct_x(fiber->pContext); }
}  // namespace

int Cache_StartVGCFiber_x(void)
{
    if (s_vgcArg) return 0;   // it lives until shut-down and is never restarted
    const int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10;
    vgcInterval_x = static_cast<int64_t>(wxcaGCSettings.vgcSleepTimeInSec) * tps;
    auto *arg = static_cast<x_VgcArgT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_VgcArgT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!arg) return -1;
    arg->interval = vgcInterval_x;
    s_vgcArg = arg;
    if (!Async_StartFiberWithFreeFunc(FiberTypeCacheVoluntaryGC, Cache_VoluntaryGC_FiberFunc_x, &arg->fiber, arg,
                                      x_FreeVgcFiber, arg)) {
        s_vgcArg = nullptr;
        wxmmFreeF(arg, WXMM_COMMENT);
        return -1;
    }
    return 0;
}

// ---- Forced collection ------------------------------------------------------------------------------

int wxCache_ForceGarbageCollect(void)
{
    if (s_sweeping || s_forcing) return 0;
    uint64_t owned = 0, others = 0;
    Cluster_Get_Cached_Doc_Num(&owned, &others);
    if (owned + others == 0) return 0;
    const uint64_t buckets = wxcaGetNumHashBuckets();
    const uint64_t L = wxcaGCSettings.fgcScanLength < buckets ? wxcaGCSettings.fgcScanLength : buckets;
    const uint32_t N = wxcaGCSettings.fgcDocPoolSize < kPoolMax ? wxcaGCSettings.fgcDocPoolSize : kPoolMax;
    const uint32_t M = wxcaGCSettings.fgcMinNumStubToDelete;
    if (N == 0) return 0;
    if (wxcaPsStatsRow) wxsmStatsGroupIncr(&wxcaPsStatsRow->wxcaPSNoOfGarbage, 0, 1);
    ++s_forcing;
    uint64_t visited = 0;
    for (;;) {
        // Gather.
        uint32_t count = 0;
        while (count < N && visited < L) {
            wxcaDocT **head = wxcaGetBucketHead(startGCIndex % buckets);
            bool whole = true;
            for (wxcaDocT *doc = *head; doc; doc = doc->pNextDocument) {
                if (count >= N) {
                    whole = false;
                    break;
                }
                if (doc->docType == wxcaDocPlain || doc->docType == wxcaDocFullMaster) {
                    if (wxcaIsPreseeded(doc)) continue;
                    uint32_t versions = 0;
                    // Not the versions of a held document: this runs inside
                    // an allocation, and whoever holds the document may be
                    // walking its version list around that allocation.
                    if (x_Validated(doc) && !x_Held(doc)) {
                        for (wxcaVerT *v = doc->pDocVersionList; v && count < N; v = v->next) {
                            if (v->bUpdatePending) continue;
                            s_pool[count++] = {head, doc, v, wxcaverRetentionWorth_x(doc, v)};
                            ++versions;
                        }
                    }
                    if (!versions && !x_Held(doc)) s_pool[count++] = {head, doc, nullptr, wxcaDocRetentionWorth_x(doc)};
                } else if (doc->docType == wxcaDocEmptyMaster && !x_HasFamily(doc) && !x_Held(doc)) {
                    s_pool[count++] = {head, doc, nullptr, 0};
                }
            }
            // A bucket cut short by a full pool is visited again by the
            // next pass, which then finds what this one left.
            if (!whole) break;
            startGCIndex = (startGCIndex + 1) % buckets;
            ++visited;
        }
        // Order and free.
        if (count >= 2 && count > M) qsort(s_pool, count, sizeof(x_Candidate), Cache_Retention_Worth_Cmp_x);
        uint32_t freed = 0;
        for (uint32_t i = 0; i < count && (freed < M || !gcCompletedFlag_wxmmg.load(std::memory_order_relaxed)); ++i) {
            x_Candidate &c = s_pool[i];
            if (c.version) {
                wxcaRemoveVersion(c.doc, nullptr, c.version);
                if (!c.doc->pDocVersionList && !x_Held(c.doc)) x_FreeDoc(c.doc, nullptr, c.head);
            } else {
                x_FreeDoc(c.doc, nullptr, c.head);
            }
            ++freed;
        }
        if (visited >= L || gcCompletedFlag_wxmmg.load(std::memory_order_relaxed)) break;
    }
    --s_forcing;
    return 1;
}

// ---- Room for a new document ----------------------------------------------------------------------

namespace {
// The room kept below the maximum for the requests in flight: a
// sixteenth of the maximum.  The refill of a class that finds none of it
// free goes to the system, past the maximum; the room keeps that rare
// rather than the rule.
uint64_t x_WorkingRoom(void) { return wxmmGetCacheSizeMax() / 16; }
}  // namespace

int wxcaRoomForNewDocument(void)
{
    const uint64_t want = x_WorkingRoom();
    if (wxmmGetRoomBelowMax() >= static_cast<int64_t>(want)) return 1;
    // The collectors run as a refill of the document buffers' class would
    // run them (the blocks a document gives back are of that size or
    // smaller), not while one of them runs already.
    if (!s_sweeping && !s_forcing &&
        wxmmgcCollectForRoom(want, cache_documentBufferDataSize + genCtxHdrSize_wxmmg) >= static_cast<int64_t>(want))
        return 1;
    if (wxcaPsStatsRow) wxsmStatsGroupIncr(&wxcaPsStatsRow->wxcaPSExceedMaxCacheSize, 0, 1);
    return 0;
}

namespace {
int x_ForcedGC(uint32_t neededSize)
{
    (void)neededSize;
    // One call sweeps up to the scan budget; the memory manager calls again
    // while memory is still short.
    return wxCache_ForceGarbageCollect();
}
uint32_t s_registered = 0;
}  // namespace

void wxcaGCRegister(void)
{
    if (s_registered) return;
    s_registered = 1;
    wxmmRegisterGCFunction(x_ForcedGC, "Cache", 0);
}
