// The pool of gzip compression contexts: a fixed number of deflate states
// made at start-up in one pooled memory context, a free list, and a
// condition variable on which fibers wait while every context is taken.
#include <cstring>

#include "wxco.h"

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

wxcoPoolT wxGzCompContextList;

namespace {
void x_StartOpTiming(wxcoCtxT *c)
{
    if (!c->pOpTiming) c->pOpTiming = wxsmStallBegin(wxsmStallKindGeneric, c, 0, "Compression");
}
}  // namespace

void *wxCompressMemoryAlloc(void *memCtx, unsigned count, unsigned size)
{
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total == 0 || total > 0x7fffffffu) return Z_NULL;
    return wxmmMallocF(static_cast<wxmmCtx *>(memCtx), static_cast<int32_t>(total), &initValZero_wxmmg,
                       WXMM_COMMENT);
}

void wxCompressMemoryFree(void *memCtx, void *block)
{
    (void)memCtx;
    if (block) wxmmFreeF(block, WXMM_COMMENT);
}

void wxcoPoolInit(uint32_t count)
{
    wxcoPoolT &p = wxGzCompContextList;
    if (p.memCtx) return;
    // The configuration refuses 0; a pool without contexts would leave
    // every fiber that needs one waiting for ever.
    if (count == 0) count = 1;
    // The first segment holds the contexts' records; a deflate state's
    // window and tables come when its context first compresses, so that a
    // cache that compresses little does not hold count × wxcoBytesPerCtx
    // from the start (1.7 MB for the default ten, whether or not any body
    // is ever compressed).  The states stay in the pool once made: a
    // context resets its stream rather than making it again.
    const uint64_t records = static_cast<uint64_t>(count) *
                             (sizeof(wxcoCtxT *) + sizeof(wxcoCtxT) + sizeof(wxcoGzStateT) + 3 * poolCtxHdrSize_wxmmg + 24);
    uint64_t seg = records < wxcoBytesPerCtx ? wxcoBytesPerCtx : records;
    if (seg > wxmmMaxRequestLen / 2) seg = wxmmMaxRequestLen / 2;
    p.memCtx = wxmmCreatePoolCtxSizedF(wxmmUsageLifetime, static_cast<uint32_t>(records < seg ? records : seg),
                                       static_cast<uint32_t>(seg), nullptr, WXMM_COMMENT);
    p.nContexts = count;
    p.pFreeList = nullptr;
    p.contexts = static_cast<wxcoCtxT **>(wxmmMallocF(p.memCtx, static_cast<int32_t>(count * sizeof(wxcoCtxT *)),
                                                      &initValZero_wxmmg, WXMM_COMMENT));
    memset(&p.aggregated, 0, sizeof p.aggregated);
    // Made from the last index down, so that index 0 is on top of the list.
    for (uint32_t i = count; i-- > 0;) {
        wxcoCtxT *c = static_cast<wxcoCtxT *>(wxmmMallocF(p.memCtx, sizeof(wxcoCtxT), &initValZero_wxmmg,
                                                          WXMM_COMMENT));
        c->nIndex = i;
        c->pGz = static_cast<wxcoGzStateT *>(wxmmMallocF(p.memCtx, sizeof(wxcoGzStateT), &initValZero_wxmmg,
                                                         WXMM_COMMENT));
        c->pGz->memCtx = p.memCtx;
        c->pNextFree = p.pFreeList;
        p.pFreeList = c;
        p.contexts[i] = c;
    }
    wxcoStatsXInit(0);
    CondVar_Init(&p.waitCondVar);
}

void wxCompressContextInit(void)
{
    uint32_t count = 10;
    if (globalCfg.internal && globalCfg.internal->misc) count = globalCfg.internal->misc->numCompressionContext;
    wxcoPoolInit(count);
}

void wxCompressContextShutdown(void)
{
    wxcoPoolT &p = wxGzCompContextList;
    if (!p.memCtx) return;
    CondVar_Destroy(&p.waitCondVar);
    wxmmFreeCtxF(p.memCtx, 0, WXMM_COMMENT);
    p.memCtx = nullptr;
    p.pFreeList = nullptr;
    p.contexts = nullptr;
    p.nContexts = 0;
}

int wxCompressObtainCompressionContext(wxcoCompressT *rec)
{
    wxcoPoolT &p = wxGzCompContextList;
    WXDG_ASSERT(rec && p.memCtx, wxdgasrtInt, p.memCtx ? 1 : 0);
    if (rec->pCtx) return 1;
    if (!p.pFreeList) {
        wxlgReport_Inform(13702, wxlgModCompression, wxlgSevDebug);
        CondVar_Wait(&p.waitCondVar);
        return 0;
    }
    wxcoCtxT *c = p.pFreeList;
    p.pFreeList = c->pNextFree;
    c->pNextFree = nullptr;
    wxlgReport_Inform(13701, wxlgModCompression, wxlgSevDebug, c->nIndex);
    rec->pCtx = c;
    x_StartOpTiming(c);
    wxsmStatsGroupSet(&c->stats.wxcoCtxInUse, c->nIndex, 1);
    return 1;
}

void wxCompressRelinquishCompressionContext(wxcoCompressT *rec)
{
    wxcoPoolT &p = wxGzCompContextList;
    if (!rec || !rec->pCtx) return;
    wxcoCtxT *c = rec->pCtx;
    rec->pCtx = nullptr;
    wxsmStallEnd(0, c->pOpTiming, c->nIndex, &c->stats.wxcoOperationCount, &c->stats.wxcoOperationDuration);
    c->pOpTiming = nullptr;
    if (!p.pFreeList) wxsmStatsGroupIncr(&c->stats.wxcoFibersWaiting, c->nIndex, 1);
    wxlgReport_Inform(13703, wxlgModCompression, wxlgSevDebug, c->nIndex);
    wxsmStatsGroupSet(&c->stats.wxcoCtxInUse, c->nIndex, 0);
    // A stream left open by an abandoned body is reset by the next start.
    c->pNextFree = p.pFreeList;
    p.pFreeList = c;
    CondVar_Signal(&p.waitCondVar);
}
