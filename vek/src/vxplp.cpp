// Location paths: the steps of a path applied to node sets through the
// DOM callback table, with node tests and predicates.  INCOMPLETE: the
// namespace axis and the document-order list of the stylesheet state
// come with the axes of the location-step unit; until then the namespace
// axis is refused (498).
#include <cmath>

#include "vxpsint.h"

namespace {

// Evaluates a location path by carrying a node set from step to step. For each step, vxplpeval
// hands the current set to x_step, which walks the axis from each node, drops what the node test
// refuses, applies the predicates and merges the survivors into a new set. Axis results are built
// in axis order, because predicates count positions in it, and reverse axes are turned round
// before the merge. Each intermediate set is freed once the next one exists. Walk bundles the
// XPath context, the XML context and its DOM callback table, so that the helpers need only one
// argument for them.
struct Walk {
    VezXPathCtx    *xp;
    XmlCtx         *x;
    const XmlDomCb *dom;
};

// The callback table comes from the source document's context, so xsl->srcctx must be set before a
// path is evaluated.
Walk x_walk(VezXPathCtx *xp)
{
    Walk w;
    w.xp = xp;
    w.x = xp->xsl->srcctx->xctx;
    w.dom = XmlDomTable(w.x);
    return w;
}

uint32_t x_type(const Walk &w, VezNode *n) { return w.dom->GetNodeType(w.x, n); }

// The node kinds of the XPath data model among the DOM's children.
bool x_modelChild(const Walk &w, VezNode *n)
{
    switch (x_type(w, n)) {
    case VEZ_ELEMENT:
    case VEZ_TEXT:
    case VEZ_CDATA:
    case VEZ_PI:
    case VEZ_COMMENT:
        return true;
    default:
        return false;
    }
}

VezNode *x_parent(const Walk &w, VezNode *n) { return w.dom->GetXSLParentNode(w.x, n); }

// Appends without looking for the node: the axes make each node once.
void x_add(VezXPathCtx *xp, VezNodeSet *set, VezNode *node)
{
    VezNodeSetElem *e = static_cast<VezNodeSetElem *>(VezMemAlloc(xp->mem, &vxps_mt_ndsetelem, 1, 0));
    e->node = node;
    e->next = nullptr;
    e->prev = set->last;
    if (set->last) set->last->next = e;
    else set->first = e;
    set->last = e;
    set->count++;
}

// The nodes below n in document order (n itself with self set).
void x_descendants(const Walk &w, VezNode *n, bool self, VezNodeSet *out)
{
    if (self) x_add(w.xp, out, n);
    VezNode *c = w.dom->GetFirstChild(w.x, n);
    while (c) {
        // A child outside the data model, such as an entity reference, is neither added nor
        // entered, but the walk still moves on to its siblings.
        if (x_modelChild(w, c)) x_add(w.xp, out, c);
        VezNode *next = x_type(w, c) == VEZ_ELEMENT ? w.dom->GetFirstChild(w.x, c) : nullptr;
        // With no child to enter, the walk takes the next sibling, climbing until an ancestor has
        // one. Parent links replace recursion, so deep trees cost no stack.
        while (!next && c) {
            next = w.dom->GetNextSibling(w.x, c);
            if (!next) {
                c = w.dom->GetParentNode(w.x, c);
                // Climbing back to n ends the walk; going further would run into the siblings of
                // n.
                if (c == n) c = nullptr;
            }
        }
        c = next;
    }
}

bool x_sameUri(VezXslCtx *xsl, const void *a, const void *b)
{
    // A null and an empty URI both mean no namespace: null equals "", while null against "urn:x"
    // is false and never reaches the text comparison.
    bool ea = !a || VxpsutTextBytes(xsl, a) == 0, eb = !b || VxpsutTextBytes(xsl, b) == 0;
    if (ea || eb) return ea && eb;
    return VxpsutTextEq(xsl, a, b);
}

bool x_test(const Walk &w, const VezXPathStep *s, VezNode *n)
{
    VezXslCtx *xsl = w.xp->xsl;
    uint32_t t = x_type(w, n);
    // Name tests and * match only the axis's principal kind: attributes on the attribute axis,
    // elements elsewhere. So child::* passes over text, and self::* on an attribute finds nothing.
    uint32_t principal = s->axis == XPAXIS_ATTRIBUTE ? VEZ_ATTRIBUTE : VEZ_ELEMENT;
    switch (s->test) {
    case XPTEST_NAME:
        return t == principal && VxpsutTextEq(xsl, w.dom->GetNodeLocal(w.x, n), s->name) &&
               x_sameUri(xsl, w.dom->GetNodeURI(w.x, n), s->uri);
    case XPTEST_ANY:
        // Without a URI in the step this is a plain *, and any namespace passes.
        return t == principal && (!s->uri || x_sameUri(xsl, w.dom->GetNodeURI(w.x, n), s->uri));
    case XPTEST_ANYNS_NAME:
        return t == principal && VxpsutTextEq(xsl, w.dom->GetNodeLocal(w.x, n), s->name);
    case XPTEST_COMMENT:
        return t == VEZ_COMMENT;
    case XPTEST_TEXT:
        return t == VEZ_TEXT || t == VEZ_CDATA;
    case XPTEST_NODE:
        return true;
    case XPTEST_PI:
        return t == VEZ_PI;
    case XPTEST_PI_LITERAL:
        return t == VEZ_PI && VxpsutTextEq(xsl, w.dom->GetNodeName(w.x, n), s->name);
    default:
        return false;
    }
}

// The nodes of one axis from n, in the axis's order (reverse axes
// nearest first).
void x_axis(const Walk &w, uint32_t axis, VezNode *n, VezNodeSet *out)
{
    VezXPathCtx *xp = w.xp;
    uint32_t t = x_type(w, n);
    switch (axis) {
    case XPAXIS_CHILD:
    case XPAXIS_DEFAULT:
        for (VezNode *c = w.dom->GetFirstChild(w.x, n); c; c = w.dom->GetNextSibling(w.x, c))
            if (x_modelChild(w, c)) x_add(xp, out, c);
        break;
    case XPAXIS_ATTRIBUTE:
        if (t == VEZ_ELEMENT) {
            VezList *attrs = w.dom->GetAttrs(w.x, n);
            uint32_t k = w.dom->NumAttrs(w.x, n);
            for (uint32_t i = 0; i < k; ++i) {
                VezNode *a = w.dom->GetNodeMapItem(w.x, attrs, i);
                // Namespace declarations sit among the DOM's attributes but are no attribute nodes
                // in XPath, so they are left out here.
                if (a && !w.dom->IsNamespaceNode(w.x, a)) x_add(xp, out, a);
            }
        }
        break;
    case XPAXIS_SELF:
        x_add(xp, out, n);
        break;
    case XPAXIS_PARENT:
        if (VezNode *p = x_parent(w, n)) x_add(xp, out, p);
        break;
    case XPAXIS_ANCESTOR:
    case XPAXIS_ANCESTOR_OR_SELF:
        if (axis == XPAXIS_ANCESTOR_OR_SELF) x_add(xp, out, n);
        for (VezNode *p = x_parent(w, n); p; p = x_parent(w, p)) x_add(xp, out, p);
        break;
    case XPAXIS_DESCENDANT:
    case XPAXIS_DESCENDANT_OR_SELF:
        x_descendants(w, n, axis == XPAXIS_DESCENDANT_OR_SELF, out);
        break;
    case XPAXIS_FOLLOWING_SIBLING:
    case XPAXIS_PRECEDING_SIBLING:
        // In XPath an attribute has no siblings, whatever the DOM's sibling links would give.
        if (t == VEZ_ATTRIBUTE) break;
        for (VezNode *s = axis == XPAXIS_FOLLOWING_SIBLING ? w.dom->GetNextSibling(w.x, n)
                                                           : w.dom->GetPrevSibling(w.x, n);
             s; s = axis == XPAXIS_FOLLOWING_SIBLING ? w.dom->GetNextSibling(w.x, s) : w.dom->GetPrevSibling(w.x, s))
            if (x_modelChild(w, s)) x_add(xp, out, s);
        break;
    case XPAXIS_FOLLOWING: {
        VezNode *a = n;
        // The content of the owner element comes after its attributes in document order, so it
        // belongs to the axis; the climb then goes on from that element.
        if (t == VEZ_ATTRIBUTE) {
            a = x_parent(w, n);
            if (!a) break;
            x_descendants(w, a, false, out);
        }
        // Later siblings of n come first, then those of each ancestor, which keeps document order
        // without sorting.
        for (; a; a = x_parent(w, a))
            for (VezNode *s = w.dom->GetNextSibling(w.x, a); s; s = w.dom->GetNextSibling(w.x, s))
                if (x_modelChild(w, s)) x_descendants(w, s, true, out);
        break;
    }
    case XPAXIS_PRECEDING: {
        VezNode *a = t == VEZ_ATTRIBUTE ? x_parent(w, n) : n;
        // Only siblings of n and of its ancestors are taken, so the ancestors themselves stay out,
        // as the axis demands.
        for (; a; a = x_parent(w, a)) {
            for (VezNode *s = w.dom->GetPrevSibling(w.x, a); s; s = w.dom->GetPrevSibling(w.x, s)) {
                if (!x_modelChild(w, s)) continue;
                VezNodeSet sub = {nullptr, nullptr, 0};
                x_descendants(w, s, true, &sub);
                // Each subtree is collected forwards and then reversed: a with children b and c
                // gives a, b, c and becomes c, b, a, nearest first.
                vxpxprevndset(xp, &sub);
                if (!sub.first) continue;
                // The elements of sub are linked into out, not copied. They belong to out from
                // here on, so sub must not be freed.
                if (out->last) out->last->next = sub.first;
                else out->first = sub.first;
                sub.first->prev = out->last;
                out->last = sub.last;
                out->count += sub.count;
            }
        }
        break;
    }
    default:
        vxpxpraise(xp, VXPERR_OPERATOR, VXPS_KW_EXC_EVAL);
    }
}

bool x_reverse(uint32_t axis)
{
    return axis == XPAXIS_ANCESTOR || axis == XPAXIS_ANCESTOR_OR_SELF || axis == XPAXIS_PRECEDING ||
           axis == XPAXIS_PRECEDING_SIBLING || axis == XPAXIS_PARENT;
}

// Keeps the nodes of set for which each predicate holds, positions
// counted in the set's order.
void x_predicates(VezXPathCtx *xp, VezNodeSet *set, VezXPathPredicate *p)
{
    for (; p && set->first; p = p->next) {
        // Size and positions are fixed before anything is deleted, and counted afresh for each
        // predicate. Of five nodes, [position()>2][1] first leaves the third to fifth, then keeps
        // the third.
        uint32_t size = set->count, pos = 0;
        for (VezNodeSetElem *e = set->first; e;) {
            // Read before the evaluation, because e may be deleted below.
            VezNodeSetElem *next = e->next;
            pos++;
            // The context is set again for each node, so nothing left by the previous evaluation
            // carries over.
            xp->node = e->node;
            xp->nodeset = set;
            xp->listkind = 3;
            xp->position = pos;
            xp->size = size;
            VezXPathObject *v = vxpevalexprcont(xp, p->expr);
            bool keep;
            if (v->type == XPOBJ_NUMBER) {
                // A number is a test on the position, not a truth value: [2] keeps the second
                // node, and [1.5] keeps none.
                keep = v->value.number == static_cast<double>(pos);
            } else {
                vxpxpboolean(xp, v);
                keep = v->value.boolean != 0;
            }
            vxpxpfreexobj(xp, v);
            if (!keep) vxpxpdelndsetelem(xp, set, e);
            e = next;
        }
    }
}

// Predicates run separately for each input node, so a[1] gives the first a of every node in the
// set, not one a overall.
VezNodeSet *x_step(const Walk &w, VezXPathStep *s, VezNodeSet *in)
{
    VezXPathCtx *xp = w.xp;
    VezNodeSet *out = vxpxpnewndset(xp);
    for (VezNodeSetElem *e = in->first; e; e = e->next) {
        VezNodeSet got = {nullptr, nullptr, 0};
        x_axis(w, s->axis, e->node, &got);
        for (VezNodeSetElem *g = got.first; g;) {
            VezNodeSetElem *next = g->next;
            if (!x_test(w, s, g->node)) vxpxpdelndsetelem(xp, &got, g);
            g = next;
        }
        x_predicates(xp, &got, s->predicates);
        if (x_reverse(s->axis)) vxpxprevndset(xp, &got);
        // Different input nodes can reach the same node, as two siblings share a parent, so the
        // merge uses the insert call and not x_add.
        for (VezNodeSetElem *g = got.first; g; g = g->next) vxpxpinsndsetelem(xp, out, g->node);
        // got itself is a local, so only its elements are released; sets from vxpxpnewndset also
        // need their header freed.
        vxpxpdelndset(xp, &got);
    }
    return out;
}

// Gives the topmost node reachable through parent links, or n itself when it has no parent.
VezNode *x_root(const Walk &w, VezNode *n)
{
    for (VezNode *p = x_parent(w, n); p; p = x_parent(w, p)) n = p;
    return n;
}

}  // namespace

