// XPointer evaluation: a pointer text evaluated as an XPath expression
// (a whole absolute path, a relative path, or the parenthesised part of
// one scheme part) against a node, its result kept as a location set,
// and location sets made, read and freed.  Every failure ends in NULL or
// in an empty set.
#include "vekxpathint.h"

// Runs a pointer text through the XPath engine and keeps what it finds as a doubly linked list of
// locations. XmlXPointerEval calls XmlXppEval, which builds a context, lets XmlXppEvalXPtr choose
// the text to evaluate, and takes the set out of the context before freeing it. That set holds at
// most one location, an XPath node set, which XmlXpplObjToLSet then spreads into one location per
// node. Sets, links and locations come from the document context's memory, and the set's owner
// field records that memory for later adds and frees.
const VezMemType xmlxpp_mt_xppobj = {"xmlxpp_mt_xppobj", sizeof(XmlXPtrLoc)};

// The cursor starts equal to text and moves only when a scheme name is skipped. The results set
// and xp are separate allocations: XmlXppEval frees xp, hands results to its caller and then
// releases this record.
struct XmlXppCtx {
    const uint8_t *cursor;
    const uint8_t *text;
    XmlXPtrLocSet *results;
    VezXPathCtx   *xp;
    VezCtx        *ctx;
};

namespace {

bool x_u16(const VezCtx *ctx) { return ctx->xctx->unicode && !ctx->xctx->singleByte; }

// The character at p: a UTF-16 unit, else a byte.
uint32_t x_at(bool u16, const uint8_t *p)
{
    if (!u16) return *p;
    // Copying the two bytes reads the unit in host order without needing p to be aligned for a
    // uint16_t.
    uint16_t u;
    memcpy(&u, p, 2);
    return u;
}

size_t x_unit(bool u16) { return u16 ? 2 : 1; }

bool x_alpha(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A pointer name: an ASCII letter, "_" or ":", then letters, digits,
// "_", "-", "." and ":"; it counts only when another ASCII character
// ends it.  The length in characters, 0 for none.
size_t x_name(bool u16, const uint8_t *text, const uint8_t **start)
{
    *start = nullptr;
    uint32_t c = x_at(u16, text);
    // Digits, "-" and "." may follow but not begin a name, so "1abc" gives 0.
    if (!x_alpha(c) && c != '_' && c != ':') return 0;
    size_t n = 0;
    const uint8_t *p = text;
    // The first character is read again here, so n counts it too. It counts characters, not bytes,
    // and callers scale it by x_unit.
    for (;; ++n, p += x_unit(u16)) {
        c = x_at(u16, p);
        if (x_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':') continue;
        break;
    }
    // "abc(" gives 3, while "abc" at the end of the text gives 0 because the NUL does not count as
    // an ending character.
    if (c == 0 || c >= 128) return 0;
    *start = text;
    return n;
}

void x_evalText(XmlXppCtx *pctx, const void *expr)
{
    // A failed expression, or one whose value is not a node set, adds nothing and leaves the set
    // empty.
    XmlXPtrLoc *loc = XmlXppXEval(pctx->xp, expr);
    if (loc) XmlXppLSetAdd(pctx->results, loc);
}

}  // namespace

size_t XmlXppXPrsName(const void *text, const void **start)
{
    const uint8_t *s = nullptr;
    if (start) *start = nullptr;
    if (!text) return 0;
    // Without a context the text is read as bytes.
    size_t n = x_name(false, static_cast<const uint8_t *>(text), &s);
    if (start) *start = s;
    return n;
}

XmlXppCtx *XmlXppCreateCtx(VezCtx *ctx, VezNode *node, const void *pointer)
{
    if (!VezCtxOk(ctx) || !node || !pointer) return nullptr;
    XmlXppCtx *pctx = static_cast<XmlXppCtx *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), sizeof(XmlXppCtx), 1));
    if (!pctx) return nullptr;
    pctx->ctx = ctx;
    pctx->text = pctx->cursor = static_cast<const uint8_t *>(pointer);
    pctx->results = static_cast<XmlXPtrLocSet *>(VezMemAlloc(ctx->mem, &vez_mt_list, 1, 1));
    // The XPath context is tried only once the set exists, so the one test below covers the
    // failure of either.
    pctx->xp = pctx->results ? VezMakeXPathCtx(ctx, nullptr, node, nullptr, 0, nullptr) : nullptr;
    if (!pctx->xp) return nullptr;
    // XmlXppLSetAdd refuses a set without an owner, so this must be filled in before anything is
    // evaluated.
    pctx->results->owner = ctx->mem;
    return pctx;
}

