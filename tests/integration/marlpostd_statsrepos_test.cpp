// The persistent statistics repository of a real server: the file a first
// start creates, damaged and foreign files at start-up, "/ckpt_stats" and
// its files, the timed checkpoints on a shortened minute, and figures that
// survive an orderly stop and a kill in the middle of a write.
// GCC's optimiser with the sanitizers on warns falsely about its own
// <regex> internals (std::function members "maybe uninitialized").
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <tuple>

#include "scenario.h"

namespace {
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";
const char kDone[] = "The statistics information has been checkpointed\n";

struct ReposServer {
    ScriptedOrigin origin;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string persist = "";   // attributes of PERSISTENT_STATS; "-" for no element
    std::string extraCacheXml;   // further CACHE children (tuning parameters)
    size_t padding = 0;          // bytes the origin adds to each page
    // A repository file the next start finds.  It is written
    // again before every attempt: a start tried again on new ports (one
    // was taken meanwhile) must not read the file the failed attempt
    // already replaced.
    std::string seed;

    bool Start(const std::string &env = "")
    {
        origin.SetHandler([pad = padding](const OriginRequest &r) {
            OriginResponse a;
            a.body = "page " + r.target + std::string(pad, 'p');
            a.Header("Cache-Control", "max-age=600");
            return a;
        });
        if (!origin.Port() && !origin.Start()) return false;
        cfg.origins = {{.id = "o1", .port = origin.Port(), .attrs = "OSSTATE=\"ON\""}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true}};
        cfg.cachingRules = {{.exp = "/", .expireSecs = 60}};
        cfg.verbosity = "DEBUG";
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>";
        cfg.cacheXml = (persist == "-" ? "" : "<PERSISTENT_STATS " + persist + "/>") + extraCacheXml;
        if (!env.empty()) setenv("MARLPOST_REPOS_MINUTE_SECONDS", env.c_str(), 1);
        const bool ok = server.StartEdited(cfg, [this](MarlpostConfig &r) {
            if (!seed.empty()) {
                mkdir(Dir().c_str(), 0755);
                WriteFile(Dir() + "/mqstatsrepos.xml", seed);
            }
            return r.Xml(server.Home());
        });
        unsetenv("MARLPOST_REPOS_MINUTE_SECONDS");
        seed.clear();   // for this start only
        if (ok) cfg = server.config;
        return ok;
    }
    // The repository's folder without a DIRECTORY: the home's log folder.
    std::string Dir() const { return server.LogDir(); }
    std::string Xml() const { return ReadFile(Dir() + "/mqstatsrepos.xml"); }
    std::string Bak() const { return ReadFile(Dir() + "/mqstatsrepos.bak"); }
    bool HasTmp() const { return access((Dir() + "/mqstatsrepos.tmp").c_str(), F_OK) == 0; }
    CurlResult Get(const std::string &path)
    {
        return RunCurl({"--max-time", "20", "-u", kAdmin, "-H", kAdminRequestHeader,
                        "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + path},
                       30000);
    }
    std::string Ckpt() { return Get("/ckpt_stats").response.body; }
};

// The value of an attribute in the first element of the name (from at).
std::string Attr(const std::string &doc, const std::string &element, const std::string &attr, size_t from = 0)
{
    const size_t e = doc.find("<" + element + " ", from);
    if (e == std::string::npos) return "(no " + element + ")";
    const size_t end = doc.find('>', e);
    const std::string tag = doc.substr(e, end - e);
    const size_t a = tag.find(" " + attr + "=\"");
    if (a == std::string::npos) return "(no " + attr + ")";
    const size_t b = a + attr.size() + 3;
    return tag.substr(b, tag.find('"', b) - b);
}

int Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The event-log message numbers of the repository (9424 to 9444, 13109 to
// 13113), in their order.
std::vector<int> ReposMessages(const std::string &log)
{
    std::vector<int> out;
    static const std::regex re("(?:\\[|-)0?(94[234][0-9]|1310[9]|1311[0-3])(?:\\]|[: ])");
    for (std::sregex_iterator i(log.begin(), log.end(), re), e; i != e; ++i) {
        const int n = std::stoi((*i)[1]);
        if ((n >= 9424 && n <= 9440) || n == 9444 || (n >= 13109 && n <= 13113)) out.push_back(n);
    }
    return out;
}
}  // namespace


namespace {
size_t Count(const std::string &doc, const std::string &what)
{
    size_t n = 0;
    for (size_t at = doc.find(what); at != std::string::npos; at = doc.find(what, at + 1)) ++n;
    return n;
}
std::string Between(const std::string &doc, const std::string &a, const std::string &b)
{
    const size_t x = doc.find(a);
    if (x == std::string::npos) return "";
    const size_t y = doc.find(b, x);
    return y == std::string::npos ? "" : doc.substr(x, y + b.size() - x);
}
// The OLD_VALUE and NEW_VALUE pairs of the newest event's DATA, in order.
std::vector<std::pair<std::string, std::string>> Values(const std::string &doc)
{
    std::vector<std::pair<std::string, std::string>> out;
    const size_t ev = doc.rfind("<EVENT ");
    for (size_t at = doc.find("<DATA ", ev); at != std::string::npos; at = doc.find("<DATA ", at + 1))
        out.push_back({Attr(doc, "DATA", "OLD_VALUE", at), Attr(doc, "DATA", "NEW_VALUE", at)});
    return out;
}
}  // namespace

// A first start writes the placeholder document; "/ckpt_stats" on it writes
// at once: the real metadata, event 2, the previous document as the
// backup, both files 0600 and no temporary file.  A second write leaves
// the metadata as it was.
TEST(StatsRepos, FirstStartAndForcedCheckpoint)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ReposServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string first = s.Xml();
    for (const auto &[el, at, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"VERSION", "DTD_VERSION", "11.0.0.0.0"}, {"VERSION", "UPDATE_COUNT", "1"},
             {"PROLOGUE", "PRO_SEQUENCE", "1"}, {"TABLE_DEF", "TABLE_NAME", "table_0"},
             {"TABLE_DEF", "TABLE_VALID", "NO"}, {"EVENT", "EVENT_TYPE", "SHUTDOWN"},
             {"EVENT", "EVENT_VALID", "NO"}, {"EPILOGUE", "EPI_COUNT", "1"}})
        EXPECT_EQ(Attr(first, el, at), want) << el << " " << at;
    EXPECT_EQ(Mode(s.Dir() + "/mqstatsrepos.xml"), 0600);

    EXPECT_EQ(s.Ckpt(), kDone);
    const std::string second = s.Xml();
    EXPECT_EQ(s.Bak(), first);
    EXPECT_FALSE(s.HasTmp());
    EXPECT_EQ(Mode(s.Dir() + "/mqstatsrepos.xml"), 0600);
    EXPECT_EQ(Mode(s.Dir() + "/mqstatsrepos.bak"), 0600);
    EXPECT_EQ(Attr(second, "PROLOGUE", "PRO_SEQUENCE"), "2");
    EXPECT_EQ(Attr(second, "METADATA", "TABLE_COUNT"), "3");
    const std::string meta = Between(second, "<METADATA", "</METADATA>");
    const size_t t22 = meta.find("TABLE_NAME=\"WxcaPSStatsX\""), t26 = meta.find("TABLE_NAME=\"SearchKeyStatsX\""),
                 t30 = meta.find("TABLE_NAME=\"wxlgIOLoggerStatsX\"");
    ASSERT_TRUE(t22 < t26 && t26 < t30 && t30 != std::string::npos) << meta;
    EXPECT_EQ(Count(meta.substr(t22, t26 - t22), "<COLUMN_DEF "), 13u);
    EXPECT_EQ(Count(meta.substr(t26, t30 - t26), "<COLUMN_DEF "), 3u);
    EXPECT_EQ(Count(meta.substr(t30), "<COLUMN_DEF "), 1u);
    EXPECT_EQ(Attr(meta, "COLUMN_DEF", "COLUMN_UNIT", meta.rfind("<COLUMN_DEF ", meta.find("\"wxcaPSTotalConn\""))), "3");
    EXPECT_EQ(Attr(meta, "COLUMN_DEF", "COLUMN_TYPE", meta.rfind("<COLUMN_DEF ", meta.find("\"value\""))), "4");
    const size_t ev = second.find("<EVENT ");
    EXPECT_EQ(Attr(second, "EVENT", "EVENT_TYPE", ev), "CHECKPOINT");
    EXPECT_EQ(Attr(second, "EVENT", "EVENT_INDEX", ev), "2");
    EXPECT_EQ(Attr(second, "EVENT", "TABLE_COUNT", ev), "3");
    size_t at = ev;
    for (const char *idx : {"0", "1", "2"}) {
        at = second.find("<TABLE ", at + 1);
        EXPECT_EQ(Attr(second, "TABLE", "TABLE_INDEX", at), idx);
    }
    EXPECT_EQ(Attr(second, "BODY", "EVENT_COUNT"), "1");   // RETENTION_COUNT 0

    // Unflagged metadata is kept byte for byte; unchanged values keep
    // their texts.
    EXPECT_EQ(s.Ckpt(), kDone);
    const std::string third = s.Xml();
    EXPECT_EQ(Between(third, "<METADATA", "</METADATA>"), meta);
    EXPECT_EQ(Attr(third, "PROLOGUE", "PRO_SEQUENCE"), "3");
    EXPECT_EQ(s.Bak(), second);
    EXPECT_EQ(s.server.Stop(), 0);
    // The orderly stop writes its SHUTDOWN event.
    EXPECT_EQ(Attr(s.Xml(), "EVENT", "EVENT_TYPE", s.Xml().rfind("<EVENT ")), "SHUTDOWN");
    EXPECT_TRUE(s.server.EventProblems().empty()) << s.server.EventProblems()[0];
}

