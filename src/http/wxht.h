// HTTP messages: header lists over the known-header table, the request
// record with its request line, URI normalisation, parameters, cookies,
// multipart bodies and execution-context ids, versions and authorization,
// URLs, user agents, request bodies, surrogate feature masks and local
// header sets; the response record with its status line, special and
// surrogate headers and chunk-size lines, the status table, and the
// inter-cache control header.
//
// Results are shared status codes: 0 success, 5 not found, 7 overflow,
// 9 invalid format, 512 incomplete header (more bytes needed), 513 invalid
// header, 517 single header too long, 518 total header too long, 519 to
// 521 chunk-size line incomplete, too long or not a number, 523 a line
// that is no header field, 524 and 525 the execution-context id set or
// inherited.
//
// Everything here runs on the MainService thread in the fiber that owns
// the message; nothing is locked.  All memory of a message belongs to its
// memory context and goes with it.
#ifndef WXHT_H
#define WXHT_H

#include <cstdint>

#include "string/wxstr.h"

struct wxmmCtx;
struct wxuttpl;
struct WriteV_Params;
struct wxbrBrigadeT;
struct wxbrBucketT;
struct wxnetBinAddrT;
struct wxlgECID;
struct XMLCfg_SessionDefT;

enum : int32_t {
    wxhtOK = 0, wxhtNotFound = 5, wxhtOverflow = 7, wxhtBadFormat = 9,
    wxhtIncomplete = 512, wxhtInvalid = 513, wxhtLineTooLong = 517, wxhtTotalTooLong = 518,
    wxhtChunkIncomplete = 519, wxhtChunkTooLong = 520, wxhtChunkNotNumber = 521, wxhtNonParsable = 523,
    wxhtEcidSet = 524, wxhtEcidInherited = 525
};

// ---------------------------------------------------------------------------
// Known headers and header lists
// ---------------------------------------------------------------------------

enum : uint32_t {
#define H(n, sym, name) wxhtH_##sym = n,
#include "known_headers.tbl"
#undef H
    wxhthdrTypeCount = 120
};

// Entries 0 and 121 are empty texts.
extern const char *const wxhthdrNames[wxhthdrTypeCount + 2];
// The product's server name, "Tavrin-Marlpost".
extern const char vv_ServerName[];

// Item flags.
enum : uint32_t {
    WXHT_ITEM_NEWBLOCK = 0x1,   // the line starts a new text-pool block
    WXHT_ITEM_MODIFIED = 0x2,   // the line lives in its own buffer
    WXHT_ITEM_DISABLED = 0x4,   // logically removed
    WXHT_ITEM_ADDED = 0x8,      // added after the message was received
    WXHT_ITEM_RETOKEN = 0x10,   // the token list must be (re)built
    WXHT_ITEM_ESI = 0x20,       // added by page assembly; counts as original
    WXHT_ITEM_HIDDEN = 0x40     // disabled only while the request is written for an origin
};

struct wxhthdrTokenT {
    uint32_t       rawLen;
    uint32_t       rawStart;
    wxtx           name;
    wxtx           value;       // empty without an '=' part
    uint8_t        delim;       // ',' or ';' before the token, or 0
    wxhthdrTokenT *next;
};

struct wxhthdrItemT {
    wxtx           line;        // whole line with its CR LF
    wxtx           name;
    wxtx           value;
    wxhthdrTokenT *tokens;
    wxtx           origLine;    // set at the first modification
    wxtx           origValue;
    uint32_t       type;
    uint32_t       flags;
    wxhthdrItemT  *next;
};

struct wxhtlclT;

struct wxhthdrListT {
    wxhthdrItemT *head;
    wxhthdrItemT *tail;
    wxuttpl      *pool;          // null: lines from the memory context
    wxmmCtx      *memCtx;
    uint32_t      lineLimit;     // 0: none
    int32_t       budget;        // remaining total header bytes
    uint32_t      limitsActive;  // request lists
    uint32_t      parsing;
    // 1 while a parse reads text that outlives the list and is never
    // written by anyone else: a received line that is kept as it came
    // (clean, ending in CR LF) is then pointed at, not copied.
    uint32_t      textKept;
    // The first item of each known type: an entry is set only while its
    // bit in firstSet is, so that a new list clears two words, not the
    // whole table.  A bit, once set, stays until the list starts again:
    // a clear bit means the list holds no item of the type at all.
    uint64_t      firstSet[2];
    uint32_t      inlineUsed;
    // A list kept whole once it is complete (a stored response) has no
    // table: its few items are walked instead, and the record is the
    // table's 968 bytes smaller.  Any other list takes its table from its
    // memory context at its first item of a known type.
    uint32_t      unindexed;
    wxhthdrItemT **first;        // wxhthdrTypeCount + 1 entries, or null
    wxhthdrItemT  inlineItems[5];
};
static_assert(wxhthdrTypeCount < 128, "firstSet holds a bit per type");

// Start-up: the name lookup chains (also built on first use).
void wxhthdrInitDscByLenTab(void);
uint32_t    wxhthdrNameToType(const wxtx *name);
const wxtx *wxhthdrTypeToName(uint32_t type);

void wxhthdrInit(wxhthdrListT *list, wxuttpl *pool, wxmmCtx *ctx, int isRequest);
// Parses received header lines; *len in: the bytes, out: the bytes left
// (from the incomplete line's start with 512, after the blank line with 0).
int  wxhthdrFromBuffer(wxhthdrListT *list, const char *buf, uint32_t *len);
int  wxhthdrAddHeader(wxhthdrListT *list, const wxtx *name, const wxtx *pieces, uint32_t count, uint32_t type,
                      wxhthdrItemT **out);
int  wxhthdrAddItem(wxhthdrListT *list, uint32_t type, const wxtx *value, wxhthdrItemT **out);
int  wxhthdrAddItemByName(wxhthdrListT *list, const wxtx *name, const wxtx *value, wxhthdrItemT **out);
// As wxhthdrAddItemByName, the line ("name: value" and CR LF, name->len +
// value->len + 4 bytes) built at room rather than in a block of its own:
// a list kept whole puts its lines side by side in one block.
int  wxhthdrAddItemByNameAt(wxhthdrListT *list, char *room, const wxtx *name, const wxtx *value,
                            wxhthdrItemT **out);
// Modes: 1 replace, 2 append, 3 prepend.
enum : int { WXHT_MOD_REPLACE = 1, WXHT_MOD_APPEND = 2, WXHT_MOD_PREPEND = 3 };
int  wxhthdrModifyHeader(wxhthdrListT *list, uint32_t type, const wxtx *value, int mode, const wxtx *sep,
                         int addIfMissing, wxhthdrItemT **out);
int  wxhthdrModifyItem(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *pieces, uint32_t count, int mode,
                       const wxtx *sep);
int  wxhthdrSetRequestCookie(wxhthdrListT *list, const wxtx *name, const wxtx *value);
void wxhthdrDisableItem(wxhthdrListT *list, uint32_t type);
void wxhthdrEnableItem(wxhthdrListT *list, uint32_t type);
wxhthdrItemT *wxhthdrFindItemByType(wxhthdrListT *list, uint32_t type);
// type 0 any, 9999 the after-item's type.
wxhthdrItemT *wxhthdrFindItem(wxhthdrListT *list, wxhthdrItemT *after, uint32_t type, int includeDisabled);
wxhthdrItemT *wxhthdrFindItemByName(wxhthdrListT *list, wxhthdrItemT *after, const wxtx *name,
                                    int includeDisabled);
wxhthdrItemT *wxhthdrFindOriItemByType(wxhthdrListT *list, uint32_t type);
wxhthdrItemT *wxhthdrFindOriItemByName(wxhthdrListT *list, wxhthdrItemT *after, const wxtx *name,
                                       int includeDisabled);
