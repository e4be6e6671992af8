// The built-in HTTP/1.0 and active-mode FTP access of URL connections,
// with the HTTP proxy and its no-proxy list.  Every connect, send and
// receive runs under the context's time-outs; credentials never reach a
// trace.
#include "vekurl.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// kStatusMax counts characters without the terminator, so statusText needs kStatusMax + 1 bytes.
// kFtpReplyMax and kFtpCmdMax are whole array sizes that include it: a reply keeps 127 characters
// and a command 511.
enum { kStatusMax = 128, kFtpReplyMax = 128, kFtpCmdMax = 512 };

// Prints only when the debug level is greater than above: 0 traces from level 1 on, 1 from level 2
// on. The format attribute makes the compiler check the arguments against fmt, which is argument
// 3.
void x_trace(const XmlUrlCon *con, uint32_t above, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void x_trace(const XmlUrlCon *con, uint32_t above, const char *fmt, ...)
{
    if (XmlUrlDebug(con) <= above) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// Texts that go into a request line, a header line or an FTP command must
// not carry line ends of their own.
bool x_hasLineEnd(const char *s) { return s && strpbrk(s, "\r\n") != nullptr; }

// Appends s at *w, with both the write position and the space left carried along by reference.
// Calls can thus be chained with &&, and the first text that does not fit stops the chain.
bool x_cat(char **w, size_t *left, const char *s) { return XmlUrlCat(w, left, s) != 0; }

// Case-insensitive search of a header field at the start of a line; the
// value after the colon and its blanks, or NULL.
const char *x_field(const char *header, const char *name)
{
    size_t n = strlen(name);
    for (const char *line = header; line && *line;) {
        // Requiring the colon right after the name keeps a longer field name with the same
        // beginning from matching.
        if (strncasecmp(line, name, n) == 0 && line[n] == ':') {
            const char *v = line + n + 1;
            while (*v == ' ' || *v == '\t') ++v;
            return v;
        }
        const char *nl = strchr(line, '\n');
        line = nl ? nl + 1 : nullptr;
    }
    return nullptr;
}

// The text in what is a printf format that must take exactly one int, the socket number. Setting
// sock to -1 makes a second call do nothing, so error paths may call this without knowing whether
// the socket is still open.
void x_closeSock(XmlUrlCon *con, const char *what)
{
    if (con->sock < 0) return;
    x_trace(con, 0, what, con->sock);
    pdputcpclose(con->sock);
    con->sock = -1;
}

// Closes the socket and hands rc back, so that a failing step of xmlurlhttpopen can close and set
// its result in one statement.
int x_failOpen(XmlUrlCon *con, int rc)
{
    x_closeSock(con, "XMLURL> httpopen xmlurl_httpopen_err close socket %d\n");
    return rc;
}

// Leaves the request out of a trace only at its Authorization value.
void x_traceRequest(const XmlUrlCon *con, const char *req)
{
    if (XmlUrlDebug(con) == 0) return;
    char shown[XML_URL_REQUEST_MAX];
    // The search includes the preceding line end so that only a header line matches, not the same
    // word inside the URL. The 2 added below skips that line end; the text is then printed up to
    // and including the colon, and resumes at the end of the value.
    const char *a = strstr(req, "\r\nAuthorization:");
    if (a) {
        a += 2 + strlen("Authorization:");
        const char *e = strstr(a, "\r\n");
        snprintf(shown, sizeof shown, "%.*s%s", static_cast<int>(a - req), req, e ? e : "");
    } else {
        snprintf(shown, sizeof shown, "%s", req);
    }
    x_trace(con, 0, "XMLURL> httpopen request=\"%s\"\n", shown);
}

// Decides in xmlurlhttpopen whether the permission to send credentials survives a redirect. A
// missing host on either side counts as different, which is the cautious answer.
bool x_sameOrigin(const XmlUrlParts *a, const XmlUrlParts *b)
{
    if (a->access != b->access) return false;
    if (!a->host || !b->host || strcasecmp(a->host, b->host) != 0) return false;
    return true;
}

// The Location of a redirect response resolved against the URL that gave
// it, into target (texts in work); 0 when it cannot be followed.
int x_redirectTarget(const char *header, const XmlUrlParts *from, XmlUrlParts *target, char *work)
{
    const char *v = x_field(header, "Location");
    if (!v) return 0;
    // Cuts the value at its line end and then drops trailing blanks. An empty Location, or one
    // that would not fit loc with its terminator, cannot be followed.
    size_t n = strcspn(v, "\r\n");
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) --n;
    if (n == 0 || n >= XML_URL_MAX) return 0;
    char loc[XML_URL_MAX];
    memcpy(loc, v, n);
    loc[n] = '\0';
    char locWork[XML_URL_MAX];
    XmlUrlParts rel;
    if (!XmlUrlParse(loc, locWork, &rel)) return 0;
    XmlUrlParts res;
    char merged[2 * XML_URL_MAX + 4];
    // A Location with both scheme and host is taken as it stands; anything else, such as "/new" or
    // "page.html", is merged with the URL that gave the redirect.
    if (rel.scheme && rel.host) res = rel;
    else XmlUrlResolve(from, &rel, &res, merged);
    // The parts in res may point into loc, locWork or merged, which end with this function.
    // Composing the URL to text and parsing it again into work leaves target with texts that the
    // caller owns.
    char text[XML_URL_MAX];
    if (!XmlUrlCompose(&res, text)) return 0;
    if (!XmlUrlParse(text, work, target)) return 0;
    // Only HTTP can be followed by this client.
    if (target->access != VEZ_ACC_HTTP || !target->host) return 0;
    return 1;
}

}  // namespace

