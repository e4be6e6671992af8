// Fiber synchronisation: condition variables, integer messages,
// semaphores and timed fibers.  The statistics timer's tick counter is
// moved by hand (10 ticks a second) and the timed-fiber check is called
// directly, as the FiberCtrl thread would.
#include "fiber_env.h"
#include "proc.h"

namespace {

// Moves the clock on by at least the check interval and runs the check.
void AdvanceAndCheck(int64_t ticks)
{
    // The counter moves first because the check compares it with the time of its last run. Ten
    // ticks make one second, and a step that leaves less than a second since the last check wakes
    // nobody.
    statistics_timerCount.fetch_add(static_cast<uint64_t>(ticks));
    FiberSynch_CheckTimedFiber();
}

// These sit at namespace scope because fiber bodies are plain functions that cannot capture a
// test's locals. SetUp reinitialises them, so no waiter or count carries over from one test to the
// next.
CondVar g_cv;
CondVar g_cv2;
int g_wakes = 0;

class SynchTest : public FiberTest {
protected:
    void SetUp() override
    {
        FiberTest::SetUp();
        CondVar_Init(&g_cv);
        CondVar_Init(&g_cv2);
        g_wakes = 0;
    }
};

// ---- Condition variables ---------------------------------------------------------

int32_t WaitThenCount(int32_t state, void **)
{
    // A fiber body is a state machine: the value it returns is the state it gets on its next run.
    // The wait only marks the fiber as blocked and comes back here, so the code that follows a
    // wake-up must sit in the next state.
    switch (state) {
    case 0:
        CondVar_Wait(&g_cv);
        return 1;
    case 1:
        ++g_wakes;
        return ASYNC_STATE_DONE;
    default:
        return ASYNC_STATE_DONE;
    }
}

TEST_F(SynchTest, SignalOnEmptyDoesNothingSignalWakesOneBroadcastAll)
{
    CondVar_Signal(&g_cv);
    CondVar_Broadcast(&g_cv);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);

    // The fibers reach their wait only when Async_KeepGoing runs them, so the list is checked
    // after that call.
    for (int i = 0; i < 3; ++i) StartTestFiber(i, WaitThenCount);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 3u);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 0);

    CondVar_Signal(&g_cv);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 2u);

    CondVar_Broadcast(&g_cv);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);
    Async_KeepGoing(nullptr);
    // One wake came from the signal and two from the broadcast.
    EXPECT_EQ(g_wakes, 3);
    EXPECT_EQ(FiberCount(), 0);
}

