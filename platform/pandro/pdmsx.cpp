// Message templates, string search and environment values.
#include "pandro.h"

#include <cstdlib>
#include <cstring>
#include <nl_types.h>

extern "C" {

const char *pdmsagbf(pdmsHandle *h, int number)
{
    if (!h || h->status != 0 || h->cat == reinterpret_cast<void *>(-1)) return nullptr;
    static const char kMissing[] = "";
    const char *s = catgets(static_cast<nl_catd>(h->cat), 1, number, kMissing);
    return s == kMissing ? nullptr : s;
}

size_t pstss(const char *text, const char *pattern)
{
    if (!text) return 0;
    if (!pattern) return strlen(text);
    const char *p = strstr(text, pattern);
    return p ? static_cast<size_t>(p - text) : strlen(text);
}

long pdzgetevar(const char *name, char *buf, size_t size)
{
    if (!name) return -1;
    const char *v = getenv(name);
    if (!v) return -1;
    size_t n = strlen(v);
    if (buf && size) {
        size_t k = n < size ? n : size - 1;
        memcpy(buf, v, k);
        buf[k] = '\0';
    }
    return static_cast<long>(n);
}

}  // extern "C"
