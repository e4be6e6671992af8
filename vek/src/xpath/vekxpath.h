// The face of XPath to the parts above it and the tree outside the
// toolkit (what only its own files share is in vekxpathint.h): the
// records of XPath and XSLT, the XSLT context with its keyword cache,
// the stylesheet state, XPath values and node sets, the evaluation
// context, tokens and the compiled expression tree.  XPath evaluates in
// the XSLT context, so both read this header; the XSLT processor's own
// records and calls are in its folder's header (vekxslt.h).  Every text
// is in the data encoding of the XSLT context: bytes of a single-byte
// set, bytes of a multi-byte set read through character cursors, or
// UTF-16 units; a UTF-16 text's byte length is twice its unit count.
//
// Errors are numbers raised through the toolkit context's exception
// frames (pdehpinf, PDEH_ARM, pdehptrf; XmlRaise): the public calls catch
// them and hand the number back.  A raise is a longjmp, so no object with
// a destructor lives in any of these routines.
#ifndef VEKXPATH_H
#define VEKXPATH_H

#include "vekdtd.h"

typedef struct VezXslStylesheet VezXslStylesheet;
typedef struct VezXslNode VezXslNode;
typedef struct VezOutputCallbacks VezOutputCallbacks;

// ---- Memory types ---------------------------------------------------------------------
extern const VezMemType vxps_mt_ctx, vxps_mt_ss, vxps_mt_obj, vxps_mt_fragval, vxps_mt_ndset, vxps_mt_ndsetelem,
    vxps_mt_xpctx, vxps_mt_exprnode, vxps_mt_exprnodecont, vxps_mt_locpath, vxps_mt_predicate, vxps_mt_func,
    vxps_mt_arglist, vxps_mt_varref, vxps_mt_varbindings;
#define vez_mt_char (*VEZ_MT(SBCHAR))

// ---- Keyword cache ----------------------------------------------------------------------
enum VxpsKw : uint32_t {
#define KW(id, text) VXPS_KW_##id,
#define CH(id, c)
#include "vxpskw.tbl"
#undef KW
#undef CH
    VXPS_KW_COUNT
};
enum VxpsCh : uint32_t {
#define KW(id, text)
#define CH(id, c) VXPS_CH_##id,
#include "vxpskw.tbl"
#undef KW
#undef CH
    VXPS_CH_COUNT
};

// Message numbers of XPath and XSLT.
enum : uint32_t {
    VXPERR_NO_CONTEXT = 55, VXPERR_AVT_BRACE = 305, VXPERR_AVT_OPEN = 306, VXPERR_INVALID = 400,
    VXPERR_NAME = 401, VXPERR_AXIS = 402, VXPERR_TOO_DEEP = 403, VXPERR_PREFIX = 404, VXPERR_TYPE = 406,
    VXPERR_BRACKET = 407, VXPERR_PAREN = 408, VXPERR_SYNTAX = 409, VXPERR_UNBOUND = 410,
    VXPERR_FUNCTION = 411, VXPERR_PRECISION = 413, VXPERR_OPERAND = 497, VXPERR_OPERATOR = 498,
    VXPERR_NO_LIST = 499
};

// ---- XSLT context ------------------------------------------------------------------------
struct VxputArrayRec;
struct VezXslCurrentCtx;

// A qualified name of the stylesheet: the name as written, its prefix
// (NULL: none), local part, namespace URI (NULL without a prefix) and the
// expanded form ("URI:local", or the name itself) by which names compare.
struct VezXslQName {
    void *name;
    void *prefix;
    void *local;
    void *uri;
    void *expanded;
};

// An xsl:key declaration; its value table (use value to node list) is
// built over the source of a run on the run's first key() call.
struct VezXslKey {
    VezXslQName   *keyname;
    const void    *match;
    const void    *use;
    VezHashTable  *valuetable;
    VezXPathExpr **pattern;
    VezXPathExpr  *useexpr;
    VezNode       *keyelem;
    VxputArrayRec *values;       // the value texts of the table, for its release
    VezXslKey     *more;         // the next declaration of the same name, whose nodes join this table
    VxputArrayRec *docTables;    // tables of the documents document() loaded: root, table, root, ...
};

// A document loaded for the stylesheet (a module of xsl:include or
// xsl:import) or for document() (chained in load order).
struct VezXslDocEntry {
    char           *uri;         // the absolute URI, native characters
    VezXslDocEntry *prev;
    VezNode        *root;
    VezCtx         *docctx;
    uint32_t        orderFirst;
    uint32_t        orderLast;
    VezXslDocEntry *next;
};

// The merged xsl:output settings.
struct VezXslOutput {
    uint32_t      method;        // 0 unset or unknown, 1 xml, 2 text, 3 html
    void         *version;
    void         *encoding;
    uint32_t      omitXmlDecl;
    uint32_t      standalone;    // 0 unset, 1 no, 2 yes
    void         *doctypePublic;
    void         *doctypeSystem;
    VezHashTable *cdataElements; // VezXslQName by expanded name
    uint32_t      indent;
    void         *mediaType;
};
// The output settings as the serializer reads them.
typedef VezXslOutput VxpsOutputRec;

