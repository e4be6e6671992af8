// The same-origin check of state changes.
#include "config/admsec.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "http/admhttp.h"
#include "http/admht.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
void x_OriginHeaders(wxhtreqT *req, wxSecOriginHeadersT *out)
{
    wxSecOriginHeadersT &h = *out;
    h.host = wxhtreqGetHost(req);
    const wxtx site = {14, const_cast<char *>("Sec-Fetch-Site")}, origin = {6, const_cast<char *>("Origin")};
    const wxtx admin = {static_cast<uint32_t>(strlen(wxSecAdminRequestHeader)), const_cast<char *>(wxSecAdminRequestHeader)};
    if (wxhthdrItemT *it = wxhtreqFindHeaderByName(req, &site)) h.secFetchSite = wxhtreqGetHeaderValue(it);
    if (wxhthdrItemT *it = wxhtreqFindHeaderByName(req, &origin)) h.origin = wxhtreqGetHeaderValue(it);
    if (wxhthdrItemT *it = wxhtreqFindHeader(req, wxhtH_Referer)) h.referer = wxhtreqGetHeaderValue(it);
    h.adminHeader = wxhtreqFindHeaderByName(req, &admin) != nullptr;
}
}  // namespace

int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort)
{
    if (!req) return 0;
    wxSecOriginHeadersT h{};
    x_OriginHeaders(req, &h);
    return wxSecurityHeadersAreSameOrigin(&h, localPort);
}

int wxSecurityRequestIsCrossSite(wxhtreqT *req, uint32_t localPort)
{
    if (!req) return 0;
    wxSecOriginHeadersT h{};
    x_OriginHeaders(req, &h);
    // Positive signs alone pass; a sign that fails names another site.
    return (h.secFetchSite || h.origin || h.referer) && !wxSecurityHeadersAreSameOrigin(&h, localPort);
}

}  // namespace marlposta
