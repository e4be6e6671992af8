// Sites, the all-other-sites record and virtual-host maps: their records,
// the site key by which requests find a site, and the default site.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstdio>
#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "vek.h"

namespace {
wxtx x_Copy(const char *t, wxmmCtx *mctx)
{
    wxtx v{0, nullptr};
    if (!t) return v;
    v.ptr = wxstrzCopyToMemctxF(mctx, t);
    v.len = static_cast<uint32_t>(strlen(t));
    return v;
}

// The host key of a name and port text, NUL-terminated, in mctx.
wxtx x_HostKey(const char *name, const char *portText, wxmmCtx *mctx)
{
    char *bracketed = XMLCfg_PrepareAddrForNormalization(name, s_pConfigTempCtx ? s_pConfigTempCtx : mctx);
    wxtx host{static_cast<uint32_t>(strlen(bracketed)), bracketed};
    wxtx port{static_cast<uint32_t>(strlen(portText)), const_cast<char *>(portText)};
    wxtx out{0, nullptr};
    wxtxurlNormalizeHost(&out, 1, &host, 0, &port);
    wxtx key{0, nullptr};
    key.ptr = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(out.len + 1), &initValZero_wxmmg, WXMM_COMMENT));
    memcpy(key.ptr, out.ptr, out.len);
    key.len = out.len;
    if (bracketed != name) wxmmFreeF(bracketed, WXMM_COMMENT);
    return key;
}

XMLCfg_EsiT *x_DefaultEsi(XMLCfg_GlobalT *rec, wxmmCtx *mctx)
{
    auto *e = x_New<XMLCfg_EsiT>(mctx);
    if (rec && rec->globalEsi) {
        *e = *rec->globalEsi;
    } else {
        e->propagateRaw = 1;
        e->includeDepthMax = 10;
        e->processXsltWithEsi = 0;
        e->xsltMaxSteps = XMLCfg_XsltMaxStepsDefault;
        e->xsltMaxMemory = XMLCfg_XsltMaxMemoryDefault;
        e->xsltMaxOutput = XMLCfg_XsltMaxOutputDefault;
    }
    return e;
}

void x_Esi(pdehCtx *ex, VezNode *c, XMLCfg_EsiT *e)
{
    IsValidYesOrNo(x_Attr(c, "PROPAGATERAW"), &e->propagateRaw);
    IsValidYesOrNo(x_Attr(c, "PROCESS_XSLT_WITH_ESI"), &e->processXsltWithEsi);
    const char *d = x_Attr(c, "INCLUDEDEPTHMAX");
    if (d) e->includeDepthMax = GetUnsignedInteger(ex, d, c, "INCLUDEDEPTHMAX");
    if ((d = x_Attr(c, "XSLTMAXSTEPS"))) e->xsltMaxSteps = GetUnsignedInteger(ex, d, c, "XSLTMAXSTEPS");
    if ((d = x_Attr(c, "XSLTMAXMEMORY"))) e->xsltMaxMemory = GetUnsignedInteger(ex, d, c, "XSLTMAXMEMORY");
    if ((d = x_Attr(c, "XSLTMAXOUTPUT"))) e->xsltMaxOutput = GetUnsignedInteger(ex, d, c, "XSLTMAXOUTPUT");
}

// COMPRESSION ENABLED: a word that is neither YES nor NO gives 0.
uint32_t x_Compression(VezNode *c)
{
    uint32_t v = 0;
    const char *w = x_Attr(c, "ENABLED");
    if (!w) return 1;
    IsValidYesOrNo(w, &v);
    return v;
}

// The record for the older readers; made when the site starts so that
// its rules can point at it, filled when the site is complete.
XMLCfg_SiteT *x_Legacy(XMLCfg_SiteCfgT *s, wxmmCtx *mctx)
{
    XMLCfg_SiteT *l = s->legacy ? s->legacy : x_New<XMLCfg_SiteT>(mctx);
    l->siteId = s->siteID;
    l->siteIdText = s->siteIDBuf;
    l->siteIdTextLen = static_cast<uint32_t>(s->siteIDBufLen);
    l->port = s->portNum;
    l->defaultSite = s->isDefault;
    l->hostKey = s->siteHostPort;
    l->errorPages = s->errorPages ? s->errorPages->legacy : nullptr;
    l->cfg = s;
    s->legacy = l;
    return l;
}
}  // namespace