// ---- Proxy settings ----

int XmlUrlHttpProxy(XmlUrlCtx *uc, const char *value)
{
    if (!XmlUrlCtxOk(uc)) return 0;
    char env[XML_URL_MAX];
    if (!value) {
        if (pdzgetevar("http_proxy", env, sizeof env) < 0) return 1;
        value = env;
    }
    if (!*value) return 1;
    char work[XML_URL_MAX];
    XmlUrlParts p;
    if (!XmlUrlParse(value, work, &p) || !p.host) return 0;
    // A proxy may be given without a scheme, but a scheme other than HTTP is refused.
    if (p.access != VEZ_ACC_HTTP && p.access != VEZ_ACC_NONE) return 0;
    size_t n = strlen(p.host);
    char *host = static_cast<char *>(TavMemAlloc(uc->mem, n + 1));
    if (!host) return 0;
    memcpy(host, p.host, n + 1);
    if (uc->proxyHost) TavMemFree(uc->mem, uc->proxyHost);
    uc->proxyHost = host;
    // A port of 0 means none was given; xmlurlhttpopen then connects to port 80.
    uc->proxyPort = p.port;
    return 1;
}

// Frees each entry with its host text, reading the next pointer first because the entry is gone
// afterwards. The emptied head lets the list be filled again or searched at once.
void XmlUrlFreeNoProxy(XmlUrlCtx *uc)
{
    if (!uc) return;
    for (XmlUrlNoProxy *e = uc->noProxy; e;) {
        XmlUrlNoProxy *next = e->next;
        TavMemFree(uc->mem, e->host);
        TavMemFree(uc->mem, e);
        e = next;
    }
    uc->noProxy = nullptr;
}

// Replaces the whole no-proxy list with the hosts in value, or in the no_proxy variable when value
// is NULL. Entries are separated by blanks or commas and may carry a port, as in "localhost,
// example.com:8080". The result is all or nothing: one bad entry empties the list and returns 0.
// When the variable is unset, the existing list stays.
int XmlUrlHttpNoProxy(XmlUrlCtx *uc, const char *value)
{
    if (!XmlUrlCtxOk(uc)) return 0;
    char work[XML_URL_MAX];
    if (!value) {
        if (pdzgetevar("no_proxy", work, sizeof work) < 0) return 1;
    } else {
        // strtok_r and the cut at the colon write into the text, so they work on a copy and not on
        // the caller's string.
        snprintf(work, sizeof work, "%s", value);
    }
    XmlUrlFreeNoProxy(uc);
    char *save = nullptr;
    for (char *tok = strtok_r(work, " ,", &save); tok; tok = strtok_r(nullptr, " ,", &save)) {
        // Port 0 in an entry stands for any port, which is why an explicit ":0" is refused below.
        uint32_t port = 0;
        char *colon = strchr(tok, ':');
        if (colon) {
            *colon = '\0';
            const char *d = colon + 1;
            if (!*d) goto bad;
            for (; *d; ++d) {
                if (*d < '0' || *d > '9') goto bad;
                port = port * 10 + static_cast<uint32_t>(*d - '0');
                // Checking after each digit keeps the number small, so a long run of digits cannot
                // overflow port before it is refused.
                if (port > 65535) goto bad;
            }
            if (port == 0) goto bad;
        }
        // A token such as ":80" has no host left once the colon is cut. The upper limit is what
        // the 16-bit hostLen can hold.
        if (!*tok || strlen(tok) > 0xFFFF) goto bad;
        {
            XmlUrlNoProxy *e = static_cast<XmlUrlNoProxy *>(TavMemCalloc(uc->mem, 1, sizeof *e));
            size_t n = strlen(tok);
            char *host = static_cast<char *>(TavMemAlloc(uc->mem, n + 1));
            if (!e || !host) {
                TavMemFree(uc->mem, e);
                TavMemFree(uc->mem, host);
                goto bad;
            }
            memcpy(host, tok, n + 1);
            e->host = host;
            e->hostLen = static_cast<uint16_t>(n);
            e->port = static_cast<uint16_t>(port);
            // New entries go to the front; the order has no effect, since XmlUrlUseProxy stops at
            // whichever entry matches.
            e->next = uc->noProxy;
            uc->noProxy = e;
        }
    }
    return 1;
bad:
    XmlUrlFreeNoProxy(uc);
    return 0;
}

// Returns 1 when the request should go through the proxy, 0 when no proxy is set or the host is on
// the no-proxy list. Port 0 is taken as 80, so that an entry "example.com:80" also matches a URL
// without a port.
int XmlUrlUseProxy(const XmlUrlCtx *uc, const char *host, uint16_t port)
{
    if (!uc || !uc->proxyHost || !host) return 0;
    if (port == 0) port = 80;
    size_t hl = strlen(host);
    for (const XmlUrlNoProxy *e = uc->noProxy; e; e = e->next) {
        if (e->port != 0 && e->port != port) continue;
        if (e->hostLen == hl && strcasecmp(e->host, host) == 0) return 0;
        if (e->hostLen < hl && strcasecmp(e->host, host + hl - e->hostLen) == 0 && host[hl - e->hostLen - 1] == '.')
            return 0;
    }
    return 1;
}

// ---- HTTP ----

