// The client front end of the real cache server on loopback: the ping
// answer, refused requests, keep-alive and close, pipelining, request
// bodies, 100 Continue, HEAD, the access log and the other port types.
// No origin answers in these tests, so every request that passes
// reception gets the apology page of an unavailable origin (503).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "marlpostd_fe_support.h"

using fe::Conn;
using fe::Response;
using fe::Server;

namespace {
const char kPingBody[] = "<HTML><HEAD><TITLE>Ping OK</TITLE></HEAD><BODY>Ping request succeeded!</BODY></HTML>\r\n";
const char kBadRequest[] = "The request contains invalid syntax.";
const char kInvalidHost[] = "Invalid Host Specified";

// A server with small header limits, shared by the tests of this file.
class FrontEnd : public ::testing::Test {
protected:
    static Server *s;
    static void SetUpTestSuite()
    {
        s = new Server;
        fe::Config c;
        c.security = "<HTTPREQUEST MAXSINGLEHEADERSIZE=\"512\" MAXTOTALHEADERSIZE=\"1500\"/>";
        c.cacheExtra = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"7\" CLIENTRECV_TIMEOUT=\"3\" CLIENTSEND_TIMEOUT=\"5\"/>";
        // A head has 5 seconds from its first byte, each read 3.
        c.general = "<TWEAKINFO><TWEAKPARAM NAME=\"CLIENTHEADER_TIMEOUT\" VALUE=\"5\"/></TWEAKINFO>";
        ASSERT_TRUE(s->Start(c)) << ReadFile(s->tmp.File("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }
};
Server *FrontEnd::s = nullptr;

TEST_F(FrontEnd, PingIsAnsweredWithItsBodyAndNeverKeptAlive)
{
    for (const char *version : {"HTTP/1.1", "HTTP/1.0"}) {
        Conn c(s->client);
        ASSERT_TRUE(c.Send(std::string("GET /anything ") + version +
                           "\r\nHost: x\r\nConnection: Keep-Alive\r\nTavrin-Marlpost-Ping: 1\r\n\r\n"));
        Response r;
        ASSERT_TRUE(c.Read(&r)) << version;
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(r.body, kPingBody);
        EXPECT_EQ(r.Get("server"), "Tavrin-Marlpost-R4/4.2.1.6.0");
        EXPECT_EQ(r.Get("connection"), "Close");
        EXPECT_FALSE(r.Has("keep-alive"));
        EXPECT_TRUE(c.ClosedWithin(5000)) << version;
    }
}

TEST_F(FrontEnd, RefusedRequests)
{
    const std::string big(600, 'a');
    const std::string folded = "X-Long: " + std::string(300, 'b') + "\r\n " + std::string(300, 'c') + "\r\n";
    std::string many;
    for (int i = 0; i < 8; ++i) many += "X-H" + std::to_string(i) + ": " + std::string(200, 'd') + "\r\n";
    struct Row {
        std::string request;
        int status;
        const char *bodyPart;
    } rows[] = {
        {"GARBAGE\r\n\r\n", 400, kBadRequest},
        {"GET /\r\n\r\n", 400, kBadRequest},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400, kBadRequest},
        {"GET / HTTP/1.1\r\n\r\n", 400, kInvalidHost},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431,
         "Single request header length exceeds configured maximum"},
        // A folded header counts as one line.
        {"GET / HTTP/1.1\r\nHost: x\r\n" + folded + "\r\n", 431,
         "Single request header length exceeds configured maximum"},
        {"GET / HTTP/1.1\r\nHost: x\r\n" + many + "\r\n", 431, "Total request header length exceeds configured maximum"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\nab", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\n", 400, kBadRequest},
        // A last coding other than chunked leaves the body's end unknown
        // (RFC 9112 6.3); codings before chunked are framed but not done.
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501, "does not support the features"},
        // A chunk size that is not hexadecimal, or overflows, is never the
        // last chunk.
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff1\r\n", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", 400, kBadRequest},
        // A bare CR inside a chunk extension would end the line for another reader.
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;a\rb\r\nabc\r\n0\r\n\r\n", 400, kBadRequest},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20000000\r\n\r\n", 413, "Request Entity Too Large"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nfffffff\r\n", 413, "Request Entity Too Large"},
    };
    for (const Row &row : rows) {
        Conn c(s->client);
        ASSERT_TRUE(c.Send(row.request));
        Response r;
        ASSERT_TRUE(c.Read(&r)) << row.request.substr(0, 60);
        EXPECT_EQ(r.status, row.status) << row.request.substr(0, 60);
        EXPECT_NE(r.body.find(row.bodyPart), std::string::npos) << row.request.substr(0, 60) << "\n" << r.body;
    }
    // The same request without Host as HTTP/1.0 is accepted.
    Response ok = fe::Exchange(s->client, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ok.status, 503);
    // Leading empty lines are skipped.
    Response lead = fe::Exchange(s->client, "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n");
    EXPECT_EQ(lead.status, 200);
}

