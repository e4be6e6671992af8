// Execution-context ids on the real server (the event log carries them):
// every request has one, a client's well-formed "ECID-Context" is taken
// over, and the origin is told the request's context with a sub-request
// id of its own.
#include <gtest/gtest.h>

#include <set>

#include "scenario.h"

TEST(ExecutionContext, TheOriginSeesTheRequestsContextWithASubRequestId)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = "ok"}.Header("Cache-Control", "no-store");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    struct Row {
        const char *name, *sent;   // the client's ECID-Context, or null
        const char *seen;          // what the origin gets, or null: the cache's own id
    } rows[] = {
        {"none sent", nullptr, nullptr},
        {"taken over", "1.abc;7", "1.abc;7:1"},
        {"malformed", "garbage", nullptr},
    };
    std::set<std::string> own;
    for (const Row &r : rows) {
        HttpRequest q{.target = "/p", .host = host};
        if (r.sent) q.Header("ECID-Context", r.sent);
        HttpResponse a = HttpFetch(server.Addr(), server.ClientPort(), q, 10000);
        ASSERT_TRUE(a.ok()) << r.name << ": " << a.error;
        const std::string got = origin.Requests().back().Header("ECID-Context");
        if (r.seen) {
            EXPECT_EQ(got, r.seen) << r.name;
            continue;
        }
        // The cache's own: "1." and its id, ";0:1" for the first request to
        // a server.
        EXPECT_EQ(got.rfind("1.", 0), 0u) << r.name << ": " << got;
        EXPECT_NE(got.find(";0:1"), std::string::npos) << r.name << ": " << got;
        own.insert(got);
    }
    EXPECT_EQ(own.size(), 2u) << "every request has an id of its own";
    EXPECT_TRUE(HasEvent(server.EventLog(), 11312)) << server.EventLog();
    // Two requests on one connection have two ids.
    HttpClient c;
    ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.Send(HttpRequest{.target = "/p", .host = host}));
        ASSERT_EQ(c.Read().body, "ok");
        own.insert(origin.Requests().back().Header("ECID-Context"));
    }
    EXPECT_EQ(own.size(), 4u);
    EXPECT_EQ(server.Stop(), 0);
}
