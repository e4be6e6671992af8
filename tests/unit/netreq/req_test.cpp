// Connection requests, close, linger and abort against plain peer sockets
// on loopback: listener groups, the state checks of send and receive,
// close and abort with their callbacks, the linger of a silent peer, the
// requests still queued at a teardown, the idle test and the blocking
// close of a plain thread.
#include "netreq_env.h"

#include <atomic>

namespace {

using Clock = std::chrono::steady_clock;
long MsSince(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

uint16_t SockPort(wxnetiConT *con) { return LocalPort(con->fd); }

uint32_t Leaders(wxnetUserT *user)
{
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const uint32_t n = user->leaders.count;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    return n;
}

void NoAccept(wxnetiConT *, wxnetiConT *, void *) {}

class Req : public NetReqTest {};

TEST_F(Req, ThreeAddressesListenUnderOneLeader)
{
    StartUser(77);
    TestAddrList &list = List({0, 0, 0});
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 0, 5, 0, 128, 0, 0, 1, NoAccept, nullptr, nullptr, &lead, &err), 0u)
        << err.cmd << "/" << err.pri << "/" << err.ose;
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->members, 3u);
    EXPECT_EQ(lead->group.count, 2u);
    EXPECT_EQ(lead->iblMax, 5u);
    EXPECT_EQ(lead->ansMax, 77u);
    EXPECT_EQ(Leaders(user), 1u);
    std::vector<uint16_t> ports{SockPort(lead)};
    for (wxnetLinkT *k = lead->group.head; k; k = k->next) {
        wxnetiConT *m = static_cast<wxnetiConT *>(k->obj);
        EXPECT_EQ(m->leader, lead);
        ports.push_back(SockPort(m));
    }
    for (uint16_t p : ports) {
        const int fd = ConnectTo(p);
        EXPECT_GE(fd, 0) << p;
        if (fd >= 0) close(fd);
    }
    // Closing the leader closes the group: no port answers afterwards.
    wxnetblkClose(lead, 1);
    // The close completion comes just before the leader's release.
    EXPECT_TRUE(WaitFor([&] { return Leaders(user) == 0; }));
    for (uint16_t p : ports) EXPECT_EQ(ConnectTo(p), -1) << p;
}

struct Admitted {
    std::mutex m;
    std::vector<wxnetiConT *> cons;
};
void AdmitCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Admitted *a = static_cast<Admitted *>(data);
    std::lock_guard<std::mutex> g(a->m);
    a->cons.push_back(con);
}

// Closing a group of three listeners with four connections parked in the
// leader's backlog: the parked ones are torn down (their clients see the
// end of the stream), the admitted one stays.
TEST_F(Req, ClosingAGroupTearsDownItsParkedConnections)
{
    StartUser(1);
    TestAddrList &list = List({0, 0, 0});
    Admitted adm;
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 1, 0, 0, 128, 0, 0, 1, AdmitCb, &adm, nullptr, &lead, &err), 0u);
    const uint16_t port = SockPort(lead);
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(ConnectTo(port));
        ASSERT_GE(clients.back(), 0);
        if (i == 0) {
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard<std::mutex> g(adm.m);
                return adm.cons.size() == 1;
            }));
        }
    }
    const auto ibl = [&] { return OnNet(lead, [lead] { return lead->iblcnt; }); };
    ASSERT_TRUE(WaitFor([&] { return ibl() == 4; })) << ibl();
    wxnetblkClose(lead, 1);
    EXPECT_EQ(lead->iblcnt, 0u);
    char b[4];
    for (int i = 1; i < 5; ++i) EXPECT_EQ(ReadSome(clients[i], b, sizeof b), 0) << i;
    EXPECT_EQ(ReadSome(clients[0], b, sizeof b, 100), -1);   // admitted: still open
    EXPECT_TRUE(WaitFor([&] { return Leaders(user) == 0; }));
    wxnetiConT *admitted = nullptr;
    {
        std::lock_guard<std::mutex> g(adm.m);
        admitted = adm.cons[0];
    }
    wxnetblkClose(admitted, 0);
    for (int c : clients) close(c);
}

