// The idle test of an SSL connection, between an SSL listener and an
// outbound SSL connection of the same user (certificates made by the test
// with the openssl command): quiet, unexpected data, and the peer's close.
#include "netreq_env.h"

#include <atomic>
#include <new>

namespace {

std::string g_certDir;

void MakeCerts()
{
    if (!g_certDir.empty()) return;
    g_certDir = g_netreqDir->File("certs");
    const std::string script =
        "set -e; mkdir -p '" + g_certDir + "'; cd '" + g_certDir + "'; mkdir -p srv trust;"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Idle Test CA' "
        ">/dev/null 2>&1;"
        "openssl req -newkey rsa:2048 -nodes -keyout srv/key.pem -out srv.csr -subj '/CN=localhost' >/dev/null 2>&1;"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > srv.ext;"
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext "
        "-out srv/cert.pem >/dev/null 2>&1; cp ca.pem srv/ca.pem; cp ca.pem trust/ca.pem";
    ProcResult r = RunProcess({"/bin/sh", "-c", script}, {}, 60000);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Inbound {
    std::mutex m;
    std::vector<wxnetiConT *> cons;
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return cons.size();
    }
    wxnetiConT *Last()
    {
        std::lock_guard<std::mutex> g(m);
        return cons.empty() ? nullptr : cons.back();
    }
};

void InboundCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Inbound *in = static_cast<Inbound *>(data);
    std::lock_guard<std::mutex> g(in->m);
    in->cons.push_back(con);
}

class IdleSsl : public NetReqTest {
protected:
    std::vector<wxnetsslCtxT *> ctxs;
    void TearDown() override
    {
        NetReqTest::TearDown();
        for (wxnetsslCtxT *c : ctxs) wxnetsslDestroyCtx(c);
    }
    wxnetsslCtxT *Ctx(const char *wallet, int server)
    {
        wxnetsslCtxT *ctx = nullptr;
        wxnetErrT err{};
        const std::string loc = g_certDir + "/" + wallet;
        EXPECT_EQ(wxnetsslCreateCtx(loc.c_str(), server ? "" : nullptr, nullptr, nullptr, 0, 0, 0, 0, server, 0, 0,
                                    5000, &ctx, &err),
                  0u)
            << err.cmd << "/" << err.pri << "/" << err.gen;
        if (ctx) ctxs.push_back(ctx);
        return ctx;
    }
};

TEST_F(IdleSsl, AnsweredOnTheNetUserThread)
{
    MakeCerts();
    StartUser(64, 2000);
    wxnetsslCtxT *srvCtx = Ctx("srv", 1);
    wxnetsslCtxT *cliCtx = Ctx("trust", 0);
    ASSERT_NE(srvCtx, nullptr);
    ASSERT_NE(cliCtx, nullptr);
    TestAddrList &lsnList = List({0});
    Inbound in;
    wxnetiConT *lead = nullptr;
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &lsnList.list, 0, 5, 0, 64, 0, 0, 1, InboundCb, &in, srvCtx, &lead, &err), 0u);
    const uint16_t port = LocalPort(lead->fd);
    enum class Peer { kQuiet, kSends, kCloses };
    struct Row {
        const char *what;
        Peer peer;
        uint32_t result, pri;
    };
    const Row rows[] = {{"quiet", Peer::kQuiet, 1, 0},
                        {"data", Peer::kSends, 0, WXNET_ERROR},
                        {"closed", Peer::kCloses, 0, WXNET_CLOSED}};
    for (const Row &r : rows) {
        lists.push_back(std::make_unique<TestAddrList>(std::vector<uint16_t>{port}));
        Seen seen;
        wxnetiConT *con = nullptr;
        const size_t before = in.Count();
        ASSERT_EQ(wxnetConnect(user, &lists.back()->list, 5000, 1, 0, 1, 2, SeenConnCb, &seen, cliCtx, &con, &err),
                  1u);
        ASSERT_TRUE(WaitFor([&] { return seen.Count() == 1 && in.Count() == before + 1; }, 10000));
        ASSERT_EQ(seen.All()[0], "conn 0");
        wxnetiConT *peer = in.Last();
        Seen peerSeen;
        if (r.peer == Peer::kSends) {
            uint32_t sent = 0;
            ASSERT_EQ(wxnetSend(peer, "z", 1, 0, SeenSendCb, &peerSeen, &sent, &err), 1u);
            ASSERT_TRUE(WaitFor([&] { return peerSeen.Count() == 1; }));
        }
        // A graceful close sends the close alert and the end of the stream,
        // then lingers for this side's close.
        if (r.peer == Peer::kCloses) {
            ASSERT_EQ(wxnetClose(peer, 1, SeenCloseCb, &peerSeen, &err), 1u);
        }
        // What the peer did is seen once it has arrived; a quiet peer has
        // nothing to wait for.
        if (r.peer != Peer::kQuiet) {
            pollfd p{con->sock, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 30000), 1) << r.what;
        }
        wxnetErrT ie;
        memset(&ie, 0xee, sizeof ie);
        EXPECT_EQ(wxnetCheckIdleConStatus(con, &ie), r.result) << r.what;
        if (r.result == 0) {
            EXPECT_EQ(ie.cmd, WXNET_CMD_RECV) << r.what;
            EXPECT_EQ(ie.pri, r.pri) << r.what;
        } else {
            EXPECT_EQ(ie.pri, 0xeeeeeeeeu) << r.what;
            // Still healthy when asked again.
            EXPECT_EQ(wxnetCheckIdleConStatus(con, nullptr), 1u);
        }
        Seen closed;
        ASSERT_EQ(wxnetClose(con, 0, SeenCloseCb, &closed, &err), 1u);
        ASSERT_TRUE(WaitFor([&] { return closed.Count() == 1; }));
        if (r.peer == Peer::kCloses) {
            ASSERT_TRUE(WaitFor([&] { return peerSeen.Count() == 1; }));
        } else {
            Seen pc;
            ASSERT_EQ(wxnetClose(peer, 1, SeenCloseCb, &pc, &err), 1u);
            ASSERT_TRUE(WaitFor([&] { return pc.Count() == 1; }));
        }
    }
    wxnetblkClose(lead, 1);
}

}  // namespace
