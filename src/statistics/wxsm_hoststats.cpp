// Origin-server statistics: the host-aggregated and host-specific timed
// counters (groups 5 and 6) and gauges (groups 7 and 8), their updates,
// the reset of one server, the reads of the pages and the XML answers, the
// display callbacks of the host columns and the initialisers.
//
// Row i belongs to origin server i.  Only a server in service (state 0)
// or failed over and pinged (state 1) is counted and shown; an index past
// the rows the groups were built with (a server a re-read added) counts in
// the aggregate only.
#include <arpa/inet.h>
#include <cstring>

#include "config/xmlcfg.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// Indexed by the id callers pass: 0 Request, 1 Latency, 2 RequestFailure. The average and latency
// reads below rely on 0 and 1 by number, so the order must stay the same here and in x_HostTimed.
GStatsT timedAggHostStatsX::*const x_AggTimed[] = {&timedAggHostStatsX::Request, &timedAggHostStatsX::Latency,
                                                   &timedAggHostStatsX::RequestFailure};
GStatsT timedPerHostStatsX::*const x_HostTimed[] = {&timedPerHostStatsX::Request, &timedPerHostStatsX::Latency,
                                                    &timedPerHostStatsX::RequestFailure};
// Gauge ids: 0 is Load and 1 is Sessions, in both gauge tables. The maximum-load column asks for
// id 0 by number.
GStatsT nontimedAggHostStatsX::*const x_AggGauge[] = {&nontimedAggHostStatsX::Load, &nontimedAggHostStatsX::Sessions};
GStatsT nontimedPerHostStatsX::*const x_HostGauge[] = {&nontimedPerHostStatsX::Load,
                                                       &nontimedPerHostStatsX::Sessions};

// The acquire load makes what was written before a release store of this pointer visible to the
// reader.
wxsmRootBlkT *x_Root(void) { return wxsmRootBlk_p.load(std::memory_order_acquire); }

// Steps from the first row by the stride its header gives, Selem bytes, and not by sizeof(Row).
// With Nelem 4 and Selem 512, row 3 starts 1536 bytes in and row 4 yields null.
template <class Row> Row *x_RowAt(Row *row0, int64_t r)
{
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (!row0 || r < 0 || static_cast<uint64_t>(r) >= row0->hdr.Nelem) return nullptr;
    return reinterpret_cast<Row *>(reinterpret_cast<char *>(row0) + static_cast<size_t>(r) * row0->hdr.Selem);
}

// The server record of a row that is counted: in service or failed over.
const wxosOriginT *x_Server(int64_t row)
{
    // The server table may be absent; its bound LBFO_numOS is separate from the number of
    // statistics rows, which x_RowAt checks.
    if (!LBFO_originServers || row < 0 || row >= LBFO_numOS) return nullptr;
    const wxosOriginT *os = &LBFO_originServers[row];
    // Any other state yields null, which makes the per-host updates do nothing, the reads return 0
    // and the server columns write nothing.
    return os->healthState == wxosHealthUp || os->healthState == wxosHealthFailed ? os : nullptr;
}

// Passes two bounds: the server must exist and be counted, and the group must have a row for it. A
// server added after the rows were built passes the first and fails the second.
timedPerHostStatsX *x_Host6(int64_t row)
{
    return x_Server(row) ? x_RowAt(wxsmRow_timedPerHostStatsX(x_Root()), row) : nullptr;
}
nontimedPerHostStatsX *x_Host8(int64_t row)
{
    return x_Server(row) ? x_RowAt(wxsmRow_nontimedPerHostStatsX(x_Root()), row) : nullptr;
}

// The common lookup of the timed reads. It gives null for an id above 2, a server that is not
// counted or a missing row, and the reads turn that into 0.
const GStatsT *x_Timed(uint32_t id, int32_t row)
{
    timedPerHostStatsX *h = id < 3 ? x_Host6(row) : nullptr;
    return h ? &(h->*x_HostTimed[id]) : nullptr;
}

