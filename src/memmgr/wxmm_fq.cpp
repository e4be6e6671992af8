// Size-class free queues, big blocks and the system allocator.
//
// Each power-of-two class keeps its free blocks in a LIFO list through the
// blocks' first word.  An empty class refills itself: below the action
// limit by one large system allocation whose size-aligned blocks are cut
// from it one at a time as they are handed out (linking them all at once
// would write to every block and make the whole allocation resident),
// above it by coalescing address-adjacent blocks of the half size, by
// splitting blocks of larger classes, by garbage collection, and finally by
// a last-chance system allocation.  Memory that has entered the classes
// stays there for the life of the process; only the resident pages of idle
// blocks go back to the system (wxmmReleaseIdleMemory), and such blocks
// wait off the list until the list runs dry, counted out of the system
// total meanwhile.
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "wxmm.h"
#include "wxmm_int.h"

wxmmFreeQue *freeQue_wxmmg[wxmmMaxFreeQues];
uint32_t     freeQueCnt_wxmmg = 0;
wxmmFreeQue *pSmFreeQueLookup_wxmmg[64];
wxmmFreeQue *pLgFreeQueLookup_wxmmg[64];
wxmmFreeQue *pFineFreeQue_wxmmg[wxmmFineClassCnt];
uint32_t     maxFreeQueBlkSize_wxmmg = 0;
wxmmFreeQue *pLgBlkFreeQue_wxmmg = nullptr;
wxmmFreeQue *pConnectCtxFreeQue_wxmmg = nullptr;
wxmmFreeQue *pRequestCtxFreeQue_wxmmg = nullptr;
wxmmFreeQue *pConnectSegFreeQue_wxmmg = nullptr;
wxmmFreeQue *pRequestSegFreeQue_wxmmg = nullptr;

std::atomic<uint64_t> sysAllocSize_wxmmg{0};
std::atomic<uint64_t> releasedClassBytes_wxmmg{0};
std::atomic<uint64_t> sysMallocCnt_wxmmg{0};
std::atomic<uint64_t> sysFreeCnt_wxmmg{0};

namespace {

// Queue records live here for the life of the process.
wxmmFreeQue freeQueRecs_x[wxmmMaxFreeQues];

constexpr uint32_t kSmallestClass = 32;
// The most one refill by the default count takes from the system for a
// class of large blocks (256 KB: four blocks of the 64 KB class, sixteen
// of the 16 KB one).  What a refill takes beyond the blocks in use stays
// allocated and free after the peak that asked for it.
constexpr uint64_t kRefillBytesMax = 256u << 10;
constexpr uint32_t kSmallTableMax = wxmmSmallLookupMax_x;

const char kOwnComment[] = WXMM_COMMENT;

// Every change of a queue's counters (made under its mutex) also goes to
// its statistics row while that is bound; decreases stop at 0.  The
// counters are stored as relaxed atomics: the memory figures read them
// from other threads without the queue's mutex.
#define X_Q_OP(gop, q, f, v, plain)                                           \
    do {                                                                      \
        const uint64_t v_ = (v);                                              \
        uint64_t &c_ = (q)->stats.f;                                          \
        plain;                                                                \
        if (wxmmFreeQueX *r_ = wxmmQueStat_x(q)) gop(&r_->f, v_);             \
    } while (0)
#define X_Q_ADD(q, f, v) X_Q_OP(wxmmGsAdd_x, q, f, v, wxmmStatAdd_x(c_, v_))
#define X_Q_SUB(q, f, v) X_Q_OP(wxmmGsSub_x, q, f, v, wxmmStatSub_x(c_, v_))
#define X_Q_SET(q, f, v) X_Q_OP(wxmmGsSet_x, q, f, v, wxmmStatSet_x(c_, v_))
#define X_Q_MAX(q, f, v) X_Q_OP(wxmmGsMax_x, q, f, v, wxmmStatRaise_x(c_, v_))

inline void x_Lock(wxmmFreeQue *q) { wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT); }
inline void x_Unlock(wxmmFreeQue *q) { wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT); }

uint64_t x_RoundUpPow2(uint64_t v)
{
    uint64_t c = 2;
    while (c < v) c <<= 1;
    return c;
}

// Pushes the blocks of [addr, addr + cnt * size) on the queue's list, lowest
// first, so the list runs down through memory from its head.  Called with
// the queue locked; counts them as the queue's.
void x_PushRange(wxmmFreeQue *q, char *addr, uint64_t cnt)
{
    for (uint64_t i = 0; i < cnt; ++i) {
        char *b = addr + i * q->blkSize;
        *reinterpret_cast<void **>(b) = q->freeList;
        q->freeList = b;
    }
    X_Q_ADD(q, allocCnt, cnt);
    X_Q_MAX(q, maxAllocCnt, q->stats.allocCnt);
}

