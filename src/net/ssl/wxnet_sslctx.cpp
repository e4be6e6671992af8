// SSL contexts and wallets: the toolkit set-up of a context (memory, time,
// transport and session callbacks), the wallet and its persona, role,
// protocol version, credential, revocation checking and the strong cipher
// suites; the SSL transport vector; the mapping between toolkit codes and
// network statuses and the event-log report of a toolkit error.
#include <cstdio>
#include <cstring>

#include "logging/wxlg.h"
#include "net/wxnet_int.h"
#include "utl/wxut.h"

// ---- process-wide state ----------------------------------------------------

const qkErrMsgT qkErrMsg[] = {
#define QKMSG(code, text) {code, text},
#include "wxnet_sslmsg.tbl"
#undef QKMSG
    {0, nullptr}};
// A row added to or dropped from the table stops the build here until the count is changed too;
// the closing row is counted, 304 + 1 = 305.
static_assert(sizeof qkErrMsg / sizeof qkErrMsg[0] == 305, "304 toolkit texts and the closing row");

// Null until wxnetsslStartup has built the vector, and null again after wxnetsslShutdown; both use
// this to tell whether there is work to do.
wxnettpOpsT *wxnetsslv = nullptr;
// The suite lists belong to the process, not to a context: wxnetsslStrongFill fills them from the
// first SSL context it is given and later contexts reuse them. A count of 0 means the list is not
// filled yet.
uint32_t wxnetsslCiphers[256];
uint32_t wxnetsslCipherCnt = 0;
uint32_t wxnetsslStrongCiphers[256];
uint32_t wxnetsslStrongCipherCnt = 0;
// Set to 1 by wxnetsslCreateCtx. The session collector reads it at the start of each run and ends
// for good when it is still 0.
std::atomic<int> wxnetsslIsSessionCacheUsed{0};

namespace {

enum : uint64_t { kCrlCacheSize = 5242880 };

void x_Msg(int number, int severity, uint32_t code)
{
    wxlgReport_Inform(number, wxlgModSecurity, severity, static_cast<int>(code));
}

void x_Text(const char *text) { wxlgReport_Inform(11905, wxlgModSecurity, wxlgSevWarning, text); }

// Writes all four fields, so nothing of an earlier error stays in the record. The non-zero pri it
// leaves also keeps wxnetsslCreateCtx from putting its own general values over these.
void x_SetErr(wxnetErrT *e, uint32_t cmd, uint32_t pri, uint32_t gen)
{
    e->cmd = cmd;
    e->pri = pri;
    e->gen = gen;
    e->ose = 0;
}

// Opening the wallet: 0, or 2817 with the record filled and *code the
// toolkit's code.
uint32_t x_OpenWallet(const char *loc, const char *pwd, int serverRole, wxnetsslCtxT *ctx, wxnetErrT *e,
                      uint32_t *code)
{
    // 1.
    memset(&ctx->wallet, 0, sizeof ctx->wallet);
    // 2.
    char *buf = nullptr;
    uint32_t len = 0;
    // With no locator, buf stays null and len 0, which is how the default wallet is asked for. The
    // 6 extra bytes hold the longest addition, "file:" (5) and the closing zero: "/w" needs 2 + 6
    // = 8 bytes for "file:/w".
    if (loc) {
        const uint32_t n = static_cast<uint32_t>(strlen(loc));
        buf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 6), &initValZero_wxmmg,
                                               WXMM_COMMENT));
        len = wxnetsslNormWalletLoc(loc, buf, n + 6);
    }
    wxnetTrace("wxnetsslOpenWallet: ctx=%p wallet=%s\n", static_cast<void *>(ctx), buf ? buf : "(default)");
    // 3.
    uint32_t rc = qkos_OpenWallet(ctx->tctx, len, buf, 0, pwd, &ctx->wallet);
    if (rc == 0) {
        // Records that there is a wallet to close; wxnetsslDestroyCtx goes by this flag, not by
        // the contents of the wallet structure.
        ctx->walletOpen = 1;
        // The persona's result is kept in prc, apart from rc, because a wallet without one still
        // counts as opened. The null persona then makes wxnetsslFillCred build a credential
        // without a certificate.
        const uint32_t prc = qkos_RetrievePersonaCopy(ctx->tctx, &ctx->wallet, 0, &ctx->persona);
        if (prc != 0) {
            // A client on the default wallet simply has no certificate of
            // its own to show; only a server, or a wallet that was named,
            // is expected to hold one.
            if (serverRole || loc) x_Msg(11924, wxlgSevWarning, prc);
            ctx->persona = nullptr;
        }
    }
    // 4.
    if (buf) wxmmFreeF(buf, WXMM_COMMENT);
    *code = rc;
    if (rc == 0) return 0;
    wxnetsslNetErrMsg(rc, nullptr, nullptr);
    x_SetErr(e, WXNET_CMD_CREATE, WXNET_SSL_ERROR, rc);
    if (ctx->walletOpen) {
        qktwCloseWallet(ctx->tctx, &ctx->wallet);
        ctx->walletOpen = 0;
    }
    return WXNET_SSL_ERROR;
}

