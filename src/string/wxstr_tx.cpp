// Text view functions: copies, trimming, tokenizing, query pairs, the
// UTF-8 check and the wildcard matchers; small helpers of the same family.
#include "wxstr.h"

#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
inline uint8_t x_u(char c) { return static_cast<uint8_t>(c); }

void x_copyMapped(wxtx *dst, int nulFlag, const wxtx *src, const uint8_t *map)
{
    uint32_t n = src->len;
    if (map) {
        for (uint32_t i = 0; i < n; ++i) dst->ptr[i] = static_cast<char>(map[x_u(src->ptr[i])]);
    } else if (dst->ptr != src->ptr && n) {
        memmove(dst->ptr, src->ptr, n);
    }
    if (nulFlag) dst->ptr[n] = '\0';
    dst->len = n;
}
}  // namespace

void wxtxCopyContentsF(wxtx *dst, int nulFlag, const wxtx *src)
{
    x_copyMapped(dst, nulFlag, src, nullptr);
}

void wxtxCopyContentsToLowerF(wxtx *dst, int nulFlag, const wxtx *src)
{
    x_copyMapped(dst, nulFlag, src, g_tolower_wxstr);
}

void wxtxCopyContentsToUpperF(wxtx *dst, int nulFlag, const wxtx *src)
{
    x_copyMapped(dst, nulFlag, src, g_toupper_wxstr);
}

char *wxtxCopyToStrZ(const wxtx *v, wxmmCtx *ctx)
{
    if (v == nullptr || v->ptr == nullptr) return nullptr;
    return wxstrCopyToMemctxF(ctx, 1, v->ptr, v->len);
}

void wxtxTrimSpacesF(wxtx *out, const wxtx *in)
{
    uint32_t b = 0, e = in->len;
    while (b < e && g_isspace_wxstr[x_u(in->ptr[b])]) ++b;
    while (e > b && g_isspace_wxstr[x_u(in->ptr[e - 1])]) --e;
    out->ptr = in->ptr ? in->ptr + b : nullptr;
    out->len = e - b;
}

uint32_t wxtxTokenize(const wxtx *text, uint32_t start, int separator, wxtx *out)
{
    uint32_t len = text->len;
    if (start > len) start = len;
    uint8_t sep = static_cast<uint8_t>(separator & 0xff);
    uint32_t s = start;
    while (s < len && x_u(text->ptr[s]) != sep) ++s;
    out->ptr = text->ptr ? text->ptr + start : nullptr;
    out->len = s - start;
    return s + 1;
}

int wxtxFindQueryStringNVPair(const wxtx *query, const char *name, wxtx *out)
{
    if (wxtxIsMissingOrEmpty(query) || name == nullptr) return 0;
    size_t nlen = strlen(name);
    uint32_t pos = 0;
    while (pos <= query->len) {
        wxtx pair;
        uint32_t next = wxtxTokenize(query, pos, '&', &pair);
        const char *eq = static_cast<const char *>(memchr(pair.ptr, '=', pair.len));
        uint32_t keyLen = eq ? static_cast<uint32_t>(eq - pair.ptr) : pair.len;
        if (keyLen == nlen && memcmp(pair.ptr, name, nlen) == 0) {
            *out = pair;
            return 1;
        }
        pos = next;
    }
    return 0;
}

// ---- UTF-8 ------------------------------------------------------------------------

uint32_t wxtxIsValidUTF8(const wxtx *v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(v->ptr);
    uint32_t len = v->len;
    uint32_t i = 0;
    while (i < len) {
        uint8_t c = p[i];
        if (c == 0) return i;
        if (c < 0x80) {
            if (!g_isprint_wxstr[c] && c != '\t' && c != '\n' && c != '\r') return i;
            ++i;
            continue;
        }
        uint32_t cont = 0;
        while (i + 1 + cont < len && (p[i + 1 + cont] & 0xC0) == 0x80) ++cont;
        uint32_t n = 1 + cont;
        uint8_t second = n >= 2 ? p[i + 1] : 0;
        bool ok;
        switch (n) {
        case 2:
            // 0xC0 and 0xC1 would only spell overlong forms of ASCII.
            ok = (c & 0xE0) == 0xC0 && c >= 0xC2;
            break;
        case 3:
            ok = (c & 0xF0) == 0xE0
                 && !(c == 0xE0 && second < 0xA0)     // overlong
                 && !(c == 0xED && second >= 0xA0);   // surrogates D800-DFFF
            break;
        case 4:
            ok = (c & 0xF8) == 0xF0 && c <= 0xF4
                 && !(c == 0xF0 && second < 0x90)     // overlong
                 && !(c == 0xF4 && second >= 0x90);   // beyond U+10FFFF
            break;
        default:
            ok = false;
            break;
        }
        if (!ok) return i;
        i += n;
    }
    return len;
}

