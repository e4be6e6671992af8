// The leak check: the table of open contexts and the report of what they
// still hold, by usage type and the comment of the call that made it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "mm_child.h"

namespace {

// The report of the contexts made after mark, as text, and their number.
std::string Report(uint64_t mark, uint32_t *open)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    *open = wxmmReportOpenCtxs(out, mark);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

// A comment of this file as the report prints it: whole, since the file
// lies outside the product's source tree.
std::string At(int line) { return std::string("\"") + __FILE__ + "\":" + std::to_string(line); }

struct LeakCheckOn {
    uint32_t was = wxmmLeakCheck_wxmmg.exchange(1);
    ~LeakCheckOn() { wxmmLeakCheck_wxmmg.store(was); }
};

TEST(MemLeakCheck, ReportsWhatOpenContextsHoldByUsageAndCaller)
{
    LeakCheckOn on;
    const uint64_t mark = wxmmOpenCtxMark();

    // Two blocks from one call and one from another in a general context;
    // one of them freed again.
    wxmmCtx *gen = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    const int genLine = __LINE__ - 1;
    void *blks[3];
    for (void *&b : blks) b = wxmmMallocF(gen, 100, nullptr, WXMM_COMMENT);
    const int blkLine = __LINE__ - 1;
    wxmmFreeF(blks[1], WXMM_COMMENT);
    (void)wxmmMallocF(gen, 7, nullptr, WXMM_COMMENT);
    const int oddLine = __LINE__ - 1;

    // A pool: of its two carved blocks the freed one is not in use.
    wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageDocMetadata, 4096, nullptr, WXMM_COMMENT);
    const int poolLine = __LINE__ - 1;
    void *gone = wxmmMallocF(pool, 40, nullptr, WXMM_COMMENT);
    (void)wxmmMallocF(pool, 24, nullptr, WXMM_COMMENT);
    const int carvedLine = __LINE__ - 1;
    wxmmFreeF(gone, WXMM_COMMENT);

    // Freed contexts are off the list; a reset one stays on it.
    wxmmFreeCtxF(wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT), 0, WXMM_COMMENT);
    wxmmFreeCtxF(wxmmCreatePoolCtxF(wxmmUsageTemporary, 1024, nullptr, WXMM_COMMENT), 0, WXMM_COMMENT);
    wxmmCtx *reset = wxmmCreateCtxF(wxmmUsageConfig, WXMM_COMMENT);
    const int resetLine = __LINE__ - 1;
    (void)wxmmMallocF(reset, 10, nullptr, WXMM_COMMENT);
    wxmmFreeCtxF(reset, 1, WXMM_COMMENT);

    uint32_t open = 0;
    const std::string text = Report(mark, &open);
    EXPECT_EQ(open, 3u) << text;
    EXPECT_EQ(text.rfind("Memory manager: 3 contexts still open", 0), 0u) << text;
    struct Row {
        const char *what;
        std::string line;
    } rows[] = {
        {"Request            general      1", At(genLine)},
        {"DocMetadata        pool         1", At(poolLine)},
        {"Config             general      1", At(resetLine)},
        {"Request                         2        200  ", At(blkLine)},
        {"Request                         1          7  ", At(oddLine)},
        {"DocMetadata                     1         24  ", At(carvedLine)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        const size_t at = text.find(r.line + "\n");
        ASSERT_NE(at, std::string::npos) << text;
        const size_t start = text.rfind('\n', at) + 1;
        EXPECT_NE(text.substr(start, at - start).find(r.what), std::string::npos) << text;
    }
    // Nothing of the reset context's old block, nor of the freed ones.
    EXPECT_EQ(text.find("Config                          "), std::string::npos) << text;

    wxmmFreeCtxF(gen, 0, WXMM_COMMENT);
    wxmmFreeCtxF(pool, 0, WXMM_COMMENT);
    wxmmFreeCtxF(reset, 0, WXMM_COMMENT);
    EXPECT_EQ(Report(mark, &open), "");
    EXPECT_EQ(open, 0u);
}

