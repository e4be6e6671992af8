// Memory contexts: the context records, the static contexts, allocation,
// resizing and freeing of blocks, freeing and resetting whole contexts, the
// free-context list, fiber scratch memory, initialisation and the end of the
// process when the system refuses memory.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"
#include "wxmm.h"
#include "wxmm_int.h"

#define WXMM_USAGE_TBL "wxmm_usage.tbl"
#include "wxmm_usagetab.h"
#undef WXMM_USAGE_TBL

namespace {
// The record's list head is its first member, so a list element is the record.
static_assert(offsetof(wxmmCtx, list) == 0, "list links first");

// A static context area: the record behind a block header that it owns.
struct wxmmStaticArea {
    wxmmBlkHdr    hdr;
    wxmmCtx       ctx;
    unsigned char pad[wxmmStaticAreaSize - sizeof(wxmmBlkHdr) - sizeof(wxmmCtx)];
};
static_assert(sizeof(wxmmStaticArea) == wxmmStaticAreaSize, "static areas are 592 bytes");

alignas(64) wxmmStaticArea defCtx_wxmmg;
alignas(64) wxmmStaticArea ctxBlkCtxArea_x;

wxtdMutexT   wxmmCtxSlock;
wxmmListLink wxmmCtxQue = {&wxmmCtxQue, &wxmmCtxQue};

const char kOwnComment[] = WXMM_COMMENT;
}  // namespace

// The running fiber's scratch context, set by the fiber scheduler.
std::atomic<wxmmCtx *> wxmmfibCurCtx_wxmmg{nullptr};

wxmmCtx *pDefaultCtx_wxmmg = &defCtx_wxmmg.ctx;
wxmmCtx *pLifetimeCtx_wxmmg = nullptr;
wxmmCtx *ctxBlkCtx_wxmmg = &ctxBlkCtxArea_x.ctx;
extern const uint8_t initValZero_wxmmg = 0;
std::atomic<uint32_t> wxmmCtxQueLen{0};
std::atomic<uint32_t> initFlag_wxmmg{0};

wxmmUsageRow    wxmmUsageRows_wxmmg[wxmmUsageCount];
wxmmGlobalStats wxmmGlobalStats_wxmmg;

std::atomic<uint32_t> wxmmLeakCheck_wxmmg{0};
wxtdMutexT   wxmmOpenCtxSlock_x;
wxmmOpenCtxEntry_x *wxmmOpenCtxTab_x = nullptr;
uint32_t     wxmmOpenCtxUsed_x = 0;
uint64_t     wxmmOpenCtxSeq_x = 0;
extern const char wxmmPoolFreedComment_x[] = WXMM_COMMENT;

namespace {

// ---- Lists ------------------------------------------------------------------

inline void x_ListInit(wxmmListLink *head) { head->next = head->prev = head; }
inline bool x_ListEmpty(const wxmmListLink *head) { return head->next == head; }

inline void x_ListInsert(wxmmListLink *head, wxmmListLink *e)
{
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}

void wxmmiRemoveFromQue(wxmmListLink *e)
{
    if (!e->next || !e->prev || e->next->prev != e || e->prev->next != e) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e)),
                 wxdgasrtEnd);
        return;
    }
    e->next->prev = e->prev;
    e->prev->next = e->next;
    e->next = e->prev = nullptr;
}

// A block (or segment) at the head of its context's list.
inline void wxmmiInsertToQue(wxmmCtx *ctx, wxmmListLink *l) { x_ListInsert(&ctx->list, l); }

// ---- Helpers ------------------------------------------------------------------

// Every change goes to the manager's own counter and, while the catalogue
// exists, to the row that shows it: the context's row (when bound), the
// usage row of its type, the global row.
#define X_CTX_OP(op, gop, ctx, f, v)                                          \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        op((ctx)->stats.f, v_);                                               \
        if (wxmmFullCtxX *r_ = wxmmCtxStat_x(ctx)) gop(&r_->f, v_);           \
    } while (0)
#define X_CTX_ADD(ctx, f, v) X_CTX_OP(wxmmStatAdd_x, wxmmGsAdd_x, ctx, f, v)
#define X_CTX_SUB(ctx, f, v) X_CTX_OP(wxmmStatSub_x, wxmmGsSub_x, ctx, f, v)
#define X_CTX_SET(ctx, f, v) X_CTX_OP(wxmmStatSet_x, wxmmGsSet_x, ctx, f, v)
#define X_USE_OP(op, gop, ctx, f, v)                                          \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        op(x_Row(ctx).f, v_);                                                 \
        if (wxmmUsageStatsX *u_ = wxmmUsageStat_x((ctx)->usage)) gop(&u_->f, v_); \
    } while (0)
#define X_USE_MAX(ctx, f, v) X_USE_OP(wxmmStatRaiseShared_x, wxmmGsMaxShared_x, ctx, f, v)
// A byte total of the row changed through the thread's share: a share may
// take back more than it added (a block made on another thread), so it
// counts modulo 2^64 and only the sum of the shares and the row is the
// figure.
#define X_MINE_OP(sign, gop, ctx, f, v)                                       \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        if (wxmmThreadRec *t_ = wxmmThreadRec_x)                              \
            wxmmStatSet_x(t_->use[x_RowIndex(ctx)].f, t_->use[x_RowIndex(ctx)].f sign v_); \
        else                                                                  \
            std::atomic_ref<uint64_t>(x_Row(ctx).f).fetch_add(0 sign v_, std::memory_order_relaxed); \
        if (wxmmUsageStatsX *u_ = wxmmUsageStat_x((ctx)->usage)) {            \
            if (wxmmThreadRec *d_ = wxmmCatDefer_x())                         \
                wxmmCatAdd_x(d_->catUse[x_RowIndex(ctx)].f, 0 sign v_);       \
            else                                                              \
                gop(&u_->f, v_);                                              \
        }                                                                     \
    } while (0)
#define X_MINE_ADD(ctx, f, v) X_MINE_OP(+, wxmmGsAddShared_x, ctx, f, v)
#define X_MINE_SUB(ctx, f, v) X_MINE_OP(-, wxmmGsSubShared_x, ctx, f, v)

// The counters an allocation or a free touches, found once per call: the
// context's own, its usage row and the thread's share of it (null without
// a thread record), and their catalogue rows while the catalogue exists
// and the context is bound to it, with the thread's copy of the usage
// row's totals while they wait for the fold (null when it writes the row).
struct x_Acct {
    wxmmCtx         *ctx;
    wxmmUsageRow    *row;
    wxmmUsageRow    *mine;
    wxmmFullCtxX    *cs;
    wxmmUsageStatsX *us;
    wxmmUsageRow    *pend;
};
#define A_CTX_OP(op, gop, a, f, v)                \
    do {                                          \
        const uint64_t v_ = (v);                  \
        op((a).ctx->stats.f, v_);                 \
        if ((a).cs) gop(&(a).cs->f, v_);          \
    } while (0)
#define A_USE_OP(op, gop, a, f, v)                \
    do {                                          \
        const uint64_t v_ = (v);                  \
        op((a).row->f, v_);                       \
        if ((a).us) gop(&(a).us->f, v_);          \
    } while (0)
#define A_CTX_ADD(a, f, v) A_CTX_OP(wxmmStatAdd_x, wxmmGsAdd_x, a, f, v)
#define A_CTX_SUB(a, f, v) A_CTX_OP(wxmmStatSub_x, wxmmGsSub_x, a, f, v)
#define A_CTX_SET(a, f, v) A_CTX_OP(wxmmStatSet_x, wxmmGsSet_x, a, f, v)
// A total of the catalogue's usage row: the thread's copy while it waits
// for the fold, else the shared row.
#define A_CAT_ADD(a, f, v)                                                    \
    do {                                                                      \
        if ((a).pend) wxmmCatAdd_x((a).pend->f, (v));                         \
        else if ((a).us) wxmmGsAddShared_x(&(a).us->f, (v));                  \
    } while (0)
#define A_USE_ADD(a, f, v)                                                    \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        wxmmStatAddShared_x((a).row->f, v_);                                  \
        A_CAT_ADD(a, f, v_);                                                  \
    } while (0)
// A maximum goes to the thread's share as well: a context that keeps
// allocating raises its mallocMax with every block.
#define A_USE_MAX(a, f, v)                                                    \
    do {                                                                      \
        const uint64_t m_ = (v);                                              \
        if ((a).mine) {                                                       \
            if (m_ > (a).mine->f) wxmmStatSet_x((a).mine->f, m_);             \
        } else {                                                              \
            wxmmStatRaiseShared_x((a).row->f, m_);                            \
        }                                                                     \
        if ((a).us) wxmmGsMaxShared_x(&(a).us->f, m_);                        \
    } while (0)
// A total that only grows goes to the thread's share of the row, which no
// other thread writes.
#define A_MINE_ADD(a, f, v)                                                   \
    do {                                                                      \
        const uint64_t w_ = (v);                                              \
        if ((a).mine) wxmmStatAdd_x((a).mine->f, w_);                         \
        else wxmmStatAddShared_x((a).row->f, w_);                             \
        A_CAT_ADD(a, f, w_);                                                  \
    } while (0)

