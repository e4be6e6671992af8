// XSLT of XML responses: the glue between the XML toolkit and the
// document buffer lists of page assembly.
#include "xslt.h"

#include <cstring>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "cache/wxca.h"
#include "esi/ppc.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "vekxslt.h"

// A run switches between its own stack and its caller's: the sanitizers
// are told of every switch, or they take the other stack for an overflow.
#if defined(__SANITIZE_ADDRESS__)
#define XSLT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XSLT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define XSLT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define XSLT_TSAN 1
#endif
#endif
#ifdef XSLT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef XSLT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// What a transformation has spent of its budget.  Runs take turns on
// the assembly's thread; x_spend is that of the run whose turn it is
// (NULL between turns: what other work allocates is nobody's budget).
enum : uint32_t { x_OverNone = 0, x_OverSteps = 1, x_OverMemory = 2, x_OverOutput = 3, x_OverAll = 4 };
struct x_Spend {
    const XSLT_Budget *budget;   // NULL: no bound of the run's own
    uint64_t           held;     // bytes of the blocks the run holds
    uint32_t           over;     // x_Over...
    uint64_t           freed;    // bytes freed since the run last gave its thread back
    uint64_t           peak;     // the most the run held at once, its output with it
    uint64_t           output;   // bytes of the result written so far (held until the run ends)
};
x_Spend *x_spend = nullptr;

// All transformations together: each run's budget bounds that run only,
// and many pages at once would each take theirs.  What the runs under way
// hold is bounded as a whole by the memory maximum (MAXCACHESIZE_MB), or
// by the run's own budget where that is larger, so that a run alone
// always has its whole budget; a run that would pass the bound fails its
// fragment as one over its own budget does.  Touched only on the
// assembly's thread, where runs take turns.
uint64_t x_allHeld = 0;

uint64_t x_AllBound(const x_Spend *sp)
{
    const uint64_t own = sp->budget ? sp->budget->memory : 0, all = wxmmGetCacheSizeMax();
    return all > own ? all : own;
}

// The bound that so many more bytes would pass, or x_OverNone.
uint32_t x_Passes(const x_Spend *sp, uint64_t bytes)
{
    const uint64_t limit = sp->budget ? sp->budget->memory : 0;
    if (limit && sp->held + bytes > limit) return x_OverMemory;
    const uint64_t all = x_AllBound(sp);
    if (all && x_allHeld + bytes > all) return x_OverAll;
    return x_OverNone;
}

void x_Held(x_Spend *sp, uint64_t n)
{
    sp->held += n;
    x_allHeld += n;
    if (sp->held + sp->output > sp->peak) sp->peak = sp->held + sp->output;
}

// The result's bytes are the run's until it ends, in the body buffers of
// its page: they count against the bound of all runs together as its
// memory does, so that many pages writing at once stay within it.  1 when
// they would pass it.
int x_OutputPasses(x_Spend *sp, uint64_t n)
{
    const uint64_t all = x_AllBound(sp);
    if (all && x_allHeld + n > all) return 1;
    sp->output += n;
    x_allHeld += n;
    if (sp->held + sp->output > sp->peak) sp->peak = sp->held + sp->output;
    return 0;
}

// The run has ended: what it counted, memory and output, no longer counts.
void x_SpendEnd(x_Spend *sp)
{
    const uint64_t d = sp->held + sp->output;
    x_allHeld = x_allHeld > d ? x_allHeld - d : 0;
    sp->held = 0;
    sp->output = 0;
}

// Blocks made before the run (its documents) may be freed during it: only
// what the run counted comes off.
void x_Unheld(x_Spend *sp, uint64_t n)
{
    const uint64_t d = sp->held < n ? sp->held : n;
    sp->held -= d;
    x_allHeld = x_allHeld > d ? x_allHeld - d : 0;
}

// The run whose turn it is (NULL between turns), and its yield.
XSLT_Run *x_turn = nullptr;
int x_Yield(void *arg);

// A run that fails frees everything it made in one go, which for a run
// near its memory budget is hundreds of large blocks given back to the
// system (about 30 ms for 256 MiB): it gives the thread back after every
// so many bytes freed, as it does between pieces of a long copy.
enum : uint64_t { x_FreeTurnBytes = 1u << 20 };

void *x_Alloc(void *ctx, size_t size)
{
    if (size > 0x7fffffffu) return nullptr;
    x_Spend *sp = x_spend;
    // Refused only where the toolkit can catch the refusal: outside its
    // exception frames (a run's set-up and clean-up) the refusal would end
    // the process, and what is made there is small.
    if (sp && pdehActive && pdehActive->top && (sp->over = x_Passes(sp, size)) != x_OverNone) {
        // Refused before it is made: the toolkit ends the run with its
        // out-of-memory error, and the run's fragment fails.
        return nullptr;
    }
    void *b = wxmmMallocF(static_cast<wxmmCtx *>(ctx), static_cast<int32_t>(size ? size : 1), nullptr, WXMM_COMMENT);
    if (b && sp) x_Held(sp, wxmmGetBlkSize(b));
    return b;
}

