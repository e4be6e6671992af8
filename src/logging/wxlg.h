// Event log, audit and the other logs of the cache server: numbered
// reports from the message catalogue in the three event-log layouts,
// per-request log buffers, execution-context ids, audit records, the W3C
// extended access logs with their roll-over and the I/O log.
//
// Results: the roll-overs (wxlgAccessRollover, wxlgaRollOverNow,
// wxlgEventRollover, wxlgeRollOverNow) answer the shared status codes of
// utl/wxut.h: WXSTATUS_SUCCESS (0) rolled over or nothing due,
// WXSTATUS_FAILURE (2) no file to roll, WXSTATUS_LG_NOTROLLED_OVER and
// WXSTATUS_LG_PARTIAL_ROLLOVER.  Any other int answer is stated where it
// is declared; most are 1 for done or yes and 0 for not, and the message
// file's open is the one that answers 0 for done.
#ifndef WXLG_H
#define WXLG_H

#include <atomic>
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
    uint32_t  msgFileError;      // the message file could not be opened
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
// 1 once the event log's own file was opened in this run: the lines of a
// start from then on are in it, not on standard error.
int  wxlgEventLogOpened(void);
// The texts of the lines of severity error and worse written to that file
// while the start went on, one a line, into out (NUL-terminated, cut to
// size): its length.  Kept until wxlgKeepStartReasons(0), once started.
int  wxlgStartReasons(char *out, size_t size);
// The least severity written while no configuration gives the verbosity
// (0, everything, until set).
void wxlgSetLevelBeforeConfig(int level);
void wxlgKeepStartReasons(int on);

int  wxlgAuditInit(void);
struct wxlgAuditDetail;
void wxlgAuditRept(int eventType, int success, int msgIndex, const wxlgAuditDetail *detail);
void wxlgAuditTerm(void);
void wxlgStartRollOverFiber(void);
void wxlgIOLogStartup(void);
void wxlgIOLogShutdown(void);


// ---- access logs ----
// W3C extended access logs: definitions and site tables, the line of one
// request, the files with their directives and roll-over, the line
// buffers with their flush fibers, and the roll-over decision, retention
// and policy lock that the event log and the I/O log share.  Only fibers
// on the MainService thread touch access logs; LOG_Slock guards the
// policies' inRollOver flags.
#include <ctime>

#include "utl/wxut.h"

struct XMLCfg_AccessLogT;
struct XMLCfg_RollOverT;
struct wxfeCtxT;
struct wxfeReqT;
struct wxmmCtx;
struct Fiber;

// Roll-over results 2048 and 2049 (WXSTATUS_LG_NOTROLLED_OVER,
// WXSTATUS_LG_PARTIAL_ROLLOVER) are in the shared status table.

// Field numbers with a meaning of their own in the code; the table of all
// identifiers is g_paszLogFieldIdent.
enum : uint32_t {
    LOGFLD_COUNT = 62,                 // rows of g_paszLogFieldIdent (61 is empty)
    LOGFLD_CS_HDR = 62, LOGFLD_SC_HDR = 63, LOGFLD_COOKIE = 64, LOGFLD_POST_PARAM = 65
};
extern const char *const g_paszLogFieldIdent[LOGFLD_COUNT];

// One field of a field list.
struct LogFieldInfo {
    uint32_t kind;         // 0 to 60, or 62 to 65
    char    *param;        // parameter of 62 to 65 (lifetime memory), else ""
    uint32_t paramLen;
    uint32_t headerType;   // 62, 63: header type of the parameter, 0 unknown
};

// The line buffer of one access log: a ring of capacity bytes.
struct wxlgLogBufT {
    char       *data;            // default memory context
    uint32_t    capacity;        // 2 x max(BUFFERSIZE, line size)
    uint32_t    flushInterval;   // seconds
    uint32_t    threshold;       // buffered bytes that call for a flush; 0: buffering off
    uint32_t    bufferSize;      // BUFFERSIZE
    uint32_t    readPos;
    uint32_t    writePos;        // equal to readPos: empty
    int64_t     flushCursor;     // -1: no flush under way
    uint32_t    flushPending;
    wxdtTimeVal lastFlush;
    uint32_t    flushIdle;       // 1: no flush requested
    Fiber      *flushFiber;
};

// One configured access log or its ".fragment" twin (lifetime memory).
// fileName must stay the first field: the fiber report of a log-flush
// fiber reads it through the pointer behind the fiber record.
struct LogFileInfo {
    char              *fileName;
    XMLCfg_AccessLogT *accessLog;
    uint32_t           numFields;
    LogFieldInfo      *fields;           // shared by a log and its twin
    char               separator;        // tab or blank
    uint32_t           lineSize;
    uint32_t           directivesWritten;
    uint32_t           rolloverBusy;
    uint32_t           hasFragmentLog;   // the twin follows this log in the list
    uint32_t           needStartTm, needOsStartTm, needOsEndTm;
    struct tm          lastCheckTm;
    int64_t            lastCheckTime;
    int32_t            lastDirectiveDay; // -1 at creation
    uint32_t           lastCheckSet;     // lastCheckTm has been set (first open)
    uint32_t           rollAfterOpen;    // the open found a file that must roll over first
    wxlgLogBufT        logBuf;
    wxioFile          *file;             // null while closed
};

