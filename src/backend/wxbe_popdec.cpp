// The population decision once the response head is known: what becomes
// of the cached state, and for a document that the origin validates on
// every request (secure view, or named versions) which version the
// answer selects, replaces or adds.  The request's own copies of the
// versions keep their bodies alive while the origin is asked; a version
// of the document itself that a fetch refreshes is marked pending, so
// that neither eviction nor a second fetch touches it meanwhile.
#include "wxbe.h"

#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

namespace {
int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

void x_Bump(wxcaVerT *v) { wxcaBumpPopularity(&v->popularity, &v->lastCacheHitTimestamp, x_Now()); }

struct x_Where {
    char host[256];
    char uri[1024];
};

x_Where x_HostUri(const wxfeReqT *req)
{
    x_Where w{};
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    if (!hr) return w;
    if (const wxtx *h = wxhtreqGetHost(hr)) snprintf(w.host, sizeof w.host, "%.*s", static_cast<int>(h->len), h->ptr ? h->ptr : "");
    if (const wxtx *u = wxhtreqGetRelativeURI(hr, 0))
        snprintf(w.uri, sizeof w.uri, "%.*s", static_cast<int>(u->len), u->ptr ? u->ptr : "");
    return w;
}

void x_Msg(uint32_t number, int severity, const wxfeReqT *req)
{
    const x_Where w = x_HostUri(req);
    wxlgReport_Inform(static_cast<int>(number), wxlgModBackend, severity, w.host, w.uri);
}

void x_NameMsg(uint32_t number, int severity, const wxtx &name, const wxfeReqT *req)
{
    const x_Where w = x_HostUri(req);
    wxlgReport_Inform(static_cast<int>(number), wxlgModBackend, severity, static_cast<int>(name.len),
                      name.ptr ? name.ptr : "", w.host, w.uri);
}

void x_DropDocument(wxfeReqT *req)
{
    wxcaDocT *d = req->qDocument;
    if (!d) return;
    wxcaUnpinDocument(d);
    req->qDocument = nullptr;
}

// The request no longer needs the document: not cached, its versions let go.
void x_GiveUp(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    req->populationType = 1;
    wxbeReleaseRequestVersions(ctx);
    x_DropDocument(req);
}

bool x_Secured(const wxcaDocT *d) { return d->bNeedsSecurityValidation && !d->bNeedsVersionValidation; }

// The fetch keeps the document it fills, pinned, until its clean-up.
void x_FillDocument(wxbeCtxT *ctx, wxcaDocT *d)
{
    if (ctx->pDoc != d) {
        wxcaUnpinDocument(ctx->pDoc);
        wxcaPinDocument(d);
        ctx->pDoc = d;
    }
    ctx->bBodyToCache = 1;
    ctx->pReq->populationType = 6;
}

// The document's version is now this request's to refresh.
void x_TakePending(wxbeCtxT *ctx, wxcaVerT *v, const wxtx &name)
{
    wxfeReqT *req = ctx->pReq;
    wxbeReleaseRequestVersions(ctx);
    v->bUpdatePending = 1;
    req->pLocalDocVersions = v;
    ctx->pPendingVersion = v;
    x_FillDocument(ctx, req->qDocument);
    x_NameMsg(14055, wxlgSevDebug, name, req);
}

// A version record of the request's own that carries the fetched body;
// linking turns it into a version of the document.
wxcaVerT *x_OwnRecord(wxbeCtxT *ctx, const wxtx *name)
{
    wxcaVerT *v = wxcaNewVersionRecord();
    if (name && name->len) v->name = wxtx{name->len, wxstrCopyToMemctxF(v->memCtx, 1, name->ptr, name->len)};
    v->pDocBufferList = ctx->pDocBufList;
    ++ctx->pDocBufList->refCount;
    return v;
}

void x_ReleaseWaitersOf(wxbeCtxT *ctx, wxcaDocT *d)
{
    // Released once per fetch, whichever step gets there first.
    if (ctx->bWaitersReleased) return;
    ctx->bWaitersReleased = 1;
    if (d && d->bInUpdate) wxcaReleaseUpdate(d, wxcaFillNotCacheable);
}

bool x_SameText(const wxtx &a, const wxtx &b) { return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0); }

// What the fetch decides of the response when the cache store is asked.
void x_Populate(wxbeCtxT *ctx)
{
    ctx->bBodyToCache = Population_PopulateIfCacheable(ctx) == 200 ? 1 : 0;
    // A captured POST body is reported as such, though nothing is cached.
    if (!ctx->bBodyToCache && ctx->pReq->populationType != 7) ctx->pReq->populationType = 1;
}
}  // namespace

