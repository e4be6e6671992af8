// Cache update after a fetch: once the origin's head has arrived,
// population decides the fate of the response (insert it, replace the
// document under refresh, or leave it uncached) and records the outcome
// as the request's population type.
#include "wxca.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "exchange/wxxc.h"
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
    if (req->qDocument && req->qDocument->bInUpdate &&
        (req->nCacheStatus == wxfeCsRefresh || req->nCacheStatus == wxfeCsExpired))
        wxcaReleaseUpdate(req->qDocument, outcome);
}
// Keeps the body of a POST that the origin redirected and asked to keep,
// for the client that sent it, under the key the origin named.  7 when
// kept (the request no longer owns its body), else 1.
uint32_t wxpoCachePOSTData(wxbeCtxT *ctx)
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
    const wxcancKeyT k = wxcancKeyFromCacheKey(req->pKey);
    wxcancInsertT rec{};
    rec.policy = rule;
    rec.cachePolicyIndex = reason == wxpoReasonRule && rule && rule->id > 0 ? rule->id : -1;
    rec.site = req->siteCfg;
    rec.sitePatternIndex = ctx->connInfo.sitePattern;
    rec.cacheReason = reason;
    rec.master = req->keyType == wxpoKeyVariant ? req->Master_Document : nullptr;
    wxcancEntryT *e = nullptr;
    const int r = wxcancInsertDocument(&k, req->keyType == wxpoKeyVariant ? 1 : 0, &rec, &e);
    if ((r == wxcancInserted || r == wxcancExists) && e) {
        wxcancPin(e);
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

uint32_t Population_GetContentTagType(wxbeCtxT *fetch, const XMLCfg_CacheabilityRuleT *rule)
{
    fetch->bVodeInline = wxhtresGetSurrogateControlVodeInline(fetch->pRes);
    uint32_t kind = wxpoMarkupNone;
    return GetContentTagType(fetch->pRes, rule, nullptr, &kind);
}

int Population_PopulateIfCacheable(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    ctx->ruleCompress = 0;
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
    if (!req->pKey || req->bRequestToPeer || req->nCacheStatus == wxfeCsObviousMiss ||
        (wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) {
        // The owning member passes a page's markup on raw to the member
        // that forwarded it, which keeps nothing but still assembles the
        // page for its client: the markup the answer announces is this
        // fetch's all the same.
        if (req->bRequestToPeer && !(wxhtreqGetMethodType(hr) & WXHT_M_HEAD))
            ctx->surrogateFeatures = Population_GetContentTagType(ctx, nullptr);
        // The owner passes a POST it was forwarded to the origin without
        // keeping it: the member that announced the POST keeps its body.
        if (req->bRequestToPeer && wxpoCachePOSTData(ctx) == 7) req->populationType = 7;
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
    in.requestTick = req->OSReqStartTime;
    // A fragment of page assembly: an XML one is transformed there when its
    // site says so.
    wxpoTagCtxT tag{};
    if (req->bESIFragmentRequest) {
        const XMLCfg_EsiT *esi = site && site->esi ? site->esi : globalCfg.globalEsi;
        tag.isFragmentFetch = 1;
        tag.processXsltWithEsi = esi ? esi->processXsltWithEsi : 0;
        in.tag = &tag;
    }
    wxpoCacheOutputT out{};
    int cacheable = rr == 201 ? 201 : wxpoCheckResponseCacheability(&in, &out);
    // A rule that keeps the request out of the cache decided it: the
    // refusal is recorded under that rule, not under the first reason's
    // number that an unset output would give.
    if (rr == 201 && rule) {
        out.rule = rule;
        out.cacheReason = wxpoReasonRule;
    }
    if (cacheable == 200 && rr == 201) cacheable = 201;
    ctx->surrogateFeatures = out.features;
    // A plain rule gives its document no policy record, so the copy's
    // compression asks the rule itself.
    {
        const XMLCfg_CacheabilityRuleT *deciding = out.rule ? out.rule : rule;
        ctx->ruleCompress = deciding && deciding->compress > 0 ? static_cast<uint32_t>(deciding->compress) : 0;
    }
    wxlgReport_Inform(cacheable == 200 ? 11446 : 11445, wxlgModPopulation, wxlgSevTrace,
                      static_cast<int>(host ? host->len : 0), host ? host->ptr : "", static_cast<int>(uri ? uri->len : 0),
                      uri ? uri->ptr : "");
    if (cacheable != 200) {
        // A refreshed document whose new answer is refused for its status
        // keeps serving the old copy; any other refusal obsoletes it.
        const bool keepsOld = out.cacheReason == wxpoReasonCookieMismatch || out.cacheReason == wxpoReasonResponseCode;
        const uint32_t cs = req->nCacheStatus;
        const bool refreshing = cs == wxfeCsRefresh || cs == wxfeCsExpired;
        if (req->qDocument && refreshing && !keepsOld) wxcaObsoleteDocument(req->qDocument);
        // The refusal is remembered once: for a miss always, for a refresh
        // that obsoleted its document too.
        if (!req->qNCDoc && wxcancInUse() && (cs == wxfeCsMiss || cs == wxfeCsNotCacheable || (refreshing && !keepsOld)))
            x_RecordRefusal(ctx, rule, out.cacheReason);
        // An answer asking to keep the POST body is never cached itself.
        if (wxpoCachePOSTData(ctx) == 7) req->populationType = 7;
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
        (((req->nCacheStatus == wxfeCsRefresh || req->nCacheStatus == wxfeCsExpired) && cur->bInUpdate) ||
         req->nCacheStatus == wxfeCsSecuredOrVersioned)) {
        wxcaPinDocument(cur);
        ctx->pDoc = cur;
        cur->ssoState = wxhtresGetSurrogateControlAuthentication(ctx->pRes) == 2 ? 1 : 0;
        req->populationType = 6;
        return 200;
    }
    // A first copy that is kept apart by request headers, cookies or a
    // session (the answer's Surrogate-Control vary lists, or the rule's):
    // its key takes what this request carries and the document goes under
    // a master holding that policy, so that a request with other values
    // finds its own copy or none.
    wxpoCachePolicyT *varying = nullptr;
    if (!req->Master_Document && !req->bIsRequestKey && req->pPoReq &&
        (varying = wxpoCreateVaryingRulePolicy(rule, ctx->pRes)) != nullptr) {
        wxpoPolicyAddRef(varying);
        uint32_t keyType = wxpoKeyPlain;
        const int kr = Population_ComposeKeyWithPolicy(req->pPoReq, varying, 0, req->pKey, &keyType);
        req->bIsRequestKey = 1;
        req->keyType = keyType;
        if (kr != wxpoKeyFullComposed) {
            wxpoPolicyRelease(varying);
            x_EndUpdate(req, wxcaFillNotCacheable);
            return 201;
        }
    }
    wxcaInsertParamsT p{};
    p.site = site ? site->legacy : nullptr;
    p.sitePatternIndex = ctx->connInfo.sitePattern;
    p.master = req->Master_Document;
    p.cacheReason = out.cacheReason;
    const XMLCfg_CacheabilityRuleT *decided = out.rule ? out.rule : rule;
    p.ruleIndex = out.cacheReason == wxpoReasonRule && decided && decided->id > 0 ? decided->id : 0;
    p.ownerSlot = req->ownerSlotIndex;
    p.bucket = -1;
    p.policy = req->Master_Document ? req->Master_Document->policy : varying;
    p.bNeedsSecurityValidation = secureView;
    p.bNeedsVersionValidation = versioned;
    // A document under single sign-on is served only to vouched cookies.
    p.ssoState = wxhtresGetSurrogateControlAuthentication(ctx->pRes) == 2 ? 1 : 0;
    wxcaDocT *doc = nullptr;
    const int ir = wxcaInsertDocument(req->pKey, req->keyType, &p, &doc);
    wxpoPolicyRelease(varying);   // the inserted records hold their own references
    if (ir != 0 || !doc) {
        x_EndUpdate(req, wxcaFillFailed);
        return 201;
    }
    // The new record is this fetch's to fill; an old one under refresh is
    // released by the fill's end (the same record when the key is the same).
    wxcaPinDocument(doc);
    ctx->pDoc = doc;
    if (req->qDocument != doc) {
        x_EndUpdate(req, wxcaFillNewBody);
        wxcaUnpinDocument(req->qDocument);
        req->qDocument = doc;
        wxcaPinDocument(doc);
    }
    req->populationType = 6;
    return 200;
}

namespace {
// Fields of a 304 that do not describe the stored copy: the framing of
// the 304 itself, the fields that describe the stored bytes (their
// length, coding, range and digests stay those of the bytes the cache
// holds, RFC 9111 3.2: a 304 carries no bytes for them to describe), the
// fields of the origin's connection, and what belongs to the client that
// asked (its cookies, its monitoring context) or to the cache's own
// annotation.
bool x_KeepsStoredField(wxhtresT *res304, const wxhthdrItemT *it)
{
    static const char *const own[] = {"Content-Length",  "Transfer-Encoding", "Content-Encoding",
                                      "Content-Range",   "Content-MD5",       "Content-Digest",
                                      "Repr-Digest",     "Digest",            "Set-Cookie",
                                      "Server",          "X-Tavrin-Qev-ECID", "Tavrin-Marlpost-Invalidate",
                                      "Tavrin-Marlpost-Kiba", "Quenvar-Control"};
    const wxtx *n = &it->name;
    if (wxhtresIsHopByHop(res304, n)) return true;
    for (const char *o : own)
        if (strlen(o) == n->len && wxstrciEqualF(o, n->len, n->ptr, n->len)) return true;
    return false;
}

// One stored field of the name takes the value in place when it fits
// (a Date, an unchanged ETag), so that it keeps its place in the head;
// else every stored field of the name goes and the new one comes last.
// 1 when the value was put in place.
int x_ReplaceInPlace(wxhtresT *r, const wxtx *name, const wxtx *value)
{
    wxhthdrItemT *only = wxhtresFindFirstHeaderByName(r, name);
    if (!only || wxhtresFindNextHeaderByName(name, only) || value->len > wxhtresGetHeaderValue(only)->len) return 0;
    return wxhthdrModifyItem(&r->headers, only, value, 1, WXHT_MOD_REPLACE, nullptr) == wxhtOK;
}

// The stored copy takes every field the 304 carries (RFC 9111, section
// 4.3.4); the names given once replace all stored fields of that name.
// The list is a new one, not yet published.
int x_MergeValidatedHead(wxhtresT *res304, wxcaDocBufListT *list, wxmmCtx *scratch)
{
    wxhtresT *r = list->response;
    // The stored Age was the age of the old answer: the 304 gives the new
    // one, or none.  A 304 without Date dates the copy now.
    wxhtresRemoveHeader(r, wxhtH_Age);
    if (!wxhtresFindHeader(res304, wxhtH_Date)) {
        char date[64];
        const int n = wxdtFormatDate(wxdtGetTime(), date, sizeof date);
        const wxtx v = {n > 0 ? static_cast<uint32_t>(n) : 0u, date};
        if (n > 0 && !x_ReplaceInPlace(r, wxhthdrTypeToName(wxhtH_Date), &v)) {
            wxhtresRemoveHeader(r, wxhtH_Date);
            if (wxhtresAddHeader(r, wxhtH_Date, &v) != wxhtOK) return 2;
        }
    }
    // Names already replaced by this 304 (a field given several times is
    // added each time after the first removal).
    uint32_t room = 0;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(res304); it; it = wxhtresGetNextHeader(it)) ++room;
    const wxtx **done = static_cast<const wxtx **>(
        wxmmMallocF(scratch, static_cast<int32_t>((room ? room : 1) * sizeof(const wxtx *)), nullptr, WXMM_COMMENT));
    if (!done) return 2;
    uint32_t nDone = 0;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(res304); it; it = wxhtresGetNextHeader(it)) {
        if (x_KeepsStoredField(res304, it)) continue;
        const wxtx *name = &it->name;
        const wxtx *value = wxhtresGetHeaderValue(it);
        bool again = false;
        for (uint32_t i = 0; i < nDone && !again; ++i)
            again = done[i]->len == name->len && wxstrciEqualF(done[i]->ptr, name->len, name->ptr, name->len);
        if (!again) {
            done[nDone++] = name;
            wxhthdrItemT *next = wxhtresFindNextHeaderByName(name, it);
            if (!next && x_ReplaceInPlace(r, name, value)) continue;
            wxcaStoredRemoveHeader(r, name);
        }
        if (wxcaStoredAddHeader(r, name, value) != 0) return 2;
    }
    // A decompressed copy made for clients without gzip holds the old head.
    if (list->identityCopy) {
        (void)Cache_ReleaseDocumentBufferList(list->identityCopy);
        list->identityCopy = nullptr;
    }
    return 0;
}

// The stored head as a response record parsed again, for the times: what
// the copy now says of its freshness, not what the 304 alone says.
wxhtresT *x_StoredHeadRecord(const wxcaDocBufListT *list, wxmmCtx *m)
{
    uint32_t len = 0;
    char *text = wxhtresToBuffer(m, list->response, nullptr, nullptr, &len);
    if (!text || !len) return nullptr;
    wxhtresT *res = wxhtresNew(m);
    if (!res) return nullptr;
    if (wxhtresFromBuffer(res, WXHT_SRV_RECORD, text, len) != 0) {
        wxhtresDelete(res);
        return nullptr;
    }
    return res;
}
}  // namespace

namespace {
// A new list with the stored copy's head, body and marks, for a refresh:
// the published list stays as readers on other threads hold it.  Held
// once by the caller; null when the head cannot be copied.
wxcaDocBufListT *x_CopyForRefresh(const wxcaDocBufListT *list)
{
    wxcaDocBufListT *fresh = nullptr;
    Cache_DocumentBufferListInit(&fresh);
    fresh->refCount = 1;
    if (Cache_DocumentBufferListCopy(fresh, list, 1) != 0) {
        (void)Cache_ReleaseDocumentBufferList(fresh);
        return nullptr;
    }
    fresh->httpContentLengthBeforeCompression = list->httpContentLengthBeforeCompression;
    fresh->bBodyCompressed = list->bBodyCompressed;
    fresh->isSmallDocument = list->isSmallDocument;
    fresh->featureMask = list->featureMask;
    return fresh;
}

// The refreshed list takes the old one's place wherever the fetch's
// request held it: the document's versions, the request's own copies of
// them, the fetch's validator.
void x_PublishRefresh(wxbeCtxT *ctx, wxcaDocBufListT *old, wxcaDocBufListT *fresh)
{
    wxfeReqT *req = ctx ? ctx->pReq : nullptr;
    if (wxcaDocT *d = req ? req->qDocument : nullptr)
        for (wxcaVerT *v = d->pDocVersionList; v; v = v->next)
            if (v->pDocBufferList == old) wxcaLinkBufferListToVersion(d, v, fresh);
    for (wxcaVerT *v = req ? req->pLocalDocVersions : nullptr; v; v = v->next)
        if (v->pDocBufferList == old) wxcaverLinkBufferList(v, fresh);
    if (ctx && ctx->pValidatorBufList == old) {
        ++fresh->refCount;
        ctx->pValidatorBufList = fresh;
        (void)Cache_ReleaseDocumentBufferList(old);
    }
}
}  // namespace

void wxpoUpdateHTTPValidatedDocTimestamps(wxbeCtxT *ctx, wxcaDocBufListT *stored, wxhtresT *res304)
{
    if (!stored) return;
    // A refresh publishes a new list rather than change the stored one in
    // place: a hit served on another thread may be reading it.
    wxcaDocBufListT *list = x_CopyForRefresh(stored);
    if (!list) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "304 copy", wxdgasrtEnd);
        return;
    }
    wxmmCtx *m = ctx ? ctx->pMemCtx : nullptr;
    if (m && x_MergeValidatedHead(res304, list, m) != 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "304 merge", wxdgasrtEnd);
    wxhtresT *head = m ? x_StoredHeadRecord(list, m) : nullptr;
    wxhtresT *res = head ? head : res304;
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
                                               res, &rule) != 200)
                rule = nullptr;
        }
    }
    wxpoDocTimesT t{};
    wxpoExpiryInfoT info{};
    info.requestTick = req ? req->OSReqStartTime : 0;
    info.requestTickKnown = req ? 1 : 0;
    // The stored Surrogate-Control is the 304's when it carried one.
    (void)CheckSCAndXOEExpiration(res, &info);
    wxpoCalculateAndSetDocTimestamps(list, res, rule, &info, static_cast<int64_t>(statistics_timerCount.load()), 0,
                                     &t);
    if (head) wxhtresDelete(head);
    x_PublishRefresh(ctx, stored, list);
    (void)Cache_ReleaseDocumentBufferList(list);
}