// A per-request log set: one byte per log of the list.
struct wxlgLogSetT {
    uint8_t *pSet;        // the request's context, or &inlineSet for one log
    uint8_t  inlineSet;
};

// Site tables (rows 0 to the number of sites, one byte per log).
extern uint32_t  numEnabledAccessLogs;
extern uint8_t **siteAccessLogTable;
extern uint8_t **fragmentSiteAccessLogTable;

// Definitions and site tables.
LogFileInfo *CreateLogFileInfo(XMLCfg_AccessLogT *cfg, LogFileInfo **twin);
int  Log_CheckLogFieldSyntax(const char *name, LogFieldInfo *field);
int  wxlgIsTavrinECIDInAccessLog(const LogFileInfo *log);
// 1 when a field of the log shows the request's execution-context header
// (the ECID field, or cs() of either id header).
int  wxlgAccessLogReadsEcidHeader(const LogFileInfo *log);
int  wxlgtblInit(void);
int  wxlgtblGetAccessLogIndex(wxlgLogSetT *set, uint32_t site, wxmmCtx *reqCtx, int clientRequest);

// The line of one request: 1 done for this log, 0 call again later.
int  LOG_LogRequest(LogFileInfo *log, wxfeCtxT *ctx, wxfeReqT *req, int fragment);

// Access-log lines of other threads.
//
// Threads: a log's line buffer (logBuf) and file are the MainService
// thread's.  LOG_LogRequest called on another thread (a NetUser thread
// that serves a hit) forms the line whole on that thread, in the log's
// format, in scratch of the thread's own, and appends it whole to the
// thread's own line ring (one writer, one reader, no lock).  The
// MainService thread drains the rings into the logs' buffers at every
// statistics tick, before every roll-over and at every close, so that no
// line is lost, cut or interleaved with another.  A ring without room for
// a line refuses it: LOG_LogRequest returns 0 and the caller offers the
// line again later, as a full line buffer makes it do on the MainService
// thread.
struct wxlgLineScratchT {
    wxmmCtx *memCtx;
    char    *szLineBuf;
    uint32_t szLineBufSize;
    char    *szFieldBuf;
    uint32_t szHeaderSize;
    uint32_t szURISize;
};
// 1 when the log's file is open for lines (not closed, not the standard
// error); a line for a log that takes none is dropped, as it always was.
int  wxlgLogFileTakesLines(const LogFileInfo *log);
// Once at start-up, before the other threads log.
void wxlgThreadLinesStartUp(void);
int  wxlgThreadLinesOn(void);
// The calling thread's scratch; null on the MainService thread, while the
// rings are off, or for a thread that has no ring.
wxlgLineScratchT *wxlgThreadLineScratch(void);
// 1 the line is in the calling thread's ring, 0 no room for it now, -1 the
// caller is the MainService thread (or the rings are off) and writes it.
int  wxlgThreadLineAppend(LogFileInfo *log, const char *line, uint32_t len);
// The room in a ring that a line of at most len bytes may take.
uint64_t wxlgThreadLineNeed(uint32_t len);
// A thread that cannot wait for the drain promises its lines their room
// before it does anything they record: 1 the bytes are held in the calling
// thread's ring (given in *ring) until wxlgThreadLineUnreserve, and lines
// appended meanwhile within them always fit; 0 the ring has no such room
// now; -1 the caller is the MainService thread or the rings are off.  The
// reservation is made and given back by the ring's own thread.
int  wxlgThreadLineReserve(uint64_t bytes, uint32_t *ring);
void wxlgThreadLineUnreserve(uint32_t ring, uint64_t bytes);
// The MainService thread: every ring's lines into their logs' buffers, in
// each ring's order.  1 every line found room, 0 one waits for its
// buffer's flush (and the lines behind it in its ring with it).
int  wxlgDrainThreadLines(void);
// The same until the rings are empty, writing out a buffer a line waits
// for (a roll-over, a close, the stop).
void wxlgDrainThreadLinesBlocking(void);
// The drain fiber on the MainService thread, one drain a statistics tick.
void wxlgStartLineDrainFiber(void);
// Once the other threads have stopped: the last drain, then the rings and
// their threads' scratch are freed.
void wxlgThreadLinesRelease(void);
// Credentials, cookie values and POST parameters are written as
// "[redacted]" unless this is set (it is 0 unless a caller sets it).
extern uint32_t wxlgalLogSecrets;

