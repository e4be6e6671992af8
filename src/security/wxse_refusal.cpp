// The refusal of the cache server's statistics and invalidation ports: a
// 401 with the kind's Basic challenge, drafted by the front end.  Apart
// from the check (wxse_pwd.cpp), so that a program that checks passwords
// without the cache server's front end does not link it.
#include "wxse.h"

#include "frontend/wxfe.h"

namespace {
const char kUncheckedBody[] =
    "<HTML><HEAD><TITLE>Unauthorized</TITLE></HEAD>\r\n<BODY>Credentials from this address were refused a "
    "moment ago: these were not checked. Please try again in a few seconds.</BODY></HTML>\r\n";
}  // namespace

int wx_cache_Security_CheckPassword(wxSecPwdKindT kind, wxfeCtxT *conn, uint32_t *hashScheme, uint32_t *admin)
{
    int unchecked = 0;
    if (wxSecCheckCountingRefusals(kind, conn, hashScheme, admin, &unchecked)) return 1;
    if (!conn) return 0;
    wxfeReqT *req = &conn->req;
    // Always a Basic challenge, also when a hash credential was refused:
    // peers never answer challenges, people do.
    const char *challenge = wxSecChallenge(kind);
    if (wxfeiresDraftResp(req, wxfeiresUnauthorized, 0, unchecked ? kUncheckedBody : nullptr) != 0) {
        req->bStateAbort = 1;
        return 0;
    }
    if (wxferspAddLocalHeaderRef(conn, "WWW-Authenticate", challenge) != 0) req->bStateAbort = 1;
    return 0;
}
