// SSL contexts and wallets: the error mappings and the error report, the
// text table, the wallet locator, creation with real wallets (and
// without a persona), revocation checking, refused protocol versions and
// suites, and the strong suites.
#include "netssl_env.h"

#include <algorithm>
#include <vector>

namespace {

class SslCtx : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetSslInit();
        ClearEvents();
    }
};

TEST_F(SslCtx, ToolkitCodesMapToNetworkStatuses)
{
    const struct { uint32_t code, status; } rows[] = {
        {0, 0},       {28854, 3},    {28861, 2822}, {28864, 2819}, {28874, 2819},
        {28865, 2820}, {28858, 2816}, {28857, 2816}, {43499, 2816}, {1, 2816}};
    for (const auto &r : rows) EXPECT_EQ(wxnetsslMapNzError(r.code, nullptr), r.status) << r.code;
    // With a record the code is logged and kept as the detail.
    wxnetErrT e{};
    e.cmd = 1;
    e.pri = 77;
    EXPECT_EQ(wxnetsslMapNzError(28858, &e), 2816u);
    EXPECT_EQ(e.gen, 2817u);
    EXPECT_EQ(e.ose, 28858u);
    EXPECT_EQ(e.cmd, 1u);
    EXPECT_EQ(e.pri, 77u);   // the caller's to set
}

TEST_F(SslCtx, NetworkStatusesMapToCallbackCodes)
{
    const struct { uint32_t status; int32_t code; } rows[] = {
        {0, 0}, {1, -6993}, {2822, -6993}, {2819, -6980}, {2820, -6989}, {4, -6992}, {2816, -6992}, {2821, -6992}};
    for (const auto &r : rows) EXPECT_EQ(wxnetsslMapSslErr(r.status), r.code) << r.status;
}

TEST_F(SslCtx, ErrorReportWritesNothingForInformationalCodes)
{
    wxnetErrT e{WXNET_CMD_RECV, WXNET_CLOSED, 2817, 28861};
    for (uint32_t code : {0u, 28861u, 28864u}) wxnetsslNetErrMsg(code, nullptr, &e);
    EXPECT_EQ(EventText(), "");
    wxnetsslNetErrMsg(28858, nullptr, &e);
    const std::string ev = EventText();
    EXPECT_NE(ev.find("11905"), std::string::npos) << ev;
    EXPECT_NE(ev.find("An error occurred while negotiating the SSL handshake"), std::string::npos) << ev;
    EXPECT_NE(ev.find("11906"), std::string::npos) << ev;
}

