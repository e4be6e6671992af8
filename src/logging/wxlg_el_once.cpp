// The event log of a program whose file is opened, written and closed for
// each report under one lock (the administration server and the CGI
// children it forks append to one file): the bracketed layout's entries
// "[TAG date] [severity number] text" with control bytes written "\xHH",
// its request-information line and the header of a new file, the
// optional write buffer, and the file's life cycle.
#include "wxlg.h"
#include "wxlg_once.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "process/wxproc.h"
#include "memmgr/wxmm.h"

const wxlgLayoutT wxlgLayouts[wxlgLayoutCount] = {{"ADM"}};

namespace {
// Buffer sizes of the reporting path: nothing is allocated there.
constexpr uint32_t kMsgBufSize = 2048;  // a message text, a prefix
constexpr uint32_t kEntrySize = 1024;   // one formatted entry
constexpr uint32_t kLongUrl = 512;      // a longer URL is written apart, whole
constexpr uint32_t kDateSize = 32;

// The event-log state of this process.
struct x_StateT {
    int      logFd;          // 0 before the first open, 2 when opening failed, -1 closed
    uint32_t lineUsed;
    char    *lineBuf;        // bufferSize + 1024 bytes
    uint32_t lineSize;
    uint64_t flushInterval;  // seconds
    int64_t  lastFlush;
    uint32_t initialised;
    int64_t  fileMtime;      // of the file at its last open
};
x_StateT s_once = {};

// What a report reads of the request the current fiber serves, through
// the shared log's request view; the record is the connection's.
struct x_ConnViewT {
    wxlgECID   *ecid;
    wxtx        host;       // as received; ptr null when there is none
    wxtx        url;
    const char *clientText;
};

int x_ConnOf(Fiber *fiber, x_ConnViewT *v)
{
    if (!fiber || !wxlgReqViewOf) return 0;
    wxlgReqViewT view;
    memset(&view, 0, sizeof view);
    if (!wxlgReqViewOf(fiber, nullptr, &view)) return 0;
    v->ecid = view.ecid;
    v->clientText = view.clientAddr;
    if (view.uri.ptr && view.uri.ptr != WXTX_ALL_ONES_PTR) v->url = view.uri;
    if (wxlgelReqExtraOf) {
        wxlgMQDBufT *dbg = nullptr;
        (void)wxlgelReqExtraOf(fiber, &v->host, &dbg);
    }
    return 1;
}

// One mutex serialises open, write and close.  Recursive: opening the file
// may itself report.
pthread_mutex_t x_elLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Read by every reporting thread before it takes the lock: whether the
// report opens and closes the file under it.
std::atomic<int> x_perReport{0};
int x_forkArmed = 0;

constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const wxlgProgramT *x_Program(void) { return wxlgProgram(); }
const wxlgLayoutT *x_Layout(void)
{
    const wxlgLayoutT *l = x_Program()->layout;
    return l ? l : &wxlgLayouts[wxlgLayoutBracketed];
}
int x_Sev(int s) { return s < 0 || s > 6 ? wxlgSevInternal : s; }
// The row of the program's module table a module of the shared numbering
// is kept in (by its name, as the program description places it).
int x_Row(int module)
{
    const wxlgProgramT *p = x_Program();
    const int row = wxlgProgramModuleOf(module);
    return row < 0 || row >= p->moduleCount ? p->unknownModule : row;
}
const char *x_RowName(int module) { return x_Program()->modules[x_Row(module)]; }

// The program's settings, through the hook of its description; without
// one, those of a configuration without event-log records.
void x_Settings(wxlgSettingsT *s)
{
    const wxlgProgramT *p = x_Program();
    if (p->settings) {
        p->settings(s);
        return;
    }
    memset(s, 0, sizeof *s);
    s->dir = wxlgEventLogDir();
    s->file = wxlgEventLogFile();
    s->filePrefix = "";
    s->gmt = 1;
}

int32_t x_Level(int row)
{
    const wxlgProgramT *p = x_Program();
    return p->levelOf ? p->levelOf(row) : 0;
}

void x_WriteAll(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a write error is ignored
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The descriptor a report writes to.  Before the file was ever opened that
// is standard error: standard output carries the launcher's status lines,
// which the control utility and scripts read.
int x_OutFd(void) { return s_once.logFd == 0 ? 2 : s_once.logFd; }

void x_Emit(const char *p, uint32_t n)
{
    if (!n) return;
    x_StateT &d = s_once;
    if (d.lineBuf && d.lineSize && d.logFd > 2) {
        if (d.lineUsed + n > d.lineSize) wxlgelFlushEventLog();
        if (n <= d.lineSize) {
            memcpy(d.lineBuf + d.lineUsed, p, n);
            d.lineUsed += n;
            return;
        }
    }
    x_WriteAll(x_OutFd(), p, n);
}

void x_ForkPrepare(void) { pthread_mutex_lock(&x_elLock); }
void x_ForkParent(void) { pthread_mutex_unlock(&x_elLock); }
void x_ForkChild(void)
{
    // The child's one thread starts the lock afresh: the recursive lock
    // records its owner's thread, which the child does not share.
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    memcpy(&x_elLock, &fresh, sizeof fresh);
}

int  x_Open(void) { return wxlgelOnceOpen(); }
void x_Close(void) { wxlgelOnceClose(); }
int  x_Date(char *out, int64_t t) { return wxlgelOnceDate(out, t); }

// Appends text at *n in out (size bytes), cut, escaped when asked.
void x_Put(char *out, uint32_t size, uint32_t *n, const char *text, uint32_t len, int escape)
{
    if (*n + 1 >= size || !text) return;
    if (escape) {
        *n += wxlgelEscape(out + *n, size - *n, text, len);
        return;
    }
    const uint32_t k = len < size - 1 - *n ? len : size - 1 - *n;
    memcpy(out + *n, text, k);
    *n += k;
    out[*n] = '\0';
}

void x_PutS(char *out, uint32_t size, uint32_t *n, const char *text) { x_Put(out, size, n, text, static_cast<uint32_t>(strlen(text)), 0); }

void x_PutTag(char *out, uint32_t size, uint32_t *n)
{
    x_PutS(out, size, n, "[");
    x_PutS(out, size, n, x_Layout()->tag);
    x_PutS(out, size, n, " ");
}

// The request-information head up to and including "[url: ".
void x_ReqInfoHead(char *out, uint32_t size, uint32_t *n, const char *lead, const char *date,
                   const x_ConnViewT &v, const char *ecid)
{
    x_PutS(out, size, n, lead);
    x_PutTag(out, size, n);
    x_PutS(out, size, n, date);
    x_PutS(out, size, n, "] [req-info] [ecid: ");
    x_Put(out, size, n, ecid, static_cast<uint32_t>(strlen(ecid)), 1);
    x_PutS(out, size, n, "] [client: ");
    const char *client = v.clientText && *v.clientText ? v.clientText : "-";
    x_Put(out, size, n, client, static_cast<uint32_t>(strlen(client)), 1);
    x_PutS(out, size, n, "] [host: ");
    if (v.host.ptr && v.host.len) x_Put(out, size, n, v.host.ptr, v.host.len, 1);
    else x_PutS(out, size, n, "-");
    x_PutS(out, size, n, "] [url: ");
}

// The prefix of one report by the layout rules; the long URL case writes
// the head and the URL itself (the file is open).  The length of prefix.
uint32_t x_BuildPrefix(char *prefix, uint32_t size, int number, int severity, int64_t now, int haveConn,
                       x_ConnViewT &v)
{
    char date[kDateSize];
    x_Date(date, now);
    uint32_t n = 0;
    prefix[0] = '\0';
    char head[64];
    snprintf(head, sizeof head, "[%s %d] ", wxSevNames[x_Sev(severity)], number);
    wxlgSettingsT settings;
    x_Settings(&settings);
    if (!settings.ecid) {
        x_PutTag(prefix, size, &n);
        x_PutS(prefix, size, &n, date);
        x_PutS(prefix, size, &n, "] ");
        x_PutS(prefix, size, &n, head);
        return n;
    }
    if (!haveConn || !v.ecid || !v.ecid->bECIDSet) {
        x_PutTag(prefix, size, &n);
        x_PutS(prefix, size, &n, date);
        x_PutS(prefix, size, &n, "] ");
        x_PutS(prefix, size, &n, head);
        x_PutS(prefix, size, &n, "[ecid: - ");
        prefix[n - 1] = ']';
        x_PutS(prefix, size, &n, " ");
        return n;
    }
    const char *ecid = wxlgGetECIDStr(v.ecid);
    const int due = !v.ecid->bEventLogged || (!v.ecid->bCompleteReqInfoLogged && v.ecid->isECIDFinal);
    if (due) {
        if (v.url.len > kLongUrl && s_once.logFd > 0) {
            // The URL is written whole, apart from the prefix.
            wxlgelFlushEventLog();
            char open[kMsgBufSize];
            uint32_t k = 0;
            x_ReqInfoHead(open, sizeof open, &k, "", date, v, ecid);
            x_WriteAll(x_OutFd(), open, k);
            char chunk[kMsgBufSize];
            const char *p = v.url.ptr;
            uint32_t left = v.url.len;
            while (left) {
                const uint32_t part = left < 256 ? left : 256;
                const uint32_t w = wxlgelEscape(chunk, sizeof chunk, p, part);
                x_WriteAll(x_OutFd(), chunk, w);
                p += part;
                left -= part;
            }
            x_PutS(prefix, size, &n, "] \n");
        } else {
            x_ReqInfoHead(prefix, size, &n, "", date, v, ecid);
            if (v.url.ptr && v.url.len) x_Put(prefix, size, &n, v.url.ptr, v.url.len, 1);
            else x_PutS(prefix, size, &n, "-");
            x_PutS(prefix, size, &n, "] \n");
        }
        if (v.ecid->isECIDFinal) v.ecid->bCompleteReqInfoLogged = 1;
        v.ecid->bEventLogged = 1;
        if (number == 0) return n;
    }
    x_PutTag(prefix, size, &n);
    x_PutS(prefix, size, &n, date);
    x_PutS(prefix, size, &n, "] ");
    x_PutS(prefix, size, &n, head);
    x_PutS(prefix, size, &n, "[ecid: ");
    x_Put(prefix, size, &n, ecid, static_cast<uint32_t>(strlen(ecid)), 1);
    x_PutS(prefix, size, &n, "] ");
    v.ecid->bEventLogged = 1;
    return n;
}

// The message text of a number with its newline, or the text for numbers
// not in the file: the product's one catalogue, read from the file for
// each report (a CGI child reports too, and takes no lock of the
// catalogue's table), with this server's name where the texts of its own
// announcements name the cache server.
void x_MessageText(int number, int module, char *text)
{
    text[0] = '\0';
    if (number == 0) return;
    if (g_ServerDynamics.msgFileLoaded) {
        uint32_t len = 0;
        (void)wxlgLogMsgGetMsg(static_cast<uint32_t>(number), module, text, &len, 1);
        if (len && text[len - 1] != '\n' && len + 1 < kMsgBufSize) {
            text[len++] = '\n';
            text[len] = '\0';
        }
        if (len) return;
    }
    snprintf(text, kMsgBufSize, "Message for error number %d in module %s is not found. %s", number,
             x_RowName(module), "\n");
}

// Ends an entry of n bytes in a buffer of size with its newline, also when
// it was cut.
uint32_t x_EndLine(char *entry, uint32_t size, uint32_t n)
{
    if (n && entry[n - 1] == '\n') return n;
    if (n + 1 >= size) n = size - 2;
    entry[n++] = '\n';
    entry[n] = '\0';
    return n;
}

int x_Valid(int module, int severity)
{
    const int32_t level = x_Level(x_Row(module));
    if (x_Sev(severity) >= level) return 1;
    // Below the level a report would go on only as a copy into the
    // request's debug buffer, which this server's connections do not keep.
    return 0;
}

void x_Report(int number, int module, int severity, va_list *args, const wxtx *text)
{
    const int row = x_Row(module);
    severity = x_Sev(severity);
    if (!x_Valid(module, severity)) return;

    // 1. The connection of the current fiber (on the MainService thread).
    x_ConnViewT view;
    memset(&view, 0, sizeof view);
    Fiber *const txn = x_Program()->currentFiber ? x_Program()->currentFiber() : nullptr;
    const int haveConn = x_ConnOf(txn, &view);
    const int64_t now = static_cast<int64_t>(time(nullptr));

    // 4. The file is open from here to the end of the report.
    // From initialisation on (after the clean-up too) every report opens
    // and closes the file under the lock.
    const int locked = x_perReport.load(std::memory_order_acquire);
    if (locked) {
        pthread_mutex_lock(&x_elLock);
        (void)x_Open();
    }

    char prefix[kMsgBufSize];
    const uint32_t plen = x_BuildPrefix(prefix, sizeof prefix, number, severity, now, haveConn, view);
    // A number marked as a diagnostic event leaves its trace dump.
    if (number > 0 && wxdgevtIsMarked(static_cast<uint32_t>(number))) wxlgevtd(static_cast<uint32_t>(number), prefix);
    char msg[kMsgBufSize];
    x_MessageText(number, module, msg);

    if (args) {
        char formatted[kMsgBufSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        va_list ap;
        va_copy(ap, *args);
        int fn = vsnprintf(formatted, sizeof formatted, msg, ap);
        va_end(ap);
#pragma GCC diagnostic pop
        if (fn < 0) fn = 0;
        uint32_t flen = static_cast<uint32_t>(fn) < sizeof formatted ? static_cast<uint32_t>(fn) : sizeof formatted - 1;
        if (flen && formatted[flen - 1] == '\n') --flen;
        wxmlMemLogCat(3, "%ld %s %s %*s %*s", static_cast<long>(number), x_Program()->modules[row], wxSevNames[severity],
                      static_cast<int>(plen), prefix, static_cast<int>(flen), formatted);
        // Prefix and text together in one entry, one write: the server
        // and its children never interleave inside an entry.
        char entry[kEntrySize];
        uint32_t n = 0;
        x_Put(entry, sizeof entry, &n, prefix, plen, 0);
        x_Put(entry, sizeof entry, &n, formatted, flen, 1);
        n = x_EndLine(entry, sizeof entry, n);
        x_Emit(entry, n);
        if (severity >= wxlgSevError && x_OutFd() > 2) wxlgelKeepStartReason(formatted, flen, nullptr, 0);
    } else {
        // A counted text: the message text without its newline, then the
        // text, then one newline.
        wxmlMemLogCat(3, "%ld %s %s %*s %*s", static_cast<long>(number), x_Program()->modules[row], wxSevNames[severity],
                      static_cast<int>(plen), prefix, static_cast<int>(strlen(msg)), msg);
        wxlgelFlushEventLog();
        x_WriteAll(x_OutFd(), prefix, plen);
        uint32_t mlen = static_cast<uint32_t>(strlen(msg));
        if (mlen && msg[mlen - 1] == '\n') --mlen;
        x_WriteAll(x_OutFd(), msg, mlen);
        if (text && text->ptr && text->len) {
            char chunk[kMsgBufSize];
            const char *p = text->ptr;
            uint32_t left = text->len;
            while (left) {
                const uint32_t part = left < 256 ? left : 256;
                // Line ends of a multi-line text stay; other control
                // bytes are escaped.
                uint32_t w = 0;
                for (uint32_t i = 0; i < part; ++i) {
                    if (p[i] == '\n' || p[i] == '\t') {
                        chunk[w++] = p[i];
                        continue;
                    }
                    w += wxlgelEscape(chunk + w, static_cast<uint32_t>(sizeof chunk) - w, p + i, 1);
                }
                x_WriteAll(x_OutFd(), chunk, w);
                p += part;
                left -= part;
            }
        }
        x_WriteAll(x_OutFd(), "\n", 1);
        if (severity >= wxlgSevError && x_OutFd() > 2)
            wxlgelKeepStartReason(msg, mlen, text && text->ptr ? text->ptr : nullptr, text && text->ptr ? text->len : 0);
    }

    // 10. Every entry is in the file when the report returns.
    if (locked) {
        wxlgelFlushEventLog();
        x_Close();
        pthread_mutex_unlock(&x_elLock);
    }
}

}  // namespace

uint32_t wxlgelEscape(char *out, uint32_t size, const char *text, uint32_t len)
{
    static const char kHex[] = "0123456789abcdef";
    if (!size) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            if (n + 4 >= size) break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else {
            if (n + 1 >= size) break;
            out[n++] = static_cast<char>(c);
        }
    }
    out[n] = '\0';
    return n;
}

void wxlgelOnceReport(uint32_t number, int module, int severity, va_list *args, const wxtx *t1, const wxtx *t2)
{
    const int m = module;
    if (args || !t1) {
        x_Report(static_cast<int>(number), m, severity, args, nullptr);
        return;
    }
    if (!t2 || !t2->len) {
        x_Report(static_cast<int>(number), m, severity, nullptr, t1);
        return;
    }
    // Two counted texts: one after the other, as far as one entry holds.
    char both[kMsgBufSize];
    uint32_t n = 0;
    x_Put(both, sizeof both, &n, t1->ptr, t1->len, 0);
    x_Put(both, sizeof both, &n, t2->ptr, t2->len, 0);
    const wxtx t = {n, both};
    x_Report(static_cast<int>(number), m, severity, nullptr, &t);
}

int wxlgelOnceInit(void)
{
    x_StateT &d = s_once;
    if (!g_ServerDynamics.msgFileLoaded) {
        fprintf(stderr, "Fail to find error message file handle for event logging.\n");
        return 1;
    }
    wxlgSettingsT settings;
    x_Settings(&settings);
    const uint32_t bufferSize = settings.bufferEnabled ? settings.bufferSize : 0;
    if (!d.lineBuf) {
        d.lineBuf = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(bufferSize + 1024),
                                                    &initValZero_wxmmg, WXMM_COMMENT));
        if (!d.lineBuf) {
            fprintf(stderr, "Fail to initialize buffer for event logging.\nEvent logging defaulting to stderr\n");
            return 1;
        }
        d.lineSize = bufferSize;
    }
    d.lineUsed = 0;
    d.flushInterval = settings.flushInterval;
    d.lastFlush = static_cast<int64_t>(time(nullptr));
    if (!x_forkArmed) {
        // A CGI child reports through the same lock.
        (void)pthread_atfork(x_ForkPrepare, x_ForkParent, x_ForkChild);
        x_forkArmed = 1;
    }
    d.initialised = 1;
    x_perReport.store(1, std::memory_order_release);
    return 0;
}

