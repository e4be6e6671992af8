// The administration server's text pools (the pool its HTTP message
// library builds on), as tables of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "memmgr/wxmm.h"
#include "utl/admutl.h"

namespace marlposta {
namespace {

struct MemoryManager : ::testing::Environment {
    void SetUp() override
    {
        if (!pLifetimeCtx_wxmmg) wxmmInit();
    }
};
const auto *const x_mm [[maybe_unused]] = ::testing::AddGlobalTestEnvironment(new MemoryManager);

// ---- Text pools ------------------------------------------------------------------

struct ContextPool : ::testing::Test {
    wxmmCtx *ctx = nullptr;
    void SetUp() override { ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT); }
    void TearDown() override { wxmmFreeCtxF(ctx, 0, WXMM_COMMENT); }
};

TEST_F(ContextPool, RunsFillTheLastChunkThenGrow)
{
    constexpr uint32_t header = sizeof(wxuttplChunk);
    wxuttpl *pool = marlposta::wxuttplNew(ctx, 64);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->chunks, 1u);
    const uint32_t room = 64 - header;
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    // A run of 0 bytes is the end of the last chunk and never grows it.
    EXPECT_EQ(wxuttplMalloc(pool, &a, 0), 0);
    EXPECT_EQ(wxuttplMalloc(pool, &b, room), 0);
    EXPECT_EQ(a, b);
    memset(b, 'b', room);
    // One byte more than the room left adds a chunk.
    EXPECT_EQ(wxuttplMalloc(pool, &c, 1), 1);
    EXPECT_EQ(pool->chunks, 2u);
    EXPECT_EQ(pool->last->size, 64u);
    // Larger than a chunk: a chunk of exactly the run and the header.
    EXPECT_EQ(wxuttplMalloc(pool, &d, 500), 1);
    EXPECT_EQ(pool->last->size, 500u + header);
    EXPECT_EQ(pool->chunks, 3u);
    // The chunk of the large run is full: the next run needs another.
    EXPECT_EQ(wxuttplMalloc(pool, &e, 1), 1);
    EXPECT_EQ(pool->handedOut, room + 1 + 500 + 1);
    // Earlier runs keep their place and their bytes.
    EXPECT_EQ(std::string(static_cast<char *>(b), room), std::string(room, 'b'));
    EXPECT_EQ(wxuttplGrow(pool, 10), 0);
    EXPECT_EQ(pool->chunks, 5u);
}

TEST_F(ContextPool, ACallerBufferIsUsedFromItsNextMultipleOfEight)
{
    alignas(8) unsigned char storage[8 + 128 + 8];
    for (uintptr_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(shift);
        memset(storage, 0xee, sizeof storage);
        unsigned char *buffer = storage + 8 + shift;
        const uint32_t length = 128 - static_cast<uint32_t>(shift);
        wxuttpl pool;
        wxuttplInit(ctx, length, &pool, buffer);
        EXPECT_EQ(pool.callerBuffer, 1u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.first) % 8, 0u);
        EXPECT_EQ(reinterpret_cast<unsigned char *>(pool.first) + pool.first->size, buffer + length);
        // Fill the first chunk to its last byte: nothing past the buffer is
        // touched and the next run goes to a chunk of the context.
        void *run = nullptr;
        const uint32_t room = pool.first->size - static_cast<uint32_t>(sizeof(wxuttplChunk));
        EXPECT_EQ(wxuttplMalloc(&pool, &run, room), 0);
        memset(run, 'r', room);
        EXPECT_EQ(storage[8 + 128], 0xee);
        EXPECT_EQ(wxuttplMalloc(&pool, &run, 1), 1);
        EXPECT_NE(pool.last, pool.first);
    }
}

}  // namespace
}  // namespace marlposta
