// The request record: creation, the request-line parser, method, URI and
// host accessors with their cached derived forms, header accessors,
// special headers, and the request written for an origin server or peer.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "utl/wxut.h"

thread_local int wxhtQuietParse = 0;

namespace {
// The header lines' first pool block (the pool adds blocks as lines need
// them): room for the lines of a usual request, so that the record and
// its pool leave the request's first memory segment room for the rest.
enum : uint32_t { kPoolSize = 2048 };
// What a copied request's first block holds beyond the copied lines.
enum : uint32_t { kCopyRoom = 512 };

wxtx const kUnset = {0, WXTX_ALL_ONES_PTR};

int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

wxtx x_Copy(wxmmCtx *ctx, const char *p, uint32_t n)
{
    char *c = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (n) memcpy(c, p, n);
    c[n] = '\0';
    return wxtx{n, c};
}

int x_Unset(const wxtx &v) { return v.ptr == WXTX_ALL_ONES_PTR; }

// Forgets everything derived from the URI.
void x_ClearUriForms(wxhtreqT *r)
{
    r->bParamInit_wxhtreq = 0;
    r->normURI = r->normPathNoParam = r->normQueryNoParam = r->keyURI = kUnset;
    r->relURI0 = r->relURI1 = r->relPath = kUnset;
    r->query = wxtx{0, nullptr};
    wxhturlInit(&r->url);
    r->urlTried = 0;
    r->methodType = 0;
}

void x_RelForms(const wxtx *uri, wxtx *form0, wxtx *form1)
{
    static char slash[] = "/";
    // A path-absolute URI is its own relative form (as the URL parser
    // would find it), which spares the parse.
    if (!wxtxIsMissing(uri) && uri->len && uri->ptr[0] == '/') {
        *form0 = *form1 = *uri;
        return;
    }
    wxhturlT u;
    memset(&u, 0, sizeof u);
    if (wxtxIsMissing(uri) || !wxhturlParseF(&u, 0, uri)) {
        *form0 = *form1 = wxtxIsMissing(uri) ? WXTX_EMPTY_STRING : *uri;
        return;
    }
    if (u.uri.len) {
        *form0 = *form1 = u.uri;
    } else {
        *form1 = wxtx{1, slash};
        *form0 = u.host;
    }
}

// Whether the debug switch string may set the debug flag: the cache's
// MQDEBUGON and a client of the configured secure subnet.
void x_UpdateDebug(wxhtreqT *r)
{
    if (!r->switchSeen) return;
    int on = globalCfg.thisCache && XMLCfg_Shared(globalCfg.thisCache->debugOn);
    if (on && wxhtIsPrivilegedClient(r->clientAddr)) r->bMQDebug_wxhtreq = 1;
}

// A request line's version as RFC 9112 2.3 writes it: "HTTP" in capitals
// and one digit each side of the dot.  "http/1.1" and "HTTP/1.10" name no
// version of the protocol; a request that carries one is not read as if
// it had said another.
int x_ProtocolVersion(const char *text, uint32_t len)
{
    uint32_t i = 0;
    while (i < len && x_Blank(static_cast<uint8_t>(text[i]))) ++i;
    const char *p = text + i;
    return len - i == 8 && memcmp(p, "HTTP/", 5) == 0 && p[5] >= '0' && p[5] <= '9' && p[6] == '.' && p[7] >= '0' &&
           p[7] <= '9';
}

int x_Malformed(const char *line, uint32_t len)
{
    if (wxhtQuietParse) return wxhtInvalid;
    wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
    wxtx t = {len, const_cast<char *>(line)};
    wxhthdrDumpToLog(&t, wxlgSevError);
    return wxhtInvalid;
}
}  // namespace

int wxhtIsPrivilegedClient(const wxnetBinAddrT *addr)
{
    if (!addr) return 0;
    const XMLCfg_SecureSubnetT *sub = globalCfg.security ? globalCfg.security->secureSubnet : nullptr;
    if (!sub) return 0;
    if (sub->allow == 2) {
        // This machine only: the loopback addresses.
        static const uint8_t v6lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return (addr->family == 2 && addr->addr[0] == 127) || (addr->family == 10 && memcmp(addr->addr, v6lo, 16) == 0);
    }
    if (sub->allow != 3) return 0;   // a subnet named only by this host's interfaces is not trusted here
    for (int32_t i = 0; i < sub->numIps; ++i) {
        const XMLCfg_IPAddrMaskT &e = sub->ips[i];
        if (e.addr.family != addr->family) continue;
        uint32_t n = addr->family == 2 ? 4 : 16;
        uint32_t k = 0;
        while (k < n && ((e.addr.addr[k] ^ addr->addr[k]) & e.mask.addr[k]) == 0) ++k;
        if (k == n) return 1;
    }
    return 0;
}

// ---- Creation --------------------------------------------------------------

