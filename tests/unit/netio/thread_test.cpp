// NetUser-thread behaviour beyond the main roads: the cache of local
// address texts, error recording, receive and send time-outs, READ muting,
// a send failure behind which more sends wait, error events on parked
// connections, a listen that fails on its second address, the user
// timer, and the sends and receives a completion asks of its own thread.
#include "netio_user.h"
#include "proc.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"

namespace {

TEST(NetioLocalIp, AFullCacheGivesEachAddressItsOwnText)
{
    NetioInit();
    ASSERT_EQ(wxnetStartup(), 0u);
    char own[48];
    const char *firstText = nullptr;
    for (int i = 0; i < 70; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x0a000001u + (static_cast<uint32_t>(i) << 8));
        memset(own, 0, sizeof own);
        const uint32_t had = wxnetLocalIpCnt.load();
        const char *t = wxnetiLocalIpGet(&a, own);
        char want[32];
        snprintf(want, sizeof want, "10.0.%d.1", i);
        EXPECT_STREQ(t, want) << i;
        if (had < 64) {
            EXPECT_GE(t, wxnetLocalIps[0].text) << i;
            EXPECT_LT(t, reinterpret_cast<const char *>(wxnetLocalIps + 64)) << i;
            EXPECT_EQ(wxnetLocalIpCnt.load(), had + 1);
        } else {
            EXPECT_EQ(t, own) << i;   // not the first entry's text
            EXPECT_EQ(wxnetLocalIpCnt.load(), 64u);
        }
        if (i == 0) firstText = t;
    }
    // A cached address is found again, also in its IPv4-mapped form.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0a000001u);
    EXPECT_EQ(wxnetiLocalIpGet(&a, own), firstText);
    sockaddr_in6 m{};
    m.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:10.0.0.1", &m.sin6_addr), 1);
    EXPECT_EQ(wxnetiLocalIpGet(&m, own), firstText);
    // An IPv6 address past the full cache.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr), 1);
    EXPECT_STREQ(wxnetiLocalIpGet(&v6, own), "2001:db8::7");
    wxnetShutdown();
}

TEST(NetioSetError, TheFirstErrorStaysAndResetsOverwriteItsStatus)
{
    NetioInit();
    struct Step {
        uint32_t cmd;
        wxnetErrT given;
    };
    struct Row {
        std::vector<Step> steps;
        wxnetErrT want;
        uint32_t flagsSet;
        uint32_t flagsClear;
    };
    const uint32_t usable = WXNET_CF_SENDOK | WXNET_CF_RECVOK;
    const Row rows[] = {
        // Statuses that are no error change nothing.
        {{{1, {1, 0, 0, 0}}, {1, {1, 1, 0, 0}}, {1, {1, 2822, 0, 11}}}, {0, 0, 0, 0}, usable, WXNET_CF_ERROR},
        // The given command replaces the record's.
        {{{3, {9, 2816, 5, 32}}}, {3, 2816, 5, 32}, WXNET_CF_ERROR, usable},
        // A reset after an earlier error keeps cmd, gen and ose but takes its status.
        {{{2, {2, 2816, 5, 32}}, {1, {1, 2820, 7, 104}}},
         {2, 2820, 5, 32},
         WXNET_CF_RESET | WXNET_CF_ERROR,
         usable},
        // An abort the same.
        {{{1, {1, 4, 0, 0}}, {7, {7, 2824, 0, 0}}}, {1, 2824, 0, 0}, WXNET_CF_RESET | WXNET_CF_ERROR, usable},
        // The peer's close only marks the connection.
        {{{1, {1, 2819, 0, 0}}}, {1, 2819, 0, 0}, WXNET_CF_PEERCLOSE | usable, WXNET_CF_ERROR},
        // A later error does not replace the first.
        {{{1, {1, 2819, 0, 0}}, {2, {2, 2816, 0, 32}}}, {1, 2819, 0, 0}, WXNET_CF_PEERCLOSE | WXNET_CF_ERROR, usable},
    };
    int n = 0;
    for (const Row &r : rows) {
        wxnetiConT *c = NewCon();
        c->flags.store(usable);
        for (const Step &s : r.steps) wxnetiSetError(c, s.cmd, &s.given);
        EXPECT_EQ(c->err.cmd, r.want.cmd) << n;
        EXPECT_EQ(c->err.pri, r.want.pri) << n;
        EXPECT_EQ(c->err.gen, r.want.gen) << n;
        EXPECT_EQ(c->err.ose, r.want.ose) << n;
        EXPECT_EQ(c->flags.load() & r.flagsSet, r.flagsSet) << n;
        EXPECT_EQ(c->flags.load() & r.flagsClear, 0u) << n;
        DelCon(c);
        ++n;
    }
}

