// The statistics port's request dispatch: the address and credential
// checks, then the answer by URI: the frame set, its top frame and menu
// frame, the pages, the control commands and the monitoring reporter; the
// re-reads, the XML protocol, the cache dump and every unknown URI on the
// connection's fiber.
//
// Every page is rendered into the one report buffer and page frame, so
// pages take turns: a page request holds the turn from its render until
// its page has been copied out of the frame, and later ones wait on the
// page-request record.  Group pages and the top-process page render on a
// Worker thread while the MainService thread goes on; a request whose
// client went away while its Worker renders keeps the turn until the
// Worker is done, and the Worker then frees it.
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "dynamic/wxdyn.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "qevapp/qevapp.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "statistics/wxsm_repo.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"

namespace {
// The URIs of the statistics port; each is used by its name below.
const wxtx wxstStatsUri[] = {
    {1, const_cast<char *>("/")},
    {13, const_cast<char *>("/show_details")},
    {15, const_cast<char *>("/stats_topframe")},
    {16, const_cast<char *>("/stats_mainframe")},
    {10, const_cast<char *>("/stats_mem")},
    {11, const_cast<char *>("/active_msg")},
    {10, const_cast<char *>("/stall_msg")},
    {10, const_cast<char *>("/stats_mgr")},
    {17, const_cast<char *>("/hist_timed_stats")},
    {20, const_cast<char *>("/hist_nontimed_stats")},
    {12, const_cast<char *>("/top_process")},
    {9, const_cast<char *>("/qev0/Spy")},
    {9, const_cast<char *>("/qev1/Spy")},
    {12, const_cast<char *>("/reset_stats")},
    {18, const_cast<char *>("/reset_timed_stats")},
    {14, const_cast<char *>("/unreset_stats")},
    {20, const_cast<char *>("/unreset_timed_stats")},
    {12, const_cast<char *>("/stats_query")},
    {11, const_cast<char *>("/dump_stats")},
    {11, const_cast<char *>("/ckpt_stats")},
    {15, const_cast<char *>("/start_iologger")},
    {14, const_cast<char *>("/stop_iologger")},
    {17, const_cast<char *>("/disable_memtrace")},
    {16, const_cast<char *>("/enable_memtrace")},
    {10, const_cast<char *>("/tracedump")},
    {18, const_cast<char *>("/eventlog_rollover")},
    {19, const_cast<char *>("/accesslog_rollover")},
    {13, const_cast<char *>("/global_stats")},
    {11, const_cast<char *>("/site_stats")},
    {13, const_cast<char *>("/health_stats")},
    {11, const_cast<char *>("/cache_dump")},
    {14, const_cast<char *>("/config_reread")},
    {19, const_cast<char *>("/auditconfig_reread")},
};
const wxtx &WXTX_URISTATS_ROOT = wxstStatsUri[0];
const wxtx &WXTX_URISTATS_SHOW_DETAILS = wxstStatsUri[1];
const wxtx &WXTX_URISTATS_TOPFRAME = wxstStatsUri[2];
const wxtx &WXTX_URISTATS_MAINFRAME = wxstStatsUri[3];
const wxtx &WXTX_URISTATS_MEM = wxstStatsUri[4];
const wxtx &WXTX_URISTATS_ACTIVE_MSG = wxstStatsUri[5];
const wxtx &WXTX_URISTATS_STALL_MSG = wxstStatsUri[6];
const wxtx &WXTX_URISTATS_STATS_MGR = wxstStatsUri[7];
const wxtx &WXTX_URISTATS_HIST_TIMED = wxstStatsUri[8];
const wxtx &WXTX_URISTATS_HIST_NONTIMED = wxstStatsUri[9];
const wxtx &WXTX_URISTATS_TOP_PROCESS = wxstStatsUri[10];
const wxtx &WXTX_URISTATS_QEV0_STATS_REQ = wxstStatsUri[11];
const wxtx &WXTX_URISTATS_QEV1_STATS_REQ = wxstStatsUri[12];
const wxtx &WXTX_URISTATS_RESET_STATS = wxstStatsUri[13];
const wxtx &WXTX_URISTATS_RESET_TIMED_STATS = wxstStatsUri[14];
const wxtx &WXTX_URISTATS_UNRESET_STATS = wxstStatsUri[15];
const wxtx &WXTX_URISTATS_UNRESET_TIMED_STATS = wxstStatsUri[16];
const wxtx &WXTX_URISTATS_QUERY_STATS = wxstStatsUri[17];
const wxtx &WXTX_URISTATS_DUMP_STATS = wxstStatsUri[18];
const wxtx &WXTX_URISTATS_CKPT_STATS = wxstStatsUri[19];
const wxtx &WXTX_URISTATS_START_IOLOGGER = wxstStatsUri[20];
const wxtx &WXTX_URISTATS_STOP_IOLOGGER = wxstStatsUri[21];
const wxtx &WXTX_URISTATS_DISABLE_MEMTRACE = wxstStatsUri[22];
const wxtx &WXTX_URISTATS_ENABLE_MEMTRACE = wxstStatsUri[23];
const wxtx &WXTX_URISTATS_TRACEDUMP = wxstStatsUri[24];
const wxtx &WXTX_URISTATS_EVENTLOG_ROLLOVER = wxstStatsUri[25];
const wxtx &WXTX_URISTATS_ACCESSLOG_ROLLOVER = wxstStatsUri[26];
const wxtx &WXTX_URISTATS_GLOBAL_STATS = wxstStatsUri[27];
const wxtx &WXTX_URISTATS_SITE_STATS = wxstStatsUri[28];
const wxtx &WXTX_URISTATS_HEALTH_STATS = wxstStatsUri[29];
const wxtx &WXTX_URISTATS_CACHEDUMP = wxstStatsUri[30];
const wxtx &WXTX_URISTATS_CONFIG_REREAD = wxstStatsUri[31];
const wxtx &WXTX_URISTATS_AUDITCONFIG_REREAD = wxstStatsUri[32];
}  // namespace

