// The administration server's HTTP message library: header lists over its
// 73 known header names, the request record with its incremental parser,
// URLs, versions, user agents and request-body chains, the response record
// and its serialisation, the local header set of one sending, and the
// inter-cache control header with the compression context pool.
//
// Received lines are copied once into the owner's text pool and never
// rewritten: a change builds a new line and keeps the received one as the
// item's original, a removal only marks the item.  Everything a record
// refers to lives in its memory context and goes with it.  Records are
// used by the fiber of one connection on the MainService thread; nothing
// here is locked.
//
// Results are the shared status codes: 0 success, 5 not found, 7 overflow,
// 9 bad format, 512 more bytes needed, 513 malformed, 517 one line too long,
// 518 the header lines too long, 524 and 525 the execution-context id added
// or taken over.
#ifndef ADMHT_H
#define ADMHT_H

#include <cstdint>

#include "fiber/async.h"
#include "string/wxstr.h"
#include "utl/admutl.h"
#include "utl/wxut.h"

struct wxmmCtx;
struct WriteV_Params;
struct wxlgECID;

namespace marlposta {

// The parse results.
enum wxhtParseResult : int32_t {
    wxhtprOK = 0,
    wxhtprNeedMore = WXSTATUS_HT_INCOMPLETE_HEADER,          // 512
    wxhtprMalformed = WXSTATUS_HT_INVALID_HEADER,            // 513
    wxhtprLineTooLong = WXSTATUS_HT_SINGLE_HEADER_TOO_LONG,  // 517
    wxhtprTooLong = WXSTATUS_HT_TOTAL_HEADER_TOO_LONG        // 518
};
enum : int32_t { wxhtNotFound = 5, wxhtOverflow = 7, wxhtBadFormat = 9 };

// ---------------------------------------------------------------------------
// Known header names and header lists
// ---------------------------------------------------------------------------

enum wxhthdrType : uint32_t {
    wxhtH_None = 0,
#define H(n, sym, name) wxhtH_##sym = n,
#include "http/admht_headers.tbl"
#undef H
    wxhthdrTypeCount = 73
};

// Slots 0 and 74 are empty, 1 to 73 the names of the types.
extern const wxtx wxhthdrNames[wxhthdrTypeCount + 2];

// Item flags.
enum : uint32_t {
    WXHTHDR_NEWBLOCK = 0x01,   // does not follow the previous line in memory
    WXHTHDR_CHANGED = 0x02,    // rebuilt by the server, in the memory context
    WXHTHDR_REMOVED = 0x04,
    WXHTHDR_NOTRECEIVED = 0x08,
    WXHTHDR_RETOKEN = 0x10     // tokens must be built (again) before reading
};

struct wxhthdrTokenT {
    wxtx           span;       // from the previous token's end to this one's
    wxtx           name;       // without quotes
    wxtx           value;      // length 0, pointer null without '='
    uint8_t        prevDelim;  // ',' or ';' before the token, or 0
    wxhthdrTokenT *next;
};

struct wxhthdrItemT {
    wxtx           line;       // the whole line with its line end
    wxtx           name;
    wxtx           value;
    wxhthdrTokenT *tokens;
    uint32_t       type;
    uint32_t       flags;
    // The received form, kept at the first change (line pointer null until).
    wxtx           origLine, origName, origValue;
    wxhthdrTokenT *origTokens;
    uint32_t       origFlags;
    wxhthdrItemT  *next;
};

struct wxhthdrListT {
    wxhthdrItemT *first;
    int32_t       count;       // items appended, removed ones included
    wxhthdrItemT *last;
    wxuttpl      *pool;        // null: lines from the memory context
    wxmmCtx      *memCtx;
    uint32_t      lineLimit;   // longest received line, 0 for none
    int32_t       budget;      // header bytes still accepted from the network
    uint32_t      isRequest;
    uint32_t      parsing;     // inside wxhthdrFromBuffer's header block
    wxhthdrItemT *firstOfType[wxhthdrTypeCount + 1];
};

// One chain entry of the index by name length.
struct wxhthdrDscT {
    uint32_t     type;
    wxhthdrDscT *next;
};
enum : uint32_t { wxhthdrMaxNameLen = 31 };
extern wxhthdrDscT *wxhthdrDscByLenTab[wxhthdrMaxNameLen + 1];

// Start-up: builds the index by name length (also on first use).
void        wxhthdrInitDscByLenTab(void);
uint32_t    wxhthdrNameToType(const wxtx *name);
const wxtx *wxhthdrTypeToName(uint32_t type);

// The list must be zero-filled; a request list takes the configured limits.
void wxhthdrInit(wxhthdrListT *list, wxuttpl *pool, wxmmCtx *ctx, int isRequest);
// count: the bytes on entry, the bytes not consumed on return (to be
// presented again, followed by new ones, after 512; after the empty line
// with 0).  Left as it was on 513, 517 and 518.
int  wxhthdrFromBuffer(wxhthdrListT *list, const char *buf, uint32_t *count);
int  wxhthdrParse(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *line, const wxtx *name, const wxtx *parts,
                  uint32_t partCount, wxuttpl *pool);
int  wxhthdrAddHeader(wxhthdrListT *list, const wxtx *line, const wxtx *name, const wxtx *parts, uint32_t partCount,
                      uint32_t type, wxhthdrItemT **out);
int  wxhthdrAddItem(wxhthdrListT *list, uint32_t type, const wxtx *value, wxhthdrItemT **out);
int  wxhthdrAddItemByName(wxhthdrListT *list, const wxtx *name, const wxtx *value, wxhthdrItemT **out);
// Modes: 1 replace, 2 append, 3 prepend.
enum : int { WXHTHDR_MOD_REPLACE = 1, WXHTHDR_MOD_APPEND = 2, WXHTHDR_MOD_PREPEND = 3 };
int  wxhthdrModifyHeader(wxhthdrListT *list, uint32_t type, const wxtx *value, int mode, const wxtx *separator,
                         int create, wxhthdrItemT **out);
int  wxhthdrModifyItem(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *parts, uint32_t partCount, int mode,
                       const wxtx *separator);
wxhthdrItemT *wxhthdrFindItemByType(wxhthdrListT *list, uint32_t type);
// type 0 matches any type; 9999 with a from item the from item's type.
enum : uint32_t { WXHTHDR_FROM_ITEM_TYPE = 9999 };
wxhthdrItemT *wxhthdrFindItem(wxhthdrListT *list, wxhthdrItemT *from, uint32_t type, int skipFrom,
                              int includeRemoved);
wxhthdrItemT *wxhthdrFindItemByName(wxhthdrListT *list, wxhthdrItemT *from, const wxtx *name, int skipFrom,
                                    int includeRemoved);
void wxhthdrDisableItem(wxhthdrListT *list, uint32_t type);
void wxhthdrDisableItemByName(wxhthdrListT *list, const wxtx *name);
int  wxhthdrGetFirstToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT **out);
wxhthdrTokenT *wxhthdrGetNextToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT *token);
const wxtx *wxhthdrGetOriValue(const wxhthdrItemT *item);
int  wxhthdrTooLong(const char *line, uint32_t len);
void wxhthdrDumpToLog(const wxtx *text, int severity);

