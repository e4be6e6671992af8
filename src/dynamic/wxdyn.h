// Run-time reconfiguration: configuration re-reads and log roll-over
// requests.
// A re-read takes the semaphore on the request's fiber, reads and checks
// the file on a dispatcher thread (gathering only), and applies what can
// change without a restart on the MainService thread when it answers.
#ifndef WXDYN_H
#define WXDYN_H

#include <atomic>
#include <cstdint>

#include "fiber/async.h"

struct wxstStatsReqT;

// Serialises configuration re-reads: 1 unit, at most 100 waiting fibers.
extern FiberSemaphore dynConfigSemaphore;

// 1: creates the semaphore that serialises configuration re-reads.
int wxdynDynamic_Init(void);

// Statistics-request states of the re-read answers.
enum : int32_t { wxdynStateAnswerReread = 12, wxdynStateAnswerAudit = 13, wxdynStateDone = 15 };

// "/config_reread": starts a re-read; 12, the state in which
// wxdynDynamicDummy answers without the audit flag.
int32_t wxdynDynamic_ConfigFileRead(wxstStatsReqT *req);
// "/auditconfig_reread": starts the audit reload; 13, the state in which
// wxdynDynamicDummy answers with the audit flag.
int32_t wxdynDynamic_AuditReload(wxstStatsReqT *req);
// Applies a finished re-read and puts its page into the request's answer;
// 15, or -1 when the answer cannot be made.  An audit flag of -1 answers
// as the request's re-read was started.
int32_t wxdynDynamicDummy(wxstStatsReqT *req, int audit);
// The re-read frame's state function and the free function of its
// parameters.
int32_t wxdynDynamic_Async_UsingParamList(int32_t state, void **ppArg);
void    Async_Dynamic_Params_Free(void *arg);
// Re-reads started and not answered yet (tests).
int     wxdynPendingRereads(void);

// A HOST element of the re-read file.
struct wxdynHostEntryT {
    char   *name;
    char   *id;
    int32_t position;
    int32_t port;
    char   *portText;
    int32_t on;          // OSSTATE is "ON", byte for byte
};
// The EVENTLOG settings of GENERAL in the re-read file; each has* says
// the attribute was given.
struct wxdynEventLogChangeT {
    int32_t present;
    char   *fileName;
    int32_t hasLogType, logType;
    int32_t hasGmt, gmt;
    int32_t hasEcid, ecid;
    int32_t hasFiberId, fiberId;
    int32_t hasOldMode, oldMode;
};
// What a re-read gathered for its answer: written by the dispatcher task
// while the requesting fiber waits, read and freed by the answer.
struct wxDynParamT {
    wxdynHostEntryT *originEntries;   // default memory context, or null
    int32_t  originCount;
    int32_t  diagnostics;             // MQDEBUGON of the own CACHE is YES
    int32_t  eventLogBuffering;
    int32_t  accessLogBuffering;
    char     verbosityLevel[52];
    uint32_t checksum;                // of the file, 0 when none
    void    *document;                // the parsed file (VezCtx)
    void    *schemaContext;           // (DezCtx)
    int32_t  hasEventLogDir;
    wxdynEventLogChangeT eventLog;
};
extern wxDynParamT wxDynParam;
// HOST elements of the last re-read.
extern int32_t numOfOriginServers;
// 2 when the last dispatcher task failed (file unreadable or invalid, or
// the audit reload failed), else 0.
extern std::atomic<int32_t> threadReturnStatus;

// "/eventlog_rollover": rolls the event log over at once (five attempts);
// the answer page (a constant text) and its length.
const char *wxdynEventLogRollOver(wxstStatsReqT *req, uint32_t *len);
// "/accesslog_rollover": rolls the configured access log of that file
// name over at once; no name gives the page that says so.  The answer
// page (a constant text) and its length.
const char *wxdynAccessLogRollOver(wxstStatsReqT *req, uint32_t *len, const char *fileName);

// ---- the dynamic origin ----
// Fragments whose host matches no site pattern go to the host the page's
// markup named: resolved once per host (a derived-site table shared by
// all fetches), connected inside the fetch's fiber, never pooled.
struct wxosConnInfoT;
// Pushes the connect sub-call on the current fiber (connection state 10)
// and returns 1; the fetch calls wxOS_getConnection again when the
// sub-call ends, with *result: 0 connected, 3 a recent resolution of the
// host failed, 776 the host cannot be used, 777 resolving or connecting
// failed, 778 the host did not come from a page's markup, or the network
// error of the connect.
int  DynamicOS_ConnectAsync(uint32_t *result, uint64_t timeout, const char *host, wxosConnInfoT *ci, int32_t https);
// Closes the fetch's dynamic-origin connection gracefully.
void DynamicOS_Close(wxosConnInfoT *ci);
// Splits "name:port" ("[v6]:port") into the name and the port in network
// order; the name's length, or 0 for a malformed text (no port, a port of
// 0 or over 65535, a name that is not a host name or IPv6 address, or one
// that does not fit in size bytes with its NUL).
uint32_t DynamicOS_SplitHost(const char *text, char *name, uint32_t size, uint16_t *port);
// Resolutions started since start, and an entry's flags (-1 none).
extern uint64_t DynamicOS_ResolutionsStarted;
int32_t DynamicOS_EntryFlags(const char *host);

#endif
