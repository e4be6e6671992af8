// The statistics port of a real server, asked with curl: the frame set,
// top frame and menu frame, the checks (subnet, credentials, the local
// exemption that never covers a command that changes state), the control
// commands, the figures of real traffic through the proxy on the older
// pages, the top-process page, and pages asked for at once or dropped
// while they render.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>

#include "browser.h"
#include "scenario.h"

#include "marlpostd_stport_support.h"

namespace {
size_t Rows(const std::string &page, const std::string &caption)
{
    const size_t at = page.find(caption);
    if (at == std::string::npos) return 0;
    const size_t end = page.find("</table>", at) != std::string::npos && caption == "Timed Statistics"
                           ? page.find("</table>", at)
                           : page.find("</TABLE>", at);
    return CountOccurrences(page.substr(at, end - at), "<TR>");
}

// The "Since Start" cell (the third after the name) of a row of the timed page.
std::string SinceStart(const std::string &page, const std::string &name)
{
    size_t at = page.find("-->" + name + "<!-- </a> --></TD>\n");
    if (at == std::string::npos) return "(no row)";
    for (int cell = 0; cell < 3; ++cell) {
        at = page.find("<TD>", at + 1);
        if (at == std::string::npos) return "(no row)";
    }
    const size_t b = at + 4;
    return page.substr(b, page.find("</TD>", b) - b);
}

// The titles of the menu's group links, in their order.
std::vector<std::string> LinkTitles(const std::string &menu)
{
    std::vector<std::string> out;
    for (size_t at = menu.find("<a href=\"stats_mgr"); at != std::string::npos;
         at = menu.find("<a href=\"stats_mgr", at + 1)) {
        const size_t b = menu.find("\"> ", at);
        if (b == std::string::npos) break;
        out.push_back(menu.substr(b + 3, menu.find("</a>", b) - b - 3));
    }
    return out;
}
}  // namespace

// The frame set, its top frame and the menu frame; the fiber path's 404;
// the monitoring reporter with and without a query.
TEST(StatsPort, FrameSetTopFrameMenuAndReporter)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;

    CurlResult r = s.Get("/");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.response.status, 200);
    EXPECT_NE(r.response.Header("Content-Type").find("text/html"), std::string::npos);
    const std::string &fs = r.response.body;
    EXPECT_NE(fs.find("<title>Tavrin Marlpost Internal Diagnosability Monitor</title>"), std::string::npos) << fs;
    EXPECT_NE(fs.find("src=\"/stats_topframe\""), std::string::npos);
    EXPECT_NE(fs.find("src=\"/stats_mainframe\""), std::string::npos);
    EXPECT_EQ(s.Get("/show_details").response.body, fs);

    const std::string top = s.Get("/stats_topframe").response.body;
    for (const char *t : {"Display:", ">As Is<", ">Reset<", ">Unreset<", "Refresh:", "value=\"15\" selected",
                          ">Every 10 Minutes<"})
        EXPECT_NE(top.find(t), std::string::npos) << t;

    const std::string menu = s.Get("/stats_mainframe").response.body;
    EXPECT_NE(menu.find("Diagnosability Information (Mode=NORMAL)"), std::string::npos) << menu.substr(0, 2000);
    const size_t def = menu.find("Default Screens"), cus = menu.find("Custom Screens"), msg = menu.find("Message Screens");
    ASSERT_NE(def, std::string::npos);
    ASSERT_NE(cus, std::string::npos);
    ASSERT_NE(msg, std::string::npos);
    EXPECT_LT(def, cus);
    EXPECT_LT(cus, msg);
    for (const char *t : {"stats_mem\"> Detailed Memory Statistics", "hist_timed_stats\"> Historic Timed Statistics",
                          "top_process\"> Top Process Statistics", "active_msg\"> Active Operations"})
        EXPECT_NE(menu.find(t), std::string::npos) << t;
    // Custom screens by ascending titles: each link's title not below the one before.
    const std::string custom = menu.substr(cus, msg - cus);
    const std::vector<std::string> titles = LinkTitles(custom);
    EXPECT_EQ(titles.size(), 64u);
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end())) << custom.substr(0, 3000);
    const std::string msgs = menu.substr(msg);
    EXPECT_LT(msgs.find("Event Log Trace"), msgs.find("Generic Trace Log"));
    EXPECT_LT(msgs.find("Memory Manager Trace Log"), msgs.find("Statistics Trace Log"));

    EXPECT_EQ(s.Get("/stats_mem?x").response.status, 404);
    EXPECT_EQ(s.Get("/no_such_page").response.status, 404);
    CurlResult q = s.Get("/qev0/Spy");
    EXPECT_EQ(q.response.status, 200);
    EXPECT_EQ(q.response.body, "");
    q = s.Get("/QEV1/spy?x%3C");
    EXPECT_EQ(q.response.status, 200);
    EXPECT_NE(q.response.body.find("nouns "), std::string::npos) << "the monitoring library's report: " << q.response.body;

    // A group page and the overview have the page frame around the report
    // region, and the region ends in the used/size footer.
    const std::string mgr = s.Get("/stats_mgr").response.body;
    EXPECT_NE(mgr.find("<a href=\"stats_mainframe\"> Main</a><br>"), std::string::npos);
    EXPECT_NE(mgr.find("/65496</p>"), std::string::npos) << mgr.substr(0, 500);
    EXPECT_NE(mgr.find("\n</TD></TR></TABLE></body>\n</html>\n"), std::string::npos);
    const std::string g10 = s.Get("/stats_mgr10").response.body;
    EXPECT_NE(g10.find("Site-specific Timed Stats"), std::string::npos);
    EXPECT_EQ(s.Get("/stats_mgr64").response.status, 404);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// Who may ask (a client outside the secure subnet, which loopback never
