// What the monitoring and invalidation screens need beside the client to
// cache servers: the raw exchange of an invalidation message (its own
// credentials, not the administrator's), caches by their number and a
// cache's listener of one port type.  Plain TCP only: a listener with SSL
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

namespace {
enum : int { kConnectMs = 5000, kReceiveMs = 60000 };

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

VezNode *ACGI_GetCacheNodeByNumber(VezCtx *doc, int number) { return x_CacheByNumber(doc, number); }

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

}  // namespace marlposta
