// The non-cacheable table: requests whose responses were not cacheable,
// remembered under their full key with the reason, within a fixed share of
// the cache memory.
#include "wxca_dec.h"

#include <cstring>

#include "cache/wxca.h"

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"

// Keeps chained hash buckets of entries in a memory context of their own and answers whether a
// request's key is among them. When memory is full, insertion reuses the least popular idle entry
// of the same chain; otherwise it adds one at the chain's head. Popularity halves with time and
// rises on hits, and both that choice and the collector's sweep go by it. Reader counts protect
// single entries, while a bucket mark protects a chain during insertion, whose allocations can
// start a forced collection. Until wxcancInitialize has created the context, lookups find nothing
// and insertions are refused.
wxcancTableT wxcancTable;
wxcancMasterHooksT wxcancMasterHooks = {nullptr, nullptr};

static int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

// Each part's hash seeds the next, in a fixed order. Insertion and lookup both take the bucket as
// this value modulo ncTableSize, so they must hash alike.
uint64_t wxcancHashKey(const wxcancKeyT *key)
{
    uint64_t h = 0;
    const wxtx *parts[5] = {&key->SiteName, &key->URI, &key->Method, &key->PostBody, &key->MultiVersion};
    for (const wxtx *p : parts)
        if (p->ptr && p->len) h = Utl_Hash(static_cast<int32_t>(p->len), p->ptr, h);
    if (key->Compressed) h = Utl_Hash(1, "c", h);
    return h;
}

// Halves popularity once for each full 2^20 ticks since the last hit: 12 after 2,500,000 ticks has
// passed two periods and gives 3.
uint32_t wxcancDecayedPopularity(uint32_t popularity, int64_t lastHit, int64_t now)
{
    // Without this test, a last hit later than now would turn into a huge unsigned difference.
    if (now <= lastHit) return popularity;
    uint64_t periods = static_cast<uint64_t>(now - lastHit) >> 20;
    // Shifting a 32-bit value by 32 or more is undefined, so such long idle times give 0 directly.
    return periods >= 32 ? 0 : popularity >> periods;
}

static void x_Bump(wxcancEntryT *e)
{
    int64_t now = x_Now();
    // Decay comes before the new hit is added, because moving the timestamp forward erases the
    // idle time: 12 after two periods becomes 4, not 13.
    uint32_t p = wxcancDecayedPopularity(e->popularity, e->lastCacheHitTimestamp, now);
    // Stops at the maximum; wrapping to 0 would make the busiest entry look idle.
    e->popularity = p == UINT32_MAX ? p : p + 1;
    e->lastCacheHitTimestamp = now;
}

static int x_PartEqual(const wxtx *a, const wxtx *b)
{
    return a->len == b->len && (a->len == 0 || memcmp(a->ptr, b->ptr, a->len) == 0);
}

static int x_KeyEqual(const wxcancKeyT *a, const wxcancKeyT *b)
{
    return a->Compressed == b->Compressed && x_PartEqual(&a->SiteName, &b->SiteName) && x_PartEqual(&a->URI, &b->URI) &&
           x_PartEqual(&a->Method, &b->Method) && x_PartEqual(&a->PostBody, &b->PostBody) &&
           x_PartEqual(&a->MultiVersion, &b->MultiVersion);
}

// Copies one part, into the inline buffer when it fits. The old dst is overwritten without being
// freed, so a reused entry must pass through x_FreeKey first.
static void x_CopyPart(wxtx *dst, const wxtx *src, char *inlineBuf, uint32_t inlineSize)
{
    if (!src->ptr || src->len == 0) {
        dst->ptr = nullptr;
        dst->len = 0;
        return;
    }
    char *p = inlineBuf && src->len <= inlineSize
                  ? inlineBuf
                  : static_cast<char *>(wxmmMallocF(wxcancTable.ncTableCtx, wxmmRequestLen(src->len), nullptr,
                                                    WXMM_COMMENT));
    memcpy(p, src->ptr, src->len);
    dst->ptr = p;
    dst->len = src->len;
}