// Role, version and credential: 0, or 2817.
uint32_t wxnetsslCtxCfg(wxnetsslCtxT *ctx, uint32_t version, wxnetErrT *e, uint32_t *code)
{
    // 1.
    int step = 0;
    // The role comes from the context's flags, so wxnetsslCreateCtx has to set WXNETSSL_CF_SERVER
    // before this runs.
    const uint32_t role = (ctx->flags & WXNETSSL_CF_SERVER) ? QK_ROLE_SERVER : QK_ROLE_CLIENT;
    const uint32_t rc =
        wxnetsslConfigure(ctx->sctx, &ctx->cfg, &ctx->cred, role, version, ctx->persona, ctx->clientCertMode, &step);
    // On failure, step names the call that failed, so a step above 1 means the configuration was
    // accepted and one above 2 the credential too. The test of rc is needed as well: a client that
    // succeeds ends with step 2, which alone would look like a failed credential.
    if (rc == 0 || step > 1) ctx->flags |= WXNETSSL_CF_CONFIGURED;
    // 2.
    if (rc == 0 || step > 2) ctx->flags |= WXNETSSL_CF_CREDENTIAL;
    if (rc == 0) return 0;
    if (step == 1) x_Msg(11902, wxlgSevWarning, rc);
    // 3.
    *code = rc;
    wxnetsslNetErrMsg(rc, nullptr, nullptr);
    x_SetErr(e, WXNET_CMD_OTHER, WXNET_SSL_ERROR, rc);
    return WXNET_SSL_ERROR;
}

// Revocation checking: 0, or 2.
uint32_t x_Crl(wxnetsslCtxT *ctx, const char *crlDir, const char *crlFile, uint32_t *code)
{
    uint32_t rc = qkos_setCertValProtocol(ctx->tctx, 2);
    if (rc != 0) {
        x_Msg(11915, wxlgSevWarning, rc);
        ctx->tctx = nullptr;   // the handle still owns it
        *code = rc;
        return WXNET_FAILURE;
    }
    rc = qkosSCCS_SetCRLCacheSize(ctx->env, kCrlCacheSize);
    if (rc != 0) {
        x_Msg(11916, wxlgSevWarning, rc);
        char text[32];
        snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(kCrlCacheSize));
        x_Text(text);
        *code = rc;
        return WXNET_FAILURE;
    }
    // Directory and file are independent: either may be null and is then skipped, and if both are
    // given both are set. The assignment inside the condition runs only for a non-null path, so rc
    // keeps its 0 otherwise.
    if (crlDir && (rc = qkos_setCRLPath(ctx->tctx, crlDir)) != 0) {
        x_Msg(11915, wxlgSevWarning, rc);
        x_Text(crlDir);
        *code = rc;
        return WXNET_FAILURE;
    }
    if (crlFile && (rc = qkos_setCRLFile(ctx->env, crlFile)) != 0) {
        x_Msg(11915, wxlgSevWarning, rc);
        x_Text(crlFile);
        *code = rc;
        return WXNET_FAILURE;
    }
    // The second call is made only if the first gave 0, so rc holds the code of whichever failed.
    if ((rc = qkos_checkCRLinLocalDir(ctx->tctx, 1)) != 0 || (rc = qkos_setCertValPolicy(ctx->tctx, 1)) != 0) {
        x_Msg(11915, wxlgSevWarning, rc);
        *code = rc;
        return WXNET_FAILURE;
    }
    return 0;
}

