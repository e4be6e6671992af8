// What only the XML Schema processor's own files share: codes and steps of
// the error stack and the context, the loading and building of components,
// resolution, pattern programs and the steps of instance validation.  The
// tree outside the toolkit includes the schema processor's face,
// vekschema.h.
#ifndef VEKSCHEMAINT_H
#define VEKSCHEMAINT_H

#include "vekschema.h"

// ---- Codes shared by the records -----------------------------------------------------
// Derivation sets (final, block and their defaults).
enum : uint32_t { DEZ_DRV_RESTRICTION = 1, DEZ_DRV_SUBSTITUTION = 2, DEZ_DRV_EXTENSION = 4, DEZ_DRV_LIST = 8,
                  DEZ_DRV_UNION = 16, DEZ_DRV_ALL = 31 };
// The typed value record as the canonical forms and key values know it.
typedef DezValRec DezValue;
struct DezEnumRec {
    DEZ_LINK_HEADER;
    DezValRec   value;
    const void *source;   // the value as the schema document gives it
    VezNode    *node;     // its xs:enumeration element
};

// ---- Error stack -------------------------------------------------------------------------
// Sets the bound of the facet on the entry recorded since mark (an error
// count taken before the check): a count, or a value in the data encoding
// of the schema context.
void DezErrLimitCount(DezCtx *sc, uint32_t mark, uint64_t count);
void DezErrLimitText(DezCtx *sc, uint32_t mark, const void *text);

// ---- Context and keyword set (dezctx.cpp) -------------------------------------------------
// The same as a block of its own, which VezMemFree gives back.
void    *DezStrBlock(const DezCtx *sc, VezMemCtx *m, const void *s, size_t units);
// The unit of the data encoding that stands for an ASCII character.
inline uint32_t DezUnit(const DezCtx *sc, char c)
{
    uint32_t a = static_cast<uint8_t>(c) & 0x7Fu;
    return sc->isUtf16 ? a : sc->dat[a];
}
// The product's built-in schemas (dez.cpp): loaded and assessed for the
// caller's document context.
uint32_t DezStandInLoad(DezCtx *sc, VezCtx *ctx);

// ---- Loading schema documents (dezload.cpp, dezwalk.cpp) ------------------------------------
// A prefixed attribute: reported (error 3 with the element keyword) when
// it is in the XML Schema namespace, else ignored; 1 when it was prefixed.
int      DezForeignAttr(DezCtx *sc, const DezAttrIt *a, uint32_t elemKw);
int      DezIsXsNs(const DezCtx *sc, const void *uri);
// A non-negative occurrence bound, "unbounded" when allowed: 1 when read.
int      DezReadOccurs(DezCtx *sc, const void *text, int unbounded, uint32_t *out);
// Shared by the component builders: an object appended to a list made in
// the current schema document's memory on first use; a final or block
// attribute's derivation set (error 144 unless every member is allowed or
// it is #all); the content-model code of a model-group element kind
// (4 all, 3 choice, 2 sequence, else 0).
void     DezListAppend(DezCtx *sc, VezList **list, void *object);
bool     DezDerivationSetAttr(DezCtx *sc, const DezAttrIt &a, VezNode *at, uint32_t kw, uint32_t allowed,
                              uint32_t *out);
uint32_t DezModelOf(uint32_t elemKind);
// The text of the data encoding in UTF-8 (a new block of the toolkit
// context's memory, TavMemFree), and back (in the memory given).
char    *DezToNative(DezCtx *sc, const void *text);
const void *DezFromNative(DezCtx *sc, VezMemCtx *m, const char *text);
// A schemaLocation as written made absolute against the location of the
// current schema document (in its memory); left as written when it is no URL.
uint32_t DezAbsLocation(DezCtx *sc, const void *written, const void **out);

// ---- Built-in schemas, clean, circular groups, assessment (dezbi.cpp) ---------------------------
// The documents of the schemas whose assessment failed, and their list.
void     DezFreeFailedSchemas(DezCtx *sc);
void     DezFreeAllListObjs(VezMemCtx *m, VezList *list);
void     DezCRGroup(DezCtx *sc, DezGrpRec *group, VezList *visiting);
void     DezCRParts(DezCtx *sc, VezList *particles, VezList *visiting);
uint32_t VxsvBuiltInTypes(DezCtx *sc, DezSchemaRec *xs);
uint32_t VxsvAssessSchema(DezCtx *sc);
int      VxsvIsLanguage(DezCtx *sc, const void *value);

