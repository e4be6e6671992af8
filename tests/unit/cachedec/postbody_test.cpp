// The POST-body cache: size limit, duplicate keys, single take-out bound
// to the storing client, expiry, collections, private keys and the
// restore parameter.
#include "dec_env.h"

#include <set>

#include "../memmgr/mm_child.h"
#include "pipeline/wxbr.h"

namespace {

// Stopping the cache and putting the tick back to 0 keeps the time moved by one test out of the
// next.
struct Cache {
    explicit Cache(uint64_t maxAge = 60, uint64_t maxSize = 100) { wxpcStart(maxAge, maxSize); }
    ~Cache() { wxpcShutDown(); SetTick(0); }
};

// A body of n bytes in its own context, as the front end hands it over.
struct Body {
    // ctx must stay declared before brigade, whose initializer uses it.
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    wxbrBrigadeT *brigade = wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 4, 0, WXMM_COMMENT);
    // Freeing is explicit rather than in a destructor because a stored body belongs to the cache.
    // The brigade was created with ctx, so it goes first.
    void Drop()
    {
        wxbrDestroyBrigadeF(globalBrigadeCtx, brigade, 0, WXMM_COMMENT);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
};

int Store(const char *key, uint64_t size, const char *client = "10.0.0.1", wxhtreqT *req = nullptr,
          uint64_t life = 60)
{
    // size is only the declared length: no bytes go into the brigade, so the limits can be tested
    // without data.
    Body b;
    int r = wxpcInsertRecord(key, "uid", client, req ? req : Req("", "POST /f HTTP/1.1"), b.ctx, globalBrigadeCtx,
                             b.brigade, size, life);
    if (r != wxpcStored) b.Drop();   // the caller keeps a refused body
    return r;
}

TEST(DecPostBody, SizeLimitAndDuplicates)
{
    Cache c;
    DecResetEventLog();
    EXPECT_EQ(Store("k1", 100), wxpcStored);
    EXPECT_TRUE(Logged("17000"));
    // The limit of 100 is inclusive: 100 was stored above, 101 is one too many.
    EXPECT_EQ(Store("k2", 101), wxpcTooLarge);
    EXPECT_TRUE(Logged("17005"));
    EXPECT_EQ(Store("k1", 5), wxpcDuplicate);
    EXPECT_TRUE(Logged("17001"));
    // Neither refusal left a trace: one entry and the 100 bytes of the first k1, not the 5 of the
    // second.
    EXPECT_EQ(wxpcStats_x.entryCount, 1u);
    EXPECT_EQ(wxpcStats_x.postCacheSize, 100u);
    // The longest key so far sizes the header that carries keys.
    EXPECT_EQ(maxUIDLen_wxpc, 14u);
    // 100 bytes are already held, so accepting one more shows that the maximum bounds a single
    // body, not the sum. The key has 21 characters and raises the length, which the two-character
    // k1 had left at 14.
    EXPECT_EQ(Store("a-key-of-twenty-chars", 1), wxpcStored);
    EXPECT_EQ(maxUIDLen_wxpc, 21u);
}

TEST(DecPostBody, TakenOutOnceByTheClientThatStoredIt)
{
    Cache c;
    wxhtreqT *req = Req("Content-Type: application/x-www-form-urlencoded\r\nContent-Language:\r\n", "POST /f HTTP/1.1");
    ASSERT_EQ(Store("k", 10, "10.0.0.1", req), wxpcStored);
    // Another client holding the key gets nothing, and the body stays.
    EXPECT_EQ(wxpcLookupRecord("k", "10.0.0.2"), nullptr);
    EXPECT_EQ(wxpcStats_x.missCount, 1u);
    EXPECT_EQ(wxpcStats_x.entryCount, 1u);
    // A matching lookup takes the record out: the count and size below are 0 before wxpcFreeRecord
    // runs, and the caller has to free it.
    wxpcRecordT *r = wxpcLookupRecord("k", "10.0.0.1");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->contentType, "application/x-www-form-urlencoded");
    // A header sent without a value gives an empty string, a header not sent gives null.
    EXPECT_STREQ(r->contentLanguage, "");
    EXPECT_EQ(r->contentEncoding, nullptr);
    EXPECT_EQ(r->contentMD5, nullptr);
    EXPECT_EQ(r->bodySize, 10u);
    EXPECT_STREQ(r->uidText, "uid");
    EXPECT_EQ(wxpcStats_x.hitCount, 1u);
    EXPECT_EQ(wxpcStats_x.entryCount, 0u);
    EXPECT_EQ(wxpcStats_x.postCacheSize, 0u);
    wxpcFreeRecord(r);
    EXPECT_EQ(wxpcLookupRecord("k", "10.0.0.1"), nullptr);
    EXPECT_EQ(wxpcStats_x.missCount, 2u);
}

