// Entity-tag lists as the conditional headers carry them, and their
// comparison with a document's tag.
#include "wxht_int.h"

#include <cstring>

namespace {
// Walks a conditional header's tags with wxhtetagNext, the reader that also parses the document's
// own tag, and stops at the first match.
int x_Blank(char c) { return c == ' ' || c == '\t'; }

// The document's entity tag: its ETag value when that is one entity tag.
int x_DocTag(const wxtx *v, wxhtetagT *t)
{
    if (!v || !v->ptr || !v->len) return 0;
    const char *p = v->ptr, *e = v->ptr + v->len;
    if (!wxhtetagNext(&p, e, t) || t->star || !t->opaque) return 0;
    while (p < e && x_Blank(*p)) ++p;
    // A second tag or a trailing comma leaves p short of e, so such a value is refused.
    return p == e;
}
}  // namespace

// Returns 1 with *p moved past the tag, or 0 with *p unmoved at the end or at malformed text. For
// W/"a1", "b" it gives weak 1, opaque a1 and len 2, leaving *p on the comma that the next call
// skips.
int wxhtetagNext(const char **p, const char *e, wxhtetagT *t)
{
    const char *s = *p;
    while (s < e && (x_Blank(*s) || *s == ',')) ++s;
    if (s >= e) return 0;
    *t = wxhtetagT{nullptr, 0, 0, 0};
    if (*s == '*') {
        t->star = 1;
        ++s;
    } else {
        if (e - s >= 2 && s[0] == 'W' && s[1] == '/') {
            t->weak = 1;
            s += 2;
        }
        if (s < e && *s == '"') {
            const char *q = static_cast<const char *>(memchr(s + 1, '"', static_cast<size_t>(e - s - 1)));
            if (!q) return 0;
            t->opaque = s + 1;
            t->len = static_cast<uint32_t>(q - s - 1);
            s = q + 1;
        } else {
            const char *b = s;
            while (s < e && !x_Blank(*s) && *s != ',') ++s;
            if (s == b) return 0;
            t->opaque = b;
            t->len = static_cast<uint32_t>(s - b);
        }
    }
    while (s < e && x_Blank(*s)) ++s;
    if (s < e && *s != ',') return 0;
    *p = s;
    return 1;
}

int wxhtetagListMatches(const wxtx *list, const wxtx *docTag, int weak)
{
    if (!list || !list->ptr) return 0;
    wxhtetagT doc{};
    const int hasTag = x_DocTag(docTag, &doc);
    const char *p = list->ptr, *e = list->ptr + list->len;
    wxhtetagT t{};
    while (wxhtetagNext(&p, e, &t)) {
        // Tested before hasTag, so a star matches even a document without a usable tag.
        if (t.star) return 1;
        if (!hasTag || t.len != doc.len || memcmp(t.opaque, doc.opaque, t.len) != 0) continue;
        // W/"a1" against "a1" matches when weak is set and fails otherwise.
        if (weak || (!t.weak && !doc.weak)) return 1;
    }
    return 0;
}
