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

// A value the configuration's schema refuses is refused by name: the
// setting and the bound of the rule it broke, never the generic refusal
// and never the value itself; a value at the bound is taken.
TEST_F(LogScreens, SchemaRefusalsNameTheSettingAndItsBound)
{
    const std::string secret(101, 'f');
    const struct {
        const char *what;
        Fields form;
        const char *message;   // nullptr: taken
    } cases[] = {
        {"file name at the maximum length", GeneralForm({{"filename", std::string(100, 'f')}}), nullptr},
        {"file name past the maximum length", GeneralForm({{"filename", secret}}),
         "The value of the setting FILENAME of EVENTLOG is longer than the 100 characters the configuration allows; "
         "nothing was changed."},
        {"directory at the maximum length", DirectoryForm({{"directory", std::string(400, 'd')}}), nullptr},
        {"directory past the maximum length", DirectoryForm({{"directory", std::string(401, 'd')}}),
         "The value of the setting LOGDIR of EVENTLOGDIR is longer than the 400 characters the configuration allows; "
         "nothing was changed."},
        {"time style outside the enumeration", GeneralForm({{"timestyle", "MARS"}}),
         "The value of the setting TIMESTYLE of EVENTLOG is not one of the values the configuration allows; nothing "
         "was changed."},
        {"request details neither yes nor no", GeneralForm({{"ecid", "MAYBE"}}),
         "The value of the setting ECID of EVENTLOG does not match the pattern [Yy][Ee][Ss]|[Nn][Oo] that the "
         "configuration requires; nothing was changed."},
    };
    for (const auto &c : cases) {
        const Answer a = PostForm(h, c.form);
        if (!c.message) {
            ExpectWhole(a, c.what);
            EXPECT_EQ(a.Message(), "") << c.what;
            EXPECT_TRUE(FileExists(h.Pending())) << c.what;
            Reset();
            continue;
        }
        ExpectRefused(a, c.message, c.what);
        EXPECT_EQ(a.body.find(secret), std::string::npos) << c.what;
    }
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

TEST_F(LogScreens, AutoRestart)
{
    // The sample: restart on, pinging off; the ping rows are hidden.
    Answer a = Show("SCREEN_ID=CGA_AutoRestart&ACTION=Show");
    ExpectWhole(a, "page");
    EXPECT_EQ(Between(a.body, "<tr><td>Enabled:</td><td id=\"enable\">", "<"), "YES") << a.body;
    EXPECT_EQ(Between(a.body, "<td id=\"pingenabled\">", "<"), "NO");
    EXPECT_EQ(a.body.find("Failover Threshold:"), std::string::npos);
    Live("ENABLE=\"YES\" PINGENABLED=\"NO\"", "ENABLE=\"YES\" PINGENABLED=\"YES\"");
    a = Show("SCREEN_ID=CGA_AutoRestart&ACTION=Show");
    EXPECT_EQ(Between(a.body, "<td id=\"pinginterval\">", "<"), "15 seconds");
    EXPECT_EQ(Between(a.body, "<td id=\"pingretry\">", "<"), "3");
    // With the restart off only "Enabled:" shows, whatever pinging says.
    Live("ENABLE=\"YES\" PINGENABLED=\"YES\"", "ENABLE=\"NO\" PINGENABLED=\"YES\"");
    a = Show("SCREEN_ID=CGA_AutoRestart&ACTION=Show");
    EXPECT_EQ(Between(a.body, "<td id=\"enable\">", "<"), "NO");
    EXPECT_EQ(a.body.find("Pinging Enabled:"), std::string::npos);
    const Answer e = Show("SCREEN_ID=CGA_AutoRestart&ACTION=Edit");
    ExpectWhole(e, "form");
    EXPECT_NE(e.body.find("id=\"enabled_no\" value=\"NO\" checked"), std::string::npos) << e.body;
    EXPECT_NE(e.body.find("id=\"ping\" value=\"YES\" checked"), std::string::npos);
    EXPECT_NE(e.body.find("name=\"timeout\" value=\"30\""), std::string::npos);

    const Fields form = {{"SCREEN_ID", "CGA_AutoRestart"}, {"ACTION", "Submit"}, {"enabled", "NO"}};
    // Disabled and unticked: both NO, the ping values kept.
    ExpectWhole(PostForm(h, FieldsWith(form, {{"threshold", "9"}})), "off");
    EXPECT_NE(Pending().find("<WATCHDOG ENABLE=\"NO\" PINGENABLED=\"NO\" PINGINTERVAL=\"15\" PINGTIMEOUT=\"30\" "
                             "PINGRETRY=\"3\" PINGURL=\"/\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    ExpectWhole(PostForm(h, FieldsWith(form, {{"enabled", "YES"}, {"ping", "YES"}, {"threshold", "4"}, {"url", "/x"},
                                              {"interval", "20"}, {"timeout", "40"}})),
                "on");
    EXPECT_NE(Pending().find("<WATCHDOG ENABLE=\"YES\" PINGENABLED=\"YES\" PINGINTERVAL=\"20\" PINGTIMEOUT=\"40\" "
                             "PINGRETRY=\"4\" PINGURL=\"/x\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    ExpectRefused(PostForm(h, FieldsWith(form, {{"ping", "YES"}, {"threshold", ""}, {"url", "/x"}, {"interval", "20"},
                                                {"timeout", "40"}})),
                  "Please enter non-negative integer value smaller than 2147483648 for failover threshold",
                  "empty threshold");
    ExpectRefused(PostForm(h, {{"SCREEN_ID", "CGA_AutoRestart"}, {"ACTION", "Submit"}}),
                  "No enabling Auto-Restart in the query string", "no choice");
}