TEST_F(SslCtx, ErrorReportNamesTheConnectionsAddresses)
{
    wxnetiConT con;
    memset(static_cast<void *>(&con), 0, sizeof con);
    char r[] = "127.0.0.9", l[] = "127.0.0.1";
    con.remoteText = r;
    con.remotePort = 4433;
    con.localText = l;
    con.localPort = 8443;
    wxnetsslNetErrMsg(28865, &con, nullptr);
    const std::string ev = EventText();
    EXPECT_NE(ev.find("Remote IP [127.0.0.9]:4433"), std::string::npos) << ev;
    EXPECT_NE(ev.find("Local IP 127.0.0.1:8443"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("11906"), std::string::npos) << ev;
}

TEST_F(SslCtx, TextTableHas304AscendingRowsAndTheLayersTexts)
{
    uint32_t n = 0, prev = 0;
    for (const qkErrMsgT *row = qkErrMsg; row->number != 0; ++row, ++n) {
        EXPECT_GT(row->number, prev);
        prev = row->number;
        EXPECT_TRUE(row->text && row->text[0]) << row->number;
    }
    EXPECT_EQ(n, 304u);
    const struct { uint32_t code; const char *text; } rows[] = {
        {28854, "The allocation of memory failed due to exhaustion of system memory."},
        {28861, "This error is informational only. It should never be communicated to the user."},
        {28874, "This error is informational only. It indicates that the connection closed without error."},
        {28865, "The SSL connection closed because of an error in the underlying transport or because the peer "
                "process quit unexpectedly."},
        {28851, ""},   // not in the table
        {99999, ""}};
    for (const auto &r : rows) {
        wxtx t{0, nullptr};
        wxnetErrGetNzMsg(r.code, &t);
        EXPECT_EQ(std::string(t.ptr ? t.ptr : "", t.len), r.text) << r.code;
    }
}

TEST_F(SslCtx, WalletLocatorsGetFileInFrontOfPlainPaths)
{
    const struct { const char *in, *out; } rows[] = {
        {"/dir", "file:/dir"},         {"wallets/a", "file:wallets/a"}, {"tavrin:x", "tavrin:x"},
        {"reg:abc", "reg:abc"},        {"reg", "reg"},                  {"file:/w", "file:/w"},
        {"default:", "default:"},      {"", ""},                        {"mcsx", "file:mcsx"}};
    for (const auto &r : rows) {
        char buf[64];
        const uint32_t n = wxnetsslNormWalletLoc(r.in, buf, static_cast<uint32_t>(strlen(r.in) + 6));
        EXPECT_STREQ(buf, r.out) << r.in;
        EXPECT_EQ(n, strlen(r.out)) << r.in;
    }
}

TEST_F(SslCtx, ServerContextFromAPlainWalletDirectory)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 2, 1, 0, 1, 1, 0, 30000, &ctx, &err),
              0u);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->flags, 0x1u | 0x2u | 0x8u | 0x10u | 0x80u);
    EXPECT_EQ(ctx->hsTimeout, 30000u);
    EXPECT_NE(ctx->persona, nullptr);
    EXPECT_EQ(ctx->cred.credFlags, 0x20u);
    EXPECT_EQ(ctx->cred.clientAuthFlags, 0x40u);
    EXPECT_EQ(ctx->cfg.role, 1u);
    EXPECT_EQ(wxnetsslIsSessionCacheUsed.load(), 1);
    wxnetsslDestroyCtx(ctx);
}

TEST_F(SslCtx, CredentialFlagsFollowTheClientCertificateMode)
{
    const struct { uint32_t mode; uint16_t cred, auth; } rows[] = {{0, 0x20, 0}, {1, 0x60, 0}, {2, 0x20, 0x40}};
    for (const auto &r : rows) {
        wxnetsslCtxT *ctx = ServerCtx("srv", r.mode);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->cred.credFlags, r.cred) << r.mode;
        EXPECT_EQ(ctx->cred.clientAuthFlags, r.auth) << r.mode;
        wxnetsslDestroyCtx(ctx);
    }
    // A client without a persona: flags 6, and it is still created.
    wxnetsslCtxT *c = ClientCtx("trust");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->persona, nullptr);
    EXPECT_EQ(c->cred.credFlags, 6u);
    EXPECT_EQ(c->cfg.role, 2u);
    EXPECT_NE(EventText().find("11924"), std::string::npos);
    wxnetsslDestroyCtx(c);
}

// What the toolkit asks of a context's memory: a block beyond what the
// memory manager's lengths give is refused (null) rather than cut to a
// shorter one, and a resize refused so leaves the block to its owner.
TEST_F(SslCtx, ToolkitMemoryBeyondTheManagersLengthsIsRefused)
{
    wxnetsslCtxT *ctx = ServerCtx("srv");
    ASSERT_NE(ctx, nullptr);
    const struct { size_t resize; bool given; } rows[] = {
        {1, true}, {9000, true}, {size_t{0x80000000u}, false}, {size_t{0x100000010u}, false}, {~size_t{0}, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.resize);
        qkMemBlkT b{100, nullptr};
        ASSERT_EQ(wxnetsslAllocCB(&b, ctx), 0);
        ASSERT_NE(b.ptr, nullptr);
        memset(b.ptr, 'a', 100);
        void *old = b.ptr;
        ASSERT_EQ(wxnetsslReallocCB(&b, r.resize, ctx), 0);
        if (r.given) {
            ASSERT_NE(b.ptr, nullptr);
            EXPECT_EQ(b.size, r.resize);
            EXPECT_EQ(static_cast<char *>(b.ptr)[0], 'a');
        } else {
            EXPECT_EQ(b.ptr, nullptr);
            EXPECT_EQ(static_cast<char *>(old)[99], 'a');
            b.ptr = old;
            qkMemBlkT big{r.resize, old};
            ASSERT_EQ(wxnetsslAllocCB(&big, ctx), 0);
            EXPECT_EQ(big.ptr, nullptr);
        }
        ASSERT_EQ(wxnetsslFreeCB(&b, ctx), 0);
        EXPECT_EQ(b.ptr, nullptr);
    }
    wxnetsslDestroyCtx(ctx);
}