// A connected pair: an accepted connection of the user and its plain
// client, with small buffers on both when asked.
struct Pair {
    wxnetiConT *con = nullptr;
    int cl = -1;
};

struct Thread : User {
    List list{0};
    Accepts acc;
    wxnetiConT *lead = nullptr;
    void Start(uint32_t maxIncon = 10, int smallBuffers = 0)
    {
        Register(maxIncon);
        if (smallBuffers) acc.sndbuf = 1024;
        lead = Listen(list, &acc, 0, 0, 5);
        ASSERT_NE(lead, nullptr);
    }
    Pair Connect(int smallBuffers = 0)
    {
        Pair p;
        const int before = acc.n.load();
        p.cl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (smallBuffers) {
            int rb = 1024;
            setsockopt(p.cl, SOL_SOCKET, SO_RCVBUF, &rb, sizeof rb);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(SockPort(lead->sock));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(p.cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_TRUE(WaitFor([&] { return acc.n.load() == before + 1; }));
        p.con = acc.Get(static_cast<size_t>(before));
        return p;
    }
    void Finish(Pair &p)
    {
        wxnetErrT err{};
        const int want = g_closed.load() + 1;
        ASSERT_EQ(wxnetAbort(p.con, CloseCb, nullptr, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return g_closed.load() == want; }));
        close(p.cl);
    }
};

TEST_F(Thread, ReceiveTimesOut)
{
    Start();
    Pair p = Connect();
    char buf[16];
    void *bp = buf;
    Xfer rx;
    wxnetErrT err{};
    uint32_t len = 0;
    const auto t0 = Clock::now();
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 200, XferCb, &rx, &len, &err), 1u);
    // Time-outs are noticed by the once-a-second timer drive.
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }, 3000));
    EXPECT_GE(MsSince(t0), 190);
    EXPECT_EQ(rx.pri.load(), WXNET_TIMEOUT);
    EXPECT_EQ(rx.cmd.load(), WXNET_CMD_RECV);
    EXPECT_EQ(rx.bytes.load(), 0u);
    EXPECT_EQ(p.con->err.pri, WXNET_TIMEOUT);
    Finish(p);
}

TEST_F(Thread, DataBeforeTheTimeOutCancelsIt)
{
    Start();
    Pair p = Connect();
    char buf[16];
    void *bp = buf;
    Xfer rx;
    wxnetErrT err{};
    uint32_t len = 0;
    const auto t0 = Clock::now();
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 600, XferCb, &rx, &len, &err), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(p.cl, "late", 4), 4);
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
    EXPECT_EQ(rx.pri.load(), 0u);
    EXPECT_EQ(rx.bytes.load(), 4u);
    // A receive without a time-out behind it is not ended by the first
    // one's timer, which would have run by now.
    Xfer rx2;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx2, &len, &err), 1u);
    while (MsSince(t0) < 1800) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rx.calls.load(), 1);
    EXPECT_EQ(rx2.calls.load(), 0);
    EXPECT_EQ(p.con->err.pri, 0u);
    Finish(p);
}

// A receive queued on a socket that was found empty waits for the next
// edge without trying; bytes that arrived before it was queued (their
// edge already taken by the port) and bytes that arrive after it both
// reach it at once.
TEST_F(Thread, ReceivesAfterAnEmptiedSocketGetWhatArrivesBeforeAndAfter)
{
    Start();
    Pair p = Connect();
    char buf[16];
    void *bp = buf;
    wxnetErrT err{};
    uint32_t len = 0;
    ASSERT_EQ(write(p.cl, "one", 3), 3);
    Xfer rx1;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx1, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rx1.calls.load() == 1; }));
    EXPECT_EQ(rx1.bytes.load(), 3u);
    // Arrives while nobody asks: the port keeps what it saw.
    ASSERT_EQ(write(p.cl, "two", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Xfer rx2;
    // Nothing more is sent: only what the port kept can complete it.
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx2, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rx2.calls.load() == 1; }, 30000));
    EXPECT_EQ(rx2.bytes.load(), 3u);
    EXPECT_EQ(memcmp(buf, "two", 3), 0);
    // Queued on the emptied socket, filled when the bytes come.
    Xfer rx3;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx3, &len, &err), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rx3.calls.load(), 0);
    ASSERT_EQ(write(p.cl, "three", 5), 5);
    ASSERT_TRUE(WaitFor([&] { return rx3.calls.load() == 1; }, 30000));
    EXPECT_EQ(rx3.bytes.load(), 5u);
    EXPECT_EQ(rx3.pri.load(), 0u);
    Finish(p);
}

