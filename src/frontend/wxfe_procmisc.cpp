// Response processors that edit the client's headers or put text around
// the body: the older cache tags with the client's session values (id 3),
// the debug text and the HTML comment in front of the body (8 to 11), the
// Surrogate-Control for a surrogate further down (22, 31), the
// inter-cache header (23) and the no-cache headers (30).
#include "wxfe.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi/ppc.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {
constexpr char kDebugPlaceholder[] = "Marlpost Debug Info: N/A<br>";
constexpr char kDebugTitle[] = "Marlpost Debug Info: ";
// A text buffer of one response: one 4096-byte block with its header.
constexpr uint32_t kTextCap = 4096 - genCtxHdrSize_wxmmg;

wxhtreqT *x_Hr(wxfeCtxT *ctx) { return ctx->req.trans.pRequest; }

int x_IsHead(wxfeCtxT *ctx) { return x_Hr(ctx) && (wxhtreqGetMethodType(x_Hr(ctx)) & WXHT_M_HEAD); }

wxhtresT *x_Resp(wxfeCtxT *ctx)
{
    return ctx->req.pLocalBufferList ? ctx->req.pLocalBufferList->response : nullptr;
}

// Appends n bytes to a text buffer, cut to the room left before limit.
void x_Append(char *buf, uint32_t *len, uint32_t limit, const char *text, uint32_t n)
{
    if (*len >= limit) return;
    if (n > limit - *len) n = limit - *len;
    memcpy(buf + *len, text, n);
    *len += n;
}
void x_AppendS(char *buf, uint32_t *len, uint32_t limit, const char *text)
{
    x_Append(buf, len, limit, text, static_cast<uint32_t>(strlen(text)));
}

// The cache-status annotation as the Server header carries it.
const wxtx *x_Annotation(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    return Population_GetServerExtraInfoStr(req, ctx->mainProc == wxfeProcEsiAssembly ? 1 : Population_GetServerExtraInfoESIType(req), 0);
}

char *x_TextBuffer(wxfeCtxT *ctx)
{
    return static_cast<char *>(wxmmMallocF(ctx->req.memCtx, static_cast<int32_t>(kTextCap), nullptr, WXMM_COMMENT));
}

// The response's Surrogate-Control, parsed by the HTTP layer's own
// directive reader (a response record of that one header, in the request
// context); null when the response has none or it cannot be read.
wxhtresT *x_ParseSurrogateControl(wxfeCtxT *ctx, wxhtresT *resp)
{
    const wxtx *v = wxferspStoredHeader(ctx, resp, wxferspKnownSurrogateControl);
    if (!v) return nullptr;
    static const char head[] = "HTTP/1.1 200 OK\r\nSurrogate-Control: ";
    const uint64_t n = sizeof head - 1 + v->len + 4;
    char *text = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
    memcpy(text, head, sizeof head - 1);
    if (v->len) memcpy(text + sizeof head - 1, v->ptr, v->len);
    memcpy(text + sizeof head - 1 + v->len, "\r\n\r\n", 5);
    wxhtresT *res = wxhtresNew(ctx->req.memCtx);
    if (!res) return nullptr;
    if (wxhtresFromBuffer(res, WXHT_SRV_RECORD, text, static_cast<uint32_t>(n)) != 0) {
        wxhtresDelete(res);
        return nullptr;
    }
    return res;
}

// Puts a rebuilt Surrogate-Control into the local header set.
int32_t x_SetSurrogateControl(wxfeCtxT *ctx, wxhtresT *res, int noStore)
{
    uint32_t len = 0;
    char *v = noStore ? wxhtresSurrogateControlValueToBufferNoCache(res, ctx->req.memCtx, &len)
                      : wxhtresSurrogateControlValueToBuffer(res, ctx->req.memCtx, &len);
    if (!v) return 3;
    wxferspExclude(ctx, "Surrogate-Control");
    return wxferspAddLocalHeader(ctx, "Surrogate-Control", v) ? 3 : 0;
}

