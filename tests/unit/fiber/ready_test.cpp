// The ready queue: turns go round the fiber list in list order, skipping
// blocked fibers, from the fiber after the last one that had a turn; woken
// and new fibers take their place in that walk, however many fibers sit
// blocked.  A model of that walk over the plain list is the reference.
#include "fiber_env.h"

#include <algorithm>
#include <deque>
#include <map>
#include <thread>

namespace {

// ---- What a step does ------------------------------------------------------------
//
// Decided by the fiber's id and its step count alone, so the scheduler and
// the model make the same decisions as long as they give the same turns.

enum Act { kGoOn, kBlock, kWakeOldest, kStartOne, kEndNewestBlocked, kDone };

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

struct Plan {
    const char *name;
    int         fibers;      // started before the first pass
    uint32_t    seed;
    int         maxSteps;    // a fiber ends after at most this many steps
    int         maxStarted;  // fibers that steps may start
};

Act Decide(const Plan &p, int id, int n)
{
    if (n >= 1 + static_cast<int>(Mix(p.seed ^ static_cast<uint32_t>(id) * 7919u) % p.maxSteps)) return kDone;
    const uint32_t r = Mix(p.seed + static_cast<uint32_t>(id) * 1000003u + static_cast<uint32_t>(n)) % 100;
    if (r < 30) return kBlock;
    if (r < 50) return kWakeOldest;
    if (r < 54) return kStartOne;
    if (r < 57) return kEndNewestBlocked;
    return kGoOn;
}

// The shared bookkeeping of one run: the blocked fibers in the order they
// blocked, the ids, and what ran.
struct World {
    std::deque<int>  blocked;
    int              nextId = 0;
    int              started = 0;
    std::map<int, int> steps;
    std::vector<int> log;   // the fiber of every step; -1 where a scheduler call returned
};

// ---- The model: the round-robin walk over the plain list -------------------------------

struct Model {
    const Plan &plan;
    World       w;
    struct F {
        int  id;
        bool blocked;
    };
    std::vector<F> list;   // newest first
    int            next = -1;   // id of the fiber to look at first, -1: the head

    explicit Model(const Plan &p) : plan(p) {}

    int IndexOf(int id) const
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id) return static_cast<int>(i);
        return -1;
    }
    void Start()
    {
        list.insert(list.begin(), F{w.nextId++, false});
        w.started++;
    }
    void Remove(int id)
    {
        int i = IndexOf(id);
        if (next == id) next = i + 1 < static_cast<int>(list.size()) ? list[i + 1].id : -1;
        list.erase(list.begin() + i);
    }
    void KeepGoing()
    {
        for (;;) {
            if (list.empty()) break;
            int start = next == -1 ? 0 : IndexOf(next);
            int pick = -1;
            for (int i = start; i < static_cast<int>(list.size()) && pick < 0; ++i)
                if (!list[i].blocked) pick = i;
            for (int i = 0; i < start && pick < 0; ++i)
                if (!list[i].blocked) pick = i;
            if (pick < 0) break;
            const int id = list[pick].id;
            bool done = false, blocked = false;
            for (int s = 0; s < ASYNC_CALL_QUOTA && !done && !blocked; ++s) {
                w.log.push_back(id);
                switch (Decide(plan, id, w.steps[id]++)) {
                case kDone: done = true; break;
                case kBlock:
                    list[IndexOf(id)].blocked = true;
                    w.blocked.push_back(id);
                    blocked = true;
                    break;
                case kWakeOldest:
                    if (!w.blocked.empty()) {
                        list[IndexOf(w.blocked.front())].blocked = false;
                        w.blocked.pop_front();
                    }
                    break;
                case kStartOne:
                    if (w.started < plan.maxStarted) Start();
                    break;
                case kEndNewestBlocked:
                    if (!w.blocked.empty()) {
                        Remove(w.blocked.back());
                        w.blocked.pop_back();
                    }
                    break;
                case kGoOn: break;
                }
            }
            int i = IndexOf(id);
            next = i + 1 < static_cast<int>(list.size()) ? list[i + 1].id : -1;
            if (done) Remove(id);
        }
        w.log.push_back(-1);
    }
    void WakeOldest()
    {
        list[IndexOf(w.blocked.front())].blocked = false;
        w.blocked.pop_front();
    }
};

// ---- The same plan on the scheduler -----------------------------------------------

const Plan *g_plan = nullptr;
World *g_world = nullptr;
std::map<int, TestFiber *> g_fibers;

int32_t PlanStep(int32_t state, void **);

void PlanStart()
{
    const int id = g_world->nextId++;
    g_world->started++;
    g_fibers[id] = StartTestFiber(id, PlanStep);
}

