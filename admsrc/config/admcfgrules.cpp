// The global caching rules of GENERAL: URL rewriting, user-agent
// remapping, error pages, sessions, expiration and multi-version cookie
// rules, the largest cacheable content, and the caching rules of GENERAL
// and of the sites with their request selectors.
#include <cstdlib>
#include <cstring>

#include "config/admcfg_walk.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "utl/admutl.h"

namespace marlposta {

uint32_t globalSessTracking;
XMLCfg_RuleArrayT indexedCacheabilityRules;
int32_t           cacheabilityRuleIndex = 1;

namespace {
using cfgwalk::Attr;
using cfgwalk::Copy;
using cfgwalk::Count;
using cfgwalk::ExactlyYes;
using cfgwalk::Is;
using cfgwalk::New;
using cfgwalk::YesNo;

uint32_t x_MatchType(const char *w)
{
    if (strcmp(w, "PREFIX") == 0) return 0;
    if (strcmp(w, "SUBSTRING") == 0) return 1;
    return 2;
}

const int32_t kInitialRuleCapacity = 32;
const uint32_t kUrlExpRegex = 1;
const uint32_t kUrlExpOther = 2;
const uint32_t kUrlExpFileExt = 3;

void x_UrlRewrite(pdehCtx *ex, VezNode *e, XMLCfg_UrlRewriteRuleT *r, wxmmCtx *mctx)
{
    r->matchType = x_MatchType(XMLCfg_GetRequiredAttribute(ex, e, "MATCHTYPE"));
    r->replaceType = x_MatchType(XMLCfg_GetRequiredAttribute(ex, e, "REPLACETYPE"));
    r->ignoreCase = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, e, "IGNORECASE"));
    r->matchString = XMLCfg_CopyRequiredAttribute(ex, e, "MATCHSTRING", mctx);
    if (r->ignoreCase)
        for (char *p = r->matchString; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    r->replaceString = XMLCfg_CopyRequiredAttribute(ex, e, "REPLACESTRING", mctx);
    const int matchOk = r->matchType == 1 ? ::IsValidMatchSubString(r->matchString) : ::IsValidURLPrefix(r->matchString);
    if (!matchOk) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "MATCHSTRING", r->matchString));
    if (r->replaceType != 1 && !::IsValidURLPrefix(r->replaceString))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "REPLACESTRING", r->replaceString));
    r->matchLength = static_cast<uint32_t>(strlen(r->matchString));
    r->replaceLength = static_cast<uint32_t>(strlen(r->replaceString));
    r->replaceScheme = strncmp(r->replaceString, "https", 5) == 0 ? 2 : strncmp(r->replaceString, "http", 4) == 0 ? 1 : 0;
}

void x_Expiration(pdehCtx *ex, VezNode *e, XMLCfg_ExpirationRuleT *r, wxmmCtx *mctx)
{
    r->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    const char *clock = XMLCfg_GetRequiredAttribute(ex, e, "CLOCKSTART");
    r->clockStart = strcmp(clock, "CACHE_ENTRY") == 0 ? 1 : strcmp(clock, "DOC_CREATION") == 0 ? 2 : 0;
    const char *secs = Attr(e, "EXPIRESECS");
    r->expireSecs = secs ? static_cast<int32_t>(GetUnsignedInteger(ex, secs, e, "EXPIRESECS")) : -1;
    r->maxTimeInCacheAfter = GetRequiredUnsignedInteger(ex, e, "MAXTIMEINCACHEAFTER");
    const char *validity = XMLCfg_GetRequiredAttribute(ex, e, "VALIDITYAFTER");
    if (marlposta::GetValidity(ex, validity, e, "VALIDITYAFTER") == 0) r->maxTimeInCacheAfter = 0;
}

XMLCfg_NameListT *x_NameList(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = New<XMLCfg_NameListT>(mctx);
    l->names = New<char *>(mctx, Count(e, "URLPARAM"));
    for (VezNode *p = XMLCfg_FirstChildElement(e, "URLPARAM"); p; p = XMLCfg_NextSiblingElement(p, "URLPARAM"))
        l->names[l->count++] = XMLCfg_CopyRequiredAttribute(ex, p, "NAME", mctx);
    return l;
}

