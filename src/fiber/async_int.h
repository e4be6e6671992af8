// Internal interface between the parts of the fiber module.
#ifndef ASYNC_INT_H
#define ASYNC_INT_H

#include <cstdint>

#include "async.h"
#include "threading/wxtd.h"

// The administration server builds this source into its own fiber layer
// (admsrc/fiber/admfib.h) with its fiber types and its turn rule.
#ifdef ASYNC_ADMIN_SERVER
#include "fiber/admfib.h"
#endif

// The list mutex: guards linking and unlinking of fibers.
extern wxtdMutexT gFiberListSlock;

// Clears FiberStats (the thread record is kept).
void Async_ClearStats(void);
// 1 while statistics page requests are in progress or the statistics
// service's activity countdown is positive (steps are then counted per
// processor).  Read at every step: inline, and plain relaxed loads of the
// statistics service's page-request record, as a count a step late or
// early does not matter to the pages.
inline int Async_StatsRequestsActive(void)
{
    return StatsReqCtx.requestsInProgress.load(std::memory_order_relaxed) > 0 ||
           StatsReqCtx.activityCountdown.load(std::memory_order_relaxed) > 0;
}
// Takes the fiber's wait element off its list and its entry out of the
// timed array, when it still has them.
void Async_DropWaits(Fiber *fiber);
// Only the wait element.
void Async_DropListWait(Fiber *fiber);

// The resource-usage sampler's flag for a rise in major page faults, and
// the severity of the message that reports it (MSG12104VERBOSITY).
int      wxfbPageFaultFlagged(void);
void     wxfbClearPageFaultFlag(void);
uint32_t wxfbMsg12104Verbosity(void);

#endif
