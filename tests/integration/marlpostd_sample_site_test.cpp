// The sample site configuration is safe to copy: the server runs on its
// caching rule in front of a scripted origin that numbers its answers, so
// a client that got another client's answer, or a POST answered from the
// cache, shows as a repeated number.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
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

    bool Start(std::string rules = SampleCachingRules(), ScriptedOrigin::Handler handler = nullptr)
    {
        if (rules.empty() || !origin.Start()) return false;
        if (handler) origin.SetHandler(std::move(handler));
        else origin.SetHandler([this](const OriginRequest &q) {
            OriginResponse o{.body = q.method + " " + q.target + " #" + std::to_string(++served)};
            const std::string path = q.target.substr(0, q.target.find('?'));
            if (path.rfind("/private", 0) == 0) o.Header("Cache-Control", "private, max-age=600");
            else if (path.rfind("/public", 0) == 0) o.Header("Cache-Control", "public, max-age=600");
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
// cookie is not stored, and a request with credentials is neither answered
// from the cache nor stored (N each time) unless the page says it may be
// shared, while the same pages without them are.  The cookies a request
// carries do not keep it from the cache.  A rule that names a cookie (a
// multi-version cookie) keeps a page per value of it.
TEST(SampleSite, CookieSettingPagesAndCredentialsStayOutOfTheCache)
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
        {"a request with Cookie before one without", "/c1.html", {{&cookie, "M", true}, {&none, "H", false}}},
        {"a request with Cookie for a cached page", "/c2.html", {{&none, "M", true}, {&cookie, "H", false}}},
        {"a request with Authorization before one without", "/a1.html",
         {{&credentials, "N", true}, {&none, "M", true}, {&none, "H", false}}},
        {"a request with Authorization for a cached page", "/a2.html",
         {{&none, "M", true}, {&credentials, "N", true}, {&none, "H", false}}},
        {"a request with Authorization for a page that may be shared", "/public/a3.html",
         {{&credentials, "M", true}, {&none, "H", false}, {&credentials, "H", false}}},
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
    // of its values, and a cookie the rule does not name changes nothing.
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
    } steps[] = {{&fr, "M"}, {&fr, "H"}, {&de, "M"}, {&de, "H"}, {&frAndMore, "H"}, {&fr, "H"}};
    for (const auto &step : steps) {
        HttpResponse h = named.Send("GET", "/lang.html", *step.headers);
        ASSERT_TRUE(h.ok()) << h.error;
        EXPECT_EQ(annotation(h), step.letter) << step.headers->front().second << ": " << h.Header("Server");
    }
    EXPECT_EQ(named.origin.RequestCount(), 2u);
    EXPECT_EQ(named.server.Stop(), 0);
}

namespace {
// The sample's lines for logged-in pages, as its comment gives them to
// copy: the session definition with its caching rule (before EXPIRATION)
// and the rule's reference (after its EXPIRATIONREF), for a site whose
// login cookie is called cookie.
std::string SampleRulesWithLogin(const std::string &cookie)
{
    const std::string text = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/sample/marlpost-site.xml");
    const size_t from = text.find("<SESSIONS>"), to = text.find("</SESSIONS>");
    const std::string ref = "<SESSIONCACHINGREF SCREF=\"sc.1\"/>", expRef = "<EXPIRATIONREF EXPREF=\"origin_headers\"/>";
    std::string rules = SampleCachingRules();
    if (from == std::string::npos || to == std::string::npos || text.find(ref) == std::string::npos ||
        rules.find("<EXPIRATION>") == std::string::npos || rules.find(expRef) == std::string::npos)
        return "";
    std::string sessions = text.substr(from, to + 11 - from);
    const std::string name = "COOKIENAME=\"sessionid\"";
    if (sessions.find(name) == std::string::npos) return "";
    sessions.replace(sessions.find(name), name.size(), "COOKIENAME=\"" + cookie + "\"");
    rules.insert(rules.find("<EXPIRATION>"), sessions);
    rules.insert(rules.find(expRef) + expRef.size(), ref);
    return rules;
}

// The user a request's login cookie names, or "guest".
std::string UserOf(const OriginRequest &q)
{
    const std::string c = q.Header("Cookie"), key = "login_token=";
    const size_t at = c.find(key);
    if (at == std::string::npos) return "guest";
    return c.substr(at + key.size(), c.find(';', at) == std::string::npos ? std::string::npos
                                                                           : c.find(';', at) - at - key.size());
}
}  // namespace

// The sample with the README's lines for a site with logins, in front of
// a site whose pages greet the logged-in user by name and say max-age
// without private (as many sites do).  Every browser carries an analytics
// cookie: the anonymous visitor's views are hits after the first, each
// logged-in user gets their own pages, and no page reaches another
// visitor, also when a logged-in user asks first or logs in on a page.
TEST(SampleSite, LoggedInPagesStayWithTheirUserWhenTheLoginCookieIsNamed)
{
    const std::string rules = SampleRulesWithLogin("login_token");
    ASSERT_FALSE(rules.empty()) << "the sample's comment lost its lines for logins";
    SampleRoad r;
    std::atomic<int> n{0};
    ASSERT_TRUE(r.Start(rules, [&n](const OriginRequest &q) {
        const std::string user = UserOf(q);
        OriginResponse o{.body = "<p>Hello " + user + "</p> " + q.target + " #" + std::to_string(++n)};
        o.Header("Content-Type", "text/html").Header("Cache-Control", "max-age=600");
        // Logging in: the page that hands the browser its login cookie.
        if (q.target == "/login.html") o.Header("Set-Cookie", "login_token=carol; Path=/; HttpOnly");
        return o;
    })) << r.server.startError;
    const std::string ga = "_ga=GA1.2.123.456";
    const HeaderList anonymous = {{"Cookie", ga}};
    const HeaderList alice = {{"Cookie", ga + "; login_token=alice"}};
    const HeaderList bob = {{"Cookie", "login_token=bob; " + ga + "; consent=yes"}};
    struct Step {
        const HeaderList *who;
        const char *target;
        const char *user;      // the user the page must greet
        bool fromOrigin;
    };
    const Step steps[] = {
        {&anonymous, "/news.html", "guest", true},
        {&anonymous, "/news.html", "guest", false},
        {&alice, "/news.html", "alice", true},
        {&bob, "/news.html", "bob", true},
        {&alice, "/news.html", "alice", true},
        {&anonymous, "/news.html", "guest", false},
        {&bob, "/news.html", "bob", true},
        {&anonymous, "/news.html", "guest", false},
        // A logged-in user first: that page is not kept for the others.
        {&alice, "/account.html", "alice", true},
        {&anonymous, "/account.html", "guest", true},
        {&anonymous, "/account.html", "guest", false},
        {&bob, "/account.html", "bob", true},
        // The login page sets the cookie: never kept, never shared.
        {&anonymous, "/login.html", "guest", true},
        {&anonymous, "/login.html", "guest", true},
    };
    std::set<std::string> originBodies;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.target) + " for " + s.user);
        const size_t before = r.origin.RequestCount();
        HttpResponse h = r.Send("GET", s.target, *s.who);
        ASSERT_TRUE(h.ok()) << h.error;
        EXPECT_EQ(h.status, 200);
        EXPECT_NE(h.body.find(std::string("<p>Hello ") + s.user + "</p>"), std::string::npos) << h.body;
        EXPECT_EQ(r.origin.RequestCount(), before + (s.fromOrigin ? 1 : 0)) << h.Header("Server");
        // A page the origin made for one request reaches that client only.
        if (s.fromOrigin) {
            EXPECT_TRUE(originBodies.insert(h.body).second) << h.body;
        }
        if (std::string(s.target) == "/login.html") {
            EXPECT_NE(h.Header("Set-Cookie").find("login_token=carol"), std::string::npos);
        }
    }
    EXPECT_EQ(r.server.Stop(), 0);
    EXPECT_EQ(r.server.EventProblems(), std::vector<std::string>{});
}

