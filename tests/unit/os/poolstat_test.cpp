// Statistics of the connection pool and of session binding: the pool's
// event counters reach their row at each flush, and binding events count
// in their site's row and server's cell.
#include "origin_env.h"

namespace {

// Feeds known events to the counters and checks what the statistics rows then show. Pool events
// gather in connPoolStats_x; a flush carries them into the row connpoolStats_x and zeroes the
// gathered getConn and connections. Binding events need no flush: they count at once in a cell
// chosen by event kind, site and server. The size of that table follows the globalCfg in place
// when the rows are set up.
class OriginStats : public OriginTest {};

TEST_F(OriginStats, PoolCountersReachTheRowAtEachFlush)
{
    connpoolStatsXInit(wxbeGrpConnPoolStatsX);
    EXPECT_STREQ(connpoolStats_x.ReuseSucc_connpoolStats.pStatName, "ReuseSucc_connpoolStats");
    EXPECT_STREQ(connpoolStats_x.Connections_connpoolStats.Descrip, "Active B/E Connections");
    struct Step {
        connPoolStatsT events;
        uint64_t connections, getConn, broken;
    } const steps[] = {
        {{3, 5, 2, 1, 0, 2, 0}, 3, 5, 0},
        {{-2, 1, 1, 0, 1, 0, 1}, 1, 6, 1},
        {{-4, 0, 0, 0, 0, 0, 0}, 0, 6, 1},   // never below 0
    };
    // The row carries over from step to step. Connections go 3, then 3 - 2 = 1, then 1 - 4, held
    // at 0; getConn goes 5, then 5 + 1 = 6, then 6 + 0 = 6.
    for (const Step &s : steps) {
        connPoolStats_x = s.events;
        connpoolStatsXFlush();
        EXPECT_EQ(connpoolStats_x.Connections_connpoolStats.curSinceReset, s.connections);
        EXPECT_EQ(connpoolStats_x.GetConn_connpoolStats.curSinceReset, s.getConn);
        EXPECT_EQ(connpoolStats_x.Broken_connpoolStats.curSinceReset, s.broken);
        EXPECT_EQ(connPoolStats_x.getConn, 0);
        EXPECT_EQ(connPoolStats_x.connections, 0);
    }
    EXPECT_EQ(connpoolStats_x.ReuseSucc_connpoolStats.curSinceReset, 2u);
    EXPECT_EQ(connpoolStats_x.ReuseFail_connpoolStats.curSinceReset, 1u);
}

TEST_F(OriginStats, BindingEventsCountPerSiteAndServer)
{
    XMLCfg_SiteT a{}, b{};
    char an[] = "www.a.com", bn[] = "www.b.com";
    a.siteIdText = an;
    b.siteIdText = bn;
    XMLCfg_SiteT *sites[] = {&a, &b};
    const XMLCfg_GlobalT saved = globalCfg;
    globalCfg.siteCount = 2;
    globalCfg.sites = sites;
    globalCfg.numOriginServers = 2;
    ASSERT_EQ(SessBindStatsXCnt(wxbeGrpSessBindStatsX), 2u);
    // Two servers give three cells, numbered 0 to 2. Server 4 below is beyond both and so lands in
    // cell 2.
    ASSERT_EQ(SessBindStatsXNumForCacheServers(), 3u);
    SessBindStatsXInit(wxbeGrpSessBindStatsX);
    EXPECT_STREQ(SessBindStatsRows[1].name.Buffer, "www.b.com");
    EXPECT_EQ(SessBindStatsRows[0].FailedBinding.nCount, 3);
    struct Ev {
        uint32_t which;
        int32_t site, server;
    } const events[] = {
        {wxbeSbInitiated, 1, 0}, {wxbeSbInitiated, 1, 0}, {wxbeSbInitiated, 2, 1},
        {wxbeSbFailed, 2, 1},    {wxbeSbCacheHits, 1, 4},   // a member: the last cell
        {wxbeSbInitiated, 0, 0},                           // the default site record: no row
        {wxbeSbInitiated, 3, 0}, {wxbeSbInitiated, 1, -1}, // no such site or server
    };
    for (const Ev &e : events) SessBindStatsXCount(e.which, e.site, e.server);
    struct Cell {
        uint32_t which;
        int32_t site, cell;
        uint64_t value;
    } const cells[] = {
        {wxbeSbInitiated, 1, 0, 2}, {wxbeSbInitiated, 1, 1, 0}, {wxbeSbInitiated, 2, 1, 1},
        {wxbeSbFailed, 2, 1, 1},    {wxbeSbCacheHits, 1, 2, 1}, {wxbeSbSuccessful, 1, 0, 0},
    };
    for (const Cell &c : cells) EXPECT_EQ(SessBindStatsXValue(c.which, c.site, c.cell), c.value) << c.site << c.cell;
    // globalCfg.sites points at a local array, so the saved copy goes back before that array ends
    // with the test.
    globalCfg = saved;
}

}  // namespace
