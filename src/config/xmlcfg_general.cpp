// The GENERAL section of marlpost.xml: cluster, end-user monitoring,
// streaming, compression, event log, invalidation index, watchdog, the
// cache-wide access logs, POST-body and cookie caches, global ESI and the
// origin servers; the dispatch of the larger elements to their walkers;
// the defaults, references and duplicate checks after the walk.  Also the
// log-directory settings of a CACHE element with their verbosity tables.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "security/wxse.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {

// A one-number setting is held through a pointer, so "not given" stays distinguishable as null;
// XMLCfg_Process_GeneralNode replaces such nulls with defaults after the walk.
uint32_t *x_NewWord(wxmmCtx *mctx, uint32_t v)
{
    uint32_t *w = x_New<uint32_t>(mctx);
    *w = v;
    return w;
}

// The pointers a walk collects, copied into the configuration context at
// the end.
template <typename T> T **x_Table(PA_PointerArray *pa, wxmmCtx *mctx, int32_t *count)
{
    // Only the pointers are copied. The records stay where their walkers allocated them, so the
    // collecting array can be freed afterwards. An empty collection gives a count of 0 and skips
    // the copy.
    int32_t n = PA_GetNumPopulated(pa);
    *count = n;
    T **out = x_NewArray<T *>(mctx, n);
    if (n > 0) memcpy(out, PA_GetActualArray(pa), sizeof(T *) * static_cast<size_t>(n));
    return out;
}

// ---- simple elements ------------------------------------------------------

uint32_t *x_EndUserMonitoring(VezNode *e, wxmmCtx *mctx)
{
    const char *w = static_cast<const char *>(VezGetAttribute(e, "EUMGLUECOOKIEPOLICY"));
    // Stays 0 for a word that is none of the three. An absent attribute is a different case: it
    // counts as SELECTIVEWITHTAGGING and gives 1, the same value XMLCfg_Process_GeneralNode uses
    // when the whole element is missing.
    uint32_t policy = 0;
    if (!w || strcmp(w, "SELECTIVEWITHTAGGING") == 0) policy = 1;
    else if (strcmp(w, "ALWAYS") == 0) policy = 2;
    else if (strcmp(w, "NEVER") == 0) policy = 3;
    return x_NewWord(mctx, policy);
}

// x_WalkChild later counts the CACHE elements in this record's numCaches, so a document whose
// GENERAL has no CLUSTER is refused at its first CACHE element.
XMLCfg_ClusterT *x_Cluster(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *c = x_New<XMLCfg_ClusterT>(mctx);
    c->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    c->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    // GetRequiredUb8Integer refuses a sign and values above INT64_MAX, so its signed result is
    // never negative and the cast changes nothing.
    c->pingInterval = static_cast<uint64_t>(GetRequiredUb8Integer(ex, e, "PINGINTERVAL"));
    c->pingRetry = GetRequiredUnsignedInteger(ex, e, "PINGRETRY");
    c->propagateInvalidation = XMLCfg_GetRequiredYesNo(ex, e, "PROPAGATE_INVALIDATION");
    // Both stay 0 during the walk; XMLCfg_ProcessQuenvarConfig stores the file's checksum in them
    // once the document has been accepted.
    c->configChecksum = 0;
    c->runningChecksum = 0;
    // Counting and filling go by the same element name, so the loop below cannot pass the end of
    // the array. numInfo is both the next free slot and the final count, and it relies on x_New
    // giving a zeroed record.
    int n = x_Count(e, "CLUSTERINFO");
    c->info = x_NewArray<XMLCfg_ClusterInfoT>(mctx, n);
    for (VezNode *i = XMLCfg_FirstChildElement(e, "CLUSTERINFO"); i; i = XMLCfg_NextSiblingElement(i, "CLUSTERINFO")) {
        c->info[c->numInfo].name = XMLCfg_CopyRequiredAttribute(ex, i, "NAME", mctx);
        c->info[c->numInfo].value = XMLCfg_CopyRequiredAttribute(ex, i, "VALUE", mctx);
        ++c->numInfo;
    }
    return c;
}

