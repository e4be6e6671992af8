// Run-time reconfiguration: "/config_reread" and "/auditconfig_reread".
// A re-read parses the whole configuration file on a dispatcher thread
// and only gathers what it found; everything it changes is changed back
// on the MainService thread when the request is answered, so that no
// setting that other fibers read changes under them.  A file that cannot
// be read, or that has a configuration error, changes nothing.
#include "wxdyn.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "dispatcher/dispatch.h"
#include "frontend/wxfe.h"
#include "frontend/wxrf.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"
#include "vek.h"

wxDynParamT wxDynParam;
int32_t numOfOriginServers = 0;
std::atomic<int32_t> threadReturnStatus{0};

namespace {
// The answers, framed as the administration server reads them.
const char kFailed[] =
    WXST_REREAD_PREFIX WXST_REREAD_FAIL "Failed to read the config file.Dynamic Changes Not Applied." WXST_REREAD_TRAILER;
const char kRestart[] = WXST_REREAD_PREFIX WXST_REREAD_FAIL
    "An Application Web Server is added to configuration file but the cache is not running "
    "with this configuration.Please restart the cache server" WXST_REREAD_TRAILER;
const char kNotApplied[] = WXST_REREAD_PREFIX "Dynamic Changes Not Applied." WXST_REREAD_TRAILER;
const char kApplied[] = WXST_REREAD_PREFIX "Dynamic changes applied. Restart not needed." WXST_REREAD_TRAILER;

constexpr uint32_t kParamsMagic = 0x64796e72;   // "dynr"
constexpr int32_t kStatusBusy = 7;
enum : int32_t { kStateTake = 0, kStateQueued = 1, kStateEnd = 2, kStateQuiet = 3 };
constexpr int kAuditConfigChange = 3, kAuditRowConfigChange = 6;

// One re-read or audit reload of one request: its own memory context
// holds it.  Pending re-reads are listed so that the answer finds its own
// by the request's connection.
struct x_Params {
    uint32_t  magic;
    int32_t   status;
    int32_t   audit;
    int32_t   holdsUnit;      // the re-read holds the semaphore's unit
    int32_t   frameEnded;
    int32_t   answered;
    int32_t   queued;         // the dispatcher task has the parameters
    int32_t   reconfPending;  // the hit road is held off until the changes are made
    wxfeCtxT *fe;
    wxmmCtx  *ctx;
    x_Params *next;
};
x_Params *x_pending = nullptr;

void x_Unlink(x_Params *p)
{
    for (x_Params **pp = &x_pending; *pp; pp = &(*pp)->next)
        if (*pp == p) {
            *pp = p->next;
            return;
        }
}

x_Params *x_Find(wxfeCtxT *fe)
{
    for (x_Params *p = x_pending; p; p = p->next)
        if (p->fe == fe) return p;
    return nullptr;
}

void x_Release(x_Params *p)
{
    if (p->reconfPending) {
        p->reconfPending = 0;
        wxfeHitRoadReconfEnd();
    }
    if (!p->holdsUnit) return;
    p->holdsUnit = 0;
    Sema_Post(&dynConfigSemaphore);
}

void x_Free(x_Params *p)
{
    x_Unlink(p);
    p->magic = 0;
    wxmmFreeCtxF(p->ctx, 0, WXMM_COMMENT);
}

// The dispatcher task's user data (a block the dispatcher frees after a
// queued run).
struct x_Task {
    x_Params *params;
};

// ---------------------------------------------------------------------------
// Reading, on a dispatcher thread

const char *x_Attr(VezNode *e, const char *name) { return static_cast<const char *>(VezGetAttribute(e, name)); }

char *x_Copy(const char *text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char *c = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(c, text, n + 1);
    return c;
}

void x_FreeText(char **t)
{
    if (*t) wxmmFreeF(*t, WXMM_COMMENT);
    *t = nullptr;
}

void x_FreeGathered(void)
{
    if (wxDynParam.originEntries) {
        for (int32_t i = 0; i < wxDynParam.originCount; ++i) {
            wxdynHostEntryT *h = &wxDynParam.originEntries[i];
            x_FreeText(&h->name);
            x_FreeText(&h->id);
            x_FreeText(&h->portText);
        }
        wxmmFreeF(wxDynParam.originEntries, WXMM_COMMENT);
        wxDynParam.originEntries = nullptr;
    }
    wxDynParam.originCount = 0;
    wxdynEventLogChangeT *e = &wxDynParam.eventLog;
    x_FreeText(&e->fileName);
    memset(e, 0, sizeof *e);
    // The schema context works in the document's context: it goes first.
    if (wxDynParam.schemaContext) XMLUTL_TerminateXMLSchema(static_cast<DezCtx *>(wxDynParam.schemaContext));
    if (wxDynParam.document) XMLUTL_TerminateXMLParser(static_cast<VezCtx *>(wxDynParam.document));
    wxDynParam.document = nullptr;
    wxDynParam.schemaContext = nullptr;
}

int x_YesNo(const char *text, int32_t *out)
{
    if (!text || !*text) return 0;
    *out = strcasecmp(text, "YES") == 0 ? 1 : 0;
    return 1;
}

// A configuration error of the re-read: reported, and the re-read fails.
int x_ConfigError(const char *element, const char *attribute)
{
    wxlgReport_Inform(12802, wxlgModDynamic, wxlgSevError, "Dynamic Configuration", element, attribute);
    return 0;
}

// The EVENTLOG elements of GENERAL: what they give, compared later.
int wxdynDynamic_Process_General(VezNode *root)
{
    VezNode *general = XMLCfg_FirstChildElement(root, "GENERAL");
    if (!general || XMLCfg_NextSiblingElement(general, "GENERAL")) return x_ConfigError("GENERAL", "-");
    wxdynEventLogChangeT *e = &wxDynParam.eventLog;
    for (VezNode *el = XMLCfg_FirstChildElement(general, "EVENTLOG"); el;
         el = XMLCfg_NextSiblingElement(el, "EVENTLOG")) {
        e->present = 1;
        const char *v = x_Attr(el, "FILENAME");
        if (v && *v) {
            // The new name is refused, with the reread, where the running
            // server may not write.
            char path[1024];
            const size_t dl = strlen(globalCfg.eventLogDir);
            snprintf(path, sizeof path, "%s%s%s", globalCfg.eventLogDir,
                     dl && globalCfg.eventLogDir[dl - 1] != '/' ? "/" : "", v);
            if (!XMLCfg_RefuseOutside(&globalCfg, "EVENTLOG FILENAME", path)) return 0;
            x_FreeText(&e->fileName);
            e->fileName = x_Copy(v);
        }
        v = x_Attr(el, "LOGTYPE");
        if (v && *v) {
            if (strcasecmp(v, "LEGACY") == 0) e->logType = 0;
            else if (strcasecmp(v, "EZHTEXT") == 0) e->logType = 1;
            else if (strcasecmp(v, "EZHXML") == 0) e->logType = 2;
            else return x_ConfigError("EVENTLOG", "LOGTYPE");
            e->hasLogType = 1;
        }
        v = x_Attr(el, "TIMESTYLE");
        if (v && *v) e->hasGmt = 1, e->gmt = strcasecmp(v, "GMT") == 0;
        if (x_YesNo(x_Attr(el, "ECID"), &e->ecid)) e->hasEcid = 1;
        if (x_YesNo(x_Attr(el, "INCLUDE_FIBERID"), &e->fiberId)) e->hasFiberId = 1;
        v = x_Attr(el, "MODE");
        if (v && *v) e->hasOldMode = 1, e->oldMode = strcasecmp(v, "OLD") == 0;
    }
    return 1;
}

int wxdynDynamic_Process_Host(VezNode *root)
{
    VezNode *general = XMLCfg_FirstChildElement(root, "GENERAL");
    int32_t n = 0;
    for (VezNode *h = XMLCfg_FirstChildElement(general, "HOST"); h; h = XMLCfg_NextSiblingElement(h, "HOST")) ++n;
    numOfOriginServers = n;
    if (n == 0) return 1;
    wxDynParam.originEntries = static_cast<wxdynHostEntryT *>(wxmmMallocF(
        pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxdynHostEntryT)) * n, &initValZero_wxmmg, WXMM_COMMENT));
    wxDynParam.originCount = n;
    int32_t i = 0;
    for (VezNode *h = XMLCfg_FirstChildElement(general, "HOST"); h; h = XMLCfg_NextSiblingElement(h, "HOST"), ++i) {
        const char *name = x_Attr(h, "NAME"), *id = x_Attr(h, "ID"), *port = x_Attr(h, "PORT");
        const char *state = x_Attr(h, "OSSTATE");
        if (!name || !*name) return x_ConfigError("HOST", "NAME");
        if (!id) return x_ConfigError("HOST", "ID");
        if (!state) state = "ON";   // the schema's default
        char *end = nullptr;
        const long p = port ? strtol(port, &end, 10) : 0;
        if (!port || !*port || *end || p < 1 || p > 65535) return x_ConfigError("HOST", "PORT");
        wxdynHostEntryT *e = &wxDynParam.originEntries[i];
        e->name = x_Copy(name);
        e->id = x_Copy(id);
        e->position = i;
        e->port = static_cast<int32_t>(p);
        e->portText = x_Copy(port);
        e->on = strcmp(state, "ON") == 0;
    }
    return 1;
}

