// The response record in a trace dump.
#include "http/admht_int.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "pandro/pandro.h"

namespace marlposta {

namespace {

// The dump's deepest indentation.
enum : int { kMaxDepth = 14 };

// Headers whose values carry a session or a credential: a dump file is
// read by people who must not get a working login out of it.
const char *const kHiddenValues[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", "Set-Cookie2"};

bool x_Hidden(const wxtx &name)
{
    for (const char *h : kHiddenValues)
        if (strlen(h) == name.len && strncasecmp(h, name.ptr, name.len) == 0) return true;
    return false;
}

bool x_Readable(const void *p, uint32_t len) { return len == 0 || (p && pdrac(p, len) == 0); }

uint32_t x_Cut(uint32_t len)
{
    const uint32_t limit = ::wxdgMaxStrLen();
    return limit && len > limit ? limit : len;
}

}  // namespace

int wxhtresPrint(const wxhtresT *res, int depth)
{
    const int d = depth < 0 ? 0 : depth > kMaxDepth ? kMaxDepth : depth;
    const int f = d < kMaxDepth ? d + 1 : kMaxDepth;
    if (!x_Readable(res, sizeof *res)) {
        wxdgtioPrintf("%*s<wxhtresT MemAddr = \"Not Valid\"/>\n", d, "");
        return 2;
    }
    wxdgtioPrintf("%*s<wxhtresT MemAddr = \"0x%lx\">\n", d, "",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(res)));
    wxdgtioPrintf("%*s<status value = \"%u\"/>\n", f, "", res->status);
    wxdgtioPrintf("%*s<contentLength value = \"%u\"/>\n", f, "", res->contentLength);
    wxdgtioPrintf("%*s<bIsChunked value = \"%s\"/>\n", f, "", res->bIsChunked ? "true" : "false");
    wxdgtioPrintf("%*s<originLen value = \"%u\"/>\n", f, "", res->originLen);
    wxdgtioPrintf("%*s<unProcessed value = \"%u\"/>\n", f, "", res->unProcessed);
    // The walk ends at the list's own count, so that a ring of items
    // cannot hold the dump; an unreadable item ends it in place.
    int32_t left = res->headers.count;
    for (const wxhthdrItemT *h = res->headers.first; h && left > 0; h = h->next, --left) {
        if (!x_Readable(h, sizeof *h) || !x_Readable(h->name.ptr, h->name.len) ||
            !x_Readable(h->value.ptr, h->value.len)) {
            wxdgtioPrintf("%*s<header MemAddr = \"Not Valid\"/>\n", f, "");
            break;
        }
        if (h->flags & WXHTHDR_REMOVED) continue;
        wxdgtioPrintf("%*s<header name = \"", f, "");
        wxdgtioEscapeWrite(h->name.ptr, x_Cut(h->name.len));
        if (x_Hidden(h->name)) {
            wxdgtioPrintf("\" length = \"%u\"/>\n", h->value.len);
            continue;
        }
        wxdgtioPrintf("\">");
        wxdgtioEscapeWrite(h->value.ptr, x_Cut(h->value.len));
        wxdgtioPrintf("</header>\n");
    }
    wxdgtioPrintf("%*s</wxhtresT>\n", d, "");
    return 0;
}

}  // namespace marlposta