TEST_F(FrontEnd, KeepAliveAndCloseRules)
{
    struct Row {
        const char *version;
        const char *connection;   // null: no Connection header
        bool kept;
        const char *respConnection;   // "" none
        bool keepAliveHeader;
        const char *userAgent = nullptr;
    } rows[] = {
        {"HTTP/1.0", nullptr, false, "Close", false},
        {"HTTP/1.0", "Keep-Alive", true, "Keep-Alive", true},
        {"HTTP/1.1", nullptr, true, "", false},
        {"HTTP/1.1", "close", false, "Close", false},
        // A close anywhere in the list is final.
        {"HTTP/1.1", "close, Keep-Alive", false, "Close", false},
        {"HTTP/1.0", "close, Keep-Alive", false, "Close", false},
        {"HTTP/1.1", "Keep-Alive, close", false, "Close", false},
        // Split over two lines, the list reads the same.
        {"HTTP/1.1", "Keep-Alive\r\nConnection: close", false, "Close", false},
        {"HTTP/1.0", "Keep-Alive\r\nConnection: close", false, "Close", false},
        {"HTTP/1.0", "close\r\nConnection: Keep-Alive", false, "Close", false},
        {"HTTP/1.1", "close\r\nConnection: Keep-Alive", false, "Close", false},
        // Other tokens leave the version's default.
        {"HTTP/1.0", "TE, Keep-Alive", true, "Keep-Alive", true},
        // A Java client keeps its connection unless it says close.
        {"HTTP/1.0", nullptr, true, "Keep-Alive", true, "Mozilla/4.0 (compatible; Java/1.4)"},
        {"HTTP/1.0", "close", false, "Close", false, "Java/1.8.0_301"},
        {"HTTP/1.0", nullptr, false, "Close", false, "Mozilla/4.0 (compatible; MSIE 6.0; Java/1.4)"},
    };
    for (const Row &row : rows) {
        Conn c(s->client);
        std::string req = std::string("GET /k ") + row.version + "\r\nHost: x\r\n";
        if (row.connection) req += std::string("Connection: ") + row.connection + "\r\n";
        if (row.userAgent) req += std::string("User-Agent: ") + row.userAgent + "\r\n";
        ASSERT_TRUE(c.Send(req + "\r\n"));
        Response r;
        ASSERT_TRUE(c.Read(&r)) << row.version << " " << (row.connection ? row.connection : "-");
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.Get("connection"), row.respConnection) << row.version << " " << (row.connection ? row.connection : "-");
        EXPECT_EQ(r.Has("keep-alive"), row.keepAliveHeader);
        if (row.keepAliveHeader) {
            EXPECT_EQ(r.Get("keep-alive"), "timeout=7, max=999");
        }
        if (row.kept) {
            // The connection serves a second request.
            ASSERT_TRUE(c.Send(std::string("GET /k2 ") + row.version + "\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n"));
            Response r2;
            ASSERT_TRUE(c.Read(&r2));
            EXPECT_EQ(r2.status, 200);
        } else {
            EXPECT_TRUE(c.ClosedWithin(5000));
        }
    }
}

