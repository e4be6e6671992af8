// The XML toolkit: toolkit contexts, their data encodings and keyword
// sets, numbered VEZ and DEZ messages, URL splitting and the parser's
// document contexts.  All calls return 0 or a message number of the VEZ
// facility unless said otherwise; texts are in the context's data
// encoding.  A toolkit context and everything made from it are used by
// one thread at a time.
#ifndef VEK_H
#define VEK_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "pandro/pandro.h"

typedef struct XmlCtx XmlCtx;
typedef struct VezCtx VezCtx;
typedef struct VezNode VezNode;
typedef struct XmlUrlCtx XmlUrlCtx;
typedef struct XmlHashTab XmlHashTab;
typedef struct VezMemCtx VezMemCtx;
typedef struct VezList VezList;
typedef struct VezHashTable VezHashTable;
typedef struct VekKeywordSet VekKeywordSet;
typedef struct VezSaxCallbacks VezSaxCallbacks;

// Magic words of the context records.
enum : uint32_t {
    XML_CTX_MAGIC = 0x54584D4Cu,     // "TXML"
    VEZ_CTX_MAGIC = 0x4C505850u,     // "VXPP"
    XML_URLCTX_MAGIC = 0x4C505521u,  // "LPU!"
    XML_URLCON_MAGIC = 0x4C505558u,  // "LPUX"
    XML_EVCTX_MAGIC = 0x54584556u
};

// Message numbers the toolkit's own layers issue (VEZ facility); the full
// list with texts is the message file vek/mesg/VEZ.msg.  100 to 199 are
// validity messages, printed as warnings.
enum VezErrorCode : uint32_t {
    VEZERR_OK = 0,
    VEZERR_NULL_ARG = 1,
    VEZERR_NO_MEMORY = 2,
    VEZERR_INTERNAL = 4,
    VEZERR_TOO_LONG = 5,
    VEZERR_INPUT_LOC = 9,
    VEZERR_INPUT_LOC_PE = 10,
    VEZERR_INPUT_LOC_GE = 11,
    VEZERR_NODE_TYPE = 13,
    VEZERR_NO_CHANGE = 14,
    VEZERR_STRING_OPEN = 18,
    VEZERR_BAD_PROPERTY = 19,
    VEZERR_ENC_CONFLICT = 50,
    VEZERR_NO_NLS = 51,
    VEZERR_NO_MEMCTX = 53,
    VEZERR_NO_URLCTX = 54,
    VEZERR_CONVERSION = 200,
    VEZERR_BAD_ENCODING = 201,
    VEZERR_BAD_VALUE = 261,
    VEZERR_BAD_LANGUAGE = 266,
    VEZERR_ACCESS_KIND = 268,
    VEZERR_CHARCLASS = 281
};
enum { VEZ_WARN_FIRST = 100, VEZ_WARN_LAST = 199 };

// Caller memory callbacks through which a context allocates.
typedef void *(*VezMemAllocCb)(void *ctx, size_t size);
typedef void  (*VezMemFreeCb)(void *ctx, void *block);
struct VezMemCallbacks { VezMemAllocCb alloc; VezMemFreeCb free; };

// Error handler: (handler context, message text in the error language's
// character set, message number, indentation level).
typedef void (*XmlErrHandler)(void *ctx, const char *text, uint32_t number, uint32_t level);

// A row of a property table (read by TavPropGet).
typedef TavPropDesc XmlPropDesc;
#define XML_PROPERTY_SEPARATOR "__PROPERTY_SEPARATOR__"

// Message facilities.
enum { XML_FAC_VEZ = 0, XML_FAC_DEZ = 1 };

// A parsed URL; every text points into the buffer given to XmlUrlParse
// and is NULL when the part is absent.
enum VezAccessKind : int32_t {
    VEZ_ACC_NONE = 0, VEZ_ACC_OTHER = 1, VEZ_ACC_FILE = 2, VEZ_ACC_HTTP = 3, VEZ_ACC_FTP = 4,
    VEZ_ACC_GOPHER = 5, VEZ_ACC_DB = 6, VEZ_ACC_STREAM = 7, VEZ_ACC_HTTPS = 8
};
struct XmlUrlParts {
    int32_t  access;     // VezAccessKind of the scheme
    char    *scheme;
    char    *host;
    char    *path;       // directories, without leading and trailing "/"
    char    *file;       // last path segment
    char    *user;
    char    *password;
    char    *portText;
    char    *fragment;
    char    *query;
    char    *params;
    uint16_t port;
    uint8_t  absolute;
};
enum { XML_URL_MAX = 2048 };

// The context's operation table (unified interface); slot 0 destroys the
// context.
struct XmlCtxOps {
    void     (*destroy)(XmlCtx *ctx);
    VezNode *(*loadDomVA)(XmlCtx *ctx, uint32_t *err, va_list ap);
    size_t   (*saveDomVA)(XmlCtx *ctx, uint32_t *err, VezNode *node, va_list ap);
    int      (*hasFeature)(XmlCtx *ctx, const void *feature, const void *version);
    VezNode *(*createDTD)(XmlCtx *ctx, const void *name, const void *pubId, const void *sysId, uint32_t *err);
    VezNode *(*createDoc)(XmlCtx *ctx, const void *uri, const void *qname, VezNode *dtd, uint32_t *err);
    void     (*freeDoc)(XmlCtx *ctx, VezNode *doc);
};
struct XmlDomCb;
// The toolkit's table; the parser fills its loadDomVA and freeDoc slots
// when the program starts.
extern XmlCtxOps vekcb;
extern const XmlDomCb vekdomcb;

// ---- Toolkit context --------------------------------------------------------
// Creators take (property name, value) pairs ended by a NULL name; see
// xml_props for the names.  err receives 0 or the message number.
XmlCtx *XmlCreateNew(uint32_t *err, const char *name, const char *const *whitelist, uint32_t count,
                     const char *wlEncoding, ...);
XmlCtx *XmlCreateCtxVA1(uint32_t *err, const char *name, const char *const *whitelist, uint32_t count,
                        const char *wlEncoding, va_list ap);
XmlCtx *XmlCreate(uint32_t *err, const char *name, ...);
XmlCtx *XmlCreateCtx(uint32_t *err, const char *name, ...);
XmlCtx *XmlCreateCtxVA(uint32_t *err, const char *name, va_list ap);
void    XmlDestroyCtx(XmlCtx *ctx);
XmlUrlCtx  *XmlCreateURL(XmlCtx *ctx, uint32_t *err);
pdnlGlobal *XmlCreateNLS(XmlCtx *ctx, uint32_t *err);
uint32_t XmlCreateWhiteList(XmlCtx *ctx, const char *const *whitelist, uint32_t count, const char *encoding);
int      XmlExistsInWhiteList(XmlHashTab *index, const XmlUrlParts *url);
const char *XmlVersion(void);
const char *XmlGetEncoding(const XmlCtx *ctx);
uint32_t XmlIsSimple(const XmlCtx *ctx);
uint32_t XmlIsUnicode(const XmlCtx *ctx);
void    *XmlNlsAlloc(void *ctx, size_t size);
int      XmlNlsFree(void *ctx, void *block);
uint32_t XmlAccess(XmlCtx *ctx, uint32_t kind, TavStream *stream);
char    *XmlConvert(XmlCtx *ctx, const char *text, char **cursor, size_t *remaining);
// UTF-16 or data-encoding text into the set of lid: a new string from the
// context's memory (free with XmlFree), or into a caller buffer.
char    *XmlU2(XmlCtx *ctx, const uint16_t *text, const pdnlLid *lid);
char    *XmlU2B(XmlCtx *ctx, char *buf, size_t size, const uint16_t *text, const pdnlLid *lid);
char    *XmlD2(XmlCtx *ctx, const char *text, const pdnlLid *lid);
char    *XmlD2B(XmlCtx *ctx, char *buf, size_t size, const char *text, const pdnlLid *lid);
void     XmlFree(XmlCtx *ctx, void *block);
const XmlPropDesc *XmlProp(const XmlPropDesc *table, const char *name);
extern const XmlPropDesc xml_props[];

// Small hash table of a context (keys not copied; values freed with the table).
XmlHashTab *XmlHashMake(XmlCtx *ctx, uint32_t buckets);
int         XmlHashFree(XmlHashTab *t);
void       *XmlHashFind(XmlHashTab *t, const char *key);
int         XmlHashAdd(XmlHashTab *t, const char *key, void *value);

// Accessors of a context used by the toolkit's other layers.
TavMemCtx        *XmlGetMemCtx(const XmlCtx *ctx);
pdnlGlobal       *XmlGetNlsGlobal(const XmlCtx *ctx);
const pdnlLid    *XmlGetDataLid(const XmlCtx *ctx);
uint32_t          XmlGetLastError(const XmlCtx *ctx);
VekKeywordSet    *XmlGetKeywords(const XmlCtx *ctx);
pdehCtx          *XmlGetExcCtx(XmlCtx *ctx);
// Stores err as the context's last error and raises it to the innermost
// exception frame of the context (does not return when a frame exists).
[[noreturn]] void XmlRaise(XmlCtx *ctx, uint32_t err, const char *file, int line);

// ---- Messages -----------------------------------------------------------------
uint32_t XmlErrInit(XmlCtx *ctx, const char *language, XmlErrHandler handler, void *hctx);
uint32_t XmlErrSetHandler(XmlCtx *ctx, XmlErrHandler handler, void *hctx);
void     XmlErrOpen(XmlCtx *ctx, int facility);
const char *XmlErrGet(XmlCtx *ctx, int facility, uint32_t number);
int      XmlErrFmt(XmlCtx *ctx, int facility, char *buf, size_t size, uint32_t number, va_list ap);
int      XmlErrVPrintf(XmlCtx *ctx, char *buf, size_t size, const char *tmpl, va_list ap);
int      XmlErrPrintf(XmlCtx *ctx, char *buf, size_t size, const char *tmpl, ...);
int      XmlErrString(char **out, size_t *remaining, const char *text);
int      XmlErrHex(char **out, size_t *remaining, uint32_t value, int letter);
int      XmlErrUnsigned(char **out, size_t *remaining, uint32_t value);
int      XmlErrSigned(char **out, size_t *remaining, int32_t value);
void     XmlErrOut(XmlCtx *ctx, uint32_t number, const char *text, uint32_t level);
uint32_t XmlErrMsg(XmlCtx *ctx, uint32_t number, ...);
uint32_t XmlErrMsgDoc(XmlCtx *ctx, void *document, uint32_t number, ...);
void     VekErrInputInfo(XmlCtx *ctx, const char *uri, const char *entity, uint32_t entityFlags, uint32_t line,
                         const char *prefix);

// ---- Encodings and the keyword set ---------------------------------------------
pdnlLid *XmlEncoding2Lid(const char *name, pdnlLid *room, const pdnlGlobal *glo);
char    *XmlEncodingLidName(char *buf, const pdnlLid *lid, const pdnlGlobal *glo);
pdnlLid *XmlEncLang2Lid(XmlCtx *ctx, const char *tag, pdnlLid *room);
uint32_t XmlSetEncoding(XmlCtx *ctx, const char *name);
uint32_t XmlSetEncodingLid(XmlCtx *ctx, const pdnlLid *lid);
void    *XmlEncodeString(XmlCtx *ctx, VezMemCtx *mem, const char *ascii);
void     XmlEncodeBoiler(XmlCtx *ctx, const char *ascii, void **entry);
uint32_t VekEncodeCharClass(XmlCtx *ctx);
int      VekEncodeChars(XmlCtx *ctx);
void     VekEncodeStrings(XmlCtx *ctx);

