// marlposta's start on configurations its reader refuses: each ends the
// launcher with status 1 and names its fault, whatever element it is in;
// the tuning parameters are reported and bad ones fall back to their
// defaults without stopping the start; internal.xml beside the file is
// not read by the process.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "proc.h"

namespace {
const std::string kAdmin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
const std::string kHome = MARLPOST_HOME;

// A private product home with the message file; configurations in a
// temporary folder.
struct Env {
    TempDir home, tmp;
    Env()
    {
        for (const char *d : {"/marlpost", "/marlpost/bin", "/marlpost/mesg"}) mkdir((home.path + d).c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    }
    std::vector<std::string> vars() const { return {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path}; }
    // The sample on free ports with each replacement applied once.
    std::string Config(const std::vector<std::pair<std::string, std::string>> &edits)
    {
        std::string text = WithFreePorts(SampleConfigFor(home.path));
        for (const auto &e : edits) {
            const size_t at = text.find(e.first);
            EXPECT_NE(at, std::string::npos) << e.first;
            if (at != std::string::npos) text.replace(at, e.first.size(), e.second);
        }
        const std::string p = tmp.File("marlpost.xml");
        WriteFile(p, text);
        return p;
    }
    std::string AdminPidFile() const { return home.path + "/marlpost/marlpostadmin.pid"; }
    std::string EventLog() const { return ReadFile(home.path + "/marlpost/logs/admin_event_log"); }
};

int NumberAfter(const std::string &out, const std::string &key)
{
    const size_t p = out.find(key);
    return p == std::string::npos ? -1 : atoi(out.c_str() + p + key.size());
}

std::string OwnCache(const std::string &text)
{
    const size_t a = text.find("<CACHE ");
    const size_t b = text.find("</CACHE>") + 8;
    return text.substr(a, b - a);
}
}  // namespace

TEST(MarlpostaConfig, RefusedConfigurationsEndTheStart)
{
    const std::string host = "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>";
    const std::string policy = "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>";
    // The sample's roll-over policy with one SCHEDULE.
    const auto scheduled = [](const std::string &frequency, const std::string &time) {
        return "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"" + frequency +
               "\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"" + time + "\"/></ROLLOVER>";
    };
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> edits;
        int event;
        std::string text;
        bool failedStart = true;  // the launcher says the start failed
    } rows[] = {
        {"no inbound connections", {{"MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"0\""}}, 13113,
         "marlpost:cfg:out_of_range(1, 32767); attribute MAXINBOUNDCONNECTIONS, value 0, element RESOURCELIMITS<-CACHE"},
        {"no load limit", {{host, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" LOADLIMIT=\"0\"/>"}}, 13113,
         "marlpost:cfg:out_of_range(1, 32767); attribute LOADLIMIT"},
        {"schema violation", {{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}}, 13128, ". Error no: "},
        {"malformed expiration rule", {{"<GLOBALCACHINGRULES/>",
                                        "<GLOBALCACHINGRULES><EXPIRATION><EXPIRATIONRULE NAME=\"e1\" EXPIRESECS=\"soon\"/>"
                                        "</EXPIRATION></GLOBALCACHINGRULES>"}},
         13113, "EXPIRATIONRULE", false},
        // Schedule times are written with all their digits: 01:30 daily is
        // 0130, a weekly time starts with the day 0 to 6.
        {"daily time of three digits", {{policy, scheduled("DAILY", "130")}}, 13107, "TIME 130 ", false},
        {"weekly day 7", {{policy, scheduled("WEEKLY", "70130")}}, 13108, "TIME 70130 ", false},
        {"hourly minute of one digit", {{policy, scheduled("HOURLY", "7")}}, 13106, "TIME 7 ", false},
        {"access-log file named twice",
         {{"<ALL_OTHER_SITES/>", "<ACCESSLOG XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"default_rollover\" "
                                 "FILENAME=\"access_log\"/><ALL_OTHER_SITES/>"}},
         13050, "access_log", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Env e;
        const std::string cfg = e.Config(r.edits);
        ProcResult p = RunProcess({kAdmin, "-T", "-N", "-C", cfg}, e.vars());
        EXPECT_EQ(p.status, 1) << p.out << p.err;
        EXPECT_TRUE(HasEvent(p.err, r.event, r.text)) << p.err;
        EXPECT_EQ(CountEvents(p.err, 13113), r.event == 13113 ? 1u : 0u) << p.err;
        // The exit with status 1 is reported once, before or after the
        // event log's file was set up.
        EXPECT_EQ(CountEvents(p.err + e.EventLog(), 9000), 1u) << p.err << e.EventLog();
        if (r.failedStart) {
            EXPECT_NE((p.out + p.err).find("Admin Server failed to start"), std::string::npos) << p.out << p.err;
        }
        EXPECT_FALSE(FileExists(e.AdminPidFile()));
    }

    // Two CACHE elements describe this server.
    Env e;
    std::string text = WithFreePorts(SampleConfigFor(e.home.path));
    const std::string own = OwnCache(text);
    std::string again = own;
    again.replace(again.find("NAME=\""), 6, "NAME=\"again-");
    text.replace(text.find(own), own.size(), own + "\n" + again);
    const std::string cfg = e.tmp.File("marlpost.xml");
    WriteFile(cfg, text);
    ProcResult p = RunProcess({kAdmin, "-T", "-N", "-C", cfg}, e.vars());
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_TRUE(HasEvent(p.err, 13082)) << p.err;
    EXPECT_TRUE(HasEvent(p.err, 13113, "marlpost:cfg:repeated_element; attribute CACHE")) << p.err;
    EXPECT_LT(p.err.find("13082"), p.err.find("13113"));
    EXPECT_EQ(CountEvents(p.err, 13113), 1u) << p.err;
}

// Bad and unknown tuning parameters are reported once the event log is
// open and the start goes on; the administration server's own names are
// known.  A garbage internal.xml beside the configuration is not read.
TEST(MarlpostaConfig, TuningParametersAreReportedAndStartGoesOn)
{
    Env e;
    const std::string tweaks = "<TWEAKINFO><TWEAKPARAM NAME=\"NOSUCHPARAM\" VALUE=\"1\"/>"
                               "<TWEAKPARAM NAME=\"SHUTDOWNTIMEOUT\" VALUE=\"soon\"/>"
                               "<TWEAKPARAM NAME=\"CGITIMEOUT\" VALUE=\"42\"/></TWEAKINFO>";
    const std::string cfg = e.Config({{"  </CACHE>", tweaks + "</CACHE>"}});
    WriteFile(e.tmp.File("internal.xml"), std::string("\x01<<not xml", 11));
    chmod(e.tmp.File("internal.xml").c_str(), 0);
    ProcResult r = RunProcess({kAdmin, "-T", "-N", "-C", cfg}, e.vars());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int pid = NumberAfter(r.out, "Admin Server now running as process ");
    ASSERT_GT(pid, 0) << r.out;
    ASSERT_TRUE(WaitFor([&] { return FileExists(e.AdminPidFile()); }, 60000));
    std::string log;
    ASSERT_TRUE(WaitFor([&] { log = e.EventLog(); return HasEvent(log, 13131); }, 60000)) << log;
    EXPECT_TRUE(HasEvent(log, 13131, "NOSUCHPARAM")) << log;
    EXPECT_TRUE(HasEvent(log, 13130, "SHUTDOWNTIMEOUT")) << log;
    EXPECT_TRUE(HasEvent(log, 13129, "CGITIMEOUT")) << log;
    EXPECT_FALSE(HasEvent(log, 13131, "CGITIMEOUT")) << log;
    EXPECT_EQ(CountEvents(log, 13131), 1u) << log;
    EXPECT_FALSE(HasEvent(log, 13314)) << "internal.xml is not opened: " << log;
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 60000));
}
