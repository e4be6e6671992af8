// SSL connections on loopback with openssl peers: accepted connections
// (announced only after the handshake, echoing data both ways, session
// resumption, the peer's certificate, a silent client and one that leaves
// at once) and outbound connections to openssl s_server (completion, data,
// chain and host-name verification).
#include "netssl_env.h"

#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "quesk/qk_int.h"

namespace {

// One accepted connection that echoes what it receives once and then
// closes gracefully.
struct Echo {
    char buf[4096];
    // The receive takes the address of a pointer, so the record carries one aimed at its own
    // buffer. A copied Echo would still point at the buffer of the first, so records are passed on
    // by pointer.
    void *bp = buf;
    // Room for a full buffer with its prefix: 5 bytes of "echo:", 4096 received and the terminator
    // make 4102, so the snprintf in RecvCb cannot cut the text short.
    char out[4200];
    uint32_t outLen = 0;
};

// What the server side saw, written by AcceptCb and CloseCb and read by the test's thread. The
// counters are atomic; the strings and lengths are written under m, before accepted goes up.
struct Server {
    std::atomic<int> accepted{0};
    std::atomic<int> notEstablished{0};
    std::atomic<int> closed{0};
    std::mutex m;
    std::string subject, issuer, protocol, cipherName;
    uint32_t b64Len = 0, chainCnt = 0, sidLen = 0;
    int doEcho = 1;
};

// CloseCb gets the Echo record as its data, so it reaches the counters through this pointer. SetUp
// sets it, and TearDown clears it after the shutdown.
Server *g_srv = nullptr;

// The end of an Echo's life: each path from AcceptCb on hands the record to a close with this
// callback. The count goes up after the delete, so closed equal to accepted means that no record
// is left.
void CloseCb(wxnetiConT *, void *data)
{
    Echo *e = static_cast<Echo *>(data);
    delete e;
    if (g_srv) g_srv->closed.fetch_add(1);
}

// Closes whether or not the send succeeded; the record goes on to CloseCb as its data.
void SendCb(wxnetiConT *con, uint32_t, wxnetErrT *, void *data)
{
    wxnetErrT err{};
    (void)wxnetClose(con, 1, CloseCb, data, &err);
}

void RecvCb(wxnetiConT *con, uint32_t bytes, wxnetErrT *err, void *data)
{
    Echo *e = static_cast<Echo *>(data);
    wxnetErrT ce{};
    // An error and an end of the stream (0 bytes) both end the exchange without an answer.
    if (err->pri != 0 || bytes == 0) {
        (void)wxnetClose(con, 1, CloseCb, e, &ce);
        return;
    }
    // The received bytes have no terminator, so the precision bounds the read; text after a zero
    // byte would be left out. The 4 bytes "cert" give "echo:cert" and an outLen of 9.
    e->outLen = static_cast<uint32_t>(snprintf(e->out, sizeof e->out, "echo:%.*s", static_cast<int>(bytes), e->buf));
    uint32_t sent = 0;
    // A result above 1 is a refusal, after which SendCb is not counted on to close, so the close
    // is started here. Otherwise SendCb does it, and the record reaches CloseCb by one path.
    if (wxnetSend(con, e->out, e->outLen, 5000, SendCb, e, &sent, &ce) > 1) (void)wxnetClose(con, 1, CloseCb, e, &ce);
}

// Starts the one exchange of an accepted connection: it notes the SSL details, then queues the
// receive that leads to RecvCb, SendCb and CloseCb. With doEcho at 0 it closes at once.
void AcceptCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Server *s = static_cast<Server *>(data);
    // Counted here and checked by the test: an announcement before the end of the handshake shows
    // up as a count above 0.
    if (!con->sslCon || !(con->sslCon->state & WXNETSSL_CS_ESTABLISHED)) s->notEstablished.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(s->m);
        wxnetsslConT *sc = con->sslCon;
        if (sc) {
            // A detail that was not extracted is a null pointer; it is stored as an empty string
            // with length 0, whatever the length field says.
            s->subject.assign(sc->subject ? sc->subject : "", sc->subject ? sc->subjectLen : 0);
            s->issuer.assign(sc->issuer ? sc->issuer : "", sc->issuer ? sc->issuerLen : 0);
            s->protocol = sc->protocol ? sc->protocol : "";
            s->cipherName = sc->cipherName ? sc->cipherName : "";
            s->b64Len = sc->b64Cert ? sc->b64CertLen : 0;
            s->chainCnt = sc->chainCnt;
            const uint8_t *sid = nullptr;
            // Just the length is kept. A failed call or a null id sets it back to 0, so a length
            // above 0 means that an id was there.
            if (qkos_GetSSLSessionID(sc->tcon, &s->sidLen, &sid) != 0 || !sid) s->sidLen = 0;
        }
    }
    // Raised after the details are stored, so a test that sees the count also sees them. It also
    // comes before the record is made, so TearDown already waits for this connection's close.
    s->accepted.fetch_add(1);
    Echo *e = new Echo;
    wxnetErrT err{};
    uint32_t len = 0;
    // As with the send, a result above 1 means that RecvCb is not counted on, and the record must
    // go to CloseCb from here.
    if (!s->doEcho || wxnetRecv(con, &e->bp, sizeof e->buf, 5000, RecvCb, e, &len, &err) > 1)
        (void)wxnetClose(con, 1, CloseCb, e, &err);
}

