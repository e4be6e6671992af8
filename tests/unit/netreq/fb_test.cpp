// The fiber-blocking calls with a real fiber driven by the test thread (in
// the role of the MainService thread), a real NetUser thread and plain
// peer sockets on loopback: the direct path and what it leaves to the
// thread, receives, connects, closes and resolution, refused requests, the
// abort of a waiting frame, and fibers torn down while their completion is
// still outstanding.
#include "netreq_env.h"

#include <atomic>
#include <numeric>

namespace {

// One fiber making one call.  Step 0 makes the call; the step after it
// (right away, or once the wait frame has ended) marks the case finished.
struct FbCase {
    Fiber f{};
    std::function<uint32_t(FbCase *)> call;
    uint32_t rc = 0xffffffffu;
    int blockedAfterCall = -1;
    int framePushed = -1;
    // The count as the call step left it, for the sends whose direct part
    // the test checks (other completions may write it at once).
    int readCountAtCall = 0;
    uint32_t countAtCall = 0;
    uint64_t opsTakenByCall = 0;
    std::atomic<int> finished{0};
    std::atomic<int> freed{0};
    int deleteOnFree = 0;
    // The call's outputs live here, so that a torn-down fiber takes them
    // with it.
    uint32_t count = 0;
    wxnetErrT err{};
    wxnetiConT *con = nullptr;
    void *buf = nullptr;
};

// The NetUser threads' spare requests are free ones.
uint64_t OpsInUse()
{
    uint32_t nFree = 0, nTotal = 0;
    wxnetiOpCounts(&nFree, &nTotal);
    return nTotal - nFree;
}

int32_t FbState(int32_t state, void **ppArg)
{
    FbCase *c = static_cast<FbCase *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state == 0) {
        AsyncFunc *own = c->f.pTop;
        const uint64_t before = OpsInUse();
        c->rc = c->call(c);
        c->opsTakenByCall = OpsInUse() - before;
        c->blockedAfterCall = c->f.bBlocked.load();
        c->framePushed = c->f.pTop != own;
        if (c->readCountAtCall) c->countAtCall = c->count;
        return 1;
    }
    c->finished.store(1);
    return ASYNC_STATE_DONE;
}

void FbFree(Fiber *f)
{
    FbCase *c = static_cast<FbCase *>(f->pContext);
    if (c->deleteOnFree) {
        delete c;
        return;
    }
    c->freed.store(1);
}

FbCase *Start(std::function<uint32_t(FbCase *)> call, int deleteOnFree = 0)
{
    FbCase *c = new FbCase;
    c->call = std::move(call);
    c->deleteOnFree = deleteOnFree;
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, FbState, &c->f, c, FbFree, c);
    return c;
}

int FiberCountOf()
{
    int n = 0;
    for (Fiber *p = ptiFibers.load(); p; p = p->pNext) ++n;
    return n;
}

// Runs the scheduler on this thread until cond holds, at most ms.
bool Drive(const std::function<bool()> &cond, int ms = 5000)
{
    return WaitFor(
        [&] {
            Async_KeepGoing(nullptr);
            return cond();
        },
        ms);
}

// Runs the fiber's first step (the call) only.
void RunCall(FbCase *c) { ASSERT_TRUE(Drive([&] { return c->blockedAfterCall != -1; }, 2000)); }

std::vector<char> Pattern(size_t n, unsigned seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 131u + seed) & 0xff);
    return v;
}

// Reads exactly n bytes on a helper thread.
struct PeerReader {
    std::vector<char> got;
    std::thread t;
    PeerReader(int fd, size_t n, int delayMs)
    {
        t = std::thread([this, fd, n, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::vector<char> b(65536);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (got.size() < n && std::chrono::steady_clock::now() < end) {
                const long r = ReadSome(fd, b.data(), b.size(), 200);
                if (r > 0) got.insert(got.end(), b.begin(), b.begin() + r);
                else if (r == 0 || r < -1) break;
            }
        });
    }
    void Join() { t.join(); }
};

