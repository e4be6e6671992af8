// URL splitting, resolution, composing, percent-encoding, operating-system
// paths and base64, on plain 8-bit strings in caller buffers.  Nothing
// here allocates.
#include "vekurl.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Turns URL texts into XmlUrlParts and back. Parsing copies the text into the caller's buffer,
// cuts it up there with terminators and lets the parts point at the pieces, so parts live no
// longer than the text under them. Resolution mixes the pointers of a base and a reference and
// writes just the merged path anew; XmlUrlCopy gathers such scattered parts into one buffer.
// Composing and the path builders append through x_cat, which keeps cursor and remaining room in
// step, and leave an empty buffer when the result does not fit.
struct Scheme { const char *name; const char *port; int32_t access; };
// x_parse looks a scheme up here to set access, and x_defaultPort to find a port that may be
// dropped. A null port, as for file, means that no port counts as the default.
const Scheme xmlurlaccinfo[] = {
    {"ftp", "21", VEZ_ACC_FTP},
    {"gopher", "70", VEZ_ACC_GOPHER},
    {"http", "80", VEZ_ACC_HTTP},
    {"https", "443", VEZ_ACC_HTTPS},
    {"file", nullptr, VEZ_ACC_FILE},
};

// The percent sign is not in this set, so a text that already holds escapes such as %20 passes the
// check and is not encoded a second time.
const char kUnsafe[] = "<>\"{}|\\^[]`";

bool x_forbidden(unsigned char c)
{
    // The range test comes first and also catches the zero byte, for which strchr would report a
    // match at the end of kUnsafe.
    if (c <= 0x20 || c > 0x7E) return true;
    return strchr(kUnsafe, c) != nullptr;
}

bool x_driveLetter(const char *s)
{
    // s[1] is read only after s[0] proved to be a letter, so an empty text is not read past its
    // terminator.
    return s && isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool x_isDbPath(const char *url)
{
    // A match counts when tavdb is a whole segment with a slash behind it: /tavdb/x does,
    // /mytavdb/x and /tavdb do not.
    for (const char *p = url; (p = strstr(p, "tavdb")) != nullptr; ++p)
        if ((p == url || p[-1] == '/') && p[5] == '/') return true;
    return false;
}

char *x_emptyToNull(char *s) { return s && *s ? s : nullptr; }

// check is false for IRIs, whose characters beyond ASCII x_forbidden would refuse. A return of 0
// can come after parts was partly filled, so parts counts only after a 1.
int x_parse(const char *url, char *buffer, XmlUrlParts *parts, bool check)
{
    if (!url || !buffer || !parts) return 0;
    memset(parts, 0, sizeof *parts);
    // A path such as C:\dir\x would otherwise read as scheme C. It becomes the file part whole and
    // points at the caller's url, not at buffer, so here url must outlive the parts.
    if (x_driveLetter(url)) {
        parts->file = const_cast<char *>(url);
        parts->access = VEZ_ACC_FILE;
        return 1;
    }
    bool db = x_isDbPath(url);
    if (check && !db)
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; ++p)
            if (x_forbidden(*p)) return 0;
    size_t n = strlen(url);
    // XML_URL_MAX includes the terminator. Up to here buffer is untouched; from now on the text is
    // cut up in it, and memmove allows url to overlap it.
    if (n > XML_URL_MAX - 1) return 0;
    if (buffer != url) memmove(buffer, url, n + 1);
    XmlUrlSplit(buffer, parts);
    // The database test ran on the uncut text and wins over the scheme. With neither, access stays
    // 0 from the memset, and XmlUrlResolve then takes the base's.
    if (db) {
        parts->access = VEZ_ACC_DB;
    } else if (parts->scheme) {
        parts->access = VEZ_ACC_OTHER;
        for (const Scheme &s : xmlurlaccinfo)
            if (strcmp(s.name, parts->scheme) == 0) parts->access = s.access;
    }
    if (parts->host) {
        // The host still reads user:password@host:port. The user part is cut off first, since its
        // colon would otherwise be taken for the one before the port.
        char *at = strchr(parts->host, '@');
        if (at) {
            *at = '\0';
            parts->user = parts->host;
            parts->host = at + 1;
            // An @ with nothing before it is an error, while an empty password after a colon gives
            // an empty string, not null.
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
            parts->portText = x_emptyToNull(colon + 1);
            uint32_t port = 0;
            for (const char *p = parts->portText; p && *p >= '0' && *p <= '9'; ++p) {
                // For 65536 the last step makes 6553 * 10 + 6, the first value that is refused.
                port = port * 10 + static_cast<uint32_t>(*p - '0');
                // A port beyond 16 bits is refused instead of wrapping.
                if (port > 65535) return 0;
            }
            parts->port = static_cast<uint16_t>(port);
        }
        parts->host = x_emptyToNull(parts->host);
    }
    return 1;
}

