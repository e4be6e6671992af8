// The administration server's side of its event log.  The log itself is
// the shared event log in its per-report file mode and bracketed layout
// (logging/wxlg.h): the file "admin_" plus the configured event-log name,
// opened, written and closed under one lock for every report, as this
// server and the CGI children it forks append to it.  This server gives
// it its module table, its execution-context ids and the fiber a report
// is about through its program description, and keeps its own exit.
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
enum : int { wxlgAdmModUnknown = 33, wxlgAdmModCount = 34 };

extern const char wxModules[wxlgAdmModCount][20];

// This server's execution-context ids (its id maker in the shared log's
// program description): the number from the connection's socket and the
// time of its accept or of its request, the text "<number>,0".  Never
// final: a request's id is this server's own, not adopted from a header.
void wxlgAdmMakeEcid(wxlgECID *rec, uint32_t cacheIndex, uint64_t socket, const wxlgTimeVal *start);
// The fiber whose connection a report is about: the current fiber on the
// MainService thread, else none.
Fiber *wxlgAdmCurrentFiber(void);

// The process exit: an alert report unless status is 0, the event log
// written out.
[[noreturn]] void QuenvarExit(int status, const char *file, int line);

// Describes every enabled access log, the general section's and then
// each site's in configuration order, each followed by its ".fragment"
// twin, each with its flush fiber; no access-log file is opened.  0 when a
// log cannot be described (message 13213): the server does not start.
int wxlgAdmDescribeAccessLogs(void);
extern LogFileInfo **g_AdmAccessLogs;
extern int32_t       g_AdmAccessLogCount;
// Set when a described format holds "x-ecid".
extern uint32_t      g_AdmEcidInAccessLog;

}  // namespace marlposta

#endif