TEST_F(FrontEnd, PipelinedRequestsAreAnsweredInOrder)
{
    Conn c(s->client);
    // A body inside the header packet, then two more requests in the same
    // write: a HEAD and a ping.
    ASSERT_TRUE(c.Send("POST /p1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                       "HEAD /p2 HTTP/1.1\r\nHost: x\r\n\r\n"
                       "POST /p3 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n"
                       "abcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t\r\n\r\n"
                       "GET /p4 HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n"));
    Response r1, r2, r3, r4;
    ASSERT_TRUE(c.Read(&r1));
    EXPECT_EQ(r1.status, 503);
    EXPECT_NE(r1.body.find("Service Unavailable"), std::string::npos);
    ASSERT_TRUE(c.Read(&r2, true));
    EXPECT_EQ(r2.status, 503);
    // HEAD: no body, and the head a GET gets, with its Content-Length.
    EXPECT_EQ(r2.Get("content-length"), r1.Get("content-length"));
    EXPECT_NE(r2.Get("content-length"), "");
    ASSERT_TRUE(c.Read(&r3));
    EXPECT_EQ(r3.status, 503);
    ASSERT_TRUE(c.Read(&r4));
    EXPECT_EQ(r4.status, 200);
    EXPECT_EQ(r4.body, kPingBody);
    EXPECT_TRUE(c.ClosedWithin(5000));
    EXPECT_TRUE(c.buf.empty()) << c.buf;
}

TEST_F(FrontEnd, BodyWithBothLengthsIsReadByItsCodingAndTheConnectionCloses)
{
    Conn c(s->client);
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\n0\r\n\r\n"
                       "GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n"));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Get("connection"), "Close");
    EXPECT_TRUE(c.ClosedWithin(5000));
    EXPECT_TRUE(c.buf.empty()) << "the smuggled request was answered: " << c.buf;
}

