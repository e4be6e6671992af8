// The fiber scheduler: steps, turns and quotas, frames pushed and
// finished, termination, inline blocks, state names and statistics.
#include "fiber_env.h"
#include "proc.h"
#include "config/xmlcfg.h"
#include "utl/wxut.h"

#include <cstring>
#include <sched.h>
#include <thread>

namespace {

// ---- A fiber that finishes in its first step ---------------------------------

int g_calls = 0;
int32_t DoneAtOnce(int32_t, void **)
{
    ++g_calls;
    return ASYNC_STATE_DONE;
}

// Fixture set-up does not reset FiberStats, so the test clears the counter it reads. With steps at
// 0, the single call of state 0 must leave exactly 1, and the fiber record must come back through
// TestFiberFree once.
TEST_F(FiberTest, FirstStepDoneRunsOnceAndFreesOnce)
{
    g_calls = 0;
    FiberStats.steps.store(0);
    StartTestFiber(1, DoneAtOnce);
    ASSERT_EQ(FiberCount(), 1);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(FiberStats.steps.load(), 1u);
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 1);
    EXPECT_EQ(ptiCurrent, nullptr);
}

// ---- Quota and order: ten fibers that never block ------------------------------

std::vector<int> g_order;
// Runs states 0 to 7 and finishes in the call with state 7, so it takes eight steps. At four steps
// per turn that is two full turns. It logs through TestFiberId, so it works only in fibers whose
// context is a TestFiber.
int32_t EightSteps(int32_t state, void **)
{
    g_order.push_back(TestFiberId());
    return state + 1 == 8 ? ASYNC_STATE_DONE : state + 1;
}

TEST_F(FiberTest, TenRunnableFibersGetFourStepsPerTurnInListOrder)
{
    g_order.clear();
    for (int i = 0; i < 10; ++i) StartTestFiber(i, EightSteps);
    // The list is newest first: 9, 8, ..., 0.
    std::vector<int> listOrder;
    // The order is read before the scheduler runs, because every fiber is freed by the time the
    // call below returns.
    for (Fiber *p = ptiFibers.load(); p; p = p->pNext) listOrder.push_back(static_cast<TestFiber *>(p->pContext)->id);
    ASSERT_EQ(listOrder.size(), 10u);
    EXPECT_EQ(listOrder.front(), 9);

    Async_KeepGoing(nullptr);   // does not return before all have finished

    std::vector<int> expected;
    // Two rounds of four steps make up the eight steps of each fiber: 9 four times, 8 four times,
    // down to 0, then the same again, 80 entries in all.
    for (int round = 0; round < 2; ++round)
        for (int id : listOrder)
            for (int s = 0; s < 4; ++s) expected.push_back(id);
    EXPECT_EQ(g_order, expected);
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 10);
}

// A step that asks for its turn to end (a long piece of work that gave the
// thread back) hands the thread to the next fiber at once, and its fiber
// goes on in the next round; an ask outside a turn changes nothing.
int32_t EndsItsTurnAtStepTwo(int32_t state, void **)
{
    g_order.push_back(TestFiberId());
    // State 1 is the second step. The ask ends only the turn: the returned state is kept, so the
    // fiber goes on with state 2 in its next turn, which has the full quota of four again.
    if (state == 1) Async_EndTurn();
    return state + 1 == 8 ? ASYNC_STATE_DONE : state + 1;
}

TEST_F(FiberTest, AnEndedTurnHandsTheThreadToTheNextFiber)
{
    g_order.clear();
    // If this ask were remembered, it would cut short the first turn of fiber 1, and the log would
    // no longer start with two entries of 1 followed by four of 0.
    Async_EndTurn();   // no turn under way: the first turn has its quota
    StartTestFiber(0, EightSteps);
    StartTestFiber(1, EndsItsTurnAtStepTwo);
    Async_KeepGoing(nullptr);
    // Newest first: 1 runs two steps, 0 four, 1 four, 0 four, 1 the last two.
    const std::vector<int> expected = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(g_order, expected);
    EXPECT_EQ(FiberCount(), 0);
}

// ---- Blocked fibers and the empty list --------------------------------------------

