// The administrator's Basic credentials.
#include "config/admsec.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "http/admhttp.h"
#include "http/admht.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

const char kSecurityAdminChallenge[] = "Basic Realm=\"Marlpost Administrator\"";

int _Security_CheckPassword(uint32_t realm, Params_Serv_HandleConn *conn, uint32_t *out)
{
    if (out) *out = 0;
    if (!conn) return 0;
    // The cache server's own check: one rule for who may administer.
    wxhthdrItemT *item = conn->request ? wxhtreqFindHeader(conn->request, wxhtH_Authorization) : nullptr;
    const int r = realm == SecurityRealmAdministrator
                      ? wxSecurityCheckBasic(wxSecPwdKindAdministration, item ? wxhtreqGetHeaderValue(item) : nullptr,
                                             nullptr, conn->clientText, conn->authUser, sizeof conn->authUser, nullptr)
                      : -1;
    if (r == 1) {
        conn->authOutcome = 0;
        return 1;
    }
    conn->authOutcome = r == 0 ? SecurityAuthRejected : SecurityAuthMissing;
    if (Content_DraftStandardError(conn->content, 401, conn))
        (void)Content_AddResponseHeader(conn->content, "WWW-Authenticate", kSecurityAdminChallenge, ContentHeaderReplace);
    return 0;
}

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