// Line buffers and flush fibers.
void wxlgInitLogBuffer(wxlgLogBufT *buf, uint32_t bufferSize, uint32_t lineSize, uint32_t flushInterval);
void wxlgEnableBuffer(wxlgLogBufT *buf);
void wxlgDisableBuffer(wxlgLogBufT *buf);
int  wxlgWriteLogLine(wxlgLogBufT *buf, const char *line, uint32_t len, wxioFile *file);
int  wxlgFlushNeeded(wxlgLogBufT *buf);
int  wxlgNBWriteLogBuf(wxlgLogBufT *buf, wxioFile *file);
int  wxlgBWriteLogBuf(wxlgLogBufT *buf, wxioFile *file);
void writeLineToBuffer(const char *line, uint32_t len, wxlgLogBufT *buf);
uint32_t wxlgBufferedBytes(const wxlgLogBufT *buf);
int  wxlgStartFlushFiber(LogFileInfo *log);
int32_t wxlgFlushFiberFunc(int32_t state, void **ppArg);
void wxlgFreeFlushFiberStruct(Fiber *fiber);

// Files, directives and roll-over.
void LOG_Startup(void);
void LOG_Shutdown(void);
extern wxtdMutexT LOG_Slock;
extern uint32_t   LOG_Inited;
int  LOG_OpenLogFiles(LogFileInfo *log);
int  LOG_CloseLogFiles(LogFileInfo *log);
int  WriteOpenDirectivesCB(wxioFile *file, void *log);
int  WriteCloseDirectivesCB(wxioFile *file, void *log);
int  wxlgAccessRollover(LogFileInfo *log, int64_t *now, int force);
int  wxlgShouldRollOver(int force, wxioFile *file, int64_t last, int64_t now, XMLCfg_RollOverT *policy,
                        const struct tm *lastTm, const struct tm *nowTm);
int  LOG_IOSuspend(XMLCfg_RollOverT *policy);
void LOG_IOResume(XMLCfg_RollOverT *policy);
void wxlgRetainRepository(const char *dir, const char *fileName, XMLCfg_RollOverT *policy);
int  wxlgValidateFilenameCB(const char *path);
int  wxlgaRollOverNow(const char *fileName);
void wxlgStartRollOverFiber(void);
int32_t wxlgRollOverFiberFunc(int32_t state, void **ppArg);
void wxlgFreeRollOverFiberStruct(Fiber *fiber);
// The clock of the roll-over checks and the retention: the statistics'
// current second, else the system clock; tests may put their own.
extern int64_t (*wxlgalClock)(void);
int64_t wxlgalNow(void);
// The event log's roll-over that the roll-over fiber calls (force flag,
// now in seconds; the event log provides it): WXSTATUS_SUCCESS,
// WXSTATUS_FAILURE or WXSTATUS_LG_NOTROLLED_OVER.
int  wxlgEventRollover(int force, int64_t now);
// Statistics callbacks of the logging group.
void wxlgLogXStatsInit(int group);
int  wxlgLogXLastMsgID(int group, char *buf, int size, int row, const void *value);

// ---- request logs and ECIDs ----
// Per-request log buffers: messages that a fiber reports while it serves
// a client request wait in the request's buffer (the last 127 of them)
// and are written or dropped when the request ends.  Execution-context
// ids name a request across the maker's products.
#include <cstdarg>

#include "string/wxstr.h"
#include "threading/wxtd.h"

struct Fiber;
struct wxfeCtxT;
struct wxmmCtx;
struct wxlgMsgEntry;
struct wxlgECID;
struct wxlgReqLogBufT;

enum : uint32_t {
    WXLG_REQLOG_MAGIC = 0xacedface,
    WXLG_REQLOG_ENTRIES = 127,
    WXLG_REQLOG_SEGMENTS = 4,
    WXLG_REQLOG_CHUNK_HDR = 40       // bytes of a chunk's header
};

// A chunk of text room of a buffer; the data follows the header.
struct wxlgReqLogChunk {
    wxlgReqLogChunk *next;
    uint32_t         capacity;
    char            *data;
    uint32_t         room;           // bytes left
    char            *nextFree;
};
static_assert(sizeof(wxlgReqLogChunk) == WXLG_REQLOG_CHUNK_HDR, "chunk header is 40 bytes");

// One buffered message: segment 0 is the message text, 1 and 2 the extra
// texts.
struct wxlgReqLogEntryT {
    wxlgReqLogBufT *buf;
    uint32_t        number;
    uint32_t        module;
    uint32_t        severity;
    int64_t         time;            // seconds
    uint32_t        segCount;
    wxtx            seg[WXLG_REQLOG_SEGMENTS];
    // Room kept by a formatting attempt that ran out of room, for the
    // next attempt (null: the head chunk's room).
    wxlgReqLogChunk *retryChunk;
    uint32_t         attempts;
};

struct wxlgReqLogBufT {
    uint32_t         magic;          // 0xacedface
    wxtdMutexT       mutex;          // writing and freePending against the free
    int32_t          slot;           // in the active-request table, -1 when unregistered
    int32_t          writing;
    int32_t          freePending;
    uint32_t         entryCount;     // since the last write or reset
    uint32_t         highestSev;
    wxmmCtx         *ctx;            // usage 11, holds the buffer, chunks and texts
    wxlgReqLogChunk *chunks;         // newest first
    wxlgReqLogEntryT entries[WXLG_REQLOG_ENTRIES];
};

