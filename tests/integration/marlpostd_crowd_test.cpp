// Crowds and floods at the size a news spike brings, on the real server:
// two thousand clients asking at once for one page that is not stored,
// and normal clients beside a thousand heads sent a byte at a time or ten
// thousand connections that say nothing.  Every client must get a whole
// answer; a page the cache keeps costs the origin one fetch.  The clients
// are sockets of one poll loop, so the size costs no threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
constexpr int kCrowd = 2000;
constexpr size_t kWaitersSeen = 20;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Raises this process's descriptor limit to at least want (the server it
// starts inherits it); false when the machine cannot give that many.
bool RaiseDescriptors(rlim_t want)
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    if (rl.rlim_cur >= want) return true;
    if (rl.rlim_max < want) {
        rlimit up{want, want};
        if (setrlimit(RLIMIT_NOFILE, &up) == 0) return true;
        return false;
    }
    rl.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// One client of a crowd: its socket, what it read, how it ended.
struct Client {
    int fd = -1;
    std::string out, in;
    size_t sent = 0;
    int status = 0;         // of a whole answer
    bool done = false;      // a whole answer, or the connection ended without one
    bool empty = false;     // closed or reset with nothing read
    int err = 0;            // how it ended without an answer: errno, 0 for the server's close
    long long startMs = 0, endMs = 0;
};

int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when in holds a whole response; its status in *status.
bool WholeAnswer(const std::string &in, int *status)
{
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos || in.size() < 12) return false;
    *status = atoi(in.c_str() + 9);
    size_t len = 0;
    for (size_t at = in.find("\r\n"); at < end; at = in.find("\r\n", at + 2)) {
        static const char kName[] = "content-length:";
        if (strncasecmp(in.c_str() + at + 2, kName, sizeof kName - 1) == 0)
            len = strtoul(in.c_str() + at + 2 + sizeof kName - 1, nullptr, 10);
    }
    return in.size() >= end + 4 + len;
}

// Runs n clients that each send request on a connection of their own at
// once and read one answer, within boundMs in all.  A client still
// without an answer then counts as neither done nor empty.
std::vector<Client> RunCrowd(int port, const std::string &request, int n, int boundMs)
{
    std::vector<Client> cs(static_cast<size_t>(n));
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    int open = 0;
    for (int i = 0; i < n; ++i) {
        Client &c = cs[static_cast<size_t>(i)];
        c.out = request;
        c.startMs = NowMs();
        c.fd = Connect(port);
        if (c.fd < 0) {
            c.done = c.empty = true;
            continue;
        }
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        e.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
        ++open;
    }
    const long long deadline = NowMs() + boundMs;
    std::vector<epoll_event> evs(256);
    while (open > 0 && NowMs() < deadline) {
        const int k = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), 1000);
        for (int j = 0; j < k; ++j) {
            Client &c = cs[evs[static_cast<size_t>(j)].data.u32];
            if (c.done) continue;
            bool ended = false;
            if (c.sent < c.out.size() && (evs[static_cast<size_t>(j)].events & EPOLLOUT)) {
                const ssize_t w = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (w > 0) c.sent += static_cast<size_t>(w);
                else if (errno != EAGAIN) ended = true, c.err = errno;
                if (c.sent == c.out.size()) {
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.u32 = evs[static_cast<size_t>(j)].data.u32;
                    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
                }
            }
            char buf[16384];
            for (;;) {
                const ssize_t r = recv(c.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    c.in.append(buf, static_cast<size_t>(r));
                    continue;
                }
                if (r == 0 || errno != EAGAIN) ended = true, c.err = r == 0 ? 0 : errno;
                break;
            }
            if (WholeAnswer(c.in, &c.status) || ended) {
                c.done = true;
                c.empty = c.in.empty();
                if (!WholeAnswer(c.in, &c.status)) c.status = 0;
                c.endMs = NowMs();
                close(c.fd);
                c.fd = -1;
                --open;
            }
        }
    }
    for (Client &c : cs)
        if (c.fd >= 0) close(c.fd);
    close(ep);
    return cs;
}

