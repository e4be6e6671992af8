// Cache update after a fetch: once the origin's head has arrived,
// population decides the fate of the response (insert it, replace the
// document under refresh, or leave it uncached) and records the outcome
// as the request's population type.
#include "wxca.h"

#include <cstring>

#include "backend/wxbe.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "wxca_dec.h"
#include "wxca_int.h"

namespace {
uint32_t x_MethodType(wxhtreqT *hr)
{
    const uint8_t m = wxhtreqGetMethodType(hr);
    uint32_t t = 0;
    if (m & WXHT_M_GET) t |= XMLCfg_MethGet;
    if (m & WXHT_M_GETQUERY) t |= XMLCfg_MethGetQuery;
    if (m & WXHT_M_POST) t |= XMLCfg_MethPost;
    if (m & WXHT_M_HEAD) t |= XMLCfg_MethHead;
    if (m & WXHT_M_PROPFIND) t |= XMLCfg_MethPropfind;
    return t ? t : XMLCfg_MethNone;
}

// The document under refresh ends its update with the outcome.
void x_EndUpdate(wxfeReqT *req, uint32_t outcome)
{
    if (req->qDocument && req->qDocument->bInUpdate && (req->nCacheStatus == 3 || req->nCacheStatus == 4))
        wxcaReleaseUpdate(req->qDocument, outcome);
}
// Keeps the body of a POST that the origin redirected and asked to keep,
// for the client that sent it, under the key the origin named.  7 when
// kept (the request no longer owns its body), else 1.
uint32_t x_CachePOSTData(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *key = wxhtresGetSurrogateControlStorePOST(ctx->pRes);
    if (!key || !key->ptr || !key->len || !wxpcInUse() || ctx->status != 302 || req->bRequestFromPeer ||
        !(wxhtreqGetMethodType(hr) & WXHT_M_POST) || !req->bodyBrigade || req->bBodyStreamed)
        return 1;
    char *k = wxstrCopyToMemctxF(ctx->pMemCtx, 1, key->ptr, key->len);
    const wxhtresSurrCtrlMaxAgeT *ma = wxhtresGetSurrogateControlMaxAge(ctx->pRes);
    const uint64_t life = ma && ma->seconds > 0 ? static_cast<uint64_t>(ma->seconds) : wxpcDefaultLifetime();
    const char *client = req->pPSHC ? req->pPSHC->remoteAddrText : "";
    if (wxpcInsertRecord(k, nullptr, client, hr, req->bodyCtx, globalBrigadeCtx, req->bodyBrigade, req->bodyLength,
                         life) != wxpcStored)
        return 1;
    // The body is the record's now.
    wxhtreqSetEntityData(hr, nullptr, 0);
    req->bodyBrigade = nullptr;
    req->bodyCtx = nullptr;
    req->bodyFirst = req->bodyCur = req->bodyFwd = nullptr;
    return 7;
}

// Records the refused request in the non-cacheable table under its key;
// the entry is the request's (pinned) until it ends.
void x_RecordRefusal(wxbeCtxT *ctx, const XMLCfg_CacheabilityRuleT *rule, uint32_t reason)
{
    wxfeReqT *req = ctx->pReq;
    wxcaKeyT *key = req->pKey;
    wxcancKeyT k{};
    k.SiteName = key->SiteName;
    k.URI = key->URI;
    k.Method = key->Method;
    k.PostBody = key->PostBody;
    k.MultiVersion = key->MultiVersion;
    k.Compressed = key->Compressed;
    wxcancInsertT rec{};
    rec.policy = rule;
    rec.cachePolicyIndex = -1;
    rec.site = req->siteCfg;
    rec.sitePatternIndex = ctx->connInfo.sitePattern;
    rec.cacheReason = reason;
    rec.master = req->keyType == wxpoKeyVariant ? req->Master_Document : nullptr;
    wxcancEntryT *e = nullptr;
    const int r = wxcancInsertDocument(&k, req->keyType == wxpoKeyVariant ? 1 : 0, &rec, &e);
    if ((r == wxcancInserted || r == wxcancExists) && e) {
        ++e->numReaders;
        req->qNCDoc = e;
    }
}
// 1 when the document's validation marks are the response's; a change is
// reported (the insert then replaces the document).
bool x_SameMarks(const wxcaDocT *doc, uint32_t secureView, uint32_t versioned)
{
    bool same = true;
    if ((doc->bNeedsSecurityValidation != 0) != (secureView != 0)) {
        wxlgReport_Inform(doc->bNeedsSecurityValidation ? 11478 : 11455, wxlgModPopulation, wxlgSevWarning);
        same = false;
    }
    if ((doc->bNeedsVersionValidation != 0) != (versioned != 0)) {
        wxlgReport_Inform(doc->bNeedsVersionValidation ? 11479 : 11456, wxlgModPopulation, wxlgSevWarning);
        same = false;
    }
    return same;
}
}  // namespace