void x_OwnCache(VezCtx *doc)
{
    VezNode *cache = XMLCfg_GetMyCacheNode(doc, nullptr);
    if (!cache) return;
    int32_t v = 0;
    if (x_YesNo(x_Attr(cache, "MQDEBUGON"), &v)) wxDynParam.diagnostics = v;
    int seen = 0;
    for (VezNode *c = VezGetFirstChild(cache); c && seen != 3; c = VezGetNextSibling(c)) {
        const char *n = XMLCfg_NodeName(c);
        if (!n) continue;
        if (strcmp(n, "EVENTLOGDIR") == 0) {
            seen |= 1;
            wxDynParam.hasEventLogDir = 1;
            if (x_YesNo(x_Attr(c, "BUFFERENABLED"), &v)) wxDynParam.eventLogBuffering = v;
            VezNode *verb = XMLCfg_FirstChildElement(c, nullptr);
            const char *level = verb ? x_Attr(verb, "LEVEL") : nullptr;
            snprintf(wxDynParam.verbosityLevel, sizeof wxDynParam.verbosityLevel, "%s", level ? level : "");
        } else if (strcmp(n, "ACCESSLOGDIR") == 0) {
            seen |= 2;
            if (x_YesNo(x_Attr(c, "BUFFERENABLED"), &v)) wxDynParam.accessLogBuffering = v;
        }
    }
}

