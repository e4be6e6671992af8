// The face of the XML Schema processor to the tree outside the toolkit
// (what only its own files share is in vekschemaint.h): the records of the
// schema context, its keyword set and value tables, the schema component
// records, the error stack, the value records of dates, times and
// durations, and the utilities that loading and validation share.  Not part
// of the toolkit's interface (vek.h).
//
// Strings are in the data encoding of the schema context's working document
// context: UTF-16 units when the context's u16 flag is set, bytes
// otherwise.  Routines return 0 or a DEZ message number; predicates 1 or 0.
#ifndef VEKSCHEMA_H
#define VEKSCHEMA_H

#include "vekparse.h"
#include "vekdom.h"

// ---- Keyword set -------------------------------------------------------------------
enum DezKw : uint32_t {
#define DEZKW(num, id, text) DEZKW_##id,
#include "dezkw.tbl"
#undef DEZKW
    DEZKW_COUNT
};
static_assert(DEZKW_COUNT == 178, "the schema keyword set holds 178 entries");
static_assert(DEZKW_anyAtomicType == 177 && DEZKW_NS_XMLNS == 141 && DEZKW_DES_D == 154, "keyword numbers");
enum : uint32_t { DEZ_BUILTIN_COUNT = 45, DEZ_HASH_MOD = 5437 };
// An unbounded count or length; the mark of a live schema context.
enum : uint32_t { DEZ_UNBOUNDED = 0xFFFFFFFFu, DEZ_CTX_MAGIC = 0x44455A31u };

// ---- Message numbers of the facility DEZ used by these layers -----------------------
enum DezErr : uint32_t {
    DEZERR_NULL_ARG = 1, DEZERR_ATTR = 3, DEZERR_INTERNAL = 11, DEZERR_NO_NODE = 14, DEZERR_NO_TYPE = 20,
    DEZERR_NO_ELEM = 21, DEZERR_PREFIX = 22, DEZERR_NO_SCHEMA = 23, DEZERR_NO_ATTRGRP = 24, DEZERR_NO_GROUP = 25,
    DEZERR_NO_ATTR = 26, DEZERR_DUP_ELEM = 102, DEZERR_DUP_GROUP = 103, DEZERR_DUP_TYPE = 104,
    DEZERR_DUP_ATTRGRP = 105, DEZERR_DUP_ATTR = 106, DEZERR_NO_BASE = 123, DEZERR_DERIVATION = 144, DEZERR_FLOAT = 240,
    DEZERR_BOOLEAN = 242, DEZERR_ID = 245, DEZERR_QNAME = 246, DEZERR_DUP_ID = 280, DEZERR_DUP_NOTATION = 282,
    DEZERR_DUP_CONSTRAINT = 284,
    // Loading and building.
    DEZERR_NOT_SCHEMA = 2, DEZERR_NODE_KIND = 4, DEZERR_AFTER_ANYATTR = 10, DEZERR_NOT_XS_ELEM = 13,
    DEZERR_LOAD = 15, DEZERR_OPEN = 17, DEZERR_FACET_TWICE = 112, DEZERR_FACET_VALUE = 113,
    DEZERR_NOT_FACET = 114, DEZERR_BOUND_MIX = 115, DEZERR_LENGTH_MIX = 116, DEZERR_MINMAX_LEN = 117, DEZERR_LIST_BOTH = 124,
    DEZERR_RESTR_BOTH = 125, DEZERR_BASE_LENGTH = 126, DEZERR_PROCESS = 130, DEZERR_OCCURS = 132,
    DEZERR_USE = 133, DEZERR_FORM = 134, DEZERR_ALL_OCCURS = 135, DEZERR_MAX_MIN = 136, DEZERR_PLACE = 142,
    DEZERR_TYPE_HERE = 146, DEZERR_NOT_ALLOWED = 147, DEZERR_ANNOT_FIRST = 148, DEZERR_GROUP_REF_KIDS = 150,
    DEZERR_NAME_REF = 151, DEZERR_REF_ATTRS = 152, DEZERR_DEF_FIXED = 153, DEZERR_DEF_USE = 154,
    DEZERR_ATTR_REF = 155, DEZERR_ITEM_TWICE = 159, DEZERR_SECOND = 163, DEZERR_NO_DERIV = 164,
    DEZERR_LOCAL_NO_REF = 167, DEZERR_GLOBAL_REF = 168, DEZERR_CIRCLE = 169, DEZERR_NO_MEMBERS = 170,
    DEZERR_IDC_ORDER = 171, DEZERR_RANGE = 210, DEZERR_INTEGER = 230, DEZERR_UNSIGNED = 231, DEZERR_LONG = 233,
    DEZERR_DECIMAL = 234, DEZERR_URL = 235, DEZERR_DOUBLE = 241, DEZERR_NCNAME = 244, DEZERR_LANG = 247,
    DEZERR_DURATION = 248, DEZERR_DATETIME = 249, DEZERR_XSI_ATTR = 263, DEZERR_NOT_HERE = 264,
    DEZERR_NEEDS = 266, DEZERR_OWN_NS = 340, DEZERR_TARGET_NS = 344, DEZERR_XPATH = 345, DEZERR_UNDECLARED = 346
};

// ---- Codes shared by the records -----------------------------------------------------
// Particle kinds of DezCpRec.
enum : uint32_t { DEZ_CP_ELEMENT = 1, DEZ_CP_SEQUENCE = 2, DEZ_CP_CHOICE = 3, DEZ_CP_ALL = 4, DEZ_CP_ANY = 5,
                  DEZ_CP_GROUP = 6 };
// Type kinds of DezTypeRec.
enum : int32_t { DEZ_TYPE_SIMPLE = 1, DEZ_TYPE_COMPLEX = 2, DEZ_TYPE_BUILTIN = 3 };
// Flags of the schema context.
enum : uint32_t { DEZ_CF_XS_TARGET = 0x08, DEZ_CF_ASSESS_FAILED = 0x10 };
// Flags of DezSchemaRec, DezTargetRec, DezTypeRec and DezAnyRec.
enum : uint32_t { DEZ_SF_ASSESSED = 0x01, DEZ_SF_ENTRY_ERRORS = 0x02, DEZ_SF_XS = 0x04, DEZ_SF_REDEFINE = 0x08,
                  DEZ_SF_MARKED = 0x10, DEZ_SF_CALLER_NS = 0x20,
                  DEZ_SF_ENTERED = 0x40 };   // its components are in the tables of its target
enum : uint32_t { DEZ_TF_XS = 0x01 };
enum : uint32_t { DEZ_TYF_ABSTRACT = 0x01, DEZ_TYF_IDREF = 0x02, DEZ_TYF_RESOLVED = 0x04, DEZ_TYF_LIST = 0x08,
                  DEZ_TYF_SIMPLE_CONTENT = 0x10, DEZ_TYF_CHECKED = 0x20, DEZ_TYF_REDEFINED = 0x40 };
enum : uint32_t { DEZ_ANY_ALL = 0x01, DEZ_ANY_NOT = 0x02 };

// ---- Component records (each but DezCnstrRec, DezEnameRec and DezEncstrsRec
// begins with a list-link header that the lists of this subsystem leave alone) ----
struct DezCtx;
struct DezTargetRec;
struct DezTypeRec;
struct DezElemRec;
struct DezAnyRec;
struct DezIcsRec;
struct DezRegex;
#define DEZ_LINK_HEADER void *lnNext, *lnPrev, *lnObject

