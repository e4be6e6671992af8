// The brigade library's start, stop and contexts.
#include "wxbr.h"

wxbrCtxT *globalBrigadeCtx = nullptr;

namespace {
wxmmCtx *x_BufDefCtx = nullptr;   // buffer definitions live here
}

void wxbrBrigadeStartup(void)
{
    if (!x_BufDefCtx) x_BufDefCtx = wxmmCreateCtxF(wxmmUsageDocBrigade, WXMM_COMMENT);
}

void wxbrBrigadeShutdown(void)
{
    if (!x_BufDefCtx) return;
    wxmmFreeCtxF(x_BufDefCtx, 0, WXMM_COMMENT);
    x_BufDefCtx = nullptr;
}

wxbrCtxT *wxbrCreateCtxF(wxmmCtx *memCtx, uint32_t flags, wxmmAllocComment c)
{
    (void)flags;
    wxbrCtxT *ctx = static_cast<wxbrCtxT *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(sizeof(wxbrCtxT)), &initValZero_wxmmg, c));
    ctx->nMagic = 0xaced9876;
    return ctx;
}
