// The administration server's SSL: the set-up of a listener's toolkit
// handle and wallet, the SSL steps of a connection (handshake, receive,
// send, gather write, clean-up) over the same non-blocking sockets and
// poll registry as the plain steps, the toolkit's callbacks, and the
// process-wide session cache with its collector fiber.
//
// The toolkit (quesk) never touches a socket: it calls sslRead_CB and
// sslWrite_CB, which move what the socket takes at once and record the
// direction it would block in; the step then waits in the registry and
// calls the toolkit again.  Everything here runs on the MainService thread
// (the steps, the toolkit calls and the callbacks they make, the
// collector), or on the start-up and clean-up path before and after the
// fibers.
//
// Beside the network layer's SSL (net/ssl), where a NetUser thread's
// socket events drive the handshake over a raw receive buffer and each
// context keeps its sessions under its mutex, a connection here is fiber
// steps over the one poll registry, the callbacks move bytes on the socket
// themselves, and one session list serves every context.  What both make
// alike (credential, configure, strong list, the toolkit's memory and
// time, the wallet locator) is the network layer's.
#ifndef ADMSSL_H
#define ADMSSL_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "quesk/quesk.h"

struct XMLCfg_WalletT;
struct Fiber;
struct wxlib_dList;

namespace marlposta {

struct Net_WritevParams;

// The SSL set-up of a listener, or of the whole server (the origin-server
// wallet); cleared to zero before use.
struct wxnetSSLSetupT {
    qkosEnvT             *toolkit;     // null when not initialised
    qktCtxT              *walletCtx;
    qkPersonaT           *persona;
    const XMLCfg_WalletT *wallet;      // location and password
    qkWalletT             qkWallet;
    qkConfigT             config;      // role and protocol value
    qkCredentialT         cred;
    int32_t               clientCertMode;   // 0 none, 1 required, 2 optional
    uint32_t              flags;
};
enum : uint32_t { wxnetSSL_Configured = 1u << 0, wxnetSSL_StrongOnly = 1u << 2 };

// The SSL state of one connection.
struct wxnetSSLConnT {
    qkosConT       *ctx;        // null until the handshake step creates it
    wxnetSSLSetupT *setup;
    int32_t         fd;
    int32_t         direction;  // set by the I/O callbacks: 0 none yet, 1 read, 2 write
    uint32_t        progress;   // bytes the I/O callbacks moved since the step cleared it
    uint32_t        received;   // bytes read from the peer so far (0: not even a hello)
};
enum : int32_t { wxnetSSL_DirNone = 0, wxnetSSL_DirRead = 1, wxnetSSL_DirWrite = 2 };

// The handshake starters' protocol values are the network layer's
// (WXNETSSL_VER_... in net/wxnet.h, the toolkit's numbering).

// The connection record's SSL field and its disposition, as the owner of
// the record (the HTTP service) keeps them: the field's address, and 1
// when the connection closes after this response.
extern wxnetSSLConnT **(*wxnetSSLConnOf)(void *trans);
extern int (*wxnetSSLClosing)(void *trans);

// ---- The toolkit's callbacks, shared with the blocking client (the time
// is the network layer's wxnetsslTimeCB) ----
int32_t sslRead_CB(uint32_t size, void *buf, uint32_t *count, void *conn);
int32_t sslWrite_CB(uint32_t size, const void *data, uint32_t *count, void *conn);
int32_t sslAlloc_CB(qkMemBlkT *blk, void *memArg);
int32_t sslFree_CB(qkMemBlkT *blk, void *memArg);
int32_t sslRealloc_CB(qkMemBlkT *blk, size_t newSize, void *memArg);

// ---- The session cache ----
// One entry: copies of the id and the data, and when it was last used.
struct wxSSLSessionT {
    uint32_t idLen;
    uint8_t *id;
    uint32_t dataLen;
    uint8_t *data;
    int64_t  lastUse;
};
extern wxlib_dList *wxSSLSessionsList;
// The collector's bound of entries visited in one run.
enum : uint32_t { SSLSession_GCBatch = 300 };
// Seconds the collector sleeps after a run, and when the list is empty.
enum : int64_t { SSLSession_GCSleep = 10, SSLSession_GCIdleSleep = 50 };
// The clock of the session cache: time() unless a test sets it.
extern time_t (*wxSSLSessionClock)(void);
int32_t sslAddSession_CB(uint32_t idLen, const uint8_t *id, uint32_t dataLen, const uint8_t *data, void *list);
int32_t sslGetSession_CB(uint32_t idLen, const uint8_t *id, qkSessDataT *out, void *list);
int32_t sslDeleteSession_CB(uint32_t idLen, const uint8_t *id, void *list);
// Creates the list (once); 1, or 0 without memory.
int  SSLSession_CreateList(void);
// Starts the collector fiber: 0, or -1.
int  SSLSession_StartGCFiber_x(void);
// The collector's state function; its argument is &wxSSLSessionsList.
int32_t SSLSessionGC_FiberFunc_x(int32_t state, void **ppArg);
// One run of the collector over the list at now: the entries visited, and
// in *sleepSeconds how long the fiber then sleeps.
uint32_t SSLSession_CollectOnce(wxlib_dList *list, int64_t now, int64_t *sleepSeconds);

// ---- Set-up ----
// The password a wallet that does not open without one is tried with:
// TAVRIN_SSL_DEFAULT_WALLET_PASSWORD, else "quandor".
const char *wxnet_DefaultWalletPassword(void);
int  wxnet_SSLInitialize(wxnetSSLSetupT *setup);
int  wxnet_SSLOpenWallet(wxnetSSLSetupT *setup, uint8_t origin);
int  wxnet_CreateSSLCiphers(void *ignored);
int  wxnet_SSLCtxConfigure(wxnetSSLSetupT *setup, int32_t role, int32_t protocol);
void wxnet_SSLCloseWallet(wxnetSSLSetupT *setup);
void wxnet_SSLDeinitialize(wxnetSSLSetupT *setup);
const char *GetDefaultWalletLocation(void);
int  wx_GetNormalizedWRL(const char *location, char *buf, uint64_t size, uint64_t *needed);
// The protocol words a listener may not be configured with ("SSLV2",
// "SSLV3" and their mixtures): 1 for such a word.
int  wxnet_SSLWordRefused(const char *word);
// Fills the callback table the toolkit is initialised with.
void wxnet_SSLFillCallbacks(qkCallbacksT *cbs);

// ---- The steps ----
int SSL_Cleanup(wxnetSSLConnT **holder, uint8_t skipClose);
int SSL_Raw_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, int32_t timeoutSec,
                       wxnetSSLConnT *conn);
int SSL_Raw_Writev_Async(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params);
int32_t SSL_Handshake_x(int32_t state, void **ppArg);
int32_t SSL_Recv_x(int32_t state, void **ppArg);
int32_t SSL_Send_x(int32_t state, void **ppArg);
int32_t SSL_Writev_x(int32_t state, void **ppArg);

}  // namespace marlposta

#endif
