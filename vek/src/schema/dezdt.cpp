// Values of duration, dateTime, time, date and the g-types in one record:
// their lexical forms read (a value with a time zone brought to UTC as it
// is read), day-of-month limits, a duration added to a date-time, the
// partial order with its indeterminate result, and the canonical text.
// Readers and writers serve single-byte data and, in their U twins, UTF-16
// data; both run the same steps over the units of their width.
//
// The lexical forms are those of XML Schema 1.0: four-digit years at least
// (no leading zero beyond four digits, no year 0), two-digit months, days,
// hours, minutes and seconds, a duration with at least one component and
// no empty time part, time zones from -14:00 to +14:00 with their sign.
// Kept beside them: gMonth also in its first-edition form --MM--.
#include <cstring>

#include "vekschemaint.h"

namespace {

const int32_t kDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Fractional seconds hold nine digits at most; further digits are read and
// dropped.
enum : uint32_t { MaxFractionDigits = 9 };
const int64_t kPow10[MaxFractionDigits + 1] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};

void x_clear(DezDateTime *dt, int32_t absent)
{
    dt->year = dt->month = dt->day = dt->hour = dt->minute = dt->second = absent;
    dt->fraction = 0;
    dt->fractionDigits = dt->negative = dt->timeZone = dt->duration = 0;
}

// Exactly two digits.
template <class U, class M> bool x_two(const M &a, const U **p, int32_t *v)
{
    const U *s = *p;
    if (!DezDigit(a(s[0])) || !DezDigit(a(s[1]))) return false;
    *v = static_cast<int32_t>((a(s[0]) - '0') * 10 + (a(s[1]) - '0'));
    *p = s + 2;
    return true;
}

// One or more digits, 32-bit, no sign; the digit count.
template <class U, class M> bool x_digits(const M &a, const U **p, int32_t *v, uint32_t *count)
{
    const U *s = *p;
    int64_t n = 0;
    uint32_t c = 0;
    while (DezDigit(a(*s))) {
        n = n * 10 + (a(*s++) - '0');
        if (n > INT32_MAX) return false;
        ++c;
    }
    if (!c) return false;
    *v = static_cast<int32_t>(n);
    *count = c;
    *p = s;
    return true;
}

// The digits after a decimal point: at least one.  Trailing zeros are
// removed from the value and the count (.500 is 5 with 1 digit).
template <class U, class M> bool x_fraction(const M &a, const U *p, int32_t *fraction, uint32_t *digits,
                                            const U **end)
{
    if (!DezDigit(a(*p))) return false;
    int64_t v = 0;
    uint32_t n = 0;
    for (; DezDigit(a(*p)); ++p) {
        if (n == MaxFractionDigits) continue;
        v = v * 10 + (a(*p) - '0');
        ++n;
    }
    while (n && v % 10 == 0) v /= 10, --n;
    *fraction = static_cast<int32_t>(v);
    *digits = n;
    *end = p;
    return true;
}

template <class U, class M> int x_duration(const M &a, const U *p, DezDateTime *dt)
{
    x_clear(dt, 0);
    if (a(*p) == '-') dt->negative = 1, ++p;
    if (a(*p) != 'P') return 0;
    ++p;
    // Designators in their order; each at most once.
    static const char kDate[] = "YMD", kTime[] = "HMS";
    int32_t *dateField[3] = {&dt->year, &dt->month, &dt->day};
    int32_t *timeField[3] = {&dt->hour, &dt->minute, &dt->second};
    uint32_t next = 0, parts = 0;
    while (*p && a(*p) != 'T') {
        int32_t v = 0;
        uint32_t n = 0;
        if (!x_digits(a, &p, &v, &n)) return 0;
        uint32_t d = a(*p);
        while (next < 3 && static_cast<uint32_t>(kDate[next]) != d) ++next;
        if (next == 3) return 0;
        *dateField[next++] = v;
        ++p;
        ++parts;
    }
    if (a(*p) == 'T') {
        ++p;
        if (!*p) return 0;
        next = 0;
        while (*p) {
            int32_t v = 0;
            uint32_t n = 0;
            if (!x_digits(a, &p, &v, &n)) return 0;
            uint32_t d = a(*p);
            if (d == '.') {
                // Fractional seconds end the time part.
                if (!x_fraction(a, p + 1, &dt->fraction, &dt->fractionDigits, &p) || a(*p) != 'S') return 0;
                d = 'S';
            }
            while (next < 3 && static_cast<uint32_t>(kTime[next]) != d) ++next;
            if (next == 3) return 0;
            *timeField[next++] = v;
            ++p;
            ++parts;
        }
    }
    if (!parts) return 0;
    dt->duration = 1;
    return 1;
}

