// Requests collapsed behind a fetch of a page not stored are given that
// fetch's outcome: when the origin refuses, drops the connection before
// its head, or cuts the body after a good head, every waiter gets the
// answer the fetching request gets, at once and from that one fetch --
// never the time-out answer (their own waits have not run out) and
// never a fetch of their own, one after the other.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
// Statuses of the answers, by count; a connection that ended without a
// whole answer counts under 0.
std::map<int, int> Statuses(const std::vector<HttpResponse> &got)
{
    std::map<int, int> n;
    for (const HttpResponse &a : got) ++n[a.ok() ? a.status : 0];
    return n;
}

std::string Show(const std::map<int, int> &n)
{
    std::string s;
    for (const auto &[status, count] : n) s += std::to_string(count) + " x " + std::to_string(status) + "; ";
    return s;
}

struct Crowd {
    std::vector<HttpClient> clients;
    std::vector<HttpResponse> got;

    // Every client connects first, then each sends its request, so that
    // the requests arrive together.
    bool Send(int port, const HttpRequest &req, int n)
    {
        clients = std::vector<HttpClient>(static_cast<size_t>(n));
        got.resize(static_cast<size_t>(n));
        for (HttpClient &c : clients)
            if (!c.Connect("127.0.0.1", port)) return false;
        for (HttpClient &c : clients)
            if (!c.Send(req)) return false;
        return true;
    }
    void Read(int timeoutMs)
    {
        std::vector<std::thread> ts;
        for (size_t i = 0; i < clients.size(); ++i)
            ts.emplace_back([&, i] { got[i] = clients[i].Read(false, timeoutMs); });
        for (auto &t : ts) t.join();
    }
};

// An origin that refuses every connect: the fetching request and every
// request collapsed behind it get the same answer, which says the origin
// cannot be reached; none gets the time-out answer.
TEST(MarlpostdFetchOutcome, ACrowdOnAnOriginThatRefusesGetsTheFetchersAnswer)
{
    constexpr int kCrowd = 30;
    const int port = FreePort();
    ASSERT_GT(port, 0);
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = port}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const HttpRequest req{.target = "/refused", .host = "www.a.com:" + std::to_string(server.ClientPort())};
    Crowd crowd;
    ASSERT_TRUE(crowd.Send(server.ClientPort(), req, kCrowd));
    crowd.Read(60000);
    const std::map<int, int> n = Statuses(crowd.got);
    EXPECT_EQ(n.count(504), 0u) << Show(n);
    EXPECT_EQ(n.size() == 1 ? n.begin()->second : 0, kCrowd) << Show(n);
    for (int c = 0; c < kCrowd; ++c) {
        const HttpResponse &a = crowd.got[static_cast<size_t>(c)];
        EXPECT_EQ(a.status, 503) << "client " << c << ": " << a.raw.substr(0, 300);
        EXPECT_NE(a.body.find("The origin server cannot be reached."), std::string::npos) << "client " << c;
    }
    EXPECT_EQ(server.Stop(), 0);
}

// How the origin fails the one fetch the crowd waits for.
enum class Failure { kDropBeforeHead, kCutBodyAtOnce, kCutBodyWhileWaitersWait };

struct Row {
    const char *name;
    Failure failure;
    int fetcherStatus;   // what the fetching client sees first (0: a connection closed without a head)
    int waiterStatus;    // what every waiter gets
    int fetches;         // origin requests of the one fetch (a kept connection's failure is sent once more)
};

const Row kRows[] = {
    {"origin drops the connection before its head", Failure::kDropBeforeHead, 502, 502, 2},
    {"origin cuts the body as it sends the head", Failure::kCutBodyAtOnce, 200, 502, 1},
    {"origin cuts the body while the waiters wait for it", Failure::kCutBodyWhileWaitersWait, 200, 502, 1},
};

// Head and a start of the body, 50 bytes announced: a page kept, cut short.
const char kCutHead[] = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nSurrogate-Control: max-age=600\r\n\r\npartial";

TEST(MarlpostdFetchOutcome, AFetchThatFailsGivesItsFailureToEveryWaiterFromOneFetch)
{
    constexpr int kCrowd = 8;
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::mutex mu;
    std::map<std::string, int> seen;
    RefreshGate gate;
    origin.SetHandler([&](const OriginRequest &q) {
        int n;
        {
            std::lock_guard<std::mutex> g(mu);
            n = ++seen[q.target];
        }
        // The first fetch fails once the rest of the crowd waits for it.
        if (n == 1) gate.Await(q.target);
        const size_t i = static_cast<size_t>(q.target[2] - '0');
        OriginResponse o;
        switch (kRows[i].failure) {
        case Failure::kDropBeforeHead: o.drop = true; break;
        case Failure::kCutBodyAtOnce:
            o.raw = kCutHead;
            o.close = true;
            break;
        case Failure::kCutBodyWhileWaitersWait:
            o.raw = kCutHead;
            o.holdOpen = true;
            break;
        }
        return o;
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "NUMRETRY=\"100\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    // Each waiter logs the decision to wait (11348) as it goes to sleep.
    cfg.verbosity = "TRACE";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const Row &r = kRows[i];
        SCOPED_TRACE(r.name);
        const std::string target = "/f" + std::to_string(i);
        const HttpRequest req{.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
        HttpClient fetcher;
        ASSERT_TRUE(fetcher.Connect("127.0.0.1", server.ClientPort()));
        ASSERT_TRUE(fetcher.Send(req));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(mu);
            return seen[target] >= 1;
        }));
        Crowd crowd;
        ASSERT_TRUE(crowd.Send(server.ClientPort(), req, kCrowd - 1));
        // Every waiter sleeps on the fetch before the origin fails it.
        const size_t waiters = static_cast<size_t>(kCrowd - 1);
        ASSERT_TRUE(WaitFor([&] { return WaitingOnFetch(server, target) >= waiters; })) << WaitingOnFetch(server, target);
        gate.Release(target);
        if (r.failure == Failure::kCutBodyWhileWaitersWait) {
            // The head is stored: each waiter goes to sleep again, on the
            // body, before the origin cuts it.
            ASSERT_TRUE(WaitFor([&] { return WaitingOnFetch(server, target) >= 2 * waiters; }))
                << WaitingOnFetch(server, target);
            origin.ReleaseHeld();
        }
        HttpResponse first = fetcher.Read(false, 30000);
        crowd.Read(30000);
        EXPECT_EQ(first.ok() || first.status ? first.status : 0, r.fetcherStatus) << first.raw.substr(0, 300);
        // Every waiter got the failure as a whole answer.
        const std::map<int, int> n = Statuses(crowd.got);
        EXPECT_EQ(n.count(r.waiterStatus) ? n.at(r.waiterStatus) : 0, kCrowd - 1) << Show(n);
        // And the origin saw that one fetch: nobody fetched again.
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(seen[target], r.fetches);
    }
    EXPECT_EQ(server.Stop(), 0);
}
}  // namespace