void Population_RecordNonCacheable(wxbeCtxT *ctx, uint32_t reason)
{
    if (ctx->pReq && ctx->pReq->pKey && !ctx->pReq->qNCDoc && wxcancInUse()) x_RecordRefusal(ctx, nullptr, reason);
}

int Population_PopulateIfCacheable(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (!req || !req->trans.pRequest || !ctx->pRes || !ctx->pDocBufList) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "population without a request or response", wxdgasrtEnd);
        return 201;
    }
    wxhtreqT *hr = req->trans.pRequest;
    req->populationType = 1;
    const wxtx *host = wxhtreqGetHost(hr);
    const wxtx *uri = wxhtreqGetRelativeURI(hr, 0);
    wxlgReport_Inform(11403, wxlgModPopulation, wxlgSevTrace, static_cast<int>(host ? host->len : 0),
                      host ? host->ptr : "", static_cast<int>(uri ? uri->len : 0), uri ? uri->ptr : "");
    // A request that cannot be keyed, or one that only a peer may cache,
    // is never stored here.
    // A HEAD answer has no body to keep.
    if (!req->pKey || req->bRequestToPeer || req->nCacheStatus == 9 || (wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) {
        // The owning member passes a page's markup on raw to the member
        // that forwarded it, which keeps nothing but still assembles the
        // page for its client: the markup the answer announces is this
        // fetch's all the same.
        if (req->bRequestToPeer && !(wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) {
            uint32_t kind = wxpoMarkupNone;
            ctx->surrogateFeatures = GetContentTagType(ctx->pRes, nullptr, nullptr, &kind);
        }
        x_EndUpdate(req, wxcaFillNotCacheable);
        return 201;
    }
    XMLCfg_SiteCfgT *site = const_cast<XMLCfg_SiteCfgT *>(req->siteCfg);
    char *u = static_cast<char *>(
        wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>((uri ? uri->len : 0) + 1), nullptr, WXMM_COMMENT));
    if (uri && uri->len) memcpy(u, uri->ptr, uri->len);
    u[uri ? uri->len : 0] = '\0';
    const uint32_t mt = x_MethodType(hr);
    const XMLCfg_CacheabilityRuleT *rule = nullptr;
    // A request known not cacheable keeps the rule it was recorded with.
    const int rr = req->qNCDoc && req->qNCDoc->policy
                       ? (rule = req->qNCDoc->policy, 200)
                       : FindMatchingCacheabilityPolicy(site, u, mt, nullptr, ctx->pRes, &rule);
    wxpoCacheInputT in{};
    in.req = hr;
    in.res = ctx->pRes;
    in.site = site;
    in.rule = rule;
    in.methodType = mt;
    in.uri = u;
    in.refExpTTL = -1;
    in.refRemovalTTL = -1;
    // A request recorded for its size: a body of unknown length is not
    // kept until one within the limit clears the record.
    in.ncEntryReason = req->qNCDoc && !req->qNCDoc->bDocObsolete ? static_cast<int32_t>(req->qNCDoc->cacheReason) : -1;
    in.receiveTick = static_cast<int64_t>(statistics_timerCount.load());
    wxpoCacheOutputT out{};
    int cacheable = rr == 201 ? 201 : wxpoCheckResponseCacheability(&in, &out);
    if (cacheable == 200 && rr == 201) cacheable = 201;
    ctx->surrogateFeatures = out.features;
    wxlgReport_Inform(cacheable == 200 ? 11446 : 11445, wxlgModPopulation, wxlgSevTrace,
                      static_cast<int>(host ? host->len : 0), host ? host->ptr : "", static_cast<int>(uri ? uri->len : 0),
                      uri ? uri->ptr : "");
    if (cacheable != 200) {
        // A refreshed document whose new answer is refused for its status
        // keeps serving the old copy; any other refusal obsoletes it.
        const bool keepsOld = out.cacheReason == wxpoReasonCookieMismatch || out.cacheReason == wxpoReasonResponseCode;
        const uint32_t cs = req->nCacheStatus;
        if (req->qDocument && (cs == 3 || cs == 4) && !keepsOld) wxcaObsoleteDocument(req->qDocument);
        // The refusal is remembered once: for a miss always, for a refresh
        // that obsoleted its document too.
        if (!req->qNCDoc && wxcancInUse() && (cs == 7 || cs == 8 || ((cs == 3 || cs == 4) && !keepsOld)))
            x_RecordRefusal(ctx, rule, out.cacheReason);
        // An answer asking to keep the POST body is never cached itself.
        if (x_CachePOSTData(ctx) == 7) req->populationType = 7;
        x_EndUpdate(req, wxcaFillNotCacheable);
        return 201;
    }
    // Cacheable after all: the record of an earlier refusal goes.
    if (req->qNCDoc) {
        req->qNCDoc->bDocObsolete = 1;
        wxcancUnpin(&req->qNCDoc);
    }
    // The times of the new copy.
    wxpoCalculateAndSetDocTimestamps(ctx->pDocBufList, ctx->pRes, rule, &out.expiry, in.receiveTick, out.errorDoc,
                                     &out.times);
    // The origin's own marks: a secure view validates every request, a
    // version name files the body under that name.
    const uint32_t secureView = wxhtresIsSurrogateControlSecureView(ctx->pRes) ? 1 : 0;
    const wxtx *versionName = wxhtresGetSurrogateControlVersionName(ctx->pRes);
    const uint32_t versioned = versionName && versionName->len ? 1 : 0;
    // A refresh whose caching scheme did not change fills the document it
    // refreshes: its waiters wake when the new body is linked.  A
    // document validated on every request keeps its record too; the
    // backend picks the version.
    wxcaDocT *cur = req->qDocument;
    const bool sameMarks = cur && x_SameMarks(cur, secureView, versioned);
    if (cur && !cur->bDocObsolete && sameMarks &&
        (((req->nCacheStatus == 3 || req->nCacheStatus == 4) && cur->bInUpdate) || req->nCacheStatus == 5)) {
        ++cur->numReaders;
        ctx->pDoc = cur;
        req->populationType = 6;
        return 200;
    }
    wxcaInsertParamsT p{};
    p.site = site ? site->legacy : nullptr;
    p.sitePatternIndex = ctx->connInfo.sitePattern;
    p.master = req->Master_Document;
    p.cacheReason = out.cacheReason;
    p.ownerSlot = req->ownerSlotIndex;
    p.bucket = -1;
    p.policy = req->Master_Document ? req->Master_Document->policy : nullptr;
    p.bNeedsSecurityValidation = secureView;
    p.bNeedsVersionValidation = versioned;
    wxcaDocT *doc = nullptr;
    const int ir = wxcaInsertDocument(req->pKey, req->keyType, &p, &doc);
    if (ir != 0 || !doc) {
        x_EndUpdate(req, wxcaFillFailed);
        return 201;
    }
    // The new record is this fetch's to fill; an old one under refresh is
    // released by the fill's end (the same record when the key is the same).
    ++doc->numReaders;
    ctx->pDoc = doc;
    if (req->qDocument != doc) {
        x_EndUpdate(req, wxcaFillNewBody);
        if (req->qDocument && req->qDocument->numReaders) --req->qDocument->numReaders;
        req->qDocument = doc;
        ++doc->numReaders;
    }
    req->populationType = 6;
    return 200;
}