wxhthdrItemT *wxhthdrFindItemByToken(wxhthdrListT *list, const wxtx *cookieName);
int  wxhthdrGetFirstToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT **out);
wxhthdrTokenT *wxhthdrGetNextToken(wxhthdrItemT *item, wxhthdrTokenT *token);
int  wxhthdrParseRawMode(const wxhthdrItemT *item);
const wxtx *wxhthdrGetOriValue(const wxhthdrItemT *item);
int  wxhthdrDuplicate(wxhthdrListT *target, wxhthdrListT *source);
void wxhthdrToIovec(wxhthdrListT *list, wxhtlclT *lcl, WriteV_Params *vec);
int  wxhthdrTooLong(const char *line, uint32_t len);
// Writes a received text to the event log (12419), credentials and
// cookie values replaced by their length.
void wxhthdrDumpToLog(const wxtx *text, int severity);
// The tokens of a message's Connection list, all its active lines in
// order: WXHT_CONN_SEEN when it has one, WXHT_CONN_CLOSE when a token
// is "close", WXHT_CONN_KEEP_ALIVE when one is "Keep-Alive" (whole
// tokens, any case).  Reads the values only.
enum : uint32_t { WXHT_CONN_SEEN = 1, WXHT_CONN_CLOSE = 2, WXHT_CONN_KEEP_ALIVE = 4 };
uint32_t wxhthdrConnectionTokens(const wxhthdrListT *list);
// 1 when the connection persists after a message with these tokens: never
// after a close; by default from HTTP/1.1 on; below only with Keep-Alive.
int wxhtConnectionPersists(uint32_t tokens, int http11);

// ---------------------------------------------------------------------------
// Versions and authorization
// ---------------------------------------------------------------------------

struct wxhtvsnT {
    uint32_t present;
    uint32_t major;
    uint32_t minor;
};

int wxhtvsnFromBuffer(wxhtvsnT *v, const char *text, uint32_t len, int prefixRequired);
int wxhtvsnCmp(const wxhtvsnT *v, uint32_t code);
// major "." minor (or the configured origin default for null); the length.
int wxhtvsnToBuffer(const wxhtvsnT *v, char *buf, uint32_t size);

enum : uint32_t { WXHT_AU_NONE = 0, WXHT_AU_BASIC = 1, WXHT_AU_DIGEST = 3, WXHT_AU_OTHER = 4 };
struct wxhtauT {
    uint32_t parsed;
    uint32_t complete;
    uint32_t scheme;
    wxtx     credentials;
    wxtx     realm, uri, qop, algorithm, nonce, cnonce, nc, response;
    const void *site;
};

struct wxhtreqT;
wxhtauT *wxhtauParse(wxhtreqT *req, wxhtauT *au);
char    *wxhtauGetUsername(const wxhtauT *au, char *buf, uint32_t size);

// ---------------------------------------------------------------------------
// URLs
// ---------------------------------------------------------------------------

// A parsed absolute http or https URL, or a path-absolute request URI.
// Every view points into the parsed text; nothing is NUL-terminated.
struct wxhturlT {
    uint32_t parsed;
    uint32_t fileExtDone;
    uint32_t ssl;
    wxtx     whole;
    wxtx     scheme;
    wxtx     host;          // port included, IPv6 literal in brackets
    wxtx     absPath;
    wxtx     fileExt;
    wxtx     params;
    wxtx     query;
    wxtx     uri;
    wxtx     text;
    uint32_t computedLen;
    wxhtreqT *request;
};

int   wxhturlInit(wxhturlT *url);
int   wxhturlParseF(wxhturlT *url, int emptyPathIsSlash, const wxtx *text);
int   wxhturlParseToMemctx(wxhturlT *url, wxmmCtx *ctx, const wxtx *text);
wxtx *wxhturlGetHost(wxhturlT *url);
wxtx *wxhturlGetURI(wxhturlT *url);
wxtx *wxhturlGetAbsPath(wxhturlT *url);
wxtx *wxhturlGetParams(wxhturlT *url);
wxtx *wxhturlGetQuery(wxhturlT *url);
uint32_t wxhturlIsSSL(const wxhturlT *url);
wxtx *wxhturlGetFileExt(wxhturlT *url);
void  wxhturlParseHost(wxtx *name, wxtx *port, const wxtx *host);
void  wxhturlReplaceHost(wxhturlT *url, const wxtx *host);
// Writes at most the computed length (url->computedLen) bytes.
uint32_t    wxhturlToBuffer(wxhturlT *url, char *buf, int useRequestHost);
const wxtx *wxhturlToText(wxhturlT *url, int useRequestHost);

// ---------------------------------------------------------------------------
// User agents, feature masks, local header sets
// ---------------------------------------------------------------------------

enum : uint32_t { WXHT_UA_OTHER = 0, WXHT_UA_MSIE = 1, WXHT_UA_MOZILLA = 2, WXHT_UA_UPBROWSER = 3, WXHT_UA_JAVA = 4 };
enum : uint32_t { WXHT_PF_OTHER = 0, WXHT_PF_WINDOWS = 1, WXHT_PF_SUNOS = 3, WXHT_PF_LINUX = 4 };
struct wxhtuaT {
    uint32_t parsed;
    uint32_t browser;
    wxhtvsnT version;
    uint32_t platform;
};
wxhtuaT        *wxhtuaParse(wxhtreqT *req, wxhtuaT *ua);
uint32_t        wxhtuaGetBrowser(const wxhtuaT *ua);
const wxhtvsnT *wxhtuaGetBrowserVsn(const wxhtuaT *ua);
uint32_t        wxhtuaGetPlatform(const wxhtuaT *ua);
int             wxhtuaIsBuggyBrowser(const wxhtuaT *ua);

typedef uint32_t wxhtfmFeatures;
// The bits of the content tokens a surrogate announces or a response
// requires.  The product's extended ESI versions are the two bits between
// ESI-Inline and ESI-INV; the token that asks for a POST body kept for a
// restore shares one bit with the product's cache-to-cache token.
enum : uint32_t {
    WXHT_FM_OWNTAGS = 0x1u, WXHT_FM_SURROGATE = 0x2u, WXHT_FM_ESI = 0x4u, WXHT_FM_ESI_INLINE = 0x8u,
    WXHT_FM_ESI_EXT1 = 0x10u, WXHT_FM_ESI_EXT2 = 0x20u, WXHT_FM_ESI_INV = 0x40u, WXHT_FM_PEER = 0x20000000u,
    WXHT_FM_UNKNOWN = 0x80000000u,
    // What this cache processes itself: every token up to ESI-INV.
    WXHT_FM_PROCESSED_HERE = WXHT_FM_OWNTAGS | WXHT_FM_SURROGATE | WXHT_FM_ESI | WXHT_FM_ESI_INLINE |
                             WXHT_FM_ESI_EXT1 | WXHT_FM_ESI_EXT2 | WXHT_FM_ESI_INV
};
wxhtfmFeatures wxhtfmGetFeatures(char *text);
int wxhtfmEqual(wxhtfmFeatures a, wxhtfmFeatures b);
int wxhtfmOverlap(wxhtfmFeatures a, wxhtfmFeatures b);
int wxhtfmContain(wxhtfmFeatures a, wxhtfmFeatures b);
int wxhtfmNonEmptyContain(wxhtfmFeatures a, wxhtfmFeatures b);

struct wxhtlclT {
    wxhthdrListT list;          // with its own text pool
    uint8_t      excluded[wxhthdrTypeCount + 1];
    uint32_t     substStatus;
    const wxtx  *substReason;
};
wxhtlclT   *wxhtlclNew(wxmmCtx *ctx);
int         wxhtlclExclude(wxhtlclT *lcl, uint32_t type);
int         wxhtlclIsExcluded(const wxhtlclT *lcl, uint32_t type);
int         wxhtlclAddHeaderAndExclude(wxhtlclT *lcl, uint32_t type, const wxtx *pieces, uint32_t count);
int         wxhtlclAddHeaderNoExclude(wxhtlclT *lcl, uint32_t type, const wxtx *pieces, uint32_t count);
const wxtx *wxhtlclGetHeaderValue(wxhtlclT *lcl, const wxtx *name);