inline wxmmBlkHdr *x_Hdr(const void *blk)
{
    return reinterpret_cast<wxmmBlkHdr *>(const_cast<char *>(static_cast<const char *>(blk))) - 1;
}
inline bool x_KindValid(const wxmmCtx *ctx)
{
    return ctx && ctx->kind >= wxmmCtxStatic && ctx->kind <= wxmmCtxUnlinked;
}
inline uint32_t x_HdrSize(const wxmmCtx *ctx)
{
    return ctx->kind == wxmmCtxGeneral ? genCtxHdrSize_wxmmg : poolCtxHdrSize_wxmmg;
}
inline uint32_t x_RowIndex(const wxmmCtx *ctx)
{
    return ctx->usage < wxmmUsageCount ? uint32_t{ctx->usage} : uint32_t{wxmmUsageUnknown};
}
inline wxmmUsageRow &x_Row(const wxmmCtx *ctx) { return wxmmUsageRows_wxmmg[x_RowIndex(ctx)]; }
inline x_Acct x_AcctOf(wxmmCtx *ctx)
{
    const uint32_t usage = x_RowIndex(ctx);
    wxmmThreadRec *t = wxmmThreadRec_x;
    x_Acct a{ctx, &wxmmUsageRows_wxmmg[usage], t ? &t->use[usage] : nullptr, nullptr, nullptr, nullptr};
    if (wxsmRootBlkT *root = wxmmStatsRoot_x()) {
        if (ctx->hasRow)
            if (wxmmFullCtxX *r = wxmmCtxRowOf_x(ctx); r && (r->mallocCnt.Operations & WXSM_OPT_FLAG_SYNCED)) a.cs = r;
        if (wxmmUsageStatsX *rows = wxsmRow_wxmmUsageStatsX(root)) {
            a.us = &rows[usage];
            if (wxmmThreadRec *d = wxmmCatDefer_x()) a.pend = &d->catUse[usage];
        }
    }
    return a;
}
inline uint32_t x_Len(int32_t len) { return len <= 0 ? 1u : static_cast<uint32_t>(len); }

// The segment list element's header (general layout).
inline wxmmBlkHdr *x_SegHdr(wxmmListLink *l) { return &reinterpret_cast<wxmmGenBlkHdr *>(l)->hdr; }

// The contexts of a usage type alive as the calling thread sees them: the
// row's count and what the thread has not handed over yet (the other
// threads' shares are each within the hand-over drift).
uint64_t x_CtxAlive(const wxmmUsageRow &row, const wxmmCtxShare *s)
{
    int64_t alive = static_cast<int64_t>(wxmmStatGet_x(row.ctxTot) - wxmmStatGet_x(row.ctxFreeTot));
    if (s) alive += static_cast<int64_t>(s->made - wxmmStatGet_x(s->madeTaken)) -
                    static_cast<int64_t>(s->gone - wxmmStatGet_x(s->goneTaken));
    return alive > 0 ? static_cast<uint64_t>(alive) : 0;
}

// A context made or freed while the statistics fold runs counts in the
// thread's own share, which the fold hands over to the row: threads that
// make and free a context per request then share no counter's cache
// line.  A share that drifted far from the row is handed over at once,
// so that the row's count of the contexts alive stays close.
void x_CountCtxShare(wxmmThreadRec *t, uint32_t idx, bool made)
{
    wxmmCtxShare &s = t->ctxShare[idx];
    if (made) wxmmStatSet_x(s.made, s.made + 1);
    else wxmmStatSet_x(s.gone, s.gone + 1);
    const int64_t drift = static_cast<int64_t>(s.made - wxmmStatGet_x(s.madeTaken)) -
                          static_cast<int64_t>(s.gone - wxmmStatGet_x(s.goneTaken));
    if (drift < wxmmCtxShareDrift_x && drift > -wxmmCtxShareDrift_x) return;
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    wxmmctxTakeCtxShares_x(t, idx);
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
}

// A new context counts in its usage row.
void x_CountNewCtx(wxmmCtx *ctx, bool pool)
{
    wxmmUsageRow &row = x_Row(ctx);
    wxmmThreadRec *d = wxmmCatDefer_x();
    uint64_t alive;
    if (d) {
        x_CountCtxShare(d, x_RowIndex(ctx), true);
        alive = x_CtxAlive(row, &d->ctxShare[x_RowIndex(ctx)]);
    } else {
        wxmmStatAddShared_x(row.ctxTot, 1);
        alive = x_CtxAlive(row, nullptr);
    }
    wxmmStatRaiseShared_x(row.ctxTotMax, alive);
    wxmmThreadRec *t = wxmmThreadRec_x;
    if (pool) {
        if (t) wxmmStatAdd_x(t->use[x_RowIndex(ctx)].poolCtxTot, 1);
        else wxmmStatAddShared_x(row.poolCtxTot, 1);
    }
    wxmmUsageStatsX *u = wxmmUsageStat_x(ctx->usage);
    if (u && d) {
        // The row's totals wait for the fold; its maximum follows the
        // manager's own count of the contexts alive.
        wxmmCatAdd_x(d->catUse[x_RowIndex(ctx)].ctxTot, 1);
        if (pool) wxmmCatAdd_x(d->catUse[x_RowIndex(ctx)].poolCtxTot, 1);
        wxmmGsMaxShared_x(&u->ctxTotMax, alive);
    } else if (u) {
        wxmmGsAddShared_x(&u->ctxTot, 1);
        uint64_t tot = wxmmGsGet_x(&u->ctxTot), freed = wxmmGsGet_x(&u->ctxFreeTot);
        wxmmGsMaxShared_x(&u->ctxTotMax, tot > freed ? tot - freed : 0);
        if (pool) wxmmGsAddShared_x(&u->poolCtxTot, 1);
    }
}

void wxmmiInitDefCtx(wxmmStaticArea *a, uint32_t usage, wxmmAllocComment c)
{
    memset(static_cast<void *>(a), 0, sizeof *a);
    a->hdr.owner = &a->ctx;
    a->hdr.capacity = 0;
    a->hdr.length = 0;
    a->hdr.comment = c;
    a->ctx.kind = wxmmCtxStatic;
    a->ctx.usage = static_cast<uint16_t>(usage);
    x_ListInit(&a->ctx.list);
}

// The permanent queues of the preallocated context types.
// (The administration server keeps connections apart and takes every other
// usage as a request.)
wxmmFreeQue *x_PermCtxQue(uint32_t usage)
{
    if (usage == wxmmiUsageConnection_x) return pConnectCtxFreeQue_wxmmg;
    if constexpr (wxmmiAdmin_x) return pRequestCtxFreeQue_wxmmg;
    if (usage == wxmmUsageRequest || usage == wxmmUsageInvalidation) return pRequestCtxFreeQue_wxmmg;
    return nullptr;
}
wxmmFreeQue *x_PermSegQue(uint32_t usage)
{
    if (usage == wxmmiUsageConnection_x) return pConnectSegFreeQue_wxmmg;
    if constexpr (wxmmiAdmin_x) return pRequestSegFreeQue_wxmmg;
    if (usage == wxmmUsageRequest || usage == wxmmUsageInvalidation) return pRequestSegFreeQue_wxmmg;
    return nullptr;
}

uint32_t x_LaterSegSize(uint32_t segSize)
{
    uint32_t gcMax = maxBlkSizeGCHandler_wxmmg;
    if (gcMax > genCtxHdrSize_wxmmg && segSize >= gcMax - genCtxHdrSize_wxmmg) return gcMax - genCtxHdrSize_wxmmg;
    return segSize;
}

// Gives a whole block back: to the class it came from, or to the system.
// Only a total that equals a class's block size is a class block; a big
// block whose size a class created later would serve still goes back to
// the system.
// A block of the memory file is always a big block, whatever its size.
inline void x_ReleaseBlk(void *start, uint64_t total, wxmmAllocComment c)
{
    uint64_t off = 0;
    if (wxmmMemFileOffset(start, &off))
        wxmmfqFreeBigBlk(start, total, c);
    else if (wxmmFreeQue *q = wxmmfqClassOf_x(total))
        wxmmtcReturnBlk_x(q, start);
    else
        wxmmfqFreeBigBlk(start, total, c);
}

// Allocation in a general (kind 2) or static (kind 1) context: one whole
// size-class block, or a big block of exactly the rounded total.
void *x_AdoptWhole(wxmmCtx *ctx, char *start, uint64_t total, uint32_t len, const uint8_t *fill,
                   wxmmAllocComment c);

void *x_AllocWhole(wxmmCtx *ctx, uint32_t len, const uint8_t *fill, wxmmAllocComment c)
{
    const uint32_t hs = x_HdrSize(ctx);
    uint64_t total = wxmmRoundUp8_x(static_cast<uint64_t>(len) + hs);
    wxmmFreeQue *q = wxmmfqFindQueFor_x(ctx, total);
    char *start;
    if (q) {
        start = static_cast<char *>(wxmmtcGetBlk_x(q));
        total = q->blkSize;
    } else {
        start = static_cast<char *>(wxmmfqGetBigBlk(total));
    }
    return x_AdoptWhole(ctx, start, total, len, fill, c);
}

