// Counting from threads other than the MainService thread: four threads
// (and, for the shared slot, forty) count site statistics and store rows
// through the producers' usual calls while the thread that stands for the
// MainService thread folds, reads and runs the display pass.  The totals
// after the last fold are exact, no reading ever sees more than was
// counted, and a call on the MainService thread itself is applied at once.
// A thread's table of cells is memory the manager counts, made on the
// thread's first count and given back by the release.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cache/wxca.h"
#include "catalogue_config.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

namespace {

std::atomic<std::thread::id> g_main;

int IsMain(void) { return std::this_thread::get_id() == g_main.load() ? 1 : 0; }
void NoResume(void) {}
const wxtdMainServiceHostT kHost = {NoResume, IsMain};

uint64_t Timed(uint32_t id, int32_t row)
{
    return row < 0 ? Statistics_timedAggSiteStatsGetSinceReset(id) : Statistics_timedPerSiteStatsGetSinceReset(id, row);
}

GStatsT &Named(uint32_t group, const char *name, uint32_t row)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    wxsmGrpHdrT *h = wxsmCatalogueGroup(group);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (strcmp(wxsmDescTable[e.nameDsc].ptr, name) == 0 && e.kind == wxsmKindWXSM)
            return *reinterpret_cast<GStatsT *>(reinterpret_cast<char *>(h) + static_cast<size_t>(row) * h->Selem +
                                                e.offset);
    }
    ADD_FAILURE() << name;
    static GStatsT none{};
    return none;
}

uint64_t V(uint32_t group, const char *name, uint32_t row = 0) { return wxsmStatGet(Named(group, name, row).curSinceReset); }

// The figures one counting step moves, read together.
struct Figures {
    uint64_t fresh, freshSite, requests, requestsSite, clientSite, responseTime, bytes, bytesSite;
    int64_t  hitGauge, hitGaugeSite, storeRow;
};

Figures Read(int32_t site)
{
    Figures f;
    f.fresh = Timed(2, -1);
    f.freshSite = Timed(2, site);
    f.requests = V(wxsmGrp_timedAggSiteStatsX, "HttpRequest");
    f.requestsSite = V(wxsmGrp_timedPerSiteStatsX, "HttpRequest", static_cast<uint32_t>(site));
    f.clientSite = V(wxsmGrp_timedPerSiteStatsX, "HttpClientRequest", static_cast<uint32_t>(site));
    f.responseTime = V(wxsmGrp_timedAggSiteStatsX, "HttpResponseTime");
    f.bytes = Timed(21, -1);
    f.bytesSite = Timed(21, site);
    f.hitGauge = Statistics_nontimedAggSiteStatsGet(7);
    f.hitGaugeSite = Statistics_nontimedPerSiteStatsGet(7, site);
    f.storeRow = wxcaStatRow(wxcaRowObjects);
    return f;
}

class ThreadCounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg.Apply();
        wxsmInitWithConfig();
        ASSERT_NE(wxsmRootBlk_x, nullptr);
        wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
        wxsmExecuteInitialize();
        g_main.store(std::this_thread::get_id());
        wxtdThread_SetMainServiceHost(&kHost);
        wxsmTcellStartUp();
    }
    void TearDown() override
    {
        wxsmTcellShutdown();
        wxtdThread_SetMainServiceHost(nullptr);
        wxsmRootBlk_p.store(nullptr, std::memory_order_release);
        cfg.Restore();
    }
    CatalogueConfig cfg;
};

// What each counting thread does per step: the calls the end of a fresh
// hit makes (its kind with the time it took, the bytes sent) and a store
// row with its site gauge (an object in, then one more in and one out).
constexpr int32_t kSite = 2;
constexpr uint64_t kElapsed = 7, kBytes = 1024;

void CountOneHit(XMLCfg_SiteT *site)
{
    wxsmAsyncRecordRequestTimed(2, 1, kSite, 0, kElapsed);
    STATISTICS_RECORD_TIMED_x(21, kBytes, kSite, 0);
    STATISTICS_RECORD_GLOBAL_NONTIMED_x(7, 1, kSite);
    wxcaStatAdd(wxcaRowObjects, 2, site);
    wxcaStatAdd(wxcaRowObjects, -1, site);
}