XMLCfg_EventLogT *x_EventLog(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = x_New<XMLCfg_EventLogT>(mctx);
    l->fileName = XMLCfg_CopyRequiredAttribute(ex, e, "FILENAME", mctx);
    l->gmt = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "TIMESTYLE"), "GMT") == 0;
    l->ecid = XMLCfg_GetRequiredYesNo(ex, e, "ECID");
    l->includeFiberId = XMLCfg_GetRequiredYesNo(ex, e, "INCLUDE_FIBERID");
    l->oldMode = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "MODE"), "OLD") == 0;
    const char *type = XMLCfg_GetRequiredAttribute(ex, e, "LOGTYPE");
    if (strcmp(type, "LEGACY") == 0) l->logType = 0;
    else if (strcmp(type, "EZHTEXT") == 0) l->logType = 1;
    else if (strcmp(type, "EZHXML") == 0) l->logType = 2;
    else wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, type, wxdgasrtEnd);
    // A null name asks for the first child element whatever it is called. ROLLOVER must therefore
    // come first; one standing behind another element does not satisfy the test.
    VezNode *ro = XMLCfg_FirstChildElement(e, nullptr);
    if (!ro || strcmp(XMLCfg_NodeName(ro), "ROLLOVER") != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "ROLLOVER", wxdgasrtEnd);
    // The event log's roll-over: kind 2 (EZHXML) gives a retention of 0
    // and 0 its sizes 25 and 100; the size check follows.
    l->rollOver = XMLCfg_Process_RollOver(ex, l->logType, ro, mctx);
    l->ezhWord1 = 0;
    l->ezhWord2 = 0;
    return l;
}

XMLCfg_InvalidationIndexT *x_InvalidationIndex(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *x = x_New<XMLCfg_InvalidationIndexT>(mctx);
    // The test handed to XMLCfg_DefaultOnly below is 0 for "&" and 1 for other text: with ";" it
    // compares 1 with 0 and raises invalid_value. An absent attribute passes, since the default is
    // filled in first.
    x->querySegDelim = XMLCfg_CopyAttribute(e, "QUERYSEGDELIM", mctx);
    if (!x->querySegDelim) x->querySegDelim = wxstrzCopyToMemctxF(mctx, "&");
    // The index splits a query string at "&" only; another separator would
    // be accepted and then ignored, so only the default is taken.
    XMLCfg_DefaultOnly(ex, e, "QUERYSEGDELIM", strcmp(x->querySegDelim, "&") != 0, 0);
    x->queryValueDelim = XMLCfg_CopyAttribute(e, "QUERYVALUEDELIM", mctx);
    if (!x->queryValueDelim) x->queryValueDelim = wxstrzCopyToMemctxF(mctx, "=");
    x->params = x_NewArray<XMLCfg_IndexParamT>(mctx, x_Count(e, "INDEXPARAM"));
    for (VezNode *p = XMLCfg_FirstChildElement(e, "INDEXPARAM"); p; p = XMLCfg_NextSiblingElement(p, "INDEXPARAM")) {
        XMLCfg_IndexParamT *r = &x->params[x->numParams++];
        r->name = XMLCfg_CopyAttribute(p, "NAME", mctx);
        r->value = XMLCfg_CopyRequiredAttribute(ex, p, "VALUE", mctx);
        r->option = XMLCfg_CopyAttribute(p, "OPTION", mctx);
    }
    return x;
}

// All six attributes are required even when ENABLE is NO, so a disabled watchdog still has to
// carry a complete and valid set.
XMLCfg_WatchdogT *x_Watchdog(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *w = x_New<XMLCfg_WatchdogT>(mctx);
    w->enable = XMLCfg_GetRequiredYesNo(ex, e, "ENABLE");
    w->pingEnabled = XMLCfg_GetRequiredYesNo(ex, e, "PINGENABLED");
    w->pingInterval = static_cast<uint64_t>(GetRequiredUb8Integer(ex, e, "PINGINTERVAL"));
    w->pingTimeout = static_cast<uint64_t>(GetRequiredUb8Integer(ex, e, "PINGTIMEOUT"));
    w->pingRetry = GetRequiredUnsignedInteger(ex, e, "PINGRETRY");
    w->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    return w;
}

XMLCfg_PostBodyCacheT *x_PostBodyCache(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *p = x_New<XMLCfg_PostBodyCacheT>(mctx);
    p->enabled = XMLCfg_GetRequiredYesNo(ex, e, "ENABLED");
    p->maxAge = GetUnsignedIntegerInRange(ex, e, "MAXAGE", 1, 86400);
    p->maxCacheableSize = GetUnsignedIntegerInRange(ex, e, "MAXCACHEABLESIZE", 1, 1073741824);
    return p;
}

