// Statistics: the statistic records, the counter interface, the root
// block, bounded formatting, operation timing, the statistics service's
// timer clock, the in-memory trace log and the debugger hook.
// INCOMPLETE: the catalogue is not built yet, so wxsmRootBlk_p stays null
// and every component's update idiom skips its rows; the operation rings,
// the per-second pass, the pages, the repository and monitoring-service
// publishing grow here in place.
#ifndef WXSM_H
#define WXSM_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>

struct wxmmCtx;

// ---------------------------------------------------------------------------
// Statistic records

// Definition flags (one Flags word in every statistic and group header).
enum : uint32_t {
    WXSM_DEF_FLAG_NONE = 0,
    WXSM_DEF_FLAG_AGGREGATE = 0x1,
    WXSM_DEF_FLAG_TIMED = 0x2,
    WXSM_DEF_FLAG_RECENT = 0x4,
    WXSM_DEF_FLAG_RPS = 0x8,
    WXSM_DEF_FLAG_DATETIME = 0x10,
    WXSM_DEF_FLAG_SPARE = 0x20,
    WXSM_DEF_FLAG_HIDDEN = 0x40,
    WXSM_DEF_FLAG_SIMPLE = 0x80,
    WXSM_DEF_FLAG_NOFIRST = 0x100,
    WXSM_DEF_FLAG_NOLAST = 0x200,
    WXSM_DEF_FLAG_MSGBYREF = 0x400,
    WXSM_DEF_FLAG_IFACTIVE = 0x800,
    WXSM_DEF_FLAG_HIWATER = 0x1000,
    WXSM_DEF_FLAG_LOWATER = 0x2000,
    WXSM_DEF_FLAG_SUMMATE = 0x4000,
    WXSM_DEF_FLAG_TIMESTAMP = 0x8000,
    WXSM_DEF_FLAG_DERIVEDMODE = 0xf000,  // mask of the four derived modes
    WXSM_DEF_FLAG_NORESET = 0x20000,
    WXSM_DEF_FLAG_ALIGNLEFT = 0x40000,
    WXSM_DEF_FLAG_PUBLISHED = 0x80000,
    WXSM_DEF_FLAG_NSEC = 0x100000,
    WXSM_DEF_FLAG_USEC = 0x200000,
    WXSM_DEF_FLAG_SUMMARIZE = 0x400000,
    WXSM_DEF_FLAG_NAMEDROWS = 0x800000,
    WXSM_DEF_FLAG_VERTICAL = 0x1000000,
    WXSM_DEF_FLAG_NOROOTDSP = 0x2000000,
    WXSM_DEF_FLAG_PERSIST = 0x4000000,
    WXSM_DEF_FLAG_GENERIC = 0x8000000,
    WXSM_DEF_FLAG_DERIVED = 0x10000000,
    WXSM_DEF_FLAG_DYNAMIC = 0x20000000,
    WXSM_DEF_FLAG_INTERNAL = 0x40000000
};

// Operation flags (run-time state; one Operations word per record).
enum : uint32_t {
    WXSM_OPT_FLAG_NONE = 0,
    WXSM_OPT_FLAG_NOTIFIED = 0x2,
    WXSM_OPT_FLAG_REENTRANT = 0x4,
    WXSM_OPT_FLAG_SYNCED = 0x8,
    WXSM_OPT_FLAG_CONTEXT = 0x10,
    WXSM_OPT_FLAG_PERSIST = 0x20,
    WXSM_OPT_FLAG_PUBLISHED = 0x40,
    WXSM_OPT_FLAG_IFACTIVE = 0x80
};

// A counted text of a group header (length in a 64-bit slot, then the
// pointer), the layout of the runtime library's text view.
struct wxsmTxT {
    uint64_t    len;
    const char *ptr;
};

struct GStatsT;

// The group header at the start of every row of a statistic group.
struct wxsmGrpHdrT {
    wxsmGrpHdrT *Ctxp;          // next context group of this group
    wxsmTxT      GrpName;
    wxsmTxT      Descrip;
    wxsmTxT      Explain;
    void        *ClientCtx;     // owner's context, handed to action callbacks
    void        *pQevGrpType;
    void        *pQevCtxType;
    int32_t      Referenced;
    uint32_t     Flags;
    uint32_t     Operations;
    uint32_t     Nelem;         // rows of the group
    uint32_t     Selem;         // bytes per row
    uint32_t     nCtxIndex;
    uint32_t     nCtxRowIndex;
    int32_t      nCtxCount;
    int32_t      nXmlIndex;
    uint32_t     eGrpType;      // group number
};