namespace {
// A request's header list keeps its type table beside the record.
constexpr size_t kTable = sizeof(wxhthdrItemT *) * (wxhthdrTypeCount + 1);
static_assert(sizeof(wxhtreqT) % 8 == 0 && kTable % 8 == 0, "the table and the pool stay aligned");

// A new record whose pool's first block has poolSize bytes, in blk (the
// record's size and the block's).
wxhtreqT *x_NewIn(wxmmCtx *ctx, uint32_t poolSize, char *blk)
{
    // The record, its header list's type table and its pool's first block
    // in one block.  Everything but the header list is cleared here;
    // wxhthdrInit clears the list (the table needs no clearing).
    wxhtreqT *r = reinterpret_cast<wxhtreqT *>(blk);
    char *list = reinterpret_cast<char *>(&r->headers);
    const size_t before = static_cast<size_t>(list - blk), after = sizeof(wxhtreqT) - before - sizeof r->headers;
    memset(static_cast<void *>(blk), 0, before);
    memset(static_cast<void *>(list + sizeof r->headers), 0, after);
    char *poolBlk = blk + sizeof(wxhtreqT) + kTable;
    r->pool = reinterpret_cast<wxuttpl *>(poolBlk);
    wxuttplInit(ctx, poolSize, r->pool, poolBlk + sizeof(wxuttpl));
    r->memCtx = ctx;
    wxhthdrInit(&r->headers, r->pool, ctx, 1);
    r->headers.first = reinterpret_cast<wxhthdrItemT **>(blk + sizeof(wxhtreqT));
    x_ClearUriForms(r);
    r->origRelURI = kUnset;
    r->normPost = r->normPostNoParam = r->keyPost = kUnset;
    for (int i = 0; i < 3; ++i) r->queryText[i] = kUnset;
    r->postBody = kUnset;
    r->cookieCount = -1;
    r->featureMask = -1;
    r->icc = kUnset;
    r->url.request = r;
    return r;
}
}  // namespace

uint32_t wxhtreqRecordLen(void)
{
    return static_cast<uint32_t>(sizeof(wxhtreqT) + kTable + sizeof(wxuttpl) + kPoolSize);
}

wxhtreqT *wxhtreqNewIn(wxmmCtx *ctx, void *blk)
{
    return blk ? x_NewIn(ctx, kPoolSize, static_cast<char *>(blk)) : nullptr;
}

wxhtreqT *wxhtreqNew(wxmmCtx *ctx)
{
    return wxhtreqNewIn(ctx, wxmmMallocF(ctx, static_cast<int32_t>(wxhtreqRecordLen()), nullptr, WXMM_COMMENT));
}

wxhtreqT *wxhtreqCreate(wxmmCtx *ctx, const char *method, const char *uri, int major, int minor)
{
    wxhtreqT *r = wxhtreqNew(ctx);
    if (method) {
        wxtx m = wxhtTx(method);
        wxhtreqSetMethod(r, &m, 0);
    }
    if (uri) {
        wxtx u = wxhtTx(uri);
        wxhtreqSetURI(r, &u, 0);
    }
    if (major >= 0) {
        r->version.present = 1;
        r->version.major = static_cast<uint32_t>(major);
        r->version.minor = static_cast<uint32_t>(minor);
    }
    return r;
}

wxhtreqT *wxhtreqNewLike(wxhtreqT *req)
{
    // The copy's lines and room for the few a copy usually gains (its
    // Host, a Referer) in the first block: a copy made for every fragment
    // of a page takes no more of the page's memory than it needs.  More
    // lines take more blocks, as in any request.
    uint32_t lines = 0;
    for (const wxhthdrItemT *it = req->headers.head; it && lines < kPoolSize; it = it->next) lines += it->line.len;
    const uint32_t want = lines + kCopyRoom;
    const uint32_t pool = want < kPoolSize ? want : kPoolSize;
    void *blk = wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(wxhtreqT) + kTable + sizeof(wxuttpl) + pool),
                            nullptr, WXMM_COMMENT);
    wxhtreqT *r = x_NewIn(req->memCtx, pool, static_cast<char *>(blk));
    if (wxhthdrDuplicate(&r->headers, &req->headers) != wxhtOK) return nullptr;
    return r;
}

void      wxhtreqDelete(wxhtreqT **req) { if (req) *req = nullptr; }
wxmmCtx  *wxhtreqGetMemCtx(const wxhtreqT *req) { return req->memCtx; }

void wxhtreqSetClientAddr(wxhtreqT *req, const wxnetBinAddrT *addr)
{
    req->clientAddr = addr;
    x_UpdateDebug(req);
}

// ---- The request line ------------------------------------------------------

int wxhtreqFromOwnBuffer(wxhtreqT *req, char *buf, uint32_t *len)
{
    req->headers.textKept = 1;
    const int rc = wxhtreqFromBuffer(req, buf, len);
    req->headers.textKept = 0;
    return rc;
}

