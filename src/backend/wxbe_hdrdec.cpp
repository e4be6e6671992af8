// Decisions once the response head has arrived (state 9): how the body is
// framed, what of the head the cached document keeps, the population
// decision, the hand-over to the requester; and the states after the body
// (12 length fix-up, 13 markup, 14 linking the body to the document).
#include "wxbe.h"

#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

int32_t wxbeStartBody(wxbeCtxT *ctx);

namespace {
// Hop-by-hop fields belong to one connection and are never stored or
// passed on (RFC 9110, section 7.6.1).
bool x_HopByHop(const wxtx *name)
{
    static const char *const names[] = {"Connection", "Keep-Alive", "Transfer-Encoding", "TE", "Trailer",
                                        "Upgrade", "Proxy-Connection", "Proxy-Authenticate"};
    for (const char *n : names)
        if (strlen(n) == name->len && strncasecmp(n, name->ptr, name->len) == 0) return true;
    return false;
}

char *x_Z(wxmmCtx *m, const wxtx *v) { return wxstrCopyToMemctxF(m, 1, v->ptr, v->len); }

// The head as the document keeps it: status, reason and every end-to-end
// header in order.
int x_CopyHead(wxbeCtxT *ctx, wxcaDocBufListT *list)
{
    wxcaRespT *r = &list->response;
    if (!r->pCtx) r->pCtx = list->poolCtx;
    const wxtx *reason = &ctx->pRes->reason;
    char *rs = x_Z(r->pCtx, reason);
    if (wxcaRespSetStatus(r, ctx->status, rs[0] ? rs : "-") != 0) return 2;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it)) {
        if (x_HopByHop(&it->name)) continue;
        // A length the body does not keep (chunked, or read to the close)
        // is set once the body is complete.
        // A bodiless answer (HEAD, 304) keeps the length it announces.
        if (it->type == wxhtH_ContentLength && ctx->framing != wxbeFrameLength && !ctx->bNoBody) continue;
        char *n = x_Z(r->pCtx, &it->name);
        char *v = x_Z(r->pCtx, &it->value);
        if (wxcaRespAddHeader(r, n, v) != 0) return 2;
    }
    return 0;
}

void x_SetLength(wxcaRespT *r, uint64_t len)
{
    // Replace the value in place when there is one, else add it.
    char num[24];
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(len));
    for (wxcaHdrT *h = r->pFirst; h; h = h->pNext)
        if (strcasecmp(h->pName, "Content-Length") == 0) {
            char *v = static_cast<char *>(wxmmMallocF(r->pCtx, static_cast<int32_t>(strlen(num) + 1), nullptr, WXMM_COMMENT));
            memcpy(v, num, strlen(num) + 1);
            h->pValue = v;
            return;
        }
    (void)wxcaRespAddHeader(r, "Content-Length", num);
}
}  // namespace

int32_t wxbeStateProcessByResponseHeaders(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    const uint32_t st = ctx->status;
    wxbeHttpStatusXCount(st);
    // Framing (RFC 9112, section 6.3).
    const bool head = hr && (wxhtreqGetMethodType(hr) & WXHT_M_HEAD);
    ctx->contentLength = -1;
    if (head || (st >= 100 && st <= 199) || st == 204 || st == 304) {
        ctx->bNoBody = 1;
        ctx->framing = wxbeFrameNone;
    } else if (wxhtresIsChunked(ctx->pRes)) {
        ctx->framing = wxbeFrameChunked;
        ctx->bDechunked = 1;
        ctx->chkState = wxbeChkSize;
    } else if (wxhtresFindHeader(ctx->pRes, wxhtH_ContentLength)) {
        const int32_t cl = wxhtresGetContentLength(ctx->pRes);
        if (cl < 0) {
            ctx->result = wxbeRcHttpStatus;
            return wxbeStAbort;
        }
        ctx->framing = wxbeFrameLength;
        ctx->contentLength = cl;
    } else {
        ctx->framing = wxbeFrameClose;
        ctx->bCloseConn = 1;
    }
    const int rc = wxOS_processResponse(&ctx->connInfo, static_cast<int32_t>(st),
                                        static_cast<int>(wxhtresKeepAliveOK(ctx->pRes)), ctx->connInfo.keepAlive,
                                        nullptr, nullptr);
    if (rc == wxosRcQuenvarRetry) {
        // A member asked for the request once more.
        if (ctx->pRes) wxhtresDelete(ctx->pRes);
        ctx->pRes = nullptr;
        return wxbeStGetConnection;
    }
    if (rc != 0 && rc != wxosRcInProgress) {
        ctx->result = static_cast<uint32_t>(rc);
        return wxbeStAbort;
    }
    if (!req) return wxbeStAbort;

    // The origin confirmed the cached copy: the client gets that copy, with
    // times renewed from the 304.
    if (st == 304 && ctx->pValidatorBufList) {
        req->populationType = 2;
        wxpoRenewTimesFrom304(ctx->pValidatorBufList, ctx->pRes);
        wxbePassResponseToFrontend(ctx);
        if (req->qDocument && req->qDocument->bInUpdate) {
            ctx->bWaitersReleased = 1;
            wxcaReleaseUpdate(req->qDocument, wxcaFillNewBody);
        }
        return wxbeStRecvDone;
    }
    if (x_CopyHead(ctx, ctx->pDocBufList) != 0) {
        ctx->result = 3;
        return wxbeStAbort;
    }
    // The cookie cache keeps an SSL client's cookies out of the browser
    // and out of the document.
    wxfeccOriginResponse(req, &ctx->pDocBufList->response);
    ctx->bBodyToCache = Population_PopulateIfCacheable(ctx) == 200 ? 1 : 0;
    if (!ctx->bBodyToCache) req->populationType = 1;
    ctx->pDocBufList->featureMask = ctx->surrogateFeatures;
    // A page with markup is assembled from its whole body: it is not
    // streamed, and the requester hears of it when it is complete.
    const bool markup = (ctx->surrogateFeatures & 0x7c) != 0;
    ctx->bStream = ctx->bFragmentTask || markup ? 0 : 1;
    wxbePassResponseToFrontend(ctx);
    if (ctx->bStream) wxbeSignalFrontEnd(ctx);
    return wxbeStartBody(ctx);
}

int32_t wxbeStateTransformResponse(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (l && !ctx->bNoBody && (ctx->bDechunked || ctx->framing == wxbeFrameClose))
        x_SetLength(&l->response, l->body.dataLen);
    return wxbeStParseBody;
}

int32_t wxbeStateParseResponseBody(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    return wxbeStLinkBL;
}

int32_t wxbeStateLinkBL(wxbeCtxT *ctx)
{
    if (ctx->pDoc && ctx->bBodyToCache && ctx->pDocBufList) {
        if (wxcaLinkBufferList(ctx->pDoc, nullptr, ctx->pDocBufList) == 0) {
            ctx->pDocBufList->IsDangling = 0;
        } else {
            ctx->bBodyToCache = 0;
        }
        if (!ctx->bWaitersReleased) {
            ctx->bWaitersReleased = 1;
            wxcaReleaseUpdate(ctx->pDoc, ctx->bBodyToCache ? wxcaFillNewBody : wxcaFillFailed);
        }
    }
    return wxbeStFinal;
}
