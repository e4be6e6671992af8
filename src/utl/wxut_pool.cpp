// Item pools and string pools: growable arrays and string buffers on the
// process heap, outside the memory contexts, kept by their owners.
#include <cstdlib>
#include <cstring>

#include "utl/wxut.h"

namespace {
// Released bytes of a string pool.
constexpr char x_Released = 1;

// Sizes in 64 bits: the sum of a capacity and its growth never wraps into
// a small buffer that the caller then believes to be large.
int x_Realloc(void **pointer, uint64_t bytes)
{
    if (bytes == 0 || bytes > UINT32_MAX) return 0;
    void *grown = realloc(*pointer, static_cast<size_t>(bytes));
    if (!grown) return 0;
    *pointer = grown;
    return 1;
}

// Room for L more bytes: first 4 L, then exactly what is missing.
int x_MakeRoom(TextPool *pool, uint32_t L)
{
    if (static_cast<uint64_t>(pool->used) + L <= pool->capacity) return 1;
    if (TextPool_Grow(pool, 4u * static_cast<uint64_t>(L) > UINT32_MAX ? UINT32_MAX : 4u * L)) return 1;
    const uint64_t missing = static_cast<uint64_t>(pool->used) + L - pool->capacity;
    return missing <= UINT32_MAX && TextPool_Grow(pool, static_cast<uint32_t>(missing));
}

void x_EmptyStringFirst(TextPool *pool)
{
    if (pool->used != 0) return;
    if (pool->capacity == 0 && !TextPool_Grow(pool, 1)) return;
    pool->buffer[0] = '\0';
    pool->used = 1;
}

uint32_t x_Append(TextPool *pool, const char *text, uint32_t L)
{
    if (!x_MakeRoom(pool, L)) return 0;
    const uint32_t at = pool->used;
    memcpy(pool->buffer + at, text, L);
    pool->used += L;
    return at;
}

// The string's length with its NUL, 0 when it is too long for a pool.
uint32_t x_Length(const char *text)
{
    const size_t n = strlen(text);
    return n < UINT32_MAX / 4 ? static_cast<uint32_t>(n) + 1 : 0;
}
}  // namespace

// New items start cleared: the owners take a fresh slot as an empty record.
int Pool_Init(void **pointer, uint32_t *capacity, uint32_t *count, uint32_t itemSize, uint32_t items)
{
    *pointer = nullptr;
    *capacity = items;
    *count = 0;
    if (items == 0) return 1;
    if (!x_Realloc(pointer, static_cast<uint64_t>(itemSize) * items)) return 0;
    memset(*pointer, 0, static_cast<size_t>(itemSize) * items);
    return 1;
}

int Pool_Grow(void **pointer, uint32_t *capacity, uint32_t itemSize, uint32_t more)
{
    const uint64_t items = static_cast<uint64_t>(*capacity) + more;
    if (items > UINT32_MAX || !x_Realloc(pointer, items * itemSize)) return 0;
    memset(static_cast<char *>(*pointer) + static_cast<size_t>(*capacity) * itemSize, 0,
           static_cast<size_t>(more) * itemSize);
    *capacity = static_cast<uint32_t>(items);
    return 1;
}

void Pool_Dispose(void **pointer)
{
    free(*pointer);
    *pointer = nullptr;
}

int TextPool_Init(TextPool *pool, uint32_t size)
{
    pool->buffer = nullptr;
    pool->used = 0;
    pool->capacity = 0;
    if (size == 0) return 1;
    pool->buffer = static_cast<char *>(malloc(size));
    if (!pool->buffer) return 0;
    pool->buffer[0] = '\0';
    pool->used = 1;
    pool->capacity = size;
    return 1;
}

int TextPool_Grow(TextPool *pool, uint32_t extra)
{
    const uint64_t size = static_cast<uint64_t>(pool->capacity) + extra;
    void *buffer = pool->buffer;
    if (!x_Realloc(&buffer, size)) return 0;
    pool->buffer = static_cast<char *>(buffer);
    pool->capacity = static_cast<uint32_t>(size);
    return 1;
}

uint32_t TextPool_AddString(TextPool *pool, const char *text)
{
    const uint32_t L = text ? x_Length(text) : 0;
    if (!L) return 0;
    x_EmptyStringFirst(pool);
    return pool->used ? x_Append(pool, text, L) : 0;
}

uint32_t TextPool_AddStringRecycle(TextPool *pool, const char *text)
{
    const uint32_t L = text ? x_Length(text) : 0;
    if (!L) return 0;
    x_EmptyStringFirst(pool);
    if (!pool->used) return 0;
    const uint32_t n = L - 1;
    if (static_cast<uint64_t>(pool->used) + L > pool->capacity) {
        // From the right: the first released byte with exactly n released
        // bytes right of it starts a gap that the string and its NUL fill.
        uint32_t run = 0;
        for (uint32_t at = pool->used - 1; at >= 1; --at) {
            if (pool->buffer[at] != x_Released) {
                run = 0;
                continue;
            }
            if (run == n) {
                memcpy(pool->buffer + at, text, L);
                return at;
            }
            ++run;
        }
    }
    return x_Append(pool, text, L);
}

void TextPool_RecycleString(TextPool *pool, uint32_t offset)
{
    if (!pool->buffer || offset == 0 || offset >= pool->used) return;
    const void *end = memchr(pool->buffer + offset, '\0', pool->used - offset);
    const size_t n = end ? static_cast<size_t>(static_cast<const char *>(end) - (pool->buffer + offset)) + 1
                         : pool->used - offset;
    memset(pool->buffer + offset, x_Released, n);
}

void TextPool_Dispose(TextPool *pool)
{
    free(pool->buffer);
    pool->buffer = nullptr;
    pool->used = 0;
    pool->capacity = 0;
}

