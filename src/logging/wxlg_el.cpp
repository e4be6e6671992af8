// Event log: message file, report formatting and the event-log file.
#include "wxlg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "pandro/pandro.h"

wxlgServerDynamics g_ServerDynamics = {nullptr, 0};

namespace {
const char *const kModuleNames[wxlgModCount] = {
    "admin", "backend", "cache", "vindler", "cluster", "compression", "config", "cronfiber",
    "diagnostics", "dispatcher", "esi", "fiber", "logging", "frontend", "heuristics", "http",
    "invalidation", "io", "listener", "logging", "main", "memmgr", "os", "population",
    "regex", "security", "stats", "utl", "watchdog", "marlposttag", "xslt", "dynamic",
    "shared", "pondrmod", "pipeline", "request_filter", "securecaching", "security", "rud",
    "postbodycache", "cookiecache", "unknown"};
const char *const kSeverityNames[] = {"DEBUG", "TRACE", "NOTIFICATION", "WARNING",
                                      "ERROR", "ALERT", "INTERNAL"};

pdmsHandle      g_msgFile;
// One line never interleaves.  Recursive: a write to the event log can
// make the file layer report (its header line after an outside truncation,
// a failure-record incident), and that report comes back here.
pthread_mutex_t g_logLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
wxioFile       *g_eventLogFile = nullptr;
bool            g_eventLogOpen = false;
}  // namespace

const char *wxModuleName(int module)
{
    if (module < 0 || module >= wxlgModCount) module = wxlgModUnknown;
    return kModuleNames[module];
}

int wxlgelLoadMsgFile(void)
{
    if (g_ServerDynamics.msgFileLoaded) return 0;
    pdmsaicmt(&g_msgFile, nullptr, "marlpost", "zerur", 0, nullptr);
    if (g_msgFile.status != 0) return 1;
    g_ServerDynamics.msgFileLoaded = 1;
    return 0;
}

void wxlgelUnloadMsgFile(void)
{
    if (!g_ServerDynamics.msgFileLoaded) return;
    pdmsatrm(&g_msgFile);
    g_ServerDynamics.msgFileLoaded = 0;
}

int wxlgLogMsgText(int number, char *buf, size_t size)
{
    if (!buf || size == 0) return -1;
    if (!g_ServerDynamics.msgFileLoaded) return -1;
    return pdmsagbcmt(&g_msgFile, number, buf, size);
}

void wxlgReport_Inform(int number, int module, int severity, ...)
{
    char fmt[2048];
    char text[4096];
    if (!g_ServerDynamics.msgFileLoaded || pdmsagbcmt(&g_msgFile, number, fmt, sizeof fmt) < 0) {
        snprintf(text, sizeof text, "message %d not found in the message file", number);
    } else {
        va_list ap;
        va_start(ap, severity);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vsnprintf(text, sizeof text, fmt, ap);
#pragma GCC diagnostic pop
        va_end(ap);
    }
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tmv);
    char line[4352];
    if (severity < 0 || severity > 6) severity = wxlgSevInternal;
    int n = snprintf(line, sizeof line, "[%s] [%s] [%s] VAZ-%05d %s\n", stamp,
                     kSeverityNames[severity], wxModuleName(module), number, text);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= sizeof line) n = sizeof line - 1;
    pthread_mutex_lock(&g_logLock);
    wxioFile *out = g_ServerDynamics.pLogFile;
    if (out) {
        wxioVector v;
        v.entries[0].iov_base = line;
        v.entries[0].iov_len = static_cast<size_t>(n);
        v.count = 1;
        wxioFileWrite(out, &v);
    } else {
        fwrite(line, 1, static_cast<size_t>(n), stderr);
    }
    pthread_mutex_unlock(&g_logLock);
}

const char *wxlgEventLogDir(void) { return globalCfg.eventLogDir; }
const char *wxlgEventLogFile(void) { return globalCfg.eventLogFile; }

int wxlgReport_Startup(void)
{
    if (!globalCfg.eventLogDir[0] || !globalCfg.eventLogFile[0]) return 1;
    mkdir(globalCfg.eventLogDir, 0750);
    char path[1200];
    size_t dl = strlen(globalCfg.eventLogDir);
    snprintf(path, sizeof path, "%s%s%s", globalCfg.eventLogDir,
             dl && globalCfg.eventLogDir[dl - 1] == '/' ? "" : "/", globalCfg.eventLogFile);
    wxtx name = {static_cast<uint32_t>(strlen(path)), path};
    wxioFile *file = nullptr;
    if (wxioFileOpen(&name, wxioFtEventLog, wxioOpenAppend, nullptr, nullptr, &file) != 0) {
        fprintf(stderr, "Cannot open the event log %s: %s\n", path, strerror(errno));
        return 0;
    }
    pthread_mutex_lock(&g_logLock);
    g_eventLogFile = file;
    g_ServerDynamics.pLogFile = g_eventLogFile;
    g_eventLogOpen = true;
    pthread_mutex_unlock(&g_logLock);
    wxlgReport_Inform(8513, wxlgModLoggingCore, wxlgSevNotification);
    return 1;
}

void wxlgelCleanUp(void)
{
    if (!g_eventLogOpen) return;
    wxlgReport_Inform(8514, wxlgModLogging, wxlgSevNotification, static_cast<unsigned>(getpid()));
}

void wxlgReport_Shutdown(void)
{
    pthread_mutex_lock(&g_logLock);
    if (g_eventLogOpen) {
        g_ServerDynamics.pLogFile = nullptr;
        wxioFileClose(g_eventLogFile, 0, nullptr, nullptr);
        g_eventLogFile = nullptr;
        g_eventLogOpen = false;
    }
    pthread_mutex_unlock(&g_logLock);
}

void wxlgLogMsgShutdown(void)
{
    // The message file stays open for the exit function's last reports.
}
