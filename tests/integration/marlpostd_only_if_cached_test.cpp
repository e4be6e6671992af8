// A client that asks for a stored answer only (Cache-Control:
// only-if-cached) gets the stored page when a fresh one is there, on the
// NetUser threads' road as on the fiber's, and otherwise 504 at once:
// the origin hears nothing of a miss, a stale copy or a page another
// request is fetching.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "road_stats.h"
#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", the monitoring user of the statistics queries.
const char kMonitorHash[] = "d5fe40111180141162a266917bd947890daffcb6";

class OnlyIfCached : public ::testing::TestWithParam<bool> {
protected:
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    void SetUp() override
    {
        origin.SetHandler([](const OriginRequest &q) {
            return OriginResponse{.body = "page " + q.target}.Header("Content-Type", "text/plain");
        });
        ASSERT_TRUE(origin.Start());
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/exp/", .expireSecs = 0}, {.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
        ASSERT_TRUE(StartWithRoad(server, cfg, GetParam())) << server.startError;
        host = "www.a.com:" + std::to_string(server.ClientPort());
    }

    std::string Get(const std::string &target, const std::string &extra) const
    {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
};
INSTANTIATE_TEST_SUITE_P(Road, OnlyIfCached, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "On" : "Off"; });

TEST_P(OnlyIfCached, AStoredFreshPageIsServedAndAnythingElseIs504WithoutTheOrigin)
{
    // Stored: a fresh page and one that is stale at every lookup.
    for (const char *target : {"/a", "/exp/s"}) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 20000);
        ASSERT_EQ(r.status, 200) << target << ": " << r.error;
    }
    const size_t stored = origin.RequestCount();
    const uint64_t servedBefore = roadstats::AnswerCount(server, "served on the NetUser thread");

    struct Case {
        const char *name, *target, *cacheControl;
        int status;
    } cases[] = {
        {"a miss", "/new", "Cache-Control: only-if-cached\r\n", 504},
        {"a miss, among other directives", "/new2", "Cache-Control: max-age=0, ONLY-IF-CACHED\r\n", 504},
        {"a miss, on a second line", "/new3", "Cache-Control: no-transform\r\nCache-Control: only-if-cached\r\n", 504},
        {"a stale copy", "/exp/s", "Cache-Control: only-if-cached\r\n", 504},
        {"a fresh hit", "/a", "Cache-Control: only-if-cached\r\n", 200},
        {"a fresh hit, among other directives", "/a", "Cache-Control: no-transform, only-if-cached\r\n", 200},
    };
    HttpClient c;
    ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
    int hits = 0;
    for (const Case &k : cases) {
        // All on one kept connection: the 504 does not end it.
        ASSERT_TRUE(c.Send(Get(k.target, k.cacheControl))) << k.name;
        HttpResponse r = c.Read();
        ASSERT_TRUE(r.ok()) << k.name << ": " << r.error;
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(origin.RequestCount(), stored) << k.name << ": the origin was asked";
        if (k.status == 200) {
            ++hits;
            EXPECT_EQ(r.body, std::string("page ") + k.target) << k.name;
            EXPECT_NE(r.Header("Server").find("(H;"), std::string::npos) << k.name << ": " << r.Header("Server");
        } else {
            EXPECT_EQ(r.Header("Connection"), "") << k.name << ": kept";
        }
    }
    // The hits were the NetUser threads' with the road on.
    const uint64_t wantServed = GetParam() ? static_cast<uint64_t>(hits) : 0u;
    EXPECT_TRUE(WaitFor([&] {
        return roadstats::AnswerCount(server, "served on the NetUser thread") - servedBefore == wantServed;
    }, 20000)) << roadstats::CountedAnswers(server);

    // Without the directive the miss and the stale page are fetched as ever.
    for (const char *target : {"/new", "/exp/s"}) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 20000);
        EXPECT_EQ(r.status, 200) << target;
    }
    EXPECT_EQ(origin.RequestCount(), stored + 2);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

