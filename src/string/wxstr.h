// Text views and string functions: the counted text view wxtx, the
// character tables, counted (wxstr), NUL-terminated (wxstrz) and view
// (wxtx) string functions, text and number conversions (wxtxcvt), URL
// encoding, decoding and host keys (wxtxurl), query parameters (wxtxParam
// over memory contexts, wxutstrParam over text pools) and URL
// normalisation.
//
// Conventions:
// - A function that finds something returns a pointer into the searched
//   text or null; the Index functions return a zero-based offset or all
//   ones (WXSTR_NOT_FOUND).
// - Byte arguments are taken as unsigned bytes (the low 8 bits).
// - An output view names the caller's buffer: its length is the capacity
//   on entry and the produced length on return.
// - A null pointer and the all-ones pointer count alike as a missing text.
// - Case-insensitive comparisons go through g_tolower_wxstr (the wildcard
//   matchers through g_toupper_wxstr), built in the POSIX locale, so only
//   A-Z and a-z fold.
#ifndef WXSTR_H
#define WXSTR_H

#include <cstddef>
#include <cstdint>

struct wxmmCtx;
struct wxuttpl;

// ---- Text view ------------------------------------------------------------

struct wxtx {
    uint32_t len;   // length in bytes (capacity on entry for output views)
    char    *ptr;   // first byte; not NUL-terminated, not owned
};

#define WXTX_ALL_ONES_PTR (reinterpret_cast<char *>(~static_cast<uintptr_t>(0)))
#define WXSTR_NOT_FOUND   0xFFFFFFFFu

// 1 when the view is null or its pointer is null or all ones.
inline int wxtxIsMissing(const wxtx *v)
{
    return v == nullptr || v->ptr == nullptr || v->ptr == WXTX_ALL_ONES_PTR;
}
// 1 when the view is missing or has length 0.
inline int wxtxIsMissingOrEmpty(const wxtx *v)
{
    return wxtxIsMissing(v) || v->len == 0;
}

extern const wxtx WXTX_NULL;            // 0, null pointer
extern const wxtx WXTX_EMPTY_STRING;    // 0, pointer to an empty string
extern const wxtx WXTX_DEF_HTTP_PORT;   // "80"
extern const wxtx WXTX_DEF_HTTPS_PORT;  // "443"

// ---- Character tables (built by wxstrInit, read-only afterwards) -----------

extern int32_t g_isalpha_wxstr[256];
extern int32_t g_isdigit_wxstr[256];
extern int32_t g_isalnum_wxstr[256];
extern int32_t g_isxdigit_wxstr[256];
extern int32_t g_isspace_wxstr[256];
extern int32_t g_isprint_wxstr[256];
extern int32_t g_isgraph_wxstr[256];
extern int32_t g_ispunct_wxstr[256];
extern int32_t g_iscntrl_wxstr[256];
extern int32_t g_islower_wxstr[256];
extern int32_t g_isupper_wxstr[256];
extern int32_t g_isascii_wxstr[256];
extern int32_t g_isalnum_or_dash_wxstr[256];  // letters, digits, '-', '_'
extern int32_t g_urlunencode_wxstr[256];      // letters, digits, '*', '-', '.', '_'
extern int32_t g_urlencode_wxstr[256];        // '%' and '+'
extern uint8_t g_tolower_wxstr[256];
extern uint8_t g_toupper_wxstr[256];
extern uint8_t g_hextodec_wxstr[256];         // 0-15, 255 for a non-digit
extern const int32_t g_daysInMonth_wxstr[13];
extern int32_t g_YTDDaysBeforeMon_wxstr[13];

// Builds the character tables in the POSIX locale.  Called first thing at
// start-up, before any other thread exists; a second call changes nothing.
void wxstrInit(void);

// ---- Counted strings (pointer and length) ---------------------------------

