// The statistics diagnostics of a real server through its statistics
// port: the memory-manager page, the statistics-log pages and their
// timing, the list layout's header trace, the event-log dump, and the
// recording of the catalogue into logs/stats_data with its playback in
// throwaway instances (playback changes the live statistics for good).
// GCC's optimiser with the sanitizers on warns falsely about its own
// <regex> internals (std::function members "maybe uninitialized").
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "browser.h"
#include "scenario.h"

namespace {
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";  // SHA-1 of "op-pass-7"
const char kAdmin[] = "administrator:op-pass-7";

constexpr size_t kHeader = 1024;
constexpr size_t kRootBlock = 106880;
// formatDurationCount's since-reset value in GenericStats' row (header
// 168 bytes, then formatDuration's 88).
constexpr size_t kCountAt = kRootBlock + 168 + 88;

struct DiagServer {
    ScriptedOrigin o1, o2;
    MarlpostServer server;
    MarlpostConfig cfg;

    // tweaks: TWEAKPARAM elements; origins: 1 or 2; stats: a recording to
    // put in place before the start ("" none).
    bool Start(const std::string &tweaks, int origins = 1, const std::string &stats = "",
               const std::string &verbosity = "NOTIFICATION")
    {
        for (ScriptedOrigin *o : {&o1, &o2})
            o->SetHandler([](const OriginRequest &r) {
                OriginResponse a;
                a.body = "page " + r.target;
                return a;
            });
        if (!o1.Start() || (origins > 1 && !o2.Start())) return false;
        cfg.origins = {{.id = "o1", .port = o1.Port(), .attrs = "OSSTATE=\"ON\""}};
        if (origins > 1) cfg.origins.push_back({.id = "o2", .port = o2.Port(), .attrs = "OSSTATE=\"ON\""});
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        cfg.verbosity = verbosity;
        if (!tweaks.empty()) cfg.cacheXml = "<TWEAKINFO>" + tweaks + "</TWEAKINFO>";
        if (!stats.empty()) {
            mkdir(server.Home().c_str(), 0755);
            mkdir((server.Home() + "/marlpost").c_str(), 0755);
            mkdir(server.LogDir().c_str(), 0755);
            WriteFile(StatsData(), stats);
        }
        if (!server.Start(cfg)) return false;
        cfg = server.config;
        return true;
    }
    std::string StatsData() const { return server.LogDir() + "/stats_data"; }
    CurlResult Get(const std::string &path)
    {
        return RunCurl({"--max-time", "20", "-u", kAdmin, "-H", kAdminRequestHeader,
                        "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + path},
                       30000);
    }
    std::string Page(const std::string &path) { return Get(path).response.body; }
    // The count the statistics-manager page shows for formatDurationCount.
    long long Count()
    {
        const std::string p = Page("/stats_mgr");
        std::smatch m;
        if (!std::regex_search(p, m, std::regex("StatsFormatOutput\\(\\) count</TD><TD>([0-9]+)"))) return -1;
        return std::stoll(m[1]);
    }
};

std::string Tweak(const std::string &name, const std::string &value)
{
    return "<TWEAKPARAM NAME=\"" + name + "\" VALUE=\"" + value + "\"/>";
}

uint32_t U32(const std::string &f, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, f.data() + at, 4);
    return v;
}
uint64_t U64(const std::string &f, size_t at)
{
    uint64_t v = 0;
    memcpy(&v, f.data() + at, 8);
    return v;
}

// The size of a record by the layout the header describes: the root
// block and each piece's rows times row bytes.
size_t RecordSize(const std::string &f)
{
    if (f.size() < kHeader || U32(f, 384) != 47) return 0;
    size_t n = kRootBlock;
    for (size_t k = 0; k < 47; ++k) n += size_t{U32(f, 392 + 8 * k)} * U32(f, 396 + 8 * k);
    return n;
}

std::string Mode(const std::string &page)
{
    std::smatch m;
    return std::regex_search(page, m, std::regex("\\(Mode=([A-Z ]{6}:[0-9]+)\\)")) ? std::string(m[1]) : "(none)";
}

// The part of a page from the text on to the next "</TABLE>".
std::string TableFrom(const std::string &page, const std::string &text)
{
    const size_t at = page.find(text);
    if (at == std::string::npos) return "";
    return page.substr(at, page.find("</TABLE>", at) - at);
}
}  // namespace

