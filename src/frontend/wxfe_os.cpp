// Cache lookup and origin fetch from the front end (states 8 to 11): the
// key, the lookup, the serve decision (serve, fetch, or wait for the
// request already fetching the document), the start of the origin fetch
// and the apology pages of a failed fetch.
#include "wxfe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "heuristics/heuristics.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "securecaching/wxsc.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {

void x_Unpin(wxcaDocT **d)
{
    wxcaUnpinDocument(*d);
    *d = nullptr;
}

// A serve-decision message names the host and the URI.
void x_DecisionMsg(wxfeReqT *req, uint32_t msg)
{
    if (!wxlgReportWanted(wxlgModFrontend, wxlgSevTrace)) {
        // Dropped all the same, but counted in the message's frequency.
        wxlgReport_Inform(msg, wxlgModFrontend, wxlgSevTrace, "", "");
        return;
    }
    char host[256], uri[512];
    host[0] = uri[0] = '\0';
    // Asked on every cache decision: plain bounded copies, no formatting.
    auto put = [](char *dst, size_t size, const wxtx *t) {
        const size_t n = t && t->ptr ? (t->len < size - 1 ? t->len : size - 1) : 0;
        if (n) memcpy(dst, t->ptr, n);
        dst[n] = '\0';
    };
    if (wxhtreqT *hr = req->trans.pRequest) {
        if (const wxtx *h = wxhtreqGetHost(hr)) put(host, sizeof host, h);
        if (const wxtx *u = wxhtreqGetRelativeURI(hr, 0)) put(uri, sizeof uri, u);
    }
    wxlgReport_Inform(msg, wxlgModFrontend, wxlgSevTrace, host, uri);
}


// The non-cacheable table's entry for the key, held in qNCDoc: a request
// known not cacheable goes to the origin as it is (its own validators and
// ranges included), and its answer is not analysed for caching again.
void x_NonCacheableCheck(wxfeReqT *req)
{
    if (!wxcancInUse()) return;
    wxlgReport_Inform(11304, wxlgModFrontend, wxlgSevTrace);
    wxlgReport_Inform(11339, wxlgModFrontend, wxlgSevTrace);
    wxcancUnpin(&req->qNCDoc);
    if (wxcancLookupRequest(req->pKey, &req->qNCDoc) == WXSTATUS_CA_HIT)
        wxlgReport_Inform(11309, wxlgModFrontend, wxlgSevDebug);
    else
        wxlgReport_Inform(11310, wxlgModFrontend, wxlgSevDebug);
}

// The cached copy the lookup took is not sent after all.
void x_DropBufferList(wxfeReqT *req)
{
    if (!req->pLocalBufferList) return;
    (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
    req->pLocalBufferList = nullptr;
}

// Releases this request's claim on a document it was to refresh.  Only a
// claim this request set and no fetch took over is its own: once the fetch
// has released the document, a woken waiter may hold bInUpdate for its own
// fetch, and releasing that would start yet another fetch beside it.
void x_ReleaseRefreshClaim(wxfeReqT *req)
{
    if (!req->bHoldsRefreshClaim) return;
    req->bHoldsRefreshClaim = 0;
    if ((req->nCacheStatus == wxfeCsRefresh || req->nCacheStatus == wxfeCsExpired) && req->qDocument &&
        req->qDocument->bInUpdate)
        wxcaReleaseUpdate(req->qDocument, wxcaFillFailed);
}

int32_t x_LookupFrame(int32_t state, void **ppArg);
int32_t x_FailedFetchAnswer(wxfeReqT *req);
}  // namespace

namespace {
// What the cache store keys the undefined site's requests with: only to
// look them up, so that what the cache holds under hosts no site claims
// (the built-in monitoring documents) is found.
XMLCfg_SiteT s_undefinedSiteView{};
}  // namespace

namespace {
// A copy a caching rule kept does not answer a request with credentials
// the copy was not let out to: the request goes to the origin as one the
// cache neither serves nor stores, and waits on no other fetch.
int x_PassRuleCopy(wxfeReqT *req, wxcaDocT *doc)
{
    const wxcaVerT *v = doc->pDocVersionList;
    wxhtresT *stored = v && v->pDocBufferList ? v->pDocBufferList->response : nullptr;
    if (wxpoRuleCopyAnswers(req->trans.pRequest, req->siteCfg, doc, stored)) return 0;
    x_Unpin(&req->qDocument);
    x_Unpin(&req->Master_Document);
    req->pPoReq->master = nullptr;
    req->pPoReq->keyResult = wxpoKeyFailed;
    req->pPoReq->bBasicKeyComposed = 0;
    req->bIsBasicKey = 0;
    req->bIsRequestKey = 0;
    req->nCacheStatus = wxfeCsObviousMiss;
    wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
    return 1;
}
}  // namespace

