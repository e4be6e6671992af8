// Per-request log buffers.
//
// A buffer belongs to one client connection and is reused by each request
// on it.  Messages reported while the connection's fiber serves a request
// are appended to a ring of 127 entries whose texts are formatted into the
// buffer's own chunks; at the end of the request the buffer is written to
// the event log (every entry, between markers 12814 and 12815, when the
// request reported a warning or worse; else the entries that pass the
// verbosity) or discarded.  Every live buffer sits in the active-request
// table so that a trace dump can show what the running requests logged.
#include "wxlg.h"

#include <cstring>
#include <ctime>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "threading/wxtd.h"

// Null until a front end sets it; wxlgReqLogCtxGet returns null until then, so no report finds a
// request log.
int (*wxlgReqViewOf)(Fiber *fiber, wxfeCtxT *ctx, wxlgReqViewT *view) = nullptr;
// Null before wxlgReqLogStartup and after wxlgReqLogShutdown, so its users test it first. Slots
// below used may be null where a buffer has been freed; slots from used upwards are null.
wxlgActiveRqstT *s_wxlgActiveRqst = nullptr;
std::atomic<uint32_t> s_wxlgReqLogLive{0};

namespace {
constexpr uint32_t kChunkNeed = 2048;       // the usual chunk: optimal size of 2088 bytes
constexpr uint32_t kMaxFormatNeed = 8192;   // beyond this a cut text is kept
// wxlgReqLogFormatVar copies this many positions out of a catalogue entry with memcpy, so the
// entry's convStart and convEnd must be at least this long.
constexpr uint32_t kMaxConv = 6;
uint32_t s_growBy = 0;                      // MAXINBOUNDCONNECTIONS at start-up

// wxlgReqLogFormatVar masks these bits straight out of a catalogue entry's marks, so the values
// must agree with WXLG_MSG_NOCONV, WXLG_MSG_FMT and WXLG_MSG_STRONLY.
enum : uint32_t { kMarkNone = 1, kMarkOther = 2, kMarkStrOnly = 4 };

int64_t x_Now(void) { return static_cast<int64_t>(time(nullptr)); }

// Never returns 0: the result is both the first size of the active-request table and the step it
// grows by, and a step of 0 would leave no slot for the new buffer.
uint32_t x_MaxInbound(void)
{
    uint32_t n = globalCfg.maxInboundConnections;
    if (n == 0 && globalCfg.resourceLimits) n = globalCfg.resourceLimits->maxInboundConnections;
    return n ? n : 1;
}

// The conversions of a catalogue text, as the catalogue marks them.
struct x_ConvT {
    uint32_t mark;
    uint32_t count;
    int32_t  start[kMaxConv];
    int32_t  end[kMaxConv];
};

// Records the index of each '%' and the index just past its 's'. For "%s: %.*s" that gives 0 to 2
// and 4 to 8 with kMarkStrOnly. Any other conversion, "%%" included, gives kMarkOther and sends
// the text to the general formatter. A lone '%' at the very end stops the scan and leaves the mark
// as it was.
void x_ScanConv(const wxtx *text, x_ConvT *c)
{
    c->mark = kMarkNone;
    c->count = 0;
    for (uint32_t i = 0; i < text->len; ++i) {
        if (text->ptr[i] != '%') continue;
        if (i + 1 >= text->len) break;
        uint32_t width;
        if (text->ptr[i + 1] == 's') {
            width = 2;
        } else if (i + 3 < text->len && memcmp(text->ptr + i + 1, ".*s", 3) == 0) {
            width = 4;
        } else {
            c->mark = kMarkOther;
            return;
        }
        // A seventh conversion would not fit the arrays, so the whole text goes to the general
        // formatter instead.
        if (c->count == kMaxConv) {
            c->mark = kMarkOther;
            return;
        }
        c->start[c->count] = static_cast<int32_t>(i);
        c->end[c->count] = static_cast<int32_t>(i + width);
        c->count++;
        c->mark = kMarkStrOnly;
    }
}

// A chunk allocated for a need of n bytes, put at the head of the list.
wxlgReqLogChunk *x_NewChunk(wxlgReqLogBufT *buf, uint32_t n)
{
    // Needs of 2048 bytes or more are rounded up to a multiple of 1024, the header coming on top:
    // 2048 stays 2048, 3000 becomes 3072.
    uint32_t want = n < kChunkNeed ? kChunkNeed + WXLG_REQLOG_CHUNK_HDR
                                   : ((n + 1023u) & ~1023u) + WXLG_REQLOG_CHUNK_HDR;
    uint32_t size = wxmmGetOptimalAllocSizeF(buf->ctx, static_cast<int32_t>(want));
    auto *ch = static_cast<wxlgReqLogChunk *>(wxmmMallocF(buf->ctx, static_cast<int32_t>(size), nullptr,
                                                          WXMM_COMMENT));
    // Taken from the size really allocated, so whatever the allocator's optimal size adds to the
    // need is usable room.
    ch->capacity = size - WXLG_REQLOG_CHUNK_HDR;
    ch->data = reinterpret_cast<char *>(ch) + WXLG_REQLOG_CHUNK_HDR;
    ch->room = ch->capacity;
    ch->nextFree = ch->data;
    // The head of the list is where the formatting functions look first, so the newest chunk is
    // filled next.
    ch->next = buf->chunks;
    buf->chunks = ch;
    return ch;
}

// Room for n bytes: an existing chunk for small needs, else a new one.
wxlgReqLogChunk *x_FindRoom(wxlgReqLogBufT *buf, uint32_t n)
{
    // First fit over all chunks of the buffer. A need of 2048 bytes or more skips the search and
    // gets a chunk of its own.
    if (n < kChunkNeed)
        for (wxlgReqLogChunk *ch = buf->chunks; ch; ch = ch->next)
            if (ch->room >= n) return ch;
    return x_NewChunk(buf, n > kChunkNeed ? n : kChunkNeed);
}

// Keeps the chunks, so the next request on the connection writes into memory already allocated.
// The old entries are not cleared: with entryCount at 0 none of them is reachable, and
// wxlgReqLogLineGet fills a slot anew. Segment pointers taken before this call must not be used
// after it.
void x_Reset(wxlgReqLogBufT *buf)
{
    for (wxlgReqLogChunk *ch = buf->chunks; ch; ch = ch->next) {
        ch->nextFree = ch->data;
        ch->room = ch->capacity;
    }
    buf->entryCount = 0;
    buf->highestSev = 0;
}

void x_Unregister(wxlgReqLogBufT *buf)
{
    wxlgActiveRqstT *t = s_wxlgActiveRqst;
    if (!t) return;
    wxtdMutex_WaitForLockF(&t->mutex, WXMM_COMMENT);
    if (buf->slot >= 0 && static_cast<uint32_t>(buf->slot) < t->capacity && t->slots[buf->slot] == buf) {
        t->slots[buf->slot] = nullptr;
        // Freeing the last used slot also drops the empty ones right below it: with used at 5 and
        // slot 3 empty, freeing slot 4 brings used down to 3. A buffer freed further down only
        // leaves a hole, which wxlgReqLogRequestAlloc fills once the table is full.
        if (static_cast<uint32_t>(buf->slot) + 1 == t->used)
            while (t->used > 0 && t->slots[t->used - 1] == nullptr) t->used--;
    }
    buf->slot = -1;
    wxtdMutex_UnlockF(&t->mutex, WXMM_COMMENT);
}

// Unregisters and frees; the caller has released the buffer's mutex.
void x_Free(wxlgReqLogBufT *buf)
{
    // Must come first: wxlgReqLogTraceDump reads buffers through the table under the table's
    // mutex, so once the slot is empty the dump can no longer reach this memory.
    x_Unregister(buf);
    buf->magic = 0;
    s_wxlgReqLogLive.fetch_sub(1, std::memory_order_relaxed);
    wxtdMutex_DeleteF(&buf->mutex, WXMM_COMMENT);
    // The buffer itself and its chunks were allocated from this context, so this one call releases
    // them all and buf is invalid afterwards.
    wxmmFreeCtxF(buf->ctx, 0, WXMM_COMMENT);
}

// Clears the writing flag, or frees the buffer when a free was asked for
// meanwhile.
void x_EndWrite(wxlgReqLogBufT *buf)
{
    // The flag and freePending are handled under the mutex that wxlgReqLogRequestFreeF takes, so a
    // free request either sees the write still running and leaves a note, or finds it over and
    // frees by itself. The mutex is released before x_Free, which deletes it. The caller must not
    // touch buf after this call.
    wxtdMutex_WaitForLockF(&buf->mutex, WXMM_COMMENT);
    buf->writing = 0;
    if (buf->freePending) {
        wxtdMutex_UnlockF(&buf->mutex, WXMM_COMMENT);
        x_Free(buf);
        return;
    }
    wxtdMutex_UnlockF(&buf->mutex, WXMM_COMMENT);
}

// True only when the report is valid and is also meant for the log; either answer alone is not
// enough.
int x_Valid(uint32_t module, uint32_t severity)
{
    int logFlag = 0;
    return wxlgReport_Valid(static_cast<int>(module), static_cast<int>(severity), &logFlag) == 1 && logFlag == 1;
}

// Writes one message through the event log.
void x_Inform(Fiber *fiber, const wxtx *text, uint32_t number, uint32_t module, uint32_t severity, int64_t when,
              const wxtx *e1, const wxtx *e2)
{
    const char *p1 = wxtxIsMissing(e1) ? nullptr : e1->ptr;
    const char *p2 = wxtxIsMissing(e2) ? nullptr : e2->ptr;
    uint32_t l1 = p1 ? e1->len : 0, l2 = p2 ? e2->len : 0;
    x_wxlgReport_Inform(fiber, text->ptr, text->len, number, module, severity, when, p1, l1, p2, l2, 1, 0);
}

// The catalogue text of a marker message (with its newline) into buf.
wxtx x_CatalogueText(uint32_t number, char *buf, size_t size)
{
    // wxlgLogMsgText cuts off the catalogue's added newline, so one is put back here. Passing size
    // - 1 keeps a byte for it: with 2048 the text has at most 2046 bytes, then the newline and the
    // NUL. A text that cannot be had becomes a single newline.
    int n = wxlgLogMsgText(static_cast<int>(number), buf, size - 1);
    if (n < 0) n = 0;
    if (n == 0 || buf[n - 1] != '\n') buf[n++] = '\n';
    buf[n] = '\0';
    return wxtx{static_cast<uint32_t>(n), buf};
}

void x_Marker(Fiber *fiber, uint32_t number)
{
    char buf[2048];
    wxtx text = x_CatalogueText(number, buf, sizeof buf);
    x_Inform(fiber, &text, number, wxlgModLogging, wxlgSevNotification, x_Now(), nullptr, nullptr);
}

// The ring, oldest first: entries 0 to c - 1 until it has gone round,
// then all 127 starting at entry c modulo 127.
uint32_t x_RingFirst(const wxlgReqLogBufT *buf) { return buf->entryCount < 128 ? 0 : buf->entryCount % WXLG_REQLOG_ENTRIES; }
// entryCount counts all messages since the last reset and is not wrapped. At 130, messages 128 to
// 130 have overwritten slots 0 to 2, so the walk starts at slot 130 % 127 = 3 and covers 127
// entries.
uint32_t x_RingLen(const wxlgReqLogBufT *buf)
{
    return buf->entryCount < 128 ? buf->entryCount : WXLG_REQLOG_ENTRIES;
}

// The segment is counted as soon as it is handed out, so a caller that then fails to fill it has
// to lower segCount again, as wxlgReqLogFormatVar does before a retry. Null means that the entry
// is full and the text is dropped.
wxtx *x_AddSegment(wxlgReqLogEntryT *e)
{
    if (e->segCount >= WXLG_REQLOG_SEGMENTS) return nullptr;
    return &e->seg[e->segCount++];
}
}  // namespace