// Requests that wait on another's fetch of a page that is not stored
// are answered from that fetch; one that takes a stored answer only does
// not wait: it is answered 504 while the fetch is still running.
TEST_P(OnlyIfCached, ARequestDoesNotWaitOnAnothersFetch)
{
    // The first request's fetch is held until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    origin.SetHandler([&](const OriginRequest &q) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
        return OriginResponse{.body = "page " + q.target}.Header("Content-Type", "text/plain");
    });
    HttpClient first;
    ASSERT_TRUE(first.Connect(server.Addr(), server.ClientPort()));
    ASSERT_TRUE(first.Send(Get("/held", "")));
    ASSERT_TRUE(WaitFor([&] { return origin.RequestCount() == 1; }, 20000));
    HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(),
                               HttpRequest{.target = "/held", .host = host}.Header("Cache-Control", "only-if-cached"),
                               20000);
    EXPECT_EQ(r.status, 504) << r.error;
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    HttpResponse held = first.Read();
    EXPECT_EQ(held.status, 200) << held.error;
    EXPECT_EQ(origin.RequestCount(), 1u);
    // Now stored, it is served.
    r = HttpFetch(server.Addr(), server.ClientPort(),
                  HttpRequest{.target = "/held", .host = host}.Header("Cache-Control", "only-if-cached"), 20000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "page /held");
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

// An assembled page asked for with only-if-cached is made of stored
// fragments alone: a fragment that is not stored is not fetched, and the
// page is 504 unless the include's onerror lets it go on without it.
TEST_P(OnlyIfCached, AnAssembledPageUsesStoredFragmentsOnly)
{
    auto esi = [](const std::string &body) {
        return OriginResponse{.body = body}
            .Header("Content-Type", "text/html")
            .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
    };
    origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/p/all") return esi("[<esi:include src=\"/f/kept\"/>]");
        if (q.target == "/p/cold") return esi("[<esi:include src=\"/f/kept\"/>|<esi:include src=\"/f/cold\"/>]");
        if (q.target == "/p/skip")
            return esi("[<esi:include src=\"/f/kept\"/>|<esi:include src=\"/f/cold\" onerror=\"continue\"/>]");
        // Never stored: each page that includes it asks for it again.
        if (q.target == "/f/cold")
            return OriginResponse{.body = "cold"}.Header("Content-Type", "text/html").Header("Cache-Control", "no-store");
        return OriginResponse{.body = "kept"}.Header("Content-Type", "text/html");
    });
    // Each page stored once, by a client that takes what the origin has.
    for (const char *target : {"/p/all", "/p/cold", "/p/skip"}) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 20000);
        ASSERT_EQ(r.status, 200) << target << ": " << r.error;
        EXPECT_EQ(r.body, std::string(target) == "/p/all" ? "[kept]" : "[kept|cold]") << target;
    }
    const size_t stored = origin.RequestCount();
    const struct {
        const char *target;
        int status;
        const char *body;
    } cases[] = {
        {"/p/all", 200, "[kept]"},
        {"/p/cold", 504, nullptr},
        {"/p/skip", 200, "[kept|]"},
    };
    for (const auto &k : cases) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(),
                                   HttpRequest{.target = k.target, .host = host}.Header("Cache-Control", "only-if-cached"),
                                   20000);
        ASSERT_TRUE(r.ok()) << k.target << ": " << r.error;
        EXPECT_EQ(r.status, k.status) << k.target;
        if (k.body) {
            EXPECT_EQ(r.body, k.body) << k.target;
        }
        EXPECT_EQ(origin.RequestCount(), stored) << k.target << ": the origin was asked";
    }
    // Without the directive the fragment that is not stored is fetched.
    HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/p/cold", .host = host}, 20000);
    EXPECT_EQ(r.body, "[kept|cold]");
    EXPECT_EQ(origin.RequestCount(), stored + 1);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}
}  // namespace
