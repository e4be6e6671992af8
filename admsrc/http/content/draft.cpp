// Static document drafting: the request path into candidates of the
// document tree, the choice among them, the status, headers, conditional
// answers and byte ranges of the chosen document; and the ranges' parsing,
// resolution and multipart parts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dispatcher/admdispatch.h"
#include "frontend/accept/accept.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/scan_int.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace marlposta {

// kMultipartType repeats this text, and the part headers and the trailer are built from it. The
// two must stay equal, or clients can't find the parts announced in the Content-Type header.
const char kContentBoundary[] = "Hsder47jdejtQZH0yemYedh6bsZXg67ifmdbUQU9fCOoz";

namespace {
enum : uint32_t { kMaxCandidates = 128, kRangeGrowth = 10 };
const char kMultipartType[] = "multipart/x-byteranges; boundary=Hsder47jdejtQZH0yemYedh6bsZXg67ifmdbUQU9fCOoz";

// ---- Request details ------------------------------------------------------------

// The value of the first header of the name into buf (cut to its size),
// 0 when the request has none.
int x_HeaderText(wxhtreqT *req, const char *name, char *buf, uint32_t size)
{
    // A header that is present but has no text gives 1 and an empty buf, so the result tells
    // presence and buf tells content. size must be at least 1 for the terminator.
    wxhthdrItemT *h = wxhtreqFindFirstHeaderByName(req, name);
    const wxtx *v = h ? wxhtreqGetHeaderValue(h) : nullptr;
    if (!v) return 0;
    uint32_t n = v->ptr ? v->len : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(buf, v->ptr, n);
    buf[n] = '\0';
    return 1;
}

// Compares length and bytes, so case counts: "get" is not "GET".
int x_MethodIs(wxhtreqT *req, const char *m)
{
    const wxtx *t = wxhtreqGetMethod(req);
    const size_t n = strlen(m);
    return t && t->ptr && t->len == n && memcmp(t->ptr, m, n) == 0;
}

// True for HTTP/1.1 and later. A request without a version counts as older, and so gets no entity
// tag handling.
int x_Above10(wxhtreqT *req)
{
    const wxhtvsnT *v = wxhtreqGetHttpVersion(req);
    return v && (v->major > 1 || (v->major == 1 && v->minor >= 1));
}

// Only records the status. Content_FinishFileContent_Async builds the page from it later.
void x_SetOutcome(ContentDraftOutcome *o, uint32_t code)
{
    o->kind = ContentOutcomeStandardPage;
    o->statusCode = static_cast<int32_t>(code);
}

int x_AddNumber(Content *c, const char *name, int64_t n)
{
    char t[32];
    snprintf(t, sizeof t, "%lld", static_cast<long long>(n));
    return Content_AddResponseHeader(c, name, t, ContentHeaderReplace);
}

int x_AddDate(Content *c, const char *name, int64_t t)
{
    char d[64];
    Util_FormatDate(d, t);
    return Content_AddResponseHeader(c, name, d, ContentHeaderReplace);
}

// The array comes from realloc, so it goes back with free and not with wxmmFreeF. Clearing
// byteRange as well makes the document go out whole. It may be called when there are no ranges.
void x_FreeRanges(Content *c)
{
    if (c->ranges) free(c->ranges);
    c->ranges = nullptr;
    c->rangeCount = 0;
    c->byteRange = 0;
}

// A range position: decimal digits with an optional minus sign; -2 for
// anything else.  Values past the 32-bit range read as the largest one.
int32_t x_RangeNumber(const char *s, const char *end)
{
    while (s < end && (*s == ' ' || *s == '\t')) ++s;
    while (end > s && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // Nothing between the blanks means that side was left out: "500-" reads as 500 and -1.
    if (s == end) return -1;
    int64_t v = 0;
    for (const char *p = s; p < end; ++p) {
        if (*p < '0' || *p > '9') return -2;
        // v stops growing once it reaches 0x7fffffff, so no number of digits can overflow the 64
        // bits. The characters after that are still checked for being digits.
        if (v < 0x7fffffff) v = v * 10 + (*p - '0');
    }
    return v > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(v);
}

// ---- Entity and conditional checks -----------------------------------------------

// If-Modified-Since: 304 when the document has not changed since (never
// for HEAD).
int x_SendNotModified(wxhtreqT *req, int64_t mtime)
{
    if (x_MethodIs(req, "HEAD")) return 0;
    char v[512];
    if (!x_HeaderText(req, "If-Modified-Since", v, sizeof v)) return 0;
    // A date that converts to 0, to a negative value or to 0x7fffffff is taken as unusable and the
    // document is sent. A document changed in the very second named counts as unchanged.
    const int64_t t = Util_MakeTime(v);
    return t > 0 && t != 0x7fffffff && t >= mtime;
}
}  // namespace

// If-Unmodified-Since: 412 when the document changed since.
int Content_SendModified(wxhtreqT *req, int64_t mtime)
{
    char v[512];
    if (!x_HeaderText(req, "If-Unmodified-Since", v, sizeof v) || !v[0]) return 0;
    // With a document time of 1000, a header date of 900 gives 1 and the caller answers 412, while
    // a date of 1000 gives 0. An unusable date is ignored as if the header were absent.
    const int64_t t = Util_MakeTime(v);
    return t > 0 && t != 0x7fffffff && t < mtime;
}

namespace {
// If-Range: whether the ranges stay.
int x_SendIfRange(wxhtreqT *req, const char *tag, int64_t mtime)
{
    char v[512];
    if (!x_HeaderText(req, "If-Range", v, sizeof v) || !v[0]) return 1;
    // A value that starts with a quote or W/ is an entity tag, anything else a date. A weak tag on
    // either side never matches, since weak equality doesn't promise the same bytes and the ranges
    // could come from another version. With no tag of our own, as for HTTP/1.0, the ranges go as
    // well.
    if (v[0] == '"' || (v[0] == 'W' && v[1] == '/')) {
        if (!tag || !tag[0] || v[0] == 'W' || (tag[0] == 'W' && tag[1] == '/')) return 0;
        return strcmp(v, tag) == 0;
    }
    // Unlike in the two date checks above, an unusable date here has an effect: the result is 0
    // and the caller sends the whole document.
    const int64_t t = Util_MakeTime(v);
    return t > 0 && t != 0x7fffffff && t >= mtime;
}

// The Vary header of the dimensions in which the candidates differ.
int x_CreateURI(Content *c, const uint8_t varies[4])
{
    // The order must match the arrays given to x_ComputeFileChoice in the draft task, because
    // varies is indexed in the same way. All four names with their separators take 56 characters,
    // well within v.
    static const char *const kNames[4] = {"Accept", "Accept-Language", "Accept-Charset", "Accept-Encoding"};
    char v[128];
    v[0] = '\0';
    for (int i = 0; i < 4; ++i) {
        if (!varies[i]) continue;
        if (v[0]) strcat(v, ", ");
        strcat(v, kNames[i]);
    }
    // When the candidates differ in nothing, no header is added and that counts as success.
    return !v[0] || Content_AddResponseHeader(c, "Vary", v, ContentHeaderReplace);
}

// Appends text to a growing page; 0 when it cannot grow.
int x_Append(GrowingString *s, const char *text) { return x_GrowingString_Append(s, text, static_cast<uint32_t>(strlen(text))); }

// The apostrophe is left as it is, so text from here belongs in element content or in attributes
// within double quotes, as the callers write them.
int x_AppendHtml(GrowingString *s, const char *text)
{
    for (const char *p = text; *p; ++p) {
        const char *r = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : *p == '"' ? "&quot;" : nullptr;
        if (r ? !x_Append(s, r) : !x_GrowingString_Append(s, p, 1)) return 0;
    }
    return 1;
}

// Gives none when the list has no name for the id, so the append functions never get a null
// pointer.
const char *x_TypeName(int list, int32_t id, const char *none)
{
    const char *n = Type_GetName(list, id);
    return n ? n : none;
}

// The 406 page listing the variants.
int x_Draft406(Content *c, FileScanMatch *m)
{
    GrowingString s;
    if (!x_GrowingString_Init(&s)) return 0;
    int ok = x_Append(&s, "<HTML><HEAD><TITLE>None Acceptable</TITLE></HEAD>\r\n<BODY>");
    // Every candidate is listed, numbered from 1. ok is tested on each round, so a string that
    // could not grow ends the loop.
    for (uint32_t i = 0; ok && i < m->count; ++i) {
        const FileScan *f = m->pool[i];
        char line[160];
        ok = x_Append(&s, "<P><A HREF=\"") && x_AppendHtml(&s, x_Name(f->name));
        snprintf(line, sizeof line, "\">Variant %u</A><BR>MIME Type: ", i + 1);
        ok = ok && x_Append(&s, line) && x_AppendHtml(&s, x_TypeName(Type_ListMime, f->type, "unknown")) &&
             x_Append(&s, "<br>\r\nCharacter set: ") && x_AppendHtml(&s, x_TypeName(Type_ListCharset, f->charset, "unknown")) &&
             x_Append(&s, "<BR>Language: ") && x_AppendHtml(&s, x_TypeName(Type_ListLanguage, f->language, "unknown")) &&
             x_Append(&s, "<BR>Encoding: ") && x_AppendHtml(&s, x_TypeName(Type_ListEncoding, f->encoding, "none")) &&
             x_Append(&s, "\r\n");
    }
    ok = ok && x_Append(&s, "</BODY></HTML>\r\n");
    ok = ok && Content_CreateRaw(c, nullptr, 406, "None Acceptable", s.text);
    // Disposed on success and failure alike; the caller turns a 0 result into a 500.
    x_GrowingString_Dispose(&s);
    return ok;
}

// A directory named without its "/": the client is sent to the name with
// it, the query kept.
int x_DraftDirRedirect(Params_Serv_HandleConn *conn, const char *urlPath)
{
    const char *q = strchr(urlPath, '?');
    const size_t n = q ? static_cast<size_t>(q - urlPath) : strlen(urlPath);
    // The two extra bytes are for the added "/" and the terminator. "/docs?x=1" has 9 characters,
    // so 11 bytes hold "/docs/?x=1" and its end.
    const size_t size = strlen(urlPath) + 2;
    char *loc = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    snprintf(loc, size, "%.*s/%s", static_cast<int>(n), urlPath, q ? q : "");
    GrowingString s;
    int ok = x_GrowingString_Init(&s) &&
             x_Append(&s, "<HTML><HEAD><TITLE>Moved Permanently</TITLE></HEAD>\r\n<BODY>This document was found at "
                          "the following\r\n<A HREF=\"") &&
             x_AppendHtml(&s, loc) && x_Append(&s, "\">location</A>.</BODY></HTML>\r\n");
    // The Location header is added only once the 301 has been drafted. If either step fails the
    // result is 0 and the caller records a 500.
    ok = ok && Content_DraftCustomError(conn, 301, "Moved Permanently", s.text) == 1 &&
         Content_AddResponseHeader(conn->content, "Location", loc, ContentHeaderReplace);
    x_GrowingString_Dispose(&s);
    wxmmFreeF(loc, WXMM_COMMENT);
    return ok;
}

// ---- The chosen document ------------------------------------------------------------

// Whether resolved ranges overlap: such a request would multiply the body.
int x_RangesOverlap(const Content *c)
{
    // Compares every pair, which stays cheap because x_HandleByteRange keeps no more than
    // ContentMaxRanges. It needs resolved ranges, as unresolved ones count as invalid and are
    // skipped.
    for (uint32_t i = 0; i < c->rangeCount; ++i) {
        if (!Content_IsValidByteRangeIdx(c, i)) continue;
        for (uint32_t j = i + 1; j < c->rangeCount; ++j) {
            if (!Content_IsValidByteRangeIdx(c, j)) continue;
            // Both ends are inclusive: 0-99 and 100-199 don't overlap, while 0-100 and 100-199
            // share byte 100.
            if (c->ranges[i].first <= c->ranges[j].last && c->ranges[j].first <= c->ranges[i].last) return 1;
        }
    }
    return 0;
}

// A reference that an error path gives back is returned once the tree's
// read lock is released (*releaseAfter).
void x_MakeSpecificFileContent_Async(uint32_t file, uint32_t extraOffset, const uint8_t varies[4],
                                     Params_Serv_HandleConn *conn, Content *c, wxhtreqT *req, ContentDraftOutcome *o,
                                     uint32_t *releaseAfter)
{
    const int32_t type = Scan_GetMimeType(file);
    if (type == FileScanTypeCGI) {
        c->cgi = 1;
        // Programs take GET and POST, whereas documents further down take GET and HEAD.
        if (!x_MethodIs(req, "GET") && !x_MethodIs(req, "POST")) return x_SetOutcome(o, 405);
        char path[2048];
        if (!Scan_GetName(path, file, sizeof path, 1, ScanNameFile)) return;
        const size_t n = strlen(path);
        // Comes from malloc because Content_FinishFileContent_Async releases it with free after
        // running the program. Until then the outcome owns it.
        o->scriptPath = static_cast<char *>(malloc(n + 1));
        if (!o->scriptPath) return x_SetOutcome(o, 500);
        memcpy(o->scriptPath, path, n + 1);
        o->kind = ContentOutcomeRunCGI;
        o->extraPathOffset = static_cast<int32_t>(extraOffset);
        o->standardCGI = 1;
        return;
    }
    if (!x_MethodIs(req, "GET") && !x_MethodIs(req, "HEAD")) return x_SetOutcome(o, 405);
    // Ranges are parsed before the document's data is fetched, so these two error returns have no
    // reference to give back.
    const int rr = x_HandleByteRange(req, c);
    if (rr == ContentRangeMalformed) return x_SetOutcome(o, 400);
    if (rr == ContentRangeNoMemory) return x_SetOutcome(o, 500);
    time_t mtime = 0;
    uint32_t length = 0;
    int32_t language, charset, encoding, error = 0;
    // From here on a reference to the file's data is held. Every later exit must either set
    // *releaseAfter or keep the data as the content's body.
    const char *data = Scan_GetFileData(file, &mtime, &length, &language, &charset, &encoding, &error);
    if (!data) {
        x_FreeRanges(c);
        // Only error -2 is answered as 404; any other failure to get the data is a 500.
        return x_SetOutcome(o, error == -2 ? 404 : 500);
    }
    char tag[48];
    tag[0] = '\0';
    const int above10 = x_Above10(req);
    // Older clients get no tag. The empty tag then also leaves out the ETag header and makes a tag
    // in If-Range fail.
    if (above10) (void)Scan_ComputeEntityTag(tag, file);
    if (tag[0]) {
        // A 304 carries the tag the client validated with.
        const size_t n = strlen(tag);
        c->entityTag = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
        memcpy(c->entityTag, tag, n + 1);
    }
    // The common way out after the data was fetched: it drops the ranges, hands the reference back
    // through *releaseAfter and records the status. Before body is set there is nothing else to
    // undo.
    auto fail = [&](uint32_t code) {
        x_FreeRanges(c);
        *releaseAfter = file;
        x_SetOutcome(o, code);
    };
    // Preconditions come before ranges: If-Match, If-Unmodified-Since,
    // If-None-Match, If-Modified-Since.
    const int strong = c->byteRange || !x_MethodIs(req, "GET");
    uint32_t status = 0;
    char v[8];
    // v is tiny because only the presence of the headers matters here; Content_EntityTagsMatch
    // gets the request itself.
    const int hasMatch = above10 && x_HeaderText(req, "If-Match", v, sizeof v);
    const int hasNoneMatch = above10 && x_HeaderText(req, "If-None-Match", v, sizeof v);
    if (above10 && (hasMatch || hasNoneMatch) && !Content_EntityTagsMatch(req, tag, strong, &status)) {
        // A failed If-Match is always 412. With If-None-Match alone, the status set by the
        // comparison decides between 412 and 304.
        if (hasMatch || status == 412) return fail(412);
        return fail(304);
    }
    // Each date header counts only when its tag counterpart is absent, since a tag is the more
    // exact test. For HTTP/1.0 both flags are 0, so the dates are what is checked.
    if (!hasMatch && Content_SendModified(req, mtime)) return fail(412);
    if (!hasNoneMatch && x_SendNotModified(req, mtime)) return fail(304);
    if (c->byteRange && !x_SendIfRange(req, tag, mtime)) x_FreeRanges(c);
    // The body points at the data from Scan_GetFileData and is not copied, so the reference must
    // last as long as the body is used. Body and length have to be set before the ranges are
    // resolved against them.
    c->body = const_cast<char *>(data);
    c->bodyLength = length;
    uint32_t valid = 0;
    if (c->byteRange) {
        Content_ResolveByteRanges(c);
        for (uint32_t i = 0; i < c->rangeCount; ++i) valid += Content_IsValidByteRangeIdx(c, i) ? 1 : 0;
        // Overlapping ranges are dropped rather than refused. x_FreeRanges clears byteRange, so
        // the test below doesn't answer 416 and the document goes out whole with 200.
        if (valid && x_RangesOverlap(c)) {
            x_FreeRanges(c);
            valid = 0;
        }
    }
    if (c->byteRange && !valid) {
        // Nothing of the document lies in the ranges asked for.
        c->body = nullptr;
        c->bodyLength = 0;
        x_FreeRanges(c);
        *releaseAfter = file;
        char cr[48];
        snprintf(cr, sizeof cr, "bytes */%u", length);
        if (!Content_CreateRaw(c, req, 416, "Requested Range Not Satisfiable", nullptr) ||
            !Content_AddResponseHeader(c, "Content-Range", cr, ContentHeaderReplace))
            x_SetOutcome(o, 500);
        return;
    }
    // Any response from before is removed first, so its headers can't mix with the new ones.
    Content_DeleteResponse(c);
    int ok = Content_NewResponse(c);
    ok = ok && x_CreateCommonHeaders(c, 0, 0, c->responseTime) && x_AddDate(c, "Last-Modified", mtime) &&
         x_CreateURI(c, varies) && Content_AddResponseHeader(c, "Accept-Ranges", "bytes", ContentHeaderReplace) &&
         (!tag[0] || Content_AddResponseHeader(c, "ETag", tag, ContentHeaderReplace));
    if (ok && !c->byteRange) {
        Content_SetHTTPStatus(c, 200, "OK");
        ok = x_AddNumber(c, "Content-Length", length) && x_AddContentHeaders(c, type, language, charset, encoding);
    } else if (ok && c->rangeCount == 1) {
        const ContentByteRange &r = c->ranges[0];
        char cr[64];
        // For bytes 500 to 999 of a document of 10000 this gives "bytes 500-999/10000", and the
        // Content-Length is 999 - 500 + 1 = 500.
        snprintf(cr, sizeof cr, "bytes %d-%d/%u", r.first, r.last, length);
        Content_SetHTTPStatus(c, 206, "Partial Content");
        ok = x_AddContentHeaders(c, type, language, charset, encoding) &&
             Content_AddResponseHeader(c, "Content-Range", cr, ContentHeaderReplace) &&
             x_AddNumber(c, "Content-Length", static_cast<int64_t>(r.last) - r.first + 1);
    } else if (ok) {
        Content_SetHTTPStatus(c, 206, "Partial Content");
        // The document's own type and its range positions are left to the part headers from
        // Content_BuildMultipartHeader. No Content-Length is set here.
        ok = Content_AddResponseHeader(c, "Content-Type", kMultipartType, ContentHeaderReplace);
    }
    if (!ok) {
        // The body is taken back before the reference is given up, so the content doesn't keep
        // pointing at data that may go away.
        c->body = nullptr;
        c->bodyLength = 0;
        return fail(500);
    }
    // Success leaves *releaseAfter alone: the reference stays with the content, and fileIndex
    // records which file it belongs to.
    c->fileIndex = file;
    c->kind = ContentKindFile;
    c->source = ContentSourceDocument;
    c->lastModified = mtime;
    c->flags = 0;
    c->mimeType = type;
    c->language = language;
    c->charset = charset;
    c->encoding = encoding;
    char path[ScanMaxPath];
    // If the name does not fit, filePath is simply not set; the draft stands without it.
    if (Scan_GetName(path, file, sizeof path, 1, ScanNameFile)) {
        const size_t n = strlen(path);
        c->filePath = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(n + 1), nullptr, WXMM_COMMENT));
        memcpy(c->filePath, path, n + 1);
    }
    c->status = ContentStatusDrafted;
    conn->responseMime = type;
    conn->responseLanguage = language;
    conn->responseEncoding = encoding;
}

