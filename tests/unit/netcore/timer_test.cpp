// The timer service, the timer queue over it, and the user timer calls.
#include <atomic>
#include <chrono>
#include <vector>

#include "netcore_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Hit {
    int calls = 0;
    Clock::time_point at;
};

void HitCb(void *arg, pdtmTmrT *)
{
    Hit *h = static_cast<Hit *>(arg);
    ++h->calls;
    h->at = Clock::now();
}

// Drives until fn() or the time is up (every millisecond, like a busy port).
template <class F> void DriveUntil(wxnettq tq, F fn, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!fn() && Clock::now() < end) {
        wxnettqDrv(tq);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class NetTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetTestInit();
        ctx = wxmmCreateCtxF(wxmmUsageNetwork, WXMM_COMMENT);
        ASSERT_EQ(wxnettqInit(ctx, &tq, 16), 0u);
        ASSERT_NE(tq, nullptr);
        ASSERT_EQ(wxnettqNewGrp(tq, &grp), 0u);
        EXPECT_NE(grp, 0u);
        con = static_cast<wxnetiConT *>(wxmmMallocF(ctx, sizeof(wxnetiConT), &initValZero_wxmmg, WXMM_COMMENT));
    }
    void TearDown() override
    {
        wxnettqRelGrp(tq, grp);
        wxnettqTerm(&tq);
        EXPECT_EQ(tq, nullptr);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    // A timer whose argument is h (passed where the connection goes).
    wxnettmrT NewTimer(Hit *h, uint32_t group = 0)
    {
        wxnettmrT t = nullptr;
        EXPECT_EQ(pdtmntm(tq->svc, HitCb, h, group ? group : grp, &t), 0);
        return t;
    }
    wxmmCtx *ctx = nullptr;
    wxnettq tq = nullptr;
    uint32_t grp = 0;
    wxnetiConT *con = nullptr;
};

