// The known header names and the plain request record with its look-ups.
#include "wxht.h"

#include <cstring>

#include "memmgr/wxmm.h"

const char *const wxhthdrNames[wxhthdrTypeCount + 2] = {
    "",
#define H(n, name) name,
#include "known_headers.tbl"
#undef H
    ""};

namespace {
#define H(n, name) static_assert(n >= 1 && n <= 120, "header number");
#include "known_headers.tbl"
#undef H

int x_CaseEqN(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (g_tolower_wxstr[static_cast<uint8_t>(a[i])] != g_tolower_wxstr[static_cast<uint8_t>(b[i])]) return 0;
    }
    return 1;
}

wxtx x_Copy(wxmmCtx *ctx, const char *p, size_t n)
{
    char *c = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (n) memcpy(c, p, n);
    c[n] = '\0';
    return wxtx{static_cast<uint32_t>(n), c};
}

int x_NameIs(const wxhthdrT *h, const char *name)
{
    size_t n = strlen(name);
    return h->name.len == n && x_CaseEqN(h->name.ptr, name, n);
}

// Looks for NAME=value among items separated by sep (blanks around the
// items skipped) and decodes the value in the given mode.
int x_FindItem(wxhtreqT *req, const char *text, size_t len, char sep, const char *name, uint32_t nameLen,
               int mode, wxtx *value)
{
    size_t i = 0;
    while (i < len) {
        while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < len && text[i] != sep) ++i;
        size_t end = i;
        if (i < len) ++i;
        const char *eq = static_cast<const char *>(memchr(text + start, '=', end - start));
        size_t klen = eq ? static_cast<size_t>(eq - (text + start)) : end - start;
        while (klen > 0 && (text[start + klen - 1] == ' ' || text[start + klen - 1] == '\t')) --klen;
        if (klen != nameLen || memcmp(text + start, name, nameLen) != 0) continue;
        size_t vstart = eq ? static_cast<size_t>(eq - text) + 1 : end;
        size_t vlen = end - vstart;
        char *buf = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(vlen + 1), nullptr, WXMM_COMMENT));
        wxtx out = {static_cast<uint32_t>(vlen + 1), buf};
        wxtx src = {static_cast<uint32_t>(vlen), const_cast<char *>(text + vstart)};
        if (vlen == 0 || !wxtxurlDecode(&out, 1, mode, &src, 0)) {
            // An undecodable value is kept as written.
            if (vlen) memcpy(buf, text + vstart, vlen);
            buf[vlen] = '\0';
            out.len = static_cast<uint32_t>(vlen);
        }
        *value = wxtx{out.len, buf};
        return 1;
    }
    return 0;
}
}  // namespace

uint32_t wxhthdrNameToType(const char *name)
{
    if (!name) return 0;
    while (*name == ' ' || *name == '\t') ++name;
    size_t n = strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
    if (n == 0 || n >= 32) return 0;
    for (uint32_t t = 1; t <= wxhthdrTypeCount; ++t)
        if (strlen(wxhthdrNames[t]) == n && x_CaseEqN(wxhthdrNames[t], name, n)) return t;
    if (n >= 22 && x_CaseEqN(name, "SSL-Client-Cert-Chain-", 22)) return 53;
    return 0;
}

wxhtreqT *wxhtreqCreate(wxmmCtx *ctx, const char *method, const char *uri, int major, int minor)
{
    wxhtreqT *r = static_cast<wxhtreqT *>(wxmmMallocF(ctx, sizeof(wxhtreqT), &initValZero_wxmmg, WXMM_COMMENT));
    r->memCtx = ctx;
    if (method) r->method = r->origMethod = x_Copy(ctx, method, strlen(method));
    if (uri) r->uri = r->origUri = x_Copy(ctx, uri, strlen(uri));
    if (major >= 0) {
        r->hasVersion = 1;
        r->version.major = static_cast<uint16_t>(major);
        r->version.minor = static_cast<uint16_t>(minor);
    }
    r->postBody = x_Copy(ctx, "", 0);
    r->addedVindlerCookie = x_Copy(ctx, "", 0);
    return r;
}

int wxhtreqAddHeader(wxhtreqT *req, const char *name, const char *value)
{
    if (!req || !name || !*name) return 2;
    wxhthdrT *h = static_cast<wxhthdrT *>(wxmmMallocF(req->memCtx, sizeof(wxhthdrT), &initValZero_wxmmg, WXMM_COMMENT));
    h->name = x_Copy(req->memCtx, name, strlen(name));
    h->value = x_Copy(req->memCtx, value ? value : "", value ? strlen(value) : 0);
    h->type = wxhthdrNameToType(name);
    if (req->lastHdr) req->lastHdr->next = h;
    else req->firstHdr = h;
    req->lastHdr = h;
    return 0;
}