namespace {
// Methods compare with their case (RFC 9110 9.1): a method the cache does
// not know as safe, in whatever letters, is taken as unsafe.
bool x_MethodIs(const wxtx *t, const char *word)
{
    const uint32_t n = static_cast<uint32_t>(strlen(word));
    return t && t->ptr && t->len == n && memcmp(t->ptr, word, n) == 0;
}

// The documents stored for one URI of the request's host become obsolete;
// 1 when there were any.
int x_ObsoleteUri(wxbeCtxT *ctx, const wxtx *host, const wxtx *uri)
{
    if (!uri->len) return 0;
    wxcaKeyT *key = static_cast<wxcaKeyT *>(
        wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>(sizeof(wxcaKeyT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!key) return 0;
    key->memCtx = ctx->pMemCtx;
    const wxtx get{3, const_cast<char *>("GET")};
    const wxfeReqT *req = ctx->pReq;
    XMLCfg_SiteT *site = req && req->siteCfg ? req->siteCfg->legacy : nullptr;
    if (Population_ComposeBasicKey(nullptr, site, host, uri, &get, nullptr, key, nullptr) != wxpoKeyBasicComposed)
        return 0;
    wxcaDocT *doc = nullptr;
    int64_t bucket = -1, slot = -1;
    const int lc = Cache_LookupDocumentWithBasicKey(key, &doc, &bucket, &slot);
    int hit = 0;
    if (doc && lc == wxcaLookupFound) {
        wxcaObsoleteDocument(doc);
        hit = 1;
    } else if (doc && (lc == wxcaLookupFullMaster || lc == wxcaLookupEmptyMaster)) {
        // Every variant of the URI goes with its master.
        wxcaObsoleteDocument(doc);
        wxcaObsoleteMasterSlaveChain(doc);
        hit = 1;
    }
    wxcakeyRelease(key, 1);
    return hit;
}

// The path of a Location or Content-Location value when it names the
// request's own host (an absolute URI with that authority, or a reference
// relative to the target), else an empty view.
wxtx x_SameHostPath(wxbeCtxT *ctx, const wxtx *v, const wxtx *target, const wxtx *authority)
{
    wxtx none{0, nullptr};
    if (!v || !v->ptr || !v->len) return none;
    uint32_t len = v->len;
    for (uint32_t i = 0; i < len; ++i)
        if (v->ptr[i] == '#') len = i;
    const char *p = v->ptr;
    uint32_t i = 0;
    while (i < len && p[i] != ':' && p[i] != '/' && p[i] != '?') ++i;
    const bool scheme = i < len && p[i] == ':' && i + 2 < len && p[i + 1] == '/' && p[i + 2] == '/';
    if (scheme || (len >= 2 && p[0] == '/' && p[1] == '/')) {
        uint32_t s = scheme ? i + 3 : 2, e = s;
        while (e < len && p[e] != '/' && p[e] != '?') ++e;
        if (!authority || e - s != authority->len || !wxstrciEqualF(p + s, e - s, authority->ptr, authority->len))
            return none;
        if (e == len) return wxtx{1, const_cast<char *>("/")};
        if (p[e] == '/') return wxtx{len - e, const_cast<char *>(p + e)};
        // A query right after the authority is a query on "/".
        char *u = static_cast<char *>(wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>(len - e + 2), nullptr, WXMM_COMMENT));
        u[0] = '/';
        memcpy(u + 1, p + e, len - e);
        return wxtx{len - e + 1, u};
    }
    if (p[0] == '/') return wxtx{len, const_cast<char *>(p)};
    // A relative reference: against the target's directory.
    uint32_t dir = 0;
    for (uint32_t k = 0; target && k < target->len && target->ptr[k] != '?'; ++k)
        if (target->ptr[k] == '/') dir = k + 1;
    if (!dir) return none;
    char *u = static_cast<char *>(wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>(dir + len + 1), nullptr, WXMM_COMMENT));
    memcpy(u, target->ptr, dir);
    memcpy(u + dir, p, len);
    return wxtx{dir + len, u};
}
}  // namespace

