// Monitoring-service publishing inside one process: the catalogue is
// built and published to the library's stand-in, whose own thread pulls;
// the tests read the stand-in's tree and call counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "qevapp/vux.h"
#include "statistics/wxsm.h"
#include "statistics/wxsmqev.h"
#include "threading/wxtd.h"

namespace {

XMLCfg_InternalT g_internal{};
XMLCfg_MiscT g_misc{};
TempDir *g_home = nullptr;

std::string Home() { return g_home->path; }
std::string TracePath() { return Home() + "/marlpost/logs/wxsm_" + std::to_string(getpid()) + ".trc"; }

void SetSwitch(uint32_t on) { std::atomic_ref<uint32_t>(g_misc.statsMgrQevEnable).store(on); }

void QevInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    g_home = new TempDir;
    mkdir((Home() + "/marlpost").c_str(), 0755);
    mkdir((Home() + "/marlpost/logs").c_str(), 0755);
    setenv("TAVRIN_HOME", Home().c_str(), 1);
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s/marlpost/logs", Home().c_str());
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    statistics_timerIntervalsPerSecond = 10;
    Async_Init();
    if (!wxdgTraceCtx) wxdgTraceStartup();
    wxdgTraceEnable(wxdgTcStats, 0x8, 0);
    SetSwitch(1);
    g_internal.misc = &g_misc;
    globalCfg.internal = &g_internal;
    // The build starts publishing at its end.
    wxsmInitWithConfig();
}

// Publishing running again as at start-up, the pulls held.
void Restart()
{
    wxsmQevShutdown();
    SetSwitch(1);
    wxsmQevStartup();
}

const char *const kRoot = "marlpost";

std::string RowPath(const char *group, uint32_t row = 0)
{
    return std::string(kRoot) + "/" + group + "/" + group + "_Row_" + std::to_string(row);
}

vuxTestStateT State(const std::string &path)
{
    vuxTestStateT s{};
    EXPECT_TRUE(vuxTestFindState(path.c_str(), &s)) << path;
    return s;
}

class Qev : public ::testing::Test {
protected:
    void SetUp() override
    {
        QevInit();
        ASSERT_NE(g_wxsmQevCtx.flags.load() & wxsmQevFlagOn, 0u);
        SetSwitch(1);
        vuxTestHoldPulls(1);
        vuxTestResetCalls();
        root = wxsmRootBlk_p.load();
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override { vuxTestHoldPulls(0); }
    wxsmRootBlkT *root = nullptr;
};

// ---------------------------------------------------------------------------
// Nouns and states

// The published groups with rows have their nouns; a published group
// without rows (no origin servers here: groups 6 and 8) and every other
// group have none.
TEST_F(Qev, NounsOnlyForPublishedGroupsWithRows)
{
    char type[64];
    ASSERT_TRUE(vuxTestFindNoun(kRoot, type, sizeof type));
    EXPECT_STREQ(type, "marlpost_marlpost");
    uint32_t statistics = 0;
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        const wxsmTxT name = wxsmGetGroupName(g);
        const std::string gp = std::string(kRoot) + "/" + name.ptr;
        const bool wanted = (d->flags & WXSM_DEF_FLAG_PUBLISHED) && wxsmQevGroupRows(g) > 0;
        SCOPED_TRACE(gp);
        EXPECT_EQ(vuxTestFindNoun(gp.c_str(), nullptr, 0) == 1, wanted);
        EXPECT_EQ(wxsmCatalogueGroup(g)->pQevGrpType != nullptr, wanted);
        if (!wanted) continue;
        const std::string rp = RowPath(name.ptr);
        ASSERT_TRUE(vuxTestFindNoun(rp.c_str(), type, sizeof type));
        EXPECT_EQ(std::string(type), std::string("marlpost_") + name.ptr);
        statistics += wxsmTbl::PublishedCount(g, 0);
    }
    EXPECT_FALSE(vuxTestFindNoun("marlpost/MarlpostdStatsX", nullptr, 0));
    EXPECT_FALSE(vuxTestFindNoun("marlpost/timedPerHostStatsX", nullptr, 0));
    EXPECT_LT(statistics, wxsmPublishedStatCount);
}

