// The trace dump: an XML document that describes the process at a failure
// or on request, appended to the configured dump file.  Also the escaped
// writes into the open dump, with the credential and cookie header values
// of HTTP message text blanked.
#include "wxdg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

wxioFile *traceDumpHandle = nullptr;

namespace {
constexpr uint32_t kEscapeBufSize = 2048;
// Stream mode, create and append (8194), private to the server's user.
constexpr uint32_t kDumpOpenFlags = wxioOpenStdio | wxioOpenAppend | wxioOpenPrivate;
constexpr size_t kDumpNameSize = 512;

// One dump at a time: the handle and the escape buffer exist once.  A
// second dump asked for meanwhile (another thread, or a fault inside the
// writer) is skipped instead of writing into the first one's file.
std::atomic<uint32_t> g_dumpBusy{0};
char g_escapeBuf[kEscapeBufSize];

const char kMask[] = " ********";

// The headers whose values never reach a dump (lower case).
const char *const kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};

// A program's own dump file, or null for the file layer's.
const wxdgDumpFileT *x_File(void)
{
    const wxdgProgramT *p = wxdgGetProgram();
    return p ? p->dumpFile : nullptr;
}

int x_WriteRaw(const char *bytes, uint32_t len)
{
    if (const wxdgDumpFileT *own = x_File()) return len ? static_cast<int>(own->write(bytes, len)) : 0;
    if (!traceDumpHandle || len == 0) return 0;
    wxioVector v;
    v.entries[0].iov_base = const_cast<char *>(bytes);
    v.entries[0].iov_len = len;
    v.count = 1;
    return wxioFileWrite(traceDumpHandle, &v);
}

// The dump file's name: FILENAME, and "." with the process id when WITHPID
// is on.  0 when there is no name or it does not fit.
int x_DumpFileName(char *buf, size_t size)
{
    const XMLCfg_TraceDumpT &td = globalCfg.traceDump;
    if (!globalCfg.haveTraceDump || td.fileName[0] == '\0') return 0;
    // A name without a folder lies in the log folder, not wherever the
    // server happened to be started.
    const char *dir = strchr(td.fileName, '/') ? nullptr : Env_GetQuenvarLogsDir();
    char named[sizeof td.fileName + 4096];
    const size_t dl = dir ? strlen(dir) : 0;
    snprintf(named, sizeof named, "%s%s%s", dir ? dir : "", dl && dir[dl - 1] != '/' ? "/" : "", td.fileName);
    int n = td.withPid ? snprintf(buf, size, "%s.%ld", named, static_cast<long>(getpid()))
                       : snprintf(buf, size, "%s", named);
    return n > 0 && static_cast<size_t>(n) < size ? n : 0;
}

void x_RunDebugger(void)
{
    if (globalCfg.pddbgcPathName[0]) pddbgc(globalCfg.pddbgcPathName);
}

// Escaped output collected in the escape buffer and written when full.
struct EscapeOut {
    uint32_t used = 0;
    uint32_t total = 0;
};

void x_OutFlush(EscapeOut *o)
{
    if (o->used) x_WriteRaw(g_escapeBuf, o->used);
    o->used = 0;
}

void x_OutBytes(EscapeOut *o, const char *b, uint32_t n)
{
    if (o->used + n > kEscapeBufSize) x_OutFlush(o);
    memcpy(g_escapeBuf + o->used, b, n);
    o->used += n;
    o->total += n;
}

void x_OutByte(EscapeOut *o, unsigned char c)
{
    const char *r = xmlEscapeCharTable[c];
    if (r) x_OutBytes(o, r, static_cast<uint32_t>(strlen(r)));
    else x_OutBytes(o, reinterpret_cast<const char *>(&c), 1);
}

int x_IsSecretName(const wxdgHttpRedactT *st)
{
    if (st->nameLen >= sizeof st->name) return 0;
    for (const char *h : kSecretHeaders)
        if (strlen(h) == st->nameLen && memcmp(h, st->name, st->nameLen) == 0) return 1;
    return 0;
}