int32_t BlockForever(int32_t state, void **)
{
    // The fixture ends leftover fibers by calling their started frames with the abort state.
    // Answering DONE here lets a test leave its blocked fibers to TearDown.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    // Blocking only marks the fiber. The step still runs to its return, and the state it returns
    // is the one a woken fiber would start with, so this fiber blocks again after each wake-up.
    Async_BlockCurrentFiber();
    return 1;
}

TEST_F(FiberTest, EveryFiberBlockedReturnsAfterOneSearch)
{
    StartTestFiber(1, BlockForever);
    StartTestFiber(2, BlockForever);
    Async_KeepGoing(nullptr);   // runs both once; they block
    // The first call has counted its own turns and its own last search, so the counters are
    // cleared here. What remains is the second call alone: one pass, no turn, and a return because
    // all fibers are blocked.
    FiberStats.allBlocked.store(0);
    FiberStats.nothingRan.store(0);
    FiberStats.passes.store(0);
    FiberStats.turns.store(0);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberStats.passes.load(), 1u);
    EXPECT_EQ(FiberStats.turns.load(), 0u);
    EXPECT_EQ(FiberStats.allBlocked.load(), 1u);
    EXPECT_EQ(FiberStats.nothingRan.load(), 1u);
    EXPECT_EQ(FiberCount(), 2);
}

TEST_F(FiberTest, EmptyListReturnsAtOnce)
{
    FiberStats.empty.store(0);
    FiberStats.passes.store(0);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberStats.empty.load(), 1u);
    // A call with no fibers still counts as a pass, in addition to the count of empty calls.
    EXPECT_EQ(FiberStats.passes.load(), 1u);
}

TEST_F(FiberTest, WakeFromAnotherThreadMakesFiberRunnable)
{
    g_calls = 0;
    // Any state but 0 counts as the second step, the abort state included, so g_calls stays 0 only
    // while the fiber is neither woken nor ended.
    TestFiber *t = StartTestFiber(1, [](int32_t state, void **) -> int32_t {
        if (state == 0) {
            Async_BlockCurrentFiber();
            return 1;
        }
        ++g_calls;
        return ASYNC_STATE_DONE;
    });
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_calls, 0);
    ASSERT_EQ(t->f.bBlocked.load(), 1);
    // The join makes sure that the wake-up is complete before the scheduler looks for a runnable
    // fiber. The next call finishes the fiber and frees its record, so t must not be used after
    // it.
    std::thread([t] { Async_Wake(&t->f); }).join();
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(FiberCount(), 0);
}

// ---- Frames: a step pushes a frame and finishes its own ----------------------------

AsyncFunc *g_bottom = nullptr;
AsyncFunc *g_seenBelow = nullptr;
std::vector<std::string> g_frameLog;

int32_t TopFrame(int32_t state, void **)
{
    g_frameLog.push_back("top" + std::to_string(state));
    // The frame below is recorded while this frame is the top one. MiddleFrame has already
    // finished by then, so the link must lead to BottomFrame's frame, not to MiddleFrame's.
    g_seenBelow = Async_GetCurrentFiber()->pTop->pPrev;
    return ASYNC_STATE_DONE;
}

int32_t MiddleFrame(int32_t state, void **)
{
    g_frameLog.push_back("middle" + std::to_string(state));
    Async_FiberDoCallWithFreeFunc(TopFrame, nullptr, nullptr);
    // DONE applies to the frame whose step is returning, although the pushed frame is the fiber's
    // top by now. MiddleFrame is taken out from under TopFrame, and TopFrame still runs.
    return ASYNC_STATE_DONE;   // finished in the same step that pushed
}

int32_t BottomFrame(int32_t state, void **)
{
    g_frameLog.push_back("bottom" + std::to_string(state));
    if (state == 0) {
        // This must come before the push, since afterwards pTop is the pushed frame.
        g_bottom = Async_GetCurrentFiber()->pTop;
        Async_FiberDoCallWithFreeFunc(MiddleFrame, nullptr, nullptr);
        // State 1 is stored for this frame, not for the one just pushed. The frame continues with
        // it after MiddleFrame and TopFrame have both finished, which is why bottom1 comes last in
        // the log.
        return 1;
    }
    return ASYNC_STATE_DONE;
}

