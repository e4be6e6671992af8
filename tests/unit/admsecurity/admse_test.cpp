// The administration port's client-subnet check, mode by mode, over a
// fixed set of this machine's networks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "security/admse.h"

namespace {
using namespace marlposta;

// An address in the layout of the connection's record: IPv4 in the last
// four bytes.
wxanetAddr Addr(const char *text)
{
    wxanetAddr a;
    memset(&a, 0, sizeof a);
    if (inet_pton(AF_INET, text, a.addr + 12) == 1) a.family = AF_INET;
    else if (inet_pton(AF_INET6, text, a.addr) == 1) a.family = AF_INET6;
    return a;
}

wxSecOwnNetT Net(const char *addr, const char *mask)
{
    wxSecOwnNetT n;
    n.address = Addr(addr);
    n.mask = Addr(mask);
    return n;
}
}  // namespace

// Each mode against this machine's address, the loopback addresses, an
// address of 127.0.0.0/8 that is not 127.0.0.1, a neighbour on this
// machine's network, a client the list names and a client from outside.
TEST(AdminClientSubnet, ModesAdmitTheirClients)
{
    const wxSecOwnNetT nets[] = {Net("192.0.2.10", "255.255.255.0"), Net("2001:db8:5::10", "ffff:ffff:ffff:ffff::"),
                                 Net("fe80::10", "ffff:ffff:ffff:ffff::")};
    XMLCfg_SubnetEntryT listed[1];
    listed[0].address = Addr("198.51.100.0");
    listed[0].mask = Addr("255.255.255.0");
    marlposta::XMLCfg_SecureSubnetT all{XMLCfg_AllowAll, nullptr, 0}, subnet{XMLCfg_AllowThisSubnet, nullptr, 0},
        machine{XMLCfg_AllowThisMachineOnly, nullptr, 0}, list{XMLCfg_AllowListOfIps, listed, 1},
        emptyList{XMLCfg_AllowListOfIps, nullptr, 0}, unknown{77, nullptr, 0};
    const struct {
        const char *client;
        // none, ALL, THIS_SUBNET, THIS_MACHINE_ONLY, LIST_OF_IPS, empty list, unknown mode
        int want[7];
    } rows[] = {
        {"192.0.2.10", {1, 1, 1, 1, 1, 1, 1}},
        {"fe80::1", {1, 1, 1, 0, 0, 0, 0}},
        {"2001:db8:5::10", {1, 1, 1, 1, 1, 1, 1}},
        {"127.0.0.1", {1, 1, 1, 1, 1, 1, 1}},
        {"::1", {1, 1, 1, 1, 1, 1, 1}},
        {"127.0.0.2", {1, 1, 0, 0, 0, 0, 0}},
        {"192.0.2.77", {1, 1, 1, 0, 0, 0, 0}},
        {"2001:db8:5::77", {1, 1, 1, 0, 0, 0, 0}},
        {"198.51.100.9", {1, 1, 0, 0, 1, 0, 0}},
        {"203.0.113.5", {1, 1, 0, 0, 0, 0, 0}},
        {"2001:db8:6::1", {1, 1, 0, 0, 0, 0, 0}},
    };
    const marlposta::XMLCfg_SecureSubnetT *rules[7] = {nullptr, &all, &subnet, &machine, &list, &emptyList, &unknown};
    for (const auto &r : rows) {
        const wxanetAddr c = Addr(r.client);
        ASSERT_NE(c.family, 0) << r.client;
        for (int m = 0; m < 7; ++m)
            EXPECT_EQ(wxSecurityClientAllowed(&c, rules[m], nets, 3), r.want[m]) << r.client << " mode column " << m;
    }
}

// The machine's real networks: each interface address counts as this
// machine, and no loopback network is listed (127.0.0.2 stays outside).
TEST(AdminClientSubnet, OwnNetworksOfThisMachine)
{
    wxSecOwnNetT nets[wxSecOwnNetMax];
    const uint32_t n = wxSecurityOwnNetworks(nets, wxSecOwnNetMax);
    marlposta::XMLCfg_SecureSubnetT subnet{XMLCfg_AllowThisSubnet, nullptr, 0}, machine{XMLCfg_AllowThisMachineOnly, nullptr, 0};
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(wxSecurityClientAllowed(&nets[i].address, &machine, nets, n), 1);
    const wxanetAddr other = Addr("127.0.0.2");
    EXPECT_EQ(wxSecurityClientAllowed(&other, &subnet, nets, n), 0);
}

// The two programs read the secure subnet's modes alike but for
// THIS_SUBNET, which the cache server's ports refuse and the
// administration port admits for this machine's networks; a mode that is
// no column of the table refuses in both, and so does a missing row.
TEST(AdminClientSubnet, ProgramsDifferInThisSubnetAlone)
{
    for (uint32_t mode = wxSecAllowAll; mode < wxSecAllowModes; ++mode) {
        const uint8_t cache = wxSecSubnetDecision(&wxSecSubnet_CacheServer, mode);
        const uint8_t admin = wxSecSubnetDecision(&wxSecSubnet_AdminServer, mode);
        if (mode == wxSecAllowThisSubnet) {
            EXPECT_EQ(cache, wxSecSubnetRefuse);
            EXPECT_EQ(admin, wxSecSubnetOwnNetworks);
        } else {
            EXPECT_EQ(cache, admin) << "mode " << mode;
        }
    }
    for (const uint32_t mode : {uint32_t{wxSecAllowModes}, uint32_t{77}, UINT32_MAX}) {
        EXPECT_EQ(wxSecSubnetDecision(&wxSecSubnet_CacheServer, mode), wxSecSubnetRefuse) << mode;
        EXPECT_EQ(wxSecSubnetDecision(&wxSecSubnet_AdminServer, mode), wxSecSubnetRefuse) << mode;
    }
    EXPECT_EQ(wxSecSubnetDecision(nullptr, wxSecAllowAll), wxSecSubnetRefuse);
}
