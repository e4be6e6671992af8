// The Content record, the document server's settings and common headers,
// and the generated pages.
#include "http/content/content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/admcfg.h"
#include "http/admhttp.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace marlposta {

// Builds and owns the response record of one request: status, headers, serialized head and body.
// Content_New makes the record with an empty 200 response; the drafting functions then fill in
// headers first and the body last, and Content_FinalizeHeader turns the header list into the text
// that the header getters return. The kind field decides who owns the body, so the code that frees
// or replaces a body depends on it. Shared by all requests are the settings that Content_Configure
// fills and a mutex-guarded free list of match lists, which exists between Content_Init and
// Content_CleanUp.
ContentInfoT g_ContentInfo;
uint32_t     sizeofRealFile = 8190 + 513;
const char   kContentServerName[] = "Tavrin-Marlpost";
const char   kContentRelease[] = "R4 (4.2.1.6)";

namespace {
// Wraps the string without copying it, so the result is good only as long as the source; null
// gives length 0.
wxtx x_Tx(const char *s) { return wxtx{s ? static_cast<uint32_t>(strlen(s)) : 0, const_cast<char *>(s)}; }

// Copies n bytes and adds a terminator, so the source need not be terminated and may be null when
// n is 0. The caller frees the copy with wxmmFreeF.
char *x_Dup(const char *s, uint32_t n)
{
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (n) memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Frees the body only when the record owns it; a document's body pointer is just dropped. It has
// to run while kind still describes the old body, so callers change kind afterwards.
void x_FreeBody(Content *c)
{
    if (c->kind == ContentKindOwned && c->body) wxmmFreeF(c->body, WXMM_COMMENT);
    c->body = nullptr;
    c->bodyLength = 0;
}

// Disables every header of the name (the list keeps the items).
int x_RemoveByName(wxhtresT *res, const char *name)
{
    if (!res) return 0;
    const wxtx n = x_Tx(name);
    // Each search resumes from the item just found, so duplicates of the name are disabled as
    // well.
    for (wxhthdrItemT *it = wxhthdrFindItemByName(&res->headers, nullptr, &n, 0); it;
         it = wxhthdrFindItemByName(&res->headers, it, &n, 0))
        it->flags |= WXHT_ITEM_DISABLED;
    return 1;
}

// The answer Content_DraftCustomError gives a code: reason and body.
struct x_StdPage {
    uint32_t    code;
    const char *reason;
    // Null for a code that is answered without a page.
    const char *body;
};
#define X_PAGE(t, b) "<HTML><HEAD><TITLE>" t "</TITLE></HEAD>\r\n<BODY>" b "</BODY></HTML>\r\n"
// The bodies are complete HTML pages, sent as they stand. Codes 304, 508 and 510 have a reason but
// no page.
const x_StdPage kPages[] = {
    {204, "No Response", X_PAGE("No Response", "There is no content associated with this URL.")},
    {304, "Not Modified", nullptr},
    {400, "Bad Request", X_PAGE("Bad Request", "The request had invalid syntax.")},
    {401, "Unauthorized", X_PAGE("Unauthorized", "This document is protected.  You must send\r\nthe proper authorization "
                                                 "information to access it.")},
    {402, "Payment Required", X_PAGE("Payment Required", "This document requires payment.  You must\r\nsend the "
                                                          "appropriate payment information to access it.")},
    {403, "Forbidden", X_PAGE("Forbidden", "You are forbidden from accessing this URL\r\nwith the requested method.  "
                                           "There is no way\r\nfor you to gain access.")},
    {404, "Not Found", X_PAGE("Not Found", "The requested URL was not found.")},
    {405, "Method Not Allowed", X_PAGE("Method Not Allowed", "The requested access method is not allowed for that object.")},
    {406, "None Acceptable", X_PAGE("None Acceptable", "The server cannot satisfy all of the restrictions specified in the "
                                                       "request.")},
    {409, "Conflict", X_PAGE("Conflict", "The request could not be completed\r\ndue to a conflict with the current state "
                                         "of the resource.")},
    {412, "Precondition Failed", X_PAGE("Precondition Failed", "One or more preconditions specified in the request failed.")},
    {413, "Request Entity Too Large", X_PAGE("Request Entity Too Large", "The entity body in this request is too large.")},
    {500, "Internal Error", X_PAGE("Internal Error", "The server had an internal error and\r\ncould not process the "
                                                     "request.")},
    {501, "Not Implemented", X_PAGE("Not Implemented", "The server does not support the features\r\nnecessary to "
                                                       "satisfy the request.")},
    {503, "Service Unavailable", X_PAGE("Service Unavailable", "The server is busy and cannot currently\r\nprocess the "
                                                               "request.  Please try again later.")},
    {506, "ESI Processing Exception", X_PAGE("ESI Processing Exception", "The page caused an ESI processing exception.\r\n")},
    {507, "Unimplemented ESI feature", X_PAGE("Unsupported ESI feature", "Some ESI features on this page are not "
                                                                         "supported.\r\n")},
    {508, "ICC Message", nullptr},
    {509, "Redundant invalidation propagation",
     X_PAGE("Redundant invalidation propagation", "This invalidation message is redundant, \r\nhas been processed "
                                                   "already. \r\n")},
    {510, "Bad Config", nullptr},
};
#undef X_PAGE

// Returns null for a code that is not in the table; the caller must then bring its own reason and
// body.
const x_StdPage *x_FindPage(uint32_t code)
{
    for (const x_StdPage &p : kPages)
        if (p.code == code) return &p;
    return nullptr;
}

// The owned body of a draft, copied.
void x_SetOwnedBody(Content *c, const char *body, uint32_t source)
{
    // Comes before kind is changed, because x_FreeBody looks at the old kind. For the same reason
    // the new text must not be the record's current owned body: it would be freed before it is
    // copied.
    x_FreeBody(c);
    c->kind = body ? ContentKindOwned : ContentKindNoBody;
    if (body) {
        c->bodyLength = static_cast<uint32_t>(strlen(body));
        c->body = x_Dup(body, c->bodyLength);
    }
    c->source = source;
    // What described an earlier document (date, flags, path) must not linger on a generated body.
    c->lastModified = 0;
    c->flags = 0;
    if (c->filePath) wxmmFreeF(c->filePath, WXMM_COMMENT);
    c->filePath = nullptr;
    c->status = ContentStatusDrafted;
}

int x_SetLength(Content *c, uint32_t n)
{
    // The largest 32-bit length, 4294967295, takes 10 digits and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%u", n);
    return Content_AddResponseHeader(c, "Content-Length", text, ContentHeaderReplace);
}
}  // namespace

// ---- The record ----------------------------------------------------------

Content *Content_New(int32_t iccKind, wxmmCtx *memCtx)
{
    // The context is borrowed: the response is created from it, so it must outlive the record.
    if (!memCtx) return nullptr;
    auto *c = static_cast<Content *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(Content)), &initValZero_wxmmg, WXMM_COMMENT));
    c->iccKind = iccKind;
    c->memCtx = memCtx;
    c->mimeType = c->language = c->charset = c->encoding = Type_IdNone;
    // The chain stops at the first failure, and Content_Delete then takes back whatever was built
    // so far.
    if (!Content_NewResponse(c) ||
        !AcceptArray_Init(&c->mimePrefs, Type_GetNumberTypes(Type_ListMime), AcceptKindMime) ||
        !AcceptArray_Init(&c->langPrefs, Type_GetNumberTypes(Type_ListLanguage), AcceptKindLanguage) ||
        !AcceptArray_Init(&c->charsetPrefs, Type_GetNumberTypes(Type_ListCharset), AcceptKindCharset) ||
        !AcceptArray_Init(&c->encodingPrefs, Type_GetNumberTypes(Type_ListEncoding), AcceptKindEncoding)) {
        Content_Delete(c);
        return nullptr;
    }
    Content_SetHTTPStatus(c, 200, "OK");
    return c;
}

