// End-user monitoring through the real server: the monitoring script at
// the end of HTML pages (whole, streamed with a grown Content-Length, and
// as the last chunk of a chunked body), the monitoring cookie the client
// gets repeating the one the origin request carried, and the requests
// that get neither.
#include <gtest/gtest.h>

#include <strings.h>
#include <functional>
#include <sys/stat.h>

#include "scenario.h"

namespace {
const char kSnippet[] = "<SCRIPT  SRC=\"/vindler.js\"></SCRIPT>";

struct EumRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &policy = "", const MarlpostSite *site = nullptr,
               const std::function<void(MarlpostConfig &)> &edit = nullptr)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        if (site) cfg.sites = {*site};
        cfg.cachingRules = {{.exp = "/cached/", .type = "PREFIX", .cache = true, .expireSecs = 600},
                            {.exp = "/", .type = "PREFIX", .cache = false}};
        if (edit) edit(cfg);
        auto text = [&](MarlpostConfig &r) {
            std::string xml = r.Xml(server.Home());
            const std::string cache = "<CACHE NAME=\"scenario\"";
            xml.replace(xml.find(cache), cache.size(), cache + " VINDLERONPERNODE=\"YES\"");
            if (!policy.empty()) {
                const std::string general = "<GENERAL>";
                xml.replace(xml.find(general), general.size(),
                            general + "<ENDUSERMONITORING EUMGLUECOOKIEPOLICY=\"" + policy + "\"/>");
            }
            return xml;
        };
        const std::string files = server.Home() + "/marlpost/files";
        mkdir((server.Home() + "/marlpost").c_str(), 0755);
        mkdir(files.c_str(), 0755);
        // Attributes before SRC are not kept; the script's path follows
        // the site's scheme, host and prefix (none here: relative).
        WriteFile(files + "/tavrin_smp_vindler_include.html",
                  "<SCRIPT LANGUAGE=\"JavaScript\" SRC=\"/vindler.js\"></SCRIPT>\n");
        WriteFile(files + "/vindler.js", "var t = 1;\n");
        WriteFile(files + "/vindler.gif", "GIF89a");
        if (!server.StartEdited(cfg, text)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const HeaderList &headers = {}, const std::string &method = "GET")
    {
        HttpClient c;
        if (!c.Connect(server.Addr(), server.ClientPort())) return HttpResponse{.error = "connect failed"};
        HttpRequest r{.method = method, .target = target, .host = host, .headers = headers};
        r.Header("Connection", "close");
        if (!c.Send(r)) return HttpResponse{.error = "send failed"};
        return c.Read(method == "HEAD", 10000);
    }
};

// The value of the monitoring cookie in a Set-Cookie or Cookie text.
std::string CookieValue(const std::string &text)
{
    const std::string name = "TAVRIN_SMP_VINDLER_GL=";
    const size_t at = text.find(name);
    if (at == std::string::npos) return "";
    const size_t end = text.find(';', at);
    return text.substr(at + name.size(), end == std::string::npos ? std::string::npos : end - at - name.size());
}

std::string MonitoringSetCookie(const HttpResponse &r)
{
    for (const auto &h : r.headers)
        if (strcasecmp(h.first.c_str(), "Set-Cookie") == 0 && h.second.find("TAVRIN_SMP_VINDLER_GL=") == 0)
            return h.second;
    return "";
}
}  // namespace

