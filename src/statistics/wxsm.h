// Statistics: the catalogue's tables and build, the statistics service
// and its timer, the per-second pass, the binary statistics file, the
// site and origin-server statistics, the statistics pages, the query
// language, the XML statistics protocol and the statistics port.  The
// cells every layer counts into (the statistic records, the root block,
// the counter interface, operation timing, the trace log) are the
// counters module's, counters/wxsmctr.h, which this header includes.  The
// persistent repository (wxsm_repo.h) and monitoring-service publishing
// (wxsmqev.h) belong to this module as well; what other modules call of
// them is declared here.
#ifndef WXSM_H
#define WXSM_H

#include <atomic>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "counters/wxsmctr.h"

struct wxmmCtx;

// ---------------------------------------------------------------------------
// The catalogue's tables: the descriptor texts, the entry and group
// records (they name the owners' callbacks in every layer) and their
// lookups.
extern const wxsmTxT wxsmDescTable[wxsmDescCount];
extern const wxsmEntryDefT wxsmEntryDefs[wxsmEntryCount];
// The group records by group number (0 to 63).
const wxsmGroupDefT *wxsmGroupDef(uint32_t group);
// 64.
uint32_t wxsmNumGroups(void);
// The group's NAME, title and explanation; empty texts for a number
// past the catalogue.
wxsmTxT wxsmGetGroupName(uint32_t group);
wxsmTxT wxsmGetGroupDescrip(uint32_t group);
wxsmTxT wxsmGetGroupExplain(uint32_t group);
// "Public" for a group with PUBLISHED in its flags, else "Private".
const char *wxsmGetGroupPublished(uint32_t group);
// Rows of a group: its row-count callback's answer (0 counting as 1), 10
// and 41 rows for groups 29 and 37, else 1.
uint32_t wxsmStatsNelem(uint32_t group);
// The repository table index each group got in the last build.
int32_t wxsmGroupTableIndex(uint32_t group);
// The table index of the group after one whose row-0 header is given.
int32_t wxsmNextTableIndex(int32_t index, const wxsmGrpHdrT *row0);

// The root block while it is being built, and the block the binary
// statistics file is replayed into (a second block in log mode 2, else
// the root block).
extern wxsmRootBlkT *wxsmRootBlk_x;
extern wxsmRootBlkT *wxsmReadBlk_p;

// The per-kind builders of the catalogue build.
void wxsmInitWithConfigWXSH(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t flags, const wxsmTxT *name,
                            const wxsmTxT *desc, const wxsmTxT *expl, uint32_t rows, uint32_t rowBytes,
                            uint32_t rowIndex, uint32_t group);
void wxsmInitWithConfigWXSD(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t flags, const wxsmTxT *name,
                            const wxsmTxT *desc, const wxsmTxT *expl, uint32_t rows, uint32_t rowBytes,
                            uint32_t rowIndex, uint32_t group);
void wxsmInitWithConfigWXSM(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GStatsT *stat, GStatsT *proto,
                            uint32_t flags, const char *desc, wxsmActionClbk clbk, uint32_t *column);
void wxsmInitWithConfigWXSR(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GStatsT *stat, GStatsT *parent,
                            uint32_t flags, const char *desc, wxsmActionClbk clbk, uint32_t *column);
void wxsmInitWithConfigWXSV(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, VStatsT *vec, int32_t count,
                            uint32_t flags, const char *desc, const char *prefix, wxsmActionClbk clbk,
                            uint32_t *column);
void wxsmInitWithConfigWXSQ(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, wxsmCircQT *ring, uint32_t slots,
                            uint32_t msgBytes, uint32_t flags, const char *desc, wxsmRingClbk clbk,
                            uint32_t *column);
void wxsmInitWithConfigWXSB(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GTextT *text, uint32_t flags,
                            const char *desc, wxsmTextClbk clbk, uint32_t *column);
void wxsmInitWithConfigWXSN(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GTextT *text, uint32_t flags,
                            const char *desc);
void wxsmInitWithConfigWXSS(wxsmGrpHdrT *genericHdr, GStatsT *stat, uint32_t flags, const char *desc,
                            wxsmActionClbk clbk);
// A new slot array for the ring (by reference when allowed and MSGBYREF).
wxsmCircQMsgT *wxsmStatsInitWXSQ(wxsmCircQT *ring, int byRefAllowed);
// Makes newHdr the next context copy of the catalogue header.
void wxsmInitGrpHdr(wxsmGrpHdrT *newHdr, wxsmGrpHdrT *catalogueHdr);
// Runs the owners' group initialisers; nothing without a root block.
void wxsmExecuteInitialize(void);

// Row counts of the site and origin groups: 1 for the aggregates and the
// server's own row, one per configured origin server, and the configured
// sites plus the catch-all row 0.
uint32_t timedAggHostStatsXCnt(uint32_t group);
uint32_t timedPerHostStatsXCnt(uint32_t group);
uint32_t nontimedAggHostStatsXCnt(uint32_t group);
uint32_t nontimedPerHostStatsXCnt(uint32_t group);
uint32_t timedAggSiteStatsXCnt(uint32_t group);
uint32_t timedPerSiteStatsXCnt(uint32_t group);
uint32_t nontimedAggSiteStatsXCnt(uint32_t group);
uint32_t nontimedPerSiteStatsXCnt(uint32_t group);
uint32_t MarlpostdStatsXCnt(uint32_t group);

// The display pass that wxsmFormatNeeded asks for (counters/wxsmctr.h).
int wxsmExecuteFormat(void);

// A summary group's display method, which brings its rows up to date from
// its owner's data before a reading.
struct wxsmDisplayMethodT {
    uint32_t group;
    void (*method)(uint32_t group);
};

// The catalogue's groups whose rows the cache server's front end keeps.
// The request filters' (40 to 57): the size of the recent-rule ring, the
// display of its messages and of the mode columns, and the summary
// groups' display methods, run in their order after the others.  The hit
// road's answers (62): its row count and the rows' names.  The front end
// sets both at start, before the catalogue is built; a program without
// that front end leaves them unset, and the groups then keep one unnamed
// row, a ring of the default size, and nothing to display.
struct wxcaPopReqWorkT;
struct wxsmReqFilterGroupsHookT {
    uint32_t (*ringSize)(void);
    wxsmRingClbk ringMessageDsp;
    int (*modeDsp)(uint32_t group, char *buf, uint32_t size, uint32_t row, const uint64_t *value);
    const wxsmDisplayMethodT *display;
    uint32_t displayCount;
};
extern wxsmReqFilterGroupsHookT wxsmReqFilterGroupsHook;
struct wxsmHitRoadGroupHookT {
    uint32_t (*cnt)(uint32_t group);
    void (*init)(uint32_t group);
};
extern wxsmHitRoadGroupHookT wxsmHitRoadGroupHook;