// Number of blocks that coalescing or splitting may take from a source
// queue: its free blocks, but for permanent queues and for classes larger
// than any garbage collector releases, only what twice the peak use leaves.
int64_t x_TakeAllowance(const wxmmFreeQue *q)
{
    if (q->permanent || (maxBlkSizeGCHandler_wxmmg != 0 && q->blkSize > maxBlkSizeGCHandler_wxmmg))
        return static_cast<int64_t>(q->stats.allocCnt) - 2 * static_cast<int64_t>(q->stats.maxInUseCnt);
    return static_cast<int64_t>(q->stats.allocCnt) - static_cast<int64_t>(q->stats.inUseCnt);
}

// Whether a queue has a free block to hand out (called with it locked).
inline bool x_HasFree(const wxmmFreeQue *q)
{
    return q->freeList || q->carveLow != q->carveHigh || q->relCnt;
}

// The highest uncut block of a queue that has one (called with it
// locked): the blocks come in the order the list would hand them out had
// they all been pushed on it at the refill.
void *x_Cut(wxmmFreeQue *q)
{
    q->carveHigh -= q->blkSize;
    char *blk = q->carveHigh;
    if (q->carveHigh == q->carveLow && q->carveMore) {
        // The next allocation waiting: its lowest block says where its
        // blocks end and which waits after it.
        char *r = q->carveMore;
        q->carveLow = r;
        q->carveHigh = reinterpret_cast<char **>(r)[0];
        q->carveMore = reinterpret_cast<char **>(r)[1];
    }
    return blk;
}

// A free block of a queue that has one (called with it locked): the hot
// list first, then an uncut one, then the blocks whose pages went back
// (both cold, but the uncut ones were never written).
void *x_TakeFree(wxmmFreeQue *q)
{
    void *blk = q->freeList;
    if (blk) q->freeList = *static_cast<void **>(blk);
    else if (q->carveLow != q->carveHigh) blk = x_Cut(q);
    else {
        // Its pages come back as it is written: the process holds it again.
        blk = q->released[--q->relCnt];
        sysAllocSize_wxmmg.fetch_add(q->blkSize, std::memory_order_relaxed);
        if (!q->permanent) releasedClassBytes_wxmmg.fetch_sub(q->blkSize, std::memory_order_relaxed);
    }
    return blk;
}

// Gives a queue the blocks [low, high) of a system allocation to cut
// (called with it locked).  They are cut before the uncut blocks of
// earlier allocations, which wait behind them.
void x_AddCarve(wxmmFreeQue *q, char *low, char *high)
{
    if (low == high) return;
    if (q->carveLow != q->carveHigh) {
        reinterpret_cast<char **>(q->carveLow)[0] = q->carveHigh;
        reinterpret_cast<char **>(q->carveLow)[1] = q->carveMore;
        q->carveMore = q->carveLow;
    }
    q->carveLow = low;
    q->carveHigh = high;
}

// Links the uncut blocks of a queue behind those on its list (called with
// it locked), in the order they would have been cut, for the walk that
// looks for neighbours on the list.
void x_LinkCarve(wxmmFreeQue *q)
{
    void **link = &q->freeList;
    while (*link) link = static_cast<void **>(*link);
    while (q->carveLow != q->carveHigh) {
        void *b = x_Cut(q);
        *link = b;
        link = static_cast<void **>(b);
    }
    *link = nullptr;
}

// True when growing from `before` to `now` passed a new whole megabyte above
// the configured maximum (messages 12102 and 12103 warn once per megabyte).
bool x_PassedNewMBAboveMax(uint64_t before, uint64_t now)
{
    uint64_t nowMB = now >> 20;
    return now > cacheSizeMax_wxmmg && nowMB > cacheSizeMaxMB_wxmmg && nowMB > (before >> 20);
}

}  // namespace

// ---- Lookup and queue creation --------------------------------------------

wxmmFreeQue *wxmmfqFindQue(uint64_t total) { return wxmmfqFindQue_x(total); }
wxmmFreeQue *wxmmfqFindFineQue(uint64_t total)
{
    wxmmFreeQue *q = wxmmfqFineQueOf_x(total);
    return q ? q : wxmmfqFindQue_x(total);
}
wxmmFreeQue *wxmmfqClassOfSize(uint64_t size) { return wxmmfqClassOf_x(size); }

wxmmFreeQue *wxmmfqAllocateFreeQue(uint32_t blkSize, uint32_t targetCnt)
{
    if (freeQueCnt_wxmmg >= wxmmMaxFreeQues) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, freeQueCnt_wxmmg, wxdgasrtUInt, wxmmMaxFreeQues, wxdgasrtEnd);
        return nullptr;
    }
    uint32_t idx = freeQueCnt_wxmmg;
    wxmmFreeQue *q = &freeQueRecs_x[idx];
    memset(static_cast<void *>(q), 0, sizeof *q);
    wxtdMutex_NewF(&q->mutex, WXMM_COMMENT);
    q->index = idx;
    q->blkSize = blkSize;
    q->coalesceBound = 2 * blkSize;
    q->targetCnt = targetCnt ? targetCnt : wxmmCfg_wxmmg.popQueMallocIncrCnt;
    q->freeList = nullptr;
    freeQue_wxmmg[idx] = q;
    freeQueCnt_wxmmg = idx + 1;
    wxmmStatsBindQue_x(q);
    return q;
}

