// Site resolution: which configured site (virtual host) a request belongs
// to, by its normalised host and port and the sites' URL prefixes, in
// configuration order; the undefined site for a request that matches none.
#include "wxfe.h"

#include <cstring>
#include <strings.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
// The undefined site when the global caching rules carry no record of
// their own: siteID 0, no host, no prefix.
XMLCfg_SiteCfgT x_Undefined;

int x_PrefixPasses(const XMLCfg_SiteCfgT *s, const wxtx *path)
{
    const wxtx *pre = &s->siteUrlPrefix;
    if (!pre->ptr || pre->len == 0) return 1;
    uint32_t l = pre->len;
    if (pre->ptr[l - 1] == '/') --l;
    if (path->len < l || memcmp(path->ptr, pre->ptr, l) != 0) return 0;
    return path->len == l || path->ptr[l] == '/';
}

int x_HostIs(const wxtx *h, const wxtx *key)
{
    return key->ptr && h->len == key->len && strncasecmp(h->ptr, key->ptr, h->len) == 0;
}

// The first site (and alias) whose host and prefix match; -1 for none.
int32_t x_Match(const wxtx *host, const wxtx *path, int32_t *alias)
{
    wxtx p = *path;
    if (globalCfg.numSitesWithUrlPrefix > 0) {
        wxtx norm{0, nullptr};
        if (wxtxurlNormalizeURI(&norm, 1, 1, path, 0) && norm.ptr) p = norm;
    }
    *alias = -1;
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        if (!s) continue;
        if (x_HostIs(host, &s->siteHostPort) && x_PrefixPasses(s, &p)) {
            wxlgReport_Inform(11331, wxlgModFrontend, wxlgSevTrace, s->siteDisplayName.ptr ? s->siteDisplayName.ptr : "");
            return i;
        }
        for (uint32_t j = 0; j < s->numAliases; ++j)
            if (x_HostIs(host, &s->aliases[j].aliasHostPort) && x_PrefixPasses(s, &p)) {
                *alias = static_cast<int32_t>(j);
                wxlgReport_Inform(11330, wxlgModFrontend, wxlgSevTrace, static_cast<int>(host->len), host->ptr,
                                  static_cast<int>(p.len), p.ptr, s->siteDisplayName.ptr ? s->siteDisplayName.ptr : "");
                return i;
            }
    }
    wxlgReport_Inform(11352, wxlgModFrontend, wxlgSevTrace);
    return -1;
}

// Whether the request counts as HTTPS for default ports: by the scheme of
// an absolute URI (url, null without a host), else by the listening port,
// else (an internal request) as the request that caused it.
void wxfevhSetSiteSSL_x(wxfeReqT *req, const wxhturlT *url)
{
    if (url) req->bRequestIsSSL = wxhturlIsSSL(url);
    else if (req->ppiPort) req->bRequestIsSSL = req->ppiPort->sslCtx ? 1 : req->ppiPort->treatAsSsl;
    else req->bRequestIsSSL = req->bParentSSL;
}

// Matches the normalised host and the path and records the site found (or
// the undefined site) with the request's host and site names.
void wxfevhResolveSiteAndSetReq_x(wxfeReqT *req, const wxtx *host, const wxtx *path)
{
    int32_t alias = -1;
    const int32_t i = x_Match(host, path, &alias);
    req->siteSSLOnlyPrefix = nullptr;
    if (i >= 0) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        req->siteIndex = static_cast<uint32_t>(i);
        if (alias >= 0) req->nAliasIndex = alias;
        req->siteCfg = s;
        if (s->siteSSLOnlyPrefix && *s->siteSSLOnlyPrefix) req->siteSSLOnlyPrefix = s->siteSSLOnlyPrefix;
        (void)wxhtreqSetHostName(req->trans.pRequest, &s->siteHostPort);
        const wxtx name = s->siteDisplayName.ptr && s->siteDisplayName.len ? s->siteDisplayName : s->siteHostPort;
        (void)wxhtreqSetSiteName(req->trans.pRequest, &name);
    } else {
        req->siteIndex = static_cast<uint32_t>(globalCfg.numSites > 0 ? globalCfg.numSites : 0);
        req->siteCfg = wxfevhUndefinedSite();
        // The normalised host lives in a buffer the next normalisation
        // overwrites: the request keeps its own copy.
        wxtx copy = wxfeTx("", 0);
        if (host->len) {
            char *p = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(host->len + 1), nullptr, WXMM_COMMENT));
            memcpy(p, host->ptr, host->len);
            p[host->len] = '\0';
            copy = wxtx{host->len, p};
        }
        (void)wxhtreqSetHostName(req->trans.pRequest, &copy);
        (void)wxhtreqSetSiteName(req->trans.pRequest, &copy);
    }
}
}  // namespace

const XMLCfg_SiteCfgT *wxfevhUndefinedSite(void)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    return g && g->globalSite ? g->globalSite : &x_Undefined;
}

int wxfevhResolveSiteNameAndConfig(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *uri = wxhtreqGetURI(hr);
    if (!uri || !uri->ptr || uri->len == 0) return 0;
    wxhturlT url;
    wxhturlInit(&url);
    const int parsed = (uri->len > 7 && (strncasecmp(uri->ptr, "http://", 7) == 0 || strncasecmp(uri->ptr, "https://", 8) == 0))
                           ? wxhturlParseF(&url, 1, uri) != 0
                           : 0;
    const int urlHost = parsed && url.host.ptr && url.host.len;
    wxfevhSetSiteSSL_x(req, urlHost ? &url : nullptr);
    wxtx host = wxfeTx("", 0), path;
    if (urlHost) {
        host = url.host;
        const wxtx *rel = wxhtreqGetRelativeURI(hr, 0);
        path = rel && rel->ptr && rel->len ? *rel : wxfeTx("/", 1);
    } else {
        wxhthdrItemT *h = wxhtreqFindHeader(hr, wxhtH_Host);
        if (h) host = h->value;
        path = *uri;
    }
    const wxtx defPort = req->bRequestIsSSL ? wxfeTx("443", 3) : wxfeTx("80", 2);
    wxtx norm{0, nullptr};
    if (host.len) {
        wxtxurlNormalizeHost(&norm, 0, &host, req->ppiPort ? req->ppiPort->port : 0, &defPort);
    } else {
        const XMLCfg_SiteCfgT *d = XMLCfg_GetDefaultSiteCfg(globalCfg.siteCfgs, globalCfg.numSites);
        norm = d ? d->siteHostPort : wxfeTx("", 0);
    }
    if (!norm.ptr) norm = wxfeTx("", 0);
    wxfevhResolveSiteAndSetReq_x(req, &norm, &path);
    req->accessLogSiteCfg = req->siteCfg;
    return 1;
}
