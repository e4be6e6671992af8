// I/O logger: one entry per network operation of the connections whose
// I/O-log flag is set, in one text file.
//
// Entries are formatted outside any lock into pooled buffers; each full
// buffer is written whole under the file mutex, so a long entry may have
// entries of other threads between its parts.  The logger's on/off word,
// its reconfigure request and its disable time are set by the statistics
// commands and read without a lock.
//
// Credentials, cookies and POST parameters never reach the file: the
// values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
// header lines, and the body that follows the headers of a POST request
// (its Content-Length bytes, or up to the next request line when the
// length is not given), are written as "[redacted]", also where a line or
// the body is spread over several entries of one connection.
#include "wxlg.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "net/wxnet_int.h"
#include "process/wxproc.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"

const char *const x_wxlgIOLogOperName[WXLG_IOOP_ROWS] = {
    "None", "Open", "Close", "Send", "Recv", "SSLSend", "SSLRecv", "SSLHshk", "Connect",
    "Suspend", "Resume", "Switch", "Timer", "Abort", "Startup", "Disable", "Advance", "Count"};
const char *const x_wxlgIOLogTypeName[4] = {"N/A", "Frontend", "Backend", "Listener"};

wxlgIOLogStatRowT wxlgIOLoggerStats_x[9];

namespace {
int64_t x_SysClock(void)
{
    uint32_t tps = statistics_timerIntervalsPerSecond;
    uint64_t ticks = statistics_timerCount.load();
    if (tps && ticks) return static_cast<int64_t>(ticks / tps);
    return static_cast<int64_t>(time(nullptr));
}
}  // namespace

int64_t (*wxlgIOLogClock)(void) = x_SysClock;

// The open log file, handed out as the logger's handle.
struct wxlgIOLogFileT {
    uint32_t  magic;
    char     *name;         // the path
    uint32_t  nameLen;
    uint32_t  busy;         // roll-over under way
    int64_t   nextRollCheck;
    char     *dir;
    uint32_t  dirLen;
    wxioFile *file;
};

namespace {
enum : uint32_t {
    kCtxMagic = 0xface3333, kFileMagic = 0xface1111, kBufMagic = 0xface2222,
    kFileBufSize = 32000, kFlushSeconds = 15, kSyncSeconds = 30, kRollCheckSeconds = 60,
    kStartBuffers = 4, kMaxVecPieces = 1024
};

struct wxlgIOLogBufT {
    uint32_t magic;
    wxlgIOLogBufT  *next;
    uint32_t capacity;
    char    *data;
    uint32_t used;
};


struct wxlgIOLogCtxT {
    uint32_t   magic;
    uint64_t   seq;          // under bufMutex
    wxtdMutexT fileMutex;
    wxtdMutexT bufMutex;
    wxlgIOLogBufT    *freeList;
    wxmmCtx   *ctx;
    // Read by every writer without a lock; detached and attached under
    // fileMutex, freed only after it is detached.
    std::atomic<wxlgIOLogFileT *> file;
    // The next event-log synchronisation; kept here rather than with the
    // file so that a writer never reads a file record that a concurrent
    // reconfiguration has freed.
    int64_t    nextSync;
};

// The run-time fields the logger keeps in the tail of its configuration
// record.
struct x_RunT {
    uint32_t  reconfigure;
    int64_t   disableTick;  // seconds of the logger's clock; 0 never
    struct tm lastCheckTm;
    int64_t   lastCheckTime;
};
static_assert(sizeof(x_RunT) <= sizeof(XMLCfg_IOLoggerT::runWords), "run-time fields fit the record");

std::atomic<wxlgIOLogCtxT *> x_wxlgIOLogCtx{nullptr};
// Creating the state may be asked for by the first writer of any thread.
pthread_mutex_t x_createLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> x_wxlgIOLogPendingBuffers{0};

XMLCfg_IOLoggerT *x_Cfg(void)
{
    return globalCfg.diagnostics ? globalCfg.diagnostics->ioLogger : nullptr;
}
x_RunT *x_Run(XMLCfg_IOLoggerT *io) { return reinterpret_cast<x_RunT *>(io->runWords); }

uint32_t x_LoadU32(uint32_t &w) { return std::atomic_ref<uint32_t>(w).load(); }
void x_StoreU32(uint32_t &w, uint32_t v) { std::atomic_ref<uint32_t>(w).store(v); }
int64_t x_LoadI64(int64_t &w) { return std::atomic_ref<int64_t>(w).load(); }
void x_StoreI64(int64_t &w, int64_t v) { std::atomic_ref<int64_t>(w).store(v); }

uint32_t x_BufCapacity(void)
{
    uint32_t data = globalCfg.docBufferSize ? globalCfg.docBufferSize : 8152;
    return 2 * data - static_cast<uint32_t>(sizeof(wxmmGenBlkHdr));
}

void x_LocalStamp(char *out, size_t size)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    snprintf(out, size, "%02d:%02d:%02d:%06ld", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
}

void wxlgIOLogEventLogSync(void)
{
    wxlgIOLogCtxT *c = x_wxlgIOLogCtx.load();
    uint64_t seq = 0;
    if (c) {
        wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
        seq = c->seq;
        wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
    }
    char stamp[32];
    x_LocalStamp(stamp, sizeof stamp);
    wxlgReport_Inform(12821, wxlgModLoggingCore, wxlgSevDebug, static_cast<unsigned long long>(seq), stamp);
}

wxlgIOLogCtxT *x_CreateState(void)
{
    if (wxlgIOLogCtxT *have = x_wxlgIOLogCtx.load()) return have;
    pthread_mutex_lock(&x_createLock);
    if (wxlgIOLogCtxT *have = x_wxlgIOLogCtx.load()) {
        pthread_mutex_unlock(&x_createLock);
        return have;
    }
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    auto *c = static_cast<wxlgIOLogCtxT *>(wxmmMallocF(ctx, sizeof(wxlgIOLogCtxT), &initValZero_wxmmg, WXMM_COMMENT));
    c->magic = kCtxMagic;
    c->ctx = ctx;
    wxtdMutex_NewF(&c->fileMutex, WXMM_COMMENT);
    wxtdMutex_NewF(&c->bufMutex, WXMM_COMMENT);
    x_wxlgIOLogCtx.store(c);
    pthread_mutex_unlock(&x_createLock);
    return c;
}

wxlgIOLogBufT *x_NewBuf(wxlgIOLogCtxT *c)
{
    auto *b = static_cast<wxlgIOLogBufT *>(wxmmMallocF(c->ctx, sizeof(wxlgIOLogBufT), &initValZero_wxmmg, WXMM_COMMENT));
    b->magic = kBufMagic;
    b->capacity = x_BufCapacity();
    b->data = static_cast<char *>(wxmmMallocF(c->ctx, static_cast<int32_t>(b->capacity), nullptr, WXMM_COMMENT));
    return b;
}

// A buffer for a new entry and the entry's number; null while the process
// shuts down (the logger's own entries are still taken then).
wxlgIOLogBufT *x_TakeBuf(wxlgIOLogCtxT *c, int internal, uint64_t *seq)
{
    if (!internal && wxtdThread_GetTerminate() != 0) return nullptr;
    wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
    wxlgIOLogBufT *b = c->freeList;
    if (b) c->freeList = b->next;
    *seq = ++c->seq;
    x_wxlgIOLogPendingBuffers.fetch_add(1);
    wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
    if (!b) b = x_NewBuf(c);
    b->next = nullptr;
    b->used = 0;
    return b;
}

void x_ReturnBuf(wxlgIOLogCtxT *c, wxlgIOLogBufT *b)
{
    wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
    b->next = c->freeList;
    c->freeList = b;
    x_wxlgIOLogPendingBuffers.fetch_sub(1);
    wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
}

void x_FreeBuffers(wxlgIOLogCtxT *c)
{
    wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
    wxlgIOLogBufT *b = c->freeList;
    c->freeList = nullptr;
    wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
    while (b) {
        wxlgIOLogBufT *n = b->next;
        wxmmFreeF(b->data, WXMM_COMMENT);
        wxmmFreeF(b, WXMM_COMMENT);
        b = n;
    }
}

// Writes the buffer's bytes to the file when the logger is on (or the
// entry is the logger's own); a failed write switches the logger off.
void x_WriteBuf(wxlgIOLogCtxT *c, wxlgIOLogBufT *b, int internal)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    if (!io || b->used == 0) return;
    if (!internal && !x_LoadU32(io->enabledNow)) return;
    int failed = 0;
    char name[512];
    name[0] = '\0';
    wxtdMutex_WaitForLockF(&c->fileMutex, WXMM_COMMENT);
    wxlgIOLogFileT *f = c->file.load();
    if (f && f->file) {
        wxioVector v{};
        v.entries[0].iov_base = b->data;
        v.entries[0].iov_len = b->used;
        v.count = 1;
        if (wxioFileWrite(f->file, &v) != 0) {
            failed = 1;
            snprintf(name, sizeof name, "%s", f->name);
        }
    }
    wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);
    if (failed) {
        x_StoreU32(io->enabledNow, 0);
        wxlgReport_Inform(13818, wxlgModLogging, wxlgSevNotification, name);
    }
}

