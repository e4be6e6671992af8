// marlposta's listening side and connections, against the real server on
// loopback: only the administration listener is opened, an idle
// connection is closed after CLIENTRECV_TIMEOUT without a byte, a thousand
// idle connections neither delay a request nor keep the server busy, and
// at MAXINBOUNDCONNECTIONS the oldest idle connection gives way to a new
// one.  A connection carries one request after
// another: pipelined requests are answered in order, HTTP/1.1 stays open
// for the next request and HTTP/1.0 without keep-alive is closed.  With
// VUPPERFLOG=TRUE the fibers' run times are counted in a shared-memory
// segment of the user's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "proc.h"
#include "scenario_net.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The value of the attribute in the configuration text replaced.
void SetAttribute(std::string *text, const std::string &name, const std::string &value)
{
    const size_t p = text->find(name + "=\"");
    ASSERT_NE(p, std::string::npos) << name;
    const size_t s = p + name.size() + 2;
    text->replace(s, text->find('"', s) - s, value);
}

// The network time-outs with the client receive time-out given, put in
// the configuration's CACHE element.
void SetClientRecvTimeout(std::string *text, const std::string &seconds, const std::string &keepAlive = "5")
{
    size_t p = text->find("<RESOURCELIMITS");
    ASSERT_NE(p, std::string::npos);
    p = text->find("/>", p) + 2;
    text->insert(p, "\n    <QUENVARNETINFO KEEPALIVE_TIMEOUT=\"" + keepAlive +
                        "\" CLIENTSEND_TIMEOUT=\"20\" CLIENTRECV_TIMEOUT=\"" + seconds +
                        "\" OSSEND_TIMEOUT=\"20\" OSRECV_TIMEOUT=\"20\" OS_CONNECT_TIMEOUT=\"10\" "
                        "PEER_CONNECT_TIMEOUT=\"10\"/>");
}

// The port of the listener of the type in the configuration text.
int ListenerPort(const std::string &text, const std::string &type)
{
    const size_t p = text.find("PORTTYPE=\"" + type + "\"");
    return p == std::string::npos ? 0 : atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
}

// marlposta alone (-N) in a product home of its own.
struct Admin {
    TempDir home, tmp;
    std::string cfg, text;
    int port = 0, pid = -1;
    ProcResult last;

    // edit changes the configuration text; a start whose free port was
    // taken meanwhile is tried again on new ports.
    bool Start(const std::function<void(std::string *)> &edit = nullptr)
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
        cfg = tmp.File("marlpost.xml");
        for (int attempt = 0;; ++attempt) {
            text = WithFreePorts(SampleConfigFor(home.path));
            if (edit) edit(&text);
            port = ListenerPort(text, "ADMINISTRATION");
            WriteFile(cfg, text);
            last = RunProcess({kAdmin, "-T", "-N", "-C", cfg}, Vars(), 60000);
            const size_t k = last.out.find("running as process ");
            if (last.status == 0 && k != std::string::npos) {
                pid = atoi(last.out.c_str() + k + 19);
                return pid > 0;
            }
            if (attempt >= 2 || EventLog().find("Address already in use") == std::string::npos) return false;
            unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
        }
    }
    std::vector<std::string> env;   // more environment for the server
    std::vector<std::string> Vars() const
    {
        std::vector<std::string> v = {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path};
        v.insert(v.end(), env.begin(), env.end());
        return v;
    }
    // The administration server's own event log.
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
    ~Admin()
    {
        if (pid > 0) StopProcess(pid, 30000);
    }
};

// One request on a new connection; the whole answer ("" when the server
// closed without one).
std::string Request(int port, const std::string &request = "GET / HTTP/1.0\r\n\r\n")
{
    const int fd = ConnectTcp("127.0.0.1", port, 20000);
    if (fd < 0) return "";
    std::string answer;
    if (SendAll(fd, request, 20000))
        while (RecvSome(fd, &answer, 60000) > 0) {
        }
    close(fd);
    return answer;
}

// The process's user and system CPU time in clock ticks.
long CpuTicks(int pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return -1;
    // Fields after the command: state is field 3; utime 14, stime 15.
    std::vector<std::string> f;
    size_t s = p + 2;
    while (s < stat.size()) {
        const size_t e = stat.find(' ', s);
        f.push_back(stat.substr(s, e == std::string::npos ? std::string::npos : e - s));
        if (e == std::string::npos) break;
        s = e + 1;
    }
    return f.size() > 12 ? atol(f[11].c_str()) + atol(f[12].c_str()) : -1;
}