// A decimal format: texts and character codes of the data encoding.
struct VezXslDecimalFormat {
    const void *infinity;
    const void *nan;
    uint32_t    decimalSeparator;
    uint32_t    groupingSeparator;
    uint32_t    minusSign;
    uint32_t    percent;
    uint32_t    perMille;
    uint32_t    zeroDigit;
    uint32_t    digit;
    uint32_t    patternSeparator;
};

// One name test of xsl:strip-space or xsl:preserve-space.
struct VxpsWildcardRec {
    VezXPathExpr **pattern;
    double         priority;
};

// Kinds and flags of stylesheet nodes.
enum VezXslNodeKind : uint32_t {
    XSLNODE_TEMPLATE = 0, XSLNODE_CALL_TEMPLATE = 1, XSLNODE_NUMBER = 2, XSLNODE_VARIABLE = 3,
    XSLNODE_ATTRIBUTE = 4, XSLNODE_ATTRIBUTE_SET = 5, XSLNODE_APPLY_TEMPLATES = 6, XSLNODE_CHOOSE = 7,
    XSLNODE_WHEN = 8, XSLNODE_IF = 9, XSLNODE_OTHERWISE = 10, XSLNODE_VALUE_OF = 11, XSLNODE_SORT = 12,
    XSLNODE_COPY = 13, XSLNODE_SPACE = 14, XSLNODE_ELEMENT = 15, XSLNODE_LITERAL = 16, XSLNODE_TEXTNODE = 17,
    XSLNODE_TEXT = 18, XSLNODE_APPLY_IMPORTS = 19, XSLNODE_PI = 20, XSLNODE_COMMENT = 21, XSLNODE_MESSAGE = 22,
    XSLNODE_FOR_EACH = 23,
    // An XSLT instruction this processor does not know, in a part of the
    // stylesheet that is in forwards-compatible mode, and each of its
    // xsl:fallback children.
    XSLNODE_FALLBACK = 24
};
enum : uint32_t {
    XSLNODE_BUILT = 0x1, XSLNODE_PREPARED = 0x2, XSLNODE_PRESERVE = 0x4, XSLNODE_NOESCAPE = 0x8,
    XSLNODE_PRIORITY = 0x10, XSLNODE_SELECT = 0x20, XSLNODE_CALLERVAR = 0x40, XSLNODE_APPLY = 0x80,
    XSLNODE_SORTTEXT = 0x200, XSLNODE_ASCENDING = 0x400, XSLNODE_COPYOF = 0x800, XSLNODE_WSDONE = 0x1000,
    XSLNODE_TOPVAR = 0x2000,  // a top-level xsl:variable: no caller's value replaces it
    XSLNODE_BUSY = 0x4000     // a top-level binding being evaluated
};

// The compiled form of one stylesheet element or text.
struct VezXslNode {
    VezXslNode  *next;
    VezXslNode  *prev;
    VezNode     *element;
    VezXslCtx   *xslctx;
    VezXslNode  *firstchild;
    VezXslNode  *lastchild;
    int32_t      nchildren;
    uint32_t     flags;
    uint32_t     kind;
    VezXslNode  *parent;
    void        *parsed;
    VezXslQName *qname;
    double       priority;
    const void  *nametext;
    const void  *attrtext;
    const void  *valuetext;
    void        *params;
    void        *list;
    int32_t      importlevel;
    VezXslQName *modeqname;
};

// The binding record of one variable or parameter name, and one local
// binding of its stack.
struct VxpsVarbindingRec {
    int32_t         depth;
    uint32_t        level;
    VezXPathObject *value;
};
struct VxpsVarbindingsRec {
    void           *name;        // expanded name (URI ":" local, or local), data encoding
    VezXPathObject *globalValue; // global value, or NULL
    VxputArrayRec  *localStack;  // VxpsVarbindingRec, innermost last
};
// The value of a result-tree fragment as variables hold it.
typedef VezXPathFragment VxpsFragvalRec;

// The current node list of a run, pushed by the driver and by the
// instructions that process node lists; position is the place of node in
// nodeset counted from 1 when the instruction knows it (0: not known).
struct VezXslCurrentCtx {
    VezNode    *node;
    VezNodeSet *nodeset;
    uint32_t    listkind;
    VezNode    *listparent;
    uint32_t    position;
};

// A namespace of extension functions registered by the caller: local
// name (in the data encoding) to one more than the index of its
// required-argument byte in sig (the return type one byte before it,
// then the total count and one type per argument; 0 boolean, 1 number,
// 2 string, 3 node set).  The function is called with the namespace URI
// and the local name as the expression holds them (their lengths in
// bytes), the argument count and the arguments by declared type: a
// pointer to the int of a boolean, to the double of a number, the text
// of a string, the object of a node set.  What it returns is read by the
// declared return type the same way (a string is copied).
typedef void *(*VezXslExtFuncF)(const void *uri, uint32_t uriBytes, const void *name, uint32_t nameBytes,
                                uint32_t nargs, void **args);
enum : uint32_t { VXPS_MAX_EXT_NS = 5, VXPS_EXT_URI = 100, VXPS_EXT_SIG = 100, VXPS_EXT_NAMES = 300 };
enum : uint32_t { VXPS_NUM_ANY_SLOTS = 8 };
struct VezXslNumAny {
    VezNode      *node;          // the node numbered, nullptr for a free slot,
    uint64_t      value;         // its number,
    VezXPathExpr **count;        // and the count and from patterns it was numbered by
    VezXPathExpr **from;
};