// Releases the record and what it owns; null is accepted. It also serves Content_New for a record
// that is only partly built, so each pointer is tested before it is freed.
void Content_Delete(Content *c)
{
    if (!c) return;
    if (c->filePath) wxmmFreeF(c->filePath, WXMM_COMMENT);
    Content_DeleteHeader(c);
    Content_DeleteResponse(c);
    // Released with free, unlike the other buffers here, so the array must come from the malloc
    // family.
    if (c->ranges) free(c->ranges);
    if (c->entityTag) wxmmFreeF(c->entityTag, WXMM_COMMENT);
    AcceptArray_Dispose(&c->mimePrefs);
    AcceptArray_Dispose(&c->langPrefs);
    AcceptArray_Dispose(&c->charsetPrefs);
    AcceptArray_Dispose(&c->encodingPrefs);
    // Document data belongs to the document tree: the reference goes back.
    if (c->kind == ContentKindFile && c->fileIndex) Scan_ReleaseFileData(c->fileIndex);
    // Reads kind once more, so kind must keep its value up to this point.
    x_FreeBody(c);
    wxmmFreeF(c, WXMM_COMMENT);
}

// Overwrites the pointer without freeing an earlier response. Callers delete the old one first or
// call this only when there is none.
int Content_NewResponse(Content *c)
{
    c->response = wxhtresNew(c->memCtx);
    return c->response != nullptr;
}

