// Hash index: bucket chains with linear hashing.  The table has T slots of
// which the first N are in use; a key's slot is hash(key, M) mod T, or mod
// T/2 when that is not below N.  Growth splits one bucket, shrinking merges
// the last one into its partner, so no call rehashes the whole table.
#include <cstring>

#include "utl/wxut.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_int.h"
#include "string/wxstr.h"

// Largest table that the memory manager's signed lengths can hold.
static const uint32_t kMaxSlots_wxuthi = 0x0fffffffu;

// The checks are evaluated in every build, as the macro has no switch to turn them off.
#define WXUTHI_CHECK WXUT_ASSERT

// ---------------------------------------------------------------------------
// Key handling by kind
// ---------------------------------------------------------------------------

// Text-view keys: a kept key is a view and a copy of its bytes in one block.
static int wxuthiWxtxKeyEqual(const void *key, const void *kept)
{
    const wxtx *a = (const wxtx *)key, *b = (const wxtx *)kept;
    if (a->len != b->len)
        return 0;
    // Two empty keys are equal without a memcmp, so their pointers are not looked at.
    return a->len == 0 || memcmp(a->ptr, b->ptr, a->len) == 0;
}

static void wxuthiWxtxKeyFree(void *keptKey) { wxmmFreeF(keptKey, WXMM_COMMENT); }

// Missing and empty views share the value 0, in line with the copy below, which keeps a missing
// view as one of length 0.
uint32_t wxuthiWxtxHash(const void *key, uint32_t modulus)
{
    const wxtx *v = (const wxtx *)key;
    if (wxtxIsMissingOrEmpty(v))
        return 0;
    return (uint32_t)(Utl_Hash((int32_t)v->len, v->ptr, 0) % modulus);
}

// The view and its bytes share one block, so a single free releases both. A 3-byte key takes the
// size of the view plus 4; the closing NUL is not counted in len.
void *wxuthiWxtxKeyDup(wxmmCtx *ctx, const void *key)
{
    const wxtx *v = (const wxtx *)key;
    uint32_t len = wxtxIsMissing(v) ? 0 : v->len;
    WXUTHI_CHECK(len < 0x7fffff00u, wxdgasrtUInt, len);
    wxtx *copy = (wxtx *)wxmmMallocF(ctx, wxmmRequestLen(sizeof(wxtx) + (uint64_t)len + 1), nullptr, WXMM_COMMENT);
    copy->len = len;
    copy->ptr = (char *)(copy + 1);
    if (len)
        memcpy(copy->ptr, v->ptr, len);
    copy->ptr[len] = '\0';
    return copy;
}

// The key searched for comes first and the kept one second; an opaque compare function must answer
// 0 for equal keys.
static int wxuthiKeyEqual(const wxuthi *hi, const void *key, const void *kept)
{
    switch (hi->keyType) {
    case wxuthiKeyStr:
        return strcmp((const char *)key, (const char *)kept) == 0;
    case wxuthiKeyWxtx:
        return wxuthiWxtxKeyEqual(key, kept);
    default:
        return hi->compare(key, kept) == 0;
    }
}

// The index stores its own copy, so the caller may drop or change its key after an insertion. Each
// kept key is released by wxuthiKeyRelease, whose cases must match the ones here.
static void *wxuthiKeyKeep(wxuthi *hi, const void *key)
{
    switch (hi->keyType) {
    case wxuthiKeyStr:
        return wxuthiStrKeyDup(hi->pCtx, key);
    case wxuthiKeyWxtx:
        return wxuthiWxtxKeyDup(hi->pCtx, key);
    default:
        return hi->keyCopy(hi->pCtx, key);
    }
}

static void wxuthiKeyRelease(wxuthi *hi, void *kept)
{
    switch (hi->keyType) {
    case wxuthiKeyStr:
        wxuthiStrKeyFree(kept);
        break;
    case wxuthiKeyWxtx:
        wxuthiWxtxKeyFree(kept);
        break;
    default:
        hi->keyFree(kept);
        break;
    }
}