// Appends to the buffer; a text that does not fit whole is left out.
void x_Field(wxlgIOLogBufT *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void x_Field(wxlgIOLogBufT *b, const char *fmt, ...)
{
    char tmp[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof tmp) return;
    if (b->used + static_cast<uint32_t>(n) > b->capacity) return;
    memcpy(b->data + b->used, tmp, static_cast<size_t>(n));
    b->used += static_cast<uint32_t>(n);
}

void x_Addr(wxlgIOLogBufT *b, const char *label, const char *text, uint32_t port)
{
    char portText[16];
    if (port) snprintf(portText, sizeof portText, "%u", port);
    else snprintf(portText, sizeof portText, "-");
    x_Field(b, "[%s: %s:%s] ", label, text && *text ? text : "-", portText);
}

void x_Header(wxlgIOLogBufT *b, uint64_t seq, const wxlgIOLogConInfoT *info, const wxnetErrT *err, uint32_t op,
              uint32_t status, uint32_t len)
{
    char stamp[32];
    x_LocalStamp(stamp, sizeof stamp);
    uint32_t kind = info && info->kind >= 1 && info->kind <= 3 ? info->kind : 0;
    x_Field(b, "\n");
    x_Field(b, "[seq: %" PRIu64 "] ", seq);
    x_Field(b, "[time: %s] ", stamp);
    x_Field(b, "[type: %s] ", x_wxlgIOLogTypeName[kind]);
    x_Field(b, "[cmd: %s] ", op < WXLG_IOOP_ROWS ? x_wxlgIOLogOperName[op] : "None");
    x_Field(b, "\n");
    if (info && info->conId) x_Field(b, "[cid: %u] ", info->conId);
    else x_Field(b, "[cid: -] ");
    x_Addr(b, "local", info ? info->localText : nullptr, info ? info->localPort : 0);
    if (kind == 3) x_Addr(b, "remote", nullptr, 0);
    else x_Addr(b, "remote", info ? info->remoteText : nullptr, info ? info->remotePort : 0);
    x_Field(b, "\n");
    x_Field(b, "[ecid: %s] ", info && info->ecid && *info->ecid ? info->ecid : "-");
    if (info && info->fd != -1 && info->fd != 0) x_Field(b, "[fd: %d] ", info->fd);
    x_Field(b, "[len: %u] ", len);
    if (status != 0 && status != 1 && status != WXNET_WOULD_BLOCK && err) {
        wxtx pri = WXTX_EMPTY_STRING, gen = WXTX_EMPTY_STRING, ose = WXTX_EMPTY_STRING;
        wxnetErrGetPriMsg(err, &pri);
        wxnetErrGetGenMsg(err, &gen);
        wxnetErrGetOsdMsg(err, &ose);
        x_Field(b, "[status: %u:%.*s, generic:%.*s, OSerror:%.*s] ", status, static_cast<int>(pri.len),
                pri.ptr ? pri.ptr : "", static_cast<int>(gen.len), gen.ptr ? gen.ptr : "",
                static_cast<int>(ose.len), ose.ptr ? ose.ptr : "");
    } else {
        x_Field(b, "[status: %u] ", status);
    }
    x_Field(b, "\n");
}

// ---- the data of an entry ----------------------------------------------------

// The header lines whose values are secrets.
const char *const kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
const char kRedacted[] = "[redacted]";

enum : uint32_t { kRedLineStart = 0, kRedPass = 1, kRedValue = 2, kRedBody = 3 };

// Where the redaction stands in the byte stream of one direction of a
// connection.  It is carried from one entry to the next of the same
// connection and direction, so that a header line or a request body cut
// across several receives or sends is redacted as a whole.
struct x_RedT {
    uint32_t red;           // kRed...
    char     name[24];      // a header name being gathered at a line start
    uint32_t nameLen;
    uint32_t nameShown;     // bytes of it written by an earlier entry
    int      firstLine;     // on the first line of a message
    int      post;          // the message is a POST request
    int      lengthHeader;  // the value being passed is Content-Length's
    int      lengthSeen;
    int64_t  length;        // its value
    int64_t  bodyLeft;      // kRedBody: bytes of the body left; -1 unknown
};

void x_RedInit(x_RedT *r)
{
    memset(r, 0, sizeof *r);
    r->red = kRedLineStart;
    r->firstLine = 1;
}

// The carried states, by connection id and direction.  Entries of one
// connection come from its NetUser thread and from fibers; the table is
// taken only to load and to store a state.
enum : uint32_t { kRedSlots = 512, kRedProbe = 8 };
struct x_RedSlotT {
    uint32_t conId;         // 0: free
    uint32_t dir;           // 1 receiving, 2 sending
    uint64_t stamp;         // last use, for replacing the oldest
    x_RedT   st;
};
x_RedSlotT x_redSlots[kRedSlots];
uint64_t x_redStamp = 0;
pthread_mutex_t x_redLock = PTHREAD_MUTEX_INITIALIZER;

uint32_t x_RedDir(uint32_t op)
{
    if (op == WXLG_IOOP_RECV || op == WXLG_IOOP_SSLRECV) return 1;
    if (op == WXLG_IOOP_SEND || op == WXLG_IOOP_SSLSEND) return 2;
    return 0;
}

uint32_t x_RedHome(uint32_t conId, uint32_t dir) { return (conId * 2u + dir) % kRedSlots; }

void x_RedLoad(uint32_t conId, uint32_t dir, x_RedT *r)
{
    x_RedInit(r);
    if (!conId || !dir) return;
    pthread_mutex_lock(&x_redLock);
    for (uint32_t k = 0; k < kRedProbe; ++k) {
        x_RedSlotT &sl = x_redSlots[(x_RedHome(conId, dir) + k) % kRedSlots];
        if (sl.conId == conId && sl.dir == dir) {
            *r = sl.st;
            break;
        }
    }
    pthread_mutex_unlock(&x_redLock);
}

void x_RedStore(uint32_t conId, uint32_t dir, const x_RedT *r)
{
    if (!conId || !dir) return;
    pthread_mutex_lock(&x_redLock);
    x_RedSlotT *use = nullptr;
    for (uint32_t k = 0; k < kRedProbe && !use; ++k) {
        x_RedSlotT &sl = x_redSlots[(x_RedHome(conId, dir) + k) % kRedSlots];
        if (sl.conId == conId && sl.dir == dir) use = &sl;
    }
    for (uint32_t k = 0; k < kRedProbe && !use; ++k) {
        x_RedSlotT &sl = x_redSlots[(x_RedHome(conId, dir) + k) % kRedSlots];
        if (sl.conId == 0) use = &sl;
    }
    if (!use) {
        use = &x_redSlots[x_RedHome(conId, dir)];
        for (uint32_t k = 1; k < kRedProbe; ++k) {
            x_RedSlotT &sl = x_redSlots[(x_RedHome(conId, dir) + k) % kRedSlots];
            if (sl.stamp < use->stamp) use = &sl;
        }
    }
    use->conId = conId;
    use->dir = dir;
    use->stamp = ++x_redStamp;
    use->st = *r;
    pthread_mutex_unlock(&x_redLock);
}

// The connection is gone: its states go with it.
void x_RedDrop(uint32_t conId)
{
    if (!conId) return;
    pthread_mutex_lock(&x_redLock);
    for (uint32_t dir = 1; dir <= 2; ++dir)
        for (uint32_t k = 0; k < kRedProbe; ++k) {
            x_RedSlotT &sl = x_redSlots[(x_RedHome(conId, dir) + k) % kRedSlots];
            if (sl.conId == conId && sl.dir == dir) sl.conId = 0;
        }
    pthread_mutex_unlock(&x_redLock);
}

void x_RedClear(void)
{
    pthread_mutex_lock(&x_redLock);
    memset(x_redSlots, 0, sizeof x_redSlots);
    pthread_mutex_unlock(&x_redLock);
}

// The data writer of one entry: redaction, then TEXT or RAW form with
// run compression, into the entry's buffer, which is written out and
// reused whenever it is nearly full.
struct x_DataT {
    wxlgIOLogCtxT   *c;
    wxlgIOLogBufT   *b;
    int       internal;
    uint32_t  raw;          // RAW format
    uint32_t  compress;     // TEXT runs compressed
    int       stopped;      // no more data
    // run compression
    int       runChar;      // -1 none
    uint32_t  runLen;
    x_RedT    r;
    int       bodyNoted;    // "[redacted]" written for the body in this entry
};

void x_FlushRun(x_DataT *d)
{
    if (d->runChar < 0) return;
    wxlgIOLogBufT *b = d->b;
    char c = static_cast<char>(d->runChar);
    if (d->runLen <= 5) {
        for (uint32_t i = 0; i < d->runLen; ++i) b->data[b->used++] = c;
    } else {
        // The character once, then the count of characters in the run.
        int n = snprintf(b->data + b->used, b->capacity - b->used, "%c[%ux]", c, d->runLen);
        b->used += static_cast<uint32_t>(n);
    }
    d->runChar = -1;
    d->runLen = 0;
}

// Ends the current buffer and goes on in it afresh.
void x_NextBuffer(x_DataT *d)
{
    x_FlushRun(d);
    wxlgIOLogBufT *b = d->b;
    if (b->used == 0 || b->data[b->used - 1] != '\n') b->data[b->used++] = '\n';
    x_WriteBuf(d->c, b, d->internal);
    b->used = 0;
    if (!d->internal && wxtdThread_GetTerminate() != 0) d->stopped = 1;
}

// Room for the next byte's form, a pending run's form (at most 14 bytes)
// and the closing line feed; else the buffer is written first.
void x_Room(x_DataT *d)
{
    if (d->b->capacity - d->b->used < 40) x_NextBuffer(d);
}

// One byte in its written form.
void x_Out(x_DataT *d, unsigned char ch)
{
    if (d->stopped) return;
    x_Room(d);
    if (d->stopped) return;
    wxlgIOLogBufT *b = d->b;
    if (d->raw) {
        b->data[b->used++] = static_cast<char>(ch);
        return;
    }
    char c = (ch == '\r' || ch == '\n' || (ch >= 0x20 && ch < 0x7f)) ? static_cast<char>(ch) : '.';
    if (!d->compress) {
        b->data[b->used++] = c;
        return;
    }
    if (d->runChar == static_cast<unsigned char>(c)) {
        d->runLen++;
        return;
    }
    x_FlushRun(d);
    d->runChar = static_cast<unsigned char>(c);
    d->runLen = 1;
}

void x_OutText(x_DataT *d, const char *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) x_Out(d, static_cast<unsigned char>(p[i]));
}

