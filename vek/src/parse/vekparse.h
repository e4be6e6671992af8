// The face of the parser to the rest of the toolkit and the tree outside
// it: the document context, entities, input sources, the productions of
// both roads, the pull parser and its accessors, and the DTD records and
// steps the parser takes (the DTD code's own are in its face, vekdtd.h;
// lists, nodes, hash tables and the document memory context in
// vekcore.h).  What only the parser's files share is in vekparseint.h.
// Not part of the toolkit's interface.
#ifndef VEKPARSE_H
#define VEKPARSE_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vekcore.h"

// ---- Entities, input sources and the document context -------------------------------------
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
    struct VezEntityText *decoded[2];   // the value and the text in markup as decoded (vxpbuf.cpp)
};
enum VezEntityKind : uint32_t { VEZ_ENT_INTERNAL = 0x1, VEZ_ENT_EXTERNAL = 0x2, VEZ_ENT_GENERAL = 0x4,
                                VEZ_ENT_PARAMETER = 0x8, VEZ_ENT_PARSED = 0x10, VEZ_ENT_UNPARSED = 0x20,
                                VEZ_ENT_PREDEFINED = 0x40,
                                VEZ_ENT_OUTSIDE = 0x80 /* declared outside the document entity */ };

struct VezInputLocation { VezInputLocation *next, *prev; void *object; const char *name; VezEntity *entity; };

// An internal entity's text as its first reference decoded it: every
// later reference reads these units (multi-byte road) or copies these
// bytes (single-byte road, whose scanners write terminators into their
// block) instead of decoding the text again.  The value of a declared
// entity never changes; what the decoding depends on besides the text is
// kept beside it and compared.  A text that stands for characters only
// keeps the character data it expands to as well.  Chained in the DTD,
// freed with it.
struct VezEntityText {
    struct VezEntityText *next;
    struct VezTextBlock  *block;      // lookbehind (zero), the text, a NUL
    const void           *from;       // the text decoded and its length
    uint32_t              len;
    uint32_t              count;      // units or bytes decoded
    uint32_t              total;      // the source's decoded total after it
    uint32_t              csid;       // input encoding
    uint8_t               flags;      // VEZ_ETX_*
    uint16_t             *run;        // character data it stands for (see VxpbufPlainText), or NULL
    uint32_t              runCount;
    uint8_t               blank;      // the run is white space only
    uint8_t               pullRun;    // the run is the pull parser's kind: character references only
    uint32_t              runLines;   // 1 and the line ends in the run
    uint8_t              *runBytes;   // the run in UTF-8 data (csid runCsid) with a NUL, or NULL
    uint32_t              runByteCount;
    uint32_t              runCsid;
    VezInputLocation      location;   // the location of every later reference's source
};
enum : uint8_t { VEZ_ETX_CHECKS = 0x1, VEZ_ETX_KEEPCRLF = 0x2, VEZ_ETX_SINGLE = 0x4, VEZ_ETX_U16 = 0x8 };

// A block of decoded parser text: links, its size in bytes, a lookbehind
// area with the previous block's last 8 units, the units, a NUL unit.
enum { VEZ_LOOKBEHIND = 8 };
struct VezTextBlock {
    VezTextBlock *next, *prev;
    void         *object;
    uint32_t      size;          // allocated size of the block in bytes
    uint32_t      spare;
    uint16_t      text[VEZ_LOOKBEHIND];   // lookbehind; the decoded units follow
};
inline uint16_t *VezTextBlockChars(VezTextBlock *b) { return b->text + VEZ_LOOKBEHIND; }

struct VezInputSource {
    VezInputSource   *newer;
    VezInputSource   *older;
    uint32_t          sequence;
    VezInputLocation *location;
    void             *connection;    // URL connection (URL layer); NULL while it has none
    VezEntity        *entity;
    const char       *name;
    uint32_t          savedLine;     // the document context's line while a source above is active
    uint8_t           kind;          // VEZ_SRC_*
    uint8_t           nameOwned;     // name is a copy in the document memory (else a constant)
    uint8_t          *raw;           // read area (raw size + 1 bytes), or the caller's bytes
    uint64_t          rawSize;
    uint64_t          lastCount;
    uint16_t         *conv;          // incremental conversion output
    uint64_t          convCap;       // in units
    VezList          *mbBlocks;      // kept blocks (DOM mode), newest first
    VezTextBlock     *mbBlock;       // the block being read
    const uint16_t   *savedCur, *savedEnd;
    uint16_t          mbTail[VEZ_LOOKBEHIND];
    VezList          *sbBlocks;      // single-byte path: blocks, newest first
    VezTextBlock     *sbBlock;       // single-byte path: the block being read
    const uint8_t    *savedSbCur, *savedSbEnd;
    uint8_t           sbTail[VEZ_LOOKBEHIND];
    SlfFile          *file;          // file sources
    FILE             *stdio;         // stdio sources
    TavStream        *stream;        // caller and maker streams
    uint8_t           ownStream;     // the stream was made for this source
    char             *urlText;       // composed absolute URL (URI and IRI sources)
    char             *urlWork;       // storage of the URL parts
    XmlUrlParts       urlParts;
    pdnlLid          *encLid;
    pdnlLid           encRoom;
    uint8_t           encForced;     // the caller's encoding overrides detection
    pdnlGlobal       *nls;
    pdnlGlobal        convState;
    char              encName[100];
    uint8_t           open;
    uint8_t           inMemory;
    uint8_t           firstPending;
    uint8_t           eoi;
    uint8_t           sameWidth;
    uint8_t           utf16;
    uint8_t           littleEndian;
    uint8_t           pad;
    uint8_t           hardEnd;
    uint8_t           inherited;
    uint8_t           shared;        // text block and location are an entity text's (VezEntityText)
    uint8_t           mimePending;   // HTTP headers in front of the body are still to be read
    // Carried between blocks, so that block boundaries are invisible.
    uint8_t           oddByte;       // UTF-16 input: the first byte of a unit cut by the block end
    uint8_t           hasOddByte;
    uint8_t           crPending;     // the last block ended with a CR, already given as LF
    uint16_t          highPending;   // a high surrogate that ended the last block
    uint32_t          dumpCount;
    uint32_t          total;
};