// Start-up on what the directory holds: the repository's messages in
// their order, and what the file holds at exit.
TEST(StatsRepos, StartUpCases)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    // A written repository to edit.
    std::string written;
    {
        ReposServer s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        ASSERT_EQ(s.Ckpt(), kDone);
        ASSERT_EQ(s.server.Stop(), 0);
        written = s.Xml();
    }
    // Each server below runs another configuration file: the stored
    // checksum "0x0" is accepted by all of them.
    const std::string cs = "CONFIG_CHECKSUM=\"" + Attr(written, "VERSION", "CONFIG_CHECKSUM") + "\"";
    written.replace(written.find(cs), cs.size(), "CONFIG_CHECKSUM=\"0x0\"");
    auto edit = [&](const std::string &from, const std::string &to) {
        std::string d = written;
        const size_t at = d.find(from);
        if (at != std::string::npos) d.replace(at, from.size(), to);
        return d;
    };
    const std::string bv = "BUILD_VERSION=\"" + Attr(written, "VERSION", "BUILD_VERSION") + "\"";
    const std::string lastValid = "EVENT_VALID=\"YES\"";
    const struct Case {
        const char *name;
        std::string persist;
        std::string file;          // "" none; "-" unwritable directory
        std::vector<int> messages; // of the start
        int kept;                  // 1 the file is byte-identical at exit, 0 replaced, -1 none
        std::string ckpt;          // answer of "/ckpt_stats"
    } cases[] = {
        {"disabled", "ENABLED=\"NO\"", "", {9440}, -1, "the repository is off"},
        {"malformed", "", "<MQSTATSREPOS><VERSION", {13109, 13111, 9424, 9425}, 1, "the repository is off"},
        {"unwritable", "-", "", {9426, 9424}, -1, "the repository is off"},
        {"build", "", edit(bv, "BUILD_VERSION=\"other\""), {9431}, 0, kDone},
        {"checksum", "", edit("CONFIG_CHECKSUM=\"0x0\"", "CONFIG_CHECKSUM=\"0x1234\""), {9438}, 0, kDone},
        {"checksum0", "", written, {}, 0, kDone},
        {"count", "", edit("TABLE_COUNT=\"3\"", "TABLE_COUNT=\"26x\""), {13113}, 0, kDone},
        {"empty", "", edit("EPI_COUNT=\"1\"", "EPI_COUNT=\"\""), {13113}, 0, kDone},
        {"rowindex", "", edit("ROW_INDEX=\"0\" CTX_INDEX=\"0\" COLUMN_COUNT=\"13\"",
                              "ROW_INDEX=\"1\" CTX_INDEX=\"0\" COLUMN_COUNT=\"13\""), {13113}, 0, kDone},
        {"invalid", "", edit(lastValid, "EVENT_VALID=\"NO\""), {9424}, 1, "the repository is off"},
        {"hexcount", "", edit("TABLE_COUNT=\"3\"", "TABLE_COUNT=\"0x3\""), {}, 0, kDone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReposServer s;
        s.persist = c.persist;
        std::string unwritable;
        if (c.persist == "-") {
            // A directory below a plain file: nobody can create files there.
            WriteFile(s.Dir() + "/plain", "x");
            unwritable = s.Dir() + "/plain/repos";
            s.persist = "DIRECTORY=\"" + unwritable + "\"";
        }
        s.seed = c.file;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        std::vector<int> got = ReposMessages(s.server.EventLog());
        got.erase(std::remove(got.begin(), got.end(), 9434), got.end());
        EXPECT_EQ(got, c.messages);
        const std::string answer = s.Ckpt();
        EXPECT_NE(answer.find(c.ckpt), std::string::npos) << answer;
        EXPECT_EQ(s.server.Stop(), 0);
        if (c.kept == 1) {
            EXPECT_EQ(s.Xml(), c.file);
        } else if (c.kept == 0) {
            EXPECT_FALSE(s.Bak().empty());
            EXPECT_NE(s.Xml(), c.file);
        } else {
            EXPECT_EQ(access((s.Dir() + "/mqstatsrepos.xml").c_str(), F_OK), -1);
            if (!unwritable.empty()) {
                EXPECT_EQ(access((unwritable + "/mqstatsrepos.xml").c_str(), F_OK), -1);
            }
        }
    }
}