wxmmFreeQue *wxmmfqCreateFreeQue(uint32_t size, uint32_t targetCnt)
{
    if (size <= wxmmMaxClassSize) {
        wxmmFreeQue *q = wxmmfqFindQue(size);
        if (q) {
            if (targetCnt > q->targetCnt) q->targetCnt = targetCnt;
            return q;
        }
    }
    uint64_t c = x_RoundUpPow2(size);
    if (c > wxmmMaxClassSize) return nullptr;
    wxmmFreeQue *q = wxmmfqAllocateFreeQue(static_cast<uint32_t>(c), targetCnt);
    if (!q) return nullptr;
    if (c <= kSmallTableMax) {
        for (uint64_t i = c / 64; i < c / 32; ++i) pSmFreeQueLookup_wxmmg[i] = q;
    } else {
        for (uint64_t i = c / 8192; i < c / 4096; ++i) pLgFreeQueLookup_wxmmg[i] = q;
        if (c > maxFreeQueBlkSize_wxmmg) maxFreeQueBlkSize_wxmmg = static_cast<uint32_t>(c);
    }
    return q;
}

wxmmFreeQue *wxmmfqCreatePermanentFreeQue(uint32_t size, uint32_t initCnt)
{
    wxmmFreeQue *q = wxmmfqAllocateFreeQue(static_cast<uint32_t>(x_RoundUpPow2(size)), initCnt);
    if (!q) return nullptr;
    q->permanent = 1;
    if (initCnt) wxmmfqPopulateQue(q);
    q->targetCnt = wxmmCfg_wxmmg.popQueMallocIncrCnt;
    return q;
}

void wxmmfqInit_x(void)
{
    memset(pSmFreeQueLookup_wxmmg, 0, sizeof pSmFreeQueLookup_wxmmg);
    memset(pLgFreeQueLookup_wxmmg, 0, sizeof pLgFreeQueLookup_wxmmg);
    memset(pFineFreeQue_wxmmg, 0, sizeof pFineFreeQue_wxmmg);
    maxFreeQueBlkSize_wxmmg = 0;
    // The big-block queue holds no blocks; its counters record the big
    // blocks outstanding.
    wxmmThreadRecInit_x();
    pLgBlkFreeQue_wxmmg = wxmmfqAllocateFreeQue(0, 0);
    pLgBlkFreeQue_wxmmg->permanent = 1;
    for (uint64_t s = kSmallestClass; s <= wxmmCfg_wxmmg.freeQueMaxSize && s <= wxmmMaxClassSize; s *= 2)
        wxmmfqCreateFreeQue(static_cast<uint32_t>(s), 0);
    // The fine classes, outside the lookup tables (only the contexts that
    // take them look them up); the administration server keeps none.
    if constexpr (!wxmmiAdmin_x)
        for (uint32_t i = 0; i < wxmmFineClassCnt; ++i) {
            // The octave of 128 holds 80, 96 and 112; each later octave of
            // c holds 5c/8, 6c/8, 7c/8 and 15c/16.
            const uint32_t c = wxmmFineClassOctave(i);
            const uint32_t sub = i < 3 ? i : (i - 3) % 4;
            pFineFreeQue_wxmmg[i] = wxmmfqAllocateFreeQue(sub < 3 ? c / 8 * (5 + sub) : c / 16 * 15, 0);
        }
}

// ---- Taking and returning blocks -------------------------------------------

void *wxmmfqGetBlkFromQue(wxmmFreeQue *q)
{
    x_Lock(q);
    while (!x_HasFree(q)) {
        x_Unlock(q);
        wxmmfqPopulateQue(q);
        x_Lock(q);
    }
    void *blk = x_TakeFree(q);
    *static_cast<void **>(blk) = nullptr;
    X_Q_ADD(q, getCnt, 1);
    X_Q_ADD(q, inUseCnt, 1);
    X_Q_MAX(q, maxInUseCnt, q->stats.inUseCnt);
    x_Unlock(q);
    return blk;
}

void wxmmfqReturnBlkToQue(wxmmFreeQue *q, void *blk)
{
    x_Lock(q);
    *static_cast<void **>(blk) = q->freeList;
    q->freeList = blk;
    X_Q_SUB(q, inUseCnt, 1);
    x_Unlock(q);
    if (pCurGCHandler_wxmmg.load(std::memory_order_relaxed)) wxmmgcUpdateCurGCStats(q->blkSize);
}

// ---- The threads' caches ----------------------------------------------------