static void x_FreePart(wxtx *part, const char *inlineBuf)
{
    // The pointer alone tells an inline part from an allocated one, so x_FreeKey must pass the
    // same buffers that x_CopyPart was given.
    if (part->ptr && part->ptr != inlineBuf) wxmmFreeF(part->ptr, WXMM_COMMENT);
    part->ptr = nullptr;
    part->len = 0;
}

static void x_FreeKey(wxcancEntryT *e)
{
    x_FreePart(&e->key.SiteName, e->siteNameBuf);
    x_FreePart(&e->key.Method, e->methodBuf);
    x_FreePart(&e->key.URI, nullptr);
    x_FreePart(&e->key.PostBody, nullptr);
    x_FreePart(&e->key.MultiVersion, nullptr);
}

// Takes an entry out of its master and the counts before it is freed or
// reused.
static void x_Retire(wxcancEntryT *e)
{
    // The entry stays linked in its chain: the collector unlinks it separately, and insertion
    // refills it in place.
    if (e->pMasterDocument && wxcancMasterHooks.slaveCount) wxcancMasterHooks.slaveCount(e->pMasterDocument, -1);
    e->pMasterDocument = nullptr;
    e->policy = nullptr;
    if (wxcancTable.row14Count) --wxcancTable.row14Count;
    if (wxcancTable.ncEntryCount) --wxcancTable.ncEntryCount;
    x_FreeKey(e);
}

static int x_ForceGC(uint32_t neededSize) { return wxcancForceGarbageCollect(neededSize); }

void wxcancInitialize(uint32_t buckets, uint32_t percentage, uint64_t maxCacheSizeMB)
{
    // Starting again first drops the former table, so a zero percentage or bucket count leaves the
    // table off.
    wxcancShutDown();
    if (percentage == 0 || buckets == 0) return;
    wxcancTableT &t = wxcancTable;
    t.ncTableCtx = wxmmCreateCtxF(wxmmUsageNonCacheMiss, WXMM_COMMENT);
    t.ncTableSize = buckets;
    t.ncHashTable = static_cast<wxcancEntryT **>(wxmmMallocF(
        t.ncTableCtx, wxmmRequestArrayLen(buckets, sizeof(wxcancEntryT *)), &initValZero_wxmmg, WXMM_COMMENT));
    t.bucketInUseNCHashTable = static_cast<int32_t *>(
        wxmmMallocF(t.ncTableCtx, wxmmRequestArrayLen(buckets, sizeof(int32_t)), &initValZero_wxmmg, WXMM_COMMENT));
    t.ncEntryCount = 0;
    t.row14Count = 0;
    t.sweepPosition = 0;
    t.collecting = 0;
    if (t.scanLength == 0) t.scanLength = 1000;
    // Percent of the cache in bytes; the product of a limit near 2^44 MB
    // and 100 stays inside 64 bits only after the division by 100 when
    // the megabytes are large.
    uint64_t bytes = maxCacheSizeMB * 1048576ULL;
    // For 1 MB and 3 percent, 10485 * 3 is 31455 and the remainder 76 * 3 / 100 adds 2, giving
    // 31457 bytes.
    t.maxNCSize = bytes / 100 * percentage + bytes % 100 * percentage / 100;
    if (!t.registered) {
        uint32_t unit = wxmmGetCtxHdrSize(t.ncTableCtx) +
                        wxmmGetOptimalAllocSizeF(t.ncTableCtx, static_cast<int32_t>(sizeof(wxcancEntryT)));
        wxmmRegisterGCFunction(x_ForceGC, "NCM", unit);
        t.registered = 1;
    }
}

void wxcancShutDown(void)
{
    wxcancTableT &t = wxcancTable;
    if (t.ncTableCtx) wxmmFreeCtxF(t.ncTableCtx, 0, WXMM_COMMENT);
    // Both values outlive the wipe: registered keeps a restart from registering the callback
    // twice, and scanLength keeps its setting.
    uint32_t reg = t.registered, scan = t.scanLength;
    memset(&t, 0, sizeof t);
    t.registered = reg;
    t.scanLength = scan;
}

