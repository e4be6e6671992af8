// Whether a fetched response may be cached, why, and under which rule.
#include "wxca_dec.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"

const char *const reasonForCacheName[wxpoReasonCount] = {
    "BY_SURROGATE_CONTROL_HEADER", "BY_REFERENCE_TTL", "BY_VALIDATION", "BY_X_TAVRIN_HEADERS", "BY_CACHING_RULE",
    "BY_HTTP_HEADERS", "BY_PRESEEDING", "BY_ACL_DOC", "NO_DIRECTIVE", "COOKIE_MISMATCH", "SIZE_TOO_LARGE",
    "INTERNAL", "HTTP_RESPONSE_CODE", "METHOD", "POST_BODY_TOO_LARGE", "WITH_QUERYSTRING", "RESTORE_POST"};

// The messages of the header rules by their index.
static const int reasonHdrCacheabilityMesg[4] = {11432, 11469, 11470, 11471};
static const int reasonHdrNonCacheabilityMesg[12] = {11417, 11459, 11460, 11461, 11462, 11463,
                                                     11464, 11465, 11466, 11467, 11468, 11491};

static void x_Trace(int msg) { wxlgReport_Inform(msg, wxlgModPopulation, wxlgSevTrace); }

// The rule list of a cacheability element: the first enabled match.
static int x_MatchIn(const XMLCfg_CacheabilityT *c, const char *uri, uint32_t methodType, const wxtx *postBody,
                     const wxtx *mediaType, const XMLCfg_CacheabilityRuleT **rule)
{
    if (!c) return 0;
    for (int32_t i = 0; i < c->numRules; ++i) {
        const XMLCfg_CacheabilityRuleT *r = c->rules[i];
        if (!r || !wxcfMatchSelectors(r->selectors, uri, methodType, postBody, mediaType)) continue;
        if (r->enabled) {
            *rule = r;
            return 1;
        }
        const XMLCfg_SelectorsT *s = r->selectors;
        const char *url = s && s->urlExp && !s->urlExp->matchAllOverride ? s->urlExp->exp : nullptr;
        const char *body = s && s->postExp ? s->postExp->exp : nullptr;
        if (url && body) wxlgReport_Inform(11487, wxlgModPopulation, wxlgSevTrace, url, body);
        else if (url) wxlgReport_Inform(11485, wxlgModPopulation, wxlgSevTrace, url);
        else if (body) wxlgReport_Inform(11486, wxlgModPopulation, wxlgSevTrace, body);
        else x_Trace(11488);
    }
    return 0;
}

// The media type equals the text, ignoring case.
static int x_MediaIs(wxhtresT *res, const char *text)
{
    const wxtx *charset = nullptr, *media = nullptr;
    wxhtresGetContentType(res, &charset, &media);
    uint32_t n = static_cast<uint32_t>(strlen(text));
    return media && media->ptr && media->len == n && wxstrciEqualF(media->ptr, n, text, n);
}

static int x_IsXml(wxhtresT *res) { return x_MediaIs(res, "text/xml") || x_MediaIs(res, "application/xml"); }

static int x_ParseHrefs(const XMLCfg_CacheabilityRuleT *rule)
{
    return rule && rule->personalizedPages && *rule->personalizedPages;
}

uint32_t GetContentTagType(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule, const wxpoTagCtxT *ctx,
                           uint32_t *kind)
{
    static const wxpoTagCtxT plain = {0, 0, 0, nullptr, nullptr};
    if (!ctx) ctx = &plain;
    *kind = wxpoMarkupNone;
    if (ctx->isEnvironmentFetch) {
        *kind = wxpoMarkupOther;
        return 0;
    }
    const int xslt = ctx->isFragmentFetch && ctx->processXsltWithEsi && x_IsXml(res);
    if (wxhtresDv(res)->surr.contentPresent) {
        uint32_t mask = wxhtresGetSurrogateControlFeatures(res);
        if ((mask & wxpoFeatOwnTags) && !wxhtresContentTypeIsHTML(res)) {
            *kind = wxpoMarkupOther;
            if (xslt) return wxpoFeatXslt;
            x_Trace(11442);
            return 0;
        }
        if ((mask & wxpoFeatEsi) && ctx->esiParsable && !ctx->esiParsable(res, ctx->esiArg)) {
            x_Trace(11442);
            *kind = wxpoMarkupOther;
            return 0;
        }
        if ((mask & wxpoFeatOwnTags) && (mask & wxpoFeatEsi)) {
            *kind = wxpoMarkupOther;
            return wxpoFeatOwnTagsAndEsi;
        }
        return mask;
    }
    if (xslt) {
        *kind = wxpoMarkupOther;
        return wxpoFeatXslt;
    }
    if (x_ParseHrefs(rule)) {
        if (wxhtresContentTypeIsHTML(res)) {
            *kind = wxpoMarkupParseHrefs;
            return wxpoFeatOwnTags;
        }
        x_Trace(11442);
        *kind = wxpoMarkupOther;
    }
    return 0;
}

