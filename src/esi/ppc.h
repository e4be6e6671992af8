// Page assembly: ESI parsing of fetched pages and their assembly from
// cached and fetched fragments.
//
// The parsing half lives here: the ESI scanner over a body given as a
// sequence of byte chunks (one per body bucket), the LALR grammar that
// builds the page's parse tree of tag-info blocks, the parse driver with
// its redirect and VODE inline handling, ESI environment documents, and
// the product's older cache tags with session parameters in links.
//
// Every parse keeps its scanner and parser state in its own record
// (ppcParseT), so parses never share state; a parse still runs from start
// to end inside one fiber state.  Parsed text is never copied into the
// tree: text nodes point into the body's buffers, so the tree lives exactly
// as long as the body it was parsed from.
//
// Variables, test expressions, fragment URLs from request data, the
// tag-info frame stack with its exception handling, and the assembly of a
// page (the walk, fragment records, tree frames, the task pool of parallel
// fetches, fragment requests and keys, inline invalidation output, the
// internal 304 and the environment list) are here too.
// Assembly reaches the cache and the origin only through the fragment
// operations (wxesiFragOpsT) that the fetch side provides, and the front
// end drives it through PPC_Ctx (it keeps that record with the request).
// Its steps and its fragments' serve statuses are its own numbers
// (PPC_Step, PPC_CacheStatus), which the front end maps to its connection
// states and to its requests' cache status in one place.
// The origin fetch hands a body over whole, as a filter of its body list
// (PPC_ParseFetchedBody), and a fragment's redirect by its Location
// (PPC_RedirectTemplate); it never builds a body input or a tree store.
// The tree storage (PPC_TreeStore) is kept by the document buffer list:
// the tree parsed when a body with markup arrives stays with it, and page
// assembly walks it for every request that serves the document.
#ifndef PPC_H
#define PPC_H

#include <cstdint>

#include "memmgr/wxmm.h"

struct wxbrBrigadeT;
struct QuenStr;
struct XMLCfg_SessionDefT;
struct XMLCfg_SiteT;
// Records of other subsystems the tree refers to without reading them.
struct wxbeCtxT;
struct wxfeReqT;
struct wxcaDocBufListT;
struct VezCtx;


// 0 when page assembly started; non-zero fails the start.  Refuses an
// ENVIRONMENTHASHTABLESIZE of 0 (message 11977).
int PPC_Init(void);

// ---- Body input -------------------------------------------------------------
// A body as the scanner reads it: the chunks in order, each the data of one
// body bucket.  Empty chunks are not kept.
struct PPC_Chunk {
    const char *data;
    int32_t     len;
    int32_t     start;      // offset of the first byte in the whole body
    void       *bucket;     // the bucket the chunk came from, or null
};
struct PPC_Input {
    PPC_Chunk *chunks;
    int32_t    count;
    int32_t    cap;
    int32_t    total;       // bytes of the body
    wxmmCtx   *memCtx;      // where the chunk array grows
    PPC_Chunk *room;        // the caller's array it starts in (never freed here), or null
};

void PPC_InputInit(PPC_Input *in, wxmmCtx *memCtx);
// The same, the first chunks (cap of them) in the caller's array, which
// must live as long as the input: a body of a few buffers costs no
// allocation.
void PPC_InputInitIn(PPC_Input *in, wxmmCtx *memCtx, PPC_Chunk *room, int32_t cap);
// Appends one chunk (called by the code that walks a body per bucket).
// 0, or -1 when the body would pass 2 GiB.
int  PPC_InputAddChunk(PPC_Input *in, const char *data, int32_t len, void *bucket);
// Walks a brigade's buckets in order and adds each as a chunk; 0 or -1.
int  PPC_InputFromBrigade(PPC_Input *in, wxbrBrigadeT *brigade);
// Index of the chunk that holds the byte at offset (0 <= offset < total).
int32_t PPC_InputChunkAt(const PPC_Input *in, int32_t offset);
// The byte at offset, 0 outside the body.
int     PPC_InputByte(const PPC_Input *in, int32_t offset);

// A position in the body: its bucket, the byte's address and its offset.
struct PPC_Pos {
    void       *bucket;
    const char *addr;
    int32_t     offset;
};

// ---- Tokens -----------------------------------------------------------------
// The token numbers shared by scanner and grammar are generated with the
// grammar (esi_int.h); every token is also known by its name here.
// The name of a token number ("YYTEXT", "'='", "(end)"), "?" for others.
const char *PPC_TokenName(int token);

// The token value record: offsets into the body (-1 is the marker before
// the first byte).
struct ppcVal {
    uint32_t value;                  // NUMBER
    int32_t  textStart, textEnd;     // text tokens: first and last byte
    int32_t  inlineMark;             // BEGIN_INLINE / END_INLINE
    int32_t  nameStart, nameEnd;
    int32_t  keyStart, keyEnd;
    int32_t  defaultStart, defaultEnd;
};

// ---- The parse tree -----------------------------------------------------------
enum PPC_TagKind : uint32_t {
    PPC_TAG_TEMPLATE = 1, PPC_TAG_INCLUDE = 2, PPC_TAG_ONERROR_MARK = 3, PPC_TAG_ALT_MARK = 4, PPC_TAG_TRY = 5,
    PPC_TAG_CHOOSE = 6, PPC_TAG_VARS = 7, PPC_TAG_PLAINDATA = 9, PPC_TAG_REMOVE = 10, PPC_TAG_HIDDEN = 11,
    PPC_TAG_INVALIDATE = 12, PPC_TAG_INLINE = 13, PPC_TAG_WHEN = 14, PPC_TAG_EXPR = 15, PPC_TAG_VARIABLE = 16,
    PPC_TAG_VARSTRING = 17, PPC_TAG_SESSION_TEXT = 20, PPC_TAG_SESSION_URL = 21, PPC_TAG_ENVIRONMENT = 22,
    PPC_TAG_EXCEPT = 23
};
enum PPC_VarStringKind : int32_t { PPC_VS_TEXT = 0, PPC_VS_VARIABLE = 1, PPC_VS_LINE_END = 2 };
enum PPC_ExprKind : int32_t {
    PPC_EXPR_STRING = 0, PPC_EXPR_INTEGER = 1, PPC_EXPR_VARIABLE = 2, PPC_EXPR_OPERATOR = 4
};
// Variable codes; 11 names an ESI environment.
enum PPC_VarCode : int32_t {
    PPC_VAR_HTTP_ACCEPT_LANGUAGE = 1, PPC_VAR_HTTP_COOKIE = 2, PPC_VAR_HTTP_HOST = 3, PPC_VAR_HTTP_REFERER = 4,
    PPC_VAR_HTTP_USER_AGENT = 5, PPC_VAR_TAVRIN_AUTH_TOKEN = 6, PPC_VAR_HTTP_HEADER = 7,
    PPC_VAR_QUERY_STRING = 8, PPC_VAR_QUERY_STRING_ENCODED = 9, PPC_VAR_QUERY_STRING_DECODED = 10,
    PPC_VAR_ENVIRONMENT = 11, PPC_VAR_END = 12
};
struct PPC_NameCode { const char *name; int32_t code; };
extern const PPC_NameCode PPC_VarCodeTable[];       // ends with {"", 12}
extern const PPC_NameCode PPC_OnerrorCodeTable[];   // ends with {"", 0}
extern const char *const PPC_ExceptTypeNames[11];   // index = exception code; 0 is ""