long XmlUrlFormRequest(XmlUrlCon *con, const XmlUrlParts *target, int viaProxy, int withAuth, const char *method,
                       char *buffer)
{
    if (!con || !target || !method || !buffer || !target->host) return -1;
    char *w = buffer;
    size_t left = XML_URL_REQUEST_MAX;
    *w = '\0';
    char line[XML_URL_MAX];
    bool ok;
    if (viaProxy) {
        // The absolute URL without its user information and fragment.
        XmlUrlParts p = *target;
        // Clearing the fields in a local copy leaves the caller's target intact, whose user and
        // password are still needed for the Authorization header below.
        p.user = p.password = p.fragment = nullptr;
        if (!XmlUrlCompose(&p, line)) return -1;
    } else {
        // A direct request names only the path, then ";params" and "?query" where present, as in
        // "/a/b;v=1?x=2". The fragment is left out here too.
        XmlUrlAbsPath(line, target);
        char *lw = line + strlen(line);
        size_t lleft = sizeof line - strlen(line);
        bool lok = true;
        if (target->params) lok = x_cat(&lw, &lleft, ";") && x_cat(&lw, &lleft, target->params);
        if (lok && target->query) lok = x_cat(&lw, &lleft, "?") && x_cat(&lw, &lleft, target->query);
        if (!lok || !line[0]) return -1;
    }
    // A target with blanks or line ends would split the request line.
    if (strpbrk(line, " \t\r\n") || x_hasLineEnd(target->host)) return -1;
    ok = x_cat(&w, &left, method) && x_cat(&w, &left, " ") && x_cat(&w, &left, line) &&
         x_cat(&w, &left, " HTTP/1.0\r\n");
    if (ok && !viaProxy) ok = x_cat(&w, &left, "Host: ") && x_cat(&w, &left, target->host) && x_cat(&w, &left, "\r\n");
    const char *mime = con->mimeType ? con->mimeType : "text/plain";
    const char *cs = con->charset ? con->charset : "utf-8";
    // Both values are set on the connection and go into one header line, so a line end in either
    // would start a header of its own.
    if (x_hasLineEnd(mime) || x_hasLineEnd(cs)) return -1;
    if (ok) ok = x_cat(&w, &left, "Content-Type: ") && x_cat(&w, &left, mime) && x_cat(&w, &left, "; charset=") &&
                 x_cat(&w, &left, cs) && x_cat(&w, &left, "\r\n");
    if (ok && withAuth && target->user) {
        size_t ul = strlen(target->user), pl = target->password ? strlen(target->password) : 0;
        // The 2 stands for the colon and the terminator. The check comes before snprintf so that
        // overlong credentials fail instead of being sent cut short.
        if (ul + pl + 2 > XML_URL_MAX) return -1;
        char cred[XML_URL_MAX];
        snprintf(cred, sizeof cred, "%s:%s", target->user, target->password ? target->password : "");
        char b64[4 * (XML_URL_MAX / 3 + 1) + 1];
        XmlUrl64Encode(b64, cred);
        // The plain and the encoded credentials are both overwritten as soon as they are used, so
        // that they do not stay behind on the stack.
        memset(cred, 0, sizeof cred);
        ok = x_cat(&w, &left, "Authorization: Basic ") && x_cat(&w, &left, b64) && x_cat(&w, &left, "\r\n");
        memset(b64, 0, sizeof b64);
    }
    for (uint32_t i = 0; ok && i < con->headerCount; ++i) {
        if (x_hasLineEnd(con->headers[i])) return -1;
        ok = x_cat(&w, &left, con->headers[i]) && x_cat(&w, &left, "\r\n");
    }
    if (ok && con->postBody && con->postBodyLen) {
        char num[24];
        snprintf(num, sizeof num, "%u", con->postBodyLen);
        ok = x_cat(&w, &left, "Content-Length: ") && x_cat(&w, &left, num) && x_cat(&w, &left, "\r\n");
    }
    // The empty line ends the header. It is added last, after the caller's own header lines and
    // the Content-Length.
    if (ok) ok = x_cat(&w, &left, "\r\n");
    // A false ok from any append above arrives here, so a request that outgrew the buffer is
    // reported and never returned in part.
    if (!ok) return -1;
    return static_cast<long>(w - buffer);
}

// Copies the charset named in the response header into respCharset, without quotes: both
// charset=utf-8 and charset="utf-8" give utf-8. No charset is a success with an empty text. An
// opening quote must be closed on the same line, and a name over 100 characters is an error.
uint32_t xmlurlhttphead(XmlUrlCon *con, const char *header)
{
    con->respCharset[0] = '\0';
    const char *c = strcasestr(header, "charset=");
    if (!c) return 0;
    const char *p = c + 8;
    size_t n;
    if (*p == '"' || *p == '\'') {
        const char *q = strchr(p + 1, *p);
        const char *eol = strpbrk(p + 1, "\r\n");
        if (!q || (eol && eol < q)) return XMLURL_HTTP_QUOTE;
        ++p;
        n = static_cast<size_t>(q - p);
    } else {
        n = strcspn(p, ";\r\n");
    }
    if (n > 100) return XMLURL_CHARSET_LONG;
    memcpy(con->respCharset, p, n);
    con->respCharset[n] = '\0';
    return 0;
}