const wxtx WXTX_MIME_TEXT_HTML = {9, const_cast<char *>("text/html")};
const wxtx WXTX_MIME_TEXT_XML = {8, const_cast<char *>("text/xml")};

namespace {
// Front-end states.
constexpr int32_t kStateRespond = wxfeStRespDecision, kStateCleanup = wxfeStCleanupReq;
// States of the statistics request steps.
constexpr int32_t kStateAbort = -1;

constexpr int kAuditUserLogin = 11;
constexpr int kAuditRowStatsSubnet = 23;


// How a URI is matched.
enum : uint32_t { x_MatchExact = 0, x_MatchPrefixAnyCase = 1 };

struct x_UriRow {
    const wxtx *uri;
    uint32_t    match;
    uint32_t    handler;
};
// In the order of the dispatch: the first row that matches wins.  The
// group and trace-log pages are found by their owners' matchers between
// "/stats_mem" and "/active_msg".
const x_UriRow kUriTable[] = {
    {&WXTX_URISTATS_SHOW_DETAILS, x_MatchExact, wxstHandlerFrameSet},
    {&WXTX_URISTATS_TOPFRAME, x_MatchExact, wxstHandlerTopFrame},
    {&WXTX_URISTATS_MAINFRAME, x_MatchExact, wxstHandlerMainFrame},
    {&WXTX_URISTATS_MEM, x_MatchExact, wxstHandlerMemPage},
    {&WXTX_URISTATS_ACTIVE_MSG, x_MatchExact, wxstHandlerActiveMsg},
    {&WXTX_URISTATS_STALL_MSG, x_MatchExact, wxstHandlerStallMsg},
    {&WXTX_URISTATS_STATS_MGR, x_MatchExact, wxstHandlerStatsMgr},
    {&WXTX_URISTATS_HIST_TIMED, x_MatchExact, wxstHandlerHistTimed},
    {&WXTX_URISTATS_HIST_NONTIMED, x_MatchExact, wxstHandlerHistNonTimed},
    {&WXTX_URISTATS_TOP_PROCESS, x_MatchExact, wxstHandlerTopProcess},
    {&WXTX_URISTATS_QEV0_STATS_REQ, x_MatchPrefixAnyCase, wxstHandlerQev},
    {&WXTX_URISTATS_QEV1_STATS_REQ, x_MatchPrefixAnyCase, wxstHandlerQev},
    {&WXTX_URISTATS_RESET_STATS, x_MatchPrefixAnyCase, wxstHandlerReset},
    {&WXTX_URISTATS_RESET_TIMED_STATS, x_MatchPrefixAnyCase, wxstHandlerReset},
    {&WXTX_URISTATS_UNRESET_STATS, x_MatchPrefixAnyCase, wxstHandlerUnreset},
    {&WXTX_URISTATS_UNRESET_TIMED_STATS, x_MatchPrefixAnyCase, wxstHandlerUnreset},
    {&WXTX_URISTATS_QUERY_STATS, x_MatchPrefixAnyCase, wxstHandlerQuery},
    {&WXTX_URISTATS_DUMP_STATS, x_MatchExact, wxstHandlerDumpStats},
    {&WXTX_URISTATS_CKPT_STATS, x_MatchExact, wxstHandlerCkptStats},
    {&WXTX_URISTATS_START_IOLOGGER, x_MatchExact, wxstHandlerStartIoLogger},
    {&WXTX_URISTATS_STOP_IOLOGGER, x_MatchExact, wxstHandlerStopIoLogger},
    {&WXTX_URISTATS_DISABLE_MEMTRACE, x_MatchExact, wxstHandlerDisableMemtrace},
    {&WXTX_URISTATS_ENABLE_MEMTRACE, x_MatchExact, wxstHandlerEnableMemtrace},
    {&WXTX_URISTATS_TRACEDUMP, x_MatchExact, wxstHandlerTraceDump},
    {&WXTX_URISTATS_EVENTLOG_ROLLOVER, x_MatchExact, wxstHandlerEventLogRollOver},
    {&WXTX_URISTATS_ACCESSLOG_ROLLOVER, x_MatchExact, wxstHandlerAccessLogRollOver},
};

// What the fiber path does with a URI.
const x_UriRow kFiberTable[] = {
    {&WXTX_URISTATS_GLOBAL_STATS, x_MatchExact, wxstHandlerXmlStats},
    {&WXTX_URISTATS_SITE_STATS, x_MatchExact, wxstHandlerXmlStats},
    {&WXTX_URISTATS_HEALTH_STATS, x_MatchExact, wxstHandlerXmlStats},
    {&WXTX_URISTATS_CONFIG_REREAD, x_MatchExact, wxstHandlerConfigReread},
    {&WXTX_URISTATS_AUDITCONFIG_REREAD, x_MatchExact, wxstHandlerAuditReread},
};

int x_Exact(const char *uri, uint32_t len, const wxtx &text)
{
    return uri && len == text.len && memcmp(uri, text.ptr, text.len) == 0;
}

int x_PrefixAnyCase(const char *uri, uint32_t len, const wxtx &text)
{
    return uri && len >= text.len && strncasecmp(uri, text.ptr, text.len) == 0;
}

int x_Matches(const x_UriRow &row, const char *uri, uint32_t len)
{
    return row.match == x_MatchExact ? x_Exact(uri, len, *row.uri) : x_PrefixAnyCase(uri, len, *row.uri);
}

// "/cache_dump" by its eleven characters, case-sensitive.
int x_IsCacheDump(const char *uri, uint32_t len)
{
    return uri && len >= WXTX_URISTATS_CACHEDUMP.len &&
           memcmp(uri, WXTX_URISTATS_CACHEDUMP.ptr, WXTX_URISTATS_CACHEDUMP.len) == 0;
}

// The commands that change state or write a file: they need credentials
// even from a local client that the configuration exempts.
const wxtx *const kControlCommands[] = {
    &WXTX_URISTATS_DUMP_STATS,         &WXTX_URISTATS_CKPT_STATS,         &WXTX_URISTATS_CONFIG_REREAD,
    &WXTX_URISTATS_AUDITCONFIG_REREAD, &WXTX_URISTATS_START_IOLOGGER,     &WXTX_URISTATS_STOP_IOLOGGER,
    &WXTX_URISTATS_TRACEDUMP,          &WXTX_URISTATS_EVENTLOG_ROLLOVER,  &WXTX_URISTATS_ACCESSLOG_ROLLOVER,
    &WXTX_URISTATS_DISABLE_MEMTRACE,   &WXTX_URISTATS_ENABLE_MEMTRACE,
};
const wxtx *const kControlPrefixes[] = {&WXTX_URISTATS_RESET_STATS, &WXTX_URISTATS_RESET_TIMED_STATS,
                                        &WXTX_URISTATS_UNRESET_STATS, &WXTX_URISTATS_UNRESET_TIMED_STATS};

// The re-read steps that a statistics request runs from the state the
// starting call returned; 15 done, -1 failed.
int32_t x_RunReread(wxstStatsReqT *req, int32_t state)
{
    switch (state) {
    case wxdynStateAnswerReread:
        return wxdynDynamicDummy(req, 0);
    case wxdynStateAnswerAudit:
        return wxdynDynamicDummy(req, 1);
    default:
        return kStateAbort;
    }
}


// ---------------------------------------------------------------------------
// Page requests and the fiber path

constexpr uint32_t kPageMagic = 0x57585354;   // a live page-request record
constexpr int32_t kStatePreparing = 17, kStateRendering = 16, kStateWorkerDone = 0x7fff;
// States of the fiber path.
enum : int32_t {
    x_MainStart = 0, x_MainDispatch = 9, x_MainXmlStep = 10, x_MainXmlReady = 11, x_MainReread = 12,
    x_MainAudit = 13, x_MainDone = 15
};
// A waiting page request looks again at least this often (seconds), so
// that a turn given back by a Worker without a signal is taken.
constexpr int32_t kTurnRecheckSeconds = 1;

struct wxstPageRequestT {
    uint32_t     magic;
    wxstPageRequestT  *next;           // the requests whose answers are pending
    wxfeCtxT    *feCtx;
    uint32_t     handler;        // wxstHandler*
    int32_t      group;          // a group page's group
    uint32_t     category;       // a trace-log page's category
    char        *uri;            // the URI, NUL-terminated; for a group page percent-decoded
    uint32_t     uriLen;
    wxsmTxT      expr;           // a group page's query expression, into uri
    char        *body;           // the request body, NUL-terminated, or null
    uint32_t     bodyLen;
    int32_t      counted;        // in StatsReqCtx's count
    int32_t      onWorker;       // rendered by a Worker thread
    int32_t      handed;         // handed to the Worker
    int32_t      workerDone;     // 0x7fff once rendered (under x_Mutex)
    int32_t      abandoned;      // the frame was aborted while the Worker renders (under x_Mutex)
    Fiber       *fiber;
    int32_t      answered;       // the answer below is complete
    uint32_t     respType;
    char        *answer;
    uint32_t     answerLen;
    wxstStatsReqT req;           // the fiber path's request (re-reads)
    wxsmFiberReqT prep;          // a group page's preparation on the MainService thread
    int32_t      prepBegun;
};

wxstPageRequestT *x_Pending = nullptr;             // MainService thread only
std::atomic<wxstPageRequestT *> x_TurnHolder{nullptr};
wxtdMutexT x_Mutex;                          // workerDone, abandoned and the Worker's wake
std::atomic<int> x_MutexMade{0};

void x_EnsureMutex(void)
{
    if (x_MutexMade.load(std::memory_order_acquire)) return;
    wxtdMutex_NewF(&x_Mutex, WXMM_COMMENT);
    x_MutexMade.store(1, std::memory_order_release);
}

char *x_Copy(const char *text, uint32_t len)
{
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{len} + 1), nullptr, WXMM_COMMENT));
    if (len) memcpy(p, text, len);
    p[len] = '\0';
    return p;
}

