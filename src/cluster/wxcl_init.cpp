// Start-up of the cluster: the member table from the CACHE records, the
// members' addresses, the cluster identifier, the members' pool nodes and
// their pings.
#include "wxcl.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "security/wxse.h"

namespace {
// The pointer list is searched first and the flat array only when the list has no match, so a
// listener found in both places is taken from the list. Null entries in the list are skipped, and
// a record without a listener of the type yields null, which the callers handle.
const XMLCfg_ListenerT *x_FirstListener(const XMLCfg_GlobalT *rec, uint32_t type)
{
    const XMLCfg_ListenerListT *l = rec->listenerList;
    if (l)
        for (int32_t i = 0; i < l->count; ++i)
            if (l->items[i] && l->items[i]->portType == type) return l->items[i];
    for (uint32_t i = 0; rec->listeners && i < rec->listenerCount; ++i)
        if (rec->listeners[i].portType == type) return &rec->listeners[i];
    return nullptr;
}

// A listener bound to one address (not 0.0.0.0 or ::) is where the member
// is reached.
bool x_SpecificAddress(const XMLCfg_ListenerT *l)
{
    // Null is accepted so that the result of x_FirstListener can be passed on unchecked.
    if (!l) return false;
    const wxnetBinAddrT &a = l->address;
    if (a.family != 2 && a.family != 10) return false;
    const int n = a.family == 2 ? 4 : 16;
    for (int i = 0; i < n; ++i)
        if (a.addr[i]) return true;
    return false;
}

// Restricts resolution to IPv4 (2) only when the setting is present and zero; a missing setting
// leaves the family open (0).
uint32_t x_Family(void)
{
    return globalCfg.ipv6Enabled && *globalCfg.ipv6Enabled == 0 ? 2 : 0;
}

// Resolves one address for the member table. The log prefers the system's error code, the return
// value uses the primary one, and 2 stands in when that is zero, so a failure never looks like
// success to Cluster_Initialize.
int x_Resolve(const char *host, const char *service, wxnetAddrListT **list, uint32_t *count)
{
    wxnetErrT err{};
    const uint32_t rc = wxnetAddrResolve(host, service, 0, x_Family(), list, count, &err, nullptr, nullptr);
    if (rc == 0) return 0;
    wxlgReport_Inform(12202, wxlgModCluster, wxlgSevTrace);
    char code[16];
    snprintf(code, sizeof code, "%u", err.ose ? err.ose : err.pri);
    wxlgReport_Inform(11201, wxlgModCluster, wxlgSevError, host ? host : "", code);
    return static_cast<int>(err.pri ? err.pri : 2);
}

// Fills one row of the table that wxclInitTable has already allocated; the record must have a
// thisCache. Name and host point into the configuration record, which therefore has to outlive the
// table. The capacity is left as wxclInitTable set it.
int wxclInitPeerFromConfig(wxclMemberT *m, XMLCfg_GlobalT *rec, int peer)
{
    const XMLCfg_CacheNodeT *cn = rec->thisCache;
    m->name = cn->name;
    m->host = cn->hostName;
    m->invHost = cn->hostName;
    m->config = rec;
    const XMLCfg_ListenerT *norm = x_FirstListener(rec, XMLCfg_PortNorm);
    const XMLCfg_ListenerT *inv = x_FirstListener(rec, XMLCfg_PortInval);
    m->clientPort = static_cast<uint16_t>(norm ? norm->port : 0);
    m->clientSSLType = norm ? norm->sslType : 0;
    m->invPort = static_cast<uint16_t>(inv ? inv->port : 0);
    m->invSSLType = inv ? inv->sslType : 0;
    // Seven bytes hold the longest 16-bit port, "65535", and its terminator. Cluster_Initialize
    // later hands this text to the resolver as the service.
    m->clientPortText = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, 7, nullptr, WXMM_COMMENT));
    snprintf(m->clientPortText, 7, "%u", m->clientPort);
    // Only peers need a context here, and only when their invalidation listener uses SSL;
    // otherwise invSSLCtx is not touched.
    if (peer && m->invSSLType != 0) {
        static const uint32_t kCodes[9] = {0, 0, 2, 100, 768, 769, 6, 8, 7};
        const uint64_t ms = globalCfg.netInfo ? globalCfg.netInfo->peerConnectTimeout * 1000 : 0;
        wxnetErrT err{};
        const char *wallet = globalCfg.originWallet ? globalCfg.originWallet->location : nullptr;
        // Types beyond the table fall back to entry 0, so the index stays within its nine entries;
        // type 3, for example, selects 100.
        if (wxnetsslCreateCtx(wallet, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0,
                              kCodes[m->invSSLType < 9 ? m->invSSLType : 0], ms, &m->invSSLCtx, &err) != 0) {
            wxlgReport_Inform(12216, wxlgModCluster, wxlgSevError, "Invalidaton SSL context");
            return static_cast<int>(err.pri ? err.pri : 2);
        }
    }
    // The checksum comes from this cache's own configuration, not from the member's record, so all
    // rows filled here start with the same value. With clusterIgnoreChecksum set that value is 0,
    // and Cluster_Eval_Config then compares against 0.
    const uint32_t sum = globalCfg.cluster ? globalCfg.cluster->configChecksum : 0;
    const bool ignore = globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->clusterIgnoreChecksum;
    m->configChecksum = ignore ? 0 : sum;
    // Replaces the label wxclInitTable made before the checksum was known. The longest text, such
    // as " 3, 4294967295", has 14 characters and fills the 15 bytes with its terminator.
    snprintf(m->label, sizeof m->label, "%2d, %u", cn->index, m->configChecksum);
    m->downTime = 0;
    m->upTime = m->lastContact = wxclNow();
    m->consecutiveFailures = 0;
    m->forwardFailures = 0;
    m->removalCount = 0;
    m->requiredPingSuccesses = 1;
    m->state = wxclStateUp;
    // The identifier is built from member 0's record alone, whichever member is running, so
    // members whose records agree on its host name and home get the same one.
    if (cn->index == 0) generateClusterID(cn->hostName, cn->productHome);
    return 0;
}
}  // namespace

