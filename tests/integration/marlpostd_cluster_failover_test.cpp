// A cluster member that answers its pings but fails the requests that the
// other members forward to it: with garbage, or by never answering.  Two
// real members stand beside a third whose place a scripted server takes;
// each failed forward counts against the third, which leaves service once
// PINGRETRY (5) of them are in, and every request is answered all the
// same: a failed forward goes once more, to the next owner of its document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "scenario.h"

namespace {
constexpr int kPingRetry = 5;   // the kit's PINGRETRY

// The members' pings: the active one names itself, the plain one is a bare
// "GET / HTTP/1.0" (a forwarded request has a Host).
bool IsPing(const OriginRequest &q) { return q.Has("Tavrin-Marlpost-Ping") || (q.target == "/" && !q.Has("Host")); }

// Members 0 and 1 run; member 2's place is taken by a scripted server that
// answers pings and gives each forwarded request `forwarded`.
struct FailingMemberCluster {
    ScriptedOrigin origin, third;
    ScenarioCluster c;
    std::atomic<int> forwards{0};

    bool Start(const OriginResponse &forwarded, const std::string &cacheXml = "")
    {
        if (!origin.Start()) return false;
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
        MarlpostConfig base =
            ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}});
        base.cacheXml = cacheXml;
        c.Build(3, base, {"member-a", "member-b", "member-c"});
        third.SetHandler([this, forwarded](const OriginRequest &q) {
            if (IsPing(q)) return OriginResponse{.body = "alive"};
            ++forwards;
            return forwarded;
        });
        if (!third.Start(c[2].config.listenAddr, c.port)) return false;
        return c.Start(0) && c.Start(1);
    }

    // Both running members have every other member in service.
    bool InService()
    {
        return WaitFor([&] {
            for (int m : {0, 1})
                for (int k = 0; k < 3; ++k)
                    if (k != m && !HasEvent(c[m].EventLog(), 12204, "Cluster member " + std::to_string(k) + " back"))
                        return false;
            return true;
        }, 30000);
    }

    // How often member 0 saw member 2 come into service.
    long ThirdReturns() { return static_cast<long>(CountOccurrences(c[0].EventLog(), "Cluster member 2 back in service")); }
};

// Asks member 0 for docs one after the other: each must be the origin's
// page.  The longest wait goes to the test's output.
void AskAll(FailingMemberCluster &f, const char *tag, int docs)
{
    double longest = 0;
    for (int i = 0; i < docs; ++i) {
        const std::string target = std::string("/") + tag + std::to_string(i);
        const auto t0 = std::chrono::steady_clock::now();
        HttpResponse r = f.c.Get(0, target, 60000);
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        EXPECT_EQ(r.status, 200) << target << ": " << r.error.substr(0, 200) << r.body.substr(0, 200);
        EXPECT_EQ(r.body, "page " + target);
    }
    printf("%s: %d documents, %d forwarded to the failing member, longest answer %.3f s\n", tag, docs,
           f.forwards.load(), longest);
}
}  // namespace

// Garbage to every forwarded request: the member is out of service once
// PINGRETRY forwards failed (its pings alone would keep it in), and no
// client sees the garbage or a 502.
TEST(ClusterFailOver, AMemberAnsweringGarbageLeavesServiceAfterPingRetryFailures)
{
    FailingMemberCluster f;
    if (!ScenarioCluster::Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ASSERT_TRUE(f.Start(OriginResponse{.raw = "NONSENSE\r\nnot: http\r\n\r\nat all", .close = true})) << f.c.startError;
    ASSERT_TRUE(f.InService());
    const long returnsBefore = f.ThirdReturns();
    AskAll(f, "garbage", 40);
    // About a third of the 40 documents belong to member 2: all of them
    // would be forwarded to it while it stayed in service.  It got
    // PINGRETRY of them, and as many again for each time a good ping
    // brought it back meanwhile.
    const long returns = f.ThirdReturns() - returnsBefore;
    EXPECT_GE(f.forwards.load(), 1) << "no document of member 2 was asked for";
    EXPECT_LE(f.forwards.load(), kPingRetry * (1 + returns)) << returns << " returns";
    // The documents are the next owner's now: asked again, none goes to
    // member 2.
    // A retry that went to the origin carries the cache's word for an
    // origin (H_Req), not the one it had for the failing member (C_Req).
    for (const OriginRequest &q : f.origin.Requests())
        EXPECT_EQ(q.Header("Quenvar-Control").find("C_Req"), std::string::npos) << q.target;
    const int forwarded = f.forwards.load();
    AskAll(f, "garbage", 40);
    EXPECT_LE(f.forwards.load() - forwarded, kPingRetry * (f.ThirdReturns() - returnsBefore - returns));
    EXPECT_EQ(f.c[0].Stop(), 0);
    EXPECT_EQ(f.c[1].Stop(), 0);
}

// A member that takes forwarded requests and never answers: each request
// it holds costs the receive time-out and is then answered through the
// next owner, and after PINGRETRY of them the member is out of service.
TEST(ClusterFailOver, ARequestAStalledMemberHoldsIsAnsweredByTheNextOwnerAfterTheTimeOut)
{
    FailingMemberCluster f;
    if (!ScenarioCluster::Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ASSERT_TRUE(f.Start(OriginResponse{.body = "late", .delayMs = 120000}, "<QUENVARNETINFO OSRECV_TIMEOUT=\"2\"/>"))
        << f.c.startError;
    ASSERT_TRUE(f.InService());
    const long returnsBefore = f.ThirdReturns();
    AskAll(f, "stalled", 24);
    const long returns = f.ThirdReturns() - returnsBefore;
    EXPECT_GE(f.forwards.load(), 1) << "no document of member 2 was asked for";
    EXPECT_LE(f.forwards.load(), kPingRetry * (1 + returns)) << returns << " returns";
    EXPECT_EQ(f.c[0].Stop(), 0);
    EXPECT_EQ(f.c[1].Stop(), 0);
    f.third.Stop();
}
