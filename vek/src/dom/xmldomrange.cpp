// DOM ranges: two boundary points (container, offset) under one document
// or fragment of a document, their checks and comparison, the setters,
// collapse and selection, and the content operations (delete, extract,
// clone) that cut character data and subtrees at the points.  Like
// traversal, ranges reach the tree only through the toolkit context's DOM
// callback table.
#include "vekdomint.h"

namespace {

// The empty text a copied selection of no characters holds (one zero
// unit in any data encoding).
const uint16_t x_noText[2] = {0, 0};

// Offsets into these kinds count characters; in other containers they count children. Every split
// between the two meanings in the range code starts from this distinction.
bool x_charType(uint32_t type) { return type == VEZ_TEXT || type == VEZ_CDATA || type == VEZ_PI || type == VEZ_COMMENT; }

// The largest offset a point in the container may have.
uint32_t x_pointMax(XmlCtx *x, const XmlDomCb *d, VezNode *n)
{
    // The limit is inclusive, because a point may sit after the last unit: a text of 5 characters
    // accepts offsets 0 to 5, and an element with 3 children accepts 0 to 3.
    return x_charType(d->GetNodeType(x, n)) ? d->GetCharDataLength(x, n) : d->NumChildNodes(x, n);
}

// The 0-based position of child among the children of parent.
bool x_index(XmlCtx *x, const XmlDomCb *d, VezNode *parent, VezNode *child, uint32_t *at)
{
    uint32_t i = 0;
    // This is a linear walk over the siblings. The third child yields 2, and *at keeps its old
    // value when the function returns false.
    for (VezNode *k = d->GetFirstChild(x, parent); k; k = d->GetNextSibling(x, k), ++i) {
        if (k == child) {
            *at = i;
            return true;
        }
    }
    return false;
}

// The document or fragment a node lies in: 0, 522 (a kind that holds no
// point, or inside an entity, notation or document type) or 526 (in no
// document or fragment).
uint32_t x_treeRoot(XmlCtx *x, const XmlDomCb *d, VezNode *n, VezNode **root)
{
    uint32_t type = d->GetNodeType(x, n);
    if (type == VEZ_DOCUMENT || type == VEZ_FRAGMENT) {
        *root = n;
        return 0;
    }
    switch (type) {
    case VEZ_ELEMENT: case VEZ_ATTRIBUTE: case VEZ_TEXT: case VEZ_CDATA: case VEZ_ENTREF: case VEZ_PI:
    case VEZ_COMMENT:
        break;
    // Kinds that can hold no point are refused before the climb, even when they would have a valid
    // parent chain.
    default:
        return XMLDOM_RANGE_BAD_NODE;
    }
    for (VezNode *p = d->GetParentNode(x, n); p; p = d->GetParentNode(x, p)) {
        uint32_t t = d->GetNodeType(x, p);
        // The climb ends at the first excluded ancestor, so a node inside an entity is refused
        // even if a document lies further up.
        if (t == VEZ_ENTITY || t == VEZ_DOCTYPE || t == VEZ_NOTATION) return XMLDOM_RANGE_BAD_NODE;
        if (t == VEZ_DOCUMENT || t == VEZ_FRAGMENT) {
            *root = p;
            return 0;
        }
    }
    // The parent chain ran out without reaching a document or fragment, as happens for a node in
    // an unlinked subtree.
    return XMLDOM_RANGE_OUTSIDE;
}

// Where a tree lies for the range: 529 its own, 530 another tree of the
// same document, 527 another document's.
uint32_t x_classify(XmlCtx *x, const XmlDomCb *d, const XmlDomRange *r, VezNode *root)
{
    if (root == r->root) return XMLDOM_RANGE_SAME_TREE;
    // The document is matched by identity and a fragment through its owner document. So for a
    // range rooted in a fragment, the main document counts as another tree, not as another
    // document.
    if (root == r->document || d->GetOwnerDocument(x, root) == r->document) return XMLDOM_RANGE_OTHER_TREE;
    return XMLDOM_RANGE_OTHER_DOC;
}

// Ancestor-or-self test by climbing parents: true when node equals top, false for a null node.
bool x_under(XmlCtx *x, const XmlDomCb *d, VezNode *node, VezNode *top)
{
    for (VezNode *n = node; n; n = d->GetParentNode(x, n))
        if (n == top) return true;
    return false;
}

// Makes the range empty at one point. It leaves root untouched, so a caller moving the range to
// another tree must set root as well, or later climbs would stop at the wrong place.
void x_setBoth(XmlDomRange *r, VezNode *n, uint32_t k)
{
    r->startContainer = r->endContainer = n;
    r->startOffset = r->endOffset = k;
    r->collapsed = 1;
}

// The error output is optional throughout the public calls, so they write it through here.
void x_set(uint32_t *err, uint32_t code)
{
    if (err) *err = code;
}

// The deepest node that is an ancestor-or-self of both a and b, not
// looking above root: 0 or 528.
uint32_t x_common(XmlCtx *x, const XmlDomCb *d, VezNode *root, VezNode *a, VezNode *b, VezNode **out)
{
    if (a == b) {
        *out = a;
        return 0;
    }
    // When one node is the root itself, it is the answer as soon as the other is found below it,
    // which saves the double climb.
    if ((a == root && x_under(x, d, b, root)) || (b == root && x_under(x, d, a, root))) {
        *out = root;
        return 0;
    }
    // The outer loop climbs from b and the inner one rescans the chain of a, so the first match is
    // the deepest shared node. Both loops test root itself and then end, which keeps the search
    // from looking above it. The cost grows with the product of the two depths.
    for (VezNode *e = b; e; e = e == root ? nullptr : d->GetParentNode(x, e)) {
        for (VezNode *s = a; s; s = s == root ? nullptr : d->GetParentNode(x, s)) {
            if (s == e) {
                *out = e;
                return 0;
            }
        }
    }
    return XMLDOM_RANGE_NO_ANCESTOR;
}

// The next node in document order inside top.
VezNode *x_forward(XmlCtx *x, const XmlDomCb *d, VezNode *n, VezNode *top)
{
    // Preorder step: go down first, otherwise climb until some ancestor has a next sibling. The
    // test against top comes before its siblings are looked at, so the walk cannot leave the
    // subtree.
    if (VezNode *c = d->GetFirstChild(x, n)) return c;
    for (VezNode *p = n; p && p != top; p = d->GetParentNode(x, p))
        if (VezNode *s = d->GetNextSibling(x, p)) return s;
    return nullptr;
}

// One node of a content operation: removed, moved into target, or
// deep-cloned into it.  A move the target refuses puts the node back.
uint32_t x_take(XmlCtx *x, const XmlDomCb *d, VezNode *node, VezNode *target, uint32_t remove, uint32_t copy)
{
    if (remove) {
        // Parent and next sibling must be read before the removal, since they are what the
        // put-back below needs and unlinking the node loses them.
        VezNode *parent = d->GetParentNode(x, node);
        VezNode *next = d->GetNextSibling(x, node);
        if (!d->RemoveChild(x, node)) return XMLDOM_RANGE_INCONSISTENT;
        // A plain delete ends here: the node is unlinked from the tree and not freed by this
        // function.
        if (!copy) return 0;
        if (target && d->AppendChild(x, target, node)) return 0;
        if (parent) {
            // A null next means the node was the last child, so appending restores its place. The
            // operation still reports failure after a put-back.
            if (next) d->InsertBefore(x, parent, node, next);
            else d->AppendChild(x, parent, node);
        }
        return XMLDOM_RANGE_INCONSISTENT;
    }
    if (!copy) return 0;
    // The 1 asks for a deep clone, because nodes taken whole bring their subtrees. The climbs pass
    // 0 for ancestors that are cut only in part.
    VezNode *c = d->CloneNode(x, node, 1);
    if (!c || !target || !d->AppendChild(x, target, c)) return XMLDOM_RANGE_INCONSISTENT;
    return 0;
}

// A new node of the kind of container holding count characters of it from
// offset on (a processing instruction keeps the container's target).
VezNode *x_charCopy(XmlCtx *x, const XmlDomCb *d, XmlDomRange *r, VezNode *container, uint32_t offset,
                    uint32_t count, uint32_t *err)
{
    const void *text = x_noText;
    // With a count of 0 no substring is requested and the shared empty text is used, so a null
    // from SubstringData can be read as a bad offset.
    if (count) {
        text = d->SubstringData(x, container, offset, count);
        if (!text) {
            // An offset inside a multi-byte character.
            *err = XMLDOM_RANGE_BAD_OFFSET;
            return nullptr;
        }
    }
    VezNode *n = nullptr;
    // The new node belongs to the range's document but has no parent yet; the caller links it into
    // a fragment or a partial clone.
    switch (d->GetNodeType(x, container)) {
    case VEZ_TEXT: n = d->CreateTextNode(x, r->document, text); break;
    case VEZ_CDATA: n = d->CreateCDATA(x, r->document, text); break;
    case VEZ_COMMENT: n = d->CreateComment(x, r->document, text); break;
    case VEZ_PI: n = d->CreatePI(x, r->document, d->GetNodeName(x, container), text); break;
    default: break;
    }
    *err = n ? 0u : XMLDOM_RANGE_INCONSISTENT;
    return n;
}

// The characters [offset, offset + count) of a character-data container,
// copied (into the new node *copyOut) and/or removed.
uint32_t x_charCut(XmlCtx *x, const XmlDomCb *d, XmlDomRange *r, VezNode *container, uint32_t offset,
                   uint32_t count, uint32_t remove, uint32_t copy, VezNode **copyOut)
{
    uint32_t rc = 0;
    *copyOut = nullptr;
    // The copy has to come before the deletion, since it reads the very characters that are about
    // to go. A failed copy also returns before the container is changed.
    if (copy) {
        *copyOut = x_charCopy(x, d, r, container, offset, count, &rc);
        if (rc) return rc;
    }
    // A count of 0 skips the deletion but not the copy, so a point at the edge of a text still
    // yields an empty node in the result.
    if (remove && count) {
        void *old = nullptr;
        rc = d->DeleteData(x, container, offset, count, &old);
        // The toolkit's own offset error is translated to the range code; other errors pass
        // through unchanged.
        if (rc) return rc == VEZERR_DOM_OFFSET ? XMLDOM_RANGE_BAD_OFFSET : rc;
    }
    return 0;
}

// Adds partial (when copying) to target.
uint32_t x_add(XmlCtx *x, const XmlDomCb *d, VezNode *target, VezNode *partial, uint32_t copy)
{
    // Lets callers add their partial result without asking whether they are copying: with no copy
    // or no partial node this does nothing and succeeds.
    if (!copy || !partial) return 0;
    return target && d->AppendChild(x, target, partial) ? 0u : XMLDOM_RANGE_INCONSISTENT;
}

// The end side of a cut from the end point up to stop (the end
// container or an ancestor of it): at each level the children before the
// path, then the partial copy from below.  *partial receives stop's copy.
uint32_t x_climbEnd(XmlCtx *x, const XmlDomCb *d, XmlDomRange *r, VezNode *stop, uint32_t remove, uint32_t copy,
                    VezNode **partial)
{
    uint32_t rc = 0;
    VezNode *node = r->endContainer;
    // Cuts the end container itself first, taking what lies before the end point. The loop then
    // works outwards, and does not run when the end container is already stop.
    VezNode *part = XmlDomRangeLow(x, r, node, r->endOffset, remove, copy, 1, &rc);
    while (!rc && node != stop) {
        VezNode *p = d->GetParentNode(x, node);
        if (!p) return XMLDOM_RANGE_INCONSISTENT;
        uint32_t at = 0;
        // The index equals the number of siblings before the path node, which is the upper limit
        // the layer call needs. A path node at index 2 means children 1 and 2 are taken.
        if (!x_index(x, d, p, node, &at)) return XMLDOM_RANGE_INCONSISTENT;
        VezNode *clone = nullptr;
        if (copy) {
            // A shallow clone, since the ancestor is only partly selected; the selected children
            // are added to it one by one.
            clone = d->CloneNode(x, p, 0);
            if (!clone) return XMLDOM_RANGE_INCONSISTENT;
        }
        // The test for 0 is essential: XmlDomRangeLayerR reads a last of 0 as no limit, so calling
        // it for a path node that is the first child would take the whole layer.
        if (at) rc = XmlDomRangeLayerR(x, r, 0, at, nullptr, p, clone, remove, copy);
        // The partial copy goes in after the earlier siblings, which keeps the clone in document
        // order. The path node itself stays in the source tree.
        if (!rc) rc = x_add(x, d, clone, part, copy);
        part = clone;
        node = p;
    }
    *partial = part;
    return rc;
}

// The start side: the partial copy from below, then the children after
// the path at each level up to stop.
uint32_t x_climbStart(XmlCtx *x, const XmlDomCb *d, XmlDomRange *r, VezNode *stop, uint32_t remove,
                      uint32_t copy, VezNode **partial)
{
    uint32_t rc = 0;
    VezNode *node = r->startContainer;
    // The mirror of the end side: the final flag 0 takes what lies from the start point to the end
    // of the container.
    VezNode *part = XmlDomRangeLow(x, r, node, r->startOffset, remove, copy, 0, &rc);
    while (!rc && node != stop) {
        VezNode *p = d->GetParentNode(x, node);
        if (!p) return XMLDOM_RANGE_INCONSISTENT;
        VezNode *clone = nullptr;
        if (copy) {
            clone = d->CloneNode(x, p, 0);
            if (!clone) return XMLDOM_RANGE_INCONSISTENT;
        }
        // Here the partial copy goes in first, because the siblings still to be taken follow the
        // path node in the document.
        rc = x_add(x, d, clone, part, copy);
        // Limits of 0 and 0 together with the path node mean everything after that node. If it is
        // the last child, nothing is taken and the call succeeds.
        if (!rc) rc = XmlDomRangeLayerR(x, r, 0, 0, node, p, clone, remove, copy);
        part = clone;
        node = p;
    }
    *partial = part;
    return rc;
}

// The ancestor-or-self of node whose parent is top, and its 1-based
// position there; NULL when node is not below top (the climb stops at
// the range's root).
VezNode *x_pathChild(XmlCtx *x, const XmlDomCb *d, VezNode *root, VezNode *node, VezNode *top, uint32_t *pos)
{
    // Looks strictly below top, so node equal to top gives null, as does node equal to root. If
    // node lies in the third child of top, that child is returned with position 3: offset 2 in top
    // is then just before it and offset 3 just after it.
    for (VezNode *c = node; c && c != root; c = d->GetParentNode(x, c)) {
        VezNode *p = d->GetParentNode(x, c);
        if (p == top) {
            uint32_t at = 0;
            if (!x_index(x, d, p, c, &at)) return nullptr;
            *pos = at + 1;
            return c;
        }
    }
    return nullptr;
}

// The shared procedure of the content operations.
uint32_t x_contents(XmlCtx *x, XmlDomRange *r, uint32_t remove, uint32_t copy, VezNode **fragment)
{
    const XmlDomCb *d = XmlDomTable(x);
    *fragment = nullptr;
    // Both stored points are rechecked, because the tree may have changed since they were set. The
    // null range is left to the check, which answers it with a code other than success, so the
    // range is not dereferenced below.
    uint32_t rc = XmlDomRangeValidatePoint(x, r, r ? r->startContainer : nullptr, nullptr,
                                           r ? r->startOffset : 0, 1);
    if (rc == XMLDOM_RANGE_SAME_TREE) rc = XmlDomRangeValidatePoint(x, r, r->endContainer, nullptr, r->endOffset, 1);
    if (rc != XMLDOM_RANGE_SAME_TREE) {
        // A range whose points no longer hold is marked detached, so later getters report that
        // state instead of handing out stale containers.
        if (r) r->detached = 1;
        return rc;
    }
    VezNode *frag = nullptr;
    // The fragment is made before the test for a collapsed range, so extracting or cloning an
    // empty selection yields an empty fragment and not null.
    if (copy) {
        frag = d->CreateFragment(x, r->document);
        if (!frag) return XMLDOM_RANGE_INCONSISTENT;
        *fragment = frag;
    }
    if (r->collapsed) return 0;
    VezNode *sc = r->startContainer, *ec = r->endContainer;
    uint32_t so = r->startOffset, eo = r->endOffset;
    if (sc == ec) {
        if (eo < so) return XMLDOM_RANGE_ORDER;
        // Equal points select nothing, whether or not the flag says so.
        if (eo == so) return 0;
        // Inside one text-like node the offsets are characters: with "abcdef" and offsets 2 and 5,
        // the three characters "cde" are cut. Comments and processing instructions are accepted
        // here too.
        if (x_charType(d->GetNodeType(x, sc))) {
            VezNode *part = nullptr;
            rc = x_charCut(x, d, r, sc, so, eo - so, remove, copy, &part);
            return rc ? rc : x_add(x, d, frag, part, copy);
        }
        if (!d->GetFirstChild(x, sc)) return XMLDOM_RANGE_INCONSISTENT;
        // Offsets turn into child positions: offsets 1 and 3 take the second and third children
        // whole.
        return XmlDomRangeLayerR(x, r, so, eo, nullptr, sc, frag, remove, copy);
    }
    uint32_t st = d->GetNodeType(x, sc), et = d->GetNodeType(x, ec);
    // With two different containers, the cut at a point goes through XmlDomRangeLow, which splits
    // only text and CDATA by characters, so comments and processing instructions are refused
    // before anything is changed.
    if (st == VEZ_COMMENT || st == VEZ_PI || et == VEZ_COMMENT || et == VEZ_PI) return XMLDOM_RANGE_BAD_NODE;

    uint32_t pos = 0;
    VezNode *part = nullptr;
    if (VezNode *path = x_pathChild(x, d, r->root, ec, sc, &pos)) {
        // The end point lies inside the start container.
        if (so >= pos) return XMLDOM_RANGE_ORDER;
        // The child on the path is cut but stays in place, so the position found above is still
        // right for the layer call that follows.
        rc = x_climbEnd(x, d, r, path, remove, copy, &part);
        // Takes the children between the start point and the path child: start offset 1 and
        // position 4 take children 2 and 3. The comparison also prevents a call with limits 0 and
        // 0, which would take the whole layer.
        if (!rc && pos - 1 > so) rc = XmlDomRangeLayerR(x, r, so, pos - 1, nullptr, sc, frag, remove, copy);
        // The end piece was cut first but is added last, behind the whole children before it.
        return rc ? rc : x_add(x, d, frag, part, copy);
    }
    if (VezNode *path = x_pathChild(x, d, r->root, sc, ec, &pos)) {
        // The start point lies inside the end container.
        if (eo < pos) return XMLDOM_RANGE_ORDER;
        rc = x_climbStart(x, d, r, path, remove, copy, &part);
        if (!rc) rc = x_add(x, d, frag, part, copy);
        // Whole children after the path child up to the end offset: position 2 and end offset 4
        // take children 3 and 4.
        if (!rc && eo > pos) rc = XmlDomRangeLayerR(x, r, pos, eo, nullptr, ec, frag, remove, copy);
        return rc;
    }
    VezNode *common = nullptr;
    // Neither container holds the other here, so the points lie below two different children of
    // the common ancestor.
    if (x_common(x, d, r->root, sc, ec, &common)) return XMLDOM_RANGE_INCONSISTENT;
    uint32_t spos = 0, epos = 0;
    VezNode *a = x_pathChild(x, d, r->root, sc, common, &spos);
    VezNode *b = x_pathChild(x, d, r->root, ec, common, &epos);
    if (!a || !b) return XMLDOM_RANGE_INCONSISTENT;
    bool started = false;
    for (VezNode *k = d->GetFirstChild(x, common); k;) {
        // The next sibling is read now because x_take may move k into the fragment, where its
        // sibling links are different.
        VezNode *next = d->GetNextSibling(x, k);
        if (k == b) {
            // Meeting the end branch before the start branch means the points are reversed.
            // Nothing has been cut yet at this moment.
            if (!started) return XMLDOM_RANGE_ORDER;
            rc = x_climbEnd(x, d, r, b, remove, copy, &part);
            return rc ? rc : x_add(x, d, frag, part, copy);
        }
        if (k == a) {
            started = true;
            // Only the start branch and the end branch are split; the siblings between them are
            // removed, moved or cloned whole.
            rc = x_climbStart(x, d, r, a, remove, copy, &part);
            if (!rc) rc = x_add(x, d, frag, part, copy);
        } else if (started) {
            rc = x_take(x, d, k, frag, remove, copy);
        }
        if (rc) return rc;
        k = next;
    }
    // Reached when the children run out without the end branch being met.
    return XMLDOM_RANGE_INCONSISTENT;
}

}  // namespace

