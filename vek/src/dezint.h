// Records of the XML Schema processor shared by its source files: the
// schema context, its keyword set and value tables, the schema component
// records, the error stack, the value records of dates, times and
// durations, and the utilities that loading and validation share.  Not part
// of the toolkit's interface (vek.h).
//
// Strings are in the data encoding of the schema context's working document
// context: UTF-16 units when the context's u16 flag is set, bytes
// otherwise.  Routines return 0 or a DEZ message number; predicates 1 or 0.
#ifndef DEZINT_H
#define DEZINT_H

#include "vxpint.h"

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

// ---- Message numbers of the facility DEZ used by these layers -----------------------
enum DezErr : uint32_t {
    DEZERR_NULL_ARG = 1, DEZERR_ATTR = 3, DEZERR_INTERNAL = 11, DEZERR_NO_NODE = 14, DEZERR_NO_TYPE = 20,
    DEZERR_NO_ELEM = 21, DEZERR_PREFIX = 22, DEZERR_NO_SCHEMA = 23, DEZERR_NO_ATTRGRP = 24, DEZERR_NO_GROUP = 25,
    DEZERR_NO_ATTR = 26, DEZERR_DUP_ELEM = 102, DEZERR_DUP_GROUP = 103, DEZERR_DUP_TYPE = 104,
    DEZERR_DUP_ATTRGRP = 105, DEZERR_DUP_ATTR = 106, DEZERR_NO_BASE = 123, DEZERR_DERIVATION = 144, DEZERR_FLOAT = 240,
    DEZERR_BOOLEAN = 242, DEZERR_ID = 245, DEZERR_QNAME = 246, DEZERR_DUP_ID = 280, DEZERR_DUP_NOTATION = 282,
    DEZERR_DUP_CONSTRAINT = 284
};

// ---- Codes shared by the records -----------------------------------------------------
// Derivation sets (final, block and their defaults).
enum : uint32_t { DEZ_DRV_RESTRICTION = 1, DEZ_DRV_SUBSTITUTION = 2, DEZ_DRV_EXTENSION = 4, DEZ_DRV_LIST = 8,
                  DEZ_DRV_UNION = 16, DEZ_DRV_ALL = 31 };
// Particle kinds of DezCpRec.
enum : uint32_t { DEZ_CP_ELEMENT = 1, DEZ_CP_SEQUENCE = 2, DEZ_CP_CHOICE = 3, DEZ_CP_ALL = 4, DEZ_CP_ANY = 5,
                  DEZ_CP_GROUP = 6 };
// Type kinds of DezTypeRec.
enum : int32_t { DEZ_TYPE_SIMPLE = 1, DEZ_TYPE_COMPLEX = 2, DEZ_TYPE_BUILTIN = 3 };
// Flags of the schema context.
enum : uint32_t { DEZ_CF_XS_TARGET = 0x08, DEZ_CF_ASSESS_FAILED = 0x10 };
// Flags of DezSchemaRec, DezTargetRec, DezTypeRec and DezAnyRec.
enum : uint32_t { DEZ_SF_ASSESSED = 0x01, DEZ_SF_ENTRY_ERRORS = 0x02, DEZ_SF_XS = 0x04, DEZ_SF_REDEFINE = 0x08,
                  DEZ_SF_MARKED = 0x10, DEZ_SF_CALLER_NS = 0x20 };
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
};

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

struct DezEnumRec { DEZ_LINK_HEADER; DezValRec value; };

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
enum : uint32_t { DEZ_ERR_STACK = 32, DEZ_ERR_TEXT = 256 };
struct DezErrEntry {
    uint32_t    number;
    const char *source;           // single-byte copy, NULL when unknown
    const void *entity;           // copy in the data encoding, NULL when none
    uint32_t    kind;
    uint32_t    line;
    char        text[DEZ_ERR_TEXT];
};

// The event-stream validator's context as the error stack sees it (the
// validator adds its own fields after these).
struct VxsevValidCtx {
    XmlCtx   *xmlCtx;
    VezCtx   *docCtx;
    DezCtx   *schemaCtx;
    XmlEvCtx *evSource;
};

