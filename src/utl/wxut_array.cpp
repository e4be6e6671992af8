// Pointer arrays and growable arrays of fixed-size elements.  Both double
// their storage when full; the storage lives in the default context.
#include <cstring>

#include "utl/wxut.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_int.h"

void PA_CreatePointerArray(PA_PointerArray *pa, int32_t capacity)
{
    WXUT_ASSERT(capacity >= 1 && capacity <= 0x0fffffff, wxdgasrtInt, capacity);
    // A capacity the assertion let through (ASSERTION off) still never
    // gives a block shorter than the array.
    if (capacity < 1) capacity = 1;
    pa->ppArray = (void **)wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestArrayLen((uint64_t)capacity, sizeof(void *)),
                                       &initValZero_wxmmg, WXMM_COMMENT);
    pa->capacity = capacity;
    pa->count = 0;
}

void PA_AddPointer(PA_PointerArray *pa, void *p)
{
    if (pa->count >= pa->capacity) {
        WXUT_ASSERT(pa->capacity >= 1 && pa->capacity <= 0x07ffffff, wxdgasrtInt, pa->capacity);
        const uint64_t cap = (uint64_t)(pa->capacity > 0 ? pa->capacity : 1) * 2;
        pa->ppArray = (void **)wxmmReallocF(pa->ppArray, wxmmRequestArrayLen(cap, sizeof(void *)), WXMM_COMMENT);
        pa->capacity = (int32_t)cap;
    }
    pa->ppArray[pa->count++] = p;
}

int32_t PA_GetNumPopulated(const PA_PointerArray *pa) { return pa->count; }

void **PA_GetActualArray(const PA_PointerArray *pa) { return pa->ppArray; }

void PA_FreePointerArray(PA_PointerArray *pa)
{
    if (!pa)
        return;
    if (pa->ppArray)
        wxmmFreeF(pa->ppArray, WXMM_COMMENT);
    pa->ppArray = nullptr;
    pa->capacity = 0;
    pa->count = 0;
}

void *ADTA_CreateADTArray(ADTArray *a, uint32_t elemSize, uint32_t capacity)
{
    WXUT_ASSERT(capacity >= 1 && elemSize >= 1 && (uint64_t)elemSize * capacity <= 0x7fffffffu,
                wxdgasrtUInt, elemSize, wxdgasrtUInt, capacity);
    a->pBuf = wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestArrayLen(elemSize, capacity), nullptr, WXMM_COMMENT);
    a->elemSize = elemSize;
    a->capacity = capacity;
    a->count = 0;
    return a->pBuf;
}

void *ADTA_GetNextEmptyBlock(ADTArray *a)
{
    if (a->count >= a->capacity) {
        const uint64_t cap = a->capacity ? (uint64_t)a->capacity * 2 : 1;
        const uint64_t bytes = (uint64_t)a->elemSize * cap;
        WXUT_ASSERT(bytes <= 0x7fffffffu, wxdgasrt64, bytes);
        a->pBuf = wxmmReallocF(a->pBuf, wxmmRequestLen(bytes), WXMM_COMMENT);
        a->capacity = (uint32_t)cap;
    }
    return (char *)a->pBuf + (size_t)a->elemSize * a->count++;
}

uint32_t ADTA_GetNumPopulated(const ADTArray *a) { return a->count; }

void *ADTA_GetActualArray(const ADTArray *a) { return a->pBuf; }

void ADTA_FreeArrayBuf(void *buf)
{
    if (buf)
        wxmmFreeF(buf, WXMM_COMMENT);
}