// Opens the URL and leaves the connection at the start of the response body. Each pass of the loop
// connects, sends the request and any body, collects the header and acts on its status class: 2xx
// ends with success, 3xx moves target and goes round again, all else fails. On success the socket
// stays open in con->sock for xmlurlhttpread, and xmlurlhttpclose must close it.
int xmlurlhttpopen(void *sctx, void *sid, void **handle, size_t *length)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    XmlUrlCtx *uc = con->ctx;
    const XmlUrlParts *parts = static_cast<const XmlUrlParts *>(sid);
    if (!parts) return XMLURL_NULL_ARG;
    if (!parts->host) return XMLURL_NO_HOST;
    if (!parts->absolute) return XMLURL_NOT_ABSOLUTE;
    x_trace(con, 0, "XMLURL> httpopen sctx=%p sid=%p hdl=%p\n", sctx, sid, static_cast<void *>(handle));
    const char *method = con->postBody || con->bodyFunc ? "POST" : "GET";
    *handle = con;
    con->pendOff = con->pendLen = 0;
    con->pendEoi = 0;
    con->haveLength = 0;
    con->contentLength = con->received = 0;
    con->statusText[0] = '\0';
    con->respCharset[0] = '\0';

    // The target moves with each redirect; credentials go only to the
    // origin they were given for.
    XmlUrlParts target = *parts;
    char targetWork[XML_URL_MAX];
    bool withAuth = parts->user != nullptr;
    // The limit counts requests, the first one included, and 0 selects 5.
    uint32_t attempts = uc->maxRedirects ? uc->maxRedirects : 5;
    // One block holds two areas, the request first and the response header behind it. There is a
    // single free for it after the loop, so failures inside the loop must break and not return.
    char *req = static_cast<char *>(TavMemAlloc(uc->mem, XML_URL_REQUEST_MAX + XML_URL_HEADER_MAX));
    if (!req) return XMLURL_NO_MEMORY;
    char *hdr = req + XML_URL_REQUEST_MAX;
    // This result stands if the loop runs out while still being redirected; every break sets
    // another one.
    int result = XMLURL_HTTP_REDIRECTS;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        uint16_t port = target.port ? target.port : 80;
        // Decided anew for each target, because a redirect can lead to or away from a host on the
        // no-proxy list.
        bool viaProxy = XmlUrlUseProxy(uc, target.host, port) != 0;
        const char *connectHost = viaProxy ? uc->proxyHost : target.host;
        uint16_t connectPort = viaProxy ? (uc->proxyPort ? uc->proxyPort : 80) : port;
        int s = pdputcpopen(connectHost, connectPort, uc->openTimeout);
        if (s < 0) {
            x_trace(con, 0, "XMLURL> httpopen pdputcpopen failed\n");
            result = XMLURL_CONNECT;
            break;
        }
        x_trace(con, 0, "XMLURL> httpopen socket=%d\n", s);
        // Must be set before the body function runs, since XmlUrlFlushCon writes to con->sock.
        con->sock = s;
        if (length) *length = 0;
        long rlen = XmlUrlFormRequest(con, &target, viaProxy, withAuth && target.user, method, req);
        if (rlen < 0) {
            result = x_failOpen(con, XMLURL_REQUEST_LONG);
            break;
        }
        x_traceRequest(con, req);
        long sent = pdputcpwrite(s, req, static_cast<size_t>(rlen), uc->readTimeout);
        // The request may hold an Authorization value, so it is wiped once sent, whether or not
        // the sending worked.
        memset(req, 0, static_cast<size_t>(rlen));
        if (sent != rlen) {
            x_trace(con, 0, "XMLURL> httpopen pdputcpwrite failed\n");
            result = x_failOpen(con, XMLURL_SEND);
            break;
        }
        if (con->postBody && con->postBodyLen) {
            x_trace(con, 0, "XMLURL> httpopen POST static body\n");
            x_trace(con, 1, "XMLURL> length = %lu\n", static_cast<unsigned long>(con->postBodyLen));
            if (pdputcpwrite(s, con->postBody, con->postBodyLen, uc->readTimeout) != static_cast<long>(con->postBodyLen)) {
                x_trace(con, 0, "XMLURL> httpopen body pdputcpwrite failed\n");
                result = x_failOpen(con, XMLURL_SEND);
                break;
            }
        } else if (con->bodyFunc) {
            x_trace(con, 0, "XMLURL> httpopen POST dynamic body\n");
            if (!con->bodyFunc(con, con->bodyCtx, con->buffer, con->bufSize)) {
                x_trace(con, 0, "XMLURL> httpopen bodyfunc failed\n");
                result = x_failOpen(con, XMLURL_SEND);
                break;
            }
        }

        // The header may arrive in any number of pieces; only its end, a
        // full header buffer or the peer closing ends the search.
        x_trace(con, 0, "XMLURL> httpopen reading reply...\n");
        size_t hlen = 0;
        const char *bodyStart = nullptr;
        size_t bodyLen = 0;
        int rr = 0;
        hdr[0] = '\0';
        for (;;) {
            long n = pdputcprecv(s, con->buffer, static_cast<size_t>(con->bufSize), uc->readTimeout);
            x_trace(con, 0, "XMLURL> httpopen pdputcpread=%ld\n", n);
            if (n < 0 || (n == 0 && hlen == 0)) {
                x_trace(con, 0, "XMLURL> httpopen pdputcpread failed\n");
                rr = XMLURL_RECEIVE;
                break;
            }
            if (n == 0) {
                x_trace(con, 0, "XMLURL> httpopen didn't find end of header\n");
                rr = XMLURL_HTTP_BAD;
                break;
            }
            size_t old = hlen;
            size_t take = static_cast<size_t>(n);
            // One byte of the header area is kept for the terminator. Only the copy in hdr is
            // shortened; the block in con->buffer stays whole, and the body is taken from there.
            if (take > XML_URL_HEADER_MAX - 1 - hlen) take = XML_URL_HEADER_MAX - 1 - hlen;
            memcpy(hdr + hlen, con->buffer, take);
            hlen += take;
            hdr[hlen] = '\0';
            // The end mark may be split between two blocks, so the search goes back 3 bytes. If
            // the first 100 bytes end in "\r\n\r" and the next block starts with "\n", searching
            // from 97 finds it.
            const char *from = hdr + (old > 3 ? old - 3 : 0);
            const char *end = strstr(from, "\r\n\r\n");
            x_trace(con, 0, "XMLURL> httpopen EOI=%s, overflow=%s\n", "FALSE",
                    !end && hlen == XML_URL_HEADER_MAX - 1 ? "TRUE" : "FALSE");
            if (end) {
                size_t headerBytes = static_cast<size_t>(end + 4 - hdr);
                // Converts the header's end into an offset in the current block. With 100 bytes
                // from earlier blocks and a header of 130, the body starts at offset 30 of
                // con->buffer, and a block of 50 bytes brings 20 bytes of body.
                size_t inBlock = headerBytes - old;
                bodyStart = reinterpret_cast<const char *>(con->buffer) + inBlock;
                bodyLen = static_cast<size_t>(n) - inBlock;
                hdr[headerBytes] = '\0';
                break;
            }
            // strstr stops at a zero byte, so once a block contains one before the end of the
            // header, reading on could never find that end.
            if (hlen == XML_URL_HEADER_MAX - 1 || memchr(con->buffer, '\0', static_cast<size_t>(n))) {
                x_trace(con, 0, "XMLURL> httpopen didn't find end of header\n");
                rr = XMLURL_HTTP_BAD;
                break;
            }
        }
        if (rr) {
            result = x_failOpen(con, rr);
            break;
        }

        // The header is known to end in "\r\n\r\n", so a line end is always found here and eol
        // needs no check.
        const char *eol = strstr(hdr, "\r\n");
        const char *blank = static_cast<const char *>(memchr(hdr, ' ', static_cast<size_t>(eol - hdr)));
        if (!blank) {
            x_trace(con, 0, "XMLURL> httpopen malformed header\n");
            result = x_failOpen(con, XMLURL_HTTP_BAD);
            break;
        }
        // The status text starts after the first blank: "HTTP/1.0 404 Not Found" stores "404 Not
        // Found". Its first character, '4', is the class that decides what follows.
        size_t sl = static_cast<size_t>(eol - blank - 1);
        if (sl > kStatusMax) sl = kStatusMax;
        memcpy(con->statusText, blank + 1, sl);
        con->statusText[sl] = '\0';
        char cls = blank[1];
        x_trace(con, 0, "XMLURL> httpopen response class=%c\n", cls);
        if (cls == '3') {
            XmlUrlParts next;
            char nextWork[XML_URL_MAX];
            if (!x_field(hdr, "Location")) {
                result = x_failOpen(con, XMLURL_HTTP_BAD);
                break;
            }
            // The callback sees the target already resolved and parsed, before any connection to
            // it is made. A nonzero return refuses the redirect.
            if (!x_redirectTarget(hdr, &target, &next, nextWork) ||
                (con->redirectCheck && con->redirectCheck(con->redirectCtx, &next) != 0)) {
                result = x_failOpen(con, XMLURL_HTTP_BAD);
                break;
            }
            x_closeSock(con, "XMLURL> httpopen close socket %d\n");
            // A credential of the first URL is not sent to another host or
            // scheme; one written in the Location itself belongs there.
            if (!x_sameOrigin(&target, &next)) withAuth = next.user != nullptr;
            else withAuth = withAuth || next.user != nullptr;
            // The texts of next lie in nextWork, which ends with this pass of the loop. They are
            // copied to targetWork, which lasts until the function returns.
            XmlUrlCopy(&target, targetWork, &next);
            result = XMLURL_HTTP_REDIRECTS;
            continue;
        }
        if (cls != '2') {
            int code = atoi(blank + 1);
            int rc = cls == '1' ? XMLURL_HTTP_INFO
                     : cls == '4' ? (code == 404 ? XMLURL_HTTP_NOT_FOUND : XMLURL_HTTP_CLIENT)
                     : cls == '5' ? XMLURL_HTTP_SERVER
                                  : XMLURL_HTTP_BAD;
            result = x_failOpen(con, rc);
            break;
        }

        // Success: the body bytes that came with the header wait for the
        // first read; a Content-Length bounds the body.
        const char *cl = x_field(hdr, "Content-Length");
        if (cl) {
            char *endp = nullptr;
            unsigned long long v = strtoull(cl, &endp, 10);
            // A value that does not start with a number is ignored, and the body then runs until
            // the peer closes.
            if (endp != cl) {
                con->haveLength = 1;
                con->contentLength = v;
            }
        }
        // Bytes beyond the announced length do not belong to the body and are dropped. Of 120
        // bytes that came along with a Content-Length of 100, only 100 are kept.
        if (con->haveLength && bodyLen > con->contentLength) bodyLen = static_cast<size_t>(con->contentLength);
        con->pendOff = static_cast<uint64_t>(bodyStart - reinterpret_cast<const char *>(con->buffer));
        con->pendLen = bodyLen;
        con->received = bodyLen;
        // Also set for a Content-Length of 0, where pendLen is 0 and this flag alone tells
        // xmlurlhttpread that the body is complete.
        con->pendEoi = con->haveLength && con->received >= con->contentLength ? 1 : 0;
        uint32_t hc = xmlurlhttphead(con, hdr);
        if (hc) {
            result = x_failOpen(con, static_cast<int>(hc));
            break;
        }
        con->firstRead = 1;
        result = 0;
        break;
    }
    // Matters when the redirects ran out. The socket is closed already by then, so the call
    // changes nothing but the trace-free result path.
    if (result == XMLURL_HTTP_REDIRECTS) x_failOpen(con, result);
    // Covers the exits that skip the wipe after sending, such as a request that failed halfway
    // through being built.
    memset(req, 0, XML_URL_REQUEST_MAX + XML_URL_HEADER_MAX);
    TavMemFree(uc->mem, req);
    if (result) *handle = nullptr;
    return result;
}