// ---- Simple types, annotations, redefine, model groups, facets (dezsimple.cpp) ------------------
// Loads a pattern facet: its compiled program on the facet's own list (an
// error is reported against the facet element).
uint32_t DezCompilePattern(DezCtx *sc, VezNode *facet, const void *pattern, DezRegex **out);
// The parsers of the facet elements, one per facet: the attributes and
// annotations of the element into the type's facet fields; their errors
// are reported and never stop the restriction being read.
uint32_t VxsfLength(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMinLength(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMaxLength(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfPattern(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfEnumeration(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMinInclusive(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMaxInclusive(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMinExclusive(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfMaxExclusive(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfWhiteSpace(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfFractionDigits(DezCtx *sc, DezTypeRec *t, VezNode *facet);
uint32_t VxsfTotalDigits(DezCtx *sc, DezTypeRec *t, VezNode *facet);
void     VxscFreeAll(DezCtx *sc);

// ---- Elements, identity constraints, attributes, wildcards, complex types (dezcomp.cpp) -------------
uint32_t DezElement(DezCtx *sc, VezNode *node, int global, DezElemRec **out, int inRedefine);
uint32_t DezElementContent(DezCtx *sc, DezElemRec *decl, VezNode *node, DezTypeRec **out, int inRedefine);
uint32_t DezKey(DezCtx *sc, VezNode *node, DezElemRec *decl);
uint32_t DezKeyRef(DezCtx *sc, VezNode *node, DezElemRec *decl);
uint32_t DezUnique(DezCtx *sc, VezNode *node, DezElemRec *decl);
uint32_t DezAttribute(DezCtx *sc, int global, VezNode *node, DezAttrRec **out);
uint32_t DezAttributeGroup(DezCtx *sc, int global, VezNode *node, DezAtgrpRec **out);
uint32_t DezAnyAttribute(DezCtx *sc, VezNode *node, DezAnyRec **field);
uint32_t DezAnyElemInfoItem(DezCtx *sc, VezNode *node, DezAnyRec **out);
uint32_t DezComplex(DezCtx *sc, VezNode *node, DezTypeRec **out, int inRedefine);

// ---- Resolution of references, members, facets and values (dezres.cpp, dezresval.cpp) ----
// Flags that resolution sets beyond those above.
enum : uint32_t { DEZ_SF_FAILED = 0x02, DEZ_SF_CHECKED = 0x80 };
enum : uint32_t { DEZ_TYF_PARTS_WALKED = 0x80, DEZ_TYF_RESOLVING = 0x400 };
enum : uint32_t { DEZ_EF_RESOLVED = 0x08, DEZ_EF_MATCHED = 0x1000, DEZ_EF_HEAD_WALK = 0x2000 };
enum : uint32_t { DEZ_AF_RESOLVED = 0x01, DEZ_AF_DROPPED = 0x04 };
enum : uint32_t { DEZ_AGF_RESOLVED = 0x01, DEZ_AGF_RESOLVING = 0x02 };
enum : uint32_t { DEZ_GF_RESOLVED = 0x01 };
enum : uint32_t { DEZ_FS_RESOLVED = 0x01 };
// Checks on complete components (dezcons.cpp): a value constraint noted
// as its declaration is resolved (attr 1 for an attribute) and checked
// with the others once the derivations are walked; a restriction's own
// enumeration values against its base type.
void     DezNoteValue(DezCtx *sc, void *decl, uint32_t attr, const void *text);
void     DezCheckValues(DezCtx *sc);
void     DezCheckEnumsAgainstBase(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);
// A complete complex type's content model (dezupa.cpp): no element may
// match two of its particles, and a substitution group member it lets in
// has the type of a declaration of the same name in it.
void     DezCheckContentModel(DezCtx *sc, DezTypeRec *t);
// A restriction's own range bounds against its base type's other facets.
void     DezCheckBoundsAgainstBase(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived);
// 1 when two texts are one value of type t (of its simple content for a
// complex type), as identity constraints compare them.
int      DezSameValue(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *a, const void *b);
uint32_t DezResolveType(DezCtx *sc, DezTypeRec *t);
uint32_t DezResolveElement(DezCtx *sc, DezElemRec *e);
uint32_t DezResolveAttr(DezCtx *sc, DezAttrRec *a);
uint32_t DezResolveAttrGroup(DezCtx *sc, DezAtgrpRec *g);
uint32_t DezResolveParts(DezCtx *sc, VezList *particles);
void     DezResolveLocalAttr(DezCtx *sc, DezSchemaRec *s);
void     DezResolveLocalElem(DezCtx *sc, DezSchemaRec *s);
void     DezResolveDupParts(DezCtx *sc, VezList *particles, VezHashTable *names);
// The two checks of an anonymous complex type that the assessment runs.
void     DezResolveTypeAttrs(DezCtx *sc, DezTypeRec *t);
uint32_t DezResolveMembers(DezCtx *sc, DezTypeRec *t);
uint32_t DezResolveUMembers(DezCtx *sc, DezTypeRec *t);
uint32_t DezResolveFacets(DezCtx *sc, DezTypeRec *t);
uint32_t DezResolveValue(DezCtx *sc, VezNode *node, DezTypeRec *builtin, uint32_t whiteSpace, DezValRec *value);
// The model group a group reference or definition stands for: the first
// particle of the last definition along its references, or NULL.
DezCpRec *DezGroupModel(const DezGrpRec *g);

// ---- Pattern programs (dezrechar.cpp, dezrecomp.cpp, dezregex.cpp) ---------------------------
// A compiled pattern facet is a tree of nodes of six 32-bit words in one
// array, linked by offsets relative to the node: next (the following node
// of a sequence, or the next alternative of an alternation), operand (by
// type: first child or alternative, character, range-list offset, test
// index, class-expression index), type, min, max and level.  The value is
// matched as UTF-16 units; a range list or class that holds a character
// beyond the Basic Multilingual Plane matches its surrogate pair as one.
enum : uint32_t {
    VXSC_ALT = 1, VXSC_SEQ = 8, VXSC_CHAR = 256, VXSC_RANGES = 512, VXSC_TEST = 1024, VXSC_CLASS = 2048,
    VXSC_NOT_TEST = 4096, VXSC_NOT_RANGES = 8192
};
enum : uint32_t { VXSC_NEXT = 0, VXSC_OPERAND = 1, VXSC_TYPE = 2, VXSC_MIN = 3, VXSC_MAX = 4, VXSC_LEVEL = 5,
                  VXSC_NODE_WORDS = 6 };
// Class-expression kinds beyond the set kinds (VXSC_RANGES, VXSC_NOT_RANGES,
// VXSC_TEST, VXSC_NOT_TEST).
enum : uint32_t { VXSC_CE_UNION = 1, VXSC_CE_AND = 2, VXSC_CE_NOT = 16, VXSC_CE_MINUS = 32 };
// Limits: group levels (the whole pattern is level 0), nested class
// subtractions, digits of a bound, and the matcher's work for one value.
enum : uint32_t { VXSC_LEVELS = 16, VXSC_PARENS = 26, VXSC_CLASS_DEPTH = 16, VXSC_BOUND_DIGITS = 10,
                  VXSC_UNBOUNDED = 0xFFFFFFFFu };
// Category code of a unit (ICU general category mapped to the codes the
// tests compare; 28 and 29 are the initial and final quotation marks).
uint32_t VxsvmCategory(uint32_t unit);
int      VxsvmIsCompatibleChar(uint32_t unit);
// The range list of a block escape name ("IsBasicLatin"), -1 when unknown.
int32_t  VxscBlockList(DezCtx *sc, const uint16_t *name, size_t units);
// The test index of a category name ("Lu"), -1 when unknown.
int32_t  VxscCategoryIndex(const uint16_t *name, size_t units);
uint32_t VxscInitTables(DezCtx *sc);
VxscTables *VxscTablesOf(DezCtx *sc);

// ---- Validation of instances (dezvalid.cpp, dezstval.cpp, dezbtype.cpp, dezcanon.cpp) ----------
// An element's local name and namespace (the empty one for none) in the
// schema's form, converted once per run.
const void *VxsvNodeLocal(DezCtx *sc, VezNode *node);
const void *VxsvNodeNs(DezCtx *sc, VezNode *node);
// The same for the attribute being checked, from the element's attribute
// table; false for another node (dezattr.cpp).
bool VxsvAttrNames(DezCtx *sc, VezNode *attr, const void **local, const void **ns);
// The memory of the records that last the whole run.
VezMemCtx *DezRunKeep(DezCtx *sc);
// The schemas one hint attribute names (pairs 1 for schemaLocation, 0
// for noNamespaceSchemaLocation), for byte and for 16-bit data.
uint32_t VxsvProcSchemaLocation(DezCtx *sc, VezNode *attr, int pairs);
uint32_t VxsvProcUSchemaLocation(DezCtx *sc, VezNode *attr, int pairs);
uint32_t VxsvResetSession(DezCtx *sc, VezCtx *doc);
uint32_t DezValidateNode(DezCtx *sc, DezElemRec *decl, VezNode *node);
uint32_t VxsvFindSchemaByFNode(DezCtx *sc, VezNode *node, DezTargetRec **target);
uint32_t VxsvFindElemByFNode(DezCtx *sc, VezNode *node, DezElemRec **decl);
uint32_t VxsvFindFSchemaByName(DezCtx *sc, const void *qname, VezNode *node, const void **local,
                               DezTargetRec **target);
uint32_t VxsvFindFSchemaByUName(DezCtx *sc, const void *qname, VezNode *node, const void **local,
                                DezTargetRec **target);
uint32_t VxsvFindTypeByNameWithFNode(DezCtx *sc, const void *qname, VezNode *node, DezTypeRec **type);
uint32_t DezValidateIDREFs(DezCtx *sc, VezCtx *doc);
uint32_t DezValidateElemOnly(DezCtx *sc, VezNode *node);
// Content models (dezcm.cpp): the children of an element of complex type;
// one particle at the cursor.  emptied is set when the particle consumed
// no element; 7 from the matchers is "no match", never recorded.
uint32_t DezValidateComplex(DezCtx *sc, DezTypeRec *type, VezNode *element);
uint32_t DezValidateCP(DezCtx *sc, DezCpRec *particle, VezNode *parent, VezNode **cursor, uint32_t *emptied);
uint32_t DezValidateElement(DezCtx *sc, DezElemRec *decl, VezNode *parent, VezNode **cursor, uint32_t *emptied);
uint32_t DezValidateAll(DezCtx *sc, DezAllRec *group, VezNode *parent, VezNode **cursor, uint32_t *emptied);
uint32_t DezValidateAnyInfoItem(DezCtx *sc, DezAnyRec *w, VezNode *parent, VezNode **cursor, uint32_t *emptied);
uint32_t DezValidateElemProcCont(DezCtx *sc, DezAnyRec *w, VezNode *element);
// Whether a member of a head's substitution group (a member of a member
// too) may stand for the head in an instance: the head blocks neither
// substitution nor a derivation method on the way from its type to the
// member's, and neither do the head's type and the types between.  The
// content-model checks of loaded schemas count the members this lets in,
// and no other.
int      DezSubstOK(DezCtx *sc, DezElemRec *head, DezElemRec *member);
uint32_t VxsvMatchElemByName(DezCtx *sc, DezElemRec *decl, VezNode **cursor, DezElemRec **matched);
// The refusal of an element that no particle took, recorded as its error
// when a particle refused it (DezRunState::refusedAt), else 0.
uint32_t DezRefusalOf(DezCtx *sc, VezNode *element);
uint32_t VxsvFindSubElemByName(DezCtx *sc, DezElemRec *decl, const void *ns, const void *localName,
                               DezElemRec **found);
int      DezWildcardAllows(DezCtx *sc, const DezAnyRec *w, const void *ns);
// Attributes (dezattr.cpp): the schema-instance pass with absent attributes
// (nil: -1 without xsi:nil, else its value), then every attribute and the
// xsi:type check against the declared type; the first error, or 0.
uint32_t DezValidateAttributes0(DezCtx *sc, DezElemRec *decl, DezTypeRec **type, VezNode *element, int *nil);
uint32_t DezValidateAttributes(DezCtx *sc, DezElemRec *decl, DezTypeRec *declared, DezTypeRec **type,
                               VezNode *element);
uint32_t DezValidateAttr(DezCtx *sc, VezNode *element, VezNode *attr);
uint32_t DezValidateAttrProcCont(DezCtx *sc, DezAnyRec *w, VezNode *element, VezNode *attr);
uint32_t VxsvFindAttrByFName(DezCtx *sc, VezNode *attr, DezAttrRec **decl);
int      DezWildcardAllowsAttr(DezCtx *sc, const DezAnyRec *w, const void *ns);
int      VxsvProcAbsentAttrs(VxsvAttrWalk *w);
int      VxsvFindAttrInType(VxsvAttrWalk *w);
// Identity constraints (dezic.cpp): element start (isSimple: the type has
// simple content), an attribute's value offered to the fields waiting for
// it, element end (result: the element's result so far, passed on), mixed
// text.
uint32_t VxsvBeginElemIC(DezCtx *sc, DezElemRec *decl, VezNode *element, int isSimple);
// An attribute's level of candidates: opened at its start, closed at its
// end, where a valid value (result 0) is stored into the key sequences
// that wait for it; the result passes on.
void     VxsvBeginAttrIC(DezCtx *sc, VezNode *attr, DezTypeRec *type);
uint32_t VxsvEndAttrIC(DezCtx *sc, VezNode *attr, DezTypeRec *type, uint32_t result);
uint32_t VxsvEndElemIC(DezCtx *sc, DezElemRec *decl, DezTypeRec *type, VezNode *element, uint32_t result);
uint32_t VxsvMixedTextIC(DezCtx *sc, const void *text);
const void *VxsvConv2Schema(DezCtx *sc, const void *s);
// The same for a name (of an element, attribute or namespace): each
// distinct one is converted once per run and found again by its text.
const void *VxsvConvName2Schema(DezCtx *sc, const void *s);
const void *VxsevConv2Instance(DezCtx *sc, VezCtx *doc, const void *s);
// A schema text in the form of the event validator's own instance
// document, converted once per text for the run and kept with it.
const void *VxsevInstanceText(DezCtx *sc, const void *schemaText);
// The same for a value whose instance text is known (an element's text,
// an attribute's value): a text that passed a type of no context before in
// the run passes again unchecked (dezattr.cpp).
uint32_t DezValidateSimpleText(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *text, const void *value);
// The canonical key of a value of a type, the typed identity equal values
// share; NULL when the value is not one of the type. Errors are not kept.
const void *DezValueKey(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *value);
uint32_t DezValidateUnion(DezCtx *sc, DezTypeRec *type, VezNode *node, const void *value);
uint32_t DezValidateSimpleList(DezCtx *sc, DezTypeRec *type, VezNode *node, void *text, uint32_t *count);
uint32_t DezValidateUSimpleList(DezCtx *sc, DezTypeRec *type, VezNode *node, void *text, uint32_t *count);
// A text of the context's data width through the whitespace routine of its
// width (VxsvProcWhiteSpace or VxsvProcUWhiteSpace).
inline void DezWhiteSpace(DezCtx *sc, uint32_t mode, void *text)
{
    if (sc->isUtf16) VxsvProcUWhiteSpace(sc, mode, static_cast<uint16_t *>(text));
    else VxsvProcWhiteSpace(sc, mode, static_cast<char *>(text));
}
uint32_t VxsvMaxOccurs(const DezCpRec *particle);
uint32_t VxsvMinOccurs(const DezCpRec *particle);
// The facet block a validator reads: the facet source when set.
DezTypeRec *DezFacets(DezCtx *sc, DezTypeRec *type);
// The pattern rule: every step's list has a pattern that matches (333).
uint32_t DezCheckPatterns(DezCtx *sc, DezTypeRec *facets, VezNode *node, const void *value);
uint32_t DezValidateAny(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateString(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidatePrimList(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateHexBinary(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateBase64Binary(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateBoolean(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
// The simple type of a complex type's simple content: its base where the
// base is simple, else the simple type the chain of its complex bases of
// simple content starts from (an extension of an extension of xs:int has
// the content xs:int), or the first restriction on the way that brings
// facets of its own; NULL for a type of other content.
DezTypeRec *DezContentSimpleType(DezTypeRec *t);
// The character data of an element: its text and CDATA children joined
// (NULL without any).
const void *DezElementText(DezCtx *sc, VezNode *node);
uint32_t DezValidateDecimal(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateInteger(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateLong(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateFloat(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateDuration(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateDateTime(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateTime(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidateDate(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidate_gYearMonth(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidate_gYear(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidate_gMonthDay(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidate_gDay(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t DezValidate_gMonth(DezCtx *sc, DezTypeRec *type, VezNode *node, const void **value);
uint32_t VxsvCheckFacets4DT(DezCtx *sc, VezNode *node, DezTypeRec *type, const void *value, const DezDateTime *dt);
uint32_t DezValidateLength(DezCtx *sc, VezNode *node, const void *value, uint64_t length, DezTypeRec *facets);
int      VxsvIsToken(VezCtx *doc, const void *value);
void     VxsvFNodeInfo(DezCtx *sc, VezNode *node, DezNodeLocation *where);
// Canonical forms and key values.  The key hook records nothing until the
// identity constraints keep key sequences; it reports whether a field waits.
const void *VxsvToCanonical(DezCtx *sc, DezValue *record, const void **out, int persistent);
// The canonical text of a value into *buffer (made by the caller, as
// long as the type needs), or a constant text; len the value's units.
const void *VxsvNormalizeData(DezCtx *sc, DezValue *record, void **buffer, size_t len);
uint32_t DezValidateKey(DezCtx *sc, DezTypeRec *type, const void *value);
int      DezFieldWaits(DezCtx *sc);
// The canonical step of a validator: the value pointer is replaced with the
// canonical text when a field waits (always when the caller asks).
void     DezCanonicalStep(DezCtx *sc, DezValRec *record, const void **value);

#endif  // VEKSCHEMAINT_H