void wxpoRenewTimesFrom304(wxbeCtxT *ctx, wxcaDocBufListT *list, wxhtresT *res304)
{
    // The confirmed copy is kept for as long as its rule says, like a
    // fresh answer: without the rule a 304 that names no lifetime of its
    // own would leave the copy expired at once.
    const XMLCfg_CacheabilityRuleT *rule = nullptr;
    wxfeReqT *req = ctx ? ctx->pReq : nullptr;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    if (hr && req->siteCfg) {
        const wxtx *uri = wxhtreqGetRelativeURI(hr, 0);
        char *u = static_cast<char *>(
            wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>((uri ? uri->len : 0) + 1), nullptr, WXMM_COMMENT));
        if (u) {
            if (uri && uri->len) memcpy(u, uri->ptr, uri->len);
            u[uri ? uri->len : 0] = '\0';
            if (FindMatchingCacheabilityPolicy(const_cast<XMLCfg_SiteCfgT *>(req->siteCfg), u, x_MethodType(hr), nullptr,
                                               res304, &rule) != 200)
                rule = nullptr;
        }
    }
    wxpoDocTimesT t{};
    wxpoExpiryInfoT info{};
    wxpoCalculateAndSetDocTimestamps(list, res304, rule, &info, static_cast<int64_t>(statistics_timerCount.load()), 0,
                                     &t);
}