// A negative bucket means that the key is hashed here. A hit raises popularity but does not pin
// the entry, so a caller must pin it before anything that may collect.
int wxcancLookupDocument(const wxcancKeyT *key, int64_t bucket, wxcancEntryT **out)
{
    *out = nullptr;
    wxcancTableT &t = wxcancTable;
    if (!t.ncTableCtx) return wxcancNotFound;
    uint64_t b = bucket < 0 ? wxcancHashKey(key) % t.ncTableSize : static_cast<uint64_t>(bucket) % t.ncTableSize;
    for (wxcancEntryT *e = t.ncHashTable[b]; e; e = e->pNextDocument) {
        if (e->bDocObsolete || !x_KeyEqual(&e->key, key)) continue;
        x_Bump(e);
        *out = e;
        return wxcancFound;
    }
    return wxcancNotFound;
}

// Either limit counts as full, but insertion without a reusable entry is refused only over the
// first, the table's own share.
static int x_Full(void)
{
    return wxmmGetCtxAllocSize(wxcancTable.ncTableCtx) > wxcancTable.maxNCSize ||
           wxmmGetCurrentAllocation() >= wxmmGetCacheSizeMax();
}

// A live entry with the same key is returned as it stands, without applying rec. The entry handed
// out is not pinned.
int wxcancInsertDocument(const wxcancKeyT *key, uint32_t variant, const wxcancInsertT *rec, wxcancEntryT **out)
{
    *out = nullptr;
    wxcancTableT &t = wxcancTable;
    if (!t.ncTableCtx) return wxcancRefused;
    const uint64_t hash = wxcancHashKey(key);
    const uint64_t b = hash % t.ncTableSize;
    // The mark keeps a forced collection inside our allocations away from
    // this chain.
    ++t.bucketInUseNCHashTable[b];
    const int64_t now = x_Now();
    wxcancEntryT *cand = nullptr;
    // Entries with a decayed popularity of 10000 or more are not taken for reuse.
    uint32_t candPop = 10000;
    // The walk goes on after a candidate is found, since the key may stand further along and must
    // not get a second live entry.
    for (wxcancEntryT *e = t.ncHashTable[b]; e; e = e->pNextDocument) {
        if (!e->bDocObsolete && x_KeyEqual(&e->key, key)) {
            x_Bump(e);
            *out = e;
            --t.bucketInUseNCHashTable[b];
            return wxcancExists;
        }
        if (e->numReaders || e->bInUpdate || !x_Full()) continue;
        uint32_t p = wxcancDecayedPopularity(e->popularity, e->lastCacheHitTimestamp, now);
        if (p < candPop) {
            cand = e;
            candPop = p;
        }
    }
    wxcancEntryT *e = cand;
    if (e) {
        // Retiring lowers the two entry counts and the shared code below raises them again, so
        // reuse leaves them level.
        x_Retire(e);
        e->bDocObsolete = 0;
    } else if (wxmmGetCtxAllocSize(t.ncTableCtx) > t.maxNCSize) {
        wxlgReport_Inform(11112, wxlgModCache, wxlgSevDebug, static_cast<unsigned long long>(b));
        --t.bucketInUseNCHashTable[b];
        return wxcancRefused;
    } else {
        e = static_cast<wxcancEntryT *>(
            wxmmMallocF(t.ncTableCtx, static_cast<int32_t>(sizeof(wxcancEntryT)), &initValZero_wxmmg, WXMM_COMMENT));
        // wxcancPin refuses an entry without this value, so it must be set before the pin below.
        e->magic = wxcancEntryMagic;
        e->pNextDocument = t.ncHashTable[b];
        t.ncHashTable[b] = e;
    }
    // Pinned while its key parts are allocated.
    wxcancPin(e);
    x_CopyPart(&e->key.SiteName, &key->SiteName, e->siteNameBuf, sizeof e->siteNameBuf);
    x_CopyPart(&e->key.Method, &key->Method, e->methodBuf, sizeof e->methodBuf);
    x_CopyPart(&e->key.URI, &key->URI, nullptr, 0);
    x_CopyPart(&e->key.PostBody, &key->PostBody, nullptr, 0);
    x_CopyPart(&e->key.MultiVersion, &key->MultiVersion, nullptr, 0);
    // wxcancUnpin clears the pointer it is given, so it gets a copy and e stays usable.
    wxcancEntryT *held = e;
    wxcancUnpin(&held);
    e->key.Compressed = key->Compressed;
    e->fullHash = hash;
    e->policy = rec ? rec->policy : nullptr;
    e->cachePolicyIndex = rec ? rec->cachePolicyIndex : -1;
    e->monitoringData = rec ? rec->monitoringData : nullptr;
    e->site = rec ? rec->site : nullptr;
    e->sitePatternIndex = rec ? rec->sitePatternIndex : -1;
    e->cacheReason = rec ? rec->cacheReason : 0;
    e->compressReason = rec ? rec->compressReason : 0;
    // Stays -1 until wxcancNoteFetched is called with has200 set.
    e->ncContentLength = -1;
    e->docFlags = rec ? rec->docFlags : 0;
    e->validationFlags[0] = rec ? rec->validationFlags[0] : 0;
    e->validationFlags[1] = rec ? rec->validationFlags[1] : 0;
    e->popularity = 1;
    e->lastCacheHitTimestamp = now;
    e->filterCheckTimestamp = now;
    e->docType = 0;
    e->bInUpdate = 0;
    e->pMasterDocument = nullptr;
    if (variant) {
        // A master given by the caller comes first; the hook is asked to make one only without it.
        // x_Retire later takes back the slave count raised here.
        void *m = rec ? rec->master : nullptr;
        if (!m && wxcancMasterHooks.makeMaster) m = wxcancMasterHooks.makeMaster(key, rec);
        if (m) {
            e->pMasterDocument = m;
            if (wxcancMasterHooks.slaveCount) wxcancMasterHooks.slaveCount(m, 1);
        }
    }
    wxlgReport_Inform(11113, wxlgModCache, wxlgSevDebug, static_cast<unsigned long long>(b));
    ++t.ncEntryCount;
    ++t.row14Count;
    *out = e;
    --t.bucketInUseNCHashTable[b];
    return wxcancInserted;
}

