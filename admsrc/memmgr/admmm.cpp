// The administration server's own parts of its memory manager: the usage
// names, the array allocation, the block size queries and the report page.
#include "memmgr/admmm.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace marlposta {

#define WXMM_USAGE_TBL "memmgr/admmm_usage.tbl"
#include "memmgr/wxmm_usagetab.h"
#undef WXMM_USAGE_TBL

namespace {
inline const wxmmBlkHdr *x_Hdr(const void *blk) { return static_cast<const wxmmBlkHdr *>(blk) - 1; }
}  // namespace

char    *pStatsReportBuffer_wxmmg = nullptr;
uint32_t statsReportBufferLen_wxmmg = 0;

void *wxmmCallocF(wxmmCtx *ctx, uint32_t count, uint32_t size, const uint8_t *fill, wxmmAllocComment c)
{
    // A product that does not fit is more than any block can hold; the
    // manager ends the process as when the system refuses memory.
    uint32_t total = 0;
    if (__builtin_mul_overflow(count, size, &total) || total > wxmmMaxRequestLen) wxmmTerminate();
    return wxmmMallocF(ctx, static_cast<int32_t>(total), fill ? fill : &initValZero_wxmmg, c);
}

uint32_t wxmmGetBlkAllocSize(const void *blk) { return x_Hdr(blk)->capacity; }
uint32_t wxmmGetBlkInUseSize(const void *blk) { return x_Hdr(blk)->capacity; }

// This manager is built into the administration server only.
int wxmmIsServAdmin(void) { return 1; }

// ---- Report page ----------------------------------------------------------------