// The catalogue's groups whose rows the cache store keeps, and what the
// statistics ask of the store about them: for the documents' contents
// (21), the auto-tuning (22) and the popular requests (23) the row count,
// the initialiser and the store's own rows; the size of the recent cache
// rules' URI ring and the display of its messages (24); the collection of
// the popular requests and the display of three of their columns; the
// checkpoint of the search keys (26).  The store sets it at start, before
// the catalogue is built.  A program without the store leaves it unset
// and so links none of the store: the groups then keep one row of the
// build's own, a ring of the default size and no display of their own,
// and the popular requests are never collected.
struct wxsmGroupOwnerT {
    uint32_t (*cnt)(uint32_t group);
    void (*init)(uint32_t group);
    void *rows;
};
typedef int (*wxsmCacheCellDspT)(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
struct wxsmCacheGroupsHookT {
    wxsmGroupOwnerT docContents;
    wxsmGroupOwnerT autoTuning;
    wxsmGroupOwnerT popularRequests;
    uint32_t (*ruleRingSize)(void);
    uint32_t (*ruleMessageDsp)(char *buf, uint32_t size, uint32_t len, const char *text);
    wxcaPopReqWorkT *(*popularAlloc)(void);
    int32_t (*popularStep)(int32_t state, wxcaPopReqWorkT *work);
    void (*popularFree)(wxcaPopReqWorkT *work);
    wxsmCacheCellDspT popularDocType;
    wxsmCacheCellDspT popularCompressed;
    wxsmCacheCellDspT popularCompressReason;
    void (*searchKeyCkpt)(void);
};
extern wxsmCacheGroupsHookT wxsmCacheGroupsHook;

// The statistics-manager request: a thread other than the MainService
// thread has a group that is collected on demand (only 23, the popular
// requests, whose collection walks the cache store) computed by a fiber on
// the MainService thread, and waits for it.  The block starts with the
// fiber record; the statistics port's page fiber runs the same steps
// through wxsmFiberProcessRequest with a request of its own.
struct Fiber;
struct wxtdConditionT;
struct wxsmFiberReqT {
    Fiber           *fiber;          // the request's own fiber record, or null
    wxmmCtx         *memCtx;         // Connection pool holding the block
    wxmmCtx         *reqMemCtx;      // Request pool
    int32_t          stepState;      // the popular-requests step state, 0 at the start
    wxcaPopReqWorkT *work;           // null until allocated
    int32_t          wxsmGroupNo;
    const char      *text;           // the empty text
    uint32_t         textLen;
    wxtdConditionT  *cond;           // signalled when the fiber ends; null for a page's request
    int32_t          finished;       // under cond: the fiber has ended
    int32_t          abandoned;      // under cond: the caller stopped waiting
};
// Returns when the group has been computed or the wait was abandoned (the
// MainService thread gone, or the process stopping).
void    wxsmFiberCreateRequest(int32_t group);
int32_t wxsmFiberMain(int32_t state, void **ppArg);
// One step of the computation: 16 to be called again, 0x7fff when
// finished, -1 when the fiber is to be aborted.
int32_t wxsmFiberProcessRequest(int32_t state, wxsmFiberReqT *req);
void    wxsmFiberFree(Fiber *fiber);
void    wxsmFiberRequestComplete(wxsmFiberReqT *req);

// ---------------------------------------------------------------------------
// Monitoring-service publishing (wxsmqev*.cpp): the catalogue's published
// groups (1, 5 to 12, 25, 41 to 57) as nouns and states of the monitoring
// library, value pulls on the library's thread, change notices.

struct wxtdThreadT;

// The publishing context.
enum : uint32_t {
    wxsmQevFlagOn = 0x1,           // publishing: set by start-up, cleared by shutdown
    wxsmQevFlagPublisher = 0x2     // the server runs under the process manager
};
struct wxsmQevCtxT {
    std::atomic<uint32_t> flags;
    void                 *pRootNoun;
    wxmmCtx              *pMemCtx;     // usage 28, every block handed to the library
    uint64_t              publisher;   // 0: none
    wxtdThreadT          *pThread;     // the library's thread, adopted by its first pull
};
extern wxsmQevCtxT g_wxsmQevCtx;

// Called by the catalogue's build at its end and by its clean-up before
// the root block goes.
void wxsmQevStartup(void);
int  wxsmQevShutdown(void);
// "/dump_stats": the library's dump into "vux.dat_NNNN" of the logs
// directory (the working directory without one) while publishing is on;
// the library's result, -1 when nothing was dumped.
int  wxsmDumpQev(void);
// The reporter's answer to a request text (what follows the "?"), and to
// a "/qev0/Spy" or "/qev1/Spy" URI (the empty text without a "?"; the
// display pass runs first).  The text stays valid until the next call;
// MainService thread only.
const char *wxsmGetQevStats(const char *request, uint32_t *outLen);
const char *wxsmGetDetailedQevStats(const wxsmTxT *uri, uint32_t *outLen);

// Change notices: for a published statistic with a state, while
// publishing is on.  The numeric one's callers test PUBLISHED and NOTIFIED
// first, so a counter reaches the library once per pull; texts notice
// every change.  Notices that reached wxsmQevNotifyWXSM, for tests.
void wxsmQevNotifyWXSM(GStatsT *stat);
// Waits until no change notice holds a state any more; called after the
// states were taken out of reach and before the library frees them.
void wxsmQevAwaitNotices(void);
void wxsmQevNotifyWXSN(GTextT *rowName);
void wxsmQevNotifyWXSB(GTextT *text);
extern std::atomic<uint64_t> wxsmQevNoticeCount;
// Change notices between their switch test and the library's call.
extern std::atomic<int32_t> wxsmQevNoticesInFlight;

// Registration of a context group's published statistics (row number of
// the context row given), called by wxsmInitCtxGrp; and the release of a
// row's noun, called by wxsmFreCtxGrp with the group's first row header.
void wxsmQevInitCtxGrpWXSM(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, const char *desc, GStatsT *stat, void **grpNoun,
                           void **rowNoun);
void wxsmQevInitCtxGrpWXSB(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, const char *desc, GTextT *stat, void **grpNoun,
                           void **rowNoun);
void wxsmQevInitCtxGrpWXSN(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, GTextT *stat, void **grpNoun, void **rowNoun);
void wxsmQevInitCtxGrpWXSV(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, const char *desc, VStatsT *stat, void **grpNoun,
                           void **rowNoun);
void wxsmQevInitCtxGrpWXSQ(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, const char *desc, wxsmCircQT *stat, void **grpNoun,
                           void **rowNoun);
// The published statistics of one row of a context group, with the row
// number the context gives it; grpNoun starts as the catalogue group's.
void wxsmQevRegisterCtxRow(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, uint32_t rowNo, void **grpNoun);
// Destroys the row's noun (its states with it) and forgets the states in
// the row's statistics.
void wxsmQevDeleteNoun(wxsmGrpHdrT *hdr);

// ---------------------------------------------------------------------------
// Catalogue, service, pages, repository

void wxsmInitWithConfig(void);
void wxsmCleanUp(void);
// Gives back the statistics memory once no thread can count any more.
void wxsmFreeMemory(void);
// 0 when the statistics service started, -1 for a bad timer interval.
int  Statistics_Init(void);
void StatsTimerThread_Shutdown(void);
void wxsmAsyncStartUp(void);
void wxsmAsyncShutdown(void);
void wxsmStartStatsTimedCkptFiber(void);
// Writes the persistent statistics repository now (null, 0).
void wxsmXmlCheckpointRepository(void *ctx, int flags);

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

// Ticks per second of an interval in microseconds; -1 when the interval is
// below 10000, above 1000000 or does not divide 1000000.
int64_t wxsmStatsTimerTicksPerSecond(int64_t intervalUsec);
// Takes the configured STATSTIMERINTERVAL (100000 without one): sets
// statistics_timerInterval and answers its ticks per second; an interval
// that is not accepted is reported (event 11500) and answers -1, leaving
// the clock as it was.  Both programs' statistics start take it.
int64_t wxsmStatsTimerConfigure(void);
// The clock's step of one tick: a hold (numTimerSignalHolds above 0) is
// used up, else statistics_timerCount goes on by one.  Both programs'
// timers take it.
void wxsmStatsTimerCount(void);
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
// The root block's broken-down current second, stored and copied whole
// under its lock; the copy is 0 when the root has none yet (its year field
// zero), else 1.
void wxsmTmNowStore(wxsmRootBlkT *root, const struct tm *now);
int  wxsmTmNowLoad(const wxsmRootBlkT *root, struct tm *out);
// The menu frame of the diagnostic pages.
void wxsmMasterFormInit(void);

// The per-second pass, step of one statistic: closes second cur in its
// rings (TIMED or RECENT alone: the value into Timed[cur], Incr[next]
// emptied, the highest rate raised from Incr[cur] over the measured length
// of second cur; RPS alone: the count per second of its sampled total;
// any other mix of the three: nothing).  target is the same statistic in
// row 0 of the group's own rows.
void wxsmStatsTimeoutHandlerSync(GStatsT *stat, GStatsT *target, uint32_t ctxIndex, uint32_t cur, uint32_t next,
                                 uint32_t prev);
// Every fifth call, row 0 of group 13 from the process resource usage.
void wxsmGetRusage(void);
// The action of the major page-fault count: a rise is written to the
// generic category of the trace log (the first value is only kept).
int ru_majflt_actn(uint32_t grp, void *clientCtx, wxsmTxT grpName, uint32_t row, const char *statName, uint64_t *value,
                   GStatsT *stat);
// The wall clock (seconds) of the pass, the reset and the unreset;
// wxdtGetTime unless a test replaces it.
extern int64_t (*wxsmStatsWallClock)(void);

// The binary statistics file (its mode: wxsmBinaryMode): the record
// interval (seconds, 0 for none), the tick at which the next record is due and the records
// that fell due so far.  The per-second pass asks for a record on the
// first pass past the due tick; in RECORD mode that moves the due tick on.
extern std::atomic<uint64_t> wxsmBinaryRecordInterval;
extern std::atomic<uint64_t> wxsmBinaryNextRecordTick;
extern std::atomic<uint64_t> wxsmBinaryRecordsDue;
void wxsmBinaryWriteFile(void);
// The file "stats_data" of the logs directory (wxsm_record.cpp): opened
// once at the end of the catalogue build, created 0600 for RECORD and
// checked for REPLAY (block size, magic and the layout of every recorded
// piece against the live catalogue; a mismatch ends the file at
// start-up).  A record is the root block's image and the row arrays of
// GenericStats and the 44 row-array groups, with every reference written
// as zero; playback takes only the numeric counters into the live rows.
// Ending the file (EOF) is final; the stream stays open until exit.
extern std::FILE *wxsmFp;
extern std::atomic<int32_t> wxsmRecordCnt;
void wxsmBinaryOpenFile(void);
void wxsmBinaryReadFile(void);
void wxsmBinaryCloseFile(void);
void wxsmBinaryWriteGroup(const void *data, size_t size, size_t count);
void wxsmBinaryReadGroup(void *buf, size_t size, size_t count);
// The record file's path into a 512-byte buffer; 0 when it does not fit.
int  wxsmBinaryFileName(char *buf, uint32_t size);
// Cuts the chain of context copies behind a catalogue row (playback shows
// no copies; the copies stay with their owners).
void wxsmCutCtxChain(wxsmGrpHdrT *catalogueGrp);

// Structure dumps (wxsm_diagdump.cpp): each writes its structure as an
// indented block into the stream, or appended to "wxsm.dat" of the logs
// directory when none is given.  A missing logs directory, or one too
// long to hold the file's name, refuses the dump (nothing is written
// outside the logs directory); the file is created 0600 and never opened
// through a link.
extern int32_t wxsmDumpIndent;
// The dump file's path into a 512-byte buffer; 0 when the dump is refused
// (the buffer then holds what the name would have been).
int  wxsmBuildFileName(char *buf);
void wxsmDumpWXSM(std::FILE *fp, GStatsT *stat);
void wxsmDumpAdvanced(std::FILE *fp, AStatsT *adv);
int  wxsmDumpWXSV(std::FILE *fp, VStatsT *vec);
int  wxsmDumpWXSQ(std::FILE *fp, wxsmCircQT *ring);
void wxsmDumpMSG(std::FILE *fp, wxsmCircQMsgT *msg);
int  wxsmDumpWXSC(std::FILE *fp, void *ctx);
int  wxsmDumpWXSB(std::FILE *fp, GTextT *text);
int  wxsmDumpWXSN(std::FILE *fp, GTextT *text);
int  wxsmDumpHDR(std::FILE *fp, wxsmGrpHdrT *hdr);
void wxsmDumpFlags(std::FILE *fp, uint32_t flags);
void wxsmDumpOperations(std::FILE *fp, uint32_t ops);
// The group's header chain as lines of the generic trace log.
void wxsmDumpGroupHdr(void *ctx, void *pGroupName, wxsmGrpHdrT *pGroupHdr, wxsmGrpHdrT *pRootHdr);
// Every numeric statistic of every row and copy into the event log
// (messages 9400 to 9402, module stats, severity debug), with the
// execution-context-id field off for the dump's duration.
void wxsmDumpStatsEventLog(void);

// Reset of the catalogue: every numeric statistic with a per-second part
// and without NORESET keeps its since-reset value in numLastReset and
// counts again from 0 (a published one is announced unless already
// noticed); since-start values, rings and maxima stay.  The unreset gives
// every such statistic its since-start value back wherever since-reset is
// lower.  Both stamp the root's reset time; nothing without a root block.
void wxsmStatsReset(void);
void wxsmStatsUnreset(void);
// 1 after a reset, 0 at start and after an unreset.
extern std::atomic<int> wxsmStatsAreReset;
// Reset of one statistic of the row whose header is given, NORESET or
// not: since-reset to 0 (kept in numLastReset), its rings, highest rate
// and maximum cleared, announced when published; the row is marked
// Referenced.
void wxsmStatsGroupReset(wxsmGrpHdrT *hdr, GStatsT *stat);
// "[Since Reset]" or "[Since Start]" for the pages' captions; the length.
int wxsmStatsGetSinceText(char *buf, uint32_t size);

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
// Runs the debugger command on the calling process and thread: the
// absolute path is executed directly (no shell) with the process id and
// thread id as its two arguments, and waited for.  A null, empty or
// relative path, or one that names no executable file, does nothing, as
// does a call while the command runs.  Returns 0 when the command ran,
// -1 otherwise.
int pddbgc(const char *cmdPath);
// Runs pddbgc with the configured command on its first call in the
// process and returns its result; every later call returns 1.  An entry
// point for diagnostic use.
int wxsmDebugger(void);

// ---------------------------------------------------------------------------
// Connection statistics rows: group 2 "Connection Stats", one row per
// listening port, in the row array that the root block points to.  Rows
// are claimed on the MainService thread and never released.

// Group number and the group's place among the root block's row arrays.
enum : uint32_t { wxsmGrpConnStatsX = 2, wxsmRowArrayConnStatsX = 1 };

inline constexpr int32_t  ConnStatsXRows = 10;
inline constexpr uint32_t ConnStatsXNameSize = 21;   // 20 characters and a NUL a row

// ConnStatsX, the row record, comes from the catalogue.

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
// The admission states' rows (group 63, wxnetAdmitX): one per state of
// the network layer's admission record (WXNET_ADM_ADMITTED .. CLOSING, row
// state - 1), counted over the front end's ports.
inline constexpr uint32_t wxsmAdmitXRows = 4;
uint32_t wxsmAdmitXCnt(uint32_t group);
// Names the rows after their states.
void     wxsmAdmitXInit(uint32_t group);
// Display of the Port# column: the value, or "unused" for 0, bounded by
// size; the length written.
int      PagePortNumDsp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);