int32_t PlanStep(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    World &w = *g_world;
    const int id = TestFiberId();
    w.log.push_back(id);
    switch (Decide(*g_plan, id, w.steps[id]++)) {
    case kDone:
        g_fibers.erase(id);
        return ASYNC_STATE_DONE;
    case kBlock:
        Async_BlockCurrentFiber();
        w.blocked.push_back(id);
        break;
    case kWakeOldest:
        if (!w.blocked.empty()) {
            Async_Wake(&g_fibers[w.blocked.front()]->f);
            w.blocked.pop_front();
        }
        break;
    case kStartOne:
        if (w.started < g_plan->maxStarted) PlanStart();
        break;
    case kEndNewestBlocked:
        if (!w.blocked.empty()) {
            const int victim = w.blocked.back();
            w.blocked.pop_back();
            Async_TerminateFiber(&g_fibers[victim]->f);
            g_fibers.erase(victim);
        }
        break;
    case kGoOn: break;
    }
    return state + 1;
}

const Plan kPlans[] = {
    {"one fiber", 1, 11, 40, 1},
    {"ten fibers", 10, 12, 30, 20},
    {"many fibers, few runnable at a time", 300, 13, 25, 400},
    {"new fibers started by steps", 5, 14, 60, 200},
    {"long-lived fibers", 50, 15, 200, 60},
};

TEST_F(FiberTest, TurnsFollowTheRoundRobinWalkOfTheList)
{
    for (const Plan &p : kPlans) {
        SCOPED_TRACE(p.name);
        Model m(p);
        for (int i = 0; i < p.fibers; ++i) m.Start();
        for (int calls = 0; calls < 100000 && !m.list.empty(); ++calls) {
            m.KeepGoing();
            if (!m.list.empty()) m.WakeOldest();
        }
        ASSERT_TRUE(m.list.empty());

        World w;
        g_plan = &p;
        g_world = &w;
        g_fibers.clear();
        for (int i = 0; i < p.fibers; ++i) PlanStart();
        for (int calls = 0; calls < 100000 && FiberCount() > 0; ++calls) {
            Async_KeepGoing(nullptr);
            w.log.push_back(-1);
            if (FiberCount() == 0) break;
            // The wake-up between scheduler calls comes from another thread.
            const int id = w.blocked.front();
            w.blocked.pop_front();
            std::thread([f = &g_fibers[id]->f] { Async_Wake(f); }).join();
        }
        EXPECT_EQ(FiberCount(), 0);
        ASSERT_EQ(w.log.size(), m.w.log.size());
        const auto diff = std::mismatch(w.log.begin(), w.log.end(), m.w.log.begin());
        EXPECT_TRUE(diff.first == w.log.end()) << "first different step: " << (diff.first - w.log.begin());
        EXPECT_EQ(w.started, m.w.started);
        EXPECT_GT(std::count(w.log.begin(), w.log.end(), -1), 1) << "the plan blocks every fiber at times";
    }
    g_plan = nullptr;
    g_world = nullptr;
}

// ---- Wake-ups take their place in the walk ---------------------------------------------

std::vector<int> g_turns;
std::vector<int> g_wakesOf5;   // whom fiber 5 wakes in its next step

int32_t LogAndBlock(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    const int id = TestFiberId();
    g_turns.push_back(id);
    if (state > 0 && id == 5)
        for (int other : g_wakesOf5) Async_Wake(&g_fibers[other]->f);
    Async_BlockCurrentFiber();
    return state + 1;
}

struct WakeCase {
    const char      *name;
    std::vector<int> woken;      // from another thread, in this order
    std::vector<int> wakesOf5;   // by fiber 5's step
    std::vector<int> turns;      // the next scheduler call
};

// Ten fibers, listed 9 to 0, have each had a turn, 0 the last.
const WakeCase kWakeCases[] = {
    {"woken in any order, run in list order from the head", {2, 8, 5}, {}, {8, 5, 2}},
    {"a fiber woken by a step runs after it when it lies after it", {5}, {3}, {5, 3}},
    {"and after the walk wrapped when it lies before it", {5}, {7}, {5, 7}},
    {"both at once", {5}, {7, 3, 9, 1}, {5, 3, 1, 9, 7}},
    {"woken twice, one turn", {4, 4}, {}, {4}},
};