// A whole block of total bytes at start becomes ctx's, holding len bytes.
void *x_AdoptWhole(wxmmCtx *ctx, char *start, uint64_t total, uint32_t len, const uint8_t *fill,
                   wxmmAllocComment c)
{
    const uint32_t hs = x_HdrSize(ctx);
    wxmmBlkHdr *hdr;
    if (ctx->kind == wxmmCtxGeneral) {
        wxmmGenBlkHdr *g = reinterpret_cast<wxmmGenBlkHdr *>(start);
        wxmmiInsertToQue(ctx, &g->link);
        hdr = &g->hdr;
    } else {
        hdr = reinterpret_cast<wxmmBlkHdr *>(start);
    }
    void *user = hdr + 1;
    hdr->owner = ctx;
    hdr->capacity = static_cast<uint32_t>(total - hs);
    // The administration server's blocks are in use whole: the length
    // field holds the capacity, so every count below takes the block.
    if constexpr (wxmmiAdmin_x) len = hdr->capacity;
    if (fill) memset(user, *fill, len);
    hdr->length = len;
    hdr->comment = c;

    const x_Acct a = x_AcctOf(ctx);
    A_CTX_ADD(a, allocSize, total);
    A_CTX_ADD(a, inUseSize, static_cast<uint64_t>(len) + hs);
    A_CTX_ADD(a, mallocCnt, 1);
    A_MINE_ADD(a, allocSizeTot, total);
    A_MINE_ADD(a, inUseSizeTot, static_cast<uint64_t>(len) + hs);
    A_USE_MAX(a, allocSizeMax, wxmmStatGet_x(ctx->stats.allocSize));
    A_USE_MAX(a, inUseSizeMax, wxmmStatGet_x(ctx->stats.inUseSize));
    A_USE_MAX(a, mallocMax, wxmmStatGet_x(ctx->stats.mallocCnt));
    A_MINE_ADD(a, mallocTot, 1);
    if (wxmmTraceOn_x()) wxmmiDebugTraceF("Mal", len, user, ctx, ctx->kind, c);
    return user;
}

// Frees a block of a general or static context (the kind says which
// header it has); `count` is false for the segments of a pool context being
// freed whole, which its usage row counts at once.
void x_FreeWhole(wxmmCtx *ctx, wxmmBlkHdr *hdr, bool count, wxmmAllocComment c)
{
    const uint32_t hs = x_HdrSize(ctx);
    const uint64_t total = static_cast<uint64_t>(hdr->capacity) + hs;
    if (count) {
        const uint64_t used = static_cast<uint64_t>(hdr->length) + hs;
        const x_Acct a = x_AcctOf(ctx);
        A_CTX_SUB(a, inUseSize, used);
        A_CTX_ADD(a, freeCnt, 1);
        A_CTX_SUB(a, allocSize, total);
        A_USE_MAX(a, freeMax, wxmmStatGet_x(ctx->stats.freeCnt));
        A_MINE_ADD(a, freeTot, 1);
        A_MINE_ADD(a, inUseSizeFreeTot, used);
        A_MINE_ADD(a, allocSizeFreeTot, total);
    }
    void *start = hdr;
    if (ctx->kind == wxmmCtxGeneral) {
        wxmmGenBlkHdr *g = reinterpret_cast<wxmmGenBlkHdr *>(reinterpret_cast<char *>(hdr) - sizeof(wxmmListLink));
        wxmmiRemoveFromQue(&g->link);
        start = g;
    }
    if (wxmmTraceOn_x()) wxmmiDebugTraceF("Fre", hdr->length, hdr + 1, ctx, ctx->kind, c);
    x_ReleaseBlk(start, total, c);
}

// Adds a segment of the given usable size to a pool context: the first
// segment of a preallocated context comes from its permanent queue, any
// other is a block of the context itself drawn the general way.
void wxmmiAllocPoolSeg(wxmmCtx *ctx, uint32_t size)
{
    wxmmBlkHdr *seg;
    if (!ctx->prealloc || ctx->segCount > 0) {
        ctx->kind = wxmmCtxGeneral;
        void *user = x_AllocWhole(ctx, size, nullptr, kOwnComment);
        seg = x_Hdr(user);
        if (ctx->fillFlag) memset(user, ctx->fillByte, seg->capacity);
        ctx->kind = wxmmCtxPool;
        // A segment counts in allocSize; only its header is in use.
        const uint32_t counted = wxmmiAdmin_x ? seg->capacity : size;
        X_CTX_SUB(ctx, inUseSize, counted);
        X_MINE_SUB(ctx, inUseSizeTot, counted);
    } else {
        wxmmFreeQue *q = x_PermSegQue(ctx->usage);
        if (!q) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, ctx->usage, wxdgasrtEnd);
            return;
        }
        ctx->segSize = q->blkSize - genCtxHdrSize_wxmmg;
        ctx->laterSegSize = x_LaterSegSize(ctx->segSize);
        wxmmGenBlkHdr *g = static_cast<wxmmGenBlkHdr *>(wxmmfqGetBlkFromQue(q));
        if (ctx->fillFlag) memset(static_cast<void *>(g), ctx->fillByte, q->blkSize);
        g->hdr.owner = ctx;
        g->hdr.capacity = ctx->segSize;
        g->hdr.length = 0;
        g->hdr.comment = kOwnComment;
        wxmmiInsertToQue(ctx, &g->link);
        seg = &g->hdr;
        X_CTX_SET(ctx, allocSize, q->blkSize);
        X_CTX_SET(ctx, inUseSize, genCtxHdrSize_wxmmg);
        X_MINE_ADD(ctx, allocSizeTot, q->blkSize);
        X_USE_MAX(ctx, allocSizeMax, q->blkSize);
        X_MINE_ADD(ctx, inUseSizeTot, genCtxHdrSize_wxmmg);
        X_USE_MAX(ctx, inUseSizeMax, genCtxHdrSize_wxmmg);
        if (wxmmTraceOn_x()) wxmmiDebugTraceF("Mal", ctx->segSize, seg + 1, ctx, ctx->kind, kOwnComment);
    }
    seg->length = 0;  // the used count
    ctx->segCount++;
    X_MINE_ADD(ctx, segCountTot, 1);
    X_USE_MAX(ctx, segCountMax, ctx->segCount);
}

// Places a block in a pool segment that has room for need bytes (the
// capacity cap and the header) and counts it: the context's own counters
// and row, its usage row and the catalogue's, in one pass over rows found
// once.
[[gnu::always_inline]] inline void *x_CarvePool(wxmmCtx *ctx, wxmmBlkHdr *seg, uint32_t len, uint64_t cap, uint64_t need,
                                             const uint8_t *fill, wxmmAllocComment c)
{
    wxmmBlkHdr *hdr = reinterpret_cast<wxmmBlkHdr *>(reinterpret_cast<char *>(seg + 1) + seg->length);
    seg->length += static_cast<uint32_t>(need);
    void *user = hdr + 1;
    if constexpr (wxmmiAdmin_x) len = static_cast<uint32_t>(cap);
    if (fill && !(ctx->fillFlag && ctx->fillByte == *fill)) memset(user, *fill, len);
    hdr->owner = ctx;
    hdr->capacity = static_cast<uint32_t>(cap);
    hdr->length = len;
    hdr->comment = c;

    const x_Acct a = x_AcctOf(ctx);
    A_CTX_ADD(a, inUseSize, need);
    A_CTX_ADD(a, mallocCnt, 1);
    A_MINE_ADD(a, inUseSizeTot, need);
    A_USE_MAX(a, inUseSizeMax, wxmmStatGet_x(ctx->stats.inUseSize));
    A_USE_MAX(a, mallocMax, wxmmStatGet_x(ctx->stats.mallocCnt));
    A_MINE_ADD(a, mallocTot, 1);
    return user;
}

// Carves a block out of the pool context's newest segment.
void *x_AllocPool(wxmmCtx *ctx, uint32_t len, const uint8_t *fill, wxmmAllocComment c)
{
    const uint64_t cap = wxmmRoundUp8_x(len);
    const uint64_t need = cap + poolCtxHdrSize_wxmmg;
    wxmmBlkHdr *seg = x_ListEmpty(&ctx->list) ? nullptr : x_SegHdr(ctx->list.next);
    if (!seg || static_cast<uint64_t>(seg->capacity) - seg->length < need) {
        uint64_t size = need > ctx->laterSegSize ? need : ctx->laterSegSize;
        wxmmiAllocPoolSeg(ctx, static_cast<uint32_t>(size));
        seg = x_SegHdr(ctx->list.next);
    }
    void *user = x_CarvePool(ctx, seg, len, cap, need, fill, c);
    if (wxmmTraceOn_x()) wxmmiDebugTraceF("Mal", len, user, ctx, ctx->kind, c);
    return user;
}

// The global counters of one wxmmMallocF call: the thread's share and,
// while the catalogue exists, the row (the thread's copy of it while the
// statistics fold runs), with the record and the row found once.
[[gnu::always_inline]] inline void x_CountMallocCall(const uint8_t *fill)
{
    wxmmThreadRec *t = wxmmThreadRec_x;
    if (t) {
        wxmmStatAdd_x(t->glob.wxmmGlobalMallocCnt, 1);
        if (fill) wxmmStatAdd_x(t->glob.wxmmGlobalMallocInitCnt, 1);
    } else {
        wxmmStatAddShared_x(wxmmGlobalStats_wxmmg.wxmmGlobalMallocCnt, 1);
        if (fill) wxmmStatAddShared_x(wxmmGlobalStats_wxmmg.wxmmGlobalMallocInitCnt, 1);
    }
    wxmmGlobalStatsX *g = wxmmGlobalStat_x();
    if (!g) return;
    if (t && wxmmCatDeferOn_x.load(std::memory_order_relaxed)) {
        wxmmCatAdd_x(t->catGlob.wxmmGlobalMallocCnt, 1);
        if (fill) wxmmCatAdd_x(t->catGlob.wxmmGlobalMallocInitCnt, 1);
    } else {
        wxmmGsAddShared_x(&g->wxmmGlobalMallocCnt, 1);
        if (fill) wxmmGsAddShared_x(&g->wxmmGlobalMallocInitCnt, 1);
    }
}