// Bytes and the peer's end of stream that the port hears of in one report
// (they were there before the connection was accepted, as under load an
// origin's last bytes and its close come together): the receive that takes
// the bytes short of its room does not take the socket for empty, and the
// next one gets the end of stream -- no edge is to come for it.
TEST_F(Thread, TheEndOfStreamThatCameWithTheLastBytesReachesTheNextReceive)
{
    Start();
    const int before = acc.n.load();
    const int cl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SockPort(lead->sock));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(write(cl, "tail", 4), 4);
    ASSERT_EQ(shutdown(cl, SHUT_WR), 0);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == before + 1; }));
    Pair p;
    p.cl = cl;
    p.con = acc.Get(static_cast<size_t>(before));
    char buf[16];
    void *bp = buf;
    wxnetErrT err{};
    uint32_t len = 0;
    Xfer rx1;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx1, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rx1.calls.load() == 1; }));
    EXPECT_EQ(rx1.bytes.load(), 4u);
    EXPECT_EQ(rx1.pri.load(), 0u);
    Xfer rx2;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx2, &len, &err), 1u);
    EXPECT_TRUE(WaitFor([&] { return rx2.calls.load() == 1; }, 5000)) << "the end of stream never came";
    EXPECT_EQ(rx2.bytes.load(), 0u);
    EXPECT_EQ(rx2.pri.load(), WXNET_CLOSED);
    Finish(p);
}

TEST_F(Thread, SendTimesOutWithWhatWasSent)
{
    Start(10, 1);
    Pair p = Connect(1);
    static char data[200000];
    Xfer tx;
    wxnetErrT err{};
    uint32_t sent = 0;
    const auto t0 = Clock::now();
    ASSERT_EQ(wxnetSend(p.con, data, sizeof data, 200, XferCb, &tx, &sent, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() == 1; }, 3000));
    EXPECT_GE(MsSince(t0), 190);
    EXPECT_EQ(tx.pri.load(), WXNET_TIMEOUT);
    EXPECT_EQ(tx.cmd.load(), WXNET_CMD_SEND);
    EXPECT_GT(tx.bytes.load(), 0u);
    EXPECT_LT(tx.bytes.load(), sizeof data);
    Finish(p);
}

TEST_F(Thread, ReadWithoutAReceiveMutesUntilOneIsQueued)
{
    Start();
    Pair p = Connect();
    ASSERT_EQ(write(p.cl, "abc", 3), 3);
    ASSERT_TRUE(WaitFor([&] { return (OnNet(p.con, [&] { return p.con->EVM; }) & WXNET_EV_READ) != 0; }));
    char buf[16];
    void *bp = buf;
    Xfer rx;
    wxnetErrT err{};
    uint32_t len = 0;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx, &len, &err), 1u);
    // Read at once from the socket, without a READ event.
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }, 1000));
    EXPECT_EQ(rx.bytes.load(), 3u);
    EXPECT_EQ(memcmp(buf, "abc", 3), 0);
    EXPECT_TRUE(WaitFor([&] { return (OnNet(p.con, [&] { return p.con->EVM; }) & WXNET_EV_READ) == 0; }));
    // And READ is heard again.
    Xfer rx2;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx2, &len, &err), 1u);
    ASSERT_EQ(write(p.cl, "de", 2), 2);
    ASSERT_TRUE(WaitFor([&] { return rx2.calls.load() == 1; }));
    EXPECT_EQ(rx2.bytes.load(), 2u);
    Finish(p);
}

