// The look at each request's first bytes on the NetUser thread that read
// them (on unless MARLPOST_HIT_ROAD=0), on the real server with 1, 2 and 4 NetUser
// threads: for a table of hits and of requests that the fiber must serve,
// the answers and the access-log lines are the same bytes with the look
// on and off.  Two servers run side by side, one each way, so that the
// copies they serve are of the same age; only the clock's fields (Date,
// the age the annotation and Age give, the log line's time) are allowed
// to move by the second a loaded machine may put between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "road_stats.h"
#include "scenario.h"

namespace {



// One exchange of the table: the bytes sent on one connection, in pieces,
// and the answers, which of them answer HEAD.  A piece with answers
// (kept-alive requests) has them read before the next is sent; a piece
// without (one that ends inside a head) is left a moment to arrive alone,
// so that the NetUser thread sees a part of a head.
struct Piece {
    std::string bytes;
    int answers;
};
struct Row {
    const char *name;
    std::vector<Piece> pieces;
    std::vector<bool> heads;
};

std::string Get(const std::string &target, const std::string &host, const std::string &extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// SHA-1 of "op-pass-7", the monitoring user the statistics queries use.
const char kMonitorHash[] = "d5fe40111180141162a266917bd947890daffcb6";

using roadstats::AnswerCount;
using roadstats::CountedAnswers;
using roadstats::Figures;
using roadstats::SiteFigures;

class HitRoadLook : public ::testing::TestWithParam<int> {
protected:
    ScriptedOrigin origin;
    MarlpostServer on, off;

    static MarlpostConfig Config(int port, int threads)
    {
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = port}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/nc/", .cache = false}, {.exp = "/", .expireSecs = 600}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
        cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(threads) +
                            "\"/></TWEAKINFO>";
        return cfg;
    }

    void SetUp() override
    {
        ASSERT_TRUE(origin.Start());
        origin.SetHandler([](const OriginRequest &q) {
            if (q.method == "POST") return OriginResponse{.body = "posted " + q.body};
            // Pages under /i/ are kept as they came (a disposition keeps
            // them from being compressed): their hits go out as stored to
            // every client.
            OriginResponse a{.body = "page " + q.target + std::string(1500, 'x')};
            a.Header("Content-Type", "text/plain").Header("ETag", "\"v1\"");
            a.Header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
            if (q.target.rfind("/i/", 0) == 0) a.Header("Content-Disposition", "inline");
            return a;
        });
        ASSERT_TRUE(StartWithRoad(on, Config(origin.Port(), GetParam()), true)) << on.startError;
        ASSERT_TRUE(StartWithRoad(off, Config(origin.Port(), GetParam()), false)) << off.startError;
    }

    std::string Host(const MarlpostServer &s) const { return "www.a.com:" + std::to_string(s.ClientPort()); }

    // The answers of one row, raw, each masked.
    std::vector<std::string> Exchange(MarlpostServer &s, const Row &row)
    {
        std::vector<std::string> out;
        HttpClient c;
        if (!c.Connect(s.config.listenAddr, s.ClientPort())) return {"no connection"};
        const std::string host = Host(s);
        size_t answer = 0;
        for (const Piece &piece : row.pieces) {
            std::string p = piece.bytes;
            for (size_t at = p.find("@HOST@"); at != std::string::npos; at = p.find("@HOST@"))
                p.replace(at, 6, host);
            if (!c.Send(p)) return {"send failed"};
            // Nothing can come for an unfinished head: the short wait only
            // lets the piece arrive by itself.
            if (piece.answers == 0) (void)c.ReadSome(200);
            for (int i = 0; i < piece.answers && answer < row.heads.size(); ++i, ++answer) {
                HttpResponse r = c.Read(row.heads[answer]);
                if (!r.ok()) {
                    out.push_back("read failed: " + r.error);
                    return out;
                }
                out.push_back(MaskedClockFields(r.raw));
            }
        }
        return out;
    }
};
INSTANTIATE_TEST_SUITE_P(Threads, HitRoadLook, ::testing::Values(1, 2, 4));

TEST_P(HitRoadLook, AnswersAndLogLinesAreTheSameWithTheLookOnAndOff)
{
    // Every page the table asks for is stored on both servers first.
    for (MarlpostServer *s : {&on, &off})
        for (const char *target : {"/a", "/b", "/c", "/i/a", "/i/b", "/i/c"}) {
            HttpResponse r = HttpFetch(s->config.listenAddr, s->ClientPort(),
                                       HttpRequest{.target = target, .host = Host(*s)}, 20000);
            ASSERT_EQ(r.status, 200) << target << ": " << r.error;
        }
    const std::string h = "@HOST@";
    const std::string a = Get("/a", h), b = Get("/b", h), c = Get("/c", h);
    const std::string ia = Get("/i/a", h), ib = Get("/i/b", h), ic = Get("/i/c", h);
    const Row rows[] = {
        {"a hit", {{a, 1}}, {false}},
        {"a HEAD hit", {{"HEAD /a HTTP/1.1\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        {"hits on one kept-alive connection", {{a, 1}, {b, 1}, {c, 1}}, {false, false, false}},
        {"pipelined hits", {{a + b + c, 3}}, {false, false, false}},
        {"pipelined with a HEAD between", {{a + "HEAD /b HTTP/1.1\r\nHost: @HOST@\r\n\r\n" + c, 3}},
         {false, true, false}},
        {"a head in two pieces", {{"GET /a HTTP/1.1\r\nHo", 0}, {"st: @HOST@\r\n\r\n", 1}}, {false}},
        {"blank lines before the request", {{"\r\n\r\n" + a, 1}}, {false}},
        {"a request with a body", {{"POST /f HTTP/1.1\r\nHost: @HOST@\r\nContent-Length: 3\r\n\r\nabc", 1}}, {false}},
        {"a page not to keep", {{Get("/nc/x", h), 1}}, {false}},
        {"a miss", {{Get("/new", h), 1}}, {false}},
        {"a conditional", {{Get("/a", h, "If-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\n"), 1}}, {false}},
        {"a range", {{Get("/a", h, "Range: bytes=0-9\r\n"), 1}}, {false}},
        {"gzip asked", {{Get("/b", h, "Accept-Encoding: gzip\r\n"), 1}}, {false}},
        {"HTTP/1.0", {{"GET /c HTTP/1.0\r\nHost: @HOST@\r\n\r\n", 1}}, {false}},
        {"a bad request", {{"GET /a HTTP/1.1\r\nHost: @HOST@\r\nBad Field\r\n\r\n", 1}}, {false}},
        // HEAD of each kind of page: the head its GET gets.
        {"a HEAD of a page not to keep", {{"HEAD /nc/h HTTP/1.1\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        {"a HEAD miss", {{"HEAD /new-head HTTP/1.1\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        {"a conditional HEAD", {{"HEAD /a HTTP/1.1\r\nHost: @HOST@\r\nIf-None-Match: \"v1\"\r\n\r\n", 1}}, {true}},
        {"a HEAD of a range", {{"HEAD /a HTTP/1.1\r\nHost: @HOST@\r\nRange: bytes=0-9\r\n\r\n", 1}}, {true}},
        {"a HEAD taken as gzip", {{"HEAD /b HTTP/1.1\r\nHost: @HOST@\r\nAccept-Encoding: gzip\r\n\r\n", 1}}, {true}},
        {"an HTTP/1.0 HEAD", {{"HEAD /c HTTP/1.0\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        // A close beside a keep-alive ends the connection: the request
        // behind it is not answered.
        {"a close then a keep-alive, pipelined",
         {{Get("/a", h, "Connection: close\r\nConnection: keep-alive\r\n") + b, 1}}, {false}},
        // Hits answered on the NetUser thread with the road on.
        {"a stored hit", {{ia, 1}}, {false}},
        {"a HEAD of a stored page", {{"HEAD /i/a HTTP/1.1\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        {"a HEAD of a stored page taken as gzip",
         {{"HEAD /i/b HTTP/1.1\r\nHost: @HOST@\r\nAccept-Encoding: gzip\r\n\r\n", 1}}, {true}},
        {"a HEAD of a stored page answered 304",
         {{"HEAD /i/a HTTP/1.1\r\nHost: @HOST@\r\nIf-None-Match: \"v1\"\r\n\r\n", 1}}, {true}},
        {"an HTTP/1.0 HEAD of a stored page", {{"HEAD /i/c HTTP/1.0\r\nHost: @HOST@\r\n\r\n", 1}}, {true}},
        {"a stored hit with close, keep-alive, pipelined",
         {{Get("/i/a", h, "Connection: close, keep-alive\r\n") + ib, 1}}, {false}},
        {"a range of a stored hit", {{Get("/i/a", h, "Range: bytes=5-14\r\n"), 1}}, {false}},
        {"an If-None-Match answered 304", {{Get("/i/a", h, "If-None-Match: \"v1\"\r\n"), 1}}, {false}},
        {"an If-Modified-Since answered 304",
         {{Get("/i/b", h, "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), 1}}, {false}},
        {"an If-None-Match that does not match", {{Get("/i/c", h, "If-None-Match: \"v2\"\r\n"), 1}}, {false}},
        {"a hit taken as gzip", {{Get("/a", h, "Accept-Encoding: gzip\r\n"), 1}}, {false}},
        {"stored hits on one kept-alive connection", {{ia, 1}, {ib, 1}, {ic, 1}}, {false, false, false}},
        {"three pipelined stored hits", {{ia + ib + ic, 3}}, {false, false, false}},
        {"pipelined hits with a miss between", {{ia + Get("/new2", h) + ic, 3}}, {false, false, false}},
        // Requests handed over with their head as the NetUser thread parsed
        // it, and one whose target the road changes (its fragment dropped),
        // which the fiber parses again.
        {"blank lines before a miss with hits behind", {{"\r\n\r\n" + Get("/new3", h) + ia + a, 3}}, {false, false, false}},
        {"a miss whose target has a fragment", {{Get("/new4#part", h), 1}, {ib, 1}}, {false, false}},
        {"a miss of a page not to keep behind a stored hit", {{ic + Get("/nc/y", h), 2}}, {false, false}},
        {"pipelined hits with a part of a head behind", {{ia + ib + "GET /i/c HTTP/1.1\r\nHo", 2}, {"st: @HOST@\r\n\r\n", 1}},
         {false, false, false}},
        {"a stored hit that closes", {{Get("/i/a", h, "Connection: close\r\n"), 1}}, {false}},
        {"HTTP/1.0 kept alive",
         {{"GET /i/b HTTP/1.0\r\nHost: @HOST@\r\nConnection: keep-alive\r\n\r\n", 1},
          {"GET /i/c HTTP/1.0\r\nHost: @HOST@\r\nConnection: keep-alive\r\n\r\n", 1}},
         {false, false}},
        {"HTTP/1.0 stored hit", {{"GET /i/c HTTP/1.0\r\nHost: @HOST@\r\n\r\n", 1}}, {false}},
        {"a stored hit whose Connection comes on two lines",
         {{Get("/i/a", h, "Connection: keep-alive\r\nConnection: close\r\n"), 1}}, {false}},
        // A request with an execution-context id of its own is the fiber's,
        // which takes the id over for the connection's record; the hits
        // after it on the thread keep the connection's ids as they are.
        {"stored hits after one that brings its own id",
         {{Get("/i/a", h, "ECID-Context: 1.abc;7\r\n"), 1}, {ia, 1}, {ib + ic, 2}}, {false, false, false, false}},
    };
    size_t answers = 0;
    for (const Row &row : rows) answers += row.heads.size();
    for (const Row &row : rows) {
        const std::vector<std::string> withLook = Exchange(on, row), without = Exchange(off, row);
        EXPECT_EQ(withLook, without) << row.name;
        EXPECT_EQ(withLook.size(), row.heads.size()) << row.name;
    }

    // The access logs: the same lines in the same order, every request
    // logged once.  The last line is written once its answer went out.
    auto lines = [](const MarlpostServer &s) { return MaskedLogLines(s.AccessLog(), s.ClientPort()); };
    std::vector<std::string> logOn, logOff;
    ASSERT_TRUE(WaitFor([&] {
        logOn = lines(on);
        logOff = lines(off);
        return logOn.size() == logOff.size() && logOn.size() >= 6 + answers;
    }, 20000)) << logOn.size() << " and " << logOff.size() << " lines";
    EXPECT_EQ(logOn, logOff);

    // The site's figures are the same on both: every request, hit, miss
    // and byte counted alike (the response time aside).  The NetUser
    // threads' counts are folded in at a statistics tick.
    std::vector<std::pair<std::string, std::string>> statsOn, statsOff;
    EXPECT_TRUE(WaitFor([&] {
        statsOn = SiteFigures(on);
        statsOff = SiteFigures(off);
        return !statsOn.empty() && statsOn == statsOff;
    }, 20000)) << Figures(statsOn) << "\n  vs\n" << Figures(statsOff);
    // The hits of the stored pages were answered on the NetUser threads
    // with the road on, on the fiber with it off.
    EXPECT_GE(AnswerCount(on, "served on the NetUser thread"), 20u) << CountedAnswers(on);
    EXPECT_EQ(AnswerCount(off, "served on the NetUser thread"), 0u);

    // The bad request and the refused ones are reported alike by both
    // (the look reports nothing of its own); the one with the look stops
    // as cleanly as the other, with no sanitizer report and, as the kit
    // checks at every stop, no memory left in use.
    EXPECT_EQ(on.EventProblems().size(), off.EventProblems().size());
    EXPECT_EQ(on.Stop(), 0) << on.Stderr();
    EXPECT_EQ(off.Stop(), 0) << off.Stderr();
    for (const MarlpostServer *s : {&on, &off})
        for (const char *report : {"AddressSanitizer", "runtime error"})
            EXPECT_EQ(s->Stderr().find(report), std::string::npos) << s->Stderr();
}


// Connection is one list, which a client may split over several lines:
// the tokens of every line count, whichever road answers.  A close on any
// line, or beside a keep-alive on one, ends the connection after the
// answer, which says so, and a request pipelined behind it is not served;
// keep-alive keeps an HTTP/1.0 connection that says nothing of a close.
TEST_P(HitRoadLook, ConnectionSplitOverLinesIsReadWhole)
{
    for (MarlpostServer *s : {&on, &off})
        for (const char *target : {"/a", "/i/a"}) {
            HttpResponse r = HttpFetch(s->config.listenAddr, s->ClientPort(),
                                       HttpRequest{.target = target, .host = Host(*s)}, 20000);
            ASSERT_EQ(r.status, 200) << target << ": " << r.error;
        }
    const char kKeepThenClose[] = "Connection: keep-alive\r\nConnection: close\r\n";
    const char kCloseThenKeep[] = "Connection: close\r\nConnection: keep-alive\r\n";
    struct Case {
        const char *name, *target, *version, *connection;
        bool kept;
    } cases[] = {
        {"a miss", "/split-miss", "HTTP/1.1", kKeepThenClose, false},
        {"a fresh hit", "/a", "HTTP/1.1", kKeepThenClose, false},
        {"a fresh stored hit", "/i/a", "HTTP/1.1", kKeepThenClose, false},
        {"an HTTP/1.0 fresh stored hit", "/i/a", "HTTP/1.0", kKeepThenClose, false},
        {"an HTTP/1.0 miss", "/split-miss10", "HTTP/1.0", kKeepThenClose, false},
        {"an HTTP/1.0 hit with a keep-alive after its close", "/i/a", "HTTP/1.0", kCloseThenKeep, false},
        {"a fresh hit with a keep-alive after its close", "/a", "HTTP/1.1", kCloseThenKeep, false},
        {"a fresh stored hit with a keep-alive after its close", "/i/a", "HTTP/1.1", kCloseThenKeep, false},
        {"a miss with a keep-alive after its close", "/split-miss2", "HTTP/1.1", kCloseThenKeep, false},
        {"a hit with close, keep-alive on one line", "/i/a", "HTTP/1.1", "Connection: close, keep-alive\r\n", false},
        {"an HTTP/1.0 hit with close, keep-alive on one line", "/i/a", "HTTP/1.0", "Connection: close, Keep-Alive\r\n",
         false},
        {"an HTTP/1.0 hit kept alive", "/i/a", "HTTP/1.0", "Connection: TE\r\nConnection: Keep-Alive\r\n", true},
        {"a hit with the close on a middle line", "/i/a", "HTTP/1.1",
         "Connection: keep-alive\r\nConnection: close\r\nConnection: TE\r\nTE: trailers\r\n", false},
    };
    for (MarlpostServer *s : {&on, &off})
        for (const Case &k : cases) {
            const std::string what = std::string(k.name) + (s == &on ? " (road on)" : " (road off)");
            HttpClient c;
            ASSERT_TRUE(c.Connect(s->config.listenAddr, s->ClientPort())) << what;
            // A connection to be closed has a second request pipelined
            // behind the first, which must go unanswered.
            ASSERT_TRUE(c.Send(std::string("GET ") + k.target + " " + k.version + "\r\nHost: " + Host(*s) + "\r\n" +
                               k.connection + "\r\n" + (k.kept ? std::string() : Get(k.target, Host(*s)))))
                << what;
            HttpResponse r = c.Read();
            ASSERT_TRUE(r.ok()) << what << ": " << r.error;
            EXPECT_EQ(r.status, 200) << what;
            if (k.kept) {
                EXPECT_EQ(r.Header("Connection"), "Keep-Alive") << what;
                // The connection serves a second request.
                ASSERT_TRUE(c.Send(Get(k.target, Host(*s)))) << what;
                HttpResponse again = c.Read();
                EXPECT_EQ(again.status, 200) << what << ": " << again.error;
            } else {
                EXPECT_EQ(r.Header("Connection"), "Close") << what;
                EXPECT_EQ(r.Count("Connection"), 1u) << what;
                EXPECT_FALSE(r.Has("Keep-Alive")) << what;
                EXPECT_TRUE(c.WaitClosed()) << what;
                EXPECT_EQ(c.ReadSome(100), "") << what << ": the pipelined request was answered";
            }
        }
    EXPECT_EQ(on.Stop(), 0) << on.Stderr();
    EXPECT_EQ(off.Stop(), 0) << off.Stderr();
}

// A configuration reread while hits arrive on every NetUser thread with
// the road on: the reread waits only until no thread is on the road,
// changes the origins and the event log's settings in place each time
// while the threads report, and every hit before, during and after is
// answered whole from the store.
class HitRoadReread : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Threads, HitRoadReread, ::testing::Values(1, 4));

TEST_P(HitRoadReread, RereadsAreAppliedWhileHitsArrive)
{
    // SHA-1 of "op-pass-7", as the administration server stores it.
    const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
    const char kAdminGood[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7
    const char kApplied[] = "<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    const std::string page = "page " + std::string(1500, 'x');
    origin.SetHandler([&page](const OriginRequest &) { return OriginResponse{.body = page}; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(GetParam()) +
                        "\"/></TWEAKINFO>";
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, true)) << server.startError;
    cfg = server.config;   // ports resolved
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/a", .host = host}, 20000);
    ASSERT_EQ(first.status, 200) << first.error;

    constexpr int kClients = 4, kRereads = 6;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<uint64_t> hits{0};
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            HttpClient c;
            c.timeoutMs = 60000;
            if (!c.Connect(server.Addr(), server.ClientPort())) {
                failures[i] = "no connection";
                wrong.fetch_add(1);
                return;
            }
            while (!stop.load()) {
                HttpResponse r;
                if (c.Send(HttpRequest{.target = "/a", .host = host})) r = c.Read();
                if (r.status != 200 || r.body != page) {
                    failures[i] = std::to_string(r.status) + " " + r.error;
                    wrong.fetch_add(1);
                    return;
                }
                hits.fetch_add(1);
            }
        });
    for (int k = 0; k < kRereads; ++k) {
        // Hits arrive between the rereads.
        const uint64_t before = hits.load();
        ASSERT_TRUE(WaitFor([&] { return hits.load() >= before + 20 || wrong.load() != 0; }, 120000));
        MarlpostConfig next = cfg;
        next.origins[0].attrs = k % 2 == 0 ? "OSSTATE=\"OFF\"" : "OSSTATE=\"ON\"";
        // The event log's settings change too (its time style and the
        // verbosity), while the NetUser threads report every answer at
        // trace level in the rereads that turn TRACE on.
        next.verbosity = k % 2 == 0 ? "TRACE" : "NOTIFICATION";
        std::string xml = next.Xml(server.Home());
        const std::string gmt = "TIMESTYLE=\"GMT\"";
        const size_t at = xml.find(gmt);
        ASSERT_NE(at, std::string::npos);
        if (k % 2 == 0) xml.replace(at, gmt.size(), "TIMESTYLE=\"LOCAL\"");
        WriteFile(server.ConfigPath(), xml);
        HttpRequest rr{.target = "/config_reread", .host = "stats"};
        rr.Header("Authorization", kAdminGood);
        rr.Header(kAdminRequestHeaderName, "1");
        HttpResponse re = HttpFetch(server.Addr(), server.StatisticsPort(), rr, 120000);
        ASSERT_TRUE(re.ok()) << re.error;
        EXPECT_EQ(re.body, kApplied) << "reread " << k;
    }
    const uint64_t before = hits.load();
    EXPECT_TRUE(WaitFor([&] { return hits.load() >= before + 20 || wrong.load() != 0; }, 120000));
    stop = true;
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0) << failures[0] << " | " << failures[1] << " | " << failures[2] << " | " << failures[3];
    // The hits after the first came from the store.
    EXPECT_EQ(origin.Requests().size(), 1u);
    EXPECT_TRUE(server.EventProblems().empty()) << server.EventLog().substr(0, 2000);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

// The reasons the look gives on the real server, with 1, 2 and 4 NetUser
// threads: a stored fresh page qualifies, and each request of the table is
// handed to the fiber for the reason that names it.  The look reports each
// answer in the event log at trace level, which a running server shows.
class HitRoadReasons : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Threads, HitRoadReasons, ::testing::Values(1, 2, 4));

TEST_P(HitRoadReasons, EveryRequestIsHandedOverForTheReasonThatNamesIt)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        if (q.target == "/esi")
            return OriginResponse{.body = "<p>a<esi:comment text=\"c\"/>b</p>"}
                .Header("Content-Type", "text/html")
                .Header("Surrogate-Control", "content=\"ESI/1.0\"");
        return OriginResponse{.body = "page " + q.target + std::string(500, 'x')}.Header("Content-Type", "text/plain");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/exp/", .expireSecs = 0}, {.exp = "/", .expireSecs = 600}};
    cfg.verbosity = "TRACE";
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(GetParam()) +
                        "\"/></TWEAKINFO>";
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (const char *target : {"/a", "/exp/e", "/esi"}) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target, .host = host},
                                   20000);
        ASSERT_EQ(r.status, 200) << target << ": " << r.error;
    }
    // Stored compressed for a client that takes gzip: no decompressed copy
    // is made until a client that does not take it asks.
    HttpResponse g = HttpFetch(server.Addr(), server.ClientPort(),
                               HttpRequest{.target = "/g", .host = host}.Header("Accept-Encoding", "gzip"), 20000);
    ASSERT_EQ(g.status, 200) << g.error;
    struct Case {
        const char *bytes;   // @HOST@ stands for the site's host and port
        const char *where;   // the host and target the report names
        const char *reason;
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: @HOST@\r\nAccept-Encoding: gzip\r\n\r\n", "@HOST@/a",
         "served on the NetUser thread"},
        // Stored compressed, for a client that does not take gzip: the
        // fiber makes the decompressed copy, which the next such hit takes
        // where it is read.
        {"GET /g HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/g", "decompressed copy needed"},
        {"GET /g HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/g", "served on the NetUser thread"},
        // A HEAD is its GET here too, less the body: a hit of the stored
        // page.
        {"HEAD /a HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/a", "served on the NetUser thread"},
        {"GET /new HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/new", "no stored document"},
        {"GET /exp/e HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/exp/e", "stale, expired or to refresh"},
        {"GET /esi HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/esi", "page assembly"},
        {"POST /post HTTP/1.1\r\nHost: @HOST@\r\nContent-Length: 3\r\n\r\nabc", "@HOST@/post",
         "method other than GET or HEAD"},
        {"GET /body HTTP/1.1\r\nHost: @HOST@\r\nContent-Length: 3\r\n\r\nabc", "@HOST@/body", "request with a body"},
        {"GET http://www.b.com/form HTTP/1.1\r\nHost: @HOST@\r\n\r\n", "@HOST@/form",
         "version, target or host answered by the fiber"},
        {"GET /ping HTTP/1.1\r\nHost: @HOST@\r\nTavrin-Marlpost-Ping: 0\r\n\r\n", "@HOST@/ping", "ping header"},
        {"GET /icc HTTP/1.1\r\nHost: @HOST@\r\nQuenvar-Control: x\r\n\r\n", "@HOST@/icc", "inter-cache header"},
        {"GET /ecid HTTP/1.1\r\nHost: @HOST@\r\nTavrin-ECID: 1234\r\n\r\n", "@HOST@/ecid", "request id header"},
        {"GET /cert HTTP/1.1\r\nHost: @HOST@\r\nSSL-Client-Cert: abc\r\n\r\n", "@HOST@/cert",
         "client-certificate headers"},
        // Field names are case-insensitive: a lower-case one is the same header.
        {"GET /cert2 HTTP/1.1\r\nHost: @HOST@\r\nAccept: */*\r\nssl-client-cert: abc\r\n\r\n", "@HOST@/cert2",
         "client-certificate headers"},
    };
    auto fill = [&host](std::string t) {
        for (size_t at = t.find("@HOST@"); at != std::string::npos; at = t.find("@HOST@")) t.replace(at, 6, host);
        return t;
    };
    for (const Case &c : cases) {
        HttpClient client;
        ASSERT_TRUE(client.Connect(server.Addr(), server.ClientPort()));
        ASSERT_TRUE(client.Send(fill(c.bytes)));
        HttpResponse r = client.Read(std::string(c.bytes).rfind("HEAD", 0) == 0);
        EXPECT_TRUE(r.ok()) << c.bytes << ": " << r.error;
    }
    // The statistics port is the fiber's.
    HttpResponse st = HttpFetch(server.Addr(), server.StatisticsPort(), HttpRequest{.target = "/", .host = "stats"},
                                20000);
    EXPECT_TRUE(st.ok()) << st.error;

    const std::string lead = "NetUser thread's look at ";
    // The look's reports, for a failure's message.
    auto looks = [&server, &lead] {
        std::string out;
        const std::string log = server.EventLog();
        for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1))
        {
            const size_t from = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
            out += log.substr(from, log.find('\n', at) - from) + "\n";
        }
        return out;
    };
    for (const Case &c : cases) {
        const std::string line = lead + fill(c.where) + ": " + c.reason;
        EXPECT_TRUE(WaitFor([&] { return server.EventLog().find(line) != std::string::npos; }, 20000))
            << line << "\n" << looks();
    }
    EXPECT_TRUE(WaitFor([&] {
        return server.EventLog().find(": statistics, invalidation or administration port") != std::string::npos;
    }, 20000));
    // Only the stored pages, taken as gzip, from the decompressed copy or
    // for a HEAD, qualified: no other request got that answer.
    const std::string log = server.EventLog();
    size_t served = 0;
    for (size_t at = log.find(": served on the NetUser thread"); at != std::string::npos;
         at = log.find(": served on the NetUser thread", at + 1))
        ++served;
    EXPECT_EQ(served, 3u) << looks();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

// The statistics group of the road's answers, read from a running server
// with the XML protocol's group query: a row per reason, named by its
// text, whose counts are the answers the event log reports.  With the
// road off the rows stand, none counted.
class HitRoadAnswerRows : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Road, HitRoadAnswerRows, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

TEST_P(HitRoadAnswerRows, CountTheAnswersTheEventLogReports)
{
    const bool road = GetParam();
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target + std::string(500, 'x')}.Header("Content-Type", "text/plain");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.verbosity = "TRACE";
    // SHA-1 of "op-pass-7": a monitoring user for the group query.
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"2\"/></TWEAKINFO>";
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, road)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    // A miss that stores the page, its fresh hit, a POST and another miss.
    const struct {
        const char *method, *target, *extra;
        int status;
    } traffic[] = {
        {"GET", "/a", "Accept-Encoding: gzip\r\n", 200},
        {"GET", "/a", "Accept-Encoding: gzip\r\n", 200},
        {"POST", "/post", "Content-Length: 3\r\n", 200},
        {"GET", "/new", "", 200},
    };
    for (const auto &t : traffic) {
        HttpClient client;
        ASSERT_TRUE(client.Connect(server.Addr(), server.ClientPort()));
        ASSERT_TRUE(client.Send(std::string(t.method) + " " + t.target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                                t.extra + "\r\n" + (std::string(t.method) == "POST" ? "abc" : "")));
        HttpResponse r = client.Read(false);
        ASSERT_EQ(r.status, t.status) << t.method << " " << t.target << ": " << r.error;
    }

    // The group's rows: each row's name (its DESC) and count, in order.
    auto rows = [&server] {
        const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                  "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"wxfeHitRoadX\"/></MQSTATS>";
        CurlResult r = RunCurl({"--max-time", "20", "-u", "administrator:op-pass-7", "-H", "Content-Type: text/xml",
                                "--data-binary", query,
                                "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + "/"},
                               30000);
        std::vector<std::pair<std::string, uint64_t>> out;
        const std::string &doc = r.response.body;
        const std::string open = "<GROUP NAME=\"wxfeHitRoadX\"";
        const size_t outer = doc.find(open);
        if (outer == std::string::npos) return out;
        auto value = [](const std::string &body, const std::string &entry) {
            const size_t e = body.find("<ENTRY NAME=\"" + entry + "\"");
            if (e == std::string::npos) return std::string();
            const size_t vb = body.find("VALUE=\"", e), close = body.find('>', e);
            if (vb == std::string::npos || vb > close) return std::string();
            return body.substr(vb + 7, body.find('"', vb + 7) - vb - 7);
        };
        for (size_t at = doc.find(open, outer + 1); at != std::string::npos; at = doc.find(open, at + 1)) {
            const std::string body = doc.substr(at, doc.find("</GROUP>", at) - at);
            out.emplace_back(value(body, "DESC"), std::strtoull(value(body, "AnswerCount").c_str(), nullptr, 10));
        }
        return out;
    };
    // The event log's answers of one reason.
    auto reported = [&server](const std::string &reason) {
        const std::string log = server.EventLog(), tail = ": " + reason + "\n";
        size_t n = 0;
        for (size_t at = log.find("NetUser thread's look at "); at != std::string::npos;
             at = log.find("NetUser thread's look at ", at + 1)) {
            const size_t nl = log.find('\n', at);
            const std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++n;
        }
        return n;
    };

    const std::string kServed = "served on the NetUser thread", kMethod = "method other than GET or HEAD",
                      kMiss = "no stored document", kPort = "statistics, invalidation or administration port";
    std::vector<std::pair<std::string, uint64_t>> got;
    auto count = [&got](const std::string &name) {
        for (const auto &r : got)
            if (r.first == name) return r.second;
        return uint64_t(~0ull);
    };
    // The statistics query itself is the port's answer: that row is only
    // known to have counted at least the queries before.
    const uint64_t want[3] = {road ? 1u : 0u, road ? 1u : 0u, road ? 2u : 0u};
    EXPECT_TRUE(WaitFor([&] {
        got = rows();
        return count(kServed) == want[0] && count(kMethod) == want[1] && count(kMiss) == want[2] &&
               (!road || (reported(kServed) == want[0] && reported(kMethod) == want[1] && reported(kMiss) == want[2]));
    }, 20000)) << got.size() << " rows; served " << count(kServed) << ", method " << count(kMethod) << ", miss "
               << count(kMiss);
    // One row per reason, none twice, and nothing else counted.
    ASSERT_EQ(got.size(), 33u);
    for (size_t i = 0; i < got.size(); ++i)
        for (size_t j = i + 1; j < got.size(); ++j) EXPECT_NE(got[i].first, got[j].first);
    for (const auto &r : got) {
        if (r.first == kServed || r.first == kMethod || r.first == kMiss) continue;
        if (r.first == kPort && road) {
            EXPECT_GE(r.second, 1u) << r.first;
            continue;
        }
        EXPECT_EQ(r.second, 0u) << r.first;
        if (road) {
            EXPECT_EQ(reported(r.first), 0u) << r.first;
        }
    }
    if (!road) {
        EXPECT_EQ(server.EventLog().find("NetUser thread's look at "), std::string::npos);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

}  // namespace

namespace {
std::string RoadThreads(int n)
{
    return "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"" + std::to_string(n) + "\"/></TWEAKINFO>";
}

// One site on the origin, every page kept expireSecs, four NetUser threads
// with the road on, and the monitoring and invalidation users.
MarlpostConfig FourThreadsWithInvalidation(int originPort, int expireSecs)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = originPort}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = expireSecs}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash +
                      "\"/><USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"" + kInvalidatorHash + "\"/>";
    cfg.afterHostsXml = RoadThreads(4);
    return cfg;
}

// One site on the origin, every page kept ten minutes, two NetUser threads
// with the road on, and the monitoring user.
MarlpostConfig TwoThreadsWithMonitoring(int originPort)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = originPort}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
    cfg.afterHostsXml = RoadThreads(2);
    return cfg;
}

// A body that no prefix or mix of another version's passes for whole: the
// version, then bytes that depend on the page and the version.
std::string VersionBody(const std::string &target, int version, size_t size)
{
    std::string b = "v=" + std::to_string(version) + ";" + target + ";";
    const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(target)) * 2654435761u + version * 40503u;
    uint32_t x = seed | 1u;
    while (b.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b.push_back(static_cast<char>('a' + x % 26));
    }
    return b;
}

// The version a body names, -1 when it names none.
int BodyVersion(const std::string &body)
{
    if (body.rfind("v=", 0) != 0) return -1;
    return std::atoi(body.c_str() + 2);
}
}  // namespace

// A client that goes away in the middle of a large body served on a
// NetUser thread: the thread lets go of the pin and the hold when the
// write fails, so the page can be invalidated and removed at once (the
// next request fetches it again), and the server stops with nothing held
// in the memory manager's accounting (the kit runs it with the leak check
// and checks at the stop).
class HitRoadClientGone : public ::testing::TestWithParam<size_t> {};
INSTANTIATE_TEST_SUITE_P(Body, HitRoadClientGone, ::testing::Values(size_t{64} * 1024, size_t{1024} * 1024),
                         [](const auto &info) { return std::to_string(info.param / 1024) + "KB"; });

TEST_P(HitRoadClientGone, LeavesNoPinAndNothingHeld)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    const size_t size = GetParam();
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::atomic<int> fetches{0};
    origin.SetHandler([&](const OriginRequest &q) {
        fetches.fetch_add(1);
        return OriginResponse{.body = VersionBody(q.target, 1, size)}
            .Header("Content-Type", "application/octet-stream")
            .Header("Content-Disposition", "inline");
    });
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, FourThreadsWithInvalidation(origin.Port(), 600), true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    HttpResponse first = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = "/big", .host = host},
                                   30000);
    ASSERT_EQ(first.status, 200) << first.error;
    ASSERT_EQ(first.body, VersionBody("/big", 1, size));
    const uint64_t servedBefore = AnswerCount(server, "served on the NetUser thread");

    // Clients that read a little of the body and reset the connection.
    for (int round = 0; round < 3; ++round) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(server.ClientPort()));
        inet_pton(AF_INET, server.Addr().c_str(), &sa.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        const std::string req = "GET /big HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        char buf[2048];
        size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < 1024 && poll(&p, 1, TestTimeMs(30000)) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        EXPECT_GE(got, 1024u);
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
    }
    // Each of them was answered on a NetUser thread.
    EXPECT_TRUE(WaitFor([&] { return AnswerCount(server, "served on the NetUser thread") == servedBefore + 3; },
                        30000));

    // No pin is left: the invalidation removes the page, and the next
    // request fetches it again.
    EXPECT_TRUE(WaitFor([&] {
        return InvalidatePage(server, host, "/big") == 200 && [&] {
            HttpResponse again = HttpFetch(server.Addr(), server.ClientPort(),
                                           HttpRequest{.target = "/big", .host = host}, 30000);
            return again.status == 200 && again.body == VersionBody("/big", 1, size) && fetches.load() == 2;
        }();
    }, 30000)) << fetches.load() << " fetches";
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

