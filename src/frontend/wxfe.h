// Client front end: the HTTP layer's configuration and state, its
// listening ports, request filtering, and the connection state machine
// that runs one fiber per client connection from the first byte to the
// sent response.
#ifndef WXFE_H
#define WXFE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "net/wxnet.h"
#include "threading/wxtd.h"
#include "wxrf.h"

// The Keep-Alive header value and the process id, set by HTTP_ServerInit.
extern char keepAliveField[256];
extern int  mypid;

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
// Destroys the client ports' SSL contexts, once the network layer has
// stopped and no connection names them any more.
void HTTP_DestroySslContexts(void);

// Request filtering: 0 when started; the shut-down frees it.
int  wxrfInit(void);
void wxrfShutdown(void);

// ---------------------------------------------------------------------------
// Internal responses: the status lines, common headers and bodies of the
// responses that the server makes itself.
// Headers go into the list's response record (wxhtresT).
// ---------------------------------------------------------------------------

#include <cstdio>

struct wxhtresT;
struct wxcaDocBufListT;

// Status and reason phrase of each internal response type (status 0: no
// such type).
struct wxfeiresPhraseT {
    uint32_t    status;
    const char *phrase;
    const char *body;     // default body, may be absent
};
#include "frontend/wxfe_ires.h"
extern const wxfeiresPhraseT wxfeiresPhrase[wxfeiresTypeCount];

// Status line of the type (its own phrase unless one is given), Date when a
// date source is given, Content-Type (text/html when none is given) and the
// optional Surrogate-Control and Cache-Control headers.  0, or 2 when the
// type is unknown or a header could not be added.
int wxfeiresDraftCommonHdrs(wxhtresT *resp, const int64_t *dateSource, uint32_t type, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason);
// The body from a NUL-terminated text, in small or document-sized buffers
// as the list is marked; 1.
int wxfeiresDraftBrigadeFromString(wxcaDocBufListT *list, const char *text);
// The body from an open file, read to its end in buffers of bufLen bytes;
// 1, or 0 when reading failed.
int wxfeiresDraftBrigadeFromFile(wxcaDocBufListT *list, FILE *fp, uint32_t bufLen);


// ---------------------------------------------------------------------------
// The request record (Params_Context) and the connection context
// (Params_Serv_HandleConn) are the exchange's (exchange/wxxc.h); the
// state machine's functions over them follow.
// ---------------------------------------------------------------------------

#include "cache/wxca.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"

struct wxhtreqT;
struct wxcaDocBufListT;
struct wxbrBrigadeT;
struct wxbrBucketT;
struct XMLCfg_SiteCfgT;
struct wxfeCtxT;

// ---- Ports and connections -------------------------------------------------
void HTTP_ClosePorts(void);
void HTTP_NewConCB(wxnetiConT *leader, wxnetiConT *con, void *port);
// Moves the port's row of the connection statistics (ConnStatsX) with its
// connection count, by +1 or -1; called under the HTTP state's mutex,
// which makes it the row's one writer.
void HTTP_ConnStatsCount(const HTTP_PortInfo *p, int32_t delta);
wxfeConnBlockT *Serv_HandleConn_Fiber(wxnetiConT *con, HTTP_PortInfo *port);
void FreeBigFiber_x(Fiber *fiber);
void Serv_HandleConn_NetError(uint32_t port, const wxnetErrT *err, const char *context, int bytesReceived,
                              int firstRequest);
// 12 when the internal response was drafted, 21 when drafting failed.
int32_t Serv_HandleConn_RequestError(wxfeReqT *req, uint32_t type, const char *body);
// HTTP/1.1 or later on the request line; an absent version is not.
// Inline: every answer asks it, and a hit must not pay a call for it.
inline int x_IsVersion11(const wxhtreqT *hr)
{
    const wxhtvsnT *v = hr ? wxhtreqGetHttpVersion(hr) : nullptr;
    return v && (v->major > 1 || (v->major == 1 && v->minor >= 1));
}
int  wxfeMapRudSslVersionStr(const char *text, uint32_t *code);
int  wxfeMapRudAuthTypeStr(const char *text, uint32_t *code);