void x_Free(void *, void *block)
{
    if (!block) return;
    x_Spend *sp = x_spend;
    if (sp) x_Unheld(sp, wxmmGetBlkSize(block));
    const uint64_t n = sp && x_turn ? wxmmGetBlkSize(block) : 0;
    wxmmFreeF(block, WXMM_COMMENT);
    if (n && (sp->freed += n) >= x_FreeTurnBytes) {
        // The block is gone: nothing of the toolkit's points at it.  A run
        // given up meanwhile goes on freeing; it ends at its next step.
        sp->freed = 0;
        (void)x_Yield(x_turn);
    }
}

const VezMemCallbacks kMem = {x_Alloc, x_Free};

// Asked before a step makes a result of that many bytes (a concat, a
// string copied at a variable reference): 1 when the run's memory budget
// has no room for it, so that the step fails before anything of it is
// allocated or copied.
int x_Room(void *, uint64_t bytes)
{
    x_Spend *sp = x_spend;
    if (!sp) return 0;
    const uint32_t over = x_Passes(sp, bytes);
    if (over == x_OverNone) return 0;
    sp->over = over;
    return 1;
}

// The result's bytes go through this stream: each write fills the last
// body buffer, then new buffers of the document buffer size.
struct x_Sink {
    wxcaDocBufListT *list;
};

int x_Write(void *arg, const void *bytes, size_t count)
{
    x_Sink *k = static_cast<x_Sink *>(arg);
    wxcaDocBufListT *l = k->list;
    const char *p = static_cast<const char *>(bytes);
    size_t left = count;
    x_Spend *sp = x_spend;
    const uint64_t limit = sp && sp->budget ? sp->budget->output : 0;
    if (limit && l->body.dataLen + count > limit) {
        sp->over = x_OverOutput;
        return -1;
    }
    if (sp && x_OutputPasses(sp, count)) {
        sp->over = x_OverAll;
        return -1;
    }
    wxcaBufT *last = l->body.pLast;
    if (last && last->len < last->size && left) {
        const size_t n = left < last->size - last->len ? left : last->size - last->len;
        memcpy(last->pData + last->len, p, n);
        last->len += static_cast<uint32_t>(n);
        l->body.dataLen += n;
        p += n;
        left -= n;
    }
    while (left) {
        const uint32_t n = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
        wxcaBodyAppend(l, p, n, cache_documentBufferDataSize);
        p += n;
        left -= n;
    }
    return 0;
}

// Modules and documents of a stylesheet: http on one of the admitted
// hosts, its host and port exactly.  Nothing else (file:, ftp:, other
// hosts or ports) is ever opened.
int x_Admit(void *arg, const char *, const XmlUrlParts *parts)
{
    const XSLT_Origins *o = static_cast<const XSLT_Origins *>(arg);
    if (!o || !parts || !parts->host || !*parts->host) return 0;
    if (parts->access != VEZ_ACC_HTTP) return 0;
    if (parts->user || parts->password) return 0;
    const int32_t port = parts->port ? parts->port : 80;
    for (int32_t i = 0; i < o->count; ++i)
        if (o->list[i].host && strcasecmp(o->list[i].host, parts->host) == 0 && o->list[i].port == port) return 1;
    return 0;
}

// The toolkit's loads are answered from the modules fetched beforehand.
int x_Fetch(void *arg, const char *uri, const void **bytes, size_t *length)
{
    const XSLT_Origins *o = static_cast<const XSLT_Origins *>(arg);
    for (int32_t i = 0; o && i < o->moduleCount; ++i) {
        const XSLT_Module &m = o->modules[i];
        if (m.uri && m.bytes && strcmp(m.uri, uri) == 0) {
            *bytes = m.bytes;
            *length = m.length;
            return 1;
        }
    }
    return 0;
}

// A document the run asks for that was not fetched: its URI is left for
// page assembly, which fetches it and runs again.
int x_Missing(void *arg, const char *uri)
{
    const XSLT_Origins *o = static_cast<const XSLT_Origins *>(arg);
    if (!o || !o->needed || !uri || strlen(uri) >= XSLT_URI_MAX) return 0;
    memcpy(o->needed, uri, strlen(uri) + 1);
    return 1;
}

static_assert(static_cast<size_t>(XSLT_URI_MAX) == static_cast<size_t>(XML_URL_MAX),
              "module URIs are the toolkit's URLs");
static_assert(static_cast<uint32_t>(XSLT_NEEDS_DOCUMENT) == static_cast<uint32_t>(VXPSERR_NEEDS_DOCS),
              "the run's own number");

