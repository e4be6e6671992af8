// Cluster membership and document ownership: the member table, the 101
// ownership slots divided by the members' capacities, the moves of slots
// when a member leaves or returns, the configuration checksum a peer sends
// with a forwarded request, and the cluster identifier of the routing
// cookie.
//
// Members share the server index space of the origin side: member i is
// server (number of origin servers + i); its pool node has that number.
// Everything here runs on the MainService thread (start-up before the
// fibers); the slot table is read without locks.
#ifndef WXCL_H
#define WXCL_H

#include <cstdint>

struct wxnetAddrListT;
struct wxnetBinAddrT;
struct wxnetsslCtxT;
struct XMLCfg_GlobalT;
struct XMLCfg_ClusterT;
struct Fiber;

inline constexpr int32_t WXCL_NUM_SLOTS = 101;
inline constexpr int32_t WXCL_MAX_MEMBERS = 99;

// Member states.  3 to 5 are only tested by the pings.
enum : int32_t { wxclStateUp = 0, wxclStateDown = 1, wxclStateOtherPartition = 2 };

struct wxclOwnerSlotT {
    int32_t owner;         // member index (written whole, see Cluster_Is_Document_Owned_By_Index)
    int32_t cachedCount;   // documents cached in the slot (kept by the cache store)
    int32_t cachedBytes;   // their body bytes (kept by the cache store)
};

struct wxclMemberT {
    const char      *name;
    const char      *host;
    wxnetAddrListT  *clientAddr;
    uint32_t         clientAddrCount;
    uint16_t         clientPort;
    char            *clientPortText;
    uint32_t         clientSSLType;
    const char      *invHost;
    wxnetAddrListT  *invAddr;
    uint32_t         invAddrCount;
    uint16_t         invPort;
    uint32_t         invSSLType;
    char             label[15];
    uint32_t         configChecksum;
    int32_t          slotsHeld;
    int32_t          homeShare;
    int32_t          regaining;
    int64_t          lastContact;
    int64_t          downTime;
    int64_t          upTime;
    int32_t          consecutiveFailures;
    // Forwarded requests it failed since it last answered one or came
    // back: its pings may go on succeeding meanwhile, and must not keep
    // a member that fails every forward in service.
    int32_t          forwardFailures;
    int32_t          removalCount;
    XMLCfg_GlobalT  *config;
    int32_t          requiredPingSuccesses;
    int32_t          isPingRunning;
    Fiber           *pingFiber;
    int32_t          state;
    wxnetsslCtxT    *clientSSLCtx;
    wxnetsslCtxT    *invSSLCtx;
    uint32_t         capacity;       // the CACHE element's CAPACITY
};

struct globalClusterParametersT {
    int32_t          ownIndex;
    XMLCfg_ClusterT *clusterSettings;
    int32_t          totalCapacity;
    int32_t          slotCount;
    wxclOwnerSlotT  *slotTable;
    int32_t          memberCount;
};

extern globalClusterParametersT *globalClusterParameters;
extern wxclOwnerSlotT ownerSlotVector[WXCL_NUM_SLOTS];
extern wxclMemberT *clusterMembersTable;
extern char ClusterID[64];
extern uint32_t ClusterIDLen;

// Start-up of the cluster from the configuration (after the origin servers
// and the pool exist): 0, 2 for more than 99 members or a refused pool
// node, or the resolver's code for a member address that cannot be
// resolved.
int Cluster_Initialize(void);

// Builds the parameters record, the member table (members with their
// capacities, all up) and the initial division of the slots.  Start-up
// calls it before it fills the members from their CACHE records.
void wxclInitTable(int32_t memberCount, int32_t ownIndex, const uint32_t *capacities);

// The cluster identifier from the first member's host name and home.
uint32_t generateClusterID(const char *hostName, const char *home);

// Member state changes (each ends with a recalculation when it changes
// anything).
void Cluster_Remove_Node(int32_t member);
void Cluster_Add_Node(int32_t member);
void wxclHandleChecksumMismatch(int32_t member);
void wxclHandleChecksumMatch(int32_t member);
void wxclRecalcOwnership(void);

// Checks the checksum a peer sent with a forwarded request: 0 accepted, 2
// refused (an index beyond the table, or another checksum).
int Cluster_Eval_Config(uint32_t memberIndex, uint32_t checksum);
// The member whose resolved client or invalidation addresses hold the
// address, or -1.  Inter-cache control of a request is honoured only when
// this names the member index the request claims: knowing the checksum
// does not make a client a peer.
int32_t Cluster_FindMemberByAddress(const wxnetBinAddrT *addr);
// Cluster_Eval_Config for a request that arrived from the address: 2 (no
// state change, no contact recorded) unless the address is one of the
// claimed member's own, then as Cluster_Eval_Config.
int Cluster_Eval_Config_FromPeer(uint32_t memberIndex, uint32_t checksum, const wxnetBinAddrT *from);

// 1 when this member owns the slot (0..100), else 0.  Any thread may
// ask: the owners are stored and read whole, so a NetUser thread sees the
// slot's owner before or after a recalculation.
int Cluster_Is_Document_Owned_By_Index(int32_t slot);
// The ownership slot of a cache key's printable text: Utl_Hash (seed 0)
// of the text modulo 101.
int32_t wxclSlotOfKeyText(const char *text, int32_t len);
// The owner member of a slot, or this member for a slot outside 0..100.
int32_t wxclOwnerOfSlot(int32_t slot);
// The owner the slot would have were the member out of service: its owner
// when that is another member, else the member in service that the
// member's home range would give it to (this member when none is).
int32_t wxclOwnerOfSlotWithout(int32_t slot, int32_t member);
// The cached bytes and counts of all slots, split into this member's and
// the others'.
int Cluster_Get_Cached_Doc_Size(uint64_t *owned, uint64_t *others);
int Cluster_Get_Cached_Doc_Num(uint64_t *owned, uint64_t *others);

// Current time in seconds for member time stamps (settable for tests of
// the ping ladder).
int64_t wxclNow(void);

// Peers by address: 1 when the member (not this cache itself) has the
// address among its resolved client or invalidation addresses (an
// IPv4-mapped IPv6 address counts as its IPv4 address); the first peer
// member from index from on at the address, or -1; this member's label,
// or "" before the start.
int wxclIsMemberAt(uint32_t member, const wxnetBinAddrT *addr);
int32_t wxclFindMemberByAddress(const wxnetBinAddrT *addr, int32_t from);
const char *wxclOwnLabel(void);

#endif
