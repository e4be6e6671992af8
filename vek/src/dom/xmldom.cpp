// DOM traversal: node iterators (a flat walk over a subtree in document
// order) and tree walkers (a cursor moving to parents, children, siblings
// and neighbours), both showing only the node types of their mask and
// consulting the caller's filter; the value-stream fronts and the
// text-only child element helpers.  Every step goes through the DOM
// callback table of the toolkit context, so any DOM behind it can be
// walked.  The records are the caller's; nothing here allocates.
#include "vekdomint.h"

#include <cstdarg>

namespace {

// What an iterator and a walker share for the visibility test.
uint32_t x_visible(XmlCtx *x, const XmlDomCb *d, VezNode *node, uint32_t mask, XmlDomNodeFilter filter)
{
    // The mask is tested before the filter, so the caller's filter is never asked about a node
    // whose type is masked out. Zero means shown; a masked node counts as skipped rather than
    // rejected, so a walker still enters its children.
    if (mask != XMLDOM_SHOW_ALL) {
        uint32_t type = d->GetNodeType(x, node);
        // Node type n is bit n of the mask, so type 3 tests 0x8. Types of 32 and up are turned
        // away first, because shifting a 32-bit value that far is undefined.
        if (type >= 32 || !(mask & (1u << type))) return XMLDOM_FILTER_SKIP;
    }
    // The filter's verdict is passed on unchanged, so callers may receive nonzero codes other than
    // skip and reject.
    return filter ? static_cast<uint32_t>(filter(x, node)) : 0;
}

void x_set(uint32_t *err, uint32_t code)
{
    if (err) *err = code;
}

// Whether following the parents of node (node itself first) meets top.
bool x_under(XmlCtx *x, const XmlDomCb *d, VezNode *node, VezNode *top)
{
    // The test starts at node itself, so a node counts as under itself. A null node gives false,
    // and the cost is one callback per level climbed.
    for (VezNode *n = node; n; n = d->GetParentNode(x, n))
        if (n == top) return true;
    return false;
}

// The next node after n in document order inside root, or NULL.
VezNode *x_forward(XmlCtx *x, const XmlDomCb *d, VezNode *n, VezNode *root)
{
    // With root R holding A and B, and A holding a1, repeated calls give R, A, a1, B, then null.
    // From a1 there is neither child nor sibling, so the climb reaches A and takes its sibling B.
    if (VezNode *c = d->GetFirstChild(x, n)) return c;
    // This must come before the sibling step: a childless root may have siblings of its own, and
    // those lie outside the walk.
    if (n == root) return nullptr;
    if (VezNode *s = d->GetNextSibling(x, n)) return s;
    for (VezNode *p = d->GetParentNode(x, n); p && p != root; p = d->GetParentNode(x, p))
        if (VezNode *s = d->GetNextSibling(x, p)) return s;
    return nullptr;
}

// The node before n in document order inside root, or NULL.
VezNode *x_backward(XmlCtx *x, const XmlDomCb *d, VezNode *n, VezNode *root)
{
    if (n == root) return nullptr;
    // This is the exact reverse of x_forward. In R holding A and B, with a1 in A, going back from
    // B finds A and descends to its last descendant a1; a1 has no previous sibling and gives its
    // parent A, then R.
    if (VezNode *s = d->GetPrevSibling(x, n)) {
        for (VezNode *c = d->GetLastChild(x, s); c; c = d->GetLastChild(x, s)) s = c;
        return s;
    }
    return d->GetParentNode(x, n);
}

// The checks both iterator moves make first: 0, 500, 501 or 502.
uint32_t x_iterCheck(XmlCtx *x, const XmlDomCb *d, const XmlDomIter *it)
{
    // The order matters: the attached flag is read before any link is followed, so a detached
    // iterator never touches tree nodes that may be gone by then.
    if (!it) return XMLDOM_ITER_MISSING;
    if (!it->attached) return XMLDOM_ITER_DETACHED;
    if (!x_under(x, d, it->reference, it->root)) return XMLDOM_ITER_OUTSIDE;
    return 0;
}

// One iterator move; forward or backward.
VezNode *x_iterMove(XmlCtx *x, XmlDomIter *it, uint32_t *err, bool forward)
{
    const XmlDomCb *d = XmlDomTable(x);
    uint32_t rc = x_iterCheck(x, d, it);
    // The code is stored even when it is 0, so a null result with error 0 means the end of the
    // walk and not a failure.
    x_set(err, rc);
    if (rc) return nullptr;
    VezNode *node = it->reference;
    for (;;) {
        VezNode *cand;
        // The position flips sides of the reference node before moving on,
        // so a change of direction returns the same node again.
        if (forward ? it->beforeReference != 0 : it->beforeReference == 0) {
            it->beforeReference = forward ? 0 : 1;
            cand = node;
        } else {
            cand = forward ? x_forward(x, d, node, it->root) : x_backward(x, d, node, it->root);
        }
        if (!cand) return nullptr;
        it->reference = cand;
        // Only zero counts as shown. Skip and reject act alike here, since the flat walk enters
        // the children of a hidden node either way.
        if (x_visible(x, d, cand, it->whatToShow, it->filter) == 0) return cand;
        node = cand;
    }
}

// The walker's sibling-row moves: start at first, step with next.
VezNode *x_walkRow(XmlCtx *x, XmlDomWalker *w, uint32_t *err, VezNode *(*first)(XmlCtx *, VezNode *),
                   VezNode *(*step)(XmlCtx *, VezNode *))
{
    if (!w) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(x);
    x_set(err, 0);
    // Any nonzero verdict passes over the node together with its children, so skip and reject act
    // alike in a row. The current node changes only when a shown node is found; a null result with
    // error 0 means the row is exhausted.
    for (VezNode *n = first(x, w->current); n; n = step(x, n)) {
        if (x_visible(x, d, n, w->whatToShow, w->filter) == 0) {
            w->current = n;
            return n;
        }
    }
    return nullptr;
}

// The root at the top of node's parent chain.
VezNode *x_top(XmlCtx *x, const XmlDomCb *d, VezNode *node)
{
    VezNode *top = node;
    // The climb ends at the node without a parent; a node that has none is its own top.
    for (VezNode *p = d->GetParentNode(x, node); p; p = d->GetParentNode(x, p)) top = p;
    return top;
}

}  // namespace

