// What becomes of a fetched body once it is whole (state 14's helpers):
// the largest body the cache keeps, and a link the document refuses.  A
// body that is not kept is still served to the client that asked; the
// document it was meant for never shows an empty or partial body.
#include "wxbe.h"

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "esi/ppc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {
// MAXCACHEABLECONTENTLENGTH in bytes, -1 when not configured.
int64_t x_LimitBytes(void)
{
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    if (!g || !g->maxCacheableContentLength) return -1;
    return static_cast<int64_t>(*g->maxCacheableContentLength) * 1024;
}

bool x_HasVersionName(wxbeCtxT *ctx)
{
    const wxtx *v = ctx->pRes ? wxhtresGetSurrogateControlVersionName(ctx->pRes) : nullptr;
    return v && v->len > 0;
}
}  // namespace

int wxbeSizeLimitExceeded(int64_t limitBytes, uint64_t bodyBytes)
{
    return limitBytes >= 0 && static_cast<uint64_t>(limitBytes) < bodyBytes ? 1 : 0;
}

int wxbeHandleMaxCacheableSizeLimit(wxbeCtxT *ctx)
{
    if (ctx->bMaxSizeHandled) return 0;
    wxfeReqT *req = ctx->pReq;
    if (!req || req->bTunneling || !ctx->pDocBufList) return 0;
    ctx->bMaxSizeHandled = 1;
    const int64_t limit = x_LimitBytes();
    // A request recorded for its size and refused for it again (its length
    // unknown at the head): a body within the limit clears the record, so
    // that the next request may be cached.
    wxcancEntryT *nc = req->qNCDoc;
    if (req->populationType == 1 && nc && nc->cacheReason == wxpoReasonSizeTooLarge) {
        const uint64_t got = ctx->bodyStored > 0 ? static_cast<uint64_t>(ctx->bodyStored) : 0;
        if (ctx->result || wxbeSizeLimitExceeded(limit, got)) return 0;
        wxlgReport_Inform(11450, wxlgModBackend, wxlgSevTrace, static_cast<unsigned long long>(got),
                          static_cast<unsigned long long>(limit < 0 ? 0 : limit));
        nc->bDocObsolete = 1;
        wxcancUnpin(&req->qNCDoc);
        return 0;
    }
    // Only a body that was to be kept is measured; a response refused at
    // its head (a Content-Length above the limit among them) keeps nothing.
    if (req->populationType != 6 || !ctx->bBodyToCache || !ctx->pDoc) return 0;
    const uint64_t len = ctx->pDocBufList->body.dataLen;
    if (!wxbeSizeLimitExceeded(limit, len)) return 0;
    if (wxcaPsStatsRow) wxsmStatsGroupIncr(&wxcaPsStatsRow->wxcaPSExceedMaxCacheSize, 0, 1);
    wxlgReport_Inform(11449, wxlgModPopulation, wxlgSevTrace, static_cast<unsigned long long>(len),
                      static_cast<unsigned long long>(limit));
    // The key is remembered as too large: the next request goes to the
    // origin without a document waiting for a body it will not keep.  A
    // version of a multi-version document stands for one version only.
    const wxcaDocT *d = ctx->pDoc;
    if (!x_HasVersionName(ctx) || (d->bNeedsSecurityValidation && !d->bNeedsVersionValidation))
        Population_RecordNonCacheable(ctx, wxpoReasonSizeTooLarge);
    req->populationType = 1;
    ctx->bBodyToCache = 0;
    if (req->nCacheStatus == wxfeCsRefresh || req->nCacheStatus == wxfeCsExpired)
        wxlgReport_Inform(11095, wxlgModBackend, wxlgSevTrace);
    // The document waits for this body and gets none: it goes, so that
    // the next request fetches again instead of finding an empty copy.
    // A version of a multi-version document leaves the document alone.
    if (!x_HasVersionName(ctx)) wxcaObsoleteDocument(ctx->pDoc);
    return 1;
}

void wxbeLinkRefused(wxbeCtxT *ctx)
{
    // The document refused the body (its version limit): the body is
    // served but not kept, and a document left without any version goes.
    wxfeReqT *req = ctx->pReq;
    ctx->bBodyToCache = 0;
    if (req) req->populationType = 1;
    if (ctx->pDoc && !ctx->pDoc->pDocVersionList) wxcaObsoleteDocument(ctx->pDoc);
}

namespace {
void x_HostUri(wxbeCtxT *ctx, char *host, size_t hn, char *uri, size_t un)
{
    host[0] = uri[0] = '\0';
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    if (!hr) return;
    if (const wxtx *h = wxhtreqGetHost(hr)) snprintf(host, hn, "%.*s", static_cast<int>(h->len), h->ptr ? h->ptr : "");
    if (const wxtx *u = wxhtreqGetRelativeURI(hr, 0))
        snprintf(uri, un, "%.*s", static_cast<int>(u->len), u->ptr ? u->ptr : "");
}
}  // namespace

