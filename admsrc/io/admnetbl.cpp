// The blocking client: name resolution, a connect bounded by its time-out
// and taken as done only once the socket reports it, sends and receives
// whose every wait is one bounded poll(), and the SSL toolkit in the
// client role with the server always verified.  Its own, for processes
// without fibers or network threads.
#include "io/admnetbl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "io/admnet.h"
#include "io/admssl.h"
#include "io/admutil.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"

namespace marlposta {

namespace {
enum : int32_t { kNoMemory = -7000 };
enum : uint32_t { kPeerIdSize = 79 };

char *x_Dup(const char *s)
{
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    auto *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(n), nullptr, WXMM_COMMENT));
    if (p) memcpy(p, s, n);
    return p;
}

// The socket is close-on-exec from its making (Net_RawSocketByAddrInfo).
void x_NonBlocking(int fd) { (void)swxnetSockNonBlocking(fd, 1); }

void x_CloseSocket(wxnetBLConn *c)
{
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
    c->pfd.fd = -1;
}

// Waits for the events on the socket: 1 ready, 0 the time passed, -1
// poll() failed.
int x_PollFor(wxnetBLConn *c, uint16_t events, int ms)
{
    c->wanted = events;
    c->pfd.revents = 0;
    int n;
    do {
        c->pfd.events = static_cast<short>(c->wanted | POLLHUP);
        n = poll(&c->pfd, 1, ms);
    } while (n < 0 && errno == EINTR);
    c->wanted = 0;
    return n < 0 ? -1 : n > 0;
}

// The SSL state of a connection attempt given up: its toolkit connection,
// its credential and the wallet.
void x_DropSsl(wxnetBLSSLT *b)
{
    if (b->ctx) (void)qkos_Destroy_Ctx(b->toolkit, &b->ctx);
    if (b->persona) qkteDestroyPersona(b->walletCtx, &b->persona);
    if (b->walletOpen) qktwCloseWallet(b->walletCtx, &b->wallet);
    b->walletOpen = 0;
}

// Opens the wallet: without a password first, with the default wallet
// password only when the key needs one.
int x_OpenWallet(wxnetBLSSLT *b)
{
    if (qkos_OToolkitContext(b->toolkit, &b->walletCtx) != 0) return wxnetBL_WalletContext;
    char loc[wxnetBL_LocatorSize];
    loc[0] = '\0';
    if (b->location && b->location[0]) {
        const int n = strncmp(b->location, "file:", 5) == 0 ? snprintf(loc, sizeof loc, "%s", b->location)
                                                             : snprintf(loc, sizeof loc, "file:%s", b->location);
        // A location that does not fit is refused, never cut.
        if (n < 0 || static_cast<size_t>(n) >= sizeof loc) return wxnetBL_Wallet;
    }
    const uint32_t len = static_cast<uint32_t>(strlen(loc));
    uint32_t rc = qkos_OpenWallet(b->walletCtx, len, len ? loc : nullptr, 0, "", &b->wallet);
    if (rc == 0 && !b->wallet.held && b->wallet.heldRc == QK_ERR_WALLET_PASSWORD) {
        qktwCloseWallet(b->walletCtx, &b->wallet);
        rc = QK_ERR_WALLET_PASSWORD;
    }
    if (rc != 0) rc = qkos_OpenWallet(b->walletCtx, len, len ? loc : nullptr, 0, wxnet_DefaultWalletPassword(), &b->wallet);
    if (rc != 0) return wxnetBL_Wallet;
    b->walletOpen = 1;
    if (qkos_RetrievePersonaCopy(b->walletCtx, &b->wallet, 0, &b->persona) != 0) return wxnetBL_NoPersona;
    return wxnetBL_OK;
}

