// The counts of a real server's catalogue groups after traffic through the
// proxy, read with the XML protocol's catalogue group query on the
// statistics port: the client port's connection row, the fiber engine,
// the per-thread and per-thread-type copies, the memory manager's usage
// rows, the site's cache counts, the origin's requests, the origin HTTP
// status rows, the origin pool and the event log's severities.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";

// One row of a group answer: its entries by name.
using Row = std::map<std::string, std::string>;

// The rows of group name in an answer: the GROUP elements of that name
// inside the outer one, each with its ENTRY NAME/VALUE pairs.
std::vector<Row> Rows(const std::string &doc, const std::string &name)
{
    std::vector<Row> out;
    const std::string open = "<GROUP NAME=\"" + name + "\"";
    const size_t outer = doc.find(open);
    if (outer == std::string::npos) return out;
    for (size_t at = doc.find(open, outer + 1); at != std::string::npos; at = doc.find(open, at + 1)) {
        const size_t end = doc.find("</GROUP>", at);
        const std::string body = doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
        Row r;
        for (size_t e = body.find("<ENTRY NAME=\""); e != std::string::npos; e = body.find("<ENTRY NAME=\"", e + 1)) {
            const size_t nb = e + 13, ne = body.find('"', nb);
            const std::string key = body.substr(nb, ne - nb);
            const std::string mark = "VALUE=\"";
            const size_t vb = body.find(mark, ne), close = body.find('>', ne);
            if (vb == std::string::npos || vb > close) continue;
            r[key] = body.substr(vb + mark.size(), body.find('"', vb + mark.size()) - vb - mark.size());
        }
        out.push_back(r);
    }
    return out;
}

uint64_t Num(const Row &r, const std::string &entry)
{
    auto it = r.find(entry);
    if (it == r.end() || it->second.empty()) return 0;
    return std::strtoull(it->second.c_str(), nullptr, 10);
}

uint64_t Sum(const std::vector<Row> &rows, const std::string &entry)
{
    uint64_t s = 0;
    for (const Row &r : rows) s += Num(r, entry);
    return s;
}

struct CountServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::atomic<int> originRequests{0};
    std::string siteXml{};   // children of the site after its aliases
    // Shapes the origin's answer to a request; none: a page cacheable for
    // ten minutes.
    std::function<void(const OriginRequest &, OriginResponse &)> shape{};

    bool Start()
    {
        origin.SetHandler([this](const OriginRequest &r) {
            originRequests.fetch_add(1);
            OriginResponse a;
            a.body = "page " + r.target;
            if (shape) shape(r, a);
            else a.Header("Cache-Control", "max-age=600");
            return a;
        });
        if (!origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .innerXml = siteXml}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        if (!server.Start(cfg)) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    // The rows of a catalogue group, asked by its NAME.
    std::vector<Row> Group(const std::string &name)
    {
        const std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                 "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"" + name + "\"/></MQSTATS>";
        CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", body,
                                "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + "/"},
                               30000);
        return Rows(r.response.body, name);
    }
    // The connection row of the client port.
    Row ClientPortRow()
    {
        for (const Row &r : Group("ConnStatsX"))
            if (Num(r, "ConnPortNum") == static_cast<uint64_t>(server.ClientPort())) return r;
        return {};
    }
    HttpRequest Req(const std::string &target) const { return {.target = target, .host = host}; }
};
}  // namespace

