// The administration server's poll registry and socket steps, driven on
// the test thread as the MainPoll and MainService threads drive them: a
// scheduler pass, then a poll pass and the time-out sweep, over real
// socket pairs.  The net-call table is looked up by name.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/admfib.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace mp = marlposta;

namespace {

using Clock = std::chrono::steady_clock;

// The table is sized from the soft descriptor limit, read once: a small
// limit keeps it small and puts its end within reach.
constexpr rlim_t kLimit = 256;

void x_Init()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = kLimit;
    setrlimit(RLIMIT_NOFILE, &rl);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
    ASSERT_EQ(mp::Net_Init(), 1);
}

// A fiber whose steps are a test's function.
struct Rec {
    Fiber f;
    std::function<int32_t(int32_t)> step;
    bool done = false;
};
void x_Free(Fiber *f)
{
    Rec *r = reinterpret_cast<Rec *>(f);
    r->done = true;
}
int32_t x_Step(int32_t state, void **)
{
    Rec *r = static_cast<Rec *>(Async_GetCurrentFiber()->pContext);
    return r->step(state);
}
void x_Start(Rec *r) { Async_StartFiberWithFreeFunc(mp::FiberTypeGeneric, x_Step, &r->f, nullptr, x_Free, r); }

// Scheduler and poll passes until the predicate holds or the limit
// passes; whether it held.
bool x_RunUntil(const std::function<bool()> &until, double limitSeconds = 60)
{
    const auto end = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!until()) {
        if (Clock::now() > end) return false;
        Async_KeepGoing(nullptr);
        if (until()) break;
        mp::FD_WaitForActivity(50);
        mp::FD_CheckTimedEvents();
    }
    return true;
}

// How many records of the poll set hold the descriptor.
int x_InPollSet(int fd)
{
    int n = 0;
    for (int32_t i = 0; i < mp::poll_fds_count; ++i) n += mp::poll_fds[i].fd == fd;
    return n;
}

struct Pair {
    int a = -1, b = -1;   // a: the server's end, non-blocking
    Pair()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        a = sv[0];
        b = sv[1];
        fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
    }
    ~Pair()
    {
        mp::FD_ClearFileBlock(a);
        if (a >= 0) close(a);
        if (b >= 0) close(b);
        // The removal is applied before the number can be reused.
        mp::FD_WaitForActivity(0);
    }
};

struct AdmIo : ::testing::Test {
    void SetUp() override { x_Init(); }
    void TearDown() override { Async_TerminateAllFibers(); }
};

TEST_F(AdmIo, TheTableIsSizedFromTheDescriptorLimit)
{
    EXPECT_EQ(mp::realMaxDescriptorCount_x, kLimit);
    EXPECT_EQ(mp::FDArr_Size, kLimit + mp::FD_Slack);
    // A descriptor the table has no entry for is never entered.
    Rec r;
    int32_t answer = -1;
    r.step = [&](int32_t) {
        answer = mp::FD_BlockFiberOnFileF(Async_GetCurrentFiber(), static_cast<int32_t>(mp::FDArr_Size), mp::FD_DirRead, -1);
        return ASYNC_STATE_DONE;
    };
    x_Start(&r);
    ASSERT_TRUE(x_RunUntil([&] { return r.done; }));
    EXPECT_EQ(answer, 0);
}

TEST_F(AdmIo, AReceiveEndsWithWhatTheSocketGives)
{
    // {peer writes, peer closes, expected outcome}
    struct Case {
        const char *data;
        bool close;
        int32_t expect;
    } cases[] = {{nullptr, true, 0}, {"hello", false, 5}, {"hello", true, 5}};
    for (const Case &c : cases) {
        Pair p;
        Rec r;
        int32_t result = 12345;
        char buf[64];
        r.step = [&](int32_t state) -> int32_t {
            if (state == 0) return mp::Net_Raw_Recv_Async(&result, p.a, buf, sizeof buf, 30, nullptr) ? 1 : ASYNC_STATE_DONE;
            return ASYNC_STATE_DONE;
        };
        x_Start(&r);
        Async_KeepGoing(nullptr);   // the step finds nothing and waits
        if (c.data) {
            ASSERT_EQ(write(p.b, c.data, strlen(c.data)), static_cast<ssize_t>(strlen(c.data)));
        }
        if (c.close) {
            close(p.b);
            p.b = -1;
        }
        ASSERT_TRUE(x_RunUntil([&] { return r.done; }));
        EXPECT_EQ(result, c.expect) << (c.data ? c.data : "(none)") << " close " << c.close;
    }
}

