// The hash table, document status and invalidation, versions and search
// keys, each shown by the counts and messages the store keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache_env.h"
#include "stored_resp.h"

namespace {
// Records stay in the table after a test, so tests compare a row with a value they read earlier
// instead of expecting an absolute count.
int64_t Row(uint32_t r) { return wxcaStatRow(r); }
// The number must stand between a blank and a closing bracket, so 11128 does not match inside a
// longer number. The opening bracket is looked for separately, anywhere in the text.
bool Logged(const char *num) { return Events().find(std::string("[") ) != std::string::npos && Events().find(std::string(" ") + num + "]") != std::string::npos; }

// Ends by hand the update that an insert starts: the recording window is closed and the in-update
// mark cleared. The record is not removed, so each test needs a site and URI of its own.
void Done(wxcaDocT *d)
{
    Cache_EndRecordingInvs(d);
    d->bInUpdate = 0;
}

TEST(CacheTable, InsertTwiceKeepsTheFirstRecord)
{
    TestKey k("t1", "/twice");
    wxcaInsertParamsT p = Params();
    wxcaDocT *a = nullptr, *b = nullptr;
    const int64_t simple = Row(wxcaRowSimple), total = Row(wxcaRowTotalDocs);
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &a), 0);
    // An insert hands its record back already marked as being updated, so the inserter has to end
    // that update.
    EXPECT_EQ(a->bInUpdate, 1u);
    EXPECT_EQ(Row(wxcaRowSimple), simple + 1);
    EXPECT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &b), wxcaInsertExists);
    // A refused insert gives back no record; a caller that wants the existing one must look it up,
    // as is done below.
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(Logged("11128"));
    // Both inserts together add one to the total, so the refused one left the count alone.
    EXPECT_EQ(Row(wxcaRowTotalDocs), total + 1);
    wxcaDocT *found = nullptr;
    EXPECT_EQ(Cache_LookupDocumentWithBasicKey(&k, &found, nullptr, nullptr), wxcaLookupFound);
    EXPECT_EQ(found, a);
    Done(a);
}

TEST(CacheTable, SlaveUnderAnEmptyMaster)
{
    // The two keys share site, URI and method and differ in their last part alone, so they have
    // the same basic key but different full keys.
    TestKey v1("t2", "/v", "GET", "", ";lang=fr;"), v2("t2", "/v", "GET", "", ";lang=de;");
    wxcaInsertParamsT p = Params();
    const int64_t empty = Row(wxcaRowEmptyMaster), slaves = Row(wxcaRowSlave);
    wxcaDocT *s1 = nullptr, *s2 = nullptr, *dup = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&v1, wxpoKeyVariant, &p, &s1), 0);
    // Nothing is stored under the basic key yet, so inserting the variant also creates an empty
    // master for it to hang from. One call therefore raises both rows.
    EXPECT_EQ(Row(wxcaRowEmptyMaster), empty + 1);
    EXPECT_EQ(Row(wxcaRowSlave), slaves + 1);
    wxcaDocT *m = s1->pMasterDocument;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->docType, static_cast<uint32_t>(wxcaDocEmptyMaster));
    EXPECT_EQ(m->numSlaveDocument, 1u);
    // Creating the master on the way must not leave a pin on it, or its reader count would never
    // return to zero.
    EXPECT_EQ(m->numReaders, 0u);
    // The slot is the key's hash modulo 101, so the test depends on a table with that many
    // buckets.
    EXPECT_EQ(s1->ownerSlotIndex, wxcakeyHashKey(&v1) % 101);
    // The same full key again: refused, the slave count unchanged.
    p.master = m;
    EXPECT_EQ(wxcaInsertDocument(&v1, wxpoKeyVariant, &p, &dup), wxcaInsertExists);
    EXPECT_EQ(m->numSlaveDocument, 1u);
    ASSERT_EQ(wxcaInsertDocument(&v2, wxpoKeyVariant, &p, &s2), 0);
    EXPECT_EQ(m->numSlaveDocument, 2u);
    // The second variant joins the master passed in p.master, so no further empty master is
    // counted.
    EXPECT_EQ(Row(wxcaRowEmptyMaster), empty + 1);
    wxcaDocT *f = nullptr;
    // A basic lookup ignores the variant part: even with v1's full key it stops at the master. The
    // slave itself is reached through Cache_LookupDocumentWithKey.
    EXPECT_EQ(Cache_LookupDocumentWithBasicKey(&v1, &f, nullptr, nullptr), wxcaLookupEmptyMaster);
    EXPECT_EQ(f, m);
    EXPECT_EQ(Cache_LookupDocumentWithKey(&v2, &f, nullptr, nullptr), wxcaLookupFound);
    EXPECT_EQ(f, s2);
    // A plain insert where the master is obsoletes the whole family.
    wxcaInsertParamsT q = Params();
    wxcaDocT *plain = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&v1, wxpoKeyPlain, &q, &plain), 0);
    // Obsolete records are marked and not freed at once, which is why the old pointers can still
    // be read here and passed to Done below.
    EXPECT_TRUE(m->bDocObsolete && s1->bDocObsolete && s2->bDocObsolete);
    EXPECT_EQ(Cache_LookupDocumentWithBasicKey(&v1, &f, nullptr, nullptr), wxcaLookupFound);
    EXPECT_EQ(f, plain);
    Done(s1);
    Done(s2);
    Done(plain);
}

