// The cache hash table: start-up and sizing, lookups with their popularity
// counter, the insertion of plain documents, masters and slaves, the
// freeing of records and the document count and size statistics.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "invalidation/wxiv.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "securecaching/wxsc.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"
#include "wxca_dec.h"
#include "wxca_gc.h"
#include "wxca_int.h"

wxcaSettingsT cache_settings = {10, 0, 0, 1, 20, 0};
WxcaPSStatsX  wxcaPSStats;

namespace {
// Bucket count when the table is used before the start sizes it.
constexpr uint64_t kDefaultBuckets = 1021;
constexpr uint64_t kMinBuckets = 200;

wxmmCtx   *hashTableContext = nullptr;
// The one context of every document record and what a record takes
// beside it (its key, search keys, access-list elements): blocks freed one
// by one as the record goes, where a context of its own cost a context
// record (1 KB) more a document.  Records are made and freed on the
// MainService thread only, as every change of the store.
wxmmCtx   *s_docCtx = nullptr;
wxcaDocT **userCacheHashTable = nullptr;
uint64_t   numHashBuckets_x = 0;

// The stripes of buckets (bucket modulo the stripe count) and their
// readers.  A reader thread owns one slot of its own, on a cache line of
// its own, and writes there the stripe it walks (its number plus 1, 0
// while it walks none): readers of one hot bucket then write no line they
// share.  The writer (on the MainService thread; the stripe's mutex keeps
// two writers apart) raises the stripe's writing mark and waits until no
// slot names the stripe; a reader that finds the mark raised after naming
// the stripe lets it go and is refused.  Both sides store, then load, in
// one sequential order, so at least one of them sees the other: a reader
// that is not refused walks before the writer changes anything, and what
// it pinned there is seen by the writer's check.  The writer waits for a
// walk of one chain at most, with nothing inside that blocks; a reader
// never waits, so readers cannot keep the writer out for longer.  Made
// once, before the table is first readable; never destroyed, since a
// reader may still try one while the process ends.
constexpr uint64_t kStripes = 256;
struct alignas(64) x_StripeT {
    std::mutex            writers;
    std::atomic<uint32_t> writing{0};
};
x_StripeT s_stripes[kStripes];
bool s_stripesMade = false;
// Set once the table and the stripes exist, cleared at the shut-down.
std::atomic<bool> s_readable{false};

constexpr uint32_t kReaderSlots = 64;
struct alignas(64) x_ReaderSlotT {
    std::atomic<uint32_t> owned{0};    // 1 while a thread has it
    std::atomic<uint32_t> reading{0};  // the stripe walked plus 1, else 0
};
x_ReaderSlotT s_readers[kReaderSlots];
// Slots ever owned, the writer's scan bound.
std::atomic<uint32_t> s_readersUsed{0};

// A thread's slot, given back when the thread ends so that threads that
// come and go do not use the slots up.
struct x_OwnSlotT {
    x_ReaderSlotT *slot = nullptr;
    bool           none = false;   // every slot was taken when it asked
    ~x_OwnSlotT()
    {
        if (!slot) return;
        slot->reading.store(0, std::memory_order_release);
        slot->owned.store(0, std::memory_order_release);
    }
};
thread_local x_OwnSlotT t_reader;

x_ReaderSlotT *x_ReaderSlot(void)
{
    if (t_reader.slot || t_reader.none) return t_reader.slot;
    for (uint32_t i = 0; i < kReaderSlots; ++i) {
        uint32_t free = 0;
        if (!s_readers[i].owned.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
        uint32_t used = s_readersUsed.load(std::memory_order_relaxed);
        while (used < i + 1 && !s_readersUsed.compare_exchange_weak(used, i + 1, std::memory_order_seq_cst)) {
        }
        t_reader.slot = &s_readers[i];
        return t_reader.slot;
    }
    t_reader.none = true;
    return nullptr;
}

uint32_t x_Stripe(uint64_t bucket) { return static_cast<uint32_t>(bucket % kStripes); }

// The reader's try: 1 with the stripe named in the thread's slot (given
// back with x_ReadDone), 0 while it is written or the thread has no slot.
int x_ReadTry(uint32_t stripe, x_ReaderSlotT **held)
{
    x_ReaderSlotT *slot = x_ReaderSlot();
    if (!slot) return 0;
    slot->reading.store(stripe + 1, std::memory_order_seq_cst);
    if (s_stripes[stripe].writing.load(std::memory_order_seq_cst) != 0) {
        slot->reading.store(0, std::memory_order_release);
        return 0;
    }
    *held = slot;
    return 1;
}

// Release: what the reader did inside (its pin, its hold) comes before
// the writer's change, which waits for this store.
void x_ReadDone(x_ReaderSlotT *held) { held->reading.store(0, std::memory_order_release); }

void x_WriteLock(uint32_t stripe)
{
    x_StripeT &st = s_stripes[stripe];
    st.writers.lock();
    st.writing.store(1, std::memory_order_seq_cst);
    const uint32_t used = s_readersUsed.load(std::memory_order_seq_cst);
    for (uint32_t i = 0; i < used; ++i) {
        // A slot taken after the load above belongs to a thread whose
        // first try comes after the mark: it sees the mark and lets go.
        // A walk takes well under a microsecond; a reader taken off its
        // core in the middle is waited for in short sleeps rather than by
        // spinning, since readers never wake the writer.
        for (uint32_t spins = 0; s_readers[i].reading.load(std::memory_order_seq_cst) == stripe + 1; ++spins) {
            if (spins >= 256) std::this_thread::sleep_for(std::chrono::microseconds(20));
#if defined(__x86_64__) || defined(__i386__)
            else __builtin_ia32_pause();
#endif
        }
    }
}

void x_WriteUnlock(uint32_t stripe)
{
    x_StripeT &st = s_stripes[stripe];
    st.writing.store(0, std::memory_order_release);
    st.writers.unlock();
}

void x_MakeStripes(void) { s_stripesMade = true; }

int64_t s_rows[wxcaRowCount];
// Signed 64-bit: the byte counts of a member pass 2^31 long before its
// memory does.
int64_t s_slotDocs[wxcaOwnerSlots];
int64_t s_slotBytes[wxcaOwnerSlots];
// The last hold of a list may be given back on a NetUser thread.
std::atomic<int64_t> s_liveLists{0};

void x_EnsureTable(void)
{
    if (userCacheHashTable) return;
    if (!numHashBuckets_x) numHashBuckets_x = cache_settings.numHashBuckets ? cache_settings.numHashBuckets : kDefaultBuckets;
    hashTableContext = wxmmCreateCtxF(wxmmUsageCacheIndex, WXMM_COMMENT);
    userCacheHashTable = static_cast<wxcaDocT **>(wxmmMallocF(
        hashTableContext, wxmmRequestArrayLen(numHashBuckets_x, sizeof(wxcaDocT *)), &initValZero_wxmmg, WXMM_COMMENT));
    x_MakeStripes();
    s_readable.store(true, std::memory_order_release);
}

// A slave whose full hash shares the bucket is not a record of the basic
// key, even though its basic parts are equal.
bool x_IsSlave(const wxcaDocT *d) { return d->pMasterDocument && d->pMasterDocument != d; }

wxcaDocT *x_FindBasic(uint64_t bucket, const wxcaKeyT *key)
{
    for (wxcaDocT *d = userCacheHashTable[bucket]; d; d = d->pNextDocument)
        if (!d->bDocObsolete && !x_IsSlave(d) && wxcakeyBasicEqual(&d->key, key)) return d;
    return nullptr;
}

wxcaDocT *x_FindFull(uint64_t bucket, const wxcaKeyT *key)
{
    for (wxcaDocT *d = userCacheHashTable[bucket]; d; d = d->pNextDocument)
        if (!d->bDocObsolete && wxcakeyFullEqual(&d->key, key)) return d;
    return nullptr;
}

// A new record in the shared record context, not yet in a chain: its caller sets it
// up and then links it (x_LinkRecord), after its last allocation, since a
// collection inside one may have changed the chain.
// master: null for a plain record, the record itself for a master (pass
// x_SelfMaster), else the variant's master.
wxcaDocT *const x_SelfMaster = reinterpret_cast<wxcaDocT *>(uintptr_t{1});

wxcaDocT *x_NewRecord(const wxcaKeyT *key, uint32_t basicOnly, const wxcaInsertParamsT *p, uint64_t slot,
                      wxcaDocT *master)
{
    if (!s_docCtx) s_docCtx = wxmmCreateCtxF(wxmmUsageDocRoot, WXMM_COMMENT);
    wxmmCtx *ctx = s_docCtx;
    // The key's copy sits behind the record in the record's own block when
    // that block costs no more than the record's and a block of the key's
    // own (the record's classes are fine, so a longer key takes the next
    // one up, an eighth of the block more, where a block of its own
    // costs its header and its rounding besides).
    const uint64_t keySize = wxcakeyTraditionalCopySize(key);
    const uint64_t together = sizeof(wxcaDocT) + keySize;
    const uint64_t hdr = wxmmGetCtxHdrSize(ctx);
    const bool inside = together <= wxmmMaxRequestLen &&
                        wxmmGetOptimalAllocSizeF(ctx, static_cast<int32_t>(together)) <=
                            wxmmGetOptimalAllocSizeF(ctx, static_cast<int32_t>(sizeof(wxcaDocT))) + hdr +
                                wxmmGetOptimalAllocSizeF(ctx, static_cast<int32_t>(keySize));
    wxcaDocT *doc = static_cast<wxcaDocT *>(wxmmMallocF(
        ctx, static_cast<int32_t>(inside ? together : sizeof(wxcaDocT)), &initValZero_wxmmg, WXMM_COMMENT));
    doc->magic = wxcaDocMagic;
    doc->memCtx = ctx;
    doc->key.memCtx = ctx;
    CondVar_Init(&doc->updateCondVar);
    if (inside)
        wxcakeyCopyKeyTraditionalInto(&doc->key, key, basicOnly, reinterpret_cast<char *>(doc + 1));
    else
        wxcakeyCopyKeyTraditional(&doc->key, key, basicOnly);
    doc->basicKeyHash = wxcakeyHashBasicKey(&doc->key);
    doc->site = p->site;
    doc->sitePatternIndex = p->sitePatternIndex;
    doc->policy = p->policy;
    wxpoPolicyAddRef(p->policy);
    // The rule that decided: a varying policy names it, else the caller
    // does (a plain rule makes no policy of its own).
    doc->cachePolicyIndex = p->cacheReason != 4                     ? 0
                            : p->policy && p->policy->ruleNumber > 0 ? static_cast<int32_t>(p->policy->ruleNumber)
                                                                     : p->ruleIndex;
    doc->monitoringData = p->monitoringData;
    doc->docFlags = p->docFlags;
    doc->ssoState = p->ssoState;
    doc->bNeedsSecurityValidation = p->bNeedsSecurityValidation;
    doc->bNeedsVersionValidation = p->bNeedsVersionValidation;
    doc->bEnvironmentDoc = p->bEnvironmentDoc;
    doc->bFilterCheckNeeded = p->bFilterCheckNeeded;
    doc->ownerSlotIndex = slot;
    doc->indexInDocumentPointerList = -1;
    doc->maxRefExpTTL = -1;
    doc->maxRefTotalTTL = -1;
    doc->pMasterDocument = master == x_SelfMaster ? doc : master;
    return doc;
}

// Publishes a record that is set up whole: a reader on another thread may
// find it as soon as it is in its chain, and reads its fields without a
// lock of the writer's.
void x_LinkRecord(wxcaDocT *doc, uint64_t bucket)
{
    const uint32_t stripe = x_Stripe(bucket);
    x_WriteLock(stripe);
    doc->pNextDocument = userCacheHashTable[bucket];
    userCacheHashTable[bucket] = doc;
    x_WriteUnlock(stripe);
}

// The master link is x_NewRecord's (x_SelfMaster).
void x_MakeMaster(wxcaDocT *doc)
{
    doc->pPrevDoc = doc->pNextDoc = doc;
    doc->pPrevNC = doc->pNextNC = doc;
    doc->numSlaveDocument = 0;
    doc->numNCSlave = 0;
    doc->docSource = wxcaDocSourceFetched;
}

// The fields of a record that is about to be filled by its fetcher.
void x_OpenForFill(wxcaDocT *doc, const wxcaInsertParamsT *p, int64_t now)
{
    doc->bInUpdate = 1;
    doc->bRecordingInvs = 1;
    doc->startRecInvTimestamp = now;
    doc->minInvExpTimestamp = wxcaNever;
    doc->minInvRemTimestamp = wxcaNever;
    doc->lastCacheHitTimestamp = now;
    doc->filterCheckTimestamp = now;
    doc->popularity = 1;
    doc->maxRefExpTTL = -1;
    doc->maxRefTotalTTL = -1;
    doc->cacheReason = p->cacheReason;
    doc->compressReason = p->compressReason;
}

void x_Bucket8(char *buf, uint64_t bucket) { snprintf(buf, 24, "%08llu", static_cast<unsigned long long>(bucket)); }

// Rows 6, 4 or 5 for a counted document.
uint32_t x_KindRow(const wxcaDocT *doc)
{
    if (doc->docType != wxcaDocPlain) return wxcaRowFullMaster;
    return doc->pMasterDocument ? wxcaRowSlave : wxcaRowSimple;
}

void x_CountDoc(wxcaDocT *doc, int64_t delta)
{
    wxcaStatAdd(x_KindRow(doc), delta, doc->site);
    wxcaStatAdd(wxcaRowTotalDocs, delta, doc->site);
    wxcaSlotDocs_x(doc->ownerSlotIndex, delta);
    wxcaZkvRows_x(doc, delta);
}

void x_CountIn(wxcaDocT *doc)
{
    if (doc->cacheReason == 6 || doc->bInTotalDocCount) return;
    doc->bInTotalDocCount = 1;
    x_CountDoc(doc, 1);
}

void x_FreeRecord(wxcaDocT *doc)
{
    wxpoPolicyRelease(doc->policy);
    doc->policy = nullptr;
    CondVar_Destroy(&doc->updateCondVar);
    doc->magic = 0;
    // What the record holds in the shared context goes with it: the keys a
    // removal of its versions left (an empty master has none to remove),
    // its access-list elements, its printable keys (the copy and a basic
    // form composed later), then the record.
    wxcaskiDeleteDocSearchKeys(doc);
    wxscFreeAclElements(doc);
    wxcaKeyT *k = &doc->key;
    if (k->traditionalBasicKey.ptr && k->traditionalBasicKey.ptr != k->traditionalKey.ptr)
        wxmmFreeF(k->traditionalBasicKey.ptr, WXMM_COMMENT);
    if (k->traditionalKey.ptr && k->traditionalKey.ptr != reinterpret_cast<char *>(doc + 1))
        wxmmFreeF(k->traditionalKey.ptr, WXMM_COMMENT);
    wxmmFreeF(doc, WXMM_COMMENT);
}

void x_DropTransformed(wxcaDocT *doc)
{
    if (!doc->pTransformedHTMLBufferList) return;
    doc->pTransformedHTMLBufferList->IsDangling = 1;
    Cache_ReleaseDocumentBufferList(doc->pTransformedHTMLBufferList);
    doc->pTransformedHTMLBufferList = nullptr;
}

// A master that keeps slaves or non-cacheable entries loses its content.
void x_EmptyMaster(wxcaDocT *doc)
{
    wxcaUnlinkAllVersions(doc);
    x_DropTransformed(doc);
    wxivcacheDeleteTreeIndex_x(doc);
    if (doc->bInTotalDocCount) {
        x_CountDoc(doc, -1);
        doc->bInTotalDocCount = 0;
    }
    doc->docType = wxcaDocEmptyMaster;
    doc->cacheReason = 11;
    doc->docFlags = static_cast<uint8_t>(doc->docFlags & ~4u);
    doc->popularity = 1;
    doc->maxRefExpTTL = -1;
    doc->maxRefTotalTTL = -1;
    doc->ncContentLength = 0;
    doc->docSource = wxcaDocSourceFetched;
    doc->bEnvironmentDoc = 0;
    doc->bFilterCheckNeeded = 0;
    wxcaStatAdd(wxcaRowEmptyMaster, 1, doc->site);
}
}  // namespace

void wxcaPinDocument(wxcaDocT *doc)
{
    if (!doc) return;
    if (doc->magic != wxcaDocMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->magic, wxdgasrtEnd);
        return;
    }
    // Relaxed is enough: a reader on another thread pins while its slot
    // names the stripe, and the release that clears the slot orders the
    // pin before the writer's check.
    doc->numReaders.fetch_add(1, std::memory_order_relaxed);
}