// The audit settings read again, on a dispatcher thread.
int wxdynDynamic_AuditReload_Main(void *userData, int onDispatcher)
{
    (void)userData;
    (void)onDispatcher;
    threadReturnStatus.store(wxlgAuditConfReload() == 0 ? 0 : 2);
    return 0;
}

// The configuration file read again, on a dispatcher thread: what the
// MainService thread applies is gathered in wxDynParam.
int wxdynDynamic_ConfigFileRead_thread(void *userData, int onDispatcher)
{
    (void)userData;
    (void)onDispatcher;
    x_FreeGathered();
    wxDynParam.checksum = 0;
    wxDynParam.eventLogBuffering = 0;
    wxDynParam.accessLogBuffering = 0;
    wxDynParam.diagnostics = 0;
    wxDynParam.hasEventLogDir = 0;
    wxDynParam.verbosityLevel[0] = '\0';
    const char *path = g_ServPrefs.configPath;
    DezCtx *schema = nullptr;
    VezCtx *doc = path ? XMLUTL_ParseXML(pDefaultCtx_wxmmg, path, XMLUTL_ModeSchema, &schema) : nullptr;
    wxDynParam.document = doc;
    wxDynParam.schemaContext = schema;
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    if (!root || !wxdynDynamic_Process_General(root) || !wxdynDynamic_Process_Host(root)) {
        threadReturnStatus.store(2);
        return 0;
    }
    x_OwnCache(doc);
    wxDynParam.checksum = XMLCfg_ChecksumFile(path);
    threadReturnStatus.store(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Applying, on the MainService thread

// The EVENTLOG settings of GENERAL: a change rolls the event log over so
// that the new settings start a new file.
void x_ApplyEventLog(void)
{
    const wxdynEventLogChangeT *e = &wxDynParam.eventLog;
    if (!e->present) return;
    // Reports on every thread read these settings while they change: each
    // word is stored whole, a new name or record published once written
    // (XMLCfg_Shared).
    XMLCfg_EventLogT *cur = globalCfg.eventLog;
    if (!cur) {
        cur = static_cast<XMLCfg_EventLogT *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(sizeof *cur),
                                                          &initValZero_wxmmg, WXMM_COMMENT));
        XMLCfg_SharedPtrSet(globalCfg.eventLog, cur);
    }
    int changed = 0;
    if (e->fileName) {
        if (!cur->fileName || strcasecmp(cur->fileName, e->fileName) != 0) {
            changed |= cur->fileName != nullptr;
            const size_t n = strlen(e->fileName);
            // Kept as long as the settings: the lifetime context.
            char *c = static_cast<char *>(
                wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
            memcpy(c, e->fileName, n + 1);
            XMLCfg_SharedPtrSet(cur->fileName, c);
        }
    }
    if (e->hasLogType) XMLCfg_SharedSet(cur->logType, static_cast<uint32_t>(e->logType)), changed = 1;
    auto take = [&](int32_t has, int32_t v, uint32_t *field) {
        if (has && *field != static_cast<uint32_t>(v)) XMLCfg_SharedSet(*field, static_cast<uint32_t>(v)), changed = 1;
    };
    take(e->hasGmt, e->gmt, &cur->gmt);
    take(e->hasEcid, e->ecid, &cur->ecid);
    take(e->hasFiberId, e->fiberId, &cur->includeFiberId);
    take(e->hasOldMode, e->oldMode, &cur->oldMode);
    if (changed) (void)wxlgeRollOverNow();
}

// 1 when every HOST entry names a configured origin server (host name
// byte for byte, and port).
int x_HostsKnown(void)
{
    for (int32_t i = 0; i < wxDynParam.originCount; ++i) {
        const wxdynHostEntryT *h = &wxDynParam.originEntries[i];
        int found = 0;
        for (int32_t j = 0; j < globalCfg.numOriginServers && !found; ++j) {
            const XMLCfg_OriginServerT *o = globalCfg.originServers ? globalCfg.originServers[j] : nullptr;
            found = o && o->name && strcmp(o->name, h->name) == 0 && o->port == h->port;
        }
        if (!found) return 0;
    }
    return 1;
}

void x_ApplyOrigins(void)
{
    for (int32_t j = 0; j < globalCfg.numOriginServers; ++j) {
        XMLCfg_OriginServerT *o = globalCfg.originServers ? globalCfg.originServers[j] : nullptr;
        if (!o) continue;
        for (int32_t i = 0; i < wxDynParam.originCount; ++i) {
            const wxdynHostEntryT *h = &wxDynParam.originEntries[i];
            if (!o->name || strcmp(o->name, h->name) != 0 || o->port != h->port) continue;
            o->osStateOn = static_cast<uint32_t>(h->on);
            if (j >= LBFO_numOS || !LBFO_originServers) continue;
            wxosOriginT *os = &LBFO_originServers[j];
            if (h->on) {
                // An origin that failed by itself waits for its ping.
                if (os->healthState != wxosHealthUp && os->healthState != wxosHealthFailed) LBFO_RestoreDeadOS_x(j);
            } else if (os->healthState == wxosHealthUp) {
                LBFO_RemoveLiveOS_x(j, 0, wxosHealthConfigOff);
            } else if (os->healthState == wxosHealthFailed) {
                if (os->pingFiberID && os->isPingRunning) Async_TerminateFiber(os->pingFiberID);
                os->pingFiberID = nullptr;
                os->isPingRunning = 0;
                LBFO_RemoveLiveOS_x(j, 0, wxosHealthConfigOff);
            }
        }
    }
}

const char *x_Answer(wxstStatsReqT *req, const char *page, int msg, int severity)
{
    if (msg) wxlgReport_Inform(msg, wxlgModDynamic, severity);
    req->respType = wxstRespOk;
    req->text = page;
    req->textLen = static_cast<uint32_t>(strlen(page));
    return page;
}

void x_Applied(wxstStatsReqT *req)
{
    x_Answer(req, kApplied, 12801, wxlgSevTrace);
    // The principal the statistics port authenticated; none known is
    // recorded as such, never as a user name of our choosing.
    wxlgAuditDetail d{};
    d.text2 = req->principal && *req->principal ? req->principal : "-";
    d.authMethod = "HTTP-Basic";
    d.feCtx = req->feCtx;
    wxlgAuditRept(kAuditConfigChange, 1, kAuditRowConfigChange, &d);
}

// The steps of a re-read on the request's fiber, numbered as the table of
// settings numbers them (XMLCfg_RereadStepT): each applies what the
// reading gathered for its settings; 0 to go on, 1 when it answered and
// the re-read stops there.
int x_StepRequestFilters(wxstStatsReqT *req)
{
    (void)req;
    // Request filters of every site and of all other sites.
    VezCtx *doc = static_cast<VezCtx *>(wxDynParam.document);
    for (uint32_t i = 0; doc && i <= globalCfg.siteCount; ++i) (void)wxrfReloadSiteConfig(i, doc);
    return 0;
}

int x_StepEventLog(wxstStatsReqT *req)
{
    (void)req;
    x_ApplyEventLog();
    return 0;
}

int x_StepOriginState(wxstStatsReqT *req)
{
    if (wxDynParam.originCount <= 0) return 0;
    if (!x_HostsKnown()) {
        x_FreeGathered();
        x_Answer(req, kRestart, 12809, wxlgSevTrace);
        return 1;
    }
    x_ApplyOrigins();
    return 0;
}

// Event-log buffering: the event log's file follows the switch.
int x_StepEventLogBuffering(wxstStatsReqT *req)
{
    (void)req;
    wxlgelSetBuffering(wxDynParam.eventLogBuffering);
    return 0;
}

// Access-log buffering: every access log's buffer follows the switch;
// lines already buffered are written by the logs' flush fibers.
int x_StepAccessLogBuffering(wxstStatsReqT *req)
{
    (void)req;
    XMLCfg_AccessLogDirT *ald = globalCfg.accessLogDir;
    const uint32_t accessOn = wxDynParam.accessLogBuffering ? 1u : 0u;
    if (ald && ald->bufferEnabled != accessOn) {
        LogFileInfo **logs = g_HTTPConfig.pConnLogFiles;
        for (int32_t i = 0; logs && i < g_HTTPConfig.nNumConnLogFiles; ++i) {
            if (!logs[i]) continue;
            if (accessOn) wxlgEnableBuffer(&logs[i]->logBuf);
            else wxlgDisableBuffer(&logs[i]->logBuf);
        }
        ald->bufferEnabled = accessOn;
    }
    return 0;
}

int x_StepVerbosity(wxstStatsReqT *req)
{
    (void)req;
    XMLCfg_EventLogDirT *eld = globalCfg.eventLogDirSettings;
    if (eld && wxDynParam.verbosityLevel[0]) XMLCfg_ChangeGenericVerbosity(eld->verbosity, wxDynParam.verbosityLevel);
    return 0;
}

int x_StepDiagnostics(wxstStatsReqT *req)
{
    (void)req;
    if (globalCfg.thisCache) XMLCfg_SharedSet(globalCfg.thisCache->debugOn, static_cast<uint32_t>(wxDynParam.diagnostics));
    return 0;
}

using x_StepFn = int (*)(wxstStatsReqT *req);
constexpr x_StepFn kSteps[] = {
    nullptr,   // XMLCfg_RereadNone
    x_StepRequestFilters, x_StepEventLog, x_StepOriginState, x_StepEventLogBuffering, x_StepAccessLogBuffering,
    x_StepVerbosity, x_StepDiagnostics,
};
static_assert(sizeof kSteps / sizeof kSteps[0] == XMLCfg_RereadStepCount, "one function for each step of the table");

// 1 when a row of the table of settings is taken by that step.
constexpr int x_Named(uint32_t step)
{
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings)
        if (s.way != XMLCfg_TakenAtStart && s.step == step) return 1;
    return 0;
}
constexpr int x_EveryStepNamed()
{
    for (uint32_t step = 1; step < XMLCfg_RereadStepCount; ++step)
        if (!x_Named(step)) return 0;
    return 1;
}
static_assert(x_EveryStepNamed(), "every step of the re-read takes a row of the table of settings");