TEST_F(Req, ListenFailingOnTheThirdAddressLeavesNoListener)
{
    StartUser();
    PeerListener taken;   // the third address is in use
    const int before = OpenFdCount();
    TestAddrList &list = List({0, 0, taken.port});
    wxnetiConT *lead = reinterpret_cast<wxnetiConT *>(&list);
    wxnetErrT err;
    const uint32_t rc =
        wxnetListen(user, &list.list, 0, 5, 0, 128, 0, 0, 1, NoAccept, nullptr, nullptr, &lead, &err);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(rc, err.pri);
    EXPECT_EQ(err.cmd, WXNET_CMD_LISTEN);
    EXPECT_EQ(lead, nullptr);
    EXPECT_EQ(Leaders(user), 0u);
    EXPECT_TRUE(WaitFor([&] { return OpenFdCount() == before; })) << OpenFdCount() << " vs " << before;
}

TEST_F(Req, ListenOnAnEmptyListGivesTwoAndNoLeader)
{
    StartUser();
    TestAddrList &list = List({});
    wxnetiConT *lead = reinterpret_cast<wxnetiConT *>(&list);
    wxnetErrT err;
    memset(&err, 0xff, sizeof err);
    EXPECT_EQ(wxnetListen(user, &list.list, 0, 5, 0, 128, 0, 0, 1, NoAccept, nullptr, nullptr, &lead, &err), 2u);
    EXPECT_EQ(lead, nullptr);
    EXPECT_EQ(err.cmd, 0u);
    EXPECT_EQ(err.pri, 0u);
    EXPECT_EQ(err.gen, 0u);
    EXPECT_EQ(err.ose, 0u);
}

// A graceful close of an established connection: the peer sees the end of
// the stream, requests after the close request are refused, a second
// close is a no-op, and the peer's own close ends it with one callback
// and no reset.
TEST_F(Req, GracefulCloseRefusesLaterRequestsAndCallsBackOnce)
{
    StartUser(64, 10000);
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    Seen seen;
    wxnetErrT err;
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    char b[16];
    EXPECT_EQ(ReadSome(pfd, b, sizeof b), 0);   // the sending side was shut down
    uint32_t sent = 99;
    EXPECT_EQ(wxnetSend(con, "x", 1, 0, SeenSendCb, &seen, &sent, &err), 2u);
    EXPECT_EQ(sent, 0u);
    EXPECT_NE(err.pri, 0u);   // a refusal never reads as success
    void *buf = b;
    uint32_t got = 0;
    EXPECT_EQ(wxnetRecv(con, &buf, sizeof b, 0, SeenRecvCb, &seen, &got, &err), 2u);
    Seen second;
    EXPECT_EQ(wxnetClose(con, 1, SeenCloseCb, &second, &err), 0u);
    EXPECT_EQ(wxnetAbort(con, SeenCloseCb, &second, &err), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.Count(), 0u);   // lingering until the peer closes
    close(pfd);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.All(), std::vector<std::string>{"close"});
    EXPECT_EQ(second.Count(), 0u);
}

TEST_F(Req, GracefulZeroIsAnAbortAndResetsThePeer)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    Seen seen;
    wxnetErrT err;
    ASSERT_EQ(wxnetClose(con, 0, SeenCloseCb, &seen, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    char b[4];
    EXPECT_EQ(ReadSome(pfd, b, sizeof b), -ECONNRESET);
    close(pfd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.All(), std::vector<std::string>{"close"});
}

// The peer never answers the shutdown: the linger time cuts it off with a
// reset, and the close callback runs once.
TEST_F(Req, SilentPeerIsResetAfterTheLingerTime)
{
    StartUser(64, 1000);
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    Seen seen;
    wxnetErrT err;
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    char b[4];
    EXPECT_EQ(ReadSome(pfd, b, sizeof b), 0);
    ASSERT_TRUE(WaitFor([&] { return TcpState(pfd) == TCP_CLOSE; }, 30000)) << TcpState(pfd);
    EXPECT_GE(MsSince(t0), 900) << "not before the linger time";
    // A reset after the end of the stream reads as a broken pipe.
    const int e = SockError(pfd);
    EXPECT_TRUE(e == EPIPE || e == ECONNRESET) << e;
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.All(), std::vector<std::string>{"close"});
    close(pfd);
}