// One sweep over the next buckets: frees obsolete and idle entries that
// nobody holds.  1 when something was freed.
static int x_Collect(int forced)
{
    wxcancTableT &t = wxcancTable;
    // The flag stops a collection from starting inside another, which could free entries under the
    // running loop.
    if (!t.ncTableCtx || t.collecting) return 0;
    t.collecting = 1;
    wxlgReport_Inform(11130, wxlgModCache, wxlgSevDebug);
    const int64_t now = x_Now();
    // Capped at the table size, so one call visits no bucket twice.
    uint32_t n = t.scanLength < t.ncTableSize ? t.scanLength : t.ncTableSize;
    uint64_t freed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t b = t.sweepPosition;
        // The position carries over between calls. With 2500 buckets and a scan length of 1000,
        // the third full sweep from the start takes buckets 2000 to 2499, then 0 to 499.
        t.sweepPosition = (t.sweepPosition + 1) % t.ncTableSize;
        if (t.bucketInUseNCHashTable[b]) continue;
        // link addresses the pointer that leads to the current entry, so the head and later
        // entries are unlinked by the same assignment.
        wxcancEntryT **link = &t.ncHashTable[b];
        while (*link) {
            wxcancEntryT *e = *link;
            // Readers or an update hold even an obsolete entry. Otherwise a live entry goes once
            // its popularity decays to 0: one with popularity 1 is due 2^20 ticks after its last
            // hit.
            int keep = e->numReaders || e->bInUpdate ||
                       (!e->bDocObsolete && wxcancDecayedPopularity(e->popularity, e->lastCacheHitTimestamp, now) != 0);
            if (keep) {
                link = &e->pNextDocument;
                continue;
            }
            *link = e->pNextDocument;
            x_Retire(e);
            e->magic = 0;
            wxmmFreeF(e, WXMM_COMMENT);
            ++freed;
        }
        // A forced sweep may end early, but only after a whole bucket and once something was
        // freed; a voluntary one runs its full length.
        if (forced && freed && gcCompletedFlag_wxmmg.load()) break;
    }
    t.collecting = 0;
    wxlgReport_Inform(11131, wxlgModCache, wxlgSevDebug, static_cast<unsigned long long>(freed));
    return freed ? 1 : 0;
}