int wxhtreqFromBuffer(wxhtreqT *req, const char *buf, uint32_t *len)
{
    if (req->szMethod_wxhtreq.ptr) return wxhthdrFromBuffer(&req->headers, buf, len);
    const uint32_t n = *len;
    // The line's end, or a NUL before it.
    const char *lf = static_cast<const char *>(memchr(buf, '\n', n));
    const uint32_t e = lf ? static_cast<uint32_t>(lf - buf) : n;
    const char *nul = static_cast<const char *>(memchr(buf, '\0', e));
    const uint32_t i = nul ? static_cast<uint32_t>(nul - buf) : e;
    if (req->headers.lineLimit && i > req->headers.lineLimit) return wxhthdrTooLong(buf, i);
    if (i == n) return wxhtIncomplete;
    if (buf[i] == '\0') {
        if (!wxhtQuietParse) wxlgReport_Inform(12412, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
        return wxhtInvalid;
    }
    if (i + 1 == n) return wxhtIncomplete;

    uint32_t ll = (i > 0 && buf[i - 1] == '\r') ? i - 1 : i;
    char *line = nullptr;
    wxuttplMalloc(req->pool, reinterpret_cast<void **>(&line), ll + 1);
    memcpy(line, buf, ll);
    line[ll] = '\0';

    // Method: a token of at most 32 characters before the first blank.
    // Every fault of the line is the same malformed line, so each scan
    // stops at the first one.  A token character is never a blank.
    uint32_t m = 0;
    for (; m < ll; ++m) {
        const uint8_t c = static_cast<uint8_t>(line[m]);
        if (wxhtIsTChar(c)) continue;
        if (x_Blank(c)) break;
        return x_Malformed(line, ll);
    }
    if (m == 0 || m == ll || m > 32) return x_Malformed(line, ll);
    uint32_t us = m;
    while (us < ll && x_Blank(static_cast<uint8_t>(line[us]))) ++us;
    // The URI up to the next blank, without a control byte.  The blanks
    // are all at or below 0x20, so a byte above it but DEL is plain.
    uint32_t ue = us;
    for (; ue < ll; ++ue) {
        const uint8_t c = static_cast<uint8_t>(line[ue]);
        if (c > 0x20 && c != 0x7f) continue;
        if (x_Blank(c)) break;
        return x_Malformed(line, ll);
    }
    if (ue == us) return x_Malformed(line, ll);
    // The asterisk form names no resource: only OPTIONS may use it (RFC
    // 9112 3.2.4).
    if (ue - us == 1 && line[us] == '*' && !(m == 7 && memcmp(line, "OPTIONS", 7) == 0)) return x_Malformed(line, ll);
    wxhtvsnT v;
    if (wxhtvsnFromBuffer(&v, line + ue, ll - ue, 1) != wxhtOK || !x_ProtocolVersion(line + ue, ll - ue))
        return x_Malformed(line, ll);

    uint32_t ulen = ue - us;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    if (sec && sec->switchString && sec->switchStringLen && sec->switchStringLen < ulen &&
        memcmp(line + ue - sec->switchStringLen, sec->switchString, sec->switchStringLen) == 0) {
        ulen -= sec->switchStringLen;
        req->switchSeen = 1;
        x_UpdateDebug(req);
    }
    req->szRequestLine_wxhtreq = wxtx{ll, line};
    req->szMethod_wxhtreq = wxtx{m, line};
    req->uri = wxtx{ulen, line + us};
    x_ClearUriForms(req);
    req->version = v;
    *len = n - (i + 1);
    return wxhthdrFromBuffer(&req->headers, buf + i + 1, len);
}

const wxtx *wxhtreqGetRequestLine(wxhtreqT *req)
{
    if (req->szRequestLine_wxhtreq.ptr) return &req->szRequestLine_wxhtreq;
    if (!req->szMethod_wxhtreq.ptr || !req->uri.ptr || !req->version.present) return nullptr;
    char vsn[32];
    int vl = wxhtvsnToBuffer(&req->version, vsn, sizeof vsn);
    uint32_t n = req->szMethod_wxhtreq.len + 1 + req->uri.len + 6 + static_cast<uint32_t>(vl);
    char *p = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    snprintf(p, n + 1, "%.*s %.*s HTTP/%.*s", static_cast<int>(req->szMethod_wxhtreq.len), req->szMethod_wxhtreq.ptr,
             static_cast<int>(req->uri.len), req->uri.ptr, vl, vsn);
    req->szRequestLine_wxhtreq = wxtx{n, p};
    return &req->szRequestLine_wxhtreq;
}

// ---- Method, URI, host, version --------------------------------------------

const wxtx *wxhtreqGetMethod(const wxhtreqT *req) { return &req->szMethod_wxhtreq; }

int wxhtreqSetMethod(wxhtreqT *req, const wxtx *method, int keepOriginal)
{
    if (keepOriginal && !req->szOrigMethod_wxhtreq.ptr) req->szOrigMethod_wxhtreq = req->szMethod_wxhtreq;
    req->szMethod_wxhtreq = x_Copy(req->memCtx, method->ptr, method->len);
    req->methodType = 0;
    return 0;
}

int wxhtreqSetMethodInPlace(wxhtreqT *req, const wxtx *method)
{
    req->szMethod_wxhtreq = *method;
    req->methodType = 0;
    return 0;
}

const wxtx *wxhtreqGetOrigMethod(const wxhtreqT *req)
{
    return req->szOrigMethod_wxhtreq.ptr ? &req->szOrigMethod_wxhtreq
                                         : (req->szMethod_wxhtreq.ptr ? &req->szMethod_wxhtreq : nullptr);
}

uint8_t wxhtreqGetMethodTypeF(wxhtreqT *req)
{
    if (req->methodType) return req->methodType;
    const wxtx &m = req->szMethod_wxhtreq;
    if (!m.ptr) return req->methodType = WXHT_M_NONE;
    // The names' lengths are taken when compiled: only a method of the
    // same length is compared.
    struct x_Method {
        const char *name;
        uint32_t    len;
        uint8_t     bits;
    };
    constexpr auto M = [](const char *name, uint8_t bits) {
        return x_Method{name, static_cast<uint32_t>(std::char_traits<char>::length(name)), bits};
    };
    static constexpr x_Method kMethods[] = {M("GET", WXHT_M_GET),     M("POST", WXHT_M_POST),
                                            M("HEAD", WXHT_M_HEAD),   M("PUT", WXHT_M_PUT),
                                            M("TRACE", WXHT_M_TRACE), M("PROPFIND", WXHT_M_PROPFIND)};
    uint8_t t = 0;
    for (const auto &k : kMethods) {
        const uint32_t n = k.len;
        // A method is case-sensitive (RFC 9110 9.1): "get" is no GET.
        if (m.len == n && memcmp(m.ptr, k.name, n) == 0) {
            t = k.bits;
            break;
        }
    }
    if (t == WXHT_M_GET && req->uri.ptr && memchr(req->uri.ptr, '?', req->uri.len)) t |= WXHT_M_GETQUERY;
    req->methodType = t;   // 0 stays uncached: it is computed again
    return t;
}

const wxtx *wxhtreqGetURI(const wxhtreqT *req) { return req->uri.ptr ? &req->uri : nullptr; }

int wxhtreqSetURI(wxhtreqT *req, const wxtx *uri, int keepOriginal)
{
    if (keepOriginal && !req->sOrigURI_wxhtreq.ptr) req->sOrigURI_wxhtreq = req->uri;
    req->uri = x_Copy(req->memCtx, uri->ptr, uri->len);
    x_ClearUriForms(req);
    return 0;
}

int wxhtreqSetURIInPlace(wxhtreqT *req, const wxtx *uri)
{
    req->uri = *uri;
    x_ClearUriForms(req);
    return 0;
}

const wxtx *wxhtreqGetOrigURI(const wxhtreqT *req)
{
    return req->sOrigURI_wxhtreq.ptr ? &req->sOrigURI_wxhtreq : (req->uri.ptr ? &req->uri : nullptr);
}

const wxtx *wxhtreqGetRelativeURI(wxhtreqT *req, int form)
{
    if (x_Unset(req->relURI0)) x_RelForms(&req->uri, &req->relURI0, &req->relURI1);
    return form ? &req->relURI1 : &req->relURI0;
}

const wxtx *wxhtreqGetOrigRelativeURI(wxhtreqT *req)
{
    if (x_Unset(req->origRelURI)) {
        wxtx f1;
        x_RelForms(wxhtreqGetOrigURI(req), &req->origRelURI, &f1);
    }
    return &req->origRelURI;
}

const wxtx *wxhtreqGetRelativeURIOnly(wxhtreqT *req)
{
    if (x_Unset(req->relPath)) {
        const wxtx *f1 = wxhtreqGetRelativeURI(req, 1);
        uint32_t q = wxtxIsMissing(f1) ? WXSTR_NOT_FOUND : wxstrcsIndexFirstCharMatchF(f1->ptr, f1->len, '?');
        if (q == WXSTR_NOT_FOUND) {
            req->relPath = *f1;
            req->query = wxtx{0, nullptr};
        } else {
            req->relPath = wxtx{q, f1->ptr};
            req->query = wxtx{f1->len - q - 1, f1->ptr + q + 1};
        }
    }
    return &req->relPath;
}

const wxtx *wxhtreqGetURIQuery(wxhtreqT *req)
{
    wxhtreqGetRelativeURIOnly(req);
    return &req->query;
}

wxhturlT *wxhtreqGetURL(wxhtreqT *req)
{
    if (!req->urlTried) {
        req->urlTried = 1;
        req->url.request = req;
        if (req->uri.ptr && wxhturlParseToMemctx(&req->url, req->memCtx, &req->uri) && req->url.host.len == 0) {
            const wxtx *h = wxhtreqGetHost(req);
            if (h && h->len) wxhturlReplaceHost(&req->url, h);
        }
    }
    return req->url.parsed ? &req->url : nullptr;
}

wxtx *wxhtreqGetURIParams(wxhtreqT *req)
{
    wxhturlT *u = wxhtreqGetURL(req);
    return u ? wxhturlGetParams(u) : nullptr;
}

const wxtx *wxhtreqGetHost(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_Host);
    return h ? &h->value : nullptr;
}

