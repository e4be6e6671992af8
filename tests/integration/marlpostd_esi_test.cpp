// Pages assembled from fragments by the real server: three fragments
// fetched in parallel from the origin, cached, and the page served again
// from the cache; a fragment that fails with and without onerror, and one
// that never answers, which fails when the origin receive time-out ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "scenario.h"

namespace {
struct EsiSite {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    std::mutex mu;
    int inFlight = 0, maxInFlight = 0;
    std::string cacheXml;   // CACHE children after RESOURCELIMITS

    bool Start(std::function<OriginResponse(const OriginRequest &)> pages)
    {
        if (!origin.Start()) return false;
        origin.SetHandler([this, pages](const OriginRequest &q) {
            {
                std::lock_guard<std::mutex> l(mu);
                if (++inFlight > maxInFlight) maxInFlight = inFlight;
            }
            if (q.target.find("/frag/") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            OriginResponse r = pages(q);
            std::lock_guard<std::mutex> l(mu);
            --inFlight;
            return r;
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.cacheXml = cacheXml;
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target)
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 10000);
    }
};

OriginResponse Page(const std::string &body)
{
    return OriginResponse{.body = body}.Header("Content-Type", "text/html").Header("Surrogate-Control",
                                                                                  "max-age=600, content=\"ESI/1.0\"");
}
}  // namespace

TEST(EsiRoad, PageFromThreeFragmentsFetchedInParallel)
{
    EsiSite s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/page")
            return Page("<p><esi:include src=\"/frag/a\"/>|<esi:include src=\"/frag/b\"/>|"
                        "<esi:include src=\"/frag/c\"/></p>");
        return OriginResponse{.body = "[" + q.target.substr(6) + "]"};
    })) << s.server.startError;
    HttpResponse a = s.Get("/page");
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<p>[a]|[b]|[c]</p>");
    EXPECT_EQ(a.Header("Content-Length"), std::to_string(a.body.size()));
    EXPECT_FALSE(a.Has("Surrogate-Control")) << "the markup instructions stay in the cache";
    EXPECT_NE(a.Header("Server").find("(TM;"), std::string::npos) << a.Header("Server");
    EXPECT_EQ(s.maxInFlight, 3) << "the three fragments were fetched at once";
    const size_t fetched = s.origin.Requests().size();
    EXPECT_EQ(fetched, 4u);
    HttpResponse b = s.Get("/page");
    ASSERT_TRUE(b.ok()) << b.error.substr(0, 200);
    EXPECT_EQ(b.body, a.body);
    EXPECT_EQ(s.origin.Requests().size(), fetched) << "page and fragments came from the cache";
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventLog().substr(0, 2000);
}

TEST(EsiRoad, FailingFragments)
{
    EsiSite s;
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/cont")
            return Page("A<esi:include src=\"/frag/missing\" onerror=\"continue\"/>B");
        if (q.target == "/alt") return Page("A<esi:include src=\"/frag/missing\" alt=\"/frag/ok\"/>B");
        if (q.target == "/try")
            return Page("A<esi:try><esi:attempt>X<esi:include src=\"/frag/missing\"/>Y</esi:attempt>"
                        "<esi:except>E</esi:except></esi:try>B");
        if (q.target == "/frag/ok") return OriginResponse{.body = "ok"};
        return OriginResponse{.status = 404, .body = "no such fragment"};
    })) << s.server.startError;
    struct Case {
        const char *target;
        const char *body;
    } cases[] = {{"/cont", "AB"}, {"/alt", "AokB"}, {"/try", "AEB"}};
    for (const Case &c : cases) {
        HttpResponse r = s.Get(c.target);
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

// A fragment whose origin holds the request without answering waits for
// OSRECV_TIMEOUT (the origin receive time-out, which bounds every fragment
// fetch), then takes its onerror, alt or except road; the page is not held
// any longer than that.
TEST(EsiRoad, FragmentThatNeverAnswersEndsAtTheReceiveTimeout)
{
    EsiSite s;
    s.cacheXml = "<QUENVARNETINFO OSRECV_TIMEOUT=\"2\"/>";
    ASSERT_TRUE(s.Start([](const OriginRequest &q) {
        if (q.target == "/cont") return Page("A<esi:include src=\"/frag/held\" onerror=\"continue\"/>B");
        if (q.target == "/alt") return Page("A<esi:include src=\"/frag/held\" alt=\"/frag/ok\"/>B");
        if (q.target == "/try")
            return Page("A<esi:try><esi:attempt>X<esi:include src=\"/frag/held\"/>Y</esi:attempt>"
                        "<esi:except>E</esi:except></esi:try>B");
        if (q.target == "/frag/ok") return OriginResponse{.body = "ok"};
        // Held far beyond the time-out; the origin's stop ends the wait.
        return OriginResponse{.body = "late", .delayMs = 30000};
    })) << s.server.startError;
    struct Case {
        const char *target;
        const char *body;
    } cases[] = {{"/cont", "AB"}, {"/alt", "AokB"}, {"/try", "AEB"}};
    for (const Case &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        HttpResponse r = s.Get(c.target);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        EXPECT_GE(took, std::chrono::milliseconds(1900)) << c.target << ": the fragment had its time";
        EXPECT_LT(took, std::chrono::milliseconds(20000)) << c.target << ": the bound, not the fragment's 30 s, ended the wait";
    }
    s.origin.Stop();
}