// ---------------------------------------------------------------------------
// Site and origin-server statistics (groups 5 to 12).  Site row index:
// the siteID of a configured site, 0 for "Undefined Sites", -1 for the
// aggregate only; an index past the rows the groups were built with (a
// site or origin a re-read added) counts in the aggregate only.  Origin
// row index: the server's place in LBFO_originServers; only a server in
// state 0 or 1 is counted and shown.

// The fold fiber of the counting threads' cells (counters/wxsmctr.h) on
// the MainService thread, one fold a statistics tick.
void     wxsmTcellStartFoldFiber(void);

// Timed site statistics (wxstTimedStatId 0..31) and gauges (0..14); the
// origin servers' timed (requests, latency in microseconds, failures) and
// non-timed (load, sessions) statistics.
enum : uint32_t { wxstTimedStatCount = 32, wxstNonTimedStatCount = 15 };
enum wxstOsTimedStatId : uint32_t { wxstOsTimedRequests = 0, wxstOsTimedLatency = 1, wxstOsTimedFailures = 2 };
enum wxstOsNonTimedStatId : uint32_t { wxstOsNonTimedLoad = 0, wxstOsNonTimedSessions = 1 };

// Producers.  (statistic, amount, site, elapsed microseconds): the
// aggregate, then the site's row unless the site is -1.
void    STATISTICS_RECORD_TIMED_x(uint32_t stat, uint64_t amount, int32_t site, uint64_t elapsedUsec);
// The same with notClient (kept out of "HTTP Client Requests").
void    STATISTICS_RECORD_REQUEST_TIMED_x(uint32_t stat, uint64_t amount, int32_t site, uint32_t notClient,
                                          uint64_t elapsedUsec);
// Queues STATISTICS_RECORD_REQUEST_TIMED_x for a Worker thread (applied
// here when the thread layer runs it inline or the pool is gone).
void    wxsmAsyncRecordRequestTimed(uint32_t stat, uint64_t amount, int32_t site, uint32_t notClient,
                                    uint64_t elapsedUsec);
// (statistic, signed delta, site or -1) a non-timed site statistic.
void    STATISTICS_RECORD_GLOBAL_NONTIMED_x(uint32_t stat, int64_t delta, int32_t site);
void    STATISTICS_RECORD_OS_FAILURE_x(int32_t os);
// One answered request and its latency, aggregate and server.
void    STATISTICS_RECORD_OS_LATENCY_x(int32_t os, uint64_t usec);
void    STATISTICS_RECORD_OS_NONTIMED_x(uint32_t stat, int64_t delta, int32_t os);
// The server's own value only; the aggregate stays.
void    STATISTICS_SET_OS_NONTIMED_x(uint32_t stat, int64_t value, int32_t os);

// The block pool of the queued updates.
struct wxsmAsyncReqBlockT {
    wxsmAsyncReqBlockT *next;       // on the free list only
    uint32_t            stat;
    uint64_t            amount;
    int32_t             site;
    uint32_t            notClient;
    uint64_t            elapsedUsec;
};
// The pool (wxsm_async.cpp): its context of usage Lifetime, the free
// list, the blocks made and out, and the mutex over all of them.
struct wxsmAsyncCtxT;
extern wxsmAsyncCtxT wxsmAsyncCtx;
wxsmAsyncReqBlockT *wxsmAsyncAllocARB(void);
void     wxsmAsyncFreeARB(wxsmAsyncReqBlockT *blk);
struct Fiber;
int      wxsmAsyncRequestMethod(Fiber *fiber, void *blk, void *unused2, void *unused3);
// Blocks the pool has made (10 at start, more when more were queued).
uint32_t wxsmAsyncPoolBlocks(void);

// The counter step: a non-negative amount added, a negative one taken off
// (stopping at 0), through the counter interface when the statistic has a
// per-second part; a display pass is requested.
void     wxsmStatsApplyAmount(GStatsT *stat, uint32_t row, int64_t amount);
// Rates of a statistic from its increment ring: the last completed second
// (count / measured length, rounded; 0 for a length of 0), the ten
// completed seconds (their sum, and their total length in *seconds), and
// the current rate over those ten seconds (rounded; 0 for a length of 0).
uint64_t wxsmStatsLastSecRate(const GStatsT *stat);
uint64_t wxsmStatsTenSecondTotal(const GStatsT *stat, double *seconds);
uint64_t wxsmStatsCurrentRate(const GStatsT *stat);

// Site statistics.
void     Statistics_timedAggSiteStatsUpdate(uint32_t id, int64_t amount, uint64_t elapsed, uint32_t notClient);
void     Statistics_timedPerSiteStatsUpdate(uint32_t id, uint32_t row, int64_t amount, int64_t elapsed,
                                            uint32_t notClient);
