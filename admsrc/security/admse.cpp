// The client-subnet check of the administration port.
#include "security/admse.h"

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "net/wxnet.h"
#include "security/wxse.h"

namespace marlposta {

namespace {
// The address in the shared layout (IPv4 in the first four bytes, no
// scope).
wxnetBinAddrT x_Bin(const wxanetAddr *a)
{
    wxnetBinAddrT bin;
    memset(&bin, 0, sizeof bin);
    bin.family = static_cast<uint32_t>(a->family);
    if (a->family == AF_INET) memcpy(bin.addr, a->addr + 12, 4);
    else memcpy(bin.addr, a->addr, 16);
    return bin;
}

// 127.0.0.1, and ::1 on no interface of its own.
int x_IsLoopback(const wxanetAddr *a)
{
    const wxnetBinAddrT bin = x_Bin(a);
    return (a->family == AF_INET || a->scopeId == 0) && wxSecIsLoopback(&bin);
}

int x_SameAddress(const wxanetAddr *a, const wxanetAddr *b)
{
    if (a->family != b->family || memcmp(a->addr, b->addr, 16) != 0) return 0;
    // Link-local IPv6 addresses are told apart by their interface.
    const int linkLocal = a->family == AF_INET6 && a->addr[0] == 0xfe && (a->addr[1] & 0xc0) == 0x80;
    return !linkLocal || a->scopeId == b->scopeId;
}

// The host's own addresses as its name resolved at start.
int x_InHostAddresses(const wxanetAddr *client)
{
    if (!g_inAddr) return 0;
    const wxnetBinAddrT bin = x_Bin(client);
    return wxnetAddrFind(g_inAddr, &bin) != 0;
}

int x_FromSockaddr(const sockaddr *sa, wxanetAddr *out)
{
    if (!sa) return 0;
    memset(out, 0, sizeof *out);
    if (sa->sa_family == AF_INET) {
        out->family = AF_INET;
        memcpy(out->addr + 12, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
        return 1;
    }
    if (sa->sa_family == AF_INET6) {
        const auto *s6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        out->family = AF_INET6;
        memcpy(out->addr, &s6->sin6_addr, 16);
        out->scopeId = s6->sin6_scope_id;
        return 1;
    }
    return 0;
}
}  // namespace

uint32_t wxSecurityOwnNetworks(wxSecOwnNetT *nets, uint32_t max)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t n = 0;
    for (ifaddrs *i = list; i && n < max; i = i->ifa_next) {
        wxSecOwnNetT net;
        if (!x_FromSockaddr(i->ifa_addr, &net.address) || !x_FromSockaddr(i->ifa_netmask, &net.mask) ||
            net.mask.family != net.address.family || x_IsLoopback(&net.address))
            continue;
        // A mask carries no interface.
        net.mask.scopeId = net.address.scopeId;
        nets[n++] = net;
    }
    freeifaddrs(list);
    return n;
}

static_assert(uint32_t{XMLCfg_AllowAll} == uint32_t{wxSecAllowAll} &&
                  uint32_t{XMLCfg_AllowThisSubnet} == uint32_t{wxSecAllowThisSubnet} &&
                  uint32_t{XMLCfg_AllowThisMachineOnly} == uint32_t{wxSecAllowThisMachineOnly} &&
                  uint32_t{XMLCfg_AllowListOfIps} == uint32_t{wxSecAllowListOfIps},
              "the configuration's modes are the rows' columns");

// The administration port lets in the administrator's own network: a
// subnet of this machine is where the administrator sits.
const wxSecSubnetProgramT wxSecSubnet_AdminServer = {
    {wxSecSubnetAdmit, wxSecSubnetOwnNetworks, wxSecSubnetRefuse, wxSecSubnetListOfIps}};

int wxSecurityClientAllowed(const wxanetAddr *client, const XMLCfg_SecureSubnetT *rule, const wxSecOwnNetT *nets,
                            uint32_t netCount)
{
    if (!rule) return 1;
    if (!client || (client->family != AF_INET && client->family != AF_INET6)) return 0;
    if (x_InHostAddresses(client)) return 1;
    for (uint32_t i = 0; i < netCount; ++i)
        if (x_SameAddress(client, &nets[i].address)) return 1;
    if (x_IsLoopback(client)) return 1;
    switch (wxSecSubnetDecision(&wxSecSubnet_AdminServer, rule->allow)) {
    case wxSecSubnetAdmit:
        return 1;
    case wxSecSubnetOwnNetworks:
        for (uint32_t i = 0; i < netCount; ++i)
            if (wxanetAddrMatchRule(client, &nets[i].address, &nets[i].mask)) return 1;
        return 0;
    case wxSecSubnetListOfIps:
        for (uint32_t i = 0; rule->entries && i < rule->count; ++i)
            if (wxanetAddrMatchRule(client, &rule->entries[i].address, &rule->entries[i].mask)) return 1;
        return 0;
    default:
        return 0;
    }
}

int wxSecurityValidateClientAddr(const wxanetAddr *client)
{
    const XMLCfg_SecureSubnetT *rule = XMLCfg_AdminSubnets();
    if (!rule) return 1;
    wxSecOwnNetT nets[wxSecOwnNetMax];
    const uint32_t n = wxSecurityOwnNetworks(nets, wxSecOwnNetMax);
    return wxSecurityClientAllowed(client, rule, nets, n);
}

}  // namespace marlposta
