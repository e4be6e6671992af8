// Reset and unreset over the real catalogue: which statistics a reset
// changes in every row and context copy, the since-reset and since-start
// values through resets, counting and unresets, the monitoring notices,
// and the reset of one statistic.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "statistics/wxsm.h"

namespace {

int64_t TestClock() { return 1700000123; }

// Every numeric statistic of the published catalogue, walked through the
// entry table (not the generated walk): rows by each copy's Nelem.
struct StatRef {
    uint32_t    group;
    std::string name;
    GStatsT    *stat;
    bool        element;  // a vector's element
};

std::vector<StatRef> AllStats()
{
    std::vector<StatRef> out;
    for (uint32_t g = 0; g < wxsmNumGroups(); ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        for (wxsmGrpHdrT *copy = wxsmCatalogueGroup(g); copy; copy = copy->Ctxp) {
            for (uint32_t r = 0; r < copy->Nelem; ++r) {
                char *row = reinterpret_cast<char *>(copy) + static_cast<size_t>(r) * copy->Selem;
                for (uint32_t i = 0; i < d->entryCount; ++i) {
                    const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                    std::string name = wxsmDescTable[e.nameDsc].ptr;
                    if (e.kind == wxsmKindWXSM || e.kind == wxsmKindWXSR || e.kind == wxsmKindWXSS) {
                        out.push_back({g, name, reinterpret_cast<GStatsT *>(row + e.offset), false});
                    } else if (e.kind == wxsmKindWXSV) {
                        VStatsT *v = reinterpret_cast<VStatsT *>(row + e.offset);
                        for (int32_t k = 0; v->pStats && k < v->nCount; ++k)
                            out.push_back({g, name, &v->pStats[k], true});
                    }
                }
            }
        }
    }
    return out;
}

// The definitions a reset changes: the resettable statistics of the
// catalogue, the gauges (ConnCurCount, Load, Sessions) excluded.
// "*" stands for every numeric statistic of the group.
const std::map<uint32_t, std::set<std::string>> kResettable = {
    {0, {"formatDuration", "formatDurationCount"}},
    {2, {"ConnHiwCount"}},
    {5, {"*"}},
    {6, {"*"}},
    {8, {"Capacity", "MaxLoad"}},
    {9, {"*"}},
    {10, {"*"}},
    {16, {"*"}},
    {18, {"Attempts", "Attempted"}},
    {27, {"*"}},
    {29, {"*"}},
    {31, {"SevLvlCnt", "MsgTimeStamp"}},
};

bool Resettable(const StatRef &s)
{
    if (s.element) return false;  // vectors keep their contents
    auto it = kResettable.find(s.group);
    return it != kResettable.end() && (it->second.count("*") || it->second.count(s.name));
}

// The catalogue published for the test, with a context copy of group 9
// (resettable, one row) and of group 2 (ten rows); every numeric value is
// put back afterwards.
class Reset : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        ASSERT_NE(root, nullptr);
        wxsmRootBlk_p.store(root, std::memory_order_release);
        prevClock = wxsmStatsWallClock;
        wxsmStatsWallClock = TestClock;
        copy9 = wxsmAlcCtxGrp(wxsmGrp_timedAggSiteStatsX, 1, sizeof(timedAggSiteStatsX));
        wxsmInitCtxGrp(wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX), copy9);
        copy2 = wxsmAlcCtxGrp(wxsmGrp_ConnStatsX, 10, sizeof(ConnStatsX));
        wxsmInitCtxGrp(wxsmCatalogueGroup(wxsmGrp_ConnStatsX), copy2);
        for (const StatRef &s : AllStats()) saved.push_back({s.stat, *s.stat, s.stat->pAstat ? *s.stat->pAstat : AStatsT{}});
    }
    void TearDown() override
    {
        for (const Saved &s : saved) {
            AStatsT *a = s.stat->pAstat;
            *s.stat = s.value;
            if (a) *a = s.astat;
        }
        wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(wxsmGrp_timedAggSiteStatsX), copy9);
        wxsmFreCtxGrp(nullptr, wxsmCatalogueGroup(wxsmGrp_ConnStatsX), copy2);
        wxsmStatsAreReset.store(0);
        wxsmStatsWallClock = prevClock;
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    }
    struct Saved {
        GStatsT *stat;
        GStatsT  value;
        AStatsT  astat;
    };
    std::vector<Saved> saved;
    wxsmRootBlkT *root = nullptr;
    wxsmGrpHdrT *copy9 = nullptr, *copy2 = nullptr;
    int64_t (*prevClock)(void) = wxsmStatsWallClock;
};

GStatsT &Stat(uint32_t group, const char *name, uint32_t row = 0)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    wxsmGrpHdrT *h = wxsmCatalogueGroup(group);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (strcmp(wxsmDescTable[e.nameDsc].ptr, name) == 0)
            return *reinterpret_cast<GStatsT *>(reinterpret_cast<char *>(h) + static_cast<size_t>(row) * h->Selem + e.offset);
    }
    ADD_FAILURE() << name;
    static GStatsT none{};
    return none;
}

