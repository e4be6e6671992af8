// Requests that find another request fetching an expired copy wait for
// that fetch.  Every way the fetch ends wakes them: the origin's answer,
// an origin that closes before its head or inside its body, an origin
// that does not answer within the origin time-out, a fetching client that
// leaves, and the server's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "refresh_gate.h"
#include "scenario.h"

namespace {
// How the origin ends the fetch that the waiters wait for.
enum class Ending { kAnswer, kCloseInHead, kCloseInBody, kNoAnswer, kClientLeaves, kServerStops };

struct Row {
    const char *name;
    Ending ending;
};

const Row kRows[] = {
    {"answer", Ending::kAnswer},
    {"origin closes before its head ends", Ending::kCloseInHead},
    {"origin closes inside the body", Ending::kCloseInBody},
    {"origin time-out", Ending::kNoAnswer},
    {"fetching client leaves", Ending::kClientLeaves},
    {"server stops", Ending::kServerStops},
};

constexpr int kWaiters = 3;
constexpr int kFetchDelayMs = 1500;   // the refresh fetch's answer comes this late

struct WaitServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::map<std::string, int> seen;   // requests per target
    RefreshGate gate;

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
            const size_t i = static_cast<size_t>(q.target[2] - '0');
            // The first fetch fills the cache; the second is the one the
            // waiters wait for; any later one answers at once.
            if (n != 2 || i >= sizeof kRows / sizeof kRows[0]) return OriginResponse{.body = "v" + std::to_string(n)};
            gate.Await(q.target);
            OriginResponse o{.body = "v2"};
            o.delayMs = kFetchDelayMs;
            switch (kRows[i].ending) {
            case Ending::kCloseInHead:
                o.raw = "HTTP/1.1 2";
                o.close = true;
                break;
            case Ending::kCloseInBody:
                o.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial";
                o.close = true;
                break;
            case Ending::kNoAnswer: o.delayMs = 8000; break;
            case Ending::kServerStops: o.delayMs = 4000; break;
            default: break;
            }
            return o;
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 1}};
        // Each waiter logs the decision to wait (11348) as it goes to sleep.
        cfg.verbosity = "TRACE";
        cfg.cacheXml = "<QUENVARNETINFO OSRECV_TIMEOUT=\"2\"/>";
        return server.Start(cfg);
    }
    HttpRequest Req(const std::string &target)
    {
        return HttpRequest{.target = target, .host = "www.a.com:" + std::to_string(server.ClientPort())};
    }
};

bool WaitFor(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

TEST(MarlpostdFetchWaiters, EveryEndOfTheFetchWakesTheWaiters)
{
    WaitServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const Row &r = kRows[i];
        SCOPED_TRACE(r.name);
        const std::string target = "/w" + std::to_string(i);
        HttpResponse first = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(target), 10000);
        ASSERT_TRUE(first.ok()) << first.error;
        ASSERT_EQ(first.body, "v1");
        // The copy expires; the next request fetches it again.  Its lifetime
        // counts whole seconds, so a one-second lifetime can last up to two.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        HttpClient fetcher;
        ASSERT_TRUE(fetcher.Connect("127.0.0.1", s.server.ClientPort()));
        ASSERT_TRUE(fetcher.Send(s.Req(target)));
        ASSERT_TRUE(WaitFor([&] { return s.Seen(target) >= 2; }, 5000));
        std::vector<std::thread> ts;
        std::vector<HttpResponse> got(kWaiters);
        for (int w = 0; w < kWaiters; ++w)
            ts.emplace_back([&, w] {
                got[static_cast<size_t>(w)] = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(target), 20000);
            });
        // The waiters are in before the fetch ends.
        ASSERT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= static_cast<size_t>(kWaiters); }, 20000)) << s.server.EventLog();
        if (r.ending == Ending::kClientLeaves) fetcher.Close();
        s.gate.Release(target);
        if (r.ending == Ending::kServerStops) {
            EXPECT_EQ(s.server.Stop(), 0);
            for (auto &t : ts) t.join();
            // Each waiter's connection ended with the server: none ran into
            // its own time-out.
            for (int w = 0; w < kWaiters; ++w) EXPECT_NE(got[static_cast<size_t>(w)].result, kReadTimeout) << "waiter " << w;
            break;
        }
        for (auto &t : ts) t.join();
        for (int w = 0; w < kWaiters; ++w) {
            const HttpResponse &a = got[static_cast<size_t>(w)];
            ASSERT_TRUE(a.ok()) << "waiter " << w << ": " << a.error;
            EXPECT_EQ(a.status, 200) << "waiter " << w << ": " << a.raw.substr(0, 200);
            if (r.ending == Ending::kAnswer || r.ending == Ending::kClientLeaves) {
                // They got the fetch they waited for, without fetches of their own.
                EXPECT_EQ(a.body, "v2") << "waiter " << w;
            } else {
                EXPECT_TRUE(a.body == "v3" || a.body == "v4" || a.body == "v5" || a.body == "v1")
                    << "waiter " << w << ": " << a.body;
            }
        }
        if (r.ending == Ending::kAnswer || r.ending == Ending::kClientLeaves) {
            EXPECT_EQ(s.Seen(target), 2);
        }
    }
    s.server.Stop();
}
}  // namespace
