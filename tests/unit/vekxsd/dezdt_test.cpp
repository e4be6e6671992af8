// Dates, times and durations on every road: what the readers accept and
// the records they make, canonical texts, the partial order and the
// addition of durations.
#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

// Runs each TEST_P below once per road; the readers and writers exist in a byte form and a UTF-16
// form, and both must give the same records and texts.
class DezDtRoad : public ::testing::TestWithParam<dezfix::Road> {};

// Short names keep the row tables below readable. DUR is the one that Read sends to a different
// reader.
const uint32_t DUR = DEZ_BT_DURATION, DT = DEZ_BT_DATETIME, DATE = DEZ_BT_DATE, TIME = DEZ_BT_TIME,
               GY = DEZ_BT_GYEAR, GYM = DEZ_BT_GYEARMONTH, GM = DEZ_BT_GMONTH, GMD = DEZ_BT_GMONTHDAY,
               GD = DEZ_BT_GDAY;

// Picks the reader by the working encoding, so the UTF-8 road takes the UTF-16 one through its
// clone. Durations have a reader of their own, without a type argument. The result is 1 for an
// accepted text and 0 for a refused one.
int Read(SchemaCtx &f, uint32_t type, const char *text, DezDateTime *dt)
{
    if (type == DUR) return (f.U16() ? VxsuUTimeDuration : VxsuTimeDuration)(f.sc, f.S(text), dt);
    return (f.U16() ? VxsuUDateTime : VxsuDateTime)(f.sc, f.S(text), type, dt);
}

// Wraps the record in a value and has it written into a buffer of 64 units. The type goes along
// because it decides which fields appear: the same call yields "2002Z" for a year and "--10" for a
// month.
std::string Canonical(SchemaCtx &f, uint32_t type, const DezDateTime &dt)
{
    DezValRec v{};
    v.type = type;
    v.v.dt = dt;
    void *buf = f.Buf(64);
    (f.U16() ? VxsuUNormDateTime : VxsuNormDateTime)(f.sc, &v, buf);
    return f.A(buf);
}

DezDateTime Must(SchemaCtx &f, uint32_t type, const char *text)
{
    DezDateTime dt{};
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a failure the test goes on with whatever the record holds, so later mismatches
    // may only follow from this one.
    EXPECT_EQ(Read(f, type, text, &dt), 1) << text;
    return dt;
}

TEST_P(DezDtRoad, Durations)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // Refused: also the forms XML Schema refuses that a looser reading
    // would take (no component, text after the last designator, a time
    // part without T, a fraction outside the seconds, signs inside).
    for (const char *bad : {"PT", "P1DT", "PT1.S", "P1H", "P", "-P", "P-1D", "P+1D", "P1D2H", "PT1H1H", "P1M1Y",
                            "1D", "P1.5D", "PT1.5M", " P1D", "P1D ", "PT1S2M", "P1Y2", "PT"}) {
        DezDateTime dt{};
        EXPECT_EQ(Read(f, DUR, bad, &dt), 0) << bad;
    }
    // The fraction is kept as an integer without trailing zeros, beside its number of digits:
    // "1.500" gives 5 and 1, "2.000" gives 0 and 0. Components are not carried over, so PT90M
    // stays 90 minutes, and the sign is held in its own field while the components stay positive.
    const struct { const char *text; int32_t y, mo, d, h, mi, s, frac; uint32_t digits, neg; } rows[] = {
        {"PT1.500S", 0, 0, 0, 0, 0, 1, 5, 1, 0},
        {"-P1Y2M3DT4H5M6S", 1, 2, 3, 4, 5, 6, 0, 0, 1},
        {"P1M", 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"PT1M", 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {"PT90M", 0, 0, 0, 0, 90, 0, 0, 0, 0},
        {"P0D", 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"P1DT2H", 0, 0, 1, 2, 0, 0, 0, 0, 0},
        // A fraction longer than 32 bits is read (to nine digits).
        {"PT0.1234567891234S", 0, 0, 0, 0, 0, 0, 123456789, 9, 0},
        {"PT2.000S", 0, 0, 0, 0, 0, 2, 0, 0, 0}};
    for (const auto &r : rows) {
        DezDateTime dt = Must(f, DUR, r.text);
        EXPECT_EQ(dt.year, r.y) << r.text;
        EXPECT_EQ(dt.month, r.mo) << r.text;
        EXPECT_EQ(dt.day, r.d) << r.text;
        EXPECT_EQ(dt.hour, r.h) << r.text;
        EXPECT_EQ(dt.minute, r.mi) << r.text;
        EXPECT_EQ(dt.second, r.s) << r.text;
        EXPECT_EQ(dt.fraction, r.frac) << r.text;
        EXPECT_EQ(dt.fractionDigits, r.digits) << r.text;
        EXPECT_EQ(dt.negative, r.neg) << r.text;
        // Marks the record as a duration, which has no time zone.
        EXPECT_EQ(dt.duration, 1u);
        EXPECT_EQ(dt.timeZone, 0u);
    }
}