// The modulus must not be 0; the index always passes its maxSize, which is at least 1.
uint32_t wxuthiStrHash(const void *key, uint32_t modulus)
{
    const char *s = (const char *)key;
    return (uint32_t)(Utl_Hash((int32_t)strlen(s), s, 0) % modulus);
}

void *wxuthiStrKeyDup(wxmmCtx *ctx, const void *key)
{
    size_t len = strlen((const char *)key);
    WXUTHI_CHECK(len < 0x7fffffff, wxdgasrt64, (uint64_t)len);
    char *copy = (char *)wxmmMallocF(ctx, wxmmRequestLen((uint64_t)len + 1), nullptr, WXMM_COMMENT);
    memcpy(copy, key, len + 1);
    return copy;
}

void wxuthiStrKeyFree(void *keptKey) { wxmmFreeF(keptKey, WXMM_COMMENT); }

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

static wxuthi *wxuthiNew(wxmmCtx *ctx, uint32_t keyType, uint32_t initSize, uint32_t unique,
                         uint32_t recsPerChunk, wxuthiCompareFn compare, wxuthiKeyCopyFn keyCopy,
                         wxuthiKeyFreeFn keyFree, wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct)
{
    if (initSize == 0)
        initSize = 1;
    if (maxSize == 0)
        maxSize = WXUTHI_DEFAULT_MAX_SIZE;
    // The limits are checked after zero sizes have been replaced, so a 0 for either one means its
    // default.
    WXUTHI_CHECK(maxSize >= initSize, wxdgasrtUInt, maxSize, wxdgasrtUInt, initSize);
    WXUTHI_CHECK(maxSize <= kMaxSlots_wxuthi, wxdgasrtUInt, maxSize);
    WXUTHI_CHECK(unique || recsPerChunk > 0, wxdgasrtUInt, recsPerChunk);
    WXUTHI_CHECK(loadPct > 0, wxdgasrtUInt, loadPct);
    WXUTHI_CHECK(hash != nullptr);

    wxuthi *hi = (wxuthi *)wxmmMallocF(ctx, (int32_t)sizeof(wxuthi), &initValZero_wxmmg, WXMM_COMMENT);
    hi->pCtx = ctx;
    hi->unique = unique ? 1 : 0;
    hi->keyType = keyType;
    hi->ppTable = (wxuthiBucket **)wxmmMallocF(ctx, wxmmRequestArrayLen(initSize, sizeof(wxuthiBucket *)),
                                               &initValZero_wxmmg, WXMM_COMMENT);
    hi->nInUse = initSize;
    // A unique index stores the record pointer in the bucket itself and has no chunks, so the
    // chunk helpers, which divide by this number, must not be used on it.
    hi->recsPerChunk = unique ? 0 : recsPerChunk;
    hi->compare = compare;
    hi->keyCopy = keyCopy;
    hi->keyFree = keyFree;
    hi->hash = hash;
    hi->initSize = initSize;
    // The largest size is the initial one doubled as often as the limit allows: 10 with a limit of
    // 100 gives 80. Growth can then hit it exactly, and each table size divides it, so reducing a
    // hash by it first does not change the slot. The product is taken in 64 bits so that it cannot
    // wrap.
    uint32_t m = initSize;
    while ((uint64_t)m * 2 <= maxSize)
        m *= 2;
    hi->maxSize = m;
    hi->tableSize = initSize;
    hi->loadPct = loadPct;
    return hi;
}

wxuthi *wxuthiStrNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                     wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct)
{
    return wxuthiNew(ctx, wxuthiKeyStr, initSize, unique, recsPerChunk, nullptr, nullptr, nullptr,
                     hash ? hash : wxuthiStrHash, maxSize, loadPct);
}

