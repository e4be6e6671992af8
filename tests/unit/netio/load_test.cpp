// A load from a second process: a few thousand connections, a few hundred
// at a time, against an echo server on a NetUser thread, after which no
// descriptor, connection, request or network memory may be left over (the
// sanitizer's leak check covers the rest at exit).
//
// The client is this same program started again with NETIO_LOAD_PORT set:
// it then runs the client before any test and exits.
#include "netio_user.h"
#include "proc.h"

#include <climits>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kLoadConns = 3000;
constexpr int kLoadConcurrent = 300;
constexpr uint32_t kMsgLen = 64;
constexpr int kClientSeconds = 45;

void LoadMessage(int idx, char *out)
{
    for (uint32_t i = 0; i < kMsgLen; ++i) out[i] = static_cast<char>('A' + (idx * 7 + static_cast<int>(i)) % 58);
}

// One client connection: 1 connecting, 2 sent and reading the echo.
struct ClientSlot {
    int fd;
    int state;
    int idx;
    uint32_t got;
    char buf[kMsgLen];
};

// Every seventh connection resets its side right after sending, so that
// the server also sees resets in the middle of its echo.  The rest check
// the echo and close gracefully.  Exit code 0 when every connection went
// as it should.
int LoadClient(uint16_t port)
{
    signal(SIGPIPE, SIG_IGN);
    static ClientSlot slots[kLoadConcurrent];
    static pollfd pfds[kLoadConcurrent];
    for (auto &s : slots) s.fd = -1;
    int started = 0, done = 0, failed = 0;
    const time_t deadline = time(nullptr) + kClientSeconds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (done + failed < kLoadConns && time(nullptr) < deadline) {
        int n = 0;
        for (auto &s : slots) {
            if (s.fd < 0 && started < kLoadConns) {
                s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (s.fd < 0) {
                    ++failed;
                    ++started;
                    continue;
                }
                s.idx = started++;
                s.got = 0;
                s.state = 1;
                if (connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
                    close(s.fd);
                    s.fd = -1;
                    ++failed;
                    continue;
                }
            }
            if (s.fd >= 0) pfds[n++] = {s.fd, static_cast<short>(s.state == 1 ? POLLOUT : POLLIN), 0};
        }
        if (n == 0) break;
        if (poll(pfds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) return 2;
        for (int i = 0; i < n; ++i) {
            if (!pfds[i].revents) continue;
            ClientSlot *s = nullptr;
            for (auto &c : slots)
                if (c.fd == pfds[i].fd) s = &c;
            if (!s) continue;
            int ok = -1;   // -1 going on, 0 failed, 1 done
            if (s->state == 1) {
                int e = 0;
                socklen_t l = sizeof e;
                getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &e, &l);
                char msg[kMsgLen];
                LoadMessage(s->idx, msg);
                if (e != 0 || send(s->fd, msg, kMsgLen, 0) != static_cast<ssize_t>(kMsgLen)) {
                    ok = 0;
                } else if (s->idx % 7 == 3) {
                    struct linger lg{1, 0};
                    setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                    ok = 1;
                } else {
                    s->state = 2;
                }
            } else {
                const ssize_t got = recv(s->fd, s->buf + s->got, kMsgLen - s->got, 0);
                if (got > 0) {
                    s->got += static_cast<uint32_t>(got);
                    if (s->got == kMsgLen) {
                        char msg[kMsgLen];
                        LoadMessage(s->idx, msg);
                        ok = memcmp(msg, s->buf, kMsgLen) == 0 ? 1 : 0;
                    }
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ok = 0;
                }
            }
            if (ok >= 0) {
                close(s->fd);
                s->fd = -1;
                if (ok) ++done;
                else ++failed;
            }
        }
    }
    printf("done=%d failed=%d started=%d\n", done, failed, started);
    fflush(stdout);
    return done == kLoadConns ? 0 : 1;
}

// Runs the client instead of the tests when this program was started as
// the load's second process.
const int g_loadClient = [] {
    const char *p = getenv("NETIO_LOAD_PORT");
    if (!p) return 0;
    _exit(LoadClient(static_cast<uint16_t>(atoi(p))));
}();

// The server: every accepted connection echoes what it receives, one
// request at a time, and is closed once its peer has gone.
struct EchoServer {
    std::atomic<int> accepted{0};
    std::atomic<int> finished{0};
    std::atomic<int> echoed{0};
    std::atomic<int> live{0};
    std::atomic<int> peak{0};
    // Connections accepted by each NetUser thread, and callbacks that ran
    // on another thread than the one owning their connection.
    std::atomic<int> perThread[WXNET_UTG_MAX]{};
    std::atomic<int> offOwner{0};
};
// Counts a callback of con that does not run on its owner thread.
void OnOwner(EchoServer *srv, const wxnetiConT *con)
{
    if (!wxnetiCurUtg || wxnetiCurUtg != con->utg) srv->offOwner.fetch_add(1);
}
struct EchoCon {
    EchoServer *srv;
    char buf[kMsgLen];
};