namespace {

// Appends a line or a table part whole when the buffer then holds fewer
// than limit bytes.
bool x_Append(uint32_t limit, const char *fmt, ...)
{
    char part[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(part, sizeof part, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof part) return false;
    if (statsReportBufferLen_wxmmg + static_cast<uint32_t>(n) >= limit) return false;
    memcpy(pStatsReportBuffer_wxmmg + statsReportBufferLen_wxmmg, part, static_cast<size_t>(n) + 1);
    statsReportBufferLen_wxmmg += static_cast<uint32_t>(n);
    return true;
}

constexpr uint32_t kTableLimit = wxmmStatsReportBufferSize - 10;

// Bytes in K, rounded up; "&lt;1" for a value that is not 0 but below 1 K
// only when divided (the callers pass the divisor).
const char *x_K(char *out, size_t size, uint64_t bytes, uint64_t div)
{
    if (bytes == 0) return "0";
    uint64_t v = (bytes + 1023) / 1024 / (div ? div : 1);
    if (v == 0) return "&lt;1";
    snprintf(out, size, "%llu", static_cast<unsigned long long>(v));
    return out;
}
const char *x_U(char *out, size_t size, uint64_t v)
{
    snprintf(out, size, "%llu", static_cast<unsigned long long>(v));
    return out;
}

void x_TableOpen(const char *caption, const char *const *heads, size_t n)
{
    char open[1024];
    int len = snprintf(open, sizeof open, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>%s</H4></CAPTION>\n", caption);
    for (size_t i = 0; i < n && len > 0 && static_cast<size_t>(len) < sizeof open; ++i)
        len += snprintf(open + len, sizeof open - static_cast<size_t>(len), "<TH>%s</TH>\n", heads[i]);
    x_Append(kTableLimit, "%s", open);
}

void x_SizeTable(void)
{
    x_Append(kTableLimit,
             "<TABLE ALIGN=center BORDER=1>\n<TH>Configured Maximum Cache Size</TH>\n<TH>Current Action Limit</TH>\n"
             "<TH>Current Allocated Memory</TH>\n<TH>System Mallocs</TH>\n<TH>System Frees</TH>\n");
    x_Append(kTableLimit, "<TR ALIGN=RIGHT><TD>%uM</TD><TD>%uM</TD><TD>%uM</TD><TD>%u</TD><TD>%u</TD></TR>\n",
             static_cast<unsigned>(wxmmGetCacheSizeMax() >> 20), static_cast<unsigned>(wxmmGetCacheSizeActionLimit() >> 20),
             static_cast<unsigned>(wxmmGetCurrentAllocation() >> 20), static_cast<unsigned>(sysMallocCnt_wxmmg.load()),
             static_cast<unsigned>(sysFreeCnt_wxmmg.load()));
    x_Append(kTableLimit, "</TABLE>\n");
}

// The row-type names of the report's lines.
const char *const pRowTypeName_wxmmd[] = {"Last", "Avg", "Max", "Cur"};
const char *const pFreeQueRowTypeName_wxmmd[] = {"Alloc'd", "In Use", "Avail."};
const char szNull_wxmmd[] = "&nbsp;";

// A row counter's value (0 without the row), and a difference that does
// not go below 0.
inline uint64_t x_G(const GStatsT &s) { return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(s.curSinceReset)).load(std::memory_order_relaxed); }
inline uint64_t x_Diff(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The usage rows live in the statistics root block, which this server does
// not keep: without it every group shows an empty name and zeros.
void x_UsageTable(void)
{
    static const char *const heads[] = {"Usage", "Type", "Count", "Allocated", "In-Use", "Segments", "Gets", "Frees"};
    x_TableOpen("Per Usage Statistics", heads, sizeof heads / sizeof heads[0]);
    const char *fmt = "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%sK</TD><TD>%sK</TD><TD>%s</TD><TD>%s</TD>"
                      "<TD>%s</TD></TR>\n";
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    const wxmmUsageStatsX *rows = root ? wxsmRow_wxmmUsageStatsX(root) : nullptr;
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        static const wxmmUsageStatsX zero{};
        const wxmmUsageStatsX &r = rows ? rows[u] : zero;
        const uint64_t ctxs = x_Diff(x_G(r.ctxTot), x_G(r.ctxFreeTot));
        const uint64_t alloc = x_Diff(x_G(r.allocSizeTot), x_G(r.allocSizeFreeTot));
        const uint64_t inUse = x_Diff(x_G(r.inUseSizeTot), x_G(r.inUseSizeFreeTot));
        const uint64_t segs = x_Diff(x_G(r.segCountTot), x_G(r.segCountFreeTot));
        const uint64_t gets = x_Diff(x_G(r.mallocTot), x_G(r.mallocFreeTot));
        const uint64_t frees = x_Diff(x_G(r.freeTot), x_G(r.freeFreeTot));
        char c[6][32];
        x_Append(kTableLimit, fmt, rows ? wxmmUsageNames[u] : "", pRowTypeName_wxmmd[3], x_U(c[0], 32, ctxs),
                 x_K(c[1], 32, alloc, 1), x_K(c[2], 32, inUse, 1), x_U(c[3], 32, segs), x_U(c[4], 32, gets),
                 x_U(c[5], 32, frees));
        // Averages over the contexts made, when more than one was.
        const uint64_t made = x_G(r.ctxTot);
        if (made > 1)
            x_Append(kTableLimit, fmt, szNull_wxmmd, pRowTypeName_wxmmd[1], x_U(c[0], 32, made),
                     x_K(c[1], 32, x_G(r.allocSizeTot), made), x_K(c[2], 32, x_G(r.inUseSizeTot), made),
                     x_U(c[3], 32, segs), x_U(c[4], 32, x_G(r.mallocTot) / made),
                     x_U(c[5], 32, x_G(r.freeTot) / made));
        else
            x_Append(kTableLimit, fmt, szNull_wxmmd, pRowTypeName_wxmmd[1], x_U(c[0], 32, made),
                     x_K(c[1], 32, alloc, 1), x_K(c[2], 32, inUse, 1), x_U(c[3], 32, segs), x_U(c[4], 32, gets),
                     x_U(c[5], 32, frees));
        x_Append(kTableLimit, fmt, szNull_wxmmd, pRowTypeName_wxmmd[2], x_U(c[0], 32, x_G(r.ctxTotMax)),
                 x_K(c[1], 32, x_G(r.allocSizeMax), 1), x_K(c[2], 32, x_G(r.inUseSizeMax), 1),
                 x_U(c[3], 32, x_G(r.segCountMax)), x_U(c[4], 32, x_G(r.mallocMax)), x_U(c[5], 32, x_G(r.freeMax)));
    }
    x_Append(wxmmStatsReportBufferSize, "</TABLE>\n");
}

void x_QueueLines(const char *name, wxmmFreeQue *q, bool together)
{
    wxmmfqFoldThreadCounts(q);
    wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
    const wxmmFreeQueStats s = q->stats;
    wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT);
    const uint64_t owned = s.allocSize ? s.allocSize : s.allocCnt * q->blkSize;
    const uint64_t used = s.allocSize ? s.allocSize : s.inUseCnt * q->blkSize;
    char a[32], b[32], c[32], d[32], ops[160], gets[48];
    snprintf(ops, sizeof ops, "%um;%uc;%us;%u/%ugc;%ulc", static_cast<unsigned>(s.mallocPopCnt),
             static_cast<unsigned>(s.coalescePopCnt), static_cast<unsigned>(s.splitPopCnt),
             static_cast<unsigned>(s.gcCalledPopCnt), static_cast<unsigned>(s.gcPopCnt),
             static_cast<unsigned>(s.lastChancePopCnt));
    snprintf(gets, sizeof gets, "%sg", x_U(d, sizeof d, s.getCnt));
    char lines[3][512];
    const char *fmt =
        "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%sK</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD></TR>\n";
    snprintf(lines[0], sizeof lines[0], fmt, name, pFreeQueRowTypeName_wxmmd[0], x_K(a, sizeof a, owned, 1), x_U(b, sizeof b, s.allocCnt),
             x_U(c, sizeof c, s.maxAllocCnt), x_U(d, sizeof d, q->targetCnt), ops);
    snprintf(lines[1], sizeof lines[1], fmt, szNull_wxmmd, pFreeQueRowTypeName_wxmmd[1], x_K(a, sizeof a, used, 1),
             x_U(b, sizeof b, s.inUseCnt), x_U(c, sizeof c, s.maxInUseCnt), szNull_wxmmd, gets);
    char avail[64];
    snprintf(avail, sizeof avail, "%uc;%us", static_cast<unsigned>(s.coalesceCnt), static_cast<unsigned>(s.splitCnt));
    snprintf(lines[2], sizeof lines[2], fmt, szNull_wxmmd, pFreeQueRowTypeName_wxmmd[2], x_K(a, sizeof a, owned > used ? owned - used : 0, 1),
             x_U(b, sizeof b, s.allocCnt > s.inUseCnt ? s.allocCnt - s.inUseCnt : 0), szNull_wxmmd, szNull_wxmmd, avail);
    if (together)
        x_Append(kTableLimit, "%s%s%s", lines[0], lines[1], lines[2]);
    else
        for (const char *l : lines) x_Append(kTableLimit, "%s", l);
}

void x_FreeQueueTable(void)
{
    static const char *const heads[] = {"Free Queue", "Status",    "Size",      "Blocks",
                                        "Max Blocks", "Increment", "Operations"};
    x_TableOpen("Free Queue Statistics", heads, sizeof heads / sizeof heads[0]);
    // The size classes in ascending order.
    wxmmFreeQue *classes[wxmmMaxFreeQues];
    uint32_t n = 0;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
        wxmmFreeQue *q = freeQue_wxmmg[i];
        if (!q || q->permanent) continue;
        uint32_t at = n++;
        while (at > 0 && classes[at - 1]->blkSize > q->blkSize) {
            classes[at] = classes[at - 1];
            --at;
        }
        classes[at] = q;
    }
    char name[16];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(name, sizeof name, "%u", classes[i]->blkSize);
        x_QueueLines(name, classes[i], false);
    }
    const struct {
        const char  *name;
        wxmmFreeQue *q;
    } named[] = {{"ConnectCtx", pConnectCtxFreeQue_wxmmg}, {"ConnectSeg", pConnectSegFreeQue_wxmmg},
                 {"RequestCtx", pRequestCtxFreeQue_wxmmg}, {"RequestSeg", pRequestSegFreeQue_wxmmg},
                 {"LargeBlk", pLgBlkFreeQue_wxmmg}};
    for (const auto &e : named)
        if (e.q) x_QueueLines(e.name, e.q, true);
    x_Append(wxmmStatsReportBufferSize, "</TABLE>\n");
}