// A reference resolved against a base the way the toolkit resolves it
// (RFC 3986, without the fragment) into out; false when it cannot be.
bool x_Compose(const char *ref, const char *base, char *out)
{
    if (!ref || !base || strlen(ref) >= XML_URL_MAX || strlen(base) >= XML_URL_MAX) return false;
    char relBuf[XML_URL_MAX], baseBuf[XML_URL_MAX], path[2 * XML_URL_MAX + 8];
    XmlUrlParts rel, b, res;
    memset(&rel, 0, sizeof rel);
    memset(&b, 0, sizeof b);
    memset(&res, 0, sizeof res);
    if (!XmlUrlParse(ref, relBuf, &rel)) return false;
    if (rel.scheme) {
        if (!XmlUrlResolve(&rel, &rel, &res, path)) return false;
    } else {
        if (!XmlUrlParse(base, baseBuf, &b) || !b.scheme || !XmlUrlResolve(&b, &rel, &res, path)) return false;
    }
    res.fragment = nullptr;
    return XmlUrlCompose(&res, out) != 0;
}

const char kXslNs[] = "http://www.w3.org/1999/XSL/Transform";

bool x_IsXsl(VezNode *n, const char *local)
{
    if (!n || VezGetNodeType(n) != VEZ_ELEMENT) return false;
    const char *ns = static_cast<const char *>(VezGetNodeNamespace(n));
    const char *l = static_cast<const char *>(VezGetNodeLocal(n));
    return ns && l && strcmp(ns, kXslNs) == 0 && (!local || strcmp(l, local) == 0);
}

struct x_RefWalk {
    const char *base;
    const XSLT_Origins *origins;
    void (*each)(void *, const char *);
    void *arg;
};

void x_Ref(x_RefWalk *w, const char *ref, size_t n)
{
    char text[XML_URL_MAX], uri[XML_URL_MAX];
    if (n >= sizeof text) return;
    memcpy(text, ref, n);
    text[n] = '\0';
    if (x_Compose(text, w->base, uri) && XSLT_Admitted(w->origins, uri)) w->each(w->arg, uri);
}

// document('...') and document("...") with a literal first argument.
void x_DocumentCalls(x_RefWalk *w, const char *expr)
{
    for (const char *p = expr ? strstr(expr, "document") : nullptr; p; p = strstr(p + 8, "document")) {
        const char *c = p + 8;
        while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') ++c;
        if (*c != '(') continue;
        ++c;
        while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') ++c;
        if (*c != '\'' && *c != '"') continue;
        const char *end = strchr(c + 1, *c);
        if (end) x_Ref(w, c + 1, static_cast<size_t>(end - c - 1));
    }
}

// Every element below el in document order, without recursion: an
// origin's stylesheet may nest deeper than the assembly thread's stack.
void x_WalkRefs(x_RefWalk *w, VezNode *el, bool top)
{
    VezNode *c = VezGetFirstChild(el);
    while (c) {
        bool down = false;
        if (VezGetNodeType(c) == VEZ_ELEMENT) {
            down = true;
            if (x_IsXsl(c, nullptr)) {
                if (top && VezGetParentNode(c) == el && (x_IsXsl(c, "include") || x_IsXsl(c, "import"))) {
                    const char *href = static_cast<const char *>(VezGetAttribute(c, "href"));
                    if (href) x_Ref(w, href, strlen(href));
                    down = false;
                } else {
                    for (const char *a : {"select", "test", "use"})
                        x_DocumentCalls(w, static_cast<const char *>(VezGetAttribute(c, a)));
                }
            }
        }
        VezNode *next = down ? VezGetFirstChild(c) : nullptr;
        while (!next && c && c != el) {
            next = VezGetNextSibling(c);
            if (!next) {
                c = VezGetParentNode(c);
                if (c == el) c = nullptr;
            }
        }
        c = next;
    }
}

int x_Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded value of the query parameter name, in m; NULL when absent.
char *x_QueryValue(wxmmCtx *m, const wxtx *uri, const char *name)
{
    if (!uri || !uri->ptr) return nullptr;
    const char *q = static_cast<const char *>(memchr(uri->ptr, '?', uri->len));
    if (!q) return nullptr;
    const char *end = uri->ptr + uri->len;
    const size_t nl = strlen(name);
    for (const char *p = q + 1; p < end;) {
        const char *amp = static_cast<const char *>(memchr(p, '&', static_cast<size_t>(end - p)));
        const char *e = amp ? amp : end;
        if (static_cast<size_t>(e - p) > nl && !memcmp(p, name, nl) && p[nl] == '=') {
            const char *v = p + nl + 1;
            char *out = static_cast<char *>(wxmmMallocF(m, static_cast<int32_t>(e - v + 1), nullptr, WXMM_COMMENT));
            if (!out) return nullptr;
            size_t o = 0;
            for (const char *c = v; c < e; ++c) {
                if (*c == '%' && e - c > 2 && x_Hex(c[1]) >= 0 && x_Hex(c[2]) >= 0) {
                    out[o++] = static_cast<char>(x_Hex(c[1]) * 16 + x_Hex(c[2]));
                    c += 2;
                } else {
                    out[o++] = *c;
                }
            }
            out[o] = '\0';
            // A decoded NUL ends the value where the bytes say, not later.
            return strlen(out) == o ? out : nullptr;
        }
        p = e + 1;
    }
    return nullptr;
}

