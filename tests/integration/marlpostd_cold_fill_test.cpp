// A crowd asking at once for a page that is not stored: the requests that
// miss while the first one fetches wait for its answer.  A page the
// cache keeps costs the origin one fetch and every client gets it; a page
// it must not keep sends every client to the origin on its own; when the
// origin never answers, every client gets the fetch's complete answer.  The site
// statistics count the requests answered from another's fetch.  Variants
// that a rule keeps apart by a cookie or a header have a fetch each, and
// never wait for each other's once the page's master is known.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
constexpr int kCrowd = 50;
// The event log writes twenty lines of a run of identical ones in its
// window and counts the rest: that many waiters are seen waiting.
constexpr size_t kWaitersSeen = 20;
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";

struct Row {
    const char *name;
    const char *target;
    int fetches;        // origin requests for the target the crowd causes
};

const Row kRows[] = {
    {"cacheable", "/kept", 1},
    {"private", "/private", kCrowd},
};

// A statistic of the site-aggregated timed group since the start, read
// with the XML protocol's group query on the statistics port; -1 when the
// answer lacks it.
long long SiteStat(const MarlpostServer &server, const std::string &entry)
{
    const std::string q = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                          "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"timedAggSiteStatsX\"/></MQSTATS>";
    CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", q,
                            "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + "/"},
                           30000);
    const std::string &doc = r.response.body;
    const size_t at = doc.find("<ENTRY NAME=\"" + entry + "\"");
    if (at == std::string::npos) return -1;
    const size_t v = doc.find("VALUE=\"", at), close = doc.find('>', at);
    if (v == std::string::npos || v > close) return -1;
    return std::strtoll(doc.c_str() + v + 7, nullptr, 10);
}

struct ColdServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::map<std::string, int> seen;
    RefreshGate gate;

    int Seen(const std::string &t)
    {
        std::lock_guard<std::mutex> g(mu);
        return seen[t];
    }
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([this](const OriginRequest &q) {
            int n;
            {
                std::lock_guard<std::mutex> g(mu);
                n = ++seen[q.target];
            }
            // The first fetch answers once the rest of the crowd waits
            // for it; later ones at once.
            if (n == 1) gate.Await(q.target);
            OriginResponse o{.body = "page " + q.target};
            if (q.target == "/private") return o.Header("Cache-Control", "private");
            return o.Header("Surrogate-Control", "max-age=600");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        // Each waiter logs the decision to wait (11348) as it goes to sleep.
        cfg.verbosity = "TRACE";
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        return server.Start(cfg);
    }
    long long SiteStat(const std::string &entry) { return ::SiteStat(server, entry); }
    HttpRequest Req(const std::string &target)
    {
        return HttpRequest{.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
    }
};

TEST(MarlpostdColdFill, ACrowdOnAPageNotStoredCostsOneFetchWhenItIsKept)
{
    ColdServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    long long clients = 0, collapsedBefore = 0;
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        const std::string target = r.target;
        std::vector<std::thread> ts;
        std::vector<HttpResponse> got(kCrowd);
        for (int c = 0; c < kCrowd; ++c)
            ts.emplace_back([&, c] {
                got[static_cast<size_t>(c)] = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(target), 60000);
            });
        // The crowd waits for the first fetch, which the origin holds.
        EXPECT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= kWaitersSeen; }, 60000))
            << WaitingOnFetch(s.server, target) << " waiting";
        s.gate.Release(target);
        for (auto &t : ts) t.join();
        for (int c = 0; c < kCrowd; ++c) {
            const HttpResponse &a = got[static_cast<size_t>(c)];
            ASSERT_TRUE(a.ok()) << "client " << c << ": " << a.error;
            EXPECT_EQ(a.status, 200) << "client " << c << ": " << a.raw.substr(0, 200);
            EXPECT_EQ(a.body, "page " + target) << "client " << c;
        }
        EXPECT_EQ(s.Seen(target), r.fetches);
        // Every request of the crowd is counted; a waiter answered from the
        // first fetch counts as collapsed, one that fetched on its own not.
        // Of the clients answered without a fetch of their own, those that
        // came after the page was stored were plain hits, not waiters.
        clients += kCrowd;
        EXPECT_TRUE(WaitFor([&] { return s.SiteStat("HttpClientRequest") == clients; }, 60000))
            << s.SiteStat("HttpClientRequest") << " client requests counted";
        const long long collapsed = s.SiteStat("CollapsedRequest") - collapsedBefore;
        if (r.fetches == 1) {
            const long long seen = static_cast<long long>(kWaitersSeen);
            EXPECT_TRUE(WaitFor([&] { return s.SiteStat("CollapsedRequest") - collapsedBefore >= seen; }, 60000))
                << collapsed << " collapsed";
            EXPECT_LE(s.SiteStat("CollapsedRequest") - collapsedBefore, kCrowd - r.fetches);
        } else {
            EXPECT_EQ(collapsed, 0);
        }
        collapsedBefore = s.SiteStat("CollapsedRequest");
    }
    // Once known not to be kept, the page's requests go to the origin
    // without waiting for each other.
    HttpResponse again = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req("/private"), 30000);
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(s.Seen("/private"), kCrowd + 1);
    EXPECT_EQ(s.server.Stop(), 0);
}

