// The active ping of a cluster member on its own loopback address: a down
// member that answers is brought back with its slots; the ping request
// carries the member's host.
#include "origin_env.h"

namespace {
bool DriveClock(const std::function<bool()> &cond, int ms = 8000)
{
    return WaitFor(
        [&] {
            statistics_timerCount += 2;
            FiberSynch_CheckTimedFiber();
            Async_KeepGoing(nullptr);
            return cond();
        },
        ms);
}

class MemberPing : public OriginTest {};

TEST_F(MemberPing, ADownMemberThatAnswersGetsItsSlotsBack)
{
    LoopListener peer("127.0.0.2");
    ASSERT_EQ(Tables({}), 0);
    const uint32_t caps[] = {10, 10};
    wxclInitTable(2, 0, caps);
    wxclMemberT *m = &clusterMembersTable[1];
    m->name = "peer1";
    m->host = "m1.example";
    wxnetErrT err{};
    uint32_t n = 0;
    ASSERT_EQ(wxnetAddrResolve("127.0.0.2", std::to_string(peer.port).c_str(), 4, 2, &m->clientAddr, &n, &err,
                               nullptr, nullptr),
              0u);
    ASSERT_EQ(connPool_AddNode(LBFO_numOS + 0, 0), 1);
    ASSERT_EQ(connPool_AddNode(LBFO_numOS + 1, 10), 1);
    // Out of service as at start-up: this member owns every slot.
    LBFO_RemoveLiveOS_x(LBFO_numOS + 1, 0, 1);
    ASSERT_EQ(m->state, wxclStateDown);
    for (const wxclOwnerSlotT &s : ownerSlotVector) ASSERT_EQ(s.owner, 0);
    m->lastContact = 0;
    ASSERT_EQ(LBFO_StartOSPingFiber_x(LBFO_numOS + 1, 1), 0);
    EXPECT_EQ(EventCount(11208), 1);

    int fd = -1;
    std::string got;
    ASSERT_TRUE(DriveClock([&] {
        if (fd < 0) fd = peer.Accept(0);
        if (fd >= 0) {
            char b[1024];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                const ssize_t r = recv(fd, b, sizeof b, 0);
                if (r > 0) got.append(b, static_cast<size_t>(r));
            }
        }
        return got.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(got, "GET / HTTP/1.1\r\nHost: m1.example\r\nTavrin-Marlpost-Ping: 0\r\n\r\n");
    // Any HTTP/1.x answer counts for a member, even a 503.
    const std::string answer = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(send(fd, answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
    ASSERT_TRUE(DriveClock([&] { return m->state == wxclStateUp; }));
    close(fd);
    EXPECT_EQ(EventCount(12204), 1);
    int mine = 0;
    for (const wxclOwnerSlotT &s : ownerSlotVector) mine += s.owner == 1;
    EXPECT_EQ(mine, m->homeShare);
    EXPECT_EQ(mine, 51);
    EXPECT_EQ(m->consecutiveFailures, 0);
    EXPECT_EQ(m->isPingRunning, 1);   // it keeps watching the member
}
}  // namespace