// The result of one connect or switch. The fields start at 99, which is neither success (0) nor an
// error the tests expect, so a value that was not written does not pass for an answer.
struct Conn {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> pri{99}, cmd{99}, gen{99};
    std::atomic<wxnetiConT *> con{nullptr};
    std::atomic<uint32_t> sslState{0};   // of the SSL connection at the completion
};

void ConnCb(wxnetiConT *con, wxnetErrT *err, void *data)
{
    Conn *c = static_cast<Conn *>(data);
    c->pri.store(err->pri);
    c->cmd.store(err->cmd);
    c->gen.store(err->gen);
    c->con.store(con);
    // Taken inside the callback, because the connection may have moved on by the time the test's
    // thread looks at it.
    c->sslState.store(con->sslCon ? con->sslCon->state : 0u);
    // Raised last: the tests wait for this count and then read the other fields, which are
    // complete by then.
    c->calls.fetch_add(1);
}

struct Xfer {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> bytes{0}, pri{99};
};

// Stores the result of one send or receive, with calls last as in ConnCb. The Xfer lives on the
// test's stack, so the test waits for the call before it leaves the record's scope.
void XferCb(wxnetiConT *, uint32_t bytes, wxnetErrT *err, void *data)
{
    Xfer *x = static_cast<Xfer *>(data);
    x->bytes.store(bytes);
    x->pri.store(err->pri);
    x->calls.fetch_add(1);
}

// Closes of outbound connections. The tests wait for exactly 1, so it is set back in SetUp and,
// where one test closes several, before each close.
std::atomic<int> g_closed{0};
void CountCloseCb(wxnetiConT *, void *) { g_closed.fetch_add(1); }

// Gives each test its own NetUser and Server record, and owns the SSL contexts handed to Keep
// until the network has been shut down.
class SslCon : public ::testing::Test {
protected:
    wxnetUserT *user = nullptr;
    std::vector<wxnetsslCtxT *> ctxs;
    Server srv;
    void SetUp() override
    {
        NetSslInit();
        ClearEvents();
        ASSERT_EQ(wxnetStartup(), 0u);
        wxnetUserParamsT p = SslUserParams();
        wxnetErrT err{};
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &user, &err), 0u);
        g_srv = &srv;
        g_closed.store(0);
    }
    void TearDown() override
    {
        // An echo connection closes after its answer went out, which may be
        // after the client left: its record goes with that close.
        (void)WaitFor([this] { return srv.closed.load() >= srv.accepted.load(); });
        // The contexts go after the shutdown because connections still open until then may use
        // them. g_srv is cleared last, so a close callback that runs during the shutdown can still
        // count.
        wxnetShutdown();
        for (wxnetsslCtxT *c : ctxs) wxnetsslDestroyCtx(c);
        g_srv = nullptr;
    }
    // Hands a context to TearDown for destruction and returns it, so that a creation can be
    // wrapped in the call. A null one is passed through and not recorded.
    wxnetsslCtxT *Keep(wxnetsslCtxT *c)
    {
        if (c) ctxs.push_back(c);
        return c;
    }
    // The number of inbound connections the user counts, read under the user's mutex because the
    // NetUser thread changes it.
    uint32_t Incon()
    {
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        const uint32_t n = user->incon;
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        return n;
    }
    // An SSL listener on 127.0.0.1:0; its port.
    uint16_t Listen(wxnetsslCtxT *ctx, LoopList &list, uint32_t ioLog = 0)
    {
        wxnetiConT *lead = nullptr;
        wxnetErrT err{};
        // EXPECT and not ASSERT, since a fatal assertion cannot return from a function with a
        // result. A failed listen gives port 0, and the callers stop on that.
        EXPECT_EQ(wxnetListen(user, list.l, 0, 0, 0, 64, 0, 0, 1, AcceptCb, &srv, ctx, &lead, &err), 0u)
            << err.cmd << "/" << err.pri << "/" << err.ose;
        // Whether the I/O logger records it follows from its settings.
        if (lead) {
            EXPECT_EQ(lead->ioLog, ioLog);
        }
        return lead ? SockPort(lead->sock) : 0;
    }
};