wxuthi *wxuthiWxtxNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                      wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct)
{
    return wxuthiNew(ctx, wxuthiKeyWxtx, initSize, unique, recsPerChunk, nullptr, nullptr, nullptr,
                     hash ? hash : wxuthiWxtxHash, maxSize, loadPct);
}

// Opaque keys have no built-in handling, so all four functions are required here, while the other
// two kinds fall back to a default hash.
wxuthi *wxuthiOpaqueNew(wxmmCtx *ctx, uint32_t initSize, uint32_t unique, uint32_t recsPerChunk,
                        wxuthiCompareFn compare, wxuthiKeyCopyFn keyCopy, wxuthiKeyFreeFn keyFree,
                        wxuthiHashFn hash, uint32_t maxSize, uint32_t loadPct)
{
    WXUTHI_CHECK(compare && keyCopy && keyFree && hash);
    return wxuthiNew(ctx, wxuthiKeyOpaque, initSize, unique, recsPerChunk, compare, keyCopy, keyFree,
                     hash, maxSize, loadPct);
}

// ---------------------------------------------------------------------------
// Slots and lookup
// ---------------------------------------------------------------------------

// A hash value (or a remembered slot) reduced into the slots in use.
static inline uint32_t wxuthiReduce(const wxuthi *hi, uint32_t h)
{
    // With 8 slots in the table and 6 in use, 13 gives slot 5, while 15 gives 7, which is not in
    // use, and so goes to 15 mod 4 = 3. The slots in use always number more than half the table,
    // so the second result is valid.
    uint32_t s = h % hi->tableSize;
    if (s >= hi->nInUse)
        s = h % (hi->tableSize / 2);
    return s;
}

// The slot holds only until the next insertion or deletion, since either may split or merge
// buckets.
uint32_t wxuthiFindHashTableIndexByKey(wxuthi *hi, const void *key)
{
    WXUTHI_CHECK(hi && key);
    // The hash is always asked for modulo the fixed maxSize, not the current table size, so a
    // key's value stays the same while the table grows and shrinks.
    uint32_t h = hi->hash(key, hi->maxSize);
    return wxuthiReduce(hi, h);
}

// The slot must be the one that the key has at the current sizes; with another slot in use the key
// is simply not found.
wxuthiBucket *wxuthiLookupBucketWithIndex(wxuthi *hi, uint32_t slot, const void *key)
{
    WXUTHI_CHECK(hi && key);
    WXUTHI_CHECK(slot < hi->nInUse, wxdgasrtUInt, slot, wxdgasrtUInt, hi->nInUse);
    for (wxuthiBucket *b = hi->ppTable[slot]; b; b = b->pNext)
        if (wxuthiKeyEqual(hi, key, b->pKey))
            return b;
    return nullptr;
}

wxuthiBucket *wxuthiLookupBucket(wxuthi *hi, const void *key)
{
    return wxuthiLookupBucketWithIndex(hi, wxuthiFindHashTableIndexByKey(hi, key), key);
}

// Null means that the key is absent, without ambiguity, because an insertion does not accept a
// null record.
void *wxuthiLookupUniqueRecord(wxuthi *hi, const void *key)
{
    WXUTHI_CHECK(hi && hi->unique, wxdgasrtUInt, hi ? hi->unique : 0);
    wxuthiBucket *b = wxuthiLookupBucket(hi, key);
    return b ? b->pRec : nullptr;
}

// ---------------------------------------------------------------------------
// Record chunks of a multi-record index: recsPerChunk record pointers and
// the next (older) chunk behind them.  The head chunk is the newest and the
// only one that may be partly filled.
// ---------------------------------------------------------------------------

static inline void **&wxuthiChunkNext(const wxuthi *hi, void **chunk)
{
    // Returned by reference, so the same expression reads the link and sets it. The link takes the
    // entry just past the last record.
    return *(void ***)&chunk[hi->recsPerChunk];
}

