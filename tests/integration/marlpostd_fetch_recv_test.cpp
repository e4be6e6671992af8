// How the server reads an origin's response: interim answers, framings,
// trailers, bodies cut short or running long, bodiless statuses, and a
// head that trickles in; nothing truncated or padded is ever cached.
#include <gtest/gtest.h>

#include "scenario.h"

namespace {
struct Server {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;
    bool Start()
    {
        if (!origin.Start()) return false;
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .type = "PREFIX", .cache = true, .expireSecs = 600}};
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    HttpResponse Get(const std::string &target, const std::string &method = "GET")
    {
        return HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.method = method, .target = target, .host = host},
                         10000);
    }
};

const std::string k300Digits(300, '1');
}  // namespace

// Each raw answer, what the client gets, and whether the copy was cached
// (a second request is then answered without the origin).
TEST(FetchReception, RawAnswersAndWhatIsCached)
{
    struct Case {
        const char *name;
        std::string raw;
        bool clientOk;       // the client reads a whole response; false: never a whole 200
        int status;
        std::string body;
        bool cached;
        const char *logText; // expected in the event log, or null
        int interim = 0;     // the interim status the HTTP/1.1 client sees first, or 0
    };
    const Case cases[] = {
        {"interim 100 relayed, final answer cached",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", true,
         nullptr, 100},
        {"trailers read to the empty line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: 1\r\nX-More: 2\r\n\r\n",
         true, 200, "hello", true, nullptr},
        {"chunk extension ignored", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
         true, 200, "abc", true, nullptr},
        {"300-digit chunk size refused",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + k300Digits + "\r\nabc\r\n0\r\n\r\n", false, 0, "",
         false, "Bad chunk-size line"},
        {"closed before Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", false, 0, "", false,
         nullptr},
        {"closed before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false, 0,
         "", false, nullptr},
        {"bytes past Content-Length cut", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA", true, 200, "abcd",
         true, nullptr},
        {"204 never waits", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, "", false, nullptr},
        // Not an HTTP answer: the origin is at fault, not the cache busy.
        {"garbage head", "SMTP ready\r\n\r\n", true, 502, "", false, nullptr},
    };
    for (const Case &c : cases) {
        Server s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        // 204 leaves the connection open: the fetch must end on the head.
        s.origin.Push({.raw = c.raw, .close = std::string(c.name) != "204 never waits"});
        s.origin.Push({.body = "second copy"});
        HttpResponse a = s.Get("/doc");
        if (c.clientOk) {
            EXPECT_TRUE(a.ok()) << c.name << ": " << a.error.substr(0, 200);
        } else {
            // Cut off, or the apology when the fault showed before the head
            // went out: never a complete 200.
            EXPECT_FALSE(a.ok() && a.status == 200) << c.name;
        }
        if (c.clientOk) {
            EXPECT_EQ(a.status, c.status) << c.name;
            // A proxy relays the origin's interim answers to an HTTP/1.1
            // client; the copy served from the cache carries none.
            ASSERT_EQ(a.interim.size(), c.interim ? 1u : 0u) << c.name;
            if (c.interim) {
                EXPECT_EQ(a.interim[0].status, c.interim) << c.name;
            }
            if (c.status != 502) {
                EXPECT_EQ(a.body, c.body) << c.name;
            }
        }
        HttpResponse b = s.Get("/doc");
        ASSERT_TRUE(b.ok()) << c.name << ": " << b.error.substr(0, 200);
        EXPECT_TRUE(b.interim.empty()) << c.name;
        if (c.cached) {
            EXPECT_EQ(b.body, c.body) << c.name;
            EXPECT_EQ(s.origin.Requests().size(), 1u) << c.name;
        } else {
            EXPECT_EQ(b.body, "second copy") << c.name << ": nothing of the first answer was cached";
            EXPECT_EQ(s.origin.Requests().size(), 2u) << c.name;
        }
        if (c.logText) {
            EXPECT_NE(s.server.EventLog().find(c.logText), std::string::npos) << c.name;
        }
    }
}

// An HTTP/1.0 client knows no interim answers: it gets the final one only.
TEST(FetchReception, InterimAnswerNotRelayedToHttp10)
{
    Server s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    s.origin.Push({.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .close = true});
    HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(),
                               HttpRequest{.target = "/ten", .version = "HTTP/1.0", .host = s.host}, 10000);
    ASSERT_TRUE(a.ok()) << a.error.substr(0, 200);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    EXPECT_TRUE(a.interim.empty());
    EXPECT_EQ(a.raw.find("100 Continue"), std::string::npos);
}

// A head that arrives one byte per send, and a HEAD whose answer announces
// a length it never sends: the HEAD is answered while the origin still
// holds its connection open, so the server waited for no body.
TEST(FetchReception, TricklingHeadAndHead)
{
    Server s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    OriginResponse slow;
    slow.raw = "HTTP/1.1 200 OK\r\nX-Slow: yes\r\nContent-Length: 5\r\n\r\nslow!";
    slow.trickle = 1;
    s.origin.Push(slow);
    OriginResponse head;
    head.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    head.holdOpen = true;
    s.origin.Push(head);
    HttpResponse g = s.Get("/trickle");
    EXPECT_TRUE(g.ok()) << g.error.substr(0, 200);
    EXPECT_EQ(g.body, "slow!");
    EXPECT_EQ(g.Header("X-Slow"), "yes");
    HttpResponse h = s.Get("/other", "HEAD");
    EXPECT_TRUE(h.ok()) << h.error.substr(0, 200);
    EXPECT_EQ(h.status, 200);
    // The origin counts its held connection once its answer is written,
    // which may be just after the client read it.
    EXPECT_TRUE(WaitFor([&] { return s.origin.Held() == 1u; }, 10000)) << "a HEAD answer has no body to wait for";
    s.origin.ReleaseHeld();
}
