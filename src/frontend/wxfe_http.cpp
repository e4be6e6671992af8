// The HTTP layer's configuration and state, and the ports' start and
// shutdown.
#include "wxfe.h"

#include <cstdio>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"

HTTPConfigT g_HTTPConfig;
HTTPStateT  g_HTTPState;
char keepAliveField[256];
int  mypid;

namespace {
// Default of the KEEPALIVE_TIMEOUT network setting, in seconds, until the
// configuration carries it.
constexpr unsigned x_DefaultKeepAliveTimeout = 5;

uint32_t x_Slots(const XMLCfg_AccessLogT *a) { return a && a->enabled ? (a->logFragmentRequest ? 2 : 1) : 0; }

XMLCfg_SiteCfgT *x_Site(int32_t s) { return globalCfg.siteCfgs ? globalCfg.siteCfgs[s] : nullptr; }

// Appends an enabled log and its ".fragment" twin to the list; 0 when
// its record cannot be made.
int x_AddLog(XMLCfg_AccessLogT *a, LogFileInfo **list, int32_t *n)
{
    if (!a || !a->enabled) return 1;
    LogFileInfo *twin = nullptr;
    LogFileInfo *log = CreateLogFileInfo(a, &twin);
    if (!log) return 0;
    list[(*n)++] = log;
    if (wxlgIsTavrinECIDInAccessLog(log)) g_HTTPConfig.bTavrinECIDOn = 1;
    if (twin) list[(*n)++] = twin;
    return 1;
}

int x_AccessLogDirOn(void) { return globalCfg.accessLogDir && globalCfg.accessLogDir->enabled; }

// The access-log list: every enabled global ACCESSLOG, then each site's
// in site order, with the site tables that pick a request's logs.
int x_BuildAccessLogs(void)
{
    g_HTTPConfig.nNumConnLogFiles = 0;
    g_HTTPConfig.pConnLogFiles = nullptr;
    g_HTTPConfig.bTavrinECIDOn = globalCfg.eventLog ? globalCfg.eventLog->ecid : 0;
    const int32_t nGlob = globalCfg.accessLogs ? globalCfg.numAccessLogs : 0;
    const int32_t nSites = globalCfg.numSites > 0 ? globalCfg.numSites : 0;
    uint32_t count = 0;
    for (int32_t i = 0; i < nGlob; ++i) count += x_Slots(globalCfg.accessLogs[i]);
    for (int32_t s = 0; s < nSites; ++s)
        if (XMLCfg_SiteCfgT *site = x_Site(s))
            for (uint32_t i = 0; i < site->numAccessLogs; ++i) count += x_Slots(site->accessLogs[i]);
    LogFileInfo **list = nullptr;
    if (count) {
        list = static_cast<LogFileInfo **>(wxmmMallocF(pLifetimeCtx_wxmmg,
                                                       static_cast<int32_t>(count * sizeof(LogFileInfo *)),
                                                       &initValZero_wxmmg, WXMM_COMMENT));
        int32_t n = 0;
        for (int32_t i = 0; i < nGlob; ++i)
            if (!x_AddLog(globalCfg.accessLogs[i], list, &n)) return 0;
        for (int32_t s = 0; s < nSites; ++s)
            if (XMLCfg_SiteCfgT *site = x_Site(s))
                for (uint32_t i = 0; i < site->numAccessLogs; ++i)
                    if (!x_AddLog(site->accessLogs[i], list, &n)) return 0;
        g_HTTPConfig.pConnLogFiles = list;
        g_HTTPConfig.nNumConnLogFiles = n;
    }
    g_HTTPConfig.bAccessLogOn = static_cast<uint32_t>(x_AccessLogDirOn());
    (void)wxlgtblInit();
    return 1;
}

// Opens every log of the list as the identity the server will run as,
// so that the files are that identity's.
int x_OpenAccessLogs(void)
{
    uint32_t uid = 0, gid = 0;
    const int switchId = globalCfg.identity != nullptr;
    if (switchId && !wxuxSetEffectiveMarlpostIdentity(&uid, &gid)) {
        wxlgReport_Inform(9723, wxlgModFrontend, wxlgSevAlert);
        return 0;
    }
    if (x_AccessLogDirOn())
        for (int32_t i = 0; i < g_HTTPConfig.nNumConnLogFiles; ++i) (void)LOG_OpenLogFiles(g_HTTPConfig.pConnLogFiles[i]);
    if (switchId && !wxuxSetEffectiveIdentity(uid, gid)) {
        wxlgReport_Inform(9723, wxlgModFrontend, wxlgSevAlert);
        return 0;
    }
    return 1;
}
}

int HTTP_StateInit(void)
{
    g_HTTPState.netUser = nullptr;
    g_HTTPState.portsBegin = nullptr;
    g_HTTPState.portsEnd = nullptr;
    g_HTTPState.nSocketCount = 0;
    g_HTTPState.nConnectCount.store(0);
    g_HTTPState.bClosedPorts = 0;
    g_HTTPState.ADITerminationReason.store(0);
    wxtdMutex_NewF(&g_HTTPState.mutex, WXMM_COMMENT);
    return 1;
}

int HTTP_ServerInit(void)
{
    mypid = static_cast<int>(getpid());
    snprintf(keepAliveField, sizeof keepAliveField, "timeout=%u, max=999", x_DefaultKeepAliveTimeout);
    return 1;
}

int HTTP_Configure(uint32_t maxConnections, uint32_t dnsResolution, uint32_t keepAlive,
                   const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    (void)listeners;
    (void)listenerCount;
    g_HTTPConfig.nMaxConnectCount = static_cast<int32_t>(maxConnections);
    g_HTTPConfig._DNSResolution = static_cast<int32_t>(dnsResolution);
    g_HTTPConfig.nKeepAliveTimeout = static_cast<int32_t>(keepAlive);
    if (!x_BuildAccessLogs()) {
        wxlgReport_Inform(9722, wxlgModFrontend, wxlgSevAlert);
        return 2;
    }
    // No port record is built yet: the port table stays empty.
    if (!x_OpenAccessLogs()) return 2;
    return 0;
}

int HTTP_NetEvtCB(const wxnetUserEventT *evt)
{
    // No port is opened, so no listener can report a state change.
    (void)evt;
    return 0;
}

int HTTP_OpenPorts(void)
{
    // Every port of the (empty) table is open.
    g_HTTPState.bClosedPorts = 0;
    return 1;
}

void HTTP_StartListen(void) {}

void HTTP_PublishShutdownPorts(void)
{
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p) {
        wxtdMutex_WaitForLockF(&p->mutex, WXMM_COMMENT);
        p->listenState = HTTP_LsnShuttingDown;
        p->shutdown.store(1);
        wxtdMutex_UnlockF(&p->mutex, WXMM_COMMENT);
    }
}

int HTTP_ShutdownAcked(void)
{
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p)
        if (!p->shutdown.load()) return 0;
    return 1;
}

void Http_CleanUp(void)
{
    // Every queued line is written before the files close.
    if (x_AccessLogDirOn())
        for (int32_t i = 0; i < g_HTTPConfig.nNumConnLogFiles; ++i) (void)LOG_CloseLogFiles(g_HTTPConfig.pConnLogFiles[i]);
    // No listener is open and no port record exists.
    g_HTTPState.bClosedPorts = 1;
}
