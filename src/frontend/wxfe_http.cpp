// The HTTP layer's configuration and state: the port table built from the
// listeners, opening and starting the ports, their listen states, the
// accept callback with the connection blocks, the network-error report
// and the common exit of a refused request.
#include "wxfe.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "process/wxproc.h"

char keepAliveField[256];
int  mypid;

namespace {
// The lower layers' views of the HTTP state, registered once this file is
// part of the program: the thread layer's shutdown keeps its state in the
// termination reason and waits for the connections and the ports; the SSL
// session clean-up walks the port table's contexts.
int32_t x_OpenConnections(void) { return g_HTTPState.nConnectCount.load(); }

uint32_t x_PortCount(void)
{
    const HTTP_PortInfo *b = g_HTTPState.portsBegin;
    return b && g_HTTPState.portsEnd > b ? static_cast<uint32_t>(g_HTTPState.portsEnd - b) : 0;
}

wxnetsslCtxT *x_PortSslCtx(uint32_t index)
{
    return index < x_PortCount() ? static_cast<wxnetsslCtxT *>(g_HTTPState.portsBegin[index].sslCtx) : nullptr;
}

// The admission states' statistics rows, over this table's ports: a
// connection's move between states.  Told under the network user's
// mutex, so the counts change one move at a time.
void x_AdmitRows(wxnetiConT *leader, const wxnetAdmitT *, uint32_t from, uint32_t to)
{
    const HTTP_PortInfo *p = static_cast<const HTTP_PortInfo *>(leader->acceptData);
    // Only the ports of this table: other users' listeners carry their own data.
    if (!p || p < g_HTTPState.portsBegin || p >= g_HTTPState.portsEnd) return;
    wxnetAdmitX *rows = wxsmRow_wxnetAdmitX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows) return;
    const uint32_t n = rows->hdr.Nelem < wxsmAdmitXRows ? rows->hdr.Nelem : wxsmAdmitXRows;
    if (from != WXNET_ADM_NONE && from - 1 < n)
        wxsmStatsGroupDecr(&rows[from - 1].AdmitCount, from - 1, 1);
    if (to != WXNET_ADM_NONE && to - 1 < n) wxsmStatsGroupIncr(&rows[to - 1].AdmitCount, to - 1, 1);
}

bool x_SetLowerHooks(void)
{
    wxnetAdmitHook = x_AdmitRows;
    wxtdShutdownHooks = {&g_HTTPState.ADITerminationReason, x_OpenConnections, HTTP_ShutdownAcked,
                         HTTP_PublishShutdownPorts};
    wxnetsslPortCountHook = x_PortCount;
    wxnetsslPortCtxHook = x_PortSslCtx;
    wxsmTcellFoldHook = {wxfeHitRoadFold, wxfeHitRoadPending};
    wxsmHitRoadGroupHook = {wxfeHitRoadXCnt, wxfeHitRoadXInit};
    return true;
}

[[maybe_unused]] const bool x_LowerHooksSet = x_SetLowerHooks();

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
    if (wxlgAccessLogReadsEcidHeader(log)) g_HTTPConfig.bEcidHeaderInAccessLog = 1;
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
    g_HTTPConfig.bEcidHeaderInAccessLog = 0;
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
    // A server that gave up root and cannot write an access log of its
    // own says which and does not start.
    const char *failed = nullptr;
    char as[64] = "";
    if (x_AccessLogDirOn())
        for (int32_t i = 0; i < g_HTTPConfig.nNumConnLogFiles; ++i)
            if (!LOG_OpenLogFiles(g_HTTPConfig.pConnLogFiles[i]) && switchId && uid == 0 && geteuid() != 0 && !failed) {
                failed = g_HTTPConfig.pConnLogFiles[i]->fileName;
                wxmnUserName(geteuid(), as, sizeof as);
            }
    if (switchId && !wxuxSetEffectiveIdentity(uid, gid)) {
        wxlgReport_Inform(9723, wxlgModFrontend, wxlgSevAlert);
        return 0;
    }
    if (failed) {
        wxlgReport_Inform(9542, wxlgModFrontend, wxlgSevAlert, as, "access log", failed ? failed : "");
        return 0;
    }
    return 1;
}

