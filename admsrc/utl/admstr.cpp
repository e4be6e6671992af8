// Text views, string utilities, URL unescaping and status texts of the
// administration server.
#include "utl/admutl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes compare as they are.
int x_Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The NUL also gives -1, which is how Str_UnescapeString notices an escape cut off by the end of
// the text.
int x_Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct x_StatusRow {
    int32_t     code;
    const char *text;
};

const x_StatusRow x_StatusRows[] = {
#define WXADST(code, text) {code, text},
#include "utl/admstatus.tbl"
#undef WXADST
};
// A row added to or dropped from the table stops the build until this count follows.
static_assert(sizeof x_StatusRows / sizeof x_StatusRows[0] == 60, "the status table has 60 rows");

int x_Absent(const wxtx *t) { return !t || wxtxIsMissing(t) || t->len == 0; }

// A NUL-terminated copy of the view for the conversions.
char *x_Terminated(const wxtx *t)
{
    // A view need not end in a NUL, which strtod and wxutstrToInt need. The caller frees the copy.
    char *s = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(t->len + 1), nullptr, WXMM_COMMENT));
    memcpy(s, t->ptr, t->len);
    s[t->len] = '\0';
    return s;
}

// The two decoders differ only in how they write the escapes they keep.
enum { x_KeepPlus = 1, x_PlusForSpace = 2 };

// Mode 0 turns both '+' and %20 into a space. No input grows when written, so buffer needs at most
// n + 1 bytes. On a null answer it may hold a partial result without a NUL, and length is
// untouched.
char *x_Decode(char *buffer, int32_t *length, const char *source, int32_t n, int mode)
{
    if (!buffer || !source || n < 0) return nullptr;
    int32_t o = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char c = source[i];
        if (c == '\0') return nullptr;
        if (c == '+') {
            buffer[o++] = mode ? '+' : ' ';
            continue;
        }
        if (c != '%') {
            buffer[o++] = c;
            continue;
        }
        // The escape's two digits lie inside the n characters.
        if (i + 2 >= n) return nullptr;
        const char a = source[i + 1], b = source[i + 2];
        // Kept as three characters, so the result never holds a NUL inside and its strlen equals
        // the length reported.
        if (a == '0' && b == '0') {
            memcpy(buffer + o, "%00", 3);
            o += 3;
        } else if (mode && a == '2' && b == '0') {
            // From "a%20b", x_PlusForSpace makes "a+b", x_KeepPlus leaves "a%20b", and mode 0
            // falls through to the hex branch and makes "a b".
            if (mode == x_PlusForSpace) {
                buffer[o++] = '+';
            } else {
                memcpy(buffer + o, "%20", 3);
                o += 3;
            }
        } else {
            const int hi = x_Hex(a), lo = x_Hex(b);
            if (hi < 0 || lo < 0) return nullptr;
            // For %4A, 4 * 16 + 10 is 74, the letter J.
            buffer[o++] = static_cast<char>(hi * 16 + lo);
        }
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    buffer[o] = '\0';
    if (length) *length = o;
    return buffer;
}

}  // namespace

const char *wxtxFindStr(const wxtx *text, const wxtx *pattern)
{
    if (!text || !pattern || !text->ptr || !pattern->ptr || pattern->len > text->len) return nullptr;
    // An empty pattern is found at the start of the text.
    if (pattern->len == 0) return text->ptr;
    const void *at = memmem(text->ptr, text->len, pattern->ptr, pattern->len);
    return static_cast<const char *>(at);
}

int32_t wxtxIndexOfChar(const wxtx *text, char byte)
{
    if (!text || !text->ptr || text->len == 0) return -1;
    const void *at = memchr(text->ptr, static_cast<unsigned char>(byte), text->len);
    return at ? static_cast<int32_t>(static_cast<const char *>(at) - text->ptr) : -1;
}

wxstatus wxtxToInt(const wxtx *text, int32_t *out)
{
    if (x_Absent(text)) return 9;
    char *s = x_Terminated(text);
    const wxstatus rc = wxutstrToInt(s, out);
    wxmmFreeF(s, WXMM_COMMENT);
    return rc;
}

wxstatus wxtxToDouble(const wxtx *text, double *out)
{
    if (x_Absent(text)) return 9;
    char *s = x_Terminated(text);
    char *end = nullptr;
    // strtod sets errno only on a range error and never clears it, so an old ERANGE would look
    // like a failure here.
    errno = 0;
    const double v = strtod(s, &end);
    // Fails when no number was read or it is out of range. Text after the number is ignored:
    // "1.5abc" gives 1.5.
    const int bad = end == s || errno == ERANGE;
    wxmmFreeF(s, WXMM_COMMENT);
    if (bad) return 9;
    if (out) *out = v;
    return 0;
}

int wxutstrEqualIgnoreCase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        if (x_Lower(static_cast<unsigned char>(*a)) != x_Lower(static_cast<unsigned char>(*b))) return 0;
        // Both strings end here, because the bytes were just found equal; a shorter string has
        // already failed on its NUL.
        if (!*a) return 1;
    }
}