void wxlgReqLogStartup(void)
{
    if (!s_wxlgActiveRqst) {
        auto *t = static_cast<wxlgActiveRqstT *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(wxlgActiveRqstT), &initValZero_wxmmg, WXMM_COMMENT));
        wxtdMutex_NewF(&t->mutex, WXMM_COMMENT);
        s_growBy = x_MaxInbound();
        t->capacity = s_growBy;
        t->used = 0;
        t->slots = static_cast<wxlgReqLogBufT **>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxlgReqLogBufT *) * t->capacity), &initValZero_wxmmg,
            WXMM_COMMENT));
        // Set only when the mutex and the slots exist, since the other functions take a non-null
        // pointer to mean a usable table.
        s_wxlgActiveRqst = t;
    }
    // Requests in debug mode write their messages at once, where they can
    // also reach the request's debug buffer.
    if (globalCfg.thisCache && XMLCfg_Shared(globalCfg.thisCache->debugOn)) {
        XMLCfg_EventLogT *el = XMLCfg_SharedPtr(globalCfg.eventLog);
        // With oldMode set, wxlgReqLogCtxGet returns null for every request, not just for those in
        // debug mode.
        if (el && !XMLCfg_Shared(el->oldMode)) XMLCfg_SharedSet(el->oldMode, 1u);
        wxlgReport_Inform(12819, wxlgModLogging, wxlgSevNotification, globalCfg.thisCache->debugOn);
    }
}

