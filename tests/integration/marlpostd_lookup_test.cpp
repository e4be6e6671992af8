// The cache lookup against the real server: requests known not cacheable,
// the checks before a cached copy is served (protected content, the
// service-availability page) and request bodies on their way to the
// origin.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "scenario.h"

namespace {
// One origin behind one site; "/nc/" is never cached, everything else for
// ten minutes.
struct Lookup {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &cacheXml = "", const std::string &siteXml = "")
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .innerXml = siteXml}};
        cfg.cachingRules = {{.exp = "/nc/", .type = "PREFIX", .cache = false},
                            {.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        cfg.cacheXml = cacheXml;
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Send(HttpRequest r)
    {
        r.host = host;
        return HttpFetch(server.Addr(), server.ClientPort(), r, 10000);
    }
    HttpResponse Get(const std::string &target) { return Send(HttpRequest{.target = target}); }
};

const char kNoTable[] = "<TWEAKINFO><TWEAKPARAM NAME=\"NCMRESOURCEPERCENTAGE\" VALUE=\"0\"/></TWEAKINFO>";
}  // namespace

// A request the cache already found not cacheable goes to the origin as
// the client wrote it: its validators and ranges reach the origin, whose
// 304 or 206 the client then gets.  The first request of a document, and
// every request while the table is off, has them stripped, since the
// cache must be able to keep the whole answer.
TEST(LookupNonCacheable, KnownUncacheableRequestsKeepTheirValidators)
{
    struct Row {
        const char *name;
        bool tableOn;
        const char *header, *value;
        int originStatus;
        bool secondSeesIt;     // the second request reaches the origin with the header
    } rows[] = {
        {"validator", true, "If-None-Match", "\"v1\"", 304, true},
        {"range", true, "Range", "bytes=0-3", 206, true},
        {"validator, table off", false, "If-None-Match", "\"v1\"", 200, false},
    };
    for (const Row &row : rows) {
        Lookup l;
        ASSERT_TRUE(l.Start(row.tableOn ? "" : kNoTable)) << row.name << " " << l.server.startError;
        l.origin.SetHandler([&](const OriginRequest &rq) {
            OriginResponse r;
            r.headers = {{"ETag", "\"v1\""}};
            if (rq.Has(row.header)) {
                r.status = row.originStatus;
                if (row.originStatus == 206) {
                    r.body = "0123";
                    r.Header("Content-Range", "bytes 0-3/10");
                }
            } else {
                r.body = "0123456789";
            }
            return r;
        });
        for (int i = 0; i < 2; ++i) {
            HttpResponse a = l.Send(HttpRequest{.target = "/nc/page"}.Header(row.header, row.value));
            ASSERT_TRUE(a.ok()) << row.name << " " << a.error;
        }
        const std::vector<OriginRequest> seen = l.origin.Requests();
        ASSERT_EQ(seen.size(), 2u) << row.name;
        EXPECT_FALSE(seen[0].Has(row.header)) << row.name << ": the first request is stripped";
        EXPECT_EQ(seen[1].Has(row.header), row.secondSeesIt) << row.name;
        if (row.secondSeesIt) {
            HttpResponse c = l.Send(HttpRequest{.target = "/nc/page"}.Header(row.header, row.value));
            ASSERT_TRUE(c.ok()) << row.name << " " << c.error;
            EXPECT_EQ(c.status, row.originStatus) << row.name;
        }
        EXPECT_EQ(l.server.Stop(), 0) << row.name;
        EXPECT_TRUE(l.server.EventProblems().empty()) << row.name << "\n" << l.server.EventLog();
    }
}

// A refusal is remembered only until the document can be cached: an
// answer refused for its status, then a cacheable one, then a hit.
TEST(LookupNonCacheable, ARefusedDocumentIsCachedOnceItCanBe)
{
    Lookup l;
    ASSERT_TRUE(l.Start()) << l.server.startError;
    l.origin.Push({.status = 500, .body = "later"});
    l.origin.Push({.body = "now cacheable"});
    HttpResponse a = l.Get("/doc");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 500);
    for (int i = 0; i < 2; ++i) {
        HttpResponse b = l.Get("/doc");
        ASSERT_TRUE(b.ok()) << b.error;
        EXPECT_EQ(b.status, 200);
        EXPECT_EQ(b.body, "now cacheable");
    }
    EXPECT_EQ(l.origin.RequestCount(), 2u) << "the third request is a hit";
    // A conditional request for the cached copy is answered here again.
    HttpResponse c = l.Send(HttpRequest{.target = "/doc"}.Header("If-None-Match", "\"zz\""));
    ASSERT_TRUE(c.ok()) << c.error;
    EXPECT_EQ(l.origin.RequestCount(), 2u);
    EXPECT_EQ(l.server.Stop(), 0);
    EXPECT_TRUE(l.server.EventProblems().empty()) << l.server.EventLog();
}

