// Request framing and the head an origin gets, against the real server
// and an origin that records the bytes it receives and answers a request
// with a body as soon as its head is in (before it reads the body): what
// the cache cannot make into one unambiguous message is refused, and what
// it forwards is written by the cache itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlpostd_fe_support.h"
#include "scenario.h"

namespace {
struct FramingServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    bool Start()
    {
        origin.answerBeforeBody = true;
        if (!origin.Start()) return false;
        origin.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "page " + q.target}; });
        MarlpostConfig cfg;
        cfg.verbosity = "TRACE";
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        return server.Start(cfg);
    }
    // The origin's record of the request for the target, or null.
    bool Find(const std::string &target, OriginRequest *out) const
    {
        for (const OriginRequest &q : origin.Requests())
            if (q.target == target) {
                *out = q;
                return true;
            }
        return false;
    }
};

// Whether every line end in the text is CR LF.
bool OnlyCrLf(const std::string &t)
{
    for (size_t i = 0; i < t.size(); ++i)
        if ((t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) || (t[i] == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')))
            return false;
    return true;
}

std::string HeadOf(const std::string &raw) { return raw.substr(0, raw.find("\r\n\r\n") + 4); }
}  // namespace

// Each row: the client's bytes, the status it gets, whether its connection
// ends after the answer, and what the origin must and must not have seen
// of the target (the origin never sees a refused request; "-" marks a
// field that must be absent).
TEST(MarlpostdFraming, RequestsTheOriginReceives)
{
    FramingServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string hostPort = "www.a.com:" + std::to_string(s.server.ClientPort());
    const std::string kHost = "Host: " + hostPort + "\r\n";
    struct Row {
        const char *name;
        std::string request;
        int status;
        bool closes;
        std::string target;                     // as the origin must get it; "" none
        std::vector<std::string> headIn{};      // texts the origin's head holds
        std::vector<std::string> headOut{};     // texts it must not hold
        std::string body{};
    } rows[] = {
        {"TE and CL, empty chunked body",
         std::string("POST /f1 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n0\r\n\r\n",
         200, true, "/f1", {"\r\nContent-Length: 0\r\n"}, {"Content-Length: 40", "Transfer-Encoding"}},
        {"CL and TE, a chunk",
         std::string("POST /f2 HTTP/1.1\r\n") + kHost + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                         "3\r\nabc\r\n0\r\n\r\n",
         200, true, "/f2", {"\r\nContent-Length: 3\r\n"}, {"Content-Length: 100", "Transfer-Encoding"}, "abc"},
        {"chunked, its trailer dropped",
         std::string("POST /f3 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked\r\n\r\n"
                                                         "3\r\nabc\r\n0\r\nHost: evil.example\r\nX-Trailer: t\r\n\r\n",
         200, false, "/f3", {"\r\n" + kHost, "\r\nContent-Length: 3\r\n"}, {"evil", "X-Trailer"}, "abc"},
        {"last coding not chunked",
         std::string("POST /f4 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         400, true, ""},
        {"gzip alone", std::string("POST /f5 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: gzip\r\n\r\nabc", 400, true, ""},
        {"chunked twice",
         std::string("POST /f6 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400,
         true, ""},
        {"two TE lines",
         std::string("POST /f7 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n"
                                                         "0\r\n\r\n",
         400, true, ""},
        {"a coding before chunked",
         std::string("POST /f8 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, true,
         ""},
        {"chunk size not hexadecimal, never the last chunk",
         std::string("POST /f9 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n"
                                                         "GET /f9s HTTP/1.1\r\n" + kHost + "\r\n",
         400, true, ""},
        {"chunk size overflowing",
         std::string("POST /f10 HTTP/1.1\r\n") + kHost + "Transfer-Encoding: chunked\r\n\r\n"
                                                          "10000000000000000\r\nabc\r\n0\r\n\r\n",
         400, true, ""},
        {"bare LF line ends", "GET /h1 HTTP/1.1\nHost: " + hostPort + "\nX-A: 1\n\n", 200, false, "/h1", {"\r\nX-A: 1\r\n"}},
        {"obsolete folding becomes blanks",
         std::string("GET /h2 HTTP/1.1\r\n") + kHost + "X-F: a\r\n b\r\n\r\n", 200, false, "/h2",
         {"\r\nX-F: a   b\r\n"}, {"\r\n b"}},
        {"a control byte in a continuation line",
         std::string("GET /h3 HTTP/1.1\r\n") + kHost + "X-F: a\r\n \x01" "b\r\n\r\n", 400, true, ""},
        {"a bare CR", std::string("GET /h4 HTTP/1.1\r\n") + kHost + "X-F: a\rX-G: b\r\n\r\n", 400, true, ""},
        {"two Host lines", std::string("GET /h5 HTTP/1.1\r\n") + kHost + "Host: b.example\r\n\r\n", 400, true, ""},
        {"Host not the absolute target's", std::string("GET http://b.example/h6 HTTP/1.1\r\n") + kHost + "\r\n", 400,
         false, ""},
        {"Host the absolute target's", "GET http://WWW.A.COM:" + std::to_string(s.server.ClientPort()) + "/h7 HTTP/1.1\r\n" + kHost + "\r\n", 200,
         false, "/h7", {"GET /h7 HTTP/1."}},
        {"hop-by-hop fields stay behind",
         std::string("GET /h8 HTTP/1.1\r\n") + kHost +
             "Connection: keep-alive, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 300\r\nProxy-Connection: keep-alive\r\n"
             "Proxy-Authorization: Basic YTpi\r\nTE: trailers\r\nTrailer: X-T\r\nUpgrade: websocket\r\nX-Stay: 2\r\n\r\n",
         200, false, "/h8", {"\r\nX-Stay: 2\r\n", "\r\nConnection: Keep-Alive, Quenvar-Control\r\n"},
         {"X-Hop", "Keep-Alive: 300", "Proxy-Connection", "Proxy-Authorization", "\r\nTE:", "Trailer", "Upgrade",
          "keep-alive, X-Hop"}},
        {"HTTP/2.0", std::string("GET /v1 HTTP/2.0\r\n") + kHost + "\r\n", 505, true, ""},
        {"HTTP/0.9 named", std::string("GET /v2 HTTP/0.9\r\n") + kHost + "\r\n", 505, true, ""},
    };
    // The origin answers a request with a body before it has read the
    // body, and records the request only once it has: the answer can reach
    // the client first, so each row waits for its own record.
    size_t reached = 0;
    for (const Row &row : rows) {
        fe::Conn c(s.server.ClientPort());
        ASSERT_TRUE(c.Send(row.request)) << row.name;
        fe::Response r;
        ASSERT_TRUE(c.Read(&r)) << row.name;
        EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.body;
        if (row.closes) {
            EXPECT_EQ(r.Get("connection"), "Close") << row.name;
            EXPECT_TRUE(c.ClosedWithin(5000)) << row.name;
            EXPECT_TRUE(c.buf.empty()) << row.name << ": a second answer " << c.buf.substr(0, 80);
        }
        if (row.target.empty()) continue;
        OriginRequest q;
        ASSERT_TRUE(s.origin.WaitRequests(++reached)) << row.name;
        ASSERT_TRUE(s.Find(row.target, &q)) << row.name;
        const std::string head = HeadOf(q.raw);
        EXPECT_TRUE(OnlyCrLf(head)) << row.name << "\n" << head;
        for (const std::string &t : row.headIn) EXPECT_NE(head.find(t), std::string::npos) << row.name << ": " << t << "\n" << head;
        for (const std::string &t : row.headOut) EXPECT_EQ(head.find(t), std::string::npos) << row.name << ": " << t << "\n" << head;
        EXPECT_EQ(q.body, row.body) << row.name;
        EXPECT_EQ(q.raw.size(), head.size() + row.body.size()) << row.name << ": bytes beyond the body";
    }
    // Nothing refused reached the origin, nor anything that followed a
    // refusal on its connection.
    std::vector<std::string> seen;
    for (const OriginRequest &q : s.origin.Requests()) {
        EXPECT_FALSE(q.malformed) << q.raw;
        seen.push_back(q.target);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/f1", "/f2", "/f3", "/h1", "/h2", "/h7", "/h8"}));
    const std::string log = s.server.EventLog();
    for (const char *msg : {"11361", "11371", "12417", "11357", "12412"})
        EXPECT_NE(log.find(msg), std::string::npos) << msg << " not logged";
    EXPECT_EQ(s.server.Stop(), 0);
}

// One client's request whose Content-Length beside an empty chunked body
// would have left the pooled origin connection waiting for 40 bytes: the
// next client's request on it would have become that body, its cookie
// with it.  It reaches the origin as a request of its own.
TEST(MarlpostdFraming, NextClientsRequestIsNeverTheLastOnesBody)
{
    FramingServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string kHost = "Host: www.a.com:" + std::to_string(s.server.ClientPort()) + "\r\n";
    {
        fe::Conn a(s.server.ClientPort());
        ASSERT_TRUE(a.Send(std::string("POST /first HTTP/1.1\r\n") + kHost +
                           "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
        fe::Response r;
        ASSERT_TRUE(a.Read(&r));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "page /first");
    }
    fe::Conn b(s.server.ClientPort());
    ASSERT_TRUE(b.Send(std::string("GET /second HTTP/1.1\r\n") + kHost + "Cookie: victim=secret\r\n\r\n"));
    fe::Response r;
    ASSERT_TRUE(b.Read(&r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "page /second");
    ASSERT_TRUE(s.origin.WaitRequests(2));
    const std::vector<OriginRequest> got = s.origin.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, "/first");
    EXPECT_EQ(got[0].body, "");
    EXPECT_EQ(got[0].raw.find("victim"), std::string::npos) << got[0].raw;
    EXPECT_EQ(got[1].target, "/second");
    EXPECT_EQ(got[1].Header("Cookie"), "victim=secret");
    EXPECT_FALSE(got[1].malformed);
    // The two went over the one pooled connection, which is where the
    // second would have been read as the first one's body.
    EXPECT_EQ(got[1].connection, got[0].connection);
    EXPECT_EQ(got[1].onConnection, 1);
    EXPECT_EQ(s.server.Stop(), 0);
}
