// Decisions the fetch makes once an origin's head has arrived, on the
// real server: what of the head the cached copy keeps and what only the
// asking client gets, the largest cacheable body, and retries.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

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
            const bool up = server.StartEdited(cfg, [&](MarlpostConfig &r) {
                std::string xml = r.Xml(server.Home());
                const size_t at = xml.find("</GLOBALCACHINGRULES>");
                if (at == std::string::npos) return std::string();
                return xml.insert(at, "<MAXCACHEABLECONTENTLENGTH MAXCONTENTLENGTH=\"" +
                                          std::to_string(maxCacheableKB) + "\"/>");
            });
            if (!up) return false;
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

// The client whose request fetched the page gets its cookies (and its
// monitoring context); the copy that serves the next clients has neither.
// The origin itself lets the cache keep the page (Surrogate-Control): a
// caching rule that names no cookie would not.
TEST(HeaderDecisions, SetCookieNeverInTheCachedCopy)
{
    Road r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    r.origin.Push(OriginResponse{.body = "page"}
                      .Header("Surrogate-Control", "max-age=600")
                      .Header("Set-Cookie", "sid=first; Path=/")
                      .Header("X-Tavrin-Qev-ECID", "ctx-17")
                      .Header("Set-Cookie", "lang=fr"));
    HttpResponse a = r.Get("/cookie.html");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "page");
    EXPECT_EQ(a.Count("Set-Cookie"), 2u) << a.raw;
    EXPECT_NE(a.raw.find("Set-Cookie: sid=first; Path=/\r\n"), std::string::npos) << a.raw;
    EXPECT_NE(a.raw.find("Set-Cookie: lang=fr\r\n"), std::string::npos) << a.raw;
    EXPECT_EQ(a.Header("X-Tavrin-Qev-ECID"), "ctx-17") << a.raw;
    EXPECT_EQ(a.Count("X-Tavrin-Qev-ECID"), 1u) << a.raw;
    HttpResponse b = r.Get("/cookie.html");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, "page");
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "the second client was not served from the cache";
    EXPECT_FALSE(b.Has("Set-Cookie")) << b.raw;
    EXPECT_FALSE(b.Has("X-Tavrin-Qev-ECID")) << b.raw;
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
// within the limit is cached again.  A key recorded as too large keeps
// a chunked body (whose length the head does not give) out of the cache
// until one such body is found within the limit: that one clears the
// record, the next is kept.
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
        {"/chunked", {.body = small, .framing = OriginFraming::kChunked, .chunkSize = 100}, &small, 3},  // clears
        {"/chunked", {.body = small, .framing = OriginFraming::kChunked, .chunkSize = 100}, &small, 4},
        {"/chunked", {}, &small, 4},                                                                 // kept now
        {"/length", {.body = big}, &big, 5},
        {"/length", {.body = big}, &big, 6},
        {"/length", {.body = small}, &small, 7},
        {"/length", {}, &small, 7},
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

namespace {
// Origins of one site with transparent retry on.  An origin declares
// itself retry-capable in every answer when capable is set; "/fail" is
// answered 503 with a retry value naming the origin.
struct RetryRoad {
    std::vector<std::unique_ptr<ScriptedOrigin>> origins;
    MarlpostServer server;
    std::string host;

    bool Start(const std::vector<bool> &capable)
    {
        MarlpostConfig cfg;
        MarlpostSite site{.name = "www.a.com", .isDefault = true};
        for (size_t i = 0; i < capable.size(); ++i) {
            origins.push_back(std::make_unique<ScriptedOrigin>());
            ScriptedOrigin &o = *origins.back();
            const std::string id = "o" + std::to_string(i + 1);
            const bool cap = capable[i];
            o.SetHandler([id, cap](const OriginRequest &rq) {
                OriginResponse r{.body = "from " + id};
                if (rq.target == "/fail") {
                    r.status = 503;
                    r.body = "down at " + id;
                    r.Header("Tavrin-Retry", "after-" + id);
                }
                if (cap) r.Header("Tavrin-Retry-Capable", "true");
                return r;
            });
            if (!o.Start()) return false;
            cfg.origins.push_back({.id = id, .port = o.Port()});
            site.origins.push_back(id);
        }
        cfg.sites = {site};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = false}};
        cfg.cacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"ENABLETRANSPARENTRETRY\" VALUE=\"YES\"/></TWEAKINFO>";
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target)
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 10000);
    }
    // Requests until every origin has answered once (each learns whether
    // it is capable from its first answer).
    bool Warm()
    {
        for (int i = 0; i < 30; ++i) {
            bool all = true;
            for (auto &o : origins) all = all && o->RequestCount() > 0;
            if (all) return true;
            HttpResponse a = Get("/warm" + std::to_string(i));
            if (!a.ok() || a.status != 200) return false;
        }
        return false;
    }
    std::vector<OriginRequest> Fails(size_t i) const
    {
        std::vector<OriginRequest> v;
        for (const OriginRequest &r : origins[i]->Requests())
            if (r.target == "/fail") v.push_back(r);
        return v;
    }
};
}  // namespace

