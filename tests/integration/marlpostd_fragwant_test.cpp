// A fragment fetch whose page no longer wants it: the page's assembly
// ended (an include failed with nothing to catch it) while a look-ahead
// fetch of a later fragment waits for its slow origin.  That fetch ends
// when the head arrives, with "fragment no longer wanted" and without
// reading the body; the page's request ends, the document that fetch was
// to fill is fetched again when asked for, the server serves on and stops
// cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario.h"

namespace {
OriginResponse Page(const std::string &body)
{
    return OriginResponse{.body = body}
        .Header("Content-Type", "text/html")
        .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
}

bool WaitFor(MarlpostServer &s, int number, size_t count, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (CountEvents(s.EventLog(), number) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
}  // namespace

TEST(FragmentWanted, ALookAheadFetchOfAnEndedPageStopsAtItsHead)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("A<esi:include src=\"/frag/fails\"/>B<esi:include src=\"/frag/slow\"/>C");
        if (q.target == "/frag/slow") {
            OriginResponse r{.body = std::string(20000, 's')};
            r.delayMs = 1500;
            return r;
        }
        if (q.target == "/plain") return OriginResponse{.body = "plain"};
        return OriginResponse{.status = 503, .body = "down"};
    });
    MarlpostServer server;
    MarlpostConfig cfg;
    cfg.verbosity = "TRACE";
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/page", .host = host}, 10000);
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_NE(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.body.find("sss"), std::string::npos);
    ASSERT_TRUE(origin.WaitRequests(3));
    bool slowAsked = false;
    for (const OriginRequest &q : origin.Requests()) slowAsked = slowAsked || q.target == "/frag/slow";
    EXPECT_TRUE(slowAsked) << "the later fragment was fetched ahead";
    // The slow fragment's head arrives after the page ended.
    EXPECT_TRUE(WaitFor(server, 14049, 1, 10000)) << server.EventLog().substr(0, 4000);

    HttpResponse p = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/plain", .host = host}, 10000);
    ASSERT_TRUE(p.ok()) << p.error.substr(0, 200);
    EXPECT_EQ(p.body, "plain");
    // The document the stopped fetch was to fill is not left waiting for
    // it: the fragment asked for itself is fetched and served whole.
    HttpResponse f = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/frag/slow", .host = host}, 10000);
    ASSERT_TRUE(f.ok()) << f.error.substr(0, 200);
    EXPECT_EQ(f.body, std::string(20000, 's'));
    EXPECT_EQ(server.Stop(), 0);
    // The page's own failure is the only error reported.
    for (const std::string &line : server.EventProblems())
        EXPECT_TRUE(line.find("-12012]") != std::string::npos || line.find("-11368]") != std::string::npos) << line;
}