// ---------------------------------------------------------------------------
// Request bodies: brigades of document-buffer-sized buffers whose data is
// always followed by a 0 byte (not counted).
// ---------------------------------------------------------------------------

// The buffer size of request bodies (the document buffer size).
uint32_t      wxhtrpbBufferSize(void);
wxbrBrigadeT *wxhtrpbBrigadeInit(const char *bytes, uint32_t len, uint32_t announced, wxmmCtx *ctx);
wxbrBucketT  *wxhtrpbBucketInit(wxbrBrigadeT *b, const char *bytes, uint32_t len, uint32_t announced);
wxbrBucketT  *wxhtrpbBrigadeAppend(wxbrBrigadeT *b, const char *bytes, uint32_t len);
wxbrBucketT  *wxhtrpbBrigadeNULLTerminate(wxbrBrigadeT *b);
void          wxhtrpbBrigadeRelease(wxbrBrigadeT *b);
void          wxhtrpbBrigadeLogPostBody(wxbrBrigadeT *b);
uint32_t      wxhtrpbBrigadeLength(const wxbrBrigadeT *b);

// ---------------------------------------------------------------------------
// The request record
// ---------------------------------------------------------------------------

enum wxhtMethodType : uint8_t {
    WXHT_M_GET = 0x1, WXHT_M_GETQUERY = 0x2, WXHT_M_POST = 0x4, WXHT_M_HEAD = 0x8,
    WXHT_M_PUT = 0x10, WXHT_M_TRACE = 0x20, WXHT_M_PROPFIND = 0x40, WXHT_M_NONE = 0x80
};

// Session lookup sources.
enum : uint32_t { WXHT_SRC_URL = 0x1, WXHT_SRC_POST = 0x2, WXHT_SRC_COOKIE = 0x4 };

struct wxhtreqT {
    wxtx      szRequestLine_wxhtreq;
    wxtx      szMethod_wxhtreq;
    wxtx      szOrigMethod_wxhtreq;
    uint8_t   methodType;
    wxtx      uri;
    wxtx      normURI;              // all-ones pointer: not computed
    wxtx      keyURI;               // the cache key's form; all-ones pointer: not computed
    wxtx      relURI1;
    wxtx      relURI0;
    wxtx      sOrigURI_wxhtreq;
    wxtx      origRelURI;
    wxtx      relPath;
    wxtx      normPathNoParam;
    wxtx      query;                // null pointer: no '?'
    wxtx      normQueryNoParam;
    wxtx      normPostNoParam;
    uint32_t  bMQDebug_wxhtreq;
    wxhtvsnT  version;
    wxtx      storedHost;
    wxtx      siteName;
    wxhturlT  url;
    uint32_t  urlTried;
    wxhtuaT   ua;
    wxhtauT   au;
    wxbrBrigadeT *entityData;
    uint32_t  entityLen;
    wxtx      normPost;
    wxtx      keyPost;              // the cache key's form; all-ones pointer: not computed
    wxtx      queryText[3];
    wxtxParam *params[3];
    uint32_t  bParamInit_wxhtreq;
    wxtxParam *cookies;
    int32_t   cookieCount;          // -1 until parsed
    uint32_t  bHasVindler_wxhtreq;
    wxtx      szAddedVindlerCookieValue_wxhtreq;
    int32_t   featureMask;          // -1 until computed
    wxtx      icc;                  // all-ones pointer: not looked up
    wxmmCtx  *memCtx;
    wxuttpl  *pool;
    wxhthdrListT headers;
    uint32_t  bStreamToOS;
    uint32_t  multipartDone;
    uint32_t  multipartKind;        // 0 none, 1 other multipart, 2 form-data
    wxtx      delimiter;
    wxtx      postBody;             // all-ones pointer: not computed
    wxhtreqT *nextPart;
    // The client's address (set by the front end before parsing) and
    // whether the URI carried the debug switch string.
    const wxnetBinAddrT *clientAddr;
    uint32_t  switchSeen;
};

wxhtreqT *wxhtreqNew(wxmmCtx *ctx);
// The same in blk, wxhtreqRecordLen() bytes (8-byte aligned) that live as
// long as the request's memory context and are never freed alone; null
// without blk.
wxhtreqT *wxhtreqNewIn(wxmmCtx *ctx, void *blk);
uint32_t  wxhtreqRecordLen(void);
// A request with method, URI and version (major < 0: none) set through
// the setters; for requests the cache builds itself.
wxhtreqT *wxhtreqCreate(wxmmCtx *ctx, const char *method, const char *uri, int major, int minor);
wxhtreqT *wxhtreqNewLike(wxhtreqT *req);
void      wxhtreqDelete(wxhtreqT **req);
wxmmCtx  *wxhtreqGetMemCtx(const wxhtreqT *req);
// *len in: the unparsed bytes; out: the bytes left (see wxhthdrFromBuffer;
// unchanged with 512 inside the request line).
int       wxhtreqFromBuffer(wxhtreqT *req, const char *buf, uint32_t *len);
// The same over text that belongs to the request for its whole life (in
// its own memory, written by nobody else): the header lines that need no
// change point into it instead of being copied.
int       wxhtreqFromOwnBuffer(wxhtreqT *req, char *buf, uint32_t *len);
// Per thread: while 1, the request and header parsers and the Surrogate-Key
// parser write nothing to the event log of what they refuse.  For a caller
// that only looks at bytes another parse of the same bytes then reads and
// reports, or reads again what a parse already reported.
extern thread_local int wxhtQuietParse;
char     *wxhtreqToBuffer(wxhtreqT *req, wxmmCtx *ctx, int absoluteTarget, int appendSwitch, int closeConn,
                          int announceICC, int addSurrogate, uint32_t *outLen);
int       wxhtreqPrint(wxhtreqT *req, int level);
// The client address decides whether the debug switch string sets the
// debug flag (only for a client of the configured secure subnet).
void      wxhtreqSetClientAddr(wxhtreqT *req, const wxnetBinAddrT *addr);

// The request line text (received, or built from method, URI, version);
// null when it cannot be built.
const wxtx *wxhtreqGetRequestLine(wxhtreqT *req);
const wxtx *wxhtreqGetMethod(const wxhtreqT *req);
int         wxhtreqSetMethod(wxhtreqT *req, const wxtx *method, int keepOriginal);
const wxtx *wxhtreqGetOrigMethod(const wxhtreqT *req);
// The method's type bits, computed from the method (and the URI's query)
// and kept in the request; the inline call returns the kept bits without
// a call once they are there.
uint8_t     wxhtreqGetMethodTypeF(wxhtreqT *req);
inline uint8_t wxhtreqGetMethodType(wxhtreqT *req) { return req->methodType ? req->methodType : wxhtreqGetMethodTypeF(req); }
const wxtx *wxhtreqGetURI(const wxhtreqT *req);
int         wxhtreqSetURI(wxhtreqT *req, const wxtx *uri, int keepOriginal);
// The same two without a copy: the request takes the terminated text where
// it lies, which must stay unchanged while the request lives (a block of
// the request's own memory context).  No original is kept.
int         wxhtreqSetMethodInPlace(wxhtreqT *req, const wxtx *method);
int         wxhtreqSetURIInPlace(wxhtreqT *req, const wxtx *uri);
const wxtx *wxhtreqGetOrigURI(const wxhtreqT *req);
const wxtx *wxhtreqGetRelativeURI(wxhtreqT *req, int form);
const wxtx *wxhtreqGetOrigRelativeURI(wxhtreqT *req);
const wxtx *wxhtreqGetRelativeURIOnly(wxhtreqT *req);
const wxtx *wxhtreqGetURIQuery(wxhtreqT *req);
wxhturlT   *wxhtreqGetURL(wxhtreqT *req);
wxtx       *wxhtreqGetURIParams(wxhtreqT *req);
const wxtx *wxhtreqGetHost(wxhtreqT *req);
const wxtx *wxhtreqGetHostName(wxhtreqT *req, int preferURL);
const wxtx *wxhtreqGetStoredHostName(const wxhtreqT *req);
int         wxhtreqSetHostName(wxhtreqT *req, const wxtx *name);
int         wxhtreqSetSiteName(wxhtreqT *req, const wxtx *name);
const wxtx *wxhtreqGetSiteName(const wxhtreqT *req);
const wxhtvsnT *wxhtreqGetHttpVersion(const wxhtreqT *req);
void        wxhtreqSetHttpVersion(wxhtreqT *req, uint32_t code, const wxhtreqT *other);
uint32_t    wxhtreqMQDebug(const wxhtreqT *req);
void        wxhtreqSetMQDebug(wxhtreqT *req);