// While the flag is set a display pass is already due, so a busy update path pays only for a
// relaxed load. wxsmExecuteFormat stores 0 again once its pass is through.
void x_RequestPass(void)
{
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

// Returns the number of characters written, without the terminator. "Ready" into 8 bytes gives 5
// and a terminator; into 5 bytes it also gives 5, but no room is left for one, so callers must go
// by the returned length.
int x_Write(char *out, uint32_t size, const char *text)
{
    if (!out || size == 0) return 0;
    uint32_t n = static_cast<uint32_t>(strlen(text));
    if (n > size) n = size;
    memcpy(out, text, n);
    if (n < size) out[n] = '\0';
    return static_cast<int>(n);
}

// Indexed by the configured protocol version, 0 to 5; the range test in
// nontimedPerHostStatsXSSLVDsp must change together with this list.
const char *const x_SslNames[] = {"None", "Undetermined", "SSL V2", "SSL V3 with V2 Hello", "SSL V3", "TLS V1"};
}  // namespace

// ---------------------------------------------------------------------------
// Updates

void Statistics_timedAggHostStatsUpdate(uint32_t id, int64_t amount)
{
    timedAggHostStatsX *a = wxsmRow_timedAggHostStatsX(x_Root());
    // An amount of 0 changes nothing, so it does not ask for a display pass either.
    if (amount == 0 || !a) return;
    // The aggregate group is used as a single row, hence row 0.
    if (id < 3) wxsmStatsApplyAmount(&(a->*x_AggTimed[id]), 0, amount);
    x_RequestPass();
}

void Statistics_timedPerHostStatsUpdate(uint32_t id, int32_t row, int64_t amount)
{
    // An amount of 0 skips the lookup. Only the server's own row is changed here; the aggregate
    // has its own update function.
    timedPerHostStatsX *h = amount ? x_Host6(row) : nullptr;
    if (!h) return;
    if (id < 3) wxsmStatsApplyAmount(&(h->*x_HostTimed[id]), static_cast<uint32_t>(row), amount);
    x_RequestPass();
}

void Statistics_nontimedAggHostStatsUpdate(uint32_t id, int64_t amount)
{
    nontimedAggHostStatsX *a = wxsmRow_nontimedAggHostStatsX(x_Root());
    if (amount == 0 || !a) return;
    if (id < 2) wxsmStatsApplyAmount(&(a->*x_AggGauge[id]), 0, amount);
    x_RequestPass();
}

void Statistics_nontimedPerHostStatsUpdate(uint32_t id, int32_t row, int64_t amount)
{
    nontimedPerHostStatsX *h = amount ? x_Host8(row) : nullptr;
    if (!h) return;
    if (id < 2) wxsmStatsApplyAmount(&(h->*x_HostGauge[id]), static_cast<uint32_t>(row), amount);
    x_RequestPass();
}

void Statistics_nontimedPerHostStatsSet(uint32_t id, int32_t row, int64_t value)
{
    // Here 0 is a value like any other, so unlike in the updates it is stored. The id is tested
    // before the row is looked up.
    nontimedPerHostStatsX *h = id < 2 ? x_Host8(row) : nullptr;
    if (!h) return;
    // The gauge is stored unsigned: a negative value is stored as 0, where a plain cast of -1
    // would show as an enormous load.
    wxsmStatsUpdSet(&(h->*x_HostGauge[id]), static_cast<uint32_t>(row), value > 0 ? static_cast<uint64_t>(value) : 0);
    x_RequestPass();
}

// Clears the timed counters and the gauges of one server. The aggregates are left alone, and so is
// Capacity, which comes from the configuration and would stay empty until the next initialisation.
void Statistics_OsStatsReset(int32_t row)
{
    if (!x_Server(row) || !x_Root()) return;
    // The two groups are looked up separately, so one can be reset even when the other has no row
    // for this server.
    if (timedPerHostStatsX *h = x_Host6(row)) {
        wxsmStatsGroupReset(&h->hdr, &h->Request);
        wxsmStatsGroupReset(&h->hdr, &h->RequestFailure);
        wxsmStatsGroupReset(&h->hdr, &h->Latency);
        x_RequestPass();
    }
    if (nontimedPerHostStatsX *h = x_Host8(row)) {
        wxsmStatsGroupReset(&h->hdr, &h->Load);
        wxsmStatsGroupReset(&h->hdr, &h->Sessions);
        x_RequestPass();
    }
}

