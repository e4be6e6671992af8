// The wake-ups of NetUser threads that fibers owe: sends and receives
// dispatched during a fiber's turn queue at once but wake a thread that is
// in its wait only when enough are owed, after enough turns, when any
// other request is dispatched, or when the scheduler runs its last ready
// fiber or stops.  Thread records without threads (and without event
// ports), so that the announcement of the wait can be looked at: a wake-up
// clears it.
#include "netreq_env.h"

#include <functional>

namespace {

struct FakeThr {
    wxnetiUsrThrT utg;
    FakeThr()
    {
        memset(static_cast<void *>(&utg), 0, sizeof utg);
        wxtdMutex_NewF(&utg.reqMutex, WXMM_COMMENT);
        wxnetListInit(&utg.reqQueue);
    }
    ~FakeThr()
    {
        while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&utg.reqQueue))) wxnetiOpRel(op);
        wxtdMutex_DeleteF(&utg.reqMutex, WXMM_COMMENT);
    }
    void Dispatch(uint32_t code)
    {
        wxnetOpT *op = wxnetiOpGet();
        op->code = code;
        op->state = 1;
        op->utg = &utg;
        wxnetiOpDispatch(nullptr, op);
    }
};

// A fiber whose every turn is one step: the step runs body(turn) and the
// fiber ends after turns steps.
struct StepFiber {
    Fiber f{};
    std::function<void(int)> body;
    int turns = 1;
    int done = 0;
};

int32_t StepState(int32_t state, void **ppArg)
{
    StepFiber *s = static_cast<StepFiber *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    s->body(state);
    if (state + 1 >= s->turns) {
        s->done = 1;
        return ASYNC_STATE_DONE;
    }
    return state + 1;
}

void StepStart(StepFiber *s)
{
    Fiber *f = Async_StartFiberWithFreeFunc(FiberTypeGeneric, StepState, &s->f, s, Async_Fiber_Null_Free, s);
    f->callQuota = 1;
}

// Runs the scheduler until every given fiber has ended (bounded).
void RunUntilDone(const std::vector<StepFiber *> &fs)
{
    for (int i = 0; i < 1000; ++i) {
        bool all = true;
        for (StepFiber *s : fs) all = all && s->done;
        if (all) return;
        Async_KeepGoing(nullptr);
    }
    ADD_FAILURE() << "the fibers did not end";
}

class Owed : public NetReqTest {};

// Per case: the requests one step dispatches to thread a (and then to b),
// and whether each thread's wait is ended within the step and once the
// scheduler has returned.
struct OwedCase {
    const char           *name;
    std::vector<uint32_t> toA, toB;
    int                   aWokenInStep, bWokenInStep;
};

TEST_F(Owed, TurnsOweWakeUpsThatAreAlwaysPaidBeforeTheSchedulerStops)
{
    const OwedCase cases[] = {
        {"sends and receives are owed", {wxnetOpRecv, wxnetOpSend, wxnetOpRecv}, {}, 0, 0},
        {"four owed to one thread are paid", {wxnetOpSend, wxnetOpRecv, wxnetOpSend, wxnetOpRecv}, {}, 1, 0},
        {"threads owe apart", {wxnetOpSend, wxnetOpSend, wxnetOpSend, wxnetOpSend}, {wxnetOpRecv}, 1, 0},
        {"another request pays every owed one", {wxnetOpSend}, {wxnetOpTimer}, 1, 1},
        {"only requests of turns are owed", {}, {}, 0, 0},
    };
    for (const OwedCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeThr a, b;
        a.utg.waiting.store(1);
        b.utg.waiting.store(1);
        int aInStep = -1, bInStep = -1, inTurn = -1;
        StepFiber s;
        s.body = [&](int) {
            inTurn = Async_InTurn();
            for (uint32_t code : c.toA) a.Dispatch(code);
            for (uint32_t code : c.toB) b.Dispatch(code);
            aInStep = a.utg.waiting.load() == 0;
            bInStep = b.utg.waiting.load() == 0;
        };
        StepStart(&s);
        RunUntilDone({&s});
        EXPECT_EQ(inTurn, 1);
        EXPECT_EQ(aInStep, c.aWokenInStep);
        EXPECT_EQ(bInStep, c.bWokenInStep);
        // Queued and marked at once, and nothing is still owed.
        EXPECT_EQ(a.utg.reqCnt, c.toA.size());
        EXPECT_EQ(b.utg.reqCnt, c.toB.size());
        EXPECT_EQ(a.utg.posted.load(), c.toA.empty() ? 0u : 1u);
        EXPECT_EQ(a.utg.waiting.load(), c.toA.empty() ? 1u : 0u);
        EXPECT_EQ(b.utg.waiting.load(), c.toB.empty() ? 1u : 0u);
    }
    // Outside a turn nothing is owed.
    EXPECT_EQ(Async_InTurn(), 0);
    FakeThr a;
    a.utg.waiting.store(1);
    a.Dispatch(wxnetOpRecv);
    EXPECT_EQ(a.utg.waiting.load(), 0u);
}

// A scheduler that always has other fibers ready still pays within a
// bounded number of turns, not only when it runs out of work.
TEST_F(Owed, AWakeUpOwedWhileOtherFibersStayReadyIsPaidWithinBoundedTurns)
{
    FakeThr a;
    a.utg.waiting.store(1);
    int turnsSeen = 0, paidAt = -1;
    StepFiber busy[2];
    for (StepFiber &b : busy) {
        b.turns = 60;
        b.body = [&](int) {
            ++turnsSeen;
            if (paidAt < 0 && a.utg.waiting.load() == 0) paidAt = turnsSeen;
        };
    }
    StepFiber sender;
    sender.body = [&](int) {
        a.Dispatch(wxnetOpSend);
        turnsSeen = 0;
    };
    StepStart(&busy[0]);
    StepStart(&sender);
    StepStart(&busy[1]);
    RunUntilDone({&busy[0], &busy[1], &sender});
    ASSERT_GT(paidAt, 0);
    EXPECT_LE(paidAt, 20);
    EXPECT_EQ(a.utg.reqCnt, 1u);
}

// The thread going into its wait after an owed dispatch: the dispatch's
// mark is there, so the thread does not block (and the owed wake-up,
// paid later, finds no wait to end or ends one that begins later).
TEST_F(Owed, AThreadGoingIntoItsWaitAfterAnOwedDispatchSeesTheMark)
{
    FakeThr a;
    int markSeen = -1;
    StepFiber s;
    s.body = [&](int) {
        a.Dispatch(wxnetOpRecv);
        // The thread's side of the protocol: announce, then take the mark.
        a.utg.waiting.store(1);
        markSeen = a.utg.posted.exchange(0) == 1;
    };
    StepStart(&s);
    RunUntilDone({&s});
    EXPECT_EQ(markSeen, 1);
    EXPECT_EQ(a.utg.reqCnt, 1u);
    EXPECT_EQ(a.utg.waiting.load(), 0u);
}

}  // namespace