// is, gets 403: the library's tests show it): without the local exemption every request needs the administrator's credentials;
// with it a local client reads pages without them but still needs them
// for every command that changes state or writes a file.
TEST(StatsPort, SubnetCredentialsAndTheLocalExemption)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    {
        // No MONITORING element: credentials are required, even locally.
        StatsServer s;
        ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
        for (const char *path : {"/", "/stats_mainframe", "/hist_timed_stats", "/qev0/Spy"}) {
            CurlResult r = s.Get(path, false);
            EXPECT_EQ(r.response.status, 401) << path;
            EXPECT_EQ(r.response.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Administrator\"") << path;
            EXPECT_EQ(s.Get(path).response.status, 200) << path;
        }
        EXPECT_EQ(s.server.Stop(), 0);
    }
    {
        StatsServer s;
        ASSERT_TRUE(s.Start("LOCALHOST_REQUIRE_AUTHENTICATION=\"NO\"", "", false)) << s.server.startError;
        for (const char *path : {"/", "/stats_mainframe", "/hist_nontimed_stats", "/stats_mgr5"})
            EXPECT_EQ(s.Get(path, false).response.status, 200) << path;
        for (const char *path : {"/tracedump", "/reset_stats", "/Reset_Stats?now", "/unreset_stats", "/cache_dump",
                                 "/ckpt_stats", "/dump_stats", "/start_iologger", "/enable_memtrace",
                                 "/config_reread", "/accesslog_rollover"}) {
            CurlResult r = s.Get(path, false);
            EXPECT_EQ(r.response.status, 401) << path;
            EXPECT_EQ(r.response.Header("WWW-Authenticate"), "Basic Realm=\"Marlpost Administrator\"") << path;
        }
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// Who may ask is known from the head: a client without the right
// credentials or outside the secure subnet is answered before it sent any
// of its body, and a body larger than the port takes is refused on its
// announced length.
TEST(StatsPort, RefusalsComeOnTheHeadBeforeAnyBody)
{
    StatsServer s;
    ASSERT_TRUE(s.Start("", "<SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"127.0.0.1\"/></SECURESUBNET>", false))
        << s.server.startError;
    const std::string good = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7
    struct Row {
        const char *what, *source;
        std::string auth;
        uint64_t length;
        int status;
    } rows[] = {
        {"no credentials", "127.0.0.1", "", 8u << 20, 401},
        {"wrong credentials", "127.0.0.1", "Basic YWRtaW5pc3RyYXRvcjp3cm9uZw==", 8u << 20, 401},
        {"outside the subnet", "127.0.0.2", good, 8u << 20, 403},
        {"body beyond the port's cap", "127.0.0.1", good, 1u << 20, 413},
    };
    for (const Row &r : rows) {
        HttpClient c;
        ASSERT_TRUE(c.Connect(s.server.Addr(), s.server.StatisticsPort(), r.source)) << r.what;
        std::string head = "POST / HTTP/1.1\r\nHost: stats\r\nContent-Length: " + std::to_string(r.length) + "\r\n";
        if (!r.auth.empty()) head += "Authorization: " + r.auth + "\r\n";
        ASSERT_TRUE(c.Send(head + "\r\n")) << r.what;
        HttpResponse a = c.Read(false, 10000);
        ASSERT_TRUE(a.ok()) << r.what << " " << a.error;
        EXPECT_EQ(a.status, r.status) << r.what;
        EXPECT_TRUE(c.WaitClosed()) << r.what;
    }
    // Within the cap the XML protocol answers as before.
    CurlResult ok = s.Get("/", true,
                          "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                          "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"PID\"/></MQSTATS>");
    EXPECT_EQ(ok.response.status, 200) << ok.response.body;
    EXPECT_NE(ok.response.body.find("PID"), std::string::npos) << ok.response.body;
    EXPECT_EQ(s.server.Stop(), 0);
}

// A control command with the administrator's credentials is carried out
// only when the request shows it was not sent by a page of another site
// (the administration server's check): a browser's cross-site GET or POST,
// or one that says nothing of where it comes from, changes nothing.
TEST(StatsPort, ControlCommandsFromAnotherSiteAreRefused)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
    const std::string self = "http://" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort());
    const struct {
        std::vector<std::string> headers;
        int status;
    } rows[] = {
        {{}, 403},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-site"}, 403},
        {{"Origin: http://evil.example"}, 403},
        {{"Referer: http://evil.example/page.html"}, 403},
        {{kAdminRequestHeader, "Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-origin"}, 200},
        {{"Origin: " + self}, 200},
        {{"Referer: " + self + "/stats_mainframe"}, 200},
        {{kAdminRequestHeader}, 200},
    };
    for (const bool post : {false, true}) {
        for (const auto &r : rows) {
            unlink(s.dump.c_str());
            std::vector<std::string> args = {"--max-time", "20", "-u", kAdmin};
            for (const std::string &h : r.headers) args.insert(args.end(), {"-H", h});
            if (post) args.insert(args.end(), {"--data", "x=1"});
            args.push_back(s.Url("/tracedump"));
            CurlResult c = RunCurl(args, 30000);
            const std::string what = (post ? "POST " : "GET ") + (r.headers.empty() ? "-" : r.headers[0]);
            EXPECT_EQ(c.response.status, r.status) << what;
            if (r.status == 403) {
                EXPECT_NE(access(s.dump.c_str(), F_OK), 0) << what << ": nothing is written";
                // The refusal names the header a script sends.
                EXPECT_NE(c.response.body.find("Tavrin-Marlpost-Admin: 1"), std::string::npos) << what;
            }
            // A dump that was made is written before the next row looks.
            else EXPECT_TRUE(WaitFor([&] { return access(s.dump.c_str(), F_OK) == 0; }, 5000)) << what;
        }
    }
    // Pages that change nothing are shown whoever links them.
    CurlResult page = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Sec-Fetch-Site: cross-site", s.Url("/stats_mainframe")}, 30000);
    EXPECT_EQ(page.response.status, 200);
    EXPECT_EQ(s.server.Stop(), 0);
}

