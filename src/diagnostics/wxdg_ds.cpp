// The data-structure part of a trace dump: fibers with their frame stacks
// and state histories, fiber lists and condition variables, the HTTP
// layer's globals, and the records of the request path.  Indented,
// XML-like text meant for reading.  Every record is probed before it is
// read; an unreadable one gives its "Not Valid" form and the dump goes on.
// Nothing here allocates.
#include "wxdg.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "pandro/pandro.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

wxdgStateFn wxdgFrontendStateMachine = nullptr;
wxdgStateFn wxdgBackendStateMachine = nullptr;

namespace {
// A damaged list may be cyclic: the walks stop after this many records.
constexpr uint32_t kWalkMax = 1u << 20;
constexpr size_t kHistoryTextMax = 48;

typedef int (*Dumper)(const void *object, int level);

struct AsyncFuncMapRow {
    const char        *name;
    const wxdgStateFn *fn;       // null inside: that state machine is not part of the program
    Dumper             dumper;   // of the frame's argument block
};

const wxdgStateFn x_NetFbStmc = wxnetfbStmc;

// The state machines whose frames the dump can name and show: a
// connection's frame carries its wxfeCtxT, a fetch's its wxbeCtxT and a
// fiber-blocking network operation its wxnetfbOp.  The front end's and the
// back end's come through their hooks, so that the dump pulls neither into
// a program that runs only the network layer's.
const AsyncFuncMapRow g_asyncFuncMap[3] = {
    {"wxfeStateMachineFiber", &wxdgFrontendStateMachine, wxdgDumpFrontendStates},
    {"wxbeStateMachineFiber", &wxdgBackendStateMachine, wxdgDumpBackendStates},
    {"wxnetfbStmc", &x_NetFbStmc, wxdgDumpNetFBStates},
};

struct DataStrucMapRow {
    const char *name;
    int         kind;
    Dumper      dumper;   // null: the kind writes nothing
};
int x_Fibers(const void *o, int l);
int x_Fiber(const void *o, int l);
int x_FiberList(const void *o, int l);
int x_CondVar(const void *o, int l);

// Indexed by kind.  Kind 13 carries the brigade's name and no caller
// passes it; which record it would hold is unknown, so it writes nothing
// rather than read memory as the wrong record.
const DataStrucMapRow g_dataStrucMap[wxdgObjKindCount] = {
    {"Fibers", wxdgObjFibers, x_Fibers},
    {"Fiber", wxdgObjFiber, x_Fiber},
    {"Fiber List", wxdgObjFiberList, x_FiberList},
    {"Conditional Variable", wxdgObjCondVar, x_CondVar},
    {"Writev", wxdgObjWritev, wxdgDumpWritevParams},
    {"Params Context", wxdgObjParamsContext, wxdgDumpParamsContext},
    {"Request", wxdgObjRequest, wxdgDumpRequest},
    {"Cache", wxdgObjCache, wxdgDumpCacheDocument},
    {"Buffer List", wxdgObjBufferList, wxdgDumpDocBuffer},
    {"Brigade", wxdgObjBrigade, wxdgDumpBrigade},
    {"Quen String", wxdgObjQuenString, wxdgDumpQuenString},
    {"Origin Server Main", wxdgObjOriginServers, wxdgDumpOS},
    {"Cfg Site", wxdgObjCfgSite, wxdgDumpXMLCfgSiteT},
    {"Brigade", wxdgObjBrigade2, nullptr},
    {"Document Version", wxdgObjDocVersion, wxdgDumpDocVersion},
    {"Document Version List", wxdgObjDocVersionList, wxdgDumpDocVersionList},
};

// Children of the common form; the numbers, flags and pointers are the
// diagnostics' shared field lines (wxdgField and its kin).
// A NUL-terminated text, read only as far as it is readable.
void x_Text(int level, const char *name, const char *text, uint32_t max)
{
    wxdgtioPrintf("%s<%s value = \"", wxdgIndent(level), name);
    if (text) wxdgtioEscapeWriteString(text, max);
    wxdgtioPrintf("\"/>\n");
}
void x_NotValid(int level, const char *name)
{
    wxdgtioPrintf("%s<%s MemAddr = \"Not Valid\"/>\n", wxdgIndent(level), name);
}
void x_Start(int level, const char *name, const void *p)
{
    wxdgtioPrintf("%s<%s MemAddr = \"0x%lx\">\n", wxdgIndent(level), name, wxdgAddr(p));
}
// A record of the common form: 1 when it is null or cannot be read (its
// "Not Valid" form is then written).
int x_Bad(const void *object, size_t size, int level, const char *name)
{
    if (object && !pdrac(object, size)) return 0;
    x_NotValid(level, name);
    return 1;
}

// A length-bounded text: "Not Valid" when the view's bytes cannot be read;
// an empty view is the empty text.
void x_TextTx(int level, const char *name, const wxtx &v)
{
    wxdgtioPrintf("%s<%s value = \"", wxdgIndent(level), name);
    if (v.len > 0) {
        if (wxdgSlracTx(&v)) wxdgtioPrintf("Not Valid");
        else wxdgtioEscapeWrite(v.ptr, v.len);
    }
    wxdgtioPrintf("\"/>\n");
}

// A time value of the transaction.
void x_Time(int level, const char *name, const wxdtTimeVal &t)
{
    wxdgtioPrintf("%s<%s sec_wxdtTimeVal = \"%lld\" usec_wxdtTimeVal = \"%lld\"/>\n", wxdgIndent(level), name,
                  static_cast<long long>(t.sec), static_cast<long long>(t.usec));
}

// A byte buffer: its bytes XML-escaped, at most MAXSTRLEN of them.  HTTP
// message text goes through the redacting writer, so that credentials and
// cookies never reach the dump in the clear.
void x_Bytes(int level, const char *name, const char *bytes, uint32_t len, bool http)
{
    const uint32_t max = wxdgMaxStrLen();
    const uint32_t take = len < max ? len : max;
    if (len > 0 && (!bytes || pdrac(bytes, take ? take : 1))) {
        x_NotValid(level, name);
        return;
    }
    wxdgtioPrintf("%s<%s length = \"%u\">", wxdgIndent(level), name, len);
    if (len > 0) {
        if (http) {
            wxdgHttpRedactT st;
            wxdgtioHttpBegin(&st);
            wxdgtioHttpWrite(&st, bytes, len, max);
        } else {
            wxdgtioEscapeWrite(bytes, take);
        }
    }
    wxdgtioPrintf("\n%s</%s>\n", wxdgIndent(level), name);
}

// Text of a cache key's variant part: cookie and header values that select
// a version (";name=value;") are written as asterisks, since a cookie's
// value is often a session or a credential.
void x_VariantText(const char *p, uint32_t len)
{
    uint32_t from = 0;
    bool hiding = false;
    for (uint32_t i = 0; i < len; ++i) {
        if (hiding) {
            if (p[i] != ';') continue;
            hiding = false;
            from = i;
        } else if (p[i] == '=') {
            wxdgtioEscapeWrite(p + from, i + 1 - from);
            wxdgtioPrintf("********");
            hiding = true;
        }
    }
    if (!hiding) wxdgtioEscapeWrite(p + from, len - from);
}

// A printable key ("/site/uri METHOD;;;body;;variant"): the site and URI
// as they are, and the method; a POST body and the variant part (cookie
// and header values) as asterisks.
void x_KeyText(const char *p, uint32_t len)
{
    uint32_t i = 0;
    while (i < len && p[i] != ' ') ++i;
    while (i < len && p[i] != ';') ++i;
    wxdgtioEscapeWrite(p, i);
    if (i < len) wxdgtioPrintf(";********");
}

// A wrapping element around one line of a request's printable key.
void x_KeyLine(int level, const char *name, const wxtx &key, const char *notValid)
{
    wxdgtioPrintf("%s<%s>\n", wxdgIndent(level), name);
    if (!key.ptr && key.len == 0) {
        wxdgtioPrintf("%sNone\n", wxdgIndent(level + 1));
    } else if (wxdgSlracTx(&key)) {
        wxdgtioPrintf("%s%s\n", wxdgIndent(level + 1), notValid);
    } else {
        wxdgtioPrintf("%s", wxdgIndent(level + 1));
        x_KeyText(key.ptr, key.len);
        wxdgtioPrintf("\n");
    }
    wxdgClose(level, name);
}

// A nested record wrapped in an element named after the field.
void x_Wrap(int level, const char *name, int (*dump)(const void *, int), const void *object, int inner)
{
    wxdgtioPrintf("%s<%s>\n", wxdgIndent(level), name);
    dump(object, inner);
    wxdgClose(level, name);
}

int x_DumpCondVarObj(const void *o, int l) { return wxdgDumpCondVar(static_cast<CondVar *>(const_cast<void *>(o)), l); }

// The site record behind a site's legacy view, or null when the view
// cannot be read.
const XMLCfg_SiteCfgT *x_SiteCfgOf(const XMLCfg_SiteT *site)
{
    if (!site || pdrac(site, sizeof *site)) return nullptr;
    return site->cfg;
}

const AsyncFuncMapRow *x_FindStateMachine(wxdgStateFn fn)
{
    if (!fn) return nullptr;
    for (const AsyncFuncMapRow &r : g_asyncFuncMap)
        if (*r.fn && *r.fn == fn) return &r;
    return nullptr;
}

// Adapters of the typed dumpers to the map's form.
int x_Fibers(const void *o, int l) { return wxdgDumpFibers(static_cast<Fiber *>(const_cast<void *>(o)), l); }
int x_Fiber(const void *o, int l) { return wxdgDumpFiber(static_cast<Fiber *>(const_cast<void *>(o)), l); }
int x_FiberList(const void *o, int l) { return wxdgDumpFiberList(static_cast<FiberListT *>(const_cast<void *>(o)), l); }
int x_CondVar(const void *o, int l) { return wxdgDumpCondVar(static_cast<CondVar *>(const_cast<void *>(o)), l); }
}  // namespace

