// Set-Cookie headers of an origin response: they belong to the client that
// asked, never to the copy that other clients are served from.  The
// client's own response headers carry them; the cached copy loses them.
#include "wxbe.h"

#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "cookiecache/wxcc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {
// The cookie's name: the text before the first '=' (or ';'), blanks cut.
void x_CookieName(const wxtx *value, const char **name, uint32_t *len)
{
    uint32_t b = 0, e = 0;
    while (b < value->len && (value->ptr[b] == ' ' || value->ptr[b] == '\t')) ++b;
    e = b;
    while (e < value->len && value->ptr[e] != '=' && value->ptr[e] != ';') ++e;
    while (e > b && (value->ptr[e - 1] == ' ' || value->ptr[e - 1] == '\t')) --e;
    *name = value->ptr + b;
    *len = e - b;
}

}  // namespace

int wxbeSetCookiePair(const wxtx *header, wxtx *name, wxtx *value)
{
    const char *n = nullptr;
    uint32_t nl = 0;
    x_CookieName(header, &n, &nl);
    if (!nl) return 0;
    name->ptr = const_cast<char *>(n);
    name->len = nl;
    // The value: after the '=', up to the first ';', blanks cut.
    uint32_t at = static_cast<uint32_t>(n - header->ptr) + nl;
    while (at < header->len && header->ptr[at] != '=' && header->ptr[at] != ';') ++at;
    if (at >= header->len || header->ptr[at] != '=') {
        value->ptr = nullptr;
        value->len = 0;
        return 1;
    }
    uint32_t b = at + 1;
    while (b < header->len && (header->ptr[b] == ' ' || header->ptr[b] == '\t')) ++b;
    uint32_t e = b;
    while (e < header->len && header->ptr[e] != ';') ++e;
    while (e > b && (header->ptr[e - 1] == ' ' || header->ptr[e - 1] == '\t')) --e;
    value->ptr = const_cast<char *>(header->ptr + b);
    value->len = e - b;
    return 1;
}

namespace {
int x_Listed(const XMLCfg_CookieCacheT *cc, const char *name, uint32_t len)
{
    for (int32_t i = 0; i < cc->numCookies; ++i) {
        const XMLCfg_CookieNameT *c = &cc->cookies[i];
        if (c->name && c->nameLength == len && memcmp(c->name, name, len) == 0) return 1;
    }
    return 0;
}

bool x_SameSite(const wxtx *a, const wxtx *b)
{
    if (!a || !b) return a == b;
    return a->len == b->len && (a->len == 0 || memcmp(a->ptr, b->ptr, a->len) == 0);
}
}  // namespace

wxbeSetCookiePlanT wxbeSetCookiePlan(const wxbeSetCookieFactsT *f)
{
    wxbeSetCookiePlanT p{};
    const XMLCfg_CookieCacheT *cc = f->cookieCache;
    if (cc && cc->enabled && f->clientSSL) {
        // The cookie cache keeps them for the browser's session; only the
        // cookies it does not keep reach the browser, when so configured.
        p.passAll = 0;
        p.exceptionList = cc->passNoCacheCookies && cc->numCookies > 0 ? 1 : 0;
    } else {
        p.passAll = !f->fragmentTask || f->sameSiteAsPage ? 1 : 0;
        p.exceptionList = 0;
    }
    return p;
}

int wxbeSetCookiePasses(const wxbeSetCookiePlanT *p, const XMLCfg_CookieCacheT *cc, const wxtx *value)
{
    if (p->passAll) return 1;
    if (!p->exceptionList || !cc || !value) return 0;
    const char *name = nullptr;
    uint32_t len = 0;
    x_CookieName(value, &name, &len);
    return x_Listed(cc, name, len) ? 0 : 1;
}

uint32_t wxbeRemoveSetCookies(wxhtresT *resp) { return wxbeRemoveStoredHeader(resp, wxhtH_SetCookie); }

