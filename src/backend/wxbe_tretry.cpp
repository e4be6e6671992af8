// Transparent retry: a fetch whose origin fails (a 5xx answer that asks for
// a retry, or a network failure of an origin known to take part) is sent
// to another origin of the same site pattern, without the client noticing.
// Origins take part by answering the capability query; each origin is
// tried at most once per request (the route's tried mask, which load
// balancing skips).
#include "wxbe.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "string/wxstr.h"

namespace {
enum : int32_t { kCapUnknown = 0, kCapQueried = 1, kCapCapable = 2, kCapNotCapable = 3 };
// The tried mask holds one bit per origin below this index.
constexpr int32_t kMaskBits = 64;

bool x_IsOrigin(int32_t s) { return s >= 0 && s < LBFO_numOS; }

uint64_t x_Bit(int32_t s) { return s >= 0 && s < kMaskBits ? (1ull << s) : 0; }

uint32_t x_Bits(uint64_t m)
{
    uint32_t n = 0;
    for (; m; m &= m - 1) ++n;
    return n;
}

void x_Trace(uint32_t msg) { wxlgReport_Inform(msg, wxlgModBackend, wxlgSevTrace); }

void x_TraceIdx(int32_t idx)
{
    char t[16];
    snprintf(t, sizeof t, "%d", idx);
    wxlgReport_Inform(11086, wxlgModBackend, wxlgSevTrace, t);
}
}  // namespace

int wxbeTransRetryOn(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    return in && in->misc && in->misc->enableTransparentRetry ? 1 : 0;
}

void wxbeTransRetryQueryCapability(wxbeCtxT *ctx)
{
    const int32_t s = ctx->connInfo.server;
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    if (!hr || !x_IsOrigin(s)) return;
    const int32_t cap = LBFO_GetHostRetryCapability(s);
    if (cap != kCapUnknown && cap != kCapQueried) return;
    (void)wxhtreqModifyHeader(hr, wxhtH_TavrinRetryCapable, "false", WXHT_MOD_REPLACE, nullptr, 1);
    LBFO_SetHostRetryCapability(s, kCapQueried);
    wxbeStatsCount(wxbeCtrRetryCapabilityQuery);
}

void wxbeTransRetryAddRetryHeader(wxbeCtxT *ctx)
{
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    if (!hr || !ctx->route.isRetry) return;
    const char *v = ctx->pRetryValue ? ctx->pRetryValue : "";
    if (wxhtreqModifyHeader(hr, wxhtH_TavrinRetry, v, WXHT_MOD_REPLACE, nullptr, 1) != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "Tavrin-Retry", wxdgasrtEnd);
    wxbeStatsCount(wxbeCtrRequestRetry);
}

void wxbeTransRetryAddRequestHdrs(wxbeCtxT *ctx)
{
    wxhtreqT *hr = ctx->pReq ? ctx->pReq->trans.pRequest : nullptr;
    if (!hr) return;
    if (!wxbeTransRetryOn() || !x_IsOrigin(ctx->connInfo.server)) {
        // The cache's own retry headers never travel from a client to an
        // origin: only this cache speaks them.
        wxhtreqRemoveHeader(hr, wxhtH_TavrinRetryCapable);
        wxhtreqRemoveHeader(hr, wxhtH_TavrinRetry);
        return;
    }
    if (!ctx->route.isRetry) wxhtreqRemoveHeader(hr, wxhtH_TavrinRetry);
    wxhtreqRemoveHeader(hr, wxhtH_TavrinRetryCapable);
    wxbeTransRetryQueryCapability(ctx);
    wxbeTransRetryAddRetryHeader(ctx);
}

void wxbeTransRetryProcessQuery(wxbeCtxT *ctx)
{
    const int32_t s = ctx->connInfo.server;
    if (!x_IsOrigin(s) || LBFO_GetHostRetryCapability(s) != kCapQueried) {
        if (ctx->pRes) wxhtresRemoveHeader(ctx->pRes, wxhtH_TavrinRetryCapable);
        return;
    }
    if (ctx->pRes && wxhtresFindHeader(ctx->pRes, wxhtH_TavrinRetryCapable)) {
        LBFO_SetHostRetryCapability(s, kCapCapable);
        wxhtresRemoveHeader(ctx->pRes, wxhtH_TavrinRetryCapable);
    } else {
        LBFO_SetHostRetryCapability(s, kCapNotCapable);
    }
}

int wxbeTransRetryDecide(const wxbeRetryFactsT *f, uint64_t *triedMask)
{
    if (!f->hasRetryHeader) {
        if (!f->afterFailure) return 0;
        // A network failure is retried only for an origin known to take part.
        if (f->capability != kCapCapable) return 0;
    }
    if (f->patternOrigins <= 1 || f->capableOrigins <= 1) return 0;
    uint64_t m = *triedMask;
    if (!f->haveMask) {
        for (int32_t i = f->numOrigins - 1; i >= 0; --i)
            if (f->capabilities[i] != kCapCapable) m |= x_Bit(i);
    }
    m |= x_Bit(f->server);
    *triedMask = m;
    const int32_t held = f->numOrigins < kMaskBits ? f->numOrigins : kMaskBits;
    return static_cast<int32_t>(x_Bits(m)) < held ? 1 : 0;
}