// One bump of a popularity count: its value before, the ticks since the last bump, and the value
// expected after.
struct DecayCase {
    uint32_t popularity;
    int64_t  elapsed;
    uint32_t after;
};
// A period is 2^20 ticks. The count is halved once per full period, then one is added: 8 after one
// period gives 4 + 1 = 5, and one tick short of it 8 + 1 = 9. 0x80000000 after 31 periods gives 1
// + 1 = 2. From 32 periods on the count must come out as 0 + 1, although C++ does not define
// shifting a 32-bit value by 32 or more.
const DecayCase kDecay[] = {
    {0x80000000u, 31LL << 20, 2},
    {0x80000000u, 32LL << 20, 1},
    {0x80000000u, 40LL << 20, 1},
    {8, (1LL << 20) - 1, 9},
    {8, 1LL << 20, 5},
    {UINT32_MAX, 0, UINT32_MAX},   // stays at its top
};

TEST(CacheTable, PopularityDecaysByHalfEachPeriod)
{
    for (const DecayCase &c : kDecay) {
        std::atomic<uint32_t> pop{c.popularity};
        std::atomic<int64_t> last{5000};
        wxcaBumpPopularity(&pop, &last, 5000 + c.elapsed);
        EXPECT_EQ(pop, c.after) << c.elapsed;
        // The time moves to the present even when no full period has passed. The part of a period
        // already gone is dropped, so bumps less than a period apart never cause any decay.
        EXPECT_EQ(last, 5000 + c.elapsed);
    }
}

TEST(CacheTable, FullMasterLookupDoesNotBumpAndObsoletingEmptiesIt)
{
    TestKey k("t3", "/m");
    wxcaInsertParamsT p = Params();
    wxcaDocT *m = nullptr, *f = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyMasterContent, &p, &m), 0);
    wxcaLinkBufferList(m, nullptr, NewList(100));
    Done(m);
    // The rows are read after the body is linked and the update ended, so the differences below
    // come from the obsoletion alone.
    const int64_t full = Row(wxcaRowFullMaster), total = Row(wxcaRowTotalDocs), empty = Row(wxcaRowEmptyMaster);
    const int64_t size = Row(wxcaRowCacheSize);
    const uint32_t pop = m->popularity;
    EXPECT_EQ(Cache_LookupDocumentWithBasicKey(&k, &f, nullptr, nullptr), wxcaLookupFullMaster);
    EXPECT_EQ(m->popularity, pop);
    // Obsoleting a full master takes away its body but leaves the record in the table, where the
    // next lookup finds it as an empty master.
    wxcaObsoleteDocument(m);
    EXPECT_EQ(Cache_LookupDocumentWithBasicKey(&k, &f, nullptr, nullptr), wxcaLookupEmptyMaster);
    EXPECT_EQ(Row(wxcaRowFullMaster), full - 1);
    // The total falls although the record can still be found: an empty master has a row of its own
    // and is not counted as a document.
    EXPECT_EQ(Row(wxcaRowTotalDocs), total - 1);
    EXPECT_EQ(Row(wxcaRowEmptyMaster), empty + 1);
    EXPECT_EQ(Row(wxcaRowCacheSize), size - 100);
}

