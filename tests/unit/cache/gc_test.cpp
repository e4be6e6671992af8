// Cache garbage collection: what a voluntary sweep frees and keeps, the
// order and bounds of a forced collection, the voluntary fiber under load,
// and a store filled past its memory limit that the forced collection keeps
// within it while inserts go on.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../memmgr/mm_child.h"
#include "cache/wxca_gc.h"
#include "cache_env.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "heuristics/heuristics.h"
#include "os/wxos.h"
#include "stored_resp.h"

namespace {
uint64_t BucketOf(TestKey &k) { return wxcakeyHashBasicKey(&k) % wxcaGetNumHashBuckets(); }

bool InBucket(const wxcaDocT *doc, uint64_t bucket)
{
    for (const wxcaDocT *d = *wxcaGetBucketHead(bucket); d; d = d->pNextDocument)
        if (d == doc) return true;
    return false;
}

// A plain document with one version of the given ticks, filled and released.
// validation: 1 versioned, 2 secured (counted as such from the insert on).
wxcaDocT *Plain(TestKey &k, int64_t exp, int64_t rem, int64_t base = 0, uint32_t validation = 0)
{
    wxcaInsertParamsT p = Params();
    p.bNeedsVersionValidation = validation == 1;
    p.bNeedsSecurityValidation = validation == 2;
    wxcaDocT *d = nullptr;
    EXPECT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    wxcaDocBufListT *l = NewList(100, exp, rem);
    l->responseTimestamp = base;
    EXPECT_EQ(wxcaLinkBufferList(d, nullptr, l), 0);
    Cache_EndRecordingInvs(d);
    wxcaReleaseUpdate(d, wxcaFillNewBody);
    return d;
}

void AddVersion(wxcaDocT *d, const char *name, int64_t exp, int64_t rem, uint32_t popularity)
{
    wxtx n{static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    ASSERT_EQ(wxcaLinkBufferList(d, &n, NewList(10, exp, rem)), 0);
    wxcaVerT *v = wxcaverFindVersion(d->pDocVersionList, &n);
    v->popularity = popularity;
    v->lastCacheHitTimestamp = static_cast<int64_t>(statistics_timerCount.load());
}

// Keys of one site whose documents share a bucket.
std::vector<std::string> SameBucketUris(const std::string &site, const std::string &stem, size_t n)
{
    std::vector<std::string> out;
    uint64_t want = UINT64_MAX;
    for (int i = 0; out.size() < n && i < 1000000; ++i) {
        TestKey k(site, stem + std::to_string(i));
        const uint64_t b = BucketOf(k);
        if (want == UINT64_MAX) want = b;
        if (b == want) out.push_back(k.uri);
    }
    return out;
}

// One voluntary sweep of exactly the bucket.
void SweepBucket(uint64_t bucket)
{
    const uint32_t len = wxcaGCSettings.vgcScanLength;
    wxcaGCSettings.vgcScanLength = 1;
    startGCIndex = bucket;
    Cache_VoluntaryGarbageCollect();
    wxcaGCSettings.vgcScanLength = len;
    EXPECT_EQ(startGCIndex, (bucket + 1) % wxcaGetNumHashBuckets());
}

TEST(VoluntaryGC, FreesWhatIsWorthlessAndKeepsWhatIsHeld)
{
    SetTick(10000);
    struct Case {
        const char *uri;
        int64_t     exp, rem;
        void (*setUp)(wxcaDocT *);
        bool        freed;
        uint32_t    validation = 0;
    } cases[] = {
        {"/fresh", wxcaNever, wxcaNever, nullptr, false},
        {"/removed", 5000, 9000, nullptr, true},
        {"/atremoval", 9000, 10000, nullptr, true},
        {"/stale", 9000, 11000, nullptr, false},          // validity 5, popularity 1: worth 10
        {"/obsolete", wxcaNever, wxcaNever, [](wxcaDocT *d) { d->bDocObsolete = 1; }, true},
        {"/pinned", 5000, 9000, [](wxcaDocT *d) { d->numReaders = 1; }, false},
        {"/filling", 5000, 9000, [](wxcaDocT *d) { d->bInUpdate = 1; }, false},
        {"/ping", 5000, 9000, [](wxcaDocT *d) { d->docSource = wxcaDocSourcePing; }, false},
        {"/service", 5000, 9000, [](wxcaDocT *d) { d->docSource = wxcaDocSourceServiceAvail; }, false},
        {"/secured", wxcaNever, wxcaNever, nullptr, false, 2},
        {"/securedgone", 5000, 9000, nullptr, true, 2},
    };
    for (const Case &c : cases) {
        TestKey k("vgc", c.uri);
        wxcaDocT *d = Plain(k, c.exp, c.rem, 0, c.validation);
        if (c.setUp) c.setUp(d);
        const uint64_t b = BucketOf(k);
        SweepBucket(b);
        EXPECT_EQ(!InBucket(d, b), c.freed) << c.uri;
        if (InBucket(d, b)) {
            d->numReaders = 0;
            d->bInUpdate = 0;
            d->docSource = wxcaDocSourceFetched;
            Cache_Delete_Bucket_x(d, nullptr, wxcaGetBucketHead(b));
        }
    }
}

TEST(VoluntaryGC, APinnedObsoleteDocumentGoesWithTheFirstSweepAfterItsRelease)
{
    SetTick(20000);
    TestKey k("vgc", "/held");
    wxcaDocT *d = Plain(k, wxcaNever, wxcaNever);
    ++d->numReaders;
    wxcaObsoleteMasterSlaveChain(d);
    const uint64_t b = BucketOf(k);
    for (int i = 0; i < 3; ++i) {
        SweepBucket(b);
        ASSERT_TRUE(InBucket(d, b));
    }
    --d->numReaders;
    SweepBucket(b);
    EXPECT_FALSE(InBucket(d, b));
}

// Pins taken and given back on four other threads while the MainService
// side sweeps the bucket: no pin is lost, the record stays while any is
// held, and the first sweep after the last one is given back frees it.
TEST(VoluntaryGC, PinsOfOtherThreadsHoldTheRecordUntilTheLastIsGivenBack)
{
    SetTick(30000);
    TestKey k("vgc", "/shared");
    wxcaDocT *d = Plain(k, 5000, 9000);   // past its removal: only the pins keep it
    const uint64_t b = BucketOf(k);
    constexpr int kThreads = 4, kRounds = 20000;
    std::latch holding(kThreads), release(1);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back([&] {
            wxcaPinDocument(d);   // the pin that keeps the record for the whole run
            holding.count_down();
            for (int i = 0; i < kRounds; ++i) {
                wxcaPinDocument(d);
                wxcaUnpinDocument(d);
            }
            release.wait();
            wxcaUnpinDocument(d);
        });
    holding.wait();
    for (int i = 0; i < 50; ++i) {
        SweepBucket(b);
        ASSERT_TRUE(InBucket(d, b));
    }
    release.count_down();
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(d->numReaders.load(), 0u);
    SweepBucket(b);
    EXPECT_FALSE(InBucket(d, b));
}

TEST(VoluntaryGC, MastersGoWithTheirLastVariant)
{
    SetTick(30000);
    TestKey k("vgc", "/family", "GET", "", ";lang=fr;");
    wxcaInsertParamsT p = Params();
    wxcaDocT *slave = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyVariant, &p, &slave), 0);
    ASSERT_EQ(wxcaLinkBufferList(slave, nullptr, NewList(10, 100, 200)), 0);
    Cache_EndRecordingInvs(slave);
    wxcaReleaseUpdate(slave, wxcaFillNewBody);
    wxcaDocT *master = slave->pMasterDocument;
    const uint64_t mb = BucketOf(k), sb = wxcakeyHashKey(&k) % wxcaGetNumHashBuckets();
    // The empty master stays while its slave lives; the expired slave goes.
    SweepBucket(mb);
    EXPECT_TRUE(InBucket(master, mb));
    SweepBucket(sb);
    EXPECT_FALSE(InBucket(slave, sb));
    EXPECT_EQ(master->numSlaveDocument, 0u);
    SweepBucket(mb);
    EXPECT_FALSE(InBucket(master, mb));
}