// The control commands' answers and effects.
TEST(StatsPort, ControlCommands)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
    CurlResult r = s.Get("/tracedump");
    EXPECT_EQ(r.response.body, "The tracedump file has been generated successfully\n");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(s.dump).find("TraceDump generated for reason: /tracedump") !=
                                     std::string::npos; },
                        5000))
        << ReadFile(s.dump).substr(0, 2000);
    const std::string ok = "<html>\n<head>\n</head>\n<body>\n</body>\n</html>\n";
    for (const char *path : {"/reset_stats", "/Reset_Stats?now", "/reset_timed_stats", "/unreset_stats",
                             "/UNRESET_timed_stats"})
        EXPECT_EQ(s.Get(path).response.body, ok) << path;
    const struct {
        const char *path;
        const char *answer;
    } texts[] = {
        {"/start_iologger", "The I/O Logging configuration was not started: no I/O logger is configured\n"},
        {"/stop_iologger", "The I/O Logging configuration was not stopped: no I/O logger is configured\n"},
        {"/dump_stats", "The statistics information has been dumped\n"},
        {"/ckpt_stats", "The statistics information has been checkpointed\n"},
        {"/enable_memtrace", "The memtrace facility has been successfully enabled\n"},
        {"/disable_memtrace", "The memtrace facility has been successfully disabled\n"},
    };
    for (const auto &t : texts) EXPECT_EQ(s.Get(t.path).response.body, t.answer) << t.path;
    // Only a configured access log is rolled over, never a path the body makes up.
    r = s.Get("/accesslog_rollover", true, "../../../etc/passwd");
    EXPECT_NE(r.response.body.find("The file does not exist."), std::string::npos) << r.response.body;
    r = s.Get("/accesslog_rollover", true, "access_log");
    EXPECT_NE(r.response.body.find("Rollover was successful"), std::string::npos) << r.response.body;
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// Each command's answer says what it did: an I/O logger switched on or
// off only when one is configured and it was not so already, a trace dump
// reported written only when its file was.
TEST(StatsPort, CommandsAnswerWhatHappened)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    {
        StatsServer s;
        s.traceDump = false;
        ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
        EXPECT_EQ(s.Get("/tracedump").response.body,
                  "The tracedump file was not generated: no trace-dump file is configured, or it could not be "
                  "written\n");
        EXPECT_FALSE(FileExists(s.dump));
        EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
    }
    StatsServer s;
    const std::string io = s.server.root.path + "/tmp/io_log";
    s.diagnosticsXml = "<IOLOGGER ENABLED=\"NO\" FILENAME=\"" + io + "\"/>";
    ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
    const struct {
        const char *path;
        const char *answer;
    } steps[] = {
        {"/stop_iologger", "The I/O Logging configuration was not stopped: it is not running\n"},
        {"/start_iologger", "The I/O Logging configuration has been started\n"},
        {"/start_iologger", "The I/O Logging configuration was not started: it is already running\n"},
        {"/stop_iologger", "The I/O Logging configuration has been stopped\n"},
        {"/stop_iologger", "The I/O Logging configuration was not stopped: it is not running\n"},
        {"/tracedump", "The tracedump file has been generated successfully\n"},
    };
    for (const auto &t : steps) EXPECT_EQ(s.Get(t.path).response.body, t.answer) << t.path;
    EXPECT_TRUE(FileExists(s.dump));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// Figures of real traffic on the older pages: the client requests since
