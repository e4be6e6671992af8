// Operation timing: two process-wide rings of open operations (0 active,
// 1 stalled).  An entry is taken when an operation begins and given back
// when it ends, which adds its duration and a count to two statistics the
// caller names.  Operations are recorded only while the statistics pages
// are in use.  The page of a ring lists the open operations, oldest first,
// and marks the one at the 95th percentile of elapsed time.
#include "wxsm.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// A ring: its mutex guards the entries' in-use flags, the cursor and the
// entries while they are taken, given back or shown.
struct wxsmStallRingT {
    wxtdMutexT       mutex;
    // Set once by x_NewRing, before the entries are allocated from it; the searches and the page's
    // work array rely on it matching the array's size.
    uint32_t         count;     // 80 to 1024 entries
    // Index just past the entry taken last, wrapped to 0 at the end of the array.
    uint32_t         cursor;    // where the search for a free entry starts
    wxsmStallEntryT *entries;
};

// Both stay null until wxsmInitStallWithConfig runs; until then wxsmStallBegin returns null and
// the page shows no inner table.
wxsmStallRingT *wxsmStall_x[2] = {nullptr, nullptr};

namespace {

// Blocks kept until exit; the default context before the memory manager
// has made the lifetime one.
wxmmCtx *x_LifetimeCtx(void) { return pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg; }

const char x_DefaultName[] = "Active Stall";

// In the request dispatch the count rises while a group page is in progress, and the countdown is
// loaded when the last one finishes, so recording goes on for a while between page views.
bool x_PagesInUse(void)
{
    return StatsReqCtx.requestsInProgress.load(std::memory_order_relaxed) > 0 ||
           StatsReqCtx.activityCountdown.load(std::memory_order_relaxed) > 0;
}

// An index above 1 and a ring that is not built yet both give null, so callers need a single test.
wxsmStallRingT *x_Ring(uint32_t ring) { return ring < 2 ? wxsmStall_x[ring] : nullptr; }

// Adds to a statistic the way the counting idiom does: through the
// counter interface when it has a per-second part, else in place.
void x_Add(GStatsT *s, uint32_t row, uint64_t amount)
{
    // The caller may name no statistic; the operation is then simply not added there.
    if (!s) return;
    if (s->pAstat) {
        wxsmStatsGroupIncr(s, row, amount);
        return;
    }
    wxsmStatPut(s->curSinceReset, wxsmStatGet(s->curSinceReset) + amount);
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(s->Operations & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
}

wxsmStallRingT *x_NewRing(uint32_t setting)
{
    wxsmStallRingT *r = static_cast<wxsmStallRingT *>(
        wxmmMallocF(x_LifetimeCtx(), static_cast<int32_t>(sizeof(wxsmStallRingT)), &initValZero_wxmmg, WXMM_COMMENT));
    // The count has to be in place before the next allocation, which is sized from it. The entries
    // must start with inUse at zero, or the search in wxsmStallBegin would find none free.
    r->count = wxsmStallRingSize(setting);
    r->cursor = 0;
    r->entries = static_cast<wxsmStallEntryT *>(wxmmMallocF(
        x_LifetimeCtx(), static_cast<int32_t>(sizeof(wxsmStallEntryT) * r->count), &initValZero_wxmmg, WXMM_COMMENT));
    wxtdMutex_NewF(&r->mutex, WXMM_COMMENT);
    return r;
}

// Appends a piece while the text stays below the size.
void x_Append(char *buf, uint32_t size, uint32_t *len, const char *piece, uint32_t n)
{
    // A piece goes in whole or not at all, and one byte is kept for the NUL. With size 10 and 4
    // bytes used, 5 more fit and 6 are dropped. A shorter piece may still fit after a longer one
    // was dropped.
    if (*len + n >= size) return;
    memcpy(buf + *len, piece, n);
    *len += n;
    buf[*len] = '\0';
}

void x_AppendF(char *buf, uint32_t size, uint32_t *len, char *scratch, uint32_t scratchSize, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
void x_AppendF(char *buf, uint32_t size, uint32_t *len, char *scratch, uint32_t scratchSize, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = wxsmVsnprintf(scratch, scratchSize, fmt, ap);
    va_end(ap);
    x_Append(buf, size, len, scratch, static_cast<uint32_t>(n));
}

// An operation's name in a page cell: markup characters escaped.
void x_AppendEscaped(char *row, uint32_t size, uint32_t *len, const char *text)
{
    // Each escape is appended as one piece, so a full row cannot end in half an entity. The text
    // must not be null; the callers test for that.
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '<': x_Append(row, size, len, "&lt;", 4); break;
        case '>': x_Append(row, size, len, "&gt;", 4); break;
        case '&': x_Append(row, size, len, "&amp;", 5); break;
        case '"': x_Append(row, size, len, "&quot;", 6); break;
        default: x_Append(row, size, len, p, 1); break;
        }
    }
}

// What the page sorts in place of the entries themselves: the elapsed time, taken once so that
// order and sums agree, and the entry's position in the ring.
struct x_OpenT {
    uint64_t elapsedNs;
    uint32_t index;
};

constexpr uint32_t x_RowSize = 32768;

}  // namespace