int wxfeCacheComposeKeyAndLookup(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    const bool undefinedSite = req->siteCfg && !req->siteCfg->legacy;
    wxcancUnpin(&req->qNCDoc);
    if (!req->pKey) {
        // The key and the population request live and end together with
        // the request's memory: one cleared block holds both.
        struct KeyAndPoReq {
            wxcaKeyT key;
            wxpoReqT po;
        };
        KeyAndPoReq *both = static_cast<KeyAndPoReq *>(
            wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(KeyAndPoReq)), &initValZero_wxmmg, WXMM_COMMENT));
        req->pKey = &both->key;
        req->pKey->memCtx = req->memCtx;
        req->pPoReq = &both->po;
        req->pPoReq->req = hr;
        req->pPoReq->site = req->siteCfg ? req->siteCfg->legacy : nullptr;
        req->pPoReq->fetchCompress = -1;
    }
    if (undefinedSite) req->pPoReq->site = &s_undefinedSiteView;
    const int kr = req->pPoReq->site ? Population_ComposeBasicKey(req->pPoReq, req->pPoReq->site, nullptr, nullptr,
                                                                  nullptr, nullptr, req->pKey, nullptr)
                                     : wxpoKeyFailed;
    req->pPoReq->keyResult = kr;
    if (kr != wxpoKeyBasicComposed) {
        if (undefinedSite) req->pPoReq->site = nullptr;
        req->nCacheStatus = wxfeCsObviousMiss;
        wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
        return WXSTATUS_CA_MISS;
    }
    req->bIsBasicKey = 1;
    wxcaDocT *doc = nullptr;
    int64_t bucket = -1, slot = -1;
    const int lc = Cache_LookupDocumentWithBasicKey(req->pKey, &doc, &bucket, &slot);
    // Anything but a plain document found leaves the undefined site's
    // request an obvious miss: it neither waits on another's fetch nor is
    // stored.
    if (undefinedSite && lc != wxcaLookupFound) {
        req->pPoReq->site = nullptr;
        req->pPoReq->keyResult = wxpoKeyFailed;
        req->pPoReq->bBasicKeyComposed = 0;
        req->bIsBasicKey = 0;
        req->nCacheStatus = wxfeCsObviousMiss;
        wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
        return WXSTATUS_CA_MISS;
    }
    req->urlHashIndex = bucket;
    req->ownerSlotIndex = static_cast<int32_t>(slot);
    switch (lc) {
    case wxcaLookupFound:
        req->qDocument = doc;
        wxcaPinDocument(doc);
        if (x_PassRuleCopy(req, doc)) {
            if (undefinedSite) req->pPoReq->site = nullptr;
            return WXSTATUS_CA_MISS;
        }
        wxlgReport_Inform(11338, wxlgModFrontend, wxlgSevTrace);
        return WXSTATUS_CA_HIT;
    case wxcaLookupFullMaster:
    case wxcaLookupEmptyMaster: {
        req->Master_Document = doc;
        wxcaPinDocument(doc);
        req->pPoReq->master = doc;
        uint32_t keyType = 0;
        const int cr = Population_ComposeKeyIfCacheable(req->pPoReq, req->pKey, &keyType);
        req->keyType = keyType;
        req->bIsRequestKey = 1;
        if (cr == wxpoKeyFullComposed && keyType == wxpoKeyVariant) {
            wxcaDocT *v = nullptr;
            if (Cache_LookupDocumentWithKey(req->pKey, &v, &bucket, &slot) == wxcaLookupFound) {
                req->qDocument = v;
                wxcaPinDocument(v);
                if (x_PassRuleCopy(req, v)) return WXSTATUS_CA_MISS;
                return WXSTATUS_CA_HIT;
            }
            x_NonCacheableCheck(req);
            req->nCacheStatus = wxfeCsMiss;
            return WXSTATUS_CA_MISS;
        }
        if (cr == wxpoKeyFullComposed) {
            if (doc->docType == 2) {
                req->qDocument = doc;
                wxcaPinDocument(doc);
                if (x_PassRuleCopy(req, doc)) return WXSTATUS_CA_MISS;
                wxcaBumpPopularity(&doc->popularity, &doc->lastCacheHitTimestamp,
                                   static_cast<int64_t>(statistics_timerCount.load()));
                return WXSTATUS_CA_HIT;
            }
            x_NonCacheableCheck(req);
            req->nCacheStatus = wxfeCsMiss;
            return WXSTATUS_CA_MISS;
        }
        req->nCacheStatus = wxfeCsNotCacheable;
        wxlgReport_Inform(11304, wxlgModFrontend, wxlgSevTrace);
        wxlgReport_Inform(11342, wxlgModFrontend, wxlgSevTrace);
        // The master's policy refuses the request: remember it, so that
        // the answer is known not cacheable when it comes.
        if (wxcancInUse()) {
            wxcancUnpin(&req->qNCDoc);
            if (wxcancRecordUnderMaster(req->pKey, keyType == wxpoKeyVariant ? 1 : 0, doc, &req->qNCDoc) != 2)
                wxlgReport_Inform(11308, wxlgModFrontend, wxlgSevTrace);
        }
        return WXSTATUS_CA_MISS;
    }
    default:
        if (!wxcancInUse()) wxlgReport_Inform(11304, wxlgModFrontend, wxlgSevTrace);
        x_NonCacheableCheck(req);
        req->nCacheStatus = wxfeCsMiss;
        return WXSTATUS_CA_MISS;
    }
}

