// XSLT of XML responses in page assembly: the XML toolkit's contexts in
// memory contexts of their own, the stylesheet URI of an XML fragment,
// the transformation into a document buffer list, and the result kept
// with the cached XML document for later requests.
//
// Stylesheets and XML fragments are origin content: they are parsed
// without external entities or an external DTD (the toolkit contexts made
// here have no whitelist), and xsl:include, xsl:import and document()
// reach only the origin servers the caller admits, over http, never
// file: or another host or port.
#ifndef XSLT_H
#define XSLT_H

#include <cstddef>
#include <cstdint>

struct VezCtx;
struct VezNode;
struct VezXslCtx;
struct wxbrBrigadeT;
struct wxcaDocBufListT;
struct wxhtreqT;
struct wxmmCtx;

// The hosts a stylesheet may load modules and documents from: the origin
// servers of the site's own mapping and the host the stylesheet itself
// came from (which page assembly reaches through that mapping).
struct XSLT_Origin {
    const char *host;     // address or name as configured
    int32_t     port;
};
// A module or document of a stylesheet, fetched by page assembly before
// the stylesheet is compiled (the toolkit itself never fetches: its loads
// would block the assembly's thread).  bytes NULL: not fetched yet.
struct XSLT_Module {
    const char *uri;      // absolute, as the toolkit composes it
    const void *bytes;
    size_t      length;
};
// What one transformation may spend before its fragment fails: steps
// (instructions run and expression nodes evaluated), bytes of memory held
// by the run, bytes of output.  0: no bound.
struct XSLT_Budget {
    uint64_t steps;
    uint64_t memory;
    uint64_t output;
};
// needed: room of XSLT_URI_MAX bytes for the URI of a document that a
// run asks for by a computed document() argument, admitted but not among
// the fetched modules (NULL: such a run fails).  budget: what the run
// may spend (NULL: no bound).
struct XSLT_Origins {
    const XSLT_Origin *list;
    int32_t            count;
    const XSLT_Module *modules;
    int32_t            moduleCount;
    char              *needed;
    const XSLT_Budget *budget;
};
// At most this many modules and documents are fetched for one stylesheet.
enum : int32_t { XSLT_MAX_MODULES = 16 };
// The longest module or document URI, with its NUL.
enum : size_t { XSLT_URI_MAX = 2048 };
// The error of a run that ended because it needs a document not fetched
// yet: its URI is in the origins' needed room, nothing was kept of the
// run, and the transformation is made again once the document is here.
enum : uint32_t { XSLT_NEEDS_DOCUMENT = 337 };

// 1 when a module or document URI is admitted: http, no user
// information, host and port of one of the origins.
int XSLT_Admitted(const XSLT_Origins *origins, const char *uri);
// Calls each(arg, uri) for every module (xsl:include, xsl:import href)
// and every literal document() argument of select, test and use
// attributes that a parsed stylesheet or module names, resolved against
// its base, when the URI is admitted.  Other references (computed
// document() arguments among them) are left to the compilation and the
// run, which refuse what was not fetched.
void XSLT_ModuleRefs(VezCtx *sheet, const char *base, const XSLT_Origins *origins,
                     void (*each)(void *arg, const char *uri), void *arg);

