// What a client sees of the response processors that edit headers or put
// text around the body, against the real server with a scripted origin:
// Surrogate-Control for a surrogate further down (with the age of a cached
// copy, or no-store), the no-cache headers a browser gets for secured
// pages, the debug text and the HTML comment in front of the body, the
// older cache tags filled with the client's session values, and the
// inter-cache header answered to cluster members.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "marlpostd_fe_support.h"
#include "scenario.h"

namespace {
const char kTags[] =
    "<p>Hello <!-- ZIVIDUVEVEZ=\"sid\" -->ORIGIN<!-- MARLPOSTEND--> "
    "<a href=\"/next?sid=ORIGIN\">next</a></p>";

OriginResponse Answer(const OriginRequest &q)
{
    const std::string t = q.target.substr(0, q.target.find('?'));
    if (t == "/sc/plain")
        return OriginResponse{.body = "plain"}
            .Header("Content-Type", "text/plain")
            .Header("Cache-Control", "public, max-age=60")
            .Header("Surrogate-Control", "max-age=60")
            .Header("Surrogate-Key", "k1");
    if (t == "/sc/secure")
        return OriginResponse{.body = "secure"}
            .Header("Content-Type", "text/plain")
            .Header("Cache-Control", "public, max-age=60")
            .Header("Expires", "Thu, 01 Jan 2099 00:00:00 GMT")
            .Header("Surrogate-Control", "max-age=60, secure-view")
            .Header("Surrogate-Key", "k2");
    if (t == "/sc/aged")
        return OriginResponse{.body = "aged"}
            .Header("Content-Type", "text/plain")
            .Header("Surrogate-Control", "max-age=600, age=30");
    if (t == "/sc/old")
        return OriginResponse{.body = "old"}
            .Header("Content-Type", "text/plain")
            .Header("Surrogate-Control", "max-age=900000, age=500000");
    if (t == "/sc/long")
        return OriginResponse{.body = "long"}
            .Header("Content-Type", "text/plain")
            .Header("Surrogate-Control", "max-age=60, content=\"" + std::string(6000, 'x') + "\"");
    if (t == "/sc/broken")
        return OriginResponse{.body = "broken"}
            .Header("Content-Type", "text/plain")
            .Header("Surrogate-Control", "max-age=60, content=\"ESI/1.0, ,,= =\", version=\"a");
    if (t == "/page.html") return OriginResponse{.body = "<p>page</p>"}.Header("Content-Type", "text/html");
    if (t == "/zipped.html")
        return OriginResponse{.body = "not really gzip"}
            .Header("Content-Type", "text/html")
            .Header("Content-Encoding", "gzip");
    if (t == "/tags")
        return OriginResponse{.body = kTags}
            .Header("Content-Type", "text/html")
            .Header("Surrogate-Control", "content=\"marlpost/1.0\"");
    return OriginResponse{.status = 404, .body = "none"};
}

struct ProcServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    // security: children of SECURITY; debugOn: the cache's MQDEBUGON.
    bool Start(const std::string &security, bool debugOn)
    {
        if (!origin.Start()) return false;
        origin.SetHandler(Answer);
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        cfg.securityXml = security;
        cfg.cachingRulesXml = "<SESSIONS><SESSIONDEF NAME=\"sid\" URLPARAM=\"sid\" DEFAULTVALUE=\"guest &amp; co\"/></SESSIONS>";
        return server.StartEdited(cfg, [&](MarlpostConfig &r) {
            std::string xml = r.Xml(server.Home());
            if (debugOn) {
                const std::string tag = "<CACHE NAME=\"" + r.cacheName + "\"";
                const size_t at = xml.find(tag);
                if (at == std::string::npos) return std::string();
                xml.insert(at + tag.size(), " MQDEBUGON=\"YES\"");
            }
            return xml;
        });
    }
    HttpResponse Get(const std::string &target, const HeaderList &headers = {}, const std::string &method = "GET")
    {
        HttpRequest q{.method = method, .target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
        q.headers = headers;
        return HttpFetch("127.0.0.1", server.ClientPort(), q, 10000);
    }
    // The second of two requests: the cached copy.
    HttpResponse Hit(const std::string &target, const HeaderList &headers = {}, const std::string &method = "GET")
    {
        HttpResponse first = Get(target, headers, method);
        EXPECT_TRUE(first.ok()) << target << ": " << first.error;
        return Get(target, headers, method);
    }
};

const HeaderList kSurrogate = {{"Surrogate-Capability", "down=\"Surrogate/1.0\""}};

// The number after "age=" in a Surrogate-Control value, -1 without one.
long AgeOf(const std::string &v)
{
    for (size_t at = v.find("age="); at != std::string::npos; at = v.find("age=", at + 1))
        if (at == 0 || v[at - 1] == ' ' || v[at - 1] == ',') return strtol(v.c_str() + at + 4, nullptr, 10);
    return -1;
}

// The surrogate of these rows is this machine, which the configuration
// trusts as one.
const char kTrustThisMachine[] = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>";

TEST(MarlpostdProcessors, SurrogateControlAndNoCacheHeaders)
{
    ProcServer s;
    ASSERT_TRUE(s.Start(kTrustThisMachine, false)) << s.server.startError;
    struct Row {
        const char *target;
        bool surrogate;               // the request comes from a surrogate
        const char *surrogateControl; // "" none; else texts the value must hold, '|' between
        const char *notInSC;          // a text the value must not hold
        const char *cacheControl;
        const char *expires;          // "" none expected
        bool surrogateKey;
    } rows[] = {
        // A surrogate gets the directives with the age of the copy here.
        {"/sc/plain", true, "max-age=60|age=", "no-store", "public, max-age=60", "", true},
        // A browser gets none of the surrogate headers.
        {"/sc/plain", false, "", "", "public, max-age=60", "", false},
        // A secured page: a surrogate may not keep it ...
        {"/sc/secure", true, "no-store", "max-age", "public, max-age=60", "Thu, 01 Jan 2099 00:00:00 GMT", true},
        // ... nor may a browser or a cache on its way.
        {"/sc/secure", false, "", "", "no-store", "Thu, 01 Dec 1994 16:00:00 GMT", false},
    };
    for (const Row &r : rows) {
        const std::string what = std::string(r.target) + (r.surrogate ? " from a surrogate" : " from a browser");
        HttpResponse got = s.Hit(r.target, r.surrogate ? kSurrogate : HeaderList{});
        ASSERT_TRUE(got.ok()) << what << ": " << got.error;
        EXPECT_EQ(got.status, 200) << what;
        if (!*r.surrogateControl) {
            EXPECT_FALSE(got.Has("Surrogate-Control")) << what << ": " << got.Header("Surrogate-Control");
        } else {
            EXPECT_EQ(got.Count("Surrogate-Control"), 1u) << what;
            const std::string sc = got.Header("Surrogate-Control");
            std::string want = r.surrogateControl;
            for (size_t a = 0, b; a <= want.size(); a = b + 1) {
                b = want.find('|', a);
                if (b == std::string::npos) b = want.size();
                EXPECT_NE(sc.find(want.substr(a, b - a)), std::string::npos) << what << ": " << sc;
            }
            if (*r.notInSC) {
                EXPECT_EQ(sc.find(r.notInSC), std::string::npos) << what << ": " << sc;
            }
        }
        EXPECT_EQ(got.Count("Cache-Control"), 1u) << what;
        EXPECT_EQ(got.Header("Cache-Control"), r.cacheControl) << what;
        if (*r.expires) {
            EXPECT_EQ(got.Header("Expires"), r.expires) << what;
        }
        EXPECT_EQ(got.Has("Surrogate-Key"), r.surrogateKey) << what;
    }
    // Long and broken directives are read without harm.
    for (const char *t : {"/sc/long", "/sc/broken"}) {
        HttpResponse got = s.Hit(t, kSurrogate);
        ASSERT_TRUE(got.ok()) << t << ": " << got.error;
        EXPECT_EQ(got.status, 200) << t;
        EXPECT_TRUE(got.Has("Surrogate-Control")) << t;
        EXPECT_EQ(got.Count("Surrogate-Control"), 1u) << t;
    }
    // Each target is fetched once, except the secured page, which the
    // origin validates on every request (four of them).
    EXPECT_EQ(s.origin.RequestCount(), 7u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// Anyone can announce a Surrogate-Capability: a client the configuration
// does not trust as a surrogate is answered as a browser, without the
// surrogate headers, whether the cache fetched the page for it or had it.
TEST(MarlpostdProcessors, SurrogateHeadersOnlyForTrustedSurrogates)
{
    struct Case {
        const char *what;
        const char *security;
    } cases[] = {
        {"no secure subnet", ""},
        {"a secure subnet without this machine", "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.9.9.9\"/></SECURESUBNET>"},
        {"this machine only, no list", "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProcServer s;
        ASSERT_TRUE(s.Start(c.security, false)) << s.server.startError;
        for (const char *target : {"/sc/plain", "/sc/secure"}) {
            for (int round = 0; round < 2; ++round) {
                HttpResponse got = s.Get(target, kSurrogate);
                ASSERT_TRUE(got.ok()) << target << ": " << got.error;
                EXPECT_EQ(got.status, 200) << target;
                EXPECT_FALSE(got.Has("Surrogate-Control")) << target << ": " << got.Header("Surrogate-Control");
                EXPECT_FALSE(got.Has("Surrogate-Key")) << target << ": " << got.Header("Surrogate-Key");
            }
        }
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

TEST(MarlpostdProcessors, SurrogateControlCarriesTheAgeOfTheCachedCopy)
{
    ProcServer s;
    ASSERT_TRUE(s.Start(kTrustThisMachine, false)) << s.server.startError;
    HttpResponse first = s.Get("/sc/plain", kSurrogate);
    ASSERT_TRUE(first.ok()) << first.error;
    // Hits until the server's clock has aged the copy past a second.
    HttpResponse hit;
    ASSERT_TRUE(WaitForAge([&] { return hit = s.Get("/sc/plain", kSurrogate); }, 1)) << hit.Header("Server");
    EXPECT_EQ(s.origin.RequestCount(), 1u);
    // The seconds the copy waited here (the statistics clock runs half a
    // second behind).
    const long age = AgeOf(hit.Header("Surrogate-Control"));
    EXPECT_GE(age, 1) << hit.Header("Surrogate-Control");
    EXPECT_LE(age, 60) << hit.Header("Surrogate-Control");
    EXPECT_EQ(s.server.Stop(), 0);
}

TEST(MarlpostdProcessors, SurrogateControlAgeCountsTheOriginsAge)
{
    ProcServer s;
    ASSERT_TRUE(s.Start(kTrustThisMachine, false)) << s.server.startError;
    // Fetched for this request (streamed): the age the origin gave plus
    // the fetch's own time.
    HttpResponse got = s.Get("/sc/aged", kSurrogate);
    ASSERT_TRUE(got.ok()) << got.error;
    const long age = AgeOf(got.Header("Surrogate-Control"));
    EXPECT_GE(age, 30) << got.Header("Surrogate-Control");
    EXPECT_LT(age, 600) << got.Header("Surrogate-Control");
    EXPECT_NE(got.Header("Surrogate-Control").find("max-age=600"), std::string::npos);
    EXPECT_EQ(s.origin.RequestCount(), 1u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// A copy the origin has kept far longer than this server has run: the
// surrogate further down gets its whole age, fetched or from the cache.
TEST(MarlpostdProcessors, SurrogateAgeOfACopyOlderThanTheServer)
{
    ProcServer s;
    ASSERT_TRUE(s.Start(kTrustThisMachine, false)) << s.server.startError;
    HttpResponse fetched = s.Get("/sc/old", kSurrogate);
    ASSERT_TRUE(fetched.ok()) << fetched.error;
    HttpResponse cached = s.Get("/sc/old", kSurrogate);
    ASSERT_TRUE(cached.ok()) << cached.error;
    EXPECT_EQ(s.origin.RequestCount(), 1u);
    EXPECT_NE(cached.Header("Server").find("(H;"), std::string::npos) << cached.Header("Server");
    for (const HttpResponse *r : {&fetched, &cached}) {
        const long age = AgeOf(r->Header("Surrogate-Control"));
        EXPECT_GE(age, 500000) << r->Header("Surrogate-Control");
        EXPECT_LT(age, 500600) << r->Header("Surrogate-Control");
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

TEST(MarlpostdProcessors, DebugTextAndHtmlCommentInFrontOfTheBody)
{
    ProcServer s;
    ASSERT_TRUE(s.Start("<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>"
                        "<DEBUGINFO HTMLCOMMENT=\"YES\" SWITCHSTRING=\"+dbg\"/>",
                        true))
        << s.server.startError;
    // Text goes in front of whole bodies: the cached copies.
    for (const char *t : {"/page.html", "/sc/plain", "/zipped.html"}) {
        HttpResponse first = s.Get(t);
        ASSERT_TRUE(first.ok()) << t << ": " << first.error;
    }
    struct Row {
        const char *target;
        const char *method;
        const char *prefix;   // the body starts with it
        const char *suffix;   // ... and ends with the origin's body
        bool head;
    } rows[] = {
        // HTML gets the comment with the cache status.
        {"/page.html", "GET", "<!-- Marlpost Debug Info: H", " -->\n<p>page</p>", false},
        // The debug switch puts the debug text first.
        {"/page.html+dbg", "GET", "Marlpost Debug Info: H", "<br><!-- Marlpost Debug Info: H", false},
        // Other types and encoded bodies stay as they are.
        {"/sc/plain", "GET", "plain", "plain", false},
        {"/zipped.html", "GET", "not really gzip", "not really gzip", false},
        {"/sc/plain+dbg", "GET", "Marlpost Debug Info: H", "<br>plain", false},
        // HEAD has no body, and the head of the GET's, whose length counts
        // the debug text.
        {"/page.html+dbg", "HEAD", "", "", true},
    };
    std::map<std::string, std::string> lengths;   // of the GETs, by target
    for (const Row &r : rows) {
        const std::string what = std::string(r.method) + " " + r.target;
        if (r.head) {
            // HttpFetch reads a HEAD answer as a head only when told so.
            HttpClient c;
            ASSERT_TRUE(c.Connect("127.0.0.1", s.server.ClientPort()));
            HttpRequest q{.method = "HEAD", .target = r.target, .host = "www.a.com:" + std::to_string(s.server.ClientPort())};
            ASSERT_TRUE(c.Send(q));
            HttpResponse got = c.Read(true);
            ASSERT_TRUE(got.ok()) << what << ": " << got.error;
            EXPECT_TRUE(c.WaitClosed(300) || c.ReadSome(300).empty()) << what << ": bytes after the head";
            EXPECT_EQ(got.Header("Content-Length"), lengths[r.target]) << what;
            continue;
        }
        HttpResponse got = s.Get(r.target, {}, r.method);
        ASSERT_TRUE(got.ok()) << what << ": " << got.error;
        EXPECT_EQ(got.status, 200) << what;
        EXPECT_EQ(got.body.rfind(r.prefix, 0), 0u) << what << ": " << got.body;
        EXPECT_NE(got.body.find(r.suffix), std::string::npos) << what << ": " << got.body;
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size())) << what;
        lengths[r.target] = got.Header("Content-Length");
    }
    // The cached copies served every GET and the HEAD.
    EXPECT_EQ(s.origin.RequestCount(), 3u);
    EXPECT_EQ(s.server.Stop(), 0);
}

TEST(MarlpostdProcessors, DebugSwitchFromOutsideTheSecureSubnetChangesNothing)
{
    ProcServer s;
    ASSERT_TRUE(s.Start("<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"10.9.9.9\"/></SECURESUBNET>"
                        "<DEBUGINFO SWITCHSTRING=\"+dbg\"/>",
                        true))
        << s.server.startError;
    HttpResponse got = s.Get("/page.html+dbg");
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.body, "<p>page</p>");
    EXPECT_EQ(s.server.Stop(), 0);
}

TEST(MarlpostdProcessors, OlderCacheTagsGetTheClientsSessionValue)
{
    ProcServer s;
    ASSERT_TRUE(s.Start("", false)) << s.server.startError;
    struct Row {
        const char *target;
        const char *text;   // the older tag's text
        const char *link;   // the session value in the link
    } rows[] = {
        // Without a value of its own the client gets the configured default.
        {"/tags", "guest & co", "guest%20%26%20co"},
        {"/tags?sid=abc", "abc", "abc"},
        // Decoded for the text, kept for the link; never markup.
        {"/tags?sid=a%20b%3Cscript%3E", "a b&lt;script&gt;", "a%20b%3Cscript%3E"},
    };
    for (const Row &r : rows) {
        HttpResponse got = s.Hit(r.target);
        ASSERT_TRUE(got.ok()) << r.target << ": " << got.error;
        const std::string want = std::string("<p>Hello <!-- ZIVIDUVEVEZ=\"sid\" -->") + r.text +
                                 "<!-- MARLPOSTEND--> <a href=\"/next?sid=" + r.link + "\">next</a></p>";
        EXPECT_EQ(got.body, want) << r.target;
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size())) << r.target;
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// ---- The inter-cache header ------------------------------------------------------

// A second cluster member at 127.0.0.2 (not running: its address tells
// its requests apart).
std::string PeerCache(int port)
{
    const std::string a = "127.0.0.2";
    auto listen = [&](int p, const char *type) {
        return "<LISTEN IPADDR=\"" + a + "\" PORT=\"" + std::to_string(p) + "\" PORTTYPE=\"" + type + "\"/>";
    };
    return "<CACHE NAME=\"peer\" TAVRINHOME=\"/nonexistent/peer\" HOSTNAME=\"" + a + "\" CAPACITY=\"10\"><MULTIPORT>" +
           listen(port, "NORM") + listen(port + 1, "STATISTICS") + listen(port + 2, "INVALIDATION") +
           listen(port + 3, "ADMINISTRATION") +
           "</MULTIPORT><EVENTLOGDIR LOGDIR=\"logs\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\" "
           "LOGREPNAME=\"event_logs\"><VERBOSITY LEVEL=\"NOTIFICATION\"/><DEBUGVERBOSITY LEVEL=\"TRACE\"/></EVENTLOGDIR>"
           "<ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"NO\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\"/>"
           "<IDENTITY/><RESOURCELIMITS MAXCACHESIZE_MB=\"64\" MAXINBOUNDCONNECTIONS=\"256\"/></CACHE>";
}

fe::Response ExchangeFrom(const char *from, int port, const std::string &request)
{
    fe::Response r;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    fe::Conn c(-1);
    c.fd = fd;
    c.Send(request);
    c.Read(&r);
    return r;
}

TEST(MarlpostdProcessors, ClusterMembersGetTheInterCacheAnswer)
{
    if (FreePort("127.0.0.2") <= 0) GTEST_SKIP() << "no 127.0.0.2";
    fe::Server s;
    fe::Config c;
    c.security = "<INTERCACHE ENABLEINBOUNDICC=\"YES\"/>";
    c.sites = "<SITE NAME=\"s.test\" PORT=\"80\"/>";
    c.otherCaches = PeerCache(fe::FreePort());
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    struct Row {
        const char *from, *header;
        const char *answer;   // "" no Quenvar-Control in the response
    } rows[] = {
        {"127.0.0.2", "Quenvar-Control: C_Req_Esi\r\n", "C_Req_Esi"},
        {"127.0.0.2", "Quenvar-Control: C_Req_Error, C_Req_Error\r\n", "C_Req_Error, C_Req_Error"},
        // A member number this cluster does not have: told of the difference.
        {"127.0.0.2", "Quenvar-Control: C_Req, N, 77, 12345\r\n", "C_Req_Error, C_Req_Error"},
        // A member's request without a message, and a stranger's message.
        {"127.0.0.2", "", ""},
        {"127.0.0.1", "Quenvar-Control: C_Req_Esi\r\n", ""},
        // A cache below that registers is told so.
        {"127.0.0.1", "Quenvar-Control: H_Req_Reg,2130706433, 8080, 8082, 0, secret, 127.0.0.1\r\n", "H_Res_Reg"},
        // A response's message in a request asks for no answer.
        {"127.0.0.1", "Quenvar-Control: H_Res_Reg\r\n", ""},
    };
    for (const Row &r : rows) {
        fe::Response got = ExchangeFrom(r.from, s.client, std::string("GET /p HTTP/1.1\r\nHost: s.test\r\n") + r.header + "\r\n");
        ASSERT_NE(got.status, 0) << r.from << " " << r.header;
        EXPECT_EQ(got.headers.count("quenvar-control"), *r.answer ? 1u : 0u) << r.from << " " << r.header;
        EXPECT_EQ(got.Get("quenvar-control"), r.answer) << r.from << " " << r.header;
    }
    EXPECT_EQ(s.Stop(), 0);
}

// Two members in front of one origin: the owner answers the forwarding
// member with the inter-cache header, which stays between the two.
TEST(MarlpostdProcessors, TheInterCacheHeaderStaysBetweenMembers)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    c.Build(2, ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}}),
            {"member-a", "member-b"});
    ASSERT_TRUE(c.StartAll()) << c.startError;
    // Forwards begin once each member has the other in service.
    ASSERT_TRUE(c.WaitInService());
    for (int i = 0; i < 6; ++i) {
        const std::string target = "/doc" + std::to_string(i);
        for (int m : {0, 1}) {
            HttpResponse r = c.Get(m, target, 10000);
            ASSERT_TRUE(r.ok()) << target << " at " << c[m].Addr() << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + target);
            EXPECT_FALSE(r.Has("Quenvar-Control")) << target << " at " << c[m].Addr() << ": " << r.Header("Quenvar-Control");
        }
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}
}  // namespace