TEST_F(SslCtx, ServerWalletWithoutPersonaFailsAndClosesTheWallet)
{
    wxnetsslCtxT *ctx = reinterpret_cast<wxnetsslCtxT *>(0x1);
    wxnetErrT err{};
    EXPECT_EQ(wxnetsslCreateCtx(SslPath("empty").c_str(), "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err),
              2817u);
    EXPECT_EQ(ctx, reinterpret_cast<wxnetsslCtxT *>(0x1));   // untouched
    EXPECT_EQ(err.pri, 2817u);
    EXPECT_EQ(err.gen, static_cast<uint32_t>(QK_ERR_NO_PERSONA));
    const std::string ev = EventText();
    EXPECT_NE(ev.find("11924"), std::string::npos) << ev;
}

// A key file that group or others may read gives no persona: wallets
// open without a password, so the file's protection is the key's.
TEST_F(SslCtx, KeyFileOpenToOthersIsRefused)
{
    const std::string dir = SslPath("exposed");
    ProcResult r = RunProcess({"/bin/sh", "-c",
                               "set -e; mkdir -p '" + dir + "'; cp '" + SslPath("srv") + "'/*.pem '" + dir + "'/; "
                               "chmod 0600 '" + dir + "/key.pem'"},
                              {}, 10000);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *mode : {"0640", "0604", "0600"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(RunProcess({"/bin/chmod", mode, dir + "/key.pem"}, {}, 10000).status, 0);
        wxnetsslCtxT *ctx = nullptr;
        wxnetErrT err{};
        const uint32_t rc =
            wxnetsslCreateCtx(dir.c_str(), "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err);
        if (strcmp(mode, "0600") == 0) {
            ASSERT_EQ(rc, 0u);
            EXPECT_NE(ctx->persona, nullptr);
            wxnetsslDestroyCtx(ctx);
        } else {
            EXPECT_EQ(rc, 2817u);
            EXPECT_EQ(ctx, nullptr);
            // The wallet's warning names the toolkit's reason.
            const std::string ev = EventText();
            EXPECT_NE(ev.find("11924"), std::string::npos) << ev;
            EXPECT_NE(ev.find(std::to_string(QK_ERR_KEY_EXPOSED)), std::string::npos) << ev;
        }
    }
}

TEST_F(SslCtx, WalletPasswordOpensAnEncryptedKey)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("enc").c_str(), "s3cret", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err),
              0u);
    EXPECT_NE(ctx->persona, nullptr);
    wxnetsslDestroyCtx(ctx);
    ctx = nullptr;
    EXPECT_EQ(wxnetsslCreateCtx(SslPath("enc").c_str(), "wrong", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err),
              2817u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(EventText().find("11924"), std::string::npos);
    // The password never reaches the event log.
    EXPECT_EQ(EventText().find("s3cret"), std::string::npos);
}

