// Cache lookup and origin fetch from the front end (states 8 to 11) and
// the apology pages of a failed fetch.
// INCOMPLETE: the cache lookup and the origin fetch are not built; the
// hook below answers every request that reaches them as a fetch whose
// origin is unavailable.
#include "wxfe.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"

namespace {
const char x_InvalidHost[] =
    "<HTML><HEAD><TITLE>Invalid Host Specified</TITLE></HEAD>\r\n<BODY>The request did not specify a valid "
    "virtual host.</BODY></HTML>\r\n";
}

// HOOK: the place of the cache lookup and the origin fetch.  The origin
// fetch replaces this function: until then no document is found and no
// origin answers, which the front end reports as apology kind 1 (503).
int32_t wxfeosLookupAndFetch_hook(wxfeCtxT *ctx)
{
    ctx->req.nCacheStatus = 7;
    ctx->req.bOSRequestAborted = 1;
    return wxfeStGetBackendResp;
}

int32_t wxfeStateLookupCache(wxfeCtxT *ctx) { return wxfeosLookupAndFetch_hook(ctx); }

int32_t wxfeStateStartBackendStream(wxfeCtxT *ctx) { return wxfeosLookupAndFetch_hook(ctx); }

int32_t wxfeStateStartBackend(wxfeCtxT *ctx) { return wxfeosLookupAndFetch_hook(ctx); }

int32_t wxfeStateGetResponseFromBackend(wxfeCtxT *ctx)
{
    wxfeReqT *req = &ctx->req;
    if (!req->bOSRequestAborted && req->pLocalBufferList) return wxfeStRespDecision;
    uint32_t kind = 1;
    if (req->error == 770 || req->error == 771) kind = 2;
    else if (req->error == 778) kind = 3;
    return Serv_ReturnApologyPage(req, kind);
}

int32_t Serv_ReturnApologyPage(wxfeReqT *req, uint32_t kind)
{
    req->resultCell[1] = kind;
    // A HEAD request gets the apology's status line and headers without a
    // body (the response decision leaves the body out for HEAD), rather
    // than no answer at all.
    switch (kind) {
    case 1: {
        wxlgReport_Inform(11364, wxlgModFrontend, wxlgSevError);
        uint32_t type = 21;
        wxhthdrItemT *acc = wxhtreqFindHeader(req->trans.pRequest, wxhtH_Accept);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        if (acc && acc->value.len == 25 && memcmp(acc->value.ptr, "text/vnd.tavrin.mobilexml", 25) == 0 && pages &&
            pages->bodyLists[XMLCfg_ErrPageDerodudavovoz])
            type = 22;
        return Serv_HandleConn_RequestError(req, type, nullptr);
    }
    case 2: {
        wxlgReport_Inform(11365, wxlgModFrontend, wxlgSevError);
        const XMLCfg_ErrorPagesT *pages =
            req->siteCfg && req->siteCfg->errorPages ? req->siteCfg->errorPages->legacy : nullptr;
        return Serv_HandleConn_RequestError(req, pages && pages->bodyLists[XMLCfg_ErrPageBacklogReached] ? 23 : 21,
                                            nullptr);
    }
    case 3:
        wxlgReport_Inform(11367, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, 9, x_InvalidHost);
    case 4:
        wxlgReport_Inform(11368, wxlgModFrontend, wxlgSevError);
        return Serv_HandleConn_RequestError(req, 24, nullptr);
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, kind, wxdgasrtEnd);
        return wxfeStCleanupReq;
    }
}
