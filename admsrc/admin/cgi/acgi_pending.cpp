// The pending configuration file: the one writer of configuration
// documents, which keeps the text of the file it replaces where nothing
// changed, the lock that keeps two edits from losing one another, and the
// configuration status the banner reports.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kPathRoom = 4096 };
enum : uint32_t { kCommentNode = 8, kPINode = 7 };
enum : mode_t { kConfigFileMode = 0600 };
const char kDeclaration[] = "<?xml version=\"1.0\" encoding='UTF-8'?>\n";
const char kCannotOpen[] = "Cannot open configuration output file";
const char kInvalid[] = "This modification would generate an invalid configuration file, thus it is ignored";

// 1 when every byte went into the descriptor.
int x_WriteAll(int fd, const void *bytes, size_t length)
{
    const char *p = static_cast<const char *>(bytes);
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(fd, p + done, length - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return 0;
    }
    return 1;
}

// The printer's output stream into the pending file: the printer gathers
// the text into large pieces, each handed to one write.
struct x_FileOut {
    VezOutStream rec;
    int          fd;
};

int x_FileOutWrite(VezOutStream *stream, size_t count, const void *bytes, size_t *written, int)
{
    const auto *out = static_cast<const x_FileOut *>(stream->data);
    if (!x_WriteAll(out->fd, bytes, count)) return 1;
    *written = count;
    return 0;
}

// Writes the declaration line and the document element into the open
// descriptor; 1 when every byte went into it.  The text goes from the
// printer to the file piece by piece: the file is read back for the check
// through the parser's own buffers, so no copy of the whole text is ever
// held in this process's memory.  The disk is asked to start taking the
// text at once, so that it does so while the text is checked, and the
// sync before the rename mostly finds it there.
// The comments and processing instructions before and after the document
// element go out with it, in their places, and of the attributes only
// those the file had or a screen set: the schema's defaults, filled in for
// the screens to read, stay implicit.
int x_WriteDocument(int fd, VezCtx *doc)
{
    VezNode *root = VezGetDocumentElement(doc);
    x_FileOut out = {{nullptr, &x_FileOutWrite}, fd};
    out.rec.data = &out;
    int ok = root && x_WriteAll(fd, kDeclaration, sizeof kDeclaration - 1);
    for (VezNode *n = ok ? VezGetFirstChild(VezGetDocument(doc)) : nullptr; n && ok; n = VezGetNextSibling(n)) {
        const uint32_t kind = VezGetNodeType(n);
        if (n != root && kind != kCommentNode && kind != kPINode) continue;
        ok = VezPrintUserStream(&out.rec, n, 2, 0, nullptr, nullptr, VEZ_PRINT_SPECIFIED) > 0;
    }
#if defined(__linux__)
    if (ok) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return ok;
}

// ---------------------------------------------------------------------------
// Keeping the file's own text
//
// The configuration is a file its owner reads, and often keeps under
// version control: a save changes the text of what changed and nothing
// else.  The file the document was read from is scanned into a tree of its
// items with their places in the text; each element of the document that
// is the same as its item there (name, the attributes a file gives, and
// the whole content) goes out as that item's bytes.  An element that
// changed keeps its start tag's text but for the attributes that changed,
// and the layout between its children; only an element that is new is
// printed, indented as its neighbours are.  The scan needs no more than a
// well-formed file; a file it cannot follow, one in another encoding than
// UTF-8 or one with a document type declaration is printed whole, as the
// writer always did: the document is right either way, only its layout
// differs.

struct x_SrcAttr {
    x_SrcAttr *next;
    size_t     lead;              // the blanks before the name
    size_t     name, nameEnd;
    size_t     value, valueEnd;   // between the quotes
    size_t     end;               // after the closing quote
};

struct x_SrcItem {
    x_SrcItem *next;      // the next item of the same parent
    x_SrcItem *first;     // an element's first child item
    uint32_t   kind;      // as the document model numbers nodes: 1 element, 3 text, 4 CDATA, 7 PI, 8 comment, 10 DOCTYPE
    size_t     start, end;
    size_t     name, nameEnd;   // an element's name, a PI's target
    size_t     tail;      // an element: where the blanks before "/>" or ">" of its start tag begin
    size_t     tagEnd;    // an element: after its start tag
    size_t     close;     // an element: where its end tag begins (tagEnd when written "<X/>")
    int        empty;     // an element written "<X/>"
    x_SrcAttr *attrs;
};

struct x_Src {
    const char *text;
    size_t      size;
    size_t      declEnd;   // after the XML declaration, 0 without one
    size_t      open;      // where the items begin: after the byte order mark and the declaration
    x_SrcItem  *top;       // the items around and the document element
    wxmmCtx    *pool;
};

enum : uint32_t { kElementNode = 1, kTextNode = 3, kCDataNode = 4, kDocTypeNode = 10 };
enum : int { kMaxDepth = 200 };
enum : uint32_t { kPoolSegment = 16384 };
enum : size_t { kIndentRoom = 256 };

int x_Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int x_At(const x_Src *s, size_t pos, const char *word)
{
    const size_t n = strlen(word);
    return pos + n <= s->size && memcmp(s->text + pos, word, n) == 0;
}

