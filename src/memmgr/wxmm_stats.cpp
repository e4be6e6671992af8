// The memory manager's statistic groups: their definitions, the usage row
// names, and binding the rows to the manager's own counters.
#include <cstdio>
#include <cstring>

#include "counters/wxsmctr.h"
#include "wxmm.h"
#include "wxmm_int.h"

namespace {

// The root block that the rows were last named and bound for: a second
// call for the same catalogue must not count the static contexts again.
wxsmRootBlkT *initMoreRoot_x = nullptr;

// Row names: the usage type names, the document contents row as a link
// to the page of the document statistics.
void x_NameUsageRows(wxmmUsageStatsX *rows)
{
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        if (u == wxmmUsageDocContents) {
            char url[128], text[256];
            wxsmStatsGetGroupUrl(wxsmGrpWxcadocStatsX, url, sizeof url);
            int n = snprintf(text, sizeof text, "<a href=\"%s\"> %s</a>", url, wxmmUsageNames[u]);
            if (n < 0) n = 0;
            if (static_cast<size_t>(n) >= sizeof text) n = sizeof text - 1;
            wxsmChgCtxGrpWXSN(&rows[u].name, text, static_cast<uint32_t>(n));
        } else {
            wxsmChgCtxGrpWXSN(&rows[u].name, wxmmUsageNames[u], static_cast<uint32_t>(strlen(wxmmUsageNames[u])));
        }
    }
}

// A row statistic takes a counter's value.
inline void x_Seed(GStatsT *s, uint64_t v)
{
    wxmmStatSet_x(s->curSinceReset, v);
    wxmmStatSet_x(s->curSinceStart, v);
}

}  // namespace

void wxmmInitMoreWithConfig(void)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!root || !wxsmRow_wxmmUsageStatsX(root) || initMoreRoot_x == root) return;
    initMoreRoot_x = root;
    wxmmEnsureInit_x();

    x_NameUsageRows(wxsmRow_wxmmUsageStatsX(root));

    // The rows start from the counters, so that totals and freed totals
    // agree about the memory that was handed out before the catalogue
    // existed.
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        wxmmUsageStatsX *r = &wxsmRow_wxmmUsageStatsX(root)[u];
        wxmmUsageRow c;
        wxmmGetUsageRow(u, &c);
#define WXMM_STAT_USAGE(n, d) x_Seed(&r->n, wxmmStatGet_x(c.n));
#include "wxmm_stats.tbl"
#undef WXMM_STAT_USAGE
    }
    if (wxmmGlobalStatsX *g = wxsmRow_wxmmGlobalStatsX(root)) {
        wxmmGlobalStats gs;
        wxmmGetGlobalStats(&gs);
#define WXMM_STAT_GLOBAL(n, d) x_Seed(&g->n, gs.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GLOBAL
    }

    // The static contexts were made before any row existed.
    for (uint32_t u : {static_cast<uint32_t>(wxmmUsageDefault), static_cast<uint32_t>(wxmmUsageCtxBlocks)}) {
        wxmmUsageStatsX *r = &wxsmRow_wxmmUsageStatsX(root)[u];
        wxmmGsAdd_x(&r->ctxTot, 1);
        wxmmGsMax_x(&r->ctxTotMax, wxmmGsGet_x(&r->ctxTot));
    }

    // Free queues and handlers are made before the catalogue at start-up;
    // without their rows here the pages would never show them.
    for (uint32_t i = 0; i < freeQueCnt_wxmmg; ++i) wxmmStatsBindQue_x(freeQue_wxmmg[i]);
    for (uint32_t i = 0; i < cntGCHandler_wxmmg; ++i) wxmmStatsBindGCHandler_x(&gcHandler_wxmmg[i]);
}

void wxmmInitCtxStats_x(wxmmCtx *ctx)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    wxmmFullCtxX *row = ctx && ctx->hasRow ? wxmmCtxRowOf_x(ctx) : nullptr;
    if (!row || !root || !wxsmRow_wxmmFullCtxX(root)) return;
    const wxmmFullCtxX *cat = wxsmRow_wxmmFullCtxX(root);
#define WXMM_STAT_CTX(n, d) \
    if (!(row->n.Operations & WXSM_OPT_FLAG_SYNCED)) wxsmStatsGroupSync(&row->n, &cat->n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_CTX
}

void wxmmStatsBindQue_x(wxmmFreeQue *q)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!q || !root || !wxsmRow_wxmmFreeQueX(root)) return;
    // The copy is made outside the queue's lock: making it allocates, and
    // an allocation may take this queue's lock.  A second call finds the
    // copy made and changes nothing.
    wxsmInitCtxGrp(&wxsmRow_wxmmFreeQueX(root)->hdr, &q->row.hdr);
    wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
    if (!q->rowBound) {
#define WXMM_STAT_QUE(n, d) x_Seed(&q->row.n, q->stats.n);
#include "wxmm_stats.tbl"
#undef WXMM_STAT_QUE
        q->rowBound = 1;
    }
    wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT);
}

void wxmmStatsBindGCHandler_x(wxmmGCHandler *h)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!h || !root || !wxsmRow_wxmmGCHandlerX(root)) return;
    std::atomic_ref<uint32_t> bound(h->rowBound);
    if (bound.load(std::memory_order_acquire)) return;
    wxsmInitCtxGrp(&wxsmRow_wxmmGCHandlerX(root)->hdr, &h->row.hdr);
#define WXMM_STAT_GC(n, d) x_Seed(&h->row.n, wxmmStatGet_x(h->stats.n));
#include "wxmm_stats.tbl"
#undef WXMM_STAT_GC
    bound.store(1, std::memory_order_release);
}

uint64_t wxmmGetCurrentInUse(void)
{
    wxsmRootBlkT *root = wxmmStatsRoot_x();
    if (!root || !wxsmRow_wxmmUsageStatsX(root)) return 0;
    // Rows are updated without locks; a row whose freed total runs ahead
    // for a moment must not wrap the sum.
    int64_t sum = 0;
    for (uint32_t u = 0; u < wxmmUsageCount; ++u) {
        const wxmmUsageStatsX &r = wxsmRow_wxmmUsageStatsX(root)[u];
        sum += static_cast<int64_t>(wxmmGsGet_x(&r.inUseSizeTot)) - static_cast<int64_t>(wxmmGsGet_x(&r.inUseSizeFreeTot));
    }
    return sum > 0 ? static_cast<uint64_t>(sum) : 0;
}
