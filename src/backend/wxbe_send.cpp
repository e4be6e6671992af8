// Origin connection and request sending: the connection from routing and
// the pool, the tunnel through an origin that is a forward proxy (CONNECT,
// then TLS), and the sends of the request head and body.
#include "wxbe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"

namespace {
wxhtreqT *x_Hr(wxbeCtxT *ctx) { return ctx->pReq ? ctx->pReq->trans.pRequest : nullptr; }

uint64_t x_SendTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return XMLCfg_IoTimeout(n ? n->osSendTimeout : 0);
}

char *x_Dup(wxbeCtxT *ctx, const char *p, uint32_t n) { return wxstrCopyToMemctxF(ctx->pMemCtx, 1, p, n); }

// What routing needs of the request, kept in the fetch's memory.
void x_FillRoute(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = x_Hr(ctx);
    wxosRouteReqT *r = &ctx->route;
    memset(r, 0, sizeof *r);
    r->siteIndex = static_cast<int32_t>(globalCfg.numSites);
    r->slot = -1;
    r->postRestoreMember = -1;
    r->wxRouting = -1;
    if (!req || !hr) return;
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    if (site && site->siteHostPort.len) r->host = x_Dup(ctx, site->siteHostPort.ptr, site->siteHostPort.len);
    else if (const wxtx *h = wxhtreqGetHost(hr)) r->host = x_Dup(ctx, h->ptr, h->len);
    if (const wxtx *u = wxhtreqGetRelativeURI(hr, 0)) r->uri = x_Dup(ctx, u->ptr, u->len);
    if (site && site->siteName.len) r->siteName = x_Dup(ctx, site->siteName.ptr, site->siteName.len);
    r->siteIndex = static_cast<int32_t>(req->siteIndex);
    // A configured site (the one marked default too) is numbered from 1;
    // 0 is the record of requests that matched no site.
    r->siteNumber = site && req->siteIndex < static_cast<uint32_t>(globalCfg.numSites)
                        ? static_cast<int32_t>(req->siteIndex) + 1 : 0;
    r->slot = req->ownerSlotIndex;
    r->cacheStatus = static_cast<int32_t>(req->nCacheStatus);
    r->keepLocal = req->bRequestFromPeer ? 1 : 0;
    r->pastQueueLimit = req->bColdReleased ? 1 : 0;
    // A saved POST body held by another member: the request goes there.
    r->postRestore = req->bPOSTRestored ? 1 : 0;
    r->postRestoreMember = req->bPOSTRestored ? req->rePostMember : -1;
    if (wxhthdrItemT *c = wxhtreqFindHeader(hr, wxhtH_Cookie)) r->cookieHeader = x_Dup(ctx, c->value.ptr, c->value.len);
    // A look-up error leaves the request unbound.
    (void)wxOS_FillSessionFacts(r, site, hr);
    ctx->connInfo.req = r;
    ctx->connInfo.clientFetch = 1;
    // A page's fragment from a host its markup named that no configured
    // site serves is fetched from that host itself, by its normalised name
    // and port; routing allows that only for a configured origin server.
    if (req->bIsAbsEsiURL && req->siteIndex >= static_cast<uint32_t>(globalCfg.numSites)) {
        if (const wxtx *n = wxhtreqGetHostName(hr, 0); n && n->ptr && n->len) r->host = x_Dup(ctx, n->ptr, n->len);
        r->hostFromMarkup = 1;
        r->originHttps = req->bParentSSL ? 1 : 0;
        ctx->connInfo.clientFetch = 0;
    }
}

bool x_IsOrigin(int32_t s) { return s >= 0 && s < LBFO_numOS; }

// The proxy tunnel as a sub-machine pushed on the fetch's fiber: 18 send
// CONNECT, 19 read the reply, 20 judge it, 21 start TLS, 22 judge the
// handshake, 23 end after a failure.
int32_t wxbeAuthCompletionStmcAsync(int32_t state, void **ppArg);
void wxbeFreeAuthCompletionStmc(void *) {}

int32_t x_TunnelRecvStart(wxbeCtxT *ctx)
{
    const uint32_t room = static_cast<uint32_t>(ctx->nTunnelFree - 1);
    void *at = ctx->pTunnelBuf + ctx->nTunnelHave;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    ctx->nLastIoBytes = 0;
    const uint32_t rc = wxnetfbRecv(ctx->connInfo.connection, &at, room, wxbeRecvTimeout(ctx), &ctx->nLastIoBytes,
                                    &ctx->netErr);
    if (rc > 1 && rc != WXNET_CLOSED && !ctx->netErr.pri) ctx->netErr.pri = rc;
    return wxbeStTunnelReceive;
}