void EchoDone(wxnetiConT *con, void *data)
{
    EchoCon *e = static_cast<EchoCon *>(data);
    OnOwner(e->srv, con);
    e->srv->finished.fetch_add(1);
    --e->srv->live;
    delete e;
}

void EchoClose(wxnetiConT *con, EchoCon *e)
{
    wxnetErrT err{};
    // 0: a close or abort is under way already, and its callback is not ours.
    if (wxnetClose(con, 1, EchoDone, e, &err) != 1) EchoDone(con, e);
}

void EchoReceived(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data);

void EchoRecvNext(wxnetiConT *con, EchoCon *e)
{
    void *bp = e->buf;
    uint32_t len = 0;
    wxnetErrT err{};
    if (wxnetRecv(con, &bp, kMsgLen, 0, EchoReceived, e, &len, &err) != 1) EchoClose(con, e);
}

void EchoSent(wxnetiConT *con, uint32_t, wxnetErrT *err, void *data)
{
    EchoCon *e = static_cast<EchoCon *>(data);
    OnOwner(e->srv, con);
    if (err->pri != 0) {
        EchoClose(con, e);
        return;
    }
    e->srv->echoed.fetch_add(1);
    EchoRecvNext(con, e);
}

void EchoReceived(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data)
{
    EchoCon *e = static_cast<EchoCon *>(data);
    OnOwner(e->srv, con);
    if (err->pri != 0 || bytes == 0) {
        EchoClose(con, e);
        return;
    }
    uint32_t sent = 0;
    wxnetErrT serr{};
    if (wxnetSend(con, e->buf, bytes, 0, EchoSent, e, &sent, &serr) != 1) EchoClose(con, e);
}

void EchoAccept(wxnetiConT *, wxnetiConT *con, void *data)
{
    EchoServer *srv = static_cast<EchoServer *>(data);
    OnOwner(srv, con);
    if (wxnetiCurUtg) srv->perThread[wxnetiCurUtg->index].fetch_add(1);
    srv->accepted.fetch_add(1);
    if (++srv->live > srv->peak.load()) srv->peak.store(srv->live.load());
    EchoRecvNext(con, new EchoCon{srv, {}});
}

std::string SelfExe()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

// A pool's counts, read under its lock.
struct PoolCounts {
    uint32_t nFree, nTotal;
};
PoolCounts Counts(wxop *pool)
{
    wxtdMutex_WaitForLockF(&pool->mutex, WXMM_COMMENT);
    const PoolCounts c{pool->nFree, pool->nTotal};
    wxtdMutex_UnlockF(&pool->mutex, WXMM_COMMENT);
    return c;
}
// The request pool's, with the NetUser threads' spare requests, which are
// free ones too.
PoolCounts RequestCounts()
{
    PoolCounts c{0, 0};
    wxnetiOpCounts(&c.nFree, &c.nTotal);
    return c;
}

// The loads run with one, two and four NetUser threads.
class UserThreads : public User, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Every thread took connections, and every callback ran on the thread
    // that owns its connection.
    void ExpectSpreadOnOwners(const EchoServer &srv, int atLeast)
    {
        EXPECT_EQ(srv.offOwner.load(), 0);
        for (uint32_t i = 0; i < GetParam(); ++i) EXPECT_GE(srv.perThread[i].load(), atLeast) << "thread " << i;
    }
};
INSTANTIATE_TEST_SUITE_P(Threads, UserThreads, ::testing::Values(1u, 2u, 4u));

