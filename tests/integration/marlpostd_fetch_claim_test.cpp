// Requests collapsed onto one refresh of an expired copy share that one
// fetch.  When the fetching client leaves, the waiters get its fetch and
// make none of their own; when its fetch fails, exactly one waiter takes
// the fetch over and the others wait for that one.
#include <gtest/gtest.h>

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
enum class Ending { kClientLeaves, kFetchFails };

struct Row {
    const char *name;
    Ending ending;
    int fetches;   // origin requests for the target, the first fill included
};

const Row kRows[] = {
    {"fetching client leaves", Ending::kClientLeaves, 2},
    {"fetch fails", Ending::kFetchFails, 3},
};

constexpr int kWaiters = 4;

struct ClaimServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::mutex mu;
    std::map<std::string, int> seen;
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
            OriginResponse o{.body = "v" + std::to_string(n)};
            if (n == 1 || i >= sizeof kRows / sizeof kRows[0]) return o;
            if (n == 2) gate.Await(q.target);
            // Every refresh takes a while, so that a second fetch would
            // overlap it and be seen.
            o.delayMs = 1200;
            if (n == 2 && kRows[i].ending == Ending::kFetchFails) {
                o.raw = "HTTP/1.1 2";
                o.close = true;
            }
            return o;
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 1}};
        // Each waiter logs the decision to wait (11348) as it goes to sleep.
        cfg.verbosity = "TRACE";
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

TEST(MarlpostdFetchClaim, CollapsedRequestsMakeOneFetchAtATime)
{
    ClaimServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const Row &r = kRows[i];
        SCOPED_TRACE(r.name);
        const std::string target = "/c" + std::to_string(i);
        HttpResponse first = HttpFetch("127.0.0.1", s.server.ClientPort(), s.Req(target), 10000);
        ASSERT_TRUE(first.ok()) << first.error;
        ASSERT_EQ(first.body, "v1");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));   // the copy expires (its lifetime counts whole seconds)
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
        ASSERT_TRUE(WaitFor([&] { return WaitingOnFetch(s.server, target) >= static_cast<size_t>(kWaiters); }, 20000)) << s.server.EventLog();
        if (r.ending == Ending::kClientLeaves) fetcher.Close();
        s.gate.Release(target);
        for (auto &t : ts) t.join();
        for (int w = 0; w < kWaiters; ++w) {
            const HttpResponse &a = got[static_cast<size_t>(w)];
            ASSERT_TRUE(a.ok()) << "waiter " << w << ": " << a.error;
            EXPECT_EQ(a.status, 200) << "waiter " << w;
            EXPECT_EQ(a.body, "v" + std::to_string(r.fetches)) << "waiter " << w;
        }
        EXPECT_EQ(s.Seen(target), r.fetches);
    }
    s.server.Stop();
}
}  // namespace