// ---- Creation and the getters ----------------------------------------------------------------

XmlDomRange *XmlDomCreateRange(XmlCtx *ctx, XmlDomRange *range, VezNode *doc)
{
    if (!doc) return nullptr;
    // The caller may supply the storage; otherwise it is allocated from the context. Both are
    // initialised in the same way.
    XmlDomRange *r = range ? range : static_cast<XmlDomRange *>(XmlAlloc(ctx, sizeof(XmlDomRange)));
    if (!r) return nullptr;
    // A new range is collapsed at offset 0 of the document, with the document as its root. Moving
    // it into a fragment later changes root but not document.
    r->document = r->root = doc;
    r->startContainer = r->endContainer = doc;
    r->startOffset = r->endOffset = 0;
    r->collapsed = 1;
    r->detached = 0;
    return r;
}

// Releases the range structure through the context's memory, which suits the ranges allocated by
// XmlDomCreateRange. The nodes it refers to are not touched.
void XmlDomRangeFree(XmlCtx *ctx, XmlDomRange *range)
{
    if (ctx && range) TavMemFree(ctx->mem, range);
}

namespace {
// The check of the getters: 0, 520 or 521.
uint32_t x_usable(const XmlDomRange *r, uint32_t *err)
{
    // A missing range is tested before the detached flag is read. Success writes 0 to the error
    // output, so an old code does not linger there.
    uint32_t rc = !r ? XMLDOM_RANGE_MISSING : r->detached ? XMLDOM_RANGE_DETACHED : 0u;
    x_set(err, rc);
    return rc;
}
}  // namespace

