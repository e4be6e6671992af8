// The data-structure part of a trace dump: fibers with their frame stacks
// and state histories, fiber lists and condition variables, the HTTP
// layer's globals, and the records of the request path.  Indented,
// XML-like text meant for reading.  Every record is probed before it is
// read; an unreadable one gives its "Not Valid" form and the dump goes on.
// Nothing here allocates.
#include "wxdg.h"

#include <cstdio>
#include <cstring>

#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "iov/writev.h"
#include "pandro/pandro.h"
#include "string/wxstr.h"

namespace {
constexpr int kLevels = 15;
// A damaged list may be cyclic: the walks stop after this many records.
constexpr uint32_t kWalkMax = 1u << 20;
constexpr size_t kHistoryTextMax = 48;

// Level n is n blanks.
const char *const g_indent[kLevels] = {
    "", " ", "  ", "   ", "    ", "     ", "      ", "       ", "        ", "         ", "          ",
    "           ", "            ", "             ", "              ",
};

typedef int (*Dumper)(const void *object, int level);

struct AsyncFuncMapRow {
    const char *name;
    wxdgStateFn fn;       // null until that state machine's function is set here
    Dumper      dumper;   // of the frame's argument block
};

// The state machines whose frames the dump can name and show.
// INCOMPLETE: the functions of the front end's connection state machine,
// the back end's fetch state machine and the network layer's
// fiber-blocking operation (wxfeStateMachineFiber, wxbeStateMachineFiber,
// wxnetfbStmc) are not set in these rows yet, so no frame is named by them.
const AsyncFuncMapRow g_asyncFuncMap[3] = {
    {"wxfeStateMachineFiber", nullptr, wxdgDumpFrontendStates},
    {"wxbeStateMachineFiber", nullptr, wxdgDumpBackendStates},
    {"wxnetfbStmc", nullptr, wxdgDumpNetFBStates},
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

const char *x_Ind(int level)
{
    if (level < 0) level = 0;
    return level < kLevels ? g_indent[level] : "";
}

// Children of the common form.
void x_Int(int level, const char *name, long long v)
{
    wxdgtioPrintf("%s<%s value = \"%lld\"/>\n", x_Ind(level), name, v);
}
void x_UInt(int level, const char *name, unsigned long long v)
{
    wxdgtioPrintf("%s<%s value = \"%llu\"/>\n", x_Ind(level), name, v);
}
void x_Flag(int level, const char *name, long long v)
{
    wxdgtioPrintf("%s<%s value = \"%s\"/>\n", x_Ind(level), name, v ? "true" : "false");
}
void x_Addr(int level, const char *name, const void *p)
{
    wxdgtioPrintf("%s<%s value = \"0x%lx\"/>\n", x_Ind(level), name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}
// A NUL-terminated text, read only as far as it is readable.
void x_Text(int level, const char *name, const char *text, uint32_t max)
{
    wxdgtioPrintf("%s<%s value = \"", x_Ind(level), name);
    if (text) wxdgtioEscapeWriteString(text, max);
    wxdgtioPrintf("\"/>\n");
}
void x_NotValid(int level, const char *name)
{
    wxdgtioPrintf("%s<%s MemAddr = \"Not Valid\"/>\n", x_Ind(level), name);
}
void x_Start(int level, const char *name, const void *p)
{
    wxdgtioPrintf("%s<%s MemAddr = \"0x%lx\">\n", x_Ind(level), name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}
void x_End(int level, const char *name)
{
    wxdgtioPrintf("%s</%s>\n", x_Ind(level), name);
}

// The common form for a record whose layout the dump does not know yet:
// the "Not Valid" form for a null or unreadable object, else its start and
// end tags.
int x_Opaque(const void *object, int level, const char *name)
{
    if (!object || pdrac(object, sizeof(void *))) {
        x_NotValid(level, name);
        return 2;
    }
    x_Start(level, name, object);
    x_End(level, name);
    return 0;
}

// The states of the fiber's last steps, the latest first.
void x_HistoryText(const Fiber *f, char *out, size_t size)
{
    out[0] = '\0';
    int32_t idx = f->historyIdx;
    if (idx < 0) idx = 0;
    if (idx > ASYNC_FIBER_HISTORY) idx = ASYNC_FIBER_HISTORY;
    int count = f->historyWrapped ? ASYNC_FIBER_HISTORY : idx;
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        int slot = ((idx - 1 - i) % ASYNC_FIBER_HISTORY + ASYNC_FIBER_HISTORY) % ASYNC_FIBER_HISTORY;
        char item[24];
        int n = snprintf(item, sizeof item, "%s%u", i ? ", " : "", static_cast<uint32_t>(f->Operation_History[slot]));
        if (n <= 0) break;
        size_t take = static_cast<size_t>(n);
        if (len + take > kHistoryTextMax) take = kHistoryTextMax - len;
        memcpy(out + len, item, take);
        len += take;
        if (len >= kHistoryTextMax) break;
    }
    out[len < size ? len : size - 1] = '\0';
}

const AsyncFuncMapRow *x_FindStateMachine(wxdgStateFn fn)
{
    if (!fn) return nullptr;
    for (const AsyncFuncMapRow &r : g_asyncFuncMap)
        if (r.fn && r.fn == fn) return &r;
    return nullptr;
}

// Adapters of the typed dumpers to the map's form.
int x_Fibers(const void *o, int l) { return wxdgDumpFibers(static_cast<Fiber *>(const_cast<void *>(o)), l); }
int x_Fiber(const void *o, int l) { return wxdgDumpFiber(static_cast<Fiber *>(const_cast<void *>(o)), l); }
int x_FiberList(const void *o, int l) { return wxdgDumpFiberList(static_cast<FiberListT *>(const_cast<void *>(o)), l); }
int x_CondVar(const void *o, int l) { return wxdgDumpCondVar(static_cast<CondVar *>(const_cast<void *>(o)), l); }
}  // namespace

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

int wxdgLogDataStructures(int level)
{
    wxdgDataStructuresInit();
    wxdgtioPrintf("%s<DataStructure>\n", x_Ind(level));
    Fiber *current = ptiCurrent;
    wxdgtioPrintf("%s<CurrentFiber MemAddr = \"0x%lx\"/>\n", x_Ind(level + 1),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(current)));
    Fiber *head = ptiFibers.load();
    if (!head || pdrac(head, sizeof *head)) wxdgtioPrintf("%s Fibers Address Is Not Valid\n", x_Ind(level));
    else wxdgDumpFibers(head, level + 1);
    wxdgDumpOS(nullptr, level + 1);
    wxdgDumpHTTPGlobal(nullptr, level + 1);
    wxdgtioPrintf("%s</DataStructure>\n", x_Ind(level));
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
    x_End(level, "Fibers");
    return 0;
}

int wxdgDumpFiber(Fiber *f, int level)
{
    if (!f || pdrac(f, sizeof *f)) {
        wxdgtioPrintf("%s<Fiber MemAddr = \"Not Valid\">\n", x_Ind(level));
        return 2;
    }
    unsigned long addr = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f));
    if (f == ptiCurrent) wxdgtioPrintf("%s<Fiber Current = \"true\" MemAddr = \"0x%lx\">\n", x_Ind(level), addr);
    else wxdgtioPrintf("%s<Fiber MemAddr = \"0x%lx\">\n", x_Ind(level), addr);
    int l = level + 1;
    x_Int(l, "afType", f->afType);
    x_Text(l, "afName", f->afName, 64);
    x_Flag(l, "bBlocked", f->bBlocked.load(std::memory_order_relaxed));
    x_Flag(l, "bIsTimedBlocked", f->bIsTimedBlocked.load(std::memory_order_relaxed));
    x_Flag(l, "bNoTracing", f->bNoTracing);
    x_Flag(l, "bIsTimed", f->bIsTimed);
    char history[kHistoryTextMax + 1];
    x_HistoryText(f, history, sizeof history);
    wxdgtioPrintf("%s<Operation_History value=\"%s\"/>\n", x_Ind(l), history);
    wxdgDumpAsyncFuncStack(f->pTop, l);
    x_Addr(l, "pContext", f->pContext);
    x_End(level, "Fiber");
    return 0;
}