// The position after the next occurrence of word at or after pos, 0 when
// there is none.
size_t x_After(const x_Src *s, size_t pos, const char *word)
{
    const size_t n = strlen(word);
    for (size_t p = pos; p + n <= s->size; ++p)
        if (memcmp(s->text + p, word, n) == 0) return p + n;
    return 0;
}

x_SrcItem *x_NewItem(x_Src *s, uint32_t kind, size_t start)
{
    // From the scan's pool, released whole once the file is written.
    auto *it = static_cast<x_SrcItem *>(wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(x_SrcItem)), nullptr, WXMM_COMMENT));
    if (!it) return nullptr;
    memset(it, 0, sizeof *it);
    it->kind = kind;
    it->start = start;
    return it;
}

size_t x_NameEnd(const x_Src *s, size_t p)
{
    while (p < s->size && !x_Blank(s->text[p]) && s->text[p] != '/' && s->text[p] != '>' && s->text[p] != '=' &&
           s->text[p] != '<')
        ++p;
    return p;
}

int x_ScanContent(x_Src *s, size_t *pos, x_SrcItem **first, int depth);

// An element's start tag from its "<", then its content and end tag.
x_SrcItem *x_ScanElement(x_Src *s, size_t *pos, int depth)
{
    x_SrcItem *e = x_NewItem(s, kElementNode, *pos);
    if (!e) return nullptr;
    size_t p = *pos + 1;
    e->name = p;
    e->nameEnd = p = x_NameEnd(s, p);
    if (e->nameEnd == e->name) return nullptr;
    x_SrcAttr **tailAttr = &e->attrs;
    for (;;) {
        const size_t lead = p;
        while (p < s->size && x_Blank(s->text[p])) ++p;
        if (p >= s->size) return nullptr;
        if (s->text[p] == '>' || (s->text[p] == '/' && p + 1 < s->size && s->text[p + 1] == '>')) {
            e->tail = lead;
            e->empty = s->text[p] == '/';
            e->tagEnd = p + (e->empty ? 2 : 1);
            break;
        }
        if (p == lead) return nullptr;
        // From the scan's pool, as the items are.
        auto *a = static_cast<x_SrcAttr *>(wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(x_SrcAttr)), nullptr, WXMM_COMMENT));
        if (!a) return nullptr;
        memset(a, 0, sizeof *a);
        a->lead = lead;
        a->name = p;
        a->nameEnd = p = x_NameEnd(s, p);
        if (a->nameEnd == a->name) return nullptr;
        while (p < s->size && x_Blank(s->text[p])) ++p;
        if (p >= s->size || s->text[p] != '=') return nullptr;
        ++p;
        while (p < s->size && x_Blank(s->text[p])) ++p;
        if (p >= s->size || (s->text[p] != '"' && s->text[p] != '\'')) return nullptr;
        const char quote = s->text[p++];
        a->value = p;
        while (p < s->size && s->text[p] != quote) ++p;
        if (p >= s->size) return nullptr;
        a->valueEnd = p++;
        a->end = p;
        *tailAttr = a;
        tailAttr = &a->next;
    }
    p = e->tagEnd;
    if (e->empty) {
        e->close = e->end = p;
        *pos = p;
        return e;
    }
    if (!x_ScanContent(s, &p, &e->first, depth + 1)) return nullptr;
    // The end tag names the element again.
    const size_t n = e->nameEnd - e->name;
    if (!x_At(s, p, "</") || p + 2 + n > s->size || memcmp(s->text + p + 2, s->text + e->name, n) != 0) return nullptr;
    e->close = p;
    p += 2 + n;
    while (p < s->size && x_Blank(s->text[p])) ++p;
    if (p >= s->size || s->text[p] != '>') return nullptr;
    e->end = *pos = p + 1;
    return e;
}

// The items up to an end tag or the end of the text; 0 when the text
// cannot be followed.
int x_ScanContent(x_Src *s, size_t *pos, x_SrcItem **first, int depth)
{
    if (depth > kMaxDepth) return 0;
    x_SrcItem **tail = first;
    size_t p = *pos;
    while (p < s->size) {
        x_SrcItem *it = nullptr;
        if (s->text[p] != '<') {
            size_t q = p;
            int blank = 1;
            while (q < s->size && s->text[q] != '<') blank &= x_Blank(s->text[q++]);
            if (!blank) {
                if (!(it = x_NewItem(s, kTextNode, p))) return 0;
                it->end = q;
            }
            p = q;
        } else if (x_At(s, p, "</")) {
            break;
        } else if (x_At(s, p, "<!--")) {
            const size_t q = x_After(s, p + 4, "-->");
            if (!q || !(it = x_NewItem(s, kCommentNode, p))) return 0;
            it->end = p = q;
        } else if (x_At(s, p, "<![CDATA[")) {
            const size_t q = x_After(s, p + 9, "]]>");
            if (!q || !(it = x_NewItem(s, kCDataNode, p))) return 0;
            it->end = p = q;
        } else if (x_At(s, p, "<?")) {
            const size_t q = x_After(s, p + 2, "?>");
            if (!q || !(it = x_NewItem(s, kPINode, p))) return 0;
            it->name = p + 2;
            it->nameEnd = x_NameEnd(s, p + 2);
            it->end = p = q;
        } else if (x_At(s, p, "<!DOCTYPE")) {
            // To its ">" outside quotes and the internal subset.
            size_t q = p + 9;
            int bracket = 0;
            char quote = 0;
            for (; q < s->size; ++q) {
                const char c = s->text[q];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++bracket;
                } else if (c == ']') {
                    --bracket;
                } else if (c == '>' && bracket <= 0) {
                    break;
                }
            }
            if (q >= s->size || !(it = x_NewItem(s, kDocTypeNode, p))) return 0;
            it->end = p = q + 1;
        } else {
            if (!(it = x_ScanElement(s, &p, depth))) return 0;
        }
        if (it) {
            *tail = it;
            tail = &it->next;
        }
    }
    *pos = p;
    return 1;
}

