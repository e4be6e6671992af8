// The operational log screens as the server's CGI child runs them: the
// download of the analysis reports (confined to their directory), the
// end-user performance analysis run with the project's own script under
// Debian's Perl, and the on-demand rollover, checked on disk against a
// running cache server and a member that does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "admin_port.h"
#include "cgi_form.h"
#include "cgi_home.h"
#include "proc.h"
#include "scenario_net.h"
#include "scenario_server.h"

using cgihome::Fields;
using cgihome::PostForm;

namespace {
void MakeDirs(const std::string &path)
{
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}
std::vector<std::string> Names(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}
void ExpectNoLeak(const Answer &a, const std::string &what)
{
    EXPECT_EQ(a.status, 0) << what << "\n" << a.err;
    EXPECT_EQ(MemoryLeakReport(a.err), "") << what;
}
}  // namespace

TEST(LogOperations, DownloadStaysInTheReports)
{
    CgiHome h;
    const std::string reports = h.dir + "/docs/monitoring/output1234567890";
    MakeDirs(reports);
    std::string csv = "url,requests\n";
    for (int i = 0; i < 300; ++i) csv += "\"/p" + std::to_string(i) + "\",1\n";   // several pieces
    WriteFile(reports + "/url.csv", csv);
    WriteFile(h.dir + "/docs/secret.txt", "not a report");
    WriteFile(h.dir + "/marlpost.xml.copy", "config");
    symlink((h.dir + "/docs/secret.txt").c_str(), (reports + "/link.csv").c_str());

    const Answer a = h.Get("SCREEN_ID=CGA.File&ACTION=Download&FILE=/monitoring/output1234567890/url.csv");
    ExpectNoLeak(a, "report");
    EXPECT_EQ(a.head, "Content-Type: unkown\n");
    EXPECT_EQ(a.body, csv);
    struct Row {
        const char *file, *message;
    } rows[] = {
        {"/monitoring/../x", "Can not access the file"},
        {"/monitoring/../secret.txt", "Can not access the file"},
        {"/monitoring/output1234567890/../../secret.txt", "Can not access the file"},
        {"/docs/x", "Can not access the file"},
        {"/monitoringx/url.csv", "Can not access the file"},
        {"/monitoring/output1234567890/link.csv", "Can not access the file"},
        {"/monitoring/output1234567890/none.csv", "File not available"},
        {"", "Please enter a non-empty string for FILE"},
    };
    for (const Row &r : rows) {
        const Answer x = h.Get(std::string("SCREEN_ID=CGA.File&ACTION=Download&FILE=") + cgihome::FormEncode(r.file));
        ExpectWhole(x, r.file);
        EXPECT_EQ(x.Message(), r.message) << r.file << "\n" << x.body;
        EXPECT_EQ(x.body.find("not a report"), std::string::npos);
    }
    const std::string longName = "/monitoring/" + std::string(600, 'a');
    EXPECT_EQ(h.Get("SCREEN_ID=CGA.File&ACTION=Download&FILE=" + longName).Message(), "Can not access the file");
}

