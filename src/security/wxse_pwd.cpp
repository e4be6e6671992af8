// The credential check of the cache server's statistics and invalidation
// ports and the count of its refusals (the password hash, the stored form
// of secret texts and the reading of Basic credentials, which the
// administration server uses too, are wxse_hash.cpp's; the refusal's 401,
// which the front end drafts, is wxse_refusal.cpp's).
#include "wxse.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <strings.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
constexpr uint32_t kHeaderMax = 128;
constexpr int kAuditUserLogin = 11;
constexpr int kAuditRowLoginOk = 20, kAuditRowLoginFailInval = 22, kAuditRowLoginFailAdmin = 24;

// A hash matches an entry of the list when it equals it whole.  The
// comparison takes the same time wherever the texts differ.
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

// Wrong credentials by client address.  A burst is the run of refusals
// of one address less than kBurstGapSeconds apart: its first refusal is
// logged and answered at once, every later one waits kWrongPasswordSeconds
// on its fiber first and is not logged again.  From its second refusal
// on, the address's credentials are checked no more often than every
// kCheckSpacingSeconds, however many connections it spreads its guesses
// over: ones offered sooner are refused unchecked (after the same wait,
// and saying so).  Touched only by fibers on the MainService thread.
constexpr int64_t kWrongPasswordSeconds = 5;
constexpr int64_t kBurstGapSeconds = 60;
constexpr int64_t kCheckSpacingSeconds = 4;
constexpr uint32_t kRefusalSlots = 256;
struct x_RefusalT {
    wxnetBinAddrT addr;
    int64_t       lastTick;   // 0: a free slot
    uint64_t      count;      // refusals of the burst so far
    int64_t       nextCheckTick;   // no check of the address's credentials before
};
x_RefusalT x_refusals[kRefusalSlots];

int64_t x_Tick(void) { return static_cast<int64_t>(statistics_timerCount.load()) + 1; }
int64_t x_TicksPerSecond(void)
{
    return statistics_timerIntervalsPerSecond ? static_cast<int64_t>(statistics_timerIntervalsPerSecond) : 1;
}

bool x_SameAddr(const wxnetBinAddrT *a, const wxnetBinAddrT *b)
{
    const size_t n = a->family == 2 ? 4 : 16;
    return a->family == b->family && memcmp(a->addr, b->addr, n) == 0;
}

// The address's burst still running, or null.
x_RefusalT *x_Burst(const wxnetBinAddrT *addr)
{
    const int64_t now = x_Tick();
    for (x_RefusalT &r : x_refusals)
        if (r.lastTick && x_SameAddr(&r.addr, addr)) return now - r.lastTick < kBurstGapSeconds * x_TicksPerSecond() ? &r : nullptr;
    return nullptr;
}

// Counts a refusal; its slot (a new burst takes the address's old slot, a
// free one or the one idle longest).
x_RefusalT *x_NoteRefusal(const wxnetBinAddrT *addr)
{
    const int64_t now = x_Tick();
    x_RefusalT *slot = x_Burst(addr);
    if (!slot) {
        slot = &x_refusals[0];
        for (x_RefusalT &r : x_refusals) {
            if (r.lastTick && x_SameAddr(&r.addr, addr)) {
                slot = &r;
                break;
            }
            if (r.lastTick < slot->lastTick) slot = &r;
        }
        slot->addr = *addr;
        slot->count = 0;
        slot->nextCheckTick = 0;
    }
    slot->lastTick = now;
    ++slot->count;
    return slot;
}

// 1 when the request carries credentials (a refusal of none is the first
// step of every browser's login, not a guess).
int x_OffersCredentials(const wxfeCtxT *conn)
{
    wxhtreqT *hr = conn->req.trans.pRequest;
    return hr && wxhtreqFindHeader(hr, wxhtH_Authorization) != nullptr;
}