TEST_F(Thread, AFailingSendFailsEverySendQueuedBehindIt)
{
    Start(10, 1);
    Pair p = Connect(1);
    static char data[3][100000];
    Xfer tx[3];
    wxnetErrT err{};
    uint32_t sent = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(wxnetSend(p.con, data[i], sizeof data[i], 0, XferCb, &tx[i], &sent, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return (OnNet(p.con, [&] { return p.con->EVW; }) & WXNET_EV_WRITE) != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (auto &t : tx) EXPECT_EQ(t.calls.load(), 0);
    // The sending side shut: the socket turns writable and the next write fails.
    ASSERT_EQ(shutdown(p.con->sock, SHUT_WR), 0);
    ASSERT_TRUE(WaitFor([&] { return tx[2].calls.load() == 1; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tx[i].calls.load(), 1) << i;
        EXPECT_EQ(tx[i].pri.load(), WXNET_ERROR) << i;
        EXPECT_EQ(tx[i].cmd.load(), WXNET_CMD_SEND) << i;
    }
    EXPECT_GT(tx[0].bytes.load(), 0u);
    EXPECT_LT(tx[0].bytes.load(), sizeof data[0]);
    EXPECT_EQ(tx[1].bytes.load(), 0u);
    EXPECT_EQ(tx[2].bytes.load(), 0u);
    EXPECT_EQ(p.con->err.cmd, WXNET_CMD_SEND);
    EXPECT_EQ(p.con->err.ose, static_cast<uint32_t>(EPIPE));
    // Later sends fail the same way.
    Xfer tx4;
    const uint32_t rc = wxnetSend(p.con, "x", 1, 0, XferCb, &tx4, &sent, &err);
    if (rc == 1) {
        ASSERT_TRUE(WaitFor([&] { return tx4.calls.load() == 1; }));
        EXPECT_EQ(tx4.pri.load(), WXNET_ERROR);
    } else {
        EXPECT_NE(rc, 0u);
    }
    Finish(p);
}

TEST_F(Thread, GatherSendsCheckTheirTotalAndGoOutWhateverTheirLength)
{
    Start();
    Pair p = Connect();
    // A total that is not the vector's is refused: nothing is queued and
    // nothing goes out.
    char a[10] = {}, b[20] = {};
    struct iovec two[2] = {{a, sizeof a}, {b, sizeof b}};
    const struct {
        struct iovec *iov;
        uint32_t cnt, total;
    } bad[] = {{two, 2, 29}, {two, 2, 31}, {two, 2, 0}, {two, 1, 30}, {two, 0, 1}, {nullptr, 1, 0}};
    Xfer refused;
    for (const auto &r : bad) {
        wxnetErrT err{};
        uint32_t sent = 7;
        EXPECT_EQ(wxnetSendv(p.con, r.iov, r.cnt, r.total, 0, XferCb, &refused, &sent, &err), WXNET_FAILURE)
            << r.cnt << "/" << r.total;
        EXPECT_EQ(err.cmd, WXNET_CMD_SEND);
        EXPECT_EQ(err.pri, WXNET_FAILURE);
        EXPECT_EQ(sent, 0u);
    }
    // More elements than one system write takes: the whole vector goes out
    // in order and completes once.
    const uint32_t n = 2u * static_cast<uint32_t>(IOV_MAX) + 5u;
    std::vector<char> data(3u * n);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    std::vector<struct iovec> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = {data.data() + 3u * i, 3};
    Xfer x;
    wxnetErrT err{};
    uint32_t sent = 0;
    ASSERT_EQ(wxnetSendv(p.con, v.data(), n, 3u * n, 5000, XferCb, &x, &sent, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return x.calls.load() == 1; }));
    EXPECT_EQ(x.pri.load(), 0u);
    EXPECT_EQ(x.bytes.load(), 3u * n);
    timeval tv{5, 0};
    setsockopt(p.cl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> got(data.size());
    ASSERT_EQ(recv(p.cl, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(refused.calls.load(), 0);
    Finish(p);
}

TEST_F(Thread, AnErrorOnAParkedConnectionTakesItOutOfTheBacklog)
{
    Start(1);
    Pair p = Connect();
    int c2 = PlainConnect(SockPort(lead->sock));
    ASSERT_GE(c2, 0);
    ASSERT_TRUE(WaitFor([&] { return OnNet(lead, [&] { return lead->iblcnt; }) == 1u; }));
    const int fds = CountFds();
    // The parked connection's peer resets it.
    struct linger lg{1, 0};
    setsockopt(c2, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(c2);
    ASSERT_TRUE(WaitFor([&] { return OnNet(lead, [&] { return lead->iblcnt; }) == 0u; }));
    EXPECT_TRUE(WaitFor([&] { return CountFds() == fds - 2; }));   // its socket and the client's
    EXPECT_EQ(acc.n.load(), 1);
    EXPECT_EQ(Incon(), 1u);
    // It is not admitted when room comes either.
    Finish(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(acc.n.load(), 1);
}

TEST_F(Thread, AListenFailingOnItsSecondAddressOpensNone)
{
    Register(10);
    uint16_t busy = 0;
    int other = PlainListener(&busy);
    ASSERT_GE(other, 0);
    const int fds = CountFds();
    List two({0, busy});
    Accepts acc2;
    wxnetiConT *l = reinterpret_cast<wxnetiConT *>(1);
    wxnetErrT err{};
    const uint32_t rc = wxnetListen(user, two.l, 0, 0, 0, 16, 0, 0, 1, AcceptCb, &acc2, nullptr, &l, &err);
    EXPECT_EQ(rc, WXNET_FAILURE);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(err.cmd, WXNET_CMD_LISTEN);
    EXPECT_EQ(err.pri, WXNET_FAILURE);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EADDRINUSE));
    EXPECT_TRUE(WaitFor([&] { return CountFds() == fds; }));
    EXPECT_TRUE(WaitFor([&] {
        wxtdMutex_WaitForLockF(&user->conPool->mutex, WXMM_COMMENT);
        const bool all = user->conPool->nFree == user->conPool->nTotal;
        wxtdMutex_UnlockF(&user->conPool->mutex, WXMM_COMMENT);
        return all;
    }));
    EXPECT_EQ(user->utg[0].ep->hi - user->utg[0].ep->lo, 1);   // the wake-up socket alone
    // The same two addresses listen once the port is free.
    close(other);
    List again({0, busy});
    l = nullptr;
    ASSERT_EQ(wxnetListen(user, again.l, 0, 0, 0, 16, 0, 0, 1, AcceptCb, &acc2, nullptr, &l, &err), 0u);
    ASSERT_NE(l, nullptr);
    int c = PlainConnect(busy);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(WaitFor([&] { return acc2.n.load() == 1; }));
    close(c);
}

TEST_F(Thread, AConnectionFindingThePollSetFullIsShed)
{
    // A budget of two: the wake-up socket, the listener and one admitted
    // connection fill the set.
    Register(2, 0);
    lead = Listen(list, &acc, 0, 0, 5);
    ASSERT_NE(lead, nullptr);
    Pair p = Connect();
    ASSERT_NE(p.con, nullptr);
    const int fds = CountFds();
    for (int i = 0; i < 3; ++i) {
        int c = PlainConnect(SockPort(lead->sock));
        ASSERT_GE(c, 0);
        char b;
        pollfd pf{c, POLLIN, 0};
        ASSERT_EQ(poll(&pf, 1, 2000), 1) << i;
        EXPECT_LE(recv(c, &b, 1, 0), 0) << i;   // reset at once
        close(c);
    }
    EXPECT_EQ(acc.n.load(), 1);
    EXPECT_EQ(OnNet(lead, [&] { return lead->iblcnt; }), 0u);
    EXPECT_TRUE(WaitFor([&] { return CountFds() == fds; }));
    // Once the admitted one has gone, the next is served.
    Finish(p);
    Pair q = Connect();
    ASSERT_NE(q.con, nullptr);
    EXPECT_EQ(acc.n.load(), 2);
    Finish(q);
}

// The I/O log of a listener group through overflow, suspension and
// resumption: the records carry the operations' own names.
TEST_F(Thread, TheIoLogNamesBacklogAndResumeRecords)
{
    TempDir td;
    const std::string path = td.File("io_log");
    XMLCfg_DiagnosticsT diag{};
    XMLCfg_IOLoggerT io{};
    io.enabled = 1;
    io.enabledNow = 1;
    std::string name = path;
    io.fileName = name.data();
    XMLCfg_DiagnosticsT *saved = globalCfg.diagnostics;
    globalCfg.diagnostics = &diag;
    diag.ioLogger = &io;
    wxlgIOLogStartup();

    Register(1);
    List two({0, 0});
    lead = Listen(two, &acc, 0, 0, 1);
    ASSERT_NE(lead, nullptr);
    wxnetiConT *member = static_cast<wxnetiConT *>(wxnetListFirst(&lead->group));
    ASSERT_NE(member, nullptr);
    // The I/O logger records both listeners.
    EXPECT_EQ(lead->ioLog, 1u);
    EXPECT_EQ(member->ioLog, 1u);
    const uint16_t port = SockPort(lead->sock);
    int c1 = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 1; }));
    int c2 = PlainConnect(port);   // parked
    ASSERT_TRUE(WaitFor([&] { return OnNet(lead, [&] { return lead->iblcnt; }) == 1u; }));
    int c3 = PlainConnect(port);   // dropped, the port suspended
    ASSERT_TRUE(WaitFor([&] { return OnNet(lead, [&] { return lead->dropCnt; }) == 1u; }));
    wxnetListenSuspend(lead, 0);
    wxnetListenResume(lead);
    // The admitted one goes: the parked one is admitted, listening resumes.
    wxnetErrT err{};
    ASSERT_EQ(wxnetAbort(acc.Get(0), CloseCb, nullptr, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return acc.n.load() == 2; }));
    {
        std::lock_guard<std::mutex> g(events.m);
        ASSERT_EQ(events.ev.size(), 3u);
        EXPECT_EQ(events.ev[2], std::make_pair(2u, 1u));
    }
    wxnetShutdown();
    wxlgIOLogShutdown();
    globalCfg.diagnostics = saved;
    const std::string log = ReadFile(path);
    EXPECT_NE(log.find("[cmd: Count]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Overflow: Added to internal backlog queue]"), std::string::npos);
    EXPECT_NE(log.find("[Overflow: Backlog queue full. Drop it!]"), std::string::npos);
    EXPECT_NE(log.find("[Listening suspended]"), std::string::npos);
    EXPECT_NE(log.find("[Listening resumed]"), std::string::npos);
    EXPECT_NE(log.find("[cmd: Suspend]"), std::string::npos);
    EXPECT_NE(log.find("[cmd: Resume]"), std::string::npos);
    EXPECT_EQ(CountOccurrences(log, "[cmd: Suspend]"), 1u);   // the member's suspension only
    for (int f : {c1, c2, c3}) close(f);
}

TEST_F(Thread, RequestsBehindATerminateAreNeverExecuted)
{
    Start();
    Pair p = Connect();
    wxnetiUsrThrT *utg = &user->utg[0];
    char b1[8], b2[8];
    Xfer x1, x2;
    auto recvOp = [&](char *buf, Xfer *x) {
        wxnetOpT *op = wxnetiOpGet();
        op->code = wxnetOpRecv;
        op->state = 1;
        op->utg = utg;
        op->con = p.con;
        op->u.recv.buf = buf;
        op->u.recv.size = sizeof b1;
        op->u.recv.cb = XferCb;
        op->u.recv.cbData = x;
        return op;
    };
    wxnetOpT *term = wxnetiOpGet();
    term->code = wxnetOpTerm;
    term->state = 1;
    term->utg = utg;
    wxnetOpT *ops[3] = {recvOp(b1, &x1), term, recvOp(b2, &x2)};
    // All three reach the queue together, in this order.
    wxtdMutex_WaitForLockF(&utg->reqMutex, WXMM_COMMENT);
    for (wxnetOpT *op : ops) {
        wxnetListAppend(&utg->reqQueue, &op->qLink);
        ++utg->reqCnt;
    }
    wxtdMutex_UnlockF(&utg->reqMutex, WXMM_COMMENT);
    utg->posted.store(1);
    wxnetepv.Pst(utg->ep);
    ASSERT_TRUE(WaitFor([&] { return !wxtdThread_IsActive(wxtdTypeNetUser, utg->threadIdx); }));
    wxtdThread_WaitForTerminate(wxtdTypeNetUser, utg->threadIdx);
    // The receive before it was taken (it waits for data on the
    // connection); the one behind it is still queued.
    EXPECT_EQ(p.con->rxAio, 1u);
    EXPECT_EQ(utg->reqCnt, 1u);
    EXPECT_EQ(wxnetListFirst(&utg->reqQueue), ops[2]);
    EXPECT_EQ(ops[0]->state, 2u);
    EXPECT_EQ(ops[2]->state, 1u);
    EXPECT_EQ(x1.calls.load(), 0);
    EXPECT_EQ(x2.calls.load(), 0);
    close(p.cl);
}

struct ConEvents {
    std::mutex m;
    std::vector<uint32_t> ev;
};
void ConEventCb(wxnetiConT *, uint32_t event, void *data)
{
    ConEvents *e = static_cast<ConEvents *>(data);
    std::lock_guard<std::mutex> g(e->m);
    e->ev.push_back(event);
}

TEST_F(Thread, AReadAheadClearCancelsEveryQueuedReceive)
{
    Start();
    Pair p = Connect();
    ConEvents evs;
    wxnetErrT err{};
    auto rxAio = [&] { return OnNet(p.con, [&] { return p.con->rxAio; }); };
    ASSERT_EQ(wxnetReadAheadSet(p.con, nullptr, 2, ConEventCb, &evs, &err), 0u);
    ASSERT_TRUE(WaitFor([&] { return rxAio() == 2u; }));
    char buf[8];
    void *bp = buf;
    Xfer rx;
    uint32_t len = 0;
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof buf, 0, XferCb, &rx, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rxAio() == 3u; }));
    uint32_t queued = 9;
    ASSERT_EQ(wxnetReadAheadClr(p.con, &queued), 1u);
    // The plain receive is cancelled; both read-ahead buffers come back,
    // after which the owner hears event 3 once.
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
    EXPECT_EQ(rx.pri.load(), WXNET_CANCELLED);
    EXPECT_EQ(rx.cmd.load(), WXNET_CMD_RECV);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(evs.m);
        return !evs.ev.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        std::lock_guard<std::mutex> g(evs.m);
        EXPECT_EQ(evs.ev, std::vector<uint32_t>{3u});
    }
    EXPECT_EQ(rxAio(), 0u);
    EXPECT_EQ(OnNet(p.con, [&] { return p.con->raDone; }), 2u);
    // Data sent now stays in the socket: nothing is queued to take it.
    ASSERT_EQ(write(p.cl, "zz", 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rx.calls.load(), 1);
    Finish(p);
}