static inline uint32_t wxuthiHeadUsed(const wxuthi *hi, const wxuthiBucket *b)
{
    // With 4 records to a chunk, a count of 4 gives 4 and a count of 5 gives 1. The count must be
    // at least 1, or the subtraction wraps; buckets keep to that, as removing the last record
    // removes the bucket.
    return ((b->count - 1) % hi->recsPerChunk) + 1;
}

// The extra entry is for the link to the next chunk. The block starts zeroed, so a first chunk
// ends its list without further work.
static void **wxuthiNewChunk(wxuthi *hi)
{
    return (void **)wxmmMallocF(hi->pCtx, wxmmRequestArrayLen((uint64_t)hi->recsPerChunk + 1, sizeof(void *)),
                                &initValZero_wxmmg, WXMM_COMMENT);
}

// The entry holding rec, or null.
static void **wxuthiFindRecEntry(const wxuthi *hi, const wxuthiBucket *b, const void *rec)
{
    void **chunk = (void **)b->pRec;
    uint32_t used = wxuthiHeadUsed(hi, b);
    while (chunk) {
        for (uint32_t i = 0; i < used; i++)
            if (chunk[i] == rec)
                return &chunk[i];
        chunk = wxuthiChunkNext(hi, chunk);
        // Every chunk behind the head is full.
        used = hi->recsPerChunk;
    }
    return nullptr;
}

// Frees the chunks only; the records they point to belong to the caller.
static void wxuthiFreeChunks(wxuthi *hi, wxuthiBucket *b)
{
    void **chunk = (void **)b->pRec;
    while (chunk) {
        // The link lies inside the chunk, so it is read before the chunk is freed.
        void **next = wxuthiChunkNext(hi, chunk);
        wxmmFreeF(chunk, WXMM_COMMENT);
        chunk = next;
    }
    b->pRec = nullptr;
}

// ---------------------------------------------------------------------------
// Growth and shrinking
// ---------------------------------------------------------------------------

static void wxuthiGrow(wxuthi *hi)
{
    // The table is at its largest and fully used; from here on chains just get longer.
    if (hi->tableSize == hi->maxSize && hi->nInUse == hi->tableSize)
        return;
    uint64_t want = (uint64_t)hi->tableSize * 2 * sizeof(wxuthiBucket *);
    uint64_t cap = wxmmGetOptimalAllocSizeF(hi->pCtx, (int32_t)wxmmGetBlkSize(hi->ppTable));
    // Growth is skipped when the block has no room for a doubled table and memory use has reached
    // its limit. Lookups still work, on longer chains, and a later new key tries again.
    if (cap < want && wxmmGetCurrentAllocation() >= wxmmGetCacheSizeActionLimit())
        return;
    uint32_t split;
    if (hi->nInUse == hi->tableSize) {
        uint32_t t = hi->tableSize;
        hi->ppTable = (wxuthiBucket **)wxmmReallocF(hi->ppTable, wxmmRequestLen(want), WXMM_COMMENT);
        // Reallocation does not clear the added half, and its slots must read as empty chains.
        memset(&hi->ppTable[t], 0, t * sizeof(wxuthiBucket *));
        hi->tableSize = t * 2;
        split = 0;
    } else {
        // The new slot is nInUse, and its keys have so far been sent to that number modulo half
        // the table. With 8 slots and 6 in use, slot 6 is opened and bucket 2 is split.
        split = hi->nInUse % (hi->tableSize / 2);
    }
    // The count goes up before the rehash, because wxuthiReduce reads it to decide which keys
    // belong in the new slot.
    hi->nInUse++;
    uint32_t dst = hi->nInUse - 1;
    // Rehash the split bucket's chain: movers go to the head of the new
    // chain, the others keep their order.
    wxuthiBucket **link = &hi->ppTable[split];
    while (*link) {
        wxuthiBucket *b = *link;
        uint32_t s = wxuthiReduce(hi, hi->hash(b->pKey, hi->maxSize));
        if (s != split) {
            // A key of the split bucket can only stay or go to the new slot; anything else would
            // mean that the hash function does not give the same value for the same key.
            WXUTHI_CHECK(s == dst, wxdgasrtUInt, s, wxdgasrtUInt, dst);
            *link = b->pNext;
            b->pNext = hi->ppTable[dst];
            hi->ppTable[dst] = b;
        } else {
            link = &b->pNext;
        }
    }
}