// Checkpoints off; the backup made a directory; the repository deleted
// while the server runs.
TEST(StatsRepos, CheckpointFailuresAndRecovery)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    {
        ReposServer s;
        s.persist = "CHECKPOINT_MINUTES=\"0\"";
        ASSERT_TRUE(s.Start()) << s.server.startError;
        const std::string before = s.Xml();
        EXPECT_NE(s.Ckpt().find("checkpoints are off"), std::string::npos);
        EXPECT_EQ(s.Xml(), before);
        EXPECT_EQ(s.server.Stop(), 0);
    }
    {
        ReposServer s;
        ASSERT_TRUE(s.Start()) << s.server.startError;
        const std::string before = s.Xml();
        ASSERT_EQ(mkdir((s.Dir() + "/mqstatsrepos.bak").c_str(), 0700), 0);
        WriteFile(s.Dir() + "/mqstatsrepos.bak/keep", "x");
        EXPECT_NE(s.Ckpt().find("the write failed"), std::string::npos);
        EXPECT_EQ(s.Xml(), before);
        EXPECT_TRUE(WaitFor([&] { return s.server.EventLog().find("09427") != std::string::npos; }, 5000));
        unlink((s.Dir() + "/mqstatsrepos.bak/keep").c_str());
        rmdir((s.Dir() + "/mqstatsrepos.bak").c_str());
        // Deleted while running: the next checkpoint makes and fills it.
        unlink((s.Dir() + "/mqstatsrepos.xml").c_str());
        EXPECT_EQ(s.Ckpt(), kDone);
        EXPECT_EQ(Attr(s.Xml(), "METADATA", "TABLE_COUNT"), "3");
        EXPECT_EQ(Attr(s.Xml(), "PROLOGUE", "PRO_SEQUENCE"), "2");
        EXPECT_EQ(s.server.Stop(), 0);
    }
}

