// Text, number and encoding utilities of the XSLT context: the keyword
// cache, texts and character cursors of the data encoding (single-byte,
// UTF-16 and multi-byte branches), string and number conversion, the
// open string buffer, string values of nodes, attribute value templates,
// XPath contexts for a stylesheet element, and the keyword tables of the
// stylesheet state.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "vekxsltint.h"

namespace {

// The table file is read twice, each time with the other macro expanding to nothing, so this array
// and kChText keep the order of the entries of their own kind. VxpsutKw and VxpsutCh index them
// directly by slot, so the slot constants must follow the same order.
const char *const kKwText[VXPS_KW_COUNT] = {
#define KW(id, text) text,
#define CH(id, c)
#include "vxpskw.tbl"
#undef KW
#undef CH
};
const char kChText[VXPS_CH_COUNT] = {
#define KW(id, text)
#define CH(id, c) c,
#include "vxpskw.tbl"
#undef KW
#undef CH
};

// Conversions use a copy of the context's NLS area, so that no state of
// an incremental conversion under way is disturbed.
long x_fromAscii(VezXslCtx *xsl, void *dst, size_t room, const char *ascii, size_t n)
{
    XmlCtx *x = VxpsX(xsl);
    // The ASCII bytes are already right for the data here, so they are copied without a
    // conversion. A text longer than room is cut, and the count returned is what was written.
    if (pdnlhasc(x->dataLid, x->nlsGlobal) && (xsl->singlebyte || VezUtf8Set(VxpsCsid(xsl)))) {
        if (n > room) n = room;
        memcpy(dst, ascii, n);
        return static_cast<long>(n);
    }
    pdnlGlobal g = *x->nlsGlobal;
    return pdnlgcnv(dst, VxpsCsid(xsl), room, ascii, PDNL_CSID_US7ASCII, n, &g);
}

// The result ends in two zero bytes in every encoding, so it can be read as bytes or as UTF-16
// units. For UTF-16 each ASCII byte is widened to a unit: 3 characters take 6 bytes plus the
// terminator out of the 10 allocated.
void *x_ascii(VezXslCtx *xsl, VezMemCtx *m, const char *ascii, size_t n)
{
    if (VxpsU16(xsl)) {
        uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(m, &vez_mt_char, 2 * n + 4, 0));
        for (size_t i = 0; i < n; ++i) u[i] = static_cast<uint8_t>(ascii[i]);
        u[n] = 0;
        return u;
    }
    // One byte per character is enough in a single-byte set; otherwise four are reserved for each.
    // The 4 bytes on top leave space for the terminator even when the conversion fills the room.
    size_t room = xsl->singlebyte ? n : 4 * n;
    uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(m, &vez_mt_char, room + 4, 0));
    long k = n ? x_fromAscii(xsl, b, room, ascii, n) : 0;
    // A failed conversion gives an empty text rather than an index before the buffer.
    if (k < 0) k = 0;
    b[k] = 0;
    b[k + 1] = 0;
    return b;
}

// A character code of the data encoding written into dst (at least 8
// bytes): one byte of a single-byte set, one or two UTF-16 units, or the
// bytes of the multi-byte set for a Unicode code.  The bytes written.
size_t x_encode(VezXslCtx *xsl, uint8_t *dst, uint32_t c)
{
    if (xsl->singlebyte) {
        dst[0] = static_cast<uint8_t>(c);
        return 1;
    }
    uint16_t u[2];
    size_t n = 1;
    // A code above the basic plane becomes a surrogate pair. For 0x1F600 the remainder is 0xF600:
    // its upper part 0x3D gives 0xD83D and its low ten bits 0x200 give 0xDE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
        u[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        u[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        n = 2;
    } else {
        u[0] = static_cast<uint16_t>(c);
    }
    if (VxpsU16(xsl)) {
        memcpy(dst, u, 2 * n);
        return 2 * n;
    }
    // ASCII is the same in UTF-8, so the common case avoids copying the NLS area and calling the
    // converter.
    if (c < 0x80 && VezUtf8Set(VxpsCsid(xsl))) {
        dst[0] = static_cast<uint8_t>(c);
        return 1;
    }
    XmlCtx *x = VxpsX(xsl);
    pdnlGlobal g = *x->nlsGlobal;
    long k = pdnlgu2t(dst, VxpsCsid(xsl), 8, u, n, 0, &g);
    // A failed conversion counts as no bytes, so VxpsutStrPutChar then leaves the string as it
    // was.
    return k > 0 ? static_cast<size_t>(k) : 0;
}

}  // namespace

// ---- Keyword cache -----------------------------------------------------------------------

void *VxpsutStrTransEncoding(VezXslCtx *xsl, const char *ascii)
{
    // The text is made in the memory of ownctx, not that of workctx, because VxpsutKw keeps the
    // pointer for later calls.
    return x_ascii(xsl, xsl->ownctx->mem, ascii, strlen(ascii));
}

uint32_t VxpsutCharTransEncoding(VezXslCtx *xsl, uint32_t ascii)
{
    // Multi-byte text is read as Unicode codes through the cursors, so
    // only a single-byte set has codes of its own.
    if (!xsl->singlebyte) return ascii;
    char a = static_cast<char>(ascii);
    uint8_t b = 0;
    // A character that does not convert to exactly one byte keeps its ASCII code.
    if (x_fromAscii(xsl, &b, 1, &a, 1) != 1) return ascii;
    return b;
}

const void *VxpsutKw(VezXslCtx *xsl, VxpsKw slot)
{
    // A slot is converted on first use and then shared, so callers must neither free nor change
    // the text they get. Repeated calls for one slot return the same pointer.
    if (!xsl->kw[slot]) xsl->kw[slot] = VxpsutStrTransEncoding(xsl, kKwText[slot]);
    return xsl->kw[slot];
}

uint32_t VxpsutCh(VezXslCtx *xsl, VxpsCh slot)
{
    // Zero marks a slot not yet converted. The cached code is in the form VxpsutCurChar returns,
    // so the two can be compared directly.
    if (!xsl->ch[slot]) xsl->ch[slot] = VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(kChText[slot]));
    return xsl->ch[slot];
}

// ---- Texts ------------------------------------------------------------------------------------

size_t VxpsutTextBytes(const VezXslCtx *xsl, const void *s)
{
    if (!s) return 0;
    // The length is in bytes without the terminator, also for UTF-16: a text of 5 units gives 10.
    // Callers use it directly for allocation and memcpy.
    if (VxpsU16(xsl)) return 2 * pdnluStrLen(xsl->nlsh, static_cast<const uint16_t *>(s));
    return strlen(static_cast<const char *>(s));
}

