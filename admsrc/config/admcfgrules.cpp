// The global caching rules of GENERAL: URL rewriting, user-agent
// remapping, error pages, expiration and multi-version cookie rules and
// the largest cacheable content.  Sessions and the caching rules with
// their selectors are checked by the linked cache-server loader.
#include <cstdlib>
#include <cstring>

#include "config/admcfg_walk.h"
#include "utl/admutl.h"

namespace marlposta {

uint32_t globalSessTracking;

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

int x_IsUrlPrefix(const char *t)
{
    return t[0] == '/' || strncmp(t, "http://", 7) == 0 || strncmp(t, "https://", 8) == 0;
}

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
    const int matchOk = r->matchType == 1 ? r->matchString[0] != '\0' : x_IsUrlPrefix(r->matchString);
    if (!matchOk) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "MATCHSTRING", r->matchString));
    if (r->replaceType != 1 && !x_IsUrlPrefix(r->replaceString))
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
    const uint32_t v = GetUnsignedInteger(ex, validity, e, "VALIDITYAFTER");
    if (v > 10) XMLCFG_THROW(ex, "marlpost:cfg:repeated_element", NODE_ATTR_AND_VALUE(e, "VALIDITYAFTER", validity));
    if (v == 0) r->maxTimeInCacheAfter = 0;
}

int x_ByCookieName(const void *a, const void *b)
{
    return strcmp(static_cast<const XMLCfg_MVCookieRuleT *>(a)->cookieName,
                  static_cast<const XMLCfg_MVCookieRuleT *>(b)->cookieName);
}
}  // namespace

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

XMLCfg_GlobalRulesT *XMLCfg_Process_GlobalCachingRules(pdehCtx *ex, VezNode *element, VezCtx *, wxmmCtx *mctx)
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
        }
        // SESSIONS and CACHEABILITY are the linked loader's to check.
    }
    g->treatParametersAsSet = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "TREATPARAMETERSASSET"));
    g->sortParametersByNameOnly = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "SORTPARAMETERSBYNAMEONLY"));
    g->cookieSessionTracking = YesNo(Attr(element, "COOKIESESSIONTRACKING"), 0);
    if (const char *t = Attr(element, "GLOBALSESSIONTRACKING")) globalSessTracking = YesNo(t, globalSessTracking);
    return g;
}

}  // namespace marlposta
