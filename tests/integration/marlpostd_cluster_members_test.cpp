// Cache servers on loopback addresses of their own (127.0.0.2, .3, ...)
// form a cluster in front of one origin and ping each other every second:
// a member that stops loses its ownership slots to the others, and gets
// them back when it returns; documents go to their owner again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "scenario.h"

namespace {
// n members in front of the origin, pinging each other every second.
struct Cluster : ScenarioCluster {
    void Build(int n, int originPort, std::vector<MarlpostCachingRule> rules = {}, const char *verbosity = "TRACE")
    {
        MarlpostConfig base = Base(originPort, std::move(rules));
        base.verbosity = verbosity;
        ScenarioCluster::Build(n, base);
        PingEvery(1);
    }
};

// The access-log lines of a member that name the target.
size_t Served(const MarlpostServer &m, const std::string &target)
{
    return CountOccurrences(m.AccessLog(), "\t" + target + "\t");
}

// Requests every document at member `at` and returns, per other member,
// the documents forwarded to it (its access log names them once more than
// before).  The pass waits until every forward that member `at` routed
// (message 11223) is in a member's log: a log line is written after the
// answer.
std::map<int, std::set<std::string>> Pass(Cluster &c, int at, const std::vector<std::string> &docs)
{
    std::map<int, std::map<std::string, size_t>> before;
    const int n = c.Size();
    for (int m = 0; m < n; ++m)
        if (m != at && c[m].Running())
            for (const std::string &d : docs) before[m][d] = Served(c[m], d);
    const size_t routed = CountEvents(c[at].EventLog(), 11223);
    for (const std::string &d : docs) {
        HttpResponse r = c.Get(at, d);
        EXPECT_TRUE(r.ok()) << d << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.body, "page " + d);
    }
    const size_t forwards = CountEvents(c[at].EventLog(), 11223) - routed;
    std::map<int, std::set<std::string>> got;
    EXPECT_TRUE(WaitFor([&] {
        got.clear();
        size_t seen = 0;
        for (auto &[m, counts] : before)
            for (const std::string &d : docs)
                if (Served(c[m], d) > counts[d]) {
                    got[m].insert(d);
                    ++seen;
                }
        return seen == forwards;
    }, 10000)) << forwards << " forwards";
    return got;
}

// The slot ranges a member's event log reports (message 12203) from the
// index from on, each "member first last".
std::vector<std::string> Ranges(const MarlpostServer &m, size_t from = 0)
{
    std::vector<std::string> out;
    const std::vector<std::string> texts = EventTexts(m.EventLog(), 12203);
    for (size_t i = from; i < texts.size(); ++i) {
        const std::string &t = texts[i];
        const size_t p = t.find("Cluster member ");
        const size_t q = t.find(" owns slots ");
        const size_t to = t.find(" to ");
        if (p == std::string::npos || q == std::string::npos || to == std::string::npos) continue;
        out.push_back(t.substr(p + 15, q - p - 15) + " " + t.substr(q + 12, to - q - 12) + " " + t.substr(to + 4));
    }
    return out;
}

// How often the member's log says member `who` is back in service.
size_t BackInService(const MarlpostServer &m, int who)
{
    size_t n = 0;
    for (const std::string &t : EventTexts(m.EventLog(), 12204))
        n += t.find("member " + std::to_string(who) + " back") != std::string::npos;
    return n;
}

std::vector<std::string> Docs(const std::string &prefix, int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}
}  // namespace