VezNode *XmlDomRangeGetStartContainer(XmlCtx *, XmlDomRange *range, uint32_t *err)
{
    // The getters return the stored point without checking it against the tree;
    // XmlDomRangeValidate does that.
    return x_usable(range, err) ? nullptr : range->startContainer;
}
uint32_t XmlDomRangeGetStartOffset(XmlCtx *, XmlDomRange *range, uint32_t *err)
{
    // An offset of 0 is also a valid answer, so a caller tells it from failure by the error
    // output.
    return x_usable(range, err) ? 0 : range->startOffset;
}
VezNode *XmlDomRangeGetEndContainer(XmlCtx *, XmlDomRange *range, uint32_t *err)
{
    return x_usable(range, err) ? nullptr : range->endContainer;
}
uint32_t XmlDomRangeGetEndOffset(XmlCtx *, XmlDomRange *range, uint32_t *err)
{
    return x_usable(range, err) ? 0 : range->endOffset;
}
uint32_t XmlDomRangeGetCollapsed(XmlCtx *, XmlDomRange *range, uint32_t *err)
{
    // Reports the stored flag; it is not worked out from the two points.
    return x_usable(range, err) ? 0 : range->collapsed;
}

VezNode *XmlDomRangeGetCommonAncestor(XmlCtx *ctx, XmlDomRange *range, uint32_t *err)
{
    if (x_usable(range, err)) return nullptr;
    VezNode *out = nullptr;
    // The search is bounded by the range's root, so a container that has since left that tree
    // gives an error and a null result.
    uint32_t rc = x_common(ctx, XmlDomTable(ctx), range->root, range->startContainer, range->endContainer, &out);
    x_set(err, rc);
    return rc ? nullptr : out;
}