bool VxpsutTextEq(const VezXslCtx *xsl, const void *a, const void *b)
{
    // A null text equals only another null; it does not equal an empty text. Identical pointers
    // are equal without reading the text.
    if (!a || !b || a == b) return a == b;
    if (VxpsU16(xsl))
        return pdnluCmpBinStr(xsl->nlsh, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b), SIZE_MAX,
                              PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Both texts must hold at least the given number of bytes, since terminators are not looked at.
// The sign follows the raw bytes, so for UTF-16 it depends on the byte order of the machine.
int VxpsutTextCmpN(const VezXslCtx *, const void *a, const void *b, size_t bytes)
{
    return memcmp(a, b, bytes);
}

// The source needs no terminator, which allows copying a piece of a longer text, and it may be
// null when bytes is 0. The copy gets a terminator of the width the data encoding uses.
void *VxpsutTextCopy(VezXslCtx *xsl, VezMemCtx *m, const void *s, size_t bytes)
{
    size_t t = VxpsutTermBytes(xsl);
    uint8_t *d = static_cast<uint8_t *>(VezMemAlloc(m, &vez_mt_char, bytes + t, 0));
    if (bytes) memcpy(d, s, bytes);
    memset(d + bytes, 0, t);
    return d;
}

// A null argument counts as an empty text, so the result is a new terminated text even when both
// are null. Neither argument is freed.
void *VxpsutTextCat(VezXslCtx *xsl, VezMemCtx *m, const void *a, const void *b)
{
    size_t la = VxpsutTextBytes(xsl, a), lb = VxpsutTextBytes(xsl, b), t = VxpsutTermBytes(xsl);
    uint8_t *d = static_cast<uint8_t *>(VezMemAlloc(m, &vez_mt_char, la + lb + t, 0));
    if (la) memcpy(d, a, la);
    if (lb) memcpy(d + la, b, lb);
    memset(d + la + lb, 0, t);
    return d;
}

void *VxpsutAsciiText(VezXslCtx *xsl, VezMemCtx *m, const char *ascii, size_t count)
{
    return x_ascii(xsl, m, ascii, count);
}

// ---- Characters ---------------------------------------------------------------------------------

bool VxpsutIsSpace(VezXslCtx *xsl, uint32_t c)
{
    // Code 0 is the end of a text and is never white space, so loops that skip spaces with this
    // test stop at the terminator.
    return c && (c == VxpsutCh(xsl, VXPS_CH_SPACE) || c == VxpsutCh(xsl, VXPS_CH_LF) ||
                 c == VxpsutCh(xsl, VXPS_CH_CR) || c == VxpsutCh(xsl, VXPS_CH_TAB));
}

bool VxpsutIsLetter(VezXslCtx *xsl, uint32_t c)
{
    if (!c) return false;
    if (c == VxpsutCh(xsl, VXPS_CH_UNDER)) return true;
    // The class table is indexed by the byte code, so the range test must come before the lookup.
    if (xsl->singlebyte) return c < 256 && (VxpsX(xsl)->kw->cls[c] & VEK_CC_ALPHA);
    return pdnlu4TstClass(xsl->nlsh, c, 1) != 0;
}

bool VxpsutIsNameChar(VezXslCtx *xsl, uint32_t c)
{
    // The colon is refused before the class tests, so a scan over name characters stops between a
    // prefix and a local name.
    if (!c || c == VxpsutCh(xsl, VXPS_CH_COLON)) return false;
    if (c == VxpsutCh(xsl, VXPS_CH_UNDER) || c == VxpsutCh(xsl, VXPS_CH_DOT) || c == VxpsutCh(xsl, VXPS_CH_MINUS))
        return true;
    if (xsl->singlebyte) return c < 256 && (VxpsX(xsl)->kw->cls[c] & (VEK_CC_ALNUM | VEK_CC_NAMEC));
    // Letters and digits of any script, combining marks and extenders.
    return pdnlu4TstClass(xsl->nlsh, c, 5) != 0 || pdnlu4TstClass(xsl->nlsh, c, 21) != 0;
}

// Gives the value 0 to 9, or -1 for any other character. It relies on the digits having
// consecutive codes in the data encoding, so '7' gives 7 as the distance from '0'.
int VxpsutDigit(VezXslCtx *xsl, uint32_t c)
{
    uint32_t z = VxpsutCh(xsl, VXPS_CH_D0);
    return c >= z && c <= VxpsutCh(xsl, VXPS_CH_D9) ? static_cast<int>(c - z) : -1;
}

// ---- Cursors ------------------------------------------------------------------------------------

void VxpsutCurOpen(VezXslCtx *xsl, VezXPathCursor *c, const void *text)
{
    // For single-byte and UTF-16 data the cursor is just this pointer, and for multi-byte data it
    // is the state in mb with p as a copy of its position. The text must be terminated, because no
    // length is given.
    c->p = static_cast<const uint8_t *>(text);
    memset(&c->mb, 0, sizeof c->mb);
    if (VxpsMulti(xsl)) {
        pdnlmcpen(&c->mb, text, SIZE_MAX, VxpsCsid(xsl), VxpsX(xsl)->nlsGlobal);
        c->p = c->mb.p;
    }
}

uint32_t VxpsutCurChar(VezXslCtx *xsl, const VezXPathCursor *c)
{
    if (xsl->singlebyte) return *c->p;
    if (VxpsU16(xsl)) {
        const uint16_t *u = reinterpret_cast<const uint16_t *>(c->p);
        // The second unit is looked at only after a high surrogate, which is not the terminator,
        // so the read stays within the text. 0xD83D 0xDE00 gives 0xF400 + 0x200 + 0x10000 =
        // 0x1F600; a surrogate without its partner is returned as it stands.
        if (u[0] >= 0xD800 && u[0] < 0xDC00 && u[1] >= 0xDC00 && u[1] < 0xE000)
            return 0x10000 + ((u[0] - 0xD800u) << 10) + (u[1] - 0xDC00u);
        return u[0];
    }
    // A current length of 0 is reported as code 0, so all three encodings signal the end of the
    // text alike.
    return c->mb.curLen ? c->mb.cur : 0;
}

void VxpsutCurNext(VezXslCtx *xsl, VezXPathCursor *c)
{
    if (xsl->singlebyte) {
        // The cursor stays on the terminator, so stepping at the end of a text does no harm.
        if (*c->p) c->p++;
        return;
    }
    if (VxpsU16(xsl)) {
        uint32_t ch = VxpsutCurChar(xsl, c);
        // The step is the width of the character just read: 4 bytes for a surrogate pair, 2 for
        // any other unit.
        if (ch) c->p += ch >= 0x10000 ? 4 : 2;
        return;
    }
    pdnlmfwdx(&c->mb);
    // The position has to be taken over after each step, since VxpsutCurPos and the callers that
    // cut out pieces of text read only p.
    c->p = c->mb.p;
}

const uint8_t *VxpsutCurPos(VezXslCtx *, const VezXPathCursor *c) { return c->p; }

// The step is made on a copy, so the caller's cursor keeps its place.
uint32_t VxpsutCurPeek(VezXslCtx *xsl, const VezXPathCursor *c)
{
    VezXPathCursor k = *c;
    VxpsutCurNext(xsl, &k);
    return VxpsutCurChar(xsl, &k);
}

// ---- Numbers ------------------------------------------------------------------------------------

namespace {

// The shortest digits that read back as the same double, without an
// exponent: what the precision check compares a number's text with.
void x_shortest(double v, char *buf)
{
    if (std::isnan(v)) {
        strcpy(buf, "NaN");
        return;
    }
    if (std::isinf(v)) {
        strcpy(buf, v < 0 ? "-Infinity" : "Infinity");
        return;
    }
    if (v == 0) {
        strcpy(buf, "0");
        return;
    }
    // The shortest digits that read back as the same double, written
    // without an exponent.
    char sci[64];
    // The digits and the exponent are taken apart and laid out again in plain notation. 125 comes
    // as "1.25e+02", which gives the digits "125" and exponent 2; 0.00125 gives the same digits
    // and exponent -3.
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific);
    *r.ptr = 0;
    const char *p = sci;
    char *o = buf;
    if (*p == '-') *o++ = *p++;
    char digits[32];
    size_t nd = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exp = *p == 'e' ? atoi(p + 1) : 0;
    while (nd > 1 && digits[nd - 1] == '0') nd--;
    if (exp < 0) {
        *o++ = '0';
        *o++ = '.';
        // Exponent -3 puts two zeros between the point and the digits, so "125" becomes 0.00125.
        for (int i = -1; i > exp; --i) *o++ = '0';
        for (size_t i = 0; i < nd; ++i) *o++ = digits[i];
    } else {
        // Exponent 2 means three digits before the point. Where the digits run out, zeros fill the
        // integer part, so 1e21 is written as 1 and 21 zeros.
        size_t whole = static_cast<size_t>(exp) + 1;
        for (size_t i = 0; i < whole; ++i) *o++ = i < nd ? digits[i] : '0';
        if (nd > whole) {
            *o++ = '.';
            for (size_t i = whole; i < nd; ++i) *o++ = digits[i];
        }
    }
    *o = 0;
}

}  // namespace