namespace {
// Folds the counts a cache made since the last fold into the queue's
// counters, as if each of its gets and frees had come to the queue (called
// with the queue locked).  The owner also raises the queue's peak by the
// most it had out since its own last fold.
void x_FoldCache(wxmmFreeQue *q, wxmmTcQue *c, bool own)
{
    const uint64_t g = wxmmStatGet_x(c->gets), p = wxmmStatGet_x(c->puts);
    const uint64_t dg = g - c->foldedGets, dp = p - c->foldedPuts;
    c->foldedGets = g;
    c->foldedPuts = p;
    if (dg) X_Q_ADD(q, getCnt, dg);
    if (dg > dp) X_Q_ADD(q, inUseCnt, dg - dp);
    else if (dp > dg) X_Q_SUB(q, inUseCnt, dp - dg);
    if (!own) {
        X_Q_MAX(q, maxInUseCnt, q->stats.inUseCnt);
        return;
    }
    const int64_t out = static_cast<int64_t>(g - p);
    const uint64_t above = c->peakOut > out ? static_cast<uint64_t>(c->peakOut - out) : 0;
    X_Q_MAX(q, maxInUseCnt, q->stats.inUseCnt + above);
    c->peakOut = out;
}
}  // namespace

void wxmmfqFillCache_x(wxmmFreeQue *q, wxmmTcQue *c, uint32_t n)
{
    x_Lock(q);
    while (!x_HasFree(q)) {
        x_Unlock(q);
        wxmmfqPopulateQue(q);
        // A handler that ran for the refill may have freed into this
        // thread's cache.
        if (c->list) return;
        x_Lock(q);
    }
    for (uint32_t i = 0; i < n && x_HasFree(q); ++i) {
        void *b = x_TakeFree(q);
        *static_cast<void **>(b) = c->list;
        c->list = b;
        ++c->cnt;
    }
    x_FoldCache(q, c, true);
    x_Unlock(q);
}

void wxmmfqDrainCache_x(wxmmFreeQue *q, wxmmTcQue *c, uint32_t n, bool own)
{
    x_Lock(q);
    for (uint32_t i = 0; i < n && c->list; ++i) {
        void *b = c->list;
        c->list = *static_cast<void **>(b);
        --c->cnt;
        *static_cast<void **>(b) = q->freeList;
        q->freeList = b;
    }
    x_FoldCache(q, c, own);
    x_Unlock(q);
}

void wxmmfqFoldThreadCounts(wxmmFreeQue *q)
{
    if (!q) return;
    wxmmThreadRec *self = wxmmThreadRec_x;
    wxtdMutex_WaitForLockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
    x_Lock(q);
    for (wxmmThreadRec *t = wxmmThreadRecs_x; t; t = t->next) x_FoldCache(q, &t->que[q->index], t == self);
    x_Unlock(q);
    wxtdMutex_UnlockF(&wxmmThreadRecSlock_x, WXMM_COMMENT);
}

// ---- Giving idle pages back --------------------------------------------------

namespace {
// Puts a chain of free blocks back behind whatever the list holds.
void x_Reattach(wxmmFreeQue *q, char *chain)
{
    x_Lock(q);
    void **link = &q->freeList;
    while (*link) link = static_cast<void **>(*link);
    *link = chain;
    x_Unlock(q);
}
}  // namespace

std::atomic<uint64_t> releasingBytes_wxmmg{0};

