// Decisions once the response head has arrived (state 9): how the body is
// framed, what of the head the cached document keeps, the population
// decision, the hand-over to the requester; and the states after the body
// (13 markup, 14 linking the body to the document; 12 is in wxbe_xform.cpp).
#include "wxbe.h"

#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "cluster/wxcl.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi/ppc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "invalidation/wxiv.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "security/wxse.h"
#include "string/wxstr.h"

int32_t wxbeSplitHeadersAndBody(wxbeCtxT *ctx);
namespace {
void x_LinkBL(wxbeCtxT *ctx);
}

namespace {
// 1 when the answer comes from a cluster member whose inter-cache header
// says that this cache runs on another configuration.  The header is
// taken as the member's only from a server that is one: the member's own
// address stands for the connection's.
int x_MemberReportsMismatch(const wxbeCtxT *ctx)
{
    const int32_t s = ctx->connInfo.server;
    const globalClusterParametersT *g = globalClusterParameters;
    if (!ctx->pRes || !g || s < LBFO_numOS || s - LBFO_numOS >= g->memberCount) return 0;
    const wxclMemberT *m = &clusterMembersTable[s - LBFO_numOS];
    wxnetBinAddrT at{};
    if (!m->clientAddr || wxnetAddrGet(m->clientAddr, &at, 1) == 0) return 0;
    return iccResponseProcess(ctx->pRes, nullptr, &at) == 6;
}

// Whether the origin's header is one the document keeps.
bool x_KeptHeader(wxbeCtxT *ctx, const wxhthdrItemT *it)
{
    // Fields of the origin's connection are neither kept nor passed on.
    if (wxhtresIsHopByHop(ctx->pRes, &it->name)) return false;
    // A length the body does not keep (chunked, or read to the close)
    // is set once the body is complete.
    // A bodiless answer (HEAD, 304) keeps the length it announces.
    return !(it->type == wxhtH_ContentLength && ctx->framing != wxbeFrameLength && !ctx->bNoBody);
}

// The bytes of the kept headers' lines ("name: value" and CR LF each).
uint64_t x_KeptLinesLen(wxbeCtxT *ctx)
{
    uint64_t n = 0;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it))
        if (x_KeptHeader(ctx, it)) n += uint64_t{it->name.len} + wxhtresGetHeaderValue(it)->len + 4;
    return n;
}

// The stored reason phrase's bytes: the origin's, or the "-" that stands
// for an empty one.
uint32_t x_ReasonLen(const wxbeCtxT *ctx) { return ctx->pRes->reason.len ? ctx->pRes->reason.len : 1; }

// Room in the list's pool for the head about to be copied and, when its
// length is announced and it fits a metadata segment beside the head, the
// body in its one buffer: a small document's pool then takes the class
// that holds them, not a whole metadata segment.  Each header takes its
// line (the lines share one block) and, past the items the record holds
// in itself, an item.  Room for
// one more header is kept only where the decoded head says the stored one
// gains a field once the body is in (the length of a body that did not
// announce it, the search keys' records): counted for every head, it took
// a small document's segment a class up.
void x_ReserveForHead(wxbeCtxT *ctx, wxcaDocBufListT *list)
{
    const uint64_t item = wxcaPoolBlockCost(sizeof(wxhthdrItemT));
    const wxhthdrListT &kept = list->response->headers;
    uint32_t inlineLeft = static_cast<uint32_t>(sizeof kept.inlineItems / sizeof kept.inlineItems[0]) - kept.inlineUsed;
    // The reason phrase (or the "-" that stands for an empty one) and the
    // lines in one block.
    uint64_t head = wxcaPoolBlockCost(x_ReasonLen(ctx) + x_KeptLinesLen(ctx));
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it)) {
        if (!x_KeptHeader(ctx, it)) continue;
        if (inlineLeft) --inlineLeft;
        else head += item;
    }
    const bool lengthLater = ctx->framing != wxbeFrameLength && !ctx->bNoBody;
    if (lengthLater || wxhtresGetNumberSurrogateKeySearchKeyByHeader(ctx->pRes))
        head += (inlineLeft ? 0 : item) + wxcaPoolBlockCost(64);
    uint64_t body = 0;
    const uint64_t seg = wxcaMetaSegSize() - genCtxHdrSize_wxmmg;
    if (ctx->framing == wxbeFrameLength && !ctx->bNoBody && ctx->contentLength > 0 &&
        static_cast<uint64_t>(ctx->contentLength) < seg)
        body = wxcaPoolBlockCost(sizeof(wxcaBufT)) + wxcaPoolBlockCost(static_cast<uint64_t>(ctx->contentLength));
    if (head + body > seg) body = 0;
    wxcaDocBufListReserve(list, head + body);
}

