// A client that asks the server to close after its answer, or speaks
// HTTP/1.0, and reads the answer slowly gets every byte: the server's
// close waits for what is still queued in the system's send buffer while
// the client takes it, far past the linger time, on the hit road and on
// the fibers.  A client that stops reading is given up after the send
// time-out.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <string>

#include "scenario.h"

namespace {

std::string Pattern(size_t n)
{
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return b;
}

const std::string &Big() { static const std::string b = Pattern(3u << 20); return b; }

MarlpostConfig Config(int originPort)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = originPort}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    // A short linger, so that a close that gave up the queued bytes when
    // it ran out would cut every slow reader below.
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"CONNECTIONCLOSELINGERTIME\" VALUE=\"300\"/></TWEAKINFO>";
    cfg.cacheXml = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\" CLIENTRECV_TIMEOUT=\"5\" CLIENTSEND_TIMEOUT=\"2\"/>";
    return cfg;
}

int ConnectTo(int port, int rcvbuf)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int64_t NowUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// A client that sends the request and takes the answer at a steady rate
// until the server's close: everything it got, and how it ended (0 the
// server's orderly close, else the error).
struct SlowRead {
    std::string bytes;
    int end = -1;
};
SlowRead ReadSlowly(int port, const std::string &request, int64_t bytesPerSec)
{
    SlowRead r;
    const int fd = ConnectTo(port, 64 * 1024);
    if (fd < 0) return r;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return r;
    }
    const int64_t t0 = NowUs();
    char buf[16384];
    for (;;) {
        // The rate allows this many bytes by now; the wait for more is
        // the pace itself.
        const int64_t allowed = (NowUs() - t0) * bytesPerSec / 1000000 + 16384;
        const int64_t room = allowed - static_cast<int64_t>(r.bytes.size());
        if (room <= 0) {
            poll(nullptr, 0, 5);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) break;   // a hang, not an answer
        const ssize_t n = recv(fd, buf, static_cast<size_t>(std::min<int64_t>(room, sizeof buf)), 0);
        if (n > 0) {
            r.bytes.append(buf, static_cast<size_t>(n));
            continue;
        }
        r.end = n == 0 ? 0 : errno;
        break;
    }
    close(fd);
    return r;
}

TEST(MarlpostdCloseDrain, SlowReadersThatCloseGetTheWholeBody)
{
    struct Row {
        const char *what;
        bool hitRoad;
        const char *request;   // the head after the request line's target, Host added
    } rows[] = {
        {"Connection: close, hit road", true, " HTTP/1.1\r\nConnection: close\r\n"},
        {"Connection: close, fibers", false, " HTTP/1.1\r\nConnection: close\r\n"},
        {"HTTP/1.0", false, " HTTP/1.0\r\n"},
    };
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = Big()}.Header("Content-Type", "application/octet-stream");
    });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        MarlpostServer server;
        ASSERT_TRUE(StartWithRoad(server, Config(origin.Port()), row.hitRoad)) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/big", .host = host},
                                       30000);
        ASSERT_TRUE(first.ok()) << first.error;
        ASSERT_EQ(first.status, 200);
        const size_t fetched = origin.RequestCount();
        // 3 MB at 1 MB/s: the last bytes leave the server's hands well
        // before the client has them, and the linger time is long gone.
        const SlowRead got =
            ReadSlowly(server.ClientPort(), std::string("GET /big") + row.request + "Host: " + host + "\r\n\r\n",
                       1 << 20);
        EXPECT_EQ(got.end, 0) << strerror(got.end) << " after " << got.bytes.size() << " bytes";
        const size_t at = got.bytes.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << got.bytes.size() << " bytes";
        EXPECT_EQ(got.bytes.substr(8, 5), " 200 ") << got.bytes.substr(0, 40);
        EXPECT_EQ(got.bytes.size() - at - 4, Big().size());
        EXPECT_TRUE(got.bytes.compare(at + 4, std::string::npos, Big()) == 0) << "the body differs";
        EXPECT_EQ(origin.RequestCount(), fetched) << "not a hit";
        EXPECT_EQ(server.Stop(), 0);
    }
}

// The inode of the socket behind a loopback connection to the client's
// local port, as the system lists it (0 once no process holds it), or -1
// when the connection is gone.
long ServerSideInode(int clientPort)
{
    std::istringstream in(ReadFile("/proc/net/tcp"));
    std::string line;
    char want[16];
    snprintf(want, sizeof want, ":%04X", clientPort);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
        f >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (remote.size() > 5 && remote.compare(remote.size() - 5, 5, want) == 0) return std::stol(inode);
    }
    return -1;
}

TEST(MarlpostdCloseDrain, AReaderThatStopsIsGivenUpAfterTheSendTimeOut)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = Big()}.Header("Content-Type", "application/octet-stream");
    });
    MarlpostServer server;
    ASSERT_TRUE(server.Start(Config(origin.Port()))) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/big", .host = host}, 30000);
    ASSERT_TRUE(first.ok()) << first.error;

    const int fd = ConnectTo(server.ClientPort(), 4096);
    ASSERT_GE(fd, 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &len), 0);
    const std::string q = "GET /big HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, q.data(), q.size(), 0), static_cast<ssize_t>(q.size()));
    // Nothing is read: the server's bytes stay queued and no progress is
    // made; once the send time-out has passed without any, the server no
    // longer holds the connection (the bound ends a hang only).
    const int port = ntohs(mine.sin_port);
    EXPECT_TRUE(WaitFor([&] { return ServerSideInode(port) > 0; }, 10000)) << "never served";
    EXPECT_TRUE(WaitFor([&] { return ServerSideInode(port) <= 0; }, 30000)) << "the stalled connection was kept";
    close(fd);
    // The server goes on serving.
    HttpResponse after = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/big", .host = host}, 30000);
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_TRUE(after.body == Big());
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