void x_Apply(wxstStatsReqT *req, int audit)
{
    if (threadReturnStatus.load() == 2) {
        threadReturnStatus.store(0);
        x_FreeGathered();
        x_Answer(req, kFailed, 12800, wxlgSevTrace);
        return;
    }
    if (audit) {
        x_Applied(req);
        return;
    }
    for (uint32_t step = 1; step < XMLCfg_RereadStepCount; ++step) {
        if (!x_Named(step)) continue;
        // The log settings and what follows them are the server's own
        // event-log directory's: a server without one takes none of them.
        if (step == XMLCfg_RereadEventLogBuffering && !globalCfg.eventLogDirSettings) {
            x_FreeGathered();
            x_Answer(req, kNotApplied, 12803, wxlgSevTrace);
            return;
        }
        if (kSteps[step](req)) return;
        // The parsed document serves the request filters only.
        if (step == XMLCfg_RereadRequestFilters) {
            if (wxDynParam.schemaContext) XMLUTL_TerminateXMLSchema(static_cast<DezCtx *>(wxDynParam.schemaContext));
            if (wxDynParam.document) XMLUTL_TerminateXMLParser(static_cast<VezCtx *>(wxDynParam.document));
            wxDynParam.document = nullptr;
            wxDynParam.schemaContext = nullptr;
        }
    }
    x_FreeGathered();
    if (wxDynParam.checksum != 0) {
        if (globalCfg.cluster) globalCfg.cluster->runningChecksum = wxDynParam.checksum;
        wxDynParam.checksum = 0;
    }
    x_Applied(req);
}

