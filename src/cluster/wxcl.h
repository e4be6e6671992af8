// Cluster membership and document ownership.
// INCOMPLETE: the member table with each member's client addresses, its
// label and configuration checksum, and the check of a forwarding peer's
// configuration exist; the ownership slots, pings, removal and restore of
// members and the cluster identifier grow here in place.
//
// Built once at start-up (Cluster_Initialize) and read by fibers on the
// MainService thread.
#ifndef WXCL_H
#define WXCL_H

#include <cstdint>

struct wxnetAddrListT;
struct wxnetBinAddrT;
struct XMLCfg_ClusterT;
struct XMLCfg_GlobalT;

// Member states: 0 up, 1 down, 2 other partition (another configuration).
enum : int32_t { wxclStateUp = 0, wxclStateDown = 1, wxclStateOtherPartition = 2 };

// One CACHE element of the configuration, at its position among them.
struct wxclMemberT {
    char           *name;
    char           *host;
    wxnetAddrListT *clientAddr;       // the member's client-port addresses (null for the own member
                                      // of a single-cache configuration)
    int32_t         clientAddrCount;
    uint16_t        clientPort;       // its first NORM listener's port, 0 when none
    char            label[24];        // "<index>, <checksum>": the member text of C_Req
    uint32_t        configChecksum;
    int64_t         lastContact;      // seconds
    int32_t         state;
    XMLCfg_GlobalT *config;
};

struct wxclParamsT {
    int32_t          ownIndex;
    XMLCfg_ClusterT *settings;
    int32_t          totalCapacity;
    int32_t          slotCount;       // 101
    int32_t          memberCount;
};

extern wxclParamsT *globalClusterParameters;   // null before the start
extern wxclMemberT *clusterMembersTable;       // memberCount records

// 0 when the cluster was set up, else an error code (2 for more than 99
// members, the resolver's code when a member's address cannot be
// resolved).  Called again it builds the table anew.
int Cluster_Initialize(void);
// 0 when the member number names a member and the checksum equals this
// member's own (the member's last contact is refreshed, one held back for
// a mismatch is restored, message 12213); 2 otherwise (message 12212).
int Cluster_Eval_Config(uint32_t member, uint32_t checksum);
// 1 when the member (not this cache itself) has the address among its
// resolved client addresses; an IPv4-mapped IPv6 address counts as its
// IPv4 address.
int wxclIsMemberAt(uint32_t member, const wxnetBinAddrT *addr);
// The first peer member (from index from on) at the address, or -1.
int32_t wxclFindMemberByAddress(const wxnetBinAddrT *addr, int32_t from);
// This member's label, or "" before the start.
const char *wxclOwnLabel(void);

#endif
