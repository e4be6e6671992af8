// Text and number conversions: decimal and hexadecimal parsers, doubles,
// HTTP dates, number writers and the tolerant double comparison.
#include "wxstr.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "utl/wxut.h"

namespace {
// The results of this family (the system-wide status codes).
enum : int {
    kOk = WXSTATUS_SUCCESS, kNoInput = WXSTATUS_FAILURE, kOverflow = WXSTATUS_OVERFLOW,
    kBadFormat = WXSTATUS_INVALID_FORMAT
};

inline uint8_t x_u(char c) { return static_cast<uint8_t>(c); }

// Digits of an unsigned parse: white space was skipped up to i.  The
// value must fit in max; more than maxDigits digits, or a value beyond
// max, is an overflow.
int x_parseDigits(const wxtx *in, uint32_t i, uint32_t base, uint64_t max, uint64_t *value)
{
    const uint32_t maxDigits = 10;
    uint64_t v = 0;
    uint32_t digits = 0;
    for (; i < in->len; ++i) {
        uint8_t c = x_u(in->ptr[i]);
        uint32_t d;
        if (base == 10) {
            if (!g_isdigit_wxstr[c]) return kBadFormat;
            d = c - '0';
        } else {
            if (g_hextodec_wxstr[c] == 255) return kBadFormat;
            d = g_hextodec_wxstr[c];
        }
        if (++digits > maxDigits) return kOverflow;
        v = v * base + d;
        if (v > max) return kOverflow;
    }
    *value = v;
    return kOk;
}

uint32_t x_skipSpace(const wxtx *in, uint32_t i)
{
    while (i < in->len && g_isspace_wxstr[x_u(in->ptr[i])]) ++i;
    return i;
}

// Days from 1970-01-01 to the given Gregorian date (month 1-12).
int64_t x_daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Calls fn with a NUL-terminated copy of the view: on the stack when it is
// at most 255 bytes long, else in a temporary block of the default context.
template <typename T, typename Fn>
int x_withStrZ(T *out, const wxtx *in, Fn fn)
{
    if (out == nullptr || wxtxIsMissingOrEmpty(in)) return kNoInput;
    char local[256];
    char *buf = local;
    if (in->len > 255)
        buf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(static_cast<uint64_t>(in->len) + 1), nullptr,
                                              WXMM_COMMENT));
    memcpy(buf, in->ptr, in->len);
    buf[in->len] = '\0';
    int r = fn(out, buf);
    if (buf != local) wxmmFreeF(buf, WXMM_COMMENT);
    return r;
}

int x_fail7(wxtx *out)
{
    out->ptr[0] = '\0';
    out->len = 0;
    return kOverflow;
}

// Writes nd digits into the output view, with fill bytes in front when
// fill is non-zero so that the digits end at the capacity (less the NUL).
int x_writeDigits(wxtx *out, int fill, int nulFlag, const char *digits, uint32_t nd)
{
    uint32_t cap = out->len;
    char *buf = out->ptr;
    if (nd > cap) return x_fail7(out);
    if (fill & 0xff) {
        uint32_t width = cap - (nulFlag ? 1u : 0u);
        if (nd > width) return x_fail7(out);
        memset(buf, fill & 0xff, width - nd);
        memcpy(buf + (width - nd), digits, nd);
        if (nulFlag) buf[width] = '\0';
        out->len = width;
    } else {
        if (nulFlag && nd + 1 > cap) return x_fail7(out);
        memcpy(buf, digits, nd);
        if (nulFlag) buf[nd] = '\0';
        out->len = nd;
    }
    return kOk;
}