// hh:mm:ss with an optional fraction; 24:00:00 only as the end of a day.
template <class U, class M> int x_time(const M &a, const U *p, DezDateTime *dt, const U **end)
{
    int32_t h, m, s;
    if (!x_two(a, &p, &h) || a(*p++) != ':' || !x_two(a, &p, &m) || a(*p++) != ':' || !x_two(a, &p, &s)) return 0;
    if (h > 24 || m > 59 || s > 59) return 0;
    dt->fraction = 0;
    dt->fractionDigits = 0;
    if (a(*p) == '.' && !x_fraction(a, p + 1, &dt->fraction, &dt->fractionDigits, &p)) return 0;
    if (h == 24 && (m || s || dt->fraction)) return 0;
    dt->hour = h;
    dt->minute = m;
    dt->second = s;
    if (h == 24) {
        // The first instant of the next day; a time alone is midnight.
        if (dt->day >= 1) {
            DezDateTime none;
            x_clear(&none, 0);
            VxsuAddDur2DT(dt, dt, &none);
        } else {
            dt->hour = 0;
        }
    }
    *end = p;
    return 1;
}

template <class U, class M> int x_zone(const M &a, const U *p, DezDateTime *dt)
{
    dt->timeZone = 0;
    if (a(p[0]) == 'Z' && !p[1]) {
        dt->timeZone = 1;
        return 1;
    }
    uint32_t sign = a(*p++);
    int32_t h, m;
    if ((sign != '+' && sign != '-') || !x_two(a, &p, &h) || a(*p++) != ':' || !x_two(a, &p, &m) || *p) return 0;
    if (h > 14 || m > 59 || (h == 14 && m)) return 0;
    dt->timeZone = 1;
    // A zone east of UTC is subtracted, one west of it added.
    DezDateTime off;
    x_clear(&off, 0);
    off.duration = 1;
    off.hour = h;
    off.minute = m;
    off.negative = sign == '+' ? 1u : 0u;
    VxsuAddDur2DT(dt, dt, &off);
    return 1;
}

template <class U, class M> int x_dateTime(const M &a, DezCtx *sc, const U *p, uint32_t t, DezDateTime *dt)
{
    x_clear(dt, -1);
    bool withYear = t == DEZ_BT_DATE || t == DEZ_BT_DATETIME || t == DEZ_BT_GYEAR || t == DEZ_BT_GYEARMONTH;
    if (withYear) {
        if (a(*p) == '-') dt->negative = 1, ++p;
        uint32_t n = 0;
        const U *start = p;
        if (!x_digits(a, &p, &dt->year, &n) || n < 4 || (n > 4 && a(*start) == '0') || dt->year == 0) return 0;
        if (t != DEZ_BT_GYEAR) {
            if (a(*p++) != '-' || !x_two(a, &p, &dt->month) || dt->month < 1 || dt->month > 12) return 0;
            if (t != DEZ_BT_GYEARMONTH) {
                if (a(*p++) != '-' || !x_two(a, &p, &dt->day) || dt->day < 1 || dt->day > 31) return 0;
                // A day beyond its month is refused before 24:00:00 or a
                // zone could move it on.
                if (!VxsuDateTimeCheck(sc, dt)) return 0;
                if (t == DEZ_BT_DATETIME && (a(*p++) != 'T' || !x_time(a, p, dt, &p))) return 0;
            }
        }
    } else if (t == DEZ_BT_TIME) {
        if (!x_time(a, p, dt, &p)) return 0;
    } else if (t == DEZ_BT_GMONTH || t == DEZ_BT_GMONTHDAY || t == DEZ_BT_GDAY) {
        if (a(p[0]) != '-' || a(p[1]) != '-') return 0;
        p += 2;
        if (t == DEZ_BT_GDAY) {
            if (a(*p++) != '-' || !x_two(a, &p, &dt->day) || dt->day < 1 || dt->day > 31) return 0;
        } else {
            if (!x_two(a, &p, &dt->month) || dt->month < 1 || dt->month > 12) return 0;
            if (t == DEZ_BT_GMONTHDAY) {
                if (a(*p++) != '-' || !x_two(a, &p, &dt->day) || dt->day < 1 || dt->day > 31) return 0;
            } else if (a(p[0]) == '-' && a(p[1]) == '-') {
                p += 2;
            }
        }
    } else {
        return 0;
    }
    if (!VxsuDateTimeCheck(sc, dt)) return 0;
    if (*p && !x_zone(a, p, dt)) return 0;
    return VxsuDateTimeCheck(sc, dt);
}

