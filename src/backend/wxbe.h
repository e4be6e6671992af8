// Origin access: the origin fetch (its context, numbered states and
// dispatcher).  Routing, the connection entry, fail-over and the origin
// connection pool with its statistics are in the origin-server module.
#ifndef WXBE_H
#define WXBE_H

#include <cstdint>

struct wxosConnInfoT;

// 0 (in routing-only mode it clears the settings that mode does not use);
// non-zero fails the start.
int  RoutingOnly_Init(void);

struct wxcaDocBufListT;
struct wxcaDocT;
// The page-assembly tree of a refreshed copy of a stored list, which does
// not carry the stored one's: parsed from its body when the body has
// markup.  0 when built or not wanted, 1 when the markup does not parse.
int  wxbeRebuildMarkupTree(wxcaDocBufListT *list);

// ---------------------------------------------------------------------------
// The origin fetch
// ---------------------------------------------------------------------------

#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "http/wxht.h"
#include "net/wxnet.h"
#include "os/wxos.h"

struct wxfeReqT;
struct wxhtresT;
struct wxmmCtx;
struct wxcaBufT;

// The fetch's result codes, states and context (wxbeCtxT) are the
// exchange's (exchange/wxxc.h).

// Starts a fetch for the request: 1, and the request's pOSData points to
// the new context (the front end then waits on its OSCondVar); 0 when none
// was started (no request record, or the process is stopping).
int      wxbeGetContentFromOS(wxfeReqT *req, uint32_t negotiateEsi, uint32_t envDocument);
int32_t  wxbeStateMachineFiber(int32_t state, void **ppArg);
void     wxbeSignalFrontEnd(wxbeCtxT *ctx);
void     wxbePassResponseToFrontend(wxbeCtxT *ctx);
void     wxbeFreeBigFiber(Fiber *fiber);
void     wxbetd(int32_t state);
// The throttling limit in bytes (computed once).
uint64_t wxbethrottleLimit_x(void);
// Running fetches (for the shut-down and the tests' leak checks).
int64_t  wxbeRunningFetches(void);
// The seconds a receive from the origin may wait: the request's own
// time-out when it has one, else OSRECV_TIMEOUT.
uint64_t wxbeRecvTimeout(const wxbeCtxT *ctx);

