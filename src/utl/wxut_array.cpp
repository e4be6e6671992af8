// Pointer arrays and growable arrays of fixed-size elements.  Both double
// their storage when full; the storage lives in the default context.
#include <cstring>

#include "utl/wxut.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_int.h"

void PA_CreatePointerArray(PA_PointerArray *pa, int32_t capacity)
{
    WXUT_ASSERT(capacity >= 1 && capacity <= 0x0fffffff, wxdgasrtInt, capacity);
    pa->ppArray = (void **)wxmmMallocF(pDefaultCtx_wxmmg, capacity * (int32_t)sizeof(void *),
                                       &initValZero_wxmmg, WXMM_COMMENT);
    pa->capacity = capacity;
    pa->count = 0;
}

void PA_AddPointer(PA_PointerArray *pa, void *p)
{
    if (pa->count >= pa->capacity) {
        WXUT_ASSERT(pa->capacity >= 1 && pa->capacity <= 0x07ffffff, wxdgasrtInt, pa->capacity);
        int32_t cap = pa->capacity * 2;
        pa->ppArray = (void **)wxmmReallocF(pa->ppArray, cap * (int32_t)sizeof(void *), WXMM_COMMENT);
        pa->capacity = cap;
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
    a->pBuf = wxmmMallocF(pDefaultCtx_wxmmg, (int32_t)(elemSize * capacity), nullptr, WXMM_COMMENT);
    a->elemSize = elemSize;
    a->capacity = capacity;
    a->count = 0;
    return a->pBuf;
}

void *ADTA_GetNextEmptyBlock(ADTArray *a)
{
    if (a->count >= a->capacity) {
        uint64_t bytes = (uint64_t)a->elemSize * a->capacity * 2;
        WXUT_ASSERT(bytes <= 0x7fffffffu, wxdgasrt64, bytes);
        a->pBuf = wxmmReallocF(a->pBuf, (int32_t)bytes, WXMM_COMMENT);
        a->capacity *= 2;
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
