// Records and calls of the DTD code shared by its source files and the
// parts above it: the namespace pairs of start tags, the DTD model's own
// steps, the productions of the document type declaration on both roads
// and the validator's automata and checks.  The records and steps the
// parser itself takes (the DTD record, declarations, the hooks of its
// element productions) stand in the parser's header (vekparse.h).  Not part
// of the toolkit's interface.
#ifndef VEKDTD_H
#define VEKDTD_H

#include "vekparse.h"

// ---- Namespaces ------------------------------------------------------------------------------
// Namespace pair: prefix (the empty string for the default namespace) and URI.
// In SAX and pull mode an element's map holds its own declarations, whose
// texts are copies it owns (own), and the pairs taken in from the map
// around it, which share that map's texts; the map goes when the element
// ends.
enum : uint32_t { VEZ_NSP_OWN_PREFIX = 0x1, VEZ_NSP_OWN_URI = 0x2 };
struct VezNsPair { VezNsPair *next, *prev; void *object; void *prefix; void *uri; uint32_t own; };

// ---- The DTD model ------------------------------------------------------------------------
// Declarations recorded in the DTD record, the expansion bounds of entity
// references, qualified names, numbers and the namespace maps of start
// tags (vxpmdtd.cpp).
uint32_t VxpmAddElement(VezCtx *ctx, const void *name, uint32_t content, VezNode *model);
uint32_t VxpmAddAttrDecl(VezCtx *ctx, VezList **list, const void *element, const void *name, uint32_t type,
                         VezList *enumValues, uint32_t defKind, const void *defValue);
VezAttrDecl *VxpmDupElemAttr(VezCtx *ctx, VezList *list, const void *name);
int      VxpmXMLSpace(VezCtx *ctx, uint32_t type, VezList *enumValues);
// Expansion bounds: of one chain of nested entities, and of all entity
// text expanded in one parse.  The text a parse may expand is also bound
// to the input read so far (a free allowance and so many characters per
// input byte), so that a small document cannot amplify itself into
// seconds of work and gigabytes; the bound of a parse stays the cap.
enum : uint64_t { VEZ_ENT_CHAIN_MAX = 0x1FFFFFFu, VEZ_ENT_PARSE_MAX = 0xFFFFFFFu,
                  VEZ_ENT_FREE = 0x40000u, VEZ_ENT_PER_BYTE = 32u };
// A declaration read now lies outside the document entity (in the
// external subset or an external parameter entity).
bool     VxpmOutsideDocument(const VezCtx *ctx);
uint32_t VxpmPushEntity(VezCtx *ctx, VezEntity *ent, int inMarkup);
uint32_t VxpmSplitQName(VezCtx *ctx, const void *qname, void **prefix, uint8_t *localOff, uint8_t *prefixOwned);
int      VxpmA2L(const char *text, int32_t *value, const char **end);
int      VxpmA2UL(const char *text, uint32_t *value);
uint32_t VxpmUpdNSMaps(VezCtx *ctx, VezList *attrs, VezList **map, void **defUri, VezMemCtx *m, uint32_t flags);
void     VxpmMergeNSLists(VezCtx *ctx, VezList *enclosing, VezList *map);
// The URI bound to a prefix of units characters in a map (UTF-16 data:
// units are UTF-16 units), or NULL.
void    *VxpmNsLookup(VezCtx *ctx, VezList *map, const void *prefix, size_t units);

