// The reader lookup of threads other than the MainService thread: what it
// finds and refuses, and four reader threads pinning documents while the
// test's own thread, standing for the MainService thread, inserts,
// refreshes, invalidates, expires and collects the same keys.  Run under
// ThreadSanitizer and AddressSanitizer; at the end nothing is held.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/wxca_gc.h"
#include "cache_env.h"
#include "memmgr/wxmm.h"
#include "stored_resp.h"

namespace {
wxcaDocT *Plain(TestKey &k, int64_t rem = wxcaNever)
{
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    EXPECT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    if (!d) return nullptr;
    EXPECT_EQ(wxcaLinkBufferList(d, nullptr, NewList(100, rem, rem)), 0);
    Cache_EndRecordingInvs(d);
    wxcaReleaseUpdate(d, wxcaFillNewBody);
    return d;
}

wxcaDocT *Variant(TestKey &k)
{
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    EXPECT_EQ(wxcaInsertDocument(&k, wxpoKeyVariant, &p, &d), 0);
    if (!d) return nullptr;
    EXPECT_EQ(wxcaLinkBufferList(d, nullptr, NewList(50)), 0);
    Cache_EndRecordingInvs(d);
    wxcaReleaseUpdate(d, wxcaFillNewBody);
    return d;
}

// Every collection the store has, over every bucket.
void CollectAll(void)
{
    const uint32_t len = wxcaGCSettings.vgcScanLength;
    wxcaGCSettings.vgcScanLength = static_cast<uint32_t>(wxcaGetNumHashBuckets());
    Cache_VoluntaryGarbageCollect();
    wxcaGCSettings.vgcScanLength = len;
    (void)wxCache_ForceGarbageCollect();
}

// The clock moved on from wherever the earlier tests left it: the
// collections decay every record's popularity from its last hit.
int64_t Later(void)
{
    const int64_t t = static_cast<int64_t>(statistics_timerCount.load()) + 1000;
    SetTick(t);
    return t;
}

uint64_t LiveCtxs(uint32_t usage)
{
    return wxmmUsageRows_wxmmg[usage].ctxTot - wxmmUsageRows_wxmmg[usage].ctxFreeTot;
}

TEST(CacheReader, FindsPlainRecordsAndNamesMastersWithoutPinningThem)
{
    (void)Later();
    TestKey plain("rd1", "/plain"), fam("rd1", "/fam", "GET", "", "v=1"), none("rd1", "/none");
    wxcaDocT *d = Plain(plain);
    wxcaDocT *v = Variant(fam);
    ASSERT_TRUE(d && v);
    wxcaDocT *got = nullptr;
    EXPECT_EQ(wxcaReaderLookupWithBasicKey(&plain, &got), wxcaLookupFound);
    EXPECT_EQ(got, d);
    EXPECT_EQ(d->numReaders.load(), 1u);
    wxcaUnpinDocument(got);
    // The variant's basic key names its master: the variant's own key is
    // formed on the MainService road.
    EXPECT_EQ(wxcaReaderLookupWithBasicKey(&fam, &got), wxcaLookupFullMaster);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(v->pMasterDocument->numReaders.load(), 0u);
    EXPECT_EQ(wxcaReaderLookupWithBasicKey(&none, &got), wxcaLookupNotFound);
    // An obsolete record is no longer found, though it is still in its
    // chain until a collection frees it.
    wxcaObsoleteMasterSlaveChain(d);
    EXPECT_EQ(wxcaReaderLookupWithBasicKey(&plain, &got), wxcaLookupNotFound);
    // A reader is refused, not kept waiting, while the stripe is written.
    TestKey again("rd1", "/plain2");
    wxcaDocT *d2 = Plain(again);
    wxcaDocT **head = wxcaGetBucketHead(wxcakeyHashBasicKey(&again) % wxcaGetNumHashBuckets());
    wxcaStripeWrite(head);
    int busy = 0;
    std::thread([&] { busy = wxcaReaderLookupWithBasicKey(&again, &got); }).join();
    wxcaStripeWriteDone(head);
    EXPECT_EQ(busy, wxcaLookupBusy);
    EXPECT_EQ(d2->numReaders.load(), 0u);
    wxcaObsoleteMasterSlaveChain(d2);
    wxcaObsoleteMasterSlaveChain(v);
    CollectAll();
}

// A record a reader finds is set up whole: what its fill is opened with
// is written before the record is in its chain, never while a reader on
// another thread may already read it.
// Hits on four threads and on the test's own, standing for the MainService
// thread, bump one record's popularity at once, each with its own clock
// reading within one decay period: every hit counts, and the last-hit tick
// ends at the latest reading, never moved back by an earlier one.
TEST(CacheReader, HitsOnSeveralThreadsBumpPopularityWithoutLoss)
{
    const int64_t tick = Later();
    CollectAll();
    const uint64_t docRoots = LiveCtxs(wxmmUsageDocRoot);
    const uint64_t mark = wxmmOpenCtxMark();
    TestKey k("rd5", "/hot");
    wxcaDocT *d = Plain(k);
    ASSERT_TRUE(d);
    const uint32_t before = d->popularity.load();
    constexpr int kReaders = 4, kHits = 20000;
    std::atomic<uint64_t> missed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            TestKey mine("rd5", "/hot");
            for (int n = 0; n < kHits; ++n) {
                wxcaDocT *got = nullptr;
                if (wxcaReaderLookupWithBasicKey(&mine, &got) != wxcaLookupFound) {
                    missed.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                wxcaBumpPopularity(&got->popularity, &got->lastCacheHitTimestamp, tick + 1 + (n + t) % 1000);
                wxcaUnpinDocument(got);
            }
        });
    uint64_t own = 0, worthRead = 0;
    for (int n = 0; n < kHits; ++n) {
        wxcaDocT *got = nullptr;
        if (Cache_LookupDocumentWithBasicKey(&k, &got, nullptr, nullptr) == wxcaLookupFound) ++own;
        // What the collections read of it meanwhile.
        worthRead += wxcaDecayedPopularity(d->popularity, d->lastCacheHitTimestamp, tick + 1000) > 0;
    }
    for (std::thread &t : readers) t.join();
    // A busy stripe refuses a reader; none of its hits is then bumped.
    const uint64_t hits = uint64_t{kReaders} * kHits - missed.load() + own;
    EXPECT_EQ(own, uint64_t{kHits});
    EXPECT_EQ(worthRead, uint64_t{kHits});
    EXPECT_EQ(d->popularity.load(), before + hits);
    EXPECT_EQ(d->lastCacheHitTimestamp.load(), tick + 1000);
    EXPECT_EQ(d->numReaders.load(), 0u);
    wxcaObsoleteMasterSlaveChain(d);
    CollectAll();
    EXPECT_EQ(LiveCtxs(wxmmUsageDocRoot), docRoots);
    EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
}