TEST_F(SslCon, SClientHandshakeThenTheAcceptCallbackAndAnEcho)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    // A TCP client that sends nothing is not announced.
    int raw = ConnectTo(port);
    ASSERT_GE(raw, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(srv.accepted.load(), 0);
    close(raw);
    // A real client completes the handshake and gets its data back.
    ProcResult r = SClient(port, "hello over tls", "-servername localhost -verify_return_error");
    EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("echo:hello over tls"), std::string::npos) << r.out;
    // One and not two: the raw client above was not announced later either, after its socket was
    // closed.
    EXPECT_EQ(srv.accepted.load(), 1);
    EXPECT_EQ(srv.notEstablished.load(), 0);
    // No client certificate was asked for: nothing is filled.
    EXPECT_EQ(srv.b64Len, 0u);
    // The cookie cache keys its records by the session id.
    EXPECT_GT(srv.sidLen, 0u);
}

TEST_F(SslCon, Tls12ClientGetsItsEchoToo)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    ProcResult r = SClient(port, "twelve", "-tls1_2");
    EXPECT_NE(r.out.find("echo:twelve"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TLSv1.2"), std::string::npos) << r.out;
}

TEST_F(SslCon, SessionsAreResumedFromTheCache)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    for (const char *ver : {"-tls1_2", "-tls1_3"}) {
        // One file per version, so that a TLS 1.2 session is not offered to the TLS 1.3 run.
        const std::string sess = g_sslDir->File(std::string("sess") + ver + ".pem");
        ProcResult a = SClient(port, "one", std::string(ver) + " -sess_out '" + sess + "'");
        // s_client prints "New, " after a full handshake and "Reused, " after a resumed one. The
        // first run saves its session and the second offers it.
        EXPECT_NE(a.out.find("New, "), std::string::npos) << a.out;
        EXPECT_NE(a.out.find("echo:one"), std::string::npos) << a.out;
        ProcResult b = SClient(port, "two", std::string(ver) + " -sess_in '" + sess + "'");
        EXPECT_NE(b.out.find("Reused, "), std::string::npos) << ver << "\n" << b.out;
        EXPECT_NE(b.out.find("echo:two"), std::string::npos) << b.out;
    }
    wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
    const uint32_t n = ctx->sessList.count;
    wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT);
    // A floor, not an exact number: each of the two versions made at least one new session, and a
    // server may issue more than one for a handshake.
    EXPECT_GE(n, 2u);
    EXPECT_GT(wxnetsslMaxSessIDLen.load(), 0u);
}

TEST_F(SslCon, ClientCertificateDetailsAndChainWhenAsked)
{
    // The last two arguments turn on the details and the chain;
    // DetailsStayEmptyWithoutDetailExtraction passes zeros there and expects both to stay empty.
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv", 1, 1, 1));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    ProcResult r = SClient(port, "cert", "-cert '" + SslPath("cli/cert.pem") + "' -key '" + SslPath("cli/key.pem") + "'");
    EXPECT_NE(r.out.find("echo:cert"), std::string::npos) << r.out;
    ASSERT_EQ(srv.accepted.load(), 1);
    std::lock_guard<std::mutex> g(srv.m);
    EXPECT_NE(srv.subject.find("CN=client"), std::string::npos) << srv.subject;
    EXPECT_NE(srv.issuer.find("CN=Marlpost Test CA"), std::string::npos) << srv.issuer;
    EXPECT_EQ(srv.protocol, "TLSv1");
    EXPECT_FALSE(srv.cipherName.empty());
    EXPECT_GT(srv.b64Len, 100u);
    EXPECT_GE(srv.chainCnt, 1u);
}

