// The same-origin check of state changes.
#include "config/admsec.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "http/admhttp.h"
#include "http/admht.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort)
{
    if (!req) return 0;
    wxSecOriginHeadersT h{};
    h.host = wxhtreqGetHost(req);
    const wxtx site = {14, const_cast<char *>("Sec-Fetch-Site")}, origin = {6, const_cast<char *>("Origin")};
    const wxtx admin = {static_cast<uint32_t>(strlen(wxSecAdminRequestHeader)), const_cast<char *>(wxSecAdminRequestHeader)};
    if (wxhthdrItemT *it = wxhtreqFindHeaderByName(req, &site)) h.secFetchSite = wxhtreqGetHeaderValue(it);
    if (wxhthdrItemT *it = wxhtreqFindHeaderByName(req, &origin)) h.origin = wxhtreqGetHeaderValue(it);
    if (wxhthdrItemT *it = wxhtreqFindHeader(req, wxhtH_Referer)) h.referer = wxhtreqGetHeaderValue(it);
    h.adminHeader = wxhtreqFindHeaderByName(req, &admin) != nullptr;
    return wxSecurityHeadersAreSameOrigin(&h, localPort);
}

}  // namespace marlposta