// Every allocation but the short road's.
[[gnu::noinline]] void *x_Malloc(wxmmCtx *ctx, int32_t len, const uint8_t *fill, wxmmAllocComment c)
{
    wxmmEnsureInit_x();
    if constexpr (wxmmiAdmin_x) {
        // No context is the default context.  A negative length is a
        // request of 2 GiB or more, which no block can hold: serving it
        // as one byte would let the caller write past its block.
        if (!ctx) ctx = pDefaultCtx_wxmmg;
        if (len < 0) wxmmTerminate();
    }
    if (!x_KindValid(ctx)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx)),
                 wxdgasrtInt, len, wxdgasrtEnd);
        ctx = pDefaultCtx_wxmmg;
    }
    const uint32_t n = x_Len(len);
    if (gcOnEveryAlloc_wxmmg.load(std::memory_order_relaxed)) wxmmgcRunAllHandlers_x(n);
    void *p = ctx->kind == wxmmCtxPool ? x_AllocPool(ctx, n, fill, c) : x_AllocWhole(ctx, n, fill, c);
    x_CountMallocCall(fill);
    return p;
}

void x_FreePoolBlk(wxmmCtx *ctx, wxmmBlkHdr *hdr, wxmmAllocComment c)
{
    const uint64_t used = static_cast<uint64_t>(hdr->capacity) + poolCtxHdrSize_wxmmg;
    const x_Acct a = x_AcctOf(ctx);
    A_CTX_SUB(a, inUseSize, used);
    A_CTX_ADD(a, freeCnt, 1);
    A_USE_MAX(a, freeMax, wxmmStatGet_x(ctx->stats.freeCnt));
    A_MINE_ADD(a, freeTot, 1);
    A_MINE_ADD(a, inUseSizeFreeTot, used);
    if (wxmmTraceOn_x()) wxmmiDebugTraceF("Fre", hdr->length, hdr + 1, ctx, ctx->kind, c);
    if (wxmmCfg_wxmmg.scrubMemoryOnFree) {
        memset(static_cast<void *>(hdr), 0xFF, static_cast<size_t>(used));
        hdr->comment = c;
    } else if (wxmmLeakCheck_wxmmg.load(std::memory_order_relaxed)) {
        // The bytes stay in the segment; the mark tells the leak report
        // that they are no longer in use.
        hdr->comment = wxmmPoolFreedComment_x;
    }
}

// The first free entry of the open-context table plus 1 (0: none), and
// the entries the table has room for (under the table's mutex).
uint32_t x_OpenCtxFree = 0;
uint32_t x_OpenCtxCap = 0;

// Puts a new context in the table of open contexts while the leak check
// is on.  A table that cannot grow leaves the context unlisted: the check
// then misses it rather than the process stopping.
void x_ListOpenCtx(wxmmCtx *ctx, wxmmAllocComment c)
{
    // The record's block header keeps the creating call (a record reused
    // from the free-context list or a parked one names its new creator).
    x_Hdr(ctx)->comment = c;
    ctx->openSlot = 0;
    if (!wxmmLeakCheck_wxmmg.load(std::memory_order_relaxed)) return;
    wxtdMutex_WaitForLockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    uint32_t slot = x_OpenCtxFree;
    if (slot) {
        x_OpenCtxFree = static_cast<uint32_t>(wxmmOpenCtxTab_x[slot - 1].seq);
    } else {
        if (wxmmOpenCtxUsed_x == x_OpenCtxCap && x_OpenCtxCap < UINT32_MAX / 2) {
            const uint32_t cap = x_OpenCtxCap ? 2 * x_OpenCtxCap : 1024;
            if (void *grown = realloc(static_cast<void *>(wxmmOpenCtxTab_x), cap * sizeof(wxmmOpenCtxEntry_x))) {
                wxmmOpenCtxTab_x = static_cast<wxmmOpenCtxEntry_x *>(grown);
                x_OpenCtxCap = cap;
            }
        }
        if (wxmmOpenCtxUsed_x < x_OpenCtxCap) slot = ++wxmmOpenCtxUsed_x;
    }
    if (slot) {
        wxmmOpenCtxTab_x[slot - 1] = wxmmOpenCtxEntry_x{ctx, ++wxmmOpenCtxSeq_x};
        ctx->openSlot = slot;
    }
    wxtdMutex_UnlockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
}

// Takes a context out of that table (nothing when it is not listed).
void x_UnlistOpenCtx(wxmmCtx *ctx)
{
    const uint32_t slot = ctx->openSlot;
    if (!slot) return;
    wxtdMutex_WaitForLockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    wxmmOpenCtxTab_x[slot - 1] = wxmmOpenCtxEntry_x{nullptr, x_OpenCtxFree};
    x_OpenCtxFree = slot;
    ctx->openSlot = 0;
    wxtdMutex_UnlockF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
}

// The statistics rows of the contexts that have one: pairs of a record
// and its row, under their own mutex, in an array of the system
// allocator's that never shrinks.  Nobody but a test asks for the row of
// a single context, so that the table stays short and is searched from
// its end (the newest rows first).
struct x_CtxRowEntry {
    const wxmmCtx *ctx;
    wxmmFullCtxX  *row;
};
wxtdMutexT     x_CtxRowSlock;
x_CtxRowEntry *x_CtxRowTab = nullptr;
uint32_t       x_CtxRowUsed = 0;
uint32_t       x_CtxRowCap = 0;

// The entry of a context (the caller holds the mutex), or null.
x_CtxRowEntry *x_FindCtxRow(const wxmmCtx *ctx)
{
    for (uint32_t i = x_CtxRowUsed; i-- > 0;)
        if (x_CtxRowTab[i].ctx == ctx) return &x_CtxRowTab[i];
    return nullptr;
}

// Keeps a context's new row: false when the table cannot grow (the
// context then goes without a row).
bool x_AddCtxRow(wxmmCtx *ctx, wxmmFullCtxX *row)
{
    bool kept = false;
    wxtdMutex_WaitForLockF(&x_CtxRowSlock, WXMM_COMMENT);
    if (x_CtxRowUsed == x_CtxRowCap && x_CtxRowCap < UINT32_MAX / 2) {
        const uint32_t cap = x_CtxRowCap ? 2 * x_CtxRowCap : 64;
        if (void *grown = realloc(static_cast<void *>(x_CtxRowTab), cap * sizeof(x_CtxRowEntry))) {
            x_CtxRowTab = static_cast<x_CtxRowEntry *>(grown);
            x_CtxRowCap = cap;
        }
    }
    if (x_CtxRowUsed < x_CtxRowCap) {
        x_CtxRowTab[x_CtxRowUsed++] = x_CtxRowEntry{ctx, row};
        ctx->hasRow = 1;
        kept = true;
    }
    wxtdMutex_UnlockF(&x_CtxRowSlock, WXMM_COMMENT);
    return kept;
}

// A released record's statistics row goes with it (a reused record is
// zeroed, and starts without one).
void x_DropCtxRow(wxmmCtx *ctx)
{
    if (!ctx->hasRow) return;
    wxmmFullCtxX *r = nullptr;
    wxtdMutex_WaitForLockF(&x_CtxRowSlock, WXMM_COMMENT);
    if (x_CtxRowEntry *e = x_FindCtxRow(ctx)) {
        r = e->row;
        *e = x_CtxRowTab[--x_CtxRowUsed];
    }
    ctx->hasRow = 0;
    wxtdMutex_UnlockF(&x_CtxRowSlock, WXMM_COMMENT);
    if (r) x_FreeWhole(ctxBlkCtx_wxmmg, reinterpret_cast<wxmmBlkHdr *>(r) - 1, true, kOwnComment);
}

// Records a thread keeps for itself, ahead of the free-context list: a
// thread that makes and frees a context per request reuses them without
// the list's mutex.  The shared bound holds them too.
constexpr uint32_t kThreadCtxMax = 4;
// Records on the free-context list itself (under its mutex; read
// without it to skip the mutex when the list is empty).
std::atomic<uint32_t> x_CtxQueShared{0};

// Takes a record off the thread's own records or the free-context list,
// or null when both are empty.
wxmmCtx *x_TakeListedCtx(void)
{
    wxmmCtx *ctx = nullptr;
    if constexpr (wxmmiAdmin_x) return ctx;  // keeps no such list
    if (wxmmThreadRec *t = wxmmThreadRec_x; t && t->ctxFree) {
        ctx = t->ctxFree;
        t->ctxFree = reinterpret_cast<wxmmCtx *>(ctx->list.next);
        --t->ctxCnt;
        // The record's place stays with the thread for the record this
        // context gives back, so that a context made and freed per request
        // changes no shared count; while the thread keeps records of its
        // own, one such place at most, and none once it keeps none.
        uint32_t back = 1;
        if (t->ctxFree && !t->ctxSpare) {
            t->ctxSpare = 1;
            back = 0;
        } else if (!t->ctxFree) {
            back += t->ctxSpare;
            t->ctxSpare = 0;
        }
        if (back) wxmmCtxQueLen.fetch_sub(back, std::memory_order_relaxed);
        return ctx;
    }
    if (x_CtxQueShared.load(std::memory_order_relaxed) == 0) return nullptr;
    wxtdMutex_WaitForLockF(&wxmmCtxSlock, WXMM_COMMENT);
    if (!x_ListEmpty(&wxmmCtxQue)) {
        if (wxmmCtxQueLen.load(std::memory_order_relaxed) == 0)
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
        wxmmListLink *l = wxmmCtxQue.next;
        wxmmiRemoveFromQue(l);
        x_CtxQueShared.fetch_sub(1, std::memory_order_relaxed);
        wxmmCtxQueLen.fetch_sub(1, std::memory_order_relaxed);
        ctx = reinterpret_cast<wxmmCtx *>(l);
    }
    wxtdMutex_UnlockF(&wxmmCtxSlock, WXMM_COMMENT);
    return ctx;
}