uint32_t wxsmStallRingEntries(uint32_t ring)
{
    const wxsmStallRingT *r = x_Ring(ring);
    return r ? r->count : 0;
}

// Clamps a configured size: 0 and 80 give 80, 300 stays 300, and 5000 gives 1024.
uint32_t wxsmStallRingSize(uint32_t setting)
{
    if (setting > 1024) return 1024;
    if (setting <= 80) return 80;
    return setting;
}

void wxsmInitStallWithConfig(void)
{
    // The test takes no lock and looks at the active ring alone, so the call belongs in start-up,
    // before operations begin on other threads.
    if (wxsmStall_x[0]) return;  // built once, for the life of the process
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    wxsmStall_x[0] = x_NewRing(misc ? misc->statsMgrActiveMsgs : 256);
    wxsmStall_x[1] = x_NewRing(misc ? misc->statsMgrStallMsgs : 80);
}

// Returns the entry to hand to wxsmStallEnd with the same ring, or null when nothing is recorded:
// unknown or unbuilt ring, no root block, pages not in use, or no free entry. The entry keeps the
// name and context pointers, not copies, so both must stay valid until the operation ends.
wxsmStallEntryT *wxsmStallBegin(uint32_t kind, void *context, uint32_t ring, const char *name)
{
    wxsmStallRingT *r = x_Ring(ring);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!r || !root || !x_PagesInUse()) return nullptr;
    wxsmStallEntryT *e = nullptr;
    wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
    // Walks the ring once from the cursor, wrapping at the end: with 80 entries and the cursor at
    // 78 it tries 78, 79, 0, 1 and so on. When all are taken, e stays null and the operation goes
    // unrecorded instead of waiting.
    for (uint32_t n = 0, i = r->cursor; n < r->count; ++n, i = i + 1 < r->count ? i + 1 : 0) {
        if (!r->entries[i].inUse) {
            e = &r->entries[i];
            r->cursor = i + 1 < r->count ? i + 1 : 0;
            break;
        }
    }
    if (e) {
        // Filled under the lock: the page reads the entries under it.
        e->inUse = 1;
        // Two times are kept: this microsecond reading is what durations are measured from, while
        // startTime serves the date column of the page.
        e->startUsec = pdtrgftime64();
        e->startTime = std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed);
        e->kind = kind;
        // A fiber operation without a context gets the current fiber. The page casts the context
        // of this kind to a Fiber, so a caller that passes its own must pass one.
        e->context = context ? context : (kind == wxsmStallKindFiber ? static_cast<void *>(ptiCurrent) : nullptr);
        e->name = name ? name : x_DefaultName;
    }
    wxtdMutex_UnlockF(&r->mutex, WXMM_COMMENT);
    return e;
}

