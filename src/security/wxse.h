// Security: administrator and invalidator credentials, client address
// checks, the identity switch and single sign-on.
// INCOMPLETE: the address checks, the password hash, the identity switch
// and the credential check are built; the 401 drafting stays with the
// callers, and both single-sign-on caches stay off (they grow here in place with the cookie
// collection of requests).
#ifndef WXSE_H
#define WXSE_H

#include <cstdint>

#include "net/wxnet.h"

struct XMLCfg_IPAddrMaskT;
struct wxfeCtxT;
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

// The temporary switch of the effective group and user to the configured
// identity, for opening log files while the server still runs as root.
// Both outputs (either may be null) receive the effective ids as they
// were on entry; nothing changes unless the effective user is root.
// 1 done or nothing to do, 0 failed (reported).
int  wxuxSetEffectiveMarlpostIdentity(uint32_t *prevUid, uint32_t *prevGid);
// Switches back to the ids the first call returned: the user, then the
// group; nothing to do when the saved user is not root.  1 or 0.
int  wxuxSetEffectiveIdentity(uint32_t uid, uint32_t gid);

// ---------------------------------------------------------------------------
// Client addresses

// 1 when an entry of the same family (IPv4: 4 bytes, IPv6: 16) equals the
// address under the entry's mask, else 0 (also for a count of 0).
int wxSecMatchIP(const XMLCfg_IPAddrMaskT *entries, uint32_t count, const wxnetBinAddrT *addr);
// 1 when both the client and the local address are loopback addresses
// (exactly 127.0.0.1 or ::1).
int Security_IsLocalhost(const wxnetBinAddrT *client, const wxnetBinAddrT *local);
// The configured secure subnet: 1 admits the client, 0 refuses it.  No
// rule, an own address or a loopback address admit; then ALL admits,
// THIS_SUBNET and THIS_MACHINE_ONLY refuse, LIST_OF_IPS admits a match.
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

// Credential kinds of the port checks.
enum : uint32_t { wxSecPwdKindInvalidation = 0, wxSecPwdKindAdministration = 1 };

// The 20-byte SHA-1 digest of the text (NUL excluded) as 40 lower-case
// hexadecimal characters and a NUL into out (41 bytes).  1, or 0 when
// the digest fails (out untouched).
int  Security_Basic_GenHash(const char *text, char *out);
// The stored form of a secret: every byte complemented, written as two
// hexadecimal characters; out receives 2 * len characters, not
// terminated, and *outLen their count.
void wxseprpwEncryptBuffer(const uint8_t *src, uint32_t len, char *out, uint32_t *outLen);
// 1 when the request's credentials are accepted for the kind, 0 refused.
// The request's "Authorization" header: "Basic " with the user names of
// the kind and a password whose hash is one of the configured USER
// PASSWORDHASH values of the kind's list, or (invalidation only, with
// INV_ENABLEGLOBALPROPAGATION on) "Hash " and an invalidator hash.  No
// password is built in: with no USER of a type configured, every
// credential of that type is refused.  Outcomes of a recognised scheme
// are audited (UserLogin).  The accepted user name is kept in the
// connection until the next check (wx_Security_AuthenticatedUser).
int  wx_Security_CheckPassword(uint32_t kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin);
// The user the last check of the connection accepted, or null.
const char *wx_Security_AuthenticatedUser(const wxfeCtxT *conn);
// Forgets it (a new request on the connection).
void wx_Security_ForgetUser(wxfeCtxT *conn);

// ---------------------------------------------------------------------------
// Single sign-on (both cookie caches off)

extern uint32_t wxssoAllDisabled;   // 1: neither cache is on
extern uint32_t wxssoEnabled;       // the single-sign-on cookie cache is on
extern uint32_t wxssoGitEnabled;    // the inactivity cookie cache is on
extern uint32_t wxssoGitOnly;       // inactivity cache on, single-sign-on cache off
extern uint32_t wxssoGitKnown;      // an origin named an inactivity cookie

// Looks at a request's cookies before the cache lookup; 0.
int  wxssoSnoopReq(wxfeCtxT *conn);
// 1 when a cached document may be served to the request, 0 when not.
int  wxssoCacheServe(wxfeCtxT *conn);
// Learns from an origin response's single-sign-on headers.
void wxssoProcResponse(wxbeCtxT *fetch);
// Drops a request's reference on a cache entry; a null entry does nothing.
void wxssoCCDeref(wxssoCCTableT *table, wxssoCCEntryT *entry);

#endif
