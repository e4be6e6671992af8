// xsl:number: reads the instruction's attributes, takes the number from
// value or counts source nodes at level single, multiple or any, formats
// the numbers by the format and adds the text to the result.  The count
// and from patterns and the value expression are compiled on the first
// execution and kept with the instruction.
#include <cmath>

#include "vekxsltint.h"

namespace {

XmlCtx *x_srcX(VezXslCtx *xsl) { return xsl->srcctx->xctx; }

bool x_is(VezXslCtx *xsl, const void *text, const char *ascii)
{
    if (!text) return false;
    void *t = VxpsutAsciiText(xsl, xsl->workctx->mem, ascii, strlen(ascii));
    bool eq = VxpsutTextEq(xsl, text, t);
    VezMemFree(xsl->workctx->mem, t);
    return eq;
}

// The compiled parts of one instruction, kept in its params slot.
struct x_NumberRec {
    uint32_t       ready;
    VezXPathExpr **count;
    VezXPathExpr **from;
    VezXPathExpr  *value;
};
const VezMemType x_mt_number = {"vxps_mt_number", sizeof(x_NumberRec)};

struct x_Attrs {
    const void *level, *count, *from, *value, *format, *lang, *letter, *gsep, *gsize;
};

// The attributes of the instruction; one that xsl:number does not have
// is error 303.  Namespace declarations and attributes in a namespace
// (extension attributes) are not the instruction's own and are passed.
void x_readAttrs(VezXslCtx *xsl, VezXslNode *node, VezNode *context, x_Attrs *a)
{
    memset(a, 0, sizeof *a);
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *e = node->element;
    VezList *attrs = dom->GetAttrs(x, e);
    uint32_t n = dom->NumAttrs(x, e);
    struct Slot { const char *name; const void **at; };
    const Slot slots[] = {{"level", &a->level},   {"count", &a->count},   {"from", &a->from},
                          {"value", &a->value},   {"format", &a->format}, {"lang", &a->lang},
                          {"letter-value", &a->letter}, {"grouping-separator", &a->gsep},
                          {"grouping-size", &a->gsize}};
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *at = dom->GetNodeMapItem(x, attrs, i);
        const void *name = at ? dom->GetAttrName(x, at) : nullptr;
        if (!name) continue;
        const void *uri = dom->GetAttrURI(x, at);
        if (uri && VxpsutTextBytes(xsl, uri)) continue;
        if (x_is(xsl, name, "xmlns")) continue;
        const void *v = dom->GetAttrValue(x, at);
        if (!v) v = VxpsutKw(xsl, VXPS_KW_EMPTY);
        bool known = false;
        for (const Slot &s : slots) {
            if (!x_is(xsl, name, s.name)) continue;
            *s.at = v;
            known = true;
            break;
        }
        if (!known) VezErrXSL(xsl, context, e, 303, name, "xsl:number");
    }
}

x_NumberRec *x_compile(VezXslCtx *xsl, VezXslNode *node, const x_Attrs *a)
{
    x_NumberRec *r = static_cast<x_NumberRec *>(node->params);
    if (r && r->ready) return r;
    if (!r) {
        r = static_cast<x_NumberRec *>(VezMemAlloc(xsl->ownctx->mem, &x_mt_number, 1, 1));
        node->params = r;
    }
    VezXPathCtx cp;
    VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
    if (a->value && !r->value) {
        const void *text = a->value;
        r->value = vxpparseexpr(&cp, &text, nullptr);
    }
    if (!a->value) {
        if (a->count && !r->count) r->count = vxppatternparse(&cp, a->count, nullptr);
        if (a->from && !r->from) r->from = vxppatternparse(&cp, a->from, nullptr);
    }
    r->ready = 1;
    return r;
}

