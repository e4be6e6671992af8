// The TCP transport on loopback sockets: receive at end of stream, vector
// sends into a full buffer, connects in progress and refused, abortive
// close, socket settings and the hand-over of accepted sockets.
#include "netio_env.h"

#include <string>
#include <vector>

namespace {

struct Tcp : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    wxnettpT *tp = nullptr;
    const wxnettpOpsT *ops = &wxnettcpv;
    void SetUp() override
    {
        NetioInit();
        ctx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
        wxnetErrT err{};
        ASSERT_EQ(ops->Init(ctx, &tp, nullptr, &err), 0u);
        ASSERT_NE(tp, nullptr);
    }
    void TearDown() override
    {
        ops->Term(&tp);
        EXPECT_EQ(tp, nullptr);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    // A transport-owned, non-blocking socket connected to a plain listener;
    // the accepted peer in *peer.
    wxnetiConT *Connected(int *peer, uint16_t *lport = nullptr, int *lsock = nullptr)
    {
        uint16_t port = 0;
        int ls = PlainListener(&port);
        wxnetAddrEntryT e;
        LoopEntry(&e, port);
        wxnetiConT *c = NewCon();
        wxnetErrT err{};
        EXPECT_EQ(ops->Sock(tp, c, &e, &err), 0u);
        EXPECT_EQ(ops->Cnnt(tp, c, &e, &err), 0u);   // blocking connect
        EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_MODE, 0, nullptr, &err), 0u);
        *peer = accept(ls, nullptr, nullptr);
        if (lsock) *lsock = ls;
        else close(ls);
        if (lport) *lport = port;
        return c;
    }
};

TEST_F(Tcp, RecvAfterPeerCloseIsZeroBytes)
{
    int peer = -1;
    wxnetiConT *c = Connected(&peer);
    ASSERT_GE(peer, 0);
    char buf[16];
    uint32_t len = 99;
    wxnetErrT err{};
    // Nothing there yet: would block, length 0, EAGAIN as ose.
    EXPECT_EQ(ops->Recv(tp, c, buf, sizeof buf, nullptr, &len, &err), WXNET_WOULD_BLOCK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EAGAIN));
    ASSERT_EQ(write(peer, "ab", 2), 2);
    close(peer);
    ASSERT_TRUE(WaitFor([&] {
        memset(&err, 0, sizeof err);
        return ops->Recv(tp, c, buf, sizeof buf, nullptr, &len, &err) == 0 && len == 2;
    }));
    EXPECT_EQ(memcmp(buf, "ab", 2), 0);
    len = 99;
    EXPECT_EQ(ops->Recv(tp, c, buf, sizeof buf, nullptr, &len, &err), 0u);
    EXPECT_EQ(len, 0u);   // end of stream is not an error here
    EXPECT_EQ(ops->Clos(tp, c, 0, &err), 0u);
    EXPECT_EQ(c->fd, -1);
    DelCon(c);
}

TEST_F(Tcp, SndvPartialThenFullBufferWouldBlock)
{
    int peer = -1;
    wxnetiConT *c = Connected(&peer);
    int small = 4096;
    wxnetErrT err{};
    ASSERT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_SNDBUF, 0, &small, &err), 0u);
    int rsmall = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &rsmall, sizeof rsmall);
    static char a[65536], b[65536];
    struct iovec iov[2] = {{a, sizeof a}, {b, sizeof b}};
    uint32_t w = 0;
    // The first write takes part of the vector only.
    ASSERT_EQ(ops->Sndv(tp, c, iov, 2, nullptr, &w, &err), 0u);
    EXPECT_GT(w, 0u);
    EXPECT_LT(w, sizeof a + sizeof b);
    // Filling on: at last the buffer is full.
    uint32_t st = 0;
    for (int i = 0; i < 1000 && st == 0; ++i) st = ops->Sndv(tp, c, iov, 2, nullptr, &w, &err);
    EXPECT_EQ(st, WXNET_WOULD_BLOCK);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EAGAIN));
    // A record without a socket fails with EBADF.
    wxnetiConT *none = NewCon();
    memset(&err, 0, sizeof err);
    EXPECT_EQ(ops->Sndv(tp, none, iov, 1, nullptr, &w, &err), WXNET_ERROR);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EBADF));
    DelCon(none);
    ops->Clos(tp, c, 0, &err);
    close(peer);
    DelCon(c);
}

