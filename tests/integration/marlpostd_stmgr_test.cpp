// The statistics-manager pages of a real server after real traffic,
// asked with curl on the statistics port: the overview, every group page,
// the shapes of the group tables (headings, vertical tables, vectors,
// context copies, callbacks), the query page, the list layout, the
// captions after a reset, texts from requests never shown unescaped, and
// the pages in headless Chromium.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "browser.h"
#include "marlpostd_stport_support.h"

namespace {
const char kHeadEnd[] = "<a href=\"stats_mainframe\"> Main</a><br>";
const char kClose[] = "\n</TD></TR></TABLE></body>\n</html>\n";

std::string Invalidator() { return std::string("<USER TYPE=\"INVALIDATION\" PASSWORDHASH=\"") + kInvalidatorHash + "\"/>"; }

// The report area of a page: between the frame's head and its closing text.
std::string Report(const std::string &page)
{
    const size_t a = page.find(kHeadEnd);
    const size_t b = page.rfind(kClose);
    if (a == std::string::npos || b == std::string::npos || b < a) return "(no frame)";
    const size_t from = a + sizeof kHeadEnd - 1;
    return page.substr(from, b - from);
}

std::string Trimmed(const std::string &s)
{
    size_t n = s.size();
    while (n && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

void Traffic(StatsServer &s)
{
    for (int i = 0; i < 6; ++i) {
        HttpResponse a = HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/doc" + std::to_string(i % 3), .host = s.host});
        ASSERT_TRUE(a.ok()) << a.error;
    }
}

bool Invalidate(StatsServer &s, const std::string &uri)
{
    const std::string body = "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
                             "<INVALIDATION VERSION=\"VIZ-1.1\"><OBJECT><BASICSELECTOR URI=\"" + uri +
                             "\"/><ACTION REMOVALTTL=\"0\"/></OBJECT></INVALIDATION>";
    HttpRequest r{.method = "POST", .target = "/x-tavrin-cache-invalidate", .host = "inv", .body = body};
    r.Header("Authorization", kInvalidatorAuth);
    HttpResponse a = HttpFetch(s.server.Addr(), s.server.InvalidationPort(), r, 30000);
    return a.ok() && a.status == 200;
}

// The lines of a vertical table after its caption.
size_t Lines(const std::string &page, const std::string &caption)
{
    const size_t at = page.find(caption);
    if (at == std::string::npos) return 0;
    const size_t end = page.find("</TABLE></TD></TR>\n</TABLE><p>", at);
    return CountOccurrences(page.substr(at, end - at), "</TD></TR>\n");
}
}  // namespace

// The overview, every group page, and the shapes of the group tables.
TEST(StatsMgr, OverviewGroupPagesAndTheirShapes)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start("", Invalidator())) << s.server.startError;
    Traffic(s);

    const std::string mgr = s.Get("/stats_mgr").response.body;
    const std::string rep = Report(mgr);
    EXPECT_EQ(rep.size(), 65495u);
    EXPECT_EQ(rep.rfind("<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Statistics Information</H3>\n"
                        "<b><input type=\"button\" onclick=\"input_query()\"  value=\"Advanced Query\"/></b></CAPTION>\n",
                        0),
              0u)
        << rep.substr(0, 400);
    EXPECT_NE(rep.find("<H4>All Groups (Mode=NORMAL:0) [Since Start]<BR>"), std::string::npos) << rep.substr(0, 800);
    EXPECT_NE(rep.find("<TH>Group</TH>\n<TH>Index</TH>\n<TH>Description</TH>\n<TH>Statistic</TH>\n<TH>CurSinceReset</TH>\n"
                       "<TH>TimeStamp</TH>\n<TH>CurSinceStart</TH>\n<TH>NumLastReset</TH>\n"),
              std::string::npos);
    EXPECT_NE(rep.find("<TR><TD>&nbsp;</TD><TD>0</TD><TD>&nbsp;</TD><TD>StatsFormatOutput() duration</TD>"), std::string::npos);
    EXPECT_NE(rep.find("<TR><TD>&nbsp;</TD><TD>0</TD><TD>&nbsp;</TD><TD>StatsFormatOutput() count</TD>"), std::string::npos);
    EXPECT_EQ(CountOccurrences(rep, "<TR><TD>&nbsp;</TD><TD>0</TD>"), 2u);
    const std::string body = Trimmed(rep);
    const size_t foot = body.rfind("<p>");
    ASSERT_NE(foot, std::string::npos);
    EXPECT_EQ(body.substr(foot), "<p>" + std::to_string(foot) + "/65496</p>");