// ---- Point checks and comparison ------------------------------------------------------------

uint32_t XmlDomRangeValidatePoint(XmlCtx *ctx, XmlDomRange *range, VezNode *node, VezNode **root, uint32_t offset,
                                  uint32_t recheck)
{
    if (!range) return XMLDOM_RANGE_MISSING;
    if (range->detached) return XMLDOM_RANGE_DETACHED;
    if (!node) return XMLDOM_RANGE_BAD_NODE;
    const XmlDomCb *d = XmlDomTable(ctx);
    uint32_t rc = XMLDOM_RANGE_SAME_TREE;
    // A nonzero recheck is for points the range already holds: they need only still lie under its
    // root. Zero is for a new point from a caller, whose document and tree must be worked out
    // first.
    if (recheck) {
        if (!x_under(ctx, d, node, range->root)) return XMLDOM_RANGE_OUTSIDE;
    } else {
        VezNode *owner = d->GetOwnerDocument(ctx, node);
        if (!owner || owner != range->document) return XMLDOM_RANGE_BAD_NODE;
        VezNode *top = nullptr;
        if (uint32_t e = x_treeRoot(ctx, d, node, &top)) return e;
        rc = x_classify(ctx, d, range, top);
        if (rc == XMLDOM_RANGE_OTHER_DOC) return rc;
        // The new root is handed out only when the point lies in another tree, so callers must
        // read it in that case alone.
        if (rc == XMLDOM_RANGE_OTHER_TREE && root) *root = top;
    }
    // The offset is checked for both tree results. Success is therefore 529 or 530, not 0, and
    // callers compare against those codes.
    if (offset > x_pointMax(ctx, d, node)) return XMLDOM_RANGE_BAD_OFFSET;
    return rc;
}