void wxcaUnpinDocument(wxcaDocT *doc)
{
    if (!doc) return;
    // Taken down only from a count above 0, so that a pin given back
    // twice is seen whatever other thread gives one back at the same time.
    // Release: what the holder read of the record happens before the
    // removal that sees the count at 0.
    uint32_t n = doc->magic == wxcaDocMagic ? doc->numReaders.load(std::memory_order_relaxed) : 0;
    while (n != 0 && !doc->numReaders.compare_exchange_weak(n, n - 1, std::memory_order_release,
                                                            std::memory_order_relaxed)) {
    }
    if (n == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->magic, wxdgasrtUInt, 0u, wxdgasrtUInt, doc->docType,
                 wxdgasrtEnd);
    }
}

// ---- Shared helpers ------------------------------------------------------------

int64_t wxcaNow_x(void) { return static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed)); }

int32_t wxcaSiteNo_x(const XMLCfg_SiteT *site) { return site ? static_cast<int32_t>(site->siteId) : -1; }

namespace {
// The store's row and its site statistic; on the MainService thread only.
void x_StatAddNo(uint32_t row, int64_t delta, int32_t siteNo)
{
    s_rows[row] += delta;
    if (s_rows[row] < 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, row, wxdgasrtEnd);
        s_rows[row] = 0;
    }
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(row, delta, siteNo);
}

