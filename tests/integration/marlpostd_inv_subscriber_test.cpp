// Subscribers of one cache on the real server: a cache below registers
// with an H_Req_Reg request and is sent every invalidation executed here,
// with increasing sequence numbers; a subscriber that answers is reported
// with its status line, one that cannot be reached is counted as failing
// and dropped after INV_MAXGPCONNECTIONRETRIES failures.  A second cache
// server that uses the first as its origin registers by itself.  The
// sequence numbers of one originator tell repeats and gaps.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "peer_digest.h"
#include "scenario.h"

namespace {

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
        r.Header("Authorization", kInvalidatorAuth);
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

// A second cache server whose origin is the first: its origin requests
// announce it, the first asks it to register, it registers by itself, and
// from then on the first one's invalidations reach it too.
TEST(InvalidationSubscribers, ACacheBelowRegistersByItselfAndIsInvalidated)
{
    Upper u;
    ASSERT_TRUE(u.Start()) << u.server.startError;
    MarlpostServer below;
    MarlpostConfig c;
    c.cacheName = "below";
    c.origins = {{.id = "up", .port = u.server.ClientPort()}};
    // The same site as above, so that one URL names the page in both.
    c.sites = {{.name = "www.a.com", .port = u.server.ClientPort(), .origins = {"up"}, .isDefault = true}};
    c.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    c.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
    ASSERT_TRUE(below.Start(c)) << below.startError;
    auto reached = [&] {
        size_t n = 0;
        for (const OriginRequest &q : u.origin.Requests())
            if (q.target == "/chain/p.html") ++n;
        return n;
    };
    auto get = [&] {
        HttpResponse r = HttpFetch(below.Addr(), below.ClientPort(), {.target = "/chain/p.html", .host = u.host}, 20000);
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200) << r.raw << below.EventLog() << u.server.EventLog();
        EXPECT_EQ(r.body, "page /chain/p.html");
        EXPECT_FALSE(r.Has("Quenvar-Control")) << r.raw;
    };
    get();
    EXPECT_EQ(reached(), 1u);
    get();
    EXPECT_EQ(reached(), 1u) << "served from the caches";
    // The scripted origin is no cache: it was told who asks and nothing more.
    for (const OriginRequest &q : u.origin.Requests())
        EXPECT_EQ(q.Header("Quenvar-Control").rfind("H_Req,", 0), 0u) << q.Header("Quenvar-Control");
    HttpResponse a = u.Inv("/chain/p.html");
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_EQ(a.status, 200) << a.body;
    // The message reached the cache below and was run there: the page
    // comes through both caches from the origin again.
    EXPECT_TRUE(WaitFor([&] { return Count(u.server.EventLog(), "VAZ-11734") >= 1; }, 10000)) << u.server.EventLog();
    EXPECT_NE(u.server.EventLog().find(": 200 OK"), std::string::npos) << u.server.EventLog();
    get();
    EXPECT_EQ(reached(), 2u) << below.EventLog();
    EXPECT_EQ(below.Stop(), 0);
    EXPECT_EQ(u.server.Stop(), 0);
}

