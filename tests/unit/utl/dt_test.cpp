// Clocks, cached conversions, log dates, HTTP dates and GMT offsets.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "utl/wxut.h"

namespace {

// Checks the date and clock functions against fixed values, against each other, and against the
// platform's own gmtime_r and timegm. Gmt supplies the broken-down UTC time that most formatting
// cases pass on, so their results do not depend on the local zone. The offset strings are
// process-wide: the log date case writes them by hand, and the zone case recomputes them for each
// TZ value and once more after putting TZ back. The cached formatters also keep state between
// calls, so the order of calls inside their case matters.
struct tm Gmt(int64_t t)
{
    struct tm tm;
    time_t tt = (time_t)t;
    gmtime_r(&tt, &tm);
    return tm;
}

// Malformed text yields 0, the same value as the valid 1970 row, so a caller cannot tell the two
// apart by the result. The weekday is not checked against the date: 1 March 2000 was a Wednesday,
// yet the row naming Thursday converts.
TEST(HttpDate, ThreeFormsAndEdgeCases)
{
    struct Case {
        const char *text;
        int64_t     expect;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun,\t06\tNov\t1994\t08:49:37\tGMT", 784111777},
        {"Sunday, 06-Nov-05 08:49:37 GMT", 1131266977},          // a 2005 date
        {"Sunday, 06-Nov-1994 08:49:37 GMT", 784111777},         // a full year stands as written
        {"Thu, 01 Mar 2000 00:00:00 GMT", 951868800},            // counts 29 February 2000
        {"Tue, 01 Jan 2041 00:00:00 GMT", 2240611200},           // after 2038
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        // Malformed: too few fields, a short time field, years out of range.
        {"Sun, 06 Nov", 0},
        {"Sunday, 06-Nov-94", 0},
        {"Sun Nov 6 08:49:37", 0},
        {"Sun, 06 Nov 1994 8:49:37 GMT", 0},
        {"Sat, 01 Jan 10000 00:00:00 GMT", 0},
        {"Sun, 06 Nov 94 08:49:37 GMT", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Util_MakeTime(c.text), c.expect) << c.text;
    EXPECT_NE(Util_MakeTime("Sun, 06 Nov"), 0x7fffffff);   // not "never expires"

    // Trailing blanks leave the date itself unchanged, so length alone decides: 127 characters
    // still convert, 128 give 0.
    std::string ok = "Sun, 06 Nov 1994 08:49:37 GMT";
    std::string t127 = ok + std::string(127 - ok.size(), ' ');
    EXPECT_EQ(Util_MakeTime(t127.c_str()), 784111777);
    std::string t128 = ok + std::string(128 - ok.size(), ' ');
    EXPECT_EQ(Util_MakeTime(t128.c_str()), 0);
}

TEST(HttpDate, MonthNamesByTheirFirstLetters)
{
    const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; m++) {
        char text[64];
        snprintf(text, sizeof text, "Mon, 01 %s 2001 00:00:00 GMT", months[m]);
        struct tm tm {};
        // tm_year counts from 1900 and tm_mon from 0, so 101 with month 0 is January 2001. timegm
        // then gives the expected value independently of the parser.
        tm.tm_year = 101;
        tm.tm_mon = m;
        tm.tm_mday = 1;
        EXPECT_EQ(Util_MakeTime(text), (int64_t)timegm(&tm)) << months[m];
    }
    // An unknown name counts as January.
    EXPECT_EQ(Util_MakeTime("Mon, 01 Xyz 2001 00:00:00 GMT"), 978307200);
}

TEST(HttpDate, RandomTimesRoundTripInAllForms)
{
    // A fixed seed yields the same thousand times in every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    const char *wd[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 1000; i++) {
        // The modulus is one more than 9999-12-31 23:59:59 GMT, which keeps every year within four
        // digits.
        int64_t t = (int64_t)(rng() % 253402300800ULL);
        struct tm g = Gmt(t);
        char a[64], b[64], c[64];
        wxdtFormatDate(t, a, sizeof a);
        // The day is padded with a blank, not a zero, as in "Nov  6", which is how asctime writes
        // it.
        snprintf(c, sizeof c, "%s %s %2d %02d:%02d:%02d %d", gaDAYS[g.tm_wday], gaMONTHS[g.tm_mon], g.tm_mday,
                 g.tm_hour, g.tm_min, g.tm_sec, g.tm_year + 1900);
        ASSERT_EQ(Util_MakeTime(a), t) << a;
        ASSERT_EQ(Util_MakeTime(c), t) << c;
        int y = g.tm_year + 1900;
        // A two-digit year can only come back inside one window of a hundred years: 70 to 99 mean
        // 19xx and 00 to 69 mean 20xx. So 2069 is written "69" and returns, while 2070 would be
        // read as 1970.
        if (y >= 1970 && y < 2070) {
            snprintf(b, sizeof b, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", wd[g.tm_wday], g.tm_mday,
                     gaMONTHS[g.tm_mon], y % 100, g.tm_hour, g.tm_min, g.tm_sec);
            ASSERT_EQ(Util_MakeTime(b), t) << b;
        }
    }
}