// Begins with the part the memory and list code reads (VezDocCore:
// magic, xctx, mem, nodes, sax, evMode).
struct VezCtx : VezDocCore {
    uint8_t         ownsXctx;
    uint8_t         fresh;
    TavMemCtx      *callerMem;       // made over the caller's memory callbacks
    uint32_t        inputBufferSize;
    VezList        *locations;
    TavStream      *callerStream;    // access kind 7
    void           *saxCtx;
    uint32_t        err;             // last number reported through VezErrMsg
    uint32_t        errDocLine;      // the document's line at that report (0: none)
    VezCtx         *self;
    VezNode        *document;
    VezNode        *saxSpareAttrs;   // SAX and pull: attribute nodes of past start tags, taken again (through next)
    VezList        *saxAttrNodes;    // SAX and pull: every attribute node made for the spare chain (link records)
    VezList        *saxSpareList;    // SAX: the attribute list of the last start tag, taken again
    VezInputSource *curSource, *topSource, *bottomSource;
    uint32_t        depth;
    uint32_t        sourceCount;
    uint32_t        line;
    char           *evErrText;       // pull parser's collected error text
    size_t          evErrCap;
    uint32_t        evErr;
    // Pull-parser frame as the scanners see it.
    uint8_t        *evBuf;           // caller buffer ("use_buffer"): chunk mode
    size_t          evBufLen;        // its size in bytes ("use_buffer_len")
    uint8_t         evPartial;       // the text handed back is a piece of a longer one
    uint8_t         evEntityEnd;     // a source was popped in pull mode
    // An entity reference in content whose text is a plain run, event 25
    // handed back without a source of its own: evEntityLoc is then the
    // location of that kept text (VezEvLightText), and the next step
    // delivers its run and goes on after the reference.
    uint8_t         evLight;
    VezInputLocation *evEntityLoc;   // ... its location record
    uint32_t        evEntityLine;    // ... and the line at its end
    // Entities whose texts end on the same read (a text whose last thing
    // is a reference to another): evEntityEnd stands for the last of them,
    // evEnds holds the places of those before it, innermost first (the
    // source each returned to and that source's line), and each has an
    // end event of its own.  evEndAt is the place of the end event just
    // handed back while it is one of these; evEndsDepth the sources open
    // when the first of them closed, which no run of ends can exceed.
    struct VezEvEndPlace *evEnds;
    uint32_t        evEndsQueued, evEndsNext, evEndsCap, evEndsDepth;
    const struct VezEvEndPlace *evEndAt;
    uint32_t        evPending;       // the character that ended the text
    size_t          evTextLen;       // length of the text with its terminator (multi-byte form)
    // Input layer.
    const uint16_t *mbCur, *mbEnd;   // cursor and end of the current text block
    VezList        *keptMb;          // blocks of popped sources (DOM mode)
    // The conversion area and reused text block of the last popped source,
    // taken by the next one: each entity reference pushes a source.
    uint16_t       *spareConv;
    uint64_t        spareConvCap;
    VezTextBlock   *spareBlock;
    VezInputSource *spareSource;     // records of the last popped sources (through older), for the next pushes
    void           *evTag;           // pull: the start-tag scratch of the multi-byte road, kept from tag to tag
    const uint8_t  *sbCur, *sbEnd;   // single-byte path: cursor and end
    VezList        *keptSb;
    uint64_t        textOffset;      // running text offset (SAX and pull mode)
    uint8_t         dump;            // raw data dump switch
    uint8_t         noCheckChars;    // option 0x80
    uint8_t         keepCrlf;        // option 0x100
    uint8_t         inputForced;     // option 0x20 with a parse encoding
    pdnlLid        *parseLid;        // the encoding given with the parse
    pdnlLid         parseLidRoom;
    XmlUrlParts    *baseParts;       // parsed base URI of the document, or NULL
    // DTD model and namespaces.
    struct VezDtd  *dtd;
    uint8_t         validate;        // option 0x1
    uint8_t         warnDupEntity;   // option 0x10
    uint8_t         standalone;      // standalone="yes" was declared
    uint8_t         attrNormChanged; // the last tokenized attribute value lost spaces to normalisation
    uint8_t         extPERead;       // an external parameter entity was read
    uint8_t         emptyEntity;     // a reference to an entity with empty text was met
    void           *docSysId;        // system identifier of the document type declaration
    uint32_t        entTotal;        // expansion bound: running total of the current chain
    uint32_t        entLargest;      // expansion bound: largest text of the current chain
    uint64_t        entParseTotal;   // every expanded character of this parse
    uint64_t        inputTotal;      // raw bytes of the document and its external parts read so far
    uint16_t        elemDeclCount;
    VezStack       *defaultNs;       // default namespace URI of each element that declared one
    VezStack       *prefixMaps;      // prefix map of each element that declared one
    // Driver.
    VezList        *oldDocs;         // documents of earlier parses not yet cleaned
    pdnlGlobal     *parseNls;
    char            parseEncName[100];
    uint8_t         stopOnWarning;   // option 0x8
    uint8_t         keepWhitespace;  // option 0x2 absent
    uint8_t         dtdOnly;         // option 0x4
    uint8_t         externalDtdText; // an external DTD is being read
    uint8_t         borrowedDtd;     // the DTD belongs to someone else
    uint8_t         dtdInPlace;
    uint8_t         intSubsetSeen;   // the document type declaration had a "[" subset
    uint8_t         noExpandCharRef; // option 0x40
    uint8_t         xmlDeclSeen;
    VezNode        *doctype;
    VezNode        *docElement;
    VezList        *waitingAttrs;    // attribute declarations before their element's declaration
    uint8_t         foreignDom;      // made by VezContext for a node of a foreign DOM
    VezHashTable   *idTable;         // ID values of the document (made with the first ID)
    uint32_t        elemDepth;       // elements open in the current parse
    VezHashTable   *dupAttrs;        // attribute names of the start tag being parsed
    uint16_t        xmlDeclFlags;    // 0x2000 an encoding was declared, 0x1000 standalone was declared
    const void     *version;         // the declared version (keyword text)
    // ---- single-byte document productions ----
    // ---- DTD productions, multi-byte road ----
    // ---- DTD productions, single-byte road ----
    // (seam fixes of both roads)
    uint8_t         peRefSeen;       // a parameter-entity reference was met in this parse
    // The external subset whose end was just read: errors met there,
    // before anything more is read, keep its name and line.
    uint8_t         subsetEnded;
    uint32_t        subsetEndLine;
    VezInputSource *subsetEndBelow;  // the source current after it closed
    const uint16_t *subsetEndMbCur;  // ... and that source's cursors then
    const uint8_t  *subsetEndSbCur;
    char            subsetEndName[XML_URL_MAX];
    void           *docPubId;        // public identifier of the document type declaration
    char            docSysIdUtf8[XML_URL_MAX]; // its system identifier in UTF-8, for the external subset
    VezList        *condStack;       // open conditional sections (VezCondBlock), newest last; NULL when empty
    uint16_t        ignoreDepth;     // IGNORE sections on that stack (declarations are then not recorded)
    uint16_t        cpDepth;         // content-model groups open in the element declaration being read
    // ---- validation ----
    VezList        *fwdRefs;         // IDREF values not yet in the ID table (link records)
    struct VezValFrame *valFrames;   // content-model state of each open element (by elemDepth)
    uint32_t        valCap;          // frames allocated
    uint32_t        valMembers;      // set members of the automata built in this parse
    uint32_t        evPullOptions;   // pull mode: VEZ_PULL_EXPAND, VEZ_PULL_ATTR_EVENTS
    uint32_t        evUnexpandedRef; // an attribute value of the tag holds an unexpanded reference
    // ---- DOM ----
    uint64_t        elementOffset;   // input offset of the element last reported to SAX (0: none)
    uint8_t         optimizedForXSL; // set by VezSetCtxOptimizedForXSL, read by the XSLT processor
    // ---- DOM callback table ----
    const void     *baseUri;         // the document's base URI as given (document memory), or NULL
    char           *baseWork;        // 2048-byte storage of the parts of baseParts
    void           *schema;          // the schema the document is validated against, or NULL
    // ---- context operations (settings of the unified interface's loads) ----
    const void     *schemaLocation;  // load property schema_location
    void           *getIdCallback;   // load property get_id_callback
    void           *errorCallback;   // load property error_callback
    uint32_t        loadFlags;       // pull parser: parse flags of the loads of VekEvLoadPPDoc
    // ---- pull parser ----
    // Event flags are evPullOptions (VEZ_PULL_*, 0x4 every pull context,
    // 0x1000 standalone given, 0x2000 encoding given); more follows is
    // evPartial, entity ended evEntityEnd, the closed-source location
    // evEntityLoc/evEntityLine, the last message evErrText/evErr.
    XmlEvCtx       *evCtx;           // the pull-parser context that owns this document context
    // evCtx while the context has a toolkit context, pull mode and its
    // frames (evMode, evCur), else null: the handle check of every event
    // call reads it instead of those three.  Kept by VezEvRekey wherever
    // one of them is written.
    XmlEvCtx       *evLive;
    struct VezEvStack *evBottom;     // document-level frame, made once per document context
    struct VezEvStack *evCur;        // frame of the innermost open element, or evBottom
    void           *evEntName;       // name of the last entity reference met in content (its entity's, else interned)
    uint32_t        evReadAfter;     // with evEntityEnd: read the next character before event 26
    void           *evLastAttList;   // VezElementDecl of the last attribute-list declaration
    VezList        *evLastAttrs;     // ... the attribute declarations it made (VezAttrDecl)
    VezEntity      *evLastEntity;    // last entity declaration
    struct VezElementDecl *evLastElemDecl;  // last element declaration
    struct VezNotation *evLastNotation;  // last notation declaration
    uint32_t        evEntIsGen;      // 1: evLastEntity is a general entity
    char           *evDeclBuf;       // 512-character declaration-body buffer
    sigset_t        evSigMask;       // the thread's signal mask at the parse's first step
    uint8_t         evSigSaved;      // evSigMask holds it
    uint8_t         evUtf8Data;      // the data encoding is UTF-8 (set when the pull parse starts)
    // Set when the pull parse starts from the settings its load made
    // (none changes during a parse): a kept plain entity text may stand
    // for a reference (VxpbufPlainText), and the settings a kept entity
    // text must have been made under (VezEntityTextFlags).
    uint8_t         evPlainOk;
    uint8_t         evTextFlags;
    // mem when it keeps the scratch area of events (SAX mode), else null;
    // set when the pull parse starts (the memory context and its mode are
    // the context's from its making to its end).
    VezMemCtx      *evScratch;
};

