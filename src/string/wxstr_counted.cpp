// Counted strings (pointer and length) and NUL-terminated strings.
#include "wxstr.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"

namespace {
// The cast matters where char is signed: a byte from 0x80 up would otherwise index the table with
// a negative number.
inline uint8_t x_lc(char c) { return g_tolower_wxstr[static_cast<uint8_t>(c)]; }
// Only the low eight bits of the argument count, so 0x141 searches for 0x41 and -1 for 0xFF.
inline uint8_t x_byte(int b) { return static_cast<uint8_t>(b & 0xff); }
}  // namespace

// ---- Equality ---------------------------------------------------------------

int wxstrciEqualF(const char *text1, uint32_t len1, const char *text2, uint32_t len2)
{
    if (text1 == text2) return 1;
    // The comparison runs from the ends backwards over len1 bytes.  A first
    // text longer than the second cannot be equal to it, and comparing it
    // would read before the second text's start.
    if (len1 > len2) return 0;
    const char *p1 = text1 + len1;
    const char *p2 = text2 + len2;
    // Both pointers step down before they are read, so they start one past the last byte. Texts
    // that share a long beginning but differ near the end are told apart after few steps.
    while (p1 > text1) {
        --p1;
        --p2;
        if (x_lc(*p1) != x_lc(*p2)) return 0;
    }
    return 1;
}

// This is the exact counterpart of wxstrciEqualF: bytes are compared without folding, so "A" and
// "a" differ.
int wxstrcsEqualF(const char *text1, uint32_t len1, const char *text2, uint32_t len2)
{
    if (text1 == text2) return 1;
    if (len1 > len2) return 0;
    const char *p1 = text1 + len1;
    const char *p2 = text2 + len2;
    while (p1 > text1) {
        --p1;
        --p2;
        if (*p1 != *p2) return 0;
    }
    return 1;
}

// ---- Substrings ----------------------------------------------------------------

char *wxstrciSubstringF(const char *text, uint32_t len, const char *pattern, uint32_t patlen)
{
    // An empty pattern matches at the start. This comes before the null test, so a null text is
    // then returned as it is.
    if (patlen == 0) return const_cast<char *>(text);
    if (patlen > len || text == nullptr || pattern == nullptr) return nullptr;
    // Boyer-Moore with the bad-character rule only.  pos is the text
    // position compared with the pattern's last byte.
    uint32_t pos = patlen - 1;
    while (pos < len) {
        // The indexes are signed 64-bit because k below can reach -1 and the next position can
        // exceed 32 bits.
        int64_t i = patlen - 1;
        int64_t j = pos;
        while (x_lc(text[j]) == x_lc(pattern[i])) {
            if (i == 0) return const_cast<char *>(text + j);
            --i;
            --j;
        }
        // The text byte that failed decides the shift. The scan from the pattern's end finds its
        // last occurrence k, or -1 if the pattern lacks it, and takes the place of a prepared
        // table.
        uint8_t c = x_lc(text[j]);
        int64_t k = static_cast<int64_t>(patlen) - 1;
        while (k >= 0 && x_lc(pattern[k]) != c) --k;
        // Taking the smaller value keeps the search moving forward even when k lies to the right
        // of the mismatch; the shift is then one. For "abc" in "abdabc", the 'd' at 2 is not in
        // the pattern, so keep is 0, the next position is 5, and the match starts at 3.
        int64_t keep = i < k + 1 ? i : k + 1;
        int64_t next = j + static_cast<int64_t>(patlen) - keep;
        if (next >= static_cast<int64_t>(len)) return nullptr;
        pos = static_cast<uint32_t>(next);
    }
    return nullptr;
}

char *wxstrcsSubstringF(const char *text, uint32_t len, const char *pattern, uint32_t patlen)
{
    if (patlen == 0) return const_cast<char *>(text);
    if (patlen > len || text == nullptr || pattern == nullptr) return nullptr;
    // The subtraction cannot wrap, since a pattern longer than the text has already returned. The
    // first-byte test spares a memcmp call at most positions where nothing can match.
    for (uint32_t s = 0; s <= len - patlen; ++s) {
        if (text[s] == pattern[0] && memcmp(text + s, pattern, patlen) == 0)
            return const_cast<char *>(text + s);
    }
    return nullptr;
}