// Hits on four NetUser threads while the MainService thread invalidates,
// lets expire and fetches anew the same pages, whose origin changes them:
// every answer is one version's body whole, never a removed or a mixed
// one, and the server stops with nothing held.
TEST(HitRoadStress, HitsOnFourThreadsWhileThePagesChange)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::atomic<int> version{1};
    constexpr size_t kSize = 20000;
    origin.SetHandler([&](const OriginRequest &q) {
        return OriginResponse{.body = VersionBody(q.target, version.load(), kSize)}
            .Header("Content-Type", "application/octet-stream")
            .Header("Content-Disposition", "inline")
            .Header("Cache-Control", "max-age=1");
    });
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, FourThreadsWithInvalidation(origin.Port(), 1), true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    constexpr int kClients = 4, kPages = 4, kChanges = 8;
    roadstats::PageClients clients(
        server, host, kClients, [](int n, int c) { return "/s/" + std::to_string((n + c) % kPages); },
        [&](const std::string &target, const HttpResponse &r) -> std::string {
            const int v = BodyVersion(r.body);
            if (r.status == 200 && v >= 1 && v <= version.load() && r.body == VersionBody(target, v, kSize)) return "";
            return target + ": " + std::to_string(r.status) + " " + r.error + " version " + std::to_string(v) + ", " +
                   std::to_string(r.body.size()) + " bytes";
        });
    for (int k = 0; k < kChanges && clients.Wrong() == 0; ++k) {
        // Hits arrive between the changes.
        ASSERT_TRUE(clients.WaitForMore(100, 120000));
        version.fetch_add(1);
        EXPECT_EQ(InvalidatePage(server, host, "/s/" + std::to_string(k % kPages)), 200);
    }
    EXPECT_TRUE(clients.WaitForMore(100, 120000));
    clients.Stop();
    EXPECT_EQ(clients.Wrong(), 0) << clients.Failures();
    EXPECT_GT(AnswerCount(server, "served on the NetUser thread"), 0u);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

