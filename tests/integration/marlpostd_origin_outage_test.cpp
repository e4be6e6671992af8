// A dead origin under load: the cache leans on it no harder than its ping
// and retry settings say, answers every client at once, keeps its event
// log short, and uses the origin again once a ping finds it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "scenario.h"

namespace {
size_t Lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// How often the event log says the message: its lines, and the times a
// line of it was counted instead of written.
long Said(const std::string &log, const std::string &tag)
{
    long n = 0;
    size_t at = 0;
    while ((at = log.find(tag, at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t rep = line.find(" ... repeated ");
        n += rep == std::string::npos ? 1 : atol(line.c_str() + rep + 14);
        at = end == std::string::npos ? log.size() : end;
    }
    return n;
}
}  // namespace

TEST(OriginOutage, ADeadOriginIsPingedNotConnectedToForEveryRequest)
{
    constexpr int kPingSecs = 5;
    constexpr int kRequests = 300;
    auto serve = [](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    };
    ScriptedOrigin o;
    o.SetHandler(serve);
    ASSERT_TRUE(o.Start());
    const int port = o.Port();
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1",
                    .port = port,
                    .attrs = "NUMRETRY=\"1\" PINGURL=\"/ping-me\" PINGINTERVAL=\"" + std::to_string(kPingSecs) + "\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    auto get = [&](const std::string &target) {
        return HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = target, .host = host}, 20000);
    };
    ASSERT_EQ(get("/before").status, 200);

    // The origin is killed: its port refuses.  One request finds out, the
    // rest get the apology at once, without a connect of their own.
    o.Stop();
    const size_t logBefore = Lines(s.EventLog());
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0, apologies = 0;
    for (int i = 0; i < kRequests; ++i) {
        HttpResponse r = get("/down" + std::to_string(i));
        if (r.ok()) ++answered;
        if (r.status == 503) ++apologies;
    }
    EXPECT_EQ(answered, kRequests) << "every client gets an answer";
    EXPECT_GE(apologies, kRequests - 2);
    // A bounded number of lines (each of the few messages of a failing
    // request at most twenty times a window), not several per request.
    const size_t logLines = Lines(s.EventLog()) - logBefore;
    EXPECT_LE(logLines, 120u * (static_cast<size_t>(std::chrono::duration<double>(
                                    std::chrono::steady_clock::now() - t0).count() / 10) + 1))
        << s.EventLog().substr(0, 4000);

    // Back on its port: a ping finds it within an interval and the pages
    // flow again.
    ScriptedOrigin back;
    back.SetHandler(serve);
    ASSERT_TRUE(back.Start("127.0.0.1", port));
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.EventLog(), 11209, "(index 0)"); }, (kPingSecs + 5) * 1000));
    const double deadSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    HttpResponse r = get("/after");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "page /after");
    EXPECT_EQ(s.Stop(), 0);
    // The connects that requests made while it was dead, by the server's own
    // count (each failed connect is message 11203): the first failure and
    // one last-resort attempt per back-off window (NUMRETRY 1), not one per
    // request.  The window starts at half a second and doubles with each
    // failed try, up to the ping interval.
    long windows = 0;
    for (double at = 0, w = 0.5; at <= deadSecs; at += w, w = std::min(w * 2, static_cast<double>(kPingSecs))) ++windows;
    const long connects = Said(s.EventLog(), "VAZ-11203");
    EXPECT_GE(connects, 1);
    EXPECT_LE(connects, 1 + windows) << deadSecs << " s dead";
}

