// Roman numerals of xsl:number: the seven letters in either case, and the
// numeral of a number up to 3,999,999 with the bracketed notation above
// 3999 (a letter in parentheses counts a thousand times its value).
#include "vekxsltint.h"

namespace {

// One row per decimal position, largest first: the texts of one, five and
// ten units of the position.
struct RomanRow {
    uint32_t    value;
    const char *one, *five, *ten;
};
const RomanRow kRoman[] = {
    {1000000, "(m)", "[v]", "[x]"}, {100000, "(c)", "(d)", "(m)"}, {10000, "(x)", "(l)", "(c)"},
    {1000, "m", "(v)", "(x)"},      {100, "c", "d", "m"},          {10, "x", "l", "c"},
    {1, "i", "v", "x"},
};
// The digit patterns: O one, F five, T ten.
const char *const kDigitPattern[10] = {"", "O", "OO", "OOO", "OF", "F", "FO", "FOO", "FOOO", "OT"};

void x_putAscii(VezXslCtx *xsl, const char *s, uint32_t lower)
{
    for (; *s; ++s) {
        char c = *s;
        if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        VxpsutStrPutChar(xsl, VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(c)));
    }
}

}  // namespace

uint32_t VxpsNumberConvertRoman(VezXslCtx *xsl, uint32_t c)
{
    static const struct { char letter; uint32_t value; } kLetters[] = {
        {'i', 1}, {'v', 5}, {'x', 10}, {'l', 50}, {'c', 100}, {'d', 500}, {'m', 1000}};
    for (const auto &l : kLetters) {
        if (c == VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(l.letter)) ||
            c == VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(l.letter - 'a' + 'A')))
            return l.value;
    }
    return 0;
}

uint32_t VxpsNumberFormatRoman(VezXslCtx *xsl, uint64_t number, uint32_t lower)
{
    // The table has no symbol for four millions: larger numbers are left
    // to the decimal writer rather than spelled by repetition.
    if (number == 0 || number >= 4000000) return 0;
    uint64_t n = number;
    for (const RomanRow &r : kRoman) {
        uint64_t d = n / r.value;
        n -= d * r.value;
        for (const char *p = kDigitPattern[d]; *p; ++p)
            x_putAscii(xsl, *p == 'O' ? r.one : *p == 'F' ? r.five : r.ten, lower);
        if (!n) break;
    }
    return 1;
}