uint32_t XmlDomRangeValidate(XmlCtx *ctx, XmlDomRange *range)
{
    // Checks each point by itself and then their order, since the comparison relies on both lying
    // under the root. A good range gives 529, not 0.
    uint32_t rc = XmlDomRangeValidatePoint(ctx, range, range ? range->startContainer : nullptr, nullptr,
                                           range ? range->startOffset : 0, 1);
    if (rc != XMLDOM_RANGE_SAME_TREE) return rc;
    rc = XmlDomRangeValidatePoint(ctx, range, range->endContainer, nullptr, range->endOffset, 1);
    if (rc != XMLDOM_RANGE_SAME_TREE) return rc;
    int32_t cmp = XmlDomRangeCmpTwo(ctx, range, range->startContainer, range->startOffset, range->endContainer,
                                    range->endOffset);
    if (cmp == 1) return XMLDOM_RANGE_ORDER;
    if (cmp == static_cast<int32_t>(XMLDOM_CMP_FAILED)) return XMLDOM_RANGE_INCONSISTENT;
    return XMLDOM_RANGE_SAME_TREE;
}

// Gives -1 when point A comes first, 0 when the points are equal and 1 when A comes later. The
// offsets are not checked against the containers here, so callers validate the points beforehand.
int32_t XmlDomRangeCmpTwo(XmlCtx *ctx, XmlDomRange *range, VezNode *nodeA, uint32_t offsetA, VezNode *nodeB,
                          uint32_t offsetB)
{
    const int32_t failed = static_cast<int32_t>(XMLDOM_CMP_FAILED);
    if (!range || !nodeA || !nodeB) return failed;
    const XmlDomCb *d = XmlDomTable(ctx);
    // Equality is possible only within one container. Points in different containers compare as
    // before or after, even when no content lies between them.
    if (nodeA == nodeB) return offsetA < offsetB ? -1 : offsetA > offsetB ? 1 : 0;
    uint32_t pos = 0;
    // B lies inside the child of A at this position. With position 2, offset 1 in A is before that
    // child and gives -1, while offset 2 is behind it and gives 1.
    if (x_pathChild(ctx, d, range->root, nodeB, nodeA, &pos)) return offsetA >= pos ? 1 : -1;
    // The same test with the roles exchanged: if the child of B holding A is at position 2, an
    // offset of 1 in B puts A later and gives 1.
    if (x_pathChild(ctx, d, range->root, nodeA, nodeB, &pos)) return offsetB < pos ? 1 : -1;
    VezNode *common = nullptr;
    if (x_common(ctx, d, range->root, nodeA, nodeB, &common)) return failed;
    // When neither container holds the other, offsets no longer matter: whichever container is met
    // first in document order comes first.
    for (VezNode *n = common; n; n = x_forward(ctx, d, n, common)) {
        if (n == nodeA) return -1;
        if (n == nodeB) return 1;
    }
    return -1;
}

// ---- Setting the points ----------------------------------------------------------------------

uint32_t XmlDomRangeSetStart(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset)
{
    VezNode *root = nullptr;
    // A refused point leaves the range as it was, and the function still returns 0; callers who
    // need to know must read the points back.
    uint32_t rc = XmlDomRangeValidatePoint(ctx, range, node, &root, offset, 0);
    if (rc == XMLDOM_RANGE_OTHER_TREE) {
        // A range cannot span two trees, so a start in another tree brings the end along and the
        // range becomes empty there.
        range->root = root;
        x_setBoth(range, node, offset);
    } else if (rc == XMLDOM_RANGE_SAME_TREE &&
               XmlDomRangeValidatePoint(ctx, range, range->endContainer, nullptr, range->endOffset, 1) ==
                   XMLDOM_RANGE_SAME_TREE) {
        int32_t cmp = XmlDomRangeCmpTwo(ctx, range, node, offset, range->endContainer, range->endOffset);
        // A start placed behind the current end pulls the end to it, which keeps the points in
        // order.
        if (cmp == 1) {
            x_setBoth(range, node, offset);
        } else if (cmp == 0 || cmp == -1) {
            range->startContainer = node;
            range->startOffset = offset;
            range->collapsed = 0;
        }
    }
    return 0;
}

