// The administration server's statistics start, StatsTimer thread and
// clean-up.  They differ from the library's (statistics/wxsm_service.cpp,
// wxsm_catalogue.cpp): no catalogue, pages or per-second pass with its
// drift correction, a timer that waits on a condition the stop signals
// rather than sleeping, and a root block that is never published.
#include "statistics/admstats.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace marlposta {

wxtdConditionT StatsTimerShutdownCond;
int64_t        lastTimeout = 0;

int Statistics_Init(void)
{
    wxtdCondition_NewF(&StatsTimerShutdownCond, "StatsTimerShutdownCond");
    const int64_t now = wxdtGetTime();
    ::statistics_startTimestamp.store(now);
    ::statistics_resetTimestamp.store(now);
    // The interval is taken and checked as the cache server's timer takes it.
    const int64_t tps = ::wxsmStatsTimerConfigure();
    if (tps < 0) return -1;
    ::statistics_timerIntervalsPerSecond = static_cast<uint32_t>(tps);
    ::numTimerSignalHolds.store(0);
    lastTimeout = now * 1000;
    Semaphore_Init(&::statsSemaphore, 1, 15);
    // Without the thread the clock stands still and no timed wait ends.
    return wxtdThread_NewF(wxtdTypeStatsTimer, wxtdCompServer, StatsTimerThread_Main, nullptr, WXMM_COMMENT) ? 0 : -1;
}

int StatsTimerThread_Main(wxtdThreadT *thread)
{
    if (wxtdThread_GetThreadType(thread) != wxtdTypeStatsTimer || wxtdThread_GetThreadTypeIndex(thread) != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
    const uint32_t ms = static_cast<uint32_t>(::statistics_timerInterval / 1000);
    wxtdCondition_WaitForLockF(&StatsTimerShutdownCond, WXMM_COMMENT);
    // It keeps ticking through an orderly stop: the deadline of that stop
    // is counted in ticks.
    while (wxtdThread_GetTerminate() == wxtdShutdownRunning || !wxtdThread_ShouldTerminate()) {
        (void)wxtdCondition_TimedWaitForSignalF(&StatsTimerShutdownCond, ms, WXMM_COMMENT);
        ::wxsmStatsTimerCount();
    }
    wxtdCondition_UnlockF(&StatsTimerShutdownCond, WXMM_COMMENT);
    return 0;
}

void StatsTimerThread_Shutdown(void)
{
    if (!wxtdCondition_IsValidF(&StatsTimerShutdownCond, WXMM_COMMENT)) return;
    wxtdCondition_WaitForLockF(&StatsTimerShutdownCond, WXMM_COMMENT);
    (void)wxtdCondition_SignalF(&StatsTimerShutdownCond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&StatsTimerShutdownCond, WXMM_COMMENT);
    wxtdThread_WaitForTypeTerminate(wxtdTypeStatsTimer);
    wxtdCondition_DeleteF(&StatsTimerShutdownCond, WXMM_COMMENT);
}

// ---- Statistics manager ---------------------------------------------------------

void *wxsmRootBlk_x = nullptr;
void *wxsmReadBlk_p = nullptr;

namespace {
// STATSMGRLOGMODE "INPUT".
constexpr uint32_t x_LogModeInput = 2;

void *x_ZeroBlock(void)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    return wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(wxsmRootBlkSize), &initValZero_wxmmg, WXMM_COMMENT);
}
}  // namespace

void wxsmInitWithConfig(void)
{
    if (wxsmRootBlk_x || ::wxsmRootBlk_p.load(std::memory_order_acquire)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    const XMLCfg_InternalT *in = globalCfg.internal;
    const uint32_t logMode = in && in->misc ? in->misc->statsMgrLogMode : 0;
    wxsmRootBlk_x = x_ZeroBlock();
    wxsmReadBlk_p = logMode == x_LogModeInput ? x_ZeroBlock() : wxsmRootBlk_x;
}

void wxsmInitStallWithConfig(void)
{
    if (::wxsmStall_x[0] || ::wxsmStall_x[1]) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    // The rings are the cache server's, sized from the same settings.
    ::wxsmInitStallWithConfig();
}

void wxsmCleanUp(void)
{
    wxsmReadBlk_p = nullptr;
    ::wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

// ---- Detailed pages ----------------------------------------------------------

namespace {
// The report buffer, emptied for the next page.
void x_EmptyReport(void)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    statsReportBufferLen_wxmmg = 0;
    pStatsReportBuffer_wxmmg[0] = '\0';
}

StatisticsPageT *x_CopyReport(StatisticsPageT *page, uint64_t offset)
{
    if (page && page->pData)
        memcpy(page->pData + offset, pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize - 1);
    return page;
}
}  // namespace

StatisticsPageT *Statistics_GetDetailedMgrStats(StatisticsPageT *page, uint64_t offset, int32_t selector)
{
    x_EmptyReport();
    wxsmGetStatsMgrReport(pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg, selector,
                          nullptr);
    return x_CopyReport(page, offset);
}

StatisticsPageT *Statistics_GetDetailedStallMsg(uint32_t kind, StatisticsPageT *page, uint64_t offset)
{
    x_EmptyReport();
    wxsmGetStallMsgReport(kind, pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg);
    return x_CopyReport(page, offset);
}

}  // namespace marlposta
