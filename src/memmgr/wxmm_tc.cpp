// Per-thread records: the free-block caches in front of the size classes
// and each thread's share of the usage and global rows.
//
// A block taken or freed through a cache touches only its thread's
// record; the queue's mutex is taken once per batch of blocks, and the
// counters that every allocation changes are the thread's own, so threads
// working at once no longer share a lock or a cache line per block.  The
// figures stay those of the shared queues and rows: a queue folds the
// caches' counts in at every batch and whenever it is read
// (wxmmfqFoldThreadCounts), a row read adds every thread's share
// (wxmmGetUsageRow), and a thread that ends gives its blocks back and adds
// its shares to the shared rows.
#include <cstdlib>
#include <cstring>

#include "wxmm.h"
#include "wxmm_int.h"

wxtdMutexT     wxmmThreadRecSlock_x;
wxmmThreadRec *wxmmThreadRecs_x = nullptr;
std::atomic<uint32_t> wxmmCatDeferOn_x{0};

namespace {

// At most this many bytes and blocks of one class wait in a thread's cache,
// enough for a request's worth of blocks to come and go without the queue;
// classes above eight pages are not cached (their blocks are few and large).
constexpr uint32_t kCacheBytes = 131072;
constexpr uint32_t kCacheBlocks = 128;
// The classes up to 32 KB are cached as well: a request context's first
// segment (16 KB, its header included) comes and goes with every request, and
// through the shared queue it took the queue's lock twice a request.
constexpr uint32_t kCacheMaxBlkSize = 32768;

// A row's maxima ("...Max") are kept per thread too (the highest that
// any context reached on the thread); they combine by the larger value,
// every other field by the sum.
constexpr bool x_IsMax(const char *name)
{
    size_t n = 0;
    while (name[n]) ++n;
    return n >= 3 && name[n - 3] == 'M' && name[n - 2] == 'a' && name[n - 1] == 'x';
}
inline void x_Combine(uint64_t &into, uint64_t v, bool max)
{
    if (!max) into += v;
    else if (v > into) into = v;
}

// The thread's share of a row goes to the shared row when the thread ends.
void x_AddShares(const wxmmThreadRec *t)
{
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        wxmmUsageRow &row = wxmmUsageRows_wxmmg[u];
        const wxmmUsageRow &mine = t->use[u];
#define WXMM_STAT_USAGE(n, d)                                                                   \
    if (const uint64_t v = wxmmStatGet_x(mine.n)) {                                             \
        if (x_IsMax(#n)) wxmmStatRaiseShared_x(row.n, v);                                       \
        else wxmmStatAddShared_x(row.n, v);                                                     \
    }
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
    }
#define WXMM_STAT_GLOBAL(n, d) \
    if (const uint64_t v = wxmmStatGet_x(t->glob.n)) wxmmStatAddShared_x(wxmmGlobalStats_wxmmg.n, v);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
}

// A catalogue row total takes what a thread's copy gained since the last
// fold (modulo 2^64, so a copy that went down subtracts).
inline void x_FoldCatField(GStatsT *s, uint64_t &folded, const uint64_t &mine)
{
    const uint64_t v = wxmmStatGet_x(mine);
    const uint64_t d = v - folded;
    if (!d) return;
    folded = v;
    std::atomic_ref<uint64_t>(s->curSinceReset).fetch_add(d, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(s->curSinceStart).fetch_add(d, std::memory_order_relaxed);
}

// The thread's changes of the catalogue rows that no fold took yet go to
// the rows (under the list's mutex).
void x_FoldCat(wxmmThreadRec *t)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!root) return;
    if (wxmmUsageStatsX *rows = wxsmRow_wxmmUsageStatsX(root)) {
        for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
            wxmmUsageStatsX &r = rows[u];
            const wxmmUsageRow &mine = t->catUse[u];
            wxmmUsageRow &done = t->catUseFolded[u];
            (void)r;
            (void)mine;
            (void)done;
#define WXMM_STAT_USAGE(n, d) \
    if (!x_IsMax(#n)) x_FoldCatField(&r.n, done.n, mine.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
        }
    }
    if (wxmmGlobalStatsX *g = wxsmRow_wxmmGlobalStatsX(root)) {
#define WXMM_STAT_GLOBAL(n, d) x_FoldCatField(&g->n, t->catGlobFolded.n, t->catGlob.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
    }
}

// Ends a thread's record: its cached blocks back to their queues with its
// counts folded, its shares added, the record off the list.
void x_EndRecord(wxmmThreadRec *t)
{
    // The parked context and the context records first: they go back as
    // blocks of a class.
    wxmmctxDropParkedCtx_x(t);
    wxmmctxDropThreadCtxs_x(t);
    for (uint32_t i = 0; i < freeQueCnt_wxmmg && i < wxmmMaxFreeQues; ++i) {
        wxmmTcQue &c = t->que[i];
        if (c.cap) wxmmfqDrainCache_x(freeQue_wxmmg[i], &c, c.cnt, true);
    }
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    x_FoldCat(t);
    wxmmctxTakeCtxShares_x(t, wxmmUsageCount);
    x_AddShares(t);
    if (t->prev) t->prev->next = t->next;
    else wxmmThreadRecs_x = t->next;
    if (t->next) t->next->prev = t->prev;
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    free(t);
}

// Ends the thread's record when the thread ends.
struct x_RecordOwner {
    wxmmThreadRec *rec = nullptr;
    ~x_RecordOwner()
    {
        if (!rec) return;
        wxmmThreadRec *t = rec;
        rec = nullptr;
        x_EndRecord(t);
        // A destructor that runs later on this thread may still free:
        // it works on the shared queues and rows.
        wxmmThreadRec_x = nullptr;
    }
};
thread_local x_RecordOwner recordOwner_x;
thread_local uint32_t recordMade_x = 0;

// Sets how many blocks of the queue's class a cache keeps.
inline void x_SetCap(wxmmFreeQue *q, wxmmTcQue &c)
{
    c.capSet = 1;
    c.cap = 0;
    if (q->permanent || q->blkSize == 0 || q->blkSize > kCacheMaxBlkSize) return;
    const uint32_t n = kCacheBytes / q->blkSize;
    c.cap = n > kCacheBlocks ? kCacheBlocks : n;
}

}  // namespace

void wxmmThreadRecInit_x(void) { wxtdMutex_NewF(&wxmmThreadRecSlock_x, WXMM_COMMENT); }

wxmmThreadRec *wxmmThreadRecMake_x(void)
{
    // A thread whose record has ended (its other destructors are running)
    // gets no new one.
    if (recordMade_x || !initFlag_wxmmg.load(std::memory_order_acquire)) return nullptr;
    wxmmThreadRec *t = static_cast<wxmmThreadRec *>(calloc(1, sizeof(wxmmThreadRec)));
    if (!t) return nullptr;
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    t->next = wxmmThreadRecs_x;
    if (t->next) t->next->prev = t;
    wxmmThreadRecs_x = t;
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    recordOwner_x.rec = t;
    recordMade_x = 1;  // set once: a record per thread
    wxmmThreadRec_x = t;
    return t;
}

void *wxmmtcGetSlow_x(wxmmFreeQue *q)
{
    wxmmThreadRec *t = wxmmThreadRecOf_x();
    if (!t) return wxmmfqGetBlkFromQue(q);
    wxmmTcQue &c = t->que[q->index];
    if (!c.capSet) x_SetCap(q, c);
    if (!c.cap) return wxmmfqGetBlkFromQue(q);
    if (!c.list) wxmmfqFillCache_x(q, &c, c.cap / 2);
    return wxmmtcGetBlk_x(q);
}

void wxmmtcReturnSlow_x(wxmmFreeQue *q, void *blk)
{
    wxmmThreadRec *t = pCurGCHandler_wxmmg.load(std::memory_order_relaxed) ? nullptr : wxmmThreadRecOf_x();
    if (!t) {
        wxmmfqReturnBlkToQue(q, blk);
        return;
    }
    wxmmTcQue &c = t->que[q->index];
    if (!c.capSet) x_SetCap(q, c);
    if (!c.cap) {
        wxmmfqReturnBlkToQue(q, blk);
        return;
    }
    // A full cache gives half its blocks back in one batch.
    if (c.cnt >= c.cap) wxmmfqDrainCache_x(q, &c, c.cap / 2, true);
    *static_cast<void **>(blk) = c.list;
    c.list = blk;
    ++c.cnt;
    wxmmStatSet_x(c.puts, c.puts + 1);
}

void wxmmfqFlushThreadCache(void)
{
    wxmmThreadRec *t = wxmmThreadRec_x;
    if (!t) return;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg && i < wxmmMaxFreeQues; ++i) {
        wxmmTcQue &c = t->que[i];
        if (c.cap) wxmmfqDrainCache_x(freeQue_wxmmg[i], &c, c.cnt, true);
    }
}

