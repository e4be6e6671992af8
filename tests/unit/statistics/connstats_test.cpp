// Connection statistics rows: claiming a row per listening port, the row
// names, the initialiser and the display of the port column.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

// A root block with the group's row array, laid out as the catalogue
// build leaves it: zero-filled rows whose row names hold 20 characters.
class ConnStatsTest : public ::testing::Test {
protected:
    // Every test gets its own zero-filled root and rows, so a port claimed in one test is not
    // there in the next.
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = static_cast<wxsmRootBlkT *>(
            wxmmMallocF(pWxsmMemCtx, sizeof(wxsmRootBlkT), &initValZero_wxmmg, WXMM_COMMENT));
        rows = static_cast<ConnStatsX *>(
            wxmmMallocF(pWxsmMemCtx, sizeof(ConnStatsX) * ConnStatsXRows, &initValZero_wxmmg, WXMM_COMMENT));
        // The rows come zero-filled, so the room for a row name has to be set before the
        // initialiser writes "Unused Port" into it.
        for (int i = 0; i < ConnStatsXRows; ++i) rows[i].Name.nBufferSize = 20;
        root->eMagic = 0xb000000;
        root->pRowArray[wxsmRowArrayConnStatsX] = rows;
        // The root must be published before the initialiser runs: without one it finds no rows to
        // name.
        wxsmRootBlk_p.store(root, std::memory_order_release);
        ConnStatsXInit(wxsmGrpConnStatsX);
    }
    void TearDown() override
    {
        // Withdrawn before anything is freed, so the global pointer never refers to released
        // memory and a test that needs no root finds null. The name buffers go before the rows
        // that hold their pointers.
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
        for (int i = 0; i < ConnStatsXRows; ++i)
            if (rows[i].Name.Buffer) wxmmFreeF(rows[i].Name.Buffer, WXMM_COMMENT);
        wxmmFreeF(rows, WXMM_COMMENT);
        wxmmFreeF(root, WXMM_COMMENT);
    }
    // Takes the text by its stored length and does not rely on a terminator.
    std::string Name(int i) { return std::string(rows[i].Name.Buffer, rows[i].Name.nBufferLen); }
    wxsmRootBlkT *root = nullptr;
    ConnStatsX *rows = nullptr;
};

TEST(ConnStatsNoCatalogue, RowZeroAndNothingWritten)
{
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    EXPECT_EQ(ConnStatsXCnt(wxsmGrpConnStatsX), 10u);
    // Without a root two different ports both get row 0, while port 0 is still refused with -1.
    EXPECT_EQ(ConnStatsXIndex(8080, XMLCfg_PortNorm), 0);
    EXPECT_EQ(ConnStatsXIndex(8081, XMLCfg_PortStats), 0);
    EXPECT_EQ(ConnStatsXIndex(0, XMLCfg_PortNorm), -1);
    ConnStatsXInit(wxsmGrpConnStatsX);   // nothing to name
}

TEST_F(ConnStatsTest, InitNamesEveryRowUnusedAndBindsItsColumns)
{
    for (int i = 0; i < ConnStatsXRows; ++i) {
        EXPECT_EQ(Name(i), "Unused Port") << i;
        EXPECT_TRUE(rows[i].ConnPortNum.Operations & WXSM_OPT_FLAG_SYNCED);
        EXPECT_TRUE(rows[i].ConnCurCount.Operations & WXSM_OPT_FLAG_SYNCED);
        EXPECT_TRUE(rows[i].ConnHiwCount.Operations & WXSM_OPT_FLAG_SYNCED);
    }
    EXPECT_EQ(bWxsmFormatNeeded.load(), 1);
    ASSERT_NE(pConnStatsXNames, nullptr);
    EXPECT_EQ(wxmmGetBlkCtx(pConnStatsXNames), pWxsmMemCtx);
    // For ten rows this is at least 21 bytes each, one more than the 20 characters of a row name.
    EXPECT_GE(wxmmGetBlkSize(pConnStatsXNames), 210u);
}

