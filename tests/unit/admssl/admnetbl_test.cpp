// The blocking client against real peers on loopback: openssl s_server
// with certificates the openssl command makes (trusted, untrusted, and
// naming another host), a Python server that answers and closes, a port
// that refuses, a name that does not resolve, an address that never
// answers, and a listener that never reads.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "io/admnetbl.h"
#include "io/admutil.h"
#include "memmgr/admmm.h"
#include "admssl_env.h"
#include "proc.h"
#include "scenario_net.h"

namespace mp = marlposta;

namespace {

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void x_Init() { AdmSslTestInit(); }

// A certificate and its key in dir, for the subject alternative name.
bool MakeCert(const std::string &dir, const std::string &san)
{
    mkdir(dir.c_str(), 0700);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                            "/cert.pem' -days 2 -subj /CN=test -addext 'subjectAltName=" + san + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0 && chmod((dir + "/key.pem").c_str(), 0600) == 0;
}

// openssl s_server -www with the certificate in dir, on a free port.
struct SServer {
    pid_t pid = -1;
    int port = 0;
    bool Start(const std::string &dir)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = FreePort();
            pid = fork();
            if (pid == 0) {
                const std::string accept = "127.0.0.1:" + std::to_string(port);
                const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                execl("/usr/bin/openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
                      "-key", key.c_str(), "-www", static_cast<char *>(nullptr));
                _exit(127);
            }
            if (WaitForPort("127.0.0.1", port, 60000)) return true;
            Stop();
        }
        return false;
    }
    void Stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~SServer() { Stop(); }
};

// One request over a new connection: the connect's code, then the
// answer received until the peer closed.
struct Exchange {
    int connect = -1, send = -1, last = -1;
    std::string answer;
};
Exchange Ask(int ssl, int mode, const char *wallet, const char *protocol, const char *host, int port,
             const std::string &request = "GET / HTTP/1.0\r\n\r\n")
{
    Exchange e;
    mp::wxnetBLConn *c = nullptr;
    EXPECT_EQ(mp::wxnet_Initialize_BL_C(ssl, &c), mp::wxnetBL_OK);
    if (!c) return e;
    if (ssl) {
        EXPECT_EQ(mp::wxnet_SSL_Configure_BL_C(c, mode, wallet, "", protocol), mp::wxnetBL_OK);
    }
    e.connect = mp::wxnet_Connect_BL_C(c, host, port, 5);
    size_t len = request.size();
    e.send = mp::wxnet_Send_BL_C(c, request.data(), &len);
    if (e.send == mp::wxnetBL_OK) {
        EXPECT_EQ(len, request.size());
    }
    for (int i = 0; e.send == mp::wxnetBL_OK && i < 100000; ++i) {
        char buf[4096];
        size_t n = sizeof buf;
        e.last = mp::wxnet_Recv_BL_C(c, buf, &n);
        e.answer.append(buf, n);
        if (e.last != mp::wxnetBL_OK || n == 0) break;
    }
    EXPECT_EQ(mp::wxnet_Conn_Cleanup_BL_C(c), mp::wxnetBL_OK);
    EXPECT_EQ(mp::wxnet_Cleanup_BL_C(c), mp::wxnetBL_OK);
    return e;
}