void x_Audit(wxSecPwdKindT kind, wxfeCtxT *conn, const char *remoteAddr, int ok, const char *user, const char *method)
{
    // One record per burst of wrong credentials from an address.
    if (!ok && conn && x_Burst(&conn->clientAddr)) return;
    wxlgAuditDetail d{};
    d.text2 = user && *user ? user : "-";
    d.authMethod = method;
    d.feCtx = conn;
    d.remoteAddr = remoteAddr;
    const int row = ok ? kAuditRowLoginOk : (kind == wxSecPwdKindInvalidation ? kAuditRowLoginFailInval
                                                                               : kAuditRowLoginFailAdmin);
    wxlgAuditRept(kAuditUserLogin, ok, row, &d);
}

// INV_ENABLEGLOBALPROPAGATION: on unless configured "NO".
int x_InvGlobalPropagation(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return !in || !in->invalidation || in->invalidation->enableGlobalPropagation;
}

// The administrator's name, and the second one older installations use
// only where the configuration turns it on: no unlisted login opens the
// ports by default.
int x_IsAdminUser(const char *user)
{
    if (strcmp(user, "administrator") == 0) return 1;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    return sec && sec->acceptAodUkgut && strcmp(user, "aod_ukgut") == 0;
}

// A peer's keyed digest: 64 hexadecimal characters that equal the digest
// of the request as received under one of the invalidator hashes.  The
// stored hash itself is never a credential.
// wxSecHashMember for a digest keyed with an invalidator hash (a cluster
// member's), wxSecHashSubscribed for one keyed with this process's own
// peer token (an origin this cache subscribed to), else 0.
int x_CheckPeerHash(wxfeCtxT *conn, const char *offered)
{
    const XMLCfg_SecurityT *sec = globalCfg.security;
    if (strlen(offered) != 2 * wxSecPeerDigestLen) return 0;
    wxhtreqT *hr = conn->req.trans.pRequest;
    const wxtx *line = hr ? wxhtreqGetRequestLine(hr) : nullptr;
    if (!line || !line->ptr) return 0;
    // The inter-cache header as the request carried it (the HTTP layer
    // takes it out of the headers once it has been read).
    const wxtx *control = wxhtreqGetICCHeader(hr);
    uint32_t blen = 0;
    const char *body = conn->req.bodyBrigade ? wxhtreqGetPostBody(hr, &blen) : nullptr;
    char want[2 * wxSecPeerDigestLen + 1];
    int found = 0;
    for (const XMLCfg_UserT *u = sec ? sec->invalidationUsers : nullptr; u; u = u->next) {
        if (!u->passwordHash || !*u->passwordHash) continue;
        if (!wxSecPeerDigest(u->passwordHash, line, control, body, body ? blen : 0, want)) continue;
        if (CRYPTO_memcmp(want, offered, 2 * wxSecPeerDigestLen) == 0) found = wxSecHashMember;
    }
    const char *token = wxSecPeerToken();
    if (!found && token && wxSecPeerDigest(token, line, control, body, body ? blen : 0, want) &&
        CRYPTO_memcmp(want, offered, 2 * wxSecPeerDigestLen) == 0)
        found = wxSecHashSubscribed;
    OPENSSL_cleanse(want, sizeof want);
    return found;
}

}  // namespace

int wxSecurityCheckBasic(wxSecPwdKindT kind, const wxtx *authorization, wxfeCtxT *conn, const char *remoteAddr, char *user,
                         uint32_t userSize, uint32_t *admin)
{
    if (user && userSize) user[0] = '\0';
    const wxtx *v = authorization;
    char cred[wxSecBasicMax];
    const char *password = nullptr;
    const wxSecBasicT read = v && v->ptr ? wxSecurityReadBasic(v->ptr, v->len, cred, &password) : wxSecBasicNone;
    if (read == wxSecBasicNone) return -1;
    const XMLCfg_SecurityT *sec = globalCfg.security;
    char hash[41];
    const char *name = read == wxSecBasicUnusable ? nullptr : cred;
    int ok = 0;
    if (read == wxSecBasicOK && Security_Basic_GenHash(password, hash)) {
        const int adminUser = x_IsAdminUser(cred);
        if (adminUser) ok = sec && x_HashListed(sec->monitoringUsers, hash);
        else if (kind == wxSecPwdKindInvalidation && strcmp(cred, "invalidator") == 0)
            ok = sec && x_HashListed(sec->invalidationUsers, hash);
        if (ok && kind == wxSecPwdKindInvalidation && admin) *admin = adminUser ? 1 : 0;
        OPENSSL_cleanse(hash, sizeof hash);
    }
    // The audit record names who tried; a refused name is any bytes the
    // client sent, so only printable ones are written.
    for (char *c = name ? cred : nullptr; c && *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7e) *c = '?';
    x_Audit(kind, conn, remoteAddr, ok, name, "HTTP-Basic");
    if (ok && user && userSize) {
        size_t k = strlen(name);
        if (k >= userSize) k = userSize - 1;
        memcpy(user, name, k);
        user[k] = '\0';
    }
    OPENSSL_cleanse(cred, sizeof cred);
    return ok;
}

