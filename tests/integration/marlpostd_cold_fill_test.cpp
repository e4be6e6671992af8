// A crowd asking at once for a page that is not stored: the requests that
// miss while the first one fetches wait for its answer.  A page the
// cache keeps costs the origin one fetch and every client gets it; a page
// it must not keep sends every client to the origin on its own; when the
// origin never answers, every client gets a complete answer.  The site
// statistics count the requests answered from another's fetch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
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
    // A statistic of the site-aggregated timed group since the start, read
    // with the XML protocol's group query on the statistics port; -1 when
    // the answer lacks it.
    long long SiteStat(const std::string &entry)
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
// of each fetch that times out get the time-out apology with it, a whole
// answer and never a closed connection.
TEST(MarlpostdColdFill, ACrowdWhoseOriginNeverAnswersGetsTheTimeOutAnswer)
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
    int timedOut = 0;
    for (int c = 0; c < kCrowd; ++c) {
        const HttpResponse &a = got[static_cast<size_t>(c)];
        ASSERT_TRUE(a.ok()) << "client " << c << ": " << a.error;
        EXPECT_TRUE(a.status == 504 || a.status == 503) << "client " << c << ": " << a.raw.substr(0, 200);
        timedOut += a.status == 504 ? 1 : 0;
    }
    EXPECT_GE(timedOut, 1);
    EXPECT_EQ(server.Stop(), 0);
}
}  // namespace