TEST_P(DezDtRoad, DatesAndTimesWithTheirCanonicalTexts)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // A null canonical text means that the reader must refuse the row. Zones are applied on
    // reading: 12:00 at +05:00 becomes 07:00Z. For a year, the instant moved is its beginning:
    // 2002+05:00 starts at 19:00Z on the last day of 2001 and becomes 2001Z, while 2002-05:00
    // starts at 05:00Z on the first of January and stays 2002Z.
    const struct { uint32_t type; const char *text; const char *canonical; } rows[] = {
        {DATE, "2002-02-29", nullptr},
        {DATE, "2004-02-29", "2004-02-29"},
        {TIME, "24:00:01", nullptr},
        {GM, "--10-", nullptr},
        // gMonth also in the form of the first edition.
        {GM, "--10--", "--10"},
        {GM, "--10", "--10"},
        // February never has 30 days, whatever the year.
        {GMD, "--02-30", nullptr},
        {GMD, "--02-29", "--02-29"},
        {GMD, "--10-05", "--10-05"},
        {GMD, "--04-31", nullptr},
        {GD, "---05", "---05"},
        {GD, "---", nullptr},
        {GD, "---32", nullptr},
        {DT, "2002-10-10T12:00:00+05:00", "2002-10-10T07:00:00Z"},
        {DT, "2002-10-10T12:00:00-05:00", "2002-10-10T17:00:00Z"},
        {DT, "2002-12-31T24:00:00", "2003-01-01T00:00:00"},
        {DT, "2002-01-31T24:00:00", "2002-02-01T00:00:00"},
        {DT, "2002-02-30T24:00:00", nullptr},
        {DT, "2002-10-10T24:00:00.5", nullptr},
        {DT, "-0001-01-01T00:00:00", "-0001-01-01T00:00:00"},
        {DT, "12345-01-01T00:00:00Z", "12345-01-01T00:00:00Z"},
        {DT, "2002-10-10T12:00:00.250", "2002-10-10T12:00:00.25"},
        {DT, "2002-10-10T12:00:00.05Z", "2002-10-10T12:00:00.05Z"},
        {DT, "2002-10-10T12:00", nullptr},
        {DT, "2002-10-10 12:00:00", nullptr},
        // 24:00:00 of a time is the midnight that begins the day.
        {TIME, "24:00:00", "00:00:00"},
        {TIME, "12:00:00.5Z", "12:00:00.5Z"},
        {TIME, "1:00:00", nullptr},
        {TIME, "-12:00:00", nullptr},
        {TIME, "12:00:00+15:00", nullptr},
        {TIME, "12:00:00+14:01", nullptr},
        {TIME, "12:00:00+14:00", "22:00:00Z"},
        {TIME, "12:00:00+05", nullptr},
        {TIME, "12:00:00 05:00", nullptr},
        {TIME, "12:00:00Zx", nullptr},
        // A zone brings a date or g-type value to UTC: east of UTC it may
        // move to the day, month or year before.
        {DATE, "2002-10-10+05:00", "2002-10-09Z"},
        {DATE, "2002-10-10-05:00", "2002-10-10Z"},
        {GY, "2002-05:00", "2002Z"},
        {GY, "2002+05:00", "2001Z"},
        {GYM, "2002-10-05:00", "2002-10Z"},
        {GYM, "2002-10", "2002-10"},
        // Years: four digits at least, no leading zero beyond, no year 0.
        {DATE, "02-10-10", nullptr},
        {DATE, "0000-01-01", nullptr},
        {DATE, "02002-01-01", nullptr},
        {DATE, "+2002-01-01", nullptr},
        {DATE, "2002-1-01", nullptr},
        {DATE, "2002-13-01", nullptr},
        {DATE, "2002-10-10T", nullptr},
        {GY, "2002", "2002"},
        {DATE, "-0001-02-29", "-0001-02-29"},
        {DATE, "-0002-02-29", nullptr},
        {GYM, "2002", nullptr},
        {DATE, "", nullptr}};
    for (const auto &r : rows) {
        DezDateTime dt{};
        int ok = Read(f, r.type, r.text, &dt);
        EXPECT_EQ(ok, r.canonical ? 1 : 0) << r.text;
        // Needs both conditions: a row that was wrongly accepted has no expected text, and a
        // std::string must not be compared with a null pointer.
        if (ok && r.canonical) {
            EXPECT_EQ(Canonical(f, r.type, dt), r.canonical) << r.text;
        }
    }
    // The record itself already holds UTC, so the shift is done by the reader and not by the
    // writing of the canonical text.
    DezDateTime dt = Must(f, DT, "2002-10-10T12:00:00+05:00");
    EXPECT_EQ(dt.hour, 7);
    EXPECT_EQ(dt.timeZone, 1u);
    // Fields that the type leaves out are -1 in the record, even after a zone was applied, so the
    // shift must not leave the month or hour it worked with behind.
    dt = Must(f, GY, "2002-05:00");
    EXPECT_EQ(dt.year, 2002);
    EXPECT_EQ(dt.month, -1);
    EXPECT_EQ(dt.hour, -1);
    // The year is stored as a positive number with the sign apart, so code that uses the year must
    // look at negative too.
    dt = Must(f, DT, "-0044-03-15T12:00:00");
    EXPECT_EQ(dt.year, 44);
    EXPECT_EQ(dt.negative, 1u);
}

