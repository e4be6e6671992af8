// Directory listings: an HTML page of a directory's subdirectories and
// documents.  Names are shown HTML-escaped and linked URL-escaped, so any
// file name shows as text and its link leads to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/scan_int.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
// Names and URIs that reach these lengths are cut to them and get "..." behind. The name limit
// fits the column width of 29 used below: 20 characters, 3 dots, a "/" and the 4 characters of
// "</A>" make 28, so at least one space always follows.
constexpr size_t kShownName = 20, kShownUri = 128;
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Like every append here it returns 0 once the string has failed, so calls can be chained with &&
// and the first failure ends the chain.
int x_Put(GrowingString *s, const char *text) { return x_GrowingString_Append(s, text, static_cast<uint32_t>(strlen(text))); }

// Takes a length because callers pass cut names and a URI without its query. The cut is made on
// the raw text, before escaping, so an entity such as "&amp;" is never split.
int x_PutHtml(GrowingString *s, const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const char *r = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : c == '\'' ? "&#39;" : nullptr;
        if (r ? !x_Put(s, r) : !x_GrowingString_Append(s, &c, 1)) return 0;
    }
    return 1;
}

// A name as a path segment: everything but unreserved characters escaped.
int x_PutUrl(GrowingString *s, const char *text)
{
    static const char kHex[] = "0123456789ABCDEF";
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 and can index kHex. With
    // a signed char, a byte of 0x80 or more would give a negative index.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned char c = *p;
        const int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (plain) {
            if (!x_GrowingString_Append(s, reinterpret_cast<const char *>(p), 1)) return 0;
        } else {
            // A space (0x20) becomes "%20". A "/" is escaped too, which is why the caller appends
            // a directory's closing "/" separately.
            const char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            if (!x_GrowingString_Append(s, e, 3)) return 0;
        }
    }
    return 1;
}

// Counts in characters shown, not in bytes appended. When shown has already reached width, nothing
// is added and the result is still 1.
int x_Pad(GrowingString *s, size_t shown, size_t width)
{
    for (size_t i = shown; i < width; ++i)
        if (!x_GrowingString_Append(s, " ", 1)) return 0;
    return 1;
}

// The shown form of a name (at most 20 characters and "..."), its anchor
// and its padding to the name column; suffix follows the name inside it.
int x_PutNameColumn(GrowingString *s, const char *name, const char *suffix, size_t width)
{
    const size_t n = strlen(name);
    const size_t shown = n >= kShownName ? kShownName : n;
    // The link carries the full name and only the visible text is cut, so a long name still leads
    // to its document.
    if (!x_Put(s, "<A href=\"") || !x_PutUrl(s, name) || !x_Put(s, suffix) || !x_Put(s, "\">") ||
        !x_PutHtml(s, name, shown) || (n >= kShownName && !x_Put(s, "...")) || !x_Put(s, suffix) || !x_Put(s, "</A>"))
        return 0;
    // Padding counts what the reader sees plus 4 for "</A>"; entities and the href stay out of it,
    // since they take no visible room. For "docs" with suffix "/" that is 4 + 0 + 1 + 4 = 9, so 20
    // spaces follow and the visible column is 25 wide, as in the heading line.
    return x_Pad(s, shown + (n >= kShownName ? 3 : 0) + strlen(suffix) + 4, width);
}
}  // namespace

// Must come before the first append, and each string set up here needs x_GrowingString_Dispose at
// the end.
int x_GrowingString_Init(GrowingString *s)
{
    s->text = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 256, nullptr, WXMM_COMMENT));
    s->text[0] = '\0';
    s->length = 0;
    s->capacity = 256;
    return 1;
}

// Keeps length below capacity so that the terminator always fits. The text must not lie inside the
// string's own buffer, because growing frees that buffer before the new text is copied.
int x_GrowingString_Append(GrowingString *s, const char *text, uint32_t n)
{
    // A null text marks a disposed string, so after one failure all later appends fail too.
    if (!s->text) return 0;
    // The sum is taken in 64 bits so it can't wrap. With length 250 and capacity 256, adding 6
    // bytes already grows the buffer to 512, because the terminator needs a place of its own.
    if (static_cast<uint64_t>(s->length) + n >= static_cast<uint64_t>(s->capacity)) {
        uint64_t cap = static_cast<uint64_t>(s->capacity);
        while (static_cast<uint64_t>(s->length) + n >= cap) cap *= 2;
        // Growth ends at 1 GiB, which also keeps the capacity within int32_t. The string is
        // disposed here, so the caller loses what it had gathered.
        if (cap > 0x40000000u) {
            x_GrowingString_Dispose(s);
            return 0;
        }
        char *grown = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
        memcpy(grown, s->text, static_cast<size_t>(s->length) + 1);
        wxmmFreeF(s->text, WXMM_COMMENT);
        s->text = grown;
        s->capacity = static_cast<int32_t>(cap);
    }
    memcpy(s->text + s->length, text, n);
    s->length += static_cast<int32_t>(n);
    s->text[s->length] = '\0';
    return 1;
}

// May be called again on a string that an append has already disposed. The struct itself stays
// with its owner.
void x_GrowingString_Dispose(GrowingString *s)
{
    if (s->text) wxmmFreeF(s->text, WXMM_COMMENT);
    s->text = nullptr;
    s->length = s->capacity = 0;
}