// The figures a fold writes itself, with no further count: with no host
// the test's own thread is not the MainService thread either, so the
// calls a fold makes that count again (the bytes, the site gauge) go to
// that thread's cells.
void ExpectFoldWritten(const Figures &b, const Figures &a, uint64_t n, const char *when)
{
    EXPECT_EQ(a.fresh - b.fresh, n) << when;
    EXPECT_EQ(a.freshSite - b.freshSite, n) << when;
    EXPECT_EQ(a.requests - b.requests, n) << when;
    EXPECT_EQ(a.requestsSite - b.requestsSite, n) << when;
    EXPECT_EQ(a.clientSite - b.clientSite, n) << when;
    EXPECT_EQ(a.responseTime - b.responseTime, n * kElapsed) << when;
    EXPECT_EQ(a.storeRow - b.storeRow, static_cast<int64_t>(n)) << when;
}

void ExpectRise(const Figures &b, const Figures &a, uint64_t n, const char *when)
{
    ExpectFoldWritten(b, a, n, when);
    EXPECT_EQ(a.bytes - b.bytes, n * kBytes) << when;
    EXPECT_EQ(a.bytesSite - b.bytesSite, n * kBytes) << when;
    EXPECT_EQ(a.hitGauge - b.hitGauge, static_cast<int64_t>(n)) << when;
    EXPECT_EQ(a.hitGaugeSite - b.hitGaugeSite, static_cast<int64_t>(n)) << when;
}

TEST_F(ThreadCounts, TheMainServiceThreadsOwnCallsAreAppliedAtOnce)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    const Figures b = Read(kSite);
    CountOneHit(&site);
    ExpectRise(b, Read(kSite), 1, "on the MainService thread, before any fold");
    EXPECT_EQ(wxsmTcellFold(), 0u) << "nothing waited in a cell";
}

TEST_F(ThreadCounts, CountsFromOtherThreadsWaitForTheFoldAndArriveWhole)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    const Figures b = Read(kSite);
    std::thread t([&] { CountOneHit(&site); });
    t.join();
    ExpectRise(b, Read(kSite), 0, "before the fold: the catalogue is the MainService thread's");
    EXPECT_GT(wxsmTcellFold(), 0u);
    ExpectRise(b, Read(kSite), 1, "after the fold");
    EXPECT_EQ(wxsmTcellFold(), 0u) << "a change is applied once";
    ExpectRise(b, Read(kSite), 1, "after a second fold");
}

// A reader off the MainService thread waits for a fold while it holds a
// lock (the monitoring library's pulls hold its call lock while they read).
// When the MainService thread needs that lock it cuts such waits short
// first, so it takes the lock as soon as the reader lets go, long before
// the reader's bound (an hour here: only the cut can end the wait, no fold
// runs meanwhile).  The cut reader reads what is folded; after the call a
// reader waits for the fold again and the fold ends its wait.
TEST_F(ThreadCounts, AReaderWaitingForAFoldLetsGoOfTheLockTheMainServiceThreadNeeds)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    constexpr uint32_t kHour = 3600 * 1000;
    // A fold of its own, so that no earlier reader's time-out stands.
    (void)wxsmTcellFold();
    const uint64_t cutBefore = wxsmTcellWaitsCut(), outBefore = wxsmTcellWaitsTimedOut();
    std::mutex callLock;
    std::atomic<int> result{-1};
    auto count = [&] {
        std::thread t([&] { CountOneHit(&site); });
        t.join();
    };
    auto waitForAReader = [] {
        while (wxsmTcellFoldWaiters() == 0) std::this_thread::yield();
    };

    count();
    const uint64_t folds = wxsmTcellFolds();
    std::thread reader([&] {
        std::lock_guard<std::mutex> held(callLock);
        result.store(wxsmTcellAwaitFold(kHour));
    });
    waitForAReader();
    wxsmTcellCutWaitsBegin();
    { std::lock_guard<std::mutex> taken(callLock); }
    wxsmTcellCutWaitsEnd();
    reader.join();
    EXPECT_EQ(result.load(), 0) << "the reader read what was folded";
    EXPECT_EQ(wxsmTcellFolds(), folds) << "no fold ran meanwhile";
    EXPECT_EQ(wxsmTcellWaitsCut(), cutBefore + 1);
    EXPECT_EQ(wxsmTcellWaitsTimedOut(), outBefore);

    // While a call is under way a reader does not wait at all.
    count();
    wxsmTcellCutWaitsBegin();
    std::thread during([&] { result.store(wxsmTcellAwaitFold(kHour)); });
    during.join();
    wxsmTcellCutWaitsEnd();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(wxsmTcellWaitsCut(), cutBefore + 2);

    // Afterwards readers wait for the folds again.
    result.store(-1);
    std::thread later([&] { result.store(wxsmTcellAwaitFold(kHour)); });
    waitForAReader();
    while (result.load() < 0) {
        (void)wxsmTcellFold();
        std::this_thread::yield();
    }
    later.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(wxsmTcellWaitsTimedOut(), outBefore);
}

