// The conferencing hand-off through the real server: a GET under the
// configured prefix followed by 'X' gets the identification packet, and
// the client's socket goes with its data string to the communication
// process registered in the directory (here the test's own peer, which
// answers the client through the descriptor it received).  Requests that
// cannot be handed over get 400, 500 or 503 on their connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "scenario.h"

namespace {
const std::string kIdText = "Tavrin-MarlpostR4 (4.2.1.6) mod_pondra/redirect: 2.0 KWINT 3.0";

std::string Packet()
{
    std::string p(2, '\0');
    p[1] = static_cast<char>(kIdText.size());
    return p + kIdText;
}

// A communication process on <dir>/<name>: takes one connection, the
// descriptor with its byte, then every byte up to the end, and answers the
// client through the descriptor.
struct Peer {
    std::string path;
    int lsn = -1;
    std::thread t;
    std::atomic<int> gotFd{0};
    char fdByte = 1;
    std::string bytes;
    Peer(const std::string &dir, const std::string &name, bool listening = true) : path(dir + "/" + name)
    {
        lsn = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(lsn, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
        if (!listening) {
            // The socket file stays; nobody accepts on it.
            close(lsn);
            lsn = -1;
            return;
        }
        listen(lsn, 4);
        t = std::thread([this] { Serve(); });
    }
    void Serve()
    {
        // A peer the server never calls is woken by the test itself, so
        // this wait can be as long as a loaded machine needs.
        pollfd p{lsn, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return;
        const int c = accept(lsn, nullptr, nullptr);
        char byte = 1;
        iovec iov{&byte, 1};
        union {
            cmsghdr align;
            char buf[CMSG_SPACE(sizeof(int))];
        } cb;
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = cb.buf;
        m.msg_controllen = sizeof cb.buf;
        if (recvmsg(c, &m, 0) == 1) {
            fdByte = byte;
            cmsghdr *h = CMSG_FIRSTHDR(&m);
            if (h && h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
                int fd;
                memcpy(&fd, CMSG_DATA(h), sizeof fd);
                char buf[256];
                for (;;) {
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 30000) != 1) break;
                    const ssize_t n = read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    bytes.append(buf, static_cast<size_t>(n));
                }
                const char answer[] = "hello from the peer";
                (void)!write(fd, answer, sizeof answer - 1);
                close(fd);
                gotFd.store(1);
            }
        }
        close(c);
    }
    ~Peer()
    {
        if (t.joinable()) t.join();
        if (lsn >= 0) close(lsn);
        unlink(path.c_str());
    }
};

// The bytes the client gets until the server closes (bounded).
std::string ReadAll(HttpClient &c)
{
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.peerClosed() && std::chrono::steady_clock::now() < end) all += c.ReadSome(1000);
    return all;
}

struct HandoffRoad {
    TempDir dir;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &mxPath = "")
    {
        chmod(dir.path.c_str(), 0700);
        MarlpostConfig cfg;
        cfg.verbosity = "TRACE";
        cfg.sites = {{.name = "www.a.com", .isDefault = true}};
        cfg.cacheXml = "<QUENVARNETINFO CLIENTRECV_TIMEOUT=\"2\"/>"
                       "<MODPONDR ENABLED=\"YES\"><MODPONDRCONFIG MODPONDRURL=\"/conf/\" MODPONDRMXPATH=\"" +
                       XmlAttr(mxPath.empty() ? dir.path : mxPath) + "\"/></MODPONDR>";
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    // Sends the request line and headers, then extra bytes.
    bool Send(HttpClient &c, const std::string &target, const std::string &after)
    {
        if (!c.Connect(server.Addr(), server.ClientPort())) return false;
        HttpRequest r{.target = target, .host = host};
        return c.Send(r.Build() + after);
    }
};
}  // namespace

// The client gets the packet and then the peer's own words through the
// socket; the peer got the descriptor with its 0 byte, the length of the
// data string plus one, 'c' and the opaque value, and the result byte 0.
// Bytes the client sends before its 'X' are dropped.
TEST(Handoff, SocketAndBytesReachThePeer)
{
    HandoffRoad road;
    ASSERT_TRUE(road.Start()) << road.server.startError;
    Peer peer(road.dir.path, "pool@1.5000");
    HttpClient c;
    ASSERT_TRUE(road.Send(c, "/conf/kwint/redirect/pool?cpIndex=1&opaque=abc", "junkX"));
    std::string got;
    const std::string want = Packet() + "hello from the peer";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
        const std::string s = c.ReadSome(1000);
        if (s.empty() && c.peerClosed()) break;
        got += s;
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(c.WaitClosed(30000));
    if (peer.t.joinable()) peer.t.join();
    EXPECT_EQ(peer.gotFd.load(), 1);
    EXPECT_EQ(peer.fdByte, 0);
    EXPECT_EQ(peer.bytes, std::string("\x00\x05" "cabc", 6) + std::string(1, '\0'));
    // The server goes on serving.
    HttpResponse ping = HttpFetch(road.server.Addr(), road.server.ClientPort(),
                                  HttpRequest{.host = road.host}.Header("Tavrin-Marlpost-Ping", "1"));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_EQ(road.server.EventProblems(), std::vector<std::string>{});
}