int wxfeCacheMakeServeDecision(wxfeReqT *req)
{
    wxcaDocT *doc = req->qDocument;
    const HeuristicsDecisionT d = Heuristics_MakeDecision(doc, doc->pDocVersionList, -1, -1);
    switch (d) {
    case HeuristicsFresh:
        req->nCacheStatus = wxfeCsFreshHit;
        x_DecisionMsg(req, 11344);
        return 0;
    case HeuristicsServeStale:
        req->nCacheStatus = wxfeCsStaleServed;
        x_DecisionMsg(req, 11345);
        return 0;
    case HeuristicsRefresh:
        if (doc->bInUpdate) {
            req->nCacheStatus = wxfeCsStaleServed;
            x_DecisionMsg(req, 11376);
            return 0;
        }
        req->nCacheStatus = wxfeCsRefresh;
        x_DecisionMsg(req, 11346);
        return 1;
    case HeuristicsExpired:
        x_DecisionMsg(req, 11347);
        if (doc->bInUpdate) {
            wxdtGetTimeVal(&req->trans.ttReqBlockInFE);
            req->bRequestBlockedInFE = 1;
            return 2;
        }
        req->nCacheStatus = wxfeCsExpired;
        x_DecisionMsg(req, 11349);
        return 1;
    case HeuristicsMiss:
        x_Unpin(&req->qDocument);
        if (req->Master_Document && req->Master_Document->bDocObsolete) {
            x_Unpin(&req->Master_Document);
            req->bIsRequestKey = 0;
        }
        x_NonCacheableCheck(req);
        req->nCacheStatus = wxfeCsMiss;
        x_DecisionMsg(req, 11452);
        return 3;
    case HeuristicsValidate:
        req->nCacheStatus = wxfeCsSecuredOrVersioned;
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
// The lookup frame's state after a wait for another request's fetch of a
// page that is not stored.
constexpr int32_t x_StColdWoken = 0x100;

int32_t x_LookupFrame(int32_t state, void **ppArg)
{
    wxfeCtxT *ctx = static_cast<wxfeCtxT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT || !ctx || ctx->magic != wxfeCtxMagic) return ASYNC_STATE_DONE;
    wxfeReqT *req = &ctx->req;
    if (state == ASYNC_STATE_INIT) req->bColdCollapsed = 0;
    if (state == x_StColdWoken) {
        // Another request's fetch of the page decided its head, or the
        // wait ended without one.
        wxdtGetTimeVal(&req->trans.ttReqWakeupInFE);
        req->bRequestBlockedInFE = 0;
        if (wxfeColdFillWoken(req)) return ASYNC_STATE_DONE;
        state = ASYNC_STATE_INIT;
    }
    if (state == ASYNC_STATE_INIT) {
        if (wxfeCacheComposeKeyAndLookup(req) != WXSTATUS_CA_HIT) {
            // A page or variant not stored: fetched once for everyone who
            // misses it now (not a request that restores a saved POST,
            // which is its own).
            if (req->nCacheStatus == wxfeCsMiss && !req->qDocument && !req->qNCDoc &&
                !(wxpcInUse() && wxfeHasRePOSTParamInURL(req)) && !wxfeOnlyIfCached(req) && wxfeColdFillJoin(req)) {
                // The access log's time blocked in the front end shows the wait.
                wxdtGetTimeVal(&req->trans.ttReqBlockInFE);
                req->bRequestBlockedInFE = 1;
                x_DecisionMsg(req, 11348);
                return x_StColdWoken;
            }
            return ASYNC_STATE_DONE;
        }
    }
    if (req->bRequestBlockedInFE) {
        wxdtGetTimeVal(&req->trans.ttReqWakeupInFE);
        req->bRequestBlockedInFE = 0;
    }
    // Woken by the end of the fill it waited for, which the origin failed:
    // that failure is this request's answer too, given to every waiter at
    // once rather than each making the next fetch of a page that fails.
    if (state == wxfeStCacheCheckDocStatus && req->qDocument) {
        if (const uint32_t failed = wxcaFetchEndFailedFor(&req->qDocument->fillEnd, req->fillWaitRound)) {
            req->waitedFetchResult = failed;
            x_Unpin(&req->qDocument);
            return ASYNC_STATE_DONE;
        }
    }
    // A waiter that finds the page its fetch stored is answered from it;
    // one released to fetch on its own missed above and is not counted.
    if (req->bColdReleased && req->qDocument) req->bColdCollapsed = 1;
    if (!req->qDocument) return ASYNC_STATE_DONE;
    switch (wxfeCacheMakeServeDecision(req)) {
    case 0:
        wxfeCacheGetCacheDocumentBuffer(req);
        break;
    case 1:
        if (req->qDocument->bInUpdate) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "fetch of a document in update", wxdgasrtEnd);
        req->qDocument->bInUpdate = 1;
        req->bHoldsRefreshClaim = 1;
        break;
    case 2:
        req->fillWaitRound = req->qDocument->fillEnd.round;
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
        // Single sign-on learns which vouched cookies the request carries.
        if (!wxssoAllDisabled) (void)wxssoSnoopReq(ctx);
        (void)Async_FiberDoCallWithFreeFunc(wxfeLookupCacheAsync, ctx, Async_Func_Null_Free);
        return wxfeStCacheLookup;
    }
    // The fetch this request waited for failed: its requester's answer.
    if (req->waitedFetchResult) {
        req->error = static_cast<int32_t>(req->waitedFetchResult);
        return x_FailedFetchAnswer(req);
    }
    // Its own wait for another request's fetch of the page ran out before
    // that fetch's head: the time-out answer.
    if (req->bColdGaveUp) return Serv_HandleConn_RequestError(req, wxfeiresGatewayTimeout, nullptr);
    // The monitoring cookie, now that a cached document's decision is known.
    wxfeEumLookupDone(ctx);
    (void)wxfeDoneLookupCache(ctx);
    if (!req->pLocalBufferList) {
        // A request naming a saved POST body becomes that POST.
        if (wxpcInUse() && !req->qDocument && wxfeHasRePOSTParamInURL(req)) wxfeRestorePOST(req);
        return wxfeStStartBackend;
    }
    // Single sign-on may forbid serving the cached copy to this client.
    if (!wxssoAllDisabled && !wxssoCacheServe(ctx)) {
        req->nCacheStatus = wxfeCsSsoNotServable;
        x_DropBufferList(req);
        return wxfeStStartBackend;
    }
    // Protected content is served from the cache only to a user its
    // access lists grant.
    if (req->siteCfg && req->siteCfg->siteAuthentication == 1) {
        const int32_t next = wxfeEvaluateAclForProtectedDoc(ctx);
        if (next != wxfeStRespDecision) return next;
    }
    // The per-site availability page says what the site's origins can take.
    if (req->qDocument && req->qDocument->docSource == wxcaDocSourceServiceAvail && !wxfeIsServiceAvailableForSite(ctx)) {
        x_DropBufferList(req);
        return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, nullptr);
    }
    // Request filters before a cached document is served.
    int32_t denied;
    if (wxfeFilterBeforeCacheHit(ctx, &denied)) return denied;
    return wxfeStRespDecision;
}