// Keyword-set initialisation of a context (properties memory_block_size,
// input_buffer_size, sax_mode), its release, and a copy of a context in
// another data encoding.
uint32_t VekInit(XmlCtx *ctx, ...);
uint32_t VekInitVA(XmlCtx *ctx, va_list ap);
void     VekFree(XmlCtx *ctx);
void     VekDestroy(XmlCtx *ctx);
XmlCtx  *VekClone(XmlCtx *ctx, const char *name, const char *encoding, uint32_t *err);
extern const XmlPropDesc vek_props[];

// ---- Parser messages of a document context ------------------------------------
uint32_t VezErrMsg(VezCtx *ctx, uint32_t number, ...);
uint32_t VezErrMsgVA(VezCtx *ctx, uint32_t number, va_list ap);
void     VezErrLoc(VezCtx *ctx);
int      VezErrWhere(VezCtx *ctx, uint32_t *line, const char **name, uint32_t level);
// The line of the document being read when the last message was reported,
// kept after the parse has ended; 0 when there was none.
uint32_t VezErrDocumentLine(VezCtx *ctx);
const char *VezEvErrorHandler(VezCtx *ctx, const char *text, uint32_t number);
void     VezErrNodeInfo(VezCtx *ctx, VezNode *node, const char *heading, void *unused);

// ---- Document contexts and the parse driver -----------------------------------
// Parse options (low 16 bits of the flags of every parse entry).
enum VezParseFlags : uint32_t {
    VEZ_VALIDATE = 0x1,
    VEZ_DISCARD_WHITESPACE = 0x2,
    VEZ_DTD_ONLY = 0x4,
    VEZ_STOP_ON_WARNING = 0x8,
    VEZ_WARN_DUPLICATE_ENTITY = 0x10,
    VEZ_INPUT_ENCODING = 0x20,
    VEZ_NO_EXPAND_CHAR_REFERENCE = 0x40,
    VEZ_NO_CHECK_CHARS = 0x80,
    VEZ_KEEP_CRLF = 0x100
};
// Source kinds of VezParse.
enum VezSourceKind : uint32_t {
    VEZ_SRC_KIND_FILE = 0, VEZ_SRC_KIND_URI = 1, VEZ_SRC_KIND_IRI = 2, VEZ_SRC_KIND_BUFFER = 3,
    VEZ_SRC_KIND_STREAM = 4, VEZ_SRC_KIND_TAVSTREAM = 5, VEZ_SRC_KIND_STDIO = 6
};
// SAX callbacks, slots 0 to 15 in this order; each takes the SAX context
// first, may be NULL, and stops the parse (222) with a non-zero answer.
struct VezSaxCallbacks {
    int (*startDocument)(void *sctx);
    int (*endDocument)(void *sctx);
    int (*startElement)(void *sctx, const void *qname, VezList *attrs);
    int (*endElement)(void *sctx, const void *qname);
    int (*characters)(void *sctx, const void *text, size_t len);
    int (*whitespace)(void *sctx, const void *text, size_t len);
    int (*processingInstruction)(void *sctx, const void *target, const void *data);
    int (*notationDecl)(void *sctx, const void *name, const void *pubId, const void *sysId);
    int (*unparsedEntityDecl)(void *sctx, const void *name, const void *pubId, const void *sysId, const void *notation);
    int (*startElementNS)(void *sctx, const void *qname, const void *local, const void *uri, VezList *attrs, int unused);
    int (*comment)(void *sctx, const void *text);
    int (*elementDecl)(void *sctx, const void *name, const void *model);
    int (*attlistDecl)(void *sctx, const void *element, const void *attribute, const void *body);
    int (*xmlDecl)(void *sctx, const void *version, const void *encoding, uint32_t standalone);
    int (*cdata)(void *sctx, const void *text, size_t len);
    int (*entityDecl)(void *sctx, const void *name, const void *value, const void *pubId, const void *sysId, int general);
};
VezCtx  *VezInitialize(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, pdnlGlobal *nls,
                       XmlErrHandler handler, void *hctx, const VezSaxCallbacks *sax, void *saxCtx,
                       const VezMemCallbacks *mem, void *memCtx, const char *errLang);
VezCtx  *VezInitEncoded(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, const char *dataEnc,
                        const pdnlLid *dataLid, pdnlGlobal *nls, XmlErrHandler handler, void *hctx,
                        const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                        const char *errLang);
VezCtx  *VezInitEncodedNew(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, const char *dataEnc,
                           const pdnlLid *dataLid, pdnlGlobal *nls, XmlErrHandler handler, void *hctx,
                           const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                           const char *errLang, const char *const *whitelist, uint32_t wlCount,
                           const char *wlEncoding);
VezCtx  *VezCreateCtx(XmlCtx *x, int sax);
VezCtx  *VezCreateContext(XmlCtx *x);
// The document context of a node (the node's own for the built-in DOM;
// a new one over a foreign DOM's node, freed with VezFreeContext).
VezCtx  *VezContext(XmlCtx *x, VezNode *node, uint32_t *err);
uint32_t VezFreeContext(VezCtx *ctx);
uint32_t VezParse(VezCtx *ctx, uint32_t kind, const void *source, size_t length, const char *encName,
                  const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags);
uint32_t VezFileParse(VezCtx *ctx, const char *path, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                      uint32_t flags);
// Fronts of VezParse, one per source kind; VezBufferParse answers 229
// without a message for a length of 0.
uint32_t VezURIParse(VezCtx *ctx, const char *uri, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                     uint32_t flags);
uint32_t VezIRIParse(VezCtx *ctx, const char *iri, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                     uint32_t flags);
uint32_t VezBufferParse(VezCtx *ctx, const void *bytes, size_t length, const char *encName, const pdnlLid *encLid,
                        pdnlGlobal *nls, uint32_t flags);
uint32_t VezStreamParse(VezCtx *ctx, void *handle, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                        uint32_t flags);
uint32_t VezTavStreamParse(VezCtx *ctx, TavStream *stream, const char *encName, const pdnlLid *encLid,
                           pdnlGlobal *nls, uint32_t flags);
uint32_t VezStdioParse(VezCtx *ctx, FILE *fp, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                       uint32_t flags);
// A DTD alone (bytes with a length, or a URI with length 0), named dtdName.
uint32_t VezDTDParse(VezCtx *ctx, const void *source, size_t length, const char *encName, const char *dtdName,
                     const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags);
// A named DTD (kinds 0, 3, 4) parsed before the document; a DTD that
// fails is reported and the document parsed all the same.
uint32_t VezParseWithDTD(VezCtx *ctx, uint32_t docKind, const void *doc, size_t docLength, uint32_t dtdKind,
                         const void *dtd, size_t dtdLength, const char *dtdName, const char *encName,
                         const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags);
uint32_t VezFileParseWithDTD(VezCtx *ctx, const char *path, const char *encName, const pdnlLid *encLid,
                             pdnlGlobal *nls, const char *dtdPath, const char *dtdName, uint32_t flags);
uint32_t VezStreamParseWithDTD(VezCtx *ctx, void *handle, const char *encName, const pdnlLid *encLid,
                               pdnlGlobal *nls, void *dtdHandle, const char *dtdName, uint32_t flags);
uint32_t VezBufferParseWithDTD(VezCtx *ctx, const void *bytes, size_t length, const char *encName,
                               const pdnlLid *encLid, pdnlGlobal *nls, const void *dtdBytes, size_t dtdLength,
                               const char *dtdName, uint32_t flags);
void     VezClean(VezCtx *ctx);
uint32_t VezTerminate(VezCtx *ctx);
VezNode *VezGetDocument(VezCtx *ctx);

// ---- URLs ---------------------------------------------------------------------
int  XmlUrlParse(const char *url, char *buffer, XmlUrlParts *parts);
int  XmlUrlParseIrl(const char *iri, char *buffer, XmlUrlParts *parts);
void XmlUrlSplit(char *text, XmlUrlParts *parts);
int  XmlUrlCompose(const XmlUrlParts *parts, char *buffer);
// Resolution of a relative reference against a base (the path buffer
// receives the merged path: base path, relative path and 3 bytes), dot
// segments removed in place, and a copy of parts into one 2048-byte buffer.
int  XmlUrlResolve(const XmlUrlParts *base, const XmlUrlParts *rel, XmlUrlParts *result, char *pathBuffer);
void XmlUrlSimplify(char *text);
int  XmlUrlCopy(XmlUrlParts *result, char *buffer, const XmlUrlParts *source);
// Percent-encoding: the text itself when nothing needs escaping, the
// buffer with the escaped text, NULL when the buffer is too small.
const char *XmlUrlEncode(const char *text, char *buffer, size_t size);
const char *XmlUrlDecode(char *text);
// Operating-system paths (2048-byte buffers): style 0 or 1 POSIX, 2 VMS,
// 3 Windows; NULL for another style, or a URL that is not a local file.
enum { XML_URL_PATH_DEFAULT = 0, XML_URL_PATH_POSIX = 1, XML_URL_PATH_VMS = 2, XML_URL_PATH_WINDOWS = 3 };
char *XmlUrlOsPath(const XmlUrlParts *parts, char *buffer, int style);
char *XmlUrlPath(const char *url, char *buffer, int style);
// The absolute request path ("/", path, "/", file) into a 2048-byte buffer.
void XmlUrlAbsPath(char *buffer, const XmlUrlParts *parts);
int  XmlUrlCat(char **cursor, size_t *left, const char *text);
// Base64 of a non-empty text; the output holds 4 * ((n + 2) / 3) + 1 bytes.
void XmlUrl64Encode(char *out, const char *text);

// ---- DOM: node access, creation, tree modification, attributes, character data, clone and import ----
// Strings are in the data encoding of the node's toolkit context (UTF-16
// units for UTF-16 data, bytes otherwise); offsets and lengths of
// character data count UTF-16 units in UTF-16 data and bytes otherwise.
// A NULL argument answers NULL or 0 unless said otherwise.

