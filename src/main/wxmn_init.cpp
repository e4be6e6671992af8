// The ordered start and the ordered clean-up of every subsystem.
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "threading/wxtd.h"
#include "pandro/pandro.h"
#include "utl/wxut.h"
#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "cluster/wxcl.h"
#include "compression/wxco.h"
#include "cookiecache/wxcc.h"
#include "dispatcher/dispatch.h"
#include "dynamic/wxdyn.h"
#include "esi/ppc.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "pondrmod/wxpd.h"
#include "heuristics/heuristics.h"
#include "http/wxht.h"
#include "invalidation/wxiv.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "pipeline/wxbr.h"
#include "population/population.h"
#include "postcache/wxpc.h"
#include "securecaching/wxsc.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "vindler/wxvd.h"
#include "admin/server/wxadws.h"

namespace {
// The pid file this start locked, before the server preferences name it.
const char *x_LockedPidFile = nullptr;

// The failure path shared by every step from the configuration load on.
// INV_ENABLEGLOBALPROPAGATION: on unless configured "NO".
int x_InvGlobalPropagation(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return !in || !in->invalidation || in->invalidation->enableGlobalPropagation;
}

int x_InitFailed(void)
{
    wxlgReport_Inform(9731, wxlgModMain, wxlgSevDebug);
    wxtdThread_SetTerminate(1);
    const char *pidFile = g_ServPrefs.serverPidFile ? g_ServPrefs.serverPidFile : x_LockedPidFile;
    if (pidFile) CFG_RemoveServerPidFile(pidFile);
    wxlgAuditTerm();
    wxnetShutdown();
    // A connection accepted after the MainService thread ended its fibers
    // has a fiber that never ran: it ends now that no network thread can
    // call into it, while the store, the origins and the SSL contexts it
    // may name are still up.
    Async_TerminateAllFibers();
    connPoolShutDown();
    wxtdThread_WorkerShutdown();
    wxdgTraceShutdown();
    wxcaRuleStatsShutDown();
    wxcaPsStatsShutDown();
    wxreShutdown();
    wxlgReport_Shutdown();
    return 0;
}

// The steps that give up without the common failure path: the pid file
// that this start locked and wrote goes all the same.
int x_InitGaveUp(void)
{
    if (x_LockedPidFile) CFG_RemoveServerPidFile(x_LockedPidFile);
    return 0;
}

void x_DecimalText(char *buf, size_t size, uint32_t v) { snprintf(buf, size, "%u", v); }

// Locks the pid file that the configuration names, before anything of the
// start touches a log or the file itself: 0 when another server runs on
// it (wxmnStartRefusal says which), 1 otherwise.
int x_LockPidFile(void)
{
    const XMLCfg_BuiltinListenerT *bl = globalCfg.builtinListener;
    const char *path = bl && bl->netInfo ? bl->netInfo->serverPidFile : nullptr;
    char *made = nullptr;
    if (!path) path = made = XMLCfg_MakeFullTmpPath(pLifetimeCtx_wxmmg, nullptr, "marlpost.pid");
    // The file is made in the product's temporary folder, which only the
    // starter may write, and then given to the identity the server will run
    // as: the thread layer opens it again by name once the server runs as
    // that identity.
    uint32_t uid = 0, gid = 0, ownUid = 0, ownGid = 0;
    const int switchId = globalCfg.identity != nullptr;
    const int switched = switchId && wxuxSetEffectiveMarlpostIdentity(&uid, &gid);
    if (switched) {
        ownUid = static_cast<uint32_t>(geteuid());
        ownGid = static_cast<uint32_t>(getegid());
        (void)wxuxSetEffectiveIdentity(uid, gid);
    }
    long running = 0;
    const int rc = CFG_LockServerPidFile(path, &running);
    if (rc == wxmnPidLockTaken && switched && (ownUid != uid || ownGid != gid)) CFG_GiveServerPidFile(ownUid, ownGid);
    if (rc == wxmnPidLockHeld) {
        if (running > 0)
            snprintf(wxmnStartRefusal, sizeof wxmnStartRefusal,
                     "Cache Server already running with pid %ld (pid file %s)\n", running, path);
        else
            snprintf(wxmnStartRefusal, sizeof wxmnStartRefusal,
                     "Cache Server already running (pid file %s is locked)\n", path);
    }
    if (rc == wxmnPidLockTaken) {
        x_LockedPidFile = path;
        return 1;
    }
    if (made) wxmmFreeF(made, WXMM_COMMENT);
    return rc == wxmnPidLockHeld ? 0 : 1;
}

// Raises the descriptor limit to what the configuration needs, falling back
// to the reduced budget; 0 when neither can be set.
int x_SetDescriptorLimit(void)
{
    uint32_t reduced = 0, full = 0;
    char text[16];
    getRealFileDescriptorCount(&reduced, &full);
    g_ServPrefs.descriptorLimit = full;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1;
    uint32_t setTo = 0;
    if (full > rl.rlim_cur) {
        struct rlimit want = rl;
        want.rlim_cur = full;
        if (want.rlim_max < full) want.rlim_max = full;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) {
            setTo = full;
        } else {
            x_DecimalText(text, sizeof text, full);
            wxlgReport_Inform(9604, wxlgModMain, wxlgSevNotification, text);
            if (g_ServPrefs.dynamicOsLoadLimit > 20) {
                g_ServPrefs.originPeerConnections -= g_ServPrefs.dynamicOsLoadLimit - 20;
                g_ServPrefs.dynamicOsLoadLimit = 20;
                wxlgReport_Inform(11057, wxlgModMain, wxlgSevWarning, 20);
            }
            want.rlim_cur = reduced;
            want.rlim_max = reduced;
            if (setrlimit(RLIMIT_NOFILE, &want) != 0) {
                x_DecimalText(text, sizeof text, reduced);
                wxlgReport_Inform(9604, wxlgModMain, wxlgSevAlert, text);
                return 0;
            }
            g_ServPrefs.descriptorLimit = reduced;
            setTo = reduced;
            for (uint32_t i = 0; i < globalCfg.listenerCount; ++i)
                if (globalCfg.listeners[i].internalBacklog > 5) globalCfg.listeners[i].internalBacklog = 5;
        }
    }
    if (setTo) {
        x_DecimalText(text, sizeof text, setTo);
        wxlgReport_Inform(9403, wxlgModMain, wxlgSevNotification, text);
    }
    return 1;
}
}  // namespace