// An origin that never answers within its receive time-out: the waiters
// of each fetch that times out get that fetch's answer with it, a whole
// answer and never a closed connection, and not the answer of a wait of
// their own running out (theirs have not).
TEST(MarlpostdColdFill, ACrowdWhoseOriginNeverAnswersGetsTheFetchersAnswer)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &) { return OriginResponse{.body = "late", .delayMs = 8000}; });
    MarlpostServer server;
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cacheXml = "<QUENVARNETINFO OSRECV_TIMEOUT=\"2\"/>";
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const HttpRequest req{.target = "/silent", .host = "www.a.com:" + std::to_string(server.ClientPort())};
    std::vector<std::thread> ts;
    std::vector<HttpResponse> got(kCrowd);
    for (int c = 0; c < kCrowd; ++c)
        ts.emplace_back([&, c] { got[static_cast<size_t>(c)] = HttpFetch("127.0.0.1", server.ClientPort(), req, 120000); });
    for (auto &t : ts) t.join();
    for (int c = 0; c < kCrowd; ++c) {
        const HttpResponse &a = got[static_cast<size_t>(c)];
        ASSERT_TRUE(a.ok()) << "client " << c << ": " << a.error;
        EXPECT_EQ(a.status, 503) << "client " << c << ": " << a.raw.substr(0, 200);
    }
    EXPECT_EQ(server.Stop(), 0);
}

// Gates of the origin's answers, each opened by the test by its name and
// left open, so that any order of openings and arrivals lets each answer go.
struct AnswerGates {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> open;

    void Open(const std::string &name)
    {
        std::lock_guard<std::mutex> g(mu);
        open.insert(name);
        cv.notify_all();
    }
    void Await(const std::string &name)
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait_for(g, std::chrono::seconds(60), [&] { return open.count(name) != 0; });
    }
};

// Variants kept apart by a cookie under one rule and by a request header
// under another; each value below is one variant of the row's pages.
struct VariantRow {
    const char *name;
    const char *prefix;
    const char *header;
    const char *values[3];
};
const VariantRow kVariantRows[] = {
    {"cookie rule", "/mvc/", "Cookie", {"c=0", "c=1", "c=2"}},
    {"header rule", "/mvh/", "X-V", {"0", "1", "2"}},
};