// A head and a stored body whose blocks lie in the memory file, sent to a
// reader that takes a little at a time, through socket buffers from small
// to large: whatever the socket takes of each write (the body's last
// 16 KB go in a write of their own on the road of copies; the probe of the
// two roads sends some calls as pages), the reader gets every byte once,
// in order.
TEST_F(Tcp, AStoredBodyInTheMemoryFileArrivesWholeThroughShortWrites)
{
    if (wxmmMemFileMinLen() == 0) GTEST_SKIP() << "memory file switched off in this environment";
    wxmmCtx *docs = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    static char head[300];
    memset(head, 'H', sizeof head);
    const uint32_t lens[] = {262144, 262144, 262144, 65536 + 4096, 40000};
    std::vector<struct iovec> v{{head, sizeof head}};
    std::string want(head, sizeof head);
    for (uint32_t i = 0; i < sizeof lens / sizeof lens[0]; ++i) {
        char *b = static_cast<char *>(wxmmMallocFileF(docs, static_cast<int32_t>(lens[i]), WXMM_COMMENT));
        ASSERT_NE(b, nullptr);
        uint64_t off = 0;
        ASSERT_TRUE(wxmmMemFileOffset(b, &off));
        for (uint32_t k = 0; k < lens[i]; ++k) b[k] = static_cast<char>('a' + (k * 7 + i * 13) % 26);
        v.push_back({b, lens[i]});
        want.append(b, lens[i]);
    }
    for (int sndbuf : {16384, 131072, 1 << 20, 4 << 20}) {
        SCOPED_TRACE(sndbuf);
        int peer = -1;
        wxnetiConT *c = Connected(&peer);
        wxnetErrT err{};
        ASSERT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_SNDBUF, 0, &sndbuf, &err), 0u);
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &sndbuf, sizeof sndbuf);
        // Sent over and over from where the last write stopped, as the
        // server's sender does, the reader taking at most 64 KB between;
        // the time bound only ends a hang.
        std::string got;
        size_t sent = 0;
        static char buf[65536];
        const auto t0 = Clock::now();
        while ((sent < want.size() || got.size() < want.size()) && MsSince(t0) < 20000) {
            if (sent < want.size()) {
                std::vector<struct iovec> rest;
                size_t skip = sent;
                for (const struct iovec &e : v) {
                    if (skip >= e.iov_len) {
                        skip -= e.iov_len;
                        continue;
                    }
                    rest.push_back({static_cast<char *>(e.iov_base) + skip, e.iov_len - skip});
                    skip = 0;
                }
                uint32_t w = 0;
                memset(&err, 0, sizeof err);
                const uint32_t st =
                    ops->Sndv(tp, c, rest.data(), static_cast<uint32_t>(rest.size()), nullptr, &w, &err);
                ASSERT_TRUE(st == 0 || st == WXNET_WOULD_BLOCK) << st;
                sent += w;
            }
            const ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(sent, want.size());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        ops->Clos(tp, c, 0, &err);
        close(peer);
        DelCon(c);
    }
    wxmmFreeCtxF(docs, 0, WXMM_COMMENT);
}

