// The scenario test kit against itself: the client against the scripted
// origin (keep-alive, chunked, pipelined, closing, delayed, malformed),
// what the origin records, its static mode, and the cache server started
// and stopped on generated configurations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "scenario.h"

// Runs clients, origins and server processes against each other over loopback sockets. In the
// origin tests an answer is pushed before the request that takes it, the client sends and reads,
// and the origin's records are then compared with what went over the wire. Answers are taken in
// push order, so a request that misses its answer shifts the later ones. The server tests fill a
// configuration, start a process on it and judge it by its ports, its exit status and its event
// log; the last one also fetches through it. Each test makes its own origins and servers, so no
// state passes between tests.
TEST(ScenarioOrigin, KeepAliveConnectionAndItsRecords)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    o.Push(OriginResponse{.body = "first"}.Header("X-Seq", "1"));
    // Eleven bytes in chunks of four go out as "seco", "nd b" and "ody"; the raw check below looks
    // for the first of them, since the decoded body alone would not show where the chunks were
    // cut.
    o.Push({.body = "second body", .framing = OriginFraming::kChunked, .chunkSize = 4});

    HttpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", o.Port()));
    ASSERT_TRUE(c.Send(HttpRequest{.target = "/a?x=1", .host = "www.a.com"}.Header("Accept", "text/html")));
    HttpResponse r1 = c.Read();
    ASSERT_TRUE(r1.ok()) << r1.error;
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.reason, "OK");
    EXPECT_EQ(r1.Header("x-seq"), "1");
    EXPECT_EQ(r1.Header("Content-Length"), "5");
    EXPECT_EQ(r1.framing, BodyFraming::kLength);
    EXPECT_EQ(r1.body, "first");

    // Seven bytes in chunks of three, so the wire carries "k=v", "&w=" and "z". It goes out on the
    // connection of the first request, which the connection checks below rely on.
    ASSERT_TRUE(c.Send(HttpRequest{.method = "POST", .target = "/form", .body = "k=v&w=z", .chunked = true,
                                   .chunkSize = 3}));
    HttpResponse r2 = c.Read();
    ASSERT_TRUE(r2.ok()) << r2.error;
    EXPECT_EQ(r2.framing, BodyFraming::kChunked);
    EXPECT_EQ(r2.body, "second body");
    EXPECT_NE(r2.raw.find("4\r\nseco\r\n"), std::string::npos) << r2.raw;

    std::vector<OriginRequest> reqs = o.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].requestLine, "GET /a?x=1 HTTP/1.1");
    EXPECT_EQ(reqs[0].target, "/a?x=1");
    EXPECT_EQ(reqs[0].Header("host"), "www.a.com");
    EXPECT_EQ(reqs[0].Header("Accept"), "text/html");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, "k=v&w=z") << "recorded de-chunked";
    EXPECT_NE(reqs[1].raw.find("3\r\nk=v\r\n"), std::string::npos) << reqs[1].raw;
    EXPECT_EQ(reqs[1].connection, reqs[0].connection);
    // Counted from zero within the connection: the second request has 1, while the connection's
    // own total below is 2.
    EXPECT_EQ(reqs[1].onConnection, 1);
    std::vector<OriginConnection> conns = o.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].peerAddr, "127.0.0.1");
    EXPECT_EQ(conns[0].requests, 2);
    // The raw texts of the requests, joined, must equal everything received, so no byte is lost or
    // counted twice at the border between two requests.
    EXPECT_EQ(conns[0].received, reqs[0].raw + reqs[1].raw);

    // Unscripted requests are answered 500 and counted.
    EXPECT_EQ(HttpFetch("127.0.0.1", o.Port(), {}).status, 500);
    EXPECT_EQ(o.Unscripted(), 1u);
    // HttpFetch opens a connection of its own, which makes the second one; the client's first
    // connection carried both scripted requests.
    EXPECT_EQ(o.ConnectionCount(), 2u);
}