// Reads and scans the file; 0 when there is nothing to keep.
int x_ScanFile(const char *path, x_Src *s)
{
    memset(s, 0, sizeof *s);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 0x7FFFFFF0) {
        close(fd);
        return 0;
    }
    // The pool holds the file's text and its items until the file is
    // written.
    s->pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, kPoolSegment, nullptr, WXMM_COMMENT);
    const size_t size = static_cast<size_t>(st.st_size);
    char *text = s->pool ? static_cast<char *>(wxmmMallocF(s->pool, static_cast<int32_t>(size + 1), nullptr, WXMM_COMMENT))
                         : nullptr;
    size_t got = 0;
    while (text && got < size) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(fd);
    if (!text || got != size) return 0;
    text[size] = 0;
    s->text = text;
    s->size = size;
    // Bytes are kept only of a text in UTF-8, the document's own encoding
    // and the printer's.
    if (memchr(text, 0, size)) return 0;
    size_t p = 0;
    if (x_At(s, 0, "\xEF\xBB\xBF")) p = 3;
    if (x_At(s, p, "<?xml") && p + 5 < size && x_Blank(text[p + 5])) {
        if (!(s->declEnd = x_After(s, p, "?>"))) return 0;
        const std::string_view decl(text + p, s->declEnd - p);
        if (const size_t e = decl.find("encoding"); e != std::string_view::npos) {
            const size_t q = decl.find_first_of("\"'", e);
            if (q == std::string_view::npos || decl.size() < q + 7 || strncasecmp(decl.data() + q + 1, "UTF-8", 5) != 0 ||
                decl[q + 6] != decl[q])
                return 0;
        }
        p = s->declEnd;
    }
    s->open = p;
    if (!x_ScanContent(s, &p, &s->top, 0) || p != size) return 0;
    // A document type declaration, which the file does not keep, leaves
    // the writing to the printer, as does anything but the document
    // element, comments and processing instructions around it.
    int roots = 0;
    for (x_SrcItem *it = s->top; it; it = it->next) {
        if (it->kind == kElementNode) ++roots;
        else if (it->kind != kCommentNode && it->kind != kPINode) return 0;
    }
    return roots == 1;
}

void x_FreeSrc(x_Src *s)
{
    if (s->pool) wxmmFreeCtxF(s->pool, 0, WXMM_COMMENT);
    s->pool = nullptr;
}

// Whether the source text reads as the value, as the parser reads it:
// references replaced, a line end as one newline, and in an attribute
// every blank character a space.  A reference it does not know (a DTD's
// entity) equals no value.
int x_SameValue(const x_Src *s, size_t from, size_t to, int attribute, const char *value)
{
    const char *v = value ? value : "";
    const char *p = s->text + from, *end = s->text + to;
    char one[4];
    while (p < end) {
        char c = *p;
        size_t n = 1;
        one[0] = c;
        if (c == '&') {
            const char *semi = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(end - p)));
            if (!semi) return 0;
            const std::string_view ref(p + 1, static_cast<size_t>(semi - p - 1));
            uint32_t code = 0;
            if (ref == "lt") code = '<';
            else if (ref == "gt") code = '>';
            else if (ref == "amp") code = '&';
            else if (ref == "quot") code = '"';
            else if (ref == "apos") code = '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                const int hex = ref[1] == 'x';
                for (size_t i = hex ? 2 : 1; i < ref.size(); ++i) {
                    const char d = ref[i];
                    const int dv = d >= '0' && d <= '9'             ? d - '0'
                                   : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                   : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                 : -1;
                    if (dv < 0 || code > 0x10FFFF) return 0;
                    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(dv);
                }
                if (code == 0 || code > 0x10FFFF) return 0;
            } else {
                return 0;
            }
            // A character reference stands for its character, blank or not.
            if (code < 0x80) {
                one[0] = static_cast<char>(code);
            } else if (code < 0x800) {
                one[0] = static_cast<char>(0xC0 | (code >> 6));
                one[1] = static_cast<char>(0x80 | (code & 0x3F));
                n = 2;
            } else if (code < 0x10000) {
                one[0] = static_cast<char>(0xE0 | (code >> 12));
                one[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                one[2] = static_cast<char>(0x80 | (code & 0x3F));
                n = 3;
            } else {
                one[0] = static_cast<char>(0xF0 | (code >> 18));
                one[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                one[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                one[3] = static_cast<char>(0x80 | (code & 0x3F));
                n = 4;
            }
            p = semi + 1;
        } else {
            if (c == '\r') {
                if (p + 1 < end && p[1] == '\n') ++p;
                c = '\n';
            }
            if (attribute && x_Blank(c)) c = ' ';
            one[0] = c;
            ++p;
        }
        if (strncmp(v, one, n) != 0) return 0;
        v += n;
    }
    return *v == 0;
}

