// The SSL set-up: the toolkit initialised with this server's callbacks,
// wallets opened and their personas taken, the strong cipher list, a
// listener's toolkit context configured by its first handshake, and the
// wallet locators.  Where the network layer builds a whole context at
// start-up, a listener's handle is configured by its first handshake, and
// a wallet that does not open is tried with the default wallet password
// and reported file by file; the configure itself, the credential, the
// strong list and the locator's form are the network layer's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "io/admssl.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
enum : size_t { kPathSize = 4096 };
// The password wallets made with the product's tools were protected with;
// an installation may set another one.
const char kDefaultWalletPassword[] = "quandor";
const char kDefaultWalletPasswordVar[] = "TAVRIN_SSL_DEFAULT_WALLET_PASSWORD";

const char *x_UserName(void)
{
    const struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_name ? pw->pw_name : nullptr;
}

// 0 the file is missing, 1 present but unreadable, 2 readable.
int x_FileState(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return access(path, R_OK) == 0 ? 2 : 1;
}

// The reports of a wallet that did not open: which of its files is
// missing or unreadable, in the directory it was looked for in.
void x_ReportMissing(const char *name, const char *location, uint8_t origin, uint32_t firstRc)
{
    char dir[kPathSize];
    if (location && *location) snprintf(dir, sizeof dir, "%s", strncmp(location, "file:", 5) == 0 ? location + 5 : location);
    else snprintf(dir, sizeof dir, "%s", GetDefaultWalletLocation());
    char path[kPathSize];
    // A directory too long for the path is reported as missing files.
    int st = snprintf(path, sizeof path, "%s/cert.pem", dir) < static_cast<int>(sizeof path) ? x_FileState(path) : 0;
    if (st == 0) wxlgReport_Inform(11917, wxlgModSecurity, wxlgSevWarning, name, path);
    else if (st == 1) wxlgReport_Inform(11918, wxlgModSecurity, wxlgSevWarning, name, path);
    st = snprintf(path, sizeof path, "%s/key.pem", dir) < static_cast<int>(sizeof path) ? x_FileState(path) : 0;
    if (st == 0) wxlgReport_Inform(11919, wxlgModSecurity, wxlgSevWarning, path);
    else if (st == 1) wxlgReport_Inform(11920, wxlgModSecurity, wxlgSevWarning, path);
    if (origin) wxlgReport_Inform(11921, wxlgModSecurity, wxlgSevWarning);
    if (const char *user = x_UserName())
        wxlgReport_Inform(11922, wxlgModSecurity, wxlgSevWarning, name, dir, static_cast<int>(firstRc), user);
    else
        wxlgReport_Inform(11923, wxlgModSecurity, wxlgSevWarning, name, dir, static_cast<int>(firstRc));
}

// Opens the wallet with the password; 0 when it opened and holds a
// persona (a key the password does not open counts as not opened).
uint32_t x_Open(wxnetSSLSetupT *s, const char *loc, uint32_t len, const char *password)
{
    const uint32_t rc = qkos_OpenWallet(s->walletCtx, len, loc, 0, password, &s->qkWallet);
    if (rc != 0) return rc;
    if (!s->qkWallet.held) {
        const uint32_t why = s->qkWallet.heldRc ? s->qkWallet.heldRc : QK_ERR_NO_PERSONA;
        qktwCloseWallet(s->walletCtx, &s->qkWallet);
        return why;
    }
    return 0;
}
}  // namespace

const char *wxnet_DefaultWalletPassword(void)
{
    const char *v = getenv(kDefaultWalletPasswordVar);
    return v && *v ? v : kDefaultWalletPassword;
}

void wxnet_SSLFillCallbacks(qkCallbacksT *cbs)
{
    memset(cbs, 0, sizeof *cbs);
    cbs->alloc = sslAlloc_CB;
    cbs->free = sslFree_CB;
    cbs->realloc = sslRealloc_CB;
    cbs->time = wxnetsslTimeCB;
    cbs->read = sslRead_CB;
    cbs->write = sslWrite_CB;
    cbs->addSess = sslAddSession_CB;
    cbs->getSess = sslGetSession_CB;
    cbs->delSess = sslDeleteSession_CB;
}

int wxnet_SSLInitialize(wxnetSSLSetupT *setup)
{
    if (!setup) return 2;
    qkCallbacksT cbs;
    wxnet_SSLFillCallbacks(&cbs);
    // This server reports a toolkit that cannot start as a warning; its
    // start then fails.
    return wxnetsslToolkitInit(&cbs, &setup->toolkit, wxlgSevWarning) == 0 ? 0 : 3;
}

