// Helpers of the memory manager tests that need a process of their own:
// a fresh run of this test program (nothing configured or registered yet),
// checks that end the child with a message, and a real MainService thread
// that runs the test's work inside a fiber step.
#ifndef MM_CHILD_H
#define MM_CHILD_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

// In a child: a failed check prints where and ends the child with 3.
#define CHILD_CHECK(cond)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);   \
            fflush(stderr);                                                      \
            _exit(3);                                                            \
        }                                                                        \
    } while (0)
#define CHILD_CHECK_EQ(a, b)                                                                       \
    do {                                                                                           \
        const unsigned long long a_ = static_cast<unsigned long long>(a);                          \
        const unsigned long long b_ = static_cast<unsigned long long>(b);                          \
        if (a_ != b_) {                                                                            \
            fprintf(stderr, "check failed at line %d: %s == %s (%llu, %llu)\n", __LINE__, #a, #b, a_, \
                    b_);                                                                           \
            fflush(stderr);                                                                        \
            _exit(3);                                                                              \
        }                                                                                          \
    } while (0)

// Runs fn in a fresh process of this program and expects it to end with 0.
inline void InFreshProcess(const std::function<void()> &fn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            fn();
            fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "fast");
}

inline bool WaitFor(const std::function<bool()> &pred, int ms = 10000)
{
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// ---- A MainService thread running the scheduler ----------------------------

inline std::atomic<int> g_msStop{0};
// Work that the MainService thread does outside any fiber step.
inline std::function<void()> g_msOutsideWork;
inline std::atomic<int> g_msOutsideWanted{0};

inline int MainServiceLoop(wxtdThreadT *thread)
{
    wxtdThread_SetSignalModeF(wxtdTypeMainService, 0, 1, WXMM_COMMENT);
    while (!g_msStop.load()) {
        if (g_msOutsideWanted.load() == 1) {
            g_msOutsideWork();
            g_msOutsideWanted.store(2);
        }
        Async_KeepGoing(thread);
        wxtdThread_TimedSuspendF(wxtdTypeMainService, 0, 20, WXMM_COMMENT);
    }
    return 0;
}

inline void StartMainService()
{
    wxtdThread_InitF(WXMM_COMMENT);
    Async_Init();
    g_msStop.store(0);
    CHILD_CHECK(wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, MainServiceLoop, nullptr, WXMM_COMMENT));
}

inline void StopMainService()
{
    g_msStop.store(1);
    wxtdThread_ResumeF(wxtdTypeMainService, 0, WXMM_COMMENT);
    wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
}

// A fiber whose single step runs the job.
struct JobFiber {
    Fiber                 f;
    std::function<void()> job;
    std::atomic<int>      done{0};
};

inline int32_t JobStep(int32_t, void **)
{
    JobFiber *j = static_cast<JobFiber *>(Async_GetCurrentFiber()->pContext);
    j->job();
    j->done.store(1);
    return ASYNC_STATE_DONE;
}

// Runs the job in a fiber step on the MainService thread and waits for it.
inline void RunInFiber(const std::function<void()> &job)
{
    void *mem = wxmmMallocF(pDefaultCtx_wxmmg, sizeof(JobFiber), &initValZero_wxmmg, WXMM_COMMENT);
    JobFiber *j = new (mem) JobFiber();
    j->job = job;
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, JobStep, &j->f, nullptr, Async_Fiber_Null_Free, j);
    Async_ResumeMainService();
    CHILD_CHECK(WaitFor([j] { return j->done.load() == 1; }));
    // The record stays: the scheduler unlinks it after the step.
}

// Runs the work on the MainService thread outside any fiber step.
inline void RunOnMainServiceOutsideFibers(const std::function<void()> &work)
{
    g_msOutsideWork = work;
    g_msOutsideWanted.store(1);
    wxtdThread_ResumeF(wxtdTypeMainService, 0, WXMM_COMMENT);
    CHILD_CHECK(WaitFor([] { return g_msOutsideWanted.load() == 2; }));
    g_msOutsideWanted.store(0);
}

#endif