int wx_Security_CheckPassword(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin)
{
    if (kind != wxSecPwdKindInvalidation && kind != wxSecPwdKindAdministration) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, kind, wxdgasrtEnd);
        return 0;
    }
    if (!conn) return 0;
    conn->authUser[0] = '\0';
    wxhtreqT *hr = conn->req.trans.pRequest;
    wxhthdrItemT *item = hr ? wxhtreqFindHeader(hr, wxhtH_Authorization) : nullptr;
    const wxtx *v = item ? wxhtreqGetHeaderValue(item) : nullptr;
    if (!v || !v->ptr || v->len >= kHeaderMax) return 0;
    char value[kHeaderMax];
    memcpy(value, v->ptr, v->len);
    value[v->len] = '\0';
    int ok = 0;
    if (strncasecmp(value, "basic ", 6) == 0) {
        ok = wxSecurityCheckBasic(kind, v, conn, nullptr, conn->authUser, sizeof conn->authUser, admin) == 1;
        if (ok && hashScheme) *hashScheme = wxSecHashBasic;
    } else if (strncasecmp(value, "hash ", 5) == 0) {
        // The form in which cluster peers propagate invalidations.
        const int peer = kind == wxSecPwdKindInvalidation && x_InvGlobalPropagation() ? x_CheckPeerHash(conn, value + 5) : 0;
        ok = peer != 0;
        x_Audit(kind, conn, nullptr, ok, "invalidator", "Marlpost-Hash");
        if (ok && hashScheme) *hashScheme = static_cast<uint32_t>(peer);
    }
    OPENSSL_cleanse(value, sizeof value);
    return ok;
}

int wx_Security_PeerDigestOffered(wxSecPwdKindT kind, const wxfeCtxT *conn)
{
    if (kind != wxSecPwdKindInvalidation || !conn || !x_InvGlobalPropagation()) return 0;
    wxhtreqT *hr = conn->req.trans.pRequest;
    wxhthdrItemT *item = hr ? wxhtreqFindHeader(hr, wxhtH_Authorization) : nullptr;
    const wxtx *v = item ? wxhtreqGetHeaderValue(item) : nullptr;
    if (!v || !v->ptr || v->len != 5 + 2 * wxSecPeerDigestLen || strncasecmp(v->ptr, "hash ", 5) != 0) return 0;
    for (uint32_t i = 5; i < v->len; ++i)
        if (wxseHexValue(v->ptr[i]) < 0) return 0;
    return 1;
}

int wxSecRefusalRepeated(const wxfeCtxT *conn)
{
    const x_RefusalT *r = conn ? x_Burst(&conn->clientAddr) : nullptr;
    return r && r->count > 1;
}

namespace {
// The network layer needs the waiting connection's descriptor back now.
void x_WakeWaiter(void *fiber) { FiberSynch_UnBlockTimedFiber(static_cast<Fiber *>(fiber)); }
}  // namespace