int x_IsSecret(const char *name, uint32_t len)
{
    for (const char *h : kSecretHeaders) {
        if (strlen(h) != len) continue;
        uint32_t i = 0;
        while (i < len && g_tolower_wxstr[static_cast<unsigned char>(name[i])] == static_cast<unsigned char>(h[i])) ++i;
        if (i == len) return 1;
    }
    return 0;
}

int x_NameIs(const x_RedT *r, const char *lower)
{
    if (strlen(lower) != r->nameLen) return 0;
    for (uint32_t i = 0; i < r->nameLen; ++i)
        if (g_tolower_wxstr[static_cast<unsigned char>(r->name[i])] != static_cast<unsigned char>(lower[i])) return 0;
    return 1;
}

// Writes the part of the gathered name that no entry has written yet.
void x_ShowName(x_DataT *d)
{
    x_RedT *r = &d->r;
    if (r->nameLen > r->nameShown) x_OutText(d, r->name + r->nameShown, r->nameLen - r->nameShown);
    r->nameLen = 0;
    r->nameShown = 0;
}

// The end of a header block: a POST request's body follows.
void x_EndOfHeaders(x_RedT *r)
{
    if (r->post && (!r->lengthSeen || r->length > 0)) {
        r->red = kRedBody;
        r->bodyLeft = r->lengthSeen ? r->length : -1;
    } else {
        r->red = kRedLineStart;
    }
    r->post = 0;
    r->lengthSeen = 0;
    r->length = 0;
    r->firstLine = 1;
}

