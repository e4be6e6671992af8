// Location paths: each step applied to every node of the previous step's
// result through the DOM callback table, the nodes of its axis that pass
// its node test filtered by its predicates with their proximity
// positions, and the answers merged into one node set in document order.
//
// Every set made here is in document order; the reverse axes count their
// proximity positions from the end of the set.  The axes make each node
// once, so they append without looking for the node.  Nothing here
// recurses over the tree: deep documents are walked with loops, and a
// path's only nesting is the one temporary path of a step after "//".
#include <cmath>

#include "vekxpathint.h"

namespace {

// DOM test modes of the node tests for the bulk calls of the DOM.
enum : uint32_t {
    MODE_NAME = 0x200, MODE_ANY = 0x900, MODE_COMMENT = 0x700, MODE_TEXT = 0x600, MODE_NODE = 0x400,
    MODE_PI = 0x800
};

XmlCtx *x_x(const VezXPathCtx *xp) { return xp->xsl->srcctx->xctx; }
const XmlDomCb *x_dom(const VezXPathCtx *xp) { return XmlDomTable(x_x(xp)); }
uint32_t x_type(VezXPathCtx *xp, VezNode *n) { return x_dom(xp)->GetNodeType(x_x(xp), n); }
VezNode *x_parent(VezXPathCtx *xp, VezNode *n) { return x_dom(xp)->GetXSLParentNode(x_x(xp), n); }

// The node kinds of the XPath data model among the DOM's children.
bool x_modelChild(VezXPathCtx *xp, VezNode *n)
{
    switch (x_type(xp, n)) {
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

// Moves the elements of from to the end of set (from ends empty).
void x_splice(VezNodeSet *set, VezNodeSet *from)
{
    if (!from->first) return;
    if (set->last) set->last->next = from->first;
    else set->first = from->first;
    from->first->prev = set->last;
    set->last = from->last;
    set->count += from->count;
    from->first = from->last = nullptr;
    from->count = 0;
}

bool x_emptyText(VezXslCtx *xsl, const void *s) { return !s || VxpsutTextBytes(xsl, s) == 0; }

bool x_sameUri(VezXslCtx *xsl, const void *a, const void *b)
{
    bool ea = x_emptyText(xsl, a), eb = x_emptyText(xsl, b);
    if (ea || eb) return ea && eb;
    return VxpsutTextEq(xsl, a, b);
}

bool x_isNsDecl(VezXPathCtx *xp, VezNode *n) { return x_dom(xp)->IsNamespaceNode(x_x(xp), n) != 0; }

// The prefix a namespace declaration binds: its local name for
// xmlns:p, the empty text for xmlns.
const void *x_nsPrefix(VezXPathCtx *xp, VezNode *decl)
{
    VezXslCtx *xsl = xp->xsl;
    const void *qname = x_dom(xp)->GetNodeName(x_x(xp), decl);
    if (VxpsutTextEq(xsl, qname, VxpsutKw(xsl, VXPS_KW_XMLNS))) return VxpsutKw(xsl, VXPS_KW_EMPTY);
    return x_dom(xp)->GetNodeLocal(x_x(xp), decl);
}

// The namespace an attribute is in for a name test: "xmlns" for the
// prefix xmlns, else its namespace URI.
const void *x_attrNs(VezXPathCtx *xp, VezNode *n)
{
    VezXslCtx *xsl = xp->xsl;
    const void *prefix = x_dom(xp)->GetNodePrefix(x_x(xp), n);
    if (prefix && VxpsutTextEq(xsl, prefix, VxpsutKw(xsl, VXPS_KW_XMLNS))) return VxpsutKw(xsl, VXPS_KW_XMLNS);
    return x_dom(xp)->GetNodeURI(x_x(xp), n);
}

// The node test with the principal node type of the step's axis:
// attributes on the attribute axis, namespace nodes on the namespace
// axis, elements elsewhere.
bool x_test(VezXPathCtx *xp, const VezXPathStep *s, VezNode *n)
{
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    uint32_t t = x_type(xp, n);
    switch (s->test) {
    case XPTEST_NAME:
    case XPTEST_ANY: {
        if (s->axis == XPAXIS_NAMESPACE) {
            if (!x_isNsDecl(xp, n)) return false;
            if (s->test == XPTEST_ANY) return !s->uri;
            const void *prefix = x_nsPrefix(xp, n);
            return !s->uri && !x_emptyText(xsl, prefix) && VxpsutTextEq(xsl, prefix, s->name);
        }
        uint32_t principal = s->axis == XPAXIS_ATTRIBUTE ? VEZ_ATTRIBUTE : VEZ_ELEMENT;
        if (t != principal) return false;
        const void *ns = t == VEZ_ATTRIBUTE ? x_attrNs(xp, n) : dom->GetNodeURI(x, n);
        if (s->test == XPTEST_ANY) return !s->uri || x_sameUri(xsl, ns, s->uri);
        return VxpsutTextEq(xsl, dom->GetNodeLocal(x, n), s->name) && x_sameUri(xsl, ns, s->uri);
    }
    case XPTEST_COMMENT:
        return t == VEZ_COMMENT;
    case XPTEST_TEXT:
        return t == VEZ_TEXT || t == VEZ_CDATA;
    case XPTEST_NODE:
        return true;
    case XPTEST_PI:
        return t == VEZ_PI;
    case XPTEST_PI_LITERAL:
        return t == VEZ_PI && VxpsutTextEq(xsl, dom->GetNodeName(x, n), s->name);
    default:
        // The any-namespace name test of the extended syntax has no mode
        // and selects nothing.
        return false;
    }
}

void x_addIf(VezXPathCtx *xp, VezXPathStep *s, VezNodeSet *out, VezNode *n)
{
    if (s->test == XPTEST_NODE || x_test(xp, s, n)) x_add(xp, out, n);
}

uint32_t x_mode(uint32_t test)
{
    switch (test) {
    case XPTEST_NAME: return MODE_NAME;
    case XPTEST_ANY: return MODE_ANY;
    case XPTEST_COMMENT: return MODE_COMMENT;
    case XPTEST_TEXT: return MODE_TEXT;
    case XPTEST_PI:
    case XPTEST_PI_LITERAL: return MODE_PI;
    default: return MODE_NODE;
    }
}

// The next node after n in document order within the subtree of top
// (children, then siblings, then the siblings of ancestors), or NULL.
VezNode *x_nextInTree(VezXPathCtx *xp, VezNode *n, VezNode *top)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    uint32_t t = x_type(xp, n);
    VezNode *next = t == VEZ_ELEMENT || t == VEZ_DOCUMENT || t == VEZ_FRAGMENT ? dom->GetFirstChild(x, n) : nullptr;
    while (!next && n && n != top) {
        next = dom->GetNextSibling(x, n);
        if (!next) {
            n = dom->GetParentNode(x, n);
            if (n == top) n = nullptr;
        }
    }
    return next;
}

// The descendants of n that pass the step's test, in document order.
void x_descendants(VezXPathCtx *xp, VezXPathStep *s, VezNode *n, VezNodeSet *out)
{
    uint32_t t = x_type(xp, n);
    if (t != VEZ_ELEMENT && t != VEZ_DOCUMENT && t != VEZ_FRAGMENT) return;
    for (VezNode *c = x_nextInTree(xp, n, n); c; c = x_nextInTree(xp, c, n))
        if (x_modelChild(xp, c)) x_addIf(xp, s, out, c);
}

bool x_reverse(uint32_t axis)
{
    return axis == XPAXIS_ANCESTOR || axis == XPAXIS_ANCESTOR_OR_SELF || axis == XPAXIS_PRECEDING ||
           axis == XPAXIS_PRECEDING_SIBLING;
}

// Keeps the nodes of set (in document order) for which the predicate
// holds: positions counted from the start, or from the end for a
// reverse step.  The context node set is the set being filtered.
void x_predicate(VezXPathCtx *xp, VezNodeSet *set, VezXPathExpr *expr, bool reverse)
{
    uint32_t size = set->count, pos = 0;
    if (expr->kind == XPEXPR_NUMBER) {
        // A number written out is the same for every node: it keeps the
        // node at that position (none for NaN or a fraction) without an
        // evaluation per node.
        double want = expr->content->number;
        for (VezNodeSetElem *e = reverse ? set->last : set->first; e;) {
            VezNodeSetElem *next = reverse ? e->prev : e->next;
            if (want != static_cast<double>(++pos)) vxpxpdelndsetelem(xp, set, e);
            e = next;
        }
        return;
    }
    for (VezNodeSetElem *e = reverse ? set->last : set->first; e;) {
        VezNodeSetElem *next = reverse ? e->prev : e->next;
        pos++;
        xp->node = e->node;
        xp->nodeset = set;
        xp->listkind = 3;
        xp->position = pos;
        xp->size = size;
        VezXPathObject *v = vxpevalexprcont(xp, expr);
        bool keep;
        if (v->type == XPOBJ_NUMBER) {
            // NaN equals no position.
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

VezNode *x_root(VezXPathCtx *xp, VezNode *n)
{
    if (!n) return xp->xsl->ss->srcRoot;
    for (VezNode *p = x_parent(xp, n); p; p = x_parent(xp, p)) n = p;
    return n;
}

struct Saved {
    VezNode    *node, *listparent;
    VezNodeSet *nodeset;
    uint32_t    listkind, position, size;
};

Saved x_save(const VezXPathCtx *xp)
{
    return Saved{xp->node, xp->listparent, xp->nodeset, xp->listkind, xp->position, xp->size};
}

void x_restore(VezXPathCtx *xp, const Saved &s)
{
    xp->node = s.node;
    xp->listparent = s.listparent;
    xp->nodeset = s.nodeset;
    xp->listkind = s.listkind;
    xp->position = s.position;
    xp->size = s.size;
}

void x_freeSet(VezXPathCtx *xp, VezNodeSet *set)
{
    if (!set) return;
    vxpxpdelndset(xp, set);
    VezMemFree(xp->mem, set);
}

}  // namespace

// ---- Node test ----------------------------------------------------------------------------------

uint32_t vxplppaxnodetest(VezXPathCtx *xp, VezXPathStep *step, VezNode *node)
{
    return node && x_test(xp, step, node) ? 1u : 0u;
}

// ---- Axes ---------------------------------------------------------------------------------------

VezNodeSet *vxplpaxchild(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *n = xp->node;
    if (step->test == XPTEST_ANYNS_NAME) return out;
    // One bulk call into a scratch array as long as the node's children:
    // every matching child comes back, however many there are.
    uint32_t kids = dom->NumChildNodes(x, n);
    if (!kids) return out;
    // A few children fit on the stack; more take an array of the run.
    VezNode *few[32];
    VezCtx *ctx = xp->xsl->workctx;
    VxputArrayRec *a = nullptr;
    VezNode **items = few;
    uint32_t cap = sizeof few / sizeof few[0];
    if (kids > cap) {
        a = VxputMakeArray(ctx, kids);
        if (!a) vxpxpraise(xp, VEZERR_NO_MEMORY, VXPS_KW_EXC_EVAL);
        items = reinterpret_cast<VezNode **>(a->items);
        cap = a->capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(a->capacity);
    }
    const void *local = step->test == XPTEST_NAME || step->test == XPTEST_PI_LITERAL ? step->name : nullptr;
    uint32_t got = dom->GetChildren(x, n, step->uri, local, x_mode(step->test), items, cap, 0);
    for (uint32_t i = 0; i < got && i < cap; ++i) {
        VezNode *c = items[i];
        // node() passes every DOM child; the data model has five kinds.
        if (x_modelChild(xp, c) && x_test(xp, step, c)) x_add(xp, out, c);
    }
    if (a) VxputFreeArray(ctx, a);
    return out;
}

VezNodeSet *vxplpaxdescendant(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out)
{
    if (orself) x_addIf(xp, step, out, xp->node);
    x_descendants(xp, step, xp->node, out);
    return out;
}

VezNodeSet *vxplpaxparent(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    if (VezNode *p = x_parent(xp, xp->node)) x_addIf(xp, step, out, p);
    return out;
}

VezNodeSet *vxplpaxancestor(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out)
{
    // Collected nearest first, then turned into document order.
    VezNodeSet up = {nullptr, nullptr, 0};
    if (orself) x_addIf(xp, step, &up, xp->node);
    for (VezNode *p = x_parent(xp, xp->node); p; p = x_parent(xp, p)) x_addIf(xp, step, &up, p);
    vxpxprevndset(xp, &up);
    x_splice(out, &up);
    return out;
}

namespace {

// Attributes and namespace nodes have no siblings.
bool x_hasSiblings(VezXPathCtx *xp, VezNode *n) { return x_type(xp, n) != VEZ_ATTRIBUTE; }

}  // namespace

VezNodeSet *vxplpaxfollowingsibling(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    if (!x_hasSiblings(xp, xp->node)) return out;
    for (VezNode *s = dom->GetNextSibling(x, xp->node); s; s = dom->GetNextSibling(x, s))
        if (x_modelChild(xp, s)) x_addIf(xp, step, out, s);
    return out;
}

VezNodeSet *vxplpaxprecedingsibling(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    if (!x_hasSiblings(xp, xp->node)) return out;
    VezNodeSet back = {nullptr, nullptr, 0};
    for (VezNode *s = dom->GetPrevSibling(x, xp->node); s; s = dom->GetPrevSibling(x, s))
        if (x_modelChild(xp, s)) x_addIf(xp, step, &back, s);
    vxpxprevndset(xp, &back);
    x_splice(out, &back);
    return out;
}

// following and preceding walk the tree of the context node itself, so
// they work for any node of any tree, also in a standalone context.
VezNodeSet *vxplpaxfollowing(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *a = xp->node;
    if (x_type(xp, a) == VEZ_ATTRIBUTE) {
        // After an attribute come its element's children.
        a = x_parent(xp, a);
        if (!a) return out;
        x_descendants(xp, step, a, out);
    }
    // The siblings of the node and of each ancestor, each with its
    // subtree; attributes are never on this axis.
    for (; a; a = x_parent(xp, a)) {
        for (VezNode *s = dom->GetNextSibling(x, a); s; s = dom->GetNextSibling(x, s)) {
            if (!x_modelChild(xp, s)) continue;
            x_addIf(xp, step, out, s);
            x_descendants(xp, step, s, out);
        }
    }
    return out;
}

VezNodeSet *vxplpaxpreceding(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *a = x_type(xp, xp->node) == VEZ_ATTRIBUTE ? x_parent(xp, xp->node) : xp->node;
    // Gathered nearest first: the preceding siblings of the node and of
    // each ancestor, each subtree reversed; ancestors are never on it.
    VezNodeSet back = {nullptr, nullptr, 0};
    for (; a; a = x_parent(xp, a)) {
        for (VezNode *s = dom->GetPrevSibling(x, a); s; s = dom->GetPrevSibling(x, s)) {
            if (!x_modelChild(xp, s)) continue;
            VezNodeSet sub = {nullptr, nullptr, 0};
            x_addIf(xp, step, &sub, s);
            x_descendants(xp, step, s, &sub);
            vxpxprevndset(xp, &sub);
            x_splice(&back, &sub);
        }
    }
    vxpxprevndset(xp, &back);
    x_splice(out, &back);
    return out;
}

VezNodeSet *vxplpaxattribute(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *n = xp->node;
    if (step->test != XPTEST_NAME && step->test != XPTEST_ANY && step->test != XPTEST_NODE) return out;
    if (x_type(xp, n) != VEZ_ELEMENT) return out;
    uint32_t k = dom->NumAttrs(x, n);
    if (!k) return out;
    VezList *attrs = dom->GetAttrs(x, n);
    for (uint32_t i = 0; i < k; ++i) {
        VezNode *a = dom->GetNodeMapItem(x, attrs, i);
        // Namespace declarations are namespace nodes, not attributes.
        if (a && !x_isNsDecl(xp, a) && x_test(xp, step, a)) x_add(xp, out, a);
    }
    return out;
}

namespace {

// One namespace node of an element: a node of its own, reported by the
// DOM as a namespace node ("xmlns" or "xmlns:prefix" as its name, the URI
// as its value), whose parent is the element.
VezNode *x_makeNsNode(VezXPathCtx *xp, VezNode *element, const void *prefix, const void *uri, uint32_t rank)
{
    VezXslCtx *xsl = xp->xsl;
    VezMemCtx *m = xsl->workctx->mem;
    VezNode *n = static_cast<VezNode *>(VezMemAlloc(m, VEZ_MT(NODE), 1, 1));
    const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
    n->type = VEZ_ATTRIBUTE;
    n->ctx = element->ctx;
    n->parent = element;
    n->order = element->order;
    n->line = rank;
    n->uri = VxpsutTextCopy(xsl, m, VxpsutKw(xsl, VXPS_KW_XMLNS_NS), VxpsutTextBytes(xsl, VxpsutKw(xsl, VXPS_KW_XMLNS_NS)));
    n->value = VxpsutTextCopy(xsl, m, uri, VxpsutTextBytes(xsl, uri));
    if (x_emptyText(xsl, prefix)) {
        n->name = VxpsutTextCopy(xsl, m, xmlns, VxpsutTextBytes(xsl, xmlns));
        n->flags = VEZ_NF_NSDECL_DEFAULT | VEZ_NF_XPATH_NS;
    } else {
        void *colon = VxpsutAsciiText(xsl, m, ":", 1);
        void *head = VxpsutTextCat(xsl, m, xmlns, colon);
        n->name = VxpsutTextCat(xsl, m, head, prefix);
        VezMemFree(m, head);
        VezMemFree(m, colon);
        n->localOff = static_cast<uint8_t>(6 * VxpsutTermBytes(xsl));
        n->flags = VEZ_NF_NSDECL_PREFIX | VEZ_NF_XPATH_NS;
    }
    return n;
}

// The namespace nodes of an element, made once in a run so that each is
// one node wherever it is reached: one for every prefix in scope (the
// nearest declaration of each on the element or its ancestors), one for
// the default namespace unless an empty declaration takes it away, and
// one for xml, which is always in scope.  Chained through next.
VezNode *x_nsNodes(VezXPathCtx *xp, VezNode *element)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezXslCtx *xsl = xp->xsl;
    VezXslStylesheet *ss = xsl->ss;
    if (!ss->nsNodes) ss->nsNodes = VezHashMake(VxpsX(xsl), xsl->workctx->mem, 211);
    if (void *found = VezHashFind3(ss->nsNodes, &element, sizeof element)) return static_cast<VezNode *>(found);
    VezCtx *ctx = xsl->workctx;
    VxputArrayRec *seen = VxputMakeArray(ctx, 8);
    if (!seen) vxpxpraise(xp, VEZERR_NO_MEMORY, VXPS_KW_EXC_EVAL);
    const void *xmlPrefix = VxpsutKw(xsl, VXPS_KW_XML);
    VezNode *first = x_makeNsNode(xp, element, xmlPrefix, VxpsutKw(xsl, VXPS_KW_XMLNS_URI), 0);
    VezNode *last = first;
    uint32_t rank = 1;
    for (VezNode *e = element; e && x_type(xp, e) == VEZ_ELEMENT; e = x_parent(xp, e)) {
        uint32_t k = dom->NumAttrs(x, e);
        VezList *attrs = k ? dom->GetAttrs(x, e) : nullptr;
        for (uint32_t i = 0; i < k; ++i) {
            VezNode *a = dom->GetNodeMapItem(x, attrs, i);
            if (!a || !x_isNsDecl(xp, a)) continue;
            const void *prefix = x_nsPrefix(xp, a);
            // A declaration of xml restates what is always there.
            if (prefix && VxpsutTextEq(xsl, prefix, xmlPrefix)) continue;
            bool shadowed = false;
            for (uint64_t j = 0; j < seen->count && !shadowed; ++j)
                shadowed = VxpsutTextEq(xsl, x_nsPrefix(xp, static_cast<VezNode *>(seen->items[j])), prefix);
            if (shadowed) continue;
            VxputAppendArray(ctx, seen, a);
            const void *uri = dom->GetNodeValue(x, a);
            if (x_emptyText(xsl, uri)) continue;
            VezNode *n = x_makeNsNode(xp, element, prefix, uri, rank++);
            last->next = n;
            n->prev = last;
            last = n;
        }
    }
    VxputFreeArray(ctx, seen);
    VezHashAdd3(ss->nsNodes, &element, sizeof element, first);
    return first;
}

}  // namespace

VezNodeSet *vxplpaxnamespace(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    if (x_type(xp, xp->node) != VEZ_ELEMENT) return out;
    for (VezNode *n = x_nsNodes(xp, xp->node); n; n = n->next)
        if (x_test(xp, step, n)) vxpxpinsndsetelem(xp, out, n);
    return out;
}

VezNodeSet *vxplpaxdslash(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    // A temporary path: descendant::test for a child step without
    // predicates, else descendant-or-self::node() and the step itself.
    VezXPathStep *first = static_cast<VezXPathStep *>(VezMemAlloc(xp->mem, &vxps_mt_locpath, 1, 1));
    VezXPathStep *second = nullptr;
    first->sep = XPSEP_NONE;
    if ((step->axis == XPAXIS_CHILD || step->axis == XPAXIS_DEFAULT) && !step->predicates) {
        first->axis = XPAXIS_DESCENDANT;
        first->test = step->test;
        first->name = step->name;
        first->uri = step->uri;
    } else {
        first->axis = XPAXIS_DESCENDANT_OR_SELF;
        first->test = XPTEST_NODE;
        second = static_cast<VezXPathStep *>(VezMemAlloc(xp->mem, &vxps_mt_locpath, 1, 1));
        second->axis = step->axis;
        second->test = step->test;
        second->name = step->name;
        second->uri = step->uri;
        second->predicates = step->predicates;
        second->sep = XPSEP_SLASH;
        second->prev = first;
        first->next = second;
    }
    x_freeSet(xp, out);
    VezNodeSet *r = vxplpeval(xp, first, 1);
    if (second) VezMemFree(xp->mem, second);
    VezMemFree(xp->mem, first);
    return r;
}

VezNodeSet *_vxplpaxchild(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    for (VezNode *c = dom->GetFirstChild(x, xp->node); c; c = dom->GetNextSibling(x, c))
        if (x_modelChild(xp, c)) x_addIf(xp, step, out, c);
    return out;
}

VezNodeSet *_vxplpaxdescendant(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *n = xp->node;
    if (orself) x_addIf(xp, step, out, n);
    for (VezNode *c = dom->GetFirstChild(x, n); c; c = dom->GetNextSibling(x, c)) {
        if (!x_modelChild(xp, c)) continue;
        xp->node = c;
        vxplpaxdescendant(xp, step, 1, out);
    }
    xp->node = n;
    return out;
}

VezNodeSet *vxplpaxnone(VezXPathCtx *xp, VezXPathStep *, VezNodeSet *out)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    VezNode *n = xp->node;
    for (VezNode *c = dom->GetFirstChild(x, n); c; c = dom->GetNextSibling(x, c)) x_add(xp, out, c);
    uint32_t k = x_type(xp, n) == VEZ_ELEMENT ? dom->NumAttrs(x, n) : 0;
    VezList *attrs = k ? dom->GetAttrs(x, n) : nullptr;
    for (uint32_t i = 0; i < k; ++i)
        if (VezNode *a = dom->GetNodeMapItem(x, attrs, i)) x_add(xp, out, a);
    return out;
}

// ---- Steps and paths ------------------------------------------------------------------------------

VezNodeSet *vxplpstepeval(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out)
{
    if (step->sep == XPSEP_DSLASH) return vxplpaxdslash(xp, step, out);
    VezXPathPredicate *preds = step->predicates;
    switch (step->axis) {
    case XPAXIS_ANCESTOR: vxplpaxancestor(xp, step, 0, out); break;
    case XPAXIS_ANCESTOR_OR_SELF: vxplpaxancestor(xp, step, 1, out); break;
    case XPAXIS_ATTRIBUTE: vxplpaxattribute(xp, step, out); break;
    case XPAXIS_CHILD:
    case XPAXIS_DEFAULT: vxplpaxchild(xp, step, out); break;
    case XPAXIS_DESCENDANT: vxplpaxdescendant(xp, step, 0, out); break;
    case XPAXIS_DESCENDANT_OR_SELF: vxplpaxdescendant(xp, step, 1, out); break;
    case XPAXIS_FOLLOWING: vxplpaxfollowing(xp, step, out); break;
    case XPAXIS_FOLLOWING_SIBLING: vxplpaxfollowingsibling(xp, step, out); break;
    case XPAXIS_NAMESPACE: vxplpaxnamespace(xp, step, out); break;
    case XPAXIS_PARENT: vxplpaxparent(xp, step, out); break;
    case XPAXIS_PRECEDING: vxplpaxpreceding(xp, step, out); break;
    case XPAXIS_PRECEDING_SIBLING: vxplpaxprecedingsibling(xp, step, out); break;
    case XPAXIS_SELF: x_addIf(xp, step, out, xp->node); break;
    case XPAXIS_ROOT:
        x_add(xp, out, xp->node);
        return out;
    case XPAXIS_FILTER: {
        VezXPathObject *v = vxpevalexprcont(xp, preds->expr);
        if (v->type != XPOBJ_NODESET) {
            vxpxpfreexobj(xp, v);
            vxpxpraise(xp, VXPERR_TYPE, VXPS_KW_EXC_EVAL);
        }
        x_freeSet(xp, out);
        out = v->value.nodeSet ? v->value.nodeSet : vxpxpnewndset(xp);
        v->value.nodeSet = nullptr;
        vxpxpfreexobj(xp, v);
        preds = preds->next;
        break;
    }
    default:
        vxpxpraise(xp, VXPERR_AXIS, VXPS_KW_EXC_EVAL);
    }
    if (!out->first || !preds) return out;
    Saved saved = x_save(xp);
    bool reverse = x_reverse(step->axis);
    for (VezXPathPredicate *p = preds; p && out->first; p = p->next) x_predicate(xp, out, p->expr, reverse);
    x_restore(xp, saved);
    return out;
}

VezNodeSet *vxplpeval(VezXPathCtx *xp, VezXPathStep *first, uint32_t usectxset)
{
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    Saved saved = x_save(xp);
    if (first->sep != XPSEP_NONE) {
        xp->node = x_root(xp, xp->node);
        xp->nodeset = nullptr;
        xp->listkind = 0;
        xp->position = xp->size = 0;
    }
    VezNodeSet *result = nullptr, *input = nullptr;
    VezXPathStep *s = first;
    if (!usectxset) {
        result = vxplpstepeval(xp, s, vxpxpnewndset(xp));
        s = s->next;
    } else {
        // The input of the first step: the context node list.
        input = vxpxpnewndset(xp);
        if (xp->nodeset) {
            for (VezNodeSetElem *e = xp->nodeset->first; e; e = e->next) x_add(xp, input, e->node);
        } else if (xp->listkind == 0 || !xp->listparent) {
            if (xp->node) x_add(xp, input, xp->node);
        } else {
            for (VezNode *c = dom->GetFirstChild(x, xp->listparent); c; c = dom->GetNextSibling(x, c))
                x_add(xp, input, c);
        }
    }
    for (; s; s = s->next) {
        if (!input) {
            input = result;
            result = nullptr;
        }
        xp->nodeset = input;
        xp->listkind = 3;
        xp->position = xp->size = 0;
        if (s->sep == XPSEP_DSLASH) {
            // The whole input at once: the temporary path takes the
            // context node set as its input.
            result = vxplpstepeval(xp, s, vxpxpnewndset(xp));
        } else {
            result = vxpxpnewndset(xp);
            VezNodeSet *spare = nullptr;
            for (VezNodeSetElem *e = input->first; e; e = e->next) {
                xp->node = e->node;
                xp->nodeset = input;
                xp->listkind = 3;
                xp->position = xp->size = 0;
                VezNodeSet *got = vxplpstepeval(xp, s, spare ? spare : vxpxpnewndset(xp));
                if (!result->first) {
                    spare = result;
                    result = got;
                } else {
                    vxpxpunionndset(xp, &result, &got);
                    spare = got;
                    vxpxpdelndset(xp, spare);
                }
            }
            x_freeSet(xp, spare);
        }
        x_freeSet(xp, input);
        input = nullptr;
    }
    if (input) {
        // A path whose only step was the context list itself.
        x_freeSet(xp, result);
        result = input;
    }
    x_restore(xp, saved);
    return result;
}
