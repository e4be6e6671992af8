// The conferencing hand-off's redirect library against test communication
// processes: threads listening on Unix sockets registered in a temporary
// directory, which receive the descriptor and the bytes and answer the
// original client through the descriptor.  And the hand-off state of a
// connection fiber over the real network layer: the 'X', the packet, the
// socket detached from the layer and passed on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "pondrmod/wxpd.h"
#include "log_env.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "proc.h"

namespace {

void Init()
{
    static bool done = false;
    if (done) return;
    done = true;
    StartFiberNetRuntime();
}

long ReadSome(int fd, char *buf, size_t n, int ms = 5000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    const ssize_t r = recv(fd, buf, n, 0);
    return r < 0 ? -errno : r;
}

// Reads until the end of the stream (or ms); what arrived, and in *eof
// whether the stream truly ended.
std::string ReadToEnd(int fd, int ms = 5000, bool *eof = nullptr)
{
    std::string s;
    char b[512];
    if (eof) *eof = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const long r = ReadSome(fd, b, sizeof b, 200);
        if (r > 0) s.append(b, static_cast<size_t>(r));
        else if (r == 0 || r < -1) {
            if (eof) *eof = r == 0;
            break;
        }
    }
    return s;
}

// A connected pair of loopback TCP sockets: the client's end and the
// server's end, which the hand-off passes on.
struct TcpPair {
    int client = -1, server = -1;
    TcpPair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(l, 1);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
        server = accept(l, nullptr, nullptr);
        close(l);
    }
    ~TcpPair()
    {
        if (client >= 0) close(client);
        if (server >= 0 && fcntl(server, F_GETFD) != -1) close(server);
    }
};

// A communication process: a Unix socket registered under the directory.
// It takes one connection: the descriptor with its byte, then every byte
// up to the end, and answers the client through the descriptor.  A
// refusing one leaves a socket file that nobody listens on.
struct TestPeer {
    std::string path;
    int lsn = -1;
    std::thread t;
    std::atomic<int> done{0};
    std::string bytes;     // the bytes after the descriptor's
    int gotFd = 0;
    char fdByte = 1;
    TestPeer(const std::string &dir, const std::string &name, bool refuse = false, const std::string &answer = "hi")
        : path(dir + "/" + name)
    {
        lsn = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(lsn, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
        if (refuse) {
            close(lsn);
            lsn = -1;
            done.store(1);
            return;
        }
        listen(lsn, 4);
        t = std::thread([this, answer] { Serve(answer); });
    }
    void Serve(const std::string &answer)
    {
        pollfd p{lsn, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) {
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
                    gotFd = 1;
                    bytes = ReadToEnd(c);
                    (void)!write(fd, answer.data(), answer.size());
                    close(fd);
                }
            }
            close(c);
        }
        done.store(1);
    }
    ~TestPeer()
    {
        if (t.joinable()) t.join();
        if (lsn >= 0) close(lsn);
        unlink(path.c_str());
    }
};

int32_t Handover(const std::string &dir, int fd, const std::string &uri, wxpdHandoffReqT *rec)
{
    memset(rec, 0, sizeof *rec);
    rec->replyClose = wxpdRegReplyClose;
    rec->status = 200;
    return rdhd_handover_socket(dir.c_str(), fd, uri.data(), static_cast<uint32_t>(uri.size()), rec);
}

class Handoff : public ::testing::Test {
protected:
    void SetUp() override { Init(); }
};

TEST_F(Handoff, RegistrationNames)
{
    struct Row { const char *name; int ok; const char *pool, *index, *ext; };
    const Row rows[] = {
        {"pool@1.5000", 1, "pool", "1", "5000"},
        {"a@b@12.12345", 1, "a@b", "12", "12345"},        // the last '@' counts
        {"pool@1.123456", 0, "", "", ""},                 // 6-character extension
        {"pool@.5000", 0, "", "", ""},                    // empty index
        {"@1.5000", 0, "", "", ""},                       // empty pool
        {"pool@1234567890.5", 0, "", "", ""},             // 10-character index
        {"pool@123456789.5", 1, "pool", "123456789", "5"},
        {"p@1.", 0, "", "", ""},
        {"nodothere@1", 0, "", "", ""},
        {"a.b@1.2", 1, "a.b", "1", "2"},
    };
    for (const Row &r : rows) {
        char pool[64] = "", index[10] = "", ext[6] = "";
        EXPECT_EQ(rd_commPool_parse_name(r.name, pool, index, ext), r.ok) << r.name;
        if (!r.ok) continue;
        EXPECT_STREQ(pool, r.pool) << r.name;
        EXPECT_STREQ(index, r.index) << r.name;
        EXPECT_STREQ(ext, r.ext) << r.name;
    }
}