// ---- The state machine -----------------------------------------------------
int32_t wxfeStateMachineFiber(int32_t state, void **ppArg);
int32_t wxfeStateInitConnection(wxfeCtxT *ctx);
int32_t wxfeStateAuthenticateConnection(wxfeCtxT *ctx);
int32_t wxfeStateInitRequest(wxfeCtxT *ctx);
int     wxfeInitReqParams(wxfeCtxT *ctx, int pipelined);
// The request record of a connection that waited for the request's bytes
// without one (bReqDeferred): made as wxfeInitReqParams makes it, after
// the wait, keeping the wait's result and the id given before it.
int     wxfeInitWaitedRequest(wxfeCtxT *ctx);
// The same for a request whose head a NetUser thread parsed and handed
// over (pHandedRequest): the record takes that parsed request and the
// request memory it lies in, and its head is not parsed again
// (bHeadHanded).  0 when it could not be made (the memory is freed).
int     wxfeTakeHandedRequest(wxfeCtxT *ctx);
// The connection's execution-context id for its next request (a new id,
// timed from the end of the request before), as every request after the
// first gets it; and the request's taking of it (or of the client's).
void    wxfeNextRequestEcid(wxfeCtxT *ctx);
void    wxfeTakeEcid(wxfeCtxT *ctx, wxhtreqT *hr);
// The take of a request whose "ECID-Context" header nothing reads (no
// access log shows it, the request goes to no server): the id is final
// as wxfeTakeEcid makes it, its wrap string is left due and no header is
// added (1); where the take could end otherwise, wxfeTakeEcid's (0).
int     wxfeTakeEcidUnshown(wxfeCtxT *ctx, wxhtreqT *hr);
void    wxfeErrorProcessMsg(uint32_t type);
// A trace dump of the transition to the state (diagnostic event 97).
void    wxfetd(int32_t state);
// Gives the connection back to the counts (once).
void    wxfeCountOutConnection_x(wxfeCtxT *ctx);
// Per-connection settings read from the configuration.
uint32_t wxfeMaxSingleHeader(void);
// The receive buffer's bytes past the longest line: as many as fit the
// connection's segment, from wxfeRecvSlackMin up to wxfeRecvSlack.
enum : uint32_t { wxfeRecvSlack = 2048, wxfeRecvSlackMin = 1024 };
// The receive buffer's size for that longest line, given the room left
// in the connection's segment (wxmmGetPoolRoom) once the block is in it.
uint32_t wxfeRecvBufSize(uint32_t maxSingle, uint32_t room);
uint32_t wxfeClientRecvTimeout(void);
// The time a request head has from its first byte (CLIENTHEADER_TIMEOUT).
uint32_t wxfeClientHeaderTimeout(void);
uint32_t wxfeClientSendTimeout(void);
uint32_t wxfeKeepAliveTimeout(void);
// The largest request body accepted (413 above it).
uint64_t wxfeMaxRequestBody(void);
// The largest body a request of the port type may send: the statistics
// and invalidation ports take far smaller messages than the client port.
uint64_t wxfeMaxPortBody(uint32_t portType);
// Starts a receive of len bytes into buf with the time-out; the state to
// return (next when pending or done, 20 on an immediate failure).
int32_t wxfeRecv(wxfeCtxT *ctx, char *buf, uint32_t len, uint32_t timeoutSec, int32_t next);
// The next receive of a body that streams to the origin (state 30).
int32_t wxfeRecvStreamedBody(wxfeCtxT *ctx);

// Reception (states 4, 6, 7, 18, 19).
int32_t wxfeStateReceiveRequestHeaders(wxfeCtxT *ctx);
int32_t wxfeStateDoneReceiveRequestHeaders(wxfeCtxT *ctx);
int32_t wxfeStateDoneReceiveRequest(wxfeCtxT *ctx);
int32_t wxfeStateDoneStatsReq(wxfeCtxT *ctx);
int32_t wxfeStateCheckHttpAuthentication(wxfeCtxT *ctx);
int     wxfeCheckForPingRequestHeader(wxfeReqT *req);
void    wxfeRemoveFragmentID(wxfeReqT *req);
int     wxfeIsObviousMiss(wxfeReqT *req);
// A client's HEAD is answered with the head the GET of its target gets
// (the length of an assembled page, the framing of a compressed one): the
// request goes on as that GET, to the store and to the origin, and its
// answer leaves without the body.  The method it came with stays its
// original, for the access log and for wxfeHeadOnly.
void    wxfeHeadAsGet(wxhtreqT *hr);
// 1 for a client's HEAD whose answer will not be stored (an obvious miss:
// no key, or a copy it may not have): the origin is asked for the head
// alone, as the client asked, while the front end forms the GET's head.
int     wxfeHeadNotStored(const wxfeReqT *req);
// 1 when the request came as HEAD: its answer is the head alone.
int     wxfeHeadOnly(const wxhtreqT *hr);
// 1 when the client asks for a stored answer only (Cache-Control
// only-if-cached): nothing is fetched for it from an origin.
int     wxfeOnlyIfCached(wxfeReqT *req);

// Request body (states 26 to 31).
int32_t Serv_HandleConn_DoSentContinue(wxfeCtxT *ctx);
int32_t Serv_HandleConn_DoGetChunkedBody(wxfeCtxT *ctx);
int32_t Serv_HandleConn_DoGetNextChunk(wxfeCtxT *ctx);
int32_t Serv_HandleConn_DoGetEntityHeaders(wxfeCtxT *ctx);
int32_t Serv_HandleConn_DoGetEntityBody(wxfeCtxT *ctx);
int32_t Serv_HandleConn_DoGotEntityBody(wxfeCtxT *ctx);

