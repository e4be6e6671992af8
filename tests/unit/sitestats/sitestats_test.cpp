// Site and origin-server statistics over the real catalogue, built once
// for this program with five site rows and three origin servers: the
// updates of the producers, the rates,
// the server states, the display texts, the block pool of the queued
// updates; the number printers, the report buffer's sizes and the older
// reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue_config.h"
#include "config/xmlcfg.h"
#include "os/wxos.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "test_tmp.h"

namespace {

// Finds a statistic by its description text rather than by a struct member. The address is the
// group header plus row times Selem, which is a stride in bytes, plus the entry's own offset: row
// 3 starts three strides after the header. The row is not checked against Nelem, so the caller
// must pass one that exists.
GStatsT &Stat(uint32_t group, const char *name, uint32_t row = 0)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    wxsmGrpHdrT *h = wxsmCatalogueGroup(group);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        // Entries of another kind are passed over even when the name matches, because only this
        // kind may be read as a GStatsT.
        if (strcmp(wxsmDescTable[e.nameDsc].ptr, name) == 0 && e.kind == wxsmKindWXSM)
            return *reinterpret_cast<GStatsT *>(reinterpret_cast<char *>(h) + static_cast<size_t>(row) * h->Selem + e.offset);
    }
    // A misspelt name fails the test but still returns an object, so the caller can go on without
    // a null check. That object is static and shared by all failed lookups.
    ADD_FAILURE() << name;
    static GStatsT none{};
    return none;
}

// The value is unsigned and counts from the last reset, so the tests compare differences between
// two readings and not absolute figures.
uint64_t V(uint32_t group, const char *name, uint32_t row = 0) { return Stat(group, name, row).curSinceReset; }

// The catalogue built for four configured sites (five site rows) and three
// origin servers, the third without a host name.
class SiteStats : public ::testing::Test {
protected:
    // The configuration has to be in place before the catalogue is built, since the rows come from
    // it. If the assertion fails, the test body is skipped but TearDown still runs, so the globals
    // are put back in that case too.
    void SetUp() override
    {
        cfg.Apply();
        wxsmInitWithConfig();
        ASSERT_NE(wxsmRootBlk_x, nullptr);
        wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
        wxsmExecuteInitialize();
    }
    // Restoring matters beyond tidiness: Apply points the program's globals at arrays inside cfg,
    // which dies with the fixture, and they would dangle in the next test.
    void TearDown() override
    {
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
        cfg.Restore();
    }
    CatalogueConfig cfg;
    // The same array that LBFO_originServers points to while a test runs. A test changes a
    // server's state or protocol here and the program sees it at once; the next fixture's Apply
    // sets the array up afresh.
    wxosOriginT (&os)[3] = cfg.os;
};

