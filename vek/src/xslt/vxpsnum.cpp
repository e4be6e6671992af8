// Number formatting by a format-number() pattern: a positive and an
// optional negative sub-pattern (separated by ";"), each a prefix, the
// digits ("#", "0", "," and one ".") and a suffix; "%" in a prefix or
// suffix multiplies by 100 and the per-mille sign by 1000; quoted text in
// a prefix or suffix is taken literally.  The symbols, the digits written
// and the texts of NaN and infinity are those of the decimal format the
// call names.  Rounding is half up on the decimal digits of the value, with
// carry into the integer part; a negative infinity keeps its sign.
#include <charconv>
#include <cmath>

#include "vekxsltint.h"

namespace {

struct SubPattern {
    const uint8_t *prefix, *prefixEnd, *suffix, *suffixEnd;
    int  minInt, group, minFrac, maxFrac;
    bool percent, permille, digits;
};

bool x_isDigitChar(const VezXslDecimalFormat *f, uint32_t c)
{
    return c == f->digit || c == f->zeroDigit || c == f->groupingSeparator || c == f->decimalSeparator;
}

// Reads one sub-pattern at the cursor, up to ";" or the end.  false when
// it is malformed (no digit, or more than one point).
bool x_parse(VezXslCtx *xsl, const VezXslDecimalFormat *f, VezXPathCursor *c, SubPattern *sp)
{
    const uint32_t semi = f->patternSeparator, quote = VxpsutCh(xsl, VXPS_CH_APOS), zero = f->zeroDigit;
    const uint32_t comma = f->groupingSeparator, dot = f->decimalSeparator;
    memset(sp, 0, sizeof *sp);
    sp->group = -1;
    auto affix = [&](const uint8_t **from, const uint8_t **to) {
        *from = VxpsutCurPos(xsl, c);
        bool quoted = false;
        for (uint32_t ch; (ch = VxpsutCurChar(xsl, c)) != 0; VxpsutCurNext(xsl, c)) {
            if (ch == quote) quoted = !quoted;
            else if (!quoted && (ch == semi || x_isDigitChar(f, ch))) break;
            else if (!quoted && ch == f->percent) sp->percent = true;
            else if (!quoted && ch == f->perMille) sp->permille = true;
        }
        *to = VxpsutCurPos(xsl, c);
    };
    affix(&sp->prefix, &sp->prefixEnd);
    bool point = false;
    int sinceComma = -1;
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, c)) != 0 && x_isDigitChar(f, ch); VxpsutCurNext(xsl, c)) {
        sp->digits = true;
        if (ch == dot) {
            if (point) return false;
            point = true;
            if (sinceComma >= 0) sp->group = sinceComma;
        } else if (ch == comma) {
            if (point) return false;
            sinceComma = 0;
        } else if (point) {
            sp->maxFrac++;
            if (ch == zero) sp->minFrac = sp->maxFrac;
        } else {
            if (ch == zero) sp->minInt++;
            if (sinceComma >= 0) sinceComma++;
        }
    }
    if (!point && sinceComma >= 0) sp->group = sinceComma;
    if (sp->group == 0) sp->group = -1;
    affix(&sp->suffix, &sp->suffixEnd);
    return sp->digits;
}

void x_putText(VezXslCtx *xsl, const void *text)
{
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, &c)) != 0; VxpsutCurNext(xsl, &c)) VxpsutStrPutChar(xsl, ch);
}

// A prefix or suffix without its quotes ('' is one quote).
void x_putAffix(VezXslCtx *xsl, const uint8_t *from, const uint8_t *to)
{
    const uint32_t quote = VxpsutCh(xsl, VXPS_CH_APOS);
    if (from == to) return;
    void *copy = VxpsutTextCopy(xsl, xsl->workctx->mem, from, static_cast<size_t>(to - from));
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, copy);
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, &c)) != 0; VxpsutCurNext(xsl, &c)) {
        if (ch == quote) {
            if (VxpsutCurPeek(xsl, &c) != quote) continue;
            VxpsutCurNext(xsl, &c);
        }
        VxpsutStrPutChar(xsl, ch);
    }
    VezMemFree(xsl->workctx->mem, copy);
}

