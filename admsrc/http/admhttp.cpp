// The listening side of the administration server's HTTP service: the
// port table, the accept step, the connection count, and the completion of
// a drafted Content before the connection fiber sends it.  The port table
// and the accept step are this server's own (descriptors in a poll set,
// not the network layer's listeners); the count is the shared HTTP state's.
#include "http/admhttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/wxht.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "fiber/admfib.h"
#include "memmgr/admmm.h"
#include "population/admpop.h"
#include "security/admse.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace marlposta {

_HTTPConfig g_HTTPConfig = {};
HTTP_ListenStateT g_HTTPListenState = {};

namespace {
// Connections a port holds before a port other than an administration
// port may be paused at the limit.
enum : uint32_t { kPauseHold = 5 };
// How long a listener rests after accept() found no descriptor free.
enum : int32_t { kDescriptorRestTicks = 100 };

HTTP_PortInfo *x_PortBegin(void) { return reinterpret_cast<HTTP_PortInfo *>(g_HTTPListenState.portsBegin); }
HTTP_PortInfo *x_PortEnd(void) { return reinterpret_cast<HTTP_PortInfo *>(g_HTTPListenState.portsEnd); }

void x_FreePorts(void)
{
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        if (p->addrList) wxanetAddrInfoFree(&p->addrList);
        if (p->netCallName) wxmmFreeF(p->netCallName, WXMM_COMMENT);
        p->netCallName = nullptr;
        wxnet_SSLCloseWallet(&p->sslSetup);
        wxnet_SSLDeinitialize(&p->sslSetup);
    }
    if (x_PortBegin()) wxmmFreeF(x_PortBegin(), WXMM_COMMENT);
    g_HTTPListenState.portsBegin = g_HTTPListenState.portsEnd = nullptr;
    ::g_HTTPState.nSocketCount = 0;
}

int x_IsUnspecified(const wxnetBinAddrT &a)
{
    static const unsigned char zero[16] = {};
    return memcmp(a.addr, zero, a.family == AF_INET ? 4 : 16) == 0;
}

// The first port whose valid sockets hold the descriptor.
HTTP_PortInfo *x_PortOf(int32_t fd)
{
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p)
        for (int32_t j = 0; j < p->validSockets && j < 2; ++j)
            if (p->sockets[j] == fd) return p;
    return nullptr;
}

// Stops listening on the port's sockets.
void x_StopPort(HTTP_PortInfo *p)
{
    for (int32_t j = 0; j < p->validSockets && j < 2; ++j) {
        if (p->sockets[j] < 0) continue;
        Net_StopListenF(p->sockets[j]);
        p->sockets[j] = -1;
    }
    p->validSockets = 0;
    if (!p->payingAttention && p->opened) {
        wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        if (g_HTTPListenState.pausedPorts) --g_HTTPListenState.pausedPorts;
        wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    }
    p->opened = 0;
}

// The table of open connections in the order they were accepted, with
// how many it lists and how many of them were chosen to give way and have
// not closed yet.  The accept step (on the MainPoll thread) appends to it
// and the connections' fibers leave it, so its links and counts are kept
// under the HTTP state's mutex; a connection's phase and the choice to
// give way are the MainService thread's alone.
Params_Serv_HandleConn *s_roomFirst = nullptr;
Params_Serv_HandleConn *s_roomLast = nullptr;
int32_t s_roomListed = 0;
int32_t s_roomGivingWay = 0;
// A TLS connection that has not sent its hello after this long is the
// first to give way: a client that means to talk sends it at once.
constexpr int64_t kHandshakeGraceMs = 3000;

int64_t x_RoomNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Connections accepted beyond the limit before room is made for them: the
// accept step takes them in, the new connection's first state decides.
int32_t x_AcceptCeiling(void)
{
    const int32_t max = g_HTTPConfig.nMaxConnectCount;
    return max + max / 4 + 16;
}

}  // namespace

