// Site statistics: the site-aggregated and site-specific timed counters
// (groups 9 and 10) and gauges (groups 11 and 12), their updates, their
// reads (values, last-second and current rates, averages) and their
// initialisers.
//
// Rows are found by id through tables of member pointers generated from
// the catalogue, so an id is the k-th numeric statistic of the row.  A
// site row index is bounded by the rows the group was built with: a site
// that a configuration re-read added counts in the aggregate only.
#include <cstring>

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {
// Each block includes the catalogue with WXSM_TBL_ONLY set to one group number and turns every
// WXSM_WXSM entry of that group into a member pointer. The array order is therefore the catalogue
// order, and moving an entry there changes the meaning of the ids that callers pass in.
#define WXSM_TBL_ONLY 9
#define WXSM_WXSM(g, name, flags, clbk, ver, title) &g::name,
GStatsT timedAggSiteStatsX::*const x_AggTimed[] = {
#include "counters/wxsm_catalogue.tbl"
};
#define WXSM_TBL_ONLY 10
#define WXSM_WXSM(g, name, flags, clbk, ver, title) &g::name,
GStatsT timedPerSiteStatsX::*const x_SiteTimed[] = {
#include "counters/wxsm_catalogue.tbl"
};
#define WXSM_TBL_ONLY 11
#define WXSM_WXSM(g, name, flags, clbk, ver, title) &g::name,
GStatsT nontimedAggSiteStatsX::*const x_AggGauge[] = {
#include "counters/wxsm_catalogue.tbl"
};
#define WXSM_TBL_ONLY 12
#define WXSM_WXSM(g, name, flags, clbk, ver, title) &g::name,
GStatsT nontimedPerSiteStatsX::*const x_SiteGauge[] = {
#include "counters/wxsm_catalogue.tbl"
};
// The counts below are also the bounds that x_Timed, x_Gauge and the updates test an id against.
// An entry added to the catalogue alone thus stops the build here. Only the number of entries is
// checked, not their order.
static_assert(sizeof x_AggTimed / sizeof x_AggTimed[0] == wxstTimedStatCount &&
                  sizeof x_SiteTimed / sizeof x_SiteTimed[0] == wxstTimedStatCount,
              "32 timed site statistics");
static_assert(sizeof x_AggGauge / sizeof x_AggGauge[0] == wxstNonTimedStatCount &&
                  sizeof x_SiteGauge / sizeof x_SiteGauge[0] == wxstNonTimedStatCount,
              "15 non-timed site statistics");

wxsmRootBlkT *x_Root(void) { return wxsmRootBlk_p.load(std::memory_order_acquire); }

// Row r of a row-array group, null past the rows it was built with.
template <class Row> Row *x_RowAt(Row *row0, int64_t r)
{
    // The sign is tested before the cast, because a negative r would turn into a huge unsigned
    // number. The row count comes from the header of row 0, not from the current configuration.
    if (!row0 || r < 0 || static_cast<uint64_t>(r) >= row0->hdr.Nelem) return nullptr;
    // The step is the header's element size in bytes, which need not be sizeof(Row), so the
    // arithmetic runs on char pointers. With Selem 4096, row 2 lies 8192 bytes after row 0.
    return reinterpret_cast<Row *>(reinterpret_cast<char *>(row0) + static_cast<size_t>(r) * row0->hdr.Selem);
}

timedAggSiteStatsX *x_Agg9(void) { return wxsmRow_timedAggSiteStatsX(x_Root()); }
nontimedAggSiteStatsX *x_Agg11(void) { return wxsmRow_nontimedAggSiteStatsX(x_Root()); }
timedPerSiteStatsX *x_Site10(int64_t r) { return x_RowAt(wxsmRow_timedPerSiteStatsX(x_Root()), r); }
nontimedPerSiteStatsX *x_Site12(int64_t r) { return x_RowAt(wxsmRow_nontimedPerSiteStatsX(x_Root()), r); }

// A negative row selects the aggregate, and 0 or more a site row. The result is null for an
// unknown id, a missing group or a row past the end, so callers test it before use.
GStatsT *x_Timed(uint32_t id, int32_t row)
{
    if (id >= wxstTimedStatCount) return nullptr;
    if (row < 0) {
        timedAggSiteStatsX *a = x_Agg9();
        return a ? &(a->*x_AggTimed[id]) : nullptr;
    }
    timedPerSiteStatsX *s = x_Site10(row);
    return s ? &(s->*x_SiteTimed[id]) : nullptr;
}

GStatsT *x_Gauge(uint32_t id, int32_t row)
{
    if (id >= wxstNonTimedStatCount) return nullptr;
    if (row < 0) {
        nontimedAggSiteStatsX *a = x_Agg11();
        return a ? &(a->*x_AggGauge[id]) : nullptr;
    }
    nontimedPerSiteStatsX *s = x_Site12(row);
    return s ? &(s->*x_SiteGauge[id]) : nullptr;
}

// Rounds to the nearest whole number by adding a half before truncating: 25 over 10 seconds is
// 2.5, plus 0.5 is 3, while 24 gives 2.9 and so 2. A length of zero or less yields 0 instead of a
// division.
uint64_t x_Rate(double v, double d)
{
    if (wxutDoubleCompare(d, 0.0) <= 0) return 0;
    const double q = v / d + 0.5;
    // A quotient of 2^63 or more keeps its top bit.
    return q >= 9223372036854775808.0 ? static_cast<uint64_t>(q - 9223372036854775808.0) + (uint64_t{1} << 63)
                                      : static_cast<uint64_t>(q);
}

void x_RequestPass(void)
{
    // While the flag is up, an update costs one relaxed load here and skips the call.
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}
}  // namespace