// A peer that keeps sending keeps the drain reading; its close then ends
// the linger normally.
TEST_F(Req, DataDuringTheLingerIsDrainedUntilThePeerCloses)
{
    StartUser(64, 3000);
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    Seen seen;
    wxnetErrT err;
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    std::vector<char> chunk(20000, 'd');
    for (int i = 0; i < 20; ++i) ASSERT_EQ(send(pfd, chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.Count(), 0u);
    shutdown(pfd, SHUT_WR);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }, 2000));
    // The drain read everything, so the close was not a reset.
    EXPECT_EQ(SockError(pfd), 0);
    close(pfd);
}

TEST_F(Req, ReceiveStateChecks)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    wxnetErrT err;
    // No buffer and no read-ahead: nothing to hand over.
    void *none = nullptr;
    uint32_t got = 7;
    EXPECT_EQ(wxnetRecv(con, &none, 0, 0, nullptr, nullptr, &got, &err), 2822u);
    EXPECT_EQ(err.pri, 2822u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(none, nullptr);
    // A peer that has closed: receives with a buffer are still queued and
    // answered with 2819 by the thread, the first and the next.
    close(pfd);
    Seen seen;
    char b[8];
    void *buf = b;
    EXPECT_EQ(wxnetRecv(con, &buf, sizeof b, 0, SeenRecvCb, &seen, &got, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
    EXPECT_EQ(wxnetRecv(con, &buf, sizeof b, 0, SeenRecvCb, &seen, &got, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 2; }));
    EXPECT_EQ(seen.All(), (std::vector<std::string>{"recv 2819 0", "recv 2819 0"}));
    wxnetblkClose(con, 1);
}

// Two receives and a send that the peer does not read are queued; the
// abort fails each with 2824 in queue order (receives first), then calls
// the close callback.
TEST_F(Req, AbortFailsEveryQueuedRequestThenCloses)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    Seen seen;
    wxnetErrT err;
    char b1[8], b2[8];
    void *p1 = b1, *p2 = b2;
    uint32_t n = 0;
    ASSERT_EQ(wxnetRecv(con, &p1, sizeof b1, 0, SeenRecvCb, &seen, &n, &err), 1u);
    ASSERT_EQ(wxnetRecv(con, &p2, sizeof b2, 0, SeenRecvCb, &seen, &n, &err), 1u);
    std::vector<char> big(32u << 20, 'b');
    ASSERT_EQ(wxnetSend(con, big.data(), static_cast<uint32_t>(big.size()), 0, SeenSendCb, &seen, &n, &err), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen.Count(), 0u);
    ASSERT_EQ(wxnetAbort(con, SeenCloseCb, &seen, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 4; }));
    EXPECT_EQ(seen.All(), (std::vector<std::string>{"recv 2824 0", "recv 2824 0", "send 2824 0", "close"}));
    // The peer sees the reset once it has read what arrived.
    ASSERT_TRUE(WaitFor([&] { return TcpState(pfd) == TCP_CLOSE; }));
    EXPECT_EQ(SockError(pfd), ECONNRESET);
    close(pfd);
}

