// The pool of compression contexts with one context: fibers that find it
// taken wait on the pool and go on, in arrival order, as it is returned;
// a count of 0 is refused when the configuration is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "../compression/co_env.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "string/wxstr.h"

namespace {

CondVar g_gate;                 // holds a fiber that has its context, as a fetch waiting for more body
std::vector<int> g_order;       // fibers in the order they got a context
std::vector<int> g_arrivals;    // fibers in the order they began to wait
std::vector<std::string> g_out; // each fiber's gzip output, by id

struct Job {
    Fiber f;
    int id;
    wxmmCtx *ctx;
    wxcoBackendCompressT *rec;
};

std::string Body(int id) { return cotest::Text(20000 + 1000 * static_cast<size_t>(id), static_cast<uint32_t>(id) + 1); }

int64_t Feed(Job *j, const std::string &bytes)
{
    wxbrBrigadeT *in = cotest::BrigadeOf(j->ctx, {bytes});
    const int64_t n = wxCompressBrigade(j->rec, in, 0);
    wxbrDestroyBrigadeF(globalBrigadeCtx, in, 0, WXMM_COMMENT);
    return n;
}

// state 0: get a context (or wait for one and come back to state 0);
// 1: start, compress the first half and wait at the gate;
// 2: the second half, finish, give the context back.
int32_t CompressFiber(int32_t state, void **)
{
    Job *j = reinterpret_cast<Job *>(Async_GetCurrentFiber());
    const std::string body = Body(j->id);
    switch (state) {
    case 0:
        if (!wxCompressDocBufferCreateContext(j->ctx, &j->rec)) {
            if (std::find(g_arrivals.begin(), g_arrivals.end(), j->id) == g_arrivals.end()) g_arrivals.push_back(j->id);
            return 0;
        }
        g_order.push_back(j->id);
        return 1;
    case 1:
        EXPECT_EQ(wxCompressInitBrigade(&j->rec->base), 10);
        EXPECT_GE(Feed(j, body.substr(0, body.size() / 2)), 0);
        CondVar_Wait(&g_gate);
        return 2;
    case 2:
        EXPECT_GE(Feed(j, body.substr(body.size() / 2)), 0);
        EXPECT_GT(wxCompressFinishBrigade(&j->rec->base), 0);
        g_out[static_cast<size_t>(j->id)] = cotest::Bytes(j->rec->base.pOutBrigade);
        wxCompressDestroyBrigade(&j->rec->base);
        wxCompressRelinquishCompressionContext(&j->rec->base);
        return ASYNC_STATE_DONE;
    default:
        wxCompressRelinquishCompressionContext(&j->rec->base);
        return ASYNC_STATE_DONE;
    }
}

void FreeJob(Fiber *f)
{
    Job *j = reinterpret_cast<Job *>(f);
    wxCompressDocBufferFreeContext(j->rec);
    wxmmFreeCtxF(j->ctx, 0, WXMM_COMMENT);
    wxmmFreeF(j, WXMM_COMMENT);
}

void StartJob(int id)
{
    Job *j = static_cast<Job *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(Job), &initValZero_wxmmg, WXMM_COMMENT));
    j->id = id;
    j->ctx = wxmmCreateCtxF(wxmmUsageOSRequest, WXMM_COMMENT);
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, CompressFiber, &j->f, nullptr, FreeJob, nullptr);
}

void Start()
{
    static bool done = false;
    if (done) return;
    done = true;
    cotest::Start(1);
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
    CondVar_Init(&g_gate);
}

uint32_t Waiting() { return FiberList_GetNumFibers(&wxGzCompContextList.waitCondVar.list); }

TEST(Pool, FibersWaitForTheOneContextAndGoOnInTurn)
{
    Start();
    wxcoPoolT &p = wxGzCompContextList;
    ASSERT_EQ(p.nContexts, 1u);
    ASSERT_EQ(wxcoStatsXCnt(0), 2u);
    wxcoCtxT *only = p.contexts[0];
    g_out.assign(3, "");
    for (int id = 0; id < 3; ++id) StartJob(id);
    Async_KeepGoing(nullptr);
    // The first to run holds the context at the gate; the others wait on
    // the pool.
    ASSERT_EQ(g_order.size(), 1u);
    EXPECT_EQ(p.pFreeList, nullptr);
    EXPECT_EQ(only->stats.wxcoCtxInUse.curSinceReset, 1u);
    EXPECT_EQ(Waiting(), 2u);
    for (size_t turn = 1; turn <= 3; ++turn) {
        CondVar_Broadcast(&g_gate);
        Async_KeepGoing(nullptr);
        ASSERT_EQ(g_order.size(), turn < 3 ? turn + 1 : 3u);
        EXPECT_EQ(Waiting(), turn < 3 ? 2 - turn : 0u);
    }
    EXPECT_EQ(p.pFreeList, only);
    EXPECT_EQ(only->stats.wxcoCtxInUse.curSinceReset, 0u);
    // Each return found no other context free.
    EXPECT_EQ(only->stats.wxcoFibersWaiting.curSinceReset, 3u);
    EXPECT_EQ(p.aggregated.wxcoOperationCount.curSinceReset, 3u);
    EXPECT_EQ(p.aggregated.wxcoStartCount.curSinceReset, 3u);
    EXPECT_EQ(only->stats.wxcoStartCount.curSinceReset, 3u);
    uint64_t in = 0;
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE(id);
        std::string back;
        ASSERT_TRUE(cotest::Inflate(g_out[static_cast<size_t>(id)], &back));
        EXPECT_TRUE(back == Body(id));
        in += Body(id).size();
    }
    EXPECT_EQ(only->stats.wxcoUncompressSize.curSinceReset, in);
    // The waiters got the context in the order they began to wait.
    ASSERT_EQ(g_arrivals.size(), 2u);
    EXPECT_EQ(g_order, (std::vector<int>{g_order[0], g_arrivals[0], g_arrivals[1]}));
}

TEST(Pool, ZeroContextsAreRefusedWhenTheConfigurationIsLoaded)
{
    Start();
    wxstrInit();
    const struct {
        const char *value;   // null: not given
        uint32_t count;
        int invalid;
    } cases[] = {{nullptr, 10, 0}, {"0", 10, 1}, {"1", 1, 0}, {"25", 25, 0}, {"-1", 10, 1}, {"ten", 10, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        XMLCfg_TweakReset();
        if (c.value) XMLCfg_TweakFindAndSaveValue("NUMCOMPRESSIONCONTEXT", c.value, pDefaultCtx_wxmmg);
        globalCfg.diagnostics = nullptr;
        XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
        ASSERT_NE(globalCfg.internal, nullptr);
        EXPECT_EQ(globalCfg.internal->misc->numCompressionContext, c.count);
        int invalid = -1;
        for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
            if (strcmp(g_TweakParams[i].name, "NUMCOMPRESSIONCONTEXT") == 0) invalid = g_TweakParams[i].invalid;
        EXPECT_EQ(invalid, c.invalid);
    }
    XMLCfg_TweakReset();
    globalCfg.internal = nullptr;
}

}  // namespace
