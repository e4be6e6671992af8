// Origin servers: the origin table, site patterns, wait queues and load
// balancing; request routing; the connection entry of a fetch with its
// failure accounting; fail-over and the ping fibers; session binding; the
// origin connection pool, and the statistics of the pool and of session
// binding.
//
// Server index space: 0..N-1 the origin servers (N = LBFO_numOS), N..N+M-1
// the cluster members (M = LBFO_numCS), -1 not chosen, -2 the dynamic
// origin, -3 the no-origin-left message of a wait queue.  Everything here
// runs on the MainService thread, in fiber steps or at start-up.
#ifndef WXOS_H
#define WXOS_H

#include <cstdint>

#include "counters/wxsmctr.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "net/wxnet.h"

struct XMLCfg_OriginServerT;
struct XMLCfg_OriginServerBindingT;
struct XMLCfg_SessionDefT;
struct wxclMemberT;
struct wxosSessionT;
struct XMLCfg_SiteCfgT;
struct wxhtreqT;
struct wxhtresT;

// The network user of all origin, member and ping connections.
extern wxnetUserT *wxOS_netUser;

// Result codes of routing and of the connection entry.
enum : int32_t {
    wxosRcInProgress = 1,
    wxosRcFailure = 2,
    wxosRcOsInitErr = 768,
    wxosRcQueued = 769,
    wxosRcDropped = 770,
    wxosRcDynamicOs = 775,
    wxosRcDynamicDnsFailure = 776,
    wxosRcTimeInRange = 777,
    wxosRcDynamicNotAllowed = 778,
    wxosRcDynamicQueued = 779,
    wxosRcDynamicDropped = 780,
    wxosRcQuenvarRetry = 781,
    wxosRcSiteNoBinding = 783,
    wxosRcBindingError = 784,
    wxosRcNoOsLive = 785,
    wxosRcSbStMalformed = 786,
    wxosRcProxyAuth = 1035,
    wxosRcFeError = 2304
};

// Health states of an origin.
enum : uint32_t { wxosHealthUp = 0, wxosHealthFailed = 1, wxosHealthConfigOff = 5, wxosHealthPlaceholder = 6 };

struct wxosOriginT {
    char            *hostPortText;     // built on first use, dropped when the origin leaves service
    char            *host;
    uint16_t         port;             // network order
    char            *portText;
    wxnetAddrListT  *IPAddr;
    int32_t          addrCount;
    int32_t          capacity;
    int32_t         *patterns;
    int32_t          patternCount;
    int32_t          dequeCursor;
    int32_t          generation;
    int64_t          stopTime;
    int64_t          startTime;
    uint32_t         failCounter;
    uint32_t         numRetryAfterError;
    char            *pingRequest;
    uint32_t         pingRequestLen;
    int64_t          pingInterval;     // ticks
    uint64_t         throttleTimeout;  // seconds a throttled fetch may wait for its client, twice over
    int32_t          XMLCfg_SSLProtocolVersion;
    wxnetsslCtxT    *sslCtx;
    int32_t          isProxy;
    char            *proxyAuthString;
    char            *proxyUser;
    int32_t          isMarlpost;
    int32_t          isPingRunning;
    Fiber           *pingFiberID;
    int32_t          serverType;
    int32_t          retryCapability;
    uint32_t         healthState;
    int64_t          upSince;
    int64_t          load;             // fetches in progress (origin statistic 0)
    int64_t          failures;         // failure statistic
    // An origin that left service because it refused or dropped connects
    // is tried as the last resort of a fetch at most numRetryAfterError
    // times a back-off window, and pinged once a window: neither every
    // request nor only the ping finds out when it is back.  The window
    // starts at half a second and doubles with every probe that fails
    // (backoffStep), up to the ping interval, so that one refused connect
    // (an origin not listening yet at a start) costs a moment, and a dead
    // origin is still tried only now and then.  One that answered with
    // server errors is reachable and stays the last resort of every fetch.
    int32_t          failedOnConnect;
    int64_t          lastResortTick;
    uint32_t         lastResortCount;
    uint32_t         backoffStep;
};

// The back-off window of an origin that refused its connects, in ticks of
// the statistics timer; and the step a failed probe of it takes.
int64_t wxosBackoffWindow(const wxosOriginT *os);
void wxosBackoffFailed(wxosOriginT *os);

// A wait queue: fibers waiting for a server, each with its message cell.
struct wxosWaitQueueT {
    FiberListT list;
    uint32_t   limit;
    // Fibers on the list that came past the limit (wxosRouteReqT's
    // pastQueueLimit): they take none of the places newcomers are
    // counted against.
    uint32_t   pastLimit;
};

