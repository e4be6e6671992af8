// Process entry of the administration server marlposta.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/admcfg.h"
#include "config/admxmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "io/wxio.h"
#include "logging/admlg.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "string/wxstr.h"
#include "threading/admthread.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

using marlposta::g_ServPrefs;
using marlposta::ServPrefsFlagKrav;

namespace {
// Whoever started the server reads standard error: the reasons come
// first.  Those reported before the event-log file took the lines are
// there already; those the file took are repeated, and the file is named
// only when it holds them.
void x_ReportFailedStart(void)
{
    wxlgKeepStartReasons(0);
    char reasons[1024];
    const int logged = wxlgStartReasons(reasons, sizeof reasons);
    if (logged > 0) fputs(reasons, stderr);
    wxlgReport_Inform(9609, wxlgModMain, wxlgSevAlert);
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    fprintf(stderr, "Admin Server failed to start\n");
    char path[4096];
    if (logged > 0 && *wxlgelFilePath(path, sizeof path)) fprintf(stderr, "Refer to %s for more information\n", path);
    fflush(stderr);
}

// The administration server as the shared event log knows it: its name in
// its own announcements, its module table, its settings, its
// execution-context ids, its file opened and closed for each report in
// the bracketed layout, the fiber a report is about.
const wxlgProgramT kLogProgram = {"Admin Server",
                                  marlposta::wxModules,
                                  marlposta::wxlgAdmModCount,
                                  marlposta::wxlgAdmModUnknown,
                                  marlposta::XMLCfg_LogSettings,
                                  marlposta::XMLCfg_LogLevel,
                                  marlposta::wxlgAdmMakeEcid,
                                  wxlgFilePerReport,
                                  &wxlgLayouts[wxlgLayoutBracketed],
                                  marlposta::wxlgAdmCurrentFiber};
}  // namespace

int main(int argc, char **argv)
{
    // An internal error of any module, the shared ones included, ends this
    // server through its common exit; its dumps are its own.
    wxdgSetProgram(&marlposta::wxdgAdminServer);
    // Every signal waits for the thread that is meant to take it.
    ::wxtdThread_BlockMainProcessSignals();
    // Every report of this program, the cache server's shared modules'
    // included, goes to its own event log.
    wxlgSetProgram(&kLogProgram);

    memset(&g_ServPrefs, 0, sizeof g_ServPrefs);                                   // 1
    wxstrInit();
    wxutRusageInit();
    wxmmExitHook = marlposta::QuenvarExit;
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    Env_Startup();
    marlposta::wxtdThread_UseAdminServer();
    wxtdThread_InitF(WXMM_COMMENT);
    Util_InitGMTOffsetStrings();

    if (!Shared_NLS_MsgFile_Init()) wxmnMsgFileMissing();                       // 2
    // The event log writes to standard error until its file is open.       // 8
    wxioFile startLog;
    wxioFileInitialize(&startLog, 0);
    g_ServerDynamics.pLogFile = &startLog;

    getVersion();                                                                  // 3
    if (!marlposta::CmdLine_ParseToken(argc, argv, '-', 'T')) printVersion();

    marlposta::gUnixGlobals.argc = argc;                                                      // 4
    marlposta::gUnixGlobals.argv = argv;
    if (!marlposta::CmdLine_Parse(argc, argv, '-')) marlposta::QuenvarExit(1, __FILE__, __LINE__);

    if (g_ServPrefs.flags & ServPrefsFlagKrav) {                                  // 5
        g_ServPrefs.noFork = 1;
        g_ServPrefs.adminOnly = 1;
    }
    ::g_ServPrefs.flags = g_ServPrefs.flags;
    ::g_ServPrefs.noFork = g_ServPrefs.noFork;
    ::g_ServPrefs.uValue = g_ServPrefs.uValue;

    // The start and stop routines wait for their own children's exit
    // statuses: SIGCHLD keeps its default handling on every kernel.      // 6
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);

    if (!g_ServPrefs.noFork && !marlposta::x_GoIntoBackground()) {                           // 7
        wxlgReport_Inform(9200, wxlgModMain, wxlgSevAlert);
        marlposta::QuenvarExit(2, __FILE__, __LINE__);
    }

    if (!marlposta::Shared_Init()) {                                                          // 9
        x_ReportFailedStart();
        if (!g_ServPrefs.noFork) marlposta::wxadWriteStartStatus(1, nullptr);
        marlposta::QuenvarExit(1, __FILE__, __LINE__);
    }
    wxlgKeepStartReasons(0);
    wxlgReport_Inform(9607, wxlgModMain, wxlgSevNotification);                    // 10
    if (!g_ServPrefs.noFork) {
        if (!g_ServPrefs.adminOnly && !(g_ServPrefs.flags & ServPrefsFlagKrav)) {
            // The status tells whether the cache server started too (the
            // administration server runs either way); the cache server's
            // own account is its text (and event 11809).
            char text[marlposta::wxadStartTextSize];
            const int cacheUp = marlposta::AdminServ_StartCacheServer(text, sizeof text);
            marlposta::wxadWriteStartStatus(cacheUp ? 0 : marlposta::wxadStartCacheFailed, text);
        } else {
            marlposta::wxadWriteStartStatus(0, nullptr);
        }
        (void)wxprocReleaseStandardError();
    }
    marlposta::AdminServ_CloseAdminPipe();                                                    // 11

    // What the start made (the configuration, the tables) lives as long as
    // the process; what the threads make from here on is theirs to free.
    const uint64_t startMark = wxmmOpenCtxMark();
    wxtdThread_MainServiceThreadGlobalsInit();                                     // 12
    wxtdThreadT *service =
        wxtdThread_NewF(marlposta::wxtdTypeMainService, wxtdCompServer, marlposta::Main_ServiceThread, nullptr, WXMM_COMMENT);
    wxtdThreadT *poll =
        wxtdThread_NewF(marlposta::wxtdTypeMainPoll, wxtdCompServer, marlposta::Main_PollThread, nullptr, WXMM_COMMENT);
    if (poll) wxtdThread_WaitForTerminate(marlposta::wxtdTypeMainPoll, 0);
    else wxtdThread_SetTerminate(marlposta::wxtdShutdownStopNow);
    // The other threads are joined rather than killed: the clean-up frees
    // what they use.
    if (service) wxtdThread_WaitForTerminate(marlposta::wxtdTypeMainService, 0);

    marlposta::Shared_CleanUp();                                                              // 13
    wxtdThread_DestroyF(WXMM_COMMENT);
    if (g_ServPrefs.pidFilePath) CFG_RemoveServerPidFile(g_ServPrefs.pidFilePath);
    fflush(stdout);
    // With the memory manager's leak check on, a context made after the
    // start that a clean stop left open is reported on standard error and
    // changes the status.
    if (wxmmLeakCheck_wxmmg.load() && wxmmReportOpenCtxs(stderr, startMark)) {
        fflush(stderr);
        _exit(wxmnExitMemoryLeft);
    }
    _exit(0);
}
