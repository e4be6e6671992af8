// The GENERAL section: cluster, origin servers, watchdog, compression, the
// invalidation index, the monitoring cookie policy, the security settings
// and the virtual-host maps, read after all the origin servers.
#include <cstring>

#include "config/admcfg_walk.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "string/wxstr.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
using cfgwalk::Attr;
using cfgwalk::Count;
using cfgwalk::ExactlyYes;
using cfgwalk::YesNo;
using cfgwalk::Copy;
using cfgwalk::Is;
using cfgwalk::New;

const uint32_t kDefaultThrottleTimeout = 20;
const uint32_t kDefaultCompressionLevel = 1;
const int32_t  kDefaultGlueCookiePolicy = 1;
const uint32_t kDefaultMaxSearchKeys = 20;

XMLCfg_ClusterT *x_Cluster(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *c = New<XMLCfg_ClusterT>(mctx);
    c->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    c->quorum = GetRequiredUnsignedInteger(ex, e, "QUORUM");
    c->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    c->pingInterval = GetRequiredUnsignedInteger(ex, e, "PINGINTERVAL");
    c->pingRetry = GetRequiredUnsignedInteger(ex, e, "PINGRETRY");
    c->propagateInvalidation = YesNo(XMLCfg_GetRequiredAttribute(ex, e, "PROPAGATE_INVALIDATION"), 0);
    int32_t n = 0;
    for (VezNode *i = XMLCfg_FirstChildElement(e, nullptr); i; i = XMLCfg_NextSiblingElement(i, nullptr))
        n += Str_stricmp(XMLCfg_NodeName(i), "CLUSTERINFO") == 0;
    c->info = New<XMLCfg_ClusterInfoT>(mctx, n);
    for (VezNode *i = XMLCfg_FirstChildElement(e, nullptr); i; i = XMLCfg_NextSiblingElement(i, nullptr)) {
        if (Str_stricmp(XMLCfg_NodeName(i), "CLUSTERINFO") != 0) continue;
        c->info[c->numInfo].name = XMLCfg_CopyRequiredAttribute(ex, i, "NAME", mctx);
        c->info[c->numInfo].value = XMLCfg_CopyRequiredAttribute(ex, i, "VALUE", mctx);
        ++c->numInfo;
    }
    return c;
}

const char *x_RangeKeyLoadLimit(void) { return "marlpost:cfg:out_of_range(1,32767)"; }

void x_Host(pdehCtx *ex, VezNode *e, XMLCfg_OriginServerT *all, int32_t index, wxmmCtx *mctx)
{
    XMLCfg_OriginServerT *h = &all[index];
    const char *name = XMLCfg_GetRequiredAttribute(ex, e, "NAME");
    const char *port = XMLCfg_GetRequiredAttribute(ex, e, "PORT");
    for (int32_t i = 0; i < index; ++i)
        if (strcmp(all[i].name, name) == 0 && strcmp(all[i].portText, port) == 0) {
            wxlgReport_Inform(13119, wxlgModConfig, wxlgSevAlert, name, port);
            QuenvarExit(1, __FILE__, __LINE__);
        }
    const uint32_t pingInterval = GetRequiredUnsignedInteger(ex, e, "PINGINTERVAL");
    const uint32_t numRetry = GetRequiredUnsignedInteger(ex, e, "NUMRETRY");
    const char *osState = XMLCfg_GetRequiredAttribute(ex, e, "OSSTATE");
    const char *isProxy = Attr(e, "ISPROXY");
    const char *throttle = Attr(e, "THROTTLETIMEOUT");
    const char *serverType = Attr(e, "SERVERTYPE");

    h->name = Copy(mctx, name);
    h->id = XMLCfg_CopyRequiredAttribute(ex, e, "ID", mctx);
    h->index = index;
    h->port = GetPortNum(ex, port, e, "PORT");
    h->portText = Copy(mctx, port);
    const char *ll = XMLCfg_GetRequiredAttribute(ex, e, "LOADLIMIT");
    h->loadLimit = GetUnsignedInteger(ex, ll, e, "LOADLIMIT");
    if (h->loadLimit < 1 || h->loadLimit > 32767)
        XMLCFG_THROW(ex, x_RangeKeyLoadLimit(), NODE_ATTR_AND_VALUE(e, "LOADLIMIT", ll));
    h->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    h->pingInterval = pingInterval;
    h->numRetry = numRetry;
    h->osStateOn = strcmp(osState, "ON") == 0;
    h->isProxy = isProxy && strcmp(isProxy, "YES") == 0;
    if (h->isProxy) {
        h->proxyUserName = XMLCfg_CopyAttribute(e, "PROXYUSERNAME", mctx);
        h->proxyPassword = XMLCfg_CopyAttribute(e, "PROXYPASSWORD", mctx);
        const char *plain = Attr(e, "ISPROXYPASSWORDPLAINTEXT");
        // Stored obscured: turned back in place.  A damaged form leaves
        // an empty password, never the obscured text.
        if (h->proxyPassword && plain && strcmp(plain, "NO") == 0)
            (void)wxseprpwDecryptProxyPassword(h->proxyPassword, h->proxyPassword);
    }
    h->sslEnabledText = XMLCfg_CopyRequiredAttribute(ex, e, "SSLENABLED", mctx);
    uint32_t ssl;
    if (!::IsValidSSLType(h->sslEnabledText, &ssl))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SSLENABLED", h->sslEnabledText));
    h->sslType = static_cast<int32_t>(ssl);
    h->throttleTimeout = throttle ? GetUnsignedInteger(ex, throttle, e, "THROTTLETIMEOUT") : kDefaultThrottleTimeout;
    h->serverType = 0;
    if (serverType) {
        if (Str_stricmp(serverType, "Brindlex") != 0)
            XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SERVERTYPE", serverType));
        h->serverType = 1;
    }
}