// The recorded states of a fiber as text, the latest first.
char *wxdgOperationHistory(const Fiber *f, char *out, uint32_t size)
{
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (!f) return out;
    int32_t idx = f->historyIdx;
    if (idx < 0) idx = 0;
    if (idx > ASYNC_FIBER_HISTORY) idx = ASYNC_FIBER_HISTORY;
    int count = f->historyWrapped ? ASYNC_FIBER_HISTORY : idx;
    const size_t max = size - 1 < kHistoryTextMax ? size - 1 : kHistoryTextMax;
    size_t len = 0;
    for (int i = 0; i < count && len < max; ++i) {
        int slot = ((idx - 1 - i) % ASYNC_FIBER_HISTORY + ASYNC_FIBER_HISTORY) % ASYNC_FIBER_HISTORY;
        char item[24];
        int n = snprintf(item, sizeof item, "%s%u", i ? ", " : "", static_cast<uint32_t>(f->Operation_History[slot]));
        if (n <= 0) break;
        size_t take = static_cast<size_t>(n);
        if (len + take > max) take = max - len;
        memcpy(out + len, item, take);
        len += take;
    }
    out[len] = '\0';
    return out;
}

// ---------------------------------------------------------------------------
// Tables

void wxdgDataStructuresInit(void)
{
    // The indentation strings and both maps are constant tables: a dump
    // written after memory damage needs nothing built at run time.
    static_assert(sizeof g_dataStrucMap / sizeof g_dataStrucMap[0] == wxdgObjKindCount, "16 kinds");
}

void wxdgObjectDump(int kind, const void *object, int level)
{
    wxdgDataStructuresInit();
    if (kind < 0 || kind >= wxdgObjKindCount) return;
    if (g_dataStrucMap[kind].dumper) g_dataStrucMap[kind].dumper(object, level);
}

int wxdgDumpCurrentFiber(int level)
{
    Fiber *current = ptiCurrent;
    wxdgtioPrintf("%s<CurrentFiber MemAddr = \"0x%lx\"/>\n", wxdgIndent(level + 1),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(current)));
    return 0;
}

namespace {
// The cache server's parts of the DataStructure block.
int x_DsFibers(int level)
{
    Fiber *head = ptiFibers.load();
    if (!head || pdrac(head, sizeof *head)) wxdgtioPrintf("%s Fibers Address Is Not Valid\n", wxdgIndent(level));
    else wxdgDumpFibers(head, level + 1);
    return 0;
}
int x_DsOS(int level) { return wxdgDumpOS(nullptr, level + 1); }
int x_DsHTTP(int level) { return wxdgDumpHTTPGlobal(nullptr, level + 1); }
const wxdgRecordDumpFn kCacheRecords[] = {wxdgDumpCurrentFiber, x_DsFibers, x_DsOS, x_DsHTTP};
}  // namespace

int wxdgLogDataStructures(int level)
{
    wxdgDataStructuresInit();
    const wxdgProgramT *program = wxdgGetProgram();
    const bool own = program && program->records;
    const wxdgRecordDumpFn *records = own ? program->records : kCacheRecords;
    const uint32_t count = own ? program->recordCount : sizeof kCacheRecords / sizeof kCacheRecords[0];
    wxdgtioPrintf("%s<DataStructure>\n", wxdgIndent(level));
    for (uint32_t i = 0; i < count; ++i) records[i](level);
    wxdgtioPrintf("%s</DataStructure>\n", wxdgIndent(level));
    return 0;
}

int wxdgSlracTx(const wxtx *view)
{
    if (!view || pdrac(view, sizeof *view)) return 1;
    if (!view->ptr) return 1;
    return pdrac(view->ptr, view->len ? view->len : 1) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Fibers

int wxdgDumpFibers(Fiber *head, int level)
{
    x_Start(level, "Fibers", head);
    wxdgDumpFiber(ptiCurrent, level + 1);
    uint32_t n = 0;
    for (Fiber *f = head; f && n < kWalkMax; ++n) {
        if (wxdgDumpFiber(f, level + 1) != 0) break;
        f = f->pNext;
    }
    wxdgClose(level, "Fibers");
    return 0;
}

int wxdgDumpFiber(Fiber *f, int level)
{
    if (!f || pdrac(f, sizeof *f)) {
        wxdgtioPrintf("%s<Fiber MemAddr = \"Not Valid\">\n", wxdgIndent(level));
        return 2;
    }
    unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f));
    if (f == ptiCurrent) wxdgtioPrintf("%s<Fiber Current = \"true\" MemAddr = \"0x%lx\">\n", wxdgIndent(level), addr);
    else wxdgtioPrintf("%s<Fiber MemAddr = \"0x%lx\">\n", wxdgIndent(level), addr);
    int l = level + 1;
    wxdgField(l, "afType", f->afType);
    x_Text(l, "afName", f->afName, 64);
    wxdgFlag(l, "bBlocked", f->bBlocked.load(std::memory_order_relaxed));
    wxdgFlag(l, "bIsTimedBlocked", f->bIsTimedBlocked.load(std::memory_order_relaxed));
    wxdgFlag(l, "bNoTracing", f->bNoTracing);
    wxdgFlag(l, "bIsTimed", f->bIsTimed);
    char history[kHistoryTextMax + 1];
    wxdgOperationHistory(f, history, sizeof history);
    wxdgtioPrintf("%s<Operation_History value=\"%s\"/>\n", wxdgIndent(l), history);
    wxdgDumpAsyncFuncStack(f->pTop, l);
    wxdgPtr(l, "pContext", f->pContext);
    wxdgClose(level, "Fiber");
    return 0;
}

