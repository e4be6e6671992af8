// Shared set-up of the request, close, fiber-blocking and learner tests:
// memory manager, thread table, message file, statistics clock, fibers,
// an event log in a temporary file, SIGPIPE ignored; plain loopback
// sockets for the peers; bounded waits.
#ifndef NETREQ_ENV_H
#define NETREQ_ENV_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net_probe.h"
#include "log_env.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

inline TempDir *g_netreqDir = nullptr;
inline wxioFile *g_netreqEvents = nullptr;

inline void NetReqInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    StartFiberNetRuntime();
    g_netreqDir = new TempDir;
}

// The event log goes to a fresh file; its text so far.
inline void ClearEvents() { CaptureEvents(g_netreqDir->File("events.txt"), &g_netreqEvents); }
inline std::string EventText() { return ReadFile(g_netreqDir->File("events.txt")); }

inline wxnetUserParamsT ReqUserParams(uint32_t maxIncon, uint64_t lingerMs = 10000)
{
    wxnetUserParamsT p;
    memset(&p, 0, sizeof p);
    p.flags = 0x31;
    p.bufSize = 32768;
    p.sndBuf = 32768;
    p.rcvBuf = 32768;
    p.maxIncon = maxIncon;
    p.limit2 = 16;
    p.lingerTime = lingerMs;
    p.count = 1;
    return p;
}

// A plain listening socket on 127.0.0.1 with an ephemeral port.
struct PeerListener {
    int fd = -1;
    uint16_t port = 0;
    PeerListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 16);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~PeerListener()
    {
        if (fd >= 0) close(fd);
    }
    // One accepted socket, or -1 after ms.
    int Accept(int ms = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// A connected client socket to 127.0.0.1:port, or -1.
inline int ConnectTo(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads at most n bytes within ms; the bytes read, 0 at end of stream, -1
// on a time-out, -errno on an error.
inline long ReadSome(int fd, char *buf, size_t n, int ms = 5000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    const ssize_t r = recv(fd, buf, n, 0);
    return r < 0 ? -errno : r;
}

// Reads until total bytes arrived or ms passed; the count read.
inline size_t ReadAll(int fd, size_t total, int ms = 10000)
{
    std::vector<char> b(65536);
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < total && std::chrono::steady_clock::now() < end) {
        long r = ReadSome(fd, b.data(), b.size(), 200);
        if (r > 0) got += static_cast<size_t>(r);
        else if (r == 0 || r < -1) break;
    }
    return got;
}

inline uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

inline int OpenFdCount()
{
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// An address list of IPv4 loopback entries with the given ports (0: any),
// built by hand so that a test can have several entries.
struct TestAddrList {
    wxnetAddrListT list;
    std::vector<wxnetAddrEntryT> entries;
    explicit TestAddrList(const std::vector<uint16_t> &ports) : entries(ports.size())
    {
        memset(static_cast<void *>(&list), 0, sizeof list);
        list.magic = WXNET_ADDRLIST_MAGIC;
        list.refCnt.store(1);
        for (size_t i = 0; i < ports.size(); ++i) {
            wxnetAddrEntryT &e = entries[i];
            memset(static_cast<void *>(&e), 0, sizeof e);
            e.family = AF_INET;
            e.protocol = 6;
            e.sockType = SOCK_STREAM;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(ports[i]);
            memcpy(e.storage, &a, sizeof a);
            e.addr = e.storage;
            e.addrLen = sizeof a;
            snprintf(e.text, sizeof e.text, "127.0.0.1");
            e.next = i + 1 < ports.size() ? &entries[i + 1] : nullptr;
        }
        list.first = entries.empty() ? nullptr : &entries[0];
        list.cursor.store(list.first);
    }
};

// What the callbacks of one test saw, in order ("recv 2824 0", "close").
struct Seen {
    std::mutex m;
    std::vector<std::string> ev;
    void Add(const std::string &s)
    {
        std::lock_guard<std::mutex> g(m);
        ev.push_back(s);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return ev.size();
    }
    size_t Count(const std::string &what)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (const std::string &e : ev)
            if (e == what) ++n;
        return n;
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> g(m);
        return ev;
    }
};

inline void SeenConnCb(wxnetiConT *, wxnetErrT *err, void *data)
{
    static_cast<Seen *>(data)->Add("conn " + std::to_string(err->pri));
}
inline void SeenRecvCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    static_cast<Seen *>(data)->Add("recv " + std::to_string(err->pri) + " " + std::to_string(bytes));
}
inline void SeenSendCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    static_cast<Seen *>(data)->Add("send " + std::to_string(err->pri) + " " + std::to_string(bytes));
}
inline void SeenCloseCb(wxnetiConT *, void *data) { static_cast<Seen *>(data)->Add("close"); }

// The state of the peer's socket (TCP_CLOSE once a reset arrived) and its
// pending error.
inline int TcpState(int fd)
{
    tcp_info ti{};
    socklen_t l = sizeof ti;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &l) != 0) return -1;
    return ti.tcpi_state;
}
inline int SockError(int fd)
{
    int e = 0;
    socklen_t l = sizeof e;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l);
    return e;
}

// A listener that accepts nothing more: connects to it stay in progress.
struct FullListener {
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> fillers;
    FullListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 0);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        // Fill the accept queue; later handshakes are not answered.
        for (int i = 0; i < 4; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FullListener()
    {
        for (int c : fillers) close(c);
        close(fd);
    }
};

// The layer started, with one user, for one test.
class NetReqTest : public ::testing::Test {
protected:
    wxnetUserT *user = nullptr;
    // Address lists outlive the layer of the test: connections hold a
    // reference to their list until their release, which may come after
    // the close completion.
    std::vector<std::unique_ptr<TestAddrList>> lists;
    TestAddrList &List(const std::vector<uint16_t> &ports)
    {
        lists.push_back(std::make_unique<TestAddrList>(ports));
        return *lists.back();
    }
    void StartUser(uint32_t maxIncon = 64, uint64_t lingerMs = 10000)
    {
        wxnetUserParamsT p = ReqUserParams(maxIncon, lingerMs);
        wxnetErrT err;
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &user, &err), 0u);
    }
    // An outbound connection of the user to a plain peer socket: the
    // connection (established) and the peer's accepted socket.
    wxnetiConT *Connect(PeerListener &peer, int *peerFd)
    {
        lists.push_back(std::make_unique<TestAddrList>(std::vector<uint16_t>{peer.port}));
        TestAddrList &list = *lists.back();
        Seen seen;
        wxnetiConT *con = nullptr;
        wxnetErrT err;
        EXPECT_EQ(wxnetConnect(user, &list.list, 5000, 1, 0, 1, 2, SeenConnCb, &seen, nullptr, &con, &err), 1u);
        EXPECT_TRUE(WaitFor([&] { return seen.Count() == 1; }));
        EXPECT_EQ(seen.All(), std::vector<std::string>{"conn 0"});
        *peerFd = peer.Accept();
        EXPECT_GE(*peerFd, 0);
        return con;
    }
    void SetUp() override
    {
        NetReqInit();
        ClearEvents();
        ASSERT_EQ(wxnetStartup(), 0u);
    }
    void TearDown() override
    {
        Async_TerminateAllFibers();
        wxnetShutdown();
        user = nullptr;
    }
};

#endif
