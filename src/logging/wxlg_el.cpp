// Event log: the report path with its verbosity filter and request-level
// hand-over, the writing of one line, the event-log file with its
// roll-over, start and stop.
#include "wxlg.h"
#include "wxlg_once.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "process/wxproc.h"
#include "counters/wxsmctr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

wxlgServerDynamics g_ServerDynamics = {nullptr, 0, 0};

const char wxModules[wxlgModCount][20] = {
    "admin", "backend", "cache", "vindler", "cluster", "compression", "config", "cronfiber",
    "diagnostics", "dispatcher", "esi", "fiber", "logging", "frontend", "heuristics", "http",
    "invalidation", "io", "listener", "logging", "main", "memmgr", "os", "population",
    "regex", "security", "stats", "utl", "watchdog", "marlposttag", "xslt", "dynamic",
    "shared", "pondrmod", "pipeline", "request_filter", "securecaching", "security", "rud",
    "postbodycache", "cookiecache", "unknown"};
const char wxSevNames[7][20] = {"debug", "trace", "notification", "warning", "error", "alert", "internal"};

wxlgLoggingXT wxlgLogging_x[WXLG_SEV_ROWS];
wxlgEventLogStateT wxlgelState;

namespace {
int64_t x_SystemClock(void) { return wxdtGetTime(); }

// One line is written whole under this lock.  Recursive: the file layer
// reports from inside an open or a write (the header line of a new or
// truncated file), and those reports come back here on the same thread.
pthread_mutex_t g_lineLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Set while the event log reopens its file after a roll-over: the reopen
// does not ask for another roll-over.
uint32_t g_inRollOver = 0;

// The reasons of a refused start: the texts of the lines of severity error
// and worse written to the event-log file while the start goes on, for
// standard error, where whoever started the server looks.  The lines
// before the file opened went to standard error already.
char g_startReasons[1024];
uint32_t g_startReasonsLen = 0;
int g_keepStartReasons = 1;
int g_logFileOpened = 0;
// The verbosity while no configuration gives one.
uint32_t g_levelBeforeConfig = 0;

void x_KeepStartReason(const char *text, uint32_t len, const char *e1, uint32_t e1len)
{
    auto add = [](const char *p, uint32_t n) {
        const uint32_t room = static_cast<uint32_t>(sizeof g_startReasons) - 1 - g_startReasonsLen;
        if (n > room) n = room;
        memcpy(g_startReasons + g_startReasonsLen, p, n);
        g_startReasonsLen += n;
        g_startReasons[g_startReasonsLen] = '\0';
    };
    if (len && text[len - 1] == '\n') --len;
    add(text, len);
    if (e1 && e1len) add(e1, e1len);
    add("\n", 1);
}

const char kNewline[] = "\n";
const char kWrapOpen[] = " [[\n";
const char kWrapClose[] = "\n]]\n";
constexpr uint32_t kCut = 256;
constexpr uint32_t kDebugBlock = 4096;

int x_Sev(int severity) { return severity < 0 || severity > 6 ? 6 : severity; }
int x_PerReport(void) { return wxlgProgram()->fileMode == wxlgFilePerReport; }

int x_IsPrintable(unsigned char c)
{
    if (c == '\r' || c == '\n') return 1;
    // The tables are built at start; before that plain ASCII printing
    // characters pass.
    if (g_isprint_wxstr[uint8_t{'a'}]) return g_isprint_wxstr[c] && g_isascii_wxstr[c];
    return c >= 0x20 && c < 0x7f;
}

// The file a line goes to; null means standard error (nothing has been
// set up, or the event log has been shut down).
int x_WriteVec(wxioFile *f, wxioVector *v)
{
    if (f) return wxioFileWrite(f, v);
    for (int i = 0; i < v->count; ++i) {
        const char *p = static_cast<const char *>(v->entries[i].iov_base);
        size_t left = v->entries[i].iov_len;
        while (left) {
            ssize_t w = write(2, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return 2;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    return 0;
}

// Writes pieces in calls of at most 10, replacing unprintable bytes
// through a scratch area; a failed call drops the rest of the line.
struct x_Out {
    wxioFile  *f;
    wxioVector v;
    uint32_t   used;
    int        failed;
    char       scratch[4096];

    void flush()
    {
        if (!failed && v.count > 0 && x_WriteVec(f, &v) != 0) failed = 1;
        v.count = 0;
        used = 0;
    }
    void push(const char *p, size_t n)
    {
        if (v.count == wxioVectorMax) flush();
        v.entries[v.count].iov_base = const_cast<char *>(p);
        v.entries[v.count].iov_len = n;
        v.count += 1;
    }
    void piece(const char *p, uint32_t n)
    {
        if (failed || !p || !n) return;
        uint32_t i = 0;
        while (i < n && x_IsPrintable(static_cast<unsigned char>(p[i]))) ++i;
        if (i == n) {
            push(p, n);
            return;
        }
        while (n && !failed) {
            if (v.count == wxioVectorMax || used == sizeof scratch) flush();
            if (failed) return;
            uint32_t k = static_cast<uint32_t>(sizeof scratch) - used;
            if (k > n) k = n;
            char *dst = scratch + used;
            for (uint32_t j = 0; j < k; ++j) dst[j] = x_IsPrintable(static_cast<unsigned char>(p[j])) ? p[j] : '.';
            used += k;
            push(dst, k);
            p += k;
            n -= k;
        }
    }
};

// The event log's record: a reread may make it and change its words while
// reports read them, each word read whole (XMLCfg_Shared).
XMLCfg_EventLogT *x_EventLog(void) { return XMLCfg_SharedPtr(globalCfg.eventLog); }
int x_LogType(const XMLCfg_EventLogT *el) { return el ? static_cast<int>(XMLCfg_Shared(el->logType)) : 0; }

int x_BufferedLayout(void)
{
    return globalCfg.eventLogDirSettings && globalCfg.eventLogDirSettings->bufferEnabled && x_LogType(x_EventLog()) != 2;
}

// The caller holds the line lock.
void x_WriteLocked(wxlgLineT *line, int flush)
{
    x_Out o;
    o.f = g_ServerDynamics.pLogFile;
    o.v.count = 0;
    o.used = 0;
    o.failed = 0;
    for (uint32_t i = 0; i < line->count && !o.failed; ++i) o.piece(line->pieces[i].ptr, line->pieces[i].len);
    o.flush();
    if (flush && o.f && x_BufferedLayout()) wxioFileFlush(o.f);
    line->count = 0;
}

// Adds a piece; a 33rd piece first ends and writes the line so far.
void x_Add(wxlgLineT *line, const char *p, uint32_t n)
{
    if (line->count == WXLG_LINE_PIECES) {
        line->pieces[line->count++] = {kNewline, 1};
        x_WriteLocked(line, 0);
    }
    line->pieces[line->count++] = {p, n};
}

// An extra text in pieces of 256 bytes; a piece is stretched to the next
// newline when there is one, else a newline follows it.
void x_AddCut(wxlgLineT *line, const char *p, uint32_t n)
{
    while (n) {
        uint32_t k = n <= kCut ? n : kCut;
        bool stretched = false;
        if (k < n) {
            const void *nl = memchr(p + k, '\n', n - k);
            if (nl) {
                k = static_cast<uint32_t>(static_cast<const char *>(nl) - p) + 1;
                stretched = true;
            }
        }
        x_Add(line, p, k);
        p += k;
        n -= k;
        if (!stretched && n) x_Add(line, kNewline, 1);
    }
}

// The current file can take a line (a stream must be open).
int x_FileUsable(const wxioFile *f)
{
    if (!f) return 1;
    if (f->openFlags & wxioOpenStdio) return f->stream && fileno(f->stream) != -1;
    return 1;
}

uint32_t x_Level(const XMLCfg_VerbosityT *v, int module)
{
    if (!v || !v->modules || module < 0 || module >= wxlgModCount) return 0;
    return XMLCfg_Shared(v->modules[module].level);
}

// The request the fiber serves.
void x_ReqOf(Fiber *fiber, wxlgelReqT *req)
{
    memset(req, 0, sizeof *req);
    if (!fiber || !wxlgReqViewOf) return;
    wxlgReqViewT view;
    memset(&view, 0, sizeof view);
    if (!wxlgReqViewOf(fiber, nullptr, &view)) return;
    req->present = 1;
    req->ecid = view.ecid;
    req->debugMode = view.debugMode;
    if (view.clientAddr) req->client = {static_cast<uint32_t>(strlen(view.clientAddr)), const_cast<char *>(view.clientAddr)};
    if (view.uri.ptr && view.uri.ptr != WXTX_ALL_ONES_PTR) req->url = view.uri;
    if (wxlgelReqExtraOf) {
        wxtx host = {0, nullptr};
        wxlgMQDBufT *dbg = nullptr;
        if (wxlgelReqExtraOf(fiber, &host, &dbg)) {
            req->host = host;
            req->debugBuf = dbg;
        }
    }
}

void x_MQDWrite(wxlgMQDBufT *buf, const char *text, uint32_t len, const char *debugPrefix)
{
    if (!buf || !buf->data) return;
    uint32_t cap = kDebugBlock - static_cast<uint32_t>(genCtxHdrSize_wxmmg);
    if (buf->used + 1 >= cap) return;
    int n = snprintf(buf->data + buf->used, cap - buf->used, "%s%.*s", debugPrefix ? debugPrefix : "",
                     static_cast<int>(len), text ? text : "");
    if (n < 0) return;
    uint32_t room = cap - buf->used - 1;
    buf->used += static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
}

void x_Stats(int sev, uint32_t number)
{
    // The catalogue's row of the severity once the statistics are built
    // (its time stamp follows the message number), else the own counters.
    GStatsT *count = &wxlgLogging_x[sev].SevLvlCnt, *last = &wxlgLogging_x[sev].LastMsgID;
    wxlgLoggingX *rows = wxsmRow_wxlgLoggingX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (rows && static_cast<uint32_t>(sev) < rows->hdr.Nelem) {
        count = &rows[sev].SevLvlCnt;
        last = &rows[sev].LastMsgID;
    }
    wxsmStatsGroupIncr(count, static_cast<uint32_t>(sev), 1);
    wxsmStatsGroupSet(last, static_cast<uint32_t>(sev), number);
}

// A line of a notification or worse that says again what a line of the
// current window said (the same message, module, severity, layout and
// texts) is written twenty times and then counted rather than written: an origin that refuses every connect
// must not fill the disk with the same lines thousands of times a second.
// Each count goes out as a line of its own, with the message's text, once
// its window has passed (seen at the next report) and when the file is
// closed.
//
// The lines are told apart in a table of kRepeatLines; a line of the
// window stays in it until its window has passed, so that no mix of many
// texts can push a repeating line out and have it written anew.  A
// warning or worse is also counted by its message alone (a failing
// origin's many URLs in one message): each message is written twenty
// times a window, whatever its texts, and the rest counted, its count
// going out with the last text counted.  However many texts of failures
// repeat, a window holds at most twenty lines of each such message and
// its count lines (one for the message, one for a line of it said twenty
// times).
constexpr uint32_t kRepeatFree = 20;
constexpr uint32_t kRepeatKeyMax = 2048;
constexpr uint32_t kRepeatLines = 64;
constexpr uint32_t kRepeatMessages = 128;
constexpr uint32_t kRepeatTextMax = 512;
struct x_RepeatT {
    int      valid;
    uint32_t number;
    int      module;
    int      severity;
    uint64_t hash;              // of the key
    uint32_t keyLen;
    uint32_t textAt, textLen;   // the message's text within the key
    uint32_t written;           // times written in the window
    uint32_t count;             // times counted instead
    int64_t  since;             // when the window began
    char     key[kRepeatKeyMax];
};
x_RepeatT g_repeat[kRepeatLines];

// A message counted whatever its texts, for the lines the table had no
// room for: the layout is the key's, the text the last one counted.
struct x_RepeatMsgT {
    int      valid;
    uint32_t number;
    int      module;
    int      severity;
    uint32_t layout[5];
    uint32_t written;
    uint32_t count;
    int64_t  since;
    uint32_t textLen;
    char     text[kRepeatTextMax];
};
x_RepeatMsgT g_repeatMsg[kRepeatMessages];
uint32_t g_repeatMsgNext = 0;   // the message slot the next new message takes when all are in use

// Appends one text to the key; 0 when the key would not fit.
int x_KeyAdd(char *key, uint32_t *len, const char *p, uint32_t n, char mark)
{
    if (*len + n + 1 > kRepeatKeyMax) return 0;
    key[(*len)++] = mark;
    if (n) memcpy(key + *len, p, n);
    *len += n;
    return 1;
}

// The caller holds the line lock.  One count line: the message's prefix,
// its text without the line end, and what was counted.
void x_RepeatWriteLine(uint32_t number, int module, int severity, const char *text, uint32_t textLen, uint32_t count,
                       int64_t since, int64_t now, const char *what)
{
    char prefix[WXLG_PREFIX_SIZE];
    char debugPrefix[WXLG_PREFIX_SIZE];
    uint32_t plen = wxlgGetInfoStrNoECIDField(number, module, severity, nullptr, 0, 0, prefix, debugPrefix, now);
    uint32_t tl = textLen;
    while (tl && (text[tl - 1] == '\n' || text[tl - 1] == '\r')) --tl;
    if (tl > kRepeatTextMax) tl = kRepeatTextMax;
    char tail[128];
    const long long secs = now - since > 1 ? static_cast<long long>(now - since) : 1;
    int n = snprintf(tail, sizeof tail, " ... repeated %u times%s in the last %lld seconds\n", count, what, secs);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof tail) - 1) n = sizeof tail - 1;
    wxlgLineT line;
    line.count = 0;
    x_Add(&line, prefix, plen);
    x_Add(&line, text, tl);
    x_Add(&line, tail, static_cast<uint32_t>(n));
    x_WriteLocked(&line, 0);
}

// The caller holds the line lock.
void x_RepeatWriteCount(x_RepeatT *r, int64_t now)
{
    if (!r->valid || r->count == 0) return;
    x_RepeatWriteLine(r->number, r->module, r->severity, r->key + r->textAt, r->textLen, r->count, r->since, now, "");
    r->count = 0;
}

// The caller holds the line lock.
void x_RepeatMsgWriteCount(x_RepeatMsgT *r, int64_t now)
{
    if (!r->valid || r->count == 0) return;
    x_RepeatWriteLine(r->number, r->module, r->severity, r->text, r->textLen, r->count, r->since, now,
                      " with other texts");
    r->count = 0;
}

bool x_WindowPassed(int64_t since, int64_t now)
{
    return now < since || now - since >= wxlgelRepeatWindow.load(std::memory_order_relaxed);
}

// The caller holds the line lock.  Writes the counts whose window has
// passed and forgets their lines.
void x_RepeatExpire(int64_t now)
{
    for (x_RepeatT &r : g_repeat)
        if (r.valid && x_WindowPassed(r.since, now)) {
            x_RepeatWriteCount(&r, now);
            r.valid = 0;
        }
    for (x_RepeatMsgT &r : g_repeatMsg)
        if (r.valid && x_WindowPassed(r.since, now)) {
            x_RepeatMsgWriteCount(&r, now);
            r.valid = 0;
        }
}

// The caller holds the line lock.  A line the table had no room for,
// counted by its message: 1 counted, 0 to be written.
int x_RepeatMsgCounted(uint32_t number, int module, int severity, const uint32_t layout[5], const char *text,
                       uint32_t textLen, int64_t now)
{
    x_RepeatMsgT *slot = nullptr;
    for (x_RepeatMsgT &r : g_repeatMsg) {
        if (r.valid && r.number == number && r.module == module && r.severity == severity &&
            memcmp(r.layout, layout, sizeof r.layout) == 0) {
            if (r.written < kRepeatFree) {
                r.written += 1;
                return 0;
            }
            r.count += 1;
            r.textLen = textLen < kRepeatTextMax ? textLen : kRepeatTextMax;
            memcpy(r.text, text, r.textLen);
            return 1;
        }
        if (!r.valid && !slot) slot = &r;
    }
    // Every message slot in use (more messages than a failure makes):
    // the next one in turn, its count written first.
    if (!slot) {
        slot = &g_repeatMsg[g_repeatMsgNext];
        g_repeatMsgNext = (g_repeatMsgNext + 1) % kRepeatMessages;
        x_RepeatMsgWriteCount(slot, now);
    }
    slot->valid = 1;
    slot->number = number;
    slot->module = module;
    slot->severity = severity;
    memcpy(slot->layout, layout, sizeof slot->layout);
    slot->written = 1;
    slot->count = 0;
    slot->since = now;
    slot->textLen = 0;
    return 0;
}

// The caller holds the line lock.  A line the table has no room for: a
// warning or worse is counted by its message (what fails floods the log
// with those); a notification is written.
int x_RepeatMsgOrWritten(uint32_t number, int module, int severity, const uint32_t layout[5], const char *text,
                         uint32_t textLen, int64_t now)
{
    if (severity < wxlgSevWarning) return 0;
    return x_RepeatMsgCounted(number, module, severity, layout, text, textLen, now);
}

// The caller holds the line lock.  1: the line says what a line written
// within the window said and is only counted; 0: it is to be written.
int x_RepeatCounted(uint32_t number, int module, int severity, const char *text, uint32_t textLen, const char *e1,
                    uint32_t e1Len, const char *e2, uint32_t e2Len, int64_t now)
{
    if (wxlgelRepeatWindow.load(std::memory_order_relaxed) <= 0) return 0;
    x_RepeatExpire(now);
    // The lines that open a file are written in each file; a trace or a
    // debug line, which an operator turns on to see every one, always.
    if (number == 9002 || number == 8513 || severity < wxlgSevNotification) return 0;
    char key[kRepeatKeyMax];
    uint32_t keyLen = 0;
    // The layout is part of what a line says: after a change of the event
    // log's settings the next line is written whatever its text.
    const XMLCfg_EventLogT *el = x_EventLog();
    const uint32_t layout[5] = {el ? XMLCfg_Shared(el->logType) : 0, el ? XMLCfg_Shared(el->ecid) : 0,
                                el ? XMLCfg_Shared(el->gmt) : 0, el ? XMLCfg_Shared(el->includeFiberId) : 0,
                                el ? XMLCfg_Shared(el->oldMode) : 0};
    int fits = x_KeyAdd(key, &keyLen, reinterpret_cast<const char *>(layout), sizeof layout, 'L');
    const uint32_t textAt = keyLen + 1;
    if (fits) fits = x_KeyAdd(key, &keyLen, text, textLen, 'T');
    if (fits && e1) fits = x_KeyAdd(key, &keyLen, e1, e1Len, '1');
    if (fits && e2) fits = x_KeyAdd(key, &keyLen, e2, e2Len, '2');
    // A line too long to be told apart is counted by its message.
    if (!fits) return x_RepeatMsgOrWritten(number, module, severity, layout, text, textLen, now);
    const uint64_t hash = Utl_FastHash(static_cast<int32_t>(keyLen), key, 0);
    x_RepeatT *slot = nullptr, *same = nullptr;
    for (x_RepeatT &r : g_repeat) {
        if (r.valid && r.hash == hash && r.number == number && r.module == module && r.severity == severity &&
            r.keyLen == keyLen && memcmp(r.key, key, keyLen) == 0) {
            same = &r;
            break;
        }
        if (!r.valid && !slot) slot = &r;
    }
    if (same && same->written >= kRepeatFree) {
        same->count += 1;
        return 1;
    }
    // A line to be written: a warning or worse also spends its message's
    // lines of the window, whatever its texts, so that a failure that
    // names every URL it fails on is folded as one that names none.
    if (severity >= wxlgSevWarning && x_RepeatMsgCounted(number, module, severity, layout, text, textLen, now))
        return 1;
    if (same) {
        same->written += 1;
        return 0;
    }
    if (!slot) return 0;
    slot->valid = 1;
    slot->number = number;
    slot->module = module;
    slot->severity = severity;
    slot->hash = hash;
    slot->keyLen = keyLen;
    slot->textAt = textAt;
    slot->textLen = textLen;
    slot->written = 1;
    slot->count = 0;
    slot->since = now;
    memcpy(slot->key, key, keyLen);
    return 0;
}

// The three ways a report carries its text.
enum x_Kind { x_KindFormat = 0, x_KindStatic = 1, x_KindLong = 2 };

void x_Report(uint32_t number, int module, int severity, x_Kind kind, va_list *args, const wxtx *t1, const wxtx *t2)
{
    if (x_PerReport()) {
        wxlgelOnceReport(number, module, severity, kind == x_KindFormat ? args : nullptr, t1, t2);
        return;
    }
    // Every report counts in its message's occurrences (the message
    // frequency statistics), kept or not.  One that the verbosity drops and
    // that no request log can take costs that lookup and the level check.
    wxlgMsgEntry *entry = nullptr;
    wxtx text = wxlgLogMsgGet(number, module, 1, &entry);
    int logFlag = 0;
    const int valid = wxlgReport_Valid(module, severity, &logFlag);
    if (!valid && s_wxlgReqLogLive.load(std::memory_order_relaxed) == 0) return;
    if (!x_FileUsable(g_ServerDynamics.pLogFile)) return;
    if (kind == x_KindFormat && text.len == 0) return;

    if (entry && (entry->marks & WXLG_MSG_MST)) {
        wxlgReqLogEntryT *e = wxlgReqLogLineGet(number, static_cast<uint32_t>(module), static_cast<uint32_t>(severity));
        if (e) {
            if (kind == x_KindStatic) {
                wxlgReqLogFormatRef(e, &text);
                if (t1) wxlgReqLogFormatRef(e, t1);
            } else if (kind == x_KindLong) {
                wxlgReqLogFormatRef(e, &text);
                if (t1 && t1->len) wxlgReqLogFormatCpy(e, t1);
                if (t2 && t2->len) wxlgReqLogFormatCpy(e, t2);
            } else if (entry->marks & WXLG_MSG_NOCONV) {
                wxlgReqLogFormatRef(e, &text);
            } else {
                for (int attempt = 0; attempt < 5; ++attempt) {
                    va_list ap;
                    va_copy(ap, *args);
                    int done = wxlgReqLogFormatVar(e, &text, entry, ap);
                    va_end(ap);
                    if (done) break;
                }
            }
            return;
        }
    }

    if (!valid) return;
    const int inMS = wxtdThread_bInMainServiceThread();
    const int64_t now = wxlgelClock ? wxlgelClock() : wxdtGetTime();
    if (kind == x_KindFormat) {
        char buf[WXLG_MSG_BUFSIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        va_list ap;
        va_copy(ap, *args);
        int n = vsnprintf(buf, sizeof buf, text.ptr, ap);
        va_end(ap);
#pragma GCC diagnostic pop
        if (n < 0) n = 0;
        if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
        x_wxlgReport_Inform(nullptr, buf, static_cast<uint32_t>(n), number, static_cast<uint32_t>(module),
                            static_cast<uint32_t>(severity), now, nullptr, 0, nullptr, 0, logFlag, inMS);
        return;
    }
    const char *e2 = nullptr;
    uint32_t e2len = 0;
    if (t2 && (kind == x_KindStatic || t2->len)) {
        e2 = t2->ptr ? t2->ptr : "";
        e2len = t2->len;
    }
    x_wxlgReport_Inform(nullptr, text.ptr, text.len, number, static_cast<uint32_t>(module),
                        static_cast<uint32_t>(severity), now, t1 ? (t1->ptr ? t1->ptr : "") : nullptr,
                        t1 ? t1->len : 0, e2, e2len, logFlag, inMS);
}
}  // namespace

int64_t (*wxlgelClock)(void) = x_SystemClock;
std::atomic<int64_t> wxlgelRepeatWindow{0};
int (*wxlgelReqExtraOf)(Fiber *fiber, wxtx *host, wxlgMQDBufT **debugBuf) = nullptr;

// ---------------------------------------------------------------------------
// Names and small interfaces

const char *wxModuleName(int module)
{
    if (module < 0 || module >= wxlgModCount) module = wxlgModUnknown;
    return wxModules[module];
}

const char *wxSeverityName(int severity) { return wxSevNames[x_Sev(severity)]; }

int wxlgLoggingXCnt(void) { return WXLG_SEV_ROWS; }

void wxlgelLineLock(void) { pthread_mutex_lock(&g_lineLock); }
void wxlgelLineUnlock(void) { pthread_mutex_unlock(&g_lineLock); }
void wxlgelLineForkChild(void)
{
    // The lock is recursive and records its owner's thread id, which the
    // child's one thread does not share: an unlock there would fail and
    // leave the lock held for ever.  The child starts it afresh instead.
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    memcpy(&g_lineLock, &fresh, sizeof fresh);
}

void wxlgelWriteLine(wxlgLineT *line, int flush)
{
    pthread_mutex_lock(&g_lineLock);
    x_WriteLocked(line, flush);
    pthread_mutex_unlock(&g_lineLock);
}

void wxlgMQDBufferWrite(wxlgMQDBufT *buf, const char *text, const char *debugPrefix)
{
    x_MQDWrite(buf, text, text ? static_cast<uint32_t>(strlen(text)) : 0, debugPrefix);
}

const char *wxlgGetIPStr(void)
{
    if (!wxtdThread_bInMainServiceThread() || !ptiCurrent || !wxlgReqViewOf) return "N/A";
    wxlgReqViewT view;
    memset(&view, 0, sizeof view);
    if (!wxlgReqViewOf(ptiCurrent, nullptr, &view) || !view.clientAddr) return "N/A";
    return view.clientAddr;
}

// ---------------------------------------------------------------------------
// Reports

int wxlgReport_Valid(int module, int severity, int *logFlag)
{
    if (module == wxlgModLoggingCore) {
        if (logFlag) *logFlag = 1;
        return 1;
    }
    const XMLCfg_EventLogDirT *d = globalCfg.eventLogDirSettings;
    uint32_t level = d ? x_Level(d->verbosity, module) : g_levelBeforeConfig;
    if (severity >= 0 && static_cast<uint32_t>(severity) >= level) {
        if (logFlag) *logFlag = 1;
        return 1;
    }
    if (globalCfg.thisCache && XMLCfg_Shared(globalCfg.thisCache->debugOn)) {
        if (logFlag) *logFlag = 0;
        return 1;
    }
    return 0;
}

int wxlgReportWanted(int module, int severity)
{
    return wxlgReport_Valid(module, severity, nullptr) || s_wxlgReqLogLive.load(std::memory_order_relaxed) != 0;
}

void wxlgReport_Inform(int number, int module, int severity, ...)
{
    va_list ap;
    va_start(ap, severity);
    x_Report(static_cast<uint32_t>(number), module, severity, x_KindFormat, &ap, nullptr, nullptr);
    va_end(ap);
}

void wxlgReport_Inform_Static(int number, int module, int severity, const wxtx *text)
{
    static const wxtx kEmpty = {0, const_cast<char *>("")};
    x_Report(static_cast<uint32_t>(number), module, severity, x_KindStatic, nullptr, text ? text : &kEmpty, nullptr);
}

void wxlgReport_Inform_Long_Wxtx(int number, int module, int severity, const wxtx *first, const wxtx *second)
{
    static const wxtx kEmpty = {0, const_cast<char *>("")};
    x_Report(static_cast<uint32_t>(number), module, severity, x_KindLong, nullptr, first ? first : &kEmpty, second);
}

void x_wxlgReport_Inform(Fiber *fiber, const char *text, uint32_t textLen, uint32_t number, uint32_t module,
                         uint32_t severity, int64_t time, const char *extra1, uint32_t extra1Len, const char *extra2,
                         uint32_t extra2Len, int logFlag, int inMainService)
{
    const int mod = module < static_cast<uint32_t>(wxlgModCount) ? static_cast<int>(module) : wxlgModUnknown;
    const int sev = x_Sev(static_cast<int>(severity));
    if (!text) {
        text = "";
        textLen = 0;
    }

    // 1. Fiber and request.
    Fiber *f = fiber ? fiber : (inMainService ? ptiCurrent : nullptr);
    wxlgelReqT req;
    x_ReqOf(f, &req);

    // 2, 3. Debug buffer of the request.
    int debug = 0;
    if ((fiber || inMainService) && req.present && req.debugMode && globalCfg.security &&
        globalCfg.security->debugInfoEventLog) {
        const XMLCfg_EventLogDirT *d = globalCfg.eventLogDirSettings;
        uint32_t dl = d ? x_Level(d->debugVerbosity, mod) : 0;
        debug = static_cast<uint32_t>(sev) >= dl;
    }
    if (!logFlag && !debug) return;

    // 4. Statistics (a row has one writer at a time: the line lock).
    pthread_mutex_lock(&g_lineLock);
    x_Stats(sev, number);
    pthread_mutex_unlock(&g_lineLock);

    // 5. Ezh XML.
    if (x_LogType(x_EventLog()) == 2 && globalCfg.ezhLibHandle.open) {
        wxtdMutex_WaitForLockF(&globalCfg.ezhLock, WXMM_COMMENT);
        wxlgLDMLogging(text, textLen, number, sev, f, &req, mod, extra1, extra1Len, extra2, extra2Len);
        wxtdMutex_UnlockF(&globalCfg.ezhLock, WXMM_COMMENT);
        return;
    }

    // A repeat of the last line is only counted; it is decided before the
    // prefix so that a request whose lines were all counted still gets its
    // request-information line with the first line it writes.
    if (logFlag) {
        pthread_mutex_lock(&g_lineLock);
        const int counted = x_RepeatCounted(number, mod, sev, text, textLen, extra1, extra1Len, extra2, extra2Len, time);
        pthread_mutex_unlock(&g_lineLock);
        if (counted) {
            if (!debug) return;
            logFlag = 0;
        }
    }

    // 6. The prefix.
    char prefix[WXLG_PREFIX_SIZE];
    char debugPrefix[WXLG_PREFIX_SIZE];
    char head[WXLG_PREFIX_SIZE];
    debugPrefix[0] = '\0';
    wxlgLineT line;
    line.count = 0;
    uint32_t plen;
    const XMLCfg_EventLogT *el = x_EventLog();
    wxlgECID *rec = req.present ? req.ecid : nullptr;
    if (!el || !XMLCfg_Shared(el->ecid) || number == 9002 || number == 8513) {
        plen = wxlgGetInfoStrNoECIDField(number, mod, sev, f, debug, inMainService, prefix, debugPrefix, time);
    } else if (!rec || !rec->bECIDSet) {
        plen = wxlgGetInfoStrWithEmptyECIDField(number, mod, sev, f, debug, inMainService, prefix, debugPrefix, time);
    } else if (!rec->bEventLogged || (!rec->bCompleteReqInfoLogged && rec->isECIDFinal)) {
        plen = wxlgGetInfoStrWithReqInfo(number, mod, sev, f, &req, debug, inMainService, prefix, debugPrefix, time,
                                         head, &line);
        if (rec->isECIDFinal) rec->bCompleteReqInfoLogged = 1;
        rec->bEventLogged = 1;
    } else {
        plen = wxlgGetInfoStrWithECID(number, mod, sev, f, &req, debug, inMainService, prefix, debugPrefix, time);
        rec->bEventLogged = 1;
    }

    // 7. Diagnostic event.
    if (wxdgevtIsMarked(number)) wxlgevtd(number, prefix);

    // 8. Memory log.  The texts are not NUL-terminated: precision, not width.
    wxmlMemLogCat(3, "%ld %s %s %.*s %.*s", static_cast<long>(number), wxModuleName(mod), wxSeverityName(sev),
                  static_cast<int>(plen), prefix, static_cast<int>(textLen), text);

    // 9 to 11. The line, whole under the line lock.
    if (logFlag) {
        pthread_mutex_lock(&g_lineLock);
        x_Add(&line, prefix, plen);
        const bool longText = textLen > kCut || extra1Len > kCut || extra2Len > kCut;
        const bool wrap = (x_LogType(el) == 1 && extra2) || longText;
        if (extra1 || extra2 || wrap) {
            // The texts are enclosed whole: the wrap opens before T.
            uint32_t tl = textLen;
            if (tl && text[tl - 1] == '\n') --tl;
            if (wrap) x_Add(&line, kWrapOpen, sizeof kWrapOpen - 1);
            x_Add(&line, text, tl);
            if (extra1) x_AddCut(&line, extra1, extra1Len);
            if (extra2) x_AddCut(&line, extra2, extra2Len);
            if (wrap) x_Add(&line, kWrapClose, sizeof kWrapClose - 1);
            else x_Add(&line, kNewline, 1);
        } else {
            x_Add(&line, text, textLen);
        }
        x_WriteLocked(&line, sev > 3);
        if (g_keepStartReasons && g_logFileOpened && sev >= wxlgSevError)
            x_KeepStartReason(text, textLen, extra1, extra1Len);
        pthread_mutex_unlock(&g_lineLock);
    }
    if (debug) x_MQDWrite(req.debugBuf, text, textLen, debugPrefix);
}

// ---------------------------------------------------------------------------
// Diagnostic events

namespace {
struct x_EvtReason {
    uint32_t    number;
    const char *prefix;
};
int wxlgevtdPrintReason(void *arg)
{
    const x_EvtReason *r = static_cast<const x_EvtReason *>(arg);
    wxdgtioPrintf("Event Log with ID%d is logged.\n", static_cast<int>(r->number));
    wxdgtioPrintf("Info string: %s\n", r->prefix ? r->prefix : "");
    return 0;
}
}  // namespace

void wxlgevtd(uint32_t number, const char *prefix)
{
    x_EvtReason r = {number, prefix};
    wxdgtd(0, wxlgevtdPrintReason, &r);
}

// ---------------------------------------------------------------------------
// The event-log file

namespace {
// The directory of the event log: LOGDIR as the configuration resolved it,
// else the instance's or product's log directory.
const char *x_LogDir(void)
{
    if (globalCfg.eventLogDir[0]) return globalCfg.eventLogDir;
    const char *d = Env_GetQuenvarLogsDir();
    return d ? d : "logs";
}

void x_FillRollTimes(const wxioFile *f)
{
    if (!f || !f->path.ptr || !f->path.len) return;
    const XMLCfg_EventLogT *el = x_EventLog();
    const XMLCfg_RollOverT *ro = el ? el->rollOver : nullptr;
    int gmt = ro ? static_cast<int>(ro->gmt) : 0;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    int64_t mtime = 0;
    uint64_t size = 0;
    if (File_GetLastMod(f->path.ptr, &tmv, gmt) == 0) wxlgelState.lastRollTm = tmv;
    if (File_GetInfo(f->path.ptr, &mtime, &size)) {
        wxlgelState.fileMtime = mtime;
        wxlgelState.fileSize = size;
        wxlgelState.lastRollTime = mtime;
    }
}
}  // namespace

int wxlgelInit(void)
{
    if (x_PerReport()) return wxlgelOnceInit();
    if (g_ServerDynamics.msgFileLoaded && !g_ServerDynamics.msgFileError) return 0;
    fprintf(stderr, "Failed to find error message file handle for event logging.\n");
    return 1;
}

int wxlgelOpenLogFile(void)
{
    if (x_PerReport()) return wxlgelOnceOpen();
    const char *dir = x_LogDir();
    const XMLCfg_EventLogT *el = x_EventLog();
    const char *own = el ? XMLCfg_SharedPtr(el->fileName) : nullptr;
    const char *name = own ? own : globalCfg.eventLogFile;
    char path[512];
    size_t dl = strlen(dir);
    snprintf(path, sizeof path, "%s%s%s", dir, dl && dir[dl - 1] == '/' ? "" : "/", name);
    wxtx tp = {static_cast<uint32_t>(strlen(path)), path};

    // The open writes the header of a new file through the event log: the
    // line lock keeps other threads' lines out of it and of the swap.
    pthread_mutex_lock(&g_lineLock);
    wxioFile *kept = g_ServerDynamics.pLogFile;
    wxioFile *file = nullptr;
    int rc = wxioFileOpen(&tp, wxioFtEventLog, wxioOpenAppend, nullptr, nullptr, &file);
    if (rc != 0 || !file) {
        g_ServerDynamics.pLogFile = kept;
        pthread_mutex_unlock(&g_lineLock);
        fprintf(stderr, "Could not open event log file: %s\n", path);
        fprintf(stderr, "Event logging defaulting to stderr\n");
        return 0;
    }
    g_ServerDynamics.pLogFile = file;
    g_logFileOpened = 1;
    pthread_mutex_unlock(&g_lineLock);

    x_FillRollTimes(file);
    if (!g_inRollOver) (void)wxlgEventRollover(0, wxlgelClock ? wxlgelClock() : wxdtGetTime());
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification, static_cast<unsigned>(getpid()));
    const XMLCfg_EventLogDirT *d = globalCfg.eventLogDirSettings;
    if (d && d->bufferEnabled && x_LogType(el) != 2) {
        pthread_mutex_lock(&g_lineLock);
        if (g_ServerDynamics.pLogFile)
            wxioFileSetBuffered(g_ServerDynamics.pLogFile, d->bufferSize, 0, static_cast<int64_t>(d->flushInterval));
        pthread_mutex_unlock(&g_lineLock);
    }
    return 1;
}

void wxlgelFlushRepeats(void)
{
    pthread_mutex_lock(&g_lineLock);
    const int64_t now = wxlgelClock ? wxlgelClock() : wxdtGetTime();
    for (x_RepeatT &r : g_repeat) {
        x_RepeatWriteCount(&r, now);
        r.valid = 0;
    }
    for (x_RepeatMsgT &r : g_repeatMsg) {
        x_RepeatMsgWriteCount(&r, now);
        r.valid = 0;
    }
    pthread_mutex_unlock(&g_lineLock);
}

void wxlgelCloseLogFile(void)
{
    if (x_PerReport()) {
        wxlgelOnceClose();
        return;
    }
    wxlgelFlushRepeats();
    pthread_mutex_lock(&g_lineLock);
    wxioFile *f = g_ServerDynamics.pLogFile;
    g_ServerDynamics.pLogFile = nullptr;
    pthread_mutex_unlock(&g_lineLock);
    if (f) wxioFileClose(f, 0, nullptr, nullptr);
}

void wxlgelSetBuffering(int on)
{
    XMLCfg_EventLogDirT *d = globalCfg.eventLogDirSettings;
    if (!d) return;
    const uint32_t want = on ? 1u : 0u;
    // Lines are written whole under the line lock: none is half in the
    // buffer when it comes or goes.
    pthread_mutex_lock(&g_lineLock);
    wxioFile *f = g_ServerDynamics.pLogFile;
    // Standard error (no event-log file) and the XML layout's stand-in
    // stay as they are, as at the open.
    if (f && f->type != wxioFtGeneric && x_LogType(x_EventLog()) != 2) {
        if (want && !f->buffer) (void)wxioFileSetBuffered(f, d->bufferSize, 0, static_cast<int64_t>(d->flushInterval));
        else if (!want && f->buffer) (void)wxioFileSetNonBuffered(f);
    }
    XMLCfg_SharedSet(d->bufferEnabled, want);
    pthread_mutex_unlock(&g_lineLock);
}

int wxlgEventRollover(int force, int64_t now)
{
    XMLCfg_EventLogT *el = x_EventLog();
    if (!el || !globalCfg.eventLogDirSettings) return WXSTATUS_SUCCESS;
    pthread_mutex_lock(&g_lineLock);
    wxioFile *f = g_ServerDynamics.pLogFile;
    pthread_mutex_unlock(&g_lineLock);
    if (!f || f->type == wxioFtGeneric) return WXSTATUS_FAILURE;
    XMLCfg_RollOverT *ro = el->rollOver;
    if (!ro) return WXSTATUS_LG_NOTROLLED_OVER;
    const bool noRetention = !ro->retention || (ro->retention->count == 0 && ro->retention->maxRepSize == 0);
    if (!force && ro->maxLogSize == 0 && (ro->numSchedules == 0 || ro->frequency == 0) && noRetention)
        return WXSTATUS_LG_NOTROLLED_OVER;
    struct tm nowTm;
    memset(&nowTm, 0, sizeof nowTm);
    if (ro->gmt) SS_gmtime(now, &nowTm);
    else SS_localtime(now, &nowTm);
    if (wxlgelState.lastRollTime == 0) {
        if (!f->path.ptr || !f->path.len) return WXSTATUS_FAILURE;
        x_FillRollTimes(f);
    }
    if (!wxlgShouldRollOver(force, f, wxlgelState.lastRollTime, now, ro, &wxlgelState.lastRollTm, &nowTm))
        return WXSTATUS_SUCCESS;
    wxlgelState.lastRollTm = nowTm;
    wxlgelState.lastRollTime = now;
    if (!f->path.ptr || !f->path.len) {
        LOG_IOResume(ro);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    char dated[512];
    wxtx out = {sizeof dated - 1, dated};
    if (!wxioFileUniqueFileName(&f->path, &out) || wxioFileExists(&out)) {
        LOG_IOResume(ro);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }

    // Close, rename and reopen as one step for the other reporters; the
    // counts of repeated lines go into the file that holds the lines.
    pthread_mutex_lock(&g_lineLock);
    wxlgelFlushRepeats();
    g_inRollOver = 1;
    wxioFileClose(f, wxioOpenKeepObject, nullptr, nullptr);
    g_ServerDynamics.pLogFile = nullptr;
    int rc = wxioFileRename(&f->path, &out);
    if (rc != 0) {
        wxlgelOpenLogFile();
        g_inRollOver = 0;
        pthread_mutex_unlock(&g_lineLock);
        wxlgReport_Inform(12812, wxlgModLogging, wxlgSevAlert, f->path.ptr, dated);
        wxioFileFree(f);
        LOG_IOResume(ro);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    const char *own = XMLCfg_SharedPtr(el->fileName);
    const char *name = own ? own : globalCfg.eventLogFile;
    wxlgRetainRepository(x_LogDir(), name, ro);
    wxlgelOpenLogFile();
    g_inRollOver = 0;
    pthread_mutex_unlock(&g_lineLock);
    LOG_IOResume(ro);
    wxioFileFree(f);
    return WXSTATUS_SUCCESS;
}

int wxlgeRollOverNow(void) { return wxlgEventRollover(1, wxlgelClock ? wxlgelClock() : wxdtGetTime()); }

// ---------------------------------------------------------------------------
// Start and stop

int wxlgEventLogOpened(void)
{
    pthread_mutex_lock(&g_lineLock);
    const int opened = g_logFileOpened;
    pthread_mutex_unlock(&g_lineLock);
    return opened;
}

void wxlgSetLevelBeforeConfig(int level) { g_levelBeforeConfig = level < 0 ? 0u : static_cast<uint32_t>(level); }

void wxlgKeepStartReasons(int on)
{
    pthread_mutex_lock(&g_lineLock);
    g_keepStartReasons = on;
    pthread_mutex_unlock(&g_lineLock);
}

void wxlgelKeepStartReason(const char *text, uint32_t len, const char *extra, uint32_t extraLen)
{
    pthread_mutex_lock(&g_lineLock);
    if (g_keepStartReasons) x_KeepStartReason(text, len, extra, extraLen);
    pthread_mutex_unlock(&g_lineLock);
}

int wxlgStartReasons(char *out, size_t size)
{
    if (!out || !size) return 0;
    pthread_mutex_lock(&g_lineLock);
    const size_t n = g_startReasonsLen < size - 1 ? g_startReasonsLen : size - 1;
    memcpy(out, g_startReasons, n);
    out[n] = '\0';
    pthread_mutex_unlock(&g_lineLock);
    return static_cast<int>(n);
}

const char *wxlgEventLogDir(void) { return globalCfg.eventLogDir; }
const char *wxlgEventLogFile(void) { return globalCfg.eventLogFile; }

int wxlgReport_Startup(void)
{
    LOG_Startup();
    wxlgLogMsgStartup(1);
    XMLCfg_EventLogT *el = x_EventLog();
    if (x_LogType(el) == 2) {
        wxtdMutex_NewF(&globalCfg.ezhLock, WXMM_COMMENT);
        int rc = pddmInit(&globalCfg.ezhLibHandle, "US7ASCII");
        if (rc != 0) {
            XMLCfg_SharedSet(el->logType, 1u);
            globalCfg.eventLogLayout = 1;
            wxlgReport_Inform(9716, wxlgModMain, wxlgSevAlert, rc);
            return 0;
        }
        const XMLCfg_RollOverT *ro = el->rollOver;
        uint32_t maxLog = ro ? ro->maxLogSize : 0;
        uint32_t maxRep = ro ? (ro->retention && ro->retention->maxRepSize > maxLog ? ro->retention->maxRepSize : maxLog) : 0;
        const XMLCfg_EventLogDirT *d = globalCfg.eventLogDirSettings;
        const char *rep = d && d->logRepName && d->logRepName[0] ? d->logRepName : "event_logs";
        mkdir(x_LogDir(), 0750);
        rc = pddmOpen(&globalCfg.ezhLibHandle, &globalCfg.ezhLogHandle, x_LogDir(), rep, maxLog * 1024, maxRep * 1024, 0);
        if (rc != 0) {
            XMLCfg_SharedSet(el->logType, 1u);
            globalCfg.eventLogLayout = 1;
            wxlgReport_Inform(9717, wxlgModMain, wxlgSevAlert, rc);
            return 0;
        }
        wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification, static_cast<unsigned>(getpid()));
    } else {
        // The file is created and owned by the identity the server will run
        // as, even while it still runs as root.
        uint32_t uid = 0, gid = 0;
        const int switchId = globalCfg.identity != nullptr;
        if (switchId && !wxuxSetEffectiveMarlpostIdentity(&uid, &gid)) return 0;
        // The log directory is made when missing, as the other logs need it.
        mkdir(x_LogDir(), 0750);
        (void)wxlgelInit();
        const int opened = wxlgelOpenLogFile();
        char as[64] = "";
        if (switchId && !opened && uid == 0 && geteuid() != 0) wxmnUserName(geteuid(), as, sizeof as);
        if (switchId && !wxuxSetEffectiveIdentity(uid, gid)) return 0;
        // A server that gave up root and cannot write its own event log
        // says so and does not start: it would run with its events lost.
        if (as[0]) {
            wxlgReport_Inform(9542, wxlgModLogging, wxlgSevAlert, as, "event log in", x_LogDir());
            return 0;
        }
    }
    wxlgReqLogStartup();
    wxlgelState.traceHdl = wxdgTraceOpen(11);
    return 1;
}

void wxlgelCleanUp(void)
{
    if (x_PerReport()) {
        wxlgelOnceCleanUp();
        return;
    }
    wxlgReport_Inform(8514, wxlgModLogging, wxlgSevNotification, static_cast<unsigned>(getpid()));
    if (!g_ServerDynamics.msgFileError) g_ServerDynamics.msgFileLoaded = 0;
}

void wxlgReport_Shutdown(void)
{
    if (wxlgelState.traceHdl) {
        wxdgTraceClose(wxlgelState.traceHdl);
        wxlgelState.traceHdl = nullptr;
    }
    wxlgReqLogShutdown();
    wxlgelCloseLogFile();
    LOG_Shutdown();
}