void x_Free(wxstPageRequestT *r)
{
    if (!r) return;
    r->magic = 0;
    wxsmFiberRequestComplete(&r->prep);
    if (r->uri) wxmmFreeF(r->uri, WXMM_COMMENT);
    if (r->body) wxmmFreeF(r->body, WXMM_COMMENT);
    if (r->answer) wxmmFreeF(r->answer, WXMM_COMMENT);
    wxmmFreeF(r, WXMM_COMMENT);
}

void x_Unlink(wxstPageRequestT *r)
{
    for (wxstPageRequestT **pp = &x_Pending; *pp; pp = &(*pp)->next) {
        if (*pp == r) {
            *pp = r->next;
            r->next = nullptr;
            return;
        }
    }
}

wxstPageRequestT *x_New(const wxstStatsReqT *req, uint32_t handler)
{
    wxstPageRequestT *r = static_cast<wxstPageRequestT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxstPageRequestT)), &initValZero_wxmmg, WXMM_COMMENT));
    r->magic = kPageMagic;
    r->feCtx = req->feCtx;
    r->handler = handler;
    r->uri = x_Copy(req->uri ? req->uri : "", req->uri ? req->uriLen : 0);
    r->uriLen = req->uri ? req->uriLen : 0;
    if (req->body && req->bodyLen) {
        r->body = x_Copy(req->body, req->bodyLen);
        r->bodyLen = req->bodyLen;
    }
    r->req = *req;
    r->req.uri = r->uri;
    r->req.body = r->body;
    r->req.bodyLen = r->bodyLen;
    return r;
}