TEST(CacheReader, ANewRecordIsFoundOnlyOnceItIsSetUp)
{
    (void)Later();
    CollectAll();
    const uint64_t mark = wxmmOpenCtxMark();
    constexpr int kKeys = 8, kRounds = 300, kReaders = 4;
    constexpr uint32_t kCompress = 7;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> found{0}, bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&] {
            std::vector<std::unique_ptr<TestKey>> mine;
            for (int i = 0; i < kKeys; ++i) mine.push_back(std::make_unique<TestKey>("rd5", "/n" + std::to_string(i)));
            for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                wxcaDocT *d = nullptr;
                if (wxcaReaderLookupWithBasicKey(&*mine[n % kKeys], &d) != wxcaLookupFound) continue;
                if (d->docType != wxcaDocPlain || d->cacheReason != 1 || d->compressReason != kCompress ||
                    d->startRecInvTimestamp == 0)
                    bad.fetch_add(1, std::memory_order_relaxed);
                found.fetch_add(1, std::memory_order_relaxed);
                wxcaUnpinDocument(d);
            }
        });
    std::vector<std::unique_ptr<TestKey>> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(std::make_unique<TestKey>("rd5", "/n" + std::to_string(i)));
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kKeys; ++i) {
            wxcaInsertParamsT p = Params();
            p.compressReason = kCompress;
            wxcaDocT *d = nullptr;
            if (wxcaInsertDocument(&*keys[i], wxpoKeyPlain, &p, &d) != 0 || !d) continue;
            (void)wxcaLinkBufferList(d, nullptr, NewList(10));
            Cache_EndRecordingInvs(d);
            wxcaReleaseUpdate(d, wxcaFillNewBody);
            wxcaObsoleteMasterSlaveChain(d);
        }
        CollectAll();
    }
    stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0u);
    CollectAll();
    EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    std::printf("new records found by readers: %llu\n", static_cast<unsigned long long>(found.load()));
}

