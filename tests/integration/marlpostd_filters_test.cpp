// Request filters on the road of a request through the real server: the
// client-address and header filters at reception, the method, URL, query
// and format filters before the origin request and before a cached
// document is served, the deny actions as the client sees them, privileged
// addresses and monitor-only rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario.h"

namespace {
std::string Type(const char *element, const char *denyAction, const std::string &rules)
{
    return std::string("<") + element + "><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"" + denyAction +
           "\" AUDITLEVEL=\"BOTH\"/>" + rules + "</" + element + ">";
}
std::string Common(const char *action, bool monitor = false)
{
    return std::string("<RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"") + action + "\" MONITOR=\"" +
           (monitor ? "ON" : "OFF") + "\"/>";
}
std::string CatchAll(const char *action)
{
    return std::string("<RF_CATCHALL_RULE ACTION=\"") + action + "\" MONITOR=\"OFF\"/>";
}
std::string IpRule(const char *element, const char *action, const char *addr)
{
    return std::string("<") + element + ">" + Common(action) + "<IP ADDR=\"" + addr + "\"/></" + element + ">";
}

// One origin, one site with the given request filters, every document
// cacheable for ten minutes.
struct FilterRoad {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &filters, int expireSecs = 600)
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.verbosity = "TRACE";
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true,
                      .innerXml = "<REQUEST_FILTERS>" + filters + "</REQUEST_FILTERS>"}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = expireSecs}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &method = "GET", const std::string &from = "",
                     const HeaderList &headers = {})
    {
        HttpClient c;
        if (!c.Connect(server.Addr(), server.ClientPort(), from)) return HttpResponse{.error = "connect failed"};
        HttpRequest r{.method = method, .target = target, .host = host, .headers = headers};
        r.Header("Connection", "close");
        if (!c.Send(r)) return HttpResponse{.error = "send failed"};
        return c.Read(method == "HEAD", 10000);
    }
    // The origin answers every request it gets with its path.
    void Serve(int n)
    {
        for (int i = 0; i < n; ++i) origin.Push(OriginResponse{.body = "from the origin"});
    }
};
}  // namespace

// A denied client address gets the page of its type's deny action and the
// origin never hears of the request; CLOSE CONNECTION sends nothing.
TEST(Filters, DenyActionsAsTheClientSeesThem)
{
    struct Case {
        const char *action;
        int status;          // 0: the connection closes without a byte
        const char *body;
    };
    const Case cases[] = {
        {"403 FORBIDDEN", 403, "You are forbidden from accessing this URL."},
        {"404 FILE NOT FOUND", 404, "The requested URL was not found."},
        {"500 WITH APOLOGY", 500, "internal error"},
        {"200 WITH APOLOGY", 200, "The request failed."},
        {"CLOSE CONNECTION", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        FilterRoad r;
        ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_CLIENTIP", c.action,
                                 IpRule("RF_CLIENTIP_RULE", "DENY", "127.0.0.0/255.0.0.0") + CatchAll("ALLOW"))))
            << r.server.startError;
        r.Serve(1);
        if (c.status) {
            HttpResponse a = r.Get("/page.html");
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.status, c.status);
            EXPECT_NE(a.body.find(c.body), std::string::npos) << a.body;
        } else {
            HttpClient k;
            ASSERT_TRUE(k.Connect(r.server.Addr(), r.server.ClientPort()));
            ASSERT_TRUE(k.Send(HttpRequest{.target = "/page.html", .host = r.host}));
            EXPECT_TRUE(k.WaitClosed(10000));
            EXPECT_EQ(k.ReadSome(100), "");
        }
        EXPECT_TRUE(r.origin.Requests().empty()) << "a denied request reached the origin";
        EXPECT_TRUE(WaitFor([&] { return HasEvent(r.server.EventLog(), 14132, "Client IP rule 1"); }, 5000))
            << r.server.EventLog();
        EXPECT_TRUE(HasEvent(r.server.EventLog(), 14155, c.action)) << r.server.EventLog();
    }
}