TEST(VoluntaryGC, OwnershipHalvesTheWorth)
{
    // Two members: slots are split between them.
    const uint32_t caps[] = {1, 1};
    wxclOwnerSlotT saved[WXCL_NUM_SLOTS];
    memcpy(saved, ownerSlotVector, sizeof saved);
    wxclInitTable(2, 0, caps);
    std::string own, other;
    for (int i = 0; (own.empty() || other.empty()) && i < 10000; ++i) {
        TestKey k("own", "/w" + std::to_string(i));
        const bool mine = Cluster_Is_Document_Owned_By_Index(static_cast<int32_t>(wxcakeyHashBasicKey(&k) % 101));
        (mine ? own : other) = k.uri;
    }
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    // Validity 1.01 at the tick, popularity decayed to 0 (32 periods).
    const int64_t now = int64_t{40} << 20;
    SetTick(now);
    TestKey ko("own", own), kx("own", other);
    wxcaDocT *dOwn = Plain(ko, now - 899, now + 101), *dOther = Plain(kx, now - 899, now + 101);
    for (wxcaDocT *d : {dOwn, dOther}) d->lastCacheHitTimestamp = now - (int64_t{32} << 20);
    EXPECT_NEAR(Heuristics_CalculateValidity(dOwn, dOwn->pDocVersionList, -1, -1), 1.01, 1e-9);
    EXPECT_EQ(wxcaDocRetentionWorth_x(dOwn), 1u);
    EXPECT_EQ(wxcaDocRetentionWorth_x(dOther), 0u);
    SweepBucket(BucketOf(ko));
    SweepBucket(BucketOf(kx));
    EXPECT_TRUE(InBucket(dOwn, BucketOf(ko)));
    EXPECT_FALSE(InBucket(dOther, BucketOf(kx)));
    Cache_Delete_Bucket_x(dOwn, nullptr, wxcaGetBucketHead(BucketOf(ko)));
    globalClusterParameters = nullptr;
    LBFO_numCS = 0;
    memcpy(ownerSlotVector, saved, sizeof saved);
}