// The availability page of a site is answered while the site's origins
// can take requests, and with 503 once none of them is in service.
TEST(LookupBuiltins, ServiceAvailabilityFollowsTheOrigins)
{
    Lookup l;
    ASSERT_TRUE(l.Start()) << l.server.startError;
    const std::string page = "/_tavrin_http_server_marlpost_checkserviceavailability_.html";
    HttpResponse up = l.Get(page);
    ASSERT_TRUE(up.ok()) << up.error;
    EXPECT_EQ(up.status, 200);
    EXPECT_NE(up.body.find("The service to requested site is available."), std::string::npos) << up.body;
    l.origin.Stop();
    // A failed fetch takes the origin out of service.
    HttpResponse failed = l.Get("/x");
    ASSERT_TRUE(failed.ok()) << failed.error;
    EXPECT_EQ(failed.status, 503);
    HttpResponse down = l.Get(page);
    ASSERT_TRUE(down.ok()) << down.error;
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body.find("The service to requested site is available."), std::string::npos) << down.body;
    EXPECT_EQ(l.server.Stop(), 0);
}

namespace {
// One origin behind a site whose content is protected (HTTP-BASIC), every
// document cacheable by the global rule.
struct ProtectedSite {
    ScriptedOrigin origin;
    MarlpostConfig cfg;
    MarlpostServer s;
    int port = 0;
    std::string host;

    bool Start(const std::string &verbosity = "NOTIFICATION")
    {
        if (!origin.Start()) return false;
        cfg.verbosity = verbosity;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        const bool up = s.StartEdited(cfg, [&](MarlpostConfig &r) {
            std::string xml = r.Xml(s.Home());
            const std::string name = "NAME=\"www.a.com\"";
            if (xml.find(name) == std::string::npos) return std::string();
            return xml.replace(xml.find(name), name.size(), name + " SITE_AUTHENTICATION=\"HTTP-BASIC\"");
        });
        if (!up) return false;
        cfg = s.config;
        port = s.ClientPort();
        host = "www.a.com:" + std::to_string(port);
        return true;
    }
};
}  // namespace

// A cached document of a site with protected content is served only to a
// user its access lists grant; as long as the cache cannot tell, every
// request goes to the origin, which decides.
TEST(LookupProtected, CachedProtectedContentIsNotServedUnchecked)
{
    ProtectedSite p;
    ASSERT_TRUE(p.Start()) << p.s.startError;
    ScriptedOrigin &origin = p.origin;
    MarlpostServer &s = p.s;
    MarlpostConfig &cfg = p.cfg;
    origin.SetHandler([](const OriginRequest &) { return OriginResponse{.body = "for alice only"}; });
    const int port = p.port;
    const std::string &host = p.host;
    for (int i = 0; i < 3; ++i) {
        HttpResponse a = HttpFetch(cfg.listenAddr, port,
                                   HttpRequest{.target = "/secret", .host = host}, 10000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
    }
    EXPECT_EQ(origin.RequestCount(), 3u) << "no copy went out without the origin's say";
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.EventProblems().empty()) << s.EventLog();
}

// The origin's answer for a protected site is read for its current user:
// what a repository leaves out is reported, and an answer to a request
// without authorization schedules nothing for a user.
TEST(LookupProtected, OriginAnswerReadForAccessListsAndUser)
{
    ProtectedSite p;
    ASSERT_TRUE(p.Start("DEBUG")) << p.s.startError;
    ScriptedOrigin &origin = p.origin;
    MarlpostServer &s = p.s;
    MarlpostConfig &cfg = p.cfg;
    origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = "protected"}.Header("X-Tavrin-Resource-Acl-Href", "http://repo/acl/a/b");
    });
    const int port = p.port;
    const std::string &host = p.host;
    struct Row {
        const char *target;
        bool withAuth;
        const char *logged;   // the user decision's message
    } rows[] = {
        {"/a/b/plain", false, "the request carries no usable authorization"},
        {"/a/b/nouser", true, "the response names no current user"},
    };
    for (const Row &r : rows) {
        const size_t from = s.EventLog().size();
        HttpRequest rq{.target = r.target, .host = host};
        // "alice:pw"
        if (r.withAuth) rq.Header("Authorization", "Basic YWxpY2U6cHc=");
        HttpResponse a = HttpFetch(cfg.listenAddr, port, rq, 10000);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200) << r.target;
        EXPECT_EQ(a.body, "protected") << r.target;
        ASSERT_TRUE(WaitFor([&] { return s.EventLog().find(r.logged, from) != std::string::npos; }, 5000))
            << r.target << "\n" << s.EventLog().substr(from);
    }
    EXPECT_EQ(s.EventLog().find("YWxpY2U6cHc="), std::string::npos) << "credentials in the event log";
    EXPECT_EQ(s.Stop(), 0);
}

