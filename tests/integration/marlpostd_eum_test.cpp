// End-user monitoring through the real server: the monitoring script at
// the end of HTML pages (whole, streamed with a grown Content-Length, and
// as the last chunk of a chunked body), the monitoring cookie the client
// gets repeating the one the origin request carried, and the requests
// that get neither.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include "scenario.h"

namespace {
const char kSnippet[] = "<SCRIPT  SRC=\"/vindler.js\"></SCRIPT>";

struct EumRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &policy = "", const MarlpostSite *site = nullptr)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        if (site) cfg.sites = {*site};
        cfg.cachingRules = {{.exp = "/cached/", .type = "PREFIX", .cache = true, .expireSecs = 600},
                            {.exp = "/", .type = "PREFIX", .cache = false}};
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
    road.origin.Push(OriginResponse{.headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "s=1; path=/"}},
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