void     Statistics_nontimedAggSiteStatsUpdate(uint32_t id, int64_t amount);
void     Statistics_nontimedPerSiteStatsUpdate(uint32_t id, uint32_t row, int64_t amount);
void     Statistics_AdjustCacheHit(int64_t amount);
void     Statistics_AdjustNCM(int64_t amount);
// id 2: the front end's connection count for any row.
int64_t  Statistics_nontimedStatsGet(uint32_t id, int32_t row);
int64_t  Statistics_nontimedPerHostStatsGetGlobal(uint32_t id, int32_t row);
int64_t  Statistics_nontimedAggSiteStatsGet(uint32_t id);
int64_t  Statistics_nontimedPerSiteStatsGet(uint32_t id, int32_t row);
int64_t  Statistics_nontimedPerSiteStatsGetGlobalMax(uint32_t id, int32_t row);
int64_t  Statistics_nontimedAggSiteStatsGetMax(uint32_t id);
int64_t  Statistics_nontimedPerSiteStatsGetMax(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetLastSec(uint32_t id, int32_t row);
uint64_t Statistics_timedAggSiteStatsGetLastSec(uint32_t id, uint32_t slot);
uint64_t Statistics_timedPerSiteStatsGetLastSec(uint32_t id, int32_t row, uint32_t slot);
uint64_t Statistics_timedStatsGetMaxPerSec(uint32_t id, int32_t row);
uint64_t Statistics_timedAggSiteStatsGetMaxPerSec(uint32_t id);
uint64_t Statistics_timedPerSiteStatsGetMaxPerSec(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetSinceStart(uint32_t id, int32_t row);
uint64_t Statistics_timedAggSiteStatsGetSinceStart(uint32_t id);
uint64_t Statistics_timedPerSiteStatsGetSinceStart(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetSinceReset(uint32_t id, int32_t row);
uint64_t Statistics_timedAggSiteStatsGetSinceReset(uint32_t id);
uint64_t Statistics_timedPerSiteStatsGetSinceReset(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetAvgSinceStart(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetAvgSinceReset(uint32_t id, int32_t row);
uint64_t Statistics_timedStatsGetNow(uint32_t id, int32_t row);
void     timedAggSiteStatsXInit(uint32_t group);
void     timedPerSiteStatsXInit(uint32_t group);
void     nontimedAggSiteStatsXInit(uint32_t group);
void     nontimedPerSiteStatsXInit(uint32_t group);

// Origin-server statistics.
void     Statistics_timedAggHostStatsUpdate(uint32_t id, int64_t amount);
void     Statistics_timedPerHostStatsUpdate(uint32_t id, int32_t row, int64_t amount);
void     Statistics_nontimedAggHostStatsUpdate(uint32_t id, int64_t amount);
void     Statistics_nontimedPerHostStatsUpdate(uint32_t id, int32_t row, int64_t amount);
void     Statistics_nontimedPerHostStatsSet(uint32_t id, int32_t row, int64_t value);
// Resets the server's requests, failures, latency, load and sessions.
void     Statistics_OsStatsReset(int32_t row);
int64_t  Statistics_nontimedPerHostStatsGet(uint32_t id, int32_t row);
int64_t  Statistics_nontimedPerHostStatsGetMax(uint32_t id, int32_t row);
uint64_t Statistics_timedPerHostStatsGetLastSec(uint32_t id, int32_t row);
uint64_t Statistics_timedPerHostStatsGetNow(uint32_t id, int32_t row);
uint64_t Statistics_timedPerHostStatsGetTotalNow(uint32_t id, int32_t row);
// The count since start (id 0 requests, 1 latency in microseconds, 2 failures).
uint64_t Statistics_timedPerHostStatsGetSinceStart(uint32_t id, int32_t row);
// The average latency per request over the ten completed seconds, in
// microseconds; 0.0 without requests.
double   Statistics_timedPerHostStatsGetLatencyNow(int32_t row);
uint64_t Statistics_timedPerHostStatsGetMax(uint32_t id, int32_t row);
// Per second since the server's averages started (id 0, 2); id 1 the
// average latency per request in microseconds.
uint64_t Statistics_timedPerHostStatsGetAvg(uint32_t id, int32_t row);
int      nontimedPerHostStatsXHostDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                      uint32_t len);
int      nontimedPerHostStatsXPortDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                      uint32_t len);
int      nontimedPerHostStatsXSSLVDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                      uint32_t len);
int      nontimedPerHostStatsXStateDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                       uint32_t len);
int      nontimedPerHostStatsXUpTimeDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                        uint32_t len);
int      nontimedPerHostStatsXUpTimePctDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                           uint32_t len);
int      nontimedPerHostStatsXMaxLoadDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                         uint32_t len);
// The average latency per request in milliseconds ("%llu.%03llu").
int      timedPerHostStatsXAvgLatencyDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, const char *text,
                                         uint32_t len);
// "%3d.%02d" of up / life in percent (hundredths, 0 for a life of 0).
int      wxsmUpTimePct(char *out, uint32_t size, int64_t up, int64_t life);
// An up time as text ("1 seconds", "1 minute 1 second", "1 hour 0:00
// minutes", "1 day 1:01:01 hours"); the length written.
int      wxsmGetUptime(char *out, uint32_t size, int64_t seconds);
void     timedAggHostStatsXInit(uint32_t group);
void     timedPerHostStatsXInit(uint32_t group);
void     nontimedAggHostStatsXInit(uint32_t group);
void     nontimedPerHostStatsXInit(uint32_t group);

// ---------------------------------------------------------------------------
// The pages of the statistics port (wxsm_pages.cpp)