// The two digits of 0 to 99, in order.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Forms the decimal digits right to left, two per division (numbers are
// formatted at every request); returns their start in scratch.
const char *x_digits(uint64_t v, char *scratch, uint32_t size, uint32_t *nd)
{
    char *p = scratch + size;
    while (v >= 100) {
        const uint32_t pair = static_cast<uint32_t>(v % 100) * 2;
        v /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (v >= 10) {
        *--p = kDigitPairs[v * 2 + 1];
        *--p = kDigitPairs[v * 2];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    *nd = static_cast<uint32_t>(scratch + size - p);
    return p;
}
}  // namespace

// ---- Parsers --------------------------------------------------------------------

int wxtxcvtAToSwordF(int32_t *out, const wxtx *in)
{
    if (out == nullptr || wxtxIsMissingOrEmpty(in)) return kNoInput;
    uint32_t i = x_skipSpace(in, 0);
    bool neg = false;
    if (i < in->len && in->ptr[i] == '-') {
        neg = true;
        ++i;
        if (i == in->len) return kNoInput;
        i = x_skipSpace(in, i);
    }
    uint64_t v = 0;
    int r = x_parseDigits(in, i, 10, neg ? 2147483648ull : 2147483647ull, &v);
    if (r != kOk) return r;
    *out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return kOk;
}

int wxtxcvtAToUwordF(uint32_t *out, const wxtx *in)
{
    if (out == nullptr || wxtxIsMissingOrEmpty(in)) return kNoInput;
    uint64_t v = 0;
    int r = x_parseDigits(in, x_skipSpace(in, 0), 10, 0xFFFFFFFFull, &v);
    if (r != kOk) return r;
    *out = static_cast<uint32_t>(v);
    return kOk;
}

int wxtxcvtHexAToUwordF(uint32_t *out, const wxtx *in)
{
    if (out == nullptr || wxtxIsMissingOrEmpty(in)) return kNoInput;
    uint64_t v = 0;
    int r = x_parseDigits(in, x_skipSpace(in, 0), 16, 0xFFFFFFFFull, &v);
    if (r != kOk) return r;
    *out = static_cast<uint32_t>(v);
    return kOk;
}

int wxstrzAToDoubleF(double *out, const char *s)
{
    if (out == nullptr || s == nullptr || s == WXTX_ALL_ONES_PTR) return kNoInput;
    int err = 0;
    *out = pdmttatof(s, &err);
    return err ? kBadFormat : kOk;
}

int wxstrzAToTimeF(int64_t *out, const char *s)
{
    if (out == nullptr || s == nullptr || s == WXTX_ALL_ONES_PTR) return kNoInput;
    static const char *const layouts[3] = {
        "%a,%n%d%n%b%n%Y%n%T%nGMT",   // Sun, 06 Nov 1994 08:49:37 GMT
        "%a,%n%d-%b-%y%n%T%nGMT",     // Sunday, 06-Nov-94 08:49:37 GMT
        "%a%n%b%n%d%n%T%Y"            // Sun Nov  6 08:49:37 1994
    };
    struct tm tmv;
    bool matched = false;
    for (const char *layout : layouts) {
        memset(&tmv, 0, sizeof tmv);
        if (strptime(s, layout, &tmv) != nullptr) {
            matched = true;
            break;
        }
    }
    if (!matched) return kBadFormat;
    int64_t year = static_cast<int64_t>(tmv.tm_year) + 1900;
    if (year < 1970) {
        *out = 0;
        return kOk;
    }
    // The result is 64-bit, so dates past 2038 are representable; the
    // four-digit year of the layouts is the limit.
    if (year > 9999) return kOverflow;
    if (tmv.tm_mon < 0 || tmv.tm_mon > 11 || tmv.tm_mday < 1) return kBadFormat;
    int64_t days = x_daysFromCivil(year, static_cast<unsigned>(tmv.tm_mon + 1), 1) + (tmv.tm_mday - 1);
    int64_t secs = days * 86400 + tmv.tm_hour * 3600 + tmv.tm_min * 60 + tmv.tm_sec;
    if (secs < 0) return kBadFormat;
    *out = secs;
    return kOk;
}

int wxtxcvtAToDoubleF(double *out, const wxtx *in)
{
    return x_withStrZ(out, in, wxstrzAToDoubleF);
}

int wxtxcvtAToTimeF(int64_t *out, const wxtx *in)
{
    return x_withStrZ(out, in, wxstrzAToTimeF);
}

// ---- Writers ----------------------------------------------------------------------

int wxtxcvtUwordToAF(wxtx *out, int fill, int nulFlag, uint32_t value)
{
    if (wxtxIsMissingOrEmpty(out)) return kNoInput;
    char scratch[10];
    uint32_t nd;
    const char *d = x_digits(value, scratch, sizeof scratch, &nd);
    return x_writeDigits(out, fill, nulFlag, d, nd);
}

int wxtxcvtSwordToAF(wxtx *out, int fill, int nulFlag, int32_t value)
{
    if (wxtxIsMissingOrEmpty(out)) return kNoInput;
    if (value >= 0) return wxtxcvtUwordToAF(out, fill, nulFlag, static_cast<uint32_t>(value));
    if (out->len == 1) return kNoInput;
    uint32_t mag = 0u - static_cast<uint32_t>(value);
    char scratch[10];
    uint32_t nd;
    const char *d = x_digits(mag, scratch, sizeof scratch, &nd);
    wxtx rest = {out->len - 1, out->ptr + 1};
    int r = x_writeDigits(&rest, fill, nulFlag, d, nd);
    if (r != kOk) {
        out->ptr[0] = '\0';
        out->len = 0;
        return r;
    }
    uint8_t f = static_cast<uint8_t>(fill & 0xff);
    if (f && !g_isxdigit_wxstr[f]) {
        // '   -42': the sign takes the place of the last fill byte.
        out->ptr[0] = static_cast<char>(f);
        uint32_t fills = rest.len - nd;
        if (fills) rest.ptr[fills - 1] = '-';
        else out->ptr[0] = '-';
    } else {
        out->ptr[0] = '-';   // '-00042', or '-42' without fill
    }
    out->len = rest.len + 1;
    return kOk;
}

int wxtxcvtUb8ToAF(wxtx *out, int nulFlag, uint64_t value)
{
    if (wxtxIsMissingOrEmpty(out)) return kNoInput;
    char scratch[20];
    uint32_t nd;
    const char *d = x_digits(value, scratch, sizeof scratch, &nd);
    return x_writeDigits(out, 0, nulFlag, d, nd);
}

int wxtxcvtSb8ToAF(wxtx *out, int nulFlag, int64_t value)
{
    if (wxtxIsMissingOrEmpty(out)) return kNoInput;
    if (value >= 0) return wxtxcvtUb8ToAF(out, nulFlag, static_cast<uint64_t>(value));
    if (value >= INT32_MIN) return wxtxcvtSwordToAF(out, 0, nulFlag, static_cast<int32_t>(value));
    wxtx rest = {out->len - 1, out->ptr + 1};
    int r = wxtxcvtUb8ToAF(&rest, nulFlag, 0ull - static_cast<uint64_t>(value));
    if (r != kOk) {
        out->ptr[0] = '\0';
        out->len = 0;
        return r;
    }
    out->ptr[0] = '-';
    out->len = rest.len + 1;
    return kOk;
}

int wxtxcvtPtrToAF(wxtx *out, int nulFlag, const void *p)
{
    if (wxtxIsMissingOrEmpty(out)) return kNoInput;
    int n = snprintf(out->ptr, out->len, "%p", p);
    if (n < 0) return kNoInput;
    uint32_t rendered = static_cast<uint32_t>(n);
    if (nulFlag && rendered >= out->len) return kNoInput;
    // A rendering cut by the capacity counts only the bytes written.
    out->len = rendered < out->len ? rendered : out->len - 1;
    return kOk;
}

// ---- Fixed-width writers -------------------------------------------------------------

void wxstrintToFixedAF(char *buf, uint32_t width, uint32_t value)
{
    for (uint32_t i = width; i > 0; --i) {
        buf[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

int i2s(char *buf, int width, uint32_t value)
{
    if (width < 1) return -1;
    char scratch[10];
    uint32_t nd;
    const char *d = x_digits(value, scratch, sizeof scratch, &nd);
    uint32_t w = static_cast<uint32_t>(width);
    if (nd > w) {
        buf[0] = ' ';
        memcpy(buf + 1, d + (nd - (w - 1)), w - 1);
        return -1;
    }
    memset(buf, ' ', w - nd);
    memcpy(buf + (w - nd), d, nd);
    return 0;
}

char *Str_itoa(int value, char *buf)
{
    snprintf(buf, 12, "%d", value);
    return buf;
}

int wxutDoubleCompare(double a, double b)
{
    if (a == b) return 0;
    double tol = std::fabs((a > b ? a : b) * DBL_EPSILON);
    if (a > b && a - b >= tol) return 1;
    if (b > a && b - a >= tol) return -1;
    return 0;
}