struct wxhtlclT;
// Appends the lines (runs of unchanged ones as one buffer each), the local
// set's lines and CR LF to the vector; nothing is copied.
void wxhthdrToIovec(wxhthdrListT *list, wxhtlclT *lcl, WriteV_Params *vec);

// ---------------------------------------------------------------------------
// Versions, URLs, user agents, request bodies
// ---------------------------------------------------------------------------

struct wxhtvsnT {
    int32_t parsed;
    int32_t major;
    int32_t minor;
};
// The largest major or minor number accepted.
enum : int32_t { wxhtvsnMaxNumber = 65535 };
int wxhtvsnFromBuffer(wxhtvsnT *v, const char *text, uint32_t len, int prefix);
// Writes major "." minor (or the configured default for null); no NUL.
int wxhtvsnToBuffer(const wxhtvsnT *v, char *buf);
// < 0 when the version is below code / 10 "." code % 10.
int wxhtvsnCmp(const wxhtvsnT *v, int32_t code);

struct wxhtreqT;

struct wxhturlT {
    int32_t   parsed;
    int32_t   ssl;
    wxtx      host;
    wxtx      absPath;
    wxtx      params;
    wxtx      query;
    wxtx      uri;
    wxtx      text;
    uint32_t  textSize;
    wxhtreqT *request;
};
wxhturlT   *wxhturlParse(wxhtreqT *req);
wxhturlT   *wxhturlFromBuffer(const wxtx *uri, const wxtx *host, wxhturlT *url, wxmmCtx *ctx);
const wxtx *wxhturlGetAbsPath(wxhturlT *url);
void        wxhturlInit(wxhturlT *url);