XMLCfg_WatchdogT *x_Watchdog(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *w = New<XMLCfg_WatchdogT>(mctx);
    w->enabled = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, e, "ENABLE"));
    w->pingEnabled = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, e, "PINGENABLED"));
    w->pingInterval = GetRequiredUnsignedInteger(ex, e, "PINGINTERVAL");
    w->pingTimeout = GetRequiredUnsignedInteger(ex, e, "PINGTIMEOUT");
    w->pingRetry = GetRequiredUnsignedInteger(ex, e, "PINGRETRY");
    w->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    return w;
}

XMLCfg_InvalidationIndexT *x_InvalidationIndex(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *ix = New<XMLCfg_InvalidationIndexT>(mctx);
    ix->querySegDelim = Copy(mctx, Attr(e, "QUERYSEGDELIM") ? Attr(e, "QUERYSEGDELIM") : "&");
    ix->queryValueDelim = Copy(mctx, Attr(e, "QUERYVALUEDELIM") ? Attr(e, "QUERYVALUEDELIM") : "=");
    ix->params = New<XMLCfg_IndexParamT>(mctx, Count(e, "INDEXPARAM"));
    for (VezNode *p = XMLCfg_FirstChildElement(e, "INDEXPARAM"); p; p = XMLCfg_NextSiblingElement(p, "INDEXPARAM")) {
        XMLCfg_IndexParamT *q = &ix->params[ix->numParams++];
        q->name = XMLCfg_CopyAttribute(p, "NAME", mctx);
        q->value = XMLCfg_CopyRequiredAttribute(ex, p, "VALUE", mctx);
        q->option = XMLCfg_CopyAttribute(p, "OPTION", mctx);
    }
    return ix;
}

int32_t x_GlueCookiePolicy(const char *w)
{
    if (!w) return kDefaultGlueCookiePolicy;
    if (strcmp(w, "SELECTIVEWITHTAGGING") == 0) return 1;
    if (strcmp(w, "ALWAYS") == 0) return 2;
    if (strcmp(w, "NEVER") == 0) return 3;
    return 0;
}

}  // namespace

