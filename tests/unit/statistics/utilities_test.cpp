// Statistics utilities: group page paths and menu rows, group lookups,
// the element sort, the binary file's mode word and the debugger hook's
// environment and nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "statistics/wxsm.h"
#include "test_tmp.h"

namespace {

// Checks small helpers of the statistics module that share little but their header: group numbers
// from page paths and texts from group numbers, a sort with a limit on element width, the mode
// word of the binary file, the debugger hook and the request for a display pass. Some of them work
// on process-wide state, namely wxsmBinaryMode, the root pointer and the two display flags. The
// tests that set these put them back to 0 or null at the end, so that other tests in the same
// process start clean. The debugger tests run real scripts in a temporary directory.
TEST(WxsmGroupUrl, PathToGroupNumber)
{
    const struct {
        // After the prefix comes either a number or a group name. The 13-digit number does not fit
        // 32 bits and must give -1 rather than wrap round to a valid group.
        const char *path;
        int32_t     group;
    } cases[] = {
        {"/stats_mgr", -1},         {"/stats_mgr5", 5},      {"/stats_mgr5?x", 5},   {"/stats_mgr12", 12},
        {"/stats_mgr61", 61},       {"/stats_mgr0", 0},      {"/stats_mgr62", 62},   {"/stats_mgr63", 63},   {"/stats_mgr64", -1},   {"/stats_mgr99", -1},
        {"/stats_mgr1234567890123", -1},                      {"/stats_mgrConnStatsX", 2},
        {"/stats_mgrwxccStatsX?q", 61}, {"/stats_mgrNoSuchGroup", -1}, {"stats_mgr5", -1}, {"/stats_mgx5", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(wxsmStatsGetGroupUrlNum(c.path, static_cast<uint32_t>(strlen(c.path))), c.group) << c.path;
    // Only the given length is read.
    EXPECT_EQ(wxsmStatsGetGroupUrlNum("/stats_mgr12", 11), 1);
}

TEST(WxsmGroupUrl, MenuRowAndLookups)
{
    char buf[512];
    const int n = wxsmStatsGetGroupHref(1, buf, sizeof buf);
    const char row[] = "<TD>[SessBindStatsX]</TD><TD><a href=\"stats_mgr1\"> Session Binding Stats</a></TD><TD>Origin server "
                       "session binding statistics information</TD><TD>Public</TD>";
    EXPECT_STREQ(buf, row);
    // The return value is the length without the NUL, hence sizeof minus 1.
    EXPECT_EQ(n, static_cast<int>(sizeof row - 1));
    // 64 is past the last group. The row still has its link, but empty names and no cells for
    // explanation and publication.
    wxsmStatsGetGroupHref(64, buf, sizeof buf);
    EXPECT_STREQ(buf, "<TD>[]</TD><TD><a href=\"stats_mgr64\"> </a></TD>");

    // All bits set selects every group at once; it has a title but no name.
    const uint32_t all = 0xffffffffu;
    const struct {
        uint32_t    group;
        const char *name, *title, *expl, *published;
    } cases[] = {
        {0, "GenericStats", "GenericStats", "Unclassified Statistics Information", "Private"},
        {1, "SessBindStatsX", "Session Binding Stats", "Origin server session binding statistics information", "Public"},
        {all, "", "All Groups", "All Groups", "Private"},
        {64, "", "", "", "Private"},
    };
    // EXPECT_STREQ tells null from an empty text, so an unknown group must give "" and not a null
    // pointer.
    for (const auto &c : cases) {
        EXPECT_STREQ(wxsmGetGroupGrpName(c.group), c.name) << c.group;
        EXPECT_STREQ(wxsmGetGroupDescription(c.group), c.title) << c.group;
        EXPECT_STREQ(wxsmStatsGetGroupUrlName(c.group), c.title) << c.group;
        EXPECT_STREQ(wxsmStatsGetGroupUrlExpl(c.group), c.expl) << c.group;
        EXPECT_STREQ(wxsmGetGroupPublished(c.group), c.published) << c.group;
    }
}

int CompareInt(const void *a, const void *b)
{
    // Compared instead of subtracted, because the difference of two distant ints can overflow.
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// 4 + 1021 bytes make 1025, padded to 1028 where the key is aligned to 4, so the type is just over
// the limit of 1024.
struct Wide {
    uint32_t key;
    char     payload[1021];
};
int CompareWide(const void *a, const void *b)
{
    // Reads the unsigned key as an int, which orders correctly here because the keys are only 1 to
    // 5.
    return CompareInt(&static_cast<const Wide *>(a)->key, &static_cast<const Wide *>(b)->key);
}

TEST(WxsmQsort, SortsAsStdSortAndRefusesWideElements)
{
    // A fixed seed gives the same numbers in every run, so a failure can be repeated.
    std::mt19937 rng(51);
    for (uint32_t n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
        std::vector<int> v(n);
        // Only the 50 values from -25 to 24 occur, so the larger arrays are full of duplicates.
        for (int &x : v) x = static_cast<int>(rng() % 50) - 25;
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        wxsmQsort(v.data(), n, sizeof(int), CompareInt);
        EXPECT_EQ(v, want) << n;
    }
    std::vector<Wide> wide(5);
    // The keys run down from 5 to 1, so any sorting would show.
    for (uint32_t i = 0; i < 5; ++i) wide[i].key = 5 - i;
    static_assert(sizeof(Wide) == 1025 || sizeof(Wide) == 1028, "wider than 1024");
    // The refusal has no return value to check; it shows only in the untouched order.
    wxsmQsort(wide.data(), 5, static_cast<uint32_t>(sizeof(Wide)), CompareWide);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(wide[i].key, 5 - i) << "unchanged";
    // The widest allowed element is sorted.
    std::vector<char> blocks(3 * 1024);
    // Fills the blocks with c, b and a, again in descending order.
    for (int i = 0; i < 3; ++i) memset(&blocks[static_cast<size_t>(i) * 1024], 'c' - i, 1024);
    wxsmQsort(blocks.data(), 3, 1024, [](const void *a, const void *b) {
        return static_cast<int>(*static_cast<const char *>(a)) - static_cast<int>(*static_cast<const char *>(b));
    });
    EXPECT_EQ(blocks[0], 'a');
    // The comparison looks at the first byte only, so the last byte proves that the whole element
    // was moved.
    EXPECT_EQ(blocks[1023], 'a');
    EXPECT_EQ(blocks[2 * 1024], 'c');
}

TEST(WxsmLogMode, WordsAndInsert)
{
    const struct {
        uint32_t    mode;
        const char *word;
    } words[] = {{0, "NORMAL"}, {1, "RECORD"}, {2, "REPLAY"}, {3, "EOF   "}, {7, "NORMAL"}};
    // A mode outside the known ones, such as 7, reads as NORMAL. Each word has six characters, EOF
    // being padded with blanks.
    for (const auto &w : words) {
        wxsmBinaryMode.store(w.mode);
        EXPECT_STREQ(wxsmLogMode(), w.word) << w.mode;
    }
    wxsmBinaryMode.store(3);
    const struct {
        // The word needs six bytes and a NUL. From 93 it ends at 99 and the NUL takes the last
        // byte of 100; from 94 there is no room for the NUL, so nothing is inserted.
        uint32_t len, after;
    } inserts[] = {{93, 99}, {94, 94}, {100, 100}};
    for (const auto &c : inserts) {
        char buf[100];
        memset(buf, 'x', sizeof buf);
        uint32_t len = c.len;
        wxsmLogModeInsert(buf, 100, &len);
        EXPECT_EQ(len, c.after) << c.len;
        if (c.after != c.len) {
            EXPECT_EQ(std::string(buf + c.len, 6), "EOF   ");
            EXPECT_EQ(buf[c.len + 6], '\0');
        }
    }
    wxsmBinaryMode.store(0);
}

// The debugger hook passes the environment as it is and runs one command
// at a time: a call while one runs returns at once.
class Debugger : public ::testing::Test {
protected:
    void SetUp() override
    {
        TEST_TMP_TEMPLATE(tmpl, "wxsmdbgXXXXXX");
        // mkdtemp replaces the X characters in tmpl itself, so the directory name is taken from it
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string Script(const std::string &body)
    {
        std::string path = dir + "/dbg.sh";
        // The unnamed stream is closed at the end of this statement, so the script is complete and
        // no longer open for writing when it is run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string dir;
};

TEST_F(Debugger, NoDisplayIsSetAndANestedCallReturnsAtOnce)
{
    // Two named pipes order the steps without sleeping: the script reports on one that it runs and
    // waits on the other until it may end.
    const std::string started = dir + "/started", release = dir + "/release", out = dir + "/out";
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    const std::string path = Script("echo \"${DISPLAY-none}\" > '" + out + "'\necho go > '" + started +
                                    "'\nread x < '" + release + "'\n");
    const char *display = getenv("DISPLAY");
    // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
    std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");

    // -2 is neither of the results expected from the hook, 0 and -1.
    int first = -2;
    std::thread runner([&] { first = pddbgc(path.c_str()); });
    // Blocks until the script opens the pipe for writing, which it does after writing its output
    // file.
    int fd = open(started.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the command started";
    EXPECT_EQ(pddbgc(path.c_str()), -1) << "a call while it runs does nothing";
    int wfd = open(release.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    // The newline completes the script's read and lets it end.
    ASSERT_EQ(write(wfd, "x\n", 2), 2);
    close(wfd);
    // Must come before first and the output file are read, since the other thread writes the one
    // and its script the other.
    runner.join();
    close(fd);
    EXPECT_EQ(first, 0);
    std::string line;
    std::getline(std::ifstream(out), line);
    // The shell form ${DISPLAY-none} gives "none" only for an unset variable, not for an empty
    // one.
    EXPECT_EQ(line, "none");
    EXPECT_EQ(getenv("DISPLAY"), nullptr);
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);

    // wxsmDebugger runs only on its first call.
    wxsmDebugger();
    EXPECT_EQ(wxsmDebugger(), 1);
}

// A change counted while a display pass runs is in that pass: afterwards
// no further pass is asked for.
TEST(WxsmDisplayPass, ChangesDuringAPassAskForNoOther)
{
    wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    // Set by hand for this test and cleared at its end, because other tests expect a null root.
    wxsmRootBlk_p.store(root, std::memory_order_release);
    GStatsT &total = root->in_wxivCumulStatsX[0].TotalInvReqs;

    bWxsmFormatNeeded.store(1);
    EXPECT_EQ(wxsmExecuteFormat(), 0);
    EXPECT_EQ(bWxsmFormatNeeded.load(), 0);
    EXPECT_EQ(bWxsmFormatInProgress.load(), 0);

    // Stands in for a pass on another thread, so that a change in the middle of it can be tested
    // without timing.
    bWxsmFormatInProgress.store(1);
    wxsmStatsUpdIncr(&total, 0, 1);
    EXPECT_EQ(bWxsmFormatNeeded.load(), 0) << "counted during the pass";
    // During a pass the call returns 1 and leaves the flag at 0.
    EXPECT_EQ(wxsmFormatNeeded(), 1);
    EXPECT_EQ(bWxsmFormatNeeded.load(), 0);
    bWxsmFormatInProgress.store(0);
    wxsmStatsUpdIncr(&total, 0, 1);
    EXPECT_EQ(bWxsmFormatNeeded.load(), 1) << "counted after it";
    EXPECT_EQ(wxsmExecuteFormat(), 0);
    EXPECT_EQ(bWxsmFormatNeeded.load(), 0);
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

}  // namespace