// Core reads a node's document context as its first part (VezNodeDoc).
static_assert(std::is_base_of_v<VezDocCore, VezCtx> && !std::is_polymorphic_v<VezCtx> &&
                  std::is_trivially_copyable_v<VezCtx>,
              "the document context begins with the part core reads");
inline bool VezCtxOk(const VezCtx *c) { return c && c->magic == VEZ_CTX_MAGIC; }

// The same-encoding road (vxputf8.cpp).  UTF-8 input into UTF-16 units
// (dst room for len + 2 units), carrying a character cut at the end in g
// as the character-set layer does: units written, -1 for bytes that are
// no UTF-8.  UTF-16 units into the data encoding with pdnlgu2t's answers;
// the UTF-8 bytes that units take, -1 for a lone surrogate.
long VezUtf8ToU16(uint16_t *dst, const uint8_t *src, size_t len, pdnlGlobal *g, uint32_t csid);
long VezU16ToData(const XmlCtx *x, void *dst, size_t room, const uint16_t *u, size_t n, pdnlGlobal *g);
long VezU16Utf8Len(const uint16_t *u, size_t n);
inline uint32_t VezDataRatio(const XmlCtx *x)
{
    return VezUtf8Set(x->dataLid->csid) ? 3u : pdnlgratio(x->dataLid->csid, PDNL_CSID_UTF16, x->nlsGlobal);
}

// ---- DTD model and namespaces ----------------------------------------------------------
// A general-entity reference's name (UTF-16 as read, and in the data
// encoding) with the entity it names: references look their entity up
// here before the table.  An entity once declared is never replaced.
enum { VEZ_REF_MEMO = 16, VEZ_REF_MEMO_UNITS = 15, VEZ_REF_MEMO_BYTES = 48 };
struct VezRefMemo {
    VezEntity *entity;
    uint8_t    units;                          // 0: an empty slot
    uint8_t    bytes;                          // of the data-encoding name, NUL excluded
    uint16_t   name[VEZ_REF_MEMO_UNITS];
    uint8_t    data[VEZ_REF_MEMO_BYTES];
};

// Strings are in the data encoding: UTF-16 units for UTF-16 data, bytes
// otherwise.
struct VezDtd {
    VezCtx       *ctx;
    void         *name;
    VezList      *geNodes;           // general entities for the DOM's entity map
    VezList      *notationNodes;
    VezHashTable *elements;
    VezHashTable *ge;
    VezHashTable *pe;                // made with the first parameter entity
    VezHashTable *notations;         // made with the first notation
    VezEntityText *texts;            // decoded entity texts, newest first
    VezRefMemo    refMemo[VEZ_REF_MEMO];
};
// Element declaration: content kinds 0 EMPTY, 1 ANY, 2 mixed, 3 children.
enum VezContentKind : uint32_t { VEZ_CONTENT_EMPTY = 0, VEZ_CONTENT_ANY = 1, VEZ_CONTENT_MIXED = 2,
                                 VEZ_CONTENT_CHILDREN = 3 };
struct VezElementDecl {
    void           *name;
    VezContentKind  content;
    VezList        *attrs;               // VezAttrDecl, intrusive
    VezNode        *model;               // content particles
    VezNode        *valModel;            // validating: sequence of the model and the end particle
    VezList        *vlist[3];            // kept by the validator; the second holds the automaton's states
    uint32_t        number;              // 1 for the first element declared in a parse
    uint8_t         external;            // declared outside the document entity
};
// Attribute types 0 CDATA, 1 enumeration, 2 ID, 3 IDREF, 4 IDREFS, 5 ENTITY,
// 6 ENTITIES, 7 NOTATION, 8 NMTOKEN, 9 NMTOKENS; default kinds 0 value,
// 1 #REQUIRED, 2 #IMPLIED, 3 #FIXED.
enum VezAttrType : uint32_t { VEZ_ATTR_CDATA = 0, VEZ_ATTR_ENUM = 1, VEZ_ATTR_ID = 2, VEZ_ATTR_IDREF = 3,
                              VEZ_ATTR_IDREFS = 4, VEZ_ATTR_ENTITY = 5, VEZ_ATTR_ENTITIES = 6,
                              VEZ_ATTR_NOTATION = 7, VEZ_ATTR_NMTOKEN = 8, VEZ_ATTR_NMTOKENS = 9 };
enum VezAttrDefaultKind : uint32_t { VEZ_DEFAULT_VALUE = 0, VEZ_DEFAULT_REQUIRED = 1, VEZ_DEFAULT_IMPLIED = 2,
                                     VEZ_DEFAULT_FIXED = 3 };
struct VezAttrDecl {
    VezAttrDecl        *next, *prev;
    void               *object;
    void               *name;
    void               *prefix;
    VezAttrType         type;
    uint8_t             localOff;
    uint8_t             prefixOwned;
    uint8_t             nsDecl;          // the prefix is "xmlns"
    uint8_t             external;        // declared outside the document entity
    VezAttrDefaultKind  defKind;
    void               *defValue;
    VezList            *enumValues;      // link records holding the values
    void               *element;
};
VezAttrDecl *VxpmAttrFind(VezCtx *ctx, VezElementDecl *decl, const void *name);
VezList *VxpmDefAttr(VezCtx *ctx, VezElementDecl *decl, VezList *attrs);
VezElementDecl *VxpmFindElement(VezCtx *ctx, const void *name);

