// Statistics support of the administration server: the tick clock's rate
// and the blank-filled form of the library's number formatter.  The statistics
// catalogue and counters stay off in this server.
#ifndef ADMSM_H
#define ADMSM_H

#include <cstdint>

namespace marlposta {

// The STATSTIMERINTERVAL limits in microseconds; the interval must also
// divide a second exactly, so that a whole number of ticks makes one.
inline constexpr int64_t StatsTimerIntervalMin = 10000;
inline constexpr int64_t StatsTimerIntervalMax = 1000000;

// Takes the tick interval from the configuration and sets the clock's
// rate (statistics_timerInterval, statistics_timerIntervalsPerSecond) and
// the start and reset times: 0, or -1 after event 11500 when the interval
// is outside the limits or does not divide a second.
// 1 when the interval (microseconds) is acceptable.
int Statistics_IntervalValid(int64_t interval);

// The screens print byte counts and totals with the statistics library's
// PrintBinaryMetric and PrintDecimalMetric.  This form writes the total
// as PrintDecimalMetric does, a few characters (16 bytes suffice), and
// leaves a blank where the terminator would be, for a blank-filled field.
void PrintDecimalMetricNoNull(char *buf, int64_t value);

}  // namespace marlposta

#endif