enum : int32_t { WXHTUA_OTHER = 0, WXHTUA_MSIE = 1, WXHTUA_MOZILLA = 2, WXHTUA_UPBROWSER = 3 };
enum : int32_t { WXHTUA_PF_OTHER = 0, WXHTUA_PF_WINDOWS = 1, WXHTUA_PF_SUNOS = 3, WXHTUA_PF_LINUX = 4 };
struct wxhtuaT {
    int32_t  parsed;
    int32_t  browser;
    wxhtvsnT browserVsn;
    int32_t  platform;
};
wxhtuaT  *wxhtuaParse(wxhtreqT *req, wxhtuaT *ua);
int32_t   wxhtuaGetBrowser(const wxhtuaT *ua);
wxhtvsnT *wxhtuaGetBrowserVsn(wxhtuaT *ua);

// A request-body buffer: the bytes follow the two fields.
struct wxhtrpbT {
    wxhtrpbT *next;
    int32_t   length;
    char      data[];
};
enum : uint32_t { wxhtrpbHeaderSize = 12 };
wxhtrpbT *wxhtrpbInit(const char *bytes, uint32_t count, uint32_t declared, wxmmCtx *ctx);
wxhtrpbT *wxhtrpbAppend(wxhtrpbT *last, const char *bytes, uint32_t count, wxmmCtx *ctx);
wxhtrpbT *wxhtrpbNULLTerminate(wxhtrpbT *buf, wxmmCtx *ctx);
void      wxhtrpbRelease(wxhtrpbT *first);
void      wxhtrpbLogPostBody(wxhtrpbT *first);
// The bytes one full-size buffer carries.
uint32_t  wxhtrpbDataSize(void);

// ---------------------------------------------------------------------------
// The request record
// ---------------------------------------------------------------------------

enum : uint32_t { wxhtreqPoolBlockSize = 4096, wxhtreqMaxMethodLen = 32, wxhtreqMaxEcidIdLen = 200 };

struct wxhtreqCookieT {
    wxtx     name;
    wxtx     value;
    uint32_t last;
};