// Undoes one step of growth: the last slot in use is emptied into the slot it was split from. The
// table does not go below its initial size.
static void wxuthiShrink(wxuthi *hi)
{
    if (hi->tableSize == hi->initSize && hi->nInUse == hi->tableSize)
        return;
    uint32_t half = hi->tableSize / 2;
    uint32_t last = hi->nInUse - 1;
    uint32_t partner = last % half;
    // A partner of 0 means that the last slot is the first of the upper half. With 8 slots and 5
    // in use, slot 4 joins slot 0, 4 slots remain, and the upper half can go.
    int halve = partner == 0;
    hi->nInUse--;
    wxuthiBucket *chain = hi->ppTable[last];
    // The slot must be left empty, since a later growth puts its movers in front of whatever it
    // holds.
    hi->ppTable[last] = nullptr;
    if (chain) {
        wxuthiBucket *tail = chain;
        while (tail->pNext)
            tail = tail->pNext;
        // The retired chain is put in front of the partner's, so only its own length is walked.
        tail->pNext = hi->ppTable[partner];
        hi->ppTable[partner] = chain;
    }
    if (halve) {
        hi->tableSize = half;
        // The table is cut only now, as the retired slot lies in the half that is given up.
        hi->ppTable = (wxuthiBucket **)wxmmReallocF(hi->ppTable, wxmmRequestArrayLen(half, sizeof(wxuthiBucket *)),
                                                    WXMM_COMMENT);
    }
}

// ---------------------------------------------------------------------------
// Insertion
// ---------------------------------------------------------------------------