// 1 when equal.  The bytes are compared from the end backwards over len1
// bytes; len2 only positions the end of text2, so callers compare the
// lengths first.  The same pointer gives 1; len1 > len2 gives 0.
int wxstrciEqualF(const char *text1, uint32_t len1, const char *text2, uint32_t len2);
int wxstrcsEqualF(const char *text1, uint32_t len1, const char *text2, uint32_t len2);
// First occurrence of the pattern; an empty pattern gives the text's start.
char *wxstrciSubstringF(const char *text, uint32_t len, const char *pattern, uint32_t patlen);
char *wxstrcsSubstringF(const char *text, uint32_t len, const char *pattern, uint32_t patlen);
char *wxstrciFirstCharMatchF(const char *text, uint32_t len, int byte);
char *wxstrcsFirstCharMatchF(const char *text, uint32_t len, int byte);
char *wxstrciLastCharMatchF(const char *text, uint32_t len, int byte);
char *wxstrcsLastCharMatchF(const char *text, uint32_t len, int byte);
uint32_t wxstrciIndexFirstCharMatchF(const char *text, uint32_t len, int byte);
uint32_t wxstrcsIndexFirstCharMatchF(const char *text, uint32_t len, int byte);
uint32_t wxstrciIndexLastCharMatchF(const char *text, uint32_t len, int byte);
uint32_t wxstrcsIndexLastCharMatchF(const char *text, uint32_t len, int byte);
// First (last) byte whose entry in the 256-entry class table is non-zero.
char *wxstrFirstCharMatchByCondF(const char *text, uint32_t len, const int32_t *table);
char *wxstrLastCharMatchByCondF(const char *text, uint32_t len, const int32_t *table);
// Copy of the text in a new block of the context (len + 1 bytes and a NUL
// with the flag).
char *wxstrCopyToMemctxF(wxmmCtx *ctx, int nulFlag, const char *text, uint32_t len);
// Whether a counted text may be handed to a function that needs a
// terminator.  The byte after a view is not part of it and is never read,
// so the answer is always 0 and callers make a terminated copy.
int wxstrIsNullTerminated(const char *text, uint32_t len);

// ---- NUL-terminated strings ------------------------------------------------

uint32_t wxstrzLenF(const char *s);
int wxstrzciEqualF(const char *s1, const char *s2);
int wxstrzcsEqualF(const char *s1, const char *s2);
int wxstrzciStartsWithF(const char *s, const char *prefix);
int wxstrzcsStartsWithF(const char *s, const char *prefix);
char *wxstrzciFirstCharMatchF(const char *s, int byte);
char *wxstrzcsFirstCharMatchF(const char *s, int byte);
char *wxstrzciLastCharMatchF(const char *s, int byte);
char *wxstrzcsLastCharMatchF(const char *s, int byte);
uint32_t wxstrzciIndexFirstCharMatchF(const char *s, int byte);
uint32_t wxstrzcsIndexFirstCharMatchF(const char *s, int byte);
uint32_t wxstrzciIndexLastCharMatchF(const char *s, int byte);
uint32_t wxstrzcsIndexLastCharMatchF(const char *s, int byte);
char *wxstrzFirstCharMatchByCondF(const char *s, const int32_t *table);
char *wxstrzLastCharMatchByCondF(const char *s, const int32_t *table);
// Copies until the source's NUL or until the destination holds size bytes
// (size - 1 and a NUL with the flag); returns the bytes copied, NUL
// excluded.  A source that did not fit completely is an internal error.
uint32_t wxstrzCopyF(char *dst, uint32_t size, int nulFlag, const char *src);
uint32_t wxstrzCopyToLowerF(char *dst, uint32_t size, int nulFlag, const char *src);
uint32_t wxstrzCopyToUpperF(char *dst, uint32_t size, int nulFlag, const char *src);
// New NUL-terminated copy in the context; null for a null string.
char *wxstrzCopyToMemctxF(wxmmCtx *ctx, const char *s);
// Appends src (with its NUL) to dst; returns dst's new length.
uint32_t wxstrzCatF(char *dst, const char *src);

// ---- Text view functions ---------------------------------------------------

