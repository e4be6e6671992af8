// Response-header invalidation: an origin asks, with the header
// "Tavrin-Marlpost-Invalidate" of a response, that documents of its own
// site be invalidated.  Every object is checked against the site of the
// request it answered, the list becomes a VIZ-1.1 message and runs through
// the core like a message of the invalidation port (no sequence check, no
// host check: the site check stands for it, and never an early answer);
// nobody gets an answer, failures go to the event log.
#include <cstdio>
#include <cstring>

#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxiv_int.h"

const char wxivrhiXML_Beginning_Boilerplate[] =
    "<?xml version=\"1.0\"?><!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\"><INVALIDATION VERSION=\"";
const char wxivrhiXML_Complex_Tag_Close[] = "\">";
const char wxivrhiXML_OBJECT_Tag[] = "<OBJECT>";
const char wxivrhiXML_BASIC_Tag[] = "<BASICSELECTOR URI=\"";
const char wxivrhiXML_ADVANCED_Tag[] = "<ADVANCEDSELECTOR URIPREFIX=\"";
const char wxivrhiXML_OTHER_Tag[] = "<OTHER NAME=\"SEARCHKEY\" VALUE=\"";
const char wxivrhiXML_One_Line_Tag_Close[] = "\"/>";
const char wxivrhiXML_ADVANCED_Tag_Close[] = "</ADVANCEDSELECTOR>";
const char wxivrhiXML_ACTION_Tag[] = "<ACTION REMOVALTTL=\"0\"/>";
const char wxivrhiXML_OBJECT_Tag_Close[] = "</OBJECT>";
const char wxivrhiXML_INVALIDATION_Tag_Close[] = "</INVALIDATION>";

namespace {
// The version the cache announces with its capability header.
const char kInvVersion[] = "VIZ-1.1";

struct x_SelT {
    uint32_t kind;     // WXHT_INV_URI, WXHT_INV_URI_DIR or WXHT_INV_S_KEY
    char    *text;     // NUL-terminated, in the parameters' memory
    x_SelT  *next;
};
struct x_ObjT {
    x_SelT *first;
    x_SelT *last;
    x_ObjT *next;
};

char *x_Dup(wxmmCtx *ctx, const char *p, uint32_t n)
{
    char *t = nullptr;
    (void)wxvbctConcatStrs(ctx, &t, p, static_cast<int32_t>(n), "", 0);
    return t;
}

// The site's normalised host and port (lower case, ":" and the port).
int x_SiteHost(const XMLCfg_SiteCfgT *site, int https, char *out)
{
    const char *h = site && site->siteHostPort.ptr ? site->siteHostPort.ptr : nullptr;
    return h && *h && wxivNormalizeHost(h, https, out);
}

// 1 when the absolute URL belongs to the request's site.
int x_UrlOfSite(const char *url, const XMLCfg_SiteCfgT *site)
{
    wxhturlT u;
    wxhturlInit(&u);
    const wxtx t{static_cast<uint32_t>(strlen(url)), const_cast<char *>(url)};
    if (!wxhturlParseF(&u, 1, &t)) return -1;
    const wxtx *host = wxhturlGetHost(&u);
    if (!host || !host->ptr || host->len == 0) return 0;
    return wxfevhResolveSiteAlias_wxhturl(nullptr, &u) == site;
}

void x_AddEscaped(wxivTextT *t, const char *s) { wxivTextAddEscaped(t, s); }
}  // namespace

