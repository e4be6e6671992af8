// The face of core to the rest of the toolkit and the tree outside it:
// records of the toolkit context and its parts, and of the document memory
// context with its lists, nodes and hash tables.  What only core's files
// share is in vekcoreint.h.  Not part of the toolkit's interface (vek.h).
#ifndef VEKCORE_H
#define VEKCORE_H

#include "vek.h"

// ---- Keyword set --------------------------------------------------------------
enum VekKw : uint32_t {
#define KW(id, form, text) VEK_KW_##id,
#include "vekkw.tbl"
#undef KW
    VEK_KW_COUNT
};
static_assert(VEK_KW_COUNT == 119, "the keyword set holds 119 entries");

// The delimiter characters, each a byte of the data encoding in the
// keyword set (single-byte and multi-byte data encodings).
#define VEK_DELIMS "\t\n\r !\"#%&'()*+,-./09:;<=>?@ADFHMPSTYZ[]_afix|~"
enum VekDelim : uint32_t {
    VEK_DL_TAB, VEK_DL_LF, VEK_DL_CR, VEK_DL_SPACE, VEK_DL_EXCL, VEK_DL_QUOT, VEK_DL_HASH,
    VEK_DL_PERCENT, VEK_DL_AMP, VEK_DL_APOS, VEK_DL_LPAREN, VEK_DL_RPAREN, VEK_DL_STAR, VEK_DL_PLUS,
    VEK_DL_COMMA, VEK_DL_MINUS, VEK_DL_DOT, VEK_DL_SLASH, VEK_DL_0, VEK_DL_9, VEK_DL_COLON,
    VEK_DL_SEMI, VEK_DL_LT, VEK_DL_EQ, VEK_DL_GT, VEK_DL_QUEST, VEK_DL_AT, VEK_DL_A, VEK_DL_D,
    VEK_DL_F, VEK_DL_H, VEK_DL_M, VEK_DL_P, VEK_DL_S, VEK_DL_T, VEK_DL_Y, VEK_DL_Z, VEK_DL_LBRACK,
    VEK_DL_RBRACK, VEK_DL_UNDER, VEK_DL_a, VEK_DL_f, VEK_DL_i, VEK_DL_x, VEK_DL_BAR, VEK_DL_TILDE,
    VEK_DL_COUNT
};
static_assert(VEK_DL_COUNT == 46 && sizeof(VEK_DELIMS) == 47, "46 delimiter characters");

// Class bits of the single-byte class table.
enum : uint8_t {
    VEK_CC_OTHER = 0x01,     // any other legal XML character
    VEK_CC_ASCII = 0x02,     // A-Z, a-z
    VEK_CC_LETTER = 0x04,    // other letter
    VEK_CC_DIGIT = 0x08,     // decimal digit (alone)
    VEK_CC_HEX = 0x10,       // hexadecimal digit (no reader)
    VEK_CC_NAMEP = 0x20,     // "_" or ":"
    VEK_CC_NAMEC = 0x40,     // ".", "-", combining marks, extenders
    VEK_CC_PUBID = 0x80,     // public-identifier character
    VEK_CC_NAMESTART = 0x26, // tests of the scanners
    VEK_CC_NAMECHAR = 0x6E,
    VEK_CC_ALPHA = 0x06,
    VEK_CC_ALNUM = 0x0E
};

struct VekKeywordSet {
    VezMemCtx *mem;              // the keyword set's document memory context
    uint32_t   inputBufferSize;
    pdnlLid   *ebcdicLid;        // made on demand for "WE8EBCDIC1047"
    pdnlLid    ebcdicLidRoom;
    uint8_t    cls[256];         // class table (single-byte data)
    uint8_t    stringsOwned;     // string-form entries are copies
    uint8_t    parserOwned;      // parser-form entries are copies
    void      *kw[VEK_KW_COUNT]; // entries in record order
    void      *indent;           // 80 blanks in the data encoding
    uint8_t    delim[VEK_DL_COUNT];
};

// ---- Message facilities ---------------------------------------------------------
struct XmlErrFacility {
    uint32_t    opened;
    uint32_t    loaded;
    const char *name;            // "VEZ" or "DEZ"
    pdmsHandle  handle;
};

