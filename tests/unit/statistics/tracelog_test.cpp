// The in-memory trace log: ring sizes from MEMLOGROWS, what an entry
// keeps of its format and arguments, the rows of its pages newest first,
// suspending, and writers on many threads with a reader at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/xmlcfg.h"
#include "statistics/wxsm.h"

namespace {

// A fresh log of the given setting for each test (a stopped log keeps its
// memory, so every start makes new rings).
class TraceLog : public ::testing::Test {
protected:
    void Start(uint32_t setting)
    {
        wxmlResumeLog();
        wxmlCleanUp();
        XMLCfg_InternalT *saved = globalCfg.internal;
        XMLCfg_MiscT misc{};
        XMLCfg_InternalT internal{};
        misc.memLogRows = setting;
        internal.misc = &misc;
        globalCfg.internal = &internal;
        wxmlInitWithConfig();
        globalCfg.internal = saved;
    }
    void TearDown() override
    {
        wxmlResumeLog();
        wxmlCleanUp();
    }
    // Every row of a category's page, newest first.
    static std::vector<std::string> Rows(uint32_t category)
    {
        std::vector<std::string> rows;
        wxmlStatsFormatT f{};
        wxmlStatsFormatInit(&f, category);
        char buf[1024];
        while (wxmlStatsFormatOutput(&f, buf, sizeof buf) == 0) rows.push_back(buf);
        wxmlStatsFormatComplete(&f);
        return rows;
    }
    // Cells of a generic row: slot, sequence number, thread, time, message.
    static std::vector<std::string> Cells(const std::string &row)
    {
        std::vector<std::string> cells;
        for (size_t at = row.find("<TD"); at != std::string::npos; at = row.find("<TD", at + 1)) {
            const size_t from = row.find('>', at) + 1;
            cells.push_back(row.substr(from, row.find("</TD>", from) - from));
        }
        return cells;
    }
    static std::string Message(const std::string &row) { return Cells(row).back(); }
};

TEST_F(TraceLog, RingSizesFromTheSetting)
{
    const struct {
        uint32_t setting, rows;
    } cases[] = {{0, 0}, {1, 80}, {79, 80}, {80, 80}, {1024, 1024}, {1025, 80}, {100000, 80}};
    for (const auto &c : cases) {
        Start(c.setting);
        for (uint32_t cat = 0; cat < 4; ++cat) EXPECT_EQ(wxmlCategoryRows(cat), c.rows) << c.setting;
        wxmlMemLog("x%d", 1);
        for (uint32_t cat = 0; cat < 4; ++cat)
            EXPECT_EQ(Rows(cat).size(), c.rows && cat == 0 ? 1u : 0u) << c.setting << " category " << cat;
    }
}

TEST_F(TraceLog, RowsRunNewestFirstAndAFullRingHidesItsOldest)
{
    Start(80);
    for (int i = 1; i <= 3; ++i) wxmlMemLog("entry %d", i);
    std::vector<std::string> rows = Rows(0);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> c = Cells(rows[static_cast<size_t>(i)]);
        ASSERT_EQ(c.size(), 5u);
        EXPECT_EQ(c[0], std::to_string(2 - i)) << "slot";
        EXPECT_EQ(c[1], std::to_string(3 - i)) << "sequence number";
        EXPECT_EQ(c[2], "OTHER");
        EXPECT_EQ(c[4], "entry " + std::to_string(3 - i));
    }
    for (int i = 4; i <= 200; ++i) wxmlMemLog("entry %d", i);
    rows = Rows(0);
    ASSERT_EQ(rows.size(), 79u);
    EXPECT_EQ(Cells(rows.front())[1], "200");
    EXPECT_EQ(Cells(rows.back())[1], "122");
}