const char *wxlgelFilePath(char *buf, uint32_t size)
{
    buf[0] = '\0';
    wxlgSettingsT settings;
    x_Settings(&settings);
    const char *dir = settings.dir;
    if (!dir || !*dir || !settings.file || !*settings.file) return buf;
    const size_t dl = strlen(dir);
    const char *sep = dir[dl - 1] == '/' ? "" : "/";
    snprintf(buf, size, "%s%s%s%s", dir, sep, settings.filePrefix ? settings.filePrefix : "", settings.file);
    return buf;
}

int wxlgelOnceOpen(void)
{
    x_StateT &d = s_once;
    char path[4096];
    wxlgelFilePath(path, sizeof path);
    const int fd = path[0] ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640) : -1;
    if (fd < 0) {
        fprintf(stderr, "Could not open event log file: %s\n", path);
        fprintf(stderr, "Event logging defaulting to stderr\n");
        d.logFd = 2;
        return 0;
    }
    // Descriptors 0 to 2 mean "never opened" and the standard streams here.
    int use = fd;
    if (fd <= 2) {
        use = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (use < 0) {
            d.logFd = 2;
            return 0;
        }
    }
    struct stat st;
    if (fstat(use, &st) == 0) {
        if (st.st_size == 0) {
            const time_t t = time(nullptr);
            char when[64];
            if (!ctime_r(&t, when)) when[0] = '\0';
            size_t wl = strlen(when);
            if (wl && when[wl - 1] == '\n') --wl;
            char header[512];
            int hn = snprintf(header, sizeof header, "[%s Generated by Tavrin Marlpost on %.*s - %s]\n",
                              x_Layout()->tag, static_cast<int>(wl), when, wxmnBuildVersion);
            if (hn < 0) hn = 0;
            if (hn > static_cast<int>(sizeof header) - 1) hn = sizeof header - 1;
            x_WriteAll(use, header, static_cast<size_t>(hn));
        }
        d.fileMtime = static_cast<int64_t>(st.st_mtime);
    }
    d.logFd = use;
    return 1;
}