TEST(MarlpostaConn, OnlyTheAdministrationListenerIsOpened)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.out << a.last.err << a.EventLog();
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    // What the server itself listens on, by its own descriptors: another
    // test may have taken one of the other ports meanwhile.
    for (const char *type : {"NORM", "STATISTICS", "INVALIDATION"}) ASSERT_GT(ListenerPort(a.text, type), 0) << type;
    ASSERT_GT(a.pid, 0);
    EXPECT_EQ(ListeningPortsOf(a.pid), std::vector<int>{a.port});
}

TEST(MarlpostaConn, AnUnresolvableListenerAddressFailsTheStart)
{
    Admin a;
    EXPECT_FALSE(a.Start([](std::string *t) {
        const size_t p = t->find("PORTTYPE=\"ADMINISTRATION\"");
        const size_t s = t->rfind("IPADDR=\"", p) + 8;
        t->replace(s, t->find('"', s) - s, "no-such-host.invalid");
    }));
    // The configuration's reader finds the address first and says so.
    const std::string log = a.EventLog() + a.last.out + a.last.err;
    EXPECT_NE(log.find("no-such-host.invalid"), std::string::npos) << log;
    EXPECT_EQ(SocketsOnPort(a.port).find("LISTEN"), std::string::npos);
}

TEST(MarlpostaConn, AnIdleConnectionIsClosedAfterTheReceiveTimeOut)
{
    Admin a;
    ASSERT_TRUE(a.Start([](std::string *t) { SetClientRecvTimeout(t, "2"); })) << a.last.err << a.EventLog();
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    const auto t0 = Clock::now();
    std::string got;
    int r;
    while ((r = RecvSome(fd, &got, 60000)) > 0) {
    }
    const double took = SecondsSince(t0);
    close(fd);
    EXPECT_EQ(r, 0) << "the server did not close the connection";
    EXPECT_EQ(got, "");
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 50.0);
    EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog(), 11366); }, 15000)) << a.EventLog();
    // A request started in time is still answered.
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
}

TEST(MarlpostaConn, AThousandIdleConnectionsCostNothingAndDelayNothing)
{
    // The server inherits the descriptor limit: room for the connections.
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const rlim_t want = 4096;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) GTEST_SKIP() << "descriptor limit " << rl.rlim_max;
    const rlim_t before = rl.rlim_cur;
    rl.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    Admin a;
    const bool started = a.Start([](std::string *t) {
        SetClientRecvTimeout(t, "300");
        SetAttribute(t, "MAXINBOUNDCONNECTIONS", "2000");
    });
    rl.rlim_cur = before < want ? want : before;
    ASSERT_TRUE(started) << a.last.err << a.EventLog();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Every connection has been taken once a request made after them all
    // is answered.
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    const long cpu0 = CpuTicks(a.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long cpu1 = CpuTicks(a.pid);
    const double window = SecondsSince(t0);
    ASSERT_GE(cpu0, 0);
    // A spinning poll loop would take the whole window.
    const double cpuSeconds = static_cast<double>(cpu1 - cpu0) / static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LT(cpuSeconds, window * 0.2) << cpuSeconds << " s of CPU in " << window << " s";
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    for (int fd : idle) close(fd);
}

