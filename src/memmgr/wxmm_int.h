// Memory manager internals shared by its source files.
#ifndef WXMM_INT_H
#define WXMM_INT_H

#include <atomic>
#include <cstdint>

#include "wxmm.h"

// The administration server builds this source into its own manager
// (admsrc/memmgr/admmm.h) with its usage numbers and the few rules where it
// differs; wxmmiAdmin_x tells the two builds apart.
#ifdef WXMM_ADMIN_SERVER
#include "memmgr/admmm.h"
inline constexpr bool     wxmmiAdmin_x = true;
inline constexpr uint32_t wxmmiUsageDefault_x = marlposta::wxmmUsageDefault;
inline constexpr uint32_t wxmmiUsageLifetime_x = marlposta::wxmmUsageLifetime;
inline constexpr uint32_t wxmmiUsageConnection_x = marlposta::wxmmUsageConnection;
inline constexpr uint32_t wxmmiUsageCount_x = marlposta::wxmmUsageCount;
inline const char *wxmmiUsageName_x(uint32_t u) { return marlposta::wxmmUsageNames[u < wxmmiUsageCount_x ? u : 0]; }
#else
inline constexpr bool     wxmmiAdmin_x = false;
inline constexpr uint32_t wxmmiUsageDefault_x = wxmmUsageDefault;
inline constexpr uint32_t wxmmiUsageLifetime_x = wxmmUsageLifetime;
inline constexpr uint32_t wxmmiUsageConnection_x = wxmmUsageConnection;
inline constexpr uint32_t wxmmiUsageCount_x = wxmmUsageCount;
inline const char *wxmmiUsageName_x(uint32_t u) { return wxmmUsageNames[u < wxmmiUsageCount_x ? u : 0]; }
#endif
static_assert(wxmmiUsageCount_x <= wxmmUsageCount, "the usage rows hold either table");

// A context's counters are updated without locks by the thread working in
// the context; relaxed atomic loads and stores keep a reader on another
// thread well defined at the cost of plain moves.
inline uint64_t wxmmStatGet_x(const uint64_t &c)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(c)).load(std::memory_order_relaxed);
}
inline void wxmmStatSet_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t>(c).store(v, std::memory_order_relaxed);
}
inline void wxmmStatAdd_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t> r(c);
    r.store(r.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}
// Decrements never go below 0.
inline void wxmmStatSub_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t> r(c);
    uint64_t cur = r.load(std::memory_order_relaxed);
    r.store(cur > v ? cur - v : 0, std::memory_order_relaxed);
}
inline void wxmmStatRaise_x(uint64_t &m, uint64_t v)
{
    std::atomic_ref<uint64_t> r(m);
    if (v > r.load(std::memory_order_relaxed)) r.store(v, std::memory_order_relaxed);
}

