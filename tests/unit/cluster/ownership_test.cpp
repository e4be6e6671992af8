// Ownership slots: the division by capacity, the moves when a member goes
// down and comes back, the checksum check of forwarded requests (member
// index range, the sender's address), and the slot of a key.
#include "../os/origin_env.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace {
class Ownership : public OriginTest {
protected:
    void Members(std::vector<uint32_t> caps, int32_t own = 0)
    {
        ASSERT_EQ(Tables({}), 0);
        wxclInitTable(static_cast<int32_t>(caps.size()), own, caps.data());
    }
    std::vector<int32_t> Owners()
    {
        std::vector<int32_t> v;
        for (const wxclOwnerSlotT &s : ownerSlotVector) v.push_back(s.owner);
        return v;
    }
    // Slots per member.
    std::vector<int> Shares(int members)
    {
        std::vector<int> n(static_cast<size_t>(members), 0);
        for (const wxclOwnerSlotT &s : ownerSlotVector) ++n[static_cast<size_t>(s.owner)];
        return n;
    }
};

TEST_F(Ownership, EqualMembersShareAndMoveTheSlotsOfOneThatIsDown)
{
    Members({10, 10, 10});
    EXPECT_EQ(Shares(3), (std::vector<int>{33, 33, 35}));
    for (int s = 0; s < 101; ++s) EXPECT_EQ(ownerSlotVector[s].owner, s < 33 ? 0 : s < 66 ? 1 : 2) << s;
    const std::vector<int32_t> initial = Owners();

    // Member 1 goes down: 16 of its slots go to member 0, 17 to member 2,
    // in runs from the start of its range; the others keep theirs.
    Cluster_Remove_Node(1);
    EXPECT_EQ(Shares(3), (std::vector<int>{49, 0, 52}));
    for (int s = 33; s < 49; ++s) EXPECT_EQ(ownerSlotVector[s].owner, 0) << s;
    for (int s = 49; s < 66; ++s) EXPECT_EQ(ownerSlotVector[s].owner, 2) << s;
    EXPECT_EQ(clusterMembersTable[0].slotsHeld, 49);
    EXPECT_EQ(clusterMembersTable[1].slotsHeld, 0);
    EXPECT_EQ(clusterMembersTable[2].slotsHeld, 52);
    EXPECT_GE(EventCount(12203), 3 + 2);

    // Back again: slots 34 to 66 (from 1) are its own again.
    Cluster_Add_Node(1);
    EXPECT_EQ(Owners(), initial);
    EXPECT_NE(OriginEvents().find("34"), std::string::npos);
    EXPECT_EQ(EventCount(12204), 1);

    // Removing a member that is not up, or adding one that is not down,
    // is reported and changes nothing.
    Cluster_Add_Node(1);
    EXPECT_EQ(EventCount(12206), 1);
    Cluster_Remove_Node(2);
    Cluster_Remove_Node(2);
    EXPECT_EQ(EventCount(12207), 1);
}

TEST_F(Ownership, CapacityEdgeCases)
{
    struct Case {
        std::vector<uint32_t> caps;
        int32_t own;
        std::vector<int> down;        // members taken out of service
        std::vector<int> shares;
    };
    const Case cases[] = {
        {{10}, 0, {}, {101}},                    // one member holds everything
        {{0, 0, 0}, 1, {}, {0, 101, 0}},         // no capacity anywhere: the own member
        {{10, 10, 10}, 0, {1, 2}, {101, 0, 0}},  // every peer down
        {{10, 0, 10}, 0, {}, {50, 0, 51}},       // CAPACITY 0: an empty home range
        {{10, 10, 0}, 0, {0}, {0, 100, 1}},      // a 0-capacity last member keeps only the rounding rest
        {{10, 10}, 0, {0, 1}, {101, 0}},         // nobody up: the own member keeps all
    };
    for (const Case &c : cases) {
        Members(c.caps, c.own);
        for (int d : c.down) {
            clusterMembersTable[d].state = wxclStateDown;
            wxclRecalcOwnership();
        }
        EXPECT_EQ(Shares(static_cast<int>(c.caps.size())), c.shares) << c.caps.size() << " " << c.down.size();
    }
}

