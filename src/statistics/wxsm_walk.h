// Walks over the numeric statistics of the catalogue, generated from
// wxsm_catalogue.tbl: one case per group, each with the group's row record
// and the places of its numeric statistics fixed.  The per-second pass,
// the reset and the unreset are walks with their own step.
#ifndef WXSM_WALK_H
#define WXSM_WALK_H

#include "wxsm.h"

struct wxsmWalkT;

// One step: the statistic of the row being visited and the same statistic
// in row 0 of the group's own rows (for a vector element, the element of
// the same index there, null when that row has none).
typedef void (*wxsmWalkStepFn)(wxsmWalkT *w, GStatsT *stat, GStatsT *target);

// What a walk leaves out.
enum : uint32_t {
    wxsmWalkSkipSimpleGroups = 0x1,    // a group whose row-0 header is SIMPLE, whole
    wxsmWalkSkipNamelessRows = 0x2,    // in a NAMEDROWS group, rows whose name is empty
    wxsmWalkSkipUnreferenced = 0x4     // context copies whose Referenced is 0
};

struct wxsmWalkT {
    wxsmWalkStepFn stat;       // every numeric statistic outside vectors, in row order
    wxsmWalkStepFn element;    // every element of a vector; null passes vectors over
    uint32_t       options;    // wxsmWalkSkip*
    uint32_t       ctxIndex;   // nCtxIndex of the row being visited
    void          *arg;        // the step's own state
};

// One group of the published root block: its own rows, then every context
// copy in chain order, each copy by its own row count (its header's Nelem).
// The chain is walked inside a walk bracket, so a copy released meanwhile
// is freed only after the walk.  Nothing without a root block or rows.
void wxsmWalkGroup(wxsmRootBlkT *root, uint32_t group, wxsmWalkT *w);
// Every group in catalogue order: 1 to 37, GenericStats, 38 to 61.
void wxsmWalkCatalogue(wxsmRootBlkT *root, wxsmWalkT *w);

#endif