int wxfeDoneLookupCache(wxfeCtxT *ctx)
{
    // The compression policy of what the lookup found: the document's, its
    // master's, or the one the request was recorded with as not cacheable.
    wxfeReqT *req = &ctx->req;
    req->compressPolicy = 0;
    if (req->qDocument && req->qDocument->policy) req->compressPolicy = 1 + req->qDocument->policy->compress;
    else if (req->Master_Document && req->Master_Document->policy)
        req->compressPolicy = 1 + req->Master_Document->policy->compress;
    else if (req->qNCDoc && req->qNCDoc->policy && req->qNCDoc->policy->compress >= 0)
        req->compressPolicy = 1 + static_cast<uint32_t>(req->qNCDoc->policy->compress);
    return 0;
}

int32_t wxfeEvaluateAclForProtectedDoc(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    const char *user = ctx->authUser;
    wxlgReport_Inform(14213, wxlgModSecurecaching, wxlgSevTrace, user);
    const int r = wxscEvaluateACLs(req->qDocument, user);
    switch (r) {
    case WXSTATUS_SC_ACLEVAL_GRANT:
        wxlgReport_Inform(14216, wxlgModSecurecaching, wxlgSevTrace, user);
        return wxfeStRespDecision;
    case WXSTATUS_SC_ACLEVAL_DENY: {
        wxlgReport_Inform(14217, wxlgModSecurecaching, wxlgSevTrace, user);
        wxlgAuditDetail d{};
        d.feCtx = ctx;
        d.text1 = user;
        wxlgAuditRept(5, 0, 36, &d);
        x_DropBufferList(req);
        return Serv_HandleConn_RequestError(req, wxfeiresUnauthorized, "Access denied\n");
    }
    case WXSTATUS_SC_ACL_MISS:
    case WXSTATUS_SC_ACL_NONFRESH:
    case WXSTATUS_SC_ACL_INUPDATE:
        wxlgReport_Inform(14214, wxlgModSecurecaching, wxlgSevTrace, r);
        break;
    case WXSTATUS_SC_UG_NOTFOUND:
    case WXSTATUS_SC_UG_INUPDATE:
    case WXSTATUS_SC_UG_INVALID:
        wxlgReport_Inform(14215, wxlgModSecurecaching, wxlgSevTrace, r);
        break;
    default:
        // An answer the evaluation never gives: the repository decides.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, r, wxdgasrtEnd);
        break;
    }
    // The repository decides: the copy is not served from here.
    x_DropBufferList(req);
    return wxfeStStartBackend;
}

