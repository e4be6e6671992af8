// Counting off the MainService thread: each other thread that counts gets
// a slot of its own, a table of cells that only it writes, and the fold on
// the MainService thread hands what every cell gained since the last fold
// to the cell's apply function, which makes the same call the thread would
// have made on the MainService thread.
//
// A cell keeps running sums, written by its thread with relaxed stores of
// whole words (no read-modify-write, no lock); the fold keeps, beside
// them, the sums it has already applied, so a change is applied exactly
// once whenever the fold runs.  The two sums of one call belong together
// (a request's count and its time: the apply functions drop a time that
// comes without a count), so the thread brackets its stores with a
// sequence count, odd while it writes, and the fold takes a cell's sums
// only when the count was even and unchanged around its reads; a cell it
// caught in the middle of a change waits for the next fold, the slot
// staying dirty.  The fold never waits for the thread, nor the thread for
// the fold.  A cell's key and apply function are
// written before the key is published with a release store, and the
// slot's dirty word is stored after every change with a release store,
// so the fold that takes the dirty word sees the sums that set it.
//
// The slots' heads are static and constant-initialized (nothing of them is
// written before a thread counts); a thread's table of cells comes from a
// memory context that the thread creates for itself on its first count,
// so that only the threads that count hold tables and the memory
// manager's accounting shows them.  A thread's slot is never given to
// another thread while the tables live; they are freed whole once every
// thread that counted has stopped (wxsmTcellRelease).  A thread beyond
// the slots, or one whose table is full, counts in the shared slot under
// its mutex.
#include "wxsmctr.h"

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

wxsmTcellFoldHookT wxsmTcellFoldHook = {nullptr, nullptr};
// The cell each operation of the thread last counted in: cleared whenever
// the thread takes a slot (its table is another then).
constinit thread_local wxsmTcellThreadT wxsmTcellThread = {};
constinit std::atomic<uint32_t> wxsmTcellArm{0};