int x_SameName(const x_Src *s, size_t from, size_t to, const char *name)
{
    const size_t n = to - from;
    return name && strlen(name) == n && memcmp(s->text + from, name, n) == 0;
}

// The attribute of the element that the file gives (a filled-in default
// is not), null when none.
VezNode *x_Given(VezNode *element, const x_Src *s, const x_SrcAttr *a)
{
    VezList *map = VezGetAttributes(element);
    const uint32_t n = map ? VezNumAttributes(map) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *attr = VezGetChildNode(map, i);
        if (VezGetAttrSpecified(attr) && x_SameName(s, a->name, a->nameEnd, static_cast<const char *>(VezGetAttrName(attr))))
            return attr;
    }
    return nullptr;
}

x_SrcAttr *x_SourceAttr(const x_Src *s, const x_SrcItem *e, const char *name)
{
    for (x_SrcAttr *a = e->attrs; a; a = a->next)
        if (x_SameName(s, a->name, a->nameEnd, name)) return a;
    return nullptr;
}

int x_SameAttributes(VezNode *element, const x_Src *s, const x_SrcItem *e)
{
    VezList *map = VezGetAttributes(element);
    const uint32_t n = map ? VezNumAttributes(map) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *attr = VezGetChildNode(map, i);
        if (!VezGetAttrSpecified(attr)) continue;
        const x_SrcAttr *a = x_SourceAttr(s, e, static_cast<const char *>(VezGetAttrName(attr)));
        if (!a || !x_SameValue(s, a->value, a->valueEnd, 1, static_cast<const char *>(VezGetAttrValue(attr)))) return 0;
    }
    for (const x_SrcAttr *a = e->attrs; a; a = a->next)
        if (!x_Given(element, s, a)) return 0;
    return 1;
}

// The children of a node that go into the file: whatever the parser
// keeps of the content.
int x_Kept(VezNode *n)
{
    const uint32_t kind = VezGetNodeType(n);
    if (kind == kTextNode) {
        const char *t = static_cast<const char *>(VezGetNodeValue(n));
        for (; t && *t; ++t)
            if (!x_Blank(*t)) return 1;
        return 0;
    }
    return kind == kElementNode || kind == kCDataNode || kind == kCommentNode || kind == kPINode;
}

VezNode *x_FirstKept(VezNode *n)
{
    VezNode *c = VezGetFirstChild(n);
    while (c && !x_Kept(c)) c = VezGetNextSibling(c);
    return c;
}

VezNode *x_NextKept(VezNode *n)
{
    VezNode *c = VezGetNextSibling(n);
    while (c && !x_Kept(c)) c = VezGetNextSibling(c);
    return c;
}

// Whether the node is the item, content and all.
int x_Same(VezNode *n, const x_Src *s, const x_SrcItem *it)
{
    const uint32_t kind = VezGetNodeType(n);
    if (kind != it->kind) return 0;
    switch (kind) {
    case kElementNode: {
        if (!x_SameName(s, it->name, it->nameEnd, static_cast<const char *>(VezGetTagName(n))) ||
            !x_SameAttributes(n, s, it))
            return 0;
        VezNode *c = x_FirstKept(n);
        const x_SrcItem *k = it->first;
        for (; c && k; c = x_NextKept(c), k = k->next)
            if (!x_Same(c, s, k)) return 0;
        return !c && !k;
    }
    case kTextNode:
        return x_SameValue(s, it->start, it->end, 0, static_cast<const char *>(VezGetNodeValue(n)));
    case kCDataNode:
        return x_SameName(s, it->start + 9, it->end - 3, static_cast<const char *>(VezGetNodeValue(n)));
    case kCommentNode:
        return x_SameName(s, it->start + 4, it->end - 3, static_cast<const char *>(VezGetNodeValue(n)));
    case kPINode: {
        if (!x_SameName(s, it->name, it->nameEnd, static_cast<const char *>(VezGetPITarget(n)))) return 0;
        size_t d = it->nameEnd;
        while (d < it->end - 2 && x_Blank(s->text[d])) ++d;
        return x_SameName(s, d, it->end - 2, static_cast<const char *>(VezGetPIData(n)));
    }
    default:
        return 0;
    }
}

// The text going into the file: gathered in a buffer of its own and
// handed to the descriptor in large pieces.
struct x_Out {
    int    fd;
    int    ok;
    size_t used;
    char   room[1 << 16];
};