// A usage row and the global row are shared by every context of their
// kind, whatever thread allocates in it: their changes are atomic
// read-modify-writes, so that no thread's update is lost to another's.
inline void wxmmStatAddShared_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t>(c).fetch_add(v, std::memory_order_relaxed);
}
inline void wxmmStatSubShared_x(uint64_t &c, uint64_t v)
{
    std::atomic_ref<uint64_t> r(c);
    uint64_t cur = r.load(std::memory_order_relaxed);
    while (!r.compare_exchange_weak(cur, cur > v ? cur - v : 0, std::memory_order_relaxed)) {
    }
}
inline void wxmmStatRaiseShared_x(uint64_t &m, uint64_t v)
{
    std::atomic_ref<uint64_t> r(m);
    uint64_t cur = r.load(std::memory_order_relaxed);
    while (v > cur && !r.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

// ---- Statistic rows ------------------------------------------------------
// The root block while the statistics catalogue exists.
inline wxsmRootBlkT *wxmmStatsRoot_x(void) { return wxsmRootBlk_p.load(std::memory_order_acquire); }

// The manager's rows (groups 33 to 37) are simple and unpublished in the
// catalogue, checked here from its table: no statistic of theirs has a
// per-second part, whose counter calls would be needed, or a monitoring
// notice to send.  A row update is then the two values written in place.
constexpr bool wxmmRowsPlain_x(uint32_t group)
{
    using namespace wxsmTbl;
    bool plain = !(GroupFlags(group) & PUBLISHED);
    auto at = [&](uint32_t g, uint32_t f) {
        if (g != group) return;
        f |= GroupFlags(g);
        if (!(f & SIMPLE) || (f & PUBLISHED)) plain = false;
    };
#define WXSM_WXSM(g, name, flags, clbk, ver, title) at(wxsmGrp_##g, (flags));
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) at(wxsmGrp_##g, 0);
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) at(wxsmGrp_##g, 0);
#include "counters/wxsm_catalogue.tbl"
    return plain;
}
static_assert(wxmmRowsPlain_x(wxsmGrp_wxmmGlobalStatsX) && wxmmRowsPlain_x(wxsmGrp_wxmmFreeQueX) &&
                  wxmmRowsPlain_x(wxsmGrp_wxmmGCHandlerX) && wxmmRowsPlain_x(wxsmGrp_wxmmFullCtxX) &&
                  wxmmRowsPlain_x(wxsmGrp_wxmmUsageStatsX),
              "the memory manager's rows are simple and unpublished");

// A row statistic's current value, and its changes: since reset and since
// start move together.
inline uint64_t wxmmGsGet_x(const GStatsT *s)
{
    return s ? wxmmStatGet_x(s->curSinceReset) : 0;
}
inline void wxmmGsAdd_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    wxmmStatAdd_x(s->curSinceReset, v);
    wxmmStatAdd_x(s->curSinceStart, v);
}
inline void wxmmGsSub_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    wxmmStatSub_x(s->curSinceReset, v);
    wxmmStatSub_x(s->curSinceStart, v);
}
inline void wxmmGsSet_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    if (wxmmStatGet_x(s->curSinceReset) == v) return;
    wxmmStatSet_x(s->curSinceReset, v);
    wxmmStatSet_x(s->curSinceStart, v);
}
inline void wxmmGsMax_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    if (v <= wxmmStatGet_x(s->curSinceReset)) return;
    wxmmStatSet_x(s->curSinceReset, v);
    wxmmStatSet_x(s->curSinceStart, v);
}

// The shared rows' forms of the above.
inline void wxmmGsAddShared_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    wxmmStatAddShared_x(s->curSinceReset, v);
    wxmmStatAddShared_x(s->curSinceStart, v);
}
inline void wxmmGsSubShared_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    wxmmStatSubShared_x(s->curSinceReset, v);
    wxmmStatSubShared_x(s->curSinceStart, v);
}
inline void wxmmGsMaxShared_x(GStatsT *s, uint64_t v)
{
    if (!s) return;
    wxmmStatRaiseShared_x(s->curSinceReset, v);
    wxmmStatRaiseShared_x(s->curSinceStart, v);
}

// The usage row of a usage type in the root block, or null without the
// catalogue.
inline wxmmUsageStatsX *wxmmUsageStat_x(uint32_t usage)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!root || !wxsmRow_wxmmUsageStatsX(root)) return nullptr;
    return &wxsmRow_wxmmUsageStatsX(root)[usage < wxmmUsageCount ? usage : wxmmUsageUnknown];
}
inline wxmmGlobalStatsX *wxmmGlobalStat_x(void)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    return root ? wxsmRow_wxmmGlobalStatsX(root) : nullptr;
}
// The statistics row of a context that has one (wxmmCtx::hasRow), from
// the table that keeps the rows under its own mutex; null when it has none.
// Only the few contexts somebody asked about pay the look-up.
wxmmFullCtxX *wxmmCtxRowOf_x(const wxmmCtx *ctx);
// A context's row while it is bound to the catalogue, else null.
inline wxmmFullCtxX *wxmmCtxStat_x(wxmmCtx *ctx)
{
    if (!ctx->hasRow) return nullptr;
    wxmmFullCtxX *r = wxmmCtxRowOf_x(ctx);
    if (!r || !(r->mallocCnt.Operations & WXSM_OPT_FLAG_SYNCED) || !wxmmStatsRoot_x()) return nullptr;
    return r;
}
// A queue's row while it is bound (the caller holds the queue's mutex).
inline wxmmFreeQueX *wxmmQueStat_x(wxmmFreeQue *q)
{
    return q->rowBound && wxmmStatsRoot_x() ? &q->row : nullptr;
}
inline wxmmGCHandlerX *wxmmGCStat_x(wxmmGCHandler *h)
{
    return std::atomic_ref<uint32_t>(h->rowBound).load(std::memory_order_acquire) && wxmmStatsRoot_x() ? &h->row
                                                                                                         : nullptr;
}