// ---------------------------------------------------------------------------
// The counter step shared by the site and origin statistics.

void wxsmStatsApplyAmount(GStatsT *stat, uint32_t row, int64_t amount)
{
    if (!stat) return;
    // The amount's sign picks the call, and both take an unsigned size. Subtracting from 0 after
    // the cast is defined even for the lowest int64_t, which plain negation would overflow: -5
    // becomes 5, and the minimum becomes 2^63.
    if (amount >= 0) wxsmStatsUpdIncr(stat, row, static_cast<uint64_t>(amount));
    else wxsmStatsUpdDecr(stat, row, 0 - static_cast<uint64_t>(amount));
}

uint64_t wxsmStatsLastSecRate(const GStatsT *stat)
{
    if (!stat) return 0;
    // wxsmStatsTimerSecond stores a second's length in the current slot and then moves the index
    // on, so the slot before the current one holds the last finished second. Adding wxsmSecSlots
    // first keeps the unsigned subtraction from wrapping: index 0 leads to slot wxsmSecSlots - 1.
    const uint32_t slot = (wxCurSecIndex.load(std::memory_order_relaxed) + wxsmSecSlots - 1) % wxsmSecSlots;
    // A statistic without an AStatsT has no per-second slots, so its since-reset value stands in
    // for the count. The other timed reads of slots and maxima fall back in the same way.
    const uint64_t v = stat->pAstat ? wxsmStatGet(stat->pAstat->Incr[slot]) : wxsmStatGet(stat->curSinceReset);
    return x_Rate(static_cast<double>(v), timeDiffsInSec[slot].load(std::memory_order_relaxed));
}

uint64_t wxsmStatsTenSecondTotal(const GStatsT *stat, double *seconds)
{
    const uint32_t cur = wxCurSecIndex.load(std::memory_order_relaxed) % wxsmSecSlots;
    uint64_t s = 0;
    double t = 0.0;
    // Starting at 1 leaves out the current slot, whose second is still being counted and whose
    // stored length is from the previous round. The walk goes from the oldest slot to the newest.
    // A null stat still yields the total length through seconds.
    for (uint32_t k = 1; k < wxsmSecSlots; ++k) {
        const uint32_t slot = (cur + k) % wxsmSecSlots;
        if (stat) s += stat->pAstat ? wxsmStatGet(stat->pAstat->Incr[slot]) : wxsmStatGet(stat->curSinceReset);
        t += timeDiffsInSec[slot].load(std::memory_order_relaxed);
    }
    if (seconds) *seconds = t;
    return s;
}

// Divides by the measured length of the slots, not by their number, so late ticks do not distort
// the rate. Until a first second has ended the lengths are all 0.0, as Statistics_Init sets them,
// and the rate is 0.
uint64_t wxsmStatsCurrentRate(const GStatsT *stat)
{
    double t = 0.0;
    const uint64_t s = wxsmStatsTenSecondTotal(stat, &t);
    return x_Rate(static_cast<double>(s), t);
}

// ---------------------------------------------------------------------------
// Updates