// A null context or one without its own table falls back to the built-in callbacks, so callers can
// use the result without a check.
const XmlDomCb *XmlDomTable(const XmlCtx *ctx) { return ctx && ctx->dom ? ctx->dom : &vekdomcb; }

// ---- Visibility -----------------------------------------------------------------------

uint32_t XmlDomIterVisible(XmlCtx *ctx, VezNode *node, const XmlDomIter *iter)
{
    if (!iter) return XMLDOM_FILTER_SKIP;
    return x_visible(ctx, XmlDomTable(ctx), node, iter->whatToShow, iter->filter);
}

uint32_t XmlDomIterVisible(XmlCtx *ctx, VezNode *node, const XmlDomWalker *walker)
{
    if (!walker) return XMLDOM_FILTER_SKIP;
    return x_visible(ctx, XmlDomTable(ctx), node, walker->whatToShow, walker->filter);
}

// ---- Node iterator ----------------------------------------------------------------------

XmlDomIter *XmlDomCreateNodeIter(XmlCtx *, XmlDomIter *iter, VezNode *root, uint32_t whatToShow,
                                 XmlDomNodeFilter filter, uint32_t expandEntities)
{
    // An empty mask is refused because no node could ever pass it. On refusal the caller's record
    // is left untouched.
    if (!iter || !root || !whatToShow) return nullptr;
    iter->root = root;
    iter->reference = root;
    iter->whatToShow = whatToShow;
    iter->filter = filter;
    iter->attached = 1;
    iter->expandEntities = expandEntities;
    // Standing before the root makes the root the first candidate of a forward walk, while a
    // backward move made first finds nothing.
    iter->beforeReference = 1;
    return iter;
}