// A browser with an analytics cookie that views an assembled page ten
// times costs its origin one fetch of the page and of each fragment: the
// fragments are asked with the browser's cookies and kept by the rule
// that keeps whole pages.
TEST(SampleSite, FragmentsOfAssembledPagesAreStoredDespiteTheBrowsersCookies)
{
    SampleRoad r;
    std::mutex mu;
    std::map<std::string, int> asked;
    ASSERT_TRUE(r.Start(SampleCachingRules(), [&](const OriginRequest &q) {
        {
            std::lock_guard<std::mutex> g(mu);
            ++asked[q.target];
        }
        OriginResponse o{.body = "(" + q.target + ")"};
        o.Header("Content-Type", "text/html").Header("Cache-Control", "max-age=600");
        if (q.target == "/page.html") {
            o.body = "<esi:include src=\"/frag/head.html\"/>|<esi:include src=\"/frag/menu.html\"/>|"
                     "<esi:include src=\"/frag/foot.html\"/>";
            o.Header("Surrogate-Control", "content=\"ESI/1.0\"");
        }
        return o;
    })) << r.server.startError;
    const HeaderList browser = {{"Cookie", "_ga=GA1.2.123.456; consent=yes"}};
    for (int i = 0; i < 10; ++i) {
        HttpResponse h = r.Send("GET", "/page.html", browser);
        ASSERT_TRUE(h.ok()) << h.error;
        ASSERT_EQ(h.status, 200);
        EXPECT_EQ(h.body, "(/frag/head.html)|(/frag/menu.html)|(/frag/foot.html)") << "view " << i;
    }
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(asked, (std::map<std::string, int>{
                         {"/page.html", 1}, {"/frag/head.html", 1}, {"/frag/menu.html", 1}, {"/frag/foot.html", 1}}));
    EXPECT_EQ(r.server.Stop(), 0);
}