void x_GCTable(void)
{
    static const char *const heads[] = {"Name", "Invoked", "Type", "Size Needed", "Qualifying Blocks",
                                        "Total Blocks", "Max Block Size", "Space Freed", "Duration"};
    x_TableOpen("Garbage Collection Statistics", heads, sizeof heads / sizeof heads[0]);
    for (uint32_t i = 0; i < cntGCHandler_wxmmg && i < wxmmMaxGCHandlers; ++i) {
        const wxmmGCHandler &h = gcHandler_wxmmg[i];
        const wxmmGCHandlerStats &s = h.stats;
        const uint64_t n = s.invokedCntTot ? s.invokedCntTot : 1;
        char a[32], b[32], c[32], d[32], e[32];
        const char *fmt = "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%u</TD><TD>%s</TD><TD>%s</TD><TD>%u</TD>"
                          "<TD>%sK</TD><TD>%s</TD></TR>\n";
        x_Append(kTableLimit, fmt, h.name, x_U(a, sizeof a, s.invokedCntTot), "Avg",
                 static_cast<unsigned>(s.neededSizeTot / n), x_U(b, sizeof b, s.qualBlkCntTot / n),
                 x_U(c, sizeof c, s.blkCntTot / n), static_cast<unsigned>(s.maxBlkSizeTot / n),
                 x_K(d, sizeof d, s.allocSizeTot, n), x_U(e, sizeof e, s.durationTot / n));
        x_Append(kTableLimit, fmt, szNull_wxmmd, szNull_wxmmd, pRowTypeName_wxmmd[2], static_cast<unsigned>(s.neededSizeMax),
                 x_U(b, sizeof b, s.qualBlkCntMax), x_U(c, sizeof c, s.blkCntMax),
                 static_cast<unsigned>(s.maxBlkSizeMax), x_K(d, sizeof d, s.allocSizeMax, 1),
                 x_U(e, sizeof e, s.durationMax));
        x_Append(kTableLimit, fmt, szNull_wxmmd, szNull_wxmmd, pRowTypeName_wxmmd[0], static_cast<unsigned>(s.neededSize),
                 x_U(b, sizeof b, s.qualBlkCnt), x_U(c, sizeof c, s.blkCnt), static_cast<unsigned>(s.maxBlkSize),
                 x_K(d, sizeof d, s.allocSize, 1), x_U(e, sizeof e, s.duration));
    }
    x_Append(kTableLimit, "</TABLE>\n");
}