std::string Get(const std::string &target, int port)
{
    return "GET " + target + " HTTP/1.1\r\nHost: www.a.com:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// Answers by status; 0 counts the clients closed without a whole answer,
// -1 those still waiting at the bound.
std::map<int, int> ByStatus(const std::vector<Client> &cs)
{
    std::map<int, int> m;
    for (const Client &c : cs) ++m[!c.done ? -1 : c.status];
    return m;
}

std::string Show(const std::map<int, int> &m)
{
    std::string s;
    for (const auto &[k, v] : m) s += std::to_string(k) + ": " + std::to_string(v) + "  ";
    return s;
}

// How the clients without an answer ended, and when: a server's close
// and a connect the kernel gave up on are different faults.
std::string Unanswered(const std::vector<Client> &cs)
{
    std::map<std::string, int> why;
    long long first = -1, last = -1;
    for (const Client &c : cs) {
        if (!c.done || c.status) continue;
        ++why[c.err ? strerror(c.err) : "closed by the server"];
        const long long t = c.endMs - c.startMs;
        first = first >= 0 && first < t ? first : t;
        last = last > t ? last : t;
    }
    std::string s;
    for (const auto &[k, v] : why) s += k + ": " + std::to_string(v) + "  ";
    return s.empty() ? s : s + "after " + std::to_string(first) + " to " + std::to_string(last) + " ms";
}

struct CrowdServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::map<std::string, int> seen;
    RefreshGate gate;
    // The origin's load limit, which is the site's queue limit too.  At
    // 160 the two hold every connection the client port admits (256), so
    // a crowd of newcomers never overflows them on its own.
    int loadLimit = 160;
    // The client port's connection limit (MAXINBOUNDCONNECTIONS), when not
    // the kit's 256.
    int maxInbound = 0;

    int Seen(const std::string &t)
    {
        std::lock_guard<std::mutex> g(mu);
        return seen[t];
    }
    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([this](const OriginRequest &q) {
            int n;
            {
                std::lock_guard<std::mutex> g(mu);
                n = ++seen[q.target];
            }
            // The first fetch answers once the crowd waits for it, however
            // slowly a loaded machine lets the crowd in.
            if (n == 1 && q.target != "/poke") gate.Await(q.target, 150);
            OriginResponse o{.body = "page " + q.target};
            if (q.target == "/private") return o.Header("Cache-Control", "private");
            return o.Header("Surrogate-Control", "max-age=600");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "LOADLIMIT=\"" + std::to_string(loadLimit) + "\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.verbosity = "TRACE";    // each waiter logs its wait (11348)
        cfg.accessLog = false;
        if (!maxInbound) return server.Start(cfg);
        return server.StartEdited(cfg, [this](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const std::string from = "MAXINBOUNDCONNECTIONS=\"256\"";
            const size_t at = xml.find(from);
            if (at == std::string::npos) return std::string();
            return xml.replace(at, from.size(), "MAXINBOUNDCONNECTIONS=\"" + std::to_string(maxInbound) + "\"");
        });
    }
};

// Connections of a flood: heads sent a byte at a time, or nothing at all.
std::vector<int> Flood(int port, int n)
{
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = Connect(port);
        if (fd >= 0) fds.push_back(fd);
    }
    return fds;
}

// How the server left a flood's connections: still open, closed after a
// whole answer (its status counted), or closed or reset with nothing to
// read.  Each is closed by the test then.
struct FloodEnds {
    int open = 0, emptyClosed = 0;
    std::map<int, int> answered;
};