// ---- Access records (input callbacks per access kind, set by VezAccess) ---------
typedef int (*VezAccessOpenF)(void *ctx, const char *url, XmlUrlParts *parts, uint64_t *length, void **handle);
typedef int (*VezAccessReadF)(void *ctx, const char *url, void **handle, uint8_t *buf, size_t size,
                              int64_t *count, int *eoi);
typedef int (*VezAccessCloseF)(void *ctx, void **handle);
// The caller's input callbacks of one access kind.
struct VezAccessCallbacks {
    VezAccessOpenF  open;
    VezAccessCloseF close;
    VezAccessReadF  read;
};
struct VezAccessRec {
    XmlCtx            *owner;
    int32_t            kind;
    char               url[XML_URL_MAX];
    void              *cbCtx;
    VezAccessCallbacks cb;
};

// ---- DOM callback table ----------------------------------------------------------
// 149 slots at fixed indexes (vekdomcb.tbl), each taking the toolkit
// context first, followed by 8 empty entries.  XPath, XSLT, the schema
// processor, traversal and the unified interface reach documents only
// through the table of their context.
enum { XML_DOMCB_SLOTS = 149, XML_DOMCB_SPARE = 8 };
enum XmlDomSlot : uint32_t {
#define DOMCB(index, name, ret, args) XML_DOMCB_##name = index,
#include "vekdomcb.tbl"
#undef DOMCB
};
struct XmlDomCb {
#define DOMCB(index, name, ret, args) ret (*name) args;
#include "vekdomcb.tbl"
#undef DOMCB
    void *spare[XML_DOMCB_SPARE];
};
// The document context and document node of a new document: base URI
// (also the root element's namespace), root element name, document type
// to share, SAX flag; err 0 or a message number.
VezNode *VekDomCreate(XmlCtx *x, const void *uri, const void *qname, VezNode *doctype, int sax, uint32_t *err);

// ---- Toolkit context -------------------------------------------------------------
enum : uint32_t {
    XML_FLAG_OWN_MEM = 0x01,
    XML_FLAG_OWN_NLS = 0x02,
    XML_FLAG_OWN_URL = 0x04,
    XML_FLAG_COPY_DOM = 0x20
};

struct XmlCtx {
    uint32_t          magic;
    const char       *name;
    const XmlCtxOps  *ops;
    const XmlDomCb   *dom;
    uint32_t          flags;
    void             *nlsHandle;
    pdnlGlobal       *nlsGlobal;
    pdnlMemCb         nlsMem;
    pdnlLid          *dataLid;
    char              encName[100];
    // The input encoding last named for a source: every entity reference
    // pushes a source, and naming its encoding searches the set tables.
    uint32_t          inEncCsid;
    uint8_t           inEncSameWidth;
    char              inEncName[100];
    uint32_t          unicode;
    uint32_t          singleByte;
    pdnlLid           dataLidCopy;
    pdnluCtx         *uctx;
    pdnlLid          *inputLid;
    uint32_t          inputForced;
    pdnlLid           inputLidCopy;
    pdnlLid          *isoLid;
    pdnlLid           isoLidCopy;
    pdnlLid          *utf8Lid;
    pdnlLid           utf8LidCopy;
    TavMemCtx        *mem;
    XmlUrlCtx        *url;
    pdehCtx           exc;
    VezAccessRec      access[8];
    const char       *errLang;
    XmlErrHandler     errHandler;
    void             *errCtx;
    SlfFile          *errStream;
    uint32_t          lastError;
    pdnlLid          *errLid;
    pdnlLid           errLidCopy;
    XmlErrFacility    fac[2];      // VEZ, DEZ
    VekKeywordSet    *kw;
    void             *wlExempt;
    char            **wlEntries;
    XmlHashTab       *wlIndex;
    uint8_t           ownUctx;     // the Unicode string context was made for this context
    uint8_t           isClone;     // made by VekClone: shares its parent's whitelist
};

inline bool XmlCtxOk(const XmlCtx *c) { return c && c->magic == XML_CTX_MAGIC; }

// Entries of the keyword set by index, as the data encoding holds them.
inline const char *VekKwS(const XmlCtx *c, VekKw k) { return static_cast<const char *>(c->kw->kw[k]); }
inline const uint16_t *VekKwU(const XmlCtx *c, VekKw k) { return static_cast<const uint16_t *>(c->kw->kw[k]); }

