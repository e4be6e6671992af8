// Surrogate feature negotiation: whether this cache assembles a page's
// markup or leaves it to the surrogate downstream that announced it can,
// whether a response body may be scanned for markup at all, and whether
// a body's features are ESI markup.
#include "ppc.h"

#include <strings.h>

#include "cache/wxca_dec.h"
#include "http/wxht.h"

namespace {
// Every required bit lies within the mask (nothing required lies within
// every mask).
bool x_Within(uint32_t required, uint32_t mask) { return (required & ~mask) == 0; }
}  // namespace

wxesFmDecision wxesFmFeatureNegotiate(uint32_t propagateRaw, uint32_t fromPeer, uint32_t downstream, uint32_t required)
{
    const bool here = x_Within(required, WXHT_FM_PROCESSED_HERE);
    const bool there = x_Within(required, downstream);
    if ((propagateRaw || fromPeer) && (there || (!here && downstream != 0))) return wxesFmDownstream;
    if (here) return wxesFmHere;
    return wxesFmNobody;
}

int wxesESIParsable(wxhtresT *res)
{
    if (!res) return 0;
    if (wxhtresFindHeader(res, wxhtH_ContentEncoding)) return 0;
    wxhthdrItemT *ct = wxhtresFindHeader(res, wxhtH_ContentType);
    if (!ct) return 1;
    // The media type is the text before the '/', blanks around it cut.
    const wxtx *v = &ct->value;
    uint32_t b = 0;
    while (b < v->len && (v->ptr[b] == ' ' || v->ptr[b] == '\t')) ++b;
    uint32_t e = b;
    while (e < v->len && v->ptr[e] != '/' && v->ptr[e] != ';' && v->ptr[e] != ' ' && v->ptr[e] != '\t') ++e;
    return e - b == 4 && strncasecmp(v->ptr + b, "text", 4) == 0 ? 1 : 0;
}

int wxesHasEsiMarkup(uint32_t features) { return (features & wxpoFeatEsi) != 0 && (features & ~wxpoFeatEsi) == 0 ? 1 : 0; }
