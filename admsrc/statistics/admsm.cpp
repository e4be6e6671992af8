// Statistics support of the administration server.
#include "statistics/admsm.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"

namespace marlposta {

// The intervals the statistics timer takes are the cache server's.
int Statistics_IntervalValid(int64_t interval) { return ::wxsmStatsTimerTicksPerSecond(interval) >= 0 ? 1 : 0; }

void PrintBinaryMetric(char *buf, int64_t value)
{
    static const struct {
        int      shift;
        char     unit;
    } units[] = {{60, 'E'}, {50, 'P'}, {40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
    double v = static_cast<double>(value);
    char unit = ' ';
    for (const auto &u : units) {
        if (value > (static_cast<int64_t>(1) << u.shift)) {
            v = static_cast<double>(value) / static_cast<double>(static_cast<int64_t>(1) << u.shift);
            unit = u.unit;
            break;
        }
    }
    snprintf(buf, 16, v < 1000 ? "%.3g %c" : "%.4g %c", v, unit);
}

void PrintDecimalMetric(char *buf, int64_t value)
{
    static const struct {
        double      power;
        const char *format;
    } units[] = {{1e18, "%.3gE"}, {1e15, "%.3gP"}, {1e12, "%.3gT"}, {1e9, "%.3gG"}, {1e6, "%.3gM"}, {1e3, "%.3gk"}};
    const double v = static_cast<double>(value);
    for (const auto &u : units) {
        if (v > u.power) {
            snprintf(buf, 16, u.format, v / u.power);
            return;
        }
    }
    snprintf(buf, 16, "%.0f", v);
}

void PrintDecimalMetricNoNull(char *buf, int64_t value)
{
    PrintDecimalMetric(buf, value);
    buf[strlen(buf)] = ' ';
}

}  // namespace marlposta