struct VezXslExtNs {
    VezHashTable  *table;
    char           uri[VXPS_EXT_URI];
    void          *uriData;     // the URI in the data encoding, compared with a call's
    int32_t        sigUsed;
    uint8_t        sig[VXPS_EXT_SIG];
    int32_t        namesUsed;
    char           names[VXPS_EXT_NAMES];
    VezXslExtFuncF func;
};

// The stylesheet state.  The first fields serve every XSLT context (the
// standalone XPath calls' small one too); the rest is the compiled
// stylesheet and the documents of a run.
struct VezXslStylesheet {
    const void   *baseUri;
    VezNode      *srcRoot;       // root of the source the document-order list is built from
    void         *docOrderList;      // document-order list (growable array), or NULL
    VezHashTable *axisTable;
    VezHashTable *functionTable;
    VezHashTable *elementTable;
    VezHashTable *htmlTable;
    VezHashTable *varTable;      // VxpsVarbindingsRec by expanded name
    VxputArrayRec *ctxStack;
    uint32_t      prefixCount;
    VxputArrayRec *varSetStack;
    uint64_t      varSets;       // sets in use on varSetStack
    VezHashTable *entityTable;
    uint32_t      nextDocOrder;
    VezHashTable *docTable;
    VezXslDocEntry *docFirst;
    VezXslDocEntry *docLast;
    int32_t       docCount;
    uint32_t      xmlDeclDone;
    uint32_t      doctypeDone;
    VezXslNode   *builtinTextRule;
    VezXslNode   *builtinNodeRule;
    VxputArrayRec *templates;
    VezHashTable *namedTemplates;
    VezHashTable *attributeSets;
    VezHashTable *keys;
    VxputArrayRec *keyList;      // the key records, for the end of a run
    VxputArrayRec *modules;
    VxputArrayRec *active;       // URIs of the modules being processed (cycles, depth)
    VxputArrayRec *spaceRules;
    VxputArrayRec *globalVars;
    VezHashTable *nsAliases;
    VezHashTable *nsAliasDefaults;   // the aliased URIs whose result prefix is #default
    VezHashTable *decimalFormats;
    VezXslDecimalFormat *defaultFormat;   // the built-in "#default" entry
    VezXslOutput *output;
    const char   *baseNative;    // base of includes, imports and document() (native characters)
    uint8_t       extNsCount;
    VezXslExtNs   extNs[VXPS_MAX_EXT_NS];
    VezHashTable *nsNodes;       // namespace nodes made by the namespace axis, by element (working context)
    VezHashTable *avtTable;      // compiled attribute value templates, by the address of their text
    VezNode      *numNode;       // the source node xsl:number last counted among its siblings in this run,
    uint64_t      numValue;      // and its number (1 and the preceding siblings of its kind)
    // The source nodes level="any" last numbered in this run, one per pair
    // of count and from patterns, so that instructions numbering by
    // different patterns in turn each go on from their own last node.
    VezXslNumAny  numAny[VXPS_NUM_ANY_SLOTS];
    uint32_t      numAnyNext;    // the slot a new pair of patterns takes
};

// What a context may load: an absolute URI (native characters, parsed
// in parts) is admitted when admit answers 1; at most maxDocs documents
// (modules of a compilation, documents of a run) of at most maxBytes
// bytes each.  Without admit nothing is loaded.
typedef int (*VezXslAdmitF)(void *arg, const char *uri, const XmlUrlParts *parts);
// With fetch, an admitted document comes only from the caller, which
// fetched it beforehand: 1 with its bytes (kept until the context ends),
// 0 when it holds none (the load fails).  Nothing is then read from a
// file or the network by the toolkit itself.
typedef int (*VezXslFetchF)(void *arg, const char *uri, const void **bytes, size_t *length);
// With missing too, a document that a run's document() asks for, that is
// admitted and that the caller does not hold yet, is handed to it as the
// absolute URI the run resolved; when it answers 1 the run ends with
// VXPSERR_NEEDS_DOCS (no report) instead of failing, so that the caller
// can fetch the document and run again.  Modules of a compilation are
// never asked for this way.
typedef int (*VezXslMissF)(void *arg, const char *uri);
struct VezXslResolver {
    VezXslAdmitF admit;
    void        *arg;
    uint32_t     maxDocs;
    uint64_t     maxBytes;
    VezXslFetchF fetch;
    VezXslMissF  missing;
};
enum : uint32_t { VXPS_MAX_DOCS = 64, VXPS_MAX_MODULE_DEPTH = 32 };
// Template calls nested at most this deep in one run.
enum : uint32_t { VXPS_MAX_TPL_DEPTH = 400 };
enum : uint64_t { VXPS_MAX_DOC_BYTES = 16u << 20 };
// Message numbers of document loading.
enum : uint32_t {
    VXPSERR_URL = 5, VXPSERR_URL_SYNTAX = 261, VXPSERR_RESOLVE = 267, VXPSERR_LOAD = 322, VXPSERR_REFUSED = 325,
    VXPSERR_CYCLE = 326, VXPSERR_NESTING = 327, VXPSERR_TOO_MANY = 328,
    VXPSERR_TPL_DEPTH = 329, VXPSERR_TERMINATED = 330, VXPSERR_SET_CYCLE = 331, VXPSERR_NO_TEMPLATE = 332,
    VXPSERR_OUTPUT = 335, VXPSERR_UNENCODABLE = 336, VXPSERR_NEEDS_DOCS = 337, VXPSERR_STEPS = 338,
    VXPSERR_TWICE = 339, VXPSERR_ABANDONED = 340
};