// Copies the source bytes into the destination buffer (capacity not
// tested), a NUL at dst[len] with the flag; dst->len = src->len.
void wxtxCopyContentsF(wxtx *dst, int nulFlag, const wxtx *src);
void wxtxCopyContentsToLowerF(wxtx *dst, int nulFlag, const wxtx *src);
void wxtxCopyContentsToUpperF(wxtx *dst, int nulFlag, const wxtx *src);
// New NUL-terminated copy in the context; null when the view or its
// pointer is null.
char *wxtxCopyToStrZ(const wxtx *v, wxmmCtx *ctx);
// out = in without leading and trailing white space (no copy).
void wxtxTrimSpacesF(wxtx *out, const wxtx *in);
// out = text[start .. s) where s is the first separator at or after start
// (or the end); returns s + 1.
uint32_t wxtxTokenize(const wxtx *text, uint32_t start, int separator, wxtx *out);
// 1 and out = the whole first '&'-separated pair whose name (the part
// before its first '=') equals name exactly; else 0.
int wxtxFindQueryStringNVPair(const wxtx *query, const char *name, wxtx *out);
// Offset of the first byte that breaks UTF-8 (or a control character
// other than tab, LF, CR, or a NUL); the length when all are valid.
uint32_t wxtxIsValidUTF8(const wxtx *v);
// 1 when the pattern ('*' the only wildcard) matches a leading part of the
// text.
int wxtxPatternMatch(const wxtx *text, const wxtx *pattern, int ignoreCase);
// 1 when the pattern matches the whole text ignoring case (reports 13900
// at debug severity first); wxtxPatternMatchSiteInt without the report.
int wxtxPatternMatchSite(const wxtx *text, const wxtx *pattern);
int wxtxPatternMatchSiteInt(const char *text, uint32_t tlen, const char *pattern, uint32_t plen);
// wxtxPatternMatch over NUL-terminated strings, ignoring case.
int patternMatchIgnoreCase(const char *s, const char *pattern);

// Leading bytes of the counted text not in the set (a NUL byte counts as a
// member); *len becomes the number of bytes after the first member found.
int32_t str_strcspn(const char *text, int32_t *len, const char *set);
// Pointer just after the last occurrence of the byte, or null.
char *wxutstrGetLastToken(const char *s, int byte);
// Copies len bytes and a NUL; 0 without copying when dstSize is non-zero
// and not larger than len, else 1.
int Str_CopyUnterminatedString(char *dst, const char *src, uint32_t len, uint32_t dstSize);
// 0 when equal ignoring case, else 1 (the C library's strcasecmp answer,
// reduced to equal or not); the n form compares at most n characters,
// and two strings that end together before n are equal.
int Str_stricmp(const char *a, const char *b);
int Str_strnicmp(const char *a, const char *b, size_t n);
// The %XX escapes of the string decoded into out (size bytes with the
// terminator): the decoded length, or 0 for an empty string, a bad escape
// or a result that does not fit.  '+' stays as it is.
uint32_t Str_UnescapeString(char *out, const char *text, uint32_t size);

// ---- Text and number conversions --------------------------------------------
// Results: 0 converted, 2 no input or no output buffer, 7 overflow (too
// many digits, a value beyond the type, a year after 9999, a buffer too
// small), 9 invalid format.

int wxtxcvtAToSwordF(int32_t *out, const wxtx *in);
int wxtxcvtAToUwordF(uint32_t *out, const wxtx *in);
int wxtxcvtHexAToUwordF(uint32_t *out, const wxtx *in);
int wxtxcvtAToDoubleF(double *out, const wxtx *in);
int wxtxcvtAToTimeF(int64_t *out, const wxtx *in);
int wxstrzAToDoubleF(double *out, const char *s);
// HTTP date in the RFC 1123, RFC 850 or asctime layout; seconds since
// 1970-01-01 00:00:00 GMT (0 for a year before 1970).
int wxstrzAToTimeF(int64_t *out, const char *s);