namespace {
// Bytes of the origin's connections so far.
size_t OriginBytes(const ScriptedOrigin &o)
{
    size_t n = 0;
    for (const OriginConnection &c : o.Connections()) n += c.received.size();
    return n;
}
}  // namespace

// A large body goes to the origin while the client still sends it, and
// arrives whole.  The client that gives up halfway leaves no fetch
// behind: the next request is answered and the server stops cleanly.
TEST(LookupStreamedBody, ReachesTheOriginBeforeItHasAllArrived)
{
    struct Row {
        const char *name;
        size_t first, second;   // sent before and after the origin is seen reading
        bool clientGoesAway;
    } rows[] = {
        {"two megabytes", 1000000, 1000000, false},
        {"eight megabytes", 4u << 20, 4u << 20, false},
        {"client gone halfway", 1000000, 1000000, true},
    };
    for (const Row &row : rows) {
        Lookup l;
        ASSERT_TRUE(l.Start()) << row.name << " " << l.server.startError;
        l.origin.SetHandler([](const OriginRequest &rq) {
            return OriginResponse{.body = "got " + std::to_string(rq.body.size())}.Header("Cache-Control", "no-store");
        });
        HttpClient c;
        c.timeoutMs = 20000;
        ASSERT_TRUE(c.Connect(l.server.Addr(), l.server.ClientPort())) << row.name;
        const std::string head = "POST /nc/upload HTTP/1.1\r\nHost: " + l.host +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(row.first + row.second) + "\r\n\r\n";
        const std::string a(row.first, 'a'), b(row.second, 'b');
        ASSERT_TRUE(c.Send(head + a)) << row.name;
        // The origin reads the first part before the second is sent.
        const long long until = MonoMs() + 10000;
        while (OriginBytes(l.origin) < row.first / 2 && MonoMs() < until) usleep(20000);
        EXPECT_GE(OriginBytes(l.origin), row.first / 2) << row.name << ": the body waited for its end";
        if (row.clientGoesAway) {
            c.Close();
        } else {
            ASSERT_TRUE(c.Send(b)) << row.name;
            HttpResponse r = c.Read();
            ASSERT_TRUE(r.ok()) << row.name << " " << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200) << row.name;
            EXPECT_EQ(r.body, "got " + std::to_string(row.first + row.second)) << row.name;
            ASSERT_TRUE(l.origin.WaitRequests(1)) << row.name;
            const OriginRequest got = l.origin.Requests()[0];
            EXPECT_TRUE(got.body == a + b) << row.name << ": " << got.body.size() << " bytes";
        }
        HttpResponse next = l.Get("/nc/after");
        ASSERT_TRUE(next.ok()) << row.name << " " << next.error;
        EXPECT_EQ(next.status, 200) << row.name;
        EXPECT_EQ(l.server.Stop(), 0) << row.name;
        EXPECT_TRUE(l.server.EventProblems().empty()) << row.name << "\n" << l.server.EventLog().substr(0, 3000);
    }
}

