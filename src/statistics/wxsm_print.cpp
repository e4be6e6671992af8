// Bounded formatting for the statistics pages and every caller that
// needs the count of characters actually stored.
#include "wxsm.h"

#include <cstdio>

int wxsmVsnprintf(char *buf, uint32_t size, const char *fmt, va_list ap)
{
    if (size == 0 || !buf) return 0;
    int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        // A format error stores nothing.
        buf[0] = '\0';
        return 0;
    }
    if (static_cast<uint32_t>(n) >= size) {
        buf[size - 1] = '\0';
        return static_cast<int>(size - 1);
    }
    return n;
}

int wxsmSnprintf(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = wxsmVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int wxsmStatsGetGroupUrl(uint32_t group, char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "stats_mgr%u", group);
}