TEST_P(UserThreads, LoadFromASecondProcessLeavesNothingBehind)
{
    // Limits above the whole load: a slow server (as under a sanitizer on a
    // busy machine) holds closed connections longer, and none may be shed.
    Register(4096, 64, EventCb, GetParam());
    List list({0});
    EchoServer srv;
    wxnetiConT *lead = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetListen(user, list.l, 0, 0, 0, 1024, 0, 0, 1, EchoAccept, &srv, nullptr, &lead, &err), 0u);
    const uint16_t port = SockPort(lead->sock);
    // One echo from here first, so that pools and caches have grown once.
    {
        int w = PlainConnect(port);
        ASSERT_GE(w, 0);
        char msg[kMsgLen], back[kMsgLen];
        LoadMessage(0, msg);
        ASSERT_EQ(send(w, msg, kMsgLen, 0), static_cast<ssize_t>(kMsgLen));
        ASSERT_EQ(recv(w, back, kMsgLen, MSG_WAITALL), static_cast<ssize_t>(kMsgLen));
        close(w);
        ASSERT_TRUE(WaitFor([&] { return srv.finished.load() == 1; }));
    }
    ASSERT_TRUE(WaitFor([&] { return Incon() == 0; }));
    // The listener's timer, which the checks below read through, in
    // place before the measure.
    (void)OnNet(lead, [] { return 0; });
    const int fdsBefore = CountFds();
    const uint64_t memBefore = wxmmGetCtxInUseSize(wxnetMmCtx);
    const PoolCounts reqBefore = RequestCounts();

    const auto t0 = Clock::now();
    const ProcResult r =
        RunProcess({SelfExe()}, {"NETIO_LOAD_PORT=" + std::to_string(port)}, (kClientSeconds + 10) * 1000);
    const int64_t took = MsSince(t0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LT(took, kClientSeconds * 1000);
    // The client keeps a few hundred open at once; the server sees them.
    EXPECT_GE(srv.peak.load(), 100);
    // A connection reset while it waits to be accepted may be dropped by
    // the server before its owner hears of it; every other one is handed
    // over.
    const int resetting = (kLoadConns + 3) / 7;
    EXPECT_GE(srv.accepted.load(), 1 + kLoadConns - resetting);
    EXPECT_LE(srv.accepted.load(), 1 + kLoadConns);
    if (!WaitFor([&] { return srv.finished.load() == srv.accepted.load(); }, 10000)) {
        // What the connections still open wait for.
        std::string open;
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        int shown = 0;
        for (wxnetLinkT *k = user->openCons.head; k && shown < 10; k = k->next, ++shown) {
            const wxnetiConT *c = static_cast<const wxnetiConT *>(k->obj);
            char line[200];
            snprintf(line, sizeof line, "flags=%x rx=%u tx=%u EVW=%x EVM=%x ep=%x/%x pos=%d err=%u/%u/%u\n",
                     c->flags.load(), c->rxAio, c->txAio, c->EVW, c->EVM, c->epEvents, c->epReady, c->pos,
                     c->err.cmd, c->err.pri, c->err.ose);
            open += line;
        }
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        FAIL() << srv.finished.load() << " of " << srv.accepted.load() << " finished\n" << open;
    }
    // Every echo the client waited for was sent (the resetting ones may or
    // may not have been echoed before the reset).
    EXPECT_GE(srv.echoed.load(), 1 + kLoadConns - resetting);
    ExpectSpreadOnOwners(srv, kLoadConcurrent / 10);
    ASSERT_TRUE(WaitFor(
        [&] {
            const PoolCounts c = Counts(user->conPool);
            return Incon() == 0 && c.nFree + 1 == c.nTotal;
        },
        10000));
    EXPECT_EQ(Anscon(lead), 0u);
    EXPECT_EQ(OnNet(lead, [lead] { return lead->iblcnt; }), 0u);
    EXPECT_TRUE(WaitFor([&] { return CountFds() == fdsBefore; }));
    EXPECT_EQ(wxmmGetCtxInUseSize(wxnetMmCtx), memBefore);
    const PoolCounts reqAfter = RequestCounts();
    EXPECT_EQ(reqAfter.nTotal, reqBefore.nTotal);
    EXPECT_EQ(reqAfter.nFree, reqBefore.nFree);
    // The wake-up socket and the listener.
    EXPECT_EQ(OnNet(lead, [this] { return user->utg[0].ep->hi - user->utg[0].ep->lo; }), 2);
    for (uint32_t i = 0; i < GetParam(); ++i) EXPECT_EQ(user->utg[i].conCnt.load(), i == 0 ? 1u : 0u) << i;
    // The listener still serves.
    const int acceptedBefore = srv.accepted.load();
    int w = PlainConnect(port);
    ASSERT_GE(w, 0);
    char msg[kMsgLen], back[kMsgLen];
    LoadMessage(1, msg);
    ASSERT_EQ(send(w, msg, kMsgLen, 0), static_cast<ssize_t>(kMsgLen));
    ASSERT_EQ(recv(w, back, kMsgLen, MSG_WAITALL), static_cast<ssize_t>(kMsgLen));
    EXPECT_EQ(memcmp(msg, back, kMsgLen), 0);
    close(w);
    ASSERT_TRUE(WaitFor([&] { return srv.finished.load() == acceptedBefore + 1; }));
}

