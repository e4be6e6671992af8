// Process entry, command line, version banner and the fork into the
// background with the start-status pipe.
#include "wxmn.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "http/wxht.h"

int anChildPipe[2] = {-1, -1};
char wxmnStartRefusal[1024] = "";
void *wxmnFiberTrace = nullptr;

namespace {
const char kUsage[] =
    "Syntax:\n   %s [-H] [-F] [-V] [[-C ]configpath]\n\n-H Print usage.\n"
    "-F Run in the foreground: do not fork into the background.\n-V Print server version.\n"
    "-C Configuration file pathname.\n\n"
    "TAVRIN_HOME must name the installation home: the server reads its message\n"
    "file from $TAVRIN_HOME/marlpost/mesg.  Without a configuration pathname the\n"
    "configuration is $TAVRIN_HOME/marlpost/marlpost.xml.\n\nExample:\n   %s ~/marlpost.xml\n";

char *x_CopyText(const char *s)
{
    size_t n = strlen(s);
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(p, s, n + 1);
    return p;
}

void x_PrintUsage(const char *path)
{
    const char *prog = "marlpostd";
    if (path) {
        const char *slash = strrchr(path, '/');
        prog = slash ? slash + 1 : path;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, kUsage, prog, prog);
#pragma GCC diagnostic pop
}

void x_InvalidOption(const char *arg, char letter)
{
    wxlgReport_Inform(9706, wxlgModMain, wxlgSevAlert, arg, letter);
}

int x_IsRegularFile(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

wxtx x_Tx(const char *s)
{
    wxtx t;
    t.len = static_cast<uint32_t>(strlen(s));
    t.ptr = const_cast<char *>(s);
    return t;
}

}  // namespace

int wxmnLoadFilesFromInstanceHome(void)
{
    const char *dir = Env_GetAdminConfigDir();
    if (!dir || !*dir) {
        wxlgReport_Inform(9732, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    char path[2048];
    snprintf(path, sizeof path, "%s/marlpost.xml", dir);
    if (!x_IsRegularFile(path)) {
        wxlgReport_Inform(9733, wxlgModMain, wxlgSevAlert);
        return 0;
    }
    g_ServPrefs.configPath = x_CopyText(path);
    return 1;
}

int CmdLine_Parse(int argc, char **argv, char optChar)
{
    if (argc == 0 || !argv) return 0;
    g_ServPrefs.programPath = x_CopyText(argv[0] ? argv[0] : "marlpostd");
    g_ServPrefs.flags = 0;
    g_ServPrefs.cfgReserved = 0;

    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (arg[0] != optChar) {
            if (!g_ServPrefs.configPath) g_ServPrefs.configPath = x_CopyText(arg);
            else x_InvalidOption(arg, arg[0]);
            continue;
        }
        const char letter = wxmnOptionLetter(arg);
        auto value = [&]() { return wxmnOptionValue(argc, argv, &i); };
        switch (letter) {
        case 'C': {
            // "-COREOK" is what the administration server puts before the
            // configuration path when it was itself given it: it names no
            // path of "OREOK" and leaves the core limits to this server's
            // own settings.
            if (strcasecmp(arg, "-COREOK") == 0) break;
            // A bare "-C" as the last argument (what the control utility
            // passes) names no path: the home's configuration is read.
            if (!arg[2] && i + 1 >= argc) break;
            const char *v = value();
            if (g_ServPrefs.configPath) { x_InvalidOption(arg, arg[1]); break; }
            if (!x_IsRegularFile(v)) {
                wxlgReport_Inform(13314, wxlgModMain, wxlgSevError, v ? v : "");
                return 0;
            }
            g_ServPrefs.configPath = x_CopyText(v);
            g_ServPrefs.configPathGiven = g_ServPrefs.configPath ? 1 : 0;
            break;
        }
        case 'F': g_ServPrefs.noFork = 1; break;
        case 'H': x_PrintUsage(g_ServPrefs.programPath); QuenvarExit(0, __FILE__, __LINE__);
        case 'K':
            if (strlen(arg) == 5 && g_toupper_wxstr[static_cast<unsigned char>(arg[2])] == 'R' &&
                g_toupper_wxstr[static_cast<unsigned char>(arg[3])] == 'A' &&
                g_toupper_wxstr[static_cast<unsigned char>(arg[4])] == 'V')
                g_ServPrefs.flags |= ServPrefsFlagKrav;
            else
                x_InvalidOption(arg, arg[1]);
            break;
        case 'O': {
            const char *v = value();
            if (v) { wxtx t = x_Tx(v); Env_SetEnvVariable(ENV_TAVRIN_HOME, &t); };
            break;
        }
        case 'P': {
            const char *v = value();
            const char *old = gEnvVarList[ENV_PATH].value.len ? gEnvVarList[ENV_PATH].value.ptr : nullptr;
            if (v && old && *old) {
                size_t n = strlen(v) + strlen(old) + 2;
                char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
                snprintf(p, n, "%s:%s", v, old);
                { wxtx t = x_Tx(p); Env_SetEnvVariable(ENV_PATH, &t); }
                wxmmFreeF(p, WXMM_COMMENT);
            }
            break;
        }
        case 'S': {
            const char *v = value();
            if (v) { wxtx t = x_Tx(v); Env_SetEnvVariable(ENV_RORUZE_SITE, &t); };
            break;
        }
        case 'T': break;
        case 'U': {
            const char *v = value();
            if (v) g_ServPrefs.uValue = x_CopyText(v);
            if (!(g_ServPrefs.flags & ServPrefsFlagKrav)) g_ServPrefs.flags |= ServPrefsFlagU;
            break;
        }
        case 'V':
            printf("%s\n\n", wxmnBuildVersion);
            fflush(stdout);
            QuenvarExit(0, __FILE__, __LINE__);
        default: x_InvalidOption(arg, arg[1]); break;
        }
    }

    if (g_ServPrefs.flags & ServPrefsFlagKrav) {
        g_ServPrefs.flags &= ~static_cast<uint32_t>(ServPrefsFlagU);
        if (!wxmnLoadFilesFromInstanceHome()) {
            wxlgReport_Inform(9707, wxlgModMain, wxlgSevAlert);
            // The process manager must see that the start failed.
            QuenvarExit(1, __FILE__, __LINE__);
        }
        return 1;
    }
    if (g_ServPrefs.configPath) return 1;
    const char *home = Env_GetTavrinHome();
    if (!home || !*home) {
        x_PrintUsage(g_ServPrefs.programPath);
        return 0;
    }
    char path[2048];
    const char *admHome = Env_GetMarlpostAdminHome();
    if (admHome && *admHome) snprintf(path, sizeof path, "%s/marlpost.xml", admHome);
    else snprintf(path, sizeof path, "%s/marlpost/marlpost.xml", home);
    g_ServPrefs.configPath = x_CopyText(path);
    return 1;
}

void CmdLine_Cleanup(void)
{
    if (g_ServPrefs.configPath) wxmmFreeF(g_ServPrefs.configPath, WXMM_COMMENT);
    if (g_ServPrefs.programPath) wxmmFreeF(g_ServPrefs.programPath, WXMM_COMMENT);
    g_ServPrefs.configPath = nullptr;
    g_ServPrefs.programPath = nullptr;
}

int x_GoIntoBackground(void)
{
    if (pipe2(anChildPipe, O_CLOEXEC) != 0) return 0;
    pid_t pid = fork();
    if (pid < 0) {
        close(anChildPipe[0]);
        close(anChildPipe[1]);
        anChildPipe[0] = anChildPipe[1] = -1;
        return 0;
    }
    if (pid > 0) {
        // Ctrl-C still ends the waiting parent; the server runs on.
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        close(anChildPipe[1]);
        int32_t status = 1;
        ssize_t got;
        do {
            got = read(anChildPipe[0], &status, sizeof status);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            perror("Error getting status from child");
            QuenvarExit(99, __FILE__, __LINE__);
        }
        if (got != static_cast<ssize_t>(sizeof status)) status = 1;
        if (status == 0) {
            printf("Cache Server now running as process %u\n", static_cast<unsigned>(pid));
            fflush(stdout);
        } else if (got == static_cast<ssize_t>(sizeof status)) {
            // The text of the status record, when the child gave one, is
            // for whoever started the server.
            char text[sizeof wxmnStartRefusal];
            size_t have = 0;
            while (have < sizeof text) {
                ssize_t n = read(anChildPipe[0], text + have, sizeof text - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            if (have) {
                fwrite(text, 1, have, stderr);
                fflush(stderr);
            }
        }
        exit(status);
    }
    close(anChildPipe[0]);
    anChildPipe[0] = -1;
    if (!wxprocDetach()) {
        wxlgReport_Inform(9200, wxlgModMain, wxlgSevAlert);
        QuenvarExit(2, __FILE__, __LINE__);
    }
    return 1;
}

namespace {
// The status record: the status word, then the text (without its NUL)
// when there is one.
void x_WriteStatus(int32_t status, const char *text)
{
    if (anChildPipe[1] < 0) return;
    char record[sizeof status + sizeof wxmnStartRefusal];
    memcpy(record, &status, sizeof status);
    size_t len = sizeof status;
    if (text) {
        size_t n = strnlen(text, sizeof wxmnStartRefusal);
        memcpy(record + len, text, n);
        len += n;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(anChildPipe[1], record + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(anChildPipe[1]);
    anChildPipe[1] = -1;
}

// The cache server as its event log knows it: the catalogue's own name,
// the shared module numbering, and the configuration's records read by
// the report path itself.
const wxlgProgramT kLogProgram = {"Cache Server", wxModules, wxlgModCount, wxlgModUnknown, nullptr, nullptr, nullptr, wxlgFileShared, nullptr, nullptr};
}  // namespace

[[noreturn]] int wxmnMain(int argc, char **argv, char **)
{
    // Stop requests wait until the MainService thread can act on them: a
    // SIGTERM (or a Ctrl-C in the foreground) during the start would
    // otherwise kill the process with its default action and leave the pid
    // file behind.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    wxdgMemTraceStartup();
    wxlgSetProgram(&kLogProgram);
    memset(&g_ServPrefs, 0, sizeof g_ServPrefs);
    wxstrInit();
    wxutRusageInit();
    wxmmExitHook = QuenvarExit;
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    Env_Startup();
    wxtdThread_InitF(WXMM_COMMENT);
    Util_InitGMTOffsetStrings();

    // The usage needs no message file: it says where that file is looked for.
    if (CmdLine_ParseToken(argc, argv, '-', 'H')) {
        x_PrintUsage(argc > 0 && argv ? argv[0] : nullptr);
        QuenvarExit(0, __FILE__, __LINE__);
    }
    if (!Shared_NLS_MsgFile_Init()) wxmnMsgFileMissing();

    // The event log writes to standard error through this object until its
    // own file is open.
    wxioFile startLog;
    wxioFileInitialize(&startLog, 0);
    g_ServerDynamics.pLogFile = &startLog;
    // Until the configuration sets the verbosity its default holds: a
    // start refused on its configuration shows no debug lines.
    wxlgSetLevelBeforeConfig(wxlgSevNotification);

    getVersion();
    if (!CmdLine_ParseToken(argc, argv, '-', 'T') && !CmdLine_ParseToken(argc, argv, '-', 'A') &&
        !CmdLine_ParseToken(argc, argv, '-', 'N'))
        printVersion();

    if (!CmdLine_Parse(argc, argv, '-')) QuenvarExit(1, __FILE__, __LINE__);

    if (g_ServPrefs.flags & ServPrefsFlagKrav) g_ServPrefs.noFork = 1;
    if (!g_ServPrefs.noFork && !x_GoIntoBackground()) {
        wxlgReport_Inform(9200, wxlgModMain, wxlgSevAlert);
        QuenvarExit(2, __FILE__, __LINE__);
    }

    if (Shared_Init()) {
        wxmnWarnUnreachableOrigins();
        wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
        wxlgKeepStartReasons(0);
        if (globalCfg.routingOnly) wxlgReport_Inform(9616, wxlgModMain, wxlgSevNotification);
        if (!g_ServPrefs.noFork) {
            x_WriteStatus(0, nullptr);
            (void)wxprocReleaseStandardError();
        }
        wxlgAuditRept(1, 1, 1, nullptr);
        wxtdThread_MainServiceThreadGlobalsInit();
        wxmnFiberTrace = wxdgTraceOpen(12);
        wxtdThread_NewF(wxtdTypeMainService, wxtdCompServer, Main_ServiceThread, nullptr, WXMM_COMMENT);
        wxtdThread_NewF(wxtdTypeFiberCtrl, wxtdCompServer, Main_FiberCtrlThread, nullptr, WXMM_COMMENT);
        wxtdThread_RegisterForeignThreads();
        wxtdThread_WaitForTerminate(wxtdTypeFiberCtrl, 0);
        // The clean-up frees what the scheduler's last steps may still use.
        wxtdThread_WaitForTerminate(wxtdTypeMainService, 0);
        Shared_CleanUp();
        wxtdThread_DestroyF(WXMM_COMMENT);
        Env_Shutdown();
        wxdgMemTraceShutdown();
        QuenvarExit(wxmnStopExitCode(), __FILE__, __LINE__);
    }

    // Whoever started the server reads standard error: the reason goes
    // there, first.  The lines of a start before the event log opened are
    // there already; those after went to the file, and their errors are
    // repeated here.  The file is named only when it holds them.  A
    // server in the background shares that standard error with its
    // launcher, so it writes the reason itself, before its other lines.
    wxlgKeepStartReasons(0);
    const int logged = wxlgEventLogOpened();
    if (logged && !wxmnStartRefusal[0]) (void)wxlgStartReasons(wxmnStartRefusal, sizeof wxmnStartRefusal);
    if (wxmnStartRefusal[0]) {
        fputs(wxmnStartRefusal, stderr);
        fflush(stderr);
    }
    wxlgReport_Inform(9609, wxlgModMain, wxlgSevAlert);
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    fprintf(stderr, "Cache Server failed to start\n");
    const char *dir = wxlgEventLogDir();
    const char *file = wxlgEventLogFile();
    if (logged && dir && *dir && file && *file) {
        size_t dl = strlen(dir);
        if (dir[dl - 1] == '/') fprintf(stderr, "Refer to %s%s for more information\n", dir, file);
        else fprintf(stderr, "Refer to %s%s%s for more information\n", dir, "/", file);
    }
    if (!g_ServPrefs.noFork) x_WriteStatus(1, nullptr);
    QuenvarExit(1, __FILE__, __LINE__);
}