// ---- The schema context --------------------------------------------------------------------
enum : uint32_t { DEZ_INIT_NO_CLONE = 0x1 };
struct DezCtx {
    uint32_t        magic;
    VezCtx         *work;           // where schema documents are loaded and compared
    VezCtx         *caller;         // the context given to DezInitializeFlags
    VezMemCtx      *loadMem;        // one load and validation work; made on the first load
    VezMemCtx      *builtinMem;     // identity-constraint roots, scratch copies, namespace lists
    XmlCtx         *callerX;        // set when a clone was made
    XmlCtx         *cloneX;         // the UTF-16 clone, owned here
    uint32_t        flags;          // DEZ_CF_*
    uint32_t        valState;
    DezSchemaRec   *xsSchema;       // the XML Schema namespace's built-in schema
    DezSchemaRec   *noNsSchema;
    DezSchemaRec   *curSchema;      // the schema document being built
    VezList        *targets;        // DezTargetRec
    VezList        *schemas;        // every DezSchemaRec ever made
    VezList        *active;
    VezList        *anonTypes;      // resolution work lists
    VezList        *refGroups;
    uint32_t        errCount;
    uint32_t        errIndex;       // the entry DezErrPrint is delivering
    DezErrEntry     errs[DEZ_ERR_STACK];
    VezCtx         *instance;       // the document being validated
    DezEncstrsRec  *kw;
    uint32_t        u16;            // the working context holds UTF-16 data
    pdnluCtx       *nls;            // the working toolkit context's string handle
    const void    **builtinNames;   // DEZ_BUILTIN_COUNT names, by built-in id - 1
    DezTypeRec     *anyType;
    DezTypeRec     *anySimpleType;
    DezEnameRec    *formTab;      uint64_t formCount;
    DezEnameRec    *useTab;       uint64_t useCount;
    DezEnameRec    *processTab;   uint64_t processCount;
    DezEnameRec    *derivTab;     uint64_t derivCount;
    DezEnameRec    *groupTab;     uint64_t groupCount;
    DezEnameRec    *builtinTab;   uint64_t builtinCount;
    DezEnameRec    *spaceTab;     uint64_t spaceCount;
    uint32_t       *keys;           // DezHashKey of each keyword
    uint8_t         empty[4];       // the empty string in either width; the absent namespace
    VezHashTable   *schemaElems;    // the built-in declarations of the schema elements
    VxsevValidCtx  *evValidator;    // event mode: errors are located through its source
    void           *loader;         // the caller's loader of schema documents
    uint8_t         asc[256];       // single-byte data: the ASCII character of each byte (0: none)
    uint8_t         dat[128];       // ... and the byte of each ASCII character
    const void     *unknown;        // "???" in the data encoding
    // The stand-in grammar compiled from the built-in schemas (dez.cpp,
    // dezval.cpp): plain records in an arena of its own memory.
    TavMemCtx      *mem;
    DezBlock       *blocks;
    DezPattern     *patterns;       // every compiled pattern, released at the end
    DezSimpleType  *builtins;       // table of the built-in types
    uint32_t        nbuiltins;
    DezSchema       schemaSlots[2];
    uint32_t        nschemas;
    XmlCtx         *x;              // error output while compiling
    const char     *file;           // schema document being compiled
    uint32_t        err;
};

// Memory types of the schema records.
enum DezMemTypeId : uint32_t {
    DEZMT_CTX, DEZMT_SCHEMA, DEZMT_TARGET, DEZMT_TYPE, DEZMT_ELEM, DEZMT_ATTR, DEZMT_ATGRP, DEZMT_GRP, DEZMT_ALL,
    DEZMT_CP, DEZMT_ANY, DEZMT_NOTE, DEZMT_CNSTR, DEZMT_ICS, DEZMT_ENAME, DEZMT_ENCSTRS, DEZMT_ENUM, DEZMT_VAL,
    DEZMT_KR, DEZMT_COUNT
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
// The same as a block of its own, which VezMemFree gives back.
void    *DezStrBlock(const DezCtx *sc, VezMemCtx *m, const void *s, size_t units);
// The ASCII character a unit of the data encoding stands for, 0 for none.
inline uint32_t DezAscii(const DezCtx *sc, uint32_t unit)
{
    if (sc->u16) return unit < 0x80 ? unit : 0;
    return sc->asc[unit & 0xFF];
}
// The unit of the data encoding that stands for an ASCII character.
inline uint32_t DezUnit(const DezCtx *sc, char c)
{
    uint32_t a = static_cast<uint8_t>(c) & 0x7Fu;
    return sc->u16 ? a : sc->dat[a];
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
// The stand-in's grammar (dez.cpp): compiled from the built-in schemas of
// the caller's document context, released with the context.
uint32_t DezStandInLoad(DezCtx *sc, VezCtx *ctx);
void     DezStandInFree(DezCtx *sc);

// ---- Schema documents and targets (dezload.cpp) -------------------------------------------
uint32_t DezNew(DezCtx *sc, VezCtx *doc, const void *ns, DezSchemaRec **out);
uint32_t DezNewTarget(DezSchemaRec *s, DezTargetRec **out, int *isNew);
uint32_t DezHashTables(DezSchemaRec *s, DezTargetRec **out);
void     DezListInit(VezList *l, VezMemCtx *m);

// ---- Error stack (dezerr.cpp) ---------------------------------------------------------------
uint32_t DezErrMsg(DezCtx *sc, uint32_t number, ...);
uint32_t DezErrNode(DezCtx *sc, VezNode *node, uint32_t number, ...);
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
void     DezNodeWhere(DezCtx *sc, VezNode *node, DezNodeLocation *where);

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
uint32_t VxsvFindTypeByName(DezCtx *sc, const void *qname, VezNode *node, DezTypeRec **out);
uint32_t DezFindElemByName(DezCtx *sc, const void *qname, VezNode *node, DezElemRec **out);
uint32_t DezFindGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezGrpRec **out);
uint32_t DezFindAttrByName(DezCtx *sc, const void *qname, VezNode *node, DezAttrRec **out);
uint32_t DezFindAttrGrpByName(DezCtx *sc, const void *qname, VezNode *node, DezAtgrpRec **out);
uint32_t DezBaseType(DezCtx *sc, DezTypeRec *type, int32_t steps, DezTypeRec **out);

#endif
