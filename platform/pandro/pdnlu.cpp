// National-language support: Unicode character classes, UTF-16 strings
// and the multi-byte text cursor.
#include "pandro.h"
#include "pdnlint.h"
#include "pdnlucd.h"

#include <cstdlib>
#include <cstring>

// Looks up character properties by binary search in sorted tables and builds letter tests, case
// folding and UTF-16 comparison on the result. The context holds a copy of the language id and a
// borrowed pointer to the global area, whose memory hooks allocate and free it; the class and
// string functions never read it, so null will do there. The cursor works on encoded bytes
// instead: pdnlmcpen sets it up and decodes the first character, and each pdnlmfwdx steps over the
// current character and decodes the next.
struct pdnluCtx {
    uint32_t    magic;
    pdnlLid     lid;
    pdnlGlobal *glo;
};

namespace {

constexpr uint32_t kUctxMagic = 0x55435458u;

// Finds the first range whose end b is at or above ch, then checks that its start a is not beyond
// ch. The ranges must be sorted and must not overlap. The pairs hold 16-bit values, so larger
// characters are rejected at once.
bool x_inRanges(const pdnlUcdPair *r, uint32_t n, uint32_t ch)
{
    if (ch > 0xFFFF) return false;
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (r[mid].b < ch) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && r[lo].a <= ch && ch <= r[lo].b;
}

bool x_isLetterCat(uint32_t c) { return c == 5 || c == 14 || c == 15 || c == 17 || c == 18; }

}  // namespace

extern "C" {

// The table stores only range starts, so a range runs up to the start of the next one. The search
// never tests entry 0, which therefore has to cover the lowest characters.
uint32_t pdnlu4Property(const pdnluCtx *, uint32_t ch)
{
    if (ch > 0x10FFFF) return 0;
    uint32_t lo = 0, hi = pdnlUcdPropCount;
    // The last range whose start is at or below ch.
    while (hi - lo > 1) {
        uint32_t mid = (lo + hi) / 2;
        if (pdnlUcdProp[mid].start <= ch) lo = mid;
        else hi = mid;
    }
    return pdnlUcdProp[lo].prop;
}

int pdnlu4TstClass(const pdnluCtx *u, uint32_t ch, int cls)
{
    // The low six bits of the property byte are the category; bit 0x40 is a separate flag, read by
    // pdnlu4TstClsIsCompatibleChar.
    uint32_t cat = pdnlu4Property(u, ch) & 0x3F;
    switch (cls) {
    case 1: return x_isLetterCat(cat) ? 1 : 0;
    case 5: return x_isLetterCat(cat) || cat == 4 ? 1 : 0;
    case 6: return cat == 4 ? 1 : 0;
    case 7: return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f') ? 1 : 0;
    // The XML classes come from their own range tables and ignore the category, so they are 0 for
    // characters above 0xFFFF.
    case 16: return x_inRanges(pdnlUcdXmlLetter, pdnlUcdXmlLetterCount, ch) ? 1 : 0;
    case 21: return x_inRanges(pdnlUcdXmlNameChar, pdnlUcdXmlNameCharCount, ch) ? 1 : 0;
    default: return 0;
    }
}

int pdnlu4TstClsIsCompatibleChar(const pdnluCtx *u, uint32_t ch)
{
    return (pdnlu4Property(u, ch) & 0x40) ? 1 : 0;
}

int pdnlu4TstClsXMLPubidChar0(uint32_t ch)
{
    if (ch == 0x20 || ch == 0x0D || ch == 0x0A) return 1;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return 1;
    // strchr also matches the terminating zero of its string, so without the test for ch a zero
    // character would pass.
    return ch < 0x80 && ch && strchr("-'()+,./:=?;!*#@$_%", static_cast<int>(ch)) ? 1 : 0;
}

uint32_t pdnlu4ToLower(uint32_t ch)
{
    if (ch < 0x80) return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch;
    if (ch > 0xFFFF) return ch;
    // Searches for an exact match on a; a character without an entry is returned unchanged.
    uint32_t lo = 0, hi = pdnlUcdLowerCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (pdnlUcdLower[mid].a < ch) lo = mid + 1;
        else hi = mid;
    }
    return lo < pdnlUcdLowerCount && pdnlUcdLower[lo].a == ch ? pdnlUcdLower[lo].b : ch;
}

