// Pages of the statistics port take turns: requests on fibers of the
// scheduler (driven on the test thread) with real Worker threads that
// render the group and top-process pages.  The top program is a script
// that notes when each run begins and ends, so the order of the renders
// shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "dispatcher/dispatch.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "proc.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"
#include "test_tmp.h"

namespace {

XMLCfg_SecurityT g_sec{};
CondVar g_waiters;
std::string g_dir, g_log;
wxnetBinAddrT g_local{};

void Init()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    statistics_timerIntervalsPerSecond = 10;
    Async_Init();
    FiberSynch_TimedFiberInit();
    wxsmHtmStartup();
    wxsmHtmBuildPageFrame();
    // Group pages show their groups' tables: the catalogue is published.
    wxsmInitWithConfig();
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    CondVar_Init(&g_waiters);
    StatsReqCtx.waiters = &g_waiters;
    g_sec.localhostNoAuth = 1;
    globalCfg.security = &g_sec;
    (void)wxnetAddrPtoN("127.0.0.1", &g_local, 0, 1, 0);
    TEST_TMP_TEMPLATE(dir, "wxsmturnsXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_dir = dir;
    g_log = g_dir + "/runs";
    const std::string top = g_dir + "/top";
    WriteFile(top, "#!/bin/sh\necho begin >> " + g_log + "\nsleep 0.3\necho end >> " + g_log +
                       "\necho 'top - up'\necho\necho ' PID USER COMMAND'\necho ' 1 root init'\n");
    chmod(top.c_str(), 0755);
    static std::string path = top;
    wxsmTopCommandPath = path.c_str();
    wxtdThread_WorkerStartup();
    // Until a Worker has its block the thread layer runs the methods it
    // would get inline.
    ASSERT_TRUE(WaitFor([] {
        const uint32_t n = wxtdThread_GetTypeRow(wxtdTypeWorker)->allocCount.load();
        for (uint32_t i = 0; i < n; ++i) {
            wxtdThreadT *t = wxtdThread_GetThread(wxtdTypeWorker, i);
            if (!t || !std::atomic_ref<void *>(t->workerBlock).load()) return false;
        }
        return n > 0;
    }, 10000));
}

// One request on its own fiber: asked in state 0, answered in state 1.
struct Asker {
    Fiber       f;
    wxfeCtxT   *fe;
    const char *uri;
    int         done;
    uint32_t    respType;
    std::string body;
};

int32_t AskerFrame(int32_t state, void **ppArg)
{
    Asker *a = static_cast<Asker *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    wxstStatsReqT sr{};
    sr.feCtx = a->fe;
    sr.clientAddr = &g_local;
    sr.localAddr = &g_local;
    if (state == 0) {
        sr.uri = a->uri;
        sr.uriLen = static_cast<uint32_t>(strlen(a->uri));
        EXPECT_EQ(wxstProcessStatisticsRequest(&sr), 12);
        EXPECT_EQ(sr.respType, wxstRespPending) << a->uri;
        return 1;
    }
    EXPECT_EQ(wxstFinishStatisticsRequest(&sr), 12) << a->uri;
    a->respType = sr.respType;
    a->body.assign(sr.text ? sr.text : "", sr.textLen);
    wxstReleaseStatisticsRequest(&sr);
    a->done = 1;
    return ASYNC_STATE_DONE;
}

Asker *Ask(const char *uri)
{
    Asker *a = new Asker();
    a->fe = static_cast<wxfeCtxT *>(calloc(1, sizeof(wxfeCtxT)));
    a->uri = uri;
    Async_StartFiberWithFreeFunc(FiberTypeStatsRequest, AskerFrame, &a->f, a, Async_Fiber_Null_Free, a);
    return a;
}

// Runs the scheduler until the condition holds (at most 20 s); the timer
// ticks once a round, and the timed waits are checked as the FiberCtrl
// thread checks them.
bool RunUntil(const std::function<bool()> &cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        statistics_timerCount.fetch_add(1);
        FiberSynch_CheckTimedFiber();
        Async_KeepGoing(nullptr);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

void Forget(Asker *a)
{
    free(a->fe);
    delete a;
}
}  // namespace

TEST(StatsPortTurns, PagesRenderOneAfterTheOther)
{
    Init();
    if (wxtdThread_GetProcessorCount() < 2) GTEST_SKIP() << "one processor: the thread layer renders inline";
    unlink(g_log.c_str());
    Asker *a = Ask("/top_process"), *b = Ask("/top_process"), *c = Ask("/hist_timed_stats");
    ASSERT_TRUE(RunUntil([&] { return a->done && b->done && c->done; }));
    EXPECT_EQ(ReadFile(g_log), "begin\nend\nbegin\nend\n") << "one top run at a time";
    for (Asker *x : {a, b}) {
        EXPECT_EQ(x->respType, wxstRespOk);
        EXPECT_NE(x->body.find("<TH>PID</TH>"), std::string::npos) << x->body.substr(0, 300);
        EXPECT_EQ(x->body.find("Timed Statistics"), std::string::npos) << "each request has its own page";
    }
    EXPECT_NE(c->body.find("Timed Statistics"), std::string::npos);
    EXPECT_EQ(StatsReqCtx.requestsInProgress.load(), 0);
    for (Asker *x : {a, b, c}) Forget(x);

    // Two group pages at once: both come, and the last one of the burst
    // loads the page-activity countdown with 60 seconds of ticks.
    StatsReqCtx.activityCountdown.store(0);
    Asker *g1 = Ask("/stats_mgr10"), *g2 = Ask("/stats_mgr5");
    ASSERT_TRUE(RunUntil([&] { return g1->done && g2->done; }));
    EXPECT_NE(g1->body.find("Site-specific Timed Stats"), std::string::npos);
    EXPECT_NE(g2->body.find("Host-aggregated Timed Stats"), std::string::npos);
    EXPECT_EQ(g1->body.find("Host-aggregated Timed Stats"), std::string::npos);
    EXPECT_EQ(StatsReqCtx.activityCountdown.load(), 600);
    EXPECT_EQ(StatsReqCtx.requestsInProgress.load(), 0);
    for (Asker *x : {g1, g2}) Forget(x);
}

TEST(StatsPortTurns, AClientThatGoesAwayWhileItsPageRendersBlocksNobody)
{
    Init();
    if (wxtdThread_GetProcessorCount() < 2) GTEST_SKIP() << "one processor: the thread layer renders inline";
    unlink(g_log.c_str());
    Asker *gone = Ask("/top_process");
    ASSERT_TRUE(RunUntil([&] { return ReadFile(g_log) == "begin\n"; }));
    // The connection's fiber ends while the Worker renders.
    Async_TerminateFiber(&gone->f);
    EXPECT_EQ(StatsReqCtx.requestsInProgress.load(), 0);
    // The Worker finishes, gives the turn back and frees the request.
    Asker *next = Ask("/stats_mgr");
    ASSERT_TRUE(RunUntil([&] { return next->done != 0; }));
    EXPECT_EQ(ReadFile(g_log), "begin\nend\n") << "the next page waited for the render that had begun";
    EXPECT_NE(next->body.find("Tavrin Marlpost Statistics Information"), std::string::npos);
    Forget(gone);
    Forget(next);
}