void Statistics_timedAggSiteStatsUpdate(uint32_t id, int64_t amount, uint64_t elapsed, uint32_t notClient)
{
    timedAggSiteStatsX *a = x_Agg9();
    // An amount of 0 ends the update here, so an elapsed time passed with it is not recorded
    // either.
    if (amount == 0 || !a) return;
    if (id < wxstTimedStatCount) wxsmStatsApplyAmount(&(a->*x_AggTimed[id]), 0, amount);
    // Ids 2 to 17 also feed the request totals. Id 5 with amount 1, elapsed 120 and notClient 0
    // adds 1 to its own counter, to HttpRequest and to HttpClientRequest, and 120 to
    // HttpResponseTime. With notClient set, only the first two change.
    if (id >= 2 && id <= 17) {
        wxsmStatsApplyAmount(&a->HttpRequest, 0, amount);
        if (!notClient) {
            wxsmStatsApplyAmount(&a->HttpClientRequest, 0, amount);
            if (elapsed) wxsmStatsUpdIncr(&a->HttpResponseTime, 0, elapsed);
        }
    }
    x_RequestPass();
}

void Statistics_timedPerSiteStatsUpdate(uint32_t id, uint32_t row, int64_t amount, int64_t elapsed, uint32_t notClient)
{
    // The unsigned row is widened to int64_t, so a value such as 0xFFFFFFFF stays a large index
    // and finds no row; it can't select the aggregate.
    timedPerSiteStatsX *s = amount ? x_Site10(row) : nullptr;
    if (!s) return;
    if (id < wxstTimedStatCount) wxsmStatsApplyAmount(&(s->*x_SiteTimed[id]), row, amount);
    if (id >= 2 && id <= 20) {
        if (id <= 17) wxsmStatsApplyAmount(&s->HttpRequest, row, amount);
        if (!notClient) {
            wxsmStatsApplyAmount(&s->HttpClientRequest, row, amount);
            // Here elapsed is signed and may lower the response time, whereas the aggregate update
            // takes it unsigned and only adds.
            wxsmStatsApplyAmount(&s->HttpResponseTime, row, elapsed);
        }
    }
    x_RequestPass();
}

void Statistics_AdjustCacheHit(int64_t amount)
{
    wxcadocStatsX *d = wxsmRow_wxcadocStatsX(x_Root());
    if (!d) return;
    // Only the sign of the amount matters, as this counts documents: -4096 takes off one, and 4096
    // adds one.
    wxsmStatsApplyAmount(&d->CacheHitCnt, 0, amount < 0 ? -1 : 1);
}

void Statistics_AdjustNCM(int64_t amount)
{
    wxcadocStatsX *d = wxsmRow_wxcadocStatsX(x_Root());
    if (!d) return;
    wxsmStatsApplyAmount(&d->NCNMissCnt, 0, amount < 0 ? -1 : 1);
}

void Statistics_nontimedAggSiteStatsUpdate(uint32_t id, int64_t amount)
{
    if (amount == 0) return;
    if (nontimedAggSiteStatsX *a = x_Agg11()) {
        // Ids 7 and 14 are mirrored in the wxcadocStatsX row, one step for each update, while the
        // gauge itself moves by the full amount.
        if (id == 7) Statistics_AdjustCacheHit(amount);
        if (id == 14) Statistics_AdjustNCM(amount);
        if (id < wxstNonTimedStatCount) wxsmStatsApplyAmount(&(a->*x_AggGauge[id]), 0, amount);
        x_RequestPass();
    }
    // This stands outside the test for the aggregate row, so the WxcaPSStatsX value follows id 13
    // even when group 11 has no row. Unlike the two mirrors above, it moves by the full amount.
    if (id == 13) {
        if (WxcaPSStatsX *ps = wxsmRow_WxcaPSStatsX(x_Root())) {
            wxsmStatsApplyAmount(&ps->wxcaPSKbInCache, 0, amount);
            x_RequestPass();
        }
    }
}

void Statistics_nontimedPerSiteStatsUpdate(uint32_t id, uint32_t row, int64_t amount)
{
    nontimedPerSiteStatsX *s = amount ? x_Site12(row) : nullptr;
    if (!s) return;
    if (id < wxstNonTimedStatCount) wxsmStatsApplyAmount(&(s->*x_SiteGauge[id]), row, amount);
    x_RequestPass();
}

// ---------------------------------------------------------------------------
// Reads

int64_t Statistics_nontimedAggSiteStatsGet(uint32_t id)
{
    const GStatsT *g = x_Gauge(id, -1);
    // The stored value is unsigned and is read back as signed, so 2^64 - 1 comes out as -1.
    return g ? static_cast<int64_t>(wxsmStatGet(g->curSinceReset)) : 0;
}