TEST(AdmNetBL, SslPeerIsVerifiedBeforeAnythingIsSent)
{
    x_Init();
    TempDir t;
    const std::string good = t.File("good"), other = t.File("other"), misnamed = t.File("misnamed");
    ASSERT_TRUE(MakeCert(good, "IP:127.0.0.1"));
    ASSERT_TRUE(MakeCert(other, "IP:127.0.0.1"));
    ASSERT_TRUE(MakeCert(misnamed, "DNS:other.example"));
    // A client wallet: its own certificate, and the server's as trusted.
    const std::string wallet = t.File("wallet");
    ASSERT_TRUE(MakeCert(wallet, "DNS:client.example"));
    WriteFile(wallet + "/ca.pem", ReadFile(good + "/cert.pem"));
    SServer s, m;
    ASSERT_TRUE(s.Start(good));
    ASSERT_TRUE(m.Start(misnamed));
    // The system's trust store of the test: set per row.
    struct Row {
        const char *name;
        std::string trust;    // SSL_CERT_FILE
        int mode;
        const char *wallet;
        const char *protocol;
        int port;
        int connect;
    };
    const std::string walletFile = "file:" + wallet;
    const Row rows[] = {
        {"trusted through the system store", good + "/cert.pem", 1, nullptr, "SSL", s.port, mp::wxnetBL_OK},
        {"TLSV1 and SSL_ALL are TLS", good + "/cert.pem", 1, nullptr, "SSL_ALL", s.port, mp::wxnetBL_OK},
        {"trusted through the wallet", other + "/cert.pem", 4, wallet.c_str(), "TLSV1", s.port, mp::wxnetBL_OK},
        {"wallet as a locator", other + "/cert.pem", 4, walletFile.c_str(), "SSL", s.port, mp::wxnetBL_OK},
        {"wallet, no peer certificate asked", other + "/cert.pem", 2, wallet.c_str(), "SSL", s.port, mp::wxnetBL_OK},
        {"wallet, peer certificate optional", other + "/cert.pem", 3, wallet.c_str(), "SSL", s.port, mp::wxnetBL_OK},
        {"untrusted server", other + "/cert.pem", 1, nullptr, "SSL", s.port, mp::wxnetBL_Handshake},
        {"certificate for another host", misnamed + "/cert.pem", 1, nullptr, "SSL", m.port, mp::wxnetBL_Handshake},
        {"no such wallet", good + "/cert.pem", 4, "/no/such/wallet", "SSL", s.port, mp::wxnetBL_Wallet},
        {"unknown mode", good + "/cert.pem", 5, nullptr, "SSL", s.port, mp::wxnetBL_BadMode},
        {"mode zero", good + "/cert.pem", 0, nullptr, "SSL", s.port, mp::wxnetBL_BadMode},
        {"SSL 3.0", good + "/cert.pem", 1, nullptr, "SSLV3", s.port, mp::wxnetBL_SSLConfigure},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        setenv("SSL_CERT_FILE", r.trust.c_str(), 1);
        const Exchange e = Ask(1, r.mode, r.wallet, r.protocol, "127.0.0.1", r.port);
        EXPECT_EQ(e.connect, r.connect);
        if (r.connect == mp::wxnetBL_OK) {
            EXPECT_EQ(e.send, mp::wxnetBL_OK);
            // s_server's page, then its close: the end of the SSL session.
            EXPECT_NE(e.answer.find("HTTP/1.0 200 ok"), std::string::npos) << e.answer;
            EXPECT_TRUE(e.last == mp::wxnetBL_PeerClosed || e.last == mp::wxnetBL_OK) << e.last;
        } else {
            // Nothing, the Authorization header least of all, is sent.
            EXPECT_EQ(e.send, mp::wxnetBL_SendFailed);
            EXPECT_EQ(e.answer, "");
        }
    }
    unsetenv("SSL_CERT_FILE");
}

// The toolkit's memory callbacks of the client: a block the memory
// manager cannot give (over 2^31-1 bytes) is refused with -7000, and a
// refused resize leaves the block and its bytes as they were.
TEST(AdmNetBL, MemoryCallbacksRefuseWithoutLosingTheBlock)
{
    x_Init();
    const size_t kTooBig = size_t{0x7fffffff} + 1;
    qkMemBlkT refused{kTooBig, nullptr};
    EXPECT_EQ(mp::wxnet_sslAlloc_Callback_BL(&refused, nullptr), -7000);
    EXPECT_EQ(refused.ptr, nullptr);
    EXPECT_EQ(refused.size, kTooBig);
    qkMemBlkT b{16, nullptr};
    ASSERT_EQ(mp::wxnet_sslAlloc_Callback_BL(&b, nullptr), 0);
    ASSERT_NE(b.ptr, nullptr);
    memcpy(b.ptr, "0123456789abcdef", 16);
    void *const before = b.ptr;
    EXPECT_EQ(mp::wxnet_sslRealloc_Callback_BL(&b, kTooBig, nullptr), -7000);
    EXPECT_EQ(b.ptr, before);
    EXPECT_EQ(b.size, 16u);
    ASSERT_EQ(mp::wxnet_sslRealloc_Callback_BL(&b, 4096, nullptr), 0);
    EXPECT_EQ(b.size, 4096u);
    EXPECT_EQ(memcmp(b.ptr, "0123456789abcdef", 16), 0);
    EXPECT_EQ(mp::wxnet_sslFree_Callback_BL(&b, nullptr), 0);
    EXPECT_EQ(b.ptr, nullptr);
}

