// The administrator's HTTP Basic credentials on the administration port.
#ifndef ADMPOP_H
#define ADMPOP_H

#include <cstdint>

namespace marlposta {

struct Params_Serv_HandleConn;

enum : uint32_t { SecurityRealmAdministrator = 1 };
// Why the check refused: credentials presented and refused, none usable,
// or credentials not looked at because a password from the same client
// address was refused a moment ago (answered 429 with Retry-After).
enum : uint32_t { SecurityAuthRejected = 1, SecurityAuthThrottled = 2, SecurityAuthMissing = 65537 };
// The connection's authentication state after the check.
enum : uint32_t { SecurityAuthStateRefused = 2, SecurityAuthStateAccepted = 3 };
enum : uint32_t { SecurityBasicMax = 128 };  // an Authorization value this long or longer is none (wxSecBasicMax)
extern const char kSecurityAdminChallenge[];

// Decodes an Authorization value through the security module's reading
// (wxSecurityReadBasic): the scheme "basic " in any letter case with
// exactly one blank, then Base64 of "user:password", split at the first
// ':'.  out (SecurityBasicMax bytes) receives the user name, its
// NUL, then the password; *password points at the latter.  Returns
// SecurityAuthMissing when the value holds no usable credentials,
// SecurityAuthRejected when they decode but hold a NUL (a name or
// password cut short of what was sent), else 0.
uint32_t wxSecurityDecodeBasic(const char *value, uint32_t len, char *out, const char **password);

// 1 when the request's Basic credentials name an administrator whose
// password hashes to one of the configured administrator hashes, in
// constant time per entry; the accepted name is kept in the connection's
// authUser.  Otherwise 0, with the 401 drafted into the request's Content
// with its "WWW-Authenticate" challenge, and the connection's outcome set
// to SecurityAuthRejected or SecurityAuthMissing; the refused password
// holds the client's address back for a moment, and a password from it
// meanwhile is refused unchecked (SecurityAuthThrottled).  The password
// is never logged or kept.  result, when given, is set to 0 on success.
int _Security_CheckPassword(uint32_t realm, Params_Serv_HandleConn *conn, uint32_t *result);

}  // namespace marlposta

#endif