// Later entries of the receive state: the reply so far.
int32_t x_TunnelGot(wxbeCtxT *ctx)
{
    if (wxbeCheckIORecv(ctx)) return wxbeStTunnelAbort;
    if (ctx->nLastIoBytes == 0) {
        ctx->result = wxbeRcPrematureClose;
        return wxbeStTunnelAbort;
    }
    ctx->nTunnelHave += static_cast<int32_t>(ctx->nLastIoBytes);
    ctx->nTunnelFree -= static_cast<int32_t>(ctx->nLastIoBytes);
    ctx->pTunnelBuf[ctx->nTunnelHave] = '\0';
    if (ctx->nTunnelFree <= 1 || strstr(ctx->pTunnelBuf, "\r\n\r\n") || strstr(ctx->pTunnelBuf, "\n\n"))
        return wxbeStTunnelVerify;
    return x_TunnelRecvStart(ctx);
}

// Sends the CONNECT request for the request's host to the proxy.
int32_t wxbeProxyTunnelSend(wxbeCtxT *ctx, const wxosOriginT *os)
{
    wxhtreqT *hr = x_Hr(ctx);
    const wxtx *h = hr ? wxhtreqGetHost(hr) : nullptr;
    const uint32_t hl = h ? h->len : 0;
    const char *cred = os->proxyAuthString;
    const uint32_t size = (cred ? static_cast<uint32_t>(strlen(cred)) : 0) + hl + 100;
    char *buf = static_cast<char *>(wxmmMallocF(ctx->pMemCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    const bool hasPort = h && memchr(h->ptr, ':', h->len);
    int n = snprintf(buf, size, "CONNECT %.*s%s HTTP/1.0\r\n", static_cast<int>(hl), h ? h->ptr : "",
                     hasPort ? "" : ":443");
    if (cred) n += snprintf(buf + n, size - static_cast<uint32_t>(n), "Proxy-Authorization: Basic %s\r\n", cred);
    n += snprintf(buf + n, size - static_cast<uint32_t>(n), "\r\n");
    ctx->pConnectText = buf;
    ctx->nConnectLen = static_cast<uint32_t>(n);
    ctx->pTunnelBuf = nullptr;
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    const uint32_t rc = wxnetfbSend(ctx->connInfo.connection, buf, ctx->nConnectLen, x_SendTimeout(),
                                    &ctx->nLastIoBytes, &ctx->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &ctx->netErr);
    return wxbeStTunnelReceive;
}

// The proxy's reply: the first entry checks the send and starts reading,
// later ones take what arrived.
int32_t wxbeProxyTunnelRecv(wxbeCtxT *ctx)
{
    if (ctx->pTunnelBuf) return x_TunnelGot(ctx);
    if (wxbeCheckIOSend(ctx)) return wxbeStTunnelAbort;
    ctx->nTunnelFree = static_cast<int32_t>(cache_smallDocumentBufferDataSize ? cache_smallDocumentBufferDataSize : 2048);
    ctx->pTunnelBuf = static_cast<char *>(
        wxmmMallocF(ctx->pMemCtx, ctx->nTunnelFree, &initValZero_wxmmg, WXMM_COMMENT));
    ctx->nTunnelHave = 0;
    return x_TunnelRecvStart(ctx);
}

// The TLS handshake with the origin through the tunnel.
int32_t wxbeHandshakeOS(wxbeCtxT *ctx, const wxosOriginT *os)
{
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    const uint32_t rc = wxnetfbSwitchSSL(ctx->connInfo.connection, os->sslCtx, &ctx->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_HANDSHAKE, &ctx->netErr);
    return wxbeStTunnelDone;
}

int32_t wxbeAuthCompletionStmcAsync(int32_t state, void **ppArg)
{
    wxbeCtxT *ctx = static_cast<wxbeCtxT *>(*ppArg);
    if (state == ASYNC_STATE_ABORT) return ASYNC_STATE_DONE;
    const int32_t s = ctx->connInfo.server;
    wxosOriginT *os = x_IsOrigin(s) ? &LBFO_originServers[s] : nullptr;
    switch (state) {
    case wxbeStInit:
        if (!os || !os->isProxy) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, s, wxdgasrtEnd);
            ctx->result = wxbeRcTunnelBad;
            return ASYNC_STATE_DONE;
        }
        return wxbeStTunnelSend;
    case wxbeStTunnelSend:
        return wxbeProxyTunnelSend(ctx, os);
    case wxbeStTunnelReceive:
        return wxbeProxyTunnelRecv(ctx);
    case wxbeStTunnelVerify: {
        const char *t = ctx->pTunnelBuf;
        if (strncasecmp(t, "HTTP/", 5) != 0) {
            wxlgReport_Inform(11083, wxlgModBackend, wxlgSevError, "Bad Response, Response does't start with HTTP/");
            ctx->result = wxbeRcTunnelBad;
            return wxbeStTunnelAbort;
        }
        const char *sp = strchr(t, ' ');
        if (!sp || sp - t >= 16) {
            wxlgReport_Inform(11083, wxlgModBackend, wxlgSevError,
                              "Bad Response, Status line does't confirm to HTTP Protocol");
            ctx->result = wxbeRcTunnelBad;
            return wxbeStTunnelAbort;
        }
        wxlgAuditDetail d{};
        d.text1 = os->proxyUser ? os->proxyUser : "";
        d.authMethod = "HTTP-Basic";
        if (strncmp(sp + 1, "200", 3) == 0) {
            if (os->proxyUser) wxlgAuditRept(7, 1, 35, &d);
            return wxbeStTunnelHandshake;
        }
        if (strncmp(sp + 1, "407", 3) == 0) {
            wxlgAuditRept(7, 0, 34, &d);
            ctx->result = wxbeRcTunnelAuth;
            wxlgReport_Inform(11083, wxlgModBackend, wxlgSevError, "authorization required for proxy");
            return wxbeStTunnelAbort;
        }
        ctx->result = wxbeRcTunnelBad;
        wxlgReport_Inform(11083, wxlgModBackend, wxlgSevError, "Bad Response");
        return wxbeStTunnelAbort;
    }
    case wxbeStTunnelHandshake:
        return wxbeHandshakeOS(ctx, os);
    case wxbeStTunnelDone: {
        wxlgAuditDetail d{};
        d.text1 = "";
        d.authMethod = "SSL";
        if (ctx->netErr.pri) {
            wxlgAuditRept(7, 0, 31, &d);
            ctx->result = wxbeRcSslHandshake;
        } else {
            wxlgAuditRept(7, 1, 30, &d);
        }
        return ASYNC_STATE_DONE;
    }
    case wxbeStTunnelAbort:
    default:
        if (!ctx->result) ctx->result = wxbeRcTunnelBad;
        return ASYNC_STATE_DONE;
    }
}
}  // namespace

