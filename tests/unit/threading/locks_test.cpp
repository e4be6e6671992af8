// Mutexes, condition variables, conditions and read-write locks, on real
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A condition variable and its mutex, made and deleted with the test.
struct CondVarFixture : ::testing::Test {
    wxtdMutexT m;
    wxtdCondVarT cv;
    void SetUp() override
    {
        memset(&m, 0, sizeof m);
        memset(&cv, 0, sizeof cv);
        wxtdMutex_NewF(&m, WXMM_COMMENT);
        wxtdCondVar_NewF(&cv, &m, WXMM_COMMENT);
    }
    void TearDown() override
    {
        wxtdCondVar_DeleteF(&cv, WXMM_COMMENT);
        wxtdMutex_DeleteF(&m, WXMM_COMMENT);
    }
    // Timed wait with the mutex held; result and elapsed milliseconds.
    int Wait(uint32_t ms, int64_t *elapsed = nullptr)
    {
        auto t0 = Clock::now();
        wxtdMutex_WaitForLockF(&m, WXMM_COMMENT);
        int rc = wxtdCondVar_TimedWaitForSignalF(&cv, &m, ms, WXMM_COMMENT);
        wxtdMutex_UnlockF(&m, WXMM_COMMENT);
        if (elapsed) *elapsed = MsSince(t0);
        return rc;
    }
    void Locked(void (*op)(wxtdCondVarT *))
    {
        wxtdMutex_WaitForLockF(&m, WXMM_COMMENT);
        op(&cv);
        wxtdMutex_UnlockF(&m, WXMM_COMMENT);
    }
    // Blocks until n threads wait on the variable.
    void AwaitWaiters(uint32_t n)
    {
        for (int i = 0; i < 5000; ++i) {
            wxtdMutex_WaitForLockF(&m, WXMM_COMMENT);
            uint32_t w = cv.waiters;
            wxtdMutex_UnlockF(&m, WXMM_COMMENT);
            if (w >= n) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "waiters did not arrive";
    }
};

// Signals and broadcasts sent while nobody waits, followed by waits: 'S'
// signal, 'B' broadcast; each expected result is one 150 ms wait.
struct NoWaiterCase {
    const char      *name;
    int              mode;      // signal mode
    const char      *ops;
    std::vector<int> waits;
};

const NoWaiterCase kNoWaiterCases[] = {
    {"remembered signal", 1, "S", {1, 0}},
    {"signal dropped in drop mode", 0, "S", {0}},
    {"two signals remembered as one", 1, "SS", {1, 0}},
    {"broadcast without waiter, remember mode", 1, "B", {1, 0}},
    {"broadcast without waiter, drop mode", 0, "B", {1, 0}},
    {"signal after a remembered broadcast adds nothing", 1, "BS", {1, 0}},
    {"nothing sent", 1, "", {0}},
};

TEST_F(CondVarFixture, SignalsWithoutWaiter)
{
    for (const NoWaiterCase &c : kNoWaiterCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        wxtdCondVar_SetSignalModeF(&cv, c.mode);
        for (const char *p = c.ops; *p; ++p) Locked(*p == 'S' ? wxtdCondVar_SignalF : wxtdCondVar_BroadcastF);
        for (int expected : c.waits) {
            int64_t ms = 0;
            EXPECT_EQ(Wait(150, &ms), expected);
            // 1: the remembered signal ended the wait, not its time.
            if (expected == 0) {
                EXPECT_GE(ms, 140) << "a wait without signal runs out";
            }
        }
    }
}

TEST_F(CondVarFixture, SignalWakesOneWaiter)
{
    std::atomic<int> woken{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
        ts.emplace_back([&] { if (Wait(1500) == 1) woken.fetch_add(1); });
    AwaitWaiters(2);
    Locked(wxtdCondVar_SignalF);
    for (auto &t : ts) t.join();
    EXPECT_EQ(woken.load(), 1);
}

// Signals sent back to back to threads that all wait wake one thread each,
// up to the number of waiters: a signal still on its way to one waiter
// does not swallow the next.  Further signals are not kept.
TEST_F(CondVarFixture, BackToBackSignalsWakeAsManyWaiters)
{
    struct Case {
        int waiters;
        int signals;
        int woken;
    };
    for (Case c : {Case{2, 2, 2}, Case{3, 2, 2}, Case{2, 3, 2}}) {
        SCOPED_TRACE(std::to_string(c.waiters) + " waiters, " + std::to_string(c.signals) + " signals");
        std::atomic<int> woken{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < c.waiters; ++i)
            ts.emplace_back([&] { if (Wait(1500) == 1) woken.fetch_add(1); });
        AwaitWaiters(static_cast<uint32_t>(c.waiters));
        wxtdMutex_WaitForLockF(&m, WXMM_COMMENT);
        for (int i = 0; i < c.signals; ++i) wxtdCondVar_SignalF(&cv);
        wxtdMutex_UnlockF(&m, WXMM_COMMENT);
        for (auto &t : ts) t.join();
        EXPECT_EQ(woken.load(), c.woken);
        int64_t ms = 0;
        EXPECT_EQ(Wait(150, &ms), 0) << "a signal beyond the waiters is not remembered";
        EXPECT_EQ(cv.pending, 0u);
    }
}

// A broadcast to three waiters wakes all three; one further wait returns
// at once, and a signal sent in between is not kept.
TEST_F(CondVarFixture, BroadcastRemainder)
{
    std::atomic<int> woken{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] { if (Wait(3000) == 1) woken.fetch_add(1); });
    AwaitWaiters(3);
    Locked(wxtdCondVar_BroadcastF);
    for (auto &t : ts) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(cv.bcastRemain, 1u);

    Locked(wxtdCondVar_SignalF);   // dropped: the broadcast still owes one return
    int64_t ms = 0;
    EXPECT_EQ(Wait(150, &ms), 1);
    EXPECT_EQ(Wait(150, &ms), 0);
    EXPECT_GE(ms, 140);
}

TEST_F(CondVarFixture, ZeroMillisecondsWaitsUntilSignalled)
{
    std::thread t([&] {
        AwaitWaiters(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Locked(wxtdCondVar_SignalF);
    });
    int64_t ms = 0;
    EXPECT_EQ(Wait(0, &ms), 1);
    EXPECT_GE(ms, 190);
    t.join();
}

TEST(Mutex, ValidityAndTryLock)
{
    wxtdMutexT zeroed;
    memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(wxtdMutex_IsValidF(&zeroed, WXMM_COMMENT), 0);

    wxtdMutexT m;
    wxtdMutex_NewF(&m, WXMM_COMMENT);
    EXPECT_EQ(wxtdMutex_IsValidF(&m, WXMM_COMMENT), 1);
    wxtdMutex_WaitForLockF(&m, WXMM_COMMENT);
    int other = -1;
    std::thread([&] { other = wxtdMutex_TryToLockF(&m, WXMM_COMMENT); }).join();
    EXPECT_EQ(other, 0);
    wxtdMutex_UnlockF(&m, WXMM_COMMENT);
    std::thread([&] {
        other = wxtdMutex_TryToLockF(&m, WXMM_COMMENT);
        if (other) wxtdMutex_UnlockF(&m, WXMM_COMMENT);
    }).join();
    EXPECT_EQ(other, 1);
    wxtdMutex_DeleteF(&m, WXMM_COMMENT);
    EXPECT_EQ(wxtdMutex_IsValidF(&m, WXMM_COMMENT), 0);
}

struct ConditionFixture : ::testing::Test {
    wxtdConditionT c;
    void SetUp() override
    {
        memset(static_cast<void *>(&c), 0, sizeof c);
        wxtdCondition_NewF(&c, WXMM_COMMENT);
    }
    void TearDown() override
    {
        if (wxtdCondition_IsValidF(&c, WXMM_COMMENT)) wxtdCondition_DeleteF(&c, WXMM_COMMENT);
    }
};

TEST_F(ConditionFixture, TryLockWhileHeldLeavesHolders)
{
    wxtdCondition_WaitForLockF(&c, WXMM_COMMENT);
    EXPECT_EQ(c.holders, 1);
    int other = -1;
    std::thread([&] { other = wxtdCondition_TryToLockF(&c, WXMM_COMMENT); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(c.holders, 1);
    wxtdCondition_UnlockF(&c, WXMM_COMMENT);
    EXPECT_EQ(c.holders, 0);
}

TEST_F(ConditionFixture, SynchronizeByOnlyHolderReturnsAtOnce)
{
    // No waiter to wait for: it returns (the run's time-out ends a hang).
    wxtdCondition_SynchronizeF(&c, WXMM_COMMENT);
    EXPECT_EQ(c.holders, 0);
    // The broadcast found nobody and is remembered for the next wait.
    wxtdCondition_WaitForLockF(&c, WXMM_COMMENT);
    EXPECT_EQ(wxtdCondition_TimedWaitForSignalF(&c, 150, WXMM_COMMENT), 1);
    wxtdCondition_UnlockF(&c, WXMM_COMMENT);
}

// A signal given while nobody waits is remembered and lets the next waiter
// through at once, in both programs (marlposta's conditions run on this
// layer too); a second wait then waits out its time.
TEST_F(ConditionFixture, SignalWithNobodyWaitingIsRemembered)
{
    wxtdCondition_WaitForLockF(&c, WXMM_COMMENT);
    wxtdCondition_SignalF(&c, WXMM_COMMENT);
    EXPECT_EQ(wxtdCondition_TimedWaitForSignalF(&c, 60000, WXMM_COMMENT), 1);
    EXPECT_EQ(wxtdCondition_TimedWaitForSignalF(&c, 20, WXMM_COMMENT), 0);
    wxtdCondition_UnlockF(&c, WXMM_COMMENT);
}

// Synchronisation wakes every waiter and returns only when all have left.
TEST_F(ConditionFixture, SynchronizeWaitsForWaitersToLeave)
{
    std::atomic<int> left{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            wxtdCondition_WaitForLockF(&c, WXMM_COMMENT);
            wxtdCondition_WaitForSignalF(&c, WXMM_COMMENT);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            left.fetch_add(1);
            wxtdCondition_UnlockF(&c, WXMM_COMMENT);
        });
    while (c.waiters.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wxtdCondition_SynchronizeF(&c, WXMM_COMMENT);
    EXPECT_EQ(left.load(), 3);
    for (auto &t : ts) t.join();
}

TEST_F(ConditionFixture, DeleteWakesWaitersAndInvalidates)
{
    std::thread t([&] {
        wxtdCondition_WaitForLockF(&c, WXMM_COMMENT);
        wxtdCondition_WaitForSignalF(&c, WXMM_COMMENT);
        wxtdCondition_UnlockF(&c, WXMM_COMMENT);
    });
    while (c.waiters.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wxtdCondition_DeleteF(&c, WXMM_COMMENT);
    t.join();
    EXPECT_EQ(wxtdCondition_IsValidF(&c, WXMM_COMMENT), 0);
    EXPECT_EQ(wxtdMutex_IsValidF(&c.mutex, WXMM_COMMENT), 0);

    wxtdConditionT zeroed;
    memset(static_cast<void *>(&zeroed), 0, sizeof zeroed);
    EXPECT_EQ(wxtdCondition_IsValidF(&zeroed, WXMM_COMMENT), 0);
}

TEST(RWLock, ReadersShareWritersExclude)
{
    wxtdRWLockT l;
    memset(&l, 0, sizeof l);
    wxtdRWLock_NewF(&l, WXMM_COMMENT);
    EXPECT_EQ(l.magic, 0x56781234u);
    EXPECT_EQ(l.flags, 16u);

    wxtdRWLock_ReadLockF(&l, WXMM_COMMENT);
    std::atomic<int> secondReader{0};
    std::thread([&] {
        wxtdRWLock_ReadLockF(&l, WXMM_COMMENT);
        secondReader = 1;
        wxtdRWLock_UnlockF(&l, WXMM_COMMENT);
    }).join();
    EXPECT_EQ(secondReader.load(), 1);

    std::atomic<int> written{0};
    std::thread writer([&] {
        wxtdRWLock_WriteLockF(&l, WXMM_COMMENT);
        written = 1;
        wxtdRWLock_UnlockF(&l, WXMM_COMMENT);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(written.load(), 0) << "a writer waits for the reader";
    wxtdRWLock_UnlockF(&l, WXMM_COMMENT);
    writer.join();
    EXPECT_EQ(written.load(), 1);
    wxtdRWLock_DeleteF(&l, WXMM_COMMENT);
    EXPECT_EQ(l.flags, 16u) << "deletion keeps the valid flag";
}

}  // namespace