TEST_F(FiberTest, PushedFrameRestsOnFinishedFramesPredecessor)
{
    g_frameLog.clear();
    g_seenBelow = nullptr;
    FiberStats.done.store(0);
    StartTestFiber(1, BottomFrame);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_frameLog, (std::vector<std::string>{"bottom0", "middle0", "top0", "bottom1"}));
    EXPECT_EQ(g_seenBelow, g_bottom);
    // The counter counts frames, not fibers: top, middle and bottom each finish once in this one
    // fiber.
    EXPECT_EQ(FiberStats.done.load(), 3u);
    EXPECT_EQ(g_testFibersFreed, 1);
}

// Argument blocks of finished frames above the bottom one go back to their
// free function; the bottom frame's block belongs to the fiber.
int g_argFrees = 0;
// Counts without freeing, because the argument used in this test is a static int.
void CountArgFree(void *) { ++g_argFrees; }

int32_t ChildWithArg(int32_t, void **ppArg)
{
    // A step receives the address of its frame's argument pointer, hence the double indirection.
    EXPECT_EQ(*static_cast<int *>(*ppArg), 42);
    return ASYNC_STATE_DONE;
}

int g_childArg = 42;
int32_t ParentPushesChild(int32_t state, void **)
{
    if (state == 0) {
        Async_FiberDoCallWithFreeFunc(ChildWithArg, &g_childArg, CountArgFree);
        return 1;
    }
    return ASYNC_STATE_DONE;
}

TEST_F(FiberTest, FinishedChildArgumentFreedBottomArgumentKept)
{
    g_argFrees = 0;
    // The bottom frame gets the same int as the child, but without CountArgFree. The single call
    // counted below therefore belongs to the child's frame.
    StartTestFiber(1, ParentPushesChild, &g_childArg);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_argFrees, 1);
    EXPECT_EQ(g_testFibersFreed, 1);
}

// ---- Termination ---------------------------------------------------------------

std::vector<std::string> g_abortLog;
TestFiber *g_victim = nullptr;

int32_t VictimTop(int32_t state, void **)
{
    // Any call, with state 0 or with the abort state, would leave a "top" entry in the log. The
    // exact log comparisons in the test thus prove that this frame is never called.
    g_abortLog.push_back("top" + std::to_string(state));
    return 1;
}

int32_t VictimMiddle(int32_t state, void **)
{
    g_abortLog.push_back("middle" + std::to_string(state));
    if (state == 0) {
        Async_FiberDoCallWithFreeFunc(VictimTop, nullptr, nullptr);   // never runs
        // The block holds the whole fiber, not just this frame, so the turn ends before the newly
        // pushed frame gets its first step.
        Async_BlockCurrentFiber();
        return 1;
    }
    return state == ASYNC_STATE_ABORT ? ASYNC_STATE_DONE : 1;
}

int32_t VictimBottom(int32_t state, void **)
{
    g_abortLog.push_back("bottom" + std::to_string(state));
    if (state == 0) {
        Async_FiberDoCallWithFreeFunc(VictimMiddle, nullptr, nullptr);
        return 1;
    }
    return state == ASYNC_STATE_ABORT ? ASYNC_STATE_DONE : 1;
}

int32_t Terminator(int32_t, void **)
{
    Async_TerminateFiber(&g_victim->f);
    // Logged after the call returns, so its place at the end of the log shows that the victim's
    // abort calls are made inside Async_TerminateFiber and not left for a later pass.
    g_abortLog.push_back("terminated");
    return ASYNC_STATE_DONE;
}

TEST_F(FiberTest, TerminatingAnotherFiberAbortsStartedFramesOnly)
{
    g_abortLog.clear();
    g_victim = StartTestFiber(1, VictimBottom);
    Async_KeepGoing(nullptr);   // bottom0, middle0 (pushes top, blocks)
    ASSERT_EQ(g_abortLog, (std::vector<std::string>{"bottom0", "middle0"}));
    g_abortLog.clear();
    StartTestFiber(2, Terminator);
    Async_KeepGoing(nullptr);
    // Abort calls go from the top down: first middle, then bottom, each with state -1. The frame
    // of VictimTop was pushed but never started, so it gets none.
    EXPECT_EQ(g_abortLog, (std::vector<std::string>{"middle-1", "bottom-1", "terminated"}));
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 2);
}

