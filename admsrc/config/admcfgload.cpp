// Loading marlpost.xml into globalCfg: the parse with the built-in schema,
// one exception frame per element of the root, this server's own CACHE
// element among the members, the checksum and the descriptor count; and
// the look-ups of CACHE and SITE elements in a parsed document.
#include "config/admxmlcfg.h"
#include "config/admcfg.h"
#include "config/admcfg_walk.h"

#include <cstring>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "utl/admutl.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

XMLCfg_GlobalCfgT globalCfg;

namespace {
const char *x_Attr(VezNode *e, const char *name) { return static_cast<const char *>(VezGetAttribute(e, name)); }
const char *x_Env(const char *v) { return v && *v ? v : nullptr; }

void x_LocalHostName(char *buf, size_t size)
{
    if (gethostname(buf, size - 1) != 0) buf[0] = '\0';
    buf[size - 1] = '\0';
}

// Two paths are the same when they differ at most by a final '/' and
// otherwise only in letter case.
int x_SamePath(const char *a, const char *b)
{
    if (!a || !b) return 0;
    const size_t la = strlen(a), lb = strlen(b);
    const size_t n = la < lb ? la : lb;
    if ((la > lb ? la - lb : lb - la) > 1) return 0;
    if (Str_strnicmp(a, b, n) != 0) return 0;
    if (la == lb) return 1;
    return (la > lb ? a[la - 1] : b[lb - 1]) == '/';
}

int x_IsMapped(const wxanetAddr *a)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a->family == 10 && memcmp(a->addr, prefix, sizeof prefix) == 0;
}

// fe80::/10 and fec0::/10 carry a scope.
int x_IsScoped(const wxanetAddr *a)
{
    return a->addr[0] == 0xfe && ((a->addr[1] & 0xc0) == 0x80 || (a->addr[1] & 0xc0) == 0xc0);
}

}  // namespace

int XMLCfg_SameAddress(const wxanetAddr *a, const wxanetAddr *b)
{
    if (a->family == 2 && b->family == 2) return memcmp(a->addr + 12, b->addr + 12, 4) == 0;
    if (a->family == 10 && b->family == 10) {
        if (memcmp(a->addr, b->addr, 16) != 0) return 0;
        if (x_IsScoped(a) || x_IsScoped(b)) return a->scopeId == b->scopeId;
        return 1;
    }
    if (!x_IsMapped(a) && !x_IsMapped(b)) return 0;
    return memcmp(a->addr + 12, b->addr + 12, 4) == 0;
}