// start, the rows of two origins, a stopped origin shown dead.
TEST(StatsPort, TimedAndNonTimedPagesCountRealTraffic)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const int n = 7;
    for (int i = 0; i < n; ++i) {
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(),
                                   {.target = "/doc" + std::to_string(i % 3), .host = s.host});
        ASSERT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
    }
    std::string page;
    EXPECT_TRUE(WaitFor([&] {
        page = s.Get("/hist_timed_stats").response.body;
        return SinceStart(page, "HTTP Client Requests") == std::to_string(n) + "  ";
    }, 15000)) << SinceStart(page, "HTTP Client Requests") << "\n" << page.substr(0, 3000);
    EXPECT_EQ(SinceStart(page, "HTTP Requests"), std::to_string(n) + "  ");
    // Three documents were missed once each, the rest were fresh hits.
    EXPECT_EQ(SinceStart(page, "Cacheable Misses in Owned Cache to Client"), "3  ");
    EXPECT_EQ(SinceStart(page, "Fresh Hits in Owned Cache to Client"), std::to_string(n - 3) + "  ");
    // One by one, nobody waited for another's fetch.
    EXPECT_EQ(SinceStart(page, "Collapsed Requests"), "0  ");
    EXPECT_EQ(Rows(page, "Timed Statistics"), 38u) << page;
    EXPECT_NE(page.find("127.0.0.1:Requests"), std::string::npos);
    EXPECT_NE(page.find("127.0.0.1:Avg Latency in secs"), std::string::npos);
    const std::string nt = s.Get("/hist_nontimed_stats").response.body;
    EXPECT_EQ(Rows(nt, "Non-Timed Statistics"), 19u) << nt;
    EXPECT_EQ(nt.find("DEAD"), std::string::npos);

    // The second origin goes away: its requests fail and it is failed over.
    s.o2.Stop();
    EXPECT_TRUE(WaitFor([&] {
        (void)HttpFetch(s.server.Addr(), s.server.ClientPort(),
                        {.target = "/b" + std::to_string(rand()), .host = "www.b.com:" + std::to_string(s.server.ClientPort())},
                        5000);
        return s.Get("/hist_nontimed_stats").response.body.find("DEAD") != std::string::npos;
    }, 20000));
    EXPECT_NE(s.Get("/hist_timed_stats").response.body.find("DEAD"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

TEST(StatsPort, WithoutOriginsThePagesHaveTheSiteRowsOnly)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    MarlpostServer server;
    MarlpostConfig cfg;
    cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
    ASSERT_TRUE(server.Start(cfg)) << server.startError;
    const std::string base = "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort());
    CurlResult t = RunCurl({"-u", kAdmin, base + "/hist_timed_stats"});
    CurlResult nt = RunCurl({"-u", kAdmin, base + "/hist_nontimed_stats"});
    EXPECT_EQ(Rows(t.response.body, "Timed Statistics"), 32u) << t.response.body;
    EXPECT_EQ(Rows(nt.response.body, "Non-Timed Statistics"), 15u) << nt.response.body;
    EXPECT_EQ(server.Stop(), 0);
}

// The top-process page: the summary rows, the header row and at most 25
// process rows.
TEST(StatsPort, TopProcessPage)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    if (access("/usr/bin/top", X_OK) != 0 && access("/bin/top", X_OK) != 0) GTEST_SKIP() << "no top";
    StatsServer s;
    ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
    const std::string page = s.Get("/top_process").response.body;
    const size_t cap = page.find("<CAPTION><H3>Top Process Statistics</H3></CAPTION>");
    ASSERT_NE(cap, std::string::npos) << page.substr(0, 2000);
    const size_t th = page.find("<TH>PID</TH>", cap);
    ASSERT_NE(th, std::string::npos) << page.substr(cap, 3000);
    EXPECT_GT(CountOccurrences(page.substr(cap, th - cap), "<TR><TD>"), 0u) << "summary rows";
    const size_t rows = CountOccurrences(page.substr(th), "<TR><TD>");
    EXPECT_GT(rows, 0u);
    EXPECT_LE(rows, 25u);
    EXPECT_EQ(s.server.Stop(), 0);
}

