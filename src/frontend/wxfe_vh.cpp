// Site resolution: which configured site (virtual host) a request belongs
// to, by its normalised host and port and the sites' URL prefixes, in
// configuration order; the undefined site for a request that matches none.
#include "wxfe.h"

#include <cstring>
#include <strings.h>

#include "diagnostics/wxdg.h"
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
    // The same spelling, the usual case, is settled by the cheaper compare.
    return key->ptr && h->len == key->len &&
           (memcmp(h->ptr, key->ptr, h->len) == 0 || strncasecmp(h->ptr, key->ptr, h->len) == 0);
}

// The first site (and alias) whose host and prefix match; -1 for none.
// quiet: no trace of the match (a key's host, not a request's site).
int32_t x_Match(const wxtx *host, const wxtx *path, int32_t *alias, bool quiet = false)
{
    quiet = quiet || wxhtQuietParse;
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
            if (!quiet)
                wxlgReport_Inform(11331, wxlgModFrontend, wxlgSevTrace, s->siteKey.ptr ? s->siteKey.ptr : "");
            return i;
        }
        for (uint32_t j = 0; j < s->numAliases; ++j)
            if (x_HostIs(host, &s->aliases[j].aliasHostPort) && x_PrefixPasses(s, &p)) {
                *alias = static_cast<int32_t>(j);
                if (!quiet)
                    wxlgReport_Inform(11330, wxlgModFrontend, wxlgSevTrace, static_cast<int>(host->len), host->ptr,
                                      static_cast<int>(p.len), p.ptr,
                                      s->siteKey.ptr ? s->siteKey.ptr : "");
                return i;
            }
    }
    if (!quiet) wxlgReport_Inform(11352, wxlgModFrontend, wxlgSevTrace);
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
        const wxtx name = s->siteKey.ptr && s->siteKey.len ? s->siteKey : s->siteHostPort;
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

// The last host this thread normalised, as received, and its key: the
// requests of a kept connection name the same host, and a host's key
// depends on nothing but its bytes and the scheme's default port (not on
// the configuration), so the key is not formed again for it.  The key
// handed out stays until the thread's next normalisation of another
// host, as one in the normalisation's own buffer stays until the next.
constexpr uint32_t kHostMemoMax = 128;
struct x_HostMemoT {
    uint32_t ssl;
    uint32_t hostLen;   // 0: none yet
    uint32_t normLen;
    char     host[kHostMemoMax];
    char     norm[kHostMemoMax + 8];   // "host:" and the default port, terminated
};
thread_local x_HostMemoT t_hostMemo;

// The listening port's host normalisation: lower case, and the explicit
// port or the scheme's default.  An empty host stands for the default
// site.
wxtx x_NormalHost(const wxfeReqT *req, const wxtx &host)
{
    const wxtx defPort = req->bRequestIsSSL ? wxfeTx("443", 3) : wxfeTx("80", 2);
    wxtx norm{0, nullptr};
    x_HostMemoT &m = t_hostMemo;
    const uint32_t ssl = req->bRequestIsSSL ? 1 : 0;
    if (host.len && host.len == m.hostLen && ssl == m.ssl && memcmp(host.ptr, m.host, host.len) == 0)
        return wxtx{m.normLen, m.norm};
    if (host.len) {
        wxtxurlNormalizeHost(&norm, 0, &host, req->ppiPort ? req->ppiPort->port : 0, &defPort);
        if (norm.ptr && host.len <= kHostMemoMax && norm.len < sizeof m.norm) {
            memcpy(m.host, host.ptr, host.len);
            memcpy(m.norm, norm.ptr, norm.len);
            m.norm[norm.len] = '\0';
            m.hostLen = host.len;
            m.normLen = norm.len;
            m.ssl = ssl;
            return wxtx{m.normLen, m.norm};
        }
        m.hostLen = 0;
    } else {
        const XMLCfg_SiteCfgT *d = XMLCfg_GetDefaultSiteCfg(globalCfg.siteCfgs, globalCfg.numSites);
        norm = d ? d->siteHostPort : wxfeTx("", 0);
    }
    if (!norm.ptr) norm = wxfeTx("", 0);
    return norm;
}

// An absolute URI with a host: its host, and its relative part ("/" when
// empty) as the path; false for any other URI.
bool x_UrlHost(const wxtx *uri, wxhturlT *url)
{
    // Most URIs are paths: their first byte settles it.  The record is
    // read only when the answer is yes.
    const bool absolute = uri && uri->ptr && uri->len > 7 && (uri->ptr[0] == 'h' || uri->ptr[0] == 'H') &&
                          (strncasecmp(uri->ptr, "http://", 7) == 0 || strncasecmp(uri->ptr, "https://", 8) == 0);
    if (!absolute) return false;
    wxhturlInit(url);
    return wxhturlParseF(url, 1, uri) != 0 && url->host.ptr && url->host.len;
}

// The site the access log files a request under is the one of the URI as
// received: it needs a resolution of its own only when the URI was
// rewritten (the record holds another text) and some site keeps an
// access log of its own.
int wxfevhNeedResolveAccessLogSite_x(wxfeReqT *req)
{
    const XMLCfg_AccessLogDirT *dir = globalCfg.accessLogDir;
    if (!dir || !dir->enabled) return 0;
    // The cheap test first: most requests are not rewritten.
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *uri = wxhtreqGetURI(hr);
    const wxtx *orig = wxhtreqGetOrigURI(hr);
    if (!uri || !orig || uri->ptr == orig->ptr) return 0;
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) {
        const XMLCfg_SiteCfgT *s = globalCfg.siteCfgs[i];
        for (uint32_t k = 0; s && k < s->numAccessLogs; ++k)
            if (s->accessLogs[k] && s->accessLogs[k]->enabled) return 1;
    }
    return 0;
}

