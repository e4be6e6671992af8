// The request kinds of the site statistics on a real server: each kind of
// request sent through the proxy to an origin the test starts moves the
// one statistic of its kind (and the compression figures it brings), read
// with the XML protocol's catalogue group query before and after; a fresh
// hit lands in the same rows whether a NetUser thread or the connection's
// fiber answers it.  Then the ownership a request is counted and logged
// with: a single cache owns every document; in a cluster a document is its
// owner's, a request passed on is counted at both members by who owns it,
// and the access log's cluster letter says the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <thread>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", the monitoring user of the statistics queries.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";

using Figures = std::map<std::string, uint64_t>;

// The figures of the one row of the site-aggregated timed group.
Figures SiteFigures(const MarlpostServer &s)
{
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"timedAggSiteStatsX\"/></MQSTATS>";
    CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", query,
                            "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                           30000);
    Figures out;
    const std::string &doc = r.response.body;
    const size_t outer = doc.find("<GROUP NAME=\"timedAggSiteStatsX\"");
    const size_t row = outer == std::string::npos ? outer : doc.find("<GROUP NAME=\"timedAggSiteStatsX\"", outer + 1);
    if (row == std::string::npos) return out;
    const std::string body = doc.substr(row, doc.find("</GROUP>", row) - row);
    for (size_t e = body.find("<ENTRY NAME=\""); e != std::string::npos; e = body.find("<ENTRY NAME=\"", e + 1)) {
        const size_t nb = e + 13, ne = body.find('"', nb);
        const size_t vb = body.find("VALUE=\"", ne), close = body.find('>', ne);
        if (vb == std::string::npos || vb > close) continue;
        out[body.substr(nb, ne - nb)] = std::strtoull(body.c_str() + vb + 7, nullptr, 10);
    }
    return out;
}

// The statistics of the request kinds, each counted once per request of
// its kind, and the two that count every request of a kind.
const char *const kKinds[] = {
    "HttpClientRequest",         "HttpRequest",
    "ServeFreshFromOwnedToClient", "ServeStaleFromOwnedToClient", "SyncOsUpdate",
    "OwnedCacheableMissToClient", "OwnedNonCacheableMissToClient", "ServeFreshFromDemand",
    "ServeStaleFromDemand",      "DemandCacheableMiss",       "DemandNonCacheableMiss",
    "ServeFreshFromOwnedToPeer", "ServeStaleFromOwnedToPeer", "OwnedCacheableMissToPeer",
    "OwnedNonCacheableMissToPeer", "NonCacheableOwnerUnknown", "NetworkErrorApology",
    "SiteBusyApology",           "EsiUncaughtExceptions",     "ServeHitCompressed",
    "ServeMissCompressed",       "ZKVCached",                 "ZKVValidated",
    "ZKVAccessDenied",
};

// What moved from before to after among the request kinds, as
// "name+n" texts in the order of kKinds, and whether bytes were saved.
std::vector<std::string> Moved(const Figures &before, const Figures &after)
{
    std::vector<std::string> out;
    for (const char *k : kKinds) {
        const auto b = before.find(k), a = after.find(k);
        const uint64_t was = b == before.end() ? 0 : b->second, is = a == after.end() ? 0 : a->second;
        if (is != was) out.push_back(std::string(k) + (is > was ? "+" : "-") + std::to_string(is > was ? is - was : was - is));
    }
    return out;
}

uint64_t Figure(const Figures &f, const std::string &name)
{
    const auto it = f.find(name);
    return it == f.end() ? 0 : it->second;
}

// The hits the NetUser threads answered themselves, from the road's own
// statistics group.
uint64_t HitRoadServed(const MarlpostServer &s)
{
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"wxfeHitRoadX\"/></MQSTATS>";
    CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", query,
                            "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                           30000);
    const std::string &doc = r.response.body;
    const size_t row = doc.find("VALUE=\"served on the NetUser thread\"");
    if (row == std::string::npos) return 0;
    const size_t start = doc.rfind("<GROUP", row), end = doc.find("</GROUP>", row);
    const std::string body = doc.substr(start, end - start);
    const std::string mark = "<ENTRY NAME=\"AnswerCount\" VALUE=\"";
    const size_t at = body.find(mark);
    return at == std::string::npos ? 0 : std::strtoull(body.c_str() + at + mark.size(), nullptr, 10);
}