// One session value of the older cache tags: the client's own (decoded
// for the text form, as received for the URL form), else the session's
// configured default.  The client's value is escaped for where it lands
// (HTML text, or an URL attribute), so that it cannot add markup.
int32_t x_SessionValue(wxfeCtxT *ctx, uint32_t kind, const XMLCfg_SessionDefT *def)
{
    wxhtreqT *hr = x_Hr(ctx);
    wxtxParam *param = nullptr;
    uint32_t sources = WXHT_SRC_URL | WXHT_SRC_POST;
    if (hr && def) (void)wxhtreqFindSessionParam(hr, def, &sources, &param);
    const wxtx *v = param ? wxhtreqGetParamValue(hr, param, kind == PPC_TAG_SESSION_TEXT ? 1 : 0) : nullptr;
    if (!v || !v->ptr) {
        const char *d = def ? (kind == PPC_TAG_SESSION_TEXT ? def->defaultValue : def->defaultValueEncoded) : nullptr;
        if (!d || !*d) return 0;
        return Net_WritevParams_AddBuffer(d, static_cast<uint32_t>(strlen(d)), &ctx->writevParams) ? 0 : 3;
    }
    if (!v->len) return 0;
    const int32_t need = PPC_WriteSessionValue(kind, v->ptr, static_cast<int32_t>(v->len), nullptr, 0);
    char *out = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, need, nullptr, WXMM_COMMENT));
    if (!out) return 3;
    const int32_t n = PPC_WriteSessionValue(kind, v->ptr, static_cast<int32_t>(v->len), out, need);
    return Net_WritevParams_AddBuffer(out, static_cast<uint32_t>(n), &ctx->writevParams) ? 0 : 3;
}

int32_t x_PlainBody(wxfeCtxT *ctx, const wxcaDocBufListT *l)
{
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
        if (b->len && !Net_WritevParams_AddDocBuffer(b->pData, b->len, &ctx->writevParams)) return 3;
    return 0;
}
// Text goes in front of a body only when there is a whole body that
// may carry it: not for HEAD, not for statuses without a body, not in
// front of byte ranges or a body still arriving (whose length or chunk
// framing is not this text's), not into a compressed document.
int x_MayPrefixBody(wxfeCtxT *ctx, wxhtresT *resp, uint32_t ires)
{
    const uint32_t m = ctx->mainProc;
    if (m != wxfeProcInternalBody && m != wxfeProcPlainBody && m != wxfeProcZividuveVez && m != wxfeProcEsiAssembly) return 0;
    if (ires == wxfeiresNotModified || x_IsHead(ctx) || !resp) return 0;
    const uint32_t st = ctx->localHeaders && ctx->localHeaders->status ? ctx->localHeaders->status : wxhtresGetStatusCode(resp);
    if (st < 200 || st == 204 || st == 304) return 0;
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    return !(l && l->bBodyCompressed);
}
}  // namespace

void wxfeprocResetSlots(wxfeCtxT *ctx)
{
    ctx->mqdBuf = ctx->hcBuf = nullptr;
    ctx->mqdLen = ctx->hcLen = 0;
    ctx->mqdSlot = ctx->hcSlot = 0;
}

int wxfeprocWantsDebugInfo(wxfeCtxT *ctx, wxhtresT *resp, uint32_t ires)
{
    return x_Hr(ctx) && wxhtreqMQDebug(x_Hr(ctx)) == 1 && x_MayPrefixBody(ctx, resp, ires);
}

int wxfeprocWantsHtmlComment(wxfeCtxT *ctx, wxhtresT *resp, uint32_t ires)
{
    const XMLCfg_SecurityT *s = globalCfg.security;
    if (!s || !s->debugInfoHtmlComment || !x_MayPrefixBody(ctx, resp, ires)) return 0;
    const wxtx *ct = wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_ContentType));
    if (!ct || !ct->ptr || !wxstrciSubstringF(ct->ptr, ct->len, "text/html", 9)) return 0;
    return wxhtresFindHeader(resp, wxhtH_ContentEncoding) == nullptr;
}

void wxfeprocSurrogateDirectives(wxfeCtxT *ctx, wxhtresT *resp, wxfeSurrDirT *out)
{
    *out = wxfeSurrDirT{};
    wxhtresT *res = x_ParseSurrogateControl(ctx, resp);
    if (!res) return;
    const wxtx *sp = wxhtresGetSurrogateControlStorePOST(res);
    out->storePost = sp && sp->len ? 1 : 0;
    out->secureView = wxhtresIsSurrogateControlSecureView(res) ? 1 : 0;
    out->version = wxhtresGetSurrogateControlVersion(res)->len ? 1 : 0;
    wxhtresDelete(res);
}

