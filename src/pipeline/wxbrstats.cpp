// The statistics rows of the brigade library and the pipeline engine: one
// row each, named after the root pipeline.  The brigade row only names
// its counters; the pipeline engine counts into its own row.
#include <cstring>

#include "wxbr.h"

wxbrStatsX g_wxbrStatsX;
wxplStatsX g_wxplStatsX;

namespace {
void x_NameRow(GTextT *name)
{
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    const char *text = wxplPipelineName[wxplPipeTypeRoot];
    wxsmChgCtxGrpWXSB(name, text, static_cast<uint32_t>(strlen(text)));
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}
}  // namespace

uint32_t wxbrStatsXCnt(uint32_t group)
{
    (void)group;
    return 1;
}

uint32_t wxplStatsXCnt(uint32_t group)
{
    (void)group;
    return 1;
}

void wxbrStatsXInit(uint32_t group)
{
    (void)group;
    x_NameRow(&g_wxbrStatsX.Name);
}

void wxplStatsXInit(uint32_t group)
{
    (void)group;
    x_NameRow(&g_wxplStatsX.Name);
}
