// Origin access of the real server: load balancing between idle origins,
// and an origin that fails, is pinged while out of service, and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
// Two origins behind one site; o1 is pinged every second at /ping-me and
// leaves service at its first failure.
struct TwoOrigins {
    ScriptedOrigin o1, o2;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &o1Attrs = "NUMRETRY=\"1\" PINGURL=\"/ping-me\" PINGINTERVAL=\"1\"")
    {
        if (!o1.Start() || !o2.Start()) return false;
        MarlpostConfig cfg;
        cfg.verbosity = "TRACE";
        cfg.origins = {{.id = "o1", .port = o1.Port(), .attrs = o1Attrs},
                       {.id = "o2", .port = o2.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1", "o2"}, .isDefault = true}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target)
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host}, 10000);
    }
};

OriginResponse Page(const std::string &who, const OriginRequest &q)
{
    return OriginResponse{.body = who + " " + q.target}.Header("Cache-Control", "no-store");
}

// The origin ("o1" or "o2") that answered each of n requests.
std::vector<std::string> Answerers(TwoOrigins &t, const std::string &prefix, int n)
{
    std::vector<std::string> who;
    for (int i = 0; i < n; ++i) {
        const std::string target = prefix + std::to_string(i);
        HttpResponse r = t.Get(target);
        EXPECT_TRUE(r.ok()) << target << ": " << r.error.substr(0, 200);
        who.push_back(r.body.substr(0, 2));
    }
    return who;
}
}  // namespace

// Idle origins of equal capacity tie on their free share: the first in
// the rotation wins and the rotation moves on by one, so one request
// after another alternates between them.
TEST(OriginAccess, IdleOriginsTieAndTakeTurns)
{
    TwoOrigins t;
    t.o1.SetHandler([](const OriginRequest &q) { return Page("o1", q); });
    t.o2.SetHandler([](const OriginRequest &q) { return Page("o2", q); });
    ASSERT_TRUE(t.Start()) << t.server.startError;
    const std::vector<std::string> who = Answerers(t, "/turn", 8);
    for (size_t i = 1; i < who.size(); ++i) EXPECT_NE(who[i], who[i - 1]) << i;
    EXPECT_EQ(t.server.Stop(), 0);
}

// An origin that fails leaves service: the request goes to the other one,
// and so does all further traffic.  The failed one gets only pings, with
// exactly the ping bytes, every second; a 503 keeps it out, a 404 (any
// answer but a server error) brings it back, and it takes turns again.
TEST(OriginAccess, AFailedOriginIsPingedUntilItAnswersAndThenTakesTrafficAgain)
{
    TwoOrigins t;
    std::atomic<int> mode{0};       // 0 serve, 1 drop pages and answer pings 503, 2 answer pings 404
    std::atomic<int> pings503{0};
    std::mutex mu;
    std::vector<std::string> pingBytes;
    t.o1.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/ping-me") {
            {
                std::lock_guard<std::mutex> g(mu);
                pingBytes.push_back(q.raw);
            }
            if (mode == 1) {
                ++pings503;
                return OriginResponse{.status = 503, .body = "busy", .close = true};
            }
            return OriginResponse{.status = 404, .body = "no ping page", .close = true};
        }
        if (mode == 1) return OriginResponse{.drop = true};
        return Page("o1", q);
    });
    t.o2.SetHandler([](const OriginRequest &q) { return Page("o2", q); });
    ASSERT_TRUE(t.Start()) << t.server.startError;
    EXPECT_EQ(Answerers(t, "/before", 2).size(), 2u);

    mode = 1;
    // Every request is answered, by o2 once o1 failed.
    const std::vector<std::string> during = Answerers(t, "/during", 6);
    EXPECT_EQ(std::count(during.begin(), during.end(), "o2"), 6) << testing::PrintToString(during);
    EXPECT_TRUE(HasEvent(t.server.EventLog(), 11205, "(index 0)"));
    EXPECT_TRUE(HasEvent(t.server.EventLog(), 11207, "(index 0)"));
    ASSERT_TRUE(WaitFor([&] { return pings503 >= 3; }, 15000));
    EXPECT_FALSE(HasEvent(t.server.EventLog(), 11209));
    const std::vector<std::string> still = Answerers(t, "/still", 4);
    EXPECT_EQ(std::count(still.begin(), still.end(), "o2"), 4) << testing::PrintToString(still);

    mode = 2;
    ASSERT_TRUE(WaitFor([&] { return HasEvent(t.server.EventLog(), 11209, "(index 0)"); }, 15000));
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_FALSE(pingBytes.empty());
        for (const std::string &b : pingBytes) EXPECT_EQ(b, "GET /ping-me HTTP/1.0\r\n\r\n");
    }
    const std::vector<std::string> after = Answerers(t, "/after", 6);
    EXPECT_EQ(std::count(after.begin(), after.end(), "o1"), 3) << testing::PrintToString(after);
    EXPECT_EQ(t.server.Stop(), 0);
}

// Server errors count against an origin only while they follow each other:
// with NUMRETRY 3 two 503s and a 200 keep it in service, the third 503 in
// a row takes it out.  Its 503s still reach the clients that asked.
TEST(OriginAccess, OnlyConsecutiveServerErrorsFailAnOriginOver)
{
    TwoOrigins t;
    std::atomic<int> n{0};
    const int statuses[] = {503, 503, 200, 503, 503, 503};
    t.o1.SetHandler([&](const OriginRequest &q) {
        if (q.target == "/ping-me") return OriginResponse{.status = 503, .close = true};
        const int i = n++;
        OriginResponse r = Page("o1", q);
        r.status = i < 6 ? statuses[i] : 200;
        return r;
    });
    t.o2.SetHandler([](const OriginRequest &q) { return Page("o2", q); });
    ASSERT_TRUE(t.Start("NUMRETRY=\"3\" PINGURL=\"/ping-me\" PINGINTERVAL=\"60\"")) << t.server.startError;
    // The origins take turns: o1 answers every other request.
    int seen = 0;
    for (int i = 0; seen < 5 && i < 20; ++i) {
        HttpResponse r = t.Get("/p" + std::to_string(i));
        ASSERT_TRUE(r.ok()) << r.error.substr(0, 200);
        if (r.body.rfind("o1 ", 0) == 0) {
            EXPECT_EQ(r.status, statuses[seen]) << seen;
            ++seen;
        }
    }
    ASSERT_EQ(seen, 5);
    EXPECT_FALSE(HasEvent(t.server.EventLog(), 11205));
    for (int i = 0; n < 6 && i < 4; ++i) EXPECT_TRUE(t.Get("/q" + std::to_string(i)).ok());
    ASSERT_EQ(n.load(), 6);
    EXPECT_TRUE(WaitFor([&] { return HasEvent(t.server.EventLog(), 11205, "(index 0)"); }, 5000));
    // Out of service (its pings keep failing): every request goes to o2.
    const std::vector<std::string> after = Answerers(t, "/after", 4);
    EXPECT_EQ(std::count(after.begin(), after.end(), "o2"), 4) << testing::PrintToString(after);
    EXPECT_EQ(n.load(), 6);
    EXPECT_EQ(t.server.Stop(), 0);
}