int g_selfSteps = 0;
int g_selfAborts = 0;
int32_t TerminatesItself(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) {
        ++g_selfAborts;
        return ASYNC_STATE_DONE;
    }
    ++g_selfSteps;
    // The running fiber cannot be taken away under its own step, so this only requests the end.
    // The step still returns a state, and the abort call follows after it.
    if (state == 1) Async_TerminateFiber(Async_GetCurrentFiber());
    return state + 1;
}

TEST_F(FiberTest, TerminatingCurrentFiberEndsItAfterTheStep)
{
    g_selfSteps = 0;
    g_selfAborts = 0;
    StartTestFiber(1, TerminatesItself);
    Async_KeepGoing(nullptr);
    // The quota of four would have allowed states 2 and 3 in the same turn, so a count of 2 shows
    // that the request cuts the turn short.
    EXPECT_EQ(g_selfSteps, 2);   // states 0 and 1; the turn ends after the terminating step
    EXPECT_EQ(g_selfAborts, 1);
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 1);
}

int g_allCalls = 0;
int32_t TerminatesAll(int32_t state, void **)
{
    // The abort call for this fiber must not count as a step or ask for termination again, so it
    // leaves before both.
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    ++g_allCalls;
    Async_TerminateAllFibers();
    EXPECT_GE(FiberCount(), 3);   // nothing is ended inside the step
    return 1;
}

TEST_F(FiberTest, TerminateAllFromAStepEndsEveryFiberAfterTheTurn)
{
    g_allCalls = 0;
    StartTestFiber(1, BlockForever);
    StartTestFiber(2, BlockForever);
    // Started last, this fiber is at the head of the list and has the first turn. The other two
    // are ended before they have taken a step.
    StartTestFiber(3, TerminatesAll);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_allCalls, 1);
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 3);
    // With all fibers freed, the scheduler must not keep a pointer to a next one, and the request
    // flag must be used up.
    EXPECT_EQ(ptiNext, nullptr);
    EXPECT_EQ(bTerminateAll.load(), 0);
}

// An abort call may itself end a fiber (for example a connection that
// ends its backend fiber); this must not deadlock on the list mutex.
TestFiber *g_child = nullptr;
int g_childAborts = 0;
int32_t ChildFiber(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) ++g_childAborts;
    // BlockForever does not look at its second argument, so null is enough here.
    return BlockForever(state, nullptr);
}

int32_t ParentEndsChildOnAbort(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) {
        Async_TerminateFiber(&g_child->f);
        return ASYNC_STATE_DONE;
    }
    Async_BlockCurrentFiber();
    return 1;
}

TEST_F(FiberTest, AbortCallMayTerminateAnotherFiber)
{
    g_childAborts = 0;
    g_child = StartTestFiber(1, ChildFiber);
    TestFiber *parent = StartTestFiber(2, ParentEndsChildOnAbort);
    Async_KeepGoing(nullptr);
    // Called on the test thread outside any step, so the parent is ended at once. Its abort call
    // ends the child while the parent's own termination is still under way. Both records are freed
    // when this returns.
    Async_TerminateFiber(&parent->f);
    EXPECT_EQ(g_childAborts, 1);
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 2);
}

// ---- Inline blocks -----------------------------------------------------------------