TEST(StatCounts, CatalogueRowsCountTheTraffic)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    CountServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const uint64_t fibersBefore = Num(s.Group("FiberStatsY").at(0), "ServerDoneCount");

    // Three connections held open, each with one cacheable miss.
    std::vector<std::unique_ptr<HttpClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<HttpClient>());
        ASSERT_TRUE(held.back()->Connect(s.server.Addr(), s.server.ClientPort()));
        ASSERT_TRUE(held.back()->Send(s.Req("/d" + std::to_string(i))));
        ASSERT_TRUE(held.back()->Read().ok());
    }
    Row conn = s.ClientPortRow();
    ASSERT_FALSE(conn.empty());
    EXPECT_EQ(Num(conn, "ConnCurCount"), 3u);
    EXPECT_GE(Num(conn, "ConnHiwCount"), 3u);
    for (auto &c : held) c->Close();
    EXPECT_TRUE(WaitFor([&] { return Num(s.ClientPortRow(), "ConnCurCount") == 0; }, 15000));
    EXPECT_GE(Num(s.ClientPortRow(), "ConnHiwCount"), 3u);

    // Nine fresh hits on new connections.
    for (int i = 0; i < 9; ++i) {
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), s.Req("/d" + std::to_string(i % 3)));
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.body, "page /d" + std::to_string(i % 3));
    }
    ASSERT_EQ(s.originRequests.load(), 3);

    // The site's cache counts and the origin's requests match the traffic.
    const std::vector<Row> agg = s.Group("timedAggSiteStatsX");
    ASSERT_EQ(agg.size(), 1u);
    const struct {
        const char *group, *entry;
        uint64_t want;
    } counts[] = {
        {"timedAggSiteStatsX", "HttpClientRequest", 12},
        {"timedAggSiteStatsX", "ServeFreshFromOwnedToClient", 9},
        {"timedAggSiteStatsX", "OwnedCacheableMissToClient", 3},
        {"timedPerHostStatsX", "Request", 3},
        {"timedAggHostStatsX", "Request", 3},
        {"wxbeHttpStatusX", "StatusCount", 3},
        {"connpoolStatsX", "AddNode_connpoolStats", 1},   // the one origin's pool node
    };
    for (const auto &c : counts)
        EXPECT_TRUE(WaitFor([&] { return Sum(s.Group(c.group), c.entry) == c.want; }, 10000))
            << c.group << "/" << c.entry << " is " << Sum(s.Group(c.group), c.entry) << ", not " << c.want;
    bool ok200 = false;
    for (const Row &r : s.Group("wxbeHttpStatusX"))
        if (Num(r, "StatusCode") == 200) ok200 = Num(r, "StatusCount") == 3;
    EXPECT_TRUE(ok200);

    // The fiber engine ran the requests (folded in once a second).
    EXPECT_TRUE(WaitFor([&] { return Num(s.Group("FiberStatsY").at(0), "ServerDoneCount") > fibersBefore; }, 10000));

    // One copy of the per-thread group for every thread slot, one of the
    // per-type group for every thread type; the type rows total their
    // threads once a second.
    std::vector<Row> threads, types;
    EXPECT_TRUE(WaitFor(
        [&] {
            threads = s.Group("wxtdstatsThdX");
            types = s.Group("wxtdstatsTypeX");
            return Sum(threads, "reqExeCnt_wxtdstatsThd") > 0 &&
                   Sum(types, "reqExeCnt_wxtdstatsType") == Sum(threads, "reqExeCnt_wxtdstatsThd");
        },
        10000))
        << Sum(types, "reqExeCnt_wxtdstatsType") << " vs " << Sum(threads, "reqExeCnt_wxtdstatsThd");
    ASSERT_GE(threads.size(), 2u);
    ASSERT_EQ(types.size(), 15u);   // the catalogue's row and one per type
    size_t started = 0;
    for (const Row &r : threads) started += Num(r, "TID_wxtdstatsThd") != 0;
    // Every thread that printed its identity runs; no more run than there
    // are slots (the main thread prints none).
    EXPECT_GE(Sum(types, "threadCnt_wxtdstatsType"), started);
    EXPECT_LE(Sum(types, "threadCnt_wxtdstatsType"), threads.size() - 1);
    EXPECT_GT(Sum(threads, "actCnt_wxtdstatsThd"), 0u);
    // The network layer's calls, counted by their threads and totalled
    // per type: every request read, every answer sent or written.
    EXPECT_TRUE(WaitFor(
        [&] {
            types = s.Group("wxtdstatsTypeX");
            return Sum(types, "reqRcvCnt_wxtdstatsType") >= 12 &&
                   Sum(types, "reqSndCnt_wxtdstatsType") + Sum(types, "reqWrtCnt_wxtdstatsType") >= 12;
        },
        10000))
        << Sum(types, "reqRcvCnt_wxtdstatsType") << " receives, " << Sum(types, "reqSndCnt_wxtdstatsType")
        << " sends, " << Sum(types, "reqWrtCnt_wxtdstatsType") << " writes";

    // The memory manager's usage rows: one per usage type, live contexts
    // counted in them.
    const std::vector<Row> usage = s.Group("wxmmUsageStatsX");
    EXPECT_EQ(usage.size(), 41u);
    EXPECT_GT(Sum(usage, "ctxTot"), 0u);
    EXPECT_GT(Sum(usage, "mallocTot"), 0u);

    // The event log's severity rows: named by their severities, the
    // reported messages counted in them.
    const std::vector<Row> sev = s.Group("wxlgLoggingX");
    ASSERT_EQ(sev.size(), 7u);
    const char *const names[] = {"debug", "trace", "notification", "warning", "error", "alert", "internal"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(sev[i].at("DESC"), names[i]);
    EXPECT_GT(Sum(sev, "SevLvlCnt"), 0u);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The request filter's groups on the real server: one HTTP-method rule
// that denies PUT and an allowing catch-all.  The per-rule rows count the
// requests, and the summary and grouped groups show their sums.
TEST(StatCounts, RequestFilterGroupsCountTheTraffic)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    CountServer s;
    s.siteXml = "<REQUEST_FILTERS><REQUEST_FILTER_HTTPMETHOD>"
                "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
                "<RF_HTTPMETHOD_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
                "<HTTPMETHOD NAME=\"PUT\"/></RF_HTTPMETHOD_RULE>"
                "<RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"OFF\"/>"
                "</REQUEST_FILTER_HTTPMETHOD></REQUEST_FILTERS>";
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (const char *method : {"GET", "GET", "PUT"}) {
        HttpRequest r = s.Req("/f");
        r.method = method;
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), r);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, std::string(method) == "PUT" ? 403 : 200) << method;
    }
    ASSERT_EQ(s.originRequests.load(), 1);

    // Rows of the site only ("Undefined Sites" has its own, with no rules).
    auto site = [&](const std::string &group) {
        std::vector<Row> out;
        for (const Row &r : s.Group(group))
            if (r.count("wxrfSiteName") && r.at("wxrfSiteName") == "www.a.com") out.push_back(r);
        return out;
    };
    const struct {
        const char *group;
        uint64_t ruleNo;   // 0: the summary row
        const char *entry;
        uint64_t want;
    } cases[] = {
        {"WxrfstatsX", 1, "wxrfMatched", 1},
        {"WxrfstatsX", 1, "wxrfDenyByThisRFRule", 1},
        {"WxrfstatsX", 2, "wxrfMatched", 2},
        {"WxrfstatsX", 2, "wxrfAllowByThisRFRule", 2},
        {"WxrfstatsX", 2, "wxrfAllowOSSuccess", 1},
        {"WxrfstatsX", 2, "wxrfAllowCacheHitSuccess", 1},
        {"WxrfstatsX", 2, "wxrfDenyByThisRFRule", 0},
        {"WxrfstatsGMethod", 1, "wxrfDeny", 1},
        {"WxrfstatsGMethod", 1, "wxrfDenyByThisRFRule", 1},
        {"WxrfstatsGMethod", 2, "wxrfAllowCacheHitSuccess", 1},
        {"WxrfstatsMethod", 0, "wxrfNumberRules", 1},
        {"WxrfstatsMethod", 0, "wxrfNumberDenyRules", 1},
        {"WxrfstatsMethod", 0, "wxrfMatched", 3},
        {"WxrfstatsMethod", 0, "wxrfDenyByThisRFRule", 1},
        {"WxrfstatsMethod", 0, "wxrfAllowByThisRFRule", 2},
    };
    for (const auto &c : cases) {
        uint64_t got = ~0ull;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const Row &r : site(c.group))
                    if (Num(r, "wxrfRuleNo") == c.ruleNo) got = Num(r, c.entry);
                return got == c.want;
            },
            10000))
            << c.group << " rule " << c.ruleNo << " " << c.entry << " is " << got << ", not " << c.want;
    }
    // A per-rule row for every slot of the site: the rule, the catch-all
    // and the ten learned-method slots; a grouped row for the first two; a
    // summary row per filter type.
    EXPECT_EQ(site("WxrfstatsX").size(), 12u);
    EXPECT_EQ(site("WxrfstatsGMethod").size(), 2u);
    EXPECT_EQ(site("WxrfstatsSip").size(), 1u);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// Misses counted by what became of the answer: a page the cache stored is