void wxlgelOnceClose(void)
{
    if (s_once.logFd > 2) close(s_once.logFd);
    // Closed again; the next report opens it anew (1 keeps it from the
    // standard output of "never opened").
    if (s_once.logFd > 2) s_once.logFd = -1;
}

void wxlgelFlushEventLog(void)
{
    x_StateT &d = s_once;
    if (!d.lineUsed) return;
    x_WriteAll(x_OutFd(), d.lineBuf, d.lineUsed);
    d.lineUsed = 0;
    d.lastFlush = static_cast<int64_t>(time(nullptr));
}

void wxlgelOnceCleanUp(void)
{
    x_StateT &d = s_once;
    if (d.initialised) pthread_mutex_lock(&x_elLock);
    wxlgelFlushEventLog();
    if (d.lineBuf && !g_ServerDynamics.msgFileError) {
        wxmmFreeF(d.lineBuf, WXMM_COMMENT);
        d.lineBuf = nullptr;
        d.lineSize = 0;
    }
    wxlgelUnloadMsgFile();
    if (d.initialised) {
        d.initialised = 0;
        pthread_mutex_unlock(&x_elLock);
    }
}

int wxlgelOnceDate(char *out, int64_t t)
{
    // The cached and the uncached form give the same text; the cost of one
    // conversion per report is the open and close beside it.
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    wxlgSettingsT settings;
    x_Settings(&settings);
    const int gmt = settings.gmt != 0;
    if (gmt) gmtime_r(&tt, &tm);
    else localtime_r(&tt, &tm);
    const int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    if (gmt) {
        return snprintf(out, kDateSize, "%02d/%s/%04d:%02d:%02d:%02d +0000", tm.tm_mday, kMonths[mon],
                        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    const long off = tm.tm_gmtoff / 60;
    const long a = off < 0 ? -off : off;
    return snprintf(out, kDateSize, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", tm.tm_mday, kMonths[mon], tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', a / 60, a % 60);
}