TEST_F(Ownership, ChecksumChecksOfForwardedRequests)
{
    Members({10, 10, 10});
    for (int i = 0; i < 3; ++i) clusterMembersTable[i].configChecksum = 4711;
    // The claimed index comes from the request: beyond the table it is
    // refused without a message.
    EXPECT_EQ(Cluster_Eval_Config(3, 4711), 2);
    EXPECT_EQ(Cluster_Eval_Config(0xffffffffu, 4711), 2);
    EXPECT_EQ(EventCount(12212), 0);
    EXPECT_EQ(Cluster_Eval_Config(1, 4712), 2);
    EXPECT_EQ(EventCount(12212), 1);
    EXPECT_EQ(Cluster_Eval_Config(1, 4711), 0);

    // A mismatch reported by a member moves it to the other partition; a
    // matching request from it brings it back.
    wxclHandleChecksumMismatch(1);
    EXPECT_EQ(clusterMembersTable[1].state, wxclStateOtherPartition);
    EXPECT_EQ(clusterMembersTable[1].slotsHeld, 0);
    EXPECT_EQ(Cluster_Eval_Config(1, 4711), 0);
    EXPECT_EQ(EventCount(12213), 1);
    EXPECT_EQ(clusterMembersTable[1].state, wxclStateUp);
    EXPECT_EQ(Shares(3), (std::vector<int>{33, 33, 35}));

    // A down member that sends a matching checksum stays down (its ping
    // brings it back).
    Cluster_Remove_Node(2);
    EXPECT_EQ(Cluster_Eval_Config(2, 4711), 0);
    EXPECT_EQ(clusterMembersTable[2].state, wxclStateDown);
}

TEST_F(Ownership, InterCacheRequestsOnlyFromTheMembersOwnAddresses)
{
    Members({10, 10, 10});
    for (int i = 0; i < 3; ++i) clusterMembersTable[i].configChecksum = 99;
    const char *addrs[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 3; ++i) {
        wxnetErrT err{};
        uint32_t n = 0;
        ASSERT_EQ(wxnetAddrResolve(addrs[i], "8080", 4, 2, &clusterMembersTable[i].clientAddr, &n, &err, nullptr,
                                   nullptr),
                  0u);
    }
    wxnetBinAddrT member2{}, stranger{}, own{};
    ASSERT_EQ(wxnetAddrPtoN("127.0.0.2", &member2, 2, 1, 0), 0u);
    ASSERT_EQ(wxnetAddrPtoN("127.0.0.9", &stranger, 2, 1, 0), 0u);
    ASSERT_EQ(wxnetAddrPtoN("127.0.0.1", &own, 2, 1, 0), 0u);
    EXPECT_EQ(Cluster_FindMemberByAddress(&member2), 1);
    EXPECT_EQ(Cluster_FindMemberByAddress(&stranger), -1);
    EXPECT_EQ(Cluster_FindMemberByAddress(&own), -1);

    // A stranger that knows the checksum and a member index is no peer:
    // nothing is recorded, a partitioned member is not brought back.
    wxclHandleChecksumMismatch(1);
    clusterMembersTable[1].lastContact = 5;
    EXPECT_EQ(Cluster_Eval_Config_FromPeer(1, 99, &stranger), 2);
    EXPECT_EQ(Cluster_Eval_Config_FromPeer(2, 99, &member2), 2);   // member 1's address claiming to be 2
    EXPECT_EQ(Cluster_Eval_Config_FromPeer(0, 99, &own), 2);
    EXPECT_EQ(Cluster_Eval_Config_FromPeer(7, 99, &member2), 2);
    EXPECT_EQ(clusterMembersTable[1].state, wxclStateOtherPartition);
    EXPECT_EQ(clusterMembersTable[1].lastContact, 5);
    EXPECT_EQ(Cluster_Eval_Config_FromPeer(1, 99, &member2), 0);
    EXPECT_EQ(clusterMembersTable[1].state, wxclStateUp);
}

TEST_F(Ownership, SlotOfAKeyAndTheSlotTotals)
{
    Members({10, 10, 10}, 2);
    const std::string key = "/www.a.com:80/a GET";
    const int32_t slot = wxclSlotOfKeyText(key.data(), static_cast<int32_t>(key.size()));
    EXPECT_EQ(static_cast<uint64_t>(slot), Utl_Hash(static_cast<int32_t>(key.size()), key.data(), 0) % 101);
    EXPECT_EQ(Cluster_Is_Document_Owned_By_Index(slot), slot >= 66 ? 1 : 0);
    EXPECT_EQ(Cluster_Is_Document_Owned_By_Index(101), 0);
    EXPECT_EQ(Cluster_Is_Document_Owned_By_Index(-1), 0);
    ownerSlotVector[0].cachedBytes = 100;
    ownerSlotVector[70].cachedBytes = 7;
    ownerSlotVector[70].cachedCount = 2;
    ownerSlotVector[1].cachedCount = -1;   // signed values are summed as such
    uint64_t mine = 1, others = 1;
    EXPECT_EQ(Cluster_Get_Cached_Doc_Size(&mine, &others), 0);
    EXPECT_EQ(mine, 7u);
    EXPECT_EQ(others, 100u);
    EXPECT_EQ(Cluster_Get_Cached_Doc_Num(&mine, &others), 0);
    EXPECT_EQ(mine, 2u);
    EXPECT_EQ(static_cast<int64_t>(others), -1);
}

TEST_F(Ownership, ClusterIdentifierIsTheHashOfHostAndHome)
{
    EXPECT_EQ(generateClusterID("h1", "/opt/m"), 40u);
    char expect[41];
    ASSERT_EQ(Security_Basic_GenHash("h1:/opt/m", expect), 1);
    EXPECT_STREQ(ClusterID, expect);
}
}  // namespace
