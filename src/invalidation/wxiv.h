// Invalidation: invalidation requests on the invalidation port, inline in
// assembled pages and in origin response headers, their messages, key
// patterns, the URL tree index of cached documents, the execution in time
// slices, their results and statistics, and their propagation to cluster
// members and subscribers.
#ifndef WXIV_H
#define WXIV_H

#include <cstdint>

#include "net/wxnet.h"

struct wxmmCtx;
struct wxfeCtxT;
struct wxfeReqT;
struct wxhtreqT;
struct wxhtresInvGroupT;
struct wxcaKeyT;
struct wxcaDocT;

// Start-up of propagation (with INV_ENABLEGLOBALPROPAGATION on): this
// cache's identity and header values; 0, when no address could be found
// in CLUSTER_IP, the listeners or the host name, fails the start.
int gp_init(void);
// Non-zero when invalidation started, 0 fails the start.
int Invalidate_Init(void);

// ---------------------------------------------------------------------------
// The parameters of one invalidation request

// Page-assembly states returned by the inline calls.
enum : int32_t { wxivEsiStateGoOn = 36, wxivEsiStatePickup = 45 };

// Allocated zeroed from the default context; everything it points to
// comes from its own pool context (usage Invalidation).
struct wxivInvKeyList;
struct wxivTextT;
struct PA_PointerArray;
struct wxivInvParamsT {
    int32_t  status;              // wxivStatus
    int32_t  afterReply;          // set from accepted each time execution starts
    wxivInvKeyList *keyList;      // the parsed message
    int32_t  resumeIndex;         // object at which the next slice starts
    int32_t  runningCount;        // documents so far of the object whose walk was cut
    int32_t  examinedCount;       // document entries examined since the slice began
    int64_t  expiryTick;          // every invalidated document expires at this tick
    uint32_t accepted;            // answered 202 before execution
    int32_t  generation;          // walk generation of the URL tree index, 0 between walks
    uint64_t chunkCount;          // execution slices run so far
    uint32_t iccKind;             // "Quenvar-Control" kind: 5 H_Inv, 9 C_Inv, 0 none
    char     iccFields[260];      // that header's text after its first ',', NUL-terminated
    const char *authorization;    // what propagation to peers will send
    uint32_t hostCheck;
    const wxnetBinAddrT *clientAddr;
    const char *pageHost;
    int32_t  pageSite;
    int32_t  propagationSeq;      // -1 until propagation takes one
    wxmmCtx *memCtx;
    char    *scratch;             // the big buffer (wxivGetBigBuffer)
    int32_t  scratchSize;
    char    *msgText;
    int32_t  msgLen;
    int32_t  missed;              // propagated messages were missed: invalidate everything
    int32_t  buildersReady;
    wxivTextT *answerDoc;
    wxivTextT *answerEntries;
    PA_PointerArray *previewKeys; // preview only: printable keys that would go
    wxcaKeyT *composedKey;        // the key of an exact object
    int32_t  totalInvalidated;
    int32_t  byInvUri;            // came by "/x-tavrin-cache-invalidate"
    uint32_t esiWords[2];         // kept for page assembly
    uint64_t startTime;           // microsecond counter at entry
    uint64_t parseEndTime;
    char    *resultText;
    // The execution's own bookkeeping: it holds invSemaphore, the status
    // text of a preview's object, and the connection that waits for it.
    int32_t  holdsSemaphore;
    const char *previewStatus;
    wxfeCtxT *conn;
    // The credential was a peer's keyed digest: 1 a cluster member's, 2 an
    // origin's this cache subscribed to.
    uint32_t hashScheme;
    // A C_Inv message that came from the member it names, with this
    // cluster's configuration checksum.
    uint32_t fromMember;
    void    *stallEntry;          // the execution's operation-ring entry
    // Two-phased execution: 1 once the first pass has propagated and the
    // second runs; the first pass's aggregated answer, which the client
    // gets.
    int32_t  twoPhasePass;
    char    *firstPhaseText;
    uint32_t ownedByPage;         // an inline invalidation: page assembly frees it
    // The subnet and the credentials passed on the request's head, before
    // its body was read; a peer's digest, which covers the body, is then
    // still to check.  admin: the Basic credential was the administrator's.
    uint32_t headChecked;
    uint32_t digestPending;
    uint32_t admin;
};

// A new record for the request, or null when its memory cannot be made.
// The caller keeps it with the request until the request record carries
// it; it is released with wxivInvCommonCleanup and wxmmFreeF.
wxivInvParamsT *wxivInvParamsInit(wxfeReqT *req);
// Frees what the record owns (its pool context), not the record; null
// does nothing.
void wxivInvCommonCleanup(wxivInvParamsT *params);
// Releases the invalidation parameters of a request of the invalidation
// port at its clean-up (common clean-up, the record, the request's link).
void wxivCleanup(wxfeCtxT *conn);
// Takes a request of the invalidation port: 1 when taken (the answer is
// drafted, or an invalidation frame that drafts it is pushed on the
// connection's fiber), 0 when the request cannot go on (the failure flag
// is set or drafting failed).
int  wxivProcessInvalidationRequest(wxfeCtxT *conn);
// The subnet and credential checks of a request of the invalidation port
// on its head alone, before any body byte is read: 1 go on (the record
// made here stays with the request), 0 refused with the answer drafted
// (the failure flag set when drafting failed).
int  wxivCheckInvalidationHead(wxfeCtxT *conn);
// Starts the execution of a parsed message: with chunking on it pushes
// the execution frame on the current fiber, otherwise it runs it to its
// end.  Then copies the accepted flag into afterReply.  Called by the core
// and, after a 202 answer, from the response-sent state (a record without
// a parsed message only gets the flag copied).
void wxivInvalidateCore2(wxivInvParamsT *params);
// 1 when the request was answered 202 and its execution is still to run
// after the reply (the response-sent state then calls wxivInvalidateCore2).
int  wxivRunsAfterReply(const wxfeReqT *req);
// Reads the request's inter-cache invalidation header (H_Inv, C_Inv)
// into the record: the kind (0 for none) and the value after its first
// ',' as the fields.
void wxivSetupInvIccHeader(wxhtreqT *req, wxivInvParamsT *params);