// Each case is one call and the rises expected from it, in the aggregate and in site row 3. Kind
// 18 shows that the two can differ: the aggregate raises only its own counter, while the site row
// also takes the client request and the 700 of time.
TEST_F(SiteStats, TimedRecordsRaiseTheirCounterAndTheRequestTotals)
{
    const uint32_t g9 = wxsmGrp_timedAggSiteStatsX, g10 = wxsmGrp_timedPerSiteStatsX;
    ASSERT_EQ(wxsmCatalogueGroup(g10)->Nelem, 5u);
    struct Case {
        uint32_t    id;
        uint64_t    amount;
        int32_t     row;
        // Nonzero leaves out the client request and the response time: the second case differs
        // from the first in this field alone and loses just those two rises.
        uint32_t    notClient;
        uint64_t    elapsed;
        const char *stat;
        // The rises: the statistic, HttpRequest, HttpClientRequest, HttpResponseTime.
        uint64_t agg[4], site[4];
    } cases[] = {
        {5, 1, 3, 0, 1500, "OwnedCacheableMissToClient", {1, 1, 1, 1500}, {1, 1, 1, 1500}},
        {5, 1, 3, 1, 1500, "OwnedCacheableMissToClient", {1, 1, 0, 0}, {1, 1, 0, 0}},
        {18, 1, 3, 0, 700, "PartialPageErrorApology", {1, 0, 0, 0}, {1, 0, 1, 700}},
        {21, 4096, 3, 0, 0, "BytesWritten", {4096, 0, 0, 0}, {4096, 0, 0, 0}},
        {2, 1, 3, 0, 0, "ServeFreshFromOwnedToClient", {1, 1, 1, 0}, {1, 1, 1, 0}},
        {2, 1, -1, 0, 10, "ServeFreshFromOwnedToClient", {1, 1, 1, 10}, {0, 0, 0, 0}},   // the aggregate only
        {2, 1, 9, 0, 10, "ServeFreshFromOwnedToClient", {1, 1, 1, 10}, {0, 0, 0, 0}},    // past the rows
        {2, 0, 3, 0, 10, "ServeFreshFromOwnedToClient", {0, 0, 0, 0}, {0, 0, 0, 0}},     // nothing at all
    };
    const char *totals[] = {"HttpRequest", "HttpClientRequest", "HttpResponseTime"};
    for (const Case &c : cases) {
        uint64_t before[2][4];
        // Pass 0 watches the aggregate's single row, pass 1 site row 3. Row 3 is watched even when
        // the case names row -1 or 9, which is how a stray write for an invalid row would show.
        for (int k = 0; k < 2; ++k) {
            const uint32_t g = k ? g10 : g9, r = k ? 3 : 0;
            before[k][0] = V(g, c.stat, r);
            for (int t = 0; t < 3; ++t) before[k][t + 1] = V(g, totals[t], r);
        }
        // Row 4 is the last of the five and the neighbour of the row written, so a wrong stride or
        // index is likely to show here.
        const uint64_t row4Before = V(g10, "HttpRequest", 4);
        STATISTICS_RECORD_REQUEST_TIMED_x(c.id, c.amount, c.row, c.notClient, c.elapsed);
        for (int k = 0; k < 2; ++k) {
            const uint32_t g = k ? g10 : g9, r = k ? 3 : 0;
            const uint64_t *want = k ? c.site : c.agg;
            EXPECT_EQ(V(g, c.stat, r) - before[k][0], want[0]) << c.id << " row " << c.row << " group " << g;
            for (int t = 0; t < 3; ++t)
                EXPECT_EQ(V(g, totals[t], r) - before[k][t + 1], want[t + 1]) << c.id << " " << totals[t] << " " << g;
        }
        EXPECT_EQ(V(g10, "HttpRequest", 4), row4Before) << "no other row";
    }
}

