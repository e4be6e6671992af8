// The blocking client of the administration interface, which runs in
// CGI child processes without fibers and talks HTTP to cache servers and
// peer administration servers: one connection at a time, plain TCP or
// the SSL toolkit in the client role over callbacks of its own.  Every
// wait is a poll() on the one socket, bounded.  The cache server has no
// blocking client (its origin connects are requests its NetUser threads
// serve without blocking); the socket set-up is the network layer's.
//
// SSL is always verified: the server's chain against the wallet's
// trusted certificates ("ca.pem"; the system's trust store without one,
// or without a wallet) and its name against the host dialled, before any
// byte of the request (and the administrator's Authorization) is sent.
#ifndef ADMNETBL_H
#define ADMNETBL_H

#include <cstddef>
#include <cstdint>
#include <poll.h>

#include "quesk/quesk.h"

namespace marlposta {

struct wxanetAddrInfo;
struct wxnetBLSSLT;

// A blocking connection.
struct wxnetBLConn {
    int32_t         socket;       // -1 when closed
    wxanetAddrInfo *addrInfo;
    uint32_t        addrCount;
    wxnetBLSSLT    *ssl;          // null for a plain connection
    uint16_t        wanted;       // POLLIN or POLLOUT the socket is waited for
    struct pollfd   pfd;
};
// The name the administration interface knows the record by.
typedef wxnetBLConn wxnetBLClient;

// The SSL block of a connection.
struct wxnetBLSSLT {
    qkCallbacksT  callbacks;
    qkosEnvT     *toolkit;
    qkosConT     *ctx;
    qkConfigT     config;       // role 2 (client) and the protocol value
    qkCredentialT cred;
    qktCtxT      *walletCtx;
    qkPersonaT   *persona;
    qkWalletT     wallet;
    uint8_t       walletOpen;
    char         *password;     // stored, never used to open the wallet
    char         *location;
    int32_t       mode;
    uint32_t      protocol;
};

// Results of the calls.
enum : int {
    wxnetBL_OK = 0, wxnetBL_NoMemory = 1, wxnetBL_NoSocket = 2, wxnetBL_NoAddress = 3, wxnetBL_NoConnect = 4,
    wxnetBL_SendFailed = 5, wxnetBL_RecvFailed = 6, wxnetBL_PeerClosed = 7,
    wxnetBL_SSLInit = 100, wxnetBL_SSLContext = 101, wxnetBL_SSLConfigure = 102, wxnetBL_WalletContext = 103,
    wxnetBL_Wallet = 104, wxnetBL_NoPersona = 105, wxnetBL_Credential = 106, wxnetBL_Handshake = 108,
    wxnetBL_BadMode = 113, wxnetBL_SessionCache = 114
};
// SSL modes: 1 no wallet; 2, 3 and 4 the wallet's certificate presented.
enum : int { wxnetBL_NoWallet = 1, wxnetBL_WalletOnly = 2, wxnetBL_WalletOptional = 3, wxnetBL_WalletCert = 4 };
// The wait of one poll, in milliseconds.
enum : int { wxnetBL_PollMs = 60000 };
// The most bytes of a wallet locator, "file:" included.
enum : size_t { wxnetBL_LocatorSize = 4096 };

int wxnet_Initialize_BL_C(int ssl, wxnetBLConn **conn);
int wxnet_SSL_Configure_BL_C(wxnetBLConn *conn, int mode, const char *walletLocation, const char *walletPassword,
                             const char *sslType);
int wxnet_Connect_BL_C(wxnetBLConn *conn, const char *host, int port, int timeoutSeconds);
int wxnet_Connect_WithTimeout(wxnetBLConn *conn, const char *host, int timeoutSeconds);
int wxnet_Send_BL_C(wxnetBLConn *conn, const char *data, size_t *length);
int wxnet_Recv_BL_C(wxnetBLConn *conn, char *buffer, size_t *length);
int wxnet_Conn_Cleanup_BL_C(wxnetBLConn *conn);
int wxnet_Cleanup_BL_C(wxnetBLConn *conn);
// poll() on the connection's socket for the wanted events and POLLHUP: -1
// when poll() fails, else 0.
int wxnet_blocking_poll(wxnetBLConn *conn, int timeoutMs);
int x_wxnet_blocking_wouldblock(void);

// The toolkit's callbacks of the blocking client.
int32_t wxnet_sslRead_Callback_BL(uint32_t size, void *buf, uint32_t *count, void *conn);
int32_t wxnet_sslWrite_Callback_BL(uint32_t size, const void *data, uint32_t *count, void *conn);
int32_t wxnet_sslAlloc_Callback_BL(qkMemBlkT *blk, void *memArg);
int32_t wxnet_sslFree_Callback_BL(qkMemBlkT *blk, void *memArg);
int32_t wxnet_sslRealloc_Callback_BL(qkMemBlkT *blk, size_t newSize, void *memArg);
int32_t wxnet_sslTime_Callback_BL(uint32_t *seconds);

}  // namespace marlposta

#endif