namespace {
// The access-log files of a server (the live one and those rolled over),
// each file's lines.
std::vector<std::string> AccessLogLines(const MarlpostServer &s)
{
    std::vector<std::string> out;
    DIR *d = opendir(s.LogDir().c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("access_log", 0) != 0) continue;
        const std::string text = ReadFile(s.LogDir() + "/" + name);
        size_t at = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; at = nl + 1, nl = text.find('\n', at))
            out.push_back(text.substr(at, nl - at));
        // A last line without its newline is a cut line.
        if (at < text.size()) out.push_back("<cut>" + text.substr(at));
    }
    closedir(d);
    return out;
}
}  // namespace

// The lines of hits answered on the NetUser threads go through each
// thread's ring; a hit whose line the ring cannot promise room for is
// handed to the fiber before anything of it is served, so no line is ever
// lost.  A burst of pipelined hits with long targets on two threads, with
// an access-log roll-over in the middle of it: every request's line is in
// one of the logs once, whole, and none runs into another.  With a ring
// too small for any line every hit is handed over for that reason; with a
// small one some are served on the threads and the rest handed over.
class HitRoadLogRing : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Ring, HitRoadLogRing, ::testing::Values("4096", "262144"),
                         [](const auto &info) { return std::string("Bytes") + info.param; });

