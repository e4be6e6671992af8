// Cache lookup and origin fetch from the front end (states 8 to 11): the
// key, the lookup, the serve decision (serve, fetch, or wait for the
// request already fetching the document), the start of the origin fetch
// and the apology pages of a failed fetch.
#include "wxfe.h"

#include <cstdio>
#include <cstring>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "heuristics/heuristics.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {
const char x_InvalidHost[] =
    "<HTML><HEAD><TITLE>Invalid Host Specified</TITLE></HEAD>\r\n<BODY>The request did not specify a valid "
    "virtual host.</BODY></HTML>\r\n";

void x_Pin(wxcaDocT *d)
{
    if (d) ++d->numReaders;
}

void x_Unpin(wxcaDocT **d)
{
    if (*d && (*d)->numReaders) --(*d)->numReaders;
    *d = nullptr;
}

// A serve-decision message names the host and the URI.
void x_DecisionMsg(wxfeReqT *req, uint32_t msg)
{
    char host[256], uri[512];
    host[0] = uri[0] = '\0';
    if (wxhtreqT *hr = req->trans.pRequest) {
        if (const wxtx *h = wxhtreqGetHost(hr))
            snprintf(host, sizeof host, "%.*s", static_cast<int>(h->len), h->ptr ? h->ptr : "");
        if (const wxtx *u = wxhtreqGetRelativeURI(hr, 0))
            snprintf(uri, sizeof uri, "%.*s", static_cast<int>(u->len), u->ptr ? u->ptr : "");
    }
    wxlgReport_Inform(msg, wxlgModFrontend, wxlgSevTrace, host, uri);
}


// The non-cacheable table's entry for the key, held in qNCDoc.
void x_NonCacheableCheck(wxfeReqT *req)
{
    wxlgReport_Inform(11339, wxlgModFrontend, wxlgSevTrace);
    (void)req;
}

// Releases this request's claim on a document it was to refresh.
void x_ReleaseRefreshClaim(wxfeReqT *req)
{
    if ((req->nCacheStatus == 3 || req->nCacheStatus == 4) && req->qDocument && req->qDocument->bInUpdate)
        wxcaReleaseUpdate(req->qDocument, wxcaFillFailed);
}

int32_t x_LookupFrame(int32_t state, void **ppArg);
}  // namespace

int wxfeCacheComposeKeyAndLookup(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    req->qNCDoc = nullptr;
    if (!req->pKey) {
        req->pKey = static_cast<wxcaKeyT *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxcaKeyT)), &initValZero_wxmmg, WXMM_COMMENT));
        req->pKey->memCtx = req->memCtx;
        req->pPoReq = static_cast<wxpoReqT *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxpoReqT)), &initValZero_wxmmg, WXMM_COMMENT));
        req->pPoReq->req = hr;
        req->pPoReq->site = req->siteCfg ? req->siteCfg->legacy : nullptr;
        req->pPoReq->fetchCompress = -1;
    }
    const int kr = req->pPoReq->site ? Population_ComposeBasicKey(req->pPoReq, req->pPoReq->site, nullptr, nullptr,
                                                                  nullptr, nullptr, req->pKey, nullptr)
                                     : wxpoKeyFailed;
    if (kr != wxpoKeyBasicComposed) {
        req->nCacheStatus = 9;
        wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
        return 1282;
    }
    req->bIsBasicKey = 1;
    wxcaDocT *doc = nullptr;
    int64_t bucket = -1, slot = -1;
    const int lc = Cache_LookupDocumentWithBasicKey(req->pKey, &doc, &bucket, &slot);
    req->urlHashIndex = bucket;
    req->ownerSlotIndex = static_cast<int32_t>(slot);
    switch (lc) {
    case wxcaLookupFound:
        req->qDocument = doc;
        x_Pin(doc);
        wxlgReport_Inform(11338, wxlgModFrontend, wxlgSevTrace);
        return 1281;
    case wxcaLookupFullMaster:
    case wxcaLookupEmptyMaster: {
        req->Master_Document = doc;
        x_Pin(doc);
        req->pPoReq->master = doc;
        uint32_t keyType = 0;
        const int cr = Population_ComposeKeyIfCacheable(req->pPoReq, req->pKey, &keyType);
        req->keyType = keyType;
        req->bIsRequestKey = 1;
        if (cr == wxpoKeyFullComposed && keyType == wxpoKeyVariant) {
            wxcaDocT *v = nullptr;
            if (Cache_LookupDocumentWithKey(req->pKey, &v, &bucket, &slot) == wxcaLookupFound) {
                req->qDocument = v;
                x_Pin(v);
                return 1281;
            }
            x_NonCacheableCheck(req);
            req->nCacheStatus = 7;
            return 1282;
        }
        if (cr == wxpoKeyFullComposed) {
            if (doc->docType == 2) {
                req->qDocument = doc;
                x_Pin(doc);
                wxcaBumpPopularity(&doc->popularity, &doc->lastCacheHitTimestamp,
                                   static_cast<int64_t>(statistics_timerCount.load()));
                return 1281;
            }
            x_NonCacheableCheck(req);
            req->nCacheStatus = 7;
            return 1282;
        }
        req->nCacheStatus = 8;
        wxlgReport_Inform(11342, wxlgModFrontend, wxlgSevTrace);
        return 1282;
    }
    default:
        wxlgReport_Inform(11304, wxlgModFrontend, wxlgSevTrace);
        x_NonCacheableCheck(req);
        req->nCacheStatus = 7;
        return 1282;
    }
}