// Pages asked for at once all come whole; a client that drops while its
// page renders and a stop at that moment leave the server well.
TEST(StatsPort, PagesInTurnAndDroppedClients)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start("", "", false)) << s.server.startError;
    // Eight requests at once, group pages and the older pages mixed.
    std::vector<std::string> args = {"-s", "-u", kAdmin, "--max-time", "30", "-Z", "--parallel-max", "8"};
    const std::vector<std::string> paths = {"/stats_mgr10", "/stats_mgr6", "/hist_timed_stats", "/top_process",
                                            "/stats_mgr", "/stats_mgr9", "/hist_nontimed_stats", "/stats_mgr12"};
    for (const std::string &p : paths) args.push_back(s.Url(p));
    CurlResult all = RunCurl(args, 60000);
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(CountOccurrences(all.out + all.response.body, "\n</html>\n"), paths.size());
    for (const std::string &p : paths) {
        CurlResult r = s.Get(p);
        EXPECT_EQ(r.response.status, 200) << p;
        EXPECT_NE(r.response.body.find("</html>\n"), std::string::npos) << p;
    }
    // Clients that go away at once.
    const std::string auth = "Authorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n\r\n";
    for (const char *p : {"/top_process", "/stats_mgr10", "/stats_mgr5"}) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, std::string("GET ") + p + " HTTP/1.1\r\nHost: stats\r\n" + auth, 5000));
        close(fd);
    }
    EXPECT_EQ(s.Get("/stats_mgr10").response.status, 200);
    // A stop while a page renders.
    const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /top_process HTTP/1.1\r\nHost: stats\r\n" + auth, 5000));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
    close(fd);
    EXPECT_EQ(s.server.EventProblems(), std::vector<std::string>{});
}

// Slow heads that fill the statistics port's 64 connections and queue
// behind them do not lock it out: a client whose head arrives whole gets
// its page, the slowest heads giving way to it, and the flood's
// connections are closed no more than the room needs.
TEST(StatsPort, SlowHeadsDoNotLockThePortOut)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    constexpr int kSlots = 64, kQueued = 16;
    std::vector<int> flood;
    for (int i = 0; i < kSlots + kQueued; ++i) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000);
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
        // A head that never ends.
        ASSERT_TRUE(SendAll(fd, "GET /stats_mgr10 HTTP/1.1\r\nHost: st", 5000)) << i;
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> args = {"--max-time", "120", "-H", kAdminRequestHeader, "-u", kAdmin,
                                         s.Url("/stats_mainframe")};
        CurlResult r = RunCurl(args, 150000);
        ASSERT_EQ(r.exitStatus, 0) << round << ": " << r.err;
        EXPECT_EQ(r.response.status, 200) << round;
        EXPECT_NE(r.response.body.find("Diagnosability Information"), std::string::npos) << round;
    }
    int closed = 0;
    for (int fd : flood) {
        char c;
        const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
        closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
        close(fd);
    }
    // At least one slow head gave way; the queued ones and one per page at most.
    EXPECT_GE(closed, 1);
    EXPECT_LE(closed, kQueued + 3);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// Wrong passwords from another address do not keep the administrator
