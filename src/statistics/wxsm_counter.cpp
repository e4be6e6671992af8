// The counter interface: add, subtract, set and raise a numeric statistic,
// with its per-second ring, maximum, action callback and derived
// statistics.  No locks and no allocation: these run on the request path.
#include "wxsm.h"

#include <ctime>

namespace {

enum RingMode { RingAdd = 0, RingSub = 1, RingStore = 2 };

uint32_t x_CurSlot(void)
{
    uint32_t s = wxCurSecIndex.load(std::memory_order_relaxed);
    return s < 11 ? s : 0;
}

// Steps 1 to 3 of every change: notice, ring, maximum.
void x_NoticeRingMax(GStatsT *s, uint64_t x, RingMode mode)
{
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(s->Operations & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
    AStatsT *a = s->pAstat;
    if (!a) return;
    if (s->Flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT)) {
        uint64_t &slot = a->Incr[x_CurSlot()];
        switch (mode) {
        case RingAdd: slot += x; break;
        case RingSub: slot = x < slot ? slot - x : 0; break;
        case RingStore: slot = x; break;
        }
    }
    if (mode != RingSub && s->curSinceReset > a->mavValue) a->mavValue = s->curSinceReset;
}

int64_t x_Now(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    return root ? root->tNow : static_cast<int64_t>(time(nullptr));
}

// The derived statistics of a parent follow its change: x is the amount
// or value the parent's change was given.
void x_DerivedWalk(GStatsT *parent, uint64_t x)
{
    uint64_t v = parent->curSinceReset;
    GStatsT *d = parent->pAstat ? parent->pAstat->Derived : nullptr;
    while (d) {
        switch (d->Flags & WXSM_DEF_FLAG_DERIVEDMODE) {
        case WXSM_DEF_FLAG_SUMMATE:
            if (x != 0) {
                d->curSinceStart += x;
                d->curSinceReset += x;
                d->Operations |= WXSM_OPT_FLAG_REENTRANT;
                x_NoticeRingMax(d, x, RingAdd);
                d->Operations &= ~WXSM_OPT_FLAG_REENTRANT;
            }
            break;
        case WXSM_DEF_FLAG_HIWATER:
        case WXSM_DEF_FLAG_LOWATER: {
            d->Operations |= WXSM_OPT_FLAG_REENTRANT;
            bool take = (d->Flags & WXSM_DEF_FLAG_HIWATER) ? v > d->curSinceReset
                                                           : (d->curSinceReset == 0 || v < d->curSinceReset);
            if (take) {
                d->curSinceReset = v;
                x_NoticeRingMax(d, v, RingStore);
                d->curSinceStart = v;
            }
            d->Operations &= ~WXSM_OPT_FLAG_REENTRANT;
            break;
        }
        case WXSM_DEF_FLAG_TIMESTAMP:
            if (d->pAstat) d->pAstat->tadSinceReset = x_Now();
            break;
        default:
            break;
        }
        d = d->pAstat ? d->pAstat->Derived : nullptr;
    }
}

// Steps 4 and 5: the action callback and the derived walk.
void x_CallbackDerived(GStatsT *s, uint32_t row, uint64_t x)
{
    AStatsT *a = s->pAstat;
    if (!a) return;
    if (a->wxsa_clbk && !(s->Operations & WXSM_OPT_FLAG_REENTRANT)) {
        s->Operations |= WXSM_OPT_FLAG_REENTRANT;
        uint64_t copy = x;
        wxsmGrpHdrT *h = s->pGrpHdr;
        wxsmTxT noName = {0, ""};
        a->wxsa_clbk(h ? h->eGrpType : 0, h ? h->ClientCtx : nullptr, h ? h->GrpName : noName, row,
                     s->pStatName, &copy, s);
        s->Operations &= ~WXSM_OPT_FLAG_REENTRANT;
    }
    if (a->Derived && !(s->Operations & WXSM_OPT_FLAG_REENTRANT)) x_DerivedWalk(s, x);
}

}  // namespace

void wxsmStatsGroupIncr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat) return;
    stat->curSinceStart += amount;
    stat->curSinceReset += amount;
    x_NoticeRingMax(stat, amount, RingAdd);
    x_CallbackDerived(stat, row, amount);
}

void wxsmStatsGroupDecr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat) return;
    stat->curSinceStart = amount < stat->curSinceStart ? stat->curSinceStart - amount : 0;
    stat->curSinceReset = amount < stat->curSinceReset ? stat->curSinceReset - amount : 0;
    x_NoticeRingMax(stat, amount, RingSub);
    x_CallbackDerived(stat, row, amount);
}

void wxsmStatsGroupSet(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat || value == stat->curSinceReset) return;
    stat->curSinceReset = value;
    x_NoticeRingMax(stat, value, RingStore);
    x_CallbackDerived(stat, row, value);
    stat->curSinceStart = value;
}

void wxsmStatsGroupMax(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat || value <= stat->curSinceReset) return;
    stat->curSinceReset = value;
    x_NoticeRingMax(stat, value, RingStore);
    x_CallbackDerived(stat, row, value);
    stat->curSinceStart = value;
}

void wxsmStatsGroupSync(GStatsT *local, const GStatsT *catalogue)
{
    if (!local || !catalogue) return;
    if (!local->pGrpHdr && catalogue->pGrpHdr) {
        // Rows of a context group have the catalogue row's layout, so the
        // local header sits at the same distance before the statistic.
        const char *catStat = reinterpret_cast<const char *>(catalogue);
        const char *catHdr = reinterpret_cast<const char *>(catalogue->pGrpHdr);
        local->pGrpHdr = reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(local) - (catStat - catHdr));
    }
    local->Descrip = catalogue->Descrip;
    local->Flags = catalogue->Flags;
    local->Operations |= WXSM_OPT_FLAG_SYNCED;
}

std::atomic<int> bWxsmFormatNeeded{0};

void wxsmFormatNeeded(void)
{
    // No display pass runs yet, so a request simply stays pending.
    bWxsmFormatNeeded.store(1, std::memory_order_relaxed);
}

void wxsmQevNotifyWXSM(GStatsT *stat)
{
    // Monitoring-service publishing is not running: nothing to notify.
    (void)stat;
}
