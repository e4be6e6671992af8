// The counter interface: add, subtract, set, raise and lower a numeric
// statistic, with its per-second ring, maximum, action callback and
// derived statistics; the message rings; the components' update idiom.
// No locks and no allocation: these run on the request path.  A statistic
// has one writer, so every change is a relaxed load and a relaxed store of
// whole words; readers on other threads see the value before or after.
#include "wxsmctr.h"

#include "statistics/wxsm.h"

#include <cstring>
#include <ctime>

namespace {

// Applies each change to a numeric statistic in a fixed order: the counter in curSinceReset first,
// then notice, per-second slot and maximum, then the callback, then the derived statistics. The
// wxsmStatsGroup functions run that sequence through x_NoticeRingMax and x_CallbackDerived, and
// RingMode tells the slot whether to add, subtract or overwrite. The wxsmStatsUpd functions sit on
// top: they do nothing until a root block is published, take a shorter path for a statistic
// without pAstat, and raise the flag that asks for a new display pass. Message rings are separate
// and work under the statistics lock.
enum RingMode { RingAdd = 0, RingSub = 1, RingStore = 2 };

inline uint64_t x_Get(const uint64_t &v) { return wxsmStatGet(v); }
inline void x_Put(uint64_t &v, uint64_t x) { wxsmStatPut(v, x); }

inline uint32_t x_Ops(const uint32_t &w) { return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed); }
// Operations bits change by atomic read-modify-write, so setting one bit cannot drop another that
// a different thread sets at the same moment. The counters need only a load and a store because
// each has one writer.
inline void x_OpsSet(uint32_t &w, uint32_t bit) { std::atomic_ref<uint32_t>(w).fetch_or(bit, std::memory_order_relaxed); }
inline void x_OpsClear(uint32_t &w, uint32_t bit) { std::atomic_ref<uint32_t>(w).fetch_and(~bit, std::memory_order_relaxed); }

uint32_t x_CurSlot(void)
{
    uint32_t s = wxCurSecIndex.load(std::memory_order_relaxed);
    // An index at or past wxsmSecSlots falls back to slot 0 instead of being used to index Incr.
    return s < wxsmSecSlots ? s : 0;
}

// Steps 1 to 3 of every change: notice, ring, maximum.
void x_NoticeRingMax(GStatsT *s, uint64_t x, RingMode mode)
{
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(x_Ops(s->Operations) & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
    AStatsT *a = s->pAstat;
    if (!a) return;
    if (s->Flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT)) {
        uint64_t &slot = a->Incr[x_CurSlot()];
        const uint64_t v = x_Get(slot);
        switch (mode) {
        case RingAdd: x_Put(slot, v + x); break;
        // Clamped, since the slot is unsigned: taking 5 from a slot that holds 3 leaves 0, not a
        // huge number.
        case RingSub: x_Put(slot, x < v ? v - x : 0); break;
        case RingStore: x_Put(slot, x); break;
        }
    }
    // The maximum is taken from curSinceReset, not from x, so callers must store the new value
    // before they call here. A subtraction cannot raise it and skips the test.
    const uint64_t cur = x_Get(s->curSinceReset);
    if (mode != RingSub && cur > x_Get(a->mavValue)) x_Put(a->mavValue, cur);
}

int64_t x_Now(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    // Until the root block is published there is no shared clock, so the system time is used.
    return root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : static_cast<int64_t>(time(nullptr));
}

