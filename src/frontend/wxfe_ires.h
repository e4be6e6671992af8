// The internal response types: the one list of the answers a server
// drafts itself, shared by the cache server and the administration server
// (whose refusals take the same types).
#ifndef WXFE_IRES_H
#define WXFE_IRES_H

#include <cstdint>

// The internal response types, each with its status, phrase and default
// body in wxfeiresPhrase (0 is no type).
enum : uint32_t {
    wxfeiresOk = 1,
    wxfeiresPing = 2,
    wxfeiresOkFailed = 3,
    wxfeiresAccepted = 4,
    wxfeiresNoContent = 5,
    wxfeiresMovedPermanently = 6,
    wxfeiresMovedTemporarily = 7,
    wxfeiresNotModified = 8,
    wxfeiresBadRequest = 9,
    wxfeiresUnauthorized = 10,
    wxfeiresForbiddenMethod = 11,
    wxfeiresForbiddenClientCert = 12,
    wxfeiresForbidden = 13,
    wxfeiresNotFound = 14,
    wxfeiresNotFoundAlso = 15,
    wxfeiresConflict = 16,
    wxfeiresPreconditionFailed = 17,
    wxfeiresInternalError = 18,
    wxfeiresInternalErrorAlso = 19,
    wxfeiresNotImplemented = 20,
    wxfeiresServiceUnavailable = 21,
    wxfeiresArcadyUnavailable = 22,
    wxfeiresGatewayTimeout = 23,
    wxfeiresEsiException = 24,
    wxfeiresEsiUnsupported = 25,
    wxfeiresIccMessage = 26,
    wxfeiresRedundantInvalidation = 27,
    wxfeiresTypeCount = 28
};

#endif