// Drives every millisecond until h has fired; the start of the drive that
// fired it and of the drive before that.  A loaded machine can stretch the
// gaps between drives, so checks are made against these drive times, not
// against fixed bounds.
struct DriveTimes {
    Clock::time_point before;   // the last drive that did not fire it
    Clock::time_point firing;
};
DriveTimes DriveUntilFired(wxnettq tq, const Hit &h, int ms)
{
    DriveTimes d;
    d.before = d.firing = Clock::time_point::min();
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (h.calls == 0 && Clock::now() < end) {
        const auto t = Clock::now();
        wxnettqDrv(tq);
        if (h.calls) d.firing = t;
        else d.before = t;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return d;
}

std::chrono::milliseconds Ms(int n) { return std::chrono::milliseconds(n); }

TEST_F(NetTimer, A250msTimerIs25Ticks)
{
    Hit h;
    wxnettmrT t = NewTimer(&h);
    const auto t0 = Clock::now();
    wxnettqSetTmr(tq, t, 250);
    const auto t1 = Clock::now();
    const DriveTimes d = DriveUntilFired(tq, h, 3000);
    ASSERT_EQ(h.calls, 1);
    // Never early; and the first drive at or after 25 ticks fires it: the
    // drive before the firing one started before the time was up.
    EXPECT_GE(h.at - t0, Ms(250));
    EXPECT_LT(d.before, t1 + Ms(250));
    // Fired once: later drives do nothing.
    DriveUntil(tq, [] { return false; }, 30);
    EXPECT_EQ(h.calls, 1);
    wxnettqRelTmr(tq, t);
}

TEST_F(NetTimer, TicksTruncate)
{
    // Below 10 ms: 0 ticks, due at the next drive.
    Hit a;
    wxnettmrT ta = NewTimer(&a);
    wxnettqSetTmr(tq, ta, 5);
    wxnettqDrv(tq);
    EXPECT_EQ(a.calls, 1);
    // 19 ms is one tick: due after 10 ms, not 19.
    Hit b;
    wxnettmrT tb = NewTimer(&b);
    const auto t0 = Clock::now();
    wxnettqSetTmr(tq, tb, 19);
    const auto t1 = Clock::now();
    const DriveTimes d = DriveUntilFired(tq, b, 1000);
    ASSERT_EQ(b.calls, 1);
    EXPECT_GE(b.at - t0, Ms(10));
    EXPECT_LT(d.before, t1 + Ms(10));
    wxnettqRelTmr(tq, ta);
    wxnettqRelTmr(tq, tb);
}

TEST_F(NetTimer, ClearedTimersNeverRun)
{
    Hit a, b, c;
    wxnettmrT ta = NewTimer(&a), tb = NewTimer(&b), tc = NewTimer(&c);
    wxnettqSetTmr(tq, ta, 20);
    wxnettqSetTmr(tq, tb, 20);
    wxnettqSetTmr(tq, tc, 20);
    wxnettqClrTmr(tq, tb);   // disarmed
    wxnettqRelTmr(tq, tc);   // freed while armed
    DriveUntil(tq, [&] { return a.calls > 0; }, 1000);
    DriveUntil(tq, [] { return false; }, 40);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(c.calls, 0);
    // Re-arming a cleared timer works; re-arming an armed one moves it.
    wxnettqSetTmr(tq, tb, 500);
    wxnettqSetTmr(tq, tb, 10);
    DriveUntil(tq, [&] { return b.calls > 0; }, 450);   // well before the first 500 ms
    EXPECT_EQ(b.calls, 1);
    wxnettqRelTmr(tq, ta);
    wxnettqRelTmr(tq, tb);
}

TEST_F(NetTimer, MissingTimerDoesNothing)
{
    wxnettqSetTmr(tq, nullptr, 10);
    wxnettqClrTmr(tq, nullptr);
    wxnettqRelTmr(tq, nullptr);
    wxnettqDrv(tq);
    // The queue is untouched: a real timer set after them fires once, alone.
    Hit h;
    wxnettmrT t = NewTimer(&h);
    wxnettqSetTmr(tq, t, 0);
    wxnettqDrv(tq);
    EXPECT_EQ(h.calls, 1);
    wxnettqDrv(tq);
    EXPECT_EQ(h.calls, 1);
    wxnettqRelTmr(tq, t);
}

TEST_F(NetTimer, TimersFireInExpiryOrder)
{
    std::vector<Hit> hits(8);
    std::vector<wxnettmrT> ts;
    const int delays[8] = {70, 10, 50, 30, 0, 60, 20, 40};
    for (int i = 0; i < 8; ++i) ts.push_back(NewTimer(&hits[i]));
    for (int i = 0; i < 8; ++i) wxnettqSetTmr(tq, ts[i], static_cast<uint64_t>(delays[i]));
    DriveUntil(tq, [&] {
        for (auto &h : hits) {
            if (!h.calls) return false;
        }
        return true;
    }, 2000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(hits[i].calls, 1) << i;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if (delays[i] < delays[j]) {
                EXPECT_LE(hits[i].at, hits[j].at) << i << " " << j;
            }
    for (auto t : ts) wxnettqRelTmr(tq, t);
}

// A callback that frees another due timer and re-arms itself for 0 ticks.
struct Pair {
    wxnettq tq;
    wxnettmrT other;
    wxnettmrT self;
    int calls = 0;
};
void PairCb(void *arg, pdtmTmrT *)
{
    Pair *p = static_cast<Pair *>(arg);
    ++p->calls;
    if (p->other) {
        wxnettqRelTmr(p->tq, p->other);
        p->other = nullptr;
    }
    wxnettqSetTmr(p->tq, p->self, 0);
}

TEST_F(NetTimer, CallbacksMayFreeAndRearm)
{
    Pair p;
    p.tq = tq;
    Hit victim;
    ASSERT_EQ(pdtmntm(tq->svc, PairCb, &p, grp, &p.self), 0);
    p.other = NewTimer(&victim);
    wxnettqSetTmr(tq, p.self, 0);
    wxnettqSetTmr(tq, p.other, 0);
    // One drive fires the first timer once; its re-arm waits for the next.
    wxnettqDrv(tq);
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(victim.calls, 0);
    wxnettqDrv(tq);
    EXPECT_EQ(p.calls, 2);
    wxnettqRelTmr(tq, p.self);
}

TEST_F(NetTimer, GroupsAreClearedAndReused)
{
    uint32_t g2 = 0;
    ASSERT_EQ(wxnettqNewGrp(tq, &g2), 0u);
    EXPECT_NE(g2, grp);
    Hit a, b;
    wxnettmrT ta = NewTimer(&a, g2), tb = NewTimer(&b);
    wxnettqSetTmr(tq, ta, 0);
    wxnettqSetTmr(tq, tb, 0);
    EXPECT_EQ(wxnettqClrGrp(tq, g2), 0u);
    wxnettqDrv(tq);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
    // A freed group's id comes back; its timers stay usable.
    wxnettqRelGrp(tq, g2);
    uint32_t g3 = 0;
    ASSERT_EQ(wxnettqNewGrp(tq, &g3), 0u);
    EXPECT_EQ(g3, g2);
    wxnettqSetTmr(tq, ta, 0);
    wxnettqDrv(tq);
    EXPECT_EQ(a.calls, 1);
    EXPECT_NE(wxnettqClrGrp(tq, 999999), 0u);
    wxnettqRelGrp(tq, g3);
    wxnettqRelTmr(tq, ta);
    wxnettqRelTmr(tq, tb);
}

TEST_F(NetTimer, TwoThreadsOnOneQueue)
{
    // Group allocation on another thread while this one arms and drives.
    std::atomic<int> stop{0};
    std::thread other([&] {
        while (!stop.load()) {
            uint32_t g = 0;
            ASSERT_EQ(wxnettqNewGrp(tq, &g), 0u);
            wxnettqRelGrp(tq, g);
        }
    });
    std::vector<Hit> hits(200);
    std::vector<wxnettmrT> ts;
    for (auto &h : hits) {
        ts.push_back(NewTimer(&h));
        wxnettqSetTmr(tq, ts.back(), 0);
        wxnettqDrv(tq);
    }
    stop.store(1);
    other.join();
    for (auto &h : hits) EXPECT_EQ(h.calls, 1);
    for (auto t : ts) wxnettqRelTmr(tq, t);
}

// ---- User timer of a connection ------------------------------------------

class NetUserTimer : public NetLayer {
protected:
    void SetUp() override
    {
        NetLayer::SetUp();
        // A thread record without a thread: queued requests stay visible.
        memset(static_cast<void *>(&utg), 0, sizeof utg);
        wxtdMutex_NewF(&utg.reqMutex, WXMM_COMMENT);
        wxnetListInit(&utg.reqQueue);
        con = static_cast<wxnetiConT *>(wxnetiMmAlloc(sizeof(wxnetiConT)));
        wxnetiConNew(nullptr, con);
        con->utg = &utg;
    }
    void TearDown() override
    {
        while (wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListPop(&utg.reqQueue))) wxnetiOpRel(op);
        wxnetiConDel(nullptr, con);
        wxnetiMmFree(con);
        wxtdMutex_DeleteF(&utg.reqMutex, WXMM_COMMENT);
        NetLayer::TearDown();
    }
    wxnetiUsrThrT utg;
    wxnetiConT *con = nullptr;
};

int g_userTimerCalls = 0;
void UserTimerCb(wxnetiConT *, void *) { ++g_userTimerCalls; }

TEST_F(NetUserTimer, SetQueuesATimerRequest)
{
    wxnetTimerSet(con, UserTimerCb, &utg, 250);
    ASSERT_EQ(utg.reqCnt, 1u);
    wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListFirst(&utg.reqQueue));
    EXPECT_EQ(op->code, 15u);
    EXPECT_EQ(op->timerVal, 250u);
    EXPECT_EQ(op->state, 1u);
    EXPECT_EQ(op->con, con);
    EXPECT_EQ(op->utg, &utg);
    EXPECT_EQ(con->timerCb, UserTimerCb);
    EXPECT_EQ(con->timerData, &utg);
}