// A body fetched while an invalidation arrived takes that invalidation's
// times when it is linked; one fetched after none keeps its own.
TEST(CacheStatus, RecordedInvalidationHoldsForTheFetchedBody)
{
    // The insert opens the recording window at the current tick, so the invalidation at 3100 falls
    // inside it.
    SetTick(3000);
    TestKey k("t4b", "/inv-during");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    // Nothing has been recorded yet, so there is nothing to apply and the result is 0.
    EXPECT_EQ(Cache_ApplyRecordedInvs(d), 0);
    Cache_Invalidate(d, 3100, 3200);
    // The body brings later times, 5000 and 6000. Applying the record lowers them to 3100 and
    // 3200.
    wxcaLinkBufferList(d, nullptr, NewList(10, 5000, 6000));
    EXPECT_EQ(Cache_ApplyRecordedInvs(d), 1);
    EXPECT_EQ(d->pDocVersionList->pDocBufferList->expirationTimestamp, 3100);
    EXPECT_EQ(d->pDocVersionList->pDocBufferList->removalTimestamp, 3200);
    // Outside a fetch's window the old record no longer counts.
    Cache_EndRecordingInvs(d);
    // A fresh body with the same late times, so that a 0 from the next call shows the closed
    // window and not times that were already low.
    wxcaLinkBufferList(d, nullptr, NewList(10, 5000, 6000));
    EXPECT_EQ(Cache_ApplyRecordedInvs(d), 0);
    Done(d);
}

