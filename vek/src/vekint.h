// Records of the toolkit context and its parts, shared by the toolkit's
// source files.  Not part of the toolkit's interface (vek.h).
#ifndef VEKINT_H
#define VEKINT_H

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
struct VezAccessRec {
    XmlCtx         *owner;
    int32_t         kind;
    char            url[XML_URL_MAX];
    void           *cbCtx;
    VezAccessOpenF  open;
    VezAccessCloseF close;
    VezAccessReadF  read;
};

// ---- DOM callback table ----------------------------------------------------------
// INCOMPLETE: the 149 slots get their types and functions with the DOM
// callback table; until then every slot is empty.
enum { XML_DOMCB_SLOTS = 149 };
struct XmlDomCb { void *slot[XML_DOMCB_SLOTS]; };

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

// Whitelist: one record per host with its list of parsed URLs.
struct XmlWhiteListUrl { XmlUrlParts *url; XmlWhiteListUrl *prev, *next; };
struct XmlWhiteListHost { XmlCtx *ctx; XmlWhiteListUrl *first, *last; };

// ---- URL context (the part the toolkit context holds) ----------------------------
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
    void       *noProxy;
    uint32_t    openTimeout;
    uint32_t    readTimeout;
    TavStream  *streams[8];
    void       *current;
    uint8_t     socketsStarted;
    uint8_t     ownsMem;
    uint8_t     callbackKind[8];   // the kind is served by caller callbacks
    uint8_t     streamOwned[8];
};

XmlUrlCtx *XmlUrlInit(TavMemCtx *mem, uint32_t openTimeout, uint32_t readTimeout, uint32_t maxRedirects,
                      uint32_t *err);
void       XmlUrlTerm(XmlUrlCtx *uc);
uint32_t   XmlUrlSetStream(XmlUrlCtx *uc, uint32_t kind, TavStream *stream);
TavStream *XmlUrlGetStream(XmlUrlCtx *uc, uint32_t kind);
// The runtime's URL helpers: install a stream for an access kind and
// compose a URL text (2048 bytes) from parts.
uint32_t   ppusets(XmlUrlCtx *uc, uint32_t kind, TavStream *stream);
int        ppucompose(const XmlUrlParts *parts, char *buffer);

// ---- Internal helpers -------------------------------------------------------------
void    *XmlAlloc(XmlCtx *ctx, size_t size);          // zeroed; NULL when refused
char    *XmlStrDup(XmlCtx *ctx, const char *s);
uint32_t XmlErrFmtArgs(XmlCtx *ctx, int facility, char *buf, size_t size, uint32_t number, ...);

// ---- DOM ----

// ---- Serializer ----

// ---- Context operations, legacy interface ----

// ---- URL access ----

#endif