// The page frame: the buffer emptied and the longest footer's room kept
// (the limit that the frame's pieces stay below), then the footer.
uint32_t x_FrameBegin(const char *title)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    statsReportBufferLen_wxmmg = 0;
    pStatsReportBuffer_wxmmg[0] = '\0';
    char footer[64];
    const int f =
        snprintf(footer, sizeof footer, "<p>%u/%u</p>\n", wxmmStatsReportBufferSize, wxmmStatsReportBufferSize);
    const uint32_t frame = wxmmStatsReportBufferSize - static_cast<uint32_t>(f + 10);
    x_Append(frame, "<TABLE ALIGN=center BORDER=1><CAPTION><H3>%s</H3></CAPTION>\n", title);
    return frame;
}
const char *x_FrameEnd(uint32_t frame)
{
    x_Append(frame, "</TABLE>\n");
    x_Append(wxmmStatsReportBufferSize, "<p>%u/%u</p>\n", statsReportBufferLen_wxmmg, wxmmStatsReportBufferSize);
    return pStatsReportBuffer_wxmmg;
}

// The trace tables of the statistics-log page by trace type: caption and
// header cells (the generic table opens in capitals).
struct x_TraceTable {
    const char *caption;
    const char *heads[7];
    size_t      count;
};
const x_TraceTable kTraceTables[] = {
    {"Generic Trace Output", {"Line", "Number", "Service", "Date/Time", "Message"}, 5},
    {"Statistics Manager Trace Output", {"Group", "Index", "Stat", "Operation", "From Value", "To Value"}, 6},
    {"Event Log Trace Output", {"Message ID", "Module Name", "Severity", "Message", "Additional Information"}, 5},
    {"Memory Manager Trace Output", {"Service", "pOpStr", "blkSize", "pTotBlk", "Usage", "Ctx", "By"}, 7},
};
constexpr uint32_t kTraceTypes = sizeof kTraceTables / sizeof kTraceTables[0];