struct PPC_TagInfoBlock;

struct PPC_TemplateBody { PPC_TagInfoBlock *body; PPC_TagInfoBlock *firstInv; };
struct PPC_LoadBody {
    char             *name;
    PPC_TagInfoBlock *src, *alt, *log;       // piece lists
    int32_t           onerror;
    int32_t           method;                // 0 not given, 1 GET, 2 POST
    PPC_TagInfoBlock *reqHeaders;
    int64_t           timeout, maxAge, removalAge;
    PPC_TagInfoBlock *reqBody;
    int32_t           respHeader;
    int32_t           redirect;
    PPC_TagInfoBlock *node;
};
struct PPC_TryBody { PPC_TagInfoBlock *attempt, *excepts, *node; };
struct PPC_ChooseBody { PPC_TagInfoBlock *whens, *otherwise, *node; };
struct PPC_ListBody { PPC_TagInfoBlock *list, *node; };          // vars, remove, hidden
struct PPC_PlainBody { const char *data; int32_t len; PPC_TagInfoBlock *cont; };
struct PPC_InvBody {
    int32_t           output, wait;
    PPC_Pos           msgStart, msgEnd;      // the '>' before the message; the message's last byte
    int32_t           hasStart, hasEnd;
    PPC_TagInfoBlock *tmpl;                  // the template's node (first invalidation only)
    PPC_TagInfoBlock *node;
};
struct PPC_InlineBody {
    PPC_TagInfoBlock *name;                  // piece list, null until given
    int32_t           fetchable;             // 2 not given, 0 yes, 1 no
    int64_t           timeout, maxAge, removalAge;
    PPC_TagInfoBlock *content;
    PPC_Pos           elemStart, elemEnd;
    PPC_TagInfoBlock *node;
};
struct PPC_WhenBody { PPC_TagInfoBlock *test, *content, *next, *tail; };
struct PPC_ExprBody {
    int32_t           kind, op;
    QuenStr          *str;                   // string (null for null)
    int32_t           num;                   // integer
    PPC_TagInfoBlock *var;                   // variable
    PPC_TagInfoBlock *left, *right;
};
struct PPC_VariableBody {
    int32_t           code;
    char             *envName, *key, *dflt;
    PPC_TagInfoBlock *node;
};
struct PPC_PieceBody { int32_t kind; QuenStr *text; PPC_TagInfoBlock *var, *next, *tail; };
struct PPC_SessionBody { const XMLCfg_SessionDefT *def; };
struct PPC_ExceptBody { int32_t type; PPC_TagInfoBlock *content, *next, *tail, *node; };

struct PPC_TagInfoBlock {
    uint32_t          kind;
    PPC_TagInfoBlock *next;
    PPC_TagInfoBlock *last;
    int32_t           loadCount;
    union {
        PPC_TemplateBody tmpl;
        PPC_LoadBody     load;
        PPC_TryBody      tryb;
        PPC_ChooseBody   choose;
        PPC_ListBody     list;
        PPC_PlainBody    plain;
        PPC_InvBody      inv;
        PPC_InlineBody   inl;
        PPC_WhenBody     when;
        PPC_ExprBody     expr;
        PPC_VariableBody var;
        PPC_PieceBody    piece;
        PPC_SessionBody  session;
        PPC_ExceptBody   except;
    } u;
};

enum : int32_t { PPC_ChunkBlocks = 16 };
struct PPC_TagInfoChunk {
    PPC_TagInfoChunk *next;
    PPC_TagInfoBlock  blocks[PPC_ChunkBlocks];
    int32_t           count;
};

// What a document keeps of its parse: the first chunk (embedded), the
// current chunk, the template root and the environment entry table.
struct lmdEntry;
struct PPC_TreeStore {
    PPC_TagInfoChunk  first;
    PPC_TagInfoChunk *current;
    PPC_TagInfoBlock *templateRoot;
    lmdEntry        **ESIEnvTable;
    uint32_t          envTableSize;
    uint32_t          bESIEnvParsed;
    // 1: the parse reports the ESI elements it does not know.  Only the
    // parse made when the body arrives sets it, so that a document says so
    // once, not at every request that assembles it.
    uint32_t          bWarnUnknown;
};
// Zero-fills a store (its first chunk included).
void PPC_TreeStoreInit(PPC_TreeStore *store);

// The body of a page whose markup does not parse as a client that does not
// assemble gets it: ESI elements go with their content, the content of
// esi:remove stays, ESI comments go.  keep gets the byte ranges that stay,
// in order.  0, or -1 when memory runs out (nothing kept then).
typedef void (*PPC_KeepRangeFn)(void *arg, int32_t offset, int32_t len);
int PPC_StripMarkup(const PPC_Input *in, wxmmCtx *memCtx, PPC_KeepRangeFn keep, void *arg);

// ---- Parsing ------------------------------------------------------------------
// Error numbers (event-log messages of module esi).
enum : int {
    PPC_E_NOMEM = 12082, PPC_E_SYNTAX = 12083, PPC_E_VODE = 12084, PPC_E_EXCEPT_TYPE = 12085,
    PPC_E_SCANNER = 12086, PPC_E_NO_LOCATION = 12087, PPC_E_NO_SRC = 12088, PPC_E_NO_NAME = 12089,
    PPC_E_HEADER_NAME = 12090, PPC_E_BODY_TWICE = 12092, PPC_E_MAXAGE = 12093, PPC_E_TOO_LONG = 12094,
    PPC_E_NEEDS_KEY = 12095, PPC_E_POST_NO_BODY = 12096, PPC_E_ENV_AFTER_INCLUDE = 12097,
    PPC_E_FETCHABLE = 12098, PPC_E_TWICE = 12099,
    // Not an error: elements the parser does not know are dropped.
    PPC_W_UNKNOWN_ELEMENT = 12080
};

