// The memory manager's debug trace: one entry per allocation, release,
// pool reset and queue insertion, in the in-memory trace log and in the
// "memmgr" trace file.
//
// Writing the file may itself allocate; a guard flag keeps those nested
// entries (and entries of other threads meanwhile) out of the file, while
// the in-memory entry is always written.
#include <atomic>
#include <cstring>
#include <sched.h>

#include "diagnostics/wxdg.h"
#include "counters/wxsmctr.h"
#include "threading/wxtd.h"
#include "wxmm.h"
#include "wxmm_int.h"

namespace {

// The product's sources live under ".../marlpost/src/"; a build from
// another checkout has its own source root, known from this file's path.
const char kSrcSegment[] = "/marlpost/src/";
const char kThisFile[] = __FILE__;
const char kThisTail[] = "/src/memmgr/wxmm_trace.cpp";

// The length of this build's source root through its "/src/", or 0.
size_t x_SrcRootLen(void)
{
    const size_t n = sizeof kThisFile - 1, t = sizeof kThisTail - 1;
    if (n < t || strcmp(kThisFile + n - t, kThisTail) != 0) return 0;
    return n - t + 5;
}

constexpr int kAddrWidth = 16;

std::atomic<uint32_t> writing_x{0};      // an entry is being written to the file
std::atomic<uint32_t> headerDone_x{0};   // the open file has its header lines

struct x_Text {
    const char *p;
    int         n;
};

// The part of the comment that names the caller: the path after the
// source root up to the closing quote, and the line number behind ":".
void x_Caller(wxmmAllocComment c, x_Text *file, x_Text *line)
{
    const char *s = c ? c : "";
    const size_t len = strlen(s);
    *line = {"", 0};
    const char *after = nullptr;
    if (len > 13) {
        if (const char *seg = strstr(s, kSrcSegment)) {
            after = seg + sizeof kSrcSegment - 1;
        } else if (const size_t root = x_SrcRootLen()) {
            if (const char *at = static_cast<const char *>(memmem(s, len, kThisFile, root))) after = at + root;
        }
    }
    if (!after) {
        *file = {s, static_cast<int>(len)};
        return;
    }
    const char *end = s + len;
    const char *quote = strchr(after, '"');
    if (!quote) {
        *file = {after, static_cast<int>(end - after)};
        return;
    }
    *file = {after, static_cast<int>(quote - after)};
    const char *ln = quote + 2 <= end ? quote + 2 : end;
    *line = {ln, static_cast<int>(end - ln)};
}

// The usage row's name; the link of the document contents row shows its
// text only.
x_Text x_Usage(const wxmmCtx *ctx)
{
    if (!ctx) return {"None", 4};
    wxmmUsageStatsX *row = wxmmUsageStat_x(ctx->usage);
    if (!row || !row->name.Buffer || row->name.nBufferLen == 0) return {"Startup", 7};
    const char *p = row->name.Buffer;
    const size_t n = static_cast<size_t>(row->name.nBufferLen);
    const char *gt = static_cast<const char *>(memchr(p, '>', n));
    if (!gt) return {p, static_cast<int>(n)};
    const char *from = gt + 1;
    const char *end = p + n;
    if (from < end && *from == ' ') ++from;
    const char *lt = static_cast<const char *>(memchr(from, '<', static_cast<size_t>(end - from)));
    return {from, static_cast<int>((lt ? lt : end) - from)};
}

const char *x_TypeText(int kind)
{
    if (kind == wxmmCtxGeneral) return " Gen";
    if (kind == wxmmCtxPool) return "Pool";
    if (kind == wxmmCtxUnlinked) return " Unl";
    return " Def";
}

wxdgTraceRowT *x_MemmgrRow(void) { return wxdgTraceCtx ? &wxdgTraceCtx[wxdgTcMemmgr] : nullptr; }

}  // namespace

void wxmmiCallerText_x(wxmmAllocComment c, const char **file, int *fileLen, const char **line, int *lineLen)
{
    x_Text f, l;
    x_Caller(c, &f, &l);
    *file = f.p;
    *fileLen = f.n;
    *line = l.p;
    *lineLen = l.n;
}

int wxmmDebugTraceIsOn(void) { return wxmmTraceOn_x() ? 1 : 0; }

void wxmmEnableDebugTraceF(void)
{
    wxdgTraceEnable(wxdgTcMemmgr, 0, 0);
    (void)wxdgTraceOpen(wxdgTcMemmgr);
    wxmmTraceSet_x(1);
}

void wxmmDisableDebugTraceF(void)
{
    // Off first, so that the frees of the close are not traced; then wait
    // for an entry being written, so the file is not closed under it.
    wxmmTraceSet_x(0);
    while (writing_x.exchange(1, std::memory_order_acquire)) sched_yield();
    if (wxdgTraceRowT *row = x_MemmgrRow()) wxdgTraceClose(row);
    headerDone_x.store(0, std::memory_order_relaxed);
    writing_x.store(0, std::memory_order_release);
    wxdgTraceDisable(wxdgTcMemmgr);
    wxdgMemDisableTracing();
}

void wxmmiDebugTraceF(const char *op, uint64_t len, const void *addr, const wxmmCtx *ctx, int kind,
                      wxmmAllocComment c)
{
#ifdef WXMM_ADMIN_SERVER
    // The administration server traces allocations and frees only, in its
    // own format.
    (void)kind;
    if (op && (strcmp(op, "Mal") == 0 || strcmp(op, "Fre") == 0))
        marlposta::wxmmdDebugTraceF(op, static_cast<uint32_t>(len), addr, ctx, c);
    return;
#endif
    x_Text file, line;
    x_Caller(c, &file, &line);
    const x_Text usage = x_Usage(ctx);
    const char *type = x_TypeText(kind);
    const char *who = wxtdThread_bInMainServiceThread() ? "MAIN" : "OTHER";
    const char *o = op ? op : "";
    const unsigned blkLen = static_cast<unsigned>(len);
    const unsigned long a = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr));
    const unsigned long x = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx));

    wxmlMemLogCat(1, "%s %-3s %6ub @0x%0*lx Ctx:@0x%0*lx %4.*s %-16.*s By:%.*s %.*s\n", who, o, blkLen, kAddrWidth,
                  a, kAddrWidth, x, 4, type, usage.n, usage.p, file.n, file.p, line.n, line.p);

    if (!wxdgTraceIsActive()) return;
    if (writing_x.exchange(1, std::memory_order_acquire)) return;
    wxdgTraceRowT *row = x_MemmgrRow();
    if (!headerDone_x.load(std::memory_order_relaxed)) {
        row = wxdgTraceOpen(wxdgTcMemmgr);
        if (!row) {
            wxmmTraceSet_x(0);
            writing_x.store(0, std::memory_order_release);
            return;
        }
        wxdgTracePrintf(row, ~0u, "Op  Blk Len Blk Address Ctx Address     Type Usagetype        Called by\n");
        wxdgTracePrintf(row, ~0u, "=== ======= =========== ===========     ==== =========        =========\n");
        headerDone_x.store(1, std::memory_order_relaxed);
    }
    wxdgTracePrintf(row, ~0u, "%-3s %6ub @0x%0*lx Ctx:@0x%0*lx %4.*s %-16.*s By:%.*s:%.*s\n", o, blkLen, kAddrWidth, a,
                    kAddrWidth, x, 4, type, usage.n, usage.p, file.n, file.p, line.n, line.p);
    writing_x.store(0, std::memory_order_release);
}