void x_Put(x_Out *o, const char *bytes, size_t n)
{
    while (o->ok && n) {
        if (o->used == sizeof o->room) {
            o->ok = x_WriteAll(o->fd, o->room, o->used);
            o->used = 0;
        }
        const size_t take = n < sizeof o->room - o->used ? n : sizeof o->room - o->used;
        memcpy(o->room + o->used, bytes, take);
        o->used += take;
        bytes += take;
        n -= take;
    }
}

void x_PutText(x_Out *o, const char *text) { x_Put(o, text, strlen(text)); }
void x_PutSrc(x_Out *o, const x_Src *s, size_t from, size_t to)
{
    if (to > from) x_Put(o, s->text + from, to - from);
}

void x_Flush(x_Out *o)
{
    if (o->ok && o->used) o->ok = x_WriteAll(o->fd, o->room, o->used);
    o->used = 0;
}

// An attribute value between the given quotes, escaped so that it reads
// back as it is.
void x_PutValue(x_Out *o, const char *value, char quote)
{
    for (const char *p = value ? value : ""; *p; ++p) {
        switch (*p) {
        case '&': x_PutText(o, "&amp;"); break;
        case '<': x_PutText(o, "&lt;"); break;
        case '"': x_PutText(o, quote == '"' ? "&quot;" : "\""); break;
        case '\'': x_PutText(o, quote == '\'' ? "&apos;" : "'"); break;
        case '\t': x_PutText(o, "&#9;"); break;
        case '\n': x_PutText(o, "&#10;"); break;
        case '\r': x_PutText(o, "&#13;"); break;
        default: x_Put(o, p, 1);
        }
    }
}

// The printer's stream for a node new to the file: its text without the
// blanks before its first and after its last character, and, where the
// file writes the parent's children on one line, without the line breaks
// and indentation between its tags.
struct x_FreshOut {
    VezOutStream rec;
    x_Out       *out;
    int          compact;
    int          started;
    char         last;         // the last character that was not blank
    char         held[4096];   // blanks not yet known to be inside the text
    size_t       heldLength;
};

int x_FreshWrite(VezOutStream *stream, size_t count, const void *bytes, size_t *written, int)
{
    auto *f = static_cast<x_FreshOut *>(stream->data);
    const char *p = static_cast<const char *>(bytes);
    for (size_t i = 0; i < count; ++i) {
        const char c = p[i];
        if (x_Blank(c)) {
            if (!f->started) continue;
            // A run longer than the room is data, not layout.
            if (f->heldLength == sizeof f->held) {
                x_Put(f->out, f->held, f->heldLength);
                f->heldLength = 0;
                f->last = ' ';
            }
            f->held[f->heldLength++] = c;
            continue;
        }
        if (f->heldLength) {
            const int layout = f->compact && f->last == '>' && c == '<' && memchr(f->held, '\n', f->heldLength);
            if (!layout) x_Put(f->out, f->held, f->heldLength);
            f->heldLength = 0;
        }
        f->started = 1;
        f->last = c;
        x_Put(f->out, &c, 1);
    }
    *written = count;
    return f->out->ok ? 0 : 1;
}

// A node the file does not have yet, printed as the writer always has, at
// the indentation of the text that leads to it.
struct x_Gap {
    const char *text;
    size_t      length;
};

void x_PutFresh(x_Out *o, VezNode *n, x_Gap lead)
{
    // A text goes out whole, its blanks being data.
    if (VezGetNodeType(n) == kTextNode) {
        for (const char *t = static_cast<const char *>(VezGetNodeValue(n)); t && *t; ++t) {
            switch (*t) {
            case '&': x_PutText(o, "&amp;"); break;
            case '<': x_PutText(o, "&lt;"); break;
            case '>': x_PutText(o, "&gt;"); break;
            case '\r': x_PutText(o, "&#13;"); break;
            default: x_Put(o, t, 1);
            }
        }
        return;
    }
    int compact = 1;
    uint32_t column = 0;
    for (size_t p = 0; p < lead.length; ++p) {
        const char c = lead.text[p];
        if (c == '\n') {
            compact = 0;
            column = 0;
        } else {
            column += c == '\t' ? 8 : 1;
        }
    }
    x_FreshOut f{};
    f.rec = {&f, &x_FreshWrite};
    f.out = o;
    f.compact = compact;
    if (VezPrintUserStream(&f.rec, n, compact ? 0 : 2, compact ? 0 : column / 2, nullptr, nullptr, VEZ_PRINT_SPECIFIED) == 0)
        o->ok = 0;
}

void x_PutGap(x_Out *o, x_Gap g) { x_Put(o, g.text, g.length); }

// The blanks that begin the line of the item, when nothing else stands
// before it there.
x_Gap x_LineIndent(const x_Src *s, const x_SrcItem *it)
{
    size_t p = it->start;
    while (p > 0 && (s->text[p - 1] == ' ' || s->text[p - 1] == '\t')) --p;
    if (p > 0 && s->text[p - 1] != '\n') return {nullptr, 0};
    return {s->text + p, it->start - p};
}

void x_PutNode(x_Out *o, VezNode *n, const x_Src *s, const x_SrcItem *it, x_Gap lead, int depth);

