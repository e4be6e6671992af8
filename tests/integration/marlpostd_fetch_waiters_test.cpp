// Requests that find another request fetching an expired copy wait for
// that fetch.  Every way the fetch ends wakes them: the origin's answer,
// an origin that closes before its head or inside its body, an origin
// that does not answer within the origin time-out, a fetching client that
// leaves, and the server's stop.  When the fetching client leaves, the
// waiters get its fetch and make none of their own; when the origin fails
// the fetch, before its head or inside its body, every waiter gets that
// failure at once and none fetches again.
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
    int fetches;         // origin requests for the target, the first fill included; 0: not counted
    int status;          // what every waiter gets
    const char *body;    // and its body; null: the answer's page
};

// The server's stop ends the run, so it comes last.
const Row kRows[] = {
    {"answer", Ending::kAnswer, 2, 200, "v2"},
    {"origin closes before its head ends", Ending::kCloseInHead, 2, 502, nullptr},
    {"origin closes inside the body", Ending::kCloseInBody, 2, 502, nullptr},
    {"origin time-out", Ending::kNoAnswer, 2, 503, nullptr},
    {"fetching client leaves", Ending::kClientLeaves, 2, 200, "v2"},
    {"server stops", Ending::kServerStops, 0, 0, nullptr},
};

constexpr int kWaiters = 4;
constexpr int kFetchDelayMs = 1500;   // the refresh fetch's answer comes this late
constexpr int kLaterDelayMs = 1200;   // so that a second fetch after it would overlap and be seen

bool IsProbe(const std::string &target) { return target.rfind("/probe", 0) == 0; }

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
            if (IsProbe(q.target)) return OriginResponse{.body = "probe"}.Header("Surrogate-Control", "max-age=600");
            int n;
            {
                std::lock_guard<std::mutex> g(mu);
                n = ++seen[q.target];
            }
            const size_t i = static_cast<size_t>(q.target[2] - '0');
            // The first fetch fills the cache; the second is the one the
            // waiters wait for; a later one takes a while.
            OriginResponse o{.body = "v" + std::to_string(n)};
            if (n == 1 || i >= sizeof kRows / sizeof kRows[0]) return o;
            if (n > 2) {
                o.delayMs = kLaterDelayMs;
                return o;
            }
            gate.Await(q.target);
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
        // The copy expires; the next request fetches it again.  A probe
        // stored after it, living long, outlives its lifetime by the
        // server's clock.
        const std::string probe = "/probe" + std::to_string(i);
        ASSERT_TRUE(WaitForAge([&] { return HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(probe), 10000); }, 1));
        HttpClient fetcher;
        ASSERT_TRUE(fetcher.Connect("127.0.0.1", s.server.ClientPort()));
        ASSERT_TRUE(fetcher.Send(s.Req(target)));
        ASSERT_TRUE(WaitFor([&] { return s.Seen(target) >= 2; }));
        std::vector<std::thread> ts;
        std::vector<HttpResponse> got(kWaiters);
        for (int w = 0; w < kWaiters; ++w)
            ts.emplace_back([&, w] {
                got[static_cast<size_t>(w)] = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(target), 20000);
            });
        // The waiters are in before the fetch ends.
        ASSERT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= static_cast<size_t>(kWaiters); }))
            << s.server.EventLog();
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
            EXPECT_EQ(a.status, r.status) << "waiter " << w << ": " << a.raw.substr(0, 200);
            if (r.body) {
                EXPECT_EQ(a.body, r.body) << "waiter " << w;
            }
        }
        if (r.fetches) {
            EXPECT_EQ(s.Seen(target), r.fetches);
        }
    }
    s.server.Stop();
}
}  // namespace