// Frees the table but not the buffers registered in it; a buffer freed later finds no table and
// skips the unregistering. No other thread may be using the table by now, because its mutex is
// deleted here.
void wxlgReqLogShutdown(void)
{
    wxlgActiveRqstT *t = s_wxlgActiveRqst;
    if (!t) return;
    s_wxlgActiveRqst = nullptr;
    wxtdMutex_DeleteF(&t->mutex, WXMM_COMMENT);
    wxmmFreeF(t->slots, WXMM_COMMENT);
    wxmmFreeF(t, WXMM_COMMENT);
}

// Each buffer gets a memory context of its own, which lets x_Free drop it in one call. One chunk
// is made at once because the formatting functions use the head of the chunk list without testing
// it for null.
wxlgReqLogBufT *wxlgReqLogRequestAlloc(void)
{
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequestBasedLog, WXMM_COMMENT);
    auto *buf = static_cast<wxlgReqLogBufT *>(
        wxmmMallocF(ctx, sizeof(wxlgReqLogBufT), &initValZero_wxmmg, WXMM_COMMENT));
    buf->magic = WXLG_REQLOG_MAGIC;
    buf->highestSev = 0;
    buf->slot = -1;
    wxtdMutex_NewF(&buf->mutex, WXMM_COMMENT);
    // Has to be set before the first x_NewChunk, which allocates from buf->ctx.
    buf->ctx = ctx;
    (void)x_NewChunk(buf, 0);
    s_wxlgReqLogLive.fetch_add(1, std::memory_order_relaxed);

    // Without a table the buffer works all the same; its slot stays -1 and a trace dump does not
    // show it.
    wxlgActiveRqstT *t = s_wxlgActiveRqst;
    if (t) {
        wxtdMutex_WaitForLockF(&t->mutex, WXMM_COMMENT);
        uint32_t slot;
        // Appending comes first, and holes are searched for only when used has reached capacity,
        // from the top down. If there is none the table grows: full at 100 with a step of 100, the
        // buffer takes slot 100, used becomes 101 and capacity 200.
        if (t->used < t->capacity) {
            slot = t->used++;
        } else {
            slot = t->used;
            for (uint32_t i = t->used; i > 0; --i)
                if (t->slots[i - 1] == nullptr) {
                    slot = i - 1;
                    break;
                }
            if (slot == t->used) {
                uint32_t grow = s_growBy ? s_growBy : x_MaxInbound();
                t->used++;
                t->capacity += grow;
                t->slots = static_cast<wxlgReqLogBufT **>(wxmmReallocF(
                    t->slots, static_cast<int32_t>(sizeof(wxlgReqLogBufT *) * t->capacity), WXMM_COMMENT));
                // The memory added by the reallocation is cleared by hand, because a null slot is
                // what marks a free place.
                for (uint32_t i = t->capacity - grow; i < t->capacity; ++i) t->slots[i] = nullptr;
            }
        }
        t->slots[slot] = buf;
        buf->slot = static_cast<int32_t>(slot);
        wxtdMutex_UnlockF(&t->mutex, WXMM_COMMENT);
    }
    return buf;
}