// Node access and navigation.
uint32_t  VezGetNodeType(const VezNode *node);
void     *VezGetNodeName(const VezNode *node);
void     *VezGetNodeQualifiedName(const VezNode *node);
void     *VezGetNodeNamespace(const VezNode *node);
void     *VezGetNodeLocal(const VezNode *node);
void     *VezGetNodePrefix(const VezNode *node);      // a new copy, without the colon
void     *VezGetNodeValue(const VezNode *node);
void     *VezGetTagName(const VezNode *node);
// The line of its source on which a parsed node began; 0 for a node the
// parse did not make.
uint32_t  VezGetNodeLine(const VezNode *node);
VezNode  *VezGetParentNode(const VezNode *node);
VezList  *VezGetChildNodes(const VezNode *node);
uint32_t  VezHasChildNodes(const VezNode *node);
VezNode  *VezGetFirstChild(const VezNode *node);
VezNode  *VezGetLastChild(const VezNode *node);
VezNode  *VezGetPreviousSibling(const VezNode *node);
VezNode  *VezGetNextSibling(const VezNode *node);
// The first element among node's children, and the next element after
// node among its siblings; with a name, the first such element of that tag
// name (ASCII, compared unit by unit in a UTF-16 document).  Null when
// there is none, and for a null node.
VezNode  *VezGetFirstElementChild(const VezNode *node, const char *name);
VezNode  *VezGetNextElementSibling(const VezNode *node, const char *name);
VezList  *VezGetAttributes(const VezNode *node);
uint32_t  VezHasAttributes(const VezNode *node);
VezNode  *VezGetOwnerDocument(const VezNode *node);
uint32_t  VezGetDocOrder(const VezNode *node);
void     *VezGetPITarget(const VezNode *node);
void     *VezGetPIData(const VezNode *node);
void     *VezGetDocTypePubID(const VezNode *node);
void     *VezGetDocTypeSysID(const VezNode *node);
void     *VezGetNotationPubID(const VezNode *node);
void     *VezGetNotationSysID(const VezNode *node);
void     *VezGetEntityPubID(const VezNode *node);
void     *VezGetEntitySysID(const VezNode *node);
void     *VezGetEntityNotation(const VezNode *node);
void     *VezGetDocTypeName(const VezNode *node);
VezList  *VezGetDocTypeEntities(const VezNode *node);
VezList  *VezGetDocTypeNotations(const VezNode *node);
VezNode  *VezGetContentModel(const VezNode *node, const void *elementName);
uint32_t  VezNumChildNodes(const VezList *list);
VezNode  *VezGetChildNode(const VezList *list, uint32_t index);
// Document-context accessors (VezGetDocument is with the parse driver).
VezNode  *VezGetDocumentElement(VezCtx *ctx);
VezNode  *VezGetDocType(VezCtx *ctx);
void     *VezGetImplementation(VezCtx *ctx);
// 1 when the last document's type declaration had an internal subset, in
// whatever encoding the document came.
uint32_t  VezHasInternalSubset(VezCtx *ctx);
uint32_t  VezIsStandalone(VezCtx *ctx);
uint32_t  VezIsUnicode(VezCtx *ctx);
uint32_t  VezIsSingleChar(VezCtx *ctx);
const char *VezGetEncoding(VezCtx *ctx);
TavMemCtx *VezGetTavMemCtx(VezCtx *ctx);
uint64_t  VezGetElementOffset(VezCtx *ctx);
// Context utilities (VezSetBufferSize is with the input source stack).
const char *VezVersion(void);
char     *VezSaveString(VezCtx *ctx, const char *s);
uint16_t *VezSaveString2(VezCtx *ctx, const uint16_t *s);
void      VezSetCtxOptimizedForXSL(VezCtx *ctx);
const char *VezLocation(VezCtx *ctx, int32_t *line, const char **name);
uint32_t  VezSetDocOrder(VezCtx *ctx, uint32_t first);
uint32_t  VezHasFeature(void *impl, const void *feature, const void *version);
VezList  *VezGetElementsByTagName(VezCtx *ctx, VezNode *element, const void *name);
VezList  *VezGetElementsByTagNameNS(VezCtx *ctx, VezNode *element, const void *uri, const void *local);
VezNode  *VezGetElementByID(VezCtx *ctx, const void *id);
void     *VezPrefixToURI(const VezNode *node, const void *prefix);

// Node and document creation: the new node, or NULL when refused.
VezNode  *VezCreateDocument(VezCtx *ctx);
VezNode  *VezCreateDocumentNS(VezCtx *ctx, const void *uri, const void *qname, VezNode *doctype);
VezNode  *VezCreateDocumentType(VezCtx *ctx, const void *qname, const void *pubId, const void *sysId);
VezNode  *VezCreateElement(VezCtx *ctx, const void *tag);
VezNode  *VezCreateElementNS(VezCtx *ctx, const void *uri, const void *qname);
VezNode  *VezCreateDocumentFragment(VezCtx *ctx);
VezNode  *VezCreateTextNode(VezCtx *ctx, const void *text);
VezNode  *VezCreateComment(VezCtx *ctx, const void *text);
VezNode  *VezCreateCDATASection(VezCtx *ctx, const void *text);
VezNode  *VezCreateProcessingInstruction(VezCtx *ctx, const void *target, const void *data);
VezNode  *VezCreateEntityReference(VezCtx *ctx, const void *name);
VezNode  *VezCreateAttribute(VezCtx *ctx, const void *qname, const void *value);
VezNode  *VezCreateAttributeNS(VezCtx *ctx, const void *uri, const void *qname, const void *value);

// Tree modification.  VezAppendChild: 0, 1 missing argument or a parent
// that holds no children, 6 pair not allowed (also a second document
// element, or a child that is the parent or one of its ancestors).  A
// refused call changes nothing (a fragment's children are all checked
// before any moves); the context's document element follows every call.
uint32_t  VezAppendChild(VezCtx *ctx, VezNode *parent, VezNode *child);
VezNode  *VezInsertBefore(VezCtx *ctx, VezNode *parent, VezNode *newChild, VezNode *refChild);
VezNode  *VezReplaceChild(VezCtx *ctx, VezNode *oldChild, VezNode *newChild);
VezNode  *VezRemoveChild(VezNode *child);
void      VezUpdateNodePfnsList(VezCtx *ctx, VezNode *element, VezNode *attr);
uint32_t  VezNodeValid(VezCtx *ctx, VezNode *element);
uint32_t  VezNodeMasterize(VezCtx *ctx, VezNode *node);
VezNode  *VezRenameNode(VezCtx *ctx, VezNode *node, const void *uri, const void *qname);

// Attributes and named node maps.  Removing an attribute declared
// #REQUIRED answers NULL and leaves it; one with a DTD default stays with
// the default value, no longer specified.  An attribute in another
// element's list is refused by the setters.
void     *VezGetAttribute(const VezNode *element, const void *name);
VezNode  *VezGetAttributeNode(const VezNode *element, const void *name);
void     *VezGetAttributeNS(const VezNode *element, const void *uri, const void *local);
VezNode  *VezGetAttributeNodeNS(const VezNode *element, const void *uri, const void *local);
uint32_t  VezHasAttribute(const VezNode *element, const void *name);
uint32_t  VezHasAttributeNS(const VezNode *element, const void *uri, const void *local);
VezNode  *VezSetAttribute(VezCtx *ctx, VezNode *element, const void *name, const void *value);
VezNode  *VezSetAttributeNS(VezCtx *ctx, VezNode *element, const void *uri, const void *qname, const void *value);
uint32_t  VezSetAttributeNode(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous);
uint32_t  VezSetAttributeNodeNS(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous);
VezNode  *VezRemoveAttribute(VezNode *element, const void *name);
VezNode  *VezRemoveAttributeNS(VezNode *element, const void *uri, const void *local);
VezNode  *VezRemoveAttributeNode(VezNode *element, VezNode *attr);
VezNode  *VezRemoveAttributeIndex(VezNode *element, uint32_t index);
void     *VezGetAttrName(const VezNode *attr);
void     *VezGetAttrValue(const VezNode *attr);
uint32_t  VezGetAttrSpecified(const VezNode *attr);
void      VezSetAttrValue(VezNode *attr, const void *value);
uint32_t  VezNodeMapLength(const VezList *map);
uint32_t  VezNumAttributes(const VezList *map);
VezNode  *VezGetNamedItem(const VezList *map, const void *name, uint32_t *index);
VezNode  *VezGetNamedItemNS(const VezList *map, const void *uri, const void *local, uint32_t *index);
uint32_t  VezSetNamedItem(VezCtx *ctx, VezList *map, VezNode *node, VezNode **previous);
uint32_t  VezSetNamedItemNS(VezCtx *ctx, VezList *map, VezNode *node, VezNode **previous);
VezNode  *VezRemoveNamedItem(VezList *map, const void *name);
VezNode  *VezRemoveNamedItemNS(VezList *map, const void *uri, const void *local);

// Character data, normalisation and text splitting.  The editing calls
// answer 0 when done, 1 for a missing argument, 13 for a node that is not
// text or CDATA, 23 for an offset past the end of the value or inside a
// UTF-8 character (nothing changes); a count past the end is cut there.
// VezSplitText splits DOM-wise: the node keeps the units before the
// offset, the new node after it takes the rest.
void     *VezGetCharData(const VezNode *node);
void      VezSetCharData(VezNode *node, const void *data);
uint32_t  VezGetCharLength(const VezNode *node);
void     *VezSubstringData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count);
uint32_t  VezAppendData(VezCtx *ctx, VezNode *node, const void *data);
uint32_t  VezAppendDataOld(VezCtx *ctx, VezNode *node, const void *data, void **old);
uint32_t  VezInsertData(VezCtx *ctx, VezNode *node, uint32_t offset, const void *data);
uint32_t  VezInsertDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, const void *data, void **old);
uint32_t  VezDeleteData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count);
uint32_t  VezDeleteDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, void **old);
uint32_t  VezReplaceData(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, const void *data);
uint32_t  VezReplaceDataOld(VezCtx *ctx, VezNode *node, uint32_t offset, uint32_t count, const void *data,
                            void **old);
void      VezSetNodeValue(VezNode *node, const void *value);
void      VezSetPIData(VezNode *node, const void *data);
void      VezNormalize(VezCtx *ctx, VezNode *element);
void      VezNormalizeUnicode(VezCtx *ctx, VezNode *element);
VezNode  *VezSplitText(VezCtx *ctx, VezNode *node, uint32_t offset);

// Clone and import.  VezImportUniqString grows the scratch buffer in the
// target's memory: it must be NULL or a buffer it gave out before.
VezNode  *VezCloneNode(VezCtx *ctx, VezNode *node, uint32_t deep);
uint32_t  VezImportNode(VezCtx *ctx, VezNode *node, uint32_t deep, VezNode **copy);
uint32_t  VezImportString(VezCtx *ctx, VezCtx *source, const void *s, void **out);
uint32_t  VezImportUniqString(VezCtx *ctx, VezCtx *source, const void *s, void **out, void **scratch,
                              size_t *scratchLen);

// ---- Serializer ----
// Writing a node and its subtree as XML text.  Every call takes its
// destination, the node, the indentation step (spaces per level, at most
// 8 count) and the starting level; the Enc forms, VezPrintUserStream and
// VezPrintTavStream also an output encoding name, a character-set handle
// (which wins over the name) and the print flags.  The result is the
// number of bytes delivered, 0 for a NULL destination or node, and 0 when
// a node could not be written as well-formed XML in the output encoding
// or a write to the destination failed (the message is issued through
// VezErrMsg).  A buffer too small is not a failure: the output is cut and
// the count of what fits returned.
// VEZ_PRINT_SPECIFIED leaves out the attributes not specified: the
// defaults a DTD declares or a schema pass filled in.
enum : uint32_t { VEZ_PRINT_XMLDECL = 0x1, VEZ_PRINT_BOM = 0x2, VEZ_PRINT_PRUNE = 0x4, VEZ_PRINT_SPECIFIED = 0x8 };
// The caller's output stream: its own data, and the write function called
// with (the record, the byte count, the bytes, the address of a count it
// may set to what it took, 0); 0 on success.
struct VezOutStream;
typedef int (*VezOutWriteF)(VezOutStream *stream, size_t count, const void *bytes, size_t *written, int unused);
struct VezOutStream {
    void        *data;
    VezOutWriteF write;
};
// The caller's stream for the result of a transformation: open (called
// once before the first write, with (the record, 0)), write (the record,
// the byte count, the bytes, the address of a count it may set to what it
// took, 0; NULL: nothing is ever written), close (the record, 0; may be
// NULL) and the caller's own data.  Each returns 0 on success, else the
// error number the run ends with.
struct VezOutputCallbacks;
typedef int32_t (*VezOutputOpenF)(VezOutputCallbacks *stream, int unused);
typedef int32_t (*VezOutputWriteF)(VezOutputCallbacks *stream, uint64_t count, const void *bytes, size_t *written,
                                   int unused);