TEST_P(DezDtRoad, PartialOrder)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // The orders are -1, 0 and 1, with -2 where neither value can be placed first. A value without
    // a zone may lie up to 14 hours either way: 2002-10-11T03:00:00 is at the earliest 13:00Z on
    // the tenth, hence after 12:00Z. A month has 28 to 31 days, so P1M against P30D is undecided
    // but P1M is less than P32D. In the same way P1Y is undecided against 365 and 366 days and
    // less than 367.
    const struct { uint32_t type; const char *a, *b; int32_t order; } rows[] = {
        {DT, "2002-10-10T12:00:00Z", "2002-10-10T12:00:00", -2},
        {DT, "2002-10-10T12:00:00Z", "2002-10-11T03:00:00", -1},
        {DT, "2002-10-11T03:00:00", "2002-10-10T12:00:00Z", 1},
        {DT, "2002-10-10T12:00:00+05:00", "2002-10-10T07:00:00Z", 0},
        {DT, "2002-10-10T12:00:00.5", "2002-10-10T12:00:00.25", 1},
        {DT, "2002-10-10T12:00:00.50", "2002-10-10T12:00:00.5", 0},
        {DT, "-0002-01-01T00:00:00", "0001-01-01T00:00:00", -1},
        {DT, "-0002-01-01T00:00:00", "-0001-01-01T00:00:00", -1},
        {DATE, "2002-10-10", "2002-10-10Z", -2},
        // A value with fields left out is ordered by its starting instant
        // against one with a zone, as a whole date-time is.
        {DATE, "2000-01-01", "2001-02-03Z", -1},
        {DATE, "2001-02-03Z", "2000-01-01", 1},
        {DATE, "2002-10-10", "2002-10-11Z", -1},
        {DATE, "2002-10-11Z", "2002-10-10", 1},
        {GY, "2000", "2001Z", -1},
        {GY, "2001", "2001Z", -2},
        {GYM, "2001-03Z", "2001-01", 1},
        {GMD, "--10-05", "--10-07Z", -1},
        {GMD, "--02-29", "--02-29Z", -2},
        {GMD, "--02-29", "--03-01Z", -1},
        {GM, "--11", "--09Z", 1},
        {TIME, "10:00:00", "23:30:00Z", -2},
        {TIME, "01:00:00", "23:00:00Z", -1},
        {TIME, "23:00:00+02:00", "05:00:00", 1},
        {GMD, "--10-05", "--10-05", 0},
        {TIME, "24:00:00", "00:00:00", 0},
        {DUR, "P1M", "P30D", -2},
        {DUR, "P1M", "P32D", -1},
        {DUR, "PT24H", "P1D", 0},
        {DUR, "P1Y", "P365D", -2},
        {DUR, "P1Y", "P366D", -2},
        {DUR, "P1Y", "P367D", -1},
        {DUR, "-P1D", "PT1H", -1},
        {DUR, "PT1.5S", "PT1.25S", 1}};
    for (const auto &r : rows) {
        DezDateTime a = Must(f, r.type, r.a), b = Must(f, r.type, r.b);
        EXPECT_EQ(VxsuCompareDTs(&a, &b), r.order) << r.a << " " << r.b;
    }
    // Only the built-in id of the type and the date-time members of the values are filled in, so
    // the general comparison has to choose the date-time order from the type record.
    DezTypeRec t{};
    t.builtinId = static_cast<int32_t>(DT);
    DezValRec va{}, vb{};
    va.v.dt = Must(f, DT, "2002-10-10T12:00:00+05:00");
    vb.v.dt = Must(f, DT, "2002-10-10T07:00:00Z");
    EXPECT_EQ(VxsuValueCompare(f.sc, &t, &va, &vb), 0);
}