// Three requests in one write; the answers, one of them to HEAD, read
// apart on the same connection.
TEST(ScenarioOrigin, PipelinedResponsesReadApart)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    o.Push({.body = "one"});
    o.Push({.body = "ignored for HEAD"});
    o.Push(OriginResponse{.body = "three", .framing = OriginFraming::kChunked, .chunkSize = 2}.Header("X-Last", "y"));
    HttpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", o.Port()));
    // The built texts are joined before Send, so the second and third requests are written without
    // waiting for an answer.
    ASSERT_TRUE(c.Send(HttpRequest{.target = "/1"}.Build() + HttpRequest{.method = "HEAD", .target = "/2"}.Build() +
                       HttpRequest{.target = "/3"}.Build()));
    HttpResponse r1 = c.Read();
    // The argument says that the answer belongs to a HEAD request. Its Content-Length is 16, the
    // size of the scripted body, yet no body follows; a reader that took the length at its word
    // would swallow the start of the third answer.
    HttpResponse r2 = c.Read(true);
    HttpResponse r3 = c.Read();
    ASSERT_TRUE(r1.ok() && r2.ok() && r3.ok()) << r1.error << r2.error << r3.error;
    EXPECT_EQ(r1.body, "one");
    EXPECT_EQ(r2.Header("Content-Length"), "16");
    EXPECT_EQ(r2.body, "");
    EXPECT_EQ(r3.body, "three");
    EXPECT_EQ(r3.Header("X-Last"), "y");
    std::vector<OriginRequest> reqs = o.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].method, "HEAD");
    EXPECT_EQ(reqs[2].target, "/3");
    EXPECT_EQ(reqs[2].onConnection, 2);
    EXPECT_EQ(o.ConnectionCount(), 1u);
}

// How each kind of scripted answer reads at the client.
TEST(ScenarioOrigin, ClosingDelayedAndMalformedAnswers)
{
    // What one scripted answer must give: the read's result, the body held by then, and whether
    // the origin closes afterwards. A failed read can still leave a body: with a length of 10 and
    // only "abc" sent, the result is kReadClosed and the body "abc". A kReadBad result does not
    // imply a close, as the origin leaves those connections open.
    struct Case {
        const char *name;
        OriginResponse resp;
        int result;
        std::string body;
        bool closes;
    } cases[] = {
        {"body to the close", {.body = "until the end", .framing = OriginFraming::kToClose}, kReadOk,
         "until the end", true},
        {"close after a length", {.body = "short", .close = true}, kReadOk, "short", true},
        {"keep-alive", {.status = 404, .body = "none"}, kReadOk, "none", false},
        {"no content", {.status = 204}, kReadOk, "", false},
        {"raw, body cut short", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", .close = true},
         kReadClosed, "abc", true},
        {"raw, interim answer first",
         {.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, kReadOk, "ok",
         false},
        {"raw, not HTTP", {.raw = "garbage\r\n\r\n"}, kReadBad, "", false},
        {"raw, two lengths", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
         kReadBad, "", false},
        {"dropped", {.drop = true}, kReadClosed, "", true},
    };
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        o.Push(k.resp);
        // A new connection for each case, because some answers end theirs. The origin stays the
        // same, so each case has to use up the one answer pushed for it.
        HttpClient c;
        ASSERT_TRUE(c.Connect("127.0.0.1", o.Port()));
        ASSERT_TRUE(c.Send(HttpRequest{}));
        HttpResponse r = c.Read();
        EXPECT_EQ(r.result, k.result) << r.error;
        EXPECT_EQ(r.body, k.body);
        // An expected close gets up to five seconds to arrive. An expected open connection can
        // only be shown by waiting, so that wait is kept to 200 ms.
        EXPECT_EQ(c.WaitClosed(k.closes ? 5000 : 200), k.closes);
    }

    // A delayed answer: nothing within a short wait, then all of it.
    o.Push({.body = "late", .delayMs = 400});
    HttpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", o.Port()));
    ASSERT_TRUE(c.Send(HttpRequest{}));
    HttpResponse r;
    // The wait of 50 ms ends well inside the 400 ms delay. The timeout must leave the connection
    // usable, as the next read takes the whole answer from it.
    EXPECT_EQ(c.ReadHead(&r, false, 50), kReadTimeout);
    r = c.Read();
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "late");

    // Chunks sent apart: the head comes first, the body stays incomplete
    // until the later chunks; the read then resumes.
    o.Push({.body = "abcdef", .framing = OriginFraming::kChunked, .chunkSize = 2, .chunkDelayMs = 300});
    ASSERT_TRUE(c.Send(HttpRequest{}));
    ASSERT_EQ(c.ReadHead(&r), kReadOk) << r.error;
    EXPECT_EQ(r.framing, BodyFraming::kChunked);
    // The chunks "ab", "cd" and "ef" are 300 ms apart, so 50 ms cannot cover the body. The next
    // call gets the same response object and continues from what it holds; starting afresh would
    // lose or repeat the chunks already read.
    EXPECT_EQ(c.ReadBody(&r, 50), kReadTimeout);
    EXPECT_EQ(c.ReadBody(&r), kReadOk) << r.error;
    EXPECT_EQ(r.body, "abcdef");

    // A request that is no HTTP is recorded as malformed and refused.
    ASSERT_TRUE(c.Send("NONSENSE\r\n\r\n"));
    r = c.Read();
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(c.WaitClosed());
    std::vector<OriginRequest> reqs = o.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_TRUE(reqs.back().malformed);
    EXPECT_EQ(reqs.back().raw, "NONSENSE\r\n\r\n");
}