int wxdgDumpAsyncFuncStack(AsyncFunc *top, int level)
{
    wxdgtioPrintf("%s<FiberFunctionStack>\n", wxdgIndent(level));
    if (top) wxdgDumpAsyncFuncInfo(top, level + 1);
    wxdgtioPrintf("%s</FiberFunctionStack>\n", wxdgIndent(level));
    return 0;
}

int wxdgDumpAsyncFuncInfo(AsyncFunc *frame, int level)
{
    uint32_t n = 0;
    for (AsyncFunc *fr = frame; fr && n < kWalkMax; ++n) {
        if (pdrac(fr, sizeof *fr)) {
            wxdgtioPrintf("%s<Function MemAddr = \"Not Valid\"/>\n", wxdgIndent(level));
            return 2;
        }
        wxdgtioPrintf("%s<Function Mem_Addr = \"0x%lx\">\n", wxdgIndent(level),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fr)));
        const AsyncFuncMapRow *sm = x_FindStateMachine(fr->pfnState);
        wxdgtioPrintf("%s<Name value = \"%s\"/>\n", wxdgIndent(level + 1), sm ? sm->name : "Unknown Function");
        wxdgField(level + 1, "nState", fr->nState);
        wxdgDumpFuncStates(fr->pfnState, fr->pArg, level + 1);
        wxdgtioPrintf("%s</Function>\n", wxdgIndent(level));
        fr = fr->pPrev;
    }
    return 0;
}

int wxdgDumpFuncStates(wxdgStateFn stateFn, void *argBlock, int level)
{
    const AsyncFuncMapRow *sm = x_FindStateMachine(stateFn);
    if (sm && sm->dumper) sm->dumper(argBlock, level);
    else wxdgtioPrintf("%sState Dump Not Implemented\n", wxdgIndent(level));
    return 0;
}

int wxdgDumpFiberList(FiberListT *list, int level)
{
    if (!list || pdrac(list, sizeof *list)) {
        x_NotValid(level, "FiberListT");
        return 2;
    }
    x_Start(level, "FiberListT", list);
    wxdgFieldU(level + 1, "numFibers", list->numFibers);
    uint32_t n = 0;
    for (FiberListElemT *e = list->pHead; e && n < kWalkMax; ++n) {
        if (pdrac(e, sizeof *e)) break;
        wxdgPtr(level + 1, "Fiber_ID", e->pFiber);
        e = e->pNext;
    }
    wxdgClose(level, "FiberListT");
    return 0;
}

int wxdgDumpCondVar(CondVar *cv, int level)
{
    if (!cv || pdrac(cv, sizeof *cv)) {
        x_NotValid(level, "CondVar");
        return 2;
    }
    x_Start(level, "CondVar", cv);
    wxdgDumpFiberList(&cv->list, level + 1);
    wxdgClose(level, "CondVar");
    return 0;
}

// ---------------------------------------------------------------------------
// The HTTP layer's globals and the origin servers

int wxdgDumpHTTPGlobal(const void *, int level)
{
    const HTTPConfigT *cfg = &g_HTTPConfig;
    if (pdrac(cfg, sizeof *cfg)) {
        x_NotValid(level, "_HTTPConfig");
    } else {
        x_Start(level, "_HTTPConfig", cfg);
        wxdgField(level + 1, "nMaxConnectCount", cfg->nMaxConnectCount);
        wxdgField(level + 1, "nKeepAliveTimeout", cfg->nKeepAliveTimeout);
        wxdgField(level + 1, "_DNSResolution", cfg->_DNSResolution);
        wxdgField(level + 1, "nNumConnLogFiles", cfg->nNumConnLogFiles);
        wxdgFlag(level + 1, "bTavrinECIDOn", cfg->bTavrinECIDOn);
        wxdgClose(level, "_HTTPConfig");
    }
    const HTTPStateT *st = &g_HTTPState;
    if (pdrac(st, sizeof *st)) {
        x_NotValid(level, "_HTTPState");
        return 2;
    }
    x_Start(level, "_HTTPState", st);
    wxdgField(level + 1, "nSocketCount", st->nSocketCount);
    wxdgField(level + 1, "nConnectCount", st->nConnectCount.load(std::memory_order_relaxed));
    wxdgFlag(level + 1, "bClosedPorts", st->bClosedPorts);
    wxdgtioPrintf("%s<ADITerminationReason enumvalue = \"%u\"/>\n", wxdgIndent(level + 1),
                  st->ADITerminationReason.load(std::memory_order_relaxed));
    wxdgClose(level, "_HTTPState");
    return 0;
}

int wxdgDumpOS(const void *, int level)
{
    // The origin table is set at start and never moved: it is read as it
    // stands, its texts through the probing writers.
    const wxosOriginT *tab = LBFO_originServers;
    const int32_t n = LBFO_numOS;
    const int l = level + 1;
    for (int32_t i = 0; tab && i < n; ++i) {
        const wxosOriginT &os = tab[i];
        wxdgtioPrintf("%s<OriginServer index  = \"%d\">\n", wxdgIndent(level), i);
        x_Text(l, "host", os.host, 256);
        wxdgFieldU(l, "port", ntohs(os.port));
        wxdgtioPrintf("%s<IPAddr value = \"%p\"/>\n", wxdgIndent(l), static_cast<const void *>(os.IPAddr));
        wxdgField(l, "capacity", os.capacity);
        wxdgField(l, "generation", os.generation);
        wxdgField(l, "stopTime", os.stopTime);
        wxdgField(l, "startTime", os.startTime);
        wxdgFieldU(l, "failCounter", os.failCounter);
        wxdgFieldU(l, "numRetryAfterError", os.numRetryAfterError);
        // The ping request is HTTP text: its header values may carry
        // credentials for the origin.
        const uint32_t max = wxdgMaxStrLen();
        const uint32_t len = os.pingRequestLen, take = len < max ? len : max;
        if (len > 0 && (!os.pingRequest || pdrac(os.pingRequest, take ? take : 1))) {
            x_NotValid(l, "pingRequest");
        } else {
            wxdgtioPrintf("%s<pingRequest length = \"%u\" interval = \"%lld\">", wxdgIndent(l), len,
                          static_cast<long long>(os.pingInterval));
            wxdgHttpRedactT st;
            wxdgtioHttpBegin(&st);
            if (len > 0) wxdgtioHttpWrite(&st, os.pingRequest, len, max);
            wxdgtioPrintf("\n%s</pingRequest>\n", wxdgIndent(l));
        }
        wxdgField(l, "XMLCfg_SSLProtocolVersion", os.XMLCfg_SSLProtocolVersion);
        wxdgFlag(l, "isProxy", os.isProxy);
        // The proxy's credentials are never written: asterisks tell only
        // that some are configured.
        if (os.isProxy)
            wxdgtioPrintf("%s<proxyAuthString value = \"%s\"/>\n", wxdgIndent(l),
                          os.proxyAuthString && (pdrac(os.proxyAuthString, 1) || os.proxyAuthString[0]) ? "********" : "");
        wxdgFlag(l, "isMarlPost", os.isMarlpost);
        wxdgFlag(l, "isPingRunning", os.isPingRunning);
        wxdgPtr(l, "pingFiberID", os.pingFiberID);
        wxdgField(l, "serverType", os.serverType);
        wxdgFieldU(l, "healthState", os.healthState);
        wxdgClose(level, "OriginServer");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Gather-write vectors and QuenStr strings.  Their bytes are HTTP message
// text often enough (header lines, cookies) that they go through the
// redacting writer, with one state across the pieces.

int wxdgDumpWritevParams(const void *object, int level)
{
    const WriteV_Params *p = static_cast<const WriteV_Params *>(object);
    if (!p || pdrac(p, sizeof *p)) {
        x_NotValid(level, "WriteV_Params");
        return 2;
    }
    int l = level + 1;
    x_Start(level, "WriteV_Params", p);
    wxdgFieldU(l, "socket", p->socket);
    wxdgPtr(l, "ioVectors", p->ioVectors);
    wxdgFieldU(l, "iovLength", p->iovLength);
    wxdgPtr(l, "nextIOVector", p->nextIOVector);
    wxdgFieldU(l, "iovCount", p->iovCount);
    wxdgFieldU(l, "key", p->key);
    wxdgFieldU(l, "nTotalSent", p->nTotalSent);
    wxdgFieldU(l, "nTotalToSend", p->nTotalToSend);
    wxdgFlag(l, "bRetry", p->bRetry);
    wxdgFieldU(l, "nHeaderBuffer", p->nHeaderBuffer);
    wxdgFieldU(l, "nTotalBuffer", p->nTotalBuffer);
    wxdgFieldU(l, "nTotalLength", p->nTotalLength);
    const uint32_t max = wxdgMaxStrLen();
    wxdgHttpRedactT st;
    wxdgtioHttpBegin(&st);
    uint32_t number = 0, chunks = 0;
    for (const WriteV_Chunk *c = &p->firstChunk; c && chunks < kWalkMax; ++chunks) {
        if (c != &p->firstChunk && pdrac(c, sizeof *c)) break;
        uint32_t used = c->count < WriteV_ChunkEntries ? c->count : WriteV_ChunkEntries;
        for (uint32_t i = 0; i < used; ++i, ++number) {
            const struct iovec &e = c->iov[i];
            wxdgtioPrintf("%s<IOV iov_base=\"(%u) : 0x%lx\" iov_len = \"%lu\">", wxdgIndent(l), number,
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.iov_base)),
                          static_cast<unsigned long>(e.iov_len));
            // The entry's bytes are probed too: a dump on request must not
            // end the server on a stale entry.
            uint32_t len = e.iov_len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(e.iov_len);
            uint32_t take = len < max ? len : max;
            if (take > 0 && !pdrac(e.iov_base, take)) wxdgtioHttpWrite(&st, e.iov_base, len, max);
            wxdgtioPrintf("\n%s</IOV>\n", wxdgIndent(l));
        }
        c = c->pNext;
    }
    wxdgClose(level, "WriteV_Params");
    return 0;
}