// Response-header invalidation (Tavrin-Marlpost-Invalidate): runs what
// the origin's groups ask for, on a fiber of its own, or with the
// response's synchronous flag as a frame pushed on the current fiber (the
// fetch then waits for it).  1 when a frame was pushed, 0 otherwise.
int  wxivrhiMainEntry(wxfeReqT *req, wxhtresInvGroupT *groups, uint32_t synchronous);

// Inline invalidation from an assembled page: the message of the page's
// record is run (36 go on assembling, 45 pick the result up once the
// execution frame has finished), its result turned into the record's
// result text, and the record released with the page.
int32_t ProcessInlineInvMessage(wxfeReqT *pageReq);
int32_t ProcessInlineInvPickupResult(wxfeReqT *pageReq);
int32_t ProcessInlineInvCompletion(wxfeReqT *pageReq);

// ---------------------------------------------------------------------------
// Invalidation statistics (groups 27 to 29)

// The display method of group 29: the rows of the last ten completed
// requests, newest first, from the ring the executions write.
void wxivLastNStatsDspMethod(uint32_t group);
// Display callbacks of the derived values: (group, output, size, row) to
// the characters written.  Averages of group 27 ("0.00" or 0 before any
// request) and the running request of group 28 ("***" while none runs).
int wxivAvgInvPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivAvgDisjunctsPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivAvgChunksPerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivAvgParseTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivAvgExecTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivAvgTotalTimePerRqst(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivCommonCurDisplay(char *out, uint32_t size, uint64_t value);
int wxivInvSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivTotalDisjunctsDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivDisjunctsSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivChunksSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivParseTimeDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);
int wxivTimeSoFarDisplay(uint32_t group, char *out, uint32_t size, uint32_t row);

// ---------------------------------------------------------------------------
// The URL tree index of cached documents: by site, host, directory and
// configured query parameters, filled by the cache store's inserts and
// removals and walked by pattern invalidation.

// 0 when the index exists, else a failure code.
int  wxivcacheInitializeTreeIndex_x(void);
// 0 when the document was entered (a null key or document enters
// nothing), non-zero on failure.
int  wxivcacheInsertTreeIndex_x(wxcaKeyT *key, wxcaDocT *doc);
// Takes the document out of its node (nothing for a document that is in
// none); a node left without documents and children goes.
void wxivcacheDeleteTreeIndex_x(wxcaDocT *doc);
// Frees the index at the cache's shut-down, once every document left it.
void wxivcacheShutdownTreeIndex_x(void);

// ---------------------------------------------------------------------------
// Subscribers: caches that registered for this cache's invalidations

// This cache's identity as peers know it; unset (zero) until computed.
extern wxnetBinAddrT my_ip;
extern char          my_ip_str[46];
extern int32_t       my_port;
extern int32_t       my_inv_port;
extern int32_t       my_ssl;
// The value fields of the H_Req and H_Req_Reg messages (_gp_header and
// _gp_register_header, which the HTTP layer's header builder reads and
// declares) are filled here once the identity is computed.

// One receiver of propagated messages: the peers that send to it wait in
// line, and its numbers go up by one per message sent.
struct wxvbctPeerT;
struct wxvbctChanT {
    wxvbctPeerT *head;
    wxvbctPeerT *tail;
    uint32_t     nextSeq;
};

struct gp_subscriber {
    wxnetBinAddrT   address;
    int32_t         port;             // client port; with the address the identity
    char            addressText[48];
    wxnetAddrListT *invAddress;       // address and invalidation port, resolved numerically
    int32_t         invPort;
    char            authHash[129];    // the registered token, at most 128 characters
    int32_t         sslKind;          // 0 to 5
    int32_t         failCount;
    int32_t         active;
    gp_subscriber  *next;
    int64_t         lastSeen;         // seconds; the record expires a day later
    wxvbctChanT     chan;
};

// The marker returned for this cache's own address and port; no record.
extern gp_subscriber *const gp_own_address;

// The subscriber with that address (an IPv4 address also matches its
// IPv4-mapped IPv6 form) and port: gp_own_address for this cache itself,
// an active record, or with lookupOnly null when none is known.  Without
// lookupOnly an unknown subscriber is registered (message 11739 when
// detailed logging is on) and returned, or null when its invalidation
// address cannot be resolved, its SSL kind is unknown, it gave no token
// or the list is full; a known one gets the token given.  Every lookup
// keeps the record alive.  MainService thread only.
gp_subscriber *gp_insert_subscriber(const char *addressText, const wxnetBinAddrT *address, int32_t port,
                                    int32_t invPort, const char *authHash, int32_t sslKind, int lookupOnly);
gp_subscriber *gp_get_subscriber_list(void);
// The argument of the fiber frame now running: the connection while the
// front end serves a request.  Null off the MainService thread or outside
// a fiber.
void          *gp_req_pparams(void);
int32_t        gp_get_subscriber_total(void);

#endif