TEST_F(SiteStats, GaugesStopAtZeroAndTheAggregateMovesTheCacheGroups)
{
    // The catalogue lives as long as the program: every figure is read as
    // a change from what earlier tests (and earlier repeats) left, and a
    // gauge is driven below zero from wherever it stands.
    const uint32_t g11 = wxsmGrp_nontimedAggSiteStatsX, g12 = wxsmGrp_nontimedPerSiteStatsX;
    // The larger of the two gauges, so that one drop takes both below zero. With 10 in the
    // aggregate and 4 in the site, the rise of 3 gives 13 and 7, and the drop of 15 passes both.
    // The margin of 5 has to stay above the 3 added first.
    const uint64_t full = std::max(V(g11, "CacheFullMasterDocCount"), V(g12, "CacheFullMasterDocCount", 2));
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(4, 3, 2);
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(4, -static_cast<int64_t>(full + 5), 2);
    EXPECT_EQ(V(g11, "CacheFullMasterDocCount"), 0u);
    EXPECT_EQ(V(g12, "CacheFullMasterDocCount", 2), 0u);

    // Gauge 7 is mirrored by a counter of another group, which must follow it down as well as up.
    const uint64_t all = V(g11, "CacheAllDocCount"), hit = V(wxsmGrp_wxcadocStatsX, "CacheHitCnt");
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(7, 1, 1);
    EXPECT_EQ(V(g11, "CacheAllDocCount"), all + 1);
    EXPECT_EQ(V(wxsmGrp_wxcadocStatsX, "CacheHitCnt"), hit + 1);
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(7, -1, 1);
    EXPECT_EQ(V(g11, "CacheAllDocCount"), all);
    EXPECT_EQ(V(wxsmGrp_wxcadocStatsX, "CacheHitCnt"), hit);
    // Row -1 names no site, yet the cache group's counter still has to rise.
    const uint64_t ncnMiss = V(wxsmGrp_wxcadocStatsX, "NCNMissCnt");
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(14, 1, -1);
    EXPECT_EQ(V(wxsmGrp_wxcadocStatsX, "NCNMissCnt"), ncnMiss + 1);

    GStatsT &kb = Stat(wxsmGrp_WxcaPSStatsX, "wxcaPSKbInCache");
    const uint64_t size = V(g11, "CacheSize"), sizeSite = V(g12, "CacheSize", 1);
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(13, 4096, 1);
    // Read between the two updates so that only the drop is compared. The figure moves by the full
    // 2048 passed in. Overall 4096 in and 2048 out leave both CacheSize gauges 2048 higher.
    const uint64_t kb0 = kb.curSinceReset;
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(13, -2048, 1);
    EXPECT_EQ(V(g11, "CacheSize"), size + 2048);
    EXPECT_EQ(V(g12, "CacheSize", 1), sizeSite + 2048);
    EXPECT_EQ(kb.curSinceReset, kb0 - 2048);
    // A site row's own update moves the site alone.
    Statistics_nontimedPerSiteStatsUpdate(13, 1, -2048);
    EXPECT_EQ(V(g12, "CacheSize", 1), sizeSite);
    EXPECT_EQ(V(g11, "CacheSize"), size + 2048);
    EXPECT_EQ(Statistics_nontimedPerSiteStatsGetGlobalMax(2, -1), -1);
    EXPECT_EQ(Statistics_nontimedPerSiteStatsGetGlobalMax(4, -1), 0);
}

TEST_F(SiteStats, RatesOfTheLastSecondAndOfTheTenCompletedSeconds)
{
    GStatsT &s = Stat(wxsmGrp_timedAggSiteStatsX, "HttpRequest");
    ASSERT_NE(s.pAstat, nullptr);
    // The slots and second lengths belong to the whole process, so they are copied before being
    // overwritten and written back at the end.
    const AStatsT saved = *s.pAstat;
    double savedDiffs[wxsmSecSlots];
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) savedDiffs[i] = timeDiffsInSec[i].load();
    const uint32_t savedCur = wxCurSecIndex.load();
    // With slot 4 as the second in progress, the last completed second is slot 3, the one the
    // cases fill.
    wxCurSecIndex.store(4);
    const uint32_t last = 3;
    struct Case {
        uint64_t count;
        double   length;
        uint64_t rate;
    } cases[] = {{50, 2.0, 25}, {7, 2.0, 4}, {7, 0.0, 0}, {9, 1.0, 9}};
    // The rate is the count over the real length of the second, rounded: 7 over 2.0 is 3.5 and
    // gives 4. A length of zero gives 0 instead of a division.
    for (const Case &c : cases) {
        s.pAstat->Incr[last] = c.count;
        timeDiffsInSec[last].store(c.length);
        EXPECT_EQ(Statistics_timedStatsGetLastSec(1, -1), c.rate) << c.count << " over " << c.length;
    }
    // Ten completed seconds of 10 each: 10 a second; the second in progress
    // does not count.
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) {
        s.pAstat->Incr[i] = 10;
        timeDiffsInSec[i].store(1.0);
    }
    // If the second in progress were included, the average would come out near 100 instead of 10.
    s.pAstat->Incr[4] = 1000;
    EXPECT_EQ(Statistics_timedStatsGetNow(1, -1), 10u);
    *s.pAstat = saved;
    // The only assertion that can leave the test comes before the first change, so a failed
    // expectation above still reaches this restore.
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) timeDiffsInSec[i].store(savedDiffs[i]);
    wxCurSecIndex.store(savedCur);
}