// What the logs read of the request that a fiber serves (a front-end
// context).  The front end installs wxlgReqViewOf; until it does, no fiber
// serves a request and every report is written at once.
struct wxlgReqViewT {
    wxlgReqLogBufT *reqLog;          // the request's log buffer, or null
    wxlgECID       *ecid;            // the request's ECID record, or null
    uint32_t        debugMode;       // the request is in debug mode
    const char     *clientAddr;      // client address text, or null
    wxtx            uri;             // the request's URI as received (may be missing)
};
// Fills the view of ctx when it is given, else of the request that fiber
// serves; 1 when there is such a request, else 0.
extern int (*wxlgReqViewOf)(Fiber *fiber, wxfeCtxT *ctx, wxlgReqViewT *view);

void wxlgReqLogStartup(void);
void wxlgReqLogShutdown(void);
wxlgReqLogBufT *wxlgReqLogRequestAlloc(void);
void wxlgReqLogRequestFreeF(wxlgReqLogBufT *buf, int mutexHeld);
// The buffer of the request the current fiber serves when it accepts
// entries, else null.
wxlgReqLogBufT *wxlgReqLogCtxGet(void);
// Request-log buffers alive in the process.  A buffer is made and freed on
// the thread of the fiber that uses it, so a count of 0 seen by a fiber
// means that no buffer can take its report.
extern std::atomic<uint32_t> s_wxlgReqLogLive;
// The next entry of that buffer, filled with the three values and the
// time; null when there is no accepting buffer.
wxlgReqLogEntryT *wxlgReqLogLineGet(uint32_t number, uint32_t module, uint32_t severity);
// Formats the catalogue text with the arguments into the buffer as a new
// segment: 1 done, 0 room was made and the caller starts again with a
// fresh argument list (at most five attempts in all).  msg may be null.
int  wxlgReqLogFormatVar(wxlgReqLogEntryT *entry, const wxtx *text, const wxlgMsgEntry *msg, va_list args);
// Copies a text whose conversions are only "%s" and "%.*s" (at offsets
// convStart..convEnd, count of them) with its arguments into room bytes at
// out; 1 done, 0 out of room; *outLen is the bytes used.
int  wxlgReqLogFormatStr(const wxtx *text, const int32_t *convStart, const int32_t *convEnd, uint32_t count,
                         char *out, uint32_t room, va_list args, uint32_t *outLen);
// Copies a text into the buffer as a new segment.
void wxlgReqLogFormatCpy(wxlgReqLogEntryT *entry, const wxtx *text);
// Records a text that outlives the request (the catalogue's copy, a
// lasting text) by reference as a new segment.
void wxlgReqLogFormatRef(wxlgReqLogEntryT *entry, const wxtx *text);
wxlgReqLogChunk *wxlgReqLogPoolAlloc(wxlgReqLogBufT *buf, uint32_t need);
// At request end: 1 when the write was handed to a worker thread, else 0.
int  wxlgReqLogWriteFile(wxlgReqLogBufT *buf, int onWorker);
int  wxlgReqLogWriteMethod(Fiber *fiber, void *buf, void *unused2, void *unused3);
// Writes a piece list to the event-log file (with flush: flushed when
// buffered).
struct wxlgLineT;
void wxlgReqLogWriteLine(wxlgLineT *line, int flush);
void wxlgReqLogTraceDump(void);
void wxlgReqLogDumpRequest(wxlgReqLogBufT *buf, uint32_t *counter);
// The active-request table (for the trace dump and tests).
struct wxlgActiveRqstT {
    wxtdMutexT       mutex;
    uint32_t         capacity;
    uint32_t         used;           // one past the highest slot in use
    wxlgReqLogBufT **slots;
};
extern wxlgActiveRqstT *s_wxlgActiveRqst;

// The event log's entry points that the request logs write through (the
// event log provides them).  x_wxlgReport_Inform writes one message with
// the fiber's request information; the log flag as wxlgReport_Valid gives.
int  wxlgReport_Valid(int module, int severity, int *logFlag);
// Whether a report of this module and severity would be recorded at all:
// the verbosity keeps it, or a request log may take it.  A caller whose
// arguments cost work to make asks first; the report itself checks the
// same before it looks up its text.
int  wxlgReportWanted(int module, int severity);
void x_wxlgReport_Inform(Fiber *fiber, const char *text, uint32_t textLen, uint32_t number, uint32_t module,
                         uint32_t severity, int64_t time, const char *extra1, uint32_t extra1Len,
                         const char *extra2, uint32_t extra2Len, int logFlag, int inMainService);

// Execution-context ids: one record per client connection.
enum : uint32_t { WXLG_ECID_TEXT_MAX = 256 };
struct wxlgECID {
    wxtx     QevBaseEcidCtxDsc;      // the request's wrap string (default context)
    wxtx     QevSrvrEcidCtxDsc;      // the wrap string sent to an origin
    uint32_t bEventLogged;
    uint32_t bCompleteReqInfoLogged;
    uint32_t bECIDSet;
    uint64_t legacyEcid;
    wxtx     strbuf_wxlgECID_dsc;
    char     strbuf_wxlgECID[WXLG_ECID_TEXT_MAX + 1];
    uint32_t isStrbufInSync;
    uint32_t isECIDFinal;
    // The base wrap string is due from legacyEcid and not formed yet (the
    // context style's own ids): QevBaseEcidCtxDsc still holds the block
    // of an earlier one, kept for the text to be written into.  Whoever
    // reads the wrap string settles it first (wxlgEcidSettle).
    uint32_t isWrapDue;
};
struct wxlgTimeVal { int64_t sec; int64_t usec; };