// Derived statistics: a TIMESTAMP-only one is a text answering the ctime
// text without its newline; other modes are numbers.
TEST_F(Qev, DerivedStatisticsTypesAndValues)
{
    struct Row {
        uint32_t mode;
        int type;
    } rows[] = {
        {WXSM_DEF_FLAG_TIMESTAMP, vuxStateTypeText},
        {WXSM_DEF_FLAG_HIWATER, vuxStateTypeSb8},
        {WXSM_DEF_FLAG_TIMESTAMP | WXSM_DEF_FLAG_HIWATER, vuxStateTypeSb8},
    };
    // A whole row: releasing the row's noun walks the group's statistics.
    static timedAggHostStatsX row;
    memset(&row, 0, sizeof row);
    wxsmGrpHdrT &hdr = row.hdr;
    hdr.eGrpType = wxsmGrp_timedAggHostStatsX;
    hdr.nCtxIndex = 77;
    hdr.Nelem = 1;
    hdr.Flags = WXSM_DEF_FLAG_PUBLISHED;
    void *grpNoun = wxsmCatalogueGroup(wxsmGrp_timedAggHostStatsX)->pQevGrpType;
    void *rowNoun = nullptr;
    char *rowName = nullptr;
    char nameBuf[256];
    const int64_t when = 1700000000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        AStatsT a{};
        a.tadSinceReset = when;
        GStatsT s{};
        s.Flags = WXSM_DEF_FLAG_PUBLISHED | WXSM_DEF_FLAG_DERIVED | row.mode;
        s.pAstat = &a;
        s.curSinceReset = 42;
        s.Descrip = "derived";
        const std::string name = "derived" + std::to_string(row.mode);
        wxsmQevRegisterCallbackWXSR(&hdr, "timedAggHostStatsX", 0, name.c_str(), &rowName, nameBuf, "a derived one", &s,
                                    &grpNoun, &rowNoun, nullptr);
        ASSERT_NE(s.pQevState, nullptr);
        wxsmQevNotifyWXSM(&s);
        vuxTestPull(0);
        const vuxTestStateT st = State(RowPath("timedAggHostStatsX", 77) + "/" + name);
        EXPECT_EQ(st.type, row.type);
        EXPECT_EQ(st.updated != 0, row.mode != (WXSM_DEF_FLAG_TIMESTAMP | WXSM_DEF_FLAG_HIWATER));
        if (row.type == vuxStateTypeText) {
            char text[64];
            time_t t = when;
            ASSERT_NE(ctime_r(&t, text), nullptr);
            text[strcspn(text, "\n")] = '\0';
            EXPECT_STREQ(st.text, text);
        } else if (row.mode == WXSM_DEF_FLAG_HIWATER) {
            EXPECT_EQ(st.number, 42);
        } else {
            // Several modes select nothing: the mark is cleared all the same.
            EXPECT_EQ(s.Operations & WXSM_OPT_FLAG_NOTIFIED, 0u);
        }
        s.pQevState = nullptr;
    }
    wxsmQevDeleteNoun(&hdr);
    EXPECT_FALSE(vuxTestFindNoun(RowPath("timedAggHostStatsX", 77).c_str(), nullptr, 0));
}

// Request-filter context groups take the next row numbers; a released
// one's noun goes, and the next copy does not reuse its number.  A copy
// of a group that had no group noun makes it on the catalogue group, where
// shutdown finds it.
TEST_F(Qev, ContextGroupsNounsAndRelease)
{
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_WxrfstatsX);
    const uint32_t base = static_cast<uint32_t>(cat->nCtxCount);
    auto make = [&](uint32_t group) {
        wxsmGrpHdrT *g = wxsmAlcCtxGrp(static_cast<int>(group), 1, static_cast<int>(wxsmGroupDef(group)->rowSize));
        wxsmInitCtxGrp(wxsmCatalogueGroup(group), g);
        return g;
    };
    wxsmGrpHdrT *first = make(wxsmGrp_WxrfstatsX);
    wxsmGrpHdrT *second = make(wxsmGrp_WxrfstatsX);
    const std::string r1 = RowPath("WxrfstatsX", base), r2 = RowPath("WxrfstatsX", base + 1),
                      r3 = RowPath("WxrfstatsX", base + 2);
    EXPECT_TRUE(vuxTestFindNoun(r1.c_str(), nullptr, 0));
    EXPECT_TRUE(vuxTestFindNoun(r2.c_str(), nullptr, 0));
    vuxTestStateT st{};
    EXPECT_TRUE(vuxTestFindState((r1 + "/wxrfMatched").c_str(), &st));
    WxrfstatsX *row1 = reinterpret_cast<WxrfstatsX *>(first);
    ASSERT_NE(row1->wxrfMatched.pQevState, nullptr);
    wxsmFreCtxGrp(nullptr, cat, first);
    EXPECT_FALSE(vuxTestFindNoun(r1.c_str(), nullptr, 0));
    wxsmGrpHdrT *third = make(wxsmGrp_WxrfstatsX);
    EXPECT_TRUE(vuxTestFindNoun(r3.c_str(), nullptr, 0));
    EXPECT_FALSE(vuxTestFindNoun(r1.c_str(), nullptr, 0));

    // Group 6 has no rows here, so no group noun until a copy makes one.
    wxsmGrpHdrT *cat6 = wxsmCatalogueGroup(wxsmGrp_timedPerHostStatsX);
    ASSERT_EQ(cat6->pQevGrpType, nullptr);
    wxsmGrpHdrT *copy6 = make(wxsmGrp_timedPerHostStatsX);
    EXPECT_NE(cat6->pQevGrpType, nullptr);
    EXPECT_TRUE(vuxTestFindNoun("marlpost/timedPerHostStatsX", nullptr, 0));
    wxsmFreCtxGrp(nullptr, cat6, copy6);

    // Switched off: a new copy registers nothing.
    SetSwitch(0);
    wxsmGrpHdrT *off = make(wxsmGrp_WxrfstatsX);
    EXPECT_EQ(reinterpret_cast<WxrfstatsX *>(off)->wxrfMatched.pQevState, nullptr);
    SetSwitch(1);

    // Shutdown leaves nothing below the root: the group noun made for the
    // copy of group 6 went with the others.
    wxsmFreCtxGrp(nullptr, cat, second);
    wxsmFreCtxGrp(nullptr, cat, third);
    wxsmFreCtxGrp(nullptr, cat, off);
    wxsmQevShutdown();
    EXPECT_EQ(vuxTestNounsLeftAtExit(), 0u);
    EXPECT_EQ(cat6->pQevGrpType, nullptr);
    Restart();
    EXPECT_EQ(cat6->pQevGrpType, nullptr);
}