// "/stats_mem" and its first four tables.
TEST(StatsDiag, MemoryManagerPage)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    DiagServer s;
    ASSERT_TRUE(s.Start("")) << s.server.startError;
    const std::string p = s.Page("/stats_mem");
    EXPECT_NE(p.find("<CAPTION><H3>Tavrin Marlpost Memory Manager</H3></CAPTION>"), std::string::npos) << p.substr(0, 3000);
    EXPECT_NE(p.find("<TH>Configured Maximum Cache Size</TH>"), std::string::npos);
    const std::string usage = TableFrom(p, "Per Usage Statistics");
    EXPECT_EQ(CountOccurrences(usage, "<TD>Cur</TD>"), 41u);
    EXPECT_EQ(CountOccurrences(usage, "<TD>Avg</TD>"), 41u);
    EXPECT_EQ(CountOccurrences(usage, "<TD>Max</TD>"), 41u);
    EXPECT_NE(usage.find("<TD>Default</TD><TD>Cur</TD>"), std::string::npos) << usage.substr(0, 2000);
    // The document contents row is named by its link to the document
    // statistics, whole and as markup; no name is shown as escaped markup.
    EXPECT_NE(usage.find("<TD><a href=\"stats_mgr21\"> DocContents</a></TD><TD>Cur</TD>"), std::string::npos)
        << usage.substr(0, 2000);
    EXPECT_EQ(usage.find("&lt;a"), std::string::npos) << usage.substr(0, 2000);
    const std::string queues = TableFrom(p, "Free Queue Statistics");
    const size_t lb = queues.find("<TD>LargeBlk</TD><TD>Alloc'd</TD>");
    ASSERT_NE(lb, std::string::npos) << queues.substr(0, 2000);
    EXPECT_NE(queues.find("<TD>In Use</TD>", lb), std::string::npos);
    EXPECT_NE(queues.find("<TD>Avail.</TD>", lb), std::string::npos);
    const std::string gc = TableFrom(p, "Garbage Collection Statistics");
    EXPECT_NE(gc.find("<TD>Memory Context</TD>"), std::string::npos) << gc;
    EXPECT_NE(p.find("<p>"), std::string::npos);
    EXPECT_NE(p.find("/65496</p>"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// "/stats_mem"'s memory given back: a burst of client connections that
// is over owes a release, which the table counts with the pages it gave
// back, the release idle again, and the memory file's state beside it.
TEST(StatsDiag, MemoryPageCountsTheReleaseAfterABurst)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    DiagServer s;
    ASSERT_TRUE(s.Start("")) << s.server.startError;
    const auto row = [&] {
        const std::string t = TableFrom(s.Page("/stats_mem"), "<H4>Memory Given Back</H4>");
        const size_t at = t.find("<TR ALIGN=RIGHT>");
        return at == std::string::npos ? std::string() : t.substr(at);
    };
    std::smatch m;
    const std::regex cells("<TR ALIGN=RIGHT><TD>(\\d+)</TD><TD>(\\d+)</TD><TD>(\\d+)</TD><TD>(\\d+)</TD><TD>(\\d+)</TD>"
                           "<TD>\\d+K</TD><TD>\\d+K</TD><TD>(Idle|Owed|Under Way)</TD><TD>\\d+K</TD>"
                           "<TD>(On|Off)</TD><TD>\\d+K</TD><TD>\\d+K</TD><TD>\\d+</TD></TR>\n");
    std::string before = row();
    ASSERT_TRUE(std::regex_match(before, m, cells)) << before;
    const long bursts = std::stol(m[4]), releases = std::stol(m[5]);
    // Two dozen connections open at once, each answered, then all closed.
    std::vector<int> fds;
    for (int i = 0; i < 24; ++i) {
        const int fd = ConnectTcp(s.server.Addr(), s.server.ClientPort(), 5000);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    for (int fd : fds) {
        const std::string get =
            "GET /burst HTTP/1.1\r\nHost: www.a.com:" + std::to_string(s.server.ClientPort()) + "\r\n\r\n";
        ASSERT_TRUE(SendAll(fd, get, 5000));
        std::string got;
        while (got.find("page /burst") == std::string::npos && RecvSome(fd, &got, 10000) > 0) {
        }
        EXPECT_NE(got.find("page /burst"), std::string::npos) << got;
    }
    for (int fd : fds) close(fd);
    std::string after;
    const bool counted = WaitFor(
        [&] {
            after = row();
            return std::regex_match(after, m, cells) && std::stol(m[4]) > bursts && std::stol(m[5]) > releases &&
                   m[6] == "Idle";
        },
        20000);
    EXPECT_TRUE(counted) << before << " then " << after;
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// "/stats_log0" to "/stats_log3": the category tables, their exact paths,
// escaped texts, the memory trace, the timing count and the list layout's
// header trace.
TEST(StatsDiag, StatisticsLogPages)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    DiagServer s;
    // The monitoring library's pulls would keep the pages active: off.
    ASSERT_TRUE(s.Start(Tweak("STATSMGRTILEDOUTPUT", "NO") + Tweak("MEMLOGROWS", "400") + Tweak("STATSMGRQEVENABLE", "NO"),
                        1, "", "DEBUG")) << s.server.startError;
    // A client URL reaches the event log's messages ("Basic key: ... URI").
    EXPECT_EQ(HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/a?x='y'&z=1", .host = "www.a.com:" + std::to_string(s.server.ClientPort())}).status,
              200);
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.server.EventLog(), 11414, "/a?x='y'&z=1"); }, 10000));

    const struct {
        const char *path;
        const char *start;
    } pages[] = {
        {"/stats_log0", "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>Generic Trace Output</H4></CAPTION>\n"},
        {"/stats_log1", "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Memory Manager Trace Output</H4></CAPTION>\n"},
        {"/stats_log2", "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Statistics Manager Trace Output</H4></CAPTION>\n"},
        {"/stats_log3", "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Event Log Trace Output</H4></CAPTION>\n"},
    };
    for (const auto &pg : pages) {
        CurlResult r = s.Get(pg.path);
        EXPECT_EQ(r.response.status, 200) << pg.path;
        EXPECT_NE(r.response.body.find("<CAPTION><H3>Tavrin Marlpost Statistics Log</H3></CAPTION>\n<TR><TD>\n" +
                                       std::string(pg.start)),
                  std::string::npos)
            << pg.path << "\n" << r.response.body.substr(0, 2000);
    }
    // Nothing writes to the statistics category: its table ends at once.
    EXPECT_NE(s.Page("/stats_log2").find("<TH>To Value</TH>\n</TABLE>\n"), std::string::npos);
    const std::string events = s.Page("/stats_log3");
    const std::string eventRows = TableFrom(events, "Event Log Trace Output");
    const size_t key = eventRows.find("<TD>11414</TD>");
    EXPECT_NE(key, std::string::npos) << eventRows.substr(0, 3000);
    EXPECT_EQ(eventRows.find("x='y'&z=1"), std::string::npos);
    EXPECT_NE(eventRows.find("x=&#39;y&#39;&amp;z=1"), std::string::npos) << eventRows.substr(0, 4000);
    for (const char *p : {"/stats_log4", "/Stats_log1", "/stats_log1?x"})
        EXPECT_EQ(s.Get(p).response.status, 404) << p;

    // The memory manager's entries once its trace is on.
    EXPECT_EQ(s.Get("/enable_memtrace").response.status, 200);
    (void)HttpFetch(s.server.Addr(), s.server.ClientPort(), {.target = "/m", .host = "www.a.com:" + std::to_string(s.server.ClientPort())});
    EXPECT_TRUE(std::regex_search(s.Page("/stats_log1"), std::regex("<TD>@0x[0-9a-f]{16}</TD>")));
    EXPECT_EQ(s.Get("/disable_memtrace").response.status, 200);

    // The page's own pass is counted only within the period after a
    // group page: none of the views above, nor this one, was in it.
    EXPECT_EQ(s.Count(), 0);
    const std::string before = s.Page("/stats_log0");
    EXPECT_EQ(s.Count(), 0);
    (void)s.Page("/stats_mgr5");
    const std::string after = s.Page("/stats_log0");
    EXPECT_EQ(s.Count(), 1);
    // The list layout traced group 5's catalogue header, which has no copies.
    EXPECT_EQ(CountOccurrences(after, "Dumping ctx 0x"), CountOccurrences(before, "Dumping ctx 0x") + 1);
    EXPECT_TRUE(std::regex_search(after, std::regex("Group 0x0x[0-9a-f]+ next 0x\\(nil\\)"))) << after.substr(0, 3000);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The event-log dump of every numeric statistic, through "/dump_stats".