TEST_F(AdmIo, AnIdleReceiveTimesOutAfterItsSeconds)
{
    Pair p;
    Rec r;
    int32_t result = 12345;
    char buf[16];
    r.step = [&](int32_t state) -> int32_t {
        if (state == 0) return mp::Net_Raw_Recv_Async(&result, p.a, buf, sizeof buf, 2, nullptr) ? 1 : ASYNC_STATE_DONE;
        return ASYNC_STATE_DONE;
    };
    const auto t0 = Clock::now();
    x_Start(&r);
    ASSERT_TRUE(x_RunUntil([&] { return r.done; }));
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(result, mp::Net_ErrTimeout);
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, 30.0);
    // The wait's registration went with its time-out; the next pass takes
    // the descriptor out of the set.
    mp::FD_WaitForActivity(0);
    EXPECT_EQ(x_InPollSet(p.a), 0);
    EXPECT_EQ(mp::arr[p.a].fiber, nullptr);
}

TEST_F(AdmIo, ABigSendToASlowReaderCompletesWhole)
{
    Pair p;
    const size_t size = 8u << 20;
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 13));
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(p.b, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            if (got.size() >= size) break;
        }
    });
    Rec r;
    int32_t result = 12345;
    r.step = [&](int32_t state) -> int32_t {
        if (state == 0)
            return mp::Net_Raw_Send_Async(&result, p.a, data.data(), static_cast<int32_t>(size), 60) ? 1 : ASYNC_STATE_DONE;
        return ASYNC_STATE_DONE;
    };
    x_Start(&r);
    const bool finished = x_RunUntil([&] { return r.done; }, 120);
    reader.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, static_cast<int32_t>(size));
    EXPECT_TRUE(got == data);
}

TEST_F(AdmIo, AGatherWriteSendsEveryVectorInOrder)
{
    // Vector lengths; the last case is larger than the socket takes at once.
    const std::vector<std::vector<size_t>> cases = {{5, 7, 1}, {0, 3, 0, 9}, {1u << 20, 17, 1u << 19}};
    for (const auto &lengths : cases) {
        Pair p;
        mp::Net_WritevParams w = {};
        std::vector<std::string> parts;
        std::string expect;
        for (size_t i = 0; i < lengths.size(); ++i) parts.emplace_back(lengths[i], static_cast<char>('a' + i));
        for (size_t i = 0; i < parts.size(); ++i) {
            w.vectors[i].iov_base = parts[i].data();
            w.vectors[i].iov_len = parts[i].size();
            expect += parts[i];
        }
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            while (got.size() < expect.size()) {
                const ssize_t n = read(p.b, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
        });
        Rec r;
        int32_t result = 12345;
        r.step = [&](int32_t state) -> int32_t {
            if (state == 0)
                return mp::Net_Raw_Writev_Async(&result, p.a, static_cast<int32_t>(parts.size()), &w) ? 1 : ASYNC_STATE_DONE;
            return ASYNC_STATE_DONE;
        };
        x_Start(&r);
        const bool finished = x_RunUntil([&] { return r.done; }, 120);
        reader.join();
        ASSERT_TRUE(finished);
        EXPECT_EQ(result, static_cast<int32_t>(expect.size()));
        EXPECT_TRUE(got == expect);
    }
}

TEST_F(AdmIo, AWaitRenewedAfterItsWakeUpStaysWatchedOnce)
{
    Pair p;
    Rec r;
    int wakes = 0;
    r.step = [&](int32_t state) -> int32_t {
        if (state == 0) {
            EXPECT_EQ(mp::FD_BlockFiberOnFileF(Async_GetCurrentFiber(), p.a, mp::FD_DirRead, -1), 1);
            return 1;
        }
        ++wakes;
        if (wakes == 1) {
            // The wake-up's removal is still queued: the new wait follows
            // it in the same list, and the byte is still unread.
            EXPECT_EQ(mp::FD_BlockFiberOnFileF(Async_GetCurrentFiber(), p.a, mp::FD_DirRead, -1), 1);
            return 1;
        }
        char c;
        EXPECT_EQ(read(p.a, &c, 1), 1);
        return ASYNC_STATE_DONE;
    };
    x_Start(&r);
    Async_KeepGoing(nullptr);
    mp::FD_WaitForActivity(0);
    EXPECT_EQ(x_InPollSet(p.a), 1);
    ASSERT_EQ(write(p.b, "x", 1), 1);
    ASSERT_TRUE(x_RunUntil([&] { return wakes >= 1; }));
    ASSERT_TRUE(x_RunUntil([&] { return r.done; }));
    EXPECT_EQ(wakes, 2);
    mp::FD_WaitForActivity(0);
    EXPECT_EQ(x_InPollSet(p.a), 0);
}