// Delivers the next piece of the body, first the bytes left over from the header block and then
// data from the socket. Callers must use *data and *count, not dest and size, because a leftover
// larger than size is returned in place. haveLength serves as the state: 0 for an unknown length,
// 1 for a known one, 2 once the body is complete.
int xmlurlhttpread(void *sctx, void *, void **, uint8_t *dest, size_t size, uint8_t **data, size_t *count, int *eoi)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    *data = dest;
    *count = 0;
    *eoi = 0;
    size_t have = 0;
    if (con->pendLen || con->pendEoi) {
        // The body bytes that came with the header.
        size_t n = static_cast<size_t>(con->pendLen);
        int end = con->pendEoi;
        con->pendLen = 0;
        con->pendEoi = 0;
        if (end) con->haveLength = 2;   // the body is complete: nothing more to read
        // The leftover is handed out where it lies in con->buffer, so *count may exceed size. It
        // stays valid only until that buffer is used again.
        if (n > size) {
            *data = con->buffer + con->pendOff;
            *count = n;
            *eoi = end;
            con->firstRead = 0;
            return 0;
        }
        // memmove and not memcpy, because dest may overlap the connection's own buffer.
        memmove(dest, con->buffer + con->pendOff, n);
        have = n;
        if (end) {
            *count = have;
            *eoi = 1;
            con->firstRead = 0;
            return 0;
        }
    } else if (con->haveLength == 2) {
        *eoi = 1;
        return 0;
    }
    if (con->sock < 0) return XMLURL_NO_SOCKET;
    // The first block of the body holds at least 256 bytes unless the body
    // is shorter, so that the encoding detection sees its declaration.
    size_t goal = con->firstRead ? (size < 256 ? size : 256) : 1;
    con->firstRead = 0;
    while (have < goal) {
        size_t want = size - have;
        if (con->haveLength) {
            // received already includes the bytes that came with the header, so the difference is
            // what the socket still owes. Asking for no more than that avoids waiting on a peer
            // that keeps the connection open after the body.
            uint64_t rest = con->contentLength - con->received;
            if (rest < want) want = static_cast<size_t>(rest);
            if (want == 0) {
                *eoi = 1;
                con->haveLength = 2;
                break;
            }
        }
        long n = pdputcprecv(con->sock, dest + have, want, con->ctx->readTimeout);
        if (n < 0) {
            x_trace(con, 0, "XMLURL> xmlurlhttpread pdputcpread failed\n");
            return XMLURL_RECEIVE;
        }
        if (n == 0) {
            // A peer that closes before the length it announced has cut the
            // document short.
            if (con->haveLength == 1 && con->received < con->contentLength) return XMLURL_RECEIVE;
            *eoi = 1;
            break;
        }
        con->received += static_cast<uint64_t>(n);
        have += static_cast<size_t>(n);
        if (con->haveLength == 1 && con->received >= con->contentLength) {
            *eoi = 1;
            con->haveLength = 2;
            break;
        }
    }
    *count = have;
    return 0;
}