// Reads a number in the XPath form without an exponent and gives NaN for anything else, null and
// empty text included. White space may stand around the number and also between the minus sign and
// the digits.
double VxpsutConvertStrToNum(VezXslCtx *xsl, const void *text)
{
    const double nan = std::nan("");
    if (!text) return nan;
    // The number is gathered as ASCII: an optional "-", digits and at
    // most one point.  The scratch space is the stack: a number of more
    // than 400 characters is no number anyone writes, and is refused.
    char buf[416];
    size_t n = 0;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    uint32_t ch = VxpsutCurChar(xsl, &c);
    const uint32_t minus = VxpsutCh(xsl, VXPS_CH_MINUS), dot = VxpsutCh(xsl, VXPS_CH_DOT);
    bool neg = false;
    // Skips white space and takes the sign in one loop. "- 5" passes with neg set, "--5" is NaN at
    // the second sign, and a text that ends here, such as "-", is NaN as well.
    for (;; VxpsutCurNext(xsl, &c), ch = VxpsutCurChar(xsl, &c)) {
        if (!ch) return nan;
        if (VxpsutIsSpace(xsl, ch)) continue;
        if (ch == minus) {
            if (neg) return nan;
            neg = true;
            continue;
        }
        break;
    }
    if (neg) buf[n++] = '-';
    size_t digits = 0, points = 0;
    for (; ch; VxpsutCurNext(xsl, &c), ch = VxpsutCurChar(xsl, &c)) {
        int d = VxpsutDigit(xsl, ch);
        if (d >= 0) {
            digits++;
        } else if (ch == dot) {
            points++;
        } else {
            break;
        }
        // The count includes the sign and the point. Stopping at 400 leaves room in buf for the
        // terminator written later.
        if (n >= 400) return nan;
        buf[n++] = d >= 0 ? static_cast<char>('0' + d) : '.';
    }
    // XPath's Number is digits with at most one point: "1.2.3" and a
    // lone "." are no numbers.
    if (digits == 0 || points > 1) return nan;
    // The digit loop stopped at the first character that is no digit or point. From there only
    // white space may follow, so "12 " is 12 while "12a" and "1 2" are NaN.
    for (; ch; VxpsutCurNext(xsl, &c), ch = VxpsutCurChar(xsl, &c))
        if (!VxpsutIsSpace(xsl, ch)) return nan;
    buf[n] = 0;
    double v = 0;
    // The conversion starts behind the sign, which is applied at the end, so the digit counts
    // below concern the magnitude alone. std::from_chars does not depend on the locale, so the
    // point is read as a point everywhere.
    const char *b = buf + (neg ? 1 : 0), *e = buf + n;
    std::from_chars_result r = std::from_chars(b, e, v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles: an integer part of over 300 digits is too
        // large for one, anything else too small.
        const char *point = static_cast<const char *>(memchr(b, '.', static_cast<size_t>(e - b)));
        v = (point ? point : e) - b > 300 ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        return nan;
    }
    if (neg) v = -v;
    if (xsl->precisioncheck) {
        // The text must survive the way back: the shortest text of the
        // value, leading zeros aside, is what was written.
        char back[400];
        // Even the smallest and largest doubles written without an exponent stay below 400
        // characters, so the buffer holds every result.
        x_shortest(v, back);
        const char *in = buf, *out = back;
        if (*in == '-' && *out == '-') in++, out++;
        while (*in == '0' && in[1] && in[1] != '.') in++;
        while (*out == '0' && out[1] && out[1] != '.') out++;
        // "0012.5" passes, as both sides become "12.5". "9007199254740993" is reported, because
        // the nearest double reads back as 9007199254740992.
        if (strcmp(in, out) != 0) VezErrXSL(xsl, nullptr, nullptr, VXPERR_PRECISION);
    }
    return v;
}

// The caller's buffer must hold the longest integer part, 309 digits, with sign and terminator;
// vxpsutNumToStr passes 400 bytes.
void VxpsutNumAscii(double v, char *buf)
{
    if (std::isnan(v)) {
        strcpy(buf, "NaN");
        return;
    }
    if (std::isinf(v)) {
        strcpy(buf, v < 0 ? "-Infinity" : "Infinity");
        return;
    }
    // This also catches negative zero, which is therefore written without a sign.
    if (v == 0) {
        strcpy(buf, "0");
        return;
    }
    char *o = buf;
    if (v < 0) {
        *o++ = '-';
        v = -v;
    }
    // Fifteen significant digits, no exponent: the integer part exactly,
    // the fraction rounded to the digits the integer part leaves over (a
    // leading zero is no digit).  A fraction that rounds up to 1 carries
    // into the integer part, so a sum just below an integer is written
    // as that integer.
    double whole = 0;
    double frac = std::modf(v, &whole);
    char digits[400];
    auto intText = [&](double w) {
        // Below 2 to the power of 64 the integer part fits a uint64_t and is written exactly.
        // Larger doubles have no fraction, so fixed notation with no decimals is exact for them
        // too.
        std::to_chars_result r = w < 18446744073709551616.0
                                     ? std::to_chars(digits, digits + sizeof digits - 1, static_cast<uint64_t>(w))
                                     : std::to_chars(digits, digits + sizeof digits - 1, w, std::chars_format::fixed, 0);
        *r.ptr = 0;
    };
    intText(whole);
    // The digits of the integer part use up the budget of fifteen; an integer part of 0 uses none.
    size_t n = whole == 0 ? 0 : strlen(digits);
    char mant[64];
    int exp10 = 0;
    size_t nm = 0;
    if (frac > 0) {
        // Scientific notation writes one digit before its point, hence 14 and not 15. For 12.375 n
        // is 2 and p is 12, so the fraction is rounded to 13 digits. For 0.1 + 0.2 p is 14, the
        // stray last digits round away, and the text is "0.3".
        int p = 14 - static_cast<int>(n);
        if (p < 0) p = 0;
        char sci[64];
        std::to_chars_result r = std::to_chars(sci, sci + sizeof sci - 1, frac, std::chars_format::scientific, p);
        *r.ptr = 0;
        const char *q = sci;
        for (; *q && *q != 'e'; ++q)
            if (*q != '.') mant[nm++] = *q;
        // For 12.375 the fraction comes as "3.750000000000e-01": mant becomes "375" once the
        // trailing zeros are dropped, and exp10 is -1.
        exp10 = *q == 'e' ? atoi(q + 1) : 0;
        while (nm > 1 && mant[nm - 1] == '0') nm--;
        // A fraction is below 1, so an exponent of 0 can only come from rounding.
        // 2.9999999999999996 has the fraction rounded to 1.0000000000000e+00, and the text becomes
        // "3" with no decimals.
        if (exp10 >= 0) {
            // The fraction rounded up to a whole 1.
            whole += 1;
            intText(whole);
            nm = 0;
        }
    }
    size_t k = strlen(digits);
    memcpy(o, digits, k);
    o += k;
    if (nm) {
        *o++ = '.';
        // Restores the zeros directly behind the point: for 1.0025 exp10 is -3, which writes two
        // zeros before "25".
        for (int i = -1; i > exp10; --i) *o++ = '0';
        memcpy(o, mant, nm);
        o += nm;
    }
    *o = 0;
}

void *vxpsutNumToStr(VezXslCtx *xsl, double value)
{
    char buf[400];
    VxpsutNumAscii(value, buf);
    // The result is built in the context's one open string buffer, so this must not be called
    // while another string is being put together: the start would drop that string. The returned
    // text lies in the memory of workctx.
    VxpsutStrStart(xsl);
    for (const char *p = buf; *p; ++p) VxpsutStrPutChar(xsl, VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(*p)));
    return VxpsutStrEnd(xsl);
}

// ---- Open string buffer -----------------------------------------------------------------------

uint32_t VxpsutStrStart(VezXslCtx *xsl)
{
    // Starts a new string without looking at one already open, whose buffer is then no longer
    // referenced here. The buffer pointer, write position, used count and size must always change
    // together.
    xsl->strused = 0;
    xsl->strbuf = static_cast<uint8_t *>(VezMemAlloc(xsl->workctx->mem, &vez_mt_char, 32, 1));
    xsl->strcur = xsl->strbuf;
    xsl->strsize = 32;
    return 32;
}

