// QuenStr strings: an inline part in the owner's block, then overflow nodes
// of 208 text bytes from the string's memory context.
//
// The list never holds a node beyond the one with the text's last byte:
// every function that shortens or replaces the text frees the nodes it no
// longer needs, so walking the list and walking by the length agree.
#include "wxstr.h"

#include <climits>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"

namespace {

constexpr uint32_t kNode = QuenStrNodeTextSize;

inline uint32_t x_Cap(const QuenStr *s) { return s->inlineCap > 0 ? static_cast<uint32_t>(s->inlineCap) : 0; }
inline uint32_t x_Len(const QuenStr *s) { return s->length > 0 ? static_cast<uint32_t>(s->length) : 0; }

QuenStrNode *x_NewNode(wxmmCtx *ctx)
{
    QuenStrNode *n = static_cast<QuenStrNode *>(
        wxmmMallocF(ctx ? ctx : pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(QuenStrNode)), nullptr, WXMM_COMMENT));
    n->pNext = nullptr;
    return n;
}

void x_FreeNodes(QuenStrNode *n)
{
    while (n) {
        QuenStrNode *next = n->pNext;
        wxmmFreeF(n, WXMM_COMMENT);
        n = next;
    }
}

// Writes count bytes into a part of partSize bytes at offset used, and a
// NUL after them when the part is not full.  Returns the bytes written.
uint32_t x_FillPart(char *part, uint32_t partSize, uint32_t used, const char *bytes, uint32_t count)
{
    uint32_t room = partSize > used ? partSize - used : 0;
    uint32_t n = count < room ? count : room;
    if (n) memmove(part + used, bytes, n);
    if (used + n < partSize) part[used + n] = '\0';
    return n;
}

// Fills new nodes with the bytes and links them at *link (which must be
// the end of the list).
void x_AppendNodes(QuenStr *s, QuenStrNode **link, const char *bytes, uint32_t count)
{
    while (count > 0) {
        QuenStrNode *n = x_NewNode(s->pCtx);
        uint32_t w = x_FillPart(n->text, kNode, 0, bytes, count);
        *link = n;
        link = &n->pNext;
        bytes += w;
        count -= w;
    }
}

// A text length the string can hold: the length counts in 32 bits and the
// whole text must fit one block (QuenStr_ToStr), so a longer text ends the
// process as memory the manager cannot give, never a cut text.
int32_t x_CheckedLength(uint64_t len)
{
    if (len >= wxmmMaxRequestLen) wxmmTerminate();
    return static_cast<int32_t>(len);
}

// Replaces the text by count bytes.  With reuse, nodes already in the list
// are written again; otherwise they are freed first.  Surplus nodes are
// freed either way.
int32_t x_Replace(QuenStr *s, const char *bytes, uint64_t whole, int reuse)
{
    int32_t newLen = x_CheckedLength(whole);
    uint32_t count = static_cast<uint32_t>(newLen);
    if (!reuse) {
        x_FreeNodes(s->pOverflow);
        s->pOverflow = nullptr;
    }
    uint32_t cap = x_Cap(s);
    uint32_t w = x_FillPart(QuenStr_InlineText(s), cap, 0, bytes, count);
    bytes += w;
    uint32_t rest = count - w;
    QuenStrNode **link = &s->pOverflow;
    while (rest > 0 && *link) {
        QuenStrNode *n = *link;
        w = x_FillPart(n->text, kNode, 0, bytes, rest);
        bytes += w;
        rest -= w;
        link = &n->pNext;
    }
    // Nodes that no longer hold text go; missing ones are made.
    x_FreeNodes(*link);
    *link = nullptr;
    x_AppendNodes(s, link, bytes, rest);
    s->length = newLen;
    return newLen;
}

