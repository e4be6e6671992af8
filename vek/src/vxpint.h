// Records of the parser core shared by the toolkit's source files: the
// document context, nodes, lists, hash tables, the document memory
// context and its memory types.  Not part of the toolkit's interface.
#ifndef VXPINT_H
#define VXPINT_H

#include "vekint.h"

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
    VEZ_NF_NSDECL_DEFAULT = 0x800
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

// Namespace pair: prefix (the empty string for the default namespace) and URI.
struct VezNsPair { VezNsPair *next, *prev; void *object; void *prefix; void *uri; };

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

// ---- Entities, input sources and the document context -------------------------------------
// INCOMPLETE: these records hold what the memory, container and message
// layers use; the input layer, the DTD model, the driver and the pull
// parser add their fields to them.
struct VezEntity {
    void      *name;
    uint32_t   kind;               // 1 internal, 2 external, 4 general, 8 parameter, 16 parsed, 32 unparsed, 64 predefined
    void      *value;
    uint32_t   valueLen;
    void      *text;
    uint32_t   textLen;
    void      *pubId;
    void      *sysId;
    char       sysIdUtf8[XML_URL_MAX];
    void      *notation;
    pdnlLid   *charset;
    VezNode   *node;
};
enum : uint32_t { VEZ_ENT_INTERNAL = 0x1, VEZ_ENT_EXTERNAL = 0x2, VEZ_ENT_GENERAL = 0x4,
                  VEZ_ENT_PARAMETER = 0x8, VEZ_ENT_PARSED = 0x10, VEZ_ENT_UNPARSED = 0x20,
                  VEZ_ENT_PREDEFINED = 0x40 };

struct VezInputLocation { VezInputLocation *next, *prev; void *object; const char *name; VezEntity *entity; };

struct VezInputSource {
    VezInputSource   *newer;
    VezInputSource   *older;
    uint32_t          sequence;
    VezInputLocation *location;
    void             *connection;
    VezEntity        *entity;
    const char       *name;
    uint32_t          savedLine;     // the document context's line while a source above is active
};

struct VezSaxCallbacks;
struct VezCtx {
    uint32_t        magic;
    XmlCtx         *xctx;
    uint8_t         ownsXctx;
    uint8_t         fresh;
    VezMemCtx      *mem;
    TavMemCtx      *callerMem;       // made over the caller's memory callbacks
    uint32_t        inputBufferSize;
    VezList        *locations;
    TavStream      *callerStream;    // access kind 7
    const VezSaxCallbacks *sax;
    void           *saxCtx;
    uint32_t        err;             // last number reported through VezErrMsg
    VezCtx         *self;
    VezNode        *document;
    VezList        *nodes;           // individually allocated nodes (link records)
    VezInputSource *curSource, *topSource, *bottomSource;
    uint32_t        depth;
    uint32_t        sourceCount;
    uint32_t        line;
    uint32_t        evMode;          // 1 pull mode
    char           *evErrText;       // pull parser's collected error text
    size_t          evErrCap;
    uint32_t        evErr;
};

inline bool VezCtxOk(const VezCtx *c) { return c && c->magic == VEZ_CTX_MAGIC; }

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
uint8_t  **VezMemStrPos(VezMemCtx *m);
size_t    *VezMemStrLeft(VezMemCtx *m);
void       VezMemStrPutc(VezMemCtx *m, uint8_t c);
void       VezMemStrPut2(VezMemCtx *m, uint16_t u);
// SAX buffer back to its start (retired buffers freed): after a SAX
// processing instruction and at the start of a pull step.
void       VezMemScratchReset(VezMemCtx *m);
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

#endif