// A new id for the record: its number, and in the context style its wrap
// string, which is formed when first read (isWrapDue) from the number.
void wxlgInitializeEcidInfo(wxlgECID *rec, uint32_t cacheIndex, uint64_t counter, const wxlgTimeVal *start);
// The number of an id, as every program forms it: the cache index in the
// top byte, the low 24 bits of the counter, the low 22 bits of the start's
// seconds and its microseconds in units of 1024 (the low 10 bits).
uint64_t wxlgLegacyEcidNumber(uint32_t cacheIndex, uint64_t counter, const wxlgTimeVal *start);
// Forms the record's due wrap string (nothing when none is due), exactly
// as the id's start would have formed it; isECIDFinal is left as it is.
void wxlgEcidSettle(wxlgECID *rec);
// The record's base wrap string, settled first.
const wxtx *wxlgEcidBaseWrap(wxlgECID *rec);
const char *wxlgGetECIDStr(wxlgECID *rec);
void wxlgGetEcidDsc(wxlgECID *rec, wxtx *out);
void wxlgSetECIDStr(wxlgECID *rec, const wxtx *text);
void wxlgFormatLegacyEcidStr(const wxlgECID *rec, wxtx *out);
int  wxlgValidateQevEcidCtx(const wxtx *text);
void wxlgCreateWrapString(wxlgECID *rec, const wxtx *ecid);
int  wxlgGetEcidFromWrapString(wxmmCtx *ctx, const wxtx *wrap, wxtx *out);
int  wxlgGetRidFromWrapString(wxmmCtx *ctx, const wxlgECID *rec, wxtx *out);
void wxlgCreateAppendedRidWrapString(wxmmCtx *ctx, uint32_t subRequest, wxtx *wrap);
void wxlgCreateIncrementedRidWrapString(wxmmCtx *ctx, wxtx *wrap);
// Releases both wrap strings of the record and clears bECIDSet (the front
// end calls it at the end of each request).
void wxlgFreeEcidWrapStrings(wxlgECID *rec);
// 1 when ECIDs are on (the front end's bTavrinECIDOn), 1 context style or
// 2 legacy style.
int  wxlgEcidOn(void);
uint32_t wxlgEcidStyle(void);

// ---- audit ----
// Security-relevant events go through the audit service on the Audit
// thread (type 13).
enum : uint32_t { WXLG_AUDIT_EVENTS = 15, WXLG_AUDIT_ROWS = 44 };
// The caller's description of an event; every field is optional.
struct wxlgAuditDetail {
    const char *text1;               // the acting user of a permission change
    const char *text2;               // the initiator (user or peer), or the target
    const char *authMethod;
    wxfeCtxT   *feCtx;               // the request concerned
    const char *remoteAddr;          // used when there is no request
};
struct wxlgAudEvtRowT { uint32_t index; const char *name; const char *category; };
struct wxlgAudMidRowT { uint32_t index; uint32_t number; const char *failureCode; const char *text; };
extern const wxlgAudEvtRowT wxlgAudEvtTbl[WXLG_AUDIT_EVENTS];
extern wxlgAudMidRowT wxlgAudMidTbl[WXLG_AUDIT_ROWS];
int  wxlgAuditConfReload(void);

// ---- I/O logger ----
// A diagnostic trace of the network operations of connections whose I/O-
// log flag is set, one entry per operation, in one text file.
#include <sys/uio.h>

struct wxnetiConT;
struct wxnetErrT;
struct wxlgIOLogFileT;

enum : uint32_t {
    WXLG_IOOP_NONE = 0, WXLG_IOOP_OPEN = 1, WXLG_IOOP_CLOSE = 2, WXLG_IOOP_SEND = 3, WXLG_IOOP_RECV = 4,
    WXLG_IOOP_SSLSEND = 5, WXLG_IOOP_SSLRECV = 6, WXLG_IOOP_SSLHSHK = 7, WXLG_IOOP_CONNECT = 8,
    WXLG_IOOP_SUSPEND = 9, WXLG_IOOP_RESUME = 10, WXLG_IOOP_SWITCH = 11, WXLG_IOOP_TIMER = 12,
    WXLG_IOOP_ABORT = 13, WXLG_IOOP_STARTUP = 14, WXLG_IOOP_DISABLE = 15, WXLG_IOOP_ADVANCE = 16,
    WXLG_IOOP_COUNT = 17, WXLG_IOOP_ROWS = 18
};
extern const char *const x_wxlgIOLogOperName[WXLG_IOOP_ROWS];
extern const char *const x_wxlgIOLogTypeName[4];

// One piece of data; a piece with no pointer ends a list.
struct wxlgIOLogPieceT {
    uint32_t    len;
    const char *ptr;
};

