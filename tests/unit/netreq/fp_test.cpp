// The fast-path learner: its answers, its state machine over the
// statistics clock (moved by hand, 10 ticks a second), the relearn count
// and the switch message.
#include "netreq_env.h"

#include "config/xmlcfg.h"

namespace {

struct Learner {
    wxnetiUsrThrT utg{};
    wxnetiConT    con{};
    Learner()
    {
        con.utg = &utg;
        con.kind = WXNET_KIND_OUT;
        wxnetfpStartup(&utg);
    }
    ~Learner() { wxnetfpShutdown(&utg); }
    wxnetfpT *fp() { return utg.fp; }
    uint32_t Ask() { return wxnetfpUseFastPath(&con); }
};

void Seconds(int n) { statistics_timerCount.fetch_add(static_cast<uint64_t>(n) * statistics_timerIntervalsPerSecond); }

class FpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetReqInit();
        ClearEvents();
        XMLCfg_TweakReset();
    }
    void TearDown() override { XMLCfg_TweakReset(); }
    static void Param(const char *name, const char *value)
    {
        XMLCfg_TweakFindAndSaveValue(name, value, pDefaultCtx_wxmmg);
    }
};

TEST_F(FpTest, TwoQuestionsStartLearningTheFastPathWithOneRelearnAndTheSwitchMessage)
{
    Learner l;
    EXPECT_EQ(l.fp()->state, WXNETFP_INITIALIZE);
    EXPECT_EQ(l.fp()->minLearnTime, 10);
    EXPECT_EQ(l.fp()->maxLearnTime, 60);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(l.fp()->state, WXNETFP_STARTLEARNING);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(l.fp()->state, WXNETFP_LEARNFAST);
    EXPECT_EQ(l.fp()->statsRow->RelearnCount.curSinceReset, 1u);
    // The period: 10 seconds of 10 ticks from now.
    EXPECT_EQ(l.fp()->deadline, static_cast<int64_t>(statistics_timerCount.load()) + 100);
    const std::string ev = EventText();
    EXPECT_NE(ev.find("from Initialize to StartLearning"), std::string::npos) << ev;
    EXPECT_NE(ev.find("from StartLearning to LearnFastPath"), std::string::npos) << ev;
    EXPECT_NE(ev.find("11943"), std::string::npos) << ev;
    EXPECT_EQ(l.fp()->statsRow->id.curSinceReset, static_cast<uint64_t>(getpid()));
    EXPECT_STREQ(l.fp()->rowName, "Thread 0");
}

TEST_F(FpTest, MinLearningTimeZeroAlwaysAnswersFastWithoutLearning)
{
    Param("NETWORKMINLEARNINGTIME", "0");
    Learner l;
    for (int i = 0; i < 50; ++i) {
        Seconds(1);
        wxnetfpHostRequests.fetch_add(100);
        ASSERT_EQ(l.Ask(), 1u);
    }
    EXPECT_EQ(l.fp()->state, WXNETFP_INITIALIZE);
    EXPECT_EQ(l.fp()->statsRow->RelearnCount.curSinceReset, 0u);
}

TEST_F(FpTest, SslConnectionsGoAsynchronousAndLeaveTheLearnerAlone)
{
    Learner l;
    int fakeCtx = 0;
    l.con.ssl = reinterpret_cast<wxnetsslCtxT *>(&fakeCtx);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.Ask(), 0u);
    EXPECT_EQ(l.fp()->state, WXNETFP_INITIALIZE);
}

TEST_F(FpTest, LearningTimesFollowTheParameters)
{
    struct Row {
        const char *min, *max;
        int64_t wantMin, wantMax;
    };
    const Row rows[] = {{"5", "60", 10, 60}, {"15", "60", 15, 60}, {"-1", "0", -1, 0}, {"abc", "-1", 10, -1}};
    for (const Row &r : rows) {
        XMLCfg_TweakReset();
        Param("NETWORKMINLEARNINGTIME", r.min);
        Param("NETWORKMAXLEARNINGTIME", r.max);
        Learner l;
        EXPECT_EQ(l.fp()->minLearnTime, r.wantMin) << r.min;
        EXPECT_EQ(l.fp()->maxLearnTime, r.wantMax) << r.max;
    }
    // A cap below the base period shortens the period to the cap.
    XMLCfg_TweakReset();
    Param("NETWORKMINLEARNINGTIME", "15");
    Param("NETWORKMAXLEARNINGTIME", "12");
    Learner l;
    l.Ask();
    l.Ask();
    EXPECT_EQ(l.fp()->deadline, static_cast<int64_t>(statistics_timerCount.load()) + 120);
}