// Binds a queue's or a handler's row: a copy of the catalogue's group
// linked into its rows, holding the counters' current values.  Nothing
// without the catalogue or when bound already.
void wxmmStatsBindQue_x(wxmmFreeQue *q);
void wxmmStatsBindGCHandler_x(wxmmGCHandler *h);

// ---- Memory levels ---------------------------------------------------------
// Sets the maximum, the action limit, the escalation levels and the tries
// from a maximum in megabytes (at least 10) and the action-limit percent
// (at most 100).
void wxmmgcSetLevels_x(uint64_t maxMB, uint32_t pct);

inline uint64_t wxmmRoundUp_x(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }
inline uint64_t wxmmRoundUp8_x(uint64_t v) { return (v + 7) & ~static_cast<uint64_t>(7); }

// Set once wxmmInit has run.
extern std::atomic<uint32_t> initFlag_wxmmg;
inline void wxmmEnsureInit_x(void)
{
    if (!initFlag_wxmmg.load(std::memory_order_acquire)) wxmmInit();
}

// The leak check's table of open contexts, under its mutex: an entry a
// listed context (the one its openSlot names), the free entries chained
// through their seq (the next free entry plus 1, 0 at the end).  The
// table is the system allocator's and never shrinks; entries up to
// wxmmOpenCtxUsed_x have been handed out.  Then the last number given to
// a context, and the comment that marks a freed pool block.
struct wxmmOpenCtxEntry_x {
    wxmmCtx *ctx;   // null: a free entry
    uint64_t seq;   // the context's number in creation order
};
extern wxtdMutexT          wxmmOpenCtxSlock_x;
extern wxmmOpenCtxEntry_x *wxmmOpenCtxTab_x;
extern uint32_t            wxmmOpenCtxUsed_x;
extern uint64_t            wxmmOpenCtxSeq_x;
extern const char          wxmmPoolFreedComment_x[];

// The caller part of an allocation comment: the source path after the
// source root and the line number (both empty-able, not terminated).
void wxmmiCallerText_x(wxmmAllocComment c, const char **file, int *fileLen, const char **line, int *lineLen);

// Size-class queues: set-up of the lookup tables and the big-block queue,
// and the classes from 32 bytes up to the free-queue maximum.
void wxmmfqInit_x(void);
// Whether the debug trace is on (switched from any thread).
inline bool wxmmTraceOn_x(void)
{
    return std::atomic_ref<uint32_t>(wxmmCfg_wxmmg.enableDebugTrace).load(std::memory_order_relaxed) != 0;
}
inline void wxmmTraceSet_x(uint32_t on)
{
    std::atomic_ref<uint32_t>(wxmmCfg_wxmmg.enableDebugTrace).store(on, std::memory_order_relaxed);
}


// ---- Per-thread records ------------------------------------------------------
// A thread's cache of one class: free blocks linked through their first
// word, and the blocks it handed out and took back.  The owner writes the
// two counts (relaxed, so that a folding thread reads them whole); the
// folded marks change only under the queue's mutex; the peak is the
// owner's alone.
struct wxmmTcQue {
    void    *list;
    uint32_t cnt;
    uint32_t cap;       // most blocks kept (0: not cached)
    uint32_t capSet;
    uint64_t gets;
    uint64_t puts;
    uint64_t foldedGets;
    uint64_t foldedPuts;
    int64_t  peakOut;   // highest gets - puts since the owner's last fold
};
// A thread's contexts made and freed of one usage type while the
// statistics fold runs, and what the usage row has taken of them: the
// owner writes the counts (relaxed), the taken marks change only under
// the list's mutex (at a fold, at the owner's own hand-over, at the
// thread's end).  What is not taken yet is added in when the row is read.
struct wxmmCtxShare {
    uint64_t made;
    uint64_t gone;
    uint64_t madeTaken;
    uint64_t goneTaken;
};
// A thread hands its contexts over to the usage row once it has this many
// more (or fewer) alive than the row knows of; the row's count of the
// contexts alive then misses fewer than this many per other thread.
inline constexpr int64_t wxmmCtxShareDrift_x = 16;

