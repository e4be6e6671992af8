// The SSL toolkit: handles, revocation settings, wallets and protocol
// contexts.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "qk_int.h"

// ---- memory through the owner's callbacks ----

void *qkAlloc(qkosEnvT *env, size_t len)
{
    // A zero length is asked for as 1 byte, so a null result means failure and not an empty block.
    // ptr starts null, so a callback that answers 0 without filling it also reads as failure.
    qkMemBlkT b{len ? len : 1, nullptr};
    if (env->cb.alloc(&b, env->cb.memArg) != 0) return nullptr;
    return b.ptr;
}

void qkFree(qkosEnvT *env, void *p)
{
    // Callers rely on this: qkos_Deinitialize passes env->tctx even when no toolkit context was
    // ever made.
    if (!p) return;
    qkMemBlkT b{0, p};
    (void)env->cb.free(&b, env->cb.memArg);
}

void *qkRealloc(qkosEnvT *env, void *p, size_t len)
{
    if (!p) return qkAlloc(env, len);
    // The block carries only the old pointer. Its old length is not known here, so size stays 0
    // and the new length travels as a separate argument.
    qkMemBlkT b{0, p};
    if (env->cb.realloc(&b, len, env->cb.memArg) != 0) return nullptr;
    return b.ptr;
}