void CloseFlood(std::vector<int> &fds, FloodEnds *ends)
{
    for (int fd : fds) {
        std::string in;
        char b[4096];
        bool ended = false;
        for (;;) {
            const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n > 0) {
                in.append(b, static_cast<size_t>(n));
                continue;
            }
            ended = n == 0 || errno != EAGAIN;
            break;
        }
        int status = 0;
        if (WholeAnswer(in, &status)) ++ends->answered[status];
        else if (ended) ++ends->emptyClosed;
        else ++ends->open;
        close(fd);
    }
    fds.clear();
}

// The crowd on a page the cache keeps: one fetch, every client the page.
// On a page it must not keep: every client gets the page from a fetch of
// its own, once the first answer has shown it is not kept.
TEST(MarlpostdCrowd, TwoThousandClientsOnAPageNotStored)
{
    if (!RaiseDescriptors(kCrowd + 1024)) GTEST_SKIP() << "the machine gives too few descriptors";
    CrowdServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const struct {
        const char *target;
        bool kept;
    } rows[] = {{"/kept", true}, {"/private", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.target);
        std::vector<Client> got;
        std::thread crowd([&] { got = RunCrowd(s.server.ClientPort(), Get(r.target, s.server.ClientPort()), kCrowd, 120000); });
        EXPECT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, r.target) >= kWaitersSeen; }, 120000))
            << "origin requests " << s.Seen(r.target) << "; the event log ends:\n"
            << [&] { const std::string l = s.server.EventLog(); return l.substr(l.size() > 4000 ? l.size() - 4000 : 0); }();
        s.gate.Release(r.target);
        crowd.join();
        std::map<int, int> st = ByStatus(got);
        const int pages = st[200];
        int wrong = 0;
        for (const Client &c : got) wrong += c.status == 200 && c.in.find("page " + std::string(r.target)) == std::string::npos;
        EXPECT_EQ(wrong, 0);
        if (r.kept) {
            EXPECT_EQ(pages, kCrowd) << Show(st);
            EXPECT_EQ(s.Seen(r.target), 1);
        } else {
            EXPECT_EQ(pages, kCrowd) << Show(st);
            EXPECT_EQ(s.Seen(r.target), kCrowd);
        }
    }
    EXPECT_EQ(s.server.Stop(), 0);
}

// Every client of a crowd waits for the first one's fetch, which turns out
// not to be kept: released at once, they are ten times what the site's
// origin connections and queue hold, yet each gets the page from a fetch
// of its own rather than the busy answer, since each was let in and
// waited long before the release.
TEST(MarlpostdCrowd, WaitersReleasedByAPageNotKeptAllQueueForTheOrigin)
{
    constexpr int kWaiters = 200;   // all within the port's 256 connections
    if (!RaiseDescriptors(kWaiters + 1024)) GTEST_SKIP() << "the machine gives too few descriptors";
    CrowdServer s;
    s.loadLimit = 10;   // ten connections and ten places in the queue
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const int port = s.server.ClientPort();
    std::vector<Client> got;
    std::thread crowd([&] { got = RunCrowd(port, Get("/private", port), kWaiters, 200000); });
    // Past the first twenty the event log counts the waits in a line of its
    // own after its window, once another line comes: a hit on another page
    // brings one.
    const HttpRequest poke{.target = "/poke", .host = "www.a.com:" + std::to_string(port)};
    EXPECT_TRUE(WaitFor(
        [&] {
            if (WaitingOnFetch(s.server, "/private") >= kWaiters - 1) return true;
            (void)HttpFetch("127.0.0.1", port, poke, 60000);
            return false;
        },
        150000))
        << WaitingOnFetch(s.server, "/private") << " waiting";
    s.gate.Release("/private");
    crowd.join();
    const std::map<int, int> st = ByStatus(got);
    EXPECT_EQ(st.count(200) ? st.at(200) : 0, kWaiters) << Show(st) << Unanswered(got);
    EXPECT_EQ(s.Seen("/private"), kWaiters);
    EXPECT_EQ(s.server.Stop(), 0);
}