TEST_F(FiberTest, SubBlocksInlineThenHeap)
{
    // The scheduler is never run in this test. Starting the fiber is enough to put its first frame
    // into block 0.
    TestFiber *t = StartTestFiber(1, BlockForever);
    Fiber *f = &t->f;
    // Block 0 holds the first frame; seven remain.
    std::vector<void *> blks;
    const uint8_t fill = 0xab;
    for (int i = 0; i < 7; ++i) {
        // 128 bytes is the longest request that an inline block can hold. The third argument
        // points to the fill byte, and the check of byte 127 shows that the fill reaches the end
        // of the block.
        void *b = Async_GetFiberSubBlkF(f, 128, &fill);
        EXPECT_GE(static_cast<unsigned char *>(b), f->blocks[1]);
        EXPECT_LE(static_cast<unsigned char *>(b), f->blocks[7]);
        EXPECT_EQ(static_cast<unsigned char *>(b)[127], 0xab);
        blks.push_back(b);
    }
    // Sixteen bytes would fit a block, so only the lack of a free one sends this request to the
    // heap.
    void *heap = Async_GetFiberSubBlkF(f, 16, nullptr);   // all eight lent
    EXPECT_TRUE(static_cast<unsigned char *>(heap) < f->blocks[0] ||
                static_cast<unsigned char *>(heap) > f->blocks[7]);
    void *big = Async_GetFiberSubBlkF(f, 129, nullptr);   // too long for a block
    EXPECT_TRUE(static_cast<unsigned char *>(big) < f->blocks[0] ||
                static_cast<unsigned char *>(big) > f->blocks[7]);
    Async_FreeFiberSubBlkF(f, heap);
    Async_FreeFiberSubBlkF(f, big);
    Async_FreeFiberSubBlkF(f, blks[3]);
    // The block just given back is the only free one, so the request must get it. It is now lent
    // again, which lets the loop below give back each of the seven blocks exactly once.
    EXPECT_EQ(Async_GetFiberSubBlkF(f, 8, nullptr), blks[3]);
    for (void *b : blks) Async_FreeFiberSubBlkF(f, b);
    for (int i = 1; i < ASYNC_FIBER_BLKS; ++i) EXPECT_EQ(f->blkInUse[i], 0u);
    // Block 0 stays in use, because it holds the frame of the fiber that is still in the list.
    EXPECT_EQ(f->blkInUse[0], 1u);
}

// ---- Types and state names -------------------------------------------------------

TEST(FiberNames, TypeNamesAndTimedTypes)
{
    struct Row { int32_t type; const char *name; int timed; };
    // The last two rows lie outside the known types 0 to 18. They are named and reported as type
    // 0, the generic fiber.
    const Row rows[] = {
        {0, "Generic Fiber", 0}, {1, "access log flush", 1}, {2, "SSL session GC", 1},
        {3, "Cache voluntary GC", 1}, {5, "connection handle", 0}, {8, "response header invalidation", 0},
        {10, "sso timed fiber", 1}, {11, "logfile rollover timed fiber", 0},
        {14, "persistent stats timed ckpt fiber", 1}, {15, "fiber-based statistics request", 1},
        {18, "connPool timer", 0}, {19, "Generic Fiber", 0}, {-3, "Generic Fiber", 0}};
    for (const Row &r : rows) {
        EXPECT_STREQ(wxfbstatesGetFiberTypeName(r.type), r.name) << r.type;
        Fiber f;
        f.afType = r.type;
        EXPECT_EQ(Async_IsFiberTimed(&f), r.timed) << r.type;
        EXPECT_EQ(Async_GetFiberType(&f), (r.type >= 0 && r.type < 19) ? r.type : 0) << r.type;
    }
    EXPECT_EQ(Async_GetFiberType(nullptr), 0);
}

TEST(FiberNames, StateNamesByTable)
{
    struct Row { int32_t type; int32_t state; const char *name; };
    // Two different answers mean not found: "Unknown" for a type without a table, "Unknown State"
    // for a state that its table does not cover. In the connection table, states 48 and 49 are the
    // rows for abort and done, and the special values -1 and 0x7fff lead to the same names.
    const Row rows[] = {
        {8, 0, "Unknown"},            // no table
        {0, 3, "Unknown"},
        {5, 50, "Unknown State"},     // connection table has 50 rows
        {5, 49, "Done"},
        {5, 48, "Abort"},
        {5, 8, "Cache lookup"},
        {5, -1, "Abort"},
        {5, 0x7fff, "Done"},
        {5, -2, "Unknown State"},
        {2, 1, "Abort"},
        {1, 1, "Log optional flush"},
        {10, 1, "SSO garbage collect"},
        {6, 5, "VBCT create content"},
        {12, 10, "A/H fetch started"},
        {14, 19, "Stats checkpoint"},
        {4, 23, "SSL auth. abort"},
        {4, 26, "Unknown State"},
    };
    for (const Row &r : rows)
        EXPECT_STREQ(wxfbstatesGetStateName(wxfbstatesGetStateTable(r.type), r.state), r.name)
            << r.type << ":" << r.state;
}