// Answers that a connection left behind (its fiber ended between the
// frame and the answer) go when it asks again.
void x_DropStale(wxfeCtxT *fe)
{
    for (wxstPageRequestT **pp = &x_Pending; *pp;) {
        wxstPageRequestT *r = *pp;
        if (r->feCtx == fe && r->answered) {
            *pp = r->next;
            x_Free(r);
        } else {
            pp = &r->next;
        }
    }
}

void x_SetAnswer(wxstPageRequestT *r, uint32_t respType, const char *text, uint32_t len)
{
    r->respType = respType;
    if (r->answer) wxmmFreeF(r->answer, WXMM_COMMENT);
    r->answer = nullptr;
    r->answerLen = 0;
    if (text && len) {
        r->answer = x_Copy(text, len);
        r->answerLen = len;
    }
    r->answered = 1;
}

// The page of a request, rendered into the page frame (or, for the
// monitoring reporter, the report buffer); NUL-terminated.
const char *x_RenderPage(wxstPageRequestT *r)
{
    uint32_t len = 0;
    switch (r->handler) {
    case wxstHandlerMemPage: return Statistics_GetDetailedMemStats(&len);
    case wxstHandlerGroupPage:
        return wxsmHtmGetDetailedMgrStats(memStatsHTML_x, memStatsStart_x, r->group, r->expr.len ? &r->expr : nullptr);
    case wxstHandlerActiveMsg: return wxsmHtmGetDetailedStallMsg(0, memStatsHTML_x, memStatsStart_x);
    case wxstHandlerStallMsg: return wxsmHtmGetDetailedStallMsg(1, memStatsHTML_x, memStatsStart_x);
    case wxstHandlerStatsMgr: return wxsmHtmGetDetailedMgrStats(memStatsHTML_x, memStatsStart_x, -1, nullptr);
    case wxstHandlerHistTimed: return wxsmHtmGetDetailedHistTimedStats(memStatsHTML_x, memStatsStart_x);
    case wxstHandlerHistNonTimed: return wxsmHtmGetDetailedHistNonTimedStats(memStatsHTML_x, memStatsStart_x);
    case wxstHandlerTopProcess: return wxsmHtmGetDetailedTopProcessStats(memStatsHTML_x, memStatsStart_x);
    case wxstHandlerTraceLog: return Statistics_GetDetailedMemLog(&len, r->category);
    case wxstHandlerQuery: {
        const wxsmTxT uri{r->uriLen, r->uri};
        return wxsmHtmQueryStatsMgr(memStatsHTML_x, memStatsStart_x, &uri);
    }
    case wxstHandlerQev: {
        // The reporter's text lives until its next call; the page is a copy.
        const wxsmTxT uri{r->uriLen, r->uri};
        uint32_t n = 0;
        const char *answer = wxsmGetDetailedQevStats(&uri, &n);
        if (!pStatsReportBuffer) return nullptr;
        if (n > nStatsReportBufferSize - 1) n = static_cast<uint32_t>(nStatsReportBufferSize - 1);
        if (answer && n) memcpy(pStatsReportBuffer, answer, n);
        pStatsReportBuffer[n] = '\0';
        len = n;
        return pStatsReportBuffer;
    }
    default: return nullptr;
    }
}

void x_CopyRendered(wxstPageRequestT *r, const char *text)
{
    x_SetAnswer(r, wxstRespOk, text, text ? static_cast<uint32_t>(strlen(text)) : 0);
}

// The end of a request's turn: the count, the page-activity countdown
// after the last group page of a burst, and the next waiter.
void x_EndTurn(wxstPageRequestT *r)
{
    if (r->counted) {
        r->counted = 0;
        const int32_t left = StatsReqCtx.requestsInProgress.fetch_sub(1) - 1;
        if (left <= 0 && r->handler == wxstHandlerGroupPage)
            StatsReqCtx.activityCountdown.store(60 * static_cast<int64_t>(statistics_timerIntervalsPerSecond));
    }
    wxstPageRequestT *me = r;
    x_TurnHolder.compare_exchange_strong(me, nullptr);
    if (StatsReqCtx.waiters && !CondVar_NoFibers(StatsReqCtx.waiters)) CondVar_Signal(StatsReqCtx.waiters);
}

int x_TakeTurn(wxstPageRequestT *r)
{
    wxstPageRequestT *none = nullptr;
    return x_TurnHolder.compare_exchange_strong(none, r) || none == r;
}

// The frame was aborted (the client went away, the server stops).
void x_AbortPage(wxstPageRequestT *r)
{
    x_EnsureMutex();
    wxtdMutex_WaitForLockF(&x_Mutex, WXMM_COMMENT);
    const int rendering = r->handed && r->workerDone != kStateWorkerDone;
    if (rendering) r->abandoned = 1;
    wxtdMutex_UnlockF(&x_Mutex, WXMM_COMMENT);
    x_Unlink(r);
    if (r->counted) {
        r->counted = 0;
        StatsReqCtx.requestsInProgress.fetch_sub(1);
    }
    if (rendering) return;   // the Worker gives the turn back and frees it
    x_EndTurn(r);
    x_Free(r);
}
}  // namespace

