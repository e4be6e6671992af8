// Growable arrays of pointers: the lists of variable length that XSLT
// and XPath keep (templates, bindings, node lists, scratch lists of the
// axes).  The array holds pointers it does not own; its blocks come from
// the memory context of a document context.
#include "vekxpathint.h"

const VezMemType vxput_mt_array = {"array", sizeof(VxputArrayRec)};

namespace {

enum : uint64_t { kMinCapacity = 8 };

}  // namespace

VxputArrayRec *VxputMakeArray(VezCtx *ctx, uint64_t initial)
{
    if (!ctx || !ctx->mem) return nullptr;
    uint64_t cap = initial < kMinCapacity ? kMinCapacity : initial;
    if (cap > SIZE_MAX / sizeof(void *)) return nullptr;
    VxputArrayRec *a = static_cast<VxputArrayRec *>(VezMemAlloc(ctx->mem, &vxput_mt_array, 1, 1));
    if (!a) return nullptr;
    a->items = static_cast<void **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), static_cast<size_t>(cap), 1));
    if (!a->items) {
        VezMemFree(ctx->mem, a);
        return nullptr;
    }
    a->capacity = cap;
    a->count = 0;
    return a;
}

uint32_t VxputInsertArray(VezCtx *ctx, VxputArrayRec *array, void *item, uint64_t position)
{
    if (!ctx || !array || !item) return VEZERR_NULL_ARG;
    if (position > array->count) return VXPUT_POSITION;
    if (array->count == array->capacity) {
        uint64_t cap = array->capacity * 2;
        // The memory service raises when it cannot grow the block.
        void **items =
            static_cast<void **>(VezMemRealloc(ctx->mem, array->items, VEZ_MT(POINTER), static_cast<size_t>(cap)));
        for (uint64_t i = array->capacity; i < cap; ++i) items[i] = nullptr;
        array->items = items;
        array->capacity = cap;
    }
    for (uint64_t i = array->count; i > position; --i) array->items[i] = array->items[i - 1];
    array->items[position] = item;
    array->count++;
    return VEZERR_OK;
}

uint32_t VxputAppendArray(VezCtx *ctx, VxputArrayRec *array, void *item)
{
    if (!array) return VEZERR_NULL_ARG;
    return VxputInsertArray(ctx, array, item, array->count);
}

void VxputDeleteArray(VxputArrayRec *array, uint64_t position)
{
    if (!array || position >= array->count) return;
    for (uint64_t i = position; i + 1 < array->count; ++i) array->items[i] = array->items[i + 1];
    array->count--;
    array->items[array->count] = nullptr;
}

void VxputFreeArray(VezCtx *ctx, VxputArrayRec *array)
{
    if (!ctx || !array) return;
    if (array->items) VezMemFree(ctx->mem, array->items);
    VezMemFree(ctx->mem, array);
}
