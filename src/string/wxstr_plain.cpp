// Comparisons and percent decoders over plain NUL-terminated buffers, for
// callers that hold no text views (form fields, file names of a URL).
#include <cstdint>
#include <cstring>

#include "wxstr.h"

namespace {

int x_Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int x_Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The two URL decoders differ only in how they write the escapes they keep.
enum { x_KeepPlus = 1, x_PlusForSpace = 2 };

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
        if (a == '0' && b == '0') {
            memcpy(buffer + o, "%00", 3);
            o += 3;
        } else if (mode && a == '2' && b == '0') {
            if (mode == x_PlusForSpace) {
                buffer[o++] = '+';
            } else {
                memcpy(buffer + o, "%20", 3);
                o += 3;
            }
        } else {
            const int hi = x_Hex(a), lo = x_Hex(b);
            if (hi < 0 || lo < 0) return nullptr;
            buffer[o++] = static_cast<char>(hi * 16 + lo);
        }
        i += 2;
    }
    buffer[o] = '\0';
    if (length) *length = o;
    return buffer;
}

}  // namespace

// ASCII folding of its own: these run before the character tables are
// built, too.
int Str_stricmp(const char *a, const char *b) { return Str_strnicmp(a, b, SIZE_MAX); }

int Str_strnicmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (x_Lower(static_cast<unsigned char>(a[i])) != x_Lower(static_cast<unsigned char>(b[i]))) return 1;
        if (!a[i]) return 0;
    }
    return 0;
}

uint32_t Str_UnescapeString(char *out, const char *text, uint32_t size)
{
    if (!text || !out || size == 0) return 0;
    uint32_t o = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == '%') {
            const int hi = x_Hex(p[1]);
            const int lo = hi < 0 ? -1 : x_Hex(p[2]);
            if (lo < 0) return 0;
            c = static_cast<char>(hi * 16 + lo);
            p += 2;
        }
        if (o + 1 >= size) return 0;
        out[o++] = c;
    }
    out[o] = '\0';
    return o;
}

char *Utl_URLDecodeString(char *buf, int32_t *outLen, const char *src, int32_t n, int keepPlus)
{
    return x_Decode(buf, outLen, src, n, keepPlus ? x_KeepPlus : 0);
}

char *Utl_URLDecodeStringEncodeSpace(char *buf, int32_t *outLen, const char *src, int32_t n)
{
    return x_Decode(buf, outLen, src, n, x_PlusForSpace);
}