// An origin that never answers within its receive time-out: every client
// of the crowd gets the answer of the fetch it waited for (the origin's
// time-out), never a closed connection, and none the answer of a wait of
// its own running out.
TEST(MarlpostdCrowd, TwoThousandClientsWhoseOriginNeverAnswers)
{
    if (!RaiseDescriptors(kCrowd + 1024)) GTEST_SKIP() << "the machine gives too few descriptors";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::mutex mu;
    int fetches = 0;
    origin.SetHandler([&](const OriginRequest &) {
        std::lock_guard<std::mutex> g(mu);
        ++fetches;
        return OriginResponse{.body = "late", .delayMs = 8000};
    });
    MarlpostServer server;
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cacheXml = "<QUENVARNETINFO OSRECV_TIMEOUT=\"1\"/>";
    cfg.accessLog = false;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::vector<Client> got = RunCrowd(server.ClientPort(), Get("/silent", server.ClientPort()), kCrowd, 200000);
    const std::map<int, int> st = ByStatus(got);
    EXPECT_EQ(st.count(503) ? st.at(503) : 0, kCrowd) << Show(st) << Unanswered(got);
    {
        // Far fewer fetches than clients: each fetch's waiters share its time-out.
        std::lock_guard<std::mutex> g(mu);
        EXPECT_LT(fetches, kCrowd / 10);
    }
    EXPECT_EQ(server.Stop(), 0);
}
// Normal clients beside a flood that holds more connections than the port
// admits: heads sent a byte at a time, or connections that send nothing.
// Each normal client gets its page while the flood goes on; the server
// closes flooding connections to make room, so it does not wait for them
// to time out, and no more of them than it needs.
TEST(MarlpostdCrowd, NormalClientsBesideSlowHeadsAndIdleConnections)
{
    const struct {
        const char *name;
        int flood;
        bool trickle;   // a byte of the head now and then
    } rows[] = {{"slow heads", 1100, true}, {"idle", 10000, false}};
    if (!RaiseDescriptors(10000 + 2048)) GTEST_SKIP() << "the machine gives too few descriptors";
    constexpr int kNormal = 5;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CrowdServer s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        s.gate.Release("/n");
        const int port = s.server.ClientPort();
        const HttpRequest normal{.target = "/n", .host = "www.a.com:" + std::to_string(port)};
        HttpResponse first = HttpFetch("127.0.0.1", port, normal, 60000);
        ASSERT_EQ(first.status, 200) << first.error;
        std::vector<int> flood;
        for (int i = 0; i < row.flood; ++i) {
            const int fd = Connect(port);
            ASSERT_GE(fd, 0) << i << ": " << strerror(errno);
            flood.push_back(fd);
        }
        const std::string head = "GET /f HTTP/1.1\r\nHost: www.a.com\r\nX-Slow: ";
        size_t at = 0;
        int answered = 0;
        for (int i = 0; i < kNormal; ++i) {
            if (row.trickle) {
                for (int fd : flood) (void)send(fd, head.data() + at % head.size(), 1, MSG_NOSIGNAL);
                ++at;
            }
            const long long t0 = NowMs();
            HttpResponse r = HttpFetch("127.0.0.1", port, normal, 120000);
            printf("[ %s ] normal client %d: %d after %lld ms\n", row.name, i, r.status, NowMs() - t0);
            if (r.ok() && r.status == 200 && r.body == "page /n") ++answered;
            else ADD_FAILURE() << i << ": " << r.error << " " << r.statusLine;
        }
        EXPECT_EQ(answered, kNormal);
        // The flood is still there: what was closed for room, no more.
        int closed = 0;
        for (int fd : flood) {
            char b;
            const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
            closed += n == 0 || (n < 0 && errno != EAGAIN) ? 1 : 0;
            close(fd);
        }
        printf("[ %s ] flooding connections closed for room: %d of %d\n", row.name, closed, row.flood);
        EXPECT_LT(closed, row.flood);
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// A port driven past its connection limit: slow and idle floods came and
// went, and others hold more connections than the port admits while a
// crowd of cold misses many times the limit arrives.  The crowd waits in
// the internal backlog and the listen queue, accepting is suspended and
// resumed as the backlog fills and empties, and every client of the crowd
// gets a whole answer (the page, or the busy answer): none is closed
// without one.
TEST(MarlpostdCrowd, ACrowdPastTheConnectionLimitAfterFloodsIsAnsweredWhole)
{
    constexpr int kLimit = 16, kFlood = 3 * kLimit, kColdCrowd = 20 * kLimit;
    if (!RaiseDescriptors(4 * kFlood + kColdCrowd + 1024)) GTEST_SKIP() << "the machine gives too few descriptors";
    CrowdServer s;
    s.maxInbound = kLimit;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.gate.Release("/n");
    const int port = s.server.ClientPort();
    const std::string head = "GET /f HTTP/1.1\r\nHost: www.a.com\r\nX-Slow: ";
    // Floods that come and go: slow heads and idle connections, closed by
    // their clients while the server is still making room for the next.
    // The server closes some of them to make room for a normal client:
    // a head begun with the busy answer, a connection that sent nothing
    // without one (its client never had a request read).
    FloodEnds ends, idleEnds;
    for (int round = 0; round < 2; ++round) {
        std::vector<int> gone = Flood(port, kFlood);
        for (size_t b = 0; b < 3; ++b)
            for (int fd : gone) (void)send(fd, head.data() + b, 1, MSG_NOSIGNAL);
        std::vector<int> idle = Flood(port, kFlood);
        const HttpRequest normal{.target = "/n", .host = "www.a.com:" + std::to_string(port)};
        const HttpResponse r = HttpFetch("127.0.0.1", port, normal, 120000);
        EXPECT_EQ(r.status, 200) << r.error;
        CloseFlood(gone, &ends);
        CloseFlood(idle, &idleEnds);
    }
    // The floods still there when the crowd comes.
    std::vector<int> slow = Flood(port, kFlood);
    std::vector<int> idle = Flood(port, kFlood);
    std::atomic<bool> crowdDone{false};
    std::thread trickle([&] {
        for (size_t at = 0; !crowdDone.load(); ++at) {
            for (int fd : slow) (void)send(fd, head.data() + at % head.size(), 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<Client> got;
    std::thread crowd([&] { got = RunCrowd(port, Get("/cold", port), kColdCrowd, 200000); });
    // The page's fetch answers once some of the crowd waits for it.
    EXPECT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, "/cold") >= 4; }, 120000))
        << "origin requests " << s.Seen("/cold");
    s.gate.Release("/cold");
    crowd.join();
    crowdDone.store(true);
    trickle.join();
    CloseFlood(slow, &ends);
    CloseFlood(idle, &idleEnds);
    const std::map<int, int> st = ByStatus(got);
    const int whole = (st.count(200) ? st.at(200) : 0) + (st.count(503) ? st.at(503) : 0);
    EXPECT_EQ(whole, kColdCrowd) << Show(st) << Unanswered(got);
    EXPECT_EQ(st.count(0), 0u) << Show(st) << Unanswered(got);
    // The flooding connections the server closed for room were told so.
    EXPECT_GT(ends.answered[503], 0) << ends.open << " open";
    EXPECT_EQ(ends.emptyClosed, 0) << Show(ends.answered) << ends.open << " open";
    EXPECT_EQ(ends.answered.size(), 1u) << Show(ends.answered);
    EXPECT_EQ(idleEnds.answered.size(), 0u) << Show(idleEnds.answered);
    // The port was taken past its limit: the backlog filled and accepting
    // was suspended, then resumed.
    EXPECT_TRUE(HasEvent(s.server.EventLog(), 11313)) << "accepting never suspended";
    EXPECT_TRUE(HasEvent(s.server.EventLog(), 11314)) << "accepting never resumed";
    EXPECT_EQ(s.server.Stop(), 0);
}
}  // namespace
