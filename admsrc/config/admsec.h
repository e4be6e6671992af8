// incomplete: the administration server's security checks are not built
// yet.  This is the credential check the request entry calls: the cache
// server's Basic check (wxSecurityCheckBasic) for the administrator.
#ifndef ADMSEC_H
#define ADMSEC_H

#include <cstdint>

namespace marlposta {

struct Params_Serv_HandleConn;

enum : uint32_t { SecurityRealmAdministrator = 1 };
// The connection's authentication outcome after a refusal.
enum : uint32_t { SecurityAuthRejected = 1, SecurityAuthMissing = 65537 };
extern const char kSecurityAdminChallenge[];

// 1 when the request's Basic credentials name an administrator user with a
// password whose hash is a configured administrator hash (the accepted
// name is kept in the connection's authUser).  Otherwise 0,
// with the 401 drafted into the request's Content with its
// "WWW-Authenticate" challenge, and the connection's outcome field set to
// SecurityAuthRejected (credentials given and refused) or
// SecurityAuthMissing (none usable).  No password is built in.
int _Security_CheckPassword(uint32_t realm, Params_Serv_HandleConn *conn, uint32_t *out);

struct wxhtreqT;
// The same-origin check of state changes, the cache server's rule over
// this server's request record.
int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort);

}  // namespace marlposta

#endif
