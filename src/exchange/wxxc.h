// The records of a request's exchange that the layers below the front end
// read: the HTTP configuration and state with the port table, the client
// request record and connection context, and what those embed (the
// chunked-coding decoder's state, the request filters' state).  The front
// end fills and runs them; the access log, the dumps, the shut-down, the
// statistics and the cache read them.
#ifndef WXXC_H
#define WXXC_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "net/wxnet.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

struct wxmmCtx;
struct wxhtreqT;
struct wxhthdrItemT;
struct wxcaDocBufListT;
struct wxbrBrigadeT;
struct wxbrBucketT;
struct XMLCfg_SiteCfgT;
struct wxrfRuleSlotT;
struct wxfeCtxT;

// ---- The chunked transfer coding ------------------------------------------
// The state of the chunked-coding decoder (wxhtchkInit and wxhtchkDecode,
// http/wxht.h, read it): a size line with its CR LF is shorter than
// wxhtchkLineMax, a size at most wxhtchkSizeMax, and wxhtchkTrailerMax
// bounds the trailer section where no setting does.
enum : uint32_t { wxhtchkLineMax = 256, wxhtchkTrailerMax = 16384 };
constexpr int64_t wxhtchkSizeMax = 0x7fffffff;

// Where the next byte of the coded body falls.
enum : uint32_t {
    wxhtchkStSize = 0,          // a chunk-size line
    wxhtchkStData = 1,          // left data bytes of the current chunk
    wxhtchkStDataCR = 2,        // the CR LF after a chunk's data
    wxhtchkStDataLF = 3,
    wxhtchkStTrailer = 4,       // the start of a trailer line (or of the empty line)
    wxhtchkStTrailerName = 5,
    wxhtchkStTrailerValue = 6,
    wxhtchkStTrailerLF = 7,     // the LF of a trailer line
    wxhtchkStTrailerEnd = 8,    // the LF of the empty line that ends the body
    wxhtchkStDone = 9,          // the body is complete
    wxhtchkStBad = 10           // refused; error holds why
};

struct wxhtchkDecT {
    uint32_t state;             // wxhtchkSt*
    int32_t  error;             // the result that refused the body
    int64_t  left;              // data bytes still to come of the current chunk
    uint64_t dataLen;           // data bytes so far (the sum of the chunk sizes)
    uint32_t trailerLen;        // trailer bytes so far
    uint32_t trailerMax;
    uint32_t lineLen;           // bytes of the size line held in line
    char     line[wxhtchkLineMax];
};

// ---------------------------------------------------------------------------
// Rule-hit lists: the rule slots that matched one request (or that a cached
// document passed), in evaluation order.  A list is stamped with the
// generation of the site filter context whose slots it names; a list whose
// stamp is not the site's current generation names freed slots and is never
// read.
// ---------------------------------------------------------------------------

enum : uint32_t { WXRF_HITS_PER_CHUNK = 25 };
struct wxrfHitChunkT {
    wxrfHitChunkT *next;
    wxrfRuleSlotT *slots[WXRF_HITS_PER_CHUNK];
};
struct wxrfHitListT {
    uint32_t       count;
    uint64_t       generation;   // of the site context the slots belong to; 0 empty
    wxrfHitChunkT *next;         // chunks beyond the first
    wxrfRuleSlotT *slots[WXRF_HITS_PER_CHUNK];
};