// ---------------------------------------------------------------------------
// Reads

int64_t Statistics_nontimedPerHostStatsGet(uint32_t id, int32_t row)
{
    nontimedPerHostStatsX *h = id < 2 ? x_Host8(row) : nullptr;
    // A result of 0 stands both for a gauge at 0 and for a server without a counted row.
    return h ? static_cast<int64_t>(wxsmStatGet((h->*x_HostGauge[id]).curSinceReset)) : 0;
}

int64_t Statistics_nontimedPerHostStatsGetMax(uint32_t id, int32_t row)
{
    nontimedPerHostStatsX *h = id < 2 ? x_Host8(row) : nullptr;
    const GStatsT *g = h ? &(h->*x_HostGauge[id]) : nullptr;
    // The maximum is kept in the attached record behind pAstat; a gauge without one reads as 0.
    return g && g->pAstat ? static_cast<int64_t>(wxsmStatGet(g->pAstat->mavValue)) : 0;
}

uint64_t Statistics_timedPerHostStatsGetLastSec(uint32_t id, int32_t row)
{
    const GStatsT *g = x_Timed(id, row);
    // The rates are worked out from the attached record, so a counter without pAstat has no rate
    // and reads as 0.
    return g && g->pAstat ? wxsmStatsLastSecRate(g) : 0;
}

uint64_t Statistics_timedPerHostStatsGetNow(uint32_t id, int32_t row)
{
    const GStatsT *g = x_Timed(id, row);
    return g && g->pAstat ? wxsmStatsCurrentRate(g) : 0;
}

uint64_t Statistics_timedPerHostStatsGetTotalNow(uint32_t id, int32_t row)
{
    const GStatsT *g = x_Timed(id, row);
    return g && g->pAstat ? wxsmStatsTenSecondTotal(g, nullptr) : 0;
}

uint64_t Statistics_timedPerHostStatsGetSinceStart(uint32_t id, int32_t row)
{
    const GStatsT *g = x_Timed(id, row);
    // This total is in the statistic itself and needs no pAstat.
    return g ? wxsmStatGet(g->curSinceStart) : 0;
}

double Statistics_timedPerHostStatsGetLatencyNow(int32_t row)
{
    // Divides the ten-second latency total by the ten-second request total: 3000 over 12 requests
    // gives 250.0. Without requests the result is 0.0 and no division takes place.
    const uint64_t n = Statistics_timedPerHostStatsGetTotalNow(0, row);
    if (n == 0) return 0.0;
    return static_cast<double>(Statistics_timedPerHostStatsGetTotalNow(1, row)) / static_cast<double>(n);
}

uint64_t Statistics_timedPerHostStatsGetMax(uint32_t id, int32_t row)
{
    const GStatsT *g = x_Timed(id, row);
    if (!g) return 0;
    // With an attached record this is the highest rate seen, without one the total since the last
    // reset.
    return g->pAstat ? wxsmStatGet(g->pAstat->maxRps) : wxsmStatGet(g->curSinceReset);
}

// Latency is averaged over requests, the other counters over the time since the server's
// startTime.
uint64_t Statistics_timedPerHostStatsGetAvg(uint32_t id, int32_t row)
{
    const wxosOriginT *os = x_Server(row);
    timedPerHostStatsX *h = id < 3 ? x_Host6(row) : nullptr;
    if (!h || !os) return 0;
    const uint64_t v = wxsmStatGet((h->*x_HostTimed[id]).curSinceReset);
    const int64_t span = wxdtGetTime() - os->startTime;
    // A clock set back behind startTime gives a negative span, which counts as 0 and so ends in
    // the undivided value below.
    const uint64_t t = id == 1 ? wxsmStatGet(h->Request.curSinceReset) : (span > 0 ? static_cast<uint64_t>(span) : 0);
    // Covers the divisor 0 as well as 1, for which the value is its own average.
    if (t <= 1) return v;
    // Adding 0.5 before the cast rounds to the nearest whole number: 7 over 2 is 3.5 and gives 4,
    // 1000 over 3 gives 333.
    return static_cast<uint64_t>(static_cast<double>(v) / static_cast<double>(t) + 0.5);
}

