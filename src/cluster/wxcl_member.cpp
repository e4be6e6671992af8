// The member table and the ownership slots: the initial division by
// capacity, the recalculation after a member changes state, the checksum
// checks of forwarded requests and the slot totals.
#include "wxcl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "utl/wxut.h"

// Holds the state that decides which member owns a document. wxclInitTable creates the parameters
// and the member table and gives the members consecutive slot ranges by capacity. A state change
// then sets a member's state and calls wxclRecalcOwnership, which rewrites owners in
// ownerSlotVector, where the lookups read them. The pointer is null until wxclInitTable has run,
// and the lookups and state changes test it for that reason.
globalClusterParametersT *globalClusterParameters = nullptr;
wxclOwnerSlotT ownerSlotVector[WXCL_NUM_SLOTS];
wxclMemberT *clusterMembersTable = nullptr;
char ClusterID[64];
uint32_t ClusterIDLen = 0;

namespace {
const uint8_t kZero = 0;

// Reports the owner range of one member (first and last slot from 1, or
// -1 and -1 for an empty range).
void x_ReportRange(int32_t member, int32_t first, int32_t count)
{
    char idx[16], a[16], b[16];
    snprintf(idx, sizeof idx, "%d", member);
    if (count > 0) {
        // Slots count from 0 inside and from 1 in the log: first 25 with count 25 is reported as
        // 26 to 50.
        snprintf(a, sizeof a, "%d", first + 1);
        snprintf(b, sizeof b, "%d", first + count);
    } else {
        snprintf(a, sizeof a, "-1");
        snprintf(b, sizeof b, "-1");
    }
    wxlgReport_Inform(12203, wxlgModCluster, wxlgSevTrace, idx, a, b);
}

// A count of zero writes nothing, and the second bound keeps the loop inside the table. Relaxed
// order suffices because a reader needs only one slot's owner; while a range is being rewritten it
// may see some slots changed and others not yet.
void x_Assign(int32_t first, int32_t count, int32_t owner)
{
    // Stored whole: a hit answered on a NetUser thread asks whether its
    // slot is this member's while a recalculation runs here.
    for (int32_t s = first; s < first + count && s < WXCL_NUM_SLOTS; ++s)
        std::atomic_ref<int32_t>(ownerSlotVector[s].owner).store(owner, std::memory_order_relaxed);
}

// Gives this member all slots when no capacity is available to divide by. Clearing slotsHeld for
// the others makes the next wxclRecalcOwnership treat those in service as returning and write
// their home ranges again. The home shares are left alone.
void x_OwnHoldsAll(void)
{
    globalClusterParametersT *g = globalClusterParameters;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        clusterMembersTable[i].slotsHeld = 0;
        clusterMembersTable[i].regaining = 0;
    }
    x_Assign(0, WXCL_NUM_SLOTS, g->ownIndex);
    // Must follow the loop, which has just cleared this member's count too.
    clusterMembersTable[g->ownIndex].slotsHeld = WXCL_NUM_SLOTS;
    x_ReportRange(g->ownIndex, 0, WXCL_NUM_SLOTS);
}

// Lays out the home ranges: consecutive, in member order, together exactly 101 slots. Later code
// finds a member's range by adding the home shares before it, so neither the order nor the shares
// may change afterwards.
void Part_Own_Initialize(void)
{
    globalClusterParametersT *g = globalClusterParameters;
    // Also keeps the division below from dividing by zero.
    if (g->totalCapacity == 0) {
        // Nobody has capacity (also routing-only mode): keep everything.
        for (int32_t i = 0; i < g->memberCount; ++i) clusterMembersTable[i].homeShare = 0;
        x_OwnHoldsAll();
        return;
    }
    int32_t p = 0, sum = 0;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        wxclMemberT *m = &clusterMembersTable[i];
        int32_t share;
        // Shares are rounded down and the last member takes what is left. Capacities 100, 100 and
        // 200 give 100 * 101 / 400 = 25, again 25, and 101 - 50 = 51, so the ranges are slots 0 to
        // 24, 25 to 49 and 50 to 100.
        if (i < g->memberCount - 1)
            share = static_cast<int32_t>(static_cast<int32_t>(m->capacity) * WXCL_NUM_SLOTS / g->totalCapacity);
        else
            share = WXCL_NUM_SLOTS - sum;
        sum += share;
        m->homeShare = share;
        m->slotsHeld = share;
        x_Assign(p, share, i);
        x_ReportRange(i, p, share);
        p += share;
    }
}