TEST_F(Handoff, RequestUris)
{
    struct Row { const char *uri; int32_t rc; const char *pool, *index, *data; };
    const Row rows[] = {
        {"/conf/kwint/redirect/pool?cpIndex=1&opaque=abc", 0, "pool", "1", "cabc"},
        {"/conf/kwint/redirect/pool?opaque=abc&cpIndex=7", 0, "pool", "7", "cabc"},
        {"/conf/kwint/redirect/pool", 0, "pool", nullptr, nullptr},
        {"/conf/kwint/redirect/pool?x=1", 0, "pool", nullptr, nullptr},
        {"/conf/kwint/redirect/?cpIndex=1", 3, nullptr, nullptr, nullptr},
        {"/conf/kwint/redirect/", 3, nullptr, nullptr, nullptr},
        {"/conf/kwint/Redirect/pool", 1, nullptr, nullptr, nullptr},
        {"/conf/other", 1, nullptr, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        std::string copy = r.uri;
        rdpaUriPartsT parts;
        EXPECT_EQ(rdpa_uni_req_uri_parse(copy.data(), &parts, 'c'), r.rc) << r.uri;
        if (r.rc != 0) continue;
        EXPECT_STREQ(parts.pool, r.pool) << r.uri;
        if (r.index) EXPECT_STREQ(parts.cpIndex, r.index) << r.uri;
        else EXPECT_EQ(parts.cpIndex, nullptr) << r.uri;
        if (r.data) EXPECT_STREQ(parts.opaque, r.data) << r.uri;
        else EXPECT_EQ(parts.opaque, nullptr) << r.uri;
    }
}

TEST_F(Handoff, IdentificationPacketAndCodeTexts)
{
    uint32_t len = 0;
    const char *p = wxpdPrepareReplyProtocolString(&len);
    const std::string text = "Tavrin-MarlpostR4 (4.2.1.6) mod_pondra/redirect: 2.0 KWINT 3.0";
    ASSERT_EQ(len, 2 + text.size());
    EXPECT_EQ(static_cast<unsigned char>(p[0]), 0u);
    EXPECT_EQ(static_cast<unsigned char>(p[1]), text.size());
    EXPECT_EQ(std::string(p + 2, len - 2), text);
    // A long text is cut to 243 bytes.
    std::string big(300, 'a');
    char out[2 + 243 + 10];
    uint32_t l = static_cast<uint32_t>(big.size());
    rdpa_uni_req_reply(big.data(), &l, 0, out);
    EXPECT_EQ(l, 2u + 253u);
    EXPECT_EQ(static_cast<unsigned char>(out[1]), 253u);
    char buf[48];
    EXPECT_STREQ(perror_pass_descriptor(-20, buf, sizeof buf), "handover_socket failed: no match among all comm. procs");
    EXPECT_STREQ(perror_pass_descriptor(-22, buf, sizeof buf), "unknown error code -22");
    EXPECT_STREQ(perror_pass_descriptor(0, buf, sizeof buf), "unknown error code 0");
}

// The peer gets the descriptor, then 00 05 "cabc" and the close's 0; its
// answer through the descriptor reaches the original client, and this
// process's copy is closed: the client sees the end of the stream once the
// peer closes its copy.  (The peer lives in this process, so the number it
// receives may be the one just closed here; a look at the number proves
// nothing.)
TEST_F(Handoff, PeerGetsTheSocketAndTheBytes)
{
    TempDir dir;
    TestPeer peer(dir.path, "pool@1.5000", false, "from the peer");
    TcpPair tcp;
    wxpdHandoffReqT rec;
    EXPECT_EQ(Handover(dir.path, tcp.server, "/conf/kwint/redirect/pool?cpIndex=1&opaque=abc", &rec), 0);
    EXPECT_EQ(rec.status, 200u);
    tcp.server = -1;
    bool eof = false;
    EXPECT_EQ(ReadToEnd(tcp.client, 20000, &eof), "from the peer");
    EXPECT_TRUE(eof);
    peer.t.join();
    EXPECT_EQ(peer.gotFd, 1);
    EXPECT_EQ(peer.fdByte, 0);
    EXPECT_EQ(peer.bytes, std::string("\x00\x05" "cabc" "\x00", 7));
}

TEST_F(Handoff, NoOpaqueSendsTheSingleC)
{
    TempDir dir;
    TestPeer peer(dir.path, "pool@1.5000");
    TcpPair tcp;
    wxpdHandoffReqT rec;
    EXPECT_EQ(Handover(dir.path, tcp.server, "/x/kwint/redirect/pool", &rec), 0);
    tcp.server = -1;
    peer.t.join();
    EXPECT_EQ(peer.bytes, std::string("\x00\x02" "c" "\x00", 4));
}

// An index that is not registered: another process of the pool; the one
// chosen refusing: the next one takes it; all refusing: 500.
TEST_F(Handoff, FallsBackWithinThePool)
{
    {
        TempDir dir;
        TestPeer refusing(dir.path, "pool@1.5000", true);
        TestPeer good(dir.path, "pool@2.5000");
        TcpPair tcp;
        wxpdHandoffReqT rec;
        EXPECT_EQ(Handover(dir.path, tcp.server, "/kwint/redirect/pool?cpIndex=1", &rec), 0);
        EXPECT_EQ(rec.status, 200u);
        tcp.server = -1;
        good.t.join();
        EXPECT_EQ(good.gotFd, 1);
    }
    {
        TempDir dir;
        TestPeer good(dir.path, "pool@2.5000");
        TcpPair tcp;
        wxpdHandoffReqT rec;
        EXPECT_EQ(Handover(dir.path, tcp.server, "/kwint/redirect/pool?cpIndex=9", &rec), 0);
        tcp.server = -1;
        good.t.join();
        EXPECT_EQ(good.gotFd, 1);
    }
    {
        TempDir dir;
        TestPeer a(dir.path, "pool@1.5000", true), b(dir.path, "pool@2.5000", true);
        TcpPair tcp;
        wxpdHandoffReqT rec;
        EXPECT_EQ(Handover(dir.path, tcp.server, "/kwint/redirect/pool", &rec), RD_ERR_CONNECT);
        EXPECT_EQ(rec.status, 500u);
        // The socket is still this process's.
        EXPECT_NE(fcntl(tcp.server, F_GETFD), -1);
    }
}

TEST_F(Handoff, FailuresAndTheirStatuses)
{
    struct Row { const char *uri; bool register_; int32_t rc; uint32_t status; };
    const Row rows[] = {
        {"/kwint/redirect/pool", false, RD_ERR_NOPROC, 503},       // nothing registered
        {"/kwint/redirect/other", true, RD_ERR_NOMATCH, 503},      // no such pool
        {"/conf/pool", true, RD_ERR_NOPREFIX, 400},
        {"/kwint/redirect/?x", true, RD_ERR_NOPOOL, 400},
    };
    for (const Row &r : rows) {
        TempDir dir;
        std::unique_ptr<TestPeer> peer;
        if (r.register_) peer = std::make_unique<TestPeer>(dir.path, "pool@1.5000", true);
        TcpPair tcp;
        wxpdHandoffReqT rec;
        EXPECT_EQ(Handover(dir.path, tcp.server, r.uri, &rec), r.rc) << r.uri;
        EXPECT_EQ(rec.status, r.status) << r.uri;
        EXPECT_NE(fcntl(tcp.server, F_GETFD), -1) << r.uri;
    }
    wxpdHandoffReqT rec;
    EXPECT_EQ(Handover("/nonexistent/dir", 0, "/kwint/redirect/pool", &rec), RD_ERR_NOPROC);
}

// A registration directory that others may write to is not read: its
// processes are never handed a socket.
TEST_F(Handoff, UntrustedDirectoryIsNotRead)
{
    TempDir dir;
    TestPeer peer(dir.path, "pool@1.5000", true);
    EXPECT_EQ(wxpdDirTrusted(dir.path.c_str()), 1);
    ASSERT_EQ(chmod(dir.path.c_str(), 0733), 0);
    EXPECT_EQ(wxpdDirTrusted(dir.path.c_str()), 0);
    TcpPair tcp;
    wxpdHandoffReqT rec;
    EXPECT_EQ(Handover(dir.path, tcp.server, "/kwint/redirect/pool", &rec), RD_ERR_NOPROC);
    ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    // A link to a trusted directory is refused as well.
    TempDir other;
    const std::string link = other.File("link");
    ASSERT_EQ(symlink(dir.path.c_str(), link.c_str()), 0);
    EXPECT_EQ(wxpdDirTrusted(link.c_str()), 0);
}

// A process whose end of the socket runs as another user is refused before
// any descriptor is sent (needs root to run the listener as another user).
TEST_F(Handoff, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    TempDir dir;
    const std::string path = dir.File("pool@1.5000");
    const int lsn = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The listening end's credentials are taken at listen().
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        listen(lsn, 4);
        (void)!write(ready[1], "r", 1);
        pollfd p{lsn, POLLIN, 0};
        int got = 0;
        if (poll(&p, 1, 3000) == 1) {
            const int c = accept(lsn, nullptr, nullptr);
            char b;
            // Anything at all arriving would be a descriptor sent.
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 500) == 1 && recv(c, &b, 1, 0) == 1) got = 1;
        }
        _exit(got);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    TcpPair tcp;
    wxpdHandoffReqT rec;
    EXPECT_EQ(Handover(dir.path, tcp.server, "/kwint/redirect/pool", &rec), RD_ERR_CONNECT);
    EXPECT_EQ(rec.status, 500u);
    EXPECT_NE(fcntl(tcp.server, F_GETFD), -1);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    close(lsn);
    close(ready[0]);
    close(ready[1]);
}

