// Hash index: sizes, multi-record chunks, deletion results, linear-hashing
// invariants against a reference model, iterators and the memory limit.
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

// Drives the wxuthi hash index through its calls and also reads its fields directly, so table
// size, slots in use and record chunks can be checked. An index is built inside a HiCtx, whose
// destructor frees the whole context, so the tests release iterators but not the index itself.
// CheckShape is the shared structural check, used after growth, after deletions and at intervals
// in RunModel, which runs random operations in step with a std::map. One test changes the global
// cacheSizeActionLimit_wxmmg and puts it back before its last insertion.
struct HiCtx {
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageSearchKey, WXMM_COMMENT);
    ~HiCtx() { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
};

// Makes a distinct fake address per number, used as an opaque value and not dereferenced. The +1
// keeps Rec(0) at 16 instead of null, because a null from a lookup means that nothing was found;
// Rec(1) is 32.
void *Rec(uintptr_t n) { return reinterpret_cast<void *>((n + 1) * 16); }

// Checks the table shape: T = initial × 2^k ≤ M, N in (T/2, T] once grown
// (N = T before), slots from N on empty, every bucket in its key's slot, and
// the key and record counts.
void CheckShape(wxuthi *hi)
{
    uint32_t t = hi->tableSize;
    ASSERT_GE(t, hi->initSize);
    ASSERT_LE(t, hi->maxSize);
    ASSERT_EQ(t % hi->initSize, 0u);
    uint32_t ratio = t / hi->initSize;
    // A power of two shares no bit with its predecessor: a ratio of 8 gives 8 & 7 = 0, while 6
    // gives 6 & 5 = 4 and fails.
    ASSERT_EQ(ratio & (ratio - 1), 0u) << "T is the initial size times a power of two";
    if (t == hi->initSize) {
        ASSERT_EQ(hi->nInUse, t);
    } else {
        // With T = 8 the slots in use run from 5 to 8. At 4 the table should already have been
        // halved, which is the state T = 4, N = 4.
        ASSERT_GT(hi->nInUse, t / 2);
        ASSERT_LE(hi->nInUse, t);
    }
    for (uint32_t s = hi->nInUse; s < t; s++)
        ASSERT_EQ(hi->ppTable[s], nullptr) << s;
    uint32_t keys = 0, recs = 0;
    for (uint32_t s = 0; s < hi->nInUse; s++)
        for (wxuthiBucket *b = hi->ppTable[s]; b; b = b->pNext) {
            // Recomputes the slot from the stored key, so a bucket left in its old chain by a
            // split or a merge shows up here.
            ASSERT_EQ(wxuthiFindHashTableIndexByKey(hi, b->pKey), s);
            keys++;
            recs += b->count;
        }
    // The totals come from walking the chains, so counters that drift from the real contents are
    // caught.
    ASSERT_EQ(keys, hi->nKeys);
    ASSERT_EQ(recs, hi->nRecs);
}

TEST(HashIndex, DefaultSizesAndTheFirstGrowth)
{
    HiCtx hc;
    // An initial size of 0 is taken as 1. The third argument is 1 for one record per key and 0 for
    // several; the last is the load percentage at which the table grows.
    wxuthi *hi = wxuthiStrNew(hc.ctx, 0, 1, 0, nullptr, 0, 75);
    EXPECT_EQ(hi->tableSize, 1u);
    EXPECT_EQ(hi->nInUse, 1u);
    EXPECT_EQ(wxuthiGetMaxTableSize(hi), 1048576u);
    wxuthiBucket *b = nullptr;
    int x;
    EXPECT_EQ(wxuthiInsert(hi, "alpha", &x, &b), 0);
    EXPECT_EQ(hi->tableSize, 2u);   // load 100 % doubles the table, slot 0 split
    EXPECT_EQ(hi->nInUse, 2u);
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, "alpha"), &x);
    CheckShape(hi);

    // The maximum is the initial size doubled for as long as it stays within the limit, and a
    // limit of 0 stands for 1048576. So 3 with limit 100 gives 3 × 32 = 96, since 192 is too
    // large, and 50 gives 50 × 16384 = 819200.
    const struct {
        uint32_t init, max, expect;
    } maxCases[] = {{50, 0, 819200}, {1, 0, 1048576}, {3, 100, 96}, {7, 7, 7}, {0, 1, 1}};
    for (auto &c : maxCases) {
        wxuthi *h = wxuthiStrNew(hc.ctx, c.init, 1, 0, nullptr, c.max, 75);
        EXPECT_EQ(wxuthiGetMaxTableSize(h), c.expect) << c.init << "/" << c.max;
    }
}