int FindMatchingCacheabilityPolicy(XMLCfg_SiteCfgT *site, const char *uri, uint32_t methodType,
                                   const wxtx *postBody, wxhtresT *res, const XMLCfg_CacheabilityRuleT **rule)
{
    *rule = nullptr;
    const wxtx *charset = nullptr, *mediaType = nullptr;
    if (res) wxhtresGetContentType(res, &charset, &mediaType);
    if (mediaType && !mediaType->ptr) mediaType = nullptr;
    if (!(site && x_MatchIn(site->cacheability, uri, methodType, postBody, mediaType, rule)) &&
        globalCfg.globalCachingRules)
        x_MatchIn(globalCfg.globalCachingRules->cacheability, uri, methodType, postBody, mediaType, rule);
    if (!*rule) return wxpoCacheable;
    return (*rule)->cache ? wxpoCacheable : wxpoNotCacheable;
}

// Validatable: a valid ETag, and without the maker's validation caching
// no "X-Tavrin-Cache" header.
static int x_Validatable(wxhtresT *res)
{
    if (!wxhtresGetValidETag(res)) return 0;
    uint32_t xc = 0;
    return wxpoDecSettings.arcadyValidationCaching || wxhtresGetXTavrinCache(res, &xc) != 0;
}

// The next field name of a Vary value from *i on; false past the last.
static bool x_NextVaryName(const wxtx *v, uint32_t *i, wxtx *name)
{
    while (*i < v->len && (v->ptr[*i] == ' ' || v->ptr[*i] == '\t' || v->ptr[*i] == ',')) ++*i;
    if (*i >= v->len) return false;
    const uint32_t s = *i;
    while (*i < v->len && v->ptr[*i] != ',' && v->ptr[*i] != ' ' && v->ptr[*i] != '\t') ++*i;
    *name = wxtx{*i - s, v->ptr + s};
    return true;
}

static bool x_IsAcceptEncoding(const wxtx *name)
{
    return name->len == 15 && wxstrciEqualF(name->ptr, name->len, "Accept-Encoding", 15);
}

// A Vary header that names more than what the key already separates
// (the compressed form takes care of Accept-Encoding): the cached copy
// would be served to requests it does not fit.
static int x_VariesBeyondKey(wxhtresT *res)
{
    for (wxhthdrItemT *it = wxhtresFindHeader(res, wxhtH_Vary); it; it = wxhtresFindNextHeader(it)) {
        const wxtx *v = wxhtresGetHeaderValue(it);
        if (!v || !v->ptr) continue;
        uint32_t i = 0;
        wxtx name;
        while (x_NextVaryName(v, &i, &name))
            if (!x_IsAcceptEncoding(&name)) return 1;
    }
    return 0;
}