TEST(StatsDiag, EventLogDump)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    DiagServer s;
    ASSERT_TRUE(s.Start("", 1, "", "DEBUG")) << s.server.startError;
    EXPECT_EQ(s.Get("/dump_stats").response.status, 200);
    ASSERT_TRUE(WaitFor([&] { return HasEvent(s.server.EventLog(), 9400, "Complete"); }, 10000));
    const std::string log = s.server.EventLog();
    const std::vector<std::string> begin = EventTexts(log, 9400);
    ASSERT_EQ(begin.size(), 2u);
    EXPECT_NE(begin[0].find("Begin"), std::string::npos);
    EXPECT_NE(begin[1].find("Complete"), std::string::npos);
    const std::vector<std::string> rows = EventTexts(log, 9402);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("formatDuration[0] ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("formatDurationCount[0] ", 0), 0u) << rows[1];
    size_t usage = 0;
    for (const std::string &t : rows) {
        for (const char *g : {"SessBindStatsX[", "tweakStatsX[", "wxlgIOLoggerStatsX[", "wxlgEvtLogFrqX["})
            EXPECT_NE(t.rfind(g, 0), 0u) << t;
        if (t.rfind("wxmmUsageStatsX[40] ", 0) == 0) ++usage;
    }
    EXPECT_EQ(usage, 20u) << "every one of the 41 usage rows, each with its 20 numbers";
    // The dump's lines came in order: Begin first, Complete last.
    EXPECT_LT(log.find("Begin"), log.find("formatDurationCount[0]"));
    EXPECT_GT(log.rfind("Complete"), log.rfind("wxmmUsageStatsX[40]"));
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// RECORD into logs/stats_data and REPLAY of that file in throwaway
// servers; a recording of another layout, a bad header and a missing file.
TEST(StatsDiag, RecordAndPlayback)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    DiagServer rec, zero, lower;
    ASSERT_TRUE(rec.Start(Tweak("STATSMGRLOGMODE", "OUTPUT"))) << rec.server.startError;
    ASSERT_TRUE(zero.Start(Tweak("STATSMGRLOGMODE", "OUTPUT") + Tweak("STATSMGRLOGINTERVAL", "0")))
        << zero.server.startError;
    ASSERT_TRUE(lower.Start(Tweak("STATSMGRLOGMODE", "output"))) << lower.server.startError;

    struct stat st {};
    ASSERT_EQ(stat(rec.StatsData().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Mode(rec.Page("/stats_mgr")), "RECORD:0");
    // Three records, the counts differing: a group page and a log view
    // before each.
    const size_t recSize = RecordSize(ReadFile(rec.StatsData()));
    ASSERT_GT(recSize, kRootBlock);
    for (size_t k = 1; k <= 3; ++k) {
        (void)rec.Page("/stats_mgr5");
        for (size_t v = 0; v < k; ++v) (void)rec.Page("/stats_log0");
        ASSERT_TRUE(WaitFor(
            [&] {
                struct stat now {};
                return stat(rec.StatsData().c_str(), &now) == 0 &&
                       static_cast<size_t>(now.st_size) >= kHeader + k * recSize;
            },
            20000))
            << "record " << k;
    }
    EXPECT_EQ(Mode(rec.Page("/stats_mgr")), "RECORD:3");
    EXPECT_EQ(rec.server.Stop(), 0) << rec.server.Stderr();
    const std::string file = ReadFile(rec.StatsData());
    ASSERT_GT(file.size(), kHeader + kRootBlock);
    EXPECT_EQ(U32(file, 0), 0x1A180u);
    EXPECT_EQ(U32(file, 4), 5u);
    char host[256] = {};
    gethostname(host, 255);
    EXPECT_EQ(std::string(file.data() + 8), std::string(host));
    EXPECT_EQ(U64(file, 304), 0xB000000u);
    // Whole records of one size, as the header's layout gives it (a fourth
    // may have come before the stop).
    EXPECT_EQ((file.size() - kHeader) % recSize, 0u);
    EXPECT_GE(file.size(), kHeader + 3 * recSize);
    // One interval and the pass that found it due: six timer ticks apart.
    // The records carry the wall-clock second of the pass that wrote them
    // (the root block's tNow at 32), and a timer thread that fell behind
    // runs its missed ticks back to back, so under load a record can come
    // a second or two early or late by that clock: the seconds only show
    // that records follow one another at the interval's pace, never
    // closer than the interval less the one late second.
    std::vector<int64_t> t;
    for (size_t i = 0; i < 3; ++i) t.push_back(static_cast<int64_t>(U64(file, kHeader + i * recSize + 32)));
    for (size_t i = 1; i < 3; ++i) EXPECT_GE(t[i] - t[i - 1], 4) << i;
    EXPECT_GE(t[2] - t[0], 9);
    // No reference reaches the file: the row-array references and
    // GenericStats' are zero, no site name is in it.
    for (size_t r = 0; r < 3; ++r) {
        const size_t at = kHeader + r * recSize;
        EXPECT_EQ(U64(file, at + 80), 0u);
        for (size_t k = 0; k < 46; ++k) EXPECT_EQ(U64(file, at + 106392 + 8 * k), 0u) << k;
    }
    EXPECT_EQ(file.find("www.a.com"), std::string::npos);
    std::vector<long long> counts;
    const size_t records = (file.size() - kHeader) / recSize;
    for (size_t r = 0; r < records; ++r) counts.push_back(static_cast<long long>(U64(file, kHeader + r * recSize + kCountAt)));
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[2]);

    // Interval 0: the header only; lower case: no file.
    EXPECT_EQ(Mode(zero.Page("/stats_mgr")), "RECORD:0");
    EXPECT_EQ(ReadFile(zero.StatsData()).size(), kHeader);
    EXPECT_EQ(Mode(lower.Page("/stats_mgr")), "NORMAL:0");
    EXPECT_NE(stat(lower.StatsData().c_str(), &st), 0);
    EXPECT_EQ(zero.server.Stop(), 0);
    EXPECT_EQ(lower.server.Stop(), 0);

    // Playback: each view the next record's counters, then the end.
    {
        DiagServer play;
        ASSERT_TRUE(play.Start(Tweak("STATSMGRLOGMODE", "INPUT"), 1, file)) << play.server.startError;
        for (int k = 1; k <= static_cast<int>(records); ++k) {
            const std::string p = play.Page("/stats_mgr");
            EXPECT_EQ(Mode(p), "REPLAY:" + std::to_string(k));
            std::smatch m;
            ASSERT_TRUE(std::regex_search(p, m, std::regex("StatsFormatOutput\\(\\) count</TD><TD>([0-9]+)")));
            EXPECT_EQ(std::stoll(m[1]), counts[static_cast<size_t>(k - 1)]) << k;
        }
        const std::string eof = "EOF   :" + std::to_string(records + 1);
        EXPECT_EQ(Mode(play.Page("/stats_mgr")), eof);
        EXPECT_EQ(Mode(play.Page("/stats_mgr")), eof);
        // The group page's texts are the live catalogue's.
        EXPECT_NE(play.Page("/stats_mgr5").find("Host-aggregated Timed Stats"), std::string::npos);
        EXPECT_EQ(play.server.Stop(), 0) << play.server.Stderr();
    }
    // A header with another block size, a recording under another layout
    // (one more origin server): ended at start-up.
    std::string bad = file;
    bad[0] = static_cast<char>(0x81);
    const struct {
        const char *what;
        std::string data;
        int origins;
    } refused[] = {{"block size 106881", bad, 1}, {"one more origin server", file, 2}};
    for (const auto &c : refused) {
        DiagServer play;
        ASSERT_TRUE(play.Start(Tweak("STATSMGRLOGMODE", "INPUT"), c.origins, c.data)) << play.server.startError;
        EXPECT_EQ(Mode(play.Page("/stats_mgr")), "EOF   :0") << c.what;
        EXPECT_EQ(play.server.Stop(), 0) << play.server.Stderr();
    }
    // INPUT without a file: REPLAY with nothing read.
    {
        DiagServer play;
        ASSERT_TRUE(play.Start(Tweak("STATSMGRLOGMODE", "INPUT"))) << play.server.startError;
        EXPECT_EQ(Mode(play.Page("/stats_mgr")), "REPLAY:0");
        EXPECT_EQ(Mode(play.Page("/stats_mgr")), "REPLAY:0");
        EXPECT_EQ(play.server.Stop(), 0) << play.server.Stderr();
    }
}