// The strong suites (step 10): 0, or 2817.
uint32_t x_Strong(wxnetsslCtxT *ctx, wxnetErrT *e, uint32_t *code)
{
    uint32_t rc = wxnetsslStrongFill(ctx->sctx);
    if (rc != 0) {
        x_Msg(11927, wxlgSevAlert, rc);
        wxnetsslNetErrMsg(rc, nullptr, nullptr);
        x_SetErr(e, WXNET_CMD_CREATE, WXNET_SSL_ERROR, rc);
        *code = rc;
        return WXNET_SSL_ERROR;
    }
    // A failure here leaves the error record empty, unlike the one above; wxnetsslCreateCtx then
    // supplies cmd, pri and gen.
    rc = qkosSetCipherSuite(ctx->sctx, wxnetsslStrongCiphers, wxnetsslStrongCipherCnt);
    if (rc != 0) {
        x_Msg(11926, wxlgSevWarning, rc);
        *code = rc;
        return WXNET_SSL_ERROR;
    }
    return 0;
}

}  // namespace

// ---- set-up pieces every program's SSL set-up shares ---------------------------

void wxnetsslFillCred(qkCredentialT *cred, qkPersonaT *persona, uint32_t clientCertMode)
{
    memset(cred, 0, sizeof *cred);
    if (persona) {
        cred->credFlags = clientCertMode == 1 ? 0x60 : 0x20;
        cred->clientAuthFlags = clientCertMode == 2 ? 0x40 : 0;
        cred->persona = persona;
    } else {
        cred->credFlags = 6;
    }
}

// *step is set before each toolkit call, so on failure it names the one that failed: 1 the
// configuration, 2 the credential, 3 the protocol list. Callers work out from it what had already
// taken effect. The credential is cleared first, so it holds no old persona pointer if the
// configuration fails.
uint32_t wxnetsslConfigure(qkosSslCtxT *sctx, qkConfigT *cfg, qkCredentialT *cred, uint32_t role,
                           uint32_t version, qkPersonaT *persona, uint32_t clientCertMode, int *step)
{
    memset(cred, 0, sizeof *cred);
    cfg->role = role;
    cfg->version = version;
    *step = 1;
    uint32_t rc = qkos_Configure(sctx, cfg);
    if (rc != 0) return rc;
    *step = 2;
    wxnetsslFillCred(cred, persona, clientCertMode);
    rc = qkosSetCredential(sctx, cred);
    // A client ends here with step 2 whether it succeeded or not; only a server goes on to the
    // protocol list.
    if (rc != 0 || role != QK_ROLE_SERVER) return rc;
    // HTTP/1.1 is the only protocol served: a client that asks for
    // protocols by ALPN learns that one is spoken, or, offering only
    // others, that none of its own is.
    static const uint8_t kServedProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    *step = 3;
    // The list is in the ALPN wire form, a length byte before each name and no closing zero: 8 and
    // the eight characters of http/1.1 make the 9 bytes that sizeof gives.
    return qkosSetAlpnProtocols(sctx, kServedProtocols, sizeof kServedProtocols);
}

// The first two settings are optional: their failures are logged and then overwritten in code, so
// only qkos_Initialize decides the result. The caller picks the severity of that failure. *env is
// null after it, which lets wxnetsslDestroyCtx skip the toolkit's shutdown.
uint32_t wxnetsslToolkitInit(qkCallbacksT *cbs, qkosEnvT **env, int failSeverity)
{
    uint32_t code = qkos_enableHWAcc(cbs, 2);
    if (code != 0) {
        x_Msg(11913, wxlgSevAlert, code);
        wxnetsslNetErrMsg(code, nullptr, nullptr);
    }
    code = qkos_setThrUse(cbs, 2);
    if (code != 0) {
        x_Msg(11914, wxlgSevWarning, code);
        wxnetsslNetErrMsg(code, nullptr, nullptr);
    }
    code = qkos_Initialize(env, cbs);
    if (code != 0) {
        x_Msg(11915, failSeverity, code);
        *env = nullptr;
    }
    return code;
}