TEST_F(SslCtx, MissingWalletDirectoryFailsWithTheWalletCode)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    EXPECT_EQ(wxnetsslCreateCtx(SslPath("nowhere").c_str(), "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err),
              2817u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(err.cmd, 13u);
    EXPECT_EQ(err.pri, 2817u);
    EXPECT_EQ(err.gen, static_cast<uint32_t>(QK_ERR_WALLET));
    // Other locator kinds are passed on unchanged and refused by the toolkit.
    EXPECT_EQ(wxnetsslCreateCtx("tavrin:x", "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, &ctx, &err), 2817u);
    EXPECT_EQ(err.gen, static_cast<uint32_t>(QK_ERR_WALLET_KIND));
}

TEST_F(SslCtx, RevocationWithoutClientCertificatesFailsBeforeTheToolkit)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    EXPECT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", SslPath("srv").c_str(), nullptr, 1, 0, 0, 0, 1, 0, 0, 0,
                                &ctx, &err),
              2u);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(err.cmd, 13u);
    EXPECT_EQ(err.pri, 2u);
    EXPECT_EQ(err.gen, 0u);
    const std::string ev = EventText();
    EXPECT_NE(ev.find("11942"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("11915"), std::string::npos) << ev;
}

TEST_F(SslCtx, RevocationCheckingWithACrlDirectory)
{
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", SslPath("trust").c_str(), nullptr, 1, 1, 0, 0, 1, 0, 0, 0,
                                &ctx, &err),
              0u)
        << err.gen;
    EXPECT_EQ(ctx->flags & 0x20u, 0x20u);
    wxnetsslDestroyCtx(ctx);
    // A CRL file that does not exist: status 2, and the file is named.
    ClearEvents();
    const std::string missing = SslPath("none.crl");
    EXPECT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, missing.c_str(), 1, 1, 0, 0, 1, 0, 0, 0, &ctx,
                                &err),
              2u);
    const std::string ev = EventText();
    EXPECT_NE(ev.find("11915"), std::string::npos) << ev;
    EXPECT_NE(ev.find(missing), std::string::npos) << ev;
}

TEST_F(SslCtx, SslVersionsAreRefusedWithAClearText)
{
    for (uint32_t v : {2u, 100u, 768u, 6u, 8u}) {
        ClearEvents();
        wxnetsslCtxT *ctx = nullptr;
        wxnetErrT err{};
        EXPECT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, v, 0, &ctx, &err),
                  2817u)
            << v;
        EXPECT_EQ(err.cmd, 14u) << v;
        EXPECT_EQ(err.gen, static_cast<uint32_t>(QK_ERR_PROTOCOL)) << v;
        const std::string ev = EventText();
        EXPECT_NE(ev.find("11902"), std::string::npos) << ev;
        EXPECT_NE(ev.find("SSL 2.0 and SSL 3.0 are not supported"), std::string::npos) << ev;
    }
    for (uint32_t v : {0u, 7u, 769u}) {
        wxnetsslCtxT *ctx = nullptr;
        wxnetErrT err{};
        ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 0, 0, 0, 1, 0, v, 0, &ctx, &err),
                  0u)
            << v;
        wxnetsslDestroyCtx(ctx);
    }
}

TEST_F(SslCtx, StrongSuitesAreTheSupportedOnesOfTheSetAskedForOnce)
{
    wxnetsslCtxT *a = nullptr, *b = nullptr;
    wxnetErrT err{};
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0, 0, &a, &err), 0u);
    EXPECT_EQ(a->flags & 0x4u, 0x4u);
    // Every supported suite of the one strong list, in the toolkit's order,
    // and nothing else: TLS 1.3's three, the ECDHE and DHE ones with
    // AES-GCM or ChaCha20-Poly1305.
    const uint32_t supported = wxnetsslCipherCnt;
    EXPECT_GT(supported, wxnetsslStrongCipherCnt);
    std::vector<uint32_t> expect;
    for (uint32_t i = 0; i < supported; ++i)
        if (wxnetsslIsStrongSuite(wxnetsslCiphers[i])) expect.push_back(wxnetsslCiphers[i]);
    EXPECT_EQ(std::vector<uint32_t>(wxnetsslStrongCiphers, wxnetsslStrongCiphers + wxnetsslStrongCipherCnt), expect);
    for (uint32_t want : {0x1301u, 0x1302u, 0x1303u, 0xC02Fu, 0xC030u, 0xCCA8u})
        EXPECT_NE(std::find(expect.begin(), expect.end(), want), expect.end()) << std::hex << want;
    // RSA key exchange, CBC modes, RC4, anonymous and NULL suites are
    // never strong, and no anonymous, RC4 or NULL suite is ever offered.
    for (uint32_t weak : {4u, 5u, 10u, 24u, 27u, 47u, 53u, 0x3cu, 0x9cu, 0x9du, 0xC013u, 0xC014u, 0xC027u})
        EXPECT_EQ(wxnetsslIsStrongSuite(weak), 0) << std::hex << weak;
    for (uint32_t i = 0; i < supported; ++i)
        for (uint32_t bad : {4u, 5u, 24u, 27u, 0x18u, 0x1bu, 0x3au, 0x3bu}) EXPECT_NE(wxnetsslCiphers[i], bad);
    wxnetsslCiphers[0] ^= 0x10000u;   // marks the list: a second query would overwrite it
    ASSERT_EQ(wxnetsslCreateCtx(SslPath("srv").c_str(), "", nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0, 0, &b, &err), 0u);
    EXPECT_EQ(wxnetsslCipherCnt, supported);
    EXPECT_EQ(wxnetsslCiphers[0] & 0x10000u, 0x10000u);
    wxnetsslCiphers[0] ^= 0x10000u;
    wxnetsslDestroyCtx(a);
    wxnetsslDestroyCtx(b);
}

