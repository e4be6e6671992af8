// Slots handed to threads one each; see wxtdSlotSetT.
#include "wxtd.h"

uint32_t wxtdSlotOfThread(wxtdSlotSetT *set, uint32_t n, wxtdSlotMemoT *memo, int *claimed)
{
    *claimed = 0;
    const uint32_t gen = set->gen.load(std::memory_order_acquire);
    if (memo->gen != gen) {
        memo->gen = gen;
        memo->slot = n;
        // A slot taken in an earlier generation is not this one's: claim.
        const uint32_t k = set->next.fetch_add(1, std::memory_order_relaxed);
        if (k < n) {
            memo->slot = k;
            *claimed = 1;
        }
    }
    return memo->slot;
}

uint32_t wxtdSlotsClaimed(const wxtdSlotSetT *set, uint32_t n)
{
    const uint32_t used = set->next.load(std::memory_order_acquire);
    return used < n ? used : n;
}

void wxtdSlotsReset(wxtdSlotSetT *set)
{
    set->next.store(0, std::memory_order_relaxed);
    set->gen.fetch_add(1, std::memory_order_acq_rel);
}
