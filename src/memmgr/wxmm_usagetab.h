// The names of a usage table and the check that its numbers run 0, 1, 2
// ... without gaps, so that the names line up with the enumerators.  Each
// program's memory manager includes this once, in its own namespace, with
// WXMM_USAGE_TBL naming its table.
#ifndef WXMM_USAGE_TBL
#error "WXMM_USAGE_TBL names the usage table"
#endif

const char *const wxmmUsageNames[wxmmUsageCount] = {
#define WXMM_USAGE(num, id, name) name,
#include WXMM_USAGE_TBL
#undef WXMM_USAGE
};

namespace {
constexpr uint32_t kUsageNumbers[] = {
#define WXMM_USAGE(num, id, name) num,
#include WXMM_USAGE_TBL
#undef WXMM_USAGE
};
constexpr bool x_UsageNumbersDense()
{
    for (uint32_t i = 0; i < sizeof kUsageNumbers / sizeof kUsageNumbers[0]; ++i)
        if (kUsageNumbers[i] != i) return false;
    return sizeof kUsageNumbers / sizeof kUsageNumbers[0] == wxmmUsageCount;
}
static_assert(x_UsageNumbersDense(), "usage table numbers run 0, 1, 2 ... without gaps");
}  // namespace