// Cache lookup and origin fetch (states 8 to 11).
int32_t wxfeStateLookupCache(wxfeCtxT *ctx);
int32_t wxfeStateStartBackendStream(wxfeCtxT *ctx);
int32_t wxfeStateStartBackend(wxfeCtxT *ctx);
int32_t wxfeStateGetResponseFromBackend(wxfeCtxT *ctx);
int32_t Serv_ReturnApologyPage(wxfeReqT *req, uint32_t kind);
// 1281 found, 1282 not found.
int     wxfeCacheComposeKeyAndLookup(wxfeReqT *req);
// 0 serve, 1 fetch, 2 wait, 3 miss, 4 copy versions.
int     wxfeCacheMakeServeDecision(wxfeReqT *req);
void    wxfeCacheGetCacheDocumentBuffer(wxfeReqT *req);
int32_t wxfeLookupCacheAsync(int32_t state, void **ppArg);
// Releases every document, key and version copy the request holds.
void    wxfeosReleaseRequestDocs(wxfeReqT *req);
// A page that is not stored is fetched once for the requests that miss
// it meanwhile (GET, no record of it as not cacheable): one fetch per key
// the lookup built, the variant's full key under a master, else the
// basic key.
// wxfeColdFillJoin: 1 when the request now waits on its fiber for another
// request's fetch (it calls wxfeColdFillWoken when it runs again), else 0,
// with the claim taken when nobody fetches the page.  wxfeColdFillWoken: 1
// when the wait ended without a head: its own wait timed out (bColdGaveUp,
// answered with the time-out apology) or the fetch failed
// (waitedFetchResult, answered as that fetch's requester is); else 0 and
// it looks again.  wxfeColdFillDecided: the fetch's head is decided
// (wxcaFill* outcomes) or the fetch failed, with the result its waiters
// are answered by (0: a failure of the fetch's own, such as its client
// leaving, after which a waiter fetches instead).  wxfeColdFillLeave: the
// request ends.
int     wxfeColdFillJoin(wxfeReqT *req);
int     wxfeColdFillWoken(wxfeReqT *req);
void    wxfeColdFillDecided(wxfeReqT *req, uint32_t outcome, uint32_t failedResult);
void    wxfeColdFillLeave(wxfeReqT *req);
// The second entry of the lookup state: 0, or 2306 for a document that
// only page assembly may use.
int     wxfeDoneLookupCache(wxfeCtxT *ctx);
// The next state for a protected cached document: 12 serve it, 10 ask the
// origin, or the refusal's.
int32_t wxfeEvaluateAclForProtectedDoc(wxfeCtxT *ctx);
// 1 when the site's origins can take more requests (the site pattern is
// kept in resolvedSitePatternIndex), else 0.
int     wxfeIsServiceAvailableForSite(wxfeCtxT *ctx);
// 1 when the query of the URI may name a saved POST body.
int     wxfeHasRePOSTParamInURL(wxfeReqT *req);
// Turns a request naming a saved POST body back into that POST.
void    wxfeRestorePOST(wxfeReqT *req);

// Page assembly (states 32 to 45).
int     wxfeIsEsiDocument(const wxfeCtxT *ctx);
// Who processes the page's markup: 1 the surrogate further down, 2 this
// cache, 3 nobody on the way.
uint32_t wxfeEsiNegotiate(const wxfeCtxT *ctx);
// The surrogate features the request's client announced in its
// Surrogate-Capability, when the client is a surrogate the configuration
// trusts (a cluster member, or an address of the secure subnet's list);
// 0 for any other client, which is answered as one that announced none.
uint32_t wxfeTrustedSurrogateFeatures(const wxfeReqT *req);
int32_t wxfeStateEsi(wxfeCtxT *ctx, int32_t state);
// 1 while fragment fetches still run (the fiber then waits), else 0 with
// the assembly's records released.
int32_t wxfeEsiCleanup(wxfeCtxT *ctx);

// Response decision and sending (states 12 to 16).
int32_t  wxfeStateMakeDecisionFromResponseHeaders(wxfeCtxT *ctx, int again);
uint32_t wxfeSelectMainResponseProcessor(wxfeCtxT *ctx, uint32_t *iresType);
int      HandleKeepAlives(wxfeHTTPTransT *trans, wxhtresT *resp);
int32_t  wxfeStateProcessResponse(wxfeCtxT *ctx, int32_t state);
int32_t  wxfeStateProcessResponseStream(wxfeCtxT *ctx);
int32_t  wxfeStateSendResponse(wxfeCtxT *ctx);
// The main processors in order and the head over the response they made,
// for the fiber and for a hit served on a NetUser thread alike:
// wxfeStSendResp when the send vector holds the whole answer (or its first
// round), else the state the fiber goes to.
int32_t  wxfeFormResponse(wxfeCtxT *ctx, int32_t state);
// The send vector's first batch (its bytes; *more 1 when batches follow),
// the response counted as started; and, after each send, what it moved
// counted (transferCount) as the response's bytes sent.
uint64_t wxfeStartSending(wxfeCtxT *ctx, uint32_t *more);
void     wxfeCountSent(wxfeCtxT *ctx);