// At the limit a new connection takes the place of the connection whose
// head has been awaited longest: the idle ones give way in the order they
// came, each new request is answered, and the listener keeps accepting.
TEST(MarlpostaConn, AtTheConnectionLimitTheOldestIdleConnectionGivesWay)
{
    Admin a;
    ASSERT_TRUE(a.Start([](std::string *t) { SetAttribute(t, "MAXINBOUNDCONNECTIONS", "3"); })) << a.last.err << a.EventLog();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Two more idle connections, then a request: each new connection
    // takes the place of the oldest one.
    for (int i = 0; i < 2; ++i) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    for (size_t i = 0; i < 3; ++i) {
        std::string got;
        EXPECT_EQ(RecvSome(idle[i], &got, 60000), 0) << i << ": closed without a byte";
        EXPECT_EQ(got, "");
    }
    // The two younger ones are still open.
    for (size_t i = 3; i < 5; ++i) {
        struct pollfd p = {idle[i], POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << i;
    }
    for (int fd : idle) close(fd);
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
}

// Reads one whole answer (head and a Content-Length body) from the
// connection into *answer; bytes behind it stay in *rest.  False when the
// connection ended or stalled first.
bool ReadAnswer(int fd, std::string *rest, std::string *answer)
{
    for (;;) {
        const size_t end = rest->find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string head = rest->substr(0, end + 4);
            size_t length = 0;
            const size_t cl = head.find("\r\nContent-Length: ");
            if (cl != std::string::npos) length = strtoul(head.c_str() + cl + 18, nullptr, 10);
            if (rest->size() >= head.size() + length) {
                *answer = rest->substr(0, head.size() + length);
                rest->erase(0, answer->size());
                return true;
            }
        }
        if (RecvSome(fd, rest, 60000) <= 0) return false;
    }
}

// Reads until the server closes the connection: true when it closed (not
// merely stalled for a minute).
bool ReadToClose(int fd, std::string *into)
{
    int r;
    while ((r = RecvSome(fd, into, 60000)) > 0) {
    }
    return r == 0;
}

std::string StatusLine(const std::string &answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(MarlpostaConn, TwoRequestsInOneSegmentGetTwoAnswersInOrder)
{
    Admin a;
    // The document root is the home's "docs" folder.
    ASSERT_EQ(mkdir((a.home.path + "/docs").c_str(), 0755), 0);
    WriteFile(a.home.path + "/docs/first.html", "the first document\n");
    ASSERT_TRUE(a.Start([](std::string *t) { SetClientRecvTimeout(t, "20", "30"); })) << a.last.err << a.EventLog();
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    // Both requests in one write: the second is parsed from the bytes
    // buffered with the first.
    ASSERT_TRUE(SendAll(fd,
                        "GET /first.html HTTP/1.1\r\nHost: localhost\r\n\r\n"
                        "GET /no-such-document.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                        20000));
    std::string rest, one, two;
    ASSERT_TRUE(ReadAnswer(fd, &rest, &one)) << rest;
    ASSERT_TRUE(ReadAnswer(fd, &rest, &two)) << one << rest;
    EXPECT_TRUE(ReadToClose(fd, &rest));
    close(fd);
    EXPECT_EQ(StatusLine(one), "HTTP/1.1 200 OK") << one;
    EXPECT_NE(one.find("\r\n\r\nthe first document\n"), std::string::npos) << one;
    EXPECT_EQ(StatusLine(two), "HTTP/1.1 404 Not Found") << two;
    EXPECT_EQ(rest, "");
}

TEST(MarlpostaConn, AnHTTP11ConnectionStaysOpenForTheNextRequest)
{
    Admin a;
    ASSERT_TRUE(a.Start([](std::string *t) { SetClientRecvTimeout(t, "20", "30"); })) << a.last.err << a.EventLog();
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    std::string rest;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendAll(fd, "GET /no-such-document.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 20000)) << i;
        std::string answer;
        ASSERT_TRUE(ReadAnswer(fd, &rest, &answer)) << i << ": " << rest;
        EXPECT_NE(answer.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nKeep-Alive: timeout=30, max=999\r\n"), std::string::npos) << answer;
    }
    // The client's close ends the connection's wait at once.
    ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 20000));
    std::string last;
    ASSERT_TRUE(ReadAnswer(fd, &rest, &last)) << rest;
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
    EXPECT_TRUE(ReadToClose(fd, &rest));
    EXPECT_EQ(rest, "");
    close(fd);
}

TEST(MarlpostaConn, HTTP10WithoutKeepAliveIsClosedAfterTheAnswer)
{
    Admin a;
    // A connection wrongly kept open would wait far longer than a read of
    // the test waits.
    ASSERT_TRUE(a.Start([](std::string *t) { SetClientRecvTimeout(t, "20", "300"); })) << a.last.err << a.EventLog();
    struct Case {
        const char *request;
        bool keptOpen;
    } cases[] = {
        {"GET /no-such-document.html HTTP/1.0\r\n\r\n", false},
        {"GET /no-such-document.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /no-such-document.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", false},
        // A refused request closes whatever the client asked.
        {"GET /no-such-document.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
    };
    for (const Case &c : cases) {
        const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.request, 20000));
        std::string rest, answer;
        ASSERT_TRUE(ReadAnswer(fd, &rest, &answer)) << c.request << rest;
        if (c.keptOpen) {
            EXPECT_NE(answer.find("\r\nKeep-Alive: timeout=300, max=999\r\n"), std::string::npos) << answer;
            // Still open: a second request is answered.
            ASSERT_TRUE(SendAll(fd, c.request, 20000));
            ASSERT_TRUE(ReadAnswer(fd, &rest, &answer)) << c.request << rest;
        } else {
            EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << c.request << answer;
            EXPECT_TRUE(ReadToClose(fd, &rest)) << c.request;
            EXPECT_EQ(rest, "") << c.request;
        }
        close(fd);
    }
}

// The request of the row on a connection of its own: the answer until
// the server closed (a request that keeps the connection open says
// "Connection: close").
std::string Exchange(int port, const std::string &request)
{
    const int fd = ConnectTcp("127.0.0.1", port, 20000);
    if (fd < 0) return "";
    std::string got;
    if (SendAll(fd, request, 20000)) (void)ReadToClose(fd, &got);
    close(fd);
    return got;
}

std::string BodyOf(const std::string &answer)
{
    const size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

TEST(MarlpostaRequest, RoutingAndTheChecksOfTheHead)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    const std::string about = "<title>About Marlpost Administration Server</title>";
    const struct Row {
        std::string request;
        std::string status;
        std::string inBody;   // "" for no body at all
        int         event;    // 0: none promised
    } rows[] = {
        {"GET /about.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", about, 0},
        // A prefix of the path, compared byte by byte.
        {"GET /about.htmlx HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", about, 0},
        {"GET /about.html?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", about, 0},
        {"GET /About.html HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found", "The requested URL was not found.", 0},
        // Empty lines before the request line are passed over.
        {"\r\n\r\nGET /about.html HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", about, 0},
        {"GET /about.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Invalid Host Specified", 11359},
        // Headers only for HEAD, also for a page built in the server.
        {"HEAD /about.html HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "", 0},
    };
    for (const Row &r : rows) {
        const size_t seen = a.EventLog().size();
        const std::string got = Exchange(a.port, r.request);
        EXPECT_EQ(StatusLine(got), r.status) << r.request;
        if (r.inBody.empty()) {
            EXPECT_EQ(BodyOf(got), "") << r.request;
            EXPECT_NE(got.find("\r\nContent-Length: "), std::string::npos) << got;
        } else {
            EXPECT_NE(BodyOf(got).find(r.inBody), std::string::npos) << r.request << got;
        }
        if (r.event) {
            EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog().substr(seen), r.event); }, 15000))
                << r.event << "\n" << a.EventLog().substr(seen);
        }
    }
}