TEST(VoluntaryGC, RetentionWorth)
{
    SetTick(50000);
    TestKey k1("rw", "/a"), k2("rw", "/b"), k3("rw", "/c");
    // Validity 10, popularity 1 (decayed as is): 10 x 2.
    wxcaDocT *fresh = Plain(k1, wxcaNever, wxcaNever);
    EXPECT_EQ(wxcaDocRetentionWorth_x(fresh), 20u);
    // A valid ETag counts as validity 5 whatever the times.
    wxcaDocT *tagged = Plain(k2, 100, 200);
    StoredAdd(tagged->pDocVersionList->pDocBufferList->response, "ETag", "W/\"x1\"");
    EXPECT_EQ(wxcaDocRetentionWorth_x(tagged), 10u);
    // Validated: 5 with a version, 0 without.
    wxcaDocT *v = Plain(k3, wxcaNever, wxcaNever);
    v->bNeedsVersionValidation = 1;
    EXPECT_EQ(wxcaDocRetentionWorth_x(v), 5u);
    v->bNeedsVersionValidation = 0;
    Cache_Delete_Bucket_x(fresh, nullptr, wxcaGetBucketHead(BucketOf(k1)));
    Cache_Delete_Bucket_x(tagged, nullptr, wxcaGetBucketHead(BucketOf(k2)));
    Cache_Delete_Bucket_x(v, nullptr, wxcaGetBucketHead(BucketOf(k3)));
}

// ---- Forced collection -------------------------------------------------------------------

struct ForcedFixture {
    wxcaGCSettingsT saved = wxcaGCSettings;
    ForcedFixture(uint32_t minFreed)
    {
        wxcaGCSettings.fgcScanLength = 1;
        wxcaGCSettings.fgcMinNumStubToDelete = minFreed;
    }
    ~ForcedFixture()
    {
        wxcaGCSettings = saved;
        gcCompletedFlag_wxmmg.store(0);
    }
};