TEST_F(Tcp, NonBlockingConnectIsInProgress)
{
    uint16_t port = 0;
    int fill[2];
    int ls = FullListener(&port, fill);
    wxnetAddrEntryT e;
    LoopEntry(&e, port);
    wxnetiConT *c = NewCon();
    wxnetErrT err{};
    ASSERT_EQ(ops->Sock(tp, c, &e, &err), 0u);
    int fd = -2;
    EXPECT_EQ(ops->Expt(tp, c, &fd), c->fd);
    EXPECT_EQ(fd, c->fd);
    ASSERT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_MODE, 0, nullptr, &err), 0u);
    EXPECT_TRUE(c->tpFlags & 1u);
    EXPECT_TRUE(fcntl(c->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(ops->Cnnt(tp, c, &e, &err), WXNET_QUEUED);
    EXPECT_TRUE(c->tpFlags & 4u);
    ops->Clos(tp, c, 1, &err);
    DelCon(c);
    close(fill[0]);
    close(fill[1]);
    close(ls);
}

TEST_F(Tcp, ConnectToClosedPortIsRefusedWithOse111)
{
    wxnetAddrEntryT e;
    LoopEntry(&e, ClosedPort());
    wxnetiConT *c = NewCon();
    wxnetErrT err{};
    ASSERT_EQ(ops->Sock(tp, c, &e, &err), 0u);
    const uint32_t st = ops->Cnnt(tp, c, &e, &err);
    // Refusal is its own status so that connects fail over to the next
    // address of a list.
    EXPECT_EQ(st, WXNET_REFUSED);
    EXPECT_EQ(err.ose, 111u);
    ops->Clos(tp, c, 0, &err);
    DelCon(c);
}

TEST_F(Tcp, ErrnoMapping)
{
    const struct { int e; uint32_t st; } rows[] = {
        {EINTR, 2825}, {EAGAIN, 2822}, {ECONNRESET, 2820}, {ECONNREFUSED, 2821},
        {EINPROGRESS, 1}, {EPIPE, 2816}, {EBADF, 2816}, {0, 2816}};
    for (const auto &r : rows) EXPECT_EQ(swxnetMapErrno(r.e), r.st) << r.e;
}

TEST_F(Tcp, AbortiveCloseResetsThePeer)
{
    int peer = -1;
    wxnetiConT *c = Connected(&peer);
    wxnetErrT err{};
    EXPECT_EQ(ops->Clos(tp, c, 1, &err), 0u);
    char buf[8];
    pollfd pf{peer, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    errno = 0;
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    close(peer);
    DelCon(c);
}

TEST_F(Tcp, GracefulCloseAndShutdownGiveThePeerEndOfStream)
{
    int peer = -1;
    wxnetiConT *c = Connected(&peer);
    wxnetErrT err{};
    EXPECT_EQ(ops->Dscn(tp, c, 0, &err), 0u);
    char buf[8];
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 0);   // the sending side is shut
    ASSERT_EQ(write(peer, "x", 1), 1);              // the receiving side is not
    uint32_t len = 0;
    ASSERT_TRUE(WaitFor([&] { return ops->Recv(tp, c, buf, sizeof buf, nullptr, &len, &err) == 0 && len == 1; }));
    EXPECT_EQ(ops->Clos(tp, c, 0, &err), 0u);
    // A shutdown on no socket is a failure 2 with the system's error.
    memset(&err, 0, sizeof err);
    EXPECT_EQ(ops->Dscn(tp, c, 0, &err), 2u);
    EXPECT_EQ(err.ose, static_cast<uint32_t>(EBADF));
    close(peer);
    DelCon(c);
}

TEST_F(Tcp, CtrlCodes)
{
    int peer = -1;
    wxnetiConT *c = Connected(&peer);
    wxnetErrT err{};
    int v = 0;
    socklen_t l = sizeof v;
    // Unknown and unused codes answer 2 and change nothing.
    const int flBefore = fcntl(c->fd, F_GETFL);
    for (uint32_t code : {2u, 8u, 10u, 99u}) EXPECT_EQ(ops->Ctrl(tp, c, code, 0, nullptr, &err), 2u) << code;
    EXPECT_EQ(fcntl(c->fd, F_GETFL), flBefore);
    // Mode: code 0 value 1 blocks, value 0 does not; code 1 the other way.
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_MODE, 1, nullptr, &err), 0u);
    EXPECT_FALSE(fcntl(c->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(c->tpFlags & 1u);
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_NONBLOCK, 1, nullptr, &err), 0u);
    EXPECT_TRUE(fcntl(c->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(c->tpFlags & 1u);
    // No delay.
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_NODELAY, 1, nullptr, &err), 0u);
    getsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &v, &l);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_NODELAY, 0, nullptr, &err), 0u);
    getsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &v, &l);
    EXPECT_EQ(v, 0);
    // Address reuse on for value 0.
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_REUSEADDR, 0, nullptr, &err), 0u);
    getsockopt(c->fd, SOL_SOCKET, SO_REUSEADDR, &v, &l);
    EXPECT_EQ(v, 1);
    // Linger on with the seconds, then off.
    uint64_t secs = 3;
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_LINGER, 0, &secs, &err), 0u);
    struct linger lg{};
    l = sizeof lg;
    getsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, &l);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 3);
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_LINGER, 1, nullptr, &err), 0u);
    getsockopt(c->fd, SOL_SOCKET, SO_LINGER, &lg, &l);
    EXPECT_EQ(lg.l_onoff, 0);
    // Buffer sizes only with value 0.
    int want = 8192;
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_RCVBUF, 1, &want, &err), 0u);
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_RCVBUF, 0, &want, &err), 0u);
    l = sizeof v;
    getsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &v, &l);
    EXPECT_GE(v, 8192);
    // IPv6 only on an IPv4 socket fails with the system's error.
    memset(&err, 0, sizeof err);
    EXPECT_EQ(ops->Ctrl(tp, c, WXNET_TPCTL_V6ONLY, 0, nullptr, &err), 2u);
    EXPECT_NE(err.ose, 0u);
    ops->Clos(tp, c, 0, &err);
    close(peer);
    DelCon(c);
}