namespace {
// 1 when the list may be executed, with its objects (selector texts made
// absolute, a prefix of the site in front of search keys).
int wxivrhiAugVerifyParseStruct(wxfeReqT *req, wxhtresInvGroupT *groups, wxmmCtx *ctx, x_ObjT **out)
{
    *out = nullptr;
    const XMLCfg_SiteCfgT *site = req->siteCfg;
    if (!site || site == wxfevhUndefinedSite()) {
        wxlgReport_Inform(11761, wxlgModInvalidation, wxlgSevError, site && site->siteName.ptr ? site->siteName.ptr : "");
        return 0;
    }
    const int https = req->bRequestIsSSL != 0;
    const char *scheme = https ? "https" : "http";
    char host[wxivHostCap];
    if (!x_SiteHost(site, https, host)) {
        wxlgReport_Inform(11761, wxlgModInvalidation, wxlgSevError, site->siteName.ptr ? site->siteName.ptr : "");
        return 0;
    }
    x_ObjT *head = nullptr, *tail = nullptr;
    for (wxhtresInvGroupT *g = groups; g; g = g->next) {
        auto *o = static_cast<x_ObjT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_ObjT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!o) return 0;
        for (wxhtresInvItemT *it = g->first; it; it = it->next) {
            auto *sel = static_cast<x_SelT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_SelT)), &initValZero_wxmmg, WXMM_COMMENT));
            if (!sel) return 0;
            sel->kind = it->kind;
            sel->text = x_Dup(ctx, it->value.ptr ? it->value.ptr : "", it->value.len);
            if (!sel->text) return 0;
            if (it->kind == WXHT_INV_URI || it->kind == WXHT_INV_URI_DIR) {
                int r = x_UrlOfSite(sel->text, site);
                if (r < 0) {
                    wxlgReport_Inform(11762, wxlgModInvalidation, wxlgSevError, sel->text);
                    return 0;
                }
                if (r == 0 && strstr(sel->text, "://") == nullptr && sel->text[0] == '/') {
                    // A relative URL is of the request's own site.
                    wxivTextT t;
                    wxivTextInit(&t, ctx);
                    wxivTextAddF(&t, "%s://%s%s", scheme, host, sel->text);
                    sel->text = t.ptr;
                    r = x_UrlOfSite(sel->text, site);
                }
                if (r != 1) {
                    wxlgReport_Inform(11763, wxlgModInvalidation, wxlgSevError, sel->text);
                    return 0;
                }
            }
            if (!o->first && it->kind == WXHT_INV_S_KEY) {
                // Search keys apply to the request's site only: a prefix of
                // the site goes in front of them.
                auto *pre = static_cast<x_SelT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_SelT)), &initValZero_wxmmg, WXMM_COMMENT));
                if (!pre) return 0;
                wxivTextT t;
                wxivTextInit(&t, ctx);
                const char *prefix = site->siteUrlPrefix.ptr ? site->siteUrlPrefix.ptr : "";
                wxivTextAddF(&t, "%s://%s%.*s", scheme, host, static_cast<int>(site->siteUrlPrefix.len), prefix);
                if (!t.len || t.ptr[t.len - 1] != '/') wxivTextAddZ(&t, "/");
                pre->kind = WXHT_INV_URI_DIR;
                pre->text = t.ptr;
                o->first = o->last = pre;
            }
            if (o->last) o->last->next = sel;
            else o->first = sel;
            o->last = sel;
        }
        if (!o->first) continue;
        if (tail) tail->next = o;
        else head = o;
        tail = o;
    }
    *out = head;
    return head != nullptr;
}

