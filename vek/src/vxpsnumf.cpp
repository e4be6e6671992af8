// Number-list formatting of xsl:number.  The format is a prefix, format
// tokens (maximal runs of letters and digits) with separators between
// them, and a suffix.  A token gives the style and the width of a number
// only: "01" (zeros before a one) is decimal with that minimum width, "a"
// and "A" alphabetic, "i" and "I" roman (alphabetic under
// letter-value="alphabetic"); any other token formats as "1".  A number
// below 1 is written in plain decimal by every token.  Digits are written
// straight into the open string buffer, so no width overruns anything.
#include <unicode/uchar.h>

#include "vxpsint.h"

namespace {

enum : uint32_t { TOK_DECIMAL = 0, TOK_ALPHA = 1, TOK_ROMAN = 2 };

struct x_Token {
    size_t   from, to;       // byte offsets of the token in the format
    uint32_t kind;
    uint32_t lower;          // alphabetic and roman: lower case
    uint32_t width;          // decimal: minimum digits
};

bool x_isAlnum(VezXslCtx *xsl, uint32_t c)
{
    if (!c) return false;
    if (xsl->singlebyte) return c < 256 && (VxpsX(xsl)->kw->cls[c] & VEK_CC_ALNUM);
    // Multi-byte and UTF-16 text is read as Unicode codes.
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

uint32_t x_ch(VezXslCtx *xsl, char c) { return VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(c)); }

// Reads the token at the cursor and classifies it.
void x_readToken(VezXslCtx *xsl, VezXPathCursor *c, const uint8_t *base, uint32_t traditional, x_Token *t)
{
    const uint32_t zero = VxpsutCh(xsl, VXPS_CH_D0), one = zero + 1;
    t->from = static_cast<size_t>(VxpsutCurPos(xsl, c) - base);
    uint32_t first = VxpsutCurChar(xsl, c), last = 0, len = 0;
    bool zeros = true;   // every character so far is a zero digit
    bool decimal = false;
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, c)) != 0 && x_isAlnum(xsl, ch); VxpsutCurNext(xsl, c)) {
        if (len && last != zero) zeros = false;
        last = ch;
        len++;
    }
    decimal = zeros && last == one;
    t->to = static_cast<size_t>(VxpsutCurPos(xsl, c) - base);
    t->kind = TOK_DECIMAL;
    t->lower = 0;
    t->width = 1;
    if (decimal) {
        t->width = len;
    } else if (len == 1 && (first == x_ch(xsl, 'a') || first == x_ch(xsl, 'A'))) {
        t->kind = TOK_ALPHA;
        t->lower = first == x_ch(xsl, 'a');
    } else if (len == 1 && (first == x_ch(xsl, 'i') || first == x_ch(xsl, 'I'))) {
        t->kind = traditional ? TOK_ROMAN : TOK_ALPHA;
        t->lower = first == x_ch(xsl, 'i');
    }
}

// Writes the characters of the format between two byte offsets.
void x_putRange(VezXslCtx *xsl, const uint8_t *base, size_t from, size_t to)
{
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, base + from);
    for (uint32_t ch; VxpsutCurPos(xsl, &c) < base + to && (ch = VxpsutCurChar(xsl, &c)) != 0;
         VxpsutCurNext(xsl, &c))
        VxpsutStrPutChar(xsl, ch);
}

// Writes one number as its format token says.
void VxpsNumberFormatValue(VezXslCtx *xsl, const x_Token *t, uint64_t n, uint32_t gsep, int32_t gsize)
{
    if (n == 0) {
        VxpsNumberFormatDecimal(xsl, 0, 1, 0, 0);
        return;
    }
    if (t->kind == TOK_ALPHA) {
        // Bijective base 26: 1 a, 26 z, 27 aa, 703 aaa.
        char letters[16];
        int k = 0;
        for (uint64_t v = n; v; v = (v - 1) / 26) letters[k++] = static_cast<char>((t->lower ? 'a' : 'A') + (v - 1) % 26);
        while (k) VxpsutStrPutChar(xsl, x_ch(xsl, letters[--k]));
        return;
    }
    if (t->kind == TOK_ROMAN && VxpsNumberFormatRoman(xsl, n, t->lower)) return;
    VxpsNumberFormatDecimal(xsl, n, t->kind == TOK_DECIMAL ? t->width : 1, gsep, gsize);
}

}  // namespace

