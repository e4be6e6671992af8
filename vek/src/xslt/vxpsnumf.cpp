// Number-list formatting of xsl:number.  The format is a prefix, format
// tokens (maximal runs of letters and digits) with separators between
// them, and a suffix.  A token gives the style and the width of a number
// only: "01" (zeros before a one) is decimal with that minimum width, "a"
// and "A" alphabetic, "i" and "I" roman (alphabetic under
// letter-value="alphabetic"); any other token formats as "1".  A number
// below 1 is written in plain decimal by every token.  Digits are written
// straight into the open string buffer, so no width overruns anything.
#include <unicode/uchar.h>

#include "vekxsltint.h"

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

bool x_isLetter(VezXslCtx *xsl, uint32_t c)
{
    if (!c) return false;
    if (xsl->singlebyte) return c < 256 && (VxpsX(xsl)->kw->cls[c] & VEK_CC_ALPHA);
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

bool x_isDigit(VezXslCtx *xsl, uint32_t c)
{
    const uint32_t zero = VxpsutCh(xsl, VXPS_CH_D0);
    return c >= zero && c - zero < 10;
}

// A token's value stops growing above 32 bits: no wrap-around can make a
// long token read as a short one.
constexpr uint64_t kTokenCap = 0xFFFFFFFFull;

// Reads the token at the cursor and classifies it.  A decimal token is
// zeros before a one ("01" counts 01, 02, ...); an alphabetic token is the
// single letter of value 1 ("a" or "A"); a roman one the single letter i
// (value 9) under letter-value="traditional".  Any other token is read
// whole and formats as "1", as XSLT allows for a numbering sequence a
// processor does not support.
void x_readToken(VezXslCtx *xsl, VezXPathCursor *c, const uint8_t *base, uint32_t traditional, x_Token *t)
{
    t->from = static_cast<size_t>(VxpsutCurPos(xsl, c) - base);
    const uint32_t first = VxpsutCurChar(xsl, c);
    t->kind = TOK_DECIMAL;
    t->lower = 0;
    t->width = 1;
    if (x_isDigit(xsl, first)) {
        uint32_t zeros = 0;
        uint64_t v = VxpsNumberParseDecimal(xsl, c, &zeros);
        if (v == 1 && !x_isAlnum(xsl, VxpsutCurChar(xsl, c))) t->width = zeros + 1;
    } else if (x_isLetter(xsl, first)) {
        uint64_t v = VxpsNumberParseAlpha(xsl, c);
        bool whole = !x_isAlnum(xsl, VxpsutCurChar(xsl, c));
        bool lower = first >= x_ch(xsl, 'a') && first <= x_ch(xsl, 'z');
        if (whole && v == 1) {
            t->kind = TOK_ALPHA;
            t->lower = lower;
        } else if (whole && v == 9) {
            t->kind = traditional ? TOK_ROMAN : TOK_ALPHA;
            t->lower = lower;
        }
    }
    // The rest of the token, where a reader stopped inside it.
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, c)) != 0 && x_isAlnum(xsl, ch);) VxpsutCurNext(xsl, c);
    t->to = static_cast<size_t>(VxpsutCurPos(xsl, c) - base);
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

uint64_t VxpsNumberParseDecimal(VezXslCtx *xsl, VezXPathCursor *c, uint32_t *zeros)
{
    const uint32_t zero = VxpsutCh(xsl, VXPS_CH_D0);
    uint32_t z = 0;
    for (; VxpsutCurChar(xsl, c) == zero; VxpsutCurNext(xsl, c)) ++z;
    uint64_t v = 0;
    for (uint32_t ch; x_isDigit(xsl, ch = VxpsutCurChar(xsl, c)); VxpsutCurNext(xsl, c))
        if (v <= kTokenCap) v = v * 10 + (ch - zero);
    if (zeros) *zeros = z;
    return v;
}

uint64_t VxpsNumberParseAlpha(VezXslCtx *xsl, VezXPathCursor *c)
{
    const uint32_t a = x_ch(xsl, 'a'), z = x_ch(xsl, 'z'), upperA = x_ch(xsl, 'A');
    uint64_t v = 0;
    for (uint32_t ch; x_isLetter(xsl, ch = VxpsutCurChar(xsl, c)); VxpsutCurNext(xsl, c)) {
        if (v > kTokenCap) continue;
        // Letters outside a-z and A-Z give values of no token this
        // processor formats by; they only have to keep the token apart.
        uint64_t d = ch >= a && ch <= z ? ch - a + 1 : ch >= upperA ? ch - upperA + 1 : kTokenCap;
        v = v * 26 + d;
    }
    return v;
}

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
