// Population of requests that cannot be keyed for the cache: a request
// body too long for a key, or a method that is never cached.  Their
// answers are never kept, but the non-cacheable table remembers them, so
// that the popular-requests figures list them beside the cached ones.
#include "wxca.h"

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "memmgr/wxmm.h"
#include "wxca_dec.h"

int Population_PopulateNCM(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx ? ctx->pReq : nullptr;
    if (!req || !wxcancInUse() || req->bTunneling || req->bPOSTRestored ||
        globalCfg.routingOnly)
        return 0;
    if (!req->pKey) {
        // An obvious miss never had its key composed: it is composed now,
        // once, for the record.
        XMLCfg_SiteT *site = req->siteCfg ? req->siteCfg->legacy : nullptr;
        if (!site || !req->trans.pRequest) return 0;
        req->pKey = static_cast<wxcaKeyT *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxcaKeyT)), &initValZero_wxmmg, WXMM_COMMENT));
        req->pKey->memCtx = req->memCtx;
        req->pPoReq = static_cast<wxpoReqT *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxpoReqT)), &initValZero_wxmmg, WXMM_COMMENT));
        req->pPoReq->req = req->trans.pRequest;
        req->pPoReq->site = site;
        req->pPoReq->fetchCompress = -1;
        req->pPoReq->keyResult = Population_ComposeBasicKey(req->pPoReq, site, nullptr, nullptr, nullptr, nullptr,
                                                            req->pKey, nullptr);
    }
    const int kr = req->pPoReq ? req->pPoReq->keyResult : 0;
    if (kr != wxpoKeyBodyTooLong && kr != wxpoKeyMethodNotCacheable) return 0;
    // Known already: the record is taken (its popularity counts this one).
    wxcancUnpin(&req->qNCDoc);
    if (wxcancLookupRequest(req->pKey, &req->qNCDoc) == wxcancFound) return 0;
    Population_RecordNonCacheable(ctx, kr == wxpoKeyBodyTooLong ? wxpoReasonPostBodyTooLarge : wxpoReasonMethod);
    return 0;
}
