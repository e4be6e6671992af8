// The administrator's Basic credentials.
#include "population/admpop.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <strings.h>

#include "config/xmlcfg.h"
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
    const XMLCfg_SecurityT *sec = ::globalCfg.security;
    return sec && sec->acceptAodUkgut && strcmp(user, "aod_ukgut") == 0;
}

// Every entry is compared whole, whichever matches: the time does not
// tell how far a guess agreed.
int x_HashListed(const char *hash)
{
    const XMLCfg_SecurityT *sec = ::globalCfg.security;
    const size_t n = strlen(hash);
    int found = 0;
    for (const XMLCfg_UserT *u = sec ? sec->monitoringUsers : nullptr; u; u = u->next) {
        if (!u->passwordHash || strlen(u->passwordHash) != n) continue;
        if (CRYPTO_memcmp(u->passwordHash, hash, n) == 0) found = 1;
    }
    return found;
}

// The password throttle by client address: after a refused password an
// address has its next password checked no sooner than this, however
// many connections it spreads its guesses over.  Each connection also
// waits out its own refusal (five seconds), so one client retrying on one
// connection never meets this wait.  An IPv6 client counts by its /64, the
// block one subscriber is given.  The table is touched by connection
// fibers only, on the MainService thread.
constexpr int64_t kAddressPenaltyMs = 4000;
enum : uint32_t { kThrottleSlots = 1024 };
struct x_ThrottleT {
    uint8_t key[8];
    int32_t family;
    int64_t untilMs;
};
x_ThrottleT s_throttle[kThrottleSlots];

int64_t x_NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void x_ThrottleKey(const Params_Serv_HandleConn *conn, uint8_t key[8], int32_t *family)
{
    memset(key, 0, 8);
    *family = conn->clientBin.family;
    memcpy(key, conn->clientBin.addr, *family == AF_INET6 ? 8 : 4);
}

// The slot of the connection's address, or null when none holds it.
x_ThrottleT *x_ThrottleFind(const Params_Serv_HandleConn *conn)
{
    uint8_t key[8];
    int32_t family = 0;
    x_ThrottleKey(conn, key, &family);
    if (!family) return nullptr;
    for (x_ThrottleT &t : s_throttle)
        if (t.family == family && memcmp(t.key, key, 8) == 0) return &t;
    return nullptr;
}

// The milliseconds the address must still wait before its next check.
int64_t x_ThrottleWait(const Params_Serv_HandleConn *conn)
{
    const x_ThrottleT *t = x_ThrottleFind(conn);
    const int64_t left = t ? t->untilMs - x_NowMs() : 0;
    return left > 0 ? left : 0;
}

// A refused password: the address waits.  A full table gives up the slot
// whose wait ends first.
void x_ThrottleRefused(const Params_Serv_HandleConn *conn)
{
    x_ThrottleT *t = x_ThrottleFind(conn);
    if (!t) {
        uint8_t key[8];
        int32_t family = 0;
        x_ThrottleKey(conn, key, &family);
        if (!family) return;
        t = &s_throttle[0];
        for (x_ThrottleT &c : s_throttle)
            if (c.untilMs < t->untilMs) t = &c;
        memcpy(t->key, key, 8);
        t->family = family;
    }
    t->untilMs = x_NowMs() + kAddressPenaltyMs;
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
    const int64_t wait = kind == 0 ? x_ThrottleWait(conn) : 0;
    if (wait > 0) {
        // The address's last password was refused a moment ago: this one
        // is not even looked at, and the client is told when to return.
        OPENSSL_cleanse(cred, sizeof cred);
        conn->authState = SecurityAuthStateRefused;
        conn->authOutcome = SecurityAuthThrottled;
        conn->context.trans.resp.nConnDisposition = wxfeConnClose;
        const long seconds = static_cast<long>((wait + 999) / 1000);
        char body[256], retry[24];
        snprintf(body, sizeof body,
                 "<HTML><HEAD><TITLE>Too Many Requests</TITLE></HEAD>\r\n<BODY>A password from this address was "
                 "refused a moment ago. Please try again in %ld seconds.</BODY></HTML>\r\n",
                 seconds);
        snprintf(retry, sizeof retry, "%ld", seconds);
        if (Content_DraftCustomError(conn, 429, "Too Many Requests", body) == 1)
            (void)Content_AddResponseHeader(conn->content, "Retry-After", retry, ContentHeaderReplace);
        return 0;
    }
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
    if (kind == SecurityAuthRejected) x_ThrottleRefused(conn);
    conn->authState = SecurityAuthStateRefused;
    conn->authOutcome = kind;
    if (Content_DraftStandardError(conn->content, 401, conn))
        (void)Content_AddResponseHeader(conn->content, "WWW-Authenticate", kSecurityAdminChallenge, ContentHeaderReplace);
    return 0;
}

}  // namespace marlposta