// Every name of the response's Vary (Accept-Encoding aside, which the
// compressed form keys) is a header by which the rule's multi-version
// lists, or the response's own Surrogate-Control vary, key the variants.
static int x_VaryKeyedByRule(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule)
{
    for (wxhthdrItemT *it = wxhtresFindHeader(res, wxhtH_Vary); it; it = wxhtresFindNextHeader(it)) {
        const wxtx *v = wxhtresGetHeaderValue(it);
        if (!v || !v->ptr) continue;
        uint32_t i = 0;
        wxtx name;
        while (x_NextVaryName(v, &i, &name)) {
            if (x_IsAcceptEncoding(&name)) continue;
            const uint32_t n = name.len;
            const char *nm = name.ptr;
            int keyed = 0;
            const XMLCfg_HeaderNameListT *l = rule ? rule->mvHeaders : nullptr;
            for (int32_t k = 0; l && k < l->count && !keyed; ++k) {
                const char *h = l->names[k] ? l->names[k]->name : nullptr;
                keyed = h && strlen(h) == n && wxstrciEqualF(h, n, nm, n);
            }
            for (wxhtresVaryByT *vb = wxhtresGetSurrogateControlVaryByHeader(res); vb && !keyed;
                 vb = wxhtresVaryByGetNext(vb)) {
                const wxtx *h = wxhtresVaryByGetName(vb);
                keyed = h->len == n && wxstrciEqualF(h->ptr, n, nm, n);
            }
            if (!keyed) return 0;
        }
    }
    return 1;
}

// A response to a request with credentials that says it may serve others
// too (RFC 9111, section 3.5).
static int x_SharedDespiteAuthorization(wxhtresT *res)
{
    int64_t s = 0;
    return wxhtresGetCacheControlPublic(res) || wxhtresGetCacheControlMustRevalidate(res) ||
           wxhtresGetCacheControlSMaxAge(res, &s) == 0;
}

int CheckHeaders(wxhtreqT *req, wxhtresT *res, wxpoExpiryInfoT *info, int32_t *cacheableIndex,
                 int32_t *nonCacheableIndex, XMLCfg_SiteCfgT *site)
{
    *cacheableIndex = -1;
    *nonCacheableIndex = -1;
    auto no = [nonCacheableIndex](int32_t i) { *nonCacheableIndex = i; return wxpoNotCacheable; };
    auto yes = [cacheableIndex](int32_t i) { *cacheableIndex = i; return wxpoCacheable; };
    if (req && wxhtreqFindHeader(req, wxhtH_Authorization) &&
        !(site && site->siteID != 0 && site->siteAuthentication == 1))
        return no(1);
    if (req && wxhtreqFindHeader(req, wxhtH_ProxyAuthorization)) return no(2);
    if (req && wxhtreqFindHeader(req, wxhtH_Cookie)) return no(3);
    if (wxhtresDoesSetCookieExist(res) || wxhtresFindHeader(res, wxhtH_SetCookie)) return no(4);
    if (x_VariesBeyondKey(res)) return no(11);
    if (info->hdrState == wxpoHdrNotParsed) ParseResponseCacheControl(res, info);
    if (info->hdrState == wxpoHdrNoStore) return no(5);
    int valid = x_Validatable(res);
    if (info->hdrState == wxpoHdrNoCache) return valid ? yes(1) : no(6);
    if (wxhtresFindHeader(res, wxhtH_Pragma) || wxhtresFindHeader(res, wxhtH_Warning)) {
        info->hdrState = wxpoHdrNoCache;
        info->hdrMaxAge = 0;
        return valid ? yes(1) : no(7);
    }
    if (info->hdrState == wxpoHdrMaxAge) return yes(3);
    if (info->hdrState == wxpoHdrNoCCExpiry) CheckAndGetExpirationTimestamp(res, info);
    if (info->hdrState == wxpoHdrExpiresFuture || info->hdrState == wxpoHdrLastModified) return yes(2);
    if (valid) return yes(1);
    return no(info->hdrState == wxpoHdrExpiresPast ? 9 : 10);
}

static int x_HttpCodeListed(const XMLCfg_CacheabilityRuleT *rule, uint32_t status)
{
    const XMLCfg_HttpCodeListT *l = rule ? rule->httpErrorCaching : nullptr;
    if (!l) return 0;
    for (int32_t i = 0; i < l->count; ++i)
        if (l->codes[i].code == static_cast<int32_t>(status)) return 1;
    return 0;
}