// The origin's answers by path: /private/ private, /missing/ 404, /gz/ a
// compressible page, /drop/ no answer at all, anything else a page kept
// for ten minutes (the caching rules keep /exp/ for no time at all).
OriginResponse Answer(const OriginRequest &q)
{
    OriginResponse a{.body = "page " + q.target};
    if (q.target.rfind("/private/", 0) == 0) return a.Header("Cache-Control", "private");
    if (q.target.rfind("/missing/", 0) == 0) {
        a.status = 404;
        return a;
    }
    if (q.target.rfind("/drop/", 0) == 0) {
        a.drop = true;
        return a;
    }
    if (q.target.rfind("/gz/", 0) == 0) a.body = CompressibleText(6000);
    return a.Header("Content-Type", "text/html");
}

// An answer of a document the origin validates on every request, under
// the version it names.
OriginResponse Versioned(int status, const std::string &body, const std::string &version = "v1 e1")
{
    OriginResponse a{.status = status, .body = body};
    a.Header("Content-Type", "text/plain");
    return a.Header("Surrogate-Control", (status == 200 ? "max-age=600, " : "") + std::string("version=\"") + version + "\"");
}

// The access logs of the tests below carry the cluster letter last.
std::string WithClusterLetter(std::string xml)
{
    const std::string fields = "<XLFFIELD NAME=\"bytes\"/></XLFFORMAT>";
    const size_t at = xml.find(fields);
    if (at != std::string::npos) xml.replace(at, fields.size(), "<XLFFIELD NAME=\"bytes\"/><XLFFIELD NAME=\"x-cluster\"/></XLFFORMAT>");
    return xml;
}

}  // namespace

