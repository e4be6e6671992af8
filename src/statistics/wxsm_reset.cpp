// Reset and unreset of the catalogue, and the reset of one statistic.
// A reset makes every resettable numeric statistic count afresh from now
// (its since-reset value to 0, the old value kept in numLastReset); the
// since-start values are never touched, so an unreset gives every
// statistic its since-start value back.  Both walk every row of every
// group and context copy (wxsm_walk.h) and take no lock: the counters are
// relaxed atomics that their owners go on writing meanwhile.
#include "wxsm_walk.h"

#include "utl/wxut.h"

std::atomic<int> wxsmStatsAreReset{0};
int64_t (*wxsmStatsWallClock)(void) = wxdtGetTime;

namespace {

inline uint32_t x_Ops(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed);
}

void x_Announce(GStatsT *s)
{
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(x_Ops(s->Operations) & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
}

// Reset of one statistic of the walk: a second reset zeroes again what was
// counted since the first.
void x_ResetStep(wxsmWalkT *, GStatsT *s, GStatsT *)
{
    AStatsT *a = s->pAstat;
    if (!a || (s->Flags & WXSM_DEF_FLAG_NORESET)) return;
    const uint64_t v = wxsmStatGet(s->curSinceReset);
    wxsmStatPut(a->numLastReset, v);
    if (v == 0) return;
    wxsmStatPut(s->curSinceReset, 0);
    x_Announce(s);
}

// Unreset of one statistic: since-reset takes since-start wherever it is
// lower (unsigned), and is never lowered.
void x_UnresetStep(wxsmWalkT *, GStatsT *s, GStatsT *)
{
    AStatsT *a = s->pAstat;
    if (!a || (s->Flags & WXSM_DEF_FLAG_NORESET)) return;
    const uint64_t v = wxsmStatGet(s->curSinceReset);
    wxsmStatPut(a->numLastReset, v);
    const uint64_t start = wxsmStatGet(s->curSinceStart);
    if (v >= start) return;
    wxsmStatPut(s->curSinceReset, start);
    x_Announce(s);
}

void x_Stamp(wxsmRootBlkT *root, int areReset)
{
    const int64_t now = wxsmStatsWallClock();
    wxsmStatsAreReset.store(areReset, std::memory_order_relaxed);
    std::atomic_ref<int64_t>(root->tReset).store(now, std::memory_order_relaxed);
}

}  // namespace

void wxsmStatsReset(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!root) return;
    // What the other threads counted before the reset belongs before it.
    wxsmTcellSync();
    x_Stamp(root, 1);
    wxsmWalkT w = {x_ResetStep, nullptr, 0, 0, nullptr};
    wxsmWalkCatalogue(root, &w);
}

void wxsmStatsUnreset(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!root) return;
    wxsmTcellSync();
    x_Stamp(root, 0);
    wxsmWalkT w = {x_UnresetStep, nullptr, 0, 0, nullptr};
    wxsmWalkCatalogue(root, &w);
}

void wxsmStatsGroupReset(wxsmGrpHdrT *hdr, GStatsT *stat)
{
    if (!hdr || !stat) return;
    std::atomic_ref<int32_t>(hdr->Referenced).store(1, std::memory_order_relaxed);
    if (AStatsT *a = stat->pAstat) {
        for (uint32_t i = 0; i < wxsmSecSlots; ++i) {
            wxsmStatPut(a->Timed[i], 0);
            wxsmStatPut(a->Incr[i], 0);
        }
        wxsmStatPut(a->maxRps, 0);
        wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
        const int64_t now =
            root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : wxsmStatsWallClock();
        std::atomic_ref<int64_t>(a->tadSinceReset).store(now, std::memory_order_relaxed);
        wxsmStatPut(a->mavValue, 0);
        wxsmStatPut(a->numLastReset, wxsmStatGet(stat->curSinceReset));
    }
    wxsmStatPut(stat->curSinceReset, 0);
    x_Announce(stat);
}

int wxsmStatsGetSinceText(char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "[Since %s]", wxsmStatsAreReset.load(std::memory_order_relaxed) ? "Reset" : "Start");
}