// mutexHeld tells that the caller already holds the buffer's mutex; it is released here in that
// case too. While a write is running the free is only noted, and x_EndWrite carries it out when
// the writer is done.
void wxlgReqLogRequestFreeF(wxlgReqLogBufT *buf, int mutexHeld)
{
    if (!buf) return;
    if (buf->magic != WXLG_REQLOG_MAGIC) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, buf->magic, wxdgasrtEnd);
        return;
    }
    if (!mutexHeld) wxtdMutex_WaitForLockF(&buf->mutex, WXMM_COMMENT);
    if (buf->writing) {
        buf->freePending = 1;
        wxtdMutex_UnlockF(&buf->mutex, WXMM_COMMENT);
        return;
    }
    wxtdMutex_UnlockF(&buf->mutex, WXMM_COMMENT);
    x_Free(buf);
}

// Null means that the current report has no request buffer to go to. The magic is tested because
// the pointer comes from the request's view and not from this module's own table.
wxlgReqLogBufT *wxlgReqLogCtxGet(void)
{
    const XMLCfg_EventLogT *el = XMLCfg_SharedPtr(globalCfg.eventLog);
    if (!el || XMLCfg_Shared(el->oldMode)) return nullptr;
    // The current fiber is the MainService thread's: a report from another
    // thread (the hit road's, say) belongs to no request log it could name.
    Fiber *fiber = wxtdThread_bInMainServiceThread() ? ptiCurrent : nullptr;
    if (!fiber || !wxlgReqViewOf) return nullptr;
    wxlgReqViewT view{};
    if (!wxlgReqViewOf(fiber, nullptr, &view)) return nullptr;
    if (view.debugMode && globalCfg.security && globalCfg.security->debugInfoEventLog) return nullptr;
    wxlgReqLogBufT *buf = view.reqLog;
    if (!buf || buf->magic != WXLG_REQLOG_MAGIC) return nullptr;
    // A buffer being written takes no new lines, so the ring and its chunks do not change under
    // wxlgReqLogWriteMethod.
    if (buf->writing || buf->freePending) return nullptr;
    return buf;
}