void x_ReleaseCtxRecord(wxmmCtx *ctx, wxmmAllocComment c)
{
    ctx->kind = 0;  // a stale pointer to the record no longer passes as a context
    wxmmThreadRec *t = wxmmiAdmin_x ? nullptr : wxmmThreadRec_x;
    if (t && t->ctxSpare) {
        // The place the thread kept for it.
        t->ctxSpare = 0;
    } else if (t && t->ctxCnt == 0) {
        // A thread that keeps no record keeps this one whatever the others
        // keep: else a thread that makes and frees a context per request
        // while the bound is taken would make and free its record as well,
        // every time.
        wxmmCtxQueLen.fetch_add(1, std::memory_order_relaxed);
    } else if (wxmmiAdmin_x || wxmmCtxQueLen.fetch_add(1, std::memory_order_relaxed) >= wxmmCtxQueMax) {
        // The place within the bound is claimed first, so that threads
        // releasing at once never keep more than the bound between them.
        if (!wxmmiAdmin_x) wxmmCtxQueLen.fetch_sub(1, std::memory_order_relaxed);
        wxmmFreeF(ctx, c);
        return;
    }
    if (t && t->ctxCnt < kThreadCtxMax) {
        ctx->list.next = reinterpret_cast<wxmmListLink *>(t->ctxFree);
        ctx->list.prev = nullptr;
        t->ctxFree = ctx;
        ++t->ctxCnt;
        return;
    }
    wxtdMutex_WaitForLockF(&wxmmCtxSlock, WXMM_COMMENT);
    x_ListInsert(&wxmmCtxQue, &ctx->list);
    x_CtxQueShared.fetch_add(1, std::memory_order_relaxed);
    wxtdMutex_UnlockF(&wxmmCtxSlock, WXMM_COMMENT);
}

// Releases every record on the free-context list, and those the calling
// thread keeps, as blocks of the context-block context.
void x_ReleaseListedCtxs(void)
{
    if (wxmmThreadRec *t = wxmmThreadRec_x) {
        wxmmctxDropParkedCtx_x(t);
        wxmmctxDropThreadCtxs_x(t);
    }
    wxtdMutex_WaitForLockF(&wxmmCtxSlock, WXMM_COMMENT);
    while (!x_ListEmpty(&wxmmCtxQue)) {
        if (wxmmCtxQueLen.load(std::memory_order_relaxed) == 0) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, 0u, wxdgasrtEnd);
            break;
        }
        wxmmListLink *l = wxmmCtxQue.next;
        wxmmiRemoveFromQue(l);
        x_CtxQueShared.fetch_sub(1, std::memory_order_relaxed);
        wxmmCtxQueLen.fetch_sub(1, std::memory_order_relaxed);
        wxmmFreeF(l, kOwnComment);
    }
    wxtdMutex_UnlockF(&wxmmCtxSlock, WXMM_COMMENT);
}

// A context freed whole counts in its usage row: the context, and for a
// pool its segments and bytes.
void x_CountFreedCtx(const x_Acct &a, bool pool)
{
    wxmmCtx *ctx = a.ctx;
    if (wxmmThreadRec *d = wxmmCatDefer_x()) {
        x_CountCtxShare(d, x_RowIndex(ctx), false);
        A_CAT_ADD(a, ctxFreeTot, 1);
    } else {
        A_USE_ADD(a, ctxFreeTot, 1);
    }
    A_MINE_ADD(a, mallocFreeTot, wxmmStatGet_x(ctx->stats.mallocCnt));
    A_MINE_ADD(a, freeFreeTot, wxmmStatGet_x(ctx->stats.freeCnt));
    if (pool) {
        A_MINE_ADD(a, poolCtxFreeTot, 1);
        A_MINE_ADD(a, segCountFreeTot, ctx->segCount);
        A_MINE_ADD(a, inUseSizeFreeTot, wxmmStatGet_x(ctx->stats.inUseSize));
        A_MINE_ADD(a, allocSizeFreeTot, wxmmStatGet_x(ctx->stats.allocSize));
    }
}

// ---- Parked contexts ------------------------------------------------------------

// The thread's cache of the class whose block a segment is, or null when
// the segment is no whole block of a class that the thread caches.
wxmmTcQue *x_SegCache(wxmmThreadRec *t, wxmmListLink *seg, wxmmFreeQue **q)
{
    const uint64_t whole = static_cast<uint64_t>(x_SegHdr(seg)->capacity) + genCtxHdrSize_wxmmg;
    wxmmFreeQue *c = wxmmfqClassOf_x(whole);
    if (!c || c->index >= wxmmMaxFreeQues) return nullptr;
    wxmmTcQue &tc = t->que[c->index];
    if (!tc.cap) return nullptr;
    *q = c;
    return &tc;
}

// The usable size of a pool context's segment made for a segment size: at
// least 8 usable bytes, so that a tiny requested size cannot wrap.
inline uint32_t x_FirstSegSize(uint32_t segSize)
{
    uint64_t whole = wxmmRoundUp8_x(segSize);
    if (whole < genCtxHdrSize_wxmmg + 8) whole = genCtxHdrSize_wxmmg + 8;
    return static_cast<uint32_t>(whole - genCtxHdrSize_wxmmg);
}

// The thread's parked context back in use: counted as a new pool context
// whose first segment was taken from its class, as wxmmCreatePoolCtxF
// counts one.
wxmmCtx *x_TakeParked(wxmmThreadRec *t, wxmmAllocComment c)
{
    wxmmCtx *ctx = t->parked;
    wxmmFreeQue *q = nullptr;
    wxmmTcQue *tc = x_SegCache(t, ctx->list.next, &q);
    if (!tc) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, ctx->segSize, wxdgasrtEnd);
        return nullptr;
    }
    t->parked = nullptr;
    wxmmParkedCtxCnt.fetch_sub(1, std::memory_order_relaxed);
    const uint64_t g = tc->gets + 1;
    wxmmStatSet_x(tc->gets, g);
    const int64_t out = static_cast<int64_t>(g - tc->puts);
    if (out > tc->peakOut) tc->peakOut = out;

    ctx->kind = wxmmCtxPool;
    ctx->segCount = 1;
    wxmmInitCtxStats_x(ctx);
    x_CountNewCtx(ctx, true);
    x_ListOpenCtx(ctx, c);
    const uint64_t whole = static_cast<uint64_t>(x_SegHdr(ctx->list.next)->capacity) + genCtxHdrSize_wxmmg;
    const x_Acct a = x_AcctOf(ctx);
    A_CTX_SET(a, mallocCnt, 1);
    A_CTX_SET(a, freeCnt, 0);
    A_CTX_SET(a, allocSize, whole);
    A_CTX_SET(a, inUseSize, genCtxHdrSize_wxmmg);
    A_MINE_ADD(a, allocSizeTot, whole);
    A_MINE_ADD(a, inUseSizeTot, genCtxHdrSize_wxmmg);
    A_MINE_ADD(a, mallocTot, 1);
    A_MINE_ADD(a, segCountTot, 1);
    A_USE_MAX(a, allocSizeMax, whole);
    A_USE_MAX(a, inUseSizeMax, whole);
    A_USE_MAX(a, mallocMax, 1);
    A_USE_MAX(a, segCountMax, 1);
    return ctx;
}

}  // namespace

std::atomic<uint32_t> wxmmParkedCtxCnt{0};

void wxmmParkCtxF(wxmmCtx *ctx, wxmmAllocComment c)
{
    wxmmThreadRec *t = wxmmiAdmin_x ? nullptr : wxmmThreadRec_x;
    wxmmFreeQue *q = nullptr;
    wxmmTcQue *tc = nullptr;
    if (t && !t->parked && ctx && ctx->kind == wxmmCtxPool && !ctx->prealloc && !ctx->fillFlag &&
        !x_ListEmpty(&ctx->list) && !wxmmTraceOn_x())
        tc = x_SegCache(t, ctx->list.prev, &q);
    if (!tc) {
        wxmmFreeCtxF(ctx, 0, c);
        return;
    }
    // Counted as freed whole; the segments after the first go back to
    // their classes uncounted, as the free does.
    const x_Acct a = x_AcctOf(ctx);
    x_CountFreedCtx(a, true);
    wxmmListLink *oldest = ctx->list.prev;
    ctx->kind = wxmmCtxGeneral;
    for (wxmmListLink *l = ctx->list.next; l != oldest;) {
        wxmmListLink *next = l->next;
        x_FreeWhole(ctx, x_SegHdr(l), false, c);
        l = next;
    }
    x_SegHdr(oldest)->length = 0;
    // The first segment counts as given back to the thread's cache.
    wxmmStatSet_x(tc->puts, tc->puts + 1);
    x_UnlistOpenCtx(ctx);
    ctx->kind = 0;  // no context while parked
    t->parked = ctx;
    wxmmParkedCtxCnt.fetch_add(1, std::memory_order_relaxed);
}

void wxmmDropParkedCtx(void)
{
    if (wxmmThreadRec *t = wxmmThreadRec_x) wxmmctxDropParkedCtx_x(t);
}