template <class U> void x_put(U **o, uint32_t unit) { *(*o)++ = static_cast<U>(unit); }

template <class U> void x_num(const DezCtx *sc, U **o, int64_t v, uint32_t width)
{
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(width), static_cast<long long>(v));
    for (int i = 0; i < n; ++i) x_put(o, DezUnit(sc, digits[i]));
}

template <class U> void x_norm(const DezCtx *sc, const DezValRec *value, U *o)
{
    const DezDateTime *dt = &value->v.dt;
    uint32_t t = value->type;
    if (dt->negative) x_put(&o, DezUnit(sc, '-'));
    if (dt->year >= 0) {
        x_num(sc, &o, dt->year, 4);
        if (t != DEZ_BT_GYEAR) x_put(&o, DezUnit(sc, '-'));
    } else if (t == DEZ_BT_GMONTH || t == DEZ_BT_GMONTHDAY || t == DEZ_BT_GDAY) {
        // The g-types without a year keep the hyphens of their lexical form.
        x_put(&o, DezUnit(sc, '-'));
        x_put(&o, DezUnit(sc, '-'));
        if (t == DEZ_BT_GDAY) x_put(&o, DezUnit(sc, '-'));
    }
    if (dt->month >= 0) {
        x_num(sc, &o, dt->month, 2);
        if (t != DEZ_BT_GYEARMONTH && t != DEZ_BT_GMONTH) x_put(&o, DezUnit(sc, '-'));
    }
    if (dt->day >= 0) {
        x_num(sc, &o, dt->day, 2);
        if (t == DEZ_BT_DATETIME) x_put(&o, DezUnit(sc, 'T'));
    }
    if (t == DEZ_BT_DATETIME || t == DEZ_BT_TIME) {
        x_num(sc, &o, dt->hour, 2);
        x_put(&o, DezUnit(sc, ':'));
        x_num(sc, &o, dt->minute, 2);
        x_put(&o, DezUnit(sc, ':'));
        x_num(sc, &o, dt->second, 2);
        if (dt->fraction) {
            x_put(&o, DezUnit(sc, '.'));
            x_num(sc, &o, dt->fraction, dt->fractionDigits);
        }
    }
    if (dt->timeZone) x_put(&o, DezUnit(sc, 'Z'));
    *o = 0;
}

int64_t x_floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t x_mod(int64_t a, int64_t b) { return a - x_floorDiv(a, b) * b; }

int32_t x_clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

int64_t x_days(int64_t year, int64_t month)
{
    int64_t m = x_mod(month - 1, 12) + 1;
    int64_t y = year + (month - m) / 12;
    if (m == 2) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
    return kDays[m];
}

}  // namespace

int VxsuTimeDuration(DezCtx *sc, const void *text, DezDateTime *dt)
{
    return text ? x_duration(DezUnitsOf{sc}, static_cast<const uint8_t *>(text), dt) : 0;
}

int VxsuUTimeDuration(DezCtx *, const void *text, DezDateTime *dt)
{
    return text ? x_duration(DezUnits16{}, static_cast<const uint16_t *>(text), dt) : 0;
}

int VxsuDateTime(DezCtx *sc, const void *text, uint32_t type, DezDateTime *dt)
{
    return text ? x_dateTime(DezUnitsOf{sc}, sc, static_cast<const uint8_t *>(text), type, dt) : 0;
}

int VxsuUDateTime(DezCtx *sc, const void *text, uint32_t type, DezDateTime *dt)
{
    return text ? x_dateTime(DezUnits16{}, sc, static_cast<const uint16_t *>(text), type, dt) : 0;
}

int VxsuTime(DezCtx *sc, const void *text, DezDateTime *dt, const void **end)
{
    const uint8_t *p = static_cast<const uint8_t *>(text);
    if (!p || !x_time(DezUnitsOf{sc}, p, dt, &p)) return 0;
    if (end) *end = p;
    return 1;
}

int VxsuUTime(DezCtx *, const void *text, DezDateTime *dt, const void **end)
{
    const uint16_t *p = static_cast<const uint16_t *>(text);
    if (!p || !x_time(DezUnits16{}, p, dt, &p)) return 0;
    if (end) *end = p;
    return 1;
}

int VxsuTimeZone(DezCtx *sc, const void *text, DezDateTime *dt)
{
    return text ? x_zone(DezUnitsOf{sc}, static_cast<const uint8_t *>(text), dt) : 0;
}

int VxsuUTimeZone(DezCtx *, const void *text, DezDateTime *dt)
{
    return text ? x_zone(DezUnits16{}, static_cast<const uint16_t *>(text), dt) : 0;
}

