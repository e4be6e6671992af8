// The leak check's report: the contexts still open and the blocks in use
// in them, grouped by usage type and by the comment of the call that made
// them.
//
// The report runs when the process stops (or between two inputs of a fuzz
// target), when memory may be short or the event log closed already: it
// allocates nothing and writes to a stream.  The groups are kept in fixed
// tables; what does not fit is added up in one last row.
#include <cstddef>
#include <cstring>

#include "threading/wxtd.h"
#include "wxmm.h"
#include "wxmm_int.h"

namespace {

constexpr uint32_t kMaxGroups = 256;

struct x_Group {
    uint32_t         usage;
    uint8_t          kind;      // contexts only
    wxmmAllocComment comment;
    uint64_t         count;
    uint64_t         bytes;
};

struct x_Table {
    x_Group  rows[kMaxGroups];
    uint32_t used;
    uint64_t otherCount;        // what did not fit
    uint64_t otherBytes;
};

// Used under the open-context mutex only.
x_Table ctxGroups_x;
x_Table blkGroups_x;

bool x_SameComment(wxmmAllocComment a, wxmmAllocComment b)
{
    if (a == b) return true;
    return a && b && strcmp(a, b) == 0;
}

void x_Add(x_Table *t, uint32_t usage, uint8_t kind, wxmmAllocComment c, uint64_t bytes, uint64_t count = 1)
{
    for (uint32_t i = 0; i < t->used; ++i) {
        x_Group &g = t->rows[i];
        if (g.usage == usage && g.kind == kind && x_SameComment(g.comment, c)) {
            g.count += count;
            g.bytes += bytes;
            return;
        }
    }
    if (t->used == kMaxGroups) {
        t->otherCount += count;
        t->otherBytes += bytes;
        return;
    }
    t->rows[t->used++] = x_Group{usage, kind, c, count, bytes};
}

// The blocks of a general context are linked into it.
void x_AddGeneralBlks(const wxmmCtx *ctx)
{
    for (const wxmmListLink *l = ctx->list.next; l != &ctx->list; l = l->next) {
        const wxmmBlkHdr *h = &reinterpret_cast<const wxmmGenBlkHdr *>(l)->hdr;
        x_Add(&blkGroups_x, ctx->usage, 0, h->comment, h->length);
    }
}

// The blocks of an unlinked context cannot be walked: they are one row,
// of the blocks its counters hold in use and the bytes they take, with
// the call that made the context.
void x_AddUnlinkedBlks(const wxmmCtx *ctx)
{
    const uint64_t made = wxmmStatGet_x(ctx->stats.mallocCnt), freed = wxmmStatGet_x(ctx->stats.freeCnt);
    const uint64_t used = wxmmStatGet_x(ctx->stats.inUseSize);
    if (made > freed || used) x_Add(&blkGroups_x, ctx->usage, 0, wxmmGetCtxComment(ctx), used, made > freed ? made - freed : 0);
}

// The blocks of a pool context lie one behind the other in its segments;
// freed ones carry the freed mark.  A block scrubbed on its free has lost
// its capacity, so the walk of that segment ends there.
void x_AddPoolBlks(const wxmmCtx *ctx)
{
    for (const wxmmListLink *l = ctx->list.next; l != &ctx->list; l = l->next) {
        const wxmmBlkHdr *seg = &reinterpret_cast<const wxmmGenBlkHdr *>(l)->hdr;
        const char *p = reinterpret_cast<const char *>(seg + 1);
        const char *end = p + (seg->length < seg->capacity ? seg->length : seg->capacity);
        while (end - p >= static_cast<ptrdiff_t>(sizeof(wxmmBlkHdr))) {
            const wxmmBlkHdr *h = reinterpret_cast<const wxmmBlkHdr *>(p);
            if (h->owner != ctx) break;
            const uint64_t step = sizeof(wxmmBlkHdr) + static_cast<uint64_t>(h->capacity);
            if (step > static_cast<uint64_t>(end - p)) break;
            if (h->comment != wxmmPoolFreedComment_x) x_Add(&blkGroups_x, ctx->usage, 0, h->comment, h->length);
            p += step;
        }
    }
}

void x_PrintComment(FILE *out, wxmmAllocComment c)
{
    const char *file, *line;
    int fileLen, lineLen;
    wxmmiCallerText_x(c, &file, &fileLen, &line, &lineLen);
    if (lineLen > 0)
        fprintf(out, "%.*s:%.*s\n", fileLen, file, lineLen, line);
    else
        fprintf(out, "%.*s\n", fileLen, file);
}

const char *x_KindText(uint8_t kind)
{
    return kind == wxmmCtxPool ? "pool" : kind == wxmmCtxGeneral ? "general" : kind == wxmmCtxUnlinked ? "unlinked" : "";
}

}  // namespace

