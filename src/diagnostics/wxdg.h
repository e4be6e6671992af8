// Diagnostics kernel of the cache server: the assertion call, the XML trace
// dump with its data-structure part, the per-component trace files and the
// code-path trace, the system library's memory trace, the diagnostic-event
// table and the core-file limit.
//
// Everything is configured by the DIAGNOSTICS element: TRACEDUMP (trace
// dumps, assertion behaviour, diagnostic events, core files) and TRACING
// (trace components), both in globalCfg (config/xmlcfg.h).
//
// Results.  What writes (a trace dump, the dump file's open, close and
// writes, a record dumper, an event's mark) answers the status codes both
// programs share (utl/wxut.h): WXSTATUS_SUCCESS (0) done, WXSTATUS_FAILURE
// (2) not, or the file layer's own code where it says so.  The switches
// (wxdgTraceEnable, wxdgTraceDisable, wxdgcoreZero) answer 1 done and 0
// not, as every question here answers 1 yes and 0 no; the reason printers
// and wxdgLogDataStructures answer 0.
//
// Dumps are written while the process may be damaged: every record is
// probed (pdrac) before it is read, text goes through one fixed escape
// buffer, and nothing here allocates once the dump file is open.  One dump
// is written at a time.  HTTP message text (requests, responses, receive
// buffers, gather-write entries) is written through wxdgtioEscapeWriteHttp,
// which blanks the values of the credential and cookie headers.

#ifndef WXDG_H
#define WXDG_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct wxioFile;
struct wxtx;
struct Fiber;
struct AsyncFunc;
struct FiberListT;
struct CondVar;
struct XMLCfg_TraceDumpT;

// ---------------------------------------------------------------------------
// Assertion

// Parameter type words of the assertion call; the list ends with 5.
enum wxdgasrtParamType {
    wxdgasrtInt = 0,   // signed 32-bit: "Prm%u: %d"
    wxdgasrtUInt = 1,  // unsigned 32-bit: "Prm%u: %u"
    wxdgasrtStr = 2,   // NUL-terminated string: "Prm%u: 0x%lX" and its text
    wxdgasrt64 = 3,    // 64-bit value: "Prm%u: 0x%lX"
    wxdgasrtObj = 4,   // a data-structure kind (int), then a pointer: its dump
    wxdgasrtEnd = 5
};

// Set by the first failed assertion or caught fault; never cleared.
extern std::atomic<uint32_t> wxdgInSystemError;

// Reports an internal inconsistency: (line, source path, type word, value,
// ..., 5).  Does not return, except with 0 when the configuration turns
// ASSERTION off.  A second failure while one is handled ends the process
// with exit status 1.
int wxdgasrt(int line, const char *path, ...);

// How a failed assertion ends a program that ends otherwise: the
// assertion call hands it the place (the typed parameters are not read,
// no dump is written) and the end does not return.
typedef void (*wxdgasrtEndFn)(int line, const char *path);
#define WXDG_ASSERT(cond, ...) \
    do { if (!(cond)) wxdgasrt(__LINE__, __FILE__, __VA_ARGS__ __VA_OPT__(,) wxdgasrtEnd); } while (0)

// The reason printer of an assertion's dump; its argument is the
// assertion's wxdgasrtReasonT.  Returns 0.
struct wxdgasrtReasonT {
    int         line;
    const char *path;
    va_list     params;     // the typed parameters, up to the end word
};
int wxdgasrtPrintReason(void *reason);

// ---------------------------------------------------------------------------
// Trace dumps

// Writes the reason lines into the open dump; returns 0.
typedef int (*wxdgReasonPrinterT)(void *arg);

// The dump file of a program that writes its dumps otherwise than through
// the file layer: open (0, or a failure code), close (0 when closed), a
// formatted write (0 when written) and a raw write (the bytes written).
// The escaped and HTTP writes below go through the raw write.
struct wxdgDumpFileT {
    int      (*open)(void);
    int      (*close)(void);
    int      (*vprintf)(const char *fmt, va_list ap);
    uint32_t (*write)(const void *bytes, uint32_t len);
};
// A program's trace-dump writer, called by wxdgtd with its first three
// arguments.
typedef int (*wxdgTraceDumpFn)(int runDebugger, wxdgReasonPrinterT printer, void *printerArg);
// One part of a dump's DataStructure element (wxdgLogDataStructures),
// given the element's own depth; it writes one depth deeper and returns 0.
typedef int (*wxdgRecordDumpFn)(int level);
// What a program changes in the diagnostics, given at start; each null
// entry (and a null table, the default) is the cache server's: the
// report, dump and abort of a failed assertion, the dump file through the
// file layer, the cache server's dump, and the parts of the DataStructure
// element, in order (the cache server's: the current fiber, the fibers,
// the origin servers and the HTTP layer's globals), and how a record
// deeper than the indentation's 14 levels is indented (the cache server's:
// not at all).  The sources both programs share assert and dump through
// it alike.
struct wxdgProgramT {
    wxdgasrtEndFn           assertEnd;
    const wxdgDumpFileT    *dumpFile;
    wxdgTraceDumpFn         traceDump;
    const wxdgRecordDumpFn *records;
    uint32_t                recordCount;
    uint32_t                deepIndentKept;   // 1: a deeper level is indented as level 14
};
void wxdgSetProgram(const wxdgProgramT *program);
const wxdgProgramT *wxdgGetProgram(void);