namespace cfgwalk {
char *NormalisedPrefix(const char *url, wxmmCtx *mctx, char **decoded)
{
    const size_t len = strlen(url);
    const uint32_t size = static_cast<uint32_t>(3 * len + 1);
    char *enc = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
    uint32_t encLen = 0;
    if (!Utl_URLEncodeString(enc, size, &encLen, url, static_cast<uint32_t>(len))) {
        wxmmFreeF(enc, WXMM_COMMENT);
        return Copy(mctx, url);
    }
    enc[encLen < size ? encLen : size - 1] = '\0';
    char *dec = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
    int32_t decLen = 0;
    char *out = Utl_URLDecodeStringEncodeSpace(dec, &decLen, enc, static_cast<int32_t>(strlen(enc)));
    char *kept = Copy(mctx, out ? dec : enc);
    if (decoded) {
        out = Utl_URLDecodeString(dec, &decLen, enc, static_cast<int32_t>(strlen(enc)), 0);
        *decoded = Copy(mctx, out ? dec : enc);
    }
    wxmmFreeF(dec, WXMM_COMMENT);
    wxmmFreeF(enc, WXMM_COMMENT);
    return kept;
}

char *Join(wxmmCtx *mctx, const char *a, const char *b, const char *c, const char *d)
{
    const size_t n = strlen(a) + strlen(b) + strlen(c) + strlen(d) + 1;
    char *p = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    snprintf(p, n, "%s%s%s%s", a, b, c, d);
    return p;
}
}  // namespace cfgwalk

XMLCfg_VirtualHostMapT *XMLCfg_Process_VirtualHostMap(pdehCtx *ex, VezNode *map, XMLCfg_OriginServerT *hosts,
                                                      int32_t numHosts, VezCtx *, wxmmCtx *mctx)
{
    auto *v = New<XMLCfg_VirtualHostMapT>(mctx);
    v->name = XMLCfg_CopyRequiredAttribute(ex, map, "NAME", mctx);
    v->portText = XMLCfg_CopyRequiredAttribute(ex, map, "PORT", mctx);
    uint32_t port = 0;
    v->port = ::IsValidUInteger(v->portText, &port) && port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    const char *url = Attr(map, "URL");
    if (url && url[0] != '/' && strcmp(url, "*") != 0)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_port_num", NODE_ATTR_AND_VALUE(map, "URL", url));
    v->urlPrefix = url ? cfgwalk::NormalisedPrefix(url, mctx, nullptr) : Copy(mctx, "");
    v->hostPort = cfgwalk::Join(mctx, v->name, ":", v->portText, "");
    v->key = cfgwalk::Join(mctx, v->name, ":", v->portText, v->urlPrefix);
    const int n = Count(map, "HOSTREF");
    v->hosts = New<XMLCfg_OriginServerT *>(mctx, n);
    for (VezNode *r = XMLCfg_FirstChildElement(map, "HOSTREF"); r; r = XMLCfg_NextSiblingElement(r, "HOSTREF")) {
        const char *id = XMLCfg_GetRequiredAttribute(ex, r, "HOSTID");
        XMLCfg_OriginServerT *found = nullptr;
        for (int32_t i = 0; i < numHosts && !found; ++i)
            if (strcmp(hosts[i].id, id) == 0) found = &hosts[i];
        if (!found) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(r, "HOSTID", id));
        v->hosts[v->numHosts++] = found;
    }
    for (uint16_t i = 1; i < v->numHosts; ++i)
        if (v->hosts[i]->sslType != v->hosts[i - 1]->sslType) {
            wxlgReport_Inform(13001, wxlgModConfig, wxlgSevAlert, v->key);
            QuenvarExit(1, __FILE__, __LINE__);
        }
    const char *ex2 = Attr(map, "EXCLUDE");
    v->exclude = ex2 && strcmp(ex2, "ESI") == 0 ? 2 : ex2 && strcmp(ex2, "NON_ESI") == 0 ? 1 : 0;
    v->queueSize = GetRequiredUnsignedInteger(ex, map, "QUEUESIZE");
    return v;
}