// A static origin on a second loopback address, asked from a third one.
TEST(ScenarioOrigin, StaticDirectoryOnADistinctAddress)
{
    TempDir dir;
    WriteFile(dir.File("index.html"), "<html>home</html>");
    // The folder has to exist before a file is written into it.
    mkdir(dir.File("sub").c_str(), 0755);
    WriteFile(dir.File("sub/a.txt"), "text a\n");
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start("127.0.0.2"));
    o.ServeDirectory(dir.path);

    // Requests are kept as complete text, so built and handwritten ones share a table. A query
    // plays no part in finding the file. The %2e%2e case decodes to /sub/../../etc/passwd, one
    // level above the served folder, and gets the same 403 as the plain form.
    struct Case {
        std::string request;
        int status;
        std::string body;
        std::string type;
    } cases[] = {
        {HttpRequest{.target = "/"}.Build(), 200, "<html>home</html>", "text/html"},
        {HttpRequest{.target = "/sub/a.txt?v=2"}.Build(), 200, "text a\n", "text/plain"},
        {HttpRequest{.target = "/sub/missing"}.Build(), 404, "not found\n", "text/plain"},
        {"GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 403, "forbidden\n", "text/plain"},
        {"GET /sub/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 403, "forbidden\n", "text/plain"},
        {HttpRequest{.method = "DELETE", .target = "/sub/a.txt"}.Build(), 405, "method not allowed\n", "text/plain"},
    };
    HttpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.2", o.Port(), "127.0.0.3"));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        ASSERT_TRUE(c.Send(k.request));
        HttpResponse r = c.Read();
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.body, k.body);
        EXPECT_EQ(r.Header("Content-Type"), k.type);
    }
    ASSERT_TRUE(c.Send(HttpRequest{.method = "HEAD", .target = "/sub/a.txt"}));
    HttpResponse head = c.Read(true);
    ASSERT_TRUE(head.ok()) << head.error;
    EXPECT_EQ(head.Header("Content-Length"), "7");
    const std::string modified = head.Header("Last-Modified");
    EXPECT_NE(modified.find(" GMT"), std::string::npos) << modified;
    // Sends back the date the origin has just given for the same unchanged file, so the answer is
    // 304 without a body.
    ASSERT_TRUE(c.Send(HttpRequest{.target = "/sub/a.txt"}.Header("If-Modified-Since", modified)));
    HttpResponse again = c.Read();
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");

    std::vector<OriginConnection> conns = o.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].peerAddr, "127.0.0.3");
    // Six table cases, the HEAD and the conditional request make eight, all on one connection, so
    // the refusals did not close it. The count has to precede the curl run, which adds a request.
    EXPECT_EQ(o.RequestCount(), 8u);

    // GTEST_SKIP leaves the test at once, so whatever does not need curl has to stand above it.
    if (!HaveCurl()) GTEST_SKIP() << "no curl";
    CurlResult k = RunCurl({"http://" + o.HostPort() + "/sub/a.txt"});
    EXPECT_EQ(k.exitStatus, 0) << k.err;
    EXPECT_EQ(k.response.status, 200);
    EXPECT_EQ(k.response.body, "text a\n");
    EXPECT_EQ(k.response.Header("Content-Type"), "text/plain");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(o.Requests().back().Header("User-Agent").rfind("curl/", 0), 0u);
}