XMLCfg_CookieCacheT *x_CookieCache(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *c = x_New<XMLCfg_CookieCacheT>(mctx);
    c->enabled = XMLCfg_GetRequiredYesNo(ex, e, "ENABLED");
    // A disabled cookie cache stops here: PASSNOCACHECOOKIES is not demanded and no cookie table
    // is built. The other fields mean something only while enabled is set.
    if (!c->enabled) return c;
    c->redirectUrl = XMLCfg_CopyAttribute(e, "REDIRECTURL", mctx);
    // Length without the terminating null: "/login" gives 6, and a missing REDIRECTURL gives a
    // null pointer with length 0.
    c->redirectUrlLength = c->redirectUrl ? static_cast<uint32_t>(strlen(c->redirectUrl)) : 0;
    c->passNoCacheCookies = XMLCfg_GetRequiredYesNo(ex, e, "PASSNOCACHECOOKIES");
    c->cookies = x_NewArray<XMLCfg_CookieNameT>(mctx, x_Count(e, "COOKIE"));
    for (VezNode *k = XMLCfg_FirstChildElement(e, "COOKIE"); k; k = XMLCfg_NextSiblingElement(k, "COOKIE")) {
        XMLCfg_CookieNameT *r = &c->cookies[c->numCookies++];
        r->name = XMLCfg_CopyRequiredAttribute(ex, k, "NAME", mctx);
        r->nameLength = static_cast<uint32_t>(strlen(r->name));
    }
    return c;
}

XMLCfg_EsiT *x_GlobalEsi(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_EsiT>(mctx);
    s->propagateRaw = XMLCfg_GetRequiredYesNo(ex, e, "PROPAGATERAW");
    s->includeDepthMax = GetRequiredUnsignedInteger(ex, e, "INCLUDEDEPTHMAX");
    s->processXsltWithEsi = XMLCfg_GetRequiredYesNo(ex, e, "PROCESS_XSLT_WITH_ESI");
    s->xsltMaxSteps = GetRequiredUnsignedInteger(ex, e, "XSLTMAXSTEPS");
    s->xsltMaxMemory = GetRequiredUnsignedInteger(ex, e, "XSLTMAXMEMORY");
    s->xsltMaxOutput = GetRequiredUnsignedInteger(ex, e, "XSLTMAXOUTPUT");
    return s;
}

// ---- origin servers -------------------------------------------------------

struct x_SslWord { const char *word; uint32_t type; };
const x_SslWord kSslWords[] = {
    {"NONE", XMLCfg_SSLNone}, {"SSL", XMLCfg_SSL}, {"SSLV2", XMLCfg_SSLV2}, {"SSLV3_V2H", XMLCfg_SSLV3_V2H},
    {"SSLV3", XMLCfg_SSLV3}, {"TLSV1", XMLCfg_TLSV1}, {"SSLV1V3", XMLCfg_SSLV1V3}, {"SSLV2V3", XMLCfg_SSLV2V3},
    {"SSL_ALL", XMLCfg_SSL_ALL},
};

// Matches letter case exactly. For a word missing from kSslWords it returns 0 and leaves *type
// untouched; x_Host turns that into a refusal of the document.
int x_SslType(const char *word, uint32_t *type)
{
    for (const x_SslWord &w : kSslWords)
        if (strcmp(word, w.word) == 0) {
            *type = w.type;
            return 1;
        }
    return 0;
}

