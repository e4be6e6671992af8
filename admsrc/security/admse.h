// Who may use the administration port: the client-subnet check that comes
// before the credential check of every operation request.
#ifndef ADMSE_H
#define ADMSE_H

#include <cstdint>

#include "io/admutil.h"
#include "security/wxse.h"

namespace marlposta {

struct XMLCfg_SecureSubnetT;

// One network of this machine: an interface address and its mask.
struct wxSecOwnNetT {
    wxanetAddr address;
    wxanetAddr mask;
};
enum : uint32_t { wxSecOwnNetMax = 64 };

// This machine's networks now (its interfaces' addresses with their
// masks, loopback ones left out); their count, at most max.
uint32_t wxSecurityOwnNetworks(wxSecOwnNetT *nets, uint32_t max);

// marlposta's row of the secure subnet's decisions: ALL admits every
// client, THIS_SUBNET the clients of this machine's networks (where the
// cache server's row refuses them), THIS_MACHINE_ONLY none but this
// machine, LIST_OF_IPS the clients an entry matches.
extern const wxSecSubnetProgramT wxSecSubnet_AdminServer;

// 1 when the client may proceed under the rule (null: every client),
// 0 when it must be refused.  This machine's own addresses and the
// loopback addresses 127.0.0.1 and ::1 always pass; then the mode's
// decision in wxSecSubnet_AdminServer, with nets as this machine's
// networks; a mode of another value admits this machine alone.
int wxSecurityClientAllowed(const wxanetAddr *client, const XMLCfg_SecureSubnetT *rule, const wxSecOwnNetT *nets,
                            uint32_t netCount);

// The check of a connection's client against the configuration's rule.
int wxSecurityValidateClientAddr(const wxanetAddr *client);

}  // namespace marlposta

#endif