TEST_P(HitRoadLogRing, EveryLineIsLoggedWholeAcrossARollOver)
{
    const bool tiny = std::string(GetParam()) == "4096";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target.substr(0, 8) + std::string(800, 'x')}
            .Header("Content-Type", "text/plain")
            .Header("Content-Disposition", "inline");
    });
    MarlpostConfig cfg = TwoThreadsWithMonitoring(origin.Port());
    MarlpostServer server;
    setenv("MARLPOST_ACCESS_LOG_RING_BYTES", GetParam(), 1);
    const bool started = StartWithRoad(server, cfg, true);
    unsetenv("MARLPOST_ACCESS_LOG_RING_BYTES");
    ASSERT_TRUE(started) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    // Pages with long targets, each known by its number.
    constexpr int kPages = 6, kConns = 2, kBurst = 200;
    auto target = [](int page) { return "/l/" + std::to_string(page) + "/" + std::string(2000, 'a' + page) + "/end"; };
    for (int p = 0; p < kPages; ++p) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(), HttpRequest{.target = target(p), .host = host},
                                   30000);
        ASSERT_EQ(r.status, 200) << p << ": " << r.error;
    }
    const uint64_t servedBefore = AnswerCount(server, "served on the NetUser thread");

    // The bursts go out whole, the roll-over is asked while their answers
    // come, and every answer is read.
    std::vector<std::unique_ptr<HttpClient>> conns;
    for (int c = 0; c < kConns; ++c) {
        conns.push_back(std::make_unique<HttpClient>());
        conns.back()->timeoutMs = 60000;
        ASSERT_TRUE(conns.back()->Connect(server.Addr(), server.ClientPort())) << c;
    }
    for (int c = 0; c < kConns; ++c) {
        std::string burst;
        for (int i = 0; i < kBurst; ++i) burst += Get(target((c + i) % kPages), host);
        ASSERT_TRUE(conns[c]->Send(burst)) << c;
    }
    HttpRequest roll{.target = "/accesslog_rollover", .host = "stats", .body = "access_log"};
    roll.method = "POST";
    roll.Header("Authorization", "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=");
    roll.Header(kAdminRequestHeaderName, "1");
    const HttpResponse rolled = HttpFetch(server.Addr(), server.StatisticsPort(), roll, 60000);
    EXPECT_NE(rolled.body.find("Rollover was"), std::string::npos) << rolled.status << " " << rolled.body;
    for (int c = 0; c < kConns; ++c)
        for (int i = 0; i < kBurst; ++i) {
            HttpResponse r = conns[c]->Read();
            ASSERT_EQ(r.status, 200) << c << "/" << i << ": " << r.error;
        }
    conns.clear();

    // Every request's line, once and whole: the date first, the target
    // once, and nothing of another line in it.
    const int requests = kPages + kConns * kBurst;
    std::vector<int> perPage(kPages);
    std::vector<std::string> bad;
    auto count = [&] {
        std::fill(perPage.begin(), perPage.end(), 0);
        bad.clear();
        int n = 0;
        for (const std::string &l : AccessLogLines(server)) {
            if (l.empty() || l[0] == '#') continue;
            ++n;
            int found = -1, times = 0;
            for (int p = 0; p < kPages; ++p) {
                const size_t k = CountOccurrences(l, target(p));
                if (k) found = p;
                times += static_cast<int>(k);
            }
            const bool dated = l.size() > 4 && isdigit(static_cast<unsigned char>(l[0]));
            // The target stands in the line as the request's URI and in
            // its request line, no more.
            if (!dated || found < 0 || times > 2 || CountOccurrences(l, "HTTP/1.1") > 1) bad.push_back(l.substr(0, 120));
            else ++perPage[found];
        }
        return n;
    };
    int lines = 0;
    EXPECT_TRUE(WaitFor([&] { return (lines = count()) >= requests; }, 30000)) << lines << " lines of " << requests;
    EXPECT_EQ(lines, requests);
    EXPECT_TRUE(bad.empty()) << bad.size() << " lines not whole, the first: " << (bad.empty() ? "" : bad[0]);
    for (int p = 0; p < kPages; ++p) {
        int want = 1;
        for (int c = 0; c < kConns; ++c)
            for (int i = 0; i < kBurst; ++i) want += (c + i) % kPages == p;
        EXPECT_EQ(perPage[p], want) << "page " << p;
    }

    // The tiny ring promises no line room: its hits were handed over for
    // that reason (the fiber then reads on what the client sent behind
    // them); the small one served hits on the threads.
    const uint64_t served = AnswerCount(server, "served on the NetUser thread") - servedBefore;
    const uint64_t noRoom = AnswerCount(server, "no room for the access-log line");
    EXPECT_LE(served + noRoom, static_cast<uint64_t>(kConns * kBurst)) << CountedAnswers(server);
    if (tiny) {
        EXPECT_EQ(served, 0u) << CountedAnswers(server);
        EXPECT_GE(noRoom, static_cast<uint64_t>(kConns)) << CountedAnswers(server);
    } else {
        EXPECT_GT(served, 0u) << CountedAnswers(server);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

namespace {
// The cached pages of the URL statistics, as their ranking lists them
// (most popular first): the position of each target's URI, npos if absent.
size_t RankOf(const std::string &answer, const std::string &target)
{
    return answer.find("VALUE=\"" + target + "\"");
}

std::string UrlStats(const MarlpostServer &s)
{
    const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                              "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"URL_STATS\">"
                              "<PARAM NAME=\"OBJECT_COUNT\" VALUE=\"10\"/><PARAM NAME=\"TYPE\" VALUE=\"CACHED\"/>"
                              "</GROUP></MQSTATS>";
    CurlResult r = RunCurl({"--max-time", "20", "-u", "administrator:op-pass-7", "-H", "Content-Type: text/xml",
                            "--data-binary", query,
                            "http://" + s.Addr() + ":" + std::to_string(s.StatisticsPort()) + "/"},
                           30000);
    return r.response.body;
}
}  // namespace

// A hit answered on a NetUser thread counts toward its page's popularity
// as one the fiber answers: a page hit three times on the threads ranks
// above one hit twice by the fiber (a request with an id of its own is
// the fiber's), both stored once, and the fiber's two count as two.
TEST(HitRoadPopularity, HitsOnTheThreadsMakeAPagePopular)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target + std::string(500, 'x')}
            .Header("Content-Type", "text/plain")
            .Header("Content-Disposition", "inline");
    });
    MarlpostConfig cfg = TwoThreadsWithMonitoring(origin.Port());
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    auto fetch = [&](const std::string &target, const std::string &extra) {
        HttpRequest r{.target = target, .host = host};
        if (!extra.empty()) r.Header("ECID-Context", extra);
        return HttpFetch(server.Addr(), server.ClientPort(), r, 20000).status;
    };
    for (const char *t : {"/pop/fiber", "/pop/road"}) ASSERT_EQ(fetch(t, ""), 200) << t;
    const uint64_t served = AnswerCount(server, "served on the NetUser thread");
    for (int i = 0; i < 2; ++i) ASSERT_EQ(fetch("/pop/fiber", "1.abc;" + std::to_string(i)), 200);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fetch("/pop/road", ""), 200);
    EXPECT_EQ(AnswerCount(server, "served on the NetUser thread"), served + 3) << CountedAnswers(server);
    EXPECT_EQ(AnswerCount(server, "request id header"), 2u) << CountedAnswers(server);
    EXPECT_EQ(origin.Requests().size(), 2u);

    const std::string ranked = UrlStats(server);
    const size_t road = RankOf(ranked, "/pop/road"), fiber = RankOf(ranked, "/pop/fiber");
    ASSERT_NE(road, std::string::npos) << ranked;
    ASSERT_NE(fiber, std::string::npos) << ranked;
    EXPECT_LT(road, fiber) << ranked;
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