// The request filters' view of one request (the connection context's rf):
// the connection state machine fills its inputs before the first filter
// pass and resets it with wxrfResetRequest at the start of every request.
struct wxrfReqStateT {
    // Inputs, filled by the connection state machine.
    wxhtreqT            *req;
    const wxnetBinAddrT *clientAddr;
    uint32_t             siteIndex;      // site index; the site count stands for all other sites
    uint32_t             bFromPeer;      // the request came from a cluster peer
    wxmmCtx             *memCtx;         // the request memory context (hit-list chunks)
    wxfeCtxT            *feCtx;          // for the audit record; may be null
    // Filter state.
    uint32_t bPrivilegedClient;
    uint32_t bRequestFilterDenied;
    uint32_t rfDenyAction;
    uint32_t rfPartsMask[wxrfTypeCount];
    uint32_t bRFPreBodyPass;
    uint32_t rfQSResumeIndex;
    uint32_t rfQSWhere;
    uint32_t rfFormatWhere;
    uint32_t rfFormatChecked[4];
    uint32_t rfFormatFailed[4];
    uint32_t bRFFormatChecked;
    uint64_t generation;                 // site context generation of the first pass; 0 none yet
    wxrfHitListT hits;
};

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

// How a client request was served; read by the Server-header annotation,
// the statistics and the logs.
enum wxfeCacheStatusT : uint32_t {
    wxfeCsNone = 0,
    wxfeCsFreshHit = 1,
    wxfeCsStaleServed = 2,
    wxfeCsRefresh = 3,            // this request fetches a newer copy
    wxfeCsExpired = 4,            // this request fetches
    wxfeCsSecuredOrVersioned = 5, // a secured or multi-version document
    wxfeCsSsoNotServable = 6,     // not servable from the cache under single sign-on
    wxfeCsMiss = 7,
    wxfeCsNotCacheable = 8,
    wxfeCsObviousMiss = 9,        // or no key
    wxfeCsCount = 10
};

// Listen states of a port.
enum : uint32_t {
    HTTP_LsnIdle = 0, HTTP_LsnIdleBacklog = 1, HTTP_LsnIdleSuspended = 2,
    HTTP_LsnListening = 3, HTTP_LsnBacklog = 4, HTTP_LsnSuspended = 5,
    HTTP_LsnShuttingDown = 6, HTTP_LsnStateCount = 7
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

// ---------------------------------------------------------------------------
// The request record (Params_Context) and the connection context
// (Params_Serv_HandleConn).  The first fields of each are the ones the
// access log reads; the rest belong to the state machine.
// ---------------------------------------------------------------------------

// Keep-alive decision of a transaction.
enum : uint32_t { wxfeKAUndecided = 0, wxfeKAClose = 1, wxfeKAKeep = 2 };

// The HTTPTrans part of a request.
struct wxfeHTTPTransT {
    void        *pContent;          // only tested for presence
    wxhtreqT    *pRequest;          // the parsed client request
    // Time stamps; seconds 0 means unset.
    wxdtTimeVal  ttConnStartTime, ttStartTime, ttStartTimeLastByte, ttEndTimeFirstByte, ttEndTime;
    wxdtTimeVal  ttOSStartTime, ttOSStartTimeLastByte, ttOSEndTime, ttOSEndTimeFirstByte;
    wxdtTimeVal  ttReqBlockInFE, ttReqWakeupInFE, ttReqEnqueInBE, ttReqDequeInBE;
    uint32_t     keepAlive;         // wxfeKA*
    wxfeCtxT    *pConn;             // back link
};

// Request kinds of the result cell.
enum : uint32_t { wxfeKindUnset = 0, wxfeKindClient = 1, wxfeKindStats = 2, wxfeKindInval = 3, wxfeKindHandoff = 4 };

struct wxfeReqT {
    wxcaDocBufListT *pLocalBufferList;   // carries the response sent; one reference held; may be absent
    wxfeHTTPTransT   trans;
    int32_t          error;              // fetch result code
    uint32_t         bOSRequestAborted;
    uint32_t         bClientAbortedConn;
    uint32_t         bVindlerCookieSet;  // the monitoring cookie was added to the response
    uint32_t         bAddVindlerCookie;  // origin request and response carry the monitoring cookie
    uint32_t         bAppendVindlerFile; // the page gets the monitoring script
    HTTP_PortInfo   *ppiPort;
    wxtx             fullKey;            // printable full cache key (for logging)
    wxtx             basicKey;           // printable basic cache key (for logging)
    uint32_t         bIsRequestKey;
    uint32_t         bIsBasicKey;
    uint32_t         bRequestFromPeer;
    uint32_t         bESIFragmentRequest;  // a cluster member's page-assembly request
    uint32_t         bPeerConfigError;     // a cluster member whose configuration differs
    uint32_t         bRequestToPeer;
    const char      *invVersion;         // invalidation protocol the origin was offered, or null
    // ownerSlotIndex belongs to this cluster member (a single cache owns
    // every document); set as the request ends, for its statistics and
    // its access-log line.
    uint32_t         bOwnedHere;
    int32_t          ownerSlotIndex;
    wxtx             cacheStatus;        // cache-status annotation
    char            *esiInfo;            // NUL-terminated, may be absent
    int32_t          osIndex;            // negative: none
    char             osAddrText[64];     // remote address of the origin connection
    uint32_t         accessLogSite;      // site number, 0 for none
    wxlgLogSetT      logSet;
    wxmmCtx         *memCtx;             // the request memory context (pooled, usage 9)