// The refusals of the connection are internal responses: status line,
// Date, the Server token, text/html and the length of the page, the page
// itself, and the connection closed after it (where the refused request
// ends is not known, or the client would send what is not kept).
TEST(MarlpostaRequest, RefusalsAreDraftedAnswersWithTheirHeads)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    const std::string badRequest =
        "<HTML><HEAD><TITLE>Bad Request</TITLE></HEAD><BODY>The request contains invalid syntax.</BODY></HTML>\r\n";
    const std::string notImplemented =
        "<HTML><HEAD><TITLE>Not Implemented</TITLE></HEAD><BODY>The server does not support the features<BR>necessary "
        "to satisfy the request.</BODY></HTML>\r\n";
    const struct Row {
        std::string request;
        std::string status;
        std::string body;
        int         event;   // 0: none promised
    } rows[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\nBad header line\r\n\r\n", "HTTP/1.1 400 Bad Request", badRequest, 0},
        {"GET /about.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "<HTML><HEAD><TITLE>Invalid Host Specified</TITLE></HEAD>\r\n<BODY>The request did not specify a valid "
         "virtual host.</BODY></HTML>\r\n",
         11359},
        // The document tree takes GET, HEAD and POST only.
        {"PUT /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
         "HTTP/1.1 501 Not Implemented",
         notImplemented, 11369},
        {"DELETE /doc.html HTTP/1.0\r\n\r\n", "HTTP/1.1 501 Not Implemented", notImplemented, 11369},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented",
         notImplemented, 11361},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         "HTTP/1.1 501 Not Implemented", notImplemented, 11361},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request",
         badRequest, 11371},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY", "HTTP/1.1 400 Bad Request",
         badRequest, 11362},
        // A length that is no length, or two of them, leaves the request
        // without a frame: the head is refused before any body is read.
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request", badRequest, 0},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: -4\r\n\r\n", "HTTP/1.1 400 Bad Request", badRequest, 0},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request", badRequest, 0},
        // Two hosts: which one is meant cannot be known.
        {"GET /about.html HTTP/1.1\r\nHost: h\r\nHost: g\r\n\r\n", "HTTP/1.1 400 Bad Request", badRequest, 0},
        {"POST /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: 16777217\r\n\r\n", "HTTP/1.1 413 Content Too Large",
         "<HTML><HEAD><TITLE>Content Too Large</TITLE></HEAD><BODY>The request body is larger than this server "
         "accepts.</BODY></HTML>\r\n",
         0},
    };
    for (const Row &r : rows) {
        const size_t seen = a.EventLog().size();
        const std::string got = Exchange(a.port, r.request);
        EXPECT_EQ(StatusLine(got), r.status) << r.request << got;
        EXPECT_EQ(BodyOf(got), r.body) << r.request;
        const std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nServer: Tavrin-Marlpost-R4/"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
        if (r.event) {
            EXPECT_TRUE(WaitFor([&] { return HasEvent(a.EventLog().substr(seen), r.event); }, 15000))
                << r.event << "\n" << a.EventLog().substr(seen);
        }
    }
}