TEST(DecPostBody, ExpiredRecordsAreFreed)
{
    Cache c;
    ASSERT_EQ(Store("old", 10, "c", nullptr, 5), wxpcStored);
    SetTick(50);
    EXPECT_EQ(wxpcLookupRecord("old", "c"), nullptr);
    // Key and client matched, so this counts as a hit although the caller gets nothing.
    EXPECT_EQ(wxpcStats_x.hitCount, 1u);
    EXPECT_EQ(wxpcStats_x.entryCount, 0u);
    // Collections free only what has expired and say whether they did.
    SetTick(0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Store(("s" + std::to_string(i)).c_str(), 1, "c", nullptr, 5), wxpcStored);
    ASSERT_EQ(Store("long", 1, "c", nullptr, 60), wxpcStored);
    EXPECT_EQ(wxpcVoluntaryGarbageCollect(), 0);
    SetTick(50);
    DecResetEventLog();
    int freed = 0;
    // One pass need not report anything; at least one of the three must, and afterwards only
    // "long" may be left.
    for (int i = 0; i < 3; ++i) freed += wxpcVoluntaryGarbageCollect();
    EXPECT_GE(freed, 1);
    EXPECT_TRUE(Logged("17004"));
    EXPECT_EQ(wxpcStats_x.entryCount, 1u);
    // Even a forced collection leaves a record alone that has not expired.
    EXPECT_EQ(wxpcForcedGarbageCollect(0), 0);
    wxpcRecordT *r = wxpcLookupRecord("long", "c");
    ASSERT_NE(r, nullptr);
    wxpcFreeRecord(r);
}

TEST(DecPostBody, ForcedCollectionFreesBodyMemory)
{
    InFreshProcess([] {
        statistics_timerIntervalsPerSecond = 10;
        wxpcStart(60, 1 << 20);
        uint32_t named = 0;
        // A handler registered twice under this name would make the count 2.
        for (uint32_t h = 0; h < cntGCHandler_wxmmg; ++h) named += strcmp(gcHandler_wxmmg[h].name, "POST data cache") == 0;
        CHILD_CHECK_EQ(named, 1u);
        std::vector<wxmmCtx *> bodies;
        for (int i = 0; i < 20; ++i) {
            Body b;
            wxmmMallocF(b.ctx, 4096, nullptr, WXMM_COMMENT);
            bodies.push_back(b.ctx);
            CHILD_CHECK_EQ(wxpcInsertRecord(("f" + std::to_string(i)).c_str(), "u", "c", nullptr, b.ctx,
                                            globalBrigadeCtx, b.brigade, 4096, 1),
                           wxpcStored);
        }
        // 100 ticks at 10 per second are ten seconds, past the life of 1 given to each body.
        statistics_timerCount.store(100);
        StartMainService();
        int ran = 0;
        // The bound of 64 rounds turns a collection that frees nothing into a failed check instead
        // of an endless loop.
        for (int k = 0; k < 64 && wxpcStats_x.entryCount; ++k)
            RunInFiber([&ran] { ran += wxmmgcCallGarbageCollection(64); });
        CHILD_CHECK(ran >= 1);
        CHILD_CHECK_EQ(wxpcStats_x.entryCount, 0u);
        CHILD_CHECK_EQ(wxpcStats_x.postCacheSize, 0u);
        StopMainService();
        wxpcShutDown();
    });
}

TEST(DecPostBody, PrivateKeysAreRandom128Bits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        char k[wxpcKeySize];
        ASSERT_EQ(wxpcCreatePrivateKey(k), 0);
        std::string s(k);
        // 32 hex digits of 4 bits each make the 128 bits.
        EXPECT_EQ(s.size(), 32u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(DecPostBody, RestoreParameter)
{
    // The last dash splits key and number, so "abc--1" is key "abc-" with member 1, not -1.
    // 4294967296 is 2^32 and would wrap to member 0 in 32 bits; it must give result 1 instead.
    struct Case { const char *value; int result; const char *key; int32_t number; } cases[] = {
        {"abc-2", 0, "abc", 2},   {"abc", 0, "abc", -1}, {"a-b-3", 0, "a-b", 3}, {"abc-", 0, "abc", -1},
        {"-2", 2, nullptr, -1},   {"abc-x", 1, "abc", -1}, {"abc-12345678901", 0, "abc", -1},
        // Only members of the cluster (four here) may hold a body.
        {"abc-4", 2, "abc", -1},  {"abc--1", 0, "abc-", 1}, {"abc-99999999999", 0, "abc", -1},
        {"abc-4294967296", 1, "abc", -1},
    };
    for (const Case &c : cases) {
        wxtx key = {0, nullptr};
        // 7 is expected by no case, so a number the parser failed to write shows up.
        int32_t n = 7;
        EXPECT_EQ(wxpcParseRePOSTParam(c.value, &key, &n, 4), c.result) << c.value;
        EXPECT_EQ(n, c.number) << c.value;
        if (c.key) {
            EXPECT_EQ(std::string(key.ptr, key.len), c.key) << c.value;
        }
    }
}

}  // namespace

namespace {

TEST(DecPostBody, OffKeepsNothing)
{
    wxpcShutDown();
    // With the cache off every size is over the limit; Store drops the refused body itself.
    EXPECT_EQ(Store("k", 1), wxpcTooLarge);
    EXPECT_EQ(wxpcLookupRecord("k", "10.0.0.1"), nullptr);
    EXPECT_EQ(wxpcVoluntaryGarbageCollect(), 0);
}

}  // namespace
