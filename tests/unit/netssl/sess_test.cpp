// The session cache of a context (add, get, delete through the toolkit's
// callbacks, the time-out boundary, the bound) and the collector fiber
// over a port table (300 sessions a run, oldest first, 10 or 50 seconds
// apart).
#include "netssl_env.h"

#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "utl/wxut.h"

namespace {

std::vector<std::string> g_expired;
void ExpireHook(const wxtx *id) { g_expired.emplace_back(id->ptr, id->len); }

class SslSess : public ::testing::Test {
protected:
    wxnetsslCtxT *ctx = nullptr;
    void SetUp() override
    {
        NetSslInit();
        ClearEvents();
        ctx = ServerCtx("srv");
        ASSERT_NE(ctx, nullptr);
        g_expired.clear();
        wxnetsslSessExpireHook = ExpireHook;
    }
    void TearDown() override
    {
        wxnetsslSessExpireHook = nullptr;
        wxnetsslSessMax = 20000;
        g_HTTPState.portsBegin = g_HTTPState.portsEnd = nullptr;
        if (ctx) wxnetsslDestroyCtx(ctx);
    }
    void Add(const std::string &id, const std::string &data)
    {
        EXPECT_EQ(wxnetsslAddSessionCB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()),
                                       static_cast<uint32_t>(data.size()),
                                       reinterpret_cast<const uint8_t *>(data.data()), ctx),
                  0);
    }
    // The data found for id, or "-" when the lookup fails.
    std::string Get(const std::string &id)
    {
        qkSessDataT out{0, nullptr};
        const int32_t rc =
            wxnetsslGetSessionCB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()), &out, ctx);
        if (rc != 0) {
            EXPECT_EQ(rc, -6991);
            return "-";
        }
        std::string d(static_cast<const char *>(out.data), out.len);
        qkMemBlkT b{0, out.data};
        (void)wxnetsslFreeCB(&b, ctx);
        return d;
    }
    int32_t Del(const std::string &id)
    {
        return wxnetsslDelSessionCB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()), ctx);
    }
    wxnetsslSessT *Find(const std::string &id)
    {
        for (wxnetLinkT *k = ctx->sessList.head; k; k = k->next) {
            wxnetsslSessT *s = static_cast<wxnetsslSessT *>(k->obj);
            if (std::string(reinterpret_cast<char *>(s->id), s->idLen) == id) return s;
        }
        return nullptr;
    }
    // The front end's port table: n ports without SSL until the test sets
    // their contexts.
    static void UsePorts(HTTP_PortInfo *ports, size_t n)
    {
        memset(static_cast<void *>(ports), 0, n * sizeof *ports);
        g_HTTPState.portsBegin = ports;
        g_HTTPState.portsEnd = ports + n;
    }
    // The statistics clock moves on; the fibers whose time came run.
    static void Advance(int64_t seconds)
    {
        statistics_timerCount.fetch_add(static_cast<uint64_t>(seconds * statistics_timerIntervalsPerSecond));
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
    }
    // Without any SSL context in use the collector ends at its next run.
    static void EndCollector()
    {
        wxnetsslIsSessionCacheUsed.store(0);
        Advance(60);
        wxnetsslIsSessionCacheUsed.store(1);
    }
    // Every session last used that many seconds ago.
    void AgeAll(int64_t seconds)
    {
        const int64_t now = wxdtGetTime();
        for (wxnetLinkT *k = ctx->sessList.head; k; k = k->next)
            static_cast<wxnetsslSessT *>(k->obj)->lastUse = now - seconds;
    }
};

TEST_F(SslSess, ReAddReplacesTheDataAndTheTime)
{
    Add("id-1", "first");
    Find("id-1")->lastUse -= 100;
    Add("id-2", "other");
    Add("id-1", "second");
    EXPECT_EQ(ctx->sessList.count, 2u);
    EXPECT_EQ(Get("id-1"), "second");
    EXPECT_LE(wxdtGetTime() - Find("id-1")->lastUse, 1);
    // The refreshed session is the newest.
    EXPECT_EQ(static_cast<wxnetsslSessT *>(ctx->sessList.head->obj), Find("id-1"));
    EXPECT_EQ(Get("id-9"), "-");
    EXPECT_GE(wxnetsslMaxSessIDLen.load(), 4u);
}

