// The non-cacheable table: look-up, insertion, reuse within its share,
// refusal, variants' masters, popularity decay and both collections.
#include "dec_env.h"

#include "cache/wxca.h"

#include "../memmgr/mm_child.h"
#include "../memmgr/mm_test_util.h"

namespace {

struct KeyText {
    std::string site = "h:80", uri, method = "GET", body, mv;
    wxcancKeyT View() const
    {
        wxcancKeyT k;
        k.SiteName = T(site);
        k.URI = T(uri);
        k.Method = T(method);
        k.PostBody = T(body);
        k.MultiVersion = T(mv);
        k.Compressed = 0;
        return k;
    }
    static wxtx T(const std::string &s)
    {
        return wxtx{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : const_cast<char *>(s.data())};
    }
};

KeyText Key(const std::string &uri) { KeyText k; k.uri = uri; return k; }

wxcancInsertT Rec(uint32_t reason)
{
    wxcancInsertT r;
    memset(&r, 0, sizeof r);
    r.cacheReason = reason;
    r.cachePolicyIndex = -1;
    r.sitePatternIndex = -1;
    return r;
}

struct Table {
    explicit Table(uint32_t buckets = 64, uint32_t pct = 5, uint64_t mb = 1024) { wxcancInitialize(buckets, pct, mb); }
    ~Table() { wxcancShutDown(); SetTick(0); }
};

int Insert(const std::string &uri, wxcancEntryT **e = nullptr, uint32_t reason = 5)
{
    wxcancEntryT *tmp = nullptr;
    KeyText k = Key(uri);
    wxcancKeyT v = k.View();
    wxcancInsertT r = Rec(reason);
    return wxcancInsertDocument(&v, 0, &r, e ? e : &tmp);
}

int Lookup(const std::string &uri, wxcancEntryT **e = nullptr)
{
    wxcancEntryT *tmp = nullptr;
    KeyText k = Key(uri);
    wxcancKeyT v = k.View();
    return wxcancLookupDocument(&v, -1, e ? e : &tmp);
}

TEST(DecNonCache, OffWithZeroPercent)
{
    Table t(64, 0);
    EXPECT_EQ(Lookup("/a"), wxcancNotFound);
    EXPECT_EQ(Insert("/a"), wxcancRefused);
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 0);
}

TEST(DecNonCache, InsertLookUpAndExisting)
{
    Table t;
    wxcancEntryT *e = nullptr, *f = nullptr;
    ASSERT_EQ(Insert("/a", &e, 10), wxcancInserted);
    EXPECT_EQ(e->cacheReason, 10u);
    EXPECT_EQ(e->popularity, 1u);
    EXPECT_EQ(e->ncContentLength, -1);
    EXPECT_EQ(wxcancTable.ncEntryCount, 1u);
    EXPECT_EQ(wxcancTable.row14Count, 1u);
    // The parts are copies: the caller's texts may go.
    {
        KeyText k = Key("/a");
        wxcancKeyT v = k.View();
        k.uri.assign("/zzz");
        EXPECT_EQ(wxcancLookupDocument(&v, -1, &f), wxcancNotFound);
    }
    EXPECT_EQ(Lookup("/a", &f), wxcancFound);
    EXPECT_EQ(f, e);
    EXPECT_EQ(e->popularity, 2u);
    EXPECT_EQ(Insert("/a", &f), wxcancExists);
    EXPECT_EQ(f, e);
    EXPECT_EQ(e->popularity, 3u);
    EXPECT_EQ(wxcancTable.ncEntryCount, 1u);
    // Other parts make other keys.
    EXPECT_EQ(Lookup("/b"), wxcancNotFound);
    KeyText post = Key("/a");
    post.method = "POST";
    post.body = "x=1";
    wxcancKeyT pv = post.View();
    EXPECT_EQ(wxcancLookupDocument(&pv, -1, &f), wxcancNotFound);
    pv.Compressed = 1;
    KeyText plain = Key("/a");
    wxcancKeyT cv = plain.View();
    cv.Compressed = 1;
    EXPECT_EQ(wxcancLookupDocument(&cv, -1, &f), wxcancNotFound);
    // A long site name and method live outside the inline buffers.
    KeyText big = Key("/big");
    big.site = std::string(100, 's') + ":80";
    big.method = std::string(20, 'M');
    wxcancKeyT bv = big.View();
    wxcancInsertT r = Rec(5);
    ASSERT_EQ(wxcancInsertDocument(&bv, 0, &r, &e), wxcancInserted);
    EXPECT_EQ(wxcancLookupDocument(&bv, -1, &f), wxcancFound);
    // An obsolete entry is not found.
    e->bDocObsolete = 1;
    EXPECT_EQ(wxcancLookupDocument(&bv, -1, &f), wxcancNotFound);
}