struct wxosSitePatternT {
    uint32_t         hostPatternLen;
    char            *hostPattern;      // NAME ":" PORT (the name bracketed when it has a colon)
    uint32_t         uriPrefixLen;
    char            *uriPrefix;
    char            *displayText;
    uint16_t         originCount;
    int32_t         *origins;
    uint32_t         capacitySum;
    uint32_t         exclusion;        // 0 none, 1 NON_ESI, 2 ESI
    wxosWaitQueueT   queue;
    int32_t          rotationStart;
    int32_t          proxyWithoutSSL;
};

struct wxosDynamicOriginT {
    wxosWaitQueueT queue;
    uint32_t       capacity;
    uint32_t       freeCapacity;
};

extern wxosOriginT *LBFO_originServers;
extern int32_t LBFO_numOS;
extern wxclMemberT *LBFO_cacheServers;
extern int32_t LBFO_numCS;
extern wxosSitePatternT *sitePatternTab;
extern int32_t sitePatternCount;
extern wxosDynamicOriginT dynamicOriginServer;

// The request facts that routing and the connection entry read and the
// outputs they write (wxosRouteReqT) are the exchange's (exchange/wxxc.h).

// The states of a fetch's connection: none chosen yet, connected and
// reusable, connecting failed, connected but not kept after this fetch,
// to be closed (never pooled), no free connection record, being
// established (the network layer resumes the fiber with the outcome).
enum : int32_t {
    wxosConnStart = 0, wxosConnReusable = 1, wxosConnFailed = 3, wxosConnNotKept = 5, wxosConnClose = 6,
    wxosConnNoRecord = 9, wxosConnConnecting = 10
};

// The connection information of one fetch (wxosConnInfoT) is the
// exchange's (exchange/wxxc.h).

// Start-up.
int wxOS_usrInit(void);
int wxOS_Initialize(void);
// The first resolved address of a configured origin: 1, else 0 (a member,
// the dynamic origin, an origin without addresses).
int wxosServerAddress(int32_t server, wxnetBinAddrT *out);
// Destroys the origins' SSL client contexts and the shared one, at the
// stop once no connection uses them.
void wxOS_Shutdown(void);
int wxosInitOSFromConfig(wxosOriginT *os, const XMLCfg_OriginServerT *cfg);
void initSitePatternTab(void);
// The origin table from origin records: the records, their pool nodes and
// resolved addresses (no SSL contexts), an empty pattern table and the
// dynamic origin's entry; 0 or 768 (11201 for a host that cannot be
// resolved).  Patterns are added with wxosAddSitePattern (host pattern
// "name:port").
int wxosSetUpTables(int32_t numOS, const XMLCfg_OriginServerT *const *origins);
int32_t wxosAddSitePattern(const char *hostPattern, const char *uriPrefix, const int32_t *origins, uint16_t count,
                           uint32_t exclusion, uint32_t queueSize);

// Load balancing and queues.
int  getOS_fmPattern(int32_t pattern, int32_t *server, wxosConnInfoT *ci, int allowFailedOver);
// A site pattern's wait queue and a fetch that would wait on it: 1 when
// it may (a place is free, or the fetch may go past the limit).
// wxosQueueEnter before the fetch waits; wxosQueueLeft when it runs again.
int  wxosQueueHasRoom(const wxosWaitQueueT *q, const wxosRouteReqT *req);
void wxosQueueEnter(wxosWaitQueueT *q, wxosRouteReqT *req);
void wxosQueueLeft(wxosRouteReqT *req);
void patternReqDeque(int32_t server);
void wxosMaintainAllOSQues(int32_t os);
void getPatternCapacityAndLoad(int32_t pattern, uint32_t *capacity, uint32_t *load);

// Routing.
int  os_route(wxosConnInfoT *ci, wxosRouteReqT *req, int clientFetch);
int  searchSitePatterns(const char *host, const char *uri, int32_t *pattern, int32_t *excluded, int32_t kind,
                        int32_t siteIndex);
// The configured origin server a host text (name, colon, port; an IPv6
// literal in square brackets) names, by name (any case) and port, or -1.
int32_t wxosFindConfiguredOrigin(const char *hostPort);

// The connection entry.
int  wxOS_getConnection(wxosConnInfoT *ci);
int  wxOS_processResponse(wxosConnInfoT *ci, int32_t status, int keepAlive, uint32_t keepAliveSecs,
                          const char *setCookieName, const char *setCookieValue);
