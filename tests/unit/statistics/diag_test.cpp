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

// The page's frame and tables for states set on the manager's records:
// the eight figures of the size table, the 41 usage groups (none without
// the root block), a size class whose counters, read without a lock, show
// more blocks in use than it owns (its available figures stay at 0, they
// do not wrap), and the footer with the blanks behind it.
TEST_F(WxsmPages, MemoryPageBytes)
{
    const uint64_t max = cacheSizeMax_wxmmg, limit = cacheSizeActionLimit_wxmmg;
    cacheSizeMax_wxmmg = 300ull << 20;
    cacheSizeActionLimit_wxmmg = 285ull << 20;
    wxmmFreeQue *q = pSmFreeQueLookup_wxmmg[(1024 - 1) / 32];
    ASSERT_NE(q, nullptr);
    const wxmmFreeQueStats saved = q->stats;
    const wxmmFreeQueX savedRow = q->row;
    q->stats.allocCnt = 2;
    q->stats.inUseCnt = 3;
    q->stats.allocSize = 0;
    q->row.allocCnt.curSinceReset = 2;
    q->row.inUseCnt.curSinceReset = 3;
    q->row.allocSize.curSinceReset = 0;
    static char buf[65496];
    std::string pages[2];
    for (int withRoot = 0; withRoot < 2; ++withRoot) {
        wxsmRootBlk_p.store(withRoot ? root : nullptr, std::memory_order_release);
        uint32_t len = 0;
        wxsmHtmGetMemoryManagerReport(buf, sizeof buf, &len);
        EXPECT_EQ(buf[sizeof buf - 1], '\0');
        const std::string whole(buf, sizeof buf - 1);
        // The footer counts the bytes in front of it; blanks follow it.
        const size_t at = whole.rfind("<p>", len);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(whole.substr(at, len - at), "<p>" + std::to_string(at) + "/65496</p>\n");
        EXPECT_EQ(whole.find_first_not_of(' ', len), std::string::npos);
        pages[withRoot] = whole.substr(0, len);
    }
    q->stats = saved;
    q->row = savedRow;
    cacheSizeMax_wxmmg = max;
    cacheSizeActionLimit_wxmmg = limit;

    for (const std::string &page : pages) {
        EXPECT_EQ(page.rfind("<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Memory Manager</H3></CAPTION>\n"
                             "<TR><TD>\n<TABLE ALIGN=center BORDER=1>\n<TH>Configured Maximum Cache Size</TH>\n"
                             "<TH>Current Action Limit</TH>\n<TH>Current Allocated Memory</TH>\n"
                             "<TH>Current InUse Memory</TH>\n<TH>System Frees</TH>\n<TH>System Mallocs</TH>\n"
                             "<TH>Total Mallocs</TH>\n<TH>Inited Mallocs</TH>\n<TR ALIGN=RIGHT><TD>300M</TD><TD>285M</TD>",
                             0),
                  0u);
        const size_t at = page.find("<TR ALIGN=RIGHT><TD>1024</TD><TD>Alloc'd</TD><TD>2K</TD><TD>2</TD>");
        ASSERT_NE(at, std::string::npos);
        const size_t third = page.find('\n', page.find('\n', at) + 1) + 1;
        EXPECT_EQ(page.compare(third, 77, "<TR ALIGN=RIGHT><TD>&nbsp;</TD><TD>Avail.</TD><TD>0K</TD><TD>0</TD><TD>&nbsp;"),
                  0)
            << page.substr(at, 400);
    }
    EXPECT_NE(pages[0].find("<TH>Frees</TH>\n</TABLE>\n"), std::string::npos);
    EXPECT_EQ(Count(pages[0], "<TD>Cur</TD>"), 0u);
    EXPECT_EQ(Count(pages[1], "<TD>Cur</TD>"), 41u);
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