TEST(LogOperations, TheRolloverFormAndNothingChecked)
{
    CgiHome h;
    std::string t = WithMoreCaches(ReadFile(h.Live()), 2, 2);
    // Site 1 with a disabled first log and an enabled second; all sites
    // with the sample's log.
    const std::string site = "<SITE NAME=\"a.com\" PORT=\"80\"><SESSIONS/>"
                             "<ACCESSLOG FILENAME=\"a_off\" ENABLED=\"NO\" XLFFORMATNAME=\"default_format\" "
                             "ROLLOVERNAME=\"default_rollover\"/><ACCESSLOG FILENAME=\"a_on\" "
                             "XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"default_rollover\"/></SITE>\n";
    t.insert(t.find("<ALL_OTHER_SITES/>"), site);
    WriteFile(h.Live(), t);
    const Answer a = h.Get("SCREEN_ID=CGA_Rollover&ACTION=Show", {cgihome::kOwnPage});
    ExpectWhole(a, "page");
    EXPECT_NE(a.body.find("var acgiSites = 1;"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("name=\"cache2\" id=\"cache2\""), std::string::npos);
    EXPECT_NE(a.body.find("<td>cache2</td>"), std::string::npos);
    // The disabled log has no row; the next keeps its number 2.
    EXPECT_EQ(a.body.find("a_off"), std::string::npos);
    EXPECT_NE(a.body.find("name=\"site1log2\" id=\"site1log2\""), std::string::npos);
    EXPECT_NE(a.body.find("<td>a.com:80</td><td>a_on</td>"), std::string::npos);
    EXPECT_NE(a.body.find("name=\"site0log1\" id=\"site0log1\""), std::string::npos);
    EXPECT_NE(a.body.find("<td><i>Default for all Sites</i></td><td>access_log</td>"), std::string::npos);

    const Answer none = PostForm(h, {{"SCREEN_ID", "CGA_Rollover"}, {"ACTION", "Submit"}});
    ExpectWhole(none, "nothing checked");
    EXPECT_NE(none.body.find("<div id=\"status\">\n<hr>\n\nNo log file was selected to roll over.\n\n<hr>\n</div>"),
              std::string::npos)
        << none.body;
    // A checkbox of a disabled log rolls nothing over.
    const Answer off = PostForm(h, {{"SCREEN_ID", "CGA_Rollover"}, {"ACTION", "Submit"}, {"site1log1", "on"}});
    EXPECT_NE(off.body.find("No log file was selected to roll over."), std::string::npos);
}

namespace {
struct Analysis : ::testing::Test {
    CgiHome h;
    std::string logs;
    void SetUp() override
    {
        logs = h.dir + "/logs";
        MakeDirs(h.dir + "/monitoring/src");
        const std::string script = cgihome::kHome + "/marlpost/monitoring/src/vindlerlit_run.pl";
        WriteFile(h.dir + "/monitoring/src/vindlerlit_run.pl", ReadFile(script));
    }
    // Debian's Perl as the installation's: a perl home in the product
    // directory whose program is the system's.
    bool WithPerl()
    {
        if (access("/usr/bin/perl", X_OK) != 0) return false;
        MakeDirs(h.base + "/perl/bin");
        return symlink("/usr/bin/perl", (h.base + "/perl/bin/perl").c_str()) == 0;
    }
    Answer Post(const Fields &f) { return PostForm(h, f); }
    Answer Submit(const std::string &file)
    {
        return Post({{"SCREEN_ID", "CGA_VindlerLite"}, {"ACTION", "Submit"}, {"accesslogfile", file}});
    }
    Answer Poll() { return Post({{"SCREEN_ID", "CGA_VindlerLite"}, {"ACTION", "CheckResult"}}); }
};
}  // namespace

TEST_F(Analysis, TheFormAndItsRefusals)
{
    const Answer a = h.Get("SCREEN_ID=CGA_VindlerLite&ACTION=Show", {cgihome::kOwnPage});
    ExpectWhole(a, "form");
    EXPECT_NE(a.body.find("name=\"accesslogfile\" value=\"logs\""), std::string::npos) << a.body;
    WriteFile(logs + "/access_log", "#Fields: date time cs-uri time-taken\n");
    WriteFile(h.dir + "/marlpost.xml.old", "x");
    struct Row {
        std::string file;
        const char *message;
    } rows[] = {
        {logs + "/", "Log file not found."},
        {logs, "Log file not found."},
        {logs + "/none", "Log file not found."},
        {h.Live(), "Log file not found."},
        {logs + "/../marlpost.xml.old", "Log file not found."},
        {"/etc/passwd", "Log file not found."},
        // A log of the directory, but no Perl installed in the product.
        {logs + "/access_log", "Perl home directory not found. Please update in internal.xml"},
    };
    for (const Row &r : rows) {
        const Answer x = Submit(r.file);
        ExpectWhole(x, r.file);
        EXPECT_EQ(x.Message(), r.message) << r.file;
    }
    EXPECT_FALSE(FileExists(h.dir + "/monitoring/err"));
    // No status file: the poll cannot tell anything.
    EXPECT_EQ(Poll().Message(), "Unexpected error in data processing");
    // The poll reads the status once and removes it: a page of another
    // site cannot make the administrator's browser do that.
    WriteFile(h.dir + "/monitoring/err", "Succeed! output1234567890 done");
    const std::string form = "SCREEN_ID=CGA_VindlerLite&ACTION=CheckResult";
    const Answer foreign = h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(form.size()),
                                  "HTTP_SEC_FETCH_SITE=cross-site"},
                                 form);
    EXPECT_NE(foreign.head.find("Status: 403"), std::string::npos) << foreign.head << foreign.body;
    EXPECT_TRUE(FileExists(h.dir + "/monitoring/err"));
}