int wxnet_SSLOpenWallet(wxnetSSLSetupT *setup, uint8_t origin)
{
    if (!setup || !setup->toolkit) return 2;
    const char *name = origin ? "Origin Server Wallet" : "Wallet";
    memset(&setup->qkWallet, 0, sizeof setup->qkWallet);
    setup->persona = nullptr;
    setup->walletCtx = nullptr;
    if (!setup->wallet) {
        wxlgReport_Inform(11925, wxlgModSecurity, wxlgSevAlert, name);
        return 3;
    }
    uint32_t rc = qkos_OToolkitContext(setup->toolkit, &setup->walletCtx);
    if (rc != 0) {
        wxlgReport_Inform(11916, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        setup->walletCtx = nullptr;
        return 3;
    }
    const char *location = setup->wallet->location;
    char *loc = nullptr;
    uint32_t locLen = 0;
    if (location) {
        uint64_t size = strlen(location) + 6, needed = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            loc = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
            if (loc && wx_GetNormalizedWRL(location, loc, size, &needed)) break;
            if (loc) wxmmFreeF(loc, WXMM_COMMENT);
            loc = nullptr;
            size = needed;
        }
        if (!loc) {
            wxlgReport_Inform(11910, wxlgModSecurity, wxlgSevWarning, location);
            setup->walletCtx = nullptr;
            return 3;
        }
        locLen = static_cast<uint32_t>(strlen(loc));
    }
    // Without a password first: a wallet that opens so is never tried
    // with the default password.
    const uint32_t first = x_Open(setup, loc, locLen, "");
    rc = first == 0 ? 0 : x_Open(setup, loc, locLen, wxnet_DefaultWalletPassword());
    if (loc) wxmmFreeF(loc, WXMM_COMMENT);
    if (rc != 0) {
        x_ReportMissing(name, location, origin, first);
        setup->walletCtx = nullptr;
        setup->persona = nullptr;
        return 4;
    }
    rc = qkos_RetrievePersonaCopy(setup->walletCtx, &setup->qkWallet, 0, &setup->persona);
    qktwCloseWallet(setup->walletCtx, &setup->qkWallet);
    if (rc != 0) {
        wxlgReport_Inform(11924, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        setup->persona = nullptr;
        return 4;
    }
    return 0;
}

int wxnet_CreateSSLCiphers(void *)
{
    // The toolkit lists what its protocol contexts speak; a handle of its
    // own asks, so that no listener's context is configured early.  The
    // list is the one the cache server's strong listeners keep.
    wxnetSSLSetupT probe;
    memset(&probe, 0, sizeof probe);
    qkosSslCtxT *sctx = nullptr;
    uint32_t rc = wxnet_SSLInitialize(&probe) == 0 ? qkos_Get_Ctx(probe.toolkit, &sctx) : QK_ERR_NOTINIT;
    if (rc == 0) rc = wxnetsslStrongFill(sctx);
    wxnet_SSLDeinitialize(&probe);
    if (rc != 0) {
        wxlgReport_Inform(11927, wxlgModSecurity, wxlgSevAlert, static_cast<int>(rc));
        return 0;
    }
    return 1;
}

int wxnet_SSLCtxConfigure(wxnetSSLSetupT *setup, int32_t role, int32_t protocol)
{
    if (!setup) return 0;
    if (setup->flags & wxnetSSL_Configured) return 1;
    qkosSslCtxT *sctx = nullptr;
    if (qkos_Get_Ctx(setup->toolkit, &sctx) != 0) return 0;
    int step = 0;
    const uint32_t rc = wxnetsslConfigure(sctx, &setup->config, &setup->cred, static_cast<uint32_t>(role),
                                          static_cast<uint32_t>(protocol), setup->persona,
                                          static_cast<uint32_t>(setup->clientCertMode), &step);
    if (rc != 0) {
        if (step == 1) wxlgReport_Inform(11902, wxlgModSecurity, wxlgSevWarning, static_cast<int>(rc));
        return 0;
    }
    setup->flags |= wxnetSSL_Configured;
    return 1;
}

void wxnet_SSLCloseWallet(wxnetSSLSetupT *setup)
{
    if (!setup) return;
    if (setup->persona && setup->walletCtx) qkteDestroyPersona(setup->walletCtx, &setup->persona);
    setup->persona = nullptr;
    setup->walletCtx = nullptr;
}

void wxnet_SSLDeinitialize(wxnetSSLSetupT *setup)
{
    if (!setup || !setup->toolkit) return;
    (void)qkos_Deinitialize(&setup->toolkit);
    setup->toolkit = nullptr;
}

const char *GetDefaultWalletLocation(void)
{
    static char buf[kPathSize];
    const char *user = x_UserName();
    if (!user) return "SYSTEM DEFAULT LOCATION (See Documentation)";
    snprintf(buf, sizeof buf, "/etc/TAVRIN/WALLETS/%s", user);
    return buf;
}

int wx_GetNormalizedWRL(const char *location, char *buf, uint64_t size, uint64_t *needed)
{
    if (!location) {
        *needed = 6;
        if (!buf || size < 6) return 0;
        memcpy(buf, "file:", 6);
        return 1;
    }
    const uint64_t len = strlen(location);
    // Asked with too little room even for the location, the caller is
    // told the most a locator of it can need.
    *needed = len + 6;
    if (!buf || size < len + 1) return 0;
    if (wxnetsslWalletLocHasScheme(location)) *needed = len + 1;
    if (size < *needed) return 0;
    (void)wxnetsslNormWalletLoc(location, buf, static_cast<uint32_t>(size < UINT32_MAX ? size : UINT32_MAX));
    return 1;
}

int wxnet_SSLWordRefused(const char *word)
{
    static const char *const kRefused[] = {"SSLV2", "SSLV3", "SSLV3_V2H", "SSLV1V3", "SSLV2V3"};
    if (!word) return 0;
    // The configuration's words, in any case.
    for (const char *w : kRefused)
        if (strlen(word) == strlen(w) && Str_strnicmp(word, w, strlen(w)) == 0) return 1;
    return 0;
}

}  // namespace marlposta
