// The page of a redirect and the check of its location, as both servers
// draft their 301 and 302 answers.
#include "frontend/wxfe_ires.h"

#include <cstdio>
#include <cstring>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

int wxfeiresLocationIsClean(const char *location)
{
    if (!location) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(location); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return 0;
    return 1;
}

char *wxfeiresRedirectPage(wxmmCtx *ctx, const char *format, const char *location, uint32_t size, uint32_t fit)
{
    if (!format || !location || size == 0) return nullptr;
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
        if (w < 0 || (fit == wxfeiresFitRefuse && static_cast<uint32_t>(w) >= size)) {
            wxmmFreeF(page, WXMM_COMMENT);
            page = nullptr;
        }
    }
    wxmmFreeF(esc, WXMM_COMMENT);
    return page;
}