    // The state machine's part.
    uint32_t        *resultCell;         // [0] request kind, [1] apology kind
    wxfeCtxT        *pPSHC;              // back link to the connection context
    uint32_t         bStateAbort, bConnClosed, bInternalResponse;
    uint32_t         bHaveCompleteResponse;
    uint32_t         nCacheStatus;       // wxfeCacheStatusT
    uint32_t         bHoldsRefreshClaim; // set the document's bInUpdate; no fetch took it over yet
    void            *pColdClaim;         // the claim of a page not stored that this request fetches
    void            *pColdWait;          // the claim this request waits on
    uint32_t         coldWaitGeneration;
    uint32_t         bColdGaveUp;        // the wait for another's fetch ended without its head
    // Released from that wait to fetch on its own: the request was let in
    // long ago and is no new load, so the site's wait queue takes it even
    // when the release filled it.
    uint32_t         bColdReleased;
    // Woken by that fetch and served from the document it stores: the
    // site statistics count a collapsed request when the request ends.
    uint32_t         bColdCollapsed;
    uint32_t         bTunneling;
    // Request body.
    wxmmCtx         *bodyCtx;            // pooled, usage 10
    wxbrBrigadeT    *bodyBrigade;
    wxbrBucketT     *bodyFirst, *bodyCur, *bodyFwd;
    uint64_t         bodyLength;         // Content-Length, or the chunk sizes so far
    uint64_t         bodyReceived;
    uint64_t         bodyForwarded;
    wxhtchkDecT      chunkDec;           // a chunked body's decoder (left: bytes still expected of the chunk)
    uint32_t         bBodyStreamed;
    // Restoring a saved POST body (the restore parameter of the URI).
    uint32_t         bPOSTRestored;      // the request asked for a saved body
    int32_t          rePostMember;       // the cluster member holding it, -1 none
    struct wxpcRecordT *pRePostRecord;   // the saved body's record, taken out (frees with the request)
    uint32_t         compressPolicy;     // the compression policy the lookup found: 0 none, else 1 + its COMPRESS
    uint32_t         bChunkedBody;
    // A statistics request whose subnet and credentials passed on its
    // head, before the body was read.
    uint32_t         bHeadChecked;
    // Site resolution.
    uint32_t         siteIndex;
    int32_t          nAliasIndex;
    uint32_t         bRequestIsSSL;
    uint32_t         bParentSSL;
    const XMLCfg_SiteCfgT *siteCfg;      // never null after resolution
    const XMLCfg_SiteCfgT *accessLogSiteCfg;
    const char      *siteSSLOnlyPrefix;
    uint32_t         clientScheme;       // 3 over an SSL port, else 0
    int16_t          includeDepth;
    CondVar          BEWaitForFECondVar;
    CondVar         *pOSCondVar;
    uint32_t         resultStore[2];     // where resultCell points