TEST(HashIndex, MultiRecordDuplicatesAndChunks)
{
    HiCtx hc;
    wxuthi *hi = wxuthiStrNew(hc.ctx, 8, 0, 5, nullptr, 0, 75);
    wxuthiBucket *b = nullptr, *b2 = nullptr;
    EXPECT_EQ(wxuthiInsert(hi, "k", Rec(0), &b), 0);
    // 1793 reports a record already stored under this key. The next insertion shows that a
    // different record under the same key is accepted.
    EXPECT_EQ(wxuthiInsert(hi, "k", Rec(0), &b2), 1793);
    EXPECT_EQ(wxuthiInsert(hi, "k", Rec(1), &b2), 0);
    EXPECT_EQ(b, b2);
    EXPECT_EQ(b->count, 2u);
    for (uintptr_t i = 2; i < 5; i++)
        ASSERT_EQ(wxuthiInsert(hi, "k", Rec(i), &b2), 0);
    // In a multi-record index pRec points at the newest chunk: here five record slots followed, at
    // index 5, by the link to the next older chunk.
    void **firstChunk = (void **)b->pRec;
    EXPECT_EQ(firstChunk[5], nullptr);   // no older chunk yet
    ASSERT_EQ(wxuthiInsert(hi, "k", Rec(5), &b2), 0);
    void **head = (void **)b->pRec;
    EXPECT_NE(head, firstChunk);   // the sixth record opened a chunk
    EXPECT_EQ(head[0], Rec(5));
    EXPECT_EQ((void **)head[5], firstChunk);
    EXPECT_EQ(b->count, 6u);
    EXPECT_EQ(wxuthiInsert(hi, "k", Rec(3), &b2), 1793);   // found in the older chunk
}

TEST(HashIndex, DeletingAnyOfSixRecordsFreesTheSecondChunk)
{
    // The victims 0 to 4 sit in the older chunk and 5 sits alone in the newest. In both cases five
    // records remain, which fit one chunk, so Rec(5) has to move into any hole before the newest
    // chunk goes. Each round needs a new index because the deletion changes the layout.
    for (uintptr_t victim = 0; victim < 6; victim++) {
        HiCtx hc;
        wxuthi *hi = wxuthiStrNew(hc.ctx, 8, 0, 5, nullptr, 0, 75);
        wxuthiBucket *b = nullptr;
        for (uintptr_t i = 0; i < 6; i++)
            ASSERT_EQ(wxuthiInsert(hi, "key", Rec(i), &b), 0);
        // Read before the deletion, since pRec is expected to change to this older chunk.
        void **older = (void **)((void **)b->pRec)[5];
        EXPECT_EQ(wxuthiDeleteRecordFromBucket(hi, b, Rec(victim)), 0) << victim;
        EXPECT_EQ((void **)b->pRec, older) << victim;
        EXPECT_EQ(older[5], nullptr);
        EXPECT_EQ(b->count, 5u);
        EXPECT_EQ(hi->nRecs, 5u);
        uint32_t n = 0;
        wxuthiRecordIterator *it = wxuthiLookupRecordIterator(hi, "key", &n);
        EXPECT_EQ(n, 5u);
        std::set<void *> seen;
        // Inserting into the set fails on a repeat, so a record returned twice is noticed as well
        // as a missing one.
        for (void *r = wxuthiRecordIteratorFirst(it); r; r = wxuthiRecordIteratorNext(it))
            EXPECT_TRUE(seen.insert(r).second);
        wxuthiRecordIteratorRelease(it);
        std::set<void *> want;
        for (uintptr_t i = 0; i < 6; i++)
            if (i != victim)
                want.insert(Rec(i));
        EXPECT_EQ(seen, want) << victim;
        // The bucket still holds five records, so b remains usable, and the record already gone
        // gives 1794.
        EXPECT_EQ(wxuthiDeleteRecordFromBucket(hi, b, Rec(victim)), 1794);
    }
}