struct wxhtreqT {
    wxtx          szRequestLine;
    wxtx          szMethod;
    wxtx          szOrigMethod;
    wxtx          uri;
    wxtx          normalisedURI;
    wxtx          relURIRoot, relURINoRoot;
    wxtx          sOrigURI;
    uint32_t      bMQDebug;
    wxhtvsnT      version;
    wxtx          storedHost, storedSite;
    wxhturlT      url;
    wxhtuaT       ua;
    uint32_t      entityDataLen;
    wxhtrpbT     *entityData;
    wxtx          normalisedEntityData;
    wxtx          queryRaw, queryDecoded, queryDecodedBlanks;
    void         *uriParams, *queryParams, *postParams;
    uint32_t      bParamInit;
    wxhtreqCookieT *cookies;
    int32_t       cookieCount;          // -1 until built
    uint32_t      bHasVindler;
    wxtx          szAddedVindlerCookieValue;
    uint32_t      surrogateFeatures;    // all ones until computed
    wxtx          iccHeader;            // pointer all ones until looked up
    wxmmCtx      *memCtx;
    wxuttpl      *textPool;
    uint32_t      textPoolBlockSize;
    wxuttpl       textPoolRec;
    wxhthdrListT  headers;
    uint32_t      multipartKnown, multipartReserved, multipartType;
    wxtx          multipartDelimiter, multipartBody;
    wxhtreqT     *firstPart;
    alignas(8) char firstBlock[wxhtreqPoolBlockSize];
};

wxhtreqT *wxhtreqNew(wxmmCtx *ctx);
void      wxhtreqDelete(wxhtreqT **req);
int       wxhtreqFromBuffer(wxhtreqT *req, const char *buf, uint32_t *count);
wxmmCtx  *wxhtreqGetMemCtx(wxhtreqT *req);
wxhtreqT *wxhtreqGetRequestLine(wxhtreqT *req);
const wxtx *wxhtreqGetMethod(wxhtreqT *req);
const wxtx *wxhtreqGetOrigMethod(wxhtreqT *req);
const wxtx *wxhtreqGetURI(wxhtreqT *req);
const wxtx *wxhtreqGetOrigURI(wxhtreqT *req);
// Null when the request line had no version.
wxhtvsnT   *wxhtreqGetHttpVersion(wxhtreqT *req);
const wxtx *wxhtreqGetHost(wxhtreqT *req);
wxhturlT   *wxhtreqGetURL(wxhtreqT *req);
wxhtuaT    *wxhtreqGetUA(wxhtreqT *req);
uint32_t    wxhtreqMQDebug(const wxhtreqT *req);
int         wxhtreqSetMethod(wxhtreqT *req, const wxtx *method, int keepOriginal);
int         wxhtreqSetURI(wxhtreqT *req, const wxtx *uri, int keepOriginal);
const wxtx *wxhtreqGetRelativeURI(wxhtreqT *req, int rootDefault);
wxhthdrItemT *wxhtreqFindHeader(wxhtreqT *req, uint32_t type);
wxhthdrItemT *wxhtreqFindHeaderByName(wxhtreqT *req, const wxtx *name);
wxhthdrItemT *wxhtreqFindNextHeader(wxhtreqT *req, wxhthdrItemT *item);
wxhthdrItemT *wxhtreqGetFirstHeader(wxhtreqT *req, int includeRemoved);
wxhthdrItemT *wxhtreqGetNextHeader(wxhtreqT *req, wxhthdrItemT *item, int includeRemoved);
const wxtx *wxhtreqGetHeaderValue(wxhthdrItemT *item);
int         wxhtreqHeaderValueToBuffer(wxhtreqT *req, wxhthdrItemT *item, char *buf, uint32_t size);
int         wxhtreqCopyHeaderName(wxhthdrItemT *item, char *buf, uint32_t size);
int         wxhtreqIsOriginalHeader(const wxhthdrItemT *item);
void        wxhtreqRemoveHeader(wxhtreqT *req, uint32_t type);
int         wxhtreqGetFirstToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT **out);
wxhthdrTokenT *wxhtreqGetNextToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT *token);
const wxtx *wxhtreqGetTokenName(wxhthdrTokenT *token);
const wxtx *wxhtreqGetTokenValue(wxhthdrTokenT *token);
const wxtx *wxhtreqTokenNameStartsWith(wxhthdrTokenT *token, const wxtx *prefix, int foldCase);
uint8_t     wxhtreqGetPrevTokenDelimiter(const wxhthdrTokenT *token);
int32_t     wxhtreqGetContentLength(wxhtreqT *req);
const wxtx *wxhtreqGetICCHeader(wxhtreqT *req);
int         wxhtreqSetEntityData(wxhtreqT *req, wxhtrpbT *first, uint32_t length);
const char *wxhtreqGetEntityData(wxhtreqT *req, uint32_t *length);
int         wxhtreqInitCookieParams(wxhtreqT *req);
int         wxhtreqFindCookie(wxhtreqT *req, const wxtx *name, int *hasCookies, wxhtreqCookieT **out);
int         wxhtreqContentIsText(wxhtreqT *req);
int         wxhtreqSetTavrinECID(wxhtreqT *req, ::wxlgECID *ecid);

