// What a client connection holds in the real server: its block and its
// receive buffer share one segment of the connection's memory, so that
// kept-alive connections cost one segment each; and the buffer, sized to
// fit that segment, accepts exactly the heads the line limit allows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"

namespace {
// administrator:op-pass-7, a monitoring user of the statistics port.
const char kMonitor[] = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
const char kMonitorAuth[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";

// The current row of a usage type in the memory page: contexts, kilobytes
// allocated, kilobytes in use, segments (all -1 when the page or the row
// cannot be read).
struct UsageRow {
    long contexts = -1, allocatedKb = -1, inUseKb = -1, segments = -1;
};

UsageRow CurrentUsage(const MarlpostServer &server, const std::string &usage)
{
    HttpRequest r{.target = "/stats_mem", .host = "stats"};
    r.Header("Authorization", kMonitorAuth);
    const HttpResponse a = HttpFetch(server.Addr(), server.StatisticsPort(), r, 30000);
    UsageRow row;
    const std::string start = "<TD>" + usage + "</TD><TD>Cur</TD>";
    size_t at = a.ok() ? a.body.find(start) : std::string::npos;
    if (at == std::string::npos) return row;
    at += start.size();
    long cells[4];
    for (long &cell : cells) {
        at = a.body.find("<TD>", at);
        if (at == std::string::npos) return UsageRow{};
        at += 4;
        cell = std::atol(a.body.c_str() + at);
    }
    return UsageRow{cells[0], cells[1], cells[2], cells[3]};
}

// A server in front of an origin that answers every path with a small
// cacheable page.
struct ConnServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    std::string host;

    bool Start()
    {
        if (!origin.Start()) return false;
        origin.SetHandler([](const OriginRequest &q) {
            return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "max-age=600");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = kMonitor;
        if (!server.Start(cfg)) return false;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
};
}  // namespace

// Connections kept alive after a request each: every one holds a single
// segment, within the segment size, and the count goes back when they close.
TEST(ConnectionMemory, EachKeptAliveConnectionTakesOneSegment)
{
    ConnServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_GE(CurrentUsage(s.server, "Connection").contexts, 0) << "no Connection row in the memory page";

    const int kConns = 40;
    std::vector<std::unique_ptr<HttpClient>> conns;
    for (int i = 0; i < kConns; ++i) {
        conns.push_back(std::make_unique<HttpClient>());
        ASSERT_TRUE(conns.back()->Connect(s.server.Addr(), s.server.ClientPort())) << i;
        ASSERT_TRUE(conns.back()->Send(HttpRequest{.target = "/p" + std::to_string(i % 4), .host = s.host})) << i;
        const HttpResponse r = conns.back()->Read();
        ASSERT_TRUE(r.ok()) << i << " " << r.error;
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_EQ(r.body, "page /p" + std::to_string(i % 4)) << i;
    }
    // Each connection's fiber waits for its next request now; the memory
    // page's own connection counts as one more, and the page's figures
    // follow the memory manager's a statistics pass later.
    UsageRow held;
    ASSERT_TRUE(WaitFor([&] { return (held = CurrentUsage(s.server, "Connection")).contexts >= kConns; }, 60000))
        << held.contexts;
    EXPECT_EQ(held.segments, held.contexts) << "a connection's block and receive buffer in one segment";
    EXPECT_LE(held.allocatedKb, held.contexts * 16) << "one 16 KB segment each";

    // A second request on each kept connection changes nothing.
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(conns[i]->Send(HttpRequest{.target = "/p" + std::to_string(i % 4), .host = s.host})) << i;
        const HttpResponse r = conns[i]->Read();
        ASSERT_TRUE(r.ok()) << i << " " << r.error;
        EXPECT_EQ(r.status, 200) << i;
    }
    const UsageRow again = CurrentUsage(s.server, "Connection");
    EXPECT_EQ(again.segments, again.contexts);

    conns.clear();
    EXPECT_TRUE(WaitFor([&] { return CurrentUsage(s.server, "Connection").contexts < kConns / 4; }, 60000))
        << "closed connections give their memory back";
    EXPECT_EQ(s.server.Stop(), 0);
    EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
}

// Kept-alive connections that wait for their next request hold no request
// memory meanwhile (their own segment, with the receive buffer, stays),
// whichever road answered them, and the next request on each is answered
// as before.
TEST(ConnectionMemory, IdleKeptAliveConnectionsHoldNoRequestMemory)
{
    for (const char *road : {"1", "0"}) {
        SCOPED_TRACE(std::string("MARLPOST_HIT_ROAD=") + road);
        ConnServer s;
        const char *outer = getenv("MARLPOST_HIT_ROAD");
        const std::string kept = outer ? outer : "";
        setenv("MARLPOST_HIT_ROAD", road, 1);
        const bool started = s.Start();
        if (outer) setenv("MARLPOST_HIT_ROAD", kept.c_str(), 1);
        else unsetenv("MARLPOST_HIT_ROAD");
        ASSERT_TRUE(started) << s.server.startError;
        const int kConns = 40;
        std::vector<std::unique_ptr<HttpClient>> conns;
        auto ask = [&](int i) {
            EXPECT_TRUE(conns[i]->Send(HttpRequest{.target = "/p" + std::to_string(i % 4), .host = s.host})) << i;
            const HttpResponse r = conns[i]->Read();
            EXPECT_EQ(r.status, 200) << i << " " << r.error;
            EXPECT_EQ(r.body, "page /p" + std::to_string(i % 4)) << i;
        };
        for (int i = 0; i < kConns; ++i) {
            conns.push_back(std::make_unique<HttpClient>());
            ASSERT_TRUE(conns.back()->Connect(s.server.Addr(), s.server.ClientPort())) << i;
            ask(i);
        }
        // Every connection is counted in its own row; the memory page's
        // own request is the one request context in use (the page's
        // figures follow the memory manager's a statistics pass later).
        UsageRow conn, req;
        EXPECT_TRUE(WaitFor([&] {
            conn = CurrentUsage(s.server, "Connection");
            req = CurrentUsage(s.server, "Request");
            return conn.contexts >= kConns && req.contexts >= 0 && req.contexts <= 1;
        }, 60000)) << conn.contexts << " connections, " << req.contexts << " request contexts, " << req.segments
                   << " request segments";
        EXPECT_LE(req.segments, 2) << "no request segments held by the idle connections";
        for (int i = 0; i < kConns; ++i) ask(i);
        conns.clear();
        EXPECT_EQ(s.server.Stop(), 0);
        EXPECT_EQ(MemoryLeakReport(s.server.Stderr()), "");
    }
}

// The receive buffer is sized to the connection's segment, yet a header
// line of exactly MAXSINGLEHEADERSIZE bytes (its CR included) is accepted
// and one byte more refused, with the default limit and a raised one; a
// head far longer than the buffer passes line by line.
TEST(ConnectionMemory, TheLongestHeadAcceptedStaysTheSame)
{
    struct Limit {
        const char *security;   // children of SECURITY
        size_t line;            // MAXSINGLEHEADERSIZE
    } limits[] = {{"", 8152}, {"<HTTPREQUEST MAXSINGLEHEADERSIZE=\"12000\"/>", 12000}};
    for (const Limit &l : limits) {
        ScriptedOrigin origin;
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([](const OriginRequest &q) {
            return OriginResponse{.body = "page " + q.target}.Header("Cache-Control", "max-age=600");
        });
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = l.security;
        MarlpostServer server;
        ASSERT_TRUE(server.Start(cfg)) << server.startError;
        const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
        // "X-Long: " and the value, then CR: `length` bytes before the LF.
        auto field = [](size_t length) { return "X-Long: " + std::string(length - 9, 'v') + "\r\n"; };
        std::string longHead;
        for (int i = 0; i < 6; ++i) longHead += "X-F" + std::to_string(i) + ": " + std::string(l.line - 9, 'w') + "\r\n";
        struct Row {
            const char *what;
            std::string fields;
            int status;
        } rows[] = {
            {"a line at the limit", field(l.line), 200},
            {"a line one byte over", field(l.line + 1), 431},
            {"six lines at the limit", longHead, 200},
        };
        for (const Row &r : rows) {
            HttpClient c;
            ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort())) << r.what;
            ASSERT_TRUE(c.Send("GET /h HTTP/1.1\r\nHost: " + host + "\r\n" + r.fields + "\r\n")) << r.what;
            const HttpResponse a = c.Read();
            ASSERT_TRUE(a.ok()) << l.line << " " << r.what << " " << a.error;
            EXPECT_EQ(a.status, r.status) << l.line << " " << r.what;
            if (r.status == 200) EXPECT_EQ(a.body, "page /h") << l.line << " " << r.what;
            else EXPECT_NE(a.body.find("Single request header length exceeds configured maximum"), std::string::npos)
                << l.line << " " << r.what << "\n" << a.body;
        }
        EXPECT_EQ(server.Stop(), 0);
    }
}