const wxtx *wxhtreqGetHostName(wxhtreqT *req, int preferURL)
{
    if (!preferURL && !wxtxIsMissingOrEmpty(&req->storedHost)) return &req->storedHost;
    wxhturlT *u = wxhtreqGetURL(req);
    if (u && u->host.len) return &u->host;
    return &req->storedHost;
}

const wxtx *wxhtreqGetStoredHostName(const wxhtreqT *req)
{
    return wxtxIsMissingOrEmpty(&req->storedHost) ? nullptr : &req->storedHost;
}
int wxhtreqSetHostName(wxhtreqT *req, const wxtx *name)
{
    req->storedHost = *name;
    return 0;
}
int wxhtreqSetSiteName(wxhtreqT *req, const wxtx *name)
{
    req->siteName = *name;
    return 0;
}
const wxtx *wxhtreqGetSiteName(const wxhtreqT *req) { return &req->siteName; }

const wxhtvsnT *wxhtreqGetHttpVersion(const wxhtreqT *req) { return req->version.present ? &req->version : nullptr; }

void wxhtreqSetHttpVersion(wxhtreqT *req, uint32_t code, const wxhtreqT *other)
{
    if (other && other->version.present) {
        req->version = other->version;
        return;
    }
    req->version.present = 1;
    if (code == 9) req->version.major = 0, req->version.minor = 9;
    else if (code == 10) req->version.major = 1, req->version.minor = 0;
    else if (code == 11) req->version.major = 1, req->version.minor = 1;
    else req->version.present = 0;
}

uint32_t wxhtreqMQDebug(const wxhtreqT *req) { return req->bMQDebug_wxhtreq; }
void     wxhtreqSetMQDebug(wxhtreqT *req) { req->bMQDebug_wxhtreq = 1; }