// The report buffer every page is rendered into: its size from
// STATSMGRREPORTSIZE (((S + 38339) AND NOT (S - 1)) - 40 in 64 bits, S
// 65536 when 0, clamped to 16 MB; 65496 by default) and the length
// rendered so far.
extern char    *pStatsReportBuffer;
extern uint32_t nStatsReportBufferSize;
extern uint32_t nStatsReportBufferLen;
uint32_t wxsmHtmReportSize(uint64_t setting);
void     wxsmHtmStartup(void);
// The page frame: the common head, the "Main" link, the report region of
// nStatsReportBufferSize - 1 bytes at memStatsStart_x and the closing text;
// sent up to its first NUL.
extern const char htmlHead_x[];
extern char    *memStatsHTML_x;
extern uint64_t memFileSize_x;
extern uint64_t memStatsStart_x;
void     wxsmHtmBuildPageFrame(void);
// The used/size footer, the blanks up to size - 2 and the NUL at size - 1;
// the footer alone, when it fits.
void     wxsmHtmFinishPage(char *buf, uint32_t size, uint32_t *len);
void     wxsmHtmAddFooter(char *buf, uint32_t size, uint32_t *len);
// The page entry points: render into the report buffer, copy size - 1
// bytes into page + offset, return the page.
char    *wxsmHtmGetDetailedMgrStats(char *page, uint64_t offset, int32_t group, const wxsmTxT *filter);
char    *wxsmHtmQueryStatsMgr(char *page, uint64_t offset, const wxsmTxT *uri);
char    *wxsmHtmGetDetailedHistTimedStats(char *page, uint64_t offset);
char    *wxsmHtmGetDetailedHistNonTimedStats(char *page, uint64_t offset);
char    *wxsmHtmGetDetailedTopProcessStats(char *page, uint64_t offset);
char    *wxsmHtmGetDetailedStallMsg(uint32_t ring, char *page, uint64_t offset);
char    *Statistics_GetDetailedMemStats(uint32_t *len);
char    *Statistics_GetDetailedMemLog(uint32_t *len, uint32_t category);
const char *Statistics_GetDetailedStatsFrameSet(uint32_t *len);
const char *Statistics_GetDetailedStatsTopFrame(uint32_t *len);
// The renderers (buffer, size, length so far).
char    *wxsmGetStatsMgrReport(char *buf, uint32_t size, uint32_t *len, int32_t group, const wxsmTxT *filter);
char    *wxsmQueryStats(char *buf, uint32_t size, uint32_t *len, const wxsmTxT *uri);
char    *wxsmHtmGetMemoryManagerReport(char *buf, uint32_t size, uint32_t *len);
char    *wxsmHtmGetStatsManagerReport(char *buf, uint32_t size, uint32_t *len, uint32_t category);
// The statistics-log page's trace tables, by their heading; the cache
// server's pages show category n under heading n.
enum wxsmLogTableT : uint32_t {
    wxsmLogTableGeneric = 0,
    wxsmLogTableMemmgr = 1,
    wxsmLogTableStatsMgr = 2,
    wxsmLogTableEventLog = 3,
};
// The statistics-log page of one category of the trace log into buf, its
// table under the heading given, up to and including the frame's end, the
// room of the longest footer kept; the caller finishes the page.
void     wxsmHtmRenderStatsLogPage(char *buf, uint32_t size, uint32_t *len, uint32_t category, uint32_t table);
// The memory page's tables, appended to the page being rendered; a
// duration in seconds as its cells show it ("01:02:05", "01d 01:01:01").
struct wxmmFreeQue;
struct wxmmUsageStatsX;
// What the memory page shows differently in each program, given by the
// program to the one renderer: the size table's columns (a value in whole
// megabytes or as a count), how many usage rows there are and what stands
// for them without a statistics root block, and how a queue's figures are
// read.
struct wxsmMemPageSizeColT {
    const char *head;
    uint64_t (*value)(const wxsmRootBlkT *root);  // root may be null
    uint32_t megabytes;                            // 1: shown as "%uM" of value >> 20
};
struct wxsmMemPageProgramT {
    const wxsmMemPageSizeColT *sizeCols;
    uint32_t                   sizeColCnt;
    uint32_t                   usageRowCnt;
    // 1: without a root block every usage row is shown, nameless and 0;
    // 0: without a root block the usage table has no rows.
    uint32_t zeroRowsWithoutRoot;
    // The usage row whose name is a link, shown as it stands (no such
    // row: usageRowCnt).
    uint32_t linkRow;
    // 1: a queue's figures are its own counters with the threads' cached
    // gets and frees folded in, read under its lock; 0: its statistics row
    // once bound, else its counters, without a lock.
    uint32_t foldQueCounts;
};
// The memory page of a program into buf: the captioned frame and its five
// tables, up to and including the frame's end, the room of the longest
// footer kept; the caller finishes the page.
void     wxsmHtmRenderMemoryPage(const wxsmMemPageProgramT *prog, char *buf, uint32_t size, uint32_t *len);
void     wxsmHtmGenSizeStatsTable(void);
void     wxsmHtmGenUsageStatsTable(void);
void     wxsmHtmGenFreeQueStatsTable(void);
void     wxsmHtmGenGCStatsTable(void);
// The memory given back to the system (the notes that owed a release by
// kind, the releases and what they gave back, the release owed or under
// way and its pages in flight) and the memory file's state.
void     wxsmHtmGenGiveBackStatsTable(void);
void     wxsmHtmGenFreeQueTableRow(const char *name, wxmmFreeQue *q);
int      wxsmHtmDurationText(char *out, uint32_t size, uint64_t seconds);
// The trace-log pages' category links and table heads (the pages write
// their own heads; these serve other callers).
const char *wxmlStatsGetCategoryUrl(uint32_t category);
void     wxmlFormatTablePrologue(uint32_t category, char *buf, uint32_t size, uint32_t *pos);
void     wxmlFormatTableEpilogue(uint32_t category, char *buf, uint32_t size, uint32_t *pos);
char    *wxsmGetHistTimedReport(char *buf, uint32_t size, uint32_t *pos);
char    *wxsmGetHistNonTimedReport(char *buf, uint32_t size, uint32_t *pos);
char    *wxsmGetTopProcessReport(char *buf, uint32_t size, uint32_t *pos);
// The program the top-process report runs; null: /usr/bin/top or /bin/top.
extern const char *wxsmTopCommandPath;
// The menu frame, built once.
extern char    *wxsmStatsMainMenu;
extern uint32_t wxsmStatsMainMenuLen;
int      wxmlStatsGetCategoryHref(uint32_t category, char *buf, uint32_t size);
int      wxsmSortStatsVec(const void *a, const void *b);
int      wxsmSortMsgVec(const void *a, const void *b);
// Short scaled numbers into buffers of at least 25 bytes; the text of a
// 64-bit number in a calloc block the caller frees.
void     PrintBinaryMetric(char *buf, int64_t value);
void     PrintDecimalMetric(char *buf, int64_t value);
char    *PrintLlong2Str(uint64_t value, char **out);
extern const char szDumpStatsMessage[], szCkptStatsMessage[], szIOLoggerStarted[], szIOLoggerStopped[],
    szTraceMemtraceDisabled[], szTraceMemtraceEnabled[], szTraceDumpDone[], emptyOkHtmlReply[];

// The statistics-manager tables (wxsm_cells.cpp, wxsm_table.cpp).  Every
// piece goes into a fixed buffer at a length cursor and the text stays
// NUL-terminated: a literal of n characters only when cursor + n <
// capacity, a formatted piece cut by wxsmSnprintf, a row of the horizontal
// layout built in a 0x8000 scratch and appended whole or not at all.
// Every statistic text, label and caption is HTML-escaped first, and its
// escaped length is what must fit.
//
// Display callback of numeric statistics, derived ones and vector
// elements: group number, a private 64-byte buffer and its size, the cell
// row number and the statistic (its address is that of curSinceReset); the
// characters written, 0 showing "&nbsp;".
typedef int (*wxsm_clbk)(uint32_t grp, char *buf, uint32_t size, uint32_t row, GStatsT *stat);
extern const char szNull_wxsm[];
extern const char szStatsGenericTableStartNonHoriz[];
extern const char szStatsGenericTableStartHoriz[];
extern const char szStatsGenericTableRow[];
// The heading buffer of the horizontal tables (one page renders at a time).
extern char    *pWxsmHdrBuf;
extern uint32_t nWxsmHdrBufLen;
// The display callback the pages pass for a catalogue entry (its member
// number), null for none.
wxsm_clbk wxsmDisplayClbk(uint32_t member);
// Text made safe for a page: & < > " ' as entities, cut before a character
// whose entity would not fit; the length written (out is NUL-terminated
// when size > 0).
uint32_t wxsmHtmlEscape(char *out, uint32_t size, const char *text, uint64_t len);
uint64_t wxsmHtmlEscapedLen(const char *text, uint64_t len);

// Cells (horizontal layout).
void wxsmGenStatsRowHorizWXSM(char *buf, uint32_t cap, uint32_t *cur, GStatsT *stat, uint32_t row, wxsm_clbk fn);
void wxsmGenStatsRowHorizWXSR(char *buf, uint32_t cap, uint32_t *cur, GStatsT *stat, uint32_t row, wxsm_clbk fn);
void wxsmGenStatsRowHorizWXSB(char *buf, uint32_t cap, uint32_t *cur, GTextT *text, uint32_t row, wxsmTextClbk fn);
void wxsmGenStatsRowHorizWXSQ(char *buf, uint32_t cap, uint32_t *cur, wxsmCircQT *ring, uint32_t row,
                              wxsmRingClbk fn);
void wxsmGenStatsRowHorizWXSV(char *buf, uint32_t cap, uint32_t *cur, VStatsT *vec, uint32_t row, wxsm_clbk fn);
void wxsmFormatGStat(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *stat);
void wxsmHtmlWXSB(wxsmTextClbk fn, char *buf, uint32_t cap, uint32_t row, const GTextT *text, uint32_t *cur);
void wxsmHtmlWXSQ(wxsmRingClbk fn, char *buf, uint32_t cap, uint32_t row, const wxsmCircQMsgT *slot, uint32_t index,
                  uint32_t *cur);
void wxsmHtmlWXSM(uint32_t grp, wxsm_clbk fn, char *buf, uint32_t cap, uint32_t row, GStatsT *stat, uint32_t *cur);
void wxsmGenStatsRowHorizTimed(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *stat);
void wxsmGenStatsRowHorizTimedWXSV(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *stat);
void wxsmGenStatsRowHorizRps(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *stat);
void wxsmGenStatsRowHorizRpsWXSV(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *stat);
// Cells and headings of the vertical layout; title is the left cell.
void wxsmGenStatsRowVertWXSM(char *buf, uint32_t cap, uint32_t *cur, GStatsT *stat, uint32_t row, wxsm_clbk fn,
                             const char *title);
void wxsmGenStatsRowVertWXSR(char *buf, uint32_t cap, uint32_t *cur, GStatsT *stat, uint32_t row, wxsm_clbk fn,
                             const char *title);
void wxsmGenStatsRowVertWXSB(char *buf, uint32_t cap, uint32_t *cur, GTextT *text, uint32_t row, wxsmTextClbk fn,
                             const char *title);
void wxsmGenStatsRowVertWXSQ(char *buf, uint32_t cap, uint32_t *cur, wxsmCircQT *ring, uint32_t row,
                             wxsmRingClbk fn, const char *title);
void wxsmGenStatsRowVertWXSV(char *buf, uint32_t cap, uint32_t *cur, VStatsT *vec, uint32_t row, wxsm_clbk fn,
                             const char *title);
void wxsmGenStatsVertHeader(const wxsmGrpHdrT *hdr, char *buf, uint32_t cap, uint32_t *cur, const char *title);
void wxsmGenStatsHorizHeaderPut(const GStatsT *stat, char *buf, uint32_t cap, uint32_t *cur);
void wxsmGenStatsHorizHeaderPutWXSV(const VStatsT *vec, char *buf, uint32_t cap, uint32_t *cur);
// The caption's common arguments: mode word, record count, "Reset" or
// "Start", the time of the last pass and the uptime.
struct wxsmCaptionT {
    const char *mode;
    int         records;
    const char *since;
    char        time[80];
    char        uptime[128];
    int         uptimeLen;
};
void wxsmCaptionInit(wxsmCaptionT *c);