// Response processors.
typedef int32_t (*wxfeRespProcFn)(wxfeCtxT *ctx);
struct wxfeRespProcT {
    uint32_t       id;
    wxfeRespProcFn fn;
    AsyncStateFn   asyncFn;
    uint32_t       mode;
};
enum : uint32_t { wxfeRespProcCount = 32 };
// Processor ids, by name.
enum : uint32_t {
#define WXFE_PROC(id, name, fn) name = id,
#include "wxfe_procs.tbl"
#undef WXFE_PROC
};
extern const wxfeRespProcT wxfeRespProcessors[wxfeRespProcCount];
uint64_t wxfeCountBufferLengthInIOVector(wxfeCtxT *ctx);
// Processors of the older cache tags (3), the debug text (8, 9), the HTML
// comment (10, 11), Surrogate-Control (22, 31), the inter-cache header
// (23) and the no-cache headers (30).
int32_t wxfeProcessZividuveVezResponse(wxfeCtxT *ctx);
int32_t wxfeProcessReserveMQDebug(wxfeCtxT *ctx);
int32_t wxfeProcessPrependMQDebug(wxfeCtxT *ctx);
int32_t wxfeProcessReserveHTMLComment(wxfeCtxT *ctx);
int32_t wxfeProcessPrependHTMLComment(wxfeCtxT *ctx);
int32_t wxfeProcessAddSurrogateControlHdr(wxfeCtxT *ctx);
int32_t wxfeProcessAddNoCacheSurrogateControlHdr(wxfeCtxT *ctx);
int32_t wxfeProcessQuenvarControlHdr(wxfeCtxT *ctx);
int32_t wxfeProcessAddNoCacheHdrs(wxfeCtxT *ctx);
// For the decision: forgets the slots of an earlier response; whether the
// response gets the debug text, the HTML comment (ires: the internal
// response type chosen, 0 for none); the Surrogate-Control directives
// that decide what a surrogate further down is told.
void wxfeprocResetSlots(wxfeCtxT *ctx);
int  wxfeprocWantsDebugInfo(wxfeCtxT *ctx, wxhtresT *resp, uint32_t ires);
int  wxfeprocWantsHtmlComment(wxfeCtxT *ctx, wxhtresT *resp, uint32_t ires);
struct wxfeSurrDirT {
    uint32_t storePost, secureView, version;
};
void wxfeprocSurrogateDirectives(wxfeCtxT *ctx, wxhtresT *resp, wxfeSurrDirT *out);

// End of request and connection (states 17, 20 to 24).
int32_t wxfeStateDoneSendResponse(wxfeCtxT *ctx);
int32_t wxfeStateCleanupRequest(wxfeCtxT *ctx);
int32_t wxfeStateCleanupRequestDone(wxfeCtxT *ctx);
int32_t wxfeStateCleanupConnection(wxfeCtxT *ctx);
int32_t wxfeDoneCleanupConnection(wxfeCtxT *ctx);
int     wxfeCloseConnection(wxfeCtxT *ctx);
int32_t wxfeCleanupConnection(wxfeCtxT *ctx);
void    wxfeKillReqParams(wxfeCtxT *ctx);
int32_t wxfeLogRequestAsync(wxfeCtxT *ctx);
// The end of a request as every road counts it: its end time and the site
// statistics of a client request; the access-log lines it is owed
// (wxfeWantsLogLines), offered to each of its logs, 1 once every log took
// its line (first: the request's logs are picked first), 0 while one
// waits for room; then the request filters' and caching rules' counts.
void    wxfeCountRequestEnd(wxfeCtxT *ctx);
int     wxfeWantsLogLines(const wxfeCtxT *ctx);
int     wxfeLogRequestLines(wxfeCtxT *ctx, int first);
void    wxfeCountRequestRules(wxfeCtxT *ctx);

// ---- Request filters on the road -------------------------------------------
// Each pass returns 0 when the request may go on, 1 when a filter denied it
// (*next is then the state to go to: the drafted refusal, or the clean-up
// with the connection closed).  Client requests only; routing-only caches
// filter nothing.
int  wxfeFilterHeaders(wxfeCtxT *ctx, int32_t *next);        // headers done, site resolved
int  wxfeFilterBeforeCacheHit(wxfeCtxT *ctx, int32_t *next); // before serving from the cache
int  wxfeFilterBeforeOrigin(wxfeCtxT *ctx, int32_t *next);   // before the origin request
// A request body of that length (or the chunks so far) that the body
// filters would have to read beyond their limit: refused with 400.
int  wxfeFilterBodyTooLong(wxfeCtxT *ctx, uint64_t length, int32_t *next);
// End of request: counts the rules the request matched and disarms.
void wxfeFilterCount(wxfeCtxT *ctx);

// ---- End-user monitoring on the road ----------------------------------------
// After the cache lookup: the request's bAddVindlerCookie from the policy
// and the decision known for the document found.
void wxfeEumLookupDone(wxfeCtxT *ctx);
// The response decision's step: 1 when the monitoring script goes with
// this response (bAppendVindlerFile decided for a fetched page).
int  wxfeEumAppendScript(wxfeCtxT *ctx, wxhtresT *resp);
// Response processors 12, 13, 14, 25 and 27.
int32_t wxfeProcessReserveVindler(wxfeCtxT *ctx);
int32_t wxfeProcessAppendVindler(wxfeCtxT *ctx);
int32_t wxfeProcessAppendVindlerToChunk(wxfeCtxT *ctx);
int32_t wxfeProcessVindlerCookieHdr(wxfeCtxT *ctx);
int32_t wxfeProcessModifyContentLengthHdrByDelta(wxfeCtxT *ctx);