// Parses a body into the store's tree.  0 on success (the store then holds
// the template root and the current chunk), or an error number; a failed
// parse stores no tree and logs the message with the line number, and a
// bounded excerpt of the body around the stop at debug level.  memCtx
// receives every block after the first chunk and every copied value.
int ESI_DoParsing(PPC_TreeStore *store, const PPC_Input *body, wxmmCtx *memCtx);

// What the parse driver needs to know of an origin fetch.
struct PPC_FetchView {
    uint32_t       routingOnly;     // the cache runs routing-only
    int32_t        status;          // the response's status code
    uint32_t       features;        // surrogate feature mask
    uint32_t       vodeInline;      // Surrogate-Control carries vode_inline
    const char    *location;        // the first Location value, or null
    int32_t        locationLen;
    uint32_t       clientIsPost;    // the client request's method is POST
    PPC_TreeStore *store;
    wxmmCtx       *memCtx;          // the document buffer list's pool context
    wxmmCtx       *bodyCtx;         // the body's memory context (VODE output)
    wxbrBrigadeT  *body;            // in: the body; out: the new body after VODE
    int32_t        bodyLength;      // out: the new body length after VODE, else -1
};
// Parses a fetched response: nothing in routing-only mode, redirects turned
// into a template including the Location, VODE inline bodies reduced to
// their fragment first.  0 or an error number.
int ESI_Parse(PPC_FetchView *fetch);
// The template of a redirect response: one include of the Location (after
// the first invalidation of an earlier parse, if any).  0, 12082 or 12087.
int ESI_RedirParsing(PPC_FetchView *fetch);

// ---- The origin fetch's calls ------------------------------------------------------
// A fetched body, once whole: its markup parsed into the list's own tree
// (list->pTagStore, made in the list's pool), which every request that
// assembles the page walks; a list that holds a tree already keeps it,
// for readers may be walking it.  0 when the markup parses; 1 when it
// does not (the list then holds no template), and with PPC_BODY_STRIP
// the body loses its ESI markup too, as a client that does not assemble
// gets it, and its Content-Length follows.
enum : uint32_t { PPC_BODY_STRIP = 1 };
int PPC_ParseFetchedBody(wxcaDocBufListT *list, uint32_t how);
// The template of a fragment's redirect (300 to 303, 307) that carries no
// markup: one include of its Location, made in memCtx.  Null when it
// cannot be made (a missing Location is logged), or out of memory.
PPC_TreeStore *PPC_RedirectTemplate(wxmmCtx *memCtx, int32_t status, uint32_t features, const char *location,
                                    int32_t locationLen, uint32_t clientIsPost);

// ---- VODE inline ------------------------------------------------------------------
// Finds the content of the first <esi:inline> (written without attributes)
// up to its matching end tag; 0 with its first offset and length, or -1.
int yyFindVodeInline(const PPC_Input *body, int32_t *outStart, int32_t *outLen);
// Replaces the fetch's body by that content, copied into a new brigade in
// the body context (document-size buffers, small buffers for the tail).
// The new length, or -1 with nothing changed.
int32_t yyExtractVodeInline(PPC_FetchView *fetch);

// ---- Environment documents ----------------------------------------------------------
struct lmdEntry {
    const char *name;
    int32_t     nameLen;
    const char *value;
    int32_t     valueLen;
    lmdEntry   *next;
};
void      lmdInit(PPC_TreeStore *store);
lmdEntry **lmdHashInit(PPC_TreeStore *store, wxmmCtx *memCtx);
// Reads an environment document into the store's table: 0, or -1 (11975).
int       lmdParse(PPC_TreeStore *store, const PPC_Input *body, wxmmCtx *memCtx);
lmdEntry *lmdFindEntry(const char *name, const PPC_TreeStore *store);
int       lmdEqual2Entry(const char *bytes, int32_t len, const lmdEntry *entry);
// Inserts at the head of the name's chain; the entry, or null when the
// store has no table or the name is there already (11976).
lmdEntry *lmdHashInsert(const char *name, int32_t nameLen, const char *value, int32_t valueLen,
                        PPC_TreeStore *store, wxmmCtx *memCtx);

// ---- Older cache tags and session parameters in links --------------------------------
// The sessions a page's links and older tags are matched against: the
// site's own definitions and the global ones.
struct PPC_SessionSet {
    XMLCfg_SessionDefT *const *site;
    int32_t                    siteCount;
    XMLCfg_SessionDefT *const *global;
    int32_t                    globalCount;
};
// Builds the flat chain of plain-data and session entries into the store:
// 0, or -1 (13400 for a failed scan).
int PPC_Parse(PPC_TreeStore *store, const PPC_Input *body, int32_t length, const PPC_SessionSet *sessions,
              wxmmCtx *memCtx);
int GetSession(const char *text, int32_t len, int by, const XMLCfg_SessionDefT **out,
               const PPC_SessionSet *sessions);
int getURLParameter(const char *name, const XMLCfg_SessionDefT **out, const PPC_SessionSet *sessions);
// Writes a session value for a chain entry: kind 20 HTML-escaped, kind 21
// percent-encoded (characters outside the URL-safe set).  The number of
// bytes written (cut to size, no NUL), or the length needed when out is null.
int32_t PPC_WriteSessionValue(uint32_t kind, const char *value, int32_t len, char *out, int32_t size);

// ---- Variables and test expressions ---------------------------------------------------
// Values are views (address and length, not NUL-terminated) into the
// request's header or parameter text, an environment document, a static
// table or a buffer named below, valid while the request is; a null
// address is "no value", which differs from an empty value.
struct wxhtreqT;
struct wxtx;
// One ESI environment loaded for a page: its name (exact, case-sensitive),
// the store that holds its entries and the first buffer of its body.
struct PPC_EnvItem {
    const char          *name;
    const PPC_TreeStore *store;
    const char          *body;
    int32_t              bodyLen;
    PPC_EnvItem         *next;
};
// What a lookup reads: the page's request and its environments.
struct PPC_VarScope {
    wxhtreqT          *req;
    const PPC_EnvItem *envs;
    // The value of TAVRIN_AUTH_TOKEN in a fragment's request headers, null
    // where the token must not go (it contributes nothing then).
    const char        *authToken = nullptr;
};
// The value of a variable node for page output; also stored in *value and
// *len (0 and null for no value).  Joined HTTP_HEADER values are made in
// memCtx.  A User-Agent version lives in a static buffer until the next
// lookup.
const char *PPC_VariableLookUp(wxhtreqT *req, const PPC_EnvItem *envs, const PPC_TagInfoBlock *var,
                               const char **value, int32_t *len, wxmmCtx *memCtx);