// index is the host's zero-based position and equals its slot in the originServers table built
// later. The caller adds the record after this returns, so hosts holds only earlier ones and a
// host is not compared with itself.
XMLCfg_OriginServerT *x_Host(pdehCtx *ex, VezNode *e, uint32_t index, PA_PointerArray *hosts, wxmmCtx *mctx)
{
    const char *nameText = XMLCfg_GetRequiredAttribute(ex, e, "NAME");
    const char *portText = XMLCfg_GetRequiredAttribute(ex, e, "PORT");
    // Name and port text must both agree to make a duplicate: "app" on 80 and "app" on 81 are two
    // servers, while a second "app" on 80 is reported and ends the process.
    auto **earlier = reinterpret_cast<XMLCfg_OriginServerT **>(PA_GetActualArray(hosts));
    for (int32_t i = 0; i < PA_GetNumPopulated(hosts); ++i)
        if (strcmp(earlier[i]->name, nameText) == 0 && strcmp(earlier[i]->portText, portText) == 0) {
            wxlgReport_Inform(13119, wxlgModConfig, wxlgSevAlert, nameText, portText);
            QuenvarExit(1, __FILE__, __LINE__);
        }

    auto *o = x_New<XMLCfg_OriginServerT>(mctx);
    o->name = wxstrzCopyToMemctxF(mctx, nameText);
    // The required-attribute getter lets an attribute with empty text through, so an empty NAME
    // has to be caught here.
    if (!o->name[0]) {
        wxlgReport_Inform(13133, wxlgModConfig, wxlgSevError);
        QuenvarExit(1, __FILE__, __LINE__);
    }
    o->id = XMLCfg_CopyRequiredAttribute(ex, e, "ID", mctx);
    o->index = index;
    o->portText = wxstrzCopyToMemctxF(mctx, portText);
    o->port = GetPortNum(ex, portText, e, "PORT");
    o->loadLimit = GetUnsignedIntegerInRange(ex, e, "LOADLIMIT", 1, 32767);
    o->pingUrl = XMLCfg_CopyRequiredAttribute(ex, e, "PINGURL", mctx);
    o->pingInterval = GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, e, "PINGINTERVAL"), e, "PINGINTERVAL");
    o->numRetry = GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, e, "NUMRETRY"), e, "NUMRETRY");
    o->osStateOn = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "OSSTATE"), "ON") == 0;
    o->isProxy = XMLCfg_GetRequiredYesNo(ex, e, "ISPROXY");
    // The proxy attributes are read for a proxy only. The condition below evaluates
    // ISPROXYPASSWORDPLAINTEXT first, so a proxy must carry that attribute even when it has no
    // PROXYPASSWORD.
    if (o->isProxy) {
        o->proxyUserName = XMLCfg_CopyAttribute(e, "PROXYUSERNAME", mctx);
        o->proxyPassword = XMLCfg_CopyAttribute(e, "PROXYPASSWORD", mctx);
        // "NO" marks the stored (scrambled) form, turned back in place.
        // The scrambling hides the text from a glance only: the file
        // itself must be readable by the server's account alone.
        if (!XMLCfg_GetRequiredYesNo(ex, e, "ISPROXYPASSWORDPLAINTEXT") && o->proxyPassword &&
            wxseprpwDecryptBuffer(o->proxyPassword, reinterpret_cast<uint8_t *>(o->proxyPassword)) < 0)
            XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "PROXYPASSWORD", "(not shown)"));
    }
    o->sslEnabledText = XMLCfg_CopyRequiredAttribute(ex, e, "SSLENABLED", mctx);
    if (!x_SslType(o->sslEnabledText, &o->sslType))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SSLENABLED", o->sslEnabledText));
    // Optional, unlike the settings above. Absent means 20, but a value that is present must be a
    // valid number; a bad one is refused and not replaced by 20.
    const char *tt = static_cast<const char *>(VezGetAttribute(e, "THROTTLETIMEOUT"));
    o->throttleTimeout = tt ? GetUnsignedInteger(ex, tt, e, "THROTTLETIMEOUT") : 20;
    const char *st = static_cast<const char *>(VezGetAttribute(e, "SERVERTYPE"));
    if (st) {
        if (strcasecmp(st, "Brindlex") != 0)
            XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SERVERTYPE", st));
        o->serverType = 1;
    }
    return o;
}

// ---- the walk -------------------------------------------------------------

struct x_General {
    // Gathered in document order during the walk. vhostMaps holds document nodes, not finished
    // records, because a map is resolved against the origin-server table and that is complete only
    // after the last HOST has been read.
    PA_PointerArray hosts, sites, accessLogs, vhostMaps;
    VezNode        *general;
    int             haveAllOtherSites;
};