VezNode *XmlDomIterNextNode(XmlCtx *ctx, XmlDomIter *iter, uint32_t *err) { return x_iterMove(ctx, iter, err, true); }

VezNode *XmlDomIterPrevNode(XmlCtx *ctx, XmlDomIter *iter, uint32_t *err) { return x_iterMove(ctx, iter, err, false); }

uint32_t XmlDomIterDetach(XmlCtx *, XmlDomIter *iter)
{
    if (!iter) return XMLDOM_ITER_MISSING;
    // The root and reference stay in the record, but x_iterCheck now stops every move with the
    // same code that is returned here.
    iter->attached = 0;
    return XMLDOM_ITER_DETACHED;
}

// ---- Tree walker -----------------------------------------------------------------------

XmlDomWalker *XmlDomCreateTreeWalker(XmlCtx *, XmlDomWalker *walker, VezNode *root, uint32_t whatToShow,
                                     XmlDomNodeFilter filter, uint32_t expandEntities)
{
    if (!walker || !root || !whatToShow) return nullptr;
    walker->root = root;
    // The walker starts on the root instead of before it, so a first XmlDomWalkerNextNode looks at
    // the root's descendants and does not return the root.
    walker->current = root;
    walker->whatToShow = whatToShow;
    walker->filter = filter;
    walker->expandEntities = expandEntities;
    return walker;
}

VezNode *XmlDomWalkerGetCurrentNode(XmlCtx *, XmlDomWalker *walker, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    x_set(err, 0);
    return walker->current;
}

VezNode *XmlDomWalkerSetCurrentNode(XmlCtx *ctx, XmlDomWalker *walker, VezNode *node, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    if (!node) {
        x_set(err, XMLDOM_WALKER_NO_NODE);
        return nullptr;
    }
    // The root itself is accepted, since x_under begins with the node. Visibility is not tested,
    // so the current node may be one that the mask or filter hides. A refused node leaves the
    // walker as it was.
    if (!x_under(ctx, XmlDomTable(ctx), node, walker->root)) {
        x_set(err, XMLDOM_WALKER_NOT_UNDER);
        return nullptr;
    }
    x_set(err, 0);
    walker->current = node;
    return node;
}

// Asking for the root can change the walker: until a stranded walker's root is replaced here or by
// XmlDomWalkerSetRoot, the next and previous node moves report it as outside.
VezNode *XmlDomWalkerGetRoot(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    x_set(err, 0);
    // A current node moved out of the root's subtree takes its own top as
    // the root, so that the walker stays usable.
    if (!x_under(ctx, d, walker->current, walker->root)) walker->root = x_top(ctx, d, walker->current);
    return walker->root;
}

VezNode *XmlDomWalkerSetRoot(XmlCtx *ctx, XmlDomWalker *walker, VezNode *root, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    if (!root) {
        x_set(err, XMLDOM_WALKER_NO_NODE);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    bool oldMet = false;
    VezNode *top = walker->current;
    // One climb from the current node answers three questions: whether the new root is at or above
    // it, whether the old root still is, and which node is topmost. With D over A over B, current
    // B and root A, asking for D succeeds at the third step.
    for (VezNode *n = walker->current; n; n = d->GetParentNode(ctx, n)) {
        if (n == root) {
            walker->root = root;
            x_set(err, 0);
            return root;
        }
        if (n == walker->root) oldMet = true;
        top = n;
    }
    x_set(err, XMLDOM_WALKER_NOT_ABOVE);
    // After a refusal the old root is kept if the climb met it; otherwise the topmost node
    // replaces it. The root in force is returned even then, so callers must look at the error
    // code, not at null, to notice the refusal.
    if (!oldMet) walker->root = top;
    return walker->root;
}

VezNode *XmlDomWalkerParentNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    x_set(err, 0);
    // Being at the root is an ordinary end, reported as null with error 0.
    if (walker->current == walker->root) return nullptr;
    VezNode *cand = d->GetParentNode(ctx, walker->current);
    while (cand && x_visible(ctx, d, cand, walker->whatToShow, walker->filter) != 0) {
        // A hidden root ends the climb, so the search does not run on above it. The current node
        // stays where it was.
        if (cand == walker->root) return nullptr;
        cand = d->GetParentNode(ctx, cand);
    }
    if (!cand) {
        x_set(err, XMLDOM_WALKER_OUTSIDE);
        return nullptr;
    }
    walker->current = cand;
    return cand;
}