void HTTP_RoomEnter(Params_Serv_HandleConn *conn)
{
    if (conn->roomListed) return;
    // A listener with a handshake awaits it first; its time runs from the
    // accept, as a head's does.
    const NetCallT *row = conn->port ? conn->port->netCall : nullptr;
    conn->roomPhase = row && row->handshake ? HTTP_RoomHandshake : HTTP_RoomHead;
    conn->roomSinceMs = x_RoomNowMs();
    conn->roomEvicted = 0;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    conn->roomPrev = s_roomLast;
    conn->roomNext = nullptr;
    if (s_roomLast) s_roomLast->roomNext = conn;
    else s_roomFirst = conn;
    s_roomLast = conn;
    conn->roomListed = 1;
    ++s_roomListed;
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

void HTTP_RoomLeave(Params_Serv_HandleConn *conn)
{
    if (!conn->roomListed) return;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    if (conn->roomPrev) conn->roomPrev->roomNext = conn->roomNext;
    else s_roomFirst = conn->roomNext;
    if (conn->roomNext) conn->roomNext->roomPrev = conn->roomPrev;
    else s_roomLast = conn->roomPrev;
    conn->roomPrev = conn->roomNext = nullptr;
    conn->roomListed = 0;
    if (s_roomListed > 0) --s_roomListed;
    if (conn->roomEvicted && s_roomGivingWay > 0) --s_roomGivingWay;
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

void HTTP_RoomPhase(Params_Serv_HandleConn *conn, uint8_t phase)
{
    if (conn->roomPhase == phase) return;
    conn->roomPhase = phase;
    conn->roomSinceMs = x_RoomNowMs();
}

int HTTP_RoomMake(Params_Serv_HandleConn *conn)
{
    // One chosen before its fiber first ran ends here.
    if (conn->roomEvicted) return 0;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    // Every accepted connection is listed from its accept on, so the
    // count is exact however the fibers' first turns are ordered, and
    // each connection past the limit makes room once: no more give way
    // than the limit asks.
    if (s_roomListed - s_roomGivingWay <= g_HTTPConfig.nMaxConnectCount) {
        wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        return 1;
    }
    const int64_t now = x_RoomNowMs();
    // The oldest of a kind is the one listed first among those of the
    // same age; conn itself is a candidate like any other, since its
    // fiber may run after younger ones did.
    Params_Serv_HandleConn *stalled = nullptr, *head = nullptr, *stranger = nullptr;
    for (Params_Serv_HandleConn *c = s_roomFirst; c; c = c->roomNext) {
        if (c->roomEvicted || c->fd < 0) continue;
        const wxnetSSLConnT *ssl = c->context.trans.sslConn;
        if (c->roomPhase == HTTP_RoomHandshake && now - c->roomSinceMs >= kHandshakeGraceMs && (!ssl || !ssl->received)) {
            if (!stalled || c->roomSinceMs < stalled->roomSinceMs) stalled = c;
        } else if (c->roomPhase == HTTP_RoomHandshake || c->roomPhase == HTTP_RoomHead) {
            if (!head || c->roomSinceMs < head->roomSinceMs) head = c;
        } else if (c->authState != SecurityAuthStateAccepted) {
            if (!stranger || c->roomSinceMs < stranger->roomSinceMs) stranger = c;
        }
    }
    Params_Serv_HandleConn *victim = stalled ? stalled : head ? head : stranger;
    int room = 0;
    if (victim && victim != conn) {
        // The socket stays open (its number cannot pass to a new
        // connection) until the victim's own fiber closes it; the shut
        // down socket wakes that fiber's wait, or its first read finds
        // the end of the stream.
        victim->roomEvicted = 1;
        ++s_roomGivingWay;
        (void)shutdown(victim->fd, SHUT_RDWR);
        room = 1;
    }
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    return room;
}

int32_t HTTP_RoomBusyAuthenticated(const Params_Serv_HandleConn *conn)
{
    int32_t n = 0;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    for (const Params_Serv_HandleConn *c = s_roomFirst; c; c = c->roomNext)
        if (c != conn && !c->roomEvicted && c->roomPhase == HTTP_RoomBusy && c->authState == SecurityAuthStateAccepted) ++n;
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    return n;
}

void HTTP_ReleaseConnection(Params_Serv_HandleConn *conn)
{
    // A connection ended after the clean-up freed the port table has no
    // port left to count it.
    HTTP_PortInfo *port = conn->port;
    if (!x_PortBegin() || port < x_PortBegin() || port >= x_PortEnd()) port = nullptr;
    conn->port = port;
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    if (port && port->connCount) --port->connCount;
    const int32_t open = ::g_HTTPState.nConnectCount.load() - 1;
    ::g_HTTPState.nConnectCount.store(open);
    if (!::g_HTTPState.bClosedPorts) {
        if (open >= g_HTTPConfig.nMaxConnectCount) {
            if (port && !port->payingAttention && port->validSockets && port->connCount < kPauseHold &&
                !port->restUntilSet)
                HTTP_PayAttention(port, 1);
        } else if (g_HTTPListenState.ePayingAttention != HTTP_Accepting) {
            wxlgReport_Inform(11319, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p)
                if (p->validSockets && !p->payingAttention && !p->restUntilSet) HTTP_PayAttention(p, 1);
            g_HTTPListenState.ePayingAttention = HTTP_Accepting;
        }
    }
    wxlgReport_Inform(11320, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

namespace {
// The SSL field and the disposition of a connection record, for the SSL
// steps below the HTTP service.
wxnetSSLConnT **x_SSLConnOf(void *trans)
{
    return &static_cast<Params_Serv_HandleConn *>(trans)->context.trans.sslConn;
}
int x_SSLClosing(void *trans)
{
    return static_cast<Params_Serv_HandleConn *>(trans)->context.trans.resp.nConnDisposition == wxfeConnClose;
}
}  // namespace

int HTTP_Recv_Async(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans)
{
    return Net_Raw_Recv_Async(result, fd, buf, size, timeoutSec, trans);
}

int HTTP_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, void *record)
{
    if (!buf) return Net_Raw_Writev_Async(result, fd, length, static_cast<Net_WritevParams *>(record));
    const uint64_t t = XMLCfg_IoTimeout(::globalCfg.netInfo ? ::globalCfg.netInfo->clientSendTimeout : 0);
    return Net_Raw_Send_Async(result, fd, buf, length, static_cast<int32_t>(t));
}

int HTTP_Configure(uint32_t maxConnections, int32_t dnsResolution, int32_t keepAliveTimeout,
                   const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    // Set before any thread reports: the event log reads it from every
    // thread.
    ::wxlgReqViewOf = wxfeReqViewOf;
    ::wxlgelReqExtraOf = wxfeReqExtraOf;
    wxnetSSLConnOf = x_SSLConnOf;
    wxnetSSLClosing = x_SSLClosing;
    // The message library's tables, built once before any connection (the
    // Dispatch thread's drafts read them too).
    wxhthdrInitDscByLenTab();
    wxhtresInit();
    g_HTTPConfig.nMaxConnectCount = static_cast<int32_t>(maxConnections);
    g_HTTPConfig.nKeepAliveTimeout = keepAliveTimeout;
    g_HTTPConfig._DNSResolution = dnsResolution;
    // The access logs as the logging module described them at start.
    g_HTTPConfig.nNumConnLogFiles = g_AdmAccessLogCount;
    g_HTTPConfig.logFiles = g_AdmAccessLogs;
    g_HTTPConfig.bAccessLogging = ::globalCfg.accessLogDir && ::globalCfg.accessLogDir->enabled ? 1 : 0;
    g_HTTPConfig.bTavrinECIDOn = (::globalCfg.eventLog && ::globalCfg.eventLog->ecid) || g_AdmEcidInAccessLog ? 1 : 0;
    x_FreePorts();
    const uint32_t n = listeners ? listenerCount : 0;
    auto *ports = static_cast<HTTP_PortInfo *>(wxmmMallocF(
        pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(HTTP_PortInfo) * (n + 1)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!ports) return 1;
    g_HTTPListenState.portsBegin = ports;
    g_HTTPListenState.portsEnd = ports + n;
    ::g_HTTPState.nSocketCount = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const XMLCfg_ListenerT *l = &listeners[i];
        HTTP_PortInfo *p = &ports[i];
        p->path[0] = '/';
        p->listener = l;
        p->sockets[0] = p->sockets[1] = -1;
        const char *portTypeText = l->portTypeText ? l->portTypeText : "";
        // ANY with the unspecified address listens on every interface; a
        // concrete address, or any other text, is resolved.
        const char *host = l->ipAddrText;
        if (!host || (x_IsUnspecified(l->address) && Str_strnicmp(host, "ANY", 4) == 0)) host = nullptr;
        char service[8];
        snprintf(service, sizeof service, "%u", static_cast<unsigned>(l->port));
        uint32_t count = 0;
        if (wxanetAddrInfoResolve(host, service, AF_UNSPEC, AI_PASSIVE, &p->addrList, &count) != 0 || !count) {
            wxlgReport_Inform(15101, wxlgModFrontend, wxlgSevAlert, portTypeText);
            return 2;
        }
        p->addrCount = count < 2 ? count : 2;
        p->validSockets = static_cast<int32_t>(p->addrCount);
        p->port = l->port;
        p->boundPort = l->port;
        p->treatAsSsl = l->treatAsSsl;
        const char *ssl = l->sslType != XMLCfg_SSLNone && l->sslEnabledText ? l->sslEnabledText : "";
        const size_t len = strlen(portTypeText) + strlen(ssl);
        p->netCallName = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        if (!p->netCallName) {
            x_FreePorts();
            return 1;
        }
        snprintf(p->netCallName, len + 1, "%s%s", portTypeText, ssl);
        p->netCall = Net_GetNetCall(p->netCallName, static_cast<uint32_t>(len));
        if (!p->netCall) {
            wxlgReport_Inform(11318, wxlgModFrontend, wxlgSevDebug, p->netCallName);
            return 2;
        }
    }
    return 0;
}

int HTTP_OpenPorts(int32_t state)
{
    int32_t handled = 0;
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        ++handled;
        p->statsRow = ::ConnStatsXIndex(p->port, p->netCall->portType);
        if (p->netCall->portType != XMLCfg_PortAdmin || p->opened) continue;
        const XMLCfg_ListenerT *l = p->listener;
        // SSL 2.0 and 3.0 are broken: a listener configured with them is
        // refused rather than served with another protocol silently.
        if (l->sslType != XMLCfg_SSLNone && wxnet_SSLWordRefused(l->sslEnabledText)) {
            wxlgReport_Inform(11819, wxlgModAdmin, wxlgSevAlert, l->portText, l->sslEnabledText);
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
            return 0;
        }
        int32_t slot = 0;
        for (uint32_t j = 0; j < p->addrCount; ++j) {
            const char *why = nullptr;
            int32_t unused = 0;
            const int32_t fd = Net_StartListenF(p->port, p->addrList, static_cast<int32_t>(j), &why, &unused);
            if (fd < 0) {
                --p->validSockets;
                continue;
            }
            p->sockets[slot++] = fd;
        }
        if (p->validSockets <= 0) {
            p->validSockets = 0;
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
            return 0;
        }
        // A port 0 listens where the system chose: the first socket's port.
        if (const uint16_t bound = swxnetSockLocalPort(p->sockets[0])) p->boundPort = bound;
        p->payingAttention = 1;
        p->opened = 1;
    }
    if (handled != ::g_HTTPState.nSocketCount) wxlgReport_Inform(11325, wxlgModFrontend, wxlgSevInternal);
    g_HTTPListenState.ePayingAttention = state;
    ::g_HTTPState.bClosedPorts = 0;
    return 1;
}

int HTTP_Serve(int32_t fd)
{
    HTTP_PortInfo *p = x_PortOf(fd);
    if (!p) {
        wxlgReport_Inform(11328, wxlgModFrontend, wxlgSevInternal, static_cast<int>(fd));
        return 0;
    }
    // Administration ports always accept; the other types wait in the
    // kernel's queue at the limit.
    if (::g_HTTPState.nConnectCount.load() >= g_HTTPConfig.nMaxConnectCount && p->connCount >= kPauseHold &&
        p->netCall->portType != XMLCfg_PortAdmin)
        return 0;
    struct timeval accepted;
    gettimeofday(&accepted, nullptr);
    wxanetAddr peer;
    memset(&peer, 0, sizeof peer);
    const int32_t c = Net_Accept(fd, &peer);
    if (c < 0) {
        if (errno == EMFILE || errno == ENFILE) {
            // No descriptor is free: the listener would stay readable and
            // the poll loop spin on it.  It rests until descriptors come
            // back or a moment has passed.
            wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
            if (p->payingAttention) HTTP_PayAttention(p, 0);
            p->restUntil = x_GetTime() + kDescriptorRestTicks;
            p->restUntilSet = 1;
            wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        }
        return 0;
    }
    // Past the limit the connection is taken, and its first state makes
    // room for it or closes it; only a crowd the closing cannot keep up
    // with is closed at once, so that the listener keeps accepting.
    if (::g_HTTPState.nConnectCount.load() >= x_AcceptCeiling()) {
        Net_Close(c);
        return 1;
    }
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    ++p->connCount;
    const int32_t open = ::g_HTTPState.nConnectCount.load() + 1;
    ::g_HTTPState.nConnectCount.store(open);
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    if (!Serv_HandleConn_Fiber(c, &peer, p, &accepted)) {
        Net_Close(c);
        wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        --p->connCount;
        ::g_HTTPState.nConnectCount.store(::g_HTTPState.nConnectCount.load() - 1);
        wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
        return 1;
    }
    wxlgReport_Inform(11326, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
    if (c < 1) wxlgReport_Inform(11328, wxlgModFrontend, wxlgSevInternal, static_cast<int>(c));
    return 1;
}

void HTTP_PayAttention(HTTP_PortInfo *port, int32_t on)
{
    if (!port || (port->payingAttention ? 1 : 0) == (on ? 1 : 0)) return;
    for (int32_t j = 0; j < port->validSockets && j < 2; ++j) Net_PayAttentionF(port->sockets[j], on ? 1 : 0);
    if (on) {
        wxlgReport_Inform(11314, wxlgModFrontend, wxlgSevAlert, static_cast<unsigned>(port->port));
        if (g_HTTPListenState.pausedPorts) --g_HTTPListenState.pausedPorts;
    } else {
        wxlgReport_Inform(11313, wxlgModFrontend, wxlgSevAlert, static_cast<unsigned>(port->port));
        ++g_HTTPListenState.pausedPorts;
    }
    port->payingAttention = on ? 1 : 0;
}

void HTTP_CheckConnectCount(void)
{
    if (::g_HTTPState.bClosedPorts || !x_PortBegin()) return;
    const int32_t now = x_GetTime();
    wxtdMutex_WaitForLockF(&::g_HTTPState.mutex, WXMM_COMMENT);
    // A listener rested for want of descriptors tries again.
    for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p) {
        if (!p->restUntilSet || p->restUntil - now > 0) continue;
        p->restUntilSet = 0;
        if (!p->payingAttention && !HTTP_PortInfo_Invalid_Socket(p)) HTTP_PayAttention(p, 1);
    }
    const int32_t open = ::g_HTTPState.nConnectCount.load();
    if (open < g_HTTPConfig.nMaxConnectCount) {
        if (g_HTTPListenState.pausedPorts) {
            wxlgReport_Inform(11319, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p)
                if (!HTTP_PortInfo_Invalid_Socket(p) && !p->payingAttention && !p->restUntilSet) HTTP_PayAttention(p, 1);
        }
        g_HTTPListenState.ePayingAttention = HTTP_Accepting;
    } else if (g_HTTPListenState.ePayingAttention != HTTP_AtLimit) {
        int32_t accepting = 0;
        for (HTTP_PortInfo *p = x_PortBegin(); p < x_PortEnd(); ++p) {
            if (HTTP_PortInfo_Invalid_Socket(p) || p->netCall->portType == XMLCfg_PortAdmin) continue;
            if (p->payingAttention && p->connCount >= kPauseHold) HTTP_PayAttention(p, 0);
            else ++accepting;
        }
        if (!accepting) {
            wxlgReport_Inform(11329, wxlgModFrontend, wxlgSevDebug, static_cast<int>(open));
            g_HTTPListenState.ePayingAttention = HTTP_AtLimit;
        }
    }
    wxtdMutex_UnlockF(&::g_HTTPState.mutex, WXMM_COMMENT);
}

void HTTP_ClosePorts(int32_t code)
{
    if (::g_HTTPState.bClosedPorts) return;
    ::g_HTTPState.bClosedPorts = 1;
    for (HTTP_PortInfo *p = x_PortBegin(); p && p < x_PortEnd(); ++p) {
        if ((code == 4 || code == 5) && p->netCall && p->netCall->portType == XMLCfg_PortAdmin) continue;
        if (p->opened) x_StopPort(p);
    }
}

void Http_CleanUp(void)
{
    // The listeners stop in either order with HTTP_ClosePorts; the
    // connections' sockets are closed by their fibers.
    HTTP_ClosePorts(6);
    x_FreePorts();
}

uint32_t HTTP_KeepAliveSeconds(void) { return XMLCfg_KeepAliveTimeout(); }

int HTTP_PortInfo_Invalid_Socket(const HTTP_PortInfo *port)
{
    for (int32_t j = 0; j < port->validSockets && j < 2; ++j)
        if (port->sockets[j] >= 0) return 0;
    return 1;
}

HTTP_PortInfo *HTTP_PortAt(uint32_t i) { return i < HTTP_PortCount() ? &x_PortBegin()[i] : nullptr; }

uint32_t HTTP_PortCount(void) { return static_cast<uint32_t>(x_PortEnd() - x_PortBegin()); }

uint32_t HTTP_PortNumber(uint32_t i) { return i < HTTP_PortCount() ? x_PortBegin()[i].boundPort : 0; }

HTTP_ReadFun HTTP_GetReadFun(Params_Serv_HandleConn *conn)
{
    if (!conn || conn->fd < 0 || !conn->port || !conn->port->netCallName) return nullptr;
    const NetCallT *row = Net_GetNetCall(conn->port->netCallName, static_cast<uint32_t>(strlen(conn->port->netCallName)));
    return row ? row->recv : nullptr;
}

HTTP_WriteFun HTTP_GetWriteFun(Params_Serv_HandleConn *conn)
{
    if (!conn || conn->fd < 0 || !conn->port || !conn->port->netCallName) return nullptr;
    const NetCallT *row = Net_GetNetCall(conn->port->netCallName, static_cast<uint32_t>(strlen(conn->port->netCallName)));
    return row ? row->send : nullptr;
}

void HTTP_ContentReady(Params_Serv_HandleConn *conn)
{
    if (!conn || !conn->content) return;
    Content *c = conn->content;
    HTTPTrans *t = &conn->context.trans;
    if (Content_GetStatus(c) == ContentStatusCGIHeaders) {
        // The relay sends the program's answer itself and may leave body
        // bytes unread: the answer ends the connection.
        conn->responseStarted = 1;
        t->resp.nConnDisposition = wxfeConnClose;
        (void)Content_AddResponseHeader(c, "Connection", "close", ContentHeaderReplace);
        return;
    }
    t->resp.pRequest = conn->request;
    t->resp.bSSL = conn->sslKind == 2;
    t->resp.authState = conn->authState;
    HTTP_PostGotContent(&t->resp, c);
    // An HTTP/1.1 client learns that the connection ends (RFC 9112 9.6),
    // also when it was decided before the answer.
    const wxhtvsnT *v = conn->request ? wxhtreqGetHttpVersion(conn->request) : nullptr;
    if (t->resp.nConnDisposition == wxfeConnClose && v && wxhtvsnCmp(v, 11) >= 0 && !Content_HeaderExists(c, "Connection"))
        (void)Content_AddResponseHeader(c, "Connection", "close", ContentHeaderReplace);
}

const char *HTTP_RequestBody(Params_Serv_HandleConn *conn, uint32_t *length)
{
    if (length) *length = 0;
    const wxfeBodyBufT *first = conn ? conn->bodyRec.attached : nullptr;
    uint32_t total = first ? conn->bodyRec.attachedLen : 0;
    if (!conn || !conn->request || !first || !total) return nullptr;
    if (!conn->body) {
        if (static_cast<uint32_t>(first->length) >= total) {
            conn->body = const_cast<char *>(first->data);
        } else {
            char *whole = static_cast<char *>(
                wxmmMallocF(conn->reqCtx, wxmmRequestLen(uint64_t{total} + 1), nullptr, WXMM_COMMENT));
            if (!whole) return nullptr;
            uint32_t at = 0;
            for (const wxfeBodyBufT *b = first; b && at < total; b = b->next) {
                const uint32_t n = static_cast<uint32_t>(b->length) < total - at ? static_cast<uint32_t>(b->length)
                                                                                 : total - at;
                memcpy(whole + at, b->data, n);
                at += n;
            }
            whole[at] = '\0';
            total = at;
            conn->body = whole;
        }
        conn->bodyLength = total;
    }
    if (length) *length = conn->bodyLength;
    return conn->body;
}

int wxSecurityValidateClientSubnet(Params_Serv_HandleConn *conn)
{
    return conn && conn->clientAddr.family && wxSecurityValidateClientAddr(&conn->clientAddr);
}

int32_t HTTP_RequestError(Params_Serv_HandleConn *conn, uint32_t kind)
{
    return Serv_HandleConn_RequestError(wxfeRespReqOf(conn), kind, nullptr, nullptr);
}

}  // namespace marlposta