TEST(DateText, Rfc1123AndCtime)
{
    char buf[64];
    EXPECT_EQ(wxdtFormatDate(784111777, buf, sizeof buf), 29);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Here the size includes the NUL: 10 bytes hold 9 characters, and the result counts what was
    // written, not the full 29.
    EXPECT_EQ(wxdtFormatDate(784111777, buf, 10), 9);
    EXPECT_STREQ(buf, "Sun, 06 N");
    char d30[30];
    EXPECT_EQ(Util_FormatDate(d30, 784111777), 29);
    EXPECT_STREQ(d30, "Sun, 06 Nov 1994 08:49:37 GMT");

    char full[64], cut[16];
    // The fill makes any byte written past the expected end visible.
    memset(cut, 'X', sizeof cut);
    int n = wxdtFormatTime(784111777, full, 40);
    ASSERT_GT(n, 10);
    EXPECT_EQ(full[n - 1] != '\n', true);
    // Unlike wxdtFormatDate, the size here counts characters only. Size 10 writes ten of them plus
    // a NUL at index 10, so the buffer needs one byte more than the size passed.
    EXPECT_EQ(wxdtFormatTime(784111777, cut, 10), 10);
    EXPECT_EQ(std::string(cut, 10), std::string(full, 10));
    EXPECT_EQ(cut[10], '\0');
    EXPECT_EQ(cut[11], 'X');
    // A time the platform cannot convert yields 0.
    EXPECT_EQ(wxdtFormatTime(INT64_MAX, full, 40), 0);
    struct tm keep {};
    keep.tm_year = 77;
    // The year of such a time does not fit in tm_year. The caller's struct must come through the
    // failure unchanged, hence the marker year 77.
    EXPECT_EQ(SS_gmtime(INT64_MAX, &keep), nullptr);
    EXPECT_EQ(keep.tm_year, 77);
}

TEST(DateText, LogDatesInBothForms)
{
    struct tm g = Gmt(1797357003);   // 2026-12-15 17:50:03 GMT
    char buf[256];
    // The third argument selects GMT; the fourth selects the form, 1 for the ISO one and 0 for the
    // one with slashes. The result is the text length without the NUL.
    EXPECT_EQ(Util_FormatLogDate(buf, &g, 1, 1), 20);
    EXPECT_STREQ(buf, "2026-12-15T17:50:03Z");
    EXPECT_EQ(Util_FormatLogDate(buf, &g, 1, 0), 26);
    EXPECT_STREQ(buf, "15/Dec/2026:17:50:03 +0000");
    char x[11], y[9];
    Util_FormatXLFDate(x, &g);
    Util_FormatXLFTime(y, &g);
    EXPECT_STREQ(x, "2026-12-15");
    EXPECT_STREQ(y, "17:50:03");

    // Local dates take their offset from these strings, so fixed values make the result
    // independent of the machine's zone. tm_isdst then picks between the Off and On texts.
    strcpy(gszEzhOffsetTimeDaylightOff, "+01:00");
    strcpy(gszEzhOffsetTimeDaylightOn, "+02:00");
    strcpy(gszOffsetTimeDaylightOff, "+0100");
    strcpy(gszOffsetTimeDaylightOn, "+0200");
    struct tm l = g;
    l.tm_isdst = 0;
    Util_FormatLogDate(buf, &l, 0, 1);
    EXPECT_STREQ(buf, "2026-12-15T17:50:03+01:00");
    Util_FormatLogDate(buf, &l, 0, 2);
    EXPECT_STREQ(buf, "15/Dec/2026:17:50:03 +0100");
    l.tm_isdst = 1;
    Util_FormatLogDate(buf, &l, 0, 2);
    EXPECT_STREQ(buf, "15/Dec/2026:17:50:03 +0200");
}