// The peer's identity, "address:port", handed to the toolkit; failures
// are reported and do not stop the connect.
void x_PeerId(wxnetBLConn *c)
{
    auto *id = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kPeerIdSize, nullptr, WXMM_COMMENT));
    if (!id) {
        wxlgReport_Inform(11907, wxlgModSecurity, wxlgSevAlert, "wxnet_Connect_BL_C_x");
        return;
    }
    char host[64], port[8];
    if (wxanetAddrGetPeerAddrStr(c->socket, host, sizeof host, port, sizeof port) != 0) {
        wxlgReport_Inform(11909, wxlgModSecurity, wxlgSevWarning, errno);
    } else {
        const int n = snprintf(id, kPeerIdSize, "%s:%s", host, port);
        const uint32_t rc = n > 0 && n < static_cast<int>(kPeerIdSize)
                                ? qkosSetPeerID(c->ssl->ctx, id, static_cast<uint32_t>(n))
                                : QK_ERR_BADPARAM;
        if (rc != 0) {
            char text[16];
            snprintf(text, sizeof text, "%u", rc);
            wxlgReport_Inform(11908, wxlgModSecurity, wxlgSevWarning, text);
        }
    }
    wxmmFreeF(id, WXMM_COMMENT);
}

// The SSL handshake on a connected socket: 0 or a code.
int x_SslConnect(wxnetBLConn *c, const char *host)
{
    wxnetBLSSLT *b = c->ssl;
    // Each mode's credential as the client-certificate mode of the shared
    // credential block: 1 none, 2 the persona, 3 the persona with the peer
    // optional, 4 the persona with the peer required.
    static const uint32_t kCertMode[] = {0, 0, 0, 2, 1};
    if (b->mode < wxnetBL_NoWallet || b->mode > wxnetBL_WalletCert) return wxnetBL_BadMode;
    if (b->mode != wxnetBL_NoWallet) {
        const int rc = x_OpenWallet(b);
        if (rc != wxnetBL_OK) return rc;
    }
    qkosSslCtxT *sctx = nullptr;
    if (qkos_Get_Ctx(b->toolkit, &sctx) != 0) return wxnetBL_Credential;
    b->config.role = QK_ROLE_CLIENT;
    b->config.version = b->protocol;
    if (qkos_Configure(sctx, &b->config) != 0) return wxnetBL_SSLConfigure;
    wxnetsslFillCred(&b->cred, b->mode == wxnetBL_NoWallet ? nullptr : b->persona,
                     kCertMode[static_cast<uint32_t>(b->mode)]);
    if (qkosSetCredential(sctx, &b->cred) != 0) return wxnetBL_Credential;
    if (qkos_Create_Ctx(b->toolkit, &b->ctx, c) != 0) return wxnetBL_SSLContext;
    const uint32_t src = qkos_Set_SessionRefCtx(b->toolkit, b->ctx, wxSSLSessionsList);
    if (src != 0) {
        wxlgReport_Inform(11928, wxlgModSecurity, wxlgSevWarning, static_cast<int>(src));
        return wxnetBL_SessionCache;
    }
    x_PeerId(c);
    // The certificate must name the host dialled; without that check the
    // administrator's credentials could go to anyone on the path.
    if (!host || qkos_SetPeerName(b->ctx, host) != 0) return wxnetBL_Handshake;
    for (;;) {
        const uint32_t rc = qkos_Handshake(b->ctx, &b->cred);
        if (rc == 0) return wxnetBL_OK;
        if (rc != QK_WOULD_BLOCK || !c->wanted) return wxnetBL_Handshake;
        // A peer silent for a whole poll ends the handshake.
        if (x_PollFor(c, c->wanted, wxnetBL_PollMs) <= 0) return wxnetBL_Handshake;
    }
}
}  // namespace

int x_wxnet_blocking_wouldblock(void) { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS; }

int wxnet_blocking_poll(wxnetBLConn *conn, int timeoutMs)
{
    return x_PollFor(conn, conn->wanted, timeoutMs) < 0 ? -1 : 0;
}

// ---- The toolkit's callbacks ----