namespace {
const char x_RePOSTParam[] = "tvrn_wx_repost";
constexpr uint32_t x_RePOSTParamLen = sizeof x_RePOSTParam - 1;

// The query of the request URI, empty when it has none.
wxtx x_Query(wxfeReqT *req)
{
    const wxtx *u = req->trans.pRequest ? wxhtreqGetRelativeURI(req->trans.pRequest, 0) : nullptr;
    if (!u || !u->ptr) return wxtx{0, nullptr};
    const char *q = static_cast<const char *>(memchr(u->ptr, '?', u->len));
    if (!q) return wxtx{0, nullptr};
    ++q;
    return wxtx{static_cast<uint32_t>(u->ptr + u->len - q), const_cast<char *>(q)};
}

// The restore parameter's value as a query parameter of its own (at the
// start or after '&', followed by '=' or its end); false when the name
// only occurs inside another text.
bool x_RePOSTValue(const wxtx &q, wxtx *value)
{
    for (uint32_t i = 0; i + x_RePOSTParamLen <= q.len; ++i) {
        if ((i && q.ptr[i - 1] != '&') || strncasecmp(q.ptr + i, x_RePOSTParam, x_RePOSTParamLen) != 0) continue;
        uint32_t e = i + x_RePOSTParamLen;
        if (e < q.len && q.ptr[e] != '=' && q.ptr[e] != '&') continue;
        if (e < q.len && q.ptr[e] == '=') ++e;
        uint32_t end = e;
        while (end < q.len && q.ptr[end] != '&') ++end;
        *value = wxtx{end - e, q.ptr + e};
        return true;
    }
    return false;
}

void x_RemoveRePOSTParam(wxfeReqT *req)
{
    const wxtx name{x_RePOSTParamLen, const_cast<char *>(x_RePOSTParam)};
    wxhtreqRemoveParamFromURI(req->trans.pRequest, &name);
}

// The client a saved body is kept for: the one at the other end of the
// connection, or, for a cluster member's request (a member is known by its
// address), the client that member serves, as it names it in ClientIP.
const char *x_RePOSTClient(wxfeReqT *req)
{
    const char *peer = req->pPSHC ? req->pPSHC->remoteAddrText : "";
    if (!req->bRequestFromPeer) return peer;
    const wxhthdrItemT *ip = wxhtreqFindHeader(req->trans.pRequest, wxhtH_ClientIP);
    if (!ip || !ip->value.ptr || !ip->value.len) return peer;
    return wxstrCopyToMemctxF(req->memCtx, 1, ip->value.ptr, ip->value.len);
}
}  // namespace

int wxfeHasRePOSTParamInURL(wxfeReqT *req)
{
    const wxtx q = x_Query(req);
    if (q.len < x_RePOSTParamLen) return 0;
    for (uint32_t i = 0; i + x_RePOSTParamLen <= q.len; ++i)
        if (strncasecmp(q.ptr + i, x_RePOSTParam, x_RePOSTParamLen) == 0) return 1;
    return 0;
}

