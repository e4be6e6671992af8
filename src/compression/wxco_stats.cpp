// The statistic group of the compression contexts: one row per context,
// named by its index, and the row "Aggregated".  The rows live in the
// contexts and the pool; the catalogue binds them when it is built.
#include <cstdio>
#include <cstring>

#include "wxco.h"

namespace {
void x_NameRow(GTextT *name, const char *text)
{
    wxsmChgCtxGrpWXSN(name, text, static_cast<uint32_t>(strlen(text)));
}
}  // namespace

uint32_t wxcoStatsXCnt(uint32_t group)
{
    (void)group;
    return wxGzCompContextList.nContexts + 1;
}

void wxcoStatsXInit(uint32_t group)
{
    (void)group;
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    wxcoPoolT &p = wxGzCompContextList;
    char text[16];
    for (uint32_t i = 0; i < p.nContexts; ++i) {
        if (!p.contexts || !p.contexts[i]) continue;
        snprintf(text, sizeof text, "%u", i);
        x_NameRow(&p.contexts[i]->stats.wxcoIndex, text);
    }
    x_NameRow(&p.aggregated.wxcoIndex, "Aggregated");
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

int wxcoStatsXCtxInUseDsp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value)
{
    (void)stat;
    (void)name;
    return wxsmSnprintf(buf, size, "%s", value ? "YES" : "NO");
}