int32_t wxnet_sslRead_Callback_BL(uint32_t size, void *buf, uint32_t *count, void *connArg)
{
    auto *c = static_cast<wxnetBLConn *>(connArg);
    c->wanted &= static_cast<uint16_t>(~POLLIN);
    *count = 0;
    ssize_t n;
    do {
        n = recv(c->socket, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return QK_CB_CLOSED;
    if (n > 0) {
        *count = static_cast<uint32_t>(n);
        return QK_CB_OK;
    }
    if (x_wxnet_blocking_wouldblock()) {
        c->wanted |= POLLIN;
        return QK_CB_WOULDBLOCK;
    }
    return QK_CB_IO;
}

int32_t wxnet_sslWrite_Callback_BL(uint32_t size, const void *data, uint32_t *count, void *connArg)
{
    auto *c = static_cast<wxnetBLConn *>(connArg);
    c->wanted &= static_cast<uint16_t>(~POLLOUT);
    *count = 0;
    ssize_t n = 0;
    while (*count < size) {
        n = send(c->socket, static_cast<const char *>(data) + *count, size - *count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        *count += static_cast<uint32_t>(n);
    }
    // What moved is the answer; the next call meets the full socket.
    if (*count == size || *count) return QK_CB_OK;
    if (n < 0 && x_wxnet_blocking_wouldblock()) {
        c->wanted |= POLLOUT;
        return QK_CB_WOULDBLOCK;
    }
    return QK_CB_IO;
}

// The shared memory callbacks, with the client's answer to a failure: an
// allocation or resize that fails gives kNoMemory and leaves the block as
// it was.
int32_t wxnet_sslAlloc_Callback_BL(qkMemBlkT *blk, void *)
{
    qkMemBlkT made = *blk;
    wxnetsslMemAlloc(pDefaultCtx_wxmmg, &made);
    if (!made.ptr) return kNoMemory;
    *blk = made;
    return 0;
}

int32_t wxnet_sslFree_Callback_BL(qkMemBlkT *blk, void *memArg) { return sslFree_CB(blk, memArg); }

int32_t wxnet_sslRealloc_Callback_BL(qkMemBlkT *blk, size_t newSize, void *)
{
    qkMemBlkT moved = *blk;
    wxnetsslMemRealloc(&moved, newSize);
    if (!moved.ptr) return kNoMemory;
    *blk = moved;
    return 0;
}

int32_t wxnet_sslTime_Callback_BL(uint32_t *seconds) { return wxnetsslTimeCB(seconds); }

// ---- The calls ----

int wxnet_Initialize_BL_C(int ssl, wxnetBLConn **conn)
{
    *conn = nullptr;
    auto *c = static_cast<wxnetBLConn *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxnetBLConn)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!c) return wxnetBL_NoMemory;
    c->socket = -1;
    c->pfd.fd = -1;
    if (ssl == 1) {
        auto *b = static_cast<wxnetBLSSLT *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxnetBLSSLT)),
                                                         &initValZero_wxmmg, WXMM_COMMENT));
        if (!b) {
            wxmmFreeF(c, WXMM_COMMENT);
            return wxnetBL_NoMemory;
        }
        qkCallbacksT *t = &b->callbacks;
        t->alloc = wxnet_sslAlloc_Callback_BL;
        t->free = wxnet_sslFree_Callback_BL;
        t->realloc = wxnet_sslRealloc_Callback_BL;
        t->time = wxnet_sslTime_Callback_BL;
        t->read = wxnet_sslRead_Callback_BL;
        t->write = wxnet_sslWrite_Callback_BL;
        t->addSess = sslAddSession_CB;
        t->getSess = sslGetSession_CB;
        t->delSess = sslDeleteSession_CB;
        uint32_t rc = qkos_enableHWAcc(t, 2);
        if (rc != 0) wxlgReport_Inform(11913, wxlgModSecurity, wxlgSevAlert, static_cast<int>(rc));
        rc = qkos_setThrUse(t, 2);
        if (rc != 0) wxlgReport_Inform(11914, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        rc = qkos_Initialize(&b->toolkit, t);
        if (rc != 0) {
            wxlgReport_Inform(11915, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
            wxmmFreeF(b, WXMM_COMMENT);
            wxmmFreeF(c, WXMM_COMMENT);
            return wxnetBL_SSLInit;
        }
        b->mode = wxnetBL_NoWallet;
        c->ssl = b;
    }
    *conn = c;
    return wxnetBL_OK;
}