// A cacheable page: the origin request carries the aggregate marker and
// the monitoring cookie; the client gets the page with the script, a
// Content-Length that counts it, the origin's own cookie and the
// monitoring cookie with the same value.  The hit is served the same way.
TEST(EndUserMonitoring, SnippetAndCookieOnAPage)
{
    EumRoad road;
    ASSERT_TRUE(road.Start()) << road.server.startError;
    const std::string page = "<html><body>page</body></html>";
    // The origin lets the cache keep its page, cookie and all: a caching
    // rule that names no cookie would not.
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"},
                                                {"Surrogate-Control", "max-age=600"},
                                                {"Set-Cookie", "s=1; path=/"}},
                                    .body = page});
    HttpResponse r = road.Get("/cached/page.html", {{"Cookie", "keep=me"}});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, page + kSnippet);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(page.size() + sizeof kSnippet - 1));
    ASSERT_TRUE(road.origin.WaitRequests(1));
    const OriginRequest o = road.origin.Requests()[0];
    EXPECT_EQ(o.Header("Vindler"), "aggregate");
    const std::string sent = CookieValue(o.Header("Cookie"));
    EXPECT_NE(o.Header("Cookie").find("keep=me"), std::string::npos) << o.Header("Cookie");
    ASSERT_FALSE(sent.empty()) << o.Header("Cookie");
    EXPECT_NE(sent.find(':'), std::string::npos);
    EXPECT_EQ(MonitoringSetCookie(r), "TAVRIN_SMP_VINDLER_GL=" + sent + "; path=/");
    EXPECT_EQ(r.Count("Set-Cookie"), 2u);

    HttpResponse hit = road.Get("/cached/page.html");
    ASSERT_TRUE(hit.ok()) << hit.error;
    EXPECT_EQ(hit.body, page + kSnippet);
    EXPECT_EQ(hit.Header("Content-Length"), std::to_string(page.size() + sizeof kSnippet - 1));
    // No origin request on the hit: the cookie's value is the hit's own
    // arrival time.
    EXPECT_NE(CookieValue(MonitoringSetCookie(hit)).find(':'), std::string::npos) << MonitoringSetCookie(hit);
    EXPECT_EQ(road.origin.RequestCount(), 1u);
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// Bodies still arriving: with the origin's Content-Length the client's
// grows by the script; a chunked body is passed on chunked with the script
// as its last data chunk before the terminating one.
TEST(EndUserMonitoring, StreamedBodies)
{
    EumRoad road;
    ASSERT_TRUE(road.Start()) << road.server.startError;
    const std::string body(3000, 'a');
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"}, {"Content-Length", "3000"}},
                                    .body = body});
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                    .body = body,
                                    .framing = OriginFraming::kChunked,
                                    .chunkSize = 1000,
                                    .chunkDelayMs = 200});
    HttpResponse r = road.Get("/page.html");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, body + kSnippet);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size() + sizeof kSnippet - 1));

    HttpResponse c = road.Get("/chunked.html");
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(c.framing, BodyFraming::kChunked);
    EXPECT_FALSE(c.Has("Content-Length"));
    EXPECT_EQ(c.body, body + kSnippet);
    char last[64];
    snprintf(last, sizeof last, "\r\n%zx\r\n", sizeof kSnippet - 1);
    const std::string tail = std::string(last) + kSnippet + "\r\n0\r\n\r\n";
    ASSERT_GE(c.raw.size(), tail.size());
    EXPECT_EQ(c.raw.substr(c.raw.size() - tail.size()), tail);
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// Neither script nor cookie: a client that sends the monitoring header,
// a page that is not HTML; a client with its own monitoring cookie gets
// the script but no new cookie, while a cookie of "0" counts as none.
TEST(EndUserMonitoring, RequestsWithoutSnippetOrCookie)
{
    EumRoad road;
    ASSERT_TRUE(road.Start()) << road.server.startError;
    struct Case {
        const char *what;
        const char *type;
        HeaderList headers;
        bool snippet;
        bool cookie;
    };
    const Case cases[] = {
        {"Vindler header", "text/html", {{"Vindler", "aggregate"}}, false, false},
        {"plain text", "text/plain", {}, false, true},
        {"own cookie", "text/html", {{"Cookie", "TAVRIN_SMP_VINDLER_GL=5:6"}}, true, false},
        {"cookie 0", "text/html", {{"Cookie", "TAVRIN_SMP_VINDLER_GL=0"}}, true, true},
    };
    for (const Case &k : cases) {
        road.origin.Push(OriginResponse{.headers = {{"Content-Type", k.type}}, .body = "body"});
        HttpResponse r = road.Get("/x.html", k.headers);
        ASSERT_TRUE(r.ok()) << k.what << ": " << r.error;
        EXPECT_EQ(r.body, k.snippet ? std::string("body") + kSnippet : "body") << k.what;
        EXPECT_EQ(!MonitoringSetCookie(r).empty(), k.cookie) << k.what;
    }
    // The monitoring header from the client goes on to the origin as it
    // came, with no cookie added.
    ASSERT_TRUE(road.origin.WaitRequests(4));
    EXPECT_EQ(CookieValue(road.origin.Requests()[0].Header("Cookie")), "");
    EXPECT_EQ(CookieValue(road.origin.Requests()[2].Header("Cookie")), "5:6");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// The snippet follows the site: a site with a URL prefix gets the
// preamble that names it and the prefix in the script's URL; with
// TEMPLATECONTROL HTTPS the URL is https with the site's port (not 443),
// and a request through an alias on port 80 gets the alias's own URL,
// without preamble or prefix.  An exclusion rule before an inclusion rule
// for the same URIs wins.
TEST(EndUserMonitoring, SnippetFollowsSiteAliasAndRules)
{
    EumRoad road;
    MarlpostSite site{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .url = "/shop/",
                      .aliases = {{"www.b.com", 80}}};
    site.innerXml = "<VINDLERINSTRUMENTATION TEMPLATECONTROL=\"HTTPS\">"
                    "<VINDLERINSTRUMENTATIONRULE EXCLUDEORINCLUDE=\"EXCLUDE\"><URLEXP EXP=\"/shop/no/\" "
                    "TYPE=\"PREFIX\"/></VINDLERINSTRUMENTATIONRULE>"
                    "<VINDLERINSTRUMENTATIONRULE EXCLUDEORINCLUDE=\"INCLUDE\"><URLEXP EXP=\"/shop/\" "
                    "TYPE=\"PREFIX\"/></VINDLERINSTRUMENTATIONRULE></VINDLERINSTRUMENTATION>";
    ASSERT_TRUE(road.Start("", &site)) << road.server.startError;
    for (int i = 0; i < 3; ++i)
        road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"}}, .body = "p"});
    const std::string port = std::to_string(road.server.ClientPort());
    HttpResponse r = road.Get("/shop/page.html");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "p<SCRIPT>\n<!--\n var sp65xp6ec='/shop'\n//-->\n</SCRIPT>\n<SCRIPT  SRC=\"https://www.a.com:" +
                          port + "/shop/vindler.js\"></SCRIPT>");
    road.host = "www.b.com:80";
    HttpResponse alias = road.Get("/shop/page.html");
    ASSERT_TRUE(alias.ok()) << alias.error;
    EXPECT_EQ(alias.body, "p<SCRIPT  SRC=\"https://www.b.com:80/vindler.js\"></SCRIPT>");
    HttpResponse excluded = road.Get("/shop/no/page.html");
    ASSERT_TRUE(excluded.ok()) << excluded.error;
    EXPECT_EQ(excluded.body, "p");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// The rules' own forms: a SUBSTRING rule matches its text anywhere in the
// path (not only at its start), a REGEXP rule by its regular expression,
// and a rule of the older form (a URLEXP child) as before.  The first
// rule that matches decides; a page no rule matches is monitored.
TEST(EndUserMonitoring, SubstringAndRegularExpressionRules)
{
    EumRoad road;
    MarlpostSite site{.name = "www.a.com", .origins = {"o1"}, .isDefault = true};
    site.innerXml = "<VINDLERINSTRUMENTATION>"
                    "<VINDLERINSTRUMENTATIONRULE EXP=\"/private/\" EXPTYPE=\"SUBSTRING\" EXCLUDEORINCLUDE=\"EXCLUDE\"/>"
                    "<VINDLERINSTRUMENTATIONRULE EXP=\"^/raw/.*[.]txt$\" EXPTYPE=\"REGEXP\" EXCLUDEORINCLUDE=\"EXCLUDE\"/>"
                    "<VINDLERINSTRUMENTATIONRULE EXCLUDEORINCLUDE=\"EXCLUDE\"><URLEXP EXP=\"/old/\" TYPE=\"PREFIX\"/>"
                    "</VINDLERINSTRUMENTATIONRULE></VINDLERINSTRUMENTATION>";
    ASSERT_TRUE(road.Start("", &site)) << road.server.startError;
    const struct {
        const char *path;
        bool monitored;
    } rows[] = {
        {"/a/private/page.html", false},   // the substring in the middle of the path
        {"/private/page.html", false},
        {"/a/privates/page.html", true},
        {"/raw/notes.txt", false},         // the regular expression
        {"/raw/notes.txt.html", true},
        {"/old/page.html", false},         // the older form's prefix
        {"/a/old/page.html", true},
        {"/page.html", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"}}, .body = "p"});
        HttpResponse r = road.Get(row.path);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.body != "p", row.monitored) << r.body;
    }
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// A snippet longer than any fixed buffer (a long URL prefix stands in the
// preamble and in the script's URL) reaches the client whole.
TEST(EndUserMonitoring, LongSnippetWhole)
{
    EumRoad road;
    const std::string prefix = "/" + std::string(300, 'p') + "/";
    MarlpostSite site{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .url = prefix};
    ASSERT_TRUE(road.Start("", &site)) << road.server.startError;
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"}}, .body = "p"});
    HttpResponse r = road.Get(prefix + "page.html");
    ASSERT_TRUE(r.ok()) << r.error;
    const std::string p = prefix.substr(0, prefix.size() - 1);
    const std::string snippet = "<SCRIPT>\n<!--\n var sp65xp6ec='" + p + "'\n//-->\n</SCRIPT>\n<SCRIPT  SRC=\"" + p +
                                "/vindler.js\"></SCRIPT>";
    EXPECT_GT(snippet.size(), 600u);
    EXPECT_EQ(r.body, "p" + snippet);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(1 + snippet.size()));
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// The monitoring script and image are answered by the cache itself on
// every site, for any URI that contains their paths, before the
// configured rewrite rules are tried; the configured rules still apply to
// everything else, in their own order.  The origin sees none of the
// built-in requests.
TEST(EndUserMonitoring, BuiltinScriptAndImageOnEverySite)
{
    EumRoad road;
    auto edit = [](MarlpostConfig &c) {
        c.sites.push_back({.name = "www.b.com", .origins = {"o1"}});
        // A configured rule that would catch the script's path comes after
        // the built-in ones and so never sees it; one for another path
        // still applies.
        c.cachingRulesXml = "<URLREWRITERULE MATCHTYPE=\"SUBSTRING\" REPLACETYPE=\"FULLSTRING\" "
                            "MATCHSTRING=\"vindler\" REPLACESTRING=\"/caught\" IGNORECASE=\"NO\"/>"
                            "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/old/\" "
                            "REPLACESTRING=\"/new/\" IGNORECASE=\"NO\"/>";
    };
    ASSERT_TRUE(road.Start("", nullptr, edit)) << road.server.startError;
    const std::string port = std::to_string(road.server.ClientPort());
    struct Case {
        const char *host;
        const char *target;
        int status;
        const char *type;
        const char *body;
    };
    const Case cases[] = {
        {"www.a.com", "/vindler.js", 200, "application/x-javascript", "var t = 1;\n"},
        {"www.b.com", "/vindler.js", 200, "application/x-javascript", "var t = 1;\n"},
        {"www.a.com", "/deep/path/vindler.js?v=3", 200, "application/x-javascript", "var t = 1;\n"},
        {"www.unknown.com", "/vindler.js", 200, "application/x-javascript", "var t = 1;\n"},
        {"www.a.com", "/tavrin_smp_vindler/tavrin_smp_vindler.gif", 204, "image/gif", ""},
        {"www.b.com", "/x/tavrin_smp_vindler/tavrin_smp_vindler.gif?t=1", 204, "image/gif", ""},
    };
    for (const Case &k : cases) {
        road.host = std::string(k.host) + ":" + port;
        HttpResponse r = road.Get(k.target);
        ASSERT_TRUE(r.ok()) << k.host << k.target << ": " << r.error;
        EXPECT_EQ(r.status, k.status) << k.host << k.target;
        EXPECT_EQ(r.Header("Content-Type"), k.type) << k.host << k.target;
        EXPECT_EQ(r.body, k.body) << k.host << k.target;
    }
    // The image's answer carries no body, so the connection goes on with
    // the next answer intact.
    {
        HttpClient c;
        ASSERT_TRUE(c.Connect(road.server.Addr(), road.server.ClientPort()));
        const std::string host = "www.a.com:" + port;
        ASSERT_TRUE(c.Send(HttpRequest{.target = "/tavrin_smp_vindler/tavrin_smp_vindler.gif", .host = host}));
        HttpResponse gif = c.Read(false, 10000);
        ASSERT_TRUE(gif.ok()) << gif.error;
        EXPECT_EQ(gif.status, 204);
        ASSERT_TRUE(c.Send(HttpRequest{.target = "/vindler.js", .host = host}));
        HttpResponse js = c.Read(false, 10000);
        ASSERT_TRUE(js.ok()) << js.error;
        EXPECT_EQ(js.status, 200);
        EXPECT_EQ(js.body, "var t = 1;\n");
    }
    // A request without a host belongs to the default site, whose ping
    // page the cache holds as well.
    {
        HttpClient c;
        ASSERT_TRUE(c.Connect(road.server.Addr(), road.server.ClientPort()));
        ASSERT_TRUE(c.Send(HttpRequest{.target = "/_tavrin_http_server_marlpost_static_.html",
                                       .version = "HTTP/1.0",
                                       .host = ""}));
        HttpResponse r = c.Read(false, 10000);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("Zeb Marlpost is up."), std::string::npos) << r.body;
    }
    EXPECT_EQ(road.origin.RequestCount(), 0u);

    // Everything else still meets the configured rules.
    road.host = "www.a.com:" + port;
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/plain"}}, .body = "n"});
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/plain"}}, .body = "c"});
    HttpResponse moved = road.Get("/old/a?b");
    ASSERT_TRUE(moved.ok()) << moved.error;
    HttpResponse caught = road.Get("/my/vindler/page");
    ASSERT_TRUE(caught.ok()) << caught.error;
    ASSERT_TRUE(road.origin.WaitRequests(2));
    EXPECT_EQ(road.origin.Requests()[0].target, "/new/a?b");
    EXPECT_EQ(road.origin.Requests()[1].target, "/caught");
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}