typedef int32_t (*VezOutputCloseF)(VezOutputCallbacks *stream, int unused);
struct VezOutputCallbacks {
    VezOutputOpenF  open;
    VezOutputWriteF write;
    VezOutputCloseF close;
    void           *data;
};
// Output state of one print call, zero-filled by whoever prepares it.  The
// destination is the first of: cursor (a buffer of space + 2 bytes: the
// two terminating zero bytes follow the output), file, userStream,
// tavStream; with none the bytes are only counted.
struct VezPrintState {
    VezCtx        *ctx;          // context of the node being printed
    uint32_t       flags;        // VEZ_PRINT_*
    const pdnlLid *outLid;       // output character set when output is converted
    pdnlLid        lidRoom;      // the handle when the encoding is given by name
    VezOutStream  *userStream;
    TavStream     *tavStream;
    FILE          *file;
    uint8_t       *cursor;       // next free byte of the caller buffer
    uint64_t       space;        // bytes still free there
    uint32_t       overflow;     // a write did not fit; later writes are skipped
    uint64_t       total;        // bytes delivered so far
    uint8_t       *conv;         // conversion buffer (document memory), freed at the end
    uint64_t       convSize;
    const void    *eol;          // replaces the newline after most constructs, or NULL
    // Set by the serializer itself.
    uint32_t       err;          // first refusal or write failure (message number), 0 none
    uint8_t        ended;        // a write failed: the rest is neither walked nor written
    uint8_t        ready;        // the fields below are set
    uint8_t        u16;          // data are UTF-16 units
    uint8_t        dataKind;     // 0 UTF-16, 1 single-byte, 2 ASCII-based multi-byte, 3 other
    uint8_t        utf8Data;     // the data encoding is UTF-8
    uint32_t       dataSet;      // set numbers of the data and of the output
    uint32_t       outSet;
    uint8_t        unicodeOut;   // output is UTF-16
    uint8_t        asciiOut;     // ASCII literals go out unchanged
    uint16_t       code[16];     // the data encoding's codes of the special characters
    uint8_t        esc[4][256];  // by escaping mode, the escape of each byte (unit below 256), 0 none
    uint8_t       *gather;       // file and stream output: bytes not yet handed on (document memory)
    size_t         gathered;
    uint8_t        kwUnits[128]; // by keyword, its length in units plus 1 once measured (0: not yet)
};
uint64_t VezPrintStream(FILE *fp, VezNode *node, uint32_t step, uint32_t level);
uint64_t VezPrintStreamEnc(FILE *fp, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                           const pdnlLid *lid, uint32_t flags);
uint64_t VezPrintBuffer(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level);
uint64_t VezPrintBufferEnc(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level,
                           const char *encName, const pdnlLid *lid, uint32_t flags);
uint64_t VezPrintSize(VezNode *node, uint32_t step, uint32_t level);
uint64_t VezPrintSizeEnc(VezNode *node, uint32_t step, uint32_t level, const char *encName, const pdnlLid *lid,
                         uint32_t flags);
uint64_t VezPrintUserStream(VezOutStream *stream, VezNode *node, uint32_t step, uint32_t level,
                            const char *encName, const pdnlLid *lid, uint32_t flags);
// The stream is opened (mode 0) first and left open; 0 when it cannot be.
uint64_t VezPrintTavStream(TavStream *stream, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                           const pdnlLid *lid, uint32_t flags);
// The common core over a state whose destination the caller set; the
// count delivered (st->overflow and st->err tell what went wrong).
uint64_t VezPrintEnc(VezPrintState *st, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                     const pdnlLid *lid, uint32_t flags);
// Display names of node types 1 to 22 (low 8 bits) and attribute types 0
// to 9, "UNKNOWN" otherwise.
const char *vxpdntype(uint32_t type);
const char *vxpdeatype(uint32_t type);

// ---- Context operations, legacy interface ----
// Unified interface.  Property lists are (name, value) pairs ended by a
// NULL name; the tables below give the names.  err receives 0 or the
// message number.
extern const XmlPropDesc vek_io_props[];
extern const XmlPropDesc vek_load_props[];
extern const XmlPropDesc vek_save_props[];
// Loads a document from one source; the document node, or NULL.
VezNode *XmlLoadDom(XmlCtx *ctx, uint32_t *err, ...);
// Writes node to one target (or only measures it); the byte count, 0 on
// failure.
size_t   XmlSaveDom(XmlCtx *ctx, uint32_t *err, VezNode *node, ...);
// Parses one source through the SAX callbacks; the error number.
uint32_t XmlLoadSax(XmlCtx *ctx, const VezSaxCallbacks *sax, void *saxCtx, ...);
uint32_t XmlLoadSaxVA(XmlCtx *ctx, const VezSaxCallbacks *sax, void *saxCtx, va_list ap);
// The operations of vekcb.  VekLoad's mode is 0 (DOM).
VezNode *VekLoad(XmlCtx *ctx, uint32_t *err, uint32_t mode, const VezSaxCallbacks *sax, void *saxCtx, va_list ap);
VezNode *VekLoadDomVA(XmlCtx *ctx, uint32_t *err, va_list ap);
size_t   VekSaveDomVA(XmlCtx *ctx, uint32_t *err, VezNode *node, va_list ap);
int      VekHasFeature(XmlCtx *ctx, const void *feature, const void *version);
VezNode *VekCreateDTD(XmlCtx *ctx, const void *name, const void *pubId, const void *sysId, uint32_t *err);
VezNode *VekCreateDoc(XmlCtx *ctx, const void *uri, const void *qname, VezNode *dtd, uint32_t *err);
void     VekFreeDoc(XmlCtx *ctx, VezNode *doc);
// The document context of a pull parser (load properties only), and the
// opening of its next input (one source property with its value, the
// length for a buffer, an encoding name or NULL).
VezCtx  *VekEvCreateCtx(XmlCtx *ctx, uint32_t *err, va_list ap);
uint32_t VekEvLoadPPDoc(XmlCtx *ctx, VezCtx *doc, const char *name, const void *value, size_t length,
                        const char *encoding);

// XPath services used by the legacy interface.
typedef struct VezXPathCtx VezXPathCtx;
typedef struct VezXPathExpr VezXPathExpr;
enum VezXPathObjectType : uint32_t { XPOBJ_BOOLEAN = 0, XPOBJ_NUMBER = 1, XPOBJ_STRING = 2, XPOBJ_NODESET = 3,
                                     XPOBJ_FRAGMENT = 4 };
struct VezNodeSetElem { VezNode *node; VezNodeSetElem *prev; VezNodeSetElem *next; };
struct VezNodeSet { VezNodeSetElem *first; VezNodeSetElem *last; uint32_t count; };
struct VezXPathFragment { VezNode *node; int32_t refs; };
struct VezXPathObject {
    uint32_t type;                   // VezXPathObjectType
    union {
        int32_t           boolean;
        double            number;
        void             *string;
        VezNodeSet       *nodeSet;
        VezXPathFragment *fragment;
    } value;
};
VezXPathCtx    *VezMakeXPathCtx(VezCtx *ctx, VezNode *stylesheet, VezNode *node, const void *baseUri,
                                uint32_t count, VezNode **nodes);
void            VezFreeXPathCtx(VezXPathCtx *xp);
VezXPathExpr   *VezParseXPathExpr(VezXPathCtx *xp, const void *expr, uint32_t *err);
VezXPathObject *VezEvalXPathExpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err);

// XSLT services used by the legacy interface.
typedef struct VezXslCtx VezXslCtx;
uint32_t   VezProcessXSL(VezCtx *xml, VezCtx *xsl, VezCtx *result, VezNode **fragment);
uint32_t   VezProcessXSLEx(VezCtx *xml, VezCtx *xsl, VezCtx *result, uint32_t count, const void **names,
                           const void **values, const void *baseUri, VezNode **fragment);
VezXslCtx *VezXSLInitializeCtx(uint32_t *err, VezCtx *xsl, const void *baseUri);
uint32_t   VezXSLTerminateCtx(VezXslCtx *x);
const void *VezXSLGetBaseURI(VezXslCtx *x);
VezCtx    *VezXSLGetXSLCtx(VezXslCtx *x);
uint32_t   VezXSLSetTextVar(VezXslCtx *x, const void *name, const void *value);
const void *VezXSLGetTextVar(VezXslCtx *x, const void *name);
uint32_t   VezXSLResetAllVars(VezXslCtx *x);
uint32_t   VezXSLSetOutputMethod(VezXslCtx *x, uint32_t method);
uint32_t   VezXSLSetOutputEncoding(VezXslCtx *x, const char *encoding);
uint32_t   VezXSLSetOutputDOMCtx(VezXslCtx *x, VezCtx *result);
VezCtx    *VezXSLGetOutputDOMCtx(VezXslCtx *x);
uint32_t   VezXSLSetOutputStream(VezXslCtx *x, VezOutputCallbacks *stream);
uint32_t   VezXSLSetOutputTavStream(VezXslCtx *x, TavStream *stream);
VezOutputCallbacks *VezXSLGetOutputStream(VezXslCtx *x);
TavStream *VezXSLGetOutputTavStream(VezXslCtx *x);
uint32_t   VezXSLSetOutputSAX(VezXslCtx *x, const VezSaxCallbacks *sax);
uint32_t   VezXSLSetOutputSAXCtx(VezXslCtx *x, void *saxCtx);
const VezSaxCallbacks *VezXSLGetOutputSAX(VezXslCtx *x);
uint32_t   VezXSLProcessXML(VezXslCtx *x, VezCtx *source, uint32_t normalize);
uint32_t   VezXSLProcessXMLDocFrag(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t normalize);
// Runs the compiled stylesheet of x over source and hands the serialized
// result, as the stylesheet's xsl:output asks, to write(arg, bytes, count)
// while it is made, in pieces of at most a few kilobytes.  A non-zero
// answer of write ends the run with that number.  The output target set
// before is restored.  0, or the error number.
typedef int (*VezXslWriteF)(void *arg, const void *bytes, size_t count);
uint32_t   VezXSLTransformTo(VezXslCtx *x, VezCtx *source, VezXslWriteF write, void *arg);
VezNode   *VezXSLGetResultDocFragment(VezXslCtx *x);