uint64_t wxmmReleaseIdleMemory(void)
{
    const long ps = sysconf(_SC_PAGESIZE);
    const uint64_t page = ps > 0 ? static_cast<uint64_t>(ps) : 4096;
    uint64_t done = 0;
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) {
        wxmmFreeQue *q = freeQue_wxmmg[i];
        // A class of whole pages gives back whole blocks (blocks start on
        // a multiple of their size, coalesced ones aside).
        if (!q || q->blkSize < page || q->blkSize % page != 0) continue;
        // The cold end of the list is taken off (no one can take such a
        // block meanwhile); its blocks lose their pages and wait off the
        // list, where no link touches them.  The hot end keeps the class's
        // refill count, but no more than one refill's bytes (a peak of
        // connections leaves far more behind than the next one needs at
        // once).
        uint32_t keep = q->targetCnt ? q->targetCnt : wxmmCfg_wxmmg.popQueMallocIncrCnt;
        if (uint64_t{keep} * q->blkSize > kRefillBytesMax)
            keep = static_cast<uint32_t>(kRefillBytesMax / q->blkSize ? kRefillBytesMax / q->blkSize : 1);
        x_Lock(q);
        void **link = &q->freeList;
        for (uint32_t k = 0; *link && k < keep; ++k) link = static_cast<void **>(*link);
        char *chain = static_cast<char *>(*link);
        *link = nullptr;
        x_Unlock(q);
        if (!chain) continue;
        uint64_t n = 0;
        for (char *b = chain; b; b = *reinterpret_cast<char **>(b)) ++n;
        // Off the list until they are published or put back: in flight.
        const uint64_t taken = n * q->blkSize;
        releasingBytes_wxmmg.fetch_add(taken, std::memory_order_relaxed);
        void **v = static_cast<void **>(malloc(n * sizeof(void *)));
        if (!v) {
            x_Reattach(q, chain);
            releasingBytes_wxmmg.fetch_sub(taken, std::memory_order_relaxed);
            continue;
        }
        uint64_t k = 0;
        for (char *b = chain; b; b = *reinterpret_cast<char **>(b)) v[k++] = b;
        // Published only once its pages are gone: a block handed out
        // before its release would lose what its new owner wrote.  (A
        // block coalesced from two halves may start inside a page; it keeps
        // its pages and goes back on the list, still counted.)
        uint64_t gone = 0;
        char *kept = nullptr;
        for (k = 0; k < n; ++k) {
            if (madvise(v[k], q->blkSize, MADV_DONTNEED) == 0) {
                v[gone++] = v[k];
            } else {
                *reinterpret_cast<char **>(v[k]) = kept;
                kept = static_cast<char *>(v[k]);
            }
        }
        if (kept) x_Reattach(q, kept);
        n = gone;
        if (n == 0) {
            free(v);
            releasingBytes_wxmmg.fetch_sub(taken, std::memory_order_relaxed);
            continue;
        }
        done += gone * q->blkSize;
        x_Lock(q);
        if (q->relCnt + n > q->relCap) {
            const uint64_t cap = q->relCnt + n > 2ull * q->relCap ? q->relCnt + n : 2ull * q->relCap;
            void **grown = cap <= UINT32_MAX ? static_cast<void **>(realloc(q->released, cap * sizeof(void *))) : nullptr;
            if (!grown) {
                // The blocks stay free on the list; their pages come back
                // when they are written.
                x_Unlock(q);
                for (k = 0; k + 1 < n; ++k) *static_cast<void **>(v[k]) = v[k + 1];
                *static_cast<void **>(v[n - 1]) = nullptr;
                x_Reattach(q, static_cast<char *>(v[0]));
                free(v);
                releasingBytes_wxmmg.fetch_sub(taken, std::memory_order_relaxed);
                continue;
            }
            q->released = grown;
            q->relCap = static_cast<uint32_t>(cap);
        }
        memcpy(q->released + q->relCnt, v, n * sizeof(void *));
        q->relCnt += static_cast<uint32_t>(n);
        // Pages given back are no longer the process's: the total (and so
        // the memory page and the maximum) leaves them out until a block is
        // taken again.
        sysAllocSize_wxmmg.fetch_sub(n * q->blkSize, std::memory_order_relaxed);
        if (!q->permanent) releasedClassBytes_wxmmg.fetch_add(n * q->blkSize, std::memory_order_relaxed);
        x_Unlock(q);
        free(v);
        releasingBytes_wxmmg.fetch_sub(taken, std::memory_order_relaxed);
    }
    malloc_trim(0);
    return done;
}

// ---- Refilling --------------------------------------------------------------

namespace {
uint32_t x_SplitFrom(wxmmFreeQue *larger, wxmmFreeQue *q, bool keepPeak);
}  // namespace

int wxmmfqPopulateQue(wxmmFreeQue *q)
{
    const uint32_t bs = q->blkSize;
    if (bs == 0) return 0;  // the big-block queue holds no blocks
    for (uint32_t pass = 0; pass <= cntGCHandler_wxmmg; ++pass) {
        if (sysAllocSize_wxmmg.load(std::memory_order_relaxed) < cacheSizeActionLimit_wxmmg &&
            wxmmfqPopulateQueByMalloc(q))
            return 1;
        // Pairs of the class of exactly half the size (none for the
        // smallest class, nor for a fine class whose half is no class).
        wxmmFreeQue *half = wxmmfqClassOf_x(bs / 2);
        if (wxmmfqPopulateQueByCoalesce(half, q)) return 1;
        for (uint64_t s = 2 * static_cast<uint64_t>(bs); s <= maxFreeQueBlkSize_wxmmg; s *= 2) {
            wxmmFreeQue *larger = wxmmfqFindQue(s);
            if (larger && wxmmfqPopulateQueBySplit(larger, q)) return 1;
        }
        // Before anything is collected, the blocks a large class keeps for
        // its own peak: one large fill (a big body received, compressed,
        // copied) leaves its classes full of free blocks, and a collection
        // in their stead would evict documents while the memory in use is
        // far below the limit.
        for (uint64_t s = 2 * static_cast<uint64_t>(bs); s <= maxFreeQueBlkSize_wxmmg; s *= 2) {
            wxmmFreeQue *larger = wxmmfqFindQue(s);
            if (larger && x_SplitFrom(larger, q, false)) return 1;
        }
        if (pass < cntGCHandler_wxmmg) {
            wxmmfqFoldThreadCounts(q);
            x_Lock(q);
            uint64_t inUseBefore = q->stats.inUseCnt;
            x_Unlock(q);
            if (wxmmgcCallGarbageCollection(bs)) {
                x_Lock(q);
                X_Q_ADD(q, gcCalledPopCnt, 1);
                bool gained = q->stats.inUseCnt < inUseBefore;
                if (gained) X_Q_ADD(q, gcPopCnt, 1);
                x_Unlock(q);
                if (gained) return 1;
            }
        }
    }
    // Last chance: whatever the limits say.
    uint64_t before = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    uint32_t added = wxmmfqPopulateQueByMalloc(q);
    if (added == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, bs, wxdgasrtEnd);
    x_Lock(q);
    X_Q_ADD(q, lastChancePopCnt, 1);
    x_Unlock(q);
    uint64_t now = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    if (x_PassedNewMBAboveMax(before, now))
        wxlgReport_Inform(12102, wxlgModMemmgr, wxlgSevWarning, static_cast<unsigned>(bs),
                          static_cast<unsigned>(now >> 20));
    return 1;
}