// The caches are told apart from fresh formatting by handing them a struct
// that does not belong to the time value: a hit returns the older text.
TEST(DateText, CachedLogDatesUseOddAndEvenSlots)
{
    const int64_t t0 = 2000000000;   // even
    // The struct named other is 2 January 1970, so text freshly formatted from it cannot be
    // mistaken for a 2033 date.
    struct tm a = Gmt(t0), b = Gmt(t0 + 1), c = Gmt(t0 + 2), other = Gmt(86400);
    char out[27];
    Util_Cached_FormatLogDate(t0, out, &a, 1, 1);
    std::string textA = out;
    Util_Cached_FormatLogDate(t0 + 1, out, &b, 1, 1);
    std::string textB = out;
    EXPECT_NE(textA, textB);
    Util_Cached_FormatLogDate(t0, out, &other, 1, 1);
    EXPECT_EQ(std::string(out), textA);   // both seconds stay cached
    Util_Cached_FormatLogDate(t0 + 1, out, &other, 1, 1);
    EXPECT_EQ(std::string(out), textB);
    // The same second in the other form is formatted, then both forms work.
    Util_Cached_FormatLogDate(t0, out, &a, 1, 0);
    EXPECT_STREQ(out, "18/May/2033:03:33:20 +0000");
    Util_Cached_FormatLogDate(t0, out, &a, 1, 1);
    EXPECT_STREQ(out, "2033-05-18T03:33:20Z");
    // A third second of the same parity replaces the older one.
    Util_Cached_FormatLogDate(t0 + 2, out, &c, 1, 1);
    // t0 and t0 + 2 share the even slot, so t0 is no longer found there and its text is now made
    // from the 1970 struct.
    Util_Cached_FormatLogDate(t0, out, &other, 1, 1);
    EXPECT_NE(std::string(out), textA);
    // GMT and local slots are separate.
    Util_Cached_FormatLogDate(t0 + 1, out, &other, 1, 1);
    EXPECT_EQ(std::string(out), textB);

    char x[11], y[9];
    // 365 days after 18 May 2033 is 18 May 2034, with the same day of the year. A date cache that
    // compared only the day would return the 2033 text here.
    struct tm d1 = Gmt(t0), d2 = Gmt(t0 + 365 * 86400);   // another year, same day
    d2.tm_yday = d1.tm_yday;
    Util_Cached_FormatXLFDate(x, &d1, 1);
    EXPECT_STREQ(x, "2033-05-18");
    Util_Cached_FormatXLFDate(x, &d2, 1);
    EXPECT_STRNE(x, "2033-05-18");
    Util_Cached_FormatXLFTime(t0, y, &a, 1);
    EXPECT_STREQ(y, "03:33:20");
    Util_Cached_FormatXLFTime(t0, y, &other, 1);
    EXPECT_STREQ(y, "03:33:20");

    struct tm r1 {}, r2 {};
    ASSERT_NE(wxdtGetCachedSSgmtime(t0 + 7, &r1), nullptr);
    ASSERT_NE(wxdtGetCachedSSgmtime(t0 + 7, &r2), nullptr);
    EXPECT_EQ(r1.tm_sec, r2.tm_sec);
    EXPECT_EQ(r1.tm_sec, Gmt(t0 + 7).tm_sec);
}