// Results go straight into rec, so a repeated single element replaces the pointer of the earlier
// one, while SITE, HOST, ACCESSLOG and VIRTUALHOSTMAP accumulate in g.
void x_Dispatch(pdehCtx *ex, XMLCfg_GlobalT *rec, VezCtx *pctx, VezNode *c, wxmmCtx *mctx, x_General *g)
{
    // ACCESSLOG and SITE receive rec->accessLogStyles as it stands at that moment, so
    // ACCESSLOGSTYLES has to come before them in the document for its styles to reach them.
    const char *n = XMLCfg_NodeName(c);
    if (strcmp(n, "ENDUSERMONITORING") == 0) rec->endUserMonitoring = x_EndUserMonitoring(c, mctx);
    else if (strcmp(n, "REALTIMESTREAMING") == 0)
        rec->realTimeStreaming = x_NewWord(mctx, XMLCfg_GetRequiredYesNo(ex, c, "ENABLE"));
    else if (strcmp(n, "COMPRESSION") == 0)
        rec->compression = x_NewWord(mctx, GetUnsignedIntegerInRange(ex, c, "LEVEL", 1, 9));
    else if (strcmp(n, "WATCHDOG") == 0) rec->watchdog = x_Watchdog(ex, c, mctx);
    else if (strcmp(n, "POSTBODYCACHE") == 0) rec->postBodyCache = x_PostBodyCache(ex, c, mctx);
    else if (strcmp(n, "GLOBALESI") == 0) rec->globalEsi = x_GlobalEsi(ex, c, mctx);
    else if (strcmp(n, "CLUSTER") == 0) rec->cluster = x_Cluster(ex, c, mctx);
    else if (strcmp(n, "SECURITY") == 0) rec->security = XMLCfg_Process_Security(ex, c, mctx);
    else if (strcmp(n, "GLOBALCACHINGRULES") == 0)
        rec->globalCachingRules = XMLCfg_Process_GlobalCachingRules(ex, c, pctx, mctx);
    else if (strcmp(n, "ACCESSLOGSTYLES") == 0) rec->accessLogStyles = XMLCfg_Process_AccessLogStyles(ex, c, mctx);
    else if (strcmp(n, "EVENTLOG") == 0) rec->eventLog = x_EventLog(ex, c, mctx);
    else if (strcmp(n, "INVALIDATIONINDEX") == 0) rec->invalidationIndex = x_InvalidationIndex(ex, c, mctx);
    else if (strcmp(n, "ACCESSLOG") == 0)
        PA_AddPointer(&g->accessLogs, XMLCfg_Process_AccessLog(ex, c, rec->accessLogStyles, mctx));
    else if (strcmp(n, "COOKIECACHE") == 0) rec->cookieCache = x_CookieCache(ex, c, mctx);
    else if (strcmp(n, "SITE") == 0) {
        // Taken before the site is added: the first site gets 0, the second 1, which matches its
        // slot in rec->siteCfgs.
        uint32_t index = static_cast<uint32_t>(PA_GetNumPopulated(&g->sites));
        XMLCfg_SiteCfgT *s = XMLCfg_Process_Site(ex, c, index, pctx, rec, rec->accessLogStyles, mctx);
        // One above the key's own length. Keys of 12 and 20 characters leave maxSiteKeyLen at 21,
        // whichever comes first.
        uint32_t keyLen = s->siteKey.len + 1;
        if (keyLen > rec->maxSiteKeyLen) rec->maxSiteKeyLen = keyLen;
        PA_AddPointer(&g->sites, s);
    } else if (strcmp(n, "ALL_OTHER_SITES") == 0) {
        rec->allOtherSites = XMLCfg_Process_AllOtherSitesSite(ex, c, rec, mctx);
        g->haveAllOtherSites = 1;
    } else if (strcmp(n, "HOST") == 0) {
        uint32_t index = static_cast<uint32_t>(PA_GetNumPopulated(&g->hosts));
        PA_AddPointer(&g->hosts, x_Host(ex, c, index, &g->hosts, mctx));
    } else if (strcmp(n, "VIRTUALHOSTMAP") == 0) PA_AddPointer(&g->vhostMaps, c);
    else if (strcmp(n, "TWEAKINFO") == 0) s_pGeneralTweakInfoNode = c;
    // Unknown children carry nothing the server reads.
}

// Two access logs writing one file would interleave their lines.
void x_DuplicateLogFiles(const XMLCfg_GlobalT *rec)
{
    // Holds borrowed names: the strings belong to the access-log records, and only the array
    // itself is freed at the end.
    PA_PointerArray seen;
    PA_CreatePointerArray(&seen, 32);
    auto check = [&seen](const char *file) {
        if (!file) return;
        const char *const *names = reinterpret_cast<const char *const *>(PA_GetActualArray(&seen));
        for (int32_t i = 0; i < PA_GetNumPopulated(&seen); ++i)
            if (strcmp(names[i], file) == 0) {
                wxlgReport_Inform(13050, wxlgModConfig, wxlgSevAlert, file);
                QuenvarExit(1, __FILE__, __LINE__);
            }
        PA_AddPointer(&seen, const_cast<char *>(file));
    };
    // The cache-wide logs go in first and the sites' logs after them, so a site that names a
    // cache-wide file is caught as well. The access-log and site tables must be filled before this
    // runs.
    for (int32_t i = 0; i < rec->numAccessLogs; ++i)
        if (rec->accessLogs[i]) check(rec->accessLogs[i]->fileName);
    for (int32_t s = 0; s < rec->numSites; ++s) {
        const XMLCfg_SiteCfgT *site = rec->siteCfgs[s];
        for (uint32_t i = 0; i < site->numAccessLogs; ++i)
            if (site->accessLogs[i]) check(site->accessLogs[i]->fileName);
    }
    PA_FreePointerArray(&seen);
}