void wxmmctxDropParkedCtx_x(wxmmThreadRec *t)
{
    wxmmCtx *ctx = t->parked;
    if (!ctx) return;
    t->parked = nullptr;
    wxmmParkedCtxCnt.fetch_sub(1, std::memory_order_relaxed);
    wxmmListLink *seg = ctx->list.next;
    wxmmFreeQue *q = nullptr;
    wxmmTcQue *tc = x_SegCache(t, seg, &q);
    if (tc) {
        wxmmiRemoveFromQue(seg);
        if (tc->cnt >= tc->cap) wxmmfqDrainCache_x(q, tc, tc->cap / 2 ? tc->cap / 2 : tc->cnt, true);
        *reinterpret_cast<void **>(seg) = tc->list;
        tc->list = seg;
        ++tc->cnt;
    } else {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, ctx->segSize, wxdgasrtEnd);
    }
    x_ReleaseCtxRecord(ctx, kOwnComment);
}

void wxmmctxDropThreadCtxs_x(wxmmThreadRec *t)
{
    while (wxmmCtx *ctx = t->ctxFree) {
        t->ctxFree = reinterpret_cast<wxmmCtx *>(ctx->list.next);
        --t->ctxCnt;
        wxmmCtxQueLen.fetch_sub(1, std::memory_order_relaxed);
        wxmmFreeF(ctx, kOwnComment);
    }
    if (t->ctxSpare) {
        t->ctxSpare = 0;
        wxmmCtxQueLen.fetch_sub(1, std::memory_order_relaxed);
    }
}

void wxmmctxTakeCtxShares_x(wxmmThreadRec *t, uint32_t usage)
{
    const uint32_t from = usage < wxmmUsageCount ? usage : 0;
    const uint32_t to = usage < wxmmUsageCount ? usage + 1 : wxmmUsageCount;
    wxmmUsageStatsX *rows = nullptr;
    if (wxsmRootBlkT *root = wxmmStatsRoot_x()) rows = wxsmRow_wxmmUsageStatsX(root);
    for (uint32_t u = from; u < to; ++u) {
        wxmmCtxShare &s = t->ctxShare[u];
        const uint64_t made = wxmmStatGet_x(s.made), gone = wxmmStatGet_x(s.gone);
        const uint64_t dm = made - s.madeTaken, dg = gone - s.goneTaken;
        if (!dm && !dg) continue;
        wxmmUsageRow &row = wxmmUsageRows_wxmmg[u];
        // The row takes the counts before the marks move: a reader under
        // the list's mutex sees either, never both or neither.
        if (dm) wxmmStatAddShared_x(row.ctxTot, dm);
        if (dg) wxmmStatAddShared_x(row.ctxFreeTot, dg);
        wxmmStatSet_x(s.madeTaken, made);
        wxmmStatSet_x(s.goneTaken, gone);
        const uint64_t alive = x_CtxAlive(row, nullptr);
        wxmmStatRaiseShared_x(row.ctxTotMax, alive);
        if (rows) wxmmGsMaxShared_x(&rows[u].ctxTotMax, alive);
    }
}

// ---- Contexts ------------------------------------------------------------------

wxmmCtx *wxmmCreateCtxF(uint32_t usage, wxmmAllocComment c)
{
    wxmmEnsureInit_x();
    wxmmCtx *ctx = x_TakeListedCtx();
    if (!ctx && wxmmiAdmin_x)
        // A record is a zero-filled block of the 1024-byte class of the
        // default context.
        ctx = static_cast<wxmmCtx *>(
            x_AllocWhole(pDefaultCtx_wxmmg, 1024 - poolCtxHdrSize_wxmmg, &initValZero_wxmmg, c));
    if (!ctx) ctx = static_cast<wxmmCtx *>(x_AllocWhole(ctxBlkCtx_wxmmg, sizeof(wxmmCtx), nullptr, c));
    memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    ctx->kind = wxmmCtxGeneral;
    if (!wxmmiAdmin_x && (usage < 1 || usage > wxmmUsageTemporary)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, usage, wxdgasrtEnd);
        usage = wxmmUsageDefault;
    }
    ctx->usage = static_cast<uint16_t>(usage);
    ctx->fine = wxmmUsageTakesFineClasses(usage) ? 1 : 0;
    x_ListInit(&ctx->list);
    wxmmInitCtxStats_x(ctx);
    x_CountNewCtx(ctx, false);
    x_ListOpenCtx(ctx, c);
    return ctx;
}

wxmmCtx *wxmmCreateUnlinkedCtxF(uint32_t usage, wxmmAllocComment c)
{
    wxmmCtx *ctx = wxmmCreateCtxF(usage, c);
    ctx->kind = wxmmCtxUnlinked;
    return ctx;
}

wxmmCtx *wxmmCreatePoolCtxF(uint32_t usage, uint32_t segSize, const uint8_t *fill, wxmmAllocComment c)
{
    return wxmmCreatePoolCtxSizedF(usage, segSize, segSize, fill, c);
}

wxmmCtx *wxmmCreatePoolCtxSizedF(uint32_t usage, uint32_t firstSize, uint32_t segSize, const uint8_t *fill,
                                 wxmmAllocComment c)
{
    // A like context the thread parked is taken back (not while the debug
    // trace is on, which shows every context's segment made and freed).
    if (wxmmThreadRec *t = wxmmThreadRec_x; t && t->parked && !fill && t->parked->usage == usage &&
                                             t->parked->segSize == x_FirstSegSize(firstSize) &&
                                             t->parked->laterSegSize == x_LaterSegSize(x_FirstSegSize(segSize)) &&
                                             !wxmmTraceOn_x())
        if (wxmmCtx *kept = x_TakeParked(t, c)) return kept;
    wxmmCtx *ctx = wxmmCreateCtxF(usage, c);
    if (fill) {
        ctx->fillFlag = 1;
        ctx->fillByte = *fill;
    }
    X_MINE_ADD(ctx, poolCtxTot, 1);
    ctx->segSize = x_FirstSegSize(firstSize);
    ctx->laterSegSize = x_LaterSegSize(x_FirstSegSize(segSize));
    wxmmiAllocPoolSeg(ctx, ctx->segSize);
    ctx->kind = wxmmCtxPool;
    return ctx;
}

void wxmmPoolReserveF(wxmmCtx *ctx, uint32_t len, wxmmAllocComment c)
{
    (void)c;
    if (!ctx || ctx->kind != wxmmCtxPool || len == 0) return;
    const uint64_t need = wxmmRoundUp8_x(len);
    if (!x_ListEmpty(&ctx->list)) {
        const wxmmBlkHdr *seg = x_SegHdr(ctx->list.next);
        if (static_cast<uint64_t>(seg->capacity) - seg->length >= need) return;
    }
    if (need > wxmmMaxRequestLen - genCtxHdrSize_wxmmg) wxmmTerminate();
    wxmmiAllocPoolSeg(ctx, static_cast<uint32_t>(need));
}

wxmmCtx *wxmmCreatePreallocPoolCtxF(uint32_t usage, const uint8_t *fill, wxmmAllocComment c)
{
    wxmmEnsureInit_x();
    wxmmFreeQue *q = x_PermCtxQue(usage);
    if (!q || !x_PermSegQue(usage)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, usage, wxdgasrtEnd);
        return wxmmCreatePoolCtxF(usage, wxmmCfg_wxmmg.requestPoolCtxSegSize, fill, c);
    }
    wxmmStaticArea *a = static_cast<wxmmStaticArea *>(wxmmfqGetBlkFromQue(q));
    wxmmiInitDefCtx(a, usage, c);
    wxmmCtx *ctx = &a->ctx;
    ctx->kind = wxmmCtxPool;
    ctx->prealloc = 1;
    if (fill) {
        ctx->fillFlag = 1;
        ctx->fillByte = *fill;
    }
    wxmmInitCtxStats_x(ctx);
    x_CountNewCtx(ctx, true);
    x_ListOpenCtx(ctx, c);
    wxmmiAllocPoolSeg(ctx, 0);
    return ctx;
}