// ---------------------------------------------------------------------------
// Notices and pulls

TEST_F(Qev, NoticesReachTheLibraryOncePerPull)
{
    timedAggHostStatsX *row = wxsmRow_timedAggHostStatsX(root);
    GStatsT *req = &row->Request;
    const std::string path = RowPath("timedAggHostStatsX") + "/Request";
    vuxTestPull(0);
    vuxTestResetCalls();
    for (int i = 0; i < 1000; ++i) wxsmStatsGroupIncr(req, 0, 1);
    EXPECT_EQ(vuxTestCalls(vuxCallSensorInvalidate), 1u);
    vuxTestPull(0);
    EXPECT_EQ(State(path).number, static_cast<int64_t>(req->curSinceReset));
    EXPECT_EQ(req->Operations & WXSM_OPT_FLAG_NOTIFIED, 0u);
    wxsmStatsGroupIncr(req, 0, 1);
    EXPECT_EQ(vuxTestCalls(vuxCallSensorInvalidate), 2u);

    // A text notices every change.
    SessBindStatsX *sb = wxsmRow_SessBindStatsX(root);
    vuxTestResetCalls();
    wxsmChgCtxGrpWXSN(&sb->name, "site-a", 6);
    wxsmChgCtxGrpWXSN(&sb->name, "site-b", 6);
    EXPECT_EQ(vuxTestCalls(vuxCallSensorInvalidate), 2u);
    vuxTestPull(0);
    EXPECT_STREQ(State(RowPath("SessBindStatsX") + "/name").text, "site-b");

    // Switched off, neither notices nor pulls reach the library.
    vuxTestPull(0);
    SetSwitch(0);
    vuxTestResetCalls();
    wxsmStatsGroupIncr(req, 0, 5);
    wxsmChgCtxGrpWXSN(&sb->name, "site-c", 6);
    vuxTestPull(1);
    EXPECT_EQ(vuxTestCalls(vuxCallSensorInvalidate), 0u);
    EXPECT_EQ(vuxTestCalls(vuxCallStateUpdate), 0u);
    SetSwitch(1);
}

// Notices from other threads while publishing stops: once the shutdown has
// returned, not one more reaches the library (the states are gone), and
// the shutdown does not wait for the notifiers to stop.
TEST_F(Qev, NoNoticeReachesTheLibraryAfterTheShutdown)
{
    timedAggHostStatsX *row = wxsmRow_timedAggHostStatsX(root);
    GStatsT *req = &row->Request;
    vuxTestHoldPulls(0);
    std::atomic<int> stop{0};
    std::atomic<uint64_t> rounds{0};
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 3; ++t)
        notifiers.emplace_back([&] {
            while (!stop.load()) {
                std::atomic_ref<uint32_t>(req->Operations).fetch_and(~WXSM_OPT_FLAG_NOTIFIED);
                wxsmQevNotifyWXSM(req);
                rounds.fetch_add(1);
            }
        });
    for (int cycle = 0; cycle < 20; ++cycle) {
        const uint64_t seen = vuxTestCalls(vuxCallSensorInvalidate);
        const uint64_t r0 = rounds.load();
        ASSERT_TRUE(WaitFor([&] { return vuxTestCalls(vuxCallSensorInvalidate) > seen && rounds.load() > r0 + 100; },
                            20000));
        wxsmQevShutdown();
        const uint64_t after = vuxTestCalls(vuxCallSensorInvalidate);
        const uint64_t r1 = rounds.load();
        ASSERT_TRUE(WaitFor([&] { return rounds.load() > r1 + 1000; }, 20000));
        EXPECT_EQ(vuxTestCalls(vuxCallSensorInvalidate), after) << "cycle " << cycle;
        Restart();
    }
    stop.store(1);
    for (std::thread &t : notifiers) t.join();
    EXPECT_EQ(wxsmQevNoticesInFlight.load(), 0);
}