int XMLCfg_IsMyCache(VezNode *cache, const char *hostName, const char *productHome, const char *instanceHome,
                     const char *componentName)
{
    if (!cache) return 0;
    if (instanceHome && componentName) {
        const char *cn = x_Attr(cache, "COMPONENTNAME");
        if (!x_SamePath(x_Attr(cache, "TAVRININSTANCE"), instanceHome) || !cn || Str_stricmp(cn, componentName) != 0)
            return 0;
    } else if (!x_SamePath(x_Attr(cache, "TAVRINHOME"), productHome)) {
        return 0;
    }
    if (!productHome || !hostName) return 0;
    const char *host = x_Attr(cache, "HOSTNAME");
    if (!host) return 0;
    if (Str_stricmp(host, hostName) == 0) return 1;

    // IPv6 answers only where this member has IPv6 switched on.
    int family = 2;
    for (VezNode *c = XMLCfg_FirstChildElement(cache, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        const char *en = Str_stricmp(XMLCfg_NodeName(c), "IPV6") == 0 ? x_Attr(c, "ENABLED") : nullptr;
        if (en && Str_stricmp(en, "YES") == 0) {
            family = 0;
            break;
        }
    }
    wxanetAddr a, b;
    if (!IsValidHostNameByAddrResolution(host, family, &a) || !IsValidHostNameByAddrResolution(hostName, family, &b))
        return 0;
    return XMLCfg_SameAddress(&a, &b);
}

VezNode *XMLCfg_GetMyCacheNode(VezCtx *doc, uint32_t *index)
{
    char host[256];
    x_LocalHostName(host, sizeof host);
    const char *home = x_Env(Env_GetTavrinHome());
    const char *inst = x_Env(Env_GetInstanceHome());
    const char *comp = x_Env(Env_GetComponentName());
    uint32_t n = 0;
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    for (VezNode *c = XMLCfg_FirstChildElement(root, "CACHE"); c; c = XMLCfg_NextSiblingElement(c, "CACHE")) {
        ++n;
        if (marlposta::XMLCfg_IsMyCache(c, host[0] ? host : nullptr, home, inst, comp)) {
            if (index) *index = n;
            return c;
        }
    }
    return nullptr;
}

VezNode *XMLCfg_GetCacheNodeByID(VezCtx *doc, int32_t n)
{
    if (n < 1) return nullptr;
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    for (VezNode *c = XMLCfg_FirstChildElement(root, "CACHE"); c; c = XMLCfg_NextSiblingElement(c, "CACHE"))
        if (--n == 0) return c;
    return nullptr;
}

namespace {
// The first element of that name below n, in document order.
VezNode *x_FirstDescendant(VezNode *n, const char *name)
{
    for (VezNode *c = XMLCfg_FirstChildElement(n, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (strcmp(XMLCfg_NodeName(c), name) == 0) return c;
        if (VezNode *d = x_FirstDescendant(c, name)) return d;
    }
    return nullptr;
}
}  // namespace

VezNode *XMLCfg_GetSiteNodeByID(VezCtx *doc, int32_t n)
{
    if (n < 1 || !doc) return nullptr;
    for (VezNode *s = x_FirstDescendant(VezGetDocumentElement(doc), "SITE"); s; s = XMLCfg_NextSiblingElement(s, "SITE"))
        if (--n == 0) return s;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

VezNode *s_pGeneralTweakInfoNode;
VezNode *s_pCacheTweakInfoNode;

namespace {
struct x_Walk {
    const char        *path;
    VezCtx            *doc;
    wxmmCtx           *mctx;
    XMLCfg_GlobalCfgT *rec;
    VezNode           *child;
    char               host[256];
    const char        *productHome, *instanceHome, *componentName, *instanceName;
    int                generalRead, ownRead;
};

void x_ApplyTweaks(pdehCtx *ex, x_Walk *w)
{
    // A cache-level value replaces a general one.
    if (s_pGeneralTweakInfoNode) marlposta::XMLCfg_Process_TweakInfo(ex, s_pGeneralTweakInfoNode, w->mctx);
    if (s_pCacheTweakInfoNode) marlposta::XMLCfg_Process_TweakInfo(ex, s_pCacheTweakInfoNode, w->mctx);
}

void x_WalkChild(pdehCtx *ex, void *arg)
{
    x_Walk *w = static_cast<x_Walk *>(arg);
    VezNode *e = w->child;
    const char *name = XMLCfg_NodeName(e);
    if (strcmp(name, "GENERAL") == 0) {
        marlposta::XMLCfg_Process_GeneralNode(ex, w->rec, w->doc, e, w->mctx);
        w->generalRead = 1;
        if (w->ownRead) x_ApplyTweaks(ex, w);
        return;
    }
    if (strcmp(name, "CACHE") != 0) return;
    // The schema puts GENERAL, and its CLUSTER, first.
    if (!w->rec->cluster) XMLCFG_THROW(ex, "marlpost:cfg:nullparam", NODE_AND_ATTR(e, "CLUSTER"));
    const uint32_t position = ++w->rec->cluster->numMembers;
    if (marlposta::XMLCfg_IsMyCache(e, w->host[0] ? w->host : nullptr, w->productHome, w->instanceHome, w->componentName)) {
        if (w->ownRead) {
            wxlgReport_Inform(13082, wxlgModConfig, wxlgSevError, w->instanceHome ? w->instanceHome : "",
                              w->componentName ? w->componentName : "", w->host,
                              w->productHome ? w->productHome : "");
            XMLCFG_THROW(ex, "marlpost:cfg:repeated_element", NODE_ATTR_AND_VALUE(e, "CACHE", w->host));
        }
        marlposta::XMLCfg_Process_CacheNode(ex, w->rec, w->doc, e, position, w->mctx, 1);
        w->ownRead = 1;
        if (w->generalRead) x_ApplyTweaks(ex, w);
        const char *in = x_Attr(e, "INSTANCENAME");
        if (w->instanceName && (!in || strcmp(in, w->instanceName) != 0))
            wxlgReport_Inform(13052, wxlgModConfig, wxlgSevWarning, in ? in : "", w->instanceName);
        return;
    }
    auto *peer = static_cast<XMLCfg_ConfigT *>(
        wxmmMallocF(w->mctx, sizeof(XMLCfg_ConfigT), &initValZero_wxmmg, WXMM_COMMENT));
    marlposta::XMLCfg_Process_CacheNode(ex, peer, w->doc, e, position, w->mctx, 0);
    peer->next = w->rec->next;
    w->rec->next = peer;
}
}  // namespace

int XMLCfg_ProcessQuenvarConfig(pdehCtx *ex, const char *path, VezCtx *doc, wxmmCtx *mctx, XMLCfg_GlobalCfgT *rec)
{
    x_Walk w;
    memset(&w, 0, sizeof w);
    w.path = path;
    w.doc = doc;
    w.mctx = mctx;
    w.rec = rec;
    x_LocalHostName(w.host, sizeof w.host);
    w.productHome = x_Env(Env_GetTavrinHome());
    w.instanceHome = x_Env(Env_GetInstanceHome());
    w.componentName = x_Env(Env_GetComponentName());
    w.instanceName = x_Env(Env_GetInstanceName());
    memset(static_cast<XMLCfg_ConfigT *>(rec), 0, sizeof(XMLCfg_ConfigT));
    XMLCfg_ResetCacheabilityRules(mctx);
    s_pGeneralTweakInfoNode = s_pCacheTweakInfoNode = nullptr;

    VezNode *root = VezGetDocumentElement(doc);
    for (VezNode *c = XMLCfg_FirstChildElement(root, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        w.child = c;
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        if (XMLCfg_GuardedCall(ex, x_WalkChild, &w, &key, &ectx)) {
            // The first bad value ends the load; the start-up stops on the
            // refused configuration as on one that does not parse.
            PrintExceptionInfo(path, ectx, key, doc);
            XMLCfg_FreeErrorContext(ectx);
            return 0;
        }
    }
    if (!w.ownRead) {
        if (w.instanceHome)
            wxlgReport_Inform(13134, wxlgModConfig, wxlgSevError, w.host, w.instanceHome,
                              w.componentName ? w.componentName : "");
        else
            wxlgReport_Inform(13079, wxlgModConfig, wxlgSevError, w.host, w.productHome ? w.productHome : "");
        return 0;
    }
    const uint32_t sum = XMLCfg_ChecksumFile(path);
    if (sum == 0) {
        XMLCfg_ErrorContext *ectx = NODE_ATTR_AND_VALUE(root, "CHECKSUM", path);
        PrintExceptionInfo(path, ectx, "marlpost:cfg:badchecksum", doc);
        XMLCfg_FreeErrorContext(ectx);
        return 0;
    }
    rec->cluster->checksum = sum;
    rec->cacheabilityRules = indexedCacheabilityRules.items;
    rec->numCacheabilityRules = indexedCacheabilityRules.count;
    s_pGeneralTweakInfoNode = s_pCacheTweakInfoNode = nullptr;
    return 1;
}

namespace {
struct x_Load {
    const char *path;
    VezCtx     *doc;
    int         ok;
};

void x_LoadGuarded(pdehCtx *ex, void *arg)
{
    x_Load *l = static_cast<x_Load *>(arg);
    // The schema context the check loads stays with the process: every
    // CGI child forked later validates with it instead of loading its own.
    l->doc = __XMLUTL_ParseXML(l->path, XMLUTL_TypeSchema, nullptr);
    if (!l->doc) return;
    if (!marlposta::XMLCfg_ProcessQuenvarConfig(ex, l->path, l->doc, globalCfg.memCtx, &globalCfg)) return;
    marlposta::XMLCfg_ProcessHiddenConfig(globalCfg.memCtx, &globalCfg);
    if (globalCfg.cacheNode && globalCfg.cacheNode->vindlerOnPerNode &&
        (!globalCfg.internal->gelkPerfTool || !globalCfg.internal->gelkPerfTool->fileName)) {
        wxlgReport_Inform(13251, wxlgModConfig, wxlgSevAlert, "\n", "\n", "\n", "/", "/", "/");
        return;
    }
    if (globalCfg.globalRules && globalCfg.globalRules->searchKeyOptions.enabled && !globalCfg.internal->searchKey) {
        wxlgReport_Inform(13250, wxlgModConfig, wxlgSevAlert, "\n", "\n");
        return;
    }
    l->ok = 1;
}

// The one exception context of the configuration readers: every reader
// throws through it while a load runs.
pdehCtx gZizCfgCtx;
}  // namespace

int XMLCfg_LoadConfig(const char *path)
{
    memset(&globalCfg, 0, sizeof globalCfg);
    XMLCfg_TweakReset();
    globalCfg.memCtx = wxmmCreatePoolCtxF(wxmmUsageLifetime, 8192, nullptr, WXMM_COMMENT);
    x_Load l;
    memset(&l, 0, sizeof l);
    l.path = path;
    ZizInitialize(&gZizCfgCtx, nullptr, nullptr, nullptr);
    const int raised = XMLCfg_GuardedCall(&gZizCfgCtx, x_LoadGuarded, &l, nullptr, nullptr);
    ZizTerminate(&gZizCfgCtx);
    // Nothing in the records points into the document.
    if (l.doc) VezTerminate(l.doc);
    if (raised || !l.ok) return 0;
    return XMLCfg_LoadSharedRecords(path);
}

int getRealFileDescriptorCount(void)
{
    const uint32_t n = globalCfg.cluster && globalCfg.cluster->numMembers ? globalCfg.cluster->numMembers : 1;
    uint64_t total = 0;
    for (int32_t i = 0; i < globalCfg.numOriginServers; ++i) total += globalCfg.originServers[i].loadLimit / n;
    if (n > 1) {
        const char *inst = x_Env(Env_GetInstanceHome());
        const char *comp = x_Env(Env_GetComponentName());
        const char *home = x_Env(Env_GetTavrinHome());
        for (XMLCfg_ConfigT *c = &globalCfg; c; c = c->next) {
            const XMLCfg_CacheNodeT *node = c->cacheNode;
            if (!node) continue;
            // A missing value on either side counts as different.
            int counted;
            if (inst && comp)
                counted = (!node->tavrinInstance || strcmp(node->tavrinInstance, inst) != 0) &&
                          (!node->componentName || strcmp(node->componentName, comp) != 0);
            else
                counted = !node->tavrinHome || !home || strcmp(node->tavrinHome, home) != 0;
            if (counted) total += node->capacity / (n - 1);
        }
    }
    if (globalCfg.resourceLimits) total += globalCfg.resourceLimits->maxInboundConnections;
    total += 100;
    return total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
}

}  // namespace marlposta