VezNode *XmlDomWalkerFirstChild(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    // The table's own callbacks serve as start and step. The null test of the walker is left to
    // x_walkRow, so nothing here may read the walker before that call.
    return x_walkRow(ctx, walker, err, d->GetFirstChild, d->GetNextSibling);
}

VezNode *XmlDomWalkerLastChild(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    return x_walkRow(ctx, walker, err, d->GetLastChild, d->GetPrevSibling);
}

VezNode *XmlDomWalkerPrevSibling(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    // The same callback serves as start and step because the current node must not be a candidate
    // itself; the row begins at its neighbour.
    return x_walkRow(ctx, walker, err, d->GetPrevSibling, d->GetPrevSibling);
}

VezNode *XmlDomWalkerNextSibling(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    const XmlDomCb *d = XmlDomTable(ctx);
    return x_walkRow(ctx, walker, err, d->GetNextSibling, d->GetNextSibling);
}

VezNode *XmlDomWalkerNextNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    VezNode *root = walker->root;
    if (!x_under(ctx, d, walker->current, root)) {
        x_set(err, XMLDOM_WALKER_OUTSIDE);
        return nullptr;
    }
    x_set(err, 0);
    VezNode *node = walker->current;
    // A rejected node's descendants are passed over, a skipped or shown
    // node's are entered.
    uint32_t code = x_visible(ctx, d, node, walker->whatToShow, walker->filter) == XMLDOM_FILTER_REJECT
                        ? XMLDOM_FILTER_REJECT
                        : XMLDOM_FILTER_SKIP;
    for (;;) {
        // Only the exact skip code opens the children; any other nonzero filter result closes the
        // subtree as reject does. If R holds A and B and A is rejected, the walk from R passes A's
        // children and tests B next.
        VezNode *child = code == XMLDOM_FILTER_SKIP ? d->GetFirstChild(ctx, node) : nullptr;
        if (child) {
            node = child;
        } else {
            // Checked before the sibling step so that a root that is childless or rejected ends
            // the walk instead of leaking into its siblings.
            if (node == root) return nullptr;
            VezNode *next = d->GetNextSibling(ctx, node);
            // The climb looks for the nearest ancestor below the root that has a next sibling;
            // reaching the root means the subtree is finished.
            for (VezNode *p = node; !next;) {
                p = d->GetParentNode(ctx, p);
                if (!p || p == root) return nullptr;
                next = d->GetNextSibling(ctx, p);
            }
            node = next;
        }
        code = x_visible(ctx, d, node, walker->whatToShow, walker->filter);
        if (code == 0) {
            walker->current = node;
            return node;
        }
    }
}

VezNode *XmlDomWalkerPrevNode(XmlCtx *ctx, XmlDomWalker *walker, uint32_t *err)
{
    if (!walker) {
        x_set(err, XMLDOM_WALKER_MISSING);
        return nullptr;
    }
    const XmlDomCb *d = XmlDomTable(ctx);
    VezNode *root = walker->root;
    if (!x_under(ctx, d, walker->current, root)) {
        x_set(err, XMLDOM_WALKER_OUTSIDE);
        return nullptr;
    }
    x_set(err, 0);
    VezNode *node = walker->current;
    for (;;) {
        // The root is tested as a starting point only, so a shown root can still be returned once
        // as the parent of its first child.
        if (node == root) return nullptr;
        VezNode *cand = d->GetPrevSibling(ctx, node);
        uint32_t code;
        if (cand) {
            // The deepest last descendant of the previous sibling, unless a
            // rejected node on the way closes its subtree.
            code = x_visible(ctx, d, cand, walker->whatToShow, walker->filter);
            // Each level overwrites the verdict of the one above, so only the node where the
            // descent ends is judged now. Shown ancestors passed on the way come up later through
            // the parent step. After a reject, cand stays on the rejected node and the outer loop
            // goes on from there.
            while (code != XMLDOM_FILTER_REJECT) {
                VezNode *last = d->GetLastChild(ctx, cand);
                if (!last) break;
                cand = last;
                code = x_visible(ctx, d, cand, walker->whatToShow, walker->filter);
            }
        } else {
            cand = d->GetParentNode(ctx, node);
            if (!cand) return nullptr;
            code = x_visible(ctx, d, cand, walker->whatToShow, walker->filter);
        }
        if (code == 0) {
            walker->current = cand;
            return cand;
        }
        node = cand;
    }
}