void wxmmStatsFoldThreads(int on)
{
    if (!initFlag_wxmmg.load(std::memory_order_acquire)) return;
    if (on && wxmmStatsRoot_x()) wxmmCatDeferOn_x.store(1, std::memory_order_relaxed);
    // The contexts the threads made and freed meanwhile go to the
    // manager's rows as well.
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    for (wxmmThreadRec *t = wxmmThreadRecs_x; t; t = t->next) {
        x_FoldCat(t);
        wxmmctxTakeCtxShares_x(t, wxmmUsageCount);
    }
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    if (!on) {
        wxmmCatDeferOn_x.store(0, std::memory_order_relaxed);
        // What was kept between the fold above and the end.
        wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
        for (wxmmThreadRec *t = wxmmThreadRecs_x; t; t = t->next) {
            x_FoldCat(t);
            wxmmctxTakeCtxShares_x(t, wxmmUsageCount);
        }
        wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    }
}

void wxmmGetUsageRow(uint32_t usage, wxmmUsageRow *out)
{
    if (usage >= wxmmUsageCount) usage = wxmmUsageUnknown;
    const wxmmUsageRow &row = wxmmUsageRows_wxmmg[usage];
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
#define WXMM_STAT_USAGE(n, d) out->n = wxmmStatGet_x(row.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
    for (const wxmmThreadRec *t = wxmmThreadRecs_x; t; t = t->next) {
#define WXMM_STAT_USAGE(n, d) x_Combine(out->n, wxmmStatGet_x(t->use[usage].n), x_IsMax(#n));
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
        // The contexts the row has not taken yet (the marks move only
        // under the mutex held here).
        const wxmmCtxShare &s = t->ctxShare[usage];
        out->ctxTot += wxmmStatGet_x(s.made) - s.madeTaken;
        out->ctxFreeTot += wxmmStatGet_x(s.gone) - s.goneTaken;
    }
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
}

void wxmmGetGlobalStats(wxmmGlobalStats *out)
{
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
#define WXMM_STAT_GLOBAL(n, d) out->n = wxmmStatGet_x(wxmmGlobalStats_wxmmg.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
    out->wxmmClearMemS = wxmmStatGet_x(wxmmGlobalStats_wxmmg.wxmmClearMemS);
    for (const wxmmThreadRec *t = wxmmThreadRecs_x; t; t = t->next) {
#define WXMM_STAT_GLOBAL(n, d) out->n += wxmmStatGet_x(t->glob.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
    }
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
}