// The first active header of a known type, or null.  Inline: the usual
// answers (no header of the type, or its first one active) need no call;
// the others are looked for further down the list.
inline wxhthdrItemT *wxhtreqFindHeader(wxhtreqT *req, uint32_t type)
{
    if (!req) return nullptr;
    wxhthdrListT *l = &req->headers;
    if (type >= 1 && type <= wxhthdrTypeCount) {
        if (!((l->firstSet[type >> 6] >> (type & 63)) & 1)) return nullptr;
        wxhthdrItemT *it = l->first[type];
        if (!(it->flags & WXHT_ITEM_DISABLED)) return it;
    }
    return wxhthdrFindItemByType(l, type);
}
// The first received (not added) header of a known type, or null.
// Inline: a type of which the list never held a header (its bit in the
// index was never set) is settled without a walk.
inline wxhthdrItemT *wxhtreqFindOriHeader(wxhtreqT *req, uint32_t type)
{
    if (type == 0 || type > wxhthdrTypeCount) return nullptr;
    if (!((req->headers.firstSet[type >> 6] >> (type & 63)) & 1)) return nullptr;
    return wxhthdrFindOriItemByType(&req->headers, type);
}
wxhthdrItemT *wxhtreqFindFirstHeaderByName(wxhtreqT *req, const char *name);
wxhthdrItemT *wxhtreqFindNextHeaderByName(const char *name, wxhthdrItemT *item);
wxhthdrItemT *wxhtreqFindNextHeader(wxhthdrItemT *item);
wxhthdrItemT *wxhtreqGetFirstHeader(wxhtreqT *req, int includeDisabled);
wxhthdrItemT *wxhtreqGetNextHeader(wxhthdrItemT *item, int includeDisabled);
int           wxhtreqAddHeader(wxhtreqT *req, uint32_t type, const char *value);
void          wxhtreqAddHeaderByName(wxhtreqT *req, const char *name, const char *value);
int           wxhtreqAddHeaderByNameSetESIFlag(wxhtreqT *req, const char *name, const char *value);
int           wxhtreqModifyHeader(wxhtreqT *req, uint32_t type, const char *value, int mode, const char *sep,
                                  int addIfMissing);
void          wxhtreqRemoveHeader(wxhtreqT *req, uint32_t type);
void          wxhtreqDeactivateHeader(wxhtreqT *req, uint32_t type);
void          wxhtreqActivateHeader(wxhtreqT *req, uint32_t type);
const wxtx   *wxhtreqGetHeaderValue(const wxhthdrItemT *item);
int           wxhtreqHeaderValueToBuffer(const wxhthdrItemT *item, char *buf, uint32_t size);
int           wxhtreqHeaderTypeIs(const wxhthdrItemT *item, uint32_t type);
int           wxhtreqIsOriginalHeader(const wxhthdrItemT *item);
int           wxhtreqGetFirstToken(wxhtreqT *req, wxhthdrItemT *item, wxhthdrTokenT **out);
wxhthdrTokenT *wxhtreqGetNextToken(wxhthdrItemT *item, wxhthdrTokenT *token);
const wxtx   *wxhtreqGetTokenName(const wxhthdrTokenT *t);
const wxtx   *wxhtreqGetTokenValue(const wxhthdrTokenT *t);
int           wxhtreqTokenNameIs(const wxhthdrTokenT *t, const char *name, int ignoreCase);
const wxtx   *wxhtreqTokenNameStartsWith(const wxhthdrTokenT *t, const char *prefix, int ignoreCase);

int32_t       wxhtreqGetContentLength(wxhtreqT *req);
wxbrBrigadeT *wxhtreqGetEntityData(const wxhtreqT *req, uint32_t *len);
uint32_t      wxhtreqGetEntityDataLength(const wxhtreqT *req);
void          wxhtreqSetEntityData(wxhtreqT *req, wxbrBrigadeT *body, uint32_t len);
int           wxhtreqIsFromMarlpost(wxhtreqT *req);
wxhtfmFeatures wxhtreqGetSurrogateCapabilityFeatures(wxhtreqT *req);
const wxtx   *wxhtreqGetICCHeader(wxhtreqT *req);
int           wxhtreqAcceptGzipEncoding(wxhtreqT *req);
wxhtuaT      *wxhtreqGetUA(wxhtreqT *req);
wxhtauT      *wxhtreqGetAU(wxhtreqT *req, const void *site);
void          wxhtreqSetHasVindler(wxhtreqT *req, uint32_t flag);
uint32_t      wxhtreqHasVindler(const wxhtreqT *req);
void          wxhtreqSetAddedVindlerCookieValue(wxhtreqT *req, const wxtx *value);
const wxtx   *wxhtreqGetAddedVindlerCookieValue(const wxhtreqT *req);

// ---- Normalisation, parameters, cookies, multipart, ECID -------------------

// The four name lists of normalisation (any may be null).
struct wxhtNormLists {
    const wxstrNameList *siteSessions;
    const wxstrNameList *globalSessions;
    const wxstrNameList *siteExcluded;
    const wxstrNameList *globalExcluded;
};
const wxtx *wxhtreqGetNormalizedURI(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists);
const wxtx *wxhtreqGetNormalizedURIOnlyNoParamManip(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists);
const wxtx *wxhtreqGetNormalizedQueryStringInURINoParamManip(wxhtreqT *req, int decodeMode,
                                                              const wxhtNormLists *lists);
void        wxhtreqSetNormalizedURI(wxhtreqT *req, int decodeMode, const wxtx *uri, const wxhtNormLists *lists);
// The URI as the cache key holds it (wxtxurlKeyFormToMemctx with the
// configured sort type and the lists), computed on first use; null when
// the URI cannot be normalised.
const wxtx *wxhtreqGetKeyURI(wxhtreqT *req, const wxhtNormLists *lists);
const wxtx *wxhtreqGetNormalizedEntityData(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists);
const wxtx *wxhtreqGetNormalizedEntityDataNoParamManip(wxhtreqT *req, int decodeMode, const wxhtNormLists *lists);
// The POST body as the cache key holds it: the POST body text with only
// the escapes of letters, digits, '-', '_' and '~' decoded, parameters
// sorted and masked; computed once, empty without a body.
const wxtx *wxhtreqGetKeyEntityData(wxhtreqT *req, const wxhtNormLists *lists);
const char *wxhtreqGetPostBody(wxhtreqT *req, uint32_t *len);
const wxtx *wxhtreqGetQuery(wxhtreqT *req, int index, const wxtx *dflt);
wxtxParam  *wxhtreqFindQueryParam(wxhtreqT *req, const wxtx *name);
wxtxParam  *wxhtreqFindQueryParamFromPostOnly(wxhtreqT *req, const wxtx *name);
// index 0 raw, 1 decoded in form mode, 2 decoded keeping '+' and blanks.
const wxtx *wxhtreqGetParamValue(wxhtreqT *req, wxtxParam *param, int index);
const wxtx *wxhtreqGetParamValueOrDefault(wxhtreqT *req, wxtxParam *param, int index, const wxtx *dflt,
                                          uint32_t *usedDefault);