// Without an open socket it returns XMLURL_NOT_OPEN, which is also the answer after a failed open,
// as that has closed the socket itself.
int xmlurlhttpclose(void *sctx, void *, void **handle)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    if (con->sock < 0) return XMLURL_NOT_OPEN;
    x_closeSock(con, "XMLURL> httpclose socket %d\n");
    if (handle) *handle = nullptr;
    return 0;
}

// Sends the content of con->buffer on the open connection. The body function of a dynamic POST is
// given that same buffer, so it can fill it and call this once for each piece. A length of 0 means
// the buffer holds a text that ends at its first zero byte; a length above the buffer size is
// reduced to it.
uint32_t XmlUrlFlushCon(XmlUrlCon *con, uint64_t length)
{
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    if (con->sock < 0) return XMLURL_NO_SOCKET;
    if (length == 0) length = strnlen(reinterpret_cast<const char *>(con->buffer), static_cast<size_t>(con->bufSize));
    if (length > con->bufSize) length = con->bufSize;
    x_trace(con, 0, "XMLURL> flushc con=%p len=%d sh=%d\n", static_cast<void *>(con), static_cast<int>(length),
            con->sock);
    x_trace(con, 0, "XMLURL> flushc len=%d\n", static_cast<int>(length));
    if (length && pdputcpwrite(con->sock, con->buffer, static_cast<size_t>(length), con->ctx->readTimeout) !=
                      static_cast<long>(length)) {
        x_trace(con, 0, "XMLURL> flushc pdputcpwrite failed\n");
        return XMLURL_SEND;
    }
    return 0;
}

