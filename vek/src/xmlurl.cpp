// URL splitting and composing on plain 8-bit strings in caller buffers.
#include "vekint.h"

#include <cctype>
#include <cstring>

namespace {

// A scheme name as written in a URL, its usual port as text (null where there is none), and the
// access kind that x_parse reports for it.
struct Scheme { const char *name; const char *port; int32_t access; };
const Scheme xmlurlaccinfo[] = {
    {"ftp", "21", VEZ_ACC_FTP},
    {"gopher", "70", VEZ_ACC_GOPHER},
    {"http", "80", VEZ_ACC_HTTP},
    {"https", "443", VEZ_ACC_HTTPS},
    {"file", nullptr, VEZ_ACC_FILE},
};

// True for spaces, control characters, bytes above 0x7E and the listed punctuation. The first test
// also catches 0, which strchr would otherwise match at the end of its list.
bool x_forbidden(unsigned char c)
{
    if (c <= 0x20 || c > 0x7E) return true;
    return strchr("<>\"{}|\\^[]`", c) != nullptr;
}

// Looks for "tavdb" as a whole path segment followed by a slash: "/tavdb/x" matches, "/mytavdb/x"
// does not. After a rejected match the search resumes one character further on.
bool x_isDbPath(const char *url)
{
    for (const char *p = url; (p = strstr(p, "tavdb")) != nullptr; ++p)
        if ((p == url || p[-1] == '/') && p[5] == '/') return true;
    return false;
}

char *x_emptyToNull(char *s) { return s && *s ? s : nullptr; }

// Checks the URL, copies it to buffer and splits the copy in place, so the parts point into buffer
// and live only as long as it does. A return of 0 can leave parts partly filled.
int x_parse(const char *url, char *buffer, XmlUrlParts *parts, bool check)
{
    if (!url || !buffer || !parts) return 0;
    memset(parts, 0, sizeof *parts);
    // A drive path such as "c:/x" would otherwise be split with "c" as its scheme. Here file
    // points at the caller's url, and buffer is not written.
    if (isalpha(static_cast<unsigned char>(url[0])) && url[1] == ':') {
        parts->file = const_cast<char *>(url);
        parts->access = VEZ_ACC_FILE;
        return 1;
    }
    // This must look at the whole text, before the split puts terminators into it. A match also
    // skips the character check.
    bool db = x_isDbPath(url);
    if (check && !db)
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; ++p)
            if (x_forbidden(*p)) return 0;
    size_t n = strlen(url);
    if (n > XML_URL_MAX - 1) return 0;
    // The buffer may be url itself, which is then cut up in place; memmove also allows a partial
    // overlap.
    if (buffer != url) memmove(buffer, url, n + 1);
    XmlUrlSplit(buffer, parts);
    if (db) {
        parts->access = VEZ_ACC_DB;
    } else if (parts->scheme) {
        parts->access = VEZ_ACC_OTHER;
        for (const Scheme &s : xmlurlaccinfo)
            if (strcmp(s.name, parts->scheme) == 0) parts->access = s.access;
    }
    if (parts->host) {
        // User and password come off before the port is sought, since both use a colon:
        // "u:p@h:8080" gives user "u", password "p", host "h" and port 8080.
        char *at = strchr(parts->host, '@');
        if (at) {
            *at = '\0';
            parts->user = parts->host;
            parts->host = at + 1;
            if (*parts->user == '\0') return 0;
            char *colon = strchr(parts->user, ':');
            if (colon) {
                *colon = '\0';
                parts->password = colon + 1;
            }
        }
        char *colon = strchr(parts->host, ':');
        if (colon) {
            *colon = '\0';
            parts->portText = colon + 1;
            uint32_t port = 0;
            for (const char *p = parts->portText; *p >= '0' && *p <= '9'; ++p) {
                port = port * 10 + static_cast<uint32_t>(*p - '0');
                // A port beyond 16 bits is refused instead of wrapping.
                if (port > 65535) return 0;
            }
            parts->port = static_cast<uint16_t>(port);
        }
        // Taking off a user or port can leave an empty host, as in "//:80".
        parts->host = x_emptyToNull(parts->host);
    }
    return 1;
}

// Appends s with its terminator and moves the write position onto that terminator, so the next
// piece overwrites it. When s does not fit, nothing is written.
bool x_cat(char **w, size_t *left, const char *s)
{
    size_t n = strlen(s);
    if (n + 1 > *left) return false;
    memcpy(*w, s, n + 1);
    *w += n;
    *left -= n;
    return true;
}

}  // namespace

int XmlUrlParse(const char *url, char *buffer, XmlUrlParts *parts) { return x_parse(url, buffer, parts, true); }