// Starts an entry without text; the format functions then add its segments, and an entry that gets
// none is skipped by the writer and the dump. After 127 messages the oldest entry is overwritten,
// but its text keeps its place in the chunk until the reset.
wxlgReqLogEntryT *wxlgReqLogLineGet(uint32_t number, uint32_t module, uint32_t severity)
{
    wxlgReqLogBufT *buf = wxlgReqLogCtxGet();
    if (!buf) return nullptr;
    wxlgReqLogEntryT *e = &buf->entries[buf->entryCount % WXLG_REQLOG_ENTRIES];
    e->buf = buf;
    e->number = number;
    e->module = module;
    e->severity = severity;
    e->time = x_Now();
    e->segCount = 0;
    e->retryChunk = nullptr;
    e->attempts = 0;
    buf->entryCount++;
    // Not lowered when the ring overwrites an entry, so a warning that has already dropped out
    // still causes the rest to be written.
    if (severity > buf->highestSev) buf->highestSev = severity;
    return e;
}

// Returns 1 when the whole text fitted and 0 when it was cut; the output ends with a NUL unless
// room is 0. For "%s is down" with "db1", 3 and then 8 bytes are copied, 11 in all. With a room of
// 8 the result is "db1 is ", 7 bytes and the NUL, and the return is 0.
int wxlgReqLogFormatStr(const wxtx *text, const int32_t *convStart, const int32_t *convEnd, uint32_t count,
                        char *out, uint32_t room, va_list args, uint32_t *outLen)
{
    uint32_t used = 0;
    // The last byte of the room stays for the NUL.
    auto copy = [&](const char *p, uint32_t n) -> int {
        uint32_t fit = room > used + 1 ? room - used - 1 : 0;
        if (n <= fit) {
            memcpy(out + used, p, n);
            used += n;
            return 1;
        }
        memcpy(out + used, p, fit);
        used += fit;
        return 0;
    };
    int ok = 1;
    uint32_t prev = 0;
    for (uint32_t i = 0; i < count && ok; ++i) {
        uint32_t s = static_cast<uint32_t>(convStart[i]);
        ok = copy(text->ptr + prev, s - prev);
        if (!ok) break;
        const char *p;
        uint32_t n;
        // A span of 2 is "%s", otherwise it is "%.*s", which takes an int from the arguments
        // before the pointer. Reading them in another order would shift all later arguments.
        if (convEnd[i] - convStart[i] == 2) {
            p = va_arg(args, const char *);
            n = p ? static_cast<uint32_t>(strlen(p)) : 0;
        } else {
            int prec = va_arg(args, int);
            p = va_arg(args, const char *);
            // A precision of 0 or more is used as the exact length, without looking for a NUL, so
            // the text must really have that many bytes. A negative one means up to the NUL, and a
            // null pointer adds nothing.
            n = p ? (prec < 0 ? static_cast<uint32_t>(strlen(p)) : static_cast<uint32_t>(prec)) : 0;
        }
        if (p) ok = copy(p, n);
        prev = static_cast<uint32_t>(convEnd[i]);
    }
    if (ok) ok = copy(text->ptr + prev, text->len - prev);
    if (room > used) out[used] = '\0';
    *outLen = used;
    return ok;
}