int wxbeRebuildMarkupTree(wxcaDocBufListT *list)
{
    if (!list || list->bBodyCompressed || list->pTagStore || !wxesHasEsiMarkup(list->featureMask) ||
        wxhtresGetStatusCode(list->response) != 200)
        return 0;
    return PPC_ParseFetchedBody(list, 0);
}

int wxbeCheckMarkup(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (!l || ctx->result || ctx->bNoBody || ctx->bEnvDocument || l->bBodyCompressed) return 0;
    if (!wxesHasEsiMarkup(l->featureMask) || wxhtresGetStatusCode(l->response) != 200) return 0;
    // When the markup fails, the mark tells every reader so, and nobody
    // assembles it.  A client gets the page without its ESI markup, which
    // it could not use; a surrogate that processes ESI itself gets it as it
    // came.  A fragment's body is never output: its include fails.  A page
    // meant for the cache is not kept.  Whether a surrogate takes the
    // markup is the head's decision, made for trusted surrogates only.
    const bool strip = !ctx->bFragmentTask && ctx->esiDecision != wxesFmDownstream;
    if (PPC_ParseFetchedBody(l, strip ? uint32_t{PPC_BODY_STRIP} : 0u) == 0) return 0;
    l->featureMask = wxbeEsiParseFailed;
    char host[256], uri[1024];
    x_HostUri(ctx, host, sizeof host, uri, sizeof uri);
    wxlgReport_Inform(11064, wxlgModBackend, wxlgSevWarning, host, uri);
    if (ctx->bBodyToCache) {
        wxlgReport_Inform(11091, wxlgModBackend, wxlgSevWarning, host, uri);
        ctx->bBodyToCache = 0;
        if (ctx->pReq) ctx->pReq->populationType = 1;
        if (ctx->pDoc) {
            wxcaUnlinkAllVersions(ctx->pDoc);
            wxcaObsoleteDocument(ctx->pDoc);
        }
    }
    return 1;
}

namespace {
bool x_HoldsVersion(const wxcaDocT *d, const wxcaVerT *v)
{
    for (const wxcaVerT *w = d ? d->pDocVersionList : nullptr; w; w = w->next)
        if (w == v) return true;
    return false;
}

void x_VersionMsg(uint32_t number, int severity, const wxtx &name, wxbeCtxT *ctx)
{
    char host[256], uri[1024];
    x_HostUri(ctx, host, sizeof host, uri, sizeof uri);
    wxlgReport_Inform(static_cast<int>(number), wxlgModBackend, severity, static_cast<int>(name.len),
                      name.ptr ? name.ptr : "", host, uri);
}
}  // namespace

void wxbeLinkBLToZKVDoc(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxcaDocT *d = ctx->pDoc ? ctx->pDoc : req->qDocument;
    wxcaVerT *v = req->pLocalDocVersions;
    const bool pending = v && v == ctx->pPendingVersion && x_HoldsVersion(d, v);
    if (req->populationType != 6 || !ctx->bBodyToCache || !d || !v || !ctx->pDocBufList) {
        // Not kept after all (too large, or its markup failed): a version
        // this fetch was refreshing goes, so that no one serves the body
        // the origin replaced.
        if (pending && req->populationType == 1) {
            ctx->pPendingVersion = nullptr;
            req->pLocalDocVersions = nullptr;
            v->bUpdatePending = 0;
            wxcaRemoveVersion(d, nullptr, v);
        }
        wxbeReleaseRequestVersions(ctx);
        return;
    }
    if (pending) {
        if (d->bDocObsolete) {
            req->populationType = 1;
        } else {
            // The size statistics and search keys follow the new body.
            wxcaLinkBufferListToVersion(d, v, ctx->pDocBufList);
            (void)Cache_ApplyRecordedInvs(d);
            x_VersionMsg(14062, wxlgSevTrace, v->name, ctx);
        }
    } else if (v != ctx->pPendingVersion) {
        if (d->bDocObsolete) {
            req->populationType = 1;
        } else if (wxcaUpdateDocVersions(d, v) != 0) {
            // Every version is being refreshed: this one is served, not kept.
            x_VersionMsg(14064, wxlgSevWarning, v->name, ctx);
            req->populationType = 1;
        } else {
            (void)Cache_ApplyRecordedInvs(d);
            x_VersionMsg(14063, wxlgSevTrace, v->name, ctx);
        }
    } else {
        // The version went while the body arrived.
        req->populationType = 1;
    }
    if (req->populationType != 6) ctx->bBodyToCache = 0;
    wxbeReleaseRequestVersions(ctx);
}
