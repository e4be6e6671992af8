// Sizes past one block given to the utilities while the configuration has
// turned assertions off (so that a failed range check returns): the
// allocation still ends the process with the memory manager's message
// 12100 and status 1, never a block shorter than the structure believes.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {

const char *const kMessage = "12100] Out of memory";

// In the child: the messages' texts, and assertions that return.
void AssertionsOff()
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    if (wxlgelLoadMsgFile() != 0) _exit(4);
    globalCfg.haveTraceDump = 1;
    memset(&globalCfg.traceDump, 0, sizeof globalCfg.traceDump);
    strcpy(globalCfg.traceDump.fileName, "/dev/null");
}

// Runs the call with assertions off; reaching the end means the call gave
// a block, so the child says so and ends with 0.
#define EXPECT_REFUSED(call)                                                            \
    EXPECT_EXIT(                                                                        \
        {                                                                               \
            AssertionsOff();                                                            \
            call;                                                                       \
            fprintf(stderr, "no refusal\n");                                            \
            _exit(0);                                                                   \
        },                                                                              \
        testing::ExitedWithCode(1), kMessage)

TEST(UtlSizeDeathTest, ArraysPastOneBlock)
{
    // INT32_MAX pointers were 8 * INT32_MAX bytes narrowed to a 1-byte block.
    const int32_t pointers[] = {0x10000000, INT32_MAX};
    for (int32_t n : pointers) {
        SCOPED_TRACE(n);
        EXPECT_REFUSED({
            PA_PointerArray pa;
            PA_CreatePointerArray(&pa, n);
        });
    }
    struct Case {
        uint32_t elemSize, capacity;
    };
    // 2^16 * 2^16 was 0 in 32 bits.
    const Case elems[] = {{1u << 16, 1u << 16}, {8, 1u << 28}, {UINT32_MAX, 3}};
    for (const Case &c : elems) {
        SCOPED_TRACE(c.capacity);
        EXPECT_REFUSED({
            ADTArray a;
            ADTA_CreateADTArray(&a, c.elemSize, c.capacity);
        });
    }
}

TEST(UtlSizeDeathTest, TextPoolLengthsPastOneBlock)
{
    // UINT32_MAX and its NUL were 0 bytes needed, then a 4 GiB copy.
    const uint32_t lens[] = {0x7FFFFFF8u, 0x80000000u, UINT32_MAX};
    for (uint32_t n : lens) {
        SCOPED_TRACE(n);
        EXPECT_REFUSED({
            wxuttpl *pool = wxuttplNew(pDefaultCtx_wxmmg, 256);
            char *out = nullptr;
            wxuttplAddStringN(pool, "abc", &out, n);
        });
        EXPECT_REFUSED({
            wxuttpl *pool = wxuttplNew(pDefaultCtx_wxmmg, 256);
            wxuttplBeginWriteUnknownLenStr(pool, n);
        });
    }
    EXPECT_REFUSED(wxuttplNew(pDefaultCtx_wxmmg, UINT32_MAX - 3));
}

}  // namespace
