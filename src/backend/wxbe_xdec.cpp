// State 9's decisions about the body before it arrives: whether a
// fragment is still wanted, whether the body streams to the requester as
// it arrives, whether the monitoring snippet goes with it, and how the
// page's markup is to be handled.  Also the head's facts that state 9
// records about the origin itself.
#include "wxbe.h"

#include <cstring>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "esi/ppc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"

int wxbeFragmentUnwanted(wxbeCtxT *ctx)
{
    if (!ctx->bFragmentTask) return 0;
    wxfeReqT *req = ctx->pReq;
    wxfeCtxT *fe = req ? req->pPSHC : nullptr;
    if (!fe || fe->magic != wxfeCtxMagic) return 1;
    // The page gave its response up: nobody reads this fragment.
    if (!fe->req.pLocalBufferList) return 1;
    // The page's assembly has ended and its clean-up only waits for the
    // fetches still running.
    const TaskPool *pool = static_cast<const TaskPool *>(ctx->pTaskPool);
    return pool && pool->magic == TaskPoolMagic && pool->waitState == TaskPoolWaitAll ? 1 : 0;
}

int wxbeStreamDecision(const wxbeStreamFactsT *f)
{
    if (!f->negotiateEsi || f->compress) return 0;
    // A page with markup is assembled from its whole body, and one that
    // also names a feature nobody processes is answered as a whole (507);
    // the older own tags are read from the whole body as well.
    if ((f->features & wxpoFeatEsi) != 0 || f->features == wxpoFeatOwnTags) return 0;
    // A range is cut from the whole body.
    if (f->rangeRequested) return 0;
    // A chunked body goes on chunked only to an HTTP/1.1 client.
    if (f->chunked && !f->client11) return 0;
    return 1;
}

int wxbeParsingTransformDecision(wxbeCtxT *ctx)
{
    if (wxbeFragmentUnwanted(ctx)) {
        ctx->result = wxbeRcEsiAborted;
        return 0;
    }
    wxfeReqT *req = ctx->pReq;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    wxcaDocBufListT *l = ctx->pDocBufList;
    const bool head = hr && (wxhtreqGetMethodType(hr) & WXHT_M_HEAD);
    // The monitoring snippet: only for a page the front end marked for it
    // whose body the cache may still change.
    if (req && hr && ctx->pRes && !wxhtresFindHeader(ctx->pRes, wxhtH_ContentDisposition) &&
        !wxhtresFindHeader(ctx->pRes, wxhtH_ContentEncoding) && globalCfg.vindlerOnPerNode &&
        !wxhtreqHasVindler(hr) && req->bAppendVindlerFile && !head)
        ctx->bAppendMonitoring = 1;
    wxbeStreamFactsT f{};
    f.negotiateEsi = ctx->bNegotiateEsi;
    f.compress = ctx->bCompress;
    f.features = ctx->surrogateFeatures;
    f.rangeRequested = hr && wxhtreqFindHeader(hr, wxhtH_Range) ? 1 : 0;
    f.chunked = ctx->framing == wxbeFrameChunked ? 1 : 0;
    const wxhtvsnT *v = hr ? wxhtreqGetHttpVersion(hr) : nullptr;
    f.client11 = v && v->present && (v->major > 1 || (v->major == 1 && v->minor >= 1)) ? 1 : 0;
    ctx->bStream = static_cast<uint32_t>(wxbeStreamDecision(&f));
    const uint32_t *rts = globalCfg.realTimeStreaming;
    ctx->bRealTimeStream =
        ctx->bStream && !ctx->bCompress && req && !req->qDocument && (!rts || *rts) ? 1 : 0;
    if (l) {
        if (ctx->pRes && wxhtresFindHeader(ctx->pRes, wxhtH_ContentEncoding)) l->bBodyCompressed = 1;
        l->featureMask = ctx->surrogateFeatures;
    }
    const XMLCfg_EsiT *esi = req && req->siteCfg && req->siteCfg->esi ? req->siteCfg->esi : globalCfg.globalEsi;
    const uint32_t down = wxfeTrustedSurrogateFeatures(req);
    ctx->esiDecision = wxesFmFeatureNegotiate(esi ? esi->propagateRaw : 1, req ? req->bRequestFromPeer : 0, down,
                                              ctx->surrogateFeatures);
    return 1;
}

int wxbeMarkOriginAnotherCache(int32_t server, const wxhtresT *res)
{
    if (!res || server < 0 || server >= LBFO_numOS || !LBFO_originServers) return 0;
    // The header is read (and no longer passed on) when the response
    // arrives; its remembered value tells that it was there.
    if (wxtxIsMissingOrEmpty(wxhtresGetICCHeader(const_cast<wxhtresT *>(res)))) return 0;
    wxosOriginT *os = &LBFO_originServers[server];
    // A configured proxy passes on what is behind it; it is not the cache.
    if (os->isProxy || os->isMarlpost) return 0;
    os->isMarlpost = 1;
    return 1;
}

int wxbeIncompleteSmallDocument(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    if (!l || !l->isSmallDocument) return 0;
    // A small document is made only of a complete body: one that is not
    // complete cannot be received into it.
    char text[256] = "";
    const wxcaBufT *b = l->body.pFirst;
    if (b && b->pData) {
        const uint32_t n = b->len < sizeof text - 1 ? b->len : static_cast<uint32_t>(sizeof text - 1);
        memcpy(text, b->pData, n);
        text[n] = '\0';
    }
    wxlgReport_Inform(14048, wxlgModShared, wxlgSevDebug, text);
    ctx->result = 6;
    return 1;
}