class Fb : public NetReqTest {
protected:
    std::vector<FbCase *> cases;
    void TearDown() override
    {
        NetReqTest::TearDown();
        for (FbCase *c : cases) delete c;
    }
    FbCase *Keep(FbCase *c)
    {
        cases.push_back(c);
        return c;
    }
    void SmallSendBuffer(wxnetiConT *con)
    {
        int sz = 4096;
        ASSERT_EQ(setsockopt(con->fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz), 0);
    }
};

TEST_F(Fb, SmallSendGoesDirectlyAndQueuesNothing)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    FbCase *c = Keep(Start([con](FbCase *c) { return wxnetfbSend(con, "hello world", 11, 5, &c->count, &c->err); }));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 0u);
    EXPECT_EQ(c->count, 11u);
    EXPECT_EQ(c->err.pri, 0u);
    EXPECT_EQ(c->blockedAfterCall, 0);
    EXPECT_EQ(c->framePushed, 0);
    EXPECT_EQ(c->opsTakenByCall, 0u);
    char b[32];
    EXPECT_EQ(ReadSome(pfd, b, sizeof b), 11);
    EXPECT_EQ(std::string(b, 11), "hello world");
    close(pfd);
}

// The direct send takes what the socket can hold; the rest goes to the
// thread, which continues from where the direct send stopped.
TEST_F(Fb, LargeSendIsSplitAndCountsTheWhole)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    SmallSendBuffer(con);
    const std::vector<char> data = Pattern(1u << 20, 7);
    FbCase *c = Keep(Start([&](FbCase *c) {
        return wxnetfbSend(con, data.data(), static_cast<uint32_t>(data.size()), 10, &c->count, &c->err);
    }));
    c->readCountAtCall = 1;
    RunCall(c);
    EXPECT_EQ(c->rc, 1u);
    EXPECT_EQ(c->blockedAfterCall, 1);
    EXPECT_EQ(c->framePushed, 1);
    EXPECT_GT(c->countAtCall, 0u);
    EXPECT_LT(c->countAtCall, data.size());
    // What the call step read of the outputs is ordered before the
    // completion that the reader lets come.
    (void)OnNet(con, [] { return 0; });
    PeerReader r(pfd, data.size(), 100);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }, 10000));
    r.Join();
    EXPECT_EQ(c->count, data.size());
    EXPECT_EQ(c->err.pri, 0u);
    EXPECT_TRUE(r.got == data) << r.got.size();
    close(pfd);
}

// A gather send whose direct part ends inside an element: the caller's
// vector is left advanced to that point and the thread sends the rest.
TEST_F(Fb, VectorSendContinuesInsideAnElement)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    SmallSendBuffer(con);
    std::vector<std::vector<char>> parts{Pattern(256u << 10, 1), Pattern(256u << 10, 2), Pattern(256u << 10, 3)};
    iovec iov[3];
    std::vector<char> whole;
    for (int i = 0; i < 3; ++i) {
        iov[i].iov_base = parts[i].data();
        iov[i].iov_len = parts[i].size();
        whole.insert(whole.end(), parts[i].begin(), parts[i].end());
    }
    const uint32_t total = static_cast<uint32_t>(whole.size());
    FbCase *c = Keep(Start([&](FbCase *c) { return wxnetfbSendv(con, iov, 3, total, 10, &c->count, &c->err); }));
    c->readCountAtCall = 1;
    RunCall(c);
    ASSERT_EQ(c->rc, 1u);
    const uint32_t n = c->countAtCall;
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, 256u << 10);   // the first element's middle with this buffer
    // At least the direct part is off the front of the first element (the
    // thread goes on advancing the same vector: it is read there).
    const iovec first = OnNet(con, [&] { return iov[0]; });
    const char *at = static_cast<const char *>(first.iov_base);
    EXPECT_GE(at, parts[0].data() + n);
    EXPECT_EQ(at + first.iov_len, parts[0].data() + parts[0].size());
    PeerReader r(pfd, whole.size(), 100);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }, 10000));
    r.Join();
    EXPECT_EQ(c->count, total);
    EXPECT_TRUE(r.got == whole) << r.got.size();
    close(pfd);
}