// The head as the document keeps it: status, reason and every end-to-end
// header in order.
int x_CopyHead(wxbeCtxT *ctx, wxcaDocBufListT *list)
{
    wxhtresT *r = list->response;
    x_ReserveForHead(ctx, list);
    const wxtx *reason = &ctx->pRes->reason;
    static char dash[] = "-";
    const wxtx none = {1, dash};
    // The reason and the lines side by side in one block of the list's
    // pool: a block header a head rather than one a line, and the lines
    // go out in one piece.
    char *room = static_cast<char *>(wxmmMallocF(
        list->poolCtx, wxmmRequestLen(uint64_t{x_ReasonLen(ctx)} + x_KeptLinesLen(ctx)), nullptr, WXMM_COMMENT));
    if (wxhtresSetFieldsAt(r, nullptr, ctx->status, reason->len ? reason : &none, room) != wxhtOK) return 2;
    room += x_ReasonLen(ctx);
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(ctx->pRes); it; it = wxhtresGetNextHeader(it)) {
        if (!x_KeptHeader(ctx, it)) continue;
        const wxtx *v = wxhtresGetHeaderValue(it);
        if (wxcaStoredAddHeaderAt(r, room, &it->name, v) != 0) return 2;
        room += it->name.len + v->len + 4;
    }
    // The Surrogate-Key search keys go with the head, so that linking the
    // body enters them into the search-key index (which takes at most
    // wxcaMaxSearchKeysPerDoc of them, the first ones).
    if (wxhtresGetNumberSurrogateKeySearchKeyByHeader(ctx->pRes)) wxcaStoreSearchKeys(r);
    return 0;
}

// 1 when the body comes in a transfer coding other than chunked alone:
// chunked is the one this server decodes, and a body in another (gzip
// alone, or gzip under chunked) would be relayed and kept as if its coded
// bytes were the content.
int x_OtherTransferCoding(wxhtresT *res)
{
    uint32_t codings = 0;
    int other = 0;
    for (wxhthdrItemT *it = wxhtresGetFirstHeader(res); it; it = wxhtresGetNextHeader(it)) {
        if (it->type != wxhtH_TransferEncoding) continue;
        const char *p = it->value.ptr ? it->value.ptr : "";
        const uint32_t n = it->value.ptr ? it->value.len : 0;
        for (uint32_t s = 0, e = 0; s <= n; s = e + 1) {
            for (e = s; e < n && p[e] != ','; ++e) {
            }
            uint32_t a = s, b = e;
            while (a < b && (p[a] == ' ' || p[a] == '\t')) ++a;
            while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\t')) --b;
            if (a == b) continue;
            ++codings;
            if (b - a != 7 || strncasecmp(p + a, "chunked", 7) != 0) other = 1;
        }
    }
    return codings && (other || codings > 1);
}

// 1 when the 304 carries a strong entity tag and the stored copy one
// that is not the same (strong comparison, RFC 9110 8.8.3.2).
int x_OtherStrongTag(wxhtresT *res304, wxhtresT *stored)
{
    const wxhthdrItemT *it = wxhtresFindHeader(res304, wxhtH_ETag);
    const wxtx *mine = wxhtresGetHeaderValue(wxhtresFindHeader(stored, wxhtH_ETag));
    if (!it || !it->value.ptr || !mine) return 0;
    wxtx v = it->value;
    while (v.len && (v.ptr[0] == ' ' || v.ptr[0] == '\t')) ++v.ptr, --v.len;
    while (v.len && (v.ptr[v.len - 1] == ' ' || v.ptr[v.len - 1] == '\t')) --v.len;
    if (v.len < 2 || v.ptr[0] != '"') return 0;   // weak, or no entity tag
    return mine->len != v.len || memcmp(mine->ptr, v.ptr, v.len) != 0;
}

// The annotation the cluster member that answered gave its Server header,
// kept with the request: the client is told how the owner served it.
void x_KeepPeerAnnotation(wxbeCtxT *ctx, wxfeReqT *req)
{
    req->peerAnnotation = nullptr;
    req->peerAnnotationLen = 0;
    if (!ctx->bFromPeer || !ctx->pRes || !req->memCtx) return;
    const wxtx *a = wxhtresGetDebugInfoFromPeer(ctx->pRes);
    if (!a || !a->ptr || !a->len) return;
    req->peerAnnotation = wxstrCopyToMemctxF(req->memCtx, 1, a->ptr, a->len);
    if (req->peerAnnotation) req->peerAnnotationLen = a->len;
}