// The RECENT-only "Initiated OS Bindings" answers the rise over its ring,
// wherever the current second stands.
TEST_F(Qev, RecentFigureOfARisingRing)
{
    SessBindStatsX *sb = wxsmRow_SessBindStatsX(root);
    ASSERT_GT(sb->InitiatedBinding.nCount, 0);
    GStatsT *e = &sb->InitiatedBinding.pStats[0];
    ASSERT_NE(e->pAstat, nullptr);
    ASSERT_EQ(e->Flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS), WXSM_DEF_FLAG_RECENT);
    const std::string path = RowPath("SessBindStatsX") +
                             "/InitiatedBinding/SessBindStatsX_InitiatedBinding_Row_0/SessBindStatsX_InitiatedBinding_Row_0_Column_0";
    for (uint32_t cur : {0u, 1u, 5u, 10u}) {
        SCOPED_TRACE(cur);
        // The current second's slot holds the oldest snapshot, the one
        // before it the newest: 100, 106, ... 160.
        for (uint32_t k = 0; k < wxsmSecSlots; ++k) e->pAstat->Timed[(cur + k) % wxsmSecSlots] = 100 + 6 * k;
        e->curSinceReset = 999;
        wxCurSecIndex.store(cur);
        e->Operations &= ~WXSM_OPT_FLAG_NOTIFIED;
        wxsmQevNotifyWXSM(e);
        vuxTestPull(0);
        EXPECT_EQ(State(path).number, 60);
    }
    wxCurSecIndex.store(0);
}

// In group 57 (NAMEDROWS) a row without its site name refreshes only its
// row name; with it, every numeric statistic but the one before the name.
TEST_F(Qev, NamedRowsRefreshBehindTheSiteName)
{
    WxrfstatsLGUrl *row = wxsmRow_WxrfstatsLGUrl(root);
    const std::string rp = RowPath("WxrfstatsLGUrl");
    const char *numeric[] = {"wxrfRuleNo", "wxrfMonitorRule", "wxrfMatched", "wxrfDenyByThisRFRule",
                             "wxrfAllowByThisRFRule", "wxrfDenyByOtherRFRule", "wxrfAllowCacheHitSuccess",
                             "wxrfAllowCacheHitError", "wxrfAllowOSSuccess", "wxrfAllowOSError"};
    GStatsT *stats = &row->wxrfRuleNo;
    struct Step {
        const char *siteName;
        uint64_t base;
        bool refreshed;
    } steps[] = {{nullptr, 1000, false}, {"www.a.com", 2000, true}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.base);
        wxsmChgCtxGrpWXSB(&row->wxrfSiteName, st.siteName, st.siteName ? static_cast<uint32_t>(strlen(st.siteName)) : 0);
        wxsmChgCtxGrpWXSN(&row->wxrfRuleName, "rule-1", 6);
        row->wxrfSiteID.curSinceReset = st.base + 99;
        for (uint32_t i = 0; i < 10; ++i) stats[i].curSinceReset = st.base + i;
        vuxTestPull(1);
        EXPECT_STREQ(State(rp + "/wxrfRuleName").text, "rule-1");
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(State(rp + "/" + numeric[i]).number == static_cast<int64_t>(st.base + i), st.refreshed) << numeric[i];
        EXPECT_NE(State(rp + "/wxrfSiteID").number, static_cast<int64_t>(st.base + 99));
    }
}

// The first pull adopts the library's thread; later ones keep that
// record; every pull counts as page use for a minute and runs a pending
// display pass.
TEST_F(Qev, TheEntryHookAdoptsTheLibrarysThreadOnce)
{
    timedAggHostStatsX *row = wxsmRow_timedAggHostStatsX(root);
    wxsmStatsGroupIncr(&row->Request, 0, 1);
    StatsReqCtx.activityCountdown.store(0);
    wxsmFormatNeeded();
    vuxTestPull(0);
    wxtdThreadT *t = g_wxsmQevCtx.pThread;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(wxtdThread_GetThreadName(t)).rfind("Foreign", 0), 0u) << wxtdThread_GetThreadName(t);
    EXPECT_EQ(StatsReqCtx.activityCountdown.load(), 60 * static_cast<int64_t>(statistics_timerIntervalsPerSecond));
    EXPECT_EQ(bWxsmFormatNeeded.load(), 0);
    for (int i = 0; i < 3; ++i) {
        wxsmStatsGroupIncr(&row->Request, 0, 1);
        vuxTestPull(1);
        EXPECT_EQ(g_wxsmQevCtx.pThread, t);
    }
}