    // Cache lookup and origin fetch.  Each document held here is pinned
    // (numReaders raised by one) until the request ends.
    struct wxcaDocT *Master_Document;
    struct wxcaDocT *qDocument;
    struct wxcancEntryT *qNCDoc;        // the request's entry in the non-cacheable table
    struct wxcaVerT *pLocalDocVersions;
    struct wxcaKeyT *pKey;               // composed key (request context), null before the lookup
    struct wxpoReqT *pPoReq;             // population's view of the request
    uint32_t         keyType;
    int64_t          urlHashIndex;
    void            *pOSData;            // the running fetch's context; stale once complete or aborted
    uint32_t         bFrontEndSignaled;
    uint32_t         bRequestBlockedInFE;
    uint32_t         bStateCacheLookUpEntered;
    uint32_t         bThrottled;
    uint32_t         bRequestQueuedInBE;
    uint32_t         bIsAbsEsiURL;
    // The fetch's outcome, set by the population decision and the page
    // assembly: 1 not cached ... 6 cached, 7 POST body captured; 0 until
    // a fetch decides.
    uint32_t         populationType;
    int64_t          OSReqStartTime;
    int32_t          nTimeout;           // receive time-out of the fetch, 0: the configured one
    int32_t          resolvedSitePatternIndex;
    uint64_t         nStreamQueued;      // body bytes of a streamed response put in the send vector
    uint64_t         nStreamSent;        // of those, bytes the client took
    char            *serverAnnotation;   // composed once (request context)
    uint32_t         serverAnnotationLen;
    uint32_t         bAnnotationHasEcid;
    // The annotation of the cluster member that answered a forwarded
    // request (its Server header's, in the request context); null when it
    // gave none.
    char            *peerAnnotation;
    uint32_t         peerAnnotationLen;
    // Single sign-on: the cookies the request carried, whether the cached
    // document needed single sign-on, and the cookie-cache entries it
    // holds (one reference each, dropped at its end).
    uint32_t         ssoCookieCarried;
    uint32_t         ssoRequired;
    uint32_t         ssoGitCookieCarried;
    struct wxssoCCEntryT *ssoEntry;
    struct wxssoCCEntryT *ssoGitEntry;
    // The invalidation parameters of a request of the invalidation port
    // (freed at the request's clean-up), or null.
    struct wxivInvParamsT *invParams;
    // The origin's interim answers (103 and the like) as this server
    // writes them, sent to an HTTP/1.1 client before the final answer
    // (request context); empty when none came.
    wxtx             interimHeads;
};

// The connection's states, from the list that also makes the dispatcher's
// table and the connection fiber's state names.
typedef int32_t wxfeStateT;
enum : int32_t {
#define WXFE_STATE(no, name, text, fn) wxfeSt##name = no,
#include "fiber/wxfe_states.tbl"
#undef WXFE_STATE
    wxfeStDone = 0x7fff, wxfeStAbort = -1
};
// The number of listed states (0 to 47).
inline constexpr int32_t wxfeStateCount = 0
#define WXFE_STATE(no, name, text, fn) + 1
#include "fiber/wxfe_states.tbl"
#undef WXFE_STATE
    ;

// One node of a processor list.
struct wxfeProcNodeT {
    uint32_t       id;
    wxfeProcNodeT *next;
};
struct wxfeProcListT {
    wxfeProcNodeT *head, *tail;
};

// Headers excluded from the client response (by name, case-insensitive).
enum : uint32_t { wxfeMaxExcluded = 16 };
// Nodes of the response's processor lists kept in the connection's record
// (a response needs about eight); more come from the request's memory.
enum : uint32_t { wxfeInlineProcNodes = 16 };
// Local headers added by reference kept in the connection's record (a hit
// adds about five); more come from the request's memory.
enum : uint32_t { wxfeInlineLocalHdrs = 8 };
// The stored headers that forming every response reads.
enum : uint32_t { wxferspKnownServer, wxferspKnownLastModified, wxferspKnownSurrogateControl, wxferspKnownCount };

// The client response's local header set: the headers the cache adds for
// this client, each in place of the stored response's headers of its name
// (Set-Cookie aside), and the status of a partial answer.  A node refers to
// its name and value by their lengths (a value may be a view into the
// stored response); they live at least as long as the request.
struct wxfeLclHdrT {
    wxfeLclHdrT *pNext;
    char        *pName;
    char        *pValue;
    uint32_t     nameLen;
    uint32_t     valueLen;
};
struct wxfeLclSetT {
    wxmmCtx     *pCtx;          // the request's memory
    uint32_t     status;        // 0: the stored response's own
    char        *pReason;
    wxfeLclHdrT *pFirst;
    wxfeLclHdrT *pLast;
    uint32_t     nHdrs;
};
// Numbers written for local headers (Age, Content-Length) kept the same way.
enum : uint32_t { wxfeInlineNumbers = 4, wxfeNumberRoom = 24 };

struct wxfeCtxT {
    wxfeReqT   req;                 // the client request
    int64_t    nRespBodyLenReal;    // response body bytes sent, -1 unknown
    int64_t    nReqLen;             // request bytes received
    wxfeLclSetT *localHeaders;      // the client response's local header set, may be absent
    wxfeLclSetT  localHdrSet;       // the record localHeaders points to, reused by every response
    wxfeLclHdrT  localHdrNodes[wxfeInlineLocalHdrs];
    uint32_t   nLocalHdrNodes;      // of localHdrNodes in the local set now
    char       localNumbers[wxfeInlineNumbers][wxfeNumberRoom];
    uint32_t   nLocalNumbers;       // of localNumbers the local set refers to now
    char       localAddrText[64];   // of the client connection; empty when none
    char       remoteAddrText[64];