const char *x_PortTypeText(uint32_t type)
{
    switch (type) {
    case XMLCfg_PortNorm: return "NORM";
    case XMLCfg_PortStats: return "STATISTICS";
    case XMLCfg_PortInval: return "INVALIDATION";
    default: return "UNKNOWN";
    }
}

// The SSL toolkit's protocol code of a listener's SSLENABLED word.
uint32_t x_SslProtocol(uint32_t sslType)
{
    switch (sslType) {
    case XMLCfg_SSLV2: return WXNETSSL_VER_SSLV2;
    case XMLCfg_SSLV3_V2H: return WXNETSSL_VER_SSLV3_V2H;
    case XMLCfg_SSLV3: return WXNETSSL_VER_SSLV3;
    case XMLCfg_TLSV1: return WXNETSSL_VER_TLSV1;
    case XMLCfg_SSLV1V3: return WXNETSSL_VER_SSLV1V3;
    case XMLCfg_SSLV2V3: return WXNETSSL_VER_SSLV2V3;
    case XMLCfg_SSL_ALL: return WXNETSSL_VER_ALL;
    default: return WXNETSSL_VER_DEFAULT;
    }
}

// SSL 2 and SSL 3 are broken protocols: a listener that names only them
// is served with the toolkit's default (TLS) instead, with a warning.
uint32_t x_SafeSslProtocol(uint32_t code, const char *portText)
{
    if (code == WXNETSSL_VER_SSLV2 || code == WXNETSSL_VER_SSLV3 || code == WXNETSSL_VER_SSLV3_V2H ||
        code == WXNETSSL_VER_SSLV2V3 || code == WXNETSSL_VER_SSLV1V3) {
        wxlgReport_Inform(11399, wxlgModFrontend, wxlgSevWarning, portText);
        return WXNETSSL_VER_DEFAULT;
    }
    return code;
}

int x_MakeSslCtx(HTTP_PortInfo *p, const XMLCfg_ListenerT *l)
{
    const char *crlFile = l->crlFile, *crlPath = l->crlPath;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    if (l->crlEnabled) {
        if (!crlFile && sec) crlFile = sec->sslCrlFile;
        if (!crlPath && sec) crlPath = sec->sslCrlPath;
        if (!crlFile && !crlPath) {
            wxlgReport_Inform(13008, wxlgModFrontend, wxlgSevAlert, l->portText);
            return 0;
        }
    }
    // Certificate details and the chain are taken from the client's
    // handshake only when a setting wants them in the origin request.
    const XMLCfg_InternalT *in = globalCfg.internal;
    const int details = in && in->misc && in->misc->sslClientCertExpand ? 1 : 0;
    const int chain = !in || !in->misc || in->misc->clientCertChainHeader ? 1 : 0;
    const char *wallet = l->wallet ? l->wallet->location : nullptr;
    wxnetsslCtxT *ctx = nullptr;
    wxnetErrT err;
    memset(&err, 0, sizeof err);
    const uint64_t hsMs = static_cast<uint64_t>(wxfeClientRecvTimeout()) * 1000;
    const uint32_t rc = wxnetsslCreateCtx(wallet, "", crlPath, crlFile, l->crlEnabled ? 1 : 0, l->clientCert, details,
                                          l->strongCryptoOnly ? 1 : 0, 1, chain, x_SafeSslProtocol(p->sslProtocol, l->portText),
                                          hsMs, &ctx, &err);
    if (rc != 0 || !ctx) {
        Serv_HandleConn_NetError(0, &err, "SSL context", 0, 0);
        if (wallet) wxlgReport_Inform(11905, wxlgModFrontend, wxlgSevWarning, wallet);
        if (crlPath) wxlgReport_Inform(11905, wxlgModFrontend, wxlgSevWarning, crlPath);
        if (crlFile) wxlgReport_Inform(11905, wxlgModFrontend, wxlgSevWarning, crlFile);
        return 0;
    }
    p->sslCtx = ctx;
    return 1;
}