// Tables.  The heading cells of a group's horizontal table into buf; the
// description cell opening a row (bound 0x8000 whatever size says).
int  wxsmGenStatsHorizHeader(uint32_t group, char *buf, uint32_t size);
void wxsmStatsDesc(char *row, uint32_t size, uint32_t *pos, const wxsmTxT *text);
struct wxsmQueryCtxT;
// A group of the catalogue (1 to 61) in the horizontal layout, its rows
// filtered by the compiled query; a single-row VERTICAL group goes to
// wxsmGenStatsRowVert.  The last table is left open.
void wxsmGenStatsRowHoriz(uint32_t group, wxsmQueryCtxT *query, char *out, uint32_t cap, uint32_t *len);
void wxsmGenStatsRowVert(wxsmGrpHdrT *head, uint32_t group, char *out, uint32_t cap, uint32_t *len,
                         const char *title);
// The table of a group (-1 all groups, 0 GenericStats, 1 to 61), filtered
// by the expression (null or empty: every row); nothing at all when the
// expression does not compile.
void wxsmGenStatsTable(char *buf, uint32_t size, uint32_t *pos, int32_t group, const wxsmTxT *expression);
void wxsmGenStatsRowNonHoriz(GStatsT *stat, const char *groupText, int index, const char *descText, wxsm_clbk fn,
                             char *buf, uint32_t size, uint32_t *pos);
// 1 when an answer text is XML: longer than 2 characters and holding
// "<?xml ".
int     wxsurlResultXML(const char *reply);

// ---------------------------------------------------------------------------
// The statistics port.  A request comes as this record and leaves its
// answer in it for the front end to draft; an answer made on the
// connection's fiber (pages in turn, the re-reads, the fiber path) is
// pending until wxstFinishStatisticsRequest.

struct wxfeCtxT;
struct wxnetBinAddrT;

// Internal response types the answer asks for.
enum : uint32_t {
    wxstRespNone = 0, wxstRespOk = 1, wxstRespUnauthorized = 10, wxstRespForbidden = 11, wxstRespNotFound = 14,
    // The answer is made on the request's fiber: the front end answers in
    // its statistics state through wxstFinishStatisticsRequest.
    wxstRespPending = 100,
    // 503: the XML protocol's queue is full (message 11505).
    wxstRespBusy = 21
};

// The media types of the statistics port's answers.
struct wxtx;
extern const wxtx WXTX_MIME_TEXT_HTML;
extern const wxtx WXTX_MIME_TEXT_XML;

// What the URI asks for.
enum : uint32_t {
    wxstHandlerNotFound = 0,
    wxstHandlerConfigReread = 1,        // "/config_reread"
    wxstHandlerAuditReread = 2,         // "/auditconfig_reread"
    wxstHandlerEventLogRollOver = 3,    // "/eventlog_rollover"
    wxstHandlerAccessLogRollOver = 4,   // "/accesslog_rollover"
    wxstHandlerFrameSet = 5,            // "/show_details", "/" without a body
    wxstHandlerTopFrame = 6,            // "/stats_topframe"
    wxstHandlerMainFrame = 7,           // "/stats_mainframe"
    wxstHandlerMemPage = 8,             // "/stats_mem"
    wxstHandlerGroupPage = 9,           // "/stats_mgr" and a group's number or NAME
    wxstHandlerActiveMsg = 10,          // "/active_msg"
    wxstHandlerStallMsg = 11,           // "/stall_msg"
    wxstHandlerStatsMgr = 12,           // "/stats_mgr"
    wxstHandlerHistTimed = 13,          // "/hist_timed_stats"
    wxstHandlerHistNonTimed = 14,       // "/hist_nontimed_stats"
    wxstHandlerTopProcess = 15,         // "/top_process"
    wxstHandlerQev = 16,                // "/qev0/Spy", "/qev1/Spy" (prefix, any case)
    wxstHandlerTraceLog = 17,           // "/stats_log0" to "/stats_log3"
    wxstHandlerReset = 18,              // "/reset_stats", "/reset_timed_stats" (prefix, any case)
    wxstHandlerUnreset = 19,            // "/unreset_stats", "/unreset_timed_stats"
    wxstHandlerQuery = 20,              // "/stats_query" (prefix, any case)
    wxstHandlerDumpStats = 21,
    wxstHandlerCkptStats = 22,
    wxstHandlerStartIoLogger = 23,
    wxstHandlerStopIoLogger = 24,
    wxstHandlerDisableMemtrace = 25,
    wxstHandlerEnableMemtrace = 26,
    wxstHandlerTraceDump = 27,
    wxstHandlerXmlStats = 28,           // "/global_stats", "/site_stats", "/health_stats", "/" with a body
    wxstHandlerCacheDump = 29           // "/cache_dump" and anything after it
};

// The answer to "/config_reread" and "/auditconfig_reread", written by
// the cache server's re-read and read by the administration server's
// Apply: the prefix, a status text, the trailer.  A status text that
// begins with the failure word says that no change was applied.
#define WXST_REREAD_PREFIX "<HTML><BODY><HR>"
#define WXST_REREAD_FAIL "Fail "
#define WXST_REREAD_TRAILER "</HTML>"

// The status text of a re-read answer of length bytes (body NUL-ended):
// what follows the prefix and the failure word when there is one, up to
// the body's end, the trailer included as the administration pages show
// it.  *failed is 1 when the status text begins with the word, its blank
// or not (a status that begins "Fail" is never taken for a success), else
// 0.  Null when the body does not begin with the prefix and end with the
// trailer.
inline const char *wxstRereadAnswerText(const char *body, size_t length, int *failed)
{
    const size_t pre = sizeof(WXST_REREAD_PREFIX) - 1, fail = sizeof(WXST_REREAD_FAIL) - 1,
                 trail = sizeof(WXST_REREAD_TRAILER) - 1;
    *failed = 0;
    if (!body || length < pre + trail || memcmp(body, WXST_REREAD_PREFIX, pre) != 0 ||
        memcmp(body + length - trail, WXST_REREAD_TRAILER, trail) != 0)
        return nullptr;
    const char *text = body + pre;
    const size_t status = length - pre - trail;
    if (status >= fail - 1 && memcmp(text, WXST_REREAD_FAIL, fail - 1) == 0) {
        *failed = 1;
        text += status >= fail && text[fail - 1] == WXST_REREAD_FAIL[fail - 1] ? fail : fail - 1;
    }
    return text;
}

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
    const char          *challenge;    // the 401's "WWW-Authenticate" value (drafted by the check)
    // The user the credential check authenticated, null when none; the
    // audit records of control commands name it.
    const char          *principal;
    // The XML protocol's and the cache dump's state of this request, null
    // until the first step (wxsm_xml.cpp).
    struct wxstXmlReqT  *xml;
    // The subnet and the credentials passed when the request's head
    // arrived (wxstCheckStatisticsHead): they are not checked again.
    uint32_t             headChecked;
};

// The handler of a URI (the first matching row of the dispatch: exact,
// or prefix with letters in any case where noted), with or without a
// request body; wxstStatsDispatch is the same without a body.
uint32_t wxstStatsDispatchReq(const char *uri, uint32_t len, uint32_t bodyLen);
uint32_t wxstStatsDispatch(const char *uri, uint32_t len);
// 1 when the URI changes state or writes a file (the control commands,
// reset and unreset, the cache dump): it always needs credentials.
int      wxstIsControlCommand(const char *uri, uint32_t len);
// A request on a statistics port: the client subnet (403, audited), then
// the credentials (401 with the administrator challenge) unless a local
// client is exempt and the URI is no control command, then for a control
// command the same-origin check (403, wx_Security_RequestIsSameOrigin),
// then the handler.
// Returns the next front-end state: 12 answered or pending, 21 the answer
// could not be made.
int32_t  wxstProcessStatisticsRequest(wxstStatsReqT *req);
// The same subnet and credential checks on the request's head alone (uri
// and addresses), before any body byte is read: 1 passed, 0 refused with
// respType (and the 401's draft) set as wxstProcessStatisticsRequest sets
// them.
int      wxstCheckStatisticsHead(wxstStatsReqT *req);
// The answer of a request that wxstProcessStatisticsRequest left pending,
// once the frames it pushed ended: 12 answered, 21 the answer could not
// be made.  The answer's text stays until wxstReleaseStatisticsRequest.
int32_t  wxstFinishStatisticsRequest(wxstStatsReqT *req);
void     wxstReleaseStatisticsRequest(wxstStatsReqT *req);
// The frames: a page in its turn, and the fiber path (the re-reads, the
// XML protocol, the cache dump and the 404 of an unknown URI); the
// Worker's render of a group or top-process page.
int32_t  wxsmRequestMethod_x(int32_t state, void **ppArg);
int32_t  wxsmMain_x(int32_t state, void **ppArg);
int      wxsmRequestMethod(Fiber *fiber, void *page, void *unused2, void *unused3);
// The XML protocol and the cache dump (wxsm_xml.cpp, wxsm_xmlurl.cpp,
// wxsm_dump.cpp) are declared below.
// Commands: reset and unreset stamp the reset time; emptyOkHtmlReply.
const char *wxsmResetTimedStats(uint32_t *len);
const char *wxsmUnresetTimedStats(uint32_t *len);
// A trace dump whose reason is the URI.
int      wxsmEvtd(const char *uri, uint32_t len);
int      wxsmEvtdPrintReason(void *uri);