// A reconfiguration on the MainService thread removes a row's noun while
// the library's pull, holding its call lock, waits for a fold that only
// that thread makes: the removal cuts the pull's wait short before it asks
// for the lock, so it takes the lock as soon as the pull has read what is
// folded, and not when the pull's wait has run out.
namespace {
std::atomic<std::thread::id> g_mainId;
int x_IsMain(void) { return std::this_thread::get_id() == g_mainId.load() ? 1 : 0; }
void x_NoResume(void) {}
const wxtdMainServiceHostT kMainHost = {x_NoResume, x_IsMain};
void x_Applied(uint32_t, uint32_t, int32_t, int64_t, int64_t) {}
}  // namespace

TEST_F(Qev, ANounRemovedWhileAPullWaitsForAFoldCutsTheWaitShort)
{
    g_mainId.store(std::this_thread::get_id());
    wxtdThread_SetMainServiceHost(&kMainHost);
    wxsmTcellStartUp();
    // The fold fiber runs only when this thread runs fibers, which it does
    // not until the noun is gone: no fold ends the pull's wait.
    wxsmTcellStartFoldFiber();
    const uint64_t cutBefore = wxsmTcellWaitsCut(), outBefore = wxsmTcellWaitsTimedOut();
    std::thread counter([] { ASSERT_EQ(wxsmTcellAdd(1, x_Applied, 0, 0, -1, 1, 0), 1); });
    counter.join();

    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_WxrfstatsX);
    const std::string path = RowPath("WxrfstatsX", static_cast<uint32_t>(cat->nCtxCount));
    wxsmGrpHdrT *row = wxsmAlcCtxGrp(static_cast<int>(wxsmGrp_WxrfstatsX), 1,
                                     static_cast<int>(wxsmGroupDef(wxsmGrp_WxrfstatsX)->rowSize));
    wxsmInitCtxGrp(cat, row);
    ASSERT_TRUE(vuxTestFindNoun(path.c_str(), nullptr, 0));
    // A change asks for a pull, whose reading first waits for the fold.
    wxsmQevNotifyWXSM(&wxsmRow_timedAggHostStatsX(root)->Request);
    vuxTestHoldPulls(0);
    while (wxsmTcellFoldWaiters() == 0) std::this_thread::yield();
    wxsmFreCtxGrp(nullptr, cat, row);
    EXPECT_FALSE(vuxTestFindNoun(path.c_str(), nullptr, 0));
    // The pull's later readings meanwhile (other stale states) are cut too.
    EXPECT_GE(wxsmTcellWaitsCut(), cutBefore + 1);
    EXPECT_EQ(wxsmTcellWaitsTimedOut(), outBefore) << "the removal waited for the pull's bound";

    vuxTestHoldPulls(1);
    vuxTestPull(0);
    wxsmTcellShutdown();
    // The fold fiber ends once it sees counting stopped.
    Async_KeepGoing(nullptr);
    wxtdThread_SetMainServiceHost(nullptr);
}

// ---------------------------------------------------------------------------
// Start, stop, memory, dump

// Under the process manager a refused publisher stops publishing before
// any noun of the catalogue is made; the library is still stopped.
TEST_F(Qev, RefusedPublisherUnderTheProcessManager)
{
    struct Row {
        bool refuse;
        const char *trace;
    } rows[] = {{true, "QEV Yvo publisher creation failed\n"}, {false, "QEV shutting down Yvo publisher\n"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.trace);
        wxsmQevShutdown();
        g_ServPrefs.flags |= ServPrefsFlagKrav;
        vuxTestSetRefusePublisher(row.refuse ? 1 : 0);
        SetSwitch(1);
        vuxTestResetCalls();
        wxsmQevStartup();
        EXPECT_EQ(g_wxsmQevCtx.flags.load() & (wxsmQevFlagOn | wxsmQevFlagPublisher),
                  wxsmQevFlagOn | wxsmQevFlagPublisher);
        EXPECT_EQ(std::atomic_ref<uint32_t>(g_misc.statsMgrQevEnable).load(), row.refuse ? 0u : 1u);
        EXPECT_EQ(vuxTestNounCount(), row.refuse ? 1u : vuxTestNounCount());
        EXPECT_EQ(vuxTestCalls(vuxCallStateCreate) == 0, row.refuse);
        wxsmQevShutdown();
        EXPECT_EQ(vuxTestCalls(vuxCallExit), 1u);
        EXPECT_EQ(g_wxsmQevCtx.pMemCtx, nullptr);
        const std::string trace = ReadFile(TracePath());
        EXPECT_NE(trace.find(row.trace), std::string::npos);
        EXPECT_NE(trace.rfind("QEV shutdown complete\n"), std::string::npos);
        g_ServPrefs.flags &= ~static_cast<uint32_t>(ServPrefsFlagKrav);
        vuxTestSetRefusePublisher(0);
    }
    Restart();
    vuxTestHoldPulls(1);
    EXPECT_NE(g_wxsmQevCtx.flags.load() & wxsmQevFlagOn, 0u);
}

