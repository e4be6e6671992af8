// incomplete: the least of the working-cache lookup, the cache menu and
// the blocking HTTP/1.0 client that the monitoring and invalidation
// screens need, kept in this one source so that the full client (SSL,
// cookies, peers) replaces it whole.  Plain TCP only: a listener with SSL
// is refused as a connect failure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "config/xmlcfg.h"
#include "security/wxse.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

const char *const HTTPReq_ErrMsg[] = {
    "request completed successfully.",   "error in creating socket.",      "error in initializing target address.",
    "error in connect.",                 "error in initializing write buffer.", "error in write.",
    "response buffer too small.",        "connection unexpectedly lost.",  "error in read.",
    "error in close.",                   "bad response code received.",    "authorization error.",
};

namespace {
enum : int { kChunk = 2048, kConnectMs = 5000, kReceiveMs = 60000 };

const char *x_Attr(VezNode *n, const char *name) { return n ? static_cast<const char *>(VezGetAttribute(n, name)) : nullptr; }

// The n-th CACHE child of the document element (1-based), or null.
VezNode *x_CacheByNumber(VezCtx *doc, int n)
{
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    int i = 0;
    for (VezNode *c = root ? VezGetFirstElementChild(root, "CACHE") : nullptr; c;
         c = VezGetNextElementSibling(c, "CACHE"))
        if (++i == n) return c;
    return nullptr;
}

int x_Connect(const char *host, int port, int *fd)
{
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return 2;
    int rc = 1;
    for (addrinfo *a = res; a; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        rc = 3;
        const int flags = fcntl(s, F_GETFL);
        (void)fcntl(s, F_SETFL, flags | O_NONBLOCK);
        int ok = connect(s, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = poll(&p, 1, kConnectMs) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok) {
            (void)fcntl(s, F_SETFL, flags);
            *fd = s;
            rc = 0;
            break;
        }
        close(s);
    }
    freeaddrinfo(res);
    return rc;
}

int x_SendAll(int fd, const char *data, size_t len)
{
    while (len) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

// Reads the reply to its end: the body after a 200 header goes to out.
int x_ReadReply(int fd, ACGI_SB *out)
{
    char chunk[kChunk + 1];
    int r = 0, inBody = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int w = poll(&p, 1, kReceiveMs);
        if (w < 0 && errno == EINTR) continue;
        if (w != 1) return 8;
        const ssize_t n = recv(fd, chunk + r, static_cast<size_t>(kChunk - r), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 8;
        if (n == 0) return inBody ? 0 : (r ? 8 : 0);
        r += static_cast<int>(n);
        chunk[r] = '\0';
        if (inBody) {
            ACGI_SBAppendString(out, chunk);
            r = 0;
            continue;
        }
        // The status line whole before its code is read.
        const char *eol = strchr(chunk, '\n');
        if (!eol) {
            if (r == kChunk) return 8;
            continue;
        }
        const char *sp = static_cast<const char *>(memchr(chunk, ' ', static_cast<size_t>(eol - chunk)));
        if (!sp) return 10;
        const int status = atoi(sp + 1);
        if (status == 401) return 11;
        if (status != 200) return 10;
        // The earliest blank line ends the header, whichever form it has.
        const char *crlf = strstr(chunk, "\r\n\r\n");
        const char *lf = strstr(chunk, "\n\n");
        const char *end = nullptr;
        size_t skip = 0;
        if (crlf && (!lf || crlf < lf)) end = crlf, skip = 4;
        else if (lf) end = lf, skip = 2;
        if (!end) {
            if (r == kChunk) return 8;
            continue;
        }
        ACGI_SBAppendString(out, end + skip);
        inBody = 1;
        r = 0;
    }
}

int x_Exchange(const char *host, int port, const char *method, const char *path, const char *body, ACGI_SB *out,
               const char *sslType)
{
    if (sslType) return 3;
    const char *auth = getenv("HTTP_AUTHORIZATION");
    if (!auth) {
        ACGI_PrintTemplate<"CGA.Error.html">("No authorization header");
        return 4;
    }
    ACGI_SB req;
    ACGI_SBInit(&req);
    // The administration server's own sign, which the cache server wants
    // on its control commands.
    ACGI_SBAppendFormatString(&req, "%s %s HTTP/1.0\r\nAuthorization:%s\r\n%s: 1\r\n", method, path, auth,
                              wxSecAdminRequestHeader);
    if (body) ACGI_SBAppendFormatString(&req, "Content-Length:%d\r\n\r\n%s", static_cast<int>(strlen(body)), body);
    else ACGI_SBAppendString(&req, "\r\n");
    int fd = -1;
    int rc = x_Connect(host, port, &fd);
    if (rc == 0) {
        rc = x_SendAll(fd, req.data, static_cast<size_t>(req.length)) ? x_ReadReply(fd, out) : 5;
        if (close(fd) != 0 && rc == 0) rc = 9;
    }
    ACGI_SBFree(&req);
    return rc;
}
}  // namespace

int ACGI_RawExchange(const char *host, int port, const char *request, size_t length, ACGI_SB *reply)
{
    int fd = -1;
    int rc = x_Connect(host, port, &fd);
    if (rc != 0) return rc;
    rc = x_SendAll(fd, request, length) ? 0 : 5;
    char chunk[8192 + 1];
    while (rc == 0) {
        pollfd p{fd, POLLIN, 0};
        const int w = poll(&p, 1, kReceiveMs);
        if (w < 0 && errno == EINTR) continue;
        if (w != 1) {
            rc = 8;
            break;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk - 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = 8;
        if (n <= 0) break;
        chunk[n] = '\0';
        ACGI_SBAppendString(reply, chunk);
    }
    if (rc == 0 && reply->length == 0) rc = 8;
    close(fd);
    return rc;
}

int MakeHttpRequest(const char *host, int port, const char *path, ACGI_SB *response, const char *sslType,
                    const char *walletLocation, const char *walletPassword)
{
    (void)walletLocation;
    (void)walletPassword;
    const int rc = x_Exchange(host, port, "GET", path, nullptr, response, sslType);
    if (rc == 8 || rc == 10 || rc == 11) ACGI_SBResetString(response);
    return rc;
}

int MakeHttpPost(const char *host, int port, const char *path, const char *body, ACGI_SB *response,
                 const char *sslType, const char *walletLocation, const char *walletPassword)
{
    (void)walletLocation;
    (void)walletPassword;
    return x_Exchange(host, port, "POST", path, body ? body : "", response, sslType);
}

VezNode *ACGI_GetCurrentCacheNode(VezCtx *doc, ACGI_NVPair *pairs, int count, int *number)
{
    *number = 0;
    const char *id = ACGI_GetParamValue("cache_id", pairs, count);
    if (id && *id) {
        const int n = atoi(id);
        if (n <= 0) {
            ACGI_PrintTemplate<"CGA.Error.html">("Illegal cacheID passed in");
            return nullptr;
        }
        VezNode *c = x_CacheByNumber(doc, n);
        if (!c) ACGI_PrintTemplate<"CGA.Error.html">("Cannot locate selected cache in config file");
        else *number = n;
        return c;
    }
    uint32_t index = 0;
    if (VezNode *mine = XMLCfg_GetMyCacheNode(doc, &index)) {
        *number = static_cast<int>(index) + 1;
        if (x_CacheByNumber(doc, *number) == mine) return mine;
    }
    // No cache describes this node: the first one is worked on.
    *number = 1;
    return x_CacheByNumber(doc, 1);
}

VezNode *ACGI_GetCurrentCacheNodeWithCluster(VezCtx *doc, ACGI_NVPair *pairs, int count, int *number)
{
    const char *id = ACGI_GetParamValue("cache_id", pairs, count);
    if (id && strcmp(id, "0") == 0) {
        *number = 0;
        return nullptr;
    }
    return ACGI_GetCurrentCacheNode(doc, pairs, count, number);
}

VezNode *ACGI_GetCacheNodeByNumber(VezCtx *doc, int number) { return x_CacheByNumber(doc, number); }

void ACGI_BuildMenuOption(int value, int selected, const char *label, ACGI_SB *sb)
{
    ACGI_SBAppendFormatString(sb, "<option value=\"%d\" %s>%s</option>\n", value, selected ? "selected" : "",
                              encodeString(label ? label : ""));
}

void ACGI_BuildCacheMenu(VezCtx *doc, int selected, const char *extra, int withView, ACGI_SB *sb)
{
    ACGI_SBAppendString(sb, "<label><select name=\"cache_id\" id=\"cache_id\">\n");
    if (extra && *extra) ACGI_SBAppendString(sb, extra);
    int i = 0;
    for (VezNode *c = x_CacheByNumber(doc, 1); c; c = VezGetNextElementSibling(c, "CACHE")) {
        ++i;
        ACGI_BuildMenuOption(i, i == selected, x_Attr(c, "NAME"), sb);
    }
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
    if (withView) ACGI_SBAppendString(sb, "<input type=\"submit\" value=\"View\">\n");
}

void ACGI_BuildSiteMenu(VezCtx *doc, int selected, const char *extra, int withView, ACGI_SB *sb)
{
    ACGI_SBAppendString(sb, "<label><select name=\"site_id\" id=\"site_id\">\n");
    if (extra && *extra) ACGI_SBAppendString(sb, extra);
    VezList *sites = doc ? VezGetElementsByTagName(doc, VezGetDocumentElement(doc), "SITE") : nullptr;
    const uint32_t n = sites ? VezNumChildNodes(sites) : 0;
    for (uint32_t k = 0; k < n; ++k) {
        VezNode *s = VezGetChildNode(sites, k);
        ACGI_SB label;
        ACGI_SBInit(&label);
        const char *url = x_Attr(s, "URL");
        ACGI_SBAppendFormatString(&label, "%s:%s%s", x_Attr(s, "NAME") ? x_Attr(s, "NAME") : "",
                                  x_Attr(s, "PORT") ? x_Attr(s, "PORT") : "", url ? url : "");
        ACGI_BuildMenuOption(static_cast<int>(k) + 1, static_cast<int>(k) + 1 == selected, label.data, sb);
        ACGI_SBFree(&label);
    }
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
    if (withView) ACGI_SBAppendString(sb, "<input type=\"submit\" value=\"View\">\n");
}

int ACGI_GetListenInfo(VezNode *cache, const char *portType, ACGI_PortInfo *info)
{
    *info = ACGI_PortInfo{};
    VezNode *mp = cache ? VezGetFirstElementChild(cache, "MULTIPORT") : nullptr;
    if (!mp) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("MULTIPORT section missing in config");
        return 0;
    }
    for (VezNode *l = VezGetFirstElementChild(mp, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
        const char *type = x_Attr(l, "PORTTYPE"), *port = x_Attr(l, "PORT"), *addr = x_Attr(l, "IPADDR");
        if (!type || !port || !addr) {
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid LISTEN element in MULTIPORT section");
            return 0;
        }
        if (strcasecmp(type, portType) != 0) continue;
        const char *ssl = x_Attr(l, "SSLENABLED");
        info->sslType = ssl && strcmp(ssl, "NONE") != 0 ? ssl : nullptr;
        info->port = atoi(port);
        info->host = strcasecmp(addr, "ANY") == 0 ? x_Attr(cache, "HOSTNAME") : addr;
        if (!info->host) info->host = "";
        return 1;
    }
    ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Unable to located requested port in config");
    return 0;
}

int GetManagementPortInfo(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_PortInfo *info)
{
    int number = 0;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &number);
    if (!cache) {
        // A bad choice has printed its own page already.
        if (ACGI_sb_Response.length == 0)
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid cookie context for current cache");
        return 0;
    }
    return ACGI_GetListenInfo(cache, "STATISTICS", info);
}

}  // namespace marlposta