// Call it once for each entry obtained, with the ring it came from, since that ring's mutex guards
// the entry. The statistics are updated before the entry is released, all under that lock.
void wxsmStallEnd(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration)
{
    if (!entry) return;
    wxsmStallRingT *r = x_Ring(ring);
    if (r) wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
    // An entry already given back adds nothing to either statistic.
    if (entry->inUse) {
        const int64_t d = pdtrgftime64() - entry->startUsec;
        // If the clock shows no progress or went backwards, no duration is added, but the
        // operation is still counted below.
        if (d > 0 && duration) {
            const uint64_t us = static_cast<uint64_t>(d);
            uint64_t amount;
            // Converts microseconds to the unit the statistic's flags ask for: 2500 becomes
            // 2500000 nanoseconds, stays 2500 microseconds, or becomes 2 milliseconds when neither
            // flag is set.
            if (duration->Flags & WXSM_DEF_FLAG_NSEC) amount = us * 1000;
            else if (duration->Flags & WXSM_DEF_FLAG_USEC) amount = us;
            else amount = us / 1000;
            // In milliseconds, anything under 1000 microseconds is cut to 0 and skipped, so the
            // count can rise while the duration does not.
            if (amount) x_Add(duration, row, amount);
        }
        x_Add(count, row, 1);
        entry->context = nullptr;
        entry->kind = 0;
        entry->inUse = 0;
    }
    if (r) wxtdMutex_UnlockF(&r->mutex, WXMM_COMMENT);
}

// Microseconds since the operation began, or 0 for a null or released entry. It takes no lock, so
// it suits the holder of the entry, who has not ended it yet.
uint64_t wxsmStallElapsed(const wxsmStallEntryT *entry)
{
    if (!entry || !entry->inUse) return 0;
    const int64_t d = pdtrgftime64() - entry->startUsec;
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

// Puts the longest elapsed time, and so the oldest operation, first. It compares instead of
// subtracting because a 64-bit difference does not fit the int result.
int wxsmSortActiveStallMsg(const void *a, const void *b)
{
    const uint64_t x = static_cast<const x_OpenT *>(a)->elapsedNs, y = static_cast<const x_OpenT *>(b)->elapsedNs;
    return x < y ? 1 : (x > y ? -1 : 0);
}

// The link targets are the names under which the request dispatch serves the two pages; a ring
// other than 0 links to the stalled one.
int wxsmStatsGetStallHref(uint32_t ring, char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "<TD><a href=\"%s\"> %s Operations</a></TD>", ring == 0 ? "active_msg" : "stall_msg",
                        ring == 0 ? "Active" : "Stalled");
}