// The derived statistics of a parent follow its change: x is the amount
// or value the parent's change was given.
void x_DerivedWalk(GStatsT *parent, uint64_t x)
{
    // Read once, after the parent's change and its callback, so the water marks see what the
    // callback may have added. SUMMATE uses x instead.
    const uint64_t v = x_Get(parent->curSinceReset);
    GStatsT *d = parent->pAstat ? parent->pAstat->Derived : nullptr;
    while (d) {
        switch (d->Flags & WXSM_DEF_FLAG_DERIVEDMODE) {
        case WXSM_DEF_FLAG_SUMMATE:
            if (x != 0) {
                x_Put(d->curSinceStart, x_Get(d->curSinceStart) + x);
                x_Put(d->curSinceReset, x_Get(d->curSinceReset) + x);
                x_OpsSet(d->Operations, WXSM_OPT_FLAG_REENTRANT);
                x_NoticeRingMax(d, x, RingAdd);
                x_OpsClear(d->Operations, WXSM_OPT_FLAG_REENTRANT);
            }
            break;
        case WXSM_DEF_FLAG_HIWATER:
        case WXSM_DEF_FLAG_LOWATER: {
            x_OpsSet(d->Operations, WXSM_OPT_FLAG_REENTRANT);
            const uint64_t dv = x_Get(d->curSinceReset);
            // A low-water mark of 0 means no value yet: parent values 7, 9, 3 leave the mark at 7,
            // 7, 3.
            bool take = (d->Flags & WXSM_DEF_FLAG_HIWATER) ? v > dv : (dv == 0 || v < dv);
            if (take) {
                x_Put(d->curSinceReset, v);
                x_NoticeRingMax(d, v, RingStore);
                x_Put(d->curSinceStart, v);
            }
            x_OpsClear(d->Operations, WXSM_OPT_FLAG_REENTRANT);
            break;
        }
        case WXSM_DEF_FLAG_TIMESTAMP:
            if (d->pAstat) std::atomic_ref<int64_t>(d->pAstat->tadSinceReset).store(x_Now(), std::memory_order_relaxed);
            break;
        default:
            break;
        }
        // Derived statistics form a chain through their own pAstat, so one without a pAstat ends
        // the walk.
        d = d->pAstat ? d->pAstat->Derived : nullptr;
    }
}

// Steps 4 and 5: the action callback and the derived walk.
void x_CallbackDerived(GStatsT *s, uint32_t row, uint64_t x)
{
    AStatsT *a = s->pAstat;
    if (!a) return;
    // The flag stops recursion: if the callback changes this same statistic, the counter, slot and
    // maximum still move, but neither the callback nor the derived walk runs for that inner
    // change.
    if (a->wxsa_clbk && !(x_Ops(s->Operations) & WXSM_OPT_FLAG_REENTRANT)) {
        x_OpsSet(s->Operations, WXSM_OPT_FLAG_REENTRANT);
        // The callback gets a pointer to a copy, so whatever it writes there does not alter the
        // amount handed to the derived walk.
        uint64_t copy = x;
        wxsmGrpHdrT *h = s->pGrpHdr;
        wxsmTxT noName = {0, ""};
        a->wxsa_clbk(h ? h->eGrpType : 0, h ? h->ClientCtx : nullptr, h ? h->GrpName : noName, row,
                     s->pStatName, &copy, s);
        x_OpsClear(s->Operations, WXSM_OPT_FLAG_REENTRANT);
    }
    if (a->Derived && !(x_Ops(s->Operations) & WXSM_OPT_FLAG_REENTRANT)) x_DerivedWalk(s, x);
}

void x_FormatNeeded(void)
{
    // Testing first keeps the request path from writing a shared flag that is already up.
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

void x_Notice(GStatsT *s)
{
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(x_Ops(s->Operations) & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
}

}  // namespace

void wxsmStatsGroupIncr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat) return;
    x_Put(stat->curSinceStart, x_Get(stat->curSinceStart) + amount);
    x_Put(stat->curSinceReset, x_Get(stat->curSinceReset) + amount);
    // A plain count (no per-second part, no callback, no derived
    // statistics) is done once it is noticed.
    if (!stat->pAstat) {
        x_Notice(stat);
        return;
    }
    x_NoticeRingMax(stat, amount, RingAdd);
    x_CallbackDerived(stat, row, amount);
}

