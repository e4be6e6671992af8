// The HTTP configuration and state records of the process, and the
// starting values of a request record.
#include "wxxc.h"

HTTPConfigT g_HTTPConfig;
HTTPStateT  g_HTTPState;

void wxfeReqStartValues(wxfeReqT *req)
{
    req->nAliasIndex = -1;
    req->rePostMember = -1;
    req->resolvedSitePatternIndex = -1;
    req->osIndex = -1;
    // No slot until a lookup hashes the key: slot 0 is some member's.
    req->ownerSlotIndex = -1;
    req->resultCell = req->resultStore;
}
