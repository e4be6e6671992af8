// The administration server's trace dump.
#include "diagnostics/admdg.h"
#include "diagnostics/admdg_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "pandro/pandro.h"
#include "string/wxstr.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace marlposta {

std::atomic<uint32_t> wxdgTraceDumpRequested{0};

namespace {

constexpr char kVersion[] = "R4 (4.2.1.6)";
constexpr char kUsr1Reason[] = "Caught SIGUSR1. Dumping current status without exiting.\n";

// The open dump file, -1 while closed.  A dump may be written from a
// fault handler that interrupted the allocator or stdio, so it writes
// through its own buffer and the descriptor, never through a stream.
int traceDumpFile = -1;
char x_Buf[8192];
uint32_t x_BufLen = 0;
// One dump at a time.
std::atomic<uint32_t> x_DumpBusy{0};

int x_Drain(void)
{
    uint32_t off = 0;
    while (off < x_BufLen) {
        const ssize_t n = write(traceDumpFile, x_Buf + off, x_BufLen - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            x_BufLen = 0;
            return 2;
        }
        off += static_cast<uint32_t>(n);
    }
    x_BufLen = 0;
    return 0;
}

int x_Usr1Reason(void *)
{
    wxdgtioPrintf("%s", kUsr1Reason);
    return 0;
}

}  // namespace

uint32_t wxdgCutToLimit(uint32_t len)
{
    const uint32_t limit = ::wxdgMaxStrLen();
    return limit && len > limit ? limit : len;
}

void wxdgBytes(int depth, const char *element, const void *bytes, uint32_t len)
{
    const char *in = wxdgIndent(depth);
    if (len && (!bytes || pdrac(bytes, len) != 0)) {
        wxdgtioPrintf("%s<%s length = \"%u\" MemAddr = \"Not Valid\"/>\n", in, element, len);
        return;
    }
    wxdgtioPrintf("%s<%s length = \"%u\">\n", in, element, len);
    wxdgtioEscapeWrite(bytes, wxdgCutToLimit(len));
    wxdgtioPrintf("\n%s</%s>\n", in, element);
}

namespace {

int x_OpenFile(void)
{
    const XMLCfg_TraceDumpT &td = globalCfg.traceDump;
    if (!globalCfg.haveTraceDump || td.fileName[0] == '\0') return 2;
    char name[512];
    const int n = td.withPid ? snprintf(name, sizeof name, "%s.%ld", td.fileName, static_cast<long>(getpid()))
                             : snprintf(name, sizeof name, "%s", td.fileName);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof name) return 2;
    if (globalCfg.pddbgcPathName[0]) pddbgc(globalCfg.pddbgcPathName);
    // Only the server's own account may read what the dump holds.
    traceDumpFile = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    x_BufLen = 0;
    return traceDumpFile < 0 ? 2 : 0;
}

int x_CloseFile(void)
{
    if (traceDumpFile < 0) return 2;
    const int flushed = x_Drain();
    const int fd = traceDumpFile;
    traceDumpFile = -1;
    return close(fd) == 0 && flushed == 0 ? 0 : 2;
}


uint32_t x_Write(const void *data, uint32_t len)
{
    if (traceDumpFile < 0 || !data) return 0;
    const char *p = static_cast<const char *>(data);
    uint32_t done = 0;
    while (done < len) {
        if (x_BufLen == sizeof x_Buf && x_Drain() != 0) break;
        uint32_t n = static_cast<uint32_t>(sizeof x_Buf) - x_BufLen;
        if (n > len - done) n = len - done;
        memcpy(x_Buf + x_BufLen, p + done, n);
        x_BufLen += n;
        done += n;
    }
    return done;
}

int x_VPrintf(const char *fmt, va_list ap)
{
    if (traceDumpFile < 0) return 2;
    char line[1024];
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    if (n < 0) return 2;
    const uint32_t len = static_cast<uint32_t>(n) < sizeof line ? static_cast<uint32_t>(n) : sizeof line - 1;
    return x_Write(line, len) == len ? 0 : 2;
}

}  // namespace