// Every option the configuration builder emits is accepted: the server
// reads and checks the file, comes up, logs no error and stops cleanly.
TEST(ScenarioServer, GeneratedConfigurationsStartAndStop)
{
    ScriptedOrigin o1, o2;
    ASSERT_TRUE(o1.Start("127.0.0.1"));
    ASSERT_TRUE(o2.Start("127.0.0.2"));

    MarlpostConfig two;
    // Zero asks for a port to be chosen at the start; the loop below checks that the started
    // server's configuration holds real ones.
    two.clientPorts = {0, 0};
    two.origins = {{.id = "o1", .port = o1.Port()}, {.id = "o2", .host = "127.0.0.2", .port = o2.Port(),
                                                        .attrs = "LOADLIMIT=\"5\""}};
    two.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .aliases = {{"a.com", 0}}},
                 {.name = "www.b.com", .origins = {"o1", "o2"}, .url = "/b/"}};
    two.cachingRules = {{.exp = "/static/", .expireSecs = 60}, {.exp = "\\.cgi$", .type = "REGEX", .cache = false},
                        {.exp = "gif", .type = "FILEEXT"}};

    MarlpostConfig snippets;
    snippets.origins = {{.id = "o1", .port = o1.Port()}};
    snippets.sites = {{.name = "www.c.com", .port = 8099, .origins = {"o1"},
                       .innerXml = "<COMPRESSION ENABLED=\"NO\"/>"}};
    // From here on the settings and raw XML pieces are those the first configuration leaves at
    // their defaults.
    snippets.verbosity = "TRACE";
    snippets.eventLogType = "LEGACY";
    snippets.bufferedLogs = true;
    snippets.accessLog = false;
    snippets.securityXml = "<SERVERTOKENS LEVEL=\"PROD\"/>";
    snippets.afterEventLogXml = "<INVALIDATIONINDEX/>";
    snippets.cachingRulesXml = "<SEARCHKEYOPTIONS ENABLE=\"YES\"/>";
    snippets.beforeSitesXml = "<GLOBALESI INCLUDEDEPTHMAX=\"5\"/>";
    snippets.afterHostsXml = "<TWEAKINFO/>";
    snippets.cacheXml = "<QUENVARNETINFO KEEPALIVE_TIMEOUT=\"5\"/>";

    for (const MarlpostConfig *cfg : {&two, &snippets}) {
        MarlpostServer s;
        ASSERT_TRUE(s.Start(*cfg)) << s.startError;
        SCOPED_TRACE(ReadFile(s.ConfigPath()));
        EXPECT_TRUE(s.Running());
        EXPECT_EQ(atoi(ReadFile(s.PidFile()).c_str()), s.pid);
        // Taken from the server's own configuration, since the one passed in is const and keeps
        // its zeros. With two client ports and the three others, five ports are compared pairwise.
        std::vector<int> ports = s.config.clientPorts;
        ports.insert(ports.end(), {s.StatisticsPort(), s.InvalidationPort(), s.AdminPort()});
        for (size_t i = 0; i < ports.size(); ++i) {
            EXPECT_GT(ports[i], 0);
            for (size_t j = 0; j < i; ++j) EXPECT_NE(ports[i], ports[j]);
        }
        EXPECT_EQ(s.Stop(), 0) << s.Stderr();
        EXPECT_FALSE(s.Running());
        // Read after Stop, so that the log covers the whole run, shutdown included.
        const std::string log = s.EventLog();
        EXPECT_TRUE(HasEvent(log, 9608)) << log;
        EXPECT_TRUE(HasEvent(log, 9610)) << log;
        EXPECT_EQ(s.EventProblems(), std::vector<std::string>{}) << log;
        EXPECT_EQ(FileExists(s.LogDir() + "/access_log"), cfg->accessLog);
    }
    EXPECT_EQ(o1.RequestCount() + o2.RequestCount(), 0u) << "the server does not fetch at start";
}

