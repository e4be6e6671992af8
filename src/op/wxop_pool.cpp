// Object pools.  A chunk is a 32-byte header followed by its slots; a slot
// is a 16-byte header (its index and the next free slot) followed by the
// object, so an object leads back to its chunk by its slot index.
#include <cstddef>
#include <cstring>

#include "op/wxop.h"
#include "memmgr/wxmm.h"
#include "diagnostics/wxdg.h"

#define WXOP_ASSERT(cond, ...) \
    do { if (!(cond)) wxdgasrt(__LINE__, __FILE__ __VA_OPT__(,) __VA_ARGS__, wxdgasrtEnd); } while (0)

static_assert(sizeof(wxopChunk) == WXOP_CHUNK_HDR, "chunk header of 32 bytes");
static_assert(sizeof(wxopSlot) == WXOP_SLOT_HDR, "slot header of 16 bytes");

// Room of one chunk when it holds the default 8 KB.
static const uint64_t kChunkBytes_wxop = 8160;
static const uint64_t kChunkRoom_wxop = 8128;

// Slots follow each other at the object size plus 16 bytes, so with an
// object size that is not a multiple of 8 a slot header is not aligned;
// its fields are read and written byte-wise.
static inline uint32_t wxopSlotIndex(const wxopSlot *s)
{
    uint32_t v;
    memcpy(&v, (const char *)s + offsetof(wxopSlot, index), sizeof v);
    return v;
}
static inline void wxopSetSlotIndex(wxopSlot *s, uint32_t v)
{
    memcpy((char *)s + offsetof(wxopSlot, index), &v, sizeof v);
}
static inline wxopSlot *wxopSlotNext(const wxopSlot *s)
{
    wxopSlot *v;
    memcpy(&v, (const char *)s + offsetof(wxopSlot, pNextFree), sizeof v);
    return v;
}
static inline void wxopSetSlotNext(wxopSlot *s, wxopSlot *v)
{
    memcpy((char *)s + offsetof(wxopSlot, pNextFree), &v, sizeof v);
}

static inline wxopSlot *wxopSlotAt(wxop *pool, wxopChunk *c, uint32_t i)
{
    return (wxopSlot *)((char *)c + WXOP_CHUNK_HDR + (size_t)i * (pool->objSize + WXOP_SLOT_HDR));
}

// Adds a chunk with every object constructed; the caller holds the mutex.
static void wxopAddChunk(wxop *pool)
{
    wxopChunk *c = (wxopChunk *)wxmmMallocF(pool->pCtx, (int32_t)pool->chunkSize, &initValZero_wxmmg,
                                            WXMM_COMMENT);
    c->nFree = pool->perChunk;
    wxopSlot *prev = nullptr;
    for (uint32_t i = 0; i < pool->perChunk; i++) {
        wxopSlot *s = wxopSlotAt(pool, c, i);
        wxopSetSlotIndex(s, i);
        wxopSetSlotNext(s, nullptr);
        if (prev)
            wxopSetSlotNext(prev, s);
        else
            c->pFreeHead = s;
        prev = s;
        if (pool->construct)
            pool->construct(pool->pUserData, (char *)s + WXOP_SLOT_HDR);
    }
    c->pNext = nullptr;
    c->pPrev = pool->pLast;
    if (pool->pLast)
        pool->pLast->pNext = c;
    else
        pool->pFirst = c;
    pool->pLast = c;
    pool->nFree += pool->perChunk;
    pool->nTotal += pool->perChunk;
}