// ---- Headers -----------------------------------------------------------------


wxhthdrItemT *wxhtreqFindFirstHeaderByName(wxhtreqT *req, const char *name)
{
    if (!req || !name) return nullptr;
    wxtx n = wxhtTx(name);
    return wxhthdrFindItemByName(&req->headers, nullptr, &n, 0);
}

wxhthdrItemT *wxhtreqFindNextHeaderByName(const char *name, wxhthdrItemT *item)
{
    if (!name || !item) return nullptr;
    wxtx n = wxhtTx(name);
    for (wxhthdrItemT *it = item->next; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED) && it->name.len == n.len && wxstrciEqualF(it->name.ptr, n.len, n.ptr, n.len))
            return it;
    return nullptr;
}

wxhthdrItemT *wxhtreqFindNextHeader(wxhthdrItemT *item)
{
    if (!item) return nullptr;
    for (wxhthdrItemT *it = item->next; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED) && it->type == item->type) return it;
    return nullptr;
}

wxhthdrItemT *wxhtreqGetFirstHeader(wxhtreqT *req, int includeDisabled)
{
    return wxhthdrFindItem(&req->headers, nullptr, 0, includeDisabled);
}

wxhthdrItemT *wxhtreqGetNextHeader(wxhthdrItemT *item, int includeDisabled)
{
    for (wxhthdrItemT *it = item ? item->next : nullptr; it; it = it->next)
        if (includeDisabled || !(it->flags & WXHT_ITEM_DISABLED)) return it;
    return nullptr;
}

int wxhtreqAddHeader(wxhtreqT *req, uint32_t type, const char *value)
{
    wxtx v = wxhtTx(value);
    return wxhthdrAddItem(&req->headers, type, &v, nullptr);
}

void wxhtreqAddHeaderByName(wxhtreqT *req, const char *name, const char *value)
{
    wxtx n = wxhtTx(name), v = wxhtTx(value);
    (void)wxhthdrAddItemByName(&req->headers, &n, &v, nullptr);
}

int wxhtreqAddHeaderByNameSetESIFlag(wxhtreqT *req, const char *name, const char *value)
{
    wxtx n = wxhtTx(name), v = wxhtTx(value);
    wxhthdrItemT *it = nullptr;
    int r = wxhthdrAddItemByName(&req->headers, &n, &v, &it);
    if (it) it->flags |= WXHT_ITEM_ESI;
    return r;
}

int wxhtreqModifyHeader(wxhtreqT *req, uint32_t type, const char *value, int mode, const char *sep, int addIfMissing)
{
    wxtx v = wxhtTx(value), s = wxhtTx(sep);
    return wxhthdrModifyHeader(&req->headers, type, &v, mode, sep ? &s : nullptr, addIfMissing, nullptr);
}

void wxhtreqRemoveHeader(wxhtreqT *req, uint32_t type) { wxhthdrDisableItem(&req->headers, type); }
void wxhtreqDeactivateHeader(wxhtreqT *req, uint32_t type) { wxhthdrDisableItem(&req->headers, type); }
void wxhtreqActivateHeader(wxhtreqT *req, uint32_t type) { wxhthdrEnableItem(&req->headers, type); }
const wxtx *wxhtreqGetHeaderValue(const wxhthdrItemT *item) { return item ? &item->value : nullptr; }

int wxhtreqHeaderValueToBuffer(const wxhthdrItemT *item, char *buf, uint32_t size)
{
    if (!item || !buf || item->value.len >= size) return wxhtOverflow;
    memcpy(buf, item->value.ptr, item->value.len);
    buf[item->value.len] = '\0';
    return 0;
}

int wxhtreqHeaderTypeIs(const wxhthdrItemT *item, uint32_t type) { return item && item->type == type; }
int wxhtreqIsOriginalHeader(const wxhthdrItemT *item) { return item && !(item->flags & WXHT_ITEM_ADDED); }

int wxhtreqGetFirstToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT **out)
{
    *out = nullptr;
    return wxhthdrGetFirstToken(&req->headers, item, out);
}
wxhthdrTokenT *wxhtreqGetNextToken(wxhthdrItemT *item, wxhthdrTokenT *token) { return wxhthdrGetNextToken(item, token); }
const wxtx *wxhtreqGetTokenName(const wxhthdrTokenT *t) { return &t->name; }
const wxtx *wxhtreqGetTokenValue(const wxhthdrTokenT *t) { return &t->value; }

int wxhtreqTokenNameIs(const wxhthdrTokenT *t, const char *name, int ignoreCase)
{
    uint32_t n = static_cast<uint32_t>(strlen(name));
    if (!t || !t->name.len || t->name.len != n) return 0;
    return ignoreCase ? wxstrciEqualF(t->name.ptr, n, name, n) : wxstrcsEqualF(t->name.ptr, n, name, n);
}

const wxtx *wxhtreqTokenNameStartsWith(const wxhthdrTokenT *t, const char *prefix, int ignoreCase)
{
    uint32_t n = static_cast<uint32_t>(strlen(prefix));
    if (!t || !t->name.len || t->name.len < n) return nullptr;
    int eq = ignoreCase ? wxstrciEqualF(t->name.ptr, n, prefix, n) : wxstrcsEqualF(t->name.ptr, n, prefix, n);
    return eq ? &t->name : nullptr;
}

// ---- Special headers and flags ------------------------------------------------

int32_t wxhtreqGetContentLength(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_ContentLength);
    int32_t v = -1;
    if (!h || wxtxcvtAToSwordF(&v, &h->value) != 0) return -1;
    return v;
}

wxbrBrigadeT *wxhtreqGetEntityData(const wxhtreqT *req, uint32_t *len)
{
    if (len) *len = req->entityLen;
    return req->entityData;
}
uint32_t wxhtreqGetEntityDataLength(const wxhtreqT *req) { return req->entityLen; }

void wxhtreqSetEntityData(wxhtreqT *req, wxbrBrigadeT *body, uint32_t len)
{
    req->entityData = body;
    req->entityLen = len;
    req->normPost = req->normPostNoParam = req->keyPost = kUnset;
    char num[16];
    snprintf(num, sizeof num, "%u", len);
    wxhtreqModifyHeader(req, wxhtH_ContentLength, num, WXHT_MOD_REPLACE, nullptr, 1);
}

int wxhtreqIsFromMarlpost(wxhtreqT *req) { return wxhthdrFindItemByType(&req->headers, wxhtH_SurrogateCapability) != nullptr; }

wxhtfmFeatures wxhtreqGetSurrogateCapabilityFeatures(wxhtreqT *req)
{
    if (req->featureMask != -1) return static_cast<wxhtfmFeatures>(req->featureMask);
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_SurrogateCapability);
    wxhtfmFeatures f = 0;
    if (h) {
        const char *eq = static_cast<const char *>(memchr(h->value.ptr, '=', h->value.len));
        uint32_t from = eq ? static_cast<uint32_t>(eq - h->value.ptr) + 1 : 0;
        wxtx rest = x_Copy(req->memCtx, h->value.ptr + from, h->value.len - from);
        f = wxhtfmGetFeatures(rest.ptr);
    }
    req->featureMask = static_cast<int32_t>(f);
    return f;
}

const wxtx *wxhtreqGetICCHeader(wxhtreqT *req)
{
    if (!req) return &WXTX_EMPTY_STRING;
    if (x_Unset(req->icc)) {
        wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_QuenvarControl);
        req->icc = h ? h->value : WXTX_EMPTY_STRING;
        wxhthdrDisableItem(&req->headers, wxhtH_QuenvarControl);
    }
    return &req->icc;
}

int wxhtreqAcceptGzipEncoding(wxhtreqT *req)
{
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_AcceptEncoding);
    wxhthdrTokenT *t = nullptr;
    if (!h || wxhthdrGetFirstToken(&req->headers, h, &t) != wxhtOK) return 0;
    for (; t; t = t->next)
        if ((t->name.len == 4 && wxstrciEqualF(t->name.ptr, 4, "gzip", 4)) || (t->name.len == 1 && t->name.ptr[0] == '*'))
            return 1;
    return 0;
}

wxhtuaT *wxhtreqGetUA(wxhtreqT *req) { return wxhtuaParse(req, &req->ua); }

wxhtauT *wxhtreqGetAU(wxhtreqT *req, const void *site)
{
    req->au.site = site;
    return wxhtauParse(req, &req->au);
}

void     wxhtreqSetHasVindler(wxhtreqT *req, uint32_t flag) { req->bHasVindler_wxhtreq = flag; }
uint32_t wxhtreqHasVindler(const wxhtreqT *req) { return req->bHasVindler_wxhtreq; }

void wxhtreqSetAddedVindlerCookieValue(wxhtreqT *req, const wxtx *value)
{
    req->szAddedVindlerCookieValue_wxhtreq = x_Copy(req->memCtx, value->ptr, value->len);
}

const wxtx *wxhtreqGetAddedVindlerCookieValue(const wxhtreqT *req)
{
    return req && req->szAddedVindlerCookieValue_wxhtreq.ptr ? &req->szAddedVindlerCookieValue_wxhtreq
                                                             : &WXTX_EMPTY_STRING;
}

// ---- The request written for an origin ------------------------------------------

namespace {
// Whether a comma-separated list value names the field (without case).
int x_ListNames(const wxtx *v, const wxtx *name)
{
    uint32_t i = 0;
    while (i < v->len) {
        while (i < v->len && (v->ptr[i] == ' ' || v->ptr[i] == '\t' || v->ptr[i] == ',')) ++i;
        const uint32_t s = i;
        while (i < v->len && v->ptr[i] != ',') ++i;
        uint32_t e = i;
        while (e > s && (v->ptr[e - 1] == ' ' || v->ptr[e - 1] == '\t')) --e;
        if (e > s && e - s == name->len && wxstrciEqualF(v->ptr + s, name->len, name->ptr, name->len)) return 1;
    }
    return 0;
}

// A received field that belongs to the hop between the client and this
// cache (RFC 9110 7.6.1): Proxy-Authorization, Trailer, and every field a
// received Connection header names.  The fields the cache adds itself
// (its own Proxy-Authorization for an origin that is a forward proxy,
// the client address ...) are never the client's to remove, and neither
// is Host, without which the request would not name its target.  The
// types of fixed hop-by-hop fields go through the local header set.
int x_HopByHop(wxhthdrListT *l, const wxhthdrItemT *it)
{
    if (it->flags & (WXHT_ITEM_DISABLED | WXHT_ITEM_ADDED)) return 0;
    if (it->type == wxhtH_ProxyAuthorization) return 1;
    if (it->type == 0 && it->name.len == 7 && wxstrciEqualF(it->name.ptr, 7, "Trailer", 7)) return 1;
    if (it->type == wxhtH_Host) return 0;
    for (const wxhthdrItemT *c = l->head; c; c = c->next)
        if (c->type == wxhtH_Connection && !(c->flags & WXHT_ITEM_ADDED) && x_ListNames(&c->value, &it->name)) return 1;
    return 0;
}

void x_HideHopByHop(wxhthdrListT *l)
{
    for (wxhthdrItemT *it = l->head; it; it = it->next)
        if (x_HopByHop(l, it)) it->flags |= WXHT_ITEM_DISABLED | WXHT_ITEM_HIDDEN;
}

void x_ShowHidden(wxhthdrListT *l)
{
    for (wxhthdrItemT *it = l->head; it; it = it->next)
        if (it->flags & WXHT_ITEM_HIDDEN) it->flags &= ~(WXHT_ITEM_DISABLED | WXHT_ITEM_HIDDEN);
}

// One header line as the origin must read it: a field name, and no line
// end or NUL before the CR LF that ends it.
int x_CleanLine(const wxhthdrItemT *it)
{
    const wxtx &l = it->line;
    if (l.len < 3 || l.ptr[l.len - 2] != '\r' || l.ptr[l.len - 1] != '\n' || it->name.len == 0) return 0;
    for (uint32_t i = 0; i + 2 < l.len; ++i)
        if (l.ptr[i] == '\r' || l.ptr[i] == '\n' || l.ptr[i] == '\0') return 0;
    return 1;
}

// Every line the head will carry is clean; a value the cache built from
// some other text with a line end in it is refused rather than let the
// origin read a field nobody wrote.
int x_CleanHead(wxhthdrListT *l, wxhtlclT *lcl)
{
    for (const wxhthdrItemT *it = l->head; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED) && !wxhtlclIsExcluded(lcl, it->type) && !x_CleanLine(it)) return 0;
    for (const wxhthdrItemT *it = lcl->list.head; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED) && !x_CleanLine(it)) return 0;
    return 1;
}
}  // namespace

char *wxhtreqToBuffer(wxhtreqT *req, wxmmCtx *ctx, int absoluteTarget, int appendSwitch, int closeConn,
                      int announceICC, int addSurrogate, uint32_t *outLen)
{
    if (outLen) *outLen = 0;
    wxhtlclT *lcl = wxhtlclNew(req->memCtx);
    // The framing and the hop-by-hop fields are this cache's to write:
    // the body goes with a length of its own (below), and what the client
    // said about its connection to the cache says nothing about ours to
    // the origin.
    static const uint32_t kHopTypes[] = {wxhtH_TransferEncoding, wxhtH_ContentLength, wxhtH_TE,
                                         wxhtH_KeepAlive,        wxhtH_ProxyConnection, wxhtH_Upgrade};
    for (uint32_t t : kHopTypes) wxhtlclExclude(lcl, t);
    // A Quenvar-Control the client sent is never passed on; one the cache
    // added for this route is.
    for (wxhthdrItemT *it = req->headers.head; it; it = it->next)
        if (it->type == wxhtH_QuenvarControl && !(it->flags & WXHT_ITEM_ADDED)) it->flags |= WXHT_ITEM_DISABLED;

    const XMLCfg_SecurityT *sec = globalCfg.security;
    const wxtx *target = wxhtreqGetRelativeURI(req, 0);
    wxhturlT *url = absoluteTarget ? wxhtreqGetURL(req) : nullptr;
    uint32_t swLen = (appendSwitch && req->bMQDebug_wxhtreq && sec && sec->switchString) ? sec->switchStringLen : 0;
    uint32_t targetLen = url ? url->computedLen + 256 + (wxhtreqGetHostName(req, 1) ? wxhtreqGetHostName(req, 1)->len : 0)
                             : target->len;
    uint32_t need = req->szMethod_wxhtreq.len + 1 + targetLen + swLen + 1 + 5 + 24 + 2;
    char small[512];
    char *line = need <= sizeof small ? small
                                      : static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(need),
                                                                        nullptr, WXMM_COMMENT));
    uint32_t o = 0;
    memcpy(line, req->szMethod_wxhtreq.ptr, req->szMethod_wxhtreq.len);
    o += req->szMethod_wxhtreq.len;
    line[o++] = ' ';
    const uint32_t targetStart = o;
    if (url) {
        o += wxhturlToBuffer(url, line + o, 1);
    } else {
        if (target->len) memcpy(line + o, target->ptr, target->len);
        o += target->len;
    }
    if (swLen) {
        memcpy(line + o, sec->switchString, swLen);
        o += swLen;
    }
    // The request line must stay three parts on one line: a method that
    // is a token, a target without blanks or control bytes.
    int lineOk = req->szMethod_wxhtreq.len > 0 && o > targetStart;
    for (uint32_t i = 0; lineOk && i < req->szMethod_wxhtreq.len; ++i) lineOk = wxhtIsTChar(static_cast<uint8_t>(line[i]));
    for (uint32_t i = targetStart; lineOk && i < o; ++i)
        lineOk = static_cast<uint8_t>(line[i]) > 0x20 && static_cast<uint8_t>(line[i]) != 0x7f;
    memcpy(line + o, " HTTP/", 6);
    o += 6;
    int own = closeConn || !wxhtreqGetHost(req);
    o += static_cast<uint32_t>(wxhtvsnToBuffer(own ? wxhtreqGetHttpVersion(req) : nullptr, line + o, 24));
    line[o++] = '\r';
    line[o++] = '\n';

    if (addSurrogate) {
        wxtx sc = wxhtTx("tvrn=\"marlpost/1.0 Surrogate/1.0 ESI/1.0 ESI-Inline/1.0 ESI-INV/1.0 ZEVAVE/2.0.4 ZKV/1.0 "
                         "POST-Restore/1.0\"");
        wxhtlclAddHeaderAndExclude(lcl, wxhtH_SurrogateCapability, &sc, 1);
        if (globalCfg.internal && globalCfg.internal->arcady && globalCfg.internal->arcady->arcadyOn) {
            wxtx v = wxhtTx("2.0.4");
            wxhtlclAddHeaderAndExclude(lcl, wxhtH_TavrinCacheVersion, &v, 1);
        }
    }
    wxtx conn[2] = {wxhtTx(closeConn ? "close" : "Keep-Alive"), wxhtTx(", Quenvar-Control")};
    wxhtlclAddHeaderAndExclude(lcl, wxhtH_Connection, conn, announceICC ? 2 : 1);
    // Content-Length is always the length of the body that follows the
    // head, also 0 for a chunked request whose body was empty: a length
    // the client wrote beside its chunked coding would make the origin
    // read the next request on the connection as this one's body.  A
    // request that came without any framing gets none.
    if (req->entityLen || wxhthdrFindItem(&req->headers, nullptr, wxhtH_ContentLength, 1) ||
        wxhthdrFindItem(&req->headers, nullptr, wxhtH_TransferEncoding, 1)) {
        char num[16];
        snprintf(num, sizeof num, "%u", req->entityLen);
        wxtx v = wxhtTx(num);
        wxhtlclAddHeaderAndExclude(lcl, wxhtH_ContentLength, &v, 1);
    }

    x_HideHopByHop(&req->headers);
    char *out = nullptr;
    if (!lineOk || !x_CleanHead(&req->headers, lcl)) {
        wxlgReport_Inform(lineOk ? 12417 : 12412, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
    } else {
        WriteV_Params vec;
        Net_WritevParams_Init(&vec);
        Net_WritevParams_AddBuffer(line, o, &vec);
        wxhthdrToIovec(&req->headers, lcl, &vec);
        uint32_t total = vec.nTotalLength;
        out = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(total + 1), nullptr, WXMM_COMMENT));
        Net_WritevParams_Print(&vec, out);
        out[total] = '\0';
        Net_WritevParams_Destroy(&vec);
        if (outLen) *outLen = total;
    }
    x_ShowHidden(&req->headers);
    if (line != small) wxmmFreeF(line, WXMM_COMMENT);
    return out;
}

int wxhtreqPrint(wxhtreqT *req, int level)
{
    if (level < 0) level = 0;
    if (level > 14) level = 14;
    if (!req) {
        wxdgtioPrintf("%*s<Request MemAddr=\"Not Valid\"/>\n", level, "");
        return 2;
    }
    wxdgtioPrintf("%*s<Request MemAddr=\"%p\">\n", level, "", static_cast<void *>(req));
    struct {
        const char *name;
        const wxtx *v;
    } texts[] = {{"szRequestLine_wxhtreq", &req->szRequestLine_wxhtreq},
                 {"szMethod_wxhtreq", &req->szMethod_wxhtreq},
                 {"szOrigMethod_wxhtreq", &req->szOrigMethod_wxhtreq},
                 {"sOrigURI_wxhtreq", &req->sOrigURI_wxhtreq},
                 {"szAddedVindlerCookieValue_wxhtreq", &req->szAddedVindlerCookieValue_wxhtreq}};
    for (auto &t : texts) {
        wxdgtioPrintf("%*s <%s value=\"", level, "", t.name);
        if (wxtxIsMissing(t.v)) wxdgtioPrintf("NULL");
        else wxdgtioEscapeWrite(t.v->ptr, t.v->len);
        wxdgtioPrintf("\"/>\n");
    }
    struct {
        const char *name;
        uint32_t    v;
    } flags[] = {{"bMQDebug_wxhtreq", req->bMQDebug_wxhtreq},
                 {"bStreamToOS", req->bStreamToOS},
                 {"bParamInit_wxhtreq", req->bParamInit_wxhtreq},
                 {"bHasVindler_wxhtreq", req->bHasVindler_wxhtreq}};
    for (auto &f : flags) wxdgtioPrintf("%*s <%s value=\"%s\"/>\n", level, "", f.name, f.v ? "true" : "false");
    // Header lines with the values of credential and cookie headers left out.
    wxdgtioPrintf("%*s <Headers>\n", level, "");
    for (wxhthdrItemT *it = req->headers.head; it; it = it->next) {
        if (it->flags & WXHT_ITEM_DISABLED) continue;
        int secret = it->type == wxhtH_Authorization || it->type == wxhtH_ProxyAuthorization ||
                     it->type == wxhtH_Cookie || it->type == wxhtH_SetCookie;
        wxdgtioEscapeWrite(it->name.ptr, it->name.len);
        if (secret) wxdgtioPrintf(": [%u bytes]\n", it->value.len);
        else {
            wxdgtioPrintf(": ");
            wxdgtioEscapeWrite(it->value.ptr, it->value.len);
            wxdgtioPrintf("\n");
        }
    }
    wxdgtioPrintf("%*s </Headers>\n", level, "");
    wxdgtioPrintf("%*s <length of entityData_wxhtreq value=\"%u\"/>\n", level, "", req->entityLen);
    wxdgtioPrintf("%*s</Body>\n%*s</Request>\n", level, "", level, "");
    return 0;
}