// The path into candidates: their number, or 0 when the outcome is
// decided (drafted, or a status page).
uint32_t x_DraftFileContent(ContentDraftTask *t, FileScanMatch *m, char *path, uint32_t *extraOffset, uint32_t *dir)
{
    ContentDraftOutcome *o = t->outcome;
    const char *url = t->urlPath;
    const size_t n = url ? strlen(url) : 0;
    // The path must begin with "/". The length limit matches the caller's buffer of sizeofRealFile
    // + 1 bytes, so the copy with its terminator fits exactly at the limit.
    if (!n || url[0] != '/' || n > sizeofRealFile) {
        x_SetOutcome(o, 400);
        return 0;
    }
    // The port's path prefix is "/": the path stays as it is.
    memcpy(path, url, n + 1);
    int listing = 0;
    const char *q = strchr(path, '?');
    const size_t upto = q ? static_cast<size_t>(q - path) : n;
    // The character tested is the one before any query. Only such a path gets the index file's
    // name, and only such a path can end in a listing.
    if (upto && path[upto - 1] == '/') {
        const size_t k = strlen(g_ContentInfo.indexFile);
        if (upto + k + 1 > sizeofRealFile) {
            x_SetOutcome(o, 400);
            return 0;
        }
        // The name and its terminator are written over the query, so with an index file called
        // "index.html" the path "/docs/?x=1" becomes "/docs/index.html".
        memcpy(path + upto, g_ContentInfo.indexFile, k + 1);
        listing = g_ContentInfo.dirIndexing;
    }
    ScanProtection prot;
    uint32_t count = 0;
    // Besides the result code, this yields the candidates in the pool, the directory for a listing
    // and the offset at which extra path begins.
    const int32_t rc = Scan_FindMatches(path, &prot, m, dir, kMaxCandidates, extraOffset, &count, listing);
    switch (rc) {
    case ScanOK: return count;
    case ScanListing: (void)x_MakeDirListContent(t->content, t->request, *dir); return 0;
    case ScanNotFound: x_SetOutcome(o, 404); return 0;
    case ScanBadPath: x_SetOutcome(o, 400); return 0;
    case ScanDirectory:
        // The redirect is built from url and not from path, so it repeats exactly what the client
        // asked for, query included.
        if (!x_DraftDirRedirect(t->conn, url)) x_SetOutcome(o, 500);
        return 0;
    default: x_SetOutcome(o, 500); return 0;
    }
}
}  // namespace