int wxtxcvtUwordToAF(wxtx *out, int fill, int nulFlag, uint32_t value);
int wxtxcvtSwordToAF(wxtx *out, int fill, int nulFlag, int32_t value);
int wxtxcvtUb8ToAF(wxtx *out, int nulFlag, uint64_t value);
int wxtxcvtSb8ToAF(wxtx *out, int nulFlag, int64_t value);
int wxtxcvtPtrToAF(wxtx *out, int nulFlag, const void *p);

// Decimal digits right-aligned in exactly width bytes, zero-filled; the
// value is written modulo 10^width.
void wxstrintToFixedAF(char *buf, uint32_t width, uint32_t value);
// Right-aligned, space-filled; 0, or -1 when the digits do not fit.
int i2s(char *buf, int width, uint32_t value);
// "%d" into buf (at least 12 bytes), NUL-terminated; returns buf.
char *Str_itoa(int value, char *buf);
// 1 when a > b by at least the relative tolerance, -1 when b > a by it,
// else 0.
int wxutDoubleCompare(double a, double b);

// ---- URL encoding, decoding and host keys -----------------------------------

// Percent-encodes src from start into out; 1, or 0 (out holds an
// unencoded copy) when the encoded text does not fit.
int wxtxurlEncode(wxtx *out, int nulFlag, const wxtx *src, uint32_t start);
// Decoding modes of wxtxurlDecode.
enum wxtxurlDecodeMode : int {
    wxtxurlDecodeNone = 0,   // copy unchanged
    wxtxurlDecodeKeepPlus = 1,   // '+' stays, %20 becomes '+'
    wxtxurlDecodeForm = 2,   // '+' and %20 become a space, %2B '+'
    wxtxurlDecodeKeepSpace = 3   // '+', %20 and %2B stay as written
};
// Decodes src from start into out; 1, or 0 for a malformed source (out
// holds an unchanged copy).  out may be the same buffer as src.
int wxtxurlDecode(wxtx *out, int nulFlag, int mode, const wxtx *src, uint32_t start);
// Decodes only the escapes of letters, digits, '-', '_' and '~' (the same
// URI either way); every other escape, a malformed one too, stays as
// written.  Returns the length written to out, which may be src itself.
uint32_t wxtxurlDecodeUnreserved(char *out, const char *src, uint32_t len);
// Encodes into a plain buffer with a NUL; the buffer, or null when the
// result and its NUL do not fit.
char *Utl_URLEncodeString(char *buf, uint32_t size, uint32_t *outLen, const char *src, uint32_t srcLen);
// The first n characters of the source decoded into buf (n + 1 bytes
// suffice) and terminated: buf with *outLen, or null for a NUL within n, a
// bad escape or one cut by n.  '+' becomes a space unless keepPlus; "%00"
// stays as written, and so does "%20" with keepPlus.
char *Utl_URLDecodeString(char *buf, int32_t *outLen, const char *src, int32_t n, int keepPlus);
// As with keepPlus, but "%20" is written as '+'.
char *Utl_URLDecodeStringEncodeSpace(char *buf, int32_t *outLen, const char *src, int32_t n);
// Host key 'host:port' (host lower-cased) in the calling thread's own
// host buffer, valid until that thread's next call.
void wxtxurlNormalizeHost(wxtx *out, int nulFlag, const wxtx *host, uint32_t listenerPort,
                          const wxtx *defaultPort);
// Splits 'host:port' or '[address]:port'; hostPort becomes the host, the
// port is stored in network byte order.  Returns the host length (plus 2
// for a bracketed address), or 0.
uint32_t parseSiteName(wxtx *hostPort, uint16_t *portNbo);

// ---- Query parameters ---------------------------------------------------------

// Sort types: 0 none, 1 by name (and its '='), 2 by the whole parameter.
enum wxstrParamSort : uint32_t { wxstrParamSortNone = 0, wxstrParamSortByName = 1, wxstrParamSortWhole = 2 };

struct wxtxParam {
    wxtx        name;
    wxtx        value;          // null pointer: no '=' or nothing after it
    uint64_t    reserved[4];
    uint32_t    lastEntry;      // 1 on the array's last record
    const char *textStart;      // the whole parsed text
    const char *textEnd;
    const char *nextParam;      // start of the next parameter
    uint32_t    sortKeyLen;     // name and its '=', or the whole parameter
    uint32_t    reserved2;
    const char *paramStart;     // start of this parameter's text
};

