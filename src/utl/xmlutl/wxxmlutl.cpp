// Small XML helpers of the server: child elements by name, escaping text
// for XML, and a growable buffer of strings.
#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {

// Finds child elements by tag name, escapes text into a fixed buffer and packs strings into a
// buffer that grows. The lookups share one forward scan over siblings and differ in where it
// starts, so a caller gets the first match under a parent and then passes each match back to reach
// the next. Names are compared exactly, with case, and a node without a tag name never matches.
bool x_tagIs(VezNode *node, const char *tagName)
{
    const char *tag = static_cast<const char *>(VezGetTagName(node));
    return tag && strcmp(tag, tagName) == 0;
}

VezNode *x_fromSibling(VezNode *child, const char *tagName)
{
    for (; child; child = VezGetNextSibling(child))
        if (x_tagIs(child, tagName)) return child;
    return nullptr;
}

}  // namespace

VezNode *XMLUTL_GetFirstChildNodeByName(VezCtx *, VezNode *node, const char *tagName)
{
    if (!node || !tagName) return nullptr;
    return x_fromSibling(VezGetFirstChild(node), tagName);
}

// Here node is the previous match, not the parent; the scan starts after it, so the same element
// is not returned twice.
VezNode *XMLUTL_GetNextChildNodeByName(VezCtx *, VezNode *node, const char *tagName)
{
    if (!node || !tagName) return nullptr;
    return x_fromSibling(VezGetNextSibling(node), tagName);
}

VezNode *XMLUTL_GetChildNodeByNameAndValue(VezNode *node, const char *tagName, const char *value)
{
    if (!node || !tagName || !value) return nullptr;
    VezNode *c = x_fromSibling(VezGetFirstChild(node), tagName);
    // Resumes behind the rejected element; starting at c itself would find it again forever.
    for (; c; c = x_fromSibling(VezGetNextSibling(c), tagName)) {
        const char *name = static_cast<const char *>(VezGetAttribute(c, "NAME"));
        if (name && strcmp(name, value) == 0) return c;
    }
    return nullptr;
}

// Returns 0 when everything fitted and -1 when the text was cut, always at a whole piece. With
// outSize 6, "a<b" yields "a&lt;" and -1: the first two pieces use 5 bytes, and the last needs 2
// where 1 is left.
int XMLUTL_ConvertToXML(char *out, const char *text, uint32_t outSize)
{
    // No room at all: an empty text needs none, any other one did not fit
    // (the caller must not take the untouched buffer for its escaped text).
    if (!out || outSize == 0) return text && *text ? -1 : 0;
    out[0] = '\0';
    if (!text) return 0;
    uint32_t used = 0;
    for (const char *p = text; *p; ++p) {
        const char *piece;
        char one[2] = {*p, '\0'};
        switch (*p) {
        case '"': piece = "&quot;"; break;
        case '&': piece = "&amp;"; break;
        case '\'': piece = "&apos;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        default: piece = one; break;
        }
        uint32_t n = static_cast<uint32_t>(strlen(piece));
        // The piece and the terminator must both fit.
        if (n + 1 > outSize - used) {
            out[used] = '\0';
            return -1;
        }
        // The check above keeps used below outSize, so the subtraction there cannot wrap and the
        // terminator has its place.
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = '\0';
    return 0;
}

XML_str_buffer *XMLUTL_new_XML_str_buffer(uint32_t size)
{
    XML_str_buffer *b = static_cast<XML_str_buffer *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(XML_str_buffer), &initValZero_wxmmg, WXMM_COMMENT));
    if (size == 0) size = 1;   // doubling needs something to double
    b->buf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    b->capacity = size;
    b->used = 0;
    return b;
}

// Appends str with its own terminator and returns where it starts, so the buffer holds strings one
// after another. Growth may move the block, which makes pointers returned earlier invalid; offsets
// from buf stay good.
char *XMLUTL_insert_str_buffer(XML_str_buffer *b, const char *str)
{
    if (!b || !b->buf) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b)), wxdgasrtEnd);
        return nullptr;
    }
    if (!str) str = "";
    // Counted in 64 bits, so neither this sum nor the doubling below can wrap. With 3 bytes used
    // and a capacity of 4, "hello" needs 9, and the capacity goes 4, 8, 16.
    uint64_t need = static_cast<uint64_t>(b->used) + strlen(str) + 1;
    // The memory manager's lengths are 31-bit.
    if (need > 0x7FFFFFFFu) return nullptr;
    uint64_t cap = b->capacity ? b->capacity : 1;
    while (cap < need) cap *= 2;
    // Doubling can pass the 31-bit limit although the need does not; the exact need is taken then.
    if (cap > 0x7FFFFFFFu) cap = need;
    if (cap != b->capacity) {
        b->buf = static_cast<char *>(wxmmReallocF(b->buf, static_cast<int32_t>(cap), WXMM_COMMENT));
        b->capacity = static_cast<uint32_t>(cap);
    }
    char *at = b->buf + b->used;
    memcpy(at, str, strlen(str) + 1);
    // The terminator is counted in, so the next string starts behind it instead of overwriting it.
    b->used = static_cast<uint32_t>(need);
    return at;
}

void XMLUTL_free_XML_str_buffer(XML_str_buffer *b)
{
    if (!b || !b->buf) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b)), wxdgasrtEnd);
        return;
    }
    // The bytes go first, because their address is read from b.
    wxmmFreeF(b->buf, WXMM_COMMENT);
    wxmmFreeF(b, WXMM_COMMENT);
}