// The port table: one record per client, statistics and invalidation
// listener, in configuration order, plus a zeroed end element.
int x_BuildPorts(const XMLCfg_ListenerT *listeners, uint32_t count)
{
    uint32_t n = 0;
    for (uint32_t i = 0; listeners && i < count; ++i)
        if (listeners[i].portType != XMLCfg_PortAdmin && listeners[i].portType >= XMLCfg_PortNorm &&
            listeners[i].portType <= XMLCfg_PortInval)
            ++n;
    HTTP_PortInfo *ports = static_cast<HTTP_PortInfo *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestArrayLen(n + 1, sizeof(HTTP_PortInfo)), &initValZero_wxmmg,
                    WXMM_COMMENT));
    g_HTTPState.portsBegin = ports;
    g_HTTPState.portsEnd = ports;
    g_HTTPState.nSocketCount = 0;
    const uint32_t family = globalCfg.ipv6Enabled && !*globalCfg.ipv6Enabled ? 2 : 0;
    for (uint32_t i = 0; listeners && i < count; ++i) {
        const XMLCfg_ListenerT *l = &listeners[i];
        if (l->portType == XMLCfg_PortAdmin || l->portType < XMLCfg_PortNorm || l->portType > XMLCfg_PortInval)
            continue;
        HTTP_PortInfo *p = g_HTTPState.portsEnd;
        const int any = l->ipAddrText && strcasecmp(l->ipAddrText, "ANY") == 0;
        wxnetAddrListT *list = nullptr;
        uint32_t found = 0;
        wxnetErrT err;
        memset(&err, 0, sizeof err);
        if (wxnetAddrResolve(any ? nullptr : l->ipAddrText, l->portText, 1, family, &list, &found, &err, nullptr,
                             nullptr) != 0 ||
            found == 0) {
            wxlgReport_Inform(15101, wxlgModFrontend, wxlgSevAlert, x_PortTypeText(l->portType));
            return 0;
        }
        p->path[0] = '/';
        p->path[1] = '\0';
        p->port = static_cast<uint16_t>(l->port);
        p->addrList = list;
        wxtdMutex_NewF(&p->mutex, WXMM_COMMENT);
        p->listenState = HTTP_LsnIdle;
        p->shutdown.store(0);
        p->portType = l->portType;
        p->internalBacklog = l->internalBacklog;
        p->treatAsSsl = l->treatAsSsl;
        p->sslEnabled = l->sslType != XMLCfg_SSLNone;
        p->sslProtocol = x_SslProtocol(l->sslType);
        g_HTTPState.portsEnd = p + 1;
        ++g_HTTPState.nSocketCount;
        if (p->sslEnabled && !x_MakeSslCtx(p, l)) return 0;
    }
    return 1;
}
}  // namespace

namespace {
void wxfeConstructKeepAliveField(void)
{
    snprintf(keepAliveField, sizeof keepAliveField, "timeout=%u, max=999", wxfeKeepAliveTimeout());
}
}  // namespace

int HTTP_ServerInit(void)
{
    mypid = static_cast<int>(getpid());
    wxfeConstructKeepAliveField();
    return 1;
}

int HTTP_Configure(uint32_t maxConnections, uint32_t dnsResolution, uint32_t keepAlive,
                   const XMLCfg_ListenerT *listeners, uint32_t listenerCount)
{
    if (!x_BuildAccessLogs()) {
        wxlgReport_Inform(9722, wxlgModFrontend, wxlgSevAlert);
        return 1;
    }
    g_HTTPConfig.nMaxConnectCount = static_cast<int32_t>(maxConnections ? maxConnections : 1);
    g_HTTPConfig._DNSResolution = static_cast<int32_t>(dnsResolution);
    g_HTTPConfig.nKeepAliveTimeout = static_cast<int32_t>(keepAlive);
    if (!x_BuildPorts(listeners, listenerCount)) return 1;
    // The global caching rules' error pages are loaded at start through
    // the rules record the built-in document loader reads; the
    // configuration keeps them with GLOBALCACHINGRULES.
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (globalCfg.globalRules && !globalCfg.globalRules->errorPages && g && g->errorPages)
        globalCfg.globalRules->errorPages = g->errorPages->legacy;
    if (!x_OpenAccessLogs()) return 2;
    return 0;
}