// ---- Byte searches -----------------------------------------------------------------

uint32_t wxstrciIndexFirstCharMatchF(const char *text, uint32_t len, int byte)
{
    // The sought byte is folded once here and each text byte in the loop, so either case finds
    // either. Zero is an ordinary byte in a counted text and can be found.
    uint8_t b = g_tolower_wxstr[x_byte(byte)];
    for (uint32_t i = 0; i < len; ++i)
        if (x_lc(text[i]) == b) return i;
    return WXSTR_NOT_FOUND;
}

uint32_t wxstrcsIndexFirstCharMatchF(const char *text, uint32_t len, int byte)
{
    uint8_t b = x_byte(byte);
    for (uint32_t i = 0; i < len; ++i)
        if (static_cast<uint8_t>(text[i]) == b) return i;
    return WXSTR_NOT_FOUND;
}

uint32_t wxstrciIndexLastCharMatchF(const char *text, uint32_t len, int byte)
{
    uint8_t b = g_tolower_wxstr[x_byte(byte)];
    // The counter stays one above the index examined, so the unsigned loop ends cleanly at 0 and
    // an empty text is simply not found.
    for (uint32_t i = len; i > 0; --i)
        if (x_lc(text[i - 1]) == b) return i - 1;
    return WXSTR_NOT_FOUND;
}

uint32_t wxstrcsIndexLastCharMatchF(const char *text, uint32_t len, int byte)
{
    uint8_t b = x_byte(byte);
    for (uint32_t i = len; i > 0; --i)
        if (static_cast<uint8_t>(text[i - 1]) == b) return i - 1;
    return WXSTR_NOT_FOUND;
}

