// Trace files: one per enabled trace component, "<logs>/<base>_<pid>.trc",
// opened by the component's first user and kept until shut-down; the
// code-path trace; the system library's memory trace; the diagnostic-event
// table.
#include "wxdg.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mcheck.h>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "io/wxio.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// The array index is the component number, and the rows of wxdgTraceCtx use the same index. The
// num column is dropped here, so the order of the lines in the table file has to agree with the
// numbers.
const wxdgTraceComponentT wxdgTraceComponents[wxdgTraceComponentCount] = {
#define WXDG_TRACE_COMPONENT(num, id, name, base) {name, base},
#include "wxdg_components.tbl"
#undef WXDG_TRACE_COMPONENT
};
static_assert(wxdgTraceComponentCount == 13, "13 trace components");
static_assert(wxdgTcCodepath == 10 && wxdgTcFiber == 12 && wxdgTcSsl == 8 && wxdgTcStats == 3,
              "trace component numbers");

// Null until wxdgTraceStartup and again after wxdgTraceShutdown; the functions that take a
// component number test it first.
wxdgTraceRowT *wxdgTraceCtx = nullptr;
wxdgCodepathCtxT wxdgCodepathCtx = {0, nullptr};
// The file wxdgTrace_x writes to, as that function takes no file argument. wxdgTracePrintf and
// wxdgTraceCodepath set it for their own thread before they call it.
constinit thread_local wxioFile *wxdgTraceFileHandle = nullptr;
uint32_t wxdgMemTraceEnabled = 0;
// Two-level table of event flags: a page is allocated when the first event in its range is set, so
// a null page means that none of its events is on.
uint32_t *wxdgevtTree[wxdgevtPageCount];

namespace {
constexpr size_t kTracePathMax = 510;
constexpr uint32_t kTraceOpenFlags = wxioOpenStdio | wxioOpenAppend;   // 8194
constexpr uint32_t kComponentNameMax = 20;
// The product's version suffix (none for this release).
const char kVersionSuffix[] = "";

// Serialises the opening of component files: two first users of one
// component must not both open its file.
std::mutex g_openLock;

void x_OpenLock() { g_openLock.lock(); }
void x_OpenUnlock() { g_openLock.unlock(); }

// Local time of now with microseconds.
struct Stamp {
    int h, m, s, us;
};
Stamp x_Now()
{
    wxdtTimeVal tv;
    wxdtGetTimeVal(&tv);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    SS_localtime(tv.sec, &tm);
    return Stamp{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.usec)};
}

// Looks at the format, not at the formatted text: a "%s" whose argument ends in a newline still
// counts as an unfinished line.
int x_EndsWithNewline(const char *fmt)
{
    size_t n = fmt ? strlen(fmt) : 0;
    return n > 0 && fmt[n - 1] == '\n' ? 1 : 0;
}

void x_TraceV(wxioFile *f, const char *fmt, va_list ap)
{
    if (!f) return;
    wxioFilePrintf(f, fmt, ap);
    wxioFileFlush(f);
}

