// The client-subnet check of the administration port.
#include "security/admse.h"

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "config/xmlcfg.h"
#include "net/wxnet.h"
#include "security/wxse.h"

namespace marlposta {

namespace {
constexpr uint32_t kFamilyV4 = 2, kFamilyV6 = 10;

int x_IsLoopback(const wxnetBinAddrT *a)
{
    // Exactly 127.0.0.1 and ::1: the rest of 127.0.0.0/8 is not taken for
    // this machine.
    static const uint8_t v4[4] = {127, 0, 0, 1};
    static const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (a->family == kFamilyV4) return memcmp(a->addr, v4, 4) == 0;
    if (a->family == kFamilyV6) return memcmp(a->addr, v6, 16) == 0;
    return 0;
}

int x_MaskedEqual(const uint8_t *a, const uint8_t *b, const uint8_t *mask, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if ((a[i] & mask[i]) != (b[i] & mask[i])) return 0;
    return 1;
}

uint32_t x_Len(uint32_t family) { return family == kFamilyV4 ? 4 : 16; }

int x_OwnAddress(const wxnetBinAddrT *client, const wxSecOwnNetT *nets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (nets[i].family == client->family && memcmp(nets[i].addr, client->addr, x_Len(client->family)) == 0)
            return 1;
    return 0;
}

int x_OnOwnNetwork(const wxnetBinAddrT *client, const wxSecOwnNetT *nets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (nets[i].family == client->family && x_MaskedEqual(nets[i].addr, client->addr, nets[i].mask, x_Len(client->family)))
            return 1;
    return 0;
}

int x_FromSockaddr(const sockaddr *sa, uint32_t *family, uint8_t out[16])
{
    if (!sa) return 0;
    if (sa->sa_family == AF_INET) {
        *family = kFamilyV4;
        memcpy(out, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
        return 1;
    }
    if (sa->sa_family == AF_INET6) {
        *family = kFamilyV6;
        memcpy(out, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, 16);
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
        memset(&net, 0, sizeof net);
        uint32_t maskFamily = 0;
        if (!x_FromSockaddr(i->ifa_addr, &net.family, net.addr) ||
            !x_FromSockaddr(i->ifa_netmask, &maskFamily, net.mask) || maskFamily != net.family)
            continue;
        wxnetBinAddrT probe;
        probe.family = net.family;
        memcpy(probe.addr, net.addr, 16);
        if (x_IsLoopback(&probe)) continue;
        nets[n++] = net;
    }
    freeifaddrs(list);
    return n;
}

int wxSecurityClientAllowed(const wxnetBinAddrT *client, const XMLCfg_SecureSubnetT *rule, const wxSecOwnNetT *nets,
                            uint32_t netCount)
{
    if (!rule) return 1;
    if (!client || (client->family != kFamilyV4 && client->family != kFamilyV6)) return 0;
    if ((g_inAddr && wxnetAddrFind(g_inAddr, client)) || x_OwnAddress(client, nets, netCount)) return 1;
    if (x_IsLoopback(client)) return 1;
    switch (rule->allow) {
    case SecureSubnetAll:
        return 1;
    case SecureSubnetThisSubnet:
        // The clients of this machine's own networks, as the mode says.
        return x_OnOwnNetwork(client, nets, netCount);
    case SecureSubnetListOfIps:
        return wxSecMatchIP(rule->ips, rule->numIps > 0 ? static_cast<uint32_t>(rule->numIps) : 0, client);
    case SecureSubnetThisMachine:
    default:
        return 0;
    }
}

int wxSecurityValidateClientAddr(const wxnetBinAddrT *client)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const XMLCfg_SecureSubnetT *rule = sec ? sec->secureSubnet : nullptr;
    if (!rule) return 1;
    wxSecOwnNetT nets[wxSecOwnNetMax];
    const uint32_t n = wxSecurityOwnNetworks(nets, wxSecOwnNetMax);
    return wxSecurityClientAllowed(client, rule, nets, n);
}

}  // namespace marlposta