// Enlarges the buffer by 32 bytes by moving it, so pointers into the old one become invalid.
// Callers repeat the call until the size is enough.
void *VxpsutGrowOpenBuf(VezXslCtx *xsl)
{
    VezMemCtx *m = xsl->workctx->mem;
    uint8_t *n = static_cast<uint8_t *>(VezMemAlloc(m, &vez_mt_char, xsl->strsize + 32, 1));
    memcpy(n, xsl->strbuf, xsl->strsize);
    VezMemFree(m, xsl->strbuf);
    xsl->strsize += 32;
    xsl->strbuf = n;
    // The write position pointed into the freed block and is set again from the used count.
    xsl->strcur = n + xsl->strused;
    return n;
}

void VxpsutStrPutChar(VezXslCtx *xsl, uint32_t c)
{
    // A string can be begun just by putting a character; an explicit start is needed only to
    // discard what is open.
    if (!xsl->strbuf) VxpsutStrStart(xsl);
    uint8_t tmp[8];
    size_t k = x_encode(xsl, tmp, c);
    // Room for the character and the widest terminator.
    while (xsl->strused + k + 2 > xsl->strsize) VxpsutGrowOpenBuf(xsl);
    memcpy(xsl->strcur, tmp, k);
    xsl->strcur += k;
    xsl->strused += k;
}

// Ends the string and hands its buffer to the caller. With nothing put before, the result is an
// empty text and not null.
void *VxpsutStrEnd(VezXslCtx *xsl)
{
    if (!xsl->strbuf) VxpsutStrStart(xsl);
    while (xsl->strused + 2 > xsl->strsize) VxpsutGrowOpenBuf(xsl);
    xsl->strcur[0] = 0;
    xsl->strcur[1] = 0;
    void *t = xsl->strbuf;
    // The context forgets the buffer, so the next character opens a new one instead of writing
    // into the text just handed out.
    xsl->strused = xsl->strsize = 0;
    xsl->strbuf = xsl->strcur = nullptr;
    return t;
}

// ---- String value of a node -------------------------------------------------------------------

void *VxpsutGetText(VezXslCtx *xsl, VezCtx *ctx, VezNode *node, uint32_t *allocated, uint32_t docsel)
{
    // The flag tells the caller who owns the result. It stays 0 when the result is null or the
    // value held by the node itself, which must not be freed, and becomes 1 only for a text made
    // here in the memory of ctx.
    if (allocated) *allocated = 0;
    if (!node) return nullptr;
    // A nonzero docsel selects the result document and 0 the source document. The flag of
    // VxpsutFreeXMLNode has the opposite sense.
    XmlCtx *x = (docsel ? xsl->resctx : xsl->srcctx)->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    auto valued = [&](VezNode *n) {
        uint32_t t = dom->GetNodeType(x, n);
        return t == VEZ_ATTRIBUTE || t == VEZ_TEXT || t == VEZ_CDATA || t == VEZ_PI || t == VEZ_COMMENT;
    };
    // A node without children needs no copy: its own value is returned if its type has one. An
    // element without children gives null, not an empty text.
    if (!dom->GetFirstChild(x, node)) return valued(node) ? const_cast<void *>(dom->GetNodeValue(x, node)) : nullptr;
    // Two walks in document order below the node, one measuring and one
    // copying, so that the text is made once.
    uint8_t *out = nullptr;
    size_t total = 0, t = VxpsutTermBytes(xsl);
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        for (VezNode *n = node; n;) {
            if (valued(n)) {
                const void *v = dom->GetNodeValue(x, n);
                size_t k = VxpsutTextBytes(xsl, v);
                if (pass && k) memcpy(out + at, v, k);
                at += k;
            }
            // A node with a value below the starting node is not entered, so its text is not added
            // a second time from its children.
            VezNode *next = n == node || !valued(n) ? dom->GetFirstChild(x, n) : nullptr;
            // Without a child the walk goes to the next sibling, climbing until an ancestor has
            // one. Arriving back at the starting node ends the walk, so its own siblings are never
            // visited.
            while (!next && n && n != node) {
                next = dom->GetNextSibling(x, n);
                if (!next) {
                    n = dom->GetParentNode(x, n);
                    if (n == node) n = nullptr;
                }
            }
            n = next;
        }
        // The first pass only measures; the buffer is made between the passes with room for the
        // terminator.
        if (!pass) {
            total = at;
            out = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, &vez_mt_char, total + t, 0));
        }
    }
    memset(out + total, 0, t);
    if (allocated) *allocated = 1;
    return out;
}

// ---- Attribute value templates --------------------------------------------------------------------

namespace {

// A text that grows in the memory of workctx. used counts the bytes without a terminator and size
// the bytes allocated; at least 6 bytes stay free behind used.
struct AvtOut {
    VezMemCtx *m;
    uint8_t   *buf;
    size_t     used, size;
};

// An output as long as the template's text, which most values fit.
void x_avtOpen(AvtOut *o, VezXslCtx *xsl, const void *tmpl)
{
    o->m = xsl->workctx->mem;
    // The 8 extra bytes keep the free space even for an empty template. A template of 10 bytes
    // starts with 18, which holds 12 bytes of output before the first growth.
    o->size = VxpsutTextBytes(xsl, tmpl) + 8;
    o->used = 0;
    o->buf = static_cast<uint8_t *>(VezMemAlloc(o->m, &vez_mt_char, o->size, 0));
}

void x_avtPut(AvtOut *o, const void *bytes, size_t n)
{
    // Room for a character of up to 5 bytes and the terminator beyond.
    while (o->used + n + 6 > o->size) {
        // Doubling is repeated until the new piece fits, so one long expression value may double
        // the buffer several times.
        size_t size = o->size * 2;
        uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(o->m, &vez_mt_char, size, 0));
        memcpy(b, o->buf, o->used);
        VezMemFree(o->m, o->buf);
        o->buf = b;
        o->size = size;
    }
    memcpy(o->buf + o->used, bytes, n);
    o->used += n;
}

void *x_avtEnd(AvtOut *o)
{
    // No size check is needed, because x_avtOpen and x_avtPut leave room for both bytes. The
    // buffer itself becomes the result, so nothing may be put into o afterwards.
    o->buf[o->used] = 0;
    o->buf[o->used + 1] = 0;
    return o->buf;
}

}  // namespace