// ---------------------------------------------------------------------------
// The response record, the local header set and serialisation
// ---------------------------------------------------------------------------

struct wxhtresT {
    wxhthdrListT headers;
    wxhtvsnT     version;
    uint32_t     status;
    wxtx         reason;
    wxmmCtx     *memCtx;
    wxuttpl     *textPool;
    wxtx         receivedStatusLine;
    int32_t      surrogateMaxAge;      // -1: absent
    uint32_t     contentLength;
    uint32_t     contentLengthPresent;
    wxtx         charset;
    wxtx         mediaType;
    uint32_t     contentTypeParsed;
    uint32_t     bHasEtag;
    uint32_t     bIsChunked;
    uint32_t     originLen;
    uint32_t     unProcessed;
    wxtx         peerDebugInfo;
    uint32_t     isParsed;
    wxtx         iccHeader;            // pointer all ones until looked up
    wxtx         origServer;
    wxtx        *serverHdr;
};

struct wxhtlclT {
    wxhthdrListT headers;
    wxmmCtx     *memCtx;
    wxuttpl     *textPool;
    uint32_t     excluded[wxhthdrTypeCount + 1];
    uint32_t     localContentLength;
    uint32_t     localStatus;          // 0: none
    wxtx         localReason;
};

void      wxhtresInit(void);
wxhtresT *wxhtresNew(wxmmCtx *ctx);
void      wxhtresDelete(wxhtresT *res);
int       wxhtresSetFields(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason);
int       wxhtresAddHeader(wxhtresT *res, uint32_t type, const wxtx *value);
int       wxhtresAddHeaderByName(wxhtresT *res, const wxtx *name, const wxtx *value);
void      wxhtresRemoveHeaderByName(wxhtresT *res, const wxtx *name);
wxhthdrItemT *wxhtresFindHeaderByName(wxhtresT *res, const wxtx *name);
wxhthdrItemT *wxhtresFindHeader(wxhtresT *res, uint32_t type);
wxhthdrItemT *wxhtresFindNextHeader(wxhtresT *res, wxhthdrItemT *item);
int       wxhtresModifyHeader(wxhtresT *res, uint32_t type, const wxtx *value, int mode, const wxtx *separator,
                              int create);
const wxtx *wxhtresGetHeaderValue(wxhthdrItemT *item);
uint32_t  wxhtresGetStatusCode(const wxhtresT *res);
wxhtvsnT *wxhtresGetHttpVersion(wxhtresT *res);
int       wxhtresAddServerHdr(wxhtresT *res, const wxtx *value);
int       wxhtresModifyContentType(wxhtresT *res, const wxtx *charset, const wxtx *mediaType);
int       wxhtresModifyContentLength(wxhtresT *res, uint32_t length);
int64_t   wxhtresGetContentLength(const wxhtresT *res);
int       wxhtresContentTypeIsHTML(wxhtresT *res);
int       wxhtresContentTypeCompare(const wxhtresT *res, const wxtx *text);
uint32_t  wxhtresIsChunked(const wxhtresT *res);
// The record into the open trace dump at the depth: status, body figures
// and the header lines (values of cookie and credential headers left
// out).  0, or 2 when the record cannot be read.
int       wxhtresPrint(const wxhtresT *res, int depth);