uint32_t wxnetsslConCreate(qkosEnvT *env, qkosConT **tcon, void *ioArg, void *sessArg)
{
    uint32_t code = qkos_Create_Ctx(env, tcon, ioArg);
    if (code != 0) {
        x_Msg(11901, wxlgSevAlert, code);
        return code;
    }
    // If this second call fails, its code is returned while *tcon still holds the connection made
    // above. It is not released here, so a caller must not take an error to mean that there is no
    // connection.
    code = qkos_Set_SessionRefCtx(env, *tcon, sessArg);
    if (code != 0) x_Msg(11928, wxlgSevWarning, code);
    return code;
}

// Filters the supported suites through wxnetsslIsStrongSuite, keeping the toolkit's order. Once
// the strong list has an entry, later calls return at once and sctx is not used. A result of 0
// says only that the supported list could be read; the strong count may still be 0.
uint32_t wxnetsslStrongFill(qkosSslCtxT *sctx)
{
    if (wxnetsslStrongCipherCnt != 0) return 0;
    if (wxnetsslCipherCnt == 0) {
        // cnt goes in as the room in the array and comes back as the number of suites. It is held
        // to 256 below so that the loop cannot read past the array.
        uint32_t cnt = 256;
        const uint32_t rc = qkosGetSupportedCipher(sctx, wxnetsslCiphers, &cnt);
        if (rc != 0) return rc;
        wxnetsslCipherCnt = cnt > 256 ? 256 : cnt;
    }
    for (uint32_t i = 0; i < wxnetsslCipherCnt; ++i)
        if (wxnetsslIsStrongSuite(wxnetsslCiphers[i])) wxnetsslStrongCiphers[wxnetsslStrongCipherCnt++] = wxnetsslCiphers[i];
    return 0;
}

namespace {
// The largest block the memory manager's lengths give.
enum : size_t { kMaxToolkitBlock = 0x7fffffff };
}  // namespace

// Takes no lock itself; wxnetsslAllocCB holds the context's mutex around it. The limit is tested
// before the cast because a size of 0x80000000 would become a negative int32_t. A refused size is
// reported by a null blk->ptr.
void wxnetsslMemAlloc(wxmmCtx *mem, qkMemBlkT *blk)
{
    blk->ptr = blk->size <= kMaxToolkitBlock
                   ? wxmmMallocF(mem, static_cast<int32_t>(blk->size), nullptr, WXMM_COMMENT)
                   : nullptr;
}

// Accepts a block whose pointer is null, and clears the pointer after freeing, so a second call
// with the same block does nothing.
void wxnetsslMemFree(qkMemBlkT *blk)
{
    if (blk->ptr) wxmmFreeF(blk->ptr, WXMM_COMMENT);
    blk->ptr = nullptr;
}

void wxnetsslMemRealloc(qkMemBlkT *blk, size_t newSize)
{
    if (newSize > kMaxToolkitBlock) {
        blk->ptr = nullptr;
        return;
    }
    blk->ptr = wxmmReallocF(blk->ptr, static_cast<int32_t>(newSize), WXMM_COMMENT);
    blk->size = newSize;
}

// ---- wallet locator ----------------------------------------------------------

int wxnetsslWalletLocHasScheme(const char *loc)
{
    static const char *const kPrefixes[] = {"file:", "default:", "reg:", "netcfg:", "entr:", "mcs:", "tavrin:"};
    const size_t n = strlen(loc);
    for (const char *p : kPrefixes) {
        const size_t pl = strlen(p);
        if (strncmp(loc, p, n < pl ? n : pl) == 0) return 1;
    }
    return 0;
}

// Puts "file:" before a locator that has no scheme: "/w" becomes "file:/w" and 7 is returned,
// while "file:/w" is copied as it is. The result is the length actually in buf: snprintf gives the
// length it wanted, so a clipped text counts as size - 1.
uint32_t wxnetsslNormWalletLoc(const char *loc, char *buf, uint32_t size)
{
    const int w = snprintf(buf, size, "%s%s", wxnetsslWalletLocHasScheme(loc) ? "" : "file:", loc);
    if (w < 0) return 0;
    return static_cast<uint32_t>(w) < size ? static_cast<uint32_t>(w) : size - 1;
}

