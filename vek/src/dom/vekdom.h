// The face of the document model to the parts above it and the tree
// outside the toolkit: the kinds of node a parent may hold, nodes made and
// filled, names and values set.  What only its own files share is in
// vekdomint.h.  Not part of the toolkit's interface.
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
// The implementing functions of the DOM callback table's slots, one per
// slot (VekDom<slot name>), which the built-in table (vekdomcb) names.
#define DOMCB(index, name, ret, args) ret VekDom##name args;
#include "vekdomcb.tbl"
#undef DOMCB
// The namespace pair list of an element from its attributes, or the
// current scope's list (0, 13 for a non-element, or the error of the
// namespace maps).
uint32_t VekDomUpdPrefixLists(VezNode *element);
// The empty string of the context's data encoding (a constant).
void    *VezDomEmpty(const VezCtx *ctx);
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