// The numbers of one originator's messages, sent as the upstream cache
// this one subscribed to (127.0.0.2, the origin of www.a.com, which asks
// it to register and so learns its token; the messages are signed with
// that token): a gap runs the built-in message that invalidates
// everything, whatever the host; a number seen before is dropped; the
// next one and 1 (a restart) are in order; an IPv4 address and its
// IPv4-mapped IPv6 form are one sender.  The same message signed with the
// invalidator hash is refused: that text is no secret of a subscription.
TEST(InvalidationSubscribers, SequenceNumbersOfOneOriginator)
{
    ScriptedOrigin oa, ob;   // www.a.com at 127.0.0.2, www.b.com at 127.0.0.1
    // The upstream cache asks an unknown cache to register (508, which the
    // cache below answers by sending the request again with its
    // registration) and confirms the registration.
    auto registered = std::make_shared<std::atomic<bool>>(false);
    oa.SetHandler([registered](const OriginRequest &q) {
        if (q.Header("Quenvar-Control").rfind("H_Req_Reg", 0) == 0) {
            registered->store(true);
            return OriginResponse{.body = "page " + q.target}.Header("Quenvar-Control", "H_Res_Reg");
        }
        if (!registered->load())
            return OriginResponse{.status = 508, .close = true}.Header("Quenvar-Control", "H_Res_Ask_Reg");
        return OriginResponse{.body = "page " + q.target};
    });
    ob.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
    if (!oa.Start("127.0.0.2")) GTEST_SKIP() << "no 127.0.0.2";
    ASSERT_TRUE(ob.Start());
    MarlpostServer s;
    MarlpostConfig c;
    c.origins = {{.id = "oa", .host = "127.0.0.2", .port = oa.Port()}, {.id = "ob", .port = ob.Port()}};
    c.sites = {{.name = "www.a.com", .origins = {"oa"}, .isDefault = true}, {.name = "www.b.com", .origins = {"ob"}}};
    c.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
    c.securityXml = std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>";
    ASSERT_TRUE(s.Start(c)) << s.startError;
    const std::string a = "www.a.com:" + std::to_string(s.ClientPort()), b = "www.b.com:" + std::to_string(s.ClientPort());
    auto reached = [](const ScriptedOrigin &o) { return o.Requests().size(); };
    auto get = [&](const std::string &host) {
        HttpResponse r = HttpFetch(s.Addr(), s.ClientPort(), {.target = "/p", .host = host}, 20000);
        EXPECT_TRUE(r.ok() && r.status == 200) << host << " " << r.error << r.raw;
    };
    struct Row {
        const char *sender;   // the originator's address as the header names it
        int seq;
        const char *host;     // the one object's host: a, or b (whose origin is not the sender)
        int status;
        bool gap;             // reported as a gap (11737)
        bool aAgain, bAgain;  // the page of www.a.com / www.b.com reaches its origin again
        bool invalidatorKey = false;   // signed with the invalidator hash instead of the token
    } rows[] = {
        {"10.1.2.3", 3, "a", 401, false, false, false, true},   // not the subscription's secret
        {"10.1.2.3", 3, "b", 400, false, false, false},   // the host check refuses another site's object
        {"10.1.2.3", 5, "a", 200, true, true, true},      // a gap: everything, no host check
        {"10.1.2.3", 5, "a", 509, false, false, false},   // seen: dropped, not run
        {"10.1.2.3", 6, "a", 200, false, true, false},
        {"10.1.2.3", 1, "a", 200, false, true, false},    // the originator restarted
        {"::ffff:10.1.2.3", 2, "a", 200, false, true, false},
        {"10.1.2.3", 2, "a", 509, false, false, false},   // the same sender's 2 again
    };
    get(a);
    get(b);
    // The registration the cache sent: "H_Req_Reg,<number>,<port>,<invalidation
    // port>,<kind>,<token>,<address>".
    std::string token;
    for (const OriginRequest &q : oa.Requests()) {
        const std::string v = q.Header("Quenvar-Control");
        if (v.rfind("H_Req_Reg", 0) != 0) continue;
        size_t at = 0;
        for (int i = 0; i < 5 && at != std::string::npos; ++i) at = v.find(',', at + 1);
        if (at == std::string::npos) continue;
        const size_t end = v.find(',', at + 1);
        token = v.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    ASSERT_EQ(token.size(), 64u) << s.EventLog();
    for (const Row &r : rows) {
        const std::string what = std::string(r.sender) + " " + std::to_string(r.seq);
        const size_t beforeA = reached(oa), beforeB = reached(ob), gaps = Count(s.EventLog(), "VAZ-11737");
        const std::string body = Exact("http://" + (*r.host == 'a' ? a : b) + "/p");
        const std::string control = "H_Inv, 0, 7001, " + std::to_string(r.seq) + ", " + r.sender;
        HttpRequest q{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = body};
        q.Header("Quenvar-Control", control);
        q.Header("Authorization", "Hash " + PeerDigest(r.invalidatorKey ? std::string(kInvalidatorHash) : token,
                                                      "POST /x-tavrin-cache-invalidate HTTP/1.1", control, body));
        HttpClient client;
        ASSERT_TRUE(client.Connect(s.Addr(), s.InvalidationPort(), "127.0.0.2")) << what;
        ASSERT_TRUE(client.Send(q)) << what;
        HttpResponse ans = client.Read();
        ASSERT_TRUE(ans.ok()) << what << " " << ans.error;
        EXPECT_EQ(ans.status, r.status) << what << "\n" << ans.body;
        EXPECT_EQ(Count(s.EventLog(), "VAZ-11737"), gaps + (r.gap ? 1 : 0)) << what;
        if (r.status == 509) {
            EXPECT_NE(s.EventLog().find("VAZ-11730"), std::string::npos) << what;
        }
        get(a);
        get(b);
        EXPECT_EQ(reached(oa), beforeA + (r.aAgain ? 1 : 0)) << what;
        EXPECT_EQ(reached(ob), beforeB + (r.bAgain ? 1 : 0)) << what;
    }
    EXPECT_EQ(s.Stop(), 0);
}