void x_Append(XMLCfg_CacheRuleT *rule, wxmmCtx *mctx)
{
    XMLCfg_RuleArrayT &a = indexedCacheabilityRules;
    if (a.count == a.capacity) {
        const int32_t cap = a.capacity ? 2 * a.capacity : kInitialRuleCapacity;
        auto **grown = New<XMLCfg_CacheRuleT *>(mctx, cap);
        if (a.count) memcpy(grown, a.items, sizeof(*grown) * static_cast<size_t>(a.count));
        a.items = grown;
        a.capacity = cap;
    }
    a.items[a.count++] = rule;
}

const char *x_RuleExp(const XMLCfg_CacheRuleT *r)
{
    return r->selectors && r->selectors->urlExp && r->selectors->urlExp->exp ? r->selectors->urlExp->exp : "";
}

// A trimmed expression compiled, or the refusal with the trimmed text.
void x_Compile(pdehCtx *ex, VezNode *e, char *text, regex_t *re)
{
    XMLCfg_TrimRegex(text);
    if (regcomp(re, text, REG_EXTENDED) != 0)
        XMLCFG_THROW(ex, "marlpost:cfg:urlregex_syntaxerror", NODE_ATTR_AND_VALUE(e, "EXP", text));
}

XMLCfg_SessionCachingRuleT *x_FindSessionRule(XMLCfg_SessionsT *s, const char *name)
{
    if (!s) return nullptr;
    for (uint32_t i = 0; i < s->numCachingRules; ++i)
        if (strcmp(s->cachingRules[i].name, name) == 0) return &s->cachingRules[i];
    return nullptr;
}

[[noreturn]] void x_Stop(int32_t event, int32_t severity, const char *a, const char *b)
{
    if (b) wxlgReport_Inform(event, wxlgModConfig, severity, a, b);
    else wxlgReport_Inform(event, wxlgModConfig, severity, a);
    QuenvarExit(1, __FILE__, __LINE__);
}

int x_ByCookieName(const void *a, const void *b)
{
    return strcmp(static_cast<const XMLCfg_MVCookieRuleT *>(a)->cookieName,
                  static_cast<const XMLCfg_MVCookieRuleT *>(b)->cookieName);
}
}  // namespace

uint16_t GetValidity(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    const uint32_t v = GetUnsignedInteger(ex, text, element, name);
    if (v > 10) XMLCFG_THROW(ex, "marlpost:cfg:repeated_element", NODE_ATTR_AND_VALUE(element, name, text));
    return static_cast<uint16_t>(v);
}

void XMLCfg_ResetCacheabilityRules(wxmmCtx *mctx)
{
    indexedCacheabilityRules.items = New<XMLCfg_CacheRuleT *>(mctx, kInitialRuleCapacity);
    indexedCacheabilityRules.count = 0;
    indexedCacheabilityRules.capacity = kInitialRuleCapacity;
    cacheabilityRuleIndex = 1;
}

void XMLCfg_TrimRegex(char *text)
{
    char *out = text;
    char *cut = nullptr;
    int dropping = 1;  // at the start, and while each ".*" follows a dropped one
    const char *in = text;
    while (*in) {
        if (in[0] == '\\') {
            *out++ = *in++;
            if (*in) *out++ = *in++;
            cut = nullptr;
            dropping = 0;
        } else if (in[0] == '.' && in[1] == '*') {
            in += 2;
            if (dropping) continue;
            if (!cut) cut = out;
            *out++ = '.';
            *out++ = '*';
        } else {
            *out++ = *in++;
            cut = nullptr;
            dropping = 0;
        }
    }
    *(cut ? cut : out) = '\0';
}