// The value of a QUERY_STRING, QUERY_STRING_ENCODED or QUERY_STRING_DECODED
// variable: 1 with the value, 0 for none.
int PPC_QueryStringLookUp_x(wxhtreqT *req, const PPC_TagInfoBlock *var, const char **value, int32_t *len);
// 1 when the test of an esi:when is true, else 0.
int PPC_EvaluateExpr(const PPC_VarScope *scope, const PPC_TagInfoBlock *expr);
int compare_string_variable(const PPC_VarScope *scope, int32_t op, const QuenStr *str, const PPC_TagInfoBlock *var,
                            int stringOnLeft);
int compare_variables(const PPC_VarScope *scope, int32_t op, const PPC_TagInfoBlock *left,
                      const PPC_TagInfoBlock *right);
// Three-way comparisons that accept no value (null).
int Extended_QuenStr_Cmp(const QuenStr *a, const QuenStr *b);
int Extended_QuenStr_CmpBuffer(const QuenStr *str, const char *buf, int32_t len);
int Extended_strcmp(const char *left, int32_t leftLen, const char *right, int32_t rightLen);
// Frees the shared comparison buffers (exit and tests).
void PPC_VarBuffersRelease(void);

// A variable written into the page: request data HTML-escaped (so a
// request cannot add markup or script to the page), values of ESI
// environments (origin content) as they are.  0 with *out (empty for no
// value; escaped text is made in memCtx), or 3 out of memory.
int PPC_VariableOutput(const PPC_VarScope *scope, const PPC_TagInfoBlock *var, wxmmCtx *memCtx, wxtx *out);

// A fragment URL (src or alt of an include) from its pieces: the text as
// the template gives it, each variable's value percent-encoded for the
// path or query it lands in.  Request data never decides the scheme, the
// host or the port: a variable inside them, a variable that makes a
// leading segment into a scheme, a path value of only dots or a value
// holding CR, LF or NUL refuses the URL (message 11998).  0 with the URL
// NUL-terminated in memCtx, 9 refused, 3 out of memory.
int PPC_ExpandFragmentURL(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, wxtx *out);
// The same, the URL made in the caller's room of roomLen bytes while it
// fits (in memCtx once it does not): a URL used only while its request
// is built costs no allocation.
int PPC_ExpandFragmentURLIn(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, char *room,
                            uint32_t roomLen, wxtx *out);
// The request header lines of an include ("Name: value" CR LF each) with
// the variables' values as they are; a value holding CR, LF or NUL
// refuses the lines (11998).  0, 9 refused or 3.
int PPC_ExpandHeaderLines(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, wxtx *out);

// ---- The assembly's steps ------------------------------------------------------------------
// A page is assembled in steps, one call of PPC_ProcessESI running from
// the step it is given to the next wait; it then returns the step to
// resume in.  44 never leaves the assembly.
enum PPC_Step : int32_t {
    PPC_ST_INIT = 32,          // the page's walk starts
    PPC_ST_REDECIDE = 33,      // the serve decision again once another request's fetch of the document ended
    PPC_ST_OUTPUT = 34,        // a fragment's content into the page (a transformation takes its next turn)
    PPC_ST_AFTER_LOOKUP = 35,  // after the lookup: an environment recorded, else by the record's state
    PPC_ST_WALK = 36,          // the walk goes on to the next node
    PPC_ST_FETCH = 37,         // the include needs a fetch: a slot of the task pool
    PPC_ST_JOIN = 38,          // the fetch joins the pool (once a slot is free)
    PPC_ST_LOOKAHEAD = 39,     // fetches of the includes that follow
    PPC_ST_DECIDE = 40,        // by the fragment record's state
    PPC_ST_FETCHED = 41,       // the include's own fetch ended
    PPC_ST_REFETCHED = 42,     // the template fetched again for a missing inline fragment is there
    PPC_ST_ALT = 44,           // the include starts again with its alt URL
    PPC_ST_INV_PICKUP = 45,    // the page's inline invalidation has its result
    // Not a step: the page is assembled and the response goes on.
    PPC_DONE = 14
};

// How a fragment was served, in the numbers of a request's cache status.
enum PPC_CacheStatus : int32_t {
    PPC_CS_NONE = 0,
    PPC_CS_FRESH_HIT = 1,
    PPC_CS_STALE_SERVED = 2,
    PPC_CS_REFRESH = 3,                // this fetch brings a newer copy
    PPC_CS_EXPIRED = 4,                // this fetch refreshes the expired copy
    PPC_CS_SECURED_OR_VERSIONED = 5,   // a secured or multi-version document
    PPC_CS_MISS = 7,
    PPC_CS_OBVIOUS_MISS = 9            // or not to be looked up
};

// ---- Tag-info frame stack, exceptions and partial-page errors ----------------------------
// A tree frame of the assembly (its request and the frames that refer to
// it); the tree-frame array holds them in order of use.
struct wxesFragmentRecord;
struct PPC_TreeFrame {
    int32_t  refCount;     // stack frames that refer to it
    int32_t  index;        // its place in the array
    void    *request;      // the request whose tree the frame walks (a PPC_FragReq)
    // The fragment records of the block being walked: reserved for it
    // (one per include, inline and environment include), handed to the
    // walk, and used by the walk or the look-ahead.
    int16_t             reserved = 0, taken = 0, scheduled = 0;
    wxesFragmentRecord *nextToProcess = nullptr, *nextToSchedule = nullptr;
    PPC_TagInfoBlock   *lookAhead = nullptr;     // where the look-ahead searches on
};
struct PPC_TFArray {
    PPC_TreeFrame *frames;
    int32_t        used;
    int32_t        cap;
};
enum : uint32_t { PPC_FRAME_CONTINUATION = 0, PPC_FRAME_HANDLER = 1, PPC_FRAME_TEMPLATE = 2 };
struct PPC_StackFrame {
    PPC_TagInfoBlock *tag;
    int32_t           vecPos;   // gather-write entries when pushed: where a roll-back goes
    PPC_TreeFrame    *tf;
    uint32_t          kind;
};
struct PPC_Stack {
    PPC_StackFrame *frames;
    int32_t         top;
    uint32_t        cap;
};
// The handler markers: node kinds 3 (onerror="continue") and 4 (alt URL).
extern PPC_TagInfoBlock onErrorTagInfo_x;
extern PPC_TagInfoBlock altTagInfo_x;