void Content_DeleteResponse(Content *c)
{
    if (c->response) wxhtresDelete(c->response);
    // Cleared so that a second delete does nothing and the other functions see that there is no
    // response.
    c->response = nullptr;
}

// Does nothing without a response. The reason may be null or empty, and either one clears the
// stored reason.
void Content_SetHTTPStatus(Content *c, uint32_t code, const char *reason)
{
    if (!c->response) return;
    const wxtx r = x_Tx(reason);
    wxhtresSetFields(c->response, nullptr, code, &r);
    // An empty reason is an empty reason, not the previous one.
    if (!reason || !*reason) c->response->reason = wxtx{0, nullptr};
}

// Returns 1 when the header was added, 0 without a response, a name or a value. An empty value is
// accepted; an empty name is not. Without ContentHeaderReplace the header joins others of the same
// name.
int Content_AddResponseHeader(Content *c, const char *name, const char *value, uint32_t flags)
{
    if (!c->response || !name || !*name || !value) return 0;
    // Must come before the add, or the new header would be disabled along with the old ones.
    if (flags & ContentHeaderReplace) x_RemoveByName(c->response, name);
    const wxtx n = x_Tx(name), v = x_Tx(value);
    return wxhthdrAddItemByName(&c->response->headers, &n, &v, nullptr) == wxhtOK;
}

int Content_RemoveHeader(Content *c, const char *name) { return x_RemoveByName(c->response, name); }

int Content_HeaderExists(Content *c, const char *name)
{
    if (!c->response || !name) return 0;
    const wxtx n = x_Tx(name);
    return wxhthdrFindItemByName(&c->response->headers, nullptr, &n, 0) != nullptr;
}

// Takes back the headers that a draft writes for itself, so that another source can supply its
// own. Other headers, such as those a caller added, stay.
void Content_DeleteCommonHeaders(Params_Serv_HandleConn *conn)
{
    Content *c = conn ? conn->content : nullptr;
    if (!c) return;
    for (const char *n : {"Date", "Allow", "Server", "Content-Type", "Content-Length"}) x_RemoveByName(c->response, n);
}

