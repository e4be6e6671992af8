// The administration server's statistics timer: the StatsTimer thread,
// which only advances the process-wide tick clock that timed fibers and
// the orderly stop's deadline count.  No statistics are counted here.
// Unlike the cache server's timer (statistics/wxsm.h) it waits on a
// condition that the stop signals, so that the stop ends its wait at once,
// and runs no per-second pass.
#ifndef ADMSTATS_H
#define ADMSTATS_H

#include "fiber/async.h"
#include "threading/admthread.h"

namespace marlposta {

// The timer thread waits on it between ticks; the shutdown wakes it.
extern wxtdConditionT StatsTimerShutdownCond;
// Milliseconds of the last timing (set at start-up).  The semaphore of the
// statistics pages, which this program never serves, is the library's
// statsSemaphore, made at start as the cache server makes it.
extern int64_t        lastTimeout;

// 0 with the StatsTimer thread started; -1 when the configured interval
// (STATSTIMERINTERVAL) is refused (event 11500) or no thread could start.
int  Statistics_Init(void);
// The body of StatsTimer[0]: one tick per interval until the thread layer
// says to stop.
int  StatsTimerThread_Main(wxtdThreadT *thread);
// Wakes the timer thread, waits until it has ended and deletes the
// condition.
void StatsTimerThread_Shutdown(void);

// The statistics manager in administration mode: its root block (47,056
// zero bytes of the lifetime context) and the block the statistics pages
// read (a second one when STATSMGRLOGMODE is "INPUT", else the root
// block) are made, but the catalogue is not built and the published root
// (wxsmRootBlk_p) stays null, so nothing is ever counted.  A second start
// of either, or a start while a root is published, is an internal error.
inline constexpr uint32_t wxsmRootBlkSize = 47056;
extern void *wxsmRootBlk_x;
extern void *wxsmReadBlk_p;
void wxsmInitWithConfig(void);
// The two operation rings (wxsmStall_x: active, stalled) in their
// configured sizes, which nothing records into while no root is published.
void wxsmInitStallWithConfig(void);
// Clears the read block and the published root; the blocks go with the
// lifetime context.
void wxsmCleanUp(void);

// A page of the statistics service: its first field points at room for at
// least the offset plus wxmmStatsReportBufferSize - 1 bytes.
struct StatisticsPageT {
    char *pData;
};
// The statistics manager's page (the selector passed through as its group)
// or the operations page of a ring (0 active, 1 stalled), rendered into the
// memory manager's report buffer and copied whole, less its last byte, to
// the page at the offset.  Both return the page.
StatisticsPageT *Statistics_GetDetailedMgrStats(StatisticsPageT *page, uint64_t offset, int32_t selector);
StatisticsPageT *Statistics_GetDetailedStallMsg(uint32_t kind, StatisticsPageT *page, uint64_t offset);

}  // namespace marlposta

#endif