// ---------------------------------------------------------------------------
// Display callbacks

int nontimedPerHostStatsXHostDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    if (!os) return 0;
    return x_Write(out, size, os->host ? os->host : "");
}

int nontimedPerHostStatsXPortDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    if (!os) return 0;
    // The port is kept in network byte order; without ntohs port 80 would show as 20480 on a
    // little-endian machine.
    return wxsmSnprintf(out, size, "%u", static_cast<unsigned>(ntohs(os->port)));
}

int nontimedPerHostStatsXSSLVDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    if (!os) return 0;
    // A server without a host name gets an empty cell instead of a protocol name.
    if (!os->host) return x_Write(out, size, "");
    const int32_t v = os->XMLCfg_SSLProtocolVersion;
    return x_Write(out, size, v >= 0 && v <= 5 ? x_SslNames[v] : "Unknown");
}

int nontimedPerHostStatsXStateDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    if (!os) return 0;
    // x_Server lets only two states through, so whatever is not up here has failed over.
    return x_Write(out, size, os->healthState == wxosHealthUp ? "Ready" : "DeadReady");
}

int nontimedPerHostStatsXUpTimeDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    const wxsmRootBlkT *root = x_Root();
    if (!os || !root) return 0;
    // A failed-over server is not up, so its cell stays empty.
    if (os->healthState != wxosHealthUp) return x_Write(out, size, "");
    // The cast only satisfies atomic_ref, which wants a non-const object; the clock is loaded and
    // never stored here.
    const int64_t up = std::atomic_ref<int64_t>(const_cast<int64_t &>(root->tNow)).load(std::memory_order_relaxed) - os->upSince;
    return wxsmGetUptime(out, size, up > 0 ? up : 0);
}

// Works in hundredths of a percent and cuts off the rest: 2 of 3 seconds gives 6666, shown as
// 66.66. A life of 0 gives 0.00 without dividing. The 128-bit product keeps the multiplication by
// 10000 from overflowing.
int wxsmUpTimePct(char *out, uint32_t size, int64_t up, int64_t life)
{
    const uint64_t u = up > 0 ? static_cast<uint64_t>(up) : 0;
    const uint64_t e = life > 0 ? static_cast<uint64_t>(life) : 0;
    // Hundredths of a percent; an up time longer than the life is 100.
    uint64_t p = e == 0 ? 0 : (u >= e ? 10000 : static_cast<uint64_t>((static_cast<unsigned __int128>(u) * 10000) / e));
    return wxsmSnprintf(out, size, "%3d.%02d", static_cast<int>(p / 100), static_cast<int>(p % 100));
}

int nontimedPerHostStatsXUpTimePctDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    const wxosOriginT *os = x_Server(row);
    const wxsmRootBlkT *root = x_Root();
    if (!os || !root) return 0;
    if (os->healthState != wxosHealthUp) return x_Write(out, size, "");
    // Read once, so that the up time and the life are measured against the same moment.
    const int64_t now = std::atomic_ref<int64_t>(const_cast<int64_t &>(root->tNow)).load(std::memory_order_relaxed);
    return wxsmUpTimePct(out, size, now - os->upSince, now - root->tStart);
}

int nontimedPerHostStatsXMaxLoadDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    if (!x_Server(row)) return 0;
    return wxsmSnprintf(out, size, "%lld", static_cast<long long>(Statistics_nontimedPerHostStatsGetMax(0, row)));
}

