// Security: administrator and invalidator credentials, client address
// checks and single sign-on.  The switch to the configured identity is
// the process's (process/wxproc.h).
#ifndef WXSE_H
#define WXSE_H

#include <cstdint>

#include "net/wxnet.h"
#include "string/wxstr.h"

struct XMLCfg_IPAddrMaskT;
struct wxfeCtxT;
struct wxhtreqT;
struct wxbeCtxT;
struct wxssoCCTableT;
struct wxssoCCEntryT;

// 1 when single sign-on started (or is not configured), 0 ends the start.
int  wxssoInit(void);
// Stops single sign-on.
void wxssoTerm(void);
// Resolves this host's own addresses for the subnet checks; failures are
// reported and the start goes on.
void Security_Init(void);

// ---------------------------------------------------------------------------
// Client addresses

// 1 when an entry of the same family (IPv4: 4 bytes, IPv6: 16) equals the
// address under the entry's mask, else 0 (also for a count of 0).
int wxSecMatchIP(const XMLCfg_IPAddrMaskT *entries, uint32_t count, const wxnetBinAddrT *addr);
// 1 when the address and the rule's address are both of the mask's family
// (2 or 10) and agree in every bit the mask sets (IPv4: 4 bytes, IPv6:
// 16), else 0.  The one masked comparison of both programs' client checks.
int wxSecMatchAddrMask(const wxnetBinAddrT *addr, const wxnetBinAddrT *ruleAddr, const wxnetBinAddrT *ruleMask);
// 1 when both the client and the local address are loopback addresses
// (exactly 127.0.0.1 or ::1).
int Security_IsLocalhost(const wxnetBinAddrT *client, const wxnetBinAddrT *local);
// 1 for a loopback address, exactly 127.0.0.1 or ::1 (the rest of
// 127.0.0.0/8 is not taken for this machine).
int wxSecIsLoopback(const wxnetBinAddrT *addr);

// The secure subnet's modes (ALLOW of SECURESUBNET), and what a mode does
// with a client that is not this machine (neither one of the host's own
// addresses nor a loopback address, which every mode admits).  What THIS_SUBNET
// means is each program's own: the cache server refuses the client, the
// administration server admits the clients of this machine's networks.
// Each program's row of decisions stands in its own table
// (wxSecSubnet_CacheServer here, wxSecSubnet_AdminServer in marlposta's
// security module).
enum : uint32_t {
    wxSecAllowAll = 0, wxSecAllowThisSubnet = 1, wxSecAllowThisMachineOnly = 2, wxSecAllowListOfIps = 3,
    wxSecAllowModes = 4
};
enum : uint8_t {
    wxSecSubnetAdmit = 0,        // every client
    wxSecSubnetRefuse = 1,       // this machine alone
    wxSecSubnetListOfIps = 2,    // the clients an entry of the rule's list matches
    wxSecSubnetOwnNetworks = 3   // the clients of this machine's own networks
};
struct wxSecSubnetProgramT {
    uint8_t decision[wxSecAllowModes];   // by mode
};
extern const wxSecSubnetProgramT wxSecSubnet_CacheServer;
// The program's decision for the mode; a mode outside the table refuses.
uint8_t wxSecSubnetDecision(const wxSecSubnetProgramT *program, uint32_t allow);

// The configured secure subnet: 1 admits the client, 0 refuses it.  No
// rule, an own address or a loopback address admit; then the mode's
// decision in the cache server's row: ALL admits, THIS_SUBNET and
// THIS_MACHINE_ONLY refuse, LIST_OF_IPS admits a match.
int wxSecurityValidateClientSubnet(const wxnetBinAddrT *client);
// 1 when the client may be given what is meant for a surrogate further
// down (a page's markup unprocessed, invalidation messages): its address
// is one of the secure subnet's LIST_OF_IPS entries.  Other modes admit
// every client, or every process of this host (a terminator in front of
// the cache among them), so they trust no surrogate; 0.
int wxSecurityIsTrustedSurrogate(const wxnetBinAddrT *client);
// The host's own addresses, admitted by the secure subnet; learned by
// Security_Init, null when they could not be resolved.
extern wxnetAddrListT *g_inAddr;

