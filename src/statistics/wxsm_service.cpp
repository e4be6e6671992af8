// The statistics service's start and end, its timer clock, site-statistics
// recording, the repository's checkpoints and the in-memory trace log.
#include "wxsm.h"

// The timer interval is the internal setting STATSTIMERINTERVAL
// (microseconds, default 100000); until the service reads it from the
// configuration the clock runs at the default rate.
namespace {
constexpr uint32_t x_DefaultTimerIntervalUsec = 100000;
}

std::atomic<uint64_t> statistics_timerCount{0};
uint32_t statistics_timerIntervalsPerSecond = 1000000 / x_DefaultTimerIntervalUsec;

int Statistics_Init(void)
{
    // No site or origin tables and no timer thread yet; the clock does not
    // advance, which the shutdown deadline accounts for.
    return 0;
}

void StatsTimerThread_Shutdown(void)
{
    // No timer thread runs, so there is nothing to wait for.
}

void wxsmAsyncStartUp(void) {}
void wxsmAsyncShutdown(void) {}

void wxsmStartStatsTimedCkptFiber(void)
{
    // No repository is configured: no checkpoint fiber.
}

void wxsmXmlCheckpointRepository(void *ctx, int flags)
{
    // No repository is configured: nothing to write.
    (void)ctx;
    (void)flags;
}

// No in-memory trace log exists yet: entries are dropped.
void wxmlInitWithConfig(void) {}
void wxmlCleanUp(void) {}
void wxmlMemLog(const char *fmt, ...) { (void)fmt; }
void wxmlMemLogCat(uint32_t category, const char *fmt, ...)
{
    (void)category;
    (void)fmt;
}
