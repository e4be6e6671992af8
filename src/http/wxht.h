// HTTP messages: the header tables, request and response records, URLs,
// the inter-cache control header and character-set conversion.
// INCOMPLETE: the start-up hooks and the URL record's parse exist; the
// message records, parsers and builders grow here in place.
#ifndef WXHT_H
#define WXHT_H

#include <cstdint>

#include "string/wxstr.h"

// A parsed absolute http or https URL, or a path-absolute request URI.
// Every view points into the parsed text; nothing is NUL-terminated.
struct wxhturlT {
    uint32_t parsed;        // 0 until a parse succeeds
    uint32_t fileExtDone;   // the file extension has been looked for
    uint32_t ssl;           // the scheme is https
    wxtx     whole;         // the text as given, leading blanks included
    wxtx     scheme;        // empty for a path-absolute URI
    wxtx     host;          // port included, IPv6 literal in brackets
    wxtx     absPath;
    wxtx     fileExt;
    wxtx     params;        // after ';' up to '?' or the end
    wxtx     query;         // after '?'
    wxtx     uri;           // absolute path, parameters and query as written
    wxtx     text;          // the text form, built once
    uint32_t computedLen;   // scheme + "://" + host + URI
    void    *request;       // the owning request record
};

// Marks the record as not parsed; 0.
int   wxhturlInit(wxhturlT *url);
// Parses the text in place: 1 parsed (also when it was parsed already), 0
// not an http or https URL nor a path-absolute URI.  With the flag an
// empty path becomes "/".
int   wxhturlParseF(wxhturlT *url, int emptyPathIsSlash, const wxtx *text);
// The ';' parameter part and the query: empty views when absent, null
// when the record is not parsed.
wxtx *wxhturlGetParams(wxhturlT *url);
wxtx *wxhturlGetQuery(wxhturlT *url);
// Splits a host text into host name and port text.  An IPv6 literal in
// brackets stays whole; without a ':' the port is empty with a null
// pointer; an empty text gives an empty host and port.
void  wxhturlParseHost(wxtx *name, wxtx *port, const wxtx *host);

// 0 when the national-language service started, 1 on failure.
int  NLS_Init(void);
// Builds the header-name lookup table by name length.
void wxhthdrInitDscByLenTab(void);
// Builds the Server token from the configured server-token style.
void wxhtresInit(void);
// Start hook of the inter-cache control header: 1.
int  icc_Init(void);


// ---------------------------------------------------------------------------
// Header types and the request record.
// INCOMPLETE: a plain record of a parsed request (method, URI, version,
// headers in arrival order, a form-encoded body) and the look-ups that
// the access log needs; the parser that fills it, the header sets and the
// response record grow here in place (responses are read from the cache
// store's stand-in response, wxcaRespT, meanwhile).
// ---------------------------------------------------------------------------

struct wxmmCtx;

enum : uint32_t { wxhthdrTypeCount = 120 };
// Entries 0 and 121 are empty texts.
extern const char *const wxhthdrNames[wxhthdrTypeCount + 2];
// The type (1 to 120) of a known header name, compared without regard to
// case and surrounding blanks; 0 for other names and names of 32
// characters or more.
uint32_t wxhthdrNameToType(const char *name);

struct wxhthdrT {
    wxhthdrT *next;
    uint32_t  type;       // wxhthdrNameToType of the name
    uint32_t  disabled;   // taken out of the header set
    wxtx      name;       // NUL-terminated copies
    wxtx      value;
};
struct wxhtvsnT {
    uint16_t major;
    uint16_t minor;
};
struct wxhtreqT {
    wxmmCtx  *memCtx;          // every text of the record
    wxtx      method;          // current method
    wxtx      origMethod;      // as it arrived
    wxtx      uri;             // current URI
    wxtx      origUri;         // as it arrived
    wxhtvsnT  version;
    uint32_t  hasVersion;
    wxhthdrT *firstHdr;
    wxhthdrT *lastHdr;
    wxtx      requestLine;     // built on first use
    uint32_t  iccDone;
    wxtx      icc;             // the remembered "Quenvar-Control" value
    wxtx      postBody;        // form-encoded body (empty when none)
    wxtx      addedVindlerCookie;   // value of the monitoring cookie the cache added
};

// A request with the method, URI and version (major < 0: none), texts
// copied into ctx.
wxhtreqT *wxhtreqCreate(wxmmCtx *ctx, const char *method, const char *uri, int major, int minor);
// Appends a header; 0, or 2 for a missing name.
int       wxhtreqAddHeader(wxhtreqT *req, const char *name, const char *value);
// Active headers by type or by name (case-blind).
wxhthdrT *wxhtreqFindHeader(wxhtreqT *req, uint32_t type);
wxhthdrT *wxhtreqFindNextHeader(wxhthdrT *hdr);
wxhthdrT *wxhtreqFindFirstHeaderByName(wxhtreqT *req, const char *name);
wxhthdrT *wxhtreqFindNextHeaderByName(const char *name, wxhthdrT *hdr);
const wxtx *wxhtreqGetHeaderValue(const wxhthdrT *hdr);
// 0 with the value and a NUL copied when it is shorter than size, else 7.
int       wxhtreqHeaderValueToBuffer(const wxhthdrT *hdr, char *buf, uint32_t size);
const wxtx *wxhtreqGetOrigMethod(const wxhtreqT *req);
const wxtx *wxhtreqGetOrigURI(const wxhtreqT *req);
const wxtx *wxhtreqGetURI(const wxhtreqT *req);
// The version, or null when the request has none.
const wxhtvsnT *wxhtreqGetHttpVersion(const wxhtreqT *req);
// major "." minor into buf; "1.0" for none; the length.
int       wxhtvsnToBuffer(const wxhtvsnT *v, char *buf, uint32_t size);
// Method, URI and "HTTP/" version, built once; null when one is missing.
const wxtx *wxhtreqGetRequestLine(wxhtreqT *req);
// The first "Quenvar-Control" value, remembered; the headers of that type
// are then disabled.  An empty text when there is none.
const wxtx *wxhtreqGetICCHeader(wxhtreqT *req, int flags, void *unused);
// The decoded value of the cookie NAME of the request's Cookie headers,
// or of the form-body parameter NAME: 1 found (*value set, in the
// request's context), 0 not.
int       wxhtreqFindCookie(wxhtreqT *req, const char *name, uint32_t nameLen, wxtx *value);
int       wxhtreqFindQueryParamFromPostOnly(wxhtreqT *req, const char *name, uint32_t nameLen, wxtx *value);
const wxtx *wxhtreqGetAddedVindlerCookieValue(const wxhtreqT *req);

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