int         wxhtreqFindSessionParam(wxhtreqT *req, const XMLCfg_SessionDefT *def, uint32_t *sources,
                                    wxtxParam **out);
int         wxhtreqGetSessionValue(wxhtreqT *req, const XMLCfg_SessionDefT *def, uint32_t *sources,
                                   const wxtx **out);
int         wxhtreqCollectCookies(wxhtreqT *req, int32_t *count, wxtxParam **out);
// 0 with *cookie (null when absent), or 513 for a malformed Cookie value.
int         wxhtreqFindCookie(wxhtreqT *req, const wxtx *name, uint32_t *hasCookies, wxtxParam **cookie);
int         wxhtreqModifyCookie(wxhtreqT *req, const wxtx *name, const wxtx *value);
void        wxhtreqRemoveParamFromURI(wxhtreqT *req, const wxtx *name);
int         wxhtreqSetECIDStr(wxhtreqT *req, wxlgECID *rec);

// ---------------------------------------------------------------------------
// The response record
// ---------------------------------------------------------------------------

// One Set-Cookie header; the first is held inline in the response.
struct wxhtresCookieT {
    wxtx            name;
    wxtx            value;
    uint32_t        hasEq;        // the pair had an '='
    uint32_t        secure;
    uint32_t        httpOnly;
    wxtx            expires;      // empty when absent
    wxtx            domain;
    wxtx            path;
    int64_t         expiryTime;   // 0: not computed
    uint32_t        inUse;
    wxhtresCookieT *next;
};

// Groups of the invalidation response header.
enum : uint32_t { WXHT_INV_URI = 0, WXHT_INV_URI_DIR = 1, WXHT_INV_S_KEY = 2 };
struct wxhtresInvItemT {
    uint32_t         kind;
    wxtx             value;
    wxhtresInvItemT *next;
};
struct wxhtresInvGroupT {
    wxhtresInvItemT  *first;
    wxhtresInvItemT  *last;
    wxhtresInvGroupT *next;
};

struct wxhtresVaryByT {
    wxtx            name;
    uint32_t        forced;
    wxhtresVaryByT *next;
};
struct wxhtresSearchKeyT {
    wxtx               key;
    wxhtresSearchKeyT *next;
};

// The Surrogate-Control directives (all zero until set).
struct wxhtresSurrCtrlMaxAgeT {
    int64_t seconds;
    int64_t extension;   // the number after '+'
};
struct wxhtresSurrCtrlT {
    wxtx     content;             // unquoted
    wxtx     contentRaw;          // as written, quotes included
    uint32_t contentFeatures;     // all ones until computed
    uint32_t contentPresent;
    wxhtresSurrCtrlMaxAgeT maxAge;
    uint32_t maxAgePresent;
    wxtx     maxAgeRaw;
    int64_t  age;
    uint32_t agePresent;
    uint32_t noStore, noStorePresent;
    uint32_t environment, environmentPresent;
    wxhtresVaryByT *varyCookies, *varyCookiesTail;
    uint32_t varyCookieCount;
    wxhtresVaryByT *varyHeaders, *varyHeadersTail;
    uint32_t varyHeaderCount;
    uint32_t vodeInline;
    uint32_t compress;            // 0 not given, 1 yes, 2 no
    wxtx     versionRaw;
    wxtx     versionName;
    wxtx     versionEtag;
    uint32_t secureView;
    uint32_t viewGranted;
    uint32_t authentication;      // 0 none, 1 http-basic, 2 tavrin-sso, 3 http-digest, 4 other
    wxtx     storePOST;
    wxtx     storePOSTRaw;
};

// A received chunk-size line of the body.
struct wxhtresChunkRecT {
    uint32_t          lineLen;
    uint32_t          size;
    wxhtresChunkRecT *next;
};
// De-chunking state, filled by the origin side.
struct wxhtresChunkInfoT {
    char              carry[256];   // an incomplete chunk-size line
    uint32_t          carried;
    uint32_t          totalLen;     // sum of the chunk sizes
    int64_t           skip;         // bytes of the current chunk still to pass
    wxhtresChunkRecT *head;         // records from the default memory context
    wxhtresChunkRecT *tail;
};

// ---- The chunked transfer coding ------------------------------------------
// One resumable decoder for every reader of a chunked body (RFC 9112,
// section 7.1): it keeps what it needs of a line cut between two calls, so
// the bytes may come in pieces of any size and the result is the same.
// Sizes are 1*HEXDIG up to wxhtchkSizeMax (no sign, no blanks before
// them); extensions after optional blanks and ';' hold no control byte
// but HTAB; a size line with its CR LF is shorter than wxhtchkLineMax;
// line ends are CR LF only; the trailer section's field lines are read to
// the empty line, at most trailerMax bytes of them, and dropped.
// wxhtchkTrailerMax bounds the trailer section where no setting does.
// Its limits and its state (wxhtchkDecT), which the request record and
// the fetch context embed, are the exchange's (exchange/wxxc.h).
struct wxhtchkDecT;

// A decoder at the start of a body whose trailer section may take up to
// trailerMax bytes.
void wxhtchkInit(wxhtchkDecT *dec, uint32_t trailerMax);
// Reads bytes[0, len) from where the last call stopped and returns at the
// first event:
//  - 519 more is to come: *used bytes were taken; when *dataLen is not 0
//    they end with a run of data at bytes + *dataAt; a call also returns
//    after each size line, so that the caller sees the size (left) before
//    its data.  Callers call again with the bytes after *used.
//  - 0 the last chunk and the trailer section were read; the body ended
//    *used bytes in (what follows is no part of it).
//  - a refusal (the decoder stays refused): 520 a size line too long, 521
//    a line that is not a chunk-size line, 513 data not followed by CR LF,
//    523 a trailer line that is no field line, 518 a trailer section over
//    its bound.
int  wxhtchkDecode(wxhtchkDecT *dec, const char *bytes, uint32_t len, uint32_t *used, uint32_t *dataAt,
                   uint32_t *dataLen);

// Server modes of a parse: what a received Server header becomes.
enum : int { WXHT_SRV_COMPOSE = 0, WXHT_SRV_FROM_PEER = 1, WXHT_SRV_RECORD = 2 };

// What the special-header pass derives from a received (or duplicated)
// response's headers.  A record that is parsed holds one beside it; a
// stored record (wxhtresNewStored) derives nothing and reads one
// shared, read-only record of the values nothing derived gives, so that a
// stored document does not carry some 800 bytes it never reads.
struct wxhtresDerivedT {
    uint32_t          keepAliveTimeout;
    wxhtresCookieT    cookie;
    wxhtresSurrCtrlT  surr;
    uint32_t          contentLength, contentLengthPresent;
    int32_t           xTavrinExpires;
    uint32_t          xTavrinExpiresPresent;
    uint32_t          xTavrinCache, xTavrinCachePresent;
    wxtx              charset;
    wxtx              mediaType;
    uint32_t          contentTypePresent;
    int64_t           expires;
    uint32_t          expiresPresent;
    int64_t           lastModified;
    uint32_t          lastModifiedParsed;
    wxtx              lastModifiedText;
    uint32_t          ccNoStore, ccNoStorePresent;
    uint32_t          ccNoCache, ccNoCachePresent;
    int64_t           ccMaxAge;
    uint32_t          ccMaxAgePresent;
    int64_t           ccSMaxAge;
    uint32_t          ccSMaxAgePresent;
    uint32_t          ccPublic, ccMustRevalidate;   // public; must-revalidate or proxy-revalidate
    uint32_t          kaConnSeen, kaSaysKeepAlive, kaVersionAllows, kaDecided;
    wxhtresChunkInfoT *chunkInfo;         // made by the first wxhtresGetChunkInfo
    wxhtresInvGroupT *invHead, *invTail;
    uint32_t          invSynchronous;     // 1 unless the header says off
    uint32_t          invMalformed;
    wxmmCtx          *invCtx;             // made at the first invalidation header
    wxtx              ssoAuthCookie, ssoInactivityCookie, ssoInactivityValue, ssoCookieExpiration;
    wxtx              ssoRaw;             // all-ones pointer: none read
    uint32_t          bHasValidEtag;
    uint32_t          bIsChunked;
    wxtx              peerDebugInfo;
    wxtx              icc;                // all-ones pointer: not looked for
    wxtx              origServer;
    const wxtx       *serverHdr;          // the current Server value
    uint32_t          compressDecided, compressResult, compressReason;
    // The status line as received, without its line end (in the record's
    // text pool): a stored record, composed from its fields, keeps none.
    wxtx              statusLine;
};