// A configuration the loader refuses fails the start, and says why.
TEST(ScenarioServer, RefusedConfigurationFailsTheStart)
{
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = 9}};
    // The site names an origin that is not defined above. The loader refuses it for that, and the
    // start error must carry the name.
    cfg.sites = {{.name = "www.a.com", .origins = {"o1", "nowhere"}}};
    MarlpostServer s;
    EXPECT_FALSE(s.Start(cfg));
    EXPECT_FALSE(s.Running());
    EXPECT_NE(s.startError.find("exited with status 1"), std::string::npos) << s.startError;
    EXPECT_NE(s.startError.find("nowhere"), std::string::npos) << s.startError;
    // The log and the error output are joined, so the complaint may stand in either.
    EXPECT_FALSE(EventLogProblems(s.EventLog() + s.Stderr()).empty()) << s.startError;
}

// A port taken between choosing it and the server's bind (another test
// running beside) moves the start to new ports, also when the test makes
// the configuration text itself.
TEST(ScenarioServer, StartMovesToNewPortsWhenOneIsTaken)
{
    ScriptedOrigin o;
    ASSERT_TRUE(o.Start());
    // The answer is computed from the target, so the "doc /m" below shows that the request reached
    // this origin through the server.
    o.SetHandler([](const OriginRequest &q) { return OriginResponse{.body = "doc " + q.target}; });
    MarlpostConfig cfg;
    cfg.origins = {{.id = "o1", .port = o.Port()}};
    cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
    MarlpostServer s;
    int holder = -1, taken = 0, texts = 0;
    // Called once for each attempt, with the ports already chosen. The first call occupies the
    // client port itself, so the server's bind fails and a second attempt follows.
    ASSERT_TRUE(s.StartEdited(cfg, [&](MarlpostConfig &r) {
        if (texts++ == 0) {
            int bound = 0;
            taken = r.clientPorts.at(0);
            holder = ListenTcp(r.listenAddr, taken, &bound, 1);
        }
        // The text is made anew from r each time; a text kept from the first call would name the
        // occupied port again.
        return r.Xml(s.Home()) + "<!-- edited -->\n";
    })) << s.startError;
    // Checked here because the lambda returns a string, and ASSERT macros work only in functions
    // returning void.
    ASSERT_GE(holder, 0);
    EXPECT_EQ(texts, 2);
    EXPECT_NE(s.ClientPort(), taken);
    HttpResponse r = HttpFetch(s.Addr(), s.ClientPort(),
                               HttpRequest{.target = "/m", .host = "www.a.com:" + std::to_string(s.ClientPort())}, 10000);
    EXPECT_TRUE(r.ok()) << r.error.substr(0, 200);
    EXPECT_EQ(r.body, "doc /m");
    // Held until now, so the first port stayed occupied during the second attempt and the fetch.
    close(holder);
    EXPECT_EQ(s.Stop(), 0) << s.Stderr();
}
