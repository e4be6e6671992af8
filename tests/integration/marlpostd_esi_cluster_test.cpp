// Page assembly in a cluster: fragments another member owns are fetched
// through it, and in debug mode the page shows the log text that member
// sent with each of them (never as a header of the page).
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
std::string CacheElement(const std::string &xml)
{
    const size_t a = xml.find("  <CACHE ");
    const size_t b = xml.find("  </CACHE>\n", a);
    return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a, b + 11 - a);
}

bool HaveAddress(const std::string &addr) { return FreePort(addr) > 0; }

size_t CountTarget(const ScriptedOrigin &o, const std::string &target)
{
    size_t n = 0;
    for (const OriginRequest &q : o.Requests()) n += q.target == target;
    return n;
}
}  // namespace

// A page the other member owns comes through that member; whichever
// member the client asks, the client gets it assembled with its fragments,
// and the origin is asked for the page only once.
TEST(EsiCluster, PageOwnedByTheOtherMemberIsAssembled)
{
    if (!HaveAddress("127.0.0.2") || !HaveAddress("127.0.0.3")) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    const int kPages = 8;
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        if (q.target.rfind("/page", 0) == 0)
            return OriginResponse{.body = "<html><esi:include src=\"/fa\"/>|<esi:include src=\"/fb\"/></html>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        return OriginResponse{.body = "[" + q.target + "]"}.Header("Content-Type", "text/html");
    });
    MarlpostServer a, b;
    MarlpostConfig ca;
    ca.listenAddr = "127.0.0.2";
    ca.origins = {{.id = "o1", .port = origin.Port()}};
    ca.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    ca.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    ca.securityXml = "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>";
    ca.cacheName = "member-a";
    ca.ResolvePorts();
    MarlpostConfig cb = ca;
    cb.listenAddr = "127.0.0.3";
    cb.cacheName = "member-b";
    ca.otherCachesXml = CacheElement(cb.Xml(b.Home()));
    const std::string xml = ca.Xml(a.Home());
    a.config = ca;
    b.config = cb;
    ASSERT_TRUE(a.StartText(xml)) << a.startError;
    ASSERT_TRUE(b.StartText(xml)) << b.startError;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 12204) && HasEvent(b.EventLog(), 12204); }, 20000));
    const int port = ca.clientPorts[0];
    const std::string host = "www.a.com:" + std::to_string(port);
    const std::string want = "<html>[/fa]|[/fb]</html>";
    // With several pages, each member owns some of them: every page is
    // asked of both members, the first asked alternating.
    for (int p = 0; p < kPages; ++p) {
        const std::string t = "/page" + std::to_string(p);
        MarlpostServer *order[2] = {p % 2 ? &b : &a, p % 2 ? &a : &b};
        for (MarlpostServer *m : order) {
            const HttpResponse r = HttpFetch(m->Addr(), port, HttpRequest{.target = t, .host = host}, 10000);
            ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200) << t << " at " << m->Addr();
            EXPECT_EQ(r.body, want) << t << " at " << m->Addr();
            EXPECT_FALSE(r.Has("Surrogate-Control")) << t << " at " << m->Addr();
        }
        EXPECT_EQ(CountTarget(origin, t), 1u) << t;
    }
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

TEST(EsiCluster, DebugOutputShowsTheMembersLogText)
{
    if (!HaveAddress("127.0.0.2") || !HaveAddress("127.0.0.3")) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    const int kFrags = 8;
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        std::string t = q.target;
        if (t.size() > 4 && t.compare(t.size() - 4, 4, "~dbg") == 0) t.resize(t.size() - 4);
        if (t.rfind("/page", 0) == 0) {
            std::string body;
            for (int i = 0; i < kFrags; ++i) body += "<esi:include src=\"/f" + std::to_string(i) + "\"/>|";
            return OriginResponse{.body = body}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "max-age=600, content=\"ESI/1.0\"");
        }
        return OriginResponse{.body = "[" + t + "]"}.Header("MQ-Log-Info", "{log " + t + "}");
    });
    MarlpostServer a, b;
    MarlpostConfig ca;
    ca.listenAddr = "127.0.0.2";
    ca.origins = {{.id = "o1", .port = origin.Port()}};
    ca.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    ca.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    ca.securityXml = "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/><DEBUGINFO SWITCHSTRING=\"~dbg\"/>";
    ca.cacheName = "member-a";
    ca.ResolvePorts();
    MarlpostConfig cb = ca;
    cb.listenAddr = "127.0.0.3";
    cb.cacheName = "member-b";
    ca.otherCachesXml = CacheElement(cb.Xml(b.Home()));
    std::string xml = ca.Xml(a.Home());
    for (size_t at = xml.find("<CACHE NAME="); at != std::string::npos; at = xml.find("<CACHE NAME=", at + 1))
        xml.insert(at + 7, "MQDEBUGON=\"YES\" ");
    a.config = ca;
    b.config = cb;
    ASSERT_TRUE(a.StartText(xml)) << a.startError;
    ASSERT_TRUE(b.StartText(xml)) << b.startError;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 12204) && HasEvent(b.EventLog(), 12204); }, 20000));
    const int port = ca.clientPorts[0];
    const std::string host = "www.a.com:" + std::to_string(port);
    // The page itself must be one this member fetches (a page the other
    // member owns comes through it), so the test takes the first such.
    std::string page;
    HttpResponse r;
    for (int p = 0; p < 16 && page.empty(); ++p) {
        const std::string t = "/page" + std::to_string(p);
        r = HttpFetch(a.Addr(), port, HttpRequest{.target = t + "~dbg", .host = host}, 10000);
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        if (r.body.find("[/f0]") != std::string::npos) page = t;
    }
    ASSERT_FALSE(page.empty()) << "no page assembled at member a: " << r.body;
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.Has("MQ-Log-Info"));
    int shown = 0;
    for (int i = 0; i < kFrags; ++i) {
        const std::string f = "/f" + std::to_string(i);
        EXPECT_NE(r.body.find("[" + f + "]"), std::string::npos) << r.body;
        const size_t log = r.body.find("{log " + f + "}");
        if (log == std::string::npos) continue;
        ++shown;
        const std::string both = "{log " + f + "}[" + f + "]";
        EXPECT_EQ(r.body.compare(log, both.size(), both), 0) << "the log text precedes its fragment: " << r.body;
    }
    EXPECT_GT(shown, 0) << "some fragments belong to the other member: " << r.body;
    EXPECT_LT(shown, kFrags) << "fragments this member fetched itself show none: " << r.body;
    HttpResponse plain = HttpFetch(a.Addr(), port, HttpRequest{.target = page, .host = host}, 10000);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.body.find("{log"), std::string::npos) << plain.body;
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}