struct VxpsutOutState;
struct VezXslCtx {
    uint8_t           versionflags;
    VezCtx           *ssctx;
    VezCtx           *ownctx;
    VezXslStylesheet *ss;
    uint32_t          singlebyte;
    uint32_t          utf16;
    pdnluCtx         *nlsh;
    void             *kw[VXPS_KW_COUNT];   // keyword cache: NULL until first use
    uint32_t          ch[VXPS_CH_COUNT];   // character cache: 0 until first use
    const void       *esc[1024];           // the serializer's escape tables
    int32_t           importcounter;
    VezXslNode       *curinst;
    VezNode          *curnode;
    VezNode          *srcfrag;
    VezCtx           *srcctx;
    VezCtx           *workctx;
    VezCtx           *resctx;
    void             *saxctx;
    const VezSaxCallbacks *sax;
    VezOutputCallbacks *stream;
    uint16_t          streamform;
    TavStream        *tavstream;
    uint32_t          handlerword;
    uint32_t          errnum;
    VezNode          *xpnode;
    VezNode          *resfrag;
    void             *outbuf;              // serializer: buffer, fill count, cursor
    uint32_t          outfill;
    void             *outcur;
    size_t            strsize;             // open string buffer
    size_t            strused;
    uint8_t          *strbuf;
    uint8_t          *strcur;
    uint32_t          outencset;
    uint32_t          outenc;
    uint8_t           nlsbuf[568];
    uint32_t          convflag;            // serializer: conversion state
    void             *convbuf;
    uint32_t          convsize;
    int32_t           tpldepth;
    uint32_t          inparams;
    // The attribute sets being applied, innermost first (vxpsattr.cpp):
    // read only while one is.
    const void       *setChain;
    VezXslNode       *curtpl;
    uint32_t          precisioncheck;
    uint32_t          applyword;
    VezXslResolver    resolver;
    uint32_t          docsLoaded;         // modules of the compilation
    VxpsutOutState   *outstate;           // the output channel of streamed runs (vxpsutout.cpp)
    // The steps a run may take (instructions run and expression nodes
    // evaluated; 0: no bound), and the steps taken so far: an origin's
    // stylesheet that would hold its thread for good ends with
    // VXPSERR_STEPS instead.
    uint64_t          maxsteps;
    uint64_t          steps;
    // Called every VXPS_YIELD_STEPS steps when set, so that a caller that
    // runs the transformation on a stack of its own can give its thread
    // to other work meanwhile; a non-zero answer ends the run with
    // VXPSERR_ABANDONED.
    int             (*yieldfn)(void *arg);
    void             *yieldarg;
    // Asked before a step allocates a result of that many bytes: non-zero
    // when the run's budget has no room for it, and the step then fails
    // with VEZERR_NO_MEMORY before anything is allocated or copied.
    int             (*roomfn)(void *arg, uint64_t bytes);
    // Bytes copied since the run last gave its thread back: a step that
    // copies much (a long concat) gives it back every VXPS_YIELD_BYTES,
    // however few steps it counts.
    uint64_t          copied;
    // Instruction bodies open inside one another (literal result
    // elements, xsl:if, xsl:for-each, templates): what VXPSERR_TPL_DEPTH
    // reports when the stack ends before the template bound.
    uint32_t          nesting;
};

// Steps between two calls of a run's yield function, and bytes copied.
enum : uint64_t { VXPS_YIELD_STEPS = 4096, VXPS_YIELD_BYTES = 262144 };
// Raises VEZERR_NO_MEMORY when the run's budget has no room for a result
// of that many bytes; called before the result is allocated.
void VxpsReserve(VezXslCtx *xsl, VezMemCtx *mem, uint64_t bytes);
// Copies n bytes in pieces of VXPS_YIELD_BYTES, giving the run's thread
// back between them as VxpsStep does between steps.
void VxpsCopy(VezXslCtx *xsl, void *dst, const void *src, size_t n);
// The bytes of a text (as VxpsutTextBytes), measured in the same pieces.
size_t VxpsMeasure(VezXslCtx *xsl, const void *text);
// Counts bytes a run went through (copied, walked or compared); every
// VXPS_YIELD_BYTES the run gives its thread back, or ends with
// VXPSERR_ABANDONED when it was given up meanwhile.
void VxpsWent(VezXslCtx *xsl, uint64_t bytes);
// Counts one step of a run against its bound (raises VXPSERR_STEPS) and
// calls the run's yield function every VXPS_YIELD_STEPS steps.
void VxpsStep(VezXslCtx *xsl);

