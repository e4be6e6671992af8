// The Content record: the response that the administration server drafts
// for one request on its administration port (a generated page, an
// operation's text answer, or the head of a CGI program's output), the
// document server's settings and shared drafting records, the generated
// pages, and the parsing of a CGI program's output headers.
#ifndef ADM_CONTENT_H
#define ADM_CONTENT_H

#include <cstdint>
#include <ctime>

#include "frontend/accept/accept.h"

struct wxmmCtx;
struct wxhtresT;
struct wxhtreqT;
struct wxhtlclT;

namespace marlposta {

struct Params_Serv_HandleConn;
struct Params_CGIScript;
struct FileScan;

// What the body is, where it came from, and how far drafting went.
enum : uint32_t { ContentKindNone = 0, ContentKindNoBody = 1, ContentKindFile = 2, ContentKindOwned = 3 };
enum : uint32_t { ContentSourceDocument = 0, ContentSourceText = 4, ContentSourceGenerated = 5 };
enum : int32_t {
    ContentStatusNone = 0, ContentStatusCGIHeaders = 1, ContentStatusDrafted = 2, ContentStatusCGIEnded = 3
};
// Content_AddResponseHeader: replace every header of the name.
enum : uint32_t { ContentHeaderReplace = 0x10 };

struct ContentByteRange {
    int32_t     first;   // -1: a suffix range (last holds its length)
    int32_t     last;    // -1: open end
    const char *start;   // all ones ends the array
};

struct Content {
    uint32_t    kind;
    uint32_t    source;
    time_t      lastModified;
    uint32_t    flags;
    char       *filePath;
    wxhtresT   *response;
    int32_t     iccKind;
    wxmmCtx    *memCtx;
    AcceptArray mimePrefs;
    AcceptArray langPrefs;
    AcceptArray charsetPrefs;
    AcceptArray encodingPrefs;
    char       *header;
    uint32_t    headerLength;
    char       *body;
    uint32_t    bodyLength;
    ContentByteRange *ranges;
    uint32_t    rangeCount;
    uint64_t    responseTime;
    int32_t     mimeType, language, charset, encoding;
    uint8_t     imageMap, cgi, head, byteRange;
    char       *entityTag;
    int32_t     status;
    uint32_t    fileIndex;
};

// What drafting tells the connection fiber to do next.
enum : uint32_t {
    ContentOutcomeDrafted = 0, ContentOutcomeRunCGI = 1, ContentOutcomeStandardPage = 3, ContentOutcomeImageMap = 4,
    ContentOutcomeRedirect = 5, ContentOutcomeServlet = 8
};
struct ContentDraftOutcome {
    uint32_t kind;
    // kind 1
    char    *scriptPath;
    int32_t  extraPathOffset;
    uint8_t  standardCGI;
    // kind 3
    int32_t  statusCode;
    // kind 5
    char    *location;
    uint8_t  localRedirect;
};

// The document server's settings, filled once at start-up.
struct ContentInfoT {
    const char *indexFile;
    uint8_t     dirIndexing;
    uint8_t     fileCaching;
    uint32_t    maxCachedFileSize;
    uint32_t    maxFileCacheSize;
    uint32_t    rescanInterval;
    int32_t     defaultMimeType;
    int32_t     htmlMimeType;
    int32_t     defaultCharsets[2];
    AcceptArray preferredLanguages;
};
extern ContentInfoT g_ContentInfo;
extern uint32_t sizeofRealFile;

// A reusable list of candidate documents that the path look-up fills.
struct FileScanMatch {
    FileScanMatch *next;
    FileScan     **pool;
    uint32_t       capacity;
    uint32_t       count;
};
// A list from the free list, or a new one with room for 8.
FileScanMatch *FileScanMatch_Get(void);
void           FileScanMatch_Return(FileScanMatch *match);

// The product's server name and release, as the Server header and the
// CGI environment give them.
extern const char kContentServerName[];
extern const char kContentRelease[];

// ---- The record ---------------------------------------------------------

Content *Content_New(int32_t iccKind, wxmmCtx *memCtx);
void     Content_Delete(Content *content);
int      Content_NewResponse(Content *content);
void     Content_DeleteResponse(Content *content);
void     Content_SetHTTPStatus(Content *content, uint32_t code, const char *reason);
int      Content_AddResponseHeader(Content *content, const char *name, const char *value, uint32_t flags);
int      Content_RemoveHeader(Content *content, const char *name);
int      Content_HeaderExists(Content *content, const char *name);
void     Content_DeleteCommonHeaders(Params_Serv_HandleConn *conn);
int      Content_FinalizeHeader(Content *content, const char *extra, wxhtlclT *local);
void     Content_DeleteHeader(Content *content);

const char *Content_GetBodyPointer(const Content *content);
uint32_t    Content_GetBodyLength(const Content *content);
void        Content_SentBytes(Content *content, uint32_t n);
const char *Content_GetHeaderPointer(const Content *content);
uint32_t    Content_GetHeaderLength(const Content *content);
uint32_t    Content_GetSource(const Content *content);
time_t      Content_GetLastMod(const Content *content);
uint32_t    Content_GetFlags(const Content *content);
const char *Content_GetFilePath(const Content *content);
uint32_t    Content_GetReturnCode(const Content *content);
int32_t     Content_GetStatus(const Content *content);
void        Content_SetStatus(Content *content, int32_t status);
void        Content_SetTime(Content *content, uint64_t seconds);
uint8_t     Content_IsByteRange(const Content *content);
uint32_t    Content_NumberOfRanges(const Content *content);
void        Content_SaveIfHeadReq(Content *content, wxhtreqT *request);

// ---- Settings and shared records ----------------------------------------

void Content_Configure(void);
void Content_Init(void);
void Content_CleanUp(void);
// Date (the response time), Allow and Server.
int  x_CreateCommonHeaders(Content *content, uint8_t cgi, uint8_t imageMap, uint64_t responseTime);
// Content-Type (with "; charset= " for a charset that is not a default
// one), Content-Encoding and Content-Language from type ids.
int  x_AddContentHeaders(Content *content, int32_t mimeType, int32_t language, int32_t charset, int32_t encoding);

// ---- Generated responses ------------------------------------------------

int Content_CreateRaw(Content *content, wxhtreqT *request, uint32_t code, const char *reason, const char *body);
// 1 drafted, 2 drafting failed, 0 nothing drafted.
int Content_DraftCustomError(Params_Serv_HandleConn *conn, uint32_t code, const char *reason, const char *body);
int _Content_DraftStandardError(Content *content, uint32_t code, Params_Serv_HandleConn *conn, const char *reason,
                                const char *body);
int Content_DraftStandardError(Content *content, uint32_t code, Params_Serv_HandleConn *conn);
// The refusal of a change of state that showed no sign of coming from this
// server's own pages: 403 with a body that says what to send.
int _Content_CreateTextBody(Content *content, const char *body, wxhtreqT *request, const char *contentType);
int Content_DraftMemoryHeader(Params_Serv_HandleConn *conn, int commonHeaders, int cgi);

// ---- Static documents -------------------------------------------------------

// The task the dispatcher runs for one static-document request.
struct ContentDraftTask {
    wxhtreqT               *request;
    Content                *content;
    Params_Serv_HandleConn *conn;
    const char             *urlPath;
    ContentDraftOutcome    *outcome;
};

// Drafts the document of the URL path on a dispatcher thread while the
// calling fiber waits (or at once when no dispatcher takes it); non-zero
// when queued or run, 0 when the task cannot be had.
int  Content_DraftFileContent_Async(Content *content, wxhtreqT *request, const char *urlPath,
                                    Params_Serv_HandleConn *conn, ContentDraftOutcome *outcome);
int  Content_DraftFileContent_thread(void *task, int onDispatcher);
// After the draft, on the connection's fiber: starts the CGI program or
// drafts the status page that the draft decided on.
int  Content_FinishFileContent_Async(Params_Serv_HandleConn *conn, ContentDraftOutcome *outcome, void *fiberData,
                                     int *started);

// Byte ranges: parsing (4 malformed, 2 out of memory, else 0 with the
// ranges kept), resolution against the body, the parts of a multipart
// answer.
enum : int { ContentRangeOK = 0, ContentRangeNoMemory = 2, ContentRangeMalformed = 4 };
// More ranges than this are answered with the whole document.
enum : uint32_t { ContentMaxRanges = 16 };
extern const char kContentBoundary[];
int         x_HandleByteRange(wxhtreqT *request, Content *content);
void        Content_ResolveByteRanges(Content *content);
const char *Content_GetRangeBodyPtr(const Content *content, uint32_t n);
uint32_t    Content_GetRangeBodyLength(const Content *content, uint32_t n);
bool        Content_IsValidByteRangeIdx(const Content *content, uint32_t n);
// The part header of the range the connection's rangeIndex names, into
// the header buffer: 1, or 0 when it cannot be built.
int         Content_BuildMultipartHeader(Params_Serv_HandleConn *conn);
int         Content_BuildMultipartTrailer(Content *content);

// Directory listings: the page of a directory's subdirectories and
// documents.  1 (also when no page could be drafted), 0 without a URI.
struct GrowingString {
    char   *text;
    int32_t length;
    int32_t capacity;
};
int  x_GrowingString_Init(GrowingString *s);
int  x_GrowingString_Append(GrowingString *s, const char *text, uint32_t length);
void x_GrowingString_Dispose(GrowingString *s);
int  x_MakeDirListContent(Content *content, wxhtreqT *request, uint32_t dir);
int  x_DirList_New(uint32_t dir, GrowingString *s);
int  x_DirListVisit(uint32_t file, void *s);

// ---- CGI output headers ---------------------------------------------------

enum : int {
    ContentCGIMore = 1, ContentCGIHeadDone = 2, ContentCGIRedirect = 3, ContentCGIFailed = 4, ContentCGIMalformed = 5
};
// Parses the complete header lines from *cursor on (advancing it past
// each); see the values above.
int Content_DoCGIScript_DoGotData(Params_CGIScript *cgi, char **cursor, int unused);

}  // namespace marlposta

#endif