int wxsmRequestMethod(Fiber *, void *arg, void *, void *)
{
    wxstPageRequestT *r = static_cast<wxstPageRequestT *>(arg);
    if (!r || r->magic != kPageMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return 0;
    }
    (void)x_RenderPage(r);
    wxtdMutex_WaitForLockF(&x_Mutex, WXMM_COMMENT);
    r->workerDone = kStateWorkerDone;
    const int orphan = r->abandoned;
    if (!orphan) Async_Wake(r->fiber);
    wxtdMutex_UnlockF(&x_Mutex, WXMM_COMMENT);
    if (orphan) {
        // Nobody copies this page: the turn is free again, and waiting
        // requests see it at their next look.
        wxstPageRequestT *me = r;
        x_TurnHolder.compare_exchange_strong(me, nullptr);
        x_Free(r);
    }
    return 0;
}

int32_t wxsmRequestMethod_x(int32_t state, void **ppArg)
{
    wxstPageRequestT *r = static_cast<wxstPageRequestT *>(*ppArg);
    if (!r || r->magic != kPageMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    switch (state) {
    case ASYNC_STATE_ABORT:
        x_AbortPage(r);
        return ASYNC_STATE_DONE;
    case 0:
        r->workerDone = 0;
        // Only group pages make the statistics pages active (the timing
        // of the log pages and the IFACTIVE rings follow them).
        r->counted = r->handler == wxstHandlerGroupPage ? 1 : 0;
        if (r->counted) StatsReqCtx.requestsInProgress.fetch_add(1);
        [[fallthrough]];
    case kStatePreparing:
        if (!x_TakeTurn(r)) {
            CondVar_WaitWithTimeout(StatsReqCtx.waiters, kTurnRecheckSeconds);
            return kStatePreparing;
        }
        // A group collected on demand (the popular requests walk the cache
        // store) is gathered here, a slice per turn, before the Worker
        // renders it.
        if (r->handler == wxstHandlerGroupPage) {
            const int32_t step = wxsmFiberProcessRequest(r->prepBegun ? kStatePreparing : 0, &r->prep);
            r->prepBegun = 1;
            if (step != ASYNC_STATE_DONE && step != ASYNC_STATE_ABORT) return kStatePreparing;
        }
        [[fallthrough]];
    case kStateRendering: {
        // The page shows every figure counted before it is rendered: the
        // other threads' counts are folded here, on the MainService thread
        // (a Worker never waits for it).
        if (!r->handed) wxsmTcellSync();
        if (!r->onWorker) {
            x_CopyRendered(r, x_RenderPage(r));
            x_EndTurn(r);
            return ASYNC_STATE_DONE;
        }
        Fiber *self = Async_GetCurrentFiber();
        if (!r->handed) {
            r->handed = 1;
            r->fiber = self;
            (void)wxtdThread_DoMethod(wxtdTypeWorker, wxsmRequestMethod, self, r, nullptr, nullptr, 0);
        }
        wxtdMutex_WaitForLockF(&x_Mutex, WXMM_COMMENT);
        const int done = r->workerDone == kStateWorkerDone;
        if (!done) Async_BlockCurrentFiber();
        wxtdMutex_UnlockF(&x_Mutex, WXMM_COMMENT);
        if (!done) return kStateRendering;
        // The page is in the frame and the turn is still this request's.
        x_CopyRendered(r, memStatsHTML_x);
        x_EndTurn(r);
        wxsmFiberRequestComplete(&r->prep);
        return ASYNC_STATE_DONE;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        x_AbortPage(r);
        return ASYNC_STATE_DONE;
    }
}

namespace {
uint32_t x_FiberHandler(const char *uri, uint32_t len, uint32_t bodyLen)
{
    for (const x_UriRow &row : kFiberTable)
        if (x_Matches(row, uri, len)) return row.handler;
    if (bodyLen && x_Exact(uri, len, WXTX_URISTATS_ROOT)) return wxstHandlerXmlStats;
    if (x_IsCacheDump(uri, len)) return wxstHandlerCacheDump;
    return wxstHandlerNotFound;
}

// The fiber path's dispatch: the next state.
int32_t x_MainDispatchStep(wxstPageRequestT *r)
{
    wxstStatsReqT *req = &r->req;
    switch (x_FiberHandler(r->uri, r->uriLen, r->bodyLen)) {
    case wxstHandlerXmlStats: return Statistics_GetGlobalStats(req);
    case wxstHandlerCacheDump: return wxsurlCacheDump(req);
    case wxstHandlerConfigReread: return wxdynDynamic_ConfigFileRead(req);
    case wxstHandlerAuditReread: return wxdynDynamic_AuditReload(req);
    default:
        req->respType = wxstRespNotFound;
        return x_MainDone;
    }
}
}  // namespace

int32_t wxsmMain_x(int32_t state, void **ppArg)
{
    wxstPageRequestT *r = static_cast<wxstPageRequestT *>(*ppArg);
    if (!r || r->magic != kPageMagic) return ASYNC_STATE_DONE;
    wxstStatsReqT *req = &r->req;
    int32_t next = state;
    switch (state) {
    case ASYNC_STATE_ABORT:
        // The client went away or the server stops: the XML request gives
        // the semaphore back and lets go of all it holds.
        Statistics_EndGlobalStats(req);
        x_Unlink(r);
        x_Free(r);
        return ASYNC_STATE_DONE;
    case x_MainStart:
    case x_MainDispatch:
        next = x_MainDispatchStep(r);
        // A re-read pushed its frame: its answer comes in state 12 or 13.
        if (next == x_MainReread || next == x_MainAudit) return next;
        break;
    case x_MainXmlStep:
        next = Statistics_GetGlobalStats(req);
        break;
    case x_MainXmlReady:
        break;
    case x_MainReread:
    case x_MainAudit:
        next = wxdynDynamicDummy(req, state == x_MainAudit ? 1 : 0);
        break;
    default:
        break;
    }
    switch (next) {
    case wxstXmlWaiting:
        // Woken when the semaphore is posted; the dispatch step asks again.
        return x_MainDispatch;
    case wxstXmlAgain:
        return x_MainXmlStep;
    case wxstXmlReady:
        // A dump's or URL walk's frame may still run: it finishes first.
        if (state != x_MainXmlReady && req->xml && req->xml->work) return x_MainXmlReady;
        wxsurlPickupResult(req);
        break;
    case wxstXmlBusy:
        wxlgReport_Inform(11505, wxlgModStats, wxlgSevError);
        req->respType = wxstRespBusy;
        req->text = nullptr;
        req->textLen = 0;
        break;
    default:
        break;
    }
    if (next == kStateAbort) {
        Statistics_EndGlobalStats(req);
        x_SetAnswer(r, wxstRespNone, nullptr, 0);
        return ASYNC_STATE_DONE;
    }
    x_SetAnswer(r, req->respType == wxstRespPending ? wxstRespNone : req->respType, req->text, req->textLen);
    // The answer is copied: the request's XML state goes.
    Statistics_EndGlobalStats(req);
    return ASYNC_STATE_DONE;
}

// ---------------------------------------------------------------------------
// Commands

const char *wxsmResetTimedStats(uint32_t *len)
{
    statistics_resetTimestamp.store(wxdtGetTime());
    wxsmStatsReset();
    if (len) *len = static_cast<uint32_t>(strlen(emptyOkHtmlReply));
    return emptyOkHtmlReply;
}

const char *wxsmUnresetTimedStats(uint32_t *len)
{
    statistics_resetTimestamp.store(wxdtGetTime());
    wxsmStatsUnreset();
    if (len) *len = static_cast<uint32_t>(strlen(emptyOkHtmlReply));
    return emptyOkHtmlReply;
}

int wxsmEvtdPrintReason(void *arg)
{
    const wxsmTxT *uri = static_cast<const wxsmTxT *>(arg);
    wxdgtdWriteCallBack(nullptr, "TraceDump generated for reason: %.*s\n", uri ? static_cast<int>(uri->len) : 0,
                        uri && uri->ptr ? uri->ptr : "");
    return 0;
}

int wxsmEvtd(const char *uri, uint32_t len)
{
    wxsmTxT reason{len, uri};
    return wxdgtd(0, wxsmEvtdPrintReason, &reason);
}

namespace {
int32_t x_AccessLogRollOver(wxstStatsReqT *req)
{
    // The body names the access log; it is read up to its first NUL.
    char *name = nullptr;
    if (req->body && req->bodyLen > 0) {
        name = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(req->bodyLen + 1), nullptr, WXMM_COMMENT));
        memcpy(name, req->body, req->bodyLen);
        name[req->bodyLen] = '\0';
    }
    req->text = wxdynAccessLogRollOver(req, &req->textLen, name);
    if (name) wxmmFreeF(name, WXMM_COMMENT);
    req->respType = wxstRespOk;
    return kStateRespond;
}

int32_t x_Text(wxstStatsReqT *req, const char *text)
{
    req->text = text;
    req->textLen = text ? static_cast<uint32_t>(strlen(text)) : 0;
    req->respType = wxstRespOk;
    return kStateRespond;
}

// The answer of a command, at once.
int32_t x_Command(wxstStatsReqT *req)
{
    switch (req->handler) {
    case wxstHandlerFrameSet: return x_Text(req, Statistics_GetDetailedStatsFrameSet(nullptr));
    case wxstHandlerTopFrame: return x_Text(req, Statistics_GetDetailedStatsTopFrame(nullptr));
    case wxstHandlerMainFrame: return x_Text(req, wxsmStatsMainMenu);
    case wxstHandlerReset: return x_Text(req, wxsmResetTimedStats(nullptr));
    case wxstHandlerUnreset: return x_Text(req, wxsmUnresetTimedStats(nullptr));
    case wxstHandlerDumpStats: {
        // Like the checkpoint, the answer says whether the dump file was
        // written; it holds what the other threads counted before it.
        wxsmTcellSync();
        const bool publishing = (g_wxsmQevCtx.flags.load() & wxsmQevFlagOn) != 0;
        const int dumped = wxsmDumpQev();
        wxsmDumpStatsEventLog();
        if (dumped == 0) return x_Text(req, szDumpStatsMessage);
        return x_Text(req, publishing ? "The statistics information was not dumped: the dump file could not be written\n"
                                      : "The statistics information was not dumped: the monitoring service is off\n");
    }
    case wxstHandlerCkptStats:
        // The answer says what happened: only a written repository is
        // "checkpointed".
        wxsmTcellSync();
        switch (wxsmXmlForcedCheckpoint()) {
        case wxsmXmlCkptWritten: return x_Text(req, szCkptStatsMessage);
        case wxsmXmlCkptOff: return x_Text(req, "The statistics information was not checkpointed: checkpoints are off\n");
        case wxsmXmlReposOff:
            return x_Text(req, "The statistics information was not checkpointed: the repository is off\n");
        default: return x_Text(req, "The statistics information was not checkpointed: the write failed\n");
        }
    case wxstHandlerStartIoLogger:
        if (!globalCfg.diagnostics || !globalCfg.diagnostics->ioLogger)
            return x_Text(req, "The I/O Logging configuration was not started: no I/O logger is configured\n");
        return x_Text(req, wxlgIOLogSwitch(1) == 1
                               ? szIOLoggerStarted
                               : "The I/O Logging configuration was not started: it is already running\n");
    case wxstHandlerStopIoLogger:
        if (!globalCfg.diagnostics || !globalCfg.diagnostics->ioLogger)
            return x_Text(req, "The I/O Logging configuration was not stopped: no I/O logger is configured\n");
        return x_Text(req, wxlgIOLogSwitch(0) == 1
                               ? szIOLoggerStopped
                               : "The I/O Logging configuration was not stopped: it is not running\n");
    case wxstHandlerDisableMemtrace:
        if (wxmmDebugTraceIsOn()) wxmmDisableDebugTraceF();
        return x_Text(req, szTraceMemtraceDisabled);
    case wxstHandlerEnableMemtrace:
        if (!wxmmDebugTraceIsOn()) wxmmEnableDebugTraceF();
        return x_Text(req, szTraceMemtraceEnabled);
    case wxstHandlerTraceDump:
        if (wxsmEvtd(req->uri, req->uriLen) == 0) return x_Text(req, szTraceDumpDone);
        return x_Text(req, "The tracedump file was not generated: no trace-dump file is configured, or it could not "
                           "be written\n");
    case wxstHandlerEventLogRollOver:
        req->text = wxdynEventLogRollOver(req, &req->textLen);
        req->respType = wxstRespOk;
        return kStateRespond;
    case wxstHandlerAccessLogRollOver: return x_AccessLogRollOver(req);
    default: return -1;
    }
}

int x_IsPage(uint32_t handler)
{
    switch (handler) {
    case wxstHandlerMemPage:
    case wxstHandlerGroupPage:
    case wxstHandlerActiveMsg:
    case wxstHandlerStallMsg:
    case wxstHandlerStatsMgr:
    case wxstHandlerHistTimed:
    case wxstHandlerHistNonTimed:
    case wxstHandlerTopProcess:
    case wxstHandlerTraceLog:
    case wxstHandlerQuery:
    case wxstHandlerQev: return 1;
    default: return 0;
    }
}

// The marker of a group page's query expression.
const wxtx ExprDsc = {6, const_cast<char *>("expr=\"")};

// A group page's URI percent-decoded ("+" a blank), and its expression:
// what stands between the marker expr=" and the next double quote (the
// end of the text when none follows).
void x_GroupPageUri(wxstPageRequestT *r)
{
    wxtx src{r->uriLen, r->uri};
    char *out = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{r->uriLen} + 1), nullptr, WXMM_COMMENT));
    wxtx dst{r->uriLen + 1, out};
    (void)wxtxurlDecode(&dst, 1, wxtxurlDecodeForm, &src, 0);
    wxmmFreeF(r->uri, WXMM_COMMENT);
    r->uri = out;
    r->uriLen = static_cast<uint32_t>(strlen(out));
    r->expr = wxsmTxT{0, ""};
    const char *at = strstr(out, ExprDsc.ptr);
    if (!at) return;
    const char *b = at + ExprDsc.len;
    const char *e = strchr(b, '"');
    if (!e) e = out + r->uriLen;
    r->expr = wxsmTxT{static_cast<uint64_t>(e - b), b};
}
}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