// ---- FTP ----

namespace {

// State of one FTP transfer, created by xmlurlftpopen and freed by xmlurlftpclose. A socket of -1
// is not open. Bytes received beyond the current reply line wait in the in array for the next call
// of x_ftpLine.
struct FtpHandle {
    int  control;
    int  listen;
    int  data;
    uint8_t first;           // the next read is the first of the file
    char in[kFtpCmdMax];     // control bytes received and not yet used
    size_t inLen;
};

// Resetting the sockets to -1 allows repeated calls. xmlurlftpreply closes everything when no
// reply comes, and the failure path of xmlurlftpopen then calls this again.
void x_ftpCloseAll(FtpHandle *h)
{
    if (h->control >= 0) pdputcpclose(h->control);
    if (h->listen >= 0) pdputcpclose(h->listen);
    if (h->data >= 0) pdputcpclose(h->data);
    h->control = h->listen = h->data = -1;
}

// One line of the control connection (without its line end) into line;
// 0, or -1 when the peer fails or goes silent.
int x_ftpLine(FtpHandle *h, uint32_t timeout, char *line, size_t size)
{
    size_t used = 0;
    for (;;) {
        char *nl = static_cast<char *>(memchr(h->in, '\n', h->inLen));
        size_t take = nl ? static_cast<size_t>(nl - h->in) : h->inLen;
        size_t copy = take;
        // Keeps one byte of line free for the terminator. The rest of a long line is still
        // consumed, so the next call starts at a true line beginning.
        if (copy > size - 1 - used) copy = size - 1 - used;
        memcpy(line + used, h->in, copy);
        used += copy;
        if (nl) {
            // If one receive brings two lines, the second is moved to the front of the buffer and
            // served by the next call without touching the socket.
            size_t rest = h->inLen - take - 1;
            memmove(h->in, nl + 1, rest);
            h->inLen = rest;
            while (used > 0 && line[used - 1] == '\r') --used;
            line[used] = '\0';
            return 0;
        }
        h->inLen = 0;   // the part of an overlong line that does not fit is dropped
        long n = pdputcprecv(h->control, h->in, sizeof h->in, timeout);
        if (n <= 0) return -1;
        h->inLen = static_cast<size_t>(n);
    }
}

}  // namespace

// A whole reply (a multi-line reply to its last line); its text, cut to
// 127 characters, into reply.  0 for a positive reply, 402 for an error
// reply, 103 (all sockets closed) when no reply came.
int xmlurlftpreply(XmlUrlCon *con, void *handle, char *reply)
{
    FtpHandle *h = static_cast<FtpHandle *>(handle);
    char line[kFtpReplyMax];
    reply[0] = '\0';
    // With at least 3 characters present, line[3] can be read below; for a bare code it is the
    // terminator.
    if (x_ftpLine(h, con->ctx->readTimeout, line, sizeof line) != 0 || strlen(line) < 3) {
        x_ftpCloseAll(h);
        return XMLURL_RECEIVE;
    }
    // A reply opening with "230-" goes on until a line that starts with "230 ", the same code and
    // a blank. Lines between may hold anything, even other numbers.
    if (line[3] == '-') {
        char code[4] = {line[0], line[1], line[2], '\0'};
        for (;;) {
            if (x_ftpLine(h, con->ctx->readTimeout, line, sizeof line) != 0) {
                x_ftpCloseAll(h);
                return XMLURL_RECEIVE;
            }
            if (strncmp(line, code, 3) == 0 && line[3] == ' ') break;
        }
    }
    snprintf(reply, kFtpReplyMax, "%s", line);
    // Codes starting with 3 count as positive because they ask for the next step, as 331 does for
    // the password after USER.
    if (reply[0] >= '1' && reply[0] < '4') return 0;
    return XMLURL_FTP_REPLY;
}

// Formats one command with a single %s argument and sends it. The reply is not read here: the
// caller must follow each success with xmlurlftpreply, or later replies would be matched to the
// wrong commands.
int xmlurlftpcmd(XmlUrlCon *con, void *handle, const char *fmt, const char *arg)
{
    FtpHandle *h = static_cast<FtpHandle *>(handle);
    // A line end in the argument would end the command early and turn the rest into a second one.
    if (x_hasLineEnd(arg)) return XMLURL_SEND;
    char cmd[kFtpCmdMax];
    int n = snprintf(cmd, sizeof cmd, fmt, arg);
    // A command that does not fit is refused whole, since a shortened path or password would mean
    // something else to the server.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) return XMLURL_SEND;
    long sent = pdputcpwrite(h->control, cmd, static_cast<size_t>(n), con->ctx->readTimeout);
    // The command may have been PASS, so its text is wiped before the result of sending is looked
    // at.
    memset(cmd, 0, sizeof cmd);
    if (sent != n) return XMLURL_SEND;
    return 0;
}

