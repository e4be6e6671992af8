// Data over accepted SSL connections with a TLS client written against
// OpenSSL in the test: a vector send larger than the socket buffers to a
// client that reads late (resumed after every would-block, nothing
// lost or doubled), and more raw bytes than the receive buffer holds
// arriving before any receive is queued.
#include "netssl_env.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Passed to wxnetListen as the callback's data. The tests poll con until it is non-null, so the
// atomic carries the pointer from the callback to the test.
struct Accepted {
    std::atomic<wxnetiConT *> con{nullptr};
};

void AcceptCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    // A small send buffer on the accepted socket makes a large send block early. It is set before
    // con is stored, so a test that sees the connection also has the small buffer.
    int small = 16384;
    setsockopt(con->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    static_cast<Accepted *>(data)->con.store(con);
}

struct Xfer {
    std::atomic<int> calls{0};
    // pri starts at 99, so a 0 read later was written by the callback and is not just the initial
    // value.
    std::atomic<uint32_t> bytes{0}, pri{99};
};

void XferCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    Xfer *x = static_cast<Xfer *>(data);
    x->bytes.store(bytes);
    x->pri.store(err->pri);
    // Counted last: a test that sees calls reach 1 can read the bytes and pri of that same
    // completion.
    x->calls.fetch_add(1);
}

// SetUp sets this back to 0, so each test can wait for exactly one close.
std::atomic<int> g_closed{0};
void CloseCb(wxnetiConT *, void *) { g_closed.fetch_add(1); }

// A blocking TLS client over a plain socket.
struct TlsClient {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;
    // Returns true only after a finished handshake with a verified peer. After a failure the
    // members stay as far as they were set, and the destructor frees those.
    bool Connect(uint16_t port)
    {
        fd = ConnectTo(port);
        if (fd < 0) return false;
        // Ten seconds at most per blocked socket read or write: a stalled server then fails the
        // test instead of hanging it.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, SslPath("ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        SSL_set1_host(ssl, "localhost");
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    ~TlsClient()
    {
        // SSL_set_fd leaves the socket with its caller, so SSL_free does not close it and fd needs
        // its own close.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
        // OpenSSL's error queue belongs to the thread; leftovers would disturb SSL_get_error in
        // the next test.
        ERR_clear_error();
    }
};

class SslXfer : public ::testing::Test {
protected:
    wxnetUserT *user = nullptr;
    wxnetsslCtxT *ctx = nullptr;
    Accepted acc;
    uint16_t port = 0;
    void SetUp() override
    {
        NetSslInit();
        ClearEvents();
        g_closed.store(0);
        ASSERT_EQ(wxnetStartup(), 0u);
        wxnetUserParamsT p = SslUserParams();
        wxnetErrT err{};
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &user, &err), 0u);
        ctx = ServerCtx("srv");
        ASSERT_NE(ctx, nullptr);
        // Port 0 lets the kernel choose a free port, which is then read back from the listening
        // socket. The one list serves every test of this fixture.
        static LoopList list(0);
        wxnetiConT *lead = nullptr;
        ASSERT_EQ(wxnetListen(user, list.l, 0, 0, 0, 16, 0, 0, 1, AcceptCb, &acc, ctx, &lead, &err), 0u);
        port = SockPort(lead->sock);
    }
    void TearDown() override
    {
        // The listener was given ctx, so the network layer is shut down before the context is
        // destroyed.
        wxnetShutdown();
        if (ctx) wxnetsslDestroyCtx(ctx);
    }
};

// The product alone repeats every 256 bytes; the shifted term adds 1 per 2048 bytes, so Pattern(0)
// is 0 and Pattern(2048) is 1. The whole sequence repeats only after 524288 bytes, more than
// either test sends, so a lost or doubled block shows.
uint8_t Pattern(size_t i) { return static_cast<uint8_t>((i * 131u + (i >> 11)) & 0xff); }