// Every site's VHOSTMAPREF takes the first map of its ID.  A reference
// that names no map is refused: it would leave the site without origin.
void x_ResolveVHostMapRefs(pdehCtx *ex, XMLCfg_GlobalT *rec, VezNode *general)
{
    // Must run after the maps are built, since it reads virtualHostMaps and numVirtualHostMaps. A
    // reference without an ID matches nothing and is refused like an unknown one.
    for (int32_t s = 0; s < rec->numSites; ++s) {
        XMLCfg_SiteCfgT *site = rec->siteCfgs[s];
        for (uint32_t r = 0; r < site->numVHostMapRefs; ++r) {
            XMLCfg_VHostMapRefT *ref = &site->vhostMapRefs[r];
            ref->map = nullptr;
            // The search stops at the first hit: if maps 0 and 2 share the ID "shop", the
            // reference keeps map 0.
            for (int32_t m = 0; m < rec->numVirtualHostMaps && !ref->map; ++m) {
                XMLCfg_VirtualHostMapT *map = rec->virtualHostMaps[m];
                if (map && map->mapId && ref->vhostMapId && strcmp(map->mapId, ref->vhostMapId) == 0) ref->map = map;
            }
            if (!ref->map)
                XMLCFG_THROW(ex, "marlpost:cfg:invalid_value",
                             NODE_ATTR_AND_VALUE(general, "VHOSTMAPID", ref->vhostMapId));
        }
    }
}
}  // namespace

// The loop only collects, and the numbered steps need the complete set of children. Their order
// matters: the host table feeds the virtual-host maps, the maps feed the site references, and the
// duplicate check and the depth maximum read the finished site table. A raised error leaves before
// generalDone is set.
void XMLCfg_Process_GeneralNode(pdehCtx *ex, XMLCfg_GlobalT *rec, VezCtx *pctx, VezNode *general, wxmmCtx *mctx)
{
    x_General g;
    memset(&g, 0, sizeof g);
    g.general = general;
    PA_CreatePointerArray(&g.hosts, 16);
    PA_CreatePointerArray(&g.sites, 16);
    PA_CreatePointerArray(&g.accessLogs, 8);
    PA_CreatePointerArray(&g.vhostMaps, 8);

    for (VezNode *c = VezGetFirstChild(general); c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1) x_Dispatch(ex, rec, pctx, c, mctx, &g);

    // 1. All other sites with defaults when the element is absent; the
    // global rules' site takes its ESI settings.
    if (!g.haveAllOtherSites) rec->allOtherSites = XMLCfg_Process_AllOtherSitesSite(ex, nullptr, rec, mctx);
    XMLCfg_GlobalCachingRulesT *gcr = rec->globalCachingRules;
    // Both sites then point at one ESI record, so a change through either shows in the other. This
    // has to follow the line that builds allOtherSites from defaults, or a document without that
    // element would skip it.
    if (gcr && gcr->globalSite && rec->allOtherSites) gcr->globalSite->esi = rec->allOtherSites->esi;
    // 2.
    if (!rec->endUserMonitoring) rec->endUserMonitoring = x_NewWord(mctx, 1);
    if (!rec->realTimeStreaming) rec->realTimeStreaming = x_NewWord(mctx, 1);
    // 3. The tables.
    rec->originServers = x_Table<XMLCfg_OriginServerT>(&g.hosts, mctx, &rec->numOriginServers);
    rec->siteCfgs = x_Table<XMLCfg_SiteCfgT>(&g.sites, mctx, &rec->numSites);
    rec->sites = x_NewArray<XMLCfg_SiteT *>(mctx, rec->numSites);
    // sites runs parallel to siteCfgs: the same index reaches a site's legacy record in one table
    // and its full record in the other.
    for (int32_t i = 0; i < rec->numSites; ++i) rec->sites[i] = rec->siteCfgs[i]->legacy;
    rec->accessLogs = x_Table<XMLCfg_AccessLogT>(&g.accessLogs, mctx, &rec->numAccessLogs);
    if (!globalSessTracking && gcr && gcr->sessions) gcr->sessions->binding = nullptr;
    // 4. Virtual-host maps, in document order.
    int32_t nMaps = PA_GetNumPopulated(&g.vhostMaps);
    rec->virtualHostMaps = x_NewArray<XMLCfg_VirtualHostMapT *>(mctx, nMaps);
    VezNode **maps = reinterpret_cast<VezNode **>(PA_GetActualArray(&g.vhostMaps));
    for (int32_t i = 0; i < nMaps; ++i)
        rec->virtualHostMaps[i] = XMLCfg_Process_VirtualHostMap(ex, maps[i], rec->originServers, rec->numOriginServers,
                                                                i, pctx, mctx);
    // Set only after the last map is built; x_ResolveVHostMapRefs below uses it to bound its
    // search.
    rec->numVirtualHostMaps = nMaps;
    // 5. Site references to the maps.
    x_ResolveVHostMapRefs(ex, rec, general);
    // 6. Defaults of absent elements.
    if (gcr && !gcr->searchKeyOptions) {
        // Global rules without search-key options get them enabled, with 20 keys per document.
        // Without a GLOBALCACHINGRULES element there is no record to hold them and nothing is
        // made.
        gcr->searchKeyOptions = x_New<XMLCfg_SearchKeyOptionsT>(mctx);
        gcr->searchKeyOptions->enable = 1;
        gcr->searchKeyOptions->maxSearchKeysPerDoc = 20;
    }
    // Readers find a record here even when the element is absent. No field is set, so the two
    // carry just what x_New puts into them.
    if (!rec->postBodyCache) rec->postBodyCache = x_New<XMLCfg_PostBodyCacheT>(mctx);
    if (!rec->cookieCache) rec->cookieCache = x_New<XMLCfg_CookieCacheT>(mctx);
    if (!rec->compression) rec->compression = x_NewWord(mctx, 1);
    // 7.
    if (rec->security && !rec->security->serverTokens) {
        rec->security->serverTokens = x_New<int32_t>(mctx);
        *rec->security->serverTokens = 0;
    }
    // 8.
    x_DuplicateLogFiles(rec);
    // 9.
    uint32_t depth = rec->allOtherSites && rec->allOtherSites->esi ? rec->allOtherSites->esi->includeDepthMax : 0;
    // Keeps the largest depth: 3 for the other sites with 5 and 2 for two listed sites gives 5. A
    // site without ESI settings adds nothing.
    for (int32_t i = 0; i < rec->numSites; ++i) {
        const XMLCfg_EsiT *esi = rec->siteCfgs[i]->esi;
        if (esi && esi->includeDepthMax > depth) depth = esi->includeDepthMax;
    }
    rec->maxEsiIncludeDepth = depth;
    // 10.
    if (P_ALL_SESSIONS_DEF && gcr) gcr->cookieSessionTracking = 1;
    // 11.
    rec->generalDone = 1;

    PA_FreePointerArray(&g.hosts);
    PA_FreePointerArray(&g.sites);
    PA_FreePointerArray(&g.accessLogs);
    PA_FreePointerArray(&g.vhostMaps);
}