// A stylesheet named by the request: a relative reference, or an
// absolute http(s) URL (or network-path reference) on the page's own
// host and port.  Line breaks, controls and backslashes are refused.
bool x_QueryUriAllowed(const char *v, const char *pageHost)
{
    if (!*v) return false;
    for (const char *c = v; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x21 || *c == 0x7f || *c == '\\') return false;
    const char *auth = nullptr;
    if (v[0] == '/' && v[1] == '/') {
        auth = v + 2;
    } else {
        const char *c = v;
        while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '+' ||
               *c == '-' || *c == '.')
            ++c;
        if (*c == ':' && c > v) {
            const size_t n = static_cast<size_t>(c - v);
            const bool http = (n == 4 && !strncasecmp(v, "http", 4)) || (n == 5 && !strncasecmp(v, "https", 5));
            if (!http || c[1] != '/' || c[2] != '/') return false;
            auth = c + 3;
        }
    }
    if (!auth) return true;
    if (!pageHost || !*pageHost) return false;
    const size_t al = strcspn(auth, "/?#");
    return al == strlen(pageHost) && !strncasecmp(auth, pageHost, al);
}

// The href="..." of an xml-stylesheet instruction's data.
char *x_Href(wxmmCtx *m, const char *data)
{
    if (!data || strlen(data) < 6) return nullptr;
    for (const char *p = data; *p; ++p) {
        if (strncasecmp(p, "href=\"", 6) != 0) continue;
        const char *v = p + 6;
        const char *q = strchr(v, '"');
        const size_t n = q ? static_cast<size_t>(q - v) : strlen(v);
        if (!n) return nullptr;
        return wxstrCopyToMemctxF(m, 1, v, static_cast<uint32_t>(n));
    }
    return nullptr;
}

const char *x_Text(const void *p) { return static_cast<const char *>(p); }

}  // namespace

int XSLT_Admitted(const XSLT_Origins *origins, const char *uri)
{
    char buf[XML_URL_MAX];
    XmlUrlParts parts;
    memset(&parts, 0, sizeof parts);
    if (!uri || strlen(uri) >= sizeof buf || !XmlUrlParse(uri, buf, &parts)) return 0;
    return x_Admit(const_cast<XSLT_Origins *>(origins), uri, &parts);
}

void XSLT_ModuleRefs(VezCtx *sheet, const char *base, const XSLT_Origins *origins,
                     void (*each)(void *arg, const char *uri), void *arg)
{
    VezNode *root = sheet ? VezGetDocumentElement(sheet) : nullptr;
    if (!root || !each) return;
    x_RefWalk w = {base, origins, each, arg};
    // A literal result element used as the stylesheet has no modules,
    // only the documents its expressions name.
    if (x_IsXsl(root, "stylesheet") || x_IsXsl(root, "transform")) {
        x_WalkRefs(&w, root, true);
    } else {
        x_WalkRefs(&w, root, false);
    }
}

void XSLT_ErrorReporter(void *, const char *text, uint32_t number, uint32_t)
{
    // A run stopped by its budget is reported once, by the budget's event,
    // which names the bound it met.
    if (x_spend && (x_spend->over != x_OverNone || (number == VXPSERR_STEPS && x_spend->budget))) return;
    wxlgReport_Inform(11950, wxlgModXslt, wxlgSevError, number, text ? text : "NULL");
}

VezCtx *XSLT_XMLInit(uint32_t *err, wxmmCtx **memCtx)
{
    *memCtx = nullptr;
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageXMLParse, WXMM_COMMENT);
    if (!m) {
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    // No whitelist: the context opens nothing outside the bytes it is given.
    VezCtx *ctx = VezInitEncoded(err, nullptr, nullptr, "UTF8", nullptr, nullptr, XSLT_ErrorReporter, nullptr, nullptr,
                                 nullptr, &kMem, m, nullptr);
    if (!ctx) {
        if (!*err) *err = VEZERR_NO_MEMORY;
        wxmmFreeCtxF(m, 0, WXMM_COMMENT);
        return nullptr;
    }
    *err = VezAccess(ctx, VEZ_ACC_STREAM, XSLT_openf, XSLT_closef, XSLT_readf);
    if (*err) {
        VezTerminate(ctx);
        wxmmFreeCtxF(m, 0, WXMM_COMMENT);
        return nullptr;
    }
    *memCtx = m;
    return ctx;
}