int  wxOS_releaseConnection(wxosConnInfoT *ci, int abort, uint32_t fetchResult, int32_t status);
void wxOS_updateRoutingInfo(wxosConnInfoT *ci, uint32_t fetchResult, int32_t status);
int  wxOS_prepareAbortConnection(wxosConnInfoT *ci);
// Connect target of a server for the pool: addresses, SSL context and the
// connect time-out in seconds; 0, or 2 for an index that names no server.
int  LBFO_GetConnectTarget(int32_t server, wxnetAddrListT **list, wxnetsslCtxT **ssl, uint64_t *timeoutSec);

// Fail-over and pings.
int  LBFO_OSFailOver(int32_t server, int32_t siteNumber);
int  LBFO_RemoveLiveOS_x(int32_t server, int32_t siteNumber, uint32_t health);
void LBFO_RestoreDeadOS_x(int32_t server);
int  LBFO_StartOSPingFiber_x(int32_t server, int active);
int  LBFO_GetHostRetryCapability(int32_t server);
void LBFO_SetHostRetryCapability(int32_t server, int32_t value);
int32_t LBFO_GetHostRetryCount(void);
int32_t LBFO_GetHostCount(void);
const char *LBFO_GetHostPortStr(int32_t server);
// The ping request texts of an origin and of a member (plain and active).
uint32_t LBFO_BuildPingRequest(char *out, uint32_t size, const char *url, const char *hostForActive);
// The required successes a member's ping run starts with: 1, or double the
// last when the member was removed again less than 180 seconds ago (at
// most 16); also resets the member's removal count after a calm period.
int32_t LBFO_MemberRequiredSuccesses(wxclMemberT *m, int64_t now);
// 1 when a ping answer is good: HTTP/1.0 or 1.1, status 100 or more, and
// for an origin not 500, 502, 503, 504 or 510.
int  LBFO_PingAnswerGood(const char *head, uint32_t len, int member);

// Session binding.
int  wxOS_Session_init(void);
int  wxOS_IsSessionBindings_Enabled(wxosRouteReqT *req, wxosConnInfoT *ci, int32_t *server, int32_t *error);
int  wxOS_Sess_resolveRoutingCookie(const char *cookieHeader, int32_t *server, int32_t siteNumber);
int  wxOS_Sess_addRoutingCookie(wxosRouteReqT *req, int32_t server, int32_t siteNumber, const char *sessionCookieAttrs);
int  wxOS_SB_ST_resolveRouting(const char *sessionValue, int32_t *server);
int  wxOS_SB_ST_addRI(wxosRouteReqT *req, int32_t server);
// The session facts of a fetch: the site's origin binding (the global one
// when the site has none) and, for the session table and routing in the
// session value, the request's value of the binding's session definition
// (URL parameter before cookie); 0, or the look-up's error (the request
// then counts as not bound).
int  wxOS_FillSessionFacts(wxosRouteReqT *r, const XMLCfg_SiteCfgT *site, wxhtreqT *hr);
// 1 with the cookie's name and value when the response sets the binding's
// session cookie (any cookie for the bind-all-sessions binding), else 0:
// what wxOS_processResponse takes as the set cookie.
int  wxOS_ResponseSessionCookie(const wxosRouteReqT *r, wxhtresT *res, char *name, uint32_t nameSize, char *value,
                                uint32_t valueSize);
// The session table.
int  LBFO_SessionTableInit_x(int32_t numSites, const int32_t *siteHasTable, const int64_t *longevityTicks);
wxosSessionT *LBFO_SessionTableLookUp(const char *value, int32_t siteNumber);
int  sessionTableInsertOrUpdate(const char *value, int32_t siteNumber, int32_t server, wxosSessionT **remembered);
int32_t wxosSessionServer(const wxosSessionT *s);
int  LBFO_SessionTableVoluntaryGarbageCollect(void);
int  LBFO_SessionTableForceGarbageCollect(void);
void LBFO_SessionTableRemoveOSSessions_x(int32_t server, int32_t siteNumber);
int32_t wxosSessionCount(int32_t siteNumber);

// ===========================================================================
// The origin connection pool: one node per server index (origins first,
// then cluster members), its flush fiber and counters.

struct wxnetiConT;
struct connPoolNodeT;

// One connection record of a node.
struct connPoolConnT {
    wxnetiConT    *conn;       // null when the record is empty
    int32_t        index;      // the record's own slot number
    uint32_t       conId;      // the connection's identity number (0 empty)
    uint64_t       expiry;     // tick after which an idle connection is not reused (0 not idle)
    connPoolNodeT *node;
};