// STACKSIZE as configured, else 8 times the largest INCLUDEDEPTHMAX.
uint32_t PPC_StackSize(void);
// Capacity 0 takes PPC_StackSize().  0, or 3 out of memory.
int  PPC_StackInit(wxmmCtx *memCtx, PPC_Stack *stack, uint32_t capacity);
// The same over frames the caller provides (capacity of them).
void PPC_StackInitIn(PPC_Stack *stack, PPC_StackFrame *frames, uint32_t capacity);
// 0, or 401 when the stack is full (message 11997; nothing pushed).
int  PPC_StackPush(PPC_Stack *stack, PPC_TagInfoBlock *tag, int32_t vecPos, PPC_TreeFrame *tf, uint32_t kind);
void PPC_StackPopPastExceptionHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TFArray *tfa,
                                      PPC_TreeFrame **curTf);
void PPC_StackPopNext(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TFArray *tfa, PPC_TreeFrame **curTf);
void PPC_StackPopToExceptionHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TagInfoBlock **except,
                                    int32_t *vecPos, PPC_TFArray *tfa, PPC_TreeFrame **curTf, int32_t kind);
int  PPC_StackCheckExceptionHandler(const PPC_Stack *stack, int32_t kind);
void PPC_StackPopToNonFetchableMissHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, int32_t *vecPos,
                                           PPC_TFArray *tfa, PPC_TreeFrame **curTf);

// What exception handling does to the page being assembled; the assembly
// engine supplies these over its own records.  Results 0 success.
struct PPC_ExcOps {
    void           (*releaseFragment)(void *page, int fetched);   // drop the failed fragment's documents
    void           (*rollBack)(void *page, int32_t vecPos);       // the gather-write vector back to vecPos entries
    int            (*appendText)(void *page, const char *text, int32_t len);
    void           (*freeXsltContexts)(void *page);
    PPC_TreeFrame *(*newTreeFrame)(void *page, void *request);    // null when none is left
    int            (*reserveRecords)(void *page, PPC_TagInfoBlock *list);
    int            (*appendAltRecord)(void *page);
    // Counts a partial-page error of a site; null: the site's timed
    // statistic 20 through the statistics worker.
    void           (*countPartialPage)(void *page, int32_t site, uint64_t elapsedUsec);
};
// A page's side of one fragment failure.
struct PPC_ExcPage {
    void              *page;
    const PPC_ExcOps  *ops;
    PPC_Stack         *stack;
    PPC_TFArray       *tfa;
    PPC_TagInfoBlock  *curTag;      // in/out: where the walk goes on
    PPC_TreeFrame     *curTf;       // in/out
    int32_t            site;        // the page's site index, -1 none
    uint64_t           elapsedUsec; // the request's start to its last time stamp
    const char        *pageHost, *pageUri, *fragHost, *fragUri;
};
// Next steps of the walk, and the answers that end the request.
enum : int {
    PPC_NEXT_WALK = PPC_ST_WALK, PPC_NEXT_ALT = PPC_ST_ALT,
    PPC_END_APOLOGY = -4,        // the 506 ESI-exception apology page (message 12012)
    PPC_END_UNAVAILABLE = -503,  // 503: the error text could not be written, records could not be reserved
    PPC_END_NO_FRAME = -506,     // no tree frame left for an except body
    PPC_END_NETWORK = -2         // the apology page for a network error (a template refetch failed)
};
int PPC_HandleFragmentException(PPC_ExcPage *pg, int fetched, int32_t kind);

// Partial-page error pages: loaded by PPC_Init from the "files"
// directory; at most 32768 bytes.  0 with the NUL-terminated text in
// memCtx, or the message reported (11985 not found, 11986 too large,
// 11987 not opened, 11989 short read).
int PPC_LoadPartialPage(const char *path, wxmmCtx *memCtx, char **text);
// The loaded text of a site (index into the configured sites), -1 for the
// page of all other sites; null when none.
const char *PPC_PartialPageText(int32_t site);
// Loads the pages of the configured sites and of all other sites (a page
// that fails is skipped); returns 0.
int PPC_LoadPartialPages(void);


// ---- Page assembly ---------------------------------------------------------------------------
// A page whose body was parsed into a tree is assembled in the request's
// own fiber: the walk appends literal text, variable values and fragment
// bodies to the connection's gather-write vector (nothing is sent while
// it runs, so output can be rolled back), and fetches missing fragments
// in parallel through the page's task pool.  Where fragments come from
// (the cache, the origin) is the fetch side's business; assembly reaches
// it only through the fragment operations (wxesiFragOpsT) below.
struct WriteV_Params;
struct CondVar;
struct wxivInvParamsT;
struct TaskPool;

// A response as assembly reads it: of a fragment (cached or fetched), of
// an inline fragment made from the page, of the internal 304, or of the
// page itself.
struct wxcaBufT;
struct PPC_FragContent {
    int32_t           status;           // 0: none yet
    uint32_t          features;         // surrogate feature mask of its Surrogate-Control
    wxbrBrigadeT     *body;             // may be null (no body, or one named in place)
    // A body named in place: the stored buffers that hold it (each full
    // but the last; contentLength bytes of them), which the fetch side
    // holds while the page is assembled.  It is written into the page as
    // it lies, and made a brigade (PPC_FragBody) only for what reads it as
    // one.  Null: body is the whole body.
    const wxcaBufT   *inPlace;
    int32_t           contentLength;    // -1 unknown
    const char       *contentType;      // NUL-terminated, null when absent
    const char       *etag;             // its ETag, null when absent
    const char       *lastModified;     // its Last-Modified, null when absent
    const char       *location;         // its first Location value (redirects), null when absent
    const void       *head;             // the fetch side's copy of its status line and headers, or null
    uint32_t          envDocument;      // stored as an environment document
    PPC_TreeStore    *store;            // its parse (tree and environment entries); null: not parsed yet
    void             *doc;              // the fetch side's handle of the cached document, or null
    uint32_t          internal;         // the shared internal response (never released)
};

// The body of a response as a brigade: body, made the first time of the
// buffers named in place (in memCtx, naming them without a copy).  Null
// without a body, or when memory runs out.
wxbrBrigadeT *PPC_FragBody(PPC_FragContent *c, wxmmCtx *memCtx);

