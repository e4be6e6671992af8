// Two cache servers on loopback addresses of their own form a cluster in
// front of one origin: a document is fetched once, by the member that
// owns it, and served by both.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "scenario.h"

namespace {
// The CACHE element of a generated configuration.
std::string CacheElement(const std::string &xml)
{
    const size_t a = xml.find("  <CACHE ");
    const size_t b = xml.find("  </CACHE>\n", a);
    return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a, b + 11 - a);
}

bool HaveAddress(const std::string &addr) { return FreePort(addr) > 0; }
}  // namespace

TEST(ClusterFetch, OneFetchByTheOwnerServedByEveryMember)
{
    if (!HaveAddress("127.0.0.2") || !HaveAddress("127.0.0.3")) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });

    MarlpostServer a, b;
    MarlpostConfig ca;
    ca.listenAddr = "127.0.0.2";
    ca.origins = {{.id = "o1", .port = origin.Port()}};
    ca.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    ca.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    ca.cacheName = "member-a";
    ca.ResolvePorts();
    MarlpostConfig cb = ca;
    cb.listenAddr = "127.0.0.3";
    cb.cacheName = "member-b";
    // Both members list the caches in the same order: the slot table is
    // shared, so the order is part of it.
    ca.otherCachesXml = CacheElement(cb.Xml(b.Home()));
    const std::string xml = ca.Xml(a.Home());
    a.config = ca;
    b.config = cb;
    ASSERT_TRUE(a.StartText(xml)) << a.startError;
    ASSERT_TRUE(b.StartText(xml)) << b.startError;
    // Members come into service with their first good ping: each one has
    // the other in service before the first request.
    ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 12204) && HasEvent(b.EventLog(), 12204); }, 20000));

    const std::string host = "www.a.com:" + std::to_string(ca.clientPorts[0]);
    const int port = ca.clientPorts[0];
    for (int i = 0; i < 6; ++i) {
        const std::string target = "/doc" + std::to_string(i);
        for (MarlpostServer *m : {&a, &b, &a, &b}) {
            HttpResponse r = HttpFetch(m->Addr(), port, HttpRequest{.target = target, .host = host}, 10000);
            ASSERT_TRUE(r.ok()) << target << " at " << m->Addr() << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + target);
        }
    }
    // Every document was fetched from the origin exactly once.
    std::vector<OriginRequest> reqs = origin.Requests();
    EXPECT_EQ(reqs.size(), 6u);
    std::set<std::string> targets;
    for (const OriginRequest &q : reqs) targets.insert(q.target);
    EXPECT_EQ(targets.size(), 6u);
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

// A member that stops loses its documents to the others: requests the
// survivor would have forwarded to it are answered, fetched by the
// survivor itself.
TEST(ClusterFetch, AStoppedMemberLosesItsDocumentsToTheSurvivor)
{
    if (!HaveAddress("127.0.0.2") || !HaveAddress("127.0.0.3")) GTEST_SKIP() << "no 127.0.0.2 and 127.0.0.3";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    });
    MarlpostServer a, b;
    MarlpostConfig ca;
    ca.listenAddr = "127.0.0.2";
    ca.origins = {{.id = "o1", .port = origin.Port()}};
    ca.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    ca.cacheName = "member-a";
    ca.ResolvePorts();
    MarlpostConfig cb = ca;
    cb.listenAddr = "127.0.0.3";
    cb.cacheName = "member-b";
    ca.otherCachesXml = CacheElement(cb.Xml(b.Home()));
    std::string xml = ca.Xml(a.Home());
    // Members ping each other every second, so a returning one is seen soon.
    const std::string every10 = "<CLUSTER NAME=\"MarlPostCluster\" PINGURL=\"/\" PINGINTERVAL=\"10\"";
    ASSERT_NE(xml.find(every10), std::string::npos);
    xml.replace(xml.find(every10), every10.size(), "<CLUSTER NAME=\"MarlPostCluster\" PINGURL=\"/\" PINGINTERVAL=\"1\"");
    a.config = ca;
    b.config = cb;
    ASSERT_TRUE(a.StartText(xml)) << a.startError;
    ASSERT_TRUE(b.StartText(xml)) << b.startError;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 12204) && HasEvent(b.EventLog(), 12204); }, 20000));
    const int port = ca.clientPorts[0];
    const std::string host = "www.a.com:" + std::to_string(port);
    auto getAll = [&](const char *tag) {
        for (int i = 0; i < 8; ++i) {
            const std::string target = std::string("/") + tag + std::to_string(i);
            HttpResponse r = HttpFetch(a.Addr(), port, HttpRequest{.target = target, .host = host}, 15000);
            EXPECT_TRUE(r.ok()) << target << ": " << r.error.substr(0, 200);
            EXPECT_EQ(r.body, "page " + target);
        }
    };
    getAll("up");
    EXPECT_EQ(origin.Requests().size(), 8u);
    // With the other member stopped, the survivor takes its documents: every
    // request is answered, each fetched once.
    EXPECT_EQ(b.Stop(), 0);
    getAll("down");
    EXPECT_EQ(origin.Requests().size(), 16u);
    EXPECT_EQ(a.Stop(), 0);
}