// ---- contexts ------------------------------------------------------------------

uint32_t wxnetsslCreateCtx(const char *walletLoc, const char *walletPwd, const char *crlDir, const char *crlFile,
                           int crlOn, uint32_t clientCertMode, int certDetails, int strongOnly, int serverRole,
                           int certChain, uint32_t version, uint64_t hsTimeoutMs, wxnetsslCtxT **out,
                           wxnetErrT *err)
{
    wxnetErrT scratch;
    // The steps below write to e without testing it, so a caller that passes no record gets a
    // local one.
    wxnetErrT *e = err ? err : &scratch;
    memset(e, 0, sizeof *e);
    uint32_t rc = 0;
    uint32_t code = 0;
    // 1.
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageSSL_Library, WXMM_COMMENT);
    // The zero fill matters: wxnetsslDestroyCtx may be called after a failure at any later step
    // and judges by null pointers and zero flags what there is to undo. The context lives in the
    // memory context it owns.
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(
        wxmmMallocF(mem, static_cast<int32_t>(sizeof(wxnetsslCtxT)), &initValZero_wxmmg, WXMM_COMMENT));
    ctx->hsTimeout = hsTimeoutMs;
    ctx->mem = mem;
    // Made before the toolkit starts, because the memory callbacks take it. The session collector
    // holds the same mutex while it walks sessList.
    wxtdMutex_NewF(&ctx->mutex, WXMM_COMMENT);
    if (certDetails) ctx->flags |= WXNETSSL_CF_DETAILS;
    if (strongOnly) ctx->flags |= WXNETSSL_CF_STRONG;
    if (serverRole) ctx->flags |= WXNETSSL_CF_SERVER;
    if (certChain) ctx->flags |= WXNETSSL_CF_CHAIN;
    if (crlOn) ctx->flags |= WXNETSSL_CF_CRL;
    ctx->clientCertMode = clientCertMode;
    wxnetListInit(&ctx->sessList);
    // The loop runs once; break is the way from any failed step to the common clean-up at step 12.
    // Each step sets rc before leaving, and code too if a toolkit call failed.
    do {
        // 2.
        if (crlOn) {
            WXDG_ASSERT(crlDir || crlFile, wxdgasrtInt, crlOn);
            // Revocation checking is accepted only with client certificate mode 1 or 2. This is
            // refused before the toolkit is started, so code is still 0.
            if (clientCertMode != 1 && clientCertMode != 2) {
                wxlgReport_Inform(11942, wxlgModSecurity, wxlgSevAlert);
                rc = WXNET_FAILURE;
                break;
            }
        }
        // 3.
        qkCallbacksT *cb = &ctx->cbs;
        cb->alloc = wxnetsslAllocCB;
        cb->free = wxnetsslFreeCB;
        cb->realloc = wxnetsslReallocCB;
        // The toolkit hands memArg back to the memory callbacks, which cast it to the context to
        // reach its mutex and memory.
        cb->memArg = ctx;
        cb->time = wxnetsslTimeCB;
        cb->read = wxnetsslReadCB;
        cb->write = wxnetsslWriteCB;
        cb->addSess = wxnetsslAddSessionCB;
        cb->getSess = wxnetsslGetSessionCB;
        cb->delSess = wxnetsslDelSessionCB;
        // Sessions have a memory context of their own, apart from the one that holds the context
        // and the toolkit's blocks.
        ctx->sessMem = wxmmCreateCtxF(wxmmUsageSSL_Session_Cache, WXMM_COMMENT);
        wxnetsslIsSessionCacheUsed.store(1);
        // 4. and 5.
        code = wxnetsslToolkitInit(cb, &ctx->env, wxlgSevAlert);
        if (code != 0) {
            rc = WXNET_SSL_ERROR;
            break;
        }
        code = qkos_OToolkitContext(ctx->env, &ctx->tctx);
        if (code != 0) {
            x_Msg(11916, wxlgSevWarning, code);
            ctx->tctx = nullptr;
            rc = WXNET_FAILURE;
            break;
        }
        // 6.
        if (crlOn && (rc = x_Crl(ctx, crlDir, crlFile, &code)) != 0) break;
        // 7.
        if ((rc = x_OpenWallet(walletLoc, walletPwd, serverRole, ctx, e, &code)) != 0) break;
        // 8.
        code = qkos_Get_Ctx(ctx->env, &ctx->sctx);
        if (code != 0) {
            wxnetsslNetErrMsg(code, nullptr, nullptr);
            x_SetErr(e, WXNET_CMD_OTHER, WXNET_SSL_ERROR, code);
            ctx->sctx = nullptr;
            rc = WXNET_SSL_ERROR;
            break;
        }
        // 9.
        if ((rc = wxnetsslCtxCfg(ctx, version, e, &code)) != 0) break;
        // 10.
        if ((ctx->flags & WXNETSSL_CF_STRONG) && (rc = x_Strong(ctx, e, &code)) != 0) break;
        // 11.
        *out = ctx;
        return 0;
    } while (0);
    // 12.
    wxnetsslDestroyCtx(ctx);
    // Fills only what the failed step left at 0. A revocation failure arrives with an empty record
    // and gets pri 2 from rc and gen from the toolkit's code; a wallet failure has already set its
    // own values and keeps them. For the refused certificate mode code is 0, so gen stays 0 and
    // the report below returns at once.
    if (e->pri == 0) {
        e->cmd = WXNET_CMD_CREATE;
        e->pri = rc;
    }
    if (e->gen == 0) {
        e->gen = code;
        e->ose = 0;
    }
    wxnetsslNetErrMsg(code, nullptr, e);
    return rc;
}