// A fragment's cache key.
struct PPC_FragKey {
    char       *host;          // host name as the key keeps it (lower case)
    char       *uri;           // request URI
    const char *method;        // "GET" or "POST"
    char       *post;          // key part of a POST body, null for GET
    // 1 once host is the one the cache keys the URL's requests by (the
    // site's own host for a host that is one of its aliases): set by the
    // cache's side, which resolves it.
    uint32_t    hostIsKey;
};

// What the fragment requests of a template take from it, made for its
// first fragment and used again while its Host and URI read the same: the
// two as NUL-terminated texts and the Referer made of them.
struct PPC_TmplTexts {
    char    *host;          // null until made
    uint32_t hostLen;
    char    *uri;
    uint32_t uriLen;
    char    *referer;       // null until made
    uint32_t refererSsl;    // the scheme it was made with
};

// The request of a page or of a fragment as assembly keeps it.
struct PPC_FragReq {
    wxhtreqT       *http;            // its HTTP request (a fragment's: PPC_FragRequestHttp)
    wxfeReqT       *fe;              // the front end's record (the page's), null for fragments
    int16_t         includeDepth;    // the page 1, a fragment its parent's plus 1
    uint32_t        esiPhase;        // 2 while environment includes start a template, then 3
    PPC_EnvItem    *envs;            // environments loaded by its template, newest first
    PPC_FragKey     key;
    char           *host;            // the host it is fetched from (NUL-terminated)
    uint32_t        ssl;             // 0 http, 3 https
    uint32_t        absolute;        // its URL was absolute
    uint32_t        foreignHost;     // fetched from another host than its template
    uint32_t        markupHost;      // its host was named by markup (an absolute URL, or a template that had one)
    uint32_t        ownSite;         // its site follows from its own host and path (absolute and "/" URLs)
    int64_t         maxAge, removalAge, timeout;
    int32_t         cacheStatus;     // PPC_CacheStatus
    int32_t         error;           // fetch result code (wxbeResultT)
    uint32_t        fetchFailed, parseError, isAlt, respComplete;
    uint32_t        refetched;       // fetched again for a missing inline fragment
    uint32_t        fromCache;       // its body came from the cache on this request
    uint32_t        populationType;  // what the fetch's population did (1 not cached ... 6 cached), 0 not fetched
    const char     *peerLogInfo;     // fetched through a cluster member: the log text it sent, shown in debug mode
    PPC_FragContent content;
    char           *logString;
    const PPC_TagInfoBlock *node;    // the include, inline or environment node
    wxbrBrigadeT   *ownBody;         // an inline fragment's body made from its template
    wxbrBrigadeT   *convBody;        // the body converted to the page's character set
    wxcaDocBufListT *xsltResult;     // an XML fragment's transformation being output (one reference)
    PPC_TmplTexts   asTemplate;      // for the requests of the fragments it includes
    uint32_t        wantHead;        // its lookup keeps the stored head whole (its headers may pass to the page)
    PPC_FragReq    *httpFrom;        // the template its request is still to be made from, null once made
    char           *httpPath;        // the path that request takes, and the method text behind it
    char           *httpGet;
};

// A fragment record: one per include of a block, made when the walk
// enters the block; records are never reused.
enum : uint32_t {
    wxesRecNew = 0, wxesRecLookup = 1, wxesRecFoundBusy = 2, wxesRecFetch = 3, wxesRecFailed = 4,
    wxesRecWaitDoc = 6, wxesRecContent = 7
};
struct wxesFragmentRecord {
    uint32_t            state;
    int32_t             poolSlot;    // -1 while no fetch runs
    PPC_FragReq         req;
    wxesFragmentRecord *next;        // all records of the page, newest first
    wxesFragmentRecord *nextInBlock; // reservation order within one block
    uint32_t            isAlt;
};

// The fragment operations that the cache lookup and the origin fetch
// provide.  Every call runs on the MainService thread inside the page's
// fiber step; none may block.
struct wxesiFragOpsT {
    // Looks rec->req.key up in the cache.  0: not found.  Otherwise the
    // serve decision 300 (fresh), 301 (serve stale), 302 (refresh), 303
    // (expired), 304 (treat as a miss) or 306, with rec->req.content filled
    // from the document's version and the document referenced; *busy 1
    // when another request is fetching the document right now.
    int32_t (*lookup)(void *ctx, wxesFragmentRecord *rec, int removalAgeAboveZero, int *busy);
    // Marks the found document as being fetched (on 1), or clears the mark
    // and wakes every request waiting on it (on 0).
    void    (*markInFetch)(void *ctx, wxesFragmentRecord *rec, int on);
    // The fiber waits on the found document's condition variable (state 6);
    // whoever clears the mark wakes it.
    void    (*waitDocument)(void *ctx, wxesFragmentRecord *rec);
    // Starts the origin fetch of rec->req (its HTTP request, host, SSL
    // setting and timeout; an environment include when envInclude).  1
    // started, 0 it cannot start.  The fetch must not run before this
    // step returns.  When the response is complete it fills
    // rec->req.content, sets rec->state to 7, and calls
    // TaskPool_signal(pool, slot); when it fails it sets rec->req.error and
    // rec->req.fetchFailed, rec->state 4, and signals likewise.  Exactly one
    // signal per started fetch.
    int32_t (*startFetch)(void *ctx, wxesFragmentRecord *rec, TaskPool *pool, int32_t slot, int envInclude);
    // Stores an inline fragment rebuilt from the page (rec->req.content);
    // null: it is not stored.
    void    (*storeInline)(void *ctx, wxesFragmentRecord *rec);
    // Drops the record's references on its documents and buffer lists;
    // with unlink also removes the cached versions it just stored.
    void    (*release)(void *ctx, wxesFragmentRecord *rec, int unlink);
    // The page ends while this fetch still runs (its slot is busy): from
    // now on the fetch must neither signal the pool nor touch the record,
    // whose memory goes with the page's request.
    void    (*abandon)(void *ctx, wxesFragmentRecord *rec, TaskPool *pool, int32_t slot);
    // An inline fragment marked fetchable="no" is missing from the cache:
    // fetches its template (the page or an included fragment) again.  1:
    // started, the page's fiber now waits and is woken once tmpl->content
    // holds the new response (its body; its parse in store when the fetch
    // parsed it) or tmpl->fetchFailed is set; 0: it cannot start.  Null:
    // such a fragment is made from the template already held.
    int32_t (*refetchTemplate)(void *ctx, PPC_FragReq *tmpl);
    // In debug mode: the fragment's cache-status annotation (how it was
    // produced, as the Server header of a response shows it), or null.
    const char *(*debugInfo)(void *ctx, const PPC_FragReq *frag);
    // An XML fragment's transformation kept with its cached document for
    // the stylesheet key, with a reference for the caller; null: none.
    wxcaDocBufListT *(*xsltResult)(void *ctx, wxesFragmentRecord *rec, const char *xslKey) = nullptr;
    // Keeps a transformation with the fragment's cached document.
    void (*keepXsltResult)(void *ctx, wxesFragmentRecord *rec, wxcaDocBufListT *result, const char *xslKey) = nullptr;
};