// Action callback of numeric statistics: group number, the header's
// ClientCtx and GrpName, the row given to the counter call, the statistic's
// name, the amount or new value, and the statistic.  Its result is ignored.
typedef int (*wxsmActionClbk)(uint32_t grp, void *clientCtx, wxsmTxT grpName, uint32_t row,
                              const char *statName, uint64_t *value, GStatsT *stat);

// The per-second part of a numeric statistic; absent (null) in SIMPLE ones.
struct AStatsT {
    GStatsT       *Derived;     // parent: first derived; derived: next sibling
    GStatsT       *Parent;
    uint64_t       Timed[11];
    uint64_t       Incr[11];
    uint64_t       maxRps;
    wxsmActionClbk wxsa_clbk;
    uint64_t       numLastReset;
    uint64_t       mavValue;    // highest since-reset value since the last reset
    int64_t        tadSinceStart;
    int64_t        tadSinceReset;
    int64_t        tadStartup;
};

// A numeric statistic.  curSinceReset is its current value; the maximum
// is kept in its AStatsT (mavValue).
struct GStatsT {
    uint64_t     curSinceReset;
    uint64_t     curSinceStart;
    uint64_t     numStartup;
    uint32_t     Flags;
    uint32_t     Operations;
    AStatsT     *pAstat;
    const char  *Descrip;
    void        *pQevState;
    const char  *pStatName;
    wxsmGrpHdrT *pGrpHdr;
};

// A vector of numeric statistics (one cell per processor, per server...).
struct VStatsT {
    uint32_t       eMagic;      // 0x4321dead
    int32_t        nCount;
    GStatsT       *pStats;      // null in a component's copy until first use
    const char    *pPrefix;
    int32_t        nPrefixLen;
    const char    *pStatName;
    wxsmGrpHdrT   *pGrpHdr;
    wxsmActionClbk wxsa_clbk;
};

// Display callback of text statistics.
typedef int (*wxsmTextClbk)(uint32_t grp, char *out, uint32_t size, uint32_t row,
                            const char *text, uint32_t len);

// A text statistic or a row name.
struct GTextT {
    wxsmGrpHdrT *pGrpHdr;
    const char  *Descrip;
    uint32_t     Flags;
    uint32_t     Operations;
    uint64_t     nBufferLen;    // with Buffer, a counted text
    char        *Buffer;
    uint32_t     nBufferSize;   // capacity of the own buffer (holds nBufferSize + 1)
    void        *pQevState;
    wxsmTextClbk wxsb_clbk;
};

// ---------------------------------------------------------------------------
// Rows of the groups that the process core counts in

// Group 4 "Fiber Operation": one row.
struct FiberStatsY {
    wxsmGrpHdrT hdr;
    GStatsT FiberRctThroughPut;
    GStatsT FiberAvgThroughPut;
    GStatsT FiberMaxThroughPut;
    GStatsT ServerFiberCount;
    GStatsT ServerWorkCount;
    GStatsT ServerExecCount;
    GStatsT ServerTurnCount;
    GStatsT ServerDoneCount;
    GStatsT ServerSpinCount;
    GStatsT ServerBlockedCount;
    GStatsT BadWakeupCount;
    GStatsT ServerEmptyCount;
};

// Group 58 "Per Thread Stats": a copy in every thread record.
struct wxtdstatsThdX {
    wxsmGrpHdrT hdr;
    GTextT  name;
    GTextT  id_wxtdstatsThd;
    GStatsT Component_wxtdstatsThd;
    GStatsT TID_wxtdstatsThd;
    VStatsT CpuAffinity;
    GStatsT actCnt_wxtdstatsThd;
    GStatsT actTim_wxtdstatsThd;
    GStatsT idleCnt_wxtdstatsThd;
    GStatsT idleTim_wxtdstatsThd;
    GStatsT QueueSize_wxtdstatsThd;
    GStatsT reqSubCnt_wxtdstatsThd;
    GStatsT reqExeCnt_wxtdstatsThd;
    GStatsT reqInlCnt_wxtdstatsThd;
};