uint32_t wxmmfqPopulateQueByMalloc(wxmmFreeQue *q)
{
    const uint64_t bs = q->blkSize;
    uint64_t target = q->targetCnt ? q->targetCnt : wxmmCfg_wxmmg.popQueMallocIncrCnt;
    // A class of large blocks refills by the default count only up to
    // kRefillBytesMax (32 blocks of 64 KB would be 2 MB held for the
    // first one or two taken); a count raised for the class stays whole.
    if (target == wxmmCfg_wxmmg.popQueMallocIncrCnt && bs && target * bs > kRefillBytesMax) target = kRefillBytesMax / bs;
    if (target == 0) target = 1;
    const uint64_t maxSys = wxmmCfg_wxmmg.popQueMallocMaxBlkSize;
    const uint64_t minSys = wxmmCfg_wxmmg.popQueMallocMinBlkSize ? wxmmCfg_wxmmg.popQueMallocMinBlkSize : 8;
    // At least one block per allocation, even when the largest system
    // allocation is set below twice the block size.
    uint64_t perAlloc = maxSys > bs ? (maxSys - bs) / bs : 0;
    if (perAlloc == 0) perAlloc = 1;

    uint64_t added = 0;
    while (added < target) {
        uint64_t n = target - added < perAlloc ? target - added : perAlloc;
        uint64_t req = wxmmRoundUp_x((n + 1) * bs, minSys);
        char *p = static_cast<char *>(wxmmiSystemMalloc(req));
        uintptr_t start = wxmmRoundUp8_x(reinterpret_cast<uintptr_t>(p));
        uintptr_t end = reinterpret_cast<uintptr_t>(p) + req;
        uintptr_t first = wxmmRoundUp_x(start, bs);
        uintptr_t endBlks = end / bs * bs;
        uint64_t cnt = endBlks > first ? (endBlks - first) / bs : 0;

        x_Lock(q);
        X_Q_ADD(q, mallocPopCnt, 1);
        // The blocks are the queue's from now on, but none is written
        // until it is handed out (a refill of several allocations, or one
        // asked for while blocks were left, writes the lowest uncut block
        // of the allocation before).  A class too small for the note that
        // a waiting allocation keeps in its lowest block is linked at once.
        if (bs < 2 * sizeof(char *)) {
            x_PushRange(q, reinterpret_cast<char *>(first), cnt);
        } else {
            x_AddCarve(q, reinterpret_cast<char *>(first), reinterpret_cast<char *>(first + cnt * bs));
            X_Q_ADD(q, allocCnt, cnt);
            X_Q_MAX(q, maxAllocCnt, q->stats.allocCnt);
        }
        x_Unlock(q);
        if (wxmmTraceOn_x())
            wxmmiDebugTraceF("Ins", cnt * bs, reinterpret_cast<void *>(first), pDefaultCtx_wxmmg, wxmmCtxGeneral,
                             kOwnComment);

        wxmmfqSplitRemainder(first - start, reinterpret_cast<char *>(start));
        uintptr_t tail = cnt ? endBlks : first;
        uintptr_t end8 = end & ~static_cast<uintptr_t>(7);
        if (end8 > tail) wxmmfqSplitRemainder(end8 - tail, reinterpret_cast<char *>(tail));
        added += cnt;
    }
    return static_cast<uint32_t>(added);
}

void wxmmfqSplitRemainder(size_t len, char *addr)
{
    // The classes are tried by descending block size, from the largest that
    // the region could hold down to the 32-byte class; the first one with a
    // whole size-aligned block inside the region takes as many blocks as
    // fit, and the pieces before and after are distributed again.
    while (len >= kSmallestClass) {
        uint64_t c = kSmallestClass;
        while (c * 2 <= len && c * 2 <= wxmmMaxClassSize) c *= 2;
        uintptr_t s = reinterpret_cast<uintptr_t>(addr);
        uintptr_t e = s + len;
        bool placed = false;
        for (; c >= kSmallestClass; c /= 2) {
            wxmmFreeQue *q = wxmmfqFindQue(c);
            if (!q || q->blkSize != c) continue;
            uintptr_t a = wxmmRoundUp_x(s, c);
            if (a + c > e) continue;
            uint64_t k = (e - a) / c;
            x_Lock(q);
            x_PushRange(q, reinterpret_cast<char *>(a), k);
            x_Unlock(q);
            if (wxmmTraceOn_x())
                wxmmiDebugTraceF("Ins", k * c, reinterpret_cast<void *>(a), pDefaultCtx_wxmmg, wxmmCtxGeneral,
                                 kOwnComment);
            wxmmfqSplitRemainder(a - s, addr);
            uintptr_t after = a + k * c;
            addr = reinterpret_cast<char *>(after);
            len = e - after;
            placed = true;
            break;
        }
        if (!placed) return;  // too small for any class alignment: lost to the queues
    }
}

