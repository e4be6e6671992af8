// The command line of the administration server and its usage text.
#include "admin/server/wxad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "admin/cgi/acgi.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "logging/admlg.h"
#include "logging/wxlg.h"
#include "main/wxmn.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace marlposta {

wxadUnixGlobalsT gUnixGlobals = {0, nullptr};
uint8_t g_CmdCGIProcess = 0;
const char *g_CGIChildAuthorization = nullptr;

namespace {
const char kUsage[] =
    "Syntax:\n   %s [-H] [-A] [-F] [-V] [-N] [[-C ]configpath] \n\n-H Print usage.\n"
    "-A Start all servers (admin and cache).\n-F Don't fork any child process. (Do not use with -N)\n"
    "-V Print server version.\n-N Don't start a cache server, only the admin server.(Do not use with -F)\n"
    "-C Configuration file pathname.\n\nAt minimum, you must either provide the configuration file pathname\n"
    "or set environment variable TAVRIN_HOME.\n\nExample:\n   %s ~/marlpost.xml\n";

char *x_Copy(const char *s)
{
    const size_t n = strlen(s);
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(p, s, n + 1);
    return p;
}

// Two texts joined, or null when they do not fit an allocation.
char *x_Join(const char *a, const char *b, const char *what)
{
    const size_t n = strlen(a) + strlen(b) + 1;
    if (n > 0x7fffffff) {
        wxlgReport_Inform(10000, wxlgModMain, wxlgSevError, what);
        return nullptr;
    }
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    snprintf(p, n, "%s%s", a, b);
    return p;
}

void x_Invalid(const char *arg)
{
    wxlgReport_Inform(9706, wxlgModMain, wxlgSevAlert, arg, arg[0] ? arg[1] : ' ');
}

int x_IsRegularFile(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void x_PutEnv(const char *format, const char *a, const char *b, const char *c)
{
    const size_t n = strlen(format) + strlen(a) + strlen(b) + strlen(c) + 1;
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(p, n, format, a, b, c);
#pragma GCC diagnostic pop
    // putenv keeps the text: it lives as long as the process.
    putenv(p);
}

int x_InstanceConfig(void)
{
    const char *dir = Env_GetAdminConfigDir();
    if (!dir || !*dir) return 0;
    char *path = x_Join(dir, "/marlpost.xml", "Out of memory for config file names");
    if (!path || !x_IsRegularFile(path)) return 0;
    g_ServPrefs.configPath = path;
    return 1;
}
}  // namespace

void wxadPrintUsage(void)
{
    const char *prog = "marlpostd";
    if (gUnixGlobals.argv && gUnixGlobals.argc > 0 && gUnixGlobals.argv[0]) {
        const char *slash = strrchr(gUnixGlobals.argv[0], '/');
        prog = slash ? slash + 1 : gUnixGlobals.argv[0];
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, kUsage, prog, prog);
#pragma GCC diagnostic pop
    fflush(stderr);
}

// The options that end the program here end it through this server's
// own exit, which writes out its event log, and never through the cache
// server's, which runs that program's stop.
int CmdLine_Parse(int argc, char **argv, char optChar)
{
    if (argc == 0 || !argv) return 0;
    g_ServPrefs.programPath = x_Copy(argv[0] ? argv[0] : "");
    g_ServPrefs.flags = 0;
    g_ServPrefs.adminMode = 1;
    g_ServPrefs.adminOnly = 1;
    g_ServPrefs.signalMode = 1;
    int sawN = 0;

    for (int i = 1; i < argc; ++i) {
        char *arg = argv[i];
        if (arg[0] != optChar) {
            if (!g_ServPrefs.configPath) g_ServPrefs.configPath = x_Copy(arg);
            else x_Invalid(arg);
            continue;
        }
        const char letter = wxmnOptionLetter(arg);
        auto value = [&]() { return wxmnOptionValue(argc, argv, &i); };
        switch (letter) {
        case 'A':
            if (!sawN) g_ServPrefs.adminOnly = 0;
            break;
        case 'C': {
            if (wxstrzciEqualF(arg + 1, "COREOK")) {
                g_ServPrefs.coreFlag = 1;
                break;
            }
            const char *v = value();
            if (g_ServPrefs.configPath) {
                x_Invalid(arg);
                break;
            }
            if (!x_IsRegularFile(v)) {
                wxlgReport_Inform(13314, wxlgModMain, wxlgSevError, v ? v : "");
                return 0;
            }
            g_ServPrefs.configPath = x_Copy(v);
            break;
        }
        case 'F': g_ServPrefs.noFork = 1; break;
        case 'G':
            g_CmdCGIProcess = 1;
            ACGI_ProcessRequest();
            marlposta::QuenvarExit(0, __FILE__, __LINE__);
        case 'H':
            wxadPrintUsage();
            marlposta::QuenvarExit(0, __FILE__, __LINE__);
        case 'L': {
            const char *v = value();
            if (v) g_ServPrefs.lValue = x_Copy(v);
            break;
        }
        case 'N':
            g_ServPrefs.adminOnly = 1;
            sawN = 1;
            break;
        case 'K':
            // Started by the process manager.
            if (wxstrzciEqualF(arg + 1, "KRAV")) g_ServPrefs.flags |= ServPrefsFlagKrav;
            else x_Invalid(arg);
            break;
        case 'O': {
            const char *v = value();
            if (v) {
                wxtx t;
                t.ptr = const_cast<char *>(v);
                t.len = static_cast<uint32_t>(strlen(v));
                // The environment table reads the homes once; it learns the
                // new one as the process environment does.
                Env_SetEnvVariable(ENV_TAVRIN_HOME, &t);
                x_PutEnv("TAVRIN_HOME=%s%s%s", v, "", "");
            }
            break;
        }
        case 'P': {
            const char *v = value();
            const char *old = getenv("PATH");
            if (v && old) x_PutEnv("PATH=%s%s%s", v, ":", old);
            break;
        }
        case 'S': {
            const char *v = value();
            if (v) x_PutEnv("RORUZE_SITE=%s%s%s", v, "", "");
            break;
        }
        case 'T': break;
        case 'U': {
            const char *v = value();
            if (v) g_ServPrefs.uValue = x_Copy(v);
            if (!(g_ServPrefs.flags & ServPrefsFlagKrav)) g_ServPrefs.flags |= ServPrefsFlagU;
            break;
        }
        case 'V':
            if (wxmnBuildVersion[0]) printf("%s\n\n", wxmnBuildVersion);
            fflush(stdout);
            marlposta::QuenvarExit(0, __FILE__, __LINE__);
        default: x_Invalid(arg); break;
        }
    }

    if (g_ServPrefs.flags & ServPrefsFlagKrav) {
        g_ServPrefs.flags &= ~static_cast<uint32_t>(ServPrefsFlagU);
        if (!x_InstanceConfig()) {
            wxlgReport_Inform(9707, wxlgModMain, wxlgSevAlert);
            marlposta::QuenvarExit(0, __FILE__, __LINE__);
        }
    } else if (!g_ServPrefs.configPath) {
        const char *home = Env_GetTavrinHome();
        if (!home || !*home) {
            wxadPrintUsage();
            return 0;
        }
        const char *adm = Env_GetMarlpostAdminHome();
        if (adm && *adm) {
            g_ServPrefs.configPath = x_Join(adm, "/marlpost.xml", "Out of memory for config file names");
            g_ServPrefs.internalConfigPath = x_Join(adm, "/internal.xml", "Out of memory for config file names");
        } else {
            g_ServPrefs.configPath = x_Join(home, "/marlpost/marlpost.xml", "Out of memory for config file names");
            g_ServPrefs.internalConfigPath = x_Join(home, "/marlpost/internal.xml", "Out of memory for config file names");
        }
        if (!g_ServPrefs.configPath || !g_ServPrefs.internalConfigPath) return 0;
        ::g_ServPrefs.configPath = g_ServPrefs.configPath;
        return 1;
    }

    // internal.xml sits beside the configuration file.
    const char *slash = strrchr(g_ServPrefs.configPath, '/');
    if (slash) {
        const size_t dirLen = static_cast<size_t>(slash - g_ServPrefs.configPath) + 1;
        const size_t n = dirLen + sizeof "internal.xml";
        char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
        memcpy(p, g_ServPrefs.configPath, dirLen);
        memcpy(p + dirLen, "internal.xml", sizeof "internal.xml");
        g_ServPrefs.internalConfigPath = p;
    } else {
        g_ServPrefs.internalConfigPath = x_Copy("internal.xml");
    }
    ::g_ServPrefs.configPath = g_ServPrefs.configPath;
    return 1;
}

void CmdLine_Cleanup(void)
{
    char **texts[] = {&g_ServPrefs.configPath, &g_ServPrefs.internalConfigPath, &g_ServPrefs.programPath,
                      &g_ServPrefs.lValue, &g_ServPrefs.uValue};
    for (char **t : texts) {
        if (*t) wxmmFreeF(*t, WXMM_COMMENT);
        *t = nullptr;
    }
    ::g_ServPrefs.configPath = nullptr;
}

}  // namespace marlposta