TEST(DecNonCache, PopularityDecays)
{
    struct Case { uint32_t pop; int64_t idle; uint32_t want; } cases[] = {
        {8, 0, 8}, {8, (1 << 20) - 1, 8}, {8, 1 << 20, 4}, {8, 2LL << 20, 2}, {8, 3LL << 20, 1}, {1, 1 << 20, 0},
        {0x80000000u, 31LL << 20, 1}, {0x80000000u, 32LL << 20, 0}, {5, -10, 5},
    };
    for (const Case &c : cases) EXPECT_EQ(wxcancDecayedPopularity(c.pop, 1000, 1000 + c.idle), c.want) << c.idle;
}

// One bucket and a share of 1 percent of 1 MB (10485 bytes): every key
// lands in the same chain.
TEST(DecNonCache, FullTableReusesTheLeastPopularIdleEntryOfTheBucket)
{
    Table t(1, 1, 1);
    EXPECT_EQ(wxcancTable.maxNCSize, 10485u);
    int i = 0;
    while (wxmmGetCtxAllocSize(wxcancTable.ncTableCtx) <= wxcancTable.maxNCSize)
        ASSERT_EQ(Insert("/fill/" + std::to_string(i++)), wxcancInserted);
    const uint64_t count = wxcancTable.ncEntryCount, size = wxmmGetCtxAllocSize(wxcancTable.ncTableCtx);
    ASSERT_GT(count, 5u);
    // All but /fill/3 get popular.
    for (int j = 0; j < i; ++j)
        if (j != 3) Lookup("/fill/" + std::to_string(j));
    wxcancEntryT *old = nullptr, *e = nullptr;
    Lookup("/fill/3", &old);
    old->popularity = 1;
    ASSERT_EQ(Insert("/new", &e), wxcancInserted);
    EXPECT_EQ(e, old);
    EXPECT_EQ(Lookup("/fill/3"), wxcancNotFound);
    EXPECT_EQ(Lookup("/new"), wxcancFound);
    EXPECT_EQ(wxcancTable.ncEntryCount, count);
    EXPECT_EQ(wxcancTable.row14Count, count);
    // The share holds: reuse does not grow the table much (only key parts).
    EXPECT_LE(wxmmGetCtxAllocSize(wxcancTable.ncTableCtx), size + 256);
    // Only pinned entries left: refused with 11112.
    for (wxcancEntryT *p = wxcancTable.ncHashTable[0]; p; p = p->pNextDocument) ++p->numReaders;
    DecResetEventLog();
    EXPECT_EQ(Insert("/refused"), wxcancRefused);
    EXPECT_TRUE(Logged("11112"));
    EXPECT_EQ(wxcancTable.ncEntryCount, count);
    EXPECT_EQ(wxcancTable.bucketInUseNCHashTable[0], 0);
    for (wxcancEntryT *p = wxcancTable.ncHashTable[0]; p; p = p->pNextDocument) --p->numReaders;
}

TEST(DecNonCache, WithinItsShareButTheCacheFullItGrows)
{
    LevelGuard g;
    Table t(1, 5, 1024);
    ASSERT_EQ(Insert("/a"), wxcancInserted);
    ASSERT_EQ(Insert("/b"), wxcancInserted);
    // The whole cache at its maximum: entries become reuse candidates, but
    // the table itself is within its share, so the least popular is reused.
    cacheSizeMax_wxmmg = 1;
    wxcancEntryT *b = nullptr, *e = nullptr;
    Lookup("/b", &b);
    ASSERT_EQ(Insert("/c", &e), wxcancInserted);
    EXPECT_NE(e, b);
    EXPECT_EQ(Lookup("/a"), wxcancNotFound);
    // With every entry pinned it still adds a new one.
    for (wxcancEntryT *p = wxcancTable.ncHashTable[0]; p; p = p->pNextDocument) ++p->numReaders;
    EXPECT_EQ(Insert("/d"), wxcancInserted);
    EXPECT_EQ(wxcancTable.ncEntryCount, 3u);
    for (wxcancEntryT *p = wxcancTable.ncHashTable[0]; p; p = p->pNextDocument)
        if (p->numReaders) --p->numReaders;
}

TEST(DecNonCache, PinsCountHoldersAndRefuseWhatNobodyHolds)
{
    LevelGuard g;
    Table t(1, 5, 1024);
    wxcancEntryT *e = nullptr;
    ASSERT_EQ(Insert("/pin", &e), wxcancInserted);
    EXPECT_EQ(e->magic, wxcancEntryMagic);
    EXPECT_EQ(e->numReaders, 0u);
    wxcancPin(e);
    wxcancEntryT *held = e;
    wxcancUnpin(&held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(e->numReaders, 0u);
    wxcancUnpin(&held);   // a cleared reference holds nothing
    held = e;
    EXPECT_DEATH(wxcancUnpin(&held), "");
    wxcancEntryT stray{};
    EXPECT_DEATH(wxcancPin(&stray), "");
}

int g_slaves = 0;
int g_made = 0;
int g_master;
void *MakeMaster(const wxcancKeyT *, const wxcancInsertT *) { ++g_made; return &g_master; }
void SlaveCount(void *m, int32_t d) { if (m == &g_master) g_slaves += d; }

TEST(DecNonCache, VariantsCountInTheirMaster)
{
    Table t;
    wxcancMasterHooks = {MakeMaster, SlaveCount};
    KeyText k = Key("/v");
    k.mv = ";lang=fr;";
    wxcancKeyT v = k.View();
    wxcancInsertT r = Rec(9);
    wxcancEntryT *e = nullptr;
    ASSERT_EQ(wxcancInsertDocument(&v, 1, &r, &e), wxcancInserted);
    EXPECT_EQ(e->pMasterDocument, &g_master);
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_slaves, 1);
    // Idle for a full period: the sweep frees it and the master's count
    // drops.
    SetTick(1 << 20);
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 1);
    EXPECT_EQ(g_slaves, 0);
    EXPECT_EQ(wxcancTable.ncEntryCount, 0u);
    wxcancMasterHooks = {nullptr, nullptr};
}