// Undoes a complete or a half-built context; null is accepted. The order matters: the persona and
// the wallet are released through tctx, so they go before the environment. The mutex and the
// memory go last, since the toolkit's free callback uses the mutex.
void wxnetsslDestroyCtx(wxnetsslCtxT *ctx)
{
    if (!ctx) return;
    // 1.
    if (ctx->persona && ctx->tctx) qkteDestroyPersona(ctx->tctx, &ctx->persona);
    // 2.
    if (ctx->walletOpen) {
        qktwCloseWallet(ctx->tctx, &ctx->wallet);
        ctx->walletOpen = 0;
    }
    // 3.
    if (ctx->env) qkos_Deinitialize(&ctx->env);
    // 4.
    if (wxtdMutex_IsValidF(&ctx->mutex, WXMM_COMMENT)) wxtdMutex_DeleteF(&ctx->mutex, WXMM_COMMENT);
    // 5.
    if (ctx->sessMem) wxmmFreeCtxF(ctx->sessMem, 0, WXMM_COMMENT);
    // The context is itself a block of mem, so the pointer is copied out before the context is
    // freed.
    wxmmCtx *mem = ctx->mem;
    wxmmFreeF(ctx, WXMM_COMMENT);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

// ---- toolkit callbacks: memory and time ----------------------------------------

int32_t wxnetsslAllocCB(qkMemBlkT *blk, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
    wxnetsslMemAlloc(ctx->mem, blk);
    wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT);
    return 0;
}

int32_t wxnetsslFreeCB(qkMemBlkT *blk, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
    wxnetsslMemFree(blk);
    wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT);
    return 0;
}

// Like the other two memory callbacks, it holds the context's mutex for the whole operation and
// reports failure by a null blk->ptr, not by its result.
int32_t wxnetsslReallocCB(qkMemBlkT *blk, size_t newSize, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
    wxnetsslMemRealloc(blk, newSize);
    wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT);
    return 0;
}

int32_t wxnetsslTimeCB(uint32_t *seconds)
{
    *seconds = static_cast<uint32_t>(wxdtGetTime());
    return 0;
}

// ---- the transport vector --------------------------------------------------------

uint32_t wxnetsslStartup(wxmmCtx *)
{
    if (wxnetsslv) return 0;
    // The network memory context is shared with the NetUtil thread: its
    // guarded allocation is used.
    wxnettpOpsT *v = static_cast<wxnettpOpsT *>(wxnetiMmAlloc(sizeof(wxnettpOpsT)));
    *v = wxnettcpv;
    v->Send = wxnetsslSend;
    v->Sndv = wxnetsslSendv;
    v->Recv = wxnetsslRecv;
    v->Dscn = wxnetsslDisc;
    v->Clos = wxnetsslClose;
    v->AioSndv = wxnetsslSendvA;
    v->AioRecv = wxnetsslRecvA;
    wxnetsslv = v;
    return 0;
}