// ---- Cookie cache on the road (SSL client connections) -----------------------
// Request received, site resolved, before the cache key: redeems a session
// parameter and adds the session's cookies.
void wxfeProcessCookiesCache(wxfeCtxT *ctx);
// Connection end: the connection's hold on its record goes.
void wxfeccConnClosed(wxfeCtxT *ctx);

// ---- Conferencing hand-off (states 5 and 25) ---------------------------------
// Request line consumed: 1 when the request is a hand-off (next state 5),
// left: the received bytes the parser has not consumed.
int     wxfeHandoffIsRequest(wxfeCtxT *ctx, uint32_t left);
// 1 when a parsed request on that port goes to the conferencing hand-off
// (a GET under its prefix); changes nothing.
int     wxfeHandoffIsTarget(wxhtreqT *hr, const HTTP_PortInfo *port);
int32_t wxfeStateHandoffDesc(wxfeCtxT *ctx);
int32_t wxfeStateCleanupHandoff(wxfeCtxT *ctx);

// ---- The response as it goes out ------------------------------------------
// The status line and headers of the response, with the local headers and
// without the excluded ones, written as one buffer in the request context.
// The response they read is the list's response record (wxhtresT), read
// only: a hit on a NetUser thread forms its head from a published record
// that other threads read at the same time.  The local header set they
// add is the exchange's (exchange/wxxc.h).
//
// The value of the first header named by which (wxferspKnown...) in
// resp, or null: a look-up by the header's type, which writes nothing.
inline const wxtx *wxferspStoredHeader(wxfeCtxT *ctx, wxhtresT *resp, uint32_t which)
{
    (void)ctx;
    static constexpr uint32_t types[wxferspKnownCount] = {wxhtH_Server, wxhtH_LastModified, wxhtH_SurrogateControl};
    if (!resp || which >= wxferspKnownCount) return nullptr;
    return wxhtresGetHeaderValue(wxhtresFindHeader(resp, types[which]));
}
// 0 with ctx->respHdrBuf and respHdrLen set, 3 out of room.
int  wxferspBuildHeaders(wxfeCtxT *ctx, wxhtresT *resp);
// The same head from lines already formed: head (the status line and the
// stored lines that go out), the first nOwn local headers, then tail (the
// other lines and the blank line).  0, or 3 out of room.
int  wxferspBuildAround(wxfeCtxT *ctx, const char *head, uint32_t headLen, uint32_t nOwn, const char *tail,
                        uint32_t tailLen);

// ---- Site resolution, URI rewriting, user-agent mapping ---------------------
int wxfevhResolveSiteNameAndConfig(wxfeReqT *req);
const XMLCfg_SiteCfgT *wxfevhUndefinedSite(void);
// The site of an absolute URL (with its host and path): its host with the
// scheme's default port, its path without parameters or query; the
// undefined site when none matches.  ctx is not read.
const XMLCfg_SiteCfgT *wxfevhResolveSiteAlias_wxhturl(void *ctx, const wxhturlT *url);
// The host a cache key names for a request of this host (as a Host header
// or a URL gives it) and path: the host of the site they resolve to,
// through any of its aliases, else the host itself lower-cased with the
// port (the scheme's default when it names none), as an ordinary request
// of them is keyed.  The site's own text or a copy in ctx, either
// NUL-terminated; empty when the host cannot be normalised or the copy
// not made.
wxtx wxfevhKeyHost(const wxtx *host, const wxtx *path, int ssl, wxmmCtx *ctx);
int wxfeurwtRewriteURI(wxfeReqT *req);
// 1 when a rewrite rule applies to the request's URI; changes nothing.
int wxfeurwtRuleApplies(const wxfeReqT *req);
void wxfeuampUserAgentMap(wxfeReqT *req);

// ---- Internal responses ------------------------------------------------------
// 0 drafted (or a site's page attached), 2 a header could not be set.
int wxfeiresDraftResp(wxfeReqT *req, uint32_t type, int xml, const char *text);
int wxfeiresErrorResp(wxfeReqT *req, uint32_t type, const char *text);
uint32_t    _wxfeiresGetStatusNum(uint32_t type);
const char *_wxfeiresStatusToPhrase(uint32_t type);

// ===========================================================================
// Byte ranges and conditional requests: the range processor (id 5), the
// validation of If-None-Match, If-Modified-Since, If-Match and
// If-Unmodified-Since, the If-Range check and the drafting of 304 and 412.
// Everything runs in the connection's fiber on the MainService thread; the
// range list a processor call fills is its own until the call returns.
// ===========================================================================