int wxdgDumpAsyncFuncStack(AsyncFunc *top, int level)
{
    wxdgtioPrintf("%s<FiberFunctionStack>\n", x_Ind(level));
    if (top) wxdgDumpAsyncFuncInfo(top, level + 1);
    wxdgtioPrintf("%s</FiberFunctionStack>\n", x_Ind(level));
    return 0;
}

int wxdgDumpAsyncFuncInfo(AsyncFunc *frame, int level)
{
    uint32_t n = 0;
    for (AsyncFunc *fr = frame; fr && n < kWalkMax; ++n) {
        if (pdrac(fr, sizeof *fr)) {
            wxdgtioPrintf("%s<Function MemAddr = \"Not Valid\"/>\n", x_Ind(level));
            return 2;
        }
        wxdgtioPrintf("%s<Function Mem_Addr = \"0x%lx\">\n", x_Ind(level),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fr)));
        const AsyncFuncMapRow *sm = x_FindStateMachine(fr->pfnState);
        wxdgtioPrintf("%s<Name value = \"%s\"/>\n", x_Ind(level + 1), sm ? sm->name : "Unknown Function");
        x_Int(level + 1, "nState", fr->nState);
        wxdgDumpFuncStates(fr->pfnState, fr->pArg, level + 1);
        wxdgtioPrintf("%s</Function>\n", x_Ind(level));
        fr = fr->pPrev;
    }
    return 0;
}

