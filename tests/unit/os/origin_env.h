// Shared set-up of the origin-side tests: the fiber and network runtime,
// the origin network user, an event log in a temporary file, origins as
// plain loopback listeners the test answers itself, a scheduler driven by
// the test thread, and fresh origin, pattern, pool and cluster tables for
// each test.
#ifndef ORIGIN_ENV_H
#define ORIGIN_ENV_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "dynamic/wxdyn.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "log_env.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "proc.h"
#include "string/wxstr.h"

inline TempDir *g_originDir = nullptr;
inline wxioFile *g_originEvents = nullptr;

inline void OriginEventsClear()
{
    CaptureEvents(g_originDir->File("events.txt"), &g_originEvents);
}
inline std::string OriginEvents() { return ReadFile(g_originDir->File("events.txt")); }
// How often the message number appears in the event log.
inline int EventCount(int number)
{
    const std::string log = OriginEvents(), key = std::to_string(number);
    int n = 0;
    for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1)) {
        const bool left = p == 0 || !isdigit(static_cast<unsigned char>(log[p - 1]));
        const bool right = p + key.size() >= log.size() || !isdigit(static_cast<unsigned char>(log[p + key.size()]));
        if (left && right) ++n;
    }
    return n;
}

// A listening socket on a loopback address with an ephemeral port.
struct LoopListener {
    int fd = -1;
    uint16_t port = 0;
    explicit LoopListener(const char *addr = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 16);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~LoopListener()
    {
        if (fd >= 0) close(fd);
    }
    int Accept(int ms = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// Reads until the text holds "\r\n\r\n" or ms pass.
inline std::string ReadHead(int fd, int ms = 5000)
{
    std::string got;
    char b[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t r = recv(fd, b, sizeof b, 0);
        if (r <= 0) break;
        got.append(b, static_cast<size_t>(r));
    }
    return got;
}

// Runs the scheduler on this thread until cond holds, at most ms.
inline bool DriveUntil(const std::function<bool()> &cond, int ms = 5000)
{
    return WaitFor(
        [&] {
            Async_KeepGoing(nullptr);
            return cond();
        },
        ms);
}

// A fiber whose steps run a function of the test: it gets the state and
// returns the next one (ASYNC_STATE_DONE ends it).
struct StepFiber {
    Fiber f{};
    std::function<int32_t(int32_t)> body;
    int done = 0;
    static int32_t Fn(int32_t state, void **ppArg)
    {
        StepFiber *s = static_cast<StepFiber *>(*ppArg);
        if (state == ASYNC_STATE_ABORT) {
            s->done = 1;
            return ASYNC_STATE_DONE;
        }
        const int32_t next = s->body(state);
        if (next == ASYNC_STATE_DONE) s->done = 1;
        return next;
    }
    void Start() { Async_StartFiberWithFreeFunc(FiberTypeGeneric, Fn, &f, this, Async_Fiber_Null_Free, this); }
};

// One origin record as the configuration gives it.
struct TestOrigin {
    XMLCfg_OriginServerT rec{};
    std::string name = "127.0.0.1", portText, pingUrl = "/ping";
    TestOrigin(uint16_t port, uint32_t loadLimit, uint32_t numRetry = 1)
    {
        portText = std::to_string(port);
        rec.port = port;
        rec.loadLimit = loadLimit;
        rec.numRetry = numRetry;
        rec.pingInterval = 1;
        rec.osStateOn = 1;
    }
    const XMLCfg_OriginServerT *Rec()
    {
        rec.name = name.data();
        rec.portText = portText.data();
        rec.pingUrl = pingUrl.data();
        return &rec;
    }
};

class OriginTest : public ::testing::Test {
protected:
    std::vector<std::unique_ptr<TestOrigin>> origins;
    static void SetUpTestSuite()
    {
        static bool done = false;
        if (done) return;
        done = true;
        // The string tables, as each program fills them first: the site
        // patterns are matched through them.
        wxstrInit();
        StartFiberNetRuntime();
        g_originDir = new TempDir;
        cache_documentBufferDataSize = 8192;
        g_ServPrefs.originPeerConnections = 64;
    }
    void SetUp() override
    {
        OriginEventsClear();
        ASSERT_EQ(wxnetStartup(), 0u);
        ASSERT_EQ(wxOS_usrInit(), 1);
        globalClusterParameters = nullptr;
        LBFO_numCS = 0;
        connPool_Init(16);
    }
    void TearDown() override
    {
        Async_TerminateAllFibers();
        wxnetShutdown();
        wxOS_netUser = nullptr;
        globalClusterParameters = nullptr;
        LBFO_numCS = 0;
    }
    // The origin table of the given origins (pool nodes and addresses).
    int Tables(const std::vector<std::pair<uint16_t, uint32_t>> &portAndLimit, uint32_t numRetry = 1)
    {
        origins.clear();
        std::vector<const XMLCfg_OriginServerT *> recs;
        for (auto &pl : portAndLimit) {
            origins.push_back(std::make_unique<TestOrigin>(pl.first, pl.second, numRetry));
            recs.push_back(origins.back()->Rec());
        }
        return wxosSetUpTables(static_cast<int32_t>(recs.size()), recs.data());
    }
};

#endif