TEST_F(SiteStats, OriginServersByStateLatencyAndReset)
{
    // Read as changes from what earlier tests and repeats left, as above;
    // only a reset row is known to start from zero.
    const uint32_t g5 = wxsmGrp_timedAggHostStatsX, g6 = wxsmGrp_timedPerHostStatsX, g8 = wxsmGrp_nontimedPerHostStatsX;
    const uint32_t g7 = wxsmGrp_nontimedAggHostStatsX;
    const uint64_t requests = V(g5, "Request"), latency = V(g5, "Latency"), requests2 = V(g6, "Request", 2);
    const uint64_t latency2 = V(g6, "Latency", 2);
    // Two latencies of 1200 and 800 add 2000 to the sum and 2 to the requests, hence the average
    // of 1000 below. Each call counts one request along with its latency.
    STATISTICS_RECORD_OS_LATENCY_x(2, 1200);
    STATISTICS_RECORD_OS_LATENCY_x(2, 800);
    EXPECT_EQ(V(g5, "Request"), requests + 2);
    EXPECT_EQ(V(g5, "Latency"), latency + 2000);
    EXPECT_EQ(V(g6, "Request", 2), requests2 + 2);
    EXPECT_EQ(V(g6, "Latency", 2), latency2 + 2000);
    // Row 2 gets these pairs alone: its average stays a millisecond.
    EXPECT_EQ(Statistics_timedPerHostStatsGetAvg(1, 2), 1000u);
    char cell[64];
    // The stored average of 1000 is shown divided by a thousand. The display functions return the
    // number of characters written, and 0 means an empty cell.
    EXPECT_EQ(timedPerHostStatsXAvgLatencyDsp(g6, cell, sizeof cell, 2, nullptr, 0), 5);
    EXPECT_STREQ(cell, "1.000") << "milliseconds, as the column's title says";

    // Failed over: still counted, shown "DeadReady" with an empty up time.
    os[1].healthState = wxosHealthFailed;
    const uint64_t failures1 = V(g6, "RequestFailure", 1);
    STATISTICS_RECORD_OS_FAILURE_x(1);
    EXPECT_EQ(V(g6, "RequestFailure", 1), failures1 + 1);
    EXPECT_EQ(nontimedPerHostStatsXStateDsp(g8, cell, sizeof cell, 1, nullptr, 0), 9);
    // Built from the returned length, so the check does not depend on a terminator after the text.
    EXPECT_EQ(std::string(cell, 9), "DeadReady");
    EXPECT_EQ(nontimedPerHostStatsXUpTimeDsp(g8, cell, sizeof cell, 1, nullptr, 0), 0);
    // Out of service for another reason: neither counted nor shown.
    os[0].healthState = wxosHealthConfigOff;
    const uint64_t agg = V(g5, "RequestFailure"), failures0 = V(g6, "RequestFailure", 0);
    STATISTICS_RECORD_OS_FAILURE_x(0);
    EXPECT_EQ(V(g6, "RequestFailure", 0), failures0);
    EXPECT_EQ(V(g5, "RequestFailure"), agg + 1) << "the aggregate counts it";
    // These functions share one signature, so one loop can check that every cell of the row stays
    // empty.
    for (auto dsp : {nontimedPerHostStatsXHostDsp, nontimedPerHostStatsXPortDsp, nontimedPerHostStatsXSSLVDsp,
                     nontimedPerHostStatsXStateDsp, nontimedPerHostStatsXUpTimeDsp, nontimedPerHostStatsXUpTimePctDsp,
                     nontimedPerHostStatsXMaxLoadDsp})
        EXPECT_EQ(dsp(g8, cell, sizeof cell, 0, nullptr, 0), 0);
    // An index past the rows counts in the aggregate only.
    STATISTICS_RECORD_OS_LATENCY_x(7, 5);
    // Two latencies before and this one make three. The two failures recorded in between did not
    // raise Request, so a failure is not counted as a request.
    EXPECT_EQ(V(g5, "Request"), requests + 3);

    // The reset of a failed-over server clears its counters and gauges.
    const uint64_t load = V(g7, "Load");
    STATISTICS_RECORD_OS_NONTIMED_x(wxstOsNonTimedLoad, 2, 1);
    STATISTICS_RECORD_OS_NONTIMED_x(wxstOsNonTimedSessions, 3, 1);
    // Gives row 1 a request and a latency in this run, so that the zeros after the reset mean
    // something and the count since start is above zero.
    STATISTICS_RECORD_OS_LATENCY_x(1, 100);
    EXPECT_EQ(V(g7, "Load"), load + 2);
    Statistics_OsStatsReset(1);
    for (const char *n : {"Request", "RequestFailure", "Latency"}) EXPECT_EQ(V(g6, n, 1), 0u) << n;
    for (const char *n : {"Load", "Sessions"}) EXPECT_EQ(V(g8, n, 1), 0u) << n;
    // The load limit that Apply gives server 1 is 10 + 1. A reset that cleared every gauge of the
    // row would lose it.
    EXPECT_EQ(V(g8, "Capacity", 1), 11u) << "set from the configuration, kept";
    // After a reset the aggregate is no longer the sum of the rows: row 1 shows no load, while the
    // 2 it added still stand here.
    EXPECT_EQ(V(g7, "Load"), load + 2) << "the aggregate is kept";
    EXPECT_GT(Stat(g6, "Request", 1).curSinceStart, 0u) << "since start goes on";

    // Setting a server's sessions to 0 leaves the aggregate and the highest value.
    STATISTICS_RECORD_OS_NONTIMED_x(wxstOsNonTimedSessions, 4, 2);
    const uint64_t aggSessions = V(g7, "Sessions");
    STATISTICS_SET_OS_NONTIMED_x(wxstOsNonTimedSessions, 0, 2);
    EXPECT_EQ(V(g8, "Sessions", 2), 0u);
    EXPECT_EQ(V(g7, "Sessions"), aggSessions);
    EXPECT_EQ(Statistics_nontimedPerHostStatsGetMax(1, 2), 4);
}

