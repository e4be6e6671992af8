// The HTTP/1.0 client of the administration interface: statistics
// queries and control commands to a cache server's statistics port,
// cluster operations to a peer's administration port.  The
// administrator's own Authorization travels with each request, and so
// only to the listeners the live configuration names.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/xmlcfg.h"
#include "admin/server/wxad.h"
#include "io/admnetbl.h"
#include "io/admutil.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "security/wxse.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

const char *const HTTPReq_ErrMsg[13] = {
    "request completed successfully.",
    "error in creating socket.",
    "error in initializing target address.",
    "error in connect.",
    "error in initializing write buffer.",
    "error in write.",
    "response buffer too small.",
    "connection unexpectedly lost.",
    "error in read.",
    "error in close.",
    "bad response code received.",
    "authorization error.",
    "credentials not sent in clear to another host.",
};

namespace {
enum : int { kStatusOK = 200, kStatusUnauthorized = 401, kCutStatsMessage = 2024 };

const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

// 1 when some cache of the live configuration listens at host and port.
int x_EndpointConfigured(const char *host, int port)
{
    VezCtx *live = XMLUTL_ParseXML(pDefaultCtx_wxmmg, ACGI_GetQuenvarXMLFullPath(), XMLUTL_ModeParse, nullptr);
    if (!live) return 0;
    int found = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(live), "CACHE"); c && !found;
         c = VezGetNextElementSibling(c, "CACHE"))
        for (VezNode *m = VezGetFirstElementChild(c, "MULTIPORT"); m && !found;
             m = VezGetNextElementSibling(m, "MULTIPORT"))
            for (VezNode *l = VezGetFirstElementChild(m, "LISTEN"); l && !found;
                 l = VezGetNextElementSibling(l, "LISTEN")) {
                const char *p = x_Attr(l, "PORT");
                const char *a = x_Attr(l, "IPADDR");
                if (!p || !a || atoi(p) != port) continue;
                const char *name = strcasecmp(a, "ANY") == 0 ? x_Attr(c, "HOSTNAME") : a;
                found = name && strcasecmp(name, host) == 0;
            }
    XMLUTL_TerminateXMLParser(live);
    return found;
}

// The end of the reply's head: the earliest blank line, whichever line
// ends it uses; null when none has arrived.
const char *x_HeadEnd(const char *text, size_t *skip)
{
    const char *crlf = strstr(text, "\r\n\r\n");
    const char *lf = strstr(text, "\n\n");
    if (lf && (!crlf || lf < crlf)) {
        *skip = 2;
        return lf;
    }
    *skip = 4;
    return crlf;
}

// The status code of the first line's second word, -1 when there is none.
int x_Status(const char *text)
{
    const char *eol = strpbrk(text, "\r\n");
    const char *sp = strchr(text, ' ');
    if (!sp || (eol && sp > eol)) return -1;
    while (*sp == ' ') ++sp;
    if (*sp < '0' || *sp > '9') return -1;
    return atoi(sp);
}

int x_ReadReply(wxnetBLClient *client, ACGI_SB *response)
{
    char chunk[HTTPReq_ChunkSize + 1];
    size_t r = 0;
    int inHead = 1;
    for (;;) {
        size_t len = HTTPReq_ChunkSize - r;
        const int rc = wxnet_Recv_BL_C(client, chunk + r, &len);
        if (rc != wxnetBL_OK && rc != wxnetBL_PeerClosed) {
            LogSysError("read error while making HTTP request");
            return HTTPReq_Read;
        }
        const int closed = rc == wxnetBL_PeerClosed;
        if (len == 0) return inHead && r > 0 && !x_HeadEnd(chunk, &len) ? HTTPReq_Read : HTTPReq_OK;
        r += len;
        chunk[r] = '\0';
        if (!inHead) {
            ACGI_SBAppendString(response, chunk);
            r = 0;
            if (closed) return HTTPReq_OK;
            continue;
        }
        const int status = x_Status(chunk);
        if (status == kStatusUnauthorized) return HTTPReq_Authorization;
        if (status != kStatusOK) return HTTPReq_BadStatus;
        size_t skip = 0;
        const char *end = x_HeadEnd(chunk, &skip);
        if (end) {
            inHead = 0;
            ACGI_SBAppendString(response, end + skip);
            r = 0;
            if (closed) return HTTPReq_OK;
            continue;
        }
        if (r >= HTTPReq_ChunkSize || closed) return HTTPReq_Read;
    }
}