uint32_t wxbeCheckIOSend(wxbeCtxT *ctx)
{
    if (ctx->netErr.pri == 0) return 0;
    ctx->result = ctx->netErr.pri == WXNET_TIMEOUT ? wxbeRcSendTimeout : wxbeRcSendFail;
    return 1024;
}

int32_t wxbeStateGetConnection(wxbeCtxT *ctx)
{
    if (!ctx->connInfo.req) x_FillRoute(ctx);
    const int rc = wxOS_getConnection(&ctx->connInfo);
    if (rc == 0) {
        wxlgReport_Inform(11079, wxlgModBackend, wxlgSevDebug, "ready");
        wxfeReqT *req = ctx->pReq;
        if (req) {
            req->bRequestQueuedInBE = 0;
            req->osIndex = ctx->connInfo.server;
            req->bRequestToPeer = ctx->route.routedToMember ? 1 : 0;
            const int32_t sv = ctx->connInfo.server;
            if (x_IsOrigin(sv))
                snprintf(req->osAddrText, sizeof req->osAddrText, "%s",
                         LBFO_originServers[sv].host ? LBFO_originServers[sv].host : "");
        }
        const int32_t s = ctx->connInfo.server;
        if (x_IsOrigin(s) && LBFO_originServers[s].isProxy &&
            (LBFO_originServers[s].XMLCfg_SSLProtocolVersion ||
             (req && req->bIsAbsEsiURL && LBFO_originServers[s].sslCtx)))
            return wxbeStAuthConnection;
        return wxbeStPrepareSend;
    }
    if (rc == wxosRcInProgress || rc == wxosRcQueued || rc == wxosRcDynamicQueued || rc == wxosRcDynamicOs) {
        wxlgReport_Inform(11079, wxlgModBackend, wxlgSevDebug, "pending");
        if (rc == wxosRcQueued || rc == wxosRcDynamicQueued) {
            if (ctx->pReq) ctx->pReq->bRequestQueuedInBE = 1;
        }
        return wxbeStGetConnection;
    }
    ctx->result = static_cast<uint32_t>(rc);
    return wxbeStAbort;
}

