// Invalidation: invalidation requests on the invalidation port, their
// messages, key patterns, the URL tree index of cached documents, the
// execution in time slices, their results, and their propagation to
// cluster members.
// INCOMPLETE: propagation to cluster members and subscribers, inline
// (page assembly) and response-header invalidation and the invalidation
// statistics are not run yet: no response header or page runs an
// invalidation, subscribers are registered but never sent anything, and
// the own identity is not computed (gp_init leaves it and the header
// texts empty).  They grow here in place.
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

// 1 when invalidation propagation started (called only when configured),
// 0 fails the start.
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
// into the record; no such header is recognised yet: kind 0 and empty
// fields.
void wxivSetupInvIccHeader(wxhtreqT *req, wxivInvParamsT *params);

// Response-header invalidation (Tavrin-Marlpost-Invalidate): runs what
// the origin's groups ask for.  1 when an invalidation frame was pushed
// on the fiber (the fetch waits for it), 0 when nothing was pushed; none
// is run yet.
int  wxivrhiMainEntry(wxfeReqT *req, wxhtresInvGroupT *groups);

// Inline invalidation from an assembled page: every call returns 36
// (go on assembling); no inline message is run yet.
int32_t ProcessInlineInvMessage(wxfeReqT *pageReq);
int32_t ProcessInlineInvPickupResult(wxfeReqT *pageReq);
int32_t ProcessInlineInvCompletion(wxfeReqT *pageReq);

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
extern int32_t       my_port;
// The value fields of the H_Req and H_Req_Reg messages; empty until the
// identity is computed.
extern char    _gp_header[200];
extern int32_t _gp_header_len;
extern char    _gp_register_header[200];
extern int32_t _gp_register_header_len;

struct gp_subscriber {
    wxnetBinAddrT   address;
    int32_t         port;             // client port; with the address the identity
    char            addressText[48];
    wxnetAddrListT *invAddress;       // address and invalidation port, resolved numerically
    int32_t         invPort;
    char            authHash[129];    // the registered credential text, at most 128 characters
    int32_t         sslKind;          // 1 to 5, any other registered value 0
    int32_t         failCount;
    int32_t         active;
    gp_subscriber  *next;
};

// The marker returned for this cache's own address and port; no record.
extern gp_subscriber *const gp_own_address;

// The subscriber with that address (an IPv4 address also matches its
// IPv4-mapped IPv6 form) and port: gp_own_address for this cache itself,
// an active record, or with lookupOnly null when none is known.  Without
// lookupOnly an unknown subscriber is registered (message 11739 when
// detailed logging is on) and returned, or null when its invalidation
// address cannot be resolved.  MainService thread only.
gp_subscriber *gp_insert_subscriber(const char *addressText, const wxnetBinAddrT *address, int32_t port,
                                    int32_t invPort, const char *authHash, int32_t sslKind, int lookupOnly);
gp_subscriber *gp_get_subscriber_list(void);
int32_t        gp_get_subscriber_total(void);

#endif