int64_t Statistics_nontimedPerSiteStatsGet(uint32_t id, int32_t row)
{
    // Negative rows are refused before the lookup, since x_Gauge would answer them with the
    // aggregate. The other per-site reads need the same test.
    const GStatsT *g = row >= 0 ? x_Gauge(id, row) : nullptr;
    return g ? static_cast<int64_t>(wxsmStatGet(g->curSinceReset)) : 0;
}

int64_t Statistics_nontimedStatsGet(uint32_t id, int32_t row)
{
    if (!x_Root()) return 0;
    // Id 2 is the live connection count of the HTTP state, the same for every row, and not a gauge
    // of the catalogue. The two global reads answer -1 for it instead.
    if (id == 2) return g_HTTPState.nConnectCount.load(std::memory_order_relaxed);
    return row < 0 ? Statistics_nontimedAggSiteStatsGet(id) : Statistics_nontimedPerSiteStatsGet(id, row);
}

int64_t Statistics_nontimedPerHostStatsGetGlobal(uint32_t id, int32_t row)
{
    if (id == 2) return -1;
    return Statistics_nontimedStatsGet(id, row);
}

int64_t Statistics_nontimedAggSiteStatsGetMax(uint32_t id)
{
    const GStatsT *g = x_Gauge(id, -1);
    // Without an AStatsT there is no recorded maximum and the answer is 0, unlike the timed
    // maxima, which fall back to the since-reset value.
    return g && g->pAstat ? static_cast<int64_t>(wxsmStatGet(g->pAstat->mavValue)) : 0;
}

int64_t Statistics_nontimedPerSiteStatsGetMax(uint32_t id, int32_t row)
{
    const GStatsT *g = row >= 0 ? x_Gauge(id, row) : nullptr;
    return g && g->pAstat ? static_cast<int64_t>(wxsmStatGet(g->pAstat->mavValue)) : 0;
}

int64_t Statistics_nontimedPerSiteStatsGetGlobalMax(uint32_t id, int32_t row)
{
    if (id == 2) return -1;
    return row < 0 ? Statistics_nontimedAggSiteStatsGetMax(id) : Statistics_nontimedPerSiteStatsGetMax(id, row);
}

uint64_t Statistics_timedAggSiteStatsGetLastSec(uint32_t id, uint32_t slot)
{
    const GStatsT *g = x_Timed(id, -1);
    if (!g) return 0;
    // This is the slot's raw count; Statistics_timedStatsGetLastSec divides by the second's
    // measured length. The modulo keeps any slot number inside the array.
    return g->pAstat ? wxsmStatGet(g->pAstat->Incr[slot % wxsmSecSlots]) : wxsmStatGet(g->curSinceReset);
}

uint64_t Statistics_timedPerSiteStatsGetLastSec(uint32_t id, int32_t row, uint32_t slot)
{
    const GStatsT *g = row >= 0 ? x_Timed(id, row) : nullptr;
    if (!g) return 0;
    return g->pAstat ? wxsmStatGet(g->pAstat->Incr[slot % wxsmSecSlots]) : wxsmStatGet(g->curSinceReset);
}

uint64_t Statistics_timedStatsGetLastSec(uint32_t id, int32_t row) { return wxsmStatsLastSecRate(x_Timed(id, row)); }

uint64_t Statistics_timedAggSiteStatsGetMaxPerSec(uint32_t id)
{
    const GStatsT *g = x_Timed(id, -1);
    if (!g) return 0;
    return g->pAstat ? wxsmStatGet(g->pAstat->maxRps) : wxsmStatGet(g->curSinceReset);
}

uint64_t Statistics_timedPerSiteStatsGetMaxPerSec(uint32_t id, int32_t row)
{
    const GStatsT *g = row >= 0 ? x_Timed(id, row) : nullptr;
    if (!g) return 0;
    return g->pAstat ? wxsmStatGet(g->pAstat->maxRps) : wxsmStatGet(g->curSinceReset);
}

uint64_t Statistics_timedStatsGetMaxPerSec(uint32_t id, int32_t row)
{
    return row < 0 ? Statistics_timedAggSiteStatsGetMaxPerSec(id) : Statistics_timedPerSiteStatsGetMaxPerSec(id, row);
}

uint64_t Statistics_timedAggSiteStatsGetSinceStart(uint32_t id)
{
    const GStatsT *g = x_Timed(id, -1);
    return g ? static_cast<uint64_t>(wxsmGetCtxGrpStatStartValue(g)) : 0;
}

uint64_t Statistics_timedPerSiteStatsGetSinceStart(uint32_t id, int32_t row)
{
    const GStatsT *g = row >= 0 ? x_Timed(id, row) : nullptr;
    return g ? static_cast<uint64_t>(wxsmGetCtxGrpStatStartValue(g)) : 0;
}