// A privileged address passes every later filter, also the format checks
// before the origin request; other clients meet them all, the header
// filter among them.
TEST(Filters, PrivilegedAddressSkipsEveryFilter)
{
    FilterRoad r;
    ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_SUPERIP", "403 FORBIDDEN", IpRule("RF_SUPERIP_RULE", "ALLOW", "127.0.0.2")) +
                        Type("REQUEST_FILTER_CLIENTIP", "403 FORBIDDEN",
                             IpRule("RF_CLIENTIP_RULE", "DENY", "127.0.0.3") + CatchAll("ALLOW")) +
                        Type("REQUEST_FILTER_HEADERS", "404 FILE NOT FOUND",
                             "<RF_HEADERS_RULE>" + Common("DENY") +
                                 "<HEADERNAME NAME=\"X-Probe\"/><HEADEREXP EXP=\"bad\" TYPE=\"SUBSTRING\"/></RF_HEADERS_RULE>") +
                        Type("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
                             "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\">" + Common("DENY") + "</RF_FORMAT_RULE>")))
        << r.server.startError;
    r.Serve(3);
    struct Case {
        const char *from, *target, *probe;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.2", "/a%00b", "bad", 200},   // privileged: nothing filters it
        {"127.0.0.3", "/plain", "", 403},      // the client-address rule
        {"127.0.0.1", "/plain", "so bad", 404}, // the header rule
        {"127.0.0.1", "/a%00b", "", 403},      // the format rule before the origin
        {"127.0.0.1", "/plain", "good", 200},
    };
    size_t allowed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.target);
        HeaderList h;
        if (*c.probe) h.emplace_back("X-Probe", c.probe);
        HttpResponse a = r.Get(c.target, "GET", c.from, h);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.status == 200) {
            ++allowed;
            EXPECT_EQ(a.body, "from the origin");
        }
        EXPECT_EQ(r.origin.Requests().size(), allowed);
    }
}

// A monitor-only deny rule logs what it would do and the next rule
// decides; the method filter runs again before every cache hit, and its
// catch-all stops a method no rule allows before the origin hears of it.
TEST(Filters, MonitorOnlyRuleAndTheCacheHitPass)
{
    FilterRoad r;
    ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_HTTPMETHOD", "403 FORBIDDEN",
                             "<RF_HTTPMETHOD_RULE>" + Common("DENY", true) +
                                 "<HTTPMETHOD NAME=\"GET\"/></RF_HTTPMETHOD_RULE>"
                                 "<RF_HTTPMETHOD_RULE>" + Common("ALLOW") +
                                 "<HTTPMETHOD NAME=\"GET\"/></RF_HTTPMETHOD_RULE>" + CatchAll("DENY"))))
        << r.server.startError;
    r.Serve(1);
    for (int i = 1; i <= 2; ++i) {
        HttpResponse a = r.Get("/cached.html");
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "from the origin");
        EXPECT_TRUE(WaitFor([&] { return CountEvents(r.server.EventLog(), 14133) == static_cast<size_t>(i); }, 5000))
            << "request " << i << "\n" << r.server.EventLog();
    }
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "the second request was not a cache hit";
    HttpResponse d = r.Get("/cached.html", "DELETE");
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.status, 403);
    EXPECT_EQ(r.origin.Requests().size(), 1u) << "a denied method reached the origin";
    EXPECT_TRUE(HasEvent(r.server.EventLog(), 14132, "(catch-all rule)")) << r.server.EventLog();
    // A HEAD, which the cache answers as its GET, is still a HEAD to the
    // rules: no rule allows it.
    HttpResponse h = r.Get("/cached.html", "HEAD");
    ASSERT_TRUE(h.ok()) << h.error;
    EXPECT_EQ(h.status, 403);
}

// The four format checks on the inputs they exist for; each denial names
// its own rule, and a valid two-byte character passes them all.
TEST(Filters, FormatChecks)
{
    FilterRoad r;
    std::string rules;
    for (const char *t : {"NULL_BYTE", "STRICT_ENCODING", "DOUBLE_ENCODING", "VALID_UNICODE"})
        rules += std::string("<RF_FORMAT_RULE TYPE=\"") + t + "\">" + Common("DENY") + "</RF_FORMAT_RULE>";
    ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_FORMAT", "403 FORBIDDEN", rules))) << r.server.startError;
    r.Serve(1);
    struct Case {
        const char *target;
        int rule;   // 0: passes
    };
    const Case cases[] = {
        {"/a%00b", 1}, {"/q?x=%4G", 2}, {"/q?x=%2541", 3}, {"/%C1%81", 4}, {"/%C4%80", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const size_t before = CountEvents(r.server.EventLog(), 14132);
        HttpResponse a = r.Get(c.target);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, c.rule ? 403 : 200) << a.body;
        if (!c.rule) continue;
        ASSERT_TRUE(WaitFor([&] { return CountEvents(r.server.EventLog(), 14132) == before + 1; }, 5000))
            << r.server.EventLog();
        const std::string text = EventTexts(r.server.EventLog(), 14132).back();
        EXPECT_NE(text.find("Format rule " + std::to_string(c.rule)), std::string::npos) << text;
    }
    EXPECT_EQ(r.origin.Requests().size(), 1u);
}

