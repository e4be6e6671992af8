// Client address checks: address/mask lists, the loopback test and the
// secure-subnet rule's decisions for each program (the cache server's
// check of its statistics and invalidation ports is wxse_subnet.cpp's,
// apart from the host's address table, which the administration server
// reads too while it checks its port's clients its own way).
#include "wxse.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"

namespace {
constexpr uint32_t kFamilyV4 = 2, kFamilyV6 = 10;

}  // namespace

int wxSecMatchAddrMask(const wxnetBinAddrT *addr, const wxnetBinAddrT *ruleAddr, const wxnetBinAddrT *ruleMask)
{
    if (!addr || !ruleAddr || !ruleMask) return 0;
    const uint32_t family = ruleMask->family;
    if ((family != kFamilyV4 && family != kFamilyV6) || addr->family != family || ruleAddr->family != family) return 0;
    const uint32_t n = family == kFamilyV4 ? 4 : 16;
    for (uint32_t i = 0; i < n; ++i)
        if (((addr->addr[i] ^ ruleAddr->addr[i]) & ruleMask->addr[i]) != 0) return 0;
    return 1;
}

int wxSecIsLoopback(const wxnetBinAddrT *a)
{
    if (!a) return 0;
    if (a->family == kFamilyV4)
        return a->addr[0] == 127 && a->addr[1] == 0 && a->addr[2] == 0 && a->addr[3] == 1;
    if (a->family == kFamilyV6) {
        for (int i = 0; i < 15; ++i)
            if (a->addr[i] != 0) return 0;
        return a->addr[15] == 1;
    }
    return 0;
}

// The cache server guards its statistics and invalidation ports: a
// subnet of this machine is no one it trusts.
const wxSecSubnetProgramT wxSecSubnet_CacheServer = {
    {wxSecSubnetAdmit, wxSecSubnetRefuse, wxSecSubnetRefuse, wxSecSubnetListOfIps}};

uint8_t wxSecSubnetDecision(const wxSecSubnetProgramT *program, uint32_t allow)
{
    return program && allow < wxSecAllowModes ? program->decision[allow] : static_cast<uint8_t>(wxSecSubnetRefuse);
}

// The host's own addresses; none until they are learned at start-up.
wxnetAddrListT *g_inAddr = nullptr;

int wxSecMatchIP(const XMLCfg_IPAddrMaskT *entries, uint32_t count, const wxnetBinAddrT *addr)
{
    if (!entries || !addr) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const XMLCfg_IPAddrMaskT *e = &entries[i];
        if (e->addr.family != kFamilyV4 && e->addr.family != kFamilyV6) {
            // The configuration reader makes only the two families.
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, e->addr.family, wxdgasrtEnd);
            continue;
        }
        if (e->addr.family != addr->family) continue;
        // The entry's mask is of its address's family, whatever the
        // reader wrote into the mask's own family word.
        wxnetBinAddrT mask = e->mask;
        mask.family = e->addr.family;
        if (wxSecMatchAddrMask(addr, &e->addr, &mask)) return 1;
    }
    return 0;
}

int Security_IsLocalhost(const wxnetBinAddrT *client, const wxnetBinAddrT *local)
{
    return wxSecIsLoopback(client) && wxSecIsLoopback(local);
}

int wxSecurityIsTrustedSurrogate(const wxnetBinAddrT *client)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const XMLCfg_SecureSubnetT *rule = sec ? sec->secureSubnet : nullptr;
    if (!rule || rule->allow != wxSecAllowListOfIps || rule->numIps <= 0 || !client) return 0;
    return wxSecMatchIP(rule->ips, static_cast<uint32_t>(rule->numIps), client);
}