// The memory page in a real browser: the document contents row's name is
// a link to the document statistics, not markup shown as text.
TEST(StatsDiagBrowser, MemoryPageLinksTheDocumentContentsRow)
{
    const std::string chromium = ChromiumPath();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
    DiagServer s;
    ASSERT_TRUE(s.Start("")) << s.server.startError;
    const std::string url = "http://administrator:op-pass-7@" + s.server.Addr() + ":" +
                            std::to_string(s.server.StatisticsPort()) + "/stats_mem";
    ProcResult d = RunProcess({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                               "--user-data-dir=" + s.server.root.path + "/chromium-profile", "--dump-dom", url},
                              {"HOME=" + s.server.root.path}, 60000);
    ASSERT_EQ(d.status, 0) << d.err.substr(0, 2000);
    ASSERT_NE(d.out.find("Per Usage Statistics"), std::string::npos) << d.out.substr(0, 2000);
    // The browser's document holds the link as an element; text that
    // reads as markup would come back escaped.
    EXPECT_NE(d.out.find("<td><a href=\"stats_mgr21\"> DocContents</a></td>"), std::string::npos)
        << d.out.substr(0, 4000);
    EXPECT_EQ(d.out.find("&lt;a href"), std::string::npos);
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
}

// The memory page, every log page and the statistics-manager page during
// a playback in a real browser through the port with credentials; a
// screenshot of each is kept.
TEST(StatsDiagBrowser, PagesOpenInHeadlessChromium)
{
    const std::string chromium = ChromiumPath();
    if (chromium.empty() || !HaveCurl()) GTEST_SKIP() << "chromium or curl is not installed";
    std::string recording;
    {
        DiagServer rec;
        ASSERT_TRUE(rec.Start(Tweak("STATSMGRLOGMODE", "OUTPUT") + Tweak("STATSMGRLOGINTERVAL", "1")))
            << rec.server.startError;
        // Three records: the statistics-manager page's two views (text and
        // picture) take one each.
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string f = ReadFile(rec.StatsData());
                const size_t n = RecordSize(f);
                return n && f.size() >= kHeader + 3 * n;
            },
            20000));
        EXPECT_EQ(rec.server.Stop(), 0);
        recording = ReadFile(rec.StatsData());
    }
    DiagServer s;
    ASSERT_TRUE(s.Start(Tweak("STATSMGRLOGMODE", "INPUT") + Tweak("MEMLOGROWS", "200"), 1, recording, "DEBUG"))
        << s.server.startError;
    const std::string dir = ShotDir("diag-screenshots");
    const std::string base =
        "http://administrator:op-pass-7@" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort());
    const struct {
        const char *path, *shot, *expect;
    } pages[] = {
        {"/stats_mem", "stats_mem.png", "Garbage Collection Statistics"},
        {"/stats_log0", "stats_log0.png", "Generic Trace Output"},
        {"/stats_log1", "stats_log1.png", "Memory Manager Trace Output"},
        {"/stats_log2", "stats_log2.png", "Statistics Manager Trace Output"},
        {"/stats_log3", "stats_log3.png", "Event Log Trace Output"},
        {"/stats_mgr", "stats_mgr_replay.png", "(Mode=REPLAY:"},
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
