// The origin connection pool with real connections to loopback origins:
// which connections are kept alive, reuse and the discarding of idle
// connections, the reset of a returning server, the ramp-up of a
// rejoining member, and the flush pass.
#include "origin_env.h"

namespace {
// Takes and gives back origin connections through the pool and checks what it keeps, reuses and
// discards, by its counters and by what the origin's socket sees. Take runs connPool_getConn
// inside a fiber driven on the test thread, because a new connection may need a second step
// through connPool_connectDone. Release sets the state and keep-alive time that decide whether the
// connection stays idle in the pool. Instead of waiting, tests age an idle connection by writing
// its expiry relative to statistics_timerCount. The ramp-up test opens no connections and works on
// capacity units alone.
class Pool : public OriginTest {
protected:
    LoopListener origin;
    std::vector<int> peers;
    void TearDown() override
    {
        for (int fd : peers) close(fd);
        // This override replaces the base version, which ends the fibers and the network, so it
        // has to be called here.
        OriginTest::TearDown();
    }
    // Takes a connection for origin 0 inside a fiber; the pool's answer
    // (after a pending connect, the connect's outcome).
    int Take(wxosConnInfoT *ci, bool expectNew)
    {
        int rc = -1;
        StepFiber sf;
        sf.body = [&](int32_t state) -> int32_t {
            if (state == 0) {
                uint32_t err = 0;
                rc = connPool_getConn(ci, &err);
                // State 1 waits for the pending connect; the next step then reads its outcome from
                // ci->err.pri.
                return rc == connPoolPending ? 1 : ASYNC_STATE_DONE;
            }
            rc = connPool_connectDone(ci, ci->err.pri);
            return ASYNC_STATE_DONE;
        };
        sf.Start();
        EXPECT_TRUE(DriveUntil([&] { return sf.done == 1; }));
        // Only a new connection reaches the listener; accepting for a reused one would wait in
        // vain and fail.
        if (expectNew && rc == connPoolReady) {
            const int fd = origin.Accept();
            EXPECT_GE(fd, 0);
            // Stays open until TearDown so that the origin does not close idle connections; peers
            // follows the order of the takes.
            peers.push_back(fd);
        }
        return rc;
    }
    wxosConnInfoT Info()
    {
        wxosConnInfoT ci{};
        ci.server = 0;
        // No record of the pool is held yet.
        ci.recordIndex = -1;
        return ci;
    }
    void Release(wxosConnInfoT *ci, uint32_t keepAlive, int32_t state = 1)
    {
        ci->state = state;
        ci->keepAlive = keepAlive;
        connPool_releaseConn(ci, 0);
    }
};

TEST_F(Pool, KeepAliveOfMoreThanOneSecondKeepsTheConnection)
{
    ASSERT_EQ(Tables({{origin.port, 10}}), 0);
    struct Case {
        uint32_t keepAlive;
        int32_t state;
        int kept;
    };
    // A connection is kept only if both values allow it: 30 seconds do not help in state 5 or 6,
    // and state 1 does not help with one second.
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {30, 1, 1}, {30, 5, 0}, {30, 6, 0}};
    for (const Case &c : cases) {
        wxosConnInfoT ci = Info();
        ASSERT_EQ(Take(&ci, true), connPoolReady) << c.keepAlive;
        const uint32_t id = ci.conId;
        Release(&ci, c.keepAlive, c.state);
        EXPECT_EQ(ci.connection, nullptr);
        EXPECT_EQ(connPool_IdleCount(0), c.kept) << c.keepAlive << " " << c.state;
        if (!c.kept) continue;
        // The next request reuses it: no new connection reaches the origin.
        const int64_t before = connPoolTotals_x.reuseSucc;
        wxosConnInfoT again = Info();
        ASSERT_EQ(Take(&again, false), connPoolReady);
        EXPECT_EQ(again.conId, id);
        EXPECT_EQ(connPoolTotals_x.reuseSucc, before + 1);
        EXPECT_EQ(origin.Accept(200), -1);
        // Empties the pool again, since the next case expects a new connection.
        Release(&again, 0);
    }
    EXPECT_EQ(connPool_IdleCount(0), 0);
    EXPECT_EQ(connPoolTotals_x.connections, 0);
}