int wxnet_SSL_Configure_BL_C(wxnetBLConn *conn, int mode, const char *walletLocation, const char *walletPassword,
                             const char *sslType)
{
    wxnetBLSSLT *b = conn ? conn->ssl : nullptr;
    if (!b) return wxnetBL_OK;
    b->mode = mode;
    if (b->location) wxmmFreeF(b->location, WXMM_COMMENT);
    if (b->password) wxmmFreeF(b->password, WXMM_COMMENT);
    b->location = x_Dup(walletLocation);
    b->password = x_Dup(walletPassword);
    // The toolkit refuses the SSL 2.0 and 3.0 values; every other word
    // gives its default, TLS 1.2 and later.
    static const struct {
        const char *name;
        uint32_t    value;
    } kNames[] = {{"SSL", 0}, {"SSLV3", 101}, {"SSLV2", 2}, {"SSLV3_V2H", 100}};
    b->protocol = 0;
    for (const auto &n : kNames)
        if (sslType && strcmp(sslType, n.name) == 0) b->protocol = n.value;
    return wxnetBL_OK;
}

int wxnet_Connect_BL_C(wxnetBLConn *conn, const char *host, int port, int timeoutSeconds)
{
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    const int family = ::globalCfg.ipv6Enabled && !*::globalCfg.ipv6Enabled ? AF_INET : AF_UNSPEC;
    if (conn->addrInfo) wxanetAddrInfoFree(&conn->addrInfo);
    conn->addrCount = 0;
    if (!host || port <= 0 || port > 65535 ||
        wxanetAddrInfoResolve(host, service, family, 0, &conn->addrInfo, &conn->addrCount) != 0) {
        x_CloseSocket(conn);
        return wxnetBL_NoAddress;
    }
    return wxnet_Connect_WithTimeout(conn, host, timeoutSeconds);
}

int wxnet_Connect_WithTimeout(wxnetBLConn *conn, const char *host, int timeoutSeconds)
{
    int rc = wxnetBL_NoConnect;
    for (uint32_t i = 0; i < conn->addrCount; ++i) {
        const int32_t fd = Net_RawSocketByAddrInfo(conn->addrInfo, static_cast<int32_t>(i));
        if (fd < 0) {
            rc = wxnetBL_NoSocket;
            continue;
        }
        x_NonBlocking(fd);
        conn->socket = fd;
        conn->pfd = {fd, 0, 0};
        conn->wanted = 0;
        const struct sockaddr *sa = nullptr;
        uint32_t len = 0;
        (void)wxanetAddrInfoGetSockAddr(conn->addrInfo, i, &sa, &len, nullptr, nullptr, nullptr);
        int ok = sa && connect(fd, sa, len) == 0;
        if (!ok && sa && x_wxnet_blocking_wouldblock()) {
            // Done only when the socket is writable and reports no error:
            // a connect still pending after the time-out is no connection.
            if (x_PollFor(conn, POLLOUT, timeoutSeconds * 1000) > 0) ok = swxnetSockError(fd) == 0;
        }
        if (!ok) {
            x_CloseSocket(conn);
            rc = wxnetBL_NoConnect;
            continue;
        }
        if (!conn->ssl) return wxnetBL_OK;
        rc = x_SslConnect(conn, host);
        if (rc == wxnetBL_OK) return wxnetBL_OK;
        x_DropSsl(conn->ssl);
        x_CloseSocket(conn);
    }
    return rc;
}