// The socket set-up calls on a bare descriptor, which the administration
// server makes too: each failure answers the errno of its call.
TEST(SockSetUp, FailuresAnswerTheSystemsReason)
{
    EXPECT_EQ(swxnetSockNonBlocking(-1, 1), EBADF);
    EXPECT_EQ(swxnetSockSetInt(-1, SOL_SOCKET, SO_REUSEADDR, 1), EBADF);
    EXPECT_EQ(swxnetSockLinger(-1, 0, 0), EBADF);
    errno = 0;
    EXPECT_EQ(swxnetSockAccept(-1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(swxnetSockOpen(-1, SOCK_STREAM, 0), -1);
    EXPECT_NE(errno, 0);
    // A socket that is not listening has nothing to accept.
    const int s = swxnetSockOpen(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(swxnetSockAccept(s), -1);
    EXPECT_EQ(errno, EINVAL);
    // An option the socket does not have.
    EXPECT_EQ(swxnetSockSetInt(s, SOL_SOCKET, -12345, 1), ENOPROTOOPT);
    // The mode set twice and cleared twice stays as asked.
    for (int on : {1, 1, 0, 0}) {
        EXPECT_EQ(swxnetSockNonBlocking(s, on), 0);
        EXPECT_EQ((fcntl(s, F_GETFL) & O_NONBLOCK) != 0, on != 0);
    }
    // Not bound: no port; nor has a descriptor that is no socket.
    EXPECT_EQ(swxnetSockLocalPort(s), 0);
    EXPECT_EQ(swxnetSockLocalPort(-1), 0);
    EXPECT_EQ(swxnetSockError(-1), EBADF);
    EXPECT_EQ(swxnetSockError(s), 0);
    close(s);
}

// The port a listener bound to port 0 got, and the error a connect made
// without waiting leaves on its socket.
TEST(SockSetUp, TheBoundPortAndAConnectsPendingError)
{
    NetioInit();
    uint16_t port = 0;
    const int ls = PlainListener(&port);
    ASSERT_GE(ls, 0);
    EXPECT_NE(port, 0);
    EXPECT_EQ(swxnetSockLocalPort(ls), port);
    close(ls);
    const uint16_t closed = ClosedPort();
    const int s = swxnetSockOpen(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(swxnetSockNonBlocking(s, 1), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(closed);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_NE(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    if (errno != EINPROGRESS) {
        // Refused within the call: nothing is left pending.
        EXPECT_EQ(errno, ECONNREFUSED);
        EXPECT_EQ(swxnetSockError(s), 0);
    } else {
        pollfd p = {s, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 60000), 1);
        EXPECT_EQ(swxnetSockError(s), ECONNREFUSED);
        // Asked once, the error is gone.
        EXPECT_EQ(swxnetSockError(s), 0);
    }
    close(s);
}

TEST_F(Tcp, ListenAcceptAndHandOver)
{
    wxnetAddrEntryT e;
    LoopEntry(&e, 0);
    wxnetiConT *l = NewCon();
    wxnetErrT err{};
    ASSERT_EQ(ops->Sock(tp, l, &e, &err), 0u);
    EXPECT_TRUE(fcntl(l->fd, F_GETFD) & FD_CLOEXEC);   // from the socket call on
    ASSERT_EQ(ops->Ctrl(tp, l, WXNET_TPCTL_MODE, 0, nullptr, &err), 0u);
    ASSERT_EQ(ops->Lstn(tp, l, &e, 16, &err), 0u);
    EXPECT_TRUE(l->tpFlags & 8u);
    EXPECT_EQ(l->pendingFd, -1);
    const uint16_t port = SockPort(l->fd);
    // Nothing pending.
    EXPECT_EQ(ops->Prap(tp, l, &err), WXNET_WOULD_BLOCK);
    int cl = PlainConnect(port);
    ASSERT_GE(cl, 0);
    ASSERT_TRUE(WaitFor([&] { return ops->Prap(tp, l, &err) == 0; }));
    EXPECT_GE(l->pendingFd, 0);
    const int held = l->pendingFd;
    EXPECT_EQ(ops->Prap(tp, l, &err), 0u);   // already one held
    EXPECT_EQ(l->pendingFd, held);
    wxnetiConT *n = NewCon();
    n->fd = 12345;   // stale values are reset
    ASSERT_EQ(ops->Drap(tp, l, n, &err), 0u);
    EXPECT_EQ(n->fd, held);
    EXPECT_EQ(l->pendingFd, -1);
    EXPECT_EQ(n->tpFlags, l->tpFlags);
    EXPECT_TRUE(fcntl(n->fd, F_GETFL) & O_NONBLOCK);   // the mode is passed on
    EXPECT_TRUE(fcntl(n->fd, F_GETFD) & FD_CLOEXEC);   // from the accept on
    // Drap with none pending accepts one itself.
    int cl2 = PlainConnect(port);
    wxnetiConT *n2 = NewCon();
    ASSERT_TRUE(WaitFor([&] { return ops->Drap(tp, l, n2, &err) == 0; }));
    EXPECT_GE(n2->fd, 0);
    // Data passes both ways.
    uint32_t sent = 0;
    EXPECT_EQ(ops->Send(tp, n, "hello", 5, nullptr, &sent, &err), 0u);
    EXPECT_EQ(sent, 5u);
    char buf[8];
    EXPECT_EQ(recv(cl, buf, sizeof buf, 0), 5);
    // A listener holding a pending socket closes it with its own.
    int cl3 = PlainConnect(port);
    ASSERT_TRUE(WaitFor([&] { return ops->Prap(tp, l, &err) == 0; }));
    const int before = CountFds();
    EXPECT_EQ(ops->Clos(tp, l, 0, &err), 0u);
    EXPECT_EQ(CountFds(), before - 2);
    EXPECT_EQ(l->pendingFd, -1);
    ops->Clos(tp, n, 0, &err);
    ops->Clos(tp, n2, 0, &err);
    close(cl);
    close(cl2);
    close(cl3);
    DelCon(l);
    DelCon(n);
    DelCon(n2);
}

}  // namespace