// Runs seconds, each adding rate requests and asking once, until the
// learner is in the wanted state; the number of seconds taken, or -1.
int RunUntil(Learner &l, int32_t state, uint64_t rate, int limit, uint32_t *lastAnswer)
{
    for (int s = 1; s <= limit; ++s) {
        Seconds(1);
        wxnetfpHostRequests.fetch_add(rate);
        *lastAnswer = l.Ask();
        if (l.fp()->state == state) return s;
    }
    return -1;
}

TEST_F(FpTest, FasterFastPathIsChosenAfterMeasuringBoth)
{
    Learner l;
    l.Ask();
    l.Ask();
    uint32_t a = 9;
    // Fast path at 100 requests a second until its trend stops rising.
    const int s1 = RunUntil(l, WXNETFP_LEARNASYNC, 100, 60, &a);
    ASSERT_GT(s1, 10);
    EXPECT_EQ(a, 0u);   // the question that switched goes asynchronous
    EXPECT_EQ(l.fp()->fast.sum, 1000u);
    EXPECT_LE(l.fp()->fast.trend, 0);
    // The asynchronous path at 50 a second, until it stops rising.
    const int s2 = RunUntil(l, WXNETFP_DECIDE, 50, 60, &a);
    ASSERT_GT(s2, 10);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(l.fp()->async.sum, 500u);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(l.fp()->state, WXNETFP_USEFAST);
    EXPECT_NE(EventText().find("from MakeDecision to UseFastPath"), std::string::npos);
}

TEST_F(FpTest, EqualMeasurementsChooseAsyncAndEmptyOnesRelearn)
{
    Learner l;
    l.Ask();
    l.Ask();
    l.fp()->state = WXNETFP_DECIDE;
    l.fp()->fast.sum = 500;
    l.fp()->async.sum = 500;
    EXPECT_EQ(l.Ask(), 0u);
    EXPECT_EQ(l.fp()->state, WXNETFP_USEASYNC);
    l.fp()->state = WXNETFP_DECIDE;
    l.fp()->fast.sum = 5;   // an average of 0
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(l.fp()->state, WXNETFP_STARTLEARNING);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(l.fp()->statsRow->RelearnCount.curSinceReset, 2u);
}

TEST_F(FpTest, ShortIdleStretchInsertsEmptySamplesAndOneSamplePerSecond)
{
    Learner l;
    l.Ask();
    l.Ask();
    uint32_t a;
    ASSERT_EQ(RunUntil(l, -1, 100, 4, &a), -1);
    const uint32_t idx = l.fp()->fast.idx;
    EXPECT_EQ(l.fp()->fast.last, 100u);
    // Several questions within one second take no further sample.
    wxnetfpHostRequests.fetch_add(100);
    l.Ask();
    l.Ask();
    EXPECT_EQ(l.fp()->fast.idx, idx);
    // Three seconds later: two empty samples, and the real one is 0 too.
    Seconds(3);
    wxnetfpHostRequests.fetch_add(300);
    l.Ask();
    EXPECT_EQ(l.fp()->fast.idx, (idx + 3) % 10);
    EXPECT_EQ(l.fp()->fast.last, 0u);
    EXPECT_EQ(l.fp()->fast.samples[(idx + 1) % 10], 0u);
    // The next second counts again from the new base.
    Seconds(1);
    wxnetfpHostRequests.fetch_add(70);
    l.Ask();
    EXPECT_EQ(l.fp()->fast.last, 70u);
}