// ---- The task ---------------------------------------------------------------------------

int Content_DraftFileContent_Async(Content *content, wxhtreqT *request, const char *urlPath,
                                   Params_Serv_HandleConn *conn, ContentDraftOutcome *outcome)
{
    auto *t = static_cast<ContentDraftTask *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(ContentDraftTask)), &initValZero_wxmmg, WXMM_COMMENT));
    // The task keeps these pointers and copies nothing behind them, so the request, the content,
    // the connection, the path and the outcome must all live until the task has run.
    t->request = request;
    t->content = content;
    t->conn = conn;
    t->urlPath = urlPath;
    t->outcome = outcome;
    // File reading never blocks this thread: a document held in memory is
    // drafted here, where the Dispatch thread's wake-up and the switches to
    // and from it would cost more than the draft itself.
    if (Scan_IsDocumentHeld(urlPath)) return Content_DraftFileContent_thread(t, 0);
    (void)Dispatch_QueueTask_Async(Content_DraftFileContent_thread, t);
    // The result does not tell how the draft went; that is read from the outcome.
    return 1;
}

// Runs either directly from Content_DraftFileContent_Async or as a queued task. The order of
// locking, matching, choosing, drafting, unlocking and releasing matters, as the steps below
// explain.
int Content_DraftFileContent_thread(void *task, int onDispatcher)
{
    auto *t = static_cast<ContentDraftTask *>(task);
    Content *c = t->content;
    ContentDraftOutcome *o = t->outcome;
    // Without an initialized tree no document can be found, so the answer is 404 and no lock is
    // taken.
    if (!bInitialized) {
        x_SetOutcome(o, 404);
    } else {
        char *path = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(sizeofRealFile + 1), nullptr,
                                                     WXMM_COMMENT));
        // The read lock is held from matching until the draft is finished, because the pool points
        // at tree entries and the chosen index has meaning only while the tree stays as it is.
        x_Shared();
        FileScanMatch *m = FileScanMatch_Get();
        uint32_t extra = 0, dir = 0, releaseAfter = 0;
        const uint32_t count = x_DraftFileContent(t, m, path, &extra, &dir);
        if (count) {
            FileScan *first = m->pool[0];
            uint8_t varies[4] = {0, 0, 0, 0};
            int32_t chosen = 0;
            // When the first candidate is a program it is taken without negotiation.
            if (first->type == FileScanTypeCGI) {
                chosen = 0;
            } else if (extra && path[extra] == '/') {
                // -2 marks an answer that is already decided, so the drafting step below is
                // skipped. Only a value of 0 or more selects a candidate.
                chosen = -2;
                x_SetOutcome(o, 403);
            } else {
                // Type, language, charset and encoding, in the same order as the header names in
                // x_CreateURI.
                AcceptArray arrays[4] = {c->mimePrefs, c->langPrefs, c->charsetPrefs, c->encodingPrefs};
                uint8_t single = 0;
                chosen = x_ComputeFileChoice(arrays, t->request, m->pool, count, varies, &single);
                // The one variant whose type and language suit is sent even in
                // a charset not asked for, but never in a content coding the
                // client did not name: it could not read it.
                if (chosen < 0 && single && m->pool[0]->encoding == Type_IdNone) chosen = 0;
                if (chosen < 0) {
                    chosen = -2;
                    if (!x_Draft406(c, m)) x_SetOutcome(o, 500);
                }
            }
            if (chosen >= 0) {
                // The program's path information starts where the URL
                // goes on after the document's name.
                const uint32_t offset = extra ? extra + 1 : 0;
                x_MakeSpecificFileContent_Async(m->pool[chosen]->index, offset, varies, t->conn, c, t->request, o,
                                                &releaseAfter);
            }
        }
        FileScanMatch_Return(m);
        x_Unlock();
        // Done only after x_Unlock. 0 means that there is nothing to give back, either because the
        // draft succeeded or because no data was fetched.
        if (releaseAfter) Scan_ReleaseFileData(releaseAfter);
        wxmmFreeF(path, WXMM_COMMENT);
    }
    // On a direct call the task is freed here. When it runs on the dispatcher it is left alone, so
    // it must not be freed at this point.
    if (!onDispatcher) wxmmFreeF(t, WXMM_COMMENT);
    return 1;
}