// The dump file: opened for appending (mode 0600) only while a dump is
// written, and written through this module's own buffer.
const ::wxdgDumpFileT x_DumpFile = {x_OpenFile, x_CloseFile, x_VPrintf, x_Write};

int wxdgtioFlushFile(void) { return traceDumpFile >= 0 ? x_Drain() : 2; }
uint32_t wxdgtioWrite(const void *data, uint32_t len) { return x_Write(data, len); }

int wxdgDumpFiber(const Fiber *fiber, int depth)
{
    const char *in = wxdgIndent(depth), *in1 = wxdgIndent(depth + 1), *in2 = wxdgIndent(depth + 2);
    if (!fiber || pdrac(fiber, sizeof *fiber) != 0) {
        wxdgtioPrintf("%s<Fiber MemAddr = \"Not Valid\"/>\n", in);
        return 2;
    }
    wxdgtioPrintf("%s<Fiber MemAddr = \"0x%lx\">\n", in, wxdgAddr(fiber));
    wxdgtioPrintf("%s<IsBlocked value = \"%d\"/>\n", in1, static_cast<int>(fiber->bBlocked.load()));
    char history[49];
    wxdgtioPrintf("%s<Operation_History value = \"%s\"/>\n", in1, wxdgOperationHistory(fiber, history, sizeof history));
    wxdgtioPrintf("%s<FiberFunctionStack>\n", in1);
    for (const AsyncFunc *fr = fiber->pTop; fr; fr = fr->pPrev) {
        if (pdrac(fr, sizeof *fr) != 0) {
            wxdgtioPrintf("%s<Function MemAddr = \"Not Valid\"/>\n", in2);
            break;
        }
        const wxdgStateMachineT *m = wxdgFindStateMachine(fr->pfnState);
        if (!m) {
            wxdgtioPrintf("%s<Function Name = \"Unknown Function\" nState = \"%d\" nAbortState = \"%d\"/>\n", in2,
                          static_cast<int>(fr->nState), static_cast<int>(fr->nAbortState));
            continue;
        }
        wxdgtioPrintf("%s<Function Name = \"%s\" nState = \"%d\" nAbortState = \"%d\">\n", in2, m->name,
                      static_cast<int>(fr->nState), static_cast<int>(fr->nAbortState));
        m->dump(fr->pArg, depth + 3);
        wxdgtioPrintf("%s</Function>\n", in2);
    }
    wxdgtioPrintf("%s</FiberFunctionStack>\n", in1);
    wxdgtioPrintf("%s<Start_Time_Seconds value = \"%lld\"/>\n", in1, static_cast<long long>(fiber->Start_Time_Seconds));
    wxdgtioPrintf("%s<Start_Time_Micro value = \"%lld\"/>\n", in1, static_cast<long long>(fiber->Start_Time_Micro));
    wxdgtioPrintf("%s<pParams value = \"0x%lx\"/>\n", in1, wxdgAddr(fiber->pContext));
    wxdgtioPrintf("%s</Fiber>\n", in);
    return 0;
}

int wxdgDumpHTTPGlobal(const void *, int depth)
{
    const char *in = wxdgIndent(depth), *in1 = wxdgIndent(depth + 1);
    const HTTPStateT *s = &g_HTTPState;
    if (pdrac(s, sizeof *s) != 0) {
        wxdgtioPrintf("%s<_HTTPState MemAddr = \"Not Valid\"/>\n", in);
        return 0;
    }
    wxdgtioPrintf("%s<_HTTPState MemAddr = \"0x%lx\">\n", in, wxdgAddr(s));
    wxdgtioPrintf("%s<nSocketCount value = \"%d\"/>\n", in1, static_cast<int>(s->nSocketCount));
    wxdgtioPrintf("%s<nConnectCount value = \"%d\"/>\n", in1, static_cast<int>(s->nConnectCount.load()));
    wxdgtioPrintf("%s<bClosedPorts value = \"%s\"/>\n", in1, s->bClosedPorts ? "true" : "false");
    wxdgtioPrintf("%s<ADITerminationReason enumvalue = \"%u\"/>\n", in1,
                  static_cast<unsigned>(s->ADITerminationReason.load()));
    wxdgtioPrintf("%s</_HTTPState>\n", in);
    return 0;
}