// One input byte through the redaction.
void x_In(x_DataT *d, unsigned char ch)
{
    x_RedT *r = &d->r;
    switch (r->red) {
    case kRedBody:
        if (!d->bodyNoted) {
            x_OutText(d, kRedacted, sizeof kRedacted - 1);
            d->bodyNoted = 1;
        }
        if (r->bodyLeft > 0 && --r->bodyLeft == 0) x_RedInit(r);
        return;
    case kRedValue:
        if (ch == '\r' || ch == '\n') {
            r->red = kRedPass;
            x_In(d, ch);
        }
        return;
    case kRedPass:
        x_Out(d, ch);
        if (r->lengthHeader) {
            if (ch >= '0' && ch <= '9' && r->length < (int64_t(1) << 50)) {
                r->length = r->length * 10 + (ch - '0');
                r->lengthSeen = 1;
            } else if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') {
                r->lengthHeader = 0;   // not a plain number: the body length stays unknown
                r->lengthSeen = 0;
            }
        }
        if (ch == '\n') {
            r->red = kRedLineStart;
            r->nameLen = 0;
            r->nameShown = 0;
            r->firstLine = 0;
            r->lengthHeader = 0;
        }
        return;
    default: break;
    }
    // At the start of a line: gather a possible header name.
    if (ch == ':' && r->nameLen > 0) {
        const int secret = x_IsSecret(r->name, r->nameLen);
        r->lengthHeader = x_NameIs(r, "content-length");
        if (r->lengthHeader) r->length = 0;
        x_ShowName(d);
        x_Out(d, ch);
        if (secret) {
            x_Out(d, ' ');
            x_OutText(d, kRedacted, sizeof kRedacted - 1);
            r->red = kRedValue;
        } else {
            r->red = kRedPass;
        }
        return;
    }
    if (r->nameLen == 0 && (ch == '\r' || ch == '\n')) {
        x_Out(d, ch);
        // An empty line ends a header block.
        if (ch == '\n' && !r->firstLine) x_EndOfHeaders(r);
        return;
    }
    int token = ch > 0x20 && ch < 0x7f && ch != ':';
    if (token && r->nameLen < sizeof r->name) {
        r->name[r->nameLen++] = static_cast<char>(ch);
        return;
    }
    // Not a header name: the line passes as it is.
    if (r->firstLine && ch == ' ' && r->nameLen == 4 && memcmp(r->name, "POST", 4) == 0) r->post = 1;
    x_ShowName(d);
    r->red = kRedPass;
    x_In(d, ch);
}