// Every forced vary-by header and cookie of the response is in the request.
static int x_ForcedVariationPresent(wxhtreqT *req, wxhtresT *res)
{
    int ok = 1;
    for (wxhtresVaryByT *v = wxhtresGetSurrogateControlVaryByHeader(res); v; v = wxhtresVaryByGetNext(v)) {
        if (!wxhtresVaryByGetForced(v)) continue;
        const wxtx *n = wxhtresVaryByGetName(v);
        char name[128];
        uint32_t len = n->len < sizeof name - 1 ? n->len : static_cast<uint32_t>(sizeof name - 1);
        memcpy(name, n->ptr, len);
        name[len] = 0;
        if (!req || !wxhtreqFindFirstHeaderByName(req, name)) {
            wxlgReport_Inform(11443, wxlgModPopulation, wxlgSevTrace, static_cast<int>(n->len), n->ptr);
            ok = 0;
        }
    }
    for (wxhtresVaryByT *v = wxhtresGetSurrogateControlVaryByCookie(res); v; v = wxhtresVaryByGetNext(v)) {
        if (!wxhtresVaryByGetForced(v)) continue;
        const wxtx *n = wxhtresVaryByGetName(v);
        uint32_t has = 0;
        wxtxParam *c = nullptr;
        if (!req || wxhtreqFindCookie(req, n, &has, &c) != 0 || !c) {
            wxlgReport_Inform(11444, wxlgModPopulation, wxlgSevTrace, static_cast<int>(n->len), n->ptr);
            ok = 0;
        }
    }
    return ok;
}

static int x_SessionPresent(wxhtreqT *req, const XMLCfg_SessionDefT *def)
{
    if (!req || !def) return 0;
    uint32_t sources = 0;
    const wxtx *v = nullptr;
    wxhtreqGetSessionValue(req, def, &sources, &v);
    return v != nullptr;
}

static const wxtxParam *x_RequestCookie(wxhtreqT *req, const char *name)
{
    if (!req || !name) return nullptr;
    wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    uint32_t has = 0;
    wxtxParam *c = nullptr;
    if (wxhtreqFindCookie(req, &n, &has, &c) != 0) return nullptr;
    return c;
}

// The rule's session caching rules and required multi-version cookies
// hold for the request.
static int x_SessionRulesHold(wxhtreqT *req, const XMLCfg_CacheabilityRuleT *rule)
{
    for (uint32_t i = 0; i < rule->numSessionCachingRefs; ++i) {
        const XMLCfg_SessionCachingRuleT *sr = rule->sessionCachingRefs[i];
        if (!sr) continue;
        const char *name = sr->sessionDef && sr->sessionDef->name ? sr->sessionDef->name : "";
        int present = x_SessionPresent(req, sr->sessionDef);
        if (!present && !sr->cacheWithout) {
            wxlgReport_Inform(11425, wxlgModPopulation, wxlgSevTrace, name);
            return 0;
        }
        if (present && !sr->cacheWith) {
            wxlgReport_Inform(11424, wxlgModPopulation, wxlgSevTrace, name);
            return 0;
        }
    }
    for (int32_t i = 0; i < rule->numMvCookieRefs; ++i) {
        const XMLCfg_MVCookieRuleT *mv = rule->mvCookieRefs[i];
        if (mv && !mv->cacheWithout && !x_RequestCookie(req, mv->cookieName)) return 0;
    }
    return 1;
}