// The step after the draft: it acts on what the draft left in the outcome, by running the program
// or building the status page. A document already drafted needs nothing more and falls to the
// default, which returns 0 with *started at 0.
int Content_FinishFileContent_Async(Params_Serv_HandleConn *conn, ContentDraftOutcome *o, void *fiberData, int *started)
{
    *started = 0;
    switch (o->kind) {
    case ContentOutcomeRunCGI: {
        const int rc = CGI_DoCGIScript_Async(o->extraPathOffset, o->scriptPath, conn, o->standardCGI,
                                             conn->sslKind == 2, o, fiberData);
        // The path is of no use once the call has returned. Setting it to null keeps a later free
        // from hitting the same memory twice.
        free(o->scriptPath);
        o->scriptPath = nullptr;
        *started = rc;
        return rc;
    }
    case ContentOutcomeStandardPage: {
        Content *c = conn->content;
        const int ok = Content_DraftStandardError(c, static_cast<uint32_t>(o->statusCode), conn);
        // The tag was stored on the content during the draft, before the conditions were checked,
        // so it is at hand for a 304. It is added after the page is drafted, to the response that
        // now exists.
        if (ok && o->statusCode == 304 && c->entityTag)
            (void)Content_AddResponseHeader(c, "ETag", c->entityTag, ContentHeaderReplace);
        // Changing the kind keeps a second call from building the page again. This happens even
        // when the page could not be drafted.
        o->kind = ContentOutcomeDrafted;
        return ok;
    }
    default:
        return 0;
    }
}