void x_Trace(wxioFile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void x_Trace(wxioFile *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    x_TraceV(f, fmt, ap);
    va_end(ap);
}

// Appends piece to the path when the whole stays within the limit.
int x_AddPiece(char *path, size_t *len, const char *piece)
{
    size_t n = strlen(piece);
    // The limit leaves out the terminator, for which the caller's buffer has one byte more. A
    // refused piece leaves path and length as they were.
    if (*len + n > kTracePathMax) return 0;
    memcpy(path + *len, piece, n + 1);
    *len += n;
    return 1;
}

void x_Enable(wxdgTraceRowT *row, uint32_t mask, uint32_t value)
{
    // The first print on a newly enabled row has to begin with a time stamp.
    row->lineStart.store(1);
    // A mask of 0 stands for all bits, since a row with no bits would never print.
    row->mask.store(mask ? mask : 0xFFFFFFFFu);
    row->value.store(value);
    // Stored last, so that a thread that sees the row enabled also sees its mask and value.
    row->enabled.store(1);
}

// The configured entry only has to be a prefix of the component's name, in any letter case, and
// only its first 20 characters count. An empty entry matches whatever it is compared with.
int x_NameMatches(const char *entry, const char *component)
{
    size_t n = strlen(entry);
    if (n > kComponentNameMax) n = kComponentNameMax;
    if (strlen(component) < n) return 0;
    for (size_t i = 0; i < n; ++i)
        if (g_tolower_wxstr[static_cast<unsigned char>(entry[i])] !=
            g_tolower_wxstr[static_cast<unsigned char>(component[i])])
            return 0;
    return 1;
}

void x_CloseFile(wxdgTraceRowT *row)
{
    // The exchange hands the file to one caller only, so closing a row twice is harmless.
    // wxdgTraceShutdown depends on this, because the code-path row is closed by itself and then
    // again in the loop.
    wxioFile *f = row->file.exchange(nullptr);
    if (!f) return;
    if (f->stream) {
        char when[129];
        int n = wxdtFormatTime(wxdtGetTime(), when, 128);
        if (n <= 0) when[0] = '\0';
        x_Trace(f, "/* [Closing Trace File]\n");
        x_Trace(f, "** %s %s%s\n** %s\n", vv_Application, vv_Version, kVersionSuffix, vv_Notice);
        x_Trace(f, "** %s\n", wxmnBuildVersion);
        x_Trace(f, "** %s", when);
        x_Trace(f, "*/\n");
    }
    wxioFileClose(f, 0, nullptr, nullptr);
}
}  // namespace

// Lets callers outside hold the open lock over a longer stretch. Each lock needs its unlock, and
// the holding thread must not open an enabled component in between: the mutex is not recursive and
// wxdgTraceOpen would wait for itself.
void wxdgTraceForkLock(void) { x_OpenLock(); }
void wxdgTraceForkUnlock(void) { x_OpenUnlock(); }

// ---------------------------------------------------------------------------
// Components

void wxdgTraceStartup(void)
{
    // A second start without a shut-down between is reported and leaves the existing rows in use.
    if (wxdgTraceCtx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    void *blk = wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxdgTraceRowT) * wxdgTraceComponentCount),
                            &initValZero_wxmmg, WXMM_COMMENT);
    wxdgTraceRowT *rows = static_cast<wxdgTraceRowT *>(blk);
    // The block is raw memory and the rows hold atomics, so each is constructed in place;
    // wxdgTraceShutdown destroys them by hand before it frees the block.
    for (int i = 0; i < wxdgTraceComponentCount; ++i) new (&rows[i]) wxdgTraceRowT{};

    uint32_t count = globalCfg.tracing ? globalCfg.tracingCount : 0;
    const XMLCfg_TracingEntryT *entries = globalCfg.tracing;
    // ANY enables everything only as the sole entry. Beside other entries it is compared with the
    // component names like any other text.
    if (count == 1 && entries[0].name && strlen(entries[0].name) == 3 && wxstrzciEqualF(entries[0].name, "ANY")) {
        for (int i = 0; i < wxdgTraceComponentCount; ++i) x_Enable(&rows[i], 0xFFFFFFFFu, 0);
    } else {
        for (uint32_t e = 0; e < count; ++e) {
            const char *name = entries[e].name;
            WXDG_ASSERT(name != nullptr, wxdgasrtUInt, e);
            if (!name) continue;
            // The search runs from the highest number down and stops at the first match, so one
            // entry enables at most one component. An entry that is a prefix of two names takes
            // the higher numbered.
            for (int c = wxdgTraceComponentCount - 1; c >= 0; --c) {
                if (x_NameMatches(name, wxdgTraceComponents[c].name)) {
                    x_Enable(&rows[c], entries[e].mask, entries[e].value);
                    break;
                }
            }
        }
    }
    // Set only once the rows are filled, and before the code-path trace is opened below, because
    // wxdgTraceOpen answers null without it.
    wxdgTraceCtx = rows;
    if (!wxdgCodepathCtx.setUp) {
        // The row is null when the code-path component is not enabled, and wxdgTraceCodepath then
        // returns at once.
        wxdgCodepathCtx.row = wxdgTraceOpen(wxdgTcCodepath);
        wxdgCodepathCtx.setUp = 1;
    }
}