TEST_P(DezDtRoad, AddingDurations)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    // Months are added before days, and a day beyond the end of the new month is cut to its last:
    // 2000-01-31 plus P1M gives 02-29. 146097 days are 400 Gregorian years (400 * 365 + 97), so
    // adding them to 2000-01-01 lands on 2400-01-01, and going back one day more than that lands
    // on 1599-12-31.
    const struct { uint32_t type; const char *start, *dur, *result; } rows[] = {
        {DATE, "2000-01-31", "P1M", "2000-02-29"},
        {DATE, "2000-03-01", "-P1D", "2000-02-29"},
        {DATE, "2000-02-29", "P1Y", "2001-02-28"},
        {DATE, "2000-01-01", "P146097D", "2400-01-01"},
        {DATE, "2000-01-01", "-P146098D", "1599-12-31"},
        {DT, "2000-01-12T12:13:14Z", "P1Y3M5DT7H10M3.3S", "2001-04-17T19:23:17.3Z"},
        // A negative duration borrows its fraction from the seconds.
        {DT, "2000-01-01T00:00:01.5", "-PT0.7S", "2000-01-01T00:00:00.8"},
        {DT, "2000-01-01T00:00:00", "-PT0.5S", "1999-12-31T23:59:59.5"},
        {DT, "2000-01-01T00:00:00.5", "PT0.5S", "2000-01-01T00:00:01"},
        {DT, "-0001-06-01T00:00:00", "-P1M", "-0001-05-01T00:00:00"},
        // No year 0: the day before 0001-01-01 is in -0001, a leap year.
        {DT, "0001-01-01T00:00:00", "-P1D", "-0001-12-31T00:00:00"},
        {DATE, "0001-03-01", "-P1Y1D", "-0001-02-29"},
        {GYM, "2000-12", "P1M", "2001-01"}};
    for (const auto &r : rows) {
        DezDateTime s = Must(f, r.type, r.start), d = Must(f, DUR, r.dur), out{};
        // The call further down starts from s again, so this one must leave its input unchanged
        // for both to reach the same result.
        VxsuAddDur2DT(&out, &s, &d);
        EXPECT_EQ(Canonical(f, r.type, out), r.result) << r.start << " + " << r.dur;
        // The result may be the date-time itself.
        VxsuAddDur2DT(&s, &s, &d);
        EXPECT_EQ(Canonical(f, r.type, s), r.result) << r.start << " + " << r.dur;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DezDtRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

TEST(DezDt, MonthLengthsAndTheTimeAndZoneReaders)
{
    // A month outside 1 to 12 is brought into range and moves the year with it: month 14 of 2003
    // is February 2004 and has 29 days, and month 0 of 2001 is December 2000. 1900 is divisible by
    // 100 but not by 400, so its February has 28.
    const struct { int32_t year, month, days; } rows[] = {
        {2000, 2, 29}, {1900, 2, 28}, {2004, 2, 29}, {2001, 4, 30}, {2001, 13, 31}, {2001, 0, 31}, {2003, 14, 29}};
    for (const auto &r : rows) EXPECT_EQ(VxsuMaxDayInMonth4(r.year, r.month), r.days) << r.year << "-" << r.month;
    // Wraps the first argument into the range from the second up to, but not including, the third.
    // For -1 in 1 to 13: -1 - 1 = -2, which is 10 modulo 12, plus 1 gives 11. The plain % of C++
    // would keep the negative sign.
    EXPECT_EQ(VxsuModulo(0, 1, 13), 12);
    EXPECT_EQ(VxsuModulo(13, 1, 13), 1);
    EXPECT_EQ(VxsuModulo(12, 1, 13), 12);
    EXPECT_EQ(VxsuModulo(-1, 1, 13), 11);

    SchemaCtx f("UTF-16");
    ASSERT_NE(f.sc, nullptr);
    DezDateTime dt{};
    // The time reader is called directly here, so the test itself marks the day as left out; the
    // zeroed record would hold 0 instead.
    dt.day = -1;
    const void *end = nullptr;
    const void *text = f.S("12:34:56.780+01:00");
    // Reads the time alone and reports where it stopped, so the zone can be read as a second step
    // from the same text.
    ASSERT_EQ(VxsuUTime(f.sc, text, &dt, &end), 1);
    EXPECT_EQ(dt.second, 56);
    EXPECT_EQ(dt.fraction, 78);
    // The 12 units of "12:34:56.780". All fraction digits are consumed although the trailing zero
    // is dropped from the value, 78.
    EXPECT_EQ(static_cast<const uint16_t *>(end) - static_cast<const uint16_t *>(text), 12);
    // Continues at the sign and changes the record in place: 12:34 at +01:00 becomes 11:34.
    ASSERT_EQ(VxsuUTimeZone(f.sc, end, &dt), 1);
    EXPECT_EQ(dt.hour, 11);
    int32_t frac = 0;
    uint32_t digits = 0;
    const uint16_t *fend = nullptr;
    const uint16_t *ftext = static_cast<const uint16_t *>(f.S("0500x"));
    // Trailing zeros are dropped but leading ones count: "0500" gives the value 5 with 2 digits,
    // which keeps .05 apart from .5. The end lies after all four digits, on the 'x'.
    ASSERT_EQ(VxsuUF2L(f.sc, ftext, &frac, &digits, &fend), 1);
    EXPECT_EQ(frac, 5);
    EXPECT_EQ(digits, 2u);
    EXPECT_EQ(fend, ftext + 4);
    // At least one digit is required.
    EXPECT_EQ(VxsuUF2L(f.sc, static_cast<const uint16_t *>(f.S("x")), &frac, &digits, &fend), 0);

    // The byte readers are called with plain literals below, which fits because this context works
    // in a single-byte encoding.
    SchemaCtx b("WE8ISO8859P1");
    ASSERT_NE(b.sc, nullptr);
    DezDateTime t{};
    t.day = -1;
    // Text after the time is no error at this level; the end pointer leaves the decision about it
    // to the caller.
    ASSERT_EQ(VxsuTime(b.sc, "23:59:59rest", &t, &end), 1);
    EXPECT_STREQ(static_cast<const char *>(end), "rest");
    EXPECT_EQ(VxsuTimeZone(b.sc, "Z", &t), 1);
    EXPECT_EQ(t.timeZone, 1u);
    // An offset must begin with its sign.
    EXPECT_EQ(VxsuTimeZone(b.sc, "05:00", &t), 0);
}

}  // namespace