// ---- Byte ranges ---------------------------------------------------------------------------

int x_HandleByteRange(wxhtreqT *req, Content *c)
{
    // Ranges left on the content from before are dropped first, so every early return leaves it
    // without ranges.
    x_FreeRanges(c);
    char v[4096];
    // Request-Range is read only when there is no Range header. No header at all is the normal
    // case and means the whole document.
    if (!x_HeaderText(req, "Range", v, sizeof v) && !x_HeaderText(req, "Request-Range", v, sizeof v)) return ContentRangeOK;
    const char *p = v;
    while (*p == ' ' || *p == '\t') ++p;
    const char *eq = strchr(p, '=');
    if (!eq) return ContentRangeMalformed;
    const char *unitEnd = eq;
    while (unitEnd > p && (unitEnd[-1] == ' ' || unitEnd[-1] == '\t')) --unitEnd;
    // An unknown unit is ignored, not refused. The length is checked as well, since comparing 5
    // characters alone would accept "bytesx".
    if (unitEnd - p != 5 || Str_strnicmp(p, "bytes", 5) != 0) return ContentRangeOK;
    uint32_t space = 0, count = 0;
    ContentByteRange *ranges = nullptr;
    for (const char *s = eq + 1;;) {
        const char *end = strchr(s, ',');
        if (!end) end = s + strlen(s);
        // The first dash splits the two sides, so "-500" has an empty first side and means the
        // last 500 bytes. A second dash ends up in the right side, where x_RangeNumber rejects it.
        const char *dash = static_cast<const char *>(memchr(s, '-', static_cast<size_t>(end - s)));
        int32_t first = -1, last = -1;
        int keep = 1;
        if (!dash) {
            free(ranges);
            return ContentRangeMalformed;
        }
        first = x_RangeNumber(s, dash);
        last = x_RangeNumber(dash + 1, end);
        // One bad range spoils the whole header, and so does a lone "-", where both sides are
        // missing. A trailing comma fails earlier, as the empty piece after it has no dash.
        if (first == -2 || last == -2 || (first == -1 && last == -1)) {
            free(ranges);
            return ContentRangeMalformed;
        }
        // A reversed range such as "9-5" is only left out and the others stay. If none is left,
        // the document is sent whole.
        if (first >= 0 && last >= 0 && static_cast<uint32_t>(last) < static_cast<uint32_t>(first)) keep = 0;
        if (keep) {
            // Keeps a free slot for the end mark. With space 10 and count 9 the array grows to 20
            // first, because entries 9 and 10 are about to be written.
            if (count + 1 >= space) {
                auto *grown = static_cast<ContentByteRange *>(realloc(ranges, (space + kRangeGrowth) * sizeof *ranges));
                if (!grown) {
                    // A failed realloc leaves the old array in place, so it still has to be freed.
                    free(ranges);
                    return ContentRangeNoMemory;
                }
                ranges = grown;
                space += kRangeGrowth;
            }
            ranges[count++] = ContentByteRange{first, last, nullptr};
            // The end mark is written after each range and overwritten by the next, so the array
            // is closed at every moment. rangeCount does not include it.
            ranges[count] = ContentByteRange{-1, -1, reinterpret_cast<const char *>(~uintptr_t{0})};
        }
        if (!*end) break;
        s = end + 1;
    }
    // Many ranges in one request are answered with the whole document.
    if (!count || count > ContentMaxRanges) {
        free(ranges);
        return ContentRangeOK;
    }
    // The content owns the array from here, and x_FreeRanges releases it.
    c->ranges = ranges;
    c->rangeCount = count;
    c->byteRange = 1;
    return ContentRangeOK;
}