// Serializes the response into the record's header text and returns 1, or 0 without a response or
// when no text could be made. Headers added after this call do not show in the text until it is
// called again.
int Content_FinalizeHeader(Content *c, const char *extra, wxhtlclT *local)
{
    // Drops the text of an earlier call, so a failure below leaves no stale head behind.
    Content_DeleteHeader(c);
    if (!c->response) return 0;
    // Every answer may be framed by this server's own pages only, unless
    // it says more itself (the frame set: by none).
    if (!Content_HeaderExists(c, "X-Frame-Options")) (void)Content_AddResponseHeader(c, "X-Frame-Options", "SAMEORIGIN", 0);
    if (!Content_HeaderExists(c, "Content-Security-Policy"))
        (void)Content_AddResponseHeader(c, "Content-Security-Policy", "frame-ancestors 'self'", 0);
    uint32_t len = 0;
    // An empty extra is passed on as null.
    char *text = wxhtresToBuffer(pDefaultCtx_wxmmg, c->response, local, extra && *extra ? extra : nullptr, &len);
    if (!text) return 0;
    // The head is kept, like every other header text of the content, in
    // the default context.
    c->header = x_Dup(text, len);
    c->headerLength = len;
    wxmmFreeF(text, WXMM_COMMENT);
    return 1;
}

void Content_DeleteHeader(Content *c)
{
    if (c->header) wxmmFreeF(c->header, WXMM_COMMENT);
    c->header = nullptr;
    c->headerLength = 0;
}

const char *Content_GetBodyPointer(const Content *c) { return c->body; }
// A HEAD request reports no body to send, while the Content-Length header, set when the body was
// drafted, still gives the full size.
uint32_t    Content_GetBodyLength(const Content *c) { return c->head ? 0 : c->bodyLength; }
// Adds to the length instead of reducing it: bodyLength serves here as a running total of the
// bytes sent.
void        Content_SentBytes(Content *c, uint32_t n) { c->bodyLength += n; }
const char *Content_GetHeaderPointer(const Content *c) { return c->header; }
uint32_t    Content_GetHeaderLength(const Content *c) { return c->headerLength; }
uint32_t    Content_GetSource(const Content *c) { return c->source; }
time_t      Content_GetLastMod(const Content *c) { return c->lastModified; }
uint32_t    Content_GetFlags(const Content *c) { return c->flags; }
const char *Content_GetFilePath(const Content *c) { return c->filePath; }
// Gives 0 when there is no response.
uint32_t    Content_GetReturnCode(const Content *c) { return c->response ? wxhtresGetStatusCode(c->response) : 0; }
int32_t     Content_GetStatus(const Content *c) { return c->status; }
void        Content_SetStatus(Content *c, int32_t status) { c->status = status; }
void        Content_SetTime(Content *c, uint64_t seconds) { c->responseTime = seconds; }
uint8_t     Content_IsByteRange(const Content *c) { return c->byteRange; }
uint32_t    Content_NumberOfRanges(const Content *c) { return c->rangeCount; }

// Records whether the request is a HEAD, for Content_GetBodyLength. Without a request it counts as
// not a HEAD.
void Content_SaveIfHeadReq(Content *c, wxhtreqT *request)
{
    c->head = 0;
    if (!request) return;
    const wxtx *m = wxhtreqGetOrigMethod(request);
    // The original method wins, and the current one is used only when no original is recorded.
    if (!m || !m->ptr) m = wxhtreqGetMethod(request);
    // Compares exactly four bytes, case included, since the method text is measured by length and
    // not by a terminator.
    c->head = m && m->ptr && m->len == 4 && memcmp(m->ptr, "HEAD", 4) == 0;
}

// ---- Settings and shared records -------------------------------------------