TEST_F(SiteStats, DisplayTextsAndRowNames)
{
    char cell[64];
    // 90 of 120 is 75 percent, padded to six characters, which is why the text starts with a
    // blank. A total of 0 prints as 0.00 further down instead of dividing by it.
    EXPECT_EQ(wxsmUpTimePct(cell, sizeof cell, 90, 120), 6);
    EXPECT_STREQ(cell, " 75.00");
    wxsmUpTimePct(cell, sizeof cell, 10 * 86400, 20 * 86400);
    EXPECT_STREQ(cell, " 50.00");
    wxsmUpTimePct(cell, sizeof cell, 5, 0);
    EXPECT_STREQ(cell, "  0.00");
    const struct {
        int32_t     code;
        const char *name;
    } ssl[] = {{0, "None"}, {2, "SSL V2"}, {3, "SSL V3 with V2 Hello"}, {5, "TLS V1"}, {9, "Unknown"}};
    for (const auto &c : ssl) {
        // The code is read from the server when the cell is displayed, not when the catalogue is
        // built, so changing it between calls is enough. A code without a name, such as 9, shows
        // as Unknown.
        os[2].XMLCfg_SSLProtocolVersion = c.code;
        const int n = nontimedPerHostStatsXSSLVDsp(wxsmGrp_nontimedPerHostStatsX, cell, sizeof cell, 2, nullptr, 0);
        EXPECT_EQ(std::string(cell, static_cast<size_t>(n)), c.name);
    }
    const struct {
        int64_t     secs;
        const char *text;
    } up[] = {{1, "1 seconds"}, {61, "1 minute 1 second"}, {3600, "1 hour 0:00 minutes"},
              {90061, "1 day 1:01:01 hours"}};
    // The largest unit chooses the wording: 90061 seconds are 86400 + 3600 + 60 + 1, so one day
    // and 1:01:01. Below a minute the plural is used even for one second.
    for (const auto &u : up) {
        wxsmGetUptime(cell, sizeof cell, u.secs);
        EXPECT_STREQ(cell, u.text);
    }
    const timedPerHostStatsX *r0 = wxsmRow_timedPerHostStatsX(wxsmRootBlk_p.load());
    // Rows are stepped by the header's Selem in bytes. Ordinary pointer arithmetic would use the
    // size of the struct instead, which need not be the same.
    const timedPerHostStatsX *r2 = reinterpret_cast<const timedPerHostStatsX *>(
        reinterpret_cast<const char *>(r0) + 2 * static_cast<size_t>(r0->hdr.Selem));
    EXPECT_EQ(std::string(r0->name.Buffer, r0->name.nBufferLen), "os0.example");
    // The third row has no configured name. The host text of the running server, which Apply does
    // set, is not used in its place.
    EXPECT_EQ(std::string(r2->name.Buffer, r2->name.nBufferLen), "Unknown Host");
    const timedPerSiteStatsX *s0 = wxsmRow_timedPerSiteStatsX(wxsmRootBlk_p.load());
    EXPECT_EQ(s0->hdr.Nelem, 5u);
}