// XML Schema services used by the server's XML utilities.  DezValidate
// checks a document against the context's built-in schemas alone and never
// loads what its xsi: hints name; the three-argument form is the full
// entry, which follows hints only in a context made to (DEZ_INIT_HINTS).
typedef struct DezCtx DezCtx;
DezCtx  *DezInitialize(VezCtx *ctx, uint32_t *err);
uint32_t DezValidate(DezCtx *sc, VezNode *element);
uint32_t DezValidate(DezCtx *sc, VezNode *node, const char *schemaLocation);
// Puts into the element's tree the default and fixed values of the
// context's built-in schemas that a validation of it would insert, and
// checks nothing: for a document validated later.  0, or the error number
// when the element has no declaration or the schemas cannot be used.
uint32_t DezFillDefaults(DezCtx *sc, VezNode *element);
void     DezTerminate(DezCtx *sc);

// Input callbacks of an access kind (the same types as the input source
// stack's) and the document-context settings the server's XML utilities
// make: VezAccess installs the callbacks for kinds 0 to 7 (268 for
// another kind, 269 when one is missing); VezSetBufferSize sets the
// input buffer size (at least 64).
typedef int (*VezAccessOpenF)(void *ctx, const char *url, XmlUrlParts *parts, uint64_t *length, void **handle);
typedef int (*VezAccessReadF)(void *ctx, const char *url, void **handle, uint8_t *buf, size_t size,
                              int64_t *count, int *eoi);
typedef int (*VezAccessCloseF)(void *ctx, void **handle);
uint32_t VezAccess(VezCtx *ctx, int32_t kind, VezAccessOpenF open, VezAccessCloseF close, VezAccessReadF read);
uint32_t VezSetBufferSize(VezCtx *ctx, uint64_t size);

// Legacy lower-case interface: the calls of the toolkit's first release,
// each forwarding to the Vez call of the same operation.
uint32_t xmlaccess(VezCtx *ctx, int32_t kind, VezAccessOpenF open, VezAccessCloseF close, VezAccessReadF read);
VezCtx  *xmlinit(uint32_t *err, const char *encoding, XmlErrHandler handler, void *hctx, const VezSaxCallbacks *sax,
                 void *saxCtx, const VezMemCallbacks *mem, void *memCtx, const char *lang);
VezCtx  *xmlinitenc(uint32_t *err, const char *encoding, const char *dataEncoding, XmlErrHandler handler,
                    void *hctx, const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                    const char *lang);
uint32_t xmlterm(VezCtx *ctx);
void     xmlclean(VezCtx *ctx);
uint32_t xmlparse(VezCtx *ctx, const char *uri, const char *encoding, uint32_t flags);
uint32_t xmlparsebuf(VezCtx *ctx, const void *buffer, size_t length, const char *encoding, uint32_t flags);
uint32_t xmlparsefile(VezCtx *ctx, const char *path, const char *encoding, uint32_t flags);
uint32_t xmlparsestream(VezCtx *ctx, void *handle, const char *encoding, uint32_t flags);
uint32_t xmlparsetavstream(VezCtx *ctx, TavStream *stream, const char *encoding, uint32_t flags);
uint32_t xmlparsedtd(VezCtx *ctx, const char *uri, const char *name, const char *encoding, uint32_t flags);
VezNode *getDocument(VezCtx *ctx);
uint32_t isStandalone(VezCtx *ctx);
uint32_t isSingleChar(VezCtx *ctx);
const char *getEncoding(VezCtx *ctx);
uint32_t isUnicode(VezCtx *ctx);
char    *saveString(VezCtx *ctx, const char *s);
uint16_t *saveString2(VezCtx *ctx, const uint16_t *s);
uint64_t printStream(FILE *fp, VezNode *node, uint32_t step, uint32_t level);
uint64_t printBuffer(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level);
uint64_t printSize(VezNode *node, uint32_t step, uint32_t level);
uint64_t printStreamEnc(FILE *fp, VezNode *node, uint32_t step, uint32_t level, const char *encoding,
                        uint32_t flags);
uint64_t printTavStream(TavStream *stream, VezNode *node, uint32_t step, uint32_t level, const char *encoding,
                        uint32_t flags);
uint64_t printBufferEnc(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level,
                        const char *encoding, uint32_t flags);
uint64_t printSizeEnc(VezNode *node, uint32_t step, uint32_t level, const char *encoding, uint32_t flags);
void     printCallback(void);
uint32_t printCallbackEnc(void);
uint32_t setDocOrder(VezCtx *ctx, uint32_t first);
uint32_t getDocOrder(const VezNode *node);
void    *getNodeName(const VezNode *node);
void    *getNodeQualifiedName(const VezNode *node);
void    *getNodeNamespace(const VezNode *node);
void    *getNodePrefix(const VezNode *node);
void    *getNodeLocal(const VezNode *node);
void    *getNodeValue(const VezNode *node);
void     setNodeValue(VezNode *node, const void *value);
uint32_t getNodeType(const VezNode *node);
VezNode *getParentNode(const VezNode *node);
VezList *getChildNodes(const VezNode *node);
VezNode *getFirstChild(const VezNode *node);
VezNode *getLastChild(const VezNode *node);
VezNode *getPreviousSibling(const VezNode *node);
VezNode *getNextSibling(const VezNode *node);
uint32_t hasAttributes(const VezNode *node);
uint32_t numAttributes(const VezList *map);
VezList *getAttributes(const VezNode *node);
VezNode *getOwnerDocument(const VezNode *node);
VezNode *insertBefore(VezCtx *ctx, VezNode *parent, VezNode *newChild, VezNode *refChild);
VezNode *replaceChild(VezCtx *ctx, VezNode *oldChild, VezNode *newChild);
VezNode *removeChild(VezNode *child);
VezNode *appendChild(VezCtx *ctx, VezNode *parent, VezNode *child);
uint32_t hasChildNodes(const VezNode *node);
uint32_t numChildNodes(const VezList *list);
VezNode *cloneNode(VezCtx *ctx, VezNode *node, uint32_t deep);
void    *prefixToURI(const VezNode *node, const void *prefix);
void    *getAttrName(const VezNode *attr);
uint32_t getAttrSpecified(const VezNode *attr);
void    *getAttrValue(const VezNode *attr);
void     setAttrValue(VezNode *attr, const void *value);
void    *getAttrQualifiedName(const VezNode *attr);
void    *getAttrNamespace(const VezNode *attr);
void    *getAttrPrefix(const VezNode *attr);
void    *getAttrLocal(const VezNode *attr);
VezNode *getAttributeIndex(const VezList *map, uint32_t index);
uint32_t nodeValid(VezCtx *ctx, VezNode *element);
void    *getTagName(const VezNode *node);
void    *getAttribute(const VezNode *element, const void *name);
VezNode *setAttribute(VezCtx *ctx, VezNode *element, const void *name, const void *value);
VezNode *removeAttribute(VezNode *element, const void *name);
VezNode *getAttributeNode(const VezNode *element, const void *name);
uint32_t setAttributeNode(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous);
VezNode *removeAttributeNode(VezNode *element, VezNode *attr);
void     normalize(VezCtx *ctx, VezNode *element);
void     freeElements(VezCtx *ctx, VezList *list);
void     freeNode(VezNode *node);
int      xmlwhere(VezCtx *ctx, uint32_t *line, const char **path, uint32_t count);
const char *xmlLocation(VezCtx *ctx, int32_t *line, const char **path);
VezXslCtx *xslinit(uint32_t *err, VezCtx *xsl, const void *baseUri);
uint32_t   xslprocess(VezCtx *xml, VezCtx *xsl, VezCtx *result, VezNode **fragment);
uint32_t   xslprocessex(VezCtx *xml, VezCtx *xsl, VezCtx *result, uint32_t count, const void **names,
                        const void **values, const void *baseUri, VezNode **fragment);
const void *xslgetbaseuri(VezXslCtx *x);
VezCtx    *xslgetxslctx(VezXslCtx *x);
uint32_t   xslsettextparam(VezXslCtx *x, const void *name, const void *value);
const void *xslgettextparam(VezXslCtx *x, const void *name);
uint32_t   xslresetallparams(VezXslCtx *x);
uint32_t   xslsetoutputmethod(VezXslCtx *x, uint32_t method);
uint32_t   xslsetoutputencoding(VezXslCtx *x, const char *encoding);
uint32_t   xslsetoutputdomctx(VezXslCtx *x, VezCtx *result);
VezCtx    *xslgetoutputdomctx(VezXslCtx *x);
uint32_t   xslsetoutputstream(VezXslCtx *x, VezOutputCallbacks *stream);
uint32_t   xslsetoutputtavstream(VezXslCtx *x, TavStream *stream);
VezOutputCallbacks *xslgetoutputstream(VezXslCtx *x);
TavStream *xslgetoutputtavstream(VezXslCtx *x);
uint32_t   xslsetoutputsax(VezXslCtx *x, const VezSaxCallbacks *sax);
uint32_t   xslsetoutputsaxctx(VezXslCtx *x, void *saxCtx);
const VezSaxCallbacks *xslgetoutputsax(VezXslCtx *x);
uint32_t   xslprocessxml(VezXslCtx *x, VezCtx *source, uint32_t normalize);
uint32_t   xslprocessxmldocfrag(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t normalize);
VezNode   *xslgetresultdocfrag(VezXslCtx *x);
uint32_t   xslterm(VezXslCtx *x);
VezXPathCtx    *xpmakexpathctx(VezCtx *ctx, VezNode *stylesheet, VezNode *node, const void *baseUri,
                               uint32_t count, VezNode **nodes);
void            xpfreexpathctx(VezXPathCtx *xp);
VezXPathExpr   *xpparsexpathexpr(VezXPathCtx *xp, const void *expr, uint32_t *err);
VezXPathObject *xpevalxpathexpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err);
uint32_t          xpgetxpobjtyp(const VezXPathObject *obj);
int32_t           xpgetbooleanval(const VezXPathObject *obj);
double            xpgetnumval(const VezXPathObject *obj);
void             *xpgetstrval(const VezXPathObject *obj);
VezNodeSet       *xpgetnsetval(const VezXPathObject *obj);
VezNode          *xpgetrtfragval(const VezXPathObject *obj);
VezNodeSetElem   *xpgetfirstnsetelem(const VezNodeSet *set);
VezNodeSetElem   *xpgetnextnsetelem(const VezNodeSetElem *elem);
VezNode          *xpgetnsetelemnode(const VezNodeSetElem *elem);

