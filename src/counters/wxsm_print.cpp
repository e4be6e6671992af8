// Statistics utilities: bounded formatting for the statistics pages and
// every caller that needs the count of characters actually stored, the
// element sort, the group lookups and menu rows, the binary file's mode
// word.
#include "wxsmctr.h"

#include "statistics/wxsm.h"

#include <cstdio>
#include <cstring>

#include "utl/wxut.h"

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

// The layers below format through the statistics' formatter once this
// file is part of the program; a hook, because they must not call up.
namespace {
[[maybe_unused]] const bool x_FormatHookSet = (wxutFormatHook = wxsmVsnprintf, true);
}

int wxsmStatsGetGroupUrl(uint32_t group, char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "stats_mgr%u", group);
}

// ---------------------------------------------------------------------------
// Sorting: a shell sort through a fixed scratch element, so it allocates
// nothing and needs no context argument.

void wxsmQsort(void *base, uint32_t count, uint32_t width, int (*compare)(const void *, const void *))
{
    if (!base || !compare || width > 1024 || width == 0 || count < 2) return;
    char scratch[1024];
    char *a = static_cast<char *>(base);
    for (uint32_t gap = count / 2; gap > 0; gap /= 2) {
        for (uint32_t i = gap; i < count; ++i) {
            for (int64_t j = static_cast<int64_t>(i) - gap; j >= 0; j -= gap) {
                char *x = a + static_cast<size_t>(j) * width;
                char *y = x + static_cast<size_t>(gap) * width;
                if (compare(x, y) <= 0) break;
                memcpy(scratch, x, width);
                memcpy(x, y, width);
                memcpy(y, scratch, width);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Group lookups

namespace {
constexpr uint32_t x_AllGroups = 0xffffffffu;
const char x_AllGroupsText[] = "All Groups";

const char *x_Text(wxsmTxT t) { return t.ptr ? t.ptr : ""; }
}  // namespace

const char *wxsmGetGroupGrpName(uint32_t group) { return x_Text(wxsmGetGroupName(group)); }

const char *wxsmGetGroupDescription(uint32_t group)
{
    return group == x_AllGroups ? x_AllGroupsText : x_Text(wxsmGetGroupDescrip(group));
}

const char *wxsmStatsGetGroupUrlName(uint32_t group) { return wxsmGetGroupDescription(group); }

const char *wxsmStatsGetGroupUrlExpl(uint32_t group)
{
    return group == x_AllGroups ? x_AllGroupsText : x_Text(wxsmGetGroupExplain(group));
}

int32_t wxsmStatsGetGroupUrlNum(const char *path, uint32_t len)
{
    static const char prefix[] = "/stats_mgr";
    const uint32_t plen = sizeof prefix - 1;
    if (!path || len <= plen || memcmp(path, prefix, plen) != 0) return -1;
    const char *p = path + plen;
    const uint32_t rest = len - plen;
    if (*p >= '0' && *p <= '9') {
        // The whole number names the group: /stats_mgr62 is no group, not 6.
        uint32_t n = 0, i = 0;
        for (; i < rest && p[i] >= '0' && p[i] <= '9'; ++i) {
            n = n * 10 + static_cast<uint32_t>(p[i] - '0');
            if (n >= wxsmGroupCount) return -1;
        }
        return static_cast<int32_t>(n);
    }
    // By NAME; counting down, as the numbers are.
    for (int32_t g = static_cast<int32_t>(wxsmGroupCount) - 1; g >= 0; --g) {
        const wxsmTxT name = wxsmGetGroupName(static_cast<uint32_t>(g));
        if (name.len && rest >= name.len && memcmp(p, name.ptr, name.len) == 0) return g;
    }
    return -1;
}

int wxsmStatsGetGroupHref(uint32_t group, char *buf, uint32_t size)
{
    const char *title = wxsmStatsGetGroupUrlName(group);
    const char *expl = wxsmStatsGetGroupUrlExpl(group);
    const char *visibility = wxsmGetGroupPublished(group);
    const char *name = wxsmGetGroupGrpName(group);
    char url[512];
    wxsmSnprintf(url, 511, "stats_mgr%d", static_cast<int32_t>(group));
    if (!expl || !expl[0]) return wxsmSnprintf(buf, size, "<TD>[%s]</TD><TD><a href=\"%s\"> %s</a></TD>", name, url, title);
    return wxsmSnprintf(buf, size, "<TD>[%s]</TD><TD><a href=\"%s\"> %s</a></TD><TD>%s</TD><TD>%s</TD>", name, url,
                        title, expl, visibility);
}

// ---------------------------------------------------------------------------
// The binary statistics file's mode word

const char *wxsmLogMode(void)
{
    switch (wxsmBinaryMode.load(std::memory_order_relaxed)) {
    case wxsmBinaryModeRecord: return "RECORD";
    case wxsmBinaryModeReplay: return "REPLAY";
    case wxsmBinaryModeEof: return "EOF   ";
    default: return "NORMAL";
    }
}

void wxsmLogModeInsert(char *buf, uint32_t capacity, uint32_t *len)
{
    if (!buf || !len || capacity <= *len + 6) return;
    memcpy(buf + *len, wxsmLogMode(), 7);
    *len += 6;
}

void StatsStatsXInit(uint32_t group) { (void)group; }
