// Detach against real loopback connections: the descriptor leaves the layer
// open and usable, the record goes back to its pool with its counts, the
// requests still queued are answered once, nothing is heard of the
// connection afterwards, and the refusals leave the connection as it was.
#include "netreq_env.h"

namespace {

uint32_t OpenCons(wxnetUserT *user, uint32_t *incon, uint32_t *outcon)
{
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    const uint32_t n = user->openCons.count;
    *incon = user->incon;
    *outcon = user->outcon;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    return n;
}

void SeenTimerCb(wxnetiConT *, void *data) { static_cast<Seen *>(data)->Add("timer"); }

struct Accepted {
    std::mutex m;
    std::vector<wxnetiConT *> cons;
    wxnetiConT *First()
    {
        std::lock_guard<std::mutex> g(m);
        return cons.empty() ? nullptr : cons[0];
    }
};
void KeepCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Accepted *a = static_cast<Accepted *>(data);
    std::lock_guard<std::mutex> g(a->m);
    a->cons.push_back(con);
}

// Both ends still talk over the descriptor: one way, then the other.
void ExpectUsable(int fd, int peer)
{
    ASSERT_EQ(send(fd, "ping", 4, MSG_NOSIGNAL), 4);
    char buf[8] = {};
    ASSERT_EQ(ReadSome(peer, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(send(peer, "pong", 4, MSG_NOSIGNAL), 4);
    memset(buf, 0, sizeof buf);
    ASSERT_EQ(ReadSome(fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
}

class Detach : public NetReqTest {};

// An outbound connection with a receive queued and its user timer armed:
// the receive is answered with the abort status, the timer never fires,
// and the peer's later data and close reach only the descriptor.
TEST_F(Detach, OutboundConnectionLeavesTheLayerWithItsSocketOpen)
{
    StartUser();
    PeerListener peer;
    int peerFd = -1;
    wxnetiConT *con = Connect(peer, &peerFd);
    ASSERT_NE(con, nullptr);
    uint32_t incon = 0, outcon = 0;
    EXPECT_EQ(OpenCons(user, &incon, &outcon), 1u);
    EXPECT_EQ(outcon, 1u);
    const int fdsBefore = OpenFdCount();

    Seen seen;
    static char rbuf[64];
    void *b = rbuf;
    wxnetErrT err;
    ASSERT_EQ(wxnetRecv(con, &b, sizeof rbuf, 0, SeenRecvCb, &seen, nullptr, &err), 1u);
    wxnetTimerSet(con, SeenTimerCb, &seen, 300);

    const int32_t fd = wxnetblkDetach(con, &err);
    ASSERT_GE(fd, 0) << err.pri;
    EXPECT_EQ(err.pri, 0u);
    EXPECT_EQ(seen.All(), std::vector<std::string>{"recv 2824 0"});
    // The callback comes just before the record goes back to its pool.
    EXPECT_TRUE(WaitFor([&] { return (con->flags.load() & WXNET_CF_RELEASED) != 0; }));
    EXPECT_EQ(OpenCons(user, &incon, &outcon), 0u);
    EXPECT_EQ(outcon, 0u);
    // The descriptor is the caller's now: no descriptor was closed or made.
    EXPECT_EQ(OpenFdCount(), fdsBefore);

    ExpectUsable(fd, peerFd);
    // Past the timer's time, with the peer closing: no callback of the
    // connection runs any more.
    close(peerFd);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(seen.Count(), 1u);
    char c;
    EXPECT_EQ(ReadSome(fd, &c, 1), 0);
    close(fd);
    // Closed: the peer's socket and the detached one, nothing else left.
    EXPECT_EQ(OpenFdCount(), fdsBefore - 2);
}

// An accepted connection: its admission counts are given back, so that the
// listener's only admission slot takes the next client, and the detached
// descriptor still talks to its client.
TEST_F(Detach, AcceptedConnectionGivesBackItsAdmission)
{
    StartUser(1);
    TestAddrList &list = List({0});
    Accepted acc;
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 1, 0, 0, 16, 0, 0, 1, KeepCb, &acc, nullptr, &lead, &err), 0u);
    const uint16_t port = LocalPort(lead->fd);
    const int client = ConnectTo(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitFor([&] { return acc.First() != nullptr; }));
    wxnetiConT *con = acc.First();
    EXPECT_EQ(lead->anscon, 1u);

    const int32_t fd = wxnetblkDetach(con, &err);
    ASSERT_GE(fd, 0) << err.pri;
    uint32_t incon = 9, outcon = 9;
    EXPECT_EQ(OpenCons(user, &incon, &outcon), 0u);
    EXPECT_EQ(incon, 0u);
    EXPECT_EQ(lead->anscon, 0u);
    ExpectUsable(fd, client);

    // The freed slot admits the next client.
    const int second = ConnectTo(port);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(acc.m);
        return acc.cons.size() == 2;
    }));
    close(fd);
    close(client);
    close(second);
    wxnetblkClose(lead, 1);
}

// Refusals: a listener, and a connection whose close was asked for; the
// connection then closes as asked, once.
TEST_F(Detach, RefusedForListenersAndClosingConnections)
{
    StartUser();
    TestAddrList &list = List({0});
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 0, 0, 0, 16, 0, 0, 1, KeepCb, nullptr, nullptr, &lead, &err), 0u);
    EXPECT_EQ(wxnetblkDetach(lead, &err), -1);
    EXPECT_EQ(err.pri, WXNET_FAILURE);
    EXPECT_EQ(err.cmd, WXNET_CMD_CLOSE);
    EXPECT_FALSE(lead->flags.load() & WXNET_CF_RELEASED);
    wxnetblkClose(lead, 1);

    PeerListener peer;
    int peerFd = -1;
    wxnetiConT *con = Connect(peer, &peerFd);
    Seen seen;
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    EXPECT_EQ(wxnetblkDetach(con, &err), -1);
    EXPECT_EQ(err.pri, WXNET_FAILURE);
    // The close goes on: the peer sees the end of the stream.
    char c;
    EXPECT_EQ(ReadSome(peerFd, &c, 1), 0);
    close(peerFd);
    EXPECT_TRUE(WaitFor([&] { return seen.Count("close") == 1; }));
}

// Sends and receives asked for after a detach are refused; a close is a
// no-op.  (The record is not reused in between: nothing else connects.)
TEST_F(Detach, RequestsAfterADetachAreRefused)
{
    StartUser();
    PeerListener peer;
    int peerFd = -1;
    wxnetiConT *con = Connect(peer, &peerFd);
    Seen seen;
    std::atomic<int32_t> got{-2};
    struct Box { std::atomic<int32_t> *fd; };
    Box box{&got};
    wxnetErrT err;
    ASSERT_EQ(wxnetDetach(con, [](wxnetiConT *, int32_t fd, wxnetErrT *, void *d) {
                  static_cast<Box *>(d)->fd->store(fd);
              }, &box, &err), 1u);
    uint32_t sent = 0;
    EXPECT_NE(wxnetSend(con, "x", 1, 0, SeenSendCb, &seen, &sent, &err), 1u);
    EXPECT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 0u);
    ASSERT_TRUE(WaitFor([&] { return got.load() != -2; }));
    ASSERT_GE(got.load(), 0);
    EXPECT_EQ(seen.Count(), 0u);
    ExpectUsable(got.load(), peerFd);
    close(got.load());
    close(peerFd);
}

}  // namespace
