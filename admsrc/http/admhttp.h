// incomplete: the administration server's HTTP service is not built yet.
// This stand-in opens the ADMINISTRATION listeners and runs one
// connection fiber per accepted connection: it reads one request with the
// administration server's own message library (http/admht.h), checks the
// client's subnet, hands "/marlpostadmin" and what follows it to the
// request entry and hands every other path to the document server, sends
// the drafted Content (a whole body, one range, or the parts of several)
// or leaves the sending to the CGI relay,
// and closes the connection.  It speaks plain HTTP only: a listener
// configured with SSL is refused, never opened in plain text.  The HTTP state itself (g_HTTPState, HTTP_StateInit) is
// the cache server's, whose termination reason the thread layer keeps.
#ifndef ADMHTTP_H
#define ADMHTTP_H

#include <cstdint>

#include "frontend/wxfe_ires.h"
#include "http/admht.h"
#include "http/content/content.h"
#include "io/admutil.h"
#include "logging/admlg.h"
#include "net/wxnet.h"

struct XMLCfg_ListenerT;
struct Fiber;
struct wxmmCtx;

namespace marlposta {

struct HTTP_AdminPort;
struct Params_Serv_HandleConn;

// Asynchronous reads and writes on a connection.  A read takes (out count,
// socket, buffer, size, time-out in 10-ms ticks, connection) and a write
// (out result, socket, data, length, connection); each answers non-zero
// when it was started: the calling fiber is then blocked and resumes with
// the count or result written (negative on failure, -32 when the client
// has gone, -110 on a time-out).
typedef int (*HTTP_ReadFun)(int32_t *count, int fd, char *buf, uint32_t size, int32_t ticks,
                            Params_Serv_HandleConn *conn);
typedef int (*HTTP_WriteFun)(int32_t *result, int fd, const char *data, uint32_t len, Params_Serv_HandleConn *conn);

// The drafted error page recorded for the connection.
struct HTTP_ErrorRecord {
    uint32_t    first;
    uint32_t    status;
    const char *reason;
    const char *body;
};

// One connection and its request.  The Content comes first.
struct Params_Serv_HandleConn {
    Content            *content;
    wxhtreqT           *request;
    uint32_t            rangeIndex;
    const HTTP_AdminPort *port;
    int32_t             responseMime, responseLanguage, responseEncoding;
    HTTP_ErrorRecord    lastError;
    ContentDraftOutcome draftOutcome;
    uint32_t            sslKind;        // 2: the request came over SSL
    uint32_t            authOutcome;    // set by the credential check
    int                 fd;
    wxanetAddr          clientAddr;
    wxnetBinAddrT       clientBin;
    char                clientText[64];
    uint32_t            localPort;
    wxmmCtx            *memCtx;        // the connection's pool
    wxmmCtx            *reqCtx;        // the request's pool
    Fiber              *fiber;
    char               *recvBuf;
    uint32_t            recvSize;
    uint32_t            held;          // bytes in recvBuf
    char               *body;          // body bytes received with the request
    uint32_t            bodyLength;
    uint64_t            bodyCount;     // body bytes given on so far
    int32_t             ioResult;
    uint32_t            redirects;     // local redirects followed
    uint32_t            cgiOutcome;    // of the last CGI exchange
    uint32_t            contentLength; // of the request body (0 without)
    int64_t             headDeadlineMs;    // the whole head by then (monotonic); 0 before its first byte
    char                authUser[64];  // the user the credential check accepted, "" before
    uint8_t             responseStarted;   // the relay sends the answer
    // a write in progress
    const char         *ioData;
    uint32_t            ioLength, ioDone;
    int32_t            *ioSlot;
    char               *ioBuf;
    uint32_t            ioSize;
    int32_t             ioTicks;       // the read's time-out
    uint32_t            authState;      // 2 refused, 3 accepted by the credential check
    // the event log's view of the connection
    wxlgECID            ecid;
    uint8_t             bECIDSet;
    uint8_t             bEventLogged;
    uint8_t             bCompleteReqInfoLogged;
};

// The states of the connection fiber that other modules return.
enum : int32_t { HTTP_StateCleanup = 19, HTTP_StateSend = 32, HTTP_StateAfterCGI = 34 };

// Builds the port table from the listeners of port type 4
// (ADMINISTRATION) in order; 0 on success.
int HTTP_Configure(uint32_t maxConnections, const XMLCfg_ListenerT *listeners, uint32_t listenerCount);
// Opens the listeners of the port table; only type 4 (ADMINISTRATION) is
// opened in the administration server, whatever the argument.  Non-zero
// when every one is open.
int HTTP_OpenPorts(int portTypes);
// Closes the listeners (the poll registry closes the accepted sockets).
void Http_CleanUp(void);
// The number of ports in the table, and the port number of entry i (the
// bound port, also when the configuration asked for port 0).
uint32_t HTTP_PortCount(void);
uint32_t HTTP_PortNumber(uint32_t i);
// The connection's read and write functions (the argument is the
// connection's net-call entry, here the connection itself).
HTTP_ReadFun  HTTP_GetReadFun(Params_Serv_HandleConn *conn);
HTTP_WriteFun HTTP_GetWriteFun(Params_Serv_HandleConn *conn);
// The response content is ready (the CGI relay sends it itself).
void HTTP_PostGotContent(Params_Serv_HandleConn *conn);
// The request's body bytes that arrived with it: the first piece and the
// total length, null without a body.
const char *wxhtreqGetEntityData(Params_Serv_HandleConn *conn, uint32_t *length);
// The connection's client address admitted by the trusted subnets.
int  wxSecurityValidateClientSubnet(Params_Serv_HandleConn *conn);
// Drafts the connection layer's answer to a refused request (an internal
// response type: wxfeiresBadRequest is 400 "Bad Request", any other 500)
// and answers the state to send it, or the clean-up state.
int32_t Serv_HandleConn_RequestError(Params_Serv_HandleConn *conn, uint32_t kind);

}  // namespace marlposta

#endif