// ---- Small hash table -----------------------------------------------------------
struct XmlHashEntry { const char *key; void *value; XmlHashEntry *next; };
struct XmlHashTab {
    XmlCtx        *ctx;
    uint32_t       buckets;
    uint32_t       count;
    XmlHashEntry **bucket;
};

// ---- URL context (the part the toolkit context holds) ----------------------------
// A host reached without the proxy (port 0: any port).
struct XmlUrlNoProxy { XmlUrlNoProxy *next; char *host; uint16_t hostLen; uint16_t port; };

struct XmlUrlCtx {
    uint32_t    magic;
    uint32_t    debug;
    TavMemCtx  *mem;
    pdnlGlobal *nls;
    pdnlLid    *utf8Lid;
    pdnlLid     utf8LidRoom;
    uint16_t    maxRedirects;
    uint16_t    proxyPort;
    char       *proxyHost;
    XmlUrlNoProxy *noProxy;
    uint32_t    openTimeout;       // milliseconds for a connect (0: the socket layer's 30 s)
    uint32_t    readTimeout;       // milliseconds for each send and receive
    TavStream  *streams[8];
    XmlUrlCon  *current;
    uint8_t     socketsStarted;
    uint8_t     ownsMem;
    uint8_t     callbackKind[8];   // the kind is served by caller callbacks (VezAccess)
    uint8_t     streamOwned[8];
    XmlUrlCallbacks callbacks[8];  // compatibility callbacks (XmlUrlSetCallback)
    const char *ftpPassword;       // password of anonymous FTP logins
};

// A redirect target is offered to this check before it is requested; a
// non-zero answer refuses it.
typedef int (*XmlUrlRedirectF)(void *rctx, const XmlUrlParts *target);

struct XmlUrlCon {
    uint32_t     magic;
    uint32_t     debug;
    XmlUrlCtx   *ctx;
    TavStream   *streams[8];
    TavStream   *stream;
    char         url[XML_URL_MAX];
    XmlUrlParts  parts;
    char         split[XML_URL_MAX];
    char         respCharset[101];
    const char  *charset;
    const char  *mimeType;
    const uint8_t *postBody;
    uint32_t     postBodyLen;
    XmlUrlBodyF  bodyFunc;
    void        *bodyCtx;
    uint32_t     headerCount;
    const char  *headers[16];
    uint32_t     status;
    char         statusText[129];
    int32_t      sock;
    uint8_t     *buffer;
    uint64_t     bufSize;
    uint64_t     pendOff;
    uint64_t     pendLen;
    uint8_t      pendEoi;
    uint8_t      open;
    uint8_t      bufOwned;
    uint8_t      streamOwned;
    // Body accounting of an HTTP response: a body shorter than its
    // Content-Length is a failed receive, not a short document.
    uint8_t      haveLength;
    uint64_t     contentLength;
    uint64_t     received;
    XmlUrlRedirectF redirectCheck;
    void        *redirectCtx;
    uint8_t      firstRead;    // the next read is the first of the body
};

XmlUrlCtx *XmlUrlInit(TavMemCtx *mem, uint32_t openTimeout, uint32_t readTimeout, uint32_t maxRedirects,
                      uint32_t *err);
void       XmlUrlTerm(XmlUrlCtx *uc);
uint32_t   XmlUrlSetStream(XmlUrlCtx *uc, uint32_t kind, TavStream *stream);

// ---- Internal helpers -------------------------------------------------------------
void    *XmlAlloc(XmlCtx *ctx, size_t size);          // zeroed; NULL when refused
char    *XmlStrDup(XmlCtx *ctx, const char *s);
uint32_t XmlErrFmtArgs(XmlCtx *ctx, int facility, char *buf, size_t size, uint32_t number, ...);

// 1 when fewer than VEZ_STACK_RESERVE bytes of the calling thread's stack
// are left below the caller's frame.
int VezStackLow(void);
// Makes floor (the lowest usable address of the stack the calling thread
// now runs on) the one VezStackLow measures against, for code that runs
// the toolkit on a stack of its own; 0 goes back to the thread's own
// stack.  The floor in force before.
uintptr_t VezStackFloorSet(uintptr_t floor);