// Calls fn(part, bytes in it) for each part holding text, in order, until
// fn returns non-zero; the walk also ends at a part's first NUL (the
// terminator convention of the walkers).  Returns fn's last result.
template <typename Fn>
int x_WalkText(const QuenStr *s, Fn fn)
{
    uint32_t rest = x_Len(s);
    uint32_t cap = x_Cap(s);
    uint32_t inl = rest < cap ? rest : cap;
    const char *p = QuenStr_InlineText(s);
    uint32_t n = 0;
    while (n < inl && p[n] != '\0') ++n;
    int r = fn(p, n);
    if (r || n < inl) return r;
    rest -= inl;
    for (const QuenStrNode *node = s->pOverflow; rest > 0; node = node->pNext) {
        if (!node) {
            // The length promises more text than the list holds.
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, rest, wxdgasrtEnd);
            return 0;
        }
        uint32_t inNode = rest < kNode ? rest : kNode;
        n = 0;
        while (n < inNode && node->text[n] != '\0') ++n;
        r = fn(node->text, n);
        if (r || n < inNode) return r;
        rest -= inNode;
    }
    return 0;
}

// Copies the source's first count bytes into the empty destination.
int32_t x_CopyString(QuenStr *dst, const QuenStr *src, uint32_t count)
{
    if (dst->length != 0) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, dst->length, wxdgasrtEnd);
    }
    if (src->pOverflow && dst->inlineCap != src->inlineCap) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(dst->inlineCap), wxdgasrtInt,
                 static_cast<int>(src->inlineCap), wxdgasrtEnd);
    }
    if (dst == src) return dst->length;
    uint32_t len = x_Len(src);
    if (count > len) count = len;
    // Part by part into fresh nodes of the destination's context; with
    // equal capacities every source node becomes one destination node.
    x_FreeNodes(dst->pOverflow);
    dst->pOverflow = nullptr;
    dst->length = 0;
    uint32_t cap = x_Cap(src);
    uint32_t inl = count < cap ? count : cap;
    QuenStr_CopyFromBufferN(dst, QuenStr_InlineText(src), inl, 0);
    uint32_t rest = count - inl;
    for (const QuenStrNode *n = src->pOverflow; rest > 0; n = n->pNext) {
        if (!n) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, rest, wxdgasrtEnd);
            break;
        }
        uint32_t k = rest < kNode ? rest : kNode;
        QuenStr_CatFromBufferN(dst, n->text, k);
        rest -= k;
    }
    return dst->length;
}

}  // namespace

int QuenStr_Init(wxmmCtx *ctx, QuenStr *s, uint32_t blockSize)
{
    if (blockSize < QuenStrBlockOverhead || blockSize - QuenStrBlockOverhead > static_cast<uint32_t>(INT16_MAX)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, blockSize, wxdgasrtEnd);
        blockSize = blockSize < QuenStrBlockOverhead ? QuenStrBlockOverhead : INT16_MAX + QuenStrBlockOverhead;
    }
    s->inlineCap = static_cast<int16_t>(blockSize - QuenStrBlockOverhead);
    s->length = 0;
    s->pOverflow = nullptr;
    s->pCtx = ctx;
    // The block has room for the first byte even with capacity 0: the
    // record and its inline part stop 8 bytes before the block's end.
    QuenStr_InlineText(s)[0] = '\0';
    return 0;
}

int32_t QuenStr_Length(const QuenStr *s) { return s->length; }

int32_t QuenStr_CopyFromBuffer(QuenStr *s, const char *text)
{
    return x_Replace(s, text ? text : "", text ? strlen(text) : 0, 1);
}

int32_t QuenStr_CopyFromBufferN(QuenStr *s, const char *bytes, uint32_t count, uint8_t option)
{
    if (option != 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(option), wxdgasrtEnd);
    if (!bytes) count = 0;
    return x_Replace(s, bytes, count, 0);
}