TEST(CacheStatus, InvalidationRecordingWindow)
{
    SetTick(2000);
    TestKey k("t4", "/inv");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    // The window starts at the tick of the insert, 2000. The earliest expiry it accepts is one
    // less: 1999 is recorded further down, 1998 is not.
    EXPECT_EQ(d->startRecInvTimestamp, 2000);
    // An invalidation's expiry is the tick before the one it was set up in.
    // Set up before the fetch's tick: not recorded, nothing to lower.
    EXPECT_EQ(Cache_IsWorthInvalidating(d, 1998, 1998), 0);
    Cache_Invalidate(d, 1998, 1998);
    // wxcaNever stands for no recorded invalidation, so any real tick is lower and replaces it.
    EXPECT_EQ(d->minInvExpTimestamp, wxcaNever);
    // Later in the fetch: recorded.
    EXPECT_EQ(Cache_IsWorthInvalidating(d, 2100, 2200), 1);
    Cache_Invalidate(d, 2100, 2200);
    EXPECT_EQ(d->minInvExpTimestamp, 2100);
    EXPECT_EQ(d->minInvRemTimestamp, 2200);
    // The same times again would lower neither minimum, so a repeated invalidation is reported as
    // not worth doing.
    EXPECT_EQ(Cache_IsWorthInvalidating(d, 2100, 2200), 0);
    // Set up in the tick the fetch started, which the answer may follow:
    // recorded too (it was lost when the window began one tick later).
    EXPECT_EQ(Cache_IsWorthInvalidating(d, 1999, 2200), 1);
    Cache_Invalidate(d, 1999, 2200);
    // The record keeps the lowest expiry seen, so 1999 replaces 2100.
    EXPECT_EQ(d->minInvExpTimestamp, 1999);
    wxcaLinkBufferList(d, nullptr, NewList(10, 5000, 6000));
    Done(d);
    // After the fetch: the version's ticks are only ever lowered.
    Cache_Invalidate(d, 7000, 8000);
    // 7000 is later than 5000 and changes nothing. The 5000 also shows that linking does not apply
    // the record by itself: 1999 was recorded, but this test never calls Cache_ApplyRecordedInvs.
    EXPECT_EQ(d->pDocVersionList->pDocBufferList->expirationTimestamp, 5000);
    Cache_Invalidate(d, 3000, 9000);
    EXPECT_EQ(d->pDocVersionList->pDocBufferList->expirationTimestamp, 3000);
    // Expiry and removal are lowered independently: 3000 replaces 5000, while 9000 is later than
    // 6000 and is ignored.
    EXPECT_EQ(d->pDocVersionList->pDocBufferList->removalTimestamp, 6000);
    EXPECT_EQ(d->minInvExpTimestamp, 1999);
    // Counting out twice changes the counts once.
    const int64_t total = Row(wxcaRowTotalDocs), size = Row(wxcaRowCacheSize);
    // Setting both times to 0 takes the document out of the total and its 10 bytes out of the
    // size. The second call must find it already counted out, or both rows would drop too far.
    Cache_DecreaseObjectTTLs(d, 0, 0);
    Cache_DecreaseObjectTTLs(d, 0, 0);
    EXPECT_EQ(Row(wxcaRowTotalDocs), total - 1);
    EXPECT_EQ(Row(wxcaRowCacheSize), size - 10);
    EXPECT_EQ(Cache_IsWorthInvalidating(d, 0, 0), 0);
    // The tick is shared by the tests in this process, and later ones rely on it without setting
    // it.
    SetTick(1000);
}

TEST(CacheVersions, ReplacementKeepsABodyBeingSent)
{
    TestKey k("t5", "/body");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    wxcaDocBufListT *first = NewList(40), *second = NewList(60);
    const int64_t size = Row(wxcaRowCacheSize);
    wxcaLinkBufferList(d, nullptr, first);
    ++first->refCount;   // a response is sending it
    wxcaLinkBufferList(d, nullptr, second);
    // The second list takes the place of the first instead of becoming another version, so the
    // count stays at 1.
    EXPECT_EQ(d->numVersions, 1u);
    EXPECT_EQ(first->IsDangling, 1u);
    // The document's own reference is given back on replacement, leaving the one taken for the
    // response. The list is marked dangling because no document leads to it any more.
    EXPECT_EQ(first->refCount, 1);
    // The first body added 40, and the replacement takes those off and adds 60. A dangling body no
    // longer counts towards the cache size, even while it is still being sent.
    EXPECT_EQ(Row(wxcaRowCacheSize), size + 60);
    // This gives back the last reference, so first must not be used afterwards.
    EXPECT_EQ(Cache_ReleaseDocumentBufferList(first), 0);
    Done(d);
}