struct Tick {
    std::atomic<int> n{0};
};
void TickCb(wxnetiConT *, void *data) { static_cast<Tick *>(data)->n.fetch_add(1); }

TEST_F(Thread, UserTimerFiresOncePerArming)
{
    Start();
    Pair p = Connect();
    Tick t;
    const auto t0 = Clock::now();
    wxnetTimerSet(p.con, TickCb, &t, 100);
    ASSERT_TRUE(WaitFor([&] { return t.n.load() == 1; }, 3000));
    EXPECT_GE(MsSince(t0), 90);
    // Armed again, then cleared before it runs: nothing.
    Tick t2;
    wxnetTimerSet(p.con, TickCb, &t2, 300);
    EXPECT_EQ(wxnetTimerClr(p.con), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(t.n.load(), 1);
    EXPECT_EQ(t2.n.load(), 0);
    Finish(p);
}

}  // namespace

namespace {
// An echo run by the NetUser thread itself: each receive's completion
// sends what came back, and each send's completion receives again.  It
// notes whether a completion ever ran inside another one's call, and
// whether a send's completion came in a later turn of the thread's loop
// than the receive that asked for it.
struct Echo {
    wxnetiConT *con = nullptr;
    char buf[64];
    uint64_t recvMs = 0;            // the receives' time-out
    int inside = 0;                 // a completion of the echo is running
    uint64_t recvPass = 0;
    std::atomic<uint32_t> echoed{0};
    std::atomic<int> nested{0};
    std::atomic<int> laterPass{0};
    std::atomic<uint32_t> endPri{0};   // the failure that ended the echo
    std::atomic<int> ended{0};
};

void EchoSendCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data);