// a cacheable miss, a private answer or a 404 that went to the origin and
// was not stored is a noncacheable one, on its first request and again on
// its second.  A single cache owns every document, so all are misses of
// the owned cache to a client.
TEST(StatCounts, MissesCountedByWhetherTheAnswerWasStored)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    CountServer s;
    s.shape = [](const OriginRequest &r, OriginResponse &a) {
        if (r.target.rfind("/private", 0) == 0) a.Header("Cache-Control", "private");
        else if (r.target.rfind("/missing", 0) == 0) a.status = 404;
        else a.Header("Cache-Control", "max-age=600");
    };
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const struct {
        const char *prefix;
        int status;
    } pages[] = {{"/private", 200}, {"/missing", 404}, {"/page", 200}};
    for (int round = 0; round < 2; ++round)
        for (const auto &p : pages)
            for (int i = 0; i < 3; ++i) {
                const std::string target = p.prefix + std::to_string(i);
                HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), s.Req(target));
                ASSERT_TRUE(a.ok()) << a.error;
                EXPECT_EQ(a.status, p.status) << target;
                EXPECT_EQ(a.body, "page " + target);
            }
    // The stored pages came from the origin once, the others both times.
    ASSERT_EQ(s.originRequests.load(), 15);

    const struct {
        const char *entry;
        uint64_t want;
    } counts[] = {
        {"HttpClientRequest", 18},
        {"OwnedCacheableMissToClient", 3},
        {"OwnedNonCacheableMissToClient", 12},
        {"ServeFreshFromOwnedToClient", 3},
        {"DemandCacheableMiss", 0},
        {"DemandNonCacheableMiss", 0},
        {"OwnedCacheableMissToPeer", 0},
        {"OwnedNonCacheableMissToPeer", 0},
    };
    for (const auto &c : counts)
        EXPECT_TRUE(WaitFor([&] { return Sum(s.Group("timedAggSiteStatsX"), c.entry) == c.want; }, 10000))
            << c.entry << " is " << Sum(s.Group("timedAggSiteStatsX"), c.entry) << ", not " << c.want;
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}