struct wxutstrParam {
    char       *nameCopy;       // copies in the text pool (null without one)
    char       *valueCopy;
    uint64_t    reserved[2];
    uint32_t    lastEntry;
    const char *name;
    uint32_t    nameLen;
    const char *value;          // null: no '=' or nothing after it
    uint32_t    valueLen;
    const char *textStart;
    const char *textEnd;
    const char *nextParam;
    const char *paramStart;
    uint32_t    sortKeyLen;
};

uint32_t wxtxToParams(const wxtx *text, wxtxParam **out, uint32_t sortType, wxmmCtx *ctx, int copyFlag);
uint32_t wxtxDollarToParams(const wxtx *text, wxtxParam **out, wxmmCtx *ctx, int copyFlag);
void wxtxParamToMemctx(wxtxParam *param, wxmmCtx *ctx);
uint32_t wxtxFromDollarParams(const wxtxParam *param, char *buf, uint32_t size);
int wxtxParamNameIs(const wxtxParam *param, const wxtx *name);
wxtxParam *wxtxParamLookup(wxtxParam *array, const wxtx *name);
wxtx *wxtxParamGetValue(wxtxParam *param);

uint32_t wxutstrToParams(const char *text, uint32_t len, wxutstrParam **out, uint32_t sortType,
                         wxmmCtx *ctx, wxuttpl *pool);
uint32_t wxutstrDollarToParams(const char *text, uint32_t len, wxutstrParam **out, wxmmCtx *ctx,
                               wxuttpl *pool);
void wxutstrParamToTP(wxutstrParam *param, wxuttpl *pool);
uint32_t wxutstrFromParams(const wxutstrParam *array, char *buf);
uint32_t wxutstrFromDollarParams(const wxutstrParam *param, char *buf);
uint32_t wxutstrParamBufSize(const wxutstrParam *array);
// The configured sort type of cache-key parameters.
uint32_t wxutstrGetTypeOfParamSort(void);

// ---- URL normalisation ----------------------------------------------------------

// A list of parameter names whose values normalisation replaces by "@"
// (session parameters, excluded URL parameters).  Null names are skipped.
struct wxstrNameList {
    uint32_t           count;
    const char *const *names;
};

// Decode flags of the normalisation calls: 0 none, 1 mode 2, 2 mode 3.
// A parameter is masked ("@") when its name equals a listed name exactly.
enum wxstrNormDecode : int { wxstrNormDecodeNone = 0, wxstrNormDecodeForm = 1, wxstrNormDecodeKeepSpace = 2 };

// Collapses every run of '/' after start into one '/', in place.
void wxtxurlConvertConsecutiveSlashes(wxtx *v, uint32_t start);
// Both families take relative URIs (beginning with '/'): everything before
// the first ';' or '?' is the path.  The memory-context family uses the
// process-wide URI buffer (MainService thread, or start-up); the text-pool
// family keeps no shared state.
//
// Decoding (wxtxurlDecode mode) from the first '%' or '+' at or after
// start, and collapsing; the result names the module's URI buffer (valid
// until the next call) or the input.  1, or 0 when decoding failed.
int wxtxurlNormalizeURI(wxtx *out, int decodeMode, int collapse, const wxtx *uri, uint32_t start);
void wxtxurlNormalizeToMemctx(const wxtx *part, uint32_t start, int decodeFlag, int collapse,
                              uint32_t sortType, const wxstrNameList *list1, const wxstrNameList *list2,
                              const wxstrNameList *list3, const wxstrNameList *list4, wxtx *out,
                              wxtx *outBeforeParams, wxmmCtx *ctx);
void wxtxurlNormalizeURLToMemctx(const wxtx *url, int decodeFlag, uint32_t sortType,
                                 const wxstrNameList *list1, const wxstrNameList *list2,
                                 const wxstrNameList *list3, const wxstrNameList *list4,
                                 wxtx *outUrl, wxtx *outPathParams, wxtx *outQuery, wxmmCtx *ctx);