TEST_F(Pool, AnIdleConnectionNearItsExpiryIsDiscardedWithAllBelowIt)
{
    ASSERT_EQ(Tables({{origin.port, 10}}), 0);
    wxosConnInfoT a = Info(), b = Info();
    ASSERT_EQ(Take(&a, true), connPoolReady);
    ASSERT_EQ(Take(&b, true), connPoolReady);
    Release(&a, 60);
    Release(&b, 60);
    ASSERT_EQ(connPool_IdleCount(0), 2);
    // Less than a second (10 ticks) left on the top entry.
    connPoolNodeT *n = &poolNodes[0];
    // The entry below still has its full 60 seconds but goes as well, hence two reuse failures
    // from one take.
    n->slots[n->reuseTop]->expiry = statistics_timerCount.load() + 9;
    const int64_t fails = connPoolTotals_x.reuseFail;
    wxosConnInfoT c = Info();
    ASSERT_EQ(Take(&c, true), connPoolReady);
    EXPECT_EQ(connPoolTotals_x.reuseFail, fails + 2);
    EXPECT_EQ(connPool_IdleCount(0), 0);
    // The origin sees both idle connections closed.
    char ch;
    // The first two peers belong to a and b; the third is c's connection, which is still in use.
    for (size_t i = 0; i < 2; ++i) {
        pollfd p{peers[i], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_LE(recv(peers[i], &ch, 1, 0), 0);
    }
    Release(&c, 0);
}

TEST_F(Pool, AServerBackInServiceDiscardsItsIdleConnections)
{
    ASSERT_EQ(Tables({{origin.port, 10}}), 0);
    wxosConnInfoT a = Info();
    ASSERT_EQ(Take(&a, true), connPoolReady);
    Release(&a, 60);
    // Only marks the node: the idle connection is dropped by the next take, which also clears the
    // flag.
    connPool_ResetNode(0);
    wxosConnInfoT b = Info();
    ASSERT_EQ(Take(&b, true), connPoolReady);
    EXPECT_NE(b.conId, a.conId);
    EXPECT_EQ(EventCount(11240), 1);
    EXPECT_EQ(poolNodes[0].resetFlag, 0u);
    Release(&b, 0);
}

TEST_F(Pool, ARecordReusedByAnotherConnectionIsLeftAlone)
{
    ASSERT_EQ(Tables({{origin.port, 10}}), 0);
    wxosConnInfoT a = Info();
    ASSERT_EQ(Take(&a, true), connPoolReady);
    wxosConnInfoT stale = a;
    stale.conId = a.conId + 1000;   // a fetch that still names an older connection of the record
    Release(&stale, 60);
    // The stale release neither parks nor closes the connection that a still holds.
    EXPECT_EQ(connPool_IdleCount(0), 0);
    EXPECT_NE(poolNodes[0].records[a.recordIndex].conn, nullptr);
    const int32_t rec = a.recordIndex;
    Release(&a, 0);
    EXPECT_EQ(poolNodes[0].records[rec].conn, nullptr);
}

TEST_F(Pool, ARejoiningMemberRampsUpByFourPerRelease)
{
    ASSERT_EQ(Tables({}), 0);
    ASSERT_EQ(connPool_AddNode(3, 20), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(connPool_TakeCapacity(3), 1);
    connPool_ResetNode_withRampup(3);
    EXPECT_EQ(poolNodes[3].rampCapacity, 4u);
    // The ramp starts at 4 units and three are out, so one is free although the node has 20.
    EXPECT_EQ(connPool_FreeCapacity(3), 1u);
    EXPECT_EQ(EventCount(11230), 1);
    std::vector<uint32_t> ramps;
    for (int i = 0; i < 6; ++i) {
        wxosConnInfoT ci{};
        ci.server = 3;
        ci.recordIndex = -1;
        // These releases name no record, so they raise the ramp without returning units: the three
        // taken stay out, and 20 - 3 = 17 are free at the end.
        connPool_releaseConn(&ci, 0);
        ramps.push_back(poolNodes[3].rampCapacity);
    }
    EXPECT_EQ(ramps, (std::vector<uint32_t>{8, 12, 16, 20, 20, 20}));
    EXPECT_EQ(connPool_FreeCapacity(3), 17u);
    // Out-of-range nodes are refused.
    EXPECT_EQ(connPool_AddNode(-1, 5), 0);
    // Valid node numbers end at poolNodeNum - 1.
    EXPECT_EQ(connPool_AddNode(static_cast<int32_t>(poolNodeNum), 5), 0);
}

TEST_F(Pool, FlushPassClosesExpiredIdleConnectionsAndSleepsUntilTheNext)
{
    ASSERT_EQ(Tables({{origin.port, 10}}), 0);
    EXPECT_EQ(connPool_FlushPass(), 150);   // nothing idle: 15 seconds
    wxosConnInfoT a = Info(), b = Info();
    ASSERT_EQ(Take(&a, true), connPoolReady);
    ASSERT_EQ(Take(&b, true), connPoolReady);
    Release(&a, 60);
    Release(&b, 60);
    connPoolNodeT *n = &poolNodes[0];
    n->slots[n->reuseBase + 1]->expiry = statistics_timerCount.load();        // due now
    n->slots[n->reuseTop]->expiry = statistics_timerCount.load() + 3;         // soon
    const int64_t broken = connPoolTotals_x.broken;
    // One connection is closed and the other is due in 3 ticks, but the sleep is never shorter
    // than 10.
    EXPECT_EQ(connPool_FlushPass(), 10);   // at least one second
    EXPECT_EQ(connPoolTotals_x.broken, broken + 1);
    EXPECT_EQ(connPool_IdleCount(0), 1);
    n->slots[n->reuseTop]->expiry = statistics_timerCount.load() + 40;
    // 40 ticks lie between the shortest sleep of 10 and the idle one of 150, so the pass returns
    // them unchanged.
    EXPECT_EQ(connPool_FlushPass(), 40);
    // An idle connection still counts as open.
    EXPECT_EQ(connPoolTotals_x.connections, 1);
}
}  // namespace
