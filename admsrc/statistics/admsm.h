// Statistics support of the administration server: the check of the tick
// interval and the blank-filled form of the library's number formatter,
// both over the library's own (statistics/wxsm.h).  The statistics
// catalogue and counters stay off in this server.
#ifndef ADMSM_H
#define ADMSM_H

#include <cstdint>

namespace marlposta {

// 1 when the STATSTIMERINTERVAL value (microseconds) is acceptable: from
// 10000 to 1000000 and dividing a second exactly, so that a whole number
// of ticks makes one; the limits are the library's.
int Statistics_IntervalValid(int64_t interval);

// The screens print byte counts and totals with the statistics library's
// PrintBinaryMetric and PrintDecimalMetric.  This form writes the total
// as PrintDecimalMetric does, a few characters (16 bytes suffice), and
// leaves a blank where the terminator would be, for a blank-filled field.
void PrintDecimalMetricNoNull(char *buf, int64_t value);

}  // namespace marlposta

#endif