// The cache-key form of a relative URI, which must tell apart whatever
// the origin may take for different resources, since the origin gets the
// URI as written: only the escapes of letters, digits, '-', '_' and '~'
// are decoded, no slash is collapsed, and the parameters are sorted and
// masked as in the normalised URI.  An unparsable URI gives a null view.
void wxtxurlKeyFormToMemctx(const wxtx *url, uint32_t sortType, const wxstrNameList *list1,
                            const wxstrNameList *list2, const wxstrNameList *list3, const wxstrNameList *list4,
                            wxtx *out, wxmmCtx *ctx);

int wxutstrNormalizeToTP(wxtx *out, const char *part, uint32_t len, uint32_t start, int decodeFlag,
                         uint32_t sortType, const wxstrNameList *list1, const wxstrNameList *list2,
                         const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool);
int wxutstrNormalizeURLToTP(wxtx *out, const char *url, uint32_t len, int decodeFlag, uint32_t sortType,
                            const wxstrNameList *list1, const wxstrNameList *list2,
                            const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool);
// The cache-key form (as wxtxurlKeyFormToMemctx) in the pool; 1, or 0
// when it cannot be formed.
int wxutstrKeyFormURLToTP(wxtx *out, const char *url, uint32_t len, uint32_t sortType,
                          const wxstrNameList *list1, const wxstrNameList *list2,
                          const wxstrNameList *list3, const wxstrNameList *list4, wxuttpl *pool);
// Concatenation of three views (a view without text counts as empty) in
// the pool, NUL-terminated.
void wxutstrCatToTP(wxtx *out, const wxtx *a, const wxtx *b, const wxtx *c, wxuttpl *pool);

// ---- QuenStr strings ------------------------------------------------------------
// A string placed at the start of a block that its owner supplies: as much
// text as fits stays inline in the block, the rest continues in a list of
// fixed-size overflow nodes from the string's memory context.  Whenever the
// part that holds the text's last byte is not full, a NUL follows the text
// there.  A string belongs to one owner at a time; no locking.

inline constexpr uint32_t QuenStrNodeTextSize = 208;   // text bytes of a node
inline constexpr uint32_t QuenStrBlockOverhead = 32;   // block size - inline capacity

struct QuenStrNode {
    char         text[QuenStrNodeTextSize];
    QuenStrNode *pNext;
};

struct QuenStr {
    int16_t      inlineCap;   // block size given to QuenStr_Init minus 32
    int32_t      length;      // text bytes
    QuenStrNode *pOverflow;   // first overflow node, or null
    wxmmCtx     *pCtx;        // where overflow nodes come from
    // the inline text (inlineCap bytes) follows the record in the block
};

static_assert(sizeof(QuenStrNode) == 216, "a node is 208 text bytes and a link");
static_assert(sizeof(QuenStr) + 8 == QuenStrBlockOverhead, "inline text starts inside the overhead");

// The inline part of a string.
inline char *QuenStr_InlineText(QuenStr *s) { return reinterpret_cast<char *>(s + 1); }
inline const char *QuenStr_InlineText(const QuenStr *s) { return reinterpret_cast<const char *>(s + 1); }