// The figures of a run are where the next run starts: the stored
// NEW_VALUEs come back as the next event's OLD_VALUEs, after an orderly
// stop, and after a kill that left only the backup and a partial
// temporary file.
TEST(StatsRepos, FiguresSurviveRestartsAndKills)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ReposServer s;
    s.persist = "RETENTION_COUNT=\"3\"";
    ASSERT_TRUE(s.Start()) << s.server.startError;
    for (int i = 0; i < 3; ++i)
        RunCurl({"--max-time", "10", "-H", "Host: www.a.com", "http://" + s.server.Addr() + ":" +
                                                                  std::to_string(s.server.ClientPort()) + "/p" +
                                                                  std::to_string(i)});
    ASSERT_EQ(s.Ckpt(), kDone);
    ASSERT_EQ(s.server.Stop(), 0);
    const std::string stored = s.Xml();
    const auto before = Values(stored);
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_EQ(s.Ckpt(), kDone);
    const auto after = Values(s.Xml());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].first, before[i].second) << i;
    // Retention 3: the events before stay, no longer valid.
    EXPECT_EQ(Count(s.Xml(), "EVENT_VALID=\"NO\""), 2u);
    EXPECT_EQ(Count(s.Xml(), "EVENT_VALID=\"YES\""), 1u);

    // Killed between the steps of a write: the repository gone, the backup
    // there, a partial temporary file.
    kill(s.server.pid, SIGKILL);
    s.server.WaitExit();
    unlink(s.server.PidFile().c_str());   // the killed server's threads are not the next one's
    const std::string last = s.Xml();
    rename((s.Dir() + "/mqstatsrepos.xml").c_str(), (s.Dir() + "/mqstatsrepos.bak").c_str());
    WriteFile(s.Dir() + "/mqstatsrepos.tmp", last.substr(0, last.size() / 2));
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_EQ(s.Ckpt(), kDone) << s.server.Stderr() << s.server.EventLog();
    const auto restored = Values(s.Xml());
    const auto lastValues = Values(last);
    ASSERT_EQ(restored.size(), lastValues.size());
    for (size_t i = 0; i < restored.size(); ++i) EXPECT_EQ(restored[i].first, lastValues[i].second) << i;
    EXPECT_EQ(s.server.Stop(), 0);
}