// Namespace flags of an element (VxpmCreateElement) telling the caller
// which stacks to pop at its end.
enum : uint32_t { VEZ_NSF_MAP = 0x1, VEZ_NSF_DEFAULT = 0x2 };
uint32_t VxpmDTDInit(VezCtx *ctx, const void *prefix, const void *name);
// Error 289 when a name that Namespaces in XML keeps free of colons (a
// processing-instruction target, an entity or a notation name) holds one.
uint32_t VxpmNoColon(VezCtx *ctx, const void *name);
// Validating a standalone document: a declaration outside the document
// entity that matters here is reported (VC Standalone Document
// Declaration, message 108 with the name).
uint32_t VxpvStandaloneUse(VezCtx *ctx, bool outside, const void *name);
uint32_t VxpmAddEntity(VezCtx *ctx, const void *name, uint32_t kind, const void *value, const void *sysLit,
                       const void *pubLit, const void *notation, const pdnlLid *charset, int *added);
VezEntity *VxpmFindEntity(VezCtx *ctx, const void *name, int parameter);
uint32_t VxpmGERefToText(VezCtx *ctx, const void *name);
// The same with the entity already looked up by that name (NULL: none).
uint32_t VxpmGERefToTextFound(VezCtx *ctx, const void *name, VezEntity *e);
// The same for character data: a plain kept text (VxpbufPlainText) comes
// back in *plain, counted by the bounds but not pushed.
uint32_t VxpmGERefToRun(VezCtx *ctx, const void *name, VezEntity *e, const VezEntityText **plain);
uint32_t VxpmPERefToText(VezCtx *ctx, const void *name, int inMarkup);
uint32_t VxpmAddAttribute(VezCtx *ctx, VezList **attrs, const void *qname, const void *prefix, uint8_t localOff,
                          const void *value, void *decl);
uint32_t VxpmCreateElement(VezCtx *ctx, const void *qname, const void *prefix, uint8_t localOff, VezList *attrs,
                           VezNode **node, uint32_t *nsFlags);
// Pops what an element pushed on the namespace stacks (its flags).
void     VxpmPopNSMaps(VezCtx *ctx, uint32_t nsFlags);
void     VezMemFreeDTD(VezCtx *ctx, VezDtd **dtd);

// ---- Parse driver steps and the productions it calls ---------------------------------------
// Misc items (comments, processing instructions, white space) under
// parent; stops before anything else and leaves it unread.
uint32_t VezParseMultiMisc(VezCtx *ctx, VezNode *parent);
uint32_t VezParseMultiPI(VezCtx *ctx, VezNode *parent);
uint32_t VezParseMultiComment(VezCtx *ctx, VezNode *parent);
// The document type declaration; *dtd the DTD record when one was read.
uint32_t VezParseMultiDocTypeDecl(VezCtx *ctx, VezDtd **dtd);
uint32_t VezParseMultiElement(VezCtx *ctx, VezNode *parent, int keepWhitespace);
// DTD bodies: the internal subset up to its "]" (internal 1) or external
// DTD text to its end (internal 0, or any call while the external-DTD-text
// flag is set, as in the DTD-only parse).
uint32_t VezParseMultiDTD(VezCtx *ctx, int internal);
uint32_t VezParseDTD(VezCtx *ctx, int internal);
// The single-byte document production.
uint32_t VezParseDocument(VezCtx *ctx, VezNode *doc);
uint32_t VxpmDTDEnd(VezCtx *ctx);
uint32_t VxpmValidateDocument(VezCtx *ctx);
// The document-type node named name under the document node, once.
uint32_t VezParseAddDTDnode(VezCtx *ctx, const void *name, uint32_t c);

// ---- Names, references and keywords (single-byte productions) ------------------------------
// The name-start error of a character (230, or 231 for a printable one in
// an ASCII-based single-byte data encoding).
uint32_t VezParseCharError(VezCtx *ctx, uint32_t c);
// The PE-aware read of the DTD: a "%" reference is included and the
// character after it read; failures are raised.
uint32_t VezParsePERead(VezCtx *ctx);
int      VezParseBoiler(VezCtx *ctx, const char *keyword, uint32_t first);
uint32_t VezParseName(VezCtx *ctx, void **name, uint32_t *c);
uint32_t VezParseRefName(VezCtx *ctx, char *buf, uint32_t first);
uint32_t VezParseDTDName(VezCtx *ctx, void **name, uint32_t *c);

// ---- Delimiter scanners ---------------------------------------------------------------------
extern const uint16_t vxppar_eodtd[3];
extern const uint16_t vxppar_eocom[3];
extern const uint16_t vxppar_eopi[3];
extern const uint16_t vxppar_eocdat[3];
// Text up to the delimiter (consumed, not part of the text) as a string
// of the memory context in the data encoding; first is the first unit
// (0: read one).  The end of input is the table's error (213, 214, 215, 7).
uint32_t VezParseMultiUntil(VezCtx *ctx, uint32_t first, const uint16_t *delim, void **text);
uint32_t VezParseseMultiCheckMinus(VezCtx *ctx);
uint32_t VezParseseMultiCheckCData(VezCtx *ctx);
uint32_t VezParseseCheckMinus(VezCtx *ctx);
uint32_t VezParseseCheckCData(VezCtx *ctx);
// Character data from the first unit (already read) to "<" with its
// references (an entity's text is read in place in collected mode);
// with a delimiter table, text up to the delimiter.  *ws: whitespace only.
uint32_t VezParseMultiCharData(VezCtx *ctx, uint32_t first, void **text, int *ws, const uint16_t *delim);
uint32_t VezParseUnicodeCharDataBuf(VezCtx *ctx, uint32_t first, int *ws);
// Single-byte form: delimiter bytes d1 d2 d3 (d3 0 for two).  The end of
// input outside a partial delimiter is 7, returned without a report.
uint32_t VezParseUntil(VezCtx *ctx, uint32_t first, uint32_t d1, uint32_t d2, uint32_t d3, void **text);
uint32_t VezParseUntilBuf(VezCtx *ctx, uint32_t first, uint32_t d1, uint32_t d2, uint32_t d3, void **text);
uint32_t VezParseCharDataBuf(VezCtx *ctx, uint32_t first, int *ws);
// The comment after "<!--" (single-byte data), reported to SAX, the pull
// parser or as a comment node under parent.
uint32_t VezParseComment(VezCtx *ctx, VezNode *parent);

