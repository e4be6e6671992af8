// The move into the background, the ordered start and clean-up of the
// administration server's components, its pid file and its two threads.
#include "admin/server/wxad.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "admin/server/wxadshm.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/admdispatch.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/content/scan.h"
#include "io/admio.h"
#include "io/admnet.h"
#include "io/admssl.h"
#include "io/wxio.h"
#include "logging/admlg.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "process/wxproc.h"
#include "diagnostics/admdg.h"
#include "memmgr/admmm.h"
#include "statistics/admsm.h"
#include "net/wxnet.h"
#include "pandro/pandro.h"
#include "security/wxse.h"
#include "statistics/admstats.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "utl/wxut.h"

namespace marlposta {

int StartStatusPipe[2] = {-1, -1};

namespace {
const char kRelease[] = "R4 (4.2.1.6)";

int x_ReadFull(int fd, void *buf, size_t len)
{
    size_t have = 0;
    while (have < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + have, len - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    return static_cast<int>(have);
}

// Takes the administration server's pid file and its lock, which is held
// for the life of the process; 0 when another running server holds it
// (the reason is on standard error).
int x_LockPidFile(void)
{
    const char *path = g_ServPrefs.pidFilePath;
    if (!path || (g_ServPrefs.flags & ServPrefsFlagKrav)) return 1;
    ::wxmnPidLineHasPort = 0;
    long running = 0;
    const int rc = ::CFG_LockServerPidFile(path, &running);
    if (rc != ::wxmnPidLockHeld) return 1;
    if (running > 0)
        fprintf(stderr, "Admin Server already running as process %ld (pid file %s)\n", running, path);
    else
        fprintf(stderr, "Admin Server already running (pid file %s is locked)\n", path);
    fflush(stderr);
    // Nothing of the running server's is touched on the way out.
    g_ServPrefs.pidFilePath = nullptr;
    return 0;
}

// Fail and stop: the steps after which the thread layer, the pid file and
// the poll loop must be let go.
int x_FailAndStop(void)
{
    wxtdThread_SetTerminate(wxtdShutdownStopNow);
    if (g_ServPrefs.pidFilePath) CFG_RemoveServerPidFile(g_ServPrefs.pidFilePath);
    Net_ShutDown();
    return 0;
}
}  // namespace

int x_GoIntoBackground(void)
{
    int32_t status = 1;
    if (pipe2(StartStatusPipe, O_CLOEXEC) != 0) return 0;
    const pid_t pid = fork();
    if (pid < 0) {
        close(StartStatusPipe[0]);
        close(StartStatusPipe[1]);
        StartStatusPipe[0] = StartStatusPipe[1] = -1;
        return 0;
    }
    if (pid == 0) {
        close(StartStatusPipe[0]);
        StartStatusPipe[0] = -1;
        if (!wxprocDetach()) {
            wxlgReport_Inform(9200, wxlgModMain, wxlgSevAlert);
            QuenvarExit(2, __FILE__, __LINE__);
        }
        return 1;
    }
    // Ctrl-C still ends the waiting launcher; the server runs on.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    close(StartStatusPipe[1]);
    const int got = x_ReadFull(StartStatusPipe[0], &status, sizeof status);
    if (got < 0) {
        perror("Error getting status from child");
        QuenvarExit(99, __FILE__, __LINE__);
    }
    if (got != static_cast<int>(sizeof status)) status = 1;
    if (status != 0 && status != wxadStartCacheFailed) exit(status);
    printf("Admin Server now running as process %u\n", static_cast<unsigned>(pid));
    if (g_ServPrefs.adminOnly == 1) {
        printf("\nAdmin Server running in admin-only mode. Cache Server NOT started\n");
    } else {
        char text[wxadStartTextSize];
        const int n = x_ReadFull(StartStatusPipe[0], text, sizeof text - 1);
        if (n < 0) {
            perror("Error getting status from child");
            QuenvarExit(99, __FILE__, __LINE__);
        }
        text[n] = '\0';
        printf("\nAdmin Server is attempting to start the Cache Server\n");
        // A cache server that did not start fails the whole start: its
        // account, its reason first, goes to standard error.
        if (status == wxadStartCacheFailed) {
            fflush(stdout);
            fputs(text, stderr);
            fflush(stderr);
        } else {
            printf("%s", text);
        }
    }
    fflush(stdout);
    exit(status == wxadStartCacheFailed ? 1 : 0);
}

void wxadWriteStartStatus(int32_t status, const char *text)
{
    if (StartStatusPipe[1] < 0) return;
    char record[sizeof status + wxadStartTextSize];
    memcpy(record, &status, sizeof status);
    size_t len = sizeof status;
    if (text) {
        const size_t n = strnlen(text, wxadStartTextSize - 1);
        memcpy(record + len, text, n);
        len += n;
    }
    size_t done = 0;
    while (done < len) {
        const ssize_t w = write(StartStatusPipe[1], record + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(StartStatusPipe[1]);
    StartStatusPipe[1] = -1;
}

int get_minor_version(const char *release)
{
    if (!release) return 0;
    const char *p = release;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    for (int dots = 0; dots < 2; ++dots) {
        p = strchr(p, '.');
        if (!p) return 0;
        ++p;
    }
    char digits[16];
    size_t n = 0;
    while (p[n] && p[n] != '-' && n < sizeof digits - 1) {
        digits[n] = p[n];
        ++n;
    }
    digits[n] = '\0';
    return atoi(digits);
}

double diff_time(long s1, long us1, long s2, long us2)
{
    return static_cast<double>(s2 - s1) + static_cast<double>(us2 - us1) / 1000000.0;
}

int Report_Init_x(void)
{
    // This server's own event log; its file is made by the identity the
    // server runs as, even while it still runs as root, and closed again
    // at once: every report opens it.
    ::wxlgLogMsgStartup(1);
    uint32_t uid = 0, gid = 0;
    const int switchId = globalCfg.identity != nullptr;
    if (switchId && !wxuxSetEffectiveMarlpostIdentity(&uid, &gid)) return 0;
    if (const char *dir = ::wxlgEventLogDir(); dir && *dir) (void)mkdir(dir, 0750);
    const int ok = wxlgelInit() == 0;
    if (ok) {
        (void)wxlgelOpenLogFile();
        wxlgelCloseLogFile();
    }
    if (switchId && !wxuxSetEffectiveIdentity(uid, gid)) return 0;
    return ok;
}

namespace {
int x_IsLoopbackListener(const XMLCfg_ListenerT *l)
{
    const wxnetBinAddrT &a = l->address;
    if (a.family == 2) return a.addr[0] == 127;
    if (a.family != 10) return 0;
    for (int i = 0; i < 15; ++i)
        if (a.addr[i]) return 0;
    return a.addr[15] == 1;
}

// Basic credentials on a plain listener that other machines reach travel
// in the clear: the start says so.
void x_WarnPlainListeners(void)
{
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT *l = &globalCfg.listeners[i];
        if (l->portType != XMLCfg_PortAdmin || l->sslType != 0 || x_IsLoopbackListener(l)) continue;
        wxlgReport_Inform(11821, wxlgModAdmin, wxlgSevWarning, l->ipAddrText && *l->ipAddrText ? l->ipAddrText : "*",
                          l->portText);
    }
}
}  // namespace

int HTTP_Init_x(void)
{
    if (!wxlgAdmDescribeAccessLogs()) {
        wxlgReport_Inform(9709, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    if (HTTP_Configure(g_ServPrefs.maxConnections, 0, 0, globalCfg.listeners, globalCfg.listenerCount) != 0) {
        wxlgReport_Inform(9709, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    if (!HTTP_OpenPorts(3)) {
        wxlgReport_Inform(9707, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    x_WarnPlainListeners();
    return 1;
}

namespace {
// The server's own SSL set-up: the origin-server wallet.
wxnetSSLSetupT x_OriginSSL;
}  // namespace

// The session list, the origin-server wallet (a missing one is accepted),
// the strong cipher list and each SSL administration listener's toolkit
// handle and wallet; any other failure fails the start.
int SSL_and_Wallet_Init_x(void)
{
    if (!SSLSession_CreateList()) return 0;
    memset(&x_OriginSSL, 0, sizeof x_OriginSSL);
    if (wxnet_SSLInitialize(&x_OriginSSL) != 0) return 0;
    x_OriginSSL.wallet = globalCfg.originWallet;
    x_OriginSSL.clientCertMode = 0;
    // The wallet is opened (and its missing files reported) when SSL is
    // configured: a wallet named by OSWALLET, or a listener with SSL.  A
    // configuration without SSL hears nothing about wallets.
    const XMLCfg_WalletT *w = globalCfg.originWallet;
    bool ssl = w && w->location && *w->location;
    for (uint32_t i = 0; !ssl && i < globalCfg.listenerCount; ++i) ssl = globalCfg.listeners[i].sslType != 0;
    const int rc = ssl ? wxnet_SSLOpenWallet(&x_OriginSSL, 1) : 4;
    if (rc != 0 && rc != 4) return 0;
    if (!wxnet_CreateSSLCiphers(nullptr)) return 0;
    for (uint32_t i = 0; HTTP_PortAt(i); ++i) {
        HTTP_PortInfo *p = HTTP_PortAt(i);
        const XMLCfg_ListenerT *l = p->listener;
        if (!l || l->portType != XMLCfg_PortAdmin || l->sslType == 0) continue;
        wxnetSSLSetupT *s = &p->sslSetup;
        memset(s, 0, sizeof *s);
        s->wallet = l->wallet;
        s->clientCertMode = static_cast<int32_t>(l->clientCert);
        if (l->strongCryptoOnly) s->flags |= wxnetSSL_StrongOnly;
        if (wxnet_SSLInitialize(s) != 0 || wxnet_SSLOpenWallet(s, 0) != 0) return 0;
    }
    return 1;
}

int SSL_and_Wallet_Cleanup_x(void)
{
    wxnet_SSLCloseWallet(&x_OriginSSL);
    wxnet_SSLDeinitialize(&x_OriginSSL);
    return 1;
}

int wxfspreseed_Load(void)
{
    wxmmCtx *keep = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    wxmmFreeCtxF(keep, 0, WXMM_COMMENT);
    return 1;
}

int Shared_Init(void)
{
    char text[32];
    wxdtStartup();
    wxioFileStartup();
    Async_Init();                                                                 // 1
    Utl_HashInit();
    wxreStartup();
    if (!XMLCfg_LoadConfig(g_ServPrefs.configPath)) return x_FailAndStop();       // 2
    // A server that keeps root writes its event log only in its own folders.
    char own[sizeof globalCfg.eventLogDir + sizeof globalCfg.eventLogFile + 16];
    snprintf(own, sizeof own, "%s/admin_%s", globalCfg.eventLogDir, globalCfg.eventLogFile);
    if (globalCfg.eventLogDir[0] && !XMLCfg_RefuseOutside(&globalCfg, "EVENTLOGDIR LOGDIR", own)) return x_FailAndStop();
    wxdgevtLoadCfg();
    if (!Report_Init_x()) return 0;                                               // 3
    // This host's own addresses, which the client-subnet check admits.
    if (!g_inAddr) Security_Init();
    if (globalCfg.smallDocBufferSize > globalCfg.docBufferSize) {                // 5
        globalCfg.smallDocBufferSize = globalCfg.docBufferSize;
        snprintf(text, sizeof text, "%u", globalCfg.smallDocBufferSize);
        wxlgReport_Inform(9615, wxlgModMain, wxlgSevWarning, text);
    }
    wxlgReport_Inform(9612, wxlgModMain, wxlgSevNotification, kRelease, wxmnBuildVersion);  // 6
    uint32_t reduced = 0, full = 0;                                               // 7
    getRealFileDescriptorCount(&reduced, &full);
    if (full == 0) {
        wxlgReport_Inform(9604, wxlgModMain, wxlgSevAlert, "real max file descriptor<=0");
        return 0;
    }
    snprintf(text, sizeof text, "%u", full);
    wxlgReport_Inform(9403, wxlgModMain, wxlgSevNotification, text);
    ::g_ServPrefs.descriptorLimit = full;
    if (!Net_Init() || !HTTP_StateInit()) return 0;                               // 8
    XMLCfg_PopulateServPrefs();                                                   // 9
    // The pid file is the running server's until it is ours: a second
    // start on the same home stops here, before it binds a port or writes
    // anything, and leaves the file as it is.
    if (!x_LockPidFile()) return 0;
    Content_Configure();
    if (!Tree_Init()) return 0;
    Content_Init();
    if (!XMLCfg_ScanDirMap()) return x_FailAndStop();
    XMLCfg_TweakLog();
    wxmmInitWithConfig();
    if (!HTTP_Init_x()) return x_FailAndStop();                                   // 11
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravInitPhase1();              // 12
    XMLCfg_SetServUid();                                                          // 13
    // An empty USERID keeps the identity the server was started with.
    if (geteuid() == 0) wxlgReport_Inform(11822, wxlgModAdmin, wxlgSevWarning);
    if (g_ServPrefs.pidFilePath) ::CFG_SetServerPidFile(g_ServPrefs.pidFilePath);
    Dispatch_SetProgram(&Dispatch_AdminServer);
    if (!Dispatch_Init()) return 0;                                               // 14
    if (!SSL_and_Wallet_Init_x()) return x_FailAndStop();                         // 15
    FiberSynch_TimedFiberInit();                                                  // 17
    if (SSLSession_StartGCFiber_x() != 0) return x_FailAndStop();
    if (Statistics_Init() != 0) return x_FailAndStop();
    wxsmInitWithConfig();
    wxsmInitStallWithConfig();
    if (!wxadshmCreate()) return x_FailAndStop();                                 // 18
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravInitPhase2();              // 19
    if (globalCfg.vindlerOnPerNode) wxlgReport_Inform(12716, wxlgModMain, wxlgSevNotification);  // 20
    if (wxfspreseed_Load() < 0) return x_FailAndStop();                           // 21
    // From here on every lock the fork handlers take exists.
    CGI_ArmForkHandlers();
    return 1;
}

void Shared_CleanUp(void)
{
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    StatsTimerThread_Shutdown();
    wxsmCleanUp();
    swxadshmDel();
    Http_CleanUp();
    SSL_and_Wallet_Cleanup_x();
    Net_ShutDown();
    Dispatch_CleanUp();
    Scan_UnprotectFiles();
    Scan_UncacheFiles();
    Scan_CleanUp();
    Content_CleanUp();
    Tree_Cleanup();
    Async_Shutdown();
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravTerminate();
    wxlgelCleanUp();
    ::wxlgLogMsgShutdown();
    ::wxlgReport_Shutdown();
}

int wxRegisterThreadPID(int32_t pid, int *appended, int32_t)
{
    const char *path = g_ServPrefs.pidFilePath;
    if (appended) *appended = 0;
    if (!path) return 1;
    int result = 1;
    wxtdMutex_WaitForLockF(&pidLock, WXMM_COMMENT);
    FILE *f = fopen(path, "re");
    if (!f) {
        wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
        return 0;
    }
    int value = 0;
    bool found = false;
    while (!found && fscanf(f, "%d", &value) == 1) found = value == pid;
    fclose(f);
    if (!found) {
        FILE *a = fopen(path, "ae");
        if (a) {
            if (appended) *appended = 1;
            result = fprintf(a, "%d\n", static_cast<int>(pid)) > 0 ? 1 : 0;
            fclose(a);
        }
    }
    wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
    return result;
}

void AdminServ_CloseAdminPipe(void)
{
    const char *v = getenv("QUENVAR_ADMIN_PIPE_FD");
    if (!v) return;
    if (!*v) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    char *end = nullptr;
    const long fd = strtol(v, &end, 10);
    if (end != v && fd > 2 && fd < 65536) close(static_cast<int>(fd));
    const int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err >= 0) {
        dup2(err, 2);
        close(err);
    }
}

int Main_PollThread(wxtdThreadT *)
{
    for (;;) {
        wxtdThread_SignalAction();
        if (wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate()) {
            // The MainService thread ends with this one: it may be parked,
            // and its own stop test may still see the tick this one saw.
            bStopProcessing.store(1);
            wxtdThread_WakeMainService();
            break;
        }
        // The next timed wake-up comes within a tenth of a second of its
        // tick while a fiber waits for one.
        FD_WaitForActivity(FiberSynch_GetTimedCount() ? 100 : 1000);
        FD_CheckTimedEvents();
        FiberSynch_CheckTimedFiber();
        wxadChild_ReapUnclaimed();
    }
    return 0;
}

int Main_ServiceThread(wxtdThreadT *)
{
    // Without a pid-file path there is nothing to register; a file that
    // cannot be read is told in the event log, and the server stops in
    // order rather than run unlisted.
    if (!(g_ServPrefs.flags & ServPrefsFlagKrav) && g_ServPrefs.pidFilePath) {
        int appended = 0;
        int ok = wxRegisterThreadPID(static_cast<int32_t>(getpid()), &appended, g_ServPrefs.adminMode);
        if (ok && appended) ok = wxRegisterThreadPID(static_cast<int32_t>(getppid()), nullptr, g_ServPrefs.adminMode);
        if (!ok) {
            wxlgReport_Inform(9536, wxlgModMain, wxlgSevError, g_ServPrefs.pidFilePath, strerror(errno));
            wxtdThread_SetTerminate(wxtdShutdownStopNow);
            return 0;
        }
    }
    for (;;) {
        if (bStopProcessing.load()) break;
        if (wxtdThread_GetTerminate() != wxtdShutdownRunning && wxtdThread_ShouldTerminate()) break;
        Async_KeepGoing(nullptr);
        wxdgTraceDumpIfRequested();
        // A resume that comes while the fibers run is kept for this
        // suspend.
        wxtdThread_TimedSuspendF(wxtdTypeMainService, 0, 0, WXMM_COMMENT);
    }
    Async_TerminateAllFibers();
    return 0;
}

}  // namespace marlposta