TEST_F(SynchTest, WaitersWakeInArrivalOrder)
{
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. It is cleared because it outlives a repeated run of the test.
    static std::vector<int> order;
    order.clear();
    // Started one at a time so that they wait in the order 0, 1, 2.
    for (int i = 0; i < 3; ++i) {
        StartTestFiber(i, [](int32_t state, void **) -> int32_t {
            if (state == 0) {
                CondVar_Wait(&g_cv);
                return 1;
            }
            order.push_back(TestFiberId());
            return ASYNC_STATE_DONE;
        });
        Async_KeepGoing(nullptr);
    }
    for (int i = 0; i < 3; ++i) {
        CondVar_Signal(&g_cv);
        Async_KeepGoing(nullptr);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A 2-second timed wait, signalled after 1 second by a fiber that sleeps
// for 1 second, wakes once, at the signal, and leaves no timed entry.
int32_t TimedWaiter(int32_t state, void **)
{
    switch (state) {
    case 0:
        // The time-out is in seconds: 2 here means 20 ticks.
        CondVar_WaitWithTimeout(&g_cv, 2);
        return 1;
    case 1:
        ++g_wakes;
        // Parking on a second variable keeps the fiber alive, so the test can still read its flags
        // after the first wake and see whether the old time-out disturbs this new wait.
        CondVar_Wait(&g_cv2);   // stays alive, waiting elsewhere
        return 2;
    default:
        return ASYNC_STATE_DONE;
    }
}

int32_t SleepThenSignal(int32_t state, void **)
{
    if (state == 0) {
        // Unlike the condition variable's time-out, this delay is given in ticks, hence the
        // multiplication.
        FiberSynch_BlockTimedFiber(1 * statistics_timerIntervalsPerSecond);
        return 1;
    }
    if (state == 1) CondVar_Signal(&g_cv);
    return ASYNC_STATE_DONE;
}

TEST_F(SynchTest, TimedWaitSignalledEarlyWakesOnceAndLeavesNoEntry)
{
    const uint32_t before = FiberSynch_GetTimedCount();
    TestFiber *w = StartTestFiber(1, TimedWaiter);
    Async_KeepGoing(nullptr);
    StartTestFiber(2, SleepThenSignal);
    Async_KeepGoing(nullptr);
    // Two entries: the waiter's 2-second time-out and the signaller's 1-second sleep.
    EXPECT_EQ(FiberSynch_GetTimedCount(), before + 2);
    EXPECT_EQ(w->f.bIsTimedBlocked.load(), 1);

    // At tick 10 only the sleeper is due; the waiter's time-out falls at tick 20. The check merely
    // makes the sleeper runnable, so g_wakes stays 0 until the scheduler runs.
    AdvanceAndCheck(10);        // 1 s: the signaller wakes
    EXPECT_EQ(g_wakes, 0);
    Async_KeepGoing(nullptr);   // it signals; the waiter wakes and runs
    EXPECT_EQ(g_wakes, 1);
    EXPECT_EQ(w->f.bIsTimedBlocked.load(), 0);
    // The check removed the sleeper's entry, and the signal had to remove the waiter's as well. An
    // entry left behind would fire during the next step and end the unrelated wait on g_cv2.
    EXPECT_EQ(FiberSynch_GetTimedCount(), before);

    AdvanceAndCheck(20);        // 3 s: past the waiter's original time-out
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
    EXPECT_EQ(w->f.bBlocked.load(), 1);   // still waiting on the second variable
}

int32_t TimedWaiterBlocksAfter(int32_t state, void **)
{
    if (state == 0) {
        CondVar_WaitWithTimeout(&g_cv, 1);
        return 1;
    }
    // An abort must end the fiber before the counter, or it would pass for a wake-up.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    ++g_wakes;
    // The fiber blocks again instead of ending. A second, unwanted wake would re-enter with state
    // 2 and count once more, so g_wakes equal to 1 proves a single wake.
    Async_BlockCurrentFiber();
    return 2;
}

TEST_F(SynchTest, BroadcastOverATimedOutWaiterWakesNobodyAndEmptiesTheList)
{
    TestFiber *w = StartTestFiber(1, TimedWaiterBlocksAfter);
    Async_KeepGoing(nullptr);
    AdvanceAndCheck(10);   // time-out: woken, its element still listed
    EXPECT_EQ(w->f.bBlocked.load(), 0);
    EXPECT_EQ(w->f.pWaitedCondVar.load(), nullptr);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 1u);
    // The waiter is already runnable, so the broadcast has only its leftover list element to clear
    // away.
    CondVar_Broadcast(&g_cv);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);   // once, from the time-out
}

// The counterpart of the previous test: with no broadcast or signal, the waiter's own next run has
// to take its element off the list.
TEST_F(SynchTest, TimedOutWaiterLeavesTheListWhenItRunsAgain)
{
    StartTestFiber(1, TimedWaiterBlocksAfter);
    Async_KeepGoing(nullptr);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);
}

// The waiter's element lives in its own frame blocks; a waiter that timed
// out and ended must not be reached by a later signal (run under ASan).
int32_t TimedWaiterThenEnds(int32_t state, void **)
{
    if (state == 0) {
        CondVar_WaitWithTimeout(&g_cv, 1);
        return 1;
    }
    ++g_wakes;
    return ASYNC_STATE_DONE;
}

TEST_F(SynchTest, TimedOutWaiterThatEndedIsNotTouchedBySignal)
{
    StartTestFiber(1, TimedWaiterThenEnds);
    Async_KeepGoing(nullptr);
    // Started only after the first fiber is waiting, so the timed waiter is at the head, where a
    // signal would meet its element first.
    StartTestFiber(2, WaitThenCount);   // a live waiter behind it
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 2u);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);   // the timed-out waiter ends and is freed
    EXPECT_EQ(g_testFibersFreed, 1);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 1u);
    CondVar_Signal(&g_cv);
    Async_KeepGoing(nullptr);
    // One wake from the time-out and one from the signal, which must reach the live waiter rather
    // than be lost on the one that ended.
    EXPECT_EQ(g_wakes, 2);
    EXPECT_EQ(g_testFibersFreed, 2);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);
}