// Logs in, opens a listening socket, announces it with PORT, asks for the file with RETR and
// accepts the server's data connection. On success *handle owns the sockets and the memory until
// xmlurlftpclose; a failure releases both and sets it to NULL.
int xmlurlftpopen(void *sctx, void *sid, void **handle, size_t *length)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    XmlUrlCtx *uc = con->ctx;
    const XmlUrlParts *parts = static_cast<const XmlUrlParts *>(sid);
    if (!parts) return XMLURL_NULL_ARG;
    if (!parts->host) return XMLURL_NO_HOST;
    FtpHandle *h = static_cast<FtpHandle *>(TavMemCalloc(uc->mem, 1, sizeof(FtpHandle)));
    if (!h) return XMLURL_NO_MEMORY;
    // The zeroed memory would otherwise hold 0, a valid descriptor, and x_ftpCloseAll would close
    // it on an early failure.
    h->control = h->listen = h->data = -1;
    // These are declared before the first goto because C++ does not allow a jump to fail past an
    // initialization in the same scope. The host and arg texts further down have a block of their
    // own for the same reason.
    int rc = 0;
    char reply[kFtpReplyMax];
    char path[XML_URL_MAX];
    uint32_t addr = 0;
    uint16_t lport = 0;
    h->control = pdputcpopen(parts->host, parts->port ? parts->port : 21, uc->openTimeout);
    if (h->control < 0) {
        rc = XMLURL_CONNECT;
        goto fail;
    }
    if (length) *length = 0;
    rc = xmlurlftpreply(con, h, reply);
    if (rc) {
        // Only an error reply is renamed to tell which step was refused; a lost connection or a
        // time-out keeps its own code.
        if (rc == XMLURL_FTP_REPLY) rc = XMLURL_FTP_GREETING;
        goto fail;
    }
    rc = xmlurlftpcmd(con, h, "USER %s\r\n", parts->user ? parts->user : "anonymous");
    if (!rc) rc = xmlurlftpreply(con, h, reply);
    if (rc) {
        if (rc == XMLURL_FTP_REPLY) rc = XMLURL_FTP_LOGIN;
        goto fail;
    }
    if (reply[0] != '2') {   // 2xx: logged in without a password
        rc = xmlurlftpcmd(con, h, "PASS %s\r\n", parts->password ? parts->password : uc->ftpPassword);
        if (!rc) rc = xmlurlftpreply(con, h, reply);
        if (rc) {
            if (rc == XMLURL_FTP_REPLY) rc = XMLURL_FTP_LOGIN;
            goto fail;
        }
    }
    // The data connection comes to the address the control connection
    // uses on this side.
    if (pdputcplocal(h->control, &addr, nullptr) != 0) {
        rc = XMLURL_CONNECT;
        goto fail;
    }
    {
        char host[16];
        snprintf(host, sizeof host, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
        // Port 0 lets the system choose a free port, which comes back in lport. The socket must be
        // listening before PORT is sent, as the server may connect as soon as it has the address.
        h->listen = pdputcplisten(host, 0, &addr, &lport);
        if (h->listen < 0) {
            rc = XMLURL_CONNECT;
            goto fail;
        }
        char arg[64];
        snprintf(arg, sizeof arg, "%u,%u,%u,%u,%u,%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255,
                 static_cast<unsigned>(lport >> 8), static_cast<unsigned>(lport & 255));
        rc = xmlurlftpcmd(con, h, "PORT %s\r\n", arg);
        if (!rc) rc = xmlurlftpreply(con, h, reply);
        if (rc) goto fail;
    }
    if (!XmlUrlOsPath(parts, path, XML_URL_PATH_DEFAULT)) {
        rc = XMLURL_BAD_URL;
        goto fail;
    }
    rc = xmlurlftpcmd(con, h, "RETR %s\r\n", path);
    // The reply to RETR says whether a transfer comes at all (150) or
    // not (550), so a missing file does not wait for a connection.
    if (!rc) rc = xmlurlftpreply(con, h, reply);
    if (rc) goto fail;
    h->data = pdputcpaccept(h->listen, uc->openTimeout, nullptr, nullptr);
    if (h->data < 0) {
        rc = XMLURL_CONNECT;
        goto fail;
    }
    h->first = 1;
    *handle = h;
    return 0;
fail:
    x_ftpCloseAll(h);
    TavMemFree(uc->mem, h);
    *handle = nullptr;
    return rc;
}

// Reads the file from the data connection into dest. Several receives may be joined on the first
// call; after that a single one is enough, so *count can be well below size without the file being
// at its end. Only *eoi tells that.
int xmlurlftpread(void *sctx, void *, void **handle, uint8_t *dest, size_t size, uint8_t **data, size_t *count,
                  int *eoi)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    FtpHandle *h = static_cast<FtpHandle *>(*handle);
    if (!h || h->data < 0) return XMLURL_NOT_OPEN;
    *data = dest;
    *count = 0;
    *eoi = 0;
    // The first block holds at least 256 bytes unless the file is shorter;
    // the transfer ends when the server closes the data connection.
    size_t goal = h->first ? (size < 256 ? size : 256) : 1;
    h->first = 0;
    size_t have = 0;
    while (have < goal) {
        long n = pdputcprecv(h->data, dest + have, size - have, con->ctx->readTimeout);
        if (n < 0) return XMLURL_RECEIVE;
        if (n == 0) {
            *eoi = 1;
            break;
        }
        have += static_cast<size_t>(n);
    }
    *count = have;
    return 0;
}

// Closes the control, listening and data sockets together. *handle is cleared, so a second close
// returns XMLURL_NOT_OPEN and does not touch freed memory.
int xmlurlftpclose(void *sctx, void *, void **handle)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    FtpHandle *h = static_cast<FtpHandle *>(handle ? *handle : nullptr);
    if (!h) return XMLURL_NOT_OPEN;
    x_ftpCloseAll(h);
    if (XmlUrlConOk(con)) TavMemFree(con->ctx->mem, h);
    *handle = nullptr;
    return 0;
}