// The two counters are clamped at 0 separately: with 100 since start and 3 since reset,
// subtracting 5 leaves 95 and 0.
void wxsmStatsGroupDecr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat) return;
    const uint64_t st = x_Get(stat->curSinceStart), rs = x_Get(stat->curSinceReset);
    x_Put(stat->curSinceStart, amount < st ? st - amount : 0);
    x_Put(stat->curSinceReset, amount < rs ? rs - amount : 0);
    x_NoticeRingMax(stat, amount, RingSub);
    x_CallbackDerived(stat, row, amount);
}

void wxsmStatsGroupSet(GStatsT *stat, uint32_t row, uint64_t value)
{
    // Setting the value already held is no change at all: no notice, no slot write, no callback.
    if (!stat || value == x_Get(stat->curSinceReset)) return;
    x_Put(stat->curSinceReset, value);
    x_NoticeRingMax(stat, value, RingStore);
    x_CallbackDerived(stat, row, value);
    // Stored last, so the callback and derived walk run while curSinceStart still holds the
    // earlier value.
    x_Put(stat->curSinceStart, value);
}

void wxsmStatsGroupMax(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat || value <= x_Get(stat->curSinceReset)) return;
    x_Put(stat->curSinceReset, value);
    x_NoticeRingMax(stat, value, RingStore);
    x_CallbackDerived(stat, row, value);
    x_Put(stat->curSinceStart, value);
}

void wxsmStatsGroupMin(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat) return;
    const uint64_t cur = x_Get(stat->curSinceReset);
    // As with low-water marks, 0 counts as unset: 5 replaces 0, a later 8 is ignored, and 3
    // replaces 5.
    if (cur != 0 && value >= cur) return;
    x_Put(stat->curSinceReset, value);
    x_NoticeRingMax(stat, value, RingStore);
    x_CallbackDerived(stat, row, value);
    x_Put(stat->curSinceStart, value);
}

// For a parent whose counter the caller has already changed; the walk reads curSinceReset, so that
// change must come first.
void wxsmStatsGroupDerived(GStatsT *parent, uint32_t row, uint64_t x)
{
    (void)row;
    if (parent && parent->pAstat && parent->pAstat->Derived) x_DerivedWalk(parent, x);
}

void wxsmStatsGroupSync(GStatsT *local, const GStatsT *catalogue)
{
    if (!local || !catalogue) return;
    if (!local->pGrpHdr && catalogue->pGrpHdr) {
        // Rows of a context group have the catalogue row's layout, so the
        // local header sits at the same distance before the statistic.
        const char *catStat = reinterpret_cast<const char *>(catalogue);
        const char *catHdr = reinterpret_cast<const char *>(catalogue->pGrpHdr);
        // If the catalogue statistic lies 200 bytes after its header, the local header is taken to
        // lie 200 bytes before local. This holds only when local sits in a row of the same layout.
        wxsmGrpHdrT *h = reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(local) - (catStat - catHdr));
        local->pGrpHdr = h;
        if (h->Referenced == 0) wxsmInitGrpHdr(h, catalogue->pGrpHdr);
    }
    local->Descrip = catalogue->Descrip;
    std::atomic_ref<uint32_t>(local->Flags).store(catalogue->Flags, std::memory_order_relaxed);
    x_OpsSet(local->Operations, WXSM_OPT_FLAG_SYNCED);
}