namespace {

constexpr uint32_t kSlots = 32;           // the last one is the shared one
constexpr uint32_t kShared = kSlots - 1;
constexpr uint32_t kCells = 4096;         // a power of two
constexpr uint32_t kProbe = 64;           // cells looked at before the table counts as full

typedef wxsmTcellCellT x_CellT;

struct alignas(64) x_SlotT {
    std::atomic<uint32_t> dirty{0};
    // Null until the slot's thread (the shared slot: a thread holding its
    // mutex) counts for the first time.
    std::atomic<x_CellT *> cells{nullptr};
    wxmmCtx               *memCtx = nullptr;
};
static_assert(sizeof(x_SlotT) == 64, "a slot's head is one cache line");

constinit x_SlotT                s_slots[kSlots];
// Own slots below kShared; a thread beyond them counts in the shared one.
constinit wxtdSlotSetT           s_slotSet = WXTD_SLOTS_INIT;
constinit std::atomic<int>       s_on{0};
constinit std::atomic<uint64_t>  s_folds{0};
// The fold count at which a reader's wait last ran out: no fold came
// within the bound, so the MainService thread is busy or waits for
// something the reader holds (the monitoring library's pulls hold its
// call lock, which a MainService fiber may ask for).  Later readers take
// what is folded until a fold has run again, so that such a stall costs
// one bound and not one for every figure of the pull.
constinit std::atomic<uint64_t>  s_foldsAtTimeOut{~uint64_t{0}};
// Calls on the MainService thread under way that may wait for something a
// waiting reader holds (the monitoring library's call lock, which its
// pulls hold while they read): while there is one, no reader waits for a
// fold, and the readers waiting let go.  Only the MainService thread folds,
// so such a wait would only end at its bound.
constinit std::atomic<int32_t>   s_waitsCut{0};
// Readers' waits that were cut short that way, and that ran out.
constinit std::atomic<uint64_t>  s_waitsCutCount{0};
constinit std::atomic<uint64_t>  s_waitsTimedOut{0};
wxtdMutexT                       s_sharedMutex;
int                              s_mutexMade = 0;
// Readers off the MainService thread that wait for a fold, on the
// condition that each fold broadcasts while there is one.
wxtdConditionT                   s_foldCond;
constinit std::atomic<int32_t>   s_foldWaiters{0};
constinit std::atomic<int32_t>   s_folding{0};   // a fold is applying cells
thread_local wxtdSlotMemoT       t_slot = {0, kShared};
// Starts so far, each moving the arming word to a value of its own.
constinit std::atomic<uint32_t>  s_starts{0};

uint32_t x_Hash(uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<uint32_t>(key) & (kCells - 1);
}

// The slot's table, made on the first count of its writer (the slot's
// thread, or a thread holding the shared slot's mutex); null when no
// context could be made for it.
x_CellT *x_Cells(x_SlotT *s)
{
    x_CellT *cells = s->cells.load(std::memory_order_relaxed);
    if (cells) return cells;
    if (!s->memCtx) s->memCtx = wxmmCreateCtxF(wxmmUsageStatsMgr, WXMM_COMMENT);
    if (!s->memCtx) return nullptr;
    cells = static_cast<x_CellT *>(
        wxmmMallocF(s->memCtx, static_cast<int32_t>(kCells * sizeof(x_CellT)), &initValZero_wxmmg, WXMM_COMMENT));
    // The fold takes the table with an acquire load: it sees the zeros.
    s->cells.store(cells, std::memory_order_release);
    return cells;
}

// The cell of key in the slot, made when missing; null when the table has
// no room for it.
x_CellT *x_Cell(x_SlotT *s, uint64_t key, wxsmTcellApplyFn fn)
{
    x_CellT *cells = x_Cells(s);
    if (!cells) return nullptr;
    uint32_t at = x_Hash(key);
    for (uint32_t i = 0; i < kProbe; ++i, at = (at + 1) & (kCells - 1)) {
        x_CellT *c = &cells[at];
        const uint64_t k = c->key.load(std::memory_order_relaxed);
        if (k == key) return c;
        if (k != 0) continue;
        c->apply.store(fn, std::memory_order_relaxed);
        c->key.store(key, std::memory_order_release);
        return c;
    }
    return nullptr;
}

// Both sums of the cell as of one moment between changes; false when its
// writer was in the middle of a change.
bool x_ReadSums(x_CellT &c, int64_t *v1, int64_t *v2)
{
    const uint64_t before = c.seq.load(std::memory_order_acquire);
    if (before & 1) return false;
    // Acquire loads: the count is read again after the sums, and a sum of
    // a change begun since shows that change's odd count.
    *v1 = c.v1.load(std::memory_order_acquire);
    *v2 = c.v2.load(std::memory_order_acquire);
    return c.seq.load(std::memory_order_relaxed) == before;
}

uint32_t x_FoldSlot(x_SlotT *s)
{
    if (s->dirty.exchange(0, std::memory_order_acq_rel) == 0) return 0;
    x_CellT *cells = s->cells.load(std::memory_order_acquire);
    if (!cells) return 0;
    uint32_t n = 0;
    bool caught = false;
    for (uint32_t i = 0; i < kCells; ++i) {
        x_CellT &c = cells[i];
        const uint64_t key = c.key.load(std::memory_order_acquire);
        if (key == 0) continue;
        int64_t v1 = 0, v2 = 0;
        if (!x_ReadSums(c, &v1, &v2)) {
            caught = true;
            continue;
        }
        const int64_t d1 = v1 - c.done1, d2 = v2 - c.done2;
        if (d1 == 0 && d2 == 0) continue;
        c.done1 = v1;
        c.done2 = v2;
        wxsmTcellApplyFn fn = c.apply.load(std::memory_order_relaxed);
        if (fn)
            fn(static_cast<uint32_t>((key >> 40) & 0xffff), static_cast<uint32_t>((key >> 32) & 0xff),
               static_cast<int32_t>(static_cast<uint32_t>(key)), d1, d2);
        ++n;
    }
    // A change caught half-made is taken by the next fold.
    if (caught) s->dirty.store(1, std::memory_order_relaxed);
    return n;
}

// 1 when a slot holds changes no fold has taken yet.
int x_AnyDirty(void)
{
    const uint32_t used = wxtdSlotsClaimed(&s_slotSet, kShared);
    for (uint32_t i = 0; i < used; ++i)
        if (s_slots[i].dirty.load(std::memory_order_seq_cst)) return 1;
    return s_slots[kShared].dirty.load(std::memory_order_seq_cst) != 0;
}

}  // namespace

void wxsmTcellStartUp(void)
{
    if (!s_mutexMade) {
        wxtdMutex_NewF(&s_sharedMutex, WXMM_COMMENT);
        wxtdCondition_NewF(&s_foldCond, WXMM_COMMENT);
        s_mutexMade = 1;
    }
    s_on.store(1, std::memory_order_release);
    // Never 0, and another value than any earlier start's: memos filled
    // before are not taken.
    uint32_t arm = s_starts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (arm == 0) arm = s_starts.fetch_add(1, std::memory_order_relaxed) + 1;
    wxsmTcellArm.store(arm, std::memory_order_release);
}