// A record holds only what a stored one needs as well: it is kept with
// every cached document, beside the list's record in one block of the
// first metadata segment.  The text pool of a parsed record is its header
// list's, the status line as received is among the derived values, and
// the search keys are a list with its count (appended to at its end).
struct wxhtresT {
    wxhthdrListT      headers;
    wxhtvsnT          version;      // present: the status line is done
    uint32_t          status;
    wxtx              reason;
    wxmmCtx          *memCtx;
    // The Surrogate-Key search keys (a stored record keeps them too).
    wxhtresSearchKeyT *searchKeys;
    uint32_t          searchKeyCount;
    uint32_t          originLen;          // status line and header block as received
    uint32_t          unProcessed;        // bytes of the last buffer not consumed
    // 1 for a parsed record, whose derived values lie behind it in the
    // same block (wxhtresParsedT); 0 for a stored one, which reads the
    // shared record nothing writes (wxhtresDv).
    uint32_t          derives;
};

// A parsed record and what its headers give, in one block.
struct wxhtresParsedT {
    wxhtresT        res;
    wxhtresDerivedT dv;
};
// The values of a record that derives nothing, as a zeroed record starts:
// what every reader of a stored record is given.
extern const wxhtresDerivedT wxhtresNoneDerived;
// A record's derived values: a parsed record's own, or the shared ones of
// nothing derived for a stored record (which nobody may write).
inline wxhtresDerivedT *wxhtresDv(const wxhtresT *res)
{
    if (res->derives) return &reinterpret_cast<wxhtresParsedT *>(const_cast<wxhtresT *>(res))->dv;
    return const_cast<wxhtresDerivedT *>(&wxhtresNoneDerived);
}

wxhtresT *wxhtresNew(wxmmCtx *ctx);
// A response record to be composed once and kept (a stored response): its
// status line, header lines and items come from the context one by one,
// sized to what they hold, with no text pool block in front, and its
// header list has no type table (a find walks the list).  It has no
// derived part either: a parse into it reads the status line and headers
// only, every getter of a derived value answers as for a record that
// derived nothing, the values some getters find on first use (keep-alive,
// the inter-cache header) are read from its headers each time, and the
// setters of derived values change its headers only.  Every other wxhtres
// operation takes it as it takes any record.
wxhtresT *wxhtresNewStored(wxmmCtx *ctx);
// The same record made in room the caller's block of ctx holds
// (wxhtresStoredStructSize bytes, 8-aligned): a record kept beside the
// one that holds it takes no block header of its own.
wxhtresT *wxhtresNewStoredAt(wxmmCtx *ctx, void *room);
void      wxhtresDelete(wxhtresT *res);
uint32_t  wxhtresStructSize(void);
// What a stored record (wxhtresNewStored) takes.
uint32_t  wxhtresStoredStructSize(void);
// Parses the status line and header block of received bytes (len > 0):
// 0 complete (the unprocessed length then counts the body bytes given),
// 512 more needed (keep the last unprocessed length bytes and call again
// with them and what follows), 513, 517, 518.
int       wxhtresFromBuffer(wxhtresT *res, int serverMode, const char *buf, uint32_t len);
uint32_t  wxhtresGetUnprocessedLength(const wxhtresT *res);
uint32_t  wxhtresGetOriginalHeaderLength(const wxhtresT *res);
uint32_t  wxhtresGetStatusCode(const wxhtresT *res);
// The reason phrase as received or set (empty when there is none).
const wxtx *wxhtresGetReason(const wxhtresT *res);
const wxhtvsnT *wxhtresGetHttpVersion(const wxhtresT *res);
int       wxhtresSetFields(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason);
// The same with the reason's bytes copied to room (reason->len bytes the
// caller's block holds) rather than to a block of their own.
int       wxhtresSetFieldsAt(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason, char *room);
int       wxhtresDuplicate(wxhtresT *target, wxhtresT *source);
int       wxhtresAddHeader(wxhtresT *res, uint32_t type, const wxtx *value);
void      wxhtresRemoveHeader(wxhtresT *res, uint32_t type);
int       wxhtresModifyHeader(wxhtresT *res, uint32_t type, const wxtx *value, int mode, const wxtx *sep,
                              int addIfMissing);
wxhthdrItemT *wxhtresFindHeader(wxhtresT *res, uint32_t type);
// Every header item that is not disabled, in order (null at the end).
// Inline: a response head is walked header by header for every answer.
inline wxhthdrItemT *wxhtresGetNextHeader(wxhthdrItemT *item)
{
    for (wxhthdrItemT *it = item ? item->next : nullptr; it; it = it->next)
        if (!(it->flags & WXHT_ITEM_DISABLED)) return it;
    return nullptr;
}
inline wxhthdrItemT *wxhtresGetFirstHeader(wxhtresT *res)
{
    wxhthdrItemT *it = res ? res->headers.head : nullptr;
    return !it || !(it->flags & WXHT_ITEM_DISABLED) ? it : wxhtresGetNextHeader(it);
}
wxhthdrItemT *wxhtresFindNextHeader(wxhthdrItemT *item);
wxhthdrItemT *wxhtresFindFirstHeaderByName(wxhtresT *res, const wxtx *name);
wxhthdrItemT *wxhtresFindNextHeaderByName(const wxtx *name, wxhthdrItemT *item);
inline const wxtx *wxhtresGetHeaderValue(const wxhthdrItemT *item) { return item ? &item->value : nullptr; }
const wxtx   *wxhtresGetICCHeader(wxhtresT *res);
uint32_t      wxhtresIsChunked(const wxhtresT *res);
void          wxhtresSetChunked(wxhtresT *res, uint32_t flag);
wxhtresChunkInfoT *wxhtresGetChunkInfo(wxhtresT *res);
// One chunk-size line from the carried bytes followed by bytes: 0 with the
// size and the line's length (carried bytes included), 519 incomplete (the
// caller carries the bytes), 520 as long as wxhtchkLineMax bytes or more
// or a negative size, 521 not a chunk-size line (the decoder's rules,
// below).  A last chunk counts once two bytes after its line have come.
int           wxhtresNetParseChunkLength(int64_t *size, const char *bytes, uint32_t len, uint32_t *lineLen,
                                         const char *carry, uint32_t carried);
uint32_t      wxhtresStatusLinePrintSz(const wxhtresT *res, const wxhtlclT *lcl);
// buf->len in: the buffer's size; out: the bytes written (the result).
uint32_t      wxhtresStatusLineToBuffer(const wxhtresT *res, const wxhtlclT *lcl, wxtx *buf, int withLineEnd);
void          wxhtresToIovec(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, wxtx *statusBuf, WriteV_Params *vec);
int           wxhtresToWritevParams(wxhtresT *res, wxhtlclT *lcl, wxmmCtx *ctx, WriteV_Params *vec, uint32_t n);
char         *wxhtresToBuffer(wxmmCtx *ctx, wxhtresT *res, wxhtlclT *lcl, const char *extra, uint32_t *outLen);
int           wxhtresPrint(wxhtresT *res, int level);

