// The administration server's own event log: the file "admin_" plus the
// configured event-log name, entries "[ADM date] [severity number] text",
// the request-information line of a connection with its execution-context
// id, and the process exit with its final report.  The server and its CGI
// children append to the one file: every report opens, writes and closes
// it under one mutex, one write per formatted entry.
// Every report of this program, its own and those of the cache server's
// modules linked into it, is made through the shared event log's calls
// (logging/wxlg.h) and handed here (wxlgAdmRouteShared) to land in this
// file in this layout.
#ifndef ADMLG_H
#define ADMLG_H

#include <cstdarg>
#include <cstdint>

#include "logging/wxlg.h"
#include "string/wxstr.h"

struct Fiber;
struct LogFileInfo;

namespace marlposta {

// Every report names its module in the shared numbering (wxlgModule) and
// its severity as the shared log does (wxlgSeverity).  This server keeps
// its verbosity by the rows of its own module table, wxModules, in which
// a report is placed by the name of its module.
enum : int { wxlgAdmModUnknown = 33, wxlgAdmModCount = 34, wxlgAdmSevCount = 7 };

extern const char wxSevNames[wxlgAdmSevCount][20];
extern const char wxModules[wxlgAdmModCount][20];

// Buffer sizes of the reporting path: nothing is allocated there.
enum : uint32_t {
    wxlgAdmMsgBufSize = 2048,      // a message text, a prefix
    wxlgAdmEntrySize = 1024,       // one formatted entry
    wxlgAdmLongUrl = 512,          // a longer URL is written apart, whole
    wxlgAdmClientTextSize = 62,
    wxlgAdmDateSize = 128
};

// This server's execution-context ids (its id maker in the shared log's
// program description): the number from the connection's socket and the
// time of its accept or of its request, the text "<number>,0".  Never
// final: a request's id is this server's own, not adopted from a header.
void wxlgAdmMakeEcid(wxlgECID *rec, uint32_t cacheIndex, uint64_t socket, const wxlgTimeVal *start);

// The event-log state of this process.
struct wxlgAdmDynamicsT {
    int      logFd;          // 0 before the first open, 2 when opening failed, -1 closed
    uint32_t lineUsed;
    char    *lineBuf;        // bufferSize + 1024 bytes
    uint32_t lineSize;
    uint64_t flushInterval;  // seconds
    int64_t  lastFlush;
    uint32_t initialised;
    int64_t  fileMtime;      // of the file at its last open
};
extern wxlgAdmDynamicsT g_AdmLogState;

// Reporting.  Message number 0 writes the prefix alone.
// The filter: 1 when a report of the module and severity is written.
int  x_wxlgReport_Valid(int module, int severity);
// One report with its arguments (args null: the text is written verbatim
// followed by the counted text).
void x_wxlgReport_Inform(int number, int module, int severity, va_list *args, const wxtx *text);

// Life cycle.
int  wxlgelInit(void);                // 0, or 1 on failure
int  wxlgelOpenLogFile(void);         // 1, or 0 when it fell back to standard error
void wxlgelCloseLogFile(void);
void wxlgelFlushEventLog(void);
void wxlgelCleanUp(void);
[[noreturn]] void QuenvarExit(int status, const char *file, int line);

// The event-log file's path ("" before the configuration is read).
const char *wxlgAdmEventLogPath(char *buf, uint32_t size);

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