void wxfeRestorePOST(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    if (req->qDocument) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "restore with a document held", wxdgasrtEnd);
        return;
    }
    const wxtx *m = wxhtreqGetMethod(hr);
    if (!(wxhtreqGetMethodType(hr) & (WXHT_M_GET | WXHT_M_GETQUERY))) {
        // Only a GET may become the saved POST; the parameter is not the
        // origin's.
        wxlgReport_Inform(15400, wxlgModFrontend, wxlgSevWarning, static_cast<int>(m ? m->len : 0),
                          m && m->ptr ? m->ptr : "");
        x_RemoveRePOSTParam(req);
        req->nCacheStatus = wxfeCsObviousMiss;
        return;
    }
    wxtx value{0, nullptr};
    if (!x_RePOSTValue(x_Query(req), &value)) {
        wxlgReport_Inform(15401, wxlgModFrontend, wxlgSevDebug);
        return;
    }
    req->nCacheStatus = wxfeCsObviousMiss;
    req->bPOSTRestored = 1;
    req->rePostMember = -1;
    req->pRePostRecord = nullptr;
    // The value as text of its own (the URI changes below).
    char *text = wxstrCopyToMemctxF(req->memCtx, 1, value.ptr ? value.ptr : "", value.len);
    const globalClusterParametersT *g = globalClusterParameters;
    const int32_t members = g && g->memberCount > 0 ? g->memberCount : 1;
    wxtx key{0, nullptr};
    int32_t member = -1;
    if (!text[0] || wxpcParseRePOSTParam(text, &key, &member, members) != 0 || key.len == 0) {
        x_RemoveRePOSTParam(req);
        wxlgReport_Inform(15402, wxlgModFrontend, wxlgSevWarning);
        return;
    }
    if (members > 1 && member >= 0 && g && member != g->ownIndex) {
        // The member holding the body restores it: the parameter travels
        // with the request to it (the origin fetch takes it out when the
        // request goes anywhere else).
        req->rePostMember = member;
        wxlgReport_Inform(15403, wxlgModFrontend, wxlgSevTrace, member);
        return;
    }
    x_RemoveRePOSTParam(req);
    text[key.len] = '\0';
    wxpcRecordT *rec = wxpcLookupRecord(text, x_RePOSTClient(req));
    if (!rec) {
        // Keys are secrets of the client they were given to: never logged.
        wxlgReport_Inform(15404, wxlgModFrontend, wxlgSevWarning);
        return;
    }
    // The request becomes the POST it was: its own body (if any) goes, the
    // saved one with its headers comes.
    if (req->bodyBrigade) wxhtrpbBrigadeRelease(req->bodyBrigade);
    if (req->bodyCtx) wxmmFreeCtxF(req->bodyCtx, 0, WXMM_COMMENT);
    req->bodyBrigade = nullptr;
    req->bodyCtx = nullptr;
    req->bodyFirst = req->bodyCur = req->bodyFwd = nullptr;
    uint64_t size = 0;
    wxpcTakeBody(rec, &req->bodyCtx, &req->bodyBrigade, &size);
    req->pRePostRecord = rec;
    req->bodyLength = req->bodyReceived = size;
    req->bodyForwarded = 0;
    const wxtx post{4, const_cast<char *>("POST")};
    (void)wxhtreqSetMethod(hr, &post, 1);
    wxhtreqSetEntityData(hr, req->bodyBrigade, static_cast<uint32_t>(size));
    char num[24];
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(size));
    wxhtreqRemoveHeader(hr, wxhtH_ContentLength);
    wxhtreqRemoveHeader(hr, wxhtH_TransferEncoding);
    (void)wxhtreqAddHeader(hr, wxhtH_ContentLength, wxstrzCopyToMemctxF(req->memCtx, num));
    static const uint32_t kTypes[4] = {wxhtH_ContentType, wxhtH_ContentEncoding, wxhtH_ContentLanguage, wxhtH_ContentMD5};
    for (uint32_t i = 0; i < 4; ++i) {
        const char *v = wxpcSavedHeader(rec, i);
        if (!v) continue;
        wxhtreqRemoveHeader(hr, kTypes[i]);
        (void)wxhtreqAddHeader(hr, kTypes[i], wxstrzCopyToMemctxF(req->memCtx, v));
    }
    wxlgReport_Inform(15405, wxlgModFrontend, wxlgSevTrace, static_cast<unsigned long long>(size));
}