namespace {
// The administration server's parts of the DataStructure block: its flag,
// the current fiber, its fibers, its origin servers and its HTTP state.
int x_AdminFlag(int depth)
{
    wxdgtioPrintf("%s<bQuenvarAdminServer value = \"%d\"/>\n", wxdgIndent(depth + 1), 1);
    return 0;
}
int x_Fibers(int depth)
{
    const char *in1 = wxdgIndent(depth + 1);
    const Fiber *head = ptiFibers.load(std::memory_order_acquire);
    if (head && pdrac(head, sizeof *head) != 0) {
        wxdgtioPrintf("%s Fibers Address Is Not Valid\n", in1);
        return 0;
    }
    wxdgtioPrintf("%s<Fibers MemAddr = \"0x%lx\">\n", in1, wxdgAddr(head));
    for (const Fiber *f = head; f; f = f->pNext)
        if (wxdgDumpFiber(f, depth + 2) != 0) break;
    wxdgtioPrintf("%s</Fibers>\n", in1);
    return 0;
}
int x_OS(int depth) { return wxdgDumpOS(nullptr, depth + 1); }
int x_HTTP(int depth) { return wxdgDumpHTTPGlobal(nullptr, depth + 1); }
const ::wxdgRecordDumpFn x_Records[] = {x_AdminFlag, ::wxdgDumpCurrentFiber, x_Fibers, x_OS, x_HTTP};
}  // namespace

namespace {
// The dump (the shared wxdgtd writes it); the file is flushed before it
// closes.
int x_TraceDump(int, wxdgReasonPrinterT printer, void *printerArg)
{
    uint32_t idle = 0;
    if (!x_DumpBusy.compare_exchange_strong(idle, 1)) return 2;
    struct tm now;
    memset(&now, 0, sizeof now);
    const time_t t = time(nullptr);
    localtime_r(&t, &now);
    char date[16], clock[16];
    Util_FormatXLFDate(date, &now);
    Util_FormatXLFTime(clock, &now);
    if (wxdgtioOpenFile() != 0) {
        x_DumpBusy.store(0);
        return 2;
    }
    ::wxdgDataStructuresInit();
    wxdgtioPrintf("<TraceDump Version=\"%s\" Label=\"%s\" Date=\"%s %s\">\n", kVersion, MARLPOST_BUILD_STRING, date,
                  clock);
    if (printer) {
        wxdgtioPrintf("<Reason>\n");
        printer(printerArg);
        wxdgtioPrintf("</Reason>\n");
    }
    ::wxdgLogDataStructures(0);
    wxdgtioPrintf("</TraceDump>\n");
    wxdgtioFlushFile();
    wxdgtioCloseFile();
    x_DumpBusy.store(0);
    return 0;
}
}  // namespace

// A record deeper than 14 levels keeps the deepest indentation.
const ::wxdgProgramT wxdgAdminServer = {wxdgAdmAssertEnd, &x_DumpFile, x_TraceDump, x_Records,
                                        sizeof x_Records / sizeof x_Records[0], 1};

int wxdgTraceDumpIfRequested(void)
{
    if (!wxdgTraceDumpRequested.exchange(0)) return 0;
    wxdgtd(0, x_Usr1Reason, nullptr);
    return 1;
}

}  // namespace marlposta