// One record per allocating thread, on the list of records while the
// thread lives: its caches and its shares of the usage and global rows
// (fields only ever added to; the maxima stay in the shared rows).
struct wxmmThreadRec {
    wxmmThreadRec  *next;
    wxmmThreadRec  *prev;
    wxmmTcQue       que[wxmmMaxFreeQues];
    wxmmUsageRow    use[wxmmUsageCount];
    wxmmGlobalStats glob;
    // The catalogue's usage and global rows' totals as this thread changed
    // them while the statistics fold runs (wxmmStatsFoldThreads), and what
    // the fold has taken of them: the owner writes the first (relaxed,
    // counting modulo 2^64), the fold alone the second.
    wxmmUsageRow    catUse[wxmmUsageCount];
    wxmmUsageRow    catUseFolded[wxmmUsageCount];
    wxmmGlobalStats catGlob;
    wxmmGlobalStats catGlobFolded;
    // Released context records kept for the thread's next context (linked
    // through their list's next link); they count in wxmmCtxQueLen like
    // those on the free-context list, within its bound (the one record of
    // a thread that keeps no other whatever the bound).
    wxmmCtx        *ctxFree;
    uint32_t        ctxCnt;
    // A place within that bound kept for the record of a context the
    // thread took from its own records: that context's release takes it
    // back without the shared count (0 or 1).
    uint32_t        ctxSpare;
    wxmmCtxShare    ctxShare[wxmmUsageCount];
    // The pool context the thread parked for its next one
    // (wxmmParkCtxF), or null: counted freed, its first segment counted
    // back in its class as a block of this thread's cache.
    wxmmCtx        *parked;
};
// Hands a thread's contexts made and freed over to their usage rows, the
// one usage type's or (usage wxmmUsageCount) all of them, and raises the
// rows' maxima of contexts alive; called with the list's mutex held.
void wxmmctxTakeCtxShares_x(wxmmThreadRec *t, uint32_t usage);
// (Constant-initialised in every unit: a read is one thread-local load.)
inline thread_local wxmmThreadRec *wxmmThreadRec_x = nullptr;
// Set while the statistics fold takes the other threads' changes of the
// catalogue rows (wxmmStatsFoldThreads).
extern std::atomic<uint32_t> wxmmCatDeferOn_x;
// The calling thread's record when its changes of the catalogue's usage
// and global rows wait for the fold, else null.
inline wxmmThreadRec *wxmmCatDefer_x(void)
{
    wxmmThreadRec *t = wxmmThreadRec_x;
    return t && wxmmCatDeferOn_x.load(std::memory_order_relaxed) ? t : nullptr;
}
// A change of a catalogue row total, kept for the fold in a thread's own
// copy of the field (modulo 2^64: a subtraction is the addition of the
// negated amount).
inline void wxmmCatAdd_x(uint64_t &c, uint64_t v) { wxmmStatSet_x(c, c + v); }
// The list of records and its mutex (taken before any queue's).
extern wxtdMutexT     wxmmThreadRecSlock_x;
extern wxmmThreadRec *wxmmThreadRecs_x;
// The calling thread's record, made on first use (null when the system
// refuses the memory: the thread then works on the shared rows and queues).
wxmmThreadRec *wxmmThreadRecMake_x(void);
inline wxmmThreadRec *wxmmThreadRecOf_x(void)
{
    wxmmThreadRec *t = wxmmThreadRec_x;
    return t ? t : wxmmThreadRecMake_x();
}
void wxmmThreadRecInit_x(void);
// Frees the records a thread keeps for its contexts (wxmm_ctx.cpp); called
// for the calling thread's own record, or for an ending one.
void wxmmctxDropThreadCtxs_x(wxmmThreadRec *t);
// Frees the context a thread parked (wxmm_ctx.cpp), for the calling
// thread's own record or an ending one's: its segment goes into the
// thread's cache (its return was counted at the park), its record as a
// released one.
void wxmmctxDropParkedCtx_x(wxmmThreadRec *t);

