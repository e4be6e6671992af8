// The statistics port's request dispatch: address and credential
// checks, then the re-read and roll-over commands; every other request is
// answered 404 until its page or command exists.
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "dynamic/wxdyn.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"

namespace {
// Front-end states.
constexpr int32_t kStateRespond = 12, kStateCleanup = 21;
// States of the statistics request steps.
constexpr int32_t kStateAbort = -1;

constexpr int kAuditUserLogin = 11;
constexpr int kAuditRowStatsSubnet = 23;

struct x_UriRow {
    const char *uri;
    uint32_t    handler;
};
const x_UriRow kUriTable[] = {
    {"/eventlog_rollover", wxstHandlerEventLogRollOver},
    {"/accesslog_rollover", wxstHandlerAccessLogRollOver},
    {"/config_reread", wxstHandlerConfigReread},
    {"/auditconfig_reread", wxstHandlerAuditReread},
};

// The commands that need credentials even from an exempt local client.
const char *const kControlCommands[] = {
    "/dump_stats",     "/ckpt_stats", "/config_reread",       "/auditconfig_reread",  "/start_iologger",
    "/stop_iologger",  "/tracedump",  "/eventlog_rollover",   "/accesslog_rollover",  "/disable_memtrace",
    "/enable_memtrace",
};

int x_Exact(const char *uri, uint32_t len, const char *text)
{
    const size_t n = strlen(text);
    return uri && len == n && memcmp(uri, text, n) == 0;
}

const char kDumpStatsMessage[] = "The statistics information has been dumped\n";

// "/qev0/Spy" and "/qev1/Spy", as a prefix in any case.
int x_QevReport(const char *uri, uint32_t len)
{
    return uri && len >= 9 && (strncasecmp(uri, "/qev0/Spy", 9) == 0 || strncasecmp(uri, "/qev1/Spy", 9) == 0);
}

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
}  // namespace

int32_t wxstFinishStatisticsRequest(wxstStatsReqT *req)
{
    if (!req) return kStateCleanup;
    req->respType = wxstRespNone;
    req->text = nullptr;
    req->textLen = 0;
    // The user the request's check accepted stays with its connection.
    req->principal = wx_Security_AuthenticatedUser(req->feCtx);
    return wxdynDynamicDummy(req, -1) == kStateAbort ? kStateCleanup : kStateRespond;
}

uint32_t wxstStatsDispatch(const char *uri, uint32_t len)
{
    for (const x_UriRow &row : kUriTable)
        if (x_Exact(uri, len, row.uri)) return row.handler;
    return wxstHandlerNotFound;
}

int wxstIsControlCommand(const char *uri, uint32_t len)
{
    for (const char *cmd : kControlCommands)
        if (x_Exact(uri, len, cmd)) return 1;
    return 0;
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
    wx_Security_ForgetUser(req->feCtx);

    if (!wxSecurityValidateClientSubnet(req->clientAddr)) {
        req->respType = wxstRespForbidden;
        wxlgAuditDetail d{};
        d.text2 = "-";
        d.authMethod = "-";
        d.feCtx = req->feCtx;
        wxlgAuditRept(kAuditUserLogin, 0, kAuditRowStatsSubnet, &d);
        wxlgReport_Inform(11504, wxlgModStats, wxlgSevError);
        return kStateRespond;
    }

    const XMLCfg_SecurityT *sec = globalCfg.security;
    const int exempt = sec && sec->localhostNoAuth && Security_IsLocalhost(req->clientAddr, req->localAddr);
    if (!exempt || wxstIsControlCommand(req->uri, req->uriLen)) {
        // The shared check drafts the 401 with the administrator realm's
        // challenge into the connection's request.
        if (!wx_cache_Security_CheckPassword(wxSecPwdKindAdministration, req->feCtx, nullptr, nullptr)) {
            req->respType = wxstRespUnauthorized;
            req->challenge = wxSecChallenge(wxSecPwdKindAdministration);
            return kStateRespond;
        }
        req->principal = wx_Security_AuthenticatedUser(req->feCtx);
    }

    // The monitoring service's dump and reporter.
    if (x_Exact(req->uri, req->uriLen, "/dump_stats")) {
        (void)wxsmDumpQev();
        req->text = kDumpStatsMessage;
        req->textLen = sizeof kDumpStatsMessage - 1;
        req->respType = wxstRespOk;
        return kStateRespond;
    }
    if (x_QevReport(req->uri, req->uriLen)) {
        const wxsmTxT uri{req->uriLen, req->uri};
        req->text = wxsmGetDetailedQevStats(&uri, &req->textLen);
        req->respType = wxstRespOk;
        return kStateRespond;
    }

    req->handler = wxstStatsDispatch(req->uri, req->uriLen);
    switch (req->handler) {
    case wxstHandlerEventLogRollOver:
        req->text = wxdynEventLogRollOver(req, &req->textLen);
        req->respType = wxstRespOk;
        return kStateRespond;
    case wxstHandlerAccessLogRollOver:
        return x_AccessLogRollOver(req);
    case wxstHandlerConfigReread:
    case wxstHandlerAuditReread: {
        // The re-read frame now sits on the request's fiber; it runs before
        // the front end's next state, which answers through
        // wxstFinishStatisticsRequest.  Without a fiber it is answered now.
        const int32_t st = req->handler == wxstHandlerConfigReread ? wxdynDynamic_ConfigFileRead(req)
                                                                    : wxdynDynamic_AuditReload(req);
        if (req->respType == wxstRespPending && Async_GetCurrentFiber()) return kStateRespond;
        return x_RunReread(req, st) == kStateAbort ? kStateCleanup : kStateRespond;
    }
    default:
        req->respType = wxstRespNotFound;
        return kStateRespond;
    }
}

// ---------------------------------------------------------------------------
// Site, origin and URL statistics: no catalogue rows to record into.

void STATISTICS_RECORD_TIMED_x(uint32_t, uint64_t, int32_t, uint64_t) {}
void wxsmAsyncRecordRequestTimed(uint32_t, uint64_t, int32_t, uint32_t, uint64_t) {}
void STATISTICS_RECORD_GLOBAL_NONTIMED_x(uint32_t, int64_t, int32_t) {}
void STATISTICS_RECORD_OS_FAILURE_x(int32_t) {}
void STATISTICS_RECORD_OS_LATENCY_x(int32_t, uint64_t) {}
void STATISTICS_RECORD_OS_NONTIMED_x(uint32_t, int64_t, int32_t) {}
void STATISTICS_SET_OS_NONTIMED_x(uint32_t, int64_t, int32_t) {}
void Statistics_OsStatsReset(int32_t) {}
int64_t Statistics_nontimedStatsGet(uint32_t, int32_t) { return 0; }
int64_t Statistics_nontimedPerHostStatsGet(uint32_t, int32_t) { return 0; }
int64_t Statistics_timedStatsGetLastSec(uint32_t, int32_t) { return 0; }

int wxsmGenStatsTable(uint32_t, char *buf, uint32_t size)
{
    if (buf && size > 0) buf[0] = '\0';
    return 0;
}

int wxsurlTraverseCachedDocs(uint32_t, void *, uint64_t *, uint32_t) { return 1; }
int wxsurlTraverseNonCacheable(uint32_t, void *, uint64_t *, uint32_t) { return 1; }

int wxsurlResultXML(const char *reply)
{
    return reply && strlen(reply) > 2 && strstr(reply, "<?xml ") != nullptr;
}