TEST_F(SynchTest, TerminatedWaiterLeavesListAndTimedArray)
{
    const uint32_t before = FiberSynch_GetTimedCount();
    TestFiber *w = StartTestFiber(1, [](int32_t state, void **) -> int32_t {
        if (state == 0) {
            CondVar_WaitWithTimeout(&g_cv, 5);
            return 1;
        }
        return ASYNC_STATE_DONE;
    });
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberSynch_GetTimedCount(), before + 1);
    // This frees the fiber, so w must not be read from here on. The fiber is registered in two
    // places at this point, the variable's list and the timed array, and must leave both.
    Async_TerminateFiber(&w->f);
    EXPECT_EQ(g_testFibersFreed, 1);
    EXPECT_EQ(CondVar_NoFibers(&g_cv), 1);
    EXPECT_EQ(FiberSynch_GetTimedCount(), before);
    CondVar_Signal(&g_cv);
    // 60 ticks is 6 seconds, past the 5-second time-out, so an entry left behind would now lead to
    // the freed fiber.
    AdvanceAndCheck(60);
}

// ---- Integer messages --------------------------------------------------------

FiberListT g_msgList;

int32_t MsgWaiter(int32_t state, void **)
{
    TestFiber *t = static_cast<TestFiber *>(Async_GetCurrentFiber()->pContext);
    if (state == 0) {
        // The slot belongs to the TestFiber and not to a local, because the signaller writes it
        // after this call has returned.
        CondVar_WaitForMsg(&g_msgList, &t->msg);
        return 1;
    }
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    ++g_wakes;
    Async_BlockCurrentFiber();
    return 2;
}

TEST_F(SynchTest, RewriteIntMsgChangesMatchingSlotsAndWakesNobody)
{
    // SetUp does not cover this list, so the test initialises it itself.
    FiberList_Init(&g_msgList);
    const int initial[] = {3, 5, 3};
    TestFiber *t[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = StartTestFiber(i, MsgWaiter);
        t[i]->msg = initial[i];
        Async_KeepGoing(nullptr);
    }
    // The slots go from 3, 5, 3 to -1, 5, -1.
    CondVar_Rewrite_IntMsg(&g_msgList, 3, -1);
    EXPECT_EQ(t[0]->msg, -1);
    EXPECT_EQ(t[1]->msg, 5);
    EXPECT_EQ(t[2]->msg, -1);
    for (TestFiber *x : t) EXPECT_EQ(x->f.bBlocked.load(), 1);
    EXPECT_EQ(FiberList_GetNumFibers(&g_msgList), 3u);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 0);

    // Signal: the head (first to wait) gets the value.
    EXPECT_EQ(CondVar_Signal_Write_IntMsg(&g_msgList, 7), 1);
    EXPECT_EQ(t[0]->msg, 7);
    EXPECT_EQ(t[0]->f.bBlocked.load(), 0);
    // Selective: the waiter whose slot holds -1 now is t[2].
    auto isMinusOne = [](Fiber *f, void *) -> int { return *f->pMsgSlot == -1; };
    // t[1] is now at the head but holds 5, so the search passes over it and takes t[2].
    EXPECT_EQ(CondVar_Signal_Write_IntMsg_Selective(&g_msgList, 9, isMinusOne, nullptr), 1);
    EXPECT_EQ(t[2]->msg, 9);
    // Only t[1] is left and it does not match, so the result is 0 and it stays listed for the
    // broadcast.
    EXPECT_EQ(CondVar_Signal_Write_IntMsg_Selective(&g_msgList, 9, isMinusOne, nullptr), 0);
    CondVar_Broadcast_Write_IntMsg(&g_msgList, 11);
    EXPECT_EQ(t[1]->msg, 11);
    EXPECT_EQ(FiberList_IsEmpty(&g_msgList), 1);
    EXPECT_EQ(CondVar_Signal_Write_IntMsg(&g_msgList, 1), 0);
    Async_KeepGoing(nullptr);
    // The three woken fibers, given 7, 9 and 11, all run in the single scheduler pass above.
    EXPECT_EQ(g_wakes, 3);
}

// ---- Fiber lists --------------------------------------------------------------