void x_Hide(wxdgHttpRedactT *st, EscapeOut *o)
{
    st->hiding = 1;
    st->pendingCR = 0;
    x_OutBytes(o, kMask, sizeof kMask - 1);
}

// One byte of HTTP message text.  Header names are written as they come
// and matched on the way; after the colon of a secret header everything
// up to the line end (and its continuation lines) is replaced by the mask.
void x_HttpByte(wxdgHttpRedactT *st, EscapeOut *o, unsigned char c)
{
    if (st->hiding) {
        if (c == '\n') {
            if (st->pendingCR) x_OutByte(o, '\r');
            x_OutByte(o, c);
            st->hiding = 0;
            st->pendingCR = 0;
            st->lineStart = 1;
        } else {
            st->pendingCR = c == '\r';
        }
        return;
    }
    if (st->lineStart) {
        st->lineStart = 0;
        if ((c == ' ' || c == '\t') && st->lastSecret) {
            x_Hide(st, o);
            return;
        }
        st->lastSecret = 0;
        st->inName = 1;
        st->nameLen = 0;
        st->afterName = 0;
    }
    if (st->inName) {
        if (c == ':') {
            st->inName = 0;
            x_OutByte(o, c);
            if (x_IsSecretName(st)) {
                st->lastSecret = 1;
                x_Hide(st, o);
            }
            return;
        }
        if (c == ' ' || c == '\t') {
            st->afterName = 1;
        } else if (c == '\n' || st->afterName) {
            st->inName = 0;
        } else if (st->nameLen < sizeof st->name) {
            st->name[st->nameLen++] = static_cast<char>(g_tolower_wxstr[c]);
        } else {
            st->nameLen = sizeof st->name;   // too long for any secret name
        }
    }
    x_OutByte(o, c);
    if (c == '\n') st->lineStart = 1;
}
}  // namespace

// ---------------------------------------------------------------------------
// The open dump

int wxdgTraceDumpEnabled(void)
{
    return globalCfg.haveTraceDump && globalCfg.traceDump.enabled ? 1 : 0;
}

uint32_t wxdgMaxStrLen(void)
{
    return globalCfg.haveTraceDump ? globalCfg.traceDump.maxStrLen : 0;
}

int wxdgtioOpenFile(void)
{
    if (const wxdgDumpFileT *own = x_File()) return own->open();
    char name[kDumpNameSize];
    int n = x_DumpFileName(name, sizeof name);
    if (n == 0) return WXSTATUS_FAILURE;
    wxtx tx{static_cast<uint32_t>(n), name};
    wxioFile *f = nullptr;
    int rc = wxioFileOpen(&tx, wxioFtTraceDump, kDumpOpenFlags, nullptr, nullptr, &f);
    if (rc != 0 || !f) return rc ? rc : WXSTATUS_FAILURE;
    traceDumpHandle = f;
    return WXSTATUS_SUCCESS;
}

int wxdgtioCloseFile(void)
{
    if (const wxdgDumpFileT *own = x_File()) return own->close();
    wxioFile *f = traceDumpHandle;
    traceDumpHandle = nullptr;
    if (!f) return WXSTATUS_FAILURE;
    return wxioFileClose(f, 0, nullptr, nullptr);
}

int wxdgtioVPrintf(const char *fmt, va_list ap)
{
    if (const wxdgDumpFileT *own = x_File()) return own->vprintf(fmt, ap);
    if (!traceDumpHandle) return WXSTATUS_FAILURE;
    return wxioFilePrintf(traceDumpHandle, fmt, ap);
}

int wxdgtioPrintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = wxdgtioVPrintf(fmt, ap);
    va_end(ap);
    return rc;
}

uint32_t wxdgtioEscapeWrite(const void *bytes, uint32_t len)
{
    if (len == 0 || !bytes) return 0;
    const char *p = static_cast<const char *>(bytes);
    uint32_t total = 0;
    while (len > 0) {
        uint32_t used = 0;
        uint32_t n = Utl_XMLEscapeString(g_escapeBuf, kEscapeBufSize, p, len, &used);
        if (used == 0) break;
        x_WriteRaw(g_escapeBuf, n);
        total += n;
        p += used;
        len -= used;
    }
    return total;
}

