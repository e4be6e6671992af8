// Who assembles a page with markup: this cache, or the surrogate further
// down that announced in Surrogate-Capability that it processes the
// page's features itself.  The announcement alone decides nothing: the
// site's PROPAGATERAW (or a request from a cluster peer) must allow the
// raw markup to leave.
#include "wxfe.h"

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "esi/ppc.h"
#include "http/wxht.h"

uint32_t wxfeFeatureDecision(wxfeCtxT *ctx)
{
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const XMLCfg_SiteCfgT *site = ctx->req.siteCfg;
    const uint32_t raw = site && site->esi ? site->esi->propagateRaw : 0;
    wxhtreqT *hr = ctx->req.trans.pRequest;
    const uint32_t down =
        hr && wxhtreqFindHeader(hr, wxhtH_SurrogateCapability) ? wxhtreqGetSurrogateCapabilityFeatures(hr) : 0;
    return wxesFmFeatureNegotiate(raw, ctx->req.bRequestFromPeer, down, l ? l->featureMask : 0);
}
