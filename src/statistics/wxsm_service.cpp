// The statistics service's start and end, its timer clock, site-statistics
// recording, the repository's checkpoints and the in-memory trace log.
#include "wxsm.h"

#include <ctime>

#include <cstring>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// ---------------------------------------------------------------------------
// The clock's state.  Everything here is written by the StatsTimer thread
// only (Statistics_Init sets it up before the thread starts); the atomics
// are the values other threads read.

namespace {
constexpr int64_t x_DefaultTimerIntervalUsec = 100000;
constexpr int64_t x_MinTimerIntervalUsec = 10000;
constexpr int64_t x_MaxTimerIntervalUsec = 1000000;

// The fiber condition variable that group-page requests wait on.
CondVar x_StatsReqWaiters;
// The older tables are built once for the life of the process.
int x_NameTablesBuilt = 0;
}  // namespace

// The count, the ticks a second and the start and reset times, which every
// counting layer reads, stand with the statistics root (wxsm_root.cpp).
uint64_t statistics_timerInterval = x_DefaultTimerIntervalUsec;
std::atomic<int64_t> numTimerSignalHolds{0};
int64_t counterThisSecond = 0;
uint64_t lastTimeout = 0;
std::atomic<double> statistics_timeSinceStart{0.0};
std::atomic<double> timeDiffsInSec[wxsmSecSlots];

FiberSemaphore statsSemaphore;

int32_t numOsHosts_x = 0;
char **osHostNames_x = nullptr;
char **osHostPorts_x = nullptr;
int32_t *osIsProxy_x = nullptr;
int32_t numSites_x = 0;
char **siteNames_x = nullptr;
char **sitePorts_x = nullptr;
char **sitePath_x = nullptr;
int32_t totalTimedCount_x = 0;
int32_t totalNonTimedCount_x = 0;

const char WXTX_UNDEFINED_SITES[] = "Undefined Sites";
const char defaultSitePort[] = "80";
const char defaultSiteUrlPrefix[] = "";

namespace {
// The clock of the per-second correction: a monotonic one, so that
// setting the wall clock back or forward neither freezes the count nor
// gives a second a negative length.
uint64_t x_MonotonicNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

// ---------------------------------------------------------------------------
// The binary statistics file's timing (its mode stands with the root,
// wxsm_root.cpp); its file is wxsm_record.cpp's.

std::atomic<uint64_t> wxsmBinaryRecordInterval{0};
std::atomic<uint64_t> wxsmBinaryNextRecordTick{0};
std::atomic<uint64_t> wxsmBinaryRecordsDue{0};

// ---------------------------------------------------------------------------
// The older name tables

namespace {
char *x_CopyText(const char *text, uint32_t len)
{
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    if (len) memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

char *x_CopyText(const char *text) { return x_CopyText(text ? text : "", text ? static_cast<uint32_t>(strlen(text)) : 0); }

char *x_CopyText(const wxtx &t) { return t.ptr ? x_CopyText(t.ptr, t.len) : x_CopyText(""); }

template <class T> T *x_NewArray(int32_t n)
{
    return static_cast<T *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)),
                                        &initValZero_wxmmg, WXMM_COMMENT));
}

void x_BuildOriginTables(void)
{
    int32_t n = globalCfg.originServers && globalCfg.numOriginServers > 0 ? globalCfg.numOriginServers : 0;
    numOsHosts_x = n;
    osHostNames_x = x_NewArray<char *>(n);
    osHostPorts_x = x_NewArray<char *>(n);
    osIsProxy_x = x_NewArray<int32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        const XMLCfg_OriginServerT *os = globalCfg.originServers[i];
        osHostNames_x[i] = x_CopyText(os ? os->name : nullptr);
        osHostPorts_x[i] = x_CopyText(os ? os->portText : nullptr);
        osIsProxy_x[i] = os && os->isProxy ? 1 : 0;
    }
}

