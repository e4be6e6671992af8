// Clocks, broken-down time caches and the date texts of logs and HTTP
// headers.  A busy server formats the same second thousands of times, so
// conversions and log-date texts are cached in two slots per kind, one for
// odd and one for even seconds: the current second stays valid while the
// next one is being formatted into the other slot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/time.h>

#include "utl/wxut.h"
#include "utl/wxut_int.h"
#include "pandro/pandro.h"
#include "memmgr/wxmm.h"

// Converts between seconds since 1970, the microsecond counter, broken-down times and date texts.
// wxdtStartup reads the wall clock and the counter as a pair, from which wxdtFormatUtime later
// turns a counter value into a date. Cached conversions and texts are looked up by key in small
// slot arrays, where each slot has its own mutex and is refilled on a miss.
// Util_InitGMTOffsetStrings prepares the offset texts that Util_FormatLogDate puts after local
// times. Util_MakeTime goes the other way, from an HTTP date to seconds, and reports failure as 0.
int64_t    wxdtEpochTime;
uint64_t   wxdtEpochUsecs;
wxtdMutexT wxdtSlock;
void      *wxatmTraceHdl;

// Local log dates show a zero offset until Util_InitGMTOffsetStrings has run. The sizes hold sign,
// digits and terminator, and x_FormatOffset writes with the same limits of 6 and 7.
char gszOffsetTimeDaylightOff[6] = "+0000";
char gszOffsetTimeDaylightOn[6] = "+0000";
char gszEzhOffsetTimeDaylightOff[7] = "+00:00";
char gszEzhOffsetTimeDaylightOn[7] = "+00:00";

const char *const gaDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, so January is 0. Util_FormatLogDate copies exactly three characters of an
// entry.
const char *const gaMONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int (*wxutFormatHook)(char *buf, uint32_t size, const char *fmt, va_list ap) = nullptr;

int wxutVFormat(char *buf, uint32_t size, const char *fmt, va_list ap)
{
    // The hook comes before the checks below, so an installed hook receives a null buffer or a
    // zero size as well.
    if (wxutFormatHook) return wxutFormatHook(buf, size, fmt, ap);
    if (size == 0 || !buf) return 0;
    const int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0) buf[0] = '\0';
    // The result is the length actually stored, unlike that of vsnprintf: a 15-character text in a
    // 10-byte buffer gives 9.
    return n < 0 ? 0 : (static_cast<uint32_t>(n) >= size ? static_cast<int>(size - 1) : n);
}