uint32_t wxstStatsDispatchReq(const char *uri, uint32_t len, uint32_t bodyLen)
{
    if (!uri) return wxstHandlerNotFound;
    if (x_Exact(uri, len, WXTX_URISTATS_ROOT)) return bodyLen ? wxstHandlerXmlStats : wxstHandlerFrameSet;
    for (const x_UriRow &row : kUriTable) {
        if (row.handler == wxstHandlerActiveMsg) {
            // The owners' matchers stand between "/stats_mem" and the rest.
            if (wxsmStatsGetGroupUrlNum(uri, len) >= 0) return wxstHandlerGroupPage;
        }
        if (row.handler == wxstHandlerQev && wxmlStatsGetCategoryUrlNum(uri, len) >= 0) return wxstHandlerTraceLog;
        if (x_Matches(row, uri, len)) return row.handler;
    }
    return x_FiberHandler(uri, len, bodyLen);
}

uint32_t wxstStatsDispatch(const char *uri, uint32_t len) { return wxstStatsDispatchReq(uri, len, 0); }

int wxstIsControlCommand(const char *uri, uint32_t len)
{
    for (const wxtx *cmd : kControlCommands)
        if (x_Exact(uri, len, *cmd)) return 1;
    for (const wxtx *cmd : kControlPrefixes)
        if (x_PrefixAnyCase(uri, len, *cmd)) return 1;
    return x_IsCacheDump(uri, len);
}