TEST_F(FiberTest, WokenFibersRunInListOrderFromAfterTheLastTurn)
{
    for (const WakeCase &c : kWakeCases) {
        SCOPED_TRACE(c.name);
        Async_TerminateAllFibers();
        g_fibers.clear();
        for (int i = 0; i < 10; ++i) g_fibers[i] = StartTestFiber(i, LogAndBlock);
        g_turns.clear();
        Async_KeepGoing(nullptr);
        ASSERT_EQ(g_turns, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
        g_turns.clear();
        g_wakesOf5 = c.wakesOf5;
        std::thread([&c] {
            for (int id : c.woken) Async_Wake(&g_fibers[id]->f);
        }).join();
        Async_KeepGoing(nullptr);
        EXPECT_EQ(g_turns, c.turns);
    }
    g_wakesOf5.clear();
}

// A thousand blocked fibers take no turn; the few runnable ones go round
// with their quota of four steps, and fibers woken among the blocked ones
// each get their turn in list order.
std::vector<int> g_steps;
int32_t RunsTwelveSteps(int32_t state, void **)
{
    g_steps.push_back(TestFiberId());
    return state + 1 == 12 ? ASYNC_STATE_DONE : state + 1;
}

TEST_F(FiberTest, ManyBlockedFibersTakeNoTurns)
{
    g_fibers.clear();
    for (int i = 0; i < 1000; ++i) g_fibers[i] = StartTestFiber(i, LogAndBlock);
    g_turns.clear();
    Async_KeepGoing(nullptr);
    ASSERT_EQ(g_turns.size(), 1000u);

    for (int i = 1000; i < 1003; ++i) StartTestFiber(i, RunsTwelveSteps);
    g_steps.clear();
    g_turns.clear();
    FiberStats.turns.store(0);
    std::thread([] {
        for (int id : {10, 990, 500}) Async_Wake(&g_fibers[id]->f);
    }).join();
    Async_KeepGoing(nullptr);
    std::vector<int> expected;
    for (int round = 0; round < 3; ++round)
        for (int id : {1002, 1001, 1000})
            for (int s = 0; s < 4; ++s) expected.push_back(id);
    EXPECT_EQ(g_steps, expected);
    // The woken ones come after the new ones in the first round.
    EXPECT_EQ(g_turns, (std::vector<int>{990, 500, 10}));
    EXPECT_EQ(FiberStats.turns.load(), 9u + 3u);
    EXPECT_EQ(FiberCount(), 1000);
}

// ---- The list after fibers leave from anywhere ---------------------------------------

std::vector<int> ListIds()
{
    std::vector<int> ids;
    Fiber *last = nullptr;
    for (Fiber *p = ptiFibers.load(); p; p = p->pNext) {
        EXPECT_EQ(p->pPrev, last) << "back link of fiber " << static_cast<TestFiber *>(p->pContext)->id;
        ids.push_back(static_cast<TestFiber *>(p->pContext)->id);
        last = p;
    }
    std::vector<int> back;
    for (Fiber *p = last; p; p = p->pPrev) back.push_back(static_cast<TestFiber *>(p->pContext)->id);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, ids) << "the list read backwards";
    return ids;
}

int32_t EndsInSecondTurn(int32_t state, void **)
{
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    g_turns.push_back(TestFiberId());
    if (state == 1) return ASYNC_STATE_DONE;
    Async_BlockCurrentFiber();
    return 1;
}

TEST_F(FiberTest, FibersLeaveTheListFromAnyPlace)
{
    g_fibers.clear();
    for (int i = 0; i < 6; ++i) g_fibers[i] = StartTestFiber(i, EndsInSecondTurn);
    g_turns.clear();
    Async_KeepGoing(nullptr);
    EXPECT_EQ(ListIds(), (std::vector<int>{5, 4, 3, 2, 1, 0}));

    Async_TerminateFiber(&g_fibers[3]->f);   // from the middle
    EXPECT_EQ(ListIds(), (std::vector<int>{5, 4, 2, 1, 0}));
    Async_TerminateFiber(&g_fibers[0]->f);   // the tail
    Async_TerminateFiber(&g_fibers[5]->f);   // the head
    EXPECT_EQ(ListIds(), (std::vector<int>{4, 2, 1}));

    // A finished fiber leaves from the middle; the others stay queued.
    g_turns.clear();
    Async_Wake(&g_fibers[2]->f);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_turns, (std::vector<int>{2}));
    EXPECT_EQ(ListIds(), (std::vector<int>{4, 1}));
    g_turns.clear();
    Async_Wake(&g_fibers[1]->f);
    Async_Wake(&g_fibers[4]->f);
    Async_KeepGoing(nullptr);
    EXPECT_EQ(g_turns, (std::vector<int>{1, 4}));   // after 2 in the list: 1, then round to 4
    EXPECT_EQ(FiberCount(), 0);
    EXPECT_EQ(g_testFibersFreed, 6);
}

}  // namespace