void x_FoldStatAdd(uint32_t a, uint32_t, int32_t site, int64_t v1, int64_t) { x_StatAddNo(a, v1, site); }
}  // namespace

void wxcaStatAdd(uint32_t row, int64_t delta, const XMLCfg_SiteT *site)
{
    if (row >= wxcaRowCount || delta == 0) return;
    // Another thread's change waits in its own cell for the MainService
    // thread's fold.
    if (wxsmTcellAdd(wxsmTcellOpCacheRow, x_FoldStatAdd, row, 0, wxcaSiteNo_x(site), delta, 0)) return;
    x_StatAddNo(row, delta, wxcaSiteNo_x(site));
}

void wxcaSlotDocs_x(uint64_t slot, int64_t delta)
{
    int64_t &c = s_slotDocs[slot % wxcaOwnerSlots];
    c += delta;
    if (c < 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, slot, wxdgasrtEnd);
        c = 0;
    }
    // The cluster's owner-slot counters are the store's to keep.
    ownerSlotVector[slot % wxcaOwnerSlots].cachedCount = c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

void wxcaSlotBytes_x(uint64_t slot, int64_t delta)
{
    int64_t &c = s_slotBytes[slot % wxcaOwnerSlots];
    c += delta;
    if (c < 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, slot, wxdgasrtEnd);
        c = 0;
    }
    // The cluster's owner-slot counters are the store's to keep.
    ownerSlotVector[slot % wxcaOwnerSlots].cachedBytes = c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