// A request refused before its body was read, or inside its headers, ends
// its connection: what follows is never read as a request.
TEST_F(FrontEnd, RefusedRequestEndsItsConnection)
{
    for (const char *req : {"POST / HTTP/1.1\r\nContent-Length: 36\r\n\r\nGET /s HTTP/1.1\r\nHost: x\r\n\r\n",
                            "GET / HTTP/1.1\r\nHost: x\r\nBad line\r\n\r\nGET /s HTTP/1.1\r\nHost: x\r\n\r\n",
                            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /s HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        Conn c(s->client);
        ASSERT_TRUE(c.Send(req));
        Response r;
        ASSERT_TRUE(c.Read(&r)) << req;
        EXPECT_GE(r.status, 400) << req;
        EXPECT_EQ(r.Get("connection"), "Close") << req;
        EXPECT_TRUE(c.ClosedWithin(5000)) << req;
        EXPECT_TRUE(c.buf.empty()) << req << c.buf;
    }
}

TEST_F(FrontEnd, ContinueOnlyWhenAsked)
{
    {
        Conn c(s->client);
        ASSERT_TRUE(c.Send("POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
        std::string cont;
        ASSERT_TRUE(c.ReadExactly(25, &cont));
        EXPECT_EQ(cont, "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(c.Send("body"));
        Response r;
        ASSERT_TRUE(c.Read(&r));
        EXPECT_EQ(r.status, 503);
    }
    for (const char *req : {"GET /c HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n",
                            "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody",
                            "POST /c HTTP/1.0\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nbody"}) {
        Response r = fe::Exchange(s->client, req);
        EXPECT_EQ(r.status, 503) << req;
    }
}

TEST_F(FrontEnd, SlowHalfSentRequestsTimeOut)
{
    // Hundreds of clients that send half a request line and stop.
    std::vector<std::unique_ptr<Conn>> idle;
    const int kIdle = 200;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Conn>(s->client));
        ASSERT_GE(idle.back()->fd, 0);
        idle.back()->Send("GET /slow HTTP/1.1\r\nHo");
    }
    // The server still serves while they wait.
    Response ping = fe::Exchange(s->client, "GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n");
    EXPECT_EQ(ping.status, 200);
    // One that sends a byte now and then is held no longer than the
    // head's time from its first byte, though no read waits its time-out.
    Conn trickle(s->client);
    const auto first = std::chrono::steady_clock::now();
    trickle.Send("GET /t HTTP/1.1\r\n");
    bool closed = false;
    for (int i = 0; i < 240 && !closed; ++i) {
        trickle.Send("X");
        closed = trickle.ClosedWithin(250);
    }
    EXPECT_TRUE(closed) << "a trickling client kept its connection";
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    EXPECT_GE(held, 4.5) << "closed at the receive time-out of one read, not at the head's";
    // And it lets them all go, without an answer.
    int closedCount = 0;
    for (auto &c : idle) closedCount += c->ClosedWithin(15000) ? 1 : 0;
    EXPECT_EQ(closedCount, kIdle);
    for (auto &c : idle) EXPECT_TRUE(c->buf.empty());
}

TEST_F(FrontEnd, OtherPortTypesAndTheAccessLog)
{
    // Requests' lines only: the log's heading may still be on its way.
    const auto requestLines = [&] { return AccessLogRequestLines(s->AccessLog()); };
    const size_t before = requestLines();
    Response st = fe::Exchange(s->stats, "GET /config_reread HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(st.status, 401);
    Response st2 = fe::Exchange(s->stats, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(st2.status, 401);
    {
        // The invalidation port wants the invalidator's credentials first.
        Response inv = fe::Exchange(s->inval, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(inv.status, 401);
        EXPECT_EQ(inv.Get("www-authenticate"), "Basic Realm=\"Marlpost Invalidator\"");
    }
    EXPECT_EQ(requestLines(), before) << "statistics or invalidation requests were logged";
    Conn c(s->client);
    c.Send("GET /log1 HTTP/1.1\r\nHost: x\r\n\r\nGET /log2?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    Response a, b;
    ASSERT_TRUE(c.Read(&a));
    ASSERT_TRUE(c.Read(&b));
    EXPECT_TRUE(WaitFor([&] { return requestLines() == before + 2; }, 5000)) << s->AccessLog();
    const std::string log = s->AccessLog();
    // One line each, with method, URI and status.
    for (const char *uri : {"/log1", "/log2?q=1"}) {
        size_t at = log.find(std::string(" ") + uri + " ");
        if (at == std::string::npos) at = log.find(std::string("\t") + uri + "\t");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
        EXPECT_NE(line.find("GET"), std::string::npos) << line;
        EXPECT_NE(line.find("503"), std::string::npos) << line;
    }
}

TEST(FrontEndLimits, ConnectionsBeyondTheInternalBacklogWaitInTheListenQueue)
{
    // Five connections admitted, five more waiting in the internal
    // backlog; the rest wait in the kernel's listen queue, unanswered but
    // not closed, and are answered once the held ones give up their slots.
    Server s;
    fe::Config c;
    c.maxInbound = 5;
    c.clientListen = "INTERNALBACKLOG=\"5\"";
    c.cacheExtra = "<QUENVARNETINFO CLIENTRECV_TIMEOUT=\"2\"/>";
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    std::vector<std::unique_ptr<Conn>> held;
    for (int i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<Conn>(s.client));
        held.back()->Send("GET /held HTTP/1.1\r\nHo");
        // No pause needed for the order: each connect returns once the
        // kernel holds the connection, and the server accepts them in that
        // order, so the first five are the admitted ones.
    }
    std::vector<std::unique_ptr<Conn>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<Conn>(s.client));
        ASSERT_GE(waiting.back()->fd, 0);
        waiting.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n");
    }
    const std::string port = std::to_string(s.client);
    EXPECT_TRUE(WaitFor([&] { return s.EventLog().find("Port " + port + ": internal backlog full, accepting suspended") != std::string::npos; }, 5000))
        << s.EventLog();
    for (auto &w : waiting) EXPECT_TRUE(w->StillOpen()) << "closed while waiting for a slot: " << w->buf;
    // The admitted ones time out, the parked ones get their turn and time
    // out too, and the waiting ones are answered, every one of them.
    for (auto &h : held) EXPECT_TRUE(h->ClosedWithin(15000));
    for (size_t i = 0; i < waiting.size(); ++i) {
        Response r;
        ASSERT_TRUE(waiting[i]->Read(&r, false, 15000)) << i << ": no answer";
        EXPECT_EQ(r.status, 200) << i;
    }
    EXPECT_EQ(s.EventLog().find("connections were refused while the internal backlog"), std::string::npos) << s.EventLog();
}

TEST(FrontEndLimits, ACrowdOverTheConnectionLimitIsAnsweredWhole)
{
    // Many more clients at once than the server admits: each waits for a
    // slot and gets its answer; none is closed without one.
    Server s;
    fe::Config c;
    c.maxInbound = 8;
    c.clientListen = "INTERNALBACKLOG=\"5\"";
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    const int kCrowd = 100;
    std::vector<std::unique_ptr<Conn>> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<Conn>(s.client));
        ASSERT_GE(crowd.back()->fd, 0) << i;
        crowd.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n");
    }
    int answered = 0;
    for (int i = 0; i < kCrowd; ++i) {
        Response r;
        if (crowd[i]->Read(&r, false, 20000) && r.status == 200) ++answered;
        else ADD_FAILURE() << i << ": " << r.statusLine << " " << crowd[i]->buf;
        // A client that has its answer goes, as a browser does after a
        // close: the server's lingering close then frees the slot.
        crowd[i].reset();
    }
    EXPECT_EQ(answered, kCrowd);
}

// A server whose client port admits the given number of connections and
// parks five more; nothing times out on its own while a test runs.
bool StartAtLimit(Server &s, int slots)
{
    fe::Config c;
    c.maxInbound = slots;
    c.clientListen = "INTERNALBACKLOG=\"5\"";
    c.cacheExtra = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"120\" CLIENTRECV_TIMEOUT=\"120\"/>";
    return s.Start(c);
}

// A whole head whose body is still to come.
const char kBusyHead[] = "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
const char kPingRequest[] = "GET / HTTP/1.1\r\nHost: x\r\nTavrin-Marlpost-Ping: 1\r\n\r\n";

// A port at its limit makes room for a newcomer as a busy server does:
// the idle kept-alive connections go first, the longest idle first, then
// the heads still arriving, the longest arriving first; a connection whose
// head has arrived whole stays.  Nothing times out on its own here.
TEST(FrontEndLimits, RoomIsMadeFromIdleConnectionsThenSlowHeads)
{
    Server s;
    ASSERT_TRUE(StartAtLimit(s, 5)) << ReadFile(s.tmp.File("stderr.txt"));
    // Its head is whole, its body still to come.
    Conn busy(s.client);
    ASSERT_TRUE(busy.Send(kBusyHead));
    Conn slow(s.client);
    ASSERT_TRUE(slow.Send("GET /s HTTP/1.1\r\nHo"));
    // Answered and kept: the answers show that all five are admitted (the
    // server accepts in connection order).
    Conn idle1(s.client), idle2(s.client), idle3(s.client);
    for (Conn *k : {&idle1, &idle2, &idle3}) {
        ASSERT_TRUE(k->Send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n"));
        Response r;
        ASSERT_TRUE(k->Read(&r));
        ASSERT_EQ(r.status, 503);
        ASSERT_FALSE(r.Has("connection"));   // kept alive
    }
    struct Row {
        Conn *gone;   // closed to make room for this newcomer
        std::vector<Conn *> stay;
    } rows[] = {
        {&idle1, {&idle2, &idle3, &slow, &busy}},
        {&idle2, {&idle3, &slow, &busy}},
        {&idle3, {&slow, &busy}},
        {&slow, {&busy}},
    };
    // Each newcomer is told to go on with its body and then stays busy, so
    // that the port is full again for the next.
    std::vector<std::unique_ptr<Conn>> newcomers;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        newcomers.push_back(std::make_unique<Conn>(s.client));
        Conn &n = *newcomers.back();
        ASSERT_TRUE(n.Send("POST /n HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n"));
        while (n.buf.find("100 Continue\r\n\r\n") == std::string::npos)
            ASSERT_TRUE(n.ReadSome(30000)) << i << ": no answer " << n.buf;
        EXPECT_TRUE(rows[i].gone->ClosedWithin(30000)) << i;
        for (Conn *k : rows[i].stay) EXPECT_TRUE(k->StillOpen()) << i;
    }
    for (auto &n : newcomers) EXPECT_TRUE(n->StillOpen());
    // The busy one still gets its answer.
    ASSERT_TRUE(busy.Send("0123456789"));   // the body its head announced
    Response r;
    ASSERT_TRUE(busy.Read(&r));
    EXPECT_EQ(r.status, 503);
}

// With every slot busy, a newcomer waits and nothing is closed for it; once
// a busy connection has its answer and idles, it gives way.
TEST(FrontEndLimits, BusyConnectionsAreNeverClosedForRoom)
{
    Server s;
    ASSERT_TRUE(StartAtLimit(s, 5)) << ReadFile(s.tmp.File("stderr.txt"));
    Conn busy1(s.client), busy2(s.client), busy3(s.client), busy4(s.client), busy5(s.client);
    for (Conn *k : {&busy1, &busy2, &busy3, &busy4, &busy5}) ASSERT_TRUE(k->Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n"));
    // The first five are admitted: a sixth is answered only once they are.
    Conn newcomer(s.client);
    ASSERT_TRUE(newcomer.Send(kPingRequest));
    // Well past the grace a slow head gets, the busy ones are still there
    // and the newcomer still waits.
    EXPECT_FALSE(newcomer.ReadSome(5000)) << newcomer.buf;
    for (Conn *k : {&busy1, &busy2, &busy3, &busy4, &busy5}) EXPECT_TRUE(k->StillOpen());
    ASSERT_TRUE(busy1.Send("abc"));
    Response r;
    ASSERT_TRUE(busy1.Read(&r));
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.Has("connection"));   // kept alive, so now idle
    Response p;
    ASSERT_TRUE(newcomer.Read(&p, false, 30000)) << "no answer";
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(busy1.ClosedWithin(30000));
    for (Conn *k : {&busy2, &busy3, &busy4, &busy5}) EXPECT_TRUE(k->StillOpen());
}

// A flood that fills every slot does not lock normal clients out: each of
// them is answered, taking the place of a flooding connection, whether the
// flood sends nothing, sends its heads a byte at a time, or idles kept
// alive.
TEST(FrontEndLimits, NormalClientsAreAnsweredBesideAFlood)
{
    enum Kind { Silent, ByteAtATime, KeptAlive };
    const struct {
        Kind kind;
        const char *name;
    } rows[] = {{Silent, "silent"}, {ByteAtATime, "byte at a time"}, {KeptAlive, "kept alive"}};
    const int kSlots = 16, kNormal = 10;
    for (const auto &row : rows) {
        Server s;
        ASSERT_TRUE(StartAtLimit(s, kSlots)) << ReadFile(s.tmp.File("stderr.txt"));
        std::vector<std::unique_ptr<Conn>> flood;
        for (int i = 0; i < kSlots; ++i) {
            flood.push_back(std::make_unique<Conn>(s.client));
            Conn &f = *flood.back();
            ASSERT_GE(f.fd, 0) << row.name;
            if (row.kind == ByteAtATime) {
                ASSERT_TRUE(f.Send("G"));
            }
            if (row.kind == KeptAlive) {
                ASSERT_TRUE(f.Send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n"));
                Response r;
                ASSERT_TRUE(f.Read(&r)) << row.name << " " << i;
                ASSERT_FALSE(r.Has("connection")) << row.name;
            }
        }
        int answered = 0;
        for (int i = 0; i < kNormal; ++i) {
            // The flood keeps going meanwhile.
            if (row.kind == ByteAtATime)
                for (auto &f : flood) (void)f->Send("E");
            Conn n(s.client);
            ASSERT_TRUE(n.Send(kPingRequest));
            Response r;
            if (n.Read(&r, false, 30000) && r.status == 200) ++answered;
            else ADD_FAILURE() << row.name << " " << i << ": " << r.statusLine << " " << n.buf;
        }
        EXPECT_EQ(answered, kNormal) << row.name;
        // A flooding connection the server closed for room before its
        // request was whole was told so with the busy answer; a kept-alive
        // one had its answer and simply ends, and so does one that never
        // sent a byte (its client may open another and send its request
        // there).
        int closed = 0;
        for (auto &f : flood) {
            std::string in;
            char b[4096];
            ssize_t n;
            while ((n = ::recv(f->fd, b, sizeof b, MSG_DONTWAIT)) > 0) in.append(b, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                ++closed;
                if (row.kind != ByteAtATime) EXPECT_EQ(in, "") << row.name;
                else EXPECT_EQ(in.rfind("HTTP/1.1 503 ", 0), 0u) << row.name << ": " << in;
            }
        }
        // One flooding connection gave way per normal client, no more.
        EXPECT_GE(closed, 1) << row.name;
        EXPECT_LE(closed, kNormal) << row.name;
    }
}

TEST(FrontEndStop, SigtermTurnsKeepAliveIntoClose)
{
    Server s;
    ASSERT_TRUE(s.Start());
    Conn c(s.client);
    ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_FALSE(r.Has("connection"));   // kept alive
    kill(s.pid, SIGTERM);
    // The orderly shutdown has begun.
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.EventLog(), 9703); }, 10000));
    c.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r2;
    if (c.Read(&r2, false, 5000)) {
        EXPECT_EQ(r2.Get("connection"), "Close");
    }
    EXPECT_TRUE(c.ClosedWithin(10000));
    EXPECT_EQ(s.Stop(), 0) << ReadFile(s.tmp.File("stderr.txt"));
}
}  // namespace