void wxbeReleaseRequestVersions(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxcaVerT *v = req ? req->pLocalDocVersions : nullptr;
    wxcaVerT *pending = ctx->pPendingVersion;
    ctx->pPendingVersion = nullptr;
    if (!v) return;
    req->pLocalDocVersions = nullptr;
    if (v != pending) {
        wxcaverReleaseAllVersions(v);
        return;
    }
    // A version of the document itself stays the document's: its mark is
    // cleared while the document still holds it (a refusal or a removal
    // may have freed it meanwhile).
    const wxcaDocT *d = ctx->pDoc ? ctx->pDoc : req->qDocument;
    for (wxcaVerT *w = d ? d->pDocVersionList : nullptr; w; w = w->next)
        if (w == v) {
            v->bUpdatePending = 0;
            return;
        }
}

int wxbeStoredVersion(wxhtresT *resp, wxmmCtx *m, wxtx *raw, wxtx *etag)
{
    *raw = WXTX_EMPTY_STRING;
    *etag = WXTX_EMPTY_STRING;
    const wxtx *v = resp ? wxhtresGetHeaderValue(wxhtresFindHeader(resp, wxhtH_SurrogateControl)) : nullptr;
    if (!v || !m) return 0;
    // The stored value is read by the same directive reader as the
    // origin's head: a one-header response record in the caller's memory
    // (the stored record itself is read only, never parsed).
    static const char head[] = "HTTP/1.1 200 OK\r\nSurrogate-Control: ";
    const size_t n = sizeof head - 1 + v->len + 4;
    char *text = static_cast<char *>(wxmmMallocF(m, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    memcpy(text, head, sizeof head - 1);
    if (v->len) memcpy(text + sizeof head - 1, v->ptr, v->len);
    memcpy(text + sizeof head - 1 + v->len, "\r\n\r\n", 5);
    wxhtresT *res = wxhtresNew(m);
    if (!res) return 0;
    int found = 0;
    if (wxhtresFromBuffer(res, WXHT_SRV_RECORD, text, static_cast<uint32_t>(n)) == 0) {
        const wxtx *r = wxhtresGetSurrogateControlVersion(res);
        const wxtx *e = wxhtresGetSurrogateControlVersionEtag(res);
        // The views point into the text, which stays in m.
        if (r && r->len) {
            *raw = *r;
            found = 1;
        }
        if (e && e->len) *etag = *e;
    }
    wxhtresDelete(res);
    return found;
}

int wxbeValidateHeaderValue(wxbeCtxT *ctx, char *out, uint32_t size)
{
    wxfeReqT *req = ctx->pReq;
    out[0] = '\0';
    const wxcaDocT *d = req ? req->qDocument : nullptr;
    if (!d || req->nCacheStatus != wxfeCsSecuredOrVersioned || !req->pLocalDocVersions || size < 2) return 0;
    uint32_t len = 0;
    auto put = [&](const char *p, uint32_t n) {
        const bool first = len == 0;
        if (len + (first ? 0 : 2) + n + 1 > size) return false;
        if (!first) {
            memcpy(out + len, ", ", 2);
            len += 2;
        }
        memcpy(out + len, p, n);
        len += n;
        out[len] = '\0';
        wxlgReport_Inform(14065, wxlgModBackend, wxlgSevDebug, static_cast<int>(n), p);
        return true;
    };
    if (d->bNeedsSecurityValidation) (void)put("security-check", 14);
    if (d->bNeedsVersionValidation)
        for (const wxcaVerT *v = req->pLocalDocVersions; v; v = v->next) {
            wxtx raw, etag;
            if (!v->pDocBufferList || !wxbeStoredVersion(v->pDocBufferList->response, ctx->pMemCtx, &raw, &etag)) continue;
            if (!put(raw.ptr, raw.len)) break;
        }
    return static_cast<int>(len);
}

void wxbePopulationDecision(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    if (!req || !ctx->pDocBufList || !ctx->pRes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "population decision without a response", wxdgasrtEnd);
        ctx->result = 3;
        return;
    }
    const bool is304 = ctx->status == 304;
    // Records that became obsolete while the origin was asked.
    if (req->qNCDoc && wxcancIsObsolete(req->qNCDoc)) wxcancUnpin(&req->qNCDoc);
    if (req->Master_Document && req->Master_Document->bDocObsolete) {
        wxcaUnpinDocument(req->Master_Document);
        req->Master_Document = nullptr;
        req->bIsRequestKey = 0;
    }
    if (req->qDocument && req->qDocument->bDocObsolete && !is304) {
        switch (req->nCacheStatus) {
        case wxfeCsSecuredOrVersioned:
            req->nCacheStatus = wxfeCsMiss;
            wxbeReleaseRequestVersions(ctx);
            x_DropDocument(req);
            break;
        case wxfeCsRefresh:
        case wxfeCsExpired:
            // Treated as a miss: the answer is inserted anew, and whoever
            // waits for the old document looks again.
            req->nCacheStatus = wxfeCsMiss;
            x_ReleaseWaitersOf(ctx, req->qDocument);
            x_DropDocument(req);
            break;
        default: break;
        }
    }
    const uint32_t st = ctx->status;
    switch (req->nCacheStatus) {
    case wxfeCsSecuredOrVersioned: {
        wxcaDocT *d = req->qDocument;
        if (!d) {
            x_GiveUp(ctx);
            break;
        }
        if (req->bRequestToPeer && !is304) {
            // A document this member holds but another member now owns:
            // the owner's answer is the client's and is not kept here.
            x_GiveUp(ctx);
            ctx->bBodyToCache = 0;
            break;
        }
        if (is304) {
            wxbeHandleZKV304Response(ctx);
        } else if ((st == 401 && d->bNeedsSecurityValidation) || st == 403) {
            // The origin refuses this client the document: its answer is
            // passed on and not kept; the document stays for others.
            x_GiveUp(ctx);
            req->populationType = 4;
            ctx->bBodyToCache = 0;
            const x_Where w = x_HostUri(req);
            wxlgReport_Inform(14066, wxlgModBackend, wxlgSevTrace, w.host, w.uri, st);
        } else {
            wxbeHandleZKVRegularResponse(ctx, d->bNeedsSecurityValidation);
        }
        break;
    }
    case wxfeCsSsoNotServable: x_Populate(ctx); break;
    case wxfeCsMiss:
    case wxfeCsNotCacheable: {
        const uint32_t released = ctx->bWaitersReleased;
        x_Populate(ctx);
        // A document inserted now has waiters of its own, released when
        // its body is linked.
        if (released && ctx->pDoc && ctx->pDoc->bInUpdate) ctx->bWaitersReleased = 0;
        break;
    }
    case wxfeCsObviousMiss: {
        (void)Population_PopulateNCM(ctx);
        ctx->bBodyToCache = 0;
        req->populationType = 1;
        // Never kept, but its markup is assembled all the same.
        if (!ctx->surrogateFeatures && !(wxhtreqGetMethodType(req->trans.pRequest) & WXHT_M_HEAD))
            ctx->surrogateFeatures = Population_GetContentTagType(ctx, nullptr);
        break;
    }
    case wxfeCsRefresh:
    case wxfeCsExpired:
        x_Populate(ctx);
        if (!ctx->bBodyToCache) {
            // Whoever waits for the refreshed document looks again.
            x_ReleaseWaitersOf(ctx, req->qDocument);
            x_Msg(11060, wxlgSevTrace, req);
        }
        break;
    default: x_Populate(ctx); break;
    }
    if (ctx->pDocBufList) ctx->pDocBufList->featureMask = ctx->surrogateFeatures;
    // The requests waiting for this fetch of a page not stored look again:
    // a kept response is now being filled under its document.
    wxfeColdFillDecided(req, ctx->bBodyToCache ? wxcaFillNewBody : wxcaFillNotCacheable, 0);
}

void wxbeConfirmedByOrigin(const wxbeCtxT *ctx) { x_Msg(11092, wxlgSevTrace, ctx->pReq); }

void wxbeHandleZKVRegularResponse(wxbeCtxT *ctx, uint32_t secured)
{
    wxfeReqT *req = ctx->pReq;
    wxcaDocT *d = req->qDocument;
    (void)secured;
    x_Populate(ctx);
    if (!ctx->bBodyToCache) {
        x_GiveUp(ctx);
        x_Msg(14059, wxlgSevTrace, req);
        return;
    }
    x_Msg(14052, wxlgSevDebug, req);
    if (req->qDocument != d) {
        // The answer changed the document's caching scheme: it became a
        // new document, which the body fills as a miss's would.
        req->nCacheStatus = wxfeCsMiss;
        req->populationType = 6;
        wxbeReleaseRequestVersions(ctx);
        x_Msg(14053, wxlgSevDebug, req);
        return;
    }
    if (d->bDocObsolete) {
        x_GiveUp(ctx);
        ctx->bBodyToCache = 0;
        return;
    }
    static const wxtx kSecurity = {14, const_cast<char *>("security-check")};
    if (x_Secured(d)) {
        wxcaVerT *v = d->pDocVersionList;
        if (v && v->bUpdatePending) {
            // Another request refreshes it: this answer is served, not kept.
            x_GiveUp(ctx);
            ctx->bBodyToCache = 0;
            x_Msg(14054, wxlgSevDebug, req);
            return;
        }
        if (v) {
            x_Bump(v);
            x_TakePending(ctx, v, kSecurity);
            return;
        }
        // No version left: the body becomes one when it is whole.
        wxcaVerT *own = x_OwnRecord(ctx, nullptr);
        x_Bump(own);
        wxbeReleaseRequestVersions(ctx);
        req->pLocalDocVersions = own;
        x_FillDocument(ctx, d);
        x_NameMsg(14058, wxlgSevDebug, kSecurity, req);
        return;
    }
    const wxtx *name = wxhtresGetSurrogateControlVersionName(ctx->pRes);
    if (!name || !name->len) {
        // A versioned document whose answer names no version cannot be
        // filed under any of them.
        x_GiveUp(ctx);
        ctx->bBodyToCache = 0;
        ctx->result = 6;
        x_Msg(14056, wxlgSevWarning, req);
        return;
    }
    if (wxcaVerT *v = wxcaverFindVersion(d->pDocVersionList, name)) {
        x_Bump(v);
        if (v->bUpdatePending) {
            x_GiveUp(ctx);
            ctx->bBodyToCache = 0;
            x_NameMsg(14057, wxlgSevDebug, *name, req);
            return;
        }
        x_TakePending(ctx, v, *name);
        return;
    }
    wxcaVerT *own = wxcaverExtractVersion(&req->pLocalDocVersions, name);
    if (own) {
        wxcaverLinkBufferList(own, ctx->pDocBufList);
    } else {
        own = x_OwnRecord(ctx, name);
    }
    wxbeReleaseRequestVersions(ctx);
    req->pLocalDocVersions = own;
    x_Bump(own);
    x_FillDocument(ctx, d);
    x_NameMsg(14058, wxlgSevDebug, *name, req);
}

void wxbeHandleZKV304Response(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    wxcaDocT *d = req->qDocument;
    ctx->bBodyToCache = 0;
    if (!req->pLocalDocVersions) {
        x_GiveUp(ctx);
        ctx->result = 6;
        x_Msg(14070, wxlgSevWarning, req);
        return;
    }
    if (d->bNeedsSecurityValidation && !wxhtresIsSurrogateControlViewGranted(ctx->pRes)) {
        x_GiveUp(ctx);
        ctx->result = 6;
        x_Msg(14067, wxlgSevWarning, req);
        return;
    }
    if (x_Secured(d)) {
        if (!d->bDocObsolete) {
            if (d->pDocVersionList) {
                x_Bump(d->pDocVersionList);
            } else {
                x_Bump(req->pLocalDocVersions);
                (void)wxcaCopyVersion(d, req->pLocalDocVersions);
            }
            if (ctx->pValidatorBufList) {
                wxpoUpdateHTTPValidatedDocTimestamps(ctx, ctx->pValidatorBufList, ctx->pRes);
                (void)wxbeRebuildMarkupTree(ctx->pValidatorBufList);
            }
        }
        req->populationType = 3;
        x_DropDocument(req);
        x_Msg(14050, wxlgSevTrace, req);
        return;
    }
    const wxtx *name = wxhtresGetSurrogateControlVersionName(ctx->pRes);
    const wxtx *etag = wxhtresGetSurrogateControlVersionEtag(ctx->pRes);
    wxcaVerT *copy = name && name->len ? wxcaverExtractVersion(&req->pLocalDocVersions, name) : nullptr;
    bool accepted = false;
    if (copy && copy->pDocBufferList) {
        wxtx raw, held;
        (void)wxbeStoredVersion(copy->pDocBufferList->response, ctx->pMemCtx, &raw, &held);
        accepted = !etag || !etag->len || x_SameText(*etag, held);
    }
    if (!accepted) {
        // The origin names a version the request does not hold, or one
        // whose entity differs from the held copy: no copy may stand in
        // for it.
        if (copy) wxcaverReleaseAllVersions(copy);
        x_GiveUp(ctx);
        ctx->result = 6;
        const wxtx none = WXTX_EMPTY_STRING;
        x_NameMsg(14068, wxlgSevWarning, name ? *name : none, req);
        return;
    }
    if (!d->bDocObsolete) {
        if (wxcaVerT *v = wxcaverFindVersion(d->pDocVersionList, name)) {
            x_Bump(v);
        } else {
            x_Bump(copy);
            (void)wxcaUpdateDocVersions(d, copy);
        }
    }
    wxbeReleaseRequestVersions(ctx);
    req->pLocalDocVersions = copy;
    req->populationType = 3;
    x_DropDocument(req);
    x_NameMsg(14051, wxlgSevTrace, *name, req);
}