// Everything an entry shows of a connection.
struct wxlgIOLogConInfoT {
    uint32_t    kind;                // 1 accepted, 2 outgoing, 3 listener, else none
    uint32_t    conId;               // 0: "-"
    const char *localText;
    uint32_t    localPort;
    const char *remoteText;
    uint32_t    remotePort;
    int32_t     fd;
    const char *ecid;                // null: "-"
};

wxlgIOLogFileT *wxlgIOLogGetHandle(void);
void wxlgIOLogWrite(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t len,
                    uint32_t pieceCount, const wxlgIOLogPieceT *pieces);
// As wxlgIOLogWrite, for a connection described by info (or none).
void wxlgIOLogWriteInfo(const wxlgIOLogConInfoT *info, const wxnetErrT *err, uint32_t op, uint32_t status,
                        uint32_t len, uint32_t pieceCount, const wxlgIOLogPieceT *pieces);
void wxlgIOLogWriteV(wxnetiConT *con, const wxnetErrT *err, uint32_t op, uint32_t status, uint32_t total,
                     uint32_t pieceCount, const struct iovec *pieces);
void wxlgIOLogFilterConnection(wxnetiConT *con, wxfeCtxT *reqCtx);
int  wxlgIOLogRollover(wxlgIOLogFileT *file, int64_t now);
// "/start_iologger" (on 1) and "/stop_iologger" (on 0): 1 when the
// logger changed, 0 when it already was so or none is configured.
int  wxlgIOLogSwitch(int on);
// The clock of the logger (seconds): the statistics' ticks when they run,
// else the system clock; tests may put their own.
extern int64_t (*wxlgIOLogClock)(void);
// Statistics group wxlgIOLoggerStatsX: row count and fill.
uint32_t wxlgIOLoggerStatsXCnt(void);
void wxlgIOLoggerStatsXInit(void);
struct wxlgIOLogStatRowT { const char *name; char value[80]; };
extern wxlgIOLogStatRowT wxlgIOLoggerStats_x[9];

// ---- event log ----
// The message catalogue, the event log's report path with its verbosity
// filter, the three line layouts, the event-log file with its roll-over,
// and the logging statistics.  A line is written whole under one lock,
// so lines of several threads never interleave.

#include "counters/wxsmctr.h"

struct Fiber;
struct wxfeCtxT;
struct wxlgECID;
struct wxdgTraceRowT;

// Catalogue entry marks; exactly one of the first three is set.
enum : uint32_t {
    WXLG_MSG_NOCONV = 0x1,     // the text has no printf conversion
    WXLG_MSG_FMT = 0x2,        // some other conversion, or more than six
    WXLG_MSG_STRONLY = 0x4,    // only "%s" and "%.*s", at most six
    WXLG_MSG_MULTILINE = 0x8,  // the file's text spans lines
    WXLG_MSG_MST = 0x10        // first asked for on the MainService thread, not by module 12
};
enum : uint32_t { WXLG_MSG_MAXCONV = 6, WXLG_MSG_BUFSIZE = 2048 };

struct wxlgMsgEntry {
    uint32_t marks;
    int32_t  convStart[WXLG_MSG_MAXCONV];  // offset of each conversion's '%'
    int32_t  convEnd[WXLG_MSG_MAXCONV];    // offset just past it
    uint32_t convCount;
    std::atomic<uint32_t> occurrences;
    uint32_t number;
    std::atomic<wxlgMsgEntry *> next;      // in the bucket
    wxtx     text;                         // NUL-terminated copy
    uint32_t notInFile;                    // the text is the not-found replacement
    uint32_t addedNewline;                 // the trailing newline is the catalogue's
    wxlgMsgEntry *retiredNext;             // released entries, kept until exit
};
struct wxlgMsgBucket {
    std::atomic<uint32_t>       count;
    std::atomic<wxlgMsgEntry *> first;
};
struct wxlgMsgCacheT {
    uint32_t       capacity;               // ERRORLOGCACHEBUFFERSIZE
    uint32_t       totalBytes;
    uint32_t       numEntries;
    uint32_t       numBuckets;
    wxlgMsgBucket *buckets;
    wxmmCtx       *ctx;                    // usage Lifetime
    wxtdMutexT     mutex;                  // insertions and removals
    wxlgMsgEntry  *retired;
    wxlgMsgCacheT *older;                  // the catalogue a restart replaced
};
extern std::atomic<wxlgMsgCacheT *> s_wxlgMsgCache;
extern const uint32_t s_wxlgPreLoad[];

void wxlgLogMsgStartup(int restart);
// The text of a number (loaded on first use) and, when out is given, its
// entry.
wxtx wxlgLogMsgGet(uint32_t number, int module, int newline, wxlgMsgEntry **out);
void wxlgLogMsgPreload(uint32_t number);
wxtx wxlgLogMsgLookup(uint32_t number, int locked, wxlgMsgEntry **out);
// One text from the file into buf (2048 bytes); 1 when it spans lines.
int  wxlgLogMsgGetMsg(uint32_t number, int module, char *buf, uint32_t *len, int newline);
uint32_t wxlgGenErrMsg(uint32_t number, int module, char *buf);
void wxlgLogMsgInitMsgInfo(const char *text, wxlgMsgEntry *entry);
void wxlgLogMsgRelease(uint32_t number);
void wxlgLogMsgDump(void);
void wxlgEvtLogFrqXCkpt(void);