void x_MakeLabel(wxclMemberT *m, int32_t index)
{
    snprintf(m->label, sizeof m->label, "%2d, %u", index, m->configChecksum);
}
}  // namespace

int64_t wxclNow(void) { return static_cast<int64_t>(time(nullptr)); }

// Must run before any row is filled or any state changes. The capacities array needs memberCount
// entries; its values are copied into the rows.
void wxclInitTable(int32_t memberCount, int32_t ownIndex, const uint32_t *capacities)
{
    globalClusterParameters = static_cast<globalClusterParametersT *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(globalClusterParametersT), &kZero, WXMM_COMMENT));
    globalClusterParametersT *g = globalClusterParameters;
    g->ownIndex = ownIndex;
    g->slotCount = WXCL_NUM_SLOTS;
    g->slotTable = ownerSlotVector;
    g->memberCount = memberCount;
    // Clears the cached counts and bytes along with the owners, so this belongs to start-up,
    // before anything is cached.
    memset(ownerSlotVector, 0, sizeof ownerSlotVector);
    // At least one row is allocated, even for a count of zero. Fields not set below, such as
    // removalCount, regaining and the address lists, are later read as zero or null.
    clusterMembersTable = static_cast<wxclMemberT *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxclMemberT)) * (memberCount > 0 ? memberCount : 1), &kZero,
        WXMM_COMMENT));
    const int64_t now = wxclNow();
    int32_t total = 0;
    for (int32_t i = 0; i < memberCount; ++i) {
        wxclMemberT *m = &clusterMembersTable[i];
        m->capacity = capacities[i];
        m->state = wxclStateUp;
        m->upTime = now;
        m->lastContact = now;
        m->requiredPingSuccesses = 1;
        x_MakeLabel(m, i);
        total += static_cast<int32_t>(capacities[i]);
    }
    g->totalCapacity = total;
    // The origin server side works on this same table, not on a copy.
    LBFO_cacheServers = clusterMembersTable;
    LBFO_numCS = memberCount;
    // Comes last because the division reads the member count, the capacities and their total.
    Part_Own_Initialize();
}

// Brings the slot owners in line with the member states; callers set the state first. The first
// pass sums the live capacities (S) and counts the live members (L), the second walks the home
// ranges in order. Slots of a member that stayed in service are not rewritten, so its documents
// keep their owner.
void wxclRecalcOwnership(void)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g) return;
    int32_t S = 0, L = 0;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        wxclMemberT *m = &clusterMembersTable[i];
        if (m->state == wxclStateUp) {
            S += static_cast<int32_t>(m->capacity);
            ++L;
            // A member that still holds slots kept its home range; its count drops back to the
            // home share because pieces taken over from others are added again below. A live
            // member holding none has just returned and must have its range written back.
            if (m->slotsHeld > 0) m->slotsHeld = m->homeShare;
            else m->regaining = 1;
        } else {
            // The zero is what marks the member as returning once it is up again.
            m->slotsHeld = 0;
        }
    }
    // Live members without any capacity cannot share by proportion, and S is a divisor below.
    if (S == 0) {
        x_OwnHoldsAll();
        return;
    }
    int32_t p = 0;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        wxclMemberT *m = &clusterMembersTable[i];
        if (m->state == wxclStateUp) {
            // Until now these slots carried the names of the members that stood in for this one.
            if (m->regaining) {
                x_Assign(p, m->homeShare, i);
                m->slotsHeld = m->homeShare;
                m->regaining = 0;
                x_ReportRange(i, p, m->homeShare);
            }
            // Advances whether or not the range was rewritten, since the next member's range
            // starts here.
            p += m->homeShare;
            continue;
        }
        // A member out of service: its home range goes to the live members
        // in proportion to their capacities, the rounding rest to the last.
        int32_t R = m->homeShare, seen = 0;
        for (int32_t j = 0; j < g->memberCount; ++j) {
            wxclMemberT *live = &clusterMembersTable[j];
            if (live->state != wxclStateUp) continue;
            ++seen;
            int32_t piece;
            // Pieces are rounded down and the last live member takes the rest, so they add up to
            // the home share and p ends at the next range. With home shares 25, 25 and 51 and
            // member 2 out, member 0 gets 100 * 51 / 200 = 25 slots, 50 to 74, and member 1 the
            // remaining 26, 75 to 100.
            if (seen < L) {
                piece = static_cast<int32_t>(static_cast<int32_t>(live->capacity) * m->homeShare / S);
                R -= piece;
            } else {
                piece = R;
            }
            x_Assign(p, piece, j);
            live->slotsHeld += piece;
            x_ReportRange(j, p, piece);
            p += piece;
        }
    }
}

