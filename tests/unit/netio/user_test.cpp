// The NetUser thread with real sockets on loopback: accepting, receiving
// and the peer's close, a large send through a small send buffer,
// admission with the internal backlog and its user events, and connects
// over address lists (time-outs, refusals).
#include "netio_user.h"

#include <algorithm>
#include <cstdio>

namespace {

TEST(NetioWait, WaitGrowsBy10msPer200Connections)
{
    const struct { uint32_t cons, ms; } rows[] = {{0, 10}, {199, 10}, {200, 20}, {399, 20}, {400, 30}, {1000, 60}};
    for (const auto &r : rows) EXPECT_EQ(wxnetiWaitTime(r.cons), r.ms) << r.cons;
}

TEST_F(User, AcceptReceiveAndPeerClose)
{
    Register(10);
    List list({0});
    Accepts acc;
    wxnetiConT *lead = Listen(list, &acc);
    ASSERT_NE(lead, nullptr);
    EXPECT_TRUE(lead->flags.load() & WXNET_CF_EPREG);
    EXPECT_EQ(lead->EVW & WXNET_EV_ICALL, WXNET_EV_ICALL);
    const uint16_t port = SockPort(lead->sock);
    int cl = PlainConnect(port);
    ASSERT_GE(cl, 0);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 1; }));
    wxnetiConT *con = acc.Get(0);
    EXPECT_EQ(con->kind, WXNET_KIND_IN);
    EXPECT_EQ(con->listener, lead);
    EXPECT_EQ(con->flags.load() & 0x2038u, 0x2038u);
    EXPECT_EQ(con->remotePort, SockPort(cl));
    EXPECT_EQ(con->localPort, port);
    EXPECT_STREQ(con->localText, "127.0.0.1");
    EXPECT_STREQ(con->remoteText, "127.0.0.1");
    EXPECT_EQ(Incon(), 1u);
    EXPECT_EQ(Anscon(lead), 1u);
    // A receive completes with what arrives.
    char buf[64];
    void *bp = buf;
    Xfer rx;
    wxnetErrT err{};
    uint32_t len = 0;
    ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 0, XferCb, &rx, &len, &err), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rx.calls.load(), 0);   // waits for data
    ASSERT_EQ(write(cl, "hello", 5), 5);
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
    EXPECT_EQ(rx.bytes.load(), 5u);
    EXPECT_EQ(rx.pri.load(), 0u);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    // The peer's close completes the next receive with 2819.
    Xfer rx2;
    ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 0, XferCb, &rx2, &len, &err), 1u);
    close(cl);
    ASSERT_TRUE(WaitFor([&] { return rx2.calls.load() == 1; }));
    EXPECT_EQ(rx2.pri.load(), WXNET_CLOSED);
    EXPECT_EQ(rx2.cmd.load(), WXNET_CMD_RECV);
    EXPECT_EQ(rx2.bytes.load(), 0u);
    EXPECT_TRUE(con->flags.load() & WXNET_CF_PEERCLOSE);
    EXPECT_EQ(con->err.pri, WXNET_CLOSED);
    ASSERT_EQ(wxnetClose(con, 1, CloseCb, nullptr, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Incon() == 0; }));
    EXPECT_EQ(Anscon(lead), 0u);
}

