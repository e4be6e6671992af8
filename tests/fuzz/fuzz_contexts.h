// Leak check of the memory manager for fuzz targets.  Its queues keep
// freed blocks, so a block that one input loses is not seen by the leak
// checker until every block of its system allocation is lost.  What an
// input must not lose is a context of its own (everything in one goes
// with it): a target compares the live contexts before and after each
// input.  The message catalogue makes its context at its first use, so
// the check makes the catalogue first.  The leak check is on from the
// first input, so that a lost context is reported before the abort.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

inline uint64_t FuzzLiveContexts()
{
    uint64_t made = 0, freed = 0;
    for (const wxmmUsageRow &r : wxmmUsageRows_wxmmg) {
        made += r.ctxTot;
        freed += r.ctxFreeTot;
    }
    return made - freed;
}

// Runs one input and aborts when it left a context behind, after the
// manager's leak check has reported the contexts the input made and
// what they hold (usage types and allocating calls).
template <typename F> int FuzzWithoutLostContexts(F &&one)
{
    static const bool catalogue = (wxmmLeakCheck_wxmmg.store(1), wxlgLogMsgPreload(9000), true);
    (void)catalogue;
    const uint64_t before = FuzzLiveContexts();
    const uint64_t mark = wxmmOpenCtxMark();
    one();
    if (FuzzLiveContexts() != before) {
        (void)wxmmReportOpenCtxs(stderr, mark);
        abort();
    }
    return 0;
}
