// The road of a request through the real server: cache lookup, origin
// fetch, caching and the hit that follows, against origins the tests start
// (some misbehaving on purpose).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scenario.h"

namespace {
// One origin, one site in front of it, every document cacheable for ten
// minutes by the global rule.
struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(int expireSecs = 600, const std::string &verbosity = "NOTIFICATION")
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.verbosity = verbosity;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        if (expireSecs >= 0) cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = expireSecs}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &method = "GET")
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.method = method, .target = target, .host = host},
                         10000);
    }
};
}  // namespace

TEST(FetchRoad, MissThenHitAndTheAnnotation)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "hello from the origin"}.Header("Server", "Origin/1.0"));
    HttpResponse a = r.Get("/page.html");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello from the origin");
    // The origin's product stays; the annotation closes the value.
    EXPECT_NE(a.Header("Server").find("Origin/1.0"), std::string::npos) << a.Header("Server");
    EXPECT_NE(a.Header("Server").find("(M;max-age=600+"), std::string::npos) << a.Header("Server");
    HttpResponse b = r.Get("/page.html");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "hello from the origin");
    EXPECT_NE(b.Header("Server").find("(H;max-age=600+"), std::string::npos) << b.Header("Server");
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "the hit never reached the origin";
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
}

// Bodies in the three framings arrive whole and are stored with their
// length; a chunked one de-chunked with Content-Length the sum.
TEST(FetchRoad, FramingsStoredWhole)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    const std::string body(40000, 'x');
    r.origin.Push({.body = body});
    r.origin.Push({.body = "three chunks!", .framing = OriginFraming::kChunked, .chunkSize = 5});
    r.origin.Push({.body = "to the close", .framing = OriginFraming::kToClose, .close = true});
    const char *paths[] = {"/len", "/chunked", "/close"};
    const std::string want[] = {body, "three chunks!", "to the close"};
    for (int i = 0; i < 3; ++i) {
        HttpResponse a = r.Get(paths[i]);
        ASSERT_TRUE(a.ok()) << paths[i] << " " << a.error.substr(0, 300);
        EXPECT_TRUE(a.body == want[i]) << paths[i] << " got " << a.body.size() << " bytes";
        HttpResponse b = r.Get(paths[i]);
        ASSERT_TRUE(b.ok()) << paths[i] << " " << b.error.substr(0, 300);
        EXPECT_TRUE(b.body == want[i]) << paths[i] << " got " << b.body.size() << " bytes";
        EXPECT_EQ(b.Header("Content-Length"), std::to_string(want[i].size())) << paths[i];
        EXPECT_FALSE(b.Has("Transfer-Encoding")) << paths[i];
    }
    EXPECT_EQ(r.origin.Requests().size(), 3u);
}

TEST(FetchRoad, OriginDownGivesApology)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Stop();
    HttpResponse a = r.Get("/x");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 503);
    HttpResponse h = r.Get("/x", "HEAD");
    ASSERT_TRUE(h.ok()) << h.error;
    EXPECT_EQ(h.status, 503);
}

namespace {
// n clients at once for one target; the bodies they got.
std::vector<HttpResponse> Concurrent(Road &r, int n, const std::string &target)
{
    std::vector<HttpResponse> out(static_cast<size_t>(n));
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { out[static_cast<size_t>(i)] = r.Get(target); });
    for (auto &t : ts) t.join();
    return out;
}
}  // namespace

// Requests for one expired document collapse: one fetches, the others
// wait for its copy.
TEST(FetchRoad, ConcurrentRequestsForAnExpiredDocumentMakeOneFetch)
{
    Road r;
    ASSERT_TRUE(r.Start(1)) << r.server.startError;
    r.origin.Push({.body = "old"});
    ASSERT_EQ(r.Get("/hot").body, "old");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (int n : {2, 100}) {
        const size_t before = r.origin.Requests().size();
        r.origin.Push({.body = "fresh " + std::to_string(n), .delayMs = 800});
        std::vector<HttpResponse> got = Concurrent(r, n, "/hot");
        for (const HttpResponse &g : got) {
            ASSERT_TRUE(g.ok()) << g.error.substr(0, 200);
            EXPECT_EQ(g.body, "fresh " + std::to_string(n));
        }
        EXPECT_EQ(r.origin.Requests().size(), before + 1) << n << " clients";
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    EXPECT_EQ(r.origin.Unscripted(), 0u);
}

// A stale copy still inside its removal time is served while one request
// refreshes it.
TEST(FetchRoad, RefreshDuringAFetchServesStale)
{
    Road r;
    ASSERT_TRUE(r.Start(-1)) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "v1"}.Header("Surrogate-Control", "max-age=1+600"));
    ASSERT_EQ(r.Get("/s").body, "v1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    r.origin.Push(OriginResponse{.body = "v2", .delayMs = 1500}.Header("Surrogate-Control", "max-age=1+600"));
    std::thread refresher([&] { (void)r.Get("/s"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    HttpResponse during = r.Get("/s");
    refresher.join();
    ASSERT_TRUE(during.ok()) << during.error.substr(0, 200);
    EXPECT_EQ(during.body, "v1") << "served stale while the refresh ran";
    EXPECT_EQ(r.Get("/s").body, "v2");
}