uint32_t XmlDomRangeSetEnd(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset)
{
    VezNode *root = nullptr;
    uint32_t rc = XmlDomRangeValidatePoint(ctx, range, node, &root, offset, 0);
    // As for the start: a point in another tree moves the whole range there, and a refused point
    // changes nothing.
    if (rc == XMLDOM_RANGE_OTHER_TREE) {
        range->root = root;
        x_setBoth(range, node, offset);
    } else if (rc == XMLDOM_RANGE_SAME_TREE &&
               XmlDomRangeValidatePoint(ctx, range, range->startContainer, nullptr, range->startOffset, 1) ==
                   XMLDOM_RANGE_SAME_TREE) {
        // The arguments keep the start first, so 1 again means the start lies behind the end. The
        // range then collapses to the new end.
        int32_t cmp = XmlDomRangeCmpTwo(ctx, range, range->startContainer, range->startOffset, node, offset);
        if (cmp == 1) {
            x_setBoth(range, node, offset);
        } else if (cmp == 0 || cmp == -1) {
            range->endContainer = node;
            range->endOffset = offset;
            range->collapsed = 0;
        }
    }
    return 0;
}

// Has three kinds of result: 0 when the range was collapsed to the new point, 529 when the order
// is fine and the caller must still store the point, and otherwise an error with the range
// unchanged. The new point itself is not validated here.
uint32_t XmlDomRangeTryCollapse(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t offset, uint32_t start)
{
    if (!range) return XMLDOM_RANGE_MISSING;
    // The point checked is the one that stays: the end when a start is being set, and the start
    // when an end is being set.
    uint32_t rc = start ? XmlDomRangeValidatePoint(ctx, range, range->endContainer, nullptr, range->endOffset, 1)
                        : XmlDomRangeValidatePoint(ctx, range, range->startContainer, nullptr, range->startOffset, 1);
    if (rc != XMLDOM_RANGE_SAME_TREE) return rc;
    int32_t cmp = start ? XmlDomRangeCmpTwo(ctx, range, node, offset, range->endContainer, range->endOffset)
                        : XmlDomRangeCmpTwo(ctx, range, range->startContainer, range->startOffset, node, offset);
    if (cmp == static_cast<int32_t>(XMLDOM_CMP_FAILED)) return XMLDOM_RANGE_INCONSISTENT;
    if (cmp == 1) {
        x_setBoth(range, node, offset);
        return 0;
    }
    return XMLDOM_RANGE_SAME_TREE;
}

namespace {
// The four setters relative to a node: before (after 0) or after it,
// for the start (start 1) or the end.
uint32_t x_setBeside(XmlCtx *ctx, XmlDomRange *range, VezNode *node, uint32_t after, uint32_t start)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    if (!node) return XMLDOM_RANGE_BAD_NODE;
    VezNode *p = d->GetParentNode(ctx, node);
    if (!p) return XMLDOM_RANGE_BAD_NODE;
    if (!range) return XMLDOM_RANGE_MISSING;
    if (range->detached) return XMLDOM_RANGE_DETACHED;
    // The point will lie in the parent, so it is the parent whose document and tree are checked,
    // not the node.
    if (d->GetOwnerDocument(ctx, p) != range->document) return XMLDOM_RANGE_BAD_NODE;
    VezNode *root = nullptr;
    if (uint32_t e = x_treeRoot(ctx, d, p, &root)) return e;
    uint32_t where = x_classify(ctx, d, range, root);
    if (where == XMLDOM_RANGE_OTHER_DOC) return where;
    uint32_t at = 0;
    if (!x_index(ctx, d, p, node, &at)) return XMLDOM_RANGE_BAD_NODE;
    // A node at index 2 gives offset 2 for the point before it and 3 for the point after it. The
    // offset needs no further check, as it comes from the child list itself.
    at += after;
    if (where == XMLDOM_RANGE_OTHER_TREE) {
        range->root = root;
        x_setBoth(range, p, at);
        return 0;
    }
    uint32_t rc = XmlDomRangeTryCollapse(ctx, range, p, at, start);
    // On 0 the range has already been collapsed to the new point, and storing one side below would
    // wrongly clear the flag.
    if (rc == 0) return 0;
    if (rc != XMLDOM_RANGE_SAME_TREE) return rc;
    if (start) {
        range->startContainer = p;
        range->startOffset = at;
    } else {
        range->endContainer = p;
        range->endOffset = at;
    }
    range->collapsed = 0;
    return 0;
}
}  // namespace

uint32_t XmlDomRangeSetStartBefore(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    return x_setBeside(ctx, range, node, 0, 1);
}
uint32_t XmlDomRangeSetStartAfter(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    return x_setBeside(ctx, range, node, 1, 1);
}
uint32_t XmlDomRangeSetEndBefore(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    return x_setBeside(ctx, range, node, 0, 0);
}
uint32_t XmlDomRangeSetEndAfter(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    return x_setBeside(ctx, range, node, 1, 0);
}

uint32_t XmlDomRangeCollapse(XmlCtx *ctx, XmlDomRange *range, uint32_t toStart)
{
    if (!range) return XMLDOM_RANGE_MISSING;
    VezNode *n = toStart ? range->startContainer : range->endContainer;
    uint32_t k = toStart ? range->startOffset : range->endOffset;
    // Only the point that is kept gets checked, so a range can be collapsed to its good side when
    // the other no longer holds. A detached range is refused by this check.
    uint32_t rc = XmlDomRangeValidatePoint(ctx, range, n, nullptr, k, 1);
    if (rc != XMLDOM_RANGE_SAME_TREE) return rc;
    x_setBoth(range, n, k);
    return 0;
}