// The wallet this node uses as a client: "file:" and its OSWALLET text.
void x_OwnWallet(char *out, size_t size)
{
    out[0] = '\0';
    VezCtx *live = __XMLUTL_ParseXML(ACGI_GetQuenvarXMLFullPath(), XMLUTL_TypeSchema, nullptr);
    if (live) {
        uint32_t id = 0;
        VezNode *w = VezGetFirstElementChild(XMLCfg_GetMyCacheNode(live, &id), "OSWALLET");
        const char *text = nullptr;
        if (w && GetWalletLocation_x(w, &text) && text && *text) snprintf(out, size, "file:%s", text);
        XMLUTL_TerminateXMLParser(live);
    }
}

// 1 when the connection's peer is this host's loopback address, where
// nothing sent in clear leaves the host.
int x_PeerIsLoopback(const wxnetBLClient *client)
{
    char host[64], port[8];
    wxnetBinAddrT peer;
    return wxanetAddrGetPeerAddrStr(client->socket, host, sizeof host, port, sizeof port) == 0 &&
           wxnetAddrPtoN(host, &peer, 0, 1, 0) == 0 && wxSecIsLoopback(&peer);
}

// x_GetNewMember: a GET to the host and port the administrator typed for
// a member not configured yet.
enum x_Kind : int { x_Get = 0, x_Post = 1, x_NoWait = 2, x_GetNewMember = 3 };

int x_Exchange(x_Kind kind, const char *host, int port, const char *path, const char *body, ACGI_SB *response,
               const char *sslType, const char *wallet, const char *walletPassword)
{
    // The request text first: without the administrator's credentials
    // nothing is sent anywhere.
    ACGI_SB request;
    ACGI_SBInit(&request);
    int formed = 0;
    if (kind == x_Post) {
        formed = InitPostBuffer(path, body, &request);
    } else {
        char buffer[HTTPReq_ChunkSize];
        formed = InitWriteBuffer(path, buffer);
        if (formed) ACGI_SBAppendString(&request, buffer);
    }
    if (!formed || !host || (kind != x_GetNewMember && !x_EndpointConfigured(host, port))) {
        ACGI_SBFree(&request);
        return HTTPReq_WriteBuffer;
    }
    char own[1100];
    if ((kind == x_Get || kind == x_GetNewMember) && sslType && !wallet) {
        x_OwnWallet(own, sizeof own);
        if (own[0]) wallet = own;
    }
    wxnetBLClient *client = nullptr;
    if (wxnet_Initialize_BL_C(sslType ? 1 : 0, &client) != wxnetBL_OK) {
        ACGI_SBFree(&request);
        return HTTPReq_Connect;
    }
    if (sslType)
        (void)wxnet_SSL_Configure_BL_C(client, wallet ? wxnetBL_WalletCert : wxnetBL_NoWallet, wallet,
                                       walletPassword, sslType);
    int result = HTTPReq_OK;
    switch (wxnet_Connect_BL_C(client, host, port, HTTPReq_ConnectSeconds)) {
    case wxnetBL_OK: break;
    case wxnetBL_NoSocket:
        if (kind != x_Post) LogSysError("socket error while making HTTP request");
        result = HTTPReq_Socket;
        break;
    case wxnetBL_NoAddress: result = HTTPReq_Address; break;
    default:
        if (kind != x_Post) LogSysError("connect error while making HTTP request");
        result = HTTPReq_Connect;
        break;
    }
    // A host the administrator typed learns the credentials in clear only
    // when it is this one; the address connected to decides, whatever
    // the name resolved to.
    if (result == HTTPReq_OK && kind == x_GetNewMember && !sslType && !x_PeerIsLoopback(client))
        result = HTTPReq_InClear;
    if (result == HTTPReq_OK) {
        size_t len = static_cast<size_t>(request.length);
        if (wxnet_Send_BL_C(client, request.data, &len) != wxnetBL_OK) result = HTTPReq_Write;
    }
    if (result == HTTPReq_OK && kind != x_NoWait) result = x_ReadReply(client, response);
    if (wxnet_Conn_Cleanup_BL_C(client) != wxnetBL_OK && result == HTTPReq_OK) result = HTTPReq_Close;
    (void)wxnet_Cleanup_BL_C(client);
    ACGI_SBFree(&request);
    return result;
}