// Each kind of request, in order (a row may depend on the rows before it),
// and what it moves; every other kind stays as it was.
class RequestKinds : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(HitRoad, RequestKinds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

TEST_P(RequestKinds, EachKindMovesItsOwnStatistic)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/exp/", .expireSecs = 0}, {.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    MarlpostServer s;
    ASSERT_TRUE(StartWithRoad(s, cfg, GetParam())) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    const HeaderList gzip = {{"Accept-Encoding", "gzip"}};

    const struct {
        const char *name;
        std::string method, target;
        HeaderList headers;
        int status;
        const char *letter;               // of the Server annotation
        std::vector<std::string> moved;   // besides the two totals every kind of request moves
        bool saved;                       // the answer went out compressed and saved bytes
        std::vector<OriginResponse> push{};   // the origin's answers to this row, before its handler's
    } rows[] = {
        {"a miss whose answer is stored", "GET", "/page/a", {}, 200, "M", {"OwnedCacheableMissToClient+1"}, false},
        {"its fresh hit", "GET", "/page/a", {}, 200, "H", {"ServeFreshFromOwnedToClient+1"}, false},
        {"a private answer", "GET", "/private/a", {}, 200, "N", {"OwnedNonCacheableMissToClient+1"}, false},
        {"and again", "GET", "/private/a", {}, 200, "N", {"OwnedNonCacheableMissToClient+1"}, false},
        {"a 404 not stored", "GET", "/missing/a", {}, 404, "N", {"OwnedNonCacheableMissToClient+1"}, false},
        // A HEAD is its GET to the store: fetched and stored on a miss,
        // a hit once stored.
        {"a HEAD of nothing stored", "HEAD", "/page/b", {}, 200, "M", {"OwnedCacheableMissToClient+1"}, false},
        {"a HEAD of a page stored", "HEAD", "/page/b", {}, 200, "H", {"ServeFreshFromOwnedToClient+1"}, false},
        {"a compressed miss", "GET", "/gz/a", gzip, 200, "M", {"OwnedCacheableMissToClient+1", "ServeMissCompressed+1"},
         true},
        {"its compressed hit", "GET", "/gz/a", gzip, 200, "H", {"ServeFreshFromOwnedToClient+1", "ServeHitCompressed+1"},
         true},
        {"its hit by a client without gzip", "GET", "/gz/a", {}, 200, "H", {"ServeFreshFromOwnedToClient+1"}, false},
        {"a page stored for no time", "GET", "/exp/a", {}, 200, "M", {"OwnedCacheableMissToClient+1"}, false},
        {"fetched again once expired", "GET", "/exp/a", {}, 200, "G", {"OwnedCacheableMissToClient+1"}, false},
        {"an origin that closes without an answer", "GET", "/drop/a", {}, 502, "N", {"NetworkErrorApology+1"}, false},
        {"the built-in ping page", "GET", "/_tavrin_http_server_marlpost_static_.html", {}, 200, "H", {}, false},
        {"a versioned page stored", "GET", "/ver/a", {}, 200, "MV", {"OwnedCacheableMissToClient+1", "ZKVCached+1"},
         false, {Versioned(200, "one")}},
        {"its copy confirmed by the origin", "GET", "/ver/a", {}, 200, "VH", {"ZKVValidated+1"}, false,
         {Versioned(304, "")}},
        {"its copy refused to this client", "GET", "/ver/a", {}, 403, "VD", {"ZKVAccessDenied+1"}, false,
         {OriginResponse{.status = 403, .body = "denied"}}},
        {"a new version stored", "GET", "/ver/a", {}, 200, "VM", {"OwnedCacheableMissToClient+1", "ZKVCached+1"},
         false, {Versioned(200, "two", "v2 e2")}},
    };
    Figures before = SiteFigures(s);
    ASSERT_TRUE(before.count("HttpClientRequest")) << "no site figures";
    const uint64_t onThreads = HitRoadServed(s);
    uint64_t hits = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (const OriginResponse &r : row.push) origin.Push(r);
        HttpRequest q{.method = row.method, .target = row.target, .host = host};
        q.headers = row.headers;
        const HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), q, 20000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, row.status);
        // The cache's own word for what it did, the annotation's status
        // letter: the row is the kind it says.
        const std::string server = a.Header("Server");
        const size_t open = server.rfind('(');
        EXPECT_EQ(open == std::string::npos ? "" : server.substr(open + 1, server.find_first_of(";)", open) - open - 1),
                  row.letter)
            << server;
        if (row.letter == std::string("H")) hits += 1;
        // The bytes served are counted last of a request's figures: once
        // they moved, all of them have.
        Figures after;
        ASSERT_TRUE(WaitFor([&] {
            after = SiteFigures(s);
            return Figure(after, "BytesWritten") > Figure(before, "BytesWritten");
        }, 20000));
        // A kind of request (ids 2 to 17) moves the totals; a figure a
        // kind brings with it does not by itself.
        std::vector<std::string> want;
        for (const std::string &m : row.moved)
            if (m.find("Compressed") == std::string::npos && m.rfind("ZKV", 0) != 0) want = {"HttpClientRequest+1", "HttpRequest+1"};
        // In the order of the kinds.
        for (const char *k : kKinds)
            for (const std::string &m : row.moved)
                if (m.rfind(std::string(k) + "+", 0) == 0) want.push_back(m);
        EXPECT_EQ(Moved(before, after), want);
        EXPECT_EQ(Figure(after, "BytesSavedWithCompression") > Figure(before, "BytesSavedWithCompression"), row.saved);
        before = after;
    }
    // With the road on, the NetUser threads answered the hits (but the
    // one without gzip of a page stored compressed, whose identity copy
    // the fiber makes), and counted them in the same rows.
    EXPECT_EQ(HitRoadServed(s) - onThreads, GetParam() ? hits - 1 : 0);
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}

