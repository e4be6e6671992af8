// The serve decision of a thread other than the MainService thread, over
// the document it pinned and the list it holds, against the fiber's
// decision over the same document at the same tick: documents stored from
// responses with max-age, Expires, the Last-Modified heuristic, no-cache,
// must-revalidate, Vary and a caching rule's stale window, each judged at
// every tick where its answer can change.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cache/wxca_dec.h"
#include "cache_env.h"
#include "config/xmlcfg.h"
#include "heuristics/heuristics.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"

namespace {
constexpr int64_t kStart = 1700000000;   // the server's start second
constexpr int64_t kNow = kStart + 500;   // the wall clock at the receipt
constexpr int64_t kReceive = 5000;       // the receipt's tick (10 a second)

int64_t FixedNow(void) { return kNow; }

std::string HttpDate(int64_t second)
{
    time_t t = static_cast<time_t>(second);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

struct Clock {
    int64_t tick = static_cast<int64_t>(statistics_timerCount.load());
    uint32_t tps = statistics_timerIntervalsPerSecond;
    int64_t start = statistics_startTimestamp.load();
    int64_t (*now)(void) = wxpoNowSecond;
    wxpoDecSettingsT settings = wxpoDecSettings;
    Clock()
    {
        statistics_timerIntervalsPerSecond = 10;
        statistics_startTimestamp.store(kStart);
        wxpoNowSecond = FixedNow;
    }
    ~Clock()
    {
        SetTick(tick);
        statistics_timerIntervalsPerSecond = tps;
        statistics_startTimestamp.store(start);
        wxpoNowSecond = now;
        wxpoDecSettings = settings;
    }
};

struct ReaderDecision : ::testing::Test {
    XMLCfg_SecurityT security{};
    XMLCfg_SecurityT *savedSecurity = nullptr;
    wxmmCtx *ctx = nullptr;
    void SetUp() override
    {
        static bool once = false;
        if (!once) {
            wxhthdrInitDscByLenTab();
            wxbrBrigadeStartup();
            if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
            once = true;
        }
        savedSecurity = globalCfg.security;
        security.maxSingleHeaderSize = 4096;
        security.maxTotalHeaderSize = 16384;
        globalCfg.security = &security;
        ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    }
    void TearDown() override
    {
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        globalCfg.security = savedSecurity;
    }
    // A list whose ticks the response's headers give under the rule, as
    // the population sets them.
    wxcaDocBufListT *ListOf(const std::string &headers, const XMLCfg_CacheabilityRuleT *rule = nullptr)
    {
        wxhtresT *r = wxhtresNew(ctx);
        const std::string t = "HTTP/1.1 200 OK\r\nDate: " + HttpDate(kNow) + "\r\n" + headers + "\r\n";
        EXPECT_EQ(wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, t.data(), static_cast<uint32_t>(t.size())), 0) << headers;
        wxpoExpiryInfoT info;
        memset(&info, 0, sizeof info);
        (void)CheckSCAndXOEExpiration(r, &info);
        wxcaDocBufListT *l = NewList(100);
        wxpoDocTimesT times;
        wxpoCalculateAndSetDocTimestamps(l, r, rule, &info, kReceive, 0, &times);
        return l;
    }
};

// A stored, filled record of the key with the list linked.
wxcaDocT *Store(TestKey &k, uint32_t keyType, wxcaDocBufListT *l, uint32_t secured = 0)
{
    wxcaInsertParamsT p = Params();
    p.bNeedsSecurityValidation = secured;
    wxcaDocT *d = nullptr;
    EXPECT_EQ(wxcaInsertDocument(&k, keyType, &p, &d), 0);
    if (!d) return nullptr;
    EXPECT_EQ(wxcaLinkBufferList(d, nullptr, l), 0);
    Cache_EndRecordingInvs(d);
    wxcaReleaseUpdate(d, wxcaFillNewBody);
    return d;
}

void Remove(wxcaDocT *d)
{
    const uint64_t b = wxcakeyHashBasicKey(&d->key) % wxcaGetNumHashBuckets();
    Cache_Delete_Bucket_x(d, nullptr, wxcaGetBucketHead(b));
}

// The reader's decision, taken on a thread of its own over the list it
// holds; the document is pinned by the caller.
HeuristicsDecisionT OnAnotherThread(wxcaDocT *doc)
{
    HeuristicsDecisionT d = HeuristicsBadSettings;
    std::thread([&] {
        wxcaDocBufListT *held = nullptr;
        const int rc = wxcaReaderHoldList(doc, &held);
        EXPECT_NE(rc, wxcaLookupBusy);
        d = Heuristics_ReaderDecision(doc, held);
        if (held) (void)Cache_ReleaseDocumentBufferList(held);
    }).join();
    return d;
}

// Every tick from the receipt on where a list's answer can change, and
// one on each side.
std::vector<int64_t> TicksOf(const wxcaDocBufListT *l)
{
    std::vector<int64_t> ticks = {kReceive, kReceive + 1};
    for (int64_t t : {l->expirationTimestamp.load(), l->removalTimestamp.load()}) {
        if (t >= wxcaNever) continue;
        for (int64_t d : {-1, 0, 1})
            if (t + d >= kReceive) ticks.push_back(t + d);
    }
    const int64_t e = l->expirationTimestamp.load(), r = l->removalTimestamp.load();
    if (r < wxcaNever && r > e + 1) ticks.push_back((e + r) / 2);
    ticks.push_back(kReceive + 36000 * 10);
    return ticks;
}

const char *Name(HeuristicsDecisionT d)
{
    switch (d) {
    case HeuristicsFresh: return "fresh";
    case HeuristicsServeStale: return "serve stale";
    case HeuristicsRefresh: return "refresh";
    case HeuristicsExpired: return "expired";
    case HeuristicsMiss: return "miss";
    case HeuristicsValidate: return "validate";
    default: return "other";
    }
}

TEST_F(ReaderDecision, EveryStoredResponseIsJudgedAsTheFiberJudgesIt)
{
    Clock clock;
    wxpoDecSettings.lmFactor = 0.1;
    XMLCfg_ExpirationRuleT entry = {nullptr, 1, 60, 120};
    XMLCfg_CacheabilityRuleT rule;
    memset(&rule, 0, sizeof rule);
    rule.cache = 1;
    rule.expiration = &entry;
    struct Row {
        const char *what;
        std::string headers;
        const XMLCfg_CacheabilityRuleT *rule;
        HeuristicsDecisionT atReceipt, aDayLater;
        int64_t freshUntil;   // the last fresh tick, -1 none
    } rows[] = {
        {"max-age", "Cache-Control: max-age=60\r\n", nullptr, HeuristicsFresh, HeuristicsExpired, kReceive + 599},
        {"s-maxage over max-age", "Cache-Control: max-age=5, s-maxage=30\r\n", nullptr, HeuristicsFresh,
         HeuristicsExpired, kReceive + 299},
        {"Age counted against max-age", "Cache-Control: max-age=60\r\nAge: 20\r\n", nullptr, HeuristicsFresh,
         HeuristicsExpired, kReceive + 399},
        {"Expires", "Expires: " + HttpDate(kNow + 120) + "\r\n", nullptr, HeuristicsFresh, HeuristicsExpired,
         kReceive + 1199},
        {"Expires in the past", "Expires: " + HttpDate(kNow - 10) + "\r\n", nullptr, HeuristicsExpired,
         HeuristicsExpired, -1},
        {"Last-Modified heuristic", "Last-Modified: " + HttpDate(kNow - 1000) + "\r\n", nullptr, HeuristicsFresh,
         HeuristicsExpired, kReceive + 999},
        {"no-cache", "Cache-Control: no-cache\r\n", nullptr, HeuristicsExpired, HeuristicsExpired, -1},
        {"must-revalidate", "Cache-Control: max-age=30, must-revalidate\r\n", nullptr, HeuristicsFresh,
         HeuristicsExpired, kReceive + 299},
        {"nothing to go by", "", nullptr, HeuristicsExpired, HeuristicsExpired, -1},
        {"a rule's stale window", "Cache-Control: max-age=5\r\n", &rule, HeuristicsFresh, HeuristicsExpired,
         kReceive + 600},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetTick(kReceive);
        TestKey k("judge", "/row" + std::to_string(n++));
        wxcaDocBufListT *l = ListOf(row.headers, row.rule);
        wxcaDocT *doc = Store(k, wxpoKeyPlain, l);
        ASSERT_NE(doc, nullptr);
        wxcaDocT *pinned = nullptr;
        ASSERT_EQ(wxcaReaderLookupWithBasicKey(&k, &pinned), wxcaLookupFound);
        ASSERT_EQ(pinned, doc);
        int64_t lastFresh = -1;
        for (int64_t t : TicksOf(l)) {
            SetTick(t);
            const HeuristicsDecisionT fiber = Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1);
            EXPECT_STREQ(Name(OnAnotherThread(doc)), Name(fiber)) << "tick " << t;
            EXPECT_DOUBLE_EQ(Heuristics_ReaderValidity(doc, l),
                             Heuristics_CalculateValidity(doc, doc->pDocVersionList, -1, -1))
                << "tick " << t;
            if (fiber == HeuristicsFresh && t > lastFresh) lastFresh = t;
        }
        SetTick(kReceive);
        EXPECT_STREQ(Name(OnAnotherThread(doc)), Name(row.atReceipt));
        SetTick(kReceive + 864000);
        EXPECT_STREQ(Name(OnAnotherThread(doc)), Name(row.aDayLater));
        EXPECT_EQ(lastFresh, row.freshUntil);
        wxcaUnpinDocument(pinned);
        Remove(doc);
    }
}

