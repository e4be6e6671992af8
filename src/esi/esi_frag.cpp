// Fragment records, tree frames and the task pool of parallel fragment
// fetches.
//
// The pool is shared by the page's fiber and the fetch fibers of its
// fragments, all on the MainService thread: a fetch signals its slot
// exactly once, and the page's fiber is woken only for the wait it is in.
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "fiber/async.h"

// ---- Tree frames -------------------------------------------------------------------------

int32_t PPC_TFArraySize(void)
{
    if (globalCfg.internal && globalCfg.internal->ppc && globalCfg.internal->ppc->treeFrameArraySize)
        return static_cast<int32_t>(globalCfg.internal->ppc->treeFrameArraySize);
    const uint32_t depth = globalCfg.maxEsiIncludeDepth;
    return static_cast<int32_t>(4 * (depth ? depth : 3));
}

int PPC_TFArray_Init(wxmmCtx *memCtx, PPC_TFArray *tfa, int32_t capacity)
{
    const int32_t cap = capacity > 0 ? capacity : PPC_TFArraySize();
    auto *frames = static_cast<PPC_TreeFrame *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(PPC_TreeFrame)) * cap, nullptr, WXMM_COMMENT));
    PPC_TFArray_InitIn(tfa, frames, cap);
    return frames ? 0 : -1;
}

void PPC_TFArray_InitIn(PPC_TFArray *tfa, PPC_TreeFrame *frames, int32_t capacity)
{
    // Not cleared: PPC_TFArray_New makes each frame anew when it is taken.
    tfa->frames = frames;
    tfa->cap = capacity;
    tfa->used = 0;
}

PPC_TreeFrame *PPC_TFArray_New(PPC_TFArray *tfa)
{
    if (tfa->used >= tfa->cap) return nullptr;
    PPC_TreeFrame *tf = &tfa->frames[tfa->used];
    *tf = PPC_TreeFrame{};
    tf->index = tfa->used++;
    return tf;
}

// ---- The task pool ------------------------------------------------------------------------

int32_t TaskPool_Capacity(void)
{
    if (globalCfg.internal && globalCfg.internal->ppc && globalCfg.internal->ppc->maxParallelPoolSize)
        return static_cast<int32_t>(globalCfg.internal->ppc->maxParallelPoolSize);
    return 20;
}

int TaskPool_Init(TaskPool *pool, wxmmCtx *memCtx, CondVar *cv, int32_t capacity)
{
    // A pool without a slot could never admit a fetch.
    const int32_t cap = capacity > 0 ? capacity : TaskPool_Capacity();
    auto *slots = static_cast<TaskPoolSlot *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(TaskPoolSlot)) * cap, nullptr, WXMM_COMMENT));
    TaskPool_InitIn(pool, slots, cv, cap);
    return slots ? 1 : 0;
}

void TaskPool_InitIn(TaskPool *pool, TaskPoolSlot *slots, CondVar *cv, int32_t capacity)
{
    memset(pool, 0, sizeof *pool);
    pool->magic = TaskPoolMagic;
    pool->capacity = capacity;
    pool->awaitedSlot = -1;
    pool->cv = cv;
    pool->slots = slots;
    if (slots) memset(slots, 0, sizeof(TaskPoolSlot) * static_cast<size_t>(capacity));
}

int TaskPool_full(const TaskPool *pool) { return pool->inUse >= pool->capacity; }

int TaskPool_join(TaskPool *pool, wxesFragmentRecord *rec, const wxesiFragOpsT *ops, void *opsCtx, int envInclude)
{
    WXDG_ASSERT(pool && pool->magic == TaskPoolMagic && rec, wxdgasrtInt, 0);
    WXDG_ASSERT(pool->waitState == TaskPoolNotWaiting && !TaskPool_full(pool), wxdgasrtInt, pool->inUse);
    int32_t slot = 0;
    while (slot < pool->capacity && pool->slots[slot].busy) ++slot;
    if (slot >= pool->capacity) return 0;
    rec->req.fetchFailed = 0;
    rec->req.parseError = 0;
    rec->req.respComplete = 0;
    // The slot is registered before the fetch can run, so its signal
    // never finds an unregistered slot; a fetch that does not start gives
    // it back.
    pool->slots[slot].busy = 1;
    pool->slots[slot].rec = rec;
    rec->poolSlot = slot;
    pool->inUse++;
    if (!ops || !ops->startFetch || ops->startFetch(opsCtx, rec, pool, slot, envInclude) != 1) {
        pool->slots[slot] = TaskPoolSlot{0, nullptr};
        rec->poolSlot = -1;
        pool->inUse--;
        return 0;
    }
    return 1;
}

void TaskPool_task_wait(TaskPool *pool, int32_t slot)
{
    WXDG_ASSERT(pool->waitState == TaskPoolNotWaiting, wxdgasrtInt, static_cast<int>(pool->waitState));
    if (slot >= 0) {
        WXDG_ASSERT(slot < pool->capacity && pool->slots[slot].busy, wxdgasrtInt, slot);
        pool->waitState = TaskPoolWaitSlot;
        pool->awaitedSlot = slot;
    } else {
        pool->waitState = TaskPoolWaitAll;
    }
    if (pool->cv) CondVar_Wait(pool->cv);
}

void TaskPool_vacancy_wait(TaskPool *pool)
{
    WXDG_ASSERT(TaskPool_full(pool) && pool->waitState == TaskPoolNotWaiting, wxdgasrtInt, pool->inUse);
    pool->waitState = TaskPoolWaitVacancy;
    if (pool->cv) CondVar_Wait(pool->cv);
}

void TaskPool_signal(TaskPool *pool, int32_t slot)
{
    WXDG_ASSERT(pool && pool->magic == TaskPoolMagic, wxdgasrtInt, 0);
    WXDG_ASSERT(slot >= 0 && slot < pool->capacity && pool->slots[slot].busy, wxdgasrtInt, slot);
    if (slot < 0 || slot >= pool->capacity || !pool->slots[slot].busy) return;
    wxesFragmentRecord *rec = pool->slots[slot].rec;
    if (rec) rec->poolSlot = -1;
    pool->slots[slot] = TaskPoolSlot{0, nullptr};
    pool->inUse--;
    int wake = 0;
    switch (pool->waitState) {
    case TaskPoolWaitVacancy: wake = 1; break;
    case TaskPoolWaitSlot:
        if (pool->awaitedSlot == slot) {
            wake = 1;
            pool->awaitedSlot = -1;
        }
        break;
    case TaskPoolWaitAll: wake = pool->inUse == 0; break;
    default: break;
    }
    if (!wake) return;
    pool->waitState = TaskPoolNotWaiting;
    pool->woken++;
    if (pool->cv) CondVar_Signal(pool->cv);
}