namespace {

int32_t x_Cat(QuenStr *s, const char *bytes, uint64_t whole)
{
    if (!bytes || whole == 0) return 0;
    if (s->length <= 0) return x_Replace(s, bytes, whole, 0);
    uint32_t len = x_Len(s);
    s->length = x_CheckedLength(static_cast<uint64_t>(len) + whole);
    uint32_t count = static_cast<uint32_t>(s->length) - len;
    uint32_t cap = x_Cap(s);
    char *part;
    uint32_t partSize, used;
    QuenStrNode **link;
    if (len <= cap) {
        part = QuenStr_InlineText(s);
        partSize = cap;
        used = len;
        link = &s->pOverflow;
    } else {
        uint32_t idx = (len - 1 - cap) / kNode;
        QuenStrNode *n = s->pOverflow;
        for (uint32_t i = 0; i < idx && n; ++i) n = n->pNext;
        if (!n) {
            // The list is shorter than the length says: nothing safe to
            // append to.
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtUInt, idx, wxdgasrtEnd);
            s->length = static_cast<int32_t>(len);
            return 0;
        }
        part = n->text;
        partSize = kNode;
        used = len - cap - idx * kNode;
        link = &n->pNext;
    }
    uint32_t w = x_FillPart(part, partSize, used, bytes, count);
    // Nothing may follow the part with the old end; new nodes go there.
    x_FreeNodes(*link);
    *link = nullptr;
    x_AppendNodes(s, link, bytes + w, count - w);
    return static_cast<int32_t>(count);
}

}  // namespace

int32_t QuenStr_CatFromBufferN(QuenStr *s, const char *bytes, uint32_t count) { return x_Cat(s, bytes, count); }

int32_t QuenStr_CatFromBuffer(QuenStr *s, const char *text) { return text ? x_Cat(s, text, strlen(text)) : 0; }

int32_t QuenStr_Cat(QuenStr *dst, const QuenStr *src)
{
    // The source's length is taken first, so appending a string to itself
    // copies its text once.
    uint32_t rest = x_Len(src);
    uint32_t total = rest;
    uint32_t cap = x_Cap(src);
    uint32_t inl = rest < cap ? rest : cap;
    const QuenStrNode *n = src->pOverflow;
    QuenStr_CatFromBufferN(dst, QuenStr_InlineText(src), inl);
    rest -= inl;
    for (; rest > 0; n = n->pNext) {
        if (!n) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, rest, wxdgasrtEnd);
            break;
        }
        uint32_t k = rest < kNode ? rest : kNode;
        QuenStr_CatFromBufferN(dst, n->text, k);
        rest -= k;
    }
    return static_cast<int32_t>(total - rest);
}

int32_t QuenStr_Cpy(QuenStr *dst, const QuenStr *src) { return x_CopyString(dst, src, x_Len(src)); }

int32_t QuenStr_NCpy(QuenStr *dst, const QuenStr *src, uint32_t count) { return x_CopyString(dst, src, count); }

char *QuenStr_ToStr(const QuenStr *s)
{
    uint32_t len = x_Len(s);
    char *out = static_cast<char *>(
        wxmmMallocF(s->pCtx ? s->pCtx : pDefaultCtx_wxmmg, wxmmRequestLen(static_cast<uint64_t>(len) + 1), nullptr,
                    WXMM_COMMENT));
    uint32_t cap = x_Cap(s);
    uint32_t inl = len < cap ? len : cap;
    memcpy(out, QuenStr_InlineText(s), inl);
    uint32_t at = inl;
    for (const QuenStrNode *n = s->pOverflow; at < len; n = n->pNext) {
        if (!n) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len - at, wxdgasrtEnd);
            break;
        }
        uint32_t k = len - at < kNode ? len - at : kNode;
        memcpy(out + at, n->text, k);
        at += k;
    }
    out[at] = '\0';
    return out;
}

int32_t QuenStr_CopyToBuffer(char *buf, const QuenStr *s, uint32_t size)
{
    if (!buf || size == 0) return 0;
    uint32_t len = x_Len(s);
    uint32_t cap = x_Cap(s);
    uint32_t inl = len < cap ? len : cap;
    uint32_t at = inl < size ? inl : size;
    memcpy(buf, QuenStr_InlineText(s), at);
    uint32_t rest = len - inl;
    // Node bytes only while a byte stays free for the terminator.
    for (const QuenStrNode *n = s->pOverflow; rest > 0 && at + 1 < size && n; n = n->pNext) {
        uint32_t k = rest < kNode ? rest : kNode;
        if (k > size - 1 - at) k = size - 1 - at;
        memcpy(buf + at, n->text, k);
        at += k;
        rest -= k;
    }
    if (at < size) buf[at] = '\0';
    return static_cast<int32_t>(at);
}

