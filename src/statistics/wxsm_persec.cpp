// The per-second pass: once a second, on the StatsTimer thread, every
// timed statistic closes the second that has just ended in its 11-slot
// rings and empties the slot of the second about to begin; the highest
// per-second rates grow; the catalogue's current time is refreshed; the
// process resource usage is sampled; a statistics-file record is asked for
// when one is due.  The walk is generated from the catalogue
// (wxsm_walk.h); nothing here allocates, locks or looks up by name.
#include "wxsm_walk.h"

#include <cmath>
#include <mutex>
#include <sys/resource.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

struct x_SlotsT {
    uint32_t cur, next, prev;
};

inline uint64_t x_Get(const uint64_t &v) { return wxsmStatGet(v); }
inline void x_Put(uint64_t &v, uint64_t x) { wxsmStatPut(v, x); }

// The per-second count of a resource-usage statistic (RPS).  Its value is
// a running total that the sampler refreshes every few seconds, so the
// count of one second is the change of a refresh spread over the seconds
// since the refresh before it, and it stands until the next refresh.  The
// increment slots, which the counter interface leaves alone for these
// statistics, hold the value each pass saw: slot prev the value of the
// second before, and the run of equal values before it tells how many
// seconds the change covers.  A change out of a ring that has seen nothing
// but 0 is the first sample: it covers the whole life of the process, so
// it gives no count.  A falling value gives 0.
void x_RpsStep(AStatsT *a, uint64_t v, const x_SlotsT &sl)
{
    const uint64_t before = x_Get(a->Incr[sl.prev]);
    x_Put(a->Incr[sl.cur], v);
    x_Put(a->Incr[sl.next], 0);
    if (v == before) {
        x_Put(a->Timed[sl.cur], x_Get(a->Timed[sl.prev]));
        return;
    }
    // Slots prev back to the one after next: the nine earlier seconds.
    uint32_t seconds = 1;
    uint32_t j = sl.prev;
    while (seconds < wxsmSecSlots - 2) {
        j = (j + wxsmSecSlots - 1) % wxsmSecSlots;
        if (x_Get(a->Incr[j]) != before) break;
        ++seconds;
    }
    uint64_t count = 0;
    if (v > before && !(before == 0 && seconds == wxsmSecSlots - 2)) count = (v - before) / seconds;
    x_Put(a->Timed[sl.cur], count);
}

void x_SyncStep(wxsmWalkT *w, GStatsT *s, GStatsT *target)
{
    const x_SlotsT *sl = static_cast<const x_SlotsT *>(w->arg);
    wxsmStatsTimeoutHandlerSync(s, target, w->ctxIndex, sl->cur, sl->next, sl->prev);
}

uint32_t x_RusageCalls = 0;

}  // namespace

void wxsmStatsTimeoutHandlerSync(GStatsT *stat, GStatsT *target, uint32_t ctxIndex, uint32_t cur, uint32_t next,
                                 uint32_t prev)
{
    // Nothing in the catalogue sums its rows into row 0 (AGGREGATE), so the
    // row 0 statistic and the context index are not needed by any step.
    (void)target;
    (void)ctxIndex;
    AStatsT *a = stat ? stat->pAstat : nullptr;
    if (!a) return;
    const x_SlotsT sl = {cur % wxsmSecSlots, next % wxsmSecSlots, prev % wxsmSecSlots};
    const uint32_t kind = stat->Flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS);
    if (kind == WXSM_DEF_FLAG_RPS) {
        x_RpsStep(a, x_Get(stat->curSinceReset), sl);
        return;
    }
    if (kind != WXSM_DEF_FLAG_TIMED && kind != WXSM_DEF_FLAG_RECENT) return;
    x_Put(a->Timed[sl.cur], x_Get(stat->curSinceReset));
    x_Put(a->Incr[sl.next], 0);
    const double d = timeDiffsInSec[sl.cur].load(std::memory_order_relaxed);
    if (!(d > 0.0)) return;  // a second of no length, or not a number
    const double rate = static_cast<double>(x_Get(a->Incr[sl.cur])) / d;
    if (!(rate < 18446744073709551616.0)) return;
    const uint64_t r = static_cast<uint64_t>(rate);
    if (r > x_Get(a->maxRps)) x_Put(a->maxRps, r);
}

namespace {
// Held for a copy of one struct tm only.
std::mutex x_TmNowLock;
}  // namespace

void wxsmTmNowStore(wxsmRootBlkT *root, const struct tm *now)
{
    std::lock_guard<std::mutex> g(x_TmNowLock);
    root->tmNow = *now;
}