// More than ten processes: the sorted array is searched; every index is
// found, a missing one is not.
TEST_F(Handoff, ManyProcessesAreFoundByIndex)
{
    TempDir dir;
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < 12; ++i)
        peers.push_back(std::make_unique<TestPeer>(dir.path, (i % 2 ? "a@" : "b@") + std::to_string(i) + ".1", true));
    rd_commPoolClassT *t = cplist_get_comm_pools(dir.path.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->allCnt, 12u);
    for (int i = 0; i < 12; ++i) {
        rd_commPoolProcT *p = rd_commPool_proc_find(t, i % 2 ? "a" : "b", std::to_string(i).c_str());
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(std::string(p->index), std::to_string(i));
    }
    EXPECT_EQ(rd_commPool_proc_find(t, "a", "2"), nullptr);
    rd_commPoolProcT *any = rd_commPool_proc_find(t, "b", nullptr);
    ASSERT_NE(any, nullptr);
    EXPECT_STREQ(any->pool->name, "b");
    EXPECT_EQ(rd_commPool_proc_find(t, "c", nullptr), nullptr);
    rd_commPoolClass_destroy(t);
}

// ---- the hand-off state over the network layer ---------------------------------------------

struct Accepted {
    std::mutex m;
    wxnetiConT *con = nullptr;
};
void KeepCb(wxnetiConT *, wxnetiConT *con, void *data)
{
    Accepted *a = static_cast<Accepted *>(data);
    std::lock_guard<std::mutex> g(a->m);
    a->con = con;
}