TEST_F(SiteStats, QueuedUpdatesTakeBlocksFromThePool)
{
    wxsmAsyncStartUp();
    EXPECT_EQ(wxsmAsyncPoolBlocks(), 10u);
    // Eleven updates queued before any Worker runs.
    wxsmAsyncReqBlockT *b[11];
    // All eleven are taken before the first is given back. Freeing inside this loop would hand the
    // same block out again and the pool would never have to grow past its first ten.
    for (auto &x : b) x = wxsmAsyncAllocARB();
    for (auto *x : b) wxsmAsyncFreeARB(x);
    EXPECT_EQ(wxsmAsyncPoolBlocks(), 11u) << "the eleventh stays on the free list";
    // Without a Worker the update is applied by its producer.
    const uint64_t before = V(wxsmGrp_timedAggSiteStatsX, "ServeStaleFromOwnedToClient");
    const uint64_t site = V(wxsmGrp_timedPerSiteStatsX, "ServeStaleFromOwnedToClient", 1);
    wxsmAsyncRecordRequestTimed(3, 1, -1, 0, 5);
    EXPECT_EQ(V(wxsmGrp_timedAggSiteStatsX, "ServeStaleFromOwnedToClient"), before + 1);
    EXPECT_EQ(V(wxsmGrp_timedPerSiteStatsX, "ServeStaleFromOwnedToClient", 1), site);
    // A block still out at the release: the pool goes with it.
    wxsmAsyncReqBlockT *held = wxsmAsyncAllocARB();
    wxsmAsyncShutdown();
    EXPECT_EQ(wxsmAsyncPoolBlocks(), 11u);
    EXPECT_EQ(wxsmAsyncAllocARB(), nullptr) << "after the release began nothing is queued";
    wxsmAsyncFreeARB(held);
    EXPECT_EQ(wxsmAsyncPoolBlocks(), 0u);
}

// ---------------------------------------------------------------------------

TEST(WxsmPrint, MetricPrinters)
{
    // Three significant digits, and a larger unit only above the limit in binary: 1024 stays
    // plain, 1025 becomes 1 K, and 1048576 is still 1024 K. Decimal scales by thousands, so 999999
    // is 999.999k, which rounds to 1e+03k. Plain binary values end in two blanks where the unit
    // would stand.
    const struct {
        int64_t     v;
        const char *binary, *decimal;
    } cases[] = {
        {1000, "1000  ", "1000"},   {1024, "1024  ", "1.02k"},  {1025, "1 K", "1.02k"},
        {1536, "1.5 K", "1.54k"},    {1048576, "1024 K", "1.05M"}, {0, "0  ", "0"},
        {-5, "-5  ", "-5"},          {1500, "1.46 K", "1.5k"},   {999999, "977 K", "1e+03k"},
        {2500000, "2.38 M", "2.5M"}, {999, "999  ", "999"},     {5368709120LL, "5 G", "5.37G"},
        {1099511627776LL * 3, "3 T", "3.3T"},
    };
    char buf[25];
    for (const auto &c : cases) {
        PrintBinaryMetric(buf, c.v);
        EXPECT_STREQ(buf, c.binary) << c.v;
        PrintDecimalMetric(buf, c.v);
        EXPECT_STREQ(buf, c.decimal) << c.v;
    }
    char *out = nullptr;
    // The text is allocated once and handed back twice, as the result and through the pointer. The
    // caller owns it and frees it a single time.
    char *text = PrintLlong2Str(18446744073709551615ull, &out);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, out);
    EXPECT_STREQ(text, "18446744073709551615");
    free(text);
}