int32_t wxstFinishStatisticsRequest(wxstStatsReqT *req)
{
    if (!req) return kStateCleanup;
    req->respType = wxstRespNone;
    req->text = nullptr;
    req->textLen = 0;
    // The user the request's check accepted stays with its connection.
    req->principal = wx_Security_AuthenticatedUser(req->feCtx);
    for (wxstPageRequestT *r = x_Pending; r; r = r->next) {
        if (r->feCtx != req->feCtx || !r->answered) continue;
        req->handler = r->handler;
        req->respType = r->respType;
        req->text = r->answer;
        req->textLen = r->answerLen;
        return r->respType == wxstRespNone ? kStateCleanup : kStateRespond;
    }
    return wxdynDynamicDummy(req, -1) == kStateAbort ? kStateCleanup : kStateRespond;
}

void wxstReleaseStatisticsRequest(wxstStatsReqT *req)
{
    if (req) x_DropStale(req->feCtx);
}

namespace {
// The subnet, then the credentials: 1 passed, 0 refused with the answer's
// type set.
int x_CheckAccess(wxstStatsReqT *req)
{
    wx_Security_ForgetUser(req->feCtx);
    if (!wxSecurityValidateClientSubnet(req->clientAddr)) {
        req->respType = wxstRespForbidden;
        wxlgAuditDetail d{};
        d.text2 = "-";
        d.authMethod = "-";
        d.feCtx = req->feCtx;
        wxlgAuditRept(kAuditUserLogin, 0, kAuditRowStatsSubnet, &d);
        wxlgReport_Inform(11504, wxlgModStats, wxlgSevError);
        return 0;
    }

    const XMLCfg_SecurityT *sec = globalCfg.security;
    const int exempt = sec && sec->localhostNoAuth && Security_IsLocalhost(req->clientAddr, req->localAddr);
    if (!exempt || wxstIsControlCommand(req->uri, req->uriLen)) {
        // The shared check drafts the 401 with the administrator realm's
        // challenge into the connection's request.
        if (!wx_cache_Security_CheckPassword(wxSecPwdKindAdministration, req->feCtx, nullptr, nullptr)) {
            req->respType = wxstRespUnauthorized;
            req->challenge = wxSecChallenge(wxSecPwdKindAdministration);
            return 0;
        }
    }
    return 1;
}
}  // namespace