int wxdgDumpQuenString(const void *object, int level)
{
    const QuenStr *s = static_cast<const QuenStr *>(object);
    if (!s || pdrac(s, sizeof *s)) {
        x_NotValid(level, "QuenStr");
        return 0;
    }
    int l = level + 1;
    const uint32_t max = wxdgMaxStrLen();
    uint32_t cap = s->inlineCap > 0 ? static_cast<uint32_t>(s->inlineCap) : 0;
    uint32_t length = s->length > 0 ? static_cast<uint32_t>(s->length) : 0;
    x_Start(level, "QuenStr", s);
    wxdgField(l, "buflen", s->inlineCap);
    wxdgField(l, "string_length", s->length);
    wxdgHttpRedactT st;
    wxdgtioHttpBegin(&st);
    uint32_t inlineLen = length < cap ? length : cap;
    wxdgtioPrintf("%s<buffer length = \"%u\">", wxdgIndent(l), length);
    const char *text = QuenStr_InlineText(s);
    uint32_t take = inlineLen < max ? inlineLen : max;
    if (take > 0 && !pdrac(text, take)) wxdgtioHttpWrite(&st, text, inlineLen, max);
    wxdgtioPrintf("\n%s</buffer>\n", wxdgIndent(l));
    uint32_t rest = length - inlineLen, nodes = 0;
    for (const QuenStrNode *n = s->pOverflow; rest > 0 && n && nodes < kWalkMax; ++nodes) {
        uint32_t chunk = rest < QuenStrNodeTextSize ? rest : QuenStrNodeTextSize;
        wxdgtioPrintf("%s<overflow length = \"%u\">", wxdgIndent(l), chunk);
        if (pdrac(n, sizeof *n)) {
            wxdgtioPrintf("\n%sWRONG_ADDRESS Marlpost TraceDump\n%s</overflow>\n", wxdgIndent(l), wxdgIndent(l));
            break;
        }
        wxdgtioHttpWrite(&st, n->text, chunk, max);
        wxdgtioPrintf("\n%s</overflow>\n", wxdgIndent(l));
        rest -= chunk;
        n = n->pNext;
    }
    wxdgClose(level, "QuenStr");
    return 0;
}


// ---------------------------------------------------------------------------
// The front end's request records

int wxdgDumpFrontendStates(const void *object, int level)
{
    const wxfeCtxT *c = static_cast<const wxfeCtxT *>(object);
    if (x_Bad(c, sizeof *c, level, "Params_Serv_HandleConn")) return 2;
    const int l = level + 1;
    x_Start(level, "Params_Serv_HandleConn", c);
    wxdgDumpParamsContext(&c->req, l);
    // The bytes the monitoring script adds to a streamed body.
    wxdgFieldU(l, "nDeltaContentLength", c->nExtraBytes);
    wxdgFlag(l, "bPipeLine", c->bPipeLine);
    wxdgFieldU(l, "nRespHdrsPos", c->nRespHdrsPos);
    // The script goes out as one more chunk of a chunked body.
    wxdgFlag(l, "bAppendChunkedVindler", c->bLastChunkTrimmed);
    wxdgField(l, "nRespBodyLenReal", c->nRespBodyLenReal);
    wxdgField(l, "nRespBodyLenFromHeader", c->nRespBodyLenFromHeader);
    x_Wrap(l, "OSCondVar", x_DumpCondVarObj, &c->OSCondVar, l + 1);
    wxdgtioPrintf("%s<writevParams>\n", wxdgIndent(l));
    wxdgDumpWritevParams(&c->writevParams, l + 1);
    wxdgClose(l, "writevParams");
    // The client's request text: its credentials and cookies are hidden.
    x_Bytes(l, "pRecvBuf", c->pRecvBuf, c->bytesHeld < c->recvBufSize ? c->bytesHeld : c->recvBufSize, true);
    wxdgtioPrintf("%s<nReqLen length = \"%lld\"/>\n", wxdgIndent(l), static_cast<long long>(c->nReqLen));
    wxdgFlag(l, "bRequestLineSet", c->bRequestLineSet);
    wxdgFlag(l, "bFirstRequest", c->bFirstRequest);
    wxdgPtr(l, "ppcProcessorData", c->pPPC);
    wxdgFlag(l, "bProcessResponseCompleted", c->bProcessResponseCompleted);
    wxdgFlag(l, "bSendResponseStarted", c->bSendResponseStarted);
    wxdgFlag(l, "bAccessLogCalled", c->bAccessLogCalled);
    wxdgDumpECID(c->pECID, l);
    wxdgFlag(l, "bAddVindlerCookie", c->req.bAddVindlerCookie);
    wxdgClose(level, "Params_Serv_HandleConn");
    return 0;
}

