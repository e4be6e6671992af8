// Monitoring-service publishing on the cache server with the sample
// configuration: the tree the library's stand-in holds (read through its
// raw report on the statistics port), the dump files, the reporter with
// publishing on and off, the allocation report and the trace lines.
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>

#include "marlpostd_fe_support.h"
#include "scenario.h"
// The catalogue's own table and count of published statistics.
#include "../../src/counters/wxsmctr.h"

namespace {

const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdminGood[] = "Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc=";   // administrator:op-pass-7

struct x_GroupT {
    uint32_t    no;
    const char *name;
    uint32_t    flags;
};
using namespace wxsmTbl;
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) {no, #name, (flags)},
const x_GroupT kGroups[] = {
#include "../../src/counters/wxsm_catalogue.tbl"
};

struct Line {
    std::string kind, type, value;
};
// The raw report: path -> line.
std::map<std::string, Line> ParseRaw(const std::string &text)
{
    std::map<std::string, Line> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Line l;
        std::string path;
        ls >> l.kind >> path >> l.type;
        std::getline(ls, l.value);
        if (!l.value.empty() && l.value[0] == ' ') l.value.erase(0, 1);
        out[path] = l;
    }
    return out;
}

// Direct children of a path (nouns and states) by kind.
std::vector<std::string> Children(const std::map<std::string, Line> &t, const std::string &path, const char *kind)
{
    std::vector<std::string> v;
    const std::string pre = path.empty() ? "" : path + "/";
    for (const auto &[p, l] : t) {
        if (p.compare(0, pre.size(), pre) != 0 || l.kind != kind) continue;
        if (p.find('/', pre.size()) == std::string::npos) v.push_back(p.substr(pre.size()));
    }
    return v;
}

struct QevServer {
    fe::Server s;
    // The stand-in's test requests (allocation, call counts) are answered
    // only in a process started with its test setting.
    bool testHooks = true;
    bool Start(const std::string &general = "", const std::string &sites = "", fe::Config c = fe::Config())
    {
        if (testHooks) c.env.push_back("VUX_STANDIN_TEST_HOOKS=1");
        c.sites = sites;
        c.security = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        c.cacheExtra = "<DIAGNOSTICS><TRACING><COMPONENT NAME=\"stats\" MASK=\"0x8\"/></TRACING></DIAGNOSTICS>";
        c.general = general;
        return s.Start(c);
    }
    HttpResponse Stats(const std::string &target)
    {
        HttpRequest r{.target = target, .host = "stats"};
        r.Header("Authorization", kAdminGood);
        r.Header(kAdminRequestHeaderName, "1");
        return HttpFetch("127.0.0.1", s.stats, r, 15000);
    }
    std::string Trace() const { return ReadFile(s.Logs() + "/wxsm_" + std::to_string(s.pid) + ".trc"); }
    std::vector<std::string> Dumps() const
    {
        std::vector<std::string> v;
        if (DIR *d = opendir(s.Logs().c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).rfind("vux.dat_", 0) == 0) v.push_back(e->d_name);
            closedir(d);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    // A call count of the stand-in.
    uint64_t Calls(const std::string &name)
    {
        std::istringstream in(Stats("/qev1/Spy?counts").body);
        std::string n;
        uint64_t v;
        while (in >> n >> v)
            if (n == name) return v;
        return ~0ull;
    }
};

}  // namespace

// Without the stand-in's test setting the reporter's test requests are
// plain report requests: no block of the asked size is taken, no call
// counts are shown, whoever may reach the statistics port.
TEST(MarlpostdQev, TheTestRequestsOfTheStandInNeedItsTestSetting)
{
    QevServer q;
    q.testHooks = false;
    ASSERT_TRUE(q.Start()) << ReadFile(q.s.tmp.File("stderr.txt"));
    for (const char *target : {"/qev0/Spy?alloc=67108864", "/qev1/Spy?alloc=1048576", "/qev1/Spy?counts"}) {
        SCOPED_TRACE(target);
        HttpResponse r = q.Stats(target);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("allocated"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("vuxInit"), std::string::npos) << r.body;
    }
    // The allocation report never saw a block of a megabyte.
    HttpResponse last = q.Stats("/qev0/Spy");
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(q.s.EventLog().find("VAZ-09445]"), std::string::npos);
}

