// Statistics under threads: writers count into their own statistics and
// make and release context copies while walkers follow every chain and
// read every value, as the per-second pass and the pages do.  Run under
// ThreadSanitizer it must report nothing; everywhere, no count is lost
// and no walk meets a copy that is not whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "statistics/wxsm.h"

namespace {

constexpr int kWriters = 4;
constexpr int kWalkers = 2;
constexpr int kSteps = 20000;

// Reads every row of every copy in every chain; the number of copies met
// that were not whole.
uint64_t WalkEverything(uint64_t *sum)
{
    uint64_t bad = 0;
    wxsmWalkBegin();
    for (uint32_t g = 1; g < wxsmNumGroups(); ++g) {
        wxsmGrpHdrT *cat = wxsmCatalogueGroup(g);
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        for (wxsmGrpHdrT *h = cat; h; h = wxsmCtxNext(h)) {
            if (h != cat && h->Referenced == 0) continue;
            if (h->eGrpType != g || (h != cat && !(h->Operations & WXSM_OPT_FLAG_CONTEXT))) ++bad;
            const char *row = reinterpret_cast<const char *>(h);
            for (uint32_t i = 0; i < d->entryCount; ++i) {
                const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                if (e.kind != wxsmKindWXSM && e.kind != wxsmKindWXSR) continue;
                const GStatsT *s = reinterpret_cast<const GStatsT *>(row + e.offset);
                *sum += wxsmStatGet(s->curSinceReset) + wxsmStatGet(s->curSinceStart);
                if (s->pAstat) *sum += wxsmStatGet(s->pAstat->mavValue);
            }
        }
    }
    wxsmWalkEnd();
    return bad;
}

TEST(WxsmThreads, CountersCopiesAndWalkers)
{
    wxsmInitWithConfig();
    wxsmRootBlkT *root = wxsmRootBlk_x;
    ASSERT_NE(root, nullptr);
    wxsmRootBlk_p.store(root, std::memory_order_release);

    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_wxplStatsX);
    wxplStatsX *catRow = reinterpret_cast<wxplStatsX *>(cat);
    // One catalogue statistic for each writer, so each has one writer.
    GStatsT *own[kWriters] = {&catRow->nNumPipelineSucceeded, &catRow->nNumPipelineAborted,
                              &catRow->nNumPipelineSuspended, &catRow->nNumCreatePipeline};
    // And one of a group with a per-second part, through the interface.
    wxbeStatsX *be = wxsmRow_wxbeStatsX(root);
    GStatsT *timed[kWriters] = {&be->throttleCount, &be->RetryCapabilityQuery, &be->RequestRetry, nullptr};
    const uint64_t start[kWriters] = {own[0]->curSinceReset, own[1]->curSinceReset, own[2]->curSinceReset,
                                      own[3]->curSinceReset};

    std::atomic<int> stop{0};
    std::atomic<uint64_t> badWalks{0}, lostCopies{0}, walks{0}, readSink{0};
    std::vector<std::thread> walkers;
    for (int w = 0; w < kWalkers; ++w) {
        walkers.emplace_back([&] {
            uint64_t sum = 0;
            while (!stop.load()) {
                badWalks += WalkEverything(&sum);
                ++walks;
            }
            readSink += sum;   // the walks' reads stay observable
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::mt19937 rnd(static_cast<uint32_t>(1234 + w));
            wxplStatsX *copy = nullptr;
            uint64_t mine = 0;
            for (int i = 0; i < kSteps; ++i) {
                switch (rnd() % 8) {
                case 0:
                    if (copy) {
                        if (wxsmStatGet(copy->nNumExecutePipeline.curSinceReset) != mine) ++lostCopies;
                        wxsmFreCtxGrp(nullptr, cat, &copy->hdr);
                        copy = nullptr;
                    }
                    break;
                case 1:
                    if (!copy) {
                        copy = reinterpret_cast<wxplStatsX *>(
                            wxsmAlcCtxGrp(wxsmGrp_wxplStatsX, 1, static_cast<int>(sizeof(wxplStatsX))));
                        wxsmInitCtxGrp(cat, &copy->hdr);
                        mine = 0;
                    }
                    break;
                default:
                    if (copy) {
                        wxsmStatsUpdIncr(&copy->nNumExecutePipeline, 0, 1);
                        ++mine;
                    }
                    wxsmStatsUpdIncr(own[w], 0, 1);
                    if (timed[w]) wxsmStatsGroupIncr(timed[w], 0, 1);
                    break;
                }
            }
            if (copy) wxsmFreCtxGrp(nullptr, cat, &copy->hdr);
        });
    }
    for (std::thread &t : writers) t.join();
    // Walks go on until every writer is done and a few more have run.
    const uint64_t seen = walks.load();
    while (walks.load() < seen + 4) std::this_thread::yield();
    stop = 1;
    for (std::thread &t : walkers) t.join();