TEST(HashIndex, DeletionResults)
{
    HiCtx hc;
    wxuthi *hi = wxuthiStrNew(hc.ctx, 4, 1, 0, nullptr, 0, 75);
    wxuthiBucket *b = nullptr;
    // 1796 means the key is not in the index; it is checked on an empty index here and again after
    // the last record of a key is deleted.
    EXPECT_EQ(wxuthiDeleteKey(hi, "never"), 1796);
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, "never"), nullptr);
    ASSERT_EQ(wxuthiInsert(hi, "a", Rec(1), &b), 0);
    // With one record per key, a second record is refused with 1793 even though it differs from
    // the first.
    EXPECT_EQ(wxuthiInsert(hi, "a", Rec(2), &b), 1793);
    EXPECT_EQ(wxuthiDeleteRecordFromBucket(hi, b, Rec(2)), 1794);
    uint32_t slot = wxuthiFindHashTableIndexByKey(hi, "a");
    // Four slots are in use, so the next one modulo 4 is certain to differ from the right one.
    // With a single slot both would be 0.
    uint32_t wrong = (slot + 1) % hi->nInUse;
    // 1795 says the bucket is not in the chain of the given slot. Nothing is removed, which is why
    // b can still be passed to the calls below.
    EXPECT_EQ(wxuthiDeleteBucketWithIndex(hi, b, wrong), 1795);
    EXPECT_EQ(wxuthiDeleteRecordFromBucketWithIndex(hi, b, wrong, Rec(1)), 1795);
    // Removing the last record also removes the key and its bucket, so b must not be used after
    // this call.
    EXPECT_EQ(wxuthiDeleteRecordFromBucket(hi, b, Rec(1)), 0);
    EXPECT_EQ(hi->nKeys, 0u);
    EXPECT_EQ(wxuthiDeleteKey(hi, "a"), 1796);
    // Both suggestions are at least 1, even when the index holds no key at all.
    EXPECT_EQ(wxuthiGetBestInitSize(hi), 1u);
    EXPECT_EQ(wxuthiGetBestPointerArraySize(hi), 1u);
}

TEST(HashIndex, StatisticsForTheNextCreation)
{
    HiCtx hc;
    wxuthi *hi = wxuthiStrNew(hc.ctx, 4, 0, 4, nullptr, 0, 75);
    wxuthiBucket *b = nullptr;
    uintptr_t r = 0;
    for (const char *k : {"a", "b", "c"})
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(wxuthiInsert(hi, k, Rec(r++), &b), 0);
    ASSERT_EQ(wxuthiInsert(hi, "d", Rec(r++), &b), 0);
    EXPECT_EQ(wxuthiGetBestInitSize(hi), 4u);
    // Ten records over four keys average 2.5, and the integer division cuts that to 2.
    EXPECT_EQ(wxuthiGetBestPointerArraySize(hi), 10u / 4u);
}

TEST(HashIndex, BucketWalkStartSlotIsReducedAndVisitsEveryBucketOnce)
{
    HiCtx hc;
    // A load of 100 keeps three keys in four slots from growing the table, so the start slot below
    // has a known modulus.
    wxuthi *hi = wxuthiStrNew(hc.ctx, 4, 1, 0, nullptr, 0, 100);
    wxuthiBucket *b = nullptr;
    // The three keys share one record, which is allowed because duplicates are looked for per key
    // and not across the index.
    for (const char *k : {"p", "q", "r"})
        ASSERT_EQ(wxuthiInsert(hi, k, Rec(1), &b), 0);
    ASSERT_EQ(hi->tableSize, 4u);
    ASSERT_EQ(hi->nInUse, 4u);
    // The start slot 7 is reduced modulo the four slots in use, giving 3.
    wxuthiBucketIterator *it = wxuthiCreateBucketIterator(hi, 7);
    EXPECT_EQ(wxuthiBucketIteratorCurrentIndex(it), 3u);
    std::set<std::string> seen;
    for (wxuthiBucket *x = wxuthiBucketIteratorFirst(it); x; x = wxuthiBucketIteratorNext(it))
        EXPECT_TRUE(seen.insert((const char *)x->pKey).second);
    EXPECT_EQ(seen, (std::set<std::string>{"p", "q", "r"}));
    // The walk ends back at its start slot.
    EXPECT_EQ(wxuthiBucketIteratorCurrentIndex(it), 3u);
    wxuthiBucketIteratorRelease(it);
}