struct VariantServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::map<std::string, int> seen;    // origin requests by page and variant
    AnswerGates gates;

    // A variant's name: its page and what keeps it apart.
    static std::string Variant(const std::string &target, const std::string &cookie, const std::string &xv)
    {
        return target + " [" + cookie + "|" + xv + "]";
    }
    static std::string Variant(const VariantRow &r, const std::string &target, int v)
    {
        const std::string value = r.values[v];
        return r.header == std::string("Cookie") ? Variant(target, value, "") : Variant(target, "", value);
    }
    int Seen(const std::string &variant)
    {
        std::lock_guard<std::mutex> g(mu);
        return seen[variant];
    }
    int SeenPage(const std::string &target)
    {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const auto &[k, c] : seen) n += k.rfind(target + " [", 0) == 0 ? c : 0;
        return n;
    }
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([this](const OriginRequest &q) {
            const std::string variant = Variant(q.target, q.Header("Cookie"), q.Header("X-V"));
            {
                std::lock_guard<std::mutex> g(mu);
                ++seen[variant];
            }
            // Each variant's answer waits until the test lets it go.
            gates.Await(variant);
            OriginResponse o{.body = "page " + variant};
            return o.Header("Surrogate-Control", "max-age=600");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/mvc/", .type = "PREFIX", .cache = true, .expireSecs = 600},
                            {.exp = "/mvh/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.verbosity = "TRACE";
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        return server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const auto put = [&](const std::string &at, const std::string &text, bool before) {
                const size_t p = xml.find(at);
                if (p == std::string::npos) return false;
                xml.insert(before ? p : p + at.size(), text);
                return true;
            };
            const bool ok =
                put("EXP=\"/mvh/\"/></SELECTORS>",
                    "<MULTIVERSIONHEADERSRULE><HTTPHEADER NAME=\"X-V\"/></MULTIVERSIONHEADERSRULE>", false) &&
                put("</CACHEABILITYRULE>", "<MVCREF MVCREF=\"mvc\"/>", true) &&
                put("      <CACHEABILITY>", "      <MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc\" "
                                            "COOKIE_NAME=\"c\" CACHE_WITHOUT=\"YES\"/></MULTIVERSIONCOOKIES>\n", true);
            return ok ? xml : std::string();
        });
    }
    HttpResponse Get(const VariantRow &r, const std::string &target, int v, int timeoutMs)
    {
        HttpRequest q{.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
        q.Header(r.header, r.values[v]);
        return HttpFetch("127.0.0.1", server.ClientPort(), q, timeoutMs);
    }
    // A crowd on variants 1 and 2 of the page, half on each, started on
    // threads; Finish joins them and checks that each got its variant.
    struct Crowd {
        std::vector<std::thread> ts;
        std::vector<HttpResponse> got;
    };
    void Begin(Crowd &c, const VariantRow &r, const std::string &target, int n)
    {
        c.got.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            c.ts.emplace_back([&, i] { c.got[static_cast<size_t>(i)] = Get(r, target, 1 + i % 2, 60000); });
    }
    void Finish(Crowd &c, const VariantRow &r, const std::string &target)
    {
        for (auto &t : c.ts) t.join();
        for (size_t i = 0; i < c.got.size(); ++i) {
            const HttpResponse &a = c.got[i];
            ASSERT_TRUE(a.ok()) << "client " << i << ": " << a.error;
            EXPECT_EQ(a.status, 200) << "client " << i << ": " << a.raw.substr(0, 200);
            EXPECT_EQ(a.body, "page " + Variant(r, target, 1 + static_cast<int>(i % 2))) << "client " << i;
        }
    }
};