void wxcaCountList_x(int64_t delta) { s_liveLists.fetch_add(delta, std::memory_order_relaxed); }

void wxcaZkvRows_x(const wxcaDocT *doc, int64_t delta)
{
    if (doc->bNeedsSecurityValidation || doc->bNeedsVersionValidation) wxcaStatAdd(wxcaRowZkvAll, delta, doc->site);
    if (doc->bNeedsSecurityValidation) wxcaStatAdd(wxcaRowZkvSecured, delta, doc->site);
    if (doc->bNeedsVersionValidation) wxcaStatAdd(wxcaRowZkvVersioned, delta, doc->site);
}

int64_t wxcaStatRow(uint32_t row) { return row < wxcaRowCount ? s_rows[row] : 0; }
int64_t wxcaOwnerSlotDocs(uint32_t slot) { return s_slotDocs[slot % wxcaOwnerSlots]; }
int64_t wxcaOwnerSlotBytes(uint32_t slot) { return s_slotBytes[slot % wxcaOwnerSlots]; }
int64_t wxcaLiveBufferLists(void) { return s_liveLists.load(std::memory_order_relaxed); }

uint64_t wxcaGetNumHashBuckets(void)
{
    x_EnsureTable();
    return numHashBuckets_x;
}

wxcaDocT **wxcaGetBucketHead(uint64_t bucket)
{
    x_EnsureTable();
    return &userCacheHashTable[bucket % numHashBuckets_x];
}

namespace {
// The stripe the MainService thread holds for writing (a collection's
// removal), so that a change of a record's versions made inside it does
// not take the same stripe again; -1 none.
thread_local int64_t t_heldStripe = -1;

// The stripe of a record's basic-key bucket: where the reader lookup finds
// the plain records whose versions readers hold.
uint32_t x_DocStripe(const wxcaDocT *doc) { return x_Stripe(doc->basicKeyHash % numHashBuckets_x); }
}  // namespace

void wxcaStripeWrite(wxcaDocT **head)
{
    const uint32_t stripe = x_Stripe(static_cast<uint64_t>(head - userCacheHashTable));
    x_WriteLock(stripe);
    t_heldStripe = stripe;
}

void wxcaStripeWriteDone(wxcaDocT **head)
{
    t_heldStripe = -1;
    x_WriteUnlock(x_Stripe(static_cast<uint64_t>(head - userCacheHashTable)));
}

uint32_t wxcaDocWrite(const wxcaDocT *doc)
{
    if (!s_stripesMade || !numHashBuckets_x) return 0;
    const uint32_t stripe = x_DocStripe(doc);
    if (static_cast<int64_t>(stripe) == t_heldStripe) return 0;
    x_WriteLock(stripe);
    return 1;
}

void wxcaDocWriteDone(const wxcaDocT *doc, uint32_t taken)
{
    if (taken) x_WriteUnlock(x_DocStripe(doc));
}

// ---- Popularity ------------------------------------------------------------------

uint32_t wxcaDecayedPopularity(uint32_t popularity, int64_t lastHit, int64_t now)
{
    if (now < lastHit) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(lastHit), wxdgasrt64, static_cast<uint64_t>(now),
                 wxdgasrtEnd);
        return popularity;
    }
    const uint64_t periods = static_cast<uint64_t>(now - lastHit) >> 20;
    return periods >= 32 ? 0 : popularity >> periods;
}

