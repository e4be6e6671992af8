// A body whose ESI markup cannot be parsed, as a client that does not
// assemble should get it: every ESI element goes with its content, the
// content of esi:remove stays (that is what it is there for), ESI comments
// go whole, and an element left open or an end tag without its start lose
// only their tag.  The markup is read leniently, never rejected: it is the
// markup the parser refused.
#include <cstdlib>
#include <cstring>

#include "esi_int.h"

namespace {

enum : uint8_t { X_START = 1, X_END = 2, X_DROP = 3 };

struct x_Mark {
    int32_t from, to;   // the tag's bytes [from, to)
    uint8_t kind;
    char    name[32];
};

struct x_Range {
    int32_t from, to;
};

// A growable array in the strip's memory context.
template <typename T> struct x_Vec {
    wxmmCtx *memCtx;
    T       *items;
    int32_t  count, cap;
};

template <typename T> int x_Push(x_Vec<T> *v, const T &item)
{
    if (v->count == v->cap) {
        const int32_t cap = v->cap ? v->cap * 2 : 32;
        const int32_t bytes = cap * static_cast<int32_t>(sizeof(T));
        T *n = static_cast<T *>(v->items ? wxmmReallocF(v->items, bytes, WXMM_COMMENT)
                                         : wxmmMallocF(v->memCtx, bytes, nullptr, WXMM_COMMENT));
        if (!n) return -1;
        v->items = n;
        v->cap = cap;
    }
    v->items[v->count++] = item;
    return 0;
}

inline int x_At(const PPC_Input *in, int32_t i) { return PPC_InputByte(in, i); }
inline bool x_Space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool x_Word(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool x_Is(const PPC_Input *in, int32_t i, int32_t end, const char *text)
{
    for (int32_t k = 0; text[k]; ++k)
        if (i + k >= end || x_At(in, i + k) != static_cast<unsigned char>(text[k])) return false;
    return true;
}

// The offset just past the '>' that ends the tag from i on (quoted values
// may hold one), or end when the body ends first.
int32_t x_TagEnd(const PPC_Input *in, int32_t i, int32_t end)
{
    int quote = 0;
    for (; i < end; ++i) {
        const int c = x_At(in, i);
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return end;
}

// The offset of the first "-->" from i on, or -1.
int32_t x_CommentClose(const PPC_Input *in, int32_t i, int32_t end)
{
    for (; i + 2 < end; ++i)
        if (x_At(in, i) == '-' && x_Is(in, i, end, "-->")) return i;
    return -1;
}

// The end tag </esi:name> at i (blanks after "</" allowed): its end, or -1.
int32_t x_EndTagAt(const PPC_Input *in, int32_t i, int32_t end, char *name, size_t size)
{
    if (!x_Is(in, i, end, "</")) return -1;
    int32_t k = i + 2;
    while (k < end && x_Space(x_At(in, k))) ++k;
    if (!x_Is(in, k, end, "esi:")) return -1;
    k += 4;
    size_t n = 0;
    while (k < end && x_Word(x_At(in, k))) {
        if (n + 1 < size) name[n++] = static_cast<char>(x_At(in, k));
        ++k;
    }
    name[n] = 0;
    return x_TagEnd(in, k, end);
}

// Collects the marks of [from, end).  Inside esi:remove (tagsOnly) every
// ESI tag is a tag to drop and nothing pairs.
int x_Scan(const PPC_Input *in, int32_t from, int32_t end, bool tagsOnly, x_Vec<x_Mark> *marks)
{
    int32_t i = from;
    while (i < end) {
        if (x_At(in, i) != '<') {
            ++i;
            continue;
        }
        if (x_Is(in, i, end, "<!--")) {
            int32_t k = i + 4;
            while (k < end && x_Space(x_At(in, k))) ++k;
            const int32_t close = x_CommentClose(in, i + 4, end);
            if (x_Is(in, k, end, "esi")) {
                // An ESI comment: for a client that does not assemble it
                // is a comment; it goes whole.
                const int32_t to = close < 0 ? k + 3 : close + 3;
                if (x_Push(marks, x_Mark{i, to, X_DROP, {}}) != 0) return -1;
                i = to;
            } else {
                // Markup inside an HTML comment is not ESI.
                i = close < 0 ? end : close + 3;
            }
            continue;
        }
        x_Mark m = {i, 0, 0, {}};
        const int32_t endTag = x_EndTagAt(in, i, end, m.name, sizeof m.name);
        if (endTag >= 0) {
            m.to = endTag;
            m.kind = tagsOnly ? X_DROP : X_END;
            if (x_Push(marks, m) != 0) return -1;
            i = m.to;
            continue;
        }
        if (!x_Is(in, i, end, "<esi:")) {
            ++i;
            continue;
        }
        int32_t k = i + 5;
        size_t n = 0;
        while (k < end && x_Word(x_At(in, k))) {
            if (n + 1 < sizeof m.name) m.name[n++] = static_cast<char>(x_At(in, k));
            ++k;
        }
        m.name[n] = 0;
        m.to = x_TagEnd(in, k, end);
        const bool empty = m.to >= 2 && m.to <= end && x_At(in, m.to - 1) == '>' && x_At(in, m.to - 2) == '/';
        if (!tagsOnly && !empty && strcmp(m.name, "remove") == 0) {
            // Its content is not ESI: it stays, without any ESI tags.
            int32_t j = m.to, close = -1, closeEnd = -1;
            char name[32];
            for (; j < end; ++j) {
                if (x_At(in, j) != '<') continue;
                const int32_t e = x_EndTagAt(in, j, end, name, sizeof name);
                if (e >= 0 && strcmp(name, "remove") == 0) {
                    close = j;
                    closeEnd = e;
                    break;
                }
            }
            m.kind = X_DROP;
            if (x_Push(marks, m) != 0) return -1;
            if (close < 0) {
                i = m.to;   // never closed: only its tag goes
                continue;
            }
            if (x_Scan(in, m.to, close, true, marks) != 0) return -1;
            if (x_Push(marks, x_Mark{close, closeEnd, X_DROP, {}}) != 0) return -1;
            i = closeEnd;
            continue;
        }
        m.kind = tagsOnly || empty ? X_DROP : X_START;
        if (x_Push(marks, m) != 0) return -1;
        i = m.to;
    }
    return 0;
}

int x_ByFrom(const void *a, const void *b)
{
    const int32_t x = static_cast<const x_Range *>(a)->from, y = static_cast<const x_Range *>(b)->from;
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int PPC_StripMarkup(const PPC_Input *in, wxmmCtx *memCtx, PPC_KeepRangeFn keep, void *arg)
{
    x_Vec<x_Mark> marks = {memCtx, nullptr, 0, 0};
    x_Vec<x_Range> drops = {memCtx, nullptr, 0, 0};
    x_Vec<int32_t> open = {memCtx, nullptr, 0, 0};
    int rc = x_Scan(in, 0, in->total, false, &marks);
    // Pairs: an end tag closes the nearest open element of its name; the
    // elements left open above it lose only their tags.
    for (int32_t i = 0; rc == 0 && i < marks.count; ++i) {
        const x_Mark &m = marks.items[i];
        if (m.kind == X_START) {
            rc = x_Push(&open, i);
            continue;
        }
        if (m.kind == X_END) {
            int32_t k = open.count - 1;
            while (k >= 0 && strcmp(marks.items[open.items[k]].name, m.name) != 0) --k;
            if (k >= 0) {
                for (int32_t j = k + 1; j < open.count && rc == 0; ++j) {
                    const x_Mark &u = marks.items[open.items[j]];
                    rc = x_Push(&drops, x_Range{u.from, u.to});
                }
                if (rc == 0) rc = x_Push(&drops, x_Range{marks.items[open.items[k]].from, m.to});
                open.count = k;
                continue;
            }
        }
        rc = x_Push(&drops, x_Range{m.from, m.to});
    }
    for (int32_t j = 0; rc == 0 && j < open.count; ++j) {
        const x_Mark &u = marks.items[open.items[j]];
        rc = x_Push(&drops, x_Range{u.from, u.to});
    }
    if (rc == 0) {
        if (drops.count > 1) qsort(drops.items, static_cast<size_t>(drops.count), sizeof(x_Range), x_ByFrom);
        int32_t at = 0;
        for (int32_t i = 0; i < drops.count; ++i) {
            const x_Range &d = drops.items[i];
            if (d.from > at) keep(arg, at, d.from - at);
            if (d.to > at) at = d.to;
        }
        if (at < in->total) keep(arg, at, in->total - at);
    }
    if (marks.items) wxmmFreeF(marks.items, WXMM_COMMENT);
    if (drops.items) wxmmFreeF(drops.items, WXMM_COMMENT);
    if (open.items) wxmmFreeF(open.items, WXMM_COMMENT);
    return rc == 0 ? 0 : -1;
}