// ---- Value streams -----------------------------------------------------------------------

uint32_t XmlDomGetNodeValueStream(XmlCtx *ctx, VezNode *node, ...)
{
    // A variadic call cannot hand its arguments on directly, so they are packed into a va_list for
    // the table's VA callback. The result is held in rc because va_end has to run before the
    // return.
    va_list ap;
    va_start(ap, node);
    uint32_t rc = XmlDomTable(ctx)->GetNodeValueStreamVA(ctx, node, ap);
    va_end(ap);
    return rc;
}

uint32_t XmlDomSetNodeValueStream(XmlCtx *ctx, VezNode *node, ...)
{
    va_list ap;
    va_start(ap, node);
    uint32_t rc = XmlDomTable(ctx)->SetNodeValueStreamVA(ctx, node, ap);
    va_end(ap);
    return rc;
}

uint32_t XmlDomGetAttrValueStream(XmlCtx *ctx, VezNode *attr, ...)
{
    va_list ap;
    va_start(ap, attr);
    uint32_t rc = XmlDomTable(ctx)->GetAttrValueStreamVA(ctx, attr, ap);
    va_end(ap);
    return rc;
}

uint32_t XmlDomSetAttrValueStream(XmlCtx *ctx, VezNode *attr, ...)
{
    va_list ap;
    va_start(ap, attr);
    uint32_t rc = XmlDomTable(ctx)->SetAttrValueStreamVA(ctx, attr, ap);
    va_end(ap);
    return rc;
}

// ---- Text-only child elements ---------------------------------------------------------------

VezNode *XmlDomAddTextElem(XmlCtx *ctx, VezNode *parent, const void *uri, const void *qname, const void *text)
{
    if (!XmlCtxOk(ctx) || !parent || !qname || !text) return nullptr;
    const XmlDomCb *d = XmlDomTable(ctx);
    VezNode *doc = d->GetOwnerDocument(ctx, parent);
    if (!doc) return nullptr;
    VezNode *t = d->CreateTextNode(ctx, doc, text);
    VezNode *e = t ? d->CreateElemNS(ctx, doc, uri, qname) : nullptr;
    // The text goes into the element before the element goes into the parent, so the parent never
    // holds the new element without its text.
    if (!e || !d->AppendChild(ctx, e, t)) return nullptr;
    if (!d->AppendChild(ctx, parent, e)) return nullptr;
    return e;
}

const void *XmlDomGetChildText(XmlCtx *ctx, VezNode *element, const void *uri, const void *local)
{
    enum : uint32_t { TEST_LOCAL_NS = 0x200 };
    if (!XmlCtxOk(ctx) || !element || !local) return nullptr;
    const XmlDomCb *d = XmlDomTable(ctx);
    // The search starts after element itself and covers descendants at every depth in document
    // order, not just direct children.
    for (VezNode *n = x_forward(ctx, d, element, element); n; n = x_forward(ctx, d, n, element)) {
        if (!d->NodeTest(ctx, n, uri, local, TEST_LOCAL_NS)) continue;
        VezNode *child = d->GetFirstChild(ctx, n);
        // The first match decides. If it is empty or starts with something other than text, the
        // result is null even when a later match has text; for a match holding text, an element
        // and more text, only the first piece is returned.
        if (child && d->GetNodeType(ctx, child) == VEZ_TEXT) return d->GetNodeValue(ctx, child);
        return nullptr;
    }
    return nullptr;
}