// The page's master is known (a first variant is stored): a crowd on two
// other variants reaches the origin with one request for each at once,
// neither waiting for the other's answer, and every other client of a
// variant is answered from its variant's fetch.
TEST(MarlpostdColdFill, EachVariantOfAPageWithAMasterHasAFetchOfItsOwn)
{
    VariantServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    long long clients = 0, collapsedBefore = 0;
    for (const VariantRow &r : kVariantRows) {
        SCOPED_TRACE(r.name);
        const std::string target = std::string(r.prefix) + "stored.html";
        const std::string v1 = VariantServer::Variant(r, target, 1), v2 = VariantServer::Variant(r, target, 2);
        // The first variant stored makes the master; it is served from the
        // cache from then on.
        s.gates.Open(VariantServer::Variant(r, target, 0));
        for (int i = 0; i < 2; ++i) {
            HttpResponse a = s.Get(r, target, 0, 30000);
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.body, "page " + VariantServer::Variant(r, target, 0));
        }
        ASSERT_EQ(s.SeenPage(target), 1);
        clients += 2;
        VariantServer::Crowd crowd;
        s.Begin(crowd, r, target, kCrowd);
        // Both variants' fetches are at the origin before it answers either.
        EXPECT_TRUE(WaitFor([&] { return s.Seen(v1) >= 1 && s.Seen(v2) >= 1; }, 60000))
            << s.Seen(v1) << " and " << s.Seen(v2) << " fetches of the two variants";
        EXPECT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= kWaitersSeen; }, 60000))
            << WaitingOnFetch(s.server, target) << " waiting";
        s.gates.Open(v1);
        s.gates.Open(v2);
        s.Finish(crowd, r, target);
        EXPECT_EQ(s.Seen(v1), 1);
        EXPECT_EQ(s.Seen(v2), 1);
        EXPECT_EQ(s.SeenPage(target), 3);
        // The waiters answered from their variant's fetch count as
        // collapsed; the two fetches and the plain hits do not.
        clients += kCrowd;
        EXPECT_TRUE(WaitFor([&] { return SiteStat(s.server, "HttpClientRequest") == clients; }, 60000))
            << SiteStat(s.server, "HttpClientRequest") << " client requests counted";
        const long long seen = static_cast<long long>(kWaitersSeen);
        EXPECT_TRUE(WaitFor([&] { return SiteStat(s.server, "CollapsedRequest") - collapsedBefore >= seen; }, 60000))
            << SiteStat(s.server, "CollapsedRequest") - collapsedBefore << " collapsed";
        EXPECT_LE(SiteStat(s.server, "CollapsedRequest") - collapsedBefore, kCrowd - 2);
        collapsedBefore = SiteStat(s.server, "CollapsedRequest");
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// A page never stored: what keeps its variants apart comes with the first
// answer's head, so the crowd of both variants waits for the one fetch
// that came first; then the other variant's clients claim their own,
// and the crowd costs the origin a fetch per variant.
TEST(MarlpostdColdFill, ACrowdOnTwoVariantsOfAPageNotStoredCostsAFetchPerVariant)
{
    VariantServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    long long clients = 0, collapsedBefore = 0;
    for (const VariantRow &r : kVariantRows) {
        SCOPED_TRACE(r.name);
        const std::string target = std::string(r.prefix) + "cold.html";
        const std::string v1 = VariantServer::Variant(r, target, 1), v2 = VariantServer::Variant(r, target, 2);
        VariantServer::Crowd crowd;
        s.Begin(crowd, r, target, kCrowd);
        EXPECT_TRUE(WaitFor([&] { return s.SeenPage(target) >= 1; }, 60000));
        EXPECT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= kWaitersSeen; }, 60000))
            << WaitingOnFetch(s.server, target) << " waiting";
        // Before that head nothing else of the page reached the origin.
        EXPECT_EQ(s.SeenPage(target), 1);
        s.gates.Open(v1);
        s.gates.Open(v2);
        s.Finish(crowd, r, target);
        EXPECT_EQ(s.Seen(v1), 1);
        EXPECT_EQ(s.Seen(v2), 1);
        clients += kCrowd;
        EXPECT_TRUE(WaitFor([&] { return SiteStat(s.server, "HttpClientRequest") == clients; }, 60000))
            << SiteStat(s.server, "HttpClientRequest") << " client requests counted";
        // One of the waiters seen may be the other variant's, the one that
        // claims its variant's fetch once the head is known: not collapsed.
        const long long seen = static_cast<long long>(kWaitersSeen) - 1;
        EXPECT_TRUE(WaitFor([&] { return SiteStat(s.server, "CollapsedRequest") - collapsedBefore >= seen; }, 60000))
            << SiteStat(s.server, "CollapsedRequest") - collapsedBefore << " collapsed";
        EXPECT_LE(SiteStat(s.server, "CollapsedRequest") - collapsedBefore, kCrowd - 2);
        collapsedBefore = SiteStat(s.server, "CollapsedRequest");
    }
    EXPECT_EQ(s.server.Stop(), 0);
}
}  // namespace