// Timed checkpoints on a shortened minute: a repository that is not fresh
// waits for the minimum running time (9432, 9433, nothing written); a fresh
// one is written by the fiber's turn through a Worker (9432, 9437, 9433)
// while the statistics port keeps answering.
TEST(StatsRepos, TimedTurns)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ReposServer s;
    s.persist = "CHECKPOINT_MINUTES=\"1\" MINIMUM_RUNNING_MINUTES=\"60\"";
    ASSERT_TRUE(s.Start("1")) << s.server.startError;
    EXPECT_TRUE(WaitFor([&] { return Attr(s.Xml(), "PROLOGUE", "PRO_SEQUENCE") == "2"; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return Count(s.server.EventLog(), "09433") >= 1; }, 5000));
    std::vector<int> first = ReposMessages(s.server.EventLog());
    first.erase(std::remove(first.begin(), first.end(), 9434), first.end());
    EXPECT_EQ(first, (std::vector<int>{9432, 9437, 9433}));
    ASSERT_EQ(s.server.Stop(), 0);
    const std::string written = s.Xml();

    ASSERT_TRUE(s.Start("1")) << s.server.startError;
    const std::string log0 = s.server.EventLog();
    EXPECT_TRUE(WaitFor([&] { return Count(s.server.EventLog(), "09433") >= Count(log0, "09433") + 3; }, 15000));
    EXPECT_EQ(s.Get("/stats_mainframe").response.status, 200);
    const std::vector<int> msgs = ReposMessages(s.server.EventLog().substr(log0.size()));
    std::vector<int> turns(msgs.begin(), msgs.end());
    turns.erase(std::remove(turns.begin(), turns.end(), 9434), turns.end());
    ASSERT_GE(turns.size(), 4u);
    for (size_t i = 0; i + 1 < turns.size(); i += 2) {
        EXPECT_EQ(turns[i], 9432);
        EXPECT_EQ(turns[i + 1], 9433);
    }
    EXPECT_EQ(Attr(s.Xml(), "PROLOGUE", "PRO_SEQUENCE"), Attr(written, "PROLOGUE", "PRO_SEQUENCE"));
    EXPECT_EQ(s.server.Stop(), 0);
}