uint64_t wxmmOpenCtxMark(void)
{
    if (!initFlag_wxmmg.load(std::memory_order_acquire)) return 0;
    wxtdMutex_WaitForLockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    const uint64_t mark = wxmmOpenCtxSeq_x;
    wxtdMutex_UnlockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    return mark;
}

uint32_t wxmmReportOpenCtxs(FILE *out, uint64_t mark)
{
    if (!initFlag_wxmmg.load(std::memory_order_acquire)) return 0;
    wxtdMutex_WaitForLockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    memset(static_cast<void *>(&ctxGroups_x), 0, sizeof ctxGroups_x);
    memset(static_cast<void *>(&blkGroups_x), 0, sizeof blkGroups_x);
    uint32_t open = 0;
    uint64_t inUse = 0;
    // Newest entries first, as the contexts made last are the likeliest
    // to be a caller's own.
    for (uint32_t i = wxmmOpenCtxUsed_x; i-- > 0;) {
        const wxmmOpenCtxEntry_x &e = wxmmOpenCtxTab_x[i];
        const wxmmCtx *ctx = e.ctx;
        if (!ctx || e.seq <= mark) continue;
        const uint64_t used = wxmmStatGet_x(ctx->stats.inUseSize);
        open++;
        inUse += used;
        x_Add(&ctxGroups_x, ctx->usage, ctx->kind, wxmmGetCtxComment(ctx), used);
        if (ctx->kind == wxmmCtxPool)
            x_AddPoolBlks(ctx);
        else if (ctx->kind == wxmmCtxUnlinked)
            x_AddUnlinkedBlks(ctx);
        else
            x_AddGeneralBlks(ctx);
    }
    if (open && out) {
        fprintf(out, "Memory manager: %u contexts still open, %llu bytes in use in them\n", open,
                static_cast<unsigned long long>(inUse));
        fprintf(out, "  contexts by usage type and creating call (count, bytes in use):\n");
        for (uint32_t i = 0; i < ctxGroups_x.used; ++i) {
            const x_Group &g = ctxGroups_x.rows[i];
            fprintf(out, "    %-18s %-7s %6llu %10llu  ", wxmmiUsageName_x(g.usage),
                    x_KindText(g.kind), static_cast<unsigned long long>(g.count),
                    static_cast<unsigned long long>(g.bytes));
            x_PrintComment(out, g.comment);
        }
        if (ctxGroups_x.otherCount)
            fprintf(out, "    %-26s %6llu %10llu\n", "(others)", static_cast<unsigned long long>(ctxGroups_x.otherCount),
                    static_cast<unsigned long long>(ctxGroups_x.otherBytes));
        fprintf(out, "  blocks in use in them by usage type and allocating call (count, bytes):\n");
        for (uint32_t i = 0; i < blkGroups_x.used; ++i) {
            const x_Group &g = blkGroups_x.rows[i];
            fprintf(out, "    %-26s %6llu %10llu  ", wxmmiUsageName_x(g.usage),
                    static_cast<unsigned long long>(g.count), static_cast<unsigned long long>(g.bytes));
            x_PrintComment(out, g.comment);
        }
        if (blkGroups_x.otherCount)
            fprintf(out, "    %-26s %6llu %10llu\n", "(others)", static_cast<unsigned long long>(blkGroups_x.otherCount),
                    static_cast<unsigned long long>(blkGroups_x.otherBytes));
        fflush(out);
    }
    wxtdMutex_UnlockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    return open;
}