void wxnetsslShutdown(void)
{
    if (!wxnetsslv) return;
    wxnetiMmFree(wxnetsslv);
    // Cleared so that a second shutdown does nothing and a later wxnetsslStartup builds the vector
    // anew.
    wxnetsslv = nullptr;
}

// ---- errors ----------------------------------------------------------------------

void wxnetsslNetErrMsg(uint32_t code, const wxnetiConT *con, const wxnetErrT *err)
{
    // These codes are ordinary outcomes of a connection, not errors, so nothing is logged for
    // them, not even the details of con or err.
    if (code == 0 || code == QK_WOULD_BLOCK || code == QK_CLOSED) return;
    wxtx t{0, nullptr};
    wxnetErrGetNzMsg(code, &t);
    char text[512];
    // The message is a view with a length, so it is printed with a precision instead of relying on
    // a closing zero; text longer than 511 characters is clipped.
    snprintf(text, sizeof text, "%.*s", static_cast<int>(t.len), t.ptr ? t.ptr : "");
    x_Text(text);
    if (con) {
        snprintf(text, sizeof text, "Remote IP [%s]:%d", con->remoteText ? con->remoteText : "",
                 static_cast<int>(con->remotePort));
        x_Text(text);
        snprintf(text, sizeof text, "Local IP %s:%d", con->localText ? con->localText : "",
                 static_cast<int>(con->localPort));
        x_Text(text);
    }
    if (err) {
        // Each kind of text has its own buffer, so the four views stay valid
        // together.
        wxtx pri{0, nullptr}, cmd{0, nullptr}, gen{0, nullptr}, ose{0, nullptr};
        wxnetErrGetPriMsg(err, &pri);
        wxnetErrGetCmdMsg(err, &cmd);
        wxnetErrGetGenMsg(err, &gen);
        wxnetErrGetOsdMsg(err, &ose);
        wxlgReport_Inform(11906, wxlgModSecurity, wxlgSevWarning, static_cast<int>(pri.len), pri.ptr ? pri.ptr : "",
                          static_cast<int>(cmd.len), cmd.ptr ? cmd.ptr : "", static_cast<int>(gen.len),
                          gen.ptr ? gen.ptr : "", static_cast<int>(ose.len), ose.ptr ? ose.ptr : "");
    }
}

// Turns a toolkit code into a network status; codes without a case of their own become
// WXNET_ERROR. Both QK_CLOSED and QK_ZERO_RETURN become WXNET_CLOSED, so callers cannot tell them
// apart by the status.
uint32_t wxnetsslMapNzError(uint32_t code, wxnetErrT *err)
{
    uint32_t st;
    switch (code) {
    case 0:                 st = 0; break;
    case QK_ERR_OUT_OF_MEM: st = 3; break;
    case QK_WOULD_BLOCK:    st = WXNET_WOULD_BLOCK; break;
    case QK_CLOSED:
    case QK_ZERO_RETURN:    st = WXNET_CLOSED; break;
    case QK_ERR_TRANSPORT:  st = WXNET_RESET; break;
    default:                st = WXNET_ERROR; break;
    }
    if (err) {
        // Logged before gen and ose are replaced, so the report shows the record as the caller
        // passed it in. Its cmd and pri are left alone.
        wxnetsslNetErrMsg(code, nullptr, err);
        err->gen = WXNET_SSL_ERROR;
        err->ose = code;
    }
    return st;
}

// The opposite direction to wxnetsslMapNzError, giving QK_CB_ values. A queued operation and one
// that would block look the same to the toolkit, and a status without a case becomes QK_CB_IO.
int32_t wxnetsslMapSslErr(uint32_t status)
{
    switch (status) {
    case 0:                 return QK_CB_OK;
    case WXNET_QUEUED:
    case WXNET_WOULD_BLOCK: return QK_CB_WOULDBLOCK;
    case WXNET_CLOSED:      return QK_CB_CLOSED;
    case WXNET_RESET:       return QK_CB_RESET;
    default:                return QK_CB_IO;
    }
}