// ---- URL contexts, connections, HTTP and FTP access ----
// Results are 0 or a number of the URL layer: 1 missing argument, 2 bad
// context or connection, 3 URL does not parse, 4 no host, 6 access kind
// out of range, 7 not open, 8 charset value too long, 9 proxy settings
// unusable, 10 HTTP URL not absolute, 12 out of memory, 13 buffer size
// below 64, 14 relative URL cannot be resolved or composed, 15 unknown or
// misplaced property (or a header without ":"), 16 and 17 IRI without
// parts, 19 no URL given, 20 both URL and IRI forms given, 21 HTTP request
// longer than 4096 bytes, 22 no HTTP socket, 100 socket layer cannot
// start, 101 cannot connect, 102 send failed, 103 receive failed (or the
// peer went silent past the read time-out, or closed before the announced
// length), 200 file cannot be opened, 201 file read failed, 300 bad or
// incomplete HTTP response, 302 too many redirects, 303 informational
// response, 304 client error, 305 server error, 306 not found, 307
// unterminated quoted charset, 308 more than 16 headers, 400 FTP login
// refused, 401 no FTP greeting, 402 FTP error reply.
// Property lists are (name, value) pairs ended by a NULL name; integer
// values are passed as uintptr_t (or size_t).
enum XmlUrlError : uint32_t {
    XMLURL_OK = 0, XMLURL_NULL_ARG = 1, XMLURL_BAD_CTX = 2, XMLURL_BAD_URL = 3, XMLURL_NO_HOST = 4,
    XMLURL_BAD_KIND = 6, XMLURL_NOT_OPEN = 7, XMLURL_CHARSET_LONG = 8, XMLURL_BAD_PROXY = 9,
    XMLURL_NOT_ABSOLUTE = 10, XMLURL_NO_MEMORY = 12, XMLURL_SMALL_BUFFER = 13, XMLURL_NO_RESOLVE = 14,
    XMLURL_BAD_PROPERTY = 15, XMLURL_IRI_NLS = 16, XMLURL_IRI_UTF8 = 17, XMLURL_NO_URL = 19,
    XMLURL_BOTH_FORMS = 20, XMLURL_REQUEST_LONG = 21, XMLURL_NO_SOCKET = 22, XMLURL_SOCKET_INIT = 100,
    XMLURL_CONNECT = 101, XMLURL_SEND = 102, XMLURL_RECEIVE = 103, XMLURL_FILE_OPEN = 200,
    XMLURL_FILE_READ = 201, XMLURL_HTTP_BAD = 300, XMLURL_HTTP_REDIRECTS = 302, XMLURL_HTTP_INFO = 303,
    XMLURL_HTTP_CLIENT = 304, XMLURL_HTTP_SERVER = 305, XMLURL_HTTP_NOT_FOUND = 306,
    XMLURL_HTTP_QUOTE = 307, XMLURL_TOO_MANY_HEADERS = 308, XMLURL_FTP_LOGIN = 400,
    XMLURL_FTP_GREETING = 401, XMLURL_FTP_REPLY = 402
};
typedef struct XmlUrlCon XmlUrlCon;
// Compatibility callbacks of an access kind (XmlUrlSetCallback): open
// receives the composed URL text and the parts; read fills *data (set to
// the stream's buffer, *length its size on entry) or points it elsewhere.
typedef int (*XmlUrlCbOpenF)(void *cctx, const char *url, XmlUrlParts *parts, uint64_t *length, void **handle,
                             XmlUrlCtx *uc);
typedef int (*XmlUrlCbReadF)(void *cctx, void **handle, uint8_t **data, uint64_t *length, int *eoi);
typedef int (*XmlUrlCbCloseF)(void *cctx, void **handle);
// A POST body function: sends the body itself with XmlUrlFlushCon and
// answers 0 for failure.
typedef int (*XmlUrlBodyF)(XmlUrlCon *con, void *bctx, uint8_t *buffer, uint64_t size);
struct XmlUrlCallbacks { void *cctx; XmlUrlCbOpenF open; XmlUrlCbCloseF close; XmlUrlCbReadF read; };

// Context properties: nls_global_area, debug_level, http_max_redirects,
// mem_context, open_timeout, read_timeout (milliseconds; 0 for 30 s),
// http_proxy, http_no_proxy (NULL: the environment's http_proxy and
// no_proxy), ftp_anonymous_password.
XmlUrlCtx *XmlUrlInitCon(uint32_t *err, ...);
XmlUrlCtx *XmlUrlInitConVA(uint32_t *err, va_list ap);
// Connection properties: url/uri, irl/iri, parts, base_url/base_uri,
// base_irl/base_iri, base_parts, buffer, buffer_size, charset, mime_type,
// debug_level, http_header.  Open properties: post_body, post_body_len,
// post_body_func, post_body_func_ctx.
XmlUrlCon *XmlUrlMakeCon(XmlUrlCtx *uc, uint32_t *err, ...);
XmlUrlCon *XmlUrlMakeConVA(XmlUrlCtx *uc, uint32_t *err, va_list ap);
uint32_t   XmlUrlOpenCon(XmlUrlCon *con, ...);
uint32_t   XmlUrlOpenConVA(XmlUrlCon *con, va_list ap);
uint32_t   XmlUrlReadCon(XmlUrlCon *con, uint8_t **data, uint64_t *length, int *eoi);
uint32_t   XmlUrlCloseCon(XmlUrlCon *con);
uint32_t   XmlUrlTermCon(XmlUrlCon *con);
int        XmlUrlComposeCon(XmlUrlCon *con, char *buffer);
uint8_t   *XmlUrlBufferCon(XmlUrlCon *con, uint64_t *size);
int32_t   *XmlUrlHandleCon(XmlUrlCon *con);
uint32_t   XmlUrlErrorCon(XmlUrlCon *con);
const char *XmlUrlErrMsgCon(XmlUrlCon *con);
// The charset named by the HTTP response ("" when none).
const char *XmlUrlCharsetCon(XmlUrlCon *con);
TavStream *XmlUrlGetStreamCon(XmlUrlCon *con, uint32_t kind, XmlUrlParts *parts);
uint32_t   XmlUrlSetStreamCon(XmlUrlCon *con, uint32_t kind, TavStream *stream);
bool       XmlUrlIsDefault(XmlUrlCtx *uc, XmlUrlCon *con, uint32_t kind);
uint32_t   XmlUrlSetCallback(XmlUrlCtx *uc, uint32_t kind, void *cctx, XmlUrlCbOpenF open, XmlUrlCbCloseF close,
                             XmlUrlCbReadF read);
XmlUrlCallbacks *XmlUrlGetCallback(XmlUrlCtx *uc, uint32_t kind);
uint32_t   XmlUrlOpen(XmlUrlCtx *uc, const char *url, XmlUrlParts *parts, uint8_t *buffer, uint64_t size);
uint32_t   XmlUrlOpeniri(XmlUrlCtx *uc, const char *iri, XmlUrlParts *parts, uint8_t *buffer, uint64_t size);
uint32_t   XmlUrlRead(XmlUrlCtx *uc, uint8_t **data, uint64_t *length, int *eoi);
uint32_t   XmlUrlClose(XmlUrlCtx *uc);
const char *XmlUrlError(XmlUrlCtx *uc);
uint32_t   XmlUrlHeaderCon(XmlUrlCon *con, const char *header);
uint32_t   XmlUrlFlushCon(XmlUrlCon *con, uint64_t length);
// Proxy settings (at context creation): a value, or NULL for the
// environment variable; 1 on success, 0 when the value is unusable.
int        XmlUrlHttpProxy(XmlUrlCtx *uc, const char *value);
int        XmlUrlHttpNoProxy(XmlUrlCtx *uc, const char *value);
// Whether a request to host and port goes through the proxy (1) or
// directly (0).
int        XmlUrlUseProxy(const XmlUrlCtx *uc, const char *host, uint16_t port);

// ---- Pull parser interface ----
// A pull-parser context is made on a toolkit context, loaded with a
// document, and then asked for one event after the other; the data of the
// current event are read through the 73 accessors of its event table.
// Event contexts can be layered: a caller's context with its own table
// stands in front of another one, and the dispatch calls take each
// accessor from the first layer, front to back, whose table fills it.
// Texts are in the toolkit context's data encoding; lengths count bytes
// (two per unit for UTF-16 data) without the terminator.
typedef struct XmlEvCtx XmlEvCtx;
// Mode flags of an event context.
enum : uint32_t {
    XML_EVMODE_EXPAND = 0x1,       // entity references are expanded
    XML_EVMODE_ATTR_EVENTS = 0x2,  // attributes come as events of their own
    XML_EVMODE_PULL = 0x4,
    XML_EVMODE_ZNAMES = 0x8        // names are delivered zero-terminated
};
// The caller's id callback (load property get_id_callback): kind 0 asks
// for the id of a namespace URI, kind 1 for the id of a local name within
// the URI of uriId; isAttr 1 for attributes, 0 for elements.
typedef uint32_t (*XmlEvGetIdF)(void *docCtx, uint32_t kind, const void *text, uint32_t length, uint32_t uriId,
                                uint32_t isAttr);
// The caller's misuse callback (load property error_callback): called when
// an accessor does not fit the current event.
typedef void (*XmlEvErrorF)(XmlCtx *ctx, XmlEvCtx *evctx, int32_t event);