// An idle stretch says nothing about either road: the road in use stays,
// measured afresh, and a load that comes back rising is not put on the
// other road while it rises.
TEST_F(FpTest, LongGapInAUseStateKeepsTheRoadAndMeasuresItAfresh)
{
    struct Row {
        int32_t  state;
        uint32_t answer;
    };
    for (const Row &r : {Row{WXNETFP_USEASYNC, 0u}, Row{WXNETFP_USEFAST, 1u}}) {
        Learner l;
        l.Ask();
        l.Ask();
        uint32_t a;
        RunUntil(l, -1, 100, 3, &a);
        wxnetfpT *fp = l.fp();
        const uint64_t relearns = fp->statsRow->RelearnCount.curSinceReset;
        fp->state = r.state;
        wxnetfpWinT *w = r.state == WXNETFP_USEASYNC ? &fp->async : &fp->fast;
        w->lastSec = static_cast<int64_t>(statistics_timerCount.load()) / 10;
        w->sum = 1000;
        Seconds(6);
        EXPECT_EQ(l.Ask(), r.answer);
        EXPECT_EQ(fp->state, r.state);
        EXPECT_EQ(w->sum, 0u) << "the idle seconds are not counted";
        // A rising load for longer than the longest learning time.
        for (int s = 1; s <= 70; ++s) {
            Seconds(1);
            wxnetfpHostRequests.fetch_add(static_cast<uint64_t>(50 * s));
            EXPECT_EQ(l.Ask(), r.answer) << s;
        }
        EXPECT_EQ(fp->state, r.state);
        EXPECT_EQ(fp->statsRow->RelearnCount.curSinceReset, relearns);
    }
}

TEST_F(FpTest, UseFastPathStaysWhileStableAndRelearnsAsyncWhenNot)
{
    Learner l;
    l.Ask();
    l.Ask();
    uint32_t a;
    RunUntil(l, -1, 100, 12, &a);   // ten samples of 100 and no rise left
    wxnetfpT *fp = l.fp();
    fp->state = WXNETFP_USEFAST;
    fp->async.sum = 10;
    fp->deadline = 0;   // the period has run out
    // A sample between sum / 20 and 2 x (sum / 10) keeps it.
    Seconds(1);
    wxnetfpHostRequests.fetch_add(100);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(fp->state, WXNETFP_USEFAST);
    // A last sample of 0 against a non-zero average: measure async again.
    Seconds(1);
    EXPECT_EQ(l.Ask(), 1u);
    EXPECT_EQ(fp->state, WXNETFP_LEARNASYNC);
}

// A load whose rate depends on the road the learner answers, in phases:
// each second the rate of the road of the last answer is counted, then
// the learner is asked once.
struct Roads {
    uint64_t fast, async;
};
struct Drive {
    Learner &l;
    uint32_t answer = 1;
    int switches = 0;   // state changes seen
    void Run(const Roads &r, int seconds)
    {
        for (int s = 0; s < seconds; ++s) {
            Seconds(1);
            wxnetfpHostRequests.fetch_add(answer == 1 ? r.fast : r.async);
            const int32_t before = l.fp()->state;
            answer = l.Ask();
            if (l.fp()->state != before) ++switches;
        }
    }
    // Seconds until the learner is in state, or -1 after limit seconds.
    int Until(const Roads &r, int32_t state, int limit)
    {
        for (int s = 1; s <= limit; ++s) {
            Run(r, 1);
            if (l.fp()->state == state) return s;
        }
        return -1;
    }
};

// An origin that stalls takes most of the load away; a road that wins at
// that small load must not keep the server once the load is back: the
// learner measures the other road again at the load that returned, chooses
// the one that serves more, and then stays on it while the load holds.
TEST_F(FpTest, AfterALoadThatStalledAndReturnedTheBetterRoadIsChosenAgainAndKept)
{
    struct Row {
        const char *what;
        Roads high, stalled;
        int32_t better;
    };
    const Row rows[] = {
        {"asynchronous better at full load", {400, 1000}, {30, 20}, WXNETFP_USEASYNC},
        {"fast path better at full load", {1000, 400}, {20, 30}, WXNETFP_USEFAST},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Learner l;
        Drive d{l};
        ASSERT_GT(d.Until(r.high, r.better, 600), 0);
        d.Run(r.high, 120);
        ASSERT_EQ(l.fp()->state, r.better);
        // The origin stops for a minute: the learner settles on what the
        // small load shows (the other road).
        d.Run(r.stalled, 60);
        const int32_t worse = r.better == WXNETFP_USEASYNC ? WXNETFP_USEFAST : WXNETFP_USEASYNC;
        ASSERT_EQ(l.fp()->state, worse);
        // Resumed: back on the better road, after a bounded relearning.
        const int back = d.Until(r.high, r.better, 600);
        ASSERT_GT(back, 0);
        EXPECT_LE(back, 180);
        // Held load: no more changes, and both figures are of this load.
        d.Run(r.high, 30);
        ASSERT_EQ(l.fp()->state, r.better);
        const int switches = d.switches;
        const uint64_t relearns = l.fp()->statsRow->RelearnCount.curSinceReset;
        d.Run(r.high, 900);
        EXPECT_EQ(l.fp()->state, r.better);
        EXPECT_EQ(d.switches, switches);
        EXPECT_EQ(l.fp()->statsRow->RelearnCount.curSinceReset, relearns);
        EXPECT_GE(l.fp()->fast.sum, 10 * r.high.fast - r.high.fast);
        EXPECT_GE(l.fp()->async.sum, 10 * r.high.async - r.high.async);
    }
}

