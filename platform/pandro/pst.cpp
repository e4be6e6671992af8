// Number parsing, text comparison and formatting in the C locale.
#include "pandro.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

extern "C" {

double pdmttatof(const char *text, int *err)
{
    if (err) *err = 0;
    if (!text) { if (err) *err = 1; return 0.0; }
    static locale_t cLoc = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    char *end = nullptr;
    errno = 0;
    double v = strtod_l(text, &end, cLoc);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text || (end && *end != '\0') || errno == ERANGE) {
        if (err) *err = 1;
    }
    return v;
}

int pstprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int pstnprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int pstclo(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        unsigned ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 32;
        if (cb >= 'A' && cb <= 'Z') cb += 32;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

int pstcpad(const void *a, size_t alen, const void *b, size_t blen)
{
    size_t n = alen < blen ? alen : blen;
    int c = n ? memcmp(a, b, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (alen == blen) return 0;
    return alen < blen ? -1 : 1;
}

}  // extern "C"
