// State 14: the fetched body's page-assembly tag-info chain (built by
// page assembly's builder, esi/esi_tagchain.cpp): the flat chain of
// plain-data entries that page assembly and the response processors walk
// for a body without markup (or whose markup failed to parse), appended
// after a parsed tree for a body with markup.
#include "wxbe.h"

#include <cstdio>

#include "cache/wxca.h"
#include "esi/ppc.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

int wxbeBuildListTags(wxbeCtxT *ctx)
{
    wxcaDocBufListT *l = ctx->pDocBufList;
    wxfeReqT *req = ctx->pReq;
    if (!l || ctx->result) return 0;
    wxhtreqT *hr = req ? req->trans.pRequest : nullptr;
    // A HEAD answer that is not kept has no body to walk.
    if (req && req->nCacheStatus == wxfeCsObviousMiss && hr && (wxhtreqGetMethodType(hr) & WXHT_M_HEAD)) return 0;
    // Markup that parsed and an environment document get their body's
    // entries after what the parse made; anything else, a failed parse
    // among them, is rebuilt from the body.
    const bool parsed = wxesHasEsiMarkup(l->featureMask) || ctx->bEnvDocument;
    // A body without any markup gets no chain: page assembly writes such
    // a body from its buffers, as the chain's one plain entry a buffer
    // would have it, and the chain's first chunk alone is 2 KB beside a
    // small body.
    if (!parsed && l->featureMask == 0 && !l->pTagStore && !(ctx->bFragmentTask && wxesListIsRedirect(l))) return 0;
    const int n = parsed ? AppendTagInfoBrigade_x(l) : wxbeCreateTagInfoBrigade(l, ctx->bFragmentTask);
    if (n >= 0) return 0;
    if (ctx->bBodyToCache) {
        const wxtx *h = hr ? wxhtreqGetHost(hr) : nullptr;
        const wxtx *u = hr ? wxhtreqGetRelativeURI(hr, 0) : nullptr;
        char host[256], uri[1024];
        snprintf(host, sizeof host, "%.*s", h ? static_cast<int>(h->len) : 0, h && h->ptr ? h->ptr : "");
        snprintf(uri, sizeof uri, "%.*s", u ? static_cast<int>(u->len) : 0, u && u->ptr ? u->ptr : "");
        wxlgReport_Inform(11091, wxlgModBackend, wxlgSevWarning, host, uri);
        if (ctx->pDoc) wxcaUnlinkAllVersions(ctx->pDoc);
        wxbeLinkRefused(ctx);
    }
    return -1;
}