TEST_F(Fb, ReceiveDirectOrThroughTheThread)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    char b[64];
    auto recv = [&](FbCase *c) {
        c->buf = b;
        return wxnetfbRecv(con, &c->buf, sizeof b, 5, &c->count, &c->err);
    };
    // Nothing there yet: the would-block goes to the thread with the same
    // buffer, and the fiber wakes with the data.
    FbCase *c = Keep(Start(recv));
    RunCall(c);
    EXPECT_EQ(c->rc, 1u);
    EXPECT_EQ(c->blockedAfterCall, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c->finished.load(), 0);
    ASSERT_EQ(send(pfd, "abc", 3, 0), 3);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->count, 3u);
    EXPECT_EQ(c->err.pri, 0u);
    EXPECT_EQ(std::string(b, 3), "abc");
    // Data already waiting: done at once.
    ASSERT_EQ(send(pfd, "defg", 4, 0), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c = Keep(Start(recv));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 0u);
    EXPECT_EQ(c->count, 4u);
    EXPECT_EQ(c->framePushed, 0);
    // The peer has closed: 2819 in the result and the record.
    close(pfd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c = Keep(Start(recv));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 2819u);
    EXPECT_EQ(c->err.pri, 2819u);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(c->framePushed, 0);
}

// What a look at received bytes saw, and where it ran.
struct LookSeen {
    std::atomic<int> calls{0};
    std::thread::id on{};
    std::string bytes{};
    int fiberBlocked = -1;
    Fiber *fiber = nullptr;
};

uint32_t LookAt(void *arg, wxnetfbOp *, char *buf, uint32_t *bytes)
{
    LookSeen *s = static_cast<LookSeen *>(arg);
    s->on = std::this_thread::get_id();
    s->bytes.assign(buf, *bytes);
    s->fiberBlocked = s->fiber ? s->fiber->bBlocked.load() : -1;
    s->calls.fetch_add(1);
    return WXNET_LOOK_PASS;
}

// The look runs on the NetUser thread before the fiber wakes, on the bytes
// the fiber then gets; bytes already waiting still go through the thread
// (never read directly), and a receive that ends without bytes is not
// looked at.
TEST_F(Fb, ALookAtReceivedBytesRunsOnTheNetUserThreadBeforeTheFiberWakes)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    char b[64];
    LookSeen seen;
    auto recv = [&](FbCase *c) {
        seen.fiber = &c->f;
        return wxnetfbRecvLook(con, b, sizeof b, 5, &c->count, &c->err, LookAt, &seen);
    };
    struct Step {
        const char *name;
        bool before;   // the bytes are there before the call
        const char *bytes;
    } steps[] = {{"sent while waiting", false, "GET / HTTP/1.1\r\n\r\n"}, {"waiting already", true, "abc"}};
    for (const Step &st : steps) {
        const int callsBefore = seen.calls.load();
        if (st.before) {
            ASSERT_EQ(send(pfd, st.bytes, strlen(st.bytes), 0), static_cast<ssize_t>(strlen(st.bytes)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FbCase *c = Keep(Start(recv));
        RunCall(c);
        EXPECT_EQ(c->rc, 1u) << st.name;
        EXPECT_EQ(c->blockedAfterCall, 1) << st.name;
        if (!st.before) {
            ASSERT_EQ(send(pfd, st.bytes, strlen(st.bytes), 0), static_cast<ssize_t>(strlen(st.bytes)));
        }
        ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; })) << st.name;
        EXPECT_EQ(seen.calls.load(), callsBefore + 1) << st.name;
        EXPECT_NE(seen.on, std::this_thread::get_id()) << st.name;
        EXPECT_EQ(seen.fiberBlocked, 1) << st.name;
        EXPECT_EQ(seen.bytes, st.bytes) << st.name;
        EXPECT_EQ(std::string(b, c->count), st.bytes) << st.name;
        EXPECT_EQ(c->err.pri, 0u) << st.name;
    }
    // The peer closes: the fiber gets the close, the look nothing.
    const int callsBefore = seen.calls.load();
    FbCase *c = Keep(Start(recv));
    RunCall(c);
    close(pfd);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_NE(c->err.pri, 0u);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(seen.calls.load(), callsBefore);
}