// Logging statistics: group wxlgLoggingX, one row per severity, and the
// message frequencies: the catalogue's one row of wxlgEvtLogFrqX, whose
// vector EvtLogMsg holds the numbers of the most frequent messages.
enum : uint32_t { WXLG_FRQ_ROWS = 100, WXLG_SEV_ROWS = 7 };
struct wxlgLoggingXT {
    GStatsT SevLvlCnt;
    GStatsT LastMsgID;
    GStatsT MsgTimeStamp;
};
extern wxlgLoggingXT wxlgLogging_x[WXLG_SEV_ROWS];
int wxlgLoggingXCnt(void);

// Names.
extern const char wxModules[wxlgModCount][20];
extern const char wxSevNames[7][20];
const char *wxSeverityName(int severity);

// The program that reports through this event log, as it describes itself
// once at start (wxlgSetProgram), before its first report; until then, and
// after a null description, the cache server's.  Every caller names its
// module in the numbering above; a program that keeps its verbosity by
// other rows has its own module table, and a report is placed in the row
// of the same name (wxlgProgramModuleOf).
struct wxlgSettingsT {
    const char *dir;            // the event log's directory as resolved; null or "": none yet
    const char *file;           // its file name within it (after filePrefix)
    const char *filePrefix;     // put before file ("" for none)
    uint32_t    gmt;            // dates in GMT, else local time
    uint32_t    ecid;           // execution-context ids on
    uint32_t    bufferEnabled;
    uint32_t    bufferSize;
    uint32_t    flushInterval;  // seconds
};
// The file modes.  Shared: opened at start, rolled over, written through
// the line lock, closed at stop (the cache server).  Per report: opened,
// written and closed for every report under one lock, which a forked
// child takes afresh, so that a program and the children it forks append
// whole entries to one file; an optional write buffer holds entries
// between opens.
enum : uint32_t { wxlgFileShared = 0, wxlgFilePerReport = 1 };
// The layouts of the per-report mode.  Bracketed: a new file's header
// "[TAG Generated by Tavrin Marlpost on <clock> - <build>]", entries
// "[TAG date] [severity number] " (the number unpadded) and, with
// execution-context ids, "[ecid: id] " or "[ecid: -] ", a request's
// information line "[TAG date] [req-info] [ecid: ] [client: ] [host: ]
// [url: ] " before its first entry; control bytes of the texts are
// written "\xHH".
struct wxlgLayoutT {
    const char *tag;
};
enum : uint32_t { wxlgLayoutBracketed = 0, wxlgLayoutCount = 1 };
extern const wxlgLayoutT wxlgLayouts[wxlgLayoutCount];
struct wxlgProgramT {
    // Its name where the catalogue's texts of the reporting server's own
    // start, stop and release name the cache server; null keeps them.
    const char *name;
    const char (*modules)[20];
    int         moduleCount;
    int         unknownModule;    // the row of a module its table lacks
    // Its event-log settings and the least severity written for a row of
    // its module table.  Null: the shared configuration's records, read
    // by the report path itself (the cache server).
    void    (*settings)(wxlgSettingsT *out);
    int32_t (*levelOf)(int row);
    // Makes the execution-context id of a connection's record (its number
    // and its text, which wxlgGetECIDStr gives from then on), in place of
    // the cache server's context and legacy styles; bECIDSet is the
    // program's to set.  Null: the cache server's ids.
    void    (*ecidMaker)(wxlgECID *rec, uint32_t cacheIndex, uint64_t counter, const wxlgTimeVal *start);
    // How its event-log file is kept (wxlgFile*), and, in the per-report
    // mode, the layout of its lines (null: the first of wxlgLayouts) and
    // the fiber whose request a report is about (null hook or result:
    // none).
    uint32_t           fileMode;
    const wxlgLayoutT *layout;
    Fiber           *(*currentFiber)(void);
};
void wxlgSetProgram(const wxlgProgramT *program);
const wxlgProgramT *wxlgProgram(void);
// The row of the program's module table for a module of the shared
// numbering.
int  wxlgProgramModuleOf(int module);

// Reports.
void wxlgReport_Inform_Static(int number, int module, int severity, const wxtx *text);
void wxlgReport_Inform_Long_Wxtx(int number, int module, int severity, const wxtx *first, const wxtx *second);

// A request's debug-information buffer (4096-byte block).
struct wxlgMQDBufT {
    uint32_t used;
    char    *data;
};
void wxlgMQDBufferWrite(wxlgMQDBufT *buf, const char *text, const char *debugPrefix);
// The host text and the debug buffer of a request, which the request view
// does not carry; the front end installs it (until then: none).
extern int (*wxlgelReqExtraOf)(Fiber *fiber, wxtx *host, wxlgMQDBufT **debugBuf);
const char *wxlgGetIPStr(void);

// The clock of the report path (seconds); tests may put their own.
extern int64_t (*wxlgelClock)(void);