// The states, by the unit that holds them.
int32_t wxbeStateInitialize(wxbeCtxT *ctx);
int32_t wxbeStateModifyRequest(wxbeCtxT *ctx);
int32_t wxbeStatePrepareSendRequest(wxbeCtxT *ctx);
// 1 when Accept-Encoding must not reach the server of the fetch.
int     wxbeShouldSuppressAccptEncHdr(wxbeCtxT *ctx);
int     wxbeUpdateICCHeader(wxbeCtxT *ctx, uint32_t *built);
// The client certificate's details as origin request headers: the names
// and their components (those of wxbeCertSubDn), version, serial, the
// connection's protocol and cipher, the validity dates.
struct wxbeCertSubDnT {
    const char *component;      // compared case-sensitively, whole
    const char *subjectHeader;
    const char *issuerHeader;
};
extern const wxbeCertSubDnT wxbeCertSubDn[];
// The request's execution context in its "ECID-Context" header, as the
// server of this fetch is to see it.
void    wxbeProcessQevEcidCtxHdr(wxfeReqT *req, wxhtreqT *hr);
// The invalidation-capability header the server of the fetch is offered:
// the cache's own, or a cluster peer's that passes the check.
void    wxbeDoInvCapHdrWork(wxhtreqT *hr, wxfeReqT *req);
int     wxbeModifyInvCapHdrToLowVer(wxhtreqT *hr, wxhthdrItemT *item, wxfeReqT *req);
int     wxbeAddOrReplaceInvCapHdr(wxhtreqT *hr, wxfeReqT *req);
int     wxbeSetInvVersion(const char *version, wxfeReqT *req);
// The two process-wide POST-restore header texts: the marking text
// (cache identifier, then the private key) and the restore text.
char   *wxbeInitRePOSTHeaderBuffer1(void);
char   *wxbeInitRePOSTHeaderBuffer2(uint32_t need);
void    wxbeAddCertExpHeaders(wxbeCtxT *ctx, wxhtreqT *hr, const wxnetsslConT *sc);
void    wxbeAddCertExpSubHeaders(wxbeCtxT *ctx, wxhtreqT *hr, const char *dn, uint32_t len, int issuer);
int32_t wxbeStateGetConnection(wxbeCtxT *ctx);
int32_t wxbeStateAuthConnection(wxbeCtxT *ctx);
int32_t wxbeStateSendRequestHeaders(wxbeCtxT *ctx);
int32_t wxbeStateSendRequestBody(wxbeCtxT *ctx);
int32_t wxbeStateStartReceive(wxbeCtxT *ctx);
int32_t wxbeStateReceiveResponseHeaders(wxbeCtxT *ctx);
int32_t wxbeStateProcessByResponseHeaders(wxbeCtxT *ctx);
int32_t wxbeStateReceiveResponseBody(wxbeCtxT *ctx);
int32_t wxbeStateDoneReceiveResponse(wxbeCtxT *ctx);
int32_t wxbeStateTransformResponse(wxbeCtxT *ctx);
int32_t wxbeStateParseResponseBody(wxbeCtxT *ctx);
int32_t wxbeStateLinkBL(wxbeCtxT *ctx);
int32_t wxbeStateResponseFinal(wxbeCtxT *ctx);
int32_t wxbeStateTransRetry(wxbeCtxT *ctx);
// 1 when a fetch result is the server's failure (garbage, a cut answer, a
// time-out, a dropped connection), not this side's.
int wxbeServerFailed(uint32_t result);
// A forwarded request its member failed is sent once more, to the next
// owner of its document: the next state, or the abort state.
int32_t wxbeMemberFailOver(wxbeCtxT *ctx);
// The fetch made ready to route again, to another server: the connection
// information cleared but for the route request, and nothing of the
// answer read so far kept.  The caller has released the connection.
// Returns the state that gets the connection.
int32_t wxbeFetchStartOver(wxbeCtxT *ctx);
// The request once more on a new connection to the same origin, from the
// state that gets the connection: the old connection closed, the answer
// read so far dropped.
int32_t wxbeRefetch(wxbeCtxT *ctx);
int32_t wxbeStateCleanUp(wxbeCtxT *ctx);
int32_t wxbeStateAbort(wxbeCtxT *ctx, int32_t state);
// 1024 with result set when the last receive failed, else 0.
uint32_t wxbeCheckIORecv(wxbeCtxT *ctx);
uint32_t wxbeCheckIOSend(wxbeCtxT *ctx);

// Transformation of the stored response (state 12 and the streaming
// compression of state 10).  1 when the stored body is to be kept
// gzip-compressed (the client's Accept-Encoding plays no part: a client
// that cannot take gzip gets the body decompressed), else 0 with *reason.
struct wxpoCachePolicyT;
int      IsBackendCompressible(wxbeCtxT *ctx, const wxpoCachePolicyT *policy, int32_t *reason);
// Sets bCompress for the response just decided (state 9).
void     wxbeDecideCompression(wxbeCtxT *ctx);
int      wxbeModifyContentLengthHdr(wxbeCtxT *ctx);
int      wxbeDeChunkingNecessary(wxbeCtxT *ctx);
void     wxbeUnChunkBrigadeDoc(wxbeCtxT *ctx);
// Compresses one received buffer (it is consumed) into the stored body;
// 1, or 0 with result 3.
int      wxbeCompressBrigadeResponse(wxbeCtxT *ctx, wxcaBufT *buf);
int      wxbeFinishCompressingBrigade(wxbeCtxT *ctx);
int      wxbeAppendVindlerAndCompress(wxbeCtxT *ctx);
void     wxbeProcessNonCacheableDoc(wxbeCtxT *ctx, uint32_t status);
// State 10's part: a full receive buffer while compressing.  1 when it
// was compressed (a new receive buffer is then needed), 0 when it is to be
// linked as it is (no context free yet: state 12 compresses the whole
// body), -1 on failure (result 3).
int      wxbeCompressReceived(wxbeCtxT *ctx);
// State 10's part at the end of the body: the last buffer compressed and
// the stream finished when compression runs; 0, or -1 (result 3).
int      wxbeCompressLastReceived(wxbeCtxT *ctx);
// Every exit of a fetch: the pooled context given back, the output freed.
void     wxbeCompressCleanUp(wxbeCtxT *ctx);