// Three capable origins that all fail: the request is tried on each once,
// each retry carries the value the failed origin gave, and the client gets
// the last failure without the retry header.
TEST(TransparentRetry, ThreeFailingCapableOrigins)
{
    RetryRoad r;
    ASSERT_TRUE(r.Start({true, true, true})) << r.server.startError;
    ASSERT_TRUE(r.Warm());
    // Each origin was asked whether it takes part, once.
    for (auto &o : r.origins) {
        const std::vector<OriginRequest> reqs = o->Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs[0].Header("Tavrin-Retry-Capable"), "false");
        for (size_t k = 1; k < reqs.size(); ++k) EXPECT_FALSE(reqs[k].Has("Tavrin-Retry-Capable"));
    }
    HttpResponse a = r.Get("/fail");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 503);
    EXPECT_FALSE(a.Has("Tavrin-Retry")) << a.raw;
    EXPECT_FALSE(a.Has("Tavrin-Retry-Capable")) << a.raw;
    size_t attempts = 0, withValue = 0, first = 0;
    std::vector<std::string> values;
    for (size_t i = 0; i < r.origins.size(); ++i) {
        const std::vector<OriginRequest> f = r.Fails(i);
        EXPECT_EQ(f.size(), 1u) << "origin " << i;
        attempts += f.size();
        for (const OriginRequest &q : f) {
            if (q.Has("Tavrin-Retry")) {
                ++withValue;
                values.push_back(q.Header("Tavrin-Retry"));
            } else {
                ++first;
            }
        }
    }
    EXPECT_EQ(attempts, 3u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(withValue, 2u);
    for (const std::string &v : values) EXPECT_EQ(v.rfind("after-o", 0), 0u) << v;
    // The client's answer is the last origin's own.
    EXPECT_EQ(a.body.rfind("down at o", 0), 0u) << a.body;
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
    EXPECT_EQ(r.server.Stop(), 0);
}

// With one origin there is nobody to retry on: its 503 reaches the client
// without the retry header.  An origin that never declared itself capable
// takes no part: the capable one is not retried on it.
TEST(TransparentRetry, NobodyElseToTry)
{
    {
        RetryRoad r;
        ASSERT_TRUE(r.Start({true})) << r.server.startError;
        HttpResponse a = r.Get("/fail");
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.body, "down at o1");
        EXPECT_FALSE(a.Has("Tavrin-Retry")) << a.raw;
        EXPECT_EQ(r.Fails(0).size(), 1u);
        EXPECT_EQ(r.server.Stop(), 0);
    }
    {
        RetryRoad r;
        ASSERT_TRUE(r.Start({true, false})) << r.server.startError;
        ASSERT_TRUE(r.Warm());
        HttpResponse a = r.Get("/fail");
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 503);
        EXPECT_FALSE(a.Has("Tavrin-Retry")) << a.raw;
        EXPECT_EQ(r.Fails(0).size() + r.Fails(1).size(), 1u);
        EXPECT_EQ(r.server.Stop(), 0);
    }
}

namespace {
// A site whose pages carry ESI markup, with PROPAGATERAW as given.  The
// test's client (127.0.0.1) is a surrogate the configuration trusts: only
// such a client may be handed raw markup.
struct NegotiationRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(bool propagateRaw)
    {
        origin.SetHandler([](const OriginRequest &q) {
            if (q.target == "/page" || q.target == "/odd")
                return OriginResponse{.body = "<p><esi:include src=\"/frag\"/></p>"}
                    .Header("Content-Type", "text/html")
                    .Header("Surrogate-Control",
                            q.target == "/page" ? "max-age=600, content=\"ESI/1.0\""
                                                : "max-age=600, content=\"ESI/1.0 Unheard-Of/9.9\"");
            return OriginResponse{.body = "[frag]"};
        });
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.beforeSitesXml = std::string("<GLOBALESI PROPAGATERAW=\"") + (propagateRaw ? "YES" : "NO") + "\"/>";
        cfg.securityXml = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>";
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &capability)
    {
        HttpRequest rq{.target = target, .host = host};
        if (!capability.empty()) rq.Header("Surrogate-Capability", capability);
        return HttpFetch(server.Addr(), server.ClientPort(), rq, 10000);
    }
};
}  // namespace