// Where the parse of a body stands.  Assembly parses one stream at a time
// on its thread, each to its end within one step.
namespace {
uint32_t x_readOffset = 0;
}  // namespace

int XSLT_openf(void *, const char *, XmlUrlParts *, uint64_t *length, void **handle)
{
    const wxbrBrigadeT *b = handle ? static_cast<const wxbrBrigadeT *>(*handle) : nullptr;
    if (!b) return 202;
    *length = b->nDataLen;
    x_readOffset = 0;
    return 0;
}

int XSLT_readf(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    wxbrBrigadeT *b = handle ? static_cast<wxbrBrigadeT *>(*handle) : nullptr;
    if (!b) return 203;
    const uint32_t want = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    char *to = reinterpret_cast<char *>(buf);
    const uint32_t got = x_readOffset < b->nDataLen ? cb_read_brigade(b, to, want, x_readOffset) : 0;
    x_readOffset += got;
    *count = got;
    *eoi = got < want ? 1 : 0;
    return 0;
}

int XSLT_closef(void *, void **) { return 0; }

uint32_t XSLT_XMLParse(VezCtx *ctx, wxbrBrigadeT *body, int32_t contentLength, const char *base)
{
    if (contentLength == 0) return 0;
    if (!body || !body->nDataLen) return VEZERR_NULL_ARG;
    char work[XML_URL_MAX];
    XmlUrlParts parts;
    memset(&parts, 0, sizeof parts);
    if (base && strlen(base) < sizeof work && XmlUrlParse(base, work, &parts)) {
        // The base goes with the document before it is parsed: document()
        // of the document's own nodes resolves against it.  A URL that is
        // no base leaves the document without one.
        VezNode *doc = VezCreateDocument(ctx);
        if (!doc) return VEZERR_NO_MEMORY;
        const uint32_t e = XmlDomTable(ctx->xctx)->SetBaseURI(ctx->xctx, doc, base);
        if (e) return e;
    }
    return VezStreamParse(ctx, body, nullptr, nullptr, nullptr, 0);
}

char *XSLT_RequestXSLURI(wxmmCtx *m, wxhtreqT *frag, const char *pageHost)
{
    char *v = frag ? x_QueryValue(m, wxhtreqGetURI(frag), "xsl_transform") : nullptr;
    if (!v) return nullptr;
    if (x_QueryUriAllowed(v, pageHost)) return v;
    wxlgReport_Inform(11996, wxlgModEsi, wxlgSevWarning);
    return nullptr;
}

char *XSLT_GetXSLURI(wxmmCtx *m, VezCtx *xml, wxhtreqT *frag, const char *pageHost, uint32_t *fromQuery)
{
    *fromQuery = 0;
    if (char *v = XSLT_RequestXSLURI(m, frag, pageHost)) {
        *fromQuery = 1;
        return v;
    }
    VezNode *doc = xml ? VezGetDocument(xml) : nullptr;
    for (VezNode *c = doc ? VezGetFirstChild(doc) : nullptr; c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != VEZ_PI) continue;
        const char *t = x_Text(VezGetPITarget(c));
        if (!t || strcasecmp(t, "xml-stylesheet") != 0) continue;
        return x_Href(m, x_Text(VezGetPIData(c)));
    }
    return nullptr;
}

uint32_t XSLT_writef(VezXslCtx *run, VezCtx *source, wxcaDocBufListT *list)
{
    x_Sink sink = {list};
    // The serializer writes each part of the result as soon as it can no
    // longer change: the result is never whole, on the stack or elsewhere.
    const uint32_t e = VezXSLTransformTo(run, source, x_Write, &sink);
    if (e) return e;
    const VezXslOutput *o = run && run->ss ? run->ss->output : nullptr;
    const char *enc = o && o->encoding ? x_Text(o->encoding) : "UTF-8";
    const char *media = o && o->method == 2 ? "text/plain" : o && o->method == 1 ? "text/xml" : "text/html";
    char ct[160];
    snprintf(ct, sizeof ct, "%s; charset=%s", media, enc);
    char len[24];
    snprintf(len, sizeof len, "%llu", static_cast<unsigned long long>(list->body.dataLen));
    if (wxcaStoredSetStatus(list->response, 200, "OK") != 0 ||
        wxcaStoredAddKnown(list->response, wxhtH_ContentType, ct) != 0 ||
        wxcaStoredAddKnown(list->response, wxhtH_ContentLength, len) != 0)
        return VEZERR_NO_MEMORY;
    return 0;
}

// ---- Runs on a stack of their own --------------------------------------------

