// The secure-subnet rule that guards the cache server's statistics and
// invalidation ports, for a client address.
#include "wxse.h"

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"

int wxSecurityValidateClientSubnet(const wxnetBinAddrT *client)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const XMLCfg_SecureSubnetT *rule = sec ? sec->secureSubnet : nullptr;
    if (!rule) return 1;
    if (!client) return 0;
    if (g_inAddr && wxnetAddrFind(g_inAddr, client)) return 1;
    if (wxSecIsLoopback(client)) return 1;
    if (rule->allow >= wxSecAllowModes) {
        // The configuration reader makes only the four modes.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, rule->allow, wxdgasrtEnd);
        return 0;
    }
    switch (wxSecSubnetDecision(&wxSecSubnet_CacheServer, rule->allow)) {
    case wxSecSubnetAdmit:
        return 1;
    case wxSecSubnetListOfIps:
        return wxSecMatchIP(rule->ips, rule->numIps > 0 ? static_cast<uint32_t>(rule->numIps) : 0, client);
    default:
        // Refuse, and this machine's networks, which the cache server does
        // not keep.
        return 0;
    }
}