// ---- DTD productions, multi-byte road --------------------------------------------------------
// A system (pub 0) or public-ID (pub 1) literal; quote 0: white space and
// the quote are read first.  *lit is a fresh string (empty for "").
uint32_t VezParseMultiID(VezCtx *ctx, void **lit, uint32_t quote, int pub);
// A conditional section opened after its "<![" (external text only), of
// the kind read (2 INCLUDE).
uint32_t VezParsePushConditional(VezCtx *ctx, int32_t kind);
// The "[" or "]]>" of a conditional section lies in another entity's
// text (at) than its "<![" (open): a validity error (128) when
// validating, which ends the parse only when warnings stop it.
uint32_t VezCondNesting(VezCtx *ctx, const VezEntity *open, const VezEntity *at);
// The body of an IGNORE section up to its "]]>".
uint32_t VezParseMultiIgnore(VezCtx *ctx);
// Entity and notation declarations after their keyword.
uint32_t VezParseMultiEntityDecl(VezCtx *ctx, int *added);
uint32_t VezParseMultiExternalID(VezCtx *ctx, void **sysId, void **pubId, uint32_t first);
uint32_t VezParseMultiEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **text);
uint32_t VezParseUnicodeEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **text);
uint32_t VezParseMultiNotationDecl(VezCtx *ctx);
// Records a notation (both roads): table, SAX slot 7, notation node.
uint32_t VezParseAddNotation(VezCtx *ctx, const void *name, const void *pubId, const void *sysId);
// Attribute-list declarations; *kind stays 0xFFFFFFFF when no default
// declaration stands before the ">".
uint32_t VezParseMultiAttrList(VezCtx *ctx);
uint32_t VezParseMultiAttrEnum(VezCtx *ctx, VezList **values);
uint32_t VezParseMultiAttrNotation(VezCtx *ctx, VezList **values);
uint32_t VezParseMultiAttrDefault(VezCtx *ctx, uint32_t *kind, void **value, uint32_t *c, int tokenized);
// Element declarations and content models ("(" current on entry of
// Children and ChoiceSequence; ent the entity in which the group began).
uint32_t VezParseMultiElementDecl(VezCtx *ctx);
uint32_t VezParseMultiChildren(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *ent);
uint32_t VezParseMultiChoiceSequence(VezCtx *ctx, VezNode **group, uint32_t *c, VezEntity *ent);
VezNode *VezParseMultiModifier(VezCtx *ctx, uint32_t modifier, VezNode *particle);
uint32_t VezParseMultiMixed(VezCtx *ctx, VezNode **model, VezEntity *ent);
uint32_t VezParseMultiCP(VezCtx *ctx, VezNode **particle, uint32_t *c);
// Deepest nesting of content-model groups.
enum : uint32_t { VEZ_CP_MAX_DEPTH = 128 };

