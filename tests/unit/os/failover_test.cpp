// Fail-over and pings with origins on loopback: the bytes of a ping, the
// answers that bring an origin back or keep it out, the member ping
// ladder; the connection entry failing a closed origin over to another;
// the failure accounting; the 508 resend.
#include "origin_env.h"

namespace {
// Drives fibers while the statistics clock runs fast, so that timed
// fibers (pings between attempts) wake.
bool DriveClock(const std::function<bool()> &cond, int ms = 8000)
{
    // The clock moves first, so a fiber that has become due is woken and can run in the same
    // round, before the condition is tested. The limit ms is real time, not clock ticks.
    return WaitFor(
        [&] {
            statistics_timerCount += 2;
            FiberSynch_CheckTimedFiber();
            Async_KeepGoing(nullptr);
            return cond();
        },
        ms);
}

// Accepts the next connection and reads its request head while driving.
std::string NextRequest(LoopListener &l, int *fd)
{
    std::string got;
    *fd = -1;
    // The fiber that sends the request runs on this same thread, so accepting and reading must not
    // block. On a timeout the caller gets whatever has arrived, and *fd stays -1 if nobody
    // connected; otherwise the caller closes *fd.
    DriveClock([&] {
        if (*fd < 0) *fd = l.Accept(0);
        if (*fd >= 0) {
            char b[4096];
            pollfd p{*fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                const ssize_t r = recv(*fd, b, sizeof b, 0);
                if (r > 0) got.append(b, static_cast<size_t>(r));
            }
        }
        return got.find("\r\n\r\n") != std::string::npos;
    });
    return got;
}

class Failover : public OriginTest {};

TEST_F(Failover, PingBytesAndTheAnswersThatRestoreAnOrigin)
{
    LoopListener origin;
    ASSERT_EQ(Tables({{origin.port, 4}}), 0);
    const int32_t one[] = {0};
    wxosAddSitePattern("*:80", "", one, 1, 0, 0);
    // Takes the origin out directly, with no failed fetch before it; this also starts the ping
    // that the rest of the test answers.
    ASSERT_EQ(LBFO_OSFailOver(0, 0), 0);
    EXPECT_EQ(LBFO_originServers[0].healthState, wxosHealthFailed);
    EXPECT_EQ(LBFO_originServers[0].generation, 1);
    EXPECT_EQ(EventCount(11205), 1);
    EXPECT_EQ(EventCount(11207), 1);
    EXPECT_EQ(LBFO_originServers[0].isPingRunning, 1);

    // 503 keeps it out.
    int fd = -1;
    EXPECT_EQ(NextRequest(origin, &fd), "GET /ping HTTP/1.0\r\n\r\n");
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nbusy!";
    ASSERT_EQ(send(fd, busy.data(), busy.size(), 0), static_cast<ssize_t>(busy.size()));
    // A ping connection is never kept: the origin sees it closed.
    char ch;
    pollfd p{fd, POLLIN, 0};
    ASSERT_TRUE(DriveClock([&] { return poll(&p, 1, 0) == 1; }));
    // A close makes the socket readable: recv gives 0, or -1 after a reset, and both count as
    // closed.
    EXPECT_LE(recv(fd, &ch, 1, 0), 0);
    close(fd);
    EXPECT_EQ(LBFO_originServers[0].healthState, wxosHealthFailed);

    // 404 without Content-Length, read until the origin closes: back.
    EXPECT_EQ(NextRequest(origin, &fd), "GET /ping HTTP/1.0\r\n\r\n");
    const std::string notFound = "HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\nno such page";
    ASSERT_EQ(send(fd, notFound.data(), notFound.size(), 0), static_cast<ssize_t>(notFound.size()));
    // Only the end of the stream marks the end of this body; the descriptor itself stays open
    // until the origin is seen up.
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(DriveClock([&] { return LBFO_originServers[0].healthState == wxosHealthUp; }));
    close(fd);
    EXPECT_EQ(EventCount(11209), 1);
    EXPECT_EQ(LBFO_originServers[0].failCounter, 0u);
    // The ping of an origin ends once the origin is back, possibly some rounds after the state has
    // changed, so this waits for it.
    EXPECT_TRUE(DriveClock([&] { return LBFO_originServers[0].isPingRunning == 0; }));
    // Coming back only marks the pool node; the next take from it discards the idle connections
    // and clears the flag.
    EXPECT_EQ(poolNodes[0].resetFlag, 1u);
    // All four units are free, so the pings gave back what they took.
    EXPECT_EQ(connPool_FreeCapacity(0), 4u);
}

TEST_F(Failover, AnswerRulesAndRequestTexts)
{
    struct Case {
        const char *head;
        int member, good;
    };
    // A 503 keeps an origin out but is good enough for a member, as is a 500. A status line that
    // is not HTTP/1.x fails, and so does a status like 099 or 2x0.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 0, 1},   {"HTTP/1.0 404 Not Found\r\n\r\n", 0, 1},
        {"HTTP/1.1 503 x\r\n\r\n", 0, 0},    {"HTTP/1.1 503 x\r\n\r\n", 1, 1},
        {"HTTP/1.1 510 x\r\n\r\n", 0, 0},    {"HTTP/1.1 500 x\r\n\r\n", 1, 1},
        {"HTTP/1.1 099 x\r\n\r\n", 1, 0},    {"HTTP/2.0 200 x\r\n\r\n", 0, 0},
        {"ICY 200 OK\r\n\r\n", 1, 0},        {"HTTP/1.1 2x0 x\r\n\r\n", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LBFO_PingAnswerGood(c.head, static_cast<uint32_t>(strlen(c.head)), c.member), c.good) << c.head;
    char b[256];
    // With a host the request is HTTP/1.1 and carries two headers; with a null host it is a bare
    // HTTP/1.0 request.
    ASSERT_GT(LBFO_BuildPingRequest(b, sizeof b, "/cping", "m2.example"), 0u);
    EXPECT_STREQ(b, "GET /cping HTTP/1.1\r\nHost: m2.example\r\nTavrin-Marlpost-Ping: 0\r\n\r\n");
    ASSERT_GT(LBFO_BuildPingRequest(b, sizeof b, "/cping", nullptr), 0u);
    EXPECT_STREQ(b, "GET /cping HTTP/1.0\r\n\r\n");
    // The text needs 23 characters, so a buffer of 10 gives 0 and not a shortened request.
    EXPECT_EQ(LBFO_BuildPingRequest(b, 10, "/cping", nullptr), 0u);
}

TEST_F(Failover, AMemberRemovedAgainSoonNeedsMoreGoodPings)
{
    wxclMemberT m{};
    m.requiredPingSuccesses = 1;
    m.removalCount = 2;
    const int64_t now = 100000;
    m.downTime = now - 10;
    std::vector<int32_t> ladder;
    // Each call builds on the one before through m: with two removals, the last only 10 seconds
    // ago, the need doubles from 1 to 2, 4, 8 and 16, where it stops.
    for (int i = 0; i < 5; ++i) ladder.push_back(LBFO_MemberRequiredSuccesses(&m, now));
    EXPECT_EQ(ladder, (std::vector<int32_t>{2, 4, 8, 16, 16}));
    // After a calm period (180 seconds or more) one good answer is enough.
    m.downTime = now - 180;
    // Exactly 180 seconds already counts as calm. The call also sets removalCount back to 1, which
    // the next case relies on.
    EXPECT_EQ(LBFO_MemberRequiredSuccesses(&m, now), 1);
    EXPECT_EQ(m.removalCount, 1);
    // The first removal never doubles.
    m.downTime = now - 1;
    EXPECT_EQ(LBFO_MemberRequiredSuccesses(&m, now), 1);
}

TEST_F(Failover, MemberPingTooLongForTheUriLimitDoesNotStart)
{
    ASSERT_EQ(Tables({}), 0);
    const uint32_t caps[] = {10, 10};
    wxclInitTable(2, 0, caps);
    clusterMembersTable[1].host = "m2";
    XMLCfg_ClusterT cl{};
    std::string url = "/" + std::string(3100, 'p');
    cl.pingUrl = url.data();
    XMLCfg_ClusterT *saved = globalCfg.cluster;
    // Points the global configuration at a local object, so the saved pointer must be restored
    // before returning. The checks in between are EXPECTs, which do not leave the function early.
    globalCfg.cluster = &cl;
    // Server numbers go on after the origins, so LBFO_numOS + 1 is member 1. The result 1 means
    // that no ping was started; a started one gives 0.
    EXPECT_EQ(LBFO_StartOSPingFiber_x(LBFO_numOS + 1, 1), 1);
    EXPECT_EQ(clusterMembersTable[1].isPingRunning, 0);
    globalCfg.cluster = saved;
}

TEST_F(Failover, AClosedOriginIsFailedOverAndTheSameFetchGoesToAnother)
{
    uint16_t dead;
    {
        // The listener closes at the end of this block, which leaves a port number that refuses
        // connections.
        LoopListener gone;
        dead = gone.port;
    }
    LoopListener live;
    ASSERT_EQ(Tables({{dead, 4}, {live.port, 4}}), 0);
    const int32_t both[] = {0, 1};
    const int32_t p = wxosAddSitePattern("*:80", "", both, 2, 0, 0);
    // Makes the rotation begin with the dead origin, so the fetch has to fail over.
    sitePatternTab[p].rotationStart = 0;
    wxosRouteReqT r{};
    r.host = "www.a.com:80";
    r.uri = "/";
    r.slot = -1;
    r.postRestoreMember = -1;
    wxosConnInfoT ci{};
    ci.server = -1;
    ci.sitePattern = -1;
    ci.recordIndex = -1;
    ci.req = &r;
    ci.clientFetch = 1;
    int rc = -1;
    std::vector<int> seen;
    StepFiber f;
    // Runs on each wake-up with the same ci, which carries the attempt along. While the connect is
    // in progress it returns state 0 to be called again; any other result ends the fiber.
    f.body = [&](int32_t) -> int32_t {
        rc = wxOS_getConnection(&ci);
        seen.push_back(rc);
        return rc == wxosRcInProgress ? 0 : ASYNC_STATE_DONE;
    };
    f.Start();
    ASSERT_TRUE(DriveUntil([&] { return f.done == 1; }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ci.server, 1);
    EXPECT_EQ(LBFO_originServers[0].healthState, wxosHealthFailed);
    EXPECT_EQ(LBFO_originServers[1].healthState, wxosHealthUp);
    EXPECT_EQ(EventCount(11203), 1);
    EXPECT_EQ(EventCount(11205), 1);
    // The failed attempt gave its unit back; the ping of the failed origin
    // may hold one while it tries to connect.
    EXPECT_GE(connPool_FreeCapacity(0), 3u);
    // The fetch holds one of the four units until it is released below.
    EXPECT_EQ(connPool_FreeCapacity(1), 3u);
    // The kernel completes a connect from the listen backlog, so the fetch could finish before
    // this accept.
    const int fd = live.Accept();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(LBFO_originServers[1].load, 1);
    ci.keepAlive = 0;
    EXPECT_EQ(wxOS_releaseConnection(&ci, 0, 0, 200), 0);
    EXPECT_EQ(ci.server, -1);
    EXPECT_EQ(connPool_FreeCapacity(1), 4u);
    EXPECT_EQ(LBFO_originServers[1].load, 0);
    if (fd >= 0) close(fd);
}

TEST_F(Failover, FailureAccountingCountsConsecutiveErrors)
{
    // The 3 is the number of consecutive errors that takes the origin out.
    ASSERT_EQ(Tables({{1, 4}}, 3), 0);
    const int32_t one[] = {0};
    wxosAddSitePattern("*:80", "", one, 1, 0, 0);
    wxosConnInfoT ci{};
    ci.server = 0;
    ci.sitePattern = 0;
    ci.recordIndex = -1;
    // The 200 sets the count back, so it runs 1, 2, 0, 1, 2, one short of the limit; the 502 below
    // is the third in a row.
    for (int status : {503, 503, 200, 503, 503}) wxOS_updateRoutingInfo(&ci, 0, status);
    EXPECT_EQ(LBFO_originServers[0].failCounter, 2u);
    EXPECT_EQ(LBFO_originServers[0].healthState, wxosHealthUp);
    wxOS_updateRoutingInfo(&ci, 0, 502);
    EXPECT_EQ(LBFO_originServers[0].healthState, wxosHealthFailed);
    // An origin that left service while a fetch held it keeps its load count.
    LBFO_originServers[0].healthState = wxosHealthUp;
    LBFO_originServers[0].load = 1;
    // The failure above moved the origin's generation on, so 0 stands for a fetch that began
    // before it.
    ci.generation = 0;
    wxOS_updateRoutingInfo(&ci, 0, 200);
    EXPECT_EQ(LBFO_originServers[0].load, 1);
    // With the current generation the same call does lower the load.
    ci.generation = LBFO_originServers[0].generation;
    wxOS_updateRoutingInfo(&ci, 0, 200);
    EXPECT_EQ(LBFO_originServers[0].load, 0);
    // A front-end error is not the origin's failure.
    LBFO_originServers[0].failCounter = 0;
    ci.state = 1;
    wxOS_updateRoutingInfo(&ci, wxosRcFeError, 0);
    EXPECT_EQ(LBFO_originServers[0].failCounter, 0u);
    // Another error code in the same state does count, so the exception belongs to wxosRcFeError
    // alone.
    wxOS_updateRoutingInfo(&ci, 1028, 0);
    EXPECT_EQ(LBFO_originServers[0].failCounter, 1u);
}

TEST_F(Failover, A508IsResentOnceAndOnlyForAMember)
{
    ASSERT_EQ(Tables({{1, 4}}), 0);
    const uint32_t caps[] = {10, 10};
    wxclInitTable(2, 0, caps);
    wxosConnInfoT origin{};
    origin.server = 0;
    origin.state = 1;
    EXPECT_EQ(wxOS_processResponse(&origin, 508, 1, 5, nullptr, nullptr), 0);
    EXPECT_EQ(origin.retryMode, 0);
    wxosConnInfoT member{};
    member.server = LBFO_numOS + 1;
    member.state = 1;
    EXPECT_EQ(wxOS_processResponse(&member, 508, 1, 5, nullptr, nullptr), wxosRcQuenvarRetry);
    EXPECT_EQ(member.retryMode, 2);
    // With retryMode cleared, the second 508 is still passed on: that a resend has happened is
    // remembered elsewhere in the record.
    member.retryMode = 0;
    EXPECT_EQ(wxOS_processResponse(&member, 508, 1, 5, nullptr, nullptr), 0);
    EXPECT_EQ(member.retryMode, 0);
    // Without keep-alive the connection is not kept at release.
    wxosConnInfoT plain{};
    plain.server = 0;
    plain.state = 1;
    EXPECT_EQ(wxOS_processResponse(&plain, 200, 0, 0, nullptr, nullptr), 0);
    // The pool does not keep a connection released in state 5, whatever its keep-alive time.
    EXPECT_EQ(plain.state, 5);
    EXPECT_EQ(wxOS_processResponse(&plain, 407, 0, 0, nullptr, nullptr), wxosRcProxyAuth);
}
}  // namespace
