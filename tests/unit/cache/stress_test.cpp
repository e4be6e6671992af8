// Thousands of random inserts, lookups, version changes, invalidations and
// removals against a model, with every collection handler run on every
// allocation: the store's counts must agree with the model, pinned and
// in-update records must survive, and nothing may stay behind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "cache_env.h"
#include "memmgr/wxmm.h"
#include "stored_resp.h"

namespace {
// The collection stand-in: frees every obsolete record that is neither
// pinned nor being filled.
uint64_t g_freed = 0;
uint64_t g_forced = 0;   // runs inside allocations
// The counters and the pass are shared by both tests. The walk covers each bucket chain from its
// head, and the return value is 0 however many records were freed.
int Collect(uint32_t)
{
    // Direct calls from the tests are made with the flag at 0, so g_forced counts just the runs
    // that happen while the flag is on.
    if (gcOnEveryAlloc_wxmmg.load()) ++g_forced;
    const uint64_t n = wxcaGetNumHashBuckets();
    for (uint64_t b = 0; b < n; ++b) {
        wxcaDocT **head = wxcaGetBucketHead(b);
        wxcaDocT *prev = nullptr;
        for (wxcaDocT *d = *head; d;) {
            // The successor is read before the deletion, because d may be gone once
            // Cache_Delete_Bucket_x returns.
            wxcaDocT *next = d->pNextDocument;
            // A master with slaves left is skipped here even when it is obsolete. If it sits in
            // bucket 3 and its last slave in bucket 7, this pass frees the slave and the next one
            // the master.
            if (d->bDocObsolete && !d->numReaders && !d->bInUpdate && !d->numSlaveDocument) {
                Cache_Delete_Bucket_x(d, prev, head);
                ++g_freed;
            } else {
                // prev moves on only past records that stay. After a deletion the old prev is
                // still the predecessor of next, so two doomed neighbours are both unlinked from
                // the right place.
                prev = d;
            }
            d = next;
        }
    }
    return 0;
}

// Counts what is physically chained, obsolete records and masters included, so a record that was
// taken out of the statistics but never freed still shows up.
uint64_t Records(void)
{
    uint64_t c = 0;
    for (uint64_t b = 0; b < wxcaGetNumHashBuckets(); ++b)
        for (wxcaDocT *d = *wxcaGetBucketHead(b); d; d = d->pNextDocument) ++c;
    return c;
}

// An entry in the map means a lookup must find the key. counted is separate: a version invalidated
// down to removal leaves the document and size rows but is still found, so its entry stays with
// counted false.
struct Model {
    int64_t  cl = 0;
    bool     counted = true;
};

TEST(CacheStress, RandomOperationsAgainstAModel)
{
    static bool registered = false;
    // The flag is static so that a repeated run of this test in one process does not register the
    // function again.
    if (!registered) wxmmRegisterGCFunction(Collect, "Cache", 0);
    registered = true;
    // Twice: an empty master goes on the sweep after its last slave.
    Collect(0);
    Collect(0);
    // The rows belong to the whole process and may not start at zero, so the checks below compare
    // against these starting values.
    const int64_t baseSimple = wxcaStatRow(wxcaRowSimple), baseSize = wxcaStatRow(wxcaRowCacheSize);
    const int64_t baseObjects = wxcaStatRow(wxcaRowObjects), baseLists = wxcaLiveBufferLists();
    const uint64_t baseRecords = Records();

    // A fixed seed gives the same sequence of operations on each run, so the step number printed
    // by a failure can be reached again.
    std::mt19937 rng(12345);
    std::map<int, Model> model;
    std::map<int, TestKey *> keys;
    for (int i = 0; i < 300; ++i) keys[i] = new TestKey("stress", "/doc/" + std::to_string(i));
    wxcaDocT *pinned = nullptr;

    gcOnEveryAlloc_wxmmg.store(1);
    // Compares the statistics with sums over the model. The flag goes off first, so that the rows
    // are read after one explicit collection and no other run changes them between the
    // comparisons.
    auto check = [&](int step) {
        gcOnEveryAlloc_wxmmg.store(0);
        Collect(0);
        int64_t counted = 0, size = 0, objects = 0;
        for (auto &[id, m] : model)
            if (m.counted) {
                ++counted;
                size += m.cl;
                objects += 1;
            }
        // A held record has left the model but stays in the document count until it is freed. It
        // adds one only if bInTotalDocCount is still set, since an earlier invalidation may
        // already have counted it out.
        const int64_t pinnedExtra = pinned && pinned->bInTotalDocCount && pinned->bDocObsolete ? 1 : 0;
        ASSERT_EQ(wxcaStatRow(wxcaRowSimple), baseSimple + counted + pinnedExtra) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowObjects) - (pinned && pinned->bDocObsolete && pinned->bInTotalDocCount ? pinned->numVersions : 0),
                  baseObjects + objects) << step;
        // The model no longer knows the length of a held obsolete record. As case 5 marks a record
        // obsolete when it pins it, the size is in effect compared only while nothing is held.
        if (!pinned || !pinned->bDocObsolete) {
            ASSERT_EQ(wxcaStatRow(wxcaRowCacheSize), baseSize + size) << step;
        }
        gcOnEveryAlloc_wxmmg.store(1);
    };

    for (int step = 0; step < 6000; ++step) {
        const int id = static_cast<int>(rng() % 300);
        wxcaKeyT *k = &*keys[id];
        // Being in the model is enough; a counted-out entry is live too.
        const bool live = model.count(id) != 0;
        wxcaDocT *d = nullptr;
        // Each step first proves that store and model agree on this key, and d is the record the
        // cases below work on. The lookup result is not pinned by the test, so a case that
        // allocates while using d takes its own pin.
        const int lr = Cache_LookupDocumentWithBasicKey(k, &d, nullptr, nullptr);
        ASSERT_EQ(lr == wxcaLookupFound, live) << step << " " << id;
        switch (rng() % 6) {
        case 0:
        case 1: {   // insert and fill
            wxcaInsertParamsT p = Params();
            wxcaDocT *n = nullptr;
            const int r = wxcaInsertDocument(k, wxpoKeyPlain, &p, &n);
            if (live) {
                ASSERT_EQ(r, wxcaInsertExists);
                break;
            }
            ASSERT_EQ(r, 0);
            // The model adds cl, not the ten bytes appended below: a list made with cl 3000 must
            // raise the size row by 3000.
            const int64_t cl = rng() % 5000;
            wxcaDocBufListT *l = NewList(cl, wxcaNever, wxcaNever);
            wxcaBodyAppend(l, "0123456789", 10, 4);
            ASSERT_EQ(wxcaLinkBufferList(n, nullptr, l), 0);
            Cache_EndRecordingInvs(n);
            // The insert hands back a record in update. Clearing the mark ends the fill, and from
            // here on Collect may take the record as soon as it is obsolete and unpinned.
            n->bInUpdate = 0;
            model[id] = Model{cl, true};
            break;
        }
        case 2:   // a new body for the version
            if (live) {
                // NewList and the link may allocate, and an allocation runs Collect; the pin keeps
                // d in place until both are done.
                wxcaPinDocument(d);
                const int64_t cl = rng() % 5000;
                wxcaLinkBufferList(d, nullptr, NewList(cl));
                wxcaUnpinDocument(d);
                // A body that lives counts the document in again, if an
                // invalidation had counted it out.
                model[id] = Model{cl, true};
            }
            break;
        case 3:   // invalidation: sometimes down to removal
            if (live) {
                const bool gone = rng() % 2;
                const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
                // With gone set the removal tick equals the current tick and is already reached;
                // otherwise it lies 100000 ticks ahead and the version stays usable.
                Cache_Invalidate(d, now - 1, gone ? now : now + 100000);
                if (gone) {
                    model[id].counted = false;
                } else if (!model[id].counted) {
                    // Counted back in with the body the version holds.
                    model[id].counted = true;
                    model[id].cl = wxcaStoredContentLength(d->pDocVersionList->pDocBufferList->response);
                }
            }
            break;
        case 4:   // removal
            if (live && d != pinned) {
                wxcaObsoleteDocument(d);
                model.erase(id);
            }
            break;
        case 5:   // hold one record across allocations, then let it go
            // One record at most is held at a time: the first draw of this case on a live key pins
            // it, and the next draw, whatever its key, lets it go.
            if (pinned) {
                // Still there after many collections (a use after free
                // otherwise), and no lookup finds it.
                EXPECT_EQ(pinned->bDocObsolete, 1u);
                EXPECT_EQ(pinned->numReaders, 1u);
                wxcaUnpinDocument(pinned);
                pinned = nullptr;
            } else if (live) {
                pinned = d;
                // The pin must come before the obsolete mark. In the other order a collection in
                // between would see an obsolete record without readers and free it.
                wxcaPinDocument(d);
                wxcaObsoleteDocument(d);   // obsolete while held: freed only once let go
                model.erase(id);
            }
            break;
        }
        if (step % 250 == 0) check(step);
    }
    // Letting go before the last check allows the size to be compared as well, with no allowance
    // for a held record.
    if (pinned) wxcaUnpinDocument(pinned);
    pinned = nullptr;
    check(-1);
    gcOnEveryAlloc_wxmmg.store(0);
    for (auto &[id, m] : model) {
        wxcaDocT *d = nullptr;
        // Counted-out entries must be found here too; all that is left is made obsolete so that
        // the store can return to its starting state.
        ASSERT_EQ(Cache_LookupDocumentWithBasicKey(&*keys[id], &d, nullptr, nullptr), wxcaLookupFound);
        wxcaObsoleteDocument(d);
    }
    Collect(0);
    // These two guard the test itself: without them it could pass although the collector hardly
    // ran. 10000 forced runs over 6000 steps means more than one a step.
    EXPECT_GT(g_freed, 100u);
    EXPECT_GT(g_forced, 10000u);
    EXPECT_EQ(Records(), baseRecords);
    EXPECT_EQ(wxcaLiveBufferLists(), baseLists);
    EXPECT_EQ(wxcaStatRow(wxcaRowSimple), baseSimple);
    EXPECT_EQ(wxcaStatRow(wxcaRowCacheSize), baseSize);
    EXPECT_EQ(wxcaStatRow(wxcaRowObjects), baseObjects);
    for (auto &[id, k] : keys) {
        wxcakeyRelease(&*k, 0);
        delete k;
    }
}
}  // namespace