void VxpsNumberFormatDecimal(VezXslCtx *xsl, uint64_t value, uint32_t width, uint32_t gsep, int32_t gsize)
{
    char digits[24];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    uint64_t total = width > static_cast<uint32_t>(nd) ? width : static_cast<uint32_t>(nd);
    bool group = gsep && gsize > 0;
    for (uint64_t i = 0; i < total; ++i) {
        uint64_t left = total - 1 - i;   // digits after this one
        char d = left < static_cast<uint64_t>(nd) ? digits[left] : '0';
        VxpsutStrPutChar(xsl, x_ch(xsl, d));
        if (group && left && left % static_cast<uint64_t>(gsize) == 0) VxpsutStrPutChar(xsl, gsep);
    }
}

void *VxpsNumberListFormat(VezXslCtx *xsl, const uint64_t *numbers, uint32_t count, const void *format,
                           const void *gsep, int32_t gsize, uint32_t traditional)
{
    VezMemCtx *m = xsl->workctx->mem;
    void *dflt = nullptr;
    if (!format || VxpsutTextBytes(xsl, format) == 0) format = dflt = VxpsutAsciiText(xsl, m, "1", 1);
    const uint8_t *base = static_cast<const uint8_t *>(format);
    uint32_t sep = 0;
    if (gsep) {
        VezXPathCursor g;
        VxpsutCurOpen(xsl, &g, gsep);
        sep = VxpsutCurChar(xsl, &g);
    }
    // First the tokens are counted, then read into an array of that size.
    VezXPathCursor c;
    uint32_t k = 0;
    VxpsutCurOpen(xsl, &c, format);
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, &c)) != 0;) {
        bool alnum = x_isAlnum(xsl, ch);
        while ((ch = VxpsutCurChar(xsl, &c)) != 0 && x_isAlnum(xsl, ch) == alnum) VxpsutCurNext(xsl, &c);
        if (alnum) k++;
    }
    size_t end = VxpsutTextBytes(xsl, format);
    x_Token *tok = k ? static_cast<x_Token *>(VezMemAlloc(m, &vez_mt_char, k * sizeof(x_Token), 1)) : nullptr;
    VxpsutCurOpen(xsl, &c, format);
    for (uint32_t i = 0, ch; i < k && (ch = VxpsutCurChar(xsl, &c)) != 0;) {
        if (x_isAlnum(xsl, ch)) x_readToken(xsl, &c, base, traditional, &tok[i++]);
        else VxpsutCurNext(xsl, &c);
    }
    VxpsutStrStart(xsl);
    if (!count) {
        // Nothing counted: an empty list, without the format's prefix,
        // separators or suffix.
    } else if (!k) {
        // No token at all: the format stands before the numbers, which
        // are written in plain decimal.
        x_putRange(xsl, base, 0, end);
        for (uint32_t i = 0; i < count; ++i) {
            if (i) VxpsutStrPutChar(xsl, VxpsutCh(xsl, VXPS_CH_DOT));
            VxpsNumberFormatDecimal(xsl, numbers[i], 1, sep, gsize);
        }
    } else {
        x_putRange(xsl, base, 0, tok[0].from);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t t = i < k ? i : k - 1;
            if (i && i < k) x_putRange(xsl, base, tok[i - 1].to, tok[i].from);
            else if (i && k > 1) x_putRange(xsl, base, tok[k - 2].to, tok[k - 1].from);
            else if (i) VxpsutStrPutChar(xsl, VxpsutCh(xsl, VXPS_CH_DOT));
            VxpsNumberFormatValue(xsl, &tok[t], numbers[i], sep, gsize);
        }
        x_putRange(xsl, base, tok[k - 1].to, end);
    }
    void *text = VxpsutStrEnd(xsl);
    if (tok) VezMemFree(m, tok);
    if (dflt) VezMemFree(m, dflt);
    return text;
}

void *VxpsNumberFormat(VezXslCtx *xsl, uint64_t number, const void *format, const void *gsep, int32_t gsize,
                       uint32_t traditional)
{
    return VxpsNumberListFormat(xsl, &number, 1, format, gsep, gsize, traditional);
}