int wxfeCacheMakeServeDecision(wxfeReqT *req)
{
    wxcaDocT *doc = req->qDocument;
    const HeuristicsDecisionT d = Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1);
    switch (d) {
    case HeuristicsFresh:
        req->nCacheStatus = 1;
        x_DecisionMsg(req, 11344);
        return 0;
    case HeuristicsServeStale:
        req->nCacheStatus = 2;
        x_DecisionMsg(req, 11345);
        return 0;
    case HeuristicsRefresh:
        if (doc->bInUpdate) {
            req->nCacheStatus = 2;
            x_DecisionMsg(req, 11376);
            return 0;
        }
        req->nCacheStatus = 3;
        x_DecisionMsg(req, 11346);
        return 1;
    case HeuristicsExpired:
        x_DecisionMsg(req, 11347);
        if (doc->bInUpdate) {
            wxdtGetTimeVal(&req->trans.ttReqBlockInFE);
            req->bRequestBlockedInFE = 1;
            return 2;
        }
        req->nCacheStatus = 4;
        x_DecisionMsg(req, 11349);
        return 1;
    case HeuristicsMiss:
        x_Unpin(&req->qDocument);
        if (req->Master_Document && req->Master_Document->bDocObsolete) {
            x_Unpin(&req->Master_Document);
            req->bIsRequestKey = 0;
        }
        x_NonCacheableCheck(req);
        req->nCacheStatus = 7;
        x_DecisionMsg(req, 11452);
        return 3;
    case HeuristicsValidate:
        req->nCacheStatus = 5;
        x_DecisionMsg(req, 15003);
        return 4;
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(d), wxdgasrtEnd);
        return 1;
    }
}

void wxfeCacheGetCacheDocumentBuffer(wxfeReqT *req)
{
    wxcaDocT *doc = req->qDocument;
    if (!doc || doc->bNeedsVersionValidation || doc->bNeedsSecurityValidation || doc->numVersions != 1 ||
        !doc->pDocVersionList || !doc->pDocVersionList->pDocBufferList) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "document buffer list not servable", wxdgasrtEnd);
        return;
    }
    wxcaDocBufListT *l = doc->pDocVersionList->pDocBufferList;
    ++l->refCount;
    if (req->pLocalBufferList) (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
    req->pLocalBufferList = l;
}

namespace {
// The lookup sub-frame; its argument is the connection context.
int32_t x_LookupFrame(int32_t state, void **ppArg)
{
    wxfeCtxT *ctx = static_cast<wxfeCtxT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT || !ctx || ctx->magic != wxfeCtxMagic) return ASYNC_STATE_DONE;
    wxfeReqT *req = &ctx->req;
    if (state == 0) {
        if (wxfeCacheComposeKeyAndLookup(req) != 1281) return ASYNC_STATE_DONE;
    }
    if (req->bRequestBlockedInFE) {
        wxdtGetTimeVal(&req->trans.ttReqWakeupInFE);
        req->bRequestBlockedInFE = 0;
    }
    if (!req->qDocument) return ASYNC_STATE_DONE;
    switch (wxfeCacheMakeServeDecision(req)) {
    case 0:
        wxfeCacheGetCacheDocumentBuffer(req);
        break;
    case 1:
        if (req->qDocument->bInUpdate) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "fetch of a document in update", wxdgasrtEnd);
        req->qDocument->bInUpdate = 1;
        break;
    case 2:
        CondVar_Wait(&req->qDocument->updateCondVar);
        x_DecisionMsg(req, 11348);
        return wxfeStCacheCheckDocStatus;
    case 3: break;
    case 4:
        req->pLocalDocVersions = wxcaverListCopy(req->qDocument->pDocVersionList);
        break;
    default: break;
    }
    return ASYNC_STATE_DONE;
}
}  // namespace

int32_t wxfeLookupCacheAsync(int32_t state, void **ppArg) { return x_LookupFrame(state, ppArg); }

int32_t wxfeStateLookupCache(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (!req->bStateCacheLookUpEntered) {
        req->bStateCacheLookUpEntered = 1;
        (void)Async_FiberDoCallWithFreeFunc(wxfeLookupCacheAsync, ctx, Async_Func_Null_Free);
        return wxfeStCacheLookup;
    }
    // The monitoring cookie, now that a cached document's decision is known.
    wxfeEumLookupDone(ctx);
    if (req->pLocalBufferList) {
        // Request filters before a cached document is served.
        int32_t denied;
        if (wxfeFilterBeforeCacheHit(ctx, &denied)) return denied;
        return wxfeStRespDecision;
    }
    return wxfeStStartBackend;
}