    // Every group page renders whole.
    for (int g = 0; g < 64; ++g) {
        CurlResult r = s.Get("/stats_mgr" + std::to_string(g));
        ASSERT_EQ(r.response.status, 200) << g;
        const std::string p = Report(r.response.body);
        EXPECT_EQ(p.size(), 65495u) << g;
        EXPECT_NE(Trimmed(p).find("/65496</p>"), std::string::npos) << g;
    }
    // The client port's row of the connection statistics.
    const std::string g2 = s.Get("/stats_mgr2").response.body;
    EXPECT_NE(g2.find("<H4>Connection Stats (Mode=NORMAL:0)"), std::string::npos) << Report(g2).substr(0, 1500);
    const std::string g9 = s.Get("/stats_mgr9").response.body;
    EXPECT_NE(g9.find("HTTP Client Requests"), std::string::npos) << Report(g9).substr(0, 1500);

    const std::string g8 = s.Get("/stats_mgr8").response.body;
    EXPECT_NE(g8.find("</CAPTION>\n<TH>Description</TH>\n<TH>Host</TH>\n<TH>Port</TH>\n<TH>Capacity</TH>\n<TH>SSL Version</TH>\n"
                      "<TH>State</TH>\n<TH>UpTime</TH>\n<TH>UpTime%</TH>\n<TH>Workload</TH>\n<TH>Max Workload</TH>\n"
                      "<TH>Sessions</TH>\n<TR>"),
              std::string::npos)
        << Report(g8).substr(0, 2000);
    EXPECT_NE(g8.find("<TD>127.0.0.1</TD>"), std::string::npos);
    const std::string g25 = s.Get("/stats_mgr25").response.body;
    EXPECT_NE(g25.find("</CAPTION>\n<TH>Rule Name</TH>\n"), std::string::npos) << Report(g25).substr(0, 1500);
    EXPECT_EQ(g25.find("Site #"), std::string::npos);
    EXPECT_EQ(g25.find("<TH>Description</TH>"), std::string::npos);

    // The vertical tables.
    std::string g28 = s.Get("/stats_mgr28").response.body;
    EXPECT_NE(g28.find("<H4>Invalidation (Current Request) (Mode=NORMAL:0)"), std::string::npos) << Report(g28).substr(0, 1500);
    EXPECT_EQ(Lines(g28, "Invalidation (Current Request)"), 6u);
    EXPECT_NE(g28.find("<TR><TD>Cache Entries Invalidated So Far</TD><TD ALIGN=RIGHT>***</TD></TR>\n"), std::string::npos);
    EXPECT_EQ(CountOccurrences(g28, ">***</TD></TR>\n"), 6u);
    const std::string g27 = s.Get("/stats_mgr27").response.body;
    EXPECT_EQ(CountOccurrences(g27, ">0.00</TD></TR>\n"), 3u) << Report(g27).substr(0, 3000);
    const std::string g32 = s.Get("/stats_mgr32").response.body;
    EXPECT_EQ(Lines(g32, "Event Log Message Frequency"), 1u) << Report(g32).substr(0, 1500);
    EXPECT_EQ(CountOccurrences(g32, "<TD>0</TD>") + CountOccurrences(g32, "<TD>1</TD>"), 100u);

    ASSERT_TRUE(Invalidate(s, "/doc0"));
    EXPECT_TRUE(WaitFor([&] {
        const std::string p = s.Get("/stats_mgr27").response.body;
        return CountOccurrences(p, ">0.00</TD></TR>\n") < 3;
    }, 10000)) << "the cumulative averages after an invalidation";

    // Thread copies: only referenced ones; the network threads' copies.
    const std::string g58 = s.Get("/stats_mgr58").response.body;
    EXPECT_GT(CountOccurrences(g58, "<TR><TD>"), 1u) << Report(g58).substr(0, 2000);
    const std::string g38 = s.Get("/stats_mgr38").response.body;
    EXPECT_NE(g38.find("<H4>Network Operation"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The query page and a group page's filter.
TEST(StatsMgr, QueryPage)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    Traffic(s);
    const std::string all = s.Get("/stats_query?table=ConnStatsX").response.body;
    EXPECT_NE(all.find("<H4>Connection Stats"), std::string::npos) << Report(all).substr(0, 1500);
    const size_t rows = CountOccurrences(all, "</TD></TR>\n") ;
    EXPECT_GE(rows, 10u) << "every ConnStatsX row";
    const std::string lower = s.Get("/stats_query?table=connstatsx").response.body;
    EXPECT_NE(lower.find("<H4>GenericStats (Mode="), std::string::npos) << Report(lower).substr(0, 800);
    // Without a table the page ends right after its head.
    const std::string none = s.Get("/stats_query").response.body;
    EXPECT_EQ(none.size(), none.find(kHeadEnd) + sizeof kHeadEnd - 1) << none.substr(none.size() > 200 ? none.size() - 200 : 0);
    const std::string filtered = s.Get("/stats_query?table=ConnStatsX&expr=\"ConnCurCount%20%3E%200\"").response.body;
    EXPECT_LT(CountOccurrences(filtered, "<TR><TD>"), CountOccurrences(all, "<TR><TD>"));
    // An expression that selects nothing leaves the caption and headings.
    const std::string nothing = s.Get("/stats_mgr2?table=ConnStatsX&expr=\"ROW%20%3E%20100\"").response.body;
    EXPECT_NE(nothing.find("<H4>Connection Stats"), std::string::npos);
    EXPECT_EQ(CountOccurrences(nothing, "<TR><TD>"), 1u) << "the page's own cell only";
    // One that does not compile: an empty cell, and 9807 in the event log.
    const std::string bad = s.Get("/stats_query?table=ConnStatsX&expr=\"1%20%3E%20(((\"").response.body;
    EXPECT_NE(Report(bad).find("</CAPTION>\n<TR><TD></TD></TR>\n</TABLE><p>"), std::string::npos)
        << Report(bad).substr(0, 600) << s.server.EventLog();
    EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("9807") != std::string::npos; }, 5000));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The list layout, and the captions after a reset and an unreset.
