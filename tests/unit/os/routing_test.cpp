// Load balancing, wait queues and routing answers over origin tables the
// tests build (origins on loopback), with and without a cluster.
#include "origin_env.h"

namespace {
class Routing : public OriginTest {
protected:
    wxosRouteReqT Req(const char *host = "www.a.com:80", const char *uri = "/a")
    {
        wxosRouteReqT r{};
        r.host = host;
        r.uri = uri;
        r.siteName = "www.a.com";
        r.slot = -1;
        r.postRestoreMember = -1;
        r.wxRouting = -1;
        return r;
    }
    wxosConnInfoT Info()
    {
        wxosConnInfoT ci{};
        ci.server = -1;
        ci.sitePattern = -1;
        ci.recordIndex = -1;
        return ci;
    }
    void Cluster(std::vector<uint32_t> caps, int32_t own)
    {
        wxclInitTable(static_cast<int32_t>(caps.size()), own, caps.data());
        for (size_t i = 0; i < caps.size(); ++i)
            connPool_AddNode(LBFO_numOS + static_cast<int32_t>(i), static_cast<int32_t>(i) == own ? 0 : caps[i]);
    }
};

TEST_F(Routing, EqualFreeRatiosKeepTheFirstInRotation)
{
    ASSERT_EQ(Tables({{1, 4}, {2, 2}}), 0);
    const int32_t both[] = {0, 1};
    const int32_t p = wxosAddSitePattern("www.a.com:80", "", both, 2, 0, 0);
    // 2 of 4 and 1 of 2 free: both at 0.5.
    connPool_TakeCapacity(0);
    connPool_TakeCapacity(0);
    connPool_TakeCapacity(1);
    wxosConnInfoT ci = Info();
    int32_t server = -1;
    sitePatternTab[p].rotationStart = 0;
    EXPECT_EQ(getOS_fmPattern(p, &server, &ci, 1), 1);
    EXPECT_EQ(server, 0);
    EXPECT_EQ(sitePatternTab[p].rotationStart, 1);
    EXPECT_EQ(getOS_fmPattern(p, &server, &ci, 1), 1);
    EXPECT_EQ(server, 1);
    // A strictly better ratio wins wherever it stands.
    connPool_GiveCapacity(1);
    sitePatternTab[p].rotationStart = 0;
    EXPECT_EQ(getOS_fmPattern(p, &server, &ci, 1), 1);
    EXPECT_EQ(server, 1);
    // QUEUESIZE 0: the queue holds as many fetches as the load limits add up to.
    EXPECT_EQ(sitePatternTab[p].queue.limit, 6u);
    EXPECT_EQ(sitePatternTab[wxosAddSitePattern("b:80", "", both, 2, 0, 9)].queue.limit, 9u);
    uint32_t cap = 0, load = 0;
    getPatternCapacityAndLoad(p, &cap, &load);
    EXPECT_EQ(cap, 6u);
    EXPECT_EQ(load, 2u);
}

TEST_F(Routing, FailedOverOriginsOnlyWhenAllowed)
{
    ASSERT_EQ(Tables({{1, 4}, {2, 4}}), 0);
    const int32_t both[] = {0, 1};
    const int32_t p = wxosAddSitePattern("www.a.com:80", "", both, 2, 0, 0);
    LBFO_originServers[0].healthState = wxosHealthFailed;
    LBFO_originServers[1].healthState = wxosHealthFailed;
    wxosConnInfoT ci = Info();
    int32_t server = 9;
    EXPECT_EQ(getOS_fmPattern(p, &server, &ci, 1), 1);
    EXPECT_GE(server, 0);
    EXPECT_EQ(getOS_fmPattern(p, &server, &ci, 0), 0);
    EXPECT_EQ(server, -2);
}

TEST_F(Routing, Answers)
{
    ASSERT_EQ(Tables({{1, 4}}), 0);
    // No patterns at all.
    {
        wxosRouteReqT r = Req();
        wxosConnInfoT ci = Info();
        EXPECT_EQ(os_route(&ci, &r, 1), wxosRcNoOsLive);
        EXPECT_EQ(EventCount(11298), 1);
    }
    const int32_t one[] = {0};
    wxosAddSitePattern("*.a.com:80", "/app", one, 1, 0, 0);
    wxosAddSitePattern("esi.a.com:80", "", one, 1, 2, 0);   // excludes fragment fetches
    wxosAddSitePattern("*.c.com:80", "/img*/big", one, 1, 0, 0);
    struct Case {
        const char *host, *uri;
        int client, markup, expect, server;
    };
    const Case cases[] = {
        {"www.a.com:80", "/app/x", 1, 0, 0, 0},         // pattern, load balanced
        {"WWW.A.COM:80", "/APP", 1, 0, 0, 0},           // case-insensitive host and prefix
        {"www.a.com:80", "/other", 1, 0, 778, -1},      // client fetch without pattern
        {"127.0.0.1:1", "/f", 0, 1, 775, -1},           // markup named a configured origin: dynamic origin
        {"frag.b.com:80", "/f", 0, 1, 778, -1},         // markup named another host: never connected to
        {"127.0.0.1:2", "/f", 0, 1, 778, -1},           // nor another port of an origin's host
        {"frag.b.com:80", "/f", 0, 0, 778, -1},         // fragment host not from markup: never dynamic
        {"esi.a.com:80", "/f", 1, 0, 0, 0},             // client fetch through the ESI-excluding pattern
        {"x.c.com:80", "/img-sets/big/1", 1, 0, 0, 0},   // "*" in the URI prefix stands for any run
        {"x.c.com:80", "/IMG/BIG", 1, 0, 0, 0},          // an empty run, case ignored
        {"x.c.com:80", "/img/small", 1, 0, 778, -1},     // the text after the star must follow
        {"c.com:80", "/img/big", 1, 0, 778, -1},         // the host pattern must match the whole host
        {"x.c.com:8080", "/img/big", 1, 0, 778, -1},     // the port is part of the host text
    };
    for (const Case &c : cases) {
        wxosRouteReqT r = Req(c.host, c.uri);
        r.hostFromMarkup = c.markup;
        wxosConnInfoT ci = Info();
        EXPECT_EQ(os_route(&ci, &r, c.client), c.expect) << c.host << c.uri;
        EXPECT_EQ(ci.server, c.server) << c.host << c.uri;
    }
    EXPECT_EQ(EventCount(11236), 2);
}

// Host texts against the configured origins: the name in any case, the
// port by its number.
TEST_F(Routing, ConfiguredOriginByHostText)
{
    ASSERT_EQ(Tables({{8080, 4}, {9090, 4}}), 0);
    const struct {
        const char *host;
        int32_t want;
    } cases[] = {
        {"127.0.0.1:8080", 0}, {"127.0.0.1:08080", 0}, {"127.0.0.1:9090", 1}, {"127.0.0.1:8081", -1},
        {"127.0.0.1", -1},     {"127.0.0.1:", -1},     {"127.0.0.11:8080", -1}, {"127.0.0.1:8080x", -1},
        {"[127.0.0.1:8080", -1}, {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(wxosFindConfiguredOrigin(c.host), c.want) << c.host;
    EXPECT_EQ(wxosFindConfiguredOrigin(nullptr), -1);
    // A configured name matches in any case.
    origins.clear();
    origins.push_back(std::make_unique<TestOrigin>(8080, 4));
    origins[0]->name = "LocalHost";
    const XMLCfg_OriginServerT *rec = origins[0]->Rec();
    ASSERT_EQ(wxosSetUpTables(1, &rec), 0);
    EXPECT_EQ(wxosFindConfiguredOrigin("localhost:8080"), 0);
    EXPECT_EQ(wxosFindConfiguredOrigin("LOCALHOST:8080"), 0);
    EXPECT_EQ(wxosFindConfiguredOrigin("127.0.0.1:8080"), -1) << "names are compared, not addresses";
}

TEST_F(Routing, OwnerMemberOnlyWhenItCanTakeTheRequest)
{
    ASSERT_EQ(Tables({{1, 8}}), 0);
    const int32_t one[] = {0};
    wxosAddSitePattern("*:80", "", one, 1, 0, 0);
    auto route = [&](int32_t slot, int32_t status = 0) {
        wxosRouteReqT r = Req();
        r.slot = slot;
        r.cacheStatus = status;
        wxosConnInfoT ci = Info();
        EXPECT_EQ(os_route(&ci, &r, 1), 0);
        return ci.server;
    };
    // A one-member cluster never forwards.
    Cluster({10}, 0);
    EXPECT_EQ(route(50), 0);
    // Three members: slot 80 is member 2's.
    Cluster({10, 10, 10}, 0);
    EXPECT_EQ(route(80), LBFO_numOS + 2);
    EXPECT_EQ(EventCount(11223), 1);
    EXPECT_EQ(route(10), 0);                // own slot
    EXPECT_EQ(route(80, 5), 0);             // secured: kept local
    EXPECT_EQ(route(-1), 0);                // no slot: own
    // Owner's pool exhausted: load balanced locally.
    while (connPool_TakeCapacity(LBFO_numOS + 2)) {
    }
    EXPECT_EQ(route(80), 0);
    connPool_GiveCapacity(LBFO_numOS + 2);
    // Owner down: its slots moved, and a stale slot owner is not used.
    ownerSlotVector[80].owner = 2;
    clusterMembersTable[2].state = wxclStateDown;
    EXPECT_EQ(route(80), 0);
    // A POST-restore member index from the request is range-checked.
    clusterMembersTable[2].state = wxclStateUp;
    wxosRouteReqT r = Req();
    r.postRestore = 1;
    r.postRestoreMember = 77;
    r.slot = 10;
    wxosConnInfoT ci = Info();
    EXPECT_EQ(os_route(&ci, &r, 1), 0);
    EXPECT_EQ(ci.server, 0);
}

TEST_F(Routing, BusyOriginsQueueTheFetchUntilAUnitIsReleased)
{
    ASSERT_EQ(Tables({{1, 1}, {2, 1}}), 0);
    const int32_t both[] = {0, 1};
    const int32_t p = wxosAddSitePattern("*:80", "", both, 2, 0, 1);
    connPool_TakeCapacity(0);
    connPool_TakeCapacity(1);
    wxosRouteReqT r1 = Req(), r2 = Req();
    wxosConnInfoT c1 = Info(), c2 = Info();
    int rc1 = -1, rc2 = -1;
    StepFiber f1, f2;
    f1.body = [&](int32_t s) -> int32_t {
        if (s == 0) {
            rc1 = os_route(&c1, &r1, 1);
            return 1;
        }
        return ASYNC_STATE_DONE;
    };
    f2.body = [&](int32_t s) -> int32_t {
        rc2 = os_route(&c2, &r2, 1);
        (void)s;
        return ASYNC_STATE_DONE;
    };
    f1.Start();
    ASSERT_TRUE(DriveUntil([&] { return rc1 != -1; }));
    EXPECT_EQ(rc1, wxosRcQueued);
    EXPECT_EQ(r1.queued, 1);
    // The queue (limit 1) is full: the next fetch is dropped.
    f2.Start();
    ASSERT_TRUE(DriveUntil([&] { return f2.done == 1; }));
    EXPECT_EQ(rc2, wxosRcDropped);
    // A released unit of origin 1 goes to the waiting fetch with its index.
    connPool_GiveCapacity(1);
    patternReqDeque(1);
    ASSERT_TRUE(DriveUntil([&] { return f1.done == 1; }));
    EXPECT_EQ(c1.server, 1);
    EXPECT_EQ(connPool_FreeCapacity(1), 0u);
    EXPECT_TRUE(FiberList_IsEmpty(&sitePatternTab[p].queue.list));
}

TEST_F(Routing, WaitingFetchesGetNoOriginLeftWhenThePatternsLastOriginFails)
{
    ASSERT_EQ(Tables({{1, 1}}), 0);
    const int32_t one[] = {0};
    wxosAddSitePattern("*:80", "", one, 1, 0, 4);
    connPool_TakeCapacity(0);
    wxosRouteReqT r = Req();
    wxosConnInfoT ci = Info();
    int rc = -1;
    StepFiber f;
    f.body = [&](int32_t s) -> int32_t {
        if (s == 0) {
            rc = os_route(&ci, &r, 1);
            return 1;
        }
        return ASYNC_STATE_DONE;
    };
    f.Start();
    ASSERT_TRUE(DriveUntil([&] { return rc != -1; }));
    ASSERT_EQ(rc, wxosRcQueued);
    LBFO_RemoveLiveOS_x(0, 0, wxosHealthConfigOff);
    ASSERT_TRUE(DriveUntil([&] { return f.done == 1; }));
    EXPECT_EQ(ci.server, -3);
    EXPECT_EQ(LBFO_originServers[0].generation, 1);
}
}  // namespace
