// Front-end faults found in review, each shown against the real server
// with a scripted origin.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {
// Pairs a scripted origin with a real server that has it as its only origin. The origin has to be
// started first, because its port goes into the server's configuration. A test that needs its own
// handler or caching rules leaves Start alone, starts the two members itself in the same order,
// and can still use Get.
struct AuditServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    bool Start(const std::string &cachingRulesXml, const std::string &securityXml = "")
    {
        if (!origin.Start()) return false;
        // The answer repeats the target the origin saw, so a test can tell from the body which
        // request was answered. It is in place before the server starts, so no request through the
        // server can arrive ahead of it.
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRulesXml = cachingRulesXml;
        cfg.securityXml = securityXml;
        return server.Start(cfg);
    }
    // The Host value carries the client port, which is known only once the server has started. A
    // failed fetch comes back as a response whose ok() is false, so callers check that before they
    // look at the body.
    HttpResponse Get(const std::string &target, const HeaderList &headers = {})
    {
        HttpRequest q{.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
        q.headers = headers;
        return HttpFetch("127.0.0.1", server.ClientPort(), q, 10000);
    }
};

// A REGEX user-agent rule maps the agents its expression matches, and
// only those (it used to map every agent it did not match).
TEST(MarlpostdFrontEndAudit, RegexUserAgentRulesMapWhatTheyMatch)
{
    AuditServer s;
    // The first rule is a regular expression anchored at the start. The second names no MAPEXPTYPE
    // and uses a star pattern, which is expected to match even with "/120" after "Firefox".
    ASSERT_TRUE(s.Start("<USERAGENTREMAPRULE MAPTYPE=\"USERAGENT\" MAPEXPTYPE=\"REGEX\" MATCHSTRING=\"^Nokia[0-9]+\" "
                        "MAPPEDUSERAGENT=\"phone\"/>"
                        "<USERAGENTREMAPRULE MAPTYPE=\"USERAGENT\" MATCHSTRING=\"*Firefox\" MAPPEDUSERAGENT=\"desktop\"/>"))
        << s.server.startError;
    // One agent for each rule, and a last one that fits neither and is expected to reach the
    // origin under the default name.
    struct Row {
        const char *agent;
        const char *mapped;
    } rows[] = {
        {"Nokia6600/1.0", "phone"},
        {"Mozilla/5.0 Firefox/120", "desktop"},
        {"Lynx/2.8", "DEFAULT_USER_AGENT"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // A path of its own for each row keeps an earlier row's answer from standing in for this
        // one. Row i is then the origin's request i: for "/ua1" the test waits for two requests
        // and reads index 1.
        const std::string target = "/ua" + std::to_string(i);
        HttpResponse r = s.Get(target, {{"User-Agent", rows[i].agent}});
        ASSERT_TRUE(r.ok()) << rows[i].agent << ": " << r.error;
        ASSERT_TRUE(s.origin.WaitRequests(i + 1));
        const OriginRequest q = s.origin.Requests()[i];
        EXPECT_EQ(q.target, target);
        EXPECT_EQ(q.Header("X-Tavrin-Mapped-User-Agent"), rows[i].mapped) << rows[i].agent;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}
}  // namespace

// Answers without a body (204, 304, 1xx) are framed by their status: they
// never get the chunked coding, whose last chunk would be read as the
// start of the next response on the connection.
TEST(MarlpostdFrontEndAudit, BodilessAnswersAreNeverChunked)
{
    AuditServer s;
    ASSERT_TRUE(s.origin.Start());
    s.origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/empty") return OriginResponse{.status = 204};
        if (q.target == "/same") return OriginResponse{.status = 304}.Header("ETag", "\"v1\"");
        return OriginResponse{.body = "page " + q.target};
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = s.origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    ASSERT_TRUE(s.server.Start(cfg)) << s.server.startError;
    const std::string host = "www.a.com:" + std::to_string(s.server.ClientPort());
    for (const char *target : {"/empty", "/same"}) {
        HttpClient c;
        ASSERT_TRUE(c.Connect("127.0.0.1", s.server.ClientPort()));
        HttpRequest first{.target = target, .host = host};
        // The validator equals the ETag the origin sends, so 304 is a proper answer to this
        // client.
        if (std::string(target) == "/same") first.Header("If-None-Match", "\"v1\"");
        // Both requests go out in one send, so the second answer follows directly on the first.
        // Any stray bytes after the bodiless answer, such as a last chunk "0", would be taken for
        // the start of the second and spoil the checks on b.
        ASSERT_TRUE(c.Send(first.Build() + HttpRequest{.target = "/next", .host = host}.Build()));
        HttpResponse a = c.Read();
        ASSERT_TRUE(a.ok()) << target << ": " << a.error;
        EXPECT_FALSE(a.Has("Transfer-Encoding")) << target << ": " << a.raw;
        HttpResponse b = c.Read();
        ASSERT_TRUE(b.ok()) << target << ": " << b.error << " " << b.raw.substr(0, 80);
        EXPECT_EQ(b.status, 200) << target << ": " << b.raw.substr(0, 80);
        EXPECT_EQ(b.body, "page /next") << target;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// Requests that wait for another client's fetch of the same document get
// it even when that client goes away before the answer.
TEST(MarlpostdFrontEndAudit, WaitersGetTheDocumentWhenTheFetcherLeaves)
{
    AuditServer s;
    ASSERT_TRUE(s.origin.Start());
    s.origin.SetHandler([](const OriginRequest &q) {
        OriginResponse o{.body = "slow " + q.target};
        // The delay holds the fetch open long enough for the first client to leave and the five
        // others to ask while it is still pending.
        o.delayMs = 800;
        return o;
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = s.origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    ASSERT_TRUE(s.server.Start(cfg)) << s.server.startError;
    const std::string host = "www.a.com:" + std::to_string(s.server.ClientPort());
    {
        HttpClient leaver;
        ASSERT_TRUE(leaver.Connect("127.0.0.1", s.server.ClientPort()));
        ASSERT_TRUE(leaver.Send(HttpRequest{.target = "/doc", .host = host}));
        // Leaving this block any earlier could drop the client before its fetch had begun; once
        // the origin has the request, the fetch is under way and still unanswered.
        ASSERT_TRUE(s.origin.WaitRequests(1));
    }
    std::vector<std::thread> ts;
    // The threads only count, and the check comes after the join. A thread adds one only for a
    // good response with the whole expected body, so 5 means that none was left without the
    // document.
    std::atomic<int> got{0};
    for (int i = 0; i < 5; ++i)
        ts.emplace_back([&] {
            HttpResponse r = HttpFetch("127.0.0.1", s.server.ClientPort(), HttpRequest{.target = "/doc", .host = host}, 10000);
            if (r.ok() && r.body == "slow /doc") ++got;
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(got.load(), 5);
    // One more request, after the waiters are done, shows that the early departure left nothing
    // broken behind for this document.
    HttpResponse after = s.Get("/doc");
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.body, "slow /doc");
    EXPECT_EQ(s.server.Stop(), 0);
}