void wxsmGrpStatMessage(wxsmCircQT *ring, const char *text, uint32_t len)
{
    if (!ring || !ring->pMsgRunTime || ring->nCount == 0) return;
    // An IFACTIVE ring drops the message when no statistics request is running and the activity
    // countdown has run out.
    if ((ring->Flags & WXSM_DEF_FLAG_IFACTIVE) &&
        StatsReqCtx.requestsInProgress.load(std::memory_order_relaxed) <= 0 &&
        StatsReqCtx.activityCountdown.load(std::memory_order_relaxed) <= 0)
        return;
    // The monitoring service reads the slots on its own thread.
    wxsmStatsLock();
    // An index outside the ring restarts at 0. With nCount 4, index 3 fills slot 3 and the next
    // message goes to slot 0.
    const uint32_t s = ring->nIndex < ring->nCount ? ring->nIndex : 0;
    ring->nIndex = s + 1 >= ring->nCount ? 0 : s + 1;
    wxsmCircQMsgT *slot = &ring->pMsgRunTime[s];
    if (ring->Flags & WXSM_DEF_FLAG_MSGBYREF) {
        // Only the pointer is kept, so the text must stay valid until the slot is overwritten.
        slot->pBuf = const_cast<char *>(text);
        slot->nBufLen = static_cast<int32_t>(len);
    } else {
        // The copy stops at nSize, len or the first NUL, whichever is first; a null text gives an
        // empty message. The terminator can land at index nSize, so a slot's buffer needs nSize +
        // 1 bytes.
        if (len > ring->nSize) len = ring->nSize;
        uint32_t n = 0;
        while (text && n < len && text[n]) ++n;
        if (slot->pBuf) {
            if (n) memcpy(slot->pBuf, text, n);
            slot->pBuf[len < n ? len : n] = '\0';
        }
        slot->nBufLen = static_cast<int32_t>(len < n ? len : n);
    }
    if (!(ring->Flags & WXSM_DEF_FLAG_SIMPLE)) {
        ring->nMsgNo += 1;
        slot->nMsgNum = static_cast<int32_t>(ring->nMsgNo);
        slot->nMsgDat = static_cast<int64_t>(time(nullptr));
    }
    wxsmStatsUnlock();
}

// ---------------------------------------------------------------------------
// The update idiom

void wxsmStatsUpdIncr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat || !wxsmRootBlk_p.load(std::memory_order_relaxed)) return;
    if (stat->pAstat) {
        wxsmStatsGroupIncr(stat, row, amount);
    } else {
        // Without a pAstat only curSinceReset moves here; curSinceStart is left alone, unlike in
        // wxsmStatsGroupIncr.
        x_Put(stat->curSinceReset, x_Get(stat->curSinceReset) + amount);
        x_Notice(stat);
    }
    x_FormatNeeded();
}

void wxsmStatsUpdDecr(GStatsT *stat, uint32_t row, uint64_t amount)
{
    if (!stat || !wxsmRootBlk_p.load(std::memory_order_relaxed)) return;
    if (stat->pAstat) {
        wxsmStatsGroupDecr(stat, row, amount);
    } else {
        const uint64_t v = x_Get(stat->curSinceReset);
        x_Put(stat->curSinceReset, amount < v ? v - amount : 0);
        x_Notice(stat);
    }
    x_FormatNeeded();
}

void wxsmStatsUpdSet(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat || !wxsmRootBlk_p.load(std::memory_order_relaxed)) return;
    if (stat->pAstat) {
        wxsmStatsGroupSet(stat, row, value);
    } else if (x_Get(stat->curSinceReset) != value) {
        x_Put(stat->curSinceReset, value);
        x_Notice(stat);
    }
    // Reached even when the value did not change, so an equal value still asks for a display pass.
    x_FormatNeeded();
}

void wxsmStatsUpdMax(GStatsT *stat, uint32_t row, uint64_t value)
{
    if (!stat || !wxsmRootBlk_p.load(std::memory_order_relaxed)) return;
    if (stat->pAstat) {
        wxsmStatsGroupMax(stat, row, value);
    } else if (value > x_Get(stat->curSinceReset)) {
        x_Put(stat->curSinceReset, value);
        x_Notice(stat);
    }
    x_FormatNeeded();
}

std::atomic<int> bWxsmFormatNeeded{0};
std::atomic<int> bWxsmFormatInProgress{0};

int wxsmFormatNeeded(void)
{
    // A change made while a display pass runs is in that pass's figures.
    const int inProgress = bWxsmFormatInProgress.load(std::memory_order_relaxed);
    // While a pass runs the flag is not raised here, so updates that find it down keep calling in
    // until the pass ends.
    if (!inProgress) bWxsmFormatNeeded.store(1, std::memory_order_relaxed);
    return inProgress;
}