// What follows the caching decision: of a 304 that confirmed the stored
// copy (the client gets that copy), or of a full answer.
int32_t x_AfterConfirmed(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    (void)wxbeProtectedContentStep(ctx);
    if ((ctx->result = wxbeProcessSetCookie(ctx)) != 0) return wxbeStAbort;
    wxbeProcessQevEcid(ctx);
    wxbePassResponseToFrontend(ctx);
    if (req->qDocument && req->qDocument->bInUpdate) {
        ctx->bWaitersReleased = 1;
        wxcaReleaseUpdate(req->qDocument, wxcaFillNewBody);
    }
    return wxbeStRecvDone;
}

// A client's HEAD asked its origin for the GET so that the answer could be
// stored whole.  When it will not be, nobody reads the body: the fetch
// ends with the head, as a GET its client abandoned after the head does,
// and the origin's connection, with the rest of the body on it, is closed
// rather than read to its end.  The head keeps the length it announced.
void x_HeadLeavesBody(wxbeCtxT *ctx, wxhtreqT *hr)
{
    if (ctx->bBodyToCache || ctx->bNoBody || ctx->bFragmentTask || !wxfeHeadOnly(hr)) return;
    ctx->bNoBody = 1;
    ctx->framing = wxbeFrameNone;
    ctx->bCloseConn = 1;
}

int32_t x_AfterDecision(wxbeCtxT *ctx)
{
    (void)wxbeProtectedContentStep(ctx);

    // A body stored compressed changes its head while it arrives: it is
    // decided before streaming is.
    wxbeDecideCompression(ctx);
    // The fragment still wanted, streaming, the markup's features on the
    // list (an encoded body is never scanned for markup nor cut into
    // ranges).
    if (!wxbeParsingTransformDecision(ctx)) return wxbeStAbort;
    if ((ctx->result = wxbeProcessSetCookie(ctx)) != 0) return wxbeStAbort;
    (void)wxbeModifyRedirectURL(ctx);
    wxbeProcessQevEcid(ctx);
    wxbePassResponseToFrontend(ctx);
    if (ctx->bStream) wxbeSignalFrontEnd(ctx);
    return wxbeSplitHeadersAndBody(ctx);
}
}  // namespace