void Content_Configure(void)
{
    // Gives back the list of an earlier call, because the array is set up afresh below.
    AcceptArray_Dispose(&g_ContentInfo.preferredLanguages);
    const ServPrefsT &p = g_ServPrefs;
    const int read = p.docSettingsRead;
    // The configured name is not copied, so the preferences must keep it for as long as these
    // settings are in use. The values after a colon here and below apply when the document
    // settings were not read.
    g_ContentInfo.indexFile = read && p.initialFile ? p.initialFile : "index.html";
    g_ContentInfo.dirIndexing = read ? p.useDirIndexing : 0;
    g_ContentInfo.fileCaching = read ? p.fileCaching : 1;
    g_ContentInfo.maxCachedFileSize = read ? p.maxCachedFileSize : 100000;
    g_ContentInfo.maxFileCacheSize = read ? p.maxFileCacheSize : 10485760;
    g_ContentInfo.rescanInterval = read ? p.rescanInterval : 0;
    g_ContentInfo.htmlMimeType = Type_LookUpName(Type_ListMime, "text/html");
    // HTML stays the default when the configured type is absent or unknown to the type list.
    g_ContentInfo.defaultMimeType = g_ContentInfo.htmlMimeType;
    if (read && p.defaultMimeType) {
        const int32_t id = Type_LookUpName(Type_ListMime, p.defaultMimeType);
        if (id != Type_IdNone) g_ContentInfo.defaultMimeType = id;
    }
    // DEFAULTCHARSET "iso-8859-1" and PREFERREDLANGUAGE "en": the charset
    // and language lists are empty until something fills them, so these
    // name no type yet.
    g_ContentInfo.defaultCharsets[0] = Type_LookUpName(Type_ListCharset, "iso-8859-1");
    g_ContentInfo.defaultCharsets[1] = Type_LookUpName(Type_ListCharset, "utf-8");
    (void)AcceptArray_Init(&g_ContentInfo.preferredLanguages, Type_GetNumberTypes(Type_ListLanguage),
                           AcceptKindLanguage);
    const int32_t en = Type_LookUpName(Type_ListLanguage, "en");
    // English gets full quality and each other language the value 1, so English ranks first
    // without ruling the others out.
    for (int32_t i = 0; i < g_ContentInfo.preferredLanguages.count; ++i)
        g_ContentInfo.preferredLanguages.qualities[i] =
            static_cast<int32_t>(g_ContentInfo.preferredLanguages.ids[i]) == en ? uint32_t{AcceptQualityOne} : 1u;
}

namespace {
// Head of the free list, linked through next; x_MatchMutex guards it.
FileScanMatch *fsmhMatchStructs = nullptr;
wxtdMutexT     x_MatchMutex;
// Tells whether the mutex exists. It is read without the lock, so Content_Init and Content_CleanUp
// must not run while other threads get or return lists.
int            x_MatchReady = 0;
}  // namespace

// Takes a list from the free list, or makes one when the list is empty or Content_Init has not
// run. The caller hands it back with FileScanMatch_Return.
FileScanMatch *FileScanMatch_Get(void)
{
    FileScanMatch *m = nullptr;
    if (x_MatchReady) {
        wxtdMutex_WaitForLockF(&x_MatchMutex, WXMM_COMMENT);
        m = fsmhMatchStructs;
        if (m) fsmhMatchStructs = m->next;
        wxtdMutex_UnlockF(&x_MatchMutex, WXMM_COMMENT);
    }
    if (!m) {
        m = static_cast<FileScanMatch *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(FileScanMatch)), &initValZero_wxmmg, WXMM_COMMENT));
        // Only needed for the call: the list's own count is set below for new and reused lists
        // alike.
        uint32_t count = 0;
        (void)Pool_Init(reinterpret_cast<void **>(&m->pool), &m->capacity, &count, sizeof(FileScan *), 8);
    }
    m->next = nullptr;
    // A reused list keeps its pool and capacity, so only the count has to be reset to hide the old
    // entries.
    m->count = 0;
    return m;
}

void FileScanMatch_Return(FileScanMatch *m)
{
    if (!m) return;
    // Without the mutex there is no free list to join, so the list is destroyed at once. This also
    // covers lists that come back after Content_CleanUp.
    if (!x_MatchReady) {
        Pool_Dispose(reinterpret_cast<void **>(&m->pool));
        wxmmFreeF(m, WXMM_COMMENT);
        return;
    }
    wxtdMutex_WaitForLockF(&x_MatchMutex, WXMM_COMMENT);
    m->next = fsmhMatchStructs;
    fsmhMatchStructs = m;
    wxtdMutex_UnlockF(&x_MatchMutex, WXMM_COMMENT);
}