wxhtlclT *wxhtresNewLocalHeaders(wxmmCtx *ctx);
int       wxhtlclAddHeaderAndExclude(wxhtlclT *lcl, uint32_t type, const wxtx *parts, uint32_t partCount);
int       wxhtresAddLocalHeader(wxhtlclT *lcl, uint32_t type, const char *name, const char *value, uint32_t nameLen,
                                uint32_t valueLen);
int       wxhtresExcludeHeader(wxhtlclT *lcl, uint32_t type);
uint32_t  wxhtresIsHeaderExcluded(const wxhtlclT *lcl, uint32_t type);
int       wxhtresModifyLocalContentLength(wxhtlclT *lcl, uint32_t length);

// The room a status line needs (buffer for wxhtresStatusLineToBuffer).
uint32_t  wxhtresStatusLineRoom(const wxhtresT *res, const wxhtlclT *lcl);
uint32_t  wxhtresStatusLineToBuffer(const wxhtresT *res, const wxhtlclT *lcl, char *buf);
void      wxhtresToIovec(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, char *buf, WriteV_Params *vec);
// malloc'ed; the caller frees it.
char     *wxhtresToBuffer(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, uint32_t *length);
int       wxhtresToWritevParams(wxhtresT *res, wxhtlclT *lcl, wxmmCtx *ctx, WriteV_Params *vec, uint32_t slot);
// The product token of the Server line, without its leading blank.
const wxtx *wxhtresServerToken(void);

// ---------------------------------------------------------------------------
// The inter-cache control header and the compression context pool
// ---------------------------------------------------------------------------

enum iccMsgKind : uint32_t {
    ICC_NONE = 0, ICC_H_REQ = 1, ICC_H_REQ_REG = 2, ICC_H_RES_ASK_REG = 3, ICC_H_RES_REG = 4, ICC_H_INV = 5,
    ICC_C_REQ = 6, ICC_C_REQ_ERROR = 7, ICC_C_REQ_ESI = 8, ICC_C_INV = 9, ICC_KIND_COUNT = 10
};
extern const wxtx ICC_FIELDS[ICC_KIND_COUNT + 1];
typedef uint32_t (*iccHandlerFn)(wxhtreqT *req, const char *value);
extern const iccHandlerFn iccFuncs[ICC_KIND_COUNT + 1];
enum : uint32_t { iccMsgBufferSize = 512 };

uint32_t icc_h_req_process(wxhtreqT *req, const char *value);
uint32_t icc_h_req_reg_process(wxhtreqT *req, const char *value);
uint32_t icc_h_res_ask_reg_process(wxhtreqT *req, const char *value);
uint32_t icc_h_res_reg_process(wxhtreqT *req, const char *value);
uint32_t icc_c_res_process(wxhtreqT *req, const char *value);
uint32_t icc_c_esi_process(wxhtreqT *req, const char *value);
// Stores the answer kind of the request's inter-cache header (0 without
// one, or for a kind that has no answer here) and returns the result of
// processing it (0 here: the administration server is no cluster peer).
int         iccRequestProcess(wxhtreqT *req, uint32_t *kind);
const char *iccMsgConstruct(uint32_t kind, void *conn);
int         iccResMsgConstruct(wxhtlclT *headers, uint32_t kind, void *conn);
int         iccRespHeaderAdd(wxhtresT *res, uint32_t kind);

struct wxGzCompNodeT {
    void          *context;
    wxGzCompNodeT *next;
};
struct wxGzCompContextList {
    wxmmCtx       *poolCtx;
    wxGzCompNodeT *freeList;
    uint64_t       count;
    CondVar        cond;
};
enum : uint32_t { wxGzCompContextBytes = 170008 };
extern wxGzCompContextList g_wxGzCompContexts;
struct wxGzCompRecordT {
    wxGzCompNodeT *node;
};
void wxCompressContextInit(void);
void wxCompressRelinquishCompressionContext(wxGzCompRecordT *record);

}  // namespace marlposta

#endif