namespace {

// A template compiled once for the life of the stylesheet: its parts in
// order, each a run of literal bytes of the template text (braces that
// stand for themselves already single) or a parsed expression.  failed
// marks a template whose compilation met an error: it is then read at
// every instantiation as it stands, so that its errors come as before.
struct x_AvtPart {
    // Points into the template text and is not a copy, so that text must live as long as the
    // record. It is null for an expression.
    const uint8_t *text;
    size_t         bytes;
    VezXPathExpr  *expr;
};
struct x_AvtRec {
    // The stylesheet node the expressions were parsed for. x_avtFind hands out the record only for
    // this same node.
    VezNode   *ssnode;
    uint32_t   count;
    uint32_t   room;
    uint32_t   failed;
    x_AvtPart *parts;
};
const VezMemType x_mt_avt = {"vxps_mt_avt", sizeof(x_AvtRec)};
const VezMemType x_mt_avtpart = {"vxps_mt_avtpart", sizeof(x_AvtPart)};

void x_avtAdd(VezXslCtx *xsl, x_AvtRec *r, const uint8_t *text, size_t bytes, VezXPathExpr *expr)
{
    // Literal pieces that touch in the template are joined into one part. In "a{{b" the "a" and
    // the first brace touch and become "a{"; the second brace is left out, so "b" begins a new
    // part.
    if (!expr && r->count && !r->parts[r->count - 1].expr &&
        r->parts[r->count - 1].text + r->parts[r->count - 1].bytes == text) {
        r->parts[r->count - 1].bytes += bytes;
        return;
    }
    if (r->count == r->room) {
        r->room = r->room ? r->room * 2 : 4;
        r->parts = static_cast<x_AvtPart *>(VezMemRealloc(xsl->ownctx->mem, r->parts, &x_mt_avtpart, r->room));
    }
    r->parts[r->count++] = x_AvtPart{text, bytes, expr};
}

// Splits the template and parses its expressions in the stylesheet's
// memory; false (and the error state as it was) at the first error.
bool x_avtCompile(VezXslCtx *xsl, const void *tmpl, VezNode *ssnode, x_AvtRec *r)
{
    VezCtx *own = xsl->ownctx;
    XmlCtx *x = VxpsX(xsl);
    // The error state is noted before anything is parsed, so a failed attempt can be undone
    // completely.
    const uint32_t savedErr = own->err, savedNum = xsl->errnum, savedLast = x->lastError;
    VezXPathCtx cp;
    // The last argument 0 places the parsed expressions in the memory of ownctx, where they
    // outlast a single run.
    VxpsutInitXPathCtx(xsl, &cp, ssnode, 0);
    const uint32_t lb = VxpsutCh(xsl, VXPS_CH_LBRACE), rb = VxpsutCh(xsl, VXPS_CH_RBRACE);
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, tmpl);
    bool ok = true;
    for (uint32_t ch = VxpsutCurChar(xsl, &c); ok && ch; ch = VxpsutCurChar(xsl, &c)) {
        const uint8_t *at = VxpsutCurPos(xsl, &c);
        VxpsutCurNext(xsl, &c);
        uint32_t next = VxpsutCurChar(xsl, &c);
        if ((ch == lb && next == lb) || (ch == rb && next == rb)) {
            // The cursor is past the first brace only, so exactly one brace goes into the part;
            // the step after it skips the second.
            x_avtAdd(xsl, r, at, static_cast<size_t>(VxpsutCurPos(xsl, &c) - at), nullptr);
            VxpsutCurNext(xsl, &c);
        } else if (ch == lb) {
            uint32_t err = 0;
            // The parser works on the same cursor and leaves it behind the expression, where only
            // white space and the closing brace may follow.
            VezXPathExpr *e = vxpparseexprcont(&cp, &c, &err);
            while (e && VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) VxpsutCurNext(xsl, &c);
            if (!e || VxpsutCurChar(xsl, &c) != rb) {
                if (e) vxpparsefreeexpr(&cp, e);
                ok = false;
                break;
            }
            VxpsutCurNext(xsl, &c);
            x_avtAdd(xsl, r, nullptr, 0, e);
        } else if (ch == rb) {
            // A single closing brace ends the compilation quietly; the reading in place reports it
            // with the nodes concerned.
            ok = false;
        } else {
            x_avtAdd(xsl, r, at, static_cast<size_t>(VxpsutCurPos(xsl, &c) - at), nullptr);
        }
    }
    if (ok) return true;
    // The record stays in the table after a failure, so its expressions and its part list are
    // released and its counts cleared.
    for (uint32_t i = 0; i < r->count; ++i)
        if (r->parts[i].expr) vxpparsefreeexpr(&cp, r->parts[i].expr);
    if (r->parts) VezMemFree(own->mem, r->parts);
    r->parts = nullptr;
    r->count = r->room = 0;
    own->err = savedErr;
    xsl->errnum = savedNum;
    x->lastError = savedLast;
    return false;
}

// The compiled form of a template, by the address of its text (a value
// of the stylesheet, kept as long as the stylesheet is), made on first use.
x_AvtRec *x_avtFind(VezXslCtx *xsl, const void *tmpl, VezNode *ssnode)
{
    VezXslStylesheet *ss = xsl->ss;
    // Without a stylesheet there is no table to keep records in, and the caller reads the template
    // in place.
    if (!ss) return nullptr;
    if (!ss->avtTable) ss->avtTable = VezHashMake(VxpsX(xsl), xsl->ownctx->mem, 1009);
    // The key is the pointer value, not the characters: equal templates at two addresses have two
    // records. This holds only while no template text is freed and its address used again.
    x_AvtRec *r = static_cast<x_AvtRec *>(VezHashFind3(ss->avtTable, &tmpl, sizeof tmpl));
    if (!r) {
        r = static_cast<x_AvtRec *>(VezMemAlloc(xsl->ownctx->mem, &x_mt_avt, 1, 1));
        r->ssnode = ssnode;
        // Marked first: a compilation that does not come back leaves the
        // template to the reading in place.
        r->failed = 1;
        VezHashAdd3(ss->avtTable, &tmpl, sizeof tmpl, r);
        if (x_avtCompile(xsl, tmpl, ssnode, r)) r->failed = 0;
    }
    // A record made for another stylesheet node is neither used nor replaced; that caller reads
    // the template in place each time.
    return r->failed || r->ssnode != ssnode ? nullptr : r;
}

}  // namespace

// Gives the text of a template with its expressions evaluated for node. It uses the compiled parts
// where x_avtFind has them and otherwise parses while reading; both ways must give the same text
// for a valid template. The result lies in the memory of workctx.
void VxpsutGetAttributeTemplateValue(VezXslCtx *xsl, const void *tmpl, VezNode *node, VezNode *ssnode, void **out)
{
    if (x_AvtRec *r = tmpl ? x_avtFind(xsl, tmpl, ssnode) : nullptr) {
        AvtOut o;
        x_avtOpen(&o, xsl, tmpl);
        *out = nullptr;
        VezXPathCtx xp;
        bool made = false;
        for (uint32_t i = 0; i < r->count; ++i) {
            const x_AvtPart &p = r->parts[i];
            if (!p.expr) {
                x_avtPut(&o, p.text, p.bytes);
                continue;
            }
            // The context is set up at the first expression and then reused, so a purely literal
            // template never needs one.
            if (!made) {
                VxpsutMakeXPathCtx(xsl, &xp, node, vxpsSSGetCurrentCtx(xsl), ssnode, 1);
                made = true;
            }
            VezXPathObject *v = vxpevalexpr(&xp, p.expr, nullptr);
            // A number, boolean or node set is turned into a string object first, since only then
            // does value.string hold the text.
            if (v->type != XPOBJ_STRING) v = vxpxpstring(&xp, v);
            // The bytes are copied before the object is freed, because the string belongs to the
            // object.
            x_avtPut(&o, v->value.string, VxpsutTextBytes(xsl, v->value.string));
            vxpxpfreexobj(&xp, v);
        }
        *out = x_avtEnd(&o);
        return;
    }
    AvtOut o;
    x_avtOpen(&o, xsl, tmpl);
    *out = nullptr;
    VezXPathCtx xp;
    bool made = false;
    const uint32_t lb = VxpsutCh(xsl, VXPS_CH_LBRACE), rb = VxpsutCh(xsl, VXPS_CH_RBRACE);
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, tmpl);
    for (uint32_t ch = VxpsutCurChar(xsl, &c); ch; ch = VxpsutCurChar(xsl, &c)) {
        const uint8_t *at = VxpsutCurPos(xsl, &c);
        VxpsutCurNext(xsl, &c);
        uint32_t next = VxpsutCurChar(xsl, &c);
        if (ch == lb && next == lb) {
            // The pair "{{" gives one brace: only the first is copied and the second is skipped.
            x_avtPut(&o, at, static_cast<size_t>(VxpsutCurPos(xsl, &c) - at));
            VxpsutCurNext(xsl, &c);
        } else if (ch == lb) {
            if (!made) {
                // Expressions in the template see the current node list:
                // position() and last() are the instruction's.
                VxpsutMakeXPathCtx(xsl, &xp, node, vxpsSSGetCurrentCtx(xsl), ssnode, 1);
                made = true;
            }
            VezXPathExpr *e = vxpparseexprcont(&xp, &c, nullptr);
            while (VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) VxpsutCurNext(xsl, &c);
            if (VxpsutCurChar(xsl, &c) != rb) VezErrXSL(xsl, node, ssnode, VXPERR_AVT_OPEN);
            VxpsutCurNext(xsl, &c);
            VezXPathObject *v = vxpevalexpr(&xp, e, nullptr);
            // This expression is not kept in a record, so it is freed as soon as its value exists.
            // In the compiled path the expressions belong to the record and must not be freed.
            vxpparsefreeexpr(&xp, e);
            if (v->type != XPOBJ_STRING) v = vxpxpstring(&xp, v);
            x_avtPut(&o, v->value.string, VxpsutTextBytes(xsl, v->value.string));
            vxpxpfreexobj(&xp, v);
        } else if (ch == rb && next == rb) {
            x_avtPut(&o, at, static_cast<size_t>(VxpsutCurPos(xsl, &c) - at));
            VxpsutCurNext(xsl, &c);
        } else if (ch == rb) {
            *out = x_avtEnd(&o);
            // The text gathered so far is stored in out before the error is raised, so the caller
            // has it even if the error call does not return here.
            VezErrXSL(xsl, node, ssnode, VXPERR_AVT_BRACE);
        } else {
            x_avtPut(&o, at, static_cast<size_t>(VxpsutCurPos(xsl, &c) - at));
        }
    }
    *out = x_avtEnd(&o);
}