int HTTP_NetEvtCB(const wxnetUserEventT *evt)
{
    if (!evt || !evt->listener) return 0;
    HTTP_PortInfo *p = static_cast<HTTP_PortInfo *>(evt->listener->acceptData);
    if (!p || evt->event < WXNET_UEVT_SUSPENDED || evt->event > WXNET_UEVT_DRAINED) return 0;
    // Next listen state per event (rows) and state (columns); -1 does not
    // fit.  A suspended port stays suspended when its backlog is entered
    // anew: a parked connection closed while the port was suspended can
    // empty the backlog without a resumption.
    constexpr int8_t X = -1;
    constexpr int8_t Idle = HTTP_LsnIdle, IdleBl = HTTP_LsnIdleBacklog, IdleSus = HTTP_LsnIdleSuspended;
    constexpr int8_t Lsn = HTTP_LsnListening, Bl = HTTP_LsnBacklog, Sus = HTTP_LsnSuspended;
    constexpr int8_t Down = HTTP_LsnShuttingDown;
    static const int8_t next[4][HTTP_LsnStateCount] = {
        // Idle   IdleBl   IdleSus  Lsn  Bl   Sus  Down
        {X,       IdleSus, X,       X,   Sus, X,   Down},   // accepting suspended
        {X,       X,       IdleBl,  X,   X,   Bl,  Down},   // accepting resumed
        {IdleBl,  X,       IdleSus, Bl,  Bl,  Sus, Down},   // backlog entered
        {X,       Idle,    X,       X,   Lsn, X,   Down},   // backlog drained
    };
    int msg = 0;
    wxtdMutex_WaitForLockF(&p->mutex, WXMM_COMMENT);
    const uint32_t st = p->listenState;
    const int8_t to = st < HTTP_LsnStateCount ? next[evt->event - 1][st] : X;
    if (to >= 0) {
        if (evt->event == WXNET_UEVT_SUSPENDED && st == HTTP_LsnBacklog) msg = 11313;
        if (evt->event == WXNET_UEVT_RESUMED && st == HTTP_LsnSuspended) msg = 11314;
        p->listenState = static_cast<uint32_t>(to);
    }
    wxtdMutex_UnlockF(&p->mutex, WXMM_COMMENT);
    if (to < 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int32_t>(evt->event), wxdgasrtInt,
                 static_cast<int32_t>(st), wxdgasrtEnd);
        return 0;
    }
    if (msg) wxlgReport_Inform(msg, wxlgModLogging, wxlgSevAlert, static_cast<unsigned>(p->port));
    // Connections that find the internal backlog full wait in the kernel's
    // listen queue until a slot frees, also while the server is still
    // starting and admits none, so nothing is refused then.  Only a port
    // that rejects on purpose still refuses: the limit is named so that
    // such refusals can be told from a fault.
    if ((evt->event == WXNET_UEVT_RESUMED || evt->event == WXNET_UEVT_DRAINED) && evt->value)
        wxlgReport_Inform(11332, wxlgModFrontend, wxlgSevWarning, static_cast<unsigned>(p->port), evt->value,
                          p->internalBacklog);
    return 0;
}

namespace {
// The kernel's queue of connections a port has not accepted yet.  A crowd
// larger than the queue has its handshakes dropped, and the requests it
// sent meanwhile are sent again on TCP's back-off, seconds after the port
// accepts the connection: the wait then reads as a silent client, and the
// receive time-out or the room-making ends the connection with no answer.
// The system's largest queue (the kernel caps the number at its own
// maximum) holds the crowd with its requests whole until the port takes
// them in.
constexpr uint32_t x_ListenBacklog = SOMAXCONN;

// What a client port's connection is told when the server closes it
// before its request could be answered (to make room for others, or as
// it was accepted over the limits): the busy answer, whole, so that no
// client is left with a connection closed without a word.  Made once, as
// the ports open, for the life of the process.
char x_RoomAnswer[1024];
uint32_t x_RoomAnswerLen = 0;

void x_MakeRoomAnswer(void)
{
    if (x_RoomAnswerLen) return;
    const char *server = wxferspServerToken();
    const int n = snprintf(x_RoomAnswer, sizeof x_RoomAnswer,
                           "HTTP/1.1 503 Service Unavailable\r\n%s%s%sContent-Type: text/html\r\nContent-Length: "
                           "%zu\r\nConnection: close\r\n\r\n%s",
                           server ? "Server: " : "", server ? server : "", server ? "\r\n" : "",
                           sizeof wxfeiresPageServiceUnavailable - 1, wxfeiresPageServiceUnavailable);
    x_RoomAnswerLen = n > 0 && static_cast<size_t>(n) < sizeof x_RoomAnswer ? static_cast<uint32_t>(n) : 0;
}
}  // namespace