XMLCfg_UrlExpT *XMLCfg_Process_UrlExp(pdehCtx *ex, VezNode *element, wxmmCtx *mctx)
{
    auto *u = New<XMLCfg_UrlExpT>(mctx);
    const char *type = XMLCfg_GetRequiredAttribute(ex, element, "TYPE");
    u->type = strcmp(type, "REGEX") == 0 ? kUrlExpRegex : strcmp(type, "FILEEXT") == 0 ? kUrlExpFileExt : kUrlExpOther;
    u->exp = XMLCfg_CopyRequiredAttribute(ex, element, "EXP", mctx);
    if (u->type == kUrlExpRegex) x_Compile(ex, element, u->exp, &u->re);
    return u;
}

XMLCfg_UrlExpT *XMLCfg_Process_VindlerRuleExp(pdehCtx *ex, VezNode *rule, wxmmCtx *mctx)
{
    auto *u = New<XMLCfg_UrlExpT>(mctx);
    u->exp = XMLCfg_CopyRequiredAttribute(ex, rule, "EXP", mctx);
    const char *type = XMLCfg_GetRequiredAttribute(ex, rule, "EXPTYPE");
    u->type = strcmp(type, "REGEXP") == 0 ? kUrlExpRegex : kUrlExpOther;
    if (u->type == kUrlExpRegex) x_Compile(ex, rule, u->exp, &u->re);
    return u;
}

XMLCfg_PostExpT *XMLCfg_Process_PostExp(pdehCtx *ex, VezNode *element, wxmmCtx *mctx)
{
    auto *p = New<XMLCfg_PostExpT>(mctx);
    p->exp = element ? XMLCfg_CopyRequiredAttribute(ex, element, "EXP", mctx) : Copy(mctx, ".*");
    x_Compile(ex, element, p->exp, &p->re);
    return p;
}

XMLCfg_SelectorsT *XMLCfg_Process_Selectors(pdehCtx *ex, VezNode *element, wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_SelectorsT>(mctx);
    int postOrParams = 0;
    int32_t numParams = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(element, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "HTTPMETHODS")) {
            s->httpMethods = New<XMLCfg_HttpMethodsT>(mctx);
            s->httpMethods->simpleGet = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "SIMPLEGET"));
            s->httpMethods->getWithQueryString = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "GETWITHQUERYSTRING"));
            s->httpMethods->post = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "POST"));
        } else if (Is(c, "POSTEXP")) {
            postOrParams = 1;
        } else if (Is(c, "REQUESTPARAMETER")) {
            postOrParams = 1;
            ++numParams;
        }
    }
    if (!postOrParams && s->httpMethods && s->httpMethods->post)
        s->postExp = marlposta::XMLCfg_Process_PostExp(ex, nullptr, mctx);
    XMLCfg_RequestParamT *params = New<XMLCfg_RequestParamT>(mctx, numParams);
    uint32_t n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(element, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "URLEXP")) {
            s->urlExp = marlposta::XMLCfg_Process_UrlExp(ex, c, mctx);
        } else if (Is(c, "POSTEXP")) {
            s->postExp = marlposta::XMLCfg_Process_PostExp(ex, c, mctx);
        } else if (Is(c, "REQUESTPARAMETER")) {
            params[n].name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
            params[n].value = XMLCfg_CopyAttribute(c, "VALUE", mctx);
            ++n;
        }
    }
    if (s->urlExp) {
        s->urlExp->requestParams = n ? params : nullptr;
        s->urlExp->numRequestParams = n;
    }
    return s;
}

