// The framing steps of a chunked request body: where a size line ends,
// which lines are sizes, and what is never read as one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/wxfe.h"

namespace {
TEST(FrontEndChunks, SizeLines)
{
    struct Row {
        std::string held;
        uint32_t room;
        uint32_t rc;
        int64_t size;
        uint32_t used;
    } rows[] = {
        {"1a\r\nabc", 64, wxfeChunkOK, 26, 4},
        {"0\r\n\r\n", 64, wxfeChunkOK, 0, 3},
        {"A;name=value; x\r\n", 64, wxfeChunkOK, 10, 17},
        {"5 \t;ext\r\n", 64, wxfeChunkOK, 5, 9},
        {"000000000000000000005\r\n", 64, wxfeChunkOK, 5, 23},
        // The largest size that fits in 60 bits, and the first that does not.
        {"fffffffffffffff\r\n", 64, wxfeChunkOK, 0xfffffffffffffff, 17},
        {"1000000000000000\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"ffffffffffffffffff1\r\n", 64, wxfeChunkBadLine, 0, 0},
        // Never the last chunk: no digits, other bytes, a bare LF, control bytes.
        {"\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"zz\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"-1\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"0x5\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"5 6\r\n", 64, wxfeChunkBadLine, 0, 0},
        {"3\nabc", 64, wxfeChunkBadLine, 0, 0},
        {"3;a\rb\r\n", 64, wxfeChunkBadLine, 0, 0},
        {std::string("3;a\0b\r\n", 7), 64, wxfeChunkBadLine, 0, 0},
        // Undecided until the line ends; a full buffer without one is refused.
        {"", 64, wxfeChunkMore, 0, 0},
        {"1a", 64, wxfeChunkMore, 0, 0},
        {"1a\r", 64, wxfeChunkMore, 0, 0},
        {"1;aaaaa", 8, wxfeChunkMore, 0, 0},
        {"1;aaaaaa", 8, wxfeChunkNoLine, 0, 0},
    };
    for (const Row &r : rows) {
        int64_t size = -1;
        uint32_t used = 99;
        EXPECT_EQ(wxfeChunkSizeLine(r.held.data(), static_cast<uint32_t>(r.held.size()), r.room, &size, &used), r.rc)
            << r.held;
        EXPECT_EQ(size, r.size) << r.held;
        EXPECT_EQ(used, r.used) << r.held;
    }
}

TEST(FrontEndChunks, DataEnds)
{
    struct Row {
        const char *held;
        uint32_t rc;
    } rows[] = {{"\r\n0\r\n", wxfeChunkOK}, {"", wxfeChunkMore}, {"\r", wxfeChunkMore},
                {"X", wxfeChunkBadLine},    {"\n", wxfeChunkBadLine}, {"\rX", wxfeChunkBadLine}};
    for (const Row &r : rows)
        EXPECT_EQ(wxfeChunkDataEnd(r.held, static_cast<uint32_t>(strlen(r.held))), r.rc) << r.held;
}
}  // namespace