// Takes a member out of service and hands its slots to the others.
void Cluster_Remove_Node(int32_t member)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || member < 0 || member >= g->memberCount) return;
    wxclMemberT *m = &clusterMembersTable[member];
    char idx[16];
    snprintf(idx, sizeof idx, "%d", member);
    // Only a member in service can be removed, so repeated reports of one outage neither count
    // again nor move its downTime.
    if (m->state != wxclStateUp) {
        wxlgReport_Inform(12207, wxlgModCluster, wxlgSevWarning, idx);
        return;
    }
    m->downTime = wxclNow();
    // The first removal goes without audit record and notification; from the second on both are
    // written. Cluster_Add_Node does not reset the count, so it also decides how the member comes
    // back.
    if (++m->removalCount >= 2) {
        wxlgAuditDetail d{};
        d.text2 = m->host;
        wxlgAuditRept(10, 1, 42, &d);
        wxlgReport_Inform(12205, wxlgModCluster, wxlgSevNotification, idx);
    }
    // Has to be set before the recalculation, which goes by the state alone.
    m->state = wxclStateDown;
    wxclRecalcOwnership();
}

// Returns a member to service, but only from wxclStateDown. One in wxclStateOtherPartition is
// turned away here and comes back through wxclHandleChecksumMatch.
void Cluster_Add_Node(int32_t member)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || member < 0 || member >= g->memberCount) return;
    wxclMemberT *m = &clusterMembersTable[member];
    char idx[16];
    snprintf(idx, sizeof idx, "%d", member);
    if (m->state != wxclStateDown) {
        wxlgReport_Inform(12206, wxlgModCluster, wxlgSevWarning, idx);
        return;
    }
    const int32_t node = LBFO_numOS + member;
    // A member removed once gets a plain reset of its pool node; one removed twice or more is
    // brought back with ramp-up. Either way the node is reset before the recalculation gives the
    // member its slots.
    if (m->removalCount < 2) {
        connPool_ResetNode(node);
    } else {
        wxlgAuditDetail d{};
        d.text2 = m->host;
        wxlgAuditRept(8, 1, 41, &d);
        connPool_ResetNode_withRampup(node);
    }
    m->upTime = wxclNow();
    // Failures from before the outage must not count towards the next removal.
    m->consecutiveFailures = 0;
    m->forwardFailures = 0;
    m->state = wxclStateUp;
    wxlgReport_Inform(12204, wxlgModCluster, wxlgSevNotification, idx);
    wxclRecalcOwnership();
}

// Takes a peer out of service over its configuration and not its reachability. The separate state
// keeps Cluster_Add_Node from bringing it back. This member itself is never moved there.
void wxclHandleChecksumMismatch(int32_t member)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || member < 0 || member >= g->memberCount) return;
    wxclMemberT *m = &clusterMembersTable[member];
    if (m->state != wxclStateUp || member == g->ownIndex) return;
    // Counts like a removal, so repeated mismatches also lead to a return with ramp-up.
    ++m->removalCount;
    m->downTime = wxclNow();
    m->state = wxclStateOtherPartition;
    wxclRecalcOwnership();
}