// Every published group with rows has its group noun under "marlpost" and
// one row noun per row; the row nouns together carry one state (or, for a
// vector, one statistic noun) per published statistic, as many as the
// catalogue counts; no other group has a noun.
TEST(MarlpostdQev, TheTreeHoldsEveryPublishedStatisticOfTheSampleConfiguration)
{
    QevServer q;
    ASSERT_TRUE(q.Start()) << ReadFile(q.s.tmp.File("stderr.txt"));
    HttpResponse raw = q.Stats("/qev1/Spy?format=raw");
    ASSERT_TRUE(raw.ok()) << raw.error;
    ASSERT_EQ(raw.status, 200);
    const std::map<std::string, Line> t = ParseRaw(raw.body);
    ASSERT_TRUE(t.count("marlpost")) << raw.body.substr(0, 400);
    EXPECT_EQ(t.at("marlpost").kind, "noun");
    EXPECT_EQ(t.at("marlpost").type, "marlpost_marlpost");
    EXPECT_EQ(Children(t, "", "noun"), std::vector<std::string>{"marlpost"});

    std::set<std::string> published, seen;
    uint32_t statistics = 0;
    for (const x_GroupT &g : kGroups) {
        if (!(g.flags & WXSM_DEF_FLAG_PUBLISHED)) continue;
        published.insert(g.name);
        SCOPED_TRACE(g.name);
        const std::string gp = std::string("marlpost/") + g.name;
        ASSERT_TRUE(t.count(gp));
        EXPECT_EQ(t.at(gp).type, "-");
        // The sample has one origin server and no site: one row each.  The
        // request filter's summary groups hold a copy more, the summary row
        // of all other sites, which every site record has.
        std::vector<std::string> rows = {g.name + std::string("_Row_0")};
        if (g.no >= wxsmGrp_WxrfstatsSip && g.no <= wxsmGrp_WxrfstatsFormat) rows.push_back(g.name + std::string("_Row_1"));
        EXPECT_EQ(Children(t, gp, "noun"), rows);
        for (const std::string &row : rows) {
            const std::string rp = gp + "/" + row;
            ASSERT_TRUE(t.count(rp));
            EXPECT_EQ(t.at(rp).type, std::string("marlpost_") + g.name);
            const uint32_t here =
                static_cast<uint32_t>(Children(t, rp, "state").size() + Children(t, rp, "noun").size());
            EXPECT_EQ(here, wxsmTbl::PublishedCount(g.no, 0)) << row;
            if (row == rows[0]) statistics += here;
        }
    }
    EXPECT_EQ(statistics, wxsmPublishedStatCount);
    for (const std::string &n : Children(t, "marlpost", "noun")) seen.insert(n);
    EXPECT_EQ(seen, published);
    EXPECT_FALSE(t.count("marlpost/MarlpostdStatsX"));

    // A vector: its statistic noun and one element noun with one state per
    // element; a plain counter: a state of type 4.
    const std::string vec = "marlpost/SessBindStatsX/SessBindStatsX_Row_0/InitiatedBinding";
    ASSERT_TRUE(t.count(vec));
    EXPECT_EQ(t.at(vec).type, "marlpost_InitiatedBinding");
    const std::string el = vec + "/SessBindStatsX_InitiatedBinding_Row_0";
    ASSERT_TRUE(t.count(el));
    EXPECT_EQ(t.at(el).type, "marlpost_InitiatedBinding");
    EXPECT_EQ(Children(t, el, "state"), std::vector<std::string>{"SessBindStatsX_InitiatedBinding_Row_0_Column_0"});
    EXPECT_EQ(t.at(el + "/SessBindStatsX_InitiatedBinding_Row_0_Column_0").type, "4");
    EXPECT_EQ(t.at("marlpost/timedAggHostStatsX/timedAggHostStatsX_Row_0/Request").type, "4");
    EXPECT_EQ(t.at("marlpost/SessBindStatsX/SessBindStatsX_Row_0/name").type, "1");

    // The report asked the library's thread for fresh values: the group
    // refreshes answer every counter.
    EXPECT_TRUE(WaitFor([&] {
        auto now = ParseRaw(q.Stats("/qev1/Spy?format=raw").body);
        auto it = now.find("marlpost/timedAggHostStatsX/timedAggHostStatsX_Row_0/Request");
        return it != now.end() && it->second.value == "0";
    }, 10000));

    EXPECT_NE(q.s.EventLog().find("VAZ-09441] [stats]"), std::string::npos) << q.s.EventLog();
    const std::string trace = q.Trace();
    for (const char *line : {"QEV metadata load starting\n", "QEV KRAV not active\n", "QEV metadata load complete\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    // SIGTERM still stops the library.
    const std::string tracePath = q.s.Logs() + "/wxsm_" + std::to_string(q.s.pid) + ".trc";
    EXPECT_EQ(q.s.Stop(), 0);
    EXPECT_NE(ReadFile(tracePath).find("QEV shutdown complete\n"), std::string::npos);
}

// Publishing on and off: dumps, the reporter and the allocation report.
TEST(MarlpostdQev, DumpsAndReportsWithPublishingOnAndOff)
{
    struct Row {
        const char *what;
        const char *general;
        bool on;
    } rows[] = {
        {"publishing on", "", true},
        {"STATSMGRQEVENABLE NO", "<TWEAKINFO><TWEAKPARAM NAME=\"STATSMGRQEVENABLE\" VALUE=\"NO\"/></TWEAKINFO>", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QevServer q;
        ASSERT_TRUE(q.Start(row.general)) << ReadFile(q.s.tmp.File("stderr.txt"));
        const std::string log = q.s.EventLog();
        EXPECT_EQ(log.find("VAZ-09418] [stats]") != std::string::npos, !row.on) << log;
        EXPECT_EQ(log.find("VAZ-09441] [stats]") != std::string::npos, row.on);

        // Two dumps: two files in the logs directory, or none.
        for (int i = 0; i < 2; ++i) {
            HttpResponse d = q.Stats("/dump_stats");
            ASSERT_TRUE(d.ok()) << d.error;
            EXPECT_EQ(d.status, 200);
            // Only a written dump is reported as one.
            EXPECT_EQ(d.body, row.on ? "The statistics information has been dumped\n"
                                     : "The statistics information was not dumped: the monitoring service is off\n");
        }
        if (row.on) {
            EXPECT_EQ(q.Dumps(), (std::vector<std::string>{"vux.dat_0000", "vux.dat_0001"}));
            EXPECT_NE(ReadFile(q.s.Logs() + "/vux.dat_0001").find("noun marlpost marlpost_marlpost\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(q.Dumps(), std::vector<std::string>{});
        }

        // The reporter answers either way and never takes the server down.
        HttpResponse plain = q.Stats("/qev0/Spy");
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.body, "");
        HttpResponse raw = q.Stats("/qev1/Spy?format=raw");
        EXPECT_EQ(raw.status, 200);
        EXPECT_EQ(raw.body.find("noun marlpost marlpost_marlpost\n") != std::string::npos, row.on);
        EXPECT_EQ(q.Stats("/QEV0/spy?format=raw").status, 200);

        // A block of 1 MiB is reported, one byte less is not.
        EXPECT_EQ(q.Stats("/qev0/Spy?alloc=1048575").body, "allocated 1048575\n");
        EXPECT_EQ(q.Stats("/qev0/Spy?alloc=1048576").body, "allocated 1048576\n");
        EXPECT_TRUE(WaitFor([&] { return q.s.EventLog().find("VAZ-09445]") != std::string::npos; }, 5000));
        const std::string after = q.s.EventLog();
        EXPECT_NE(after.find("block of 1048576 bytes"), std::string::npos) << after;
        EXPECT_EQ(after.find("block of 1048575 bytes"), std::string::npos);

        // Switched off, nothing but the reporter reached the library.
        if (!row.on) {
            for (const char *call : {"vuxInit", "vuxNounCreate", "vuxStateCreate", "vuxSensorInvalidate", "vuxDump",
                                     "vuxExit", "valueCallbacks", "nounCallbacks"})
                EXPECT_EQ(q.Calls(call), 0u) << call;
        }
        EXPECT_TRUE(q.s.Stop() == 0);
    }
}

// Three sites, the second with HTTP-method filters: the per-site groups
// have a row noun per row their row counts give (all other sites and the
// three), the request filter's groups one for the catalogue's row and one
// per copy the sites made (a summary row per site and all other sites, a
// per-rule row per slot of the filtered site: its rule, its catch-all and
// ten learned-method slots), each with every published statistic.
TEST(MarlpostdQev, RowNounsFollowTheSitesAndTheirFilters)
{
    const std::string filters =
        "<REQUEST_FILTERS><REQUEST_FILTER_HTTPMETHOD>"
        "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
        "<RF_HTTPMETHOD_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
        "<HTTPMETHOD NAME=\"PUT\"/></RF_HTTPMETHOD_RULE><RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"OFF\"/>"
        "</REQUEST_FILTER_HTTPMETHOD></REQUEST_FILTERS>";
    QevServer q;
    ASSERT_TRUE(q.Start("", "<SITE NAME=\"a.test\" PORT=\"80\"/><SITE NAME=\"b.test\" PORT=\"80\">" + filters +
                                "</SITE><SITE NAME=\"c.test\" PORT=\"80\"/>"))
        << ReadFile(q.s.tmp.File("stderr.txt"));
    // The whole tree is more than a report holds: read the dump.
    HttpResponse d = q.Stats("/dump_stats");
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(q.Dumps(), std::vector<std::string>{"vux.dat_0000"});
    const std::map<std::string, Line> t = ParseRaw(ReadFile(q.s.Logs() + "/vux.dat_0000"));
    const struct {
        uint32_t group;
        const char *name;
        uint32_t rows;
    } cases[] = {
        {wxsmGrp_timedPerSiteStatsX, "timedPerSiteStatsX", 4},
        {wxsmGrp_nontimedPerSiteStatsX, "nontimedPerSiteStatsX", 4},
        {wxsmGrp_timedAggSiteStatsX, "timedAggSiteStatsX", 1},
        {wxsmGrp_WxrfstatsSip, "WxrfstatsSip", 1 + 4},
        {wxsmGrp_WxrfstatsMethod, "WxrfstatsMethod", 1 + 4},
        {wxsmGrp_WxrfstatsX, "WxrfstatsX", 1 + 12},
        {wxsmGrp_WxrfstatsGMethod, "WxrfstatsGMethod", 1 + 2},
        {wxsmGrp_WxrfstatsGUrl, "WxrfstatsGUrl", 1},
        {wxsmGrp_WxrfstatsLGMethod, "WxrfstatsLGMethod", 1 + 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gp = std::string("marlpost/") + c.name;
        const std::vector<std::string> rows = Children(t, gp, "noun");
        EXPECT_EQ(rows.size(), c.rows);
        for (uint32_t r = 0; r < c.rows; ++r) {
            const std::string rp = gp + "/" + c.name + "_Row_" + std::to_string(r);
            ASSERT_TRUE(t.count(rp)) << rp;
            EXPECT_EQ(Children(t, rp, "state").size() + Children(t, rp, "noun").size(),
                      wxsmTbl::PublishedCount(c.group, 0))
                << rp;
        }
    }
    EXPECT_EQ(q.s.Stop(), 0);
}

// A site's client-IP filter gives the request filter's per-rule group two
// copies, rows 1 and 2 (its rule and its catch-all).  A re-read of the
// configuration releases them -- their nouns go -- and the copies it makes
// take the next numbers, never a released one's.
TEST(MarlpostdQev, FilterRowsTakeNewNumbersAcrossAReread)
{
    const std::string site =
        "<SITE NAME=\"b.test\" PORT=\"80\"><REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP>"
        "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
        "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><IP ADDR=\"10.1.*.*\"/>"
        "</RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"OFF\"/></REQUEST_FILTER_CLIENTIP>"
        "</REQUEST_FILTERS></SITE>";
    QevServer q;
    ASSERT_TRUE(q.Start("", site)) << ReadFile(q.s.tmp.File("stderr.txt"));
    const std::string group = "marlpost/WxrfstatsX";
    auto rows = [&](const std::string &dump) {
        const std::map<std::string, Line> t = ParseRaw(ReadFile(q.s.Logs() + "/" + dump));
        std::vector<std::string> v = Children(t, group, "noun");
        std::sort(v.begin(), v.end());
        for (const std::string &r : v)
            EXPECT_EQ(Children(t, group + "/" + r, "state").size() + Children(t, group + "/" + r, "noun").size(),
                      wxsmTbl::PublishedCount(wxsmGrp_WxrfstatsX, 0))
                << r;
        return v;
    };
    ASSERT_EQ(q.Stats("/dump_stats").status, 200);
    EXPECT_EQ(rows("vux.dat_0000"), (std::vector<std::string>{"WxrfstatsX_Row_0", "WxrfstatsX_Row_1", "WxrfstatsX_Row_2"}));

    // The same file once more: the filters are read afresh.
    HttpResponse re = q.Stats("/config_reread");
    ASSERT_TRUE(re.ok()) << re.error;
    EXPECT_EQ(re.body, "<HTML><BODY><HR>Dynamic changes applied. Restart not needed.</HTML>");
    ASSERT_EQ(q.Stats("/dump_stats").status, 200);
    EXPECT_EQ(rows("vux.dat_0001"), (std::vector<std::string>{"WxrfstatsX_Row_0", "WxrfstatsX_Row_3", "WxrfstatsX_Row_4"}));
    EXPECT_EQ(q.s.Stop(), 0);
}

// Under the process manager (-KRAV, from an instance home) publishing
// needs the publisher: one the library refuses switches publishing off
// (9418) before any statistic's noun is made, and SIGTERM still stops the
// library; one it gives is shut down at the stop.
TEST(MarlpostdQev, ThePublisherUnderTheProcessManager)
{
    const struct {
        bool refuse;
        const char *trace;
    } rows[] = {{true, "QEV Yvo publisher creation failed\n"}, {false, "QEV shutting down Yvo publisher\n"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trace);
        QevServer q;
        fe::Config c;
        c.processManager = true;
        if (row.refuse) c.env = {"VUX_STANDIN_REFUSE_PUBLISHER=1"};
        ASSERT_TRUE(q.Start("", "", c)) << ReadFile(q.s.tmp.File("stderr.txt"));
        const std::string log = q.s.EventLog();
        EXPECT_EQ(log.find("VAZ-09418] [stats]") != std::string::npos, row.refuse) << log;
        EXPECT_EQ(log.find("VAZ-09441] [stats]") != std::string::npos, !row.refuse) << log;
        const std::string raw = q.Stats("/qev1/Spy?format=raw").body;
        EXPECT_EQ(raw.find("marlpost/timedAggHostStatsX") != std::string::npos, !row.refuse) << raw.substr(0, 400);
        EXPECT_EQ(q.Calls("vuxStateCreate") == 0, row.refuse);
        const std::string trace = q.Trace();
        EXPECT_EQ(trace.find("QEV KRAV not active\n"), std::string::npos);
        EXPECT_EQ(trace.find("QEV Yvo publisher creation failed\n") != std::string::npos, row.refuse) << trace;
        const std::string tracePath = q.s.Logs() + "/wxsm_" + std::to_string(q.s.pid) + ".trc";
        EXPECT_EQ(q.s.Stop(), 0);
        const std::string after = ReadFile(tracePath);
        EXPECT_NE(after.find(row.trace), std::string::npos) << after;
        EXPECT_NE(after.find("QEV shutdown complete\n"), std::string::npos) << after;
    }
}