TEST_F(SslXfer, LargeVectorSendResumesAfterEveryWouldBlock)
{
    TlsClient cl;
    ASSERT_TRUE(cl.Connect(port));
    // The client's handshake can return before the accept callback has run.
    ASSERT_TRUE(WaitFor([&] { return acc.con.load() != nullptr; }));
    wxnetiConT *con = acc.con.load();
    // Three buffers of unequal sizes, 400 kB in all.
    static std::vector<uint8_t> data(400000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = Pattern(i);
    // The pieces adjoin: 50000 + 250001 = 300001, where the third starts, and 99999 more make
    // 400000.
    struct iovec iov[3] = {{data.data(), 50000}, {data.data() + 50000, 250001}, {data.data() + 300001, 99999}};
    Xfer tx;
    uint32_t sent = 0;
    wxnetErrT err{};
    ASSERT_EQ(wxnetSendv(con, iov, 3, 400000, 20000, XferCb, &tx, &sent, &err), 1u);
    // The client does not read yet: the send cannot finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tx.calls.load(), 0);
    std::vector<uint8_t> got;
    got.reserve(data.size());
    uint8_t buf[16384];
    while (got.size() < data.size()) {
        const int n = SSL_read(cl.ssl, buf, sizeof buf);
        // Also taken when the read times out; the size check below then reports the shortfall.
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() == 1; }));
    EXPECT_EQ(tx.pri.load(), 0u);
    EXPECT_EQ(tx.bytes.load(), 400000u);
    // A graceful close sends the close alert: the client reads the end.
    ASSERT_EQ(wxnetClose(con, 1, CloseCb, nullptr, &err), 1u);
    // SSL_get_error needs the result of the call just before it, here the expected 0. ZERO_RETURN
    // tells a received close alert from a bare end of the TCP stream.
    EXPECT_EQ(SSL_read(cl.ssl, buf, sizeof buf), 0);
    EXPECT_EQ(SSL_get_error(cl.ssl, 0), SSL_ERROR_ZERO_RETURN);
    SSL_shutdown(cl.ssl);
    close(cl.fd);
    // Keeps the destructor from closing the same descriptor number again.
    cl.fd = -1;
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

TEST_F(SslXfer, MoreRawBytesThanTheBufferBeforeAnyReceive)
{
    TlsClient cl;
    ASSERT_TRUE(cl.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return acc.con.load() != nullptr; }));
    wxnetiConT *con = acc.con.load();
    static std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = Pattern(i + 7);
    // The client's writes block once the buffers are full, so they need a thread of their own
    // while this one receives.
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            const int n = SSL_write(cl.ssl, data.data() + off, static_cast<int>(std::min<size_t>(5000, data.size() - off)));
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    });
    // Nothing is received for a while: the raw buffer fills and READ mutes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<uint8_t> got;
    static char buf[3000];
    // 100000 bytes in pieces of up to 3000 take at least 34 receives; the bound of 1000 leaves
    // room for short ones and still ends the loop.
    for (int i = 0; i < 1000 && got.size() < data.size(); ++i) {
        void *bp = buf;
        // A new Xfer per round, so that calls == 1 means this receive and not an earlier one.
        Xfer rx;
        uint32_t len = 0;
        wxnetErrT err{};
        ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 5000, XferCb, &rx, &len, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
        ASSERT_EQ(rx.pri.load(), 0u) << got.size();
        got.insert(got.end(), buf, buf + rx.bytes.load());
    }
    // The writer must be done before SSL_shutdown, as two threads may not use one SSL object at
    // once.
    writer.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    // The peer's close: the next receive ends with 2819.
    SSL_shutdown(cl.ssl);
    // Ends only the sending direction, after the close alert; the descriptor stays open for the
    // destructor.
    shutdown(cl.fd, SHUT_WR);
    void *bp = buf;
    Xfer rx;
    uint32_t len = 0;
    wxnetErrT err{};
    ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 5000, XferCb, &rx, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
    EXPECT_EQ(rx.pri.load(), 2819u);
    ASSERT_EQ(wxnetClose(con, 1, CloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

TEST_F(SslXfer, ReceiveTimeOutOnAnEstablishedConnectionIsAPlainTimeOut)
{
    TlsClient cl;
    ASSERT_TRUE(cl.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return acc.con.load() != nullptr; }));
    wxnetiConT *con = acc.con.load();
    static char buf[100];
    void *bp = buf;
    Xfer rx;
    uint32_t len = 0;
    wxnetErrT err{};
    // The client sends nothing, so only the 300 ms time-out can complete this receive.
    ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 300, XferCb, &rx, &len, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }, 5000));
    EXPECT_EQ(rx.pri.load(), 4u);
    ASSERT_EQ(wxnetAbort(con, CloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
    // An abortive close sends no alert: the client sees a reset or the end.
    char b[16];
    EXPECT_LE(SSL_read(cl.ssl, b, sizeof b), 0);
}

TEST_F(SslXfer, HandshakeTimeOutDoesNotOutliveTheHandshake)
{
    // Set before the client connects, so that this connection's handshake runs under the short
    // limit.
    ctx->hsTimeout = 300;
    TlsClient cl;
    ASSERT_TRUE(cl.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return acc.con.load() != nullptr; }));
    wxnetiConT *con = acc.con.load();
    static char buf[100];
    void *bp = buf;
    Xfer rx;
    uint32_t len = 0;
    wxnetErrT err{};
    // Queued with time-out 0, which must not end the receive during the 800 ms wait, well past the
    // handshake's 300 ms.
    ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 0, XferCb, &rx, &len, &err), 1u);
    // Data comes well after the handshake's time-out would have run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(rx.calls.load(), 0);
    ASSERT_EQ(SSL_write(cl.ssl, "late", 4), 4);
    ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
    EXPECT_EQ(rx.pri.load(), 0u);
    EXPECT_EQ(std::string(buf, rx.bytes.load()), "late");
    ASSERT_EQ(wxnetAbort(con, CloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

}  // namespace