// ---------------------------------------------------------------------------
// Credentials and secrets

// What a credential check is for.
enum wxSecPwdKindT : uint32_t { wxSecPwdKindInvalidation = 0, wxSecPwdKindAdministration = 1 };

// The 20-byte SHA-1 digest of the text (NUL excluded) as 40 lower-case
// hexadecimal characters and a NUL into out (41 bytes).  1, or 0 when
// the digest fails (out untouched).
int  Security_Basic_GenHash(const char *text, char *out);
// The stored form of a secret: every byte complemented, written as two
// hexadecimal characters; out receives 2 * len characters, not
// terminated, and *outLen their count.
void wxseprpwEncryptBuffer(const uint8_t *src, uint32_t len, char *out, uint32_t *outLen);
// The scrambled text back: NUL-terminated hexadecimal of either case
// into dest (which may be the text itself) followed by a NUL.  The byte
// count, or -1 (dest empty) for an odd length or a non-hexadecimal
// character.
int32_t wxseprpwDecryptBuffer(const char *text, uint8_t *dest);
// The n bytes as 2 * n hexadecimal characters (lower case),
// not terminated; and the value 0-15 of a hexadecimal digit of either
// case, else -1.
void wxseToHex(const uint8_t *bytes, uint32_t n, char *out);
int  wxseHexValue(char c);

// MD5 (RFC 1321): the context and the reference interface.  MD5Final
// leaves the context zeroed.
struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];    // bits processed, low word first
    uint8_t  buffer[64];
};
void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const uint8_t *input, uint32_t len);
void MD5Final(uint8_t digest[16], MD5_CTX *ctx);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// MD5 of the bytes in one call.
void wxssoMD5(const uint8_t *bytes, uint32_t len, uint8_t digest[16]);

// 1 when the request's credentials are accepted for the kind, 0 refused.
// The request's "Authorization" header: "Basic " with the user names of
// the kind and a password whose hash is one of the configured USER
// PASSWORDHASH values of the kind's list, or (invalidation only, with
// INV_ENABLEGLOBALPROPAGATION on) "Hash " and a peer's keyed digest of the
// request (wxSecPeerDigest); a stored hash itself is never accepted.  The
// administrator's name is "administrator" ("aod_ukgut" too where the
// MONITORING setting ACCEPT_AOD_UKGUT is on).  No
// password is built in: with no USER of a type configured, every
// credential of that type is refused.  Outcomes of a recognised scheme
// are audited (UserLogin).  The accepted user name is kept in the
// connection until the next check (wx_Security_AuthenticatedUser).
int  wx_Security_CheckPassword(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin);
// The hash-scheme flag of an accepted credential: Basic, a cluster
// member's digest keyed with an invalidator hash, or the digest of an
// origin this cache subscribed to, keyed with its peer token.
enum : uint32_t { wxSecHashBasic = 0, wxSecHashMember = 1, wxSecHashSubscribed = 2 };
// The reading of an Authorization value's Basic credentials, one for both
// servers: the scheme "basic " in any letter case with exactly one blank,
// then the Base64 of "user:password" split at the first ':'; a value of
// wxSecBasicMax bytes or more is none.  out (wxSecBasicMax bytes) receives
// the user name, its NUL, then the password, at which *password points
// (null unless the result is wxSecBasicOK).  A NUL among the decoded bytes
// would cut the name or the password short of what was sent: the name is
// still there for the audit, the credentials are no match.
enum : uint32_t { wxSecBasicMax = 128 };
enum wxSecBasicT : int32_t {
    wxSecBasicOK = 0,        // a user name and a password
    wxSecBasicNone = 1,      // no Basic value: absent, another scheme, too long, nothing after the blank
    wxSecBasicUnusable = 2,  // Basic, but no Base64 text of a name and a ':'
    wxSecBasicCut = 3        // a NUL among the decoded bytes
};
wxSecBasicT wxSecurityReadBasic(const char *value, uint32_t len, char *out, const char **password);
// The Basic part of the check, the one rule of both servers: the
// Authorization value (at most 127 bytes) "Basic " with the base64 of a
// user name of the kind, ":" and a password whose hash is listed for that
// user; decoded bytes with a NUL are refused.  The outcome is audited
// (UserLogin, the name with unprintable bytes as "?"), with the address of
// conn's request or, without one, remoteAddr.  An accepted name is copied
// into user (userSize bytes, cut); admin as for wx_Security_CheckPassword.
// 1 accepted, 0 refused, -1 no Basic credentials.
int  wxSecurityCheckBasic(wxSecPwdKindT kind, const wxtx *authorization, wxfeCtxT *conn, const char *remoteAddr, char *user,
                          uint32_t userSize, uint32_t *admin);
