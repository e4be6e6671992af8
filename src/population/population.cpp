// Start-up of population: where each site's session values can be, and
// the version limit of the documents the global rules decide.
#include "population.h"

#include "config/xmlcfg.h"

namespace {
// The version limit of a document of no configured site.
constexpr uint32_t kGlobalSiteMaxVersions = 5;

// Whether some definition of the list takes its value from a URL
// parameter, and whether some takes it from a cookie.
void x_Places(const XMLCfg_SessionsT *s, uint32_t *inUrl, uint32_t *inCookie)
{
    for (int32_t i = 0; s && i < s->numSessionDefs; ++i) {
        const XMLCfg_SessionDefT *d = s->sessionDefs[i];
        if (!d) continue;
        if (d->urlParamSpec) *inUrl = 1;
        if (d->cookieName && *d->cookieName) *inCookie = 1;
    }
}

void x_SetFlags(XMLCfg_SiteCfgT *site, uint32_t inUrl, uint32_t inCookie)
{
    site->bSessionValueCanBeInURI = inUrl;
    site->bSessionValueCanBeInCacheableURI = inUrl;
    site->bSessionValueCanBeInCookie = inCookie;
}
}  // namespace

int Population_Init(void)
{
    // The Server annotation's tables are the cache store's start's: they
    // are made there, before any NetUser thread forms a hit's head.
    XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    uint32_t url = 0, cookie = 0;
    if (g) x_Places(g->sessions, &url, &cookie);
    if (g && g->globalSite) {
        x_SetFlags(g->globalSite, url, cookie);
        g->globalSite->maxVersionsPerDoc = kGlobalSiteMaxVersions;
    }
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        XMLCfg_SiteCfgT *site = globalCfg.siteCfgs[i];
        if (!site) continue;
        uint32_t siteUrl = url, siteCookie = cookie;
        // A site's own definitions add the places the global ones lack.
        if ((!siteUrl || !siteCookie) && site->sessions && site->sessions != (g ? g->sessions : nullptr))
            x_Places(site->sessions, &siteUrl, &siteCookie);
        x_SetFlags(site, siteUrl, siteCookie);
    }
    return 0;
}