int HTTP_OpenPorts(void)
{
    uint32_t opened = 0;
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p) {
        wxnetiConT *leader = nullptr;
        wxnetErrT err;
        memset(&err, 0, sizeof err);
        // A statistics port admits 64 connections whatever the general
        // limit says.
        const uint32_t limit = p->portType == XMLCfg_PortStats ? 64u : static_cast<uint32_t>(g_HTTPConfig.nMaxConnectCount);
        // Not accepting until the start completes; over the limits a client
        // waits in the kernel's listen queue rather than being closed with
        // no answer, and idle or slow connections give way to it.
        // The statistics port's clients are the operator's tools and
        // browsers, which send their head as they connect: a crowd of slow
        // heads there gives way quickly, so that the operator is not
        // queued behind all of it.
        const uint32_t lsnFlags = p->portType == XMLCfg_PortStats ? 15u : 7u;
        const uint32_t rc = wxnetListen(g_HTTPState.netUser, static_cast<wxnetAddrListT *>(p->addrList), limit, 5,
                                        p->internalBacklog, x_ListenBacklog, globalCfg.docBufferSize, lsnFlags, 0,
                                        HTTP_NewConCB, p, static_cast<wxnetsslCtxT *>(p->sslCtx), &leader, &err);
        if (rc != 0 || !leader) {
            Serv_HandleConn_NetError(p->port, &err, "client listen", 1, 1);
            return 0;
        }
        // The listener carries p as its accept data from wxnetListen on,
        // before its thread can report an event of it.
        p->listener = leader;
        if (p->portType == XMLCfg_PortNorm) {
            x_MakeRoomAnswer();
            if (x_RoomAnswerLen) wxnetListenRoomAnswer(leader, x_RoomAnswer, x_RoomAnswerLen);
        }
        // The port claims its connection statistics row while only this
        // thread runs; counting later only finds it.
        (void)ConnStatsXIndex(p->port, p->portType);
        ++opened;
    }
    if (opened < static_cast<uint32_t>(g_HTTPState.nSocketCount)) wxlgReport_Inform(11325, wxlgModFrontend, wxlgSevInternal);
    g_HTTPState.bClosedPorts = 0;
    return 1;
}

void HTTP_StartListen(void)
{
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p) {
        if (!p->listener) continue;
        wxnetListenResume(static_cast<wxnetiConT *>(p->listener));
        wxtdMutex_WaitForLockF(&p->mutex, WXMM_COMMENT);
        // Each idle state has its listening twin three rows on.
        if (p->listenState <= HTTP_LsnIdleSuspended) p->listenState += HTTP_LsnListening - HTTP_LsnIdle;
        wxtdMutex_UnlockF(&p->mutex, WXMM_COMMENT);
    }
}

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

void HTTP_ClosePorts(void)
{
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p)
        if (p->listener) {
            wxnetblkClose(static_cast<wxnetiConT *>(p->listener), 0);
            p->listener = nullptr;
        }
    g_HTTPState.bClosedPorts = 1;
}

void Http_CleanUp(void)
{
    // Every queued line is written before the files close.
    if (x_AccessLogDirOn())
        for (int32_t i = 0; i < g_HTTPConfig.nNumConnLogFiles; ++i) (void)LOG_CloseLogFiles(g_HTTPConfig.pConnLogFiles[i]);
    HTTP_ClosePorts();
    // The SSL contexts stay until the network layer has stopped
    // (HTTP_DestroySslContexts): connections that were open at the stop
    // may still name them on the network threads.
}

void HTTP_DestroySslContexts(void)
{
    for (HTTP_PortInfo *p = g_HTTPState.portsBegin; p && p < g_HTTPState.portsEnd; ++p) {
        wxnetsslDestroyCtx(static_cast<wxnetsslCtxT *>(p->sslCtx));
        p->sslCtx = nullptr;
    }
}

// ---- Connections --------------------------------------------------------------------------

void HTTP_ConnStatsCount(const HTTP_PortInfo *p, int32_t delta)
{
    ConnStatsX *rows = wxsmRow_ConnStatsX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows || !p) return;
    const int32_t i = ConnStatsXIndex(p->port, p->portType);
    if (i < 0 || i >= ConnStatsXRows) return;
    if (delta > 0) wxsmStatsGroupIncr(&rows[i].ConnCurCount, static_cast<uint32_t>(i), 1);
    else wxsmStatsGroupDecr(&rows[i].ConnCurCount, static_cast<uint32_t>(i), 1);
}