// Group 59 "Thread Type Stats": a copy in every thread-type row.
struct wxtdstatsTypeX {
    wxsmGrpHdrT hdr;
    GStatsT threadCnt_wxtdstatsType;
    GStatsT actCnt_wxtdstatsType;
    GStatsT actTim_wxtdstatsType;
    GStatsT idleCnt_wxtdstatsType;
    GStatsT idleTim_wxtdstatsType;
    GStatsT QueueSize_wxtdstatsType;
    GStatsT reqSubCnt_wxtdstatsType;
    GStatsT reqExeCnt_wxtdstatsType;
    GStatsT reqRcvCnt_wxtdstatsType;
    GStatsT reqSndCnt_wxtdstatsType;
    GStatsT reqWrtCnt_wxtdstatsType;
};

// Group numbers used by the rows above and by the page links.
enum wxsmGroupNo : uint32_t {
    wxsmGrpFiberStatsY = 4,
    wxsmGrpWxcadocStatsX = 21,
    wxsmGrpWxcaPSStatsX = 22,
    wxsmGrpWxmmGlobalStatsX = 33,
    wxsmGrpWxmmFreeQueX = 34,
    wxsmGrpWxmmGCHandlerX = 35,
    wxsmGrpWxmmFullCtxX = 36,
    wxsmGrpWxmmUsageStatsX = 37,
    wxsmGrpWxtdstatsThdX = 58,
    wxsmGrpWxtdstatsTypeX = 59,
    wxsmGroupCount = 62
};

// ---------------------------------------------------------------------------
// The root block

// The statistics root: null until the catalogue is built and again after
// the statistics clean-up; a null root means statistics are not available
// and every update is skipped.  The rows of the other inline groups join
// it as their owners declare them.
struct wxsmRootBlkT {
    uint64_t       eMagic;       // 0xb000000
    uint32_t       reserved;
    uint32_t       bTiledOutput;
    int64_t        tStart;       // time of the build (seconds)
    int64_t        tReset;
    int64_t        tNow;         // current second, cached once a second
    int32_t        nGroups;
    uint32_t       reserved2;
    uint64_t       reservedWords[4];
    void          *pGenericStats;
    wxtdstatsThdX  wxtdstatsThd;   // group 58 (catalogue row)
    wxtdstatsTypeX wxtdstatsType;  // group 59 (catalogue row)
    // The memory manager's groups, rows declared in memmgr/wxmm.h and set
    // up by wxmmStatsInitRoot: the single row of group 33, the 41 usage
    // rows of group 37 (usage types 0 to 40), and the catalogue rows of
    // groups 34, 35 and 36 that free queues, handlers and contexts copy.
    struct wxmmGlobalStatsX *pWxmmGlobalStats;
    struct wxmmUsageStatsX  *pWxmmUsageStats;
    struct wxmmFreeQueX     *pWxmmFreeQue;
    struct wxmmGCHandlerX   *pWxmmGCHandler;
    struct wxmmFullCtxX     *pWxmmFullCtx;
    void          *pRowArray[44];
    struct tm      tmNow;        // valid when its year field is non-zero
};

extern std::atomic<wxsmRootBlkT *> wxsmRootBlk_p;
// The statistics memory context (usage StatsMgr); null until the
// catalogue is built.
extern wxmmCtx *pWxsmMemCtx;
// The current second's slot (0 to 10) of the per-second rings.
extern std::atomic<uint32_t> wxCurSecIndex;

// ---------------------------------------------------------------------------
// Counter interface: (statistic, row, amount or value).  The row is not
// interpreted; it is handed to the action callback.  A null statistic is
// ignored.  No locks are taken; a statistic has one writer at a time.
void wxsmStatsGroupIncr(GStatsT *stat, uint32_t row, uint64_t amount);
void wxsmStatsGroupDecr(GStatsT *stat, uint32_t row, uint64_t amount);  // stops at 0
void wxsmStatsGroupSet(GStatsT *stat, uint32_t row, uint64_t value);
void wxsmStatsGroupMax(GStatsT *stat, uint32_t row, uint64_t value);
// Binds a component's copy of a statistic to the catalogue's statistic of
// the same group and position.
void wxsmStatsGroupSync(GStatsT *local, const GStatsT *catalogue);

// Display pass of the summary groups: callers test bWxsmFormatNeeded first.
extern std::atomic<int> bWxsmFormatNeeded;
void wxsmFormatNeeded(void);

// Monitoring-service notice for a changed published statistic.
void wxsmQevNotifyWXSM(GStatsT *stat);