// Without publishing the library's allocations come from the context the
// request passes (none without one); a dump does nothing.
TEST_F(Qev, AllocationsAndDumpsWithPublishingOff)
{
    wxsmQevShutdown();
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDynamicMetricSvc, WXMM_COMMENT);
    void *b = wxsmQevMalloc(100, ctx);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(wxmmGetBlkCtx(b), ctx);
    wxsmQevFree(b, ctx);
    EXPECT_EQ(wxsmQevMalloc(100, nullptr), nullptr);
    uint32_t len = 99;
    const wxsmTxT uri{strlen("/qev1/Spy?format=raw"), "/qev1/Spy?format=raw"};
    EXPECT_STREQ(wxsmGetDetailedQevStats(&uri, &len), "");
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(wxsmDumpQev(), -1);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    Restart();
}

// The dump path: the logs directory, the working directory without one,
// nothing when the path does not fit.
TEST(QevDump, PathOfTheDumpFile)
{
    const std::string fits(498, 'd'), tooLong(499, 'd'), huge(600, 'd');
    struct Row {
        const char *logs;
        uint32_t n;
        const char *want;   // null: no dump
    } rows[] = {
        {nullptr, 0, "vux.dat_0000"},
        {"", 7, "vux.dat_0007"},
        {"/var/logs", 12345, "/var/logs/vux.dat_12345"},
        {fits.c_str(), 1, nullptr},
        {tooLong.c_str(), 1, nullptr},
        {huge.c_str(), 1, nullptr},
    };
    const std::string fitsWant = fits + "/vux.dat_0001";
    rows[3].want = fitsWant.c_str();
    for (const Row &row : rows) {
        char path[512];
        const uint32_t len = row.logs ? static_cast<uint32_t>(strlen(row.logs)) : 0;
        const int ok = wxsmQevDumpPath(row.logs, len, row.n, path);
        EXPECT_EQ(ok == 1, row.want != nullptr) << len;
        if (row.want && ok) {
            EXPECT_STREQ(path, row.want);
        }
    }
}