void wxcaBumpPopularity(std::atomic<uint32_t> *popularity, std::atomic<int64_t> *lastHit, int64_t now)
{
    uint32_t cur = popularity->load(std::memory_order_relaxed);
    for (;;) {
        // Another thread's hit may have moved the tick past this one's
        // clock reading: its count is then not decayed again.
        const int64_t last = lastHit->load(std::memory_order_relaxed);
        uint32_t p = wxcaDecayedPopularity(cur, last, now > last ? now : last);
        // The counter stays at its top rather than wrapping to 0.
        if (p != UINT32_MAX) ++p;
        if (popularity->compare_exchange_weak(cur, p, std::memory_order_relaxed)) break;
    }
    int64_t last = lastHit->load(std::memory_order_relaxed);
    while (now > last && !lastHit->compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
}

// ---- Sizing and start-up ---------------------------------------------------------------

uint64_t Cache_GetHashTableSize_x(uint32_t docBufSize, uint32_t smallDocBufSize, uint32_t pctSmall, uint32_t avgDocSize,
                                  uint32_t respRecSize, uint32_t maxInbound, uint32_t pctPrealloc,
                                  uint32_t memCostPerRequest, uint64_t maxCacheBytes)
{
    const double D = docBufSize, S = smallDocBufSize, P = pctSmall / 100.0, A = avgDocSize;
    const double gd = pctSmall >= 100 ? 0.0 : (A - S * P / 2) / (1 - P);
    const uint32_t g = gd <= 0 ? 0 : gd >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(gd);
    uint64_t m;
    if (g < smallDocBufSize || pctSmall >= 100 || docBufSize == 0) m = smallDocBufSize;
    else m = static_cast<uint64_t>(S * P + (D + D * static_cast<double>(g / docBufSize)) * (1 - P));
    const uint64_t c = m + respRecSize + 6216;
    // In 64 bits: the product of three settings passes 2^32 with ordinary
    // values, and a wrapped reserve would make the table far too large.
    const uint64_t r = uint64_t{maxInbound} * pctPrealloc / 100 * memCostPerRequest;
    if (maxCacheBytes <= r || c == 0) return 0;
    const uint64_t n = (maxCacheBytes - r) / c;
    if (n > 4294967291u) return 4294967291u;
    return Util_FindNearestPseudoPrime(static_cast<uint32_t>(n));
}

int Cache_Initialize(void)
{
    // The Server annotation's tables are made once here, before any
    // NetUser thread forms a hit's head with them.
    wxpoSetServerHeaderInit();
    wxcaVersionsInit();
    if (!s_docCtx) s_docCtx = wxmmCreateCtxF(wxmmUsageDocRoot, WXMM_COMMENT);
    const int tree = wxivcacheInitializeTreeIndex_x();
    if (tree != 0) return tree;
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc) {
        cache_settings.enablePostBodyLogging = in->misc->enablePostBodyLogging;
        cache_settings.logMsgCacheKeyPostBodyMaxSize =
            in->misc->logMsgCacheKeyPostBodyMaxSize > 0 ? static_cast<uint32_t>(in->misc->logMsgCacheKeyPostBodyMaxSize) : 0;
    }
    if (!userCacheHashTable) {
        uint64_t n = cache_settings.numHashBuckets;
        if (!n && in && in->cacheTuning && in->misc) {
            const XMLCfg_CacheTuningT *t = in->cacheTuning;
            n = Cache_GetHashTableSize_x(cache_documentBufferDataSize, cache_smallDocumentBufferDataSize,
                                         t->smallDocPercentage, t->averageDocumentSize, 512,
                                         globalCfg.resourceLimits ? globalCfg.resourceLimits->maxInboundConnections : 0,
                                         wxmmCfg_wxmmg.pctMaxConnectionsPreallocated, in->misc->memoryCostPerRequest,
                                         wxmmGetCacheSizeMax());
        }
        if (!n) n = kDefaultBuckets;
        char num[24];
        if (n < kMinBuckets) {
            snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(n));
            wxlgReport_Inform(11110, wxlgModCache, wxlgSevAlert, num);
            return wxcaStartTooFewBuckets;
        }
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(cacheSizeMaxMB_wxmmg));
        wxlgReport_Inform(11111, wxlgModCache, wxlgSevTrace, num);
        numHashBuckets_x = n;
        x_EnsureTable();
    }
    if (cache_settings.searchKeyEnable) wxcaskiInit();
    return wxcaDecStartUp_x();
}

// ---- Lookups ---------------------------------------------------------------------------------

int Cache_LookupDocumentWithBasicKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot)
{
    x_EnsureTable();
    const uint64_t h = wxcakeyHashBasicKey(key);
    const uint64_t b = h % numHashBuckets_x;
    if (bucket) *bucket = static_cast<int64_t>(b);
    if (ownerSlot) *ownerSlot = static_cast<int64_t>(h % wxcaOwnerSlots);
    wxcaDocT *d = x_FindBasic(b, key);
    if (!d) return wxcaLookupNotFound;
    *out = d;
    if (d->docType == wxcaDocPlain) {
        wxcaBumpPopularity(&d->popularity, &d->lastCacheHitTimestamp, wxcaNow_x());
        return wxcaLookupFound;
    }
    return d->docType == wxcaDocEmptyMaster ? wxcaLookupEmptyMaster : wxcaLookupFullMaster;
}

int Cache_LookupDocumentWithKey(wxcaKeyT *key, wxcaDocT **out, int64_t *bucket, int64_t *ownerSlot)
{
    x_EnsureTable();
    const uint64_t h = wxcakeyHashKey(key);
    const uint64_t b = h % numHashBuckets_x;
    if (bucket) *bucket = static_cast<int64_t>(b);
    if (ownerSlot) *ownerSlot = static_cast<int64_t>(h % wxcaOwnerSlots);
    wxcaDocT *d = x_FindFull(b, key);
    if (!d) return wxcaLookupNotFound;
    *out = d;
    wxcaBumpPopularity(&d->popularity, &d->lastCacheHitTimestamp, wxcaNow_x());
    return wxcaLookupFound;
}

