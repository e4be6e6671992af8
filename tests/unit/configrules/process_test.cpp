// The cache server started on the sample configuration with faults in
// sites, access logs and roll-over policies: each ends the start with its
// report and exit status 1.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "proc.h"

namespace {
const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";
const std::string kHome = MARLPOST_HOME;

// Replaces the first match only. EXPECT_NE records a missing pattern but lets the test go on, so
// the guard below keeps npos away from s.replace, which would throw std::out_of_range; the text
// then comes back unchanged.
std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

struct Home {
    TempDir dir;
    Home()
    {
        // Parents come first: mkdir makes one level at a time, and the catalogue can be written
        // only once marlpost/mesg exists.
        mkdir((dir.path + "/marlpost").c_str(), 0755);
        mkdir((dir.path + "/marlpost/mesg").c_str(), 0755);
        WriteFile(dir.path + "/marlpost/mesg/zerur.cat", ReadFile(kHome + "/marlpost/mesg/zerur.cat"));
    }
    // Points TAVRINHOME in the text at this directory, so that the configuration and the
    // environment from Vars() name the same home. The text has to hold the attribute with kHome
    // spelled exactly so, or Replace fails the test.
    std::string Config(const std::string &text) const
    {
        std::string t = Replace(text, "TAVRINHOME=\"" + kHome + "\"", "TAVRINHOME=\"" + dir.path + "\"");
        std::string p = dir.File("marlpost.xml");
        WriteFile(p, t);
        return p;
    }
    std::vector<std::string> Vars() const { return {"TAVRIN_HOME=" + dir.path, "TMPDIR=" + dir.path}; }
};

struct Case {
    const char *what;
    const char *from;
    const char *to;
    const char *expect;   // a text of the error output
};

// Every from text has to stand in the sample word for word. Element paths in the expected texts
// run from the innermost element outwards. The bracket in "13107]" closes the number, so a longer
// one beginning with the same digits doesn't match.
const Case kCases[] = {
    {"access log naming no roll-over", "ROLLOVERNAME=\"default_rollover\"", "ROLLOVERNAME=\"nope\"",
     "marlpost:cfg:invalid_value; attribute ROLLOVERNAME, value nope, element ACCESSLOG<-GENERAL<-QUENVAR"},
    {"access log naming no format", "XLFFORMATNAME=\"default_format\" ROLLOVERNAME",
     "XLFFORMATNAME=\"other\" ROLLOVERNAME",
     "marlpost:cfg:invalid_value; attribute XLFFORMATNAME, value other, element ACCESSLOG<-GENERAL<-QUENVAR"},
    {"daily schedule of three digits",
     "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>",
     "<ROLLOVER NAME=\"default_rollover\" FREQUENCY=\"DAILY\"><SCHEDULE TIME=\"130\"/></ROLLOVER>", "13107]"},
    {"retention smaller than the log",
     "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"0\" FREQUENCY=\"NEVER\" TIMESTYLE=\"LOCAL\"/>",
     "<ROLLOVER NAME=\"default_rollover\" MAXLOGSIZE=\"10\"><SIZEDRETENTION MAXREPSIZE=\"5\"/></ROLLOVER>",
     "13010]"},
    {"site URL without a slash", "<ALL_OTHER_SITES/>",
     "<SITE NAME=\"www.example.com\" PORT=\"80\" URL=\"shop\"><SESSIONS/><CACHEABILITY/></SITE><ALL_OTHER_SITES/>",
     "marlpost:cfg:invalid_value; attribute URL, value shop, element SITE<-GENERAL<-QUENVAR"},
    {"site with no versions", "<ALL_OTHER_SITES/>",
     "<SITE NAME=\"www.example.com\" PORT=\"80\" MAX_VERSIONS_PER_DOC=\"0\"/><ALL_OTHER_SITES/>",
     "marlpost:cfg:out_of_range(1, 4294967295); attribute MAX_VERSIONS_PER_DOC, value 0, element SITE<-GENERAL<-QUENVAR"},
    {"bad filter address", "<ALL_OTHER_SITES/>",
     "<ALL_OTHER_SITES><REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP>"
     "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
     "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><IP ADDR=\"10.1*.0.0\"/>"
     "</RF_CLIENTIP_RULE></REQUEST_FILTER_CLIENTIP></REQUEST_FILTERS></ALL_OTHER_SITES>",
     "marlpost:cfg:invalid_ip_address; attribute ADDR, value 10.1*.0.0, element "
     "IP<-RF_CLIENTIP_RULE<-REQUEST_FILTER_CLIENTIP<-REQUEST_FILTERS<-ALL_OTHER_SITES<-GENERAL<-QUENVAR"},
};

TEST(ConfigProcess, FaultsEndTheStart)
{
    // The ports are settled once for all cases. Replace takes its text by value, so the fault of
    // one row isn't carried into the next.
    const std::string sample = WithFreePorts(ReadFile(kHome + "/marlpost/marlpost.xml"));
    ASSERT_FALSE(sample.empty());
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Home h;
        std::string cfg = h.Config(Replace(sample, c.from, c.to));
        ProcResult r = RunProcess({kServer, "-F", "-C", cfg}, h.Vars());
        // Status 1 alone would also accept an exit for some other reason; the text below ties it
        // to the fault of this row.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    }
}

}  // namespace