// A peer's reset aborts the connection on its NetUser thread while the
// fiber still owns it and reads it directly.  The socket's number must not
// be free for the next socket until the owner closes: else the fiber's
// next direct read takes a stranger's bytes.
TEST_F(Fb, AResetConnectionKeepsItsNumberUntilItsOwnerCloses)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    char b[64];
    auto rd = [&](FbCase *c) {
        c->buf = b;
        return wxnetfbRecv(con, &c->buf, sizeof b, 5, &c->count, &c->err);
    };
    // One receive through the thread, so that the socket is watched.
    FbCase *c = Keep(Start(rd));
    RunCall(c);
    ASSERT_EQ(c->rc, 1u);
    ASSERT_EQ(send(pfd, "a", 1, 0), 1);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    const int number = con->fd;
    struct linger lg{1, 0};
    ASSERT_EQ(setsockopt(pfd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
    close(pfd);
    ASSERT_TRUE(WaitFor([&] { return OnNet(con, [con] { return con->flags.load(); }) & WXNET_CF_ABORTING; }));
    // The lowest free numbers go to a new pair; the aborted one is not among them.
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    EXPECT_NE(sp[0], number);
    EXPECT_NE(sp[1], number);
    ASSERT_EQ(send(sp[1], "stolen", 6, 0), 6);
    c = Keep(Start(rd));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_NE(c->rc, 0u);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(recv(sp[0], b, sizeof b, MSG_DONTWAIT), 6);   // nothing taken from the stranger
    close(sp[0]);
    close(sp[1]);
    EXPECT_NE(fcntl(number, F_GETFD), -1);   // still held
    FbCase *cl = Keep(Start([con](FbCase *c) { return wxnetfbClose(con, 1, &c->err); }));
    ASSERT_TRUE(Drive([&] { return cl->finished.load() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return fcntl(number, F_GETFD) == -1; }));   // and free once closed
}

TEST_F(Fb, ConnectResumesWithTheConnection)
{
    StartUser();
    PeerListener peer;
    TestAddrList *list = lists.emplace_back(std::make_unique<TestAddrList>(std::vector<uint16_t>{peer.port})).get();
    FbCase *c = Keep(Start([&](FbCase *c) {
        return wxnetfbConnect(user, &list->list, nullptr, 5, 1, 0, 1, 2, &c->con, &c->err);
    }));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 1u);
    EXPECT_EQ(c->framePushed, 1);
    ASSERT_NE(c->con, nullptr);
    EXPECT_EQ(c->err.pri, 0u);
    EXPECT_TRUE(c->con->flags.load() & WXNET_CF_SENDOK);
    const int pfd = peer.Accept();
    EXPECT_GE(pfd, 0);
    wxnetblkClose(c->con, 0);
    if (pfd >= 0) close(pfd);
}

// A connection closed by its owner while a fiber's connect on it is still
// under way: the connect is answered with 2824 and the fiber goes on.
TEST_F(Fb, CloseDuringAPendingConnectWakesTheFiber)
{
    StartUser();
    FullListener full;
    TestAddrList *list = lists.emplace_back(std::make_unique<TestAddrList>(std::vector<uint16_t>{full.port})).get();
    FbCase *c = Keep(Start([&](FbCase *c) {
        return wxnetfbConnect(user, &list->list, nullptr, 0, 1, 0, 1, 2, &c->con, &c->err);
    }));
    RunCall(c);
    ASSERT_EQ(c->rc, 1u);
    ASSERT_NE(c->con, nullptr);
    if (Drive([&] { return c->finished.load() == 1; }, 150)) GTEST_SKIP() << "the loopback stack answered the handshake";
    Seen seen;
    wxnetErrT err;
    ASSERT_EQ(wxnetClose(c->con, 1, SeenCloseCb, &seen, &err), 1u);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }, 2000));
    EXPECT_EQ(c->err.pri, 2824u);
    EXPECT_EQ(c->err.cmd, WXNET_CMD_ABORT);
    EXPECT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
}

