// Serve decisions by validity and popularity over documents in the store,
// with the origin load taken from a real origin table and connection pool.
#include <gtest/gtest.h>

#include <string>

#include "backend/wxbe.h"
#include "cache_env.h"
#include "config/xmlcfg.h"
#include "heuristics/heuristics.h"
#include "os/wxos.h"

namespace {
// A document with one version whose list has the given ticks (response
// tick B) and the version's popularity; filled and released.
struct Doc {
    TestKey   key;
    wxcaDocT *doc = nullptr;
    Doc(const std::string &uri, int64_t exp, int64_t rem, int64_t base = 0, uint32_t popularity = 0,
        int32_t pattern = -1)
        : key("dec", uri)
    {
        wxcaInsertParamsT p = Params();
        p.sitePatternIndex = pattern;
        EXPECT_EQ(wxcaInsertDocument(&key, wxpoKeyPlain, &p, &doc), 0);
        wxcaDocBufListT *l = NewList(100, exp, rem);
        l->responseTimestamp = base;
        EXPECT_EQ(wxcaLinkBufferList(doc, nullptr, l), 0);
        doc->pDocVersionList->popularity = popularity;
        Cache_EndRecordingInvs(doc);
        wxcaReleaseUpdate(doc, wxcaFillNewBody);
    }
    ~Doc()
    {
        const int64_t b = static_cast<int64_t>(wxcakeyHashBasicKey(&key) % wxcaGetNumHashBuckets());
        Cache_Delete_Bucket_x(doc, nullptr, wxcaGetBucketHead(static_cast<uint64_t>(b)));
    }
    HeuristicsDecisionT Decide(int64_t refExp = -1, int64_t refRem = -1)
    {
        return Heuristics_MakeDecision(doc, doc->pDocVersionList, refExp, refRem);
    }
    double Validity(int64_t refExp = -1, int64_t refRem = -1)
    {
        return Heuristics_CalculateValidity(doc, doc->pDocVersionList, refExp, refRem);
    }
};

// One origin server on loopback with a pool of the given capacity, one
// site pattern over it; returns the pattern.
int32_t OnePattern(uint32_t capacity, uint32_t inUse)
{
    static XMLCfg_OriginServerT rec{};
    static char name[] = "127.0.0.1", port[] = "9", ping[] = "/ping";
    rec.name = name;
    rec.portText = port;
    rec.pingUrl = ping;
    rec.port = 9;
    rec.loadLimit = capacity;
    rec.numRetry = 1;
    rec.osStateOn = 1;
    const XMLCfg_OriginServerT *recs[] = {&rec};
    connPool_Init(4);
    EXPECT_EQ(wxosSetUpTables(1, recs), 0);
    const int32_t origins[] = {0};
    const int32_t p = wxosAddSitePattern("dec:80", "", origins, 1, 0, 0);
    for (uint32_t i = 0; i < inUse; ++i) connPool_TakeCapacity(0);
    return p;
}

TEST(ServeDecision, ExpirationEqualToRemovalIsFreshUntilRemoval)
{
    SetTick(1000);
    Doc d("/eq", 2000, 2000);
    EXPECT_EQ(d.Decide(), HeuristicsFresh);
    SetTick(1999);
    EXPECT_EQ(d.Decide(), HeuristicsFresh);
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, d.doc->pDocVersionList), 0);
    SetTick(2000);
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, d.doc->pDocVersionList), 1);
    EXPECT_EQ(d.Validity(), 0.0);
    EXPECT_EQ(d.Decide(), HeuristicsExpired);
}

TEST(ServeDecision, ValidityFallsInAStraightLine)
{
    Doc d("/line", 1000, 2000);
    struct {
        int64_t tick;
        double  validity;
    } rows[] = {{900, 10}, {1000, 10}, {1250, 7.5}, {1500, 5}, {1900, 1}, {2000, 0}};
    for (auto &r : rows) {
        SetTick(r.tick);
        EXPECT_DOUBLE_EQ(d.Validity(), r.validity) << r.tick;
    }
}