// With URL rewrite rules configured, only a request that a rule rewrites
// is the fiber's: a stored page no rule applies to is still served on the
// NetUser thread, and a rewritten request reaches the origin rewritten.
TEST(HitRoadRewrite, OnlyARewrittenRequestIsHandedOver)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target}.Header("Content-Type", "text/plain");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.cachingRulesXml = "<URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/old/\" "
                          "REPLACESTRING=\"/new/\" IGNORECASE=\"NO\"/>";
    cfg.verbosity = "TRACE";
    cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"NETWORKUSERTHREADS\" VALUE=\"2\"/></TWEAKINFO>";
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, true)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    for (int i = 0; i < 2; ++i)
        for (const char *target : {"/kept", "/old/x"}) {
            HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(),
                                       HttpRequest{.target = target, .host = host}.Header("Accept-Encoding", "gzip"),
                                       20000);
            ASSERT_EQ(r.status, 200) << target << ": " << r.error;
        }
    const std::vector<OriginRequest> seen = origin.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/kept");
    EXPECT_EQ(seen[1].target, "/new/x");
    const std::string lead = "NetUser thread's look at " + host;
    for (const std::string &line : {lead + "/kept: served on the NetUser thread", lead + "/old/x: site not resolved"})
        EXPECT_TRUE(WaitFor([&] { return server.EventLog().find(line) != std::string::npos; }, 20000)) << line;
    EXPECT_EQ(server.EventLog().find(lead + "/old/x: served on the NetUser thread"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

namespace {
// One figure of the site-aggregated group by its entry name; ~0 when the
// group or the entry is missing.
uint64_t SiteFigure(const MarlpostServer &s, const std::string &name)
{
    for (const auto &e : SiteFigures(s))
        if (e.first == name) return std::strtoull(e.second.c_str(), nullptr, 10);
    return ~0ull;
}
}  // namespace

// Hits counted on several NetUser threads at once, each in its thread's
// own counters, read from the statistics pages: every hit counted once,
// none lost between the threads' counters and the pass that gathers
// them, with the road on exactly as with it off.  The road's answers are
// counted before the answer is sent, so a query after the last answer
// finds every one (the query gathers first); the site's figures, counted
// once an answer has gone out, are waited for.
class HitRoadCounts : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Road, HitRoadCounts, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

TEST_P(HitRoadCounts, HitsOnFourThreadsAreEachCountedOnce)
{
    const bool road = GetParam();
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target + std::string(1000, 'x')}
            .Header("Content-Type", "text/plain")
            .Header("Content-Disposition", "inline");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
    cfg.afterHostsXml = RoadThreads(4);
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, road)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());

    // The pages are stored by one miss each.
    constexpr int kPages = 3;
    for (int p = 0; p < kPages; ++p) {
        HttpResponse r = HttpFetch(server.Addr(), server.ClientPort(),
                                   HttpRequest{.target = "/p" + std::to_string(p), .host = host}, 20000);
        ASSERT_EQ(r.status, 200) << r.error;
    }
    const uint64_t requestsBefore = SiteFigure(server, "HttpClientRequest");
    const uint64_t servedBefore = AnswerCount(server, "served on the NetUser thread");
    ASSERT_NE(requestsBefore, ~0ull) << Figures(SiteFigures(server));

    // Kept-alive connections at once, spread over the NetUser threads.
    constexpr int kClients = 8, kEach = 60;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            HttpClient c;
            c.timeoutMs = 60000;
            if (!c.Connect(server.Addr(), server.ClientPort())) {
                failures[i] = "no connection";
                return;
            }
            for (int n = 0; n < kEach; ++n) {
                const std::string target = "/p" + std::to_string((n + i) % kPages);
                HttpResponse r;
                if (c.Send(HttpRequest{.target = target, .host = host})) r = c.Read();
                if (r.status != 200 || r.body != "page " + target + std::string(1000, 'x')) {
                    failures[i] = target + ": " + std::to_string(r.status) + " " + r.error;
                    return;
                }
            }
        });
    for (std::thread &t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
    const uint64_t hits = uint64_t{kClients} * kEach;

    EXPECT_EQ(AnswerCount(server, "served on the NetUser thread") - servedBefore, road ? hits : 0u)
        << CountedAnswers(server);
    uint64_t requests = 0, fresh = 0;
    EXPECT_TRUE(WaitFor([&] {
        requests = SiteFigure(server, "HttpClientRequest");
        return requests >= requestsBefore + hits;
    }, 20000)) << requests << " client requests after " << requestsBefore;
    EXPECT_EQ(requests, requestsBefore + hits) << Figures(SiteFigures(server));
    fresh = SiteFigure(server, "ServeFreshFromOwnedToClient");
    EXPECT_EQ(fresh, hits) << Figures(SiteFigures(server));
    EXPECT_EQ(AnswerCount(server, "served on the NetUser thread") - servedBefore, road ? hits : 0u);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    for (const char *report : {"AddressSanitizer", "runtime error", "ThreadSanitizer"})
        EXPECT_EQ(server.Stderr().find(report), std::string::npos) << server.Stderr();
}

