// The internal responses both servers draft: the cache server's list of
// types, the default pages that both servers' tables of types point at,
// and the page of a redirect with its location check.  The administration
// server numbers its own kinds and reports an event per kind; the texts
// of a page, the escaping of a redirect's link and what a Location may
// hold are the same in both, so they stand here once.
#ifndef WXFE_IRES_H
#define WXFE_IRES_H

#include <cstdint>

struct wxmmCtx;
struct wxhtresT;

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

// The default pages.  The two redirect pages take the escaped location
// for their one %s.
#define WXFE_IRES_PAGE(title, text) "<HTML><HEAD><TITLE>" title "</TITLE></HEAD><BODY>" text "</BODY></HTML>\r\n"
inline constexpr char wxfeiresPageMovedPermanently[] =
    WXFE_IRES_PAGE("Moved Permanently", "This document has moved to a new\r\n<A HREF=\"%s\">location</A>.\r\n"
                                        "Please update your documents and hotlists accordingly.");
inline constexpr char wxfeiresPageMovedTemporarily[] =
    WXFE_IRES_PAGE("Moved Temporarily", "This document was found at the following\r\n<A HREF=\"%s\">location</A>.");
inline constexpr char wxfeiresPageBadRequest[] = WXFE_IRES_PAGE("Bad Request", "The request contains invalid syntax.");
inline constexpr char wxfeiresPageUnauthorized[] =
    WXFE_IRES_PAGE("Unauthorized", "This document is protected. You must send the<BR>proper authorization "
                                   "information to access it.");
inline constexpr char wxfeiresPageForbiddenMethod[] =
    WXFE_IRES_PAGE("Forbidden", "You are forbidden from accessing this URL with<BR>the requested method.");
inline constexpr char wxfeiresPageForbiddenClientCert[] =
    WXFE_IRES_PAGE("Forbidden", "Client Certificate is required for this request.");
inline constexpr char wxfeiresPageNotFound[] = WXFE_IRES_PAGE("Not Found", "The requested URL was not found.");
inline constexpr char wxfeiresPageConflict[] =
    WXFE_IRES_PAGE("Conflict", "The request could not be completed due to a<BR>conflict with the current state "
                               "of the resource.");
inline constexpr char wxfeiresPageInternalError[] =
    WXFE_IRES_PAGE("Internal Error", "The server had an internal error and could not<BR>process the request.");
inline constexpr char wxfeiresPageNotImplemented[] =
    WXFE_IRES_PAGE("Not Implemented", "The server does not support the features<BR>necessary to satisfy the "
                                      "request.");
inline constexpr char wxfeiresPageServiceUnavailable[] =
    WXFE_IRES_PAGE("Service Unavailable", "The server is busy and cannot currently process<BR>the request. "
                                          "Please try again later.");
inline constexpr char wxfeiresPageArcadyUnavailable[] =
    "<SimpleResult>\r\n<SimpleContainer>\r\n<SimpleText>\r\n<SimpleTextItem>\r\nThe server is busy and cannot "
    "currently process the request. Please try again later.\r\n</SimpleTextItem>\r\n</SimpleText>\r\n"
    "</SimpleContainer>\r\n</SimpleResult>\r\n";
inline constexpr char wxfeiresPageGatewayTimeout[] =
    WXFE_IRES_PAGE("Gateway Timeout", "The server has timed out and cannot currently<BR>process the request. "
                                      "Please try again later.");
inline constexpr char wxfeiresPageEsiException[] =
    WXFE_IRES_PAGE("ESI exception", "This page has caused an ESI processing exception.");
inline constexpr char wxfeiresPageEsiUnsupported[] =
    WXFE_IRES_PAGE("Unsupported ESI feature", "Some ESI features on this page are not supported.");
inline constexpr char wxfeiresPageRedundantInvalidation[] =
    WXFE_IRES_PAGE("Redundant Invalidation Propagation", "This invalidation message is redundant. It has<BR>"
                                                         "already been processed.");

// 1 when the location can stand in a Location header as it is: no control
// byte (a line end would end the header early and start one of the
// client's choosing); 0 for one with a control byte, or none.
int wxfeiresLocationIsClean(const char *location);

// What a redirect page does when the escaped location makes it longer
// than its buffer: cut at the buffer's end, or refused.
enum : uint32_t { wxfeiresFitCut = 0, wxfeiresFitRefuse = 1 };

// The page of a redirect: format (a page above with its one %s) filled
// with the HTML-escaped location (so that a request URI cannot put markup
// into it), in a buffer of size bytes from ctx.  Null when memory could
// not be had, and with wxfeiresFitRefuse when the page does not fit.
char *wxfeiresRedirectPage(wxmmCtx *ctx, const char *format, const char *location, uint32_t size, uint32_t fit);

// What the two servers' internal responses differ in when their common
// headers are drafted; each server gives one for all its responses.
struct wxfeiresProgramT {
    // The Server value (null: the response gets none).
    const char *(*serverToken)(void);
    // Sets the status line, 0 or 2; null: the plain record's own call.
    // The cache's records are stored lists', whose pool is asked for the
    // reason phrase's room first.
    int (*setStatus)(wxhtresT *resp, uint32_t status, const char *reason);
    // 1: Content-Type goes in through the record's own call, so that its
    // media type is known to what reads the record later.
    uint32_t typedContentType;
};

// The common headers of an internal response with the given status and
// reason phrase: the status line; Date from *dateSource (when given)
// unless present; Server unless present; Content-Type (contentType, else
// text/html) unless present; Surrogate-Control and Cache-Control with the
// given values, each when given, not empty and not present already (a
// second field would give a cache two directives to choose between).
// 0, or 2 when a header could not be formed or added.
int wxfeiresDraftHdrs(wxhtresT *resp, const wxfeiresProgramT *prog, uint32_t status, const char *reason,
                      const int64_t *dateSource, const char *surrogateControl, const char *cacheControl,
                      const char *contentType);

#endif