    // The state machine's part.
    wxmmCtx       *connCtx;             // pooled, usage 8: the block and the receive buffer
    int32_t        curState;
    uint32_t       mainProc;
    wxfeProcListT  mainList, streamList, endList;
    wxfeProcNodeT *nextProc;
    wxfeProcNodeT  procNodes[wxfeInlineProcNodes];  // reused by every response
    uint32_t       nProcNodes;                      // of procNodes in the lists now
    int32_t        procResult;
    uint32_t       bPipeLine;
    // The connection waits for a request's first bytes with no request
    // record (and no request memory): it is made once they come.
    uint32_t       bReqDeferred;
    uint32_t       nRespHdrsPos;
    uint32_t       bChunkedOutput;
    int64_t        nRespBodyLenFromHeader;
    uint32_t       iccStatus;
    // HTTP authentication (state 19): the user known from the request's
    // credentials, empty when none, and that user's access data.
    char           authUser[128];
    uint64_t       authAclData;
    wxnetiConT    *con;
    uint32_t       transferCount;
    CondVar        OSCondVar;
    WriteV_Params  writevParams;
    char          *pRecvBuf;
    uint32_t       recvBufSize;         // MAXSINGLEHEADERSIZE + up to 2048 (wxfeRecvBufSize)
    uint32_t       bytesHeld;
    uint32_t       bRequestLineSet;
    uint32_t       bFirstRequest;
    uint8_t        bProcessResponseCompleted, bSendResponseStarted, bAccessLogCalled;
    wxnetErrT      netErr;              // of the last network operation; pri non-zero: error
    wxlgReqLogBufT *reqLog;
    uint32_t       bCloseAfterResponse; // framing the connection cannot be trusted after
    // Response building.
    uint64_t       bodyByteCount;
    uint64_t       nRespBytesSent;      // of this response by the sends so far, head included
    char          *respHdrBuf;          // status line and headers (request context)
    uint32_t       respHdrLen;
    // Room that lives as long as the request, in the record itself, for
    // the head and the texts its headers refer to (see wxferspRoom); none
    // (null) where the record has none.
    char          *roomAt;
    uint32_t       roomLeft;
    const char    *excluded[wxfeMaxExcluded];
    uint32_t       excludedLen[wxfeMaxExcluded];   // strlen of each excluded name
    uint32_t       nExcluded;
    uint64_t       excludedBits;    // a bit for each excluded name's length and first letter
    // The excluded names of each bit as a chain: 1 + the index of the
    // latest, then of the one before (0 ends it).  A head is read only
    // while its bit is set, so that clearing the bits clears the chains.
    uint8_t        excludedHead[64];
    uint8_t        excludedNext[wxfeMaxExcluded];
    uint64_t       batchLen;
    uint64_t       reqStartUs;          // microsecond counter at the request's first byte
    // Client certificate header of the request (an accepted one only).
    wxhthdrItemT  *clientCertHdr;
    uint32_t       bCertFromTerminator;
    wxnetBinAddrT  clientAddr, localAddr;
    // Streaming of a body still arriving: the last body buffer put in the
    // send vector and how many of its bytes.
    struct wxcaBufT *streamBuf;
    uint32_t       streamOff;
    // The execution-context id of the connection's request in hand, when
    // an access log or the event log carries it (connection memory), and
    // the request's host and original URI for it (views of the parsed
    // request, which lives in the request's memory as long as they do).
    wxlgECID      *pECID;
    wxtx           ecidHost, ecidUri;
    // The streamed body's chunks are all out without their end, so the
    // monitoring script can follow as one more chunk (ids 7 and 14).
    uint8_t        bLastChunkTrimmed;
    void          *pPPC;                // the page assembly of the request, or null
    // The stored lists whose parse trees the page assembly walks (the
    // page's, its cached fragments'): one reference each, given back with
    // the assembly, so that a tree and the body it points into outlive a
    // fetch of the document made meanwhile.  Kept in the request memory.
    struct wxfeTreeRefT *pEsiTreeRefs;
    // Debug text and HTML comment in front of the body: their buffers
    // (request context, made when filled) and their entries in the send
    // vector, 0 when the response has none.
    char          *mqdBuf, *hcBuf;
    uint32_t       mqdLen, mqdCap, mqdSlot;
    uint32_t       hcLen, hcCap, hcSlot;
    // The request filters' view of the request (armed once its site is
    // resolved, disarmed when its filter statistics are counted).
    wxrfReqStateT  rf;
    // Compression of the body on its way out (processors 15 and 16): the
    // response's own record (never the document's lists), whether the
    // body is being compressed, whether the stream started, and the last
    // output bucket put in the send vector.
    struct wxcoFrontendCompressT *pFeCompress;
    uint32_t       bCompressing;
    uint32_t       bCompressStarted;
    void          *pCompLastBkt;
    // Bytes the monitoring script adds to a streamed body (its
    // Content-Length grows by them).
    uint64_t       nExtraBytes;
    // The cookie cache's view of the connection (SSL client connections
    // with the cookie cache on; connection context), or null.
    struct wxccConnT *ccConn;
    // The conferencing hand-off of the connection (connection context), or
    // null; once the socket was handed over the network layer's record is
    // gone and con is null.
    struct wxpdConnT *pd;
    uint32_t       magic;               // wxfeCtxMagic
};
inline constexpr uint32_t wxfeCtxMagic = 0xacedfe01u;

// A text view of a constant text.
inline wxtx wxfeTx(const char *s, uint32_t n) { return wxtx{n, const_cast<char *>(s)}; }

typedef wxfeCtxT Params_Serv_HandleConn;
typedef wxfeReqT Params_Context;

// The block of one client connection: the fiber, then the context.
struct wxfeConnBlockT {
    Fiber    fiber;
    wxfeCtxT ctx;
};

// The starting values of a request record beyond its zeros (no alias, no
// saved POST's member, no resolved site pattern, no origin server, the
// result cell in its own store): every new or reset record, the
// connection's and the internal fetches' alike.
void    wxfeReqStartValues(wxfeReqT *req);

#endif