// An origin at its load limit with its queue full: the request that finds
// no room gets the busy apology and counts as Site Busy, not by its cache
// decision; those that waited are counted when they end.
TEST(RequestKindsBusy, ARequestDroppedForWantOfOriginRoomCountsAsSiteBusy)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    RefreshGate gate;
    ScriptedOrigin origin;
    origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/held") gate.Await("/held");
        return Answer(q);
    });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    // One connection to the origin, and room for one more request waiting.
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "LOADLIMIT=\"1\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    const Figures before = SiteFigures(s);
    HttpResponse held, queued;
    std::thread first([&] { held = HttpFetch(s.Addr(), s.ClientPort(), {.target = "/held", .host = host}, 60000); });
    ASSERT_TRUE(WaitFor([&] { return origin.RequestCount() == 1; }, 20000));
    std::thread second([&] { queued = HttpFetch(s.Addr(), s.ClientPort(), {.target = "/queued", .host = host}, 60000); });
    // The second waits for the origin's one connection (11221).
    const bool waiting = WaitFor([&] { return CountEvents(s.EventLog(), 11221) == 1; }, 20000);
    const HttpResponse dropped = HttpFetch(s.Addr(), s.ClientPort(), {.target = "/dropped", .host = host}, 20000);
    gate.Release("/held");
    first.join();
    second.join();
    ASSERT_TRUE(waiting) << s.EventLog();
    ASSERT_TRUE(dropped.ok()) << dropped.error;
    EXPECT_EQ(dropped.status, 503);
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(queued.status, 200);
    Figures after;
    EXPECT_TRUE(WaitFor([&] {
        after = SiteFigures(s);
        return Figure(after, "HttpClientRequest") == Figure(before, "HttpClientRequest") + 3;
    }, 20000));
    EXPECT_EQ(Moved(before, after), (std::vector<std::string>{"HttpClientRequest+3", "HttpRequest+3",
                                                               "OwnedCacheableMissToClient+2", "SiteBusyApology+1"}));
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}

// A single cache owns every document: each request's line says "O",
// whether it was looked up or not.
TEST(RequestOwnership, ASingleCacheLogsEveryRequestAsOwned)
{
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &c) { return WithClusterLetter(c.Xml(s.Home())); }))
        << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    const struct {
        const char *method, *target;
    } requests[] = {{"GET", "/page/1"}, {"GET", "/page/1"}, {"GET", "/private/1"}, {"HEAD", "/page/2"}};
    for (const auto &r : requests) {
        const HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), {.method = r.method, .target = r.target, .host = host});
        ASSERT_TRUE(a.ok()) << a.error;
    }
    // The request lines, header lines (#) left out.
    const auto lines = [&] {
        std::vector<std::string> out;
        const std::string log = s.AccessLog();
        for (size_t at = 0; at < log.size();) {
            const size_t eol = log.find('\n', at);
            const std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            if (!line.empty() && line[0] != '#') out.push_back(line);
            at = eol == std::string::npos ? log.size() : eol + 1;
        }
        return out;
    };
    ASSERT_TRUE(WaitFor([&] { return lines().size() >= 4; }, 20000)) << s.AccessLog();
    ASSERT_EQ(lines().size(), 4u) << s.AccessLog();
    for (const std::string &line : lines()) EXPECT_EQ(line.substr(line.rfind('\t') + 1), "O") << line;
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}