// The accessor table, slot by slot (call id = slot + 1).  Every accessor
// takes the callback context of its layer first.
#define XMLEV_SLOTS(X)                                                                                          \
    X(0, GetVersion, const void *, (void *c))                                                                   \
    X(1, IsEncodingSpecified, int, (void *c))                                                                   \
    X(2, IsStandalone, int, (void *c))                                                                          \
    X(3, Next, int32_t, (void *c))                                                                              \
    X(4, NextTag, int32_t, (void *c))                                                                           \
    X(5, SkipAttrs, int32_t, (void *c))                                                                         \
    X(6, GetEncoding, const void *, (void *c))                                                                  \
    X(7, GetName0, const void *, (void *c))                                                                     \
    X(8, GetName, const void *, (void *c, uint32_t *len))                                                      \
    X(9, GetLocalName0, const void *, (void *c))                                                                \
    X(10, GetLocalName, const void *, (void *c, uint32_t *len))                                                \
    X(11, GetURI0, const void *, (void *c))                                                                     \
    X(12, GetURI, const void *, (void *c, uint32_t *len))                                                      \
    X(13, GetPrefix0, const void *, (void *c))                                                                  \
    X(14, GetPrefix, const void *, (void *c, uint32_t *len))                                                   \
    X(15, GetStartPos, uint32_t, (void *c))                                                                     \
    X(16, GetEndPos, uint32_t, (void *c))                                                                       \
    X(17, GetAttrCount, uint32_t, (void *c))                                                                    \
    X(18, IsNamespaceAttr, int, (void *c, uint32_t index))                                                      \
    X(19, GetAttrName0, const void *, (void *c, uint32_t index))                                                \
    X(20, GetAttrName, const void *, (void *c, uint32_t index, uint32_t *len))                                 \
    X(21, GetAttrLocalName0, const void *, (void *c, uint32_t index))                                           \
    X(22, GetAttrLocalName, const void *, (void *c, uint32_t index, uint32_t *len))                            \
    X(23, GetAttrURI0, const void *, (void *c, uint32_t index))                                                 \
    X(24, GetAttrURI, const void *, (void *c, uint32_t index, uint32_t *len))                                  \
    X(25, GetAttrPrefix0, const void *, (void *c, uint32_t index))                                              \
    X(26, GetAttrPrefix, const void *, (void *c, uint32_t index, uint32_t *len))                               \
    X(27, GetAttrValue0, const void *, (void *c, uint32_t index))                                               \
    X(28, GetAttrValue, const void *, (void *c, uint32_t index, uint32_t *len))                                \
    X(29, GetText0, const void *, (void *c))                                                                    \
    X(30, GetText, const void *, (void *c, uint32_t *len))                                                     \
    X(31, GetPIData0, const void *, (void *c))                                                                  \
    X(32, GetPIData, const void *, (void *c, uint32_t *len))                                                   \
    X(33, GetPITarget0, const void *, (void *c))                                                                \
    X(34, GetPITarget, const void *, (void *c, uint32_t *len))                                                 \
    X(35, GetAttrDeclCount, uint32_t, (void *c))                                                                \
    X(36, GetAttrDeclElName0, const void *, (void *c))                                                          \
    X(37, GetAttrDeclElName, const void *, (void *c, uint32_t *len))                                           \
    X(38, GetAttrDeclName0, const void *, (void *c, uint32_t index))                                            \
    X(39, GetAttrDeclName, const void *, (void *c, uint32_t index, uint32_t *len))                             \
    X(40, GetAttrDeclLocalName0, const void *, (void *c, uint32_t index))                                       \
    X(41, GetAttrDeclLocalName, const void *, (void *c, uint32_t index, uint32_t *len))                        \
    X(42, GetAttrDeclPrefix0, const void *, (void *c, uint32_t index))                                          \
    X(43, GetAttrDeclPrefix, const void *, (void *c, uint32_t index, uint32_t *len))                           \
    X(44, GetAttrDeclBody0, const void *, (void *c, uint32_t index))                                            \
    X(45, GetAttrDeclBody, const void *, (void *c, uint32_t index, uint32_t *len))                             \
    X(46, GetElDeclContent0, const void *, (void *c))                                                           \
    X(47, GetElDeclContent, const void *, (void *c, uint32_t *len))                                            \
    X(48, GetPEIsGen, int, (void *c))                                                                           \
    X(49, GetPERepl0, const void *, (void *c))                                                                  \
    X(50, GetPERepl, const void *, (void *c, uint32_t *len))                                                   \
    X(51, GetPubId0, const void *, (void *c))                                                                   \
    X(52, GetPubId, const void *, (void *c, uint32_t *len))                                                    \
    X(53, GetSysId0, const void *, (void *c))                                                                   \
    X(54, GetSysId, const void *, (void *c, uint32_t *len))                                                    \
    X(55, GetUENdata0, const void *, (void *c))                                                                 \
    X(56, GetUENdata, const void *, (void *c, uint32_t *len))                                                  \
    X(57, GetTagID, uint32_t, (void *c))                                                                        \
    X(58, GetAttrID, uint32_t, (void *c, uint32_t index))                                                       \
    X(59, GetTagUriID, uint32_t, (void *c))                                                                     \
    X(60, GetAttrUriID, uint32_t, (void *c, uint32_t index))                                                    \
    X(61, GetAttrProperty, void *, (void *c, uint32_t index))                                                   \
    X(62, GetElProperty, void *, (void *c))                                                                     \
    X(63, GetLocation, const char *, (void *c, int32_t *line, const char **name))                              \
    X(64, GetError, uint32_t, (void *c, const char **message))                                                  \
    X(65, GetLocator, void, (void *c, void **locator, uint32_t *kind))                                          \
    X(66, IsPrologSpecified, int, (void *c))                                                                    \
    X(67, IsVersionSpecified, int, (void *c))                                                                   \
    X(68, GetPathCompsFromId, void *, (void *c, void *a1, void *a2, void *a3, void *a4))                        \
    X(69, GetLocalFromId, void *, (void *c, void *a1, void *a2, void *a3, void *a4))                            \
    X(70, GetUriFromId, void *, (void *c, void *a1, void *a2))                                                  \
    X(71, GetLocalNameOffset, uint32_t, (void *c))                                                              \
    X(72, GetAttrLocalNameOffset, uint32_t, (void *c, uint32_t index))

enum XmlEvSlot : uint32_t {
#define XMLEV_SLOT_ENUM(slot, name, ret, args) XMLEV_SLOT_##name = slot,
    XMLEV_SLOTS(XMLEV_SLOT_ENUM)
#undef XMLEV_SLOT_ENUM
    XMLEV_SLOT_COUNT
};
static_assert(XMLEV_SLOT_COUNT == 73, "the event table has 73 slots");

struct XmlEventCb {
#define XMLEV_SLOT_FIELD(slot, name, ret, args) ret (*name) args;
    XMLEV_SLOTS(XMLEV_SLOT_FIELD)
#undef XMLEV_SLOT_FIELD
};

struct XmlEvCtx {
    void             *cbctx;       // first argument of this layer's accessors
    const XmlEventCb *cbs;         // a slot may be NULL in a caller's layer
    uint32_t          magic;       // XML_EVCTX_MAGIC
    uint32_t          flags;       // XML_EVMODE_*
    XmlEvCtx         *next;        // the layer behind this one; NULL for the base layer
};
// The built-in table of a base context.
extern const XmlEventCb xmlev_cbs;

XmlEvCtx *XmlEvCreatePPCtx(XmlCtx *ctx, uint32_t *err, ...);
XmlEvCtx *XmlEvCreatePPCtxVA(XmlCtx *ctx, uint32_t *err, va_list ap);
// Source kinds: "uri", "file", "buffer" (with its length), "stream", "stdio".
uint32_t  XmlEvLoadPPDoc(XmlCtx *ctx, XmlEvCtx *evctx, const char *kind, const void *source, size_t length,
                         const char *encoding);
uint32_t  XmlEvCleanPPCtx(XmlCtx *ctx, XmlEvCtx *evctx);
void      XmlEvDestroyPPCtx(XmlCtx *ctx, XmlEvCtx *evctx);
int       XmlEvInAttrMode(XmlEvCtx *evctx);
int       XmlEvInExpEntMode(XmlEvCtx *evctx);

// Layered dispatch by call id; an id outside the dispatcher's set, or a
// chain in which no layer fills the slot, answers the shape's default
// (0, NULL, or -1 for events).
int          XmlEvDispatch1(XmlEvCtx *evctx, uint32_t id);
int32_t      XmlEvDispatch2(XmlEvCtx *evctx, uint32_t id);
const void  *XmlEvDispatch3_0(XmlEvCtx *evctx, uint32_t id);
const void  *XmlEvDispatch3(XmlEvCtx *evctx, uint32_t id, uint32_t *len);
const void  *XmlEvDispatch4_0(XmlEvCtx *evctx, uint32_t id, uint32_t index);
const void  *XmlEvDispatch4(XmlEvCtx *evctx, uint32_t id, uint32_t index, uint32_t *len);
uint32_t     XmlEvDispatch5(XmlEvCtx *evctx, uint32_t id);
uint32_t     XmlEvDispatch6(XmlEvCtx *evctx, uint32_t id);
uint32_t     XmlEvDispatch7(XmlEvCtx *evctx, uint32_t id, uint32_t index);
void        *XmlEvDispatch8(XmlEvCtx *evctx, uint32_t id, uint32_t index);
void        *XmlEvDispatch9(XmlEvCtx *evctx, uint32_t id);
const char  *XmlEvDispatch10(XmlEvCtx *evctx, uint32_t id, int32_t *line, const char **name);
void         XmlEvDispatch11(XmlEvCtx *evctx, uint32_t id, void **locator, uint32_t *kind);
uint32_t     XmlEvDispatch12(XmlEvCtx *evctx, uint32_t id, const char **message);
int          XmlEvDispatch13(XmlEvCtx *evctx, uint32_t id, uint32_t index);
void        *XmlEvDispatch14(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2, void *a3, void *a4);
void        *XmlEvDispatch15(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2, void *a3, void *a4);
void        *XmlEvDispatch16(XmlEvCtx *evctx, uint32_t id, void *a1, void *a2);
uint32_t     XmlEvDispatch17(XmlEvCtx *evctx, uint32_t id);
uint32_t     XmlEvDispatch18(XmlEvCtx *evctx, uint32_t id, uint32_t index);

// The accessors of the built-in table (the document context first).
#define XMLEV_SLOT_DECL(slot, name, ret, args) ret XmlEvent##name args;
XMLEV_SLOTS(XMLEV_SLOT_DECL)
#undef XMLEV_SLOT_DECL
// Outside the table: namespace URIs of attribute declarations (always
// NULL).
const void *XmlEventGetAttrDeclURI0(void *c, uint32_t index);
const void *XmlEventGetAttrDeclURI(void *c, uint32_t index, uint32_t *len);
// The current start tag in one call, for a reader that takes every
// attribute of every element: the element's qualified name and namespace
// URI (NULL when none) into *element, and each attribute's qualified name,
// namespace URI and value into attrs, as the parser holds them, with their
// lengths in bytes (each text is also terminated).  The attribute names
// last as long as the pull parse (it keeps one copy of each distinct
// name); the element's texts, the URIs and the values only until the next
// event.  The answer is the number of attributes (only the first room are
// written when there are more), or XMLEV_NO_SLICES when the context is not
// a pull parser's own (a caller's layer, whose accessors are to be asked
// one by one), when attributes come as events of their own, or outside a
// start tag.
struct XmlEvAttrSlice {
    const void *name, *uri, *value;
    uint32_t    nameLen, uriLen, valueLen;
};
enum : uint32_t { XMLEV_NO_SLICES = 0xFFFFFFFFu };
uint32_t XmlEvGetStartTag(XmlEvCtx *evctx, XmlEvAttrSlice *element, XmlEvAttrSlice *attrs, uint32_t room);

// ---- Traversal and ranges ----
// Node iterators, tree walkers and ranges over any DOM behind the toolkit
// context's DOM callback table: every step goes through the table.  Codes
// are 0 on success or one of the numbers below.
enum XmlDomTravCode : uint32_t {
    XMLDOM_ITER_MISSING = 500,       // iterator missing
    XMLDOM_ITER_DETACHED = 501,      // iterator detached (also a successful detach)
    XMLDOM_ITER_OUTSIDE = 502,       // reference node no longer the root or inside it
    XMLDOM_WALKER_MISSING = 510,     // tree walker missing
    XMLDOM_WALKER_NO_NODE = 511,     // node argument missing
    XMLDOM_WALKER_NOT_UNDER = 512,   // new current node not the root or inside it
    XMLDOM_WALKER_NOT_ABOVE = 513,   // new root not the current node or one of its ancestors
    XMLDOM_WALKER_OUTSIDE = 514,     // current node not inside the root
    XMLDOM_RANGE_MISSING = 520,
    XMLDOM_RANGE_DETACHED = 521,
    XMLDOM_RANGE_BAD_NODE = 522,     // missing, parentless, other document, wrong kind, not found
    XMLDOM_RANGE_BAD_OFFSET = 523,   // beyond the character length or child count
    XMLDOM_RANGE_ORDER = 525,        // start point after end point
    XMLDOM_RANGE_OUTSIDE = 526,      // not inside a document or fragment, or not under the root
    XMLDOM_RANGE_OTHER_DOC = 527,    // another document's tree, or ranges under different roots
    XMLDOM_RANGE_NO_ANCESTOR = 528,
    XMLDOM_RANGE_SAME_TREE = 529,    // point valid under the range's root
    XMLDOM_RANGE_OTHER_TREE = 530,   // point valid in another tree of the same document
    XMLDOM_RANGE_INCONSISTENT = 531, // no common ancestor, or a tree that does not hold together
    XMLDOM_FILTER_ACCEPT = 0,
    XMLDOM_FILTER_REJECT = 540,      // the walker passes over the node's descendants too
    XMLDOM_FILTER_SKIP = 541,        // the walker still visits the descendants
    XMLDOM_CMP_FAILED = 1000         // result of a comparison that could not be made
};
enum : uint32_t { XMLDOM_SHOW_ALL = 0xFFFFFFFFu };   // bit n (1 << n) shows node type n