int wxdgDumpParamsContext(const void *object, int level)
{
    const wxfeReqT *r = static_cast<const wxfeReqT *>(object);
    if (x_Bad(r, sizeof *r, level, "Params_Context")) return 2;
    const int l = level + 1;
    x_Start(level, "Params_Context", r);
    x_Wrap(l, "pLocalBufferList", wxdgDumpDocBuffer, r->pLocalBufferList, l + 1);
    x_Wrap(l, "pLocalDocVersions", wxdgDumpDocVersionList, r->pLocalDocVersions, l + 1);
    wxdgtioPrintf("%s<pPSHC Type = \"Params_Serv_HandleConn\" MemAddr = \"0x%lx\"/>\n", wxdgIndent(l),
                  wxdgAddr(r->pPSHC));
    wxdgField(l, "error", r->error);
    wxdgFlag(l, "bStateAbort", r->bStateAbort);
    wxdgFlag(l, "bConnClosed", r->bConnClosed);
    wxdgFlag(l, "bInternalResponse", r->bInternalResponse);
    wxdgFlag(l, "bOSRequestAborted", r->bOSRequestAborted);
    wxdgFlag(l, "bHaveCompleteResponse", r->bHaveCompleteResponse);
    wxdgFlag(l, "bClientAbortedConn", r->bClientAbortedConn);
    x_Wrap(l, "BEWaitForFECondVar", x_DumpCondVarObj, &r->BEWaitForFECondVar, l + 1);
    wxdgFlag(l, "bTunneling", r->bTunneling);
    wxdgFlag(l, "bFrontEndSignaled", r->bFrontEndSignaled);
    wxdgField(l, "resolvedSitePatternIndex", r->resolvedSitePatternIndex);
    wxdgField(l, "nAliasIndex", r->nAliasIndex);
    wxdgDumpXMLCfgSiteT(r->siteCfg, l);
    wxdgPtr(l, "pOSData", r->pOSData);
    wxdgPtr(l, "ppiPort", r->ppiPort);
    wxdgDumpTrans(&r->trans, l);
    x_Wrap(l, "Master_Document", wxdgDumpCacheDocument, r->Master_Document, l + 1);
    x_Wrap(l, "qDocument", wxdgDumpCacheDocument, r->qDocument, l + 1);
    // The non-cacheable table's entry is no document record.
    wxdgPtr(l, "qNCDoc", r->qNCDoc);
    wxdgField(l, "OSReqStartTime", r->OSReqStartTime);
    x_KeyLine(l, "basicKey", r->basicKey, "NotValid");
    wxdgFlag(l, "bIsBasicKey", r->bIsBasicKey);
    x_KeyLine(l, "requestKey", r->fullKey, "Not Valid");
    wxdgFlag(l, "bIsRequestKey", r->bIsRequestKey);
    wxdgFlag(l, "bRequestFromPeer", r->bRequestFromPeer);
    wxdgFlag(l, "bAppendVindlerFile", r->bAppendVindlerFile);
    wxdgFlag(l, "bRequestBlockedInFE", r->bRequestBlockedInFE);
    wxdgFlag(l, "bRequestQueuedInBE", r->bRequestQueuedInBE);
    wxdgFlag(l, "bStateCacheLookUpEntered", r->bStateCacheLookUpEntered);
    wxdgFlag(l, "bESIFragmentRequest", r->bESIFragmentRequest);
    wxdgFlag(l, "bPeerConfigError", r->bPeerConfigError);
    wxdgField(l, "nTimeout", r->nTimeout);
    wxdgFlag(l, "bRequestToPeer", r->bRequestToPeer);
    wxdgFlag(l, "bIsAbsEsiURL", r->bIsAbsEsiURL);
    wxdgField(l, "ownerSlotIndex", r->ownerSlotIndex);
    wxdgField(l, "urlHashIndex", r->urlHashIndex);
    x_Wrap(l, "pOSCondVar", x_DumpCondVarObj, r->pOSCondVar, l + 1);
    wxdgField(l, "includeDepth", r->includeDepth);
    wxdgField(l, "osIndex", r->osIndex);
    wxdgClose(level, "Params_Context");
    return 0;
}

int wxdgDumpTrans(const void *object, int level)
{
    const wxfeHTTPTransT *t = static_cast<const wxfeHTTPTransT *>(object);
    if (x_Bad(t, sizeof *t, level, "HTTPTrans")) return 2;
    const int l = level + 1;
    x_Start(level, "HTTPTrans", t);
    wxdgDumpRequest(t->pRequest, l);
    x_Time(l, "ttConnStartTime", t->ttConnStartTime);
    x_Time(l, "ttStartTime", t->ttStartTime);
    x_Time(l, "ttStartTimeLastByte", t->ttStartTimeLastByte);
    x_Time(l, "ttEndTimeFirstByte", t->ttEndTimeFirstByte);
    x_Time(l, "ttEndTime", t->ttEndTime);
    x_Time(l, "ttOSStartTime", t->ttOSStartTime);
    x_Time(l, "ttOSStartTimeLastByte", t->ttOSStartTimeLastByte);
    x_Time(l, "ttOSEndTime", t->ttOSEndTime);
    x_Time(l, "ttOSEndTimeFirstByte", t->ttOSEndTimeFirstByte);
    x_Time(l, "ttReqBlockInFE", t->ttReqBlockInFE);
    x_Time(l, "ttReqWakeupInFE", t->ttReqWakeupInFE);
    x_Time(l, "ttReqEnqueInBE", t->ttReqEnqueInBE);
    x_Time(l, "ttReqDequeInBE", t->ttReqDequeInBE);
    wxdgClose(level, "HTTPTrans");
    return 0;
}

int wxdgDumpRequest(const void *request, int level)
{
    // The HTTP layer prints its own record; one that cannot be read gets
    // that printer's "Not Valid" form.
    wxhtreqT *req = static_cast<wxhtreqT *>(const_cast<void *>(request));
    if (req && pdrac(req, sizeof *req)) req = nullptr;
    wxhtreqPrint(req, level);
    return 0;
}

int wxdgDumpECID(const void *object, int level)
{
    // The id lives in the connection's memory as long as the connection.
    const wxlgECID *e = static_cast<const wxlgECID *>(object);
    if (!e) return 0;
    const int l = level + 1;
    x_Start(level, "pECID", e);
    // A due wrap string's block still holds an earlier id's text.
    if (e->QevBaseEcidCtxDsc.len && !e->isWrapDue) x_TextTx(l, "QevBaseEcidCtxDsc", e->QevBaseEcidCtxDsc);
    if (e->QevSrvrEcidCtxDsc.len) x_TextTx(l, "QevSrvrEcidCtxDsc", e->QevSrvrEcidCtxDsc);
    wxdgFlag(l, "bECIDSet", e->bECIDSet);
    wxdgFlag(l, "bEventLogged", e->bEventLogged);
    wxdgFlag(l, "bCompleteReqInfoLogged", e->bCompleteReqInfoLogged);
    if (e->strbuf_wxlgECID_dsc.len) x_TextTx(l, "strbuf_wxlgECID_dsc", e->strbuf_wxlgECID_dsc);
    x_Text(l, "strbuf_wxlgECID", e->strbuf_wxlgECID, WXLG_ECID_TEXT_MAX);
    wxdgFlag(l, "isStrbufInSync", e->isStrbufInSync);
    wxdgFlag(l, "isECIDFinal", e->isECIDFinal);
    if (e->isWrapDue) wxdgFlag(l, "isWrapDue", e->isWrapDue);
    wxdgClose(level, "pECID");
    return 0;
}