// Appends one line for each subdirectory, in the order of Scan_CompareDirNames. The children are
// walked twice, first to size the array and then to fill it, so the directory tables must not
// change in between; the draft task holds the tree's read lock throughout.
int x_DirList_New(uint32_t dir, GrowingString *s)
{
    const DirScan *d = Scan_GetDirScanPtr(dir);
    uint32_t n = 0;
    for (int32_t c = d->firstChild; c >= 0; c = padsDirs[c].nextSibling)
        if (padsDirs[c].flags & DirScanReal) ++n;
    // No subdirectories is a success with nothing appended.
    if (!n) return 1;
    auto *list = static_cast<uint32_t *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestArrayLen(n, sizeof(uint32_t)), nullptr,
                                                     WXMM_COMMENT));
    n = 0;
    for (int32_t c = d->firstChild; c >= 0; c = padsDirs[c].nextSibling)
        if (padsDirs[c].flags & DirScanReal) list[n++] = static_cast<uint32_t>(c);
    qsort(list, n, sizeof(uint32_t), Scan_CompareDirNames);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        char name[ScanMaxComponent + 2];
        char rest[160];
        // The dashes stand under the file lines' columns: the first after the 25 visible name
        // characters, the second 27 further on, where the last digit of a size falls.
        snprintf(rest, sizeof rest, "%1s%27s%3s%26s%11s%10s\r\n", "-", "-", "-", "-", "-", "    -");
        ok = Scan_GetName(name, list[i], sizeof name, 0, ScanNameDir) && x_PutNameColumn(s, name, "/", 29) && x_Put(s, rest);
    }
    wxmmFreeF(list, WXMM_COMMENT);
    return ok;
}

// Called by Tree_Traverse with the head of a chain of files. It follows next until index 0 and
// appends one line per file; 0 reports a failed append and keeps the page from being drafted.
int x_DirListVisit(uint32_t file, void *arg)
{
    auto *s = static_cast<GrowingString *>(arg);
    for (uint32_t f = file; f; f = pafsFiles[f].next) {
        const FileScan *r = Scan_GetFileScanPtr(f);
        if (!r || (r->flags & FileScanRemove)) continue;
        const time_t t = static_cast<time_t>(r->mtime);
        struct tm tm;
        // Times are shown in UTC. gmtime_r fills the local struct, so threads building listings at
        // the same time share no buffer.
        gmtime_r(&t, &tm);
        const char *kind = r->type == FileScanTypeCGI ? "unknown" : Type_GetName(Type_ListMime, r->type);
        const char *enc = Type_GetName(Type_ListEncoding, r->encoding);
        const char *lang = Type_GetName(Type_ListLanguage, r->language);
        const char *cs = Type_GetName(Type_ListCharset, r->charset);
        char when[32], rest[256];
        snprintf(when, sizeof when, "%02d-%s-%04d %02d:%02d", tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                 tm.tm_hour, tm.tm_min);
        snprintf(rest, sizeof rest, "%-18s%10d  %-26s%-11s%-10s%-15s\r\n", when, r->size, kind ? kind : "unknown",
                 enc ? enc : "none", lang ? lang : "unknown", cs ? cs : "unknown");
        if (!x_PutNameColumn(s, x_Name(r->name), "", 29) || !x_Put(s, rest)) return 0;
    }
    return 1;
}

int x_MakeDirListContent(Content *c, wxhtreqT *request, uint32_t dir)
{
    const wxtx *uri = request ? wxhtreqGetURI(request) : nullptr;
    if (!uri || !uri->ptr) return 0;
    size_t n = uri->len;
    // The search is bounded by the length, as the URI is not taken to be terminated. "/docs/?x=1"
    // is shown as "/docs/".
    const char *q = static_cast<const char *>(memchr(uri->ptr, '?', n));
    if (q) n = static_cast<size_t>(q - uri->ptr);
    const size_t shown = n >= kShownUri ? kShownUri : n;
    const char *more = n >= kShownUri ? "..." : "";
    // True when the first "/" after "/~" is also the last character. "/~ann/" qualifies (index 5
    // of 6 characters), "/~ann/docs/" does not. Such a top directory gets no "../" line.
    const int userTop = n > 2 && uri->ptr[0] == '/' && uri->ptr[1] == '~' &&
                        memchr(uri->ptr + 2, '/', n - 2) == uri->ptr + n - 1;
    GrowingString s;
    (void)x_GrowingString_Init(&s);
    char line[512];
    snprintf(line, sizeof line, "<b><u>%-25s%-18s%10s%11s%25s%11s  %8s</u></b>\r\n", "Name", "Last Modified", "Size",
             "MIME Type", "Encoding", "Language", "Charset   ");
    int ok = x_Put(&s, "<HTML><HEAD><TITLE>Directory Listing ") && x_PutHtml(&s, uri->ptr, shown) && x_Put(&s, more) &&
             x_Put(&s, " </TITLE></HEAD>\r\n<BODY><b>Directory Listing:    ") && x_PutHtml(&s, uri->ptr, shown) &&
             x_Put(&s, more) && x_Put(&s, "</b>\r\n<PRE>") && x_Put(&s, line);
    if (ok && !userTop) {
        snprintf(line, sizeof line, "<A href=\"%s\">%s</A>%23s%27s%3s%26s%11s%10s\r\n", "../", "../", "-", "-", "-", "-",
                 "-", "-");
        ok = x_Put(&s, line);
    }
    // Subdirectories are listed before the files. ok stops the chain at the first failure, so
    // nothing is appended after it.
    ok = ok && x_DirList_New(dir, &s) && Tree_Traverse(Scan_GetDirScanPtr(dir)->files, x_DirListVisit, &s) &&
         x_Put(&s, "</PRE></BODY></HTML>\r\n");
    // A page that could not be built is not drafted.
    if (ok) (void)Content_CreateRaw(c, request, 200, "OK", s.text);
    x_GrowingString_Dispose(&s);
    return 1;
}

}  // namespace marlposta
