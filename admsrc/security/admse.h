// Who may use the administration port: the client-subnet check that comes
// before the credential check of every operation request.
#ifndef ADMSE_H
#define ADMSE_H

#include <cstdint>

struct wxnetBinAddrT;
struct XMLCfg_SecureSubnetT;

namespace marlposta {

// The ALLOW modes of SECURESUBNET.
enum : uint32_t {
    SecureSubnetAll = 0,          // "ALL"
    SecureSubnetThisSubnet = 1,   // "THIS_SUBNET"
    SecureSubnetThisMachine = 2,  // "THIS_MACHINE_ONLY"
    SecureSubnetListOfIps = 3     // "LIST_OF_IPS"
};

// One network of this machine: an interface address and its mask, in the
// layout of the client's address.
struct wxSecOwnNetT {
    uint32_t family;
    uint8_t  addr[16];
    uint8_t  mask[16];
};
enum : uint32_t { wxSecOwnNetMax = 64 };

// This machine's networks now (its interfaces' addresses with their
// masks, loopback ones left out); their count, at most max.
uint32_t wxSecurityOwnNetworks(wxSecOwnNetT *nets, uint32_t max);

// 1 when the client may proceed under the rule (null: every client),
// 0 when it must be refused.  This machine's own addresses and the
// loopback addresses 127.0.0.1 and ::1 always pass; THIS_SUBNET admits
// the clients on one of nets; LIST_OF_IPS the clients a rule matches; a
// mode of another value admits this machine alone.
int wxSecurityClientAllowed(const wxnetBinAddrT *client, const XMLCfg_SecureSubnetT *rule, const wxSecOwnNetT *nets,
                            uint32_t netCount);

// The check of a connection's client against the configuration's rule.
int wxSecurityValidateClientAddr(const wxnetBinAddrT *client);

}  // namespace marlposta

#endif