namespace {
// The two ex-data indexes belong to the process, not to a handle. They are taken once, however
// many handles start at the same time, and then serve each of them.
std::once_flag g_idxOnce;
int g_conIdx = -1;
int g_envIdx = -1;

void x_Indexes()
{
    std::call_once(g_idxOnce, [] {
        g_conIdx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        g_envIdx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    });
}

void x_Copy(char *dst, size_t size, const char *src)
{
    // A null source gives an empty string. A source that does not fit is cut to size - 1
    // characters and still terminated, so a caller that must not lose the tail checks the length
    // first.
    if (!src) src = "";
    snprintf(dst, size, "%s", src);
}

int x_IsFile(const char *path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as a file, while a directory
    // or a missing path does not.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Passes the wallet password to OpenSSL's PEM reader.
int x_PassCb(char *buf, int size, int, void *u)
{
    const char *pw = static_cast<const char *>(u);
    if (!pw) return 0;
    const int n = static_cast<int>(strlen(pw));
    // A password that does not fit is refused, not cut, and n equal to size is already too long.
    // The bytes go over without a terminator, since OpenSSL takes the length from the return
    // value.
    if (n >= size) return 0;
    memcpy(buf, pw, static_cast<size_t>(n));
    return n;
}

// Releases what the persona refers to, not the block that holds it. Each field is tested and then
// cleared, so a half-read persona can be passed and a second call does nothing.
void x_FreePersona(qkPersonaT *p)
{
    if (p->cert) X509_free(p->cert);
    if (p->chain) sk_X509_pop_free(p->chain, X509_free);
    if (p->key) EVP_PKEY_free(p->key);
    p->cert = nullptr;
    p->chain = nullptr;
    p->key = nullptr;
}

// Reads cert.pem (certificate, then its chain) and key.pem of a wallet
// directory into p.  0, or the toolkit code.
uint32_t x_ReadPersona(const char *dir, const char *password, qkPersonaT *p)
{
    char path[1100];
    // qkos_OpenWallet lets through at most 1023 characters of dir. With "/cert.pem" and the
    // terminator that makes 1033 bytes, which fit in path.
    snprintf(path, sizeof path, "%s/cert.pem", dir);
    FILE *f = fopen(path, "r");
    if (!f) return QK_ERR_NO_PERSONA;
    p->cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    if (p->cert) {
        p->chain = sk_X509_new_null();
        while (X509 *c = PEM_read_X509(f, nullptr, nullptr, nullptr)) sk_X509_push(p->chain, c);
    }
    fclose(f);
    // The chain loop ends on a read that finds no further certificate, and that read leaves an
    // entry in OpenSSL's error queue. Left there, it could make SSL_get_error misjudge a later
    // call on this thread.
    ERR_clear_error();
    if (!p->cert) return QK_ERR_NO_PERSONA;
    snprintf(path, sizeof path, "%s/key.pem", dir);
    f = fopen(path, "r");
    if (!f) {
        x_FreePersona(p);
        return QK_ERR_NO_PERSONA;
    }
    // Wallets are opened without a password, so the key file's own
    // protection is all there is: it must belong to this service's user
    // (or root) and be closed to group and others, as ssh holds its keys.
    struct stat st;
    // The check uses the open descriptor, so it judges the very file that is read below, even if
    // the path is replaced meanwhile. Mode 0600 or 0400 passes; 0640 leaves the group read bit set
    // and gives QK_ERR_KEY_EXPOSED.
    if (fstat(fileno(f), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 ||
        (st.st_uid != geteuid() && st.st_uid != 0)) {
        fclose(f);
        x_FreePersona(p);
        return QK_ERR_KEY_EXPOSED;
    }
    // Naming a callback matters: without one, OpenSSL's own would prompt on the terminal for an
    // encrypted key and stall the service.
    p->key = PEM_read_PrivateKey(f, nullptr, x_PassCb, const_cast<char *>(password ? password : ""));
    int encrypted = 0;
    if (!p->key) {
        // Tell a key the password does not open from one that is missing
        // or damaged: the caller may try another password.
        rewind(f);
        // The word stands in both PEM forms of a protected key: in the "BEGIN ENCRYPTED PRIVATE
        // KEY" line and in the older "Proc-Type: 4,ENCRYPTED" header.
        char line[256];
        while (!encrypted && fgets(line, sizeof line, f)) encrypted = strstr(line, "ENCRYPTED") != nullptr;
    }
    fclose(f);
    ERR_clear_error();
    if (!p->key) {
        x_FreePersona(p);
        return encrypted ? QK_ERR_WALLET_PASSWORD : QK_ERR_NO_PERSONA;
    }
    // Compares the key with the public key in the certificate, so a mixed-up pair shows when the
    // wallet is read and not in a handshake.
    if (X509_check_private_key(p->cert, p->key) != 1) {
        ERR_clear_error();
        x_FreePersona(p);
        return QK_ERR_KEY_MISMATCH;
    }
    return 0;
}

// The trust store and the revocation lists of a new protocol context.
uint32_t x_LoadTrust(qkosEnvT *env, SSL_CTX *ctx)
{
    qktCtxT *t = env->tctx;
    char ca[1100];
    ca[0] = 0;
    // ca.pem replaces the system's trust store and is not added to it. Without an open wallet, a
    // directory or that file, ca stays empty or fails the test below, and the system's paths are
    // used.
    if (t && t->walletOpen && t->walletDir[0]) snprintf(ca, sizeof ca, "%s/ca.pem", t->walletDir);
    if (ca[0] && x_IsFile(ca)) {
        if (SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) {
            ERR_clear_error();
            return QK_ERR_TRUST;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        ERR_clear_error();
        return QK_ERR_TRUST;
    }
    // crlOn is read only here, when a store is filled. Revocation settings must therefore be made
    // before qkos_Get_Ctx, or before a wallet open that builds a new store.
    if (!env->crlOn) return 0;
    X509_STORE *st = SSL_CTX_get_cert_store(ctx);
    if (env->crlFile[0] && X509_STORE_load_file(st, env->crlFile) != 1) {
        ERR_clear_error();
        return QK_ERR_CRL;
    }
    if (t && t->crlDir[0] && X509_STORE_load_path(st, t->crlDir) != 1) {
        ERR_clear_error();
        return QK_ERR_CRL;
    }
    // CRL_CHECK alone covers the peer's own certificate; CRL_CHECK_ALL extends it to the whole
    // chain and has no effect without the first. From here on, a chain certificate whose issuer
    // has no list available fails verification.
    X509_STORE_set_flags(st, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    return 0;
}

// Suites that are refused whatever the caller asks: anonymous key
// exchange, RC4, no encryption.
int x_Unsafe(const SSL_CIPHER *c)
{
    // TLS 1.3 suites name no authentication of their own and report NID_auth_any, so they pass
    // this test. A suite without encryption reports NID_undef as its cipher.
    const int auth = SSL_CIPHER_get_auth_nid(c);
    const int enc = SSL_CIPHER_get_cipher_nid(c);
    return auth == NID_auth_null || enc == NID_rc4 || enc == NID_rc4_40 || enc == NID_undef;
}
}  // namespace

int qkConIndex(void)
{
    x_Indexes();
    return g_conIdx;
}

int qkEnvIndex(void)
{
    x_Indexes();
    return g_envIdx;
}

// ---- handle ----

uint32_t qkos_enableHWAcc(qkCallbacksT *cbs, uint32_t mode)
{
    // OpenSSL picks its accelerated code paths itself; the mode is kept.
    if (!cbs) return QK_ERR_BADPARAM;
    cbs->hwAcc = mode;
    return 0;
}

uint32_t qkos_setThrUse(qkCallbacksT *cbs, uint32_t mode)
{
    // OpenSSL 3 is safe for use from several threads without set-up.
    if (!cbs) return QK_ERR_BADPARAM;
    cbs->thrUse = mode;
    return 0;
}

uint32_t qkos_Initialize(qkosEnvT **out, const qkCallbacksT *cbs)
{
    // Only the memory callbacks are required here; the time, session, transport and trace entries
    // may be null at this point.
    if (!out || !cbs || !cbs->alloc || !cbs->free || !cbs->realloc) return QK_ERR_BADPARAM;
    qkMemBlkT b{sizeof(qkosEnvT), nullptr};
    if (cbs->alloc(&b, cbs->memArg) != 0 || !b.ptr) return QK_ERR_OUT_OF_MEM;
    qkosEnvT *env = static_cast<qkosEnvT *>(b.ptr);
    memset(env, 0, sizeof *env);
    // The block is copied, so later changes to the caller's own, such as by qkos_enableHWAcc, do
    // not reach this handle. What memArg and trace point to is still shared and must outlive it.
    env->cb = *cbs;
    x_Indexes();
    *out = env;
    return 0;
}

uint32_t qkos_OToolkitContext(qkosEnvT *env, qktCtxT **out)
{
    if (!env || !out) return QK_ERR_BADPARAM;
    // A handle has one toolkit context, made at the first call and returned again by later ones.
    // The handle owns it, and qkos_Deinitialize frees it.
    if (!env->tctx) {
        qktCtxT *t = static_cast<qktCtxT *>(qkAlloc(env, sizeof(qktCtxT)));
        if (!t) return QK_ERR_OUT_OF_MEM;
        memset(t, 0, sizeof *t);
        t->env = env;
        env->tctx = t;
    }
    *out = env->tctx;
    return 0;
}

uint32_t qkos_SetIOSemantics(qkosEnvT *env, uint32_t mode)
{
    if (!env) return QK_ERR_BADPARAM;
    return mode == 1 ? 0u : static_cast<uint32_t>(QK_ERR_BADPARAM);
}

uint32_t qkos_Deinitialize(qkosEnvT **envp)
{
    if (!envp || !*envp) return 0;
    qkosEnvT *env = *envp;
    *envp = nullptr;
    if (env->sctx) {
        if (env->sctx->ctx) SSL_CTX_free(env->sctx->ctx);
        qkFree(env, env->sctx);
    }
    qkFree(env, env->tctx);
    // The callbacks live inside the block about to be freed, so they are copied out first. Wallets
    // must be closed and personas destroyed before this call, because their release goes through
    // the toolkit context and its handle.
    const qkCallbacksT cb = env->cb;
    qkMemBlkT b{0, env};
    (void)cb.free(&b, cb.memArg);
    return 0;
}

// ---- revocation ----

uint32_t qkos_setCertValProtocol(qktCtxT *tctx, uint32_t protocol)
{
    if (!tctx) return QK_ERR_NOTINIT;
    tctx->valProtocol = protocol;
    tctx->env->crlOn = 1;
    return 0;
}

uint32_t qkosSCCS_SetCRLCacheSize(qkosEnvT *env, uint64_t bytes)
{
    if (!env) return QK_ERR_NOTINIT;
    env->crlCacheSize = bytes;
    return 0;
}

uint32_t qkos_setCRLPath(qktCtxT *tctx, const char *dir)
{
    if (!tctx || !dir || !dir[0]) return QK_ERR_BADPARAM;
    struct stat st;
    // The directory is only checked and noted here; x_LoadTrust attaches it to the store. Naming a
    // directory or a file does not switch checking on: qkos_setCertValProtocol or
    // qkos_setCertValPolicy does.
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return QK_ERR_CRL;
    x_Copy(tctx->crlDir, sizeof tctx->crlDir, dir);
    return 0;
}

uint32_t qkos_setCRLFile(qkosEnvT *env, const char *file)
{
    if (!env || !file || !file[0]) return QK_ERR_BADPARAM;
    if (!x_IsFile(file)) return QK_ERR_CRL;
    x_Copy(env->crlFile, sizeof env->crlFile, file);
    return 0;
}

uint32_t qkos_checkCRLinLocalDir(qktCtxT *tctx, uint32_t on)
{
    if (!tctx) return QK_ERR_NOTINIT;
    tctx->crlLocal = on;
    return 0;
}

uint32_t qkos_setCertValPolicy(qktCtxT *tctx, uint32_t policy)
{
    if (!tctx) return QK_ERR_NOTINIT;
    tctx->valPolicy = policy;
    tctx->env->crlOn = 1;
    return 0;
}

// ---- wallets ----

uint32_t qkos_OpenWallet(qktCtxT *tctx, uint32_t len, const char *locator, uint32_t, const char *password,
                         qkWalletT *wallet)
{
    if (!tctx || !wallet) return QK_ERR_BADPARAM;
    // Clearing the structure forgets any persona it holds, so a wallet that is already open must
    // go through qktwCloseWallet first.
    memset(wallet, 0, sizeof *wallet);
    if (len == 0 || !locator) {
        // The default wallet: no persona, the system's trust store.
        wallet->open = 1;
        tctx->walletDir[0] = 0;
        tctx->walletOpen = 1;
        return 0;
    }
    char loc[1100];
    if (len >= sizeof loc) return QK_ERR_WALLET;
    // The locator is counted and need not be terminated, hence the copy. For "file:/w" with len 7,
    // loc becomes a proper string and loc + 5 is the directory "/w".
    memcpy(loc, locator, len);
    loc[len] = 0;
    if (strncmp(loc, "default:", 8) == 0 && loc[8] == 0) return qkos_OpenWallet(tctx, 0, nullptr, 0, nullptr, wallet);
    if (strncmp(loc, "file:", 5) != 0) return QK_ERR_WALLET_KIND;
    const char *dir = loc + 5;
    struct stat st;
    if (!dir[0] || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return QK_ERR_WALLET;
    // Tested before x_Copy, which would otherwise cut the path and point the wallet at a different
    // directory.
    if (strlen(dir) >= sizeof wallet->dir) return QK_ERR_WALLET;
    x_Copy(wallet->dir, sizeof wallet->dir, dir);
    // The directory and walletOpen must be set before x_LoadTrust runs below, as it takes the
    // place of ca.pem from them.
    x_Copy(tctx->walletDir, sizeof tctx->walletDir, dir);
    wallet->open = 1;
    tctx->walletOpen = 1;
    // A protocol context made before the wallet trusts what the wallet
    // trusts, and only that.
    if (tctx->env && tctx->env->sctx) {
        SSL_CTX *ctx = tctx->env->sctx->ctx;
        X509_STORE *fresh = X509_STORE_new();
        if (!fresh) return QK_ERR_OUT_OF_MEM;
        // The context takes ownership of the new store and releases the old one, so neither is
        // freed here. The new store is empty, which is why certificates and revocation lists are
        // both loaded again.
        SSL_CTX_set_cert_store(ctx, fresh);
        const uint32_t trc = x_LoadTrust(tctx->env, ctx);
        if (trc != 0) {
            wallet->open = 0;
            tctx->walletOpen = 0;
            return trc;
        }
    }
    // The persona is read now, while the password is at hand.
    qkPersonaT tmp{};
    // A failure here does not fail the open: a wallet with only ca.pem still serves a client that
    // needs trust and no certificate. The code is kept in heldRc, and qkos_RetrievePersonaCopy
    // returns it when the persona is asked for.
    wallet->heldRc = x_ReadPersona(dir, password, &tmp);
    if (wallet->heldRc == 0) {
        wallet->held = static_cast<qkPersonaT *>(qkAlloc(tctx->env, sizeof(qkPersonaT)));
        // The assignment hands the references in tmp over to the held persona, so tmp is released
        // only when there is no block to take them.
        if (wallet->held) *wallet->held = tmp;
        else {
            x_FreePersona(&tmp);
            wallet->heldRc = QK_ERR_OUT_OF_MEM;
        }
    }
    return 0;
}

uint32_t qkos_RetrievePersonaCopy(qktCtxT *tctx, qkWalletT *wallet, uint32_t, qkPersonaT **out)
{
    if (!tctx || !wallet || !out) return QK_ERR_BADPARAM;
    if (!wallet->open) return QK_ERR_STATE;
    const qkPersonaT *h = wallet->held;
    if (!h) return wallet->heldRc ? wallet->heldRc : QK_ERR_NO_PERSONA;
    qkPersonaT *p = static_cast<qkPersonaT *>(qkAlloc(tctx->env, sizeof(qkPersonaT)));
    if (!p) return QK_ERR_OUT_OF_MEM;
    // The copy shares the objects under references of its own, so it stays valid after the wallet
    // is closed and is released separately with qkteDestroyPersona. The new block is not cleared,
    // so each field that x_FreePersona reads has to be assigned.
    X509_up_ref(h->cert);
    EVP_PKEY_up_ref(h->key);
    p->cert = h->cert;
    p->key = h->key;
    p->chain = h->chain ? X509_chain_up_ref(h->chain) : nullptr;
    *out = p;
    return 0;
}

void qktwCloseWallet(qktCtxT *tctx, qkWalletT *wallet)
{
    if (!wallet) return;
    if (wallet->held) {
        x_FreePersona(wallet->held);
        if (tctx) qkFree(tctx->env, wallet->held);
        wallet->held = nullptr;
    }
    wallet->open = 0;
    wallet->dir[0] = 0;
    // A protocol context that already exists keeps the store it has; one made after this uses the
    // system's trust store.
    if (tctx) tctx->walletOpen = 0;
}

void qkteDestroyPersona(qktCtxT *tctx, qkPersonaT **persona)
{
    if (!persona || !*persona) return;
    x_FreePersona(*persona);
    if (tctx) qkFree(tctx->env, *persona);
    *persona = nullptr;
}

// ---- protocol context ----

uint32_t qkos_Get_Ctx(qkosEnvT *env, qkosSslCtxT **out)
{
    if (!env || !out) return QK_ERR_BADPARAM;
    // A handle has a single protocol context, so later calls return the same one, with whatever
    // was configured on it.
    if (env->sctx) {
        *out = env->sctx;
        return 0;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        ERR_clear_error();
        return QK_ERR_INTERNAL;
    }
    // Resumption goes through session ids and the owner's cache only: a
    // ticket would carry the session past the cache (and its collector).
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The owner's cache decides when a session expires.
    SSL_CTX_set_timeout(ctx, 365L * 86400L);
    // With tickets off, a TLS 1.3 server still sends ticket messages, but they carry only a
    // session id and each makes a cache entry. One instead of the default two keeps it to one
    // entry per full handshake.
    SSL_CTX_set_num_tickets(ctx, 1);
    // Lets code that is given only the SSL_CTX find its way back to the handle.
    SSL_CTX_set_ex_data(ctx, qkEnvIndex(), env);
    // The level is looked at once, here. Raising it from 0 later installs no callback on this
    // context, and the record callback needs level 4 at this moment.
    if (env->cb.trace && env->cb.trace->level > 0 && env->cb.trace->fn) {
        SSL_CTX_set_info_callback(ctx, qkTraceInfo);
        if (env->cb.trace->level >= QK_TRACE_RECORD) SSL_CTX_set_msg_callback(ctx, qkTraceMsg);
    }
    const uint32_t rc = x_LoadTrust(env, ctx);
    if (rc != 0) {
        SSL_CTX_free(ctx);
        return rc;
    }
    qkosSslCtxT *s = static_cast<qkosSslCtxT *>(qkAlloc(env, sizeof(qkosSslCtxT)));
    if (!s) {
        SSL_CTX_free(ctx);
        return QK_ERR_OUT_OF_MEM;
    }
    memset(s, 0, sizeof *s);
    s->env = env;
    s->ctx = ctx;
    // Stored only when everything has succeeded, so a failed call leaves the handle without a
    // protocol context and the next call starts afresh.
    env->sctx = s;
    *out = s;
    return 0;
}

uint32_t qkos_Configure(qkosSslCtxT *sctx, const qkConfigT *cfg)
{
    if (!sctx || !cfg) return QK_ERR_BADPARAM;
    if (cfg->role != QK_ROLE_SERVER && cfg->role != QK_ROLE_CLIENT) return QK_ERR_BADPARAM;
    switch (cfg->version) {
    case 0:     // default
    case 7:     // all versions: the safe ones
    case 769:   // TLS: 1.2 and later
        break;
    default:    // SSL 2.0 and 3.0 in any combination, or unknown
        return QK_ERR_PROTOCOL;
    }
    SSL_CTX *ctx = sctx->ctx;
    // This also undoes the TLS 1.3 floor that qkosSetCipherSuite may have set, so configure the
    // context before choosing suites.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (cfg->role == QK_ROLE_SERVER) {
        // OpenSSL resumes a session only under the id context it was made with, and a server that
        // verifies clients needs one set. The length is 8, without the terminator; changing the
        // bytes makes sessions already cached unusable.
        static const unsigned char kSid[] = "marlpost";
        SSL_CTX_set_session_id_context(ctx, kSid, sizeof kSid - 1);
        // NO_INTERNAL keeps OpenSSL from storing or looking up sessions in its own table, which
        // leaves the three callbacks below as the only route.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(ctx, qkSessNew);
        SSL_CTX_sess_set_get_cb(ctx, qkSessGet);
        SSL_CTX_sess_set_remove_cb(ctx, qkSessRemove);
    } else {
        // Outbound sessions are not kept: nothing would ever collect them.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    // A role other than 0 also marks the context as configured; qkosSetAlpnProtocols and
    // qkosSetCredential answer QK_ERR_STATE until it is set.
    sctx->role = cfg->role;
    return 0;
}

namespace {
int x_SelectAlpn(SSL *, const unsigned char **out, unsigned char *outLen, const unsigned char *in,
                 unsigned int inLen, void *arg)
{
    const qkosSslCtxT *s = static_cast<const qkosSslCtxT *>(arg);
    unsigned char *sel = nullptr;
    // The server's list comes first, so its order decides. Without a common name the function
    // still points sel at a fallback, so the result is used only when it reports a negotiated
    // protocol.
    if (SSL_select_next_proto(&sel, outLen, s->alpn, s->alpnLen, in, inLen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = sel;
    return SSL_TLSEXT_ERR_OK;
}
}  // namespace

uint32_t qkosSetAlpnProtocols(qkosSslCtxT *sctx, const uint8_t *protos, uint32_t len)
{
    // The loop below steps from length byte to length byte. For 2 "h2" 8 "http/1.1", 12 bytes in
    // all, i goes 0, 3, 12 and ends exactly at len. Were the 8 a 9, then 3 + 1 + 9 = 13 would pass
    // 12 and the list be refused.
    if (!sctx || !protos || len == 0 || len >= sizeof sctx->alpn) return QK_ERR_BADPARAM;
    // Each name: a length byte, then that many bytes, none empty.
    for (uint32_t i = 0; i < len; i += 1u + protos[i])
        if (protos[i] == 0 || i + 1u + protos[i] > len) return QK_ERR_BADPARAM;
    if (!sctx->role) return QK_ERR_STATE;
    memcpy(sctx->alpn, protos, len);
    sctx->alpnLen = len;
    // The server callback reads sctx->alpn at each handshake, so sctx must live as long as the
    // context. For a client OpenSSL copies the list, and SSL_CTX_set_alpn_protos returns 0 for
    // success, unlike most of its calls.
    if (sctx->role == QK_ROLE_SERVER) {
        SSL_CTX_set_alpn_select_cb(sctx->ctx, x_SelectAlpn, sctx);
    } else if (SSL_CTX_set_alpn_protos(sctx->ctx, sctx->alpn, sctx->alpnLen) != 0) {
        ERR_clear_error();
        return QK_ERR_INTERNAL;
    }
    return 0;
}

uint32_t qkosSetCredential(qkosSslCtxT *sctx, const qkCredentialT *cred)
{
    if (!sctx || !cred) return QK_ERR_BADPARAM;
    if (!sctx->role) return QK_ERR_STATE;
    SSL_CTX *ctx = sctx->ctx;
    const qkPersonaT *p = cred->persona;
    // A persona without flag 0x20 is ignored. A client may go on without one, but a server has
    // nothing to present and is refused below.
    if ((cred->credFlags & 0x20) && p) {
        // OpenSSL takes its own references to the certificate, the key and the chain, so the
        // caller may destroy the persona afterwards.
        if (SSL_CTX_use_certificate(ctx, p->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, p->key) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            ERR_clear_error();
            return QK_ERR_KEY_MISMATCH;
        }
        // The calls below append, so without this a second credential would be sent with the first
        // one's chain as well.
        SSL_CTX_clear_chain_certs(ctx);
        for (int i = 0; p->chain && i < sk_X509_num(p->chain); ++i) {
            if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(p->chain, i)) != 1) {
                ERR_clear_error();
                return QK_ERR_INTERNAL;
            }
        }
    } else if (sctx->role == QK_ROLE_SERVER) {
        return QK_ERR_NO_PERSONA;
    }
    if (sctx->role == QK_ROLE_SERVER) {
        // The stricter flag wins. credFlags 0x60 makes a client without a certificate fail the
        // handshake; credFlags 0x20 with clientAuthFlags 0x40 asks for one but accepts none. A
        // certificate that is presented must verify in both cases.
        int mode = SSL_VERIFY_NONE;
        if (cred->credFlags & 0x40) mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        else if (cred->clientAuthFlags & 0x40) mode = SSL_VERIFY_PEER;
        SSL_CTX_set_verify(ctx, mode, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return 0;
}

uint32_t qkosGetSupportedCipher(qkosSslCtxT *sctx, uint32_t *suites, uint32_t *count)
{
    if (!sctx || !suites || !count) return QK_ERR_BADPARAM;
    *count = 0;
    SSL *s = SSL_new(sctx->ctx);
    if (!s) {
        ERR_clear_error();
        return QK_ERR_INTERNAL;
    }
    STACK_OF(SSL_CIPHER) *sk = SSL_get_ciphers(s);
    // The caller's array needs room for 256 entries. Refused suites are skipped without counting
    // towards that limit.
    for (int i = 0; sk && i < sk_SSL_CIPHER_num(sk) && *count < 256; ++i) {
        const SSL_CIPHER *c = sk_SSL_CIPHER_value(sk, i);
        if (x_Unsafe(c)) continue;
        suites[(*count)++] = SSL_CIPHER_get_protocol_id(c) & 0xffffu;
    }
    SSL_free(s);
    return 0;
}

uint32_t qkSuiteLists(SSL *probe, const uint32_t *suites, uint32_t count, std::string *tls12, std::string *tls13)
{
    uint32_t rc = 0;
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
        // The number is split into its two wire bytes, high byte first: 0xC030 becomes C0 30, the
        // form SSL_CIPHER_find expects.
        const unsigned char id[2] = {static_cast<unsigned char>((suites[i] >> 8) & 0xff),
                                     static_cast<unsigned char>(suites[i] & 0xff)};
        const SSL_CIPHER *c = SSL_CIPHER_find(probe, id);
        if (!c || x_Unsafe(c)) {
            rc = QK_ERR_CIPHER;
            break;
        }
        // High byte 0x13 marks the TLS 1.3 suites. 0x1302 followed by 0xC030 gives
        // "TLS_AES_256_GCM_SHA384" in tls13 and "ECDHE-RSA-AES256-GCM-SHA384" in tls12; further
        // names are joined with colons in the caller's order.
        std::string &dst = (suites[i] >> 8) == 0x13 ? *tls13 : *tls12;
        if (!dst.empty()) dst += ':';
        dst += SSL_CIPHER_get_name(c);
    }
    ERR_clear_error();
    return rc;
}

uint32_t qkosSetCipherSuite(qkosSslCtxT *sctx, const uint32_t *suites, uint32_t count)
{
    if (!sctx || (count && !suites)) return QK_ERR_BADPARAM;
    SSL *s = SSL_new(sctx->ctx);
    if (!s) {
        ERR_clear_error();
        return QK_ERR_INTERNAL;
    }
    std::string tls12;
    std::string tls13;
    // The whole list is checked on a temporary connection before the context is touched, so one
    // refused suite leaves the context as it was.
    const uint32_t rc = qkSuiteLists(s, suites, count, &tls12, &tls13);
    SSL_free(s);
    if (rc != 0) return rc;
    SSL_CTX *ctx = sctx->ctx;
    if (tls12.empty()) {
        // No suite for TLS 1.2: only TLS 1.3 remains.
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    } else if (SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1) {
        ERR_clear_error();
        return QK_ERR_CIPHER;
    }
    // TLS 1.3 suites need this separate call, since SSL_CTX_set_cipher_list governs only TLS 1.2
    // and earlier.
    if (!tls13.empty() && SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) {
        ERR_clear_error();
        return QK_ERR_CIPHER;
    }
    return 0;
}