void wxmmFreeCtxF(wxmmCtx *ctx, int keep, wxmmAllocComment c)
{
    if (!ctx && wxmmiAdmin_x) return;
    if (!ctx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, keep, wxdgasrtEnd);
        return;
    }
    if (!x_KindValid(ctx)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<unsigned>(ctx->kind), wxdgasrtEnd);
        return;
    }
    if (ctx->kind == wxmmCtxStatic) return;
    // An unlinked context's blocks cannot be found: with one in use the
    // context stays open, for the leak check to name.
    if (ctx->kind == wxmmCtxUnlinked && wxmmStatGet_x(ctx->stats.inUseSize) != 0) return;

    const bool pool = ctx->kind == wxmmCtxPool;
    // The rows are found once: a context's freeing touches a dozen counters.
    const x_Acct a = x_AcctOf(ctx);
    x_CountFreedCtx(a, pool);

    // The oldest segment stays for a reset pool and for a preallocated
    // context (whose first segment belongs to a permanent queue).
    wxmmListLink *oldest = nullptr;
    if (pool && (keep || ctx->prealloc) && !x_ListEmpty(&ctx->list)) oldest = ctx->list.prev;

    const uint8_t kind = ctx->kind;
    if (!pool && !wxmmTraceOn_x()) {
        // A general context's blocks go back in one pass: each to its class
        // or the system, the list dropped whole, and the counters changed
        // once by the sums that freeing the blocks one by one would add.
        uint64_t n = 0, used = 0, total = 0;
        for (wxmmListLink *l = ctx->list.next; l != &ctx->list;) {
            wxmmListLink *next = l->next;
            const wxmmBlkHdr *h = x_SegHdr(l);
            const uint64_t whole = static_cast<uint64_t>(h->capacity) + genCtxHdrSize_wxmmg;
            used += static_cast<uint64_t>(h->length) + genCtxHdrSize_wxmmg;
            total += whole;
            ++n;
            x_ReleaseBlk(l, whole, c);
            l = next;
        }
        x_ListInit(&ctx->list);
        if (n) {
            A_CTX_SUB(a, inUseSize, used);
            A_CTX_ADD(a, freeCnt, n);
            A_CTX_SUB(a, allocSize, total);
            A_USE_MAX(a, freeMax, wxmmStatGet_x(ctx->stats.freeCnt));
            A_MINE_ADD(a, freeTot, n);
            A_MINE_ADD(a, inUseSizeFreeTot, used);
            A_MINE_ADD(a, allocSizeFreeTot, total);
        }
    } else {
        ctx->kind = wxmmCtxGeneral;
        for (wxmmListLink *l = ctx->list.next; l != &ctx->list;) {
            wxmmListLink *next = l->next;
            if (l != oldest) x_FreeWhole(ctx, x_SegHdr(l), !pool, c);
            l = next;
        }
        ctx->kind = kind;
    }

    if (oldest) {
        wxmmBlkHdr *seg = x_SegHdr(oldest);
        if (keep) {
            if (ctx->fillFlag) memset(seg + 1, ctx->fillByte, seg->length);
            seg->length = 0;
            if (wxmmTraceOn_x()) wxmmiDebugTraceF("Ini", seg->capacity, seg + 1, ctx, ctx->kind, c);
        } else {
            wxmmiRemoveFromQue(oldest);
            A_CTX_ADD(a, freeCnt, 1);
            A_USE_MAX(a, freeMax, wxmmStatGet_x(ctx->stats.freeCnt));
            A_MINE_ADD(a, freeTot, 1);
            if (wxmmTraceOn_x()) wxmmiDebugTraceF("Fre", seg->capacity, seg + 1, ctx, ctx->kind, c);
            wxmmFreeQue *sq = x_PermSegQue(ctx->usage);
            if (sq) wxmmfqReturnBlkToQue(sq, oldest);
        }
    }

    if (keep) {
        A_CTX_SET(a, mallocCnt, 0);
        A_CTX_SET(a, freeCnt, 0);
        A_CTX_SET(a, inUseSize, 0);
        A_CTX_SET(a, allocSize, 0);
        if (pool && oldest) {
            uint64_t segAlloc = static_cast<uint64_t>(x_SegHdr(oldest)->capacity) + genCtxHdrSize_wxmmg;
            ctx->segCount = 1;
            A_CTX_SET(a, allocSize, segAlloc);
            A_CTX_SET(a, inUseSize, genCtxHdrSize_wxmmg);
            A_MINE_ADD(a, allocSizeTot, segAlloc);
            A_MINE_ADD(a, inUseSizeTot, genCtxHdrSize_wxmmg);
            A_MINE_ADD(a, segCountTot, 1);
            x_CountNewCtx(ctx, true);
        } else {
            if (pool) ctx->segCount = 0;
            x_CountNewCtx(ctx, false);
        }
        return;
    }

    x_UnlistOpenCtx(ctx);
    x_DropCtxRow(ctx);
    if (ctx->prealloc) {
        wxmmFreeQue *q = x_PermCtxQue(ctx->usage);
        ctx->kind = 0;
        if (q) wxmmfqReturnBlkToQue(q, reinterpret_cast<char *>(ctx) - sizeof(wxmmBlkHdr));
        return;
    }
    x_ReleaseCtxRecord(ctx, c);
}

wxmmFullCtxX *wxmmGetCtxStatsRow(wxmmCtx *ctx)
{
    if (!x_KindValid(ctx) || !wxmmStatsRoot_x()) return nullptr;
    if (!ctx->hasRow) {
        wxmmFullCtxX *r = static_cast<wxmmFullCtxX *>(
            x_AllocWhole(ctxBlkCtx_wxmmg, sizeof(wxmmFullCtxX), &initValZero_wxmmg, kOwnComment));
        if (!x_AddCtxRow(ctx, r)) {
            x_FreeWhole(ctxBlkCtx_wxmmg, reinterpret_cast<wxmmBlkHdr *>(r) - 1, true, kOwnComment);
            return nullptr;
        }
        wxmmInitCtxStats_x(ctx);
#define WXMM_STAT_CTX(n, d) wxmmGsSet_x(&r->n, wxmmStatGet_x(ctx->stats.n));
#include "wxmm_stats.tbl"
#undef WXMM_STAT_CTX
    }
    return wxmmCtxRowOf_x(ctx);
}

wxmmFullCtxX *wxmmCtxRowOf_x(const wxmmCtx *ctx)
{
    if (!ctx->hasRow) return nullptr;
    wxtdMutex_WaitForLockF(&x_CtxRowSlock, WXMM_COMMENT);
    const x_CtxRowEntry *e = x_FindCtxRow(ctx);
    wxmmFullCtxX *r = e ? e->row : nullptr;
    wxtdMutex_UnlockF(&x_CtxRowSlock, WXMM_COMMENT);
    return r;
}

bool wxmmUsageTakesFineClasses(uint32_t usage)
{
    if constexpr (wxmmiAdmin_x) return false;
    switch (usage) {
    case wxmmUsageDocRoot:
    case wxmmUsageDocMetadata:
    case wxmmUsageDocContents:
    case wxmmUsageDocVersion:
    case wxmmUsageSearchKey:
    case wxmmUsageCtxBlocks:
        return true;
    default:
        return false;
    }
}

// ---- Blocks ----------------------------------------------------------------------

int32_t wxmmRequestLen(uint64_t len)
{
    if (len > wxmmMaxRequestLen) wxmmTerminate();
    return static_cast<int32_t>(len);
}

int32_t wxmmRequestArrayLen(uint64_t count, uint64_t size)
{
    uint64_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) wxmmTerminate();
    return wxmmRequestLen(total);
}

void *wxmmMallocF(wxmmCtx *ctx, int32_t len, const uint8_t *fill, wxmmAllocComment c)
{
    // The short roads, for a context (made only once the manager is set
    // up) and a length the long road takes as they are, without the test
    // switch: a general context's block, and a pool context whose newest
    // segment has room while the trace is off.  Each does what the long
    // road does for it.
    if (ctx && ctx->kind == wxmmCtxGeneral && len > 0 && !gcOnEveryAlloc_wxmmg.load(std::memory_order_relaxed)) {
        void *user = x_AllocWhole(ctx, static_cast<uint32_t>(len), fill, c);
        x_CountMallocCall(fill);
        return user;
    }
    if (ctx && ctx->kind == wxmmCtxPool && len > 0 && !gcOnEveryAlloc_wxmmg.load(std::memory_order_relaxed) &&
        !wxmmTraceOn_x() && !x_ListEmpty(&ctx->list)) {
        const uint64_t cap = wxmmRoundUp8_x(static_cast<uint32_t>(len));
        const uint64_t need = cap + poolCtxHdrSize_wxmmg;
        wxmmBlkHdr *seg = x_SegHdr(ctx->list.next);
        if (static_cast<uint64_t>(seg->capacity) - seg->length >= need) {
            void *user = x_CarvePool(ctx, seg, static_cast<uint32_t>(len), cap, need, fill, c);
            x_CountMallocCall(fill);
            return user;
        }
    }
    return x_Malloc(ctx, len, fill, c);
}

void *wxmmMallocFileF(wxmmCtx *ctx, int32_t len, wxmmAllocComment c)
{
    if (ctx && ctx->kind == wxmmCtxGeneral && len > 0 && wxmmMemFileMinLen() != 0 &&
        static_cast<uint32_t>(len) >= wxmmMemFileMinLen() && !gcOnEveryAlloc_wxmmg.load(std::memory_order_relaxed)) {
        const uint64_t page = 4096;
        const uint64_t total = (static_cast<uint64_t>(len) + x_HdrSize(ctx) + page - 1) & ~(page - 1);
        if (char *start = static_cast<char *>(wxmmfqGetFileBlk(total))) {
            void *user = x_AdoptWhole(ctx, start, total, static_cast<uint32_t>(len), nullptr, c);
            x_CountMallocCall(nullptr);
            return user;
        }
    }
    return wxmmMallocF(ctx, len, nullptr, c);
}

void wxmmFreeF(void *blk, wxmmAllocComment c)
{
    if (!blk) return;
    wxmmBlkHdr *hdr = x_Hdr(blk);
    wxmmCtx *ctx = hdr->owner;
    if (!x_KindValid(ctx)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blk)),
                 wxdgasrtEnd);
        return;
    }
    if (ctx->kind == wxmmCtxPool)
        x_FreePoolBlk(ctx, hdr, c);
    else
        x_FreeWhole(ctx, hdr, true, c);
}

