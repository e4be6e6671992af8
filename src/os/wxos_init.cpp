// Start-up of the origin side: the network user, the origin table, the
// site patterns and the dynamic origin's entry.
#include "wxos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include "cache/wxca.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "utl/wxut.h"

wxnetUserT *wxOS_netUser = nullptr;
wxosOriginT *LBFO_originServers = nullptr;
int32_t LBFO_numOS = 0;
wxclMemberT *LBFO_cacheServers = nullptr;
int32_t LBFO_numCS = 0;
wxosSitePatternT *sitePatternTab = nullptr;
int32_t sitePatternCount = 0;
wxosDynamicOriginT dynamicOriginServer;

namespace {
// Default of CONNECTIONCLOSELINGERTIME (milliseconds).
constexpr uint64_t x_DefaultLingerTime = 10000;

uint64_t x_LingerTime(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (!in || !in->misc || in->misc->connectionCloseLingerTime < 0) return x_DefaultLingerTime;
    return static_cast<uint64_t>(in->misc->connectionCloseLingerTime);
}
const uint8_t kZero = 0;
int32_t s_patternRoom = 0;

char *x_Dup(const char *s)
{
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    char *d = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    memcpy(d, s, n);
    return d;
}

int32_t x_MaxUriSize(void)
{
    const XMLCfg_MiscT *m = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    return m && m->maxUriSize > 0 ? m->maxUriSize : 3072;
}

int64_t x_Tps(void) { return statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 10; }

uint32_t x_Family(void) { return globalCfg.ipv6Enabled && *globalCfg.ipv6Enabled == 0 ? 2 : 0; }

// Every origin's host and port resolved; 768 after message 11201.
int x_ResolveOrigins(void)
{
    for (int32_t i = 0; i < LBFO_numOS; ++i) {
        wxosOriginT *os = &LBFO_originServers[i];
        if (os->healthState == wxosHealthPlaceholder) continue;
        if (!os->host || !*os->host) {
            wxlgReport_Inform(11201, wxlgModOs, wxlgSevAlert, "Undefined host", "");
            return wxosRcOsInitErr;
        }
        wxnetErrT err{};
        uint32_t count = 0;
        if (wxnetAddrResolve(os->host, os->portText, 0, x_Family(), &os->IPAddr, &count, &err, nullptr, nullptr) !=
            0) {
            wxlgReport_Inform(11201, wxlgModOs, wxlgSevAlert, os->host, os->portText ? os->portText : "");
            return wxosRcOsInitErr;
        }
        os->addrCount = static_cast<int32_t>(count);
    }
    return 0;
}

// The caches this cache may register with for invalidations: the
// configured origins that are not forward proxies (a proxy passes on to
// hosts nobody configured), at every address they resolved to.  A dynamic
// origin, which a client's Host header names, is never one.
void x_SetPeerCaches(void)
{
    wxnetBinAddrT all[64];
    uint32_t n = 0;
    for (int32_t i = 0; i < LBFO_numOS && n < 64; ++i) {
        const wxosOriginT *os = &LBFO_originServers[i];
        if (os->healthState == wxosHealthPlaceholder || os->isProxy || !os->IPAddr) continue;
        n += wxnetAddrGet(os->IPAddr, all + n, 64 - n);
    }
    (void)iccSetPeerCaches(all, n);
}

void x_InitDynamic(void)
{
    uint32_t limit = g_ServPrefs.dynamicOsLoadLimit > 0 ? static_cast<uint32_t>(g_ServPrefs.dynamicOsLoadLimit) : 100;
    FiberList_Init(&dynamicOriginServer.queue.list);
    dynamicOriginServer.queue.limit = limit;
    dynamicOriginServer.capacity = limit;
    dynamicOriginServer.freeCapacity = limit;
}
}  // namespace

int wxOS_usrInit(void)
{
    wxnetUserParamsT p;
    memset(&p, 0, sizeof p);
    p.flags = 0x31;
    p.bufSize = cache_documentBufferDataSize;
    p.sndBuf = 32768;
    p.rcvBuf = 32768;
    p.limit2 = g_ServPrefs.originPeerConnections;
    p.lingerTime = x_LingerTime();
    const XMLCfg_NetInfoT *ni = globalCfg.netInfo;
    p.closeSendTime = XMLCfg_IoTimeout(ni ? ni->osSendTimeout : 0) * 1000u;
    p.count = 1;
    wxnetErrT err;
    return wxnetUserInit(&p, nullptr, &wxOS_netUser, &err) == 0 ? 1 : 0;
}

