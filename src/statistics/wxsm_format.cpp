// The display pass: the summary groups are not counted as events happen;
// their display methods bring their rows up to date from their owners'
// data, once per reading and only after a change.
#include "wxsm.h"

#include "frontend/wxrf.h"
#include "invalidation/wxiv.h"

namespace {

struct x_DisplayT {
    uint32_t group;
    void (*method)(uint32_t group);
};

// In this order.
const x_DisplayT x_Display[] = {
    {wxsmGrp_wxivLastNStatsX, wxivLastNStatsDspMethod},
    {wxsmGrp_WxrfstatsSip, wxrfStatsDspSip},       {wxsmGrp_WxrfstatsCip, wxrfStatsDspCip},
    {wxsmGrp_WxrfstatsMethod, wxrfStatsDspMethod}, {wxsmGrp_WxrfstatsUrl, wxrfStatsDspUrl},
    {wxsmGrp_WxrfstatsHdrs, wxrfStatsDspHdrs},     {wxsmGrp_WxrfstatsQStr, wxrfStatsDspQStr},
    {wxsmGrp_WxrfstatsFormat, wxrfStatsDspFormat}, {wxsmGrp_WxrfstatsGSip, wxrfStatsDspGSip},
    {wxsmGrp_WxrfstatsGCip, wxrfStatsDspGCip},     {wxsmGrp_WxrfstatsGMethod, wxrfStatsDspGMethod},
    {wxsmGrp_WxrfstatsGUrl, wxrfStatsDspGUrl},     {wxsmGrp_WxrfstatsGHdrs, wxrfStatsDspGHdrs},
    {wxsmGrp_WxrfstatsGQStr, wxrfStatsDspGQStr},   {wxsmGrp_WxrfstatsGFormat, wxrfStatsDspGFormat},
    {wxsmGrp_WxrfstatsLGMethod, wxrfStatsDspLGMethod}, {wxsmGrp_WxrfstatsLGUrl, wxrfStatsDspLGUrl},
};

}  // namespace

int wxsmExecuteFormat(void)
{
    // The monitoring service's thread runs the pass too.
    wxsmStatsLock();
    bWxsmFormatInProgress.store(1, std::memory_order_relaxed);
    for (const x_DisplayT &d : x_Display)
        if (d.method) d.method(d.group);
    bWxsmFormatNeeded.store(0, std::memory_order_relaxed);
    bWxsmFormatInProgress.store(0, std::memory_order_relaxed);
    wxsmStatsUnlock();
    return 0;
}