int wxcaReaderLookupWithBasicKey(const wxcaKeyT *key, wxcaDocT **out)
{
    *out = nullptr;
    if (!s_readable.load(std::memory_order_acquire)) return wxcaLookupNotFound;
    const uint64_t b = wxcakeyHashBasicKey(key) % numHashBuckets_x;
    x_ReaderSlotT *held = nullptr;
    if (!x_ReadTry(x_Stripe(b), &held)) return wxcaLookupBusy;
    int result = wxcaLookupNotFound;
    for (wxcaDocT *d = userCacheHashTable[b]; d; d = d->pNextDocument) {
        if (d->bDocObsolete.load(std::memory_order_acquire) || !wxcakeyBasicEqual(&d->key, key)) continue;
        if (!d->pMasterDocument) {
            // Pinned before the stripe is let go: a removal, which checks
            // the pins once no reader walks the stripe, then leaves the
            // record alone.
            wxcaPinDocument(d);
            *out = d;
            result = wxcaLookupFound;
            break;
        }
        if (d->pMasterDocument == d) {
            result = wxcaLookupFullMaster;
            break;
        }
        // A variant whose full hash shares the bucket is no record of the
        // basic key.
    }
    x_ReadDone(held);
    return result;
}

int wxcaReaderHoldList(const wxcaDocT *doc, wxcaDocBufListT **out)
{
    *out = nullptr;
    if (!s_readable.load(std::memory_order_acquire)) return wxcaLookupNotFound;
    x_ReaderSlotT *held = nullptr;
    if (!x_ReadTry(x_DocStripe(doc), &held)) return wxcaLookupBusy;
    // The writer changes these two pointers only while it writes the stripe and
    // gives back its hold of a list it replaced after it let go: the hold
    // taken here comes first, so the list outlives this reader's use.
    int result = wxcaLookupNotFound;
    const wxcaVerT *v = doc->pDocVersionList;
    if (v && !v->next && v->pDocBufferList) {
        wxcaDocBufListT *l = v->pDocBufferList;
        l->refCount.fetch_add(1, std::memory_order_relaxed);
        *out = l;
        result = wxcaLookupFound;
    }
    x_ReadDone(held);
    return result;
}

// ---- Insertion ---------------------------------------------------------------------------------

int wxcaInsertDocument(wxcaKeyT *key, uint32_t keyType, const wxcaInsertParamsT *params, wxcaDocT **out)
{
    *out = nullptr;
    wxcaInsertParamsT none{};
    none.sitePatternIndex = -1;
    none.ownerSlot = -1;
    none.bucket = -1;
    const wxcaInsertParamsT *p = params ? params : &none;
    if (keyType > wxpoKeyVariant) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, keyType, wxdgasrtEnd);
        return wxpoKeyFailed;
    }
    wxcaDocT *named = p->master;
    if (named && named->bDocObsolete) return wxcaInsertMasterObsolete;
    x_EnsureTable();

    uint64_t bucket, slot;
    if (p->bucket >= 0) {
        bucket = static_cast<uint64_t>(p->bucket) % numHashBuckets_x;
        slot = p->ownerSlot >= 0 ? static_cast<uint64_t>(p->ownerSlot) % wxcaOwnerSlots
                                 : wxcakeyHashBasicKey(key) % wxcaOwnerSlots;
    } else {
        const uint64_t h = wxcakeyHashBasicKey(key);
        bucket = h % numHashBuckets_x;
        slot = h % wxcaOwnerSlots;
    }
    // The named master is held for the whole insert: every step below may
    // allocate and so run a forced collection.
    wxcaPinDocument(named);

    wxcaDocT *existing = named && keyType != wxpoKeyPlain ? named : x_FindBasic(bucket, key);
    wxcaDocT *rec = nullptr;
    if (existing) {
        const bool changed = wxpoIsCacheSchemeChanged(existing, p, keyType != wxpoKeyPlain) != 0;
        if (changed || (existing->docType != wxcaDocPlain) != (keyType != wxpoKeyPlain)) {
            wxcaObsoleteMasterSlaveChain(existing);
        } else {
            rec = existing;
        }
    }
    const bool existed = rec != nullptr;
    const int64_t now = wxcaNow_x();
    wxcaDocT *target = nullptr;
    int result = 0;

    if (keyType == wxpoKeyPlain) {
        if (existed) {
            wxlgReport_Inform(11128, wxlgModCache, wxlgSevTrace, wxcakeyGetTraditionalBasicKey(key, 1)->ptr);
            result = wxcaInsertExists;
        } else {
            rec = x_NewRecord(key, 1, p, slot, nullptr);
            rec->docType = wxcaDocPlain;
            rec->docSource = wxcaDocSourceFetched;
            x_OpenForFill(rec, p, now);
            x_LinkRecord(rec, bucket);
            target = rec;
        }
    } else if (keyType == wxpoKeyMasterContent) {
        if (!existed) {
            rec = x_NewRecord(key, 1, p, slot, x_SelfMaster);
            x_MakeMaster(rec);
        } else if (rec->docType != wxcaDocEmptyMaster) {
            wxlgReport_Inform(11128, wxlgModCache, wxlgSevTrace, wxcakeyGetTraditionalBasicKey(key, 1)->ptr);
            result = wxcaInsertExists;
        }
        if (result == 0) {
            if (existed) wxcaStatAdd(wxcaRowEmptyMaster, -1, rec->site);
            rec->docType = wxcaDocFullMaster;
            x_OpenForFill(rec, p, now);
            x_DropTransformed(rec);
            if (!existed) x_LinkRecord(rec, bucket);
            target = rec;
        }
    } else {
        if (!existed) {
            rec = x_NewRecord(key, 1, p, slot, x_SelfMaster);
            x_MakeMaster(rec);
            rec->docType = wxcaDocEmptyMaster;
            rec->lastCacheHitTimestamp = now;
            rec->filterCheckTimestamp = now;
            rec->popularity = 1;
            x_LinkRecord(rec, bucket);
            wxcaStatAdd(wxcaRowEmptyMaster, 1, rec->site);
        } else {
            rec->sitePatternIndex = p->sitePatternIndex;
        }
        ++rec->numSlaveDocument;   // counted ahead: a collection must not free the master meanwhile
        const uint64_t hf = wxcakeyHashKey(key);
        const uint64_t fb = hf % numHashBuckets_x;
        if (x_FindFull(fb, key)) {
            --rec->numSlaveDocument;
            wxlgReport_Inform(11128, wxlgModCache, wxlgSevTrace, wxcakeyGetTraditionalKey(key, 1)->ptr);
            result = wxcaInsertExists;
        } else {
            wxcaPinDocument(rec);
            wxcaDocT *s = x_NewRecord(key, 0, p, hf % wxcaOwnerSlots, rec);
            s->docType = wxcaDocPlain;
            s->pPrevDoc = rec;
            s->pNextDoc = rec->pNextDoc;
            rec->pNextDoc->pPrevDoc = s;
            rec->pNextDoc = s;
            x_OpenForFill(s, p, now);
            s->docSource = rec->docSource;
            x_LinkRecord(s, fb);
            wxcaUnpinDocument(rec);
            target = s;
        }
    }

    if (target) {
        if (wxivcacheInsertTreeIndex_x(&target->key, target) != 0) {
            target->bInUpdate = 0;
            result = wxcaInsertTreeIndexFailed;
        } else {
            // The record is in its chain already: a reader may have found it.
            const uint32_t taken = wxcaDocWrite(target);
            target->pDocVersionList = nullptr;
            wxcaDocWriteDone(target, taken);
            target->numVersions = 0;
            target->bInTotalCacheSize = 0;
            char b8[24];
            x_Bucket8(b8, bucket);
            wxlgReport_Inform(11109, wxlgModCache, wxlgSevDebug, b8);
            x_CountIn(target);
            *out = target;
        }
    }
    wxcaUnpinDocument(named);
    return result;
}