// The same check; on refusal it drafts the 401 answer into the
// connection's request with the kind's Basic challenge (wxSecChallenge).
// When drafting fails the request's bStateAbort is set.  1 or 0.
int  wx_cache_Security_CheckPassword(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin);
// That check without the answer: 1 accepted, or 0 refused, the refusal
// counted against the client's address and waited for as
// wxSecRefusalRepeated says; *unchecked is 1 when the credentials were
// refused without a check.
int  wxSecCheckCountingRefusals(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin,
                                int *unchecked);
// 1 when the request offers a peer's keyed digest that may be checked
// once its body is there: the invalidation kind, INV_ENABLEGLOBALPROPAGATION
// on, and "Hash " with 64 hexadecimal characters.  Nothing is audited.
int  wx_Security_PeerDigestOffered(wxSecPwdKindT kind, const wxfeCtxT *conn);
// 1 when the connection's client is in a burst of refused credentials and
// its last refusal was not the burst's first: the refusal is then not
// logged again (wx_cache_Security_CheckPassword counts the refusals and
// makes every one after a burst's first wait five seconds on its fiber).
int  wxSecRefusalRepeated(const wxfeCtxT *conn);
// The keyed digest a cluster peer sends after "Hash ": HMAC-SHA-256 keyed
// with the invalidator password hash text both members are configured
// with, over the request line (without its line end), a '\n', the
// "Quenvar-Control" value (the originator and sequence number; empty when
// there is none), a '\n' and the body.  out receives 64 lower-case
// hexadecimal characters and a NUL.  1 done, 0 failed.
enum : uint32_t { wxSecPeerDigestLen = 32 };
int wxSecPeerDigest(const char *key, const wxtx *requestLine, const wxtx *control, const char *body, uint32_t bodyLen,
                    char *out);
// This process's own peer token: 64 lower-case hexadecimal characters of
// random bytes, made on first use and kept until the process ends.  A
// cache registers it (never a password hash) with the origins whose
// invalidations it subscribes to; they key the digest of every message
// they propagate to it with the token, and the credential check accepts
// such a digest as a peer's ("Hash " scheme, *hashScheme 2).  Null when no
// random bytes could be had.
const char *wxSecPeerToken(void);
// The "WWW-Authenticate" value of the kind's 401: Basic Realm="Marlpost
// Administrator" (administration) or "Marlpost Invalidator" (any other).
const char *wxSecChallenge(wxSecPwdKindT kind);
// The user the last check of the connection accepted, or null.
const char *wx_Security_AuthenticatedUser(const wxfeCtxT *conn);
// Forgets it (a new request on the connection).
void wx_Security_ForgetUser(wxfeCtxT *conn);

// The same-origin check of state changes, one for both servers: 1 when
// the request carries a positive sign that no page of another site made
// the administrator's browser send it, and no sign that one did.  A sign
// of another site is a Sec-Fetch-Site other than "same-origin" or "none",
// or an Origin or a Referer that names another server than the Host the
// request was sent to (without a Host: localhost and localPort).  A
// positive sign is any of the three naming this server, or the header
// wxSecAdminRequestHeader that scripts and the administration servers of
// the other members send (a page of another site cannot send it without
// a preflight, which is never granted).
extern const char wxSecAdminRequestHeader[];
// The body of the 403 that refuses such a state change, on the
// administration and statistics ports alike: it names the header to send.
extern const char wxSecNotSameOriginBody[];
int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort);
// 1 when the request carries a sign of another site (a Sec-Fetch-Site,
// Origin or Referer that does not name this server); a request with no
// sign at all is not one.  The administration server refuses a body
// such a request sends before reading it.
int wxSecurityRequestIsCrossSite(wxhtreqT *req, uint32_t localPort);
// The same check over the request's header values (null for a header the
// request lacks), for a server whose requests are records of its own.
struct wxSecOriginHeadersT {
    const wxtx *host;
    const wxtx *secFetchSite;
    const wxtx *origin;
    const wxtx *referer;
    int         adminHeader;
};
int wxSecurityHeadersAreSameOrigin(const wxSecOriginHeadersT *h, uint32_t localPort);
// The same for a request of the cache server's connection, on the port it
// came to.
int wx_Security_RequestIsSameOrigin(wxfeCtxT *conn);