void x_TraceTableOpen(uint32_t type)
{
    const x_TraceTable &t = kTraceTables[type];
    if (type != 0) {
        x_TableOpen(t.caption, t.heads, t.count);
        return;
    }
    char open[1024];
    int len = snprintf(open, sizeof open, "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>%s</H4></CAPTION>\n", t.caption);
    for (size_t i = 0; i < t.count && len > 0 && static_cast<size_t>(len) < sizeof open; ++i)
        len += snprintf(open + len, sizeof open - static_cast<size_t>(len), "<TH>%s</TH>\n", t.heads[i]);
    x_Append(kTableLimit, "%s", open);
}

// The kind of a context as the trace shows it.
const char *x_KindText(const wxmmCtx *ctx)
{
    if (!ctx || ctx->kind == wxmmCtxStatic) return "Def";
    return ctx->kind == wxmmCtxPool ? "Pool" : "Gen";
}

// The manager's figures formatted as the report page does, into a buffer
// of the caller's that nobody reads.
struct x_Scratch {
    char     buf[1024];
    uint32_t len;
};
void x_ScratchPrint(x_Scratch *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void x_ScratchPrint(x_Scratch *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(s->buf, sizeof s->buf, fmt, ap);
    va_end(ap);
    if (n > 0) s->len += static_cast<uint32_t>(n);
}

}  // namespace

const char *wxmmGetMemoryManagerReport(void)
{
    const uint32_t frame = x_FrameBegin("Tavrin Marlpost Memory Manager");
    void (*const tables[])(void) = {x_SizeTable, x_UsageTable, x_FreeQueueTable, x_GCTable};
    for (auto table : tables) {
        x_Append(frame, "<TR><TD>\n");
        table();
        x_Append(frame, "</TD></TR>\n");
    }
    return x_FrameEnd(frame);
}

const char *wxmmGetStatsManagerReport(uint32_t type)
{
    if (type >= kTraceTypes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return pStatsReportBuffer_wxmmg;
    }
    const uint32_t frame = x_FrameBegin("Tavrin Marlpost Statistics Log");
    x_Append(frame, "<TR><TD>\n");
    x_TraceTableOpen(type);
    // The pass over the in-memory trace log, timed as an operation (which
    // records nothing without the statistics root block).
    wxsmStallEntryT *entry = wxsmStallBegin(wxsmStallKindGeneric, nullptr, 1, "wxmlStatsFormatInit()");
    wxmlStatsFormatT f;
    memset(&f, 0, sizeof f);
    wxmlStatsFormatInit(&f, type);
    char piece[1024];
    while (wxmlStatsFormatOutput(&f, piece, sizeof piece) == 0) x_Append(kTableLimit, "%s", piece);
    wxmlStatsFormatComplete(&f);
    wxsmStallEnd(1, entry, 0, nullptr, nullptr);
    x_Append(wxmmStatsReportBufferSize, "</TABLE>\n");
    x_Append(frame, "</TD></TR>\n");
    return x_FrameEnd(frame);
}