TEST_F(User, LargeSendThroughSmallBufferCompletesOnce)
{
    Register(10);
    List list({0});
    Accepts acc;
    acc.sndbuf = 2048;
    wxnetiConT *lead = Listen(list, &acc);
    ASSERT_NE(lead, nullptr);
    int cl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rb = 2048;
    setsockopt(cl, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SockPort(lead->sock));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 1; }));
    wxnetiConT *con = acc.Get(0);
    static char data[200000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<char>(i * 7);
    Xfer tx;
    wxnetErrT err{};
    uint32_t sent = 0;
    const uint32_t total = 200000;
    ASSERT_EQ(wxnetSend(con, data, total, 0, XferCb, &tx, &sent, &err), 1u);
    // Nothing is read yet: the send cannot be complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tx.calls.load(), 0);
    EXPECT_TRUE(OnNet(con, [con] { return con->EVW; }) & WXNET_EV_WRITE);   // waiting for writability
    static char got[200000];
    size_t have = 0;
    const auto t0 = Clock::now();
    while (have < total && MsSince(t0) < 5000) {
        const ssize_t n = recv(cl, got + have, total - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ASSERT_EQ(have, total);
    EXPECT_EQ(memcmp(got, data, total), 0);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tx.calls.load(), 1);
    EXPECT_EQ(tx.bytes.load(), total);
    EXPECT_EQ(tx.pri.load(), 0u);
    close(cl);
    ASSERT_EQ(wxnetAbort(con, CloseCb, nullptr, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
}

TEST_F(User, TenThousandBytesWithSmallSendBuffer)
{
    Register(10);
    List list({0});
    Accepts acc;
    acc.sndbuf = 1024;
    wxnetiConT *lead = Listen(list, &acc);
    ASSERT_NE(lead, nullptr);
    // A small receive window on the peer, so that the buffers between the
    // two ends hold less than the send.
    int cl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rb = 1024;
    setsockopt(cl, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SockPort(lead->sock));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 1; }));
    wxnetiConT *con = acc.Get(0);
    static char data[10000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<char>('a' + i % 26);
    struct iovec iov[3] = {{data, 3000}, {data + 3000, 3000}, {data + 6000, 4000}};
    Xfer tx;
    wxnetErrT err{};
    uint32_t sent = 0;
    ASSERT_EQ(wxnetSendv(con, iov, 3, 10000, 0, XferCb, &tx, &sent, &err), 1u);
    // The first write took part of it: the rest waits for writability.
    ASSERT_TRUE(WaitFor([&] { return (OnNet(con, [con] { return con->EVW; }) & WXNET_EV_WRITE) != 0; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tx.calls.load(), 0);
    char got[10000];
    size_t have = 0;
    const auto t0 = Clock::now();
    while (have < sizeof got && MsSince(t0) < 5000) {
        const ssize_t n = recv(cl, got + have, sizeof got - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ASSERT_EQ(have, sizeof got);
    EXPECT_EQ(memcmp(got, data, sizeof got), 0);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(tx.calls.load(), 1);
    EXPECT_EQ(tx.bytes.load(), 10000u);
    EXPECT_EQ(tx.pri.load(), 0u);
    close(cl);
    wxnetAbort(con, CloseCb, nullptr, &err);
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
}

// Admission, the backlog and the user events are the user's, whatever
// thread its connections run on: with several threads a slot freed on
// another thread than the listener's admits a parked connection there.
class UserAdmission : public User, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Threads, UserAdmission, ::testing::Values(1u, 2u, 4u));

TEST_P(UserAdmission, AdmissionBacklogAndUserEvents)
{
    Register(5, 64, EventCb, GetParam());   // the user is full at 5 inbound connections
    List list({0});
    Accepts acc;
    wxnetiConT *lead = Listen(list, &acc, 100, 5, 5);
    ASSERT_NE(lead, nullptr);
    const uint16_t port = SockPort(lead->sock);
    // The backlog's counts, as the NetUser thread has them.
    const auto ibl = [&] { return OnNet(lead, [lead] { return lead->iblcnt; }); };
    const auto drops = [&] { return OnNet(lead, [lead] { return lead->dropCnt; }); };
    int cl[11];
    for (int i = 0; i < 11; ++i) {
        cl[i] = PlainConnect(port);
        ASSERT_GE(cl[i], 0);
        // Each connection is handled before the next one arrives.
        ASSERT_TRUE(WaitFor([&] {
            const uint32_t held = OnNet(lead, [lead] { return lead->iblcnt + lead->dropCnt; });
            return static_cast<uint32_t>(acc.n.load()) + held == static_cast<uint32_t>(i + 1);
        })) << i;
        if (i == 5) {
            // The sixth is parked.
            EXPECT_EQ(acc.n.load(), 5);
            EXPECT_EQ(ibl(), 1u);
        }
    }
    EXPECT_EQ(acc.n.load(), 5);
    EXPECT_EQ(ibl(), 5u);
    EXPECT_EQ(drops(), 1u);
    EXPECT_EQ(Incon(), 5u);
    EXPECT_TRUE(lead->flags.load() & WXNET_CF_LSNSUSP);
    {
        std::lock_guard<std::mutex> g(events.m);
        ASSERT_EQ(events.ev.size(), 2u);
        EXPECT_EQ(events.ev[0], std::make_pair(3u, 5u));   // first one parked
        EXPECT_EQ(events.ev[1], std::make_pair(1u, 5u));   // suspended
    }
    // The eleventh was dropped: its client sees the end.
    char b;
    pollfd pf{cl[10], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    EXPECT_LE(recv(cl[10], &b, 1, 0), 0);
    // More overflow while suspended: dropped, no second event 1.
    int extra = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] { return drops() == 2u; }));
    // Freeing one admitted slot admits the first parked connection and
    // resumes listening with the drop count.
    wxnetErrT err{};
    wxnetiConT *victim = acc.Get(0);
    for (size_t i = 0; i < 5 && GetParam() > 1; ++i)
        if (acc.Get(i)->utg != lead->utg) victim = acc.Get(i);
    if (GetParam() > 1) {
        EXPECT_NE(victim->utg, lead->utg);
    }
    ASSERT_EQ(wxnetAbort(victim, CloseCb, nullptr, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 6; }));
    EXPECT_EQ(ibl(), 4u);
    EXPECT_FALSE(lead->flags.load() & WXNET_CF_LSNSUSP);
    EXPECT_EQ(drops(), 0u);
    {
        std::lock_guard<std::mutex> g(events.m);
        ASSERT_EQ(events.ev.size(), 3u);
        EXPECT_EQ(events.ev[2], std::make_pair(2u, 2u));
    }
    for (int i = 0; i < 11; ++i) close(cl[i]);
    close(extra);
}

TEST_F(User, RejectModeDropsWithoutEventOne)
{
    Register(1);
    List list({0});
    Accepts acc;
    wxnetiConT *lead = Listen(list, &acc, 0, 0, 5);
    ASSERT_NE(lead, nullptr);
    const uint16_t port = SockPort(lead->sock);
    int c1 = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 1; }));
    // The user is full; in reject mode the next one is dropped, not parked.
    lead->reject.store(1);
    int c2 = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] { return OnNet(lead, [lead] { return lead->dropCnt; }) == 1u; }));
    EXPECT_EQ(OnNet(lead, [lead] { return lead->iblcnt; }), 0u);
    EXPECT_FALSE(lead->flags.load() & WXNET_CF_LSNSUSP);
    {
        std::lock_guard<std::mutex> g(events.m);
        EXPECT_TRUE(events.ev.empty());
    }
    close(c1);
    close(c2);
}