// Returns a new set that the caller must free. first may be null only when input is given; the
// result is then a plain copy.
VezNodeSet *vxplpeval(VezXPathCtx *xp, VezXPathStep *first, VezNodeSet *input)
{
    Walk w = x_walk(xp);
    VezNodeSet *set = nullptr;
    VezXPathStep *s = first;
    if (input) {
        // Copied because the step loop frees the set it works on, and input stays with the caller.
        set = vxpxpcopyndset(xp, input);
    } else if (s->axis == XPAXIS_FILTER) {
        // In a filter step the first predicate entry holds the primary expression itself; the real
        // predicates start at its next.
        VezXPathObject *v = vxpevalexprcont(xp, s->predicates->expr);
        if (v->type != XPOBJ_NODESET) vxpxpraise(xp, VXPERR_TYPE, VXPS_KW_EXC_EVAL);
        set = v->value.nodeSet ? v->value.nodeSet : vxpxpnewndset(xp);
        // The set is taken out of the object first, so that freeing the object does not free it
        // too.
        v->value.nodeSet = nullptr;
        vxpxpfreexobj(xp, v);
        x_predicates(xp, set, s->predicates->next);
        s = s->next;
    } else {
        set = vxpxpnewndset(xp);
        // A leading separator makes the path absolute, so it starts at the root of the context
        // node's tree.
        VezNode *start = s->axis == XPAXIS_ROOT || s->sep != XPSEP_NONE ? x_root(w, xp->node) : xp->node;
        x_add(xp, set, start);
        if (s->axis == XPAXIS_ROOT) s = s->next;
    }
    for (; s; s = s->next) {
        if (s->axis == XPAXIS_ROOT) continue;
        // The set is widened to all nodes at or below its members before the step runs. Hence
        // //a[1] finds the first a under each parent, not the first in the document.
        if (s->sep == XPSEP_DSLASH) {
            VezNodeSet *all = vxpxpnewndset(xp);
            for (VezNodeSetElem *e = set->first; e; e = e->next) {
                VezNodeSet got = {nullptr, nullptr, 0};
                x_descendants(w, e->node, true, &got);
                for (VezNodeSetElem *g = got.first; g; g = g->next) vxpxpinsndsetelem(xp, all, g->node);
                vxpxpdelndset(xp, &got);
            }
            vxpxpdelndset(xp, set);
            VezMemFree(xp->mem, set);
            set = all;
        }
        VezNodeSet *next = x_step(w, s, set);
        vxpxpdelndset(xp, set);
        VezMemFree(xp->mem, set);
        set = next;
    }
    return set;
}