int wxdgDumpXMLCfgSiteT(const void *object, int level)
{
    const XMLCfg_SiteCfgT *s = static_cast<const XMLCfg_SiteCfgT *>(object);
    if (x_Bad(s, sizeof *s, level, "XMLCfg_SiteT")) return 2;
    const int l = level + 1;
    x_Start(level, "XMLCfg_SiteT", s);
    wxdgFieldU(l, "siteID", s->siteID);
    uint32_t idLen = s->siteIDBufLen > 0 ? static_cast<uint32_t>(s->siteIDBufLen) : 0;
    if (idLen > sizeof s->siteIDBuf) idLen = sizeof s->siteIDBuf;
    wxdgtioPrintf("%s<siteIDBuf value = \"", wxdgIndent(l));
    wxdgtioEscapeWrite(s->siteIDBuf, idLen);
    wxdgtioPrintf("\"/>\n");
    wxdgField(l, "siteIDBufLen", s->siteIDBufLen);
    wxdgFieldU(l, "portNum", s->portNum);
    wxdgField(l, "backlogTimeLimit", s->backlogTimeLimit);
    wxdgFlag(l, "isDefault", s->isDefault);
    wxdgFlag(l, "vindlerOnPerSite", s->vindlerOnPerSite);
    wxdgFieldU(l, "numAliases", s->numAliases);
    wxdgFieldU(l, "numAccessLogs", s->numAccessLogs);
    struct {
        const char *name;
        const char *buf;
        uint32_t    len;
    } tails[] = {{"gelkHTTPTailBuf", s->gelkHTTPTailBuf, s->gelkHTTPTailLen},
                 {"gelkHTTPSTailBuf", s->gelkHTTPSTailBuf, s->gelkHTTPSTailLen}};
    const uint32_t max = wxdgMaxStrLen();
    for (const auto &t : tails) {
        const uint32_t take = t.len < max ? t.len : max;
        wxdgtioPrintf("%s<%s length = \"%u\">", wxdgIndent(l), t.name, t.len);
        if (t.len > 0 && (!t.buf || pdrac(t.buf, take ? take : 1))) wxdgtioPrintf("\n%sBad Address", wxdgIndent(l + 1));
        else wxdgtioEscapeWrite(t.buf, take);
        wxdgtioPrintf("\n%s</%s>\n", wxdgIndent(l), t.name);
    }
    wxdgFlag(l, "bSessionValueCanBeInURI", s->bSessionValueCanBeInURI);
    wxdgFlag(l, "bSessionValueCanBeInCacheableURI", s->bSessionValueCanBeInCacheableURI);
    wxdgFlag(l, "bSessionValueCanBeInCookie", s->bSessionValueCanBeInCookie);
    if (!s->siteSSLOnlyPrefix || pdrac(s->siteSSLOnlyPrefix, 1)) x_NotValid(l, "siteSSLOnlyPrefix");
    else wxdgtioPrintf("%s<siteSSLOnlyPrefix MemAddr = \"0x%lx\"/>\n", wxdgIndent(l), wxdgAddr(s->siteSSLOnlyPrefix));
    wxdgFlag(l, "clientCert", s->clientCert);
    // A site without an ESI element has no ESI settings record.
    if (s->esi && !pdrac(s->esi, sizeof *s->esi)) {
        wxdgFlag(l, "bESIPropagateRaw", s->esi->propagateRaw);
        wxdgFieldU(l, "nESIIncludeDepthMax", s->esi->includeDepthMax);
    }
    wxdgClose(level, "XMLCfg_SiteT");
    return 0;
}

// ---------------------------------------------------------------------------
// The back end's fetch and the network layer's blocking operation

int wxdgDumpBackendStates(const void *object, int level)
{
    const wxbeCtxT *b = static_cast<const wxbeCtxT *>(object);
    if (x_Bad(b, sizeof *b, level, "OS_InstanceData")) return 2;
    const int l = level + 1;
    x_Start(level, "OS_InstanceData", b);
    wxdgField(l, "nBytesReceived", b->nTotalReceived);
    wxdgField(l, "nBufLen", b->nHdrBytes);
    wxdgField(l, "nBufferSize", b->nHdrBufSize);
    wxdgField(l, "nResponseContentLength", b->contentLength);
    wxdgDumpDocBuffer(b->pDocBufList, l);
    wxdgFlag(l, "bHaveCompleteResponse", b->bComplete);
    wxdgPtr(l, "Params_Context", b->pReq);
    wxdgPtr(l, "parFiber", b->pStarterFiber);
    // The origin request, the proxy's CONNECT and the origin's response
    // head: HTTP text whose credentials and cookies are hidden.
    x_Bytes(l, "pszRequest", b->pReqHdrBuf, b->nReqHdrLen, true);
    x_Bytes(l, "pszConnect", b->pConnectText, b->nConnectLen, true);
    wxdgFieldU(l, "nStatus", b->status);
    x_Bytes(l, "pszResponse", b->pHdrBuf, b->nHdrBytes > 0 ? static_cast<uint32_t>(b->nHdrBytes) : 0, true);
    wxdgFieldU(l, "error", b->result);
    wxdgFlag(l, "bAbortNow", b->bAbortRequested);
    wxdgClose(level, "OS_InstanceData");
    return 0;
}

int wxdgDumpNetFBStates(const void *object, int level)
{
    const wxnetfbOp *op = static_cast<const wxnetfbOp *>(object);
    if (x_Bad(op, sizeof *op, level, "wxnetfbOp")) return 2;
    const int l = level + 1;
    x_Start(level, "wxnetfbOp", op);
    wxdgField(l, "state", op->state.load(std::memory_order_relaxed));
    wxdgPtr(l, "fiber", op->fiber);
    wxdgPtr(l, "res", op->res);
    wxdgField(l, "abort", op->abort.load(std::memory_order_relaxed));
    wxdgField(l, "aborted", op->aborted.load(std::memory_order_relaxed));
    wxdgPtr(l, "con", op->con);
    wxdgClose(level, "wxnetfbOp");
    return 0;
}

// ---------------------------------------------------------------------------
// The cache store's records

namespace {
// One line of a cache key: "Not Valid" for a part that cannot be read.
void x_KeyPart(int level, const char *name, const char *badForm, const wxtx &v, int how)
{
    if (v.len > 0 && wxdgSlracTx(&v)) {
        wxdgtioPrintf("%s<%s= \"Not Valid\">\n", wxdgIndent(level), badForm);
        return;
    }
    wxdgtioPrintf("%s<%s = \"", wxdgIndent(level), name);
    if (v.len > 0) {
        if (how == 1) wxdgtioPrintf("********");   // a POST body may hold a password
        else if (how == 2) x_VariantText(v.ptr, v.len);
        else wxdgtioEscapeWrite(v.ptr, v.len);
    }
    wxdgtioPrintf("\">\n");
}

// The stored response head, printed by the HTTP layer's own printer
// (which blanks cookie and credential values) once the record reads.
void x_DumpStoredResponse(wxhtresT *resp, int level)
{
    if (x_Bad(resp, sizeof *resp, level, "Response")) return;
    (void)wxhtresPrint(resp, level);
}

// The body's buffers, each with its length, size and data address; the
// walk stops at the first buffer that cannot be read.
void x_DumpBody(const wxcaBodyT *body, int level)
{
    const int l = level + 1;
    x_Start(level, "body", body);
    wxdgFieldU(l, "nBufs", body->nBufs);
    wxdgFieldU(l, "dataLen", body->dataLen);
    uint32_t n = 0;
    for (const wxcaBufT *b = body->pFirst; b && n < kWalkMax; b = b->pNext, ++n) {
        if (x_Bad(b, sizeof *b, l, "DocumentBuffer")) break;
        x_Start(l, "DocumentBuffer", b);
        wxdgFieldU(l + 1, "len", b->len);
        wxdgFieldU(l + 1, "size", b->size);
        wxdgPtr(l + 1, "pData", b->pData);
        wxdgClose(l, "DocumentBuffer");
    }
    wxdgClose(level, "body");
}
}  // namespace

int wxdgDumpCacheKey(const void *object, int level)
{
    const wxcaKeyT *k = static_cast<const wxcaKeyT *>(object);
    if (!k || pdrac(k, sizeof *k)) {
        wxdgtioPrintf("%s<wxcaKeyT MemAddr = \"Not Valid\"/>\n", wxdgIndent(level));
        return 2;
    }
    x_KeyPart(level, "SiteName", "SiteName ", k->SiteName, 0);
    x_KeyPart(level, "URI", "URI", k->URI, 0);
    x_KeyPart(level, "Method", "Method ", k->Method, 0);
    x_KeyPart(level, "PostBody", "PostBody ", k->PostBody, 1);
    x_KeyPart(level, "MultiVersion", "MultiVersion ", k->MultiVersion, 2);
    wxdgtioPrintf("%s<Compressed = \"%s\">\n", wxdgIndent(level), k->Compressed ? "Yes" : "No");
    return 0;
}

