// Page assembly in a cluster: fragments another member owns are fetched
// through it, and in debug mode the page shows the log text that member
// sent with each of them (never as a header of the page).
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
// Both members on one configuration with the given security children.
void Build(ScenarioCluster &c, int originPort, const std::string &securityXml)
{
    MarlpostConfig base = ScenarioCluster::Base(originPort, {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}});
    base.securityXml = securityXml;
    c.Build(2, base, {"member-a", "member-b"});
}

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
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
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
    Build(c, origin.Port(), "<SECURESUBNET ALLOW=\"THIS_MACHINE_ONLY\"/>");
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    const std::string want = "<html>[/fa]|[/fb]</html>";
    // With several pages, each member owns some of them: every page is
    // asked of both members, the first asked alternating.
    for (int p = 0; p < kPages; ++p) {
        const std::string t = "/page" + std::to_string(p);
        for (int m : {p % 2, 1 - p % 2}) {
            const HttpResponse r = c.Get(m, t, 10000);
            ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
            EXPECT_EQ(r.status, 200) << t << " at " << c[m].Addr();
            EXPECT_EQ(r.body, want) << t << " at " << c[m].Addr();
            EXPECT_FALSE(r.Has("Surrogate-Control")) << t << " at " << c[m].Addr();
        }
        EXPECT_EQ(CountTarget(origin, t), 1u) << t;
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

TEST(EsiCluster, DebugOutputShowsTheMembersLogText)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    // The fragments' owners follow a hash of their keys, whose host part
    // holds the members' port: with 8 fragments one member owned all of
    // them in about one run in 128, with 24 in one in millions.
    const int kFrags = 24;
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
    // The members' connections to each other come from 127.0.0.1 (they all
    // run on this host): that address is trusted as a surrogate, so a
    // member hands the page it owns to the other one unassembled.
    Build(c, origin.Port(),
          "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET><DEBUGINFO SWITCHSTRING=\"~dbg\"/>");
    for (size_t at = c.xml.find("<CACHE NAME="); at != std::string::npos; at = c.xml.find("<CACHE NAME=", at + 1))
        c.xml.insert(at + 7, "MQDEBUGON=\"YES\" ");
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    // The page itself must be one this member fetches (a page the other
    // member owns comes through it), so the test takes the first such.
    std::string page;
    HttpResponse r;
    for (int p = 0; p < 16 && page.empty(); ++p) {
        const std::string t = "/page" + std::to_string(p);
        r = c.Get(0, t + "~dbg", 10000);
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
    HttpResponse plain = c.Get(0, page, 10000);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.body.find("{log"), std::string::npos) << plain.body;
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}