namespace {
// The document with the stored figure of column `column` of the newest
// event's first table (group 22) set to value.
std::string WithFigure(std::string doc, int column, const std::string &value)
{
    const size_t table = doc.find("<TABLE TABLE_INDEX=\"0\"", doc.rfind("<EVENT "));
    const size_t col = doc.find("<COLUMN COLUMN_INDEX=\"" + std::to_string(column) + "\"", table);
    const size_t at = doc.find("NEW_VALUE=\"", col) + 11;
    return doc.replace(at, doc.find('"', at) - at, value);
}
// The VALUE of an ENTRY of the group query of group 22.
std::string Figure(ReposServer &s, const std::string &entry)
{
    const std::string doc = RunCurl({"--max-time", "20", "-u", kAdmin, "--data-binary",
                                     "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
                                     "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"1022\"/></MQSTATS>",
                                     "http://" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort()) + "/"},
                                    30000)
                                .response.body;
    return Attr(doc, "ENTRY NAME=\"" + entry + "\"", "VALUE");
}
}  // namespace

// The stored figures are where the next run's counters and marks begin:
// the group page shows them as current and startup values, the group
// query as values, and the next checkpoint keeps them.  A write killed
// between its steps leaves files from which the next start reads the last
// complete document.
TEST(StatsRepos, StoredFiguresBeginTheNextRun)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ReposServer s;
    ASSERT_TRUE(s.Start()) << s.server.startError;
    ASSERT_EQ(s.Ckpt(), kDone);
    ASSERT_EQ(s.server.Stop(), 0);
    const std::string base = s.Xml();
    // Column 1 is the high-water mark of origin connections, 12 that of
    // garbage collections.
    s.seed = WithFigure(WithFigure(base, 1, "777"), 12, "555");
    ASSERT_TRUE(s.Start()) << s.server.startError;
    const std::string page = s.Get("/stats_mgr22").response.body;
    for (const auto &[label, value] : std::vector<std::pair<std::string, std::string>>{
             {"HighWater OS Connections", "777"}, {"HighWater F-Garbage Collection", "555"}})
        EXPECT_NE(page.find("<TR><TD>" + label + "</TD><TD ALIGN=RIGHT><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><TH>Current"
                            "</TH><TH>Startup</TH><TR><TD>" + value + "</TD><TD>" + value + "</TD></TR></TABLE>"),
                  std::string::npos)
            << label << "\n" << page.substr(page.find("Auto Tuning"), 3000);
    EXPECT_EQ(Figure(s, "wxcaPSServerConnHiWater"), "777");
    EXPECT_EQ(Figure(s, "wxcaPSNoOfGarbageHiWater"), "555");
    ASSERT_EQ(s.Ckpt(), kDone);
    const auto values = Values(s.Xml());
    ASSERT_EQ(values.size(), 17u);
    EXPECT_EQ(values[1], std::make_pair(std::string("777"), std::string("777")));
    EXPECT_EQ(values[12], std::make_pair(std::string("555"), std::string("555")));
    ASSERT_EQ(s.server.Stop(), 0);

    // What a kill leaves at each step of a write: the new document being
    // written to the temporary file, written whole, the backup made, the
    // current document gone with only the backup left.  The complete
    // document holds 222, an older one 111.
    const std::string older = WithFigure(base, 1, "111"), last = WithFigure(base, 1, "222"), next = WithFigure(base, 1, "333");
    const struct {
        const char *step;
        std::string xml, bak, tmp;   // "" for no file
    } states[] = {
        {"writing the temporary file", last, older, next.substr(0, next.size() / 3)},
        {"temporary file written", last, older, next},
        {"backup made", last, last, next},
        {"only the backup", "", last, next.substr(0, next.size() / 2)},
    };
    for (const auto &st : states) {
        SCOPED_TRACE(st.step);
        for (const auto &[name, text] : {std::pair<std::string, const std::string &>{"xml", st.xml}, {"bak", st.bak},
                                         {"tmp", st.tmp}}) {
            const std::string path = s.Dir() + "/mqstatsrepos." + name;
            unlink(path.c_str());
            if (!text.empty()) WriteFile(path, text);
        }
        ASSERT_TRUE(s.Start()) << s.server.startError;
        EXPECT_EQ(Figure(s, "wxcaPSServerConnHiWater"), "222");
        ASSERT_EQ(s.Ckpt(), kDone);
        EXPECT_FALSE(s.HasTmp());
        EXPECT_EQ(Values(s.Xml())[1].first, "222");
        ASSERT_EQ(s.server.Stop(), 0);
    }
}

