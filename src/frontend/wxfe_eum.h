// End-user monitoring (front end's own header): whether a request's page
// is instrumented, the monitoring cookie on origin requests and client
// responses, the per-site snippets built from the script file at start-up,
// the choice of a request's snippet and its appending to a body.
//
// Where the road calls it:
//  - start-up, after the dispatcher: wxvdBuildSnippets() (the module's
//    GelkPerf_Init hands it the script file and the sites);
//  - population of an HTML origin response (method not HEAD, monitoring on
//    for the node, no decision yet): wxvdFindIfRequestToBeVindlerd(); the
//    decision (wxvdIsInstrumented of the result) goes into the request and
//    the cached document;
//  - after the cache lookup (the cached document's decision known):
//    wxvdCookieDecision() gives the request's bAddVindlerCookie;
//  - origin-request composition, when bAddVindlerCookie:
//    wxvdAddVindlerRequestCookie(); a client "Vindler" header marks the
//    request (wxhtreqSetHasVindler) and origin requests carry "Vindler:
//    aggregate" (WXVD_MARKER_VALUE);
//  - the response processor of the monitoring cookie:
//    wxvdAddVindlerResponseCookie() into the response's local headers;
//  - the response processors that append the snippet: wxvdosGetGelkBuf()
//    for its length first (to reserve room and raise Content-Length), then
//    for the text into a buffer of at least that length plus one;
//  - the origin fetch of a response of known length: AddGelkPerfFile().
#ifndef WXFE_EUM_H
#define WXFE_EUM_H

#include <cstdint>

#include "config/xmlcfg.h"
#include "utl/wxut.h"

struct wxhtreqT;
struct wxhtresT;
struct wxhtlclT;
struct wxbrCtxT;
struct wxbrBrigadeT;
struct wxmmCtx;

inline constexpr char WXVD_COOKIE_NAME[] = "TAVRIN_SMP_VINDLER_GL";
inline constexpr char WXVD_MARKER_VALUE[] = "aggregate";
// EUMGLUECOOKIEPOLICY.
enum : uint32_t { WXVD_POLICY_SELECTIVE = 1, WXVD_POLICY_ALWAYS = 2, WXVD_POLICY_NEVER = 3 };

// The first instrumentation rule of the site that matches the URI (with
// its query), among the first count rules; null when none.
const XMLCfg_VindlerInstRuleT *wxvdFindMatchingVindlerInstRule(const XMLCfg_SiteCfgT *site, const wxtx *uri,
                                                               uint32_t count);
// The decision record of a request of the site (null: the undefined site
// or a site with monitoring off): the matching rule or the site's default.
// host names the request's host in the messages.
const XMLCfg_VindlerInstRuleT *wxvdFindIfRequestToBeVindlerd(const XMLCfg_SiteCfgT *site, const wxtx *host,
                                                             const wxtx *uri);
inline int wxvdIsInstrumented(const XMLCfg_VindlerInstRuleT *r) { return r && r->include; }
// The content types that get the monitoring script (null-terminated); a
// response qualifies when its Content-Type holds one of them.
extern const char *const gContentTypes[];

// The request's bAddVindlerCookie after the cache lookup: policy, whether
// a decision is known and that decision, the node's switch.
uint32_t wxvdCookieDecision(uint32_t policy, int decisionKnown, uint32_t decision, uint32_t nodeOn,
                            wxhtreqT *req);
// The configured policy (SELECTIVEWITHTAGGING without the element).
uint32_t wxvdCookiePolicy(void);

// The cookie value "seconds:microseconds" into buf (room >= 48); its length.
uint32_t wxvdCookieValue(const wxdtTimeVal *arrival, char *buf, uint32_t room);
// 0; the cookie set in the request and its value remembered.
int      wxvdAddVindlerRequestCookie(wxhtreqT *req, const wxdtTimeVal *arrival);
// 0, or 2 when the header could not be added.
int      wxvdAddVindlerResponseCookie(wxhtlclT *lcl, wxhtreqT *req, const wxdtTimeVal *arrival);
uint32_t wxvdHasNonDefaultVindlerCookie(wxhtreqT *req);

// Builds the snippets of every monitored site and its aliases from the
// script file, each in a block of its own length from ctx: 1, or -1 with
// message 13382 (file) or 12713 (no usable script element); sites keep no
// snippet then.
int      wxvdBuildSnippets(const char *file, XMLCfg_SiteCfgT *const *sites, uint32_t count, wxmmCtx *ctx);
// The request's snippet: its length in *len; with buf, the text copied
// NUL-terminated when room holds len + 1 (else 7 and nothing copied).  0.
// aliasIndex: the alias the site matched through, -1 for none.
int      wxvdosGetGelkBuf(const XMLCfg_SiteCfgT *site, int32_t aliasIndex, uint32_t requestIsSSL, char *buf,
                          uint32_t room, uint32_t *len);
// Appends the snippet to a fetched body: a copy in docMem as one bucket,
// *received and the response's Content-Length raised by its length.  0,
// or 2 when nothing was appended.
int      AddGelkPerfFile(wxbrCtxT *br, wxmmCtx *docMem, wxbrBrigadeT *body, wxhtresT *res, uint64_t *received,
                         const char *snippet, uint32_t len);

#endif