TEST(HashIndex, NoGrowthWhileAboveTheActionLimit)
{
    HiCtx hc;
    // At a load of 50 the 64 slots are due to grow at about 32 keys, so 200 keys would force
    // growth if the limit did not hold it back.
    wxuthi *hi = wxuthiStrNew(hc.ctx, 64, 1, 0, nullptr, 0, 50);
    uint64_t saved = cacheSizeActionLimit_wxmmg;
    cacheSizeActionLimit_wxmmg = 0;   // every allocation level is at the limit
    wxuthiBucket *b = nullptr;
    char key[16];
    for (int i = 0; i < 200; i++) {
        // The same buffer is rewritten for each key, so the lookups at the end depend on the index
        // having copied the text.
        snprintf(key, sizeof key, "k%d", i);
        ASSERT_EQ(wxuthiInsert(hi, key, Rec(i), &b), 0);
    }
    EXPECT_EQ(hi->tableSize, 64u);
    EXPECT_EQ(hi->nInUse, 64u);
    EXPECT_EQ(hi->nKeys, 200u);
    cacheSizeActionLimit_wxmmg = saved;
    ASSERT_EQ(wxuthiInsert(hi, "one-more", Rec(1), &b), 0);
    // One insertion splits one bucket, however far the load is over its limit. N goes from 64 to
    // 65, and the table must double to 128 to have room for that slot.
    EXPECT_EQ(hi->nInUse, 65u);
    EXPECT_EQ(hi->tableSize, 128u);
    // The table is now part way through its growth, with most slots not yet split, and every key
    // must still be found.
    for (int i = 0; i < 200; i++) {
        snprintf(key, sizeof key, "k%d", i);
        EXPECT_EQ(wxuthiLookupUniqueRecord(hi, key), Rec(i));
    }
    CheckShape(hi);
}

// Opaque keys: integers behind pointers, copied into the context.
int g_freed;
// Zero means equal, as with strcmp; no ordering is given, so the result can serve for equality
// alone.
int CmpInt(const void *k, const void *kept) { return *(const int *)k != *(const int *)kept; }
// The copy is allocated in the context passed in, so copies still held by the index go when that
// context is freed.
void *CopyInt(wxmmCtx *ctx, const void *k)
{
    int *c = (int *)wxmmMallocF(ctx, sizeof(int), nullptr, WXMM_COMMENT);
    *c = *(const int *)k;
    return c;
}
void FreeInt(void *kept)
{
    g_freed++;
    wxmmFreeF(kept, WXMM_COMMENT);
}
// The unsigned product wraps modulo 2^32, and the cast binds before the remainder. For key 2 and m
// = 2 the product wraps to 1013904226, giving slot 0. m must not be 0.
uint32_t HashInt(const void *k, uint32_t m) { return (uint32_t)(*(const int *)k * 2654435761u) % m; }

TEST(HashIndex, OpaqueKeysGoThroughTheCallbacks)
{
    HiCtx hc;
    wxuthi *hi = wxuthiOpaqueNew(hc.ctx, 2, 1, 0, CmpInt, CopyInt, FreeInt, HashInt, 0, 75);
    wxuthiBucket *b = nullptr;
    // &i is the same address in every round, so the keys differ just through the copies made by
    // CopyInt. Starting from two slots, the insertions also rehash those copies as buckets split.
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(wxuthiInsert(hi, &i, Rec(i), &b), 0);
    int probe = 17;
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, &probe), Rec(17));
    // The counter is a global, so it is cleared right before the one deletion it has to count.
    g_freed = 0;
    EXPECT_EQ(wxuthiDeleteKey(hi, &probe), 0);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, &probe), nullptr);
    CheckShape(hi);
}