bool x_cat(char **w, size_t *left, const char *s)
{
    // left counts the free bytes including the one for the terminator. With left 4 the text abc
    // fits and leaves 1, room for the terminator alone. On false the buffer, the cursor and left
    // are unchanged.
    size_t n = strlen(s);
    if (n + 1 > *left) return false;
    memcpy(*w, s, n + 1);
    *w += n;
    *left -= n;
    return true;
}

int x_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Dot-segment removal of a path that starts with "/", up to end (the
// tail after end is left for the caller); returns the new length.
size_t x_simplifyPath(char *s, size_t n)
{
    // o never passes i, so the result can be written over the input. For /a/b/../c the part /a/b
    // is copied (o = 4), /.. moves o back to 2, and /c follows, giving /a/c.
    size_t i = 0, o = 0;
    while (i < n) {
        if (s[i] != '/') {
            s[o++] = s[i++];
            continue;
        }
        if (i + 1 < n && s[i + 1] == '/') {   // "//" becomes "/"
            ++i;
            continue;
        }
        if (i + 1 < n && s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '/')) {
            if (i + 2 == n) {                  // a final "/." becomes "/"
                s[o++] = '/';
                i += 2;
            } else {                           // "/./" becomes "/"
                // The slash is not written yet: i now stands on the second slash, which the next
                // round judges anew, so /././a shrinks to /a.
                i += 2;
            }
            continue;
        }
        if (i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.' && (i + 3 == n || s[i + 3] == '/')) {
            // prev walks back in the output, not the input, to the start of the last segment kept.
            size_t prev = o;
            while (prev > 0 && s[prev - 1] != '/') --prev;
            bool hasSlash = prev > 0;
            size_t segStart = prev;           // first character of the previous segment
            bool prevDots = o - segStart == 2 && s[segStart] == '.' && s[segStart + 1] == '.';
            // A /.. with nothing to climb out of is kept, and so is one behind a kept /.., so
            // /../../a stays as it is and a relative path does not lose its way up.
            if (!hasSlash || prevDots) {
                s[o++] = '/';
                s[o++] = '.';
                s[o++] = '.';
                i += 3;
                continue;
            }
            o = segStart - 1;                 // drop the segment with its "/"
            i += 3;
            // A path that ends in /.. names a directory, so /a/b/.. becomes /a/ with its slash.
            if (i == n) s[o++] = '/';
            continue;
        }
        s[o++] = s[i++];
    }
    return o;
}

void x_simplifyTail(char *s)
{
    size_t len = strlen(s);
    size_t end = strcspn(s, ";");
    if (end == len) end = strcspn(s, "?");
    if (end == len) end = strcspn(s, "#");
    size_t o = x_simplifyPath(s, end);
    // The rest with its terminator closes up behind the shortened path. The two areas can overlap,
    // hence memmove.
    memmove(s + o, s + end, len - end + 1);
}

const char *x_defaultPort(const char *scheme, size_t n)
{
    // The scheme comes with its length because :// still follows it and it has no terminator of
    // its own.
    for (const Scheme &s : xmlurlaccinfo)
        if (strlen(s.name) == n && strncmp(s.name, scheme, n) == 0) return s.port;
    return nullptr;
}