// A response that sets a session or multi-version cookie the request did
// not carry with that value would hand one client's cookie to others.
static int x_CookiesMatch(wxhtreqT *req, wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule)
{
    if (!rule || (!rule->numMvCookieRefs && !rule->numSessionCachingRefs) || !wxhtresDoesSetCookieExist(res)) return 1;
    for (wxhtresCookieT *c = wxhtresLookupSetCookie(res, nullptr); c; c = wxhtresCookieGetNext(c)) {
        if (!c->inUse) continue;
        const wxtx *cn = wxhtresCookieGetName(c);
        const wxtx *cv = wxhtresCookieGetValue(c);
        auto same = [cn](const char *n) { return n && strlen(n) == cn->len && memcmp(n, cn->ptr, cn->len) == 0; };
        int decided = 0;
        for (uint32_t i = 0; i < rule->numSessionCachingRefs && !decided; ++i) {
            const XMLCfg_SessionCachingRuleT *sr = rule->sessionCachingRefs[i];
            if (!sr || (sr->cacheWithout && sr->cacheWith && sr->withoutCanBeDerived)) continue;
            if (!sr->sessionDef || !same(sr->sessionDef->cookieName)) continue;
            decided = 1;
            if (!x_SessionPresent(req, sr->sessionDef)) {
                wxlgReport_Inform(11410, wxlgModPopulation, wxlgSevTrace, static_cast<int>(cn->len), cn->ptr,
                                  static_cast<int>(cv->len), cv->ptr ? cv->ptr : "");
                return 0;
            }
        }
        for (int32_t i = 0; i < rule->numMvCookieRefs && !decided; ++i) {
            const XMLCfg_MVCookieRuleT *mv = rule->mvCookieRefs[i];
            if (!mv || !same(mv->cookieName)) continue;
            decided = 1;
            const wxtxParam *rc = x_RequestCookie(req, mv->cookieName);
            if (!rc) {
                wxlgReport_Inform(11410, wxlgModPopulation, wxlgSevTrace, static_cast<int>(cn->len), cn->ptr,
                                  static_cast<int>(cv->len), cv->ptr ? cv->ptr : "");
                return 0;
            }
            const wxtx *rv = wxhtreqGetParamValue(req, const_cast<wxtxParam *>(rc), 0);
            uint32_t rl = rv ? rv->len : 0;
            if (rl != cv->len || (rl && memcmp(rv->ptr, cv->ptr, rl) != 0)) {
                wxlgReport_Inform(11411, wxlgModPopulation, wxlgSevTrace, static_cast<int>(cn->len), cn->ptr,
                                  static_cast<int>(cv->len), cv->ptr ? cv->ptr : "", static_cast<int>(rl),
                                  rl ? rv->ptr : "");
                return 0;
            }
        }
    }
    return 1;
}

// The cookies the cache sets itself (end-user monitoring, the origin-server
// binding): a page does not depend on them.
static const char *const kOwnCookies[] = {"TAVRIN_SMP_VINDLER_GL", "TAV_WX_SESSION"};

static int x_NameIs(const char *n, const wxtx *c)
{
    return n && c->ptr && strlen(n) == c->len && memcmp(n, c->ptr, c->len) == 0;
}

// Whether the operator's rule names the cookie, and so says how the cache
// treats it: a multi-version cookie, the cookie of a session caching
// rule, or a vary-by cookie of the response's Surrogate-Control.
static int x_CookieNamed(const wxtx *name, const XMLCfg_CacheabilityRuleT *rule, wxhtresT *res)
{
    for (const char *own : kOwnCookies)
        if (x_NameIs(own, name)) return 1;
    for (int32_t i = 0; rule && i < rule->numMvCookieRefs; ++i)
        if (rule->mvCookieRefs[i] && x_NameIs(rule->mvCookieRefs[i]->cookieName, name)) return 1;
    for (uint32_t i = 0; rule && i < rule->numSessionCachingRefs; ++i) {
        const XMLCfg_SessionCachingRuleT *sr = rule->sessionCachingRefs[i];
        if (sr && sr->sessionDef && x_NameIs(sr->sessionDef->cookieName, name)) return 1;
    }
    for (wxhtresVaryByT *v = res ? wxhtresGetSurrogateControlVaryByCookie(res) : nullptr; v; v = wxhtresVaryByGetNext(v)) {
        const wxtx *n = wxhtresVaryByGetName(v);
        if (n->len == name->len && memcmp(n->ptr, name->ptr, name->len) == 0) return 1;
    }
    return 0;
}

// Every cookie the response sets is one the rule names; those it names
// are checked against the request's by x_CookiesMatch.
static int x_SetCookiesNamed(wxhtresT *res, const XMLCfg_CacheabilityRuleT *rule)
{
    if (!wxhtresDoesSetCookieExist(res)) return wxhtresFindHeader(res, wxhtH_SetCookie) ? 0 : 1;
    for (wxhtresCookieT *c = wxhtresLookupSetCookie(res, nullptr); c; c = wxhtresCookieGetNext(c))
        if (c->inUse && !x_CookieNamed(wxhtresCookieGetName(c), rule, res)) return 0;
    return 1;
}