TEST(CacheVersions, EvictionOfTheIdleVersionOfLeastWorth)
{
    // The limit is a process-wide setting, so it is saved here and put back at the end.
    const uint32_t saved = cache_settings.maxVersionsPerDoc;
    cache_settings.maxVersionsPerDoc = 2;
    TestKey k("t6", "/ver");
    wxcaInsertParamsT p = Params();
    // With this set, bodies with different version names are kept side by side and do not replace
    // each other.
    p.bNeedsVersionValidation = 1;
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    std::string n1 = "v1", n2 = "v2", n3 = "v3", n4 = "v4";
    // A wxtx holds a length and a pointer, so the strings n1 to n4 have to outlive the names that
    // point into them.
    wxtx t1{2, n1.data()}, t2{2, n2.data()};
    ASSERT_EQ(wxcaLinkBufferList(d, &t1, NewList(1)), 0);
    ASSERT_EQ(wxcaLinkBufferList(d, &t2, NewList(2)), 0);
    // Linking past the limit is refused and evicts nothing. Making room is left to
    // wxcaUpdateDocVersions below.
    EXPECT_EQ(wxcaLinkBufferList(d, nullptr, NewList(3)), WXSTATUS_CA_MAX_VERSIONS_REACHED);
    EXPECT_TRUE(Logged("11138"));
    wxcaverFindVersion(d->pDocVersionList, &t1)->popularity = 9;
    wxcaverFindVersion(d->pDocVersionList, &t2)->popularity = 3;
    // A third name evicts v2, the idle version of least worth.
    wxcaVerT incoming{};
    incoming.name = wxtx{2, n3.data()};
    incoming.pDocBufferList = NewList(7);
    // The list is offered twice, to the update that succeeds and to the one that is refused. This
    // extra reference keeps it alive in between and is given back after the second.
    ++incoming.pDocBufferList->refCount;
    EXPECT_EQ(wxcaUpdateDocVersions(d, &incoming), 0);
    EXPECT_TRUE(Logged("11137") && Logged("11139"));
    // With popularities 9 and 3, v1 survives and v2 makes way.
    EXPECT_NE(wxcaverFindVersion(d->pDocVersionList, &t1), nullptr);
    EXPECT_EQ(wxcaverFindVersion(d->pDocVersionList, &t2), nullptr);
    EXPECT_NE(wxcaverFindVersion(d->pDocVersionList, &incoming.name), nullptr);
    // Every version being revalidated: the new name is refused.
    for (wxcaVerT *v = d->pDocVersionList; v; v = v->next) v->bUpdatePending = 1;
    incoming.name = wxtx{2, n4.data()};
    EXPECT_EQ(wxcaUpdateDocVersions(d, &incoming), WXSTATUS_CA_MAX_VERSIONS_REACHED);
    EXPECT_TRUE(Logged("11140"));
    // The refusal comes before anything is removed: both versions are still there.
    EXPECT_EQ(d->numVersions, 2u);
    Cache_ReleaseDocumentBufferList(incoming.pDocBufferList);
    for (wxcaVerT *v = d->pDocVersionList; v; v = v->next) v->bUpdatePending = 0;
    // The private copy holds the bodies; a version past removal is left out.
    d->pDocVersionList->pDocBufferList->removalTimestamp = 0;
    // One of the two versions now has a removal time of 0, so the copy holds a single entry.
    wxcaVerT *copy = wxcaverListCopy(d->pDocVersionList);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    wxcaverReleaseAllVersions(copy);
    cache_settings.maxVersionsPerDoc = saved;
    Done(d);
}

// The keys are sorted so that a comparison does not depend on the order in which the document's
// list holds them.
std::vector<std::string> KeysOf(const wxcaDocT *d)
{
    std::vector<std::string> out;
    for (const wxcaSkNodeT *n = d->searchKeyList; n; n = n->next) out.emplace_back(n->key.ptr, n->key.len);
    std::sort(out.begin(), out.end());
    return out;
}

wxcaDocBufListT *KeyedList(std::vector<std::string> keys)
{
    wxcaDocBufListT *l = NewList(5);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(StoredKeys(l->response, keys), 0);
    return l;
}