// A body of unknown length ends where a new request line begins an entry.
int x_StartsRequest(uint32_t pieceCount, const wxlgIOLogPieceT *pieces)
{
    if (!pieceCount || !pieces[0].ptr) return 0;
    const char *p = pieces[0].ptr;
    uint32_t n = pieces[0].len, i = 0;
    while (i < n && i < 16 && p[i] >= 'A' && p[i] <= 'Z') ++i;
    return i > 0 && i + 1 < n && p[i] == ' ' && (p[i + 1] == '/' || p[i + 1] == 'h' || p[i + 1] == '*');
}

void x_EndPiece(x_DataT *d)
{
    // A run ends at the end of each chunk; a name gathered at the end of a
    // piece is kept for the next piece of the same entry.
    x_FlushRun(d);
}

// Writes the pieces of an entry after its header.
void x_Data(x_DataT *d, uint32_t pieceCount, const wxlgIOLogPieceT *pieces, const XMLCfg_IOLoggerFiltersT *flt)
{
    uint32_t lineSize = flt ? flt->lineSize : 0;
    uint32_t limit = flt ? flt->bufferSize : 0;
    for (uint32_t i = 0; i < pieceCount && !d->stopped; ++i) {
        if (!pieces[i].ptr) break;
        uint32_t len = pieces[i].len;
        if (limit && len > limit) len = limit;
        if (len == 0) continue;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(pieces[i].ptr);
        uint32_t done = 0;
        while (done < len && !d->stopped) {
            uint32_t chunk = len - done;
            if (lineSize && chunk > lineSize) chunk = lineSize;
            for (uint32_t k = 0; k < chunk && !d->stopped; ++k) x_In(d, p[done + k]);
            done += chunk;
            x_EndPiece(d);
            if (d->b->capacity - d->b->used <= 80) x_NextBuffer(d);
        }
    }
    // A name cut by the end of the entry is written as far as it goes;
    // the next entry of the connection goes on gathering it.
    if (!d->stopped && d->r.red == kRedLineStart && d->r.nameLen > d->r.nameShown) {
        x_OutText(d, d->r.name + d->r.nameShown, d->r.nameLen - d->r.nameShown);
        d->r.nameShown = d->r.nameLen;
    }
    x_FlushRun(d);
}

void x_WriteEntry(const wxlgIOLogConInfoT *info, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t len,
                  uint32_t pieceCount, const wxlgIOLogPieceT *pieces, int internal);

void x_InternalEntry(uint32_t op, const char *text)
{
    wxlgIOLogConInfoT blank{};
    blank.fd = -1;
    wxlgIOLogPieceT piece{static_cast<uint32_t>(strlen(text)), text};
    x_WriteEntry(&blank, nullptr, op, 0, 0, 1, &piece, 1);
}

void x_WriteEntry(const wxlgIOLogConInfoT *info, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t len,
                  uint32_t pieceCount, const wxlgIOLogPieceT *pieces, int internal)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    wxlgIOLogCtxT *c = x_wxlgIOLogCtx.load();
    if (!io || !c || !c->file.load()) return;
    if (!internal && !x_LoadU32(io->enabledNow)) return;
    const XMLCfg_IOLoggerFiltersT *flt = globalCfg.ioLoggerFilters;
    if (!internal && flt && op < 32 && (flt->excludeOperations & (1u << op))) return;

    uint64_t seq = 0;
    wxlgIOLogBufT *b = x_TakeBuf(c, internal, &seq);
    if (!b) return;
    x_Header(b, seq, info, err, op, status, len);
    if (io->content != XMLCfg_IOLogContentMetadata && pieces && pieceCount) {
        x_DataT d{};
        d.c = c;
        d.b = b;
        d.internal = internal;
        d.raw = flt && flt->format == 1;
        d.compress = op != WXLG_IOOP_STARTUP && op != WXLG_IOOP_DISABLE;
        d.runChar = -1;
        const uint32_t conId = info ? info->conId : 0, dir = x_RedDir(op);
        x_RedLoad(conId, dir, &d.r);
        if (d.r.red == kRedBody && d.r.bodyLeft < 0 && x_StartsRequest(pieceCount, pieces)) x_RedInit(&d.r);
        x_Data(&d, pieceCount, pieces, flt);
        x_RedStore(conId, dir, &d.r);
    }
    if (info && (op == WXLG_IOOP_CLOSE || op == WXLG_IOOP_ABORT)) x_RedDrop(info->conId);
    if (b->used && b->data[b->used - 1] != '\n' && b->used < b->capacity) b->data[b->used++] = '\n';
    x_WriteBuf(c, b, internal);
    x_ReturnBuf(c, b);
}