TEST(CacheReader, FourReadersAgainstEveryWriterOfTheSameKeys)
{
    int64_t tick = Later();
    CollectAll();
    const uint64_t docRoots = LiveCtxs(wxmmUsageDocRoot);
    const uint64_t mark = wxmmOpenCtxMark();
    constexpr int kKeys = 48, kRounds = 400, kReaders = 4;
    std::vector<std::unique_ptr<TestKey>> keys;
    for (int i = 0; i < kKeys; ++i) {
        // One key in four is a variant's: its basic key finds a master.
        if (i % 4 == 3) keys.push_back(std::make_unique<TestKey>("rd2", "/k" + std::to_string(i), "GET", "", "v=1"));
        else keys.push_back(std::make_unique<TestKey>("rd2", "/k" + std::to_string(i)));
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> found{0}, masters{0}, busy{0}, bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            std::vector<std::unique_ptr<TestKey>> mine;   // each thread its own key records
            for (int i = 0; i < kKeys; ++i)
                mine.push_back(std::make_unique<TestKey>(keys[i]->site, keys[i]->uri, "GET", "", keys[i]->mv));
            std::minstd_rand rng(static_cast<uint32_t>(t + 1));
            while (!stop.load(std::memory_order_relaxed)) {
                TestKey &k = *mine[rng() % kKeys];
                wxcaDocT *d = nullptr;
                switch (wxcaReaderLookupWithBasicKey(&k, &d)) {
                case wxcaLookupFound:
                    // What a hit reads first: the record is live and is
                    // the one asked for, until the pin is given back.
                    if (d->magic != wxcaDocMagic || !wxcakeyBasicEqual(&d->key, &k)) bad.fetch_add(1);
                    wxcaUnpinDocument(d);
                    found.fetch_add(1, std::memory_order_relaxed);
                    break;
                case wxcaLookupFullMaster: masters.fetch_add(1, std::memory_order_relaxed); break;
                case wxcaLookupBusy: busy.fetch_add(1, std::memory_order_relaxed); break;
                default: break;
                }
            }
        });

    std::minstd_rand rng(7);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kKeys; ++i) {
            TestKey &k = *keys[i];
            wxcaDocT *d = nullptr;
            const int r = i % 4 == 3 ? Cache_LookupDocumentWithKey(&k, &d, nullptr, nullptr)
                                     : Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr);
            if (r != wxcaLookupFound) {
                // Gone or never there: insert it, some with a removal time
                // that the clock will pass.
                if (i % 4 == 3) (void)Variant(k);
                else (void)Plain(k, rng() % 3 == 0 ? tick + 2 : wxcaNever);
                continue;
            }
            switch (rng() % 5) {
            case 0: wxcaObsoleteMasterSlaveChain(d); break;                   // invalidated
            case 1: (void)wxcaLinkBufferList(d, nullptr, NewList(200)); break;  // refreshed: a new body
            case 2: Cache_Invalidate(d, tick, tick); break;                    // expired and removed now
            default: break;
            }
        }
        tick += 1;
        SetTick(tick);
        CollectAll();
    }
    stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(found.load(), 0u);
    EXPECT_GT(masters.load(), 0u);

    // Nothing is held at the end: every record goes with the collection,
    // and the memory manager shows no document context left open.
    for (int i = 0; i < kKeys; ++i) {
        wxcaDocT *d = nullptr;
        TestKey &k = *keys[i];
        const int r = i % 4 == 3 ? Cache_LookupDocumentWithKey(&k, &d, nullptr, nullptr)
                                 : Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr);
        if (r == wxcaLookupFound) {
            EXPECT_EQ(d->numReaders.load(), 0u);
            wxcaObsoleteMasterSlaveChain(d);
        }
    }
    CollectAll();
    CollectAll();
    EXPECT_EQ(LiveCtxs(wxmmUsageDocRoot), docRoots);
    EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    std::printf("reader lookups: %llu found, %llu masters, %llu refused while written\n",
                static_cast<unsigned long long>(found.load()), static_cast<unsigned long long>(masters.load()),
                static_cast<unsigned long long>(busy.load()));
}

