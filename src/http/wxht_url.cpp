// The URL record: parsing an absolute http or https URL or a path-absolute
// URI into views, and splitting a host into name and port.
#include "wxht.h"

#include <cstring>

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
    void *request = url->request;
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

wxtx *wxhturlGetParams(wxhturlT *url) { return url->parsed ? &url->params : nullptr; }
wxtx *wxhturlGetQuery(wxhturlT *url) { return url->parsed ? &url->query : nullptr; }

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