TEST_F(FiberTest, FiberStateNameAndInfo)
{
    // These types are local to the test, so the detail text is found by position alone: a pointer
    // directly behind the Fiber, to a record that starts with the name pointer. Both layouts must
    // stay like this. The Fiber must also come first because TestFiberFree frees the Fiber's
    // address as the whole allocation.
    struct FlushFile { const char *name; } file = {"access.log"};
    struct FlushFiber { Fiber f; FlushFile *served; };
    FlushFiber *ff = static_cast<FlushFiber *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(FlushFiber), &initValZero_wxmmg, WXMM_COMMENT));
    ff->served = &file;
    // The context is null, so TestFiberId and list walks that read the id from pContext must not
    // be used while this fiber exists.
    Async_StartFiberWithFreeFunc(FiberTypeAccessLogFlush, BlockForever, &ff->f, nullptr, TestFiberFree, nullptr);
    Async_KeepGoing(nullptr);   // state 1, blocked
    EXPECT_STREQ(wxfbstatesGetFiberStateName(&ff->f), "1:Log optional flush");

    const char *type = nullptr, *state = nullptr, *detail = nullptr;
    Async_GetFiberInfo(&ff->f, &type, &state, &detail, 0, "test");
    EXPECT_STREQ(type, "access log flush");
    EXPECT_STREQ(state, "1:Log optional flush");
    EXPECT_STREQ(detail, "access.log");
    Async_GetFiberInfo(&ff->f, &type, &state, &detail, 1, "test");
    EXPECT_STREQ(detail, "&nbsp;");
    // A flush fiber that serves no file gets "Unknown", unlike the blank shown for a null fiber or
    // when the fifth argument is 1.
    ff->served = nullptr;
    Async_GetFiberInfo(&ff->f, &type, &state, &detail, 0, "test");
    EXPECT_STREQ(detail, "Unknown");
    Async_GetFiberInfo(nullptr, &type, &state, &detail, 0, "test");
    EXPECT_STREQ(type, "&nbsp;");
    EXPECT_STREQ(state, "&nbsp;");
    EXPECT_STREQ(detail, "&nbsp;");

    TestFiber *g = StartTestFiber(2, BlockForever, nullptr, FiberTypeConnection);
    EXPECT_STREQ(wxfbstatesGetFiberStateName(&g->f), "0:Init");
    Async_GetFiberInfo(&g->f, &type, &state, &detail, 0, "test");
    EXPECT_STREQ(detail, "&nbsp;");
    g->f.pTop = nullptr;   // as a finished fiber shows itself
    EXPECT_STREQ(wxfbstatesGetFiberStateName(&g->f), "32767:Done");
    // TearDown still has to end this fiber through its frames, so the link is put back. The
    // fiber's only frame is the bottom one in block 0.
    g->f.pTop = reinterpret_cast<AsyncFunc *>(g->f.blocks[0]);
}

// ---- History and statistics --------------------------------------------------------

int32_t TwentySteps(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    // Blocking in the twentieth step keeps the fiber in the list, so its record can still be read
    // after the scheduler returns. Finishing would have freed it.
    if (state == 19) {
        Async_BlockCurrentFiber();
        return 20;
    }
    return state + 1;
}

TEST_F(FiberTest, HistoryWrapsAfterSixteenSteps)
{
    TestFiber *t = StartTestFiber(1, TwentySteps);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(t->f.historyWrapped, 1);
    // Twenty steps over 16 entries leave the index at 20 - 16 = 4, the entry that the next step
    // would overwrite and therefore the oldest one.
    EXPECT_EQ(t->f.historyIdx, 4);
    // Entries 0..3 were overwritten by states 16..19.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->f.Operation_History[i], 16 + i);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(t->f.Operation_History[i], i);
}

TEST_F(FiberTest, FinishedWorkCountersFoldForUntimedFibersOnly)
{
    FiberStats.doneTurns.store(0);
    FiberStats.doneSteps.store(0);
    g_order.clear();
    StartTestFiber(1, EightSteps);   // 8 steps in 2 turns
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberStats.doneTurns.load(), 2u);
    EXPECT_EQ(FiberStats.doneSteps.load(), 8u);

    FiberStats.doneTurns.store(0);
    FiberStats.doneSteps.store(0);
    // The same eight steps are run by a fiber of a timed type, and the two totals for finished
    // work must not move.
    StartTestFiber(2, EightSteps, nullptr, FiberTypeSSOTimed);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(FiberStats.doneTurns.load(), 0u);
    EXPECT_EQ(FiberStats.doneSteps.load(), 0u);
}