TEST_F(SslCon, RequiredClientCertificateMissingFailsTheHandshake)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv", 1));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    // Under TLS 1.2 the client cannot finish before the server has dealt with the certificate
    // message. Under TLS 1.3 it may take the handshake as done and send its data before the
    // refusal arrives.
    ProcResult r = SClient(port, "nocert", "-tls1_2");
    EXPECT_EQ(r.out.find("echo:nocert"), std::string::npos) << r.out;
    EXPECT_EQ(srv.accepted.load(), 0);
    // The event is written on the server's side and may come after the client has exited, so it is
    // waited for.
    EXPECT_TRUE(WaitFor([] { return EventText().find("11904") != std::string::npos; }));
}

TEST_F(SslCon, DetailsStayEmptyWithoutDetailExtraction)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv", 2, 0, 0));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    ProcResult r = SClient(port, "x", "-cert '" + SslPath("cli/cert.pem") + "' -key '" + SslPath("cli/key.pem") + "'");
    EXPECT_NE(r.out.find("echo:x"), std::string::npos) << r.out;
    std::lock_guard<std::mutex> g(srv.m);
    EXPECT_EQ(srv.subject, "");
    EXPECT_EQ(srv.protocol, "");
    EXPECT_GT(srv.b64Len, 100u);   // the certificate itself is kept
    EXPECT_EQ(srv.chainCnt, 0u);
}

TEST_F(SslCon, SilentClientFailsAtTheHandshakeTimeOut)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv", 0, 0, 0, 400));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    // A client that sends nothing, and one that stops in the middle of its
    // first record (a record header of 512 bytes and the start of a
    // ClientHello): the server reads the second one's bytes and waits
    // for more, which never come.
    const std::string sent[] = {"", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)};
    for (const std::string &what : sent) {
        SCOPED_TRACE(what.size());
        // Without this the second round would find the event of the first and pass without one of
        // its own.
        ClearEvents();
        int c = ConnectTo(port);
        ASSERT_GE(c, 0);
        const auto t0 = std::chrono::steady_clock::now();
        // For the silent client this sends 0 bytes and returns 0, so one check serves both rounds.
        ASSERT_EQ(send(c, what.data(), what.size(), 0), static_cast<ssize_t>(what.size()));
        // Closed by the server, never before its time-out; how late a loaded
        // machine lets that come is not the test's business.
        pollfd p{c, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 60000), 1);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        char b[16];
        // An end of the stream gives 0 and a reset gives -1; both count as closed, while data from
        // the server would fail.
        EXPECT_LE(recv(c, b, sizeof b, 0), 0);   // closed abortively
        // The time-out is 400 ms, but t0 is taken after the connect returned, when the server's
        // clock may already be running. The bound leaves 100 ms for that.
        EXPECT_GE(ms, 300);
        close(c);
        EXPECT_TRUE(WaitFor([] { return EventText().find("11904") != std::string::npos; }));
        EXPECT_EQ(srv.accepted.load(), 0);
        // The connection went back to its pool: the user counts no inbound one.
        EXPECT_TRUE(WaitFor([&] { return Incon() == 0; }));
    }
}

TEST_F(SslCon, ClientThatLeavesAtOnceIsNeverAnnounced)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    for (int i = 0; i < 5; ++i) {
        int c = ConnectTo(port);
        ASSERT_GE(c, 0);
        close(c);
    }
    // The count alone may be 0 before the server has accepted anything. The event shows that at
    // least one of the clients got as far as a failed handshake.
    EXPECT_TRUE(WaitFor([&] { return Incon() == 0 && EventText().find("11904") != std::string::npos; }));
    EXPECT_EQ(srv.accepted.load(), 0);
    // The listener still serves a real client.
    ProcResult r = SClient(port, "after", "");
    EXPECT_NE(r.out.find("echo:after"), std::string::npos) << r.out;
    // Its connection is closed (and its echo record freed) before the test ends.
    EXPECT_TRUE(WaitFor([&] { return srv.closed.load() == srv.accepted.load(); }));
}