TEST(CacheSearchKeys, InsertReplaceAndRemove)
{
    // These start values live in process-wide statistics, so they hold as long as no earlier test
    // has changed them.
    EXPECT_EQ(wxcaSkStats.BestInitSize, 50u);
    EXPECT_EQ(wxcaSkStats.BestPtrArrSize, 5u);
    EXPECT_EQ(wxcaSkStats.PercentLoadThd, 75u);
    TestKey k("t7", "/sk");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    const uint64_t dups = wxcaSkStats.InsertDupCount;
    wxcaLinkBufferList(d, nullptr, KeyedList({"a", "b", "a"}));
    // The document's own list drops the second "a", which is what raises the duplicate count by
    // one.
    EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(wxcaSkStats.InsertDupCount, dups + 1);
    EXPECT_TRUE(Logged("11118"));
    // The response keeps its keys as they came: a hit may be reading it.
    EXPECT_EQ(wxhtresGetNumberSurrogateKeySearchKeyByHeader(d->pDocVersionList->pDocBufferList->response), 3u);
    EXPECT_STREQ(StoredValue(d->pDocVersionList->pDocBufferList->response, "Surrogate-Key"),
                 "Search-Key=(\"a\" \"b\" \"a\")");

    const uint64_t inserts = wxcaSkStats.InsertCount, deletes = wxcaSkStats.DeleteCount;
    wxcaLinkBufferList(d, nullptr, KeyedList({"b", "c"}));
    EXPECT_EQ(wxcaSkStats.InsertCount, inserts + 1);   // c only: b stays as it was
    EXPECT_EQ(wxcaSkStats.DeleteCount, deletes + 1);   // a
    EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(Logged("11119"));
    wxcaDocT *found[4];
    std::string a = "a", c = "c";
    wxtx ta{1, a.data()}, tc{1, c.data()};
    // The index from key to documents follows the document's list: "a" is gone from both, while
    // "c" leads to d.
    EXPECT_EQ(wxcaskiFindDocs(&ta, found, 4), 0u);
    ASSERT_EQ(wxcaskiFindDocs(&tc, found, 4), 1u);
    EXPECT_EQ(found[0], d);
    // A body without keys clears the ones its predecessor left, both on the document and in the
    // index.
    wxcaLinkBufferList(d, nullptr, NewList(5));
    EXPECT_EQ(d->nSearchKey, 0u);
    EXPECT_EQ(wxcaskiFindDocs(&tc, found, 4), 0u);
    Done(d);
}
}  // namespace