int timedPerHostStatsXAvgLatencyDsp(uint32_t, char *out, uint32_t size, uint32_t row, const char *, uint32_t)
{
    // Looks the row up without asking for the server's state, so the latency also shows for a
    // server that is out of service.
    timedPerHostStatsX *h = x_RowAt(wxsmRow_timedPerHostStatsX(x_Root()), row);
    if (!h) return 0;
    const uint64_t n = wxsmStatGet(h->Request.curSinceReset);
    // Whole microseconds per request: a total of 37035 over 3 requests is 12345 and shows as
    // 12.345. The padding below turns 5 into 0.005.
    const uint64_t usec = n ? wxsmStatGet(h->Latency.curSinceReset) / n : 0;
    // Milliseconds, as the column's title says, to the microsecond.
    return wxsmSnprintf(out, size, "%llu.%03llu", static_cast<unsigned long long>(usec / 1000),
                        static_cast<unsigned long long>(usec % 1000));
}

// ---------------------------------------------------------------------------
// Initialisers

void timedAggHostStatsXInit(uint32_t)
{
    if (wxsmRow_timedAggHostStatsX(x_Root())) x_RequestPass();
}

void nontimedAggHostStatsXInit(uint32_t)
{
    if (wxsmRow_nontimedAggHostStatsX(x_Root())) x_RequestPass();
}

namespace {
// A missing entry, a missing name and an empty name all become "Unknown Host". The index is not
// checked here; the callers' loops keep it below numOriginServers.
void x_HostRowName(GTextT *name, int32_t i)
{
    const XMLCfg_OriginServerT *os = globalCfg.originServers ? globalCfg.originServers[i] : nullptr;
    const char *text = os && os->name && *os->name ? os->name : "Unknown Host";
    wxsmChgCtxGrpWXSN(name, text, static_cast<uint32_t>(strlen(text)));
}
}  // namespace

void timedPerHostStatsXInit(uint32_t)
{
    if (!globalCfg.originServers) return;
    for (int32_t i = globalCfg.numOriginServers - 1; i >= 0; --i) {
        // Takes the row without the state test of x_Host6, so each configured server that has a
        // row is named, whether or not it is in service.
        timedPerHostStatsX *h = x_RowAt(wxsmRow_timedPerHostStatsX(x_Root()), i);
        if (!h) continue;
        x_HostRowName(&h->name, i);
        x_RequestPass();
    }
}

void nontimedPerHostStatsXInit(uint32_t)
{
    if (!globalCfg.originServers) return;
    for (int32_t i = globalCfg.numOriginServers - 1; i >= 0; --i) {
        nontimedPerHostStatsX *h = x_RowAt(wxsmRow_nontimedPerHostStatsX(x_Root()), i);
        if (!h) continue;
        x_HostRowName(&h->name, i);
        const XMLCfg_OriginServerT *os = globalCfg.originServers[i];
        // Capacity is the configured load limit, 0 for an empty entry.
        wxsmStatsGroupSet(&h->Capacity, static_cast<uint32_t>(i), os ? os->loadLimit : 0);
        x_RequestPass();
    }
}

// ---------------------------------------------------------------------------
// Up-time text: "N seconds", "M minute(s) S second(s)", "H hour(s) M:SS
// minutes", "D day(s) H:MM:SS hours".

int wxsmGetUptime(char *out, uint32_t size, int64_t seconds)
{
    // A negative duration counts as 0. Examples of the branches below: 61 gives "1 minute 1
    // second", 3725 gives "1 hour 2:05 minutes" and 90061 gives "1 day 1:01:01 hours". The leading
    // unit is unpadded while the parts after a colon have two digits.
    const long long s = seconds > 0 ? seconds : 0;
    if (s < 60) return wxsmSnprintf(out, size, "%lld seconds", s);
    if (s < 3600) {
        const long long m = s / 60, r = s % 60;
        return wxsmSnprintf(out, size, "%lld minute%s %lld second%s", m, m == 1 ? "" : "s", r, r == 1 ? "" : "s");
    }
    if (s < 86400) {
        const long long h = s / 3600;
        return wxsmSnprintf(out, size, "%lld hour%s %lld:%02lld minutes", h, h == 1 ? "" : "s", (s % 3600) / 60, s % 60);
    }
    const long long d = s / 86400, r = s % 86400;
    return wxsmSnprintf(out, size, "%lld day%s %lld:%02lld:%02lld hours", d, d == 1 ? "" : "s", r / 3600, (r % 3600) / 60,
                        r % 60);
}