// ---- Debug trace --------------------------------------------------------------

namespace {
char szTraceFileName_wxmmd[256];
std::atomic<uint32_t> traceNameDone_x{0};
// Writing a line may allocate (the log directory's name, stdio): those
// allocations are not traced again.
thread_local uint32_t inTrace_x = 0;
void x_TraceLine(const char *op, uint32_t size, const void *addr, const wxmmCtx *ctx, wxmmAllocComment c);
}  // namespace

void wxmmdDebugTraceF(const char *op, uint32_t size, const void *addr, const wxmmCtx *ctx, wxmmAllocComment c)
{
    if (!wxmmCfg_wxmmg.enableDebugTrace || inTrace_x) return;
    inTrace_x = 1;
    x_TraceLine(op, size, addr, ctx, c);
    inTrace_x = 0;
}

namespace {
void x_TraceLine(const char *op, uint32_t size, const void *addr, const wxmmCtx *ctx, wxmmAllocComment c)
{
    const char *who = wxtdThread_bInMainServiceThread() ? "MAIN" : "OTHER";
    // The usage rows' names live in the statistics root block.
    const char *usage =
        ctx && wxsmRootBlk_p.load(std::memory_order_acquire) ? wxmmUsageNames[ctx->usage < wxmmUsageCount ? ctx->usage : 0]
                                                              : "";
    const char *kind = x_KindText(ctx);
    const char *by = c ? c : "";
    const unsigned long a = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr));
    wxmlMemLogCat(1, "%s %-3s %6ub @0x%0*lx Usage:%-13s Ctx:%-4s By:%s", who, op, size, 16, a, usage, kind, by);

    // The file is written only when an operator has created it.
    if (!traceNameDone_x.load(std::memory_order_acquire)) {
        const char *dir = Env_GetQuenvarLogsDir();
        snprintf(szTraceFileName_wxmmd, sizeof szTraceFileName_wxmmd, "%s/wxmm_trace.out", dir ? dir : ".");
        traceNameDone_x.store(1, std::memory_order_release);
    }
    FILE *probe = fopen(szTraceFileName_wxmmd, "r");
    if (!probe) return;
    fclose(probe);
    FILE *out = fopen(szTraceFileName_wxmmd, "a+");
    if (!out) return;
    fprintf(out, "%-3s %6ub @0x%0*lx Usage:%-13s Ctx:%-4s By:%s\n", op, size, 16, a, usage, kind, by);
    fflush(out);
    fclose(out);
}
}  // namespace

// ---- Walk of the manager's records -----------------------------------------------

uint32_t wxmmdDumpBlk(const void *blk)
{
    (void)blk;
    return 0;
}

uint32_t wxmmdDumpCtxBlk(const wxmmCtx *ctx)
{
    x_Scratch s{{}, 0};
    char a[32], u[32];
    x_ScratchPrint(&s, "<TR ALIGN=RIGHT><TD>%s</TD><TD>%sK</TD><TD>%sK</TD><TD>%u</TD><TD>%u</TD></TR>\n", x_KindText(ctx),
                   x_K(a, sizeof a, wxmmGetCtxAllocSize(ctx), 1), x_K(u, sizeof u, wxmmGetCtxInUseSize(ctx), 1),
                   static_cast<unsigned>(ctx->stats.mallocCnt), static_cast<unsigned>(ctx->stats.freeCnt));
    return s.len;
}

