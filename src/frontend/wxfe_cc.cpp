// The cookie cache on the road of a request over an SSL client port: the
// session parameter of a followed redirect is redeemed and the session's
// cookies are added before the cache key is composed (the origin's
// Set-Cookie headers and redirects are the fetch's: wxbeProcessSetCookie,
// wxbeModifyRedirectURL); the connection's hold on its record ends with
// the connection.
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

void wxfeProcessCookiesCache(wxfeCtxT *ctx)
{
    wxhtreqT *hr = ctx->req.trans.pRequest;
    wxccConnT *cc = hr ? x_Conn(ctx) : nullptr;
    if (!cc) return;
    (void)wxccHandleRequestSID(cc, hr);
    wxccRestoreCookiesFromCache(cc, hr);
}

void wxfeccConnClosed(wxfeCtxT *ctx)
{
    if (!ctx->ccConn) return;
    wxccReleaseConn(ctx->ccConn);
    ctx->ccConn = nullptr;
}