TEST_F(User, NoEventCallbackNoEvents)
{
    Register(1, 64, nullptr);
    List list({0});
    Accepts acc;
    wxnetiConT *lead = Listen(list, &acc, 0, 0, 1);
    ASSERT_NE(lead, nullptr);
    const uint16_t port = SockPort(lead->sock);
    int c[3];
    for (int i = 0; i < 3; ++i) c[i] = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] {
        return acc.n.load() == 1 &&
               OnNet(lead, [lead] { return lead->iblcnt == 1 && lead->dropCnt == 1; });
    }));
    std::lock_guard<std::mutex> g(events.m);
    EXPECT_TRUE(events.ev.empty());
    for (int f : c) close(f);
}

TEST_F(User, ConnectFailsOverOnRefusal)
{
    Register(0);
    uint16_t okPort = 0;
    int ls = PlainListener(&okPort);
    List list({ClosedPort(), okPort});
    Conn cc;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetConnect(user, list.l, 2000, 3, 0, 0, 2, ConnCb, &cc, nullptr, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return cc.calls.load() == 1; }));
    EXPECT_EQ(cc.pri.load(), 0u);
    EXPECT_EQ(cc.remotePort.load(), okPort);
    EXPECT_EQ(list.l->cursor.load(), &list.e[1]);   // the next connect starts where this one worked
    EXPECT_EQ(con->flags.load() & 0x38u, 0x38u);
    EXPECT_EQ(con->err.pri, 0u);
    EXPECT_EQ(Outcon(), 1u);
    int peer = accept(ls, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    // And data goes out on it.
    Xfer tx;
    uint32_t sent = 0;
    ASSERT_EQ(wxnetSend(con, "ping", 4, 0, XferCb, &tx, &sent, &err), 1u);
    char b[8];
    EXPECT_EQ(recv(peer, b, sizeof b, 0), 4);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() == 1; }));
    wxnetAbort(con, CloseCb, nullptr, &err);
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return Outcon() == 0; }));
    close(peer);
    close(ls);
}