// Writes a trace dump: 0 when written, 2 when the dump file cannot be
// opened (no file name configured, or one too long, or the open failed) or
// another dump is being written.  With runDebugger set the configured
// debugger command runs first.  Further arguments are not used.
int wxdgtd(int runDebugger, wxdgReasonPrinterT printer, void *printerArg, ...);

// 1 when the configuration has trace-dump settings with ENABLED on: fault
// signals then write dumps (the fault handlers are installed).
int wxdgTraceDumpEnabled(void);

// The open dump file, only while a dump is written.
extern wxioFile *traceDumpHandle;

// 0 when the dump file is open, else the file layer's failure code (2 when
// no name is configured or it does not fit 512 bytes).
int wxdgtioOpenFile(void);
int wxdgtioCloseFile(void);
// Formatted writes into the open dump; the file layer's result.
int wxdgtioPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int wxdgtioVPrintf(const char *fmt, va_list ap);
// The bytes XML-escaped; the number of bytes written (0 for length 0).
uint32_t wxdgtioEscapeWrite(const void *bytes, uint32_t len);
// The string up to its NUL, at most max characters and never past an
// unreadable byte, XML-escaped; the number of bytes written.
uint32_t wxdgtioEscapeWriteString(const char *s, uint32_t max);
// The line forms of a dumped record, which both programs' dumpers write:
// the indentation of a depth (a blank a level; a depth past 14 is written
// without indentation, or as 14 where the program keeps it); a field line
// of a signed or unsigned number, a flag ("true"/"false") or a pointer
// ("0x" and hexadecimal digits); a record's opening line with its address,
// or its one "Not Valid" line when it cannot be read (then 2), and its
// closing line.
const char *wxdgIndent(int depth);
inline unsigned long wxdgAddr(const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }
void wxdgField(int depth, const char *name, long long v);
void wxdgFieldU(int depth, const char *name, unsigned long long v);
void wxdgFlag(int depth, const char *name, long long v);
void wxdgPtr(int depth, const char *name, const void *p);
int  wxdgOpen(int depth, const char *element, const void *rec, uint32_t size);
void wxdgClose(int depth, const char *element);
// HTTP message text, XML-escaped, with the values of the Authorization,
// Proxy-Authorization, Cookie and Set-Cookie header lines (and their
// continuation lines) written as "********"; the number of bytes written.
// The request and response printers write message text through it.
uint32_t wxdgtioEscapeWriteHttp(const void *bytes, uint32_t len);
// The same for message text that arrives in pieces (gather-write entries,
// string chunks): one state across the pieces, at most max bytes of each
// piece; a piece cut short hides the rest of its line.
struct wxdgHttpRedactT {
    uint32_t lineStart;    // the next byte starts a line
    uint32_t inName;       // reading a header name
    uint32_t afterName;    // blanks after the name seen
    uint32_t nameLen;
    char     name[20];     // the name so far, lower case
    uint32_t hiding;       // inside a hidden value
    uint32_t pendingCR;    // a carriage return held back while hiding
    uint32_t lastSecret;   // the last header line was a secret one
};
void     wxdgtioHttpBegin(wxdgHttpRedactT *state);
uint32_t wxdgtioHttpWrite(wxdgHttpRedactT *state, const void *bytes, uint32_t len, uint32_t max);
// The configured MAXSTRLEN (0 without trace-dump settings).
uint32_t wxdgMaxStrLen(void);
// Take and release the lock under which trace files are opened, around a
// fork whose child may write a trace.
void wxdgTraceForkLock(void);
void wxdgTraceForkUnlock(void);
// Callbacks for writers that print into the open dump.
int  wxdgtdWriteCallBack(void *ignored, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void wxdgtdFlushCallBack(void *ignored);
// The CPU block of a dump.
void wxdgCpuInfo_DumpCpuInformation(void);
void wxdgCpuInfo_DumpCpuInformationInt(void);

// ---------------------------------------------------------------------------
// Data-structure dumps (into the open dump)

// Data-structure kinds of an assertion's type-4 parameter.
enum wxdgObjKind : int {
    wxdgObjFibers = 0, wxdgObjFiber = 1, wxdgObjFiberList = 2, wxdgObjCondVar = 3,
    wxdgObjWritev = 4, wxdgObjParamsContext = 5, wxdgObjRequest = 6, wxdgObjCache = 7,
    wxdgObjBufferList = 8, wxdgObjBrigade = 9, wxdgObjQuenString = 10, wxdgObjOriginServers = 11,
    wxdgObjCfgSite = 12, wxdgObjBrigade2 = 13, wxdgObjDocVersion = 14, wxdgObjDocVersionList = 15,
    wxdgObjKindCount = 16
};

// Builds the indentation strings and both maps; may run any number of times.
void wxdgDataStructuresInit(void);
// The <DataStructure> block around the running program's parts; 0.
int  wxdgLogDataStructures(int level);
// The part of the block both programs write alike: the CurrentFiber line
// (the fiber running when the dump began) one depth below the block's.
int  wxdgDumpCurrentFiber(int level);
// The kind's dumper; a kind outside 0 to 15 writes nothing.
void wxdgObjectDump(int kind, const void *object, int level);
// 1 when the view itself, its pointer or its bytes cannot be read.
int  wxdgSlracTx(const wxtx *view);

// Dumpers: 0 when the object was written, 2 when it (or a part the dumper
// needs) cannot be read.  The records of the request path, by element:
// Params_Serv_HandleConn a connection's wxfeCtxT, Params_Context its
// wxfeReqT, HTTPTrans a wxfeHTTPTransT, OS_InstanceData a fetch's wxbeCtxT,
// wxnetfbOp the network layer's blocking operation, cache_documentT a
// wxcaDocT with its wxcaKeyT, DocumentVersion a wxcaVerT,
// DocumentBufferList a wxcaDocBufListT, (pBrigade) a wxbrBrigadeT with its
// wxbrBktVecT and wxbrBucketT, pECID a wxlgECID.  A key's POST body, the
// cookie and header values that select a version and a proxy's
// credentials are written as asterisks.
// "n, n, ..." of the fiber's recorded states, the latest first, cut at 48
// characters, into out (a shorter room cuts it sooner); returns out.
char *wxdgOperationHistory(const Fiber *fiber, char *out, uint32_t size);
int wxdgDumpFibers(Fiber *head, int level);
int wxdgDumpFiber(Fiber *fiber, int level);
int wxdgDumpAsyncFuncStack(AsyncFunc *top, int level);
int wxdgDumpAsyncFuncInfo(AsyncFunc *frame, int level);
// A fiber frame's state function (the fiber layer's AsyncStateFn).
typedef int32_t (*wxdgStateFn)(int32_t state, void **ppArg);
int wxdgDumpFuncStates(wxdgStateFn stateFn, void *argBlock, int level);
// The front end's and the back end's state machines, set by those modules
// when they are part of the program (null until then): the dump names
// their frames and shows their argument blocks.
extern wxdgStateFn wxdgFrontendStateMachine;
extern wxdgStateFn wxdgBackendStateMachine;
int wxdgDumpFiberList(FiberListT *list, int level);
int wxdgDumpCondVar(CondVar *cv, int level);
int wxdgDumpHTTPGlobal(const void *ignored, int level);
int wxdgDumpOS(const void *ignored, int level);
int wxdgDumpWritevParams(const void *writev, int level);
int wxdgDumpParamsContext(const void *context, int level);
int wxdgDumpRequest(const void *request, int level);
int wxdgDumpCacheDocument(const void *document, int level);
int wxdgDumpCacheKey(const void *key, int level);
int wxdgDumpDocBuffer(const void *bufferList, int level);
int wxdgDumpDocVersion(const void *version, int level);
int wxdgDumpDocVersionList(const void *version, int level);
int wxdgDumpBrigade(const void *brigade, int level);
int wxdgDumpBucketVector(const void *vector, int level);
int wxdgDumpBucket(const void *bucket, int level);
int wxdgDumpQuenString(const void *string, int level);
// The site's configuration record (XMLCfg_SiteCfgT).
int wxdgDumpXMLCfgSiteT(const void *site, int level);
int wxdgDumpTrans(const void *trans, int level);
int wxdgDumpNetFBStates(const void *op, int level);
int wxdgDumpBackendStates(const void *data, int level);
int wxdgDumpFrontendStates(const void *conn, int level);
int wxdgDumpECID(const void *ecid, int level);

// ---------------------------------------------------------------------------
// Trace files

// Trace components, indexed by number; names at most 20 characters.
enum wxdgTraceComponent : int {
#define WXDG_TRACE_COMPONENT(num, id, name, base) wxdgTc##id = num,
#include "wxdg_components.tbl"
#undef WXDG_TRACE_COMPONENT
    wxdgTraceComponentCount
};

// A component's row of the trace context, its users' trace handle.
// Several threads trace through one row; its words are atomics.
struct wxdgTraceRowT {
    std::atomic<uint32_t>   enabled;
    std::atomic<uint32_t>   lineStart;   // 1: the next text starts a line (time stamp)
    std::atomic<wxioFile *> file;        // null while closed
    std::atomic<uint32_t>   mask;        // the trace points that write
    std::atomic<uint32_t>   value;       // component-defined threshold
};

struct wxdgTraceComponentT {
    const char *name;       // configuration name
    const char *fileBase;   // trace file base name
};
extern const wxdgTraceComponentT wxdgTraceComponents[wxdgTraceComponentCount];

// Null until trace start-up, then the 13 rows.
extern wxdgTraceRowT *wxdgTraceCtx;

// The code-path trace: set-up flag and the row of component 10 (null when
// that component is not enabled).
struct wxdgCodepathCtxT {
    uint32_t       setUp;
    wxdgTraceRowT *row;
};
extern wxdgCodepathCtxT wxdgCodepathCtx;

// The trace file that the next wxdgTrace_x of this thread writes to; the
// caller sets it from its row right before each write.
extern constinit thread_local wxioFile *wxdgTraceFileHandle;

void wxdgTraceStartup(void);
// Closes the code-path trace and every component's file and frees the
// context; a second call does nothing.
void wxdgTraceShutdown(void);
// The component's row with its file open, or null (tracing not set up,
// component not enabled, or its file cannot be opened: then disabled).
wxdgTraceRowT *wxdgTraceOpen(int component);
void wxdgTraceClose(wxdgTraceRowT *row);
void wxdgTraceFlush(wxdgTraceRowT *row);
// Formatted write into wxdgTraceFileHandle and a flush (nothing when it is
// null); 1 when the format ends with a newline, else 0.
int  wxdgTrace_x(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The tracing convention in one call: nothing unless the row's mask has
// one of the bits and its file is open; else the time stamp when the row
// is at a line start, then the text, and the row's line-start flag
// follows the text.  A disabled component writes nothing.
void wxdgTracePrintf(wxdgTraceRowT *row, uint32_t bits, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// 1, or 0 when tracing was never set up.  Enable takes effect only for a
// component not enabled yet; mask 0 means all bits.
int  wxdgTraceEnable(int component, uint32_t mask, uint32_t value);
int  wxdgTraceDisable(int component);
int  wxdgTraceIsActive(void);
// One code-path line when the elapsed time (end - start) reaches the
// code-path component's value.
void wxdgTraceCodepath(const char *text, uint64_t code, int64_t start, int64_t end, const char *path);

// ---------------------------------------------------------------------------
// Memory trace (the system library's mtrace)

extern uint32_t wxdgMemTraceEnabled;
void     wxdgMemEnableTracing(void);
void     wxdgMemDisableTracing(void);
// The memory-trace file name into the caller's buffer (length = capacity
// on entry, the name's length on return).
void     wxdgMemTraceFile(wxtx *buf);
// The process's maximum resident set size (getrusage, kilobytes).
long     wxdgMemInfo(void);
void     wxdgMemStartup(void);
void     wxdgMemShutdown(void);
// The names the process start and exit call.
void     wxdgMemTraceStartup(void);
void     wxdgMemTraceShutdown(void);

// ---------------------------------------------------------------------------
// Diagnostic events: flags for event numbers 0 to 0xFFFFF in pages of 1024.

enum : uint32_t { wxdgevtPageSize = 1024, wxdgevtPageCount = 1024, wxdgevtMax = 0xFFFFF };
extern uint32_t *wxdgevtTree[wxdgevtPageCount];

// Marks every configured EVENT ID below 0x100000 (null: the configuration's
// trace-dump settings); 0.
int wxdgevtLoadCfg(const XMLCfg_TraceDumpT *settings = nullptr);
// 0 when marked, 2 when the number is above 0xFFFFF.
int wxdgevtSetEvent(uint32_t event);
inline int wxdgevtIsMarked(uint32_t event)
{
    if (event > wxdgevtMax) return 0;
    const uint32_t *page = wxdgevtTree[event / wxdgevtPageSize];
    return page && page[event % wxdgevtPageSize] == 1;
}

// ---------------------------------------------------------------------------
// Core-file limit from the configuration's TRACEDUMP CORE setting.

extern uint32_t bCoreLimitChangedByMarlpost;
int  wxdgcoreZero(void);
void wxdgcoreSetLimit(void);
void wxdgcoreDisplayLimit(void);

#endif