wxhtlclT   *wxhtresNewLocalHeaders(wxmmCtx *ctx);
int         wxhtresExcludeHeader(wxhtlclT *lcl, uint32_t type);
int         wxhtresIsHeaderExcluded(const wxhtlclT *lcl, uint32_t type);
int         wxhtresAddLocalHeader(wxhtlclT *lcl, uint32_t type, const char *value, uint32_t len);
const char *wxhtresGetLocalHeaderValue(wxhtlclT *lcl, const char *name, uint32_t nameLen, uint32_t *outLen);
int         wxhtresSetLocalFields(wxhtlclT *lcl, uint32_t status, const wxtx *reason);

// ---- Special headers --------------------------------------------------------

int32_t     wxhtresGetContentLength(const wxhtresT *res);
// The Content-Length header's value as strtoll reads it, over the value's
// bytes; -1 without the header, or when the value is no length.  64 bits,
// where wxhtresGetContentLength gives the parsed 32-bit value.
int64_t     wxhtresContentLengthValue(wxhtresT *resp);
int         wxhtresRemoveContentLength(wxhtresT *res);
int         wxhtresModifyContentLength(wxhtresT *res, uint32_t len);
int         wxhtresModifyLocalContentLength(wxhtlclT *lcl, uint32_t len);
void        wxhtresGetContentType(wxhtresT *res, const wxtx **charset, const wxtx **mediaType);
int         wxhtresModifyContentType(wxhtresT *res, const wxtx *charset, const wxtx *mediaType);
int         wxhtresContentTypeCompare(const wxhtresT *res, const char *mediaType);
int         wxhtresContentTypeIsHTML(wxhtresT *res);
int         wxhtresIsContentTypeMatch(wxhtresT *res, const char *const *texts);
int         wxhtresGetExpires(const wxhtresT *res, int64_t *out);
int         wxhtresGetLastModified(wxhtresT *res, int64_t *out);
const wxtx *wxhtresGetUnparsedLastModified(const wxhtresT *res);
uint32_t    wxhtresGetCacheControlNoStore(const wxhtresT *res);
uint32_t    wxhtresGetCacheControlNoCache(const wxhtresT *res);
// 1 when a field of the response belongs to one connection and is never
// stored nor passed on (RFC 9110, section 7.6.1): Connection, the fields
// it names, and the fixed hop-by-hop ones.
int         wxhtresIsHopByHop(wxhtresT *res, const wxtx *name);
// Delta seconds; a value at or above 2^31 reads as 2147483648.
int         wxhtresGetCacheControlMaxAge(const wxhtresT *res, int64_t *out);
int         wxhtresGetCacheControlSMaxAge(const wxhtresT *res, int64_t *out);
// 1 when Cache-Control had public; 1 when it had must-revalidate or
// proxy-revalidate.
uint32_t    wxhtresGetCacheControlPublic(const wxhtresT *res);
uint32_t    wxhtresGetCacheControlMustRevalidate(const wxhtresT *res);
int         wxhtresGetXTavrinExpires(const wxhtresT *res, int32_t *out);
int         wxhtresGetXTavrinCache(const wxhtresT *res, uint32_t *out);
wxhthdrItemT *wxhtresGetValidETag(wxhtresT *res);
uint32_t    wxhtresKeepAliveOK(wxhtresT *res);
uint32_t    wxhtresDoesSetCookieExist(const wxhtresT *res);
wxhtresCookieT *wxhtresLookupSetCookie(wxhtresT *res, const wxtx *name);
const wxtx *wxhtresCookieGetName(const wxhtresCookieT *c);
const wxtx *wxhtresCookieGetValue(const wxhtresCookieT *c);
const wxtx *wxhtresCookieGetPath(const wxhtresCookieT *c);
const wxtx *wxhtresCookieGetDomain(const wxhtresCookieT *c);
wxhtresCookieT *wxhtresCookieGetNext(const wxhtresCookieT *c);
int64_t     wxhtresGetCookieExpiresTime(wxhtresCookieT *c);
int         wxhtresCopySetCookieLocal(wxhtlclT *lcl, const wxhtresCookieT *c);
int         wxhtresAddServerHdr(wxhtresT *res, const wxtx *value);
const wxtx *wxhtresGetDebugInfoFromPeer(const wxhtresT *res);
const wxtx *wxhtresGetOrigServerHdr(const wxhtresT *res);
void        wxhtresDiscardInvRspHdr(wxhtresT *res);
wxhtresInvGroupT *wxhtresGetInvGroups(const wxhtresT *res, uint32_t *synchronous);
// The values the single-sign-on header named (null when absent): 0
// authentication cookie, 1 inactivity-timeout cookie, 2 inactivity-timeout
// value, 3 cookie expiration time, 4 the raw value.
const wxtx *wxhtresGetSSOValue(const wxhtresT *res, int which);
// Start-up: the Server texts from the configured server-token level.
void        wxhtresInit(void);
// The Server token and the product prefix built by wxhtresInit.
extern char    *wxhtresServerField;
extern uint32_t wxhtresServerFieldLen;
// The special-header pass (run by the parse and the duplication).
void        wxhtresParseSpecialHdrs(wxhtresT *res, int serverMode);

// ---- Entity tags -------------------------------------------------------------
// One member of an entity-tag list (If-Match, If-None-Match, If-Range):
// "*", or a tag with its opaque text (between the quotes) and whether it
// is weak ("W/").
struct wxhtetagT {
    const char *opaque;
    uint32_t    len;
    int         weak;
    int         star;
};
// The next member of an entity-tag list from *p (before e): 1 with it in
// *t and *p past it, 0 at the end or at a member that is no entity tag
// (the rest is then not read).  A member without quotes counts as a
// strong tag of its text, as older clients send them.
int wxhtetagNext(const char **p, const char *e, wxhtetagT *t);
// Whether an entity-tag list matches a document's tag, given as its ETag
// value (one entity tag; null or anything else is no tag): "*" matches
// any document; otherwise weak comparison takes the opaque texts alone,
// strong comparison also needs both tags strong.
int wxhtetagListMatches(const wxtx *list, const wxtx *docTag, int weak);

// ---- Surrogate headers ------------------------------------------------------