// ---- DTD productions, single-byte road -------------------------------------------------------
// The operands of a content particle (the positions lists belong to the
// automaton builder).
struct VezContentParticle {
    VezNode *first;
    VezNode *second;
    VezList *firstPos;
    VezList *lastPos;
    VezList *followPos;
    // validation: a leaf's position number (1 based) and its symbol's
    // number, and the nullable mark of every particle, kept by the
    // automaton construction.
    uint32_t position;
    uint32_t symbol;
    uint8_t  nullable;
};
// After "<![" in the external subset; and the body of an IGNORE section.
uint32_t VezParseConditional(VezCtx *ctx);
uint32_t VezParseIgnore(VezCtx *ctx);
// Entity and notation declarations after their keyword.  *added is 1
// when the entity was new.
uint32_t VezParseEntityDecl(VezCtx *ctx, int *added);
uint32_t VezParseNotationDecl(VezCtx *ctx);
// "SYSTEM" literal or "PUBLIC" literal literal, the keyword's first
// character already read; results are fresh strings (NULL when absent).
uint32_t VezParseExternalID(VezCtx *ctx, void **sysId, void **pubId, uint32_t first);
// A system literal (quote 0: white space and the quote are read first)
// and a public-ID literal (white space and its quote first).
uint32_t VezParseSysID(VezCtx *ctx, void **sysId, uint32_t quote);
uint32_t VezParsePubID(VezCtx *ctx, void **pubId);
// An entity value after its opening quote; pe set for a parameter entity
// (the value then has a blank at each end).
uint32_t VezParseEntityValue(VezCtx *ctx, uint32_t quote, int pe, void **value);
// One reference inside an entity value after "&" or "%" (appended to the
// value being built).
uint32_t VezParseEntityValueRef(VezCtx *ctx, uint32_t c);
// Attribute-list declarations after "ATTLIST"; the token lists of an
// enumeration and of a NOTATION type after their "("; a default
// declaration: *kind 0 value, 1 #REQUIRED, 2 #IMPLIED, 3 #FIXED; *c the
// first character on entry (0: read one) and the one after it on return.
uint32_t VezParseAttrList(VezCtx *ctx);
uint32_t VezParseAttrEnum(VezCtx *ctx, VezList **values);
uint32_t VezParseAttrNotation(VezCtx *ctx, VezList **values);
uint32_t VezParseAttrDefault(VezCtx *ctx, int *kind, void **value, uint32_t *c, int normalise);
// Element declarations after "ELEMENT" and their content models: a
// children model ("(" current on entry), one group, a modifier around a
// particle, a mixed model after "(#PCDATA", and one content particle
// from its first character.  ent is the entity in which the group began.
uint32_t VezParseElementDecl(VezCtx *ctx);
uint32_t VezParseChildren(VezCtx *ctx, VezNode **model, uint32_t *c, VezEntity *ent);
uint32_t VezParseChoiceSequence(VezCtx *ctx, VezNode **group, uint32_t *c, VezEntity *ent);
VezNode *VezParseModifier(VezCtx *ctx, uint32_t modifier, VezNode *particle);
uint32_t VezParseMixed(VezCtx *ctx, VezNode **model, VezEntity *ent);
uint32_t VezParseCP(VezCtx *ctx, VezNode **particle, uint32_t *c);
// Character tests of the DTD productions (keyword-set delimiters and
// classes of the single-byte data encoding).
inline uint32_t VezSdtdDelim(const VezCtx *ctx, VekDelim d) { return ctx->xctx->kw->delim[d]; }
inline bool VezSdtdSpace(const VezCtx *ctx, uint32_t c)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    return c && (c == d[VEK_DL_SPACE] || c == d[VEK_DL_TAB] || c == d[VEK_DL_LF] || c == d[VEK_DL_CR]);
}
inline bool VezSdtdNameStart(const VezCtx *ctx, uint32_t c)
{
    return c && c < 256 && (ctx->xctx->kw->cls[c] & VEK_CC_NAMESTART);
}
inline bool VezSdtdNameChar(const VezCtx *ctx, uint32_t c)
{
    return c && c < 256 && (ctx->xctx->kw->cls[c] & VEK_CC_NAMECHAR);
}
// Whether a "%" inside a markup declaration is a reference here (external
// DTD text, or text of an external parameter entity); the read between
// the tokens of a declaration (PE-aware there, plain otherwise); white
// space skipped with it from c; a string made to outlive SAX scratch.
bool     VezSdtdPEInMarkup(const VezCtx *ctx);
uint32_t VezSdtdRead(VezCtx *ctx);
uint32_t VezSdtdSkip(VezCtx *ctx, uint32_t c);
void    *VezSdtdKeep(VezCtx *ctx, void *s);

// ---- validation --------------------------------------------------------------------------------
// Bounds of one content model: leaf particles, automaton states, and
// members of all follow sets and of all state sets together; and of the
// members of all models of one parse.  A model beyond them is refused
// (internal error 4), so that a hostile DTD cannot make the subset
// construction explode in time or memory.
enum : uint32_t { VEZ_CP_MAX_LEAVES = 1024, VEZ_DFA_MAX_STATES = 2048, VEZ_DFA_MAX_MEMBERS = 1u << 20,
                  VEZ_DFA_MAX_PARSE_MEMBERS = 1u << 21 };
// Content-model state of an open element while a validating parse runs.
struct VezValFrame {
    VezElementDecl *decl;
    VezDfaState    *state;
    uint8_t         active;          // validation still on for this element
};