int wxsmTmNowLoad(const wxsmRootBlkT *root, struct tm *out)
{
    std::lock_guard<std::mutex> g(x_TmNowLock);
    *out = root->tmNow;
    return out->tm_year != 0;
}

void wxsmStatsTimeoutHandler(void)
{
    const uint32_t cur = wxCurSecIndex.load(std::memory_order_relaxed) % wxsmSecSlots;
    x_SlotsT sl = {cur, (cur + 1) % wxsmSecSlots, (cur + wxsmSecSlots - 1) % wxsmSecSlots};
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!root || wxdgInSystemError.load(std::memory_order_relaxed)) return;
    const uint32_t mode = wxsmBinaryMode.load(std::memory_order_relaxed);
    if (mode == wxsmBinaryModeReplay || mode == wxsmBinaryModeEof) return;

    // Time stamps and file names read the cached second instead of the clock.
    const int64_t now = wxsmStatsWallClock();
    std::atomic_ref<int64_t>(root->tNow).store(now, std::memory_order_relaxed);
    struct tm broken;
    if (wxdtGetCachedSSgmtime(now, &broken)) wxsmTmNowStore(root, &broken);

    wxtdThread_SumTypeStats();
    wxsmWalkT w = {x_SyncStep, x_SyncStep, wxsmWalkSkipSimpleGroups | wxsmWalkSkipNamelessRows | wxsmWalkSkipUnreferenced,
                   0, &sl};
    wxsmWalkGroup(root, wxsmGrp_GenericStats, &w);
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) wxsmWalkGroup(root, g, &w);

    wxsmGetRusage();
    if (wxsmBinaryRecordInterval.load(std::memory_order_relaxed) > 0 &&
        statistics_timerCount.load(std::memory_order_relaxed) > wxsmBinaryNextRecordTick.load(std::memory_order_relaxed))
        wxsmBinaryWriteFile();
}

// ---------------------------------------------------------------------------
// Process resource usage (group 13), every fifth pass.

namespace {
// The last major page-fault count the action saw, for the life of the
// process.
std::atomic<uint64_t> x_LastMajflt{0};
}  // namespace

int ru_majflt_actn(uint32_t, void *, wxsmTxT, uint32_t, const char *, uint64_t *, GStatsT *stat)
{
    if (!stat) return 0;
    const uint64_t v = stat->curSinceReset;
    const uint64_t p = x_LastMajflt.load(std::memory_order_relaxed);
    if (v == p) return 0;
    if (p != 0)
        wxmlPrintf("Major page faults increased from %lld to %lld", static_cast<long long>(p), static_cast<long long>(v));
    x_LastMajflt.store(v, std::memory_order_relaxed);
    return 0;
}

void wxsmGetRusage(void)
{
    if (++x_RusageCalls < 5) return;
    x_RusageCalls = 0;
    struct rusage ru;
    if (wxutGetRusage(RUSAGE_SELF, &ru) != 0) return;
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    MarlpostdStatsX *row = wxsmRow_MarlpostdStatsX(root);
    if (!row) return;
    const auto u = [](long v) { return v > 0 ? static_cast<uint64_t>(v) : 0u; };
    wxsmStatsGroupSet(&row->ru_maxcpu, 0, g_NumOfProcessors.load(std::memory_order_relaxed));
    wxsmStatsGroupSet(&row->ru_majflt, 0, u(ru.ru_majflt));
    wxsmStatsGroupSet(&row->ru_minflt, 0, u(ru.ru_minflt));
    // The resident size of the process (kilobytes), not its total size.
    wxsmStatsGroupSet(&row->ru_maxrss, 0, u(ru.ru_maxrss));
    wxsmStatsGroupSet(&row->ru_idrss, 0, u(ru.ru_idrss));
    wxsmStatsGroupSet(&row->ru_nswap, 0, u(ru.ru_nswap));
    wxsmStatsGroupSet(&row->ru_inblock, 0, u(ru.ru_inblock));
    wxsmStatsGroupSet(&row->ru_oublock, 0, u(ru.ru_oublock));
    wxsmStatsGroupSet(&row->ru_msgsnd, 0, u(ru.ru_msgsnd));
    wxsmStatsGroupSet(&row->ru_msgrcv, 0, u(ru.ru_msgrcv));
    wxsmStatsGroupSet(&row->ru_nsignals, 0, u(ru.ru_nsignals));
    wxsmStatsGroupSet(&row->ru_nvcsw, 0, u(ru.ru_nvcsw));
    wxsmStatsGroupSet(&row->ru_nivcsw, 0, u(ru.ru_nivcsw));
}