TEST(ForcedGC, LeastWorthFirstAndHeldRecordsKept)
{
    SetTick(60000);
    const std::vector<std::string> uris = SameBucketUris("fgc", "/o", 4);
    ASSERT_EQ(uris.size(), 4u);
    TestKey kv("fgc", uris[0]), kp("fgc", uris[1]), kh("fgc", uris[2]), khv("fgc", uris[3]);
    const uint64_t b = BucketOf(kv);
    // A versioned document with a stale version (worth 5 x 1) and a fresh
    // one (10 x 3); a plain document of worth 10 x 2; a pinned one.
    wxcaDocT *versioned = Plain(kv, wxcaNever, wxcaNever, 0, 1);
    wxcaRemoveVersion(versioned, nullptr, versioned->pDocVersionList);
    AddVersion(versioned, "low", 59000, 61000, 0);
    AddVersion(versioned, "high", wxcaNever, wxcaNever, 2);
    wxcaDocT *plain = Plain(kp, wxcaNever, wxcaNever);
    wxcaDocT *held = Plain(kh, 100, 200);
    ++held->numReaders;
    // A held versioned document keeps its versions: its holder may be
    // walking them around the allocation that runs the collection.
    wxcaDocT *heldVersioned = Plain(khv, 100, 200, 0, 1);
    ++heldVersioned->numReaders;
    {
        // The memory manager is satisfied after the first: only the least worthy goes.
        ForcedFixture f(1);
        gcCompletedFlag_wxmmg.store(1);
        startGCIndex = b;
        EXPECT_EQ(wxCache_ForceGarbageCollect(), 1);
        EXPECT_EQ(versioned->numVersions, 1u);
        EXPECT_STREQ(versioned->pDocVersionList->name.ptr, "high");
        EXPECT_TRUE(InBucket(plain, b));
        EXPECT_EQ(startGCIndex, (b + 1) % wxcaGetNumHashBuckets());
    }
    {
        // Fewer candidates than the minimum: all of them go, the pinned one stays.
        ForcedFixture f(40);
        gcCompletedFlag_wxmmg.store(1);
        startGCIndex = b;
        EXPECT_EQ(wxCache_ForceGarbageCollect(), 1);
        EXPECT_FALSE(InBucket(versioned, b));
        EXPECT_FALSE(InBucket(plain, b));
        EXPECT_TRUE(InBucket(held, b));
        EXPECT_EQ(heldVersioned->numVersions, 1u);
    }
    --held->numReaders;
    Cache_Delete_Bucket_x(held, nullptr, wxcaGetBucketHead(b));
    --heldVersioned->numReaders;
    Cache_Delete_Bucket_x(heldVersioned, nullptr, wxcaGetBucketHead(b));
}

TEST(ForcedGC, NothingToCollectWithoutDocuments)
{
    // The owner-slot counters show no document when none is counted.
    wxclOwnerSlotT saved[WXCL_NUM_SLOTS];
    memcpy(saved, ownerSlotVector, sizeof saved);
    for (auto &s : ownerSlotVector) s.cachedCount = 0;
    EXPECT_EQ(wxCache_ForceGarbageCollect(), 0);
    memcpy(ownerSlotVector, saved, sizeof saved);
}

// ---- The voluntary fiber and memory pressure, in processes of their own ---------------------

int64_t g_requests = 0;
int64_t Requests(void) { return g_requests; }

TEST(VoluntaryGCFiber, SweepsOnlyWhenTheServerIsQuiet)
{
    InFreshProcess([] {
        StartMainService();
        FiberSynch_TimedFiberInit();
        statistics_timerIntervalsPerSecond = 10;
        SetTick(100000);
        wxcaRequestsLastSecond = Requests;
        wxcaGCSettings.vgcSleepTimeInSec = 1;
        wxcaGCSettings.vgcScanLength = static_cast<uint32_t>(wxcaGetNumHashBuckets());
        TestKey k1("fib", "/busy"), k2("fib", "/quiet");
        wxcaDocT *d1 = nullptr, *d2 = nullptr;
        RunInFiber([&] { d1 = Plain(k1, 100, 200); });
        // 50 requests in the last second: the fiber's first run only sleeps.
        g_requests = 50;
        RunInFiber([] { CHILD_CHECK_EQ(Cache_StartVGCFiber_x(), 0); });
        CHILD_CHECK_EQ(vgcInterval_x, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CHILD_CHECK(InBucket(d1, BucketOf(k1)));
        // Quiet: the next run, a sleep later, sweeps.
        g_requests = 30;
        RunInFiber([&] { d2 = Plain(k2, 100, 200); });
        for (int i = 0; i < 12; ++i) {
            SetTick(100000 + i * 10 + 10);
            FiberSynch_CheckTimedFiber();
            Async_ResumeMainService();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        CHILD_CHECK(WaitFor([&] { return !InBucket(d1, BucketOf(k1)) && !InBucket(d2, BucketOf(k2)); }, 5000));
        StopMainService();
    });
}

TEST(ForcedGCMemory, FillingPastTheLimitFreesDocumentsAndInsertsGoOn)
{
    InFreshProcess([] {
        constexpr uint64_t MB = 1ull << 20;
        const uint64_t nowMB = sysAllocSize_wxmmg.load() / MB;
        globalCfg.maxCacheSizeMB = (nowMB + 8) * 100 / 95 + 2;
        globalCfg.maxInboundConnections = 0;
        wxmmInitWithConfig();
        StartMainService();
        wxcaGCRegister();
        SetTick(200000);
        int inserted = 0, refused = 0;
        uint64_t highest = 0;
        RunInFiber([&] {
            // 40 MB of 8 KB bodies into a store of a few megabytes.
            std::string body(8000, 'b');
            for (int i = 0; i < 5000; ++i) {
                TestKey k("mem", "/d" + std::to_string(i));
                wxcaInsertParamsT p = Params();
                wxcaDocT *d = nullptr;
                if (wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d) != 0) {
                    ++refused;
                    continue;
                }
                wxcaDocBufListT *l = NewList(static_cast<int64_t>(body.size()), wxcaNever, wxcaNever);
                wxcaBodyAppend(l, body.data(), static_cast<uint32_t>(body.size()), 8192 - 40);
                wxcaLinkBufferList(d, nullptr, l);
                Cache_EndRecordingInvs(d);
                wxcaReleaseUpdate(d, wxcaFillNewBody);
                ++inserted;
                if (sysAllocSize_wxmmg.load() > highest) highest = sysAllocSize_wxmmg.load();
            }
        });
        CHILD_CHECK_EQ(inserted, 5000);
        CHILD_CHECK_EQ(refused, 0);
        // The forced collection ran and freed documents.
        const wxmmGCHandler *cache = nullptr;
        for (uint32_t i = 0; i < cntGCHandler_wxmmg; ++i)
            if (strcmp(gcHandler_wxmmg[i].name, "Cache") == 0) cache = &gcHandler_wxmmg[i];
        CHILD_CHECK(cache != nullptr);
        CHILD_CHECK(cache->stats.invokedCntTot > 0);
        CHILD_CHECK(wxcaStatRow(wxcaRowTotalDocs) < 5000);
        // The process stayed at its maximum (a little slack for the last-chance refills).
        CHILD_CHECK(highest <= wxmmGetCacheSizeMax() + 2 * MB);
        StopMainService();
    });
}
}  // namespace