void wxdgTraceShutdown(void)
{
    if (!wxdgTraceCtx) return;
    if (wxdgCodepathCtx.row) x_CloseFile(wxdgCodepathCtx.row);
    wxdgCodepathCtx.row = nullptr;
    wxdgCodepathCtx.setUp = 0;
    for (int c = wxdgTraceComponentCount - 1; c >= 0; --c) x_CloseFile(&wxdgTraceCtx[c]);
    wxdgTraceRowT *rows = wxdgTraceCtx;
    // Cleared before the rows are destroyed, so that later opens answer null. Row pointers handed
    // out earlier by wxdgTraceOpen end here and must not be used any more.
    wxdgTraceCtx = nullptr;
    for (int i = 0; i < wxdgTraceComponentCount; ++i) rows[i].~wxdgTraceRowT();
    wxmmFreeF(rows, WXMM_COMMENT);
}

wxdgTraceRowT *wxdgTraceOpen(int component)
{
    if (!wxdgTraceCtx || component < 0 || component >= wxdgTraceComponentCount) return nullptr;
    wxdgTraceRowT *row = &wxdgTraceCtx[component];
    if (!row->enabled.load()) return nullptr;

    x_OpenLock();
    wxioFile *open = row->file.load();
    // A file that is already open is shared by all users of the component. One without a stream
    // counts as open only when its state says so and it is not on descriptor 2, standard error.
    if (open && (open->stream || (open->fd != 2 && (open->state & wxioStateOpen)))) {
        x_OpenUnlock();
        return row;
    }
    // Without a logs directory there is no place for the file.
    const char *logs = Env_GetQuenvarLogsDir();
    char path[kTracePathMax + 1];
    char pid[32];
    snprintf(pid, sizeof pid, "_%ld", static_cast<long>(getpid()));
    size_t len = 0;
    path[0] = '\0';
    // The chain stops at the first piece that does not fit. With logs directory /l, file base abc
    // and process 42 the path becomes /l/abc_42.trc.
    int built = logs && logs[0] && x_AddPiece(path, &len, logs) && x_AddPiece(path, &len, "/") &&
                x_AddPiece(path, &len, wxdgTraceComponents[component].fileBase) && x_AddPiece(path, &len, pid) &&
                x_AddPiece(path, &len, ".trc");
    wxioFile *f = nullptr;
    if (built) {
        wxtx name{static_cast<uint32_t>(len), path};
        if (wxioFileOpen(&name, wxioFtTraceLog, kTraceOpenFlags, nullptr, nullptr, &f) != 0) f = nullptr;
    }
    if (!f) {
        // A failed open turns the component off, so later users return before the lock instead of
        // trying again, until wxdgTraceEnable switches it back on.
        row->enabled.store(0);
        x_OpenUnlock();
        return nullptr;
    }
    row->file.store(f);
    Stamp t = x_Now();
    x_Trace(f, "[%02d:%02d:%02d.%06d]\n", t.h, t.m, t.s, t.us);
    x_Trace(f, "[%02d:%02d:%02d.%06d] %s %s%s\n", t.h, t.m, t.s, t.us, vv_Application, vv_Version, kVersionSuffix);
    x_Trace(f, "[%02d:%02d:%02d.%06d] %s\n", t.h, t.m, t.s, t.us, vv_Notice);
    x_Trace(f, "[%02d:%02d:%02d.%06d] %s\n", t.h, t.m, t.s, t.us, wxmnBuildVersion);
    x_Trace(f, "[%02d:%02d:%02d.%06d] File %s\n", t.h, t.m, t.s, t.us, path);
    // The mask is widened as a signed number: with a 64-bit long, 0xFFFFFFFF is printed as
    // 0xffffffffffffffff.
    x_Trace(f, "[%02d:%02d:%02d.%06d] Mask 0x%lx\n", t.h, t.m, t.s, t.us,
            static_cast<unsigned long>(static_cast<long>(static_cast<int32_t>(row->mask.load()))));
    x_Trace(f, "[%02d:%02d:%02d.%06d] Value %lu\n", t.h, t.m, t.s, t.us, static_cast<unsigned long>(row->value.load()));
    x_Trace(f, "[%02d:%02d:%02d.%06d]\n", t.h, t.m, t.s, t.us);
    wxioFileFlush(f);
    x_OpenUnlock();
    return row;
}