int VxsuUF2L(DezCtx *, const uint16_t *text, int32_t *fraction, uint32_t *digits, const uint16_t **end)
{
    const uint16_t *e = nullptr;
    if (!text || !x_fraction(DezUnits16{}, text, fraction, digits, &e)) return 0;
    if (end) *end = e;
    return 1;
}

int VxsuDateTimeCheck(DezCtx *, const DezDateTime *dt)
{
    if (dt->month < 0 || dt->day < 0) return 1;
    // Without a year the month's longest length applies (February has 29
    // days in a leap year, never 30).
    int64_t year = dt->year < 0 ? 2000 : (dt->negative ? 1 - int64_t(dt->year) : dt->year);
    return dt->day <= x_days(year, dt->month) ? 1 : 0;
}

int32_t VxsuMaxDayInMonth4(int32_t year, int32_t month) { return static_cast<int32_t>(x_days(year, month)); }

int32_t VxsuModulo(int32_t value, int32_t, int32_t) { return static_cast<int32_t>(x_mod(int64_t(value) - 1, 12) + 1); }

void VxsuAddDur2DT(DezDateTime *result, const DezDateTime *s, const DezDateTime *d)
{
    const DezDateTime S = *s;
    int64_t sign = d->negative ? -1 : 1;
    int64_t dy = sign * d->year, dm = sign * d->month, dd = sign * d->day;
    int64_t dh = sign * d->hour, dmin = sign * d->minute, dsec = sign * d->second;
    int64_t dfrac = sign * d->fraction;
    if (result != s) {
        x_clear(result, -1);
        result->timeZone = S.timeZone;
    }
    // Years count on a line without a year 0: -0001 is the year before
    // 0001 (and a leap year, as every fourth year before it).
    int64_t sy = S.year < 0 ? 0 : (S.negative ? 1 - int64_t(S.year) : S.year);
    int64_t sm = S.month < 0 ? 1 : S.month;
    int64_t sh = S.hour < 0 ? 0 : S.hour, smin = S.minute < 0 ? 0 : S.minute, ss = S.second < 0 ? 0 : S.second;

    int64_t temp = sm + dm;
    int64_t rm = x_mod(temp - 1, 12) + 1;
    int64_t carry = x_floorDiv(temp - rm, 12);
    int64_t ry = sy + dy + carry;

    // Fractions on the longer digit count; a sum beyond one second
    // carries, a negative one borrows.
    uint32_t digits = S.fractionDigits > d->fractionDigits ? S.fractionDigits : d->fractionDigits;
    if (digits > MaxFractionDigits) digits = MaxFractionDigits;
    int64_t fs = S.fraction * kPow10[digits - (S.fractionDigits < digits ? S.fractionDigits : digits)];
    int64_t fd = dfrac * kPow10[digits - (d->fractionDigits < digits ? d->fractionDigits : digits)];
    int64_t frac = fs + fd;
    carry = x_floorDiv(frac, kPow10[digits]);
    frac -= carry * kPow10[digits];
    while (digits && frac % 10 == 0) frac /= 10, --digits;
    if (!frac) digits = 0;

    temp = carry + ss + dsec;
    int64_t rs = x_mod(temp, 60);
    carry = x_floorDiv(temp - rs, 60);
    temp = carry + smin + dmin;
    int64_t rmin = x_mod(temp, 60);
    carry = x_floorDiv(temp - rmin, 60);
    temp = carry + sh + dh;
    int64_t rh = x_mod(temp, 24);
    carry = x_floorDiv(temp - rh, 24);

    int64_t max = x_days(ry, rm);
    int64_t sd = S.day < 1 ? 1 : (S.day > max ? max : S.day);
    int64_t rd = sd + dd + carry;
    // Whole 400-year cycles (146097 days) first, then month by month.
    if (rd > 146097 || rd < -146097) {
        int64_t cycles = rd / 146097;
        rd -= cycles * 146097;
        ry += cycles * 400;
    }
    for (;;) {
        if (rd < 1) {
            rd += x_days(ry, rm - 1);
            carry = -1;
        } else if (rd > x_days(ry, rm)) {
            rd -= x_days(ry, rm);
            carry = 1;
        } else {
            break;
        }
        temp = rm + carry;
        rm = x_mod(temp - 1, 12) + 1;
        ry += x_floorDiv(temp - rm, 12);
    }

    result->month = S.month < 0 ? -1 : static_cast<int32_t>(rm);
    result->day = S.day < 0 ? -1 : static_cast<int32_t>(rd);
    result->hour = S.hour < 0 ? -1 : static_cast<int32_t>(rh);
    result->minute = S.minute < 0 ? -1 : static_cast<int32_t>(rmin);
    result->second = S.second < 0 ? -1 : static_cast<int32_t>(rs);
    result->fraction = static_cast<int32_t>(frac);
    result->fractionDigits = digits;
    if (S.year < 0) {
        result->year = -1;
    } else {
        result->negative = ry < 1 ? 1u : 0u;
        result->year = x_clamp(ry < 1 ? 1 - ry : ry);
    }
}

