// The face of the DTD code to the parts above it and the tree outside the
// toolkit (what only its own files share is in vekdtdint.h): the
// namespace pairs of start tags, the DTD model's own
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

// ---- DTD productions, multi-byte road --------------------------------------------------------
// Scanner primitives of the declarations: a name (*c the first character
// when non-zero, else one is read; on return the character after the
// name), with markup set a "%" reference inside a declaration is
// expanded where the DTD allows it; and a keyword of the parser-form
// keyword set (1 matched and consumed, 0 input unchanged but for c).
uint32_t VezParseMultiName(VezCtx *ctx, void **name, uint32_t *c, int markup);
int      VezParseMultiBoiler(VezCtx *ctx, const uint16_t *keyword, uint32_t c);
// A system (pub 0) or public-ID (pub 1) literal; quote 0: white space and
// the quote are read first.  *lit is a fresh string (empty for "").
uint32_t VezParseMultiID(VezCtx *ctx, void **lit, uint32_t quote, int pub);
// Records a notation (both roads): table, SAX slot 7, notation node.
uint32_t VezParseAddNotation(VezCtx *ctx, const void *name, const void *pubId, const void *sysId);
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

// ---- validation --------------------------------------------------------------------------------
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