// A refused request: its code at once, the fiber not blocked, no frame.
TEST_F(Fb, RefusedRequestsAnswerAtOnce)
{
    StartUser(64, 10000);
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    // A gather send whose total is not its vector's is refused at once,
    // before anything goes out (the peer sees only the end of the stream).
    char v0[8] = {}, v1[8] = {};
    iovec iov[2] = {{v0, sizeof v0}, {v1, sizeof v1}};
    for (uint32_t total : {15u, 17u}) {
        FbCase *c =
            Keep(Start([&, total](FbCase *c) { return wxnetfbSendv(con, iov, 2, total, 5, &c->count, &c->err); }));
        ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
        EXPECT_EQ(c->rc, 2u) << total;
        EXPECT_EQ(c->err.cmd, WXNET_CMD_SEND);
        EXPECT_EQ(c->err.pri, 2u);
        EXPECT_EQ(c->count, 0u);
        EXPECT_EQ(c->framePushed, 0);
    }
    Seen seen;
    wxnetErrT err;
    ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
    char b[4];
    ASSERT_EQ(ReadSome(pfd, b, sizeof b), 0);
    FbCase *c = Keep(Start([con](FbCase *c) { return wxnetfbSend(con, "late", 4, 5, &c->count, &c->err); }));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 2u);
    EXPECT_NE(c->err.pri, 0u);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(c->blockedAfterCall, 0);
    EXPECT_EQ(c->framePushed, 0);
    // A close of a connection already closing ends at once as well.
    c = Keep(Start([con](FbCase *c) { return wxnetfbClose(con, 1, &c->err); }));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 0u);
    EXPECT_EQ(c->framePushed, 0);
    close(pfd);
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
}

TEST_F(Fb, CloseWaitsForThePeer)
{
    StartUser(64, 10000);
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    FbCase *c = Keep(Start([con](FbCase *c) { return wxnetfbClose(con, 1, &c->err); }));
    RunCall(c);
    EXPECT_EQ(c->rc, 1u);
    char b[4];
    EXPECT_EQ(ReadSome(pfd, b, sizeof b), 0);
    EXPECT_FALSE(Drive([&] { return c->finished.load() == 1; }, 100));
    close(pfd);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->err.pri, 0u);
}

TEST_F(Fb, ResolutionWaitsForTheNetUtilThread)
{
    StartUser();
    wxnetAddrListT *list = nullptr;
    FbCase *c = Keep(Start([&](FbCase *c) { return wxnetfbResolve("127.0.0.1", "8080", 4, 2, &list, &c->count, &c->err); }));
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->rc, 1u);
    EXPECT_EQ(c->err.pri, 0u);
    EXPECT_EQ(c->count, 1u);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->first, nullptr);
    EXPECT_STREQ(list->first->text, "127.0.0.1");
}

// The wait frame asked to abort queues one abort request, stays in the
// abort state while it runs, and ends once the abort completion came; the
// pending receive is answered with 2824 meanwhile.
TEST_F(Fb, AbortOfAWaitingFrameQueuesOneAbort)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    char b[16];
    FbCase *c = Keep(Start([&](FbCase *c) {
        c->buf = b;
        return wxnetfbRecv(con, &c->buf, sizeof b, 0, &c->count, &c->err);
    }));
    RunCall(c);
    ASSERT_EQ(c->rc, 1u);
    AsyncFunc *wait = c->f.pTop;
    ASSERT_EQ(wait->pfnState, wxnetfbStmc);
    wxnetfbOp *op = static_cast<wxnetfbOp *>(wait->pArg);
    // The NetUser thread is held inside a callback of a second connection,
    // so that the abort cannot run before the second call below.
    int pfd2 = -1;
    wxnetiConT *con2 = Connect(peer, &pfd2);
    std::atomic<int> entered{0}, gate{0};
    struct Hold {
        std::atomic<int> *entered, *gate;
    } hold{&entered, &gate};
    char b2[4];
    void *p2 = b2;
    uint32_t n2 = 0;
    wxnetErrT e2;
    ASSERT_EQ(wxnetRecv(
                  con2, &p2, sizeof b2, 0,
                  [](wxnetiConT *, uint32_t, wxnetErrT *, void *d) {
                      Hold *h = static_cast<Hold *>(d);
                      h->entered->store(1);
                      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                      while (!h->gate->load() && std::chrono::steady_clock::now() < end)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  &hold, &n2, &e2),
              1u);
    ASSERT_EQ(send(pfd2, "h", 1, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return entered.load() == 1; }));
    EXPECT_EQ(wxnetfbStmc(ASYNC_STATE_ABORT, &wait->pArg), ASYNC_STATE_ABORT);
    EXPECT_EQ(op->abort.load(), 1);
    // A second abort call does not ask again: asking again would be
    // refused and would end the frame at once.
    EXPECT_EQ(wxnetfbStmc(ASYNC_STATE_ABORT, &wait->pArg), ASYNC_STATE_ABORT);
    EXPECT_EQ(op->aborted.load(), 0);
    gate.store(1);
    ASSERT_TRUE(WaitFor([&] { return op->aborted.load() == 1; }));
    EXPECT_EQ(c->err.pri, 2824u);
    EXPECT_EQ(c->err.cmd, WXNET_CMD_ABORT);
    EXPECT_EQ(wxnetfbStmc(ASYNC_STATE_ABORT, &wait->pArg), ASYNC_STATE_DONE);
    EXPECT_EQ(c->f.bBlocked.load(), 0);
    // The frame's next ordinary call ends it; the fiber goes on.
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return TcpState(pfd) == TCP_CLOSE; }));
    close(pfd);
    wxnetblkClose(con2, 0);
    close(pfd2);
}