struct FrameCase {
    Fiber f{};
    wxpdConnT pd{};
    std::atomic<int> finished{0};
};
int32_t FrameState(int32_t state, void **ppArg)
{
    FrameCase *c = static_cast<FrameCase *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    if (state == 0) {
        Async_FiberDoCallWithFreeFunc(wxpdStateBeginHandOffAsync, &c->pd, Async_Func_Null_Free);
        return 25;
    }
    c->finished.store(1);
    return ASYNC_STATE_DONE;
}

bool Drive(const std::function<bool()> &cond, int ms = 8000)
{
    return WaitFor(
        [&] {
            Async_KeepGoing(nullptr);
            return cond();
        },
        ms);
}

class HandoffFrame : public Handoff {
protected:
    wxnetUserT *user = nullptr;
    wxnetiConT *lead = nullptr;
    Accepted acc;
    wxnetAddrListT *list = nullptr;
    uint16_t port = 0;
    XMLCfg_NetInfoT net{};
    XMLCfg_NetInfoT *savedNet = nullptr;
    void SetUp() override
    {
        Handoff::SetUp();
        ASSERT_EQ(wxnetStartup(), 0u);
        wxnetUserParamsT p{};
        p.flags = 0x31;
        p.maxIncon = 16;
        p.limit2 = 16;
        p.lingerTime = 1000;
        p.count = 1;
        wxnetErrT err;
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &user, &err), 0u);
        uint32_t n = 0;
        ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "0", 5, 2, &list, &n, &err, nullptr, nullptr), 0u);
        ASSERT_EQ(wxnetListen(user, list, 0, 0, 0, 16, 0, 0, 1, KeepCb, &acc, nullptr, &lead, &err), 0u);
        port = static_cast<uint16_t>(LocalPortOf(lead->fd));
        savedNet = globalCfg.netInfo;
        net.clientRecvTimeout = 2;
        net.clientSendTimeout = 2;
        globalCfg.netInfo = &net;
    }
    void TearDown() override
    {
        globalCfg.netInfo = savedNet;
        Async_TerminateAllFibers();
        wxnetShutdown();
    }
    static int LocalPortOf(int fd)
    {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        return ntohs(a.sin_port);
    }
    int Client()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    }
    wxnetiConT *Con()
    {
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(acc.m);
            return acc.con != nullptr;
        }));
        return acc.con;
    }
    uint32_t Incon()
    {
        wxtdMutex_WaitForLockF(&user->userMutex, WXMM_COMMENT);
        const uint32_t n = user->incon;
        wxtdMutex_UnlockF(&user->userMutex, WXMM_COMMENT);
        return n;
    }
};