int wxdgDumpCacheDocument(const void *object, int level)
{
    const wxcaDocT *d = static_cast<const wxcaDocT *>(object);
    if (x_Bad(d, sizeof *d, level, "cache_documentT")) return 2;
    const int l = level + 1;
    x_Start(level, "cache_documentT", d);
    x_Wrap(l, "key", wxdgDumpCacheKey, &d->key, l + 1);
    wxdgPtr(l, "pNextDocument", d->pNextDocument);
    wxdgFieldU(l, "nSearchKey", d->nSearchKey);
    wxdgField(l, "nSKCounter", d->nSearchKeyCounter);
    wxdgField(l, "nGeneration", d->nSearchKeyGeneration);
    wxdgFlag(l, "bNeedsVersionValidation", d->bNeedsVersionValidation);
    wxdgFlag(l, "bNeedsSecurityValidation", d->bNeedsSecurityValidation);
    wxdgFieldU(l, "numReaders", wxcaDocumentPins(d));
    wxdgFlag(l, "bInUpdate", d->bInUpdate);
    x_Wrap(l, "updateCondVar", x_DumpCondVarObj, &d->updateCondVar, l + 1);
    wxdgFieldU(l, "docType", d->docType);
    wxdgFieldU(l, "ownerSlotIndex", d->ownerSlotIndex);
    wxdgFieldU(l, "numSlaveDocument", d->numSlaveDocument);
    wxdgPtr(l, "pMasterDocument", d->pMasterDocument);
    // The document chain's previous link is written under the same name
    // as the non-cacheable chain's, as the readers of the dump know it.
    wxdgPtr(l, "pPrevNC", d->pPrevDoc);
    wxdgPtr(l, "pNextDoc", d->pNextDoc);
    wxdgFieldU(l, "numNCSlave", d->numNCSlave);
    wxdgPtr(l, "pPrevNC", d->pPrevNC);
    wxdgPtr(l, "pNextNC", d->pNextNC);
    x_Wrap(l, "pTransformedHTMLBufferList", wxdgDumpDocBuffer, d->pTransformedHTMLBufferList, l + 1);
    wxdgField(l, "lastCacheHitTimestamp", d->lastCacheHitTimestamp.load(std::memory_order_relaxed));
    wxdgField(l, "maxRefExpTTL", d->maxRefExpTTL);
    wxdgField(l, "maxRefTotalTTL", d->maxRefTotalTTL);
    wxdgFlag(l, "bRecordingInvs", d->bRecordingInvs);
    wxdgField(l, "startRecInvTimestamp", d->startRecInvTimestamp);
    wxdgField(l, "minInvExpTimestamp", d->minInvExpTimestamp);
    wxdgField(l, "minInvRemTimestamp", d->minInvRemTimestamp);
    wxdgFieldU(l, "popularity", d->popularity.load(std::memory_order_relaxed));
    wxdgFlag(l, "bInTotalCacheSize", d->bInTotalCacheSize);
    wxdgFlag(l, "bInTotalDocCount", d->bInTotalDocCount);
    wxdgField(l, "indexInDocumentPointerList", d->indexInDocumentPointerList);
    wxdgField(l, "cachePolicyIndex", d->cachePolicyIndex);
    wxdgField(l, "sitePatternIndex", d->sitePatternIndex);
    wxdgDumpXMLCfgSiteT(x_SiteCfgOf(d->site), l);
    wxdgFieldU(l, "numVersions", d->numVersions);
    x_Wrap(l, "pDocVersionList", wxdgDumpDocVersionList, d->pDocVersionList, l + 1);
    wxdgFlag(l, "bDocObsolete", d->bDocObsolete.load(std::memory_order_relaxed));
    wxdgClose(level, "cache_documentT");
    return 0;
}

int wxdgDumpDocVersionList(const void *object, int level)
{
    const wxcaVerT *first = static_cast<const wxcaVerT *>(object);
    if (x_Bad(first, sizeof *first, level, "DocumentVersionList")) return 0;
    x_Start(level, "DocumentVersionList", first);
    uint32_t n = 0;
    for (const wxcaVerT *v = first; v && n < kWalkMax; v = v->next, ++n) {
        if (x_Bad(v, sizeof *v, level + 1, "DocumentVersion")) break;
        wxdgDumpDocVersion(v, level + 1);
    }
    wxdgClose(level, "DocumentVersionList");
    return 0;
}

int wxdgDumpDocVersion(const void *object, int level)
{
    const wxcaVerT *v = static_cast<const wxcaVerT *>(object);
    if (x_Bad(v, sizeof *v, level, "DocumentVersion")) return 0;
    const int l = level + 1;
    x_Start(level, "DocumentVersion", v);
    // A version is named by the cookie and header values that select it.
    wxdgtioPrintf("%s<name value = \"", wxdgIndent(l));
    if (v->name.len > 0) {
        if (wxdgSlracTx(&v->name)) wxdgtioPrintf("Not Valid");
        else x_VariantText(v->name.ptr, v->name.len);
    }
    wxdgtioPrintf("\"/>\n");
    wxdgFieldU(l, "popularity", v->popularity.load(std::memory_order_relaxed));
    wxdgField(l, "lastCacheHitTimestamp", v->lastCacheHitTimestamp.load(std::memory_order_relaxed));
    wxdgFlag(l, "bUpdatePending", v->bUpdatePending);
    x_Wrap(l, "pDocBufferList", wxdgDumpDocBuffer, v->pDocBufferList, l + 1);
    wxdgClose(level, "DocumentVersion");
    return 0;
}

int wxdgDumpDocBuffer(const void *object, int level)
{
    const wxcaDocBufListT *b = static_cast<const wxcaDocBufListT *>(object);
    if (x_Bad(b, sizeof *b, level, "DocumentBufferList")) return 0;
    const int l = level + 1;
    x_Start(level, "DocumentBufferList", b);
    x_DumpStoredResponse(b->response, l);
    wxdgField(l, "refCount", b->refCount.load(std::memory_order_relaxed));
    wxdgFlag(l, "IsDangling", b->IsDangling);
    wxdgField(l, "creationTime", b->creationTime);
    wxdgField(l, "populationTimestamp", b->populationTimestamp);
    wxdgField(l, "responseTimestamp", b->responseTimestamp);
    wxdgField(l, "expirationTimestamp", b->expirationTimestamp.load(std::memory_order_relaxed));
    wxdgField(l, "removalTimestamp", b->removalTimestamp.load(std::memory_order_relaxed));
    wxdgField(l, "httpContentLengthBeforeCompression", b->httpContentLengthBeforeCompression);
    wxdgFlag(l, "isSmallDocument", b->isSmallDocument);
    x_DumpBody(&b->body, l);
    wxdgClose(level, "DocumentBufferList");
    return 0;
}

// ---------------------------------------------------------------------------
// Brigades, bucket vectors and buckets.  Their start tags stay open, and
// each stops at the first pointer that cannot be read (null included).