// A POST the origin redirects and asks to keep comes back as that POST
// when its client follows the redirect with the key, once, and only for
// that client; the key never goes to the origin.
TEST(LookupRePOST, ASavedBodyIsRestoredOnceForItsClient)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    cfg.beforeSitesXml = "<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"60\" MAXCACHEABLESIZE=\"100000\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    origin.SetHandler([](const OriginRequest &rq) {
        if (rq.target.rfind("/form", 0) == 0) {
            const std::string key = rq.target.substr(rq.target.find('=') + 1);
            return OriginResponse{.status = 302}
                .Header("Location", "/next?x=1&tvrn_wx_repost=" + key)
                .Header("Surrogate-Control", "store-POST=" + key);
        }
        return OriginResponse{.body = rq.method + " " + rq.body};
    });
    auto send = [&](const std::string &from, const std::string &method, const std::string &target,
                    const std::string &body) {
        HttpClient c;
        c.timeoutMs = 10000;
        EXPECT_TRUE(c.Connect(s.Addr(), s.ClientPort(), from));
        HttpRequest r{.method = method, .target = target, .host = host, .body = body};
        if (!body.empty()) r.Header("Content-Type", "application/x-www-form-urlencoded");
        EXPECT_TRUE(c.Send(r));
        return c.Read();
    };
    const std::string form = "user=ann&amount=12";
    ASSERT_EQ(send("127.0.0.1", "POST", "/form?k=k1", form).status, 302);
    ASSERT_EQ(send("127.0.0.1", "POST", "/form?k=k2", form).status, 302);
    struct Row {
        const char *name, *from, *method, *target;
        const char *originMethod;
        bool originGetsBody;
        bool restoresSavedPost;   // the origin gets the saved form, the client its answer
    } rows[] = {
        {"another client", "127.0.0.2", "GET", "/next?x=1&tvrn_wx_repost=k1", "GET", false, false},
        {"its client", "127.0.0.1", "GET", "/next?x=1&tvrn_wx_repost=k1", "POST", true, true},
        {"twice", "127.0.0.1", "GET", "/next?x=1&tvrn_wx_repost=k1", "GET", false, false},
        {"inside another parameter", "127.0.0.1", "GET", "/next?x=atvrn_wx_repost=k2", "GET", false, false},
        {"a POST", "127.0.0.1", "POST", "/next?x=1&tvrn_wx_repost=k2", "POST", true, false},
        {"after the POST", "127.0.0.1", "GET", "/next?x=1&tvrn_wx_repost=k2", "POST", true, true},
    };
    for (const Row &row : rows) {
        const size_t before = origin.RequestCount();
        HttpResponse r = send(row.from, row.method, row.target, std::string(row.method) == "POST" ? "mine=1" : "");
        ASSERT_TRUE(r.ok()) << row.name << " " << r.error;
        ASSERT_EQ(origin.RequestCount(), before + 1) << row.name;
        const OriginRequest got = origin.Requests().back();
        EXPECT_EQ(got.method, row.originMethod) << row.name;
        // The parameter is the cache's, never the origin's.
        EXPECT_EQ(got.target.find("&tvrn_wx_repost"), std::string::npos) << row.name << " " << got.target;
        if (row.restoresSavedPost) {
            EXPECT_EQ(got.body, form) << row.name;
            EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded") << row.name;
            EXPECT_EQ(r.body, "POST " + form) << row.name;
        }
        EXPECT_EQ(!got.body.empty(), row.originGetsBody) << row.name;
    }
    EXPECT_EQ(s.EventLog().find("tvrn_wx_repost=k"), std::string::npos) << "keys stay out of the event log";
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.EventProblems().empty()) << s.EventLog();
}

// A fragment that redirects is made into the template of its Location
// by its fetch: followed, the Location's content is included; a redirect
// without a Location fails its include.
TEST(LookupFragmentRedirect, RedirectsBecomeTheirTemplateInTheFetch)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        const auto page = [](const std::string &body) {
            return OriginResponse{.body = body}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        };
        if (q.target == "/follow") return page("A<esi:include src=\"/frag/r\" redirect=\"yes\"/>B");
        if (q.target == "/nolocation") return page("A<esi:include src=\"/frag/bare\" onerror=\"continue\"/>B");
        if (q.target == "/frag/r") return OriginResponse{.status = 302, .body = "moved"}.Header("Location", "/frag/t");
        if (q.target == "/frag/bare") return OriginResponse{.status = 302, .body = "moved"};
        if (q.target == "/frag/t") return OriginResponse{.body = "[target]"};
        return OriginResponse{.status = 404, .body = "none"};
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    struct Row {
        const char *target, *body;
    } rows[] = {{"/follow", "A[target]B"}, {"/nolocation", "AB"}};
    for (const Row &row : rows) {
        HttpResponse r = HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = row.target, .host = host}, 10000);
        ASSERT_TRUE(r.ok()) << row.target << " " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << row.target;
        EXPECT_EQ(r.body, row.body) << row.target;
    }
    EXPECT_EQ(s.Stop(), 0);
}

// A streamed body whose origin cannot be reached ends in the apology of an
// unavailable origin, not in silence.
TEST(LookupStreamedBody, AnUnreachableOriginGivesTheApology)
{
    Lookup l;
    ASSERT_TRUE(l.Start()) << l.server.startError;
    l.origin.Stop();
    HttpClient c;
    c.timeoutMs = 20000;
    ASSERT_TRUE(c.Connect(l.server.Addr(), l.server.ClientPort()));
    const std::string body(2000000, 'z');
    (void)c.Send("POST /nc/upload HTTP/1.1\r\nHost: " + l.host + "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body);
    HttpResponse r = c.Read();
    ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(l.server.Stop(), 0);
}