int wxstCheckStatisticsHead(wxstStatsReqT *req)
{
    if (!req) return 0;
    req->respType = wxstRespNone;
    req->challenge = nullptr;
    req->principal = nullptr;
    return x_CheckAccess(req);
}

int32_t wxstProcessStatisticsRequest(wxstStatsReqT *req)
{
    if (!req) return kStateCleanup;
    req->handler = wxstHandlerNotFound;
    req->respType = wxstRespNone;
    req->text = nullptr;
    req->textLen = 0;
    req->challenge = nullptr;
    req->principal = nullptr;
    if (!req->headChecked && !x_CheckAccess(req)) return kStateRespond;
    req->principal = wx_Security_AuthenticatedUser(req->feCtx);
    // A page of another site must not change state through the
    // administrator's browser: the administration server's check.
    if (wxstIsControlCommand(req->uri, req->uriLen) && !wx_Security_RequestIsSameOrigin(req->feCtx)) {
        req->respType = wxstRespForbidden;
        // The answer says which header a script sends, as the
        // administration port's does.
        req->text = wxSecNotSameOriginBody;
        req->textLen = static_cast<uint32_t>(strlen(wxSecNotSameOriginBody));
        return kStateRespond;
    }

    req->handler = wxstStatsDispatch(req->uri, req->uriLen);
    // "/" with a body is an XML statistics request.
    if (req->body && req->bodyLen) req->handler = wxstStatsDispatchReq(req->uri, req->uriLen, req->bodyLen);
    x_DropStale(req->feCtx);
    if (x_Command(req) == kStateRespond) return kStateRespond;
    const int page = x_IsPage(req->handler);
    if (!Async_GetCurrentFiber()) {
        // A caller without a fiber (nothing can wait): pages are rendered
        // now, and of the fiber path only the re-reads are started.
        if (page) {
            wxstPageRequestT *r = x_New(req, req->handler);
            if (r->handler == wxstHandlerGroupPage) {
                r->group = wxsmStatsGetGroupUrlNum(r->uri, r->uriLen);
                x_GroupPageUri(r);
            }
            r->category = r->handler == wxstHandlerTraceLog ? static_cast<uint32_t>(wxmlStatsGetCategoryUrlNum(r->uri, r->uriLen)) : 0;
            const char *text = x_RenderPage(r);
            x_Free(r);
            return x_Text(req, text ? text : "");
        }
        if (req->handler == wxstHandlerConfigReread || req->handler == wxstHandlerAuditReread) {
            const int32_t st = req->handler == wxstHandlerConfigReread ? wxdynDynamic_ConfigFileRead(req)
                                                                        : wxdynDynamic_AuditReload(req);
            return x_RunReread(req, st) == kStateAbort ? kStateCleanup : kStateRespond;
        }
        req->respType = wxstRespNotFound;
        return kStateRespond;
    }

    x_EnsureMutex();
    wxstPageRequestT *r = x_New(req, req->handler);
    r->next = x_Pending;
    x_Pending = r;
    req->respType = wxstRespPending;
    if (!page) {
        Async_FiberDoCallWithFreeFunc(wxsmMain_x, r, Async_Func_Null_Free);
        return kStateRespond;
    }
    if (r->handler == wxstHandlerGroupPage) {
        r->group = wxsmStatsGetGroupUrlNum(r->uri, r->uriLen);
        r->prep.wxsmGroupNo = r->group;
        x_GroupPageUri(r);
    }
    if (r->handler == wxstHandlerTraceLog)
        r->category = static_cast<uint32_t>(wxmlStatsGetCategoryUrlNum(r->uri, r->uriLen));
    // Group pages and top's run take their time: a Worker thread does them.
    r->onWorker = r->handler == wxstHandlerGroupPage || r->handler == wxstHandlerTopProcess;
    Async_FiberDoCallWithFreeFunc(wxsmRequestMethod_x, r, Async_Func_Null_Free);
    return kStateRespond;
}

// ---------------------------------------------------------------------------


int wxsurlResultXML(const char *reply)
{
    return reply && strlen(reply) > 2 && strstr(reply, "<?xml ") != nullptr;
}
