// The cookie cache on the road of a request over an SSL client port: the
// session parameter of a followed redirect is redeemed and the session's
// cookies are added before the cache key is composed; the origin's
// Set-Cookie headers are kept from the browser (and from the cached
// document) and a selected redirect gets a session parameter; the
// connection's hold on its record ends with the connection.
#include "wxfe.h"

#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cookiecache/wxcc.h"
#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"

namespace {
// The cookie cache's view of an SSL client connection, made on first use.
wxccConnT *x_Conn(wxfeCtxT *ctx)
{
    if (!globalCfg.cookieCacheOn || globalCfg.routingOnly) return nullptr;
    if (ctx->ccConn) return ctx->ccConn;
    if (!ctx->req.ppiPort || ctx->req.ppiPort->portType != XMLCfg_PortNorm) return nullptr;
    if (!ctx->con || !ctx->con->sslCon || !ctx->con->sslCon->tcon) return nullptr;
    ctx->ccConn = static_cast<wxccConnT *>(
        wxmmMallocF(ctx->connCtx, static_cast<int32_t>(sizeof(wxccConnT)), &initValZero_wxmmg, WXMM_COMMENT));
    ctx->ccConn->tcon = ctx->con->sslCon->tcon;
    return ctx->ccConn;
}
}  // namespace

void wxfeccRequest(wxfeCtxT *ctx)
{
    wxhtreqT *hr = ctx->req.trans.pRequest;
    wxccConnT *cc = hr ? x_Conn(ctx) : nullptr;
    if (!cc) return;
    (void)wxccHandleRequestSID(cc, hr);
    wxccRestoreCookiesFromCache(cc, hr);
}

void wxfeccOriginResponse(wxfeReqT *req, wxcaRespT *originResp)
{
    wxfeCtxT *ctx = req ? req->pPSHC : nullptr;
    // Only a client's own request on its SSL connection: a cluster
    // member's or a page-assembly fragment's answer is no browser's.
    if (!ctx || ctx->magic != wxfeCtxMagic || !ctx->ccConn || !originResp || !req->trans.pRequest) return;
    if (req->bRequestFromPeer || req->bESIFragmentRequest) return;
    wxccConnT *cc = ctx->ccConn;
    // The Set-Cookie headers that may still reach the browser go to this
    // client's own headers, never into the document.
    wxcaRespT pass;
    memset(&pass, 0, sizeof pass);
    pass.pCtx = req->memCtx;
    (void)wxccProcessOriginResponse(cc, req->trans.pRequest, originResp, &pass);
    for (const wxcaHdrT *h = pass.pFirst; h; h = h->pNext) (void)wxferspAddLocalHeader(ctx, h->pName, h->pValue);
    if (originResp->status != 302) return;
    const XMLCfg_CookieCacheT *cfg = globalCfg.cookieCache;
    if (!cfg || !cfg->redirectUrl || cfg->redirectUrlLength == 0) return;
    // The session parameter is this client's alone: the rewritten Location
    // goes to it, the document keeps the origin's.
    char *loc = nullptr;
    if (wxccRedirectWithSID(cc, wxcaRespFindHeader(originResp, "Location"), req->memCtx, &loc) == 0 && loc)
        (void)wxferspAddLocalHeader(ctx, "Location", loc);
}

void wxfeccConnClosed(wxfeCtxT *ctx)
{
    if (!ctx->ccConn) return;
    wxccReleaseConn(ctx->ccConn);
    ctx->ccConn = nullptr;
}