// ---- Traversal and ranges ----
// The DOM callback table traversal and ranges step through: the
// context's, or the built-in one for a context made without tables.
const XmlDomCb *XmlDomTable(const XmlCtx *ctx);

// ---- Lists ---------------------------------------------------------------------------
// Elements are either intrusive (their first two words are next and
// previous) or link records {next, previous, object}.
enum : uint32_t {
    VEZ_LIST_COUNT_MASK = 0x3FFFFFFFu,
    VEZ_LIST_OWNER_NODE = 0x40000000u,   // owner is a node, not a memory context
    VEZ_LIST_SELF_FREE = 0x80000000u     // made by VxpmListMake: freed with the list
};
struct VezLink { VezLink *next, *prev; void *object; };
struct VezList {
    void    *first;
    void    *last;
    void    *owner;      // VezMemCtx, or VezNode with VEZ_LIST_OWNER_NODE
    uint32_t count;
};
inline uint32_t VxpmListCount(const VezList *l) { return l ? (l->count & VEZ_LIST_COUNT_MASK) : 0; }
// The object an element stands for: the object word, or the element itself.
inline void *VxpmListObject(void *elem)
{
    VezLink *l = static_cast<VezLink *>(elem);
    return l->object ? l->object : elem;
}

// ---- Nodes ---------------------------------------------------------------------------
enum VezNodeType : uint8_t {
    VEZ_NONE = 0, VEZ_ELEMENT = 1, VEZ_ATTRIBUTE = 2, VEZ_TEXT = 3, VEZ_CDATA = 4, VEZ_ENTREF = 5,
    VEZ_ENTITY = 6, VEZ_PI = 7, VEZ_COMMENT = 8, VEZ_DOCUMENT = 9, VEZ_DOCTYPE = 10, VEZ_FRAGMENT = 11,
    VEZ_NOTATION = 12, VEZ_ELEMDECL = 13, VEZ_ATTRDECL = 14, VEZ_CPELEM = 15, VEZ_CPCHOICE = 16,
    VEZ_CPSEQ = 17, VEZ_CPPCDATA = 18, VEZ_CPSTAR = 19, VEZ_CPPLUS = 20, VEZ_CPOPT = 21, VEZ_CPEND = 22
};
enum : uint16_t {
    VEZ_NF_WSONLY = 0x01, VEZ_NF_SPECIFIED = 0x02, VEZ_NF_PRESERVE = 0x04, VEZ_NF_BLOCK = 0x08,
    VEZ_NF_OWN_VALUE = 0x10, VEZ_NF_OWN_NAME = 0x20, VEZ_NF_OWN_NS = 0x40, VEZ_NF_NSDECL_PREFIX = 0x200,
    VEZ_NF_NSDECL_DEFAULT = 0x800,
    VEZ_NF_SAX_SPARE = 0x4000,      // a SAX attribute node taken again by later start tags
    VEZ_NF_XPATH_NS = 0x8000        // a namespace node of XPath: parent its element, line its rank there
};
// Capability rows of the node kinds.
enum : uint8_t { VEZ_CAP_ORDER = 0x01, VEZ_CAP_CHILDREN = 0x02, VEZ_CAP_VALUE = 0x04, VEZ_CAP_PARENT = 0x10,
                 VEZ_CAP_DECL = 0x20 };
extern const uint8_t vxpntypes[23];

struct VezInputLocation;
struct VezNode {
    VezNode          *next;
    VezNode          *prev;
    void             *object;     // always NULL in a node
    VezCtx           *ctx;
    uint16_t          flags;
    uint8_t           type;
    uint8_t           localOff;
    void             *name;
    void             *uri;
    VezNode          *parent;
    void             *decl;
    void             *attrs;      // attribute list; system identifier of a document type or notation
    void             *value;      // value string, or the child list of kinds with children
    VezList          *nsList;
    VezInputLocation *source;
    uint32_t          line;
    uint32_t          order;
};