namespace {
// Plain documents and families of a master and its variants, replacing
// each other as the caching scheme of a URL changes.
struct FamModel {
    // plain and variants exclude each other: a URL holds one plain document, or a family, or
    // nothing. cl is read only while plain is set.
    bool                   plain = false;
    int64_t                cl = 0;
    std::map<int, int64_t> variants;   // a family when not empty
};

// Gives a freshly inserted record its body and ends its update, after which the record is an
// ordinary one for lookups and for Collect.
void Fill(wxcaDocT *d, int64_t cl)
{
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, NewList(cl)), 0);
    wxcaReleaseUpdate(d, wxcaFillNewBody);
}

TEST(CacheStress, RandomFamiliesAgainstAModel)
{
    static bool registered = false;
    if (!registered) wxmmRegisterGCFunction(Collect, "Cache", 0);
    registered = true;
    Collect(0);
    Collect(0);
    int64_t base[wxcaRowCount];
    for (uint32_t r = 0; r < wxcaRowCount; ++r) base[r] = wxcaStatRow(r);
    const int64_t baseLists = wxcaLiveBufferLists();
    const uint64_t baseRecords = Records();

    constexpr int kUrls = 80, kVariants = 4;
    std::vector<TestKey *> plainKeys, varKeys;
    for (int i = 0; i < kUrls; ++i) {
        plainKeys.push_back(new TestKey("fam", "/u/" + std::to_string(i)));
        // Variant keys share the URL of the plain key and differ in the last part. They are laid
        // out by URL, so variant 3 of URL 12 is at 12 * 4 + 3 = 51.
        for (int j = 0; j < kVariants; ++j)
            varKeys.push_back(new TestKey("fam", "/u/" + std::to_string(i), "GET", "", ";v=" + std::to_string(j) + ";"));
    }
    std::map<int, FamModel> model;
    std::mt19937 rng(777);

    auto check = [&](int step) {
        gcOnEveryAlloc_wxmmg.store(0);
        Collect(0);
        Collect(0);
        // One plain document and one family of three variants give 1 simple, 3 slaves, 1 empty
        // master, 4 total documents, 4 buffer lists and 5 records: the master is a record of its
        // own without a body.
        int64_t plain = 0, slaves = 0, families = 0, size = 0;
        for (auto &[id, m] : model) {
            if (m.plain) {
                ++plain;
                size += m.cl;
            }
            if (!m.variants.empty()) ++families;
            for (auto &[j, cl] : m.variants) {
                ++slaves;
                size += cl;
            }
        }
        ASSERT_EQ(wxcaStatRow(wxcaRowSimple) - base[wxcaRowSimple], plain) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowSlave) - base[wxcaRowSlave], slaves) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowEmptyMaster) - base[wxcaRowEmptyMaster], families) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowTotalDocs) - base[wxcaRowTotalDocs], plain + slaves) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowObjects) - base[wxcaRowObjects], plain + slaves) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowCacheSize) - base[wxcaRowCacheSize], size) << step;
        ASSERT_EQ(static_cast<int64_t>(Records() - baseRecords), plain + slaves + families) << step;
        ASSERT_EQ(wxcaLiveBufferLists() - baseLists, plain + slaves) << step;
        gcOnEveryAlloc_wxmmg.store(1);
    };

    gcOnEveryAlloc_wxmmg.store(1);
    for (int step = 0; step < 5000; ++step) {
        const int id = static_cast<int>(rng() % kUrls);
        const int j = static_cast<int>(rng() % kVariants);
        FamModel &m = model[id];
        wxcaKeyT *pk = &*plainKeys[id];
        wxcaKeyT *vk = &*varKeys[id * kVariants + j];
        wxcaDocT *found = nullptr;
        const int basic = Cache_LookupDocumentWithBasicKey(pk, &found, nullptr, nullptr);
        // The plain key finds a document only when one is stored plain; for a family it reports
        // the master, which has no body to serve.
        ASSERT_EQ(basic, m.plain ? wxcaLookupFound : !m.variants.empty() ? wxcaLookupEmptyMaster : wxcaLookupNotFound) << step;
        wxcaDocT *slave = nullptr;
        ASSERT_EQ(Cache_LookupDocumentWithKey(vk, &slave, nullptr, nullptr) == wxcaLookupFound, m.variants.count(j) != 0)
            << step;
        // Drawn before the switch, so each step takes four numbers from the generator whichever
        // case follows.
        const int64_t cl = rng() % 3000;
        wxcaInsertParamsT p = Params();
        wxcaDocT *d = nullptr;
        switch (rng() % 5) {
        case 0: {
            const int r = wxcaInsertDocument(pk, wxpoKeyPlain, &p, &d);
            if (m.plain) {
                ASSERT_EQ(r, wxcaInsertExists);
                break;
            }
            ASSERT_EQ(r, 0);
            Fill(d, cl);
            // A plain insert over a family succeeds and replaces it, so all its variants leave the
            // model at once.
            m.variants.clear();
            m.plain = true;
            m.cl = cl;
            break;
        }
        case 1:
        case 2: {
            // The new variant joins the family already there. For a plain document or an empty URL
            // no master is passed, and the insert has to provide one, as the check on
            // pMasterDocument below shows.
            if (basic == wxcaLookupEmptyMaster) p.master = found;
            const int r = wxcaInsertDocument(vk, wxpoKeyVariant, &p, &d);
            if (m.variants.count(j)) {
                ASSERT_EQ(r, wxcaInsertExists);
                break;
            }
            ASSERT_EQ(r, 0);
            ASSERT_NE(d->pMasterDocument, d);
            Fill(d, cl);
            m.plain = false;
            m.variants[j] = cl;
            break;
        }
        case 3:
            // Removes whatever the URL holds: the plain document, or the master with its whole
            // chain. An empty URL is left as it is.
            if (m.plain) wxcaObsoleteDocument(found);
            else if (basic == wxcaLookupEmptyMaster) wxcaObsoleteMasterSlaveChain(found);
            m = FamModel{};
            break;
        case 4:
            if (m.plain) {
                wxcaPinDocument(found);
                wxcaLinkBufferList(found, nullptr, NewList(cl));
                wxcaUnpinDocument(found);
                m.cl = cl;
            } else if (slave) {
                wxcaPinDocument(slave);
                wxcaLinkBufferList(slave, nullptr, NewList(cl));
                wxcaUnpinDocument(slave);
                m.variants[j] = cl;
            }
            break;
        }
        if (step % 200 == 0) check(step);
    }
    check(-1);
    gcOnEveryAlloc_wxmmg.store(0);
    for (auto &[id, m] : model) {
        wxcaDocT *d = nullptr;
        // Both a plain document and an empty master come back in d, and the chain call is used for
        // either.
        if (Cache_LookupDocumentWithBasicKey(&*plainKeys[id], &d, nullptr, nullptr) != wxcaLookupNotFound)
            wxcaObsoleteMasterSlaveChain(d);
    }
    Collect(0);
    Collect(0);
    EXPECT_EQ(Records(), baseRecords);
    EXPECT_EQ(wxcaLiveBufferLists(), baseLists);
    // Only the rows in this range have to return to their starting values, although base holds
    // every row.
    for (uint32_t r = wxcaRowEmptyMaster; r <= wxcaRowCacheSize; ++r) EXPECT_EQ(wxcaStatRow(r), base[r]) << r;
    for (TestKey *k : plainKeys) {
        wxcakeyRelease(&*k, 0);
        delete k;
    }
    for (TestKey *k : varKeys) {
        wxcakeyRelease(&*k, 0);
        delete k;
    }
}
}  // namespace
