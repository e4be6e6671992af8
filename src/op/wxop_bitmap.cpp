// Bit maps with a count of the bits that are set.
#include "op/wxop.h"
#include "memmgr/wxmm.h"
#include "diagnostics/wxdg.h"

// Each map is one allocation, a header with its words behind it. Set and clear adjust the count
// only when a bit really changes, so the all-set and count queries never scan the words.
#define WXBM_ASSERT(cond, ...) \
    do { if (!(cond)) wxdgasrt(__LINE__, __FILE__ __VA_OPT__(,) __VA_ARGS__, wxdgasrtEnd); } while (0)

static_assert(sizeof(wxmmBitMap) == 16, "header of 16 bytes before the words");

wxmmBitMap *wxmmBitMapCreate(wxmmCtx *ctx, uint32_t bits)
{
    // Header of 16 bytes plus bits / 32 + 1 words: 40 bits give 24 bytes, and 0 bits still get one
    // word. Even the largest bit count fits the int32_t cast.
    uint64_t len = (uint64_t)(bits / 32) * 4 + 20;
    wxmmBitMap *m = (wxmmBitMap *)wxmmMallocF(ctx, (int32_t)len, &initValZero_wxmmg, WXMM_COMMENT);
    m->size = bits;
    m->setCount = 0;
    m->pWords = (uint32_t *)(m + 1);
    return m;
}

void wxmmBitMapDelete(wxmmBitMap *map)
{
    if (!map)
        return;
    map->pWords = nullptr;
    wxmmFreeF(map, WXMM_COMMENT);
}

// Bit numbers at or above the size would reach past the words.
#define WXBM_CHECK_BIT(map, bit) WXBM_ASSERT((bit) < (map)->size, wxdgasrtUInt, (bit), wxdgasrtUInt, (map)->size)

void wxmmBitMapSet(wxmmBitMap *map, uint32_t bit)
{
    WXBM_CHECK_BIT(map, bit);
    uint32_t mask = 1u << (bit % 32);
    uint32_t &w = map->pWords[bit / 32];
    // Setting a bit twice must count once, or setCount would no longer match the words.
    if (!(w & mask)) {
        w |= mask;
        map->setCount++;
    }
}

void wxmmBitMapClear(wxmmBitMap *map, uint32_t bit)
{
    WXBM_CHECK_BIT(map, bit);
    uint32_t mask = 1u << (bit % 32);
    uint32_t &w = map->pWords[bit / 32];
    if (w & mask) {
        w &= ~mask;
        map->setCount--;
    }
}

int wxmmBitMapTest(const wxmmBitMap *map, uint32_t bit)
{
    WXBM_CHECK_BIT(map, bit);
    // Bit 37 is bit 5 of word 1.
    return (map->pWords[bit / 32] >> (bit % 32)) & 1;
}

// A map of size 0 counts as all set.
int wxmmBitMapIsAllSet(const wxmmBitMap *map) { return map->setCount == map->size; }

uint32_t wxmmBitMapSize(const wxmmBitMap *map) { return map->size; }

uint32_t wxmmBitMapSetCount(const wxmmBitMap *map) { return map->setCount; }
