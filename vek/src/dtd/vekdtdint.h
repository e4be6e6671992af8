// What only the DTD code's own files share: the DTD model's attribute and
// entity steps, the productions of the declarations on both roads and the
// validator's own checks.  The rest of the toolkit, and the tree outside
// it, include the DTD code's face, vekdtd.h.
#ifndef VEKDTDINT_H
#define VEKDTDINT_H

#include "vekdtd.h"

// ---- The DTD model ------------------------------------------------------------------------
// The URI bound to a prefix of units characters in a map (UTF-16 data:
// units are UTF-16 units), or NULL.
void    *VxpmNsLookup(VezCtx *ctx, VezList *map, const void *prefix, size_t units);

// ---- DTD productions, multi-byte road --------------------------------------------------------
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

// ---- DTD productions, single-byte road -------------------------------------------------------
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

#endif  // VEKDTDINT_H