// The body's decoder (wxhtchkDecode) over received body bytes: the data
// bytes are moved to the front of the span (framing and trailers removed)
// and counted in *kept; 0 more expected, 1 the last chunk and the trailers
// were read (*used says how many of the bytes belonged to the body), or
// 1029 with message 14045 for framing the decoder refuses.
uint32_t wxbeParseChunkedEnc(wxbeCtxT *ctx, char *bytes, uint32_t len, uint32_t *kept, uint32_t *used);

// ===========================================================================
// Origin-side statistics: the fetch counters, the origin HTTP statuses and
// the compression table that learns which content types compress well.
// All of it runs on the MainService thread.
#include "statistics/wxsm.h"

// Group numbers of the three groups.
enum : uint32_t { wxbeGrpStatsX = 16, wxbeGrpHttpStatusX = 17, wxbeGrpCompStatsX = 18 };

// "Backend Fiber Stats": one row of counters that the origin fetch counts.
// wxbeStatsX, the row record, comes from the statistics catalogue.
extern wxbeStatsX wxbeStats_x;
enum : uint32_t { wxbeCtrThrottle = 0, wxbeCtrRetryCapabilityQuery = 1, wxbeCtrRequestRetry = 2 };
uint32_t wxbeStatsXCnt(uint32_t group);          // 1
void     wxbeStatsXInit(uint32_t group);
// Adds 1 to one of the counters (wxbeCtr*).
void     wxbeStatsCount(uint32_t counter);

// "HTTP Status Codes": one row per status code of the HTTP status table,
// in its ascending order, and a last row "Unknown Status".
// wxbeHttpStatusX, the row record, comes from the statistics catalogue.
extern wxbeHttpStatusX *wxbeHttpStatusRows;   // null until the init
extern uint32_t *wxhtStatusIndexMap;          // each row's code, 0 for the last
extern uint32_t  wxhtStatusCount;             // rows
uint32_t wxbeHttpStatusXCnt(uint32_t group);            // known codes + 1
void     wxbeHttpStatusXInit(uint32_t group);
// The row of a code: a known code's own row, else the last row.
uint32_t wxbeHttpStatusXIndex(uint32_t code);
// The row the last successful search found (the next lookup of the same
// code is answered from it).
uint32_t wxbeHttpStatusXLastRow(void);
// Counts one origin response of that status.
void     wxbeHttpStatusXCount(uint32_t code);

// "Compression Stats": 307 hashed rows and row 307 for responses with
// neither a content type nor a file extension.
inline constexpr uint32_t wxbeCompressHashedRows = 307;
inline constexpr uint32_t wxbeCompressStatsPctCompressed = 20;   // a saving above it is a yes
inline constexpr int64_t  wxbeCompressStatsResetTime = 21600;    // seconds until a no is tried again
// Decisions (the Compressible column).
enum : uint32_t { wxbeCompNone = 0, wxbeCompReset = 1, wxbeCompYes = 2, wxbeCompNo = 3, wxbeCompAlways = 4,
                  wxbeCompNever = 5 };
// compStatsX, the row record, comes from the statistics catalogue.
extern compStatsX *wxbeCompressRows;   // null until the init
struct wxbeCompressSwitchesT {
    int32_t learning;
    int32_t compressByDefault;
};
extern wxbeCompressSwitchesT wxbeCompressSwitches;

uint32_t wxbeCompressStatsCnt(uint32_t group);   // 308
// Fills the table from the built-in and the configured always and never
// lists, and answers the compression decision's table question from now on.
void     wxbeCompressStatsInit(uint32_t group);
// 1 when COMPRESSION_MODE asks for the classic mode (no learning, no
// compression by default).
int      wxbeCompressClassicMode(void);
// The decision for one response: 1 compress, 0 not; *reason (a compression
// reason, written only with the learn flag) and *rowIndex (the row that
// decided, -1 none) for the measurement.
int      wxbeCompressStatsEvaluate(const char *contentType, const char *fileExt, int32_t *reason,
                                   int32_t *rowIndex, int learn);