TEST(StatsMgr, ListLayoutAndSinceReset)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    s.extraCacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"STATSMGRTILEDOUTPUT\" VALUE=\"NO\"/></TWEAKINFO>";
    ASSERT_TRUE(s.Start()) << s.server.startError;
    Traffic(s);
    const std::string g5 = Report(s.Get("/stats_mgr5").response.body);
    EXPECT_EQ(CountOccurrences(g5, "<CAPTION><H4>"), 1u) << g5.substr(0, 1500);
    EXPECT_NE(g5.find("<TR><TD>Host-aggregated Timed Stats</TD><TD>0</TD><TD>&nbsp;</TD><TD>HTTP Requests</TD>"),
              std::string::npos)
        << g5.substr(0, 1500);
    const std::string g58 = Report(s.Get("/stats_mgr58").response.body);
    const size_t captions = CountOccurrences(g58, "<CAPTION><H4>");
    EXPECT_GT(captions, 1u);
    // Each further caption (one per thread copy) after a closed table; a
    // caption cut at the end of a full buffer counts in neither.
    EXPECT_EQ(CountOccurrences(g58, "</TABLE><TABLE ID=\"StatsMgrData\" ALIGN=CENTER BORDER=1><CAPTION><H4>"), captions - 1)
        << g58.substr(0, 3000);

    EXPECT_EQ(s.Get("/reset_stats").response.status, 200);
    EXPECT_NE(s.Get("/stats_mgr9").response.body.find("[Since Reset]"), std::string::npos);
    EXPECT_EQ(s.Get("/unreset_stats").response.status, 200);
    EXPECT_NE(s.Get("/stats_mgr9").response.body.find("[Since Start]"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// A request whose address or host holds a script shows on no page as one.
TEST(StatsMgr, RequestTextsNeverScriptAPage)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string script = "<script>alert(1)</script>";
    (void)HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/" + script, .host = s.host}, 5000);
    (void)HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/x", .host = script}, 5000);
    (void)HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/%3Cscript%3Ealert(1)%3C/script%3E", .host = s.host}, 5000);
    for (int g = -1; g < 64; ++g) {
        const std::string p = g < 0 ? "/stats_mgr" : "/stats_mgr" + std::to_string(g);
        EXPECT_EQ(s.Get(p).response.body.find(script), std::string::npos) << p;
    }
    EXPECT_EQ(s.Get("/stats_query?table=wxcaPopReqX").response.body.find(script), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The overview, a page of each shape and the query page in a browser.
TEST(StatsMgrBrowser, PagesOfEachShapeInHeadlessChromium)
{
    const std::string chromium = ChromiumPath();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
    StatsServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    Traffic(s);
    const std::string base = "http://administrator:op-pass-7@" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort());
    const struct {
        const char *path, *shot, *expect;
    } pages[] = {
        {"/stats_mgr", "stats_mgr.png", "All Groups"},
        {"/stats_mgr10", "named_rows.png", "Site-specific Timed Stats"},
        {"/stats_mgr28", "vertical.png", "Invalidation (Current Request)"},
        {"/stats_mgr1", "vectors.png", "Session Binding Stats"},
        {"/stats_mgr14", "rings.png", "Stats MessageQ1"},
        {"/stats_mgr58", "context_copies.png", "Per Thread Stats"},
        {"/stats_mgr38", "norootdsp.png", "Network Operation"},
        {"/stats_query?table=ConnStatsX&expr=\"ConnCurCount%20%3E%200\"", "query.png", "Connection Stats"},
    };
    const std::string dir = ShotDir("stport-screenshots");
    const std::string profile = s.server.root.path + "/chromium-profile";
    for (const auto &p : pages) {
        const std::vector<std::string> common = {chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                                 "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                                                 "--window-size=1400,1100"};
        std::vector<std::string> dom = common;
        dom.push_back("--dump-dom");
        dom.push_back(base + p.path);
        ProcResult d = RunProcess(dom, {"HOME=" + s.server.root.path}, 60000);
        ASSERT_EQ(d.status, 0) << p.path << "\n" << d.err.substr(0, 2000);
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

// The request filters' rows are the copies of their groups: the flags of a
// rule read "Yes" and "No", never the numbers.  The compression table's
// rows without a MIME name are left out of its page but keep their row
// numbers.
TEST(StatsMgr, FilterFlagsAndUnnamedRows)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    StatsServer s;
    s.siteXml = "<REQUEST_FILTERS><REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" "
                "AUDITLEVEL=\"BOTH\"/><RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
                "<URLEXP EXP=\"/private/\" TYPE=\"PREFIX\"/></RF_URL_RULE><RF_CATCHALL_RULE ACTION=\"ALLOW\" "
                "MONITOR=\"OFF\"/></REQUEST_FILTER_URL></REQUEST_FILTERS>";
    ASSERT_TRUE(s.Start()) << s.server.startError;
    Traffic(s);
    EXPECT_EQ(HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/private/x", .host = s.host}).status, 403);

    const struct {
        int group;
        const char *row;   // the start of the row: name, site, rule #, Enabled, Deny, Monitor Only, Matched
    } rows[] = {
        {41, "<TR><TD>Url</TD><TD>www.a.com</TD><TD ALIGN=RIGHT>1</TD><TD ALIGN=RIGHT>Yes</TD><TD ALIGN=RIGHT>Yes</TD>"
             "<TD ALIGN=RIGHT>No</TD><TD ALIGN=RIGHT>1</TD>"},
        {41, "<TR><TD>Url-Catch All</TD><TD>www.a.com</TD><TD ALIGN=RIGHT>2</TD><TD ALIGN=RIGHT>Yes</TD>"
             "<TD ALIGN=RIGHT>No</TD><TD ALIGN=RIGHT>No</TD><TD ALIGN=RIGHT>6</TD>"},
        // The grouped table by URL takes the deny before the enabled cell.
        {52, "<TR><TD>Url</TD><TD>www.a.com</TD><TD ALIGN=RIGHT>1</TD><TD ALIGN=RIGHT>Yes</TD><TD ALIGN=RIGHT>Yes</TD>"
             "<TD ALIGN=RIGHT>No</TD><TD ALIGN=RIGHT>1</TD>"},
        {52, "<TR><TD>Url-Catch All</TD><TD>www.a.com</TD><TD ALIGN=RIGHT>2</TD><TD ALIGN=RIGHT>No</TD>"
             "<TD ALIGN=RIGHT>Yes</TD><TD ALIGN=RIGHT>No</TD><TD ALIGN=RIGHT>6</TD>"},
    };
    for (const auto &r : rows) {
        const std::string page = Report(s.Get("/stats_mgr" + std::to_string(r.group)).response.body);
        EXPECT_NE(page.find(r.row), std::string::npos) << r.group << "\n" << page.substr(0, 3000);
    }

    // The named rows in page order, then each found again by its row
    // number alone.
    const std::string all = Report(s.Get("/stats_mgr18").response.body);
    std::vector<std::string> names;
    const std::string heads = "<TH>Last Attempted</TH>\n";
    for (size_t at = all.find("<TR><TD>", all.find(heads)); at != std::string::npos && names.size() < 3;
         at = all.find("<TR><TD>", at + 1)) {
        const size_t b = at + 8;
        names.push_back(all.substr(b, all.find("</TD>", b) - b));
    }
    ASSERT_EQ(names.size(), 3u) << all.substr(0, 2000);
    std::vector<std::pair<int, std::string>> numbered;
    for (int k = 0; k < 307 && numbered.size() < 3; ++k) {
        const std::string p = Report(s.Get("/stats_mgr18?table=compStatsX&expr=\"ROW%20==%20" + std::to_string(k) + "\"").response.body);
        const size_t at = p.find("<TR><TD>", p.find(heads));
        EXPECT_LE(CountOccurrences(p, "<TR><TD>"), 2u) << k;   // the frame's cell and at most one row
        if (at == std::string::npos) continue;
        numbered.push_back({k, p.substr(at + 8, p.find("</TD>", at + 8) - at - 8)});
    }
    ASSERT_EQ(numbered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(numbered[i].second, names[i]) << i;
    // The third named row's number counts the unnamed rows before it.
    EXPECT_GT(numbered[2].first, 2);
    EXPECT_EQ(Report(s.Get("/stats_mgr18?table=compStatsX&expr=\"ROW%20==%202\"").response.body).find(names[2]),
              std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}