// Recording an element declaration in a validating parse: the validation
// model (the content model followed by the end particle "#"), its
// automaton and, for mixed content, the repeated-name check.
void     VxpvAddModel(VezCtx *ctx, VezElementDecl *decl);
void     VxpvInitDFA(VezCtx *ctx, VezElementDecl *decl);
int      VxpvNullable(VezCtx *ctx, VezNode *cp);
void     VxpvFirstPos(VezCtx *ctx, VezNode *cp);
void     VxpvLastPos(VezCtx *ctx, VezNode *cp);
void     VxpvFollowPos(VezCtx *ctx, VezNode *cp);
void     VxpvSymsDFA(VezCtx *ctx, VezElementDecl *decl, VezNode *cp);
void     VxpvMakeDFA(VezCtx *ctx, VezElementDecl *decl);
uint32_t VxpvNoDuplicate(VezCtx *ctx, VezElementDecl *decl, VezNode *cp);
uint32_t VxpvElemValid(VezCtx *ctx, VezNode *elem);
// Running an automaton: the initial state (NULL without one), and the
// state after a child element (name in the data encoding) or, for a NULL
// name, after character data; NULL when there is no such transition.
VezDfaState *VxpvDfaStart(const VezElementDecl *decl);
VezDfaState *VxpvDfaMove(VezCtx *ctx, const VezDfaState *state, const void *name);
// Releases the automaton and the position sets of a declaration, or of
// every declaration of a DTD (with the DTD).
void     VxpvFreeModel(VezCtx *ctx, VezElementDecl *decl);
void     VxpvFreeModels(VezCtx *ctx, VezDtd *dtd);

// Attribute and name checks.
uint32_t VxpvAttrFixReqVal(VezCtx *ctx, VezElementDecl *decl, VezList *attrs);
uint32_t VxpvAttrID(VezCtx *ctx);
uint32_t VxpvAttrDefault(VezCtx *ctx);
uint32_t VxpvAttrValueID(VezCtx *ctx, const void *value);
uint32_t VxpvAttrValueIDref(VezCtx *ctx, const void *value);
uint32_t VxpvAttrValueEntity(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *value);
uint32_t VxpvAttrValueNotation(VezCtx *ctx, const void *value);
uint32_t VxpvAttrValueNmtoken(VezCtx *ctx, const void *value);
uint32_t VxpvMultiCheck(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const char *value);
uint32_t VxpvMultiCheck2(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const uint16_t *value);
uint32_t VxpvForwardIDREFCheck(VezCtx *ctx, VezDtd *dtd);
uint32_t VxpvStandalone(VezCtx *ctx, VezDtd *dtd);
int      VxpvIsName(VezCtx *ctx, const void *s);
int      VxpvIsNCName(VezCtx *ctx, const void *s);
int      VxpvIsQName(VezCtx *ctx, const void *s);
int      VxpvIsNamish(VezCtx *ctx, const void *s, int mode);
int      VxpvIsNmtoken(VezCtx *ctx, const char *s);
int      VxpvIsNmtoken2(VezCtx *ctx, const uint16_t *s);

// ---- Nodes the DTD model makes ------------------------------------------------------------------
// Helpers of the document model (its folder) that the DTD code uses: the
// copy setting of names and values, and new nodes.
inline bool VezDomCopy(const VezCtx *ctx) { return ctx && ctx->xctx && (ctx->xctx->flags & XML_FLAG_COPY_DOM); }
// A new node of the kind: individually allocated, zeroed, registered in
// the context's node registry, with the context's line and source.
VezNode *VezDomNewNode(VezCtx *ctx, uint8_t type);
// Stores a name or value as the copy setting says (copied and owned, or
// the caller's); the previous string is not freed.
void     VezDomSetName(VezNode *n, const void *name);
void     VezDomSetValue(VezNode *n, const void *value);

#endif