char *XMLCfg_PrepareAddrForNormalization(const char *name, wxmmCtx *mctx)
{
    if (!name || !strchr(name, ':')) return const_cast<char *>(name);
    size_t n = strlen(name);
    char *b = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(n + 3), nullptr, WXMM_COMMENT));
    b[0] = '[';
    memcpy(b + 1, name, n);
    b[n + 1] = ']';
    b[n + 2] = '\0';
    return b;
}

XMLCfg_SiteCfgT *XMLCfg_Process_Site(pdehCtx *ex, VezNode *e, uint32_t index, VezCtx *, XMLCfg_GlobalT *rec,
                                     XMLCfg_AccessLogStylesT *styles, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SiteCfgT>(mctx);
    s->vindlerDefaultRule = x_New<XMLCfg_VindlerInstRuleT>(mctx);
    s->siteID = index + 1;
    s->siteIDBufLen = snprintf(s->siteIDBuf, 12, "%u", s->siteID);
    s->legacy = x_New<XMLCfg_SiteT>(mctx);
    s->compressionEnabled = 1;
    s->ioLogEnabled = 1;

    s->isDefault = x_Is(x_Attr(e, "ISDEFAULT"), "YES");
    const char *v = x_Attr(e, "VINDLERONPERSITE");
    s->vindlerOnPerSite = v ? x_Is(v, "YES") : 1;
    s->vindlerDefaultRule->include = s->vindlerOnPerSite;
    const char *sa = x_Attr(e, "SITE_AUTHENTICATION");
    if (sa && !IsValidSiteAuthen(sa, &s->siteAuthentication))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SITE_AUTHENTICATION", sa));
    s->authenticationType = x_Is(x_Attr(e, "AUTHENTICATIONTYPE"), "DIGEST") ? XMLCfg_AuthTypeDigest : XMLCfg_AuthTypeBasic;
    s->aclScheme = x_Is(x_Attr(e, "ACL_SCHEME"), "TAVRIN_FERRIX") ? 2 : 1;
    s->aclDocExpirationTime = x_Num(ex, e, "ACLDOC_EXPIRATIONTIME", "7200");
    s->aclSessionExpirationTime = x_Num(ex, e, "ACLSESSION_EXPIRATIONTIME", "1200");
    // The repository account of secure caching's fetches; repositories
    // set up for the cache know it by these defaults.
    const char *ru = x_Attr(e, "REPOSITORY_USER");
    const char *rp = x_Attr(e, "REPOSITORY_PASSWORD");
    s->repositoryUser = wxstrzCopyToMemctxF(mctx, ru ? ru : "marlpost");
    s->repositoryPassword = wxstrzCopyToMemctxF(mctx, rp ? rp : "plovtrum");
    const char *ssl = x_Attr(e, "SSLONLYPREFIX");
    if (ssl && *ssl) {
        s->siteSSLOnlyPrefix = wxstrzCopyToMemctxF(mctx, ssl);
        s->siteSSLOnlyPrefixLen = static_cast<uint32_t>(strlen(ssl));
    }
    const char *cc = x_Attr(e, "CLIENT_CERT");
    if (cc && !IsValidClientCert(cc, &s->clientCert))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "CLIENT_CERT", cc));
    const char *bl = x_Attr(e, "REQUESTBACKLOGTIMELIMIT");
    // No time limit on a site's waiting requests is kept yet: a limit set
    // would be ignored, so any value refuses the configuration.
    if (bl) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "REQUESTBACKLOGTIMELIMIT", bl));
    s->backlogTimeLimit = -1;
    const char *name = XMLCfg_GetRequiredAttribute(ex, e, "NAME");
    const char *port = XMLCfg_GetRequiredAttribute(ex, e, "PORT");
    s->siteName = x_Copy(name, mctx);
    s->portNum = GetPortNum(ex, port, e, "PORT");
    s->sitePortText = x_Copy(port, mctx);
    const char *url = x_Attr(e, "URL");
    if (url) {
        SiteUrlPrefixValid(ex, url, e, "URL");
        size_t ul = strlen(url);
        if (ul > 1) {
            wxmmCtx *tmp = s_pConfigTempCtx ? s_pConfigTempCtx : mctx;
            uint32_t cap = static_cast<uint32_t>(3 * ul + 1);
            char *buf = static_cast<char *>(wxmmMallocF(tmp, static_cast<int32_t>(cap), &initValZero_wxmmg, WXMM_COMMENT));
            wxtx enc{cap, buf}, src{static_cast<uint32_t>(ul), const_cast<char *>(url)}, norm{0, nullptr};
            if (!wxtxurlEncode(&enc, 1, &src, 0) || !wxtxurlNormalizeURI(&norm, wxtxurlDecodeKeepSpace, 1, &enc, 0))
                XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "URL", url));
            s->siteUrlPrefix.ptr = static_cast<char *>(
                wxmmMallocF(mctx, static_cast<int32_t>(norm.len + 1), &initValZero_wxmmg, WXMM_COMMENT));
            memcpy(s->siteUrlPrefix.ptr, norm.ptr, norm.len);
            s->siteUrlPrefix.len = norm.len;
            wxmmFreeF(buf, WXMM_COMMENT);
            if (rec) ++rec->numSitesWithUrlPrefix;
        }
    }
    s->siteHostPort = x_HostKey(name, port, mctx);
    s->siteKey.len = s->siteHostPort.len + s->siteUrlPrefix.len;
    s->siteKey.ptr = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(s->siteKey.len + 1), &initValZero_wxmmg, WXMM_COMMENT));
    memcpy(s->siteKey.ptr, s->siteHostPort.ptr, s->siteHostPort.len);
    if (s->siteUrlPrefix.len) memcpy(s->siteKey.ptr + s->siteHostPort.len, s->siteUrlPrefix.ptr, s->siteUrlPrefix.len);
    if (rec && s->siteKey.len + 1 > rec->maxSiteKeyLen) rec->maxSiteKeyLen = s->siteKey.len + 1;

    XMLCfg_GlobalCachingRulesT *gcr = rec ? rec->globalCachingRules : nullptr;
    s->aliases = x_NewArray<XMLCfg_SiteAliasT>(mctx, x_Count(e, "ALIAS"));
    s->vhostMapRefs = x_NewArray<XMLCfg_VHostMapRefT>(mctx, x_Count(e, "VHOSTMAPREF"));
    s->accessLogs = x_NewArray<XMLCfg_AccessLogT *>(mctx, x_Count(e, "ACCESSLOG"));
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "ALIAS")) {
            XMLCfg_SiteAliasT &a = s->aliases[s->numAliases++];
            const char *an = XMLCfg_GetRequiredAttribute(ex, c, "NAME");
            const char *ap = XMLCfg_GetRequiredAttribute(ex, c, "PORT");
            a.name = x_Copy(an, mctx);
            a.portNum = GetPortNum(ex, ap, c, "PORT");
            a.portText = x_Copy(ap, mctx);
            a.aliasHostPort = x_HostKey(an, ap, mctx);
        } else if (x_Is(n, "ERRORPAGES")) {
            s->errorPages = XMLCfg_Process_ErrorPages(ex, c, mctx);
        } else if (x_Is(n, "VHOSTMAPREF")) {
            s->vhostMapRefs[s->numVHostMapRefs++].vhostMapId = XMLCfg_CopyRequiredAttribute(ex, c, "VHOSTMAPID", mctx);
        } else if (x_Is(n, "SESSIONS")) {
            s->sessions = XMLCfg_Process_Sessions(ex, c, 0, gcr ? gcr->sessions : nullptr, mctx);
        } else if (x_Is(n, "CACHEABILITY")) {
            s->cacheability = XMLCfg_Process_Cacheability(ex, c, gcr ? &gcr->expirationRules : nullptr,
                                                          gcr ? &gcr->mvCookieRules : nullptr,
                                                          gcr ? gcr->sessions : nullptr, s->sessions, s, mctx);
        } else if (x_Is(n, "ACCESSLOG")) {
            XMLCfg_AccessLogT *l = XMLCfg_Process_AccessLog(ex, c, styles, mctx);
            s->accessLogs[s->numAccessLogs++] = l;
            if (l->enabled && rec) ++rec->numEnabledSiteAccessLogs;
        } else if (x_Is(n, "VINDLERINSTRUMENTATION")) {
            s->vindlerInstrumentation = XMLCfg_Process_VindlerInst(ex, c, mctx);
        } else if (x_Is(n, "REQUEST_FILTERS")) {
            s->hasRequestFilters = 1;
            s->requestFilters = XMLCfg_Process_RequestFilters(ex, c, s);
        } else if (x_Is(n, "COMPRESSION")) {
            s->compressionEnabled = x_Compression(c);
        } else if (x_Is(n, "ESI")) {
            s->esi = x_DefaultEsi(rec, mctx);
            x_Esi(ex, c, s->esi);
        }
    }
    if (!s->esi) s->esi = x_DefaultEsi(rec, mctx);
    if (!s->errorPages && gcr) s->errorPages = gcr->errorPages;
    if (!s->vindlerInstrumentation) {
        s->vindlerInstrumentation = x_New<XMLCfg_VindlerInstT>(mctx);
        s->vindlerInstrumentation->templateControl = 1;
    }
    if (s->sessions && !s->sessions->binding && gcr && gcr->sessions && gcr->sessions->binding)
        s->sessions->binding = gcr->sessions->binding;
    const char *mv = x_Attr(e, "MAX_VERSIONS_PER_DOC");
    s->maxVersionsPerDoc = mv ? GetUnsignedIntegerInRange(ex, e, "MAX_VERSIONS_PER_DOC", 1, 4294967295u) : 5;
    x_Legacy(s, mctx);
    return s;
}

