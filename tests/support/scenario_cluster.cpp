#include "scenario_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "proc.h"
#include "scenario_net.h"

std::string ClusterCacheElement(const std::string &xml)
{
    const size_t a = xml.find("  <CACHE ");
    const size_t b = xml.find("  </CACHE>\n", a);
    return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a, b + 11 - a);
}

MarlpostConfig ScenarioCluster::Base(int originPort, std::vector<MarlpostCachingRule> rules)
{
    MarlpostConfig c;
    c.origins = {{.id = "o1", .port = originPort}};
    c.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    c.cachingRules = std::move(rules);
    // Members log the requests their peers forward too (the server leaves
    // them out by default): tests see a forward in the owner's access log.
    c.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"ACCESSLOGIGNOREPEERREQUEST\" VALUE=\"NO\"/></TWEAKINFO>";
    return c;
}

bool ScenarioCluster::Have(int n)
{
    for (int i = 0; i < n; ++i)
        if (FreePort("127.0.0." + std::to_string(2 + i)) <= 0) return false;
    return true;
}

void ScenarioCluster::Build(int n, const MarlpostConfig &base, const std::vector<std::string> &names,
                            const std::vector<std::string> &addrs)
{
    std::vector<MarlpostConfig> cfg(n, base);
    members.clear();
    for (int i = 0; i < n; ++i) members.push_back(std::make_unique<MarlpostServer>());
    auto name = [&](int i) { return i < static_cast<int>(names.size()) ? names[i] : "member-" + std::to_string(i); };
    auto addr = [&](int i) { return i < static_cast<int>(addrs.size()) ? addrs[i] : "127.0.0." + std::to_string(2 + i); };
    cfg[0].listenAddr = addr(0);
    cfg[0].cacheName = name(0);
    // Every member listens on the same port numbers at its own address; a
    // number the kernel hands out as free on the first address may be
    // taken on another by a cluster of a test running beside this one, so
    // the numbers are taken only when free at every address.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const MarlpostConfig fresh = base;
        cfg[0].clientPorts = fresh.clientPorts;
        cfg[0].statisticsPort = fresh.statisticsPort;
        cfg[0].invalidationPort = fresh.invalidationPort;
        cfg[0].adminPort = fresh.adminPort;
        cfg[0].ResolvePorts();
        bool everywhere = true;
        for (int i = 1; i < n && everywhere; ++i) {
            std::vector<int> ports = cfg[0].clientPorts;
            ports.insert(ports.end(), {cfg[0].statisticsPort, cfg[0].invalidationPort, cfg[0].adminPort});
            for (int p : ports)
                if (!PortFreeAt(addr(i), p)) everywhere = false;
        }
        if (everywhere) break;
    }
    // The members name each other's ports: a start never chooses new ones.
    cfg[0].chosenPorts.clear();
    for (int i = 1; i < n; ++i) {
        cfg[i] = cfg[0];
        cfg[i].listenAddr = addr(i);
        cfg[i].cacheName = name(i);
    }
    for (int i = 1; i < n; ++i) cfg[0].otherCachesXml += ClusterCacheElement(cfg[i].Xml(members[i]->Home()));
    xml = cfg[0].Xml(members[0]->Home());
    for (int i = 0; i < n; ++i) members[i]->config = cfg[i];
    port = cfg[0].clientPorts[0];
    host = "www.a.com:" + std::to_string(port);
}

ScenarioCluster::~ScenarioCluster()
{
    if (!::testing::Test::HasFailure()) return;
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i]) continue;
        // The members' pings, removals, returns, forwards and connection
        // ramps (11200 to 11223, 11230 to 11239, 12200 to 12299; not the
        // origin load balancing of every request), the last 80: what a
        // failed cluster test needs to be understood.
        const std::string log = members[i]->EventLog();
        std::vector<std::string> kept;
        for (size_t pos = 0; pos < log.size();) {
            size_t end = log.find('\n', pos);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(pos, end - pos);
            int n = -1;
            std::string text;
            if (ParseEventLine(line, &n, &text) && ((n >= 11200 && n < 11224) || (n >= 11230 && n < 11240) ||
                                                  (n >= 12200 && n < 12300)))
                kept.push_back(line);
            pos = end + 1;
        }
        const size_t from = kept.size() > 80 ? kept.size() - 80 : 0;
        fprintf(stderr, "== member %zu: cluster events, %zu of %zu\n", i, kept.size() - from, kept.size());
        for (size_t k = from; k < kept.size(); ++k) fprintf(stderr, "   %s\n", kept[k].c_str());
    }
}