TEST_F(NetUserTimer, ClrRightAfterSetReturnsOneAndQueuesNothing)
{
    g_userTimerCalls = 0;
    wxnetTimerSet(con, UserTimerCb, nullptr, 250);
    EXPECT_EQ(wxnetTimerClr(con), 1u);
    // Not armed yet: no disarm request, and no callback left to run.
    EXPECT_EQ(utg.reqCnt, 1u);
    EXPECT_EQ(con->timerCb, nullptr);
    EXPECT_EQ(wxnetTimerClr(con), 0u);
    EXPECT_EQ(g_userTimerCalls, 0);
}

TEST_F(NetUserTimer, ClrOfAnArmedTimerQueuesADisarm)
{
    wxnetTimerSet(con, UserTimerCb, nullptr, 1000);
    con->flags.fetch_or(WXNET_CF_TIMER);   // as the thread does when it arms
    EXPECT_EQ(wxnetTimerClr(con), 1u);
    ASSERT_EQ(utg.reqCnt, 2u);
    wxnetiOpRel(static_cast<wxnetOpT *>(wxnetListPop(&utg.reqQueue)));   // the set request
    --utg.reqCnt;
    wxnetOpT *op = static_cast<wxnetOpT *>(wxnetListFirst(&utg.reqQueue));
    EXPECT_EQ(op->code, 15u);
    EXPECT_EQ(op->con, con);
    // After expiry (callback taken) Clr answers 0 and queues nothing.
    con->flags.fetch_and(~WXNET_CF_TIMER);
    const uint32_t before = utg.reqCnt;
    EXPECT_EQ(wxnetTimerClr(con), 0u);
    EXPECT_EQ(utg.reqCnt, before);
}

}  // namespace