// The administrator's credentials as the server passed them, or null
// after the error page.
const char *x_Authorization(void)
{
    const char *auth = ACGI_GetAuthorization();
    if (!auth) ACGI_PrintTemplate<"CGA.Error.html">("No authorization header");
    return auth;
}
}  // namespace

const char *ACGI_GetAuthorization(void)
{
    if (g_CGIChildAuthorization) return g_CGIChildAuthorization;
    return getenv("HTTP_AUTHORIZATION");
}

int InitWriteBuffer(const char *path, char *buffer)
{
    const char *auth = x_Authorization();
    if (!auth) return 0;
    // The sign that the request is the server's own goes with it: the
    // cache server and the peers refuse control commands without it.
    const int n = snprintf(buffer, HTTPReq_ChunkSize, "GET %s HTTP/1.0\r\nAuthorization:%s\r\n%s: 1\r\n\r\n", path, auth,
                           wxSecAdminRequestHeader);
    return n > 0 && n < HTTPReq_ChunkSize;
}

int InitPostBuffer(const char *path, const char *body, ACGI_SB *sb)
{
    const char *auth = x_Authorization();
    if (!auth) return 0;
    ACGI_SBAppendFormatString(sb, "POST %s HTTP/1.0\r\nAuthorization:%s\r\n%s: 1\r\nContent-Length:%d\r\n\r\n", path,
                              auth, wxSecAdminRequestHeader, static_cast<int>(strlen(body ? body : "")));
    ACGI_SBAppendString(sb, body);
    return 1;
}

int MakeHttpRequest(const char *host, int port, const char *path, ACGI_SB *response, const char *sslType,
                    const char *walletLocation, const char *walletPassword)
{
    const int r = x_Exchange(x_Get, host, port, path, nullptr, response, sslType, walletLocation, walletPassword);
    if (r == HTTPReq_Read || r == HTTPReq_BadStatus || r == HTTPReq_Authorization) ACGI_SBResetString(response);
    return r;
}

int ACGI_MakeHttpRequestToNewMember(const char *host, int port, const char *path, ACGI_SB *response,
                                    const char *sslType)
{
    const int r = x_Exchange(x_GetNewMember, host, port, path, nullptr, response, sslType, nullptr, nullptr);
    if (r != HTTPReq_OK) ACGI_SBResetString(response);
    return r;
}

int MakeHttpPost(const char *host, int port, const char *path, const char *body, ACGI_SB *response,
                 const char *sslType, const char *walletLocation, const char *walletPassword)
{
    return x_Exchange(x_Post, host, port, path, body, response, sslType, walletLocation, walletPassword);
}

int MakeHttpRequestNoWait(const char *host, int port, const char *path, const char *sslType,
                          const char *walletLocation, const char *walletPassword)
{
    return x_Exchange(x_NoWait, host, port, path, nullptr, nullptr, sslType, walletLocation, walletPassword);
}

void LogSysError(const char *message)
{
    const int e = errno;
    char text[512];
    const char *what = strerror(e);
    if (what && *what) snprintf(text, sizeof text, "%s: %s\n", message, what);
    else snprintf(text, sizeof text, "%s: errono %d out of range.\n", message, e);
    wxlgReport_Inform(11814, wxlgModAdmin, wxlgSevError, text);
}

