// The administrator's Basic credentials.
#include "config/admsec.h"

#include <cstring>
#include <openssl/crypto.h>
#include <strings.h>

#include "config/xmlcfg.h"
#include "http/admhttp.h"
#include "http/wxht.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

const char kSecurityAdminChallenge[] = "Basic Realm=\"Marlpost Administrator\"";

namespace {
enum : uint32_t { kHeaderMax = 256 };

int x_HashListed(const XMLCfg_UserT *list, const char *hash)
{
    const size_t n = strlen(hash);
    int found = 0;
    for (const XMLCfg_UserT *u = list; u; u = u->next) {
        if (!u->passwordHash || strlen(u->passwordHash) != n) continue;
        if (CRYPTO_memcmp(u->passwordHash, hash, n) == 0) found = 1;
    }
    return found;
}

// 1 accepted, 0 refused, -1 no usable Basic credentials.
int x_Check(wxhtreqT *req)
{
    wxhthdrItemT *item = req ? wxhtreqFindHeader(req, wxhtH_Authorization) : nullptr;
    const wxtx *v = item ? wxhtreqGetHeaderValue(item) : nullptr;
    if (!v || !v->ptr || v->len >= kHeaderMax || v->len < 7 || strncasecmp(v->ptr, "basic ", 6) != 0) return -1;
    char b64[kHeaderMax];
    uint32_t s = 6;
    while (s < v->len && v->ptr[s] == ' ') ++s;
    memcpy(b64, v->ptr + s, v->len - s);
    b64[v->len - s] = '\0';
    char cred[kHeaderMax];
    int ok = -1;
    if (Util_DecodeBase64(cred, b64, sizeof cred)) {
        cred[sizeof cred - 1] = '\0';
        char *colon = strchr(cred, ':');
        if (colon) {
            *colon = '\0';
            char hash[41];
            const XMLCfg_SecurityT *sec = globalCfg.security;
            ok = strcmp(cred, "administrator") == 0 && Security_Basic_GenHash(colon + 1, hash) && sec &&
                 x_HashListed(sec->monitoringUsers, hash);
            OPENSSL_cleanse(hash, sizeof hash);
        }
    }
    OPENSSL_cleanse(cred, sizeof cred);
    OPENSSL_cleanse(b64, sizeof b64);
    return ok;
}
}  // namespace

int _Security_CheckPassword(uint32_t realm, Params_Serv_HandleConn *conn, uint32_t *out)
{
    if (out) *out = 0;
    if (!conn) return 0;
    const int r = realm == SecurityRealmAdministrator ? x_Check(conn->request) : -1;
    if (r == 1) {
        conn->authOutcome = 0;
        return 1;
    }
    conn->authOutcome = r == 0 ? SecurityAuthRejected : SecurityAuthMissing;
    if (Content_DraftStandardError(conn->content, 401, conn))
        (void)Content_AddResponseHeader(conn->content, "WWW-Authenticate", kSecurityAdminChallenge, ContentHeaderReplace);
    return 0;
}

}  // namespace marlposta