// Start, file, roll-over, stop.  In the per-report mode the file is not
// kept open: wxlgelInit makes every later report open and close it, and
// wxlgelOpenLogFile opens it to write a new file's header.
int  wxlgelInit(void);
// Writes out what the per-report mode's buffer holds.
void wxlgelFlushEventLog(void);
// The per-report mode's file: its path ("" before the settings give a
// directory and a file).
const char *wxlgelFilePath(char *buf, uint32_t size);
// Copies text into out (size bytes with its NUL) with every control byte
// written as "\xHH": a client's bytes cannot start a line of their own.
// The length written.
uint32_t wxlgelEscape(char *out, uint32_t size, const char *text, uint32_t len);
int  wxlgelOpenLogFile(void);
void wxlgelCloseLogFile(void);
// The run-time switch of the event-log file's write buffer (BUFFERENABLED
// of EVENTLOGDIR): on gives the open text-layout file the configured
// BUFFERSIZE and FLUSHINTERVAL, off writes out what it holds and makes it
// unbuffered.  The settings keep the state, so a file opened later (a
// roll-over) follows it.  Nothing without EVENTLOGDIR settings.
void wxlgelSetBuffering(int on);
// Seconds of the window in which a line said again is written at most
// twenty times and then only counted; 0 (the default) writes every line.
extern std::atomic<int64_t> wxlgelRepeatWindow;   // set at start; read by every reporting thread
// Writes the counts of the lines held back as repeats, and forgets the
// lines they repeat (the next line is written whatever it says).
void wxlgelFlushRepeats(void);
int  wxlgeRollOverNow(void);
void wxlgevtd(uint32_t number, const char *prefix);
// The run-time state of the event-log file.
struct wxlgEventLogStateT {
    struct tm  lastRollTm;       // last roll-over, in the roll-over's time style
    int64_t    lastRollTime;     // the same in seconds; 0: not known yet
    int64_t    fileMtime;
    uint64_t   fileSize;
    wxdgTraceRowT *traceHdl;     // wxlgTraceHdl
};
extern wxlgEventLogStateT wxlgelState;

// A line as pieces; when a 33rd piece is due the line so far is written
// with a newline added.
enum : uint32_t { WXLG_LINE_PIECES = 32 };
struct wxlgPieceT { const char *ptr; uint32_t len; };
struct wxlgLineT {
    wxlgPieceT pieces[WXLG_LINE_PIECES + 1];
    uint32_t   count;
};
// Writes a line to the current event-log file: bytes that are not
// printable ASCII (CR and LF aside) become '.', the whole line under the
// line lock; with flush, the file is flushed when buffered.
void wxlgelWriteLine(wxlgLineT *line, int flush);
// The lock that keeps one line whole (recursive: the file layer may
// report from inside a write).
void wxlgelLineLock(void);
void wxlgelLineUnlock(void);
// In a forked child, in place of the unlock: the lock made anew, free.
void wxlgelLineForkChild(void);

// Line layouts.
enum : uint32_t { WXLG_PREFIX_SIZE = 2048, WXLG_URL_DIRECT = 512 };
struct wxlgEzhSevT { uint32_t len; const char *text; };
extern const wxlgEzhSevT WX2LDMErrorStrType[7];
extern const int32_t WX2LDMErrorType[7];
extern const int32_t WX2LDMErrorLevel[7];
// The request a line is about (all fields empty when there is none).
struct wxlgelReqT {
    uint32_t  present;
    wxlgECID *ecid;
    wxtx      client, host, url;
    uint32_t  debugMode;
    wxlgMQDBufT *debugBuf;
};
int  wxlgGetEventLogDateStr(char *out, int64_t time, int inMainService);
uint32_t wxlgGetInfoStrNoECIDField(uint32_t number, int module, int severity, Fiber *fiber, int debug,
                                   int inMainService, char *prefix, char *debugPrefix, int64_t time);
uint32_t wxlgGetInfoStrWithEmptyECIDField(uint32_t number, int module, int severity, Fiber *fiber, int debug,
                                          int inMainService, char *prefix, char *debugPrefix, int64_t time);
uint32_t wxlgGetInfoStrWithECID(uint32_t number, int module, int severity, Fiber *fiber, const wxlgelReqT *req,
                                int debug, int inMainService, char *prefix, char *debugPrefix, int64_t time);
// With a URL longer than 512 bytes the head of the request information
// and the URL come first in line (head holds 2048 bytes); they are written
// with the line under its lock.
uint32_t wxlgGetInfoStrWithReqInfo(uint32_t number, int module, int severity, Fiber *fiber, const wxlgelReqT *req,
                                   int debug, int inMainService, char *prefix, char *debugPrefix, int64_t time,
                                   char *head, wxlgLineT *line);
uint32_t wxlgGetInfoStrFiberID(Fiber *fiber, char *prefix, uint32_t len);
void wxlgLDMLogging(const char *text, uint32_t textLen, uint32_t number, int severity, Fiber *fiber,
                    const wxlgelReqT *req, int module, const char *extra1, uint32_t extra1Len, const char *extra2,
                    uint32_t extra2Len);

#endif