// Repeated calls do nothing, so the mutex is created once.
void Content_Init(void)
{
    if (x_MatchReady) return;
    wxtdMutex_NewF(&x_MatchMutex, WXMM_COMMENT);
    x_MatchReady = 1;
}

void Content_CleanUp(void)
{
    AcceptArray_Dispose(&g_ContentInfo.preferredLanguages);
    if (!x_MatchReady) return;
    // Frees the lists that have been returned; those still in use are freed when they come back.
    while (FileScanMatch *m = fsmhMatchStructs) {
        fsmhMatchStructs = m->next;
        Pool_Dispose(reinterpret_cast<void **>(&m->pool));
        wxmmFreeF(m, WXMM_COMMENT);
    }
    wxtdMutex_DeleteF(&x_MatchMutex, WXMM_COMMENT);
    // Cleared last, so that later calls no longer touch the deleted mutex and Content_Init can
    // start again.
    x_MatchReady = 0;
}

int x_CreateCommonHeaders(Content *c, uint8_t cgi, uint8_t imageMap, uint64_t responseTime)
{
    char date[64];
    Util_FormatDate(date, static_cast<int64_t>(responseTime));
    char server[64];
    snprintf(server, sizeof server, "%s/%s", kContentServerName, kContentRelease);
    // CGI takes precedence over an image map: with both set, the answer is "GET, POST".
    const char *allow = cgi ? "GET, POST" : imageMap ? "GET" : "GET, HEAD";
    // Stops at the first header that cannot be added, so a result of 0 may leave some of them in
    // place.
    return Content_AddResponseHeader(c, "Date", date, ContentHeaderReplace) &&
           Content_AddResponseHeader(c, "Allow", allow, ContentHeaderReplace) &&
           Content_AddResponseHeader(c, "Server", server, ContentHeaderReplace);
}

// Adds a header only for an id that has a name, so Type_IdNone can stand for an unknown property.
// Returns 0 as soon as an add fails.
int x_AddContentHeaders(Content *c, int32_t mimeType, int32_t language, int32_t charset, int32_t encoding)
{
    const char *mime = Type_GetName(Type_ListMime, mimeType);
    if (mime) {
        const char *cs = Type_GetName(Type_ListCharset, charset);
        // A charset without a name and the two default charsets are left out. With a further
        // charset named "koi8-r", "text/html" becomes "text/html; charset= koi8-r".
        const int plain = !cs || charset == g_ContentInfo.defaultCharsets[0] || charset == g_ContentInfo.defaultCharsets[1];
        char type[512];
        if (plain) snprintf(type, sizeof type, "%s", mime);
        else snprintf(type, sizeof type, "%s; charset= %s", mime, cs);
        if (!Content_AddResponseHeader(c, "Content-Type", type, ContentHeaderReplace)) return 0;
    }
    if (const char *e = Type_GetName(Type_ListEncoding, encoding))
        if (!Content_AddResponseHeader(c, "Content-Encoding", e, ContentHeaderReplace)) return 0;
    if (const char *l = Type_GetName(Type_ListLanguage, language))
        if (!Content_AddResponseHeader(c, "Content-Language", l, ContentHeaderReplace)) return 0;
    return 1;
}

// ---- Generated responses -----------------------------------------------------

int Content_CreateRaw(Content *c, wxhtreqT *request, uint32_t code, const char *reason, const char *body)
{
    (void)request;
    // Starts from an empty response, so headers added before this call do not reach the generated
    // answer.
    Content_DeleteResponse(c);
    if (!Content_NewResponse(c)) return 0;
    Content_SetHTTPStatus(c, code, reason);
    if (!x_CreateCommonHeaders(c, c->cgi, c->imageMap, c->responseTime)) return 0;
    if (c->iccKind) {
        // The inter-cache control header goes with answers to cluster
        // members; the administration port serves none yet.
    }
    // An empty body and a null one differ: "" gives a Content-Type and an owned body of length 0,
    // null gives no Content-Type and ContentKindNoBody. Both send a Content-Length of 0.
    if (body) {
        if (!Content_AddResponseHeader(c, "Content-Type", "text/html", ContentHeaderReplace)) return 0;
        if (!x_SetLength(c, static_cast<uint32_t>(strlen(body)))) return 0;
    } else if (!x_SetLength(c, 0)) {
        return 0;
    }
    // Last, so that the old body is replaced only once the headers are complete.
    x_SetOwnedBody(c, body, ContentSourceGenerated);
    return 1;
}

