// The administrator's Basic credentials.
#include "population/admpop.h"

#include <cstring>
#include <openssl/crypto.h>
#include <strings.h>

#include "config/admxmlcfg.h"
#include "http/admhttp.h"
#include "http/wxht.h"
#include "security/wxse.h"
#include "utl/admutl.h"

namespace marlposta {

static_assert(uint32_t{SecurityBasicMax} == uint32_t{wxSecBasicMax}, "one bound of a Basic value");

const char kSecurityAdminChallenge[] = "Basic Realm=\"Marlpost Administrator\"";

namespace {
// The second administrator name of older installations counts only where
// the configuration turns it on.
int x_IsAdminUser(const char *user)
{
    if (strcmp(user, "administrator") == 0) return 1;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    return sec && sec->acceptAodUkgut && strcmp(user, "aod_ukgut") == 0;
}

// Every entry is compared whole, whichever matches: the time does not
// tell how far a guess agreed.
int x_HashListed(const char *hash)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    const size_t n = strlen(hash);
    int found = 0;
    for (const XMLCfg_UserT *u = sec ? sec->adminUsers : nullptr; u; u = u->next) {
        if (!u->passwordHash || strlen(u->passwordHash) != n) continue;
        if (CRYPTO_memcmp(u->passwordHash, hash, n) == 0) found = 1;
    }
    return found;
}
}  // namespace

uint32_t wxSecurityDecodeBasic(const char *value, uint32_t len, char *out, const char **password)
{
    // The one reading of both servers; this server answers a value it
    // cannot read at once, as if no credentials came.
    switch (wxSecurityReadBasic(value, len, out, password)) {
    case wxSecBasicOK: return 0;
    case wxSecBasicCut: return SecurityAuthRejected;
    default: return SecurityAuthMissing;
    }
}

int _Security_CheckPassword(uint32_t realm, Params_Serv_HandleConn *conn, uint32_t *result)
{
    if (!conn) return 0;
    char cred[SecurityBasicMax];
    const char *password = nullptr;
    uint32_t kind = SecurityAuthMissing;
    wxhthdrItemT *item = conn->request ? wxhtreqFindHeader(conn->request, wxhtH_Authorization) : nullptr;
    const wxtx *v = item ? wxhtreqGetHeaderValue(item) : nullptr;
    if (realm == SecurityRealmAdministrator && v && v->ptr) kind = wxSecurityDecodeBasic(v->ptr, v->len, cred, &password);
    if (kind == 0) {
        char hash[41];
        kind = SecurityAuthRejected;
        if (Security_Basic_GenHash(password, hash)) {
            if (x_IsAdminUser(cred) && x_HashListed(hash)) kind = 0;
            OPENSSL_cleanse(hash, sizeof hash);
        }
    }
    if (kind == 0) {
        const size_t k = strlen(cred) < sizeof conn->authUser ? strlen(cred) : sizeof conn->authUser - 1;
        memcpy(conn->authUser, cred, k);
        conn->authUser[k] = '\0';
        OPENSSL_cleanse(cred, sizeof cred);
        conn->authState = SecurityAuthStateAccepted;
        conn->authOutcome = 0;
        if (result) *result = 0;
        return 1;
    }
    OPENSSL_cleanse(cred, sizeof cred);
    conn->authState = SecurityAuthStateRefused;
    conn->authOutcome = kind;
    if (Content_DraftStandardError(conn->content, 401, conn))
        (void)Content_AddResponseHeader(conn->content, "WWW-Authenticate", kSecurityAdminChallenge, ContentHeaderReplace);
    return 0;
}

}  // namespace marlposta
