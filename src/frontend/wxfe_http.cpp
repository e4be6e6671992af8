// The HTTP layer's configuration and state, and the ports' start and
// shutdown.
#include "wxfe.h"

#include <cstdio>
#include <unistd.h>

#include "memmgr/wxmm.h"

HTTPConfigT g_HTTPConfig;
HTTPStateT  g_HTTPState;
char keepAliveField[256];
int  mypid;

namespace {
// Default of the KEEPALIVE_TIMEOUT network setting, in seconds, until the
// configuration carries it.
constexpr unsigned x_DefaultKeepAliveTimeout = 5;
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
    // No port record is built yet: the port table stays empty.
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
    // No access log or listener is open and no port record exists.
    g_HTTPState.bClosedPorts = 1;
}
