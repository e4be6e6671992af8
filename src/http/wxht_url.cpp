// The URL record: parsing an absolute http or https URL or a path-absolute
// URI into views, and splitting a host into name and port.
#include "wxht_int.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"

namespace {
char x_Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool x_EqualsIgnoreCase(const char *p, uint32_t len, const char *lit)
{
    if (strlen(lit) != len) return false;
    for (uint32_t i = 0; i < len; ++i)
        if (x_Lower(p[i]) != lit[i]) return false;
    return true;
}

// Index of the first occurrence of c in p[from, len), or len.
uint32_t x_Find(const char *p, uint32_t from, uint32_t len, char c)
{
    for (uint32_t i = from; i < len; ++i)
        if (p[i] == c) return i;
    return len;
}

wxtx x_View(char *p, uint32_t len) { return wxtx{len, p}; }

char x_Slash[] = "/";
}  // namespace

int wxhturlInit(wxhturlT *url)
{
    url->parsed = 0;
    url->fileExtDone = 0;
    return 0;
}

int wxhturlParseF(wxhturlT *url, int emptyPathIsSlash, const wxtx *text)
{
    if (url->parsed) return 1;
    if (wxtxIsMissingOrEmpty(text)) return 0;
    wxhtreqT *request = url->request;
    memset(url, 0, sizeof *url);
    url->request = request;   // the owning request stays with the record
    url->whole = *text;
    char *p = text->ptr;
    uint32_t len = text->len;
    uint32_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    if (i == len) return 0;

    char *path = nullptr;
    uint32_t pathLen = 0;
    if (p[i] == '/') {
        path = p + i;
        pathLen = len - i;
    } else {
        uint32_t rest = len - i;
        char *s = p + i;
        if (rest < 3) return 0;
        uint32_t sep = rest;
        for (uint32_t k = 0; k + 2 < rest; ++k)
            if (s[k] == ':' && s[k + 1] == '/' && s[k + 2] == '/') { sep = k; break; }
        if (sep == rest) return 0;
        if (x_EqualsIgnoreCase(s, sep, "https")) url->ssl = 1;
        else if (!x_EqualsIgnoreCase(s, sep, "http")) return 0;
        url->scheme = x_View(s, sep);
        uint32_t h = sep + 3;
        uint32_t slash = x_Find(s, h, rest, '/');
        url->host = x_View(s + h, slash - h);
        path = s + slash;
        pathLen = rest - slash;
    }

    if (pathLen == 0) {
        if (emptyPathIsSlash) {
            url->absPath = x_View(x_Slash, 1);
            url->uri = x_View(x_Slash, 1);
        } else {
            url->absPath = x_View(path, 0);
            url->uri = x_View(path, 0);
        }
        url->params = x_View(path, 0);
        url->query = x_View(path, 0);
    } else {
        url->uri = x_View(path, pathLen);
        uint32_t semi = x_Find(path, 0, pathLen, ';');
        uint32_t ques = x_Find(path, 0, pathLen, '?');
        uint32_t end = semi < ques ? semi : ques;
        url->absPath = x_View(path, end);
        url->params = x_View(path + pathLen, 0);
        url->query = x_View(path + pathLen, 0);
        if (end < pathLen && path[end] == ';') {
            uint32_t q = x_Find(path, end + 1, pathLen, '?');
            url->params = x_View(path + end + 1, q - end - 1);
            if (q < pathLen) url->query = x_View(path + q + 1, pathLen - q - 1);
        } else if (end < pathLen) {
            url->query = x_View(path + end + 1, pathLen - end - 1);
        }
    }
    url->computedLen = (url->ssl ? 5u : 4u) + 3u + url->host.len + url->uri.len;
    url->parsed = 1;
    return 1;
}

int wxhturlParseToMemctx(wxhturlT *url, wxmmCtx *ctx, const wxtx *text)
{
    if (url->parsed) return 1;
    if (wxtxIsMissingOrEmpty(text)) return 0;
    char *copy = wxstrCopyToMemctxF(ctx, 1, text->ptr, text->len);
    wxtx c = {text->len, copy};
    return wxhturlParseF(url, 1, &c);
}