uint32_t XmlDomRangeSelectNode(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    if (!node) return XMLDOM_RANGE_BAD_NODE;
    VezNode *p = d->GetParentNode(ctx, node);
    if (!p) return XMLDOM_RANGE_BAD_NODE;
    if (!range) return XMLDOM_RANGE_MISSING;
    if (d->GetOwnerDocument(ctx, p) != range->document) return XMLDOM_RANGE_BAD_NODE;
    VezNode *root = nullptr;
    if (uint32_t e = x_treeRoot(ctx, d, p, &root)) return e;
    uint32_t where = x_classify(ctx, d, range, root);
    if (where == XMLDOM_RANGE_OTHER_DOC) return where;
    if (where == XMLDOM_RANGE_OTHER_TREE) {
        range->root = root;
        return XMLDOM_RANGE_SAME_TREE;
    }
    uint32_t at = 0;
    if (!x_index(ctx, d, p, node, &at)) return XMLDOM_RANGE_BAD_NODE;
    // The selection is expressed through the parent: a node at index 2 is held between offsets 2
    // and 3.
    range->startContainer = range->endContainer = p;
    range->startOffset = at;
    range->endOffset = at + 1;
    range->collapsed = 0;
    // Selecting makes a detached range usable again; the setters for single points refuse such a
    // range instead.
    range->detached = 0;
    return 0;
}

uint32_t XmlDomRangeSelectNodeContents(XmlCtx *ctx, XmlDomRange *range, VezNode *node)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    if (!range) return XMLDOM_RANGE_MISSING;
    if (!node) return XMLDOM_RANGE_BAD_NODE;
    if (d->GetOwnerDocument(ctx, node) != range->document) return XMLDOM_RANGE_BAD_NODE;
    VezNode *root = nullptr;
    if (uint32_t e = x_treeRoot(ctx, d, node, &root)) return e;
    uint32_t where = x_classify(ctx, d, range, root);
    if (where == XMLDOM_RANGE_OTHER_DOC) return where;
    if (where == XMLDOM_RANGE_OTHER_TREE) {
        range->root = root;
        return XMLDOM_RANGE_SAME_TREE;
    }
    bool chars = x_charType(d->GetNodeType(ctx, node));
    // The count is in the node's own units: a text of 5 characters is selected from 0 to 5, an
    // element with 3 children from 0 to 3.
    uint32_t count = x_pointMax(ctx, d, node);
    range->startContainer = range->endContainer = node;
    range->startOffset = 0;
    range->endOffset = count;
    range->collapsed = !chars && count == 0 ? 1 : 0;
    range->detached = 0;
    return 0;
}

// ---- Comparison of ranges, clone, consistency ------------------------------------------------

int32_t XmlDomRangeCompareBoundaryPoints(XmlCtx *ctx, XmlDomRange *range, uint32_t how, XmlDomRange *other,
                                         uint32_t *err)
{
    const int32_t failed = static_cast<int32_t>(XMLDOM_CMP_FAILED);
    if (!range || !other) {
        x_set(err, XMLDOM_RANGE_MISSING);
        return failed;
    }
    if (range->detached || other->detached) {
        x_set(err, XMLDOM_RANGE_DETACHED);
        return failed;
    }
    // Both ranges are fully validated, including the order of their points, before one point of
    // each is compared.
    uint32_t rc = XmlDomRangeValidate(ctx, range);
    if (rc == XMLDOM_RANGE_SAME_TREE) rc = XmlDomRangeValidate(ctx, other);
    if (rc != XMLDOM_RANGE_SAME_TREE) {
        x_set(err, rc);
        return failed;
    }
    // The comparison climbs only as far as the first range's root, so both must share it. Two
    // trees of one document are refused with the same code as two documents.
    if (range->root != other->root) {
        x_set(err, XMLDOM_RANGE_OTHER_DOC);
        return failed;
    }
    VezNode *a, *b;
    uint32_t ka, kb;
    // The value picks the pair: 0 compares the starts, 1 this start with the other end, 3 this end
    // with the other start. The default, which includes 2, compares the ends.
    switch (how) {
    case 0: a = range->startContainer; ka = range->startOffset; b = other->startContainer; kb = other->startOffset; break;
    case 1: a = range->startContainer; ka = range->startOffset; b = other->endContainer; kb = other->endOffset; break;
    case 3: a = range->endContainer; ka = range->endOffset; b = other->startContainer; kb = other->startOffset; break;
    default: a = range->endContainer; ka = range->endOffset; b = other->endContainer; kb = other->endOffset; break;
    }
    int32_t cmp = XmlDomRangeCmpTwo(ctx, range, a, ka, b, kb);
    x_set(err, cmp == failed ? XMLDOM_RANGE_INCONSISTENT : 0u);
    return cmp;
}

XmlDomRange *XmlDomRangeClone(XmlCtx *ctx, XmlDomRange *range, uint32_t *err)
{
    // An inconsistent range is not cloned, and unlike the consistency check this leaves its
    // detached flag alone.
    uint32_t rc = XmlDomRangeValidate(ctx, range);
    if (rc != XMLDOM_RANGE_SAME_TREE) {
        x_set(err, rc);
        return nullptr;
    }
    // Passing no storage forces an allocation, so the caller owns the result and releases it with
    // XmlDomRangeFree.
    XmlDomRange *copy = XmlDomCreateRange(ctx, nullptr, range->document);
    if (!copy) {
        x_set(err, VEZERR_NO_MEMORY);
        return nullptr;
    }
    copy->startContainer = range->startContainer;
    copy->startOffset = range->startOffset;
    copy->endContainer = range->endContainer;
    copy->endOffset = range->endOffset;
    // Creation set root to the document, so it must be overwritten for a range that lives in a
    // fragment.
    copy->root = range->root;
    copy->collapsed = range->collapsed;
    copy->detached = 0;
    x_set(err, 0);
    return copy;
}