TEST(WxsmHtm, ReportBufferSizes)
{
    // A size is 40 bytes less than a multiple of the setting: 2 x 32768 - 40 is 65496 and 3 x
    // 16384 - 40 is 49112. A setting of 0 acts like 65536, and a tiny one still gives 38300 bytes.
    const struct {
        uint64_t setting;
        uint32_t size;
    } cases[] = {
        {0, 65496},      {65536, 65496}, {32768, 65496},     {16384, 49112},
        {131072, 131032}, {1, 38300},     {0xFFFFFFFFu, 16777176}, {0x80000000u, 16777176},
        {uint64_t{1} << 40, 16777176},   // clamped to 16 MB
    };
    for (const auto &c : cases) EXPECT_EQ(wxsmHtmReportSize(c.setting), c.size) << c.setting;
}

TEST(WxsmHtm, PageFrameAndReportRegion)
{
    wxsmHtmStartup();
    wxsmHtmBuildPageFrame();
    ASSERT_NE(memStatsHTML_x, nullptr);
    ASSERT_EQ(nStatsReportBufferSize, 65496u);
    // The report region starts right after the page head and the link, so this offset is the
    // length of those two texts.
    EXPECT_EQ(memStatsStart_x, strlen(htmlHead_x) + strlen("<a href=\"stats_mainframe\"> Main</a><br>"));
    EXPECT_EQ(memFileSize_x, 65496u + memStatsStart_x + strlen("\n</TD></TR></TABLE></body>\n</html>\n"));
    wxsmHtmGetDetailedMgrStats(memStatsHTML_x, memStatsStart_x, -1, nullptr);
    const std::string page(memStatsHTML_x);
    EXPECT_EQ(page.size(), memFileSize_x - 1) << "sent whole: the region is padded with blanks";
    // One byte less than the buffer size: the region gives 65495 characters to the page, and the
    // closing tags follow directly.
    const std::string region = page.substr(memStatsStart_x, 65495);
    // The footer names the text's length before it; blanks follow it.
    const size_t end = region.find("/65496</p>");
    ASSERT_NE(end, std::string::npos);
    // Searched backwards from the size, because the report may hold other paragraphs before the
    // footer. The number between this tag and the slash must equal the tag's own offset in the
    // region.
    const size_t foot = region.rfind("<p>", end);
    ASSERT_NE(foot, std::string::npos);
    EXPECT_EQ(std::stoul(region.substr(foot + 3, end - foot - 3)), foot);
    EXPECT_EQ(region.find_first_not_of(' ', end + strlen("/65496</p>")), std::string::npos);
    EXPECT_EQ(page.substr(memStatsStart_x + 65495), "\n</TD></TR></TABLE></body>\n</html>\n");
    // An older report ends in a NUL: the region is padded behind it too.
    wxsmHtmGetDetailedHistNonTimedStats(memStatsHTML_x, memStatsStart_x);
    EXPECT_EQ(strlen(memStatsHTML_x), memFileSize_x - 1);
}