// Character references after "&#": one or two UTF-16 units (out[1] left
// alone for one), or the byte of the single-byte data encoding.
uint32_t VezParseMultiCharEncoding(VezCtx *ctx, uint16_t *out);
uint32_t VezParseCharEncoding(VezCtx *ctx, uint32_t *ch);
// Name start of a UTF-16 unit after "&"; *bad set for U+F900..U+FFFE.
bool     VezParseU16NameStart(VezCtx *ctx, uint32_t c, int *bad);
bool     VezParseU16NameChar(VezCtx *ctx, uint32_t c);
// An entity-reference name up to and including ";" into buf (256 units
// for UTF-16 data, 256 bytes otherwise).
uint32_t VezParseMultiRefName(VezCtx *ctx, void *buf, uint32_t first);
// The memo's road of VezParseMultiGERef (the DTD's memo of the names met
// lately), inline in the content step, which meets most references: a
// name the memo holds written out in the current block up to its ";" (so
// in one entity and without a line end) goes into buf as the reader
// gives it, with its entity.  False, with nothing read, for any other;
// the cursor moves past the ";" only on a hit.  VezRefMemoLong is the
// same for a name not ended among the next eight units or near the end
// of the block, unit by unit.
bool VezRefMemoLong(VezCtx *ctx, VezDtd *d, void *buf, uint32_t first, VezEntity **found);
inline void VezRefMemoOut(const VezCtx *ctx, const VezRefMemo *slot, void *buf, VezEntity **found)
{
    uint8_t *out = static_cast<uint8_t *>(buf);
    const size_t bytes = slot->bytes;
    // A short name as one fixed move (both sides have room for it).
    static_assert(VEZ_REF_MEMO_BYTES >= 16, "memo names move 16 bytes at once");
    if (bytes < 16) memcpy(out, slot->data, 16);
    else memcpy(out, slot->data, bytes);
    out[bytes] = 0;
    if (ctx->xctx->unicode) out[bytes + 1] = 0;
    *found = slot->entity;
}
inline __attribute__((always_inline)) bool VezRefMemoHit(VezCtx *ctx, VezDtd *d, void *buf, uint32_t first,
                                                         VezEntity **found)
{
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    if (!p || !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == ':'))
        return false;
#if defined(__SSE2__)
    if (e - p < 8) return VezRefMemoLong(ctx, d, buf, first, found);
    // Eight units at once: the first ";" among them ends the name, and
    // the units before it are compared with the memo's in one step.
    // They are not tested as name characters one by one: a name the
    // memo holds was read as one, so units equal to it are name
    // characters too (and a name it does not hold is read unit by unit).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned semi = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(';'))));
    if (semi == 0) return VezRefMemoLong(ctx, d, buf, first, found);
    const unsigned at = static_cast<unsigned>(__builtin_ctz(semi));   // a byte offset, even
    const size_t n = 1 + at / 2;
    const uint32_t last = n == 1 ? first : p[n - 2];
    const VezRefMemo *slot = &d->refMemo[(static_cast<uint32_t>(n) * 31u + first * 7u + last) % VEZ_REF_MEMO];
    if (slot->units != n || slot->name[0] != first) return false;
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot->name + 1)))));
    const unsigned want = (1u << at) - 1u;
    if ((same & want) != want) return false;
    ctx->mbCur = p + n;
    VezRefMemoOut(ctx, slot, buf, found);
    return true;
#else
    (void)e;
    return VezRefMemoLong(ctx, d, buf, first, found);
#endif
}
// Appends node as the last child of parent (0, 1 missing argument, 6
// pair not allowed).
uint32_t VezAppendChild(VezCtx *ctx, VezNode *parent, VezNode *node);

// ---- Encoding detection ------------------------------------------------------------------
uint32_t VezEncodingInit(VezCtx *ctx, const uint8_t **data, size_t *count);
uint32_t VezEncInputName(XmlCtx *x, VezInputSource *src, const char *name);
void     VezEncInputLid(XmlCtx *x, VezInputSource *src, const pdnlLid *lid);
uint32_t VezEncodingAsciiDecl(XmlCtx *x, const uint8_t *bytes, size_t count, char *name, size_t size);
uint32_t VezEncodingEbcdicDecl(XmlCtx *x, const uint8_t *bytes, size_t count, char *name, size_t size,
                               int japanese);
uint32_t VezEncInputMime(XmlCtx *x, VezInputSource *src, const uint8_t **data, size_t *count, char *name,
                         size_t size);

// ---- Input source stack ------------------------------------------------------------------
// Text-declaration modes of the buffered pushes.
enum : uint32_t { VEZ_TD_NONE = 0, VEZ_TD_DTD = 1, VEZ_TD_ENTITY = 2 };
uint32_t VezSetBufferSize(VezCtx *ctx, uint64_t size);
uint32_t VxpbufPushFile(VezCtx *ctx, const char *name, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                        uint32_t tdMode, int pad);
uint32_t VxpbufPushRI(VezCtx *ctx, const char *uri, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                      uint32_t tdMode, int pad, int nameMode);
uint32_t VxpbufPushStream(VezCtx *ctx, void *handle, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                          uint32_t tdMode, int pad);
uint32_t VxpbufPushTavStream(VezCtx *ctx, TavStream *stream, VezEntity *ent, const pdnlLid *enc,
                             pdnlGlobal *nls, uint32_t tdMode, int pad);
uint32_t VxpbufPushStdio(VezCtx *ctx, FILE *fp, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                         uint32_t tdMode, int pad);
uint32_t VxpbufPushString(VezCtx *ctx, uint8_t *bytes, size_t len, VezEntity *ent, const pdnlLid *enc,
                          pdnlGlobal *nls);