// Whether a node is counted: the count pattern, or without one a node of
// the current node's type and expanded name.
bool x_matches(VezXslCtx *xsl, VezXPathExpr **pattern, VezNode *node, VezNode *current, VezNode *ssnode)
{
    if (pattern) {
        VezNode *saved = xsl->xpnode;
        VezXPathCtx xp;
        VxpsutMakeXPathCtx(xsl, &xp, node, nullptr, ssnode, 1);
        uint32_t hit = vxppatternmatch(&xp, pattern, 0, nullptr, nullptr);
        xsl->xpnode = saved;
        return hit != 0;
    }
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (dom->GetNodeType(x, node) != dom->GetNodeType(x, current)) return false;
    const void *ln = dom->GetNodeLocal(x, node), *lc = dom->GetNodeLocal(x, current);
    if (!ln || !lc) return !ln && !lc;
    if (!VxpsutTextEq(xsl, ln, lc)) return false;
    const void *un = dom->GetNodeURI(x, node), *uc = dom->GetNodeURI(x, current);
    if (un == uc) return true;
    bool en = !un || !VxpsutTextBytes(xsl, un), ec = !uc || !VxpsutTextBytes(xsl, uc);
    if (en || ec) return en == ec;
    return VxpsutTextEq(xsl, un, uc);
}

bool x_fromHit(VezXslCtx *xsl, VezXPathExpr **from, VezNode *node, VezNode *ssnode)
{
    return from && x_matches(xsl, from, node, node, ssnode);
}

// 1 plus the preceding siblings of node that are counted.  Without a
// count pattern the current node's type, name and URI are read once and
// each sibling is held against them (the test of x_matches); the walk
// ends at the node last numbered so, when it is a sibling of the same
// kind: the source does not change during a run, so its number still
// holds.  (Numbering the nodes of a list in order costs one step each.)
uint64_t x_siblingNumber(VezXslCtx *xsl, VezXPathExpr **count, VezNode *node, VezNode *current, VezNode *ssnode)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    uint64_t n = 1;
    if (count) {
        for (VezNode *s = dom->GetPrevSibling(x, node); s; s = dom->GetPrevSibling(x, s))
            if (x_matches(xsl, count, s, current, ssnode)) n++;
        return n;
    }
    const uint32_t type = dom->GetNodeType(x, current);
    const void *lc = dom->GetNodeLocal(x, current);
    const void *uc = lc ? dom->GetNodeURI(x, current) : nullptr;
    const bool ec = !uc || !VxpsutTextBytes(xsl, uc);
    VezXslStylesheet *ss = xsl->ss;
    for (VezNode *s = dom->GetPrevSibling(x, node); s; s = dom->GetPrevSibling(x, s)) {
        if (dom->GetNodeType(x, s) != type) continue;
        const void *ln = dom->GetNodeLocal(x, s);
        bool counted;
        if (!ln || !lc) {
            counted = !ln && !lc;
        } else if (!VxpsutTextEq(xsl, ln, lc)) {
            counted = false;
        } else {
            const void *un = dom->GetNodeURI(x, s);
            const bool en = un == uc || !un || !VxpsutTextBytes(xsl, un);
            counted = un == uc || (en || ec ? en == ec : VxpsutTextEq(xsl, un, uc));
        }
        if (!counted) continue;
        if (s == ss->numNode) {
            n += ss->numValue;
            break;
        }
        n++;
    }
    if (node->ctx == xsl->srcctx) {
        ss->numNode = node;
        ss->numValue = n;
    }
    return n;
}

// The node before this one in document order, attributes aside: the
// last descendant of the previous sibling, or else the parent.
VezNode *x_before(VezXslCtx *xsl, VezNode *node)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (dom->GetNodeType(x, node) == VEZ_ATTRIBUTE) return dom->GetXSLParentNode(x, node);
    VezNode *p = dom->GetPrevSibling(x, node);
    if (!p) return dom->GetXSLParentNode(x, node);
    for (VezNode *l = dom->GetLastChild(x, p); l; l = dom->GetLastChild(x, p)) p = l;
    return p;
}