uint64_t Statistics_timedStatsGetSinceStart(uint32_t id, int32_t row)
{
    return row < 0 ? Statistics_timedAggSiteStatsGetSinceStart(id) : Statistics_timedPerSiteStatsGetSinceStart(id, row);
}

uint64_t Statistics_timedAggSiteStatsGetSinceReset(uint32_t id)
{
    const GStatsT *g = x_Timed(id, -1);
    return g ? wxsmStatGet(g->curSinceReset) : 0;
}

uint64_t Statistics_timedPerSiteStatsGetSinceReset(uint32_t id, int32_t row)
{
    const GStatsT *g = row >= 0 ? x_Timed(id, row) : nullptr;
    return g ? wxsmStatGet(g->curSinceReset) : 0;
}

uint64_t Statistics_timedStatsGetSinceReset(uint32_t id, int32_t row)
{
    return row < 0 ? Statistics_timedAggSiteStatsGetSinceReset(id) : Statistics_timedPerSiteStatsGetSinceReset(id, row);
}

namespace {
uint64_t x_Average(uint64_t v, int64_t since)
{
    const int64_t t = wxdtGetTime() - since;
    // No time has passed yet, or the wall clock was set back behind the start, so the total is
    // returned undivided. Otherwise 100 counted over 40 units of wxdtGetTime give 2.5, rounded to
    // 3.
    if (t <= 0) return v;
    return x_Rate(static_cast<double>(v), static_cast<double>(t));
}
}  // namespace

uint64_t Statistics_timedStatsGetAvgSinceStart(uint32_t id, int32_t row)
{
    return x_Average(Statistics_timedStatsGetSinceStart(id, row), statistics_startTimestamp.load());
}

uint64_t Statistics_timedStatsGetAvgSinceReset(uint32_t id, int32_t row)
{
    return x_Average(Statistics_timedStatsGetSinceReset(id, row), statistics_resetTimestamp.load());
}

uint64_t Statistics_timedStatsGetNow(uint32_t id, int32_t row) { return wxsmStatsCurrentRate(x_Timed(id, row)); }

// ---------------------------------------------------------------------------
// Initialisers

void timedAggSiteStatsXInit(uint32_t)
{
    // The build binds every statistic of the catalogue's own rows.
    if (x_Agg9()) x_RequestPass();
}

void nontimedAggSiteStatsXInit(uint32_t)
{
    if (x_Agg11()) x_RequestPass();
}

namespace {
// Row i's name: "Undefined Sites" for row 0, else the site's name text.
void x_SiteRowName(GTextT *name, uint32_t i)
{
    if (i == 0) {
        wxsmChgCtxGrpWXSN(name, WXTX_UNDEFINED_SITES, static_cast<uint32_t>(strlen(WXTX_UNDEFINED_SITES)));
        return;
    }
    // Row i belongs to site i - 1 because row 0 is the catch-all, so row 3 reads sites[2]. Rows
    // beyond the configured sites, or without a site key, get an empty name.
    const XMLCfg_SiteT *s = globalCfg.sites && i <= globalCfg.siteCount ? globalCfg.sites[i - 1] : nullptr;
    const XMLCfg_SiteCfgT *c = s ? s->cfg : nullptr;
    if (c && c->siteKey.ptr) wxsmChgCtxGrpWXSN(name, c->siteKey.ptr, c->siteKey.len);
    else wxsmChgCtxGrpWXSN(name, "", 0);
}
}  // namespace

void timedPerSiteStatsXInit(uint32_t)
{
    // A site count without a site array leaves the names alone. With no sites at all the loop
    // still runs and names row 0.
    if (!globalCfg.sites && globalCfg.siteCount) return;
    // The loop has no bound of its own: x_Site10 returns null past the last built row, or at once
    // if the group is missing.
    for (uint32_t i = 0;; ++i) {
        timedPerSiteStatsX *r = x_Site10(i);
        if (!r) break;
        x_SiteRowName(&r->name, i);
    }
    x_RequestPass();
}

// Names the gauge rows by the same rule as the timed rows, so that one row index means the same
// site in groups 10 and 12.
void nontimedPerSiteStatsXInit(uint32_t)
{
    if (!globalCfg.sites && globalCfg.siteCount) return;
    for (uint32_t i = 0;; ++i) {
        nontimedPerSiteStatsX *r = x_Site12(i);
        if (!r) break;
        x_SiteRowName(&r->name, i);
    }
    x_RequestPass();
}