// The decimal digits of v rounded half up to frac fraction digits:
// integer digits into ip, fraction digits into fp.
void x_digits(double v, int frac, char *ip, size_t iroom, char *fp)
{
    // Twenty digits beyond the ones kept, then rounded half up by hand:
    // the conversion itself rounds exact halves to even.
    char buf[420];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, frac + 20);
    *r.ptr = 0;
    char *point = strchr(buf, '.');
    size_t ni = point ? static_cast<size_t>(point - buf) : strlen(buf);
    char all[420];
    memcpy(all, buf, ni);
    size_t n = ni;
    if (point) for (const char *q = point + 1; *q; ++q) all[n++] = *q;
    size_t keep = ni + static_cast<size_t>(frac);
    bool up = keep < n && all[keep] >= '5';
    n = keep;
    for (size_t i = n; up && i > 0; --i) {
        if (all[i - 1] == '9') {
            all[i - 1] = '0';
        } else {
            all[i - 1]++;
            up = false;
        }
    }
    size_t at = 0;
    if (up) ip[at++] = '1';
    for (size_t i = 0; i < ni && at + 1 < iroom; ++i) ip[at++] = all[i];
    ip[at] = 0;
    memcpy(fp, all + ni, static_cast<size_t>(frac));
    fp[frac] = 0;
}

}  // namespace

void *VxpsNumberDecimalFormat(VezXslCtx *xsl, double value, const void *pattern, const void *format)
{
    if (!pattern || !format) return nullptr;
    const VezXslDecimalFormat *f = static_cast<const VezXslDecimalFormat *>(format);
    SubPattern pos, neg;
    bool hasNeg = false;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, pattern);
    if (!x_parse(xsl, f, &c, &pos)) return nullptr;
    if (VxpsutCurChar(xsl, &c) == f->patternSeparator) {
        VxpsutCurNext(xsl, &c);
        if (!x_parse(xsl, f, &c, &neg)) return nullptr;
        hasNeg = true;
    }
    if (VxpsutCurChar(xsl, &c)) return nullptr;
    VxpsutStrStart(xsl);
    if (std::isnan(value)) {
        x_putText(xsl, f->nan);
        return VxpsutStrEnd(xsl);
    }
    bool negative = std::signbit(value) && value != 0;
    const SubPattern &sp = negative && hasNeg ? neg : pos;
    if (negative && !hasNeg) VxpsutStrPutChar(xsl, f->minusSign);
    x_putAffix(xsl, sp.prefix, sp.prefixEnd);
    double v = std::fabs(value);
    if (pos.percent) v *= 100;
    else if (pos.permille) v *= 1000;
    if (std::isinf(v)) {
        x_putText(xsl, f->infinity);
    } else {
        // The digits come from the positive sub-pattern; the negative one
        // gives its prefix and suffix only.
        int frac = pos.maxFrac > 60 ? 60 : pos.maxFrac;
        char ip[400], fp[64];
        x_digits(v, frac, ip, sizeof ip, fp);
        const char *ic = ip;
        while (*ic == '0') ic++;
        int ni = static_cast<int>(strlen(ic));
        int nf = frac;
        while (nf > pos.minFrac && fp[nf - 1] == '0') nf--;
        int width = ni > pos.minInt ? ni : pos.minInt;
        if (width == 0 && nf == 0) width = 1;
        const uint32_t zero = f->zeroDigit;
        for (int i = 0; i < width; ++i) {
            int from = width - i;   // digits left to write, this one included
            char d = i < width - ni ? '0' : ic[i - (width - ni)];
            VxpsutStrPutChar(xsl, zero + static_cast<uint32_t>(d - '0'));
            if (pos.group > 0 && from > 1 && (from - 1) % pos.group == 0) VxpsutStrPutChar(xsl, f->groupingSeparator);
        }
        if (nf || pos.minFrac) {
            VxpsutStrPutChar(xsl, f->decimalSeparator);
            for (int i = 0; i < nf; ++i) VxpsutStrPutChar(xsl, zero + static_cast<uint32_t>(fp[i] - '0'));
            // Mandatory places beyond the digits a double carries are zeros.
            for (int i = nf; i < pos.minFrac; ++i) VxpsutStrPutChar(xsl, zero);
        }
    }
    x_putAffix(xsl, sp.suffix, sp.suffixEnd);
    return VxpsutStrEnd(xsl);
}