// The toolkit context of the XSLT context (DOM table, NLS data, frames).
inline XmlCtx *VxpsX(const VezXslCtx *xsl) { return xsl->ownctx->xctx; }
inline bool VxpsU16(const VezXslCtx *xsl) { return xsl->utf16 && !xsl->singlebyte; }
inline bool VxpsMulti(const VezXslCtx *xsl) { return !xsl->singlebyte && !xsl->utf16; }
inline uint32_t VxpsCsid(const VezXslCtx *xsl) { return VxpsX(xsl)->dataLid->csid; }

// The XSLT context and its stylesheet state in the memory of a document
// context that serves as stylesheet, own, source, working and result
// context (the standalone XPath calls).
VezXslCtx *VxpsMakeSmallCtx(VezCtx *ctx, const void *baseUri);
// Reports and raises an XSLT error (see vxpss.cpp).
[[noreturn]] void VezErrXSL(VezXslCtx *xsl, VezNode *src, VezNode *ssnode, uint32_t err, ...);
// The binding record of an expanded name, and the value bound to it
// (NULL when unbound).  vxpsSSSetGlobal binds a global value (the record
// takes the object; an earlier one is freed).
VxpsVarbindingsRec *vxpsVariableBinding(VezXslCtx *xsl, const void *name, int make);
VezXPathObject    *vxpsSSGetVariable(VezXslCtx *xsl, const void *name);
void               vxpsSSSetGlobal(VezXslCtx *xsl, const void *name, VezXPathObject *value);
// generate-id() of a node ("ID" and its document-order number; the
// empty text for no node), in the working context's memory.
void              *vxpsSSGenerateId(VezXslCtx *xsl, VezNode *node);
// The nodes of a key for a value (an array in the XPath memory, *count
// long; *ordered 1 when they are in document order without repeats), the system identifier of an unparsed entity of the source, the
// root of a document by URI reference and base (NULL when it cannot or
// may not be loaded), and a decimal format by name (NULL: undeclared).
VezNode          **vxpsKeyKey(VezXslCtx *xsl, VezXPathCtx *xp, const void *name, VezXPathObject *value,
                              uint32_t *count, uint32_t *ordered);
const void        *vxpsSSGetUnparsedEntityUri(VezXslCtx *xsl, VezXPathCtx *xp, const void *name);
VezNode           *vxpsSSGetDocumentRootNode(VezXslCtx *xsl, const void *ref, const void *base);
const void        *vxpsSSGetDecimalFormat(VezXslCtx *xsl, const void *name);
// A number formatted by a format-number() pattern with a decimal format,
// in the working context's memory; NULL when the pattern gives no text.
void              *VxpsNumberDecimalFormat(VezXslCtx *xsl, double value, const void *pattern, const void *format);

// ---- Growable arrays (vxput.cpp) ----------------------------------------------------------------
// A list of pointers the array does not own: slots 0 .. count-1 in use,
// every slot from count to capacity-1 NULL, capacity never below 8 and
// doubled when an insert finds the array full.  Blocks come from the
// memory context of the given document context.
struct VxputArrayRec {
    uint64_t capacity;
    uint64_t count;
    void   **items;
};
extern const VezMemType vxput_mt_array;
// Result of an insert at a position beyond count.
enum : uint32_t { VXPUT_POSITION = 4 };
VxputArrayRec *VxputMakeArray(VezCtx *ctx, uint64_t initial);
// 0, 1 (VEZERR_NULL_ARG) for a missing array or item, VXPUT_POSITION.
uint32_t       VxputAppendArray(VezCtx *ctx, VxputArrayRec *array, void *item);
uint32_t       VxputInsertArray(VezCtx *ctx, VxputArrayRec *array, void *item, uint64_t position);
void           VxputDeleteArray(VxputArrayRec *array, uint64_t position);
void           VxputFreeArray(VezCtx *ctx, VxputArrayRec *array);

// ---- Text, number and encoding utilities (vxpsut.cpp) -------------------------------------
// The cached keyword and character of a slot, converted on first use.
const void *VxpsutKw(VezXslCtx *xsl, VxpsKw slot);
uint32_t    VxpsutCh(VezXslCtx *xsl, VxpsCh slot);
void       *VxpsutStrTransEncoding(VezXslCtx *xsl, const char *ascii);
uint32_t    VxpsutCharTransEncoding(VezXslCtx *xsl, uint32_t ascii);
// Measures, compares, copies and joins texts of the data encoding.
// Lengths are in bytes without the terminator; the terminator is 2 bytes
// in UTF-16 data, else 1.
size_t   VxpsutTextBytes(const VezXslCtx *xsl, const void *s);
inline size_t VxpsutTermBytes(const VezXslCtx *xsl) { return VxpsU16(xsl) ? 2 : 1; }
bool     VxpsutTextEq(const VezXslCtx *xsl, const void *a, const void *b);
int      VxpsutTextCmpN(const VezXslCtx *xsl, const void *a, const void *b, size_t bytes);
void    *VxpsutTextCopy(VezXslCtx *xsl, VezMemCtx *m, const void *s, size_t bytes);
void    *VxpsutTextCat(VezXslCtx *xsl, VezMemCtx *m, const void *a, const void *b);
// An ASCII text (or count bytes of it) in the data encoding, in m.
void    *VxpsutAsciiText(VezXslCtx *xsl, VezMemCtx *m, const char *ascii, size_t count);
// Characters: classes of a character code of the data encoding.
bool     VxpsutIsSpace(VezXslCtx *xsl, uint32_t c);
bool     VxpsutIsLetter(VezXslCtx *xsl, uint32_t c);
bool     VxpsutIsNameChar(VezXslCtx *xsl, uint32_t c);
// The value 0 to 9 of a decimal digit of XPath's number syntax, else -1.
int      VxpsutDigit(VezXslCtx *xsl, uint32_t c);