// The start tag of a changed element: the file's text of it, with the
// value of each attribute that changed written in place, the attributes
// the element lost left out and the new ones added at the end.
void x_PutStartTag(x_Out *o, VezNode *n, const x_Src *s, const x_SrcItem *it, int empty)
{
    if (x_SameAttributes(n, s, it) && empty == it->empty) {
        x_PutSrc(o, s, it->start, it->tagEnd);
        return;
    }
    x_PutSrc(o, s, it->start, it->nameEnd);
    char quote = '"';
    for (const x_SrcAttr *a = it->attrs; a; a = a->next) {
        VezNode *attr = x_Given(n, s, a);
        // A namespace declaration is not one of the element's settings:
        // it stays as the file has it.
        const int ns = x_SameName(s, a->name, a->name + 5, "xmlns") &&
                       (a->nameEnd == a->name + 5 || s->text[a->name + 5] == ':');
        if (!attr && !ns) continue;
        quote = s->text[a->value - 1];
        if (!attr || x_SameValue(s, a->value, a->valueEnd, 1, static_cast<const char *>(VezGetAttrValue(attr)))) {
            x_PutSrc(o, s, a->lead, a->end);
            continue;
        }
        x_PutSrc(o, s, a->lead, a->value);
        x_PutValue(o, static_cast<const char *>(VezGetAttrValue(attr)), quote);
        x_Put(o, &quote, 1);
    }
    VezList *map = VezGetAttributes(n);
    const uint32_t count = map ? VezNumAttributes(map) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *attr = VezGetChildNode(map, i);
        const char *name = static_cast<const char *>(VezGetAttrName(attr));
        if (!VezGetAttrSpecified(attr) || x_SourceAttr(s, it, name)) continue;
        x_PutText(o, " ");
        x_PutText(o, name);
        x_PutText(o, "=");
        x_Put(o, &quote, 1);
        x_PutValue(o, static_cast<const char *>(VezGetAttrValue(attr)), quote);
        x_Put(o, &quote, 1);
    }
    x_PutSrc(o, s, it->tail, it->tagEnd - (it->empty ? 2 : 1));
    x_PutText(o, empty ? "/>" : ">");
}

// The kept children of a node, paired with the items of the file: those
// that stayed as they were first (in the order of both), then a changed
// element with the first unpaired item of its name.  pair[j] is the item
// index of child j, -1 for a child new to the file.
struct x_Pairing {
    VezNode         **kids;
    const x_SrcItem **items;
    int32_t          *pair;
    int32_t           nKids, nItems;
};

int x_Pair(const x_Src *s, VezNode *parent, const x_SrcItem *first, x_Pairing *p)
{
    p->nKids = p->nItems = 0;
    for (VezNode *c = x_FirstKept(parent); c; c = x_NextKept(c)) ++p->nKids;
    for (const x_SrcItem *k = first; k; k = k->next) ++p->nItems;
    // From the scan's pool, freed with it.
    p->kids = static_cast<VezNode **>(wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(VezNode *) * (p->nKids + 1)), nullptr, WXMM_COMMENT));
    p->items = static_cast<const x_SrcItem **>(
        wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(x_SrcItem *) * (p->nItems + 1)), nullptr, WXMM_COMMENT));
    p->pair = static_cast<int32_t *>(wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(int32_t) * (p->nKids + p->nItems + 2)), nullptr, WXMM_COMMENT));
    if (!p->kids || !p->items || !p->pair) return 0;
    int32_t *used = p->pair + p->nKids + 1;
    int32_t j = 0;
    for (VezNode *c = x_FirstKept(parent); c; c = x_NextKept(c)) p->kids[j++] = c;
    int32_t i = 0;
    for (const x_SrcItem *k = first; k; k = k->next) p->items[i++] = k;
    for (j = 0; j < p->nKids; ++j) p->pair[j] = -1;
    for (i = 0; i < p->nItems; ++i) used[i] = 0;
    // The same children: from the front, from the back, then anywhere.
    int32_t front = 0;
    while (front < p->nKids && front < p->nItems && x_Same(p->kids[front], s, p->items[front])) {
        p->pair[front] = front;
        used[front] = 1;
        ++front;
    }
    for (int32_t a = p->nKids - 1, b = p->nItems - 1; a >= front && b >= front && x_Same(p->kids[a], s, p->items[b]); --a, --b) {
        p->pair[a] = b;
        used[b] = 1;
    }
    for (j = front; j < p->nKids; ++j) {
        if (p->pair[j] >= 0) continue;
        for (i = front; i < p->nItems; ++i)
            if (!used[i] && x_Same(p->kids[j], s, p->items[i])) {
                p->pair[j] = i;
                used[i] = 1;
                break;
            }
    }
    for (j = 0; j < p->nKids; ++j) {
        if (p->pair[j] >= 0 || VezGetNodeType(p->kids[j]) != kElementNode) continue;
        const char *name = static_cast<const char *>(VezGetTagName(p->kids[j]));
        for (i = 0; i < p->nItems; ++i)
            if (!used[i] && p->items[i]->kind == kElementNode && x_SameName(s, p->items[i]->name, p->items[i]->nameEnd, name)) {
                p->pair[j] = i;
                used[i] = 1;
                break;
            }
    }
    return 1;
}