int XmlUrlParseIrl(const char *iri, char *buffer, XmlUrlParts *parts) { return x_parse(iri, buffer, parts, false); }

// Cuts text in place and sets only the fields it finds, so the caller must pass zeroed parts.
void XmlUrlSplit(char *text, XmlUrlParts *parts)
{
    if (!text || !parts) return;
    char *p;
    // The order matters: with the fragment cut first, "a?q#f?x" keeps "f?x" as fragment and "q" as
    // query.
    if ((p = strchr(text, '#')) != nullptr) { *p = '\0'; parts->fragment = x_emptyToNull(p + 1); }
    if ((p = strchr(text, '?')) != nullptr) { *p = '\0'; parts->query = x_emptyToNull(p + 1); }
    if ((p = strchr(text, ';')) != nullptr) { *p = '\0'; parts->params = x_emptyToNull(p + 1); }

    char *rest = text;
    for (;;) {
        char *slash = strchr(rest, '/');
        char *colon = strchr(rest, ':');
        // A colon after the first slash belongs to the path, so "a/b:c" has no scheme.
        if (!colon || (slash && colon > slash)) break;
        size_t n = static_cast<size_t>(colon - rest);
        if (n == 3 && strncasecmp(rest, "url", 3) == 0) {
            rest = colon + 1;
            continue;
        }
        *colon = '\0';
        parts->scheme = x_emptyToNull(rest);
        rest = colon + 1;
        break;
    }

    char *path;
    if (rest[0] == '/' && rest[1] == '/') {
        char *host = rest + 2;
        char *slash = strchr(host, '/');
        if (slash) {
            *slash = '\0';
            path = slash[1] ? slash + 1 : nullptr;
        } else {
            path = nullptr;
        }
        parts->host = x_emptyToNull(host);
        parts->absolute = 1;
    } else if (rest[0] == '/') {
        parts->absolute = 1;
        path = rest[1] ? rest + 1 : nullptr;
    } else {
        path = rest;
    }
    if (!path || !*path) return;

    // The last slash parts directory from file: "a/b/c.xml" gives path "a/b" and file "c.xml",
    // while "a/b/" has no file. A final "." or ".." names a directory, so it stays in path.
    char *last = strrchr(path, '/');
    if (last) {
        const char *seg = last + 1;
        if (strcmp(seg, ".") == 0 || strcmp(seg, "..") == 0) {
            parts->path = path;
            return;
        }
        *last = '\0';
        parts->file = x_emptyToNull(last + 1);
        parts->path = last == path ? nullptr : x_emptyToNull(path);
    } else if (strcmp(path, ".") == 0 || strcmp(path, "..") == 0) {
        parts->path = path;
    } else {
        parts->file = path;
    }
}

// Joins the parts in URL order; the port comes from portText, not from the number. The buffer
// needs XML_URL_MAX bytes and must not hold the parts' own texts, because it is cleared first.
int XmlUrlCompose(const XmlUrlParts *parts, char *buffer)
{
    if (!parts || !buffer) return 0;
    char *w = buffer;
    size_t left = XML_URL_MAX - 1;   // at most 2046 characters and the terminator
    *w = '\0';
    bool ok = true;
    if (parts->scheme) ok = x_cat(&w, &left, parts->scheme) && x_cat(&w, &left, ":");
    if (ok && parts->host) {
        ok = x_cat(&w, &left, "//");
        if (ok && parts->user) {
            ok = x_cat(&w, &left, parts->user);
            if (ok && parts->password) ok = x_cat(&w, &left, ":") && x_cat(&w, &left, parts->password);
            if (ok) ok = x_cat(&w, &left, "@");
        }
        if (ok) ok = x_cat(&w, &left, parts->host);
        if (ok && parts->portText) ok = x_cat(&w, &left, ":") && x_cat(&w, &left, parts->portText);
        if (ok && (parts->path || parts->file)) ok = x_cat(&w, &left, "/");
    } else if (ok && parts->absolute && (parts->path || parts->file)) {
        ok = x_cat(&w, &left, "/");
    }
    if (ok && parts->path) ok = x_cat(&w, &left, parts->path) && x_cat(&w, &left, "/");
    if (ok && parts->file) ok = x_cat(&w, &left, parts->file);
    if (ok && parts->params) ok = x_cat(&w, &left, ";") && x_cat(&w, &left, parts->params);
    if (ok && parts->query) ok = x_cat(&w, &left, "?") && x_cat(&w, &left, parts->query);
    if (ok && parts->fragment) ok = x_cat(&w, &left, "#") && x_cat(&w, &left, parts->fragment);
    // A result that is too long leaves an empty string rather than a truncated URL.
    if (!ok) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

int ppucompose(const XmlUrlParts *parts, char *buffer) { return XmlUrlCompose(parts, buffer); }