// A run's life: made, on its stack (between two turns, or in one), ended.
enum : int32_t { x_RunNew = 0, x_RunSuspended = 1, x_RunEnded = 2 };

struct XSLT_Run {
    VezCtx          *xsl;
    VezCtx          *xml;
    const char      *baseUri;
    // The caller's origins, copied with their hosts: a configuration
    // reloaded between two turns frees the names the caller's list held.
    XSLT_Origins     origins;
    XSLT_Origin     *hosts;
    XSLT_Budget      budget;
    char             needed[XSLT_URI_MAX];
    x_Spend          spend;
    uint64_t         peak;        // the most it held at once, once it ended
    wxmmCtx         *mem;
    wxcaDocBufListT *result;
    uint32_t         err;
    int32_t          state;       // x_Run...
    int32_t          abandon;     // the caller gave the run up: it ends at its next step
    // Its stack (a guard page below it) and the two sides of a switch.
    void            *map;
    size_t           mapSize;
    uintptr_t        floor;       // lowest usable address of its stack
    size_t           stackSize;
    ucontext_t       runCtx;
    ucontext_t       callerCtx;
    uintptr_t        callerFloor;
    pdehCtx         *callerActive;   // the exception contexts of either side
    pdehCtx         *runActive;
#ifdef XSLT_ASAN
    void            *fakeStack;
    const void      *callerBottom;
    size_t           callerSize;
#endif
#ifdef XSLT_TSAN
    void            *tsanRun;
    void            *tsanCaller;
#endif
};

namespace {

// The run being entered for the first time (makecontext passes no
// pointer); only the assembly's thread starts runs.
XSLT_Run *x_entering = nullptr;

// The size of the calling thread's own stack: a run gets as much as the
// work it replaces had, so that the toolkit's nesting bounds fall where
// they fell before.
size_t x_ThreadStackSize(void)
{
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        (void)pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    enum : size_t { kLeast = 0x40000, kMost = 0x800000 };
    return size < kLeast ? kLeast : size > kMost ? kMost : size;
}

// From the caller into the run, until the run yields or ends; what the
// toolkit keeps per thread (its stack floor, the innermost exception
// context) is the run's own meanwhile.
void x_SwitchIn(XSLT_Run *run)
{
    run->callerFloor = VezStackFloorSet(run->floor);
    run->callerActive = pdehActive;
    pdehActive = run->runActive;
    x_spend = &run->spend;
    x_turn = run;
#ifdef XSLT_ASAN
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, reinterpret_cast<void *>(run->floor), run->stackSize);
#endif
#ifdef XSLT_TSAN
    run->tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(run->tsanRun, 0);
#endif
    (void)swapcontext(&run->callerCtx, &run->runCtx);
#ifdef XSLT_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    x_spend = nullptr;
    x_turn = nullptr;
    run->runActive = pdehActive;
    pdehActive = run->callerActive;
    (void)VezStackFloorSet(run->callerFloor);
}

// From the run back to its caller; returns when the caller resumes it
// (never for the last switch).
void x_SwitchOut(XSLT_Run *run, bool last)
{
#ifdef XSLT_ASAN
    __sanitizer_start_switch_fiber(last ? nullptr : &run->fakeStack, run->callerBottom, run->callerSize);
#else
    (void)last;
#endif
#ifdef XSLT_TSAN
    __tsan_switch_to_fiber(run->tsanCaller, 0);
#endif
    (void)swapcontext(&run->runCtx, &run->callerCtx);
#ifdef XSLT_ASAN
    __sanitizer_finish_switch_fiber(run->fakeStack, &run->callerBottom, &run->callerSize);
#endif
}

// Every so many steps: the caller's thread goes to other work, and the
// run goes on at its next turn, or ends when it was given up meanwhile.
int x_Yield(void *arg)
{
    XSLT_Run *run = static_cast<XSLT_Run *>(arg);
    if (run->abandon) return 1;
    x_SwitchOut(run, false);
    return run->abandon;
}

