// The administration server's turn rule on its fiber layer, driven on the
// test thread: a call that leaves its own frame on top ends the turn, a
// pushed or uncovered frame runs on in the same turn, and a turn is at
// most 4 calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/admfib.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace mp = marlposta;

namespace {

void x_Init()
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

struct Rec {
    Fiber f;
    char  id;
};
std::vector<std::string> g_calls;
int g_freed = 0;
void x_Free(Fiber *f)
{
    ++g_freed;
    wxmmFreeF(f, WXMM_COMMENT);
}
char x_Id() { return static_cast<Rec *>(Async_GetCurrentFiber()->pContext)->id; }
void x_Note(const char *frame, int32_t state) { g_calls.push_back(std::string(1, x_Id()) + frame + std::to_string(state)); }
Rec *x_Start(char id, AsyncStateFn fn)
{
    Rec *r = static_cast<Rec *>(mp::wxmmCallocF(nullptr, 1, sizeof(Rec), nullptr, WXMM_COMMENT));
    r->id = id;
    Async_StartFiberWithFreeFunc(mp::FiberTypeGeneric, fn, &r->f, nullptr, x_Free, r);
    return r;
}

struct AdmSched : ::testing::Test {
    void SetUp() override
    {
        x_Init();
        g_calls.clear();
        g_freed = 0;
    }
    void TearDown() override { Async_TerminateAllFibers(); }
};

// Three states, then done, without pushing: one call a turn.
int32_t ThreeStates(int32_t state, void **)
{
    x_Note("", state);
    return state == 2 ? ASYNC_STATE_DONE : state + 1;
}

TEST_F(AdmSched, AStateChangeYieldsToTheOtherFibers)
{
    x_Start('a', ThreeStates);
    x_Start('b', ThreeStates);  // the list is newest first
    Async_KeepGoing(nullptr);
    const std::vector<std::string> expected = {"b0", "a0", "b1", "a1", "b2", "a2"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(ptiFibers.load(), nullptr);
}

// Each frame pushes the next in its first call; the deepest finishes at
// once and every frame finishes when resumed.
int32_t Deep(int32_t state, void **ppArg);
int32_t Leaf(int32_t state, void **)
{
    x_Note("L", state);
    return ASYNC_STATE_DONE;
}
int32_t Deep(int32_t state, void **ppArg)
{
    const intptr_t depth = reinterpret_cast<intptr_t>(*ppArg);
    x_Note(("D" + std::to_string(depth) + ":").c_str(), state);
    if (state != 0) return ASYNC_STATE_DONE;
    if (depth < 2)
        EXPECT_EQ(mp::Async_DoCallWithFreeFunc(Deep, reinterpret_cast<void *>(depth + 1), Async_Func_Null_Free), 1);
    else
        EXPECT_EQ(mp::Async_DoCallWithFreeFunc(Leaf, nullptr, Async_Func_Null_Free), 1);
    return 1;
}
int32_t Top(int32_t state, void **ppArg)
{
    *ppArg = reinterpret_cast<void *>(static_cast<intptr_t>(0));
    return Deep(state, ppArg);
}

TEST_F(AdmSched, PushedAndUncoveredFramesRunInTheTurnUpToFourCalls)
{
    x_Start('p', Top);
    x_Start('q', ThreeStates);
    Async_KeepGoing(nullptr);
    // The first turn of p: D0, D1, D2 and the leaf, four calls in a row.
    size_t first = 0;
    while (first < g_calls.size() && g_calls[first][0] != 'p') ++first;
    ASSERT_LE(first + 4, g_calls.size());
    EXPECT_EQ(g_calls[first], "pD0:0");
    EXPECT_EQ(g_calls[first + 1], "pD1:0");
    EXPECT_EQ(g_calls[first + 2], "pD2:0");
    EXPECT_EQ(g_calls[first + 3], "pL0");
    // The leaf's finish uncovered D2, but the turn had its four calls: q
    // runs next, then p's frames finish in one turn (each uncovers the
    // next; D2, D1 and D0 are three calls).
    ASSERT_LT(first + 4, g_calls.size());
    EXPECT_EQ(g_calls[first + 4][0], 'q');
    std::vector<std::string> rest;
    for (size_t i = first + 4; i < g_calls.size(); ++i)
        if (g_calls[i][0] == 'p') rest.push_back(g_calls[i]);
    const std::vector<std::string> unwound = {"pD2:1", "pD1:1", "pD0:1"};
    EXPECT_EQ(rest, unwound);
    size_t lastP = g_calls.size();
    while (lastP > 0 && g_calls[lastP - 1][0] != 'p') --lastP;
    size_t firstRest = first + 4;
    while (g_calls[firstRest][0] != 'p') ++firstRest;
    EXPECT_EQ(lastP - firstRest, 3u) << "the frames finish in one turn";
    EXPECT_EQ(g_freed, 2);
}

// A frame whose abort is asked gets the abort state as its next call,
// once, and goes on with the state it returns; the request is asked by
// the frame itself or by another fiber while the frame waits its turn.
Fiber *g_target = nullptr;
int32_t g_seenAbortState = -9;
int32_t Abortable(int32_t state, void **)
{
    x_Note("", state);
    AsyncFunc *top = Async_GetCurrentFiber()->pTop;
    if (state == ASYNC_STATE_ABORT) {
        g_seenAbortState = top->nAbortState;
        return 7;
    }
    if (state == 7 || state >= 3) return ASYNC_STATE_DONE;
    if (state == 1 && x_Id() == 's') top->nAbortState = 1;
    return state + 1;
}
int32_t Asker(int32_t state, void **)
{
    x_Note("", state);
    if (state == 0) g_target->pTop->nAbortState = 1;
    return state == 1 ? ASYNC_STATE_DONE : state + 1;
}

TEST_F(AdmSched, AnAskedAbortIsDeliveredOnceAsTheNextCall)
{
    struct Case {
        const char               *name;
        bool                      byOther;
        std::vector<std::string>  calls;
    };
    const Case cases[] = {
        {"asked by the frame", false, {"s0", "s1", "s-1", "s7"}},
        // The asker runs first (newest first) and asks before t's first call.
        {"asked by another fiber", true, {"a0", "t-1", "a1", "t7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_freed = 0;
        g_seenAbortState = -9;
        Rec *r = x_Start(c.byOther ? 't' : 's', Abortable);
        g_target = &r->f;
        if (c.byOther) x_Start('a', Asker);
        Async_KeepGoing(nullptr);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(g_seenAbortState, 2) << "delivered requests read 2";
        EXPECT_EQ(g_freed, c.byOther ? 2 : 1);
    }
}

// Waiters for the wake-up tests: each records its calls; state 0 starts
// the wait its fiber's context asks for, state 1 is the call after the
// wake-up, which finishes the fiber.
enum WaitKind { WaitCond, WaitCondTimed, WaitTimed };
struct Waiter {
    Fiber    f;
    char     id;
    WaitKind kind;
};
CondVar g_cv;
int32_t Waiting(int32_t state, void **)
{
    x_Note("", state);
    if (state != 0) return ASYNC_STATE_DONE;
    switch (static_cast<Waiter *>(Async_GetCurrentFiber()->pContext)->kind) {
    case WaitCond: CondVar_Wait(&g_cv); break;
    case WaitCondTimed: CondVar_WaitWithTimeout(&g_cv, 5); break;
    case WaitTimed: FiberSynch_BlockTimedFiber(5 * statistics_timerIntervalsPerSecond); break;
    }
    return 1;
}
Waiter *x_StartWaiter(char id, WaitKind kind)
{
    Waiter *w = static_cast<Waiter *>(mp::wxmmCallocF(nullptr, 1, sizeof(Waiter), nullptr, WXMM_COMMENT));
    w->id = id;
    w->kind = kind;
    Async_StartFiberWithFreeFunc(mp::FiberTypeGeneric, Waiting, &w->f, nullptr, x_Free, w);
    return w;
}
// Lets the timed check see the given number of seconds pass.
void x_PassSeconds(int seconds)
{
    statistics_timerCount.fetch_add(static_cast<uint64_t>(seconds) * statistics_timerIntervalsPerSecond);
    FiberSynch_CheckTimedFiber();
}

TEST_F(AdmSched, WakingOneConditionWaiterFromOutsideTheConditionVariable)
{
    CondVar_Init(&g_cv);
    Waiter *w = x_StartWaiter('w', WaitCondTimed);
    x_StartWaiter('n', WaitCond);  // runs first: newest first, so it is the head waiter
    Async_KeepGoing(nullptr);
    ASSERT_EQ(FiberSynch_GetTimedCount(), 1u);
    const std::vector<std::string> waiting = {"n0", "w0"};
    EXPECT_EQ(g_calls, waiting);

    // The timed waiter is woken at once and its timed entry goes with the
    // wait; a second wake finds nothing to end.
    EXPECT_EQ(mp::CondVar_WakeFiber_x(&w->f), 1);
    EXPECT_EQ(FiberSynch_GetTimedCount(), 0u);
    EXPECT_EQ(mp::CondVar_WakeFiber_x(&w->f), 0);
    Async_KeepGoing(nullptr);
    const std::vector<std::string> woken = {"n0", "w0", "w1"};
    EXPECT_EQ(g_calls, woken);
    EXPECT_EQ(g_freed, 1);
    x_PassSeconds(10);  // the time-out it had asked for finds no entry
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_calls, woken);

    // Both elements were on the list; the head waiter's is live and a
    // signal wakes it; nothing is left for a second signal.
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 1u) << "the woken fiber's element went with its fiber";
    CondVar_Signal(&g_cv);
    Async_KeepGoing(nullptr);
    const std::vector<std::string> all = {"n0", "w0", "w1", "n1"};
    EXPECT_EQ(g_calls, all);
    EXPECT_EQ(g_freed, 2);
    EXPECT_TRUE(CondVar_NoFibers(&g_cv));
}

TEST_F(AdmSched, AWokenWaitersStaleElementIsDroppedByTheNextSignal)
{
    CondVar_Init(&g_cv);
    x_StartWaiter('b', WaitCond);
    Waiter *a = x_StartWaiter('a', WaitCond);  // runs first: the head waiter
    Async_KeepGoing(nullptr);
    ASSERT_EQ(FiberList_GetNumFibers(&g_cv.list), 2u);
    // Woken from outside, a still has its element at the head of the list;
    // the signal that comes before a runs drops it and wakes b.
    EXPECT_EQ(mp::CondVar_WakeFiber_x(&a->f), 1);
    EXPECT_EQ(FiberList_GetNumFibers(&g_cv.list), 2u);
    CondVar_Signal(&g_cv);
    EXPECT_TRUE(CondVar_NoFibers(&g_cv));
    Async_KeepGoing(nullptr);
    const std::vector<std::string> calls = {"a0", "b0", "a1", "b1"};
    EXPECT_EQ(g_calls, calls);
    EXPECT_EQ(g_freed, 2);
}

TEST_F(AdmSched, WakingAFiberThatWaitsOnNoConditionVariableChangesNothing)
{
    Waiter *t = x_StartWaiter('t', WaitTimed);
    Async_KeepGoing(nullptr);
    ASSERT_EQ(FiberSynch_GetTimedCount(), 1u);
    EXPECT_EQ(mp::CondVar_WakeFiber_x(&t->f), 0);
    EXPECT_EQ(mp::CondVar_WakeFiber_x(nullptr), 0);
    // The sleeper keeps its entry and still wakes at its time.
    EXPECT_EQ(FiberSynch_GetTimedCount(), 1u);
    Async_KeepGoing(nullptr);
    const std::vector<std::string> asleep = {"t0"};
    EXPECT_EQ(g_calls, asleep);
    x_PassSeconds(6);
    Async_KeepGoing(nullptr);
    const std::vector<std::string> woken = {"t0", "t1"};
    EXPECT_EQ(g_calls, woken);
}

// A fiber that blocks itself with no waker, noting what the current
// transaction is.
Fiber *g_txnSeen = nullptr;
int32_t Parked(int32_t state, void **)
{
    x_Note("", state);
    g_txnSeen = Async_GetCurrentFiber();
    if (state != 0) return ASYNC_STATE_DONE;
    Async_BlockCurrentFiber();
    return 1;
}

TEST_F(AdmSched, AReinitialisedFiberRunsAgainAndTheFiberListIsSeen)
{
    EXPECT_EQ(mp::Async_DoFibersExist(), 0);
    EXPECT_EQ(Async_GetCurrentFiber(), nullptr);
    Rec *r = x_Start('r', Parked);
    EXPECT_EQ(mp::Async_DoFibersExist(), 1);
    Async_KeepGoing(nullptr);
    Async_KeepGoing(nullptr);  // blocked: not called again
    const std::vector<std::string> parked = {"r0"};
    EXPECT_EQ(g_calls, parked);
    EXPECT_EQ(g_txnSeen, &r->f) << "inside a call the fiber is the transaction";
    EXPECT_EQ(Async_GetCurrentFiber(), nullptr);
    mp::Async_ReinitFiber(&r->f);
    Async_KeepGoing(nullptr);
    const std::vector<std::string> again = {"r0", "r1"};
    EXPECT_EQ(g_calls, again);
    EXPECT_EQ(mp::Async_DoFibersExist(), 0);
}

}  // namespace