// Surrogate-Capability alone never lets raw markup out: the site must
// allow it, and the downstream must announce what the page needs.
TEST(FeatureNegotiation, WhoAssemblesThePage)
{
    const std::string assembled = "<p>[frag]</p>", raw = "<p><esi:include src=\"/frag\"/></p>";
    struct Case {
        bool propagateRaw;
        const char *capability;
        const std::string *want;
    } const cases[] = {
        {false, "down=\"ESI/1.0 ESI-Inline/1.0 ESI-INV/1.0\"", &assembled},   // every feature: assembled here
        {false, "", &assembled},
        {true, "down=\"ESI/1.0\"", &raw},                                     // left to the downstream
        {true, "down=\"ESI-Inline/1.0\"", &assembled},                        // it cannot do ESI/1.0
        {true, "", &assembled},
    };
    for (bool mode : {false, true}) {
        NegotiationRoad r;
        ASSERT_TRUE(r.Start(mode)) << r.server.startError;
        for (const Case &c : cases) {
            if (c.propagateRaw != mode) continue;
            HttpResponse a = r.Get("/page", c.capability);
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.status, 200) << c.capability;
            EXPECT_EQ(a.body, *c.want) << "PROPAGATERAW " << mode << " " << c.capability;
        }
        EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog().substr(0, 2000);
        EXPECT_EQ(r.server.Stop(), 0);
    }
}

// A page that needs a feature nobody on the way processes is answered 507.
TEST(FeatureNegotiation, AFeatureNobodyProcesses)
{
    NegotiationRoad r;
    ASSERT_TRUE(r.Start(true)) << r.server.startError;
    HttpResponse a = r.Get("/odd", "");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 507) << a.raw.substr(0, 400);
    HttpResponse b = r.Get("/odd", "down=\"ESI/1.0\"");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 200) << b.raw.substr(0, 400);
    EXPECT_EQ(b.body, "<p><esi:include src=\"/frag\"/></p>");
    EXPECT_EQ(r.server.Stop(), 0);
}

// Two clients asking at once for a document whose copy has expired cause
// one origin fetch; both are answered.
TEST(PopulationDecision, OneFetchForTwoClientsOnAnExpiredDocument)
{
    ScriptedOrigin origin;
    std::atomic<int> version{0};
    origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/probe") return OriginResponse{.body = "probe"}.Header("Surrogate-Control", "max-age=600");
        const int v = ++version;
        OriginResponse r{.body = "version " + std::to_string(v)};
        if (v > 1) r.delayMs = 800;
        return r;
    });
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 1}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    auto get = [&] {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/exp.html", .host = host}, 10000);
    };
    HttpResponse first = get();
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_EQ(first.body, "version 1");
    // Past the expiration, still before the removal: a long-lived probe
    // stored after the copy has outlived the copy's lifetime.
    ASSERT_TRUE(WaitForAge(
        [&] { return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/probe", .host = host}, 10000); },
        1));
    HttpResponse a, b;
    std::thread t1([&] { a = get(); });
    std::thread t2([&] { b = get(); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.ok()) << a.error;
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(version.load(), 2) << "the expired copy was fetched more than once";
    EXPECT_EQ(a.body.rfind("version ", 0), 0u) << a.body;
    EXPECT_EQ(b.body.rfind("version ", 0), 0u) << b.body;
    EXPECT_TRUE(server.EventProblems().empty()) << server.EventLog().substr(0, 2000);
    EXPECT_EQ(server.Stop(), 0);
}

// A cacheable page whose markup does not parse is not kept and never
// answered with an ESI exception page.  A client gets it without its ESI
// markup; a surrogate further down that processes ESI itself, and was left
// the page, gets it as it came.
TEST(PopulationDecision, FailedMarkupParseSentWithoutItsMarkup)
{
    const std::string bad = "<p><esi:include src=\"/frag\"></esi:environment></p>";
    struct Case {
        bool propagateRaw;
        const char *capability;
        std::string body;
    } const cases[] = {{false, "", "<p></p>"}, {true, "down=\"ESI/1.0\"", bad}, {true, "", "<p></p>"}};
    for (bool mode : {false, true}) {
        NegotiationRoad r;
        ASSERT_TRUE(r.Start(mode)) << r.server.startError;
        r.origin.SetHandler([&](const OriginRequest &q) {
            if (q.target == "/bad")
                return OriginResponse{.body = bad}.Header("Content-Type", "text/html").Header(
                    "Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
            return OriginResponse{.body = "[frag]"};
        });
        size_t asked = 0;
        for (const Case &c : cases) {
            if (c.propagateRaw != mode) continue;
            for (int i = 0; i < 2; ++i, ++asked) {
                HttpResponse a = r.Get("/bad", c.capability);
                ASSERT_TRUE(a.ok()) << a.error;
                EXPECT_EQ(a.status, 200) << a.raw.substr(0, 300);
                EXPECT_EQ(a.body, c.body) << "PROPAGATERAW " << mode << " " << c.capability;
            }
        }
        // Not kept: every client's page came from the origin again.
        size_t fetched = 0;
        for (const OriginRequest &q : r.origin.Requests()) fetched += q.target == "/bad" ? 1 : 0;
        EXPECT_EQ(fetched, asked);
        EXPECT_NE(r.server.EventLog().find("does not parse"), std::string::npos);
        EXPECT_TRUE(r.server.Running());
        EXPECT_EQ(r.server.Stop(), 0);
    }
}

// A capable origin that drops the connection without answering: the
// request goes on to another capable origin and the client never notices.
TEST(TransparentRetry, NetworkFailureOfACapableOrigin)
{
    RetryRoad r;
    ASSERT_TRUE(r.Start({true, true})) << r.server.startError;
    ASSERT_TRUE(r.Warm());
    r.origins[0]->SetHandler([](const OriginRequest &q) {
        if (q.target.rfind("/drop", 0) == 0) return OriginResponse{.drop = true};
        return OriginResponse{.body = "from o1"}.Header("Tavrin-Retry-Capable", "true");
    });
    for (int i = 0; i < 4; ++i) {
        HttpResponse a = r.Get("/drop" + std::to_string(i));
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200) << i;
        EXPECT_EQ(a.body, "from o2") << i;
    }
    size_t dropped = 0;
    for (const OriginRequest &q : r.origins[0]->Requests()) dropped += q.target.rfind("/drop", 0) == 0 ? 1 : 0;
    EXPECT_GT(dropped, 0u) << "the failing origin was never chosen";
    EXPECT_EQ(r.server.Stop(), 0);
}

// The cookies a page with markup sets travel with the requests for its
// fragments, and reach the client once.
TEST(HeaderDecisions, PageCookiesReachItsFragments)
{
    NegotiationRoad r;
    ASSERT_TRUE(r.Start(false)) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/cpage")
            return OriginResponse{.body = "<p><esi:include src=\"/cfrag\"/></p>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"")
                .Header("Set-Cookie", "sid=42; Path=/")
                .Header("Set-Cookie", "empty=; Path=/");
        return OriginResponse{.body = "[" + q.Header("Cookie") + "]"};
    });
    HttpResponse a = r.Get("/cpage", "");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Count("Set-Cookie"), 2u) << a.raw;
    std::string fragCookie;
    for (const OriginRequest &q : r.origin.Requests())
        if (q.target == "/cfrag") fragCookie = q.Header("Cookie");
    EXPECT_NE(fragCookie.find("sid=42"), std::string::npos) << fragCookie;
    EXPECT_EQ(fragCookie.find("empty"), std::string::npos) << fragCookie;
    EXPECT_EQ(r.server.Stop(), 0);
}