namespace {
// The most client connections open at once since their memory was last
// given back.  When a burst of connections is over (no more than a
// quarter of its peak still open) the memory the closed ones held goes
// back to the system; a burst needs this many connections to count (a
// loader's or a crowd's few dozen leave megabytes of free blocks behind).
std::atomic<int32_t> x_ConnPeak{0};
constexpr int32_t kReleasePeakMin = 16;

void x_NotePeak(int32_t open)
{
    int32_t p = x_ConnPeak.load(std::memory_order_relaxed);
    while (open > p && !x_ConnPeak.compare_exchange_weak(p, open, std::memory_order_relaxed)) {
    }
}

// After a connection's memory went back to its classes.
void x_ReleaseAfterBurst(void)
{
    const int32_t peak = x_ConnPeak.load(std::memory_order_relaxed);
    const int32_t open = g_HTTPState.nConnectCount.load(std::memory_order_relaxed);
    if (peak < kReleasePeakMin || open > peak / 4) return;
    x_ConnPeak.store(open, std::memory_order_relaxed);
    (void)wxmmNoteFreed(wxmmFreedBurst, 0);
}
}  // namespace

void HTTP_NewConCB(wxnetiConT *leader, wxnetiConT *con, void *port)
{
    (void)leader;
    HTTP_PortInfo *p = static_cast<HTTP_PortInfo *>(port);
    // Count first: the fiber may finish (and count out) before this
    // callback returns.
    wxtdMutex_WaitForLockF(&g_HTTPState.mutex, WXMM_COMMENT);
    ++p->connCount;
    HTTP_ConnStatsCount(p, 1);
    const int32_t total = g_HTTPState.nConnectCount.fetch_add(1) + 1;
    wxtdMutex_UnlockF(&g_HTTPState.mutex, WXMM_COMMENT);
    x_NotePeak(total);
    if (!Serv_HandleConn_Fiber(con, p)) {
        wxtdMutex_WaitForLockF(&g_HTTPState.mutex, WXMM_COMMENT);
        --p->connCount;
        HTTP_ConnStatsCount(p, -1);
        g_HTTPState.nConnectCount.fetch_sub(1);
        wxtdMutex_UnlockF(&g_HTTPState.mutex, WXMM_COMMENT);
        wxnetErrT err;
        (void)wxnetClose(con, 0, nullptr, nullptr, &err);
        return;
    }
    wxlgReport_Inform(11326, wxlgModFrontend, wxlgSevDebug, total);
}

wxfeConnBlockT *Serv_HandleConn_Fiber(wxnetiConT *con, HTTP_PortInfo *port)
{
    // The connection's own preallocated context: its first segment
    // (CONNECTIONPOOLCTXSEGSIZE) holds the block and the receive buffer.
    wxmmCtx *mctx = wxmmCreatePreallocPoolCtxF(wxmmUsageConnection, nullptr, WXMM_COMMENT);
    if (!mctx) return nullptr;
    wxfeConnBlockT *blk = static_cast<wxfeConnBlockT *>(
        wxmmMallocF(mctx, static_cast<int32_t>(sizeof(wxfeConnBlockT)), &initValZero_wxmmg, WXMM_COMMENT));
    wxfeCtxT *ctx = &blk->ctx;
    ctx->magic = wxfeCtxMagic;
    ctx->connCtx = mctx;
    ctx->con = con;
    ctx->req.ppiPort = port;
    ctx->req.pPSHC = ctx;
    ctx->req.trans.pConn = ctx;
    ctx->req.osIndex = -1;
    ctx->pRecvBuf = nullptr;
    ctx->bytesHeld = 0;
    // The addresses, read once here on the thread that owns the record.
    ctx->clientAddr.family = con->remoteFamily == 10 ? 10 : 2;
    memcpy(ctx->clientAddr.addr, con->remoteAddr, sizeof ctx->clientAddr.addr);
    ctx->localAddr.family = con->localFamily == 10 ? 10 : 2;
    memcpy(ctx->localAddr.addr, con->localAddr, sizeof ctx->localAddr.addr);
    snprintf(ctx->remoteAddrText, sizeof ctx->remoteAddrText, "%s", con->remoteAddrText);
    snprintf(ctx->localAddrText, sizeof ctx->localAddrText, "%s", con->localAddrText);
    wxdtGetTimeVal(&ctx->req.trans.ttConnStartTime);
    Async_StartFiberWithFreeFunc(FiberTypeConnection, wxfeStateMachineFiber, &blk->fiber, ctx, FreeBigFiber_x,
                                 &ctx->req);
    return blk;
}