XMLCfg_CacheRuleT *XMLCfg_Process_CacheabilityRule(pdehCtx *ex, VezNode *element, XMLCfg_ExpirationRuleT *expRules,
                                                   uint32_t numExpRules, XMLCfg_MVCookieRuleT *mvcRules,
                                                   uint32_t numMvcRules, XMLCfg_SessionsT *globalSessions,
                                                   XMLCfg_SessionsT *siteSessions, XMLCfg_SiteT *site,
                                                   wxmmCtx *mctx)
{
    auto *r = New<XMLCfg_CacheRuleT>(mctx);
    r->cache = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "CACHE"));
    r->compress = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "COMPRESS"));
    r->enabled = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "ENABLED"));
    (void)XMLCfg_GetRequiredAttribute(ex, element, "SSLONLY");
    r->site = site;
    r->id = cacheabilityRuleIndex++;
    x_Append(r, mctx);
    r->mvCookies = New<XMLCfg_MVCookieRuleT *>(mctx, Count(element, "MVCREF"));
    r->sessionRules = New<XMLCfg_SessionCachingRuleT *>(mctx, Count(element, "SESSIONCACHINGREF"));
    for (VezNode *c = XMLCfg_FirstChildElement(element, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "EXPIRATIONREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "EXPREF");
            XMLCfg_ExpirationRuleT *found = nullptr;
            for (uint32_t i = 0; i < numExpRules && !found; ++i)
                if (strcmp(expRules[i].name, ref) == 0) found = &expRules[i];
            if (!found) x_Stop(13076, wxlgSevAlert, ref, nullptr);
            r->expiration = found;
        } else if (Is(c, "MVCREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "MVCREF");
            XMLCfg_MVCookieRuleT *found = nullptr;
            for (uint32_t i = 0; i < numMvcRules && !found; ++i)
                if (strcmp(mvcRules[i].name, ref) == 0) found = &mvcRules[i];
            if (!found) x_Stop(13077, wxlgSevAlert, ref, nullptr);
            for (int32_t i = 0; i < r->numMvCookies; ++i)
                if (strcmp(r->mvCookies[i]->cookieName, found->cookieName) == 0)
                    x_Stop(13121, wxlgSevError, x_RuleExp(r), found->cookieName);
            r->mvCookies[r->numMvCookies++] = found;
        } else if (Is(c, "SESSIONCACHINGREF")) {
            const char *ref = XMLCfg_GetRequiredAttribute(ex, c, "SCREF");
            XMLCfg_SessionCachingRuleT *found = x_FindSessionRule(globalSessions, ref);
            if (!found) found = x_FindSessionRule(siteSessions, ref);
            if (!found) x_Stop(13078, wxlgSevAlert, ref, nullptr);
            for (uint32_t i = 0; i < r->numSessionRules; ++i)
                if (strcmp(r->sessionRules[i]->session->name, found->session->name) == 0)
                    x_Stop(13122, wxlgSevError, x_RuleExp(r), found->session->name);
            r->sessionRules[r->numSessionRules++] = found;
        } else if (Is(c, "PERSONALIZEDPAGESRULE")) {
            r->parseHrefs = New<uint32_t>(mctx);
            *r->parseHrefs = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "PARSEHREFS"));
        } else if (Is(c, "MULTIVERSIONHEADERSRULE")) {
            r->mvHeaders = New<XMLCfg_HeaderListT>(mctx);
            const int n = Count(c, "HTTPHEADER");
            r->mvHeaders->items = New<XMLCfg_HttpHeaderT *>(mctx, n);
            for (VezNode *h = XMLCfg_FirstChildElement(c, "HTTPHEADER"); h; h = XMLCfg_NextSiblingElement(h, "HTTPHEADER")) {
                auto *hh = New<XMLCfg_HttpHeaderT>(mctx);
                hh->name = XMLCfg_CopyRequiredAttribute(ex, h, "NAME", mctx);
                r->mvHeaders->items[r->mvHeaders->count++] = hh;
            }
            if (n > 1) qsort(r->mvHeaders->items, static_cast<size_t>(n), sizeof(XMLCfg_HttpHeaderT *),
                             ::XMLCfg_CompareHttpHeaderStructs);
        } else if (Is(c, "HTTPERRORCACHINGRULE")) {
            r->httpErrorCaching = ::XMLCfg_Process_HttpErrorCachingRule(ex, c, mctx);
        } else if (Is(c, "SELECTORS")) {
            r->selectors = marlposta::XMLCfg_Process_Selectors(ex, c, mctx);
        }
    }
    if (r->numMvCookies > 1)
        qsort(r->mvCookies, static_cast<size_t>(r->numMvCookies), sizeof(XMLCfg_MVCookieRuleT *),
              ::XMLCfg_CompareMVCookieStructs);
    return r;
}