// Equal when the first n characters match or both strings end sooner; n 0 is always equal.
int wxutstrEqualIgnoreCaseN(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (x_Lower(static_cast<unsigned char>(a[i])) != x_Lower(static_cast<unsigned char>(b[i]))) return 0;
        if (!a[i]) return 1;
    }
    return 1;
}

int wxutstrEqualN(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return 0;
        if (!a[i]) return 1;
    }
    return 1;
}

char *wxutstrDup(const char *s, wxmmCtx *ctx)
{
    return s ? wxutstrnDup(s, static_cast<uint32_t>(strlen(s)), ctx) : nullptr;
}

// Copies exactly n bytes, so bytes needs no NUL but must hold n. A null ctx means the default
// context, and the copy is the caller's to free.
char *wxutstrnDup(const char *bytes, uint32_t n, wxmmCtx *ctx)
{
    if (!bytes) return nullptr;
    char *s = static_cast<char *>(wxmmMallocF(ctx ? ctx : pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(s, bytes, n);
    s[n] = '\0';
    return s;
}

const char *wxutstrFindCharN(const char *buffer, char byte, uint32_t n)
{
    return buffer ? static_cast<const char *>(memchr(buffer, static_cast<unsigned char>(byte), n)) : nullptr;
}

wxstatus wxutstrToInt(const char *s, int32_t *out)
{
    if (!s) return 9;
    const int negative = s[0] == '-';
    const char *digits = s + negative;
    // Refuses "", "+5", " 5" and "--5". Text after the digits is ignored, so "12ab" gives 12.
    if (*digits < '0' || *digits > '9') return 9;
    // Only digits follow: strtol never sees a sign or a blank.
    const long v = strtol(digits, nullptr, 10);
    const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long>(v));
    // Negated as unsigned, where wrapping is defined: "-2147483648" has low 0x80000000, which
    // negates to itself and converts to the smallest int32_t.
    if (out) *out = static_cast<int32_t>(negative ? 0u - low : low);
    return 0;
}

char *Utl_URLDecodeString(char *buffer, int32_t *length, const char *source, int32_t n, int keepPlus)
{
    return x_Decode(buffer, length, source, n, keepPlus ? x_KeepPlus : 0);
}

char *Utl_URLDecodeStringEncodeSpace(char *buffer, int32_t *length, const char *source, int32_t n)
{
    return x_Decode(buffer, length, source, n, x_PlusForSpace);
}

// Gives 0 or 1 and no order, so it cannot serve as a sort comparison.
int Str_stricmp(const char *a, const char *b) { return wxutstrEqualIgnoreCase(a, b) ? 0 : 1; }

int Str_strnicmp(const char *a, const char *b, size_t n)
{
    // The comparison ends at the strings' end long before 2^32 characters.
    const uint32_t m = n > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(n);
    return wxutstrEqualIgnoreCaseN(a, b, m) ? 0 : 1;
}

// Unlike x_Decode, leaves '+' alone. The result is the length written, so 0 stands for an empty
// text as well as a failure, after which out may lack its NUL.
uint32_t Str_UnescapeString(char *out, const char *text, uint32_t size)
{
    if (!text || !out || size == 0) return 0;
    uint32_t o = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == '%') {
            const int hi = x_Hex(p[1]);
            // p[2] is read only once p[1] is a digit, so a '%' at the end never leads past the
            // NUL.
            const int lo = hi < 0 ? -1 : x_Hex(p[2]);
            if (lo < 0) return 0;
            c = static_cast<char>(hi * 16 + lo);
            p += 2;
        }
        // Keeps one byte for the NUL: a size of 4 takes three characters.
        if (o + 1 >= size) return 0;
        out[o++] = c;
    }
    out[o] = '\0';
    return o;
}

// The first row with the code wins; an unknown code gives null, which callers must handle before
// printing.
const char *wxstatusToString(int32_t code)
{
    for (const x_StatusRow &r : x_StatusRows)
        if (r.code == code) return r.text;
    return nullptr;
}

// The leading :: reaches the runtime library's function; without it, this wrapper would call
// itself.
void Util_InitGMTOffsetStrings(void) { ::Util_InitGMTOffsetStrings(); }

int Util_FormatLogDate(char *buffer, const struct tm *tm, int gmt) { return ::Util_FormatLogDate(buffer, tm, gmt == 1, 0); }

void Util_Cached_FormatLogDate(time_t t, char *out, const struct tm *tm, int gmt)
{
    ::Util_Cached_FormatLogDate(static_cast<int64_t>(t), out, tm, gmt != 0, 0);
}

struct tm *Util_Cached_SS_localtime(const time_t *t, struct tm *out)
{
    (void)wxdtCachedSSlocaltime(static_cast<int64_t>(*t), out);
    return out;
}

struct tm *Util_Cached_SS_gmtime(const time_t *t, struct tm *out)
{
    (void)wxdtGetCachedSSgmtime(static_cast<int64_t>(*t), out);
    return out;
}

int Util_DecodeBase64(char *out, const char *text, uint32_t size)
{
    // The decoder is the runtime library's: the same alphabet, range check
    // and bound.
    return ::Util_DecodeBase64(out, text, size);
}

}  // namespace marlposta