void wxsmTcellShutdown(void)
{
    if (!s_on.load(std::memory_order_acquire)) return;
    // What the other threads counted up to their stop reaches the
    // catalogue before it goes; later calls apply their changes at once,
    // as before the start.
    (void)wxsmTcellFold();
    s_on.store(0, std::memory_order_release);
    wxsmTcellArm.store(0, std::memory_order_release);
    wxmmStatsFoldThreads(0);
}

int wxsmTcellAddLook(uint32_t op, wxsmTcellApplyFn fn, uint32_t a, uint32_t b, int32_t site, int64_t v1, int64_t v2)
{
    // The words first: a memo filled below holds only while neither has
    // moved since, and a start, a stop or a change of roles after these
    // reads moves one of them.
    const uint32_t arm = wxsmTcellArm.load(std::memory_order_acquire);
    const std::atomic<uint32_t> *rolesWord = wxtdThread_RoleEpochWord();
    const uint32_t roles = rolesWord->load(std::memory_order_acquire);
    if (!s_on.load(std::memory_order_acquire) || wxtdThread_bInMainServiceThread()) return 0;
    if (v1 == 0 && v2 == 0) return 1;
    const uint64_t key = wxsmTcellKey(op, a, b, site);
    int claimed = 0;
    const uint32_t slot = wxtdSlotOfThread(&s_slotSet, kShared, &t_slot, &claimed);
    wxsmTcellThreadT &t = wxsmTcellThread;
    // The memos of another slot, another arming or other roles go.
    if (claimed || t.arm != arm || t.roles != roles) {
        t = wxsmTcellThreadT{};
        t.arm = arm;
        t.roles = roles;
        t.rolesWord = rolesWord;
    }
    if (slot != kShared) {
        x_SlotT *s = &s_slots[slot];
        wxsmTcellMemoT &last = t.last[op % wxsmTcellMemoOps];
        x_CellT *c = last.key == key ? last.cell : x_Cell(s, key, fn);
        if (c) {
            // A host answers the role each time: nothing is remembered then.
            if (arm && !wxtdThread_bMainServiceHosted()) {
                t.dirty = &s->dirty;
                last = wxsmTcellMemoT{key, c};
            }
            wxsmTcellBump(c, v1, v2);
            s->dirty.store(1, std::memory_order_release);
            return 1;
        }
    }
    // The shared slot: several threads write it, one at a time.
    x_SlotT *s = &s_slots[kShared];
    wxtdMutex_WaitForLockF(&s_sharedMutex, WXMM_COMMENT);
    x_CellT *c = x_Cell(s, key, fn);
    if (c) {
        wxsmTcellBump(c, v1, v2);
        s->dirty.store(1, std::memory_order_release);
    }
    wxtdMutex_UnlockF(&s_sharedMutex, WXMM_COMMENT);
    if (c) return 1;
    // Not even the shared table has room for another key (thousands of
    // distinct keys between two folds): the caller applies the change
    // itself, and the assertion shows that it happened.
    wxdgasrt(__LINE__, __FILE__, wxdgasrt64, key, wxdgasrtEnd);
    return 0;
}

uint32_t wxsmTcellFold(void)
{
    s_folding.store(1, std::memory_order_seq_cst);
    uint32_t n = 0;
    const uint32_t used = wxtdSlotsClaimed(&s_slotSet, kShared);
    for (uint32_t i = 0; i < used; ++i) n += x_FoldSlot(&s_slots[i]);
    // The hit road's answers, which its threads count in counters of their
    // own the same way.
    if (wxsmTcellFoldHook.fold) n += wxsmTcellFoldHook.fold();
    if (s_mutexMade) {
        wxtdMutex_WaitForLockF(&s_sharedMutex, WXMM_COMMENT);
        n += x_FoldSlot(&s_slots[kShared]);
        wxtdMutex_UnlockF(&s_sharedMutex, WXMM_COMMENT);
    }
    // The memory manager's rows, which the other threads count the same way.
    wxmmStatsFoldThreads(s_on.load(std::memory_order_acquire) ? 1 : 0);
    // A waiter either sees the new count under the condition's mutex or
    // is waiting when the broadcast comes (both sides store, then load).
    s_folds.fetch_add(1, std::memory_order_seq_cst);
    s_folding.store(0, std::memory_order_seq_cst);
    if (s_mutexMade && s_foldWaiters.load(std::memory_order_seq_cst) > 0) {
        wxtdCondition_WaitForLockF(&s_foldCond, WXMM_COMMENT);
        wxtdCondition_BroadcastF(&s_foldCond, WXMM_COMMENT);
        wxtdCondition_UnlockF(&s_foldCond, WXMM_COMMENT);
    }
    return n;
}