// A Python server that reads the request, answers N bytes and closes.
TEST(AdmNetBL, PlainAnswersArriveWholeThenTheEnd)
{
    x_Init();
    const size_t kSize = 300000;
    FILE *p = popen(("python3 -c \"import socket\n"
                     "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                     "print(s.getsockname()[1], flush=True)\n"
                     "c,_=s.accept(); c.recv(100); c.sendall(b'y'*" +
                     std::to_string(kSize) + "); c.close()\"")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    const int port = atoi(line);
    ASSERT_GT(port, 0);
    mp::wxnetBLConn *c = nullptr;
    ASSERT_EQ(mp::wxnet_Initialize_BL_C(0, &c), mp::wxnetBL_OK);
    ASSERT_EQ(mp::wxnet_Connect_BL_C(c, "127.0.0.1", port, 5), mp::wxnetBL_OK);
    size_t len = 4;
    EXPECT_EQ(mp::wxnet_Send_BL_C(c, "GET\n", &len), mp::wxnetBL_OK);
    EXPECT_EQ(len, 4u);
    // The buffer is larger than the answer: all of it, then 0.
    std::string buf(kSize + 1000, '\0');
    len = buf.size();
    EXPECT_EQ(mp::wxnet_Recv_BL_C(c, buf.data(), &len), mp::wxnetBL_OK);
    EXPECT_EQ(len, kSize);
    EXPECT_EQ(buf.substr(0, len), std::string(kSize, 'y'));
    len = buf.size();
    EXPECT_EQ(mp::wxnet_Recv_BL_C(c, buf.data(), &len), mp::wxnetBL_OK);
    EXPECT_EQ(len, 0u);
    mp::wxnet_Conn_Cleanup_BL_C(c);
    mp::wxnet_Cleanup_BL_C(c);
    EXPECT_EQ(pclose(p), 0);
}

TEST(AdmNetBL, ConnectFailures)
{
    x_Init();
    // A listener whose queue is full: the system drops further SYNs, so a
    // connect to it stays pending, which is no connection.
    int fullPort = 0;
    const int full = ListenTcp("127.0.0.1", 0, &fullPort, 0);
    ASSERT_GE(full, 0);
    const int queued = ConnectTcp("127.0.0.1", fullPort, 60000);
    ASSERT_GE(queued, 0);
    struct Row {
        const char *name;
        const char *host;
        int port;
        int result;
    };
    const Row rows[] = {
        {"refusing port", "127.0.0.1", FreePort(), mp::wxnetBL_NoConnect},
        {"unresolvable name", "no-such-host.invalid", 80, mp::wxnetBL_NoAddress},
        {"connect still pending", "127.0.0.1", fullPort, mp::wxnetBL_NoConnect},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        for (int ssl : {0, 1}) {
            mp::wxnetBLConn *c = nullptr;
            ASSERT_EQ(mp::wxnet_Initialize_BL_C(ssl, &c), mp::wxnetBL_OK);
            if (ssl) mp::wxnet_SSL_Configure_BL_C(c, 1, nullptr, nullptr, "SSL");
            EXPECT_EQ(mp::wxnet_Connect_BL_C(c, r.host, r.port, 1), r.result);
            EXPECT_EQ(c->socket, -1);
            size_t len = 3;
            EXPECT_EQ(mp::wxnet_Send_BL_C(c, "abc", &len), mp::wxnetBL_SendFailed);
            mp::wxnet_Conn_Cleanup_BL_C(c);
            mp::wxnet_Cleanup_BL_C(c);
        }
    }
    close(queued);
    close(full);
}

// A listener that takes the connection but never reads: the send fails
// once the socket stayed full for a whole poll.
TEST(AdmNetBL, SendToAPeerThatNeverReadsFailsAfterItsPoll)
{
    x_Init();
    int port = 0;
    const int lfd = ListenTcp("127.0.0.1", 0, &port);
    ASSERT_GE(lfd, 0);
    mp::wxnetBLConn *c = nullptr;
    ASSERT_EQ(mp::wxnet_Initialize_BL_C(0, &c), mp::wxnetBL_OK);
    ASSERT_EQ(mp::wxnet_Connect_BL_C(c, "127.0.0.1", port, 5), mp::wxnetBL_OK);
    const std::string big(64 << 20, 'z');
    size_t len = big.size();
    const auto t0 = Clock::now();
    EXPECT_EQ(mp::wxnet_Send_BL_C(c, big.data(), &len), mp::wxnetBL_SendFailed);
    EXPECT_GE(SecondsSince(t0), static_cast<double>(mp::wxnetBL_PollMs) / 1000 - 1);
    EXPECT_GT(len, 0u);
    EXPECT_LT(len, big.size());
    mp::wxnet_Conn_Cleanup_BL_C(c);
    mp::wxnet_Cleanup_BL_C(c);
    close(lfd);
}

}  // namespace