// Character cursor over a text in the data encoding: single-byte and
// UTF-16 data read the pointer itself; multi-byte data read through the
// runtime's cursor, whose pointer is the current byte.
struct VezXPathCursor {
    const uint8_t *p;
    pdnlmCursor    mb;
};
void           VxpsutCurOpen(VezXslCtx *xsl, VezXPathCursor *c, const void *text);
uint32_t       VxpsutCurChar(VezXslCtx *xsl, const VezXPathCursor *c);   // 0 at the end
void           VxpsutCurNext(VezXslCtx *xsl, VezXPathCursor *c);
const uint8_t *VxpsutCurPos(VezXslCtx *xsl, const VezXPathCursor *c);
// The character after the current one, without moving.
uint32_t       VxpsutCurPeek(VezXslCtx *xsl, const VezXPathCursor *c);

// The XPath number of a text (NaN when it is none), and the text of a
// number by the XPath rules ("NaN", "Infinity", "-Infinity", no exponent).
double   VxpsutConvertStrToNum(VezXslCtx *xsl, const void *text);
void    *vxpsutNumToStr(VezXslCtx *xsl, double value);
// The XPath text of a number in ASCII into buf (at least 400 bytes).
void     VxpsutNumAscii(double value, char *buf);
// Frees a node built by XSLT with everything below it (flag non-zero: the
// source context's DOM and memory, else the result context's).
void     VxpsutFreeXMLNode(VezXslCtx *xsl, VezNode *node, uint32_t flag);
// Keyword tables of the stylesheet state (built once) and their look-up.
void     VxpsutMakeFunHTable(VezXslCtx *xsl);
void     VxpsutMakeAxisTable(VezXslCtx *xsl);
uint32_t VxpsutTableFind(VezXslCtx *xsl, VezHashTable *t, const void *name);

// ---- XPath values, node sets and contexts (vxpxp.cpp) -----------------------------------------
// Tokens of the tokenizer.
enum VezXPathTokenClass : uint32_t {
    XPTC_NONE = 0, XPTC_OTHER = 1, XPTC_EQUALITY = 2, XPTC_RELATIONAL = 3, XPTC_ADDITIVE = 4,
    XPTC_MULTIPLICATIVE = 5, XPTC_PATH = 6, XPTC_LOGICAL = 7, XPTC_PRIMARY = 8, XPTC_NUMBER = 9
};
enum VezXPathTokenKind : uint32_t {
    XPTOK_END = 1, XPTOK_AXIS = 2, XPTOK_UNION = 3, XPTOK_DOT = 4, XPTOK_DOTDOT = 5, XPTOK_COMMA = 6,
    XPTOK_LBRACKET = 7, XPTOK_RBRACKET = 8, XPTOK_NE = 9, XPTOK_EQ = 10, XPTOK_LE = 11, XPTOK_LT = 12,
    XPTOK_GE = 13, XPTOK_GT = 14, XPTOK_PLUS = 15, XPTOK_MINUS = 16, XPTOK_AT = 17, XPTOK_SLASH = 18,
    XPTOK_DSLASH = 19, XPTOK_MULTIPLY = 20, XPTOK_RPAREN = 21, XPTOK_LPAREN = 22, XPTOK_OR = 24,
    XPTOK_LITERAL = 25, XPTOK_VARIABLE = 26, XPTOK_NUMBER = 27, XPTOK_AND = 28, XPTOK_DIV = 30, XPTOK_MOD = 31,
    XPTOK_FUNCTION = 32, XPTOK_NAMETEST = 34, XPTOK_WILDCARD = 35, XPTOK_NODETYPE = 37, XPTOK_ANYNS = 38
};
struct VezXPathToken {
    uint32_t tclass;
    uint32_t kind;
    void    *value;
    void    *uri;
};

struct VezXPathCtx {
    VezXslCtx      *xsl;
    VezNode        *node;          // context node
    VezNodeSet     *nodeset;       // current node list when it is a node set
    uint32_t        listkind;      // 0 none, 1 children of listparent, 3 the node set
    VezNode        *listparent;
    VezNode        *ssnode;        // namespace scope of prefixes, position of errors
    VezMemCtx      *mem;
    // Tokenizer state: the one-token cache.
    VezXPathToken   lasttoken;
    const uint8_t  *lastpos;
    VezXPathCursor  afterpos;
    uint32_t        toplevel;
    uint32_t        extended;
    uint32_t        depth;         // nesting of the parse or evaluation under way
    uint32_t        position;      // proximity position and size in a predicate (0: none)
    uint32_t        size;
    // The known place of one node in one node list (from the current
    // node list of the stylesheet): position() of posnode while nodeset
    // is posset needs no search then.
    VezNode        *posnode;
    VezNodeSet     *posset;
    uint32_t        pos;
};

