// The administration server's HTTP service, the listening side: the
// port table of every configured listener (sockets only for the
// ADMINISTRATION ones), the accept step the poll loop calls and the count
// of open connections.  Each accepted connection runs the front end's
// connection fiber (frontend/admfe.h).  It speaks plain HTTP only: a
// listener configured with SSL is refused, never opened in plain text.
// The connection count, bClosedPorts and the termination reason live in
// the cache server's HTTP state record (g_HTTPState), which the thread
// layer's shutdown reads.  The port table is this server's own: a record
// holds its listening descriptors, net-call row and SSL set-up and is
// served by the poll loop, where the cache server's port record (in
// exchange/wxxc.h) holds the network layer's listener and listen states.
#ifndef ADMHTTP_H
#define ADMHTTP_H

#include <cstdint>

#include "frontend/admfe.h"
#include "http/wxht.h"
#include "http/content/content.h"
#include "io/admssl.h"
#include "io/admutil.h"
#include "logging/admlg.h"
#include "net/wxnet.h"

struct XMLCfg_ListenerT;
struct Fiber;
struct wxmmCtx;
struct timeval;

namespace marlposta {

struct Params_Serv_HandleConn;
struct NetCallT;
struct wxanetAddrInfo;

// The HTTP settings.
struct _HTTPConfig {
    int32_t       nMaxConnectCount;    // MAXINBOUNDCONNECTIONS
    int32_t       nKeepAliveTimeout;   // 0 here: a receive then waits CLIENTRECV_TIMEOUT
    int32_t       _DNSResolution;      // nothing acts on it
    int32_t       nNumConnLogFiles;    // access-log file records
    LogFileInfo **logFiles;            // global access logs first, then the sites'
    uint8_t       bAccessLogging;      // ACCESSLOGDIR ENABLED
    // The event log's ECID attribute is on, or an access log records the
    // request's execution-context id: every connection keeps one.
    uint8_t       bTavrinECIDOn;
};
extern _HTTPConfig g_HTTPConfig;

// Listening states of the server.
enum : int32_t { HTTP_Accepting = 3, HTTP_AtLimit = 5 };

// The listening side's own part of the HTTP state; the connection count,
// the port count, bClosedPorts and the mutex are those of the shared HTTP
// state record (g_HTTPState), which the thread layer's shutdown reads.
struct HTTP_ListenStateT {
    void   *portsBegin;          // HTTP_PortInfo records
    void   *portsEnd;
    int32_t ePayingAttention;    // HTTP_Accepting or HTTP_AtLimit (0 before the ports open)
    int32_t pausedPorts;
};
extern HTTP_ListenStateT g_HTTPListenState;

// One configured listener.  Only ADMINISTRATION listeners get sockets.
struct HTTP_PortInfo {
    char                    path[2];          // "/"
    wxanetAddrInfo         *addrList;
    uint32_t                addrCount;        // at most 2
    int32_t                 validSockets;
    int32_t                 sockets[2];       // -1 unused; valid ones first
    uint16_t                port;
    char                   *netCallName;      // PORTTYPE, then SSLENABLED for an SSL listener
    const XMLCfg_ListenerT *listener;
    uint32_t                treatAsSsl;
    const NetCallT         *netCall;
    int32_t                 payingAttention;  // 1 accepting, 0 paused
    uint32_t                connCount;
    uint32_t                boundPort;        // the port listened on (the system's choice for 0)
    int32_t                 statsRow;         // ConnStatsXIndex
    uint8_t                 opened;
    // Resting after accept() found no descriptor free, until the tick.
    uint8_t                 restUntilSet;
    int32_t                 restUntil;
    // The listener's SSL set-up (an SSL listener only), which its
    // handshakes are run with.
    wxnetSSLSetupT          sslSetup;
};

// Reads and writes on a connection: the receive and send slots of its
// net-call row.  A read takes (out count, socket, buffer, size, time-out
// in seconds, 0 for CLIENTRECV_TIMEOUT, connection) and a write (out
// result, socket, data, length, connection); each answers non-zero when
// it was started: the calling state function then returns, and the fiber
// resumes with the count written or Net_ErrNetwork / Net_ErrTimeout.
typedef int (*HTTP_ReadFun)(int32_t *count, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *conn);
typedef int (*HTTP_WriteFun)(int32_t *result, int32_t fd, const char *data, int32_t len, void *conn);

// The states of the connection fiber that other modules return.
enum : int32_t {
    HTTP_StateCleanup = wxfeStCleanupRequest, HTTP_StateSend = wxfeStAboutToSendHeader, HTTP_StateAfterCGI = wxfeStGotContent
};

// Builds the port table, one record per configured listener; 0 on
// success, 1 no memory, 2 an address not resolved (15101) or no net-call
// row for the listener (11318).
int HTTP_Configure(uint32_t maxConnections, int32_t dnsResolution, int32_t keepAliveTimeout,
                   const XMLCfg_ListenerT *listeners, uint32_t listenerCount);
// Opens the ADMINISTRATION listeners (the only ones this server opens);
// state is the listening state to take.  Non-zero when every one is open.
int HTTP_OpenPorts(int32_t state);
// The poll loop's calls: one connection of a readable listening socket
// (1 when one was taken), and the count check after each pass.
int  HTTP_Serve(int32_t fd);
void HTTP_CheckConnectCount(void);
void HTTP_PayAttention(HTTP_PortInfo *port, int32_t on);
// Stops listening (codes 4 and 5 spare the administration ports); safe
// before or after Http_CleanUp, which also frees the port table.
void HTTP_ClosePorts(int32_t code);
void Http_CleanUp(void);
// Counts an ended connection out; at the limit, ports paused for it
// resume.
void HTTP_ReleaseConnection(Params_Serv_HandleConn *conn);

// The table of open connections: a connection enters it when it is
// accepted, before its fiber starts, and leaves it before its socket is
// closed.  When more than MAXINBOUNDCONNECTIONS are listed, each new
// connection's first state makes room once, by the one that costs the
// administrator least to lose: a TLS connection without a ClientHello
// after a few seconds, else the connection whose request head (or TLS
// handshake) has been awaited longest (an idle kept-alive connection
// included, the new one itself when it is the oldest), else the oldest
// one whose request arrived but that never authenticated.  An
// authenticated request under way never gives way.  The one chosen has
// its socket shut down: its fiber sees the end of the stream and ends as
// a client that left would.
enum : uint8_t { HTTP_RoomHandshake = 1, HTTP_RoomHead = 2, HTTP_RoomBusy = 3 };
void HTTP_RoomEnter(Params_Serv_HandleConn *conn);
void HTTP_RoomLeave(Params_Serv_HandleConn *conn);
void HTTP_RoomPhase(Params_Serv_HandleConn *conn, uint8_t phase);
// Makes room for conn when the table is over its limit: 1 when there is
// room (or another gave way), 0 when conn itself is to be closed (nothing
// else can give way, conn is the oldest, or it was chosen before).
int  HTTP_RoomMake(Params_Serv_HandleConn *conn);
// Authenticated requests under way on other connections than conn: what
// the overload answer counts.  A connection still sending its head, or
// one that never passed the credential check, is not counted.
int32_t HTTP_RoomBusyAuthenticated(const Params_Serv_HandleConn *conn);
// The plain rows' receive and send functions.
int HTTP_Recv_Async(int32_t *result, int32_t fd, char *buf, int32_t size, int32_t timeoutSec, void *trans);
int HTTP_Send_Async(int32_t *result, int32_t fd, const char *buf, int32_t length, void *record);
// KEEPALIVE_TIMEOUT: how long a kept-open connection waits for its next
// request (0: no connection is kept open).
uint32_t HTTP_KeepAliveSeconds(void);
// The port record i of the table (null beyond its end).
HTTP_PortInfo *HTTP_PortAt(uint32_t i);
// 1 when the port has no valid listening socket.
int HTTP_PortInfo_Invalid_Socket(const HTTP_PortInfo *port);
// The number of ports in the table, and the port number of entry i (the
// bound port, also when the configuration asked for port 0).
uint32_t HTTP_PortCount(void);
uint32_t HTTP_PortNumber(uint32_t i);
// The connection's read and write functions, looked up by its port's
// net-call name; null when no row matches.
HTTP_ReadFun  HTTP_GetReadFun(Params_Serv_HandleConn *conn);
HTTP_WriteFun HTTP_GetWriteFun(Params_Serv_HandleConn *conn);
// The response content is ready (the CGI relay sends it itself).
void HTTP_ContentReady(Params_Serv_HandleConn *conn);
// The request's body in one piece (NUL-terminated) and its length, null
// without a body; a body the body states read into several buffers is
// joined once, in the request's pool.
const char *HTTP_RequestBody(Params_Serv_HandleConn *conn, uint32_t *length);
// The connection's client address admitted by the trusted subnets.
int  wxSecurityValidateClientSubnet(Params_Serv_HandleConn *conn);
// Drafts the internal response of the kind (wxfeiresK*) for a refused
// request and answers the state that sends it, or the clean-up state.
int32_t HTTP_RequestError(Params_Serv_HandleConn *conn, uint32_t kind);

}  // namespace marlposta

#endif