// out: of 300 connections from 127.0.0.2 guessing the administrator's
// password, a few wait out their refusal (all but the first of the burst
// would wait five seconds) without holding one of the port's slots, and
// the rest, beyond the address's waiting set, are refused at once, so the
// administrator's requests from 127.0.0.1, sent behind all of them, are
// answered while the waiting guesses still wait: on the statistics port
// (64 slots) as on the invalidation port.  A guess is refused, or closed
// when room is needed (waiting guesses go first), never served.
TEST(StatsPort, WrongPasswordsFromAnotherAddressDoNotLockTheAdministratorOut)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const char kWrong[] = "Basic YWRtaW5pc3RyYXRvcjp3cm9uZw==";   // administrator:wrong
    const char kRight[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7
    struct Row {
        const char *name;
        int port;
        HttpRequest guess, admin;
    };
    const HttpRequest inv{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = "<x/>"};
    const HttpRequest stats{.target = "/stats_mainframe", .host = "st"};
    std::vector<Row> rows = {{"statistics", s.server.StatisticsPort(), stats, stats},
                             {"invalidation", s.server.InvalidationPort(), inv, inv}};
    for (Row &row : rows) {
        row.guess.Header("Authorization", kWrong);
        row.admin.Header("Authorization", kRight);
        row.admin.Header(kAdminRequestHeaderName, "1");
        constexpr int kGuessers = 300;
        std::atomic<int> sent{0}, refused{0}, closed{0}, other{0};
        std::vector<std::thread> guessers;
        for (int i = 0; i < kGuessers; ++i)
            guessers.emplace_back([&] {
                HttpClient c;
                c.timeoutMs = 120000;
                const bool ok = c.Connect(s.server.Addr(), row.port, "127.0.0.2") && c.Send(row.guess);
                ++sent;
                const HttpResponse a = ok ? c.Read() : HttpResponse{};
                ++(a.status == 401 ? refused : a.ok() || a.status ? other : closed);
            });
        // Every guess is in the port's hands, or in its queue, before the
        // administrator asks.
        EXPECT_TRUE(WaitFor([&] { return sent.load() == kGuessers; }, 60000)) << row.name;
        for (int round = 0; round < 3; ++round) {
            HttpClient c;
            c.timeoutMs = 120000;
            ASSERT_TRUE(c.Connect(s.server.Addr(), row.port, "127.0.0.1")) << row.name;
            ASSERT_TRUE(c.Send(row.admin)) << row.name;
            const HttpResponse a = c.Read();
            ASSERT_TRUE(a.ok()) << row.name << " " << round << ": " << a.error;
            EXPECT_NE(a.status, 401) << row.name << " " << round;
            EXPECT_LT(a.status, 500) << row.name << " " << round;
            if (row.port == s.server.StatisticsPort()) {
                EXPECT_EQ(a.status, 200) << round;
                EXPECT_NE(a.body.find("Diagnosability Information"), std::string::npos) << round;
            }
            // Answered while guesses still wait out their refusals:
            // queued behind them, the administrator would have waited for
            // one of their five-second rounds at least.
            EXPECT_LT(refused.load() + closed.load(), kGuessers) << row.name << " " << round;
        }
        for (std::thread &t : guessers) t.join();
        EXPECT_EQ(refused.load() + closed.load(), kGuessers) << row.name;
        EXPECT_GE(refused.load(), 1) << row.name;
        EXPECT_EQ(other.load(), 0) << row.name;
        std::printf("%s port: %d guesses refused, %d closed\n", row.name, refused.load(), closed.load());
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

namespace {
// Debian's chromium driver beside the browser.
bool HaveChromeDriver() { return access("/usr/bin/chromedriver", X_OK) == 0; }
}  // namespace

// The frame set, the menu, the historic pages and the top-process page in
// a real browser through the port with credentials: each page's document
// holds what the page is about (a page that does not load fails), and a
// screenshot of each is kept.
TEST(StatsPortBrowser, PagesOpenInHeadlessChromium)
{
    const std::string chromium = ChromiumPath();
    if (chromium.empty() || !HaveChromeDriver()) GTEST_SKIP() << "chromium or chromedriver is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (int i = 0; i < 5; ++i)
        (void)HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/p" + std::to_string(i % 2), .host = s.host});
    const std::string dir = ShotDir("stport-screenshots");
    const std::string base = "http://administrator:op-pass-7@" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort());
    const struct {
        const char *path, *shot, *expect;
    } pages[] = {
        {"/", "frameset.png", "Tavrin Marlpost Internal Diagnosability Monitor"},
        {"/stats_mainframe", "menu.png", "Diagnosability Information (Mode=NORMAL)"},
        {"/hist_timed_stats", "hist_timed.png", "HTTP Client Requests"},
        {"/hist_nontimed_stats", "hist_nontimed.png", "Open Connections"},
        {"/top_process", "top_process.png", "Top Process Statistics"},
        {"/no_such_page", "", "Not Found"},
    };
    const std::string profile = s.server.root.path + "/chromium-profile";
    for (const auto &p : pages) {
        const std::vector<std::string> common = {chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                                 "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                                                 "--window-size=1280,1024"};
        std::vector<std::string> dom = common;
        dom.push_back("--dump-dom");
        dom.push_back(base + p.path);
        ProcResult d = RunProcess(dom, {"HOME=" + s.server.root.path}, 60000);
        ASSERT_EQ(d.status, 0) << p.path << "\n" << d.err.substr(0, 2000);
        if (!*p.shot) {
            // A page that does not load is told apart: the browser shows the error.
            EXPECT_EQ(d.out.find("Diagnosability"), std::string::npos) << p.path;
            continue;
        }
        EXPECT_NE(d.out.find(p.expect), std::string::npos) << p.path << "\n" << d.out.substr(0, 2000);
        const std::string shot = dir + "/" + p.shot;
        unlink(shot.c_str());
        std::vector<std::string> pic = common;
        pic.push_back("--screenshot=" + shot);
        pic.push_back(base + p.path);
        ProcResult r = RunProcess(pic, {"HOME=" + s.server.root.path}, 60000);
        EXPECT_EQ(r.status, 0) << p.path << "\n" << r.err.substr(0, 2000);
        struct stat st {};
        EXPECT_EQ(stat(shot.c_str(), &st), 0) << shot;
        EXPECT_GT(st.st_size, 1000) << shot;
    }
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// 1,100 connections from another address whose heads never end, far more
// than the port's 64 slots, reopened as the port closes them: the
// administrator's pages are answered throughout.
TEST(StatsPort, AThousandSlowHeadsLeaveTheAdministratorIn)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 4096) {
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 4096) GTEST_SKIP() << "descriptor limit " << rl.rlim_max;
        rl.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    std::vector<int> flood(1100, -1);
    auto topUp = [&] {
        for (int &fd : flood) {
            if (fd >= 0) {
                char c;
                const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
                if (!(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))) continue;
                close(fd);
            }
            fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000, "127.0.0.2");
            if (fd >= 0) (void)SendAll(fd, "GET /stats_mgr10 HTTP/1.1\r\nHost: st", 5000);
        }
    };
    topUp();
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> args = {"--max-time", "120", "-H", kAdminRequestHeader, "-u", kAdmin,
                                         s.Url("/stats_mainframe")};
        CurlResult r = RunCurl(args, 150000);
        ASSERT_EQ(r.exitStatus, 0) << round << ": " << r.err;
        EXPECT_EQ(r.response.status, 200) << round;
        EXPECT_NE(r.response.body.find("Diagnosability Information"), std::string::npos) << round;
        topUp();
    }
    for (int fd : flood)
        if (fd >= 0) close(fd);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// A client that connects and only then writes its head is taken in while