// ---------------------------------------------------------------------------
// Verbosity and the log directories of a CACHE element
// ---------------------------------------------------------------------------

namespace {
struct x_Level { const char *word; int32_t level; };
// The numbers rise with gravity, from DEBUG at 0 to ALERT at 5. x_Verbosity starts from 6, one
// above this range, and that value remains when its LEVEL word is unknown.
const x_Level kLevels[] = {
    {"ALERT", 5}, {"ERROR", 4}, {"WARNING", 3}, {"NOTIFICATION", 2}, {"TRACE", 1}, {"DEBUG", 0},
};

// The match is exact, letter case included, and a null word matches nothing. *level is written on
// success only, so a caller can keep its present level when 0 comes back.
int x_LevelOf(const char *word, int32_t *level)
{
    for (const x_Level &l : kLevels)
        if (word && strcmp(word, l.word) == 0) {
            *level = l.level;
            return 1;
        }
    return 0;
}

// The module table the verbosities are kept by: the program's, else the
// event log's.
int x_ModuleCount(void)
{
    // x_ModuleName chooses its table by the same test. The two must agree, since x_Verbosity
    // passes it indexes bounded by this count; the program must not change in between.
    const XMLCfg_ProgramT *p = XMLCfg_Program();
    return p->logModules ? p->logModuleCount : wxlgModCount;
}
const char *x_ModuleName(int m)
{
    const XMLCfg_ProgramT *p = XMLCfg_Program();
    return p->logModules ? p->logModules[m] : wxModuleName(m);
}

// Works in two passes: the general level is spread over the modules, then each VERBOSITYFORMODULE
// element overrides one of them. With LEVEL "ERROR" the modules start at 4, and an entry with
// "TRACE" takes its own module down to 1.
XMLCfg_VerbosityT *x_Verbosity(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *v = x_New<XMLCfg_VerbosityT>(mctx);
    const int count = x_ModuleCount();
    v->modules = x_NewArray<XMLCfg_VerbosityModuleT>(mctx, count);
    v->moduleCount = count;
    v->level = 6;
    XMLCfg_SetVerbosityLevel(XMLCfg_GetRequiredAttribute(ex, e, "LEVEL"), v);
    for (int m = 0; m < count; ++m) {
        v->modules[m].level = static_cast<uint32_t>(v->level);
        // 0 marks an inherited level; XMLCfg_ChangeGenericVerbosity moves only modules marked so.
        v->modules[m].explicitLevel = 0;
    }
    for (VezNode *c = XMLCfg_FirstChildElement(e, "VERBOSITYFORMODULE"); c;
         c = XMLCfg_NextSiblingElement(c, "VERBOSITYFORMODULE")) {
        const char *module = XMLCfg_GetRequiredAttribute(ex, c, "MODULE");
        const char *word = XMLCfg_GetRequiredAttribute(ex, c, "LEVEL");
        // The first module whose name begins the text; a text that names
        // no module is ignored.
        for (int m = 0; m < count; ++m) {
            // The comparison covers the length of the module's name only, so MODULE "cfg2" finds a
            // module named "cfg" if no earlier name fits.
            const char *name = x_ModuleName(m);
            if (!name || strncmp(module, name, strlen(name)) != 0) continue;
            int32_t level;
            if (x_LevelOf(word, &level)) v->modules[m].level = static_cast<uint32_t>(level);
            v->modules[m].explicitLevel = 1;
            break;
        }
    }
    return v;
}
}  // namespace