// The execution-context id of each request on a kept connection, as the
// access log and the origin see it, with the road on and off: the hits
// answered on the NetUser threads between two misses have the ids the
// fiber gives them whether a log shows them (the ECID field, the
// request's id header) or nothing does, and the miss after them is told
// its own.  The ids' numbers differ between the servers (their clocks and
// request counts); each is shown as its request count's distance from the
// first miss's.
TEST(HitRoadEcid, HitsKeepTheIdsTheFiberGives)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        OriginResponse a{.body = "page " + q.target + std::string(500, 'x')};
        a.Header("Content-Type", "text/plain");
        if (q.target.rfind("/m", 0) == 0) a.Header("Cache-Control", "no-store");
        else a.Header("Content-Disposition", "inline");
        return a;
    });
    // The request count of an id number (the bits above the clock's).
    auto count = [](const std::string &n) { return (std::strtoull(n.c_str(), nullptr, 10) >> 32) & 0xffffff; };
    auto originIds = [&](const std::string &target) {
        std::vector<std::string> v;
        for (const OriginRequest &q : origin.Requests())
            if (q.target == target) v.push_back(q.Header("ECID-Context"));
        return v;
    };
    struct Row {
        const char *name, *fields;
        bool shown;   // the log's lines carry the ids
    } rows[] = {
        {"no log field shows the id", "", false},
        {"the ECID field", "<XLFFIELD NAME=\"x-ecid\"/>", true},
        {"the request's id header", "<XLFFIELD NAME=\"cs(ECID-Context)\"/>", true},
    };
    for (const Row &row : rows) {
        std::vector<std::string> lines[2];
        for (const bool road : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (road ? ", road on" : ", road off"));
            MarlpostConfig cfg;
            cfg.origins = {{.id = "o1", .port = origin.Port()}};
            cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
            cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
            cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kMonitorHash + "\"/>";
            cfg.accessLogFieldsXml = row.fields;
            MarlpostServer s;
            ASSERT_TRUE(StartWithRoad(s, cfg, road)) << s.startError;
            const std::string host = "www.a.com:" + std::to_string(s.ClientPort());
            // The misses' pages are each server's own (named by its port),
            // so that the origin's requests tell the servers apart.
            const std::string port = std::to_string(s.ClientPort());
            const std::string m1 = "/m1-" + port, m2 = "/m2-" + port;
            // Every request on the one connection: a connection that ends
            // takes the id of the request it waits for when its answer is
            // sent, which may come after the next connection's first.
            HttpClient c;
            ASSERT_TRUE(c.Connect(s.Addr(), s.ClientPort()));
            for (const std::string &t : {std::string("/h"), m1, std::string("/h"), std::string("/h"), m2}) {
                ASSERT_TRUE(c.Send(Get(t, host)));
                HttpResponse r = c.Read();
                ASSERT_EQ(r.status, 200) << t << ": " << r.error;
            }
            // The origin is told each miss's own id, with its sub-request
            // id; the hits between took the two ids between.
            const std::vector<std::string> first = originIds(m1), second = originIds(m2);
            ASSERT_EQ(first.size(), 1u);
            ASSERT_EQ(second.size(), 1u);
            std::string n1, n2;
            for (auto [id, n] : {std::pair{first[0], &n1}, std::pair{second[0], &n2}}) {
                ASSERT_EQ(id.rfind("1.", 0), 0u) << id;
                ASSERT_GT(id.size(), 6u) << id;
                ASSERT_EQ(id.substr(id.size() - 4), ";0:1") << id;
                *n = id.substr(2, id.size() - 6);
                ASSERT_EQ(n->find_first_not_of("0123456789"), std::string::npos) << id;
            }
            EXPECT_EQ(count(n2) - count(n1), 3u);
            // The log's four lines after the first request's (the road's
            // may be written after the fiber's), each
            // id number as its count's distance from the first miss's.
            std::vector<std::string> mine;
            ASSERT_TRUE(WaitFor([&] {
                mine.clear();
                const std::string text = s.AccessLog();
                size_t b = 0;
                for (size_t nl = text.find('\n', b); nl != std::string::npos; b = nl + 1, nl = text.find('\n', b))
                    if (text[b] != '#') {
                        // Without the date and time, its first two fields.
                        std::string l = text.substr(b, nl - b);
                        const size_t cut = l.find('\t', l.find('\t') + 1);
                        if (cut != std::string::npos) l = l.substr(cut);
                        for (size_t at = l.find(port); at != std::string::npos; at = l.find(port, at))
                            l.replace(at, port.size(), "<port>");
                        mine.push_back(l);
                    }
                return mine.size() >= 5;
            }, 20000)) << s.AccessLog();
            ASSERT_EQ(mine.size(), 5u) << s.AccessLog();
            mine.erase(mine.begin());
            for (std::string &l : mine) {
                std::string out;
                for (size_t i = 0; i < l.size();) {
                    size_t j = i;
                    while (j < l.size() && l[j] >= '0' && l[j] <= '9') ++j;
                    if (j - i >= 10) {
                        out += "<+" + std::to_string(count(l.substr(i, j - i)) - count(n1)) + ">";
                        i = j;
                    } else if (j > i) {
                        out += l.substr(i, j - i);
                        i = j;
                    } else {
                        out += l[i++];
                    }
                }
                l = out;
            }
            std::sort(mine.begin(), mine.end());
            if (row.shown) {
                // m1, the two hits, m2 in the order of their counts.
                for (int k = 0; k < 4; ++k) {
                    bool found = false;
                    for (const std::string &l : mine) found = found || l.find("<+" + std::to_string(k) + ">") != std::string::npos;
                    EXPECT_TRUE(found) << k << " in\n" << mine[0] << "\n" << mine[1] << "\n" << mine[2] << "\n" << mine[3];
                }
            }
            lines[road ? 0 : 1] = mine;
            if (road) {
                EXPECT_GE(AnswerCount(s, "served on the NetUser thread"), 2u) << CountedAnswers(s);
            }
            EXPECT_EQ(s.Stop(), 0) << s.Stderr();
        }
        EXPECT_EQ(lines[0], lines[1]) << row.name;
    }
}

