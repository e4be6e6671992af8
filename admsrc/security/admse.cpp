// The client-subnet check of the administration port.  It differs from
// the cache server's check of its own ports in its record (a client's
// IPv6 scope counts, as the address record keeps it) and in THIS_SUBNET,
// which admits the clients of this machine's networks: the one walk of
// this machine's interfaces is here.  The loopback test, the host's
// address list, the decisions' table and the masked comparison are shared.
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
// 127.0.0.1, and ::1 on no interface of its own.
int x_IsLoopback(const wxanetAddr *a)
{
    wxnetBinAddrT bin;
    wxanetAddrToBin(a, &bin);
    return (a->family == AF_INET || a->scopeId == 0) && wxSecIsLoopback(&bin);
}

// The host's own addresses as its name resolved at start.
int x_InHostAddresses(const wxanetAddr *client)
{
    if (!g_inAddr) return 0;
    wxnetBinAddrT bin;
    wxanetAddrToBin(client, &bin);
    return wxnetAddrFind(g_inAddr, &bin) != 0;
}
}  // namespace

uint32_t wxSecurityOwnNetworks(wxSecOwnNetT *nets, uint32_t max)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t n = 0;
    for (ifaddrs *i = list; i && n < max; i = i->ifa_next) {
        wxSecOwnNetT net;
        if (!i->ifa_addr || !i->ifa_netmask || wxanetAddrSockAddrtoN(i->ifa_addr, &net.address) != 0 ||
            wxanetAddrSockAddrtoN(i->ifa_netmask, &net.mask) != 0 ||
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
        if (wxanetAddrSame(client, &nets[i].address)) return 1;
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