// The node after this one in document order, attributes aside: its first
// child, else the next sibling of it or of its nearest ancestor.
VezNode *x_after(VezXslCtx *xsl, VezNode *node)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (VezNode *c = dom->GetFirstChild(x, node)) return c;
    for (VezNode *n = node; n; n = dom->GetXSLParentNode(x, n))
        if (VezNode *s = dom->GetNextSibling(x, n)) return s;
    return nullptr;
}

}  // namespace

uint64_t VxpsNumberAny(VezXslCtx *xsl, VezNode *current, VezXPathExpr **count, VezXPathExpr **from, VezNode *ssnode)
{
    // Backwards through the document from the current node: every node
    // before it (ancestors and preceding nodes) up to the nearest one that
    // matches from, which ends the count uncounted.
    VezXslStylesheet *ss = xsl->ss;
    XmlCtx *x = x_srcX(xsl);
    uint32_t type = XmlDomTable(x)->GetNodeType(x, current);
    bool walkable = current->ctx == xsl->srcctx && type != VEZ_ATTRIBUTE;
    // Nodes are numbered in document order far more often than not: from
    // the node numbered last by the same patterns the count goes on over
    // the nodes between, so numbering a whole document is linear, also
    // when several instructions number by different patterns in turn.
    VezXslNumAny *slot = nullptr;
    for (uint32_t i = 0; walkable && i < VXPS_NUM_ANY_SLOTS && !slot; ++i) {
        VezXslNumAny *s = &ss->numAny[i];
        if (s->node && s->count == count && s->from == from &&
            (count || x_matches(xsl, nullptr, s->node, current, ssnode)))
            slot = s;
    }
    if (slot) {
        uint64_t n = slot->value;
        VezNode *v = slot->node;
        while (v && v != current) {
            v = x_after(xsl, v);
            if (!v) break;
            if (x_fromHit(xsl, from, v, ssnode)) n = 0;
            else if (x_matches(xsl, count, v, current, ssnode)) n++;
        }
        if (v == current) {
            slot->node = current;
            slot->value = n;
            return n;
        }
    }
    uint64_t n = 0;
    for (VezNode *v = current; v; v = x_before(xsl, v)) {
        if (x_fromHit(xsl, from, v, ssnode)) break;
        if (x_matches(xsl, count, v, current, ssnode)) n++;
    }
    if (walkable) {
        if (!slot) {
            slot = &ss->numAny[ss->numAnyNext];
            ss->numAnyNext = (ss->numAnyNext + 1) % VXPS_NUM_ANY_SLOTS;
        }
        slot->node = current;
        slot->value = n;
        slot->count = count;
        slot->from = from;
    }
    return n;
}

uint32_t VxpsNumberMultiple(VezXslCtx *xsl, VezNode *current, VezXPathExpr **count, VezXPathExpr **from,
                            VezNode *ssnode, VxputArrayRec *out)
{
    XmlCtx *x = x_srcX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    uint32_t k = 0;
    for (VezNode *v = current; v; v = dom->GetXSLParentNode(x, v)) {
        if (x_fromHit(xsl, from, v, ssnode)) break;
        if (!x_matches(xsl, count, v, current, ssnode)) continue;
        uint64_t *slot = static_cast<uint64_t *>(VezMemAlloc(xsl->workctx->mem, &vez_mt_char, sizeof(uint64_t), 0));
        *slot = x_siblingNumber(xsl, count, v, current, ssnode);
        VxputInsertArray(xsl->workctx, out, slot, 0);
        k++;
    }
    return k;
}

void VxpsNumberProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    if (!node->element) return;
    VezNode *se = node->element;
    x_Attrs a;
    x_readAttrs(xsl, node, context, &a);
    x_NumberRec *r = x_compile(xsl, node, &a);
    VezMemCtx *m = xsl->workctx->mem;
    void *format = nullptr;
    if (a.format) VxpsutGetAttributeTemplateValue(xsl, a.format, context, se, &format);
    // letter-value, grouping-separator and grouping-size are attribute
    // value templates too.
    void *letter = nullptr, *gsep = nullptr, *gsize = nullptr;
    if (a.letter) VxpsutGetAttributeTemplateValue(xsl, a.letter, context, se, &letter);
    if (a.gsep) VxpsutGetAttributeTemplateValue(xsl, a.gsep, context, se, &gsep);
    if (a.gsize) VxpsutGetAttributeTemplateValue(xsl, a.gsize, context, se, &gsize);
    uint32_t traditional = !letter || x_is(xsl, letter, "traditional");
    // Grouping needs both the separator and a size.
    int32_t size = 0;
    if (gsep && gsize) {
        double d = VxpsutConvertStrToNum(xsl, gsize);
        size = std::isnan(d) || d < 1 ? 0 : d > 1e9 ? 1000000000 : static_cast<int32_t>(d);
    }
    const void *sep = size ? gsep : nullptr;
    void *text = nullptr;
    if (r->value) {
        VezXPathCtx xp;
        VxpsutMakeXPathCtx(xsl, &xp, context, vxpsSSGetCurrentCtx(xsl), se, 1);
        VezXPathObject *v = vxpevalexpr(&xp, r->value, nullptr);
        if (v->type != XPOBJ_NUMBER) v = vxpxpnumber(&xp, v);
        double d = std::floor(v->value.number + 0.5);
        vxpxpfreexobj(&xp, v);
        // A number below 1, too large for a count, or not a number at all
        // is written as XPath writes it.
        if (std::isnan(d) || d < 1 || d >= 9.2e18) text = vxpsutNumToStr(xsl, d == 0 ? 0.0 : d);
        else text = VxpsNumberFormat(xsl, static_cast<uint64_t>(d), format, sep, size, traditional);
    } else if (!a.level || x_is(xsl, a.level, "single")) {
        XmlCtx *x = x_srcX(xsl);
        const XmlDomCb *dom = XmlDomTable(x);
        VezNode *counted = nullptr;
        for (VezNode *v = context; v && !counted; v = dom->GetXSLParentNode(x, v)) {
            if (x_fromHit(xsl, r->from, v, se)) break;
            if (x_matches(xsl, r->count, v, context, se)) counted = v;
        }
        uint64_t n = counted ? x_siblingNumber(xsl, r->count, counted, context, se) : 0;
        text = VxpsNumberListFormat(xsl, &n, counted ? 1 : 0, format, sep, size, traditional);
    } else if (x_is(xsl, a.level, "multiple")) {
        VxputArrayRec *list = VxputMakeArray(xsl->workctx, 8);
        uint32_t k = VxpsNumberMultiple(xsl, context, r->count, r->from, se, list);
        uint64_t *nums = static_cast<uint64_t *>(VezMemAlloc(m, &vez_mt_char, (k ? k : 1) * sizeof(uint64_t), 0));
        for (uint32_t i = 0; i < k; ++i) {
            nums[i] = *static_cast<uint64_t *>(list->items[i]);
            VezMemFree(m, list->items[i]);
        }
        VxputFreeArray(xsl->workctx, list);
        text = VxpsNumberListFormat(xsl, nums, k, format, sep, size, traditional);
        VezMemFree(m, nums);
    } else if (x_is(xsl, a.level, "any")) {
        uint64_t n = VxpsNumberAny(xsl, context, r->count, r->from, se);
        text = VxpsNumberFormat(xsl, n, format, sep, size, traditional);
    } else {
        VezErrXSL(xsl, context, se, 316, a.level, "xsl:number", "level");
    }
    void *made[] = {format, letter, gsep, gsize};
    for (void *p : made)
        if (p) VezMemFree(m, p);
    VxpsutAddText(xsl, parent, text, 0);
    VezMemFree(m, text);
}