TEST(ServeDecision, StaleCopiesByLoadAndPopularity)
{
    // Capacity 10 with 4 in use: threshold 6; propensity = validity / (popularity * 0.1 + 1).
    const int32_t p = OnePattern(10, 4);
    uint32_t cap = 0, load = 0;
    getPatternCapacityAndLoad(p, &cap, &load);
    ASSERT_EQ(cap, 10u);
    ASSERT_EQ(load, 4u);
    struct {
        uint32_t popularity;
        double   validity;
        int      stale;
    } rows[] = {{0, 7, 1}, {0, 5, 0}, {10, 7, 0}, {0, 6, 0}, {0, 6.1, 1}};
    for (auto &r : rows)
        EXPECT_EQ(ShouldServeStale(p, r.popularity, r.validity), r.stale) << r.popularity << " " << r.validity;
    // Through the decision: exp 1000, rem 2000, tick 1300 gives validity 7.
    SetTick(1300);
    Doc unpopular("/stale0", 1000, 2000, 0, 0, p), popular("/stale10", 1000, 2000, 0, 10, p);
    EXPECT_DOUBLE_EQ(unpopular.Validity(), 7);
    EXPECT_EQ(unpopular.Decide(), HeuristicsServeStale);
    EXPECT_EQ(popular.Decide(), HeuristicsRefresh);
    SetTick(1500);
    EXPECT_EQ(unpopular.Decide(), HeuristicsRefresh);
    // A document without a site pattern is never served stale.
    Doc none("/nopattern", 1000, 2000);
    SetTick(1050);
    EXPECT_EQ(none.Decide(), HeuristicsRefresh);
    EXPECT_EQ(ShouldServeStale(-1, 0, 9.99), 0);
}

TEST(ServeDecision, BusyOrDownOriginsServeEveryStaleCopy)
{
    const int32_t busy = OnePattern(3, 3);
    EXPECT_EQ(ShouldServeStale(busy, 1000, 0.01), 1);
    const int32_t down = OnePattern(5, 0);
    LBFO_originServers[0].healthState = wxosHealthFailed;
    uint32_t cap = 9, load = 9;
    getPatternCapacityAndLoad(down, &cap, &load);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(ShouldServeStale(down, 1000, 0.01), 1);
}

TEST(ServeDecision, StateOfTheDocumentDecidesFirst)
{
    SetTick(1000);
    {
        // Secure view: validation whatever the times.
        Doc d("/secure", 0, 1);
        d.doc->bNeedsSecurityValidation = 1;
        EXPECT_EQ(d.Decide(), HeuristicsValidate);
        d.doc->bNeedsSecurityValidation = 0;
        d.doc->bNeedsVersionValidation = 1;
        EXPECT_EQ(d.Decide(), HeuristicsValidate);
        d.doc->bNeedsVersionValidation = 0;
    }
    {
        Doc d("/obsolete", wxcaNever, wxcaNever);
        EXPECT_EQ(d.Decide(), HeuristicsFresh);
        EXPECT_EQ(Heuristics_MakeDecision(d.doc, nullptr, -1, -1), HeuristicsExpired);
        d.doc->bDocObsolete = 1;
        EXPECT_EQ(d.Decide(), HeuristicsMiss);
        EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, d.doc->pDocVersionList), 1);
    }
    {
        TestKey k("dec", "/m", "GET", "", ";v=1;");
        wxcaInsertParamsT p = Params();
        wxcaDocT *slave = nullptr;
        ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyVariant, &p, &slave), 0);
        EXPECT_EQ(Heuristics_MakeDecision(slave->pMasterDocument, nullptr, -1, -1), HeuristicsMiss);
        wxcaReleaseUpdate(slave, wxcaFillFailed);
        Cache_EndRecordingInvs(slave);
    }
}

TEST(ServeDecision, PreseededDocumentsAreNeverGarbage)
{
    SetTick(5000);
    Doc d("/ping", 10, 20);
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, d.doc->pDocVersionList), 1);
    d.doc->docSource = wxcaDocSourcePing;
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, d.doc->pDocVersionList), 0);
    EXPECT_EQ(d.Decide(), HeuristicsFresh);
    d.doc->docSource = wxcaDocSourceFetched;
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, nullptr), 1);
}