bool ScenarioCluster::PingEvery(int secs)
{
    const std::string every = "PINGINTERVAL=\"10\"";
    const size_t at = xml.find(every);
    if (at == std::string::npos) return false;
    xml.replace(at, every.size(), "PINGINTERVAL=\"" + std::to_string(secs) + "\"");
    return true;
}

namespace {

// A port that every address in addrs could bind a moment ago.
int PortFreeOnAll(const std::vector<std::string> &addrs)
{
    for (int tries = 0; tries < 50; ++tries) {
        const int p = FreePort(addrs[0]);
        if (p <= 0) return -1;
        bool all = true;
        for (size_t i = 1; i < addrs.size() && all; ++i) {
            int got = 0;
            const int fd = ListenTcp(addrs[i], p, &got, 1);
            if (fd < 0) all = false;
            else close(fd);
        }
        if (all) return p;
    }
    return -1;
}

}  // namespace

void ScenarioCluster::MovePorts()
{
    std::vector<std::string> addrs;
    for (auto &m : members) addrs.push_back(m->config.listenAddr);
    MarlpostConfig &first = members[0]->config;
    std::vector<int> old(first.clientPorts);
    for (int p : {first.statisticsPort, first.invalidationPort, first.adminPort}) old.push_back(p);
    // The new numbers are all chosen first, none of them an old one or
    // chosen twice, so that no replacement below rewrites an earlier one.
    std::vector<int> fresh;
    for (size_t k = 0; k < old.size(); ++k) {
        int to = -1;
        for (int tries = 0; tries < 20 && to < 0; ++tries) {
            to = PortFreeOnAll(addrs);
            if (std::find(old.begin(), old.end(), to) != old.end() ||
                std::find(fresh.begin(), fresh.end(), to) != fresh.end())
                to = -1;
        }
        fresh.push_back(to);
    }
    for (size_t k = 0; k < old.size(); ++k) {
        const int from = old[k], to = fresh[k];
        if (to <= 0 || from <= 0) continue;
        // Ports stand in the text only as attribute values.
        const std::string a = "\"" + std::to_string(from) + "\"", b = "\"" + std::to_string(to) + "\"";
        for (size_t at = xml.find(a); at != std::string::npos; at = xml.find(a, at + b.size())) xml.replace(at, a.size(), b);
        for (auto &m : members) {
            MarlpostConfig &c = m->config;
            for (int &p : c.clientPorts)
                if (p == from) p = to;
            for (int *p : {&c.statisticsPort, &c.invalidationPort, &c.adminPort})
                if (*p == from) *p = to;
        }
    }
    port = first.clientPorts.empty() ? 0 : first.clientPorts[0];
    host = "www.a.com:" + std::to_string(port);
}

bool ScenarioCluster::StartAll()
{
    // The members share port numbers found free on the first member's
    // address; another test can take one of them on another address (or
    // take it first) before a member binds it, so the start is tried again
    // on new ports.
    std::string earlier;
    for (int attempt = 0;; ++attempt) {
        size_t i = 0;
        while (i < members.size() && members[i]->StartText(xml)) ++i;
        if (i == members.size()) return true;
        startError = earlier + "member " + std::to_string(i) + ": " + members[i]->startError;
        if (attempt >= 4 || startError.find("Address already in use") == std::string::npos) return false;
        // The earlier tries are shown by what held their ports.
        const size_t held = members[i]->startError.find("\nsockets on port ");
        earlier += "try " + std::to_string(attempt + 1) + ", member " + std::to_string(i) + ":" +
                   (held == std::string::npos ? std::string(" address in use\n") : members[i]->startError.substr(held)) +
                   "\n";
        // The next start is the one the test sees: the stopped members'
        // logs of this try (a member back in service among them) go.
        for (size_t k = 0; k < i; ++k) members[k]->Stop();
        for (size_t k = 0; k <= i; ++k) unlink(members[k]->EventLogPath().c_str());
        MovePorts();
    }
}

bool ScenarioCluster::WaitInService(int timeoutMs)
{
    // Every member has seen every other one come into service (12204 names
    // the member by its index), not only the first.
    return WaitFor([&] {
        for (size_t m = 0; m < members.size(); ++m) {
            const std::string log = members[m]->EventLog();
            for (size_t k = 0; k < members.size(); ++k)
                if (k != m && log.find("Cluster member " + std::to_string(k) + " back in service") == std::string::npos)
                    return false;
        }
        return true;
    }, timeoutMs);
}

HttpResponse ScenarioCluster::Get(int at, const std::string &target, int timeoutMs)
{
    return HttpFetch(members[at]->Addr(), port, HttpRequest{.target = target, .host = host}, timeoutMs);
}

HttpResponse ScenarioCluster::Send(int at, const HttpRequest &req, int timeoutMs)
{
    return HttpFetch(members[at]->Addr(), port, req, timeoutMs);
}