namespace {
// The forced collection run on every allocation: pinned records and those
// being filled survive whatever the store does meanwhile, and the counts
// agree with the records left.
TEST(ForcedGCMemory, EveryAllocationCollectsAndHeldRecordsSurvive)
{
    InFreshProcess([] {
        wxcaGCRegister();
        SetTick(300000);
        wxcaGCSettings.fgcScanLength = static_cast<uint32_t>(wxcaGetNumHashBuckets());
        const int64_t docsBefore = wxcaStatRow(wxcaRowTotalDocs);
        std::vector<wxcaDocT *> pinned;
        std::vector<std::unique_ptr<TestKey>> keys;
        gcOnEveryAlloc_wxmmg.store(1);
        for (int i = 0; i < 300; ++i) {
            keys.push_back(std::make_unique<TestKey>("every", "/e" + std::to_string(i)));
            wxcaInsertParamsT p = Params();
            wxcaDocT *d = nullptr;
            CHILD_CHECK_EQ(wxcaInsertDocument(&keys.back()->key, wxpoKeyPlain, &p, &d), 0);
            // Filled while in update: nothing of it may go.
            wxcaLinkBufferList(d, nullptr, NewList(500, wxcaNever, wxcaNever));
            wxcaBodyAppend(d->pDocVersionList->pDocBufferList, "0123456789", 10, 2008);
            CHILD_CHECK_EQ(d->numVersions, 1);
            if (i % 10 == 0) {
                ++d->numReaders;
                pinned.push_back(d);
            }
            Cache_EndRecordingInvs(d);
            wxcaReleaseUpdate(d, wxcaFillNewBody);
        }
        gcOnEveryAlloc_wxmmg.store(0);
        int64_t records = 0, seenPinned = 0;
        for (uint64_t b = 0; b < wxcaGetNumHashBuckets(); ++b)
            for (wxcaDocT *d = *wxcaGetBucketHead(b); d; d = d->pNextDocument) {
                ++records;
                for (wxcaDocT *p : pinned) seenPinned += p == d;
            }
        CHILD_CHECK_EQ(seenPinned, 30);
        CHILD_CHECK(records < 300);   // the collection did free the others
        CHILD_CHECK_EQ(wxcaStatRow(wxcaRowTotalDocs) - docsBefore, records);
        for (wxcaDocT *p : pinned) CHILD_CHECK_EQ(p->numVersions, 1);
    });
}
}  // namespace
