// Thousands of random inserts, lookups, version changes, invalidations and
// removals against a model, with every collection handler run on every
// allocation: the store's counts must agree with the model, pinned and
// in-update records must survive, and nothing may stay behind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "cache_env.h"
#include "memmgr/wxmm.h"

namespace {
// The collection stand-in: frees every obsolete record that is neither
// pinned nor being filled.
uint64_t g_freed = 0;
uint64_t g_forced = 0;   // runs inside allocations
int Collect(uint32_t)
{
    if (gcOnEveryAlloc_wxmmg.load()) ++g_forced;
    const uint64_t n = wxcaGetNumHashBuckets();
    for (uint64_t b = 0; b < n; ++b) {
        wxcaDocT **head = wxcaGetBucketHead(b);
        wxcaDocT *prev = nullptr;
        for (wxcaDocT *d = *head; d;) {
            wxcaDocT *next = d->pNextDocument;
            if (d->bDocObsolete && !d->numReaders && !d->bInUpdate && !d->numSlaveDocument) {
                Cache_Delete_Bucket_x(d, prev, head);
                ++g_freed;
            } else {
                prev = d;
            }
            d = next;
        }
    }
    return 0;
}

uint64_t Records(void)
{
    uint64_t c = 0;
    for (uint64_t b = 0; b < wxcaGetNumHashBuckets(); ++b)
        for (wxcaDocT *d = *wxcaGetBucketHead(b); d; d = d->pNextDocument) ++c;
    return c;
}

struct Model {
    int64_t  cl = 0;
    bool     counted = true;
};

TEST(CacheStress, RandomOperationsAgainstAModel)
{
    static bool registered = false;
    if (!registered) wxmmRegisterGCFunction(Collect, "Cache", 0);
    registered = true;
    // Twice: an empty master goes on the sweep after its last slave.
    Collect(0);
    Collect(0);
    const int64_t baseSimple = wxcaStatRow(wxcaRowSimple), baseSize = wxcaStatRow(wxcaRowCacheSize);
    const int64_t baseObjects = wxcaStatRow(wxcaRowObjects), baseLists = wxcaLiveBufferLists();
    const uint64_t baseRecords = Records();

    std::mt19937 rng(12345);
    std::map<int, Model> model;
    std::map<int, TestKey *> keys;
    for (int i = 0; i < 300; ++i) keys[i] = new TestKey("stress", "/doc/" + std::to_string(i));
    wxcaDocT *pinned = nullptr;

    gcOnEveryAlloc_wxmmg.store(1);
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
        const int64_t pinnedExtra = pinned && pinned->bInTotalDocCount && pinned->bDocObsolete ? 1 : 0;
        ASSERT_EQ(wxcaStatRow(wxcaRowSimple), baseSimple + counted + pinnedExtra) << step;
        ASSERT_EQ(wxcaStatRow(wxcaRowObjects) - (pinned && pinned->bDocObsolete && pinned->bInTotalDocCount ? pinned->numVersions : 0),
                  baseObjects + objects) << step;
        if (!pinned || !pinned->bDocObsolete) {
            ASSERT_EQ(wxcaStatRow(wxcaRowCacheSize), baseSize + size) << step;
        }
        gcOnEveryAlloc_wxmmg.store(1);
    };

    for (int step = 0; step < 6000; ++step) {
        const int id = static_cast<int>(rng() % 300);
        wxcaKeyT *k = &*keys[id];
        const bool live = model.count(id) != 0;
        wxcaDocT *d = nullptr;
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
            const int64_t cl = rng() % 5000;
            wxcaDocBufListT *l = NewList(cl, wxcaNever, wxcaNever);
            wxcaBodyAppend(l, "0123456789", 10, 4);
            ASSERT_EQ(wxcaLinkBufferList(n, nullptr, l), 0);
            Cache_EndRecordingInvs(n);
            n->bInUpdate = 0;
            model[id] = Model{cl, true};
            break;
        }
        case 2:   // a new body for the version
            if (live) {
                ++d->numReaders;
                const int64_t cl = rng() % 5000;
                wxcaLinkBufferList(d, nullptr, NewList(cl));
                --d->numReaders;
                if (model[id].counted) model[id].cl = cl;
                else model[id].cl = 0;
            }
            break;
        case 3:   // invalidation: sometimes down to removal
            if (live) {
                const bool gone = rng() % 2;
                const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
                Cache_Invalidate(d, now - 1, gone ? now : now + 100000);
                if (gone) {
                    model[id].counted = false;
                } else if (!model[id].counted) {
                    // Counted back in with the body the version holds.
                    model[id].counted = true;
                    model[id].cl = wxcaRespContentLength(&d->pDocVersionList->pDocBufferList->response);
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
            if (pinned) {
                // Still there after many collections (a use after free
                // otherwise), and no lookup finds it.
                EXPECT_EQ(pinned->bDocObsolete, 1u);
                EXPECT_EQ(pinned->numReaders, 1u);
                --pinned->numReaders;
                pinned = nullptr;
            } else if (live) {
                pinned = d;
                ++d->numReaders;
                wxcaObsoleteDocument(d);   // obsolete while held: freed only once let go
                model.erase(id);
            }
            break;
        }
        if (step % 250 == 0) check(step);
    }
    if (pinned) --pinned->numReaders;
    pinned = nullptr;
    check(-1);
    gcOnEveryAlloc_wxmmg.store(0);
    for (auto &[id, m] : model) {
        wxcaDocT *d = nullptr;
        ASSERT_EQ(Cache_LookupDocumentWithBasicKey(&*keys[id], &d, nullptr, nullptr), wxcaLookupFound);
        wxcaObsoleteDocument(d);
    }
    Collect(0);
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