TEST_F(AdmIo, AnAbortedStepLeavesNoRegistration)
{
    Pair p;
    Rec r;
    int32_t result = 12345;
    char buf[16];
    r.step = [&](int32_t state) -> int32_t {
        if (state == 0) return mp::Net_Raw_Recv_Async(&result, p.a, buf, sizeof buf, 0, nullptr) ? 1 : ASYNC_STATE_DONE;
        return ASYNC_STATE_DONE;
    };
    x_Start(&r);
    Async_KeepGoing(nullptr);
    ASSERT_NE(mp::arr[p.a].fiber, nullptr);
    Async_TerminateFiber(&r.f);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(result, mp::Net_ErrNetwork);
    EXPECT_EQ(mp::arr[p.a].fiber, nullptr);
    // Data arriving later wakes nothing.
    ASSERT_EQ(write(p.b, "late", 4), 4);
    mp::FD_WaitForActivity(0);
    mp::FD_WaitForActivity(0);
    EXPECT_EQ(x_InPollSet(p.a), 0);
}

TEST_F(AdmIo, TheChangeListGrowsRatherThanOverflow)
{
    Pair p;
    const int32_t before = mp::fds_delta.size;
    // Twice as many changes between two passes as the list has room for.
    for (int32_t i = 0; i < 2 * before + 3; ++i) mp::FD_SetSocketToCheck(p.a, i % 2 ? mp::FD_CheckResume : mp::FD_CheckPause);
    EXPECT_GE(mp::fds_delta.count, 2 * before + 3);
    EXPECT_GT(mp::fds_delta.size, before);
    mp::FD_WaitForActivity(0);
    EXPECT_EQ(mp::fds_delta_backup.count, 0);
    // Changes of a descriptor not in the set leave the set as it was.
    EXPECT_EQ(x_InPollSet(p.a), 0);
}

TEST_F(AdmIo, TheNetCallTableIsLookedUpByNameWithoutCase)
{
    int rows = 0;
    for (const mp::NetCallT *row = mp::x_NetCall; row->name; ++row) ++rows;
    EXPECT_EQ(rows, 36);
    EXPECT_STREQ(mp::x_NetCall[0].name, "NORM");
    EXPECT_STREQ(mp::x_NetCall[3].name, "ADMINISTRATION");
    EXPECT_STREQ(mp::x_NetCall[35].name, "ADMINISTRATIONSSL_ALL");
    // {name looked up, n, expected row or -1}
    struct Case {
        const char *name;
        int expect;
    } cases[] = {
        {"ADMINISTRATION", 3},      {"administration", 3},   {"administrationssl", 7},  {"AdministrationSSLV3", 11},
        {"NORMSSL_ALL", 32},        {"INVALIDATIONTLSV1", 22}, {"ADMIN", 3},            {"NOSUCHPORT", -1},
        {"ADMINISTRATIONTLS1", -1}, {"ADMINISTRATIONSSL_ALLX", -1},
    };
    for (const Case &c : cases) {
        const mp::NetCallT *row = mp::Net_GetNetCall(c.name, static_cast<uint32_t>(strlen(c.name)));
        if (c.expect < 0) {
            EXPECT_EQ(row, nullptr) << c.name;
        } else {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_EQ(row - mp::x_NetCall, c.expect) << c.name;
        }
    }
    // The plain rows have no handshake; the SSL rows refuse until there is
    // a TLS layer.
    const mp::NetCallT *plain = mp::Net_GetNetCall("ADMINISTRATION", 14);
    EXPECT_EQ(plain->handshake, nullptr);
    EXPECT_EQ(plain->portType, 4);
    const mp::NetCallT *ssl = mp::Net_GetNetCall("ADMINISTRATIONSSL", 17);
    int32_t result = 0;
    EXPECT_EQ(ssl->handshake(-1, nullptr, &result, nullptr), 0);
    EXPECT_EQ(result, mp::Net_ErrNetwork);
}

}  // namespace