// Id 3: the body with the older cache tags' session values of this
// client.  The cached body is read for its session places each time it is
// served; a body that cannot be read so is served as it is.
int32_t wxfeProcessZividuveVezResponse(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    ctx->bProcessResponseCompleted = 1;
    if (!l || x_IsHead(ctx) || !l->body.pFirst) return 0;
    PPC_Input in;
    PPC_InputInit(&in, req->memCtx);
    for (const wxcaBufT *b = l->body.pFirst; b; b = b->pNext)
        if (b->len && PPC_InputAddChunk(&in, b->pData, static_cast<int32_t>(b->len), nullptr) != 0)
            return x_PlainBody(ctx, l);
    const XMLCfg_SessionsT *site = req->siteCfg ? req->siteCfg->sessions : nullptr;
    const XMLCfg_SessionsT *global = globalCfg.globalCachingRules ? globalCfg.globalCachingRules->sessions : nullptr;
    const PPC_SessionSet sessions = {site ? site->sessionDefs : nullptr, site ? site->numSessionDefs : 0,
                                     global ? global->sessionDefs : nullptr, global ? global->numSessionDefs : 0};
    PPC_TreeStore *store = static_cast<PPC_TreeStore *>(
        wxmmMallocF(req->memCtx, static_cast<int32_t>(sizeof(PPC_TreeStore)), nullptr, WXMM_COMMENT));
    PPC_TreeStoreInit(store);
    if (PPC_Parse(store, &in, in.total, &sessions, req->memCtx) != 0) return x_PlainBody(ctx, l);
    for (const PPC_TagInfoChunk *c = &store->first; c; c = c->next)
        for (int32_t i = 0; i < c->count; ++i) {
            const PPC_TagInfoBlock *e = &c->blocks[i];
            int32_t rc = 0;
            if (e->kind == PPC_TAG_PLAINDATA) {
                // A piece of a body buffer, not a whole one.
                if (e->u.plain.len > 0 &&
                    !Net_WritevParams_AddBuffer(e->u.plain.data, static_cast<uint32_t>(e->u.plain.len),
                                                &ctx->writevParams))
                    rc = 3;
            } else if (e->kind == PPC_TAG_SESSION_TEXT || e->kind == PPC_TAG_SESSION_URL) {
                rc = x_SessionValue(ctx, e->kind, e->u.session.def);
            } else {
                wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, e->kind, wxdgasrtEnd);
            }
            if (rc) return rc;
        }
    return 0;
}

// Id 8: the debug text's place in front of the body.
int32_t wxfeProcessReserveMQDebug(wxfeCtxT *ctx)
{
    ctx->mqdSlot = Net_WritevParams_AddBuffer(kDebugPlaceholder, sizeof kDebugPlaceholder - 1, &ctx->writevParams);
    return ctx->mqdSlot ? 0 : 3;
}

// Id 9: the debug text: the cache status of this response, and the debug
// text of the cluster member that served it.
int32_t wxfeProcessPrependMQDebug(wxfeCtxT *ctx)
{
    if (!ctx->mqdSlot) return 0;
    if (!ctx->mqdBuf) {
        ctx->mqdBuf = x_TextBuffer(ctx);
        ctx->mqdCap = kTextCap;
        ctx->mqdLen = 0;
    }
    char *b = ctx->mqdBuf;
    const uint32_t limit = ctx->mqdCap - 1;
    x_AppendS(b, &ctx->mqdLen, limit, kDebugTitle);
    const wxtx *a = x_Annotation(ctx);
    if (a && a->len) x_Append(b, &ctx->mqdLen, limit, a->ptr, a->len);
    else x_AppendS(b, &ctx->mqdLen, limit, "N/A");
    x_AppendS(b, &ctx->mqdLen, limit, "<br>");
    wxhtresT *resp = x_Resp(ctx);
    const wxtx *peer =
        resp && ctx->req.bRequestToPeer ? wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_MQLogInfo)) : nullptr;
    if (peer) {
        wxferspExclude(ctx, "MQ-Log-Info");
        x_Append(b, &ctx->mqdLen, limit, peer->ptr, peer->len);
    }
    b[ctx->mqdLen] = '\0';
    Net_WritevParams_ModifyBuffer(ctx->mqdSlot, b, ctx->mqdLen, &ctx->writevParams);
    return 0;
}

// Id 10: the HTML comment's place in front of the body.
int32_t wxfeProcessReserveHTMLComment(wxfeCtxT *ctx)
{
    ctx->hcSlot = Net_WritevParams_AddBuffer(kDebugPlaceholder, sizeof kDebugPlaceholder - 1, &ctx->writevParams);
    return ctx->hcSlot ? 0 : 3;
}