uint32_t XmlDomRangeDetach(XmlCtx *, XmlDomRange *range)
{
    if (!range) return XMLDOM_RANGE_MISSING;
    // Sets a flag and nothing else: the points stay stored and the memory stays allocated until
    // the range is freed.
    range->detached = 1;
    return 0;
}

// A null range counts as detached.
uint32_t XmlDomRangeGetDetached(XmlCtx *, XmlDomRange *range) { return range ? range->detached : 1; }

uint32_t XmlDomRangeIsConsistent(XmlCtx *ctx, XmlDomRange *range, uint32_t *err)
{
    uint32_t rc = XmlDomRangeValidate(ctx, range);
    if (rc == XMLDOM_RANGE_SAME_TREE) {
        x_set(err, 0);
        return 1;
    }
    x_set(err, rc);
    // The check has a side effect: a range that fails it is detached, so the getters and
    // single-point setters refuse it from then on.
    if (range) range->detached = 1;
    return 0;
}

// ---- Content operations ------------------------------------------------------------------------

uint32_t XmlDomRangeDeleteContents(XmlCtx *ctx, XmlDomRange *range)
{
    VezNode *frag = nullptr;
    // Without copying no fragment is created, and the local variable stays null.
    return x_contents(ctx, range, 1, 0, &frag);
}

VezNode *XmlDomRangeExtractContents(XmlCtx *ctx, XmlDomRange *range, uint32_t *err)
{
    VezNode *frag = nullptr;
    // Moves wholly selected nodes and copies the ancestors that are cut in part, so those remain
    // in the document as well as appearing in the fragment.
    uint32_t rc = x_contents(ctx, range, 1, 1, &frag);
    x_set(err, rc);
    return rc ? nullptr : frag;
}

VezNode *XmlDomRangeCloneContents(XmlCtx *ctx, XmlDomRange *range, uint32_t *err)
{
    VezNode *frag = nullptr;
    // With removal off the source tree keeps its content; whole nodes are cloned deeply into the
    // fragment.
    uint32_t rc = x_contents(ctx, range, 0, 1, &frag);
    x_set(err, rc);
    return rc ? nullptr : frag;
}

// Cuts the innermost container at one point. For the text "hello" and offset 2, the end side takes
// "he" and the start side takes "llo". The result is null when nothing is copied, so success is
// read from the error output and not from the return value.
VezNode *XmlDomRangeLow(XmlCtx *ctx, XmlDomRange *range, VezNode *container, uint32_t offset, uint32_t remove,
                        uint32_t copy, uint32_t endSide, uint32_t *err)
{
    uint32_t dummy = 0;
    // A local variable takes the code when the caller passes no error output, so the function can
    // test its own result either way.
    uint32_t *rc = err ? err : &dummy;
    *rc = 0;
    if (!range || !container) {
        *rc = !range ? XMLDOM_RANGE_MISSING : XMLDOM_RANGE_BAD_NODE;
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    uint32_t type = d->GetNodeType(ctx, container);
    if (type == VEZ_TEXT || type == VEZ_CDATA) {
        uint32_t len = d->GetCharDataLength(ctx, container);
        if (offset > len) {
            *rc = XMLDOM_RANGE_BAD_OFFSET;
            return nullptr;
        }
        VezNode *part = nullptr;
        *rc = endSide ? x_charCut(ctx, d, range, container, 0, offset, remove, copy, &part)
                      : x_charCut(ctx, d, range, container, offset, len - offset, remove, copy, &part);
        return *rc ? nullptr : part;
    }
    VezNode *clone = nullptr;
    // The shallow clone carries the container itself into the result, even when no child is
    // selected from it.
    if (copy) {
        clone = d->CloneNode(ctx, container, 0);
        if (!clone) {
            *rc = XMLDOM_RANGE_INCONSISTENT;
            return nullptr;
        }
    }
    if (endSide) {
        // An end offset of 0 selects no child, and it must not reach the layer call, where 0
        // stands for no upper limit.
        if (offset) *rc = XmlDomRangeLayerR(ctx, range, 0, offset, nullptr, container, clone, remove, copy);
    } else {
        *rc = XmlDomRangeLayerR(ctx, range, offset, 0, nullptr, container, clone, remove, copy);
    }
    return *rc ? nullptr : clone;
}

// Takes the children at positions first + 1 to last, or those following a given child. A last of 0
// means up to the final child, so callers must skip the call when they want none.
uint32_t XmlDomRangeLayerR(XmlCtx *ctx, XmlDomRange *, uint32_t first, uint32_t last, VezNode *after,
                           VezNode *parent, VezNode *target, uint32_t remove, uint32_t copy)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    if (!parent) return XMLDOM_RANGE_INCONSISTENT;
    VezNode *k = d->GetFirstChild(ctx, parent);
    // A childless parent is fine when nothing specific was asked for, as when the start point lies
    // at offset 0 of an empty element. A named child or a nonzero limit contradicts the tree.
    if (!k) return after || first || last ? XMLDOM_RANGE_INCONSISTENT : 0u;
    // This is the 1-based position of k in the layer as it was on entry; it keeps counting
    // correctly while nodes are being removed.
    uint32_t pos = 1;
    if (after) {
        // Positions count from the child to start after.
        for (; k && k != after; k = d->GetNextSibling(ctx, k)) ++pos;
        if (!k) return XMLDOM_RANGE_INCONSISTENT;
        k = d->GetNextSibling(ctx, k);
        ++pos;
    } else {
        // With first 1 and last 3 this skips one child and stops at position 2, so the loop below
        // takes the second and third.
        for (; k && pos <= first; k = d->GetNextSibling(ctx, k)) ++pos;
    }
    for (; k && (last == 0 || pos <= last); ++pos) {
        // Must be read before x_take, which may unlink the child or move it to the target.
        VezNode *next = d->GetNextSibling(ctx, k);
        // The first failure ends the layer, and the children after it are left where they are.
        if (uint32_t rc = x_take(ctx, d, k, target, remove, copy)) return rc;
        k = next;
    }
    return 0;
}