int wxcaInsertMasterOnly(wxcaKeyT *key, const wxcaInsertParamsT *params, wxcaDocT **out)
{
    *out = nullptr;
    wxcaInsertParamsT none{};
    none.sitePatternIndex = -1;
    none.bucket = -1;
    none.ownerSlot = -1;
    const wxcaInsertParamsT *p = params ? params : &none;
    x_EnsureTable();
    const uint64_t h = wxcakeyHashBasicKey(key);
    const uint64_t bucket = p->bucket >= 0 ? static_cast<uint64_t>(p->bucket) % numHashBuckets_x : h % numHashBuckets_x;
    const uint64_t slot = p->bucket >= 0 && p->ownerSlot >= 0 ? static_cast<uint64_t>(p->ownerSlot) % wxcaOwnerSlots
                                                              : h % wxcaOwnerSlots;
    if (wxcaDocT *e = x_FindBasic(bucket, key)) {
        if (!wxpoIsCacheSchemeChanged(e, p, 1)) {
            *out = e;
            return wxcaInsertExists;
        }
        wxcaObsoleteMasterSlaveChain(e);
    }
    wxcaDocT *m = x_NewRecord(key, 1, p, slot, x_SelfMaster);
    x_MakeMaster(m);
    m->docType = wxcaDocEmptyMaster;
    const int64_t now = wxcaNow_x();
    m->lastCacheHitTimestamp = now;
    m->filterCheckTimestamp = now;
    m->popularity = 1;
    m->cacheReason = p->cacheReason;
    x_LinkRecord(m, bucket);
    wxcaStatAdd(wxcaRowEmptyMaster, 1, m->site);
    char b8[24];
    x_Bucket8(b8, bucket);
    wxlgReport_Inform(11116, wxlgModCache, wxlgSevDebug, b8, static_cast<long long>(now), p->cacheReason);
    *out = m;
    return 0;
}

// ---- Removal -------------------------------------------------------------------------------------

void Cache_Shutdown(void)
{
    s_readable.store(false, std::memory_order_release);
    if (userCacheHashTable) {
        // Every record goes, so masters, slaves and empty masters need no
        // care for each other; the counters follow as on any removal.
        for (uint64_t b = 0; b < numHashBuckets_x; ++b) {
            wxcaDocT *d = userCacheHashTable[b];
            userCacheHashTable[b] = nullptr;
            while (d) {
                wxcaDocT *next = d->pNextDocument;
                d->pNextDocument = nullptr;
                if (d->docType != wxcaDocEmptyMaster) {
                    wxcaUnlinkAllVersions(d);
                    x_DropTransformed(d);
                    wxivcacheDeleteTreeIndex_x(d);
                }
                x_FreeRecord(d);
                d = next;
            }
        }
        wxmmFreeCtxF(hashTableContext, 0, WXMM_COMMENT);
        hashTableContext = nullptr;
        userCacheHashTable = nullptr;
    }
    wxcancShutDown();
    wxpcShutDown();
    wxcaskiShutdown();
    wxivcacheShutdownTreeIndex_x();
    wxcaVersionsShutdown();
    // A block still held keeps the context open, so that the memory
    // manager's leak check names it.
    if (s_docCtx && wxmmGetCtxInUseSize(s_docCtx) == 0) {
        wxmmFreeCtxF(s_docCtx, 0, WXMM_COMMENT);
        s_docCtx = nullptr;
    }
}