int wxpoInvalidateAfterUnsafeMethod(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx ? ctx->pReq : nullptr;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    if (!hr || !ctx->pRes) return 0;
    const wxtx *m = wxhtreqGetMethod(hr);
    static const char *const safe[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PROPFIND"};
    for (const char *s : safe)
        if (x_MethodIs(m, s)) return 0;
    const wxtx *hostName = wxhtreqGetHostName(hr, 0);
    const wxtx *authority = wxhtreqGetHost(hr);
    const wxtx *target = wxhtreqGetRelativeURI(hr, 0);
    if (!hostName || !hostName->len || !target) return 0;
    int n = x_ObsoleteUri(ctx, hostName, target);
    static const wxtx contentLocation{16, const_cast<char *>("Content-Location")};
    wxhthdrItemT *fields[2] = {wxhtresFindHeader(ctx->pRes, wxhtH_Location),
                               wxhtresFindFirstHeaderByName(ctx->pRes, &contentLocation)};
    for (wxhthdrItemT *it : fields) {
        const wxtx path = x_SameHostPath(ctx, it ? wxhtresGetHeaderValue(it) : nullptr, target, authority);
        if (path.len && !(path.len == target->len && memcmp(path.ptr, target->ptr, path.len) == 0))
            n += x_ObsoleteUri(ctx, hostName, &path);
    }
    return n;
}