int wxsmTcellAwaitFold(uint32_t ms)
{
    if (!s_mutexMade || !s_on.load(std::memory_order_acquire) || wxtdThread_bInMainServiceThread()) return 0;
    // Nothing counted that a fold has not applied: nothing to wait for.
    // The flags first: a fold that took one before the look has ended
    // when no fold is seen applying after it.
    if (!x_AnyDirty() && !(wxsmTcellFoldHook.pending && wxsmTcellFoldHook.pending()) && !s_folding.load(std::memory_order_seq_cst)) return 1;
    // The fold under way when the call came may have passed the cells
    // already: the one after it is the first that began after the call.
    const uint64_t now = s_folds.load(std::memory_order_seq_cst);
    if (now == s_foldsAtTimeOut.load(std::memory_order_relaxed)) return 0;
    const uint64_t target = now + 2;
    const uint64_t start = wxdtGetCurrentMicrosecondCounter();
    s_foldWaiters.fetch_add(1, std::memory_order_seq_cst);
    wxtdCondition_WaitForLockF(&s_foldCond, WXMM_COMMENT);
    int cut = 0;
    for (;;) {
        if (s_folds.load(std::memory_order_seq_cst) >= target) break;
        // Checked under the condition's mutex, which the cut takes for its
        // broadcast: a reader either sees it here or is woken by it.
        if (s_waitsCut.load(std::memory_order_seq_cst) > 0) {
            cut = 1;
            break;
        }
        const uint64_t spent = (wxdtGetCurrentMicrosecondCounter() - start) / 1000;
        if (spent >= ms || !s_on.load(std::memory_order_acquire)) break;
        (void)wxtdCondition_TimedWaitForSignalF(&s_foldCond, static_cast<uint32_t>(ms - spent), WXMM_COMMENT);
    }
    const uint64_t reached = s_folds.load(std::memory_order_seq_cst);
    const int done = reached >= target;
    // A cut wait says nothing of the MainService thread's folds: the next
    // reader waits again once the call is over.
    if (!done && !cut) {
        s_foldsAtTimeOut.store(reached, std::memory_order_relaxed);
        s_waitsTimedOut.fetch_add(1, std::memory_order_relaxed);
    }
    if (!done && cut) s_waitsCutCount.fetch_add(1, std::memory_order_relaxed);
    wxtdCondition_UnlockF(&s_foldCond, WXMM_COMMENT);
    s_foldWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return done;
}

void wxsmTcellCutWaitsBegin(void)
{
    s_waitsCut.fetch_add(1, std::memory_order_seq_cst);
    if (!s_mutexMade) return;
    wxtdCondition_WaitForLockF(&s_foldCond, WXMM_COMMENT);
    wxtdCondition_BroadcastF(&s_foldCond, WXMM_COMMENT);
    wxtdCondition_UnlockF(&s_foldCond, WXMM_COMMENT);
}

void wxsmTcellCutWaitsEnd(void) { s_waitsCut.fetch_sub(1, std::memory_order_seq_cst); }

int32_t wxsmTcellFoldWaiters(void) { return s_foldWaiters.load(std::memory_order_seq_cst); }

uint64_t wxsmTcellWaitsCut(void) { return s_waitsCutCount.load(std::memory_order_relaxed); }

uint64_t wxsmTcellWaitsTimedOut(void) { return s_waitsTimedOut.load(std::memory_order_relaxed); }

int wxsmTcellOn(void) { return s_on.load(std::memory_order_acquire); }

uint64_t wxsmTcellFolds(void) { return s_folds.load(std::memory_order_relaxed); }

void wxsmTcellRelease(void)
{
    wxsmTcellArm.store(0, std::memory_order_release);
    // The shutdown has folded the last counts and the catalogue may be
    // gone: the tables are only freed.
    const uint32_t used = wxtdSlotsClaimed(&s_slotSet, kShared);
    for (uint32_t i = 0; i < kSlots; ++i) {
        x_SlotT *s = &s_slots[i];
        if (i < kShared && i >= used) continue;
        s->cells.store(nullptr, std::memory_order_release);
        if (s->memCtx) wxmmFreeCtxF(s->memCtx, 0, WXMM_COMMENT);
        s->memCtx = nullptr;
        s->dirty.store(0, std::memory_order_relaxed);
    }
    wxtdSlotsReset(&s_slotSet);
}