// The content between the open and the close position of the file's
// parent: each child after the layout that stood before its item, a new
// one after the layout between the file's children.
void x_PutContent(x_Out *o, VezNode *parent, const x_Src *s, const x_SrcItem *first, size_t open, size_t close,
                  x_Gap ownIndent, int depth)
{
    x_Pairing p{};
    if (depth > kMaxDepth || !x_Pair(s, parent, first, &p)) {
        o->ok = 0;
        return;
    }
    const auto before = [&](int32_t i) -> x_Gap {
        const size_t from = i == 0 ? open : p.items[i - 1]->end;
        return {s->text + from, p.items[i]->start - from};
    };
    // Layout for children the file's parent has none of: a line each,
    // one step in from the parent's own line; on the parent's line when it
    // shares its line with other text.
    char made[kIndentRoom + 4];
    x_Gap firstGap{}, sep{}, last{};
    if (p.nItems > 0) {
        firstGap = before(0);
        sep = p.nItems > 1 ? before(1) : firstGap;
        last = {s->text + p.items[p.nItems - 1]->end, close - p.items[p.nItems - 1]->end};
    } else if (ownIndent.text && ownIndent.length <= kIndentRoom) {
        made[0] = '\n';
        memcpy(made + 1, ownIndent.text, ownIndent.length);
        memcpy(made + 1 + ownIndent.length, "  ", 2);
        firstGap = sep = {made, ownIndent.length + 3};
        last = {made, ownIndent.length + 1};
    }
    for (int32_t j = 0; j < p.nKids && o->ok; ++j) {
        const int32_t i = p.pair[j];
        x_Gap lead = j == 0 ? firstGap : i > 0 ? before(i) : sep;
        x_PutGap(o, lead);
        if (i >= 0) x_PutNode(o, p.kids[j], s, p.items[i], lead, depth + 1);
        else x_PutFresh(o, p.kids[j], lead);
    }
    if (p.nKids > 0 || p.nItems > 0) x_PutGap(o, last);
}

// A node and its item of the file: the item's text when they are the same.
void x_PutNode(x_Out *o, VezNode *n, const x_Src *s, const x_SrcItem *it, x_Gap lead, int depth)
{
    if (x_Same(n, s, it)) {
        x_PutSrc(o, s, it->start, it->end);
        return;
    }
    if (VezGetNodeType(n) != kElementNode || it->kind != kElementNode) {
        x_PutFresh(o, n, lead);
        return;
    }
    const int empty = x_FirstKept(n) == nullptr;
    x_PutStartTag(o, n, s, it, empty);
    if (empty) return;
    x_PutContent(o, n, s, it->first, it->tagEnd, it->empty ? it->tagEnd : it->close, x_LineIndent(s, it), depth);
    if (it->empty) {
        x_PutText(o, "</");
        x_PutSrc(o, s, it->name, it->nameEnd);
        x_PutText(o, ">");
    } else {
        x_PutSrc(o, s, it->close, it->end);
    }
}

// The whole document over the text of the file it was read from: its
// declaration as the file writes it, then the document's nodes.  0 when
// the text could not be written.
int x_WriteKeeping(int fd, VezCtx *doc, const x_Src *s)
{
    // The output's buffer is large: it comes from the scan's pool.
    auto *o = static_cast<x_Out *>(wxmmMallocF(s->pool, static_cast<int32_t>(sizeof(x_Out)), nullptr, WXMM_COMMENT));
    if (!o) return 0;
    o->fd = fd;
    o->ok = 1;
    o->used = 0;
    x_PutSrc(o, s, 0, s->declEnd ? s->declEnd : s->open);
    if (!s->declEnd) x_PutText(o, kDeclaration);
    x_PutContent(o, VezGetDocument(doc), s, s->top, s->open, s->size, x_Gap{"", 0}, 0);
    x_Flush(o);
#if defined(__linux__)
    if (o->ok) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return o->ok;
}

// Syncs and closes the written file; 1 when every byte reached the disk.
int x_SyncClose(int fd)
{
    int ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    return ok;
}

// 1 when the written text parses and passes the configuration schema,
// checked with the schema this process keeps loaded.
int x_Validates(const char *path, XMLUTL_InvalidT *why) { return XMLUTL_FileValidatesKeptWhy(path, why); }

// The schema's messages about a value that breaks a rule of its type.
enum : uint32_t {
    kOutOfRange = 210, kFractionDigits = 211, kTotalDigits = 215, kLength = 220, kMinLength = 221, kMaxLength = 222,
    kNotEnumerated = 290, kBelowMinimum = 291, kAboveMaximum = 292, kNoPatternMatch = 333
};