// The queue side of the caches (wxmm_fq.cpp): fills a cache with up to n
// blocks (refilling the queue when it is empty), gives n blocks of a cache
// back, and folds a cache's counts into the queue; all under its mutex.
void wxmmfqFillCache_x(wxmmFreeQue *q, wxmmTcQue *c, uint32_t n);
void wxmmfqDrainCache_x(wxmmFreeQue *q, wxmmTcQue *c, uint32_t n, bool own);
void *wxmmtcGetSlow_x(wxmmFreeQue *q);
void wxmmtcReturnSlow_x(wxmmFreeQue *q, void *blk);

// The class of a block total, as wxmmfqFindQue finds it, for the calls
// that take or give back a block on every allocation and free.
inline constexpr uint64_t wxmmSmallLookupMax_x = 2048;
inline wxmmFreeQue *wxmmfqFindQue_x(uint64_t total)
{
    if (total <= wxmmSmallLookupMax_x) return pSmFreeQueLookup_wxmmg[total ? (total - 1) / 32 : 0];
    if (total <= wxmmMaxClassSize) return pLgFreeQueLookup_wxmmg[(total - 1) / 4096];
    return nullptr;
}

// The fine class that holds a total, or null when no fine class does (a
// total of a power of two or more than 8 KB, or the classes not made).
inline wxmmFreeQue *wxmmfqFineQueOf_x(uint64_t total)
{
    if (total <= wxmmFineClassMin - 16 || total > wxmmFineClassMax) return nullptr;
    // The power of two 2^lg at or above the total, and the eighth of it
    // that the total reaches (5 to 8; 8 is the power of two itself, whose
    // last sixteenth is left to it).
    const uint32_t lg = 64 - static_cast<uint32_t>(__builtin_clzll(total - 1));
    const uint64_t step = (uint64_t{1} << lg) / 8;
    const uint64_t k = (total + step - 1) / step;
    uint64_t sub = k - 5;
    if (k == 8) {
        if (lg < 8 || total > (uint64_t{1} << lg) / 16 * 15) return nullptr;
        sub = 3;
    }
    return pFineFreeQue_wxmmg[lg == 7 ? sub : 3 + (lg - 8) * 4 + sub];
}
// The class of a block total for a context that takes fine classes or not.
inline wxmmFreeQue *wxmmfqFindQueFor_x(const wxmmCtx *ctx, uint64_t total)
{
    if (ctx->fine)
        if (wxmmFreeQue *q = wxmmfqFineQueOf_x(total)) return q;
    return wxmmfqFindQue_x(total);
}
// The class whose blocks are exactly total bytes, or null (a big block).
inline wxmmFreeQue *wxmmfqClassOf_x(uint64_t total)
{
    wxmmFreeQue *q = wxmmfqFindQue_x(total);
    if (q && q->blkSize == total) return q;
    q = wxmmfqFineQueOf_x(total);
    return q && q->blkSize == total ? q : nullptr;
}

// A class block through the calling thread's cache.
inline void *wxmmtcGetBlk_x(wxmmFreeQue *q)
{
    if (wxmmThreadRec *t = wxmmThreadRec_x) {
        wxmmTcQue &c = t->que[q->index];
        if (void *b = c.list) {
            c.list = *static_cast<void **>(b);
            --c.cnt;
            *static_cast<void **>(b) = nullptr;
            const uint64_t g = c.gets + 1;
            wxmmStatSet_x(c.gets, g);
            const int64_t out = static_cast<int64_t>(g - c.puts);
            if (out > c.peakOut) c.peakOut = out;
            return b;
        }
    }
    return wxmmtcGetSlow_x(q);
}
inline void wxmmtcReturnBlk_x(wxmmFreeQue *q, void *blk)
{
    if (wxmmThreadRec *t = wxmmThreadRec_x) {
        wxmmTcQue &c = t->que[q->index];
        // While a handler runs, freed blocks go to their queue at once:
        // the refill that called it looks there.
        if (c.cnt < c.cap && !pCurGCHandler_wxmmg.load(std::memory_order_relaxed)) {
            *static_cast<void **>(blk) = c.list;
            c.list = blk;
            ++c.cnt;
            wxmmStatSet_x(c.puts, c.puts + 1);
            return;
        }
    }
    wxmmtcReturnSlow_x(q, blk);
}

#endif