// Two members: a document's owner counts it as owned, the other member
// passes the request on and counts it on demand (a noncacheable miss: the
// owner's answer is not stored there); the owner counts what a peer asked
// for as served to a peer.  The access logs say the same: "O"
// at the owner for its own client, "T" for a request passed to the owner
// and "F" at the owner for it, "D" for a request whose owner was never
// learnt.
TEST(RequestOwnership, ClusterMembersCountAndLogTheOwner)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig base = ScenarioCluster::Base(origin.Port(), {{.exp = "/", .expireSecs = 600}});
    base.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    base.verbosity = "TRACE";   // each forward is logged (11223)
    c.Build(2, base, {"member-a", "member-b"});
    c.xml = WithClusterLetter(c.xml);
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());

    // Pages until one is owned by each member: a page member 0 passes on
    // is member 1's.
    std::string mine, theirs;
    for (int i = 0; i < 40 && (mine.empty() || theirs.empty()); ++i) {
        const std::string t = "/page/" + std::to_string(i);
        const size_t forwards = CountEvents(c[0].EventLog(), 11223);
        const Figures before = SiteFigures(c[0]);
        const HttpResponse a = c.Get(0, t);
        ASSERT_TRUE(a.ok()) << a.error;
        ASSERT_EQ(a.status, 200);
        Figures after;
        ASSERT_TRUE(WaitFor([&] {
            after = SiteFigures(c[0]);
            return Figure(after, "BytesWritten") > Figure(before, "BytesWritten");
        }, 20000));
        if (CountEvents(c[0].EventLog(), 11223) > forwards) {
            if (theirs.empty()) theirs = t;
            EXPECT_EQ(Moved(before, after),
                      (std::vector<std::string>{"HttpClientRequest+1", "HttpRequest+1", "DemandNonCacheableMiss+1"}))
                << t;
        } else {
            if (mine.empty()) mine = t;
            EXPECT_EQ(Moved(before, after),
                      (std::vector<std::string>{"HttpClientRequest+1", "HttpRequest+1", "OwnedCacheableMissToClient+1"}))
                << t;
        }
    }
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());

    // The owner of theirs stored it for member 0's request, asked as a
    // peer's: a hit of that document through member 0 is a fresh hit to
    // a peer at the owner.
    const Figures ownerBefore = SiteFigures(c[1]);
    ASSERT_EQ(c.Get(0, theirs).status, 200);
    Figures ownerAfter;
    ASSERT_TRUE(WaitFor([&] {
        ownerAfter = SiteFigures(c[1]);
        return Figure(ownerAfter, "BytesWritten") > Figure(ownerBefore, "BytesWritten");
    }, 20000));
    EXPECT_EQ(Moved(ownerBefore, ownerAfter),
              (std::vector<std::string>{"HttpClientRequest+1", "HttpRequest+1", "ServeFreshFromOwnedToPeer+1"}));
    // Its own client's hit of a document it owns.
    const Figures hitBefore = SiteFigures(c[1]);
    ASSERT_EQ(c.Get(1, theirs).status, 200);
    Figures hitAfter;
    ASSERT_TRUE(WaitFor([&] {
        hitAfter = SiteFigures(c[1]);
        return Figure(hitAfter, "BytesWritten") > Figure(hitBefore, "BytesWritten");
    }, 20000));
    EXPECT_EQ(Moved(hitBefore, hitAfter),
              (std::vector<std::string>{"HttpClientRequest+1", "HttpRequest+1", "ServeFreshFromOwnedToClient+1"}));

    // A HEAD is looked up as its GET: of a page member 0 owns and stored,
    // a hit of its own.
    HttpRequest head{.method = "HEAD", .target = mine, .host = c.host};
    ASSERT_TRUE(c.Send(0, head).ok());

    // The letters of target's lines in member m's log, in order.
    const auto letters = [&](int m, const std::string &t) {
        std::vector<std::string> out;
        const std::string log = c[m].AccessLog();
        for (size_t at = log.find("\t" + t + "\t"); at != std::string::npos; at = log.find("\t" + t + "\t", at + 1)) {
            const size_t eol = log.find('\n', at);
            const std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            out.push_back(line.substr(line.rfind('\t') + 1));
        }
        return out;
    };
    using Letters = std::vector<std::string>;
    ASSERT_TRUE(WaitFor([&] { return letters(0, mine).size() == 2 && letters(1, theirs).size() == 3; }, 20000))
        << c[0].AccessLog() << c[1].AccessLog();
    EXPECT_EQ(letters(0, mine), (Letters{"O", "O"})) << c[0].AccessLog();
    EXPECT_EQ(letters(0, theirs), (Letters{"T", "T"})) << c[0].AccessLog();
    EXPECT_EQ(letters(1, theirs), (Letters{"F", "F", "O"})) << c[1].AccessLog();
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// Popular Requests lists a page under its site's own name and its path as
// asked, once, however the client named the site: by the site's name or
// an alias, in any case, or in an absolute target; the root is "/".
TEST(PopularRequests, APageIsListedOnceUnderItsSitesName)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "localhost", .origins = {"o1"}, .isDefault = true, .aliases = {{"127.0.0.1", 0}}}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string port = std::to_string(s.ClientPort());
    const std::string site = "localhost:" + port, alias = "127.0.0.1:" + port;
    const struct {
        std::string host, target;
    } requests[] = {
        {alias, "/"}, {site, "/"}, {"LOCALHOST:" + port, "/"}, {alias, "http://" + alias + "/"},
        {alias, "/news.html"}, {site, "/news.html"}, {alias, "/private/p"}, {site, "/private/p"},
    };
    for (const auto &r : requests) {
        const HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), {.target = r.target, .host = r.host});
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200) << r.host << " " << r.target;
    }
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"URL_STATS\">"
                              "<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"50\"/></GROUP></MQSTATS>";
    const std::string doc = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary",
                                     query, "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                                    30000)
                                .response.body;
    // Each listed entry as "site path".
    std::multiset<std::string> listed;
    const auto value = [](const std::string &g, const std::string &name) {
        const std::string mark = "<ENTRY NAME=\"" + name + "\" VALUE=\"";
        const size_t at = g.find(mark);
        return at == std::string::npos ? std::string("(none)")
                                       : g.substr(at + mark.size(), g.find('"', at + mark.size()) - at - mark.size());
    };
    for (size_t at = doc.find("<GROUP NAME=\"URL\""); at != std::string::npos; at = doc.find("<GROUP NAME=\"URL\"", at + 1)) {
        const std::string g = doc.substr(at, doc.find("</GROUP>", at) - at);
        listed.insert(value(g, "SITENAME") + " " + value(g, "URI"));
    }
    EXPECT_EQ(listed, (std::multiset<std::string>{site + " /", site + " /news.html", site + " /private/p"})) << doc;
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}