uint32_t wxdgtioEscapeWriteString(const char *s, uint32_t max)
{
    if (!s || max == 0) return 0;
    size_t n = pdracs(s, max);
    return wxdgtioEscapeWrite(s, static_cast<uint32_t>(n));
}

void wxdgtioHttpBegin(wxdgHttpRedactT *st)
{
    memset(st, 0, sizeof *st);
    st->lineStart = 1;
}

uint32_t wxdgtioHttpWrite(wxdgHttpRedactT *st, const void *bytes, uint32_t len, uint32_t max)
{
    EscapeOut o;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    uint32_t take = len < max ? len : max;
    for (uint32_t i = 0; p && i < take; ++i) x_HttpByte(st, &o, p[i]);
    // Text was left out: what follows cannot be matched reliably, so the
    // rest of the line is hidden.
    if (take < len && !st->hiding) x_Hide(st, &o);
    x_OutFlush(&o);
    return o.total;
}

uint32_t wxdgtioEscapeWriteHttp(const void *bytes, uint32_t len)
{
    wxdgHttpRedactT st;
    wxdgtioHttpBegin(&st);
    return wxdgtioHttpWrite(&st, bytes, len, len);
}

int wxdgtdWriteCallBack(void *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = wxdgtioVPrintf(fmt, ap);
    va_end(ap);
    return rc;
}

void wxdgtdFlushCallBack(void *) {}

void wxdgCpuInfo_DumpCpuInformation(void)
{
    wxdgtioPrintf("<CPUINFO>\n");
    wxdgtioPrintf("CPU Processor information not available\n");
    wxdgtioPrintf("</CPUINFO>\n");
}

void wxdgCpuInfo_DumpCpuInformationInt(void)
{
    wxdgtioPrintf("<CPUINFO>\n");
    wxdgtioPrintf("CPU Processor information not available\n");
    wxdgtioPrintf("</CPUINFO>\n");
}

// ---------------------------------------------------------------------------
// The dump writer

int wxdgtd(int runDebugger, wxdgReasonPrinterT printer, void *printerArg, ...)
{
    const wxdgProgramT *program = wxdgGetProgram();
    if (program && program->traceDump) return program->traceDump(runDebugger, printer, printerArg);
    uint32_t idle = 0;
    if (!g_dumpBusy.compare_exchange_strong(idle, 1)) return WXSTATUS_FAILURE;

    struct tm tmNow;
    memset(&tmNow, 0, sizeof tmNow);
    time_t now = time(nullptr);
    localtime_r(&now, &tmNow);
    char date[16], clock[16];
    Util_FormatXLFDate(date, &tmNow);
    Util_FormatXLFTime(clock, &tmNow);

    // What the logs hold so far belongs before the dump.
    wxlgReqLogTraceDump();
    if (g_ServerDynamics.pLogFile && (g_ServerDynamics.pLogFile->state & wxioStateOpen))
        wxioFileFlush(g_ServerDynamics.pLogFile);

    if (runDebugger) x_RunDebugger();

    if (wxdgtioOpenFile() != WXSTATUS_SUCCESS) {
        g_dumpBusy.store(0);
        return WXSTATUS_FAILURE;
    }
    wxdgtioPrintf(" Version=\"%s\" Label=\"%s\" Date=\"%s %s\">\n", vv_Version, wxmnBuildVersion, date, clock);
    if (printer) {
        wxdgtioPrintf("<Reason>\n");
        printer(printerArg);
        wxdgtioPrintf("</Reason>\n");
    }
    if (globalCfg.cpuidEnabled) wxdgCpuInfo_DumpCpuInformationInt();
    else wxdgCpuInfo_DumpCpuInformation();
    wxdgLogDataStructures(0);
    wxdgtioPrintf("</TraceDump>\n");
    wxdgtioCloseFile();
    g_dumpBusy.store(0);
    wxsmXmlCheckpointRepository(nullptr, 0);
    return WXSTATUS_SUCCESS;
}
