// HTTP authentication of requests for sites with protected content: the
// request's credentials decide whether the cached copy may be looked up
// for a known user or the request goes to the origin, which decides.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "securecaching/wxsc.h"

namespace {
const char *const x_SchemeName[] = {"none", "Basic", "unknown", "Digest", "other"};

const char *x_Scheme(const wxhtauT *au) { return au->scheme <= WXHT_AU_OTHER ? x_SchemeName[au->scheme] : "other"; }

// A user name as the event log may show it: bytes outside printable
// ASCII become '?', so that a client cannot write lines of its own.
void x_Printable(char *s)
{
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7e) *s = '?';
}

// No usable credentials: the request goes to the origin under the
// request's basic key, with which the response may still be cached.
int32_t x_WithoutUser(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtreqT *hr = req->trans.pRequest;
    wxpoReqT pr;
    memset(&pr, 0, sizeof pr);
    pr.req = hr;
    pr.site = req->siteCfg ? req->siteCfg->legacy : nullptr;
    wxcaKeyT key;
    memset(&key, 0, sizeof key);
    key.memCtx = req->memCtx;
    const int rc = pr.site ? Population_ComposeBasicKey(&pr, pr.site, nullptr, nullptr, nullptr, nullptr, &key, nullptr)
                           : wxpoKeyFailed;
    if (rc == wxpoKeyBasicComposed) {
        req->nCacheStatus = wxfeCsMiss;
        req->basicKey = key.traditionalBasicKey;
        req->bIsBasicKey = 1;
    } else {
        req->nCacheStatus = wxfeCsObviousMiss;
        req->bIsBasicKey = 0;
        wxlgReport_Inform(11306, wxlgModFrontend, wxlgSevTrace);
    }
    return wxfeStStartBackend;
}
}  // namespace

int32_t wxfeStateCheckHttpAuthentication(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    ctx->authUser[0] = '\0';
    ctx->authAclData = 0;
    wxhtauT *au = wxhtreqGetAU(req->trans.pRequest, req->siteCfg);
    if (!au) return x_WithoutUser(ctx);
    char user[sizeof ctx->authUser];
    wxhtauGetUsername(au, user, sizeof user);
    if (!au->complete || !user[0]) {
        // Only the scheme and the user name are logged: the credentials
        // themselves never reach the event log.
        x_Printable(user);
        wxlgReport_Inform(14210, wxlgModSecurecaching, wxlgSevWarning, x_Scheme(au), user, ctx->remoteAddrText);
        return wxfeStStartBackend;
    }
    wxscAuthEntryT *entry = nullptr;
    if (wxscIsUserValidInAuthenticationTable(au, &entry) == 1) {
        // The access decision is about the principal the repository named
        // for these credentials, not the name the client wrote.
        char *principal = wxscGetPrincipalStringFromAuthEntry(req->memCtx, entry);
        const size_t n = principal ? strlen(principal) : 0;
        if (!n || n >= sizeof ctx->authUser) return x_WithoutUser(ctx);
        memcpy(ctx->authUser, principal, n + 1);
        char shown[sizeof user];
        memcpy(shown, user, sizeof user);
        x_Printable(shown);
        wxlgReport_Inform(14211, wxlgModSecurecaching, wxlgSevDebug, shown);
        return wxfeStCacheLookup;
    }
    x_Printable(user);
    wxlgReport_Inform(14212, wxlgModSecurecaching, wxlgSevDebug, user);
    return x_WithoutUser(ctx);
}