// What the screen says of an edit the schema refused: the setting whose
// value broke a rule and the rule's bound, when the schema told them;
// else the general refusal.  The value itself is never repeated (it may
// be a secret, or very long).
void x_RefusalText(const XMLUTL_InvalidT *why, char *out, size_t size)
{
    char field[160];
    if (why->attribute[0] && why->element[0])
        snprintf(field, sizeof field, "the setting %s of %s", why->attribute, why->element);
    else if (why->element[0])
        snprintf(field, sizeof field, "the setting %s", why->element);
    else
        field[0] = 0;
    const char *limit = why->limit[0] ? encodeString(why->limit) : "";
    const char *chars = strcmp(limit, "1") == 0 ? "character" : "characters";
    int n = -1;
    if (field[0]) {
        switch (why->number) {
        case kLength:
            if (*limit) n = snprintf(out, size, "The value of %s must be exactly %s %s long", field, limit, chars);
            break;
        case kMinLength:
            if (*limit) n = snprintf(out, size, "The value of %s must be at least %s %s long", field, limit, chars);
            break;
        case kMaxLength:
            if (*limit)
                n = snprintf(out, size, "The value of %s is longer than the %s %s the configuration allows", field,
                             limit, chars);
            break;
        case kOutOfRange:
            if (*limit) n = snprintf(out, size, "The value of %s is out of the range of the type %s", field, limit);
            break;
        case kTotalDigits:
            if (*limit) n = snprintf(out, size, "The value of %s has more than %s digits", field, limit);
            break;
        case kFractionDigits:
            if (*limit)
                n = snprintf(out, size, "The value of %s has more than %s digits after the decimal point", field, limit);
            break;
        case kBelowMinimum:
            if (*limit)
                n = snprintf(out, size, "The value of %s must be %s %s", field,
                             why->limitExclusive ? "greater than" : "at least", limit);
            break;
        case kAboveMaximum:
            if (*limit)
                n = snprintf(out, size, "The value of %s must be %s %s", field,
                             why->limitExclusive ? "less than" : "at most", limit);
            break;
        case kNotEnumerated:
            n = snprintf(out, size, "The value of %s is not one of the values the configuration allows", field);
            break;
        case kNoPatternMatch:
            if (*limit)
                n = snprintf(out, size, "The value of %s does not match the pattern %s that the configuration requires",
                             field, limit);
            else
                n = snprintf(out, size, "The value of %s does not have the form the configuration requires", field);
            break;
        default:
            break;
        }
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        snprintf(out, size, "%s", kInvalid);
        return;
    }
    snprintf(out + n, size - static_cast<size_t>(n), "; nothing was changed.");
}
}  // namespace

int ACGI_WriteXML2TempFile(VezCtx *doc, const char *target)
{
    // A file of its own for each writer, made with the owner's bits only:
    // no other request can rename a half-written text over the target.
    char tmp[kPathRoom];
    if (snprintf(tmp, sizeof tmp, "%s.tmp.XXXXXX", target) >= static_cast<int>(sizeof tmp)) {
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    const int fd = mkstemp(tmp);
    if (fd < 0) {
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    (void)fchmod(fd, kConfigFileMode);
    // The document was read from the target when there is one (the
    // pending file of earlier edits), else from the live file.
    x_Src src;
    const int keep = x_ScanFile(Platform_IsAFile(target) ? target : ACGI_GetQuenvarXMLFullPath(), &src);
    int written = keep && x_WriteKeeping(fd, doc, &src);
    x_FreeSrc(&src);
    if (keep && !written) written = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && x_WriteDocument(fd, doc);
    else if (!keep) written = x_WriteDocument(fd, doc);
    if (!written) {
        (void)close(fd);
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    XMLUTL_InvalidT why;
    if (!x_Validates(tmp, &why)) {
        (void)close(fd);
        (void)unlink(tmp);
        char message[512];
        x_RefusalText(&why, message, sizeof message);
        ACGI_PrintTemplate<"CGA.Error.html">(message);
        return 0;
    }
    // Only a text whose every byte is on the disk replaces the target.
    if (!x_SyncClose(fd)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    if (!Platform_MoveFile(tmp, target)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    return 1;
}

int ACGI_WriteXMLFile(VezCtx *doc) { return ACGI_WriteXML2TempFile(doc, ACGI_GetTmpFileFullPath()); }

int ACGI_LockPendingFile_x(void)
{
    char path[kPathRoom];
    if (snprintf(path, sizeof path, "%s.lock", ACGI_GetTmpFileFullPath()) >= static_cast<int>(sizeof path)) return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kConfigFileMode);
    if (fd < 0) return -1;
    // The holder is another request's child, which the server ends when
    // it overruns its time: the wait is bounded by that.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    return fd;
}

void ACGI_UnlockPendingFile_x(int fd)
{
    if (fd < 0) return;
    (void)flock(fd, LOCK_UN);
    close(fd);
}

int ACGI_GetConfigStatus(VezCtx *doc)
{
    if (Platform_IsAFile(ACGI_GetTmpFileFullPath())) return ACGI_ConfigPending;
    // The cache server answers only with the administrator's credentials;
    // a request that brought none into this process cannot ask, and its
    // banner then reports no state rather than an error in place of the
    // Apply and Cancel buttons.
    if (!ACGI_GetAuthorization()) return ACGI_ConfigCacheDown;
    int32_t age = 0;
    uint32_t checksum = 0;
    return ACGI_NeedsRestart(doc, &age, &checksum);
}

}  // namespace marlposta
