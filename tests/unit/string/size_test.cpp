// Lengths near and past 4 GiB given to the text functions: a result that
// would need more than one block ends the process with the memory
// manager's message 12100 and status 1, and a sum that would wrap past a
// capacity check is refused by that check, never a short block or a copy
// past one.  None of these reads the long text: each is refused first.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {

const auto kRefused = testing::ExitedWithCode(1);
const auto kAsserted = testing::KilledBySignal(SIGABRT);
const char *const kMessage = "12100] Out of memory";

struct Block {
    alignas(8) char bytes[256];
    Block() { QuenStr_Init(pDefaultCtx_wxmmg, str(), 132); }
    QuenStr *str() { return reinterpret_cast<QuenStr *>(bytes); }
};

TEST(TextSizeDeathTest, QuenStrLengthsPastOneBlock)
{
    const char text[] = "abc";
    const uint32_t counts[] = {0x80000000u, 0xFFFFFF00u, UINT32_MAX};
    for (uint32_t n : counts) {
        SCOPED_TRACE(n);
        Block b;
        EXPECT_EXIT(QuenStr_CopyFromBufferN(b.str(), text, n, 0), kRefused, kMessage);
        QuenStr_CopyFromBuffer(b.str(), "0123456789");
        EXPECT_EXIT(QuenStr_CatFromBufferN(b.str(), text, n), kRefused, kMessage);
        EXPECT_EQ(QuenStr_Length(b.str()), 10);
        QuenStr_FreeOverflowList(b.str());
    }
    // A text one short of the limit appended to: the sum is past it.
    Block b;
    QuenStr_CopyFromBuffer(b.str(), "0123456789");
    EXPECT_EXIT(QuenStr_CatFromBufferN(b.str(), text, 0x7FFFFFF8u), kRefused, kMessage);
    QuenStr_FreeOverflowList(b.str());
}

TEST(TextSizeDeathTest, QuenStrCopyOfTheLongestText)
{
    // The copy of an INT32_MAX-byte text needs one byte more than a block
    // holds (the length is set directly: nothing is read before the
    // request is refused).
    Block b;
    b.str()->length = INT32_MAX;
    EXPECT_EXIT(QuenStr_ToStr(b.str()), kRefused, kMessage);
    b.str()->length = 0;
}

TEST(TextSizeDeathTest, CopiesToAContext)
{
    const uint32_t lens[] = {0x80000000u, UINT32_MAX};
    for (uint32_t n : lens) {
        SCOPED_TRACE(n);
        // With the NUL, UINT32_MAX wrapped to a zero-length request.
        EXPECT_EXIT(wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 1, "abc", n), kRefused, kMessage);
        EXPECT_EXIT(wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 0, "abc", n), kRefused, kMessage);
    }
}

TEST(TextSizeDeathTest, SumsNeverWrapPastACapacityCheck)
{
    char buf[16];
    char src[] = "ab";
    // $name$value: UINT32_MAX - 1 + 1 + 2 wrapped to 1 byte.
    wxtxParam p;
    memset(&p, 0, sizeof p);
    p.name = {UINT32_MAX - 1, src};
    p.value = {1, src};
    EXPECT_EXIT(wxtxFromDollarParams(&p, buf, sizeof buf), kAsserted, "");
    // A source of UINT32_MAX bytes and its NUL wrapped to 0 bytes needed.
    wxtx in = {UINT32_MAX, src};
    wxtx out = {sizeof buf, buf};
    EXPECT_EXIT(wxtxurlEncode(&out, 1, &in, 0), kAsserted, "");
    out = {sizeof buf, buf};
    EXPECT_EXIT(wxtxurlDecode(&out, 1, 2, &in, 0), kAsserted, "");
}

}  // namespace