// ---- XPath contexts for the stylesheet ----------------------------------------------------------

VezXPathCtx *VxpsutInitXPathCtx(VezXslCtx *xsl, VezXPathCtx *xp, VezNode *nsnode, uint32_t run)
{
    // Sets up a context for parsing: it has a stylesheet node but no context node, position or
    // node list. A nonzero run takes the memory of workctx, and 0 that of ownctx for expressions
    // that are to be kept.
    memset(xp, 0, sizeof *xp);
    xp->xsl = xsl;
    xp->ssnode = nsnode;
    xp->mem = (run ? xsl->workctx : xsl->ownctx)->mem;
    xp->extended = 0;
    return xp;
}

VezXPathCtx *VxpsutMakeXPathCtx(VezXslCtx *xsl, VezXPathCtx *xp, VezNode *node, const VezXslCurrentCtx *cur,
                                VezNode *ssnode, uint32_t memsel)
{
    // The structure usually comes uninitialised from the caller's stack, and the fields set only
    // under a condition below rely on being cleared.
    memset(xp, 0, sizeof *xp);
    if (cur) {
        xp->nodeset = cur->nodeset;
        xp->listkind = cur->listkind;
        xp->listparent = cur->listparent;
        // The known position is passed on only if it belongs to this very node. For another node
        // the position fields stay empty, so no wrong position is taken over.
        if (cur->position && cur->nodeset && cur->node == node) {
            xp->posnode = node;
            xp->posset = cur->nodeset;
            xp->pos = cur->position;
        }
    }
    // Besides filling xp this changes the XSLT context itself: the node is recorded there as the
    // latest XPath context node.
    xsl->xpnode = node;
    xp->xsl = xsl;
    xp->ssnode = ssnode;
    xp->mem = (memsel ? xsl->workctx : xsl->ownctx)->mem;
    xp->node = node;
    return xp;
}

void VxpsutFreeXMLNode(VezXslCtx *xsl, VezNode *node, uint32_t flag)
{
    if (!xsl || !node) return;
    // A nonzero flag means the source document and 0 the result document, the reverse of docsel in
    // VxpsutGetText.
    XmlCtx *x = (flag ? xsl->srcctx : xsl->resctx)->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    // Leaves first, without recursion: every freed node is first taken
    // out of its parent, so the parent's first child moves on.
    VezNode *cur = node;
    for (;;) {
        VezNode *kid = dom->GetFirstChild(x, cur);
        if (kid) {
            cur = kid;
            continue;
        }
        // The starting node is the only one with no parent here, which ends the loop after it is
        // freed. It is not taken out of its own parent, so the caller has to see to that link.
        VezNode *parent = cur == node ? nullptr : dom->GetParentNode(x, cur);
        if (parent) dom->RemoveChild(x, cur);
        if (dom->GetNodeType(x, cur) == VEZ_ELEMENT) {
            VezList *attrs = dom->GetAttrs(x, cur);
            // Attributes are not among the children and are freed separately. Counting down keeps
            // the remaining indexes valid even if the list shrinks.
            for (uint32_t i = dom->NumAttrs(x, cur); i > 0; --i) {
                VezNode *a = dom->GetNodeMapItem(x, attrs, i - 1);
                if (a) dom->FreeNode(x, a);
            }
        }
        dom->FreeNode(x, cur);
        if (!parent) return;
        // The parent is looked at again and now shows its next child, or is a leaf itself. For a
        // holding b and c the order is b, c, a.
        cur = parent;
    }
}

// ---- Keyword tables -----------------------------------------------------------------------------

namespace {

void x_makeTable(VezXslCtx *xsl, VezHashTable **slot, VxpsKw first, uint32_t count, uint32_t firstId)
{
    // A table is built once and kept, so later calls cost nothing.
    if (*slot) return;
    VezHashTable *t = VezHashMake(VxpsX(xsl), xsl->ownctx->mem, 101);
    *slot = t;
    for (uint32_t i = 0; i < count; ++i) {
        const void *key = VxpsutKw(xsl, static_cast<VxpsKw>(first + i));
        // The number is stored in the pointer itself, so nothing is allocated for it. The ids run
        // in step with the keyword slots, so reordering the slots of a table changes the meaning
        // of its ids.
        void *id = reinterpret_cast<void *>(static_cast<uintptr_t>(firstId + i));
        if (VxpsU16(xsl)) VezHashAdd2(t, static_cast<const uint16_t *>(key), id);
        else VezHashAdd(t, static_cast<const char *>(key), id);
    }
}

}  // namespace

void VxpsutMakeAxisTable(VezXslCtx *xsl) { x_makeTable(xsl, &xsl->ss->axisTable, VXPS_KW_AX_ANCESTOR, 13, 1); }
void VxpsutMakeFunHTable(VezXslCtx *xsl) { x_makeTable(xsl, &xsl->ss->functionTable, VXPS_KW_FN_BOOLEAN, 36, 1); }
void VxpsutMakeElemHTable(VezXslCtx *xsl)
{
    // The ids of elements begin at 2 and run to 28, unlike those of the other three tables, which
    // begin at 1.
    x_makeTable(xsl, &xsl->ss->elementTable, VXPS_KW_EL_APPLY_TEMPLATES, 27, 2);
}
void VxpsutMakeHtmlHTable(VezXslCtx *xsl) { x_makeTable(xsl, &xsl->ss->htmlTable, VXPS_KW_HT_AREA, 13, 1); }

uint32_t VxpsutTableFind(VezXslCtx *xsl, VezHashTable *t, const void *name)
{
    if (!t || !name) return 0;
    void *v = VxpsU16(xsl) ? VezHashFind2(t, static_cast<const uint16_t *>(name))
                           : VezHashFind(t, static_cast<const char *>(name));
    // A name that is not in the table gives 0, which is why no table may use 0 as an id.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
}

// ---- Stylesheet nodes ---------------------------------------------------------------------------

const VezMemType vxps_mt_node = {"vxps_mt_node", sizeof(VezXslNode)};

const void *VxpsutAttr(VezXslCtx *xsl, VezNode *element, VxpsKw name)
{
    if (!element) return nullptr;
    XmlCtx *x = xsl->ssctx->xctx;
    // The name is a keyword slot, already in the data encoding. The value comes from the
    // stylesheet document, so element must be one of its nodes.
    return XmlDomTable(x)->GetAttr(x, element, VxpsutKw(xsl, name));
}

