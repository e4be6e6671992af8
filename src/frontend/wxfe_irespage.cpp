// The page of a redirect and the check of its location, as both servers
// draft their 301 and 302 answers, and the common headers both servers'
// internal responses carry.
#include "frontend/wxfe_ires.h"

#include <cstdio>
#include <cstring>

#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

// Checks a redirect's target, builds the HTML page that links to it, and drafts the headers common
// to internal responses. Page and check are independent: the page function escapes markup but does
// not look for control bytes, so a caller that also sends the target as a header has to run the
// check itself. Header drafting keeps what the record already holds and stops at the first
// failure, leaving the headers added so far.
int wxfeiresLocationIsClean(const char *location)
{
    if (!location) return 0;
    // Read as unsigned, so that UTF-8 bytes such as 0xC3 pass; as signed char they would be
    // negative and count as below 0x20.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(location); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return 0;
    return 1;
}

char *wxfeiresRedirectPage(wxmmCtx *ctx, const char *format, const char *location, uint32_t size, uint32_t fit)
{
    if (!format || !location || size == 0) return nullptr;
    // The product is formed in 64 bits, since six times a long length can exceed 32. A location of
    // 2 bytes gives 13: 12 for the escapes and 1 for the terminator.
    const uint32_t len = static_cast<uint32_t>(strlen(location));
    // An escaped byte takes at most six ("&quot;").
    const uint64_t room = uint64_t{len} * 6 + 1;
    char *esc = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(room), nullptr, WXMM_COMMENT));
    if (!esc) return nullptr;
    const uint32_t n = Utl_HTMLEscapeString(esc, static_cast<uint32_t>(room - 1), location, len);
    esc[n] = '\0';
    char *page = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    if (page) {
        const int w = snprintf(page, size, format, esc);
        // snprintf returns the length the whole page needs. With a size of 100, 99 fits and 100
        // has already lost a character.
        if (w < 0 || (fit == wxfeiresFitRefuse && static_cast<uint32_t>(w) >= size)) {
            wxmmFreeF(page, WXMM_COMMENT);
            page = nullptr;
        }
    }
    wxmmFreeF(esc, WXMM_COMMENT);
    return page;
}

namespace {
int x_AddIfAbsent(wxhtresT *resp, uint32_t type, const char *value)
{
    // An empty value counts as not given and is a success, not an error.
    if (!value || !*value || wxhtresFindHeader(resp, type)) return 0;
    const wxtx v{static_cast<uint32_t>(strlen(value)), const_cast<char *>(value)};
    return wxhtresAddHeader(resp, type, &v) == wxhtOK ? 0 : 2;
}
}  // namespace

int wxfeiresDraftHdrs(wxhtresT *resp, const wxfeiresProgramT *prog, uint32_t status, const char *reason,
                      const int64_t *dateSource, const char *surrogateControl, const char *cacheControl,
                      const char *contentType)
{
    if (!resp || !prog) return 2;
    if (prog->setStatus) {
        if (prog->setStatus(resp, status, reason) != 0) return 2;
    } else {
        const wxtx r{reason ? static_cast<uint32_t>(strlen(reason)) : 0u, const_cast<char *>(reason ? reason : "")};
        if (wxhtresSetFields(resp, nullptr, status, &r) != wxhtOK) return 2;
    }
    if (dateSource && !wxhtresFindHeader(resp, wxhtH_Date)) {
        char date[40];
        if (Util_FormatDate(date, *dateSource) <= 0) return 2;
        if (x_AddIfAbsent(resp, wxhtH_Date, date)) return 2;
    }
    const char *server = prog->serverToken ? prog->serverToken() : nullptr;
    if (x_AddIfAbsent(resp, wxhtH_Server, server)) return 2;
    if (!wxhtresFindHeader(resp, wxhtH_ContentType)) {
        // Only null selects text/html; an empty string on the untyped path adds no Content-Type.
        const char *type = contentType ? contentType : "text/html";
        if (prog->typedContentType) {
            const wxtx t{static_cast<uint32_t>(strlen(type)), const_cast<char *>(type)};
            if (wxhtresModifyContentType(resp, nullptr, &t) != wxhtOK) return 2;
        } else if (x_AddIfAbsent(resp, wxhtH_ContentType, type)) {
            return 2;
        }
    }
    if (x_AddIfAbsent(resp, wxhtH_SurrogateControl, surrogateControl)) return 2;
    return x_AddIfAbsent(resp, wxhtH_CacheControl, cacheControl);
}