// ---------------------------------------------------------------------------
// Single sign-on cookie caches

struct pdtmTmrT;
struct wxfeReqT;
struct wxhtreqT;

extern uint32_t wxssoAllDisabled;   // 1: neither cache is on (also before the start)
extern uint32_t wxssoEnabled;       // the single-sign-on cookie cache is on
extern uint32_t wxssoGitEnabled;    // the inactivity cookie cache is on
extern uint32_t wxssoGitOnly;       // inactivity cache on, single-sign-on cache off
extern uint32_t wxssoGitKnown;      // an origin named an inactivity cookie
extern int64_t  wxssoCCETime;       // default lifetime of a vouched value, seconds
extern wxssoCCTableT *wxssoCCTab;     // null when off
extern wxssoCCTableT *wxssoGitCCTab;  // null when off

// Before the cache lookup of a client request (while either cache is
// on): collects the request's cookies and takes a reference on the
// entries its single-sign-on and inactivity cookies (learned names,
// values of at least 16 bytes) find.  The cookie collection's result.
int  wxssoSnoopReq(wxfeCtxT *conn);
// 1 when the cached document may be served to the request, 0 when not:
// a single-sign-on document needs a vouched single-sign-on cookie, and a
// request whose inactivity cookie is not (or no longer) vouched for gets
// nothing from the cache.
int  wxssoCacheServe(wxfeCtxT *conn);
// The cache's "Tavrin-Marlpost-Kiba" on a request to the origin (while
// either cache is on; a client's own is removed): "settings" asks the
// origin for its directives when the single-sign-on cache is on and the
// request needs single sign-on or its site is a TAVRIN-SSO site, or when
// the inactivity cookie is not known yet; with only the inactivity cache
// on and its cookie known, a request that carried it asks for
// "update-inactivity-timeout-cookie".  0, or non-zero when adding failed.
int  wxssoSetOriginRequestHeader(const wxfeReqT *req, wxhtreqT *hr);
// Learns from an origin response: cookie names, values the origin set or
// confirmed, and entries an error status ends.
void wxssoProcResponse(wxbeCtxT *fetch);
// Entries: insertion (null when refused; the table holds the one
// reference, the caller takes its own), re-arming (null when the entry
// went, the caller's reference then dropped), removal (drops the table's
// reference), references.  Times are seconds since 1970; the timer runs
// to the earlier of expiry and limit.
wxssoCCEntryT *wxssoCCInsert(wxssoCCTableT *table, uint32_t site, const wxtx *name, const uint8_t *value,
                             uint32_t len, int64_t expiry, int64_t limit, int64_t now);
wxssoCCEntryT *wxssoCCInsertKey(wxssoCCTableT *table, const uint8_t key[16], uint32_t len, int64_t expiry,
                                int64_t limit, int64_t now);
wxssoCCEntryT *wxssoCCUpdate(wxssoCCTableT *table, wxssoCCEntryT *entry, int64_t expiry, int64_t limit, int64_t now);
void wxssoCCRemove(wxssoCCTableT *table, wxssoCCEntryT *entry);
void wxssoCCRef(wxssoCCEntryT *entry);
// Drops a reference; the last one unlinks the entry and pools it.  A null
// table or entry does nothing.
void wxssoCCDeref(wxssoCCTableT *table, wxssoCCEntryT *entry);
// The timer callback: ends an active entry.
void wxssoCCTmrCB(void *entry, pdtmTmrT *tmr);
// Drops the request's two entry references (its end).
void wxssoReleaseRequest(wxfeReqT *req);
// Active entries of a table (for tests and dumps).
uint32_t wxssoEntryCount(const wxssoCCTableT *table);

#endif