// Inline capacity = blockSize - 32 (a block of at least 32 bytes), length 0,
// no nodes; returns 0.
int     QuenStr_Init(wxmmCtx *ctx, QuenStr *s, uint32_t blockSize);
int32_t QuenStr_Length(const QuenStr *s);
// Replaces the text; existing nodes are reused, missing ones allocated and
// surplus ones freed.  Returns the new length.
int32_t QuenStr_CopyFromBuffer(QuenStr *s, const char *text);
// Replaces the text by count bytes, in new nodes; option must be 0.
int32_t QuenStr_CopyFromBufferN(QuenStr *s, const char *bytes, uint32_t count, uint8_t option);
// Appends count bytes after the current end; returns count.
int32_t QuenStr_CatFromBufferN(QuenStr *s, const char *bytes, uint32_t count);
int32_t QuenStr_CatFromBuffer(QuenStr *s, const char *text);
// Appends the source's whole text, with nodes from the destination's context.
int32_t QuenStr_Cat(QuenStr *dst, const QuenStr *src);
// Copies into an empty destination (a non-empty one is an internal error;
// so are differing inline capacities when the source has nodes).
int32_t QuenStr_Cpy(QuenStr *dst, const QuenStr *src);
int32_t QuenStr_NCpy(QuenStr *dst, const QuenStr *src, uint32_t count);
// A new NUL-terminated copy of the whole text in the string's context.
char   *QuenStr_ToStr(const QuenStr *s);
// Copies the text into the buffer (node bytes only while one byte stays
// free), a NUL when there is room; returns the text bytes copied.
int32_t QuenStr_CopyToBuffer(char *buf, const QuenStr *s, uint32_t size);
// Frees the nodes, sets the length to 0.
void    QuenStr_FreeOverflowList(QuenStr *s);
// Frees the nodes and the string's own block (a memory-manager block).
void    QuenStr_Free(QuenStr *s);
// Negative, zero or positive.  Strings with nodes compare node by node and
// then by length, so a text never equals a longer one.
int     QuenStr_Cmp(const QuenStr *s1, const QuenStr *s2);
// 0 equal, 1 text greater or longer, -1 smaller or shorter (signed bytes).
int     QuenStr_CmpBuffer(const QuenStr *s, const char *bytes, uint32_t count);
int32_t QuenStr_CntChr(const QuenStr *s, int byte);
// Index of the first occurrence at or after start, or -1.
int32_t QuenStr_ChrFromN(const QuenStr *s, int32_t start, int byte);

// ---- String builder, escaping and joining ----------------------------------------

// A growable NUL-terminated string; one user at a time.
struct wxstrzsb {
    wxmmCtx *pCtx;       // context of the buffer
    char    *pBuf;       // always NUL-terminated while it exists
    uint32_t capacity;   // bytes of the buffer
    uint32_t length;     // text bytes, NUL excluded
};

inline constexpr uint32_t wxstrzsbGrowStep = 2048;

// A buffer of 2048 bytes less the general block header, from the default
// context; empty text.
void  wxstrzsbInit(wxstrzsb *sb);
void  wxstrzsbFree(wxstrzsb *sb);
void  wxstrzsbResetString(wxstrzsb *sb);
// Cuts the text to len bytes (a length at or beyond the capacity is an
// internal error).
void  wxstrzsbResetStringLen(wxstrzsb *sb, uint32_t len);
// Appends a NUL-terminated text (null appends nothing); returns where it
// was appended.
char *wxstrzsbAppendString(wxstrzsb *sb, const char *text);
// Replaces the text by, or appends, the formatted output.
void  wxstrzsbWriteFormatString(wxstrzsb *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void  wxstrzsbAppendFormatString(wxstrzsb *sb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Replacements by byte value (null: the byte is kept).  HTML: ten bytes by
// decimal character references; XML: control bytes but line feed and the
// bytes 0x7F to 0xFF by '%' and two upper-case hex digits, '%', '&' and
// '<' by hexadecimal character references.
extern const char *const htmlEscapeCharTable[256];
extern const char *const xmlEscapeCharTable[256];

// Write the source with the replacements while the output stays within
// the buffer size; a replacement that does not fit whole stops the
// operation.  No terminator.  Return the bytes written; the XML variant
// also reports the source bytes consumed.
uint32_t Utl_HTMLEscapeString(char *buf, uint32_t size, const char *src, uint32_t srcLen);
uint32_t Utl_XMLEscapeString(char *buf, uint32_t size, const char *src, uint32_t srcLen,
                             uint32_t *consumed);

struct PA_PointerArray;
// Strings at even positions, separators at odd ones: string 0, the first
// byte of separator 1, string 2, ... as one string of the pool (null and
// empty entries contribute nothing).  Null when the pool cannot start it.
char *wxutstrPAtoTP(const PA_PointerArray *pa, wxuttpl *pool);

#endif