namespace {
std::string AskStats(const MarlpostServer &s, const std::string &groups)
{
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\">" + groups + "</MQSTATS>";
    return RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", query,
                    "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                   30000)
        .response.body;
}
}  // namespace

// The URL statistics list the stored pages, as many as the cache holds:
// a page an invalidation removed at once leaves the document, object and
// size counts, and comes back into them when it is fetched again; the
// statistics pages say the same as the XML protocol.
TEST(PopularRequests, APageInvalidatedAndFetchedAgainIsCountedAndListed)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    origin.SetHandler(Answer);
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash +
                      "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    const std::string stats = "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort());
    using Paths = std::set<std::string>;
    const struct {
        const char *step;
        const char *target;   // a request's, or null
        const char *letter;   // its annotation
        std::vector<std::string> invalidated;
        Paths stored;         // the pages held (each body is "page " and its path)
    } steps[] = {
        {"a miss stored", "/page/a", "M", {}, {"/page/a"}},
        {"another", "/page/b", "M", {}, {"/page/a", "/page/b"}},
        {"a hit", "/page/a", "H", {}, {"/page/a", "/page/b"}},
        {"the first removed", nullptr, "", {"/page/a"}, {"/page/b"}},
        {"fetched again", "/page/a", "G", {}, {"/page/a", "/page/b"}},
        {"and hit", "/page/a", "H", {}, {"/page/a", "/page/b"}},
        {"both removed", nullptr, "", {"/page/a", "/page/b"}, {}},
        {"the second fetched again", "/page/b", "G", {}, {"/page/b"}},
        {"the first too", "/page/a", "G", {}, {"/page/a", "/page/b"}},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        if (st.target) {
            const HttpResponse a = HttpFetch(s.Addr(), s.ClientPort(), {.target = st.target, .host = host}, 20000);
            ASSERT_TRUE(a.ok()) << a.error;
            const std::string server = a.Header("Server");
            EXPECT_NE(server.find(std::string("(") + st.letter + ";"), std::string::npos) << server;
        }
        for (const std::string &path : st.invalidated) ASSERT_EQ(InvalidatePage(s, host, path), 200) << path;
        uint64_t bytes = 0;
        for (const std::string &p : st.stored) bytes += 5 + p.size();
        const std::string doc = AskStats(s, "<GROUP NAME=\"nontimedAggSiteStatsX\"/><GROUP NAME=\"URL_STATS\">"
                                            "<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"50\"/></GROUP>");
        const auto value = [](const std::string &text, const std::string &name) {
            const std::string mark = "<ENTRY NAME=\"" + name + "\" VALUE=\"";
            const size_t at = text.find(mark);
            return at == std::string::npos ? std::string("(none)")
                                           : text.substr(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
        };
        const std::string counts = std::to_string(st.stored.size());
        EXPECT_EQ(value(doc, "CacheAllObjCount"), counts) << doc;
        EXPECT_EQ(value(doc, "CacheAllDocCount"), counts) << doc;
        EXPECT_EQ(value(doc, "CacheSimpleDocCount"), counts) << doc;
        EXPECT_EQ(value(doc, "CacheSize"), std::to_string(bytes)) << doc;
        Paths listed;
        for (size_t at = doc.find("<GROUP NAME=\"URL\""); at != std::string::npos; at = doc.find("<GROUP NAME=\"URL\"", at + 1))
            listed.insert(value(doc.substr(at, doc.find("</GROUP>", at) - at), "URI"));
        EXPECT_EQ(listed, st.stored) << doc;

        // The site-aggregated page's figures under their titles, and the
        // popular requests page's paths.
        const std::string agg = RunCurl({"--max-time", "20", "-u", kAdmin, stats + "/stats_mgr11"}, 30000).response.body;
        std::vector<std::string> titles, cells;
        for (size_t at = agg.find("<TH>"); at != std::string::npos; at = agg.find("<TH>", at + 1))
            titles.push_back(agg.substr(at + 4, agg.find("</TH>", at) - at - 4));
        for (size_t at = agg.find("<TD ALIGN=RIGHT>"); at != std::string::npos; at = agg.find("<TD ALIGN=RIGHT>", at + 1))
            cells.push_back(agg.substr(at + 16, agg.find("</TD>", at) - at - 16));
        std::map<std::string, std::string> page;
        for (size_t i = 0; i + 1 < titles.size() && i < cells.size(); ++i) page[titles[i + 1]] = cells[i];
        EXPECT_EQ(page["Total Cached Objects Count"], counts) << agg;
        EXPECT_EQ(page["Cache All Non-Empty Docs Count"], counts) << agg;
        EXPECT_EQ(page["Total Cache Size"], std::to_string(bytes)) << agg;
        // The popular requests page also lists the preseeded ping page and
        // pages past their time: the stored pages are those it calls
        // cached.
        const std::string popular = RunCurl({"--max-time", "20", "-u", kAdmin, stats + "/stats_mgr23"}, 30000).response.body;
        Paths shown;
        for (size_t at = popular.find("<TR><TD>"); at != std::string::npos; at = popular.find("<TR><TD>", at + 1)) {
            const std::string row = popular.substr(at, popular.find("</TR>", at) - at);
            for (const char *p : {"/page/a", "/page/b"})
                if (row.find(std::string("<TD>") + p + "</TD>") != std::string::npos &&
                    row.find("<TD>YES</TD>") != std::string::npos)
                    shown.insert(p);
        }
        EXPECT_EQ(shown, st.stored) << popular;
    }
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}
