// Client front end: the HTTP layer's configuration and state, its
// listening ports, request filtering, and the connection state machine.
// INCOMPLETE: the state records and the shutdown hand-shake of the ports
// exist; no port is built or opened yet (HTTP_Configure builds no port
// table), so the server accepts no client.  The real front end grows here
// in place.
#ifndef WXFE_H
#define WXFE_H

#include <atomic>
#include <cstdint>

#include "config/xmlcfg.h"
#include "net/wxnet.h"
#include "threading/wxtd.h"

// The HTTP configuration record.
struct HTTPConfigT {
    int32_t  nMaxConnectCount;   // MAXINBOUNDCONNECTIONS (1 to 32767)
    int32_t  nKeepAliveTimeout;
    int32_t  _DNSResolution;
    int32_t  nNumConnLogFiles;
    struct LogFileInfo **pConnLogFiles;   // access-log file records, global ones first
    uint32_t bAccessLogOn;
    uint32_t bTavrinECIDOn;      // some access log carries the ECID field
};
extern HTTPConfigT g_HTTPConfig;

// Listen states of a port.
enum : uint32_t {
    HTTP_LsnIdle = 0, HTTP_LsnIdleBacklog = 1, HTTP_LsnIdleSuspended = 2,
    HTTP_LsnListening = 3, HTTP_LsnBacklog = 4, HTTP_LsnSuspended = 5,
    HTTP_LsnShuttingDown = 6
};

// One listening port.
struct HTTP_PortInfo {
    char       path[2];            // "/"
    char      *text2;
    uint16_t   port;
    void      *listener;           // the network layer's listener, none until opened
    void      *addrList;
    void      *sslCtx;
    void      *sslCtx2;
    uint32_t   internalBacklog;    // 5 to 4096
    uint32_t   sslEnabled;
    uint32_t   sslProtocol;
    uint32_t   treatAsSsl;
    uint32_t   connCount;          // guarded by the HTTP state's mutex
    uint32_t   portType;           // XMLCfg_PortType; administration ports get none
    uint32_t   listenState;        // guarded by the port mutex
    wxtdMutexT mutex;
    std::atomic<uint32_t> shutdown;  // set when the shutdown was published to the port
};

// The HTTP state record.
struct HTTPStateT {
    wxnetUserT    *netUser;
    HTTP_PortInfo *portsBegin;      // the port table
    HTTP_PortInfo *portsEnd;
    int32_t        nSocketCount;    // ports in the table
    std::atomic<int32_t> nConnectCount;  // changed only under the mutex
    uint32_t       bClosedPorts;
    wxtdMutexT     mutex;           // guards nConnectCount and the ports' counts
    // The process shutdown state (0 running, 1 stop now, 2 orderly,
    // 3 abortive), set once by the thread layer.
    std::atomic<uint32_t> ADITerminationReason;
};
extern HTTPStateT g_HTTPState;

// The Keep-Alive header value and the process id, set by HTTP_ServerInit.
extern char keepAliveField[256];
extern int  mypid;

// 1: the HTTP state is zeroed and its mutex created.
int  HTTP_StateInit(void);
// 1: the process id is recorded and the Keep-Alive value built.
int  HTTP_ServerInit(void);
// 0 when the port records and access logs were built, 1 a log, address or
// SSL context failed, 2 the identity switch failed.
int  HTTP_Configure(uint32_t maxConnections, uint32_t dnsResolution, uint32_t keepAlive,
                    const XMLCfg_ListenerT *listeners, uint32_t listenerCount);
// The network layer's event callback for the listeners.
int  HTTP_NetEvtCB(const wxnetUserEventT *evt);
// 1 when every port listens (still suspended), 0 at the first failure.
int  HTTP_OpenPorts(void);
// Resumes accepting on every opened port.
void HTTP_StartListen(void);
// Marks every port as shutting down, each under its own mutex.
void HTTP_PublishShutdownPorts(void);
// 1 when every port has its shutdown flag set, else 0 (reads no mutex).
int  HTTP_ShutdownAcked(void);
// Closes the access logs and the listeners and frees the port records.
void Http_CleanUp(void);

// Request filtering: 0 when started; the shut-down frees it.
int  wxrfInit(void);
void wxrfShutdown(void);

