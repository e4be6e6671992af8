// The statistics manager's debugging aids: the structure dumps and their
// file name, the memory page's cells, and the event-log dump's restore of
// the execution-context-id setting.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

// What a dump wrote into a memory stream.
template <typename F>
std::string Dumped(F f)
{
    char *text = nullptr;
    size_t n = 0;
    FILE *fp = open_memstream(&text, &n);
    f(fp);
    fclose(fp);
    std::string s(text, n);
    free(text);
    return s;
}

size_t Count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

// A numeric statistic's block: 2 blanks, its flag and operation blocks 4,
// the indentation back at 0 afterwards; the flag words' items.
TEST(WxsmDump, NumericBlockIndentsAndFlagItems)
{
    AStatsT adv{};
    adv.numLastReset = 7;
    GStatsT s{};
    s.curSinceReset = 42;
    s.Flags = 0x300000;
    s.Operations = WXSM_OPT_FLAG_SYNCED;
    s.pAstat = &adv;
    const std::string out = Dumped([&](FILE *fp) { wxsmDumpWXSM(fp, &s); });
    EXPECT_EQ(wxsmDumpIndent, 0);
    EXPECT_EQ(out.rfind("  ---------- WXSM[0] ----------\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n  curSinceReset:42\n"), std::string::npos);
    EXPECT_NE(out.find("\n    ---------- Flags[0] ----------\n"
                       "    WXSM_DEF_FLAG_NSEC(0x100000)    WXSM_DEF_FLAG_NSEC(0x200000)    Flags:0x300000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    ---------- Operations[0] ----------\n    WXSM_OPT_FLAG_SYNCED(0x8)    Operations:0x8\n"),
              std::string::npos);
    EXPECT_EQ(Count(out, "numLastReset:7"), 1u);
    EXPECT_EQ(Count(out, "----------------------------\n"), 4u) << "flags, operations, advanced part, the statistic";

    const struct {
        uint32_t    word;
        const char *line;
    } flags[] = {{0, "  WXSM_DEF_FLAG_NONE(0x0)\n"},
                 {0x800000, "  Flags:0x800000\n"},
                 {0x3, "  WXSM_DEF_FLAG_AGGREGATE(0x1)  WXSM_DEF_FLAG_TIMED(0x2)  Flags:0x3\n"}};
    for (const auto &c : flags) {
        const std::string f = Dumped([&](FILE *fp) { wxsmDumpFlags(fp, c.word); });
        EXPECT_EQ(f, std::string("  ---------- Flags[0] ----------\n") + c.line + "  ----------------------------\n")
            << c.word;
    }
}

// The dump file's name by the logs directory's length: 501 gives the
// whole 510-character name; 502 to 510 and a missing directory refuse
// the dump (never a file of the root directory).  Each case in a child
// of its own, since the directory is read once a process.
TEST(WxsmDump, FileNameStaysInTheLogsDirectory)
{
    const struct {
        size_t length;
        int    ok;
        size_t nameLength;
    } cases[] = {{501, 1, 510}, {502, 0, 503}, {509, 0, 510}, {510, 0, 510}};
    for (const auto &c : cases) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string dir = "/" + std::string(c.length - 1, 'd');
            memset(globalCfg.eventLogDir, 0, sizeof globalCfg.eventLogDir);
            memcpy(globalCfg.eventLogDir, dir.data(), dir.size());
            char name[512];
            const int ok = wxsmBuildFileName(name);
            const bool right = ok == c.ok && strlen(name) == c.nameLength &&
                               (!ok || std::string(name) == dir + "/wxsm.dat");
            // A refused dump writes nothing at all.
            GStatsT s{};
            wxsmDumpWXSM(nullptr, &s);
            _exit(right && wxsmDumpIndent == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.length;
    }
}

namespace {
class WxsmPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
    }
    void TearDown() override { wxsmRootBlk_p.store(nullptr, std::memory_order_release); }
    std::string Render()
    {
        static char buf[65496];
        uint32_t len = 0;
        wxsmHtmGetMemoryManagerReport(buf, sizeof buf, &len);
        return std::string(buf, len);
    }
    wxsmRootBlkT *root = nullptr;
};
}  // namespace

// A usage row of two contexts and 1,000 bytes shows "&lt;1K" as its
// average; durations read hh:mm:ss and days.
TEST_F(WxsmPages, MemoryPageCells)
{
    wxmmUsageStatsX &u = root->in_wxmmUsageStatsX[0];
    const wxmmUsageStatsX saved = u;
    u.ctxTot.curSinceReset = 2;
    u.allocSizeTot.curSinceReset = 1000;
    const std::string page = Render();
    u = saved;
    EXPECT_NE(page.find("<TD>&nbsp;</TD><TD>Avg</TD><TD>2</TD><TD>&lt;1K</TD>"), std::string::npos) << page.substr(0, 4000);
    const struct {
        uint64_t    s;
        const char *text;
    } durations[] = {{0, "00:00:00"}, {3725, "01:02:05"}, {90061, "01d 01:01:01"}};
    for (const auto &d : durations) {
        char t[24];
        wxsmHtmDurationText(t, sizeof t, d.s);
        EXPECT_STREQ(t, d.text) << d.s;
    }
}

// The event-log dump leaves the execution-context-id setting as it
// found it, and does nothing without the event-log settings.
TEST_F(WxsmPages, EventLogDumpRestoresTheSetting)
{
    XMLCfg_EventLogT *saved = globalCfg.eventLog;
    XMLCfg_EventLogT el{};
    el.ecid = 1;
    globalCfg.eventLog = &el;
    wxsmDumpStatsEventLog();
    EXPECT_EQ(el.ecid, 1u);
    globalCfg.eventLog = nullptr;
    wxsmDumpStatsEventLog();
    globalCfg.eventLog = saved;
}
