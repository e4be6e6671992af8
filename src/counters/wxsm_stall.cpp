// Operation timing: two process-wide rings of open operations (0 active,
// 1 stalled).  An entry is taken when an operation begins and given back
// when it ends, which adds its duration and a count to two statistics the
// caller names.  Operations are recorded only while the statistics pages
// are in use.  The page of a ring lists the open operations, oldest first,
// and marks the one at the 95th percentile of elapsed time.
//
// Each thread keeps one entry of each ring as its own (up to half of a
// ring): the thread that opens and closes an operation many times a second
// (every pass of an event loop) does so in its kept entry with no lock
// and no line shared with another thread.  Only the page, which reads it,
// touches the line besides.
#include "wxsmctr.h"

#include "statistics/wxsm.h"

#include <atomic>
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
    uint32_t         count;     // 80 to 1024 entries
    uint32_t         cursor;    // where the search for a free entry starts
    uint32_t         kept;      // entries kept by threads (atomic access)
    wxsmStallEntryT *entries;
};

wxsmStallRingT *wxsmStall_x[2] = {nullptr, nullptr};

namespace {

// Blocks kept until exit; the default context before the memory manager
// has made the lifetime one.
wxmmCtx *x_LifetimeCtx(void) { return pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg; }

const char x_DefaultName[] = "Active Stall";

bool x_PagesInUse(void)
{
    return StatsReqCtx.requestsInProgress.load(std::memory_order_relaxed) > 0 ||
           StatsReqCtx.activityCountdown.load(std::memory_order_relaxed) > 0;
}

wxsmStallRingT *x_Ring(uint32_t ring) { return ring < 2 ? wxsmStall_x[ring] : nullptr; }

template <typename T> T x_Load(const T &v, std::memory_order o = std::memory_order_relaxed)
{
    return std::atomic_ref<T>(const_cast<T &>(v)).load(o);
}
template <typename T> void x_Store(T &v, T x, std::memory_order o = std::memory_order_relaxed)
{
    std::atomic_ref<T>(v).store(x, o);
}

// The entries this thread keeps, one a ring.  A plain thread-local array,
// so that a look at it is a load; the guard below, which gives them back
// when the thread ends, is made once, when the thread first keeps one.
thread_local wxsmStallEntryT *x_KeptEntry[2] = {nullptr, nullptr};
struct x_KeptGuardT {
    int armed = 0;
    ~x_KeptGuardT()
    {
        for (uint32_t ring = 0; ring < 2; ++ring) {
            wxsmStallRingT *r = wxsmStall_x[ring];
            if (!x_KeptEntry[ring] || !r) continue;
            // Left open, it is then closed like any other entry.
            x_Store(x_KeptEntry[ring]->kept, 0u, std::memory_order_release);
            std::atomic_ref<uint32_t>(r->kept).fetch_sub(1, std::memory_order_relaxed);
            x_KeptEntry[ring] = nullptr;
        }
    }
};
thread_local x_KeptGuardT x_KeptGuard;

// Opens a kept entry between two steps of its sequence number (closing
// does the same); the page reads it between two equal even ones.
void x_OpenKept(wxsmStallEntryT *e, int64_t startUsec, int64_t startTime, uint32_t kind, void *context,
                const char *name)
{
    // Each field is released after the odd number: a page that reads a
    // new field reads the odd number or a later one after it.
    constexpr std::memory_order rel = std::memory_order_release;
    const uint32_t s = e->seq;  // written by this thread only
    x_Store(e->seq, s + 1);
    x_Store(e->startUsec, startUsec, rel);
    x_Store(e->startTime, startTime, rel);
    x_Store(e->kind, kind, rel);
    x_Store(e->context, context, rel);
    x_Store(e->name, name, rel);
    x_Store(e->inUse, 1u, rel);
    x_Store(e->seq, s + 2, rel);
}

void *x_Context(uint32_t kind, void *context)
{
    return context ? context : (kind == wxsmStallKindFiber ? static_cast<void *>(ptiCurrent) : nullptr);
}

// Adds to a statistic the way the counting idiom does: through the
// counter interface when it has a per-second part, else in place.
void x_Add(GStatsT *s, uint32_t row, uint64_t amount)
{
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
    r->count = wxsmStallRingSize(setting);
    r->cursor = 0;
    // On a line boundary (the block is kept for the life of the process).
    void *block = wxmmMallocF(x_LifetimeCtx(), static_cast<int32_t>(sizeof(wxsmStallEntryT) * (r->count + 1)),
                              &initValZero_wxmmg, WXMM_COMMENT);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + alignof(wxsmStallEntryT) - 1) &
                         ~static_cast<uintptr_t>(alignof(wxsmStallEntryT) - 1);
    r->entries = reinterpret_cast<wxsmStallEntryT *>(at);
    wxtdMutex_NewF(&r->mutex, WXMM_COMMENT);
    return r;
}