wxtx *wxhturlGetHost(wxhturlT *url) { return url->parsed ? &url->host : nullptr; }
wxtx *wxhturlGetURI(wxhturlT *url) { return url->parsed ? &url->uri : nullptr; }
wxtx *wxhturlGetAbsPath(wxhturlT *url) { return url->parsed ? &url->absPath : nullptr; }
wxtx *wxhturlGetParams(wxhturlT *url) { return url->parsed ? &url->params : nullptr; }
wxtx *wxhturlGetQuery(wxhturlT *url) { return url->parsed ? &url->query : nullptr; }
uint32_t wxhturlIsSSL(const wxhturlT *url) { return url->parsed ? url->ssl : 0; }

wxtx *wxhturlGetFileExt(wxhturlT *url)
{
    if (!url->fileExtDone) {
        url->fileExtDone = 1;
        url->fileExt = wxtx{0, url->absPath.ptr};
        uint32_t dot = wxtxIsMissing(&url->absPath) ? WXSTR_NOT_FOUND
                                                    : wxstrcsIndexLastCharMatchF(url->absPath.ptr, url->absPath.len, '.');
        if (dot != WXSTR_NOT_FOUND && dot + 1 < url->absPath.len)
            url->fileExt = wxtx{url->absPath.len - dot - 1, url->absPath.ptr + dot + 1};
    }
    return &url->fileExt;
}

void wxhturlReplaceHost(wxhturlT *url, const wxtx *host)
{
    if (wxtxIsMissingOrEmpty(host)) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "empty host", wxdgasrtEnd);
    url->computedLen = url->computedLen - url->host.len + host->len;
    url->host = *host;
}

uint32_t wxhturlToBuffer(wxhturlT *url, char *buf, int useRequestHost)
{
    const uint32_t cap = url->computedLen;
    uint32_t o = 0;
    auto put = [&](const char *p, uint32_t n) {
        if (o >= cap) return;
        if (n > cap - o) n = cap - o;
        if (n) memcpy(buf + o, p, n);
        o += n;
    };
    put(url->ssl ? "https" : "http", url->ssl ? 5 : 4);
    put("://", 3);
    const wxtx *host = &url->host;
    if (useRequestHost && url->request) host = wxhtreqGetHostName(url->request, 1);
    if (!wxtxIsMissingOrEmpty(host)) {
        put(host->ptr, host->len);
    } else {
        o = 0;   // no host: the path alone
    }
    if (!wxtxIsMissing(&url->absPath)) put(url->absPath.ptr, url->absPath.len);
    if (url->params.len) {
        put(";", 1);
        put(url->params.ptr, url->params.len);
    }
    if (url->query.len) {
        put("?", 1);
        put(url->query.ptr, url->query.len);
    }
    return o;
}

const wxtx *wxhturlToText(wxhturlT *url, int useRequestHost)
{
    if (!url->text.ptr) {
        wxmmCtx *ctx = url->request ? url->request->memCtx : pDefaultCtx_wxmmg;
        char *p = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(url->computedLen + 1), nullptr, WXMM_COMMENT));
        uint32_t n = wxhturlToBuffer(url, p, useRequestHost);
        p[n] = '\0';
        url->text = wxtx{n, p};
    }
    return &url->text;
}

void wxhturlParseHost(wxtx *name, wxtx *port, const wxtx *host)
{
    *name = wxtx{0, nullptr};
    *port = wxtx{0, nullptr};
    if (wxtxIsMissingOrEmpty(host)) return;
    char *p = host->ptr;
    uint32_t len = host->len;
    uint32_t from = 0;
    if (p[0] == '[') {
        uint32_t close = x_Find(p, 1, len, ']');
        if (close == len) {
            *name = x_View(p, len);
            return;
        }
        from = close + 1;
    }
    uint32_t colon = x_Find(p, from, len, ':');
    if (colon == len) {
        *name = x_View(p, len);
        return;
    }
    *name = x_View(p, colon);
    *port = x_View(p + colon + 1, len - colon - 1);
}
