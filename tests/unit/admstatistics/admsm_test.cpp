// The administration server's tick interval check and number formatters.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "statistics/admsm.h"

namespace mp = marlposta;

namespace {

TEST(AdmStatistics, TickIntervalLimits)
{
    const struct {
        int64_t interval;
        int     valid;
    } rows[] = {{100000, 1}, {10000, 1}, {1000000, 1}, {50000, 1}, {40000, 1}, {30000, 0},
                {9999, 0},   {2000000, 0}, {0, 0},     {-100000, 0}, {15625, 1}, {3, 0}};
    for (const auto &r : rows) EXPECT_EQ(mp::Statistics_IntervalValid(r.interval), r.valid) << r.interval;
}

TEST(AdmStatistics, BinaryAndDecimalMetrics)
{
    const struct {
        int64_t     value;
        const char *binary;
        const char *decimal;
    } rows[] = {
        {0, "0  ", "0"},
        {999, "999  ", "999"},
        {1000, "1000  ", "1000"},
        {1024, "1024  ", "1.02k"},
        {1025, "1 K", "1.02k"},
        {1500, "1.46 K", "1.5k"},
        {1536, "1.5 K", "1.54k"},
        {1048576, "1024 K", "1.05M"},
        {2500000, "2.38 M", "2.5M"},
        {5368709120LL, "5 G", "5.37G"},
        {1099511627776LL * 3, "3 T", "3.3T"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        char buf[16];
        mp::PrintBinaryMetric(buf, r.value);
        EXPECT_STREQ(buf, r.binary);
        mp::PrintDecimalMetric(buf, r.value);
        EXPECT_STREQ(buf, r.decimal);
    }
    // Into a blank-filled field: the terminator becomes a blank.
    char field[16];
    memset(field, '#', sizeof field);
    field[15] = '\0';
    mp::PrintDecimalMetricNoNull(field, 2500000);
    EXPECT_EQ(std::string(field, 6), "2.5M #");
}

}  // namespace