int wxdgDumpFuncStates(wxdgStateFn stateFn, void *argBlock, int level)
{
    const AsyncFuncMapRow *sm = x_FindStateMachine(stateFn);
    if (sm && sm->dumper) sm->dumper(argBlock, level);
    else wxdgtioPrintf("%sState Dump Not Implemented\n", x_Ind(level));
    return 0;
}

int wxdgDumpFiberList(FiberListT *list, int level)
{
    if (!list || pdrac(list, sizeof *list)) {
        x_NotValid(level, "FiberListT");
        return 2;
    }
    x_Start(level, "FiberListT", list);
    x_UInt(level + 1, "numFibers", list->numFibers);
    uint32_t n = 0;
    for (FiberListElemT *e = list->pHead; e && n < kWalkMax; ++n) {
        if (pdrac(e, sizeof *e)) break;
        x_Addr(level + 1, "Fiber_ID", e->pFiber);
        e = e->pNext;
    }
    x_End(level, "FiberListT");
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
    x_End(level, "CondVar");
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
        x_Int(level + 1, "nMaxConnectCount", cfg->nMaxConnectCount);
        x_Int(level + 1, "nKeepAliveTimeout", cfg->nKeepAliveTimeout);
        x_Int(level + 1, "_DNSResolution", cfg->_DNSResolution);
        x_Int(level + 1, "nNumConnLogFiles", cfg->nNumConnLogFiles);
        x_Flag(level + 1, "bTavrinECIDOn", cfg->bTavrinECIDOn);
        x_End(level, "_HTTPConfig");
    }
    const HTTPStateT *st = &g_HTTPState;
    if (pdrac(st, sizeof *st)) {
        x_NotValid(level, "_HTTPState");
        return 2;
    }
    x_Start(level, "_HTTPState", st);
    x_Int(level + 1, "nSocketCount", st->nSocketCount);
    x_Int(level + 1, "nConnectCount", st->nConnectCount.load(std::memory_order_relaxed));
    x_Flag(level + 1, "bClosedPorts", st->bClosedPorts);
    wxdgtioPrintf("%s<ADITerminationReason enumvalue = \"%u\"/>\n", x_Ind(level + 1),
                  st->ADITerminationReason.load(std::memory_order_relaxed));
    x_End(level, "_HTTPState");
    return 0;
}

int wxdgDumpOS(const void *, int level)
{
    // INCOMPLETE: the origin-server table (LBFO_originServers) is not
    // written yet: no OriginServer element.
    (void)level;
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
    x_UInt(l, "socket", p->socket);
    x_Addr(l, "ioVectors", p->ioVectors);
    x_UInt(l, "iovLength", p->iovLength);
    x_Addr(l, "nextIOVector", p->nextIOVector);
    x_UInt(l, "iovCount", p->iovCount);
    x_UInt(l, "key", p->key);
    x_UInt(l, "nTotalSent", p->nTotalSent);
    x_UInt(l, "nTotalToSend", p->nTotalToSend);
    x_Flag(l, "bRetry", p->bRetry);
    x_UInt(l, "nHeaderBuffer", p->nHeaderBuffer);
    x_UInt(l, "nTotalBuffer", p->nTotalBuffer);
    x_UInt(l, "nTotalLength", p->nTotalLength);
    const uint32_t max = wxdgMaxStrLen();
    wxdgHttpRedactT st;
    wxdgtioHttpBegin(&st);
    uint32_t number = 0, chunks = 0;
    for (const WriteV_Chunk *c = &p->firstChunk; c && chunks < kWalkMax; ++chunks) {
        if (c != &p->firstChunk && pdrac(c, sizeof *c)) break;
        uint32_t used = c->count < WriteV_ChunkEntries ? c->count : WriteV_ChunkEntries;
        for (uint32_t i = 0; i < used; ++i, ++number) {
            const struct iovec &e = c->iov[i];
            wxdgtioPrintf("%s<IOV iov_base=\"(%u) : 0x%lx\" iov_len = \"%lu\">", x_Ind(l), number,
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.iov_base)),
                          static_cast<unsigned long>(e.iov_len));
            // The entry's bytes are probed too: a dump on request must not
            // end the server on a stale entry.
            uint32_t len = e.iov_len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(e.iov_len);
            uint32_t take = len < max ? len : max;
            if (take > 0 && !pdrac(e.iov_base, take)) wxdgtioHttpWrite(&st, e.iov_base, len, max);
            wxdgtioPrintf("\n%s</IOV>\n", x_Ind(l));
        }
        c = c->pNext;
    }
    x_End(level, "WriteV_Params");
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
    x_Int(l, "buflen", s->inlineCap);
    x_Int(l, "string_length", s->length);
    wxdgHttpRedactT st;
    wxdgtioHttpBegin(&st);
    uint32_t inlineLen = length < cap ? length : cap;
    wxdgtioPrintf("%s<buffer length = \"%u\">", x_Ind(l), length);
    const char *text = QuenStr_InlineText(s);
    uint32_t take = inlineLen < max ? inlineLen : max;
    if (take > 0 && !pdrac(text, take)) wxdgtioHttpWrite(&st, text, inlineLen, max);
    wxdgtioPrintf("\n%s</buffer>\n", x_Ind(l));
    uint32_t rest = length - inlineLen, nodes = 0;
    for (const QuenStrNode *n = s->pOverflow; rest > 0 && n && nodes < kWalkMax; ++nodes) {
        uint32_t chunk = rest < QuenStrNodeTextSize ? rest : QuenStrNodeTextSize;
        wxdgtioPrintf("%s<overflow length = \"%u\">", x_Ind(l), chunk);
        if (pdrac(n, sizeof *n)) {
            wxdgtioPrintf("\n%sWRONG_ADDRESS Marlpost TraceDump\n%s</overflow>\n", x_Ind(l), x_Ind(l));
            break;
        }
        wxdgtioHttpWrite(&st, n->text, chunk, max);
        wxdgtioPrintf("\n%s</overflow>\n", x_Ind(l));
        rest -= chunk;
        n = n->pNext;
    }
    x_End(level, "QuenStr");
    return 0;
}

