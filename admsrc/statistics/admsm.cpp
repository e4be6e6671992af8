// Statistics support of the administration server.
#include "statistics/admsm.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"

namespace marlposta {

// The intervals the statistics timer takes are the cache server's.
int Statistics_IntervalValid(int64_t interval) { return ::wxsmStatsTimerTicksPerSecond(interval) >= 0 ? 1 : 0; }

void PrintDecimalMetricNoNull(char *buf, int64_t value)
{
    // The library's formatter asks for 25 bytes; the text itself is short.
    char text[25];
    ::PrintDecimalMetric(text, value);
    const size_t n = strlen(text);
    memcpy(buf, text, n);
    buf[n] = ' ';
}

}  // namespace marlposta