struct connPoolNodeT {
    uint32_t        capacity;
    int32_t         slotCount;      // 2 x capacity + 4
    uint32_t        freeCapacity;
    uint32_t        rampCapacity;
    connPoolConnT  *records;
    connPoolConnT **slots;
    int32_t         reuseBase, reuseTop, reuseLimit;
    int32_t         freeBottom, freeCursor, freeEnd;
    uint32_t        resetFlag;
    int32_t         server;         // the node's server index
    int32_t         added;          // 1 once connPool_AddNode built it
};

// Event counters, added to the statistics and cleared by the flush fiber.
struct connPoolStatsT {
    int64_t connections;   // open connections
    int64_t getConn, relConn, addNode, reuseFail, reuseSucc, broken;
};
extern connPoolStatsT connPoolStats_x;
// Totals since start (never cleared), for the trace and for tests.
extern connPoolStatsT connPoolTotals_x;

extern connPoolNodeT *poolNodes;
extern uint32_t poolNodeNum;

// Allocates the nodes and starts the flush fiber; 1.
int  connPool_Init(uint32_t numServers);
// Builds the node of a server: 0 when the index is outside the array, else 1.
int  connPool_AddNode(int32_t server, uint32_t capacity);
// Pool results.
enum : int32_t { connPoolReady = 1, connPoolFailed = 3, connPoolNoRecord = 9, connPoolPending = 10 };
// A connection for the server of ci: 1 ready (reused or connected at once),
// 10 connecting (the fiber is blocked; when it resumes call
// connPool_connectDone), 3 connecting failed (err filled), 9 no free record.
// Only from a fiber step.
int  connPool_getConn(wxosConnInfoT *ci, uint32_t *err);
// After a pending connect: attaches the connection to its record; 1 when
// it connected, else 3 (the record is given back).
int  connPool_connectDone(wxosConnInfoT *ci, uint32_t err);
// Keeps (state 1, keep-alive over 1 second, an identity that still
// matches, room on the reuse stack) or closes the connection; clears the
// connection and record index of ci.
void connPool_releaseConn(wxosConnInfoT *ci, int abort);
void connPool_ResetNode(int32_t server);
void connPool_ResetNode_withRampup(int32_t server);
// Capacity units of a server: take one (1, or 0 when none is free), give
// one back, and read the free count.
int      connPool_TakeCapacity(int32_t server);
void     connPool_GiveCapacity(int32_t server);
uint32_t connPool_FreeCapacity(int32_t server);
uint32_t connPool_Capacity(int32_t server);
// Idle connections on the server's reuse stack.
int32_t  connPool_IdleCount(int32_t server);
// One pass of the flush fiber: closes idle connections whose keep-alive
// ran out; the ticks until the next one is due (15 seconds' worth when
// none is idle, at least one second's).
int64_t  connPool_FlushPass(void);
// Writes the pool totals to the pool trace and closes it.
void connPoolShutDown(void);

// ===========================================================================
// Statistics of the connection pool and of session binding.
enum : uint32_t { wxbeGrpSessBindStatsX = 1, wxbeGrpConnPoolStatsX = 3 };

// "B/E Connection Stats": one row; the flush fiber adds the pool's event
// counters (connPoolStats_x) to it and clears them.
// connpoolStatsX, the row record, comes from the statistics catalogue; the
// flush counts into connpoolStats_p, the catalogue's row once the init has
// run with the statistics built, else connpoolStats_x of its own.
extern connpoolStatsX connpoolStats_x;
extern connpoolStatsX *connpoolStats_p;
void connpoolStatsXInit(uint32_t group);
// Adds the pool's event counters to the row and clears them.
void connpoolStatsXFlush(void);

// "Session Binding Stats": one row per configured site, each with four
// vectors of one cell per origin server (at least one) and a last cell for
// the cluster members.
// SessBindStatsX, the row record, comes from the statistics catalogue.
extern SessBindStatsX *SessBindStatsRows;   // null until the init
extern uint32_t SessBindStatsRowCount;
enum : uint32_t { wxbeSbInitiated = 0, wxbeSbSuccessful = 1, wxbeSbFailed = 2, wxbeSbCacheHits = 3 };
uint32_t SessBindStatsXCnt(uint32_t group);          // configured sites, 0 counts as 1
uint32_t SessBindStatsXNumServers(void);             // origins, at least 1
uint32_t SessBindStatsXNumForCacheServers(void);     // that and one for members
void     SessBindStatsXInit(uint32_t group);
// Counts one binding event (wxbeSb*) of a site (1..N; the default site
// record 0 is not counted) for a server index (origins, then members).
void     SessBindStatsXCount(uint32_t which, int32_t siteNumber, int32_t server);
// A cell's value (tests and pages).
uint64_t SessBindStatsXValue(uint32_t which, int32_t siteNumber, int32_t cell);

#endif