// Threads: 4 fill slots of their own; 40 also use up the slots and count
// in the shared one.
TEST_F(ThreadCounts, ExactTotalsWhileTheMainServiceThreadFoldsAndReads)
{
    struct Case {
        int threads;
        int steps;
    } cases[] = {{4, 20000}, {40, 500}};
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    for (const Case &c : cases) {
        const Figures b = Read(kSite);
        std::atomic<int> running{c.threads};
        std::atomic<uint64_t> done{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < c.threads; ++i)
            ts.emplace_back([&] {
                for (int s = 0; s < c.steps; ++s) {
                    CountOneHit(&site);
                    done.fetch_add(1, std::memory_order_release);
                }
                running.fetch_sub(1);
            });
        // The MainService thread folds and reads the whole time: no figure
        // ever shows more than the steps begun, nor goes back.
        Figures last = b;
        uint64_t reads = 0;
        while (running.load() > 0 || reads == 0) {
            if (reads % 2) (void)wxsmTcellFold();
            else (void)wxsmExecuteFormat();   // the display pass folds on this thread
            const uint64_t upper = done.load(std::memory_order_acquire) + static_cast<uint64_t>(c.threads);
            const Figures now = Read(kSite);
            ASSERT_LE(now.fresh - b.fresh, upper);
            ASSERT_LE(now.bytes - b.bytes, upper * kBytes);
            ASSERT_GE(now.fresh, last.fresh);
            ASSERT_GE(now.requestsSite, last.requestsSite);
            last = now;
            ++reads;
        }
        for (std::thread &t : ts) t.join();
        (void)wxsmTcellFold();
        ExpectRise(b, Read(kSite), static_cast<uint64_t>(c.threads) * static_cast<uint64_t>(c.steps), "at the end");
        EXPECT_EQ(wxsmTcellFold(), 0u);
    }
}