int wxosInitOSFromConfig(wxosOriginT *os, const XMLCfg_OriginServerT *cfg)
{
    os->host = x_Dup(cfg->name);
    os->port = htons(cfg->port);
    char pt[16];
    snprintf(pt, sizeof pt, "%u", cfg->port);
    os->portText = x_Dup(cfg->portText ? cfg->portText : pt);
    os->healthState = cfg->osStateOn ? wxosHealthUp : wxosHealthConfigOff;
    os->upSince = wxclNow();
    os->XMLCfg_SSLProtocolVersion = static_cast<int32_t>(cfg->sslType);
    os->serverType = static_cast<int32_t>(cfg->serverType);
    const uint32_t caches = globalCfg.cluster && globalCfg.cluster->numCaches ? globalCfg.cluster->numCaches : 1;
    os->capacity = static_cast<int32_t>(cfg->loadLimit / caches);
    os->generation = 0;
    os->startTime = wxclNow();
    os->failCounter = 0;
    os->failedOnConnect = 0;
    os->lastResortTick = 0;
    os->lastResortCount = 0;
    os->backoffStep = 0;
    os->numRetryAfterError = cfg->numRetry ? cfg->numRetry : 1;
    char req[4096];
    const uint32_t len = LBFO_BuildPingRequest(req, sizeof req, cfg->pingUrl ? cfg->pingUrl : "/", nullptr);
    if (len == 0 || static_cast<int32_t>(len) > x_MaxUriSize()) return wxosRcOsInitErr;
    os->pingRequest = x_Dup(req);
    os->pingRequestLen = len;
    os->pingInterval = static_cast<int64_t>(cfg->pingInterval ? cfg->pingInterval : 10) * x_Tps();
    os->throttleTimeout = cfg->throttleTimeout ? cfg->throttleTimeout : 20;
    os->isProxy = static_cast<int32_t>(cfg->isProxy);
    if (cfg->proxyUserName && cfg->proxyPassword) {
        char joined[512];
        const int n = snprintf(joined, sizeof joined, "%s:%s", cfg->proxyUserName, cfg->proxyPassword);
        if (n < 0 || n > 255) return wxosRcOsInitErr;
        char b64[400];
        Util_EncodeBase64(b64, joined, sizeof b64);
        memset(joined, 0, sizeof joined);
        os->proxyAuthString = x_Dup(b64);
        os->proxyUser = x_Dup(cfg->proxyUserName);
    }
    os->isMarlpost = 0;
    os->retryCapability = 0;
    return 0;
}

int wxosSetUpTables(int32_t numOS, const XMLCfg_OriginServerT *const *origins)
{
    LBFO_numOS = numOS;
    LBFO_originServers = static_cast<wxosOriginT *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxosOriginT)) * (numOS > 0 ? numOS : 1), &kZero,
        WXMM_COMMENT));
    if (numOS == 0) LBFO_originServers[0].healthState = wxosHealthPlaceholder;
    sitePatternTab = nullptr;
    sitePatternCount = 0;
    s_patternRoom = 0;
    x_InitDynamic();
    for (int32_t i = 0; i < numOS; ++i)
        if (wxosInitOSFromConfig(&LBFO_originServers[i], origins[i]) != 0) return wxosRcOsInitErr;
    for (int32_t i = 0; i < numOS; ++i) {
        const int32_t cap = LBFO_originServers[i].capacity;
        if (!connPool_AddNode(i, cap > 0 ? static_cast<uint32_t>(cap) : 1)) return wxosRcOsInitErr;
    }
    return x_ResolveOrigins();
}