uint32_t VxpsutIsSpaces(VezXslCtx *xsl, const void *text)
{
    // A missing text counts as white space, and so does an empty one, for which the loop does not
    // run.
    if (!text) return 1;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    for (uint32_t ch = VxpsutCurChar(xsl, &c); ch; ch = VxpsutCurChar(xsl, &c)) {
        if (!VxpsutIsSpace(xsl, ch)) return 0;
        VxpsutCurNext(xsl, &c);
    }
    return 1;
}

// Does the same lookup as VxpsutTableFind but returns the stored pointer instead of a number.
void *vxpsuthfind(VezXslCtx *xsl, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return VxpsU16(xsl) ? VezHashFind2(t, static_cast<const uint16_t *>(key))
                        : VezHashFind(t, static_cast<const char *>(key));
}

// Adds or replaces: when the first add is refused, the old entry is deleted and the add repeated,
// so the last value for a key stays. A null value is not stored, as a lookup could not tell it
// from a missing key.
void vxpsuthadd(VezXslCtx *xsl, VezHashTable *t, const void *key, void *value)
{
    if (!t || !key || !value) return;
    if (VxpsU16(xsl)) {
        const uint16_t *k = static_cast<const uint16_t *>(key);
        if (!VezHashAdd2(t, k, value) && VezHashDelete2(t, k)) VezHashAdd2(t, k, value);
    } else {
        const char *k = static_cast<const char *>(key);
        if (!VezHashAdd(t, k, value) && VezHashDelete(t, k)) VezHashAdd(t, k, value);
    }
}

// The old links of the child are overwritten, so it must not be in another list at the time. The
// parent's first and last child are both null or both set.
void VxpsutAppendXSLChild(VezXslNode *parent, VezXslNode *child)
{
    child->parent = parent;
    child->prev = parent->lastchild;
    child->next = nullptr;
    if (parent->lastchild) parent->lastchild->next = child;
    else parent->firstchild = child;
    parent->lastchild = child;
    parent->nchildren++;
}

bool VxpsutEachToken(VezXslCtx *xsl, const void *text, VxpsutTokenF each, void *arg)
{
    VezMemCtx *m = xsl->ownctx->mem;
    // No token is longer than the whole text, so one buffer serves for all of them. It is
    // overwritten for each token and freed at the end, so a callback must copy what it wants to
    // keep.
    uint8_t *buf = static_cast<uint8_t *>(VezMemAlloc(m, &vez_mt_char, VxpsutTextBytes(xsl, text) + 2, 0));
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    bool ok = true;
    while (ok && VxpsutCurChar(xsl, &c)) {
        if (VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) {
            VxpsutCurNext(xsl, &c);
            continue;
        }
        const uint8_t *from = VxpsutCurPos(xsl, &c);
        while (VxpsutCurChar(xsl, &c) && !VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) VxpsutCurNext(xsl, &c);
        const size_t k = static_cast<size_t>(VxpsutCurPos(xsl, &c) - from);
        memcpy(buf, from, k);
        buf[k] = buf[k + 1] = 0;   // a terminator in either width
        // A false from the callback ends the scan and becomes the result. " a  bc " gives the
        // calls "a" and "bc"; a text without tokens makes no call and gives true.
        ok = each(xsl, buf, arg);
    }
    VezMemFree(m, buf);
    return ok;
}

namespace {

// Compares the local name only, not the namespace. x_shadowed tests the namespace separately
// before it relies on this.
bool x_isLocal(VezXslCtx *xsl, VezNode *element, VxpsKw name)
{
    XmlCtx *x = xsl->ssctx->xctx;
    const void *local = XmlDomTable(x)->GetNodeLocal(x, element);
    return local && VxpsutTextEq(xsl, local, VxpsutKw(xsl, name));
}

// A variable or parameter of a template that another binding of the same
// name in the same template is visible at: one before it among its
// siblings or among the siblings of an element that holds it, up to the
// template.  XSLT 1.0 makes such shadowing an error; a top-level binding
// may be shadowed.  Names are compared expanded: p:v and q:v of one
// namespace are one name, v and p:v two.
bool x_sameName(VezXslCtx *xsl, VezNode *a, const void *nameA, VezNode *b, const void *nameB)
{
    VezMemCtx *m = xsl->ownctx->mem;
    VezXslQName *qa = vxpsQNameCreate(xsl, xsl->ssctx, a, nameA, m);
    VezXslQName *qb = vxpsQNameCreate(xsl, xsl->ssctx, b, nameB, m);
    // A name that gives no QName matches nothing, so it is never taken for shadowing.
    bool same = qa && qb && VxpsutTextEq(xsl, qa->expanded, qb->expanded);
    if (qa) vxpsQNameFree(xsl, qa, m);
    if (qb) vxpsQNameFree(xsl, qb, m);
    return same;
}

VezNode *x_shadowed(VezXslCtx *xsl, VezNode *element, const void *name)
{
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    const void *xsltUri = VxpsutKw(xsl, VXPS_KW_XSLT_URI);
    auto isXslt = [&](VezNode *n) {
        const void *uri = dom->GetNodeType(x, n) == VEZ_ELEMENT ? dom->GetNodeURI(x, n) : nullptr;
        return uri && VxpsutTextEq(xsl, uri, xsltUri);
    };
    // Climbs from the binding to its template. For a variable v inside an xsl:if after a parameter
    // v, the first step finds no earlier sibling, the second looks at the siblings of the xsl:if
    // and returns the parameter.
    for (VezNode *at = element; at; at = dom->GetParentNode(x, at)) {
        VezNode *parent = dom->GetParentNode(x, at);
        // The top level and what holds it: nothing there is local.
        if (!parent || dom->GetNodeType(x, parent) != VEZ_ELEMENT || !dom->GetParentNode(x, parent) ||
            dom->GetNodeType(x, dom->GetParentNode(x, parent)) != VEZ_ELEMENT)
            return nullptr;
        // Only earlier siblings are examined, because a binding is visible to what follows it. A
        // variable of the same name inside an earlier sibling is out of scope and not looked for.
        for (VezNode *s = dom->GetPrevSibling(x, at); s; s = dom->GetPrevSibling(x, s)) {
            if (!isXslt(s) || !(x_isLocal(xsl, s, VXPS_KW_EL_VARIABLE) || x_isLocal(xsl, s, VXPS_KW_A_PARAM))) continue;
            const void *other = VxpsutAttr(xsl, s, VXPS_KW_A_NAME);
            if (other && x_sameName(xsl, s, other, element, name)) return s;
        }
        // This test comes after the sibling loop, so the template's own parameters are still
        // compared before the climb ends.
        if (isXslt(parent) && x_isLocal(xsl, parent, VXPS_KW_EL_TEMPLATE)) return nullptr;
    }
    return nullptr;
}

// The name tests of "elements", split at runs of white space.
bool x_nameTest(VezXslCtx *xsl, const void *token, void *arg)
{
    VezXslNode *n = static_cast<VezXslNode *>(arg);
    // The element is passed along with the token, as the prefixes in a name test belong to the
    // place where it is written.
    VxpsWildcardRec *wc = vxpsWCCreate(xsl, token, n->element);
    if (wc) VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(n->list), wc);
    return wc != nullptr;
}

bool x_nameTests(VezXslCtx *xsl, VezXslNode *n, const void *value)
{
    // The list must exist before the first token arrives, since x_nameTest appends to it.
    n->list = VxputMakeArray(xsl->ownctx, 8);
    return VxpsutEachToken(xsl, value, x_nameTest, n);
}

}  // namespace