// A request's count and its time are two sums of one cell, written one
// after the other by the counting thread: a fold that caught the cell
// between the two would apply the count without the time, and the time
// alone, one fold later, is dropped by the request statistics (a time
// needs a count).  Four threads count one request kind as fast as they
// can while this thread folds as fast as it can and checks, after every
// fold, that the times applied are exactly the counts' times.
TEST_F(ThreadCounts, ACountAndItsTimeAreAppliedTogether)
{
    constexpr int kThreads = 4, kSteps = 200000;
    // Slots of their own for the four (the earlier tests' threads used
    // them up, and in the shared slot the fold waits for the writer).
    wxsmTcellShutdown();
    wxsmTcellRelease();
    wxsmTcellStartUp();
    auto requests = [] {
        return std::make_pair(V(wxsmGrp_timedAggSiteStatsX, "HttpClientRequest"),
                              V(wxsmGrp_timedPerSiteStatsX, "HttpClientRequest", static_cast<uint32_t>(kSite)));
    };
    auto times = [] {
        return std::make_pair(V(wxsmGrp_timedAggSiteStatsX, "HttpResponseTime"),
                              V(wxsmGrp_timedPerSiteStatsX, "HttpResponseTime", static_cast<uint32_t>(kSite)));
    };
    const auto r0 = requests(), t0 = times();
    std::atomic<int> running{kThreads};
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([&] {
            for (int s = 0; s < kSteps; ++s) wxsmAsyncRecordRequestTimed(2, 1, kSite, 0, kElapsed);
            running.fetch_sub(1);
        });
    uint64_t folds = 0, split = 0;
    while (running.load() > 0) {
        (void)wxsmTcellFold();
        ++folds;
        const auto r = requests(), t = times();
        if (t.first - t0.first != (r.first - r0.first) * kElapsed ||
            t.second - t0.second != (r.second - r0.second) * kElapsed)
            ++split;
    }
    for (std::thread &t : ts) t.join();
    (void)wxsmTcellFold();
    EXPECT_EQ(split, 0u) << "folds that applied a count without its time, of " << folds;
    const uint64_t n = static_cast<uint64_t>(kThreads) * kSteps;
    EXPECT_EQ(requests().first - r0.first, n);
    EXPECT_EQ(requests().second - r0.second, n);
    EXPECT_EQ(times().first - t0.first, n * kElapsed);
    EXPECT_EQ(times().second - t0.second, n * kElapsed);
}

TEST_F(ThreadCounts, TheShutdownFoldsWhatIsLeftAndLaterCallsWriteAtOnce)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    const Figures b = Read(kSite);
    std::thread t([&] { CountOneHit(&site); });
    t.join();
    wxsmTcellShutdown();
    ExpectRise(b, Read(kSite), 1, "folded by the shutdown");
    EXPECT_EQ(wxsmTcellOn(), 0);
    std::thread u([&] { CountOneHit(&site); });
    u.join();
    ExpectRise(b, Read(kSite), 2, "written by the thread after the shutdown");
}

// The statistics' live contexts and the bytes they hold, as the memory
// manager counts them.
std::pair<int64_t, int64_t> StatsMemory()
{
    wxmmUsageRow r;
    wxmmGetUsageRow(wxmmUsageStatsMgr, &r);
    return {static_cast<int64_t>(r.ctxTot - r.ctxFreeTot), static_cast<int64_t>(r.allocSizeTot - r.allocSizeFreeTot)};
}

// A thread's table of cells is memory of the manager's, made on the
// thread's first count and given back whole by the release; a thread that
// never counts holds none.  A thread that outlives a release takes a slot
// again and its counts still arrive whole.
TEST_F(ThreadCounts, TablesAreMadeOnTheFirstCountAndGivenBackByTheRelease)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    // The earlier tests' threads made tables of their own.
    wxsmTcellShutdown();
    wxsmTcellRelease();
    wxsmTcellStartUp();
    const auto before = StatsMemory();
    std::thread idle([] {});
    idle.join();
    EXPECT_EQ(StatsMemory(), before) << "a thread that never counted";

    const Figures b = Read(kSite);
    std::promise<void> counted, released, again;
    std::thread t([&] {
        for (int i = 0; i < 100; ++i) CountOneHit(&site);
        counted.set_value();
        released.get_future().wait();
        for (int i = 0; i < 10; ++i) CountOneHit(&site);
        again.set_value();
    });
    counted.get_future().wait();
    const auto made = StatsMemory();
    EXPECT_EQ(made.first - before.first, 1) << "one context for the counting thread";
    EXPECT_GT(made.second, before.second) << "its table is counted";
    EXPECT_GT(wxsmTcellFold(), 0u);
    ExpectRise(b, Read(kSite), 100, "folded before the release");

    wxsmTcellShutdown();
    wxsmTcellRelease();
    EXPECT_EQ(StatsMemory(), before) << "the release gives every table back";

    wxsmTcellStartUp();
    released.set_value();
    again.get_future().wait();
    EXPECT_EQ(StatsMemory().first - before.first, 1) << "the thread made a table again";
    EXPECT_GT(wxsmTcellFold(), 0u);
    ExpectRise(b, Read(kSite), 110, "counted after the release");
    t.join();
    wxsmTcellShutdown();
    wxsmTcellRelease();
    EXPECT_EQ(StatsMemory(), before);
}

}  // namespace