// A fiber run while its operation is still pending (woken for another
// reason) is blocked again by the wait frame.
TEST_F(Fb, EarlyWakeBlocksAgain)
{
    StartUser();
    PeerListener peer;
    int pfd = -1;
    wxnetiConT *con = Connect(peer, &pfd);
    char b[16];
    FbCase *c = Keep(Start([&](FbCase *c) {
        c->buf = b;
        return wxnetfbRecv(con, &c->buf, sizeof b, 0, &c->count, &c->err);
    }));
    RunCall(c);
    ASSERT_EQ(c->rc, 1u);
    Async_Wake(&c->f);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(c->f.bBlocked.load(), 1);
    EXPECT_EQ(c->f.pTop->nState, 1);
    EXPECT_EQ(c->finished.load(), 0);
    ASSERT_EQ(send(pfd, "q", 1, 0), 1);
    ASSERT_TRUE(Drive([&] { return c->finished.load() == 1; }));
    EXPECT_EQ(c->count, 1u);
    close(pfd);
}

// Fibers torn down while their receive is outstanding: the fiber record
// and the call's outputs are gone before the completions arrive (the
// sanitizer build catches any late write).  The wait frame has not run
// yet, or has run and waits; the connection is aborted, or, when it is
// already closing, the close goes on to the peer's close.
TEST_F(Fb, TornDownFiberOutlivedByItsCompletion)
{
    StartUser(64, 10000);
    PeerListener peer;
    for (int variant = 0; variant < 3; ++variant) {
        const int closing = variant == 2;
        const int frameRan = variant == 1;
        int pfd = -1;
        wxnetiConT *con = Connect(peer, &pfd);
        static char b[16];
        FbCase *c = Start(
            [con](FbCase *c) {
                c->buf = b;
                return wxnetfbRecv(con, &c->buf, sizeof b, 0, &c->count, &c->err);
            },
            1);
        RunCall(c);
        ASSERT_EQ(c->rc, 1u);
        if (frameRan) {
            Async_Wake(&c->f);
            Async_KeepGoing(nullptr);
            ASSERT_EQ(c->f.pTop->nState, 1);
        }
        Seen seen;
        wxnetErrT err;
        if (closing) {
            ASSERT_EQ(wxnetClose(con, 1, SeenCloseCb, &seen, &err), 1u);
        }
        const uint32_t id = con->conId;
        Async_TerminateFiber(&c->f);   // c is freed here
        EXPECT_EQ(FiberCountOf(), 0);
        if (closing) {
            char x[4];
            EXPECT_EQ(ReadSome(pfd, x, sizeof x), 0);
            close(pfd);
            ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return TcpState(pfd) == TCP_CLOSE; }));
            close(pfd);
        }
        ASSERT_TRUE(WaitFor([&] { return (con->flags.load() & WXNET_CF_RELEASED) || con->conId != id; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace
