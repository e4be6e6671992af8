// The request and cache key of a fragment, built from its include (or
// inline) node and the request of the template that holds it.
//
// The template (origin content) decides where a fragment comes from;
// request data only fills in path and query (PPC_ExpandFragmentURL).  A
// fragment fetched from another host than its template's never carries
// the client's cookies or credentials there.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "security/wxse.h"
#include "string/wxstr.h"

namespace {

const uint32_t kMaxUri = 3072;

const char *x_S(const char *s) { return s ? s : ""; }

char *x_Dup(wxmmCtx *ctx, const char *p, uint32_t n, PPC_Arena *arena = nullptr)
{
    char *d = static_cast<char *>(PPC_ArenaAlloc(arena, ctx, uint64_t{n} + 1, nullptr, WXMM_COMMENT));
    if (!d) return nullptr;
    if (n) memcpy(d, p, n);
    d[n] = '\0';
    return d;
}

// A text of the template's as its fragments' requests use it: the copy
// already made while the request still reads the same, else a new one.
char *x_Remembered(wxmmCtx *ctx, PPC_Arena *arena, char **text, uint32_t *textLen, const char *p, uint32_t n)
{
    if (*text && *textLen == n && (n == 0 || memcmp(*text, p, n) == 0)) return *text;
    char *d = x_Dup(ctx, p, n, arena);
    if (!d) return nullptr;
    *text = d;
    *textLen = n;
    return d;
}

char *x_HostOf(PPC_FragReq *tmpl, wxmmCtx *ctx, PPC_Arena *arena = nullptr)
{
    const wxtx *h = wxhtreqGetHost(tmpl->http);
    PPC_TmplTexts &t = tmpl->asTemplate;
    return h && h->ptr ? x_Remembered(ctx, arena, &t.host, &t.hostLen, h->ptr, h->len)
                       : x_Remembered(ctx, arena, &t.host, &t.hostLen, "", 0);
}

char *x_UriOf(PPC_FragReq *tmpl, wxmmCtx *ctx, PPC_Arena *arena = nullptr)
{
    const wxtx *u = wxhtreqGetURI(tmpl->http);
    PPC_TmplTexts &t = tmpl->asTemplate;
    return u && u->ptr ? x_Remembered(ctx, arena, &t.uri, &t.uriLen, u->ptr, u->len)
                       : x_Remembered(ctx, arena, &t.uri, &t.uriLen, "/", 1);
}

bool x_PrefixI(const char *s, const char *p)
{
    for (; *p; ++s, ++p)
        if (g_tolower_wxstr[static_cast<unsigned char>(*s)] != *p) return false;
    return true;
}

// Replaces every value of a header by one value (or removes it).  The
// value's length is the library's word-wise scan's.
void x_SetHeader(wxhtreqT *req, uint32_t type, const char *value)
{
    wxhtreqRemoveHeader(req, type);
    if (!value) return;
    const wxtx v = {static_cast<uint32_t>(strlen(value)), const_cast<char *>(value)};
    (void)wxhthdrAddItem(&req->headers, type, &v, nullptr);
}

// The template's full URL, as a fragment request's Referer: the scheme
// from the template's connection, else its URI alone.
char *x_TemplateReferer(wxmmCtx *ctx, uint32_t ssl, const char *host, const char *uri)
{
    const bool withHost = host && *host;
    const char *scheme = ssl ? "https://" : "http://";
    const size_t sl = withHost ? strlen(scheme) : 0, hl = withHost ? strlen(host) : 0, ul = strlen(uri);
    char *out = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(sl + hl + ul + 1), nullptr, WXMM_COMMENT));
    if (!out) return nullptr;
    if (withHost) {
        memcpy(out, scheme, sl);
        memcpy(out + sl, host, hl);
    }
    memcpy(out + sl + hl, uri, ul + 1);
    return out;
}

// The same, made once per template: host and uri are its remembered
// texts, so the Referer made of them holds while they are the same ones.
const char *x_RefererOf(PPC_FragReq *tmpl, wxmmCtx *ctx, const char *host, const char *uri)
{
    PPC_TmplTexts &t = tmpl->asTemplate;
    if (t.referer && t.refererSsl == tmpl->ssl && host == t.host && uri == t.uri) return t.referer;
    char *ref = x_TemplateReferer(ctx, tmpl->ssl, host, uri);
    if (!ref) return nullptr;
    // Only a Referer of the remembered texts is kept for the next one.
    if (host == t.host && uri == t.uri) {
        t.referer = ref;
        t.refererSsl = tmpl->ssl;
    }
    return ref;
}

// The explicit request headers of an include: each "Name: value" line.
int PPC_AddRequestHeaders(wxhtreqT *req, const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *ctx,
                     const char *tmplHost, const char *tmplUri)
{
    wxtx lines = {0, nullptr};
    if (PPC_ExpandHeaderLines(scope, pieces, ctx, &lines) != 0) return -1;
    uint32_t i = 0;
    while (i < lines.len) {
        uint32_t e = i;
        while (e < lines.len && lines.ptr[e] != '\r' && lines.ptr[e] != '\n') ++e;
        if (e > i) {
            const char *colon = static_cast<const char *>(memchr(lines.ptr + i, ':', e - i));
            if (!colon) {
                wxlgReport_Inform(11967, wxlgModEsi, wxlgSevWarning, tmplHost, tmplUri);
                return -1;
            }
            char *name = x_Dup(ctx, lines.ptr + i, static_cast<uint32_t>(colon - (lines.ptr + i)));
            const char *v = colon + 1;
            while (v < lines.ptr + e && (*v == ' ' || *v == '\t')) ++v;
            char *value = x_Dup(ctx, v, static_cast<uint32_t>(lines.ptr + e - v));
            if (!name || !value || wxhtreqAddHeaderByNameSetESIFlag(req, name, value) != 0) {
                wxlgReport_Inform(11966, wxlgModEsi, wxlgSevError, x_S(name));
                return -1;
            }
        }
        while (e < lines.len && (lines.ptr[e] == '\r' || lines.ptr[e] == '\n')) ++e;
        i = e;
    }
    return 0;
}

// The text of a POST include's body: literal parts as written, variable
// values as they are.
int x_BodyText(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *ctx, char **out, uint32_t *len)
{
    uint32_t cap = 256, n = 0;
    char *d = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
    if (!d) return -1;
    for (const PPC_TagInfoBlock *p = pieces; p; p = p->u.piece.next) {
        const char *v = nullptr;
        int32_t vl = 0;
        char lit[4096];
        if (p->u.piece.kind == PPC_VS_TEXT && p->u.piece.text) {
            vl = QuenStr_CopyToBuffer(lit, p->u.piece.text, sizeof lit);
            v = lit;
        } else if (p->u.piece.kind == PPC_VS_VARIABLE && p->u.piece.var) {
            PPC_VariableLookUp(scope->req, scope->envs, p->u.piece.var, &v, &vl, ctx);
        }
        if (!v || vl <= 0) continue;
        while (n + static_cast<uint32_t>(vl) + 1 > cap) cap *= 2;
        char *nd = static_cast<char *>(wxmmReallocF(d, static_cast<int32_t>(cap), WXMM_COMMENT));
        if (!nd) return -1;
        d = nd;
        memcpy(d + n, v, static_cast<size_t>(vl));
        n += static_cast<uint32_t>(vl);
    }
    d[n] = '\0';
    *out = d;
    *len = n;
    return 0;
}
// Does a header list use TAVRIN_AUTH_TOKEN?
bool x_UsesToken(const PPC_TagInfoBlock *pieces)
{
    for (const PPC_TagInfoBlock *p = pieces; p; p = p->u.piece.next)
        if (p->u.piece.kind == PPC_VS_VARIABLE && p->u.piece.var &&
            p->u.piece.var->u.var.code == PPC_VAR_TAVRIN_AUTH_TOKEN)
            return true;
    return false;
}

int x_Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The token: "1.0+" and 40 hexadecimal characters, the SHA-1 digest of
// the template's host combined by exclusive or with the invalidation
// user's password hash.  False when it cannot be made.
bool x_AuthToken(wxhtreqT *tmpl, char *out)
{
    const wxtx *h = wxhtreqGetHost(tmpl);
    const XMLCfg_UserT *u = globalCfg.security ? globalCfg.security->invalidationUsers : nullptr;
    if (!h || !h->ptr || !h->len || !u || !u->passwordHash || strlen(u->passwordHash) < 40) return false;
    uint32_t n = 0;
    while (n < h->len && h->ptr[n] != ',' && h->ptr[n] != ' ' && h->ptr[n] != '\t') ++n;
    char host[256];
    if (n == 0 || n >= sizeof host) return false;
    memcpy(host, h->ptr, n);
    host[n] = '\0';
    char digest[41];
    if (Security_Basic_GenHash(host, digest) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    memcpy(out, "1.0+", 4);
    for (int i = 0; i < 20; ++i) {
        const int a = x_Hex(digest[2 * i]) << 4 | x_Hex(digest[2 * i + 1]);
        const int hi = x_Hex(u->passwordHash[2 * i]), lo = x_Hex(u->passwordHash[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        const int x = a ^ (hi << 4 | lo);
        out[4 + 2 * i] = kHex[x >> 4];
        out[5 + 2 * i] = kHex[x & 15];
    }
    out[44] = '\0';
    return true;
}
}  // namespace

// A POST include's body on the fragment's request, and the body's part
// of the fragment's key: the body length, or -1.  A body too large to be
// part of a key makes the fragment one that is fetched on every request
// (*lookup 0).
int PPC_VarString2StrAndCacheKey(const PPC_VarScope *scope, const PPC_TagInfoBlock *reqBody, wxmmCtx *memCtx,
                                 PPC_FragReq *frag, wxhtreqT *r, int *lookup)
{
    char *body = nullptr;
    uint32_t blen = 0;
    if (x_BodyText(scope, reqBody, memCtx, &body, &blen) != 0) return -1;
    wxtx m = {4, const_cast<char *>("POST")};
    wxhtreqSetMethod(r, &m, 0);
    frag->key.method = "POST";
    wxbrBrigadeT *b = wxhtrpbBrigadeInit(body, blen, 0, memCtx);
    if (!b) return -1;
    wxhtreqSetEntityData(r, b, blen);
    char cl[24];
    snprintf(cl, sizeof cl, "%u", blen);
    x_SetHeader(r, wxhtH_ContentLength, x_Dup(memCtx, cl, static_cast<uint32_t>(strlen(cl))));
    if (blen + 1 > cache_documentBufferDataSize) {
        frag->key.post = x_Dup(memCtx, "@@POST_BODY_TOO_LARGE", 21);
        wxlgReport_Inform(11409, wxlgModEsi, wxlgSevTrace, static_cast<int>(blen),
                          static_cast<int>(cache_documentBufferDataSize - 1));
        *lookup = 0;
    } else {
        frag->key.post = body;
    }
    return static_cast<int>(blen);
}

// The fragment's access-log line names what the template asks: the log
// element of an include, its variables taken from the template's request.
void wxesSetFragmentLogString(wxmmCtx *memCtx, PPC_FragReq *frag, const PPC_VarScope *scope,
                              const PPC_TagInfoBlock *node)
{
    if (!node->u.load.log) return;
    char *text = nullptr;
    uint32_t n = 0;
    if (x_BodyText(scope, node->u.load.log, memCtx, &text, &n) == 0) frag->logString = text;
}

namespace {
// Makes a fragment's request a GET without a body length; a request that
// is a GET already (copied from one, or made with headers of its own)
// keeps its method text.
void x_MakeGet(wxhtreqT *r, char *get)
{
    const wxtx *had = wxhtreqGetMethod(r);
    if (!had || had->len != 3 || !had->ptr || memcmp(had->ptr, "GET", 3) != 0) {
        wxtx m = {3, get};
        wxhtreqSetMethodInPlace(r, &m);
    }
    wxhtreqRemoveHeader(r, wxhtH_ContentLength);
}

// A fragment's request copied from its template's: the template's
// headers without its conditions (a fragment of a conditional page is
// fetched whole, unless its response is to answer the condition), the
// fragment's Host and path, the template as its Referer, and no cookies
// or credentials for another host.  asGet: the method GET, without a body
// length.  Null when memory runs out.
wxhtreqT *x_CopiedRequest(PPC_FragReq *frag, PPC_FragReq *tmpl, wxmmCtx *memCtx, char *path, char *get, bool asGet)
{
    wxhtreqT *th = tmpl->http;
    char *tmplHost = x_HostOf(tmpl, memCtx);
    char *tmplUri = x_UriOf(tmpl, memCtx);
    if (!tmplHost || !tmplUri) return nullptr;
    const wxhtvsnT *ver = wxhtreqGetHttpVersion(th);
    wxhtreqT *r = wxhtreqNewLike(th);
    if (!r) {
        wxlgReport_Inform(11963, wxlgModEsi, wxlgSevError, tmplUri);
        return nullptr;
    }
    // A monitoring marker the copy already carries (the page's fetch adds
    // one to the page's request) is the one the fragment's fetch sends.
    wxhtreqSetHasVindler(r, wxhtreqFindHeader(r, wxhtH_Vindler) != nullptr);
    r->version.present = 1;
    r->version.major = ver && ver->present ? ver->major : 1;
    r->version.minor = ver && ver->present ? ver->minor : 1;
    const PPC_TagInfoBlock *node = frag->node;
    if (!(node && node->kind != PPC_TAG_INLINE && node->u.load.respHeader)) {
        wxhtreqRemoveHeader(r, wxhtH_IfModifiedSince);
        wxhtreqRemoveHeader(r, wxhtH_IfUnmodifiedSince);
        wxhtreqRemoveHeader(r, wxhtH_IfMatch);
        wxhtreqRemoveHeader(r, wxhtH_IfNoneMatch);
    }
    char *host = frag->host;
    x_SetHeader(r, wxhtH_Host, host);
    wxtx pv = {static_cast<uint32_t>(strlen(path)), path};
    wxhtreqSetURIInPlace(r, &pv);
    wxtx hv = {static_cast<uint32_t>(strlen(host)), host};
    wxhtreqSetHostName(r, &hv);
    const XMLCfg_PpcT *ppc = globalCfg.internal ? globalCfg.internal->ppc : nullptr;
    if (!ppc || ppc->useTemplateAsReferer) {
        const char *ref = x_RefererOf(tmpl, memCtx, tmplHost, tmplUri);
        if (!ref) return nullptr;
        x_SetHeader(r, wxhtH_Referer, ref);
    }
    if (frag->foreignHost) {
        wxhtreqRemoveHeader(r, wxhtH_Cookie);
        wxhtreqRemoveHeader(r, wxhtH_Authorization);
        wxhtreqRemoveHeader(r, wxhtH_ProxyAuthorization);
    }
    if (asGet) x_MakeGet(r, get);
    return r;
}

// The key form of a path-absolute URI, as a request of that URI gives it
// (wxhtreqGetKeyURI): the URI itself while it holds no escape, parameter
// or query.  Empty when it cannot be formed.
wxtx x_KeyFormOf(char *path, wxmmCtx *memCtx)
{
    const wxtx pv = {static_cast<uint32_t>(strlen(path)), path};
    if (pv.len < 2 || path[1 + strcspn(path + 1, "%;?")] == '\0') return pv;
    wxtx out = {0, nullptr};
    wxtxurlKeyFormToMemctx(&pv, wxutstrGetTypeOfParamSort(), nullptr, nullptr, nullptr, nullptr, &out, memCtx);
    return out;
}
}  // namespace

wxhtreqT *PPC_FragRequestHttp(PPC_FragReq *frag, wxmmCtx *memCtx)
{
    if (!frag) return nullptr;
    PPC_FragReq *tmpl = frag->httpFrom;
    if (!tmpl) return frag->http;
    if (!PPC_FragRequestHttp(tmpl, memCtx)) return nullptr;
    wxhtreqT *r = x_CopiedRequest(frag, tmpl, memCtx, frag->httpPath, frag->httpGet, true);
    if (!r) return nullptr;
    frag->http = r;
    frag->httpFrom = nullptr;
    return r;
}

int PPC_SetRequestAndKey(PPC_FragReq *frag, PPC_FragReq *tmpl, const PPC_TagInfoBlock *node, wxmmCtx *memCtx,
                         PPC_Arena *arena)
{
    WXDG_ASSERT(tmpl && (tmpl->http || tmpl->httpFrom), wxdgasrtInt, 0);
    if (!tmpl || (!tmpl->http && !tmpl->httpFrom)) return -1;
    wxhtreqT *th = PPC_FragRequestHttp(tmpl, memCtx);
    if (!th) return -1;
    const bool isInline = node->kind == PPC_TAG_INLINE;
    const PPC_TagInfoBlock *pieces = nullptr, *reqHeaders = nullptr, *reqBody = nullptr;
    if (isInline) {
        pieces = node->u.inl.name;
        frag->maxAge = node->u.inl.maxAge;
        frag->removalAge = node->u.inl.removalAge;
        frag->timeout = node->u.inl.timeout;
    } else {
        const PPC_LoadBody &l = node->u.load;
        pieces = frag->isAlt ? l.alt : l.src;
        reqHeaders = l.reqHeaders;
        reqBody = l.reqBody;
        frag->maxAge = l.maxAge;
        frag->removalAge = l.removalAge;
        frag->timeout = l.timeout;
    }
    frag->node = node;
    frag->http = nullptr;
    frag->httpFrom = nullptr;
    char *tmplHost = x_HostOf(tmpl, memCtx, arena);
    char *tmplUri = x_UriOf(tmpl, memCtx, arena);
    if (!tmplHost || !tmplUri) return -1;

    // A request with headers of the include's own starts empty.
    const wxhtvsnT *ver = wxhtreqGetHttpVersion(th);
    const int major = ver && ver->present ? static_cast<int>(ver->major) : 1;
    const int minor = ver && ver->present ? static_cast<int>(ver->minor) : 1;
    PPC_VarScope scope = {th, tmpl->envs};
    wxhtreqT *r = nullptr;
    if (reqHeaders) {
        r = wxhtreqCreate(memCtx, "GET", "/", major, minor);
        if (!r) {
            wxlgReport_Inform(11963, wxlgModEsi, wxlgSevError, tmplUri);
            return -1;
        }
    }

    // The URL.
    // The URL is read only while the request is built.
    char urlRoom[512];
    wxtx url = {0, nullptr};
    if (!pieces || PPC_ExpandFragmentURLIn(&scope, pieces, memCtx, urlRoom, sizeof urlRoom, &url) != 0) return -1;
    if (url.len == 0) {
        wxlgReport_Inform(11974, wxlgModEsi, wxlgSevError, tmplHost, tmplUri);
        return -1;
    }
    if (url.len >= kMaxUri) {
        wxlgReport_Inform(11974, wxlgModEsi, wxlgSevError, tmplHost, tmplUri);
        return -1;
    }

    // Resolution against the template: the host, and the path as a head
    // and a tail.
    const char *hostFrom = tmplHost;
    uint32_t hl = static_cast<uint32_t>(strlen(tmplHost));
    const char *head = "", *tail = url.ptr;
    uint32_t headLen = 0, tailLen = url.len;
    frag->ssl = tmpl->ssl;
    frag->absolute = 0;
    const bool isHttp = x_PrefixI(url.ptr, "http://"), isHttps = x_PrefixI(url.ptr, "https://");
    if (isHttp || isHttps) {
        const uint32_t at = isHttps ? 8 : 7;
        frag->ssl = isHttps ? 3 : 0;
        frag->absolute = 1;
        uint32_t e = at;
        while (e < url.len && url.ptr[e] != '/') ++e;
        if (e == at) {
            wxlgReport_Inform(11974, wxlgModEsi, wxlgSevError, tmplHost, tmplUri);
            return -1;
        }
        hostFrom = url.ptr + at;
        hl = e - at;
        if (e < url.len) {
            tail = url.ptr + e;
            tailLen = url.len - e;
        } else {
            tail = "/";
            tailLen = 1;
        }
    } else if (url.ptr[0] != '/') {
        const char *q = strchr(tmplUri, '?');
        uint32_t base = q ? static_cast<uint32_t>(q - tmplUri) : static_cast<uint32_t>(strlen(tmplUri));
        while (base > 0 && tmplUri[base - 1] != '/') --base;
        uint32_t need = (base ? base : 1) + url.len;
        if (need >= kMaxUri) {
            wxlgReport_Inform(11974, wxlgModEsi, wxlgSevError, tmplHost, tmplUri);
            return -1;
        }
        head = base ? tmplUri : "/";
        headLen = base ? base : 1;
    }
    // One block holds the host (when the URL named one), the path, the
    // key's host and the method a request copied from the template's is
    // given: [host NUL] path NUL keyhost NUL GET NUL.  The request takes
    // its path and method where they lie.
    const uint32_t ownHost = frag->absolute ? hl + 1 : 0, pl = headLen + tailLen;
    char *blk = static_cast<char *>(
        PPC_ArenaAlloc(arena, memCtx, uint64_t{ownHost} + pl + 1 + hl + 1 + 4, nullptr, WXMM_COMMENT));
    if (!blk) return -1;
    char *host = tmplHost;
    if (ownHost) {
        host = blk;
        memcpy(host, hostFrom, hl);
        host[hl] = '\0';
    }
    char *path = blk + ownHost;
    if (headLen) memcpy(path, head, headLen);
    memcpy(path + headLen, tail, tailLen);
    path[pl] = '\0';
    char *keyHost = path + pl + 1;
    for (uint32_t i = 0; i < hl; ++i) keyHost[i] = static_cast<char>(g_tolower_wxstr[static_cast<unsigned char>(host[i])]);
    keyHost[hl] = '\0';
    char *get = keyHost + hl + 1;
    memcpy(get, "GET", 4);
    frag->host = host;
    // Where the host came from decides where the fragment may be fetched:
    // a host the markup named may be any server, the client's Host header
    // only ever the site's own origins.
    frag->markupHost = frag->absolute || tmpl->markupHost;
    frag->ownSite = frag->absolute || url.ptr[0] == '/';
    // Another host than the template's gets neither the client's cookies
    // nor its credentials; headers the template itself names are sent.
    frag->foreignHost = strcasecmp(host, tmplHost) != 0 || (frag->absolute && frag->ssl != tmpl->ssl);
    // A followed redirect re-sends a POST body only within the page's own
    // host; elsewhere it is a plain GET.
    if (reqBody && frag->foreignHost && !isInline && node->u.load.redirect) {
        wxlgReport_Inform(11979, wxlgModEsi, wxlgSevWarning, tmplHost, tmplUri, host);
        reqBody = nullptr;
    }

    if (reqHeaders) {
        x_SetHeader(r, wxhtH_Host, host);
        wxtx pv = {static_cast<uint32_t>(strlen(path)), path};
        wxhtreqSetURIInPlace(r, &pv);
        wxtx hv = {static_cast<uint32_t>(strlen(host)), host};
        wxhtreqSetHostName(r, &hv);
        // Explicit request headers.  The authentication token is meant for
        // the site's own origin servers: a fragment of another host never
        // gets it (its form is the one those origins check).
        PPC_VarScope hs = scope;
        char token[48];
        if (x_UsesToken(reqHeaders)) {
            if (frag->foreignHost) wxlgReport_Inform(11972, wxlgModEsi, wxlgSevWarning, tmplHost, host);
            else if (x_AuthToken(th, token)) hs.authToken = token;
        }
        if (PPC_AddRequestHeaders(r, &hs, reqHeaders, memCtx, tmplHost, tmplUri) != 0) {
            wxlgReport_Inform(11963, wxlgModEsi, wxlgSevError, tmplUri);
            return -1;
        }
        x_SetHeader(r, wxhtH_Host, host);
        // The fragment's origin sees the page it is part of as the
        // referring page, unless the include names a Referer of its own.
        const XMLCfg_PpcT *ppc = globalCfg.internal ? globalCfg.internal->ppc : nullptr;
        if ((!ppc || ppc->useTemplateAsReferer) && !wxhtreqFindHeader(r, wxhtH_Referer)) {
            const char *ref = x_RefererOf(tmpl, memCtx, tmplHost, tmplUri);
            if (!ref) return -1;
            x_SetHeader(r, wxhtH_Referer, ref);
        }
    } else if (reqBody || path[0] != '/') {
        r = x_CopiedRequest(frag, tmpl, memCtx, path, get, !reqBody);
        if (!r) return -1;
    } else {
        // A fragment answered from the cache needs only its key: its
        // request is made when it is fetched, stored or walked.
        frag->httpFrom = tmpl;
        frag->httpPath = path;
        frag->httpGet = get;
    }

    // The key.
    frag->key = PPC_FragKey{};
    frag->key.host = keyHost;
    // The key holds the URI in the form the cache keys ordinary requests
    // by; session lists belong to the site and are applied by the cache.
    // A path already in that form is the key's as it is.
    wxtx own = {0, nullptr};
    if (!r) own = x_KeyFormOf(path, memCtx);
    const wxtx *norm = r ? wxhtreqGetKeyURI(r, nullptr) : own.len && own.ptr ? &own : nullptr;
    if (norm && norm->ptr && norm->ptr != WXTX_ALL_ONES_PTR) {
        const bool same = norm->len == strlen(path) && memcmp(norm->ptr, path, norm->len) == 0;
        frag->key.uri = same ? path : x_Dup(memCtx, norm->ptr, norm->len);
    } else {
        frag->key.uri = path;
    }
    if (!frag->key.uri) return -1;

    // Method and body.
    int lookup = 1;
    if (reqBody) {
        if (PPC_VarString2StrAndCacheKey(&scope, reqBody, memCtx, frag, r, &lookup) < 0) {
            wxlgReport_Inform(11970, wxlgModEsi, wxlgSevInternal);
            return -1;
        }
    } else {
        if (reqHeaders) x_MakeGet(r, get);
        frag->key.method = "GET";
    }
    frag->http = r;
    if (!isInline) wxesSetFragmentLogString(memCtx, frag, &scope, node);
    if (!lookup) return 1;
    wxlgReport_Inform(11953, wxlgModEsi, wxlgSevTrace, tmplHost, tmplUri, host, path);
    return 0;
}