int wxnet_Send_BL_C(wxnetBLConn *conn, const char *data, size_t *length)
{
    const size_t want = *length;
    size_t sent = 0;
    if (conn->socket < 0) return wxnetBL_SendFailed;
    if (conn->ssl && conn->ssl->ctx) {
        qkosConT *ctx = conn->ssl->ctx;
        while (sent < want) {
            const size_t rest = want - sent;
            uint32_t n = rest > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(rest);
            const uint32_t rc = qkos_Write(ctx, data + sent, &n);
            sent += n;
            if (rc != 0 && rc != QK_WOULD_BLOCK) break;
            // What the toolkit holds leaves before the next write.
            uint32_t fl;
            while ((fl = qkos_ServiceWriteQueue(ctx)) == QK_WOULD_BLOCK) {
                if (!(conn->wanted & POLLOUT) || x_PollFor(conn, POLLOUT, wxnetBL_PollMs) <= 0) break;
            }
            if (fl != 0) break;
        }
        *length = sent;
        return sent == want ? wxnetBL_OK : wxnetBL_SendFailed;
    }
    x_NonBlocking(conn->socket);
    while (sent < want) {
        const ssize_t n = send(conn->socket, data + sent, want - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A socket still full after a whole poll fails the send; so does
        // a send that took nothing.
        if (n < 0 && x_wxnet_blocking_wouldblock() && x_PollFor(conn, POLLOUT, wxnetBL_PollMs) > 0) continue;
        break;
    }
    *length = sent;
    return sent == want ? wxnetBL_OK : wxnetBL_SendFailed;
}

int wxnet_Recv_BL_C(wxnetBLConn *conn, char *buffer, size_t *length)
{
    const size_t want = *length;
    *length = 0;
    if (conn->socket < 0) return wxnetBL_RecvFailed;
    if (conn->ssl && conn->ssl->ctx) {
        for (;;) {
            uint32_t n = want > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(want);
            const uint32_t rc = qkos_Read(conn->ssl->ctx, buffer, &n);
            if (n > 0) {
                *length = n;
                return wxnetBL_OK;
            }
            if (rc == 0 || rc == QK_WOULD_BLOCK) {
                if (!(conn->wanted & POLLIN) || x_PollFor(conn, POLLIN, wxnetBL_PollMs) <= 0) return wxnetBL_RecvFailed;
                continue;
            }
            return rc == QK_CLOSED || rc == QK_ZERO_RETURN ? wxnetBL_PeerClosed : wxnetBL_RecvFailed;
        }
    }
    x_NonBlocking(conn->socket);
    while (*length < want) {
        const ssize_t n = recv(conn->socket, buffer + *length, want - *length, 0);
        if (n == 0) break;
        if (n > 0) {
            *length += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (x_wxnet_blocking_wouldblock() && x_PollFor(conn, POLLIN, wxnetBL_PollMs) > 0) continue;
        return wxnetBL_RecvFailed;
    }
    return wxnetBL_OK;
}

int wxnet_Conn_Cleanup_BL_C(wxnetBLConn *conn)
{
    if (!conn) return wxnetBL_OK;
    if (conn->ssl) x_DropSsl(conn->ssl);
    if (conn->addrInfo) wxanetAddrInfoFree(&conn->addrInfo);
    conn->addrCount = 0;
    x_CloseSocket(conn);
    return wxnetBL_OK;
}

int wxnet_Cleanup_BL_C(wxnetBLConn *conn)
{
    if (!conn) return wxnetBL_OK;
    if (wxnetBLSSLT *b = conn->ssl) {
        x_DropSsl(b);
        // The toolkit handle goes with its block: the process may make
        // many connections before it ends.
        if (b->toolkit) (void)qkos_Deinitialize(&b->toolkit);
        if (b->location) wxmmFreeF(b->location, WXMM_COMMENT);
        if (b->password) wxmmFreeF(b->password, WXMM_COMMENT);
        wxmmFreeF(b, WXMM_COMMENT);
    }
    wxmmFreeF(conn, WXMM_COMMENT);
    return wxnetBL_OK;
}

}  // namespace marlposta