// Returns null for a missing or unmarked language id or when allocation fails. The caller releases
// the context with pdnluFreCtx, and glo must outlive it, since its free hook is read then. A glo
// that supplies an alloc hook must supply the matching free hook.
pdnluCtx *pdnluCvtToCtx(const pdnlLid *lid, pdnlGlobal *glo)
{
    if (!lid || lid->magic != PDNL_LID_MAGIC) return nullptr;
    pdnluCtx *u;
    if (glo && glo->mem.alloc) u = static_cast<pdnluCtx *>(glo->mem.alloc(glo->mem.allocCtx, sizeof *u));
    else u = static_cast<pdnluCtx *>(malloc(sizeof *u));
    if (!u) return nullptr;
    u->magic = kUctxMagic;
    u->lid = *lid;
    u->glo = glo;
    return u;
}

void pdnluFreCtx(pdnluCtx *u)
{
    if (!u || u->magic != kUctxMagic) return;
    u->magic = 0;
    pdnlGlobal *glo = u->glo;
    if (glo && glo->mem.free) glo->mem.free(glo->mem.freeCtx, u);
    else free(u);
}

size_t pdnluStrLen(const pdnluCtx *, const uint16_t *s)
{
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Copies at most units characters and then adds a terminator, so dst needs room for units + 1. A
// null src gives an empty string.
uint16_t *pdnluCpStr(const pdnluCtx *, uint16_t *dst, const uint16_t *src, size_t units)
{
    if (!dst) return nullptr;
    size_t i = 0;
    if (src)
        for (; i < units && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

size_t pdnluCpCplrStr(const pdnluCtx *, uint16_t *dst, const char *src)
{
    if (!dst) return 0;
    size_t i = 0;
    // The cast keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9, not 0xFFE9 where char is
    // signed.
    if (src)
        for (; src[i]; ++i) dst[i] = static_cast<unsigned char>(src[i]);
    dst[i] = 0;
    return i;
}

// cap is the whole size of dst in 16-bit units, terminator included, and text that does not fit is
// cut. With "ab" in dst, cap 4 and src "cde", only "c" is added and 3 is returned.
size_t pdnluAddToStr(const pdnluCtx *, uint16_t *dst, const uint16_t *src, size_t units, size_t cap)
{
    if (!dst || cap == 0) return 0;
    size_t n = 0;
    while (n < cap && dst[n]) ++n;
    // No terminator within cap: the last unit is overwritten with one, and nothing is appended.
    if (n >= cap) { dst[cap - 1] = 0; return cap - 1; }
    for (size_t i = 0; src && i < units && src[i] && n + 1 < cap; ++i) dst[n++] = src[i];
    dst[n] = 0;
    return n;
}

int pdnluCmpBinStr(const pdnluCtx *, const uint16_t *a, const uint16_t *b, size_t units, int mode)
{
    if (a == b) return 0;
    // A null string sorts before any other, even an empty one.
    if (!a || !b) return a ? 1 : -1;
    for (size_t i = 0; i < units; ++i) {
        uint32_t x = a[i], y = b[i];
        if (mode & PDNLU_CMP_IGNORECASE) {
            x = pdnlu4ToLower(x);
            y = pdnlu4ToLower(y);
        }
        if (x != y) return x < y ? -1 : 1;
        // The units are equal here, so a zero ends both strings.
        if (a[i] == 0) return 0;
    }
    return 0;
}

// The result is in bytes, without the terminator. UTF-16 is scanned in pairs because one zero byte
// is ordinary there, as in 0x41 0x00; an unknown set is measured as single bytes.
size_t pdnlsulen(const void *text, uint32_t set)
{
    if (!text) return 0;
    const pdnlCs *cs = pdnlCsById(set);
    if (cs && (cs->flags & PDNL_CS_UTF16)) {
        const uint8_t *p = static_cast<const uint8_t *>(text);
        size_t n = 0;
        while (p[n] || p[n + 1]) n += 2;
        return n;
    }
    return strlen(static_cast<const char *>(text));
}

int pdnlscat(char *dst, const char *src, size_t cap, uint32_t set, const pdnlGlobal *)
{
    if (!dst || !src) return -1;
    const pdnlCs *cs = pdnlCsById(set);
    size_t unit = cs && (cs->flags & PDNL_CS_UTF16) ? 2 : 1;
    size_t dl = pdnlsulen(dst, set), sl = pdnlsulen(src, set);
    // Refuses instead of cutting, leaving dst as it was. Two UTF-16 strings of 4 bytes each need a
    // cap of at least 10.
    if (dl + sl + unit > cap) return -1;
    memcpy(dst + dl, src, sl);
    memset(dst + dl + sl, 0, unit);
    return 0;
}

int pdnlmcpen(pdnlmCursor *c, const void *text, size_t len, uint32_t set, pdnlGlobal *glo)
{
    if (!c) return 0;
    // Clearing first leaves p null on the failure paths, so pdnlmfwdx on such a cursor just
    // returns 0.
    memset(c, 0, sizeof *c);
    const pdnlCs *cs = pdnlCsById(set);
    if (!text || !cs) return 0;
    c->p = static_cast<const uint8_t *>(text);
    // SIZE_MAX marks terminated text, whose length is measured here.
    c->end = c->p + (len == SIZE_MAX ? pdnlsulen(text, set) : len);
    c->set = set;
    c->glo = glo;
    c->curLen = 0;
    return pdnlmfwdx(c);
}

uint32_t pdnlmc2wx(const pdnlmCursor *c) { return c ? c->cur : 0; }

// Returns 1 when a character is current and 0 at the end. At the end curLen stays 0, so further
// calls do not move p.
int pdnlmfwdx(pdnlmCursor *c)
{
    if (!c || !c->p) return 0;
    const pdnlCs *cs = pdnlCsById(c->set);
    c->p += c->curLen;
    c->curLen = 0;
    c->cur = 0;
    // Bit 0 of flags carries the shift state from one call to the next; stateful sets would decode
    // wrongly without it.
    uint8_t shifted = static_cast<uint8_t>(c->flags & 1);
    while (c->p < c->end) {
        uint32_t cp;
        size_t k = pdnlDecodeOne(cs, c->p, static_cast<size_t>(c->end - c->p), 1, &cp, &shifted);
        if (k == 0) break;
        // A shift byte changes only the state and is no character, so it is skipped.
        if (cp == 0xFFFFFFFFu) {   // shift byte
            c->p += k;
            continue;
        }
        c->cur = cp;
        c->curLen = static_cast<uint32_t>(k);
        break;
    }
    c->flags = (c->flags & ~1u) | shifted;
    // Testing curLen as well lets a decoded U+0000 count as a character.
    return c->cur != 0 || c->curLen != 0;
}

int pdnlmctex(const pdnlmCursor *c, char ch)
{
    return c && c->curLen && c->cur == static_cast<unsigned char>(ch) ? 1 : 0;
}

int pdnlmavxp(const pdnlmCursor *c) { return c && c->curLen ? pdnlu4TstClass(nullptr, c->cur, 1) : 0; }
int pdnlmalnx(const pdnlmCursor *c) { return c && c->curLen ? pdnlu4TstClass(nullptr, c->cur, 5) : 0; }

}  // extern "C"
