// Status codes and their texts.
#include <atomic>

#include "utl/wxut.h"

struct wxstatusDsc {
    uint32_t    code;
    const char *text;
};

static constexpr wxstatusDsc wxstatusDscTab[] = {
#define WXST(code, sym, text) {code, text},
#include "utl/wxstatus.tbl"
#undef WXST
};

static constexpr size_t kRows_wxstatus = sizeof wxstatusDscTab / sizeof wxstatusDscTab[0];
static_assert(kRows_wxstatus == 136, "the description table has 136 rows");

static constexpr bool wxstatusTabAscending()
{
    for (size_t i = 1; i < kRows_wxstatus; i++)
        if (wxstatusDscTab[i - 1].code >= wxstatusDscTab[i].code)
            return false;
    return true;
}
static_assert(wxstatusTabAscending(), "rows must be in ascending order of code");
static_assert(WXSTATUS_UT_HI_BUCKET_NOT_FOUND == 1795 && WXSTATUS_PB_ENTRY_EXISTS == 3331, "pinned codes");

// The row of the last successful lookup.  Any thread may replace it; it
// always names a valid row, so a stale value only costs a search.
static std::atomic<const wxstatusDsc *> lastRow_wxstatus{&wxstatusDscTab[0]};

const char *wxstatusToString(int32_t code)
{
    if (code < 0 || code > WXSTATUS_LOOKUP_MAX)
        return nullptr;
    const wxstatusDsc *last = lastRow_wxstatus.load(std::memory_order_relaxed);
    if (last->code == (uint32_t)code)
        return last->text;
    for (size_t i = 0; i < kRows_wxstatus; i++) {
        const wxstatusDsc *row = &wxstatusDscTab[i];
        if (row->code < (uint32_t)code)
            continue;
        if (row->code == (uint32_t)code) {
            lastRow_wxstatus.store(row, std::memory_order_relaxed);
            return row->text;
        }
        return nullptr;
    }
    return nullptr;
}
