// Invalidation across a cluster of three cache servers: a message sent to
// any member's invalidation port removes the pages on every member, and
// its answer stands for all of them (the detail of VIZ-1.1 in member
// order, the sums of VIZ-1.0); a stopped member is named in the answer.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {

std::string Message(const std::string &version, const std::string &object)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
           "<INVALIDATION VERSION=\"" + version + "\">" + object + "</INVALIDATION>";
}

size_t Count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

struct InvCluster {
    ScenarioCluster c;
    ScriptedOrigin origin;

    bool Start(const std::string &tweaks = "")
    {
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
        if (!origin.Start()) return false;
        MarlpostConfig base = ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}});
        base.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
        // Peers that do not answer are given up on well before the 300 s
        // default, yet later than a loaded machine's slowest member answers
        // (a stopped member refuses the connection at once).
        base.cacheXml = "<QUENVARNETINFO INV_PEER_TIMEOUT=\"20\" INV_GLOBAL_TIMEOUT=\"20\"/>" + tweaks;
        c.Build(3, base);
        return c.PingEvery(1) && c.StartAll() && c.WaitInService();
    }
    size_t Reached(const std::string &target) const
    {
        size_t n = 0;
        for (const OriginRequest &q : origin.Requests())
            if (q.target == target) ++n;
        return n;
    }
    HttpResponse Inv(int at, const std::string &body)
    {
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = body};
        r.Header("Authorization", kInvalidatorAuth);
        return HttpFetch(c[at].Addr(), c[at].InvalidationPort(), r, 30000);
    }
    // Every member serves every page from the cache: rounds of requests
    // at every member until a round reaches the origin no more (the owners
    // settle while the members come into service).
    bool CacheAll(const std::vector<std::string> &pages)
    {
        for (int round = 0; round < 6; ++round) {
            const size_t before = origin.RequestCount();
            for (const std::string &p : pages)
                for (int m = 0; m < c.Size(); ++m) {
                    HttpResponse r = c.Get(m, p, 10000);
                    if (!r.ok() || r.body != "page " + p) return false;
                }
            if (round > 0 && origin.RequestCount() == before) return true;
        }
        return false;
    }
};
}  // namespace

TEST(InvalidationCluster, EveryMemberForgetsAndTheAnswerStandsForAll)
{
    InvCluster s;
    if (!s.c.Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ASSERT_TRUE(s.Start()) << s.c.startError;
    const std::vector<std::string> pages = {"/p/a", "/p/b", "/p/c", "/p/d", "/p/e", "/p/f"};
    ASSERT_TRUE(s.CacheAll(pages));
    std::vector<size_t> before;
    for (const std::string &p : pages) before.push_back(s.Reached(p));

    // A prefix sent to the second member: every member's copies go.
    const std::string prefix = "<OBJECT><ADVANCEDSELECTOR URIPREFIX=\"http://" + s.c.host +
                               "/p/\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>";
    HttpResponse a = s.Inv(1, Message("VIZ-1.1", prefix));
    ASSERT_TRUE(a.ok()) << a.error;
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("<INVALIDATIONRESULTDETAIL VERSION=\"VIZ-1.1\">"), std::string::npos) << a.body;
    EXPECT_EQ(Count(a.body, "<INVALIDATIONRESULT VERSION=\"VIZ-1.1\""), 3u) << a.body;
    const size_t m0 = a.body.find("VALUE=\"member-0\""), m1 = a.body.find("VALUE=\"member-1\""),
                 m2 = a.body.find("VALUE=\"member-2\"");
    ASSERT_NE(m0, std::string::npos) << a.body;
    EXPECT_LT(m0, m1);
    EXPECT_LT(m1, m2);
    EXPECT_NE(m2, std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("VIZ_HCD_ERROR"), std::string::npos) << a.body;
    for (size_t i = 0; i < pages.size(); ++i) {
        HttpResponse r = s.c.Get(static_cast<int>(i % 3), pages[i], 10000);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_GT(s.Reached(pages[i]), before[i]) << pages[i] << " was not invalidated";
    }

    // VIZ-1.0 exact URL at the third member: one summary answer.
    const std::string exact = "<OBJECT><BASICSELECTOR URI=\"http://" + s.c.host + "/p/a\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>";
    ASSERT_TRUE(s.CacheAll({"/p/a"}));
    const size_t beforeA = s.Reached("/p/a");
    a = s.Inv(2, Message("VIZ-1.0", exact));
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body.find("INVALIDATIONRESULTDETAIL"), std::string::npos) << a.body;
    EXPECT_EQ(Count(a.body, "<INVALIDATIONRESULT"), 1u) << a.body;
    EXPECT_NE(a.body.find("VALUE=\"member-0\""), std::string::npos) << a.body;
    (void)s.c.Get(1, "/p/a", 10000);
    EXPECT_GT(s.Reached("/p/a"), beforeA);

    // A stopped member is named with the error answer.
    EXPECT_EQ(s.c[2].Stop(), 0);
    a = s.Inv(0, Message("VIZ-1.1", prefix));
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Count(a.body, "<INVALIDATIONRESULT VERSION=\"VIZ-1.1\""), 3u) << a.body;
    EXPECT_NE(a.body.find("STATUS=\"Cannot connect to Marlpost invalidation port\""), std::string::npos) << a.body;
    EXPECT_EQ(s.c[0].Stop(), 0);
    EXPECT_EQ(s.c[1].Stop(), 0);
}

