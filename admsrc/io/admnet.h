// The administration server's sockets: listening sockets, accepted
// connections, the fiber steps that receive, send and gather-write on a
// non-blocking socket (waiting in the poll registry whenever it is not
// ready), and the net-call table that gives every listener protocol name
// its handshake, receive, send and clean-up functions.  The cache server
// reaches its sockets through the transport table on connection records
// that its NetUser threads serve; here a connection is a bare descriptor
// that its fiber reads and writes itself, and what the two share is the
// socket set-up of src/net (swxnetSockOpen and its kin).
#ifndef ADMNET_H
#define ADMNET_H

#include <cstdint>
#include <sys/uio.h>

#include "io/admutil.h"

namespace marlposta {

struct wxnetSSLConnT;

// Outcomes of a step besides a byte count.
enum : int32_t { Net_ErrNetwork = -2816, Net_ErrTimeout = -2817 };
enum : int32_t { Net_ListenBacklog = 20000, Net_MaxIOVectors = 16 };

// The gather-write record: the vectors of the current group and where the
// step has come to.
struct Net_WritevParams {
    int32_t       fd;
    struct iovec *current;
    int32_t       remaining;
    int32_t      *result;
    int32_t       total;
    uint8_t       waited;
    struct iovec  vectors[Net_MaxIOVectors];
    // The connection's SSL state, for a gather write on an SSL listener.
    struct wxnetSSLConnT *sslConn;
};

// The slots of a net-call row; a transaction is the connection's record.
typedef int (*NetHandshakeFn)(int32_t fd, void *trans, int32_t *result, void *sslSetup);
typedef int (*NetRecvFn)(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans);
// With a null buffer, length is a vector count and trans the gather-write
// record.
typedef int (*NetSendFn)(int32_t *result, int32_t fd, const char *buf, int32_t length, void *trans);
typedef int (*NetDirectReadFn)(int32_t fd, char *buf, int32_t size);
typedef int (*NetCleanupFn)(void *trans);
typedef int (*NetPortCleanupFn)(void *port);

struct NetCallT {
    const char      *name;
    int64_t          portType;    // XMLCfg_PortType
    int64_t          reserved;
    NetHandshakeFn   handshake;
    NetRecvFn        recv;
    NetSendFn        send;
    NetDirectReadFn  directRead;
    NetCleanupFn     connCleanup;
    NetPortCleanupFn portCleanup;
};
enum : uint32_t { Net_NetCallRows = 36 };
// 36 rows and a row whose name is null.
extern const NetCallT x_NetCall[Net_NetCallRows + 1];

// The first row whose name equals name in its first n characters, ASCII
// letters compared without case, or null.
const NetCallT *Net_GetNetCall(const char *name, uint32_t n);

int  Net_Init(void);
void Net_ShutDown(void);
// The listening socket of entry index of the handle, or -1 with the
// system's reason in *errText.
int32_t Net_StartListenF(uint16_t port, const wxanetAddrInfo *handle, int32_t index, const char **errText,
                         int32_t *out);
int32_t Net_RawSocketByAddrInfo(const wxanetAddrInfo *handle, int32_t index);
int32_t Net_RawSocketByAddrFamily(int family, int type, int protocol);
// on 1 resumes accepting, 0 pauses it (the socket stays in the poll set).
void    Net_PayAttentionF(int32_t fd, uint8_t on);
int     Net_StopListenF(int32_t fd);
// A connection, non-blocking and close-on-exec, or -1 (errno kept).  A
// descriptor the poll registry has no entry for is closed at once.
int32_t Net_Accept(int32_t fd, wxanetAddr *peer);
int     Net_Close(int32_t fd);
int     Net_OpenExtraPorts(void);
void    Net_CloseExtraPorts(void);

// The fiber I/O starters: each pushes its step on the running fiber; the
// caller's state function then returns, and when the step ends the
// caller resumes with the outcome in *result (bytes, Net_ErrNetwork or
// Net_ErrTimeout).  Non-zero when the step was pushed.
int Net_Raw_Recv_Async(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *context);
int Net_Raw_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, int32_t timeoutSec);
int Net_Raw_Writev_Async(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params);
// The gather-write record made ready for a step over its first count
// vectors: 1, or 0 outside a fiber or for a bad count.
int Net_WritevPrepare(int32_t *result, int32_t fd, int32_t count, Net_WritevParams *params);
int32_t Net_Recv_x(int32_t state, void **ppArg);
int32_t Net_Send_x(int32_t state, void **ppArg);
int32_t Net_Writev_x(int32_t state, void **ppArg);
// CLIENTRECV_TIMEOUT and CLIENTSEND_TIMEOUT in seconds.
int32_t Net_ClientRecvTimeout(void);
int32_t Net_ClientSendTimeout(void);

// The SSL rows' slots (io/admssl.cpp).  A handshake starter takes the
// listener's wxnetSSLSetupT; the receive and send take the SSL state from
// the connection record (or, for a gather write, from the record's
// sslConn).
int SSL_Handshake_AsyncSSL(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSLV3(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSLV2(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSLV3_V2H(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncTLSV1(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSLV1V3(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSLV2V3(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Handshake_AsyncSSL_ALL(int32_t fd, void *trans, int32_t *result, void *setup);
int SSL_Recv_Async30(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans);
int SSL_Send_Async30(int32_t *result, int32_t fd, const char *buf, int32_t length, void *trans);
int SSL_Cleanup30(void *trans);

// The diagnosis I/O log hook; the administration server writes nothing.
int wxutDiagnosisLog(uint32_t side, int32_t fd, const wxanetAddr *peer, uint32_t event, int64_t time,
                     const char *data, int32_t length);
int wxutDiagnosisLogInit(void);

}  // namespace marlposta

#endif