void XMLCfg_SetVerbosityLevel(const char *word, XMLCfg_VerbosityT *v)
{
    int32_t level;
    if (v && x_LevelOf(word, &level)) v->level = level;
}

void XMLCfg_ChangeGenericVerbosity(XMLCfg_VerbosityT *v, const char *word)
{
    // An unknown word keeps the levels in force: falling to DEBUG would
    // flood the event log.
    int32_t level;
    if (!v || !x_LevelOf(word, &level) || level == XMLCfg_Shared(v->level)) return;
    // Reports on other threads read the levels meanwhile (XMLCfg_Shared).
    XMLCfg_SharedSet(v->level, level);
    // Modules with a level of their own are left alone: a change from 2 to 4 moves the inherited
    // ones to 4, while a module set explicitly to 0 stays at 0.
    for (int m = 0; m < v->moduleCount; ++m)
        if (!v->modules[m].explicitLevel) XMLCfg_SharedSet(v->modules[m].level, static_cast<uint32_t>(level));
}

XMLCfg_EventLogDirT *XMLCfg_Process_EventLogDir(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *d = x_New<XMLCfg_EventLogDirT>(mctx);
    d->bufferEnabled = XMLCfg_GetRequiredYesNo(ex, e, "BUFFERENABLED");
    d->bufferSize = GetUnsignedIntegerInRange(ex, e, "BUFFERSIZE", 0, 1073741824);
    d->flushInterval = GetUnsignedIntegerInRange(ex, e, "FLUSHINTERVAL", 0, 86400);
    d->logDir = XMLCfg_CopyRequiredAttribute(ex, e, "LOGDIR", mctx);
    d->logRepName = XMLCfg_CopyRequiredAttribute(ex, e, "LOGREPNAME", mctx);
    // The two verbosity elements are found by position: VERBOSITY must be the first child element
    // and DEBUGVERBOSITY the second. Text and comments between them do not count.
    VezNode *v = XMLCfg_FirstChildElement(e, nullptr);
    if (!v || strcmp(XMLCfg_NodeName(v), "VERBOSITY") != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "VERBOSITY", wxdgasrtEnd);
    VezNode *dv = XMLCfg_NextSiblingElement(v, nullptr);
    if (!dv || strcmp(XMLCfg_NodeName(dv), "DEBUGVERBOSITY") != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "DEBUGVERBOSITY", wxdgasrtEnd);
    d->verbosity = x_Verbosity(ex, v, mctx);
    d->debugVerbosity = x_Verbosity(ex, dv, mctx);
    return d;
}

XMLCfg_AccessLogDirT *XMLCfg_Process_AccessLogDir(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    // Each attribute is required even with ENABLED set to NO. The directory is stored as written;
    // x_LegacyFromRecords later completes a relative one.
    auto *d = x_New<XMLCfg_AccessLogDirT>(mctx);
    d->enabled = XMLCfg_GetRequiredYesNo(ex, e, "ENABLED");
    d->bufferSize = GetUnsignedIntegerInRange(ex, e, "BUFFERSIZE", 0, 1073741824);
    d->flushInterval = GetUnsignedIntegerInRange(ex, e, "FLUSHINTERVAL", 0, 86400);
    d->logDir = XMLCfg_CopyRequiredAttribute(ex, e, "LOGDIR", mctx);
    d->bufferEnabled = XMLCfg_GetRequiredYesNo(ex, e, "BUFFERENABLED");
    return d;
}
