// The same-origin check of state changes on the administration and
// statistics ports: a browser that holds the administrator's credentials
// sends them with any request a page of another site makes it send, so a
// state change needs a positive sign that it was not such a request.
#include "wxse.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "frontend/wxfe.h"
#include "http/wxht.h"

const char wxSecAdminRequestHeader[] = "Tavrin-Marlpost-Admin";
const char wxSecNotSameOriginBody[] =
    "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD>\r\n<BODY>This request changes the server's state and shows no sign "
    "of coming from\r\nthis server's own pages.  A script sends the header \"Tavrin-Marlpost-Admin: 1\"\r\nwith its "
    "credentials; a browser sends the page's Origin or Referer.</BODY></HTML>\r\n";

namespace {
enum : uint32_t { kAuthorityMax = 512 };

// The host and port a URL's authority names, without user information,
// with the scheme's default port written out; "" when it has none.
void x_UrlAuthority(const wxtx *url, char *out, uint32_t size)
{
    out[0] = '\0';
    const char *p = static_cast<const char *>(memmem(url->ptr, url->len, "://", 3));
    if (!p) return;
    const int https = url->len >= 6 && strncasecmp(url->ptr, "https:", 6) == 0;
    p += 3;
    const char *end = url->ptr + url->len;
    const char *stop = p;
    while (stop < end && *stop != '/' && *stop != '?' && *stop != '#') ++stop;
    const char *at = static_cast<const char *>(memchr(p, '@', static_cast<size_t>(stop - p)));
    if (at) p = at + 1;
    const int n = static_cast<int>(stop - p);
    const char *close = n && *p == '[' ? static_cast<const char *>(memchr(p, ']', static_cast<size_t>(n))) : nullptr;
    const char *from = close ? close : p;
    const int hasPort = memchr(from, ':', static_cast<size_t>(stop - from)) != nullptr;
    const int w = hasPort ? snprintf(out, size, "%.*s", n, p) : snprintf(out, size, "%.*s:%s", n, p, https ? "443" : "80");
    // A cut authority names nothing.
    if (n == 0 || w < 0 || static_cast<uint32_t>(w) >= size) out[0] = '\0';
}

// The authority the request was sent to: its Host with the port the URL's
// scheme implies when none is written, or without a Host this server's
// port on a loopback name.
void x_OwnAuthority(const wxtx *host, uint32_t localPort, int https, char *out, uint32_t size)
{
    out[0] = '\0';
    if (!host || !host->ptr || !host->len) {
        snprintf(out, size, "localhost:%u", localPort);
        return;
    }
    const int n = static_cast<int>(host->len);
    const char *close = host->ptr[0] == '[' ? static_cast<const char *>(memchr(host->ptr, ']', host->len)) : nullptr;
    const char *from = close ? close : host->ptr;
    const int hasPort = memchr(from, ':', static_cast<size_t>(host->ptr + host->len - from)) != nullptr;
    const int w = hasPort ? snprintf(out, size, "%.*s", n, host->ptr)
                          : snprintf(out, size, "%.*s:%s", n, host->ptr, https ? "443" : "80");
    if (w < 0 || static_cast<uint32_t>(w) >= size) out[0] = '\0';
}

// 1 when the URL (an Origin or a Referer) names the server the request
// was sent to.
int x_NamesThisServer(const wxtx *host, uint32_t localPort, const wxtx *url)
{
    if (!url || !url->ptr || !url->len) return 0;
    char theirs[kAuthorityMax], mine[kAuthorityMax];
    x_UrlAuthority(url, theirs, sizeof theirs);
    if (!theirs[0]) return 0;
    x_OwnAuthority(host, localPort, url->len >= 6 && strncasecmp(url->ptr, "https:", 6) == 0, mine, sizeof mine);
    return mine[0] && strcasecmp(theirs, mine) == 0;
}

int x_ValueIs(const wxtx *v, const char *word)
{
    const size_t n = strlen(word);
    return v && v->ptr && v->len == n && strncasecmp(v->ptr, word, n) == 0;
}
}  // namespace

int wxSecurityHeadersAreSameOrigin(const wxSecOriginHeadersT *h, uint32_t localPort)
{
    int positive = 0;
    // Any sign of another site refuses, whatever else the request says.
    if (h->secFetchSite) {
        if (!x_ValueIs(h->secFetchSite, "same-origin") && !x_ValueIs(h->secFetchSite, "none")) return 0;
        positive = 1;
    }
    if (h->origin) {
        if (!x_NamesThisServer(h->host, localPort, h->origin)) return 0;
        positive = 1;
    }
    if (h->referer) {
        if (!x_NamesThisServer(h->host, localPort, h->referer)) return 0;
        positive = 1;
    }
    // A page of another site cannot add a header of its own choosing
    // without a preflight, which neither server ever grants.
    if (h->adminHeader) positive = 1;
    return positive;
}

namespace {
void x_OriginHeaders(wxhtreqT *req, wxSecOriginHeadersT *h)
{
    wxhthdrItemT *it = wxhtreqFindHeader(req, wxhtH_Host);
    h->host = it ? wxhtreqGetHeaderValue(it) : nullptr;
    if ((it = wxhtreqFindFirstHeaderByName(req, "Sec-Fetch-Site"))) h->secFetchSite = wxhtreqGetHeaderValue(it);
    if ((it = wxhtreqFindFirstHeaderByName(req, "Origin"))) h->origin = wxhtreqGetHeaderValue(it);
    if ((it = wxhtreqFindHeader(req, wxhtH_Referer))) h->referer = wxhtreqGetHeaderValue(it);
    h->adminHeader = wxhtreqFindFirstHeaderByName(req, wxSecAdminRequestHeader) != nullptr;
}
}  // namespace

int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort)
{
    if (!req) return 0;
    wxSecOriginHeadersT h{};
    x_OriginHeaders(req, &h);
    return wxSecurityHeadersAreSameOrigin(&h, localPort);
}

int wxSecurityRequestIsCrossSite(wxhtreqT *req, uint32_t localPort)
{
    if (!req) return 0;
    wxSecOriginHeadersT h{};
    x_OriginHeaders(req, &h);
    // Positive signs alone pass; a sign that fails names another site.
    return (h.secFetchSite || h.origin || h.referer) && !wxSecurityHeadersAreSameOrigin(&h, localPort);
}

int wx_Security_RequestIsSameOrigin(wxfeCtxT *conn)
{
    if (!conn || !conn->req.ppiPort) return 0;
    return wxSecurityRequestIsSameOrigin(conn->req.trans.pRequest, conn->req.ppiPort->port);
}
