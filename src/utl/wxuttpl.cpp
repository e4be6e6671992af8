// Text pools: append-only arenas of copied strings.  A pool is a chain of
// blocks; texts are added to the tail block and never freed singly, the
// blocks go with the memory context (or, for a first block in the caller's
// record, with that record).
#include <cstring>

#include "utl/wxut.h"
#include "memmgr/wxmm.h"
#include "utl/wxut_int.h"

static const uint32_t kBlkHdr_wxuttpl = (uint32_t)sizeof(wxuttplBlk);
// Largest request that the memory manager's signed length can carry.
static const uint32_t kMaxNeed_wxuttpl = 0x7fffff00u;

static inline uint32_t wxuttplFree(const wxuttplBlk *b) { return b->size - b->used; }

static inline void wxuttplBlkInit(wxuttplBlk *b, uint32_t size)
{
    b->pNext = nullptr;
    b->used = kBlkHdr_wxuttpl;
    b->size = size;
}

wxuttpl *wxuttplNew(wxmmCtx *ctx, uint32_t size)
{
    WXUT_ASSERT(size <= kMaxNeed_wxuttpl, wxdgasrtUInt, size);
    // Sizes in 64 bits: a size the assertion let through must not wrap
    // into a small block that the pool then believes to be large.
    const int32_t want = wxmmRequestLen((((uint64_t)size + 7u) & ~(uint64_t)7u) + sizeof(wxuttpl));
    uint32_t total = wxmmGetOptimalAllocSizeF(ctx, want);
    if (total > wxmmMaxRequestLen) total = (uint32_t)want;
    char *mem = (char *)wxmmMallocF(ctx, (int32_t)total, nullptr, WXMM_COMMENT);
    wxuttpl *pool = (wxuttpl *)mem;
    pool->blkSize = wxmmGetOptimalAllocSizeF(ctx, wxmmRequestLen(size));
    pool->pCtx = ctx;
    wxuttplBlk *first = (wxuttplBlk *)(mem + sizeof(wxuttpl));
    wxuttplBlkInit(first, total - (uint32_t)sizeof(wxuttpl));
    pool->pFirst = first;
    pool->pTail = first;
    return pool;
}

void wxuttplInit(wxmmCtx *ctx, uint32_t size, wxuttpl *pool, void *buf)
{
    uintptr_t start = ((uintptr_t)buf + 7u) & ~(uintptr_t)7u;
    uint32_t skip = (uint32_t)(start - (uintptr_t)buf);
    // The buffer must at least hold the block's own fields.
    WXUT_ASSERT(size >= skip + kBlkHdr_wxuttpl, wxdgasrtUInt, size, wxdgasrtUInt, skip);
    pool->blkSize = size;
    pool->pCtx = ctx;
    wxuttplBlk *first = (wxuttplBlk *)start;
    wxuttplBlkInit(first, size - skip);
    pool->pFirst = first;
    pool->pTail = first;
}

// A new tail block with room for need bytes; the need is counted in 64
// bits so that a length and its NUL or header never wrap.
static int wxuttplGrowBy(wxuttpl *pool, uint64_t need)
{
    // More than a block can hold ends the process before anything else.
    const int32_t len = wxmmRequestLen(need + kBlkHdr_wxuttpl);
    WXUT_ASSERT(need <= kMaxNeed_wxuttpl - kBlkHdr_wxuttpl, wxdgasrt64, need);
    need += kBlkHdr_wxuttpl;
    uint64_t size = pool->blkSize;
    if (need >= size) {
        size = wxmmGetOptimalAllocSizeF(pool->pCtx, len);
        if (size < need || size > wxmmMaxRequestLen) size = (uint32_t)len;
    }
    wxuttplBlk *b = (wxuttplBlk *)wxmmMallocF(pool->pCtx, wxmmRequestLen(size), nullptr, WXMM_COMMENT);
    wxuttplBlkInit(b, (uint32_t)size);
    pool->pTail->pNext = b;
    pool->pTail = b;
    return 0;
}

int wxuttplGrow(wxuttpl *pool, uint32_t need) { return wxuttplGrowBy(pool, need); }

char *wxuttplAddStringN(wxuttpl *pool, const char *text, char **out, uint32_t len)
{
    WXUT_ASSERT(len < kMaxNeed_wxuttpl, wxdgasrtUInt, len);
    if ((uint64_t)len + 1 >= wxuttplFree(pool->pTail))
        wxuttplGrowBy(pool, (uint64_t)len + 1);
    wxuttplBlk *b = pool->pTail;
    char *dst = (char *)b + b->used;
    if (len)
        memcpy(dst, text, len);
    dst[len] = '\0';
    b->used += len + 1;
    if (out)
        *out = dst;
    return dst;
}

int wxuttplMalloc(wxuttpl *pool, void **out, uint32_t len)
{
    int grew = 0;
    if (len >= wxuttplFree(pool->pTail)) {
        wxuttplGrow(pool, len);
        grew = 1;
    }
    wxuttplBlk *b = pool->pTail;
    *out = (char *)b + b->used;
    b->used += len;
    return grew;
}

int wxuttplBeginWriteUnknownLenStr(wxuttpl *pool, uint32_t maxLen)
{
    WXUT_ASSERT(maxLen < kMaxNeed_wxuttpl, wxdgasrtUInt, maxLen);
    if ((uint64_t)maxLen + 1 >= wxuttplFree(pool->pTail))
        wxuttplGrowBy(pool, (uint64_t)maxLen + 1);
    return 0;
}

char *wxuttplGetUnknownLenStrBuf(wxuttpl *pool, uint32_t *freeBytes)
{
    wxuttplBlk *b = pool->pTail;
    if (freeBytes)
        *freeBytes = wxuttplFree(b);
    return (char *)b + b->used;
}

char *wxuttplEndWriteUnkownLenStr(wxuttpl *pool, uint32_t len)
{
    wxuttplBlk *b = pool->pTail;
    // The writer may not have gone past the room that Begin made.
    WXUT_ASSERT(len < wxuttplFree(b), wxdgasrtUInt, len, wxdgasrtUInt, wxuttplFree(b));
    char *text = (char *)b + b->used;
    text[len] = '\0';
    b->used += len + 1;
    return text;
}
