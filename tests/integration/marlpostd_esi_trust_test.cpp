// Whom page assembly trusts: a page's raw markup (and its invalidation
// messages) goes only to a downstream surrogate the configuration trusts,
// whatever Surrogate-Capability a client sends; and a fragment is fetched
// only from where the configuration routes, never from a host and port a
// page merely names.
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
OriginResponse Page(const std::string &body)
{
    return OriginResponse{.body = body}
        .Header("Content-Type", "text/html")
        .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
}

const char kTrustedSubnet[] = "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.3\"/></SECURESUBNET>";

// One request on a new connection from the given local address.
HttpResponse FetchFrom(const std::string &from, const MarlpostServer &server, const HttpRequest &q)
{
    HttpClient c;
    if (!c.Connect(server.Addr(), server.ClientPort(), from)) {
        HttpResponse r;
        r.error = "cannot connect from " + from;
        return r;
    }
    c.Send(q);
    return c.Read(false, 10000);
}
}  // namespace

// The same capable request from clients the configuration trusts and from
// others: a cluster member (known by its address and its inter-cache
// header) and an address of the secure subnet's list get the markup as
// the origin wrote it; the server's own loopback address, a member's
// address without a member's request, and a listed address that announces
// nothing get the assembled page.  Invalidation messages in a page go the
// same way.
TEST(EsiTrust, RawMarkupOnlyForTrustedSurrogates)
{
    if (!ScenarioCluster::Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    const std::string inv = "<?xml version=\"1.0\"?><INVALIDATION/>";
    origin.SetHandler([&inv](const OriginRequest &q) {
        if (q.target == "/page") return Page("<p><esi:include src=\"/frag\"/></p>");
        if (q.target == "/inv") return Page("A<esi:invalidate execute=\"nowait\">" + inv + "</esi:invalidate>B");
        return OriginResponse{.body = "[frag]"};
    });
    MarlpostConfig cfg = ScenarioCluster::Base(origin.Port(), {{.exp = "/", .expireSecs = 600}});
    cfg.securityXml = kTrustedSubnet;
    // A second member of the cluster at 127.0.0.2; only its address
    // matters, it need not run.
    MarlpostConfig peer = cfg;
    peer.cacheName = "peer";
    peer.listenAddr = "127.0.0.2";
    peer.ResolvePorts();
    cfg.otherCachesXml = ClusterCacheElement(peer.Xml("/nonexistent/peer"));
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    const std::string raw = "<p><esi:include src=\"/frag\"/></p>", assembled = "<p>[frag]</p>";
    const std::string invRaw = "A<esi:invalidate execute=\"nowait\">" + inv + "</esi:invalidate>B";
    const std::string invOut = "A<esi:invalidate execute=\"nowait\">\n" + inv + "</esi:invalidate>\nB";
    struct Case {
        const char *from;
        bool member;                // sends the inter-cache header of a member's request
        const char *capability;     // "" sends none
        const std::string *page, *invPage;
    } const cases[] = {
        {"127.0.0.1", false, "down=\"ESI/1.0 ESI-INV/1.0\"", &assembled, nullptr},   // this host: not trusted
        {"127.0.0.2", false, "down=\"ESI/1.0 ESI-INV/1.0\"", &assembled, nullptr},   // a member's address alone
        {"127.0.0.2", true, "down=\"ESI/1.0 ESI-INV/1.0\"", &raw, &invRaw},          // a cluster member
        {"127.0.0.3", false, "down=\"ESI/1.0 ESI-INV/1.0\"", &raw, &invRaw},         // the trusted subnet
        {"127.0.0.3", false, "down=\"ESI-INV/1.0\"", &assembled, &invOut},           // trusted, assembles no ESI
        {"127.0.0.3", false, "", &assembled, nullptr},                               // trusted, announces nothing
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.from) + (c.member ? " as a member" : "") + " announcing \"" +
                                 c.capability + "\"";
        for (const char *target : {"/page", "/inv"}) {
            HttpRequest q{.target = target, .host = host};
            if (*c.capability) q.Header("Surrogate-Capability", c.capability);
            if (c.member) q.Header("Quenvar-Control", "C_Req_Esi");
            const HttpResponse r = FetchFrom(c.from, server, q);
            ASSERT_TRUE(r.ok()) << what << " " << target << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200) << what << " " << target;
            const std::string &want = std::string(target) == "/page" ? *c.page : c.invPage ? *c.invPage : "AB";
            EXPECT_EQ(r.body, want) << what << " " << target;
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 2000);
}