int wxfeIsServiceAvailableForSite(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = req->trans.pRequest;
    char host[256], uri[1024];
    host[0] = uri[0] = '\0';
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    if (site && site->siteHostPort.len)
        snprintf(host, sizeof host, "%.*s", static_cast<int>(site->siteHostPort.len), site->siteHostPort.ptr);
    else if (const wxtx *h = hr ? wxhtreqGetHost(hr) : nullptr)
        snprintf(host, sizeof host, "%.*s", static_cast<int>(h->len), h->ptr ? h->ptr : "");
    if (const wxtx *u = hr ? wxhtreqGetRelativeURI(hr, 0) : nullptr)
        snprintf(uri, sizeof uri, "%.*s", static_cast<int>(u->len), u->ptr ? u->ptr : "");
    int32_t pattern = -1, excluded = 0;
    if (!searchSitePatterns(host, uri, &pattern, &excluded, 1, static_cast<int32_t>(req->siteIndex)) || pattern < 0) {
        req->resolvedSitePatternIndex = -1;
        return 0;
    }
    req->resolvedSitePatternIndex = pattern;
    uint32_t capacity = 0, load = 0;
    getPatternCapacityAndLoad(pattern, &capacity, &load);
    return load < capacity ? 1 : 0;
}

int32_t wxfeStateStartBackendStream(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    // The body still arriving goes to the origin as it comes: the request
    // is neither looked up nor cached, and its fetch starts now.
    req->resultCell[0] = wxfeKindClient;
    wxfeRemoveFragmentID(req);
    int32_t denied;
    if (wxfeFilterBeforeOrigin(ctx, &denied)) {
        ctx->bCloseAfterResponse = 1;
        return denied;
    }
    req->nCacheStatus = wxfeCsObviousMiss;
    if (wxfeOnlyIfCached(req)) {
        // Nothing is stored for a body still arriving; it is not read.
        ctx->bCloseAfterResponse = 1;
        return Serv_HandleConn_RequestError(req, wxfeiresGatewayTimeout, nullptr);
    }
    req->pOSCondVar = &ctx->OSCondVar;
    req->bHaveCompleteResponse = 0;
    req->bOSRequestAborted = 0;
    req->error = 0;
    req->OSReqStartTime = static_cast<int64_t>(statistics_timerCount.load());
    if (!wxbeGetContentFromOS(req, req->bESIFragmentRequest ? 0 : 1, 0)) {
        req->error = 0;
        return wxfeStCleanupReqError;
    }
    return wxfeRecvStreamedBody(ctx);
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
    // A client that takes a stored answer only, and none is fit to serve
    // (a miss, a stale copy, one to validate): the gateway's time-out
    // answer, without a word to the origin.  The claim goes as above.
    if (wxfeOnlyIfCached(req)) {
        x_ReleaseRefreshClaim(req);
        x_Unpin(&req->qDocument);
        return Serv_HandleConn_RequestError(req, wxfeiresGatewayTimeout, nullptr);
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
    // The running fetch releases the document when it ends.
    req->bHoldsRefreshClaim = 0;
    if (req->qDocument) Cache_StartRecordingInvs(req->qDocument);
    // The fetch signals once its head is decided (or it failed).
    if (!req->bFrontEndSignaled) CondVar_Wait(&ctx->OSCondVar);
    return wxfeStGetBackendResp;
}

namespace {
const char x_BadGateway[] =
    "<HTML><HEAD><TITLE>Bad Gateway</TITLE></HEAD><BODY>The origin server's answer could not be "
    "used.</BODY></HTML>\r\n";

// Fetch results of an answer the origin sent but that cannot be relayed:
// a head or chunk framing that does not parse, a head over the limits, an
// answer cut short.  The server is not busy; its upstream is at fault.
int x_OriginAnswerInvalid(int32_t error)
{
    switch (error) {
    case wxbeRcHttpStatus:
    case wxbeRcPrematureClose:
    case wxhtInvalid:
    case wxhtLineTooLong:
    case wxhtTotalTooLong: return 1;
    default: return 0;
    }
}

// 502: not one of the internal response types, drafted as the busy
// answer with its own status line and text.
int32_t x_BadGatewayAnswer(wxfeReqT *req)
{
    req->resultCell[1] = 1;
    const int32_t next = Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, x_BadGateway);
    if (next == wxfeStRespDecision && req->pLocalBufferList)
        (void)wxcaStoredSetStatus(req->pLocalBufferList->response, 502, "Bad Gateway");
    return next;
}

const char x_OriginUnreachable[] =
    "<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD><BODY>The origin server cannot be reached.<BR>Please "
    "try again later.</BODY></HTML>\r\n";

// An HTTPS origin that was reached and whose secure connection this
// server refused (its certificate not trusted, or no protocol in common).
const char x_OriginRefusedTls[] =
    "<HTML><HEAD><TITLE>Service Unavailable</TITLE></HEAD><BODY>The origin server was reached, but its secure "
    "connection was refused: its certificate is not trusted, or it has no protocol in common with this "
    "server.<BR>Please try again later.</BODY></HTML>\r\n";

// No origin was live for the request (the one it was routed to refused
// or failed its connect, or every one is out of service): the busy answer
// says so rather than calling the server busy, unless the site has a page
// of its own for it.  Which origin it was goes to the event log only: a
// client is not told the addresses behind the site.
int32_t x_OriginUnreachableAnswer(wxfeReqT *req)
{
    req->resultCell[1] = 1;
    wxlgReport_Inform(11364, wxlgModFrontend, wxlgSevError);
    const XMLCfg_ErrorPagesT *pages = !req->siteCfg                ? nullptr
                                      : req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy
                                      : req->siteCfg->siteID == 0 && globalCfg.globalRules
                                          ? globalCfg.globalRules->errorPages
                                          : nullptr;
    const bool ownPage = pages && pages->bodyLists[XMLCfg_ErrPageNetwork];
    const char *text = req->bOriginTlsRefused ? x_OriginRefusedTls : x_OriginUnreachable;
    return Serv_HandleConn_RequestError(req, wxfeiresServiceUnavailable, ownPage ? nullptr : text);
}

// The answer of a fetch that failed with req->error, for its requester
// and for every request that waited for it.
int32_t x_FailedFetchAnswer(wxfeReqT *req)
{
    uint32_t kind = 1;
    if (req->error == WXSTATUS_OS_REQUEST_DROPPED || req->error == WXSTATUS_OS_QUEUE_DROPPED) kind = 2;
    else if (req->error == WXSTATUS_OS_DYNAMIC_OS_NOT_ALLOWED) kind = 3;
    // The apology replaces whatever the failed fetch left.
    if (req->pLocalBufferList) {
        (void)Cache_ReleaseDocumentBufferList(req->pLocalBufferList);
        req->pLocalBufferList = nullptr;
    }
    if (kind == 1 && x_OriginAnswerInvalid(req->error)) return x_BadGatewayAnswer(req);
    if (kind == 1 && req->error == wxosRcNoOsLive) return x_OriginUnreachableAnswer(req);
    return Serv_ReturnApologyPage(req, kind);
}
}  // namespace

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
    return x_FailedFetchAnswer(req);
}

