// Large hits held to the road of pages (MARLPOST_SENDFILE_ROAD=pages): the
// stored body's pages go to the sockets themselves.  Slow readers whose
// answers the server has handed over whole, their last bytes still queued
// in the system, keep the document's old bytes when it is invalidated and
// fetched again with other bytes into the memory file, while the next
// client gets the new ones; on the hit road and on the fibers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace {

std::string Version(int v, size_t n)
{
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * (v == 1 ? 131 : 197) + i / 4093 + v) & 0xff);
    return b;
}

struct EnvSetting {
    std::string name, kept;
    bool had;
    EnvSetting(const char *n, const char *v) : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        if (had) kept = o;
        setenv(n, v, 1);
    }
    ~EnvSetting()
    {
        if (had) setenv(name.c_str(), kept.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

size_t Lines(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.substr(at, end - at).find(what) != std::string::npos) ++n;
    return n;
}

// One slow reader: reads a little, stops until told to go on, then reads
// the rest of the answer.
struct Reader {
    int fd = -1;
    std::string got;
    size_t atPause = 0;
    int end = -1;
};

TEST(MarlpostdPageRoad, SlowReadersKeepTheOldBytesAcrossAnInvalidation)
{
    EnvSetting road("MARLPOST_SENDFILE_ROAD", "pages");
    constexpr size_t kSize = 192u * 1024;
    constexpr int kReaders = 8;
    for (const bool hitRoad : {true, false}) {
        SCOPED_TRACE(hitRoad ? "hit road" : "fibers");
        std::atomic<int> version{1};
        ScriptedOrigin origin;
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([&](const OriginRequest &) {
            return OriginResponse{.body = Version(version.load(), kSize)}.Header("Content-Type",
                                                                                 "application/octet-stream");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
        MarlpostServer server;
        ASSERT_TRUE(StartWithRoad(server, cfg, hitRoad)) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/big", .host = host},
                                       30000);
        ASSERT_EQ(first.status, 200) << first.error;
        ASSERT_TRUE(first.body == Version(1, kSize));

        std::vector<Reader> readers(kReaders);
        std::mutex mu;
        std::condition_variable cv;
        bool resume = false;
        int paused = 0;
        // Kept alive: the answer's end is its length, and the server is
        // done with it once it has handed the bytes over.
        const std::string req = "GET /big HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        std::vector<std::thread> threads;
        for (Reader &r : readers) {
            r.fd = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(r.fd, 0);
            // Room for what the server hands over while the reader stops
            // (the system caps it at its own maximum).
            const int room = 1 << 20;
            setsockopt(r.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(server.ClientPort()));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(r.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            ASSERT_EQ(send(r.fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
            threads.emplace_back([&, rp = &r] {
                // The head and a little of the body, then a stop until
                // the document has changed, then the rest to the close.
                char buf[16384];
                bool stopped = false;
                for (;;) {
                    if (!stopped && rp->got.size() >= 16384) {
                        std::unique_lock<std::mutex> l(mu);
                        stopped = true;
                        rp->atPause = rp->got.size();
                        ++paused;
                        cv.notify_all();
                        cv.wait(l, [&] { return resume; });
                    }
                    pollfd p{rp->fd, POLLIN, 0};
                    if (poll(&p, 1, 30000) != 1) break;   // a hang, not an answer
                    const ssize_t n = recv(rp->fd, buf, stopped ? sizeof buf : 4096, 0);
                    if (n > 0) {
                        rp->got.append(buf, static_cast<size_t>(n));
                        const size_t head = rp->got.find("\r\n\r\n");
                        if (head != std::string::npos && rp->got.size() >= head + 4 + kSize) {
                            rp->end = 0;
                            break;
                        }
                        continue;
                    }
                    rp->end = n == 0 ? 0 : errno;
                    break;
                }
                std::lock_guard<std::mutex> l(mu);
                if (!stopped) {
                    stopped = true;
                    ++paused;
                    cv.notify_all();
                }
            });
        }
        {
            std::unique_lock<std::mutex> l(mu);
            cv.wait(l, [&] { return paused == kReaders; });
        }
        // The server is done with every answer (its access-log line is
        // written) while the readers have stopped: what they have not read
        // lies in the system's buffers, pages of the stored body among it.
        EXPECT_TRUE(WaitFor([&] { return Lines(server.AccessLog(), "/big") >= 1 + kReaders; }, 30000))
            << server.AccessLog();
        // The document changes at the origin and here: its block is freed
        // and the new bytes go to the memory file.
        version.store(2);
        ASSERT_EQ(InvalidatePage(server, host, "/big"), 200);
        for (int i = 0; i < 2; ++i) {
            HttpResponse next = HttpFetch(server.Addr(), server.ClientPort(),
                                          HttpRequest{.target = "/big", .host = host}, 30000);
            ASSERT_EQ(next.status, 200) << next.error;
            EXPECT_TRUE(next.body == Version(2, kSize)) << "the next client did not get the new bytes";
        }
        {
            std::lock_guard<std::mutex> l(mu);
            resume = true;
        }
        cv.notify_all();
        for (std::thread &t : threads) t.join();
        size_t queued = 0;
        for (Reader &r : readers) {
            close(r.fd);
            EXPECT_EQ(r.end, 0) << strerror(r.end) << " after " << r.got.size() << " bytes";
            const size_t at = r.got.find("\r\n\r\n");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(r.got.size() - at - 4, kSize);
            EXPECT_TRUE(r.got.compare(at + 4, std::string::npos, Version(1, kSize)) == 0)
                << "a slow reader's body is not the old one whole";
            if (r.got.size() - r.atPause > queued) queued = r.got.size() - r.atPause;
        }
        // The case was made: most of each body was still queued when the
        // document changed.
        EXPECT_GT(queued, kSize / 2) << "the readers had read everything by the pause";
        EXPECT_EQ(origin.RequestCount(), 2u);
        EXPECT_EQ(server.Stop(), 0);
    }
}

}  // namespace