const wxtx *wxhtresGetSurrogateControlContent(const wxhtresT *res);
wxhtfmFeatures wxhtresGetSurrogateControlFeatures(wxhtresT *res);
const wxhtresSurrCtrlMaxAgeT *wxhtresGetSurrogateControlMaxAge(const wxhtresT *res);
int64_t     wxhtresGetSurrogateControlAge(const wxhtresT *res);
void        wxhtresSetSurrogateControlAge(wxhtresT *res, int64_t seconds);
uint32_t    wxhtresGetSurrogateControlNoStore(const wxhtresT *res);
uint32_t    wxhtresGetSurrogateEnvironment(const wxhtresT *res);
wxhtresVaryByT *wxhtresGetSurrogateControlVaryByCookie(const wxhtresT *res);
wxhtresVaryByT *wxhtresGetSurrogateControlVaryByHeader(const wxhtresT *res);
uint32_t    wxhtresGetNumberSurrogateControlVaryByCookie(const wxhtresT *res);
uint32_t    wxhtresGetNumberSurrogateControlVaryByHeader(const wxhtresT *res);
const wxtx *wxhtresVaryByGetName(const wxhtresVaryByT *v);
uint32_t    wxhtresVaryByGetForced(const wxhtresVaryByT *v);
wxhtresVaryByT *wxhtresVaryByGetNext(const wxhtresVaryByT *v);
uint32_t    wxhtresGetSurrogateControlVodeInline(const wxhtresT *res);
uint32_t    wxhtresGetSurrogateControlCompress(const wxhtresT *res);
const wxtx *wxhtresGetSurrogateControlVersion(const wxhtresT *res);
const wxtx *wxhtresGetSurrogateControlVersionName(const wxhtresT *res);
const wxtx *wxhtresGetSurrogateControlVersionEtag(const wxhtresT *res);
uint32_t    wxhtresIsSurrogateControlSecureView(const wxhtresT *res);
uint32_t    wxhtresIsSurrogateControlViewGranted(const wxhtresT *res);
uint32_t    wxhtresGetSurrogateControlAuthentication(const wxhtresT *res);
const wxtx *wxhtresGetSurrogateControlStorePOST(const wxhtresT *res);
char       *wxhtresSurrogateControlValueToBuffer(wxhtresT *res, wxmmCtx *ctx, uint32_t *outLen);
char       *wxhtresSurrogateControlValueToBufferNoCache(wxhtresT *res, wxmmCtx *ctx, uint32_t *outLen);
void        wxhtresRemoveVodeInline(wxhtresT *res);
wxhtresSearchKeyT *wxhtresGetSurrogateKeySearchKeyByHeader(const wxhtresT *res);
uint32_t    wxhtresGetNumberSurrogateKeySearchKeyByHeader(const wxhtresT *res);
const wxtx *wxhtresSearchKeyGetKey(const wxhtresSearchKeyT *k);
wxhtresSearchKeyT *wxhtresSearchKeyGetNext(const wxhtresSearchKeyT *k);
int         wxhtresDeleteSingleSearchKey(wxhtresT *res, const wxtx *key);
// The parsers the special-header pass hands the surrogate headers to.
void        wxhtresParseSurrogateControl(wxhtresT *res, wxhthdrItemT *item);
int         wxhtresParseSurrogateKey(wxhtresT *res, wxhthdrItemT *item);

// ---------------------------------------------------------------------------
// The HTTP status table
// ---------------------------------------------------------------------------

uint32_t    wxhtstsGetCount(void);
uint32_t    wxhtstsGetFirst(void);
uint32_t    wxhtstsGetNext(uint32_t code);
const char *wxhtstsDescription(uint32_t code);

// ---------------------------------------------------------------------------
// The inter-cache control header ("Quenvar-Control")
// ---------------------------------------------------------------------------

enum iccMsgKind : int32_t {
    ICC_NONE = 0, H_Req = 1, H_Req_Reg = 2, H_Res_Ask_Reg = 3, H_Res_Reg = 4, H_Inv = 5,
    C_Req = 6, C_Req_Error = 7, C_Req_Esi = 8, C_Inv = 9, ICC_KINDS = 10
};
extern const char *const ICC_FIELDS[11];

// What the caller knows about the message's other end.
struct iccPeerT {
    // The request is a page-assembly request of a cluster member (C_Req is
    // then sent with " E, ").
    uint32_t             bEsiFromMember;
    // The address of the server the request goes to; the registration with
    // credentials goes only to a configured peer cache.
    const wxnetBinAddrT *server;
};

int iccRequestProcess(wxhtreqT *req, int32_t *status, const void *trace);
int iccInvRequestProcess(wxhtreqT *req, wxtx *header, int32_t *kind);
// server: the address of the server that answered (null: unknown).
int iccResponseProcess(wxhtresT *res, int32_t *kind, const wxnetBinAddrT *server);
int iccReqMsgConstruct(wxhtreqT *req, int32_t kind, const iccPeerT *state, uint32_t *built);
int iccResMsgConstruct(wxhtlclT *lcl, int32_t kind, const iccPeerT *state);
// The recognised kind of a value (1 for any text that names no other).
int32_t iccKindOf(const wxtx *value, int32_t lowest);
// Caches this cache may register with (besides the cluster members):
// the addresses of its configured upstream peer caches.  0, or 7 for more
// than 64.
int iccSetPeerCaches(const wxnetBinAddrT *addrs, uint32_t count);
int iccIsPeerCache(const wxnetBinAddrT *addr);
// The value fields of this cache's H_Req and H_Req_Reg messages, which the
// invalidation port fills once this cache's identity is known; empty until
// then (and in a program without that port).
extern char    _gp_header[200];
extern int32_t _gp_header_len;
extern char    _gp_register_header[200];
extern int32_t _gp_register_header_len;
// The invalidation port's subscriber list, which an H_Req message looks up
// and an H_Req_Reg message joins (the arguments and result of
// gp_insert_subscriber, whose record stays the invalidation layer's): that
// layer, above this one, sets it when it starts.  Unset, no sender is a
// known subscriber and none is registered.
struct gp_subscriber;
extern gp_subscriber *(*wxhticcSubscriberHook)(const char *addressText, const wxnetBinAddrT *address, int32_t port,
                                                int32_t invPort, const char *authHash, int32_t sslKind,
                                                int lookupOnly);

// ---------------------------------------------------------------------------
// Start-up hooks of the message layer
// ---------------------------------------------------------------------------

// 0 when the national-language service started, 1 on failure.
int  NLS_Init(void);
// Start hook of the inter-cache control header: 1.
int  icc_Init(void);


// ---------------------------------------------------------------------------
// Character-set conversion of a fragment's body into the page's character
// set, through the national-language service.  Until the response record
// exists, the Content-Type values are passed in, and bodies are given as
// brigades; the caller builds the document buffer list around them.
// ---------------------------------------------------------------------------

struct wxbrBrigadeT;
struct wxbrBufDefT;

// The state of one conversion (lives on the caller's stack).  It carries
// its own copy of the NLS area, so that a character cut at the end of one
// buffer is completed by the next, whatever other conversions do between.
struct CsCsData {
    const char  *fragName;     // NLS name of the fragment's (source) set
    const char  *pageName;     // NLS name of the page's (target) set
    uint32_t     reserved;
    wxbrBufDefT *pOutBuf;      // the output buffer being filled (fill level in nDataLen)
    wxmmCtx     *memCtx;       // where output buffers and the brigade are made
    uint32_t     pageId;       // NLS set numbers
    uint32_t     fragId;
    alignas(8) unsigned char nls[128];   // the conversion's NLS area
};

// The process's NLS area, made by NLS_Init.
extern unsigned char nls_global[128];

void CS_InitCSData(CsCsData *cs, wxmmCtx *memCtx);
// 1 when both Content-Type values name a charset and the names differ
// (without regard to case); the charset values are handed out (empty
// views when absent).
int  CSShouldConvert(const wxtx *fragContentType, const wxtx *pageContentType, wxtx *pageCharset,
                     wxtx *fragCharset);
// 1 when both names are known to the NLS service and name different sets
// (the state's names and ids are then set); else 0, with message 12413
// (page) or 12414 (fragment) for an unknown name.  A page without a
// charset counts as "iso-8859-1".
int  CS_GetTavrinNames(CsCsData *cs, const wxtx *pageCharset, const wxtx *fragCharset);
// Converts the source brigade's bytes into a new brigade (*out, in the
// state's memory context): 0, or 2 (message 12415 or 12416; *out is then
// destroyed and null).  The source is left as it was.
int  wxhtCSConvertBrigade(wxbrBrigadeT *src, wxbrBrigadeT **out, CsCsData *cs);
// Converts len (> 0) bytes into the output brigade: 0, or 2.
int  wxhtCSConvertBuffer(const char *src, uint32_t len, CsCsData *cs, wxbrBrigadeT *out);
// Links the last partial output buffer into the brigade, or frees it when
// empty.  A character cut at the very end of the body becomes the
// target's substitute character.
void wxhtCSConvertBufferFinish(wxbrBrigadeT *out, CsCsData *cs);
// The fragment's new Content-Type value: its media type (or "text/html")
// with "; charset=" and the page's charset, made in ctx.  0, or 2 for
// missing arguments.
int  CSUpdateContTypeHeader(const wxtx *fragContentType, const wxtx *pageCharset, wxmmCtx *ctx, wxtx *out);

#endif