void wxclHandleChecksumMatch(int32_t member)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || member < 0 || member >= g->memberCount) return;
    wxclMemberT *m = &clusterMembersTable[member];
    // A peer that is merely down stays down: a matching checksum does not replace
    // Cluster_Add_Node.
    if (m->state != wxclStateOtherPartition) return;
    const int32_t node = LBFO_numOS + member;
    if (m->removalCount >= 2) connPool_ResetNode_withRampup(node);
    else connPool_ResetNode(node);
    m->consecutiveFailures = 0;
    m->forwardFailures = 0;
    m->upTime = wxclNow();
    m->state = wxclStateUp;
    wxclRecalcOwnership();
}

int Cluster_Eval_Config(uint32_t memberIndex, uint32_t checksum)
{
    globalClusterParametersT *g = globalClusterParameters;
    // The index comes from the request: anything beyond the table is refused.
    if (!g || memberIndex >= static_cast<uint32_t>(g->memberCount)) return 2;
    wxclMemberT *peer = &clusterMembersTable[memberIndex];
    char idx[16];
    snprintf(idx, sizeof idx, "%u", memberIndex);
    // Compared with this member's own row, not the peer's. A mismatch only refuses the request;
    // the peer's state and last contact stay as they were.
    if (checksum != clusterMembersTable[g->ownIndex].configChecksum) {
        wxlgReport_Inform(12212, wxlgModCluster, wxlgSevWarning, idx, peer->name ? peer->name : "");
        return 2;
    }
    if (peer->state != wxclStateUp) {
        wxlgReport_Inform(12213, wxlgModCluster, wxlgSevNotification, idx, peer->name ? peer->name : "");
        peer->configChecksum = checksum;
        // Called for any peer not in service, but it changes only one in wxclStateOtherPartition.
        // A peer that is down still has its request accepted and its contact recorded.
        wxclHandleChecksumMatch(static_cast<int32_t>(memberIndex));
    }
    peer->lastContact = wxclNow();
    return 0;
}

// Returns the first match in table order, so for two peers on one address it names the lower
// index. Lists that were never resolved are null and skipped.
int32_t Cluster_FindMemberByAddress(const wxnetBinAddrT *addr)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || !addr) return -1;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        if (i == g->ownIndex) continue;
        const wxclMemberT *m = &clusterMembersTable[i];
        if ((m->clientAddr && wxnetAddrFind(m->clientAddr, addr)) || (m->invAddr && wxnetAddrFind(m->invAddr, addr)))
            return i;
    }
    return -1;
}

int Cluster_Eval_Config_FromPeer(uint32_t memberIndex, uint32_t checksum, const wxnetBinAddrT *from)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g || memberIndex >= static_cast<uint32_t>(g->memberCount)) return 2;
    // A peer cannot speak under this member's own index.
    if (static_cast<int32_t>(memberIndex) == g->ownIndex) return 2;
    const wxclMemberT *m = &clusterMembersTable[memberIndex];
    // The claimed member's lists are searched directly instead of asking
    // Cluster_FindMemberByAddress. If members 1 and 2 share an address, that function answers 1,
    // while a request claiming 2 still passes here.
    const bool known = from && ((m->clientAddr && wxnetAddrFind(m->clientAddr, from)) ||
                                (m->invAddr && wxnetAddrFind(m->invAddr, from)));
    if (!known) return 2;
    return Cluster_Eval_Config(memberIndex, checksum);
}

int Cluster_Is_Document_Owned_By_Index(int32_t slot)
{
    globalClusterParametersT *g = globalClusterParameters;
    // Tested before the parameters, so a slot out of range is not owned even before the start,
    // when any valid slot counts as this member's.
    if (slot < 0 || slot >= WXCL_NUM_SLOTS) return 0;
    if (!g) return 1;
    return std::atomic_ref<int32_t>(ownerSlotVector[slot].owner).load(std::memory_order_relaxed) == g->ownIndex ? 1 : 0;
}

