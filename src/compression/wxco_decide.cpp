// Whether a response may be compressed: the steps shared by the origin
// side and the client side, in order; the first that decides ends it.
#include <cstring>
#include <strings.h>

#include "wxco.h"

#include "logging/wxlg.h"

// Indexed by the wxcoReason codes, so the order here must follow that enum: code 3,
// wxcoReasonSizeTooSmall, has to find "SIZE_TOO_SMALL".
const char *const compressReasonName[wxcoReasonCount] = {
    "MIME_TYPE_MISSING", "LOAD_BALANCER_ONLY_MODE", "SITE_DISABLED", "SIZE_TOO_SMALL",
    "BUGGY_BROWSER", "NOT_SUPPORTED_BY_BROWSER", "SURROGATE_CONTROL", "CACHING_RULE",
    "FILE_EXT_NEVER", "MIME_TYPE_NEVER", "LEARNED", "NEEDS_MARLPOST_PROCESSING",
    "DEFAULT", "FILE_EXT_ALWAYS", "MIME_TYPE_ALWAYS", "LEARNING"};

namespace {
// The smallest Content-Length worth compressing.
constexpr int64_t kMinLength = 23;

bool x_Prefix(const char *text, const char *prefix)
{
    // A null text matches nothing, so callers may pass an absent media type. Only the start is
    // compared, without regard to case: "Text/CSS; charset=utf-8" matches "text/css".
    return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Until origin access keeps its media-type table (always and never lists,
// learning), types that are text by nature are compressed by default and
// everything else only when asked for.
int x_DefaultTable(const char *mediaType, const char *fileExt, int asked, int32_t *reason)
{
    (void)fileExt;
    // When asked, *reason keeps what the caller put there, so the step that asked stays visible as
    // the reason.
    if (asked) return 1;
    *reason = wxcoReasonDefault;
    if (!mediaType) return 0;
    return x_Prefix(mediaType, "text/") || strcasestr(mediaType, "xml") || strcasestr(mediaType, "javascript") ||
                   strcasestr(mediaType, "json")
               ? 1
               : 0;
}

// Yields 0 in every case, so a refusal can be returned or stored in one expression. A negative
// code leaves *reason as an earlier step set it, and msg 0 logs nothing.
int x_No(int32_t *reason, int32_t code, int msg)
{
    if (reason && code >= 0) *reason = code;
    if (msg) wxlgReport_Inform(msg, wxlgModCompression, wxlgSevTrace);
    return 0;
}

// Reads *reason before writing it, so a caller that passes a reason must have set it to some value
// first.
void x_PolicyReason(int32_t *reason)
{
    if (reason && *reason != wxcoReasonSurrogateControl) *reason = wxcoReasonCachingRule;
}

// Keeps the answer in the response record, where a later call finds it and skips the remaining
// steps. The reason is not kept with it.
int x_Store(wxcoFactsT *f, int value)
{
    if (f->decisionMade) *f->decisionMade = 1;
    if (f->decisionValue) *f->decisionValue = static_cast<uint32_t>(value);
    return value;
}
}  // namespace

wxcoTableFn wxcoCompressTable = x_DefaultTable;

int IsCompressibleByHeadersAndPolicy(wxcoFactsT *f, int32_t *reason)
{
    if (f->routingOnly) return x_No(reason, wxcoReasonLoadBalancerOnlyMode, 0);
    if (f->hasRequest) {
        if (f->acceptEvaluated && *f->acceptEvaluated) {
            if (f->acceptResult && !*f->acceptResult) return 0;
        } else {
            int ok = 1, code = -1, msg = 0;
            if (!f->acceptsGzip) {
                ok = 0, code = wxcoReasonNotSupportedByBrowser, msg = 13736;
            } else if (f->browserCode == 2 && f->browserMajor == 4) {
                ok = 0, code = wxcoReasonBuggyBrowser, msg = 13735;
            }
            // The client's acceptance is remembered only when the caller also wants a reason; a
            // call without one works it out again next time.
            if (reason && f->acceptEvaluated) {
                *f->acceptEvaluated = 1;
                if (f->acceptResult) *f->acceptResult = static_cast<uint32_t>(ok);
            }
            if (!ok) return x_No(reason, code, msg);
        }
    }
    // Without a response the answer is provisional: only a policy of NO refuses, and nothing is
    // stored, so the full steps still run once there is a response.
    if (!f->hasResponse) {
        x_PolicyReason(reason);
        if (f->hasPolicy && f->policyCompress == 2) return x_No(reason, -1, 13734);
        return 1;
    }
    if (f->decisionMade && *f->decisionMade) return f->decisionValue ? static_cast<int>(*f->decisionValue) : 0;
    // A length of 22 is refused and 23 goes on; an absent length (-1) also goes on.
    if (f->contentLength >= 0 && f->contentLength < kMinLength)
        return x_Store(f, x_No(reason, wxcoReasonSizeTooSmall, 13731));
    int asked = 0;
    // Surrogate-Control comes before the cache policy: with 1 here, a policy of NO is not looked
    // at.
    if (f->surrogateCompress) {
        if (reason) *reason = wxcoReasonSurrogateControl;
        if (f->surrogateCompress == 2) return x_Store(f, x_No(reason, -1, 13732));
        asked = 1;
    } else if (f->hasPolicy) {
        x_PolicyReason(reason);
        if (f->policyCompress == 2) return x_Store(f, x_No(reason, -1, 13734));
        asked = 1;
    }
    // These refusals come after the asking steps, so they hold even when compression was asked
    // for.
    if (f->hasContentDisposition || f->hasContentEncoding)
        return x_Store(f, x_No(reason, wxcoReasonBuggyBrowser, 13735));
    if (f->hasRequest && f->buggyBrowser &&
        (x_Prefix(f->mediaType, "text/css") || x_Prefix(f->mediaType, "application/x-javascript")))
        return x_Store(f, x_No(reason, wxcoReasonBuggyBrowser, 13735));
    if (!f->mediaType && !f->fileExt) {
        if (reason) *reason = wxcoReasonMimeTypeMissing;
        return x_Store(f, asked);
    }
    // The table starts from the reason found so far and works on a local copy, so it can write its
    // reason even when the caller passed null.
    int32_t r = reason ? *reason : wxcoReasonDefault;
    const int v = wxcoCompressTable(f->mediaType, f->fileExt, asked, &r);
    if (reason) *reason = r;
    return x_Store(f, v ? 1 : 0);
}

int IsCompressionEnabledForSite(const uint32_t *siteCompressionEnabled, int32_t *reason)
{
    if (!siteCompressionEnabled || *siteCompressionEnabled) return 1;
    wxlgReport_Inform(13733, wxlgModCompression, wxlgSevTrace);
    if (reason) *reason = wxcoReasonSiteDisabled;
    return 0;
}