// A road whose load holds within a factor of two of the figure it was
// chosen on keeps its choice; past it either way the other road is
// measured again from empty samples.
TEST_F(FpTest, AUseStateMeasuresTheOtherRoadAgainOnlyWhenTheLoadMoved)
{
    struct Row {
        int32_t  state;
        uint64_t chosen, now;
        int32_t  want;
    };
    const Row rows[] = {
        {WXNETFP_USEFAST, 1000, 1000, WXNETFP_USEFAST},    {WXNETFP_USEFAST, 1000, 1900, WXNETFP_USEFAST},
        {WXNETFP_USEFAST, 1000, 2100, WXNETFP_LEARNASYNC}, {WXNETFP_USEFAST, 1000, 400, WXNETFP_LEARNASYNC},
        {WXNETFP_USEASYNC, 1000, 600, WXNETFP_USEASYNC},   {WXNETFP_USEASYNC, 1000, 2500, WXNETFP_LEARNFAST},
        {WXNETFP_USEASYNC, 1000, 300, WXNETFP_LEARNFAST},  {WXNETFP_USEFAST, 0, 2500, WXNETFP_USEFAST},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.state) + " chosen " + std::to_string(r.chosen) + " now " + std::to_string(r.now));
        Learner l;
        l.Ask();
        l.Ask();
        const uint64_t rate = r.now / 10;
        uint32_t a;
        RunUntil(l, -1, rate, 12, &a);   // ten samples of the rate, no rise left
        wxnetfpT *fp = l.fp();
        wxnetfpWinT *in = r.state == WXNETFP_USEFAST ? &fp->fast : &fp->async;
        wxnetfpWinT *other = r.state == WXNETFP_USEFAST ? &fp->async : &fp->fast;
        *in = fp->fast;
        other->sum = 1;   // below the road in use: the comparison alone keeps it
        other->last = 1;
        fp->state = r.state;
        fp->chosenSum = r.chosen;
        fp->deadline = 0;
        Seconds(1);
        wxnetfpHostRequests.fetch_add(rate);
        l.Ask();
        EXPECT_EQ(fp->state, r.want);
        if (r.want != r.state) {
            EXPECT_EQ(other->sum, 0u) << "the other road starts from empty samples";
        }
    }
}

// The counts the front end and the origin side give: each feeds the
// learners of its own kind of connection only, and a steady load moves
// the learner on from measuring the fast path.
TEST_F(FpTest, RequestCountsOfEachSideFeedTheirOwnConnectionsLearner)
{
    struct Row {
        uint32_t kind;
        void (*count)(void);
        void (*other)(void);
    };
    const Row rows[] = {{WXNET_KIND_IN, wxnetfpCountSiteRequest, wxnetfpCountHostRequest},
                        {WXNET_KIND_OUT, wxnetfpCountHostRequest, wxnetfpCountSiteRequest}};
    for (const Row &r : rows) {
        Learner l;
        l.con.kind = r.kind;
        l.Ask();
        l.Ask();
        int s = 1;
        for (; s <= 60 && l.fp()->state == WXNETFP_LEARNFAST; ++s) {
            Seconds(1);
            for (int i = 0; i < 100; ++i) r.count();
            for (int i = 0; i < 7; ++i) r.other();
            l.Ask();
        }
        EXPECT_EQ(l.fp()->state, WXNETFP_LEARNASYNC) << r.kind;
        EXPECT_EQ(l.fp()->fast.sum, 1000u) << r.kind;
        EXPECT_GT(s, 10) << r.kind;
    }
}

TEST_F(FpTest, StateNamesAndTheirRow)
{
    const char *names[] = {"Inactive", "Initialize", "StartLearning", "LearnFastPath",
                           "LearnAsync", "MakeDecision", "UseFastPath", "UseAsync", ""};
    for (int i = 0; i < 9; ++i) {
        wxtx t = wxnetfpStateName(i);
        EXPECT_EQ(std::string(t.ptr, t.len), names[i]);
    }
    EXPECT_EQ(wxnetfpStateName(42).len, 0u);
}

}  // namespace