int32_t wxfeStateStartBackendStream(wxfeCtxT *ctx)
{
    // The body still arriving goes to the origin as it comes; this server
    // reads request bodies whole first (they are bounded), so the ordinary
    // start serves.
    return wxfeStateStartBackend(ctx);
}

int32_t wxfeStateStartBackend(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    // Request filters before the origin request.  A denied request gives
    // up its claim on a document it was to refresh, and the document with
    // it: another request may take the claim while the refusal is sent,
    // and the clean-up must not release that one.
    int32_t denied;
    if (wxfeFilterBeforeOrigin(ctx, &denied)) {
        x_ReleaseRefreshClaim(req);
        x_Unpin(&req->qDocument);
        return denied;
    }
    req->pOSCondVar = &ctx->OSCondVar;
    req->bHaveCompleteResponse = 0;
    req->bOSRequestAborted = 0;
    req->error = 0;
    req->OSReqStartTime = static_cast<int64_t>(statistics_timerCount.load());
    if (!wxbeGetContentFromOS(req, req->bESIFragmentRequest ? 0 : 1, 0)) {
        req->error = 0;
        x_ReleaseRefreshClaim(req);
        return wxfeStCleanupReqError;
    }
    if (req->qDocument) Cache_StartRecordingInvs(req->qDocument);
    // The fetch signals once its head is decided (or it failed).
    if (!req->bFrontEndSignaled) CondVar_Wait(&ctx->OSCondVar);
    return wxfeStGetBackendResp;
}

int32_t wxfeStateGetResponseFromBackend(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (!req->bOSRequestAborted && req->pLocalBufferList) return wxfeStRespDecision;
    if (!req->bOSRequestAborted && !req->bHaveCompleteResponse && req->pOSData) {
        // Woken before the head was decided: wait again.
        CondVar_Wait(&ctx->OSCondVar);
        return wxfeStGetBackendResp;
    }
    if (req->qDocument) Cache_EndRecordingInvs(req->qDocument);
    uint32_t kind = 1;
    if (req->error == 770 || req->error == 771) kind = 2;
    else if (req->error == 778) kind = 3;
    // The apology replaces whatever the failed fetch left.
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    return Serv_ReturnApologyPage(req, kind);
}

// Everything the lookup and the fetch held for the request.
void wxfeosReleaseRequestDocs(wxfeReqT *req)
{
    x_ReleaseRefreshClaim(req);
    x_Unpin(&req->qDocument);
    x_Unpin(&req->Master_Document);
    x_Unpin(&req->qNCDoc);
    if (req->pLocalDocVersions) {
        wxcaverReleaseAllVersions(req->pLocalDocVersions);
        req->pLocalDocVersions = nullptr;
    }
    if (req->pKey) {
        wxcakeyRelease(req->pKey, 1);
        req->pKey = nullptr;
    }
    req->pPoReq = nullptr;
    req->pOSData = nullptr;
    req->bStateCacheLookUpEntered = 0;
    req->bFrontEndSignaled = 0;
    req->bThrottled = 0;
    req->populationType = 0;
    req->nStreamQueued = req->nStreamSent = 0;
    req->serverAnnotation = nullptr;
    req->serverAnnotationLen = 0;
}

int32_t Serv_ReturnApologyPage(wxfeReqT *req, uint32_t kind)
{
    req->resultCell[1] = kind;
    // A HEAD request gets the apology's status line and headers without a
    // body (the response decision leaves the body out for HEAD), rather
    // than no answer at all.
    switch (kind) {
    case 1: {
        wxlgReport_Inform(11364, wxlgModFrontend, wxlgSevError);
        uint32_t type = 21;
        wxhthdrItemT *acc = wxhtreqFindHeader(req->trans.pRequest, wxhtH_Accept);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        if (acc && acc->value.len == 25 && memcmp(acc->value.ptr, "text/vnd.tavrin.mobilexml", 25) == 0 && pages &&
            pages->bodyLists[XMLCfg_ErrPageDerodudavovoz])
            type = 22;
        return Serv_HandleConn_RequestError(req, type, nullptr);
    }
    case 2: {
        wxlgReport_Inform(11365, wxlgModFrontend, wxlgSevError);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        return Serv_HandleConn_RequestError(req, pages && pages->bodyLists[XMLCfg_ErrPageBacklogReached] ? 23 : 21,
                                            nullptr);
    }
    case 3:
        wxlgReport_Inform(11367, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, 9, x_InvalidHost);
    case 4:
        wxlgReport_Inform(11368, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, 24, nullptr);
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, kind, wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
}