TEST(ResetWithoutCatalogue, NothingChanges)
{
    ASSERT_EQ(wxsmRootBlk_p.load(), nullptr);
    wxsmStatsAreReset.store(0);
    wxsmStatsReset();
    EXPECT_EQ(wxsmStatsAreReset.load(), 0);
    wxsmStatsAreReset.store(1);
    wxsmStatsUnreset();
    EXPECT_EQ(wxsmStatsAreReset.load(), 1);
    wxsmStatsAreReset.store(0);
}

// Every numeric statistic of every row and copy at a value of its own: the
// reset changes exactly the resettable definitions, the unreset brings
// back their since-start values; published ones are announced once.
TEST_F(Reset, ChangesExactlyTheResettableDefinitionsInEveryRowAndCopy)
{
    std::vector<StatRef> all = AllStats();
    uint64_t k = 1000;
    std::set<std::pair<uint32_t, std::string>> changedDefs;
    const GStatsT *announced = &Stat(wxsmGrp_timedAggHostStatsX, "Request");
    bool sawCopy9 = false;
    for (const StatRef &s : all) {
        s.stat->curSinceReset = s.stat->curSinceStart = ++k;
        if (s.stat->pAstat) s.stat->pAstat->numLastReset = 7;
        // Only one published statistic is not noticed yet.
        if (s.stat->Flags & WXSM_DEF_FLAG_PUBLISHED) {
            if (s.stat == announced) s.stat->Operations &= ~WXSM_OPT_FLAG_NOTIFIED;
            else s.stat->Operations |= WXSM_OPT_FLAG_NOTIFIED;
        }
        if (reinterpret_cast<char *>(s.stat) > reinterpret_cast<char *>(copy9) &&
            reinterpret_cast<char *>(s.stat) < reinterpret_cast<char *>(copy9) + sizeof(timedAggSiteStatsX))
            sawCopy9 = true;
    }
    ASSERT_TRUE(sawCopy9);
    const uint64_t notices = wxsmQevNoticeCount.load();

    wxsmStatsReset();
    EXPECT_EQ(wxsmStatsAreReset.load(), 1);
    EXPECT_EQ(root->tReset, TestClock());
    EXPECT_EQ(wxsmQevNoticeCount.load() - notices, 1u);
    k = 1000;
    for (const StatRef &s : all) {
        const uint64_t v = ++k;
        EXPECT_EQ(s.stat->curSinceStart, v) << s.group << " " << s.name;
        if (Resettable(s)) {
            ASSERT_NE(s.stat->pAstat, nullptr) << s.group << " " << s.name;
            EXPECT_EQ(s.stat->curSinceReset, 0u) << s.group << " " << s.name;
            EXPECT_EQ(s.stat->pAstat->numLastReset, v) << s.group << " " << s.name;
            changedDefs.insert({s.group, s.name});
        } else {
            EXPECT_EQ(s.stat->curSinceReset, v) << s.group << " " << s.name;
            if (s.stat->pAstat) {
                EXPECT_EQ(s.stat->pAstat->numLastReset, 7u) << s.group << " " << s.name;
            }
        }
    }
    EXPECT_EQ(changedDefs.size(), 116u) << "119 definitions less the three gauges";

    // The unreset: since-reset takes since-start again; numLastReset the
    // count since the reset (0 here).
    const_cast<GStatsT *>(announced)->Operations &= ~WXSM_OPT_FLAG_NOTIFIED;
    const uint64_t notices2 = wxsmQevNoticeCount.load();
    wxsmStatsUnreset();
    EXPECT_EQ(wxsmStatsAreReset.load(), 0);
    EXPECT_EQ(wxsmQevNoticeCount.load() - notices2, 1u);
    k = 1000;
    for (const StatRef &s : all) {
        const uint64_t v = ++k;
        EXPECT_EQ(s.stat->curSinceReset, v) << s.group << " " << s.name;
        if (s.stat->pAstat) {
            EXPECT_EQ(s.stat->pAstat->numLastReset, Resettable(s) ? 0u : 7u) << s.group << " " << s.name;
        }
    }
}

// Since-reset (R), since-start (S) and numLastReset (N) of a resettable
// counter through a sequence of steps.
TEST_F(Reset, SequencesOfResetCountingAndUnreset)
{
    enum Op { Incr5x1, Incr3, DoReset, DoUnreset };
    struct Step {
        Op       op;
        uint64_t r, s, n;
    };
    const struct {
        const char       *what;
        std::vector<Step> steps;
    } cases[] = {
        {"reset, count, unreset",
         {{DoReset, 0, 100, 100}, {Incr5x1, 5, 105, 100}, {DoUnreset, 105, 105, 5}}},
        {"two resets zero twice",
         {{DoReset, 0, 100, 100}, {Incr3, 3, 103, 100}, {DoReset, 0, 103, 3}, {DoUnreset, 103, 103, 0}}},
        {"unreset without a reset", {{DoUnreset, 100, 100, 100}, {DoUnreset, 100, 100, 100}}},
    };
    GStatsT &total = Stat(wxsmGrp_wxivCumulStatsX, "TotalInvReqs");
    for (const auto &c : cases) {
        total.curSinceReset = total.curSinceStart = 0;
        wxsmStatsGroupIncr(&total, 0, 100);
        for (const Step &st : c.steps) {
            switch (st.op) {
            case Incr5x1:
                for (int i = 0; i < 5; ++i) wxsmStatsGroupIncr(&total, 0, 1);
                break;
            case Incr3: wxsmStatsGroupIncr(&total, 0, 3); break;
            case DoReset: wxsmStatsReset(); break;
            case DoUnreset: wxsmStatsUnreset(); break;
            }
            EXPECT_EQ(total.curSinceReset, st.r) << c.what << " step " << st.op;
            EXPECT_EQ(total.curSinceStart, st.s) << c.what << " step " << st.op;
            EXPECT_EQ(total.pAstat->numLastReset, st.n) << c.what << " step " << st.op;
        }
    }
}