void QuenStr_FreeOverflowList(QuenStr *s)
{
    x_FreeNodes(s->pOverflow);
    s->pOverflow = nullptr;
    s->length = 0;
    QuenStr_InlineText(s)[0] = '\0';
}

void QuenStr_Free(QuenStr *s)
{
    if (!s) return;
    x_FreeNodes(s->pOverflow);
    s->pOverflow = nullptr;
    s->length = 0;
    wxmmFreeF(s, WXMM_COMMENT);
}

int QuenStr_Cmp(const QuenStr *s1, const QuenStr *s2)
{
    bool nodes = s1->pOverflow || s2->pOverflow;
    if (s1->inlineCap != s2->inlineCap && nodes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(s1->inlineCap), wxdgasrtInt,
                 static_cast<int>(s2->inlineCap), wxdgasrtEnd);
    }
    uint32_t c1 = x_Cap(s1), c2 = x_Cap(s2);
    if (nodes) {
        uint32_t c = c1 < c2 ? c1 : c2;
        int r = strncmp(QuenStr_InlineText(s1), QuenStr_InlineText(s2), c);
        if (r) return r;
        const QuenStrNode *n1 = s1->pOverflow, *n2 = s2->pOverflow;
        for (; n1 && n2; n1 = n1->pNext, n2 = n2->pNext) {
            r = strncmp(n1->text, n2->text, kNode);
            if (r) return r;
        }
        // The common beginning is equal: a text is smaller than a longer
        // one, even when it ends exactly at a part's end (keys of equal
        // beginning are different keys).
    } else {
        uint32_t c = c1 < c2 ? c1 : c2;
        int r = strncmp(QuenStr_InlineText(s1), QuenStr_InlineText(s2), c);
        if (r) return r;
    }
    if (s1->length < s2->length) return -1;
    return s1->length > s2->length ? 1 : 0;
}

int QuenStr_CmpBuffer(const QuenStr *s, const char *bytes, uint32_t count)
{
    if (!s || !bytes) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, reinterpret_cast<uint64_t>(s), wxdgasrt64,
                 reinterpret_cast<uint64_t>(bytes), wxdgasrtEnd);
        return s ? 1 : -1;
    }
    uint32_t len = x_Len(s);
    uint32_t cap = x_Cap(s);
    const char *part = QuenStr_InlineText(s);
    uint32_t partLeft = len < cap ? len : cap;
    const QuenStrNode *node = nullptr;
    uint32_t i = 0;
    for (; i < count; ++i) {
        if (i >= len) return -1;
        while (partLeft == 0) {
            node = node ? node->pNext : s->pOverflow;
            if (!node) {
                wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, i, wxdgasrtEnd);
                return -1;
            }
            part = node->text;
            partLeft = len - i < kNode ? len - i : kNode;
        }
        signed char a = static_cast<signed char>(*part);
        signed char b = static_cast<signed char>(bytes[i]);
        if (a != b) return a > b ? 1 : -1;
        ++part;
        --partLeft;
    }
    return len == count ? 0 : 1;
}

int32_t QuenStr_CntChr(const QuenStr *s, int byte)
{
    char c = static_cast<char>(byte & 0xff);
    int32_t cnt = 0;
    x_WalkText(s, [&](const char *p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (p[i] == c) ++cnt;
        return 0;
    });
    return cnt;
}

int32_t QuenStr_ChrFromN(const QuenStr *s, int32_t start, int byte)
{
    if (start < 0) start = 0;
    if (start >= s->length) return -1;
    char c = static_cast<char>(byte & 0xff);
    int32_t at = 0;
    int32_t found = -1;
    x_WalkText(s, [&](const char *p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++at) {
            if (at >= start && p[i] == c) {
                found = at;
                return 1;
            }
        }
        return 0;
    });
    return found;
}