// Bytes other than 'X' are dropped until the 'X'; the client gets the
// packet, the peer the socket (detached from the layer), and the client's
// next words reach the peer.
TEST_F(HandoffFrame, XThenPacketThenTheSocketGoesToThePeer)
{
    TempDir dir;
    TestPeer peer(dir.path, "pool@1.5000", false, "welcome");
    const int client = Client();
    wxnetiConT *con = Con();
    ASSERT_NE(con, nullptr);
    const std::string uri = "/conf/kwint/redirect/pool?opaque=zz";
    FrameCase c;
    wxpdConnInit(&c.pd, con, uri.data(), static_cast<uint32_t>(uri.size()), "ab", 2);
    std::string mx = dir.path;
    c.pd.mxPath = mx.c_str();
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, FrameState, &c.f, &c, Async_Fiber_Null_Free, &c);
    ASSERT_EQ(send(client, "qqX", 3, 0), 3);
    ASSERT_TRUE(Drive([&] { return c.finished.load() == 1; }));
    EXPECT_EQ(c.pd.handoffStatus, 1u);
    EXPECT_EQ(c.pd.con, nullptr);
    EXPECT_EQ(Incon(), 0u);
    std::string got = ReadToEnd(client, 3000);
    uint32_t len = 0;
    const char *pkt = wxpdPrepareReplyProtocolString(&len);
    ASSERT_GE(got.size(), len);
    EXPECT_EQ(got.substr(0, len), std::string(pkt, len));
    EXPECT_EQ(got.substr(len), "welcome");
    peer.t.join();
    EXPECT_EQ(peer.bytes, std::string("\x00\x04" "czz" "\x00", 6));
    close(client);
}

// An 'X' among the kept bytes counts; no peer registered: 503, and the
// connection is still the layer's.
TEST_F(HandoffFrame, KeptXCountsAndNoPeerAnswers503)
{
    TempDir dir;
    const int client = Client();
    wxnetiConT *con = Con();
    const std::string uri = "/conf/kwint/redirect/pool";
    FrameCase c;
    wxpdConnInit(&c.pd, con, uri.data(), static_cast<uint32_t>(uri.size()), "aXb", 3);
    std::string mx = dir.path;
    c.pd.mxPath = mx.c_str();
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, FrameState, &c.f, &c, Async_Fiber_Null_Free, &c);
    ASSERT_TRUE(Drive([&] { return c.finished.load() == 1; }));
    EXPECT_EQ(c.pd.handoffStatus, 21u);
    EXPECT_EQ(c.pd.con, con);
    EXPECT_EQ(Incon(), 1u);
    // Non-blocking again, and still usable by the layer.
    EXPECT_TRUE(fcntl(wxnetSocketOf(con), F_GETFL) & O_NONBLOCK);
    uint32_t sent = 0;
    wxnetErrT err;
    EXPECT_EQ(wxnetSend(con, "503", 3, 0, nullptr, nullptr, &sent, &err), 1u);
    char b[16];
    const long n = ReadSome(client, b, sizeof b);
    // The packet, then the layer's own send.
    ASSERT_GT(n, 0);
    wxnetblkClose(con, 1);
    close(client);
}

// No 'X' before the receive time-out: 503 without a packet.
TEST_F(HandoffFrame, NoXBeforeTheTimeOut)
{
    const int client = Client();
    wxnetiConT *con = Con();
    net.clientRecvTimeout = 1;
    const std::string uri = "/conf/kwint/redirect/pool";
    FrameCase c;
    wxpdConnInit(&c.pd, con, uri.data(), static_cast<uint32_t>(uri.size()), nullptr, 0);
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, FrameState, &c.f, &c, Async_Fiber_Null_Free, &c);
    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    ASSERT_TRUE(Drive([&] { return c.finished.load() == 1; }));
    EXPECT_EQ(c.pd.handoffStatus, 21u);
    EXPECT_EQ(c.pd.netErr.pri, 0u);
    char b[4];
    EXPECT_EQ(ReadSome(client, b, sizeof b, 200), -1);
    wxnetblkClose(con, 1);
    close(client);
}

}  // namespace