TEST_F(TraceLog, WhatAnEntryKeeps)
{
    Start(80);
    const std::string long200(200, 'a');
    std::string f120(120, 'f');
    int written = -1;
    const struct {
        std::string want;
    } cases[] = {
        {"FGC neededSize=4096, i=2, tryCnt=3"},
        {"1 2 3 4 5 6 7 8 9 10  "},          // ten arguments; the 11th and 12th write nothing
        {std::string(80, 'a')},               // a string keeps 80 bytes
        {"ab5"},                              // %n takes its pointer and writes nothing
        {"[    7] 9223372036854775807 -x- 2.5"},
        {"100% done \\t"},                    // a kept escape; backslash-n dropped
        {std::string(80, 'f')},               // a format keeps 80 characters
        {"&lt;b&gt;&amp;&quot;"},             // markup is escaped on the page
        {"abc"},                              // a precision bounds bytes that need no end
    };
    wxmlMemLog("FGC neededSize=%u, i=%u, tryCnt=%u", 4096u, 2u, 3u);
    wxmlMemLog("%d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    wxmlMemLog("%s", long200.c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    wxmlMemLog("a%nb%d", &written, 5);
#pragma GCC diagnostic pop
    wxmlMemLog("[%5d] %lld -%c- %.1f", 7, 9223372036854775807LL, 'x', 2.5);
    wxmlMemLog("100%% done \\t\\n");
    wxmlMemLog("%s", f120.c_str());
    wxmlMemLog("%s", "<b>&\"");
    const char unterminated[3] = {'a', 'b', 'c'};
    wxmlMemLog("%.*s", 3, unterminated);
    std::vector<std::string> rows = Rows(0);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(Message(rows[rows.size() - 1 - i]), cases[i].want) << i;
    EXPECT_EQ(written, -1);
    wxmlMemLog("%s", f120.c_str());
    EXPECT_EQ(Message(Rows(0).front()), std::string(80, 'f')) << "a 120-character argument keeps 80";
}

// The deferred categories keep the numbers and format them on the page,
// one cell per argument.
TEST_F(TraceLog, DeferredCategoriesFormatOnThePage)
{
    Start(80);
    wxmlMemLogCat(3, "%ld %s %s %.*s %.*s", 11504L, "stats", "error", 3, "abcdef", 0, "");
    wxmlMemLogCat(1, "%s %-3s %6ub @0x%0*lx Ctx:@0x%0*lx %4.*s %-16.*s By:%.*s %.*s\n", "MAIN", "Mal", 64u, 16,
                  0x123456789aUL, 16, 0x10UL, 4, "Pool", 8, "StatsMgr", 6, "wxsm.c", 3, "123");
    EXPECT_EQ(Rows(3), std::vector<std::string>{
                           "<TR ALIGN=LEFT><TD>11504</TD><TD>stats</TD><TD>error</TD><TD>abc</TD><TD>&nbsp;</TD></TR>"});
    std::vector<std::string> c = Cells(Rows(1).at(0));
    ASSERT_EQ(c.size(), 9u);
    EXPECT_EQ(c[0], "MAIN");
    EXPECT_EQ(c[2], "    64b");
    EXPECT_EQ(c[3], "@0x000000123456789a") << "all 16 digits of an address above 4 GB";
    EXPECT_EQ(c[4], "@0x0000000000000010");
    EXPECT_EQ(c[6], "StatsMgr");
    EXPECT_TRUE(Rows(2).empty());
}

TEST_F(TraceLog, SuspendedLogKeepsItsRowsAndResumesItsNumbers)
{
    Start(80);
    wxmlMemLog("one");
    wxmlSuspendLog();
    wxmlMemLog("lost");
    std::vector<std::string> rows = Rows(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Message(rows[0]), "one");
    wxmlResumeLog();
    wxmlMemLog("two");
    rows = Rows(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Cells(rows[0])[1], "2");
    EXPECT_EQ(Message(rows[0]), "two");
}

TEST(TraceLogPages, CategoryOfAPathAndNames)
{
    const struct {
        const char *path;
        int32_t     category;
    } cases[] = {{"/stats_log0", 0}, {"/stats_log3", 3}, {"/stats_log2", 2}, {"/stats_log4", -1},
                 {"/stats_log", -1}, {"/Stats_log1", -1}, {"stats_log1", -1}, {"/stats_log1?x", -1},
                 {"/stats_log01", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(wxmlStatsGetCategoryUrlNum(c.path, static_cast<uint32_t>(strlen(c.path))), c.category) << c.path;
    EXPECT_STREQ(wxmlStatsGetCategoryName(2), "Statistics Trace Log");
    EXPECT_STREQ(wxmlStatsGetCategoryName(4), "Unknown");
}

// Writers on many threads and pages read at the same time: every row a
// reader sees is whole, and no number is given twice.
TEST_F(TraceLog, WritersOnManyThreadsAndAReader)
{
    Start(80);
    constexpr int kWriters = 4, kEach = 3000;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &done] {
            for (int i = 0; i < kEach; ++i) {
                wxmlMemLog("writer %d entry %d of %s", w, i, "a text");
                wxmlMemLogCat(3, "%ld %s %s %.*s %.*s", static_cast<long>(i), "mod", "info", 4, "text", 0, "");
            }
            done.fetch_add(1);
        });
    }
    uint64_t passes = 0, bad = 0;
    while (done.load() < kWriters || passes == 0) {
        for (uint32_t cat : {0u, 3u}) {
            for (const std::string &row : Rows(cat)) {
                if (cat == 0 && Message(row).rfind("writer ", 0) != 0) ++bad;
                if (cat == 3 && row.find("<TD>mod</TD><TD>info</TD><TD>text</TD>") == std::string::npos) ++bad;
            }
        }
        ++passes;
    }
    for (std::thread &t : writers) t.join();
    EXPECT_EQ(bad, 0u);
    std::vector<std::string> rows = Rows(0);
    ASSERT_EQ(rows.size(), 79u);
    EXPECT_EQ(Cells(rows.front())[1], std::to_string(kWriters * kEach));
}

}  // namespace

namespace {
// The major page-fault count's action sees the statistic with its new
// value; the first value away from 0 is only kept, every later change
// writes one generic line, and an unchanged value none.
class MajorFaults : public TraceLog {};

TEST_F(MajorFaults, EachRiseAfterTheFirstIsOneGenericLine)
{
    GStatsT stat{};
    wxsmTxT name{0, ""};
    // What an earlier test of this process left is forgotten while the log
    // is off.
    wxmlResumeLog();
    wxmlCleanUp();
    uint64_t zero = 0;
    (void)ru_majflt_actn(0, nullptr, name, 0, "ru_majflt", &zero, &stat);
    Start(80);
    const uint64_t values[] = {7, 7, 9, 9, 12};
    for (uint64_t v : values) {
        stat.curSinceReset = v;
        uint64_t copy = v;
        (void)ru_majflt_actn(0, nullptr, name, 0, "ru_majflt", &copy, &stat);
    }
    const std::vector<std::string> rows = Rows(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Message(rows[0]), "Major page faults increased from 9 to 12");
    EXPECT_EQ(Message(rows[1]), "Major page faults increased from 7 to 9");
}
}  // namespace