// Everything the lookup and the fetch held for the request.
void wxfeosReleaseRequestDocs(wxfeReqT *req)
{
    x_ReleaseRefreshClaim(req);
    wxfeColdFillLeave(req);
    x_Unpin(&req->qDocument);
    x_Unpin(&req->Master_Document);
    wxcancUnpin(&req->qNCDoc);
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
    // The saved body itself went with the request's body.
    if (req->pRePostRecord) wxpcFreeRecord(req->pRePostRecord);
    req->pRePostRecord = nullptr;
    req->bPOSTRestored = 0;
    req->rePostMember = -1;
    req->compressPolicy = 0;
    req->bStateCacheLookUpEntered = 0;
    req->bFrontEndSignaled = 0;
    req->bThrottled = 0;
    req->populationType = 0;
    req->ownerSlotIndex = -1;
    req->nStreamQueued = req->nStreamSent = 0;
    req->serverAnnotation = nullptr;
    req->serverAnnotationLen = 0;
    req->peerAnnotation = nullptr;
    req->peerAnnotationLen = 0;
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
        uint32_t type = wxfeiresServiceUnavailable;
        wxhthdrItemT *acc = wxhtreqFindHeader(req->trans.pRequest, wxhtH_Accept);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        if (acc && acc->value.len == 25 && memcmp(acc->value.ptr, "text/vnd.tavrin.mobilexml", 25) == 0 && pages &&
            pages->bodyLists[XMLCfg_ErrPageDerodudavovoz])
            type = wxfeiresArcadyUnavailable;
        return Serv_HandleConn_RequestError(req, type, nullptr);
    }
    case 2: {
        wxlgReport_Inform(11365, wxlgModFrontend, wxlgSevError);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        const uint32_t type = pages && pages->bodyLists[XMLCfg_ErrPageBacklogReached] ? wxfeiresGatewayTimeout
                                                                                    : wxfeiresServiceUnavailable;
        return Serv_HandleConn_RequestError(req, type, nullptr);
    }
    case 3:
        wxlgReport_Inform(11367, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, wxfeiresBadRequest, x_InvalidHost);
    case 4:
        wxlgReport_Inform(11368, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, wxfeiresEsiException, nullptr);
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, kind, wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
}