// More matches than a hit list holds in place, on one kept-alive
// connection: every request's matches are logged and counted, and the
// next request starts from an empty list.
TEST(Filters, ManyMatchesOnAKeptAliveConnection)
{
    FilterRoad r;
    std::string rules;
    for (int i = 0; i < 30; ++i)
        rules += "<RF_HEADERS_RULE>" + Common("DENY", true) +
                 "<HEADERNAME NAME=\"X-Probe\"/><HEADEREXP EXP=\"p\" TYPE=\"SUBSTRING\"/></RF_HEADERS_RULE>";
    ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_HEADERS", "403 FORBIDDEN", rules))) << r.server.startError;
    r.Serve(3);
    HttpClient c;
    ASSERT_TRUE(c.Connect(r.server.Addr(), r.server.ClientPort()));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(c.Send(HttpRequest{.target = "/k" + std::to_string(i), .host = r.host}.Header("X-Probe", "p")));
        HttpResponse a = c.Read(false, 10000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(WaitFor([&] { return CountEvents(r.server.EventLog(), 14133) == 30u * static_cast<size_t>(i); },
                            5000))
            << CountEvents(r.server.EventLog(), 14133);
    }
    EXPECT_EQ(r.origin.Requests().size(), 3u);
    EXPECT_TRUE(r.server.EventProblems().empty()) << r.server.EventLog();
}

// With a format rule that checks request bodies, the body is checked
// before the origin request, and a body longer than the filtering limit
// (8191 bytes by default) is refused before it is read.
TEST(Filters, RequestBodiesUnderTheFormatChecks)
{
    FilterRoad r;
    ASSERT_TRUE(r.Start(Type("REQUEST_FILTER_FORMAT", "403 FORBIDDEN",
                             "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\">" + Common("DENY") + "</RF_FORMAT_RULE>")))
        << r.server.startError;
    r.Serve(1);
    struct Case {
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"a=" + std::string(8000, 'x') + "&b=%00", 403},
        {std::string(9000, 'x'), 400},
        {"a=" + std::string(8000, 'x'), 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        HttpClient k;
        ASSERT_TRUE(k.Connect(r.server.Addr(), r.server.ClientPort()));
        HttpRequest q{.method = "POST", .target = "/form", .host = r.host, .body = c.body};
        q.Header("Content-Type", "application/x-www-form-urlencoded");
        ASSERT_TRUE(k.Send(q));
        HttpResponse a = k.Read(false, 10000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, c.status) << a.body;
    }
    EXPECT_EQ(r.origin.Requests().size(), 1u);
    EXPECT_TRUE(HasEvent(r.server.EventLog(), 14143, "8191")) << r.server.EventLog();
}

namespace {
// Privileged 127.0.0.2 passes the URL rule that denies /private/ to
// everyone else.
std::string PrivateFilters()
{
    return Type("REQUEST_FILTER_SUPERIP", "403 FORBIDDEN", IpRule("RF_SUPERIP_RULE", "ALLOW", "127.0.0.2")) +
           Type("REQUEST_FILTER_URL", "403 FORBIDDEN",
                "<RF_URL_RULE>" + Common("DENY") + "<URLEXP EXP=\"/private/\" TYPE=\"PREFIX\"/></RF_URL_RULE>" +
                    CatchAll("ALLOW"));
}
}  // namespace

// A document a privileged client had cached is refused to others when it
// would be served from the cache, and stays in the cache for the first.
TEST(Filters, CachedDocumentRefusedToOthers)
{
    FilterRoad r;
    ASSERT_TRUE(r.Start(PrivateFilters())) << r.server.startError;
    r.Serve(1);
    HttpResponse a = r.Get("/private/a", "GET", "127.0.0.2");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200);
    HttpResponse b = r.Get("/private/a", "GET", "127.0.0.1");
    ASSERT_TRUE(b.ok()) << b.error;
    EXPECT_EQ(b.status, 403);
    EXPECT_EQ(b.body.find("from the origin"), std::string::npos);
    HttpResponse c = r.Get("/private/a", "GET", "127.0.0.2");
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(c.status, 200);
    EXPECT_NE(c.Header("Server").find("(H;"), std::string::npos) << c.Header("Server");
    EXPECT_EQ(r.origin.Requests().size(), 1u);
}

// A request denied after it took on the refresh of an expired document
// gives the refresh up: the next client fetches instead of waiting for it.
TEST(Filters, DeniedRequestReleasesItsRefresh)
{
    FilterRoad r;
    ASSERT_TRUE(r.Start(PrivateFilters(), 1)) << r.server.startError;
    r.Serve(1);
    ASSERT_EQ(r.Get("/private/e", "GET", "127.0.0.2").status, 200);
    // The copy expires: a long-lived probe stored after it outlives its
    // one second by the server's clock.
    r.origin.Push(OriginResponse{.body = "probe"}.Header("Surrogate-Control", "max-age=600"));
    ASSERT_TRUE(WaitForAge([&] { return r.Get("/probe", "GET", "127.0.0.2"); }, 1));
    r.Serve(1);
    HttpResponse d = r.Get("/private/e", "GET", "127.0.0.1");
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.status, 403);
    HttpResponse p = r.Get("/private/e", "GET", "127.0.0.2");
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(r.origin.Requests().size(), 3u) << "the document, the probe and the refresh";
}
