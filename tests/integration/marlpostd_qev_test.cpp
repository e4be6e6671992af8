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
#include "../../src/statistics/wxsm.h"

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
#include "../../src/statistics/wxsm_catalogue.tbl"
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
    bool Start(const std::string &general = "")
    {
        fe::Config c;
        c.security = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        c.cacheExtra = "<DIAGNOSTICS><TRACING><COMPONENT NAME=\"stats\" MASK=\"0x8\"/></TRACING></DIAGNOSTICS>";
        c.general = general;
        return s.Start(c);
    }
    HttpResponse Stats(const std::string &target)
    {
        HttpRequest r{.target = target, .host = "stats"};
        r.Header("Authorization", kAdminGood);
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
        // The sample has one origin server and no site: one row each; the
        // request filters' summary groups (42 to 48) also hold their copy
        // for the all-other-sites record, which every configuration has.
        const std::string row = g.name + std::string("_Row_0");
        std::vector<std::string> rows = {row};
        if (g.no >= 42 && g.no <= 48) rows.push_back(g.name + std::string("_Row_1"));
        EXPECT_EQ(Children(t, gp, "noun"), rows);
        const std::string rp = gp + "/" + row;
        ASSERT_TRUE(t.count(rp));
        EXPECT_EQ(t.at(rp).type, std::string("marlpost_") + g.name);
        const uint32_t here = static_cast<uint32_t>(Children(t, rp, "state").size() + Children(t, rp, "noun").size());
        EXPECT_EQ(here, wxsmTbl::PublishedCount(g.no, 0));
        statistics += here;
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
            EXPECT_EQ(d.body, "The statistics information has been dumped\n");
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