// The request's inter-cache header is answered in the head of an answer
// drafted in the server; without one, the answer has none.
TEST(MarlpostaRequest, TheInterCacheHeaderIsAnsweredWithTheResponse)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    const struct {
        const char *sent;     // "" for no header
        const char *answer;   // "" for none
    } rows[] = {
        {"H_Res_Ask_Reg", "H_Req_Reg"}, {"H_Res_Reg", "H_Req"}, {"C_Req_Esi", "C_Req_Esi"}, {"", ""},
        // An error answer names its kind twice, as the members read it.
        {"C_Req_Error", "C_Req_Error, C_Req_Error"},
        // A member's content request needs the cluster tables this server
        // does not keep: it is served as one without the header.
        {"C_Req", ""},
    };
    for (const auto &r : rows) {
        std::string request = "PUT /doc.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
        if (*r.sent) request += std::string("Quenvar-Control: ") + r.sent + "\r\n";
        const std::string got = Exchange(a.port, request + "\r\n");
        EXPECT_EQ(StatusLine(got), "HTTP/1.1 501 Not Implemented") << r.sent;
        const std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
        if (*r.answer) {
            EXPECT_NE(head.find(std::string("\r\nQuenvar-Control: ") + r.answer + "\r\n"), std::string::npos) << head;
        } else {
            EXPECT_EQ(head.find("Quenvar-Control"), std::string::npos) << head;
        }
    }
}

// Without a QUENVARNETINFO element the keep-alive time-out is the
// setting's default of 5 seconds: an HTTP/1.1 connection is kept, and
// says for how long.
TEST(MarlpostaConn, WithoutNetworkSettingsAConnectionIsKeptFiveSeconds)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    ASSERT_EQ(a.text.find("<QUENVARNETINFO"), std::string::npos);
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    std::string rest;
    // A document and a refusal drafted in the server alike.
    for (const char *path : {"/about.html", "/no-such-document.html"}) {
        ASSERT_TRUE(SendAll(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 20000)) << path;
        std::string answer;
        ASSERT_TRUE(ReadAnswer(fd, &rest, &answer)) << path << ": " << rest;
        EXPECT_NE(answer.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nKeep-Alive: timeout=5, max=999\r\n"), std::string::npos) << answer;
    }
    // Left idle, the connection ends after the time-out, not before.
    const auto t = Clock::now();
    EXPECT_TRUE(ReadToClose(fd, &rest));
    EXPECT_GE(SecondsSince(t), 4.5);
    EXPECT_EQ(rest, "");
    close(fd);
}