// Appends a piece while the text stays below the size.
void x_Append(char *buf, uint32_t size, uint32_t *len, const char *piece, uint32_t n)
{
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

struct x_OpenT {
    uint64_t    elapsedNs;
    int64_t     startTime;
    uint32_t    kind;
    void       *context;
    const char *name;
};

// An open entry as it stands; false when it is closed or being rewritten
// by the thread that keeps it.
bool x_Snapshot(const wxsmStallEntryT &e, int64_t nowUs, x_OpenT *o)
{
    constexpr std::memory_order acq = std::memory_order_acquire;
    const uint32_t s = x_Load(e.seq, acq);
    if (s & 1) return false;
    const uint32_t inUse = x_Load(e.inUse, acq);
    const int64_t start = x_Load(e.startUsec, acq);
    o->startTime = x_Load(e.startTime, acq);
    o->kind = x_Load(e.kind, acq);
    o->context = x_Load(e.context, acq);
    o->name = x_Load(e.name, acq);
    if (x_Load(e.seq) != s || !inUse) return false;
    const int64_t d = nowUs - start;
    o->elapsedNs = d > 0 ? static_cast<uint64_t>(d) * 1000 : 0;
    return true;
}

constexpr uint32_t x_RowSize = 32768;

}  // namespace

uint32_t wxsmStallRingEntries(uint32_t ring)
{
    const wxsmStallRingT *r = x_Ring(ring);
    return r ? r->count : 0;
}

uint32_t wxsmStallRingSize(uint32_t setting)
{
    if (setting > 1024) return 1024;
    if (setting <= 80) return 80;
    return setting;
}

void wxsmInitStallWithConfig(void)
{
    if (wxsmStall_x[0]) return;  // built once, for the life of the process
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    wxsmStall_x[0] = x_NewRing(misc ? misc->statsMgrActiveMsgs : 256);
    wxsmStall_x[1] = x_NewRing(misc ? misc->statsMgrStallMsgs : 80);
}

namespace {

// Opens an entry at the microsecond counter's reading now (the caller has
// found the ring, the root block and the pages in use).
wxsmStallEntryT *x_BeginAt(wxsmStallRingT *r, wxsmRootBlkT *root, uint32_t kind, void *context, uint32_t ring,
                           const char *name, int64_t now)
{
    wxsmStallEntryT *mine = x_KeptEntry[ring];
    if (mine && !x_Load(mine->inUse, std::memory_order_acquire)) {
        x_OpenKept(mine, now, std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed), kind,
                   x_Context(kind, context), name ? name : x_DefaultName);
        return mine;
    }
    wxsmStallEntryT *e = nullptr;
    wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
    for (uint32_t n = 0, i = r->cursor; n < r->count; ++n, i = i + 1 < r->count ? i + 1 : 0) {
        const wxsmStallEntryT &c = r->entries[i];
        if (!x_Load(c.kept, std::memory_order_acquire) && !x_Load(c.inUse)) {
            e = &r->entries[i];
            r->cursor = i + 1 < r->count ? i + 1 : 0;
            break;
        }
    }
    if (e) {
        // Filled under the lock: the page reads the other entries under it.
        x_Store(e->startUsec, now);
        x_Store(e->startTime, std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed));
        x_Store(e->kind, kind);
        x_Store(e->context, x_Context(kind, context));
        x_Store(e->name, name ? name : x_DefaultName);
        x_Store(e->inUse, 1u);
        if (!mine && x_Load(r->kept) < r->count / 2) {
            x_KeptGuard.armed = 1;
            x_KeptEntry[ring] = e;
            std::atomic_ref<uint32_t>(r->kept).fetch_add(1, std::memory_order_relaxed);
            x_Store(e->kept, 1u, std::memory_order_release);
        }
    }
    wxtdMutex_UnlockF(&r->mutex, WXMM_COMMENT);
    return e;
}