// The same leave read from a stored head's Cache-Control lines as they
// stand: the head is shared by readers on every thread, which read it
// only (its parsed values are the fetch's).
static int x_StoredLetsOut(wxhtresT *stored)
{
    static const char *const kLeaves[] = {"public", "s-maxage", "must-revalidate", "proxy-revalidate"};
    for (wxhthdrItemT *it = wxhtresFindHeader(stored, wxhtH_CacheControl); it; it = wxhtresFindNextHeader(it)) {
        const wxtx *v = wxhtresGetHeaderValue(it);
        if (!v || !v->ptr) continue;
        for (uint32_t i = 0; i < v->len;) {
            while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == '\t' || v->ptr[i] == ',')) ++i;
            const uint32_t s = i;
            while (i < v->len && v->ptr[i] != ',' && v->ptr[i] != '=' && v->ptr[i] != ' ' && v->ptr[i] != '\t') ++i;
            for (const char *leave : kLeaves) {
                const uint32_t n = static_cast<uint32_t>(strlen(leave));
                if (i - s == n && wxstrciEqualF(v->ptr + s, n, leave, n)) return 1;
            }
            // A quoted argument may hold commas: it is skipped whole.
            while (i < v->len && v->ptr[i] != ',') {
                if (v->ptr[i] == '"') {
                    for (++i; i < v->len && v->ptr[i] != '"'; ++i)
                        if (v->ptr[i] == '\\') ++i;
                }
                ++i;
            }
        }
    }
    return 0;
}

int wxpoRuleCopyAnswers(wxhtreqT *req, const XMLCfg_SiteCfgT *site, const wxcaDocT *doc, wxhtresT *stored)
{
    if (!req || !doc || doc->cacheReason != wxpoReasonRule) return 1;
    if (!wxhtreqFindHeader(req, wxhtH_Authorization)) return 1;
    if (site && site->siteID != 0 && site->siteAuthentication == 1) return 1;
    return stored && x_StoredLetsOut(stored);
}

// The surrogate part of the response: its markup features and kind, the
// directives that decide storing, and the Surrogate-Control expiry.
static int SurrogateControlParseAndCacheabilityCheck(wxhtresT *res, const wxpoCacheInputT *in, wxpoCacheOutputT *out,
                                                     wxpoSurrPartT *surr)
{
    surr->features = GetContentTagType(res, in->rule, in->tag, &out->markupKind);
    out->features = surr->features;
    surr->vodeInlinePresent = wxhtresGetSurrogateControlVodeInline(res);
    const wxtx *sp = wxhtresGetSurrogateControlStorePOST(res);
    surr->storePOSTPresent = sp && sp->ptr && sp->len ? 1 : 0;
    surr->variationPresent =
        wxhtresGetNumberSurrogateControlVaryByCookie(res) + wxhtresGetNumberSurrogateControlVaryByHeader(res) != 0;
    return CheckSurrogateControlExpiration(res, surr);
}