void FreeBigFiber_x(Fiber *fiber)
{
    wxfeConnBlockT *blk = reinterpret_cast<wxfeConnBlockT *>(fiber);
    wxfeCtxT *ctx = &blk->ctx;
    if (ctx->reqLog) {
        wxlgReqLogRequestFreeF(ctx->reqLog, 0);
        ctx->reqLog = nullptr;
    }
    if (ctx->req.memCtx) wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
    ctx->magic = 0;
    wxmmFreeCtxF(ctx->connCtx, 0, WXMM_COMMENT);
    x_ReleaseAfterBurst();
}

void Serv_HandleConn_NetError(uint32_t port, const wxnetErrT *err, const char *context, int bytesReceived,
                              int firstRequest)
{
    wxtx cmd = wxfeTx("", 0), pri = cmd, gen = cmd, ose = cmd;
    wxnetErrGetCmdMsg(err, &cmd);
    wxnetErrGetPriMsg(err, &pri);
    wxnetErrGetGenMsg(err, &gen);
    wxnetErrGetOsdMsg(err, &ose);
    if (port) {
        if (!bytesReceived && !firstRequest) wxlgReport_Inform(11398, wxlgModFrontend, wxlgSevTrace, port);
        else if (err->cmd == WXNET_CMD_LISTEN) {
            char text[16];
            snprintf(text, sizeof text, "%u", port);
            wxlgReport_Inform(13305, wxlgModFrontend, wxlgSevAlert, text, static_cast<int>(ose.len), ose.ptr);
        } else wxlgReport_Inform(11366, wxlgModFrontend, wxlgSevTrace, port);
    }
    wxlgReport_Inform(11380, wxlgModFrontend, wxlgSevTrace, static_cast<int>(pri.len), pri.ptr,
                      static_cast<int>(cmd.len), cmd.ptr, context ? context : "", static_cast<int>(gen.len), gen.ptr,
                      static_cast<int>(ose.len), ose.ptr);
}

int32_t Serv_HandleConn_RequestError(wxfeReqT *req, uint32_t type, const char *body)
{
    // A request refused before its body was read leaves the body's bytes
    // where the next request would start, and one refused while its
    // headers were parsed has no known end at all: the connection ends
    // after the answer rather than read them as a request.
    if (wxfeCtxT *ctx = req->pPSHC) {
        const int32_t st = ctx->curState;
        if (st == wxfeStRecvHeaders || st == wxfeStGetEntityHeaders) ctx->bCloseAfterResponse = 1;
        else if ((st == wxfeStRecvHeadersDone || st == wxfeStSentContinue) && !req->bodyBrigade && req->trans.pRequest &&
                 (wxhtreqFindHeader(req->trans.pRequest, wxhtH_TransferEncoding) ||
                  wxhtreqFindHeader(req->trans.pRequest, wxhtH_ContentLength)))
            ctx->bCloseAfterResponse = 1;
    }
    return wxfeiresDraftResp(req, type, 0, body) == 0 ? wxfeStRespDecision : wxfeStCleanupReq;
}

int wxfeMapRudSslVersionStr(const char *text, uint32_t *code)
{
    static const struct { const char *name; uint32_t code; } rows[] = {
        {"qkos_Version_Undetermined", 0}, {"qkos_Version_1_0", 769}, {"qkos_Version_2_0", 2},
        {"qkos_Version_3_0", 768}, {"qkos_Version_3_0_With_2_0_Hello", 100}};
    for (const auto &r : rows)
        if (text && strcasecmp(text, r.name) == 0) {
            *code = r.code;
            return 0;
        }
    return 2;
}

int wxfeMapRudAuthTypeStr(const char *text, uint32_t *code)
{
    static const struct { const char *name; uint32_t code; } rows[] = {
        {"Mutual", 1}, {"Client,Server", 1}, {"Client, Server", 1}, {"Server", 0}, {"Optional", 2}};
    for (const auto &r : rows)
        if (text && strcasecmp(text, r.name) == 0) {
            *code = r.code;
            return 0;
        }
    return 2;
}
