// The blocking client of the administration interface: name resolution,
// a connect bounded by its time-out, sends and receives that wait at most
// a minute at a time, and TLS over OpenSSL with the peer always verified.
#include "io/admnetbl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"

namespace marlposta {

struct wxnetBLClient {
    int      fd;
    int      ssl;          // 1: TLS on the connection
    int      mode;         // wxnetBL_NoWallet or wxnetBL_WalletCert
    char     wallet[1024]; // wallet directory, "" for none
    SSL_CTX *ctx;
    SSL     *conn;
};

namespace {
enum : int { kMsPerSecond = 1000 };

// Waits until the descriptor is ready for the events or the seconds pass;
// 1 when ready.
int x_Wait(int fd, short events, int seconds)
{
    pollfd p = {fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, seconds * kMsPerSecond);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// The wallet directory of a locator: "file:" dropped.
void x_WalletDir(char *out, size_t size, const char *location)
{
    out[0] = '\0';
    if (!location || !*location) return;
    if (strncmp(location, "file:", 5) == 0) location += 5;
    snprintf(out, size, "%s", location);
}

int x_FileExists(const char *dir, const char *name, char *path, size_t size)
{
    snprintf(path, size, "%s/%s", dir, name);
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The TLS context of the client: TLS 1.2 and later, the server verified
// against the wallet's trusted certificates or the system's, and the
// wallet's certificate presented when asked for.  0 when it cannot be
// made (a wallet that is named but unreadable among the reasons).
int x_MakeContext(wxnetBLClient *c)
{
    c->ctx = SSL_CTX_new(TLS_client_method());
    if (!c->ctx) return 0;
    (void)SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
    char path[1200];
    if (c->wallet[0] && x_FileExists(c->wallet, "ca.pem", path, sizeof path)) {
        if (SSL_CTX_load_verify_locations(c->ctx, path, nullptr) != 1) return 0;
    } else if (SSL_CTX_set_default_verify_paths(c->ctx) != 1) {
        return 0;
    }
    if (c->mode == wxnetBL_WalletCert && c->wallet[0]) {
        char key[1200];
        if (!x_FileExists(c->wallet, "cert.pem", path, sizeof path) ||
            !x_FileExists(c->wallet, "key.pem", key, sizeof key))
            return 0;
        if (SSL_CTX_use_certificate_chain_file(c->ctx, path) != 1 ||
            SSL_CTX_use_PrivateKey_file(c->ctx, key, SSL_FILETYPE_PEM) != 1)
            return 0;
    }
    return 1;
}

// Drives one TLS step to its end on the blocking socket; 1 when done.
template <class F>
int x_SslStep(wxnetBLClient *c, F step, int *result)
{
    for (;;) {
        const int r = step();
        if (r > 0) {
            *result = r;
            return 1;
        }
        const int e = SSL_get_error(c->conn, r);
        if (e == SSL_ERROR_WANT_READ && x_Wait(c->fd, POLLIN, wxnetBL_IoWaitSeconds)) continue;
        if (e == SSL_ERROR_WANT_WRITE && x_Wait(c->fd, POLLOUT, wxnetBL_IoWaitSeconds)) continue;
        *result = e;
        return 0;
    }
}

// A non-blocking connect to one address, bounded by the time-out.
int x_ConnectOne(const addrinfo *ai, int seconds, int *made)
{
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    *made = 1;
    const int flags = fcntl(fd, F_GETFL);
    (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int ok = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS && x_Wait(fd, POLLOUT, seconds)) {
        int err = 0;
        socklen_t n = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0;
    }
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

int wxnet_Initialize_BL_C(int ssl, wxnetBLClient **client)
{
    auto *c = static_cast<wxnetBLClient *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(wxnetBLClient), nullptr, WXMM_COMMENT));
    memset(c, 0, sizeof *c);
    c->fd = -1;
    c->ssl = ssl == 1;
    c->mode = wxnetBL_NoWallet;
    *client = c;
    return wxnetBL_OK;
}

int wxnet_SSL_Configure_BL_C(wxnetBLClient *client, int mode, const char *walletLocation, const char *walletPassword,
                             const char *sslType)
{
    // The protocol words of old configurations all mean TLS 1.2 and later
    // here; an encrypted wallet key is not supported by this client.
    (void)walletPassword;
    (void)sslType;
    client->mode = mode;
    x_WalletDir(client->wallet, sizeof client->wallet, walletLocation);
    return wxnetBL_OK;
}

int wxnet_Connect_BL_C(wxnetBLClient *client, const char *host, int port, int timeoutSeconds)
{
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (!host || port <= 0 || getaddrinfo(host, service, &hints, &list) != 0) return wxnetBL_NoAddress;
    int made = 0;
    for (const addrinfo *ai = list; ai && client->fd < 0; ai = ai->ai_next)
        client->fd = x_ConnectOne(ai, timeoutSeconds, &made);
    freeaddrinfo(list);
    if (client->fd < 0) return made ? wxnetBL_NoConnect : wxnetBL_NoSocket;
    if (!client->ssl) return wxnetBL_OK;
    if (!x_MakeContext(client)) return wxnetBL_NoConnect;
    client->conn = SSL_new(client->ctx);
    if (!client->conn || SSL_set_fd(client->conn, client->fd) != 1) return wxnetBL_NoConnect;
    // The name dialled is the name the certificate must carry.
    (void)SSL_set_tlsext_host_name(client->conn, host);
    if (SSL_set1_host(client->conn, host) != 1) return wxnetBL_NoConnect;
    int r = 0;
    if (!x_SslStep(client, [&] { return SSL_connect(client->conn); }, &r)) {
        ERR_clear_error();
        return wxnetBL_NoConnect;
    }
    return wxnetBL_OK;
}

int wxnet_Send_BL_C(wxnetBLClient *client, const char *data, size_t *length)
{
    size_t sent = 0;
    while (sent < *length) {
        if (client->conn) {
            int r = 0;
            const int chunk = static_cast<int>(*length - sent > (1u << 30) ? (1u << 30) : *length - sent);
            if (!x_SslStep(client, [&] { return SSL_write(client->conn, data + sent, chunk); }, &r)) {
                *length = sent;
                return wxnetBL_SendFailed;
            }
            sent += static_cast<size_t>(r);
            continue;
        }
        const ssize_t n = send(client->fd, data + sent, *length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && x_Wait(client->fd, POLLOUT, wxnetBL_IoWaitSeconds))
            continue;
        *length = sent;
        return wxnetBL_SendFailed;
    }
    return wxnetBL_OK;
}

int wxnet_Recv_BL_C(wxnetBLClient *client, char *buffer, size_t *length)
{
    const size_t want = *length;
    *length = 0;
    if (client->conn) {
        int r = 0;
        const int chunk = static_cast<int>(want > (1u << 30) ? (1u << 30) : want);
        if (x_SslStep(client, [&] { return SSL_read(client->conn, buffer, chunk); }, &r)) {
            *length = static_cast<size_t>(r);
            return wxnetBL_OK;
        }
        ERR_clear_error();
        return r == SSL_ERROR_ZERO_RETURN ? wxnetBL_PeerClosed : wxnetBL_RecvFailed;
    }
    // Plain TCP: until the length is filled or the peer closes.
    while (*length < want) {
        if (!x_Wait(client->fd, POLLIN, wxnetBL_IoWaitSeconds)) return wxnetBL_RecvFailed;
        const ssize_t n = recv(client->fd, buffer + *length, want - *length, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return wxnetBL_RecvFailed;
        }
        *length += static_cast<size_t>(n);
    }
    return wxnetBL_OK;
}

int wxnet_Conn_Cleanup_BL_C(wxnetBLClient *client)
{
    if (client->conn) {
        (void)SSL_shutdown(client->conn);
        SSL_free(client->conn);
        client->conn = nullptr;
    }
    if (client->ctx) {
        SSL_CTX_free(client->ctx);
        client->ctx = nullptr;
    }
    if (client->fd >= 0) close(client->fd);
    client->fd = -1;
    ERR_clear_error();
    return wxnetBL_OK;
}

int wxnet_Cleanup_BL_C(wxnetBLClient *client)
{
    if (client) wxmmFreeF(client, WXMM_COMMENT);
    return wxnetBL_OK;
}

}  // namespace marlposta