TEST_F(User, RefusedSingleAddressFailsAtOnce)
{
    Register(0);
    List list({ClosedPort()});
    Conn cc;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    // A minute to connect: a refusal must not wait for it.
    ASSERT_EQ(wxnetConnect(user, list.l, 60000, 5, 0, 0, 2, ConnCb, &cc, nullptr, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return cc.calls.load() == 1; }, 60000));
    EXPECT_EQ(cc.pri.load(), WXNET_REFUSED);
    EXPECT_LT(cc.whenMs.load(), 30000);
    EXPECT_EQ(con->err.cmd, WXNET_CMD_CONNECT);
    EXPECT_EQ(con->err.ose, 111u);
    EXPECT_FALSE(con->flags.load() & WXNET_CF_EPREG);
    wxnetAbort(con, CloseCb, nullptr, &err);
    ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
}

// The remote ports a connection tries, in order, as the system shows
// them: each attempt against a full listener is a socket of this machine
// in SYN-SENT towards one of the watched ports for at least its time-out,
// far longer than the watch's period.  The listeners' own filling
// sockets, which may wait in SYN-SENT as well, are left out by their
// local ports.
struct PortWatch {
    std::vector<uint16_t> seen;
    std::vector<uint16_t> watched, skip;
    std::atomic<bool> stop{false};
    std::thread th;
    // The remote port of a connecting socket towards a watched port, or 0.
    uint16_t Connecting() const
    {
        FILE *f = fopen("/proc/net/tcp", "r");
        if (!f) return 0;
        char line[512];
        uint16_t found = 0;
        while (!found && fgets(line, sizeof line, f)) {
            unsigned la, lp, ra, rp, st;
            if (sscanf(line, " %*u: %x:%x %x:%x %x", &la, &lp, &ra, &rp, &st) != 5 || st != 2) continue;
            const auto has = [](const std::vector<uint16_t> &v, unsigned p) {
                return std::find(v.begin(), v.end(), static_cast<uint16_t>(p)) != v.end();
            };
            if (has(watched, rp) && !has(skip, lp)) found = static_cast<uint16_t>(rp);
        }
        fclose(f);
        return found;
    }
    void Start(std::vector<uint16_t> ports, std::initializer_list<int> fills)
    {
        watched = std::move(ports);
        for (int fd : fills) skip.push_back(SockPort(fd));
        th = std::thread([this] {
            while (!stop.load()) {
                const uint16_t p = Connecting();
                if (p != 0 && (seen.empty() || seen.back() != p)) seen.push_back(p);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void Stop()
    {
        stop.store(true);
        th.join();
    }
};

TEST_F(User, ConnectTimeoutsRetryFromTheCursor)
{
    Register(0);
    uint16_t px, py, pz;
    int fx[2], fy[2], fz[2];
    int lx = FullListener(&px, fx), ly = FullListener(&py, fy), lz = FullListener(&pz, fz);
    // Cursor at Y, five tries: Y, Z, X, and then Y would be the start again.
    {
        List list({px, py, pz}, 1);
        Conn cc;
        wxnetiConT *con = nullptr;
        wxnetErrT err{};
        ASSERT_EQ(wxnetConnect(user, list.l, 200, 5, 0, 0, 2, ConnCb, &cc, nullptr, &con, &err), 1u);
        PortWatch w;
        w.Start({px, py, pz}, {fx[0], fx[1], fy[0], fy[1], fz[0], fz[1]});
        ASSERT_TRUE(WaitFor([&] { return cc.calls.load() == 1; }, 8000));
        w.Stop();
        EXPECT_EQ(w.seen, (std::vector<uint16_t>{py, pz, px}));
        EXPECT_EQ(cc.pri.load(), WXNET_TIMEOUT);
        EXPECT_EQ(con->err.cmd, WXNET_CMD_CONNECT);
        EXPECT_GE(cc.whenMs.load(), 3 * 200);
        EXPECT_EQ(list.l->cursor.load(), &list.e[1]);   // a failure leaves the cursor
        wxnetAbort(con, CloseCb, nullptr, &err);
        ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return list.Released(); }));
    }
    // One try: a single attempt at the cursor.
    {
        List list({px, py, pz}, 2);
        Conn cc;
        wxnetiConT *con = nullptr;
        wxnetErrT err{};
        ASSERT_EQ(wxnetConnect(user, list.l, 200, 1, 0, 0, 2, ConnCb, &cc, nullptr, &con, &err), 1u);
        PortWatch w;
        w.Start({px, py, pz}, {fx[0], fx[1], fy[0], fy[1], fz[0], fz[1]});
        ASSERT_TRUE(WaitFor([&] { return cc.calls.load() == 1; }, 4000));
        w.Stop();
        EXPECT_EQ(w.seen, (std::vector<uint16_t>{pz}));
        EXPECT_EQ(cc.pri.load(), WXNET_TIMEOUT);
        wxnetAbort(con, CloseCb, nullptr, &err);
        ASSERT_TRUE(WaitFor([&] { return g_closed.load() == 2; }));
        ASSERT_TRUE(WaitFor([&] { return list.Released(); }));
    }
    for (int f : {fx[0], fx[1], fy[0], fy[1], fz[0], fz[1], lx, ly, lz}) close(f);
}

TEST_F(User, RefusalsRetryRoundTheListWithinMaxTries)
{
    Register(0);
    const uint16_t px = ClosedPort(), py = ClosedPort(), pz = ClosedPort();
    // Cursor at X, five tries: X, Y, Z, X, Y (the empty successor of Z is
    // not the start, so the list's first entry comes round again).
    // The last attempt's address stays on the connection.
    const struct { int cursor; uint32_t maxTries; uint16_t last; } rows[] = {
        {0, 5, py}, {0, 0, px}, {0, 1, px}, {0, 2, py}, {1, 5, px}, {2, 3, py}};
    int closed = 0;
    for (const auto &r : rows) {
        List list({px, py, pz}, r.cursor);
        Conn cc;
        wxnetiConT *con = nullptr;
        wxnetErrT err{};
        ASSERT_EQ(wxnetConnect(user, list.l, 2000, r.maxTries, 0, 0, 2, ConnCb, &cc, nullptr, &con, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return cc.calls.load() == 1; }));
        EXPECT_EQ(cc.pri.load(), WXNET_REFUSED) << r.cursor << "/" << r.maxTries;
        EXPECT_EQ(cc.remotePort.load(), r.last) << r.cursor << "/" << r.maxTries;
        EXPECT_EQ(con->err.ose, 111u);
        wxnetAbort(con, CloseCb, nullptr, &err);
        ++closed;
        ASSERT_TRUE(WaitFor([&] { return g_closed.load() == closed; }));
        ASSERT_TRUE(WaitFor([&] { return list.Released(); }));
    }
}

}  // namespace