// A list whose head and body both say its generation: a reader that finds
// them apart has read a list changed or freed under it.
wxcaDocBufListT *GenList(uint32_t gen, int64_t rem = wxcaNever)
{
    const std::string g = std::to_string(gen), body(64 + gen % 64, static_cast<char>('a' + gen % 26));
    wxcaDocBufListT *l = NewList(static_cast<int64_t>(body.size()), rem, rem);
    (void)StoredAdd(l->response, "X-Gen", g.c_str());
    wxcaBodyAppend(l, body.data(), static_cast<uint32_t>(body.size()), 16);
    return l;
}

bool GenListWhole(const wxcaDocBufListT *l)
{
    // Read in place: readers on other threads look at the same record.
    static char name[] = "X-Gen";
    const wxtx gname = {5, name};
    const wxtx *g = wxhtresGetHeaderValue(wxhtresFindFirstHeaderByName(l->response, &gname));
    if (!g || !g->ptr) return false;
    const uint32_t gen = static_cast<uint32_t>(std::stoul(std::string(g->ptr, g->len)));
    uint64_t n = 0;
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
        for (uint32_t i = 0; i < b->len; ++i, ++n)
            if (b->pData[i] != static_cast<char>('a' + gen % 26)) return false;
    return n == 64 + gen % 64 && n == l->body.dataLen;
}

TEST(CacheReader, HoldsTheListItFoundWhileARefreshReplacesIt)
{
    (void)Later();
    const int64_t lists = wxcaLiveBufferLists();
    TestKey k("rd3", "/held");
    wxcaInsertParamsT p = Params();
    wxcaDocT *d = nullptr;
    ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
    wxcaDocBufListT *first = GenList(1);
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, first), 0);
    Cache_EndRecordingInvs(d);
    wxcaReleaseUpdate(d, wxcaFillNewBody);

    // A reader on its own thread finds the record and holds its list.
    wxcaDocT *got = nullptr;
    wxcaDocBufListT *held = nullptr;
    int r1 = 0, r2 = 0;
    std::thread([&] {
        r1 = wxcaReaderLookupWithBasicKey(&k, &got);
        if (got) r2 = wxcaReaderHoldList(got, &held);
    }).join();
    ASSERT_EQ(r1, wxcaLookupFound);
    ASSERT_EQ(r2, wxcaLookupFound);
    EXPECT_EQ(held, first);
    EXPECT_EQ(first->refCount.load(), 2);

    // The refresh links a new list; the held one stays as it was.
    wxcaDocBufListT *second = GenList(2);
    ASSERT_EQ(wxcaLinkBufferList(d, nullptr, second), 0);
    EXPECT_EQ(d->pDocVersionList->pDocBufferList, second);
    EXPECT_EQ(first->refCount.load(), 1);
    EXPECT_STREQ(StoredValue(first->response, "X-Gen"), "1");
    EXPECT_TRUE(GenListWhole(first));
    EXPECT_EQ(wxcaLiveBufferLists(), lists + 2);
    // The reader's thread gives back the last hold: the list goes there.
    std::thread([&] { (void)Cache_ReleaseDocumentBufferList(held); }).join();
    EXPECT_EQ(wxcaLiveBufferLists(), lists + 1);

    // The next hold is of the new list.
    EXPECT_EQ(wxcaReaderHoldList(got, &held), wxcaLookupFound);
    EXPECT_EQ(held, second);
    (void)Cache_ReleaseDocumentBufferList(held);

    // While the record's versions are being written the reader is refused,
    // not kept waiting; a record without a version has no list to hold.
    const uint32_t taken = wxcaDocWrite(d);
    EXPECT_EQ(taken, 1u);
    std::thread([&] { r1 = wxcaReaderHoldList(got, &held); }).join();
    wxcaDocWriteDone(d, taken);
    EXPECT_EQ(r1, wxcaLookupBusy);
    EXPECT_EQ(held, nullptr);
    wxcaUnlinkAllVersions(d);
    EXPECT_EQ(wxcaReaderHoldList(got, &held), wxcaLookupNotFound);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(wxcaLiveBufferLists(), lists);

    wxcaUnpinDocument(got);
    wxcaObsoleteMasterSlaveChain(d);
    CollectAll();
}