void wxdgTraceClose(wxdgTraceRowT *row)
{
    if (row) x_CloseFile(row);
}

void wxdgTraceFlush(wxdgTraceRowT *row)
{
    if (!row) return;
    wxioFile *f = row->file.load();
    if (f && (f->state & wxioStateOpen)) wxioFileFlush(f);
}

// The result tells whether the format ended its line, not whether anything was written; it is the
// same when the thread has no file.
int wxdgTrace_x(const char *fmt, ...)
{
    wxioFile *f = wxdgTraceFileHandle;
    if (f) {
        va_list ap;
        va_start(ap, fmt);
        x_TraceV(f, fmt, ap);
        va_end(ap);
    }
    return x_EndsWithNewline(fmt);
}

void wxdgTracePrintf(wxdgTraceRowT *row, uint32_t bits, const char *fmt, ...)
{
    // One common bit is enough: mask 0x6 lets bits 0x2 through and stops 0x1.
    if (!row || !row->enabled.load() || !(row->mask.load() & bits)) return;
    wxioFile *f = row->file.load();
    if (!f) return;
    wxdgTraceFileHandle = f;
    // Only the start of a line gets a time stamp. A call with "a=%d " and then one with "b=%d\n"
    // make a single line with one stamp. The flag belongs to the row, so threads that print to one
    // component share it.
    if (row->lineStart.load()) {
        Stamp t = x_Now();
        wxdgTrace_x("[%02d:%02d:%02d.%06d] ", t.h, t.m, t.s, t.us);
    }
    va_list ap;
    va_start(ap, fmt);
    x_TraceV(f, fmt, ap);
    va_end(ap);
    row->lineStart.store(static_cast<uint32_t>(x_EndsWithNewline(fmt)));
}

int wxdgTraceEnable(int component, uint32_t mask, uint32_t value)
{
    if (!wxdgTraceCtx) return 0;
    if (component < 0 || component >= wxdgTraceComponentCount) return 1;
    wxdgTraceRowT *row = &wxdgTraceCtx[component];
    // A row that is already enabled keeps its mask and value; to change them, disable the
    // component first. The result is 1 even then, and for a number out of range; 0 means only that
    // tracing is not started.
    if (!row->enabled.load()) x_Enable(row, mask, value);
    return 1;
}

int wxdgTraceDisable(int component)
{
    if (!wxdgTraceCtx) return 0;
    // Only the flag changes. An open file stays with the row until it is closed, and is used again
    // if the component is enabled later.
    if (component >= 0 && component < wxdgTraceComponentCount) wxdgTraceCtx[component].enabled.store(0);
    return 1;
}

int wxdgTraceIsActive(void)
{
    return wxdgTraceCtx ? 1 : 0;
}

void wxdgTraceCodepath(const char *text, uint64_t code, int64_t start, int64_t end, const char *path)
{
    wxdgTraceRowT *row = wxdgCodepathCtx.row;
    if (!row) return;
    int64_t elapsed = end - start;
    // For this component the configured value is the shortest time worth a line: with 500, an
    // elapsed time of 499 is dropped and 500 is written.
    if (elapsed < static_cast<int64_t>(row->value.load())) return;
    wxioFile *f = row->file.load();
    if (!f || !f->stream) return;
    const char *base = path ? strrchr(path, '/') : nullptr;
    base = base ? base + 1 : (path ? path : "");
    wxtdThreadT *self = wxtdThread_GetCurrentThread();
    int onMainService = self && wxtdThread_GetThreadType(self) == wxtdThread_MainServiceType();
    // Fibers share the main service threads, so there the fiber identifies the caller (marked M
    // and F); on other threads the thread record does (marked T).
    const void *who = onMainService ? static_cast<const void *>(Async_GetCurrentFiber()) : static_cast<const void *>(self);
    Stamp t = x_Now();
    wxdgTraceFileHandle = f;
    wxdgTrace_x("[%02d:%02d:%02d.%06d]%s%010lld:%s%p:%s:0x%lx:%s\n", t.h, t.m, t.s, t.us, onMainService ? "M" : " ",
                static_cast<long long>(elapsed), onMainService ? "F" : "T", who, text ? text : "",
                static_cast<unsigned long>(code), base);
}