// One byte range of the body, both ends included.
struct wxferangeT {
    uint64_t start;
    uint64_t end;
};
// At most 299 ranges are accepted; the 300th fails the request.
enum : uint32_t { wxferangeMaxRanges = 300 };
struct wxferangeListT {
    wxferangeT range[wxferangeMaxRanges];
    uint32_t   count;
};
// What the Range headers ask for.
enum : int32_t {
    wxferangeWhole = 0,          // no usable range: the whole document with 200
    wxferangePartial = 1,        // the list holds the ranges, disjoint, in the order first asked
    wxferangeUnsatisfiable = 2,  // 416
    wxferangeFailed = -1         // malformed Range header or too many ranges: ignored, sent whole
};

// Reads every Range header of the request against an entity of entityLen
// bytes (negative: unknown, which gives wxferangeWhole).  Overlapping
// ranges are merged, and a set whose lengths add up to more than the
// entity is answered whole.
int32_t wxferangeParse(wxhtreqT *hr, int64_t entityLen, wxferangeListT *out);
// Response processor 5: 0, 2 for a header that cannot be set or a range
// the body does not hold, 3 when a buffer is refused.  A Range header that
// cannot be used gets the whole document with 200.
int32_t wxfeProcessRangeResponse(wxfeCtxT *ctx);
// 0 serve normally, 1 not modified (304), 2 precondition failed (412).
// creationTime: the document's creation in wall-clock seconds (0 unknown);
// fetchTick: the statistics tick at which this request's own origin fetch
// started (0 when none was started).
int wxfeFrontendValidation(wxhtreqT *hr, wxhtresT *resp, int64_t creationTime, int64_t fetchTick);
// The main processor of a complete document: 5 when the ranges can be
// answered from it (GET, HTTP/1.1 or later, status 200, not compressed, a
// Range header and an If-Range that holds), else 2.
uint32_t wxferangeSelectMain(wxfeCtxT *ctx);

// Compression for the client.  A document stored gzip-compressed goes as
// it is to a client that takes gzip; any other client gets a copy of its
// own, decompressed (the shared document is never changed): 0 nothing to
// do, 1 the gzip form goes to the client, 2 the stored body does not
// decompress.
int      wxfeCompressServeIdentity(wxfeCtxT *ctx);
// The decompressed copy of a list this cache stored compressed, for a
// reader that needs the plain body (a page that includes it): 0 with *out
// null when the list is not such a copy, 0 with *out a reference of the
// caller's, or 2 when the stored body does not decompress.
int      wxfeCompressIdentityList(wxcaDocBufListT *l, wxcaDocBufListT **out);
// A list whose body this cache compressed and whose body has a context
// of its own, given its plain body back in place of the compressed one
// (with its head's length and coding), before its fill ends: 0, or 2 when
// it keeps the compressed body.
int      wxfeCompressDropCopy(wxcaDocBufListT *l);
// The gzip form's ETag, weak, in the local header set: 0, or 2.
int      wxfeCompressWeakETag(wxfeCtxT *ctx);
// 1 when the client accepts the gzip coding (RFC 9110, section 12.5.3: a
// "gzip" or "x-gzip" token, or "*", without q=0).
int      wxfeClientAcceptsGzip(wxhtreqT *hr);
// The client's part of the compressibility facts: the request is given,
// whether it takes gzip and, for one that does, its browser.
void     wxfeCompressClientFacts(wxhtreqT *hr, struct wxcoFactsT *f);
// 1 when an assembled page is to be compressed on its way out (the site,
// the client and the response allow it).
int      wxfeCompressChoose(wxfeCtxT *ctx);
// Processors 15 and 16.
int32_t  wxfeProcessInitializeCompress(wxfeCtxT *ctx);
int32_t  wxfeProcessCompressResponse(wxfeCtxT *ctx);
// The send state's question: 1 while the fiber waits for a compression
// context (it must then wait for nothing else).
int      wxfeCompressWaitingForContext(const wxfeCtxT *ctx);
// End of a response: the compression record and its output freed.
void     wxfeCompressEndResponse(wxfeCtxT *ctx);
// Drafts internal response 8 (304) or 17 (412) in place of the document,
// keeping the document's ETag, Cache-Control, Expires, Vary and
// Content-Location; 0, or 2 when drafting failed.
int wxferangeDraftConditional(wxfeCtxT *ctx, uint32_t type);

// ---------------------------------------------------------------------------
// The NetUser threads' road of fresh hits: which requests it serves.  A
// request read on a NetUser thread is served there only when it is a fresh
// hit that needs nothing of a fiber; for every other one the qualifying
// test names the first reason to hand it to the MainService thread.
// ---------------------------------------------------------------------------

enum : uint32_t {
#define WXFE_HANDOVER(no, name, text) wxfeHo##name = no,
#include "wxfe_hitroad.tbl"
#undef WXFE_HANDOVER
};
inline constexpr uint32_t wxfeHoCount = 0
#define WXFE_HANDOVER(no, name, text) + 1
#include "wxfe_hitroad.tbl"
#undef WXFE_HANDOVER
    ;
extern const char *const wxfeHoText[wxfeHoCount];

