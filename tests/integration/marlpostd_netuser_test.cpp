// The real cache server with its client connections spread over two and
// over four NetUser threads: the spread itself (seen in the event ports
// the process holds), keep-alive and pipelining on connections of every
// thread, TLS clients, clients that reset or keep sending after the
// server's close, and the receive and keep-alive time-outs.  No origin
// answers, so requests that pass reception get the 503 apology.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/socket.h>

#include "marlpostd_fe_support.h"

using fe::Conn;
using fe::Response;
using fe::Server;

namespace {

const char kPing[] = "GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n";

bool MakeWallet(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                            "/cert.pem' -days 2 -subj '/CN=127.0.0.1' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0 && FileExists(dir + "/cert.pem");
}

// The number of descriptors each event port (epoll instance) of the
// process watches, one entry per port.
std::vector<int> EpollWatchCounts(pid_t pid)
{
    std::vector<int> out;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fdDir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256];
        const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).find("eventpoll") == std::string::npos) continue;
        const std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        int entries = 0;
        for (size_t at = info.find("tfd:"); at != std::string::npos; at = info.find("tfd:", at + 4)) ++entries;
        out.push_back(entries);
    }
    closedir(d);
    return out;
}

class NetUserThreads : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<Server> s;
    void SetUp() override
    {
        s = std::make_unique<Server>();
        const std::string wallet = s->tmp.File("wallet");
        ASSERT_TRUE(MakeWallet(wallet));
        fe::Config c;
        c.cacheExtra = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"4\" CLIENTRECV_TIMEOUT=\"2\" CLIENTSEND_TIMEOUT=\"5\"/>";
        c.listenExtra = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"@PORT4@\" PORTTYPE=\"NORM\" SSLENABLED=\"SSL\"><WALLET>" +
                        wallet + "</WALLET></LISTEN>";
        c.general = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(GetParam()) +
                    "\"/></TWEAKINFO>";
        ASSERT_TRUE(s->Start(c)) << ReadFile(s->tmp.File("stderr.txt"));
    }
};
INSTANTIATE_TEST_SUITE_P(Threads, NetUserThreads, ::testing::Values(2, 4));