// Seed and modulus must be the same on all members, or they would look for one document in
// different slots.
int32_t wxclSlotOfKeyText(const char *text, int32_t len)
{
    return static_cast<int32_t>(Utl_Hash(len, text, 0) % WXCL_NUM_SLOTS);
}

int32_t wxclOwnerOfSlot(int32_t slot)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g) return 0;
    // Unlike Cluster_Is_Document_Owned_By_Index, which answers 0 for such a slot, this names the
    // present member.
    if (slot < 0 || slot >= WXCL_NUM_SLOTS) return g->ownIndex;
    return ownerSlotVector[slot].owner;
}

// Works out the answer without changing states or slots. Its arithmetic must stay the same as in
// wxclRecalcOwnership, or the member named here would differ from the one that takes the slot
// over.
int32_t wxclOwnerOfSlotWithout(int32_t slot, int32_t member)
{
    globalClusterParametersT *g = globalClusterParameters;
    if (!g) return 0;
    const int32_t owner = wxclOwnerOfSlot(slot);
    if (owner != member || member < 0 || member >= g->memberCount) return owner;
    // The slot lies in the member's home range (its own while it is in
    // service); the range is divided among the others in service as the
    // recalculation divides the range of a member out of service.
    int32_t p = 0;
    for (int32_t i = 0; i < member; ++i) p += clusterMembersTable[i].homeShare;
    const wxclMemberT *m = &clusterMembersTable[member];
    int32_t S = 0, L = 0;
    for (int32_t j = 0; j < g->memberCount; ++j) {
        if (j == member || clusterMembersTable[j].state != wxclStateUp) continue;
        S += static_cast<int32_t>(clusterMembersTable[j].capacity);
        ++L;
    }
    if (S == 0) return g->ownIndex;
    int32_t R = m->homeShare, seen = 0;
    for (int32_t j = 0; j < g->memberCount; ++j) {
        const wxclMemberT *live = &clusterMembersTable[j];
        if (j == member || live->state != wxclStateUp) continue;
        ++seen;
        int32_t piece;
        // With capacities 100, 100 and 200 and slot 80 of member 2, p starts at 50 and S is 200.
        // Member 0 covers 50 to 74, so member 1, with 75 to 100, is returned.
        if (seen < L) {
            piece = static_cast<int32_t>(static_cast<int32_t>(live->capacity) * m->homeShare / S);
            R -= piece;
        } else {
            piece = R;
        }
        if (slot >= p && slot < p + piece) return j;
        p += piece;
    }
    // Reached when no piece covers the slot, for example slot 150, for which wxclOwnerOfSlot had
    // named this member.
    return g->ownIndex;
}

namespace {
// Adds up the counts when which is non-zero, else the bytes. The sums are 64 bits wide because 101
// slots of 32-bit values can exceed 32 bits.
void x_Sum(int which, uint64_t *owned, uint64_t *others)
{
    int64_t a = 0, b = 0;
    const int32_t own = globalClusterParameters ? globalClusterParameters->ownIndex : 0;
    for (int32_t s = 0; s < WXCL_NUM_SLOTS; ++s) {
        const int64_t v = which ? ownerSlotVector[s].cachedCount : ownerSlotVector[s].cachedBytes;
        // Goes by the present owner, so after a recalculation documents already cached move from
        // one total to the other without being touched.
        if (ownerSlotVector[s].owner == own) a += v;
        else b += v;
    }
    *owned = static_cast<uint64_t>(a);
    *others = static_cast<uint64_t>(b);
}
}  // namespace

int Cluster_Get_Cached_Doc_Size(uint64_t *owned, uint64_t *others)
{
    x_Sum(0, owned, others);
    return 0;
}

int Cluster_Get_Cached_Doc_Num(uint64_t *owned, uint64_t *others)
{
    x_Sum(1, owned, others);
    return 0;
}
