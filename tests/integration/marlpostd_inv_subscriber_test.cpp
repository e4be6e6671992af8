// Subscribers of one cache on the real server: a cache below registers
// with an H_Req_Reg request and is sent every invalidation executed here,
// with increasing sequence numbers; a subscriber that answers is reported
// with its status line, one that cannot be reached is counted as failing
// and dropped after INV_MAXGPCONNECTIONRETRIES failures.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {
const char kInvalidatorHash[] = "4469121d8e1ba8684051a6d54b6bdac30d2b0886";   // SHA-1 of "inv-pass-9"
const char kAuth[] = "Basic aW52YWxpZGF0b3I6aW52LXBhc3MtOQ==";             // invalidator:inv-pass-9

std::string Exact(const std::string &url)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
           "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"" + url +
           "\"/><ACTION REMOVALTTL=\"0\"/></OBJECT></INVALIDATION>";
}

size_t Count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

struct Upper {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start(const std::string &tweaks = "")
    {
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
        if (!origin.Start()) return false;
        MarlpostConfig c;
        c.origins = {{.id = "o1", .port = origin.Port()}};
        c.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        c.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        c.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash +
                        "\"/><INTERCACHE ENABLEINBOUNDICC=\"YES\"/>";
        c.cacheXml = "<TWEAKINFO>" + tweaks + "</TWEAKINFO>";
        if (!server.Start(c)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    // Registers a cache below whose invalidation port is invPort; the
    // answer's Quenvar-Control.
    std::string Register(int clientPort, int invPort, const std::string &token)
    {
        HttpRequest r{.target = "/reg", .host = host};
        r.Header("Quenvar-Control", "H_Req_Reg,2130706433, " + std::to_string(clientPort) + ", " + std::to_string(invPort) +
                                        ", 0, " + token + ", 127.0.0.1");
        HttpResponse a = HttpFetch(server.Addr(), server.ClientPort(), r, 10000);
        return a.ok() ? a.Header("Quenvar-Control") : "<" + a.error + ">";
    }
    HttpResponse Inv(const std::string &target)
    {
        HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv",
                      .body = Exact("http://" + host + target)};
        r.Header("Authorization", kAuth);
        return HttpFetch(server.Addr(), server.InvalidationPort(), r, 30000);
    }
};
}  // namespace

// A registered subscriber receives each message as the cache's own H_Inv
// request, numbered one after the other; its answer's status line is
// reported.
TEST(InvalidationSubscribers, RegisteredCacheReceivesNumberedMessages)
{
    Upper u;
    ASSERT_TRUE(u.Start()) << u.server.startError;
    ScriptedOrigin below;   // the invalidation port of the cache below
    below.SetHandler([](const OriginRequest &) { return OriginResponse{.body = "<ok/>"}; });
    ASSERT_TRUE(below.Start());
    EXPECT_EQ(u.Register(FreePort(), below.Port(), "tok-7f3a"), "H_Res_Reg");
    std::vector<int> numbers;
    for (const char *target : {"/s/a.html", "/s/b.html"}) {
        HttpResponse a = u.Inv(target);
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200) << a.body;
        ASSERT_TRUE(below.WaitRequests(numbers.size() + 1, 10000)) << u.server.EventLog();
        const OriginRequest q = below.Requests().back();
        EXPECT_EQ(q.requestLine, "POST /x-tavrin-cache-invalidate HTTP/1.0");
        EXPECT_NE(q.body.find(target), std::string::npos) << q.body;
        const std::string icc = q.Header("Quenvar-Control");
        ASSERT_EQ(icc.rfind("H_Inv", 0), 0u) << icc;
        // H_Inv,<address number>,<port>,<sequence number>,<address>
        size_t at = icc.find(',');
        for (int i = 0; i < 2 && at != std::string::npos; ++i) at = icc.find(',', at + 1);
        ASSERT_NE(at, std::string::npos) << icc;
        numbers.push_back(atoi(icc.c_str() + at + 1));
    }
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_TRUE(WaitFor([&] { return Count(u.server.EventLog(), "VAZ-11734") >= 2; }, 10000)) << u.server.EventLog();
    EXPECT_NE(u.server.EventLog().find(": 200 OK"), std::string::npos) << u.server.EventLog();
    EXPECT_EQ(u.server.Stop(), 0);
}

// A subscriber that cannot be reached: each message counts a failure
// ("failed-no response code"); the one after the allowed retries removes
// it (11735), and it is sent nothing more.
TEST(InvalidationSubscribers, UnreachableSubscriberIsDroppedAfterItsRetries)
{
    struct Row {
        const char *retries;
        size_t removedAt;   // the failure that removes it
    } rows[] = {{"0", 4}, {"1", 2}};
    for (const Row &r : rows) {
        Upper u;
        ASSERT_TRUE(u.Start(std::string("<TWEAKPARAM NAME=\"INV_MAXGPCONNECTIONRETRIES\" VALUE=\"") + r.retries + "\"/>"))
            << u.server.startError;
        EXPECT_EQ(u.Register(FreePort(), FreePort(), "tok-dead"), "H_Res_Reg");
        for (size_t n = 1; n <= r.removedAt + 1; ++n) {
            HttpResponse a = u.Inv("/d" + std::to_string(n));
            ASSERT_TRUE(a.ok()) << a.error;
            EXPECT_EQ(a.status, 200) << a.body;
            const size_t failures = n <= r.removedAt ? n : r.removedAt;
            EXPECT_TRUE(WaitFor([&] { return Count(u.server.EventLog(), "failed-no response code") >= failures; }, 10000))
                << r.retries << " " << n << "\n" << u.server.EventLog();
            EXPECT_EQ(Count(u.server.EventLog(), "failed-no response code"), failures) << r.retries << " " << n;
            if (n >= r.removedAt) {
                EXPECT_TRUE(WaitFor([&] { return Count(u.server.EventLog(), "VAZ-11735") >= 1; }, 10000));
            }
            EXPECT_EQ(Count(u.server.EventLog(), "VAZ-11735"), n >= r.removedAt ? 1u : 0u) << r.retries << " " << n;
        }
        EXPECT_EQ(u.server.Stop(), 0);
    }
}