int wxpoCheckResponseCacheability(const wxpoCacheInputT *in, wxpoCacheOutputT *out)
{
    memset(out, 0, sizeof *out);
    out->cacheableIndex = -1;
    out->nonCacheableIndex = -1;
    wxhtresT *res = in->res;
    wxpoExpiryInfoT *info = &out->expiry;
    info->requestTick = in->requestTick;
    info->requestTickKnown = in->requestTick >= 0;
    const uint32_t status = wxhtresGetStatusCode(res);
    const int hasRefTTL = in->refRemovalTTL > 0;
    auto refuse = [out](uint32_t reason) { out->cacheReason = reason; return wxpoNotCacheable; };

    wxpoSurrPartT *surr = &info->surr;
    int scResult = SurrogateControlParseAndCacheabilityCheck(res, in, out, surr);

    // A request for keeping the POST body, and Surrogate-Control no-store.
    if (surr->storePOSTPresent) {
        x_Trace(11472);
        return refuse(wxpoReasonRestorePost);
    }
    if (scResult == wxpoNotCacheable && !hasRefTTL) {
        x_Trace(11418);
        return refuse(wxpoReasonSurrogate);
    }
    int byXT = 0, bySC = 0;
    const int etag = wxhtresGetValidETag(res) != nullptr;
    uint32_t xc = 0;
    // The maker's validation caching.
    if (wxpoDecSettings.arcadyValidationCaching && status == 200 && etag && wxhtresGetXTavrinCache(res, &xc) == 0) {
        out->cacheReason = wxpoReasonXTavrin;
        byXT = 1;
        x_Trace(11421);
    }
    // A reference TTL of the including page.
    if (hasRefTTL) {
        out->cacheReason = wxpoReasonRefTTL;
        wxlgReport_Inform(11434, wxlgModPopulation, wxlgSevTrace, static_cast<long long>(in->refExpTTL),
                          static_cast<long long>(in->refRemovalTTL - in->refExpTTL));
    }
    // Surrogate-Control expiry.
    if (!byXT && surr->expiryPresent) {
        if (surr->maxAge + surr->maxAgeExtension == 0) {
            if (etag) {
                out->cacheReason = wxpoReasonValidation;
                bySC = 1;
                x_Trace(11420);
            } else if (!hasRefTTL) {
                x_Trace(11418);
                return refuse(wxpoReasonSurrogate);
            }
        } else {
            out->cacheReason = wxpoReasonSurrogate;
            bySC = 1;
            x_Trace(11419);
        }
    }
    // The maker's expires header.
    int32_t xte = 0;
    if (wxpoDecSettings.xTavrinExpiresHeader && wxhtresGetXTavrinExpires(res, &xte) == 0 && !bySC && !byXT) {
        if (xte >= 1 || etag) {
            out->cacheReason = wxpoReasonXTavrin;
            byXT = 1;
            info->xTavrinExpiresPresent = 1;
            info->xTavrinExpires = xte < 1 ? 0 : xte;
            x_Trace(xte >= 1 ? 11428 : 11429);
        } else if (!hasRefTTL) {
            x_Trace(11430);
            return refuse(wxpoReasonXTavrin);
        }
    }
    // The rule, the status and the header rules.
    const XMLCfg_CacheabilityRuleT *rule = in->rule;
    out->rule = rule;
    if (!bySC && !byXT) {
        if (!hasRefTTL) {
            uint32_t m = in->methodType;
            if (!rule && ((m & (XMLCfg_MethGetQuery | XMLCfg_MethPost | XMLCfg_MethPropfind)) || m == XMLCfg_MethNone)) {
                x_Trace(11413);
                return refuse(wxpoReasonWithQuery);
            }
            if (rule && !rule->cache) {
                x_Trace(11431);
                if (status == 200) return refuse(wxpoReasonRule);
                wxlgReport_Inform(11400, wxlgModPopulation, wxlgSevTrace, static_cast<int>(status));
                return refuse(x_HttpCodeListed(rule, status) ? wxpoReasonRule : wxpoReasonResponseCode);
            }
        }
        if (status != 200) wxlgReport_Inform(11400, wxlgModPopulation, wxlgSevTrace, static_cast<int>(status));
        if (!rule) {
            if (status != 200) return refuse(wxpoReasonResponseCode);
            if (!hasRefTTL) {
                int r = CheckHeaders(in->req, res, info, &out->cacheableIndex, &out->nonCacheableIndex, in->site);
                if (r != wxpoCacheable) {
                    if (info->hdrState == wxpoHdrNoExpiry) {
                        x_Trace(11416);
                        return refuse(wxpoReasonNoDirective);
                    }
                    x_Trace(reasonHdrNonCacheabilityMesg[out->nonCacheableIndex]);
                    return refuse(wxpoReasonHttpHeaders);
                }
                out->cacheReason = wxpoReasonHttpHeaders;
                x_Trace(reasonHdrCacheabilityMesg[out->cacheableIndex]);
            }
        } else {
            if (status != 200) {
                if (!x_HttpCodeListed(rule, status)) return refuse(wxpoReasonResponseCode);
                out->errorDoc = 1;
            }
            if (!hasRefTTL) {
                // A rule that says cache still never hands one user's
                // answer to another: a request with credentials needs the
                // response's leave (or the site's access check on every
                // hit), and a Vary the key does not separate needs a rule
                // that keys those variants.
                if (in->req && wxhtreqFindHeader(in->req, wxhtH_Authorization) && !x_SharedDespiteAuthorization(res) &&
                    !(in->site && in->site->siteID != 0 && in->site->siteAuthentication == 1)) {
                    out->nonCacheableIndex = 1;
                    x_Trace(reasonHdrNonCacheabilityMesg[1]);
                    return refuse(wxpoReasonHttpHeaders);
                }
                // Nor does it keep what the origin forbids a shared cache
                // to keep at all: no-store, or private (RFC 9111 5.2.2.5,
                // 5.2.2.7).  Such an answer is never served from the cache,
                // so a stored copy would only hold memory.
                if (wxhtresGetCacheControlNoStore(res)) {
                    out->nonCacheableIndex = 5;
                    x_Trace(reasonHdrNonCacheabilityMesg[5]);
                    return refuse(wxpoReasonHttpHeaders);
                }
                // Nor the cookie the origin hands one user, unless the rule
                // names it (a multi-version cookie or a session's): the
                // page that sets it would go to every other client.  The
                // cookies a request carries are the rule's to name: those
                // it names key the copies or keep a session's pages out;
                // any other (analytics, consent) changes nothing.
                if (!x_SetCookiesNamed(res, rule)) {
                    out->nonCacheableIndex = 4;
                    x_Trace(reasonHdrNonCacheabilityMesg[4]);
                    return refuse(wxpoReasonHttpHeaders);
                }
                if (x_VariesBeyondKey(res) && !x_VaryKeyedByRule(res, rule)) {
                    out->nonCacheableIndex = 11;
                    x_Trace(reasonHdrNonCacheabilityMesg[11]);
                    return refuse(wxpoReasonHttpHeaders);
                }
                if (!x_SessionRulesHold(in->req, rule)) return refuse(wxpoReasonRule);
                out->cacheReason = wxpoReasonRule;
            }
        }
    }
    // Forced variation must be carried by the request.
    if (surr->variationPresent) {
        x_Trace(11422);
        if (!x_ForcedVariationPresent(in->req, res)) return refuse(wxpoReasonSurrogate);
    }
    // Cookies the response sets against those the request carried.
    if (!x_CookiesMatch(in->req, res, rule)) return refuse(wxpoReasonCookieMismatch);
    // Links to rewrite for sessions in an HTML page the rule marks.
    if (x_ParseHrefs(rule) && out->features == 0 &&
        (out->markupKind == wxpoMarkupParseHrefs || (out->markupKind == wxpoMarkupNone && wxhtresContentTypeIsHTML(res))))
        out->features = wxpoFeatOwnTags;
    // The largest cacheable body.
    if (wxpoDecSettings.maxCacheableKB >= 0) {
        uint64_t limit = static_cast<uint64_t>(wxpoDecSettings.maxCacheableKB) * 1024;
        if (!wxhtresDv(res)->contentLengthPresent) {
            if (in->ncEntryReason == static_cast<int32_t>(wxpoReasonSizeTooLarge)) {
                if (wxcaPsStatsRow) wxsmStatsGroupIncr(&wxcaPsStatsRow->wxcaPSExceedMaxCacheSize, 0, 1);
                x_Trace(11433);
                return refuse(wxpoReasonSizeTooLarge);
            }
        } else {
            uint64_t len = wxhtresDv(res)->contentLength;
            if (in->storeCompressed) len = in->compressPercent * len / 100;
            if (len > limit) {
                wxlgReport_Inform(11449, wxlgModPopulation, wxlgSevTrace, static_cast<unsigned long long>(len),
                                  static_cast<unsigned long long>(limit));
                return refuse(wxpoReasonSizeTooLarge);
            }
        }
    }
    // A request with credentials cached for others: the front end checks
    // access again on every hit of such a document.
    out->authRequest = in->req && wxhtreqFindHeader(in->req, wxhtH_Authorization) ? 1 : 0;
    // The times.
    wxpoCalculateDocTimes(res, rule, info, in->receiveTick, out->errorDoc, &out->times);
    return wxpoCacheable;
}