// Id 11: the cache status as an HTML comment.
int32_t wxfeProcessPrependHTMLComment(wxfeCtxT *ctx)
{
    if (!ctx->hcSlot) return 0;
    if (!ctx->hcBuf) {
        ctx->hcBuf = x_TextBuffer(ctx);
        ctx->hcCap = kTextCap;
    }
    char *b = ctx->hcBuf;
    const uint32_t limit = ctx->hcCap - 1;
    ctx->hcLen = 0;
    x_AppendS(b, &ctx->hcLen, limit, "<!-- ");
    x_AppendS(b, &ctx->hcLen, limit, kDebugTitle);
    const wxtx *a = x_Annotation(ctx);
    if (a && a->len) x_Append(b, &ctx->hcLen, limit, a->ptr, a->len);
    else x_AppendS(b, &ctx->hcLen, limit, "N/A");
    x_AppendS(b, &ctx->hcLen, limit, " -->\n");
    b[ctx->hcLen] = '\0';
    Net_WritevParams_ModifyBuffer(ctx->hcSlot, b, ctx->hcLen, &ctx->writevParams);
    return 0;
}

// Id 22: Surrogate-Control for the surrogate further down, with the age
// the response has here: a cached document's since it was received (or
// validated), else the origin's age plus this request's fetch time.
int32_t wxfeProcessAddSurrogateControlHdr(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    wxhtresT *resp = x_Resp(ctx);
    wxhtresT *res = x_ParseSurrogateControl(ctx, resp);
    if (!res) return 0;
    const int64_t tps = statistics_timerIntervalsPerSecond ? static_cast<int64_t>(statistics_timerIntervalsPerSecond) : 1;
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
    int64_t age;
    if ((req->nCacheStatus == wxfeCsFreshHit || req->nCacheStatus == wxfeCsStaleServed) && req->pLocalBufferList) {
        age = (now - req->pLocalBufferList->responseTimestamp) / tps;
    } else {
        age = wxhtresGetSurrogateControlAge(res);
        if (req->OSReqStartTime > 0) age += (now - req->OSReqStartTime) / tps;
    }
    wxhtresSetSurrogateControlAge(res, age < 0 ? 0 : age);
    const int32_t rc = x_SetSurrogateControl(ctx, res, 0);
    wxhtresDelete(res);
    return rc;
}

// Id 31: Surrogate-Control that lets the surrogate further down keep
// nothing.
int32_t wxfeProcessAddNoCacheSurrogateControlHdr(wxfeCtxT *ctx)
{
    wxhtresT *res = x_ParseSurrogateControl(ctx, x_Resp(ctx));
    if (!res) return wxferspAddLocalHeader(ctx, "Surrogate-Control", "no-store") ? 3 : 0;
    const int32_t rc = x_SetSurrogateControl(ctx, res, 1);
    wxhtresDelete(res);
    return rc;
}

// Id 23: the inter-cache header the request's own message asks for.
int32_t wxfeProcessQuenvarControlHdr(wxfeCtxT *ctx)
{
    const int32_t kind = static_cast<int32_t>(ctx->iccStatus);
    if (kind <= ICC_NONE || kind >= ICC_KINDS) return -1;
    // An answer drafted for the message carries its header already.
    if (wxferspFindLocal(ctx->localHeaders, "Quenvar-Control")) return 0;
    wxhtlclT *lcl = wxhtlclNew(ctx->req.memCtx);
    if (!lcl) return -1;
    const iccPeerT state = {ctx->req.bESIFragmentRequest, nullptr};
    if (iccResMsgConstruct(lcl, kind, &state) != 0) return -1;
    static const wxtx name = {15, const_cast<char *>("Quenvar-Control")};
    const wxtx *v = wxhtlclGetHeaderValue(lcl, &name);
    if (!v || !v->ptr) return -1;
    char *text = static_cast<char *>(wxmmMallocF(ctx->req.memCtx, static_cast<int32_t>(v->len + 1), nullptr, WXMM_COMMENT));
    memcpy(text, v->ptr, v->len);
    text[v->len] = '\0';
    wxferspExclude(ctx, "Quenvar-Control");
    return wxferspAddLocalHeader(ctx, "Quenvar-Control", text) ? -1 : 0;
}

// Id 30: a response no cache on the way may keep.
int32_t wxfeProcessAddNoCacheHdrs(wxfeCtxT *ctx)
{
    wxferspExclude(ctx, "Cache-Control");
    wxferspExclude(ctx, "Expires");
    if (wxferspAddLocalHeader(ctx, "Cache-Control", "no-store") ||
        wxferspAddLocalHeader(ctx, "Expires", "Thu, 01 Dec 1994 16:00:00 GMT"))
        return 3;
    return 0;
}