// ---------------------------------------------------------------------------
// The re-read frame

int32_t x_Frame(int32_t state, void **ppArg)
{
    x_Params *p = static_cast<x_Params *>(*ppArg);
    if (!p || p->magic != kParamsMagic) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, state, wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    switch (state) {
    case kStateTake: {
        if (!p->audit) {
            const int rc = Sema_Wait(&dynConfigSemaphore);
            if (rc == 0) return kStateTake;   // woken with the unit's turn
            if (rc == 2) {
                p->status = kStatusBusy;
                return ASYNC_STATE_DONE;
            }
            p->holdsUnit = 1;
        }
        x_Task *t = static_cast<x_Task *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(x_Task)), &initValZero_wxmmg, WXMM_COMMENT));
        t->params = p;
        p->queued = 1;
        if (Dispatch_QueueTask_Async(p->audit ? wxdynDynamic_AuditReload_Main : wxdynDynamic_ConfigFileRead_thread, t) ==
            1)
            return kStateQueued;
        p->queued = 0;
        wxmmFreeF(t, WXMM_COMMENT);   // ran inline: nothing freed it
        return kStateEnd;
    }
    case kStateQueued:
        p->queued = 0;
        if (p->audit) return kStateEnd;
        // The changes are made in place when the request is answered: the
        // NetUser threads' hit road, which reads the settings without a
        // lock, is held off first, and the frame waits until none of them
        // is still on it.
        p->reconfPending = 1;
        wxfeHitRoadReconfBegin();
        return kStateQuiet;
    case kStateQuiet:
        if (wxfeHitRoadReconfQuiet()) return kStateEnd;
        FiberSynch_BlockTimedFiber(1);
        return kStateQuiet;
    case kStateEnd: return ASYNC_STATE_DONE;
    case ASYNC_STATE_ABORT:
    default:
        // The request is going away: a unit it holds goes to the next
        // re-read, and whatever was gathered is dropped.
        if (p->queued) {
            // The task still uses the parameters and the gathered record:
            // they are left to it (a small leak on a rare path), and the
            // unit goes on so that later re-reads are not stuck.
            x_Unlink(p);
            p->magic = 0;
            x_Release(p);
            return ASYNC_STATE_DONE;
        }
        if (p->holdsUnit) x_FreeGathered();
        x_Release(p);
        p->answered = 1;
        return ASYNC_STATE_DONE;
    }
}

