// The administration server's tick interval check, its blank-filled total and
// its statistics manager start.
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memmgr/admmm.h"
#include "statistics/admsm.h"
#include "statistics/admstats.h"
#include "statistics/wxsm.h"

namespace mp = marlposta;

namespace {

TEST(AdmStatistics, TickIntervalLimits)
{
    const struct {
        int64_t interval;
        int     valid;
    } rows[] = {{100000, 1}, {10000, 1}, {1000000, 1}, {50000, 1}, {40000, 1}, {30000, 0},
                {9999, 0},   {2000000, 0}, {0, 0},     {-100000, 0}, {15625, 1}, {3, 0}};
    for (const auto &r : rows) EXPECT_EQ(mp::Statistics_IntervalValid(r.interval), r.valid) << r.interval;
}

// The screens' formatters are the statistics library's (its own test
// holds their table); this is the blank-filled form of the total.
TEST(AdmStatistics, DecimalMetricIntoABlankFilledField)
{
    // Into a blank-filled field: the terminator becomes a blank.
    char field[16];
    memset(field, '#', sizeof field);
    field[15] = '\0';
    mp::PrintDecimalMetricNoNull(field, 2500000);
    EXPECT_EQ(std::string(field, 6), "2.5M #");
}

// The detailed pages render into the memory manager's report buffer and
// copy it, less its last byte, to the page at the offset; the bytes before
// the offset and after the copy stay as they were.
TEST(AdmStatistics, DetailedPagesCopyTheReportToThePageAtItsOffset)
{
    const uint32_t copied = mp::wxmmStatsReportBufferSize - 1;
    struct Case {
        const char *what;
        uint32_t    kind;  // 2: the statistics manager's page
        uint64_t    offset;
    } cases[] = {
        {"manager page at 0", 2, 0}, {"manager page at 100", 2, 100}, {"active operations", 0, 7}, {"stalled operations", 1, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string room(c.offset + copied + 16, '#');
        mp::StatisticsPageT page{room.data()};
        mp::StatisticsPageT *got = c.kind == 2 ? mp::Statistics_GetDetailedMgrStats(&page, c.offset, -1)
                                               : mp::Statistics_GetDetailedStallMsg(c.kind, &page, c.offset);
        EXPECT_EQ(got, &page);
        EXPECT_EQ(room.substr(0, c.offset), std::string(c.offset, '#'));
        EXPECT_EQ(memcmp(room.data() + c.offset, mp::pStatsReportBuffer_wxmmg, copied), 0);
        EXPECT_EQ(room.substr(c.offset + copied), std::string(16, '#'));
        EXPECT_GT(mp::statsReportBufferLen_wxmmg, 0u);
        EXPECT_LT(mp::statsReportBufferLen_wxmmg, mp::wxmmStatsReportBufferSize);
    }
}

}  // namespace

namespace {

// The manager's start runs once per process: each case runs in a child.
int ManagerStartInAChild(void)
{
    if (mp::wxsmRootBlk_x || mp::wxsmReadBlk_p) return 2;
    mp::wxsmInitWithConfig();
    auto *root = static_cast<const unsigned char *>(mp::wxsmRootBlk_x);
    if (!root || mp::wxsmReadBlk_p != root) return 3;
    if (wxmmGetBlkCtx(root) != pLifetimeCtx_wxmmg || mp::wxmmGetBlkAllocSize(root) < mp::wxsmRootBlkSize) return 4;
    for (uint32_t i = 0; i < mp::wxsmRootBlkSize; ++i)
        if (root[i] != 0) return 5;
    // Nothing is published: no counter and no ring entry records.
    if (::wxsmRootBlk_p.load() != nullptr) return 6;
    mp::wxsmInitStallWithConfig();
    if (wxsmStallRingEntries(0) != 256 || wxsmStallRingEntries(1) != 80) return 7;
    if (wxsmStallBegin(wxsmStallKindGeneric, nullptr, 0, "op") != nullptr) return 8;
    mp::wxsmCleanUp();
    if (mp::wxsmReadBlk_p != nullptr || ::wxsmRootBlk_p.load() != nullptr) return 9;
    return 0;
}

TEST(AdmStatisticsDeathTest, ManagerStartMakesItsBlocksAndRingsButPublishesNothing)
{
    EXPECT_EXIT(_exit(ManagerStartInAChild()), testing::ExitedWithCode(0), "");
}

TEST(AdmStatisticsDeathTest, ASecondManagerOrRingStartIsAnInternalError)
{
    EXPECT_DEATH(
        {
            mp::wxsmInitWithConfig();
            mp::wxsmInitWithConfig();
            _exit(0);
        },
        "");
    EXPECT_DEATH(
        {
            mp::wxsmInitStallWithConfig();
            mp::wxsmInitStallWithConfig();
            _exit(0);
        },
        "");
}

}  // namespace