int wxcancVoluntaryGarbageCollect(void) { return x_Collect(0); }

// The requested size is not used; the result tells whether anything was freed, not how much.
int wxcancForceGarbageCollect(uint32_t) { return x_Collect(1); }

// ---- The table seen from a request ------------------------------------------------------

wxcancKeyT wxcancKeyFromCacheKey(const wxcaKeyT *key)
{
    // The parts still point at the cache key's text, so the result must not outlive it; insertion
    // makes its own copies.
    wxcancKeyT k{};
    k.SiteName = key->SiteName;
    k.URI = key->URI;
    k.Method = key->Method;
    k.PostBody = key->PostBody;
    k.MultiVersion = key->MultiVersion;
    k.Compressed = key->Compressed;
    return k;
}

int wxcancInUse(void) { return wxcancTable.ncTableCtx ? 1 : 0; }

int wxcancLookupRequest(const wxcaKeyT *key, wxcancEntryT **out)
{
    *out = nullptr;
    if (!key) return wxcancNotFound;
    const wxcancKeyT k = wxcancKeyFromCacheKey(key);
    wxcancEntryT *e = nullptr;
    if (wxcancLookupDocument(&k, -1, &e) != wxcancFound || !e) return wxcancNotFound;
    // This pin belongs to the caller, who gives it back through wxcancUnpin.
    wxcancPin(e);
    *out = e;
    return wxcancFound;
}

// Hands out a pinned entry whether it was inserted or already present; the return value tells
// which.
int wxcancRecordUnderMaster(const wxcaKeyT *key, uint32_t variant, wxcaDocT *master, wxcancEntryT **out)
{
    *out = nullptr;
    if (!key || !master) return wxcancRefused;
    const wxcancKeyT k = wxcancKeyFromCacheKey(key);
    wxcancInsertT rec{};
    rec.cachePolicyIndex = -1;
    rec.monitoringData = master->monitoringData;
    rec.sitePatternIndex = master->sitePatternIndex;
    rec.cacheReason = 4;
    rec.docFlags = master->docFlags;
    rec.validationFlags[0] = master->bNeedsSecurityValidation;
    rec.validationFlags[1] = master->bNeedsVersionValidation;
    rec.master = variant ? master : nullptr;
    wxcancEntryT *e = nullptr;
    const int r = wxcancInsertDocument(&k, variant, &rec, &e);
    if ((r != wxcancInserted && r != wxcancExists) || !e) return wxcancRefused;
    wxcancPin(e);
    *out = e;
    return r;
}

void wxcancPin(wxcancEntryT *entry)
{
    if (!entry) return;
    if (entry->magic != wxcancEntryMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, entry->magic, wxdgasrtEnd);
        return;
    }
    ++entry->numReaders;
}

void wxcancUnpin(wxcancEntryT **entry)
{
    // The caller's pointer is cleared even when the check below fails, so the same pin cannot be
    // given back twice through it.
    wxcancEntryT *e = *entry;
    *entry = nullptr;
    if (!e) return;
    // Lowering a zero count would leave a nonzero value, which the collector takes for a reader.
    if (e->magic != wxcancEntryMagic || e->numReaders == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, e->magic, wxdgasrtUInt, e->numReaders, wxdgasrtEnd);
        return;
    }
    --e->numReaders;
}

void wxcancNoteFetched(wxcancEntryT *entry, int compressed, int has200, int64_t contentLength)
{
    if (!entry) return;
    if (compressed) entry->docFlags |= 4u;
    else entry->docFlags &= ~4u;
    // Without has200 the stored length stays as it was.
    if (has200) entry->ncContentLength = contentLength;
}

int wxcancIsObsolete(const wxcancEntryT *entry) { return entry && entry->bDocObsolete ? 1 : 0; }