TEST_F(Analysis, StatusTexts)
{
    struct Row {
        const char *status, *expect;
    } rows[] = {
        {"Succeed! output1234567890 done", "<a href=\"/monitoring/output1234567890/urlall.html\""},
        {"Succeed! nothing", "<pre id=\"status\">Unexpected Errors!</pre>"},
        {"Succeed! output12", "<pre id=\"status\">Unexpected Errors!</pre>"},
        {"no <input> log", "<pre id=\"status\">no &lt;input&gt; log</pre>"},
    };
    for (const Row &r : rows) {
        WriteFile(h.dir + "/monitoring/err", r.status);
        const Answer x = Poll();
        ExpectWhole(x, r.status);
        EXPECT_NE(x.body.find(r.expect), std::string::npos) << r.status << "\n" << x.body;
        EXPECT_FALSE(FileExists(h.dir + "/monitoring/err")) << "read once";
    }
    const Answer done = [&] {
        WriteFile(h.dir + "/monitoring/err", "Succeed! output1234567890 done");
        return Poll();
    }();
    for (const char *report : {"urlall.html", "url.csv", "dom.csv", "url_time.csv", "dom_time.csv"})
        EXPECT_NE(done.body.find(std::string("/monitoring/output1234567890/") + report), std::string::npos) << report;
}

TEST_F(Analysis, TheRunWritesTheReports)
{
    if (!WithPerl()) GTEST_SKIP() << "no /usr/bin/perl on this machine";
    WriteFile(logs + "/access_log", "#Version: 1.0\n#Fields: date time cs(Host) cs-uri r-time-taken\n"
                                    "2026-12-31 01:00:01 www.a.com /a 0.120\n"
                                    "2026-12-31 01:10:01 www.a.com /a 0.080\n"
                                    "2026-12-31 02:00:01 b.com /b 1.500\n"
                                    "2026-12-31 02:00:02 b.com /c -\n");
    const Answer started = Submit(logs + "/access_log");
    ExpectWhole(started, "start");
    EXPECT_NE(started.body.find("Analyzing End-User Performance"), std::string::npos) << started.body;
    EXPECT_NE(started.body.find("var acgiInterval = 60;"), std::string::npos);
    // The run ends in its own time: poll until the result page comes.
    Answer done;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        done = Poll();
        if (done.body.find("Analysis Reports") != std::string::npos || done.body.find("<pre") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ExpectWhole(done, "result");
    ASSERT_EQ(done.body.find("<pre"), std::string::npos) << done.body;
    const size_t at = done.body.find("/monitoring/output");
    ASSERT_NE(at, std::string::npos) << done.body;
    const std::string output = done.body.substr(at + 12, 16);
    const std::string dir = h.dir + "/docs/monitoring/" + output;
    for (const char *report : {"urlall.html", "url.csv", "dom.csv", "url_time.csv", "dom_time.csv"}) {
        EXPECT_TRUE(FileExists(dir + "/" + report)) << report;
        const Answer d = h.Get("SCREEN_ID=CGA.File&ACTION=Download&FILE=/monitoring/" + output + "/" + report);
        EXPECT_EQ(d.head, "Content-Type: unkown\n") << report;
        EXPECT_EQ(d.body, ReadFile(dir + "/" + report)) << report;
    }
    EXPECT_NE(ReadFile(dir + "/url.csv").find("\"/a\",2,0.100,0.080,0.120"), std::string::npos) << ReadFile(dir + "/url.csv");
    EXPECT_NE(ReadFile(dir + "/dom.csv").find("\"b.com\",1,1.500"), std::string::npos);
    EXPECT_NE(ReadFile(dir + "/dom_time.csv").find("\"2026-12-31 02\",\"b.com\",1"), std::string::npos);
    // A second poll finds the status read and gone.
    EXPECT_EQ(Poll().Message(), "Unexpected error in data processing");
}

TEST(LogOperations, RolloverOnRunningMembers)
{
    MarlpostConfig cfg;
    cfg.securityXml = "<USER TYPE=\"MONITORING\" PASSWORDHASH=\"d5fe40111180141162a266917bd947890daffcb6\"/>";
    MarlpostServer s;
    ASSERT_TRUE(s.Start(cfg)) << s.startError;
    // Member 2 answers on no port: its lines say so, member 1 still rolls.
    std::string live = WithMoreCaches(ReadFile(s.ConfigPath()), 2, 2);
    const size_t second = live.rfind("<CACHE ");
    const std::string stats = "PORT=\"" + std::to_string(s.StatisticsPort()) + "\"";
    const size_t p = live.find(stats, second);
    ASSERT_NE(p, std::string::npos) << live;
    live.replace(p, stats.size(), "PORT=\"" + std::to_string(FreePort()) + "\"");
    CgiHome h(s.Home());
    WriteFile(h.Live(), live);
    const auto eventsBefore = Names(s.LogDir(), "event_log").size();
    const auto accessBefore = Names(s.LogDir(), "access_log").size();
    const std::string body = cgihome::FormBody({{"SCREEN_ID", "CGA_Rollover"}, {"ACTION", "Submit"}, {"cache1", "on"},
                                                {"cache2", "on"}, {"site0log1", "on"}});
    const Answer r = h.Run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                            "CONTENT_TYPE=application/x-www-form-urlencoded", cgihome::kOwnPage,
                            "HTTP_AUTHORIZATION=Basic YWRtaW5pc3RyYXRvcjpvcC1wYXNzLTc="},
                           body);
    ExpectWhole(r, "rollover");
    const std::string name = cfg.cacheName;
    EXPECT_NE(r.body.find("For Cache " + name + " Event Log Rollover was successful<br>Error connecting to cache "
                          "cache2<br>\n<hr>\nFor Cache " + name + ", Access Log Name: access_log "),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<br>Error connecting to cache cache2<br>\n<hr>\n</div>"), std::string::npos) << r.body;
    // The old files renamed, new ones begun.
    EXPECT_GT(Names(s.LogDir(), "event_log").size(), eventsBefore);
    EXPECT_GT(Names(s.LogDir(), "access_log").size(), accessBefore);
    EXPECT_TRUE(FileExists(s.EventLogPath()));
    EXPECT_EQ(s.Stop(), 0);
}