TEST_F(SslSess, LookupAtTheTimeOutFindsOneSecondLaterDoesNot)
{
    Add("edge", "data");
    const int64_t timeout = static_cast<int64_t>(wxnetsslSessTimeout());
    EXPECT_EQ(timeout, 3600);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int64_t t0 = wxdtGetTime();
        Find("edge")->lastUse = t0 - timeout;
        const std::string at = Get("edge");
        Find("edge")->lastUse = t0 - timeout - 1;
        const std::string past = Get("edge");
        if (wxdtGetTime() != t0) continue;   // the second turned meanwhile
        EXPECT_EQ(at, "data");
        EXPECT_EQ(past, "-");
        break;
    }
    // The expired session stays until a collector or the toolkit removes it.
    EXPECT_NE(Find("edge"), nullptr);
}

TEST_F(SslSess, DeleteFreesAndTellsTheCookieCache)
{
    Add("a", "1");
    Add("b", "2");
    EXPECT_EQ(Del("a"), 0);
    EXPECT_EQ(Del("a"), -6991);
    ASSERT_EQ(g_expired.size(), 1u);
    EXPECT_EQ(g_expired[0], "a");
    wxnetsslSessExpireHook = nullptr;
    EXPECT_EQ(Del("b"), 0);   // without the cookie cache: freed all the same
    EXPECT_EQ(ctx->sessList.count, 0u);
    EXPECT_EQ(g_expired.size(), 1u);
}

TEST_F(SslSess, TheCacheIsBounded)
{
    wxnetsslSessMax = 50;
    for (int i = 0; i < 53; ++i) Add("s" + std::to_string(i), "d" + std::to_string(i));
    EXPECT_EQ(ctx->sessList.count, 50u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("s" + std::to_string(i)), "-") << i;
    EXPECT_EQ(Get("s3"), "d3");
    EXPECT_EQ(Get("s52"), "d52");
    EXPECT_EQ(g_expired, (std::vector<std::string>{"s0", "s1", "s2"}));
}

// The collector walks the cache server's port table through the hooks
// its front end's port object sets; the same object destroys the ports'
// contexts, after which the collector finds none.
TEST_F(SslSess, TheCollectorWalksTheFrontEndsPortTable)
{
    wxnetsslCtxT *own = ServerCtx("srv");
    ASSERT_NE(own, nullptr);
    HTTP_PortInfo ports[2];
    memset(static_cast<void *>(ports), 0, sizeof ports);
    ports[1].sslCtx = own;
    g_HTTPState.portsBegin = ports;
    g_HTTPState.portsEnd = ports + 2;
    ASSERT_NE(wxnetsslPortCountHook, nullptr);
    ASSERT_NE(wxnetsslPortCtxHook, nullptr);
    EXPECT_EQ(wxnetsslPortCountHook(), 2u);
    EXPECT_EQ(wxnetsslPortCtxHook(0), nullptr);
    EXPECT_EQ(wxnetsslPortCtxHook(1), own);
    EXPECT_EQ(wxnetsslPortCtxHook(2), nullptr);   // past the table
    HTTP_DestroySslContexts();
    EXPECT_EQ(ports[1].sslCtx, nullptr);
    EXPECT_EQ(wxnetsslPortCtxHook(1), nullptr);
}

