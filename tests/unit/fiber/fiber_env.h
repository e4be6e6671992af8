// Shared set-up of the fiber tests: the memory manager, the thread table,
// the scheduler and the timed fibers, made once per test program.  The
// tests drive the scheduler directly on the test thread; no MainService
// thread exists, so resumes of it have no effect.
#ifndef FIBER_ENV_H
#define FIBER_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

inline void FiberTestInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
}

// A fiber record with room for the test's own data behind it.
struct TestFiber {
    Fiber f;
    int   id;
    int   freed;
    int   msg;
};

inline int g_testFibersFreed = 0;
inline void TestFiberFree(Fiber *f)
{
    ++g_testFibersFreed;
    wxmmFreeF(f, WXMM_COMMENT);
}

inline TestFiber *StartTestFiber(int id, AsyncStateFn fn, void *arg = nullptr, int32_t type = FiberTypeGeneric)
{
    TestFiber *t = static_cast<TestFiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(TestFiber), &initValZero_wxmmg,
                                                        WXMM_COMMENT));
    t->id = id;
    Async_StartFiberWithFreeFunc(type, fn, &t->f, arg, TestFiberFree, t);
    return t;
}

inline int TestFiberId() { return static_cast<TestFiber *>(Async_GetCurrentFiber()->pContext)->id; }

inline int FiberCount()
{
    int n = 0;
    for (Fiber *p = ptiFibers.load(); p; p = p->pNext) ++n;
    return n;
}

// Runs the scheduler until no fiber is left or it returns with every fiber
// blocked; at most a bounded number of calls.
inline void RunScheduler(int calls = 1)
{
    for (int i = 0; i < calls; ++i) Async_KeepGoing(nullptr);
}

// Fiber tests start from an empty scheduler.
class FiberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FiberTestInit();
        Async_TerminateAllFibers();
        g_testFibersFreed = 0;
    }
    void TearDown() override { Async_TerminateAllFibers(); }
};

#endif
