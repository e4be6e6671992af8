// The start of marlpostd with a cluster or origins it cannot use: more
// than 99 CACHE elements, an origin host that does not resolve, and a
// three-member cluster on loopback that starts with its peers down.
#include <gtest/gtest.h>

#include <string>

#include "proc.h"
#include "scenario_net.h"
#include "scenario_server.h"

namespace {
// A further CACHE element (another member of the cluster).
std::string PeerCache(int i, const std::string &addr, int port)
{
    const std::string n = std::to_string(i);
    return "  <CACHE NAME=\"peer" + n + "\" TAVRINHOME=\"/nonexistent/peer" + n + "\" HOSTNAME=\"" + addr +
           "\" CAPACITY=\"10\">\n"
           "    <MULTIPORT><LISTEN IPADDR=\"" + addr + "\" PORT=\"" + std::to_string(port) +
           "\" PORTTYPE=\"NORM\"/><LISTEN IPADDR=\"" + addr + "\" PORT=\"" + std::to_string(port + 1000) +
           "\" PORTTYPE=\"STATISTICS\"/><LISTEN IPADDR=\"" + addr + "\" PORT=\"" + std::to_string(port + 2000) +
           "\" PORTTYPE=\"INVALIDATION\"/><LISTEN IPADDR=\"" + addr + "\" PORT=\"" + std::to_string(port + 3000) +
           "\" PORTTYPE=\"ADMINISTRATION\"/></MULTIPORT>\n"
           "    <EVENTLOGDIR LOGDIR=\"logs\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\" "
           "LOGREPNAME=\"event_logs\"><VERBOSITY LEVEL=\"NOTIFICATION\"/><DEBUGVERBOSITY LEVEL=\"TRACE\"/></EVENTLOGDIR>\n"
           "    <ACCESSLOGDIR LOGDIR=\"logs\" ENABLED=\"NO\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"1\"/>\n"
           "    <IDENTITY/>\n"
           "    <RESOURCELIMITS MAXCACHESIZE_MB=\"64\" MAXINBOUNDCONNECTIONS=\"256\"/>\n"
           "  </CACHE>\n";
}

bool HasLine(const std::string &log, const std::string &number, const std::string &text)
{
    size_t p = 0;
    while ((p = log.find(number, p)) != std::string::npos) {
        const size_t end = log.find('\n', p);
        if (log.substr(p, end - p).find(text) != std::string::npos) return true;
        ++p;
    }
    return false;
}

TEST(ClusterStart, AHundredCacheElementsAreRefused)
{
    MarlpostConfig cfg;
    for (int i = 0; i < 99; ++i) cfg.otherCachesXml += PeerCache(i, "127.0.0.2", 20000 + i);
    MarlpostServer s;
    // The start may get as far as listing its threads before it stops.
    (void)s.Start(cfg);
    EXPECT_EQ(s.WaitExit(), 1);
    const std::string log = s.EventLog() + s.Stderr();
    EXPECT_TRUE(HasLine(log, "12217", "names 100 caches; a cluster has at most 99")) << log;
    EXPECT_TRUE(HasLine(log, "9609", "Cache Server failed to start")) << log;
}

TEST(ClusterStart, AnOriginThatDoesNotResolveStopsTheStart)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .host = "no-such-origin.invalid", .port = 80}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}}};
    MarlpostServer s;
    // The start may get as far as listing its threads before it stops.
    (void)s.Start(cfg);
    EXPECT_EQ(s.WaitExit(), 1);
    const std::string log = s.EventLog() + s.Stderr();
    EXPECT_TRUE(HasLine(log, "11201", "Cannot resolve the address of host no-such-origin.invalid")) << log;
    EXPECT_TRUE(HasLine(log, "9609", "Cache Server failed to start")) << log;
}

TEST(ClusterStart, ThreeMembersStartWithTheirPeersDown)
{
    MarlpostConfig cfg;
    cfg.cacheXml = "";
    cfg.otherCachesXml = PeerCache(1, "127.0.0.2", FreePort()) + PeerCache(2, "127.0.0.3", FreePort());
    cfg.verbosity = "TRACE";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    std::string log;
    WaitFor([&] {
        log = s.EventLog();
        return log.find("12209") != std::string::npos;
    });
    EXPECT_TRUE(HasLine(log, "12209", "Cluster of 3 members started")) << log;
    // Both peers start out of service: their home ranges come to this
    // member (its own CAPACITY 1 gives it slots 1 to 4).
    EXPECT_TRUE(HasLine(log, "12203", "member 0 owns slots 1 to 4")) << log;
    EXPECT_TRUE(HasLine(log, "12203", "member 0 owns slots 5 to 52")) << log;
    EXPECT_TRUE(HasLine(log, "12203", "member 0 owns slots 53 to 101")) << log;
    EXPECT_TRUE(HasLine(log, "11208", "Pinging cluster member peer2 (index 2)")) << log;
    EXPECT_EQ(s.Stop(), 0);
}
}  // namespace