// ---------------------------------------------------------------------------
// Internal responses: the status lines, common headers and bodies of the
// responses that the server makes itself.
// INCOMPLETE: only what the documents preloaded at start need.  Headers go
// into the cache store's stand-in response record, and no Server header is
// added until the server-token setting exists.
// ---------------------------------------------------------------------------

#include <cstdio>

struct wxcaRespT;
struct wxcaDocBufListT;

// Status and reason phrase of each internal response type (status 0: no
// such type).
struct wxfeiresPhraseT {
    uint32_t    status;
    const char *phrase;
};
enum : uint32_t { wxfeiresTypeCount = 24 };
extern const wxfeiresPhraseT wxfeiresPhrase[wxfeiresTypeCount];

// Status line of the type (its own phrase unless one is given), Date when a
// date source is given, Content-Type (text/html when none is given) and the
// optional Surrogate-Control and Cache-Control headers.  0, or 2 when the
// type is unknown or a header could not be added.
int wxfeiresDraftCommonHdrs(wxcaRespT *resp, const int64_t *dateSource, uint32_t type, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason);
// The body from a NUL-terminated text, in small or document-sized buffers
// as the list is marked; 1.
int wxfeiresDraftBrigadeFromString(wxcaDocBufListT *list, const char *text);
// The body from an open file, read to its end in buffers of bufLen bytes;
// 1, or 0 when reading failed.
int wxfeiresDraftBrigadeFromFile(wxcaDocBufListT *list, FILE *fp, uint32_t bufLen);


// ---------------------------------------------------------------------------
// The request and connection records as the access log reads them.
// INCOMPLETE: only the fields that an access-log line reads; the
// connection state machine that fills them grows here in place.
// ---------------------------------------------------------------------------

#include "logging/wxlg.h"
#include "utl/wxut.h"

struct wxhtreqT;
struct wxcaDocBufListT;
struct wxcaRespT;

// The HTTPTrans part of a request.
struct wxfeHTTPTransT {
    void        *pContent;          // only tested for presence
    wxhtreqT    *pRequest;          // the parsed client request
    // Time stamps; seconds 0 means unset.
    wxdtTimeVal  ttConnStartTime, ttStartTime, ttStartTimeLastByte, ttEndTimeFirstByte, ttEndTime;
    wxdtTimeVal  ttOSStartTime, ttOSStartTimeLastByte, ttOSEndTime, ttOSEndTimeFirstByte;
    wxdtTimeVal  ttReqBlockInFE, ttReqWakeupInFE, ttReqEnqueInBE, ttReqDequeInBE;
};

struct wxfeReqT {
    wxcaDocBufListT *pLocalBufferList;   // carries the response sent; may be absent
    wxfeHTTPTransT   trans;
    int32_t          error;              // fetch result code
    uint32_t         bOSRequestAborted;
    uint32_t         bClientAbortedConn;
    uint32_t         bVindlerCookieSet;  // the monitoring cookie was added to the response
    HTTP_PortInfo   *ppiPort;
    wxtx             fullKey;            // printable full cache key (for logging)
    wxtx             basicKey;           // printable basic cache key (for logging)
    uint32_t         bIsRequestKey;
    uint32_t         bIsBasicKey;
    uint32_t         bRequestFromPeer;
    uint32_t         bRequestToPeer;
    uint32_t         bOwnedHere;         // ownerSlotIndex belongs to this cluster member
    int32_t          ownerSlotIndex;
    wxtx             cacheStatus;        // cache-status annotation
    char            *esiInfo;            // NUL-terminated, may be absent
    int32_t          osIndex;            // negative: none
    char             osAddrText[64];     // remote address of the origin connection
    uint32_t         accessLogSite;      // site number, 0 for none
    wxlgLogSetT      logSet;
    wxmmCtx         *memCtx;
};

struct wxfeCtxT {
    wxfeReqT   req;                 // the client request
    int64_t    nRespBodyLenReal;    // response body bytes sent, -1 unknown
    int64_t    nReqLen;             // request bytes received
    wxcaRespT *localHeaders;        // the client response's local header set, may be absent
    char       localAddrText[64];   // of the client connection; empty when none
    char       remoteAddrText[64];
};

#endif
