// The SSL steps driven in a fiber on the test thread, as the MainService
// and MainPoll threads drive them (a scheduler pass, a poll pass and the
// time-out sweep), over a socket pair whose other end is an OpenSSL
// client on its own thread: handshake, receive, a gather write of
// vectors with an empty one among them, a plain send, and the clean-up's
// close alert.
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "admssl_env.h"
#include "config/xmlcfg.h"
#include "fiber/admfib.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "io/admssl.h"
#include "proc.h"

namespace mp = marlposta;

namespace {
using Clock = std::chrono::steady_clock;

struct Rec {
    Fiber f;
    std::function<int32_t(int32_t)> step;
    bool done = false;
};
void x_Free(Fiber *f) { reinterpret_cast<Rec *>(f)->done = true; }
int32_t x_Step(int32_t state, void **)
{
    return static_cast<Rec *>(Async_GetCurrentFiber()->pContext)->step(state);
}

// The connection record of the test: its SSL field.
struct Trans {
    mp::wxnetSSLConnT *ssl = nullptr;
    int closing = 1;
};
mp::wxnetSSLConnT **x_ConnOf(void *t) { return &static_cast<Trans *>(t)->ssl; }
int x_Closing(void *t) { return static_cast<Trans *>(t)->closing; }

bool x_RunUntil(const std::function<bool()> &until)
{
    while (!until()) {
        Async_KeepGoing(nullptr);
        if (until()) break;
        mp::FD_WaitForActivity(50);
        mp::FD_CheckTimedEvents();
    }
    return true;
}

TEST(AdmSslSteps, HandshakeReceiveGatherWriteSendAndClose)
{
    AdmSslTestInit();
    mp::wxnetSSLConnOf = x_ConnOf;
    mp::wxnetSSLClosing = x_Closing;
    TempDir t;
    const std::string dir = t.File("wallet");
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                      "/cert.pem' -days 2 -subj /CN=test >/dev/null 2>&1")
                         .c_str()),
              0);
    chmod((dir + "/key.pem").c_str(), 0600);
    std::string location = dir;
    XMLCfg_WalletT w{location.data(), const_cast<char *>("")};
    mp::wxnetSSLSetupT setup;
    memset(&setup, 0, sizeof setup);
    setup.wallet = &w;
    ASSERT_EQ(mp::wxnet_SSLInitialize(&setup), 0);
    ASSERT_EQ(mp::wxnet_SSLOpenWallet(&setup, 0), 0);
    ASSERT_TRUE(mp::SSLSession_CreateList());

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    // Small socket buffers, so that the writes meet a full socket.
    const int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    const std::string big(700000, 'b'), tail = "-the end";
    std::string got, request;
    int clientShutdown = 0;
    std::thread client([&] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL *s = SSL_new(ctx);
        SSL_set_fd(s, sv[1]);
        if (SSL_connect(s) == 1) {
            (void)SSL_write(s, "hello over tls", 14);
            char buf[16384];
            int n;
            // Read slowly at first: the server's sends wait for room.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            while ((n = SSL_read(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
            clientShutdown = (SSL_get_shutdown(s) & SSL_RECEIVED_SHUTDOWN) != 0;
        }
        SSL_free(s);
        SSL_CTX_free(ctx);
    });

    Trans trans;
    int32_t hs = 0, rv = 0, wv = 0, sd = 0;
    char rbuf[64];
    mp::Net_WritevParams params;
    memset(&params, 0, sizeof params);
    Rec r;
    r.step = [&](int32_t state) -> int32_t {
        switch (state) {
        case 0:
            return mp::SSL_Handshake_AsyncSSL(sv[0], &trans, &hs, &setup) ? 1 : ASYNC_STATE_DONE;
        case 1:
            if (hs != 1) return ASYNC_STATE_DONE;
            return mp::SSL_Recv_Async30(&rv, sv[0], rbuf, sizeof rbuf, 0, &trans) ? 2 : ASYNC_STATE_DONE;
        case 2:
            params.vectors[0] = {const_cast<char *>(big.data()), 300000};
            params.vectors[1] = {nullptr, 0};
            params.vectors[2] = {const_cast<char *>(big.data()) + 300000, big.size() - 300000};
            params.sslConn = trans.ssl;
            return mp::SSL_Send_Async30(&wv, sv[0], nullptr, 3, &params) ? 3 : ASYNC_STATE_DONE;
        case 3:
            return mp::SSL_Send_Async30(&sd, sv[0], tail.data(), static_cast<int32_t>(tail.size()), &trans)
                       ? 4
                       : ASYNC_STATE_DONE;
        default:
            // The connection closes after this response: the close alert.
            mp::SSL_Cleanup30(&trans);
            return ASYNC_STATE_DONE;
        }
    };
    Async_StartFiberWithFreeFunc(mp::FiberTypeGeneric, x_Step, &r.f, nullptr, x_Free, &r);
    x_RunUntil([&] { return r.done; });
    shutdown(sv[0], SHUT_WR);
    client.join();
    EXPECT_EQ(hs, 1);
    EXPECT_EQ(rv, 14);
    EXPECT_EQ(std::string(rbuf, rv > 0 ? static_cast<size_t>(rv) : 0), "hello over tls");
    EXPECT_EQ(wv, static_cast<int32_t>(big.size()));
    EXPECT_EQ(sd, static_cast<int32_t>(tail.size()));
    EXPECT_TRUE(got == big + tail) << got.size();
    EXPECT_EQ(clientShutdown, 1);
    EXPECT_EQ(trans.ssl, nullptr);
    mp::FD_ClearFileBlock(sv[0]);
    close(sv[0]);
    close(sv[1]);
    mp::FD_WaitForActivity(0);
    mp::wxnet_SSLCloseWallet(&setup);
    mp::wxnet_SSLDeinitialize(&setup);
}

}  // namespace