TEST_F(ReaderDecision, TheStaleWindowIsTheFibersToWeigh)
{
    // Between expiration and removal the fiber serves the stale copy or
    // refreshes it by the origins' load; without a site pattern it always
    // refreshes, and the reader, which never reads the load, says so too.
    Clock clock;
    XMLCfg_ExpirationRuleT entry = {nullptr, 1, 60, 120};
    XMLCfg_CacheabilityRuleT rule;
    memset(&rule, 0, sizeof rule);
    rule.cache = 1;
    rule.expiration = &entry;
    SetTick(kReceive);
    TestKey k("judge", "/window");
    wxcaDocT *doc = Store(k, wxpoKeyPlain, ListOf("", &rule));
    ASSERT_NE(doc, nullptr);
    const wxcaDocBufListT *l = doc->pDocVersionList->pDocBufferList;
    ASSERT_EQ(l->expirationTimestamp.load(), kReceive + 600);
    ASSERT_EQ(l->removalTimestamp.load(), kReceive + 1800);
    // Fresh up to and with the expiration tick.
    SetTick(kReceive + 600);
    EXPECT_EQ(OnAnotherThread(doc), HeuristicsFresh);
    for (int64_t t : {kReceive + 601, kReceive + 1200, kReceive + 1799}) {
        SetTick(t);
        EXPECT_EQ(Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1), HeuristicsRefresh) << t;
        EXPECT_EQ(OnAnotherThread(doc), HeuristicsRefresh) << t;
        EXPECT_DOUBLE_EQ(Heuristics_ReaderValidity(doc, l),
                         Heuristics_CalculateValidity(doc, doc->pDocVersionList, -1, -1));
    }
    SetTick(kReceive + 1800);
    EXPECT_EQ(OnAnotherThread(doc), HeuristicsExpired);
    Remove(doc);
}