int32_t wxbeStateTransparentRetry(wxbeCtxT *ctx, int afterFailure)
{
    if (!wxbeTransRetryOn()) return wxbeStAbort;
    wxfeReqT *req = ctx->pReq;
    const int32_t s = ctx->connInfo.server;
    if (!req || !x_IsOrigin(s)) return wxbeStAbort;
    if (!afterFailure) wxbeTransRetryProcessQuery(ctx);
    // Nothing of the answer may have reached the client: a retried fetch
    // starts its response again.
    if (req->pLocalBufferList || req->bFrontEndSignaled) return wxbeStAbort;
    const uint32_t st = ctx->status;
    const bool serverError = !afterFailure && st >= 500 && st <= 599;
    if (afterFailure || serverError) wxlgReport_Inform(11098, wxlgModBackend, wxlgSevTrace, st);
    wxhthdrItemT *rh = !afterFailure && ctx->pRes ? wxhtresFindHeader(ctx->pRes, wxhtH_TavrinRetry) : nullptr;
    if (!afterFailure && !serverError) {
        if (rh) {
            x_Trace(11072);
            wxhtresRemoveHeader(ctx->pRes, wxhtH_TavrinRetry);
        }
        return wxbeStAbort;
    }
    if (!rh && serverError && LBFO_GetHostRetryCapability(s) == kCapCapable) x_Trace(11067);
    if (!rh && afterFailure && LBFO_GetHostRetryCapability(s) == kCapCapable) {
        wxbeStatsCount(wxbeCtrRequestRetry);
        x_Trace(11099);
    }
    const int32_t pat = ctx->connInfo.sitePattern;
    const int32_t patOrigins = pat >= 0 && pat < sitePatternCount ? sitePatternTab[pat].originCount : 0;
    wxlgReport_Inform(11068, wxlgModBackend, wxlgSevTrace, pat, patOrigins);

    wxbeRetryFactsT f{};
    f.afterFailure = afterFailure;
    f.hasRetryHeader = rh ? 1 : 0;
    f.capability = LBFO_GetHostRetryCapability(s);
    f.patternOrigins = patOrigins;
    f.capableOrigins = LBFO_GetHostRetryCount();
    f.numOrigins = LBFO_numOS;
    f.server = s;
    f.haveMask = ctx->route.isRetry;
    int32_t caps[kMaskBits];
    for (int32_t i = 0; i < kMaskBits && i < LBFO_numOS; ++i) caps[i] = LBFO_GetHostRetryCapability(i);
    f.capabilities = caps;
    if (f.numOrigins > kMaskBits) f.numOrigins = kMaskBits;
    if (!rh && (!afterFailure || f.capability != kCapCapable)) return wxbeStAbort;
    if (patOrigins > 1 && f.capableOrigins > 1) {
        wxlgReport_Inform(11069, wxlgModBackend, wxlgSevTrace, f.capableOrigins);
        if (ctx->pRetryValue) {
            x_Trace(11070);
            wxmmFreeF(ctx->pRetryValue, WXMM_COMMENT);
            ctx->pRetryValue = nullptr;
        }
        const wxtx *v = rh ? &rh->value : nullptr;
        ctx->pRetryValue = wxstrCopyToMemctxF(ctx->pMemCtx, 1, v ? v->ptr : "", v ? v->len : 0);
        x_Trace(11072);
    }
    if (rh) wxhtresRemoveHeader(ctx->pRes, wxhtH_TavrinRetry);
    uint64_t mask = ctx->route.triedMask;
    if (!wxbeTransRetryDecide(&f, &mask)) {
        if (patOrigins > 1 && f.capableOrigins > 1) x_Trace(11071);
        return wxbeStAbort;
    }
    ctx->route.triedMask = mask;
    ctx->route.isRetry = 1;
    for (int32_t i = 0; i < f.numOrigins; ++i)
        if (mask & x_Bit(i)) x_TraceIdx(i);
    wxlgReport_Inform(11097, wxlgModBackend, wxlgSevTrace, x_Bits(mask) + 1, LBFO_numOS);

    // Start over with another origin.  The failing connection carries the
    // rest of an answer nobody reads, so it is never kept.
    if (ctx->connInfo.connection) {
        ctx->connInfo.state = wxosConnClose;
        (void)wxOS_releaseConnection(&ctx->connInfo, 1, 0, static_cast<int32_t>(st));
    }
    return wxbeFetchStartOver(ctx);
}