XMLCfg_SiteCfgT *XMLCfg_Process_AllOtherSitesSite(pdehCtx *ex, VezNode *e, XMLCfg_GlobalT *rec, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SiteCfgT>(mctx);
    s->compressionEnabled = 1;
    s->ioLogEnabled = 1;
    s->siteIDBufLen = snprintf(s->siteIDBuf, 12, "0");
    for (VezNode *c = e ? VezGetFirstChild(e) : nullptr; c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "REQUEST_FILTERS")) {
            s->hasRequestFilters = 1;
            s->requestFilters = XMLCfg_Process_RequestFilters(ex, c, s);
        } else if (x_Is(n, "COMPRESSION")) {
            s->compressionEnabled = x_Compression(c);
        } else if (x_Is(n, "ESI")) {
            s->esi = x_DefaultEsi(rec, mctx);
            x_Esi(ex, c, s->esi);
        }
    }
    if (!s->esi) s->esi = x_DefaultEsi(rec, mctx);
    x_Legacy(s, mctx);
    return s;
}

XMLCfg_VirtualHostMapT *XMLCfg_Process_VirtualHostMap(pdehCtx *ex, VezNode *e, XMLCfg_OriginServerT **servers,
                                                      int32_t numServers, uint32_t index, VezCtx *, wxmmCtx *mctx)
{
    auto *m = x_New<XMLCfg_VirtualHostMapT>(mctx);
    const char *id = x_Attr(e, "ID");
    if (id) {
        m->mapId = wxstrzCopyToMemctxF(mctx, id);
        m->mapIdLen = static_cast<uint32_t>(strlen(id));
    }
    m->mapIndex = index;
    m->mapName = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    m->mapPortText = XMLCfg_CopyRequiredAttribute(ex, e, "PORT", mctx);
    // A port that is not a number would make the map unreachable without
    // a word; refuse it like any other bad value.
    if (!IsValidPortNum(m->mapPortText, &m->mapPort))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_port_num", NODE_ATTR_AND_VALUE(e, "PORT", m->mapPortText));
    const char *url = x_Attr(e, "URL");
    if (url) {
        MappingUrlPrefixValid(ex, url, e, "URL");
        uint32_t ul = static_cast<uint32_t>(strlen(url));
        char *buf = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(3 * ul + 1), &initValZero_wxmmg, WXMM_COMMENT));
        wxtx enc{3 * ul + 1, buf}, src{ul, const_cast<char *>(url)}, dec{0, nullptr};
        wxtxurlEncode(&enc, 1, &src, 0);
        dec = {3 * ul + 1, buf};
        wxtxurlDecode(&dec, 1, wxtxurlDecodeKeepSpace, &enc, 0);
        m->mapUrlPrefix = buf;
    } else {
        m->mapUrlPrefix = wxstrzCopyToMemctxF(mctx, "");
    }
    const char *nm = m->mapName;
    int br = strchr(nm, ':') != nullptr;
    size_t hpLen = strlen(nm) + (br ? 2 : 0) + 1 + strlen(m->mapPortText);
    m->mapHostPort = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(hpLen + 1), nullptr, WXMM_COMMENT));
    snprintf(m->mapHostPort, hpLen + 1, br ? "[%s]:%s" : "%s:%s", nm, m->mapPortText);
    size_t kLen = hpLen + strlen(m->mapUrlPrefix);
    m->mapKey = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(kLen + 1), nullptr, WXMM_COMMENT));
    snprintf(m->mapKey, kLen + 1, "%s%s", m->mapHostPort, m->mapUrlPrefix);

    m->hosts = x_NewArray<XMLCfg_OriginServerT *>(mctx, x_Count(e, "HOSTREF"));
    for (VezNode *c = XMLCfg_FirstChildElement(e, "HOSTREF"); c; c = XMLCfg_NextSiblingElement(c, "HOSTREF")) {
        const char *hid = XMLCfg_GetRequiredAttribute(ex, c, "HOSTID");
        XMLCfg_OriginServerT *found = nullptr;
        for (int32_t i = 0; i < numServers && !found; ++i)
            if (servers[i] && x_Is(servers[i]->id, hid)) found = servers[i];
        if (!found) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(c, "HOSTID", hid));
        m->hosts[m->numHosts++] = found;
    }
    for (uint16_t i = 1; i < m->numHosts; ++i)
        if (m->hosts[i]->sslType != m->hosts[i - 1]->sslType) {
            wxlgReport_Inform(13001, wxlgModConfig, wxlgSevAlert, m->mapKey);
            QuenvarExit(1, __FILE__, __LINE__);
        }
    const char *exc = x_Attr(e, "EXCLUDE");
    m->exclude = x_Is(exc, "ESI") ? 2 : x_Is(exc, "NON_ESI") ? 1 : 0;
    m->queueSize = x_Num(ex, e, "QUEUESIZE", "0");
    return m;
}

XMLCfg_SiteCfgT *XMLCfg_GetDefaultSiteCfg(XMLCfg_SiteCfgT **sites, int32_t numSites)
{
    for (int32_t i = 0; i < numSites; ++i)
        if (sites[i] && sites[i]->isDefault) return sites[i];
    return numSites > 0 ? sites[0] : nullptr;
}

XMLCfg_SiteT *XMLCfg_GetDefaultSite(XMLCfg_GlobalT *rec)
{
    if (!rec || !rec->sites) return nullptr;
    int32_t n = static_cast<int32_t>(rec->siteCount ? rec->siteCount : static_cast<uint32_t>(rec->numSites));
    for (int32_t i = 0; i < n; ++i)
        if (rec->sites[i] && rec->sites[i]->defaultSite) return rec->sites[i];
    return n > 0 ? rec->sites[0] : nullptr;
}