int32_t x_Start(wxstStatsReqT *req, int audit)
{
    if (!req) return -1;
    wxmmCtx *ctx = wxmmCreatePoolCtxF(11, 1024, nullptr, WXMM_COMMENT);
    x_Params *p = static_cast<x_Params *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_Params)), &initValZero_wxmmg, WXMM_COMMENT));
    p->magic = kParamsMagic;
    p->audit = audit;
    p->fe = req->feCtx;
    p->ctx = ctx;
    p->next = x_pending;
    x_pending = p;
    req->respType = wxstRespPending;
    if (!Async_GetCurrentFiber()) {
        // Not from a fiber step (a caller without a fiber to block):
        // nothing is read.
        p->status = kStatusBusy;
        return audit ? wxdynStateAnswerAudit : wxdynStateAnswerReread;
    }
    Async_FiberDoCallWithFreeFunc(x_Frame, p, Async_Dynamic_Params_Free);
    return audit ? wxdynStateAnswerAudit : wxdynStateAnswerReread;
}
}  // namespace

void Async_Dynamic_Params_Free(void *arg)
{
    x_Params *p = static_cast<x_Params *>(arg);
    if (!p || p->magic != kParamsMagic) return;
    p->frameEnded = 1;
    // Freed here only when no answer will come for it; otherwise the
    // answer frees it.
    if (p->answered) x_Free(p);
}