// ---------------------------------------------------------------------------
// Records of the request path.  INCOMPLETE: their fields are not written
// yet; only the "Not Valid" form and the element's tags are.

int wxdgDumpParamsContext(const void *o, int level) { return x_Opaque(o, level, "Params_Context"); }
int wxdgDumpCacheDocument(const void *o, int level) { return x_Opaque(o, level, "cache_documentT"); }
int wxdgDumpDocBuffer(const void *o, int level) { return x_Opaque(o, level, "DocumentBufferList"); }
int wxdgDumpDocVersion(const void *o, int level) { return x_Opaque(o, level, "DocumentVersion"); }
int wxdgDumpDocVersionList(const void *o, int level) { return x_Opaque(o, level, "DocumentVersionList"); }
int wxdgDumpXMLCfgSiteT(const void *o, int level) { return x_Opaque(o, level, "XMLCfg_SiteT"); }
int wxdgDumpTrans(const void *o, int level) { return x_Opaque(o, level, "HTTPTrans"); }
int wxdgDumpNetFBStates(const void *o, int level) { return x_Opaque(o, level, "wxnetfbOp"); }
int wxdgDumpBackendStates(const void *o, int level) { return x_Opaque(o, level, "OS_InstanceData"); }
int wxdgDumpFrontendStates(const void *o, int level) { return x_Opaque(o, level, "Params_Serv_HandleConn"); }

int wxdgDumpRequest(const void *request, int level)
{
    // INCOMPLETE: the HTTP layer's request printer (wxhtreqPrint) is not
    // called here yet.
    (void)request;
    (void)level;
    return 0;
}

int wxdgDumpCacheKey(const void *key, int level)
{
    // INCOMPLETE: the cache key's lines (wxcaKeyT) are not written yet.
    (void)key;
    (void)level;
    return 0;
}

int wxdgDumpECID(const void *ecid, int level)
{
    // Written only when the record exists.  INCOMPLETE: its fields are not
    // written yet.
    if (!ecid) return 0;
    x_Start(level, "pECID", ecid);
    x_End(level, "pECID");
    return 0;
}

int wxdgDumpBrigade(const void *brigade, int level)
{
    if (!brigade || pdrac(brigade, 8)) {
        wxdgtioPrintf("%s<(pBrigade) MemAddr = Not Valid\n", x_Ind(level));
        return 2;
    }
    wxdgtioPrintf("%s<(pBrigade) MemAddr = \"0x%lx\">\n", x_Ind(level),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(brigade)));
    return 0;
}

int wxdgDumpBucketVector(const void *vector, int level)
{
    if (!vector || pdrac(vector, 8)) {
        wxdgtioPrintf("%s<(pBucketVector) MemAddr = Not Valid\n", x_Ind(level));
        return 2;
    }
    wxdgtioPrintf("%s<(pBucketVector) MemAddr = \"0x%lx\">\n", x_Ind(level),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(vector)));
    return 0;
}

int wxdgDumpBucket(const void *bucket, int level)
{
    if (!bucket || pdrac(bucket, 8)) {
        wxdgtioPrintf("%s(pBucket) MemAddr = Not Valid\n", x_Ind(level));
        return 2;
    }
    return 0;
}