namespace {
// A thread that runs what it is handed, one call at a time, so that one
// thread (and its remembered cells) lives through a test's steps.
class Runner {
public:
    Runner() : t_([this] { Loop(); }) {}
    ~Runner()
    {
        Run(nullptr);
        t_.join();
    }
    std::thread::id Id() const { return t_.get_id(); }
    // Runs fn on the thread and waits for it; null ends the thread.
    void Run(std::function<void()> fn)
    {
        const bool stop = !fn;
        std::packaged_task<void()> task(stop ? std::function<void()>([] {}) : std::move(fn));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> g(m_);
            next_ = std::move(task);
            has_ = true;
            stop_ = stop;
        }
        cv_.notify_one();
        done.wait();
    }

private:
    void Loop()
    {
        for (;;) {
            std::packaged_task<void()> task;
            bool stop = false;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return has_; });
                task = std::move(next_);
                has_ = false;
                stop = stop_;
            }
            task();
            if (stop) return;
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::packaged_task<void()> next_;
    bool has_ = false, stop_ = false;
    std::thread t_;
};

std::atomic<std::thread::id> g_hostMain;
int IsHostMain(void) { return std::this_thread::get_id() == g_hostMain.load() ? 1 : 0; }
const wxtdMainServiceHostT kRunnerHost = {NoResume, IsHostMain};
}  // namespace


// A thread that counts the same keys again counts them in the cells it
// remembers, without asking its role or its slot: that must never outlive
// what it stands on.  One thread, with no host (the cache server's own
// case, where the memo is kept), counts through every step below; after
// each, the figures show exactly what the calls should have done: held in
// its cells until the fold while counting runs, written at once after a
// stop, held again after a new start or a release, and written at once
// when the thread has become the MainService thread.
TEST_F(ThreadCounts, AThreadsRememberedCellsHoldOnlyWhileCountingAndItsRoleStand)
{
    XMLCfg_SiteT site{};
    site.siteId = kSite;
    wxtdThread_SetMainServiceHost(nullptr);
    Runner r;
    auto count = [&](int n) {
        r.Run([&] {
            for (int i = 0; i < n; ++i) CountOneHit(&site);
        });
    };
    struct Step {
        const char *what;
        std::function<void()> before;   // on this thread, before the counts
        int counts;
        uint64_t atOnce;                // risen before any fold
    };
    const Step steps[] = {
        {"the first counts", [] {}, 50, 0},
        {"the same keys again", [] {}, 500, 0},
        {"after a stop", [] { wxsmTcellShutdown(); }, 7, 7},
        {"after a new start", [] { wxsmTcellStartUp(); }, 300, 0},
        {"after a stop and a release", [] { wxsmTcellShutdown(); wxsmTcellRelease(); }, 3, 3},
        {"after a start that follows the release", [] { wxsmTcellStartUp(); }, 200, 0},
        {"once the thread is the MainService thread",
         [&] {
             g_hostMain.store(r.Id());
             wxtdThread_SetMainServiceHost(&kRunnerHost);
         },
         11, 11},
        {"once it is not any more", [] { g_hostMain.store(std::thread::id()); }, 40, 0},
    };
    for (const Step &s : steps) {
        s.before();
        const Figures b = Read(kSite);
        count(s.counts);
        ExpectFoldWritten(b, Read(kSite), s.atOnce, s.what);
        (void)wxsmTcellFold();
        ExpectFoldWritten(b, Read(kSite), static_cast<uint64_t>(s.counts), s.what);
        (void)wxsmTcellFold();
        ExpectFoldWritten(b, Read(kSite), static_cast<uint64_t>(s.counts), s.what);
    }
}