TEST_F(SslSess, CollectorClearsAThousandExpiredSessionsInFourRuns)
{
    // Port 0 has SSL, port 1 does not.
    HTTP_PortInfo ports[2];
    memset(static_cast<void *>(ports), 0, sizeof ports);
    ports[0].sslCtx = ctx;
    g_HTTPState.portsBegin = ports;
    g_HTTPState.portsEnd = ports + 2;
    for (int i = 0; i < 1000; ++i) Add("gc" + std::to_string(i), "x");
    AgeAll(3601);
    const int64_t tps = statistics_timerIntervalsPerSecond;
    auto advance = [&](int64_t seconds) {
        statistics_timerCount.fetch_add(static_cast<uint64_t>(seconds * tps));
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
    };
    wxnetsslStartSessionGCFiber();
    Async_KeepGoing(nullptr);
    EXPECT_EQ(ctx->sessList.count, 700u);
    const uint32_t expect[] = {400, 100, 0};
    for (uint32_t left : expect) {
        const uint32_t before = ctx->sessList.count;
        advance(9);   // not before 10 seconds
        EXPECT_EQ(ctx->sessList.count, before);
        advance(1);
        EXPECT_EQ(ctx->sessList.count, left);
    }
    EXPECT_EQ(g_expired.size(), 1000u);
    // Two adjacent expired sessions go in the same run.
    Add("a", "1");
    Add("b", "2");
    AgeAll(4000);
    advance(10);
    EXPECT_EQ(ctx->sessList.count, 0u);
    EXPECT_EQ(g_expired.size(), 1002u);
    // A run that examined sessions waits 10 seconds; the next one finds an
    // empty cache and waits 50.
    advance(10);
    Add("late", "w");
    AgeAll(4000);
    advance(40);
    EXPECT_NE(Find("late"), nullptr);
    advance(10);
    EXPECT_EQ(Find("late"), nullptr);
    // Without any SSL context the collector ends at its next run.
    const uint32_t fibersBefore = FiberSynch_GetTimedCount();
    wxnetsslIsSessionCacheUsed.store(0);
    statistics_timerCount.fetch_add(static_cast<uint64_t>(60 * tps));
    FiberSynch_CheckTimedFiber();
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberSynch_GetTimedCount(), fibersBefore - 1);
    wxnetsslIsSessionCacheUsed.store(1);
}

// A list is newest first, so its expired sessions sit behind the live
// ones: more live sessions than one run's batch must not hide them, nor
// keep the collector from the later ports.
TEST_F(SslSess, CollectorReachesExpiredSessionsBehindABatchOfLiveOnes)
{
    wxnetsslCtxT *other = ServerCtx("srv");
    ASSERT_NE(other, nullptr);
    HTTP_PortInfo ports[3];
    UsePorts(ports, 3);
    ports[0].sslCtx = ctx;
    ports[2].sslCtx = other;   // port 1 has no SSL
    auto addTo = [](wxnetsslCtxT *c, const std::string &id, int64_t age) {
        EXPECT_EQ(wxnetsslAddSessionCB(static_cast<uint32_t>(id.size()), reinterpret_cast<const uint8_t *>(id.data()),
                                       1, reinterpret_cast<const uint8_t *>("x"), c),
                  0);
        static_cast<wxnetsslSessT *>(c->sessList.head->obj)->lastUse -= age;
    };
    for (int i = 0; i < 50; ++i) addTo(ctx, "old" + std::to_string(i), 4000);
    for (int i = 0; i < 2 * static_cast<int>(WXNETSSL_GC_BATCH); ++i) addTo(ctx, "new" + std::to_string(i), 0);
    for (int i = 0; i < 20; ++i) addTo(other, "far" + std::to_string(i), 4000);
    wxnetsslStartSessionGCFiber();
    Async_KeepGoing(nullptr);
    for (int run = 0; run < 3; ++run) Advance(10);
    EXPECT_EQ(ctx->sessList.count, 2 * WXNETSSL_GC_BATCH);
    EXPECT_EQ(other->sessList.count, 0u);
    EXPECT_EQ(Find("old0"), nullptr);
    EXPECT_NE(Find("new0"), nullptr);
    ASSERT_EQ(g_expired.size(), 70u);
    for (const std::string &id : g_expired) EXPECT_TRUE(id.rfind("old", 0) == 0 || id.rfind("far", 0) == 0) << id;
    // End the collector before the contexts go.
    EndCollector();
    g_HTTPState.portsBegin = g_HTTPState.portsEnd = nullptr;
    wxnetsslDestroyCtx(other);
}

TEST_F(SslSess, CollectorLeavesClientContextsAlone)
{
    wxnetsslCtxT *client = ClientCtx("trust");
    ASSERT_NE(client, nullptr);
    HTTP_PortInfo ports[1];
    memset(static_cast<void *>(ports), 0, sizeof ports);   // a port without SSL
    g_HTTPState.portsBegin = ports;
    g_HTTPState.portsEnd = ports + 1;
    const uint8_t id[] = "cli";
    EXPECT_EQ(wxnetsslAddSessionCB(3, id, 1, id, client), 0);
    for (wxnetLinkT *k = client->sessList.head; k; k = k->next) static_cast<wxnetsslSessT *>(k->obj)->lastUse -= 9999;
    wxnetsslStartSessionGCFiber();
    Async_KeepGoing(nullptr);
    EXPECT_EQ(client->sessList.count, 1u);
    EndCollector();
    wxnetsslDestroyCtx(client);
}

}  // namespace
