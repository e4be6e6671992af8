// Start-up of the cluster: the member table built from the CACHE records
// of the configuration, and the configuration check of forwarded requests.
#include "wxcl.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "utl/wxut.h"

wxclParamsT *globalClusterParameters = nullptr;
wxclMemberT *clusterMembersTable = nullptr;

namespace {
wxmmCtx *g_clusterCtx = nullptr;

char *x_Copy(const char *s)
{
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *p = static_cast<char *>(wxmmMallocF(g_clusterCtx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(p, s, n + 1);
    return p;
}

const XMLCfg_ListenerT *x_FirstListener(const XMLCfg_GlobalT *cfg, uint32_t type)
{
    for (uint32_t i = 0; cfg->listeners && i < cfg->listenerCount; ++i)
        if (cfg->listeners[i].portType == type) return &cfg->listeners[i];
    return nullptr;
}

// A listener address that names one interface (not 0.0.0.0 or ::).
int x_Specific(const XMLCfg_ListenerT *l)
{
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    if (!l->ipAddr[0] || wxnetAddrPtoN(l->ipAddr, &a, 0, 1, 0) != 0) return 0;
    uint32_t n = a.family == 2 ? 4 : 16;
    for (uint32_t i = 0; i < n; ++i)
        if (a.addr[i]) return 1;
    return 0;
}

uint32_t x_Resolve(wxclMemberT *m, const XMLCfg_ListenerT *norm)
{
    char service[8];
    snprintf(service, sizeof service, "%u", m->clientPort);
    const char *host = (norm && x_Specific(norm)) ? norm->ipAddr : m->host;
    const XMLCfg_GlobalT &g = globalCfg;
    uint32_t family = (g.ipv6Enabled && !*g.ipv6Enabled) ? 2 : 0;
    wxnetErrT err;
    uint32_t count = 0;
    uint32_t r = wxnetAddrResolve(host ? host : "", service, 0, family, &m->clientAddr, &count, &err, nullptr, nullptr);
    if (r != 0) {
        wxlgReport_Inform(12202, wxlgModCluster, wxlgSevTrace);
        wxlgReport_Inform(11201, wxlgModCluster, wxlgSevError, host ? host : "", static_cast<int>(err.pri));
        return r;
    }
    m->clientAddrCount = static_cast<int32_t>(count);
    return 0;
}

// IPv4-mapped IPv6 addresses compare as their IPv4 address.
wxnetBinAddrT x_Fold(const wxnetBinAddrT *a)
{
    wxnetBinAddrT f = *a;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a->family == 10 && memcmp(a->addr, mapped, 12) == 0) {
        memset(&f, 0, sizeof f);
        f.family = 2;
        memcpy(f.addr, a->addr + 12, 4);
    }
    return f;
}
}  // namespace

int Cluster_Initialize(void)
{
    if (clusterMembersTable) {
        for (int32_t i = 0; i < globalClusterParameters->memberCount; ++i)
            if (clusterMembersTable[i].clientAddr) wxnetAddrRel(clusterMembersTable[i].clientAddr);
    }
    if (g_clusterCtx) wxmmFreeCtxF(g_clusterCtx, 0, WXMM_COMMENT);
    g_clusterCtx = nullptr;
    globalClusterParameters = nullptr;
    clusterMembersTable = nullptr;

    XMLCfg_GlobalT &g = globalCfg;
    XMLCfg_ClusterT *cl = g.cluster;
    if (!cl || !g.thisCache) return 0;   // nothing configured: no members
    if (cl->numCaches > 99) {
        char count[16];
        snprintf(count, sizeof count, "%u", cl->numCaches);
        wxlgReport_Inform(12217, wxlgModCluster, wxlgSevError, count, "99");
        return 2;
    }
    g_clusterCtx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    auto *p = static_cast<wxclParamsT *>(
        wxmmMallocF(g_clusterCtx, sizeof(wxclParamsT), &initValZero_wxmmg, WXMM_COMMENT));
    int32_t count = cl->numCaches ? static_cast<int32_t>(cl->numCaches) : 1;
    auto *t = static_cast<wxclMemberT *>(wxmmMallocF(g_clusterCtx, static_cast<int32_t>(count * sizeof(wxclMemberT)),
                                                     &initValZero_wxmmg, WXMM_COMMENT));
    p->ownIndex = g.thisCache->index;
    p->settings = cl;
    p->slotCount = 101;
    p->memberCount = count;
    const uint32_t ignore = g.internal && g.internal->misc && g.internal->misc->clusterIgnoreChecksum;
    const uint32_t sum = ignore ? 0 : cl->configChecksum;
    const int64_t now = wxdtGetTime();
    for (XMLCfg_GlobalT *c = &g; c; c = c->nextCache) {
        if (!c->thisCache) continue;
        int32_t i = c->thisCache->index;
        if (i < 0 || i >= count) continue;
        wxclMemberT *m = &t[i];
        m->name = x_Copy(c->thisCache->name);
        m->host = x_Copy(c->thisCache->hostName);
        const XMLCfg_ListenerT *norm = x_FirstListener(c, XMLCfg_PortNorm);
        m->clientPort = norm ? static_cast<uint16_t>(norm->port) : 0;
        m->configChecksum = sum;
        snprintf(m->label, sizeof m->label, "%d, %u", i, sum);
        m->state = wxclStateUp;
        m->lastContact = now;
        m->config = c;
        p->totalCapacity += static_cast<int32_t>(c->thisCache->capacity);
        // A peer's addresses tell its forwarded requests from a browser's;
        // a single cache has no peers to look for.
        if (count > 1) {
            uint32_t r = x_Resolve(m, norm);
            if (r != 0) {
                globalClusterParameters = p;
                clusterMembersTable = t;
                return static_cast<int>(r);
            }
        }
    }
    globalClusterParameters = p;
    clusterMembersTable = t;
    wxlgReport_Inform(12209, wxlgModCluster, wxlgSevNotification, count);
    return 0;
}

int Cluster_Eval_Config(uint32_t member, uint32_t checksum)
{
    wxclParamsT *p = globalClusterParameters;
    const wxclMemberT *own = (p && p->ownIndex >= 0 && p->ownIndex < p->memberCount)
                                 ? &clusterMembersTable[p->ownIndex] : nullptr;
    if (!p || !own || member >= static_cast<uint32_t>(p->memberCount) || checksum != own->configChecksum) {
        wxlgReport_Inform(12212, wxlgModCluster, wxlgSevWarning, member, checksum);
        return 2;
    }
    wxclMemberT *m = &clusterMembersTable[member];
    m->lastContact = wxdtGetTime();
    if (m->state == wxclStateOtherPartition) {
        m->state = wxclStateUp;
        wxlgReport_Inform(12213, wxlgModCluster, wxlgSevNotification, member);
    }
    return 0;
}

int wxclIsMemberAt(uint32_t member, const wxnetBinAddrT *addr)
{
    wxclParamsT *p = globalClusterParameters;
    if (!p || !addr || member >= static_cast<uint32_t>(p->memberCount)) return 0;
    if (static_cast<int32_t>(member) == p->ownIndex) return 0;
    const wxclMemberT *m = &clusterMembersTable[member];
    if (!m->clientAddr) return 0;
    wxnetBinAddrT a = x_Fold(addr);
    if (wxnetAddrFind(m->clientAddr, &a)) return 1;
    // The list may hold the mapped form itself.
    return a.family != addr->family && wxnetAddrFind(m->clientAddr, addr);
}

int32_t wxclFindMemberByAddress(const wxnetBinAddrT *addr, int32_t from)
{
    wxclParamsT *p = globalClusterParameters;
    if (!p) return -1;
    for (int32_t i = from < 0 ? 0 : from; i < p->memberCount; ++i)
        if (wxclIsMemberAt(static_cast<uint32_t>(i), addr)) return i;
    return -1;
}

const char *wxclOwnLabel(void)
{
    wxclParamsT *p = globalClusterParameters;
    if (!p || p->ownIndex < 0 || p->ownIndex >= p->memberCount) return "";
    return clusterMembersTable[p->ownIndex].label;
}