namespace {
struct SizeCase {
    uint32_t pctSmall, avgDoc, maxInbound, pctPrealloc, memCost;
    uint64_t maxBytes, buckets;
};
// Worked through the start-up formula by hand (D 8152, S 2008, a response
// record of 512 bytes).
const SizeCase kSizes[] = {
    {50, 16384, 1000, 60, 20000, 256ull << 20, 10687},
    {100, 16384, 1000, 60, 20000, 256ull << 20, 29363},
    {20, 4096, 1000, 60, 20000, 256ull << 20, 18787},
    {50, 16384, 1000, 60, 20000, 12ull << 20, 29},        // too small: the start refuses it
    {50, 16384, 1000, 100, 4294968, 256ull << 20, 0},      // the reserve passes 2^32: no room at all
};

TEST(CacheTable, BucketCountFromTheMemoryLimit)
{
    // For the fourth case 12 MiB is 12582912 bytes and the reserve 1000 * 60% * 20000 = 12000000,
    // which leaves 582912. In the last case the reserve is 1000 * 4294968 = 4294968000, which is
    // 704 above 2^32. In 32 bits it would wrap to 704 and seem to leave nearly all the memory, so
    // the sum needs 64 bits.
    for (const SizeCase &c : kSizes)
        EXPECT_EQ(Cache_GetHashTableSize_x(8152, 2008, c.pctSmall, c.avgDoc, 512, c.maxInbound, c.pctPrealloc, c.memCost,
                                           c.maxBytes),
                  c.buckets)
            << c.pctSmall << " " << c.maxBytes;
}

TEST(CacheTable, PinsCountHoldersAndRefuseWhatNobodyHolds)
{
    TestKey k("t9", "/pins");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    EXPECT_EQ(d->magic, wxcaDocMagic);
    wxcaPinDocument(d);
    wxcaPinDocument(d);
    EXPECT_EQ(d->numReaders, 2u);
    wxcaUnpinDocument(d);
    wxcaUnpinDocument(d);
    EXPECT_EQ(d->numReaders, 0u);
    // Both calls accept null and do nothing, so callers need no check of their own.
    wxcaPinDocument(nullptr);
    wxcaUnpinDocument(nullptr);
    // A pin given back twice would let a collection free a record that
    // its other holder still uses: the second one stops the process.
    EXPECT_DEATH(wxcaUnpinDocument(d), "");
    // Something that is not a live document record is no pin's target.
    wxcaDocT stray{};
    // The stray record is zero-filled, so its magic is not wxcaDocMagic. EXPECT_DEATH runs the
    // call in a child process, so this one goes on with its counts unchanged.
    EXPECT_DEATH(wxcaPinDocument(&stray), "");
    EXPECT_DEATH(wxcaUnpinDocument(&stray), "");
    Done(d);
}

TEST(CacheTable, PreseededDocumentsStayOutOfTheCounts)
{
    TestKey k("t8", "/ping");
    wxcaInsertParamsT p = Params();
    // The reason has to be set before the insert, because the insert already updates the rows
    // compared at the end.
    p.cacheReason = 6;
    int64_t before[wxcaRowCount];
    for (uint32_t r = 0; r < wxcaRowCount; ++r) before[r] = wxcaStatRow(r);
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    // The source is set before any body is linked, since linking is what would add to the cache
    // size.
    d->docSource = wxcaDocSourcePing;
    wxcaLinkBufferList(d, nullptr, NewList(500));
    // Replacing 500 by 700 must stay out of the size as well: neither the subtraction nor the
    // addition may show.
    wxcaLinkBufferList(d, nullptr, NewList(700));
    wxcaReleaseUpdate(d, wxcaFillNewBody);
    EXPECT_EQ(d->bInUpdate, 0u);
    // Just the rows from full master to cache size have to stay as they were.
    for (uint32_t r = wxcaRowFullMaster; r <= wxcaRowCacheSize; ++r) EXPECT_EQ(wxcaStatRow(r), before[r]) << r;
}

TEST(CacheKey, StoredKeyMessageMasksTheBodyWhenBodyLoggingIsOff)
{
    const uint32_t saved = cache_settings.enablePostBodyLogging;
    cache_settings.enablePostBodyLogging = 0;
    TestKey k("s", "/login", "POST", "password=hunter2");
    // Building the key is also what writes the message that is checked below.
    wxcakeyGetTraditionalKey(&k, 0);
    const std::string log = Events();
    // Three dots stand where the body would be, so a reader of the log still sees that the request
    // had one.
    EXPECT_NE(log.find("/s/login POST;;;...;;"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    cache_settings.enablePostBodyLogging = saved;
    wxcakeyRelease(&k, 0);
}
}  // namespace

namespace {
TEST(CacheSearchKeys, AtMostTwoHundredKeysPerDocumentAndTheCheckpoint)
{
    TestKey k("t9", "/many");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    std::vector<std::string> keys;
    // 250 different keys, so it is the limit that shortens the list and not the dropping of
    // duplicates.
    for (int i = 0; i < 250; ++i) keys.push_back("k" + std::to_string(i));
    // Having too many keys is not an error for the link: it returns 0 and the keys beyond the
    // limit are left off.
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, KeyedList(keys)), 0);
    EXPECT_EQ(d->nSearchKey, wxcaMaxSearchKeysPerDoc);
    EXPECT_EQ(d->numVersions, 1u);   // the body is kept
    SearchKeyStatsXCkpt();
    // The checkpoint may choose new sizes, but never 0.
    EXPECT_NE(wxcaSkStats.BestInitSize, 0u);
    EXPECT_NE(wxcaSkStats.BestPtrArrSize, 0u);
    wxcaObsoleteDocument(d);
    // The keys go as soon as the document is obsolete, although its update is still open and is
    // released on the next line.
    EXPECT_EQ(d->nSearchKey, 0u);
    wxcaReleaseUpdate(d, wxcaFillNotCacheable);
}
}  // namespace