// ---- User timers through a running NetUser thread ------------------------

namespace {

struct Fired {
    std::atomic<int> calls{0};
    std::atomic<int32_t> threadType{0};
    std::atomic<void *> data{nullptr};
    Clock::time_point at;
};

void FiredCb(wxnetiConT *, void *data)
{
    Fired *f = static_cast<Fired *>(data);
    f->at = Clock::now();
    f->threadType.store(wxtdThread_GetThreadType(wxtdThread_GetCurrentThread()));
    f->data.store(data);
    f->calls.fetch_add(1);
}

class NetLiveTimer : public NetLayer {
protected:
    void SetUp() override
    {
        NetLayer::SetUp();
        wxnetErrT err;
        wxnetUserParamsT p = TestUserParams();
        ASSERT_EQ(wxnetUserInit(&p, nullptr, &user, &err), 0u);
        con = wxnetiConGet(user, &user->utg[0], WXNET_KIND_OUT, 0, 2, nullptr);
        ASSERT_NE(con, nullptr);
    }
    wxnetUserT *user = nullptr;
    wxnetiConT *con = nullptr;
};

// The event port notices time-outs once a second: a user timer fires
// after its time.  A timer that must not fire is watched for longer than
// a drive period past its time.
constexpr int kWatchMs = 1000 + 300;

}  // namespace

TEST_F(NetLiveTimer, FiresOnceOnTheNetUserThreadAfterItsTime)
{
    Fired f;
    const auto t0 = Clock::now();
    wxnetTimerSet(con, FiredCb, &f, 250);
    ASSERT_TRUE(WaitFor([&] { return f.calls.load() > 0; }, 30000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.at - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_EQ(f.threadType.load(), static_cast<int32_t>(wxtdTypeNetUser));
    EXPECT_EQ(f.data.load(), &f);
    // Fired once; afterwards there is nothing to clear and nothing queued.
    EXPECT_EQ(con->flags.load() & WXNET_CF_TIMER, 0u);
    EXPECT_EQ(wxnetTimerClr(con), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(f.calls.load(), 1);
}

TEST_F(NetLiveTimer, ClrRightAfterSetMeansTheCallbackNeverRuns)
{
    Fired f;
    wxnetTimerSet(con, FiredCb, &f, 5);
    EXPECT_EQ(wxnetTimerClr(con), 1u);
    // Longer than a drive period past the time it was set for.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
    EXPECT_EQ(f.calls.load(), 0);
    EXPECT_EQ(con->flags.load() & WXNET_CF_TIMER, 0u);
}

TEST_F(NetLiveTimer, ClrOfAnArmedTimerDisarmsIt)
{
    Fired f;
    wxnetTimerSet(con, FiredCb, &f, 600);
    ASSERT_TRUE(WaitFor([&] { return (con->flags.load() & WXNET_CF_TIMER) != 0; }));
    EXPECT_EQ(wxnetTimerClr(con), 1u);
    ASSERT_TRUE(WaitFor([&] { return (con->flags.load() & WXNET_CF_TIMER) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600 + kWatchMs));
    EXPECT_EQ(f.calls.load(), 0);
}

TEST_F(NetLiveTimer, SettingAgainReplacesTimeAndCallback)
{
    Fired first, second;
    const auto t0 = Clock::now();
    wxnetTimerSet(con, FiredCb, &first, 120000);
    ASSERT_TRUE(WaitFor([&] { return (con->flags.load() & WXNET_CF_TIMER) != 0; }));
    wxnetTimerSet(con, FiredCb, &second, 100);
    ASSERT_TRUE(WaitFor([&] { return second.calls.load() > 0; }, 60000));
    // The new time, not the first one's two minutes.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(second.at - t0).count();
    EXPECT_LT(ms, 60000);
    EXPECT_EQ(first.calls.load(), 0);
}