// ---- Wildcard matching --------------------------------------------------------------
// '*' is the only special byte.  Both matchers walk text and pattern
// together and, at a '*', try the rest of the pattern against the suffixes
// of the text from the current position up to (not including) the empty
// one.  Only the latest '*' is ever retried: placing an earlier '*'
// differently can only move the latest one further right, where it has
// fewer suffixes left, so retrying it cannot succeed where the latest one
// failed.  That keeps the work proportional to text length times pattern
// length, whatever the pattern.

namespace {
inline bool x_eq(uint8_t p, uint8_t t, int ignoreCase)
{
    return ignoreCase ? g_toupper_wxstr[p] == g_toupper_wxstr[t] : p == t;
}

// Prefix match: the pattern need only match a leading part of the text.
int x_matchPrefix(const uint8_t *t, uint32_t tl, const uint8_t *p, uint32_t pl, int ignoreCase)
{
    uint32_t i = 0, pi = 0;
    bool haveStar = false;
    uint32_t starPi = 0, starI = 0;
    for (;;) {
        if (pi == pl) return 1;
        if (p[pi] == '*') {
            if (pi == pl - 1) return 1;
            if (i >= tl) return 0;
            haveStar = true;
            starPi = pi;
            starI = i;
            ++pi;
            continue;
        }
        if (i < tl && x_eq(p[pi], t[i], ignoreCase)) {
            ++i;
            ++pi;
            continue;
        }
        if (!haveStar) return 0;
        if (++starI >= tl) return 0;
        i = starI;
        pi = starPi + 1;
    }
}

// Whole match, case ignored: text and pattern must end together, or the
// text ends with exactly one '*' left in the pattern.
int x_matchWhole(const uint8_t *t, uint32_t tl, const uint8_t *p, uint32_t pl)
{
    uint32_t i = 0, pi = 0;
    bool haveStar = false;
    uint32_t starPi = 0, starI = 0;
    for (;;) {
        bool fail;
        if (pi == pl) {
            if (i == tl) return 1;
            fail = true;
        } else if (i == tl) {
            if (pl - pi == 1 && p[pi] == '*') return 1;
            fail = true;
        } else if (p[pi] == '*') {
            if (pi == pl - 1) return 1;
            haveStar = true;
            starPi = pi;
            starI = i;
            ++pi;
            continue;
        } else if (x_eq(p[pi], t[i], 1)) {
            ++i;
            ++pi;
            continue;
        } else {
            fail = true;
        }
        if (fail) {
            if (!haveStar) return 0;
            if (++starI >= tl) return 0;
            i = starI;
            pi = starPi + 1;
        }
    }
}
}  // namespace

int wxtxPatternMatch(const wxtx *text, const wxtx *pattern, int ignoreCase)
{
    return x_matchPrefix(reinterpret_cast<const uint8_t *>(text->ptr), text->len,
                         reinterpret_cast<const uint8_t *>(pattern->ptr), pattern->len, ignoreCase);
}

int wxtxPatternMatchSiteInt(const char *text, uint32_t tlen, const char *pattern, uint32_t plen)
{
    return x_matchWhole(reinterpret_cast<const uint8_t *>(text), tlen,
                        reinterpret_cast<const uint8_t *>(pattern), plen);
}

int wxtxPatternMatchSite(const wxtx *text, const wxtx *pattern)
{
    wxlgReport_Inform(13900, wxlgModUtl, wxlgSevDebug, static_cast<int>(pattern->len), pattern->ptr,
                      static_cast<int>(text->len), text->ptr);
    return wxtxPatternMatchSiteInt(text->ptr, text->len, pattern->ptr, pattern->len);
}

int patternMatchIgnoreCase(const char *s, const char *pattern)
{
    return x_matchPrefix(reinterpret_cast<const uint8_t *>(s), static_cast<uint32_t>(strlen(s)),
                         reinterpret_cast<const uint8_t *>(pattern),
                         static_cast<uint32_t>(strlen(pattern)), 1);
}

// ---- Small helpers -------------------------------------------------------------------

int32_t str_strcspn(const char *text, int32_t *len, const char *set)
{
    if (text == nullptr || set == nullptr || len == nullptr) {
        if (len) *len = 0;
        return 0;
    }
    int32_t n = *len;
    if (n <= 0) {
        *len = 0;
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\0' || strchr(set, c) != nullptr) {
            if (i == 0) {
                *len = 0;
                return 0;
            }
            *len = n - i - 1;
            return i;
        }
    }
    *len = 0;
    return n;
}

char *wxutstrGetLastToken(const char *s, int byte)
{
    if (s == nullptr || *s == '\0') return nullptr;
    const char *last = strrchr(s, byte & 0xff);
    if (last == nullptr || (byte & 0xff) == 0) return nullptr;
    return const_cast<char *>(last + 1);
}

int Str_CopyUnterminatedString(char *dst, const char *src, uint32_t len, uint32_t dstSize)
{
    if (dstSize != 0 && dstSize <= len) return 0;
    if (len) memcpy(dst, src, len);
    dst[len] = '\0';
    return 1;
}