TEST_F(Qev, DumpWritesTheTreeIntoTheLogsDirectory)
{
    ASSERT_EQ(wxsmDumpQev(), 0);
    std::string found;
    for (int n = 0; n < 100 && found.empty(); ++n) {
        char name[32];
        snprintf(name, sizeof name, "/vux.dat_%04d", n);
        if (FileExists(Home() + "/marlpost/logs" + name)) found = Home() + "/marlpost/logs" + name;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_NE(ReadFile(found).find("noun marlpost marlpost_marlpost\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Pulls against writers

struct x_WriterT {
    std::mt19937 rng;
    int steps;
};

GStatsT *g_counters[4];
GStatsT *g_elements[2];
GStatsT g_hiwater{};
AStatsT g_hiwaterA{};
GTextT *g_texts[2];
wxsmCircQT g_ring{};
std::atomic<int> g_writersStop{0};
std::vector<std::string> g_textPool = {"", "a", "site.example", std::string(300, 'x'), "www.b.com"};

int32_t WriterStep(int32_t state, void **arg)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    x_WriterT *w = static_cast<x_WriterT *>(*arg);
    for (int i = 0; i < 20; ++i) {
        const uint32_t what = w->rng() % 6;
        const uint32_t pick = w->rng();
        switch (what) {
        case 0: wxsmStatsGroupIncr(g_counters[pick % 4], 0, 1 + pick % 3); break;
        case 1: wxsmStatsGroupIncr(g_elements[pick % 2], 0, 1); break;
        case 2: wxsmStatsGroupMax(&g_hiwater, 0, pick % 100000); break;
        case 3: {
            const std::string &t = g_textPool[pick % g_textPool.size()];
            wxsmChgCtxGrpWXSB(g_texts[pick % 2], t.c_str(), static_cast<uint32_t>(t.size()));
            break;
        }
        case 4: {
            const std::string t = "message " + std::to_string(pick);
            wxsmGrpStatMessage(&g_ring, t.c_str(), static_cast<uint32_t>(t.size()));
            break;
        }
        default: wxsmStatsUpdSet(g_counters[pick % 4], 0, pick % 1000); break;
        }
    }
    ++w->steps;
    return g_writersStop.load() ? ASYNC_STATE_DONE : state + 1;
}

// Fibers change counters, vector elements, a derived statistic, texts and
// a message ring while the library's thread pulls (on notices and on
// report requests, group refreshes included); afterwards every pulled
// value equals the statistic.  Under ThreadSanitizer: no report.
std::atomic<int> g_writersDone{0};
void FreeWriterFiber(Fiber *f)
{
    wxmmFreeF(f, WXMM_COMMENT);
    g_writersDone.fetch_add(1);
}

TEST_F(Qev, RandomisedPullsAgainstFibers)
{
    // The trace file is not what this test is about.
    wxdgTraceRowT *traceRow = g_wxsmTrace.load();
    const uint32_t traceMask = traceRow ? traceRow->mask.load() : 0;
    if (traceRow) traceRow->mask.store(0);
    timedAggHostStatsX *agg = wxsmRow_timedAggHostStatsX(root);
    nontimedAggSiteStatsX *nt = wxsmRow_nontimedAggSiteStatsX(root);
    SessBindStatsX *sb = wxsmRow_SessBindStatsX(root);
    WxrfstatsX *rf = wxsmRow_WxrfstatsX(root);
    WxrfstatsLGMethod *lg = wxsmRow_WxrfstatsLGMethod(root);
    g_counters[0] = &agg->Request;
    g_counters[1] = &agg->RequestFailure;
    const wxsmGroupDefT *ntd = wxsmGroupDef(wxsmGrp_nontimedAggSiteStatsX);
    const wxsmEntryDefT *ntFirst = nullptr;
    for (uint32_t i = 0; i < ntd->entryCount && !ntFirst; ++i)
        if (wxsmEntryDefs[ntd->firstEntry + i].kind == wxsmKindWXSM) ntFirst = &wxsmEntryDefs[ntd->firstEntry + i];
    ASSERT_NE(ntFirst, nullptr);
    g_counters[2] = reinterpret_cast<GStatsT *>(reinterpret_cast<char *>(nt) + ntFirst->offset);
    g_counters[3] = &rf->wxrfMatched;
    ASSERT_GE(sb->SuccessfulBinding.nCount, 1);
    g_elements[0] = &sb->InitiatedBinding.pStats[0];
    g_elements[1] = &sb->SuccessfulBinding.pStats[0];
    g_texts[0] = &rf->wxrfSiteName;
    g_texts[1] = &lg->wxrfSiteName;
    ASSERT_TRUE(g_texts[0]->Flags & WXSM_DEF_FLAG_PUBLISHED);

    // A derived statistic and a message ring of a row of their own.
    // A whole row: releasing the row's noun walks the group's statistics.
    static timedAggHostStatsX ctxRow;
    memset(&ctxRow, 0, sizeof ctxRow);
    wxsmGrpHdrT &hdr = ctxRow.hdr;
    hdr.eGrpType = wxsmGrp_timedAggHostStatsX;
    hdr.nCtxIndex = 88;
    hdr.Nelem = 1;
    hdr.Flags = WXSM_DEF_FLAG_PUBLISHED;
    g_hiwater.Flags = WXSM_DEF_FLAG_PUBLISHED | WXSM_DEF_FLAG_DERIVED | WXSM_DEF_FLAG_HIWATER;
    g_hiwater.pAstat = &g_hiwaterA;
    g_ring.Flags = WXSM_DEF_FLAG_PUBLISHED;
    g_ring.nCount = 4;
    g_ring.nSize = 40;
    g_ring.pDescrip = "ring";
    g_ring.pMsgRunTime = wxsmStatsInitWXSQ(&g_ring, 0);
    g_ring.pGrpHdr = &hdr;
    void *grpNoun = wxsmCatalogueGroup(wxsmGrp_timedAggHostStatsX)->pQevGrpType;
    void *rowNoun = nullptr;
    char *rowName = nullptr;
    char nameBuf[256];
    wxsmQevRegisterCallbackWXSR(&hdr, "timedAggHostStatsX", 0, "hiwater", &rowName, nameBuf, "", &g_hiwater, &grpNoun,
                                &rowNoun, nullptr);
    wxsmQevRegisterCallbackWXSQ(&hdr, "timedAggHostStatsX", 0, "ring", &rowName, nameBuf, "", &g_ring, &grpNoun,
                                &rowNoun, nullptr);

    std::vector<x_WriterT *> writers;
    std::vector<Fiber *> fibers;
    for (int i = 0; i < 4; ++i) {
        writers.push_back(new x_WriterT{std::mt19937(1234 + i), 0});
        fibers.push_back(static_cast<Fiber *>(
            wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Fiber), &initValZero_wxmmg, WXMM_COMMENT)));
    }
    vuxTestHoldPulls(0);
    std::atomic<int> stop{0};
    std::thread reporter([&] {
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDynamicMetricSvc, WXMM_COMMENT);
        while (!stop.load()) {
            char *r = vuxReporterProcessRequestEx("format=raw", wxsmQevMalloc, wxsmQevFree, ctx);
            if (r) wxsmQevFree(r, ctx);
            // A monitoring client asks now and then: back to back, the
            // report of the whole tree would hold the library's lock
            // nearly always and starve the writers.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    });
    for (int i = 0; i < 4; ++i)
        Async_StartFiberWithFreeFunc(FiberTypeGeneric, WriterStep, fibers[i], writers[i], FreeWriterFiber, nullptr);
    // The writers run until the library's thread has pulled and refreshed
    // plenty (at most about a minute).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until the four writers ended: other fibers of the process may live on.
    g_writersDone.store(0);
    while (g_writersDone.load() < 4) {
        Async_KeepGoing(nullptr);
        if (vuxTestCalls(vuxCallNounCallback) >= 40 && vuxTestCalls(vuxCallValueCallback) >= 400)
            g_writersStop.store(1);
        if (std::chrono::steady_clock::now() > until) g_writersStop.store(1);
    }
    stop.store(1);
    reporter.join();
    EXPECT_GT(vuxTestCalls(vuxCallNounCallback), 0u);
    EXPECT_GT(vuxTestCalls(vuxCallValueCallback), 0u);

    // Quiet now: one more notice of each and a refresh bring every state
    // to its statistic's value.
    vuxTestHoldPulls(1);
    for (GStatsT *s : g_counters) wxsmQevNotifyWXSM(s);
    for (GStatsT *s : g_elements) wxsmQevNotifyWXSM(s);
    wxsmQevNotifyWXSM(&g_hiwater);
    for (GTextT *t : g_texts) wxsmQevNotifyWXSB(t);
    for (uint32_t k = 0; k < g_ring.nCount; ++k) vuxSensorInvalidate(static_cast<vuxStateT *>(g_ring.pMsgRunTime[k].pQevState));
    vuxTestPull(1);
    EXPECT_EQ(State(RowPath("timedAggHostStatsX") + "/Request").number, static_cast<int64_t>(agg->Request.curSinceReset));
    EXPECT_EQ(State(RowPath("timedAggHostStatsX") + "/RequestFailure").number,
              static_cast<int64_t>(agg->RequestFailure.curSinceReset));
    EXPECT_EQ(State(RowPath("WxrfstatsX") + "/wxrfMatched").number, static_cast<int64_t>(rf->wxrfMatched.curSinceReset));
    EXPECT_EQ(State(RowPath("nontimedAggSiteStatsX") + "/" + wxsmDescTable[ntFirst->nameDsc].ptr).number,
              static_cast<int64_t>(g_counters[2]->curSinceReset));
    EXPECT_EQ(State(RowPath("SessBindStatsX") + "/SuccessfulBinding/SessBindStatsX_SuccessfulBinding_Row_0/"
                                                "SessBindStatsX_SuccessfulBinding_Row_0_Column_0")
                  .number,
              wxsmQevRecent(g_elements[1]));
    EXPECT_EQ(State(RowPath("timedAggHostStatsX", 88) + "/hiwater").number, static_cast<int64_t>(g_hiwater.curSinceReset));
    EXPECT_EQ(std::string(State(RowPath("WxrfstatsX") + "/wxrfSiteName").text),
              std::string(rf->wxrfSiteName.Buffer, rf->wxrfSiteName.nBufferLen).substr(0, 511));
    for (uint32_t k = 0; k < g_ring.nCount; ++k) {
        const std::string p = RowPath("timedAggHostStatsX", 88) + "/ring/timedAggHostStatsX_ring_Row_" + std::to_string(k) +
                              "/timedAggHostStatsX_ring_Row_" + std::to_string(k) + "_Column_0";
        const wxsmCircQMsgT &m = g_ring.pMsgRunTime[k];
        EXPECT_EQ(std::string(State(p).text), std::string(m.pBuf, static_cast<size_t>(m.nBufLen)));
    }
    wxsmQevDeleteNoun(&hdr);
    for (x_WriterT *w : writers) delete w;
    if (traceRow) traceRow->mask.store(traceMask);
}

}  // namespace