// The client of the load below, on a thread of this process: a few
// connections into which it writes as fast as the server takes the bytes
// (reading and dropping the echoes), and, once their echo flows, many
// connections that each send one message and wait for its echo.  The
// number of those without their echo at the deadline.
struct StreamLoad {
    uint16_t port;
    std::atomic<int> stop{0};
    std::vector<int> streams;
    std::thread streamer;
    void Start(int n)
    {
        for (int i = 0; i < n; ++i) {
            const int s = PlainConnect(port);
            ASSERT_GE(s, 0);
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
            streams.push_back(s);
        }
        streamer = std::thread([this] {
            static char out[65536];
            char in[65536];
            std::vector<pollfd> p;
            for (int s : streams) p.push_back({s, POLLIN | POLLOUT, 0});
            while (!stop.load()) {
                if (poll(p.data(), p.size(), 100) <= 0) continue;
                for (pollfd &e : p) {
                    if (e.revents & POLLOUT) (void)send(e.fd, out, sizeof out, MSG_DONTWAIT);
                    if (e.revents & POLLIN) (void)recv(e.fd, in, sizeof in, MSG_DONTWAIT);
                }
            }
        });
    }
    void Stop()
    {
        stop.store(1);
        if (streamer.joinable()) streamer.join();
        // Reset: the server need not read what is still on its way.
        for (int s : streams) {
            struct linger lg{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(s);
        }
        streams.clear();
    }
    int Stuck(int n, int seconds)
    {
        std::vector<ClientSlot> slots(static_cast<size_t>(n));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int open = 0;
        for (int i = 0; i < n; ++i) {
            ClientSlot &c = slots[static_cast<size_t>(i)];
            c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            c.idx = i;
            c.got = 0;
            c.state = 1;
            if (c.fd < 0 || (connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)) {
                ADD_FAILURE() << "connect " << i << ": " << strerror(errno);
                if (c.fd >= 0) close(c.fd);
                c.fd = -1;
                continue;
            }
            ++open;
        }
        int done = 0;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<pollfd> p;
        std::vector<ClientSlot *> at;
        while (open > 0 && Clock::now() < end) {
            p.clear();
            at.clear();
            for (ClientSlot &c : slots) {
                if (c.fd < 0) continue;
                p.push_back({c.fd, static_cast<short>(c.state == 1 ? POLLOUT : POLLIN), 0});
                at.push_back(&c);
            }
            if (poll(p.data(), p.size(), 100) <= 0) continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!p[i].revents) continue;
                ClientSlot &c = *at[i];
                char msg[kMsgLen];
                LoadMessage(c.idx, msg);
                int over = 0;
                if (c.state == 1) {
                    if (send(c.fd, msg, kMsgLen, 0) != static_cast<ssize_t>(kMsgLen)) over = 1;
                    else c.state = 2;
                } else {
                    const ssize_t got = recv(c.fd, c.buf + c.got, kMsgLen - c.got, 0);
                    if (got > 0) c.got += static_cast<uint32_t>(got);
                    if (got == 0 || (got < 0 && errno != EAGAIN)) over = 1;
                    if (c.got == kMsgLen) {
                        over = 1;
                        if (memcmp(msg, c.buf, kMsgLen) == 0) ++done;
                    }
                }
                if (over) {
                    close(c.fd);
                    c.fd = -1;
                    --open;
                }
            }
        }
        for (ClientSlot &c : slots)
            if (c.fd >= 0) close(c.fd);
        return n - done;
    }
};

// Connections whose echo keeps coming at once keep their NetUser thread
// busy with requests that its own callbacks queue; a thousand connections
// that wait for their first bytes to be read must still be accepted,
// read and answered.
TEST_P(UserThreads, ASustainedStreamStarvesNoConnection)
{
    constexpr int kWaiting = 1000;
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 4096 && rl.rlim_max >= 4096) {
        rl.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    if (rl.rlim_cur < 4096) GTEST_SKIP() << "descriptor limit " << rl.rlim_max;
    Register(4096, 64, EventCb, GetParam());
    List list({0});
    EchoServer srv;
    wxnetiConT *lead = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetListen(user, list.l, 0, 0, 0, 2048, 0, 0, 1, EchoAccept, &srv, nullptr, &lead, &err), 0u);
    StreamLoad load;
    load.port = SockPort(lead->sock);
    load.Start(4);
    // The streams' echo flows before the others come.
    EXPECT_TRUE(WaitFor([&] { return srv.echoed.load() > 10000; }, 10000)) << srv.echoed.load();
    const int stuck = load.Stuck(kWaiting, 30);
    load.Stop();
    EXPECT_EQ(stuck, 0) << "of " << kWaiting << "; accepted " << srv.accepted.load();
    EXPECT_TRUE(WaitFor([&] { return srv.finished.load() == srv.accepted.load(); }, 20000))
        << srv.finished.load() << " of " << srv.accepted.load();
    ExpectSpreadOnOwners(srv, kWaiting / static_cast<int>(GetParam()) / 2);
}

}  // namespace