// Returns 1 when the entry is settled: the text is stored, or dropped because no segment was left.
// Returns 0 when it did not fit; the caller then calls again with a freshly started va_list, since
// the arguments have been consumed.
int wxlgReqLogFormatVar(wxlgReqLogEntryT *e, const wxtx *text, const wxlgMsgEntry *msg, va_list args)
{
    wxlgReqLogBufT *buf = e->buf;
    wxtx *seg = x_AddSegment(e);
    if (!seg) return 1;
    // The larger chunk chosen by a failed try serves the next call only.
    wxlgReqLogChunk *ch = e->retryChunk ? e->retryChunk : buf->chunks;
    e->retryChunk = nullptr;

    // The catalogue entry's marks and positions when it is given, else the
    // same scan of the text.
    x_ConvT conv;
    if (msg) {
        conv.mark = msg->marks & (kMarkNone | kMarkOther | kMarkStrOnly);
        conv.count = msg->convCount <= kMaxConv ? msg->convCount : kMaxConv;
        memcpy(conv.start, msg->convStart, sizeof conv.start);
        memcpy(conv.end, msg->convEnd, sizeof conv.end);
    } else {
        x_ScanConv(text, &conv);
    }
    uint32_t produced = 0;
    int outOfRoom;
    if (conv.mark == kMarkStrOnly) {
        outOfRoom = !wxlgReqLogFormatStr(text, conv.start, conv.end, conv.count, ch->nextFree, ch->room, args,
                                         &produced);
    } else {
        // The result is usually at least as long as its format, so a chunk that could not even
        // hold the format is not tried. The test for 0 comes first because room - 1 would wrap
        // round.
        if (ch->room == 0 || ch->room - 1 <= text->len) ch = x_NewChunk(buf, kChunkNeed);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        produced = static_cast<uint32_t>(wxsmVsnprintf(ch->nextFree, ch->room - 1, text->ptr, args));
#pragma GCC diagnostic pop
        // A result within two bytes of the room counts as cut: with 100 bytes of room, 98 or more
        // lead to another try.
        outOfRoom = produced + 2 >= ch->room;
    }

    if (outOfRoom) {
        // Asks for more than the room just tried. With 500 bytes free and 499 produced, need is
        // 999: a chunk with that much room is reused, or one for 2048 bytes is made. Repeated
        // tries about double the room until need passes 8192.
        uint32_t need = ch->room + produced;
        if (need <= kMaxFormatNeed) {
            e->retryChunk = x_FindRoom(buf, need);
            // Gives the segment back so that the next try fills the same one. nextFree has not
            // moved, so the bytes of the failed try are simply overwritten later.
            e->segCount--;
            if (++e->attempts >= 5) e->retryChunk = nullptr;   // the caller gives up: no segment
            return 0;
        }
        // Too large to try again: the cut text is kept.
    }
    seg->ptr = ch->nextFree;
    seg->len = produced;
    // The NUL is used up along with the text, so 40 bytes take 41. The limit keeps room, which is
    // unsigned, from going below 0 when a cut text filled the chunk.
    uint32_t take = produced + 1 <= ch->room ? produced + 1 : ch->room;
    ch->nextFree += take;
    ch->room -= take;
    e->attempts = 0;
    return 1;
}

