// The records of a request's exchange that the layers below the front end
// and the back end read: the HTTP configuration and state with the port
// table, the client request record and connection context, the origin
// fetch's context with its routing request and connection information,
// and what those embed (the chunked-coding decoder's state, the request
// filters' state), and the client response's local header set with the
// functions that fill and read it.  The front end and the back end fill
// and run them; the access log, the dumps, the shut-down, the statistics,
// the cache and the origin-server layer read them, and the cache's Server
// header adds to the local set.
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

// ---------------------------------------------------------------------------
// The HTTP configuration and state, and the port table.  The front end
// builds and changes them (HTTP_Configure and the port functions of
// frontend/wxfe.h) after HTTP_StateInit below.
// ---------------------------------------------------------------------------

// The HTTP configuration record.
struct HTTPConfigT {
    int32_t  nMaxConnectCount;   // MAXINBOUNDCONNECTIONS (1 to 32767)
    int32_t  nKeepAliveTimeout;
    int32_t  _DNSResolution;
    int32_t  nNumConnLogFiles;
    struct LogFileInfo **pConnLogFiles;   // access-log file records, global ones first
    uint32_t bAccessLogOn;
    uint32_t bTavrinECIDOn;      // some access log carries the ECID field
    // Some access log shows the request's execution-context header (the
    // ECID field or cs() of an id header).
    uint32_t bEcidHeaderInAccessLog;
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
// 1: the HTTP state is zeroed and its mutex created.  Both programs start
// their ports from it.
int HTTP_StateInit(void);
// The 400 body for a request that names no virtual host this server has,
// whichever road (a request, an OS request, a hand-off) and whichever
// program finds it.
extern const char x_InvalidHost[];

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
    uint32_t         coldFillGeneration; // the claim's release at the stored head, while the body arrives
    void            *pColdWait;          // the claim this request waits on
    uint32_t         coldWaitGeneration;
    uint32_t         bColdGaveUp;        // the wait for another's fetch ended without its head
    // The fetch this request waited for (of a page not stored, or filling
    // a document) failed with this result: its answer is this one's.
    uint32_t         waitedFetchResult;
    uint32_t         fillWaitRound;      // the document's fill round the wait began in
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
    uint32_t         bOriginTlsRefused;  // no origin was live, the last one refused in the TLS handshake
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
    // A request whose head the NetUser thread that received it parsed and
    // then handed over: its parsed record (null: none), in the request
    // memory it was made in, which the request takes as its own; and
    // where the bytes after the head start in the receive buffer.
    // bHeadHanded: the request in hand came so, its head is not parsed
    // again.
    wxhtreqT      *pHandedRequest;
    uint32_t       handedRestAt;
    uint32_t       bHeadHanded;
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
    uint32_t       bFetchRefused;       // only-if-cached kept a fetch of its page's assembly from the origin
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

// ---------------------------------------------------------------------------
// The origin fetch's records: its routing request and connection
// information (the origin-server layer's routing and connection entry
// read and write them), its result codes, states and context.
// ---------------------------------------------------------------------------

struct wxosSessionT;
struct wxosWaitQueueT;
struct XMLCfg_OriginServerBindingT;
struct wxhtresT;
struct wxcaBufT;
struct wxcaDocT;

// The request facts that routing and the connection entry read, and the
// outputs they write for the fetch (the fetch context fills and keeps one).
struct wxosRouteReqT {
    const char *host;                 // as stored in the request; null when none
    const char *uri;                  // normalised URI
    const char *siteName;
    int32_t     siteIndex;            // position among the configured sites; = count: none
    int32_t     siteNumber;           // 1..N configured, 0 the default site record
    const XMLCfg_OriginServerBindingT *binding;   // the site's origin binding or null
    int32_t     slot;                 // ownership slot 0..100, -1 none
    int32_t     postRestoreMember;    // member holding a saved POST body, -1 none
    int32_t     postRestore;          // the restore marker
    int32_t     cacheStatus;        // wxfeCacheStatusT
    int32_t     hasClientCertHeader;
    int32_t     hasClientCertSession;
    int32_t     keepLocal;            // the front end keeps the request local
    int32_t     schemeFixed;
    int32_t     originHttps;
    int32_t     configError;          // the last member reply reported a mismatch
    int32_t     pageAssemblyMode;     // a fragment fetch started with the matching mode
    // The host of a fragment fetch comes from the page's own markup (the
    // page assembly sets it).  Without it the dynamic origin is never used:
    // a client never steers the cache's connections.
    int32_t     hostFromMarkup;
    int32_t     isRetry;              // a transparent retry (tried set present)
    // The member a forwarded request failed at (garbage, a time-out): the
    // one retry goes to the owner the document has without it.
    int32_t     memberFailedOver;
    int32_t     failedMember;
    // The fetch of a request that waited for another's fetch of its page
    // and was released to fetch on its own: it queues even past the
    // queue's limit, which the release of a whole crowd at once fills,
    // rather than be refused after it waited.
    int32_t     pastQueueLimit;
    wxosWaitQueueT *pastLimitQueue;   // the queue that counts this fetch among its pastLimit, or null
    uint64_t    triedMask;            // origins tried (bit per index below 64)
    const char *cookieHeader;         // the request's Cookie header text, or null
    const char *sessionValue;         // the session value for the site's definition, or null
    int32_t     sessionFromCookie;
    char        sessionBuf[1024];     // sessionValue's text when the fetch filled it
    // Outputs.
    int32_t     sitePattern;
    int32_t     routedToMember;
    int32_t     queued;
    int64_t     queueSec, queueUsec;
    int32_t     wxRouting;            // "WX-ROUTING" value to send, -1 none
    int32_t     rePostFailed;         // "Tavrin-Marlpost-RePOST: UID=failed-restore" to send
    int32_t     bound;                // session-bound
    char        routingCookie[512];   // the request's new routing-cookie value, "" none
    char        setCookie[640];       // the Set-Cookie for the client, "" none
};

// The connection information of one fetch.
struct wxosConnInfoT {
    wxnetiConT    *connection;
    int32_t        state;            // wxosConn*
    int32_t        recordIndex;
    int32_t        sitePattern;
    int32_t        server;
    int32_t        generation;
    wxosSessionT  *sessionEntry;
    int32_t        retryMode;        // 0, 1 failed over, 2 resend after 508
    int32_t        connKind;         // 1 origin, 6 member
    int32_t        sessionBound;
    int32_t        boundServer;
    uint32_t       keepAlive;        // seconds
    uint32_t       conId;
    int32_t        resends;          // 508 answers resent (at most one)
    int32_t        clientFetch;
    int32_t        lastFailedOver;   // the previous attempt ended in a fail-over
    int32_t        unreached;        // 1 + the last server a connect of the fetch failed to, 0 none
    uint32_t       unreachedTls;     // 1 when that connect failed in its TLS handshake (the server refused)
    uint32_t       result;           // recorded result / completion error
    wxnetErrT      err;
    wxosRouteReqT *req;
    void          *dynEntry;         // the derived-site entry of a dynamic connect
};

// Fetch results of the backend range (the status table holds their texts).
enum : uint32_t {
    wxbeRcUnknown = 1024, wxbeRcBadArgs = 1025, wxbeRcSendFail = 1026, wxbeRcRecvFail = 1027,
    wxbeRcPrematureClose = 1028, wxbeRcHttpStatus = 1029, wxbeRcSslHandshake = 1031, wxbeRcAbort = 1032,
    wxbeRcCreateRequest = 1033, wxbeRcTunnelAuth = 1036, wxbeRcTunnelBad = 1037, wxbeRcSendTimeout = 1038,
    wxbeRcRecvTimeout = 1039, wxbeRcEsiParse = 1040, wxbeRcClientAborted = 1041, wxbeRcEsiAborted = 1042
};

// The fetch states (wxbeFetchStateT); the value a state returns is the next.
enum : int32_t {
#define WXBE_STATE(no, name, text, fn) wxbeSt##name = no,
#define WXBE_TUNNEL_STATE(no, name, text) wxbeSt##name = no,
#include "fiber/wxbe_states.tbl"
#undef WXBE_TUNNEL_STATE
#undef WXBE_STATE
    wxbeStAbort = -1, wxbeStDone = 0x7fff
};
// The number of the fetch's own states (0 to 17), which its dispatcher
// serves; the tunnel's follow them.
inline constexpr int32_t wxbeStateCount = 0
#define WXBE_STATE(no, name, text, fn) + 1
#define WXBE_TUNNEL_STATE(no, name, text)
#include "fiber/wxbe_states.tbl"
#undef WXBE_TUNNEL_STATE
#undef WXBE_STATE
    ;

// Body framing of the origin's response as reception reads it.
enum : uint32_t { wxbeFrameNone = 0, wxbeFrameLength = 1, wxbeFrameChunked = 2, wxbeFrameClose = 3 };

struct wxcaDocBufListT;
struct wxcaDocT;

struct wxbeCtxT {
    uint64_t         sendTimeUs;
    uint32_t         bNegotiateEsi;
    uint32_t         bEnvDocument;
    uint32_t         bVodeInline;
    uint32_t         bFragmentTask;
    uint32_t         bScFetch;        // a secure-caching fetcher's request: no decisions of its own
    void            *pTaskPool;
    int32_t          nTaskSlot;
    uint32_t         esiDecision;
    uint32_t         bFromPeer;
    int32_t          nHdrBytes;       // bytes held in the header buffer
    int32_t          nBufFree;
    int32_t          nHdrBufSize;
    int64_t          nTotalReceived;  // headers included
    wxcaDocBufListT *pDocBufList;     // the list being filled
    char            *pHdrBuf;         // the header receive buffer
    wxcaBufT        *pRecvBuf;        // the body buffer the next receive fills (not yet linked)
    uint32_t         bWaitersReleased;
    wxfeReqT        *pReq;
    Fiber           *pStarterFiber;
    char            *pRePostKey;      // the private key a POST was announced with (fetch memory), or null
    char            *pReqHdrBuf;
    uint32_t         nReqHdrLen;
    char            *pConnectText;
    uint32_t         nConnectLen;
    wxosConnInfoT    connInfo;
    wxosRouteReqT    route;
    uint32_t         nLastIoBytes;
    char            *pTunnelBuf;
    int32_t          nTunnelFree;
    int32_t          nTunnelHave;
    wxcaDocBufListT *pValidatorBufList;
    uint32_t         result;
    wxnetErrT        netErr;
    uint32_t         bAbortRequested;
    uint32_t         bDechunked;
    uint32_t         surrogateFeatures;
    uint32_t         ruleCompress;       // the deciding caching rule's COMPRESS (0 DEFAULT, 1 YES, 2 NO)
    uint32_t         savedFeatures;      // the list's features while a parsed redirect stands in for them
    uint32_t         bRedirectParsed;
    // Where the response-header state goes on once the synchronous
    // invalidation it pushed has finished (wxbeResume*; 0: from the start).
    uint32_t         byHeadersResume;
    void            *pRedirectTree;      // a fragment redirect's template (in the page's memory), or null
    wxmmCtx         *pMemCtx;
    uint32_t         nHdrBufGrowth;
    uint32_t         bStream;
    uint32_t         bRealTimeStream;
    uint32_t         bCompress;
    uint32_t         bThrottleReported;
    uint32_t         bMaxSizeHandled;
    // Reception.
    wxhtresT        *pRes;            // the parsed response head
    uint32_t         status;
    uint32_t         framing;         // wxbeFrame*
    int64_t          contentLength;   // announced, -1 none
    int64_t          bodyReceived;    // body bytes as sent by the origin (framing included)
    int64_t          bodyStored;      // body bytes kept (framing removed)
    wxhtchkDecT      chunkDec;        // a chunked body's decoder
    uint32_t         bHeadDone;
    uint32_t         bSawInterim;
    uint32_t         bCacheable;      // population accepted the response
    uint32_t         bBodyToCache;    // the body goes into the cached document
    uint32_t         bNoBody;
    uint32_t         bHeadSent;       // a client's HEAD that nothing will store went to the origin as HEAD
    uint32_t         bCloseConn;      // the connection must not be reused
    uint32_t         bRangeDisabled;
    wxcaDocT        *pDoc;            // the cached document filled, pinned
    // Request body sending.
    struct wxbrBucketT *pSendBkt;
    uint32_t         nSendOff;
    uint64_t         nBodySent;
    struct wxbrBrigadeT *pSendBody;   // the body the head announced, and its length
    uint64_t         nSendBodyLen;
    // The sub-machine of the proxy tunnel.
    int32_t          tunnelState;
    uint32_t         bComplete;       // the response is whole; the clean-up tells the requester
    uint32_t         bStaleRetried;   // sent once more after a kept connection failed unanswered
    char            *pRetryValue;     // "Tavrin-Retry" of the failed origin, for the next (fetch memory)
    // A page-assembly fragment: the record the response goes to, the
    // page's memory, and the function that fills the record and signals
    // the page's pool (called once, at the end).
    void            *pFragRec;
    void            *pFragMemCtx;
    void           (*pfnFragDone)(wxbeCtxT *ctx, int ok);
    // Compression of the stored body: the record (with its pooled
    // context while one is held), whether the monitoring snippet goes
    // with the body, and the identity length of a compressed body.
    struct wxcoBackendCompressT *pCompress;
    uint32_t         bAppendMonitoring;
    // The document's own version this fetch marked pending (the request's
    // pLocalDocVersions then points to it), or null.
    struct wxcaVerT *pPendingVersion;
    uint32_t         magic;
};
inline constexpr uint32_t wxbeCtxMagic = 0xbe0fe7c4u;
enum : uint32_t { wxbeResumeConfirmed = 1, wxbeResumeDecided = 2 };

// One block: the fiber's control area, then the context.
struct wxbeBlockT {
    Fiber    fiber;
    wxbeCtxT ctx;
};

// ---- The client response's local header set --------------------------------
// The headers the cache adds for this client (wxfeLclSetT, in the
// connection's record), the room that lives as long as the request, the
// stored response's headers excluded from the answer and the Server token
// (exchange/wxxc_local.cpp).  The front end's response, the cache's
// Server header and the access line read and write them.
int  wxferspAddLocalHeader(wxfeCtxT *ctx, const char *name, const char *value);
// The same without copies, for a name and value that outlive the request
// (literals, process-wide texts, text in the request's own memory) and
// are written whole before they are added: the node keeps their lengths.
int  wxferspAddLocalHeaderRefLen(wxfeCtxT *ctx, const char *name, size_t nl, const char *value, size_t vl);
// Inline, so that a literal's length is known when compiled.
inline int wxferspAddLocalHeaderRef(wxfeCtxT *ctx, const char *name, const char *value)
{
    if (!name || !value) return 2;
    return wxferspAddLocalHeaderRefLen(ctx, name, __builtin_strlen(name), value, __builtin_strlen(value));
}
// Room for a number's decimal digits and their NUL (wxfeNumberRoom bytes)
// that lives as long as the local header set: in the connection's record
// for the first few, else in the request's memory; null without memory.
char *wxferspNumberRoom(wxfeCtxT *ctx);
// len bytes (len + 1 at most 2 GiB) that live as long as the request: from
// the record's own room while it has enough, else from the request's
// memory; null without memory.
char *wxferspRoom(wxfeCtxT *ctx, uint64_t len);
void wxferspExcludeLen(wxfeCtxT *ctx, const char *name, size_t nl);
// ASCII case folding of a header name's letter (header names are ASCII;
// no locale is consulted).
inline uint32_t wxferspFold(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u | 0x20u : u;
}
// The one of 64 chains an excluded name is kept in: by its length and its
// folded first letter.
inline uint32_t wxferspNameSlot(uint32_t folded, size_t nl)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(folded) * 7u + nl) & 63u);
}
// Puts a name that is not excluded yet at the head of its chain; the
// caller has made sure there is room.
inline void wxferspExcludeAt(wxfeCtxT *ctx, const char *name, size_t nl, uint32_t slot)
{
    const uint64_t bit = uint64_t{1} << slot;
    const uint32_t i = ctx->nExcluded++;
    ctx->excludedNext[i] = (ctx->excludedBits & bit) ? ctx->excludedHead[slot] : 0;
    ctx->excludedHead[slot] = static_cast<uint8_t>(i + 1);
    ctx->excludedBits |= bit;
    ctx->excludedLen[i] = static_cast<uint32_t>(nl);
    ctx->excluded[i] = name;
}
// Inline, so that a literal name's length and chain are known when
// compiled: a name whose chain is empty cannot be excluded yet and goes in
// at once; one whose chain holds names is looked for there first.
inline void wxferspExclude(wxfeCtxT *ctx, const char *name)
{
    const size_t nl = __builtin_strlen(name);
    const uint32_t slot = wxferspNameSlot(wxferspFold(name[0]), nl);
    if ((ctx->excludedBits & (uint64_t{1} << slot)) || ctx->nExcluded >= wxfeMaxExcluded) {
        wxferspExcludeLen(ctx, name, nl);
        return;
    }
    wxferspExcludeAt(ctx, name, nl, slot);
}
int  wxferspIsExcluded(const wxfeCtxT *ctx, const char *name);
// Whether the name (nl bytes, c0 its folded first letter) is among the
// excluded of its chain.
int  wxferspExcludedInSlot(const wxfeCtxT *ctx, const char *name, size_t nl, uint32_t c0, uint32_t slot);
// Whether a name of that length is excluded: the set of lengths and first
// letters settles most names at once (inline, where the name is at hand);
// the others are compared with the names of their slot only.
inline int wxferspExcludedLen(const wxfeCtxT *ctx, const char *name, size_t nl)
{
    const uint32_t c0 = wxferspFold(name[0]);
    const uint32_t slot = wxferspNameSlot(c0, nl);
    if (!(ctx->excludedBits & (uint64_t{1} << slot))) return 0;
    return wxferspExcludedInSlot(ctx, name, nl, c0, slot);
}
// The set's first header of that name (any case), or null.
const wxfeLclHdrT *wxferspFindLocal(const wxfeLclSetT *lcl, const char *name);

// The status line the client gets instead of the response's own (in the
// local header set); 0, or 3 out of room.
int wxferspSetLocalStatus(wxfeCtxT *ctx, uint32_t status, const char *reason);
// The Server token of the configured level, or null for none.
const char *wxferspServerToken(void);

#endif