int32_t wxosAddSitePattern(const char *hostPattern, const char *uriPrefix, const int32_t *origins, uint16_t count,
                           uint32_t exclusion, uint32_t queueSize)
{
    if (sitePatternCount == s_patternRoom) {
        const int32_t room = s_patternRoom ? 2 * s_patternRoom : 8;
        auto *t = static_cast<wxosSitePatternT *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(wxosSitePatternT)) * room, &kZero, WXMM_COMMENT));
        if (sitePatternTab) memcpy(t, sitePatternTab, sizeof(wxosSitePatternT) * sitePatternCount);
        sitePatternTab = t;
        s_patternRoom = room;
    }
    const int32_t index = sitePatternCount++;
    wxosSitePatternT *p = &sitePatternTab[index];
    memset(p, 0, sizeof *p);
    p->hostPattern = x_Dup(hostPattern);
    p->hostPatternLen = static_cast<uint32_t>(strlen(hostPattern));
    p->uriPrefix = x_Dup(uriPrefix ? uriPrefix : "");
    p->uriPrefixLen = static_cast<uint32_t>(strlen(p->uriPrefix));
    char disp[1024];
    snprintf(disp, sizeof disp, "%s%s", p->hostPattern, p->uriPrefix);
    p->displayText = x_Dup(disp);
    p->originCount = count;
    p->origins = static_cast<int32_t *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(int32_t)) * (count ? count : 1), &kZero, WXMM_COMMENT));
    for (uint16_t i = 0; i < count; ++i) {
        const int32_t o = origins[i];
        p->origins[i] = o;
        if (o < 0 || o >= LBFO_numOS) continue;
        wxosOriginT *os = &LBFO_originServers[o];
        auto *list = static_cast<int32_t *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof(int32_t)) * (os->patternCount + 1), nullptr, WXMM_COMMENT));
        if (os->patternCount) memcpy(list, os->patterns, sizeof(int32_t) * os->patternCount);
        list[os->patternCount++] = index;
        os->patterns = list;
        p->capacitySum += static_cast<uint32_t>(os->capacity) *
                          (globalCfg.cluster && globalCfg.cluster->numCaches ? globalCfg.cluster->numCaches : 1);
        if (os->isProxy && os->XMLCfg_SSLProtocolVersion == 0) p->proxyWithoutSSL = 1;
    }
    p->exclusion = exclusion;
    FiberList_Init(&p->queue.list);
    p->queue.limit = queueSize ? queueSize : p->capacitySum;
    unsigned seed = static_cast<unsigned>(getpid());
    p->rotationStart = count ? rand_r(&seed) % count : 0;
    return index;
}

void initSitePatternTab(void)
{
    for (int32_t m = 0; m < globalCfg.numVirtualHostMaps; ++m) {
        const XMLCfg_VirtualHostMapT *map = globalCfg.virtualHostMaps[m];
        if (!map) continue;
        int32_t idx[256];
        uint16_t n = 0;
        for (uint16_t h = 0; h < map->numHosts && n < 256; ++h) {
            const XMLCfg_OriginServerT *o = map->hosts[h];
            if (!o) continue;
            for (int32_t i = 0; i < globalCfg.numOriginServers; ++i)
                if (globalCfg.originServers[i] == o) idx[n++] = i;
        }
        char host[600];
        const char *name = map->mapName ? map->mapName : "";
        const char *port = map->mapPortText ? map->mapPortText : "";
        if (strchr(name, ':')) snprintf(host, sizeof host, "[%s]:%s", name, port);
        else snprintf(host, sizeof host, "%s:%s", name, port);
        wxosAddSitePattern(host, map->mapUrlPrefix, idx, n, map->exclude, map->queueSize);
    }
}

