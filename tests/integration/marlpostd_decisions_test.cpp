// Decisions the fetch makes once an origin's head has arrived, on the
// real server: what of the head the cached copy keeps and what only the
// asking client gets, the largest cacheable body, and retries.
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
struct Road {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(int maxCacheableKB = -1)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/private/", .type = "PREFIX", .cache = false},
                            {.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        if (maxCacheableKB < 0) {
            if (!server.Start(cfg)) return false;
        } else {
            // The limit is the last child of the global rules.
            cfg.ResolvePorts();
            std::string xml = cfg.Xml(server.Home());
            const size_t at = xml.find("</GLOBALCACHINGRULES>");
            if (at == std::string::npos) return false;
            xml.insert(at, "<MAXCACHEABLECONTENTLENGTH MAXCONTENTLENGTH=\"" + std::to_string(maxCacheableKB) + "\"/>");
            server.config = cfg;
            if (!server.StartText(xml)) return false;
        }
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const HeaderList &headers = {})
    {
        return HttpFetch(server.Addr(), server.ClientPort(),
                         HttpRequest{.target = target, .host = host, .headers = headers}, 10000);
    }
};
}  // namespace

// The client whose request fetched the page gets its cookies; the copy
// that serves the next clients has none.
TEST(HeaderDecisions, SetCookieNeverInTheCachedCopy)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "page"}.Header("Set-Cookie", "sid=first; Path=/").Header("Set-Cookie", "lang=fr"));
    HttpResponse a = r.Get("/cookie.html");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "page");
    EXPECT_EQ(a.Count("Set-Cookie"), 2u) << a.raw;
    EXPECT_NE(a.raw.find("Set-Cookie: sid=first; Path=/\r\n"), std::string::npos) << a.raw;
    EXPECT_NE(a.raw.find("Set-Cookie: lang=fr\r\n"), std::string::npos) << a.raw;
    HttpResponse b = r.Get("/cookie.html");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "page");
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "the second client was not served from the cache";
    EXPECT_FALSE(b.Has("Set-Cookie")) << b.raw;
    EXPECT_NE(b.Header("Server").find("(H;"), std::string::npos) << b.Header("Server");
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
    EXPECT_EQ(r.server.Stop(), 0);
}

// A page that is not cached passes its cookies through as well.
TEST(HeaderDecisions, SetCookieOfAPageThatIsNotCached)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = "private"}.Header("Set-Cookie", "k=v");
    });
    for (int i = 0; i < 2; ++i) {
        HttpResponse a = r.Get("/private/a.html");
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "private");
        EXPECT_EQ(a.Header("Set-Cookie"), "k=v") << a.raw;
        EXPECT_EQ(a.Count("Set-Cookie"), 1u) << a.raw;
        EXPECT_NE(a.Header("Server").find("(N"), std::string::npos) << a.raw;
    }
    EXPECT_EQ(r.origin.Requests().size(), 2u);
    EXPECT_EQ(r.server.Stop(), 0);
}

// A body above MAXCACHEABLECONTENTLENGTH is served whole but not kept,
// whether its length was announced or it came in chunks; a later body
// within the limit is cached again.
TEST(HeaderDecisions, BodyAboveTheCacheableLimitServedNotKept)
{
    Road r;
    ASSERT_TRUE(r.Start(1)) << r.server.startError;
    const std::string big(5000, 'b'), small(300, 's');
    struct Step {
        const char *path;
        OriginResponse reply;
        const std::string *want;
        size_t originCalls;   // after the step
    } steps[] = {
        {"/chunked", {.body = big, .framing = OriginFraming::kChunked, .chunkSize = 700}, &big, 1},
        {"/chunked", {.body = big, .framing = OriginFraming::kChunked, .chunkSize = 700}, &big, 2},   // not kept
        {"/chunked", {.body = small, .framing = OriginFraming::kChunked, .chunkSize = 100}, &small, 3},
        {"/chunked", {}, &small, 3},                                                                 // kept now
        {"/length", {.body = big}, &big, 4},
        {"/length", {.body = big}, &big, 5},
        {"/length", {.body = small}, &small, 6},
        {"/length", {}, &small, 6},
    };
    for (const Step &s : steps) {
        if (!s.reply.body.empty()) r.origin.Push(s.reply);
        HttpResponse a = r.Get(s.path);
        ASSERT_TRUE(a.ok()) << s.path << " " << a.error;
        EXPECT_EQ(a.status, 200) << s.path;
        EXPECT_EQ(a.body.size(), s.want->size()) << s.path;
        EXPECT_TRUE(a.body == *s.want) << s.path;
        EXPECT_EQ(r.origin.Requests().size(), s.originCalls) << s.path;
    }
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
    EXPECT_EQ(r.server.Stop(), 0);
}