// Turns the positions as the client wrote them into real inclusive offsets and pointers. body and
// bodyLength must be set before. Calling it twice does no harm: resolved ranges are skipped, and
// unsatisfiable ones come out the same again.
void Content_ResolveByteRanges(Content *c)
{
    const uint32_t length = c->bodyLength;
    for (uint32_t i = 0; i < c->rangeCount; ++i) {
        ContentByteRange &r = c->ranges[i];
        if (r.start) continue;   // resolved before
        // A suffix range counts from the end. For 1000 bytes, "-500" becomes 500-999 and "-1500"
        // becomes 0-999. "-0" gives first 1000 and last 999 and is rejected below.
        if (r.first == -1 && r.last >= 0) {
            const uint32_t n = static_cast<uint32_t>(r.last);
            r.first = n >= length ? 0 : static_cast<int32_t>(length - n);
            r.last = static_cast<int32_t>(length) - 1;
        } else if (r.last == -1 || static_cast<uint32_t>(r.last) >= length) {
            r.last = static_cast<int32_t>(length) - 1;
        }
        // Catches empty documents and ranges that start past the end. With 1000 bytes, "2000-2100"
        // has had its end moved to 999, so first is now greater than last. The entry keeps its
        // place but is marked invalid.
        if (length == 0 || r.first < 0 || r.last < 0 || static_cast<uint32_t>(r.first) > static_cast<uint32_t>(r.last)) {
            r.first = r.last = -1;
            r.start = nullptr;
            continue;
        }
        r.start = c->body + r.first;
    }
}