// What the road knows of a request when it asks.  The request's part is
// known once its head is parsed and its site resolved; the document's part
// only after the lookup (bLookedUp), and is read only then.
struct wxfeHitFactsT {
    uint32_t bReconfPending;  // a configuration reread waits to change the settings
    uint32_t portType;        // XMLCfg_PortType of the port it came in on
    uint32_t bCookieCache;    // the cookie cache serves the connection (on, over TLS)
    uint32_t bTls;
    uint32_t methodType;      // WXHT_M_*
    uint32_t bHasBody;        // Content-Length above 0 or chunked
    uint32_t bHandoff;        // under the conferencing prefix
    uint32_t bBadForm;        // a version, target or host the fiber answers itself
    uint32_t bPing;           // the ping header
    uint32_t bInterCache;     // the inter-cache control header
    uint32_t bRequestId;      // an execution-context id sent by the client
    uint32_t bClientCertHdrs; // client-certificate headers (stripped or passed on), or a terminator's port
    uint32_t bSiteResolved;
    uint32_t bNeedsFiber;     // a request filter, authentication or client-certificate rule applies
    uint32_t bLookedUp;
    uint32_t bStoreBusy;      // the reader lookup was refused: the stripe is being written
    int      lookup;          // wxcaLookup* of the lookup
    uint32_t docType;         // wxcaDocStateT of the record found
    uint32_t bValidated;      // secured or versioned
    uint32_t bNoBody;         // no version with a body yet (its fetcher fills it)
    uint32_t decision;        // HeuristicsDecisionT of the document
    uint32_t esiType;         // of the body to send; 0 none
    uint32_t bXslt;           // a transformation applies
    uint32_t bNeedsIdentity;  // stored gzip, the client does not take it, no identity copy yet
    uint32_t bSso;            // single sign-on looks at the request or guards the document
    uint32_t bRuleCopyRefused; // a copy a caching rule kept, which the request's credentials keep from it
    uint32_t bMonitoring;     // the monitoring script or cookie goes with the answer
    uint32_t bDebugText;      // debug text asked for, or the HTML comment configured
    uint32_t bRequestLog;     // the connection keeps a request log
    uint32_t bSessionTags;    // the body carries the older session tags
    uint32_t bAvailability;   // the site's availability page
    uint32_t bUnformed;       // the answer could not be formed on the NetUser thread
    uint32_t bNoLogRoom;      // the thread's access-log ring cannot promise the lines room
};

// The qualifying test: wxfeHoNone when the request may be served on the
// NetUser thread, else the first reason, in the list's order, to hand it
// over.  Before the lookup (bLookedUp 0) it answers only for the request's
// part and counts nothing when that part qualifies; every other answer is
// counted once, in the calling thread's own counters.
uint32_t wxfeHitRoadQualify(const wxfeHitFactsT *f);
// 1 when the request's target names no host other than its Host header's
// (the fiber refuses a disagreement with 400).
int      wxfeHostAgreesWithTarget(wxhtreqT *hr);
// 1 when the request's target has a form a request to this server may
// take: a path (origin form), an http or https URI with a host (absolute
// form), or the asterisk; anything else is refused with 400.
int      wxfeTargetFormKnown(wxhtreqT *hr);
// The count of a reason, folded over every thread's counters.
uint64_t wxfeHitRoadCount(uint32_t reason);
// The statistics pass, on the MainService thread: the answers the other
// threads counted since the last pass go to the statistics group; the
// number of rows that gained any.  1 while any wait for the pass.
uint32_t wxfeHitRoadFold(void);
int      wxfeHitRoadPending(void);
// The statistics group of the answers: a row per reason of the list,
// named by its text, counted with every answer the qualifying test gives.
uint32_t wxfeHitRoadXCnt(uint32_t group);
void     wxfeHitRoadXInit(uint32_t group);