// A member that stops and comes back: the survivor takes its documents
// while it is away and forwards them to it again once it answers pings
// (two good answers this time: it was removed twice within 180 seconds).
TEST(ClusterMembers, AReturningMemberGetsItsDocumentsBack)
{
    Cluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    });
    c.Build(2, origin.Port());
    ASSERT_TRUE(c.Start(0)) << c[0].startError;
    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    const std::vector<std::string> docs = Docs("/n/doc", 16);
    ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == 1; }, 20000));
    const std::set<std::string> owned = Pass(c, 0, docs)[1];
    ASSERT_FALSE(owned.empty());
    ASSERT_LT(owned.size(), docs.size());

    EXPECT_EQ(c[1].Stop(), 0);
    for (const std::string &d : docs) {
        HttpResponse r = c.Get(0, d);
        EXPECT_TRUE(r.ok()) << d << ": " << r.error.substr(0, 200);
        EXPECT_EQ(r.body, "page " + d);
    }
    EXPECT_TRUE(Pass(c, 0, docs).empty());

    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == 2; }, 30000)) << "member 1 not back";
    EXPECT_TRUE(HasEvent(c[0].EventLog(), 11210, "(index 1)"));
    EXPECT_EQ(Pass(c, 0, docs)[1], owned);
    EXPECT_EQ(Pass(c, 0, docs)[1], owned);
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// A member removed again less than 180 seconds after its last removal
// needs twice the good pings of the last time: 2, 4, 8, then 16.
TEST(ClusterMembers, AMemberRemovedAgainSoonNeedsMoreGoodPingsEachTime)
{
    Cluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    });
    c.Build(2, origin.Port(), {}, "DEBUG");
    ASSERT_TRUE(c.Start(0)) << c[0].startError;
    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == 1; }, 20000));
    const std::set<std::string> owned = Pass(c, 0, Docs("/n/doc", 16))[1];
    ASSERT_FALSE(owned.empty());
    const std::string doc = *owned.begin();
    for (int round = 1; round <= 4; ++round) {
        EXPECT_EQ(c[1].Stop(), 0);
        // The next forward fails and takes the member out of service.
        ASSERT_TRUE(WaitFor([&] {
            c.Get(0, doc);
            return CountEvents(c[0].EventLog(), 12205) == static_cast<size_t>(round);
        }, 20000)) << "round " << round;
        const size_t mark = EventTexts(c[0].EventLog(), 11212).size();
        ASSERT_TRUE(c.Start(1)) << c[1].startError;
        ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == static_cast<size_t>(round) + 1; }, 40000))
            << "round " << round;
        // Message 11212 counts the good answers short of the requirement.
        const std::vector<std::string> answers = EventTexts(c[0].EventLog(), 11212);
        const std::string last = answers.empty() ? "" : answers.back();
        EXPECT_EQ(answers.size() - mark, (1u << round) - 1) << "round " << round;
        EXPECT_NE(last.find("; " + std::to_string((1 << round) - 1) + " good answers so far"), std::string::npos)
            << last;
        HttpResponse r = c.Get(0, doc);
        EXPECT_TRUE(r.ok());
    }
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}