// What a hit on a NetUser thread does with the store: the lookup and its
// pin, the hold of the list, the head, the times and every body byte read,
// the hold and the pin given back; meanwhile the MainService thread
// refreshes, invalidates, expires and collects the same records.
TEST(CacheReader, FourThreadsSendFromListsThatEveryWriterReplaces)
{
    int64_t tick = Later();
    CollectAll();
    const int64_t lists = wxcaLiveBufferLists();
    const uint64_t mark = wxmmOpenCtxMark();
    constexpr int kKeys = 32, kRounds = 300, kReaders = 4;
    std::vector<std::unique_ptr<TestKey>> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(std::make_unique<TestKey>("rd4", "/s" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0}, bad{0}, expired{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            std::vector<std::unique_ptr<TestKey>> mine;
            for (int i = 0; i < kKeys; ++i) mine.push_back(std::make_unique<TestKey>("rd4", keys[i]->uri));
            std::minstd_rand rng(static_cast<uint32_t>(t + 11));
            while (!stop.load(std::memory_order_relaxed)) {
                wxcaDocT *d = nullptr;
                if (wxcaReaderLookupWithBasicKey(&*mine[rng() % kKeys], &d) != wxcaLookupFound) continue;
                wxcaDocBufListT *l = nullptr;
                if (wxcaReaderHoldList(d, &l) == wxcaLookupFound) {
                    if (!GenListWhole(l)) bad.fetch_add(1);
                    const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
                    if (l->expirationTimestamp.load() <= now || l->removalTimestamp.load() <= now)
                        expired.fetch_add(1, std::memory_order_relaxed);
                    (void)Cache_ReleaseDocumentBufferList(l);
                    sent.fetch_add(1, std::memory_order_relaxed);
                }
                wxcaUnpinDocument(d);
            }
        });

    std::minstd_rand rng(5);
    uint32_t gen = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kKeys; ++i) {
            TestKey &k = *keys[i];
            wxcaDocT *d = nullptr;
            if (Cache_LookupDocumentWithBasicKey(&k, &d, nullptr, nullptr) != wxcaLookupFound) {
                wxcaInsertParamsT p = Params();
                if (wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d) != 0 || !d) continue;
                (void)wxcaLinkBufferList(d, nullptr, GenList(++gen, rng() % 3 == 0 ? tick + 2 : wxcaNever));
                Cache_EndRecordingInvs(d);
                wxcaReleaseUpdate(d, wxcaFillNewBody);
                continue;
            }
            switch (rng() % 6) {
            case 0: (void)wxcaLinkBufferList(d, nullptr, GenList(++gen)); break;   // refreshed
            case 1: Cache_Invalidate(d, tick, tick + 1); break;                    // expired now, removed next
            case 2: wxcaObsoleteMasterSlaveChain(d); break;                        // invalidated
            case 3: wxcaUnlinkAllVersions(d); break;                               // body dropped
            default: break;
            }
        }
        tick += 1;
        SetTick(tick);
        CollectAll();
    }
    stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(sent.load(), 0u);

    for (int i = 0; i < kKeys; ++i) {
        wxcaDocT *d = nullptr;
        if (Cache_LookupDocumentWithBasicKey(&*keys[i], &d, nullptr, nullptr) == wxcaLookupFound) {
            EXPECT_EQ(d->numReaders.load(), 0u);
            wxcaObsoleteMasterSlaveChain(d);
        }
    }
    CollectAll();
    CollectAll();
    EXPECT_EQ(wxcaLiveBufferLists(), lists);
    EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u);
    std::printf("lists held by readers: %llu, of them expired when read: %llu\n",
                static_cast<unsigned long long>(sent.load()), static_cast<unsigned long long>(expired.load()));
}
}  // namespace
