// Text and number conversions: parsers, HTTP dates, number writers,
// fixed-width writers and the tolerant double comparison.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "string/wxstr.h"

namespace {

// Both overloads only point at the caller's text, so it must outlive the view. The cast is there
// because the view holds a plain char pointer.
wxtx V(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
wxtx V(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

TEST(Parsers, SignedWord)
{
    // In these cases 0 is success, 2 means there is no number to read, 7 that it is too large or
    // too long, and 9 an unexpected character. Blanks may stand before and after the minus, and
    // blanks alone count as 0, but a blank after the digits is an error.
    struct Case { const char *in; int result; int32_t value; } cases[] = {
        {" -  42", 0, -42}, {"42 ", 9, 0}, {"12345678901", 7, 0}, {"-", 2, 0}, {"  -", 2, 0},
        {"- ", 0, 0}, {"   ", 0, 0}, {"+1", 9, 0}, {"2147483647", 0, 2147483647},
        {"-2147483648", 0, INT32_MIN},
        {"2147483648", 7, 0},          // beyond the type: an error, never a wrap
        {"-2147483649", 7, 0}, {"9999999999", 7, 0}, {"4294967296", 7, 0}, {"0000000007", 0, 7},
        {"1a", 9, 0},
    };
    for (const Case &c : cases) {
        // The odd start value shows whether a failed parse wrote to the result.
        int32_t v = 12345;
        wxtx in = V(c.in);
        EXPECT_EQ(wxtxcvtAToSwordF(&v, &in), c.result) << '"' << c.in << '"';
        EXPECT_EQ(v, c.result == 0 ? c.value : 12345) << '"' << c.in << '"';   // untouched on error
    }
    int32_t v;
    // Missing text comes in several forms: zero length, a null view, the all-ones pointer and no
    // view at all. The all-ones view has length 3, so a check of the length alone would go on to
    // read through an invalid pointer.
    wxtx empty = {0, const_cast<char *>("")}, nul = WXTX_NULL, ones = {3, WXTX_ALL_ONES_PTR};
    EXPECT_EQ(wxtxcvtAToSwordF(&v, &empty), 2);
    EXPECT_EQ(wxtxcvtAToSwordF(&v, &nul), 2);
    EXPECT_EQ(wxtxcvtAToSwordF(&v, &ones), 2);
    EXPECT_EQ(wxtxcvtAToSwordF(&v, nullptr), 2);
}

TEST(Parsers, UnsignedAndHex)
{
    struct Case { const char *in; int result; uint32_t value; } dec[] = {
        {"  ", 0, 0}, {"4294967295", 0, 4294967295u}, {" 17", 0, 17},
        {"4294967296", 7, 0},          // too large: an error, never a wrap
        {"12345678901", 7, 0}, {"-1", 9, 0}, {"1 ", 9, 0},
    };
    for (const Case &c : dec) {
        uint32_t v = 99;
        wxtx in = V(c.in);
        EXPECT_EQ(wxtxcvtAToUwordF(&v, &in), c.result) << '"' << c.in << '"';
        EXPECT_EQ(v, c.result == 0 ? c.value : 99u) << '"' << c.in << '"';
    }
    // Two limits apply. "100000000" is 2 to the power of 32 and too large by value, while
    // "0000000000f" is only 15 but has 11 characters; the 10 characters of "00000000ff" still
    // pass. A 0x prefix is not accepted.
    Case hex[] = {
        {"fF", 0, 255}, {" ffffffff", 0, 0xffffffffu}, {"100000000", 7, 0}, {"00000000ff", 0, 255},
        {"0000000000f", 7, 0}, {"fg", 9, 0}, {"0x1", 9, 0},
    };
    for (const Case &c : hex) {
        uint32_t v = 99;
        wxtx in = V(c.in);
        EXPECT_EQ(wxtxcvtHexAToUwordF(&v, &in), c.result) << '"' << c.in << '"';
        EXPECT_EQ(v, c.result == 0 ? c.value : 99u) << '"' << c.in << '"';
    }
}

TEST(Parsers, Doubles)
{
    double d = 0;
    wxtx in = V("2.5e3");
    EXPECT_EQ(wxtxcvtAToDoubleF(&d, &in), 0);
    EXPECT_EQ(d, 2500.0);
    in = V("x1");
    EXPECT_EQ(wxtxcvtAToDoubleF(&d, &in), 9);
    EXPECT_EQ(wxstrzAToDoubleF(&d, "-0.125"), 0);
    EXPECT_EQ(d, -0.125);
    EXPECT_EQ(wxstrzAToDoubleF(&d, nullptr), 2);
    // A view longer than the stack buffer goes through a temporary block.
    std::string longNum(300, '0');
    longNum += "1.5";
    in = V(longNum);
    EXPECT_EQ(wxtxcvtAToDoubleF(&d, &in), 0);
    EXPECT_EQ(d, 1.5);
}

TEST(Parsers, HttpDates)
{
    // The first three rows are one moment in the three date forms of HTTP, with the two-digit year
    // 94 read as 1994. For the leap day, 11016 days of 86400 seconds plus 43200 for noon give
    // 951825600.
    struct Case { const char *in; int result; int64_t value; } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0, 784111777},
        {"Sun Nov  6 08:49:37 1994", 0, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", 0, 0},          // before 1970: 0
        {"Tue, 29 Feb 2000 12:00:00 GMT", 0, 951825600},  // century leap year
        {"Sat, 01 Jan 2039 00:00:00 GMT", 0, 2177452800}, // past 2038: the result is 64-bit
        {"Fri, 31 Dec 9999 23:59:59 GMT", 0, 253402300799},
        {"06 Nov 1994 08:49:37", 9, 0},
        {"yesterday", 9, 0},
    };
    for (const Case &c : cases) {
        // 0 is a valid result, both for the epoch and for earlier dates, so the start value is one
        // that no row expects.
        int64_t v = -7;
        EXPECT_EQ(wxstrzAToTimeF(&v, c.in), c.result) << c.in;
        EXPECT_EQ(v, c.result == 0 ? c.value : -7) << c.in;
        // The view parser has to return the same codes as the one for terminated strings.
        wxtx in = V(c.in);
        v = -7;
        EXPECT_EQ(wxtxcvtAToTimeF(&v, &in), c.result) << c.in;
    }
}

// The writers take the view's length as the room available and set it to the number of characters
// written. The '#' filling makes a missing NUL visible. The view points into the object's own
// buffer, so a copied Out would still refer to the original's bytes.
struct Out {
    char buf[32];
    wxtx v;
    explicit Out(uint32_t cap) : v{cap, buf} { memset(buf, '#', sizeof buf); }
    std::string s() const { return std::string(buf, v.len); }
};

TEST(Writers, Words)
{
    {
        // With a fill character the number is padded to the full width, less one byte for the NUL
        // when it is asked for: 5 bytes give "0042".
        Out o(5);
        EXPECT_EQ(wxtxcvtUwordToAF(&o.v, '0', 1, 42), 0);
        EXPECT_EQ(o.s(), "0042");
        EXPECT_EQ(o.buf[4], '\0');
    }
    {
        // Two digits and a NUL need 3 bytes. The failed writer leaves an empty string and length
        // 0, not a part of the number; without the NUL the same 2 bytes are enough.
        Out o(2);
        EXPECT_EQ(wxtxcvtUwordToAF(&o.v, 0, 1, 42), 7);
        EXPECT_EQ(o.v.len, 0u);
        EXPECT_EQ(o.buf[0], '\0');
    }
    {
        Out o(2);
        EXPECT_EQ(wxtxcvtUwordToAF(&o.v, 0, 0, 42), 0);
        EXPECT_EQ(o.s(), "42");
    }
    {
        Out o(10);
        EXPECT_EQ(wxtxcvtUwordToAF(&o.v, 0, 1, 7), 0);
        EXPECT_STREQ(o.buf, "7");
    }
    // Zeros go between the sign and the digits, blanks go before the sign, and fill 0 means no
    // padding. INT32_MIN takes 11 characters, so 12 bytes hold it with its NUL. A single byte has
    // no room for a sign and a digit and gives 2 instead of 7.
    struct Case { uint32_t cap; int fill; int nul; int32_t value; int result; const char *text; } cases[] = {
        {6, '0', 0, -42, 0, "-00042"}, {6, ' ', 0, -42, 0, "   -42"}, {6, 0, 0, -42, 0, "-42"},
        {7, '0', 1, -42, 0, "-00042"}, {4, ' ', 0, -123, 0, "-123"}, {1, 0, 0, -1, 2, ""},
        {3, 0, 0, -123, 7, ""}, {12, 0, 1, INT32_MIN, 0, "-2147483648"}, {4, '0', 0, 42, 0, "0042"},
    };
    for (const Case &c : cases) {
        Out o(c.cap);
        EXPECT_EQ(wxtxcvtSwordToAF(&o.v, c.fill, c.nul, c.value), c.result) << c.value << " in " << c.cap;
        if (c.result == 0) {
            EXPECT_EQ(o.s(), c.text) << c.value << " in " << c.cap;
        }
        if (c.result == 7) {
            EXPECT_EQ(o.buf[0], '\0');
        }
    }
    wxtx none = WXTX_NULL;
    EXPECT_EQ(wxtxcvtUwordToAF(&none, 0, 0, 1), 2);
}

TEST(Writers, SixtyFourBit)
{
    {
        // The largest value has 20 digits, so 21 bytes are the least that hold it with the NUL,
        // and 20 must fail.
        Out o(21);
        EXPECT_EQ(wxtxcvtUb8ToAF(&o.v, 1, 18446744073709551615ull), 0);
        EXPECT_STREQ(o.buf, "18446744073709551615");
    }
    {
        Out o(20);
        EXPECT_EQ(wxtxcvtUb8ToAF(&o.v, 1, 18446744073709551615ull), 7);
    }
    // The values lie on both sides of the 32-bit limit and at the ends of the 64-bit range.
    // INT64_MIN has no positive counterpart in its own type, so a plain negation would overflow.
    struct Case { int64_t value; const char *text; } cases[] = {
        {0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {-2147483649ll, "-2147483649"},
        {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"},
    };
    for (const Case &c : cases) {
        Out o(24);
        EXPECT_EQ(wxtxcvtSb8ToAF(&o.v, 1, c.value), 0) << c.value;
        EXPECT_STREQ(o.buf, c.text);
        EXPECT_EQ(o.v.len, strlen(c.text));
    }
    Out o(5);
    EXPECT_EQ(wxtxcvtSb8ToAF(&o.v, 1, -2147483649ll), 7);
    EXPECT_EQ(o.buf[0], '\0');
    // Every digit count, both sides of each power of ten (digits are made
    // two at a time: odd and even counts end differently).
    for (uint64_t p = 1, k = 0; k < 20; ++k, p *= 10)
        for (uint64_t v : {p - 1, p, p + 1, p * 5 + 7}) {
            // snprintf supplies the expected text. For the largest power p * 5 + 7 wraps, which is
            // well defined for unsigned values, and both sides then print the same wrapped number.
            char want[24];
            snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
            Out u(24);
            EXPECT_EQ(wxtxcvtUb8ToAF(&u.v, 1, v), 0) << want;
            EXPECT_STREQ(u.buf, want);
            EXPECT_EQ(u.v.len, strlen(want));
        }
}

TEST(Writers, Pointer)
{
    int x;
    char want[32];
    snprintf(want, sizeof want, "%p", static_cast<void *>(&x));
    Out o(32);
    EXPECT_EQ(wxtxcvtPtrToAF(&o.v, 1, &x), 0);
    EXPECT_STREQ(o.buf, want);
    EXPECT_EQ(o.v.len, strlen(want));
    // With the NUL flag a buffer that is too short is an error, while without it the text is cut
    // and the call succeeds. The length must then be 3, not the length of the full text.
    Out small(4);
    EXPECT_EQ(wxtxcvtPtrToAF(&small.v, 1, &x), 2);
    Out cut(4);
    EXPECT_EQ(wxtxcvtPtrToAF(&cut.v, 0, &x), 0);
    EXPECT_EQ(cut.v.len, 3u);   // never more than was written
}

TEST(Writers, FixedWidth)
{
    char b[8] = {};
    // The low digits are kept when the number is too wide: 12345 in 3 places becomes 345. No NUL
    // is written into the field, so the checks build their strings with an explicit width.
    wxstrintToFixedAF(b, 3, 12345);
    EXPECT_EQ(std::string(b, 3), "345");
    wxstrintToFixedAF(b, 3, 7);
    EXPECT_EQ(std::string(b, 3), "007");
    // i2s pads with blanks and reports a number that is too wide with -1, leaving a blank and the
    // last two digits in the 3 places. Zero still prints one digit.
    EXPECT_EQ(i2s(b, 3, 12345), -1);
    EXPECT_EQ(std::string(b, 3), " 45");
    EXPECT_EQ(i2s(b, 4, 0), 0);
    EXPECT_EQ(std::string(b, 4), "   0");
    EXPECT_EQ(i2s(b, 2, 42), 0);
    EXPECT_EQ(std::string(b, 2), "42");
    // Eleven characters and the NUL fill these 12 bytes exactly. The value is written as a
    // subtraction because 2147483648 does not fit an int.
    char n[12];
    EXPECT_STREQ(Str_itoa(-2147483647 - 1, n), "-2147483648");
}

TEST(Doubles, TolerantCompare)
{
    // The second number is the next double after 1.0, one DBL_EPSILON away, and counts as equal.
    // The last case is four of these steps apart relative to its size and does not, so the
    // tolerance is narrow.
    EXPECT_EQ(wxutDoubleCompare(1.0, 1.0000000000000002), 0);
    EXPECT_EQ(wxutDoubleCompare(2.0, 1.0), 1);
    EXPECT_EQ(wxutDoubleCompare(1.0, 2.0), -1);
    EXPECT_EQ(wxutDoubleCompare(0.0, 0.0), 0);
    EXPECT_EQ(wxutDoubleCompare(0.0, -1.0), 1);
    EXPECT_EQ(wxutDoubleCompare(-2.0, -1.0), -1);
    // NaN gives 0 against 1.0, so a result of 0 does not prove that two values are equal.
    EXPECT_EQ(wxutDoubleCompare(NAN, 1.0), 0);
    EXPECT_EQ(wxutDoubleCompare(1e300, 1e300 * (1 + 4 * DBL_EPSILON)), -1);
}

}  // namespace