// Memory pressure while checkpoints run: with the action limit at 0 every
// refill of the memory manager's queues asks the collection handlers, the
// repository's among them, on the MainService thread while the timed and
// forced checkpoints write on Workers.  Built with the sanitizers, a
// document freed under a pass would be reported on the server's stderr.
TEST(StatsRepos, CollectionUnderPressureWhileCheckpointsRun)
{
    if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
    ReposServer s;
    s.persist = "CHECKPOINT_MINUTES=\"1\" MINIMUM_RUNNING_MINUTES=\"0\"";
    s.extraCacheXml = "<TWEAKINFO><TWEAKPARAM NAME=\"PCTCACHESIZEACTIONLIMIT\" VALUE=\"0\"/></TWEAKINFO>";
    s.padding = 200000;
    ASSERT_TRUE(s.Start("1")) << s.server.startError;
    auto invoked = [&] {
        const std::string page = s.Get("/stats_mem").response.body;
        const size_t at = page.find("<TR ALIGN=RIGHT><TD>Persistent Stats</TD><TD>");
        if (at == std::string::npos) return -1L;
        return std::stol(page.substr(at + 45));
    };
    const long before = invoked();
    ASSERT_GE(before, 0) << s.Get("/stats_mem").response.body.substr(0, 3000);
    const std::string log0 = s.server.EventLog();
    int forced = 0;
    EXPECT_TRUE(WaitFor([&] {
        // Pages that are cached take new document buffers, which only a
        // collection can give.
        for (int i = 0; i < 5; ++i)
            RunCurl({"--max-time", "10", "-o", "/dev/null", "-H", "Host: www.a.com",
                     "http://" + s.server.Addr() + ":" + std::to_string(s.server.ClientPort()) + "/m" + std::to_string(rand())});
        // Answers built on the MainService thread, whose refills are the
        // ones that ask the handlers.
        std::string groups;
        for (int i = 0; i < 200; ++i) groups += "<GROUP NAME=\"1002\"/><GROUP NAME=\"1023\"/>";
        RunCurl({"--max-time", "20", "-o", "/dev/null", "-u", kAdmin, "--data-binary",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n<MQSTATS DTD_VERSION=\"1.0\">" +
                     groups + "</MQSTATS>",
                 "http://" + s.server.Addr() + ":" + std::to_string(s.server.StatisticsPort()) + "/"},
                30000);
        if (s.Ckpt() == kDone) ++forced;
        return forced >= 5 && invoked() > before && Count(s.server.EventLog().substr(log0.size()), "09433") >= 3;
    }, 60000)) << "collections " << invoked() << ", forced " << forced;
    EXPECT_EQ(s.server.Stop(), 0) << s.server.Stderr();
    EXPECT_EQ(s.server.Stderr().find("Sanitizer"), std::string::npos) << s.server.Stderr();
    EXPECT_EQ(Attr(s.Xml(), "EVENT", "EVENT_TYPE", s.Xml().rfind("<EVENT ")), "SHUTDOWN");
}
