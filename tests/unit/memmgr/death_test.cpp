// The memory manager's process-ending paths: programming errors end in the
// assertion call (which aborts), exhaustion in message 12100 and status 1.
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define MM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MM_TEST_ASAN 1
#endif
#endif

namespace {

const auto kAborted = testing::KilledBySignal(SIGABRT);

TEST(MemMgrDeath, NullContextToMalloc)
{
    EXPECT_EXIT(wxmmMallocF(nullptr, 8, nullptr, WXMM_COMMENT), kAborted, "");
}

TEST(MemMgrDeath, UsageTypeOutOfRange)
{
    EXPECT_EXIT(wxmmCreateCtxF(0, WXMM_COMMENT), kAborted, "");
    EXPECT_EXIT(wxmmCreateCtxF(41, WXMM_COMMENT), kAborted, "");
}

TEST(MemMgrDeath, SecondInit)
{
    wxmmFreeF(wxmmMallocF(pDefaultCtx_wxmmg, 1, nullptr, WXMM_COMMENT), WXMM_COMMENT);  // initialised
    EXPECT_EXIT(wxmmInit(), kAborted, "");
}

TEST(MemMgrDeath, ForeignOrStaleBlocksAndContexts)
{
    // A block whose owner is not a context.
    static wxmmCtx fakeCtx;
    fakeCtx.kind = 7;
    static struct {
        wxmmBlkHdr hdr;
        char       data[16];
    } fake = {{&fakeCtx, 16, 16, "fake"}, {}};
    EXPECT_EXIT(wxmmFreeF(fake.data, WXMM_COMMENT), kAborted, "");
    // A context that was released.
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    ASSERT_EQ(ctx->kind, 0);
    EXPECT_EXIT(wxmmMallocF(ctx, 8, nullptr, WXMM_COMMENT), kAborted, "");
    // A block without an owner.
    fake.hdr.owner = nullptr;
    EXPECT_EXIT(wxmmGetBlkCtx(fake.data), kAborted, "");
    EXPECT_EXIT(wxmmIsBlkValid(fake.data), kAborted, "");
    EXPECT_EXIT(wxmmFreeCtxF(nullptr, 0, WXMM_COMMENT), kAborted, "");
    EXPECT_EXIT(wxmmGetCtxInUseSize(nullptr), kAborted, "");
}

TEST(MemMgrDeath, PreallocatedContextOfAnotherUsage)
{
    wxmmInitWithConfig();
    EXPECT_EXIT(wxmmCreatePreallocPoolCtxF(wxmmUsageNonCacheMiss, nullptr, WXMM_COMMENT), kAborted, "");
}

TEST(MemMgrDeath, PreallocatedContextBeforeConfiguration)
{
    // A fresh process, in which the configuration step has not run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(wxmmCreatePreallocPoolCtxF(wxmmUsageConnection, nullptr, WXMM_COMMENT), kAborted, "");
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(MemMgrDeath, MoreThanTwentyQueues)
{
    EXPECT_EXIT(
        {
            for (int i = 0; i < 25; ++i) wxmmfqAllocateFreeQue(64, 0);
        },
        kAborted, "");
}

TEST(MemMgrDeath, TerminateReportsAndExitsWithOne)
{
    EXPECT_EXIT(wxmmTerminate(), testing::ExitedWithCode(1),
                "12100] Out of memory: the system refused an allocation");
}

// With an exit hook set, the end goes through it (the servers' orderly
// exit) with status 1, after the report.
[[noreturn]] void HookExit(int code, const char *file, int line)
{
    fprintf(stderr, "exit hook: code %d from %s\n", code, file && line > 0 ? "memmgr" : "nowhere");
    _exit(code + 2);
}

TEST(MemMgrDeath, TerminateEndsThroughTheExitHook)
{
    EXPECT_EXIT(
        {
            wxmmExitHook = HookExit;
            wxmmTerminate();
        },
        testing::ExitedWithCode(3), "12100] Out of memory[^\n]*\n(.*\n)*exit hook: code 1 from memmgr");
}

// A refused system allocation never returns null: the process reports
// 12100 and exits with status 1.
TEST(MemMgrDeath, RefusedSystemAllocationEndsTheProcess)
{
#ifdef MM_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than any RLIMIT_AS allows";
#else
    auto child = []() {
        long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &pages) != 1) pages = 0;
            fclose(f);
        }
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
        setrlimit(RLIMIT_AS, &rl);
        void *p = wxmmMallocF(pDefaultCtx_wxmmg, 512 << 20, nullptr, WXMM_COMMENT);
        fprintf(stderr, "allocation returned %p\n", p);
        _exit(3);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(1), "12100]");
#endif
}

}  // namespace