// Opens the log under the caller's conditions.
void wxlgIOLogOpen(wxlgIOLogCtxT *c)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    if (!io || !x_LoadU32(io->enabledNow) || c->file.load()) return;
    const char *fileName = io->fileName && *io->fileName ? io->fileName : "io_log";
    char dir[512], path[1024];
    const char *slash = strrchr(fileName, '/');
    const char *base;
    if (slash) {
        snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - fileName), fileName);
        base = slash + 1;
    } else {
        const char *home = Env_GetTavrinHome();
        snprintf(dir, sizeof dir, "%s/marlpost/logs", home ? home : "");
        base = fileName;
    }
    snprintf(path, sizeof path, "%s/%s", dir, base);
    wxtx name{static_cast<uint32_t>(strlen(path)), path};
    wxioFile *file = nullptr;
    if (wxioFileOpen(&name, wxioFtIOLog, wxioOpenAppend, nullptr, nullptr, &file) != 0 || !file) {
        x_StoreU32(io->enabledNow, 0);
        wxlgReport_Inform(13818, wxlgModLogging, wxlgSevNotification, path);
        return;
    }
    (void)wxioFileSetBuffered(file, kFileBufSize, 0, kFlushSeconds);
    wxlgReport_Inform(13817, wxlgModLogging, wxlgSevNotification, path);

    auto *f = static_cast<wxlgIOLogFileT *>(wxmmMallocF(c->ctx, sizeof(wxlgIOLogFileT), &initValZero_wxmmg, WXMM_COMMENT));
    f->magic = kFileMagic;
    f->nameLen = static_cast<uint32_t>(strlen(path));
    f->name = static_cast<char *>(wxmmMallocF(c->ctx, static_cast<int32_t>(f->nameLen + 1), nullptr, WXMM_COMMENT));
    memcpy(f->name, path, f->nameLen + 1);
    f->dirLen = static_cast<uint32_t>(strlen(dir));
    f->dir = static_cast<char *>(wxmmMallocF(c->ctx, static_cast<int32_t>(f->dirLen + 1), nullptr, WXMM_COMMENT));
    memcpy(f->dir, dir, f->dirLen + 1);
    f->file = file;
    const int64_t now = wxlgIOLogClock();
    f->nextRollCheck = 0;
    wxtdMutex_WaitForLockF(&c->fileMutex, WXMM_COMMENT);
    c->file.store(f);
    wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);

    x_RunT *run = x_Run(io);
    if (io->rollOver) {
        struct stat st;
        time_t mt = stat(path, &st) == 0 ? st.st_mtime : time(nullptr);
        if (io->rollOver->gmt) gmtime_r(&mt, &run->lastCheckTm);
        else localtime_r(&mt, &run->lastCheckTm);
        run->lastCheckTime = static_cast<int64_t>(mt);
    }
    if (io->duration > 0) x_StoreI64(run->disableTick, now + static_cast<int64_t>(io->duration) * 60);

    x_InternalEntry(WXLG_IOOP_STARTUP, vv_Application);
    x_InternalEntry(WXLG_IOOP_STARTUP, vv_Version);
    x_InternalEntry(WXLG_IOOP_STARTUP, "");
    x_InternalEntry(WXLG_IOOP_STARTUP, vv_Notice);
    x_StoreI64(c->nextSync, now + kSyncSeconds);
    wxlgIOLogEventLogSync();
}

// Detaches and closes the open file (an "I/O shutdown" entry first).
void x_CloseFile(wxlgIOLogCtxT *c)
{
    if (!c->file.load()) return;
    x_InternalEntry(WXLG_IOOP_DISABLE, "I/O shutdown");
    wxtdMutex_WaitForLockF(&c->fileMutex, WXMM_COMMENT);
    wxlgIOLogFileT *f = c->file.exchange(nullptr);
    if (!f) {
        wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);
        return;
    }
    if (f->file) (void)wxioFileClose(f->file, 0, nullptr, nullptr);
    wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);
    x_FreeBuffers(c);
    wxmmFreeF(f->name, WXMM_COMMENT);
    wxmmFreeF(f->dir, WXMM_COMMENT);
    wxmmFreeF(f, WXMM_COMMENT);
    wxlgIOLogEventLogSync();
}

void wxlgIOLogReconfig(wxlgIOLogCtxT *c)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    x_StoreU32(x_Run(io)->reconfigure, 0);
    x_CloseFile(c);
    wxlgIOLogOpen(c);
}
}  // namespace

void wxlgIOLogStartup(void)
{
    x_RedClear();
    wxlgIOLogCtxT *c = x_CreateState();
    wxlgIOLogOpen(c);
    wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
    uint32_t have = 0;
    for (wxlgIOLogBufT *b = c->freeList; b; b = b->next) ++have;
    wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
    for (; have < kStartBuffers; ++have) {
        wxlgIOLogBufT *b = x_NewBuf(c);
        wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
        b->next = c->freeList;
        c->freeList = b;
        wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
    }
}

void wxlgIOLogShutdown(void)
{
    wxlgIOLogCtxT *c = x_wxlgIOLogCtx.load();
    if (!c) return;
    uint64_t limitMs = 7500;
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc) limitMs = in->misc->shutdownTimeout * 1000 / 2;
    for (uint64_t waited = 0; x_wxlgIOLogPendingBuffers.load() != 0 && waited < limitMs; waited += 250) {
        wxtdTypeRowT *workers = wxtdThread_GetTypeRow(wxtdTypeWorker);
        if (!workers || workers->liveCount.load() <= 0) break;
        struct timespec ts{0, 250 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (x_wxlgIOLogPendingBuffers.load() != 0) return;   // still in use: left as it is
    x_CloseFile(c);
    x_FreeBuffers(c);
    x_RedClear();
    x_wxlgIOLogCtx.store(nullptr);
    wxtdMutex_DeleteF(&c->fileMutex, WXMM_COMMENT);
    wxtdMutex_DeleteF(&c->bufMutex, WXMM_COMMENT);
    wxmmFreeCtxF(c->ctx, 0, WXMM_COMMENT);
}

wxlgIOLogFileT *wxlgIOLogGetHandle(void)
{
    wxlgIOLogCtxT *c = x_CreateState();
    XMLCfg_IOLoggerT *io = x_Cfg();
    // One writer takes the request; the others go on with what is open.
    if (io && x_LoadU32(x_Run(io)->reconfigure) && std::atomic_ref<uint32_t>(x_Run(io)->reconfigure).exchange(0))
        wxlgIOLogReconfig(c);
    return c->file.load();
}

void wxlgIOLogWriteInfo(const wxlgIOLogConInfoT *info, const wxnetErrT *err, uint32_t op, uint32_t status,
                        uint32_t len, uint32_t pieceCount, const wxlgIOLogPieceT *pieces)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    if (!wxlgIOLogGetHandle() || !io || !x_LoadU32(io->enabledNow)) return;
    x_WriteEntry(info, err, op, status, len, pieceCount, pieces, 0);

    wxlgIOLogCtxT *c = x_wxlgIOLogCtx.load();
    x_RunT *run = x_Run(io);
    const int64_t now = wxlgIOLogClock();
    int64_t disable = x_LoadI64(run->disableTick);
    if (disable > 0 && now > disable) {
        x_StoreI64(run->disableTick, 0);
        x_InternalEntry(WXLG_IOOP_DISABLE, "I/O auto-disabled");
        x_StoreU32(io->enabledNow, 0);
        return;
    }
    if (c && c->file.load() && now >= x_LoadI64(c->nextSync)) {
        x_StoreI64(c->nextSync, now + kSyncSeconds);
        wxlgIOLogEventLogSync();
    }
}