// Stores a counted text without a NUL, so its segment must be read by length. A text exactly as
// long as the room still fits. A missing text takes no segment, and the one after it moves up.
void wxlgReqLogFormatCpy(wxlgReqLogEntryT *e, const wxtx *text)
{
    if (wxtxIsMissing(text)) return;
    wxtx *seg = x_AddSegment(e);
    if (!seg) return;
    wxlgReqLogBufT *buf = e->buf;
    wxlgReqLogChunk *ch = buf->chunks;
    if (text->len > ch->room) ch = x_FindRoom(buf, text->len);
    memcpy(ch->nextFree, text->ptr, text->len);
    seg->ptr = ch->nextFree;
    seg->len = text->len;
    ch->nextFree += text->len;
    ch->room -= text->len;
}

// Keeps only the pointer and the length, so the bytes must stay valid until the buffer is written
// or discarded.
void wxlgReqLogFormatRef(wxlgReqLogEntryT *e, const wxtx *text)
{
    if (wxtxIsMissing(text)) return;
    wxtx *seg = x_AddSegment(e);
    if (seg) *seg = *text;
}

wxlgReqLogChunk *wxlgReqLogPoolAlloc(wxlgReqLogBufT *buf, uint32_t need) { return x_NewChunk(buf, need); }

void wxlgReqLogWriteLine(wxlgLineT *line, int flush) { wxlgelWriteLine(line, flush); }

// Returns 1 when a worker thread has taken over the buffer, which then belongs to the worker until
// x_EndWrite. Returns 0 when there was nothing to write, or when the work was done or the lines
// were discarded before returning.
int wxlgReqLogWriteFile(wxlgReqLogBufT *buf, int onWorker)
{
    if (!buf || buf->magic != WXLG_REQLOG_MAGIC) return 0;
    if (buf->writing || buf->entryCount == 0) return 0;
    if (buf->highestSev >= wxlgSevWarning || x_Valid(wxlgModConfig, buf->highestSev)) {
        // Set before the hand-over, so that from here on wxlgReqLogCtxGet refuses the buffer and
        // wxlgReqLogRequestFreeF puts off its free.
        buf->writing = 1;
        Fiber *fiber = ptiCurrent;
        if (onWorker) {
            (void)wxtdThread_DoMethod(wxtdTypeWorker, wxlgReqLogWriteMethod, fiber, buf, nullptr, nullptr, 6);
            return 1;
        }
        (void)wxlgReqLogWriteMethod(fiber, buf, nullptr, nullptr);
        return 0;
    }
    x_Reset(buf);
    x_EndWrite(buf);
    return 0;
}