namespace {
// With the transition event on, every transition writes a trace dump that
// shows the connection fiber in its numbered state: a client that sent
// half a request waits in state 4 ("Receive request headers") after
// passing 0, 2 and 3.
TEST(FrontEndDump, ConnectionFiberShowsItsNumberedStates)
{
    Server s;
    fe::Config c;
    const std::string dump = s.tmp.File("dump.xml");
    c.cacheExtra = "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"NO\" ASSERTION=\"NO\" FILENAME=\"" + dump +
                   "\"><EVENT ID=\"97\"/></TRACEDUMP></DIAGNOSTICS>";
    ASSERT_TRUE(s.Start(c)) << ReadFile(s.tmp.File("stderr.txt"));
    Conn half(s.client);
    ASSERT_TRUE(half.Send("GET /half HTTP/1.1\r\nHost: x\r\n"));
    // Dumps of other connections' transitions may come between: keep the
    // one of the transition to state 4.
    std::string text;
    ASSERT_TRUE(WaitFor([&] {
        // The state-4 dump whole: an earlier dump's end does not count.
        const std::string t = ReadFile(dump);
        const size_t four = t.rfind("Front end state transition to state 4\n");
        if (four == std::string::npos || t.find("</TraceDump>", four) == std::string::npos) return false;
        text = t;
        return true;
    }, 10000)) << ReadFile(dump).substr(0, 3000);
    // The dump file grows by one dump per transition.
    const size_t at = text.rfind("Front end state transition to state 4\n");
    const std::string reason = text.substr(at, text.find("</Reason>", at) - at);
    EXPECT_NE(reason.find("<afType value = \"5\"/>"), std::string::npos) << reason;
    EXPECT_NE(reason.find("<afName value = \"connection handle\"/>"), std::string::npos) << reason;
    EXPECT_NE(reason.find("<nState value = \"4\"/>"), std::string::npos) << reason;
    // The frame is known by the front end's state machine, and the
    // connection record under it is shown.
    EXPECT_NE(reason.find("<Name value = \"wxfeStateMachineFiber\"/>"), std::string::npos) << reason;
    EXPECT_NE(reason.find("<Params_Serv_HandleConn MemAddr"), std::string::npos) << reason;
    // The receive's own frame may take a step before state 4 goes on
    // (its bytes are looked at on the NetUser thread first).
    EXPECT_TRUE(reason.find("<Operation_History value=\"4, 3, 2, 0\"/>") != std::string::npos ||
                reason.find("<Operation_History value=\"4, 0, 3, 2, 0\"/>") != std::string::npos)
        << reason;
}
}  // namespace