// The task pool: at most MAXPARALLELPOOLSIZE fragment fetches of one
// page at once.
enum : uint32_t { TaskPoolNotWaiting = 0, TaskPoolWaitVacancy = 1, TaskPoolWaitSlot = 2, TaskPoolWaitAll = 3 };
struct TaskPoolSlot {
    uint32_t            busy;
    wxesFragmentRecord *rec;
};
struct TaskPool {
    uint32_t      magic;          // TaskPoolMagic
    uint32_t      waitState;
    int32_t       awaitedSlot;
    CondVar      *cv;             // the page fiber's condition variable
    int32_t       capacity;
    int32_t       inUse;
    TaskPoolSlot *slots;
    uint32_t      woken;          // signals that woke the page (for its step)
};
enum : uint32_t { TaskPoolMagic = 0x7a5c9001 };

// MAXPARALLELPOOLSIZE as configured (default 20, at least 1).
int32_t TaskPool_Capacity(void);
// 1, or 0 out of memory.  capacity 0 takes TaskPool_Capacity().
int  TaskPool_Init(TaskPool *pool, wxmmCtx *memCtx, CondVar *cv, int32_t capacity);
// The same over slots the caller provides (capacity of them, at least 1),
// which it clears.
void TaskPool_InitIn(TaskPool *pool, TaskPoolSlot *slots, CondVar *cv, int32_t capacity);
// 1 when the fetch started, 0 when it cannot.
int  TaskPool_join(TaskPool *pool, wxesFragmentRecord *rec, const wxesiFragOpsT *ops, void *opsCtx, int envInclude);
// The fiber waits for a slot's fetch (slot >= 0) or for every fetch (-1).
void TaskPool_task_wait(TaskPool *pool, int32_t slot);
// The fiber waits until a slot is free; the pool must be full.
void TaskPool_vacancy_wait(TaskPool *pool);
// Called once per started fetch when it completed or failed.
void TaskPool_signal(TaskPool *pool, int32_t slot);
int  TaskPool_full(const TaskPool *pool);

// TREEFRAMEARRAYSIZE as configured, else 4 times the largest INCLUDEDEPTHMAX.
int32_t PPC_TFArraySize(void);
int            PPC_TFArray_Init(wxmmCtx *memCtx, PPC_TFArray *tfa, int32_t capacity);
// The same over frames the caller provides (capacity of them, at least 1).
void           PPC_TFArray_InitIn(PPC_TFArray *tfa, PPC_TreeFrame *frames, int32_t capacity);
PPC_TreeFrame *PPC_TFArray_New(PPC_TFArray *tfa);

// ---- Inline invalidation, the internal 304 and environments ----
// Extracts the invalidation's message from the page body into the
// parameters (an XML declaration and document type line added when it
// has none); 1.
int PPC_InlineInvOrigInvMesg(const PPC_Input *page, const PPC_TagInfoBlock *inv, wxivInvParamsT *params);
// The text written in place of an invalidation element: 0 with *out (in
// memCtx, possibly empty), 3 out of memory.
int PPC_InvOutputText(const PPC_TagInfoBlock *inv, const PPC_TagInfoBlock *firstInv, uint32_t clientFeatures,
                      const wxivInvParamsT *params, wxmmCtx *memCtx, wxtx *out);
// The internal 304 response shared by all pages.
const PPC_FragContent *wxesDraft304Response(void);
// A new environment at the head of the list; 0, or 3.
int env_append(PPC_EnvItem **head, const char *name, const PPC_FragContent *doc, wxmmCtx *memCtx);
const PPC_EnvItem *env_lookup(const PPC_EnvItem *list, const char *name);

// Room for the page's small pieces that live as long as its memory and
// are never freed, resized or handed on alone (its fragment records, their
// request texts, lookup keys and header values): carved one after the
// other out of the block the page's assembly is set up with, from the
// memory context itself only once the room is used up.  Only the fiber
// of the page's assembly carves it.
struct PPC_Arena {
    char    *at;
    uint32_t left;
};
// Its room: a base, and for each fragment of the template's own block its
// record and what its request and lookup keep (the key, its texts and
// header values).
enum : uint32_t { PPC_ArenaBase = 128, PPC_ArenaPerFragment = 320 };

// len bytes (8-aligned) out of the arena, else of m, as wxmmMallocF
// gives them (fill: null, or &initValZero_wxmmg); a null arena: of m.
inline void *PPC_ArenaAlloc(PPC_Arena *a, wxmmCtx *m, uint64_t len, const uint8_t *fill, wxmmAllocComment c)
{
    const uint64_t need = (len + 7) & ~uint64_t{7};
    if (a && need <= a->left) {
        void *p = a->at;
        a->at += need;
        a->left -= static_cast<uint32_t>(need);
        if (fill) __builtin_memset(p, *fill, len);
        return p;
    }
    return wxmmMallocF(m, wxmmRequestLen(len), fill, c);
}

// ---- Fragment requests ----
// Builds the fragment's HTTP request and key from its node and the
// request of the template that holds it: 0 look it up, 1 fetch it without
// a lookup, -1 failure (503).  The texts the page's fragments share and
// the fragment's own (host, path, key host) come from the arena when one
// is given.
int PPC_SetRequestAndKey(PPC_FragReq *frag, PPC_FragReq *tmpl, const PPC_TagInfoBlock *node, wxmmCtx *memCtx,
                         PPC_Arena *arena = nullptr);
// The fragment's HTTP request.  A fragment copied from its template's
// request without headers or a body of its own gets it made only here,
// when something first needs it (a fetch, an inline store, a walk of its
// markup): a fragment answered from the cache needs only its key.  Null
// when memory runs out.
wxhtreqT *PPC_FragRequestHttp(PPC_FragReq *frag, wxmmCtx *memCtx);
// Its parts: a POST include's body with the key's part for it (the body
// length, or -1; *lookup 0 when the body is too large for a key), and the
// fragment's access-log string.
int PPC_VarString2StrAndCacheKey(const PPC_VarScope *scope, const PPC_TagInfoBlock *reqBody, wxmmCtx *memCtx,
                                 PPC_FragReq *frag, wxhtreqT *r, int *lookup);