uint32_t VxpbufPushString2(VezCtx *ctx, const uint16_t *text, size_t units, VezEntity *ent);
// An internal entity's text (units of UTF-16 when the data encoding is,
// else bytes in enc): decoded on its first push, taken as decoded after.
uint32_t VxpbufPushEntityText(VezCtx *ctx, VezEntity *ent, const void *text, size_t len, const pdnlLid *enc);
// The settings a decoded entity text was made under (VEZ_ETX_*).
inline uint8_t VezEntityTextFlags(const VezCtx *ctx)
{
    uint8_t f = 0;
    if (!ctx->noCheckChars) f |= VEZ_ETX_CHECKS;
    if (ctx->keepCrlf) f |= VEZ_ETX_KEEPCRLF;
    if (ctx->xctx->singleByte) f |= VEZ_ETX_SINGLE;
    if (ctx->xctx->unicode) f |= VEZ_ETX_U16;
    return f;
}
// The kept text of an internal entity whose characters content may take
// as they stand instead of reading them through a source of its own (the
// multi-byte road outside validation): text without markup, brackets or
// CR whose only references are to predefined entities and characters,
// which its run holds expanded; NULL for any other.  In pull mode, where
// each named reference is an event of its own and text has no "]]>"
// check, the run is made of texts whose only references are character
// references (brackets allowed), and is taken only when it is not white
// space alone and the text events need no caller buffer.
// (Inline: it is asked at every reference to an internal entity.)
inline __attribute__((always_inline)) const VezEntityText *VxpbufPlainText(VezCtx *ctx, VezEntity *ent,
                                                                           const void *text, size_t len,
                                                                           const pdnlLid *enc)
{
    if (!ctx || !ent || !text) return nullptr;
    // A text with no run kept is answered first.
    const VezEntityText *t = ent->decoded[text == ent->value ? 0 : 1];
    if (!t || !t->run || t->from != text || t->len != len) return nullptr;
    const XmlCtx *x = ctx->xctx;
    if (!ctx->dtd || ctx->borrowedDtd) return nullptr;
    const uint32_t csid = x->unicode ? 0u : (enc ? enc->csid : 0u);
    if (ctx->evMode) {
        // The pull parse read its settings once, when it started (a text
        // of white space alone may be dropped between elements: the pull
        // parser reads those through a source, as any other).
        if (!ctx->evPlainOk || t->blank) return nullptr;
        return t->pullRun == 1 && t->csid == csid && t->flags == ctx->evTextFlags ? t : nullptr;
    }
    if (x->singleByte || ctx->validate || ctx->noExpandCharRef) return nullptr;
    return t->pullRun == 0 && t->csid == csid && t->flags == VezEntityTextFlags(ctx) ? t : nullptr;
}
// Where an entity's end is reported when another closed after it on the
// same read.
struct VezEvEndPlace {
    const char *name;
    uint32_t    line;
};
// Releases the decoded entity texts of a DTD.
void VxpbufFreeEntityTexts(VezCtx *ctx, VezDtd *dtd);
uint32_t VxpbufRead(VezCtx *ctx);
int      VxpbufNext(VezCtx *ctx);
int      VxpbufPop(VezCtx *ctx);
void     VxpbufCloseAll(VezCtx *ctx);
// Gives back the decoded blocks of the current source but its newest n
// (most sources keep none, and the step ends at once).
void     VxpbufKeepBlocks(VezCtx *ctx, VezList *blocks, uint32_t n);
inline void VxpbufKeep(VezCtx *ctx, uint32_t n)
{
    if (!ctx || !ctx->curSource || n == 0) return;
    VezList *l = ctx->xctx->singleByte ? ctx->curSource->sbBlocks : ctx->curSource->mbBlocks;
    if (l) VxpbufKeepBlocks(ctx, l, n);
}
uint32_t VezAccess(VezCtx *ctx, int32_t kind, VezAccessOpenF open, VezAccessCloseF close, VezAccessReadF read);
// The next UTF-16 unit of the input (0 at the end of all input), and the
// step back over the last one.
// The common case (a unit of the current block that is no line end)
// inline; block ends and line ends in vxpbuf.cpp.
uint32_t VezParseMultiNextCharSlow(VezCtx *ctx);
inline uint32_t VezParseMultiNextChar(VezCtx *ctx)
{
    const uint16_t *p = ctx->mbCur;
    if (p && p < ctx->mbEnd && *p != 0x0A) {
        ctx->mbCur = p + 1;
        return *p;
    }
    return VezParseMultiNextCharSlow(ctx);
}
void     VezParseMultiUnread(VezCtx *ctx);
// The same for single-byte data encodings: the next byte of the data
// encoding (0 at the end of all input), and the step back.
uint32_t VezParseNextChar(VezCtx *ctx);
void     VezParseUnread(VezCtx *ctx);
inline uint8_t *VezTextBlockBytes(VezTextBlock *b) { return reinterpret_cast<uint8_t *>(b->text) + VEZ_LOOKBEHIND; }
// Writes a URL without its user and password into buf (for messages).
const char *VxpbufSafeUrl(const char *url, char *buf, size_t size);
// Resolves a relative system identifier (UTF-8, in place, within size
// bytes) against the base URI of the text now being read: a declaration
// keeps the base of the entity it stands in, wherever it is referenced.
void VxpbufResolveSysId(VezCtx *ctx, char *sysId, size_t size);

// ---- single-byte document productions ----------------------------------------------------
// The processing instruction after "<?", reported to SAX or as a node
// under parent (NULL: nothing is made).
uint32_t VezParsePI(VezCtx *ctx, VezNode *parent);
// An attribute value after its quote; normalise for declared non-CDATA
// attributes.
uint32_t VezParseAttrValue(VezCtx *ctx, uint32_t quote, void **value, int normalise, void *pullAttr);

// ---- DTD productions, multi-byte road --------------------------------------------------------
uint32_t VezParseMultiDTDExternal(VezCtx *ctx);
// After "<![" (external text only).
uint32_t VezParseMultiConditional(VezCtx *ctx);

// ---- DTD productions, single-byte road -------------------------------------------------------
// An open conditional section: its kind (1 IGNORE, 2 INCLUDE) and the
// entity whose text holds its "<![" (NULL for the external subset itself).
struct VezCondBlock { VezCondBlock *next, *prev; void *object; int32_t kind; VezEntity *entity; };
// A notation declaration.
struct VezNotation { void *name; void *pubId; void *sysId; };
// The document type declaration (*dtd the DTD, or NULL when none is there).
uint32_t VezParseDocTypeDecl(VezCtx *ctx, VezDtd **dtd);
uint32_t VezParseDTDExternal(VezCtx *ctx);

// ---- validation --------------------------------------------------------------------------------
// The position sets of a content particle (VezContentParticle firstPos,
// lastPos, followPos) are link lists whose objects are leaf particles
// (CPELEM, CPPCDATA, CPEND), compared by identity, each leaf at most once.
struct VezDfaTransition;
// A state of a content automaton (intrusive element of the state list).
struct VezDfaState {
    VezDfaState *next, *prev;
    void        *object;             // stays NULL
    VezList     *positions;          // leaf particles
    VezList     *transitions;        // VezDfaTransition, intrusive; NULL until the first
    uint32_t     accepting;          // the set holds the end particle
    uint32_t     count;              // members of the set (lookup of equal sets)
    uint64_t     print;              // order-free fingerprint of the set
};
struct VezDfaTransition {
    VezDfaTransition *next, *prev;
    void             *object;        // stays NULL
    VezNode          *symbol;        // CPELEM or CPPCDATA node of the symbol list
    VezDfaState      *target;
};
// The validator's lists of an element declaration (VezElementDecl vlist).
enum { VEZ_VL_SYMBOLS = 0, VEZ_VL_STATES = 1, VEZ_VL_MIXED = 2 };

// Hooks of the element productions of a parse (both roads).  Open: the
// element was counted in elemDepth and has its declaration (or none).
// Text: character data or a CDATA section kept in the innermost open
// element.  Close: the innermost open element ends (before elemDepth is
// lowered); checks that its content is complete and moves its parent by
// its name.  StartTag: the attribute checks of a start tag.  Each answers
// 0 when the parse goes on, or the reported number under stop_on_warning.
void     VxpvElemOpen(VezCtx *ctx, VezElementDecl *decl);
uint32_t VxpvElemText(VezCtx *ctx);
// White space between children (from the document or an entity): no
// character data in element content, content of an EMPTY element.
uint32_t VxpvElemWhite(VezCtx *ctx);
// A comment, processing instruction or entity reference in content: only
// an EMPTY element refuses it.
uint32_t VxpvElemMarkup(VezCtx *ctx);
uint32_t VxpvElemClose(VezCtx *ctx, const void *name);
uint32_t VxpvStartTag(VezCtx *ctx, VezElementDecl *decl, VezList *attrs);
// Forgets the forward ID references and the automaton budget of the last
// parse.
void     VxpvFreeRefs(VezCtx *ctx);

// Pull parser with attribute events: one record per attribute of a start
// tag and the pieces its value is cut into.
enum : uint32_t { VEZ_PULL_EXPAND = 0x1, VEZ_PULL_ATTR_EVENTS = 0x2 };
enum : uint8_t { VEZ_PIECE_START = 0x1, VEZ_PIECE_END = 0x2, VEZ_PIECE_TEXT = 0x4, VEZ_PIECE_ENTREF = 0x8,
                 VEZ_PIECE_ENTEND = 0x10, VEZ_PIECE_UNEXPANDED = 0x20 };