// An absolute URL: host in lower case, an empty or default port removed,
// then the path simplified.
void x_simplifyUrl(char *text, char *sep)
{
    const char *dport = x_defaultPort(text, static_cast<size_t>(sep - text));
    char *auth = sep + 3;
    size_t alen = strcspn(auth, "/;?#");
    char *at = nullptr;
    // The host starts after the last @; the user information before it keeps its letter case.
    for (char *p = auth; p < auth + alen; ++p)
        if (*p == '@') at = p;
    char *host = at ? at + 1 : auth;
    char *aend = auth + alen;
    char *colon = static_cast<char *>(memchr(host, ':', static_cast<size_t>(aend - host)));
    for (char *p = host; p < (colon ? colon : aend); ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    if (colon) {
        size_t plen = static_cast<size_t>(aend - colon - 1);
        bool drop = plen == 0 || (dport && strlen(dport) == plen && strncmp(colon + 1, dport, plen) == 0);
        if (drop) {
            memmove(colon, aend, strlen(aend) + 1);
            // aend has to follow the move: the text behind the port now begins where the colon
            // was.
            aend = colon;
        }
    }
    if (*aend == '/') x_simplifyTail(aend);
}

bool x_append(char **w, size_t *left, const char *s) { return s ? x_cat(w, left, s) : true; }

// Leading "/.." segments of an absolute result (RFC 3986, 5.2.4).
void x_dropLeadingDots(char *s)
{
    while (s[0] == '/' && s[1] == '.' && s[2] == '.' && (s[3] == '/' || s[3] == '\0')) {
        if (s[3] == '\0') {
            s[1] = '\0';
            return;
        }
        // Dropping three characters keeps the second slash as the new first one: /../../a becomes
        // /../a, then /a.
        memmove(s, s + 3, strlen(s + 3) + 1);
    }
}

}  // namespace

int XmlUrlParse(const char *url, char *buffer, XmlUrlParts *parts) { return x_parse(url, buffer, parts, true); }

int XmlUrlParseIrl(const char *iri, char *buffer, XmlUrlParts *parts) { return x_parse(iri, buffer, parts, false); }