int ACGI_GetPortConnectInfo(VezCtx *doc, VezNode *cache, int kind, const char **host, int *port,
                            const char **sslType, const char **walletLocation, const char **walletPassword)
{
    uint32_t id = 0;
    VezNode *mine = XMLCfg_GetMyCacheNode(doc, &id);
    VezNode *c = cache ? cache : mine;
    VezNode *multi = VezGetFirstElementChild(c, "MULTIPORT");
    if (!multi) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("MULTIPORT section missing in config");
        return 0;
    }
    if (!VezGetFirstElementChild(multi, nullptr)) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Empty MULTIPORT section in config");
        return 0;
    }
    const char *word = kind == ACGI_PortStatistics ? "STATISTICS" : kind == ACGI_PortAdministration ? "ADMINISTRATION"
                                                                                                    : "NORM";
    for (VezNode *l = VezGetFirstElementChild(multi, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
        const char *type = x_Attr(l, "PORTTYPE"), *p = x_Attr(l, "PORT"), *a = x_Attr(l, "IPADDR");
        if (!type || !p || !a) {
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid LISTEN element in MULTIPORT section");
            return 0;
        }
        if (strcasecmp(type, word) != 0) continue;
        *walletPassword = nullptr;
        const char *ssl = x_Attr(l, "SSLENABLED");
        *sslType = ssl && strcmp(ssl, "NONE") != 0 ? ssl : nullptr;
        *walletLocation = nullptr;
        if (*sslType) {
            const char *text = nullptr;
            VezNode *w = c == mine ? VezGetFirstElementChild(l, nullptr) : VezGetFirstElementChild(mine, "OSWALLET");
            if (w && GetWalletLocation_x(w, &text)) *walletLocation = text;
        }
        *port = atoi(p);
        *host = strcasecmp(a, "ANY") == 0 ? x_Attr(c, "HOSTNAME") : a;
        return 1;
    }
    ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Unable to located requested port in config");
    return 0;
}

int GetManagementPortInfo(VezCtx *doc, ACGI_NVPair *pairs, int count, const char **host, int *port,
                          const char **sslType, const char **walletLocation, const char **walletPassword)
{
    int32_t id = 0;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &id);
    if (!cache) {
        if (ACGI_sb_Response.length == 0)
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid cookie context for current cache");
        return 0;
    }
    return ACGI_GetPortConnectInfo(doc, cache, ACGI_PortStatistics, host, port, sslType, walletLocation,
                                   walletPassword);
}

int ACGI_RetrieveMarlpostdStats(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *query, VezCtx **reply)
{
    *reply = nullptr;
    const char *host = nullptr, *ssl = nullptr, *wallet = nullptr, *password = nullptr;
    int port = 0;
    if (!GetManagementPortInfo(doc, pairs, count, &host, &port, &ssl, &wallet, &password)) {
        ACGI_PrintTemplate<"CGA.Error.html">("Problem getting Marlpost server port information");
        return 0;
    }
    ACGI_SB body;
    ACGI_SBInit(&body);
    const int c = MakeHttpPost(host, port, "/global_stats", query, &body, ssl, wallet, password);
    if (c != HTTPReq_OK) {
        char text[kCutStatsMessage + 1];
        snprintf(text, sizeof text,
                 "Failure obtaining statistics from Marlpost cache server:&nbsp;&nbsp;%s\n<br>\nPlease check that the "
                 "cache server is up and running.",
                 HTTPReq_ErrMsg[c]);
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">(static_cast<const char *>(text));
        ACGI_SBFree(&body);
        return 0;
    }
    *reply = XMLUTL_ParseXMLBuffer(nullptr, body.data, static_cast<uint32_t>(body.length), XMLUTL_ModeValidate);
    ACGI_SBFree(&body);
    if (!*reply) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Problem parsing XML response");
        return 0;
    }
    return 1;
}

}  // namespace marlposta