// ---- Hash tables -----------------------------------------------------------------------
struct VezHashEntry {
    void         *key;
    void         *value;
    VezHashEntry *next;
    uint32_t      keyLen;     // length-keyed entries (VezHashAdd3)
    uint32_t      ownKey;     // the key is a copy of the table's
};
struct VezHashIt {
    VezHashEntry **bucket;
    uint32_t       buckets;
    uint32_t       count;
    int64_t        cur;        // current bucket, -1 before the first
    VezHashEntry  *entry;
};
struct VezHashTable {
    XmlCtx        *ctx;
    VezMemCtx     *mem;
    uint32_t       buckets;
    uint32_t       count;
    VezHashEntry **bucket;
    VezHashIt     *it;
};

// Stack over a list; elements are intrusive with a value word.
struct VezStackElem { VezStackElem *next, *prev; void *object; void *value; };
struct VezStack { VezList *list; VezStackElem *top; VezMemCtx *mem; };

// ---- Memory ----------------------------------------------------------------------------
struct VezMemType { const char *name; uint32_t size; };
enum VezMemTypeId : uint32_t {
#define MT(id, name, size) VXPMT_##id,
#include "vxpmemtypes.tbl"
#undef MT
    VXPMT_COUNT
};
extern const VezMemType vxpmemTypes[VXPMT_COUNT];
#define VEZ_MT(id) (&vxpmemTypes[VXPMT_##id])
// The link records of every list (next, previous, object), the list
// records themselves and the texts of 16-bit units.
#define vez_mt_link (*VEZ_MT(LINK))
#define vez_mt_list (*VEZ_MT(LIST))
#define vez_mt_ucs2 (*VEZ_MT(UCS2CHAR))

// Header in front of every block the memory context hands out.
struct VezMemBlk {
    VezMemBlk *next;
    VezMemBlk *prev;
    size_t     size;       // usable size (the class size for pooled blocks)
};
enum { VEZ_MEM_CLASSES = 5, VEZ_MEM_BIG = 256, VEZ_NODE_BLOCK = 1000, VEZ_LIST_BLOCK = 500 };
enum : uint32_t { VEZ_MEM_SAX = 0x1 };

struct VezMemCtx {
    XmlCtx    *xctx;
    VezCtx    *doc;
    uint32_t   mode;
    uint32_t   blockSize;
    void      *typeRegister;         // kept empty
    VezList    bigUsed, bigFree;     // free list in descending order of size
    size_t     bigFreeTotal;
    VezList    doleUsed, doleFree;   // the current dole block is the first in use
    uint8_t   *dolePos;
    size_t     doleLeft;
    VezList    nodeUsed, nodeFree;
    uint32_t   nodeCount;            // used in the current node block; 1000 means full
    VezNode   *nodeNext;
    VezNode   *nodeRecycled;         // freed block nodes, linked through next, handed out again first
    VezList    listUsed, listFree;
    uint32_t   listCount;            // used in the current list block; 500 means full
    VezList   *listNext;
    VezList    classUsed[VEZ_MEM_CLASSES], classFree[VEZ_MEM_CLASSES];
    uint8_t   *strOpen;              // start of the open incremental string, or NULL
    VezList   *strBlocks;            // link records of the string blocks
    uint8_t   *strCur;               // current string block
    size_t     strSize;
    uint8_t   *strPos;
    size_t     strLeft;
    uint8_t   *saxBuf;               // SAX mode: the buffer of incremental strings
    size_t     saxSize;
    uint8_t   *saxOpen;
    uint8_t   *saxPos;
    size_t     saxLeft;
    VezList   *saxRetired;
    VezHashTable *intern;
};

// The part of a document context that the memory and list code reads:
// its toolkit context, its memory context, the registry of its nodes
// allocated one by one, and its mode (SAX callbacks, pull mode), which
// tell how a node's lists were made.  The parser's document context
// (VezCtx) begins with it, so that a document context is handed to these
// functions as it stands.
struct VezDocCore {
    uint32_t               magic;
    uint32_t               evMode;   // 1 pull mode
    XmlCtx                *xctx;
    VezMemCtx             *mem;
    VezList               *nodes;    // individually allocated nodes (link records)
    const VezSaxCallbacks *sax;
};