int32_t wxbeStateAuthConnection(wxbeCtxT *ctx)
{
    const int32_t s = ctx->connInfo.server;
    if (x_IsOrigin(s) && LBFO_originServers[s].isProxy)
        (void)Async_FiberDoCallWithFreeFunc(wxbeAuthCompletionStmcAsync, ctx, wxbeFreeAuthCompletionStmc);
    return wxbeStPrepareSend;
}

int32_t wxbeStateSendRequestHeaders(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (req) wxdtGetTimeVal(&req->trans.ttOSStartTime);
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    const uint32_t rc = wxnetfbSend(ctx->connInfo.connection, ctx->pReqHdrBuf, ctx->nReqHdrLen, x_SendTimeout(),
                                    &ctx->nLastIoBytes, &ctx->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &ctx->netErr);
    if (rc <= 1) wxnetfpCountHostRequest();
    ctx->sendTimeUs = wxdtGetCurrentMicrosecondCounter();
    // The body whose length the head announced (wxhtreqToBuffer writes
    // the request's entity length): the client's body as the front end
    // receives it, or one the cache gave the request itself (a page's
    // POST fragment).  Head and body always agree, or the origin would
    // read the next request on the connection as part of this one.
    wxhtreqT *hr = x_Hr(ctx);
    ctx->pSendBody = nullptr;
    ctx->nSendBodyLen = 0;
    if (req && req->bodyBrigade && req->bodyLength > 0) {
        ctx->pSendBody = req->bodyBrigade;
        ctx->nSendBodyLen = req->bodyLength;
    } else if (hr) {
        uint32_t len = 0;
        wxbrBrigadeT *b = wxhtreqGetEntityData(hr, &len);
        if (b && len) {
            ctx->pSendBody = b;
            ctx->nSendBodyLen = len;
        }
    }
    if (ctx->pSendBody) {
        ctx->pSendBkt = nullptr;
        ctx->nSendOff = 0;
        ctx->nBodySent = 0;
        return wxbeStSendBody;
    }
    return wxbeStStartReceive;
}

int32_t wxbeStateSendRequestBody(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (wxbeCheckIOSend(ctx)) return wxbeStAbort;
    wxbrBrigadeT *body = ctx->pSendBody;
    if (!req || !body) return wxbeStStartReceive;
    if (ctx->nBodySent >= ctx->nSendBodyLen) return wxbeStStartReceive;
    // The next bucket with bytes not yet handed to the network.  The front
    // end appends buckets while the client's body arrives.
    wxbrBucketT *b = ctx->pSendBkt;
    if (b && ctx->nSendOff >= b->nDataLen) {
        wxbrBucketT *n = wxbrGetBucketF(nullptr, body, b, nullptr, WXBR_GET_NEXT, WXMM_COMMENT);
        if (!n) {
            CondVar_WaitWithTimeout(&req->BEWaitForFECondVar, static_cast<int32_t>(x_SendTimeout()));
            return wxbeStSendBody;
        }
        b = n;
        ctx->nSendOff = 0;
    } else if (!b) {
        b = wxbrGetBucketF(nullptr, body, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT);
        ctx->nSendOff = 0;
        if (!b) {
            CondVar_WaitWithTimeout(&req->BEWaitForFECondVar, static_cast<int32_t>(x_SendTimeout()));
            return wxbeStSendBody;
        }
    }
    ctx->pSendBkt = b;
    uint32_t n = b->nDataLen - ctx->nSendOff;
    if (n == 0) {
        CondVar_WaitWithTimeout(&req->BEWaitForFECondVar, static_cast<int32_t>(x_SendTimeout()));
        return wxbeStSendBody;
    }
    if (ctx->nBodySent + n > ctx->nSendBodyLen) n = static_cast<uint32_t>(ctx->nSendBodyLen - ctx->nBodySent);
    memset(&ctx->netErr, 0, sizeof ctx->netErr);
    const uint32_t rc = wxnetfbSend(ctx->connInfo.connection, b->pData + ctx->nSendOff, n, x_SendTimeout(),
                                    &ctx->nLastIoBytes, &ctx->netErr);
    (void)wxnetfbKeepResult(rc, WXNET_CMD_SEND, &ctx->netErr);
    ctx->nSendOff += n;
    ctx->nBodySent += n;
    req->bodyForwarded = ctx->nBodySent;
    return wxbeStSendBody;
}