uint32_t wxmmdDumpCtx(const wxmmCtx *ctx) { return ctx ? wxmmdDumpCtxBlk(ctx) : 0; }

uint32_t wxmmdDumpFreeQueBlk(wxmmFreeQue *q)
{
    wxmmfqFoldThreadCounts(q);
    wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
    const wxmmFreeQueStats st = q->stats;
    wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT);
    const uint64_t owned = st.allocSize ? st.allocSize : st.allocCnt * q->blkSize;
    const uint64_t used = st.allocSize ? st.allocSize : st.inUseCnt * q->blkSize;
    x_Scratch s{{}, 0};
    char k[32];
    x_ScratchPrint(&s, "<TR ALIGN=RIGHT><TD>%u</TD><TD>%s</TD><TD>%sK</TD><TD>%u</TD></TR>\n", q->blkSize, pFreeQueRowTypeName_wxmmd[0],
                   x_K(k, sizeof k, owned, 1), static_cast<unsigned>(st.allocCnt));
    x_ScratchPrint(&s, "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%sK</TD><TD>%u</TD></TR>\n", szNull_wxmmd, pFreeQueRowTypeName_wxmmd[1],
                   x_K(k, sizeof k, used, 1), static_cast<unsigned>(st.inUseCnt));
    x_ScratchPrint(&s, "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%sK</TD><TD>%u</TD></TR>\n", szNull_wxmmd, pFreeQueRowTypeName_wxmmd[2],
                   x_K(k, sizeof k, owned > used ? owned - used : 0, 1),
                   static_cast<unsigned>(st.allocCnt > st.inUseCnt ? st.allocCnt - st.inUseCnt : 0));
    return s.len;
}

uint32_t wxmmdDumpAllFreeQues(void)
{
    // The size classes in ascending order, then the named queues.
    uint32_t len = 0, last = 0;
    for (;;) {
        wxmmFreeQue *next = nullptr;
        for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
            wxmmFreeQue *q = freeQue_wxmmg[i];
            if (!q || q->permanent || q->blkSize <= last) continue;
            if (!next || q->blkSize < next->blkSize) next = q;
        }
        if (!next) break;
        len += wxmmdDumpFreeQueBlk(next);
        last = next->blkSize;
    }
    for (wxmmFreeQue *q : {pConnectCtxFreeQue_wxmmg, pConnectSegFreeQue_wxmmg, pRequestCtxFreeQue_wxmmg,
                           pRequestSegFreeQue_wxmmg, pLgBlkFreeQue_wxmmg})
        if (q) len += wxmmdDumpFreeQueBlk(q);
    return len;
}

uint32_t wxmmdDumpGCHandlerBlk(const wxmmGCHandler *h)
{
    x_Scratch s{{}, 0};
    const wxmmGCHandlerStats &st = h->stats;
    x_ScratchPrint(&s, "<TR ALIGN=RIGHT><TD>%s</TD><TD>%u</TD><TD>%u</TD><TD>%u</TD></TR>\n", h->name,
                   static_cast<unsigned>(st.invokedCntTot), static_cast<unsigned>(st.neededSizeMax),
                   static_cast<unsigned>(st.blkCntMax));
    return s.len;
}

uint32_t wxmmdDumpAllGCHandlers(void)
{
    uint32_t len = 0;
    for (uint32_t i = 0; i < cntGCHandler_wxmmg && i < wxmmMaxGCHandlers; ++i) len += wxmmdDumpGCHandlerBlk(&gcHandler_wxmmg[i]);
    return len;
}

uint32_t wxmmDumpMemoryManager(void)
{
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    return wxmmdDumpCtx(pDefaultCtx_wxmmg) + wxmmdDumpAllFreeQues() + wxmmdDumpAllGCHandlers();
}

}  // namespace marlposta
