// Text pools: append-only arenas of byte runs in a memory context.  Runs
// never move, so a pointer into a pool stays good until the context goes.
#include <cstring>

#include "memmgr/wxmm.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
constexpr uint32_t x_ChunkHeader = static_cast<uint32_t>(sizeof(wxuttplChunk));
constexpr uintptr_t x_Align = 8;
constexpr int x_OutOfMemory = 3;

char *x_Data(wxuttplChunk *c) { return reinterpret_cast<char *>(c) + x_ChunkHeader; }

void x_Chunk(wxuttplChunk *c, uint32_t size)
{
    c->next = nullptr;
    c->used = 0;
    c->size = size;
}

void *x_Alloc(wxmmCtx *ctx, uint64_t bytes)
{
    if (bytes == 0 || bytes > static_cast<uint64_t>(wxmmMaxRequestLen)) return nullptr;
    return wxmmMallocF(ctx, static_cast<int32_t>(bytes), nullptr, WXMM_COMMENT);
}
}  // namespace

wxuttpl *wxuttplNew(wxmmCtx *ctx, uint32_t chunkSize)
{
    if (chunkSize < x_ChunkHeader) chunkSize = x_ChunkHeader;
    wxuttpl *pool = static_cast<wxuttpl *>(x_Alloc(ctx, sizeof(wxuttpl)));
    if (!pool) return nullptr;
    wxuttplChunk *first = static_cast<wxuttplChunk *>(x_Alloc(ctx, chunkSize));
    if (!first) {
        wxmmFreeF(pool, WXMM_COMMENT);
        return nullptr;
    }
    x_Chunk(first, chunkSize);
    pool->chunkSize = chunkSize;
    pool->handedOut = 0;
    pool->chunks = 1;
    pool->callerBuffer = 0;
    pool->ctx = ctx;
    pool->first = first;
    pool->last = first;
    return pool;
}

void wxuttplInit(wxmmCtx *ctx, uint32_t length, wxuttpl *pool, void *buffer)
{
    // The chunk starts on the next multiple of 8 and ends where the buffer
    // ends.  A buffer too small for the chunk's own fields gets none: every
    // run then comes from a chunk of the context.
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t start = (at + x_Align - 1) & ~(x_Align - 1);
    const uint32_t skip = static_cast<uint32_t>(start - at);
    pool->chunkSize = length;
    pool->handedOut = 0;
    pool->chunks = 1;
    pool->callerBuffer = 1;
    pool->ctx = ctx;
    if (!buffer || length < skip + x_ChunkHeader) {
        pool->first = pool->last = nullptr;
        pool->chunks = 0;
        pool->chunkSize = length > x_ChunkHeader ? length : x_ChunkHeader;
        return;
    }
    wxuttplChunk *first = reinterpret_cast<wxuttplChunk *>(start);
    x_Chunk(first, length - skip);
    pool->first = first;
    pool->last = first;
}

int wxuttplGrow(wxuttpl *pool, uint32_t need)
{
    uint64_t size = static_cast<uint64_t>(need) + x_ChunkHeader;
    if (size < pool->chunkSize) size = pool->chunkSize;
    wxuttplChunk *c = static_cast<wxuttplChunk *>(x_Alloc(pool->ctx, size));
    if (!c) return x_OutOfMemory;
    x_Chunk(c, static_cast<uint32_t>(size));
    if (pool->last) pool->last->next = c;
    else pool->first = c;
    pool->last = c;
    pool->chunks += 1;
    return 0;
}

int wxuttplMalloc(wxuttpl *pool, void **out, uint32_t n)
{
    int grew = 0;
    const uint32_t room = pool->last ? pool->last->size - x_ChunkHeader - pool->last->used : 0;
    if (!pool->last || n > room) {
        // The memory manager ends the process rather than fail; a request
        // too large for it gets no run at all.
        if (wxuttplGrow(pool, n) != 0) {
            *out = nullptr;
            return 1;
        }
        grew = 1;
    }
    wxuttplChunk *c = pool->last;
    *out = x_Data(c) + c->used;
    c->used += n;
    pool->handedOut += n;
    return grew;
}

}  // namespace marlposta