VezXPathObject *vxpxpnewobj(VezXPathCtx *xp, uint32_t type);
VezNodeSet     *vxpxpnewndset(VezXPathCtx *xp);
VezNodeSetElem *vxpxpinsndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNode *node);
VezNodeSetElem *vxpxpinsndsetel(VezXPathCtx *xp, VezNodeSet *set, VezNodeSetElem *elem);
VezNodeSetElem *vxpxpappndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNode *node);
// Appends a node the caller knows is not in the set yet (no search).
VezNodeSetElem *vxpxpappdistinct(VezXPathCtx *xp, VezNodeSet *set, VezNode *node);
VezNodeSet     *vxpxpsubndsets(VezXPathCtx *xp, VezNodeSet *set, VezNodeSet *other);
void            vxpxpdelndsetelem(VezXPathCtx *xp, VezNodeSet *set, VezNodeSetElem *elem);
void            vxpxprevndset(VezXPathCtx *xp, VezNodeSet *set);
void            vxpxpunionndset(VezXPathCtx *xp, VezNodeSet **a, VezNodeSet **b);
VezNodeSet     *vxpxpdelndset(VezXPathCtx *xp, VezNodeSet *set);
VezNodeSet     *vxpxpcopyndset(VezXPathCtx *xp, VezNodeSet *set);
VezXPathObject *vxpxpcopyxobj(VezXPathCtx *xp, VezXPathObject *obj);
void            vxpxpfreexobj(VezXPathCtx *xp, VezXPathObject *obj);
void           *vxpxpdup(VezXPathCtx *xp, const void *text);
[[noreturn]] void vxpxperror(VezXPathCtx *xp, uint32_t err, const void *name);
// Raises err under the exception name of a keyword slot.
[[noreturn]] void vxpxpraise(VezXPathCtx *xp, uint32_t err, VxpsKw name);
// Conversions in place (the object changes type, what it held is freed).
VezXPathObject *vxpxpboolean(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpnumber(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpstring(VezXPathCtx *xp, VezXPathObject *obj);

// The XPath string value of a node: a text of the DOM (*allocated 0) or a
// new one in the context's memory (*allocated 1).
void           *vxpxpgetstrval(VezXPathCtx *xp, VezNode *node, uint32_t *allocated);
int32_t         vxpxpcmpdocorder(VezXPathCtx *xp, VezNode *a, VezNode *b);

// ---- Tokenizer (vxpg.cpp) -----------------------------------------------------------------
void  vxpgettoken(VezXPathCtx *xp, VezXPathCursor *cur, VezXPathToken *tok);
void *vxpgetliteral(VezXPathCtx *xp, VezXPathCursor *cur);
void *vxpgetnumber(VezXPathCtx *xp, VezXPathCursor *cur);
void *vxpgetncname(VezXPathCtx *xp, VezXPathCursor *cur);
void *vxpgetqnamecont_(VezXPathCtx *xp, VezXPathCursor *cur, void **uri, uint32_t raw, uint32_t fallback);
void *vxpgetqname(VezXPathCtx *xp, const void *text, void **prefix);
void *vxpgetns(VezXPathCtx *xp, VezCtx *doc, VezNode *node, const void *prefix);
uint32_t vxpgetaxis(VezXPathCtx *xp, const void *name);

// ---- Expression tree (vxpparse.cpp) ----------------------------------------------------------
enum VezXPathExprKind : uint32_t {
    XPEXPR_PATH = 0, XPEXPR_FUNCTION = 1, XPEXPR_VARIABLE = 2, XPEXPR_OPERATOR = 3, XPEXPR_LITERAL = 4,
    XPEXPR_NUMBER = 5
};
enum VezXPathOp : uint32_t {
    XPOP_OR = 0, XPOP_AND = 1, XPOP_EQ = 2, XPOP_NE = 3, XPOP_LT = 4, XPOP_GT = 5, XPOP_LE = 6, XPOP_GE = 7,
    XPOP_PLUS = 8, XPOP_MINUS = 9, XPOP_MULTIPLY = 10, XPOP_DIV = 11, XPOP_MOD = 12, XPOP_NEGATE = 13,
    XPOP_UNION = 14
};
enum VezXPathAxis : uint32_t {
    XPAXIS_ANCESTOR = 1, XPAXIS_ANCESTOR_OR_SELF = 2, XPAXIS_ATTRIBUTE = 3, XPAXIS_CHILD = 4,
    XPAXIS_DESCENDANT = 5, XPAXIS_DESCENDANT_OR_SELF = 6, XPAXIS_FOLLOWING = 7, XPAXIS_FOLLOWING_SIBLING = 8,
    XPAXIS_NAMESPACE = 9, XPAXIS_PARENT = 10, XPAXIS_PRECEDING = 11, XPAXIS_PRECEDING_SIBLING = 12,
    XPAXIS_SELF = 13, XPAXIS_DEFAULT = 14, XPAXIS_FILTER = 15, XPAXIS_ROOT = 16
};
enum VezXPathNodeTest : uint32_t {
    XPTEST_NAME = 0, XPTEST_ANY = 1, XPTEST_COMMENT = 2, XPTEST_TEXT = 3, XPTEST_NODE = 4, XPTEST_PI = 5,
    XPTEST_PI_LITERAL = 6, XPTEST_ANYNS_NAME = 7
};
enum VezXPathSeparator : uint32_t { XPSEP_SLASH = 0, XPSEP_DSLASH = 1, XPSEP_NONE = 2 };

struct VezXPathStep;
struct VezXPathFuncCall;
struct VezXPathVarRef;
// The one-word content record of an expression node, by its kind.
union VezXPathContent {
    VezXPathStep     *step;      // XPEXPR_PATH: the first step
    VezXPathFuncCall *func;      // XPEXPR_FUNCTION
    VezXPathVarRef   *var;       // XPEXPR_VARIABLE
    uint32_t          op;        // XPEXPR_OPERATOR: VezXPathOp
    void             *literal;   // XPEXPR_LITERAL: the text (owned)
    double            number;    // XPEXPR_NUMBER
};
struct VezXPathExpr {
    VezXPathContent *content;
    uint32_t      kind;          // VezXPathExprKind
    VezXPathExpr *left;
    VezXPathExpr *right;
};
struct VezXPathPredicate { VezXPathExpr *expr; VezXPathPredicate *next; };
struct VezXPathStep {
    uint32_t           axis;
    uint32_t           test;
    void              *name;
    void              *uri;
    VezXPathPredicate *predicates;
    uint32_t           sep;
    VezXPathStep      *prev;
    VezXPathStep      *next;
    uint32_t           flag;
    uint32_t           spare;
};
struct VezXPathArg { VezXPathExpr *expr; VezXPathArg *next; };
struct VezXPathFuncCall {
    void        *name;
    void        *uri;
    uint32_t     nargs;
    VezXPathArg *args;
    uint32_t     funcid;
};
struct VezXPathVarRef { void *name; void *spare; };

VezXPathExpr *vxpparseexpr(VezXPathCtx *xp, const void **text, uint32_t *err);
VezXPathExpr *vxpparseexprcont(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *err);
void          vxpparsefreeexpr(VezXPathCtx *xp, VezXPathExpr *expr);

// ---- Evaluator (vxpeval.cpp) and location paths (vxplp.cpp) -----------------------------------
VezXPathObject *vxpevalexpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err);
VezXPathObject *vxpevalexprcont(VezXPathCtx *xp, VezXPathExpr *expr);
VezXPathObject *vxpevalfunction(VezXPathCtx *xp, VezXPathExpr *expr);
VezXPathObject *vxpevalrelop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op);
VezXPathObject *vxpevalequals(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op);
VezXPathObject *vxpevalcomparenset(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op);
VezXPathObject *vxpevalarithop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op);
VezXPathObject *vxpevallogop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op);
VezXPathObject *vxpevalunion(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r);

