// Records and helpers of the document model shared by its source files:
// the kinds of node a parent may hold, strings of the data encoding,
// nodes made and filled, attributes and namespaces linked.  Not part of
// the toolkit's interface.
#ifndef VEKDOM_H
#define VEKDOM_H

#include "vekdtd.h"

// The parent-by-child validity matrix: vxpnvalid[parent * 23 + child] is 1
// when a node of kind child may be a child of a node of kind parent.
extern const uint8_t vxpnvalid[23 * 23];
inline uint8_t VezDomCaps(const VezNode *n) { return n && n->type < 23 ? vxpntypes[n->type] : 0; }
inline bool VezDomValid(uint8_t parent, uint8_t child)
{
    return parent < 23 && child < 23 && vxpnvalid[parent * 23 + child] != 0;
}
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
// The empty string of the context's data encoding (a constant).
void    *VezDomEmpty(const VezCtx *ctx);
// The local-name offset of a qualified name without reporting anything:
// 0 without a prefix; false when the prefix is too long to be recorded.
bool     VezDomSplit(const VezCtx *ctx, const void *qname, uint8_t *localOff);
// The same made in a record of the caller's own, which the registry does
// not hold: a reader that keeps one record per open element and refills
// it from tag to tag instead of a node per tag.  0 for a qualified name
// the namespace rules refuse, as the calls that make a node refuse it.
uint32_t VezDomFillElementNS(VezCtx *ctx, VezNode *n, const void *uri, const void *qname);
uint32_t VezDomFillAttribute(VezCtx *ctx, VezNode *n, const void *qname, const void *value);
uint32_t VezDomFillText(VezCtx *ctx, VezNode *n, const void *text);
// A node with no children of its own linked as the last child of parent,
// without the checks of VezAppendChild: for a caller that links only
// pairs the tree allows (an element below an element or the document, a
// text below an element).
void     VezDomLinkLast(VezCtx *ctx, VezNode *parent, VezNode *child);
uint32_t VezDomFillAttributeNS(VezCtx *ctx, VezNode *n, const void *uri, const void *qname, const void *value);
// A namespace URI as the copy setting says: interned, or the caller's.
void    *VezDomUri(VezCtx *ctx, const void *uri);
// The namespace rule of a node linked under parent: a namespace list of
// its own takes in the parent's pairs, any other takes the parent's list
// (and so do the descendants that shared the node's old list).
void     VezDomNsLink(VezCtx *ctx, VezNode *parent, VezNode *node);
// Whether node is an attribute in the attribute list of element.
bool     VezDomInAttrList(const VezNode *element, const VezNode *attr);
// A new attribute at the end of an element's list, for a caller that knows
// the element has none of its name (a parsed start tag, an absent default):
// the setters' search of the list for one to replace is left out.
VezNode *VezDomAddNewAttr(VezCtx *ctx, VezNode *element, VezNode *attr);
// VezDomFillAttribute and VezDomAddNewAttr in one: the record n filled as
// a plain attribute of element and put at the end of its list; null when
// it cannot be.
VezNode *VezDomFillNewAttr(VezCtx *ctx, VezNode *element, VezNode *n, const void *qname, const void *value);
// An attribute without a namespace made as the parser makes a parsed one:
// a node of the document's node blocks, which go with the document, not
// a node of its own in the list of nodes made one by one.  For a caller
// that adds many attributes to a tree and never frees one on its own.
VezNode *VezDomNewBlockAttr(VezCtx *ctx, const void *qname, const void *value);

#endif