void *wxmmReallocF(void *blk, int32_t len, wxmmAllocComment c)
{
    if (!blk) {
        wxmmEnsureInit_x();
        return wxmmMallocF(pDefaultCtx_wxmmg, len, &initValZero_wxmmg, c);
    }
    wxmmBlkHdr *hdr = x_Hdr(blk);
    if (!hdr->owner) {
        wxmmEnsureInit_x();
        hdr->owner = pDefaultCtx_wxmmg;
    }
    wxmmCtx *ctx = hdr->owner;
    if (!x_KindValid(ctx)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blk)),
                 wxdgasrtEnd);
        return blk;
    }
    if (wxmmiAdmin_x && len < 0) wxmmTerminate();
    const uint32_t n = x_Len(len);
    if (n > hdr->capacity) {
        void *nb = wxmmMallocF(ctx, static_cast<int32_t>(n), &initValZero_wxmmg, c);
        memcpy(nb, blk, hdr->length);
        wxmmFreeF(blk, c);
        return nb;
    }
    // The administration server's blocks are in use whole.
    if constexpr (wxmmiAdmin_x) return blk;
    const uint32_t old = hdr->length;
    hdr->length = n;
    if (ctx->kind != wxmmCtxPool) {
        if (n >= old) {
            X_CTX_ADD(ctx, inUseSize, n - old);
            X_MINE_ADD(ctx, inUseSizeTot, n - old);
        } else {
            X_CTX_SUB(ctx, inUseSize, old - n);
            X_MINE_SUB(ctx, inUseSizeTot, old - n);
        }
        X_USE_MAX(ctx, inUseSizeMax, wxmmStatGet_x(ctx->stats.inUseSize));
    }
    return blk;
}

// ---- Queries ------------------------------------------------------------------------

uint32_t wxmmGetOptimalAllocSizeF(wxmmCtx *ctx, int32_t len)
{
    if (!ctx) ctx = pDefaultCtx_wxmmg;
    const uint32_t hs = x_HdrSize(ctx);
    uint64_t total = hs + (len <= 0 ? 8 : wxmmRoundUp8_x(static_cast<uint64_t>(len)));
    if (ctx->kind == wxmmCtxPool) return static_cast<uint32_t>(total - poolCtxHdrSize_wxmmg);
    if (total <= wxmmMaxClassSize) {
        wxmmFreeQue *q = wxmmfqFindQueFor_x(ctx, total);
        if (q) total = q->blkSize;
    }
    return static_cast<uint32_t>(total - hs);
}

wxmmAllocComment wxmmGetBlkComment(const void *blk) { return x_Hdr(blk)->comment; }

wxmmCtx *wxmmGetBlkCtx(const void *blk)
{
    wxmmCtx *ctx = x_Hdr(blk)->owner;
    if (!ctx)
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blk)),
                 wxdgasrtEnd);
    return ctx;
}

int wxmmIsBlkValid(const void *blk)
{
    if (!blk) return 0;
    const wxmmCtx *ctx = x_Hdr(blk)->owner;
    if (!ctx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blk)),
                 wxdgasrtEnd);
        return 0;
    }
    return x_KindValid(ctx) ? 1 : 0;
}

uint32_t wxmmGetBlkSize(const void *blk) { return x_Hdr(blk)->length; }

#ifdef WXMM_ADMIN_SERVER
// The administration server's own entries: an array allocation, always
// filled, and block size queries that give the capacity (its blocks are in
// use whole, so the length the header keeps is the capacity too).
namespace marlposta {
void *wxmmCallocF(wxmmCtx *ctx, uint32_t count, uint32_t size, const uint8_t *fill, wxmmAllocComment c)
{
    return wxmmMallocF(ctx, wxmmRequestArrayLen(count, size), fill ? fill : &initValZero_wxmmg, c);
}
uint32_t wxmmGetBlkAllocSize(const void *blk) { return x_Hdr(blk)->capacity; }
uint32_t wxmmGetBlkInUseSize(const void *blk) { return x_Hdr(blk)->capacity; }
int wxmmIsServAdmin(void) { return 1; }
}  // namespace marlposta
#endif

uint32_t wxmmGetCtxHdrSize(const wxmmCtx *ctx)
{
    if (!ctx && wxmmiAdmin_x) return poolCtxHdrSize_wxmmg;
    if (!ctx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return poolCtxHdrSize_wxmmg;
    }
    return x_HdrSize(ctx);
}

uint64_t wxmmGetCtxAllocSize(const wxmmCtx *ctx)
{
    if (!ctx && wxmmiAdmin_x) return 0;
    if (!ctx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    return wxmmStatGet_x(ctx->stats.allocSize);
}

uint64_t wxmmGetCtxInUseSize(const wxmmCtx *ctx)
{
    if (!ctx && wxmmiAdmin_x) return 0;
    if (!ctx) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    return wxmmStatGet_x(ctx->stats.inUseSize);
}

uint32_t wxmmGetPoolRoom(const wxmmCtx *ctx)
{
    if (!ctx || ctx->kind != wxmmCtxPool || x_ListEmpty(&ctx->list)) return 0;
    const wxmmBlkHdr *seg = x_SegHdr(ctx->list.next);
    const uint64_t left = static_cast<uint64_t>(seg->capacity) - seg->length;
    if (left < poolCtxHdrSize_wxmmg + 8) return 0;
    return static_cast<uint32_t>((left - poolCtxHdrSize_wxmmg) & ~uint64_t{7});
}

void wxmmClearMem(void *addr, int byte, size_t len)
{
    memset(addr, byte, len);
    wxmmStatAdd_x(wxmmGlobalStats_wxmmg.wxmmClearMemS, 1);
}

// ---- Fiber scratch memory ---------------------------------------------------------------

void *wxmmfibAlloca(int32_t len) { return wxmmMallocF(wxmmfibGetSimStackCtx(), len, nullptr, kOwnComment); }

void wxmmfibDeAlloca(wxmmCtx *ctx)
{
    if (ctx && wxmmStatGet_x(ctx->stats.inUseSize) > genCtxHdrSize_wxmmg) wxmmFreeCtxF(ctx, 1, kOwnComment);
}

// ---- Set-up and end ------------------------------------------------------------------------

void wxmmInit(void)
{
    if (initFlag_wxmmg.load(std::memory_order_acquire)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    // The total starts from what the process already holds of its own:
    // what was allocated before the manager ran.  The pages of the
    // program's and libraries' files that are resident are not counted:
    // they are no allocation, and counting them (6 MB and more) held that
    // much of the maximum from every document.  Where the statm file cannot
    // be read, the resident size getrusage reports in kilobytes stands in.
    // (The administration server counts from 0.)
    if (!wxmmiAdmin_x) {
        uint64_t seed = wxutPrivateResidentBytes();
        struct rusage ru;
        memset(&ru, 0, sizeof ru);
        if (!seed && wxutGetRusage(RUSAGE_SELF, &ru) == 0 && ru.ru_maxrss > 0)
            seed = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
        if (seed) sysAllocSize_wxmmg.store(seed, std::memory_order_relaxed);
    }

    wxtdMutex_NewF(&wxmmCtxSlock, WXMM_COMMENT);
    x_ListInit(&wxmmCtxQue);
    wxtdMutex_NewF(&wxmmOpenCtxSlock_x, WXMM_COMMENT);
    wxtdMutex_NewF(&x_CtxRowSlock, WXMM_COMMENT);
    if (const char *lc = Platform_GetEnvVariable("MARLPOST_MM_LEAKCHECK"))
        if (lc[0] && strcmp(lc, "0") != 0) wxmmLeakCheck_wxmmg.store(1, std::memory_order_relaxed);
    wxmmCtxQueLen.store(0, std::memory_order_relaxed);
    x_CtxQueShared.store(0, std::memory_order_relaxed);
    cacheSizeMax_wxmmg = 256ull << 20;
    cacheSizeMaxMB_wxmmg = 256;
    cacheSizeActionLimit_wxmmg = 256ull << 20;
    cacheSizeActionLimitMB_wxmmg = 256;

    wxmmiInitDefCtx(&defCtx_wxmmg, wxmmiUsageDefault_x, kOwnComment);
    wxmmiInitDefCtx(&ctxBlkCtxArea_x, wxmmiAdmin_x ? wxmmiUsageDefault_x : wxmmUsageCtxBlocks, kOwnComment);
    ctxBlkCtxArea_x.ctx.fine = wxmmUsageTakesFineClasses(ctxBlkCtxArea_x.ctx.usage) ? 1 : 0;
    wxmmfqInit_x();

    initFlag_wxmmg.store(1, std::memory_order_release);
    pLifetimeCtx_wxmmg = wxmmCreateCtxF(wxmmiUsageLifetime_x, kOwnComment);
    // The lifetime context is meant to stay until the process ends.
    x_UnlistOpenCtx(pLifetimeCtx_wxmmg);
#ifdef WXMM_ADMIN_SERVER
    marlposta::pStatsReportBuffer_wxmmg = static_cast<char *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, marlposta::wxmmStatsReportBufferSize, nullptr, kOwnComment));
#endif
}

void wxmmShutdown(void)
{
    if (!initFlag_wxmmg.load(std::memory_order_acquire)) return;
    x_ReleaseListedCtxs();
}

// The "Memory Context" garbage-collection handler: the records waiting for
// reuse are the memory that this manager itself can give back.  Called
// once per turn (it returns 0).
int wxmmGarbageCollectMemCtx(uint32_t neededSize)
{
    (void)neededSize;
    x_ReleaseListedCtxs();
    return 0;
}

void (*wxmmExitHook)(int code, const char *file, int line) = nullptr;

[[noreturn]] void wxmmTerminate(void)
{
    // Reporting may itself allocate; a refusal while reporting must not
    // report again.
    static std::atomic<uint32_t> reporting{0};
    if (reporting.exchange(1) == 0) wxlgReport_Inform(12100, wxlgModMemmgr, wxlgSevAlert);
    if (wxmmExitHook) wxmmExitHook(1, __FILE__, __LINE__);
    _exit(1);
}