wxhthdrT *wxhtreqFindHeader(wxhtreqT *req, uint32_t type)
{
    for (wxhthdrT *h = req ? req->firstHdr : nullptr; h; h = h->next)
        if (!h->disabled && h->type == type) return h;
    return nullptr;
}

wxhthdrT *wxhtreqFindNextHeader(wxhthdrT *hdr)
{
    if (!hdr) return nullptr;
    for (wxhthdrT *h = hdr->next; h; h = h->next)
        if (!h->disabled && h->type == hdr->type) return h;
    return nullptr;
}

wxhthdrT *wxhtreqFindFirstHeaderByName(wxhtreqT *req, const char *name)
{
    if (!name) return nullptr;
    for (wxhthdrT *h = req ? req->firstHdr : nullptr; h; h = h->next)
        if (!h->disabled && x_NameIs(h, name)) return h;
    return nullptr;
}

wxhthdrT *wxhtreqFindNextHeaderByName(const char *name, wxhthdrT *hdr)
{
    if (!name || !hdr) return nullptr;
    for (wxhthdrT *h = hdr->next; h; h = h->next)
        if (!h->disabled && x_NameIs(h, name)) return h;
    return nullptr;
}

const wxtx *wxhtreqGetHeaderValue(const wxhthdrT *hdr) { return hdr ? &hdr->value : nullptr; }

int wxhtreqHeaderValueToBuffer(const wxhthdrT *hdr, char *buf, uint32_t size)
{
    if (!hdr || !buf || hdr->value.len >= size) return 7;
    memcpy(buf, hdr->value.ptr, hdr->value.len);
    buf[hdr->value.len] = '\0';
    return 0;
}

const wxtx *wxhtreqGetOrigMethod(const wxhtreqT *req) { return req && req->origMethod.ptr ? &req->origMethod : nullptr; }
const wxtx *wxhtreqGetOrigURI(const wxhtreqT *req) { return req && req->origUri.ptr ? &req->origUri : nullptr; }
const wxtx *wxhtreqGetURI(const wxhtreqT *req) { return req && req->uri.ptr ? &req->uri : nullptr; }

const wxhtvsnT *wxhtreqGetHttpVersion(const wxhtreqT *req) { return req && req->hasVersion ? &req->version : nullptr; }

int wxhtvsnToBuffer(const wxhtvsnT *v, char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    int n = v ? snprintf(buf, size, "%u.%u", v->major, v->minor) : snprintf(buf, size, "1.0");
    if (n < 0) n = 0;
    if (static_cast<uint32_t>(n) >= size) n = static_cast<int>(size - 1);
    return n;
}

const wxtx *wxhtreqGetRequestLine(wxhtreqT *req)
{
    if (!req) return nullptr;
    if (req->requestLine.ptr) return &req->requestLine;
    if (!req->method.ptr || !req->uri.ptr || !req->hasVersion) return nullptr;
    char vsn[16];
    int vl = wxhtvsnToBuffer(&req->version, vsn, sizeof vsn);
    size_t n = req->method.len + 1 + req->uri.len + 6 + static_cast<size_t>(vl);
    char *p = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    snprintf(p, n + 1, "%.*s %.*s HTTP/%.*s", static_cast<int>(req->method.len), req->method.ptr,
             static_cast<int>(req->uri.len), req->uri.ptr, vl, vsn);
    req->requestLine = wxtx{static_cast<uint32_t>(n), p};
    return &req->requestLine;
}

const wxtx *wxhtreqGetICCHeader(wxhtreqT *req, int, void *)
{
    if (!req) return &WXTX_EMPTY_STRING;
    if (!req->iccDone) {
        req->iccDone = 1;
        wxhthdrT *h = wxhtreqFindHeader(req, 10);
        req->icc = h ? h->value : WXTX_EMPTY_STRING;
        for (wxhthdrT *k = req->firstHdr; k; k = k->next)
            if (k->type == 10) k->disabled = 1;
    }
    return &req->icc;
}

int wxhtreqFindCookie(wxhtreqT *req, const char *name, uint32_t nameLen, wxtx *value)
{
    if (!req || !name || !value) return 0;
    for (wxhthdrT *h = wxhtreqFindHeader(req, 22); h; h = wxhtreqFindNextHeader(h))
        if (x_FindItem(req, h->value.ptr, h->value.len, ';', name, nameLen, wxtxurlDecodeKeepSpace, value)) return 1;
    return 0;
}

int wxhtreqFindQueryParamFromPostOnly(wxhtreqT *req, const char *name, uint32_t nameLen, wxtx *value)
{
    if (!req || !name || !value || !req->postBody.ptr) return 0;
    return x_FindItem(req, req->postBody.ptr, req->postBody.len, '&', name, nameLen, wxtxurlDecodeForm, value);
}

const wxtx *wxhtreqGetAddedVindlerCookieValue(const wxhtreqT *req)
{
    return req ? &req->addedVindlerCookie : &WXTX_EMPTY_STRING;
}