void XmlXppEvalXPtr(XmlXppCtx *pctx)
{
    if (!pctx) return;
    bool u16 = x_u16(pctx->ctx);
    const uint8_t *p = pctx->cursor;
    // An absolute path is tested first because x_name answers 0 for "/", which would end the
    // evaluation with an empty set.
    if (x_at(u16, p) == '/') {
        x_evalText(pctx, p);
        return;
    }
    const uint8_t *start = nullptr;
    size_t n = x_name(u16, p, &start);
    if (!n) return;
    const uint8_t *after = p + n * x_unit(u16);
    // A name followed by something else starts a relative path: for "para/title" n is 4, the next
    // character is "/", and the text is evaluated from its beginning, name included.
    if (x_at(u16, after) != '(') {
        x_evalText(pctx, p);
        return;
    }
    // One scheme part, whatever its scheme: its parenthesised text.
    pctx->cursor = after;
    // The text starts at the parenthesis itself, so "xpointer(/a/b)" is evaluated as the XPath
    // expression "(/a/b)". In UTF-16 the 8 characters of the name put it 16 bytes on.
    x_evalText(pctx, after);
}

// NULL means the context could not be made; a pointer that selects nothing or fails to evaluate
// gives an empty set. The set returned is the caller's to free.
XmlXPtrLocSet *XmlXppEval(VezCtx *ctx, VezNode *node, const void *pointer)
{
    XmlXppCtx *pctx = XmlXppCreateCtx(ctx, node, pointer);
    if (!pctx) return nullptr;
    XmlXppEvalXPtr(pctx);
    // The locations keep their node sets in the document's memory; the
    // evaluation context is done with.
    VezFreeXPathCtx(pctx->xp);
    XmlXPtrLocSet *r = pctx->results;
    VezMemFree(ctx->mem, pctx);
    return r;
}

XmlXPtrLoc *XmlXppXEval(VezXPathCtx *xp, const void *expr)
{
    if (!xp || !xp->xsl || !expr) return nullptr;
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(xp, expr, &err);
    if (!e) return nullptr;
    VezXPathObject *v = VezEvalXPathExpr(xp, e, &err);
    // The parsed expression is released before the value is tested, so success and failure both
    // give it back.
    vxpparsefreeexpr(xp, e);
    if (!v) return nullptr;
    // A pointer must select nodes: an expression such as "count(a)" yields a number, which is
    // freed and answered with NULL.
    if (v->type != XPOBJ_NODESET) {
        vxpxpfreexobj(xp, v);
        return nullptr;
    }
    XmlXPtrLoc *loc = static_cast<XmlXPtrLoc *>(VezMemAlloc(xp->mem, &xmlxpp_mt_xppobj, 1, 1));
    loc->kind = XMLXPTR_XPATH;
    // The value is copied by structure, so the location takes over the node set pointer. That is
    // why only the emptied record is freed below, with VezMemFree and not vxpxpfreexobj.
    loc->value.xpath = *v;
    if (!loc->value.xpath.value.nodeSet) loc->value.xpath.value.nodeSet = vxpxpnewndset(xp);
    VezMemFree(xp->mem, v);
    return loc;
}