TEST(HashIndex, TextViewKeysAreCopied)
{
    HiCtx hc;
    wxuthi *hi = wxuthiWxtxNew(hc.ctx, 4, 1, 0, nullptr, 0, 75);
    char buf[8] = "abcdef";
    // The view covers three of the six bytes, so the key is "abc" and the rest of the buffer plays
    // no part.
    wxtx k{3, buf};
    wxuthiBucket *b = nullptr;
    ASSERT_EQ(wxuthiInsert(hi, &k, Rec(1), &b), 0);
    memcpy(buf, "xyz", 3);   // the index keeps its own bytes
    char other[4] = "abc";
    wxtx probe{3, other};
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, &probe), Rec(1));
    // Its first three bytes equal the stored key, so the lookup must compare lengths too.
    wxtx longer{4, (char *)"abcd"};
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, &longer), nullptr);
    // A zero-length view with a null pointer is a usable key: it hashes to 0 and can be inserted
    // and found.
    wxtx empty{0, nullptr};
    EXPECT_EQ(wxuthiWxtxHash(&empty, 100), 0u);
    ASSERT_EQ(wxuthiInsert(hi, &empty, Rec(2), &b), 0);
    EXPECT_EQ(wxuthiLookupUniqueRecord(hi, &empty), Rec(2));
    EXPECT_EQ(wxuthiStrHash("abc", 1000), wxuthiWxtxHash(&probe, 1000));
}

