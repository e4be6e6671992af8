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
extern const XmlCtxOps vekcb;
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

// ---- DOM: node access, creation, tree modification, attributes, character data, clone and import ----

// ---- Serializer ----

// ---- Context operations, legacy interface ----

// ---- URL contexts, connections, HTTP and FTP access ----

#endif
