// Two cache servers on loopback addresses of their own form a cluster in
// front of one origin: a document is fetched once, by the member that
// owns it, and served by both.
#include <gtest/gtest.h>

#include <map>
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

// A member asked for a document another member owns forwards the request
// without the client's conditions: it wants the whole document to serve.
// Were the client's If-None-Match passed on, the owner (which holds the
// document with that tag) would answer it 304, and it logs the status it
// sent.
TEST(ClusterFetch, RequestsForwardedToTheOwnerCarryNoValidators)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}
            .Header("ETag", "\"v1\"")
            .Header("Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT");
    });
    MarlpostConfig base =
        ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}});
    base.verbosity = "TRACE";   // each forward is logged (11223)
    c.Build(2, base, {"member-a", "member-b"});
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    std::vector<std::string> targets;
    for (int i = 0; i < 12; ++i) targets.push_back("/cond" + std::to_string(i));
    // Every owner fetches and keeps its documents.
    for (const std::string &t : targets) {
        HttpResponse r = c.Get(1, t, 10000);
        ASSERT_TRUE(r.ok()) << t << ": " << r.error.substr(0, 200);
        ASSERT_EQ(r.body, "page " + t);
    }
    const auto lines = [&](const std::string &t) { return CountOccurrences(c[1].AccessLog(), "\t" + t + "\t"); };
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string &t : targets)
            if (lines(t) == 0) return false;
        return true;
    }, 20000)) << c[1].AccessLog();
    std::map<std::string, size_t> before;
    for (const std::string &t : targets) before[t] = lines(t);
    const size_t routed = CountEvents(c[0].EventLog(), 11223);
    for (const std::string &t : targets) {
        HttpRequest q{.target = t, .host = c.host};
        q.Header("If-None-Match", "\"v1\"");
        q.Header("If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT");
        HttpResponse r = c.Send(0, q, 10000);
        ASSERT_TRUE(r.ok()) << t << ": " << r.error.substr(0, 200);
        // The client's conditions are the first member's to answer.
        if (r.status != 304) {
            EXPECT_EQ(r.status, 200) << t;
            EXPECT_EQ(r.body, "page " + t);
        }
    }
    const size_t forwards = CountEvents(c[0].EventLog(), 11223) - routed;
    ASSERT_GT(forwards, 0u) << "no document of the twelve went to the second member";
    std::vector<std::string> forwarded;
    ASSERT_TRUE(WaitFor([&] {
        forwarded.clear();
        for (const std::string &t : targets)
            if (lines(t) > before[t]) forwarded.push_back(t);
        return forwarded.size() == forwards;
    }, 20000)) << forwards << " forwards\n" << c[1].AccessLog();
    const std::string log = c[1].AccessLog();
    for (const std::string &t : forwarded) {
        const size_t at = log.rfind("\t" + t + "\t");
        const size_t bol = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const std::string line = log.substr(bol, log.find('\n', at) - bol);
        EXPECT_NE(line.find("\t200\t"), std::string::npos) << line;
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// A member that forwards a request to the document's owner tells the
// client what the owner did: the owner's own annotation (a miss it stored,
// then a hit), never this member's "N" for an answer it did not keep.
// The Server value carries one annotation.
TEST(ClusterFetch, AForwardedRequestCarriesTheOwnersAnnotation)
{
    ScenarioCluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}.Header("Server", "Origin/1"); });
    c.Build(2, ScenarioCluster::Base(origin.Port(), {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}}),
            {"member-a", "member-b"});
    ASSERT_TRUE(c.StartAll()) << c.startError;
    ASSERT_TRUE(c.WaitInService());
    const auto annotation = [](const std::string &server) {
        const size_t open = server.rfind(" ("), close = server.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return std::string("<none>");
        return server.substr(open + 2, close - open - 2);
    };
    for (int i = 0; i < 6; ++i) {
        const std::string target = "/owned" + std::to_string(i);
        struct Step {
            int member;
            char letter;
        } steps[] = {{0, 'M'}, {1, 'H'}, {0, 'H'}, {1, 'H'}};
        for (const Step &st : steps) {
            HttpResponse r = c.Get(st.member, target, 10000);
            ASSERT_TRUE(r.ok()) << target << " at " << st.member << ": " << r.error.substr(0, 200);
            const std::string server = r.Header("Server");
            const std::string a = annotation(server);
            ASSERT_FALSE(a.empty()) << server;
            EXPECT_EQ(a[0], st.letter) << target << " at member " << st.member << ": " << server;
            EXPECT_NE(a.find(";max-age=600+"), std::string::npos) << server;
            const size_t first = server.find(") (");
            EXPECT_EQ(first, std::string::npos) << "one annotation: " << server;
        }
    }
    EXPECT_EQ(origin.Requests().size(), 6u);
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}
