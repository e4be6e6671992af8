// What only the document model's own files share: strings of the data
// encoding compared, copied and split, namespace URIs and links, and the
// attribute-list test.  The rest of the toolkit, and the tree outside it,
// include the document model's face, vekdom.h.
#ifndef VEKDOMINT_H
#define VEKDOMINT_H

#include "vekdom.h"

// Helpers shared by the DOM's units.  Strings are in the data encoding of
// the context: UTF-16 units for UTF-16 data, bytes otherwise.
enum : uint32_t { VEZERR_DOM_OFFSET = 23 };   // an offset outside the character data (not reported)
inline bool VezDomU16(const VezCtx *ctx) { return ctx && ctx->xctx && ctx->xctx->unicode; }
size_t   VezDomUnits(const VezCtx *ctx, const void *s);           // 0 for NULL
bool     VezDomEq(const VezCtx *ctx, const void *a, const void *b); // NULL never matches
bool     VezDomUriEq(const VezCtx *ctx, const void *a, const void *b); // two NULLs match
// A terminated copy of units units in the context's memory (memory type
// "single_byte_char" or "UCS2_char"), freeable with VezMemFree.
void    *VezDomDup(VezCtx *ctx, const void *s, size_t units);
// The local-name offset of a qualified name without reporting anything:
// 0 without a prefix; false when the prefix is too long to be recorded.
bool     VezDomSplit(const VezCtx *ctx, const void *qname, uint8_t *localOff);
// A namespace URI as the copy setting says: interned, or the caller's.
void    *VezDomUri(VezCtx *ctx, const void *uri);
// The namespace rule of a node linked under parent: a namespace list of
// its own takes in the parent's pairs, any other takes the parent's list
// (and so do the descendants that shared the node's old list).
void     VezDomNsLink(VezCtx *ctx, VezNode *parent, VezNode *node);
// Whether node is an attribute in the attribute list of element.
bool     VezDomInAttrList(const VezNode *element, const VezNode *attr);

#endif  // VEKDOMINT_H