TEST_F(ReaderDecision, StateOfTheDocumentDecidesFirstOnBothRoads)
{
    Clock clock;
    SetTick(kReceive);
    // Vary: the basic key finds the master, whose variant's key the
    // reader cannot form; the variant itself is judged alike.
    TestKey variant("judge", "/vary", "GET", "", "lang=de");
    wxcaDocT *v = Store(variant, wxpoKeyVariant, ListOf("Cache-Control: max-age=60\r\nVary: Accept-Language\r\n"));
    ASSERT_NE(v, nullptr);
    wxcaDocT *got = nullptr;
    EXPECT_EQ(wxcaReaderLookupWithBasicKey(&variant, &got), wxcaLookupFullMaster);
    EXPECT_EQ(got, nullptr);
    wxcaPinDocument(v);
    EXPECT_EQ(Heuristics_MakeDecision(v, v->pDocVersionList, -1, -1), HeuristicsFresh);
    EXPECT_EQ(OnAnotherThread(v), HeuristicsFresh);
    SetTick(kReceive + 600);
    EXPECT_EQ(Heuristics_MakeDecision(v, v->pDocVersionList, -1, -1), HeuristicsExpired);
    EXPECT_EQ(OnAnotherThread(v), HeuristicsExpired);
    wxcaUnpinDocument(v);
    SetTick(kReceive);

    // Secured: validated with the origin on either road.
    TestKey sec("judge", "/secured");
    wxcaDocT *s = Store(sec, wxpoKeyPlain, ListOf("Cache-Control: max-age=60\r\n"), 1);
    ASSERT_EQ(wxcaReaderLookupWithBasicKey(&sec, &got), wxcaLookupFound);
    EXPECT_EQ(Heuristics_MakeDecision(s, s->pDocVersionList, -1, -1), HeuristicsValidate);
    EXPECT_EQ(OnAnotherThread(s), HeuristicsValidate);
    wxcaUnpinDocument(got);

    // Made obsolete while a reader holds it: a miss on both roads, and the
    // reader's validity is gone.
    TestKey gone("judge", "/obsolete");
    wxcaDocT *o = Store(gone, wxpoKeyPlain, ListOf("Cache-Control: max-age=60\r\n"));
    ASSERT_EQ(wxcaReaderLookupWithBasicKey(&gone, &got), wxcaLookupFound);
    wxcaDocBufListT *held = nullptr;
    ASSERT_EQ(wxcaReaderHoldList(o, &held), wxcaLookupFound);
    EXPECT_EQ(Heuristics_ReaderDecision(o, held), HeuristicsFresh);
    wxcaObsoleteDocumentHeader(o);
    EXPECT_EQ(Heuristics_MakeDecision(o, o->pDocVersionList, -1, -1), HeuristicsMiss);
    EXPECT_EQ(Heuristics_ReaderDecision(o, held), HeuristicsMiss);
    EXPECT_EQ(Heuristics_ReaderValidity(o, held), 0.0);
    (void)Cache_ReleaseDocumentBufferList(held);
    wxcaUnpinDocument(got);

    // No list held: nothing to serve.
    TestKey none("judge", "/nolist");
    wxcaDocT *e = Store(none, wxpoKeyPlain, ListOf("Cache-Control: max-age=60\r\n"));
    EXPECT_EQ(Heuristics_ReaderDecision(e, nullptr), HeuristicsExpired);

    Remove(e);
    Remove(o);
    Remove(s);
    wxcaObsoleteMasterSlaveChain(v);
}
}  // namespace