// A kept-alive connection whose hits go on past its time-out stays open
// (every request moves the read time-out's deadline on, and the timer
// armed for an earlier one is armed again when it comes), and once idle
// it is closed at the time-out, no earlier, with the road on and off.
class HitRoadKeptIdle : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Road, HitRoadKeptIdle, ::testing::Values(true, false));

TEST_P(HitRoadKeptIdle, EndsAtTheTimeOutOnlyOnceIdleAfterManyHits)
{
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &q) {
        return OriginResponse{.body = "page " + q.target + std::string(300, 'x')}
            .Header("Content-Type", "text/plain")
            .Header("Content-Disposition", "inline");
    });
    MarlpostConfig cfg = TwoThreadsWithMonitoring(origin.Port());
    constexpr int kKeepSecs = 2;
    cfg.cacheXml = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"" + std::to_string(kKeepSecs) + "\"/>";
    // No access log: a client this fast would fill the thread's ring of
    // log lines, and the hits it has no room for go to the fiber.
    cfg.accessLog = false;
    MarlpostServer server;
    ASSERT_TRUE(StartWithRoad(server, cfg, GetParam())) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    HttpClient c;
    ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
    // Hits for more than twice the time-out, each answered on the one
    // connection.
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    auto last = start;
    while (last - start < std::chrono::seconds(2 * kKeepSecs + 1)) {
        ASSERT_TRUE(c.Send(Get("/kept", host)));
        HttpResponse r = c.Read();
        ASSERT_TRUE(r.ok()) << "after " << hits << " answers: " << r.error;
        ASSERT_EQ(r.status, 200);
        last = std::chrono::steady_clock::now();
        ++hits;
    }
    if (GetParam()) {
        EXPECT_GE(AnswerCount(server, "served on the NetUser thread"), static_cast<uint64_t>(hits - 1))
            << CountedAnswers(server);
    }
    ASSERT_TRUE(c.WaitClosed(60000)) << "the idle connection stays open";
    // A server's time-out never ends before its time: counted from the
    // last answer's arrival, less the moment it may have taken to come.
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
    EXPECT_GE(idle.count(), kKeepSecs * 1000 - 500);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