int32_t wxbeStateProcessByResponseHeaders(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    // Back from a synchronous invalidation the origin asked for: the
    // answer goes on where it stopped for it.
    if (const uint32_t resume = ctx->byHeadersResume) {
        ctx->byHeadersResume = 0;
        if (!ctx->pReq) return wxbeStAbort;
        return resume == wxbeResumeConfirmed ? x_AfterConfirmed(ctx) : x_AfterDecision(ctx);
    }
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    const uint32_t st = ctx->status;
    wxbeHttpStatusXCount(st);
    if (const int32_t retry = wxbeStateTransparentRetry(ctx, 0); retry != wxbeStAbort) return retry;
    if (req) x_KeepPeerAnnotation(ctx, req);
    // A 304 whose strong validator is not the stored copy's confirms some
    // other representation: the copy is not updated from it (RFC 9111
    // 4.3.4), and the request goes once more without validators for a
    // full answer.
    if (st == 304 && req && ctx->pValidatorBufList && req->nCacheStatus != wxfeCsSecuredOrVersioned &&
        x_OtherStrongTag(ctx->pRes, ctx->pValidatorBufList->response)) {
        wxhtreqRemoveHeader(hr, wxhtH_IfNoneMatch);
        wxhtreqRemoveHeader(hr, wxhtH_IfModifiedSince);
        (void)Cache_ReleaseDocumentBufferList(ctx->pValidatorBufList);
        ctx->pValidatorBufList = nullptr;
        return wxbeRefetch(ctx);
    }
    // An unsafe method that succeeded changed what the cache holds for
    // its target.
    if (st >= 200 && st <= 399) (void)wxpoInvalidateAfterUnsafeMethod(ctx);
    // Framing (RFC 9112, section 6.3).
    const bool head = hr && ((wxhtreqGetMethodType(hr) & WXHT_M_HEAD) || ctx->bHeadSent);
    ctx->contentLength = -1;
    if (head || (st >= 100 && st <= 199) || st == 204 || st == 304) {
        ctx->bNoBody = 1;
        ctx->framing = wxbeFrameNone;
    } else if (x_OtherTransferCoding(ctx->pRes)) {
        ctx->bCloseConn = 1;
        ctx->result = wxbeRcHttpStatus;
        return wxbeStAbort;
    } else if (wxhtresIsChunked(ctx->pRes)) {
        ctx->framing = wxbeFrameChunked;
        ctx->bDechunked = 1;
        wxhtchkInit(&ctx->chunkDec, wxhtchkTrailerMax);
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
    // The session cookie the origin sets records a session binding.
    char scName[256], scValue[1024];
    const int sc = wxOS_ResponseSessionCookie(ctx->connInfo.req, ctx->pRes, scName, sizeof scName, scValue,
                                              sizeof scValue);
    // The origin's inter-cache answer sets what the next request to it
    // carries: H_Res_Ask_Reg a registration, H_Res_Reg the announcement.
    if (ctx->connInfo.connKind == H_Req || ctx->connInfo.connKind == H_Req_Reg) {
        wxnetBinAddrT addr{};
        (void)iccResponseProcess(ctx->pRes, &ctx->connInfo.connKind,
                                 wxosServerAddress(ctx->connInfo.server, &addr) ? &addr : nullptr);
    }
    // A member's configuration-error answer: the failure accounting of the
    // release reads the flag.
    if (ctx->connInfo.req) ctx->connInfo.req->configError = x_MemberReportsMismatch(ctx);
    const int rc = wxOS_processResponse(&ctx->connInfo, static_cast<int32_t>(st),
                                        static_cast<int>(wxhtresKeepAliveOK(ctx->pRes)), ctx->connInfo.keepAlive,
                                        sc ? scName : nullptr, sc ? scValue : nullptr);
    // A member asked for the request once more.
    if (rc == wxosRcQuenvarRetry) return wxbedoInvalReg(ctx);
    if (rc != 0 && rc != wxosRcInProgress) {
        ctx->result = static_cast<uint32_t>(rc);
        return wxbeStAbort;
    }
    // The routing cookie goes to this client with the response; the
    // response sets the session's own cookie too, so it is never cached.
    if (ctx->connInfo.req && ctx->connInfo.req->setCookie[0] && ctx->pRes) {
        const wxtx v{static_cast<uint32_t>(strlen(ctx->connInfo.req->setCookie)), ctx->connInfo.req->setCookie};
        (void)wxhtresAddHeader(ctx->pRes, wxhtH_SetCookie, &v);
        ctx->connInfo.req->setCookie[0] = 0;
    }
    if (!req) return wxbeStAbort;
    // An invalidation the origin asks for in its head: one that need not
    // wait runs before the population decision, a synchronous one after
    // it.  The header is the cache's own: it reaches neither the client
    // nor the stored copy.
    uint32_t invSync = 0;
    wxhtresInvGroupT *inv = ctx->pRes ? wxhtresGetInvGroups(ctx->pRes, &invSync) : nullptr;
    if (inv && !invSync) {
        (void)wxivrhiMainEntry(req, inv, 0);
        wxhtresDiscardInvRspHdr(ctx->pRes);
        inv = nullptr;
    }
    if (ctx->pRes) wxhthdrDisableItem(&ctx->pRes->headers, wxhtH_TavrinMarlpostInvalidate);
    // An origin that answers with the inter-cache header is another cache
    // of this kind.
    (void)wxbeMarkOriginAnotherCache(ctx->connInfo.server, ctx->pRes);
    // Single sign-on reads the origin's answer before population does.
    if (!wxssoAllDisabled) wxssoProcResponse(ctx);
    // A synchronous invalidation runs as a frame pushed on this fiber: the
    // answer waits in this state until the frame has finished, so that no
    // client, on any thread, is sent it while a page it removes could still
    // be served.  1 when the frame was pushed.
    auto invAfterPopulation = [&]() {
        if (!inv) return 0;
        const int pushed = wxivrhiMainEntry(req, inv, 1);
        wxhtresDiscardInvRspHdr(ctx->pRes);
        inv = nullptr;
        return pushed;
    };

    // The origin confirmed the cached copy: the client gets that copy, with
    // times renewed from the 304.
    if (st == 304 && (ctx->pValidatorBufList || req->nCacheStatus == wxfeCsSecuredOrVersioned)) {
        // A document validated on every request: the 304 selects the copy.
        if (req->nCacheStatus == wxfeCsSecuredOrVersioned) {
            wxbePopulationDecision(ctx);
            if (ctx->result) return wxbeStAbort;
        } else {
            // A request not servable from the cache under single sign-on
            // is told apart: its copy was confirmed, not given.
            req->populationType = req->nCacheStatus == wxfeCsSsoNotServable ? 5 : 2;
            wxpoUpdateHTTPValidatedDocTimestamps(ctx, ctx->pValidatorBufList, ctx->pRes);
            (void)wxbeRebuildMarkupTree(ctx->pValidatorBufList);
            wxbeConfirmedByOrigin(ctx);
        }
        if (invAfterPopulation()) {
            ctx->byHeadersResume = wxbeResumeConfirmed;
            return wxbeStByHeaders;
        }
        return x_AfterConfirmed(ctx);
    }
    if (x_CopyHead(ctx, ctx->pDocBufList) != 0) {
        ctx->result = 3;
        return wxbeStAbort;
    }
    // What of the answer the cache keeps, and under which document or
    // version.
    wxbePopulationDecision(ctx);
    if (ctx->result) return wxbeStAbort;
    x_HeadLeavesBody(ctx, hr);
    if (invAfterPopulation()) {
        ctx->byHeadersResume = wxbeResumeDecided;
        return wxbeStByHeaders;
    }
    return x_AfterDecision(ctx);
}

int32_t wxbeStateParseResponseBody(wxbeCtxT *ctx)
{
    if (ctx->result) return wxbeStAbort;
    ctx->savedFeatures = 0;
    const int32_t st = static_cast<int32_t>(ctx->status);
    const bool redirect = (st >= 300 && st <= 303) || st == 307;
    wxcaDocBufListT *l = ctx->pDocBufList;
    // A fragment's redirect becomes the template that includes its
    // Location now, while the head is at hand; linking then finds nothing
    // to parse.  One whose body carries markup is parsed by assembly from
    // its own copy of the body, whose buffers the tree would point into.
    if (!ctx->bFragmentTask || !redirect || !l || !ctx->pFragMemCtx || (l->featureMask & wxpoFeatEsi)) return wxbeStLinkBL;
    if (globalCfg.routingOnly) return wxbeStLinkBL;
    const wxtx *loc = wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_Location));
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    const uint32_t post = hr && (wxhtreqGetMethodType(hr) & WXHT_M_POST) ? 1 : 0;
    PPC_TreeStore *store =
        loc ? PPC_RedirectTemplate(static_cast<wxmmCtx *>(ctx->pFragMemCtx), st, l->featureMask, loc->ptr,
                                   static_cast<int32_t>(loc->len), post)
            : nullptr;
    if (!store) {
        ctx->result = WXSTATUS_BE_ESI_PARSING_FAILED;
        return wxbeStAbort;
    }
    ctx->pRedirectTree = store;
    ctx->bRedirectParsed = 1;
    ctx->savedFeatures = l->featureMask;
    l->featureMask = 0;
    ctx->surrogateFeatures = 0;
    return wxbeStLinkBL;
}