void Cache_Delete_Bucket_x(wxcaDocT *doc, wxcaDocT *prev, wxcaDocT **head)
{
    const uint32_t pins = doc->numReaders.load(std::memory_order_acquire);
    if (pins || doc->bInUpdate) {
        // Only unpinned records that no fetcher fills may go.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, pins, wxdgasrtUInt, doc->bInUpdate, wxdgasrtEnd);
        return;
    }
    const bool keepsFamily = doc->numSlaveDocument != 0 || doc->numNCSlave != 0;
    if (doc->docType == wxcaDocFullMaster && keepsFamily) {
        x_EmptyMaster(doc);
        return;
    }
    if (doc->docType == wxcaDocEmptyMaster && keepsFamily) return;   // freed after its family
    // Unlink from the chain.
    if (!prev || prev->pNextDocument != doc) {
        prev = nullptr;
        wxcaDocT *d = *head;
        while (d && d != doc) {
            prev = d;
            d = d->pNextDocument;
        }
        if (!d) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->docType, wxdgasrtEnd);
            return;
        }
    }
    if (prev) prev->pNextDocument = doc->pNextDocument;
    else *head = doc->pNextDocument;
    doc->pNextDocument = nullptr;

    if (doc->docType == wxcaDocEmptyMaster) {
        wxcaStatAdd(wxcaRowEmptyMaster, -1, doc->site);
    } else {
        wxcaUnlinkAllVersions(doc);
        x_DropTransformed(doc);
        wxivcacheDeleteTreeIndex_x(doc);
        if (doc->docType == wxcaDocPlain && doc->pMasterDocument) {
            wxcaDocT *m = doc->pMasterDocument;
            doc->pPrevDoc->pNextDoc = doc->pNextDoc;
            doc->pNextDoc->pPrevDoc = doc->pPrevDoc;
            if (m->numSlaveDocument == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, m->docType, wxdgasrtEnd);
            else --m->numSlaveDocument;
        }
        if (doc->bInTotalDocCount) {
            x_CountDoc(doc, -1);
            doc->bInTotalDocCount = 0;
        }
    }
    x_FreeRecord(doc);
}

void wxcaUpdateCacheSizeAndCountStats(wxcaDocT *doc, uint32_t remove)
{
    const bool preseeded = wxcaIsPreseeded(doc);
    const bool validated = doc->bNeedsSecurityValidation || doc->bNeedsVersionValidation;
    const int64_t sign = remove ? -1 : 1;
    if ((doc->bInTotalCacheSize != 0) == (remove != 0) && !preseeded) {
        for (wxcaVerT *v = doc->pDocVersionList; v; v = v->next) {
            const int64_t cl = v->pDocBufferList ? wxcaStoredContentLength(v->pDocBufferList->response) : -1;
            if (cl > 0) {
                wxcaStatAdd(wxcaRowCacheSize, sign * cl, doc->site);
                wxcaSlotBytes_x(doc->ownerSlotIndex, sign * cl);
            }
        }
        doc->bInTotalCacheSize = remove ? 0 : 1;
    }
    if (doc->docType == wxcaDocEmptyMaster) return;   // never counted as a document
    if ((doc->bInTotalDocCount != 0) == (remove != 0) && (remove || doc->cacheReason != 6)) {
        x_CountDoc(doc, sign);
        wxcaStatAdd(wxcaRowObjects, sign * doc->numVersions, doc->site);
        if (validated) wxcaStatAdd(wxcaRowZkvObjects, sign * doc->numVersions, doc->site);
        doc->bInTotalDocCount = remove ? 0 : 1;
    }
}

namespace {
bool x_HasUsableVersion(const wxcaDocT *doc)
{
    const int64_t now = wxcaNow_x();
    for (const wxcaVerT *v = doc->pDocVersionList; v; v = v->next)
        if (v->pDocBufferList && v->pDocBufferList->removalTimestamp > now) return true;
    return false;
}
}  // namespace

void wxcaReleaseUpdate(wxcaDocT *doc, uint32_t outcome)
{
    if (!doc->bInUpdate) return;   // released once per fetch
    doc->bInUpdate = 0;
    wxcaFetchEndNext(&doc->fillEnd, 0);
    if (outcome == wxcaFillFailed && !x_HasUsableVersion(doc) && !doc->bDocObsolete) CondVar_Signal(&doc->updateCondVar);
    else CondVar_Broadcast(&doc->updateCondVar);
}

void wxcaReleaseFailedUpdate(wxcaDocT *doc, uint32_t result)
{
    if (!doc->bInUpdate) return;
    if (!result) {
        wxcaReleaseUpdate(doc, wxcaFillFailed);
        return;
    }
    doc->bInUpdate = 0;
    wxcaFetchEndNext(&doc->fillEnd, result);
    CondVar_Broadcast(&doc->updateCondVar);
}

namespace {
uint16_t x_FailedResult(uint32_t result) { return static_cast<uint16_t>(result <= 0xffffu ? result : 0xffffu); }
}  // namespace

uint32_t wxcaFetchEndNext(wxcaFetchEndT *end, uint32_t failedResult)
{
    end->failedResult = x_FailedResult(failedResult);
    return ++end->round;
}

void wxcaFetchEndFail(wxcaFetchEndT *end, uint32_t round, uint32_t failedResult)
{
    if (failedResult && end->round == static_cast<uint8_t>(round)) end->failedResult = x_FailedResult(failedResult);
}

uint32_t wxcaFetchEndFailedFor(const wxcaFetchEndT *end, uint32_t round)
{
    return end && end->round == static_cast<uint8_t>(round + 1) ? end->failedResult : 0;
}