// ---------------------------------------------------------------------------
// Memory trace

void wxdgMemTraceFile(wxtx *buf)
{
    if (!buf || !buf->ptr || buf->len == 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, buf ? buf->len : 0u, wxdgasrtEnd);
        return;
    }
    char pid[24];
    snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
    const char *logs = Env_GetQuenvarLogsDir();
    const char *pieces[5] = {logs ? logs : "", "/", "mq_memtrace_", pid, ".log"};
    uint32_t cap = buf->len, used = 0;
    for (const char *piece : pieces) {
        uint32_t n = static_cast<uint32_t>(strlen(piece));
        // The strict comparison keeps a byte for the terminator: with a capacity of 10 and 4 bytes
        // used, a piece of 5 fits and one of 6 is left out whole.
        if (used + n < cap) {
            memcpy(buf->ptr + used, piece, n);
            used += n;
        }
    }
    buf->ptr[used] = '\0';
    buf->len = used;
}

void wxdgMemEnableTracing(void)
{
    char name[511];
    wxtx b{sizeof name, name};
    wxdgMemTraceFile(&b);
    if (b.len == 0) return;
    // mtrace takes its file name from the environment, so the variable has to be set before the
    // call.
    if (Env_SetEnvVariable(ENV_MALLOC_TRACE, &b) != 0) return;
    mtrace();
    wxdgMemTraceEnabled = 1;
}

void wxdgMemDisableTracing(void)
{
    if (!wxdgMemTraceEnabled) return;
    muntrace();
    wxdgMemTraceEnabled = 0;
}

long wxdgMemInfo(void)
{
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    // The peak resident size, in kilobytes on Linux. It does not fall when memory is released, and
    // 0 means the query failed.
    return ru.ru_maxrss;
}

void wxdgMemStartup(void) {}
void wxdgMemShutdown(void) {}
void wxdgMemTraceStartup(void) { wxdgMemStartup(); }
void wxdgMemTraceShutdown(void) { wxdgMemShutdown(); }

// ---------------------------------------------------------------------------
// Diagnostic events

int wxdgevtSetEvent(uint32_t event)
{
    if (event > wxdgevtMax) return WXSTATUS_FAILURE;
    // A reference, so the page allocated below is stored in the tree itself. If a page held 1024
    // events, event 2050 would be entry 2 of page 2.
    uint32_t *&page = wxdgevtTree[event / wxdgevtPageSize];
    if (!page)
        page = static_cast<uint32_t *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(wxdgevtPageSize * sizeof(uint32_t)),
                                                   &initValZero_wxmmg, WXMM_COMMENT));
    page[event % wxdgevtPageSize] = 1;
    return WXSTATUS_SUCCESS;
}

// Null settings stand for the global trace-dump configuration, and without one there is nothing to
// load. Ids above the maximum are passed over, and the result is success in every case.
int wxdgevtLoadCfg(const XMLCfg_TraceDumpT *settings)
{
    if (!settings) {
        if (!globalCfg.haveTraceDump) return WXSTATUS_SUCCESS;
        settings = &globalCfg.traceDump;
    }
    for (uint32_t i = 0; settings->eventIds && i < settings->eventCount; ++i)
        if (settings->eventIds[i] <= wxdgevtMax) wxdgevtSetEvent(settings->eventIds[i]);
    return WXSTATUS_SUCCESS;
}