TEST_F(SynchTest, FiberListFifoExtractAndDestroy)
{
    // The scheduler is never run in this test, so the fibers do not enter their own wait and only
    // the local list links them.
    TestFiber *a = StartTestFiber(1, WaitThenCount);
    TestFiber *b = StartTestFiber(2, WaitThenCount);
    TestFiber *c = StartTestFiber(3, WaitThenCount);
    FiberListT l;
    FiberList_Init(&l);
    EXPECT_EQ(FiberList_IsEmpty(&l), 1);
    EXPECT_EQ(FiberList_RemoveFiber(&l), nullptr);
    FiberList_AddFiber(&a->f, &l);
    FiberList_AddFiber(&b->f, &l);
    FiberList_AddFiber(&c->f, &l);
    EXPECT_EQ(FiberList_GetNumFibers(&l), 3u);
    auto isB = [](Fiber *f, void *arg) -> int { return f == arg; };
    // Takes an element from the middle; a and c must stay linked in order, as the next removal
    // shows.
    EXPECT_EQ(FiberList_ExtractAFiber(&l, isB, &b->f), &b->f);
    EXPECT_EQ(FiberList_ExtractAFiber(&l, isB, &b->f), nullptr);
    EXPECT_EQ(FiberList_RemoveFiber(&l), &a->f);
    EXPECT_EQ(FiberList_GetNumFibers(&l), 1u);
    // c is still listed here, so this also covers destroying a list that is not empty.
    FiberList_Destroy(&l);
    EXPECT_EQ(FiberList_IsEmpty(&l), 1);
    // Every element went back to its fiber: only the first frame's block is lent.
    for (TestFiber *t : {a, b, c})
        for (int i = 1; i < ASYNC_FIBER_BLKS; ++i) EXPECT_EQ(t->f.blkInUse[i], 0u);
}

// ---- Semaphores -----------------------------------------------------------------

FiberSemaphore g_sem;
// Each entry is the fiber's id times 10 plus the result of Sema_Wait: 0 waiting, 1 unit taken, 2
// refused. So 22 means that fiber 2 was refused.
std::vector<int> g_semLog;

int32_t SemUser(int32_t state, void **)
{
    if (state == 0) return 1;
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    int r = Sema_Wait(&g_sem);
    g_semLog.push_back(TestFiberId() * 10 + r);
    // A waiter returns to state 1 and calls Sema_Wait again once woken, because the wake-up does
    // not hand it the unit.
    return r == 0 ? 1 : ASYNC_STATE_DONE;
}

TEST_F(SynchTest, SemaphoreWithoutUnitsAndLimitOne)
{
    // No units and room for one waiter, so the second fiber is turned away.
    Semaphore_Init(&g_sem, 0, 1);
    g_semLog.clear();
    StartTestFiber(1, SemUser);
    Async_KeepGoing(nullptr);   // fiber 1 waits: 0
    StartTestFiber(2, SemUser);
    Async_KeepGoing(nullptr);   // fiber 2 is refused: 2
    EXPECT_EQ(g_semLog, (std::vector<int>{10, 22}));
    Sema_Post(&g_sem);          // wakes fiber 1, leaves 1 unit
    EXPECT_EQ(g_sem.units, 1);
    Async_KeepGoing(nullptr);   // fiber 1 takes it on its retry
    EXPECT_EQ(g_semLog, (std::vector<int>{10, 22, 11}));
    EXPECT_EQ(g_sem.units, 0);
    EXPECT_EQ(FiberCount(), 0);
    Sema_Destroy(&g_sem);
}

TEST_F(SynchTest, SemaphoreWithoutLimitNeverRefuses)
{
    Semaphore_Init(&g_sem, 1, -1);
    g_semLog.clear();
    for (int i = 1; i <= 5; ++i) StartTestFiber(i, SemUser);
    Async_KeepGoing(nullptr);
    int taken = 0, waiting = 0, refused = 0;
    for (int v : g_semLog) {
        taken += v % 10 == 1;
        waiting += v % 10 == 0;
        refused += v % 10 == 2;
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(waiting, 4);
    EXPECT_EQ(refused, 0);
    // Posting and running in turn lets one waiter take each unit before the next post.
    for (int i = 0; i < 4; ++i) {
        Sema_Post(&g_sem);
        Async_KeepGoing(nullptr);
    }
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_sem.units, 0);
}