int HTTP_Init_x(void)
{
    wxhthdrInitDscByLenTab();
    if (HTTP_Configure(g_ServPrefs.clientConnLimit, g_ServPrefs.socketBufferSize, g_ServPrefs.prefValue2,
                       globalCfg.listeners, globalCfg.listenerCount) != 0) {
        wxlgReport_Inform(9709, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    wxnetUserParamsT ucfg;
    memset(&ucfg, 0, sizeof ucfg);
    ucfg.flags = 0x31;
    ucfg.bufSize = globalCfg.docBufferSize;
    ucfg.sndBuf = 32768;
    ucfg.rcvBuf = 32768;
    ucfg.maxIncon = static_cast<uint32_t>(g_HTTPConfig.nMaxConnectCount);
    ucfg.limit2 = static_cast<uint32_t>(g_HTTPState.nSocketCount);
    uint32_t backlog = 0;
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) backlog += globalCfg.listeners[i].internalBacklog;
    ucfg.limit4 = backlog;
    ucfg.lingerTime = globalCfg.netOptions;
    const XMLCfg_InternalT *in = globalCfg.internal;
    if (in && in->misc && in->misc->connectionCloseLingerTime >= 0)
        ucfg.lingerTime = static_cast<uint64_t>(in->misc->connectionCloseLingerTime);
    // A client closing after its answer is given the send time-out to take
    // each piece of what is still queued.
    ucfg.closeSendTime = uint64_t{wxfeClientSendTimeout()} * 1000u;
    ucfg.count = wxnetUserThreadsWanted();
    wxnetErrT nerr;
    if (wxnetUserInit(&ucfg, HTTP_NetEvtCB, &g_HTTPState.netUser, &nerr) != 0) return 0;
    if (!HTTP_OpenPorts()) {
        wxlgReport_Inform(9707, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    return 1;
}

int Shared_Init(void)
{
    char text[32];
    wxdtStartup();                                                   // 1
    wxioFileStartup();                                               // 2
    Async_Init();                                                    // 3
    Utl_HashInit();                                                  // 4
    if (wxnetStartup() != 0) return 0;                               // 5
    wxreStartup();                                                   // 6
    if (!XMLCfg_LoadConfig(g_ServPrefs.configPath)) return x_InitFailed();  // 7
    // A server that keeps root writes nothing outside its own folders.
    if (!XMLCfg_CheckOwnPlaces(&globalCfg)) return x_InitFailed();
    // The thread table was built before the configuration: the
    // web-conferencing module's extra Dispatch threads join it now, before
    // the dispatcher starts them.
    if (const XMLCfg_PondrModuleT *pm = globalCfg.pondrModule)
        (void)wxtdThread_ConfigureDispatch(pm->enabled, pm->dispatcherThreads);
    // A second server on the same home stops here, before it has touched
    // any file of the running one.
    if (!x_LockPidFile()) return x_InitFailed();
    wxdgcoreSetLimit();                                              // 8
    wxdgTraceStartup();
    wxatmStartup();
    wxtdThread_WorkerStartup();
    if (RoutingOnly_Init() != 0) return x_InitFailed();              // 9
    wxdgevtLoadCfg();                                                // 10
    // A line that a failing origin or client makes the server say again and
    // again is written ten times a window and then counted.
    wxlgelRepeatWindow = 10;
    if (!wxlgReport_Startup()) return x_InitGaveUp();                // 11
    if (globalCfg.smallDocBufferSize > globalCfg.docBufferSize) {    // 12
        globalCfg.smallDocBufferSize = globalCfg.docBufferSize;
        snprintf(text, sizeof text, "%u", globalCfg.smallDocBufferSize);
        wxlgReport_Inform(9615, wxlgModMain, wxlgSevWarning, text);
    }
    wxlgReport_Inform(9612, wxlgModMain, wxlgSevNotification, vv_Version, wxmnBuildVersion);  // 13
    if (!x_SetDescriptorLimit()) return x_InitFailed();              // 14
    if (!HTTP_StateInit()) return x_InitGaveUp();                    // 15
    XMLCfg_PopulateServPrefs();                                      // 16
    // Threads list themselves in the pid file only once its first line has
    // been written for this start (step 25); the ones that start before are
    // not listed, as that rewrite would drop them.
    char *const pidFile = g_ServPrefs.serverPidFile;
    std::atomic_ref<char *>(g_ServPrefs.serverPidFile).store(nullptr, std::memory_order_release);
    XMLCfg_TweakLog();
    wxmmInitWithConfig();
    wxmlInitWithConfig();
    wxsmInitStallWithConfig();
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravInitPhase1(); // 17
    // The catalogue's build starts the monitoring pulls, whose thread
    // must not take a record before the thread rows are bound below.
    wxtdThread_HoldThreadStats();
    wxsmInitWithConfig();                                            // 18
    wxbeStatsInit();
    wxtdThread_InitThreadStats();
    if (wxlgAuditInit() != 0) wxlgReport_Inform(19000, wxlgModMain, wxlgSevWarning);  // 19
    if (!wxssoInit()) return x_InitGaveUp();                         // 20
    if (!HTTP_ServerInit()) return x_InitGaveUp();                   // 21
    Security_Init();                                                 // 22
    if (!HTTP_Init_x()) return x_InitFailed();                       // 23
    XMLCfg_SetServUid();                                             // 24
    std::atomic_ref<char *>(g_ServPrefs.serverPidFile).store(pidFile, std::memory_order_release);
    if (g_ServPrefs.serverPidFile) CFG_SetServerPidFile(g_ServPrefs.serverPidFile);  // 25
    if (!Dispatch_Init()) return x_InitFailed();                     // 26
    if (GelkPerf_Init() == 0) return x_InitFailed();                 // 27
    FiberSynch_TimedFiberInit();                                     // 28
    wxnetsslStartSessionGCFiber();
    wxlgStartRollOverFiber();
    if (Statistics_Init() != 0) return x_InitFailed();               // 29
    wxsmAsyncStartUp();                                              // 30
    // Counting from the NetUser threads, folded on the MainService thread.
    wxsmTcellStartUp();
    wxsmTcellStartFoldFiber();
    wxlgThreadLinesStartUp();
    wxlgStartLineDrainFiber();
    cache_documentBufferDataSize = globalCfg.docBufferSize;
    cache_smallDocumentBufferDataSize = globalCfg.smallDocBufferSize;
    wxplPipelineStartup();                                           // 31
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    if (Heuristics_Init() != 0 || Population_Init() != 0 || PPC_Init() != 0 || wxrfInit() != 0)  // 32
        return x_InitFailed();
    wxcaRuleStatsStartUp();                                          // 33
    if (Cache_Initialize() != 0) {                                   // 34
        wxlgReport_Inform(9710, wxlgModMain, wxlgSevAlert);
        return x_InitFailed();
    }
    if (wxscInitAuthModule() != 0) return x_InitFailed();            // 35
    if (globalCfg.postCacheOn) wxpcInit();                           // 36
    if (globalCfg.cookieCacheOn && wxccInit() != 0) return x_InitFailed();
    // An untrusted registration directory fails every hand-off (503); the
    // server starts all the same.
    (void)wxpdInit();
    if (!wxOS_usrInit()) return x_InitFailed();                      // 37
    if (!connPool_Init(globalCfg.numOriginServers + globalCfg.numPeers)) return x_InitFailed();  // 38
    if (wxOS_Initialize() != 0) return x_InitFailed();               // 39
    if (Cluster_Initialize() != 0) {                                 // 40
        wxlgReport_Inform(9721, wxlgModMain, wxlgSevAlert);
        return x_InitFailed();
    }
    if (!icc_Init()) return x_InitFailed();                          // 41
    // Propagation needs this cache's own identity (to subscribers as well
    // as to cluster members).
    if (x_InvGlobalPropagation() && !gp_init()) return x_InitFailed();  // 42
    if (!Invalidate_Init()) return x_InitFailed();                   // 43
    if (!wxdynDynamic_Init()) return x_InitFailed();                 // 44
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravInitPhase2(); // 45
    if (!(g_ServPrefs.flags & (ServPrefsFlagKrav | ServPrefsFlagU)) && globalCfg.watchdogEnable &&  // 46
        !AdminServ_IsWatchdogRunning()) {
        wxlgReport_Inform(9728, wxlgModMain, wxlgSevDebug, "AdminServ_StartWatchdog");
        AdminServ_StartWatchdog();
        wxlgReport_Inform(9729, wxlgModMain, wxlgSevDebug);
    }
    if (globalCfg.vindlerOnPerNode) wxlgReport_Inform(12716, wxlgModMain, wxlgSevNotification);  // 47
    if (!wxfspreseed_Load()) return x_InitFailed();                  // 48
    wxhtresInit();                                                   // 49
    wxCompressContextInit();
    wxlgIOLogStartup();
    HTTP_StartListen();
    wxdgcoreDisplayLimit();
    wxlgReport_Inform(9730, wxlgModMain, wxlgSevDebug);
    return 1;
}

void Shared_CleanUp(void)
{
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    StatsTimerThread_Shutdown();
    wxreShutdown();
    Http_CleanUp();
    // The connections are gone: what their threads counted is folded
    // while the rules and filters it names are still there.
    wxsmTcellShutdown();
    if (g_ServPrefs.flags & ServPrefsFlagKrav) wxmnkravTerminate();
    wxrfShutdown();
    wxcaRuleStatsShutDown();
    wxcaPsStatsShutDown();
    wxsmCleanUp();
    wxmlCleanUp();
    wxssoTerm();
    wxsmAsyncShutdown();
    Dispatch_CleanUp();
    CmdLine_Cleanup();
    wxlgAuditTerm();
    wxnetShutdown();
    // The NetUser threads have stopped: their line rings go, and the lists
    // their hits held for a formed head are given back.
    wxlgThreadLinesRelease();
    wxfeStoredHeadTake(0);
    connPoolShutDown();
    wxlgIOLogShutdown();
    wxtdThread_WorkerShutdown();
    // What the stopped fibers, connections and workers used: the store's
    // documents, the cookie cache, the compression contexts, the origins'
    // SSL contexts and the fibers' scratch memory.  The stored documents go
    // back with the process's memory: freeing them one by one would make
    // the stop grow with the cache (some 10 ms a thousand documents), so
    // only the leak check, which must see every context closed, has them
    // freed.
    if (wxmmLeakCheck_wxmmg.load(std::memory_order_relaxed)) {
        wxfspreseed_Unload();
        Cache_Shutdown();
    }
    wxscExitAuthModule();
    wxccTerm();
    wxCompressContextShutdown();
    wxOS_Shutdown();
    HTTP_DestroySslContexts();
    Async_Shutdown();
    // Body buffers go after everything that can still hold a brigade: the
    // stored documents and POST bodies, the fibers' requests.
    wxbrBrigadeShutdown();
    wxplPipelineShutdown();
    // Every thread that counted has stopped.
    wxsmTcellRelease();
    wxsmFreeMemory();
    wxatmShutdown();
    wxdgTraceShutdown();
    if (globalCfg.eventLogLayout == 2) {
        // The diagnostic-logging layout owns its log and library handles.
        pddmClose(&globalCfg.ezhLogHandle);
        pddmTerm(&globalCfg.ezhLibHandle);
        wxtdMutex_DeleteF(&globalCfg.ezhLock, WXMM_COMMENT);
        wxlgelUnloadMsgFile();
    } else {
        wxlgelCleanUp();
    }
    if (g_ServPrefs.serverPidFile) CFG_RemoveServerPidFile(g_ServPrefs.serverPidFile);
    wxlgLogMsgShutdown();
    wxlgReport_Shutdown();
    wxmmShutdown();
    wxutRusageTerm();
    wxioFileShutdown();
    wxdtShutdown();
    XMLCfg_FreeConfig();
}