// An unlinked context's blocks have the short header and are found by
// nobody: asked to be freed or reset while one is in use, the context
// stays as it is (the block still its own), and the report names it with
// the blocks its counters hold, under the call that made it.
TEST(MemLeakCheck, UnlinkedContextWithABlockInUseStaysOpenAndIsNamed)
{
    LeakCheckOn on;
    const uint64_t mark = wxmmOpenCtxMark();
    wxmmCtx *ctx = wxmmCreateUnlinkedCtxF(wxmmUsageDocVersion, WXMM_COMMENT);
    const int ctxLine = __LINE__ - 1;
    EXPECT_EQ(wxmmGetCtxHdrSize(ctx), 24u);
    void *gone = wxmmMallocF(ctx, 56, nullptr, WXMM_COMMENT);
    char *kept = static_cast<char *>(wxmmMallocF(ctx, 56, nullptr, WXMM_COMMENT));
    // A 56-byte record and its header fill an 80-byte fine class block.
    EXPECT_EQ(reinterpret_cast<wxmmBlkHdr *>(kept)[-1].capacity, 56u);
    EXPECT_EQ(wxmmGetBlkCtx(kept), ctx);
    wxmmFreeF(gone, WXMM_COMMENT);
    memset(kept, 'k', 56);
    wxmmFreeCtxF(ctx, 1, WXMM_COMMENT);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    EXPECT_EQ(ctx->kind, wxmmCtxUnlinked);
    EXPECT_EQ(wxmmGetCtxInUseSize(ctx), 80u);
    EXPECT_EQ(std::string(kept, 56), std::string(56, 'k'));
    uint32_t open = 0;
    const std::string text = Report(mark, &open);
    EXPECT_EQ(open, 1u) << text;
    for (const char *what : {"DocVersion         unlinked      1         80  ", "DocVersion                      1         80  "}) {
        const size_t at = text.find(std::string(what) + At(ctxLine) + "\n");
        EXPECT_NE(at, std::string::npos) << what << "\n" << text;
    }
    // Once the block is freed the context goes.
    wxmmFreeF(kept, WXMM_COMMENT);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    EXPECT_EQ(Report(mark, &open), "");
    EXPECT_EQ(open, 0u);
}

TEST(MemLeakCheck, PreallocatedContextsAreListedUntilFreed)
{
    LeakCheckOn on;
    if (!pRequestCtxFreeQue_wxmmg) wxmmInitWithConfig();
    const uint64_t mark = wxmmOpenCtxMark();
    wxmmCtx *ctx = wxmmCreatePreallocPoolCtxF(wxmmUsageRequest, nullptr, WXMM_COMMENT);
    (void)wxmmMallocF(ctx, 64, nullptr, WXMM_COMMENT);
    uint32_t open = 0;
    EXPECT_NE(Report(mark, &open).find("Request            pool         1"), std::string::npos);
    EXPECT_EQ(open, 1u);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    EXPECT_EQ(Report(mark, &open), "");
}

// Entries of contexts freed are given to later contexts, and the table
// grows past its first size: a context counts by when it was made, not
// by the entry it took, so one made after the mark in the entry of one
// made before is reported, and one made before in any entry is not.
TEST(MemLeakCheck, ReusedAndGrownEntriesKeepTheCreationOrder)
{
    LeakCheckOn on;
    std::vector<wxmmCtx *> before(1500);
    for (wxmmCtx *&c : before) c = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    const uint64_t mark = wxmmOpenCtxMark();
    // Every other one of the earlier contexts goes; as many later ones
    // take their entries, and as many again new ones.
    for (size_t i = 0; i < before.size(); i += 2) wxmmFreeCtxF(before[i], 0, WXMM_COMMENT);
    std::vector<wxmmCtx *> after(1500);
    for (wxmmCtx *&c : after) c = wxmmCreateCtxF(wxmmUsageConfig, WXMM_COMMENT);
    uint32_t open = 0;
    const std::string text = Report(mark, &open);
    EXPECT_EQ(open, after.size()) << text;
    EXPECT_NE(text.find("Config             general   1500"), std::string::npos) << text;
    EXPECT_EQ(text.find("Temporary"), std::string::npos) << text;
    // The later half of them freed: the rest is reported, none twice.
    for (size_t i = 0; i < after.size(); i += 2) wxmmFreeCtxF(after[i], 0, WXMM_COMMENT);
    EXPECT_NE(Report(mark, &open).find("Config             general    750"), std::string::npos);
    EXPECT_EQ(open, after.size() / 2);
    for (size_t i = 1; i < after.size(); i += 2) wxmmFreeCtxF(after[i], 0, WXMM_COMMENT);
    EXPECT_EQ(Report(mark, &open), "");
    EXPECT_EQ(open, 0u);
    for (size_t i = 1; i < before.size(); i += 2) wxmmFreeCtxF(before[i], 0, WXMM_COMMENT);
}

// The switch as servers and tools set it: the environment when the manager
// starts (a fresh run of this program inherits it).  The lifetime context
// is not listed.
TEST(MemLeakCheck, EnvironmentSwitchListsContextsFromTheStart)
{
    setenv("MARLPOST_MM_LEAKCHECK", "1", 1);
    InFreshProcess([] {
        CHILD_CHECK(wxmmLeakCheck_wxmmg.load() == 1);
        CHILD_CHECK(pLifetimeCtx_wxmmg && pLifetimeCtx_wxmmg->openSlot == 0);
        const uint32_t before = wxmmReportOpenCtxs(nullptr, 0);
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(nullptr, 0), before + 1);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        CHILD_CHECK_EQ(wxmmReportOpenCtxs(nullptr, 0), before);
    });
    unsetenv("MARLPOST_MM_LEAKCHECK");
}

}  // namespace