// A page names fragments on hosts of every kind.  A host the
// configuration routes (a configured site, a configured origin server no
// site maps, a name a site-to-server mapping of the unconfigured sites
// covers) is fetched; a host and port no configuration knows is never
// connected to, and its include fails like any failed include: onerror,
// alt and except take over.
TEST(EsiTrust, FragmentsOnlyFromRoutedHosts)
{
    ScriptedOrigin own, known, stranger;
    ASSERT_TRUE(own.Start());
    ASSERT_TRUE(known.Start());
    ASSERT_TRUE(stranger.Start());
    const std::string knownHost = "127.0.0.1:" + std::to_string(known.Port());
    const std::string strangerHost = "127.0.0.1:" + std::to_string(stranger.Port());
    known.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "(k" + q.target + ")"}; });
    stranger.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "(s" + q.target + ")"}; });
    const std::string far = "http://" + strangerHost + "/secret";
    own.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/cont") return Page("A<esi:include src=\"" + far + "\" onerror=\"continue\"/>B");
        if (q.target == "/alt") return Page("A<esi:include src=\"" + far + "\" alt=\"/ok\"/>B");
        if (q.target == "/try")
            return Page("A<esi:try><esi:attempt>X<esi:include src=\"" + far +
                        "\"/>Y</esi:attempt><esi:except>E</esi:except></esi:try>B");
        if (q.target == "/altfar")
            return Page("A<esi:include src=\"/missing\" alt=\"" + far + "\" onerror=\"continue\"/>B");
        if (q.target == "/routed")
            return Page("<esi:include src=\"http://" + knownHost + "/k\"/>|<esi:include src=\"http://x.wild.test/w\"/>");
        if (q.target == "/ok" || q.target == "/w") return OriginResponse{.body = "[" + q.Header("Host") + q.target + "]"};
        return OriginResponse{.status = 404, .body = "no such fragment"};
    });
    MarlpostConfig cfg = ScenarioCluster::Base(own.Port(), {{.exp = "/", .expireSecs = 600}});
    cfg.origins.push_back({.id = "known", .port = known.Port()});
    cfg.afterHostsXml = "<VIRTUALHOSTMAP NAME=\"*.wild.test\" PORT=\"80\"><HOSTREF HOSTID=\"o1\"/></VIRTUALHOSTMAP>";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    const struct {
        const char *target;
        std::string body;
    } cases[] = {
        {"/cont", "AB"},
        {"/alt", "A[" + host + "/ok]B"},
        {"/try", "AEB"},
        {"/altfar", "AB"},
        {"/routed", "(k/k)|[x.wild.test/w]"},
    };
    for (const auto &c : cases) {
        const HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), {.target = c.target, .host = host}, 10000);
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    EXPECT_EQ(stranger.RequestCount(), 0u) << "the host only a page named was connected to";
    EXPECT_EQ(known.RequestCount(), 1u);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 2000);
    EXPECT_NE(server.EventLog().find("Fragment " + strangerHost + "/secret named by a page is not fetched"),
              std::string::npos)
        << server.EventLog().substr(0, 3000);
}

// Request data in a fragment URL stays in path and query: it cannot name
// the host (through the client's own Host header or a value that looks
// like an authority) nor bring a line break or a NUL into the request;
// such a URL is refused and the page cannot be assembled (503).
TEST(EsiTrust, RequestDataInFragmentUrls)
{
    ScriptedOrigin own, stranger;
    ASSERT_TRUE(own.Start());
    ASSERT_TRUE(stranger.Start());
    stranger.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "(s" + q.target + ")"}; });
    own.SetHandler([](const OriginRequest &q) {
        if (q.target.rfind("/host", 0) == 0) return Page("<esi:include src=\"http://$(HTTP_HOST)/x\"/>");
        if (q.target.rfind("/lead", 0) == 0) return Page("<esi:include src=\"$(QUERY_STRING{p})\"/>");
        if (q.target.rfind("/path", 0) == 0) return Page("<esi:include src=\"/f/$(QUERY_STRING{p})\"/>");
        return OriginResponse{.body = "[" + q.target + "]"};
    });
    MarlpostConfig cfg = ScenarioCluster::Base(own.Port(), {{.exp = "/", .expireSecs = 600}});
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    const std::string far = "127.0.0.1:" + std::to_string(stranger.Port());
    const struct {
        std::string target, requestHost;
        int status;
        std::string body;
    } cases[] = {
        // The client's Host header would become the fragment's authority.
        {"/host", host, 503, ""},
        // A value standing for the whole URL stays a relative path.
        {"/lead?p=http%3A%2F%2F" + far + "%2Fx", host, 200, "[/http%3A%2F%2F127.0.0.1%3A" +
                                                               std::to_string(stranger.Port()) + "%2Fx]"},
        {"/path?p=%2F%2F" + far + "%2Fx", host, 200, "[/f/%2F%2F127.0.0.1%3A" + std::to_string(stranger.Port()) +
                                                         "%2Fx]"},
        {"/path?p=a%0d%0aX-Evil:%201", host, 503, ""},
        {"/path?p=a%00b", host, 200, "[/f/a%2500b]"},   // an escaped NUL stays text
    };
    for (const auto &c : cases) {
        const HttpResponse r =
            HttpFetch(server.Addr(), server.ClientPort(), {.target = c.target, .host = c.requestHost}, 10000);
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body.substr(0, 200);
        if (c.status == 200) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
    }
    EXPECT_EQ(stranger.RequestCount(), 0u);
    for (const OriginRequest &q : own.Requests()) {
        EXPECT_EQ(q.raw.find('\0'), std::string::npos) << q.target;
        EXPECT_FALSE(HasHeader(q.headers, "X-Evil")) << q.target;
    }
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().substr(0, 2000);
}