int wxSecCheckCountingRefusals(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin, int *unchecked)
{
    const x_RefusalT *burst = conn && x_OffersCredentials(conn) ? x_Burst(&conn->clientAddr) : nullptr;
    *unchecked = burst && x_Tick() < burst->nextCheckTick;
    if (!*unchecked && wx_Security_CheckPassword(kind, conn, hashScheme, admin)) return 1;
    if (!conn) return 0;
    if (x_OffersCredentials(conn)) {
        x_RefusalT *r = x_NoteRefusal(&conn->clientAddr);
        // From the burst's second refusal on, which is answered late: a
        // client retrying after that answer is checked again.
        if (!*unchecked && r->count > 1) r->nextCheckTick = x_Tick() + kCheckSpacingSeconds * x_TicksPerSecond();
        // Guessing costs time: the connection's fiber waits, every other
        // connection is served meanwhile.  The wait is the guesser's, not
        // the port's: the network layer sets the connection aside from
        // its admission, so a crowd of waiting guesses never keeps the
        // administrator out, and ends it after its answer.  Whether it may
        // wait is the layer's to say: beyond the waiting set's bounds the
        // refusal goes at once (the address's checks are spaced anyway).
        if (r->count > 1) {
            conn->bCloseAfterResponse = 1;
            Fiber *self = Async_GetCurrentFiber();
            if (self && wxnetAdmitAside(conn->con, x_WakeWaiter, self)) {
                (void)FiberSynch_BlockTimedFiber(kWrongPasswordSeconds * x_TicksPerSecond());
                wxnetAdmitAsideDone(conn->con);
            }
        }
    }
    return 0;
}

int wxSecPeerDigest(const char *key, const wxtx *requestLine, const wxtx *control, const char *body, uint32_t bodyLen,
                    char *out)
{
    if (!key || !requestLine || !requestLine->ptr || !out) return 0;
    uint32_t lineLen = requestLine->len;
    // The line as received, without its line end.
    while (lineLen > 0 && (requestLine->ptr[lineLen - 1] == '\r' || requestLine->ptr[lineLen - 1] == '\n')) --lineLen;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *h = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    static const unsigned char kSep = '\n';
    int ok = h && EVP_MAC_init(h, reinterpret_cast<const unsigned char *>(key), strlen(key), params) == 1 &&
             EVP_MAC_update(h, reinterpret_cast<const unsigned char *>(requestLine->ptr), lineLen) == 1 &&
             EVP_MAC_update(h, &kSep, 1) == 1;
    if (ok && control && control->ptr && control->len)
        ok = EVP_MAC_update(h, reinterpret_cast<const unsigned char *>(control->ptr), control->len) == 1;
    ok = ok && EVP_MAC_update(h, &kSep, 1) == 1;
    if (ok && body && bodyLen) ok = EVP_MAC_update(h, reinterpret_cast<const unsigned char *>(body), bodyLen) == 1;
    unsigned char tag[EVP_MAX_MD_SIZE];
    size_t tagLen = 0;
    ok = ok && EVP_MAC_final(h, tag, &tagLen, sizeof tag) == 1 && tagLen == wxSecPeerDigestLen;
    EVP_MAC_CTX_free(h);
    EVP_MAC_free(mac);
    if (!ok) return 0;
    wxseToHex(tag, wxSecPeerDigestLen, out);
    OPENSSL_cleanse(tag, sizeof tag);
    out[2 * wxSecPeerDigestLen] = '\0';
    return 1;
}

const char *wxSecPeerToken(void)
{
    // Made once, on the MainService thread's start-up (the registration
    // header is composed there) before any request is checked.
    static char token[2 * wxSecPeerDigestLen + 1];
    static int made = 0;
    if (!made) {
        uint8_t bytes[wxSecPeerDigestLen];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
        wxseToHex(bytes, sizeof bytes, token);
        OPENSSL_cleanse(bytes, sizeof bytes);
        token[2 * wxSecPeerDigestLen] = '\0';
        made = 1;
    }
    return token;
}

const char *wxSecChallenge(wxSecPwdKindT kind)
{
    return kind == wxSecPwdKindAdministration ? "Basic Realm=\"Marlpost Administrator\""
                                              : "Basic Realm=\"Marlpost Invalidator\"";
}

const char *wx_Security_AuthenticatedUser(const wxfeCtxT *conn)
{
    return conn && conn->authUser[0] ? conn->authUser : nullptr;
}

void wx_Security_ForgetUser(wxfeCtxT *conn)
{
    if (conn) conn->authUser[0] = '\0';
}