// A caller's filter: 0 accepts, 540 rejects, 541 skips the node.
typedef int (*XmlDomNodeFilter)(XmlCtx *ctx, VezNode *node);

// Records of the caller: the create calls fill them and allocate nothing.
struct XmlDomIter {
    VezNode         *root;            // top of the traversed subtree; never changes
    VezNode         *reference;       // the reference node, initially the root
    uint32_t         whatToShow;
    XmlDomNodeFilter filter;
    uint32_t         attached;        // 1 until XmlDomIterDetach
    uint32_t         expandEntities;  // kept, not consulted
    uint32_t         beforeReference; // the position lies before the reference node
};
struct XmlDomWalker {
    VezNode         *root;
    VezNode         *current;
    uint32_t         whatToShow;
    XmlDomNodeFilter filter;
    uint32_t         expandEntities;
};

XmlDomIter *XmlDomCreateNodeIter(XmlCtx *ctx, XmlDomIter *iter, VezNode *root, uint32_t whatToShow,
                                 XmlDomNodeFilter filter, uint32_t expandEntities);
VezNode  *XmlDomIterNextNode(XmlCtx *ctx, XmlDomIter *iter, uint32_t *err);
VezNode  *XmlDomIterPrevNode(XmlCtx *ctx, XmlDomIter *iter, uint32_t *err);
uint32_t  XmlDomIterDetach(XmlCtx *ctx, XmlDomIter *iter);
XmlDomWalker *XmlDomCreateTreeWalker(XmlCtx *ctx, XmlDomWalker *walker, VezNode *root, uint32_t whatToShow,
                                     XmlDomNodeFilter filter, uint32_t expandEntities);
VezNode  *XmlDomWalkerGetCurrentNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerSetCurrentNode(XmlCtx *ctx, XmlDomWalker *walker, VezNode *node, uint32_t *err);
VezNode  *XmlDomWalkerGetRoot(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerSetRoot(XmlCtx *ctx, XmlDomWalker *walker, VezNode *root, uint32_t *err);
VezNode  *XmlDomWalkerParentNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerFirstChild(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerLastChild(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerPrevSibling(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerNextSibling(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerPrevNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
VezNode  *XmlDomWalkerNextNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err);
// The visibility code of a node for an iterator or a walker: 541 when its
// type is not shown, else the filter's answer, else 0.
uint32_t  XmlDomIterVisible(XmlCtx *ctx, VezNode *node, const XmlDomIter *iter);
uint32_t  XmlDomIterVisible(XmlCtx *ctx, VezNode *node, const XmlDomWalker *walker);
// Value streams: the further arguments go to the DOM table's stream
// operations unchanged (the built-in table answers 21).
uint32_t  XmlDomGetNodeValueStream(XmlCtx *ctx, VezNode *node, ...);
uint32_t  XmlDomSetNodeValueStream(XmlCtx *ctx, VezNode *node, ...);
uint32_t  XmlDomGetAttrValueStream(XmlCtx *ctx, VezNode *attr, ...);
uint32_t  XmlDomSetAttrValueStream(XmlCtx *ctx, VezNode *attr, ...);
// A new last child element of parent holding one text node, or NULL.
VezNode  *XmlDomAddTextElem(XmlCtx *ctx, VezNode *parent, const void *uri, const void *qname, const void *text);
// The text of the first descendant of element with that namespace URI and
// local name, when its first child is a text node; else NULL.
const void *XmlDomGetChildText(XmlCtx *ctx, VezNode *element, const void *uri, const void *local);

// A range between two boundary points (container, offset).  Offsets count
// characters in text, CDATA, processing-instruction and comment
// containers and children otherwise.
struct XmlDomRange {
    VezNode *startContainer;
    uint32_t startOffset;
    VezNode *endContainer;
    uint32_t endOffset;
    VezNode *document;     // every point belongs to it; fixed at creation
    VezNode *root;         // the document or fragment under which both points lie
    uint32_t collapsed;
    uint32_t detached;
};

// With range NULL a record is allocated from the context's memory (free it
// with XmlDomRangeFree); NULL when doc is missing or memory is refused.
XmlDomRange *XmlDomCreateRange(XmlCtx *ctx, XmlDomRange *range, VezNode *doc);
// Frees a record made by XmlDomCreateRange without a caller record or by
// XmlDomRangeClone (never a caller's own record).
void      XmlDomRangeFree(XmlCtx *ctx, XmlDomRange *range);
VezNode  *XmlDomRangeGetStartContainer(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
uint32_t  XmlDomRangeGetStartOffset(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
VezNode  *XmlDomRangeGetEndContainer(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
uint32_t  XmlDomRangeGetEndOffset(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
uint32_t  XmlDomRangeGetCollapsed(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
VezNode  *XmlDomRangeGetCommonAncestor(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
uint32_t  XmlDomRangeSetStart(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset);
uint32_t  XmlDomRangeSetEnd(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset);
uint32_t  XmlDomRangeSetStartBefore(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
uint32_t  XmlDomRangeSetStartAfter(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
uint32_t  XmlDomRangeSetEndBefore(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
uint32_t  XmlDomRangeSetEndAfter(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
uint32_t  XmlDomRangeCollapse(XmlCtx *ctx, XmlDomRange *range, uint32_t toStart);
uint32_t  XmlDomRangeSelectNode(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
uint32_t  XmlDomRangeSelectNodeContents(XmlCtx *ctx, XmlDomRange *range, VezNode *node);
// how: 0 start with start, 1 start with end, 2 end with end, 3 end with
// start (others as 2); -1, 0 or 1 for where this range's point lies.
int32_t   XmlDomRangeCompareBoundaryPoints(XmlCtx *ctx, XmlDomRange *range, uint32_t how, XmlDomRange *other,
                                           uint32_t *err);
uint32_t  XmlDomRangeDeleteContents(XmlCtx *ctx, XmlDomRange *range);
VezNode  *XmlDomRangeExtractContents(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
VezNode  *XmlDomRangeCloneContents(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
XmlDomRange *XmlDomRangeClone(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
uint32_t  XmlDomRangeDetach(XmlCtx *ctx, XmlDomRange *range);
uint32_t  XmlDomRangeGetDetached(XmlCtx *ctx, XmlDomRange *range);
uint32_t  XmlDomRangeIsConsistent(XmlCtx *ctx, XmlDomRange *range, uint32_t *err);
// The steps the calls above are made of.  ValidatePoint answers 529 (or
// 530 with the other tree's root in *root) for a usable point; recheck 1
// checks a stored point against the range's root.
uint32_t  XmlDomRangeValidate(XmlCtx *ctx, XmlDomRange *range);
uint32_t  XmlDomRangeValidatePoint(XmlCtx *ctx, XmlDomRange *range, VezNode *node, VezNode **root, uint32_t offset,
                                   uint32_t recheck);
int32_t   XmlDomRangeCmpTwo(XmlCtx *ctx, XmlDomRange *range, VezNode *nodeA, uint32_t offsetA, VezNode *nodeB,
                            uint32_t offsetB);
uint32_t  XmlDomRangeTryCollapse(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset,
                                 uint32_t start);
// The part of container on one side of offset (before it with endSide
// set), removed and/or copied: the copy, or NULL (also when not copying);
// *err 0 or a code.
VezNode  *XmlDomRangeLow(XmlCtx *ctx, XmlDomRange *range, VezNode *container, uint32_t offset, uint32_t remove,
                         uint32_t copy, uint32_t endSide, uint32_t *err);
// parent's children after position first (1-based) or after the child
// after, up to position last (0: all), removed, moved into target or
// deep-cloned into it.
uint32_t  XmlDomRangeLayerR(XmlCtx *ctx, XmlDomRange *range, uint32_t first, uint32_t last, VezNode *after,
                            VezNode *parent, VezNode *target, uint32_t remove, uint32_t copy);

// ---- XML Schema stand-in ----
// DezInitialize and DezValidate (declared above) report each error through
// the toolkit context's error handler as "DEZ-nnnnn: text (element
// C<-B<-A, attribute X)" and answer its number.  Secret values (names
// holding PASSWORD or PASSWD) are shown as "(hidden)".

// XPointer: a pointer text resolved against a node into a location set,
// a list (link records each carrying one location) of nodes, points,
// ranges and XPath values.  Sets and locations live in the document
// context's memory; XmlXPtrLocSetFree returns only the link records.
enum : uint32_t { XMLXPTR_NODE = 1, XMLXPTR_POINT = 2, XMLXPTR_RANGE = 3, XMLXPTR_XPATH = 7 };
struct XmlXPtrPoint { VezNode *container; uint32_t offset; };
struct XmlXPtrLoc {
    uint32_t kind;
    union {
        VezNode       *node;
        XmlXPtrPoint   point;
        XmlDomRange    range;
        VezXPathObject xpath;   // always a node set
    } value;
};
typedef VezList XmlXPtrLocSet;
typedef struct VezLink VezLink;
typedef struct XmlXppCtx XmlXppCtx;
XmlXPtrLocSet *XmlXPointerEval(VezNode *node, const void *pointer);
XmlXPtrLocSet *XmlXppEval(VezCtx *ctx, VezNode *node, const void *pointer);
XmlXppCtx     *XmlXppCreateCtx(VezCtx *ctx, VezNode *node, const void *pointer);
void           XmlXppEvalXPtr(XmlXppCtx *pctx);
XmlXPtrLoc    *XmlXppXEval(VezXPathCtx *xp, const void *expr);
size_t         XmlXppXPrsName(const void *text, const void **start);
XmlXPtrLocSet *XmlXpplObjToLSet(VezXPathObject *obj);
VezLink       *XmlXppLSetAdd(XmlXPtrLocSet *set, XmlXPtrLoc *loc);
XmlXPtrLocSet *XmlXppRange(VezCtx *ctx, XmlXPtrLocSet *set);
XmlXPtrLocSet *XmlXppRangeInside(VezCtx *ctx, XmlXPtrLocSet *set);
XmlXPtrLocSet *XmlXppStartPoint(VezCtx *ctx, XmlXPtrLocSet *set);
XmlXPtrLocSet *XmlXppEndPoint(VezCtx *ctx, XmlXPtrLocSet *set);
uint32_t       XmlXPtrLocSetGetLength(XmlXPtrLocSet *set);
XmlXPtrLoc    *XmlXPtrLocSetGetItem(XmlXPtrLocSet *set, uint32_t index);
XmlXPtrLocSet *XmlXPtrLocSetFree(XmlXPtrLocSet *set);
uint32_t       XmlXPtrLocGetType(XmlXPtrLoc *loc);
VezNode       *XmlXPtrLocGetNode(XmlXPtrLoc *loc);
XmlXPtrPoint  *XmlXPtrLocGetPoint(XmlXPtrLoc *loc);
XmlDomRange   *XmlXPtrLocGetRange(XmlXPtrLoc *loc);
const void    *XmlXPtrLocToString(XmlXPtrLoc *loc);

#endif