// ---- Memory context --------------------------------------------------------------------
VezMemCtx *VezMemInit(XmlCtx *xctx, VezCtx *doc, uint32_t blockSize, int sax);
void       VezMemTerm(VezMemCtx *m);
void      *VezMemAlloc(VezMemCtx *m, const VezMemType *type, size_t count, int zero);
void      *VezMemRealloc(VezMemCtx *m, void *old, const VezMemType *type, size_t count);
void       VezMemFree(VezMemCtx *m, void *block);
void       VezMemNewNodeBlock(VezMemCtx *m);
void       VezMemNewListBlock(VezMemCtx *m);
void       VezMemNewDoleBlock(VezMemCtx *m);
// The next node (flag 0x08) or list record of the current block, starting
// a block when it is full; zeroed.
VezNode   *VezMemTakeNode(VezMemCtx *m);
VezList   *VezMemTakeList(VezMemCtx *m);
char      *VezMemStr0(VezMemCtx *m, const char *src, size_t len);
uint16_t  *VezMemStr2(VezMemCtx *m, const uint16_t *src, size_t units);
char      *VxpmemStr(VezCtx *ctx, const char *src, size_t len);
void      *VezMemStrCopy(VezMemCtx *m, const void *src, size_t len, int own);
uint32_t   VezMemStrStart(VezMemCtx *m);
uint32_t   VezMemStr2Start(VezMemCtx *m);
char      *VezMemStrEnd(VezMemCtx *m, int intern);
uint16_t  *VezMemStr2End(VezMemCtx *m, int intern);
uint8_t   *VezMemStrMultiExtend(VezMemCtx *m, int copy, size_t needed, size_t *remaining);
uint8_t   *VezMemStrNewBlock(VezMemCtx *m, size_t minimum, int copy);
void       VezMemNewStrBlock(VezMemCtx *m, size_t size);
size_t     VezMemStrAbort(VezMemCtx *m);
// Writing the open string: its cursor and the bytes left there.
inline uint8_t **VezMemStrPos(VezMemCtx *m) { return (m->mode & VEZ_MEM_SAX) ? &m->saxPos : &m->strPos; }
inline size_t *VezMemStrLeft(VezMemCtx *m) { return (m->mode & VEZ_MEM_SAX) ? &m->saxLeft : &m->strLeft; }
void       VezMemStrPutc(VezMemCtx *m, uint8_t c);
void       VezMemStrPut2(VezMemCtx *m, uint16_t u);
// The scratch blocks outgrown since the last reset go (the reset's
// seldom part).
void       VezMemScratchRetire(VezMemCtx *m);
// SAX buffer back to its start (retired buffers freed): after a SAX
// processing instruction and at the start of a pull step.
inline void VezMemScratchReset(VezMemCtx *m)
{
    if (!m || !(m->mode & VEZ_MEM_SAX)) return;
    if (m->saxRetired) VezMemScratchRetire(m);
    if (m->strOpen && m->saxOpen) m->strOpen = nullptr;
    m->saxOpen = nullptr;
    m->saxPos = m->saxBuf;
    m->saxLeft = m->saxSize;
}
void       VezMemFreeNodes(VezCtx *ctx);
void       VezMemFreeLists(VezCtx *ctx);
void       VezMemFreeStrings(VezCtx *ctx);
void       VezMemFreeNode(VezCtx *ctx, VezNode *node);
void       VezMemCleanNode(VezCtx *ctx, VezNode *node);
size_t     VezMemUsage0(VezMemCtx *m, int quiet);
size_t     VezMemUsageNew(VezMemCtx *m, int quiet);
size_t     VxpmemUsage(VezCtx *ctx, int quiet);
void       VezMemCounts0(VezMemCtx *m);
void       VxpmemCounts(VezCtx *ctx);
size_t     VxpmemSize(VezCtx *ctx, void *unused, size_t start);
// Raises message number err through the toolkit context (out of memory 2,
// internal error 4 with a text, ...).
[[noreturn]] void VezMemRaise(VezMemCtx *m, uint32_t err, const char *text, const char *file, int line);

