// The event log, access log, rollover policy, auto-restart and end-user
// monitoring screens as the server's CGI child runs them (marlposta -T -G
// in a product home of its own): what each edit leaves in the pending
// file, refused edits leaving it as it was, and the summaries the pages
// show.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "cgi_form.h"
#include "cgi_home.h"
#include "proc.h"

using cgihome::Fields;
using cgihome::FieldsWith;
using cgihome::PostForm;

namespace {
std::string Between(const std::string &text, const std::string &open, const std::string &close)
{
    const size_t s = text.find(open);
    if (s == std::string::npos) return "<none>";
    const size_t b = s + open.size();
    return text.substr(b, text.find(close, b) - b);
}

struct LogScreens : ::testing::Test {
    CgiHome h;
    void Reset() { unlink(h.Pending().c_str()); }
    std::string Pending() { return FileExists(h.Pending()) ? ReadFile(h.Pending()) : ""; }
    Answer Show(const std::string &query) { return h.Get(query, {cgihome::kOwnPage}); }
    // The live file with one text replaced.
    void Live(const std::string &from, const std::string &to)
    {
        std::string t = ReadFile(h.Live());
        const size_t at = t.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        WriteFile(h.Live(), t);
    }
    // A refused request: its message, and the pending file as it was.
    void ExpectRefused(const Answer &a, const std::string &message, const std::string &what)
    {
        ExpectWhole(a, what);
        EXPECT_EQ(a.Message(), message) << what << "\n" << a.body;
        EXPECT_FALSE(FileExists(h.Pending())) << what;
        Reset();
    }
};

const Fields kNeverPolicy = {{"rollover_frequency", "N"}, {"rollover_time_style", "LOCAL"},
                             {"rollover_time_schedcount", "0"}, {"rollover_time_schedlist", ""},
                             {"rollover_size", "0"}, {"retention_size", "0"},
                             {"retention_time_qty", "0"}, {"retention_time_unit", "DAYS"}};

Fields GeneralForm(const Fields &more = {})
{
    Fields f = {{"SCREEN_ID", "CGA_Eventlog"}, {"ACTION", "General_Submit"}, {"filename", "events"},
                {"fileformat", "2"}, {"timestyle", "GMT"}, {"rbl", "OLD"}, {"ecid", "NO"}};
    f.insert(f.end(), kNeverPolicy.begin(), kNeverPolicy.end());
    return FieldsWith(f, more);
}
Fields DirectoryForm(const Fields &more = {})
{
    return FieldsWith({{"SCREEN_ID", "CGA_Eventlog"}, {"ACTION", "Directory_Submit"}, {"cache_id", "1"},
                       {"directory", "elogs"}, {"buffering", "NO"}, {"flushinterval", "86400"},
                       {"buffersize", "262144"}, {"verbosity", "TRACE"}},
                      more);
}
}  // namespace

