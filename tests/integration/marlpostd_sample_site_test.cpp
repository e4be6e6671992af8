// The sample site configuration is safe to copy: the server runs on its
// caching rule in front of a scripted origin that numbers its answers, so
// a client that got another client's answer, or a POST answered from the
// cache, shows as a repeated number.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {
// The GLOBALCACHINGRULES element of the sample, as a user would copy it.
std::string SampleCachingRules()
{
    const std::string text = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/sample/marlpost-site.xml");
    const size_t from = text.find("<GLOBALCACHINGRULES>");
    const std::string end = "</GLOBALCACHINGRULES>";
    const size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos) return "";
    return text.substr(from, to + end.size() - from);
}

struct SampleRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    std::atomic<int> served{0};

    bool Start(std::string rules = SampleCachingRules())
    {
        if (rules.empty() || !origin.Start()) return false;
        origin.SetHandler([this](const OriginRequest &q) {
            OriginResponse o{.body = q.method + " " + q.target + " #" + std::to_string(++served)};
            const std::string path = q.target.substr(0, q.target.find('?'));
            if (path.rfind("/private", 0) == 0) o.Header("Cache-Control", "private, max-age=600");
            else if (path.rfind("/nostore", 0) == 0) o.Header("Cache-Control", "no-store");
            else if (path.rfind("/setcookie", 0) == 0)
                o.Header("Cache-Control", "max-age=120").Header("Set-Cookie", "id=" + std::to_string(served.load()));
            else o.Header("Cache-Control", "max-age=600");
            // Long enough that requests sent together meet at the cache.
            if (path.find("/slow") != std::string::npos) o.delayMs = 300;
            return o;
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        const bool up = server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const size_t from = xml.find("<GLOBALCACHINGRULES>");
            const std::string end = "</GLOBALCACHINGRULES>";
            const size_t to = xml.find(end);
            if (from == std::string::npos || to == std::string::npos) return std::string();
            return xml.replace(from, to + end.size() - from, rules);
        });
        if (!up) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Send(const std::string &method, const std::string &target, const HeaderList &headers = {})
    {
        HttpRequest q{.method = method, .target = target, .host = host, .headers = headers};
        if (method == "POST") q.body = "field=value";
        return HttpFetch(server.Addr(), server.ClientPort(), q);
    }
};
}  // namespace