// A close while the connect is still under way: the connection was never
// established, so it is torn down at once, and the connect request still
// queued is answered with 2824 before the close callback (no owner waits
// for it for ever).
TEST_F(Req, CloseDuringAConnectAnswersTheConnectFirst)
{
    StartUser();
    FullListener full;
    lists.push_back(std::make_unique<TestAddrList>(std::vector<uint16_t>{full.port}));
    Seen seen;
    wxnetiConT *con = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetConnect(user, &lists.back()->list, 0, 1, 0, 1, 2, SeenConnCb, &seen, nullptr, &con, &err), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (seen.Count() != 0) GTEST_SKIP() << "the loopback stack answered the handshake: " << seen.All()[0];
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 2; }, 2000));
    EXPECT_EQ(seen.All(), (std::vector<std::string>{"conn 2824", "close"}));
}

TEST_F(Req, IdleTest)
{
    StartUser();
    PeerListener peer;
    enum class Peer { kQuiet, kSends, kCloses };
    struct Row {
        const char *what;
        Peer peer;
        uint32_t result, pri;
    };
    const Row rows[] = {{"quiet", Peer::kQuiet, 1, 0},
                        {"data", Peer::kSends, 0, WXNET_ERROR},
                        {"closed", Peer::kCloses, 0, WXNET_CLOSED}};
    for (const Row &r : rows) {
        int pfd = -1;
        wxnetiConT *con = Connect(peer, &pfd);
        if (r.peer == Peer::kSends) {
            ASSERT_EQ(send(pfd, "z", 1, 0), 1);
        }
        if (r.peer == Peer::kCloses) close(pfd);
        // What the peer did is seen once it has arrived; a quiet peer has
        // nothing to wait for.
        if (r.peer != Peer::kQuiet) {
            pollfd p{con->sock, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 30000), 1) << r.what;
        }
        wxnetErrT err;
        memset(&err, 0xee, sizeof err);
        EXPECT_EQ(wxnetCheckIdleConStatus(con, &err), r.result) << r.what;
        if (r.result == 1) {
            EXPECT_EQ(err.pri, 0xeeeeeeeeu) << "a healthy answer leaves the record alone";
        } else {
            EXPECT_EQ(err.cmd, WXNET_CMD_RECV) << r.what;
            EXPECT_EQ(err.pri, r.pri) << r.what;
        }
        // The record is optional.
        if (r.result == 1) {
            EXPECT_EQ(wxnetCheckIdleConStatus(con, nullptr), 1u);
        }
        wxnetblkClose(con, 0);
        if (std::string(r.what) != "closed") close(pfd);
    }
}

// The blocking close returns once the close has completed, from a plain
// thread; an abortive one as well.
TEST_F(Req, BlockingCloseFromAPlainThread)
{
    StartUser(64, 5000);
    PeerListener peer;
    for (uint32_t graceful : {1u, 0u}) {
        int pfd = -1;
        wxnetiConT *con = Connect(peer, &pfd);
        std::atomic<int> done{0};
        std::thread t([&] {
            wxnetblkClose(con, graceful);
            done.store(1);
        });
        if (graceful) {
            char b[4];
            EXPECT_EQ(ReadSome(pfd, b, sizeof b), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(done.load(), 0);   // it waits for the peer's close
            close(pfd);
            pfd = -1;
        }
        EXPECT_TRUE(WaitFor([&] { return done.load() == 1; }, 5000));
        t.join();
        if (pfd >= 0) close(pfd);
    }
}

}  // namespace