// Over the administration port with curl: the log screens' main answers.
TEST(LogOperations, TheScreensOverTheAdministrationPort)
{
    AdminPortServer server;
    ASSERT_TRUE(server.Start()) << server.startError;
    const std::string dir = server.dir, url = server.Url();
    const auto curl = [&](std::vector<std::string> args) { return server.Curl(std::move(args)); };
    const auto post = [&](const Fields &f) { return curl({"-H", server.Origin(), "--data", cgihome::FormBody(f), url}); };
    EXPECT_NE(curl({url + "?SCREEN_ID=CGA_Eventlog&ACTION=Show"}).find("<td id=\"filename\">event_log</td>"),
              std::string::npos);
    Fields general = {{"SCREEN_ID", "CGA_Eventlog"}, {"ACTION", "General_Submit"}, {"filename", ""}, {"fileformat", "1"},
                      {"timestyle", "LOCAL"}, {"rbl", "NEW"}, {"ecid", "YES"}};
    EXPECT_NE(post(general).find("<p class=\"message\">Please enter a file name.</p>"), std::string::npos);
    const std::string flush = post({{"SCREEN_ID", "CGA_Eventlog"}, {"ACTION", "Directory_Submit"}, {"cache_id", "1"},
                                    {"directory", "logs"}, {"buffering", "YES"}, {"flushinterval", "86401"},
                                    {"buffersize", "2048"}, {"verbosity", "TRACE"}});
    EXPECT_NE(flush.find("Please enter integer value between 0 and 86400 for flush interval"), std::string::npos) << flush;
    EXPECT_NE(post({{"SCREEN_ID", "CGA_Rollover"}, {"ACTION", "Submit"}}).find("No log file was selected to roll over."),
              std::string::npos);
    EXPECT_NE(curl({url + "?SCREEN_ID=CGA.File&ACTION=Download&FILE=/monitoring/../x"}).find("Can not access the file"),
              std::string::npos);
    EXPECT_NE(curl({url + "?SCREEN_ID=CGA_AutoRestart&ACTION=Show"}).find("<td>Enabled:</td>"), std::string::npos);
    EXPECT_FALSE(FileExists(dir + "/.marlpost_tmp.xml"));
}