void wxivrhiCreateXMLPlainText(wxivInvParamsT *params, const x_ObjT *objs, const char *version)
{
    wxivTextT t;
    wxivTextInit(&t, params->memCtx);
    wxivTextAddZ(&t, wxivrhiXML_Beginning_Boilerplate);
    wxivTextAddZ(&t, version);
    wxivTextAddZ(&t, wxivrhiXML_Complex_Tag_Close);
    for (const x_ObjT *o = objs; o; o = o->next) {
        wxivTextAddZ(&t, wxivrhiXML_OBJECT_Tag);
        int prefix = 0;
        for (const x_SelT *s = o->first; s; s = s->next) {
            if (s->kind == WXHT_INV_URI) {
                wxivTextAddZ(&t, wxivrhiXML_BASIC_Tag);
                x_AddEscaped(&t, s->text);
                wxivTextAddZ(&t, wxivrhiXML_One_Line_Tag_Close);
            } else if (s->kind == WXHT_INV_URI_DIR) {
                wxivTextAddZ(&t, wxivrhiXML_ADVANCED_Tag);
                x_AddEscaped(&t, s->text);
                wxivTextAddZ(&t, wxivrhiXML_Complex_Tag_Close);
                prefix = 1;
            } else {
                wxivTextAddZ(&t, wxivrhiXML_OTHER_Tag);
                x_AddEscaped(&t, s->text);
                wxivTextAddZ(&t, wxivrhiXML_One_Line_Tag_Close);
            }
        }
        if (prefix) wxivTextAddZ(&t, wxivrhiXML_ADVANCED_Tag_Close);
        wxivTextAddZ(&t, wxivrhiXML_ACTION_Tag);
        wxivTextAddZ(&t, wxivrhiXML_OBJECT_Tag_Close);
    }
    wxivTextAddZ(&t, wxivrhiXML_INVALIDATION_Tag_Close);
    params->msgText = t.ptr;
    params->msgLen = static_cast<int32_t>(t.len);
}

void x_Release(wxivInvParamsT *params)
{
    wxivInvCommonCleanup(params);
    wxmmFreeF(params, WXMM_COMMENT);
}

// States of the invalidation.
enum : int32_t { kRhiRun = 0, kRhiRunToo = 1, kRhiDone = 2 };

int32_t wxivrhi_Main_x(int32_t state, void **ppArg)
{
    auto *params = static_cast<wxivInvParamsT *>(*ppArg);
    if (state == kRhiRun || state == kRhiRunToo) {
        int32_t event = 0;
        params->status = wxivInvalidateCore(params, &event);
        if (params->status == wxivStExecuting) return kRhiDone;
        if (event) wxlgReport_Inform(event, wxlgModInvalidation, wxlgSevError);
    }
    // Done, refused, or aborted: the parameters belong to this frame.
    x_Release(params);
    *ppArg = nullptr;
    return ASYNC_STATE_DONE;
}

void wxivrhiFiberFree_x(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

int wxivrhiStartFiber(wxivInvParamsT *params)
{
    auto *b = static_cast<Fiber *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(Fiber)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!b) return 0;
    (void)Async_StartFiberWithFreeFunc(FiberTypeResponseHeaderInvalidation, wxivrhi_Main_x, b, params,
                                       wxivrhiFiberFree_x, params);
    return 1;
}
}  // namespace

wxivInvParamsT *wxivrhiInvParamsAllocInit(wxfeReqT *req)
{
    wxivInvParamsT *p = wxivInvParamsInit(req);
    if (!p) return nullptr;
    p->iccKind = 0;
    p->iccFields[0] = '\0';
    p->hostCheck = 0;
    p->byInvUri = 0;
    p->startTime = wxdtGetCurrentMicrosecondCounter();
    return p;
}

int wxivrhiMainEntry(wxfeReqT *req, wxhtresInvGroupT *groups, uint32_t synchronous)
{
    if (!req || !groups) return 0;
    wxivInvParamsT *params = wxivrhiInvParamsAllocInit(req);
    if (!params) return 0;
    x_ObjT *objs = nullptr;
    if (!wxivrhiAugVerifyParseStruct(req, groups, params->memCtx, &objs)) {
        x_Release(params);
        return 0;
    }
    wxivrhiCreateXMLPlainText(params, objs, kInvVersion);
    params->authorization = nullptr;
    // The record belongs to the invalidation from here on, not to the
    // request.
    params->conn = nullptr;
    if (synchronous && Async_GetCurrentFiber()) {
        (void)Async_FiberDoCallWithFreeFunc(wxivrhi_Main_x, params, Async_Func_Null_Free);
        return 1;
    }
    if (!wxivrhiStartFiber(params)) x_Release(params);
    return 0;
}