enum { VEZ_PIECE_NAME_CHARS = 256 };
struct VezEvAttrPiece {
    VezEvAttrPiece *next, *prev;
    void           *object;          // stays NULL
    uint8_t         kind;            // VEZ_PIECE_*; 0 while the piece is the empty last one
    uint32_t        end;             // value units produced up to the end of the piece
    void           *name;            // kinds 8 and 0x20: the entity's name (256 characters of room)
};
struct VezEvAttr {
    VezEvAttr *next, *prev;
    void      *object;               // stays NULL
    VezList   *pieces;               // recorded pieces and the empty one after them
    void      *value;                // the normalised value
    uint32_t   count;                // pieces recorded
    uint32_t   index;                // the pull parser's cursor
    uint32_t   copied;               // units last copied into the text buffer
    uint16_t  *textBuf;              // longest text piece plus one unit
    uint32_t   nsDecl;               // the prefix is xmlns
    void      *qname;
    uint8_t    localOff;
};
VezEvAttr *VezParseEvAttrMake(VezCtx *ctx, VezList **list, const void *qname, uint8_t localOff);
// Records a piece of a kind at an end offset (the name for kinds 8 and
// 0x20 is copied into the piece's own buffer).
void     VezParseEvAttrPiece(VezCtx *ctx, VezEvAttr *rec, uint8_t kind, uint32_t end, const void *name);
// The attribute value after its quote, for data in an encoding other
// than UTF-16, with its pieces recorded into rec (may be NULL).
uint32_t VezParseEvMultiAttrValue(VezCtx *ctx, uint32_t quote, void **value, int tokenized, VezEvAttr *rec);
// The same for UTF-16 data: the value in UTF-16 units, end offsets in
// units, and an unexpanded reference kept as written ("&name;").
uint32_t VezParseUnicodeAttrValue(VezCtx *ctx, uint32_t quote, void **value, int tokenized, VezEvAttr *rec);

// ---- Nodes the parser reads ------------------------------------------------------------------
// The DOM's own helpers are in its folder's header (vekdom.h), those the
// DTD model uses in the DTD's (vekdtd.h); this one the parser uses too.
// The local name of an element or attribute (the name from its local-name
// offset on).
inline void *VezDomLocal(const VezNode *n)
{
    return n && n->name ? static_cast<uint8_t *>(n->name) + n->localOff : nullptr;
}

// ---- serializer ---------------------------------------------------------------------------------
// Writers of an element declaration's content model and of an
// attribute declaration's type and default, for callers that print a
// declaration as text: a zero-filled state with ctx and a destination set
// (a buffer: cursor and space, the caller ends the text with zeros).
void     vxpdcont(VezPrintState *st, VezElementDecl *decl);
void     vxpdadbody(VezPrintState *st, VezAttrDecl *decl);

// ---- Pull parser interface ----
// The pull-parser state of a document context as the accessors see it:
// its event context, whether the state exists, whether the document has
// been read to its end.
XmlEvCtx *VezEvOwner(const VezCtx *ctx);
void      VezEvSetOwner(VezCtx *ctx, XmlEvCtx *ev);
int       VezEvHasState(const VezCtx *ctx);
int       VezEvFinished(const VezCtx *ctx);
int32_t   VezEvCurrentEvent(const VezCtx *ctx);
// 1 when an accessor of the check number fits the current event; on a
// refusal the caller's error callback runs and the answer is 0.
int       VezEvCheckAPI(VezCtx *ctx, uint32_t check);
// The getters behind the accessors: no checks, lengths in bytes (0 when
// the getter does not know it).
const void *VezEvGetVersion(VezCtx *ctx);
int         VezEvIsNamespaceAttr(VezCtx *ctx, uint32_t index);
const void *VezEvGetName(VezCtx *ctx, uint32_t *len);
const void *VezEvGetLocalName(VezCtx *ctx, uint32_t *len);
const void *VezEvGetURI(VezCtx *ctx, uint32_t *len);
void        VezEvSetURILen(VezCtx *ctx, uint32_t len);
const void *VezEvGetPrefix(VezCtx *ctx, uint32_t *len);
uint32_t    VezEvGetStartPos(VezCtx *ctx);
uint32_t    VezEvGetEndPos(VezCtx *ctx);
uint32_t    VezEvGetAttrCount(VezCtx *ctx);
const void *VezEvGetAttrName(VezCtx *ctx, uint32_t index);
const void *VezEvGetAttrLocalName(VezCtx *ctx, uint32_t index);
const void *VezEvGetAttrURI(VezCtx *ctx, uint32_t index);
const void *VezEvGetAttrPrefix(VezCtx *ctx, uint32_t index);
const void *VezEvGetAttrValue(VezCtx *ctx, uint32_t index);
// The current start tag as slices (XmlEvGetStartTag): the number of its
// attributes, only the first room written; XMLEV_NO_SLICES in
// attribute-event mode or outside a start tag.
uint32_t    VezEvGetStartTag(VezCtx *ctx, XmlEvAttrSlice *element, XmlEvAttrSlice *attrs, uint32_t room);
const void *VezEvGetText(VezCtx *ctx);
const void *VezEvGetPIData(VezCtx *ctx);
const void *VezEvGetPITarget(VezCtx *ctx);
uint32_t    VezEvGetAttrDeclCount(VezCtx *ctx);
const void *VezEvGetAttrDeclElName(VezCtx *ctx);
const void *VezEvGetAttrDeclName(VezCtx *ctx, uint32_t index, int local);
const void *VezEvGetAttrDeclPrefix(VezCtx *ctx, uint32_t index);
const void *VezEvGetAttrDeclBody(VezCtx *ctx, uint32_t index);
const void *VezEvGetElDeclContent(VezCtx *ctx);
int         VezEvGetPEIsGen(VezCtx *ctx);
const void *VezEvGetPERepl(VezCtx *ctx);
const void *VezEvGetPubId(VezCtx *ctx);
const void *VezEvGetSysId(VezCtx *ctx);
const void *VezEvGetUENdata(VezCtx *ctx);
uint32_t    VezEvGetLocalNameOffset(VezCtx *ctx);
uint32_t    VezEvGetAttrLocalNameOffset(VezCtx *ctx, uint32_t index);
uint32_t    VezEvGetErrMsg(VezCtx *ctx, const char **message);
uint32_t    VezEvGetAttrEntSeen(VezCtx *ctx);