void EchoRecvCb(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data)
{
    Echo *e = static_cast<Echo *>(data);
    if (e->inside) e->nested.fetch_add(1);
    if (err->pri != 0 || bytes == 0) {
        e->endPri.store(err->pri);
        e->ended.store(1);
        return;
    }
    e->inside = 1;
    e->recvPass = wxnetiCurUtg->passes;
    uint32_t sent = 0;
    wxnetErrT se{};
    if (wxnetSend(con, e->buf, bytes, 5000, EchoSendCb, e, &sent, &se) != WXNET_QUEUED) {
        e->endPri.store(se.pri);
        e->ended.store(1);
    }
    e->inside = 0;
}

void EchoSendCb(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data)
{
    Echo *e = static_cast<Echo *>(data);
    if (e->inside) e->nested.fetch_add(1);
    if (wxnetiCurUtg->passes != e->recvPass) e->laterPass.fetch_add(1);
    if (err->pri != 0) {
        e->endPri.store(err->pri);
        e->ended.store(1);
        return;
    }
    e->echoed.fetch_add(bytes);
    e->inside = 1;
    void *bp = e->buf;
    uint32_t len = 0;
    wxnetErrT re{};
    if (wxnetRecv(con, &bp, sizeof e->buf, e->recvMs, EchoRecvCb, e, &len, &re) != WXNET_QUEUED) {
        e->endPri.store(re.pri);
        e->ended.store(1);
    }
    e->inside = 0;
}

