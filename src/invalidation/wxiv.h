// Invalidation: invalidation requests on the invalidation port, their
// results, and their propagation to cluster members.
// INCOMPLETE: what the other subsystems call exists as it behaves while
// nothing is subscribed or configured: the invalidation port takes no
// request, no response header or page runs an invalidation, the URL tree
// index holds nothing, and subscribers are registered but never sent
// anything.  The own identity is not computed yet (gp_init leaves it and
// the header texts empty).  The request entry, the core, the parser, the
// tree index and propagation grow here in place.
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
struct wxivInvParamsT {
    int32_t  status;
    int32_t  afterReply;          // set from accepted each time execution starts
    uint32_t accepted;            // answered 202 before execution
    uint32_t iccKind;             // "Quenvar-Control" kind: 5 H_Inv, 9 C_Inv, 0 none
    char     iccFields[260];      // that header's text after its first ',', NUL-terminated
    uint32_t hostCheck;
    int32_t  pageSite;
    int32_t  propagationSeq;      // -1 until propagation takes one
    wxmmCtx *memCtx;
    char    *msgText;
    int32_t  msgLen;
    int32_t  byInvUri;            // came by "/x-tavrin-cache-invalidate"
    uint32_t esiWords[2];         // kept for page assembly
    char    *resultText;
};

// A new record for the request, or null when its memory cannot be made.
// The caller keeps it with the request until the request record carries
// it; it is released with wxivInvCommonCleanup and wxmmFreeF.
wxivInvParamsT *wxivInvParamsInit(wxfeReqT *req);
// Frees what the record owns (its pool context), not the record; null
// does nothing.
void wxivInvCommonCleanup(wxivInvParamsT *params);
// Releases the invalidation parameters of a request of the invalidation
// port at its clean-up; the port takes no request yet, so there are none.
void wxivCleanup(wxfeCtxT *conn);
// Takes a request of the invalidation port: 1 when taken (the answer is
// drafted), 0 otherwise.  No request is taken yet.
int  wxivProcessInvalidationRequest(wxfeCtxT *conn);
// Starts a pending execution after a 202 answer: copies the accepted
// flag into afterReply; nothing is pending yet, so nothing runs.
void wxivInvalidateCore2(wxivInvParamsT *params);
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
// The URL tree index of cached documents (empty: no walk reads it yet)

// 0 when the index exists, else a failure code.
int  wxivcacheInitializeTreeIndex_x(void);
// 0 when the document was entered, non-zero on failure.
int  wxivcacheInsertTreeIndex_x(wxcaKeyT *key, wxcaDocT *doc);
void wxivcacheDeleteTreeIndex_x(wxcaDocT *doc);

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