// slow heads crowd the port: until its grace has passed, a connection that
// has sent nothing yet is not the one closed to make room for them.
TEST(StatsPort, AConnectionThatHasNotWrittenYetKeepsItsGrace)
{
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const auto t0 = std::chrono::steady_clock::now();
    const int quiet = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000);
    ASSERT_GE(quiet, 0);
    // More slow heads than the port's 64 slots, after the quiet one.
    constexpr int kFlood = 100, kSlots = 64;
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000, "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(SendAll(fd, "GET /stats_mgr10 HTTP/1.1\r\nHost: st", 5000)) << i;
        flood.push_back(fd);
    }
    // Every slow head beyond the slots needs room: wait until that many
    // connections were closed for it, the quiet one counted too.
    std::vector<char> ended(kFlood + 1, 0);
    int closes = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (closes < kFlood + 1 - kSlots && std::chrono::steady_clock::now() < bound) {
        std::vector<pollfd> pf;
        for (int i = 0; i <= kFlood; ++i)
            if (!ended[i]) pf.push_back({i == kFlood ? quiet : flood[i], POLLIN | POLLRDHUP, 0});
        if (poll(pf.data(), pf.size(), 1000) <= 0) continue;
        for (const pollfd &p : pf) {
            if (!p.revents) continue;
            const int i = p.fd == quiet ? kFlood : static_cast<int>(std::find(flood.begin(), flood.end(), p.fd) - flood.begin());
            ended[i] = 1;
            ++closes;
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Only a client silent past the full grace may have been given up.
    if (took < 2.0) {
        EXPECT_FALSE(ended[kFlood]) << "closed for room after " << took << " s";
    }
    if (!ended[kFlood]) {
        const std::string request = std::string("GET /stats_mainframe HTTP/1.1\r\nHost: st\r\n") +
                                    kAdminRequestHeader + "\r\nConnection: close\r\n"
                                    "Authorization: Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=\r\n\r\n";   // administrator:op-pass-7
        const bool sent = SendAll(quiet, request, 5000);
        std::string got;
        while (sent && RecvSome(quiet, &got, 120000) > 0) {
        }
        const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (all < 2.0) {
            EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK") << all << " s: " << got;
        }
    }
    close(quiet);
    for (int fd : flood) close(fd);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// 200 wrong passwords sent at once from one address over 200 connections:
// after the burst's second refusal the address's credentials are checked
// once per four seconds at most, the others are refused unchecked and say
// so, so that parallel connections buy no more guesses.
TEST(StatsPort, ParallelWrongPasswordsAreCheckedPerAddress)
{
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string wrong = "GET /stats_mainframe HTTP/1.1\r\nHost: st\r\nAuthorization: Basic "
                              "YWRtaW5pc3RyYXRvcjp3cm9uZw==\r\nConnection: close\r\n\r\n";   // administrator:wrong
    std::vector<int> fds;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000, "127.0.0.3");
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(SendAll(fd, wrong, 5000)) << i;
        fds.push_back(fd);
    }
    size_t checked = 0, unchecked = 0;
    for (int fd : fds) {
        std::string got;
        while (RecvSome(fd, &got, 120000) > 0) {
        }
        close(fd);
        ASSERT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 401 Unauthorized") << got;
        if (got.find("these were not checked") != std::string::npos) ++unchecked;
        else ++checked;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(checked + unchecked, 200u);
    EXPECT_LE(static_cast<double>(checked), 2.0 + took / 4.0) << checked << " checked in " << took << " s";
    // Another address is checked as ever.
    std::vector<std::string> args = {"--max-time", "120", "-H", kAdminRequestHeader, "-u", kAdmin, s.Url("/stats_mainframe")};
    CurlResult r = RunCurl(args, 150000);
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The admission states' statistics rows: guesses waiting out their
// refusals count in their row, at most the address's bound of them, and
// the row is back at 0 once they end.
TEST(StatsPort, AdmissionStatesHaveARowEach)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string wrong = "GET /stats_mainframe HTTP/1.1\r\nHost: st\r\nAuthorization: Basic "
                              "YWRtaW5pc3RyYXRvcjp3cm9uZw==\r\nConnection: close\r\n\r\n";   // administrator:wrong
    // The rows by their names (DESC) and counts.
    const auto rows = [&] {
        const std::string query = "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                  "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"wxnetAdmitX\"/></MQSTATS>";
        CurlResult r = RunCurl({"--max-time", "20", "-u", kAdmin, "-H", "Content-Type: text/xml", "--data-binary", query,
                                s.Url("/")},
                               30000);
        std::map<std::string, long> out;
        const std::string &doc = r.response.body;
        const std::string open = "<GROUP NAME=\"wxnetAdmitX\"";
        const size_t outer = doc.find(open);
        if (outer == std::string::npos) return out;
        const auto value = [](const std::string &body, const std::string &entry) {
            const size_t e = body.find("<ENTRY NAME=\"" + entry + "\"");
            if (e == std::string::npos) return std::string();
            const size_t vb = body.find("VALUE=\"", e), close = body.find('>', e);
            if (vb == std::string::npos || vb > close) return std::string();
            return body.substr(vb + 7, body.find('"', vb + 7) - vb - 7);
        };
        for (size_t at = doc.find(open, outer + 1); at != std::string::npos; at = doc.find(open, at + 1)) {
            const std::string body = doc.substr(at, doc.find("</GROUP>", at) - at);
            out[value(body, "DESC")] = std::atol(value(body, "AdmitCount").c_str());
        }
        return out;
    };
    std::map<std::string, long> got = rows();
    ASSERT_EQ(got.size(), 4u);
    for (const char *row : {"Admitted", "Parked in the internal backlog", "Waiting out a refusal", "Closing with an answer"})
        EXPECT_EQ(got.count(row), 1u) << row;
    EXPECT_EQ(got["Waiting out a refusal"], 0);
    // The first of a burst is refused at once; those after it wait, as
    // many as the address's bound.
    const int first = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000, "127.0.0.5");
    ASSERT_GE(first, 0);
    ASSERT_TRUE(SendAll(first, wrong, 5000));
    std::string answer;
    while (RecvSome(first, &answer, 30000) > 0) {
    }
    close(first);
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.StatisticsPort(), 5000, "127.0.0.5");
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(SendAll(fd, wrong, 5000)) << i;
        fds.push_back(fd);
    }
    EXPECT_TRUE(WaitFor([&] { return (got = rows())["Waiting out a refusal"] == 4; }, 30000))
        << got["Waiting out a refusal"];
    for (int fd : fds) {
        answer.clear();
        while (RecvSome(fd, &answer, 30000) > 0) {
        }
        close(fd);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 401 Unauthorized");
    }
    EXPECT_TRUE(WaitFor([&] { return (got = rows())["Waiting out a refusal"] == 0; }, 30000))
        << got["Waiting out a refusal"];
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}