void wxlgIOLogWrite(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t len,
                    uint32_t pieceCount, const wxlgIOLogPieceT *pieces)
{
    wxlgIOLogConInfoT info{};
    info.fd = -1;
    if (con) {
        info.kind = con->kind;
        info.conId = con->conId;
        info.localText = con->localText ? con->localText : con->localAddrText;
        info.localPort = con->localPort;
        info.remoteText = con->remoteText ? con->remoteText : con->remoteAddrText;
        info.remotePort = con->remotePort;
        info.fd = con->fd;
        // The connection does not record the request whose ECID its
        // entries would show yet.
        info.ecid = nullptr;
    }
    wxlgIOLogWriteInfo(con ? &info : nullptr, err, op, status, len, pieceCount, pieces);
}

void wxlgIOLogWriteV(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t total,
                     uint32_t pieceCount, const struct iovec *pieces)
{
    if (total == 0 || pieceCount == 0 || !pieces) return;
    static thread_local wxlgIOLogPieceT group[kMaxVecPieces];
    uint32_t i = 0, left = total;
    while (left > 0 && i < pieceCount) {
        uint32_t n = 0, bytes = 0;
        while (left > 0 && i < pieceCount && n < kMaxVecPieces) {
            uint32_t len = static_cast<uint32_t>(pieces[i].iov_len);
            if (len > left) len = left;
            group[n].len = len;
            group[n].ptr = static_cast<const char *>(pieces[i].iov_base);
            if (!group[n].ptr) group[n].ptr = "";
            ++n;
            bytes += len;
            left -= len;
            ++i;
        }
        wxlgIOLogWrite(con, err, op, status, bytes, n, group);
    }
}

void wxlgIOLogFilterConnection(wxnetiConT *con, wxfeCtxT *reqCtx)
{
    (void)reqCtx;
    if (!con) return;
    XMLCfg_IOLoggerT *io = x_Cfg();
    uint32_t flag = 1;
    if (!io || !x_LoadU32(io->enabledNow)) flag = 0;
    const XMLCfg_IOLoggerFiltersT *flt = globalCfg.ioLoggerFilters;
    uint32_t kind = con->kind >= 1 && con->kind <= 3 ? con->kind : 4;
    if (flag && flt && flt->excludeType != 0 && flt->excludeType == kind) flag = 0;
    if (flag && flt && kind == 1 && flt->numExcludedPorts) {
        char port[16];
        int n = snprintf(port, sizeof port, "%u", static_cast<unsigned>(con->localPort));
        for (uint32_t i = 0; i < flt->numExcludedPorts; ++i) {
            const XMLCfg_ExcludedPortT &ex = flt->excludedPorts[i];
            if (ex.text && ex.length == static_cast<uint32_t>(n) && memcmp(ex.text, port, ex.length) == 0) flag = 0;
        }
    }
    con->ioLog = flag;
}

int wxlgIOLogRollover(wxlgIOLogFileT *handle, int64_t now)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    wxlgIOLogCtxT *c = x_wxlgIOLogCtx.load();
    wxlgIOLogFileT *f = handle;
    if (!io || !c || !f || !x_LoadU32(io->enabledNow)) return 0;
    XMLCfg_RollOverT *pol = io->rollOver;
    if (!pol) return 0;
    const XMLCfg_RetentionT *ret = pol->retention;
    if (pol->maxLogSize == 0 && (pol->numSchedules == 0 || pol->frequency == 0) &&
        (!ret || (ret->count == 0 && ret->maxRepSize == 0)))
        return 0;
    // The file record is looked at under the file mutex only, and only
    // while it is still the open one: a reconfiguration on another thread
    // may have closed and freed it since the handle was taken.
    wxtdMutex_WaitForLockF(&c->fileMutex, WXMM_COMMENT);
    if (c->file.load() != f || now < f->nextRollCheck || f->busy) {
        wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);
        return 0;
    }
    f->nextRollCheck = now + kRollCheckSeconds;

    x_RunT *run = x_Run(io);
    int renameFailed = 0;
    char dated[1024];
    dated[0] = '\0';
    f->busy = 1;
    struct tm nowTm;
    time_t t = static_cast<time_t>(now);
    if (pol->gmt) gmtime_r(&t, &nowTm);
    else localtime_r(&t, &nowTm);
    wxtx path{f->nameLen, f->name};
    if (wxlgShouldRollOver(0, f->file, run->lastCheckTime, now, pol, &run->lastCheckTm, &nowTm)) {
        wxtx out{sizeof dated - 1, dated};
        if (!wxioFileUniqueFileName(&path, &out)) {
            run->lastCheckTm = nowTm;
            run->lastCheckTime = now;
        } else {
            if (f->file) (void)wxioFileClose(f->file, 0, nullptr, nullptr);
            f->file = nullptr;
            wxtdMutex_WaitForLockF(&c->bufMutex, WXMM_COMMENT);
            c->seq = 0;
            wxtdMutex_UnlockF(&c->bufMutex, WXMM_COMMENT);
            dated[out.len < sizeof dated ? out.len : sizeof dated - 1] = '\0';
            int renamed = wxioFileRename(&path, &out) == 0;
            if (renamed) {
                run->lastCheckTm = nowTm;
                run->lastCheckTime = now;
                const char *slash = strrchr(f->name, '/');
                wxlgRetainRepository(f->dir, slash ? slash + 1 : f->name, pol);
            } else {
                renameFailed = 1;
            }
            wxioFile *file = nullptr;
            if (wxioFileOpen(&path, wxioFtIOLog, wxioOpenAppend, nullptr, nullptr, &file) == 0 && file) {
                (void)wxioFileSetBuffered(file, kFileBufSize, 0, kFlushSeconds);
                f->file = file;
            }
        }
    }
    LOG_IOResume(pol);
    f->busy = 0;
    char name[1024];
    snprintf(name, sizeof name, "%s", f->name);
    wxtdMutex_UnlockF(&c->fileMutex, WXMM_COMMENT);
    if (renameFailed) wxlgReport_Inform(12812, wxlgModLogging, wxlgSevAlert, name, dated);
    return 0;
}

