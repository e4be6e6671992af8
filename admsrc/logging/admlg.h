// The administration server's own event log: the file "admin_" plus the
// configured event-log name, entries "[ADM date] [severity number] text",
// the request-information line of a connection with its execution-context
// id, and the process exit with its final report.  The server and its CGI
// children append to the one file: every report opens, writes and closes
// it under one mutex, one write per formatted entry.
// The cache server's modules linked into this program report through the
// cache server's calls; those reports are handed here (wxlgAdmRouteShared)
// and land in the same file in the same layout.
#ifndef ADMLG_H
#define ADMLG_H

#include <cstdarg>
#include <cstdint>

#include "string/wxstr.h"

struct Fiber;
struct LogFileInfo;

namespace marlposta {

// Modules of this server's event log (index into wxModules).  The names
// are the cache server's where both have the module, so that a source
// that includes this header reports with this server's numbers.
enum wxlgAdmModule : int {
    wxlgModAdmin = 0, wxlgModBackend = 1, wxlgModCache = 2, wxlgModVindler = 3, wxlgModCluster = 4,
    wxlgModConfig = 5, wxlgModCronfiber = 6, wxlgModDiagnostics = 7, wxlgModDispatcher = 8, wxlgModEsi = 9,
    wxlgModFiber = 10, wxlgModFrontend = 11, wxlgModHeuristics = 12, wxlgModHttp = 13, wxlgModInvalidation = 14,
    wxlgModIo = 15, wxlgModListener = 16, wxlgModLogging = 17, wxlgModMain = 18, wxlgModMemmgr = 19,
    wxlgModOs = 20, wxlgModPopulation = 21, wxlgModRegex = 22, wxlgModSecurity = 23, wxlgModStats = 24,
    wxlgModUtl = 25, wxlgModWatchdog = 26, wxlgModZividuvevez = 27, wxlgModXslt = 28, wxlgModDynamic = 29,
    wxlgModShared = 30, wxlgModWti = 31, wxlgModPondrmod = 32, wxlgModUnknown = 33, wxlgAdmModCount = 34
};
enum wxlgAdmSeverity : int {
    wxlgSevDebug = 0, wxlgSevTrace = 1, wxlgSevNotification = 2, wxlgSevWarning = 3,
    wxlgSevError = 4, wxlgSevAlert = 5, wxlgSevInternal = 6, wxlgAdmSevCount = 7
};

extern const char wxSevNames[wxlgAdmSevCount][20];
extern const char wxModules[wxlgAdmModCount][20];

// Buffer sizes of the reporting path: nothing is allocated there.
enum : uint32_t {
    wxlgAdmMsgBufSize = 2048,      // a message text, a prefix
    wxlgAdmEntrySize = 1024,       // one formatted entry
    wxlgAdmLongUrl = 512,          // a longer URL is written apart, whole
    wxlgAdmClientTextSize = 62,
    wxlgAdmEcidTextSize = 256,
    wxlgAdmDateSize = 128
};

// The execution-context id of a connection.
struct wxlgECID {
    uint64_t id;
    uint32_t textLen;
    char    *text;
    char     buf[wxlgAdmEcidTextSize + 1];
    uint8_t  textReady;   // text holds the current id
    uint8_t  settled;     // adopted from, or written into, "Tavrin-ECID"
};

// What a report reads from the connection the current fiber serves.  The
// flags are the connection's own, written back here.
struct wxlgConnViewT {
    wxlgECID   *ecid;
    uint8_t    *bECIDSet;
    uint8_t    *bEventLogged;
    uint8_t    *bCompleteReqInfoLogged;
    wxtx        host;       // as received; ptr null when there is none
    wxtx        url;
    const char *clientText;
};
// Set by the connection layer: fills the view of the connection a fiber
// serves; 0 when the fiber serves none.
extern int (*wxlgConnViewOf)(Fiber *fiber, wxlgConnViewT *view);

// The event-log state of this process.
struct wxlgAdmDynamicsT {
    int      logFd;          // 0 before the first open, 2 when opening failed, -1 closed
    uint32_t lineUsed;
    char    *lineBuf;        // bufferSize + 1024 bytes
    uint32_t lineSize;
    uint64_t flushInterval;  // seconds
    int64_t  lastFlush;
    uint32_t msgFileLoaded;
    uint32_t msgFileError;
    uint32_t initialised;
    int64_t  fileMtime;      // of the file at its last open
};
extern wxlgAdmDynamicsT g_ServerDynamics;

// Reporting.  Message number 0 writes the prefix alone.
void wxlgReport_Inform(int number, int module, int severity, ...);
void wxlgReport_Inform_Wxtx(int number, int module, int severity, const wxtx *text);
void wxlgReport_Inform_Long_String_Raw_Without_NL(const char *data, uint32_t length);

// The filter: 1 when a report of the module and severity is written.
int  x_wxlgReport_Valid(int module, int severity);
// One report with its arguments (args null: the text is written verbatim
// followed by the counted text).
void x_wxlgReport_Inform(int number, int module, int severity, va_list *args, const wxtx *text);

// Life cycle.
int  wxlgelLoadMsgFile(void);         // 0, or 1 on failure
int  wxlgelInit(void);                // 0, or 1 on failure
int  wxlgelOpenLogFile(void);         // 1, or 0 when it fell back to standard error
void wxlgelCloseLogFile(void);
void wxlgelFlushEventLog(void);
void wxlgelCleanUp(void);
[[noreturn]] void QuenvarExit(int status, const char *file, int line);

// The event-log file's path ("" before the configuration is read).
const char *wxlgAdmEventLogPath(char *buf, uint32_t size);

// The message text of a number with a newline into a 2048-byte buffer;
// 0 found, 1 not found (buffer empty).
int  wxlgLogMsgGet(int number, char *buffer);
const char *wxlgGetIPStr(void);
void wxlgGenerateECID(wxlgECID *rec, uint32_t cacheIndex, int socket, int64_t seconds, int64_t microseconds);
const char *wxlgGetECIDStr(wxlgECID *rec);
int  wxlgSetECIDStr(wxlgECID *rec, const char *text);
// The date of a prefix ("15/Dec/2026:14:19:22 +0000" in GMT) into out
// (wxlgAdmDateSize bytes).
void wxlgGetEventLogDateStr(char *out, int64_t time, int useCache);

// Copies text into out (size bytes with its NUL) with every control byte
// written as "\xHH": a client's bytes cannot start a line of their own.
// The length written.
uint32_t wxlgAdmEscape(char *out, uint32_t size, const char *text, uint32_t len);

// Describes every enabled access log, the general section's and then
// each site's in configuration order, each followed by its ".fragment"
// twin, each with its flush fiber; no access-log file is opened.  0 when a
// log cannot be described (message 13213): the server does not start.
int wxlgAdmDescribeAccessLogs(void);
extern LogFileInfo **g_AdmAccessLogs;
extern int32_t       g_AdmAccessLogCount;
// Set when a described format holds "x-ecid".
extern uint32_t      g_AdmEcidInAccessLog;

// Hands the reports of the cache server's modules to this event log.
void wxlgAdmRouteShared(void);

}  // namespace marlposta

#endif