uint32_t wxmmfqPopulateQueByCoalesce(wxmmFreeQue *half, wxmmFreeQue *q)
{
    // A class whose half size falls on itself (the smallest class) has
    // nothing to coalesce from.
    if (!half || half == q) return 0;
    if (2 * static_cast<uint64_t>(half->blkSize) < q->blkSize) return 0;
    const uint64_t hbs = half->blkSize;
    const uint64_t pairSize = 2 * hbs;

    x_Lock(half);
    if (half->stats.coalesceAtAllocCnt != 0 &&
        half->stats.allocCnt <= half->stats.coalesceAtAllocCnt + wxmmCfg_wxmmg.popQueCoalesceDiffCnt) {
        x_Unlock(half);
        return 0;
    }
    int64_t allowed = x_TakeAllowance(half);
    if (allowed < 2) {
        x_Unlock(half);
        return 0;
    }
    X_Q_ADD(half, coalesceCnt, 1);
    // Neighbours are found on the list only.
    if (half->carveLow != half->carveHigh) x_LinkCarve(half);
    // Pairs are chained through the first word of their lower block.
    char *pairs = nullptr;
    uint64_t pairCnt = 0;
    int64_t taken = 0;
    void **pp = &half->freeList;
    while (*pp && taken + 2 <= allowed) {
        char *a = static_cast<char *>(*pp);
        char *b = static_cast<char *>(*reinterpret_cast<void **>(a));
        if (!b) break;
        if (b == a + hbs || a == b + hbs) {
            *pp = *reinterpret_cast<void **>(b);
            X_Q_SUB(half, allocCnt, 2);
            char *lower = a < b ? a : b;
            *reinterpret_cast<char **>(lower) = pairs;
            pairs = lower;
            ++pairCnt;
            taken += 2;
        } else {
            pp = reinterpret_cast<void **>(a);
        }
    }
    X_Q_SET(half, coalesceAtAllocCnt, half->stats.allocCnt);
    x_Unlock(half);
    if (!pairCnt) return 0;

    if (pairSize % q->blkSize != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<unsigned>(pairSize), wxdgasrtUInt, q->blkSize,
                 wxdgasrtEnd);
    const uint64_t per = pairSize / q->blkSize;
    x_Lock(q);
    for (char *pr = pairs; pr;) {
        char *next = *reinterpret_cast<char **>(pr);
        x_PushRange(q, pr, per);
        pr = next;
    }
    X_Q_ADD(q, coalescePopCnt, 1);
    x_Unlock(q);
    if (wxmmTraceOn_x())
        wxmmiDebugTraceF("Ins", pairCnt * pairSize, pairs, pDefaultCtx_wxmmg, wxmmCtxGeneral, kOwnComment);
    return static_cast<uint32_t>(pairCnt * per);
}

uint32_t wxmmfqPopulateQueBySplit(wxmmFreeQue *larger, wxmmFreeQue *q) { return x_SplitFrom(larger, q, true); }

namespace {
// Splits blocks of a larger class into the queue's; keepPeak leaves a
// class above what the collectors release twice its peak use (the
// allowance), else any free block of it may go.
uint32_t x_SplitFrom(wxmmFreeQue *larger, wxmmFreeQue *q, bool keepPeak)
{
    if (!larger || larger == q || larger->blkSize <= q->blkSize) return 0;
    const uint64_t lbs = larger->blkSize;

    x_Lock(larger);
    int64_t avail = keepPeak ? x_TakeAllowance(larger)
                             : static_cast<int64_t>(larger->stats.allocCnt) - static_cast<int64_t>(larger->stats.inUseCnt);
    if (avail <= 0 || !x_HasFree(larger)) {
        x_Unlock(larger);
        return 0;
    }
    X_Q_ADD(larger, splitCnt, 1);
    int64_t n = wxmmCfg_wxmmg.popQueSplitMaxCnt / static_cast<int64_t>(lbs / q->blkSize);
    if (n < 1) n = 1;
    if (n > avail) n = avail;
    char *taken = nullptr;
    int64_t got = 0;
    while (got < n && x_HasFree(larger)) {
        char *b = static_cast<char *>(x_TakeFree(larger));
        X_Q_SUB(larger, allocCnt, 1);
        *reinterpret_cast<char **>(b) = taken;
        taken = b;
        ++got;
    }
    x_Unlock(larger);

    // A larger power of two holds a whole number of blocks of a power of
    // two; of a fine class, as many as fit, and the rest of each block
    // goes to the classes as a left-over region (before the blocks are
    // pushed, which overwrites the chain's links).
    const uint64_t per = lbs / q->blkSize;
    if (const uint64_t rest = lbs - per * q->blkSize)
        for (char *b = taken; b; b = *reinterpret_cast<char **>(b))
            wxmmfqSplitRemainder(rest, b + per * q->blkSize);
    x_Lock(q);
    for (char *b = taken; b;) {
        char *next = *reinterpret_cast<char **>(b);
        x_PushRange(q, b, per);
        b = next;
    }
    X_Q_ADD(q, splitPopCnt, 1);
    x_Unlock(q);
    if (wxmmTraceOn_x())
        wxmmiDebugTraceF("Ins", static_cast<uint64_t>(got) * lbs, taken, pDefaultCtx_wxmmg, wxmmCtxGeneral,
                         kOwnComment);
    return static_cast<uint32_t>(static_cast<uint64_t>(got) * per);
}
}  // namespace