// The transformation itself, on the run's stack: compiled, run, written.
wxcaDocBufListT *x_Apply(XSLT_Run *rn)
{
    uint32_t *err = &rn->err;
    const XSLT_Origins *origins = &rn->origins;
    const char *baseUri = rn->baseUri;
    // Loads are admitted by host and answered only from the modules that
    // were fetched beforehand: the toolkit never opens a connection.
    VezXslResolver r = {x_Admit, const_cast<XSLT_Origins *>(origins), 0, 0, x_Fetch, x_Missing};
    VezXslCtx *run = VezPrInitXSLCtx(nullptr, rn->xsl, nullptr, baseUri, &r, err);
    if (!run) {
        if (!*err) *err = VEZERR_INTERNAL;
        return nullptr;
    }
    wxcaDocBufListT *list = nullptr;
    uint32_t e = 0;
    Cache_DocumentBufferListInit(&list);
    if (!list) {
        e = VEZERR_NO_MEMORY;
    } else {
        list->refCount = 1;
        const XSLT_Budget *budget = origins->budget;
        run->maxsteps = budget ? budget->steps : 0;
        run->yieldfn = x_Yield;
        run->yieldarg = rn;
        run->roomfn = x_Room;
        // What the run's contexts took before counts on: set to nothing
        // here, it would stay in the count of all runs for good.
        rn->spend.budget = budget;
        rn->spend.over = x_OverNone;
        e = XSLT_writef(run, rn->xml, list);
        if (e == VXPSERR_STEPS) rn->spend.over = x_OverSteps;
        if (e && e != VXPSERR_ABANDONED && rn->spend.over != x_OverNone) {
            static const char *const kWhat[] = {"", "steps", "bytes of memory", "bytes of output",
                                                "bytes of memory for all transformations together"};
            const uint64_t limit = rn->spend.over == x_OverSteps    ? budget->steps
                                   : rn->spend.over == x_OverMemory ? budget->memory
                                   : rn->spend.over == x_OverAll    ? x_AllBound(&rn->spend)
                                                                    : budget->output;
            wxlgReport_Inform(11999, wxlgModXslt, wxlgSevError, baseUri ? baseUri : "-",
                              static_cast<unsigned long long>(limit), kWhat[rn->spend.over]);
        }
        // What the run still counts goes with its contexts; its output
        // is its page's from now on, or is freed with the list below.
        x_SpendEnd(&rn->spend);
        rn->peak = rn->spend.peak;
        rn->spend = {nullptr, 0, x_OverNone, 0, 0, 0};
    }
    VezPrTerminate(run);
    // Page assembly and the response processors walk the result through
    // its plain-data chain, as they walk any fetched body without markup.
    if (!e && wxbeCreateTagInfoBrigade(list, 1) < 0) e = VEZERR_NO_MEMORY;
    if (e) {
        if (list) (void)Cache_ReleaseDocumentBufferList(list);
        *err = e;
        return nullptr;
    }
    return list;
}

void x_RunEntry(void)
{
    XSLT_Run *run = x_entering;
    x_entering = nullptr;
#ifdef XSLT_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &run->callerBottom, &run->callerSize);
#endif
    run->result = x_Apply(run);
    run->state = x_RunEnded;
    x_SwitchOut(run, true);
}

}  // namespace