int wxOS_Initialize(void)
{
    if (wxOS_Session_init() != 0) return wxosRcOsInitErr;
    const int rc = wxosSetUpTables(globalCfg.numOriginServers, globalCfg.originServers);
    if (rc != 0) return rc;
    initSitePatternTab();
    // A wallet named in the security section lives in the instance's
    // configuration directory.
    if (!g_ServPrefs.originWalletPath && globalCfg.security && globalCfg.security->osWalletName &&
        *globalCfg.security->osWalletName && g_ServPrefs.configPath) {
        const char *cfg = g_ServPrefs.configPath;
        const char *slash = strrchr(cfg, '/');
        const size_t dirLen = slash ? static_cast<size_t>(slash - cfg) : 1;
        const char *name = globalCfg.security->osWalletName;
        const size_t n = dirLen + 1 + strlen(name);
        char *path = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
        if (!path) return wxosRcOsInitErr;
        snprintf(path, n + 1, "%.*s/%s", static_cast<int>(dirLen), slash ? cfg : ".", name);
        g_ServPrefs.originWalletPath = path;
    }
    // The shared client context of members and the dynamic origin; without
    // it those connections stay plain.
    if (!g_ServPrefs.originSslContext) {
        const uint64_t ms = globalCfg.netInfo ? globalCfg.netInfo->peerConnectTimeout * 1000 : 0;
        const char *wallet = g_ServPrefs.originWalletPath
                                 ? g_ServPrefs.originWalletPath
                                 : (globalCfg.originWallet ? globalCfg.originWallet->location : nullptr);
        wxnetsslCtxT *ctx = nullptr;
        wxnetErrT err{};
        if (wxnetsslCreateCtx(wallet, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, ms, &ctx, &err) == 0)
            g_ServPrefs.originSslContext = ctx;
        else
            wxlgReport_Inform(11202, wxlgModOs, wxlgSevError, "SSL context");
    }
    for (int32_t i = 0; i < LBFO_numOS; ++i) {
        wxosOriginT *os = &LBFO_originServers[i];
        const uint32_t ssl = static_cast<uint32_t>(os->XMLCfg_SSLProtocolVersion);
        if (ssl == 0 && !os->isProxy) continue;
        static const uint32_t kCodes[9] = {0, 0, 2, 100, 768, 769, 6, 8, 7};
        const uint64_t ms = globalCfg.netInfo ? globalCfg.netInfo->osConnectTimeout * 1000 : 0;
        const char *wallet = globalCfg.originWallet ? globalCfg.originWallet->location : nullptr;
        wxnetErrT err{};
        if (wxnetsslCreateCtx(wallet, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, kCodes[ssl < 9 ? ssl : 0], ms,
                              &os->sslCtx, &err) != 0) {
            wxlgReport_Inform(11202, wxlgModOs, wxlgSevError, "SSL context");
            os->sslCtx = nullptr;
            if (!(os->isProxy && ssl == 0)) return wxosRcOsInitErr;
        }
    }
    x_SetPeerCaches();
    return 0;
}

int wxosServerAddress(int32_t server, wxnetBinAddrT *out)
{
    if (server < 0 || server >= LBFO_numOS || !LBFO_originServers) return 0;
    const wxosOriginT *os = &LBFO_originServers[server];
    return os->IPAddr && wxnetAddrGet(os->IPAddr, out, 1) == 1;
}

void wxOS_Shutdown(void)
{
    for (int32_t i = 0; i < LBFO_numOS; ++i) {
        wxosOriginT *os = &LBFO_originServers[i];
        wxnetsslDestroyCtx(os->sslCtx);
        os->sslCtx = nullptr;
    }
    wxnetsslDestroyCtx(static_cast<wxnetsslCtxT *>(g_ServPrefs.originSslContext));
    g_ServPrefs.originSslContext = nullptr;
}

int LBFO_GetConnectTarget(int32_t server, wxnetAddrListT **list, wxnetsslCtxT **ssl, uint64_t *timeoutSec)
{
    if (server >= 0 && server < LBFO_numOS) {
        const wxosOriginT *os = &LBFO_originServers[server];
        *list = os->IPAddr;
        *ssl = os->isProxy ? nullptr : os->sslCtx;
        *timeoutSec = globalCfg.netInfo && globalCfg.netInfo->osConnectTimeout ? globalCfg.netInfo->osConnectTimeout : 10;
        return 0;
    }
    const int32_t m = server - LBFO_numOS;
    if (globalClusterParameters && m >= 0 && m < globalClusterParameters->memberCount) {
        const wxclMemberT *mem = &clusterMembersTable[m];
        *list = mem->clientAddr;
        *ssl = mem->clientSSLType ? static_cast<wxnetsslCtxT *>(g_ServPrefs.originSslContext) : nullptr;
        *timeoutSec =
            globalCfg.netInfo && globalCfg.netInfo->peerConnectTimeout ? globalCfg.netInfo->peerConnectTimeout : 10;
        return 0;
    }
    return 2;
}