// While the statistics pages are in use (a page request in progress or
// the activity countdown still running) every step is counted for the
// processor it ran on; otherwise none is.
TEST_F(FiberTest, StepsCountedPerProcessorWhileStatisticsPagesAreInUse)
{
    const uint32_t nCpu = wxtdThread_GetProcessorCount();
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = -1;
    // Picks the lowest processor that the thread may use and that also lies below the processor
    // count. An affinity mask may hold only higher numbers, in which case the test is skipped.
    for (int c = 0; c < 256 && static_cast<uint32_t>(c) < nCpu && cpu < 0; ++c)
        if (CPU_ISSET(c, &allowed)) cpu = c;
    if (cpu < 0) GTEST_SKIP() << "no processor this thread may run on is numbered below the processor count";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Pinned to one processor, the thread cannot move between steps, so all eight counts must land
    // in a single known cell.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

    // Either value above zero turns counting on: {0, 5} counts all 8 steps through the countdown
    // alone. Negative values count as not in use, so {-1, 0} and {0, -4} give 0.
    struct Case { int32_t requests; int64_t countdown; uint32_t counted; } cases[] = {
        {0, 0, 0}, {1, 0, 8}, {0, 5, 8}, {2, 3, 8}, {-1, 0, 0}, {0, -4, 0},
    };
    for (const Case &c : cases) {
        StatsReqCtx.requestsInProgress.store(c.requests);
        StatsReqCtx.activityCountdown.store(c.countdown);
        for (auto &cell : FiberStats.cpuSteps) cell.store(0);
        g_order.clear();
        StartTestFiber(1, EightSteps);
        Async_KeepGoing(nullptr);
        uint32_t total = 0;
        for (auto &cell : FiberStats.cpuSteps) total += cell.load();
        EXPECT_EQ(FiberStats.cpuSteps[cpu].load(), c.counted) << c.requests << "/" << c.countdown;
        // The sum over all cells shows that no step was counted for another processor.
        EXPECT_EQ(total, c.counted) << c.requests << "/" << c.countdown;
    }
    // These are globals that outlive the test, so they go back to zero to keep later tests from
    // counting steps per processor.
    StatsReqCtx.requestsInProgress.store(0);
    StatsReqCtx.activityCountdown.store(0);
    for (auto &cell : FiberStats.cpuSteps) cell.store(0);
    // The affinity belongs to the thread that runs all the tests. Since the pinning there are only
    // EXPECT checks, which do not leave the function, so this line is reached even after a failed
    // check.
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

TEST_F(FiberTest, UpdateStatsTakesTheCounters)
{
    StartTestFiber(1, DoneAtOnce);
    Async_KeepGoing(nullptr);
    // Earlier tests may have left counts behind, so only a value above zero is required.
    EXPECT_GT(FiberStats.steps.load(), 0u);
    uint32_t r = Async_UpdateStats();
    // The result is the thread's terminate value if one is set, otherwise 256, and the check
    // accepts whichever applies.
    EXPECT_EQ(r, wxtdThread_GetTerminate() ? wxtdThread_GetTerminate() : 256u);
    EXPECT_EQ(FiberStats.steps.load(), 0u);
    EXPECT_EQ(FiberStats.passes.load(), 0u);
    EXPECT_EQ(fiberStatsYCnt(), 1u);
}

// ---- Scratch memory -------------------------------------------------------------

wxmmCtx *g_scratchSeen = nullptr;
int32_t UsesScratch(int32_t, void **)
{
    g_scratchSeen = wxmmfibGetSimStackCtx();
    char *p = static_cast<char *>(wxmmfibAlloca(100));
    // Writes the full length requested, so the whole 100 bytes must be usable.
    memset(p, 1, 100);
    return ASYNC_STATE_DONE;
}

TEST_F(FiberTest, StepScratchMemoryIsReleasedAfterTheStep)
{
    g_scratchSeen = nullptr;
    StartTestFiber(1, UsesScratch);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_scratchSeen, pgFiberSimulatedStackCtx);
    // The context is offered only during a step, so outside one the query gives null.
    EXPECT_EQ(wxmmfibGetSimStackCtx(), nullptr);
    // At most the context's own header may still be in use, which means that the 100 bytes were
    // released although the step never freed them.
    EXPECT_LE(wxmmGetCtxInUseSize(pgFiberSimulatedStackCtx), static_cast<uint64_t>(genCtxHdrSize_wxmmg));
}

}  // namespace

