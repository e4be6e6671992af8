// The event log's per-report file mode with its bracketed layout, as a
// program describes it (the administration server does): the file opened,
// written and closed for each report, a new file's header, entries with
// their numbers unpadded and control bytes escaped, the empty id field
// with ids on, and a forked child appending to the same file.
#include "lgevent_env.h"
#include "log_shape.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
uint32_t g_ecid = 0;
void x_Settings(wxlgSettingsT *out)
{
    memset(out, 0, sizeof *out);
    out->dir = g_dir.c_str();
    out->file = "event_log";
    out->filePrefix = "own_";
    out->gmt = 1;
    out->ecid = g_ecid;
}
int32_t x_Level(int) { return 0; }

const char kRows[][20] = {"admin", "config", "logging", "main", "unknown"};
const wxlgProgramT kOnce = {"Admin Server", kRows, 5, 4, x_Settings, x_Level, nullptr,
                            wxlgFilePerReport, &wxlgLayouts[wxlgLayoutBracketed], nullptr};

class OnceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_dir = dir.path;
        g_ecid = 0;
        wxlgSetProgram(&kOnce);
        wxlgLogMsgStartup(1);
        ASSERT_EQ(wxlgelInit(), 0);
    }
    void TearDown() override
    {
        wxlgSetProgram(nullptr);
        wxlgLogMsgStartup(1);
    }
    std::string Log() const { return ReadFile(dir.File("own_event_log")); }
    // The lines after the header, the date replaced by DATE; the header
    // checked.
    std::vector<std::string> Entries() const
    {
        const std::string log = Log();
        std::vector<std::string> out;
        size_t pos = 0;
        bool first = true;
        while (pos < log.size()) {
            size_t end = log.find('\n', pos);
            EXPECT_NE(end, std::string::npos) << "every entry ends its line\n" << log;
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(pos, end - pos);
            if (first) {
                EXPECT_TRUE(LogIsBracketedHeader(line, "ADM")) << line;
            } else {
                out.push_back(LogDateMasked(line, "ADM"));
            }
            first = false;
            pos = end + 1;
        }
        return out;
    }
    TempDir dir;
};

// Each report is in the file when it returns (nothing is kept open or
// buffered between reports), after one header; the number is unpadded.
TEST_F(OnceTest, EveryReportIsInTheFileWhenItReturns)
{
    wxlgReport_Inform(9609, wxlgModMain, wxlgSevAlert);
    EXPECT_EQ(Entries(), std::vector<std::string>({"[ADM DATE] [alert 9609] Admin Server failed to start"}));
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    EXPECT_EQ(Entries(), std::vector<std::string>({"[ADM DATE] [alert 9609] Admin Server failed to start",
                                                   "[ADM DATE] [notification 9610] Admin Server shutting down"}));
}

// A text's control bytes are written "\xHH", with ids off and on (no
// request: the empty id field).
TEST_F(OnceTest, ControlBytesAreEscapedWithAndWithoutIds)
{
    const struct {
        uint32_t    ecid;
        const char *want;
    } kCases[] = {
        {0, "[ADM DATE] [warning 13302] Directory a\\x1b[2J\\x0db\\x7f\\x09c cannot be opened"},
        {1, "[ADM DATE] [warning 13302] [ecid: -] Directory a\\x1b[2J\\x0db\\x7f\\x09c cannot be opened"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.ecid);
        unlink(dir.File("own_event_log").c_str());
        g_ecid = c.ecid;
        wxlgReport_Inform(13302, wxlgModConfig, wxlgSevWarning, "a\x1b[2J\rb\x7f\tc");
        EXPECT_EQ(Entries(), std::vector<std::string>({c.want})) << Log();
    }
}

// A forked child reports into the same file through a lock of its own
// (taken afresh in the child), and the parent goes on after it.
TEST_F(OnceTest, ForkedChildAppendsToTheSameFile)
{
    wxlgReport_Inform(9609, wxlgModMain, wxlgSevAlert);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    wxlgReport_Inform(9609, wxlgModMain, wxlgSevAlert);
    EXPECT_EQ(Entries(), std::vector<std::string>({"[ADM DATE] [alert 9609] Admin Server failed to start",
                                                   "[ADM DATE] [notification 9610] Admin Server shutting down",
                                                   "[ADM DATE] [alert 9609] Admin Server failed to start"}));
}

}  // namespace