void wxesSetFragmentLogString(wxmmCtx *memCtx, PPC_FragReq *frag, const PPC_VarScope *scope,
                              const PPC_TagInfoBlock *node);

// ---- The assembly of one page ----
struct PPC_Ctx {
    uint32_t             magic;                 // PPC_CtxMagic
    PPC_TagInfoBlock    *curTag;
    uint32_t             envInclude;
    int32_t              takeRespHeaders;
    int32_t              respHeaderInclude;
    PPC_Stack            stack;
    PPC_TFArray          tfa;
    TaskPool             pool;
    wxesFragmentRecord  *records;
    PPC_TreeFrame       *curTf;
    wxesFragmentRecord  *curRec;
    PPC_FragReq          page;                  // the page: its request, depth 1, its own response and body
    const PPC_Input     *pageBody;              // the page body as parsed (inline fragments, invalidations)
    PPC_TagInfoBlock    *pageRoot;              // the page's template
    const PPC_FragContent *headerResp;          // whose headers go to the client
    int32_t              pageStatus;            // 200, or 304 once a response-header include validated
    WriteV_Params       *vec;
    wxmmCtx             *memCtx;                // the page request's memory context
    const wxesiFragOpsT *ops;
    void                *opsCtx;
    CondVar             *cv;
    int32_t              includeDepthMax;       // of the page's site
    int32_t              site;                  // -1 none
    uint32_t             clientFeatures;        // surrogate features the client announced
    wxivInvParamsT      *invParams;             // the page's inline invalidation, once made
    wxivInvParamsT     **pageInvParams;         // where the page's request (page.fe) keeps it, null without one
    const char          *cacheControl;          // out: the Cache-Control value to add (a static text), or null
    PPC_FragReq         *refetching;            // the template being fetched again (step 42)
    uint32_t             vecStart;              // the vector's first entry of the page's body
    // An XML fragment whose stylesheet is being fetched: its record, its
    // parse, the stylesheet's key and its synthetic include.
    wxesFragmentRecord  *xsltRec;
    VezCtx              *xsltXml;
    wxmmCtx             *xsltXmlMem;
    const char          *xsltKey;
    PPC_TagInfoBlock    *xsltNode;
    // The stylesheet's parse while the modules and documents it names are
    // fetched one after the other, before it is compiled.
    VezCtx              *xsltSheet;
    wxmmCtx             *xsltSheetMem;
    const char          *xsltSheetBase;         // its URL
    const char          *xsltSheetHost;         // the host it came from
    struct XSLT_Module  *xsltMods;              // XSLT_MAX_MODULES entries
    int32_t              xsltModCount;
    int32_t              xsltModPending;        // the one being fetched, -1 none
    struct XSLT_Run     *xsltRun;               // the transformation under way, between its turns
    uint32_t             xsltRunErr;            // what made it not start
    int32_t              xsltRunFetched;        // its fragment was fetched (not from the cache)
    PPC_Arena            arena;                 // the page's small pieces (PPC_ArenaAlloc)
};
enum : uint32_t { PPC_CtxMagic = 0x9e5a0101 };

// Sets up the assembly of a parsed page.  0, or -1 when no tree frame can
// be taken or memory is short.
int PPC_ProcessESI_Init_x(PPC_Ctx *pc, wxmmCtx *memCtx, PPC_TagInfoBlock *root, const PPC_Input *pageBody,
                          wxhtreqT *pageHttp, WriteV_Params *vec, const wxesiFragOpsT *ops, void *opsCtx,
                          CondVar *cv);
// The assembly from a step (PPC_Step, 32-42 or 45) to the next wait: it
// returns 33, 34, 38, 41, 42 or 45 after the fiber was made to wait (the
// front end calls it again with that step once woken), PPC_DONE when the
// page is assembled (cacheControl and headerResp then say what the
// response gets), or one of the PPC_END_* answers.
int32_t PPC_ProcessESI(PPC_Ctx *pc, int32_t step);
// Releases what the page's fragment records hold.
void PPC_ProcessESI_Cleanup(PPC_Ctx *pc);

// Surrogate feature negotiation.  Decisions: 1 leave the markup to the
// downstream surrogate, 2 process it here, 3 nobody on the way can.
enum wxesFmDecision : uint32_t { wxesFmDownstream = 1, wxesFmHere = 2, wxesFmNobody = 3 };
// The site's PROPAGATERAW, whether the request came from a cluster peer,
// the downstream's Surrogate-Capability mask and the document's required
// content features.
wxesFmDecision wxesFmFeatureNegotiate(uint32_t propagateRaw, uint32_t fromPeer, uint32_t downstream, uint32_t required);
// 1 when a response body may be scanned for markup: no Content-Encoding,
// and no Content-Type or one of the "text" media type.
struct wxhtresT;
int      wxesESIParsable(wxhtresT *res);
// 1 when a body's features are ESI markup (a non-empty subset of
// wxpoFeatEsi, and nothing else).
int      wxesHasEsiMarkup(uint32_t features);

// ---- The tag-info chain of a body list (esi_tagchain.cpp) ------------------
// Every body bucket in order becomes one plain-data entry, 16 to a chunk.
// Rebuild (append 0) starts over in the store's first chunk; append
// starts in the current chunk when it holds no entries, else in a new
// chunk linked after it, which becomes the current chunk.  Chunks after
// the first come from mctx.  The count of the chunk filled last (0 with
// no body), or -1 when a chunk could not be had.
struct wxcaBodyT;
struct wxcaDocBufListT;
int32_t wxbeBuildTagChain(PPC_TreeStore *store, const wxcaBodyT *body, wxmmCtx *mctx, int append);
// Builds the tag-info chain of a body list from its body (kept in the
// list's pTagStore): rebuilt from the first chunk, or, with the fragment
// flag for a redirect (300 to 303, 307), appended after what the list's
// chain holds.  The count of the chunk filled last, -1 when memory ran
// short.
int  wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags);
// Appends the body's entries after the list's current chunk.
int  AppendTagInfoBrigade_x(wxcaDocBufListT *list);
// 1 when the list's response is a redirect (300 to 303, 307; a list
// without a response record counts as a 200).
int  wxesListIsRedirect(const wxcaDocBufListT *list);

#endif