TEST_F(SslCon, OutboundConnectToSServerCompletesAndCarriesData)
{
    SServer s;
    ASSERT_TRUE(s.Start("srv"));
    wxnetsslCtxT *ctx = Keep(ClientCtx("trust"));
    LoopList list(s.port);
    Conn c;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    // 1 means queued: the outcome, the handshake's included, comes through ConnCb.
    ASSERT_EQ(wxnetConnect(user, list.l, 5000, 1, 0, 0, 2, ConnCb, &c, ctx, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1; }, 10000));
    EXPECT_EQ(c.pri.load(), 0u) << c.cmd.load() << "/" << c.gen.load();
    ASSERT_NE(con->sslCon, nullptr);
    EXPECT_TRUE(c.sslState.load() & WXNETSSL_CS_ESTABLISHED);
    // A request through the SSL vector and its answer.
    static const char req[] = "GET / HTTP/1.0\r\n\r\n";
    Xfer tx;
    uint32_t sent = 0;
    // The size without the terminator, 18 bytes. The completion must report the same number, the
    // plain length and not that of the encrypted record.
    ASSERT_EQ(wxnetSend(con, req, sizeof req - 1, 5000, XferCb, &tx, &sent, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return tx.calls.load() == 1; }));
    EXPECT_EQ(tx.pri.load(), 0u);
    EXPECT_EQ(tx.bytes.load(), sizeof req - 1);
    std::string got;
    // The status page may arrive in several pieces, so they are gathered until its closing tag, in
    // either case, or for at most 50 receives.
    for (int i = 0; i < 50 && got.find("</HTML>") == std::string::npos && got.find("</html>") == std::string::npos;
         ++i) {
        static char buf[16384];
        void *bp = buf;
        Xfer rx;
        uint32_t len = 0;
        ASSERT_EQ(wxnetRecv(con, &bp, sizeof buf, 5000, XferCb, &rx, &len, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return rx.calls.load() == 1; }));
        // An error, such as the server closing after its page, just ends the gathering; the checks
        // below judge what has arrived.
        if (rx.pri.load() != 0) break;
        got.append(buf, rx.bytes.load());
    }
    EXPECT_NE(got.find("HTTP/1.0 200"), std::string::npos) << got;
    EXPECT_NE(got.find("New, TLSv1.3"), std::string::npos) << got;
    ASSERT_EQ(wxnetClose(con, 1, CountCloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

TEST_F(SslCon, OutboundConnectVerifiesChainAndHostName)
{
    const struct {
        const char *serverWallet, *clientWallet, *host;
        // The expected error. A wrong host name and an untrusted chain share pri 2817, so gen is
        // what tells them apart.
        uint32_t pri, gen;
    } rows[] = {
        {"srv", "trust", "localhost", 0, 0},
        {"srv", "trust", "127.0.0.1", 0, 0},
        {"other", "trust", nullptr, 2817, QK_ERR_HOSTNAME},      // names only other.example
        {"other", "trust", "localhost", 2817, QK_ERR_HOSTNAME},
        {"srv", "empty", "localhost", 2817, QK_ERR_VERIFY},      // not trusted: the system's store
    };
    for (const auto &r : rows) {
        SServer s;
        ASSERT_TRUE(s.Start(r.serverWallet));
        wxnetsslCtxT *ctx = Keep(ClientCtx(r.clientWallet));
        LoopList list(s.port, r.host);
        Conn c;
        wxnetiConT *con = nullptr;
        wxnetErrT err{};
        ASSERT_EQ(wxnetConnect(user, list.l, 5000, 1, 0, 0, 2, ConnCb, &c, ctx, &con, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1; }, 10000)) << r.serverWallet << " " << r.clientWallet;
        EXPECT_EQ(c.pri.load(), r.pri) << r.serverWallet << " " << r.clientWallet << " " << (r.host ? r.host : "-");
        EXPECT_EQ(c.gen.load(), r.gen) << r.serverWallet << " " << r.clientWallet << " " << (r.host ? r.host : "-");
        if (r.pri != 0) {
            EXPECT_EQ(c.cmd.load(), 9u);
            // A failed handshake takes the SSL part off and puts the plain TCP vector back. The
            // connection itself is still there and has to be closed like a good one.
            EXPECT_EQ(con->sslCon, nullptr);
            EXPECT_EQ(con->tp, &wxnettcpv);
        }
        g_closed.store(0);
        ASSERT_EQ(wxnetClose(con, 1, CountCloseCb, nullptr, &err), 1u);
        EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
        // The list belongs to this round and is destroyed at its end, so the network must have let
        // go of it first.
        ASSERT_TRUE(WaitFor([&] { return list.Released(); }));
    }
}

TEST_F(SslCon, OutboundHandshakeToASilentServerTimesOut)
{
    // A plain listener that accepts and never answers.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // No accept is needed: the kernel completes the TCP connect from the backlog, so the connect
    // succeeds and the handshake is what gets no answer.
    ASSERT_EQ(listen(l, 4), 0);
    wxnetsslCtxT *ctx = Keep(ClientCtx("trust", 300));
    LoopList list(SockPort(l), "localhost");
    Conn c;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(wxnetConnect(user, list.l, 5000, 1, 0, 0, 2, ConnCb, &c, ctx, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1; }, 5000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The context's time-out is 300 ms; the bound leaves 100 ms of slack below it.
    EXPECT_GE(ms, 200);
    EXPECT_EQ(c.pri.load(), 2817u);
    EXPECT_EQ(c.cmd.load(), 9u);
    EXPECT_NE(EventText().find("11904"), std::string::npos);
    ASSERT_EQ(wxnetClose(con, 1, CountCloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
    close(l);
}

TEST_F(SslCon, StrongOnlyListenerSpeaksTheStrongSuitesOverTls12)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0, 5000, &ctx, &err),
              0u);
    Keep(ctx);
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    // Forward secrecy and authenticated encryption: ECDHE with AES-GCM or
    // ChaCha20-Poly1305 over TLS 1.2.
    ProcResult r = SClient(port, "strong", "-tls1_2");
    EXPECT_NE(r.out.find("echo:strong"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("Cipher is ECDHE-RSA-AES256-GCM-SHA384") != std::string::npos ||
                r.out.find("Cipher is ECDHE-RSA-AES128-GCM-SHA256") != std::string::npos ||
                r.out.find("Cipher is ECDHE-RSA-CHACHA20-POLY1305") != std::string::npos)
        << r.out;
    // A client that offers only RSA key exchange or CBC modes gets no
    // connection.
    for (const char *weak : {"AES128-SHA:AES256-SHA", "AES128-GCM-SHA256", "ECDHE-RSA-AES128-SHA"}) {
        // The -cipher option governs suites up to TLS 1.2, so the version is pinned; a TLS 1.3
        // suite could connect otherwise. The first offer lacks both properties, the second just
        // forward secrecy (RSA key exchange with GCM), the third just authenticated encryption
        // (ECDHE with CBC).
        ProcResult n = SClient(port, "weak", std::string("-tls1_2 -cipher ") + weak);
        EXPECT_EQ(n.out.find("echo:weak"), std::string::npos) << weak << "\n" << n.out;
    }
}

TEST_F(SslCon, SwitchToSslOnAnEstablishedConnection)
{
    SServer s;
    ASSERT_TRUE(s.Start("srv"));
    wxnetsslCtxT *ctx = Keep(ClientCtx("trust"));
    LoopList list(s.port);
    Conn c;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    // Without a context this is a plain TCP connect. It completes although the server speaks TLS,
    // because a TLS server waits for the client's first message.
    ASSERT_EQ(wxnetConnect(user, list.l, 5000, 1, 0, 0, 2, ConnCb, &c, nullptr, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1; }));
    ASSERT_EQ(c.pri.load(), 0u);
    EXPECT_EQ(con->sslCon, nullptr);
    // A record of its own: the calls count of the first one is already 1, and a wait on it would
    // return at once.
    Conn sw;
    ASSERT_EQ(wxnetSwitchSSL(con, ctx, ConnCb, &sw, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return sw.calls.load() == 1; }, 10000));
    EXPECT_EQ(sw.pri.load(), 0u) << sw.gen.load();
    ASSERT_NE(con->sslCon, nullptr);
    EXPECT_EQ(con->tp, wxnetsslv);
    ASSERT_EQ(wxnetClose(con, 1, CountCloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

TEST_F(SslCon, SwitchWithAContextThatCannotMakeConnectionsClosesTheSocket)
{
    SServer s;
    ASSERT_TRUE(s.Start("srv"));
    wxnetsslCtxT *ctx = Keep(ClientCtx("trust"));
    LoopList list(s.port);
    Conn c;
    wxnetiConT *con = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetConnect(user, list.l, 5000, 1, 0, 0, 2, ConnCb, &c, nullptr, &con, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1; }));
    ASSERT_EQ(c.pri.load(), 0u);
    // The protocol context loses its role: the toolkit refuses new connections.
    const uint32_t role = ctx->sctx->role;
    ctx->sctx->role = 0;
    Conn sw;
    ASSERT_EQ(wxnetSwitchSSL(con, ctx, ConnCb, &sw, &err), 1u);
    ASSERT_TRUE(WaitFor([&] { return sw.calls.load() == 1; }));
    // Put back once the switch has completed, since the NetUser thread reads the role while it
    // works on the request, and before TearDown destroys the context.
    ctx->sctx->role = role;
    EXPECT_EQ(sw.pri.load(), 2817u);
    // A failed switch reports command 14, where a failed handshake within a connect reports 9.
    EXPECT_EQ(sw.cmd.load(), 14u);
    EXPECT_EQ(sw.gen.load(), static_cast<uint32_t>(QK_ERR_NOTINIT));
    // Unlike after a failed handshake in a connect, the socket is gone here. The connection record
    // remains, and the close below must still be accepted and call back.
    EXPECT_EQ(con->sock, -1);
    EXPECT_EQ(con->flags.load() & WXNET_CF_SOCKOPEN, 0u);
    EXPECT_EQ(con->sslCon, nullptr);
    EXPECT_NE(EventText().find("11901"), std::string::npos);
    ASSERT_EQ(wxnetClose(con, 1, CountCloseCb, nullptr, &err), 1u);
    EXPECT_TRUE(WaitFor([] { return g_closed.load() == 1; }));
}

TEST_F(SslCon, RevokedClientCertificateIsRefused)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    const std::string crl = SslPath("crl/ca.crl");
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, crl.c_str(), 1, 1, 0, 0, 1, 0, 0, 5000, &ctx, &err),
              0u)
        << err.gen;
    Keep(ctx);
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    const auto with = [](const char *who) {
        return "-tls1_2 -cert '" + SslPath(std::string(who) + "/cert.pem") + "' -key '" +
               SslPath(std::string(who) + "/key.pem") + "'";
    };
    // The good client goes first: its echo shows that the context works with the revocation list
    // loaded, so the refusal of the second is due to its certificate. Without a list, other tests
    // get an echo with that same certificate.
    ProcResult ok = SClient(port, "good", with("cli2"));
    EXPECT_NE(ok.out.find("echo:good"), std::string::npos) << ok.out;
    ProcResult bad = SClient(port, "revoked", with("cli"));
    EXPECT_EQ(bad.out.find("echo:revoked"), std::string::npos) << bad.out;
    EXPECT_EQ(srv.accepted.load(), 1);
    EXPECT_TRUE(WaitFor([] { return EventText().find("11904") != std::string::npos; }));
}