uint32_t wxbeProcessSetCookie(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (!req || !ctx->pRes || !ctx->pDocBufList) return 0;
    if (!wxhtresFindHeader(ctx->pRes, wxhtH_SetCookie)) return 0;
    wxfeCtxT *fe = req->pPSHC;
    wxbeSetCookieFactsT f{};
    f.cookieCache = globalCfg.cookieCache;
    // The cookie cache serves the client: an SSL connection of its own
    // (the request's own scheme aside, so that no cookie is withheld
    // without being kept).
    wxccConnT *conn = wxbeCookieCacheConn(ctx);
    f.clientSSL = conn ? 1 : 0;
    f.fragmentTask = ctx->bFragmentTask;
    if (ctx->bFragmentTask && fe && req->trans.pRequest && fe->req.trans.pRequest)
        f.sameSiteAsPage = x_SameSite(wxhtreqGetSiteName(req->trans.pRequest),
                                      wxhtreqGetSiteName(fe->req.trans.pRequest));
    const wxbeSetCookiePlanT plan = wxbeSetCookiePlan(&f);
    // A page with markup: the fragments it includes are asked for with the
    // cookies it sets, as the browser would send them next time.
    const bool markup = (ctx->surrogateFeatures & wxpoFeatEsi) != 0 && (ctx->surrogateFeatures & ~wxpoFeatEsi) == 0;
    wxhtreqT *hr = req->trans.pRequest;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it)) {
        if (it->type != wxhtH_SetCookie) continue;
        if (fe && wxbeSetCookiePasses(&plan, f.cookieCache, &it->value)) {
            char *v = wxstrCopyToMemctxF(req->memCtx, 1, it->value.ptr, it->value.len);
            if (!v || wxferspAddLocalHeader(fe, "Set-Cookie", v) != 0) return 3;
        }
        if (markup && hr) {
            wxtx name{}, value{};
            if (!wxbeSetCookiePair(&it->value, &name, &value) || value.len == 0) continue;
            wxtx n{name.len, wxstrCopyToMemctxF(req->memCtx, 1, name.ptr, name.len)};
            wxtx v{value.len, wxstrCopyToMemctxF(req->memCtx, 1, value.ptr, value.len)};
            if (wxhtreqModifyCookie(hr, &n, &v) != 0) return 3;
        }
    }
    // The cookie cache keeps an SSL client's cookies on this side: the
    // cookies it keeps are stored for the client's session.
    if (conn) (void)wxccUpdateCookieCache(hr, ctx->pRes, conn);
    (void)wxbeRemoveSetCookies(ctx->pDocBufList->response);
    return 0;
}

uint32_t wxbeRemoveStoredHeader(wxhtresT *resp, uint32_t type)
{
    if (!resp) return 0;
    uint32_t removed = 0;
    for (wxhthdrItemT *h = wxhtresFindHeader(resp, type); h; h = wxhtresFindNextHeader(h)) ++removed;
    if (removed) wxhtresRemoveHeader(resp, type);
    return removed;
}

void wxbeProcessQevEcid(wxbeCtxT *ctx)
{
    // The monitoring service's context belongs to this request: it goes to
    // this client's response and never into the copy others are served.
    wxfeReqT *req = ctx->pReq;
    if (!req || !ctx->pRes) return;
    wxhthdrItemT *h = wxhtresFindHeader(ctx->pRes, wxhtH_XTavrinQevECID);
    if (!h) return;
    if (h->value.len > 0) {
        char *v = wxstrCopyToMemctxF(req->memCtx, 1, h->value.ptr, h->value.len);
        wxlgReport_Inform(11299, wxlgModBackend, wxlgSevTrace, v);
        if (req->pPSHC) (void)wxferspAddLocalHeader(req->pPSHC, "X-Tavrin-Qev-ECID", v);
    }
    wxhtresRemoveHeader(ctx->pRes, wxhtH_XTavrinQevECID);
    if (ctx->pDocBufList) (void)wxbeRemoveStoredHeader(ctx->pDocBufList->response, wxhtH_XTavrinQevECID);
}
