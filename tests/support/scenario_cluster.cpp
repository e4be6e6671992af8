#include "scenario_cluster.h"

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
    cfg[0].ResolvePorts();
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

bool ScenarioCluster::PingEvery(int secs)
{
    const std::string every = "PINGINTERVAL=\"10\"";
    const size_t at = xml.find(every);
    if (at == std::string::npos) return false;
    xml.replace(at, every.size(), "PINGINTERVAL=\"" + std::to_string(secs) + "\"");
    return true;
}

bool ScenarioCluster::StartAll()
{
    for (auto &m : members)
        if (!m->StartText(xml)) {
            startError = m->startError;
            return false;
        }
    return true;
}

bool ScenarioCluster::WaitInService(int timeoutMs)
{
    return WaitFor([&] {
        for (auto &m : members)
            if (!HasEvent(m->EventLog(), 12204)) return false;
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