namespace {

// A rise in major page faults flagged by the resource-usage sampler is
// reported once by the next scheduler pass, which clears the flag.
TEST_F(FiberTest, PageFaultFlagIsReportedOnceAndCleared)
{
    // Set by hand in place of the sampler. No fiber is started, so the report must come from the
    // pass itself, even with an empty list.
    wxutRusagePagFaulted.store(1);
    testing::internal::CaptureStderr();
    Async_KeepGoing(nullptr);
    Async_KeepGoing(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wxutRusagePagFaulted.load(), 0u);
    EXPECT_EQ(CountEvents(err, 12104), 1u) << err;
    EXPECT_NE(err.find("[warning 12104] "), std::string::npos) << err;
}

// The report's severity is the MSG12104VERBOSITY setting.
TEST_F(FiberTest, PageFaultReportTakesTheConfiguredSeverity)
{
    const struct {
        uint32_t    verbosity;
        const char *shown;
    } cases[] = {{2, "[notification 12104] "}, {4, "[error 12104] "}, {5, "[alert 12104] "}};
    XMLCfg_InternalT *saved = globalCfg.internal;
    XMLCfg_MiscT misc{};
    XMLCfg_InternalT in{};
    in.misc = &misc;
    // The configuration now points to objects on this function's stack, so the saved pointer must
    // be put back before the function returns. The loop uses EXPECT rather than ASSERT, so a
    // failed case cannot skip that.
    globalCfg.internal = &in;
    for (const auto &c : cases) {
        misc.msg12104Verbosity = c.verbosity;
        // Each pass that reports also clears the flag, so it has to be raised again for every
        // severity.
        wxutRusagePagFaulted.store(1);
        testing::internal::CaptureStderr();
        Async_KeepGoing(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.shown), std::string::npos) << c.verbosity << "\n" << err;
    }
    globalCfg.internal = saved;
}

}  // namespace

namespace {

// The bottom frame's argument block is the starter's own (here inside the
// fiber's block); it is not freed when the bottom frame finishes under a
// frame it pushed.
int g_childRuns = 0;
int32_t ChildAfterBottomEnds(int32_t, void **)
{
    ++g_childRuns;
    // The frame that pushed this one finished in the same step, so this frame has become the
    // lowest of the fiber.
    EXPECT_EQ(Async_GetCurrentFiber()->pTop->pPrev, nullptr);
    return ASYNC_STATE_DONE;
}

int32_t BottomPushesAndEnds(int32_t, void **ppArg)
{
    EXPECT_EQ(*static_cast<int *>(*ppArg), 5);
    Async_FiberDoCallWithFreeFunc(ChildAfterBottomEnds, nullptr, nullptr);
    return ASYNC_STATE_DONE;
}

TEST_F(FiberTest, BottomFrameEndingUnderAPushedFrameKeepsItsArgument)
{
    g_childRuns = 0;
    // Allocated here rather than by StartTestFiber, because the argument is a field of the record
    // and must be filled in before the fiber starts.
    TestFiber *t = static_cast<TestFiber *>(wxmmMallocF(pDefaultCtx_wxmmg, sizeof(TestFiber), &initValZero_wxmmg,
                                                        WXMM_COMMENT));
    t->msg = 5;
    // The argument points into the middle of the fiber's own allocation. It is not a block of its
    // own and goes away only when TestFiberFree frees the whole record, which must happen once.
    Async_StartFiberWithFreeFunc(FiberTypeGeneric, BottomPushesAndEnds, &t->f, &t->msg, TestFiberFree, t);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_childRuns, 1);
    EXPECT_EQ(g_testFibersFreed, 1);
    EXPECT_EQ(FiberCount(), 0);
}

}  // namespace
