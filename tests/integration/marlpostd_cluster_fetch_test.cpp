// Two cache servers on loopback addresses of their own form a cluster in
// front of one origin: a document is fetched once, by the member that
// owns it, and served by both.
#include <gtest/gtest.h>

#include <set>

#include "scenario.h"

TEST(ClusterFetch, OneFetchByTheOwnerServedByEveryMember)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    c.Build(2, ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}}),
            {"member-a", "member-b"});
    ASSERT_TRUE(c.StartAll()) << c.startError;
    // Members come into service with their first good ping: each one has
    // the other in service before the first request.
    ASSERT_TRUE(c.WaitInService());
    for (int i = 0; i < 6; ++i) {
        const std::string target = "/doc" + std::to_string(i);
        for (int m : {0, 1, 0, 1}) {
            HttpResponse r = c.Get(m, target, 10000);
            ASSERT_TRUE(r.ok()) << target << " at " << c[m].Addr() << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + target);
        }
    }
    // Every document was fetched from the origin exactly once.
    std::vector<OriginRequest> reqs = origin.Requests();
    EXPECT_EQ(reqs.size(), 6u);
    std::set<std::string> targets;
    for (const OriginRequest &q : reqs) targets.insert(q.target);
    EXPECT_EQ(targets.size(), 6u);
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// A member that stops loses its documents to the others: requests the
// survivor would have forwarded to it are answered, fetched by the
// survivor itself.
TEST(ClusterFetch, AStoppedMemberLosesItsDocumentsToTheSurvivor)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    });
    c.Build(2, ScenarioCluster::Base(origin.Port()), {"member-a", "member-b"});
    // Members ping each other every second, so a returning one is seen soon.
    ASSERT_TRUE(c.PingEvery(1));
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    auto getAll = [&](const char *tag) {
        for (int i = 0; i < 8; ++i) {
            const std::string target = std::string("/") + tag + std::to_string(i);
            HttpResponse r = c.Get(0, target);
            EXPECT_TRUE(r.ok()) << target << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + target);
        }
    };
    getAll("up");
    EXPECT_EQ(origin.Requests().size(), 8u);
    // With the other member stopped, the survivor takes its documents: every
    // request is answered, each fetched once.
    EXPECT_EQ(c[1].Stop(), 0);
    getAll("down");
    EXPECT_EQ(origin.Requests().size(), 16u);
    EXPECT_EQ(c[0].Stop(), 0);
}