namespace {
class FrontEndMore : public ::testing::Test {
protected:
    static Server *s;
    static void SetUpTestSuite()
    {
        s = new Server;
        fe::Config c;
        c.cacheExtra = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"6\" CLIENTRECV_TIMEOUT=\"2\" CLIENTSEND_TIMEOUT=\"5\"/>";
        ASSERT_TRUE(s->Start(c)) << ReadFile(s->tmp.File("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }
};
Server *FrontEndMore::s = nullptr;

// An idle kept-alive connection waits for the keep-alive time-out, not
// the (shorter) receive time-out, and is then closed.
TEST_F(FrontEndMore, IdleKeptConnectionEndsAfterTheKeepAliveTimeout)
{
    Conn c(s->client);
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    // A connection opened after the answer with half a request ends at the
    // receive time-out; the idle kept one must still be open then, and end
    // later by itself.
    Conn half(s->client);
    ASSERT_TRUE(half.Send("GET / HTTP/1.1\r\nHo"));
    ASSERT_TRUE(half.ClosedWithin(60000));
    EXPECT_TRUE(c.StillOpen()) << "closed at the receive time-out";
    ASSERT_TRUE(c.ClosedWithin(60000));
}

// Credentials and bodies of failed requests stay out of the event log.
TEST_F(FrontEndMore, SecretsStayOutOfTheEventLog)
{
    {
        Conn c(s->client);
        c.Send("POST /login HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2VjcmV0LXBhc3M=\r\nCookie: sid=cookie-secret\r\n"
               "Content-Length: 100\r\n\r\npassword=hunter2-secret");
        usleep(200000);
    }
    {
        // Ended inside the headers.
        Conn c(s->client);
        c.Send("GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic aGVhZGVyLXNlY3JldA==\r\nX-A: b");
        usleep(200000);
    }
    Conn c(s->client);
    c.Send("GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic bWFsZm9ybWVkLXNlY3JldA==\r\nbad header line\r\n\r\n");
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.status, 400);
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s->EventLog(), 11380); }, 5000));
    usleep(300000);
    const std::string log = s->EventLog();
    for (const char *secret : {"c2VjcmV0LXBhc3M=", "hunter2", "cookie-secret", "aGVhZGVyLXNlY3JldA==", "bWFsZm9ybWVkLXNlY3JldA=="})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

// A statistics port admits 64 connections at a time: a further client is
// served once one of them goes, and a slow head gives way to it at once
// (the operator is not kept out by heads that never end): exactly one of
// the 64 is closed for it.
TEST_F(FrontEndMore, StatisticsPortCapsItsConnections)
{
    std::vector<std::unique_ptr<Conn>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<Conn>(s->stats));
        ASSERT_GE(held.back()->fd, 0);
        held.back()->Send("GET /x HTTP/1.1\r\n");
    }
    Conn extra(s->stats);
    ASSERT_TRUE(extra.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    Response r;
    ASSERT_TRUE(extra.Read(&r, false, 10000));
    EXPECT_EQ(r.status, 401);
    size_t closed = 0;
    EXPECT_TRUE(WaitFor([&] {
        closed = 0;
        for (auto &c : held) closed += c->StillOpen() ? 0 : 1;
        return closed >= 1;
    }, 10000));
    EXPECT_EQ(closed, 1u) << "one slow head gave way, the others stay";
}
}  // namespace