namespace {
// The integer option of the socket, or -1 when it cannot be read.
int x_IntOpt(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

// A listener of the administration server on the host's first passive
// address with the port; -1 when the machine has no such address.
int32_t x_Listen(const char *host, uint16_t port, const char **why)
{
    mp::wxanetAddrInfo *list = nullptr;
    uint32_t count = 0;
    char service[8];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    if (mp::wxanetAddrInfoResolve(host, service, AF_UNSPEC, AI_PASSIVE, &list, &count) != 0 || !count) return -1;
    int32_t unused = 7;
    const int32_t fd = mp::Net_StartListenF(port, list, 0, why, &unused);
    EXPECT_EQ(unused, 0);
    mp::wxanetAddrInfoFree(&list);
    return fd;
}

int x_OpenDescriptors(void)
{
    int n = 0;
    for (int fd = 0; fd < static_cast<int>(kLimit); ++fd) n += fcntl(fd, F_GETFD) >= 0;
    return n;
}

uint16_t x_PortOf(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return 0;
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}
}  // namespace

// A listener is set up before it is handed to the poll loop: close-on-exec
// (no CGI child inherits it), non-blocking, without the Nagle delay, and
// IPv6-only where it listens on every IPv6 address.
TEST_F(AdmIo, AListenerIsSetUpForThePollLoop)
{
    // (The system makes a listener on a concrete IPv6 address IPv6-only by
    // itself, so only the unspecified one shows the setting.)
    struct Case {
        const char *host;
        int v6only;   // -1: an IPv4 listener
    } cases[] = {{"127.0.0.1", -1}, {"::", 1}};
    for (const Case &c : cases) {
        const char *why = "unset";
        const int32_t fd = x_Listen(c.host, 0, &why);
        if (fd < 0 && c.v6only >= 0) {
            // The machine has no IPv6; nothing else may fail.
            std::printf("no IPv6 listener on %s: %s\n", c.host, why ? why : "");
            continue;
        }
        ASSERT_GE(fd, 0) << c.host << ": " << (why ? why : "");
        EXPECT_EQ(why, nullptr) << c.host;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.host;
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << c.host;
        EXPECT_EQ(x_IntOpt(fd, SOL_SOCKET, SO_REUSEADDR), 1) << c.host;
        EXPECT_EQ(x_IntOpt(fd, IPPROTO_TCP, TCP_NODELAY), 1) << c.host;
        EXPECT_GE(x_IntOpt(fd, SOL_SOCKET, SO_SNDBUF), 32768) << c.host;
        if (c.v6only >= 0) {
            EXPECT_EQ(x_IntOpt(fd, IPPROTO_IPV6, IPV6_V6ONLY), c.v6only) << c.host;
        }
        EXPECT_EQ(mp::Net_StopListenF(fd), 0) << c.host;
    }
    mp::FD_WaitForActivity(0);
}

// A port another socket holds is refused with the system's reason, and the
// socket made for it does not stay open.
TEST_F(AdmIo, APortInUseIsRefusedWithTheSystemsReason)
{
    const char *why = nullptr;
    const int32_t first = x_Listen("127.0.0.1", 0, &why);
    ASSERT_GE(first, 0);
    const int before = x_OpenDescriptors();
    const int32_t second = x_Listen("127.0.0.1", x_PortOf(first), &why);
    EXPECT_EQ(second, -1);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, strerror(EADDRINUSE));
    EXPECT_EQ(x_OpenDescriptors(), before);
    EXPECT_EQ(mp::Net_StopListenF(first), 0);
    mp::FD_WaitForActivity(0);
}

// An accepted connection is non-blocking and close-on-exec from the accept
// on, and knows its peer.
TEST_F(AdmIo, AnAcceptedConnectionIsNonBlockingAndCloseOnExec)
{
    const char *why = nullptr;
    const int32_t lfd = x_Listen("127.0.0.1", 0, &why);
    ASSERT_GE(lfd, 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(x_PortOf(lfd));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    pollfd p = {lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    mp::wxanetAddr peer;
    memset(&peer, 0, sizeof peer);
    const int32_t c = mp::Net_Accept(lfd, &peer);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(fcntl(c, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(c, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(peer.family, AF_INET);
    const uint8_t loop[4] = {127, 0, 0, 1};
    EXPECT_EQ(memcmp(peer.addr + 12, loop, 4), 0);   // an IPv4 address in the last four bytes
    // Nothing more is pending: the non-blocking listener answers at once.
    EXPECT_EQ(mp::Net_Accept(lfd, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(mp::Net_Close(c), 0);
    close(client);
    EXPECT_EQ(mp::Net_StopListenF(lfd), 0);
    mp::FD_WaitForActivity(0);
}
