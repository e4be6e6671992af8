// Request lengths counted in 64 bits: what one block can hold passes
// unchanged; a longer length, or a count times a size that wraps, ends the
// process with message 12100 and status 1 instead of a shorter block.
#include <cstdint>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"

namespace {

const auto kRefused = testing::ExitedWithCode(1);
const char *const kMessage = "12100] Out of memory";

TEST(MemMgrRequestLen, LengthsOneBlockHolds)
{
    const uint64_t ok[] = {0, 1, 4096, wxmmMaxRequestLen};
    for (uint64_t v : ok) EXPECT_EQ(static_cast<uint64_t>(wxmmRequestLen(v)), v);
}

TEST(MemMgrRequestLenDeathTest, LongerLengthsEndWithTheMessage)
{
    // The second and fourth would narrow to INT32_MIN and 16; the last is
    // a size_t that a 1 added to would wrap to 0.
    const uint64_t refused[] = {wxmmMaxRequestLen + 1, 1ull << 31, UINT32_MAX, (1ull << 32) + 16,
                                (5ull << 30), SIZE_MAX};
    for (uint64_t v : refused) {
        SCOPED_TRACE(v);
        EXPECT_EXIT(wxmmRequestLen(v), kRefused, kMessage);
    }
}

TEST(MemMgrRequestLen, ArrayProducts)
{
    struct Case {
        uint64_t count, size, len;
    };
    const Case ok[] = {{0, 8, 0}, {0, UINT64_MAX, 0}, {1000, 8, 8000}, {wxmmMaxRequestLen, 1, wxmmMaxRequestLen}};
    for (const Case &c : ok) EXPECT_EQ(static_cast<uint64_t>(wxmmRequestArrayLen(c.count, c.size)), c.len);
}

TEST(MemMgrRequestLenDeathTest, ArrayProductsPastOneBlockEndWithTheMessage)
{
    struct Case {
        uint64_t count, size;
    };
    // 2^29 * 8 is 0 in 32 bits; (2^61 + 1) * 8 is 8 in 64 bits.
    const Case refused[] = {{1ull << 28, 8}, {1ull << 29, 8}, {(1ull << 61) + 1, 8}, {UINT64_MAX, 2},
                            {wxmmMaxRequestLen, 2}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.count);
        EXPECT_EXIT(wxmmRequestArrayLen(c.count, c.size), kRefused, kMessage);
    }
}

}  // namespace
