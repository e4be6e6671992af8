// The administration server's own parts of its memory manager: the usage
// names, its report pages and its trace, and the walk of the manager's
// records.  The memory page is the cache server's renderer with this
// server's differences as its table; the statistics-log page, the trace
// (its own line and file, not the diagnostics' trace rows) and the walk
// are this server's alone.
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

char    *pStatsReportBuffer_wxmmg = nullptr;
uint32_t statsReportBufferLen_wxmmg = 0;

// ---- Report page ----------------------------------------------------------------

namespace {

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

// The row-type names of the walk's lines.
const char *const pFreeQueRowTypeName_wxmmd[] = {"Alloc'd", "In Use", "Avail."};
const char szNull_wxmmd[] = "&nbsp;";

// The page's differences from the cache server's: the five figures of
// its size table, its 19 usage rows, shown nameless and 0 without the
// statistics root block this server does not keep, no usage row named by
// a link, and the queues' own counters with the threads' cached gets and
// frees folded in (no statistics row ever follows them here).
uint64_t x_ColMax(const wxsmRootBlkT *) { return wxmmGetCacheSizeMax(); }
uint64_t x_ColLimit(const wxsmRootBlkT *) { return wxmmGetCacheSizeActionLimit(); }
uint64_t x_ColAlloc(const wxsmRootBlkT *) { return wxmmGetCurrentAllocation(); }
uint64_t x_ColSysMallocs(const wxsmRootBlkT *) { return sysMallocCnt_wxmmg.load(std::memory_order_relaxed); }
uint64_t x_ColSysFrees(const wxsmRootBlkT *) { return sysFreeCnt_wxmmg.load(std::memory_order_relaxed); }
const wxsmMemPageSizeColT kSizeCols[] = {
    {"Configured Maximum Cache Size", x_ColMax, 1},
    {"Current Action Limit", x_ColLimit, 1},
    {"Current Allocated Memory", x_ColAlloc, 1},
    {"System Mallocs", x_ColSysMallocs, 0},
    {"System Frees", x_ColSysFrees, 0},
};
const wxsmMemPageProgramT kMemPage = {kSizeCols, sizeof kSizeCols / sizeof kSizeCols[0], wxmmUsageCount, 1,
                                      wxmmUsageCount, 1};

// This server's trace types by the heading of their table: 1 is the
// statistics manager's, 2 the event log's, 3 the memory manager's.
const wxsmLogTableT kTraceTables[] = {wxsmLogTableGeneric, wxsmLogTableStatsMgr, wxsmLogTableEventLog,
                                      wxsmLogTableMemmgr};
constexpr uint32_t kTraceTypes = sizeof kTraceTables / sizeof kTraceTables[0];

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
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    wxsmHtmRenderMemoryPage(&kMemPage, pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg);
    // The footer with the bytes used, when it fits; nothing follows it.
    wxsmHtmAddFooter(pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg);
    return pStatsReportBuffer_wxmmg;
}

const char *wxmmGetStatsManagerReport(uint32_t type)
{
    if (type >= kTraceTypes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, type, wxdgasrtEnd);
        return pStatsReportBuffer_wxmmg;
    }
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    wxsmHtmRenderStatsLogPage(pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg, type,
                              kTraceTables[type]);
    // The footer with the bytes used, when it fits; nothing follows it.
    wxsmHtmAddFooter(pStatsReportBuffer_wxmmg, wxmmStatsReportBufferSize, &statsReportBufferLen_wxmmg);
    return pStatsReportBuffer_wxmmg;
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