// ---------------------------------------------------------------------------
// Statistics query language: a short expression over the statistics of
// one group, compiled into at most 64 instructions of a value-stack machine
// and run once per row.  The text comes from the network (a page's address,
// an XML request's SUBSET): every step is bounded.

// Opcodes; the same numbers are the token kinds of the tokenizer.
enum wxsmQueryOp : uint32_t {
    wxsmQop_None = 0,
    wxsmQop_ADD = 1, wxsmQop_ASSIGN = 2, wxsmQop_BAND = 3, wxsmQop_CMP = 4, wxsmQop_COMMA = 5,
    wxsmQop_CONSTANT = 6, wxsmQop_DESC = 7, wxsmQop_DIV = 8, wxsmQop_EOL = 9, wxsmQop_EOS = 10,
    wxsmQop_EQ = 11, wxsmQop_FNCT = 12, wxsmQop_GE = 13, wxsmQop_GT = 14, wxsmQop_IOR = 15,
    wxsmQop_LAND = 16, wxsmQop_LE = 17, wxsmQop_LOR = 18, wxsmQop_LPAREN = 19, wxsmQop_LT = 20,
    wxsmQop_MOD = 21, wxsmQop_MUL = 22, wxsmQop_NEG = 23, wxsmQop_NEQ = 24, wxsmQop_NOT = 25,
    wxsmQop_POINTER = 26, wxsmQop_REGISTER = 27, wxsmQop_ROW = 28, wxsmQop_ROWCOUNT = 29,
    wxsmQop_RPAREN = 30, wxsmQop_SHL = 31, wxsmQop_SHR = 32, wxsmQop_SUB = 33, wxsmQop_VARIABLE = 34,
    wxsmQop_XOR = 35,
    wxsmQopCount = 36
};

// Value types: a number (unsigned 64-bit), a counted text (borrowed), a
// reference to a register; 0 only in a register never assigned.
enum : uint32_t { wxsmQvNone = 0, wxsmQvNumber = 1, wxsmQvText = 2, wxsmQvRegister = 3 };

struct wxsmQueryValueT {
    uint32_t    type;
    uint64_t    value;      // a number; a text's length; a register 0 (A) to 25 (Z)
    const char *text;       // a text's bytes, not owned, not necessarily NUL-terminated
};

struct wxsmQueryIdentT {
    wxsmTxT         name;   // into the expression
    uint32_t        kind;   // wxsmQop_DESC, _ROW, _ROWCOUNT or _VARIABLE
    wxsmQueryValueT value;
    uint32_t        member; // wxsmMemberId of a VARIABLE; 0 otherwise
};

struct wxsmQueryInstT {
    wxsmQueryInstT *next;
    uint32_t        opcode;
    wxsmQueryValueT operand;
};

inline constexpr uint32_t wxsmQueryMaxIdents = 16;
inline constexpr uint32_t wxsmQueryMaxInsts = 64;
inline constexpr uint32_t wxsmQueryStackSize = 64;
inline constexpr uint32_t wxsmQueryRegisters = 26;
// A pattern of "matches" longer than this is an error of the query.
inline constexpr uint32_t wxsmQueryMaxPattern = 256;

struct wxsmQueryRegexT;

// One query from preparation to release; the caller owns the record (an
// automatic variable of the function that renders or answers one group)
// and keeps the expression text unchanged until the release.
struct wxsmQueryCtxT {
    wxmmCtx         *memCtx;        // the instructions
    wxmmCtx         *rowPool;       // texts made while one row is evaluated
    uint32_t         inUse;
    uint32_t         compiled;
    uint32_t         stmtEnd;       // the current token ended a statement
    uint32_t         selectAll;     // empty expression: every row, unevaluated
    uint32_t         argDepth;      // function-argument nesting while parsing
    uint32_t         nestDepth;     // primaries being parsed inside each other
    uint32_t         group;         // wxsmGroupNo
    int32_t          rowNumber;     // ROW
    int32_t          rowCount;      // ROWCOUNT; the caller may store into it between rows
    const void      *rowArray;      // the rows that hold the current row, or none
    uint32_t         rowIndex;
    wxsmQueryRegexT *regex;         // the pattern of "matches", kept while its text stays the same
    wxsmQueryValueT  registers[wxsmQueryRegisters];
    wxsmQueryIdentT  idents[wxsmQueryMaxIdents];
    uint32_t         identCount;
    wxsmQueryInstT  *firstInst;
    wxsmQueryInstT  *lastInst;
    uint32_t         instCount;
    wxsmQueryValueT  stack[wxsmQueryStackSize];
    uint32_t         stackDepth;
    wxsmTxT          expression;
    const char      *end;
    const char      *cursor;
    uint32_t         tokenKind;
    wxsmQueryValueT  tokenValue;
    uint32_t         errorCode;     // the first query error since the last reset
    char             errorText[128];
};