// Compressible answers of types that no compression list names are
// learned on the MainService thread, each new type naming a row of the
// compression table, while the statistics pages and the statistics timer
// read those rows on their own threads: the last learned type is named
// whole on the group's page and (in the ThreadSanitizer build) the server
// reports no race.
TEST(StatisticsWhileLearning, LearnedTypesAreNamedWhileThePagesAreRead)
{
    // SHA-1 of "op-pass-7", as the administration server stores it.
    const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
    const char kAdminGood[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a compressible body, said again\n";
    origin.SetHandler([&text](const OriginRequest &q) {
        return OriginResponse{.body = text}
            .Header("Content-Type", "text/x-learned-" + q.target.substr(3) + "; charset=utf-8")
            .Header("Cache-Control", "max-age=600");
    });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    cfg.cachingRules = {{.exp = "/", .expireSecs = 600}};
    cfg.accessLog = false;
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    MarlpostServer server;
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string host = "www.a.com:" + std::to_string(server.ClientPort());
    const HttpRequest page = HttpRequest{.target = "/stats_mgrcompStatsX"}
                                 .Header("Authorization", kAdminGood)
                                 .Header(kAdminRequestHeaderName, "1");

    constexpr int kTypes = 300;
    std::atomic<bool> done{false};
    std::atomic<int> pages{0}, badPages{0};
    std::thread reader([&] {
        while (!done.load()) {
            const HttpResponse r = HttpFetch(server.Addr(), server.StatisticsPort(), page, 20000);
            (r.status == 200 ? pages : badPages).fetch_add(1);
        }
    });
    int compressed = 0;
    HttpClient c;
    c.timeoutMs = 20000;
    ASSERT_TRUE(c.Connect(server.Addr(), server.ClientPort()));
    for (int n = 0; n < kTypes; ++n) {
        HttpResponse r;
        if (c.Send(HttpRequest{.target = "/t/" + std::to_string(n), .host = host}.Header("Accept-Encoding", "gzip")))
            r = c.Read();
        ASSERT_EQ(r.status, 200) << n << ": " << r.error;
        if (r.Header("Content-Encoding") == "gzip") ++compressed;
    }
    done = true;
    reader.join();
    EXPECT_GT(compressed, 0);
    EXPECT_GT(pages.load(), 0);
    EXPECT_EQ(badPages.load(), 0);
    const HttpResponse last = HttpFetch(server.Addr(), server.StatisticsPort(), page, 20000);
    ASSERT_EQ(last.status, 200) << last.error;
    EXPECT_NE(last.body.find("text/x-learned-" + std::to_string(kTypes - 1) + "<"), std::string::npos) << last.body;
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    EXPECT_EQ(server.Stderr().find("ThreadSanitizer"), std::string::npos) << server.Stderr();
}