// Every body the connection reads, keeps, refuses or loses half-way is
// given back: after a clean stop the memory manager's own accounting
// finds no context left open.
TEST(MarlpostaRequest, BodiesLeaveNothingBehind)
{
    TempDir home, tmp;
    mkdir((home.path + "/marlpost").c_str(), 0755);
    mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
    mkdir((home.path + "/docs").c_str(), 0755);
    WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    WriteFile(home.path + "/docs/doc.html", "the document\n");
    const std::string cfg = tmp.File("marlpost.xml"), err = tmp.File("stderr.txt");
    pid_t pid = -1;
    int port = 0, status = -1;
    const auto ended = [&] {
        int st = 0;
        if (pid <= 0 || waitpid(pid, &st, WNOHANG) != pid) return pid <= 0;
        status = st;
        pid = -1;
        return true;
    };
    for (int attempt = 0; attempt < 3 && pid < 0; ++attempt) {
        const std::string text = WithFreePorts(SampleConfigFor(home.path));
        port = ListenerPort(text, "ADMINISTRATION");
        WriteFile(cfg, text);
        pid = fork();
        if (pid == 0) {
            const std::string h = "TAVRIN_HOME=" + home.path, t = "TMPDIR=" + tmp.path;
            char *ev[] = {const_cast<char *>(h.c_str()), const_cast<char *>(t.c_str()),
                          const_cast<char *>(kMemoryLeakCheck), nullptr};
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            char *argv[] = {const_cast<char *>(kAdmin.c_str()), const_cast<char *>("-T"), const_cast<char *>("-F"),
                            const_cast<char *>("-N"), const_cast<char *>("-C"), const_cast<char *>(cfg.c_str()),
                            nullptr};
            execve(argv[0], argv, ev);
            _exit(127);
        }
        // Answering once every thread runs; a start that lost its port
        // to another process is tried again on new ones.
        const bool up = WaitFor([&] { return ended() || StatusLine(Request(port)).rfind("HTTP/1.1 ", 0) == 0; }, 60000);
        if (up && pid > 0) break;
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitFor(ended, 60000);
        }
        const std::string log = ReadFile(home.path + "/marlpost/logs/admin_event_log");
        ASSERT_NE(log.find("Address already in use"), std::string::npos) << ReadFile(err) << log;
        unlink((home.path + "/marlpost/logs/admin_event_log").c_str());
    }
    ASSERT_GT(pid, 0);
    const std::string big(200000, 'b');
    std::string chunked;
    for (size_t at = 0; at < big.size(); at += 7000) {
        const size_t n = std::min<size_t>(7000, big.size() - at);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", n);
        chunked += size + big.substr(at, n) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string post = "POST /doc.html HTTP/1.1\r\nHost: h\r\n";
    const struct {
        const char *what;
        std::string request;
        int         answers;   // answers before the close
    } rows[] = {
        {"counted", post + "Content-Length: 200000\r\nConnection: close\r\n\r\n" + big, 1},
        {"chunked", post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked, 1},
        {"pipelined", post + "Content-Length: 5\r\n\r\nhello" + "GET /doc.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 2},
        {"over the cap", post + "Content-Length: 20971520\r\n\r\n", 1},
        {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n", 1},
        {"bad chunk", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXY", 1},
        // The client goes away in the middle of its body.
        {"cut counted", post + "Content-Length: 200000\r\n\r\n" + big.substr(0, 90000), 0},
        {"cut chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked.substr(0, 90000), 0},
    };
    for (const auto &r : rows) {
        const int fd = ConnectTcp("127.0.0.1", port, 20000);
        ASSERT_GE(fd, 0) << r.what;
        ASSERT_TRUE(SendAll(fd, r.request, 20000)) << r.what;
        if (r.answers == 0) shutdown(fd, SHUT_WR);
        std::string got;
        EXPECT_TRUE(ReadToClose(fd, &got)) << r.what;
        close(fd);
        size_t n = 0;
        for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
        EXPECT_EQ(n, static_cast<size_t>(r.answers)) << r.what << "\n" << got.substr(0, 300);
    }
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitFor(ended, 600000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(err);
    EXPECT_EQ(MemoryLeakReport(ReadFile(err)), "");
}

TEST(MarlpostaRequest, ExpectContinueGetsTheInterimAnswerOnlyFromHTTP11)
{
    Admin a;
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    const int fd = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd,
                        "PUT /doc.html HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"
                        "Connection: close\r\n\r\n",
                        20000));
    // Nothing but the interim answer comes before the body is sent.
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos && RecvSome(fd, &got, 60000) > 0) {
    }
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(SendAll(fd, "hello", 20000));
    std::string rest;
    EXPECT_TRUE(ReadToClose(fd, &rest));
    close(fd);
    EXPECT_EQ(StatusLine(rest), "HTTP/1.1 501 Not Implemented") << rest;
    // An HTTP/1.0 client gets no interim answer.
    const std::string old = Exchange(a.port, "POST /doc.html HTTP/1.0\r\nContent-Length: 5\r\n"
                                             "Expect: 100-continue\r\n\r\nhello");
    EXPECT_EQ(old.find("100 Continue"), std::string::npos) << old;
    EXPECT_EQ(old.substr(0, 9), "HTTP/1.1 ") << old;
}

// A lone request is served, and so is one beside an idle connection: only
// authenticated requests under way count toward the overload answer
// (MarlpostaFlood in marlposta_admin_test.cpp has the 503 itself).
TEST(MarlpostaRequest, IdleConnectionsDoNotMakeARequestBusy)
{
    Admin a;
    ASSERT_TRUE(a.Start([](std::string *t) { SetAttribute(t, "MAXINBOUNDCONNECTIONS", "6"); })) << a.last.err;
    EXPECT_EQ(StatusLine(Exchange(a.port, "GET /about.html HTTP/1.0\r\n\r\n")), "HTTP/1.1 200 OK");
    // A second connection, open and idle; the request below is answered
    // once the server has taken both.
    const int idle = ConnectTcp("127.0.0.1", a.port, 20000);
    ASSERT_GE(idle, 0);
    const std::string answer = Exchange(a.port, "GET /about.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_FALSE(HasEvent(a.EventLog(), 11337)) << a.EventLog();
    close(idle);
}

// The fiber timing segment of a product home: its id, or -1.
int TimingSegment(const std::string &home)
{
    const key_t key = ftok((home + "/marlpost").c_str(), 1);
    return key == static_cast<key_t>(-1) ? -1 : shmget(key, 0, 0);
}

// The count of timed fibers at offset 16 of the segment.
int64_t TimedFibers(int id)
{
    void *at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void *>(-1)) return -1;
    int64_t n = 0;
    memcpy(&n, static_cast<char *>(at) + 16, sizeof n);
    shmdt(at);
    return n;
}

TEST(MarlpostaConn, TheFiberTimingLogCountsEndedFibersInASegmentOfTheUsersOwn)
{
    for (const char *value : {"", "true"}) {
        Admin off;
        if (*value) off.env.push_back(std::string("VUPPERFLOG=") + value);
        ASSERT_TRUE(off.Start()) << off.last.err << off.EventLog();
        EXPECT_NE(Request(off.port).find("HTTP/1."), std::string::npos);
        EXPECT_LT(TimingSegment(off.home.path), 0) << "VUPPERFLOG=" << value;
    }
    Admin a;
    a.env.push_back("VUPPERFLOG=TRUE");
    ASSERT_TRUE(a.Start()) << a.last.err << a.EventLog();
    // Every ended connection is a fiber timed.
    EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    int id = -1;
    ASSERT_TRUE(WaitFor([&] { return (id = TimingSegment(a.home.path)) >= 0; }, 30000));
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 8192u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
    // ipcs shows it as the administrators see it.
    const std::string listed = RunProcess({"/usr/bin/ipcs", "-m"}, {}).out;
    EXPECT_NE(listed.find(" " + std::to_string(id) + " "), std::string::npos) << listed;
    int64_t before = 0;
    ASSERT_TRUE(WaitFor([&] { return (before = TimedFibers(id)) >= 1; }, 30000)) << before;
    for (int i = 0; i < 3; ++i) EXPECT_NE(Request(a.port).find("HTTP/1."), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return TimedFibers(id) >= before + 3; }, 30000)) << TimedFibers(id) << " " << before;
    // The server leaves the segment; the test, which owns it, removes it.
    StopProcess(a.pid, 30000);
    a.pid = -1;
    EXPECT_EQ(TimingSegment(a.home.path), id);
    EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
}

}  // namespace