namespace {
// The first monitoring rule in its own attributes, the second in the
// older form, its expression in a URLEXP child.
const char kTwoSites[] =
    "<SITE NAME=\"www.a.com\" PORT=\"80\" VINDLERONPERSITE=\"NO\"><SESSIONS/><CACHEABILITY/></SITE>\n"
    "<SITE NAME=\"b&lt;.com\" PORT=\"81\" URL=\"/shop\" VINDLERONPERSITE=\"YES\"><SESSIONS/>"
    "<VINDLERINSTRUMENTATION><VINDLERINSTRUMENTATIONRULE EXP=\"/img\" EXPTYPE=\"SUBSTRING\" "
    "EXCLUDEORINCLUDE=\"EXCLUDE\"/><VINDLERINSTRUMENTATIONRULE EXCLUDEORINCLUDE=\"INCLUDE\">"
    "<URLEXP EXP=\".*\\.php\" TYPE=\"REGEX\"/></VINDLERINSTRUMENTATIONRULE></VINDLERINSTRUMENTATION></SITE>\n";
}  // namespace

TEST_F(LogScreens, EndUserMonitoringSwitches)
{
    // Without a site the site buttons are off and the rule list says so.
    Answer a = Show("SCREEN_ID=CGA.EndUserMonitoringConfiguration&ACTION=Show");
    ExpectWhole(a, "no sites");
    EXPECT_NE(a.body.find("id=\"site_enable\" value=\"Enable\" disabled"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("value=\"Create Site Specific Rule\" disabled"), std::string::npos);
    EXPECT_NE(a.body.find("<td>sample</td><td class=\"state\">Disabled</td>"), std::string::npos);

    Live("<ALL_OTHER_SITES/>", std::string(kTwoSites) + "<ALL_OTHER_SITES/>");
    a = Show("SCREEN_ID=CGA.EndUserMonitoringConfiguration&ACTION=Show");
    EXPECT_NE(a.body.find("<td>www.a.com:80</td><td class=\"state\">Disabled</td>"), std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("<td>b&lt;.com:81/shop</td><td class=\"state\">Enabled</td>"), std::string::npos);
    EXPECT_NE(a.body.find("id=\"site_enable\" value=\"Enable\" >"), std::string::npos);

    const std::string screen = "CGA.EndUserMonitoringConfiguration";
    ExpectWhole(PostForm(h, {{"SCREEN_ID", screen}, {"ACTION", "Enable"}, {"cache_id", "1"}}), "cache on");
    EXPECT_NE(Pending().find("<CACHE NAME=\"sample\""), std::string::npos);
    EXPECT_NE(Pending().find("VINDLERONPERNODE=\"YES\""), std::string::npos);
    Reset();
    ExpectWhole(PostForm(h, {{"SCREEN_ID", screen + "Site"}, {"ACTION", "Enable"}, {"site_id", "1"}}), "site a on");
    EXPECT_NE(Between(Pending(), "<SITE NAME=\"www.a.com\"", ">").find("VINDLERONPERSITE=\"YES\""), std::string::npos)
        << Pending();
    Reset();
    // Already on: nothing is written, the answer is still success.
    const Answer same = PostForm(h, {{"SCREEN_ID", screen + "Site"}, {"ACTION", "Enable"}, {"site_id", "2"}});
    ExpectWhole(same, "site b again");
    EXPECT_NE(same.body.find("window.close()"), std::string::npos);
    EXPECT_FALSE(FileExists(h.Pending()));
    ExpectWhole(PostForm(h, {{"SCREEN_ID", screen + "Site"}, {"ACTION", "Disable"}, {"site_id", "2"}}), "site b off");
    EXPECT_NE(Pending().find("URL=\"/shop\" VINDLERONPERSITE=\"NO\""), std::string::npos);
    Reset();
    ExpectRefused(PostForm(h, {{"SCREEN_ID", screen + "Site"}, {"ACTION", "Enable"}, {"site_id", "3"}}),
                  "Cannot locate selected site in config file", "third site");
    ExpectRefused(PostForm(h, {{"SCREEN_ID", screen}, {"ACTION", "Disable"}, {"cache_id", "2"}}),
                  "Cannot locate selected cache in config file", "second cache");
    ExpectRefused(PostForm(h, {{"SCREEN_ID", screen}, {"ACTION", "Disable"}, {"cache_id", "x"}}),
                  "Invalid selection for editing", "not a number");
}

TEST_F(LogScreens, EndUserMonitoringRules)
{
    Live("<ALL_OTHER_SITES/>", std::string(kTwoSites) + "<ALL_OTHER_SITES/>");
    Answer a = Show("SCREEN_ID=CGA.Site.EndUserMonitoringRules&ACTION=Show&site_id=2");
    ExpectWhole(a, "list");
    ASSERT_EQ(a.body.find("Unable to parse"), std::string::npos) << a.err;
    EXPECT_NE(a.body.find("<td class=\"priority\">1</td><td class=\"exp\">/img</td><td class=\"exptype\">Path SubString"
                          "</td><td class=\"policy\">Don't Monitor</td>"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("value=\"1\" id=\"rule_1\""), std::string::npos);
    EXPECT_NE(a.body.find("<td class=\"exptype\">Regular Expression</td><td class=\"policy\">Monitor</td>"),
              std::string::npos);
    EXPECT_NE(a.body.find("name=\"numSiteRules\" value=\"2\""), std::string::npos);
    const Answer none = Show("SCREEN_ID=CGA.Site.EndUserMonitoringRules&ACTION=Show&site_id=1");
    EXPECT_NE(none.body.find("There are currently no End-User Performance Monitoring Rules defined for this site."),
              std::string::npos);
    EXPECT_NE(none.body.find("value=\"Create Site Specific Rule\" >"), std::string::npos);

    const std::string rules = "CGA.Site.EndUserMonitoringRules";
    auto Create = [&](const std::string &type, const std::string &site, const std::string &at,
                      const std::string &exp) {
        return PostForm(h, {{"SCREEN_ID", rules}, {"ACTION", "Submit"}, {"urlExp", exp}, {"expType", "SUBSTRING"},
                            {"ruleType", "INCLUDE"}, {"creationType", type}, {"site_id", site},
                            {"selectedRule", at}, {"numSiteRules", "2"}});
    };
    auto Order = [&]() {
        std::string out, p = Pending();
        for (size_t at = p.find("EXP=\""); at != std::string::npos; at = p.find("EXP=\"", at + 1))
            out += (out.empty() ? "" : " ") + p.substr(at + 5, p.find('"', at + 5) - at - 5);
        return out;
    };
    // The first rule of a site makes its list, last in the site.
    ExpectWhole(Create("create", "1", "0", "  /first  "), "first rule");
    // In front of the site's mapping references, where the schema has it,
    // with the expression and its kind on the rule itself.
    EXPECT_NE(WithoutLayout(Pending()).find("<CACHEABILITY/><VINDLERINSTRUMENTATION><VINDLERINSTRUMENTATIONRULE "
                                            "EXP=\"/first\" EXPTYPE=\"SUBSTRING\" EXCLUDEORINCLUDE=\"INCLUDE\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    struct Row {
        const char *action;
        Fields more;
        const char *order;   // the expressions afterwards, or the refusal
        bool refused;
    } rows[] = {
        {"Submit", {{"creationType", "insertabove"}, {"selectedRule", "0"}}, "/new /img .*\\.php", false},
        {"Submit", {{"creationType", "InsertBelow"}, {"selectedRule", "1"}}, "/img .*\\.php /new", false},
        {"Submit", {{"creationType", "insertbelow"}, {"selectedRule", "0"}}, "/img /new .*\\.php", false},
        {"Submit", {{"creationType", "insertabove"}, {"selectedRule", "9"}}, "/img .*\\.php /new", false},
        {"Submit", {{"urlExp", "a b"}}, "The URL expression seems to be malformed", true},
        {"Submit", {{"expType", "PREFIX"}}, "The expression type must be SUBSTRING or REGEXP", true},
        {"Move Up", {{"selectedRule", "1"}}, ".*\\.php /img", false},
        {"Move Up", {{"selectedRule", "0"}}, "You cannot move the first rule up any more", true},
        {"Move Down", {{"selectedRule", "0"}}, ".*\\.php /img", false},
        {"Move Down", {{"selectedRule", "1"}}, "You cannot move the last rule down any more", true},
        {"Move Down", {{"selectedRule", ""}}, "You must select a rule", true},
        {"Delete...", {{"selectedRule", "0"}}, ".*\\.php", false},
        {"Delete...", {{"selectedRule", "2"}}, "CGA.InternalError", true},
        {"Delete...", {{"selectedRule", "1"}, {"site_id", "1"}}, "CGA.InternalError", true},
        {"Move Up", {{"selectedRule", "5"}}, "CGA.InternalError", true},
    };
    for (const Row &r : rows) {
        Fields f = {{"SCREEN_ID", rules}, {"ACTION", r.action}, {"urlExp", "/new"}, {"expType", "SUBSTRING"},
                    {"ruleType", "INCLUDE"}, {"creationType", "create"}, {"site_id", "2"}, {"numSiteRules", "2"}};
        const Answer x = PostForm(h, FieldsWith(f, r.more));
        const std::string what = std::string(r.action) + " " + (r.more.empty() ? "" : r.more[0].second);
        if (!r.refused) {
            ExpectWhole(x, what);
            EXPECT_EQ(Order(), r.order) << what << "\n" << x.body;
            Reset();
        } else if (std::string(r.order) == "CGA.InternalError") {
            ExpectWhole(x, what);
            EXPECT_NE(x.body.find("Internal Error"), std::string::npos) << what << "\n" << x.body;
            EXPECT_FALSE(FileExists(h.Pending())) << what;
        } else {
            ExpectRefused(x, r.order, what);
        }
    }
    // Editing keeps the position; the form shows the rule.
    const Answer e = PostForm(h, {{"SCREEN_ID", rules}, {"ACTION", "Edit..."}, {"site_id", "2"}, {"selectedRule", "1"}});
    ExpectWhole(e, "edit form");
    EXPECT_NE(e.body.find("value=\".*\\.php\""), std::string::npos) << e.body;
    EXPECT_NE(e.body.find("<option value=\"REGEXP\" SELECTED>"), std::string::npos);
    EXPECT_NE(e.body.find("<option value=\"INCLUDE\" SELECTED>"), std::string::npos);
    ExpectWhole(PostForm(h, {{"SCREEN_ID", rules + "_Edit"}, {"ACTION", "Submit"}, {"site_id", "2"},
                             {"selectedRule", "0"}, {"urlExp", "/pic"}, {"expType", "REGEXP"}, {"ruleType", "INCLUDE"}}),
                "edit");
    EXPECT_EQ(Order(), "/pic .*\\.php");
    EXPECT_NE(Pending().find("<VINDLERINSTRUMENTATIONRULE EXP=\"/pic\" EXPTYPE=\"REGEXP\" EXCLUDEORINCLUDE=\"INCLUDE\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    const Answer ins = PostForm(h, {{"SCREEN_ID", rules}, {"ACTION", "Insert Below ..."}, {"site_id", "2"},
                                    {"selectedRule", "1"}, {"numSiteRules", "2"}});
    ExpectWhole(ins, "insert form");
    EXPECT_NE(ins.body.find("name=\"creationType\" value=\"insertbelow\""), std::string::npos) << ins.body;
    ExpectRefused(PostForm(h, {{"SCREEN_ID", rules}, {"ACTION", "Insert Above ..."}, {"site_id", "2"}}),
                  "You must select a rule", "insert without a rule");
}

namespace {
// Two sites, the second with two logs; a predefined, a user-defined TAB
// format and three policies of three frequencies.
struct AccessLogs : LogScreens {
    void SetUp() override
    {
        Live("<XLFFORMAT NAME=\"default_format\">",
             "<XLFFORMAT NAME=\"MQLF\"><XLFFIELD NAME=\"date\"/></XLFFORMAT>\n"
             "<XLFFORMAT NAME=\"mine\" SEPARATOR=\"TAB\"><XLFFIELD NAME=\"c-ip\"/><XLFFIELD NAME=\"cs(Referer)\"/>"
             "</XLFFORMAT>\n<XLFFORMAT NAME=\"default_format\">");
        Live("<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>",
             "<ROLLOVER NAME=\"daily\" MAXLOGSIZE=\"0\" FREQUENCY=\"DAILY\" TIMESTYLE=\"LOCAL\"><SCHEDULE TIME=\"0930\"/>"
             "</ROLLOVER>\n<ROLLOVER NAME=\"hourly\" MAXLOGSIZE=\"0\" FREQUENCY=\"HOURLY\" TIMESTYLE=\"LOCAL\">"
             "<SCHEDULE TIME=\"45\"/></ROLLOVER>\n"
             "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>");
        Live("<ALL_OTHER_SITES/>",
             "<SITE NAME=\"a.com\" PORT=\"80\"><SESSIONS/></SITE>\n"
             "<SITE NAME=\"b.com\" PORT=\"81\" URL=\"/x\"><SESSIONS/>"
             "<ACCESSLOG FILENAME=\"b_one\" ENABLED=\"NO\" LOGFRAGMENTREQUEST=\"YES\" TIMESTYLE=\"GMT\" "
             "XLFFORMATNAME=\"MQLF\" ROLLOVERNAME=\"daily\"/>"
             "<ACCESSLOG FILENAME=\"b_two\" XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"daily\"/></SITE>\n"
             "<ALL_OTHER_SITES/>");
    }
};

Fields LogForm(const Fields &more)
{
    return FieldsWith({{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "Log_Submit"}, {"site_id", "1"}, {"log_id", "0"},
                       {"filename", "a_log"}, {"enabled", "YES"}, {"fragment", "NO"}, {"timestyle", "GMT"},
                       {"xlfformat", "mine"}, {"rollover", "hourly"}},
                      more);
}
Fields FormatForm(const Fields &more)
{
    return FieldsWith({{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "XLFFormat_Submit"}, {"xlfformat_id", "3"},
                       {"name", "fmt2"}, {"separator", "SPACE"}, {"withdirective", "YES"}, {"numxlffields", "2"},
                       {"xlffieldlist", "date,cs(Host),"}},
                      more);
}
}  // namespace

TEST_F(AccessLogs, TheOverview)
{
    const Answer a = Show("SCREEN_ID=CGA_Accesslog&ACTION=Show");
    ExpectWhole(a, "page");
    // Site 1 has no log: the form starts at site 2.
    EXPECT_NE(a.body.find("name=\"site_id\" id=\"site_id\" value=\"2\""), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("a.com:80"), std::string::npos);
    EXPECT_NE(a.body.find("<tr><td rowspan=\"2\" class=\"site\">b.com:81/x</td><td><input type=\"radio\" name=\"log_id\" "
                          "value=\"1\" id=\"log_2_1\""),
              std::string::npos);
    EXPECT_NE(a.body.find("<td class=\"file\">b_one</td><td>No</td><td>Log</td><td>GMT</td><td class=\"format\">"
                          "End-User Performance Monitoring Format</td><td class=\"policy\">daily</td></tr>\n<tr><td>"),
              std::string::npos);
    EXPECT_NE(a.body.find("<tr><td rowspan=\"1\" class=\"site\"><i>Default for all Sites</i></td>"), std::string::npos);
    EXPECT_NE(a.body.find("<td>sample</td><td>logs</td><td>Yes</td><td class=\"dynamic\">Enabled</td><td>10</td>"),
              std::string::npos);
    // Formats numbered over all, the predefined one not listed; the
    // directive line is printed unless a format says otherwise.
    EXPECT_NE(a.body.find("value=\"2\" id=\"format_2\"></td><td class=\"name\">mine</td><td>TAB</td><td>Yes</td>"
                          "<td class=\"fields\">c-ip<br>cs(Referer)</td>"),
              std::string::npos);
    EXPECT_EQ(a.body.find("id=\"format_1\""), std::string::npos);
    // Policies grouped Never, Hourly, Daily, numbered in document order.
    const size_t never = a.body.find("id=\"policy_3\""), hourly = a.body.find("id=\"policy_2\""),
                 daily = a.body.find("id=\"policy_1\"");
    EXPECT_LT(never, hourly);
    EXPECT_LT(hourly, daily);
    EXPECT_NE(daily, std::string::npos);

    const Answer e = Show("SCREEN_ID=CGA_Accesslog&ACTION=XLFFormat_Edit&xlfformat_id=2");
    ExpectWhole(e, "format form");
    EXPECT_NE(e.body.find("<option value=\"TAB\" selected>"), std::string::npos) << e.body;
    EXPECT_NE(e.body.find("id=\"withdirective_yes\" value=\"YES\" checked"), std::string::npos);
    EXPECT_NE(e.body.find("prepopXLFField(\"c-ip\");\nprepopXLFField(\"cs(Referer)\");"), std::string::npos);
    const Answer l = Show("SCREEN_ID=CGA_Accesslog&ACTION=Log_Edit&site_id=2&log_id=1");
    ExpectWhole(l, "log form");
    EXPECT_NE(l.body.find("b.com:81/x<input type=\"hidden\" name=\"site_id\" value=\"2\">"), std::string::npos) << l.body;
    EXPECT_NE(l.body.find("<option value=\"MQLF\" selected>End-User Performance Monitoring Format</option>"),
              std::string::npos);
    EXPECT_LT(l.body.find("<option >default_rollover</option>"), l.body.find("<option selected>daily</option>"));
    EXPECT_NE(l.body.find("id=\"fragment_yes\" value=\"YES\" checked"), std::string::npos);
    ExpectRefused(Show("SCREEN_ID=CGA_Accesslog&ACTION=Log_Edit&site_id=1&log_id=1"),
                  "Cannot locate selected access log in config file", "site without logs");
    const Answer add = Show("SCREEN_ID=CGA_Accesslog&ACTION=Log_Add");
    ExpectWhole(add, "add form");
    EXPECT_NE(add.body.find("<option value=\"0\"><i>Default for all Sites</i></option>"), std::string::npos) << add.body;
}

TEST_F(AccessLogs, LogsFormatsPoliciesAndDirectories)
{
    // A new log of site 1, placed in the site; the same file elsewhere is
    // refused.
    ExpectWhole(PostForm(h, LogForm({})), "new log");
    EXPECT_NE(WithoutLayout(Pending()).find("<SITE NAME=\"a.com\" PORT=\"80\"><SESSIONS/><ACCESSLOG FILENAME=\"a_log\" "
                                            "ENABLED=\"YES\" LOGFRAGMENTREQUEST=\"NO\" TIMESTYLE=\"GMT\" "
                                            "XLFFORMATNAME=\"mine\" ROLLOVERNAME=\"hourly\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    ExpectRefused(PostForm(h, LogForm({{"filename", "access_log"}})),
                  "The file name you have chosen is already being used for another access log. Please choose a unique "
                  "file name",
                  "file of another site");
    ExpectRefused(PostForm(h, LogForm({{"site_id", "3"}})), "Cannot locate selected site in config file", "site 3");
    ExpectRefused(PostForm(h, LogForm({{"log_id", "3"}, {"site_id", "2"}})),
                  "Cannot locate selected access log in config file", "log 3");
    // Editing a log may keep its own file name.
    ExpectWhole(PostForm(h, LogForm({{"site_id", "2"}, {"log_id", "2"}, {"filename", "b_two"}})), "same file");
    Reset();

    // A rename reaches every log that names the format; a policy's name
    // is taken; fewer fields than announced are refused.
    ExpectWhole(PostForm(h, FormatForm({})), "rename");
    std::string p = Pending();
    EXPECT_EQ(p.find("default_format"), std::string::npos) << p;
    EXPECT_NE(p.find("<XLFFORMAT NAME=\"fmt2\" SEPARATOR=\"SPACE\" WITHDIRECTIVE=\"YES\">\n        <XLFFIELD NAME=\"date\"/>"
                     "\n        <XLFFIELD NAME=\"cs(Host)\"/>\n      </XLFFORMAT>"),
              std::string::npos)
        << p;
    EXPECT_NE(p.find("FILENAME=\"b_two\" XLFFORMATNAME=\"fmt2\""), std::string::npos);
    EXPECT_NE(p.find("XLFFORMATNAME=\"fmt2\" ROLLOVERNAME=\"default_rollover\" FILENAME=\"access_log\""), std::string::npos);
    Reset();
    ExpectRefused(PostForm(h, FormatForm({{"name", "daily"}})),
                  "Specified name is already used by an existing access log format or rollover policy. Please choose a "
                  "new, unique name.",
                  "a policy's name");
    ExpectRefused(PostForm(h, FormatForm({{"xlffieldlist", "date,"}})), "Malformed xlf field list", "one of two");
    ExpectWhole(PostForm(h, FormatForm({{"xlfformat_id", "0"}, {"name", "empty"}, {"numxlffields", "0"}})), "new, empty");
    EXPECT_NE(WithoutLayout(Pending()).find("<ACCESSLOGSTYLES><XLFFORMAT NAME=\"empty\" SEPARATOR=\"SPACE\" WITHDIRECTIVE=\"YES\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    const Fields del = {{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "XLFFormat_Delete"}};
    ExpectRefused(PostForm(h, FieldsWith(del, {{"xlfformat_id", "3"}})),
                  "This xlf format may not be deleted since it is used by one or more access logs.", "used by all sites");
    ExpectWhole(PostForm(h, FieldsWith(del, {{"xlfformat_id", "2"}})), "unused format");
    EXPECT_EQ(Pending().find("NAME=\"mine\""), std::string::npos);
    Reset();

    const Fields pdel = {{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "Rollover_Delete"}};
    ExpectRefused(PostForm(h, FieldsWith(pdel, {{"rollover_id", "3"}})),
                  "This rollover policy may not be deleted since it is used by one or more access logs.", "default policy");
    ExpectRefused(PostForm(h, FieldsWith(pdel, {{"rollover_id", "4"}})),
                  "Cannot locate selected rollover policy in config file", "policy 4");
    ExpectWhole(PostForm(h, FieldsWith(pdel, {{"rollover_id", "2"}})), "unused policy");
    EXPECT_EQ(Pending().find("NAME=\"hourly\""), std::string::npos);
    Reset();
    // A new policy stands first among the policies; a rename reaches the
    // logs.
    Fields policy = {{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "Rollover_Submit"}, {"rollover_id", "0"},
                     {"rollover_name", "weekly"}};
    policy.insert(policy.end(), kNeverPolicy.begin(), kNeverPolicy.end());
    ExpectWhole(PostForm(h, FieldsWith(policy, {{"rollover_frequency", "W"}, {"rollover_time_schedcount", "1"},
                                                {"rollover_time_schedlist", "11200,"}})),
                "new policy");
    EXPECT_NE(WithoutLayout(Pending()).find("</XLFFORMAT><ROLLOVER NAME=\"weekly\" FREQUENCY=\"WEEKLY\" TIMESTYLE=\"LOCAL\" "
                                            "MAXLOGSIZE=\"0\"><SCHEDULE TIME=\"11200\"/>"),
              std::string::npos)
        << Pending();
    Reset();
    ExpectWhole(PostForm(h, FieldsWith(policy, {{"rollover_id", "1"}, {"rollover_name", "nightly"},
                                                {"rollover_frequency", "D"}, {"rollover_time_schedcount", "1"},
                                                {"rollover_time_schedlist", "0200,"}})),
                "rename policy");
    EXPECT_EQ(Pending().find("\"daily\""), std::string::npos);
    EXPECT_NE(Pending().find("FILENAME=\"b_two\" XLFFORMATNAME=\"default_format\" ROLLOVERNAME=\"nightly\""),
              std::string::npos);
    Reset();
    ExpectRefused(PostForm(h, FieldsWith(policy, {{"rollover_name", "mine"}})),
                  "Specified name is already used by an existing access log format or rollover policy. Please choose a "
                  "new, unique name.",
                  "a format's name");

    const Fields dir = {{"SCREEN_ID", "CGA_Accesslog"}, {"ACTION", "Directory_Submit"}, {"cache_id", "1"},
                        {"directory", "alogs"}, {"buffering", "NO"}, {"enabled", "YES"}, {"flushinterval", "86400"}};
    ExpectWhole(PostForm(h, dir), "directory");
    EXPECT_NE(Pending().find("<ACCESSLOGDIR LOGDIR=\"alogs\" ENABLED=\"YES\" BUFFERENABLED=\"NO\""), std::string::npos)
        << Pending();
    EXPECT_NE(Pending().find("FLUSHINTERVAL=\"86400\""), std::string::npos);
    Reset();
    ExpectRefused(PostForm(h, FieldsWith(dir, {{"flushinterval", "86401"}})),
                  "Please enter integer value between 0 and 86400 for flush interval", "flush interval");
}