// Three members of equal capacity own 33, 33 and 35 slots.  When member 1
// stops, member 0 takes 16 of its slots and member 2 the other 17; when it
// returns it owns slots 34 to 66 again.  The documents follow the slots,
// and afterwards every new document is fetched once, by its owner, for
// requests at any member.
TEST(ClusterMembers, ThreeMembersShareTheSlotsOfOneThatStopsAndGiveThemBack)
{
    Cluster c;
    if (!c.Have(3)) GTEST_SKIP() << "no 127.0.0.2 to 127.0.0.4";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        OriginResponse r{.body = "page " + q.target};
        if (q.target.rfind("/n/", 0) == 0) r.Header("Cache-Control", "no-store");
        return r;
    });
    c.Build(3, origin.Port(), {{.exp = "/c/", .expireSecs = 600}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Start(i)) << c[i].startError;
    ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == 1 && BackInService(c[0], 2) == 1; }, 20000));
    // The initial division, before the peers' start-up removals.
    const std::vector<std::string> first = Ranges(c[0]);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"0 1 33", "1 34 66", "2 67 101"}));

    const std::vector<std::string> docs = Docs("/n/doc", 60);
    std::map<int, std::set<std::string>> up = Pass(c, 0, docs);
    ASSERT_FALSE(up[1].empty());
    ASSERT_FALSE(up[2].empty());

    const size_t mark0 = EventTexts(c[0].EventLog(), 12203).size();
    EXPECT_EQ(c[1].Stop(), 0);
    for (const std::string &d : docs) {
        HttpResponse r = c.Get(0, d);
        EXPECT_TRUE(r.ok()) << d << ": " << r.error.substr(0, 200);
    }
    EXPECT_EQ(Ranges(c[0], mark0), (std::vector<std::string>{"0 34 49", "2 50 66"}));
    // Member 2 keeps its own documents and takes part of member 1's;
    // member 0 keeps the rest of them.
    std::map<int, std::set<std::string>> down = Pass(c, 0, docs);
    EXPECT_EQ(down.count(1), 0u);
    std::set<std::string> moved;
    for (const std::string &d : down[2])
        if (!up[2].count(d)) moved.insert(d);
    for (const std::string &d : up[2]) EXPECT_TRUE(down[2].count(d)) << d;
    for (const std::string &d : moved) EXPECT_TRUE(up[1].count(d)) << d;
    EXPECT_FALSE(moved.empty());
    EXPECT_LT(moved.size(), up[1].size()) << "member 0 kept none of member 1's documents";

    // Member 2 has noticed too (its pings go unanswered) before member 1
    // returns.
    ASSERT_TRUE(WaitFor([&] { return HasEvent(c[2].EventLog(), 12205, "member 1 "); }, 30000));
    const size_t mark1 = EventTexts(c[0].EventLog(), 12203).size();
    ASSERT_TRUE(c.Start(1)) << c[1].startError;
    ASSERT_TRUE(WaitFor([&] { return BackInService(c[0], 1) == 2 && BackInService(c[2], 1) >= 2; }, 30000));
    EXPECT_EQ(Ranges(c[0], mark1), (std::vector<std::string>{"1 34 66"}));
    std::map<int, std::set<std::string>> back = Pass(c, 0, docs);
    EXPECT_EQ(back[1], up[1]);
    EXPECT_EQ(back[2], up[2]);

    // New cacheable documents, asked for at every member: one origin
    // fetch each, by the member whose log has the request three times
    // (its client's and the two forwarded ones).
    const std::vector<std::string> cached = Docs("/c/doc", 12);
    const size_t fetched = origin.RequestCount();
    for (const std::string &d : cached)
        for (int m = 0; m < 3; ++m) {
            HttpResponse r = c.Get(m, d);
            EXPECT_TRUE(r.ok()) << d << " at " << m << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + d);
        }
    EXPECT_EQ(origin.RequestCount(), fetched + cached.size());
    std::vector<OriginRequest> reqs = origin.Requests();
    std::set<std::string> targets;
    for (size_t i = fetched; i < reqs.size(); ++i) targets.insert(reqs[i].target);
    EXPECT_EQ(targets.size(), cached.size());
    for (const std::string &d : cached) {
        int owner = -1;
        ASSERT_TRUE(WaitFor([&] {
            owner = -1;
            int ones = 0;
            for (int m = 0; m < 3; ++m) {
                const size_t n = Served(c[m], d);
                if (n == 3) owner = m;
                ones += n == 1;
            }
            return owner >= 0 && ones == 2;
        }, 10000)) << d;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i].Stop(), 0);
}

// A port the members share that is taken on one member's address before
// the start: the cluster starts on new ports, and its members serve on them.
TEST(ClusterMembers, StartMovesToNewPortsWhenOneIsTaken)
{
    Cluster c;
    if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    c.Build(2, origin.Port());
    const int taken = c.port;
    int bound = 0;
    const int holder = ListenTcp(c[1].config.listenAddr, taken, &bound, 1);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(c.StartAll()) << c.startError;
    EXPECT_NE(c.port, taken);
    EXPECT_EQ(c.xml.find("\"" + std::to_string(taken) + "\""), std::string::npos);
    for (int m : {0, 1}) {
        HttpResponse r = c.Get(m, "/moved");
        EXPECT_TRUE(r.ok()) << r.error.substr(0, 200);
        EXPECT_EQ(r.body, "page /moved");
    }
    close(holder);
    EXPECT_EQ(c[0].Stop(), 0);
    EXPECT_EQ(c[1].Stop(), 0);
}