int32_t wxbeStateLinkBL(wxbeCtxT *ctx)
{
    x_LinkBL(ctx);
    // The features the parsed redirect stood in for come back.
    if (ctx->bRedirectParsed) {
        ctx->surrogateFeatures = ctx->savedFeatures;
        if (ctx->pDocBufList) ctx->pDocBufList->featureMask = ctx->savedFeatures;
    }
    return wxbeStFinal;
}

namespace {
// The body is the version the origin names, or the unnamed one.
void wxbeLinkBufferListToDoc(wxbeCtxT *ctx)
{
    const wxtx *vn = ctx->pRes ? wxhtresGetSurrogateControlVersionName(ctx->pRes) : nullptr;
    if (wxcaLinkBufferList(ctx->pDoc, vn && vn->len ? vn : nullptr, ctx->pDocBufList) == 0) {
        ctx->pDocBufList->IsDangling = 0;
        (void)Cache_ApplyRecordedInvs(ctx->pDoc);
    } else {
        wxbeLinkRefused(ctx);
    }
}

void x_LinkBL(wxbeCtxT *ctx)
{
    (void)wxbeHandleMaxCacheableSizeLimit(ctx);
    (void)wxbeCheckMarkup(ctx);
    (void)wxbeBuildListTags(ctx);
    if (ctx->pReq && ctx->pReq->nCacheStatus == wxfeCsSecuredOrVersioned) {
        wxbeLinkBLToZKVDoc(ctx);
        return;
    }
    if (ctx->pDoc && ctx->bBodyToCache && ctx->pDocBufList) {
        // A new document is kept only while memory has room for it below
        // the maximum; else it is served and let go.  (A body that
        // replaces one frees the old one.)
        if (!ctx->pDoc->pDocVersionList && !wxcaRoomForNewDocument()) wxbeLinkRefused(ctx);
        else wxbeLinkBufferListToDoc(ctx);
        if (!ctx->bWaitersReleased) {
            ctx->bWaitersReleased = 1;
            wxcaReleaseUpdate(ctx->pDoc, ctx->bBodyToCache ? wxcaFillNewBody : wxcaFillFailed);
        }
    }
}
}  // namespace