// Null for an index out of bounds as well as for a range that is unresolved or can't be satisfied.
const char *Content_GetRangeBodyPtr(const Content *c, uint32_t n) { return n < c->rangeCount ? c->ranges[n].start : nullptr; }

uint32_t Content_GetRangeBodyLength(const Content *c, uint32_t n)
{
    if (!Content_IsValidByteRangeIdx(c, n)) return 0;
    // Both ends are inclusive, hence the 1: the range 0-0 is one byte long.
    return static_cast<uint32_t>(c->ranges[n].last - c->ranges[n].first + 1);
}

bool Content_IsValidByteRangeIdx(const Content *c, uint32_t n)
{
    // The start pointer is part of the test, so no range is valid until Content_ResolveByteRanges
    // has run.
    return n < c->rangeCount && c->ranges[n].first != -1 && c->ranges[n].last != -1 && c->ranges[n].start;
}

// Builds the header of the part that conn->rangeIndex selects and stores it in the content's
// header. The old header is deleted first, so after a result of 0 there is none.
int Content_BuildMultipartHeader(Params_Serv_HandleConn *conn)
{
    Content *c = conn->content;
    Content_DeleteHeader(c);
    const uint32_t n = conn->rangeIndex;
    if (!Content_IsValidByteRangeIdx(c, n)) return 0;
    char text[1024];
    // The leading line break ends the body of the part before, so the boundary begins on a line of
    // its own.
    int len = snprintf(text, sizeof text, "\r\n--%s\r\n", kContentBoundary);
    const char *mime = Type_GetName(Type_ListMime, c->mimeType);
    const char *cs = Type_GetName(Type_ListCharset, c->charset);
    // The charset is left out when it is unknown or equals one of the two configured defaults.
    const int plainCharset = !cs || c->charset == g_ContentInfo.defaultCharsets[0] ||
                             c->charset == g_ContentInfo.defaultCharsets[1];
    if (mime && plainCharset) len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "Content-Type: %s\r\n", mime);
    else if (mime) len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "Content-Type: %s; charset= %s\r\n", mime, cs);
    if (const char *e = Type_GetName(Type_ListEncoding, c->encoding))
        len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "Content-Encoding: %s\r\n", e);
    if (const char *l = Type_GetName(Type_ListLanguage, c->language))
        len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "Content-Language: %s\r\n", l);
    len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "Content-Range: bytes %d-%d/%u\r\n\r\n",
                    c->ranges[n].first, c->ranges[n].last, c->bodyLength);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof text) return 0;
    // The copy includes the terminator, while headerLength leaves it out.
    c->header = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, len + 1, nullptr, WXMM_COMMENT));
    memcpy(c->header, text, static_cast<size_t>(len) + 1);
    c->headerLength = static_cast<uint32_t>(len);
    return 1;
}

// Replaces the last part's header with the closing boundary, marked by the "--" behind it. The
// text takes 53 characters, so 64 bytes are enough; a boundary longer than 55 characters would
// need a larger buffer.
int Content_BuildMultipartTrailer(Content *c)
{
    Content_DeleteHeader(c);
    c->header = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, 64, nullptr, WXMM_COMMENT));
    c->headerLength = static_cast<uint32_t>(snprintf(c->header, 64, "\r\n--%s--\r\n", kContentBoundary));
    return 1;
}

}  // namespace marlposta