TEST_F(SslCtx, ToolkitRefusesAnonymousAndRc4Suites)
{
    wxnetsslCtxT *ctx = ServerCtx("srv");
    ASSERT_NE(ctx, nullptr);
    for (uint32_t suite : {5u, 24u, 27u, 4u, 0x0000u}) {
        const uint32_t one[1] = {suite};
        EXPECT_EQ(qkosSetCipherSuite(ctx->sctx, one, 1), static_cast<uint32_t>(QK_ERR_CIPHER)) << suite;
    }
    wxtx t{0, nullptr};
    wxnetErrGetNzMsg(QK_ERR_CIPHER, &t);
    EXPECT_NE(std::string(t.ptr, t.len).find("anonymous key exchange, RC4"), std::string::npos);
    const uint32_t good[2] = {47, 53};
    EXPECT_EQ(qkosSetCipherSuite(ctx->sctx, good, 2), 0u);
    wxnetsslDestroyCtx(ctx);
}

TEST_F(SslCtx, TransportVectorReplacesTheSslSlotsOnly)
{
    ASSERT_EQ(wxnetStartup(), 0u);
    ASSERT_NE(wxnetsslv, nullptr);
    const wxnettpOpsT &v = *wxnetsslv;
    EXPECT_EQ(v.Send, wxnetsslSend);
    EXPECT_EQ(v.Sndv, wxnetsslSendv);
    EXPECT_EQ(v.Recv, wxnetsslRecv);
    EXPECT_EQ(v.Dscn, wxnetsslDisc);
    EXPECT_EQ(v.Clos, wxnetsslClose);
    EXPECT_EQ(v.AioSndv, wxnetsslSendvA);
    EXPECT_EQ(v.AioRecv, wxnetsslRecvA);
    EXPECT_EQ(v.Sock, wxnettcpv.Sock);
    EXPECT_EQ(v.Cnnt, wxnettcpv.Cnnt);
    EXPECT_EQ(v.Ctrl, wxnettcpv.Ctrl);
    EXPECT_EQ(v.Expt, wxnettcpv.Expt);
    // A single-buffer send is refused.
    uint32_t sent = 9;
    wxnetErrT e{1, 2, 3, 4};
    EXPECT_EQ(v.Send(nullptr, nullptr, "x", 1, nullptr, &sent, &e), 8u);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(e.pri, 0u);
    wxnetShutdown();
    EXPECT_EQ(wxnetsslv, nullptr);
}

TEST_F(SslCtx, KeySizesOfTheSuites)
{
    const struct { uint16_t suite; int32_t use, alg, exp; } rows[] = {
        {3, 40, 128, 1}, {23, 40, 128, 1}, {47, 128, 128, 0}, {5, 128, 128, 0}, {8, 40, 56, 1},
        {26, 56, 56, 0}, {10, 168, 168, 0}, {53, 256, 256, 0}, {0x1301, 0, 0, 1}};
    for (const auto &r : rows) {
        int32_t u = -1, a = -1, x = -1;
        wxnetsslGetKeySize(r.suite, &u, &a, &x);
        EXPECT_EQ(u, r.use) << r.suite;
        EXPECT_EQ(a, r.alg) << r.suite;
        EXPECT_EQ(x, r.exp) << r.suite;
    }
}

}  // namespace