// A page cookie that replaces one the client sent leaves the client's
// other cookies of the same header on the fragment's request.
TEST(HeaderDecisions, PageCookieKeepsTheClientsOtherCookies)
{
    NegotiationRoad r;
    ASSERT_TRUE(r.Start(false)) << r.server.startError;
    r.origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/kpage")
            return OriginResponse{.body = "<p><esi:include src=\"/kfrag\"/></p>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"")
                .Header("Set-Cookie", "sid=42; Path=/");
        return OriginResponse{.body = "[frag]"};
    });
    HttpRequest rq{.target = "/kpage", .host = r.host};
    rq.Header("Cookie", "lang=de; sid=old; theme=dark");
    HttpResponse a = HttpFetch(r.server.Addr(), r.server.ClientPort(), rq, 10000);
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    std::string fragCookie = "<no fragment request>";
    for (const OriginRequest &q : r.origin.Requests())
        if (q.target == "/kfrag") fragCookie = q.Header("Cookie");
    EXPECT_EQ(fragCookie, "lang=de; sid=42; theme=dark");
    EXPECT_EQ(r.server.Stop(), 0);
}

// A body the origin encoded is never taken for markup: it reaches the
// client as the origin sent it, also from the cache.
TEST(FeatureNegotiation, AnEncodedBodyIsNeverAssembled)
{
    NegotiationRoad r;
    ASSERT_TRUE(r.Start(false)) << r.server.startError;
    const std::string encoded = "<p><esi:include src=\"/frag\"/></p>";   // as if it were gzip bytes
    r.origin.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/enc")
            return OriginResponse{.body = encoded}
                .Header("Content-Type", "text/html")
                .Header("Content-Encoding", "gzip")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.body = "[frag]"};
    });
    for (int i = 0; i < 2; ++i) {
        HttpResponse a = r.Get("/enc", "");
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200) << a.raw.substr(0, 300);
        EXPECT_EQ(a.Header("Content-Encoding"), "gzip");
        EXPECT_EQ(a.body, encoded);
    }
    EXPECT_EQ(r.server.Stop(), 0);
}
