// Protected content on the fetch's road: the facts of one origin answer
// of an "HTTP-BASIC" site gathered for the access-list and user
// decisions.  Header values are copied NUL-terminated into the request's
// memory context, since the decisions log and store them as texts.
#include "wxbe.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace {
// More ancestor headers than a path can have components are not walked.
constexpr uint32_t kMaxAncestorHeaders = 64;

const char *x_Text(wxmmCtx *m, const wxtx *v)
{
    if (!v || !v->ptr) return nullptr;
    char *s = static_cast<char *>(wxmmMallocF(m, static_cast<int32_t>(v->len + 1), nullptr, WXMM_COMMENT));
    if (!s) return nullptr;
    memcpy(s, v->ptr, v->len);
    s[v->len] = 0;
    return s;
}

const char *x_Header(wxmmCtx *m, wxhtresT *res, uint32_t type, int *present)
{
    wxhthdrItemT *it = res ? wxhtresFindHeader(res, type) : nullptr;
    if (present) *present = it ? 1 : 0;
    return it ? x_Text(m, wxhtresGetHeaderValue(it)) : nullptr;
}

// The request URL's absolute path, without its query.
wxtx x_AbsPath(wxhtreqT *hr)
{
    const wxtx *u = hr ? wxhtreqGetRelativeURIOnly(hr) : nullptr;
    if (!u || !u->ptr) return wxtx{0, nullptr};
    wxtx p = *u;
    for (uint32_t i = 0; i < p.len; ++i)
        if (p.ptr[i] == '?') {
            p.len = i;
            break;
        }
    return p;
}
}  // namespace

int32_t wxbeProtectedContentStep(wxbeCtxT *ctx)
{
    wxfeReqT *req = ctx->pReq;
    // A fetcher's own request teaches nothing about clients.
    if (!req || ctx->bScFetch || !req->siteCfg || req->siteCfg->siteAuthentication != 1 || !ctx->pRes) return 0;
    wxhtreqT *hr = req->trans.pRequest;
    wxmmCtx *m = req->memCtx;
    wxhtresT *res = ctx->pRes;

    wxbeScFactsT f = {};
    f.status = static_cast<int32_t>(ctx->status);
    f.auth = hr ? wxhtreqGetAU(hr, req->siteCfg) : nullptr;
    f.hasCredentials = f.auth && f.auth->credentials.len ? 1 : 0;
    int present = 0;
    f.currentUser = x_Header(m, res, wxhtH_XTavrinCurrentUser, &present);
    f.currentUserPresent = present;
    f.feCtx = req->pPSHC;

    const char *ancestors[kMaxAncestorHeaders];
    wxbeAclHeadersT h = {};
    h.resourceAcl = x_Header(m, res, wxhtH_XTavrinResourceAclHref, nullptr);
    h.owner = x_Header(m, res, wxhtH_XTavrinResourceOwner, nullptr);
    static const char kAncestor[] = "X-Tavrin-Ancestor-Acl-Hrefs";
    const wxtx an{static_cast<uint32_t>(sizeof kAncestor - 1), const_cast<char *>(kAncestor)};
    for (wxhthdrItemT *it = wxhtresFindFirstHeaderByName(res, &an); it && h.ancestorCount < kMaxAncestorHeaders;
         it = wxhtresFindNextHeaderByName(&an, it)) {
        const char *v = x_Text(m, wxhtresGetHeaderValue(it));
        if (v) ancestors[h.ancestorCount++] = v;
    }
    h.ancestorAcls = ancestors;

    // The document the answer refreshed: the one being filled, else the
    // cached one a 304 confirmed.
    wxcaDocT *doc = ctx->pDoc ? ctx->pDoc : req->qDocument;
    const wxtx path = x_AbsPath(hr);
    return wxbeDAVAclDecisions(&f, doc, req->populationType, &path, &h, nullptr);
}