struct DezSchemaRec {
    DEZ_LINK_HEADER;
    uint32_t      flags;            // DEZ_SF_*
    VezList      *referenced;       // documents included, imported or redefined by this one
    VezCtx       *doc;              // owns the DOM and every component record of the document
    DezCtx       *sc;
    DezTargetRec *target;
    const void   *targetNs;         // the context's empty string for none
    const void   *location;
    VezList       types, elements, groups, attributes, attrGroups;
    int32_t       elemFormDefault;
    int32_t       attrFormDefault;
    uint32_t      finalDefault;
    uint32_t      blockDefault;
    // Names this document put into the registries of its target while it
    // was built (DezRegRec), taken out again when its load fails.
    VezList      *registered;
};
struct DezRegRec { DEZ_LINK_HEADER; VezHashTable *table; const void *key; };

struct DezTargetRec {
    DEZ_LINK_HEADER;
    uint32_t      flags;            // DEZ_TF_XS
    VezCtx       *doc;              // own document context: namespace copy and tables
    DezCtx       *sc;
    const void   *ns;
    VezHashTable *typeTab, *elemTab, *groupTab, *attrTab, *attrGroupTab;   // 59 buckets, made on first use
    VezHashTable *constraintTab;    // 19 buckets
    VezHashTable *notationTab;      // 19 buckets
    VezList      *typeList, *elemList, *groupList, *attrList, *attrGroupList;
    VezList      *notationList;
};

// A lexical value and its parsed form (six 64-bit words: the forms of the
// date-time record and of the numeric readers).
struct DezDateTime {
    int32_t  year, month, day, hour, minute, second;   // -1 when absent (durations: 0)
    int32_t  fraction;             // fractional seconds without trailing zeros
    uint32_t fractionDigits;
    uint32_t negative;
    uint32_t timeZone;             // the fields already hold the UTC value
    uint32_t duration;
};
// Special kinds of float and double values.
enum : uint32_t { DEZ_FLT_NUMBER = 0, DEZ_FLT_INF = 1, DEZ_FLT_NEGINF = 2, DEZ_FLT_NAN = 3 };
struct DezValRec {
    DEZ_LINK_HEADER;
    uint32_t    type;              // built-in type number (keyword number + 1)
    const void *text;
    union {
        int32_t     i32;
        int64_t     i64;
        uint64_t    u64;
        double      dbl;
        DezDateTime dt;
        uint64_t    words[6];
    } v;
    uint32_t    special;           // DEZ_FLT_* of float and double values
};
static_assert(sizeof(DezDateTime) <= 6 * sizeof(uint64_t), "a date-time value fits the value words");

struct DezTypeRec {
    DEZ_LINK_HEADER;
    uint32_t      flags;            // DEZ_TYF_*
    VezNode      *node;
    VezCtx       *doc;
    DezTypeRec   *replaced;
    int32_t       kind;             // DEZ_TYPE_*
    int32_t       builtinId;        // 1-45; anyType carries 12
    const void   *name;
    uint32_t      final;
    uint32_t      block;
    int32_t       method;           // 1 restriction, 4 extension
    const void   *baseName;
    DezTypeRec   *base;
    const void   *memberNames;
    const void   *validator;
    int32_t       content;          // 1 element-only, 2 simple, 3 mixed, 4 empty
    VezList      *particles;
    VezList      *attrUses;
    VezList      *attrGroupRefs;
    uint32_t      flags2;
    VezNode      *facetNode;
    uint32_t      fixedFacets;
    uint32_t      facets;
    uint32_t      length, minLength, maxLength;
    const void   *patternText;
    VezList      *patterns;
    VezList       enums;
    DezValRec     minExclusive, maxExclusive, minInclusive, maxInclusive;
    int32_t       totalDigits;
    uint32_t      fractionDigits;
    uint32_t      whiteSpace;
    VezList      *members;
    DezAnyRec    *attrWildcard;
    DezAnyRec    *localAttrWildcard;
    VezList      *inheritedAttrUses;
    VezList      *derived;
    uint32_t      facetState;
};

struct DezElemRec {
    DEZ_LINK_HEADER;
    uint32_t      flags;
    VezCtx       *doc;
    const void   *name;
    uint32_t      kindCode;
    VezNode      *node;
    DezSchemaRec *schema;
    int32_t       form;
    uint32_t      minOccurs, maxOccurs;
    const void   *ref;
    DezElemRec   *refDecl;
    const void   *typeName;
    DezTypeRec   *type;
    const void   *deflt, *fixed;
    VezList      *substMembers;
    const void   *substGroup;
    uint32_t      final, block;
    DezIcsRec    *constraintRoot;
    int32_t       scope;
    VezList      *constraints;
};

struct DezAttrRec {
    DEZ_LINK_HEADER;
    uint32_t    flags;
    const void *name;
    const void *ns;
    VezNode    *node;
    int32_t     form;
    int32_t     use;
    const void *typeName;
    DezTypeRec *type;
    const void *ref;
    DezAttrRec *refDecl;
    DezValRec  *deflt;
    DezValRec  *fixed;
    int32_t     scope;
};

struct DezAtgrpRec {
    DEZ_LINK_HEADER;
    uint32_t     flags;
    DezAtgrpRec *replaced;
    const void  *name;
    const void  *ref;
    VezList      attrUses;
    VezList      attrGroupRefs;
    VezNode     *node;
    DezAnyRec   *attrWildcard;      // of its anyAttribute child
};

struct DezGrpRec {
    DEZ_LINK_HEADER;
    uint32_t    flags;
    DezGrpRec  *replaced;
    const void *name;
    const void *ref;
    DezGrpRec  *refDef;
    VezList    *particles;
    uint32_t    minOccurs, maxOccurs;
    VezNode    *node;
};

struct DezAllRec { DEZ_LINK_HEADER; VezList *particles; uint32_t minOccurs, maxOccurs; VezCtx *doc; };
struct DezCpRec { DEZ_LINK_HEADER; uint32_t kind; void *held; };

struct DezAnyRec {
    DEZ_LINK_HEADER;
    uint32_t    minOccurs, maxOccurs;
    int32_t     process;          // 0 strict, 1 lax, 2 skip
    uint32_t    flags;            // DEZ_ANY_*
    const void *targetNs;
    const void *nsText;           // the namespace attribute as written
    VezList    *nsList;           // the empty string stands for no namespace
    VezCtx     *doc;
};

struct DezNoteRec { DEZ_LINK_HEADER; const void *name; const void *pubId; const void *sysId; };

// Where a node came from, kept for a report after the node is gone.
struct DezNodeLocation {
    const char *source;           // single-byte
    const void *entity;           // data encoding of the schema context
    uint32_t    kind;
    uint32_t    line;
};

struct DezCnstrRec {
    int32_t         kind;         // 0 key, 1 keyref, 2 unique
    const void     *name;
    const void     *refer;
    const void     *ns;
    const void     *local;
    DezNodeLocation where;
    DezTargetRec   *target;
    const void     *selector;
    VezList        *fields;
};

struct DezIcsRec {
    DEZ_LINK_HEADER;
    uint32_t    flags;
    const void *ns, *local;
    const void *cnstrNs, *cnstrName;
    VezList    *next;
    DezIcsRec  *prev;
    uint32_t    fieldNumber;
    uint32_t    fieldCount;
};

struct DezEnameRec { const void *text; int32_t value; };
struct DezEncstrsRec { const void *kw[DEZKW_COUNT]; };
struct DezKrRec { DEZ_LINK_HEADER; const void *ns, *name; VezHashTable *keys; };

// ---- Error stack -------------------------------------------------------------------------
enum : uint32_t { DEZ_ERR_STACK = 32, DEZ_ERR_TEXT = 256, DEZ_ERR_NAME = 66 };
struct DezErrEntry {
    uint32_t    number;
    const char *source;           // single-byte copy, NULL when unknown
    const void *entity;           // copy in the data encoding, NULL when none
    uint32_t    kind;
    uint32_t    line;
    char        text[DEZ_ERR_TEXT];
    // For an entry about a value of the instance, as ASCII ("?" for other
    // characters, "" when unknown): the element, the attribute when the
    // value is one, and the bound of the facet it broke (a length, a
    // number of digits, the minimum or maximum) whatever the value's
    // length, so that a caller can say what is wrong without the value.
    char        element[DEZ_ERR_NAME];
    char        attribute[DEZ_ERR_NAME];
    char        limit[DEZ_ERR_NAME];
    uint32_t    limitExclusive;   // the bound is a minExclusive or maxExclusive
};