XMLCfg_ErrorPageT *XMLCfg_Process_ErrorPage(pdehCtx *ex, VezNode *element, wxmmCtx *mctx)
{
    auto *p = New<XMLCfg_ErrorPageT>(mctx);
    const char *type = XMLCfg_GetRequiredAttribute(ex, element, "TYPE");
    static const struct { const char *word; uint32_t kind; } k[] = {
        {"NETWORK", 0}, {"PARTIALPAGE", 2}, {"DERODUDAVOVOZ", 3}, {"CLIENTCERT", 5}};
    p->kind = 1;
    for (const auto &r : k)
        if (strcmp(r.word, type) == 0) p->kind = r.kind;
    p->uri = XMLCfg_CopyRequiredAttribute(ex, element, "URI", mctx);
    return p;
}

XMLCfg_ErrorPagesT *XMLCfg_Process_ErrorPages(pdehCtx *ex, VezNode *element, wxmmCtx *mctx)
{
    auto *pages = New<XMLCfg_ErrorPagesT>(mctx);
    pages->pages = New<XMLCfg_ErrorPageT>(mctx, Count(element, "ERRORPAGE"));
    for (VezNode *c = XMLCfg_FirstChildElement(element, "ERRORPAGE"); c; c = XMLCfg_NextSiblingElement(c, "ERRORPAGE")) {
        const XMLCfg_ErrorPageT *p = marlposta::XMLCfg_Process_ErrorPage(ex, c, mctx);
        pages->pages[pages->numPages++] = *p;
        char **slot = p->kind == 0   ? &pages->networkPage
                      : p->kind == 2 ? &pages->partialPage
                      : p->kind == 3 ? &pages->deroduDavovozPage
                      : p->kind == 5 ? &pages->clientCertPage
                                     : &pages->otherPage;
        *slot = p->uri;
    }
    return pages;
}