// One measured compression (sizes before and after); rowIndex from the
// decision, or -1 to find (and make) the learning row.
void     wxbeCompressStatsUpdate(const char *contentType, const char *fileExt, int32_t rowIndex,
                                 uint32_t sizeBefore, uint32_t sizeAfter);
// The per cent a response is expected to save: the MIME row's percentage
// when it is a yes or always, else 50.
uint32_t wxbeCompressStatsCacheable(const char *contentType, const char *fileExt);
// One more response of the MIME type stored in the cache.
void     wxbeCompressStatsResponses(const char *contentType, const char *fileExt);
// The probe over the hashed rows: the row of the key, or -1.  Neither flag:
// lookup; insert: a learned key takes the first row of another hash that
// holds no configured decision; forced and insert: a configured entry.
int32_t  wxbeCompressStatsLookupHelper(const char *key, uint32_t rows, uint32_t len, uint32_t start,
                                       uint32_t hash, int forced, int insert, int32_t kind);
void     wxbeCompressHardcodedParser(const char *list, uint32_t decision, int builtinPass, int extension);
void     wxbeCompressStatsHardCoded(const char *key, uint32_t len, uint32_t decision, int extension);
// The table's answer in the shape of the compression decision's hook.
int      wxbeCompressTableAnswer(const char *mediaType, const char *fileExt, int asked, int32_t *reason);
// The row of exactly this key, or null (pages and tests).
const compStatsX *wxbeCompressRow(const char *key);
// Display of the FileInfo, Compressible and Percentage columns.
int wxbeCompressFileInfo(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
int wxbeCompressStatsYesNo(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);
int wxbeCompressStatsPct(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value);

// The three groups' start-up, in the statistics start-up.
void wxbeStatsInit(void);

// ===========================================================================
// Protected content: the access-list references of a repository response
// and the authenticated user's entries.  Called by the fetch while it
// decides on a response of an "HTTP-BASIC" site.
#include "string/wxstr.h"

struct wxcaDocT;
struct wxfeCtxT;
struct wxhtauT;
struct wxscAuthEntryT;
struct wxscPrincipalT;
struct QuenStr;

// Decision codes (never the fetch's result).
enum : int32_t {
    wxbeScNoAuthHeader = 1043,          // WXSTATUS_BE_SCNOAUTHHEADER_IN_REQ
    wxbeScNoCurrentUser = 1044,         // WXSTATUS_BE_SCNOCURRENTUSER_IN_RES
    wxbeScAuthEntryInUpdate = 1045,     // WXSTATUS_BE_SCAUTH_ENTRY_INUPDATE
    wxbeScAuthInsertFailure = 1046,     // WXSTATUS_BE_SCAUTH_INSERT_FAILURE
    wxbeScPropfindSchedule = 1047,      // WXSTATUS_BE_SCAUTH_PROPFIND_SCHEDULE
    wxbeScPropfindNotRequired = 1048    // WXSTATUS_BE_SCAUTH_PROPFIND_NOT_REQUIRED
};
enum : int { wxbeScAuthInserted = 3082, wxbeScAuthUpdated = 3083 };

// What the PROPFIND test reads of a user-group entry.
struct wxbeUGStateT {
    int32_t isGroup;
    int32_t stale;
    int32_t membershipFetching;
    int32_t pvFetching;
    int32_t hasMembership;
    int32_t pvExpired;      // no password verifier, or its expiry tick passed
};
// 1 when the user needs a PROPFIND; authentication mode 1, or 3 when the
// password verifier is needed as well (other modes are an internal error).
int wxbeNeedAuthPropfindMgr(const wxbeUGStateT *ug, uint32_t mode);

// The secure-caching calls the decisions make, as a table so that the
// decisions can be driven over other tables.
struct wxbeScOpsT {
    QuenStr        *(*composeKey)(const wxhtauT *auth);
    wxscAuthEntryT *(*lookupAuth)(const QuenStr *key);
    int             (*authExpired)(const wxscAuthEntryT *entry);
    wxscAuthEntryT *(*insertAuth)(const QuenStr *key, const wxhtauT *auth, int *outcome);
    void            (*updatePrincipal)(wxscAuthEntryT *entry, const char *user);
    wxscPrincipalT   *(*lookupUG)(const char *user);
    wxscPrincipalT   *(*insertUG)(const char *user, uint32_t isGroup, void *groups);
    int             (*entryInUpdate)(const wxscAuthEntryT *entry);
    uint32_t        (*entryMode)(const wxscAuthEntryT *entry);
    int             (*ugState)(const wxscPrincipalT *entry, wxbeUGStateT *state);   // 0 no entry
    int             (*startMgr)(uint32_t mode, wxcaDocT *doc, wxscAuthEntryT *entry, wxfeCtxT *feCtx);
};
extern const wxbeScOpsT wxbeScDefaultOps;
extern const wxbeScOpsT *wxbeScOps;

// The facts of one response that the user decision reads.
struct wxbeScFactsT {
    int32_t        status;              // the response's status code
    const wxhtauT *auth;                // the request's authorization for the site, or null
    int32_t        hasCredentials;      // it carries credentials
    int32_t        currentUserPresent;  // "X-Tavrin-Current-User" is present
    const char    *currentUser;         // its value (null or empty: none)
    wxfeCtxT      *feCtx;               // the request's front-end context
};
// The user decision: a code of 1043 to 1048; the authentication entry (or
// null) through entryOut.
int32_t wxbePopulationAuthCacheDecisions(const wxbeScFactsT *f, wxscAuthEntryT **entryOut);

// The access-list headers of a response: "X-Tavrin-Resource-Acl-Href",
// each "X-Tavrin-Ancestor-Acl-Hrefs" in order, "X-Tavrin-Resource-Owner".
struct wxbeAclHeadersT {
    const char        *resourceAcl;
    const char *const *ancestorAcls;
    uint32_t           ancestorCount;
    const char        *owner;
};
struct wxbeAclOutcomeT {
    int32_t  refreshed;   // the population type asked for a refresh
    uint32_t expected;    // ancestors the document's path has
    uint32_t stored;      // ancestor references stored
    int32_t  complete;    // the document's ancestors-complete mark
    int32_t  mgrMode;     // manager fiber started in this mode, -1 none
};
// The document's references from the headers for population types 6
// (cacheable) and 2 (revalidated): 1 refreshed, 0 not.
int wxbeDAVAclRefresh(wxcaDocT *doc, uint32_t populationType, const wxtx *absPath, const wxbeAclHeadersT *h,
                      wxbeAclOutcomeT *out);
// The manager fiber's mode after a refresh and a user decision: 2 both,
// 1 document, 0 user, -1 none.
int32_t wxbeScManagerMode(int refreshed, int32_t decision);
// The whole decision for a response of a protected site: the references,
// the user decision (its code is returned) and the manager fiber.
int32_t wxbeDAVAclDecisions(const wxbeScFactsT *f, wxcaDocT *doc, uint32_t populationType, const wxtx *absPath,
                            const wxbeAclHeadersT *h, wxbeAclOutcomeT *out);
// The same for the fetch's own answer, for a site whose authentication is
// "HTTP-BASIC" (0 elsewhere); the decision code is never the fetch's result.
int32_t wxbeProtectedContentStep(wxbeCtxT *ctx);

// ===========================================================================
// Set-Cookie of an origin response: sent to the client that asked (the
// front end's own response headers), never kept in the cached copy.
struct XMLCfg_CookieCacheT;
struct wxtx;
struct wxbeSetCookieFactsT {
    const XMLCfg_CookieCacheT *cookieCache;   // the COOKIECACHE settings, or null
    uint32_t clientSSL;                       // the client connection uses SSL
    uint32_t fragmentTask;
    uint32_t sameSiteAsPage;                  // a fragment of the page's own site
};
struct wxbeSetCookiePlanT {
    uint32_t passAll;         // every cookie reaches the client
    uint32_t exceptionList;   // cookies not named in COOKIE reach it
};
wxbeSetCookiePlanT wxbeSetCookiePlan(const wxbeSetCookieFactsT *f);
// 1 when a Set-Cookie value reaches the client under the plan.
int      wxbeSetCookiePasses(const wxbeSetCookiePlanT *p, const XMLCfg_CookieCacheT *cc, const wxtx *value);
// The name and value of a Set-Cookie value (into its text); 0 without a
// name.  No '=': an empty value.
int      wxbeSetCookiePair(const wxtx *header, wxtx *name, wxtx *value);
// Drops every header of that type from a stored head (before it is
// published); the number dropped.
uint32_t wxbeRemoveStoredHeader(wxhtresT *resp, uint32_t type);
uint32_t wxbeRemoveSetCookies(wxhtresT *resp);
// "X-Tavrin-Qev-ECID" of the origin's answer: to this client's response,
// never into the stored copy.
void     wxbeProcessQevEcid(wxbeCtxT *ctx);
// The fetch's step after the population decision: 0, or the error of a
// header operation.
uint32_t wxbeProcessSetCookie(wxbeCtxT *ctx);

// ===========================================================================
// State 14's helpers.  1 when the body (bytes) is above the limit (bytes,
// -1 none).
int wxbeSizeLimitExceeded(int64_t limitBytes, uint64_t bodyBytes);
// MAXCACHEABLECONTENTLENGTH, once per fetch, for a body that was to be
// kept: above it the body is served, not kept (population type 1,
// "Docs Exceeding Max Cache Size" + 1, 11449) and the document it was
// meant for is obsoleted.  1 when it was above.
int  wxbeHandleMaxCacheableSizeLimit(wxbeCtxT *ctx);
// The document refused the body: served, not kept (population type 1); a
// document left without versions is obsoleted.
void wxbeLinkRefused(wxbeCtxT *ctx);
// The mask of a body whose markup failed to parse.
inline constexpr uint32_t wxbeEsiParseFailed = 0x80000000u;
// A body with ESI markup that does not parse: marked failed (sent as it
// came, 11064); one meant for the cache is not kept (11091) and its
// document is dropped without versions.  1 when it failed.
int  wxbeCheckMarkup(wxbeCtxT *ctx);
// State 14: the chain of the fetched body (none for a HEAD answer that is
// not kept).  0, or -1 when it could not be built (a body meant for the
// cache is then not kept, 11091).
int  wxbeBuildListTags(wxbeCtxT *ctx);

// ===========================================================================
// Transparent retry (ENABLETRANSPARENTRETRY).
int  wxbeTransRetryOn(void);
// Once a connection is obtained: the capability query to an origin not
// yet known ("Tavrin-Retry-Capable: false"), and on a retried request the
// failed origin's "Tavrin-Retry" value.  Either header that a client sent
// is never passed on.
void wxbeTransRetryAddRequestHdrs(wxbeCtxT *ctx);
void wxbeTransRetryQueryCapability(wxbeCtxT *ctx);
void wxbeTransRetryAddRetryHeader(wxbeCtxT *ctx);
// What the origin's answer tells of its capability.
void wxbeTransRetryProcessQuery(wxbeCtxT *ctx);
struct wxbeRetryFactsT {
    int32_t        afterFailure;     // a network failure, not an answer
    int32_t        hasRetryHeader;   // the answer carries "Tavrin-Retry"
    int32_t        capability;       // of the failing origin
    int32_t        patternOrigins;   // origins of the site pattern
    int32_t        capableOrigins;   // capable origins of the cache
    int32_t        numOrigins;       // origin servers (bits of the mask)
    int32_t        server;           // the failing origin
    int32_t        haveMask;         // the request was retried before
    const int32_t *capabilities;     // of every origin
};
// 1 retry; the tried mask gains the origins not capable (first time) and
// the failing one.
int  wxbeTransRetryDecide(const wxbeRetryFactsT *f, uint64_t *triedMask);
// State 9's first step (afterFailure 0) and state 16's (1): the next
// state, state 2 to retry or -1 (result unchanged) for no retry.
int32_t wxbeStateTransparentRetry(wxbeCtxT *ctx, int afterFailure);

// ===========================================================================
// The population decision (state 9) and the documents validated with the
// origin on every request (cache status 5: secure view or named
// versions).  The decision sets the population type, the body's fate
// (bBodyToCache, pDoc) and the list's feature mask; result 6 when the
// answer leaves nothing to serve.
void wxbePopulationDecision(wxbeCtxT *ctx);
void wxbeConfirmedByOrigin(const wxbeCtxT *ctx);   // message 11092 for a 304 that confirmed the cached copy
void wxbeHandleZKVRegularResponse(wxbeCtxT *ctx, uint32_t secured);
void wxbeHandleZKV304Response(wxbeCtxT *ctx);
// Lets the request's versions go: a document version this fetch marked
// pending is unmarked (when the document still has it), copies are freed.
void wxbeReleaseRequestVersions(wxbeCtxT *ctx);
// State 14 for status 5: the fetched body becomes the selected or new
// version of the document.
void wxbeLinkBLToZKVDoc(wxbeCtxT *ctx);
// The Surrogate-Control version of a stored response: its value as
// written and its entity tag (views into text made in m); 1 when it has
// one.
int  wxbeStoredVersion(wxhtresT *resp, wxmmCtx *m, wxtx *raw, wxtx *etag);
// "Tavrin-Marlpost-Validate" for a status-5 request: "security-check"
// for a secured document, then the value of every held version, ", "
// between; its length (0: no header).
int  wxbeValidateHeaderValue(wxbeCtxT *ctx, char *out, uint32_t size);

// ===========================================================================
// A cluster member's 508: audit, roll-back of the first attempt, and the
// state that sends the request again (2).
void    ICCRollBackCleanUp(wxbeCtxT *ctx);
int32_t wxbedoInvalReg(wxbeCtxT *ctx);

// ===========================================================================
// State 9's decisions before the body (wxbe_xdec.cpp).
// 1 when a fragment fetch is no longer wanted: its page gave up its
// response, or its assembly ended and the page only waits for the
// fetches still running.
int  wxbeFragmentUnwanted(wxbeCtxT *ctx);
struct wxbeStreamFactsT {
    uint32_t negotiateEsi;     // the fetch negotiates markup (a client's own request)
    uint32_t compress;         // the stored body is compressed as it arrives
    uint32_t features;         // the response's surrogate features
    uint32_t rangeRequested;   // the request has a Range header
    uint32_t chunked;          // the response is chunked
    uint32_t client11;         // the request is HTTP/1.1 or later
};
// 1 when the body goes to the requester as it arrives.
int  wxbeStreamDecision(const wxbeStreamFactsT *f);
// Fragment, monitoring, streaming and markup decisions: 1, or 0 with
// result 1042 for a fragment that is no longer wanted.
int  wxbeParsingTransformDecision(wxbeCtxT *ctx);
// A response with "Quenvar-Control" from an origin that is not a
// configured proxy: the origin is another cache of this kind.  1 when
// it was marked now.
int  wxbeMarkOriginAnotherCache(int32_t server, const wxhtresT *res);
// A response that is not complete in a small document: message 14048,
// result 6; 1 then, else 0.
int  wxbeIncompleteSmallDocument(wxbeCtxT *ctx);

// ===========================================================================
// The session parameter of a redirect for the cookie cache (wxbe_redir.cpp).
struct wxccConnT;
// The cookie cache's view of the requesting client when the cookie cache
// serves it (a client's own request on its SSL connection), else null.
wxccConnT *wxbeCookieCacheConn(wxbeCtxT *ctx);
// Bytes (NUL included) the Location with a parameter of paramLen bytes
// needs: the parameter goes before the old query (joined by '&') and
// before a fragment.
uint32_t wxbeRedirectNeed(const char *loc, uint32_t len, uint32_t paramLen);
// Writes that Location into buf: its length, or -1 (nothing written) when
// cap does not hold it.
int32_t  wxbeRedirectCompose(char *buf, uint32_t cap, const char *loc, uint32_t len, const char *param,
                             uint32_t plen);
// 1 when the Location contains REDIRECTURL (one character: that character;
// longer: the text, case-insensitive).
int      wxbeRedirectMatches(const char *loc, uint32_t len, const char *redirectUrl, uint32_t rlen);
// 1 when the Location leads to a host this cache serves: relative, the
// request's own host (port aside), or REDIRECTURL's scheme and authority.
int      wxbeRedirectTargetAllowed(const char *loc, uint32_t len, const char *redirectUrl, uint32_t rlen,
                                   const char *reqHost, uint32_t reqHostLen);
// The Location as the event log shows it: the parameter's value hidden.
uint32_t wxbeRedirectLogForm(const char *newLoc, char *out, uint32_t cap);
// State 9's step for a 302 to an SSL client of the cookie cache: 1 when
// this client's Location got a session parameter.
uint32_t wxbeModifyRedirectURL(wxbeCtxT *ctx);

#endif
