// Operation timing: open and close entries of the active and stalled
// operation rings, counting each closed operation and its duration.
#include "wxsm.h"

#include "pandro/pandro.h"

void wxsmInitStallWithConfig(void)
{
    // The rings are recorded into only while the statistics pages are in
    // use, which needs the catalogue; they are built together with it.
}

wxsmStallEntryT *wxsmStallBegin(uint32_t kind, void *context, uint32_t ring, const char *name)
{
    (void)kind;
    (void)context;
    (void)ring;
    (void)name;
    // Without a root block nothing is recorded or counted.
    return nullptr;
}

namespace {
// Adds to a statistic the way the counting idiom does: through the
// counter interface when it has a per-second part, else in place.
void x_Add(GStatsT *s, uint32_t row, uint64_t amount)
{
    if (!s) return;
    if (s->pAstat) {
        wxsmStatsGroupIncr(s, row, amount);
        return;
    }
    s->curSinceReset += amount;
    if ((s->Flags & WXSM_DEF_FLAG_PUBLISHED) && !(s->Operations & WXSM_OPT_FLAG_NOTIFIED)) wxsmQevNotifyWXSM(s);
}
}  // namespace

void wxsmStallEnd(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration)
{
    (void)ring;
    if (!entry || !entry->inUse) return;
    int64_t d = pdtrgftime64() - entry->startUsec;
    if (d > 0 && duration) {
        uint64_t us = static_cast<uint64_t>(d);
        uint64_t amount;
        if (duration->Flags & WXSM_DEF_FLAG_NSEC) amount = us * 1000;
        else if (duration->Flags & WXSM_DEF_FLAG_USEC) amount = us;
        else amount = us / 1000;
        if (amount) x_Add(duration, row, amount);
    }
    x_Add(count, row, 1);
    entry->context = nullptr;
    entry->kind = 0;
    entry->inUse = 0;
}
