// Per-second fiber statistics: the scheduler's counters are copied and
// folded into the "Fiber Operation" group once a second by the FiberCtrl
// thread.
#include "async.h"

#include "async_int.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

FiberStatsT FiberStats;
FiberStatsY g_FiberStatsY;

namespace {

constexpr uint32_t kCpuCells = 256;
constexpr int kRecentSeconds = 60;

// The recent throughput: the frames finished in each of the last 60 calls
// and their running sum.
uint64_t x_lastDoneTotal = 0;
uint64_t x_recentDiff[kRecentSeconds];
uint64_t x_recentSum = 0;
int      x_recentIdx = 0;

struct FiberStatsCopyT {
    uint32_t     cpuSteps[kCpuCells];
    wxtdThreadT *pThread;
    uint32_t     turns, steps, done, passes, allBlocked, nothingRan, empty, doneTurns, doneSteps;
};

void x_TakeStats(FiberStatsCopyT *c)
{
    for (uint32_t i = 0; i < kCpuCells; ++i) c->cpuSteps[i] = FiberStats.cpuSteps[i].exchange(0, std::memory_order_relaxed);
    c->pThread = FiberStats.pThread.load(std::memory_order_relaxed);
    c->turns = FiberStats.turns.exchange(0, std::memory_order_relaxed);
    c->steps = FiberStats.steps.exchange(0, std::memory_order_relaxed);
    c->done = FiberStats.done.exchange(0, std::memory_order_relaxed);
    c->passes = FiberStats.passes.exchange(0, std::memory_order_relaxed);
    c->allBlocked = FiberStats.allBlocked.exchange(0, std::memory_order_relaxed);
    c->nothingRan = FiberStats.nothingRan.exchange(0, std::memory_order_relaxed);
    c->empty = FiberStats.empty.exchange(0, std::memory_order_relaxed);
    c->doneTurns = FiberStats.doneTurns.exchange(0, std::memory_order_relaxed);
    c->doneSteps = FiberStats.doneSteps.exchange(0, std::memory_order_relaxed);
}

void x_FoldIntoGroup(const FiberStatsCopyT &c, wxsmRootBlkT *root)
{
    FiberStatsY &y = g_FiberStatsY;
    wxsmStatsGroupIncr(&y.ServerFiberCount, 0, c.turns);
    wxsmStatsGroupIncr(&y.ServerWorkCount, 0, c.steps);
    wxsmStatsGroupIncr(&y.ServerExecCount, 0, c.doneTurns);
    wxsmStatsGroupIncr(&y.ServerTurnCount, 0, c.doneSteps);
    wxsmStatsGroupIncr(&y.ServerDoneCount, 0, c.done);
    wxsmStatsGroupIncr(&y.ServerSpinCount, 0, c.passes);
    wxsmStatsGroupIncr(&y.ServerBlockedCount, 0, c.allBlocked);
    wxsmStatsGroupIncr(&y.BadWakeupCount, 0, c.nothingRan);
    wxsmStatsGroupIncr(&y.ServerEmptyCount, 0, c.empty);

    // The statistics clock's thread stores the second and walks the
    // counters meanwhile: read as they store them.
    const uint64_t total = wxsmStatGet(y.ServerDoneCount.curSinceStart);
    int64_t seconds = std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) - root->tStart + 1;
    if (seconds < 1) seconds = 1;
    const uint64_t avg = total / static_cast<uint64_t>(seconds);
    wxsmStatsGroupSet(&y.FiberAvgThroughPut, 0, avg);
    if (avg > wxsmStatGet(y.FiberMaxThroughPut.curSinceReset)) wxsmStatsGroupSet(&y.FiberMaxThroughPut, 0, avg);

    const uint64_t diff = total >= x_lastDoneTotal ? total - x_lastDoneTotal : 0;
    x_lastDoneTotal = total;
    x_recentSum = x_recentSum - x_recentDiff[x_recentIdx] + diff;
    x_recentDiff[x_recentIdx] = diff;
    x_recentIdx = (x_recentIdx + 1) % kRecentSeconds;
    wxsmStatsGroupSet(&y.FiberRctThroughPut, 0, x_recentSum / kRecentSeconds);
}

}  // namespace

void Async_ClearStats(void)
{
    FiberStatsCopyT scratch;
    x_TakeStats(&scratch);
}

uint32_t fiberStatsYCnt(void) { return 1; }

uint32_t Async_UpdateStats(void)
{
    FiberStatsCopyT c;
    x_TakeStats(&c);
    if (wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire)) x_FoldIntoGroup(c, root);

    if (uint32_t state = wxtdThread_GetTerminate()) return state;
    uint32_t n = wxtdThread_GetProcessorCount();
    if (n > kCpuCells) n = kCpuCells;
    uint32_t result = 256;
    for (uint32_t cpu = 0; cpu < n; ++cpu) {
        if (!c.cpuSteps[cpu]) continue;
        if (c.pThread) wxtdThread_RecordCpuNumF(c.pThread, cpu, c.cpuSteps[cpu], WXMM_COMMENT);
        result = 0;
    }
    return result;
}

// The resource-usage sampler raises the flag; the pass reports and clears it.
int  wxfbPageFaultFlagged(void) { return wxutRusagePagFaulted.load() != 0; }
void wxfbClearPageFaultFlag(void) { wxutRusagePagFaulted.store(0); }

// Message 12104 goes out at the severity the internal setting
// MSG12104VERBOSITY gives, its default before a configuration is read.
uint32_t wxfbMsg12104Verbosity(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc ? in->misc->msg12104Verbosity : 3;
}