int32_t wxdynDynamic_Async_UsingParamList(int32_t state, void **ppArg) { return x_Frame(state, ppArg); }

int32_t wxdynDynamic_ConfigFileRead(wxstStatsReqT *req) { return x_Start(req, 0); }

int32_t wxdynDynamic_AuditReload(wxstStatsReqT *req) { return x_Start(req, 1); }

int32_t wxdynDynamicDummy(wxstStatsReqT *req, int audit)
{
    if (!req) return -1;
    x_Params *p = x_Find(req->feCtx);
    if (p && audit < 0) audit = p->audit;
    if (!p) {
        x_Answer(req, kNotApplied, 0, 0);
        return wxdynStateDone;
    }
    if (p->status == kStatusBusy) {
        // Too many re-reads wait already (or there was no fiber to wait
        // on): this one read nothing, holds no unit and applies nothing.
        x_Answer(req, kNotApplied, 0, 0);
    } else {
        x_Apply(req, audit);
    }
    x_Release(p);
    p->answered = 1;
    if (p->frameEnded || !Async_GetCurrentFiber()) x_Free(p);
    return wxdynStateDone;
}

int wxdynPendingRereads(void)
{
    int n = 0;
    for (x_Params *p = x_pending; p; p = p->next) ++n;
    return n;
}