void XMLCfg_Process_GeneralNode(pdehCtx *ex, XMLCfg_ConfigT *rec, VezCtx *doc, VezNode *general, wxmmCtx *mctx)
{
    const int hosts = Count(general, "HOST");
    rec->sites = New<XMLCfg_SiteT>(mctx, Count(general, "SITE"));
    rec->numSites = 0;
    rec->maxSiteKeyLen = 0;
    rec->originServers = New<XMLCfg_OriginServerT>(mctx, hosts);
    rec->numOriginServers = 0;
    rec->accessLogs = New<XMLCfg_AccessLogT>(mctx, Count(general, "ACCESSLOG"));
    rec->numAccessLogs = 0;
    int32_t *policy = nullptr;
    for (VezNode *c = XMLCfg_FirstChildElement(general, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "ENDUSERMONITORING")) {
            policy = New<int32_t>(mctx);
            *policy = x_GlueCookiePolicy(Attr(c, "EUMGLUECOOKIEPOLICY"));
        } else if (Is(c, "CLUSTER")) {
            rec->cluster = x_Cluster(ex, c, mctx);
        } else if (Is(c, "SECURITY")) {
            rec->security = marlposta::XMLCfg_Process_Security(ex, c, mctx);
        } else if (Is(c, "COMPRESSION")) {
            auto *level = New<uint32_t>(mctx);
            *level = GetRequiredUnsignedInteger(ex, c, "LEVEL");
            rec->compressionLevel = level;
        } else if (Is(c, "INVALIDATIONINDEX")) {
            rec->invalidationIndex = x_InvalidationIndex(ex, c, mctx);
        } else if (Is(c, "WATCHDOG")) {
            rec->watchdog = x_Watchdog(ex, c, mctx);
        } else if (Is(c, "HOST")) {
            x_Host(ex, c, rec->originServers, rec->numOriginServers, mctx);
            ++rec->numOriginServers;
        } else if (Is(c, "GLOBALCACHINGRULES")) {
            rec->globalRules = marlposta::XMLCfg_Process_GlobalCachingRules(ex, c, doc, mctx);
        } else if (Is(c, "SITE")) {
            XMLCfg_SiteT *site = marlposta::XMLCfg_Process_Site(ex, c, rec->numSites, doc, rec->accessLogStyles, mctx);
            rec->sites[rec->numSites++] = *site;
            const uint32_t keyLen = static_cast<uint32_t>(strlen(site->key)) + 1;
            if (keyLen > rec->maxSiteKeyLen) rec->maxSiteKeyLen = keyLen;
        } else if (Is(c, "TWEAKINFO")) {
            s_pGeneralTweakInfoNode = c;
        } else if (Is(c, "EVENTLOG")) {
            rec->eventLog = marlposta::XMLCfg_Process_EventLog(ex, c, mctx);
        } else if (Is(c, "ACCESSLOGSTYLES")) {
            rec->accessLogStyles = marlposta::XMLCfg_Process_AccessLogStyles(ex, c, mctx);
        } else if (Is(c, "ACCESSLOG")) {
            marlposta::XMLCfg_Process_AccessLog(ex, c, rec->accessLogStyles, &rec->accessLogs[rec->numAccessLogs++], mctx);
        }
        // VIRTUALHOSTMAP elements are read below, against every HOST.
    }
    if (!policy) {
        policy = New<int32_t>(mctx);
        *policy = kDefaultGlueCookiePolicy;
    }
    rec->eumGlueCookiePolicy = policy;
    marlposta::XMLCfg_CheckAccessLogNames(rec);
    if (!rec->compressionLevel) {
        auto *level = New<uint32_t>(mctx);
        *level = kDefaultCompressionLevel;
        rec->compressionLevel = level;
    }
    // Without SEARCHKEYOPTIONS search keys are on, at most 20 a document.
    if (rec->globalRules && !rec->globalRules->searchKeyOptionsRead) {
        rec->globalRules->searchKeyOptions.enabled = 1;
        rec->globalRules->searchKeyOptions.maxKeysPerDoc = kDefaultMaxSearchKeys;
    }
    const int maps = Count(general, "VIRTUALHOSTMAP");
    rec->virtualHostMaps = New<XMLCfg_VirtualHostMapT>(mctx, maps);
    rec->numVirtualHostMaps = 0;
    for (VezNode *m = XMLCfg_FirstChildElement(general, "VIRTUALHOSTMAP"); m;
         m = XMLCfg_NextSiblingElement(m, "VIRTUALHOSTMAP")) {
        XMLCfg_VirtualHostMapT *v =
            XMLCfg_Process_VirtualHostMap(ex, m, rec->originServers, rec->numOriginServers, doc, mctx);
        rec->virtualHostMaps[rec->numVirtualHostMaps++] = *v;
    }
}

}  // namespace marlposta