// An origin that is not listening yet when the first requests come (a
// start before the origin's): the refused connects are answered with 503
// at once, saying that the origin cannot be reached (not that the server
// is busy), and the event log names the origin, never a cluster member on
// a site of one server.  As soon as the origin listens, a request a short
// back-off window later finds it and puts it back into service for every
// request -- one refused connect is not an outage until the next ping a
// minute on.
TEST(OriginOutage, AnOriginThatListensLateIsBackWithTheNextRequestAfterAShortWindow)
{
    const int port = FreePort();
    ASSERT_GT(port, 0);
    auto serve = [](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "no-store");
    };
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = port, .attrs = "NUMRETRY=\"1\" PINGURL=\"/ping-me\" PINGINTERVAL=\"60\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
    auto get = [&](const std::string &target) {
        return HttpFetch(s.Addr(), s.ClientPort(), HttpRequest{.target = target, .host = host}, 20000);
    };
    // Nothing listens: the first request's connect is refused, the rest of
    // the window's requests are answered without a connect of their own.
    for (int i = 0; i < 5; ++i) {
        const HttpResponse r = get("/early" + std::to_string(i));
        EXPECT_EQ(r.status, 503) << i;
        EXPECT_NE(r.body.find("The origin server cannot be reached."), std::string::npos) << i << ": " << r.body;
    }
    EXPECT_TRUE(HasEvent(s.EventLog(), 14016, "(127.0.0.1:" + std::to_string(port) + ") is not available"))
        << s.EventLog();
    EXPECT_EQ(s.EventLog().find("cluster member"), std::string::npos) << s.EventLog();

    ScriptedOrigin o;
    o.SetHandler(serve);
    ASSERT_TRUE(o.Start("127.0.0.1", port));
    const auto listening = std::chrono::steady_clock::now();
    int apologies = 0;
    ASSERT_TRUE(WaitFor([&] {
        const HttpResponse r = get("/probe");
        if (r.status == 503) ++apologies;
        return r.status == 200;
    }, 30000)) << "no request reached the origin within half its ping interval";
    const double lateSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - listening).count();
    // Back in service: every request is fetched, not one probe a window.
    for (int i = 0; i < 20; ++i) {
        const HttpResponse r = get("/after" + std::to_string(i));
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, "page /after" + std::to_string(i));
    }
    printf("origin found %.3f s after it listened, %d answers 503 meanwhile\n", lateSecs, apologies);
    EXPECT_EQ(s.Stop(), 0);
}

// A pass-through answer that its origin cuts short: the client's
// connection ends as soon as the origin's does (it learns the body is
// short from the close before the announced length), nothing is kept,
// and the next request is fetched again.
TEST(OriginOutage, ABodyCutShortEndsTheClientConnectionWhenTheOriginCloses)
{
    const std::string half(5000, 'h');
    struct Row {
        const char *name;
        std::string raw;
    };
    const Row rows[] = {
        {"length", "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 10000\r\n\r\n" + half},
        {"chunked", "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        EncodeChunked(half).substr(0, 5000 + 6)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedOrigin o;
        std::atomic<bool> asked{false};
        o.SetHandler([&](const OriginRequest &) {
            asked = true;
            return OriginResponse{.raw = row.raw, .close = true};
        });
        ASSERT_TRUE(o.Start());
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = o.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        // A keep-alive time-out and a linger far beyond the client's wait:
        // a connection kept alive short of its body, or closed only by a
        // time-out, leaves the client's read waiting out its own limit.
        cfg.cacheXml = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"300\"/>"
                       "<TWEAKINFO><TWEAKPARAM NAME=\"CONNECTIONCLOSELINGERTIME\" VALUE=\"300000\"/></TWEAKINFO>";
        MarlpostServer s;
        ASSERT_TRUE(s.Start(cfg)) << s.startError;
        const int fd = ConnectTcp(s.Addr(), s.ClientPort(), 5000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "GET /cut HTTP/1.1\r\nHost: www.a.com:" + std::to_string(s.ClientPort()) + "\r\n\r\n", 5000));
        // When the origin's close arrives before the head has been passed
        // on, the server knows the answer is short before it answers and
        // sends a whole 502 instead, which may keep the connection: both
        // end the client's wait without a time-out.
        const auto whole502 = [](const std::string &g) {
            const size_t end = g.find("\r\n\r\n");
            if (g.rfind("HTTP/1.1 502", 0) != 0 || end == std::string::npos) return false;
            const size_t at = g.find("Content-Length: ");
            return at != std::string::npos && at < end &&
                   g.size() - end - 4 >= static_cast<size_t>(atol(g.c_str() + at + 16));
        };
        std::string got;
        int rc = 1;
        while (rc > 0 && !whole502(got)) rc = RecvSome(fd, &got, 60000);
        close(fd);
        EXPECT_TRUE(asked.load());
        if (whole502(got)) {
            EXPECT_EQ(s.Stop(), 0);
            continue;
        }
        EXPECT_EQ(rc, 0) << "the connection ends with the origin's, it is not left open";
        EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);
        EXPECT_LT(got.size() - got.find("\r\n\r\n") - 4, 10000u) << "short of the announced length";
        EXPECT_EQ(s.Stop(), 0);
    }
}