void XmlUrlSplit(char *text, XmlUrlParts *parts)
{
    // parts is not cleared here. Fields for components the text lacks keep what they held, so the
    // caller zeroes parts first, as x_parse does.
    if (!text || !parts) return;
    char *p;
    // The order of the three cuts matters. With # first, a ? inside the fragment stays there; with
    // ? before the semicolon, a semicolon inside the query stays in the query.
    if ((p = strchr(text, '#')) != nullptr) { *p = '\0'; parts->fragment = x_emptyToNull(p + 1); }
    if ((p = strchr(text, '?')) != nullptr) { *p = '\0'; parts->query = x_emptyToNull(p + 1); }
    if ((p = strchr(text, ';')) != nullptr) { *p = '\0'; parts->params = x_emptyToNull(p + 1); }

    char *rest = text;
    for (;;) {
        char *slash = strchr(rest, '/');
        char *colon = strchr(rest, ':');
        // A colon behind a slash belongs to the path or a port and not to a scheme, as in dir/a:b.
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

    char *last = strrchr(path, '/');
    if (last) {
        const char *seg = last + 1;
        // A last segment of . or .. names a directory and must go into path; as a file,
        // XmlUrlResolve would carry it over without collapsing it.
        if (strcmp(seg, ".") == 0 || strcmp(seg, "..") == 0) {
            parts->path = path;
            return;
        }
        *last = '\0';
        // a/b/c gives path a/b and file c; a/b/ gives path a/b and no file.
        parts->file = x_emptyToNull(last + 1);
        parts->path = last == path ? nullptr : x_emptyToNull(path);
    } else if (strcmp(path, ".") == 0 || strcmp(path, "..") == 0) {
        parts->path = path;
    } else {
        parts->file = path;
    }
}

int XmlUrlResolve(const XmlUrlParts *base, const XmlUrlParts *rel, XmlUrlParts *result, char *pathBuffer)
{
    if (!base || !rel || !result || !pathBuffer) return 0;
    // Different access kinds leave nothing to merge, so the reference stands as it is. An access
    // of 0 on either side does not count as different.
    if ((base->access && rel->access && base->access != rel->access) || rel->access == VEZ_ACC_DB) {
        *result = *rel;
        return 1;
    }
    // The result is built in a local and assigned at the end, so result may be the same object as
    // base or rel.
    XmlUrlParts r;
    memset(&r, 0, sizeof r);
    r.absolute = static_cast<uint8_t>(base->absolute || rel->absolute);
    const XmlUrlParts *sch = rel->access ? rel : base;
    r.access = sch->access;
    r.scheme = sch->scheme;
    // The authority is taken whole from the reference that has one.
    const XmlUrlParts *auth = rel->host ? rel : base;
    r.host = auth->host;
    r.portText = auth->portText;
    r.port = auth->port;
    r.user = auth->user;
    r.password = auth->password;
    r.fragment = rel->fragment;

    // A reference such as ?q=1 or #top keeps the base's path and file. The fragment comes from the
    // reference alone, so the base's own is dropped.
    bool noPath = !rel->host && !rel->absolute && !rel->path && !rel->file && !rel->params;
    if (noPath) {
        // Only a query and/or a fragment: the base document itself.
        r.path = base->path;
        r.file = base->file;
        r.params = base->params;
        r.query = rel->query ? rel->query : base->query;
        *result = r;
        return 1;
    }
    r.query = rel->query;
    r.params = rel->params;
    r.file = rel->file;

    // The caller provides room for both paths, two slashes and the terminator. result->path will
    // point into pathBuffer, which must therefore live as long as result.
    char *w = pathBuffer;
    *w++ = '/';
    // The base's file is left out. With base path a, file b and the reference ../c the buffer
    // holds /a/.., which simplifies to /, so path becomes null and the result names c at the root.
    if (base->path && !rel->absolute) {
        size_t n = strlen(base->path);
        memcpy(w, base->path, n);
        w += n;
        if (rel->path) *w++ = '/';
    }
    if (rel->path) {
        size_t n = strlen(rel->path);
        memcpy(w, rel->path, n);
        w += n;
    }
    *w = '\0';
    if (strcmp(pathBuffer, "/") != 0) {
        size_t n = x_simplifyPath(pathBuffer, strlen(pathBuffer));
        pathBuffer[n] = '\0';
        // Nothing lies above the root of an absolute URL, so leftover /.. segments go; a relative
        // result keeps them.
        if (r.absolute) x_dropLeadingDots(pathBuffer);
        n = strlen(pathBuffer);
        // path is held without a slash at either end, because XmlUrlCompose writes the separators
        // itself.
        if (n > 1 && pathBuffer[n - 1] == '/') pathBuffer[n - 1] = '\0';
        r.path = x_emptyToNull(pathBuffer + 1);
    }
    *result = r;
    return 1;
}

void XmlUrlSimplify(char *text)
{
    if (!text) return;
    char *sep = strstr(text, "://");
    if (sep) {
        x_simplifyUrl(text, sep);
        return;
    }
    // For file:/a/../b the work starts at the slash behind the colon. A text that then does not
    // begin with a slash is left unchanged.
    sep = strstr(text, ":/");
    if (sep) text = sep + 1;
    if (text[0] != '/') return;
    x_simplifyTail(text);
}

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
        // The text of the port is written, not the number, so parts with just port set compose
        // without it.
        if (ok && parts->portText) ok = x_cat(&w, &left, ":") && x_cat(&w, &left, parts->portText);
        if (ok && (parts->path || parts->file)) ok = x_cat(&w, &left, "/");
    } else if (ok && parts->absolute && (parts->path || parts->file)) {
        ok = x_cat(&w, &left, "/");
    }
    // The slash behind path is written even when no file follows, so path a/b alone ends in a/b/
    // and splits into the same parts again.
    if (ok && parts->path) ok = x_cat(&w, &left, parts->path) && x_cat(&w, &left, "/");
    if (ok && parts->file) ok = x_cat(&w, &left, parts->file);
    if (ok && parts->params) ok = x_cat(&w, &left, ";") && x_cat(&w, &left, parts->params);
    if (ok && parts->query) ok = x_cat(&w, &left, "?") && x_cat(&w, &left, parts->query);
    if (ok && parts->fragment) ok = x_cat(&w, &left, "#") && x_cat(&w, &left, parts->fragment);
    if (!ok) {
        // A cut URL would name something else, so a result that does not fit is emptied whole.
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

void XmlUrlSafeText(const XmlUrlParts *parts, char *buffer)
{
    if (!buffer) return;
    buffer[0] = '\0';
    if (!parts) return;
    // Copying the structure is enough: the texts are shared, and the caller's parts keep their
    // user and password.
    XmlUrlParts p = *parts;
    p.user = p.password = nullptr;
    XmlUrlCompose(&p, buffer);
}

int XmlUrlCopy(XmlUrlParts *result, char *buffer, const XmlUrlParts *source)
{
    if (!result || !buffer || !source) return 0;
    XmlUrlParts r;
    memset(&r, 0, sizeof r);
    r.access = source->access;
    r.port = source->port;
    r.absolute = source->absolute;
    // Both loops below go through this one list. The second finds each text just by walking over
    // lengths, so the order must be the same in both, and a new text field has to be added here to
    // be copied.
    char *XmlUrlParts::*fields[] = {&XmlUrlParts::scheme,   &XmlUrlParts::host,     &XmlUrlParts::path,
                                          &XmlUrlParts::file,     &XmlUrlParts::user,     &XmlUrlParts::password,
                                          &XmlUrlParts::portText, &XmlUrlParts::fragment, &XmlUrlParts::query,
                                          &XmlUrlParts::params};
    // The sum of the texts is checked first: the source may live in the
    // buffer it is copied to only when nothing overlaps, so copy through
    // a scratch area.
    char scratch[XML_URL_MAX];
    size_t used = 0;
    for (char *XmlUrlParts::*f : fields) {
        const char *s = source->*f;
        if (!s) continue;
        size_t n = strlen(s);
        // All texts with their terminators share XML_URL_MAX bytes. Neither buffer nor result has
        // been written when this fails.
        if (used + n + 1 > sizeof scratch) return 0;
        memcpy(scratch + used, s, n + 1);
        used += n + 1;
    }
    memcpy(buffer, scratch, used);
    size_t off = 0;
    for (char *XmlUrlParts::*f : fields) {
        // Only the pointers of source are tested here, since its texts may be overwritten by now
        // if they lay in buffer.
        if (!(source->*f)) continue;
        r.*f = buffer + off;
        off += strlen(buffer + off) + 1;
    }
    *result = r;
    return 1;
}

const char *XmlUrlEncode(const char *text, char *buffer, size_t size)
{
    if (!text) return nullptr;
    // text itself comes back when nothing needs encoding, so the caller must go by the returned
    // pointer and not by buffer. A drive-letter path passes with its backslashes.
    if (!*text || x_driveLetter(text)) return text;
    size_t count = 0, len = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p, ++len)
        if (x_forbidden(*p)) ++count;
    if (count == 0) return text;
    // Each encoded character grows by two. The text "a b" has len 3 and count 1, so its 5
    // characters and the terminator need a size of at least 6.
    if (!buffer || len + 2 * count >= size) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char *w = buffer;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (x_forbidden(*p)) {
            *w++ = '%';
            *w++ = hex[*p >> 4];
            *w++ = hex[*p & 15];
        } else {
            *w++ = static_cast<char>(*p);
        }
    }
    *w = '\0';
    return buffer;
}