// Counts a period of d microseconds that ended: its duration, in the
// unit the statistic is kept in, and one more in its count.
void x_CountPeriod(int64_t d, uint32_t row, GStatsT *count, GStatsT *duration)
{
    if (d > 0 && duration) {
        const uint64_t us = static_cast<uint64_t>(d);
        uint64_t amount;
        if (duration->Flags & WXSM_DEF_FLAG_NSEC) amount = us * 1000;
        else if (duration->Flags & WXSM_DEF_FLAG_USEC) amount = us;
        else amount = us / 1000;
        if (amount) x_Add(duration, row, amount);
    }
    x_Add(count, row, 1);
}

// Closes an entry the calling thread keeps, without the lock: the page's
// readers see its sequence number odd while it changes.
void x_CloseKept(wxsmStallEntryT *entry)
{
    constexpr std::memory_order rel = std::memory_order_release;
    const uint32_t s = entry->seq;
    x_Store(entry->seq, s + 1);
    x_Store(entry->context, static_cast<void *>(nullptr), rel);
    x_Store(entry->kind, 0u, rel);
    x_Store(entry->inUse, 0u, rel);
    x_Store(entry->seq, s + 2, rel);
}

// Closes an entry; the clock is read through *now, once: a reading of -1
// is taken when the entry is found open and kept for the caller.
void x_EndAt(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration, int64_t *now)
{
    wxsmStallRingT *r = x_Ring(ring);
    const bool mine = ring < 2 && entry == x_KeptEntry[ring];
    if (r && !mine) wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
    if (x_Load(entry->inUse)) {
        if (*now < 0) *now = pdtrgftime64();
        const int64_t d = *now - x_Load(entry->startUsec);
        x_CountPeriod(d, row, count, duration);
        if (mine) {
            x_CloseKept(entry);
        } else {
            x_Store(entry->context, static_cast<void *>(nullptr));
            x_Store(entry->kind, 0u);
            // Released last: a kept entry closed by another thread is
            // reopened by its own one without the lock.
            x_Store(entry->inUse, 0u, std::memory_order_release);
        }
    }
    if (r && !mine) wxtdMutex_UnlockF(&r->mutex, WXMM_COMMENT);
}

}  // namespace

wxsmStallEntryT *wxsmStallBegin(uint32_t kind, void *context, uint32_t ring, const char *name)
{
    wxsmStallRingT *r = x_Ring(ring);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!r || !root || !x_PagesInUse()) return nullptr;
    return x_BeginAt(r, root, kind, context, ring, name, pdtrgftime64());
}

void wxsmStallEnd(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration)
{
    if (!entry) return;
    int64_t now = -1;
    x_EndAt(ring, entry, row, count, duration, &now);
}