// What the client gets when no hand-off can be made, with the message
// that says why.
TEST(Handoff, RefusedHandOffsAnswerOnTheConnection)
{
    struct Case {
        const char *what;
        const char *target;
        const char *after;
        const char *peerName;   // null: none registered
        bool listening;
        int status;
        int message;
    };
    const Case cases[] = {
        {"no X before the time-out", "/conf/kwint/redirect/pool", "", "pool@1.5000", true, 503, 12900},
        {"no redirect part", "/conf/other/pool", "X", "pool@1.5000", true, 400, 12907},
        {"empty pool name", "/conf/kwint/redirect/?cpIndex=1", "X", "pool@1.5000", true, 400, 12907},
        {"empty directory", "/conf/kwint/redirect/pool", "X", nullptr, true, 503, 12902},
        {"no process of the pool", "/conf/kwint/redirect/other", "X", "pool@1.5000", true, 503, 12904},
        {"every process refuses", "/conf/kwint/redirect/pool", "X", "pool@1.5000", false, 500, 12903},
    };
    for (const Case &k : cases) {
        HandoffRoad road;
        ASSERT_TRUE(road.Start()) << road.server.startError;
        std::unique_ptr<Peer> peer;
        if (k.peerName) peer = std::make_unique<Peer>(road.dir.path, k.peerName, k.listening);
        HttpClient c;
        ASSERT_TRUE(road.Send(c, k.target, k.after)) << k.what;
        // Everything up to the server's close: the packet first when the
        // hand-off got as far as the 'X', then the answer.
        const std::string all = ReadAll(c);
        const std::string packet = std::string(k.after) == "X" ? Packet() : "";
        EXPECT_EQ(all.substr(0, packet.size()), packet) << k.what;
        EXPECT_EQ(all.substr(packet.size(), 12), "HTTP/1.1 " + std::to_string(k.status)) << k.what << ": " << all;
        EXPECT_TRUE(c.peerClosed()) << k.what;
        // The server's close waits for the client's own.
        c.Close();
        EXPECT_EQ(road.server.Stop(), 0) << k.what;
        EXPECT_TRUE(HasEvent(road.server.EventLog(), k.message)) << k.what << "\n" << road.server.EventLog();
        if (peer && peer->lsn >= 0) {
            // Wake a peer that was never called.
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", peer->path.c_str());
            (void)connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            close(s);
        }
    }
}

// A registration directory that others may write to is never trusted:
// the start says so and every hand-off gets 503.
TEST(Handoff, UntrustedDirectoryHandsNothingOver)
{
    HandoffRoad road;
    TempDir open;
    chmod(open.path.c_str(), 0777);
    ASSERT_TRUE(road.Start(open.path)) << road.server.startError;
    Peer peer(open.path, "pool@1.5000");
    HttpClient c;
    ASSERT_TRUE(road.Send(c, "/conf/kwint/redirect/pool", "X"));
    const std::string all = ReadAll(c);
    EXPECT_EQ(all.substr(0, Packet().size() + 12), Packet() + "HTTP/1.1 503") << all;
    c.Close();
    EXPECT_EQ(road.server.Stop(), 0);
    EXPECT_TRUE(HasEvent(road.server.EventLog(), 12902)) << road.server.EventLog();
    // Wake the peer that was never called.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", peer.path.c_str());
    (void)connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
    EXPECT_EQ(peer.gotFd.load(), 0);
}

namespace {
// The server's thread count now.
size_t Threads(pid_t pid)
{
    size_t n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ++n;
        closedir(d);
    }
    return n;
}
}  // namespace

// DISPTHRDSFORPONDR adds its Dispatch threads to the server while the
// module is enabled, and none while it is not.
TEST(Handoff, ExtraDispatchThreadsWhileTheModuleIsEnabled)
{
    TempDir dir;
    struct Row {
        const char *enabled;
        size_t extra;
    } rows[] = {{"NO", 0}, {"YES", 3}};
    // The two servers run side by side: threads that come and go while a
    // server settles (on a loaded machine for seconds) do so in both, so
    // the difference is looked for, not two separate counts.
    MarlpostServer servers[2];
    for (int i = 0; i < 2; ++i) {
        MarlpostConfig cfg;
        cfg.sites = {{.name = "www.a.com", .isDefault = true}};
        cfg.cacheXml = std::string("<MODPONDR ENABLED=\"") + rows[i].enabled +
                       "\" DISPTHRDSFORPONDR=\"3\"><MODPONDRCONFIG MODPONDRURL=\"/conf/\" MODPONDRMXPATH=\"" +
                       XmlAttr(dir.path) + "\"/></MODPONDR>";
        ASSERT_TRUE(servers[i].Start(cfg)) << servers[i].startError;
    }
    size_t counts[2] = {0, 0};
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < 2; ++i) counts[i] = Threads(servers[i].pid);
        return counts[1] == counts[0] + rows[1].extra;
    }, 60000)) << counts[0] << " threads without the module, " << counts[1] << " with it";
    for (MarlpostServer &s : servers) EXPECT_EQ(s.Stop(), 0);
}