// Appends at the tail, keeping the order of adding. On NULL the set is unchanged and loc still
// belongs to the caller.
VezLink *XmlXppLSetAdd(XmlXPtrLocSet *set, XmlXPtrLoc *loc)
{
    if (!set || !loc || !set->owner || (set->count & VEZ_LIST_OWNER_NODE)) return nullptr;
    VezMemCtx *m = static_cast<VezMemCtx *>(set->owner);
    VezLink *l = static_cast<VezLink *>(VezMemAlloc(m, &vez_mt_link, 1, 1));
    if (!l) return nullptr;
    l->object = loc;
    l->prev = static_cast<VezLink *>(set->last);
    if (set->last) static_cast<VezLink *>(set->last)->next = l;
    else set->first = l;
    set->last = l;
    // The count shares its word with the list flags. Only the masked bits are replaced, and
    // masking the sum keeps a carry from spilling into the flags.
    set->count = (set->count & ~VEZ_LIST_COUNT_MASK) | ((VxpmListCount(set) + 1) & VEZ_LIST_COUNT_MASK);
    return l;
}

// An empty node set gives NULL, not an empty set. The memory is that of the first node's context,
// and the locations point at the nodes themselves, in node set order.
XmlXPtrLocSet *XmlXpplObjToLSet(VezXPathObject *obj)
{
    if (!obj || obj->type != XPOBJ_NODESET || !obj->value.nodeSet || !obj->value.nodeSet->first) return nullptr;
    VezNode *first = obj->value.nodeSet->first->node;
    VezCtx *ctx = first ? first->ctx : nullptr;
    if (!VezCtxOk(ctx)) return nullptr;
    XmlXPtrLocSet *set = static_cast<XmlXPtrLocSet *>(VezMemAlloc(ctx->mem, &vez_mt_list, 1, 1));
    set->owner = ctx->mem;
    for (VezNodeSetElem *e = obj->value.nodeSet->first; e; e = e->next) {
        XmlXPtrLoc *loc = static_cast<XmlXPtrLoc *>(VezMemAlloc(ctx->mem, &xmlxpp_mt_xppobj, 1, 1));
        loc->kind = XMLXPTR_NODE;
        loc->value.node = e->node;
        if (!XmlXppLSetAdd(set, loc)) return nullptr;
    }
    return set;
}

XmlXPtrLocSet *XmlXPointerEval(VezNode *node, const void *pointer)
{
    if (!node || !VezCtxOk(node->ctx)) return nullptr;
    XmlXPtrLocSet *r = XmlXppEval(node->ctx, node, pointer);
    // Items are numbered from 1, and a NULL set from a failed evaluation is answered with NULL
    // here.
    XmlXPtrLoc *loc = XmlXPtrLocSetGetItem(r, 1);
    return loc && loc->kind == XMLXPTR_XPATH ? XmlXpplObjToLSet(&loc->value.xpath) : nullptr;
}

// ---- Reading and freeing sets ---------------------------------------------------------------------

uint32_t XmlXPtrLocSetGetLength(XmlXPtrLocSet *set) { return VxpmListCount(set); }

XmlXPtrLoc *XmlXPtrLocSetGetItem(XmlXPtrLocSet *set, uint32_t index)
{
    if (!set || index == 0 || index > VxpmListCount(set)) return nullptr;
    VezLink *l = static_cast<VezLink *>(set->first);
    // Index 3 follows next twice. The test of l ends the walk should the chain be shorter than the
    // count.
    for (uint32_t i = 1; l && i < index; ++i) l = l->next;
    return l ? static_cast<XmlXPtrLoc *>(l->object) : nullptr;
}

// Frees the links but not the locations they point to. The caller must go on with the returned
// pointer: NULL when the set itself was freed, otherwise the same set, now empty.
XmlXPtrLocSet *XmlXPtrLocSetFree(XmlXPtrLocSet *set)
{
    if (!set) return nullptr;
    // With a node as owner there is no memory context to free into, so such a set is only emptied.
    VezMemCtx *m = (set->count & VEZ_LIST_OWNER_NODE) ? nullptr : static_cast<VezMemCtx *>(set->owner);
    for (VezLink *l = static_cast<VezLink *>(set->first); l && m;) {
        VezLink *next = l->next;
        VezMemFree(m, l);
        l = next;
    }
    set->first = set->last = nullptr;
    // The flags are kept because the next test still reads VEZ_LIST_SELF_FREE.
    set->count &= ~VEZ_LIST_COUNT_MASK;
    if ((set->count & VEZ_LIST_SELF_FREE) && m) {
        VezMemFree(m, set);
        return nullptr;
    }
    return set;
}