// The event-stream validator's context as the error stack sees it (the
// validator adds its own fields after these).
struct VxsevValidCtx {
    XmlCtx     *xmlCtx;
    VezCtx     *docCtx;
    DezCtx     *schemaCtx;
    XmlEvCtx   *evSource;
    // The location of the error being reported, taken from the source when
    // the error step runs; cleared at every dispatch pass, so that errors
    // recorded inside the content models ask the source themselves.
    const char *errLocName;
    int32_t     errLine;
};

// The event-stream validator (dezev.cpp): a stream of pull-parser events
// checked against the loaded schemas without building its tree.  The
// driver returns each event after validating it, 28 after an error (whose
// next call skips the rest of the failing element), 27 at the end of the
// document and -1 when the source fails.  VxsevSchemaValidate runs the
// driver to the end: 0 for a valid stream, else the first error of the
// failing call with its message in the caller's 256-byte buffer.
struct VxsevCtx;
struct VxsevEInfo;
VxsevCtx *VxsevCreateCtx(XmlCtx *xmlCtx, XmlEvCtx *evSource, DezCtx *schemaCtx, uint32_t *err);
uint32_t  VxsevDestroyCtx(void *ignored, VxsevCtx *ctx);
int32_t   VxsevValidateTopDriver(VxsevCtx *ctx);
uint32_t  VxsevSchemaValidate(VxsevCtx *ctx, char **message);
// The same for a stream that holds one fragment of a larger document: the
// start and end of the document are made here, and the run ends when the
// fragment's top element ends.  The top element's declaration comes from
// the source's path of fragId (all its components with bit 0 of options,
// else all but the last), through the source's path accessors:
// GetPathCompsFromId(fragId, room of 128 component ids, uint32_t *count,
// 128) answers the room (NULL: no path), GetLocalFromId(component,
// uint32_t *namespace id, uint32_t *bytes, NULL) the local name, and
// GetUriFromId(namespace id, uint32_t *bytes) the namespace URI (id 7: no
// namespace).  Without a path that names a declaration, the element's
// global declaration is used.
uint32_t  VxsevSchemaValidateFrag(VxsevCtx *ctx, void *fragId, char **message, uint32_t options);
uint32_t  VxsevAllTargets(VxsevCtx *ctx, VezNode *node);
uint32_t  VxsevCheckBasicContentType(VxsevCtx *ctx, int32_t event, VezNode *node);
uint32_t  VxsevValidateElement(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateAny(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateSequence(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateChoice(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateAll(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateGroup(VxsevCtx *ctx, DezCpRec *particle, VezNode *node, uint32_t *emptied, uint32_t *advance);
uint32_t  VxsevValidateComplex(VxsevCtx *ctx, DezTypeRec *type, VezNode *node, uint32_t *advance, uint32_t *becameSimple);
uint32_t  VxsevValidateElemProcCont(VxsevCtx *ctx, DezAnyRec *wildcard, VezNode *node, uint32_t *consumed);
uint32_t  VxsevMatchElemByName(DezCtx *schemaCtx, DezElemRec *decl, VezNode *node, DezElemRec **matched);
uint32_t  VxsevBeginValidateNode(VxsevCtx *ctx, DezElemRec *decl, VezNode *node, DezTypeRec **type);
uint32_t  VxsevProcessElementEnd(VxsevCtx *ctx, VezNode *node, VxsevEInfo **closedFrame);
int32_t   VxsevErrHandler(VxsevCtx *ctx, int32_t event, VezNode *node, uint32_t result);
void      VxsevProcessError(VxsevCtx *ctx, VezNode **node, int32_t *event);

// ---- The schema context --------------------------------------------------------------------
// Flag 0x2: without the stand-in grammar of the product's built-in schemas
// (for tools and tests that load schema documents of their own).
enum : uint32_t { DEZ_INIT_NO_CLONE = 0x1, DEZ_INIT_NO_GRAMMAR = 0x2 };
// A caller's loader of schema documents: the document node of the location,
// or NULL with its error number (202: could not be opened).
typedef VezNode *(*DezLoaderF)(XmlCtx *x, const char *location, uint32_t *err);
struct DezCtx {
    uint32_t        magic;
    VezCtx         *work;           // where schema documents are loaded and compared
    VezCtx         *caller;         // the context given to DezInitializeFlags
    VezMemCtx      *loadMem;        // one load and validation work; made on the first load
    VezMemCtx      *schemaPool;     // lives as long as the loaded schemas: identity-constraint roots,
                                    // scratch copies, namespace lists
    XmlCtx         *callerX;        // set when a clone was made
    XmlCtx         *cloneX;         // the UTF-16 clone, owned here
    uint32_t        flags;          // DEZ_CF_*
    uint32_t        valState;
    DezSchemaRec   *xsSchema;       // the XML Schema namespace's built-in schema
    DezSchemaRec   *noNsSchema;
    DezSchemaRec   *curSchema;      // the schema document being built
    VezList        *targets;        // DezTargetRec
    VezList        *loadedSchemas;  // every DezSchemaRec ever made
    VezList        *activeSchemas;
    VezList        *failedSchemas;  // taken out of loadedSchemas when their assessment failed
    VezList        *pendingTypes;   // checks still due after resolution
    VezList        *pendingGroups;
    VezList        *pendingValues;  // value constraints checked once the types are complete
    // Documents one load has brought in through include, import and
    // redefine, and how deep those are nested now (see DezLoad0).
    uint32_t        loadDocs, loadDepth;
    uint32_t        errCount;
    uint32_t        errIndex;       // the entry DezErrPrint is delivering
    DezErrEntry     errs[DEZ_ERR_STACK];
    VezCtx         *instanceCtx;    // the document being validated
    DezEncstrsRec  *kw;
    uint32_t        isUtf16;        // the working context holds UTF-16 data
    pdnluCtx       *nls;            // the working toolkit context's string handle
    DezTypeRec    **builtInTypes;   // DEZ_BUILTIN_COUNT records, by built-in id - 1
    DezTypeRec     *anyTypeDef;
    DezTypeRec     *anySimpleTypeDef;
    DezEnameRec    *formTab;      uint64_t formCount;
    DezEnameRec    *useTab;       uint64_t useCount;
    DezEnameRec    *processTab;   uint64_t processCount;
    DezEnameRec    *derivTab;     uint64_t derivCount;
    DezEnameRec    *groupTab;     uint64_t groupCount;
    DezEnameRec    *builtinTab;   uint64_t builtinCount;
    DezEnameRec    *spaceTab;     uint64_t spaceCount;
    uint32_t       *keys;           // DezHashKey of each keyword
    uint8_t         emptyString[4]; // the empty string in either width; the absent namespace
    VezHashTable   *schemaElems;    // the built-in declarations of the schema elements
    VxsevValidCtx  *evValidator;    // event mode: errors are located through its source
    DezLoaderF      loader;         // the caller's loader of schema documents
    DezSchemaRec   *xmlSchema;      // the built-in schema of the XML namespace (xml:lang, xml:space, xml:base)
    VezList        *registering;    // DezRegRec of the document being built, NULL for none
    DezRegex       *regexes;        // every compiled pattern facet (chained through lnNext)
    uint8_t         asc[256];       // single-byte data: the ASCII character of each byte (0: none)
    uint8_t         dat[128];       // ... and the byte of each ASCII character
    const void     *unknown;        // "???" in the data encoding
    // The product's built-in schemas (dez.cpp): the caller's toolkit
    // context and the document being loaded.
    XmlCtx         *x;
    const char     *file;
    // Validation: the state of the current run, the pattern tables shared
    // by every program of the context.
    struct DezRunState *run;
    struct VxscTables  *patTables;
    // The identity-constraint state that stands for the document root: the
    // candidate of the document level and of every level nothing reached.
    DezIcsRec          *rootCandidate;
};

// Memory types of the schema records.
enum DezMemTypeId : uint32_t {
    DEZMT_CTX, DEZMT_SCHEMA, DEZMT_TARGET, DEZMT_TYPE, DEZMT_ELEM, DEZMT_ATTR, DEZMT_ATGRP, DEZMT_GRP, DEZMT_ALL,
    DEZMT_CP, DEZMT_ANY, DEZMT_NOTE, DEZMT_CNSTR, DEZMT_ICS, DEZMT_ENAME, DEZMT_ENCSTRS, DEZMT_ENUM, DEZMT_VAL,
    DEZMT_KR, DEZMT_REG, DEZMT_REGEX, DEZMT_COUNT
};
extern const VezMemType dezMemTypes[DEZMT_COUNT];
#define DEZ_MT(id) (&dezMemTypes[DEZMT_##id])

// ---- Context and keyword set (dezctx.cpp) -------------------------------------------------
DezCtx  *DezInitializeFlags(VezCtx *ctx, uint32_t *err, uint32_t flags);
void     DezEncodeStrings(DezCtx *sc);
uint32_t DezHashKey(const DezCtx *sc, const void *s);
// The keyword a text is: its hash key preselects, the text decides; -1
// for none.
int32_t  DezKeywordOf(const DezCtx *sc, const void *s, uint32_t key);
const void *DezConv2Schema(DezCtx *sc, const void *s);
void    *DezDumpContent(DezCtx *sc, void *buffer, const DezElemRec *decl);
const char *DezVersion(void);
const void *DezTarget(const DezSchemaRec *s);
// String operations in the context's data width.
inline const void *DezKw(const DezCtx *sc, uint32_t k) { return sc->kw->kw[k]; }
int      DezStrEq(const DezCtx *sc, const void *a, const void *b);      // a missing string equals nothing
size_t   DezStrLen(const DezCtx *sc, const void *s);                    // units
void    *DezStrDup(const DezCtx *sc, VezMemCtx *m, const void *s, size_t units);
// The ASCII character a unit of the data encoding stands for, 0 for none.
inline uint32_t DezAscii(const DezCtx *sc, uint32_t unit)
{
    if (sc->isUtf16) return unit < 0x80 ? unit : 0;
    return sc->asc[unit & 0xFF];
}
// The built-in and the load memory contexts, made when first needed.
// How the lexical readers see a unit of either width: the ASCII character
// it stands for, 0 for anything else.
struct DezUnits16 {
    uint32_t operator()(uint32_t u) const { return u < 0x80 ? u : 0; }
};
struct DezUnitsOf {
    const DezCtx *sc;
    uint32_t operator()(uint32_t u) const { return DezAscii(sc, u); }
};
inline bool DezDigit(uint32_t a) { return a >= '0' && a <= '9'; }
// An optional sign and one or more digits, 32-bit; the position after it.
template <class U, class M> bool DezReadInt(const M &a, const U *p, int32_t *value, const U **end)
{
    bool neg = false;
    if (a(*p) == '+' || a(*p) == '-') neg = a(*p++) == '-';
    if (!DezDigit(a(*p))) return false;
    int64_t v = 0;
    while (DezDigit(a(*p))) {
        v = v * 10 + (a(*p++) - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    *end = p;
    return true;
}
VezMemCtx *DezBuiltinMem(DezCtx *sc);
VezMemCtx *DezLoadMem(DezCtx *sc);
// The loader of the product's schema documents: built-in "internal:///"
// names only.
VezNode *DezBuiltinLoader(XmlCtx *x, const char *location, uint32_t *err);
void     DezStandInFree(DezCtx *sc);

// ---- Schema documents and targets (dezload.cpp) -------------------------------------------
uint32_t DezNew(DezCtx *sc, VezCtx *doc, const void *ns, DezSchemaRec **out);
uint32_t DezNewTarget(DezSchemaRec *s, DezTargetRec **out, int *isNew);
uint32_t DezHashTables(DezSchemaRec *s, DezTargetRec **out);
void     DezListInit(VezList *l, VezMemCtx *m);

// ---- Error stack (dezerr.cpp) ---------------------------------------------------------------
uint32_t DezErrMsg(DezCtx *sc, uint32_t number, ...);
uint32_t DezErrNode(DezCtx *sc, VezNode *node, uint32_t number, ...);
// True, with the error reported at node, when the thread's stack cannot
// take another level of a walk over nested schema components: a schema
// nested deeper than the stack fails its load instead of overflowing it.
bool     DezTooDeep(DezCtx *sc, VezNode *node);
uint32_t DezErrFNode(DezCtx *sc, VezNode *node, uint32_t number, ...);
uint32_t DezErrNodeInfo(DezCtx *sc, const DezNodeLocation *where, uint32_t number, ...);
uint32_t DezErrStack(DezCtx *sc, uint32_t number, const char *source, const void *entity, uint32_t kind,
                     uint32_t line, va_list ap);
uint32_t DezErrCheck(const DezCtx *sc);
uint32_t DezErrCheckNew(const DezCtx *sc, uint32_t mark);
uint32_t DezErrCheckAndPrint(DezCtx *sc);
void     DezErrPrint(DezCtx *sc);
uint32_t DezErrWhere(DezCtx *sc, uint32_t *line, const char **source);
uint32_t DezSetErrHandler(DezCtx *sc, XmlErrHandler handler, void *hctx);
uint32_t VxsevGetErrMsg(VxsevValidCtx *ev, char **buffer);
// The location of a schema-document node, for a later report.
void     DezNodeInfo(DezCtx *sc, VezNode *node, DezNodeLocation *where);

// ---- Numeric and lexical utilities (dezutil.cpp) -------------------------------------------
void     VxsuNormDecimal(DezCtx *sc, const void *value, void *buffer, size_t length);
void     VxsuUNormDecimal(DezCtx *sc, const void *value, void *buffer, size_t length);
void     VxsuNormInteger(DezCtx *sc, const void *value, void *buffer, size_t length);
void     VxsuUNormInteger(DezCtx *sc, const void *value, void *buffer, size_t length);
void     VxsuNormHexBin(DezCtx *sc, const void *value, void *buffer, size_t length);
void     VxsuUNormHexBin(DezCtx *sc, const void *value, void *buffer, size_t length);
int      VxsuA2L(DezCtx *sc, const void *text, int32_t *number);
int      VxsuUA2L(DezCtx *sc, const uint16_t *text, int32_t *number, const uint16_t **end);
uint32_t VxsuAToF(uint32_t type, const char *text, DezValRec *value);
int32_t  VxsuDecCmp(VezCtx *doc, const void *a, const void *b);
int32_t  VxsuUDecCmp(VezCtx *doc, const void *a, const void *b);
int32_t  VxsuCompareFloats(const DezValRec *a, const DezValRec *b, int indeterminate);
int32_t  VxsuValueCompare(DezCtx *sc, const DezTypeRec *type, const DezValRec *a, const DezValRec *b);
int32_t  VxsuCmpZero(VezCtx *doc, const void *text);
int32_t  VxsuUCmpZero(VezCtx *doc, const void *text);
int32_t  VxsuPrecision(int64_t n);
int      VxsuEnumLookup(DezCtx *sc, const void *key, int32_t *value, const DezEnameRec *table, uint64_t count);
int      VxsuEnumCmp(const void *key, const void *entry);
int      VxsuUEnumCmp(void *nls, const void *key, const void *entry);
int      VxsuIsEmptyStr(const DezCtx *sc, const void *text);
typedef void *(*VxsuCopyF)(void *object);
VezList *VxsuListCopy(VezCtx *doc, VezList *list, VxsuCopyF copy);

// ---- Dates, times and durations (dezdt.cpp) ---------------------------------------------------
// Built-in type numbers of the date-time grammar.
enum : uint32_t { DEZ_BT_BOOLEAN = 15, DEZ_BT_DATE = 17, DEZ_BT_DATETIME = 18, DEZ_BT_DECIMAL = 19,
                  DEZ_BT_DOUBLE = 20, DEZ_BT_DURATION = 21, DEZ_BT_FLOAT = 22, DEZ_BT_GDAY = 23,
                  DEZ_BT_GMONTH = 24, DEZ_BT_GMONTHDAY = 25, DEZ_BT_GYEAR = 26, DEZ_BT_GYEARMONTH = 27,
                  DEZ_BT_TIME = 40, DEZ_BT_TOKEN = 41 };
int      VxsuTimeDuration(DezCtx *sc, const void *text, DezDateTime *dt);
int      VxsuUTimeDuration(DezCtx *sc, const void *text, DezDateTime *dt);
int      VxsuDateTime(DezCtx *sc, const void *text, uint32_t type, DezDateTime *dt);
int      VxsuUDateTime(DezCtx *sc, const void *text, uint32_t type, DezDateTime *dt);
int      VxsuTime(DezCtx *sc, const void *text, DezDateTime *dt, const void **end);
int      VxsuUTime(DezCtx *sc, const void *text, DezDateTime *dt, const void **end);
int      VxsuTimeZone(DezCtx *sc, const void *text, DezDateTime *dt);
int      VxsuUTimeZone(DezCtx *sc, const void *text, DezDateTime *dt);
int      VxsuUF2L(DezCtx *sc, const uint16_t *text, int32_t *fraction, uint32_t *digits, const uint16_t **end);
int      VxsuDateTimeCheck(DezCtx *sc, const DezDateTime *dt);
int32_t  VxsuMaxDayInMonth4(int32_t year, int32_t month);
int32_t  VxsuModulo(int32_t value, int32_t low, int32_t high);
void     VxsuAddDur2DT(DezDateTime *result, const DezDateTime *dt, const DezDateTime *dur);
int32_t  VxsuCompDTs(const DezDateTime *a, const DezDateTime *b);
int32_t  VxsuCompareDTs(const DezDateTime *a, const DezDateTime *b);
void     VxsuNormDateTime(DezCtx *sc, const DezValRec *value, void *buffer);
void     VxsuUNormDateTime(DezCtx *sc, const DezValRec *value, void *buffer);

// ---- Registries and attribute values (dezreg.cpp) ----------------------------------------------
uint32_t VxsuAddID(DezCtx *sc, VezNode *node, const void *value);
uint32_t VxsuAddFID(DezCtx *sc, VezNode *node, const void *value);
uint32_t VxsuAddNotation(DezCtx *sc, VezNode *node, DezNoteRec *note);
uint32_t VxsuAddConstraint(DezCtx *sc, VezNode *node, DezCnstrRec *cnstr);
uint32_t VxsuTF(DezCtx *sc, const void *text, uint32_t *value);
uint32_t VxsuNamespaceAttr(DezCtx *sc, DezAnyRec *any);
uint32_t VxsuUNamespaceAttr(DezCtx *sc, DezAnyRec *any);
uint32_t VxsuDerivationSet(DezCtx *sc, const void *text, uint32_t *set);
uint32_t VxsuUDerivationSet(DezCtx *sc, const void *text, uint32_t *set);

// ---- Name lookups (dezname.cpp) -----------------------------------------------------------------
uint32_t DezFindSchemaByName(DezCtx *sc, const void *qname, VezNode *node, const void **local,
                             DezTargetRec **target);
int      DezFindSchemas(DezCtx *sc, const void *ns, DezTargetRec **target);
// The namespace a prefix is bound to at a node (an element, or an attribute
// through its element), in the schema's form; NULL when none is.
const void *DezPrefixNs(DezCtx *sc, VezNode *node, const void *prefix);
// The default namespace in scope at a node (for an attribute, its
// element's), in the schema's form; NULL when there is none.
const void *DezDefaultNs(DezCtx *sc, VezNode *node);
uint32_t VxsvFindTypeByName(DezCtx *sc, const void *qname, VezNode *node, DezTypeRec **out);
uint32_t DezFindElemByName(DezCtx *sc, const void *qname, VezNode *node, DezElemRec **out);
uint32_t DezFindGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezGrpRec **out);
uint32_t DezFindAttrByName(DezCtx *sc, const void *qname, VezNode *node, DezAttrRec **out);
uint32_t DezFindAttrGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezAtgrpRec **out);
uint32_t DezBaseType(DezCtx *sc, DezTypeRec *type, int32_t steps, DezTypeRec **out);

// ---- Loading schema documents (dezload.cpp, dezwalk.cpp) ------------------------------------
// Element kind codes of the schema elements.
enum : uint32_t {
    DEZK_ALL = 1, DEZK_ANNOTATION, DEZK_ANY, DEZK_ANYATTRIBUTE, DEZK_APPINFO, DEZK_ATTRIBUTE, DEZK_ATTRIBUTEGROUP,
    DEZK_CHOICE, DEZK_COMPLEXCONTENT, DEZK_COMPLEXTYPE, DEZK_DOCUMENTATION, DEZK_ELEMENT, DEZK_EXTENSION,
    DEZK_FIELD, DEZK_GROUP, DEZK_IMPORT, DEZK_INCLUDE, DEZK_KEY, DEZK_KEYREF, DEZK_LIST, DEZK_NOTATION,
    DEZK_REDEFINE, DEZK_RESTRICTION, DEZK_SCHEMA, DEZK_SELECTOR, DEZK_SEQUENCE, DEZK_SIMPLECONTENT,
    DEZK_SIMPLETYPE, DEZK_UNION, DEZK_UNIQUE,
    DEZK_FACET_FIRST = 1001, DEZK_LENGTH = 1001, DEZK_MINLENGTH, DEZK_MAXLENGTH, DEZK_PATTERN, DEZK_ENUMERATION,
    DEZK_MININCLUSIVE, DEZK_MAXINCLUSIVE, DEZK_MINEXCLUSIVE, DEZK_MAXEXCLUSIVE, DEZK_WHITESPACE,
    DEZK_FRACTIONDIGITS, DEZK_TOTALDIGITS, DEZK_FACET_LAST = 1012
};
enum : uint32_t { DEZ_LOAD_ASSESS = 0x1 };
// Flags of the records beyond those above.
enum : uint32_t { DEZ_EF_ABSTRACT = 0x01, DEZ_EF_NILLABLE = 0x02, DEZ_EF_GLOBAL = 0x04 };
enum : uint32_t { DEZ_AF_GLOBAL = 0x02 };
enum : uint32_t { DEZ_AGF_REDEFINED = 0x04 };
enum : uint32_t { DEZ_GF_REDEFINED = 0x02, DEZ_GF_IN_REDEFINE = 0x04 };
enum : uint32_t { DEZ_TYF_SIMPLE_TYPE_CHILD = 0x100 };
enum : uint32_t {
    DEZ_ICS_UNIQUE = 0x01, DEZ_ICS_KEY = 0x02, DEZ_ICS_KEYREF = 0x04, DEZ_ICS_FIELD_END = 0x10,
    DEZ_ICS_ROOT = 0x20, DEZ_ICS_SELECTOR_END = 0x40, DEZ_ICS_DESCENDANT = 0x80, DEZ_ICS_ATTRIBUTE = 0x100,
    DEZ_ICS_BELOW_WILDCARD = 0x200, DEZ_ICS_UNIQUE_END = 0x400, DEZ_ICS_KEY_END = 0x800, DEZ_ICS_KEYREF_END = 0x1000
};

// One attribute of a schema element as the builders read it: skipped are
// attributes the DOM marks, namespace declarations and "xmlns".
struct DezAttrIt {
    VezNode    *attr;
    const void *qname, *value, *uri;
    int         prefixed;
    int32_t     kw;             // the keyword an unprefixed name is, -1 for none
};
int      DezNextAttr(DezCtx *sc, VezNode *el, uint32_t *index, DezAttrIt *it);
// The one list of the unprefixed attributes each schema element takes, by
// the element's keyword.  A builder walks its element's attributes with
// DezNextAllowedAttr and is handed only those; any other unprefixed one is
// error 3 with the element's keyword, except on facets, which ignore them.
// Prefixed attributes go to DezForeignAttr, except on the elements that
// read some of their own (schema: xsi and xml attributes; documentation:
// xml:lang), to which they are handed back.
enum : uint32_t { DEZ_AA_PREFIXED = 0x1, DEZ_AA_OTHERS_IGNORED = 0x2, DEZ_AA_MAX = 14 };
struct DezAllowedRec {
    uint32_t elemKw;
    uint32_t flags;                 // DEZ_AA_*
    int32_t  attrs[DEZ_AA_MAX];     // keywords, ended by -1 when fewer
};
extern const DezAllowedRec DezAllowedAttrs[];
extern const uint32_t DezAllowedAttrsCount;
const DezAllowedRec *DezAllowedFor(uint32_t elemKw);
int      DezNextAllowedAttr(DezCtx *sc, VezNode *el, uint32_t elemKw, uint32_t *index, DezAttrIt *it);
int      DezIsKw(const DezCtx *sc, const void *s, uint32_t k);
// The absolute form of a location against the base (RFC 3986), into a
// buffer of XML_URL_MAX bytes; 0 when it cannot be read as a URL.
int      DezResolveLocation(const char *base, const char *location, char *out);

uint32_t DezNextNode(DezCtx *sc, VezNode **cur, DezElemRec **kind, int advance);
uint32_t DezFindElemInXmlSchema(DezCtx *sc, VezNode *el, DezElemRec **kind);
// Error 4 at the first text or CDATA child of a schema element that is
// not white space (the element holds elements only); 0 when there is none.
uint32_t DezNoCharData(DezCtx *sc, VezNode *node);
uint32_t DezNotation(DezCtx *sc, VezNode *node, DezNoteRec **out);
uint32_t DezInclude(DezCtx *sc, VezNode *node, DezSchemaRec **out);
uint32_t DezImport(DezCtx *sc, VezNode *node, DezSchemaRec **out);
uint32_t DezLoad1(DezCtx *sc, const void *location, const void *ns, DezSchemaRec **out, uint32_t flags);
// DezLoad1 for a location that is a hint (an import's, an include's, an
// instance's): a document that cannot be read there (not found, out of
// reach, or a location the loader does not read) is passed over with
// warning 192 to the error handler, and 0; a document read and found
// wrong fails as with DezLoad1.
uint32_t DezLoadHint(DezCtx *sc, const void *location, const void *ns, DezSchemaRec **out, VezNode *node);
// A message that fails nothing: formatted and given to the error handler
// (or stream) at once, never put on the error stack.
void     DezWarnNode(DezCtx *sc, VezNode *node, uint32_t number, ...);
uint32_t DezLoad(DezCtx *sc, const char *location, const char *ns, DezSchemaRec **out);
uint32_t DezLoad2(DezCtx *sc, const char *location, const char *ns, DezLoaderF loader, DezSchemaRec **out);
uint32_t DezLoadFlags(DezCtx *sc, const char *location, const char *ns, DezLoaderF loader, DezSchemaRec **out,
                      uint32_t flags);
uint32_t DezLoad0(DezCtx *sc, const char *location, const void *ns, DezSchemaRec **out, int assess);
uint32_t DezAttributes(DezCtx *sc, VezNode *schema);
uint32_t DezInternalize(DezCtx *sc, VezNode *schema);

// ---- Built-in schemas, clean, circular groups, assessment (dezbi.cpp) ---------------------------
uint32_t DezBuiltInSchemas(DezCtx *sc);
uint32_t DezSchema(DezCtx *sc, DezSchemaRec **out);
uint32_t DezNoNspSchema(DezCtx *sc, DezSchemaRec **out);
uint32_t DezXmlNspSchema(DezCtx *sc, DezSchemaRec **out);
uint32_t DezResetIdentConst(DezCtx *sc);
uint32_t DezClean(DezCtx *sc, int keep);

// ---- Simple types, annotations, redefine, model groups, facets (dezsimple.cpp) ------------------
uint32_t DezSimple(DezCtx *sc, VezNode *node, DezTypeRec **out);
uint32_t DezAnnotation(DezCtx *sc, VezNode *node);
uint32_t DezDocumentation(DezCtx *sc, VezNode *node);
uint32_t DezRedefine(DezCtx *sc, VezNode *node, DezSchemaRec **out);
uint32_t DezGroup(DezCtx *sc, int global, VezNode *node, DezGrpRec **out, int inRedefine);
uint32_t DezAllElemInfoItem(DezCtx *sc, uint32_t kind, VezNode *node, DezAllRec **out, int inRedefine,
                            int32_t scope);
uint32_t DezSimpleList(DezCtx *sc, VezNode *node, DezTypeRec *type);
uint32_t DezSimpleUnion(DezCtx *sc, VezNode *node, DezTypeRec *type);
uint32_t DezSimpleRestriction(DezCtx *sc, VezNode *node, DezElemRec *kind, DezTypeRec *type);
void     DezFacetUnion(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);
uint32_t DezResolveFValue(DezCtx *sc, VezNode *node, DezTypeRec *type, DezValRec *value);
uint32_t DezFacetComponent(DezCtx *sc, DezTypeRec *type, VezNode *facet);
uint32_t DezFacetConstraints(DezCtx *sc, DezTypeRec *type);
// The compiled pattern of a pattern facet (an XML Schema regular
// expression over the whole value), kept until the context goes.
struct VxscProg;
struct DezRegex { DEZ_LINK_HEADER; const void *text; VxscProg *re; };
// A type's pattern facets: its patterns list holds one VezList of DezRegex
// per derivation step, its own step first; a value matches one pattern of
// every step.

// ---- Resolution of references, members, facets and values (dezres.cpp, dezresval.cpp) ----
// Messages of the checks beyond those above.
enum : uint32_t {
    DEZERR_ID_TWICE = 149, DEZERR_FINAL = 156, DEZERR_SIMPLE_FROM_COMPLEX = 158, DEZERR_SUBST_TYPE = 160,
    DEZERR_VALUE_CONTENT = 162, DEZERR_EXT_SIMPLE = 165, DEZERR_EXT_CONTENT = 166, DEZERR_RESTRICTION = 172,
    DEZERR_ELEM_TYPE = 173, DEZERR_SIMPLE_DERIV = 174, DEZERR_ANYTYPE_SIMPLE = 175, DEZERR_SUBST_CYCLE = 176,
    DEZERR_WILDCARD_NOT_EXPRESSIBLE = 178, DEZERR_MODEL_DEPTH = 179, DEZERR_LOAD_DOCS = 180,
    DEZERR_LOAD_DEPTH = 181, DEZERR_LIST_OF_LIST = 229,
    DEZERR_ATTR_COMPLEX = 262, DEZERR_COMPLEX_FROM_SIMPLE = 342,
    DEZERR_FACET_BASE = 111, DEZERR_FACET_FIXED = 118, DEZERR_MINLENGTH_BASE = 119, DEZERR_MAXLENGTH_BASE = 120,
    DEZERR_LENGTH_BASE = 121, DEZERR_WHITESPACE_BASE = 122,
    DEZERR_ENUM_BASE = 182, DEZERR_ENUM_NOTATION = 183, DEZERR_VALUE_TYPE = 184, DEZERR_ID_VALUE = 185,
    DEZERR_REF_FIXED = 186, DEZERR_ATTR_RESTRICTION = 187, DEZERR_VALUE_MIXED = 188, DEZERR_BOUND_BASE = 189,
    DEZERR_AMBIGUOUS = 190, DEZERR_MEMBER_TYPE = 191, DEZERR_HINT_UNREAD = 192
};
uint32_t DezResolve(DezCtx *sc, DezSchemaRec *s);

// ---- Derivation-OK checks (dezderiv.cpp) and type derivation checks (deztderiv.cpp) ---------------
int      DezTDSimpleOK(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived, uint32_t block);
int      DezTDComplexOK(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived, uint32_t block);
int      DezDVSimpleOK(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);
void     DezResolveTypeDerivation(DezCtx *sc, DezTypeRec *base);
void     DezFreeObjList(VezList **list);

// ---- Wildcard operations (dezwild.cpp) -------------------------------------------------------
int      DezWildcardSubset(VezCtx *doc, const DezAnyRec *super, const DezAnyRec *sub);
// 0, or DEZERR_WILDCARD_NOT_EXPRESSIBLE (recorded by the caller) when the
// two negations of different namespaces have no expressible intersection;
// a is then left as it was.
uint32_t DezWildcardIntersection(VezCtx *doc, DezAnyRec *a, const DezAnyRec *b);
void     DezWildcardUnion(DezCtx *sc, VezCtx *doc, DezAnyRec *a, const DezAnyRec *b);
void     DezWildcardAttrDerivation(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);

// ---- Particle valid restriction and its rules (dezpart.cpp, dezprule.cpp) ---------------------------
enum : int32_t { DEZ_CURSOR_LEVELS = 8 };
// What one load may bring in: documents, and levels of include, import
// and redefine.
enum : uint32_t { DEZ_LOAD_DOCS = 256, DEZ_LOAD_DEPTH = 64 };
struct DezParticleCursor {
    void   *levels[DEZ_CURSOR_LEVELS];
    int32_t top;
    int32_t refused;           // a push met the full cursor
};
int       DezParticleValidRestriction(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);
int       DezPVIsEmptiable(const DezCpRec *p);
int       DezPVParticle2Particle(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVOrderedMapping(DezCtx *sc, uint32_t bk, VezList *bl, uint32_t rk, VezList *rl, int baseEmptiable,
                              int skipRanges);
DezCpRec *DezSkipPointlessParticle(uint32_t kind, DezParticleCursor *c);
void      DezNewParticle(DezParticleCursor *c, void *link);
void     *DezCurrParticle(const DezParticleCursor *c);
void      DezSB2Choice(DezCtx *sc, DezCpRec **p);
uint32_t  DezPVChoiceMinoc(const DezAllRec *g);
uint32_t  DezPVAllSeqMinoc(const DezAllRec *g);
uint32_t  DezPVChoiceMaxoc(const DezAllRec *g);
uint32_t  DezPVAllSeqMaxoc(const DezAllRec *g);
uint32_t  DezPVMinoc(const DezCpRec *p);
uint32_t  DezPVMaxoc(const DezCpRec *p);
int       DezPVelt2elt(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVNSCompat(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVNSSubset(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVNSRecurseCheckCardinality(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVRecurseAsIfGroup(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVRecurse(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVRecurseLax(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVMapAndSum(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVRecurseUnordered(DezCtx *sc, DezCpRec *b, DezCpRec *r, int skipRanges);
int       DezPVSameElem(DezCtx *sc, const DezElemRec *a, const DezElemRec *b);

// ---- Services of the validator the assessment uses (dezsvc.cpp) -------------------------------------
extern const uint8_t (*const vxsvTypeDrvMatrix)[DEZ_BUILTIN_COUNT];
int      VxsvTDPrimOK(int32_t base, int32_t derived);
void     VxsvProcWhiteSpace(DezCtx *sc, uint32_t code, char *text);
void     VxsvProcUWhiteSpace(DezCtx *sc, uint32_t code, uint16_t *text);
// The walk over a type's attribute uses: the callback sees each use in
// cur, then, when the type has an effective wildcard, cur NULL and the
// wildcard; a non-zero result stops the walk.
struct VxsvAttrWalk {
    DezAttrRec   *cur;
    DezAnyRec    *wildcard;
    DezCtx       *sc;
    DezTypeRec   *derived;       // VxsvProcBaseAttrs: the type inheriting
    VezList      *collected;     // ... and the uses it inherits
    DezAttrRec   *probe;         // VxsvAttrIntersection: the use looked for
    VezHashTable *names;         // VxsvDupLocalAttrs: names seen, and the ID uses
    uint32_t      count;
};
typedef int (*VxsvAttrF)(VxsvAttrWalk *w);
DezAttrRec *VxsvProcAttrList(DezTypeRec *type, VxsvAttrF cb, VxsvAttrWalk *w);
int      VxsvProcBaseAttrs(VxsvAttrWalk *w);
int      VxsvAttrIntersection(VxsvAttrWalk *w);
int      VxsvDupLocalAttrs(VxsvAttrWalk *w);

// ---- Pattern programs (dezrechar.cpp, dezrecomp.cpp, dezregex.cpp) ---------------------------
// Built-in range lists: '.', \s, \S, \d, \D; the blocks follow.
enum : uint32_t { VXSC_RL_DOT = 0, VXSC_RL_S = 7, VXSC_RL_NOT_S = 16, VXSC_RL_D = 25, VXSC_RL_NOT_D = 28,
                  VXSC_RL_BLOCKS = 33 };
enum : uint32_t { VXSV_PAT_FUNCS = 42 };

typedef int (*VxsvmPatFunc)(pdnluCtx *nls, uint32_t unit);
extern const VxsvmPatFunc VxsvmPatFuncs[VXSV_PAT_FUNCS];

struct VxscClassExpr {
    VxscClassExpr *left, *right;  // the set kinds keep their operand instead
    int32_t        operand;
    uint32_t       kind;
};
// The tables every program of one schema context shares.
struct VxscTables {
    uint32_t       *ranges;       // range lists: a count, then (low, high) pairs
    size_t          rangeCap, rangeUsed;
    VxscClassExpr **ces;
    size_t          ceCap, ceCount;
    const VxsvmPatFunc *funcs;
};
// One backtrack point of the matcher (its stack grows as needed).
struct VxsvmStkEntry { uint32_t kind; uint32_t node; size_t pos; void *cont; };
struct VxsvmStack { VxsvmStkEntry *items; size_t count, cap; };

struct VxscProg {
    uint32_t       *nodes;
    DezCtx         *sc;
    VezCtx         *doc;          // whose memory holds the program
    uint32_t        capacity;     // words
    uint32_t        count;
    uint32_t        root;
    const uint16_t *pattern;      // the pattern in UTF-16
    uint16_t       *ownPattern;   // the converted copy of a single-byte pattern
    size_t          patternLen;
    int32_t         low, high;    // the last {n,m} read; high -1 for unbounded
    uint32_t        parenCount;
    const uint16_t *value;        // the value being matched
    size_t          valueLen;
    // Whether the program is a straight line, one way through (every
    // repetition fixed, no second alternative): 1 yes, -1 no, 0 not yet
    // known.  Such a one is matched without the backtracking walk.
    int32_t         straight;
};

uint32_t VxscCompile(DezCtx *sc, const void *pattern, VxscProg **out);
void     VxscFreeProg(VxscProg *prog);
uint32_t VxscAppendIn(VxscProg *prog, uint32_t type, uint32_t operand);
void     VxscConnectTo(VxscProg *prog, int64_t from, int64_t to);
void     VxscConnectUp(VxscProg *prog, int64_t from, int64_t to);
uint32_t VxscGetInType(const VxscProg *prog, int64_t node);
int      VxscGetInMinMax(const VxscProg *prog, int64_t node, uint32_t *min, uint32_t *max);
uint32_t VxscGetInLevel(const VxscProg *prog, int64_t node);
int32_t  VxscGetInSameNext(const VxscProg *prog, int64_t node);
void     VxscSetMinMax(VxscProg *prog, int64_t node, uint32_t min, uint32_t max);
void     VxscSetInLevel(VxscProg *prog, int64_t node, uint32_t level);
uint32_t VxscMinMaxOccur(VxscProg *prog, const uint16_t *s, size_t n, size_t *i);
uint32_t VxscCatEscape(DezCtx *sc, const uint16_t *s, size_t n, size_t *i, int32_t *test, int32_t *list);
int      VxscIsBlock(DezCtx *sc, const uint16_t *name, size_t units, int32_t *list);
void     VxscAddRange(DezCtx *sc, size_t head, uint32_t lo, uint32_t hi);
void     VxscAppendRange(DezCtx *sc, size_t head, uint32_t c);
VxscClassExpr *VxscNewClassExpr(DezCtx *sc, uint32_t kind, VxscClassExpr *left, VxscClassExpr *right, int32_t operand);
VxscClassExpr *VxscInsertOrExpr(DezCtx *sc, VxscClassExpr *un, VxscClassExpr *part);
uint32_t VxscNewCE(DezCtx *sc, VxscClassExpr *e);
// 1 when the whole value matches, 0 otherwise (also after error 11 for a
// match that needs more work than the matcher allows).
int      VxsvmPatternMatch(DezCtx *sc, VxscProg *prog, const void *value);
// The same for UTF-16 units of a given length.
int      VxsvmPatternMatchU(DezCtx *sc, VxscProg *prog, const uint16_t *value, size_t units);
uint32_t DezStkPush(VxsvmStack *stk, VezMemCtx *m, const VxsvmStkEntry *entry);
void     DezStkRestore(VxsvmStack *stk, size_t level);

// ---- Validation of instances (dezvalid.cpp, dezstval.cpp, dezbtype.cpp, dezcanon.cpp) ----------
// Flag of DezInitializeFlags: the instance's xsi: hints name schemas to
// load.  Without it (the product's documents) they are never followed.
enum : uint32_t { DEZ_INIT_HINTS = 0x4 };
enum : uint32_t { DEZ_CF_HINTS = 0x100 };
// The product's built-in schemas are loaded in the context (dez.cpp).
enum : uint32_t { DEZ_CF_PRODUCT = 0x200 };
typedef uint32_t (*DezValidatorF)(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
struct DezIdrefUse { DEZ_LINK_HEADER; const void *value; VezNode *node; DezNodeLocation where; };
// Per-run state of a validation (in the context's valState block).
struct DezRunState {
    VezMemCtx    *pool;           // validPool: every allocation of one run
    // The records that last the whole run (identity constraints, ID
    // references, the attribute table) when the event road empties pool
    // between events; NULL on the tree road, where pool holds them too.
    VezMemCtx    *keep;
    VezList      *idrefs;         // DezIdrefUse
    VezList      *notations;      // DezIdrefUse with the notation's name
    VezHashTable *ids;            // ID value -> node
    uint32_t      convMode;
    uint32_t      binaryEncoding;
    VezCtx       *instance;       // the document being validated
    // Key recording: set while a field waits for its value (the identity
    // constraints); the last value recorded and its key type.
    uint32_t      keyWanted;
    const void   *lastKey;
    // Set while a value is only being compared (a key, an enumeration, a
    // fixed value): it records no ID, IDREF or NOTATION, since the value
    // that is validated has done so once already.
    uint32_t      quiet;
    uint32_t      lastKeyType;
    // Set when an element that a particle matched failed its own checks:
    // the content models pass that error on instead of backing off.
    uint32_t      childFailed;
    // The element a particle last refused to take (its declaration is
    // abstract, or its head does not let it in), with that refusal's
    // number and name: should no other particle take the element, the
    // refusal is its error (DezRefusalOf).
    VezNode      *refusedAt;
    uint32_t      refusedRc;
    const void   *refusedName;
    uint32_t      depth;          // elements open in DezValidateNode
    struct DezIcRun *ic;          // identity constraints of the run (dezic.cpp)
    VezNode      *curElement;     // the element being validated (the owner of its attributes)
    // The names of the elements met last, in the schema's form: matching
    // asks for them once per particle tried.
    struct { VezNode *node; const void *local, *ns; } names[4];
    uint32_t      nameNext;
    int32_t       asciiWide;      // the instance writes ASCII as ASCII: 1, not: -1, unknown: 0
    // The attributes of the element whose attributes are being checked, in
    // the schema's form, converted once per element and found by a hash of
    // their local names, so that an element with many attributes costs in
    // proportion to them (dezattr.cpp).
    struct DezAttrName *attrNames;
    uint32_t     *attrHash;       // chain heads, attrHashCap of them (a power of two)
    VezNode      *attrOwner;
    uint32_t      attrCount, attrCap, attrHashCap;
    // The entry of the attribute being checked, plus one (0 for none): the
    // identity constraints take its names from the table.
    uint32_t      attrCurrent;
    // The type whose attribute uses the table's entries were matched with
    // (the pass over absent attributes does it), NULL for none yet.
    const DezTypeRec *attrUsesOf;
    // The defaults inserted in this run in the instance's form, converted
    // once per attribute use and found by the use's address (dezattr.cpp).
    // Both tables hold for the instance and in the memory they were made
    // for: a run that finds another starts them again.
    struct DezDefaultText *defaultTexts;
    uint32_t      defaultCount, defaultCap;   // entries, slots (a power of two)
    VezMemCtx    *defaultMem;
    // The names converted to the schema's form in this run (dezvalid.cpp).
    struct DezNameConv *nameConvs;
    uint32_t      nameConvCount, nameConvCap;  // entries, slots (a power of two)
    VezMemCtx    *nameConvMem;
    VezCtx       *nameConvFor;
    // The attribute values that passed their types in this run, in the
    // instance's form (dezattr.cpp).
    struct DezValuePassed *passed;
    uint32_t      passedCount, passedCap;  // entries, slots (a power of two)
    VezMemCtx    *passedMem;
};
// The run record, made with its pool when missing; asked for on every
// step of a validation, so the check is in line and the making is not.
DezRunState *DezRunMake(DezCtx *sc);
inline DezRunState *DezRun(DezCtx *sc) { return sc->run && sc->run->pool ? sc->run : DezRunMake(sc); }
// The end of a validation: the run's memory and per-instance state go,
// and a fresh run record waits for the next one.
void DezRunEnd(DezCtx *sc);
DezValidatorF DezValidatorOf(const DezTypeRec *type);
uint32_t DezValidate(DezCtx *sc, VezNode *node, const char *schemaLocation);
uint32_t DezValidateDoc(DezCtx *sc, VezCtx *doc, const char *schemaLocation);
uint32_t DezValidateElem(DezCtx *sc, VezCtx *doc, VezNode *element, const char *schemaLocation);
uint32_t VxsvMapSchemas(DezCtx *sc);
uint32_t VxsvAllTargets(DezCtx *sc, VezNode *element);

uint32_t DezValidateSimple(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *value, int recordKey);

#endif