// Matches the host and path as the request's own resolution does, without
// statistics and without touching the request but for its access-log site.
void wxfevhResolveSiteForAccessLog_x(wxfeReqT *req, const wxtx *host, const wxtx *path)
{
    const wxtx norm = x_NormalHost(req, *host);
    int32_t alias = -1;
    const int32_t i = x_Match(&norm, path, &alias);
    req->accessLogSiteCfg = i >= 0 ? globalCfg.siteCfgs[i] : wxfevhUndefinedSite();
}

void wxfevhResolveSiteForOrigURI_x(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *orig = wxhtreqGetOrigURI(hr);
    if (!orig) {
        req->accessLogSiteCfg = req->siteCfg;
        return;
    }
    const uint32_t ssl = req->bRequestIsSSL;
    wxhturlT url;
    wxtx host = wxfeTx("", 0), path = *orig;
    if (x_UrlHost(orig, &url)) {
        req->bRequestIsSSL = wxhturlIsSSL(&url);
        host = url.host;
        path = url.uri.ptr && url.uri.len ? url.uri : wxfeTx("/", 1);
    } else if (wxhthdrItemT *h = wxhtreqFindHeader(hr, wxhtH_Host)) {
        host = h->value;
    }
    wxfevhResolveSiteForAccessLog_x(req, &host, &path);
    req->bRequestIsSSL = ssl;
}

// After the match: the access-log site.
void x_AccessLogSite(wxfeReqT *req)
{
    if (wxfevhNeedResolveAccessLogSite_x(req)) wxfevhResolveSiteForOrigURI_x(req);
    else req->accessLogSiteCfg = req->siteCfg;
}

// A request whose URI names its host (an absolute URI).
void wxfevhResolveSiteHostInURI_x(wxfeReqT *req, const wxhturlT *url)
{
    const wxtx *rel = wxhtreqGetRelativeURI(req->trans.pRequest, 0);
    const wxtx path = rel && rel->ptr && rel->len ? *rel : wxfeTx("/", 1);
    const wxtx norm = x_NormalHost(req, url->host);
    wxfevhResolveSiteAndSetReq_x(req, &norm, &path);
    x_AccessLogSite(req);
}

// A request whose host is its Host header's (or none).
void wxfevhResolveSiteNoHostInURI_x(wxfeReqT *req, const wxtx *uri)
{
    wxtx host = wxfeTx("", 0);
    if (wxhthdrItemT *h = wxhtreqFindHeader(req->trans.pRequest, wxhtH_Host)) host = h->value;
    const wxtx norm = x_NormalHost(req, host);
    wxfevhResolveSiteAndSetReq_x(req, &norm, uri);
    x_AccessLogSite(req);
}
}  // namespace

const XMLCfg_SiteCfgT *wxfevhUndefinedSite(void)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    return g && g->globalSite ? g->globalSite : &x_Undefined;
}

const XMLCfg_SiteCfgT *wxfevhResolveSiteAlias_wxhturl(void *, const wxhturlT *url)
{
    if (!url || !url->host.ptr || !url->host.len || !url->absPath.ptr || !url->absPath.len) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "site of a URL without host or path", wxdgasrtEnd);
        return wxfevhUndefinedSite();
    }
    const wxtx defPort = url->ssl ? wxfeTx("443", 3) : wxfeTx("80", 2);
    wxtx norm{0, nullptr};
    wxtxurlNormalizeHost(&norm, 0, &url->host, 0, &defPort);
    if (!norm.ptr) return wxfevhUndefinedSite();
    int32_t alias = -1;
    const int32_t i = x_Match(&norm, &url->absPath, &alias);
    return i >= 0 ? globalCfg.siteCfgs[i] : wxfevhUndefinedSite();
}

wxtx wxfevhKeyHost(const wxtx *host, const wxtx *path, int ssl, wxmmCtx *ctx)
{
    const wxtx defPort = ssl ? wxfeTx("443", 3) : wxfeTx("80", 2);
    wxtx norm{0, nullptr};
    wxtxurlNormalizeHost(&norm, 0, host, 0, &defPort);
    if (!norm.ptr) return wxtx{0, nullptr};
    int32_t alias = -1;
    const wxtx p = path && path->ptr && path->len ? *path : wxfeTx("/", 1);
    const int32_t i = x_Match(&norm, &p, &alias, true);
    if (i >= 0 && globalCfg.siteCfgs[i]->siteHostPort.ptr) return globalCfg.siteCfgs[i]->siteHostPort;
    // The normalised host lives in a buffer the next normalisation
    // overwrites.
    char *copy = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(norm.len + 1), nullptr, WXMM_COMMENT));
    if (!copy) return wxtx{0, nullptr};
    memcpy(copy, norm.ptr, norm.len);
    copy[norm.len] = '\0';
    return wxtx{norm.len, copy};
}

int wxfevhResolveSiteNameAndConfig(wxfeReqT *req)
{
    wxhtreqT *hr = req->trans.pRequest;
    const wxtx *uri = wxhtreqGetURI(hr);
    if (!uri || !uri->ptr || uri->len == 0) return 0;
    wxhturlT url;
    const bool urlHost = x_UrlHost(uri, &url);
    wxfevhSetSiteSSL_x(req, urlHost ? &url : nullptr);
    if (urlHost) wxfevhResolveSiteHostInURI_x(req, &url);
    else wxfevhResolveSiteNoHostInURI_x(req, uri);
    return 1;
}