TEST(ServeDecision, ReferenceTTLsOfAnIncludingPage)
{
    // Response tick 100, own removal at 200; 10 ticks a second.
    statistics_timerIntervalsPerSecond = 10;
    Doc d("/frag", 150, 200, 100);
    SetTick(250);
    struct {
        int64_t refExp, refRem;
        int     garbage;
    } rows[] = {{-1, -1, 1}, {5, 10, 1}, {10, 20, 0}, {0, 0x7fffffff, 0}, {30, 30, 0}};
    for (auto &r : rows)
        EXPECT_EQ(wxcaIsDocVersionGarbageByReferenceTTLs(d.doc, d.doc->pDocVersionList, r.refExp, r.refRem), r.garbage)
            << r.refExp << "+" << r.refRem;
    // Reference expiration 20 s (tick 300) not reached: fresh.
    EXPECT_EQ(d.Validity(20, 40), 10.0);
    // Expiration 10 s (tick 200), removal 20 s (tick 300): halfway at 250.
    EXPECT_DOUBLE_EQ(d.Validity(10, 20), 5.0);
    EXPECT_EQ(d.Validity(0x7fffffff, 0x7fffffff), 10.0);
    // The decision raises the document's reference maxima.
    EXPECT_EQ(d.doc->maxRefExpTTL, -1);
    EXPECT_EQ(d.Decide(10, 20), HeuristicsRefresh);
    EXPECT_EQ(d.doc->maxRefExpTTL, 10);
    EXPECT_EQ(d.doc->maxRefTotalTTL, 20);
    Cache_IncreaseMaxReferenceTTLs(d.doc, 5, 30);
    EXPECT_EQ(d.doc->maxRefExpTTL, 10);
    EXPECT_EQ(d.doc->maxRefTotalTTL, 30);
    Cache_IncreaseMaxReferenceTTLs(d.doc, -1, -1);
    EXPECT_EQ(d.doc->maxRefTotalTTL, 30);
}

// A copy the origin had kept longer than this server has run has its
// response tick before tick 0; reference TTLs still count from there.
TEST(ServeDecision, ReferenceTTLsFromAResponseTickBeforeTheStart)
{
    statistics_timerIntervalsPerSecond = 10;
    Doc d("/older", 100, 200, -1000);
    SetTick(150);
    // Reference expiration at tick -500, removal at -400: the copy's own
    // times decide, halfway between them at 150.
    EXPECT_EQ(wxcaIsDocVersionGarbageByReferenceTTLs(d.doc, d.doc->pDocVersionList, 50, 60), 0);
    EXPECT_DOUBLE_EQ(d.Validity(50, 60), 5.0);
    // Reference expiration at tick 200 not reached: fresh.
    EXPECT_EQ(d.Validity(120, 130), 10.0);
}

TEST(ServeDecision, AVersionTheDocumentNoLongerHasIsGarbage)
{
    SetTick(10);
    Doc d("/copy", wxcaNever, wxcaNever);
    wxtx name{2, const_cast<char *>("v1")};
    wxcaVerT *copy = wxcaverListCopy(d.doc->pDocVersionList);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, copy), 0);
    copy->name = name;   // a named version the document does not hold
    EXPECT_EQ(wxcaIsDocVersionGarbageByObjectTTLs(d.doc, copy), 1);
    copy->name = WXTX_NULL;
    wxcaverReleaseAllVersions(copy);
}

// The settings' start-up checks.
TEST(ServeDecision, StartUpRefusesSettingsOutOfRange)
{
    XMLCfg_HeuristicsT h{};
    XMLCfg_InternalT in{};
    XMLCfg_InternalT *saved = globalCfg.internal;
    in.heuristics = &h;
    globalCfg.internal = &in;
    struct {
        int32_t     age;
        double      lm;
        int         result;
        const char *message;
    } rows[] = {{86400, 0.0, 0, nullptr},
                {21474836, 0.1, 0, nullptr},
                {21474837, 0.0, HeuristicsBadSettings, " 11607]"},
                {-1, 0.0, HeuristicsBadSettings, " 11607]"},
                {0, -0.5, HeuristicsBadSettings, " 11608]"}};
    for (auto &r : rows) {
        h.expirationAge = r.age;
        h.lmFactor = r.lm;
        const size_t before = Events().size();
        EXPECT_EQ(Heuristics_Init(), r.result) << r.age;
        if (r.message) {
            EXPECT_NE(Events().substr(before).find(r.message), std::string::npos) << Events();
        }
    }
    globalCfg.internal = saved;
    EXPECT_EQ(Heuristics_Init(), 0);
    EXPECT_EQ(heuristics_expirationAge, 86400);
}
}  // namespace