XSLT_Run *XSLT_RunStart(uint32_t *err, VezCtx *xsl, VezCtx *xml, const char *baseUri, const XSLT_Origins *origins)
{
    if (*err) return nullptr;
    wxmmCtx *m = wxmmCreateCtxF(wxmmUsageXMLParse, WXMM_COMMENT);
    XSLT_Run *run = m ? static_cast<XSLT_Run *>(wxmmMallocF(m, static_cast<int32_t>(sizeof(XSLT_Run)),
                                                             &initValZero_wxmmg, WXMM_COMMENT))
                      : nullptr;
    if (!run) {
        if (m) wxmmFreeCtxF(m, 0, WXMM_COMMENT);
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    run->mem = m;
    run->xsl = xsl;
    run->xml = xml;
    run->baseUri = baseUri ? wxstrzCopyToMemctxF(m, baseUri) : nullptr;
    if (origins) run->origins = *origins;
    // Room for a document's URI only where the caller has room for it.
    run->origins.needed = origins && origins->needed ? run->needed : nullptr;
    run->origins.budget = nullptr;
    if (origins && origins->budget) {
        run->budget = *origins->budget;
        run->origins.budget = &run->budget;
    }
    const int32_t n = origins && origins->list && origins->count > 0 ? origins->count : 0;
    run->hosts = n ? static_cast<XSLT_Origin *>(wxmmMallocF(m, static_cast<int32_t>(sizeof(XSLT_Origin) * n),
                                                            &initValZero_wxmmg, WXMM_COMMENT))
                   : nullptr;
    for (int32_t i = 0; run->hosts && i < n; ++i) {
        run->hosts[i].port = origins->list[i].port;
        run->hosts[i].host = origins->list[i].host ? wxstrzCopyToMemctxF(m, origins->list[i].host) : nullptr;
    }
    run->origins.list = run->hosts;
    run->origins.count = run->hosts ? n : 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    run->stackSize = (x_ThreadStackSize() + page - 1) / page * page;
    run->mapSize = run->stackSize + page;
    void *map = mmap(nullptr, run->mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (map == MAP_FAILED || (run->baseUri == nullptr && baseUri) || (n && !run->hosts)) {
        if (map != MAP_FAILED) (void)munmap(map, run->mapSize);
        wxmmFreeCtxF(m, 0, WXMM_COMMENT);
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    // An overflow past the bounds the toolkit keeps faults on the guard
    // page instead of writing into whatever lies below.
    (void)mprotect(map, page, PROT_NONE);
    run->map = map;
    run->floor = reinterpret_cast<uintptr_t>(map) + page;
    (void)getcontext(&run->runCtx);
    run->runCtx.uc_stack.ss_sp = reinterpret_cast<void *>(run->floor);
    run->runCtx.uc_stack.ss_size = run->stackSize;
    run->runCtx.uc_link = nullptr;
    makecontext(&run->runCtx, x_RunEntry, 0);
#ifdef XSLT_TSAN
    run->tsanRun = __tsan_create_fiber(0);
#endif
    run->state = x_RunNew;
    return run;
}

int XSLT_RunOn(XSLT_Run *run, wxcaDocBufListT **result, uint32_t *err)
{
    *result = nullptr;
    if (!run) return 0;
    if (run->state != x_RunEnded) {
        if (run->state == x_RunNew) x_entering = run;
        run->state = x_RunSuspended;
        x_SwitchIn(run);
        if (run->state != x_RunEnded) {
            // The run gave the thread back: the fiber that runs it lets
            // the other fibers have theirs before its next piece.
            Async_EndTurn();
            return 1;
        }
    }
    *result = run->result;
    run->result = nullptr;
    *err = run->err;
    return 0;
}

const char *XSLT_RunNeeded(const XSLT_Run *run) { return run ? run->needed : ""; }

void XSLT_RunFree(XSLT_Run *run)
{
    if (!run) return;
    if (run->state == x_RunSuspended) {
        // Given up between two turns: the run ends at its next step and
        // frees what it made on its own stack on the way out.
        run->abandon = 1;
        wxcaDocBufListT *list = nullptr;
        uint32_t e = 0;
        while (XSLT_RunOn(run, &list, &e)) {
        }
        if (list) (void)Cache_ReleaseDocumentBufferList(list);
    }
    if (run->result) (void)Cache_ReleaseDocumentBufferList(run->result);
#ifdef XSLT_TSAN
    __tsan_destroy_fiber(run->tsanRun);
#endif
#ifdef XSLT_ASAN
    // Frames left by the run's last jumps must not poison what is mapped
    // here next.
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(run->floor), run->stackSize);
#endif
    (void)munmap(run->map, run->mapSize);
    const uint64_t peak = run->peak;
    wxmmFreeCtxF(run->mem, 0, WXMM_COMMENT);
    // A run's peak left that many pages behind in the memory classes and
    // the system allocator's heap, free once it ended.
    (void)wxmmNoteFreed(wxmmFreedTransformation, peak);
}

wxcaDocBufListT *XSLT_ApplyStyleSheet(uint32_t *err, VezCtx *xsl, VezCtx *xml, const char *baseUri,
                                      const XSLT_Origins *origins)
{
    XSLT_Run *run = XSLT_RunStart(err, xsl, xml, baseUri, origins);
    if (!run) return nullptr;
    wxcaDocBufListT *list = nullptr;
    while (XSLT_RunOn(run, &list, err)) {
    }
    if (origins && origins->needed && *err == XSLT_NEEDS_DOCUMENT)
        memcpy(origins->needed, run->needed, strlen(run->needed) + 1);
    XSLT_RunFree(run);
    return list;
}

wxcaDocBufListT *XSLT_GetHTMLDoc(wxcaDocBufListT *cached, const char *xslKey)
{
    wxcaDocBufListT *r = cached ? cached->xsltResult : nullptr;
    if (!r || !r->xsltKey || !xslKey || strcmp(r->xsltKey, xslKey) != 0) return nullptr;
    ++r->refCount;
    return r;
}

int XSLT_KeepHTMLDoc(wxcaDocBufListT *cached, wxcaDocBufListT *result, const char *xslKey)
{
    if (!cached || !result || !xslKey || cached->xsltResult == result) return -1;
    // The key lives with the result, so that a result replaced takes its
    // key along.
    if (!result->xsltKey) result->xsltKey = wxstrzCopyToMemctxF(result->poolCtx, xslKey);
    if (!result->xsltKey || strcmp(result->xsltKey, xslKey) != 0) return -1;
    if (cached->xsltResult) (void)Cache_ReleaseDocumentBufferList(cached->xsltResult);
    cached->xsltResult = result;
    ++result->refCount;
    return 0;
}

void XSLT_XMLCleanup(VezCtx **ctx, wxmmCtx **memCtx)
{
    if (ctx && *ctx) VezTerminate(*ctx);
    if (ctx) *ctx = nullptr;
    if (memCtx && *memCtx) wxmmFreeCtxF(*memCtx, 0, WXMM_COMMENT);
    if (memCtx) *memCtx = nullptr;
}