TEST(WxsmHtm, OlderReportsRowsAndEscapedNames)
{
    char *names[2] = {const_cast<char *>("<b>os</b>"), const_cast<char *>("os2")};
    const int32_t savedN = numOsHosts_x;
    char **savedNames = osHostNames_x;
    numOsHosts_x = 2;
    osHostNames_x = names;
    static char buf[65536];
    // The position is both input and output: the report is written from it on, and it is left at
    // the end of the text, which is why it is set back to 0 before each report.
    uint32_t pos = 0;
    wxsmGetHistTimedReport(buf, sizeof buf, &pos);
    std::string t(buf, pos);
    EXPECT_EQ(CountOccurrences(t, "<TR>\n<TD>\n"), 38u);
    EXPECT_EQ(t.find("<b>os</b>"), std::string::npos) << "host names are escaped";
    EXPECT_EQ(CountOccurrences(t, "DEAD"), 6u) << "no origin is in service here";
    pos = 0;
    wxsmGetHistNonTimedReport(buf, sizeof buf, &pos);
    EXPECT_EQ(CountOccurrences(std::string(buf, pos), "<TR>\n<TD>\n"), 19u);
    // A buffer too small for all rows: cut, still terminated, never past it.
    char small[600];
    // The array is 600 bytes but the report is told 500. The filler makes a write past the limit
    // visible, since byte 500 must still hold an x.
    memset(small, 'x', sizeof small);
    pos = 0;
    wxsmGetHistTimedReport(small, 500, &pos);
    EXPECT_LT(pos, 500u);
    EXPECT_EQ(small[pos], '\0');
    EXPECT_EQ(small[500], 'x');
    // The names array is local to this test, so the global pointer must not keep it after the
    // return.
    numOsHosts_x = savedN;
    osHostNames_x = savedNames;
}

// top as a script: its summary, its header and its process lines, escaped.
TEST(WxsmHtm, TopProcessReportFromTheProgramsOutput)
{
    TEST_TMP_TEMPLATE(dir, "wxsmtopXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/top";
    // The bare echo ends the summary, and the line with PID starts the table. The angle brackets,
    // the percent sign and the ampersands are there to be escaped.
    std::string body = "#!/bin/sh\necho 'top - up 1 day <script>'\necho 'Tasks: 30 total'\necho\n"
                       "echo '    PID USER  %CPU COMMAND'\n";
    // Process numbers run from 100 to 129, so each process row starts with a 1 and can be counted
    // by that. Thirty lines are more than the report takes.
    for (int i = 0; i < 30; ++i) body += "echo '  " + std::to_string(100 + i) + " root 0.0 proc&" + std::to_string(i) + "'\n";
    WriteFile(script, body);
    // The report runs this file as a program, so it needs the execute permission.
    chmod(script.c_str(), 0755);
    // Only the pointer is set here, so the script string has to stay alive and unchanged for as
    // long as the path is in use.
    wxsmTopCommandPath = script.c_str();
    static char buf[65536];
    uint32_t pos = 0;
    wxsmGetTopProcessReport(buf, sizeof buf, &pos);
    const std::string t(buf, pos);
    EXPECT_EQ(t.find("<script>"), std::string::npos) << t;
    EXPECT_NE(t.find("<TR><TD>Tasks: 30 total</TD></TR>"), std::string::npos) << t;
    EXPECT_NE(t.find("<TH>PID</TH>\n<TH>USER</TH>\n<TH>&#37;CPU</TH>\n<TH>COMMAND</TH>\n"), std::string::npos) << t;
    EXPECT_EQ(CountOccurrences(t, "<TR><TD>1"), 25u) << "at most 25 process lines";
    EXPECT_EQ(t.find("proc&0"), std::string::npos) << "fields are escaped";

    // No "PID" line: the summary table only.
    WriteFile(script, "#!/bin/sh\necho 'just a summary'\necho\necho 'no header here'\n");
    pos = 0;
    wxsmGetTopProcessReport(buf, sizeof buf, &pos);
    EXPECT_EQ(std::string(buf, pos).find("<TH>"), std::string::npos);
    // A program that is not there: the head and the end.
    wxsmTopCommandPath = "/nonexistent/top";
    pos = 0;
    wxsmGetTopProcessReport(buf, sizeof buf, &pos);
    EXPECT_EQ(std::string(buf, pos),
              "<TABLE BORDER=1 ALIGN=CENTER>\n<CAPTION><H3>Top Process Statistics</H3></CAPTION>\n</TABLE>\n");
    // Later tests must not inherit the path of a program that does not exist.
    wxsmTopCommandPath = nullptr;
    // The script goes first, because a directory can only be removed when it is empty.
    unlink(script.c_str());
    rmdir(dir);
}

}  // namespace