uint32_t generateClusterID(const char *hostName, const char *home)
{
    char text[1024];
    snprintf(text, sizeof text, "%s:%s", hostName ? hostName : "", home ? home : "");
    char hash[41];
    if (Security_Basic_GenHash(text, hash)) {
        memcpy(ClusterID, hash, 40);
        ClusterIDLen = 40;
    } else {
        // Two hexadecimal characters per byte; every member cuts the text
        // at the same place, so they still agree.
        uint32_t n = 0;
        // Room is kept for two digits and the terminator: the last pass starts at n = 60 and ends
        // at 62, so at most 31 bytes of the text are used.
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && n + 2 < sizeof ClusterID; ++p)
            n += static_cast<uint32_t>(snprintf(ClusterID + n, sizeof ClusterID - n, "%02x", *p));
        ClusterIDLen = n;
    }
    ClusterID[ClusterIDLen] = 0;
    return ClusterIDLen;
}

// The order matters: the table is allocated and divided first, then rows are filled and addresses
// resolved, then pool nodes are added, and only then do pings start. An error return leaves the
// later steps undone.
int Cluster_Initialize(void)
{
    const uint32_t count = globalCfg.cluster ? globalCfg.cluster->numCaches : 1;
    // This check also bounds the two arrays below, which are indexed by member.
    if (count > static_cast<uint32_t>(WXCL_MAX_MEMBERS)) {
        char a[16];
        snprintf(a, sizeof a, "%u", count);
        wxlgReport_Inform(12217, wxlgModCluster, wxlgSevError, a, "99");
        return 2;
    }
    // The records: this cache's first, then the chain of the others.
    XMLCfg_GlobalT *recs[WXCL_MAX_MEMBERS];
    uint32_t caps[WXCL_MAX_MEMBERS];
    memset(recs, 0, sizeof recs);
    memset(caps, 0, sizeof caps);
    int32_t own = 0;
    uint32_t n = 0;
    for (XMLCfg_GlobalT *r = &globalCfg; r; r = r->nextCache) {
        if (!r->thisCache) continue;
        const int32_t i = r->thisCache->index;
        // Records with an index outside the configured count are ignored. Should two records carry
        // the same index, the later one in the chain replaces the earlier.
        if (i < 0 || static_cast<uint32_t>(i) >= count) continue;
        if (r == &globalCfg) own = i;
        recs[i] = r;
        caps[i] = r->thisCache->capacity;
        ++n;
    }
    // A configured count of zero still gives a table of one row; its capacity is 0, so this cache
    // ends up holding all slots.
    const int32_t members = static_cast<int32_t>(count ? count : 1);
    wxclInitTable(members, own, caps);
    globalClusterParameters->clusterSettings = globalCfg.cluster;
    for (int32_t i = 0; i < members; ++i) {
        if (!recs[i]) continue;
        wxclMemberT *m = &clusterMembersTable[i];
        int rc = wxclInitPeerFromConfig(m, recs[i], i != own);
        if (rc != 0) return rc;
        const XMLCfg_ListenerT *norm = x_FirstListener(recs[i], XMLCfg_PortNorm);
        const XMLCfg_ListenerT *inv = x_FirstListener(recs[i], XMLCfg_PortInval);
        // A listener bound to a specific address takes precedence over the host name, which could
        // resolve to other addresses of the machine.
        const char *host = x_SpecificAddress(norm) ? norm->ipAddrText : m->host;
        if ((rc = x_Resolve(host, m->clientPortText, &m->clientAddr, &m->clientAddrCount)) != 0) return rc;
        // Without an invalidation listener invAddr stays null, which the address lookups test for.
        if (inv) {
            char port[8];
            snprintf(port, sizeof port, "%u", m->invPort);
            const char *ihost = x_SpecificAddress(inv) ? inv->ipAddrText : m->invHost;
            if ((rc = x_Resolve(ihost, port, &m->invAddr, &m->invAddrCount)) != 0) return rc;
        }
    }
    (void)n;
    // Peers take the cluster's messages only from a member's own address:
    // a member that listens on an address of its own connects to the
    // others from it, not from whichever address the system would pick
    // (on a host with several, often another one).
    const wxclMemberT *self = &clusterMembersTable[own];
    if (recs[own] && x_SpecificAddress(x_FirstListener(recs[own], XMLCfg_PortNorm)) && self->clientAddr) {
        for (int32_t i = 0; i < members; ++i) {
            if (i == own) continue;
            // The peers' lists share this member's resolved list by pointer, so it must live as
            // long as they do.
            if (clusterMembersTable[i].clientAddr) clusterMembersTable[i].clientAddr->source = self->clientAddr;
            if (clusterMembersTable[i].invAddr) clusterMembersTable[i].invAddr->source = self->clientAddr;
        }
    }
    if (members >= 2) {
        for (int32_t i = 0; i < members; ++i) {
            const uint32_t cap = clusterMembersTable[i].capacity;
            uint32_t nodeCap = 0;
            if (i != own && cap != 0) {
                // A peer's capacity is divided by the number of other members, with a minimum of
                // 1. With four members, 100 gives 33, and 2 gives 0, which is raised to 1. This
                // member's own node is added with 0, which keeps node numbers in step with member
                // indexes.
                nodeCap = cap / static_cast<uint32_t>(members - 1);
                if (nodeCap < 1) nodeCap = 1;
            }
            if (!connPool_AddNode(LBFO_numOS + i, nodeCap)) return 2;
        }
        // Peers start down and come into service with their first good ping.
        for (int32_t i = 0; i < members; ++i) {
            // A second loop, so that all member nodes exist before the first ping fiber is
            // started.
            if (i == own) continue;
            LBFO_RemoveLiveOS_x(LBFO_numOS + i, 0, 1);
            LBFO_StartOSPingFiber_x(LBFO_numOS + i, 1);
        }
    }
    char c[16];
    snprintf(c, sizeof c, "%d", members);
    wxlgReport_Inform(12209, wxlgModCluster, wxlgSevNotification, c);
    return 0;
}