const char *XmlUrlDecode(char *text)
{
    if (!text) return "";
    char *w = text;
    for (const char *p = text; *p;) {
        // The tests stop at the first failure, so a % at the very end is not read past the
        // terminator. %41 gives 4 * 16 + 1 = 65, the letter A; a % without two hex digits is kept.
        if (p[0] == '%' && x_hex(p[1]) >= 0 && x_hex(p[2]) >= 0) {
            *w++ = static_cast<char>(x_hex(p[1]) * 16 + x_hex(p[2]));
            p += 3;
        } else {
            *w++ = *p++;
        }
    }
    *w = '\0';
    return text;
}

char *XmlUrlOsPath(const XmlUrlParts *parts, char *buffer, int style)
{
    if (!parts || !buffer) return nullptr;
    if (style == XML_URL_PATH_DEFAULT) style = XML_URL_PATH_POSIX;
    char *w = buffer;
    size_t left = XML_URL_MAX;
    *w = '\0';
    bool ok = true;
    switch (style) {
    case XML_URL_PATH_POSIX:
        if (parts->absolute) ok = x_cat(&w, &left, "/");
        if (ok && parts->path) ok = x_cat(&w, &left, parts->path) && x_cat(&w, &left, "/");
        if (ok) ok = x_append(&w, &left, parts->file);
        break;
    case XML_URL_PATH_WINDOWS: {
        bool hostWritten = false;
        if (parts->host && strcasecmp(parts->host, "localhost") != 0) {
            ok = x_cat(&w, &left, "//") && x_cat(&w, &left, parts->host);
            hostWritten = true;
        }
        bool absRule = parts->absolute && !x_driveLetter(parts->path) && !x_driveLetter(parts->file);
        if (ok && parts->path) {
            if (hostWritten || absRule) ok = x_cat(&w, &left, "/");
            if (ok) ok = x_cat(&w, &left, parts->path);
        }
        if (ok && parts->file) {
            if (parts->path || absRule) ok = x_cat(&w, &left, "/");
            if (ok) ok = x_cat(&w, &left, parts->file);
        }
        for (char *p = buffer; *p; ++p)
            if (*p == '/') *p = '\\';
        break;
    }
    case XML_URL_PATH_VMS: {
        // "DEVICE:[DIR.SUB]FILE" when absolute, "[.DIR.SUB]FILE" when relative.
        const char *path = parts->path;
        char seg[XML_URL_MAX];
        // The first segment of an absolute path is the device: /dev/dir/sub/f gives
        // DEV:[DIR.SUB]F. If it is the sole segment, path becomes null and no brackets are
        // written.
        if (path && parts->absolute) {
            size_t n = strcspn(path, "/");
            memcpy(seg, path, n);
            seg[n] = '\0';
            ok = x_cat(&w, &left, seg) && x_cat(&w, &left, ":");
            path = path[n] ? path + n + 1 : nullptr;
        }
        if (ok && path) {
            ok = x_cat(&w, &left, parts->absolute ? "[" : "[.");
            while (ok && path) {
                size_t n = strcspn(path, "/");
                memcpy(seg, path, n);
                seg[n] = '\0';
                ok = x_cat(&w, &left, seg);
                path = path[n] ? path + n + 1 : nullptr;
                if (ok && path) ok = x_cat(&w, &left, ".");
            }
            if (ok) ok = x_cat(&w, &left, "]");
        }
        if (ok) ok = x_append(&w, &left, parts->file);
        for (char *p = buffer; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
        break;
    }
    default:
        return nullptr;
    }
    if (!ok) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

char *XmlUrlPath(const char *url, char *buffer, int style)
{
    if (!url || !buffer) return nullptr;
    char work[XML_URL_MAX];
    XmlUrlParts parts;
    if (!XmlUrlParse(url, work, &parts)) return nullptr;
    // A path is given just for a URL without scheme or with file or cache, and without a host
    // other than localhost.
    if (parts.scheme && strcmp(parts.scheme, "file") != 0 && strcmp(parts.scheme, "cache") != 0) return nullptr;
    if (parts.host && strcasecmp(parts.host, "localhost") != 0) return nullptr;
    if (!XmlUrlOsPath(&parts, buffer, style)) return nullptr;
    // Decoding comes after the splitting, so an escaped # or ? in a name is not taken for a
    // delimiter. It can only shorten the text, so it works in place.
    XmlUrlDecode(buffer);
    return buffer;
}

void XmlUrlAbsPath(char *buffer, const XmlUrlParts *parts)
{
    if (!buffer) return;
    buffer[0] = '\0';
    if (!parts) return;
    char *w = buffer;
    size_t left = XML_URL_MAX;
    // The slash is written whatever parts->absolute says, so parts with neither path nor file give
    // a single slash.
    bool ok = x_cat(&w, &left, "/");
    if (ok && parts->path) ok = x_cat(&w, &left, parts->path) && x_cat(&w, &left, "/");
    if (ok && parts->file) ok = x_cat(&w, &left, parts->file);
    if (!ok) buffer[0] = '\0';
}

int XmlUrlCat(char **cursor, size_t *left, const char *text)
{
    if (!cursor || !*cursor || !left || !text) return 0;
    return x_cat(cursor, left, text) ? 1 : 0;
}

void XmlUrl64Encode(char *out, const char *text)
{
    // out needs 4 characters for every 3 bytes begun, and the terminator: a text of 4 bytes makes
    // 8 characters, so the caller provides 9 bytes.
    if (!out) return;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    size_t n = strlen(reinterpret_cast<const char *>(p));
    char *w = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (static_cast<uint32_t>(p[i + 1]) << 8) | p[i + 2];
        *w++ = alphabet[(v >> 18) & 63];
        *w++ = alphabet[(v >> 12) & 63];
        *w++ = alphabet[(v >> 6) & 63];
        *w++ = alphabet[v & 63];
    }
    if (n - i == 1) {
        // The letter a is 0x61, here 0x610000, whose top two groups of six bits are 24 and 16, so
        // the output is YQ==.
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        *w++ = alphabet[(v >> 18) & 63];
        *w++ = alphabet[(v >> 12) & 63];
        *w++ = '=';
        *w++ = '=';
    } else if (n - i == 2) {
        // Two bytes fill three digits; the low two bits of the third are zero.
        uint32_t v = (static_cast<uint32_t>(p[i]) << 16) | (static_cast<uint32_t>(p[i + 1]) << 8);
        *w++ = alphabet[(v >> 18) & 63];
        *w++ = alphabet[(v >> 12) & 63];
        *w++ = alphabet[(v >> 6) & 63];
        *w++ = '=';
    }
    *w = '\0';
}

int ppucompose(const XmlUrlParts *parts, char *buffer) { return XmlUrlCompose(parts, buffer); }