int32_t wxuthiInsert(wxuthi *hi, const void *key, void *rec, wxuthiBucket **out)
{
    WXUTHI_CHECK(hi && key && rec && out);
    uint32_t slot = wxuthiFindHashTableIndexByKey(hi, key);
    wxuthiBucket *b = wxuthiLookupBucketWithIndex(hi, slot, key);
    if (b) {
        if (hi->unique)
            return WXSTATUS_UT_HI_ENTRY_EXISTS;
        // One key may hold many records, but not the same pointer twice. The search runs through
        // all records of the key, so the cost of adding grows with their number.
        if (wxuthiFindRecEntry(hi, b, rec))
            return WXSTATUS_UT_HI_ENTRY_EXISTS;
        // The head chunk is full, so a new one goes in front of it. With 4 to a chunk, the fifth
        // record opens a chunk and the sixth goes to its entry 1.
        if (b->count % hi->recsPerChunk == 0) {
            void **chunk = wxuthiNewChunk(hi);
            wxuthiChunkNext(hi, chunk) = (void **)b->pRec;
            chunk[0] = rec;
            b->pRec = chunk;
        } else {
            ((void **)b->pRec)[wxuthiHeadUsed(hi, b)] = rec;
        }
        b->count++;
        hi->nRecs++;
        *out = b;
        return WXSTATUS_SUCCESS;
    }
    b = (wxuthiBucket *)wxmmMallocF(hi->pCtx, (int32_t)sizeof(wxuthiBucket), &initValZero_wxmmg, WXMM_COMMENT);
    b->pKey = wxuthiKeyKeep(hi, key);
    if (hi->unique) {
        b->pRec = rec;
    } else {
        void **chunk = wxuthiNewChunk(hi);
        chunk[0] = rec;
        b->pRec = chunk;
    }
    b->count = 1;
    b->pNext = hi->ppTable[slot];
    hi->ppTable[slot] = b;
    hi->nKeys++;
    hi->nRecs++;
    *out = b;
    // The load counts keys, not records: with a loadPct of 100, the eighth key in 8 slots triggers
    // growth. This runs last so that the new bucket is rehashed with its chain; *out remains
    // valid.
    if ((uint64_t)hi->nKeys * 100 / hi->nInUse >= hi->loadPct)
        wxuthiGrow(hi);
    return WXSTATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Deletion
// ---------------------------------------------------------------------------

int32_t wxuthiDeleteBucketWithIndex(wxuthi *hi, wxuthiBucket *b, uint32_t slot)
{
    WXUTHI_CHECK(hi && b);
    WXUTHI_CHECK(slot < hi->nInUse, wxdgasrtUInt, slot, wxdgasrtUInt, hi->nInUse);
    wxuthiBucket **link = &hi->ppTable[slot];
    while (*link && *link != b)
        link = &(*link)->pNext;
    if (!*link)
        return WXSTATUS_UT_HI_BUCKET_NOT_FOUND;
    *link = b->pNext;
    WXUTHI_CHECK(hi->nRecs >= b->count && hi->nKeys >= 1, wxdgasrtUInt, hi->nRecs, wxdgasrtUInt, b->count);
    hi->nRecs -= b->count;
    wxuthiKeyRelease(hi, b->pKey);
    if (!hi->unique)
        wxuthiFreeChunks(hi, b);
    wxmmFreeF(b, WXMM_COMMENT);
    hi->nKeys--;
    // Shrinking waits until the load is under half the growth mark, so that alternating insertions
    // and deletions do not split and merge each time. With a loadPct of 100, growth starts at 100
    // and shrinking below 50.
    if ((uint64_t)hi->nKeys * 100 / hi->nInUse < hi->loadPct / 2)
        wxuthiShrink(hi);
    return WXSTATUS_SUCCESS;
}

int32_t wxuthiDeleteKey(wxuthi *hi, const void *key)
{
    uint32_t slot = wxuthiFindHashTableIndexByKey(hi, key);
    wxuthiBucket *b = wxuthiLookupBucketWithIndex(hi, slot, key);
    if (!b)
        return WXSTATUS_UT_HI_NO_SUCH_KEY;
    return wxuthiDeleteBucketWithIndex(hi, b, slot);
}

// Removes one record, and with the last one the bucket and its key too, so the caller must not
// touch the bucket after deleting its only record.
int32_t wxuthiDeleteRecordFromBucketWithIndex(wxuthi *hi, wxuthiBucket *b, uint32_t slot, void *rec)
{
    WXUTHI_CHECK(hi && b && rec);
    WXUTHI_CHECK(slot < hi->nInUse, wxdgasrtUInt, slot, wxdgasrtUInt, hi->nInUse);
    wxuthiBucket *p = hi->ppTable[slot];
    // The address is looked for in the chain before the bucket is read, so a bucket that is no
    // longer there is reported instead of being used.
    while (p && p != b)
        p = p->pNext;
    if (!p)
        return WXSTATUS_UT_HI_BUCKET_NOT_FOUND;
    if (hi->unique) {
        if (b->pRec != rec)
            return WXSTATUS_UT_HI_RECORD_NOT_FOUND;
        return wxuthiDeleteBucketWithIndex(hi, b, slot);
    }
    void **entry = wxuthiFindRecEntry(hi, b, rec);
    if (!entry)
        return WXSTATUS_UT_HI_RECORD_NOT_FOUND;
    if (b->count == 1)
        return wxuthiDeleteBucketWithIndex(hi, b, slot);
    // The newest record fills the gap, because only the head chunk may be partly filled. With 4 to
    // a chunk and 6 records, a gap in the older chunk gets head[1], so the order of the records
    // can change.
    void **head = (void **)b->pRec;
    uint32_t used = wxuthiHeadUsed(hi, b);
    *entry = head[used - 1];
    head[used - 1] = nullptr;
    // The head chunk held just the entry taken away. The bucket still has a record at this point,
    // so there is an older, full chunk to become the head.
    if (used == 1) {
        b->pRec = wxuthiChunkNext(hi, head);
        wxmmFreeF(head, WXMM_COMMENT);
    }
    WXUTHI_CHECK(hi->nRecs >= 1, wxdgasrtUInt, hi->nRecs);
    // The count drops only after the chunks are settled, as wxuthiHeadUsed works from it.
    b->count--;
    hi->nRecs--;
    return WXSTATUS_SUCCESS;
}

int32_t wxuthiDeleteRecordFromBucket(wxuthi *hi, wxuthiBucket *b, void *rec)
{
    WXUTHI_CHECK(hi && b);
    // The slot is worked out from the bucket's own kept key, so the bucket must still be in the
    // index.
    return wxuthiDeleteRecordFromBucketWithIndex(hi, b, wxuthiFindHashTableIndexByKey(hi, b->pKey), rec);
}

// ---------------------------------------------------------------------------
// Record iteration: the newest chunk first, then the older ones, each in
// entry order.
// ---------------------------------------------------------------------------

wxuthiRecordIterator *wxuthiBucketGetRecordIterator(wxuthi *hi, wxuthiBucket *b)
{
    WXUTHI_CHECK(hi && b);
    WXUTHI_CHECK(!hi->unique, wxdgasrtUInt, hi->unique);
    if (b->count == 0 || !b->pRec)
        return nullptr;
    wxuthiRecordIterator *it = (wxuthiRecordIterator *)wxmmMallocF(hi->pCtx, (int32_t)sizeof *it,
                                                                   &initValZero_wxmmg, WXMM_COMMENT);
    it->pIndex = hi;
    it->pBucket = b;
    it->pChunk = (void **)b->pRec;
    it->pos = 0;
    return it;
}

// An absent key gives a null iterator and a count of 0; the release function accepts that null.
wxuthiRecordIterator *wxuthiLookupRecordIterator(wxuthi *hi, const void *key, uint32_t *count)
{
    WXUTHI_CHECK(hi && key && count);
    WXUTHI_CHECK(!hi->unique, wxdgasrtUInt, hi->unique);
    wxuthiBucket *b = wxuthiLookupBucket(hi, key);
    if (!b) {
        *count = 0;
        return nullptr;
    }
    *count = b->count;
    return wxuthiBucketGetRecordIterator(hi, b);
}

void *wxuthiRecordIteratorNext(wxuthiRecordIterator *it)
{
    WXUTHI_CHECK(it);
    const wxuthi *hi = it->pIndex;
    while (it->pChunk) {
        // The head chunk is recognised by its address, and its fill is worked out anew on each
        // call; the others are full.
        uint32_t used = it->pChunk == (void **)it->pBucket->pRec ? wxuthiHeadUsed(hi, it->pBucket)
                                                                  : hi->recsPerChunk;
        if (it->pos < used)
            return it->pChunk[it->pos++];
        // Once the last chunk is passed this becomes null, and further calls go on returning null
        // until wxuthiRecordIteratorFirst rewinds.
        it->pChunk = wxuthiChunkNext(hi, it->pChunk);
        it->pos = 0;
    }
    return nullptr;
}

void *wxuthiRecordIteratorFirst(wxuthiRecordIterator *it)
{
    WXUTHI_CHECK(it);
    it->pChunk = (void **)it->pBucket->pRec;
    it->pos = 0;
    return wxuthiRecordIteratorNext(it);
}

void wxuthiRecordIteratorRelease(wxuthiRecordIterator *it)
{
    if (it)
        wxmmFreeF(it, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// Bucket iteration over all slots in use, from a start slot round to it.
// ---------------------------------------------------------------------------

wxuthiBucketIterator *wxuthiCreateBucketIterator(wxuthi *hi, uint32_t startSlot)
{
    WXUTHI_CHECK(hi);
    wxuthiBucketIterator *it = (wxuthiBucketIterator *)wxmmMallocF(hi->pCtx, (int32_t)sizeof *it,
                                                                   &initValZero_wxmmg, WXMM_COMMENT);
    it->pIndex = hi;
    // Any number is accepted as a start, for instance a slot remembered from a time when the table
    // was larger.
    it->startSlot = wxuthiReduce(hi, startSlot);
    it->curSlot = it->startSlot;
    it->pBucket = nullptr;
    return it;
}

// Returns the buckets of one slot after the other. With 4 slots in use and a start at 2, the order
// is 2, 3, 0, 1. The bucket returned last must still exist, as its link leads to the next.
wxuthiBucket *wxuthiBucketIteratorNext(wxuthiBucketIterator *it)
{
    WXUTHI_CHECK(it);
    wxuthi *hi = it->pIndex;
    if (it->pBucket) {
        it->pBucket = it->pBucket->pNext;
        if (it->pBucket)
            return it->pBucket;
    } else {
        // Nothing current: the current slot's chain from its head.
        it->pBucket = hi->ppTable[it->curSlot];
        if (it->pBucket)
            return it->pBucket;
    }
    for (;;) {
        it->curSlot = (it->curSlot + 1) % hi->nInUse;
        if (it->curSlot == it->startSlot) {
            // Back at the start slot with nothing current, so the call after the closing null
            // begins a new round.
            it->pBucket = nullptr;
            return nullptr;
        }
        it->pBucket = hi->ppTable[it->curSlot];
        if (it->pBucket)
            return it->pBucket;
    }
}

wxuthiBucket *wxuthiBucketIteratorFirst(wxuthiBucketIterator *it)
{
    WXUTHI_CHECK(it);
    it->curSlot = it->startSlot;
    it->pBucket = nullptr;
    return wxuthiBucketIteratorNext(it);
}

// The slot of the bucket returned last, fit for the calls that take a slot as long as the table
// has not been resized since.
uint32_t wxuthiBucketIteratorCurrentIndex(const wxuthiBucketIterator *it) { return it->curSlot; }

// Deletes the bucket returned last, which keeps the iterator usable where a direct deletion would
// leave it with a dangling pointer.
int32_t wxuthiBucketIteratorDeleteBucket(wxuthiBucketIterator *it)
{
    WXUTHI_CHECK(it && it->pBucket);
    wxuthi *hi = it->pIndex;
    int32_t rc = wxuthiDeleteBucketWithIndex(hi, it->pBucket, it->curSlot);
    // The deletion may have merged the last slot away. Reducing the remembered slots again leads
    // to the partner that took over its chain: with 8 slots, 5 becomes 1 once only 5 are in use.
    it->startSlot = wxuthiReduce(hi, it->startSlot);
    it->curSlot = wxuthiReduce(hi, it->curSlot);
    // With nothing current, the next call reads this slot's chain from its head, so buckets
    // already returned from it come up again.
    it->pBucket = nullptr;
    return rc;
}

void wxuthiBucketIteratorRelease(wxuthiBucketIterator *it)
{
    if (it)
        wxmmFreeF(it, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

uint32_t wxuthiGetMaxTableSize(const wxuthi *hi) { return hi->maxSize; }

// One slot for each key held now, and at least 1.
uint32_t wxuthiGetBestInitSize(const wxuthi *hi) { return hi->nKeys ? hi->nKeys : 1; }

uint32_t wxuthiGetBestPointerArraySize(const wxuthi *hi)
{
    if (hi->nRecs == 0 || hi->nKeys == 0)
        return 1;
    // The average number of records to a key, rounded down: 10 records under 4 keys give 2. Each
    // key has at least one record, so the result is never 0.
    return hi->nRecs / hi->nKeys;
}