// Context groups and text statistics.
void wxsmInitCtxGrp(wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *newGrp);
void wxsmChgCtxGrpWXSN(GTextT *rowName, const char *text, uint32_t len);
void wxsmChgCtxGrpWXSB(GTextT *stat, const char *text, uint32_t len);
// The cells of a component's copy of a vector statistic, made on first
// use; null while they cannot be made.
GStatsT *wxsmPostInitWXSV(wxsmGrpHdrT *row, VStatsT *vec, const VStatsT *catalogueVec);
// Writes the relative address of a group's statistics page; returns the
// characters written.
int wxsmStatsGetGroupUrl(uint32_t group, char *buf, uint32_t size);

// ---------------------------------------------------------------------------
// Bounded formatting: always NUL-terminates (size > 0); returns the
// characters stored: the full length, size - 1 when cut, 0 for size 0.
int wxsmSnprintf(char *buf, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int wxsmVsnprintf(char *buf, uint32_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// ---------------------------------------------------------------------------
// Operation timing: ring 0 active periods, ring 1 idle or stalled ones.
enum : uint32_t { wxsmStallKindGeneric = 1, wxsmStallKindFiber = 2, wxsmStallKindThread = 3 };

struct wxsmStallEntryT {
    uint32_t    inUse;
    int64_t     startTime;      // seconds
    int64_t     startUsec;      // microsecond counter at the start
    uint32_t    kind;
    void       *context;
    const char *name;
};

void wxsmInitStallWithConfig(void);
// An open entry, or null when nothing is recorded (statistics off, or the
// ring is full).
wxsmStallEntryT *wxsmStallBegin(uint32_t kind, void *context, uint32_t ring, const char *name);
// Closes the entry: 1 to the count statistic, the elapsed time in the
// duration statistic's unit to it.  A null entry does nothing.
void wxsmStallEnd(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration);

// ---------------------------------------------------------------------------
// Catalogue, service, pages, repository

void wxsmInitWithConfig(void);
void wxsmCleanUp(void);
// 0 when the statistics service started, -1 for a bad timer interval.
int  Statistics_Init(void);
void StatsTimerThread_Shutdown(void);
void wxsmAsyncStartUp(void);
void wxsmAsyncShutdown(void);
void wxsmStartStatsTimedCkptFiber(void);
// Writes the persistent statistics repository now (null, 0).
void wxsmXmlCheckpointRepository(void *ctx, int flags);

// The statistics timer's clock: ticks since start, raised once per
// interval by the timer thread, read without a lock.
extern std::atomic<uint64_t> statistics_timerCount;
// Ticks per second: 1000000 / the timer interval in microseconds.
extern uint32_t statistics_timerIntervalsPerSecond;

// ---------------------------------------------------------------------------
// The StatsTimer thread's clock.  The thread sleeps one interval per tick
// and once a second brings the count back in step with real time: the
// count runs about half a second behind the measured time, jumps forward
// after a suspended machine and holds (never goes backwards) after the
// clock was set back.  Written by the StatsTimer thread only.

struct wxtdThreadT;
struct CondVar;
struct FiberSemaphore;

// Slots of every per-second ring.
inline constexpr uint32_t wxsmSecSlots = 11;

// The timer interval in microseconds (STATSTIMERINTERVAL, default 100000).
extern uint64_t statistics_timerInterval;
// Coming ticks that leave the count alone (the count ran ahead).
extern std::atomic<int64_t> numTimerSignalHolds;
// Ticks since the last per-second pass.
extern int64_t counterThisSecond;
// Time of the last per-second pass (wxdtGetHighRes, nanoseconds).
extern uint64_t lastTimeout;
// Measured seconds since start, and the measured length of each slot.
extern std::atomic<double> statistics_timeSinceStart;
extern std::atomic<double> timeDiffsInSec[wxsmSecSlots];
// Start and last reset time in seconds.
extern std::atomic<int64_t> statistics_startTimestamp;
extern std::atomic<int64_t> statistics_resetTimestamp;

// Ticks per second of an interval in microseconds; -1 when the interval is
// below 10000, above 1000000 or does not divide 1000000.
int64_t wxsmStatsTimerTicksPerSecond(int64_t intervalUsec);
// One tick after the sleep: the count (or a hold), the page-activity
// countdown; 1 when a second's worth of ticks is complete.
int  wxsmStatsTimerTick(void);
// The once-a-second correction against real time nowNs, the per-second
// pass and the move to the next slot.
void wxsmStatsTimerSecond(uint64_t nowNs);
// The StatsTimer thread's body; returns when the thread layer says stop.
int  StatsTimerThread_Main(wxtdThreadT *thread);
// The per-second statistics pass, on the StatsTimer thread.
void wxsmStatsTimeoutHandler(void);
// The menu frame of the diagnostic pages.
void wxsmMasterFormInit(void);

// The statistics port's page-request record.  The countdown (ticks) is
// loaded by the MainService thread when the last page request ends and
// lowered by one per tick; while it or the request count is positive,
// statistics pages are in use.
struct wxsmStatsReqCtxT {
    std::atomic<int64_t> activityCountdown;
    std::atomic<int32_t> requestsInProgress;   // group pages, waiting ones included
    CondVar             *waiters;              // where group-page requests wait for their turn
};
extern wxsmStatsReqCtxT StatsReqCtx;
// Admits one XML statistics request at a time (one unit, 15 waiters).
extern FiberSemaphore statsSemaphore;

// The older site and origin-server name tables (built once at start).
// Site entry 0 is the catch-all row "Undefined Sites"; entry i + 1 is
// configured site i.
extern int32_t numOsHosts_x;
extern char  **osHostNames_x;
extern char  **osHostPorts_x;
extern int32_t *osIsProxy_x;
extern int32_t numSites_x;
extern char  **siteNames_x;
extern char  **sitePorts_x;
extern char  **sitePath_x;
extern int32_t totalTimedCount_x;      // 3 per origin server + 31
extern int32_t totalNonTimedCount_x;   // 2 per origin server + 15
extern const char WXTX_UNDEFINED_SITES[];
extern const char defaultSitePort[];
extern const char defaultSiteUrlPrefix[];

// ---------------------------------------------------------------------------
// In-memory trace log
void wxmlInitWithConfig(void);
void wxmlCleanUp(void);
void wxmlMemLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void wxmlMemLogCat(uint32_t category, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Runs the debugger command on the calling process and thread: the
// absolute path is executed directly (no shell) with the process id and
// thread id as its two arguments, and waited for.  A null, empty or
// relative path, or one that names no executable file, does nothing, as
// does a call while the command runs.  Returns 0 when the command ran,
// -1 otherwise.
int pddbgc(const char *cmdPath);

// ---------------------------------------------------------------------------
// Connection statistics rows: group 2 "Connection Stats", one row per
// listening port, in the row array that the root block points to.  Rows
// are claimed on the MainService thread and never released.

// Group number and the group's place among the root block's row arrays.
enum : uint32_t { wxsmGrpConnStatsX = 2, wxsmRowArrayConnStatsX = 1 };

inline constexpr int32_t  ConnStatsXRows = 10;
inline constexpr uint32_t ConnStatsXNameSize = 21;   // 20 characters and a NUL a row

struct ConnStatsX {
    wxsmGrpHdrT hdr;
    GTextT  Name;           // the port's type
    GStatsT ConnPortNum;    // "Port#"; 0 while the row is free
    GStatsT ConnMinCount;   // "Minimum Connection Count"
    GStatsT ConnCurCount;   // "Current Connection Count"
    GStatsT ConnHiwCount;   // "High Water Connection Count"
    GStatsT ConnMaxCount;   // "Maximum Connection Count"
};

// The block of the ten row names (210 bytes of the statistics context),
// made by ConnStatsXInit or the first claim.
extern char *pConnStatsXNames;

// The group's row count: 10.
uint32_t ConnStatsXCnt(uint32_t group);
// Names every row "Unused Port" and binds the row name, Port#, current
// and high-water columns; requests a display pass.
void     ConnStatsXInit(uint32_t group);
// The row of the port (claimed on first use, named after the port type:
// XMLCfg_PortType); -1 for port 0 or when all rows belong to other ports;
// 0 without the statistics catalogue.
int32_t  ConnStatsXIndex(uint32_t port, uint32_t portType);
// Display of the Port# column: the value, or "unused" for 0, bounded by
// size; the length written.
int      PagePortNumDsp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);

// ---------------------------------------------------------------------------
// Site, origin and URL statistics.  Their groups belong to the catalogue,
// which is not built: recording goes nowhere and reads give 0.

// (statistic, amount, site, elapsed microseconds) a timed site statistic.
void    STATISTICS_RECORD_TIMED_x(uint32_t stat, uint64_t amount, int32_t site, uint64_t elapsedUsec);
// The same through the statistics worker (id 20: a partial-page error).
void    wxsmAsyncRecordRequestTimed(uint32_t stat, uint64_t amount, int32_t site, uint32_t unused,
                                    uint64_t elapsedUsec);
// (statistic, signed delta, site or -1) a non-timed site statistic.
void    STATISTICS_RECORD_GLOBAL_NONTIMED_x(uint32_t stat, int64_t delta, int32_t site);
void    STATISTICS_RECORD_OS_FAILURE_x(int32_t os);
void    STATISTICS_RECORD_OS_LATENCY_x(int32_t os, uint64_t usec);
void    STATISTICS_RECORD_OS_NONTIMED_x(uint32_t stat, int64_t delta, int32_t os);
void    STATISTICS_SET_OS_NONTIMED_x(uint32_t stat, int64_t value, int32_t os);
void    Statistics_OsStatsReset(int32_t os);
// (statistic, site or -1 for the aggregate) the value; 0 for now.
int64_t Statistics_nontimedStatsGet(uint32_t stat, int32_t site);
int64_t Statistics_nontimedPerHostStatsGet(uint32_t stat, int32_t os);
int64_t Statistics_timedStatsGetLastSec(uint32_t stat, int32_t site);
// A group's HTML table into buf; the length written (0 for now: an empty
// text).
int     wxsmGenStatsTable(uint32_t group, char *buf, uint32_t size);
// Visit up to a slice of the cache's documents from *pos for the URL
// statistics; non-zero when the end was reached (at once for now).
int     wxsurlTraverseCachedDocs(uint32_t mode, void *work, uint64_t *pos, uint32_t slice);
int     wxsurlTraverseNonCacheable(uint32_t mode, void *work, uint64_t *pos, uint32_t slice);
// 1 when an answer text is XML: longer than 2 characters and holding
// "<?xml ".
int     wxsurlResultXML(const char *reply);

// ---------------------------------------------------------------------------
// The statistics port.  INCOMPLETE: its pages, the XML protocol, the
// cache dump and all control commands but the re-reads and roll-overs
// grow here in place; everything else is answered 404.  Until the front
// end hands over its request record, a request comes as this record and
// leaves its answer in it for the front end to draft.

struct wxfeCtxT;
struct wxnetBinAddrT;

// Internal response types the answer asks for.
enum : uint32_t {
    wxstRespNone = 0, wxstRespOk = 1, wxstRespUnauthorized = 10, wxstRespForbidden = 11, wxstRespNotFound = 14,
    // A re-read runs on the request's fiber: the front end answers in its
    // statistics state through wxstFinishStatisticsRequest.
    wxstRespPending = 100
};

// What the URI asks for.
enum : uint32_t {
    wxstHandlerNotFound = 0,
    wxstHandlerConfigReread = 1,        // "/config_reread"
    wxstHandlerAuditReread = 2,         // "/auditconfig_reread"
    wxstHandlerEventLogRollOver = 3,    // "/eventlog_rollover"
    wxstHandlerAccessLogRollOver = 4    // "/accesslog_rollover"
};

struct wxstStatsReqT {
    wxfeCtxT            *feCtx;        // the connection's context, may be null
    const char          *uri;          // as received, query string included
    uint32_t             uriLen;
    const char          *body;         // the request body, may be null
    uint32_t             bodyLen;
    const wxnetBinAddrT *clientAddr;
    const wxnetBinAddrT *localAddr;
    // The answer.
    uint32_t             handler;      // wxstHandler*
    uint32_t             respType;     // wxstResp*
    const char          *text;         // body of a type-1 answer
    uint32_t             textLen;
    const char          *challenge;    // "WWW-Authenticate" value of a type-10 answer
    // The user the credential check authenticated, null when none; the
    // audit records of control commands name it.
    const char          *principal;
};

// The handler of a URI: each of the four matches only exactly (same
// length and bytes, case-sensitive, no query string); anything else is
// wxstHandlerNotFound.
uint32_t wxstStatsDispatch(const char *uri, uint32_t len);
// 1 when the URI is a control command, which always needs credentials.
int      wxstIsControlCommand(const char *uri, uint32_t len);
// A request on a statistics port: the client subnet (403, audited), then
// the credentials (401 with the administrator challenge) unless a local
// client is exempt and the URI is no control command, then the handler.
// Returns the next front-end state: 12 answered, 21 the answer could not
// be made.
int32_t  wxstProcessStatisticsRequest(wxstStatsReqT *req);
// The answer of a request that wxstProcessStatisticsRequest left pending
// (a re-read that ran on the fiber in between): fills the answer as that
// call would have; 12 answered, 21 the answer could not be made.
int32_t  wxstFinishStatisticsRequest(wxstStatsReqT *req);

#endif