// Random inserts and deletes on a multi-record index against a model.
void RunModel(uint32_t init, uint32_t perChunk, uint32_t maxSize, uint32_t load, unsigned seed)
{
    HiCtx hc;
    wxuthi *hi = wxuthiStrNew(hc.ctx, init, 0, perChunk, nullptr, maxSize, load);
    std::map<std::string, std::set<void *>> model;
    // A fixed seed repeats the same sequence on each run, so the operation number in a failure
    // message can be reached again.
    std::mt19937 rng(seed);
    uint32_t peak = 0;
    for (int op = 0; op < 10000; op++) {
        // Grow for the first half, then mostly shrink.
        bool growing = op < 5000;
        std::string key = "key" + std::to_string(rng() % 600);
        void *rec = Rec(rng() % 8);
        // While growing, 0 to 5 insert, 6 and 7 delete a record, 8 and 9 delete a key. While
        // shrinking, 0 and 1 insert, 2 to 7 delete a record, and key deletion keeps its two
        // values.
        uint32_t dice = rng() % 10;
        wxuthiBucket *b = nullptr;
        if (dice < (growing ? 6u : 2u)) {
            int32_t rc = wxuthiInsert(hi, key.c_str(), rec, &b);
            // Must be read before the model takes the record, or each insertion would look like a
            // duplicate.
            bool had = model[key].count(rec) != 0;
            ASSERT_EQ(rc, had ? 1793 : 0) << op;
            model[key].insert(rec);
            if (rc == 0) {
                ASSERT_EQ(b->count, model[key].size());
            }
        } else if (dice < 8) {
            b = wxuthiLookupBucket(hi, key.c_str());
            auto it = model.find(key);
            bool hasKey = it != model.end() && !it->second.empty();
            ASSERT_EQ(b != nullptr, hasKey) << op;
            if (b) {
                bool hasRec = it->second.count(rec) != 0;
                ASSERT_EQ(wxuthiDeleteRecordFromBucket(hi, b, rec), hasRec ? 0 : 1794) << op;
                it->second.erase(rec);
                // The index drops a key with its last record, so the model has to drop it as well
                // to keep the key counts equal.
                if (it->second.empty())
                    model.erase(it);
            }
        } else {
            auto it = model.find(key);
            bool hasKey = it != model.end() && !it->second.empty();
            ASSERT_EQ(wxuthiDeleteKey(hi, key.c_str()), hasKey ? 0 : 1796) << op;
            model.erase(key);
        }
        for (auto it = model.begin(); it != model.end();)
            it = it->second.empty() ? model.erase(it) : std::next(it);
        ASSERT_EQ(hi->nKeys, model.size());
        // The check walks the whole table, so it runs on every 97th operation and on the last 99.
        if (op % 97 == 0 || op > 9900) {
            CheckShape(hi);
            // A failed ASSERT in CheckShape returns from CheckShape alone, so the loop has to stop
            // itself.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // The second half shrinks the table, so the final size would not prove that it ever grew.
        peak = std::max(peak, hi->tableSize);
    }
    CheckShape(hi);
    EXPECT_GT(peak, init) << "the table grew";
    // Every key and record is found, and a walk from any slot visits every
    // bucket once and every record once.
    for (auto &kv : model) {
        uint32_t n = 0;
        wxuthiRecordIterator *it = wxuthiLookupRecordIterator(hi, kv.first.c_str(), &n);
        ASSERT_EQ(n, kv.second.size());
        std::set<void *> recs;
        for (void *r = wxuthiRecordIteratorFirst(it); r; r = wxuthiRecordIteratorNext(it))
            ASSERT_TRUE(recs.insert(r).second);
        ASSERT_EQ(recs, kv.second);
        wxuthiRecordIteratorRelease(it);
    }
    wxuthiBucketIterator *bit = wxuthiCreateBucketIterator(hi, rng());
    std::map<std::string, int> visits;
    for (wxuthiBucket *b = wxuthiBucketIteratorFirst(bit); b; b = wxuthiBucketIteratorNext(bit))
        visits[(const char *)b->pKey]++;
    ASSERT_EQ(visits.size(), model.size());
    for (auto &v : visits)
        ASSERT_EQ(v.second, 1) << v.first;
    // Deleting everything through the walk shrinks back to the initial size.
    for (wxuthiBucket *b = wxuthiBucketIteratorFirst(bit); b; b = wxuthiBucketIteratorNext(bit)) {
        ASSERT_EQ(wxuthiBucketIteratorDeleteBucket(bit), 0);
        // Deletions merge slots and lower nInUse during the walk, so the iterator has to keep its
        // position inside the smaller range.
        ASSERT_LT(wxuthiBucketIteratorCurrentIndex(bit), hi->nInUse);
    }
    // The walk may end before revisiting slots emptied behind it; finish off.
    while (hi->nKeys) {
        // Each round starts the walk anew; while keys remain, the first call must find a bucket
        // wherever merges have moved it.
        wxuthiBucket *b = wxuthiBucketIteratorFirst(bit);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(wxuthiBucketIteratorDeleteBucket(bit), 0);
    }
    wxuthiBucketIteratorRelease(bit);
    EXPECT_EQ(hi->nRecs, 0u);
    CheckShape(hi);
    // Each deletion below half the load merges one bucket: a key inserted and
    // deleted again walks the table back to its initial size, not below.
    wxuthiBucket *b = nullptr;
    // At most 600 keys at a load of 60 need about 1000 slots, so 2000 rounds of one merge each are
    // enough.
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(wxuthiInsert(hi, "again", Rec(1), &b), 0);
        ASSERT_EQ(wxuthiDeleteKey(hi, "again"), 0);
    }
    CheckShape(hi);
    EXPECT_EQ(hi->tableSize, hi->initSize);
    EXPECT_EQ(hi->nInUse, hi->initSize);
}

TEST(HashIndex, RandomOperationsAgreeWithAModel)
{
    // The initial sizes 5 and 3 check that the table keeps to multiples such as 5, 10, 20, and not
    // just to powers of two.
    RunModel(1, 3, 0, 75, 1);
    RunModel(5, 2, 0, 60, 2);
    RunModel(3, 4, 48, 150, 3);   // reaches its maximum table size
    RunModel(64, 5, 0, 75, 4);
}

}  // namespace
