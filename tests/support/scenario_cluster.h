// Cache servers on loopback addresses of their own (member i on
// 127.0.0.(2+i), all on the same ports) that form a cluster in front of
// one or more origins.  Every member reads the same configuration text, in
// which the caches stand in the same order (the ownership slot table
// depends on it).
//
//   ScenarioCluster c;
//   if (!c.Have(2)) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
//   c.Build(2, ScenarioCluster::Base(origin.Port()));
//   ASSERT_TRUE(c.StartAll()) << c.startError;
//   ASSERT_TRUE(c.WaitInService());
//   HttpResponse r = c.Get(1, "/doc");
#ifndef TESTS_SCENARIO_CLUSTER_H
#define TESTS_SCENARIO_CLUSTER_H

#include <memory>
#include <string>
#include <vector>

#include "scenario_client.h"
#include "scenario_server.h"

struct ScenarioCluster {
    std::vector<std::unique_ptr<MarlpostServer>> members;
    std::string xml;          // the text every member starts on (a test may edit it before starting)
    int port = 0;             // every member's client port
    std::string host;         // "www.a.com:<port>"
    std::string startError;   // of the member that StartAll could not start

    // After a failed test, the end of each member's event log goes to the
    // test's output: a cluster test that fails once in many loaded runs is
    // read from what the members logged, not run again.
    ~ScenarioCluster();

    // One origin o1 at originPort behind the default site www.a.com; the
    // members' access logs hold the requests forwarded to them.
    static MarlpostConfig Base(int originPort, std::vector<MarlpostCachingRule> rules = {});
    // Whether 127.0.0.2 to 127.0.0.(1+n) can be bound.
    static bool Have(int n);

    // n members on base (its listen address and cache name are each
    // member's own: addrs[i] or 127.0.0.(2+i), names[i] or "member-<i>").
    void Build(int n, const MarlpostConfig &base, const std::vector<std::string> &names = {},
               const std::vector<std::string> &addrs = {});
    // Members ping each other every secs seconds; false when the text has
    // no ping interval to change.
    bool PingEvery(int secs);

    bool Start(int i) { return members[i]->StartText(xml); }
    bool StartAll();
    // New free ports for every member, in the text and the configurations.
    void MovePorts();
    // Each member has had another member come into service (its first good
    // ping) -- after that, documents go to their owners.
    bool WaitInService(int timeoutMs = 20000);

    MarlpostServer &operator[](int i) { return *members[i]; }
    int Size() const { return static_cast<int>(members.size()); }
    HttpResponse Get(int at, const std::string &target, int timeoutMs = 15000);
    // A request of the test's own to member at (its Host is the test's).
    HttpResponse Send(int at, const HttpRequest &req, int timeoutMs = 15000);
};

// The CACHE element of a generated configuration (one member's entry).
std::string ClusterCacheElement(const std::string &xml);

#endif