// A new XML document context over a new memory context (*memCtx): NULL
// with the error number in *err when it cannot be made (nothing is left).
VezCtx *XSLT_XMLInit(uint32_t *err, wxmmCtx **memCtx);
// Parses the body (contentLength 0: nothing parsed, 0) as the document
// of the base URI given (NULL, or one that is no URL: none).  The
// toolkit's error number, 0 when it parsed.
uint32_t XSLT_XMLParse(VezCtx *ctx, wxbrBrigadeT *body, int32_t contentLength, const char *base);
// The stylesheet the fragment request names by its "xsl_transform" query
// value, in m, when that is a relative reference or names the page's own
// host (pageHost, with port); NULL otherwise (a refused value is logged).
char *XSLT_RequestXSLURI(wxmmCtx *m, wxhtreqT *frag, const char *pageHost);
// The stylesheet URI of a parsed XML fragment, copied into m, or NULL:
// the fragment request's "xsl_transform" query value when it is a
// relative reference or names the page's own host (pageHost, with port),
// else the href of the document's xml-stylesheet instruction.  *fromQuery
// tells which.
char *XSLT_GetXSLURI(wxmmCtx *m, VezCtx *xml, wxhtreqT *frag, const char *pageHost, uint32_t *fromQuery);
// Transforms the XML context by the stylesheet context (its modules and
// documents resolved against baseUri, admitted by origins and taken only
// from its fetched modules).  The
// result list (reference count 1) or NULL with *err; nothing runs when
// *err is already set.  A run that asks for an admitted document not
// fetched yet gives NULL with XSLT_NEEDS_DOCUMENT when origins has room
// for its URI.  A run over its budget fails with message 11999 in the
// event log.
wxcaDocBufListT *XSLT_ApplyStyleSheet(uint32_t *err, VezCtx *xsl, VezCtx *xml, const char *baseUri,
                                      const XSLT_Origins *origins);
// The same transformation in turns, so that the assembly's thread serves
// other requests while a long one runs: the run has a stack of its own
// and gives the thread back every so many steps.  XSLT_RunStart copies
// what the run needs of origins (the hosts, the budget); the contexts,
// the base and the fetched modules stay the caller's and must not change
// or go until XSLT_RunFree.  NULL with *err when it cannot be made
// (nothing runs when *err is already set).
struct XSLT_Run;
XSLT_Run *XSLT_RunStart(uint32_t *err, VezCtx *xsl, VezCtx *xml, const char *baseUri, const XSLT_Origins *origins);
// Runs the next turn: 1 when the run gave the thread back (call again at
// a later turn), 0 when it ended, with the result list (reference count
// 1) or NULL and *err as XSLT_ApplyStyleSheet gives them.
int XSLT_RunOn(XSLT_Run *run, wxcaDocBufListT **result, uint32_t *err);
// The URI of the document a run that ended with XSLT_NEEDS_DOCUMENT asked for.
const char *XSLT_RunNeeded(const XSLT_Run *run);
// Ends the run (one given up between turns ends at its next step, keeping
// nothing) and frees it.
void XSLT_RunFree(XSLT_Run *run);
// The result kept with a cached document for the stylesheet key, or NULL
// (also for a NULL document); the caller gets a reference of its own.
wxcaDocBufListT *XSLT_GetHTMLDoc(wxcaDocBufListT *cached, const char *xslKey);
// Keeps the result with the cached document under the key (replacing an
// earlier one); the document takes a reference.  0, or -1.
int XSLT_KeepHTMLDoc(wxcaDocBufListT *cached, wxcaDocBufListT *result, const char *xslKey);
// Input callbacks of access kind 7: the handle is the body brigade.
// openf gives its length and starts at its first byte; readf copies up to
// size bytes on from there, with the end flag once fewer came.  0, or 202
// / 203 without a brigade.
struct XmlUrlParts;
int XSLT_openf(void *ctx, const char *url, XmlUrlParts *parts, uint64_t *length, void **handle);
int XSLT_readf(void *ctx, const char *url, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi);
int XSLT_closef(void *ctx, void **handle);
// Ends a context and frees its memory context; both cells become NULL.
void XSLT_XMLCleanup(VezCtx **ctx, wxmmCtx **memCtx);
// The one place a run becomes bytes: runs the compiled stylesheet over the
// source and writes the serialized result into the list's body, in
// buffers of the document buffer size, as it is made; then the list's
// status, Content-Type and Content-Length.  0, or the toolkit's number.
uint32_t XSLT_writef(VezXslCtx *run, VezCtx *source, wxcaDocBufListT *list);
// The toolkit's error callback: message 11950 with the number and text.
void XSLT_ErrorReporter(void *ctx, const char *text, uint32_t number, uint32_t level);

#endif