int wxlgIOLogSwitch(int on)
{
    XMLCfg_IOLoggerT *io = x_Cfg();
    if (!io) return 0;
    x_RunT *run = x_Run(io);
    uint32_t now = x_LoadU32(io->enabledNow);
    if (on && !now) {
        x_StoreU32(run->reconfigure, 1);
        x_StoreU32(io->enabledNow, 1);
    } else if (!on && now) {
        x_StoreU32(run->reconfigure, 1);
        x_StoreU32(io->enabledNow, 0);
    } else {
        return 0;
    }
    wxlgIOLoggerStatsXInit();
    return 1;
}

uint32_t wxlgIOLoggerStatsXCnt(void)
{
    const XMLCfg_IOLoggerFiltersT *flt = globalCfg.ioLoggerFilters;
    if (!flt) return 1;
    uint32_t n = 1;
    n += flt->sitesExcluded ? 1 : 0;
    n += flt->numExcludedPorts ? 1 : 0;
    n += flt->excludeType ? 1 : 0;
    n += flt->excludeOperations ? 1 : 0;
    n += flt->format == 1 ? 1 : 0;
    n += flt->lineSize ? 1 : 0;
    n += flt->bufferSize ? 1 : 0;
    return n;
}

namespace {
// Joins a name into an 80-byte text; a name that does not fit is left out.
void x_Join(char *text, const char *name, uint32_t len)
{
    size_t have = strlen(text);
    size_t need = len + (have ? 1 : 0);
    if (have + need >= sizeof(wxlgIOLogStatRowT::value)) return;
    if (have) text[have++] = ',';
    memcpy(text + have, name, len);
    text[have + len] = '\0';
}
}  // namespace

void wxlgIOLoggerStatsXInit(void)
{
    for (auto &r : wxlgIOLoggerStats_x) {
        r.name = nullptr;
        r.value[0] = '\0';
    }
    XMLCfg_IOLoggerT *io = x_Cfg();
    uint32_t row = 0;
    wxlgIOLoggerStats_x[row].name = "ENABLED";
    snprintf(wxlgIOLoggerStats_x[row].value, sizeof wxlgIOLoggerStats_x[row].value, "%s",
             io && io->enabled ? "YES" : "NO");
    ++row;
    const XMLCfg_IOLoggerFiltersT *flt = globalCfg.ioLoggerFilters;
    if (io && flt) {
        if (flt->sitesExcluded) {
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "SITE";
            for (int32_t i = globalCfg.numSites - 1; i >= 0; --i) {
                XMLCfg_SiteCfgT *s = globalCfg.siteCfgs ? globalCfg.siteCfgs[i] : nullptr;
                if (s && !s->ioLogEnabled && !wxtxIsMissingOrEmpty(&s->siteName))
                    x_Join(r.value, s->siteName.ptr, s->siteName.len);
            }
        }
        if (flt->numExcludedPorts) {
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "PORT";
            for (uint32_t i = 0; i < flt->numExcludedPorts; ++i)
                if (flt->excludedPorts[i].text) x_Join(r.value, flt->excludedPorts[i].text, flt->excludedPorts[i].length);
        }
        if (flt->excludeType) {
            static const char *const kTypes[] = {"", "FRONTEND", "BACKEND", "LISTENER"};
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "TYPE";
            snprintf(r.value, sizeof r.value, "%s", flt->excludeType <= 3 ? kTypes[flt->excludeType] : "");
        }
        if (flt->excludeOperations) {
            static const struct { uint32_t op; const char *name; } kOps[] = {
                {WXLG_IOOP_OPEN, "OPEN"},       {WXLG_IOOP_CLOSE, "CLOSE"},     {WXLG_IOOP_SEND, "SEND"},
                {WXLG_IOOP_RECV, "RECEIVE"},    {WXLG_IOOP_CONNECT, "CONNECT"}, {WXLG_IOOP_SUSPEND, "SUSPEND"},
                {WXLG_IOOP_RESUME, "RESUME"},   {WXLG_IOOP_SWITCH, "SWITCH"},   {WXLG_IOOP_ADVANCE, "ADVANCE"},
                {WXLG_IOOP_TIMER, "TIMER"},     {WXLG_IOOP_ABORT, "ABORT"}};
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "OPERATION";
            for (const auto &o : kOps)
                if (flt->excludeOperations & (1u << o.op)) x_Join(r.value, o.name, static_cast<uint32_t>(strlen(o.name)));
        }
        if (flt->format == 1) {
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "FORMAT";
            snprintf(r.value, sizeof r.value, "RAW");
        }
        if (flt->lineSize) {
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "LINESIZE";
            snprintf(r.value, sizeof r.value, "%u", flt->lineSize);
        }
        if (flt->bufferSize) {
            wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[row++];
            r.name = "BUFFERSIZE";
            snprintf(r.value, sizeof r.value, "%u", flt->bufferSize);
        }
    }
    // The catalogue's rows show the same settings, as many as were built;
    // a reconfiguration that drops one empties its row.
    if (wxlgIOLoggerStatsX *rows = wxsmRow_wxlgIOLoggerStatsX(wxsmRootBlk_p.load(std::memory_order_acquire))) {
        for (uint32_t i = 0; i < rows->hdr.Nelem && i < sizeof wxlgIOLoggerStats_x / sizeof wxlgIOLoggerStats_x[0]; ++i) {
            const wxlgIOLogStatRowT &r = wxlgIOLoggerStats_x[i];
            const char *name = r.name ? r.name : "";
            wxsmChgCtxGrpWXSN(&rows[i].name, name, static_cast<uint32_t>(strlen(name)));
            wxsmChgCtxGrpWXSB(&rows[i].value, r.value, static_cast<uint32_t>(strlen(r.value)));
        }
    }
    if (!bWxsmFormatNeeded.load()) wxsmFormatNeeded();
}