struct TzCase {
    const char *tz;
    const char *off, *on, *ezhOff, *ezhOn;
};

TEST(GmtOffsets, ComputedFromTheLocalZone)
{
    const char *saved = getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    // POSIX TZ strings count hours west of Greenwich, so "<+02>-2" is two hours east and gives
    // +0200. The half-hour row west checks that the minus sign survives when the hour part is 00.
    const TzCase cases[] = {
        {"UTC0", "+0000", "+0000", "+00:00", "+00:00"},
        {"<+02>-2", "+0200", "+0200", "+02:00", "+02:00"},
        {"<-0330>3:30", "-0330", "-0330", "-03:30", "-03:30"},
        {"<-0030>0:30", "-0030", "-0030", "-00:30", "-00:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "+0100", "+0200", "+01:00", "+02:00"},
    };
    for (const TzCase &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        Util_InitGMTOffsetStrings();
        EXPECT_STREQ(gszOffsetTimeDaylightOff, c.off) << c.tz;
        EXPECT_STREQ(gszEzhOffsetTimeDaylightOff, c.ezhOff) << c.tz;
        if (strchr(c.tz, ',')) {   // only a zone with daylight saving has a second offset
            EXPECT_STREQ(gszOffsetTimeDaylightOn, c.on) << c.tz;
            EXPECT_STREQ(gszEzhOffsetTimeDaylightOn, c.ezhOn) << c.tz;
        }
    }
    // An unset TZ and an empty one can mean different zones, so an unset one is removed again, not
    // set to "".
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    Util_InitGMTOffsetStrings();
}

TEST(Clocks, DifferencesAndCounterTexts)
{
    wxdtTimeVal a{100, 250000}, b{102, 100000}, z{0, 5};
    int64_t us = -1;
    // The microseconds borrow from the seconds: 102.100000 - 100.250000 = 1.850000 s.
    wxdtSubTimeVal(&a, &b, &us);
    EXPECT_EQ(us, 1850000);
    // A time value with zero seconds gives 0 instead of a difference; plain subtraction would
    // yield 102099995 here.
    wxdtSubTimeVal(&z, &b, &us);
    EXPECT_EQ(us, 0);
    wxdtSubTimeVal(&a, &z, &us);
    EXPECT_EQ(us, 0);
    int wrapped = -1;
    EXPECT_EQ(wxdtGetMicrosecondDifference(10, 25, &wrapped), 15u);
    EXPECT_EQ(wrapped, 0);
    // The unsigned subtraction wraps to 2^64 - 15, and the flag tells the caller that the end lies
    // before the start.
    EXPECT_EQ(wxdtGetMicrosecondDifference(25, 10, &wrapped), (uint64_t)-15);
    EXPECT_EQ(wrapped, 1);
    uint64_t now = wxdtGetCurrentMicrosecondCounter();
    EXPECT_EQ(wxdtIsMicrosecondCounterExpired(now), 1);
    EXPECT_EQ(wxdtIsMicrosecondCounterExpired(now + 60000000), 0);
    int64_t hr = wxdtGetHighRes();
    // The two clocks are read at different moments, so whole seconds may differ slightly.
    EXPECT_NEAR((double)(hr / 1000000000), (double)wxdtGetTime(), 2.0);

    wxdtStartup();
    char text[64], base[64];
    // 1500000 microseconds past the epoch pair is one whole second and .500000, which is why the
    // base text below is made from wxdtEpochTime + 1.
    int n = wxdtFormatUtime(wxdtEpochUsecs + 1500000, text, sizeof text);
    EXPECT_GT(n, 0);
    EXPECT_NE(strstr(text, ".500000 "), nullptr) << text;
    // One byte is held back for the NUL that wxdtFormatTime writes after the given size.
    wxdtFormatTime(wxdtEpochTime + 1, base, sizeof base - 1);
    EXPECT_EQ(std::string(text, 3), std::string(base, 3)) << text;   // the weekday
    wxdtShutdown();
}

}  // namespace