// Renders in two passes under the ring's lock: the first collects elapsed times and their total,
// the second writes the rows in sorted order. Without a ring, the outer table is still written and
// closed.
char *wxsmGetStallMsgReport(uint32_t ring, char *buf, uint32_t size, uint32_t *length)
{
    if (!buf || size == 0) return buf;
    uint32_t len = 0;
    buf[0] = '\0';
    char piece[512];
    const char *which = ring == 0 ? "Active" : "Stalled";
    x_AppendF(buf, size, &len, piece, sizeof piece,
              "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost %s Operations</H3></CAPTION>\n", which);
    wxsmStallRingT *r = x_Ring(ring);
    if (r) {
        x_Append(buf, size, &len, "<TR><TD>", 8);
        // Allocated before the lock is taken, so operations beginning or ending do not wait for
        // the allocator; one element per ring entry means the first pass cannot overrun it.
        x_OpenT *open = static_cast<x_OpenT *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_OpenT) * r->count), nullptr, WXMM_COMMENT));
        char *row = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(x_RowSize), nullptr, WXMM_COMMENT));
        char now[64];
        wxdtFormatTime(wxdtGetTime(), now, sizeof now - 1);
        // One reading serves all rows. An operation that begins between here and the lock starts
        // later than this, and its negative difference is shown as 0.
        const int64_t nowUs = pdtrgftime64();

        wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
        uint32_t n = 0;
        uint64_t total = 0;
        for (uint32_t i = 0; i < r->count; ++i) {
            const wxsmStallEntryT &e = r->entries[i];
            if (!e.inUse) continue;
            const int64_t d = nowUs - e.startUsec;
            open[n].elapsedNs = d > 0 ? static_cast<uint64_t>(d) * 1000 : 0;
            open[n].index = i;
            total += open[n].elapsedNs;
            ++n;
        }
        // The mark is set by share of the summed time, not by number of operations. With 60, 30, 8
        // and 2 seconds the total is 100 and the threshold 95; the running sums are 60, 90 and 98,
        // so the third row is the one that crosses it.
        const uint64_t threshold = total * 19 / 20;
        x_AppendF(buf, size, &len, piece, sizeof piece,
                  "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>%s Operations (%s)</H4></CAPTION>\n<TH>Status</TH><TH>Start "
                  "Date/Time</TH><TH>Duration (Seconds)</TH><TH>Message</TH><TH>Type</TH><TH>Description</TH><TH>State</"
                  "TH><TH>Context</TH>\n",
                  which, now);
        wxsmQsort(open, n, sizeof(x_OpenT), wxsmSortActiveStallMsg);
        uint64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const wxsmStallEntryT &e = r->entries[open[k].index];
            if (!e.inUse) continue;
            const uint64_t before = sum;
            sum += open[k].elapsedNs;
            const char *status = "<TD>Active</TD>";
            // The first and last rows keep their own labels even if the threshold is crossed
            // there, and a single operation is shown as the oldest.
            if (k == 0) status = "<TD>Oldest Active</TD>";
            else if (k == n - 1) status = "<TD>Newest Active</TD>";
            else if (before < threshold && sum > threshold) status = "<TD>95th% Active</TD>";
            uint32_t rl = 0;
            row[0] = '\0';
            x_Append(row, x_RowSize, &rl, "<TR ALIGN=RIGHT>", 16);
            x_Append(row, x_RowSize, &rl, status, static_cast<uint32_t>(strlen(status)));
            char started[64];
            wxdtFormatTime(e.startTime, started, sizeof started - 1);
            x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "<TD ALIGN=LEFT>%s</TD>", started);
            // Nanoseconds become whole milliseconds, printed as seconds with three decimals:
            // 12345678900 gives 12.345, and 5 milliseconds give 0.005.
            const uint64_t ms = open[k].elapsedNs / 1000000;
            x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "<TD>%ld.%03ld</TD>", static_cast<long>(ms / 1000),
                      static_cast<long>(ms % 1000));
            x_Append(row, x_RowSize, &rl, "<TD ALIGN=LEFT>", 15);
            if (e.name && e.name[0]) x_AppendEscaped(row, x_RowSize, &rl, e.name);
            else x_Append(row, x_RowSize, &rl, "&nbsp;", 6);
            x_Append(row, x_RowSize, &rl, "</TD>", 5);
            // Both branches write four cells, to match the Type, Description, State and Context
            // headings. The fiber is read while the lock is held, so wxsmStallEnd cannot release
            // this entry meanwhile.
            if (e.kind == wxsmStallKindFiber && e.context) {
                const Fiber *f = static_cast<const Fiber *>(e.context);
                x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "<TD>Fiber</TD><TD>");
                x_AppendEscaped(row, x_RowSize, &rl, f->afName ? f->afName : "");
                x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "</TD><TD>%d</TD><TD>%p</TD>", f->afType, e.context);
            } else {
                x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "<TD>%s</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD>",
                          e.kind == wxsmStallKindFiber ? "Fiber" : (e.kind == wxsmStallKindThread ? "Thread" : "Generic"));
            }
            x_Append(row, x_RowSize, &rl, "</TR>\n", 6);
            // The row was built apart so that it enters the page whole; when space runs out, a row
            // is left out rather than cut inside its markup.
            x_Append(buf, size, &len, row, rl);
        }
        wxtdMutex_UnlockF(&r->mutex, WXMM_COMMENT);
        wxmmFreeF(row, WXMM_COMMENT);
        wxmmFreeF(open, WXMM_COMMENT);
        x_Append(buf, size, &len, "</TABLE>", 8);
        x_Append(buf, size, &len, "</TD></TR>\n", 11);
    }
    x_Append(buf, size, &len, "</TABLE>", 8);
    char tail[132];
    // The first figure is the page's length before this line is added, the second the buffer size.
    const int tl = wxsmSnprintf(tail, sizeof tail, "<p>%u/%u</p>", len, size);
    x_Append(buf, size, &len, tail, static_cast<uint32_t>(tl));
    // The length covers the text and its closing line, not the blanks that follow.
    if (length) *length = len;
    // The rest of the page buffer is blank.
    for (uint32_t i = len; i + 1 < size; ++i) buf[i] = ' ';
    // The blanks overwrote the NUL after the text, so the string now ends at the last byte and
    // strlen gives size - 1, not the reported length.
    buf[size - 1] = '\0';
    return buf;
}