namespace {

struct RahSeen {
    std::atomic<int> ev0{0};
    std::atomic<int> ev3{0};
};
void RahEvCb(wxnetiConT *, uint32_t event, void *data)
{
    RahSeen *s = static_cast<RahSeen *>(data);
    if (event == 0) s->ev0.fetch_add(1);
    if (event == 3) s->ev3.fetch_add(1);
}

// Read-ahead: completed buffers are handed over by a receive without a
// buffer (the caller owns them), a new one is queued for each, and the
// clear waits for the outstanding ones to come back.
TEST_F(Req, ReadAheadHandsOverBuffersAndClears)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    RahSeen rs;
    wxnetErrT err;
    ASSERT_EQ(wxnetReadAheadSet(con, pDefaultCtx_wxmmg, 2, RahEvCb, &rs, &err), 0u);
    EXPECT_EQ(con->raQue, 2u);
    // A second set changes nothing.
    EXPECT_EQ(wxnetReadAheadSet(con, pDefaultCtx_wxmmg, 5, RahEvCb, &rs, &err), 0u);
    EXPECT_EQ(con->raQue, 2u);
    ASSERT_EQ(send(pfd, "hello", 5, 0), 5);
    ASSERT_TRUE(WaitFor([&] { return rs.ev0.load() == 1; }));
    void *buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(wxnetRecv(con, &buf, 0, 0, nullptr, nullptr, &len, &err), 0u);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(static_cast<char *>(buf), 5), "hello");
    EXPECT_EQ(err.pri, 0u);
    wxmmFreeF(buf, WXMM_COMMENT);
    EXPECT_EQ(con->raQue, 3u);   // one more queued for the one handed over
    buf = nullptr;
    EXPECT_EQ(wxnetRecv(con, &buf, 0, 0, nullptr, nullptr, &len, &err), 2822u);
    uint32_t held = 9;
    EXPECT_EQ(wxnetReadAheadClr(con, &held), 1u);
    EXPECT_EQ(held, 0u);
    ASSERT_TRUE(WaitFor([&] { return rs.ev3.load() == 1; }));
    EXPECT_EQ(wxnetReadAheadClr(con, &held), 0u);   // already off
    // Cancelled buffers are never handed over.
    buf = nullptr;
    EXPECT_EQ(wxnetRecv(con, &buf, 0, 0, nullptr, nullptr, &len, &err), 2822u);
    EXPECT_EQ(buf, nullptr);
    close(pfd);
    wxnetblkClose(con, 1);
}

// Listeners that start not accepting take connections only once resumed.
TEST_F(Req, SuspendedListenerAcceptsAfterResume)
{
    StartUser();
    TestAddrList &list = List({0});
    std::atomic<int> accepted{0};
    auto acceptCb = [](wxnetiConT *, wxnetiConT *, void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); };
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 0, 5, 0, 128, 0, 1, 1, acceptCb, &accepted, nullptr, &lead, &err), 0u);
    const int fd = ConnectTo(SockPort(lead));
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(accepted.load(), 0);
    wxnetListenResume(lead);
    EXPECT_TRUE(WaitFor([&] { return accepted.load() == 1; }));
    wxnetListenSuspend(lead, 0x1ff);   // the low byte, sign-extended
    EXPECT_EQ(static_cast<int32_t>(lead->reject.load()), -1);
    close(fd);
    wxnetblkClose(lead, 1);
}

// Advancing a vector: inside an element, at an element's end, across
// elements.
TEST(ReqIov, AdvanceMovesThePositionInPlace)
{
    struct Row {
        uint32_t n;
        uint32_t wantIdx, wantCnt, wantOff;
    };
    const Row rows[] = {{5, 0, 3, 5}, {10, 1, 2, 0}, {25, 1, 2, 15}, {59, 2, 1, 29}};
    for (const Row &r : rows) {
        char a[10], b[20], c[30];
        iovec v[3] = {{a, sizeof a}, {b, sizeof b}, {c, sizeof c}};
        char *bases[3] = {a, b, c};
        const size_t lens[3] = {sizeof a, sizeof b, sizeof c};
        iovec *pos = v;
        uint32_t cnt = 3;
        wxnetiovAdvance(nullptr, &pos, &cnt, r.n);
        EXPECT_EQ(pos - v, static_cast<long>(r.wantIdx)) << r.n;
        EXPECT_EQ(cnt, r.wantCnt) << r.n;
        EXPECT_EQ(pos->iov_base, static_cast<void *>(bases[r.wantIdx] + r.wantOff)) << r.n;
        EXPECT_EQ(pos->iov_len, lens[r.wantIdx] - r.wantOff) << r.n;
    }
}

}  // namespace