// What the sample's rule keeps and what it always forwards: only a plain
// GET of a page the origin lets be shared is answered from the cache.
TEST(SampleSite, TheRuleCachesSharedGetsOnly)
{
    SampleRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    struct Row {
        const char *what;
        const char *method;
        const char *target;
        bool fromCache;   // the second request is answered from the cache
    } rows[] = {
        {"a shared page", "GET", "/page.html", true},
        {"a POST", "POST", "/form", false},
        {"a POST to a cached page", "POST", "/page.html", false},
        {"a GET with a query string", "GET", "/search?q=1", false},
        {"a private page", "GET", "/private/account.html", false},
        {"a no-store page", "GET", "/nostore/basket.html", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = r.origin.RequestCount();
        HttpResponse a = r.Send(row.method, row.target);
        ASSERT_TRUE(a.ok()) << a.error;
        ASSERT_EQ(a.status, 200);
        HttpResponse b = r.Send(row.method, row.target);
        ASSERT_TRUE(b.ok()) << b.error;
        ASSERT_EQ(b.status, 200);
        if (row.fromCache) {
            EXPECT_EQ(b.body, a.body);
            EXPECT_EQ(r.origin.RequestCount(), before + 1);
        } else {
            EXPECT_NE(b.body, a.body) << b.Header("Server");
            EXPECT_EQ(r.origin.RequestCount(), before + 2);
        }
    }
    EXPECT_EQ(r.server.Stop(), 0);
    EXPECT_EQ(r.server.EventProblems(), std::vector<std::string>{});
}

// Clients that ask for a personal page at the same moment each get their
// own, also when an earlier answer for it reached the cache.
TEST(SampleSite, PersonalPagesAreNeverSharedBetweenClientsAtOnce)
{
    SampleRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    for (const char *target : {"/private/slow.html", "/nostore/slow.html"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(r.Send("GET", target).ok());
        const int kClients = 8;
        std::vector<HttpResponse> got(kClients);
        std::vector<std::thread> ts;
        for (int i = 0; i < kClients; ++i) ts.emplace_back([&, i] { got[i] = r.Send("GET", target); });
        for (auto &t : ts) t.join();
        std::set<std::string> bodies;
        for (const HttpResponse &g : got) {
            ASSERT_TRUE(g.ok()) << g.error;
            EXPECT_EQ(g.status, 200);
            bodies.insert(g.body);
        }
        EXPECT_EQ(bodies.size(), static_cast<size_t>(kClients)) << "an answer went to more than one client";
    }
    EXPECT_EQ(r.server.Stop(), 0);
}

// The sample's rule hands no user's page to another: an answer that sets a
// cookie is not stored, and a request with a cookie or credentials is
// neither answered from the cache nor stored (N each time), while the
// same pages without them are.  A rule that names a cookie (a
// multi-version cookie) says explicitly that its pages may be kept per
// value of it.
TEST(SampleSite, CookiesAndCredentialsKeepTheirPagesOutOfTheCache)
{
    SampleRoad r;
    ASSERT_TRUE(r.Start()) << r.server.startError;
    const HeaderList cookie = {{"Cookie", "session=alice"}};
    const HeaderList credentials = {{"Authorization", "Basic YWxpY2U6c2VjcmV0"}};
    auto annotation = [](const HttpResponse &h) {
        const std::string s = h.Header("Server");
        const size_t at = s.rfind('(');
        return at == std::string::npos ? std::string() : s.substr(at + 1, 1);
    };
    struct Step {
        const HeaderList *headers;
        const char *letter;    // the annotation's status letter
        bool fromOrigin;
    };
    const HeaderList none;
    const struct Row {
        const char *what;
        const char *target;
        std::vector<Step> steps;
    } rows[] = {
        {"an answer with Set-Cookie and max-age", "/setcookie.html", {{&none, "N", true}, {&none, "N", true}}},
        {"a request with Cookie before one without", "/c1.html", {{&cookie, "N", true}, {&none, "M", true}, {&none, "H", false}}},
        {"a request with Cookie for a cached page", "/c2.html", {{&none, "M", true}, {&cookie, "N", true}, {&none, "H", false}}},
        {"a request with Authorization before one without", "/a1.html",
         {{&credentials, "N", true}, {&none, "M", true}, {&none, "H", false}}},
        {"a request with Authorization for a cached page", "/a2.html",
         {{&none, "M", true}, {&credentials, "N", true}, {&none, "H", false}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::set<std::string> bodies;
        for (const Step &step : row.steps) {
            const size_t before = r.origin.RequestCount();
            HttpResponse h = r.Send("GET", row.target, *step.headers);
            ASSERT_TRUE(h.ok()) << h.error;
            EXPECT_EQ(h.status, 200);
            EXPECT_EQ(annotation(h), step.letter) << h.Header("Server");
            EXPECT_EQ(r.origin.RequestCount(), before + (step.fromOrigin ? 1 : 0));
            // Each answer from the origin is that client's own, its cookie with it.
            if (step.fromOrigin) {
                EXPECT_TRUE(bodies.insert(h.body).second) << h.body;
            }
            if (std::string(row.target) == "/setcookie.html") {
                EXPECT_TRUE(h.Has("Set-Cookie"));
            }
        }
    }
    EXPECT_EQ(r.server.Stop(), 0);

    // The operator's rule names the cookie "lang": a page is kept for each
    // of its values, and a cookie the rule does not name still keeps the
    // request out.
    std::string rules = SampleCachingRules();
    rules.insert(rules.find("<CACHEABILITY>"), "<MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"mvc_lang\" "
                                               "COOKIE_NAME=\"lang\" CACHE_WITHOUT=\"YES\"/></MULTIVERSIONCOOKIES>");
    rules.insert(rules.find("</CACHEABILITYRULE>"), "<MVCREF MVCREF=\"mvc_lang\"/>");
    SampleRoad named;
    ASSERT_TRUE(named.Start(rules)) << named.server.startError;
    const HeaderList fr = {{"Cookie", "lang=fr"}}, de = {{"Cookie", "lang=de"}}, frAndMore = {{"Cookie", "lang=fr; session=bob"}};
    const struct {
        const HeaderList *headers;
        const char *letter;
    } steps[] = {{&fr, "M"}, {&fr, "H"}, {&de, "M"}, {&de, "H"}, {&frAndMore, "N"}, {&fr, "H"}};
    for (const auto &step : steps) {
        HttpResponse h = named.Send("GET", "/lang.html", *step.headers);
        ASSERT_TRUE(h.ok()) << h.error;
        EXPECT_EQ(annotation(h), step.letter) << step.headers->front().second << ": " << h.Header("Server");
    }
    EXPECT_EQ(named.origin.RequestCount(), 3u);
    EXPECT_EQ(named.server.Stop(), 0);
}