// The configuration guard of the road.  A reread changes sites, origins,
// policies and log settings in place on the MainService thread, while a
// NetUser thread on the road reads them without a lock.  A lock would make
// the MainService thread wait on a NetUser thread, and that thread's
// readers on each other; instead each NetUser thread has one flag of its
// own on its own cache line ("in the road"), and there is one
// "reconfiguration pending" flag.  The road sets its flag, then reads
// pending; the reread sets pending, then reads the flags.  Both sides
// store before they load, in sequentially consistent order, so at least
// one of them sees the other: either the road sees pending (it clears its
// flag and hands the request over), or the reread sees the flag and waits
// on a one-tick fiber timer, woken by the timer, until every flag is
// clear.  The MainService thread never blocks and no thread spins; a road
// that has entered only reads and never waits on the MainService thread,
// so the reread's wait ends.
//
// 1 the calling thread is in the road and may read the configuration
// until wxfeHitRoadLeave; 0 a reread is pending (nothing to leave).
int      wxfeHitRoadEnter(void);
void     wxfeHitRoadLeave(void);
// The reread's side (MainService thread): pending set; 1 when no thread
// is in the road; pending cleared once the changes are made.
void     wxfeHitRoadReconfBegin(void);
int      wxfeHitRoadReconfQuiet(void);
void     wxfeHitRoadReconfEnd(void);
// A switch of the environment that is on unless the variable name is set
// to "0" (the roads' switches, which tests set to run both roads).
int      wxfeEnvSwitchOn(const char *name);
// 1 when the road is on: always, unless MARLPOST_HIT_ROAD=0 is in the
// environment of the process (read once).  Off, every request is read and
// answered by its fiber.
int      wxfeHitRoadOn(void);
// Pages assembled on the road.  A fresh hit of a page with markup whose
// tree the road takes is assembled on the NetUser thread that read it,
// with fragments read from the store by its reader calls; a fragment the
// fiber would not serve fresh from its one stored version as it lies
// makes the walk wait, and the road hands the request to the fiber before
// a byte is written.  1 unless MARLPOST_ESI_ROAD=0 is in the environment
// of the process (read once).
int      wxfeEsiRoadOn(void);
// 1 when every node of the template's own block is one the road assembles
// as the fiber does: literal or removed text, and includes of one plain
// path (no variables, request headers, body, POST or response headers)
// that the depth allows, with no invalidation.  depth is the template's
// own (the page's 1).
struct PPC_TagInfoBlock;
int      wxfeEsiRoadTree(const PPC_TagInfoBlock *root, int32_t depth, int32_t depthMax);
// The deepest include a page of the request's site assembles.
int32_t  wxfeEsiDepthMax(const wxfeReqT *req);
// 1 when the hit's stored page is one the road assembles: the switch on,
// the page's tree taken, its markup processed here, and page assembly's
// trace and debug reports off.
int      wxfeEsiRoadTakes(const wxfeCtxT *ctx);
// The assembly of a hit's page on the NetUser thread that read it, from
// state 32 (wxfeStESIInit, which the response decision gave) by page
// assembly's own walk over the stored tree, with the store's reader calls
// for its fragments and no fetch: state 16 (wxfeStSendResp) with the whole
// answer in the send vector, or another state, nothing written, when the
// page is the fiber's after all.  Either way wxfeEsiCleanup gives back
// what the walk holds.
int32_t  wxfeEsiRoadAssemble(wxfeCtxT *ctx);
// A page assembled on the road has been answered: its fragments count
// toward their documents' popularity, as the fiber's lookups count them.
void     wxfeEsiRoadServed(wxfeCtxT *ctx);
// The head of a hit formed once per stored list.  A hit of a whole plain
// body whose answer the response decision gives the usual processors
// (the body, Connection, Server, Last-Modified, the surrogate headers
// dropped, Content-Length by count) takes the lines that are the same for
// every such hit from the list's formed head and forms only its own
// (Age, Connection and Keep-Alive, Server with the annotation, the last
// copied from the thread's previous such hit when all it is formed from is
// the same); any other answer is formed line by line.  The same bytes
// either way.
//
// On unless MARLPOST_STORED_HEAD=0 is in the environment (read once).
int      wxfeStoredHeadOn(void);
// At the end of a request on the MainService thread: the formed head of
// the request's list, made once the list is a stored version whose fill
// has ended (or the decompressed copy it published), in the list's own
// pool: at the request that stored it when the pool's newest segment
// still has the room, else at a hit (nothing when it is there already,
// when the body is of a status without one, or when memory is short).
void     wxfeStoredHeadMake(wxfeCtxT *ctx);
// A hit on a NetUser thread whose list has no formed head asks for it
// (once: the list is marked asked and held until it is taken); nothing
// when no slot is free, and a later hit asks again.
void     wxfeStoredHeadAsk(wxcaDocBufListT *l);
// The lists asked for, each given back: with make 1 (on the MainService
// thread, at the statistics fold and at the end of a fiber's request)
// their formed heads made first.
void     wxfeStoredHeadTake(int make);
// The look at a request's bytes on the NetUser thread that received them
// (the wxnetfbRecvLook callback; arg is the connection's wxfeCtxT, whose
// fiber is blocked meanwhile): a whole head is parsed into a request
// record of that thread's own, its site resolved, its basic key formed
// and looked up with the reader lookup, the one version's list held and
// judged with the reader decision; the answer is counted and reported
// (message 11377, trace level).
//
// A fresh hit (wxfeHoNone) is answered there: the fiber's own response
// code forms the answer on the thread's record, the head and the stored
// buffers are written with one gather write after another (continued on
// that thread whenever the socket takes more), the pin and the hold kept
// until the last byte went out or the connection failed; its statistics
// and access-log line are counted as the fiber counts them (per-thread
// cells and rings).  Then the bytes after the head are looked at the same
// way, and once none are left the connection reads on, on that thread,
// with the keep-alive time-out, while the fiber stays blocked in its
// receive (WXNET_LOOK_HELD).  The first request that is handed over gets
// every byte from its own on, after every answer given before it was
// written (WXNET_LOOK_PASS, the bytes moved to the buffer's start); an
// answer that closes the connection, or a failed write, ends the fiber's
// receive as a close or as that failure.  With no operation (op null)
// the request is only judged and counted.
uint32_t wxfeHitRoadLook(void *arg, wxnetfbOp *op, char *buf, uint32_t *bytes);

#endif