// ---- pull parser ----------------------------------------------------------------------------
// Events: the frame's event and the result of VezParEvNext.
enum VezEvKind : int32_t {
    VEZ_EV_ERROR = -1,
    VEZ_EV_NONE = 1,            // loaded, no step run yet
    VEZ_EV_START_DOC = 2,
    VEZ_EV_START_DTD = 3,
    VEZ_EV_END_DTD = 4,
    VEZ_EV_NOTATION = 5,
    VEZ_EV_PENTITY = 6,         // parsed entity declaration
    VEZ_EV_UENTITY = 7,         // unparsed entity declaration
    VEZ_EV_ELEMDECL = 8,
    VEZ_EV_ATTLIST = 9,
    VEZ_EV_START_ELEM = 10,
    VEZ_EV_END_ELEM = 11,
    VEZ_EV_CHARS = 12,          // whole text or its last piece
    VEZ_EV_CHARS_PIECE = 13,
    VEZ_EV_PI = 14,
    VEZ_EV_PI_PIECE = 15,
    VEZ_EV_COMMENT = 16,
    VEZ_EV_COMMENT_PIECE = 17,
    VEZ_EV_SPACE = 18,          // whitespace-only character data
    VEZ_EV_SPACE_PIECE = 19,
    VEZ_EV_ENTREF = 20,         // entity reference, not expanded
    VEZ_EV_ATTR_START = 21,
    VEZ_EV_ATTR_END = 22,
    VEZ_EV_CDATA = 23,
    VEZ_EV_CDATA_PIECE = 24,
    VEZ_EV_ENT_START = 25,
    VEZ_EV_ENT_END = 26,
    VEZ_EV_END_DOC = 27
};
// Steps: the frame's step; the multi-byte form adds VEZ_STEP_MB.
enum VezEvStep : int32_t {
    VEZ_STEP_FATAL = -2,
    VEZ_STEP_DECL = 0,
    VEZ_STEP_MISC_DTD = 1,      // misc before the document type declaration
    VEZ_STEP_INT_DTD = 2,
    VEZ_STEP_EXT_DTD = 3,
    VEZ_STEP_MISC_ELEM = 4,     // misc before the document element
    VEZ_STEP_ELEM = 5,          // element content
    VEZ_STEP_EMPTY_END = 6,     // end of an empty-element tag
    VEZ_STEP_EL_DONE = 7,
    VEZ_STEP_MISC_END = 8,      // misc after the document element
    VEZ_STEP_FINISHED = 9,
    VEZ_STEP_MB = 10
};
enum : uint32_t { VEZ_PULL_CTX = 0x4, VEZ_PULL_STANDALONE = 0x1000, VEZ_PULL_ENCODING = 0x2000 };
enum { VEZ_EV_DECLBUF = 512, VEZ_EV_U16NAME = 258, VEZ_EV_DEPTH_MAX = 2000 };

// One frame for the document level (the bottom frame) and one per open
// element; the chain is never shortened, a pop only moves evCur down.
struct VezEvStack {
    VezEvStack     *down;            // the frame one element deeper, kept after it was popped
    VezEvStack     *up;              // the parent level; NULL in the bottom frame
    int32_t         event;           // VezEvKind of the last step run on this frame
    int32_t         step;            // VezEvStep the next call runs
    void           *contentState;    // VezDfaState of the element's automaton, or NULL
    uint8_t         preserveSpace;   // 1: whitespace-only text is always delivered
    VezNode        *elem;            // element node, reused for every element at this depth
    int32_t         attrSubEvent;    // attribute-event mode: last attribute step's event, 0 before
    VezList        *attrRecs;        // attribute-event mode: VezEvAttr per written attribute
    void           *name;            // qualified name in the data encoding
    void           *text;            // text of the current event, NULL for an empty PI piece
    void           *piTarget;
    void           *prefix;
    uint8_t         prefixLen;       // 255: no prefix
    uint16_t        nameLen;
    uint32_t        textLen;         // bytes of character data scanned without a caller buffer
    uint32_t        uriLen;
    void           *startEntity;     // entity of the source of the start tag (NULL: the document)
    VezElementDecl *decl;            // the element's declaration, or NULL
    uint16_t        nameU16[VEZ_EV_U16NAME]; // multi-byte form, non-UTF-16 data: name as read
    uint32_t        validating;
    uint8_t         nsScopes;        // VEZ_EVNS_*
    uint32_t        startPos, endPos;
    uint32_t        pending;         // character that ended the last text (0: none)
    uint32_t        attrEntitySeen;  // an attribute value kept an entity reference unexpanded
    uint32_t        attrIndex, attrCount;
};

// The driver: one step, one event (or -1).  skip nonzero after a start
// element passes over its remaining attribute events.
int32_t  VezParEvNext(VezCtx *ctx, uint32_t skip);
// The step itself, inside the frame VezParEvNext arms: a step that goes on
// to the next at once (an element closed, the subset ended, the attribute
// events passed over) calls it directly rather than arming a second frame.
int32_t  VezParEvStep(VezCtx *ctx, uint32_t skip);
void     VezParseEvPush(VezCtx *ctx);
uint32_t VezParseEvPop(VezCtx *ctx);
int32_t  VezParseEvFatal(VezCtx *ctx);
// Zeroes a record that is taken again at a high rate (a spare source
// record, a pull element node) sixteen bytes a store, written out in full:
// the compiler's inline string store counts a step per word, and the C
// library's memset adds its call and its choice of road to the same stores.
template <typename T> inline __attribute__((always_inline)) void VezZeroRecord(T *p)
{
#if defined(__SSE2__)
    static_assert(sizeof(T) % 16 == 0, "a record zeroed 16 bytes a store");
    auto *v = reinterpret_cast<__m128i *>(static_cast<void *>(p));
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 64
    for (size_t i = 0; i < sizeof(T) / 16; ++i) _mm_storeu_si128(v + i, zero);
#else
    memset(static_cast<void *>(p), 0, sizeof(T));
#endif
}
// Gives back the start-tag scratch the pull steps keep (ctx->evTag).
void     VezParseMultiEvTagFree(VezCtx *ctx);
uint32_t VezParseMultiEvMarkupDecl(VezCtx *ctx, uint32_t c, int32_t *event);
uint32_t VezParseEvSbSubsetItem(VezCtx *ctx, int32_t *event);
void     VezParseMultiEvDTDDone(VezCtx *ctx);
void     VezParseEvSbDTDDone(VezCtx *ctx);
// The DTD steps' readers: the next character with a parameter-entity
// reference expanded where external text allows one (failures raise);
// whether the text being read is external; and the next item of the
// external subset on the single-byte road (*event 0 at its end).
uint32_t VezParseMultiEvNextPE(VezCtx *ctx);
int      VezParseMultiEvExternalText(const VezCtx *ctx);
uint32_t VezParseEvSbExtSubsetItem(VezCtx *ctx, int32_t *event);

// ---- growable runs of parser text ----------------------------------------------------
// A run of UTF-16 units or bytes in the document memory, doubling as it
// grows; a productions' scratch for names, values and literals.
template <typename T> struct VezRun {
    VezMemCtx *m;
    T         *p;
    size_t     n, cap;
};
template <typename T> inline void VezRunPut(VezRun<T> &r, uint32_t c)
{
    if (r.n + 1 >= r.cap) {
        size_t cap = r.cap ? r.cap * 2 : 64;
        const VezMemType *mt = sizeof(T) == 2 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR);
        r.p = static_cast<T *>(r.p ? VezMemRealloc(r.m, r.p, mt, cap) : VezMemAlloc(r.m, mt, cap, 0));
        r.cap = cap;
    }
    r.p[r.n++] = static_cast<T>(c);
}
template <typename T> inline void VezRunAppend(VezRun<T> &r, const T *s, size_t k)
{
    if (r.n + k + 1 > r.cap) {
        size_t cap = r.cap ? r.cap * 2 : 64;
        while (cap < r.n + k + 1) cap *= 2;
        const VezMemType *mt = sizeof(T) == 2 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR);
        r.p = static_cast<T *>(r.p ? VezMemRealloc(r.m, r.p, mt, cap) : VezMemAlloc(r.m, mt, cap, 0));
        r.cap = cap;
    }
    memcpy(r.p + r.n, s, k * sizeof(T));
    r.n += k;
}
template <typename T> inline void VezRunDrop(VezRun<T> &r)
{
    if (r.p) VezMemFree(r.m, r.p);
    r.p = nullptr;
    r.n = r.cap = 0;
}

#endif