int wxutFormat(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = wxutVFormat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Trace component of the threading layer.
static const int kThreadingTraceComponent_wxdt = 6;

void wxdtStartup(void)
{
    wxtdMutex_NewF(&wxdtSlock, WXMM_COMMENT);
    // The two readings stand for the same instant. Whatever time passes between them becomes a
    // constant error in each date from wxdtFormatUtime.
    wxdtEpochTime = wxdtGetTime();
    wxdtEpochUsecs = wxdtGetCurrentMicrosecondCounter();
}

void wxdtShutdown(void) { wxtdMutex_DeleteF(&wxdtSlock, WXMM_COMMENT); }

void wxatmStartup(void) { wxatmTraceHdl = wxdgTraceOpen(kThreadingTraceComponent_wxdt); }

void wxatmShutdown(void)
{
    wxdgTraceClose(static_cast<wxdgTraceRowT *>(wxatmTraceHdl));
    wxatmTraceHdl = nullptr;
}

// ---------------------------------------------------------------------------
// Clocks
// ---------------------------------------------------------------------------

int64_t wxdtGetTime(void) { return (int64_t)time(nullptr); }

void wxdtGetTimeVal(wxdtTimeVal *out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    out->sec = tv.tv_sec;
    out->usec = tv.tv_usec;
}

// Nanoseconds since 1970, but in steps of a microsecond: 2 s and 5 us give 2000005000. It follows
// the wall clock, so setting the clock can make it jump.
int64_t wxdtGetHighRes(void)
{
    wxdtTimeVal tv;
    wxdtGetTimeVal(&tv);
    return tv.sec * 1000000000LL + tv.usec * 1000LL;
}

uint64_t wxdtGetCurrentMicrosecondCounter(void) { return (uint64_t)pdtrgftime64(); }

int wxdtIsMicrosecondCounterExpired(uint64_t deadline)
{
    return wxdtGetCurrentMicrosecondCounter() >= deadline ? 1 : 0;
}

uint64_t wxdtGetMicrosecondDifference(uint64_t first, uint64_t last, int *wrapped)
{
    if (wrapped)
        *wrapped = last < first ? 1 : 0;
    // Unsigned subtraction stays right across one wrap of the counter: from 10 below the wrap to 5
    // after it gives 15, with *wrapped set to 1.
    return last - first;
}

void wxdtSubTimeVal(const wxdtTimeVal *earlier, const wxdtTimeVal *later, int64_t *usecs)
{
    // A stamp whose seconds are zero or negative counts as not taken, and the difference is then
    // 0. Otherwise the microseconds may borrow: 10 s 900000 us to 12 s 100000 us is 2000000 -
    // 800000 = 1200000.
    if (earlier->sec > 0 && later->sec > 0)
        *usecs = (later->sec - earlier->sec) * 1000000LL + (later->usec - earlier->usec);
    else
        *usecs = 0;
}

// ---------------------------------------------------------------------------
// Broken-down time
// ---------------------------------------------------------------------------

struct tm *SS_localtime(int64_t t, struct tm *out)
{
    time_t tt = (time_t)t;
    // Converting into a local first leaves the caller's *out unchanged when the conversion fails.
    struct tm r;
    if (!localtime_r(&tt, &r))
        return nullptr;
    *out = r;
    return out;
}

struct tm *SS_gmtime(int64_t t, struct tm *out)
{
    time_t tt = (time_t)t;
    struct tm r;
    if (!gmtime_r(&tt, &r))
        return nullptr;
    *out = r;
    return out;
}

// A cache slot: its key and contents change and are read under its lock,
// held only for the copy.
struct wxdtTmSlot {
    std::mutex lock;
    // Needed beside the key because 0 is a valid time: without it an unused slot would match t =
    // 0.
    int        valid = 0;
    int64_t    key = 0;
    struct tm  tm {};
};

// Local and GMT results need separate arrays, since the key holds only the second and not the
// zone.
static wxdtTmSlot tmLocal_wxdt[2], tmGmt_wxdt[2];

static struct tm *wxdtCachedConvert(wxdtTmSlot *slots, struct tm *(*conv)(int64_t, struct tm *), int64_t t,
                                    struct tm *out)
{
    wxdtTmSlot &s = slots[t & 1];
    {
        // This lock must end with its block: the same mutex is taken again below, and std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(s.lock);
        if (s.valid && s.key == t) {
            *out = s.tm;
            return out;
        }
    }
    // The conversion runs unlocked, so threads that miss together may each convert the same
    // second, which costs time but gives the same entry. A failure returns before the slot is
    // touched.
    if (!conv(t, out))
        return nullptr;
    std::lock_guard<std::mutex> g(s.lock);
    s.tm = *out;
    s.key = t;
    s.valid = 1;
    return out;
}

struct tm *wxdtCachedSSlocaltime(int64_t t, struct tm *out) { return wxdtCachedConvert(tmLocal_wxdt, SS_localtime, t, out); }

struct tm *wxdtGetCachedSSgmtime(int64_t t, struct tm *out) { return wxdtCachedConvert(tmGmt_wxdt, SS_gmtime, t, out); }

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

int wxdtFormatTime(int64_t t, char *buf, uint32_t size)
{
    // ctime_r keeps its text in our own buffer, so no process-wide buffer
    // needs the date mutex; a fault inside the conversion still returns 0.
    char text[64];
    // Volatile because it is set inside the armed block and read after it, also when a fault
    // brings control back through the other branch.
    volatile int len = 0;
    pdehCtx ctx;
    pdehFrame frame;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    pdehpinf(&ctx, &frame);
    if (PDEH_ARM(frame) == 0) {
        time_t tt = (time_t)t;
        if (ctime_r(&tt, text)) {
            size_t n = strnlen(text, sizeof text);
            if (n && text[n - 1] == '\n')
                n--;
            // size counts characters without the terminator, so buf needs size + 1 bytes;
            // wxdtFormatUtime passes its array size less one for this reason.
            if (n > size)
                n = size;
            memcpy(buf, text, n);
            buf[n] = '\0';
            len = (int)n;
        }
    } else {
        len = 0;
    }
    // Both branches meet here, so the frame is removed and the context ended after a fault too. A
    // return from inside the armed block would skip this.
    pdehptrf(&ctx, &frame);
    ZizTerminate(&ctx);
    return len;
}

int wxdtFormatUtime(uint64_t counter, char *buf, uint32_t size)
{
    // The signed cast makes a counter value from before startup a negative distance instead of a
    // huge one.
    int64_t d = (int64_t)(counter - wxdtEpochUsecs);
    int64_t secs = d / 1000000;
    int64_t usec = d % 1000000;
    // Division truncates toward zero, but the fraction has to be positive. For d = -1500000, secs
    // is -1 and usec -500000; they become -2 and 500000, the same instant.
    if (usec < 0) {
        usec += 1000000;
        secs--;
    }
    char text[64];
    if (wxdtFormatTime(wxdtEpochTime + secs, text, sizeof text - 1) == 0)
        return 0;
    char wday[16], mon[16];
    int day, hour, min, sec, year;
    // The ctime text is taken apart so that the microseconds can go between the seconds and the
    // year, as in "Sun Nov 6 08:49:37.000250 1994".
    if (sscanf(text, "%15s %15s %d %d:%d:%d %d", wday, mon, &day, &hour, &min, &sec, &year) != 7)
        return 0;
    return wxutFormat(buf, size, "%s %s %d %02d:%02d:%02d.%06d %d", wday, mon, day, hour, min, sec,
                        (int)usec, year);
}

static int wxdtFormatRfc1123(char *buf, uint32_t size, const struct tm *tm)
{
    // The zone word is fixed, so tm must already be in GMT. With a four-digit year the text has 29
    // characters.
    return wxutFormat(buf, size, "%s, %02d %s %d %02d:%02d:%02d GMT", gaDAYS[tm->tm_wday % 7], tm->tm_mday,
                        gaMONTHS[tm->tm_mon % 12], tm->tm_year + 1900, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

int wxdtFormatDate(int64_t t, char *buf, uint32_t size)
{
    struct tm tm;
    // Converts afresh without the cache. On failure the caller gets an empty text, provided there
    // is room for the terminator.
    if (!SS_gmtime(t, &tm)) {
        if (size)
            buf[0] = '\0';
        return 0;
    }
    return wxdtFormatRfc1123(buf, size, &tm);
}

int Util_FormatDate(char *buf, int64_t t)
{
    struct tm tm;
    if (!wxdtGetCachedSSgmtime(t, &tm)) {
        buf[0] = '\0';
        return 0;
    }
    // The caller's buffer holds 30 bytes; a year beyond 9999 is cut.
    return wxdtFormatRfc1123(buf, 30, &tm);
}

// Appends text while it fits before the 256th byte.
struct wxdtLogBuf {
    char    *p;
    uint32_t n = 0;
    void put(const char *s, uint32_t len)
    {
        // The strict comparison keeps n at 255 or less, which leaves a byte for the terminator
        // written by Util_FormatLogDate. A piece that does not fit is dropped whole.
        if (n + len < 256) {
            memcpy(p + n, s, len);
            n += len;
        }
    }
    void num(int v, int width)
    {
        // width is a minimum: 6 with width 2 gives "06", while a longer number keeps all its
        // digits.
        char t[16];
        int l = snprintf(t, sizeof t, "%0*d", width, v);
        if (l > 0)
            put(t, (uint32_t)l);
    }
    void str(const char *s) { put(s, (uint32_t)strlen(s)); }
};

// Form 1 gives "1994-11-06T08:49:37Z"; any other value gives "06/Nov/1994:08:49:37 +0000". The
// caller chooses the zone by what it puts in tm; gmt only selects the suffix. Returns the length
// without the terminator.
int Util_FormatLogDate(char *buf, const struct tm *tm, int gmt, int form)
{
    wxdtLogBuf b{buf};
    if (form == 1) {
        b.num(tm->tm_year + 1900, 4);
        b.str("-");
        b.num(tm->tm_mon + 1, 2);
        b.str("-");
        b.num(tm->tm_mday, 2);
        b.str("T");
        b.num(tm->tm_hour, 2);
        b.str(":");
        b.num(tm->tm_min, 2);
        b.str(":");
        b.num(tm->tm_sec, 2);
        // A negative tm_isdst, meaning unknown, takes the standard offset just as 0 does.
        if (gmt)
            b.str("Z");
        else
            b.str(tm->tm_isdst > 0 ? gszEzhOffsetTimeDaylightOn : gszEzhOffsetTimeDaylightOff);
    } else {
        b.num(tm->tm_mday, 2);
        b.str("/");
        b.put(gaMONTHS[tm->tm_mon % 12], 3);
        b.str("/");
        b.num(tm->tm_year + 1900, 4);
        b.str(":");
        b.num(tm->tm_hour, 2);
        b.str(":");
        b.num(tm->tm_min, 2);
        b.str(":");
        b.num(tm->tm_sec, 2);
        if (gmt) {
            b.str(" +0000");
        } else {
            b.str(" ");
            b.str(tm->tm_isdst > 0 ? gszOffsetTimeDaylightOn : gszOffsetTimeDaylightOff);
        }
    }
    buf[b.n] = '\0';
    return (int)b.n;
}

struct wxdtLogSlot {
    std::mutex lock;
    int        valid = 0;
    int64_t    key = 0;
    int        form = 0;
    // The longest text with a four-digit year has 26 characters, which leaves one byte for the
    // terminator.
    char       text[27] {};
};

// GMT odd, GMT even, local odd, local even.
static wxdtLogSlot logSlots_wxdt[4];

void Util_Cached_FormatLogDate(int64_t t, char out[27], const struct tm *tm, int gmt, int form)
{
    // An even GMT second goes to slot 0 + 1 = 1, an odd local one to slot 2 + 0 = 2.
    wxdtLogSlot &s = logSlots_wxdt[(gmt ? 0 : 2) + ((t & 1) ? 0 : 1)];
    std::lock_guard<std::mutex> g(s.lock);
    // tm is not compared, so it must be the conversion of t in the zone gmt names. The form is
    // part of the key but not of the slot choice: callers alternating forms within a second
    // reformat each time.
    if (!(s.valid && s.key == t && s.form == form)) {
        char text[256];
        Util_FormatLogDate(text, tm, gmt, form);
        memcpy(s.text, text, sizeof s.text - 1);
        // Ends a text that was cut at 26 characters, as happens with a five-digit year.
        s.text[sizeof s.text - 1] = '\0';
        s.key = t;
        s.form = form;
        s.valid = 1;
    }
    memcpy(out, s.text, sizeof s.text);
}

int Util_FormatXLFDate(char *buf, const struct tm *tm)
{
    // The limit is ten characters and the terminator. snprintf returns the length it wanted, so a
    // five-digit year gives 11 although 10 characters are stored.
    return snprintf(buf, 11, "%04d-%02d-%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
}

int Util_FormatXLFTime(char *buf, const struct tm *tm)
{
    return snprintf(buf, 9, "%02d:%02d:%02d", tm->tm_hour, tm->tm_min, tm->tm_sec);
}

struct wxdtXlfSlot {
    std::mutex lock;
    int        valid = 0;
    int64_t    key = 0;
    char       text[11] {};
};

// One slot per zone, without the odd and even split: a different day or second replaces the entry.
static wxdtXlfSlot xlfDate_wxdt[2], xlfTime_wxdt[2];   // [0] GMT, [1] local

void Util_Cached_FormatXLFDate(char out[11], const struct tm *tm, int gmt)
{
    wxdtXlfSlot &s = xlfDate_wxdt[gmt ? 0 : 1];
    // The day of the year, made unique across years.
    int64_t key = (int64_t)tm->tm_year * 1000 + tm->tm_yday;
    std::lock_guard<std::mutex> g(s.lock);
    if (!(s.valid && s.key == key)) {
        Util_FormatXLFDate(s.text, tm);
        s.key = key;
        s.valid = 1;
    }
    memcpy(out, s.text, 11);
}

void Util_Cached_FormatXLFTime(int64_t t, char out[9], const struct tm *tm, int gmt)
{
    wxdtXlfSlot &s = xlfTime_wxdt[gmt ? 0 : 1];
    std::lock_guard<std::mutex> g(s.lock);
    // As with the log date, only t is compared, so tm has to belong to t and to the zone gmt
    // selects.
    if (!(s.valid && s.key == t)) {
        Util_FormatXLFTime(s.text, tm);
        s.key = t;
        s.valid = 1;
    }
    memcpy(out, s.text, 9);
}

// ---------------------------------------------------------------------------
// HTTP dates
// ---------------------------------------------------------------------------

// Month from the first letters of its name (case-sensitive); 0 = January.
static int x_MonthToValue(const char *m)
{
    // Each letter is read only if the one before it was not the terminator, so a name of one or
    // two letters is not read past its end.
    char c0 = m[0];
    char c1 = c0 ? m[1] : '\0';
    char c2 = c1 ? m[2] : '\0';
    // Only the letters that tell months apart are examined: "Mar" and "May" differ in the third,
    // "Apr" and "Aug" in the second. A name with an unlisted first letter counts as January.
    switch (c0) {
    case 'A': return c1 == 'p' ? 3 : 7;
    case 'D': return 11;
    case 'F': return 1;
    case 'J':
        if (c1 != 'u')
            return 0;
        return c2 == 'n' ? 5 : 6;
    case 'M': return c2 == 'r' ? 2 : 4;
    case 'N': return 10;
    case 'O': return 9;
    case 'S': return 8;
    default: return 0;
    }
}

// The decimal number at the start of s (at most 9 digits are read).
static int64_t x_Number(const char *s)
{
    int64_t v = 0;
    // Stops at the first character that is no digit, so "06-Nov-94" gives 6 and a text without
    // leading digits gives 0. The limit of nine keeps the value small.
    for (int i = 0; i < 9 && s[i] >= '0' && s[i] <= '9'; i++)
        v = v * 10 + (s[i] - '0');
    return v;
}

static int x_IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t Util_MakeTime(const char *text)
{
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The length is bounded before copying: a text of 128 characters or more is refused, so n + 1
    // bytes with the terminator fit the copy.
    size_t n = strnlen(text, 128);
    if (n >= 128)
        return 0;
    char copy[128];
    memcpy(copy, text, n + 1);

    char *f[6];
    int nf = 0;
    char *save = nullptr;
    // strtok_r writes terminators into what it splits, hence the copy. Words after the sixth are
    // ignored; the forms below need at most five.
    for (char *tok = strtok_r(copy, " \t", &save); tok && nf < 6; tok = strtok_r(nullptr, " \t", &save))
        f[nf++] = tok;

    // Searched in the untouched text, as the copy now ends after its first word. The comma, and a
    // hyphen after it, decide which of the three forms is read.
    const char *comma = strchr(text, ',');
    int64_t day, year;
    int month;
    const char *tfield;
    if (comma && strchr(comma, '-')) {
        // Sunday, 06-Nov-94 08:49:37 GMT
        if (nf < 4 || strlen(f[1]) < 8)
            return 0;
        day = x_Number(f[1]);
        month = x_MonthToValue(f[1] + 3);
        // In "06-Nov-94" the month starts at offset 3 and the year at 7; the length check above
        // ensures that both lie inside the word.
        year = x_Number(f[1] + 7);
        // Two-digit years fall in 1970..2069; a full year stands as written.
        if (year < 70)
            year += 2000;
        else if (year < 100)
            year += 1900;
        tfield = f[2];
    } else if (comma) {
        // Sun, 06 Nov 1994 08:49:37 GMT
        if (nf < 5)
            return 0;
        day = x_Number(f[1]);
        month = x_MonthToValue(f[2]);
        year = x_Number(f[3]);
        tfield = f[4];
    } else {
        // Sun Nov  6 08:49:37 1994
        if (nf < 5)
            return 0;
        month = x_MonthToValue(f[1]);
        day = x_Number(f[2]);
        tfield = f[3];
        year = x_Number(f[4]);
    }
    // The time is read from fixed positions; it must be long enough for them.
    if (strlen(tfield) < 8 || year < 1970 || year > 9999)
        return 0;
    // Digits are taken from the positions of HH:MM:SS. The zone word is not looked at: the time
    // counts as GMT.
    int64_t hh = (tfield[0] - '0') * 10 + (tfield[1] - '0');
    int64_t mm = (tfield[3] - '0') * 10 + (tfield[4] - '0');
    int64_t ss = (tfield[6] - '0') * 10 + (tfield[7] - '0');

    // For 6 Nov 1994 08:49:37 the years give 8766 days, the ten full months 304 and the day 5, in
    // all 9075. Then 9075 * 86400 + 31777 = 784111777.
    int64_t days = 0;
    for (int64_t y = 1970; y < year; y++)
        days += x_IsLeap(y) ? 366 : 365;
    // month counts from 0, so this adds the full months before it. February's extra day is added
    // only when the date lies after February of a leap year.
    for (int m = 0; m < month; m++)
        days += kMonthDays[m] + (m == 1 && x_IsLeap(year) ? 1 : 0);
    days += day - 1;
    return days * 86400 + hh * 3600 + mm * 60 + ss;
}

// ---------------------------------------------------------------------------
// Offsets from GMT
// ---------------------------------------------------------------------------

static void x_FormatOffset(int64_t s, char *hhmm, char *hh_mm)
{
    // The sign comes from the offset itself, so that an offset of less than
    // an hour west of GMT keeps its minus sign.
    char sign = s < 0 ? '-' : '+';
    // The digits come from the magnitude: -12600 has 3 hours and 30 minutes, giving "-0330" and
    // "-03:30".
    uint64_t a = s < 0 ? (uint64_t)-s : (uint64_t)s;
    // The remainder keeps the hours to two digits, so both texts fit their buffers.
    unsigned hours = (unsigned)((a / 3600) % 100);   // offsets stay below a day
    unsigned minutes = (unsigned)((a % 3600) / 60);
    snprintf(hhmm, 6, "%c%02u%02u", sign, hours, minutes);
    snprintf(hh_mm, 7, "%c%02u:%02u", sign, hours, minutes);
}

void Util_InitGMTOffsetStrings(void)
{
    // Writes the shared offset texts without a lock, so it belongs before other threads format
    // local log dates. If the conversion fails, the texts stay as they were.
    int64_t now = wxdtGetTime();
    struct tm gm;
    if (!wxdtGetCachedSSgmtime(now, &gm))
        return;
    // mktime may change the structure it is given, so each call works on a fresh copy of gm.
    struct tm t = gm;
    t.tm_isdst = 0;
    // mktime reads the GMT fields as local time, so the result is off by the zone's offset. One
    // hour east of GMT, w is now - 3600, and now - w = 3600 becomes "+0100".
    int64_t w = (int64_t)mktime(&t);
    x_FormatOffset(now - w, gszOffsetTimeDaylightOff, gszEzhOffsetTimeDaylightOff);
    t = gm;
    // The same fields read as daylight time: where that zone moves its clocks by an hour, the
    // difference is 7200 and the text "+0200".
    t.tm_isdst = 1;
    w = (int64_t)mktime(&t);
    x_FormatOffset(now - w, gszOffsetTimeDaylightOn, gszEzhOffsetTimeDaylightOn);
}