// A built-in function: takes its arguments off the stack (last argument
// first) and fills the result, which it returns.
typedef wxsmQueryValueT *(*wxsmQueryFnctT)(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
struct wxsmQueryFnctRowT {
    uint64_t       nameLen;
    const char    *name;
    wxsmQueryFnctT fnct;            // null ends the table
};
extern const wxsmQueryFnctRowT wxsmQueryBuiltinFnctTable[9];

struct wxsmQueryKeywordT {
    uint32_t kind;                  // wxsmQop_ROW, _ROWCOUNT, _DESC; _VARIABLE ends the vector
    uint32_t valueKind;
    wxsmTxT  name;
};
extern const wxsmQueryKeywordT wxsmQueryKeywordVec[4];
// Opcode names as the instruction listing prints them, by opcode (entry 0
// empty).
extern const wxsmTxT InstName[wxsmQopCount];

// The query lock: around the allocations and releases of query memory.
void    wxsmQueryStartup(void);
void    wxsmQueryShutdown(void);
void    wxsmQueryInitCtx(wxsmQueryCtxT *ctx, uint32_t group);
// 0 compiled (an empty or missing expression included: every row is then
// selected), 2 not.
int32_t wxsmQueryCompile(wxsmQueryCtxT *ctx, const wxsmTxT *expression);
int32_t wxsmQueryFreeCtx(wxsmQueryCtxT *ctx);
// Reports the first error of a compile or a row: message number and its
// format's arguments.
void    wxsmQueryFatalError(wxsmQueryCtxT *ctx, uint32_t msgNo, ...);
void    wxsmQueryDumpInstructions(wxsmQueryCtxT *ctx);
void    wxsmQueryDumpInst(wxsmQueryCtxT *ctx, const wxsmQueryInstT *inst, const wxsmTxT *name, uint32_t pos);
void    wxsmQueryDumpRegisters(wxsmQueryCtxT *ctx);
void    wxsmQueryDumpIdentifiers(wxsmQueryCtxT *ctx);

// Tokenizer and parser.
void    wxsmQueryCompilerGetToken(wxsmQueryCtxT *ctx);
int     wxsmQueryCompilerIsBinaryOp(wxsmQueryCtxT *ctx);
int     wxsmQueryCompilerIsRegister(wxsmQueryCtxT *ctx);
int     wxsmQueryCompilerIsOctDigit(int c);
int     wxsmQueryCompilerIsHexDigit(int c);
int     wxsmQueryCompilerIsMember(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident, uint32_t identCount);
void    wxsmQueryParseExpression(wxsmQueryCtxT *ctx);
int     wxsmQueryParsePrimary(wxsmQueryCtxT *ctx);
int     wxsmQueryParseOpPrimary(wxsmQueryCtxT *ctx, int32_t minLevel, int category);
void    wxsmQueryGenInst(wxsmQueryCtxT *ctx, uint32_t opcode, wxsmQueryValueT operand);

// Interpreter.  The row array is the group's rows (row 0's header first),
// the row number what ROW yields, the row index the row's place.
int32_t          wxsmQuerySelectRow(wxsmQueryCtxT *ctx, const void *rowArray, int32_t rowNumber, uint32_t rowIndex);
int32_t          wxsmQueryExecute(wxsmQueryCtxT *ctx, const void *rowArray, int32_t rowNumber, uint32_t rowIndex,
                                  wxsmQueryValueT *result);
wxsmQueryValueT *wxsmQueryInterpreter(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
void             wxsmQueryPushValue(wxsmQueryCtxT *ctx, const wxsmQueryValueT *value);
wxsmQueryValueT *wxsmQueryPopValue(wxsmQueryValueT *out, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryEvaluateIdentifier(wxsmQueryValueT *out, wxsmQueryCtxT *ctx, const wxsmQueryInstT *inst);
void             wxsmQueryEvaluateMember(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident);
void             wxsmQueryEvaluateRowDesc(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident);
// The group of a NAME (trailing blanks dropped, exact comparison); 0 when
// none matches.
uint32_t         wxsmQueryGroupID(const wxsmTxT *name);

wxsmQueryValueT *wxsmQueryBuiltin_min(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_max(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_substring(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_startswith(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_matches(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_length(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_column(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);
wxsmQueryValueT *wxsmQueryBuiltin_numcols(wxsmQueryValueT *result, wxsmQueryCtxT *ctx);

// ---------------------------------------------------------------------------
// The XML statistics protocol: MQSTATS documents posted to the statistics
// port (or the built-in request for "/global_stats", "/site_stats" and
// "/health_stats"), answered in place one top-level GROUP per fiber step
// while the request holds statsSemaphore.  Documents come from the
// network: the parser takes "mqstats.dtd" from the built-in table by its
// file name and refuses every other external DTD or entity and any
// internal subset.

struct VezCtx;
struct VezNode;
struct wxtx;

// States the request engine returns to the fiber path.
enum : int32_t {
    wxstXmlWaiting = 9,     // queued on statsSemaphore: the fiber sleeps, the step is retried
    wxstXmlAgain = 10,      // one group answered; call again
    wxstXmlReady = 11,      // the answer is in the request (wxsurlPickupResult)
    wxstXmlBusy = 14        // 15 requests already wait: 503 and message 11505
};

// The request's state: its memory context (StatsRequest) holds all of it.
struct wxstXmlReqT {
    wxmmCtx  *memCtx;
    char     *answer;        // NUL-terminated, in memCtx
    VezNode  *root;          // the parsed request's document element
    VezNode  *nextGroup;     // the next top-level GROUP to answer
    int32_t   holding;       // holds statsSemaphore and queryStatsCtx
    int32_t   parsed;
    void     *work;          // the URL statistics' or the dump's step record while it runs
    int32_t   workKind;      // wxstXmlWork*
};
enum : int32_t { wxstXmlWorkUrl = 1, wxstXmlWorkDump = 2 };

// The one document context of every XML statistics request (made on
// first use; cleaned, never discarded, when a request ends).
extern VezCtx *queryStatsCtx;
VezCtx  *wxstXmlContext(void);
// 1 when the text may be parsed: no internal DTD subset and no entity
// declaration (an MQSTATS request needs neither).
int      wxstXmlTextAcceptable(const char *text, uint32_t len);

// One step of the request (the states above).
int32_t  Statistics_GetGlobalStats(wxstStatsReqT *req);
// The request ends: on any path (answered, aborted, the client gone) the
// semaphore is posted when held, queryStatsCtx cleaned, a running URL walk
// or dump released, and the request's memory freed.  Safe to call twice.
void     Statistics_EndGlobalStats(wxstStatsReqT *req);
// The answer left in the request as a type-1 answer (text/xml when it is
// XML, else text/html): sets respType, text and textLen.
void     wxsurlPickupResult(wxstStatsReqT *req);

// Group resolution and site selection.
void     x_wxstGetGroupStats(VezCtx *ctx, VezNode *root, VezNode *group);
int32_t  x_wxstGetSiteIndex(VezCtx *ctx, VezNode *group);
int32_t  Statistics_ValidateSiteIndex(int32_t index);
// The group table: 29 names and an empty last row.
struct wxstXmlGroupRowT {
    char     name[100];
    uint32_t id;
};
extern const wxstXmlGroupRowT statistics_statsXMLGroup[30];

// Element routines shared by every answer (to append is to insert as the
// parent's last child).
void     Statistics_SetEntryNumValue(VezCtx *ctx, VezNode *entry, uint64_t value);
void     Statistics_SetEntryStrValue(VezCtx *ctx, VezNode *entry, const char *text);
VezNode *Statistics_InsertEntryNode(VezCtx *ctx, VezNode *parent, const char *name, uint64_t value);
VezNode *Statistics_InsertEntryNodeStr(VezCtx *ctx, VezNode *parent, const char *name, const char *text);
VezNode *Statistics_InsertEntryNodeWxtx(VezCtx *ctx, VezNode *parent, const char *name, const wxtx *text);
VezNode *Statistics_InsertGroupNode(VezCtx *ctx, VezNode *parent, const char *name);
// The element's attribute text, null when it has none.
const char *wxstXmlAttr(const VezNode *node, const char *name);
// The first direct child element with that tag (and NAME, when given).
VezNode *wxstXmlChild(VezNode *parent, const char *tag, const char *name);

// Cluster accessors from the configuration.
uint32_t    wxsmGetClusterMemberCount(void);
const char *wxsmGetClusterName(void);
uint32_t    wxsmGetClusterCfgChecksum(void);
uint32_t    wxsmGetClusterRunningChecksum(void);

// The site and origin-server groups (timed site statistic id, non-timed
// id, or the aggregates).
void     x_wxstGetTimedStats(VezCtx *ctx, VezNode *group, uint32_t id, int32_t site);
void     x_wxstGetNonTimedStats(VezCtx *ctx, VezNode *group, uint32_t id, int32_t site);
void     x_wxstGetHitsStats(VezCtx *ctx, VezNode *group, int32_t site);
void     x_wxstGetMissesStats(VezCtx *ctx, VezNode *group, int32_t site);
void     x_wxstGetErrorStats(VezCtx *ctx, VezNode *group, int32_t site);
void     x_wxstGetAppSrvrStats(VezCtx *ctx, VezNode *group);
// The average latency of an origin server in seconds (0.0 without requests).
double   x_wxstGetOsLatencyAvg(int32_t server);

// Catalogue groups answered through the query language.  A NAME that is
// a number answers group NAME - 1000 and its SUBSET is compiled against
// that group; a SUBSET that does not compile marks the GROUP with an
// ERROR attribute holding the compiler's text and keeps the ENTRYs.
int32_t  wxsmQuery(int32_t id, const char *expression, VezCtx *ctx, VezNode *root, VezNode *group);
int32_t  wxsmQueryQueryGroup(int32_t group, const char *name, const char *expression, VezCtx *ctx, VezNode *root,
                             VezNode *element);
int      wxsmQueryValidEntry(VezCtx *ctx, VezNode *entryList, const wxsmTxT *name);
VezNode *wxsmQueryInsertGroupNode(VezCtx *ctx, VezNode *parent, const char *name);

// URL statistics and caching rules (wxsm_xmlurl.cpp).  wxsurlGetURLStats
// pushes its step function on the request's fiber (it runs to its end
// before the next group); without a fiber it runs whole at once.
void     wxsurlGetURLStats(VezCtx *ctx, VezNode *group, wxstXmlReqT *xreq);
int32_t  wxsurlTopN_x(int32_t state, void **ppArg);
// Gives back what a URL walk or dump of the request still holds.
void     wxsurlReleaseWork(wxstXmlReqT *xreq);
void     wxsurlGetCacheabilityRule(VezCtx *ctx, VezNode *group);
// The URL statistics' work record, its slots, and the entry types.
enum : uint32_t {
    wxsurlTypeEmpty = 0, wxsurlTypeNotCached = 1, wxsurlTypeCached = 2, wxsurlTypeHttpValidation = 3,
    wxsurlTypeZkvValidation = 4, wxsurlTypeAll = 5
};
extern const char UrlStatsTypeNames[6][32];
extern const char ExpTypeStatsName_x[4][16];
extern const char MimeExpTypeStatsName_x[4][12];
// The popularity counter halved once per 2^20 ticks since the last hit; 0
// after 32 or more halvings.
uint32_t wxsurlScore(uint32_t popularity, int64_t lastHit, int64_t now);
// A POST body or key part shown in an answer or the dump: the body as
// "..." unless POST-body logging is on; cookie and session values masked
// as "name=***".  Into out (size bytes with the NUL); the length.
uint32_t wxsurlMaskedText(const wxtx *text, int isPostBody, char *out, uint32_t size);

// The cache-contents dump (wxsm_dump.cpp): "/cache_dump" or
// "/cache_dump?<dir>": the answer "SUCCESS" or "Error opening or writing
// to <path>.".  Needs the administrator's credentials; the file is created
// 0600 without following a link at its name, only in an existing
// directory (a relative one is taken under the log directory), and written
// one slice of the cache at a time.
int32_t  wxsurlCacheDump(wxstStatsReqT *req);
int32_t  wxsurlCD_x(int32_t state, void **ppArg);
// Closes the dump's file and frees its record.
void     wxsurlCD_Release(void *dump);
// The walks of one slice (mode 0 rank, 1 dump a line) from *pos; 1 when
// the table's end was reached.
int      wxsurlTraverseCachedDocs(uint32_t mode, void *work, uint64_t *pos, uint32_t slice);
int      wxsurlTraverseNonCacheable(uint32_t mode, void *work, uint64_t *pos, uint32_t slice);
// The slot of a ranked list.
struct wxsurlSlotT {
    uint32_t            type;
    uint32_t            score;
    struct wxcaDocT    *doc;
    struct wxcancEntryT *nc;
    struct wxcaVerT    *ver;
    struct wxcaDocBufListT *list;   // the version's buffer list, one reference held
};
// The head both walks' work records share: the two ranked lists.
struct wxsurlWorkHeadT {
    wxsurlSlotT *cached;
    uint32_t     cachedCap;
    wxsurlSlotT *nonCached;
    uint32_t     nonCachedCap;
};

#endif