// Makes the compiled form of one stylesheet element in the memory of ownctx. Null means that a
// required attribute is missing or a name test was refused, so callers must check for it. Without
// an element the node has little more than its kind and default flags.
VezXslNode *VxpsutMakeXSLNode(VezXslCtx *xsl, uint32_t kind, VezNode *element)
{
    VezCtx *own = xsl->ownctx;
    VezXslNode *n = static_cast<VezXslNode *>(VezMemAlloc(own->mem, &vxps_mt_node, 1, 1));
    n->xslctx = xsl;
    n->kind = kind;
    n->element = element;
    switch (kind) {
    case XSLNODE_TEMPLATE: {
        if (!element) return n;
        n->attrtext = VxpsutAttr(xsl, element, VXPS_KW_EL_MATCH);
        if (n->attrtext) {
            VezXPathCtx xp;
            VxpsutInitXPathCtx(xsl, &xp, element, 0);
            // The parsed pattern is an array of alternatives ended by a null pointer, which the
            // priority code below depends on.
            n->parsed = vxppatternparse(&xp, n->attrtext, nullptr);
            if (vxppatternhasvariable(static_cast<VezXPathExpr **>(n->parsed)))
                VezErrXSL(xsl, nullptr, element, 303, n->attrtext, "match");
        }
        n->nametext = VxpsutAttr(xsl, element, VXPS_KW_A_NAME);
        n->qname = vxpsQNameCreate(xsl, xsl->ssctx, element, n->nametext, own->mem);
        // A later template with the same expanded name replaces the earlier one in the table.
        if (n->qname) vxpsuthadd(xsl, xsl->ss->namedTemplates, n->qname->expanded, n);
        // A template with neither a name nor a pattern could not be reached, so it gives no node.
        if (!n->qname && !n->parsed) return nullptr;
        VezXPathExpr **pat = static_cast<VezXPathExpr **>(n->parsed);
        if (const void *pr = VxpsutAttr(xsl, element, VXPS_KW_A_PRIORITY)) {
            n->flags |= XSLNODE_PRIORITY;
            n->priority = VxpsutConvertStrToNum(xsl, pr);
        } else if (pat && pat[0] && !pat[1]) {
            // A pattern with one alternative gets its default priority now. For "a|b" the
            // alternatives may differ, so the node gets 0.5 without the priority flag, which marks
            // the value as not settled for the whole pattern.
            n->priority = -2;
            n->flags |= XSLNODE_PRIORITY;
            vxppatterndeterminepriority(pat[0], &n->priority);
        } else {
            n->priority = 0.5;
        }
        n->valuetext = VxpsutAttr(xsl, element, VXPS_KW_A_MODE);
        n->modeqname = vxpsQNameCreate(xsl, xsl->ssctx, element, n->valuetext, own->mem);
        return n;
    }
    case XSLNODE_VARIABLE: {
        if (!element) return n;
        const void *name = VxpsutAttr(xsl, element, VXPS_KW_A_NAME);
        if (!name) return nullptr;
        // An xsl:with-param names a parameter of the template being called and binds nothing
        // locally, so it cannot shadow.
        if (!x_isLocal(xsl, element, VXPS_KW_EL_WITH_PARAM) && x_shadowed(xsl, element, name))
            VezErrXSL(xsl, nullptr, element, 303, name, "name");
        n->qname = vxpsQNameCreate(xsl, xsl->ssctx, element, name, own->mem);
        // The binding is made from the node, so its name has to be set first.
        n->params = vxpsVariableInsureBinding(xsl, n);
        n->attrtext = VxpsutAttr(xsl, element, VXPS_KW_A_SELECT);
        return n;
    }
    case XSLNODE_ATTRIBUTE_SET:
        if (element) n->qname = vxpsQNameCreate(xsl, xsl->ssctx, element, VxpsutAttr(xsl, element, VXPS_KW_A_NAME),
                                                own->mem);
        return n;
    case XSLNODE_APPLY_TEMPLATES:
        // Only the local name tells xsl:apply-templates from other elements that use this kind; a
        // node without an element counts as one too.
        if (!element || x_isLocal(xsl, element, VXPS_KW_EL_APPLY_TEMPLATES)) n->flags |= XSLNODE_APPLY;
        return n;
    case XSLNODE_VALUE_OF: {
        if (!element) return n;
        n->attrtext = VxpsutAttr(xsl, element, VXPS_KW_A_SELECT);
        if (!n->attrtext) return nullptr;
        const void *doe = VxpsutAttr(xsl, element, VXPS_KW_A_DOE);
        // Only the exact text "yes" turns escaping off; any other value leaves it on.
        if (doe && VxpsutTextEq(xsl, doe, VxpsutKw(xsl, VXPS_KW_YES))) n->flags |= XSLNODE_NOESCAPE;
        return n;
    }
    case XSLNODE_SORT:
        // These are the defaults of xsl:sort in XSLT 1.0: text order, ascending.
        n->flags |= XSLNODE_SORTTEXT | XSLNODE_ASCENDING;
        return n;
    case XSLNODE_COPY:
        if (element && x_isLocal(xsl, element, VXPS_KW_EL_COPY_OF)) n->flags |= XSLNODE_COPYOF;
        return n;
    case XSLNODE_SPACE: {
        if (!element) return n;
        if (x_isLocal(xsl, element, VXPS_KW_A_PRESERVE_SPACE)) n->flags |= XSLNODE_PRESERVE;
        const void *elements = VxpsutAttr(xsl, element, VXPS_KW_A_ELEMENTS);
        if (!elements) return nullptr;
        return x_nameTests(xsl, n, elements) ? n : nullptr;
    }
    case XSLNODE_TEXTNODE: {
        XmlCtx *x = xsl->ssctx->xctx;
        if (element) n->valuetext = XmlDomTable(x)->GetNodeValue(x, element);
        return n;
    }
    default:
        return n;
    }
}

VezXslNode *VxpsutMakeXSLVarNode(VezXslCtx *xsl, const void *name, const void *expr)
{
    XmlCtx *x = VxpsX(xsl);
    // Stays null until the node is complete, so an error that returns control to the frame gives
    // null and never a half-made node. It is volatile so that its value is still defined after
    // such a return.
    VezXslNode *volatile made = nullptr;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        VezMemCtx *m = xsl->ownctx->mem;
        VezXslNode *n = VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, nullptr);
        n->qname = vxpsQNameCreate(xsl, xsl->ssctx, nullptr, name, m);
        if (n->qname && expr) {
            // The node keeps a copy of the expression text, so the caller's text need not outlive
            // the call; VxpsutFreeXSLVarNode frees the copy.
            n->valuetext = VxpsutTextCopy(xsl, m, expr, VxpsutTextBytes(xsl, expr));
            n->flags |= XSLNODE_BUILT | XSLNODE_PREPARED | XSLNODE_SELECT | XSLNODE_CALLERVAR;
            VezXPathCtx xp;
            VxpsutInitXPathCtx(xsl, &xp, nullptr, 0);
            // The parser gets the address of a separate pointer, so valuetext still points to the
            // start of the allocation when it is freed later.
            const void *text = n->valuetext;
            n->parsed = vxpparseexpr(&xp, &text, nullptr);
            n->params = vxpsVariableInsureBinding(xsl, n);
            made = n;
        }
    }
    // The frame is on this stack, so it has to be taken off the chain on both paths before the
    // function returns.
    pdehptrf(&x->exc, &frame);
    return made;
}

// Meant only for nodes of VxpsutMakeXSLVarNode, whose valuetext is a copy and whose parsed is a
// single expression. In nodes made from an element the texts belong to the stylesheet document,
// and a template's parsed is an array.
void VxpsutFreeXSLVarNode(VezXslCtx *xsl, VezXslNode *node)
{
    if (!node) return;
    VezMemCtx *m = xsl->ownctx->mem;
    vxpsQNameFree(xsl, node->qname, m);
    if (node->parsed) {
        VezXPathCtx xp;
        VxpsutInitXPathCtx(xsl, &xp, nullptr, 0);
        vxpparsefreeexpr(&xp, static_cast<VezXPathExpr *>(node->parsed));
    }
    if (node->valuetext) VezMemFree(m, const_cast<void *>(node->valuetext));
    VezMemFree(m, node);
}

void VxpsutFreeXSLNode(VezXslCtx *xsl, VezXslNode *node)
{
    // Frees the node alone. Its names, parsed pattern and list are not released here, and its
    // children are not visited.
    if (node) VezMemFree(xsl->ownctx->mem, node);
}