namespace {
// 0 when the pointer is readable (its start tag written), else its "Not
// Valid" line.
int x_BrPtr(int level, const char *name, const void *p)
{
    if (p && !pdrac(p, 8)) {
        wxdgtioPrintf("%s<%s MemAddr = \"0x%lx\">\n", wxdgIndent(level), name, wxdgAddr(p));
        return 0;
    }
    wxdgtioPrintf("%s<%s MemAddr = Not Valid\n", wxdgIndent(level), name);
    return 2;
}
void x_Hex32(int level, const char *name, uint32_t v)
{
    wxdgtioPrintf("%s<%s value = \"%x\"/>\n", wxdgIndent(level), name, v);
}

// The bucket of slot i of a vector, or null when i names none.
const wxbrBucketT *x_Slot(const wxbrBktVecT *v, int32_t i)
{
    if (i < 0 || static_cast<uint32_t>(i) >= v->nBucketsAlloc) return nullptr;
    return wxbrVecSlot(const_cast<wxbrBktVecT *>(v), i);
}

// The bucket after b in brigade order: its queue successor in its vector
// *v, else the head of the next vector that holds buckets (*v becomes that
// vector).  Read only: the brigade layer's own step also frees the empty
// vectors it passes.
const wxbrBucketT *x_NextBucket(const wxbrBktVecT **v, const wxbrBucketT *b)
{
    if (const wxbrBucketT *r = x_Slot(*v, b->qNext)) return r;
    uint32_t n = 0;
    for (const wxbrBktVecT *w = (*v)->pNext; w && n < kWalkMax; w = w->pNext, ++n) {
        if (pdrac(w, sizeof *w)) return nullptr;
        if (!w->nNumActvBuckets) continue;
        if (const wxbrBucketT *r = x_Slot(w, w->qHead)) {
            *v = w;
            return r;
        }
    }
    return nullptr;
}
}  // namespace

int wxdgDumpBrigade(const void *object, int level)
{
    const wxbrBrigadeT *b = static_cast<const wxbrBrigadeT *>(object);
    if (!b || pdrac(b, 8) || pdrac(b, sizeof *b)) {
        wxdgtioPrintf("%s<(pBrigade) MemAddr = Not Valid\n", wxdgIndent(level));
        return 2;
    }
    const int l = level + 1;
    wxdgtioPrintf("%s<(pBrigade) MemAddr = \"0x%lx\">\n", wxdgIndent(level), wxdgAddr(b));
    wxdgFieldU(l, "MagicNumber", b->nMagic);
    wxdgField(l, "ScratchPad_wxbrBrigade.nScratch1_wxbrScratchPad", b->ScratchPad.nScratch1);
    wxdgField(l, "ScratchPad_wxbrBrigade.nScratch2_wxbrScratchPad", b->ScratchPad.nScratch2);
    if (x_BrPtr(l, "(ScratchPad_wxbrBrigade.pScratch3_wxbrScratchPad)", b->ScratchPad.pScratch3)) return 2;
    if (x_BrPtr(l, "(pFlink_wxbrBrigade)", b->pFlink)) return 2;
    if (x_BrPtr(l, "(pBlink_wxbrBrigade)", b->pBlink)) return 2;
    wxdgFieldU(l, "nDataLen_wxbrBrigade", b->nDataLen);
    wxdgFieldU(l, "nNumActvBuckets_wxbrBrigade", b->nNumActvBuckets);
    wxdgFieldU(l, "nNumTempBuckets_wxbrBrigade", b->nNumTempBuckets);
    x_Hex32(l, "Flags_wxbrBrigade", b->Flags);
    if (b->pLastBucket && !pdrac(b->pLastBucket, 8))
        wxdgtioPrintf("%s<pLastBucket_wxbrBrigade value = \"%lx\"/>\n", wxdgIndent(l), wxdgAddr(b->pLastBucket));
    if (x_BrPtr(l, "(pHandleBktVec_wxbrBrigade)", b->pHandleBktVec)) return 2;
    if (x_BrPtr(l, "(pMemCtx_wxbrBrigade)", b->pMemCtx)) return 2;
    if (x_BrPtr(l, "(pNext_wxbrBrigade)", b->pNext)) return 2;
    wxdgDumpBucketVector(b->pBktVec, l);
    return 0;
}

int wxdgDumpBucketVector(const void *object, int level)
{
    const wxbrBktVecT *v = static_cast<const wxbrBktVecT *>(object);
    if (!v || pdrac(v, 8) || pdrac(v, sizeof *v)) {
        wxdgtioPrintf("%s<(pBucketVector) MemAddr = Not Valid\n", wxdgIndent(level));
        return 2;
    }
    const int l = level + 1;
    wxdgtioPrintf("%s<(pBucketVector) MemAddr = \"0x%lx\">\n", wxdgIndent(level), wxdgAddr(v));
    wxdgFieldU(l, "MagicNumber", v->nMagic);
    wxdgField(l, "qHead_wxbrBktVec", v->qHead);
    wxdgField(l, "qTail_wxbrBktVec", v->qTail);
    wxdgFieldU(l, "nBucketsAlloc_wxbrBktVec", v->nBucketsAlloc);
    wxdgFieldU(l, "nBucketsUsed_wxbrBktVec", v->nBucketsUsed);
    wxdgFieldU(l, "nDataLen_wxbrBktVec", v->nDataLen);
    wxdgFieldU(l, "nNumActvBuckets_wxbrBktVec", v->nNumActvBuckets);
    wxdgFieldU(l, "nNumTempBuckets_wxbrBktVec", v->nNumTempBuckets);
    wxdgFieldU(l, "nHandle_wxbrBktVec", v->nHandle);
    x_Hex32(l, "Flags_wxbrBktVec", v->Flags);
    if (x_BrPtr(l, "pNext_wxbrBktVec", v->pNext)) return 2;
    if (x_BrPtr(l, "pBrigade_wxbrBktVec", v->pBrigade)) return 2;
    // The buckets in brigade order; the dump of the one after the last
    // (none) ends the list with its "Not Valid" line.
    const wxbrBucketT *b = x_Slot(v, v->qHead);
    const wxbrBktVecT *in = v;
    for (uint32_t n = 0; n < kWalkMax; ++n) {
        if (wxdgDumpBucket(b, l) != 0) break;
        b = x_NextBucket(&in, b);
    }
    return 0;
}

int wxdgDumpBucket(const void *object, int level)
{
    const wxbrBucketT *b = static_cast<const wxbrBucketT *>(object);
    if (!b || pdrac(b, 8) || pdrac(b, sizeof *b)) {
        wxdgtioPrintf("%s(pBucket) MemAddr = Not Valid\n", wxdgIndent(level));
        return 2;
    }
    const int l = level + 1;
    wxdgFieldU(l, "MagicNumber", b->nMagic);
    wxdgFieldU(l, "nDataOffset_wxbrBucket", b->nDataOffset);
    wxdgFieldU(l, "nDataLen_wxbrBucket", b->nDataLen);
    wxdgFieldU(l, "nHandle_wxbrBucket", b->nHandle);
    if (!b->pData || pdrac(b->pData, 8)) {
        wxdgtioPrintf("%s<pData_wxbrBucket MemAddr = \"Not Valid\"/>\n", wxdgIndent(l));
        return 2;
    }
    wxdgtioPrintf("%s<pData_wxbrBucket MemAddr = \"0x%lx\">\n", wxdgIndent(l), wxdgAddr(b->pData));
    wxdgField(l, "qNext_wxbrBucket", b->qNext);
    wxdgField(l, "qPrev_wxbrBucket", b->qPrev);
    wxdgField(l, "qCurr_wxbrBucket", b->qCurr);
    x_Hex32(l, "Flags_wxbrBucket", b->Flags);
    if (x_BrPtr(l, "pBufDef_wxbrBucket", b->pBufDef)) return 2;
    for (uint32_t i = 0; i < sizeof b->pad / sizeof b->pad[0]; ++i)
        wxdgtioPrintf("%s<pad_wxbrBucket[\"%u\"] value = \"%u\"/>\n", wxdgIndent(l), i, b->pad[i]);
    return 0;
}