    EXPECT_EQ(badWalks.load(), 0u);
    EXPECT_EQ(lostCopies.load(), 0u);
    uint64_t counted[kWriters] = {};
    for (int w = 0; w < kWriters; ++w) counted[w] = own[w]->curSinceReset - start[w];
    // Each writer counted its own statistic on every step that was not a
    // copy's make or release; the totals add up across the writers.
    uint64_t total = 0;
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_GT(counted[w], static_cast<uint64_t>(kSteps) / 2) << w;
        total += counted[w];
        if (timed[w]) {
            EXPECT_GE(timed[w]->curSinceReset, counted[w]);
        }
    }
    EXPECT_LE(total, static_cast<uint64_t>(kWriters) * kSteps);
    // A walk once the writers are done reads every counter, the writers'
    // own among them.
    uint64_t after = 0;
    EXPECT_EQ(WalkEverything(&after), 0u);
    uint64_t owned = 0;
    for (int w = 0; w < kWriters; ++w) owned += own[w]->curSinceReset;
    EXPECT_GE(after, owned);
    EXPECT_GE(owned, total);
    // Nothing is left in the chain, and every released copy was reclaimed.
    std::vector<wxsmGrpHdrT *> left;
    for (wxsmGrpHdrT *h = wxsmCtxNext(cat); h; h = wxsmCtxNext(h)) left.push_back(h);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(wxsmReclaimCtxGrps(), 0u);
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

// Headers copied on several threads at once, as every request's memory
// context copies its rows' header on the thread that made it: each copy
// takes a number of its own, the numbers are the next ones in a row with
// none skipped, and each copy is the catalogue's header otherwise.
TEST(WxsmThreads, HeaderCopiesTakeDistinctNumbersInARow)
{
    wxsmInitWithConfig();
    ASSERT_NE(wxsmRootBlk_x, nullptr);
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_wxplStatsX);
    ASSERT_NE(cat, nullptr);
    constexpr int kCopiers = 4, kCopies = 5000;
    const int32_t base = std::atomic_ref<int32_t>(cat->nCtxCount).load();
    std::vector<std::vector<wxsmGrpHdrT>> made(kCopiers, std::vector<wxsmGrpHdrT>(kCopies));
    std::atomic<int> ready{0};
    std::vector<std::thread> copiers;
    for (int t = 0; t < kCopiers; ++t) {
        copiers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kCopiers) std::this_thread::yield();
            for (wxsmGrpHdrT &h : made[t]) {
                memset(static_cast<void *>(&h), 0, sizeof h);
                wxsmInitGrpHdr(&h, cat);
            }
        });
    }
    for (std::thread &t : copiers) t.join();
    EXPECT_EQ(cat->nCtxCount, base + kCopiers * kCopies);
    EXPECT_NE(cat->Referenced, 0);
    EXPECT_TRUE(cat->Operations & WXSM_OPT_FLAG_CONTEXT);
    std::vector<int> seen(static_cast<size_t>(kCopiers) * kCopies, 0);
    for (const std::vector<wxsmGrpHdrT> &v : made) {
        for (const wxsmGrpHdrT &h : v) {
            ASSERT_GE(h.nCtxIndex, static_cast<uint32_t>(base));
            ASSERT_LT(h.nCtxIndex, static_cast<uint32_t>(base + kCopiers * kCopies));
            ++seen[h.nCtxIndex - static_cast<uint32_t>(base)];
            EXPECT_EQ(h.nCtxCount, static_cast<int32_t>(h.nCtxIndex));
            EXPECT_EQ(h.eGrpType, cat->eGrpType);
            EXPECT_EQ(h.Nelem, cat->Nelem);
            EXPECT_EQ(h.Selem, cat->Selem);
            EXPECT_EQ(h.GrpName.ptr, cat->GrpName.ptr);
            EXPECT_EQ(h.nCtxRowIndex, cat->nCtxRowIndex);
            EXPECT_EQ(h.Referenced, cat->Referenced);
            EXPECT_EQ(h.Ctxp, nullptr);
            EXPECT_EQ(h.pQevCtxType, nullptr);
        }
    }
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << i;
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
}

}  // namespace
