// The figures of the monitoring screens as their texts are formed: the
// durations, the percentages, the cluster rates, the health monitor's
// scale and the display texts of a popular request's decisions.
#include <gtest/gtest.h>

#include <string>

#include "admin/cgi/acgi.h"

namespace marlposta {

namespace {
std::string Duration(int64_t seconds)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    PrintDaysHhMmSs(&sb, seconds);
    std::string out = sb.data;
    ACGI_SBFree(&sb);
    return out;
}

template <class F>
std::string Text(F f, const char *in)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    f(in, &sb);
    std::string out = sb.data;
    ACGI_SBFree(&sb);
    return out;
}
}  // namespace

TEST(AdmMonitor, DurationsWithSingularAndPluralUnits)
{
    // Zero alone has the short form without a trailing blank; the other rows carry all four units
    // and end in one. 3723 is 3600 + 2 * 60 + 3, hence 1 hr 2 mins 3 secs. The plural starts at 2,
    // so 0, 1 and -5 take the singular.
    const struct {
        int64_t seconds;
        const char *text;
    } rows[] = {
        {0, "0 sec"},
        {59, "0 day 0 hr 0 min 59 secs "},
        {3723, "0 day 1 hr 2 mins 3 secs "},
        {86400, "1 day 0 hr 0 min 0 sec "},
        {2 * 86400 + 3600 + 61, "2 days 1 hr 1 min 1 sec "},
        {-5, "0 day 0 hr 0 min -5 sec "},
    };
    for (const auto &r : rows) EXPECT_EQ(Duration(r.seconds), r.text) << r.seconds;
}

TEST(AdmMonitor, PercentagesNeverAboveOneHundred)
{
    // Shares are rounded: 2 of 3 is 66.7 and gives 67. 1 of 200 is exactly 0.5 and gives 0, while
    // 1 of 199 is just above and gives 1. 5 of 4 is capped at 100, and a base of 0 gives 0.
    const struct {
        const char *part, *base, *text;
    } rows[] = {
        {"1", "3", "33"}, {"2", "3", "67"}, {"5", "4", "100"}, {"7", "0", "0"}, {nullptr, "0", "0"}, {"0", "9", "0"},
        {"1", "200", "0"}, {"1", "199", "1"},
    };
    for (const auto &r : rows) {
        char buf[16];
        getPercFromStr(r.part, r.base, buf);
        EXPECT_STREQ(buf, r.text) << (r.part ? r.part : "null") << "/" << r.base;
    }
}

// 50 requests, 10 of them hits served to peers and 5 misses served to
// peers, 20 hits and 25 misses.
TEST(AdmMonitor, ClusterRatesOfTheMembersSums)
{
    ACGI_ClusterTotals t{};
    t.sum[2] = 50;
    t.sum[3] = 20;
    t.sum[4] = 10;
    t.sum[5] = 25;
    t.sum[6] = 5;
    int64_t requests = 0, hit = 0, miss = 0;
    ACGI_ClusterRates(&t, &requests, &hit, &miss);
    // 50 less the 10 and 5 served to peers. 20 of 35 is 57.1 and 15 of 35 is 42.9; fractions are
    // dropped, so the two rates add up to 99.
    EXPECT_EQ(requests, 35);
    EXPECT_EQ(hit, 57);
    EXPECT_EQ(miss, 42);
    // With no requests the rates must come out as 0 without a division. The variables still hold
    // 35, 57 and 42 here, so the zeros show that they are written.
    const ACGI_ClusterTotals none{};
    ACGI_ClusterRates(&none, &requests, &hit, &miss);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(miss, 0);
}

TEST(AdmMonitor, HealthScaleFromThePeakRate)
{
    // The peak is rounded up to a full thousand, with 1000 as the least: 1000 stays, 1001 goes to
    // 2000.
    const int64_t rows[][2] = {{0, 1000}, {1, 1000}, {1000, 1000}, {1001, 2000}, {2500, 3000}};
    for (const auto &r : rows) EXPECT_EQ(ACGI_HealthScale(r[0]), r[1]) << r[0];
}

TEST(AdmMonitor, DecisionTextsOfPopularRequests)
{
    // The prefix picks Yes or No, and the rest follows "but" in lower case, except that HTTP stays
    // in capitals and ZKV is dropped.
    const struct {
        const char *code, *text;
    } states[] = {
        {"CACHED", "Yes"},
        {"NOT_CACHED", "No"},
        {"CACHED_STALE", "Yes, but stale"},
        {"NOT_CACHED_HTTP_METHOD", "No, but HTTP method"},
        {"CACHED_HTTP_EXPIRED", "Yes, but expired"},
        {"CACHED_ZKV_NEW", "Yes, but new"},
        {"XBY_RULE", "by rule"},
    };
    for (const auto &s : states) EXPECT_EQ(Text(ACGI_PopularCacheState, s.code), s.text) << s.code;
    const struct {
        const char *code, *text;
    } reasons[] = {
        {"BY_CACHING_RULE", "Caching rule"},
        {"MIME_TYPE", "MIME type"},
        {"BY_HTTP_HEADER", "HTTP header"},
        {"NO_STORE", "No store"},
    };
    for (const auto &r : reasons) EXPECT_EQ(Text(ACGI_PopularReason, r.code), r.text) << r.code;
}

}  // namespace marlposta