TEST_F(LogScreens, TheEventLogPageShowsTheGlobalAndCacheSettings)
{
    const Answer a = Show("SCREEN_ID=CGA_Eventlog&ACTION=Show");
    ExpectWhole(a, "page");
    EXPECT_EQ(Between(a.body, "<td id=\"filename\">", "<"), "event_log");
    EXPECT_EQ(Between(a.body, "<td id=\"fileformat\">", "<"), "Ezh Text");
    EXPECT_EQ(Between(a.body, "<td id=\"timestyle\">", "<"), "Local");
    EXPECT_EQ(Between(a.body, "<td id=\"rbl\">", "<"), "Enabled");
    EXPECT_EQ(Between(a.body, "<td id=\"ecid\">", "<"), "Yes");
    EXPECT_NE(a.body.find("<td>sample</td><td>logs</td><td>Enabled</td><td>10</td><td>2048</td><td>NOTIFICATION</td>"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("<td class=\"freq\">Never</td><td class=\"sched\">&nbsp;</td><td class=\"tstyle\">N/A&nbsp;"
                          "</td><td class=\"size\">unlimited</td>"),
              std::string::npos);

    const Answer e = Show("SCREEN_ID=CGA_Eventlog&ACTION=General_Edit");
    ExpectWhole(e, "general form");
    EXPECT_NE(e.body.find("<option value=\"1\" selected>Ezh Text</option>"), std::string::npos) << e.body;
    EXPECT_NE(e.body.find("<option value=\"3\" >Marlpost Classic</option>"), std::string::npos);
    EXPECT_NE(e.body.find("id=\"timestyle_local\" value=\"LOCAL\" checked"), std::string::npos);
    EXPECT_NE(e.body.find("id=\"rbl_new\" value=\"NEW\" checked"), std::string::npos);
    EXPECT_NE(e.body.find("doSelectFreq(\"N\");"), std::string::npos);

    const Answer d = Show("SCREEN_ID=CGA_Eventlog&ACTION=Directory_Edit&cache_id=1");
    ExpectWhole(d, "directory form");
    EXPECT_NE(d.body.find("name=\"cache_id\" value=\"1\""), std::string::npos) << d.body;
    EXPECT_NE(d.body.find("id=\"buffering_yes\" value=\"YES\" checked"), std::string::npos);
    EXPECT_NE(d.body.find("<option selected>NOTIFICATION</option>"), std::string::npos);
    ExpectRefused(Show("SCREEN_ID=CGA_Eventlog&ACTION=Directory_Edit&cache_id=2"),
                  "Cannot locate selected cache in config file", "second cache");
}

TEST_F(LogScreens, EventLogEditsAndTheirRefusals)
{
    ExpectWhole(PostForm(h, GeneralForm()), "general");
    const std::string p = Pending();
    EXPECT_NE(p.find("<EVENTLOG FILENAME=\"events\" TIMESTYLE=\"GMT\" ECID=\"NO\" INCLUDE_FIBERID=\"NO\" MODE=\"OLD\" "
                     "LOGTYPE=\"EZHXML\">"),
              std::string::npos)
        << p;
    Reset();
    ExpectRefused(PostForm(h, GeneralForm({{"filename", ""}})), "Please enter a file name.", "empty file name");
    ExpectRefused(PostForm(h, GeneralForm({{"filename", "a/../b"}})), "Please enter valid file name", "a path");
    ExpectRefused(PostForm(h, GeneralForm({{"fileformat", "4"}})), "Invalid selection for file format", "format 4");
    ExpectRefused(PostForm(h, GeneralForm({{"rollover_frequency", "D"}})),
                  "You must specify valid day(s) and/or time(s) for the rollover to occur", "daily without a time");

    ExpectWhole(PostForm(h, DirectoryForm()), "directory at the upper bounds");
    EXPECT_NE(Pending().find("<EVENTLOGDIR LOGDIR=\"elogs\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"262144\" "
                             "FLUSHINTERVAL=\"86400\" LOGREPNAME=\"event_logs\">\n      <VERBOSITY LEVEL=\"TRACE\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    ExpectRefused(PostForm(h, DirectoryForm({{"flushinterval", "86401"}})),
                  "Please enter integer value between 0 and 86400 for flush interval", "flush interval");
    ExpectRefused(PostForm(h, DirectoryForm({{"buffersize", "262145"}})),
                  "Please enter integer value between 0 and 262144 for buffer size", "buffer size");
    ExpectRefused(PostForm(h, DirectoryForm({{"cache_id", "2"}})), "Cannot locate selected cache in config file",
                  "second cache");
    ExpectRefused(PostForm(h, DirectoryForm({{"cache_id", ""}})), "No row is selected for editing", "no cache");
}

// The summary cells of a policy, one fixture policy a row.
TEST_F(LogScreens, RolloverPolicySummaries)
{
    struct Row {
        const char *policy, *cells;
    } rows[] = {
        {"<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"DAILY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"0930\"/>"
         "<SCHEDULE TIME=\"2215\"/><SCHEDULE TIME=\"5\"/></ROLLOVER>",
         "Daily|09:30 am<br>10:15 pm<br>12:05 am&nbsp;|Local&nbsp;|unlimited|unlimited|unlimited"},
        {"<ROLLOVER MAXLOGSIZE=\"10\" FREQUENCY=\"WEEKLY\" TIMESTYLE=\"GMT\"><SCHEDULE TIME=\"11200\"/>"
         "<SIZEDRETENTION MAXREPSIZE=\"100\"/><TIMEDRETENTION COUNT=\"1\" FREQUENCY=\"MONTHS\"/></ROLLOVER>",
         "Weekly|Mon 12:00 pm&nbsp;|GMT&nbsp;|10&nbsp;MB|1 Month|100&nbsp;MB"},
        {"<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"HOURLY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"45\"/>"
         "<SIZEDRETENTION MAXREPSIZE=\"0\"/><TIMEDRETENTION COUNT=\"2\" FREQUENCY=\"MONTHS\"/></ROLLOVER>",
         "Hourly|:45&nbsp;|Local&nbsp;|unlimited|2 Months|unlimited"},
        {"<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"GMT\"><TIMEDRETENTION COUNT=\"0\" "
         "FREQUENCY=\"DAYS\"/></ROLLOVER>",
         "Never|&nbsp;|N/A&nbsp;|unlimited|unlimited|unlimited"},
    };
    std::string current = "<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>";
    for (const Row &r : rows) {
        Live(current, r.policy);
        current = r.policy;
        const Answer a = Show("SCREEN_ID=CGA_Eventlog&ACTION=Show");
        ExpectWhole(a, r.policy);
        std::string cells;
        for (const char *c : {"freq", "sched", "tstyle", "size", "rtime", "rsize"})
            cells += (cells.empty() ? "" : "|") + Between(a.body, std::string("<td class=\"") + c + "\">", "</td>");
        EXPECT_EQ(cells, r.cells) << r.policy;
    }
}

// What the policy form leaves in the element, one post a row.
TEST_F(LogScreens, RolloverPolicyForm)
{
    Live("<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>",
         "<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"DAILY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"0100\"/>"
         "<SIZEDRETENTION MAXREPSIZE=\"50\"/><TIMEDRETENTION COUNT=\"3\" FREQUENCY=\"WEEKS\"/></ROLLOVER>");
    struct Row {
        Fields post;
        const char *stored;   // the ROLLOVER element, or the refusal
        bool refused;
    } rows[] = {
        {{{"rollover_frequency", "D"}, {"rollover_time_schedcount", "2"}, {"rollover_time_schedlist", "0930,2215,"},
          {"rollover_size", "5"}, {"retention_size", "50"}, {"retention_time_qty", "3"},
          {"retention_time_unit", "WEEKS"}},
         "<ROLLOVER MAXLOGSIZE=\"5\" FREQUENCY=\"DAILY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"0930\"/><SCHEDULE "
         "TIME=\"2215\"/><SIZEDRETENTION MAXREPSIZE=\"50\"/><TIMEDRETENTION COUNT=\"3\" FREQUENCY=\"WEEKS\"/></ROLLOVER>",
         false},
        // Never keeps no schedule whatever the list; zero retentions go.
        {{{"rollover_frequency", "N"}, {"rollover_time_schedcount", "1"}, {"rollover_time_schedlist", "0930,"}},
         "<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>", false},
        {{{"rollover_frequency", "X"}}, "<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>", false},
        {{{"rollover_frequency", "W"}, {"rollover_time_schedcount", "1"}, {"rollover_time_schedlist", "11200,"},
          {"retention_time_qty", "1"}, {"retention_time_unit", "MONTHS"}},
         "<ROLLOVER MAXLOGSIZE=\"0\" FREQUENCY=\"WEEKLY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"11200\"/>"
         "<TIMEDRETENTION COUNT=\"1\" FREQUENCY=\"MONTHS\"/></ROLLOVER>",
         false},
        {{{"rollover_frequency", "D"}, {"rollover_time_schedcount", "2"}, {"rollover_time_schedlist", "0930,"}},
         "Malformed schedule list", true},
        {{{"rollover_frequency", "D"}, {"rollover_time_schedcount", "1"}, {"rollover_time_schedlist", "<b>,"}},
         "Malformed schedule list", true},
        {{{"rollover_frequency", "H"}, {"rollover_time_schedcount", "0"}},
         "You must specify valid day(s) and/or time(s) for the rollover to occur", true},
        {{{"rollover_frequency", "H"}, {"rollover_time_schedcount", ""}},
         "Please enter non-negative integer value smaller than 2147483648 for number of rollover scheduled times", true},
        {{{"retention_size", "-1"}},
         "Please enter non-negative integer value smaller than 2147483648 for retention size", true},
    };
    for (const Row &r : rows) {
        const Answer a = PostForm(h, GeneralForm(FieldsWith({{"filename", "event_log"}, {"fileformat", "1"},
                                                             {"timestyle", "LOCAL"}, {"rbl", "NEW"}, {"ecid", "YES"}},
                                                            r.post)));
        if (r.refused) {
            ExpectRefused(a, r.stored, r.stored);
            continue;
        }
        ExpectWhole(a, r.stored);
        std::string p = Pending();
        const size_t s = p.find("<ROLLOVER");
        std::string element = p.substr(s, p.find("</EVENTLOG>") - s);
        std::string flat;
        for (size_t i = 0; i < element.size(); ++i) {
            if (element[i] == '\n') {
                while (i + 1 < element.size() && element[i + 1] == ' ') ++i;
                continue;
            }
            flat += element[i];
        }
        EXPECT_EQ(flat, r.stored);
        Reset();
    }
    // The form block of the live policy, filled in.
    const Answer e = Show("SCREEN_ID=CGA_Eventlog&ACTION=General_Edit");
    EXPECT_NE(e.body.find("doSelectFreq(\"D\");\npreloadSchedListByCode(\"0100\");\n"), std::string::npos) << e.body;
    EXPECT_NE(e.body.find("<option value=\"D\" selected>Daily</option>"), std::string::npos);
    EXPECT_NE(e.body.find("<option value=\"WEEKS\" selected>Weeks</option>"), std::string::npos);
    EXPECT_NE(e.body.find("id=\"retention_size\" name=\"retention_size\" size=\"8\" value=\"50\""), std::string::npos);
    EXPECT_NE(e.body.find("id=\"retention_time_qty\" name=\"retention_time_qty\" size=\"4\" value=\"3\""),
              std::string::npos);
}