// What a member receives: the propagated request, signed with the keyed
// digest; the same message again is answered 509 and not executed.
TEST(InvalidationCluster, PropagatedRequestsAreSignedAndRepeatsDropped)
{
    InvCluster s;
    if (!s.c.Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ASSERT_TRUE(s.Start()) << s.c.startError;
    const std::string exact = "<OBJECT><BASICSELECTOR URI=\"http://" + s.c.host + "/q\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>";
    // Two messages from member 0: member 1 has seen its numbers 1 and 2.
    for (int i = 0; i < 2; ++i) {
        HttpResponse a = s.Inv(0, Message("VIZ-1.1", exact));
        ASSERT_TRUE(a.ok()) << a.error;
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(Count(a.body, "<INVALIDATIONRESULT VERSION=\"VIZ-1.1\""), 3u) << a.body;
        EXPECT_EQ(a.body.find("VIZ_HCD_ERROR"), std::string::npos) << a.body;
    }
    // The same number of the same originator again is dropped as a repeat.
    HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = Message("VIZ-1.1", exact)};
    r.Header("Authorization", kInvalidatorAuth);
    r.Header("Quenvar-Control", "C_Inv, 0, 0, " + std::to_string(s.c.port) + ", 2, 0, " + s.c[0].Addr());
    HttpResponse again = HttpFetch(s.c[1].Addr(), s.c[1].InvalidationPort(), r, 30000);
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.status, 509) << again.body;
    for (int m = 0; m < 3; ++m) EXPECT_EQ(s.c[m].Stop(), 0);
}

// Two-phased: the member that took the message runs it again once the
// members have answered and propagates it once more, so every member runs
// it twice; the client gets the first round's combined answer.
TEST(InvalidationCluster, TwoPhasedRunsEveryObjectAgainAfterThePropagation)
{
    InvCluster s;
    if (!s.c.Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ASSERT_TRUE(s.Start("<TWEAKINFO><TWEAKPARAM NAME=\"INV_ENABLETWOPHASEDINV\" VALUE=\"YES\"/></TWEAKINFO>"))
        << s.c.startError;
    const std::vector<std::string> pages = {"/t/a", "/t/b"};
    ASSERT_TRUE(s.CacheAll(pages));
    const char kDone[] = "Invalidation pattern object done";
    std::vector<size_t> runs;
    for (int m = 0; m < 3; ++m) runs.push_back(Count(s.c[m].EventLog(), kDone));
    const std::string prefix = "<OBJECT><ADVANCEDSELECTOR URIPREFIX=\"http://" + s.c.host +
                               "/t/\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>";
    HttpResponse a = s.Inv(1, Message("VIZ-1.1", prefix));
    ASSERT_TRUE(a.ok()) << a.error;
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(Count(a.body, "<INVALIDATIONRESULT VERSION=\"VIZ-1.1\""), 3u) << a.body;
    EXPECT_EQ(a.body.find("VIZ_HCD_ERROR"), std::string::npos) << a.body;
    for (int m = 0; m < 3; ++m)
        EXPECT_TRUE(WaitFor([&] { return Count(s.c[m].EventLog(), kDone) >= runs[static_cast<size_t>(m)] + 2; }, 20000))
            << "member " << m << " ran it " << Count(s.c[m].EventLog(), kDone) - runs[static_cast<size_t>(m)] << " times\n" << a.body;
    for (const std::string &p : pages) {
        const size_t before = s.Reached(p);
        HttpResponse r = s.c.Get(0, p, 10000);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_GT(s.Reached(p), before) << p << " was not invalidated";
    }
    for (int m = 0; m < 3; ++m) EXPECT_EQ(s.c[m].Stop(), 0);
}