wxsmStallEntryT *wxsmStallTurn(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration,
                               uint32_t kind, void *context, const char *name)
{
    // The turn of a thread between the two entries it keeps, the one of
    // every pass of an event loop: no lock, no line but its own.
    if (ring < 2 && entry && entry == x_KeptEntry[ring]) {
        const uint32_t other = ring ^ 1;
        wxsmStallEntryT *next = x_KeptEntry[other];
        wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
        if (next && root && x_Load(entry->inUse) && !x_Load(next->inUse, std::memory_order_acquire) && x_PagesInUse()) {
            const int64_t now = pdtrgftime64();
            const int64_t d = now - x_Load(entry->startUsec);
            x_CountPeriod(d, row, count, duration);
            x_CloseKept(entry);
            x_OpenKept(next, now, std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed), kind,
                       x_Context(kind, context), name ? name : x_DefaultName);
            return next;
        }
    }
    int64_t now = -1;
    if (entry) x_EndAt(ring, entry, row, count, duration, &now);
    const uint32_t other = ring == 0 ? 1 : 0;
    wxsmStallRingT *r = x_Ring(other);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!r || !root || !x_PagesInUse()) return nullptr;
    if (now < 0) now = pdtrgftime64();
    return x_BeginAt(r, root, kind, context, other, name, now);
}

uint64_t wxsmStallElapsed(const wxsmStallEntryT *entry)
{
    if (!entry || !x_Load(entry->inUse)) return 0;
    const int64_t d = pdtrgftime64() - x_Load(entry->startUsec);
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

int wxsmSortActiveStallMsg(const void *a, const void *b)
{
    const uint64_t x = static_cast<const x_OpenT *>(a)->elapsedNs, y = static_cast<const x_OpenT *>(b)->elapsedNs;
    return x < y ? 1 : (x > y ? -1 : 0);
}

int wxsmStatsGetStallHref(uint32_t ring, char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "<TD><a href=\"%s\"> %s Operations</a></TD>", ring == 0 ? "active_msg" : "stall_msg",
                        ring == 0 ? "Active" : "Stalled");
}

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
        x_OpenT *open = static_cast<x_OpenT *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_OpenT) * r->count), nullptr, WXMM_COMMENT));
        char *row = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(x_RowSize), nullptr, WXMM_COMMENT));
        char now[64];
        wxdtFormatTime(wxdtGetTime(), now, sizeof now - 1);
        const int64_t nowUs = pdtrgftime64();

        wxtdMutex_WaitForLockF(&r->mutex, WXMM_COMMENT);
        uint32_t n = 0;
        uint64_t total = 0;
        for (uint32_t i = 0; i < r->count; ++i) {
            if (!x_Snapshot(r->entries[i], nowUs, &open[n])) continue;
            total += open[n].elapsedNs;
            ++n;
        }
        const uint64_t threshold = total * 19 / 20;
        x_AppendF(buf, size, &len, piece, sizeof piece,
                  "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>%s Operations (%s)</H4></CAPTION>\n<TH>Status</TH><TH>Start "
                  "Date/Time</TH><TH>Duration (Seconds)</TH><TH>Message</TH><TH>Type</TH><TH>Description</TH><TH>State</"
                  "TH><TH>Context</TH>\n",
                  which, now);
        wxsmQsort(open, n, sizeof(x_OpenT), wxsmSortActiveStallMsg);
        uint64_t sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const x_OpenT &e = open[k];
            const uint64_t before = sum;
            sum += open[k].elapsedNs;
            const char *status = "<TD>Active</TD>";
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
            const uint64_t ms = open[k].elapsedNs / 1000000;
            x_AppendF(row, x_RowSize, &rl, piece, sizeof piece, "<TD>%ld.%03ld</TD>", static_cast<long>(ms / 1000),
                      static_cast<long>(ms % 1000));
            x_Append(row, x_RowSize, &rl, "<TD ALIGN=LEFT>", 15);
            if (e.name && e.name[0]) x_AppendEscaped(row, x_RowSize, &rl, e.name);
            else x_Append(row, x_RowSize, &rl, "&nbsp;", 6);
            x_Append(row, x_RowSize, &rl, "</TD>", 5);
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
    const int tl = wxsmSnprintf(tail, sizeof tail, "<p>%u/%u</p>", len, size);
    x_Append(buf, size, &len, tail, static_cast<uint32_t>(tl));
    if (length) *length = len;
    // The rest of the page buffer is blank.
    for (uint32_t i = len; i + 1 < size; ++i) buf[i] = ' ';
    buf[size - 1] = '\0';
    return buf;
}