XMLCfg_GlobalRulesT *XMLCfg_Process_GlobalCachingRules(pdehCtx *ex, VezNode *element, VezCtx *doc, wxmmCtx *mctx)
{
    auto *g = New<XMLCfg_GlobalRulesT>(mctx);
    g->urlRewriteRules = New<XMLCfg_UrlRewriteRuleT>(mctx, Count(element, "URLREWRITERULE"));
    g->userAgentRemapRules = New<XMLCfg_UARemapRuleT>(mctx, Count(element, "USERAGENTREMAPRULE"));
    for (VezNode *c = XMLCfg_FirstChildElement(element, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "SEARCHKEYOPTIONS")) {
            const char *en = XMLCfg_GetRequiredAttribute(ex, c, "ENABLE");
            g->searchKeyOptions.enabled = strcmp(en, "NO") == 0 ? 0 : 1;
            g->searchKeyOptions.maxKeysPerDoc = GetRequiredUnsignedInteger(ex, c, "MAXSEARCHKEYSPERDOC");
            g->searchKeyOptionsRead = 1;
        } else if (Is(c, "URLREWRITERULE")) {
            x_UrlRewrite(ex, c, &g->urlRewriteRules[g->numUrlRewriteRules++], mctx);
        } else if (Is(c, "USERAGENTREMAPRULE")) {
            XMLCfg_UARemapRuleT *r = &g->userAgentRemapRules[g->numUserAgentRemapRules++];
            r->matchString = XMLCfg_CopyRequiredAttribute(ex, c, "MATCHSTRING", mctx);
            r->mappedUserAgent = XMLCfg_CopyRequiredAttribute(ex, c, "MAPPEDUSERAGENT", mctx);
            r->mappedLength = static_cast<uint32_t>(strlen(r->mappedUserAgent));
            r->mapType = strcmp(XMLCfg_GetRequiredAttribute(ex, c, "MAPTYPE"), "ACCEPT") == 0 ? 1 : 0;
        } else if (Is(c, "ERRORPAGES")) {
            g->errorPages = marlposta::XMLCfg_Process_ErrorPages(ex, c, mctx);
        } else if (Is(c, "EXPIRATION")) {
            g->expirationRules.items = New<XMLCfg_ExpirationRuleT>(mctx, Count(c, "EXPIRATIONRULE"));
            g->expirationRules.count = 0;
            for (VezNode *r = XMLCfg_FirstChildElement(c, "EXPIRATIONRULE"); r;
                 r = XMLCfg_NextSiblingElement(r, "EXPIRATIONRULE"))
                x_Expiration(ex, r, &g->expirationRules.items[g->expirationRules.count++], mctx);
        } else if (Is(c, "MULTIVERSIONCOOKIES")) {
            g->mvCookieRules.items = New<XMLCfg_MVCookieRuleT>(mctx, Count(c, "MULTIVERSIONCOOKIESRULE"));
            g->mvCookieRules.count = 0;
            for (VezNode *r = XMLCfg_FirstChildElement(c, "MULTIVERSIONCOOKIESRULE"); r;
                 r = XMLCfg_NextSiblingElement(r, "MULTIVERSIONCOOKIESRULE")) {
                XMLCfg_MVCookieRuleT *m = &g->mvCookieRules.items[g->mvCookieRules.count++];
                m->name = XMLCfg_CopyRequiredAttribute(ex, r, "NAME", mctx);
                m->cookieName = XMLCfg_CopyRequiredAttribute(ex, r, "COOKIE_NAME", mctx);
                m->cacheWithout = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, r, "CACHE_WITHOUT"));
            }
            if (g->mvCookieRules.count > 1)
                qsort(g->mvCookieRules.items, g->mvCookieRules.count, sizeof(XMLCfg_MVCookieRuleT), x_ByCookieName);
        } else if (Is(c, "MAXCACHEABLECONTENTLENGTH")) {
            auto *n = New<uint32_t>(mctx);
            *n = GetRequiredUnsignedInteger(ex, c, "MAXCONTENTLENGTH");
            g->maxContentLength = n;
        } else if (Is(c, "SESSIONS")) {
            g->sessions = marlposta::XMLCfg_Process_Sessions(ex, c, 1, doc, mctx);
        } else if (Is(c, "CACHEABILITY")) {
            auto *r = New<XMLCfg_SiteRulesT>(mctx);
            r->rules = New<XMLCfg_CacheRuleT *>(mctx, Count(c, "CACHEABILITYRULE"));
            for (VezNode *k = XMLCfg_FirstChildElement(c, nullptr); k; k = XMLCfg_NextSiblingElement(k, nullptr)) {
                if (Is(k, "CACHEABILITYRULE"))
                    r->rules[r->numRules++] = marlposta::XMLCfg_Process_CacheabilityRule(
                        ex, k, g->expirationRules.items, g->expirationRules.count, g->mvCookieRules.items,
                        g->mvCookieRules.count, g->sessions, nullptr, nullptr, mctx);
                else if (Is(k, "EXCLUDEDURLPARAMS"))
                    r->excludedUrlParams = x_NameList(ex, k, mctx);
            }
            g->cacheRules = r;
        }
    }
    g->treatParametersAsSet = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "TREATPARAMETERSASSET"));
    g->sortParametersByNameOnly = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "SORTPARAMETERSBYNAMEONLY"));
    g->cookieSessionTracking = YesNo(Attr(element, "COOKIESESSIONTRACKING"), 0);
    if (const char *t = Attr(element, "GLOBALSESSIONTRACKING")) globalSessTracking = YesNo(t, globalSessTracking);
    g->globalSite = New<XMLCfg_SiteT>(mctx);
    g->globalSite->errorPages = g->errorPages;
    g->globalSite->cacheRules = g->cacheRules;
    g->globalSite->sessions = g->sessions;
    return g;
}

}  // namespace marlposta