TEST_F(ConnStatsTest, PortsClaimRowsInOrderAndKeepThem)
{
    struct Case { uint32_t port, type; int32_t row; const char *name; uint64_t minMax; } cases[] = {
        {80, XMLCfg_PortNorm, 0, "Client", 1},
        {8081, XMLCfg_PortStats, 1, "Statistics", 1},
        {8082, XMLCfg_PortInval, 2, "Invalidation", 1},
        {8083, XMLCfg_PortAdmin, 3, "Admin", 1},
        {9000, 7, 4, "Unknown Type", 0},
        {9001, 0, 5, "Unknown Type", 0},
    };
    for (const Case &c : cases) {
        // The initialiser has left the flag at 1, so it is cleared here to show that each claim
        // raises it again.
        bWxsmFormatNeeded.store(0);
        EXPECT_EQ(ConnStatsXIndex(c.port, c.type), c.row) << c.port;
        EXPECT_EQ(Name(c.row), c.name);
        EXPECT_EQ(rows[c.row].ConnPortNum.curSinceReset, c.port);
        EXPECT_EQ(rows[c.row].ConnMinCount.curSinceReset, c.minMax);
        EXPECT_EQ(rows[c.row].ConnMaxCount.curSinceReset, c.minMax);
        EXPECT_EQ(bWxsmFormatNeeded.load(), 1);
    }
    // Asking again, even with another type, finds the same row unchanged.
    rows[1].ConnCurCount.curSinceReset = 5;
    EXPECT_EQ(ConnStatsXIndex(8081, XMLCfg_PortNorm), 1);
    EXPECT_EQ(Name(1), "Statistics");
    EXPECT_EQ(rows[1].ConnCurCount.curSinceReset, 5u);
    EXPECT_EQ(ConnStatsXIndex(9000, XMLCfg_PortNorm), 4);
    EXPECT_EQ(Name(4), "Unknown Type");
    EXPECT_EQ(Name(6), "Unused Port");
    // Row 6 is still free here, so the -1 comes from the port number itself: 0 in the port column
    // marks an unclaimed row.
    EXPECT_EQ(ConnStatsXIndex(0, XMLCfg_PortNorm), -1);
}

TEST_F(ConnStatsTest, EleventhPortGetsNoRow)
{
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ConnStatsXIndex(7000 + i, XMLCfg_PortNorm), static_cast<int32_t>(i));
    // Ports 7000 to 7009 fill rows 0 to 9. The next one is turned away and displaces no earlier
    // port.
    EXPECT_EQ(ConnStatsXIndex(7010, XMLCfg_PortNorm), -1);
    for (int i = 0; i < ConnStatsXRows; ++i) {
        EXPECT_EQ(rows[i].ConnPortNum.curSinceReset, 7000u + static_cast<uint32_t>(i));
        EXPECT_EQ(Name(i), "Client");
    }
    // Claimed ports still find their rows.
    EXPECT_EQ(ConnStatsXIndex(7009, XMLCfg_PortNorm), 9);
    EXPECT_EQ(ConnStatsXIndex(7000, XMLCfg_PortNorm), 0);
}

TEST_F(ConnStatsTest, FreeRowTakenIsTheLowestOne)
{
    // A port that already has a high row is found there; a new port takes
    // the lowest free row.
    rows[7].ConnPortNum.curSinceReset = 4444;
    // Rows 0 to 6 are free, yet the answer is 7: all rows must be searched for the port before a
    // free one is taken, or 4444 would hold two rows.
    EXPECT_EQ(ConnStatsXIndex(4444, XMLCfg_PortNorm), 7);
    EXPECT_EQ(ConnStatsXIndex(5555, XMLCfg_PortNorm), 0);
    EXPECT_EQ(ConnStatsXIndex(6666, XMLCfg_PortNorm), 1);
}

TEST(ConnStatsDisplay, PortColumn)
{
    // The size includes the terminator and the result is the length stored, not the length wanted:
    // 12345 with size 3 leaves "12" and returns 2. Size 0 writes nothing.
    struct Case { uint64_t value; uint32_t size; const char *text; int len; } cases[] = {
        {0, 64, "unused", 6}, {8080, 64, "8080", 4}, {65535, 64, "65535", 5}, {0, 4, "unu", 3}, {12345, 3, "12", 2},
        {1, 0, "", 0},
    };
    for (const Case &c : cases) {
        char buf[64];
        // Cleared first so that the size 0 case, which leaves the buffer untouched, still compares
        // as an empty string.
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(PagePortNumDsp(nullptr, buf, c.size, "Port#", c.value), c.len) << c.value;
        EXPECT_STREQ(buf, c.text);
    }
}

}  // namespace