int Content_DraftCustomError(Params_Serv_HandleConn *conn, uint32_t code, const char *reason, const char *body)
{
    Content *c = conn ? conn->content : nullptr;
    if (!c) return 2;
    const x_StdPage *p = x_FindPage(code);
    // A code outside the table needs both texts: 418 with a reason but no body drafts nothing and
    // gives 0. For 404 both may be null, and the table supplies "Not Found" and its page.
    if (!p && (!reason || !body)) return 0;
    const char *r = reason ? reason : p->reason;
    const char *b = body;
    // A 304 answer carries no body, even when the caller passes one.
    if (p && code == 304) b = nullptr;
    else if (!b && p) b = p->body;
    if (!Content_CreateRaw(c, conn->request, code, r, b)) return 2;
    // Recorded only after the draft succeeded, so lastError describes an error that was really
    // drafted.
    conn->lastError.first = 0;
    conn->lastError.status = code;
    conn->lastError.reason = r;
    conn->lastError.body = b;
    conn->responseMime = g_ContentInfo.htmlMimeType;
    conn->responseLanguage = conn->responseEncoding = Type_IdNone;
    return 1;
}

// Reduces the three results of Content_DraftCustomError to 1 for drafted and 0 for everything
// else.
int _Content_DraftStandardError(Content *c, uint32_t code, Params_Serv_HandleConn *conn, const char *reason,
                                const char *body)
{
    // Set before the attempt, so the record counts as drafted even when the result is 0.
    c->status = ContentStatusDrafted;
    if (!conn) return 0;
    return Content_DraftCustomError(conn, code, reason, body) == 1;
}

// Uses the table's reason and page, so the code must be listed in kPages; for others it returns 0.
int Content_DraftStandardError(Content *c, uint32_t code, Params_Serv_HandleConn *conn)
{
    return _Content_DraftStandardError(c, code, conn, nullptr, nullptr);
}

// Drafts a 200 answer around a copy of the text. Unlike Content_CreateRaw it keeps an existing
// response, so headers the caller added earlier are sent too. A null body counts as empty, and a
// null type means text/html.
int _Content_CreateTextBody(Content *c, const char *body, wxhtreqT *request, const char *contentType)
{
    (void)request;
    if (!c->response && !Content_NewResponse(c)) return 0;
    Content_SetHTTPStatus(c, 200, "OK");
    if (!x_CreateCommonHeaders(c, c->cgi, c->imageMap, c->responseTime)) return 0;
    if (!body) body = "";
    if (!Content_AddResponseHeader(c, "Content-Type", contentType ? contentType : "text/html", ContentHeaderReplace) ||
        !x_SetLength(c, static_cast<uint32_t>(strlen(body))))
        return 0;
    x_SetOwnedBody(c, body, ContentSourceText);
    c->kind = ContentKindOwned;
    return 1;
}

// Prepares only the head of a 200 answer and leaves the record's body as it is. The common headers
// are optional, and cgi affects only the Allow header among them.
int Content_DraftMemoryHeader(Params_Serv_HandleConn *conn, int commonHeaders, int cgi)
{
    Content *c = conn ? conn->content : nullptr;
    if (!c || (!c->response && !Content_NewResponse(c))) return 0;
    Content_SetHTTPStatus(c, 200, "OK");
    if (commonHeaders && !x_CreateCommonHeaders(c, cgi ? 1 : 0, 0, c->responseTime)) return 0;
    // The answer no longer stands for a document on disk, so the path is dropped.
    if (c->filePath) wxmmFreeF(c->filePath, WXMM_COMMENT);
    c->filePath = nullptr;
    return 1;
}

}  // namespace marlposta