wxop *wxopCreate(const wxopParams *params)
{
    WXOP_ASSERT(params && params->pCtx, wxdgasrt64, (uint64_t)(uintptr_t)params);
    uint64_t slotSize = params->objSize + WXOP_SLOT_HDR;
    WXOP_ASSERT(params->objSize < 0x7fff0000u, wxdgasrt64, params->objSize);
    uint64_t perChunk = kChunkRoom_wxop / slotSize;
    uint64_t chunkSize = kChunkBytes_wxop;
    if (perChunk < params->minPerChunk) {
        perChunk = params->minPerChunk;
        chunkSize = perChunk * slotSize + WXOP_CHUNK_HDR;
    }
    // A chunk must hold an object and fit one allocation.
    WXOP_ASSERT(perChunk >= 1 && chunkSize <= 0x7fffffffu, wxdgasrt64, perChunk, wxdgasrt64, chunkSize);
    uint64_t want = params->initCount > perChunk ? params->initCount : perChunk;
    uint64_t nChunks = (want + perChunk - 1) / perChunk;

    wxop *pool = (wxop *)wxmmMallocF(params->pCtx, (int32_t)sizeof(wxop), nullptr, WXMM_COMMENT);
    pool->pFirst = nullptr;
    pool->pLast = nullptr;
    wxtdMutex_NewF(&pool->mutex, WXMM_COMMENT);
    pool->pCtx = params->pCtx;
    pool->pUserData = params->pUserData;
    pool->objSize = params->objSize;
    pool->chunkSize = chunkSize;
    pool->minPerChunk = params->minPerChunk;
    pool->kept = params->kept;
    pool->perChunk = (uint32_t)perChunk;
    pool->construct = params->construct;
    pool->destruct = params->destruct;
    pool->nFree = 0;
    pool->nTotal = 0;
    for (uint64_t i = 0; i < nChunks; i++) {
        wxtdMutex_WaitForLockF(&pool->mutex, WXMM_COMMENT);
        wxopAddChunk(pool);
        wxtdMutex_UnlockF(&pool->mutex, WXMM_COMMENT);
    }
    return pool;
}

void *wxopGet(wxop *pool)
{
    wxtdMutex_WaitForLockF(&pool->mutex, WXMM_COMMENT);
    if (pool->nFree == 0)
        wxopAddChunk(pool);
    wxopChunk *c = pool->pFirst;
    while (c && c->nFree == 0)
        c = c->pNext;
    WXOP_ASSERT(c && c->pFreeHead, wxdgasrtUInt, pool->nFree);
    wxopSlot *s = c->pFreeHead;
    c->pFreeHead = wxopSlotNext(s);
    wxopSetSlotNext(s, nullptr);
    c->nFree--;
    pool->nFree--;
    wxtdMutex_UnlockF(&pool->mutex, WXMM_COMMENT);
    return (char *)s + WXOP_SLOT_HDR;
}

// The chunk of an object, found by its slot index.
static wxopChunk *wxopChunkOf(wxop *pool, wxopSlot *s)
{
    uint32_t index = wxopSlotIndex(s);
    WXOP_ASSERT(index < pool->perChunk, wxdgasrtUInt, index, wxdgasrtUInt, pool->perChunk);
    return (wxopChunk *)((char *)s - (size_t)index * (pool->objSize + WXOP_SLOT_HDR) - WXOP_CHUNK_HDR);
}

// Puts a slot back on its chunk's free list; the caller holds the mutex.
static void wxopPutSlot(wxop *pool, wxopChunk *c, wxopSlot *s)
{
    // More free objects than the chunk holds means a double release.
    WXOP_ASSERT(c->nFree < pool->perChunk, wxdgasrtUInt, c->nFree, wxdgasrtUInt, pool->perChunk);
    wxopSetSlotNext(s, c->pFreeHead);
    c->pFreeHead = s;
    c->nFree++;
    pool->nFree++;
}

void wxopRel(wxop *pool, void *obj)
{
    wxopSlot *s = (wxopSlot *)((char *)obj - WXOP_SLOT_HDR);
    wxopChunk *c = wxopChunkOf(pool, s);
    wxtdMutex_WaitForLockF(&pool->mutex, WXMM_COMMENT);
    wxopPutSlot(pool, c, s);
    wxtdMutex_UnlockF(&pool->mutex, WXMM_COMMENT);
}

void wxopRelMany(wxop *pool, void *const *objs, uint32_t n)
{
    if (!n) return;
    wxtdMutex_WaitForLockF(&pool->mutex, WXMM_COMMENT);
    for (uint32_t i = 0; i < n; i++) {
        wxopSlot *s = (wxopSlot *)((char *)objs[i] - WXOP_SLOT_HDR);
        wxopPutSlot(pool, wxopChunkOf(pool, s), s);
    }
    wxtdMutex_UnlockF(&pool->mutex, WXMM_COMMENT);
}

void wxopTerm(wxop *pool)
{
    if (!pool)
        return;
    while (pool->pFirst) {
        wxopChunk *c = pool->pFirst;
        pool->pFirst = c->pNext;
        if (pool->destruct)
            for (wxopSlot *s = c->pFreeHead; s; s = wxopSlotNext(s))
                pool->destruct(pool->pUserData, (char *)s + WXOP_SLOT_HDR);
        wxmmFreeF(c, WXMM_COMMENT);
    }
    pool->pLast = nullptr;
    wxtdMutex_DeleteF(&pool->mutex, WXMM_COMMENT);
    wxmmFreeF(pool, WXMM_COMMENT);
}