// Connections open at the same time are spread evenly: each thread's port
// watches its share (the first one also the listeners).
TEST_P(NetUserThreads, KeptConnectionsSpreadEvenlyOverTheThreads)
{
    const int threads = GetParam();
    const int kConns = 40;
    std::vector<std::unique_ptr<Conn>> cons;
    for (int i = 0; i < kConns; ++i) {
        cons.push_back(std::make_unique<Conn>(s->client));
        ASSERT_TRUE(cons.back()->Send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n"));
        Response r;
        ASSERT_TRUE(cons.back()->Read(&r)) << i;
        EXPECT_EQ(r.status, 503);
    }
    // Each of the threads' ports: its wake-up and its share; the others
    // (the origin side's, with nothing open) watch fewer.
    const int share = kConns / threads;
    std::vector<int> counts;
    const bool spread = WaitFor([&] {
        counts = EpollWatchCounts(s->pid);
        int withShare = 0;
        for (int n : counts) withShare += n >= share + 1 ? 1 : 0;
        return withShare == threads;
    }, 5000);
    std::string seen;
    for (int n : counts) seen += std::to_string(n) + " ";
    EXPECT_TRUE(spread) << seen;
    for (int n : counts) EXPECT_LE(n, share + 1 + 8) << seen;   // wake-up and at most the listeners beside the share
    // Every connection still serves.
    for (auto &c : cons) {
        ASSERT_TRUE(c->Send(kPing));
        Response r;
        ASSERT_TRUE(c->Read(&r));
        EXPECT_EQ(r.status, 200);
    }
}

// Pipelined requests on connections of every thread at once are answered
// in order, and the connections stay for the next batch.
TEST_P(NetUserThreads, PipelinedBatchesOnEveryThreadAreAnsweredInOrder)
{
    const int kConns = 3 * GetParam();
    std::vector<std::unique_ptr<Conn>> cons;
    for (int i = 0; i < kConns; ++i) cons.push_back(std::make_unique<Conn>(s->client));
    for (int round = 0; round < 2; ++round) {
        for (auto &c : cons)
            ASSERT_TRUE(c->Send("POST /p1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                                "HEAD /p2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /p3 HTTP/1.1\r\nHost: x\r\nX-Seq: 3\r\n\r\n"
                                "GET /p4 HTTP/1.1\r\nHost: x\r\n\r\n"));
        for (size_t i = 0; i < cons.size(); ++i) {
            Response r1, r2, r3, r4;
            ASSERT_TRUE(cons[i]->Read(&r1)) << i;
            EXPECT_EQ(r1.status, 503);
            ASSERT_TRUE(cons[i]->Read(&r2, true)) << i;
            EXPECT_EQ(r2.status, 503);
            // The head its GET gets, without the body.
            EXPECT_EQ(r2.Get("content-length"), r1.Get("content-length"));
            ASSERT_TRUE(cons[i]->Read(&r3)) << i;
            EXPECT_EQ(r3.status, 503);
            ASSERT_TRUE(cons[i]->Read(&r4)) << i;
            EXPECT_EQ(r4.status, 503);
        }
    }
    // A ping, which is never kept alive, ends each of them.
    for (auto &c : cons) {
        ASSERT_TRUE(c->Send(kPing));
        Response r;
        ASSERT_TRUE(c->Read(&r));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(c->ClosedWithin(5000));
        EXPECT_TRUE(c->buf.empty()) << c->buf;
    }
}

// TLS clients one after the other land on different threads (the choice
// takes turns among equally loaded ones); each is served, kept alive.
TEST_P(NetUserThreads, TlsClientsAreServedOnEveryThread)
{
    const std::string url = "https://127.0.0.1:" + std::to_string(s->extra) + "/x";
    for (int i = 0; i < 2 * GetParam(); ++i) {
        ProcResult r = RunProcess({"/usr/bin/curl", "-s", "-k", "-m", "10", "-o", "/dev/null", "-o", "/dev/null", "-w",
                                   "%{http_code} %{num_connects}\\n", url, url},
                                  {}, 15000);
        EXPECT_EQ(r.out, "503 1\n503 0\n") << i;
    }
    const std::string cmd =
        "printf 'GET /x HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nTavrin-Marlpost-Ping: 1\\r\\nConnection: close\\r\\n\\r\\n' | "
        "/usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(s->extra) + " -ign_eof 2>&1";
    ProcResult r = RunProcess({"/bin/sh", "-c", cmd}, {}, 20000);
    EXPECT_NE(r.out.find("Ping request succeeded!"), std::string::npos) << r.out.substr(0, 3000);
}

// Clients that reset their connection mid-request or mid-answer, and
// clients that keep sending after the server closed (it lingers reading
// them, then ends): the server serves on.
TEST_P(NetUserThreads, ResettingAndLingeringClientsLeaveTheServerServing)
{
    for (int i = 0; i < 8 * GetParam(); ++i) {
        Conn c(s->client);
        ASSERT_GE(c.fd, 0);
        ASSERT_TRUE(c.Send(i % 2 ? "GET /r HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /r HTTP/1.1\r\nHo"));
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(c.fd);
        c.fd = -1;
    }
    std::vector<std::unique_ptr<Conn>> lingering;
    for (int i = 0; i < 2 * GetParam(); ++i) {
        lingering.push_back(std::make_unique<Conn>(s->client));
        ASSERT_TRUE(lingering.back()->Send("GET /l HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    for (auto &c : lingering) {
        Response r;
        // What the server logged tells a request never read from one
        // answered and lost on the way.
        ASSERT_TRUE(c->Read(&r)) << "received: " << c->buf << "\naccess log:\n" << s->AccessLog()
                                 << "\nevent log:\n" << s->EventLog();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.Get("connection"), "Close");
        // More bytes after the close are read and dropped; the end comes.
        (void)c->Send(std::string(20000, 'z'));
        EXPECT_TRUE(c->ClosedWithin(15000));
    }
    Response ping = fe::Exchange(s->client, kPing);
    EXPECT_EQ(ping.status, 200);
}

// Half-sent requests end at the receive time-out and idle kept-alive
// connections at the keep-alive time-out, on every thread.
TEST_P(NetUserThreads, TimeOutsEndConnectionsOnEveryThread)
{
    std::vector<std::unique_ptr<Conn>> half, kept;
    for (int i = 0; i < 10 * GetParam(); ++i) {
        half.push_back(std::make_unique<Conn>(s->client));
        ASSERT_TRUE(half.back()->Send("GET /slow HTTP/1.1\r\nHo"));
    }
    for (int i = 0; i < 2 * GetParam(); ++i) {
        kept.push_back(std::make_unique<Conn>(s->client));
        ASSERT_TRUE(kept.back()->Send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n"));
        Response r;
        ASSERT_TRUE(kept.back()->Read(&r));
    }
    int closed = 0;
    for (auto &c : half) closed += c->ClosedWithin(15000) ? 1 : 0;
    EXPECT_EQ(closed, static_cast<int>(half.size()));
    for (auto &c : half) EXPECT_TRUE(c->buf.empty());
    // Kept ones, served after the half ones were opened, outlive the
    // receive time-out, and end by the keep-alive one.
    for (auto &c : kept) EXPECT_TRUE(c->StillOpen());
    closed = 0;
    for (auto &c : kept) closed += c->ClosedWithin(15000) ? 1 : 0;
    EXPECT_EQ(closed, static_cast<int>(kept.size()));
}

}  // namespace