TEST(DecNonCache, CollectionFreesIdleAndObsoleteKeepsPinnedAndSaysSoOnlyWhenItFreed)
{
    Table t(8);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Insert("/c/" + std::to_string(i)), wxcancInserted);
    // Nothing idle yet: a sweep frees nothing and says so.
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 0);
    wxcancEntryT *pinned = nullptr, *updating = nullptr, *obsolete = nullptr, *hot = nullptr;
    Lookup("/c/1", &pinned);
    Lookup("/c/2", &updating);
    Lookup("/c/3", &obsolete);
    pinned->numReaders = 1;
    updating->bInUpdate = 1;
    obsolete->bDocObsolete = 1;
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 1);
    EXPECT_EQ(wxcancTable.ncEntryCount, 19u);
    SetTick(1 << 20);
    // /c/4 was hit often enough to survive one period.
    Lookup("/c/4", &hot);
    hot->popularity = 4;
    hot->lastCacheHitTimestamp = 0;
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 1);
    EXPECT_EQ(wxcancTable.ncEntryCount, 3u);
    EXPECT_EQ(wxcancTable.row14Count, 3u);
    // Released, and idle long enough for their two hits to decay.
    pinned->numReaders = 0;
    updating->bInUpdate = 0;
    SetTick(2 << 20);
    EXPECT_EQ(wxcancForceGarbageCollect(0), 1);
    EXPECT_EQ(wxcancTable.ncEntryCount, 1u);
    EXPECT_EQ(Lookup("/c/4"), wxcancFound);
    EXPECT_EQ(wxcancVoluntaryGarbageCollect(), 0);
}

TEST(DecNonCache, SweepSkipsABucketBeingInserted)
{
    Table t(1);
    ASSERT_EQ(Insert("/x"), wxcancInserted);
    SetTick(1 << 20);
    wxcancTable.bucketInUseNCHashTable[0] = 1;
    EXPECT_EQ(wxcancForceGarbageCollect(0), 0);
    EXPECT_EQ(wxcancTable.ncEntryCount, 1u);
    wxcancTable.bucketInUseNCHashTable[0] = 0;
    EXPECT_EQ(wxcancForceGarbageCollect(0), 1);
    EXPECT_EQ(wxcancTable.ncEntryCount, 0u);
}

// The memory manager runs the table's handler "NCM" when an allocation
// finds memory short; it frees the idle entries.
TEST(DecNonCache, ForcedCollectionThroughTheMemoryManager)
{
    InFreshProcess([] {
        statistics_timerIntervalsPerSecond = 10;
        wxcancInitialize(16, 5, 1024);
        uint32_t named = 0;
        for (uint32_t h = 0; h < cntGCHandler_wxmmg; ++h) named += strcmp(gcHandler_wxmmg[h].name, "NCM") == 0;
        CHILD_CHECK_EQ(named, 1u);
        for (int i = 0; i < 50; ++i) {
            KeyText k = Key("/gc/" + std::to_string(i));
            wxcancKeyT v = k.View();
            wxcancInsertT r = Rec(5);
            wxcancEntryT *e = nullptr;
            CHILD_CHECK_EQ(wxcancInsertDocument(&v, 0, &r, &e), wxcancInserted);
        }
        const uint64_t before = wxmmGetCtxInUseSize(wxcancTable.ncTableCtx);
        statistics_timerCount.store(1 << 20);
        StartMainService();
        // Each call gives the next handler its turn and a handler may stop
        // once enough is freed: call until the idle entries are gone.
        int ran = 0;
        for (int k = 0; k < 64 && wxcancTable.ncEntryCount; ++k)
            RunInFiber([&ran] { ran += wxmmgcCallGarbageCollection(64); });
        CHILD_CHECK(ran >= 1);
        CHILD_CHECK_EQ(wxcancTable.ncEntryCount, 0u);
        CHILD_CHECK(wxmmGetCtxInUseSize(wxcancTable.ncTableCtx) < before);
        StopMainService();
        wxcancShutDown();
    });
}

}  // namespace