// ---- Hash tables -------------------------------------------------------------------------
typedef void (*VezHashFreeF)(VezMemCtx *m, void *value);
typedef void (*VezHashFree2F)(VezMemCtx *m, void *key, void *value);
VezHashTable *VezHashMake(XmlCtx *xctx, VezMemCtx *m, uint32_t buckets);
int   VezHashAdd(VezHashTable *t, const char *key, void *value);
int   VezHashAdd2(VezHashTable *t, const uint16_t *key, void *value);
void *VezHashFind(VezHashTable *t, const char *key);
void *VezHashFind2(VezHashTable *t, const uint16_t *key);
int   VezHashDelete(VezHashTable *t, const char *key);
int   VezHashDelete2(VezHashTable *t, const uint16_t *key);
int   VezHashClean(VezHashTable *t, VezHashFreeF release);
int   VezHashClean2(VezHashTable *t, VezHashFree2F release);
int   VezHashFree(VezHashTable *t, VezHashFreeF release);
int   VezHashFree2(VezHashTable *t, VezHashFree2F release);
int   VezHashAdd3(VezHashTable *t, const void *key, size_t len, void *value);
void *VezHashFind3(VezHashTable *t, const void *key, size_t len);
VezHashIt *VezHashGetIt(VezHashTable *t, uint32_t *count);
// The same walk with the caller's iterator: allocates nothing, for the
// clean-up that must not fail.
VezHashIt *VezHashStartIt(VezHashTable *t, VezHashIt *it, uint32_t *count);
int   VezHashGetItNext(VezHashIt *it, void **key, void **value);
char     *VezHashString(VezMemCtx *m, const char *s);
uint16_t *VezHashString2(VezMemCtx *m, const uint16_t *s);
char     *VezHashNString(VezMemCtx *m, const char *s, size_t n);
uint16_t *VezHashNString2(VezMemCtx *m, const uint16_t *s, size_t n);

// ---- Lists and stacks ----------------------------------------------------------------------
typedef void (*VezListFreeF)(VezMemCtx *m, void *object);
VezList *VxpmListMake(VezMemCtx *m);
void     VxpmListAppend(VezList *l, void *elem);
void     VxpmListPrepend(VezList *l, void *elem);
void     VxpmListDelete(VezList *l, void *elem);
void     VxpmNodeDelete(VezList *l, VezNode *node);
void     VxpmNodeDeleteIndex(VezList *l, uint32_t index);
void     VxpmListReplace(VezList *l, void *old, void *elem);
void    *VxpmListIndex(VezList *l, uint32_t index);
VezLink *VxpmListAppendObject(VezList *l, void *object);
VezLink *VxpmListPrependObject(VezList *l, void *object);
void     VxpmListDeleteObject(VezList *l, void *object);
void    *VxpmListReplaceObject(VezList *l, VezLink *link, void *object);
void     VxpmListUnion(VezList *l, VezList *other);
void     VxpmListUnionObject(VezList *l, void *object);
VezList *VxpmListCopy(VezList *l);
VezList *VxpmListCopyMctx(VezList *l, VezMemCtx *m);
int      VxpmListJoin(VezList *l, VezList *other);
int      VxpmListJoin2(VezList *l, VezList *other);
void     VxpmListSplice(VezList *l, VezList *other, void *before);
VezList *VxpmListFree(VezCtx *unused, VezList *l, VezListFreeF release);
void     VxpmListFreePtr(VezList **lp, VezListFreeF release);
VezMemCtx *VxpmListMemCtx(const VezList *l);
VezStack *VxpmMakeStack(VezMemCtx *m);
void      VxpmStackPush(VezStack *s, void *value);
void     *VxpmStackPop(VezStack *s);
VezList  *VxpmGetElements(VezCtx *ctx, VezList *result, VezNode *node, const void *tag);
VezList  *VxpmGetElementsNS(VezCtx *ctx, VezList *result, VezNode *node, const void *uri, const void *local);
const uint16_t *VxpmStrChr2(const uint16_t *s, uint16_t unit);

// ---- Data encodings and name characters ----------------------------------------------
// The UTF-8 and UTF-16 character sets of the character-set layer.
inline bool VezUtf8Set(uint32_t csid) { return csid == PDNL_CSID_UTF8 || csid == PDNL_CSID_AL32UTF8; }
inline bool VezUtf16Set(uint32_t csid)
{
    return csid == PDNL_CSID_UTF16 || csid == PDNL_CSID_AL16UTF16 || csid == PDNL_CSID_AL16UTF16LE;
}
// The name characters of XML 1.0 (second edition, Appendix B).
bool     VezXmlLetter(uint32_t c);
bool     VezXmlDigit(uint32_t c);
bool     VezXmlNameStartChar(uint32_t c);
bool     VezXmlNameChar(uint32_t c);

#endif
