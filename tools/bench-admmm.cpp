// Allocation speed of the administration server's memory manager against
// glibc malloc/free on the same pattern (not a test; see tools/bench-admmm).
//
// Cells: "single" allocates and frees blocks of 32 to 2048 bytes one by
// one in a general context (the blocks of a window are freed in the order
// they were made); "threads4" does the same in four threads at once, each
// with its own context; "ctxfree" makes 256 such blocks and frees them
// with their context in one call (glibc: 256 frees).  Each cell runs the
// two contenders alternately, RUNS times each, and prints the median
// nanoseconds per block with the spread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "memmgr/admmm.h"

namespace {

constexpr int kWindow = 256;
constexpr uint32_t kSizes[] = {32, 48, 64, 100, 128, 200, 256, 512, 700, 1024, 1500, 2048};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

uint32_t x_Size(int i) { return kSizes[(i * 7) % kSizeCount]; }

void x_TouchFirst(void *p) { static_cast<volatile char *>(p)[0] = 1; }

void x_Mm(long rounds)
{
    wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageTemporary, WXMM_COMMENT);
    void *win[kWindow];
    for (long r = 0; r < rounds; ++r) {
        for (int i = 0; i < kWindow; ++i) {
            win[i] = wxmmMallocF(ctx, static_cast<int32_t>(x_Size(i + static_cast<int>(r))), nullptr, WXMM_COMMENT);
            x_TouchFirst(win[i]);
        }
        for (int i = 0; i < kWindow; ++i) wxmmFreeF(win[i], WXMM_COMMENT);
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

void x_Glibc(long rounds)
{
    void *win[kWindow];
    for (long r = 0; r < rounds; ++r) {
        for (int i = 0; i < kWindow; ++i) {
            win[i] = malloc(x_Size(i + static_cast<int>(r)));
            x_TouchFirst(win[i]);
        }
        for (int i = 0; i < kWindow; ++i) free(win[i]);
    }
}

void x_MmCtx(long rounds)
{
    for (long r = 0; r < rounds; ++r) {
        wxmmCtx *ctx = wxmmCreateCtxF(marlposta::wxmmUsageTemporary, WXMM_COMMENT);
        for (int i = 0; i < kWindow; ++i)
            x_TouchFirst(wxmmMallocF(ctx, static_cast<int32_t>(x_Size(i + static_cast<int>(r))), nullptr, WXMM_COMMENT));
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

void x_GlibcCtx(long rounds) { x_Glibc(rounds); }

double x_Time(void (*fn)(long), long rounds, int threads)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (threads == 1) {
        fn(rounds);
    } else {
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t) ts.emplace_back(fn, rounds);
        for (auto &t : ts) t.join();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return ns / (static_cast<double>(rounds) * kWindow * threads);
}

void x_Cell(const char *name, void (*mm)(long), void (*gl)(long), int threads, long rounds, int runs)
{
    std::vector<double> a, b;
    mm(rounds / 10 + 1);  // warm both the same way
    gl(rounds / 10 + 1);
    for (int i = 0; i < runs; ++i) {
        a.push_back(x_Time(mm, rounds, threads));
        b.push_back(x_Time(gl, rounds, threads));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double ma = a[a.size() / 2], mb = b[b.size() / 2];
    printf("| %-8s | %7.1f (%.1f-%.1f) | %7.1f (%.1f-%.1f) | %5.2f |\n", name, ma, a.front(), a.back(), mb, b.front(),
           b.back(), ma / mb);
}

}  // namespace

int main(int argc, char **argv)
{
    const long rounds = argc > 1 ? atol(argv[1]) : 4000;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    wxmmInit();
    printf("| cell     | manager ns/block (min-max) | glibc ns/block (min-max) | ratio |\n");
    printf("|---|---|---|---|\n");
    x_Cell("single", x_Mm, x_Glibc, 1, rounds, runs);
    x_Cell("threads4", x_Mm, x_Glibc, 4, rounds, runs);
    x_Cell("ctxfree", x_MmCtx, x_GlibcCtx, 1, rounds, runs);
    return 0;
}