// Entry 0 is the catch-all row of requests that match no configured site.
void x_BuildSiteTables(void)
{
    int32_t n = globalCfg.sites ? static_cast<int32_t>(globalCfg.siteCount) : 0;
    numSites_x = n;
    siteNames_x = x_NewArray<char *>(n + 1);
    sitePorts_x = x_NewArray<char *>(n + 1);
    sitePath_x = x_NewArray<char *>(n + 1);
    siteNames_x[0] = x_CopyText(WXTX_UNDEFINED_SITES);
    sitePorts_x[0] = x_CopyText(defaultSitePort);
    sitePath_x[0] = x_CopyText(defaultSiteUrlPrefix);
    for (int32_t i = 0; i < n; ++i) {
        const XMLCfg_SiteT *s = globalCfg.sites[i];
        const XMLCfg_SiteCfgT *c = s ? s->cfg : nullptr;
        siteNames_x[i + 1] = c ? x_CopyText(c->siteName) : x_CopyText("");
        sitePorts_x[i + 1] = c ? x_CopyText(c->sitePortText) : x_CopyText(defaultSitePort);
        // The configuration leaves the prefix empty unless the site
        // declares a valid one.
        sitePath_x[i + 1] = c && c->siteUrlPrefix.len ? x_CopyText(c->siteUrlPrefix) : x_CopyText(defaultSiteUrlPrefix);
    }
}

int64_t x_ConfiguredInterval(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc ? in->misc->statsTimerInterval : x_DefaultTimerIntervalUsec;
}
}  // namespace

// ---------------------------------------------------------------------------
// The clock

int64_t wxsmStatsTimerTicksPerSecond(int64_t intervalUsec)
{
    if (intervalUsec < x_MinTimerIntervalUsec || intervalUsec > x_MaxTimerIntervalUsec) return -1;
    if (1000000 % intervalUsec != 0) return -1;
    return 1000000 / intervalUsec;
}

int64_t wxsmStatsTimerConfigure(void)
{
    const int64_t interval = x_ConfiguredInterval();
    const int64_t tps = wxsmStatsTimerTicksPerSecond(interval);
    if (tps < 0) {
        wxlgReport_Inform(11500, wxlgModStats, wxlgSevAlert, static_cast<long long>(interval));
        return -1;
    }
    statistics_timerInterval = static_cast<uint64_t>(interval);
    return tps;
}

void wxsmStatsTimerCount(void)
{
    int64_t holds = numTimerSignalHolds.load(std::memory_order_relaxed);
    if (holds > 0) numTimerSignalHolds.store(holds - 1, std::memory_order_relaxed);
    else statistics_timerCount.fetch_add(1);
}

int wxsmStatsTimerTick(void)
{
    wxsmStatsTimerCount();
    // A store of the MainService thread in between wins over this decrement.
    int64_t left = StatsReqCtx.activityCountdown.load(std::memory_order_relaxed);
    while (left > 0 && !StatsReqCtx.activityCountdown.compare_exchange_weak(left, left - 1)) {
    }
    ++counterThisSecond;
    return counterThisSecond >= static_cast<int64_t>(statistics_timerIntervalsPerSecond) ? 1 : 0;
}

void wxsmStatsTimerSecond(uint64_t nowNs)
{
    const uint32_t slot = wxCurSecIndex.load(std::memory_order_relaxed) % wxsmSecSlots;
    // The timer thread passes a monotonic clock, so a length is never
    // negative there; a time earlier than the last makes the count hold.
    const double elapsed = (static_cast<double>(nowNs) - static_cast<double>(lastTimeout)) / 1e9;
    lastTimeout = nowNs;
    timeDiffsInSec[slot].store(elapsed, std::memory_order_relaxed);
    const double since = statistics_timeSinceStart.load(std::memory_order_relaxed) + elapsed;
    statistics_timeSinceStart.store(since, std::memory_order_relaxed);

    // Half a second behind real time, so that a late tick is not counted
    // twice; the count never goes backwards.
    const double tps = static_cast<double>(statistics_timerIntervalsPerSecond);
    const int64_t expected = static_cast<int64_t>((since - 0.5) * tps + 0.5);
    const int64_t count = static_cast<int64_t>(statistics_timerCount.load());
    if (expected < count) {
        numTimerSignalHolds.store(count - expected, std::memory_order_relaxed);
    } else {
        statistics_timerCount.store(static_cast<uint64_t>(expected));
        numTimerSignalHolds.store(0, std::memory_order_relaxed);
    }

    wxsmStatsTimeoutHandler();
    counterThisSecond = 0;
    wxCurSecIndex.store((slot + 1) % wxsmSecSlots, std::memory_order_relaxed);
}