int32_t VxsuCompDTs(const DezDateTime *a, const DezDateTime *b)
{
    if (a->negative && !b->negative) return -1;
    if (b->negative && !a->negative) return 1;
    if (a->timeZone != b->timeZone) {
        // Values of one type with fields left out (a date, a gYearMonth)
        // are ordered by their starting instants: the first month, day
        // and moment, and a leap year for a year left out.
        int32_t DezDateTime::*const fields[6] = {&DezDateTime::year, &DezDateTime::month, &DezDateTime::day,
                                                        &DezDateTime::hour, &DezDateTime::minute, &DezDateTime::second};
        const int32_t starts[6] = {1972, 1, 1, 0, 0, 0};
        DezDateTime sa = *a, sb = *b;
        for (int i = 0; i < 6; ++i) {
            if ((a->*fields[i] < 0) != (b->*fields[i] < 0)) return -2;
            if (a->*fields[i] < 0) sa.*fields[i] = sb.*fields[i] = starts[i];
        }
        a = &sa;
        b = &sb;
        // The value without a zone lies somewhere within 14 hours of its
        // own reading.
        const DezDateTime *p = a->timeZone ? b : a, *q = a->timeZone ? a : b;
        int32_t flip = a->timeZone ? -1 : 1;
        DezDateTime fourteen, shifted;
        x_clear(&fourteen, 0);
        fourteen.duration = 1;
        fourteen.hour = 14;
        VxsuAddDur2DT(&shifted, p, &fourteen);
        shifted.timeZone = 1;
        if (VxsuCompareDTs(&shifted, q) == -1) return -1 * flip;
        fourteen.negative = 1;
        VxsuAddDur2DT(&shifted, p, &fourteen);
        shifted.timeZone = 1;
        if (VxsuCompareDTs(&shifted, q) == 1) return 1 * flip;
        return -2;
    }
    const int32_t av[6] = {a->negative ? -a->year : a->year, a->month, a->day, a->hour, a->minute, a->second};
    const int32_t bv[6] = {b->negative ? -b->year : b->year, b->month, b->day, b->hour, b->minute, b->second};
    const bool ap[6] = {a->year >= 0, a->month >= 0, a->day >= 0, a->hour >= 0, a->minute >= 0, a->second >= 0};
    const bool bp[6] = {b->year >= 0, b->month >= 0, b->day >= 0, b->hour >= 0, b->minute >= 0, b->second >= 0};
    for (int i = 0; i < 6; ++i) {
        if (ap[i] != bp[i]) return -2;
        if (!ap[i]) continue;
        if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
    }
    int64_t fa = a->fraction, fb = b->fraction;
    if (fa && fb) {
        if (a->fractionDigits < b->fractionDigits) fa *= kPow10[b->fractionDigits - a->fractionDigits];
        else fb *= kPow10[a->fractionDigits - b->fractionDigits];
    }
    return fa < fb ? -1 : fa > fb ? 1 : 0;
}

int32_t VxsuCompareDTs(const DezDateTime *a, const DezDateTime *b)
{
    if (!a->duration) return VxsuCompDTs(a, b);
    // Durations are ordered by what they add to four date-times whose
    // months differ in length.
    static const int32_t kRef[4][3] = {{1696, 9, 1}, {1697, 2, 1}, {1903, 3, 1}, {1903, 7, 1}};
    int32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        DezDateTime base, x, y;
        x_clear(&base, 0);
        base.year = kRef[i][0];
        base.month = kRef[i][1];
        base.day = kRef[i][2];
        base.timeZone = 1;
        VxsuAddDur2DT(&x, &base, a);
        VxsuAddDur2DT(&y, &base, b);
        int32_t r = VxsuCompDTs(&x, &y);
        if (i && r != result) return -2;
        result = r;
    }
    return result;
}

void VxsuNormDateTime(DezCtx *sc, const DezValRec *value, void *buffer)
{
    x_norm(sc, value, static_cast<uint8_t *>(buffer));
}

void VxsuUNormDateTime(DezCtx *sc, const DezValRec *value, void *buffer)
{
    x_norm(sc, value, static_cast<uint16_t *>(buffer));
}