TEST_F(SslCon, TheIoLogRecordsTheHandshakeAndTheRawTransfers)
{
    const std::string path = g_sslDir->File("io_log_" + std::to_string(getpid()));
    XMLCfg_DiagnosticsT diag{};
    XMLCfg_IOLoggerT io{};
    io.enabled = 1;
    io.enabledNow = 1;
    // fileName takes a pointer to writable characters, so it points into this string, which must
    // outlive the logger.
    std::string name = path;
    io.fileName = name.data();
    XMLCfg_DiagnosticsT *saved = globalCfg.diagnostics;
    globalCfg.diagnostics = &diag;
    diag.ioLogger = &io;
    // Started before the listener is made: Listen is told to expect the logging mark on it.
    wxlgIOLogStartup();
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    LoopList list(0);
    const uint16_t port = Listen(ctx, list, 1);
    ASSERT_NE(port, 0);
    ProcResult r = SClient(port, "logged", "");
    EXPECT_NE(r.out.find("echo:logged"), std::string::npos) << r.out;
    // The server's close is recorded before its callback runs.
    EXPECT_TRUE(WaitFor([&] { return srv.closed.load() == 1; }));
    // The network stops first, so that no transfer is logged once the logger is down. TearDown
    // shuts the network down a second time, which has to do no harm.
    wxnetShutdown();
    wxlgIOLogShutdown();
    // diag and io live on this test's stack, so the global must let go of them before the test
    // returns, and not before the logger has stopped.
    globalCfg.diagnostics = saved;
    const std::string log = ReadFile(path);
    for (const char *want : {"[cmd: SSLHshk]", "Start", "Wait for read", "Complete", "[cmd: SSLRecv]",
                             "[cmd: SSLSend]", "[cmd: Close]"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    // Only the decrypted data is logged as data: the client's text is there.
    EXPECT_NE(log.find("logged"), std::string::npos);
}

TEST_F(SslCon, ParallelClientsWhileTheCollectorRuns)
{
    wxnetsslCtxT *ctx = Keep(ServerCtx("srv"));
    // The port table is published before the listener is handed to the
    // NetUser thread, as the server's start does: its accepts read it.
    HTTP_PortInfo ports[1];
    memset(static_cast<void *>(ports), 0, sizeof ports);
    ports[0].sslCtx = ctx;
    g_HTTPState.portsBegin = ports;
    // One past the last entry: the table is the range from portsBegin up to, but not including,
    // portsEnd.
    g_HTTPState.portsEnd = ports + 1;
    LoopList list(0);
    const uint16_t port = Listen(ctx, list);
    ASSERT_NE(port, 0);
    // Sessions expire a second after their last use, so the collector on
    // this thread removes them while the NetUser thread adds new ones.
    XMLCfg_SecurityT sec{};
    sec.sslSessionTimeout = 0;
    XMLCfg_SecurityT *savedSec = globalCfg.security;
    globalCfg.security = &sec;
    wxnetsslStartSessionGCFiber();
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            // Three runs for each of 8 clients make the 24 expected below. The middle one (k = 1)
            // is held to TLS 1.2, the others negotiate. Each text is unique, such as "c3k1", so an
            // echo meant for another client does not count.
            for (int k = 0; k < 3; ++k) {
                const std::string msg = "c" + std::to_string(i) + "k" + std::to_string(k);
                ProcResult r = SClient(port, msg, k % 2 ? "-tls1_2" : "");
                if (r.out.find("echo:" + msg) != std::string::npos) ok.fetch_add(1);
            }
        });
    std::atomic<bool> done{false};
    // The joins block, so they get a thread of their own; this one must keep running the scheduler
    // while the clients are at work.
    std::thread joiner([&] {
        for (auto &t : clients) t.join();
        done.store(true);
    });
    while (!done.load()) {
        // Each round moves the clock on by 10 seconds in about 20 ms of real time. The clock goes
        // first, then the check of the timed fibers, then the scheduler, so a collector whose
        // pause has ended can run in the same round.
        statistics_timerCount.fetch_add(static_cast<uint64_t>(10 * statistics_timerIntervalsPerSecond));
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    joiner.join();
    EXPECT_EQ(ok.load(), 24);
    EXPECT_EQ(srv.accepted.load(), 24);
    // Everything expires and goes.  Each step moves the clock past the
    // collector's longest pause (an empty list makes it wait 50 s), so
    // that it runs every time; the sessions' own clock is the real one.
    EXPECT_TRUE(WaitFor([&] {
        statistics_timerCount.fetch_add(static_cast<uint64_t>(60 * statistics_timerIntervalsPerSecond));
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
        wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
        const uint32_t left = ctx->sessList.count;
        wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT);
        return left == 0;
    }, 10000));
    // The collector ends.
    wxnetsslIsSessionCacheUsed.store(0);
    statistics_timerCount.fetch_add(static_cast<uint64_t>(60 * statistics_timerIntervalsPerSecond));
    FiberSynch_CheckTimedFiber();
    Async_KeepGoing(nullptr);
    wxnetsslIsSessionCacheUsed.store(1);
    // Connections still closing on the NetUser thread read the port table
    // under the user's mutex as they leave their admission state.
    wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
    // The table is on this test's stack, so the globals are cleared before it goes; both change
    // under the one lock, and a reader sees either the whole range or an empty one.
    g_HTTPState.portsBegin = g_HTTPState.portsEnd = nullptr;
    wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
    globalCfg.security = savedSec;
}

}  // namespace