int StatsTimerThread_Main(wxtdThreadT *thread)
{
    const uint32_t sleepMs = static_cast<uint32_t>(statistics_timerInterval / 1000);
    for (;;) {
        if (wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate()) return 0;
        wxtdThread_EndExecF(thread, WXMM_COMMENT);
        wxtdThread_SleepF(thread, sleepMs, WXMM_COMMENT);
        wxtdThread_BeginExecF(thread, WXMM_COMMENT);
        if (wxsmStatsTimerTick()) wxsmStatsTimerSecond(x_MonotonicNs());
    }
}

int Statistics_Init(void)
{
    wxsmHtmStartup();
    if (!x_NameTablesBuilt) {
        x_BuildOriginTables();
        x_BuildSiteTables();
        x_NameTablesBuilt = 1;
    }
    for (auto &d : timeDiffsInSec) d.store(0.0, std::memory_order_relaxed);
    totalTimedCount_x = 3 * numOsHosts_x + 31;
    totalNonTimedCount_x = 2 * numOsHosts_x + 15;
    wxsmHtmBuildPageFrame();
    wxsmMasterFormInit();
    const int64_t now = wxdtGetTime();
    statistics_startTimestamp.store(now);
    statistics_resetTimestamp.store(now);

    const int64_t tps = wxsmStatsTimerConfigure();
    if (tps < 0) return -1;
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const uint32_t logMode = misc ? misc->statsMgrLogMode : 0;
    // The file's open at the end of the catalogue build set the mode (and
    // may have ended the file already): only a run without it takes the
    // configured one here.
    if (wxsmBinaryMode.load() == wxsmBinaryModeNormal)
        wxsmBinaryMode.store(logMode <= wxsmBinaryModeReplay ? logMode : wxsmBinaryModeNormal);
    const uint64_t recordEvery = logMode == wxsmBinaryModeRecord && misc ? misc->statsMgrLogInterval : 0;
    wxsmBinaryRecordInterval.store(recordEvery);
    wxsmBinaryNextRecordTick.store(recordEvery * static_cast<uint64_t>(tps));
    // Threads that started earlier read the rate: leave it untouched when
    // it does not change.
    if (statistics_timerIntervalsPerSecond != static_cast<uint32_t>(tps))
        statistics_timerIntervalsPerSecond = static_cast<uint32_t>(tps);
    lastTimeout = x_MonotonicNs();
    counterThisSecond = 0;
    numTimerSignalHolds.store(0);
    statistics_timeSinceStart.store(0.0);

    Semaphore_Init(&statsSemaphore, 1, 15);
    // Without the thread no timed wait would ever end: the start fails.
    if (!wxtdThread_NewF(wxtdTypeStatsTimer, wxtdCompServer, StatsTimerThread_Main, nullptr, WXMM_COMMENT)) return -1;
    StatsReqCtx.activityCountdown.store(0);
    StatsReqCtx.requestsInProgress.store(0);
    CondVar_Init(&x_StatsReqWaiters);
    StatsReqCtx.waiters = &x_StatsReqWaiters;
    return 0;
}

void StatsTimerThread_Shutdown(void)
{
    wxtdThread_WaitForTypeTerminate(wxtdTypeStatsTimer);
}