TEST_F(Reset, NoResetAndSimpleStatisticsKeepTheirValues)
{
    GStatsT &sev = Stat(wxsmGrp_wxlgLoggingX, "SevLvlCnt", 2);
    GStatsT &last = Stat(wxsmGrp_wxlgLoggingX, "LastMsgID", 2);
    GStatsT &port = Stat(wxsmGrp_ConnStatsX, "ConnPortNum");
    sev.curSinceReset = sev.curSinceStart = 4;
    last.curSinceReset = last.curSinceStart = 11504;
    port.curSinceReset = 8080;
    wxsmStatsReset();
    EXPECT_EQ(sev.curSinceReset, 0u);
    EXPECT_EQ(last.curSinceReset, 11504u);
    EXPECT_EQ(last.pAstat->numLastReset, 0u);
    EXPECT_EQ(port.curSinceReset, 8080u);
    EXPECT_EQ(port.pAstat, nullptr);
}

TEST_F(Reset, ZeroIsNotAnnouncedAndCaptionFollowsTheState)
{
    GStatsT &req = Stat(wxsmGrp_timedAggHostStatsX, "Request");
    req.curSinceReset = 0;
    req.Operations &= ~WXSM_OPT_FLAG_NOTIFIED;
    req.pAstat->numLastReset = 9;
    wxsmStatsReset();
    EXPECT_EQ(req.Operations & WXSM_OPT_FLAG_NOTIFIED, 0u);
    EXPECT_EQ(req.pAstat->numLastReset, 0u);
    char buf[32];
    EXPECT_EQ(wxsmStatsGetSinceText(buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "[Since Reset]");
    wxsmStatsUnreset();
    wxsmStatsGetSinceText(buf, sizeof buf);
    EXPECT_STREQ(buf, "[Since Start]");
}

// The reset of one statistic clears NORESET ones too, with their rings,
// highest rate and maximum, and announces even a 0.
TEST_F(Reset, GroupResetOfOneStatistic)
{
    nontimedPerHostStatsX *row = wxsmRow_nontimedPerHostStatsX(root);
    GStatsT &load = row->Load;
    ASSERT_TRUE(load.Flags & WXSM_DEF_FLAG_NORESET);
    ASSERT_NE(load.pAstat, nullptr);
    load.curSinceReset = 12;
    load.curSinceStart = 30;
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) load.pAstat->Timed[i] = load.pAstat->Incr[i] = i + 1;
    load.pAstat->maxRps = 40;
    load.pAstat->mavValue = 50;
    row->hdr.Referenced = 0;
    root->tNow = 1234;
    wxsmStatsGroupReset(&row->hdr, &load);
    EXPECT_EQ(row->hdr.Referenced, 1);
    EXPECT_EQ(load.curSinceReset, 0u);
    EXPECT_EQ(load.curSinceStart, 30u);
    EXPECT_EQ(load.pAstat->numLastReset, 12u);
    EXPECT_EQ(load.pAstat->maxRps, 0u);
    EXPECT_EQ(load.pAstat->mavValue, 0u);
    EXPECT_EQ(load.pAstat->tadSinceReset, 1234);
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) {
        EXPECT_EQ(load.pAstat->Timed[i], 0u);
        EXPECT_EQ(load.pAstat->Incr[i], 0u);
    }
    // Publishing is off here: the announcement marks nothing.
    EXPECT_EQ(load.Operations & WXSM_OPT_FLAG_NOTIFIED, 0u);
    // Already 0 and not yet noticed: announced all the same.
    const uint64_t before = wxsmQevNoticeCount.load();
    wxsmStatsGroupReset(&row->hdr, &load);
    EXPECT_EQ(wxsmQevNoticeCount.load() - before, 1u);

    // Without a per-second part only the value goes.
    ConnStatsX *conn = wxsmRow_ConnStatsX(root);
    conn->ConnPortNum.curSinceReset = 80;
    conn->ConnPortNum.curSinceStart = 80;
    wxsmStatsGroupReset(&conn->hdr, &conn->ConnPortNum);
    EXPECT_EQ(conn->ConnPortNum.curSinceReset, 0u);
    EXPECT_EQ(conn->ConnPortNum.curSinceStart, 80u);
}

}  // namespace