// Location paths (vxplp.cpp).  A path's steps from first: with
// usectxset the first step's input is the context node list, else the
// first step is applied once to the context node.  The axis routines
// add the nodes of their axis from the context node that pass the step's
// node test to out, in document order; vxplpstepeval returns the step's
// set, which is out itself except for a filter step or a step after
// "//", where out is freed and another set returned.
VezNodeSet *vxplpeval(VezXPathCtx *xp, VezXPathStep *first, uint32_t usectxset);
VezNodeSet *vxplpstepeval(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
uint32_t    vxplppaxnodetest(VezXPathCtx *xp, VezXPathStep *step, VezNode *node);
VezNodeSet *vxplpaxancestor(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out);
VezNodeSet *vxplpaxattribute(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxchild(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxdescendant(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out);
VezNodeSet *vxplpaxfollowing(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxfollowingsibling(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxnamespace(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxparent(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxpreceding(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxprecedingsibling(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *vxplpaxdslash(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);

// The public XPath calls beside those of vek.h.
VezXPathExpr *VezParseXPathExprExt(VezXPathCtx *xp, const void *expr, uint32_t *err);
void          VezXPathSetPrecisionCheck(VezXPathCtx *xp, int on);
uint32_t      VezXPathSetNSFunction(VezXPathCtx *xp, const char *uri, VezXslExtFuncF func, uint32_t count,
                                    const char **signatures);

// ---- What XPath calls of the XSLT processor ----------------------------------------------------
// The functions an XSLT run adds to XPath (base-uri of a source node,
// element-available, keys' and extension namespaces' tables) and the
// extension-function namespaces the XPath interface registers through
// the XSLT context; the processor's other calls are in the XSLT folder's
// header (vekxslt.h).
void       *vxpsuthfind(VezXslCtx *xsl, VezHashTable *t, const void *key);
// The location a source node was read from (file paths as file: URIs).
const void *vxpsSSGetBaseURI(VezXslCtx *xsl, VezNode *node);
// Whether a local name of the XSLT namespace is an instruction of this processor.
bool        vxpsTPLIsInstruction(VezXslCtx *xsl, const void *local);
uint32_t VezXSLSetNSFunction(VezXslCtx *xsl, const char *uri, VezXslExtFuncF func, uint32_t count,
                             const char **signatures);

#endif