// Reads n bytes from the socket (or fewer at the end of the stream).
std::string ReadN(int s, size_t n)
{
    std::string got;
    char b[4096];
    while (got.size() < n) {
        const ssize_t r = read(s, b, std::min(sizeof b, n - got.size()));
        if (r <= 0) break;
        got.append(b, static_cast<size_t>(r));
    }
    return got;
}
}  // namespace

// A send and a receive that a completion on the connection's own thread
// asks for run in the same turn of the loop, once that completion has
// returned (never inside it): a long run of exchanges, each answered from
// the receive that brought it, neither nests nor waits for another turn.
TEST_F(Thread, SendsAndReceivesAskedByTheOwnThreadRunInTheSamePass)
{
    Start();
    Pair p = Connect();
    Echo e;
    e.con = p.con;
    void *bp = e.buf;
    uint32_t len = 0;
    wxnetErrT err{};
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof e.buf, 0, EchoRecvCb, &e, &len, &err), 1u);
    std::string all;
    for (int i = 0; i < 500; ++i) {
        const std::string msg = "exchange " + std::to_string(i) + "\n";
        ASSERT_EQ(write(p.cl, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        ASSERT_EQ(ReadN(p.cl, msg.size()), msg) << i;
        all += msg;
    }
    // Pipelined: what arrives in one read is echoed whole, the rest by the
    // receives that follow, in order.
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "burst " + std::to_string(i) + "\n";
    ASSERT_EQ(write(p.cl, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    EXPECT_EQ(ReadN(p.cl, burst.size()), burst);
    all += burst;
    ASSERT_TRUE(WaitFor([&] { return e.echoed.load() == all.size(); }));
    EXPECT_EQ(e.nested.load(), 0);
    EXPECT_EQ(e.laterPass.load(), 0);
    EXPECT_EQ(e.ended.load(), 0);
    // The peer's close ends the receive asked for last.
    shutdown(p.cl, SHUT_WR);
    ASSERT_TRUE(WaitFor([&] { return e.ended.load() == 1; }));
    EXPECT_EQ(e.endPri.load(), WXNET_CLOSED);
    Finish(p);
}

// A receive that a completion started on its own thread keeps its
// time-out: a client that goes quiet after an exchange has the next
// receive ended by its timer.
TEST_F(Thread, AReceiveTheOwnThreadStartsAgainTimesOut)
{
    Start();
    Pair p = Connect();
    Echo e;
    e.con = p.con;
    e.recvMs = 200;
    void *bp = e.buf;
    uint32_t len = 0;
    wxnetErrT err{};
    ASSERT_EQ(wxnetRecv(p.con, &bp, sizeof e.buf, 0, EchoRecvCb, &e, &len, &err), 1u);
    ASSERT_EQ(write(p.cl, "one", 3), 3);
    ASSERT_EQ(ReadN(p.cl, 3), "one");
    ASSERT_TRUE(WaitFor([&] { return e.ended.load() == 1; }, 10000));
    EXPECT_EQ(e.endPri.load(), WXNET_TIMEOUT);
    EXPECT_EQ(e.echoed.load(), 3u);
    Finish(p);
}
