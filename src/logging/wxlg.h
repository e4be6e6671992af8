// Event log, audit and the other logs of the cache server.
// INCOMPLETE: reports are formatted from the message file and written as
// one plain line each to the event-log file (standard error until it is
// open); layouts, verbosity, request logs, access logs, audit, roll-over
// and the I/O logger grow here.
#ifndef WXLG_H
#define WXLG_H

#include <cstddef>
#include <cstdint>

#include "io/wxio.h"

// Event-log modules (index into the module name table).
enum wxlgModule : int {
    wxlgModAdmin = 0, wxlgModBackend = 1, wxlgModCache = 2, wxlgModVindler = 3,
    wxlgModCluster = 4, wxlgModCompression = 5, wxlgModConfig = 6, wxlgModCronfiber = 7,
    wxlgModDiagnostics = 8, wxlgModDispatcher = 9, wxlgModEsi = 10, wxlgModFiber = 11,
    wxlgModLoggingCore = 12, wxlgModFrontend = 13, wxlgModHeuristics = 14, wxlgModHttp = 15,
    wxlgModInvalidation = 16, wxlgModIo = 17, wxlgModListener = 18, wxlgModLogging = 19,
    wxlgModMain = 20, wxlgModMemmgr = 21, wxlgModOs = 22, wxlgModPopulation = 23,
    wxlgModRegex = 24, wxlgModSecurity = 25, wxlgModStats = 26, wxlgModUtl = 27,
    wxlgModWatchdog = 28, wxlgModMarlposttag = 29, wxlgModXslt = 30, wxlgModDynamic = 31,
    wxlgModShared = 32, wxlgModPondrmod = 33, wxlgModPipeline = 34, wxlgModRequestFilter = 35,
    wxlgModSecurecaching = 36, wxlgModSecurity2 = 37, wxlgModRud = 38, wxlgModPostbodycache = 39,
    wxlgModCookiecache = 40, wxlgModUnknown = 41, wxlgModCount = 42
};

enum wxlgSeverity : int {
    wxlgSevDebug = 0, wxlgSevTrace = 1, wxlgSevNotification = 2, wxlgSevWarning = 3,
    wxlgSevError = 4, wxlgSevAlert = 5, wxlgSevInternal = 6
};

const char *wxModuleName(int module);

// The event log's run-time state; its first field is the file that
// reports are written to.
struct wxlgServerDynamics {
    wxioFile *pLogFile;
    uint32_t  msgFileLoaded;
};
extern wxlgServerDynamics g_ServerDynamics;

// Opens the product's message file for the event log; 0 or 1 on failure.
int  wxlgelLoadMsgFile(void);
// Closes the message file again (the exit function loads it only for its
// last reports).
void wxlgelUnloadMsgFile(void);
// Reports a numbered message; the message text is a printf format that
// consumes the arguments.  A report made while this thread is inside one
// (the file layer writes the event log's header line through it) is
// written too.
void wxlgReport_Inform(int number, int module, int severity, ...);
// Copies the text of a message of the message file into buf (NUL-
// terminated, cut to size); its length, or -1 when the message file is not
// loaded or holds no such number.
int  wxlgLogMsgText(int number, char *buf, size_t size);
// Starts event logging (opens the event-log file); 1 or 0 on failure.
int  wxlgReport_Startup(void);
void wxlgReport_Shutdown(void);
void wxlgelCleanUp(void);
void wxlgLogMsgShutdown(void);
// The directory and file name of the event log (empty until configured).
const char *wxlgEventLogDir(void);
const char *wxlgEventLogFile(void);

int  wxlgAuditInit(void);
void wxlgAuditRept(int eventType, int success, int msgIndex, const char *detail);
void wxlgAuditTerm(void);
void wxlgStartRollOverFiber(void);
void wxlgIOLogStartup(void);
void wxlgIOLogShutdown(void);

#endif