char *wxstrciFirstCharMatchF(const char *text, uint32_t len, int byte)
{
    // The pointer forms rest on the index forms and turn WXSTR_NOT_FOUND into null. The result
    // drops const, but it still points into the caller's text.
    uint32_t i = wxstrciIndexFirstCharMatchF(text, len, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(text + i);
}

char *wxstrcsFirstCharMatchF(const char *text, uint32_t len, int byte)
{
    uint32_t i = wxstrcsIndexFirstCharMatchF(text, len, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(text + i);
}

char *wxstrciLastCharMatchF(const char *text, uint32_t len, int byte)
{
    uint32_t i = wxstrciIndexLastCharMatchF(text, len, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(text + i);
}

char *wxstrcsLastCharMatchF(const char *text, uint32_t len, int byte)
{
    uint32_t i = wxstrcsIndexLastCharMatchF(text, len, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(text + i);
}

// The table needs an entry for each of the 256 byte values; a non-zero entry marks a byte that
// matches.
char *wxstrFirstCharMatchByCondF(const char *text, uint32_t len, const int32_t *table)
{
    for (uint32_t i = 0; i < len; ++i)
        if (table[static_cast<uint8_t>(text[i])]) return const_cast<char *>(text + i);
    return nullptr;
}

char *wxstrLastCharMatchByCondF(const char *text, uint32_t len, const int32_t *table)
{
    for (uint32_t i = len; i > 0; --i)
        if (table[static_cast<uint8_t>(text[i - 1])]) return const_cast<char *>(text + i - 1);
    return nullptr;
}

namespace {

// The copy with its length in 64 bits: a NUL-terminated text's length is a
// size_t, and the NUL's byte is added without wrapping.
char *x_CopyToMemctx(wxmmCtx *ctx, int nulFlag, const char *text, uint64_t len)
{
    const int32_t size = wxmmRequestLen(len + (nulFlag ? 1u : 0u));
    char *blk = static_cast<char *>(wxmmMallocF(ctx, size, nullptr, WXMM_COMMENT));
    // An empty copy does not touch text, so a null pointer is acceptable with length 0.
    if (len) memcpy(blk, text, static_cast<size_t>(len));
    if (nulFlag) blk[len] = '\0';
    return blk;
}

}  // namespace

char *wxstrCopyToMemctxF(wxmmCtx *ctx, int nulFlag, const char *text, uint32_t len)
{
    return x_CopyToMemctx(ctx, nulFlag, text, len);
}

int wxstrIsNullTerminated(const char *text, uint32_t len)
{
    // The byte at text[len] belongs to whatever follows the view: it may be
    // unmapped, or another record's byte that changes under the caller.
    // The sound answer is "not terminated", which makes the caller use a
    // terminated copy.
    (void)text;
    (void)len;
    return 0;
}

// ---- NUL-terminated strings ------------------------------------------------------

uint32_t wxstrzLenF(const char *s)
{
    return static_cast<uint32_t>(strlen(s));
}

int wxstrzciEqualF(const char *s1, const char *s2)
{
    for (;; ++s1, ++s2) {
        // The same byte, the usual case, needs no folding (and only a NUL
        // folds to a NUL).
        if (*s1 == *s2) {
            if (*s1 == '\0') return 1;
            continue;
        }
        // If one string ends first, its NUL meets a different byte and the folded values differ,
        // so neither pointer runs past its end.
        if (x_lc(*s1) != x_lc(*s2)) return 0;
    }
}

int wxstrzcsEqualF(const char *s1, const char *s2)
{
    return strcmp(s1, s2) == 0 ? 1 : 0;
}

int wxstrzciStartsWithF(const char *s, const char *prefix)
{
    // An empty prefix matches every string. The explicit test for the end of s stops the walk when
    // s is shorter than the prefix.
    for (; *prefix; ++s, ++prefix)
        if (*s == '\0' || x_lc(*s) != x_lc(*prefix)) return 0;
    return 1;
}

int wxstrzcsStartsWithF(const char *s, const char *prefix)
{
    // No separate end test is needed: the NUL of a shorter s differs from the non-zero prefix byte
    // and ends the loop.
    for (; *prefix; ++s, ++prefix)
        if (*s != *prefix) return 0;
    return 1;
}

uint32_t wxstrzciIndexFirstCharMatchF(const char *s, int byte)
{
    uint8_t b = g_tolower_wxstr[x_byte(byte)];
    // The terminator is not part of the text, so a search for zero finds nothing, unlike in the
    // counted searches.
    if (x_byte(byte) == 0) return WXSTR_NOT_FOUND;
    for (uint32_t i = 0; s[i]; ++i)
        if (x_lc(s[i]) == b) return i;
    return WXSTR_NOT_FOUND;
}

uint32_t wxstrzcsIndexFirstCharMatchF(const char *s, int byte)
{
    uint8_t b = x_byte(byte);
    if (b == 0) return WXSTR_NOT_FOUND;
    for (uint32_t i = 0; s[i]; ++i)
        if (static_cast<uint8_t>(s[i]) == b) return i;
    return WXSTR_NOT_FOUND;
}

uint32_t wxstrzciIndexLastCharMatchF(const char *s, int byte)
{
    uint8_t b = g_tolower_wxstr[x_byte(byte)];
    uint32_t found = WXSTR_NOT_FOUND;
    if (x_byte(byte) == 0) return found;
    // The end is not known in advance, so one forward pass remembers the latest match instead of
    // searching backwards.
    for (uint32_t i = 0; s[i]; ++i)
        if (x_lc(s[i]) == b) found = i;
    return found;
}

uint32_t wxstrzcsIndexLastCharMatchF(const char *s, int byte)
{
    uint8_t b = x_byte(byte);
    uint32_t found = WXSTR_NOT_FOUND;
    if (b == 0) return found;
    for (uint32_t i = 0; s[i]; ++i)
        if (static_cast<uint8_t>(s[i]) == b) found = i;
    return found;
}

char *wxstrzciFirstCharMatchF(const char *s, int byte)
{
    uint32_t i = wxstrzciIndexFirstCharMatchF(s, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(s + i);
}

char *wxstrzcsFirstCharMatchF(const char *s, int byte)
{
    uint32_t i = wxstrzcsIndexFirstCharMatchF(s, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(s + i);
}

char *wxstrzciLastCharMatchF(const char *s, int byte)
{
    uint32_t i = wxstrzciIndexLastCharMatchF(s, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(s + i);
}

char *wxstrzcsLastCharMatchF(const char *s, int byte)
{
    uint32_t i = wxstrzcsIndexLastCharMatchF(s, byte);
    return i == WXSTR_NOT_FOUND ? nullptr : const_cast<char *>(s + i);
}

char *wxstrzFirstCharMatchByCondF(const char *s, const int32_t *table)
{
    // The loop stops before the terminator is looked up, so the table's entry for zero has no
    // effect.
    for (; *s; ++s)
        if (table[static_cast<uint8_t>(*s)]) return const_cast<char *>(s);
    return nullptr;
}

char *wxstrzLastCharMatchByCondF(const char *s, const int32_t *table)
{
    const char *found = nullptr;
    for (; *s; ++s)
        if (table[static_cast<uint8_t>(*s)]) found = s;
    return const_cast<char *>(found);
}

namespace {
// Shared body of the three bounded copies; map is null for a plain copy.
uint32_t x_copyz(int line, char *dst, uint32_t size, int nulFlag, const char *src, const uint8_t *map)
{
    // Bad pointers, or a copy onto itself, are reported and give 0 with nothing written. The line
    // passed in is that of the public function, so the report tells which copy was called.
    if (src == nullptr || dst == nullptr || src == dst) {
        wxdgasrt(line, __FILE__, wxdgasrt64, reinterpret_cast<uint64_t>(src),
                 wxdgasrt64, reinterpret_cast<uint64_t>(dst), wxdgasrtEnd);
        return 0;
    }
    uint32_t room = size;
    // One byte is held back for the NUL. With size 4, "abcd" is stored as "abc" and a NUL, the cut
    // is reported and 3 is returned; without the flag all four bytes fit and no NUL is added.
    if (nulFlag) room = size ? size - 1 : 0;
    uint32_t n = 0;
    while (n < room && src[n] != '\0') {
        dst[n] = map ? static_cast<char>(map[static_cast<uint8_t>(src[n])]) : src[n];
        ++n;
    }
    if (nulFlag && size) dst[n] = '\0';
    // Stopping on a byte other than NUL means that the source was cut. The report does not change
    // the result, which counts the bytes copied without the NUL.
    if (src[n] != '\0')
        wxdgasrt(line, __FILE__, wxdgasrtUInt, size, wxdgasrtUInt, n, wxdgasrtEnd);
    return n;
}
}  // namespace

uint32_t wxstrzCopyF(char *dst, uint32_t size, int nulFlag, const char *src)
{
    return x_copyz(__LINE__, dst, size, nulFlag, src, nullptr);
}

uint32_t wxstrzCopyToLowerF(char *dst, uint32_t size, int nulFlag, const char *src)
{
    return x_copyz(__LINE__, dst, size, nulFlag, src, g_tolower_wxstr);
}

uint32_t wxstrzCopyToUpperF(char *dst, uint32_t size, int nulFlag, const char *src)
{
    return x_copyz(__LINE__, dst, size, nulFlag, src, g_toupper_wxstr);
}

char *wxstrzCopyToMemctxF(wxmmCtx *ctx, const char *s)
{
    if (s == nullptr) return nullptr;
    // This calls the shared copy directly because wxstrCopyToMemctxF takes a 32-bit length, which
    // would cut the size_t from strlen.
    return x_CopyToMemctx(ctx, 1, s, strlen(s));
}

uint32_t wxstrzCatF(char *dst, const char *src)
{
    if (src == nullptr || dst == nullptr || src == dst) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, reinterpret_cast<uint64_t>(src),
                 wxdgasrt64, reinterpret_cast<uint64_t>(dst), wxdgasrtEnd);
        // A refused call still returns the length of the text that dst holds, or 0 when dst is
        // null.
        return dst ? static_cast<uint32_t>(strlen(dst)) : 0;
    }
    size_t dl = strlen(dst);
    size_t sl = strlen(src);
    // The room in dst is not known here, so the caller must provide for both lengths and the NUL.
    // Both lengths are taken before any byte moves, and memmove allows overlap: with dst "abcd"
    // and src at its "cd", the result is "abcdcd" and 6 is returned.
    memmove(dst + dl, src, sl + 1);
    return static_cast<uint32_t>(dl + sl);
}