// ---- Big blocks ---------------------------------------------------------------

namespace {
// Counts a big block of size bytes just taken, the process's total having
// gone from before to now: the large-block row, and the warning once the
// total passes a new megabyte above the action limit.
void x_CountBigBlk(uint64_t before, uint64_t now, uint64_t size)
{
    wxmmFreeQue *q = pLgBlkFreeQue_wxmmg;
    bool warn = false;
    x_Lock(q);
    X_Q_ADD(q, getCnt, 1);
    X_Q_ADD(q, allocCnt, 1);
    X_Q_MAX(q, maxAllocCnt, q->stats.allocCnt);
    X_Q_ADD(q, inUseCnt, 1);
    X_Q_MAX(q, maxInUseCnt, q->stats.inUseCnt);
    X_Q_ADD(q, allocSize, size);
    if (cacheSizeActionLimit_wxmmg != 0 && now > cacheSizeActionLimit_wxmmg) {
        X_Q_ADD(q, lastChancePopCnt, 1);
        warn = x_PassedNewMBAboveMax(before, now);
    } else {
        X_Q_ADD(q, mallocPopCnt, 1);
    }
    x_Unlock(q);
    if (warn)
        wxlgReport_Inform(12103, wxlgModMemmgr, wxlgSevWarning, static_cast<unsigned>(size),
                          static_cast<unsigned>(now >> 20));
}
}  // namespace

void *wxmmfqGetBigBlk(uint64_t size)
{
    uint64_t before = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    void *p = wxmmiSystemMalloc(size);
    uint64_t now = sysAllocSize_wxmmg.load(std::memory_order_relaxed);
    x_CountBigBlk(before, now, size);
    return p;
}

void *wxmmfqGetFileBlk(uint64_t size)
{
    void *p = wxmmiMemFileTake(size);
    if (!p) return nullptr;
    // The memory file's pages are the process's as much as the system
    // allocator's: they count toward its total and the maximum.
    const uint64_t before = sysAllocSize_wxmmg.fetch_add(size, std::memory_order_relaxed);
    sysMallocCnt_wxmmg.fetch_add(1, std::memory_order_relaxed);
    x_CountBigBlk(before, before + size, size);
    return p;
}

void wxmmfqFreeBigBlk(void *blk, uint64_t size, wxmmAllocComment c)
{
    uint64_t off = 0;
    if (wxmmMemFileOffset(blk, &off)) {
        wxmmiMemFileGive(blk, size);
        sysAllocSize_wxmmg.fetch_sub(size, std::memory_order_relaxed);
        sysFreeCnt_wxmmg.fetch_add(1, std::memory_order_relaxed);
    } else {
        wxmmiSystemFree(blk, size, c);
    }
    wxmmFreeQue *q = pLgBlkFreeQue_wxmmg;
    x_Lock(q);
    X_Q_SUB(q, allocCnt, 1);
    X_Q_SUB(q, inUseCnt, 1);
    X_Q_SUB(q, allocSize, size);
    x_Unlock(q);
    if (pCurGCHandler_wxmmg.load(std::memory_order_relaxed)) wxmmgcUpdateCurGCStats(size);
}

// ---- The system allocator ---------------------------------------------------

void *wxmmiSystemMalloc(size_t size)
{
    void *p = malloc(size);
    if (!p) wxmmTerminate();
    sysAllocSize_wxmmg.fetch_add(size, std::memory_order_relaxed);
    sysMallocCnt_wxmmg.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void wxmmiSystemFree(void *blk, size_t size, wxmmAllocComment c)
{
    if (!blk) return;
    if (wxmmCfg_wxmmg.scrubMemoryOnFree) {
        memset(blk, 0xFF, size);
        if (size >= sizeof(wxmmAllocComment)) {
            wxmmAllocComment keep = c ? c : "";
            memcpy(blk, &keep, sizeof keep);
        }
    }
    free(blk);
    sysAllocSize_wxmmg.fetch_sub(size, std::memory_order_relaxed);
    sysFreeCnt_wxmmg.fetch_add(1, std::memory_order_relaxed);
}