TEST_F(SynchTest, TerminatedSemaphoreWaiterLeavesTheList)
{
    Semaphore_Init(&g_sem, 0, -1);
    g_semLog.clear();
    TestFiber *t = StartTestFiber(1, SemUser);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberList_GetNumFibers(&g_sem.list), 1u);
    Async_TerminateFiber(&t->f);
    EXPECT_EQ(FiberList_IsEmpty(&g_sem.list), 1);
    // With nobody waiting, the post just leaves its unit in the semaphore.
    Sema_Post(&g_sem);
    EXPECT_EQ(g_sem.units, 1);
}

// ---- Timed fibers --------------------------------------------------------------

int32_t Sleeper(int32_t state, void **ppArg)
{
    if (state == 0) {
        // The argument is a pointer read when the fiber first runs, so the tests keep the tick
        // count in a static.
        FiberSynch_BlockTimedFiber(*static_cast<int64_t *>(*ppArg));
        return 1;
    }
    if (state == 1) ++g_wakes;
    return ASYNC_STATE_DONE;
}

TEST_F(SynchTest, TimedFiberWakesAtTheFirstCheckAtOrAfterItsTick)
{
    // The checks fall at ticks 10, 20 and 30, so a sleep of 25 ends at the third one.
    static int64_t ticks = 25;
    StartTestFiber(1, Sleeper, &ticks);
    Async_KeepGoing(nullptr);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 0);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 0);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
}

TEST_F(SynchTest, CheckWithinTheIntervalDoesNothing)
{
    static int64_t ticks = 1;
    StartTestFiber(1, Sleeper, &ticks);
    Async_KeepGoing(nullptr);
    AdvanceAndCheck(10);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
    StartTestFiber(2, Sleeper, &ticks);
    Async_KeepGoing(nullptr);
    // The one-tick sleep is already over, but the check returns early; the next 5 ticks complete
    // the interval and the fiber wakes.
    AdvanceAndCheck(5);   // less than a second since the last check
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
    AdvanceAndCheck(5);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 2);
}

TEST_F(SynchTest, UnblockTimedFiberWakesAtOnce)
{
    // 100 seconds, far beyond anything this test advances, so only the explicit unblock can wake
    // the fiber.
    static int64_t ticks = 1000;
    TestFiber *t = StartTestFiber(1, Sleeper, &ticks);
    Async_KeepGoing(nullptr);
    const uint32_t n = FiberSynch_GetTimedCount();
    FiberSynch_UnBlockTimedFiber(&t->f);
    EXPECT_EQ(FiberSynch_GetTimedCount(), n - 1);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_wakes, 1);
}

TEST_F(SynchTest, FullTimedArrayGrowsByFiveHundredAndReports12600)
{
    // The test searches for the text of message 12600, which needs the catalogue.
    ASSERT_TRUE(g_ServerDynamics.msgFileLoaded) << "message catalogue under " MARLPOST_HOME;
    const uint32_t cap = FiberSynch_GetTimedCapacity();
    const uint32_t used = FiberSynch_GetTimedCount();
    // The array starts with 500 entries and never shrinks: a repeated run
    // of this test in the same process starts where the last one left it.
    static bool firstRun = true;
    if (firstRun) {
        EXPECT_EQ(cap, 500u);
    }
    firstRun = false;
    EXPECT_EQ(cap % 500, 0u);
    static int64_t ticks = 100000;
    // One sleeper more than there are free entries: with 500 entries and none used, 501 fibers.
    // The last one forces the growth, to a capacity of 1000.
    for (uint32_t i = 0; i < cap - used + 1; ++i) StartTestFiber(static_cast<int>(i), Sleeper, &ticks);
    // Capturing starts before the scheduler runs, since the fibers take their entries, and the
    // message is written, only then.
    testing::internal::CaptureStderr();
    Async_KeepGoing(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FiberSynch_GetTimedCount(), cap + 1);
    EXPECT_EQ(FiberSynch_GetTimedCapacity(), cap + 500);
    EXPECT_EQ(CountEvents(err, 12600), 1u) << err;
    EXPECT_NE(err.find("full at " + std::to_string(cap) + " entries"), std::string::npos) << err;
    Async_TerminateAllFibers();
    EXPECT_EQ(FiberSynch_GetTimedCount(), 0u);
    EXPECT_EQ(FiberSynch_GetTimedCapacity(), cap + 500);   // never shrinks
}

}  // namespace
