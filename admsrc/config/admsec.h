// The administration server's same-origin check of state changes.  The
// credential check is the population module's (population/admpop.h).
#ifndef ADMSEC_H
#define ADMSEC_H

#include <cstdint>

#include "population/admpop.h"

namespace marlposta {

struct wxhtreqT;
// The same-origin check of state changes, the cache server's rule over
// this server's request record.
int wxSecurityRequestIsSameOrigin(wxhtreqT *req, uint32_t localPort);
// 1 when the request carries a sign of another site (a Sec-Fetch-Site,
// Origin or Referer that does not name this server); a request with no
// sign at all is not one.
int wxSecurityRequestIsCrossSite(wxhtreqT *req, uint32_t localPort);

}  // namespace marlposta

#endif