int wxlgReqLogWriteMethod(Fiber *fiber, void *arg, void *, void *)
{
    auto *buf = static_cast<wxlgReqLogBufT *>(arg);
    if (!buf || buf->magic != WXLG_REQLOG_MAGIC) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 2;
    }
    // Forced entries are written without asking the verbosity. A system error forces them as well,
    // whatever the request itself reported.
    const int forced = wxdgInSystemError.load() != 0 || buf->highestSev > wxlgSevNotification;
    int opened = 0;
    const uint32_t first = x_RingFirst(buf), n = x_RingLen(buf);
    for (uint32_t k = 0; k < n; ++k) {
        wxlgReqLogEntryT *e = &buf->entries[(first + k) % WXLG_REQLOG_ENTRIES];
        if (e->segCount == 0) continue;
        if (!forced && !x_Valid(e->module, e->severity)) continue;
        // The opening marker waits for the first entry that has text, so a ring without any writes
        // no empty pair of markers.
        if (forced && !opened) {
            x_Marker(fiber, 12814);
            opened = 1;
        }
        wxtx t0 = e->seg[0];
        // The first segment is the message and the next two go along as its extra texts. The
        // entry's own time is passed, so the line shows when the message was reported and not when
        // it was written.
        x_Inform(fiber, &t0, e->number, e->module, e->severity, e->time, e->segCount > 1 ? &e->seg[1] : nullptr,
                 e->segCount > 2 ? &e->seg[2] : nullptr);
    }
    if (opened) {
        x_Marker(fiber, 12815);
        const XMLCfg_EventLogDirT *dir = globalCfg.eventLogDirSettings;
        const XMLCfg_EventLogT *ev = XMLCfg_SharedPtr(globalCfg.eventLog);
        // Only a forced write is flushed at once, and only if buffering is on (missing directory
        // settings count as on), the log type is not 2 and a log file is open.
        if ((!dir || dir->bufferEnabled) && (!ev || XMLCfg_Shared(ev->logType) != 2) && g_ServerDynamics.pLogFile)
            (void)wxioFileFlush(g_ServerDynamics.pLogFile);
    }
    // Reset while the writing flag still keeps new lines out; x_EndWrite comes last because it may
    // free the buffer.
    x_Reset(buf);
    x_EndWrite(buf);
    return 2;
}

// Shows the entries without removing them, so the request can still write or discard its log
// afterwards. The text of 12816 is used as the format, and its conversions must match the
// arguments below in order and type.
void wxlgReqLogDumpRequest(wxlgReqLogBufT *buf, uint32_t *counter)
{
    if (!buf || buf->magic != WXLG_REQLOG_MAGIC || buf->entryCount == 0) return;
    char fmtBuf[2048];
    wxtx fmt = x_CatalogueText(12816, fmtBuf, sizeof fmtBuf);
    static char empty[1] = "";
    const uint32_t first = x_RingFirst(buf), n = x_RingLen(buf);
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t idx = (first + k) % WXLG_REQLOG_ENTRIES;
        wxlgReqLogEntryT *e = &buf->entries[idx];
        if (e->segCount == 0) continue;
        // The format prints three texts by length and pointer, so unused or missing segments get
        // an empty text. segCount is left alone and still shows how many the entry had.
        for (uint32_t s = 0; s < 3; ++s)
            if (s >= e->segCount || wxtxIsMissing(&e->seg[s])) e->seg[s] = wxtx{0, empty};
        // The counter belongs to the caller and runs on from one request to the next, so the lines
        // of a whole dump are numbered in one sequence.
        ++*counter;
        char line[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int len = wxsmSnprintf(line, sizeof line, fmt.ptr, *counter, idx, e->number, e->severity,
                               wxModuleName(static_cast<int>(e->module)), e->segCount,
                               static_cast<int>(e->seg[0].len), e->seg[0].ptr, static_cast<int>(e->seg[1].len),
                               e->seg[1].ptr, static_cast<int>(e->seg[2].len), e->seg[2].ptr);
#pragma GCC diagnostic pop
        wxtx text{static_cast<uint32_t>(len), line};
        x_Inform(nullptr, &text, 12816, wxlgModLogging, wxlgSevNotification, x_Now(), nullptr, nullptr);
    }
}

void wxlgReqLogTraceDump(void)
{
    wxlgActiveRqstT *t = s_wxlgActiveRqst;
    if (!t) return;
    uint32_t counter = 0;
    // Held over the whole walk: x_Free must take this mutex to unregister a buffer before
    // releasing its memory, so no buffer in the table can vanish while its entries are being read.
    wxtdMutex_WaitForLockF(&t->mutex, WXMM_COMMENT);
    for (uint32_t i = t->used; i > 0; --i) {
        wxlgReqLogBufT *buf = t->slots[i - 1];
        if (buf && buf->entryCount) wxlgReqLogDumpRequest(buf, &counter);
    }
    wxtdMutex_UnlockF(&t->mutex, WXMM_COMMENT);
}
