// The XPath function library: the node-set, string, boolean and number
// functions of XPath 1.0 and the functions XSLT adds.  Each takes over
// its argument objects: it converts the first one in place and returns
// it, or returns a new object, and frees every other argument.  A NULL
// argument is one the call did not write; where XPath lets it out, the
// context node stands for it.  Texts are handled by characters through
// the cursors of the data encoding and copied as the bytes they are.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vekxpathint.h"

namespace {

XmlCtx *x_x(const VezXPathCtx *xp) { return xp->xsl->srcctx->xctx; }
const XmlDomCb *x_dom(const VezXPathCtx *xp) { return XmlDomTable(x_x(xp)); }

[[noreturn]] void x_fail(VezXPathCtx *xp, uint32_t err) { vxpxpraise(xp, err, VXPS_KW_EXC_EVAL); }

VezXPathObject *x_need(VezXPathCtx *xp, VezXPathObject *o)
{
    if (!o) x_fail(xp, VXPERR_TYPE);
    return o;
}

// The context node's string value as a new string object.
VezXPathObject *x_contextString(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_STRING);
    uint32_t allocated = 0;
    void *v = vxpxpgetstrval(xp, xp->node, &allocated);
    o->value.string = allocated ? v : vxpxpdup(xp, v);
    return o;
}

// The argument as a string object (the context node's string value for
// a missing one).
VezXPathObject *x_str(VezXPathCtx *xp, VezXPathObject *o) { return vxpxpstring(xp, o ? o : x_contextString(xp)); }

const void *x_text(const VezXPathObject *o) { return o->value.string; }

void x_setText(VezXPathCtx *xp, VezXPathObject *o, void *text)
{
    if (o->value.string) VezMemFree(xp->mem, o->value.string);
    o->value.string = text;
}

VezXPathObject *x_toBool(VezXPathCtx *xp, VezXPathObject *o, bool b)
{
    if (o->type == XPOBJ_STRING && o->value.string) VezMemFree(xp->mem, o->value.string);
    else if (o->type != XPOBJ_STRING) vxpxpboolean(xp, o);
    o->type = XPOBJ_BOOLEAN;
    o->value.boolean = b ? 1 : 0;
    return o;
}

VezXPathObject *x_toNumber(VezXPathCtx *xp, VezXPathObject *o, double v)
{
    if (o->type == XPOBJ_STRING && o->value.string) VezMemFree(xp->mem, o->value.string);
    else if (o->type != XPOBJ_STRING) vxpxpboolean(xp, o);
    o->type = XPOBJ_NUMBER;
    o->value.number = v;
    return o;
}

VezXPathObject *x_newString(VezXPathCtx *xp, const void *text)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_STRING);
    o->value.string = vxpxpdup(xp, text ? text : VxpsutKw(xp->xsl, VXPS_KW_EMPTY));
    return o;
}

// Bytes [from, to) of a text as a new text in the context's memory.
void *x_range(VezXPathCtx *xp, const uint8_t *from, const uint8_t *to)
{
    return VxpsutTextCopy(xp->xsl, xp->mem, from, static_cast<size_t>(to - from));
}

// The work of a walk over a long text (bytes walked, or compared),
// handed to the run's pacing in batches: a walk over many megabytes, or
// a short one repeated for every character, gives the thread back as a
// long copy does, and ends when the run was given up.
struct x_Pace {
    VezXslCtx *xsl;
    uint64_t   work;
};

void x_pace(x_Pace *p, uint64_t work)
{
    p->work += work;
    if (p->work < 65536) return;
    VxpsWent(p->xsl, p->work);
    p->work = 0;
}

uint64_t x_chars(VezXslCtx *xsl, const void *text)
{
    uint64_t k = 0;
    x_Pace pace = {xsl, 0};
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    for (; VxpsutCurChar(xsl, &c); VxpsutCurNext(xsl, &c)) {
        k++;
        if ((k & 4095) == 0) x_pace(&pace, 4096);
    }
    return k;
}

// The first place at a character boundary of hay where needle's bytes
// start, or NULL; an empty needle is found at the start.
const uint8_t *x_find(VezXslCtx *xsl, const void *hay, const void *needle)
{
    size_t n = VxpsutTextBytes(xsl, needle), h = VxpsutTextBytes(xsl, hay);
    const uint8_t *start = static_cast<const uint8_t *>(hay);
    x_Pace pace = {xsl, 0};
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, hay);
    for (;;) {
        const uint8_t *at = VxpsutCurPos(xsl, &c);
        size_t used = static_cast<size_t>(at - start);
        if (used + n > h) return nullptr;
        if (memcmp(at, needle, n) == 0) return at;
        x_pace(&pace, n + 1);
        if (!VxpsutCurChar(xsl, &c)) return nullptr;
        VxpsutCurNext(xsl, &c);
    }
}

const uint8_t *x_end(VezXslCtx *xsl, const void *text)
{
    return static_cast<const uint8_t *>(text) + VxpsutTextBytes(xsl, text);
}

// An ASCII letter of a character code in upper case (codes of the data
// encoding are ASCII's for ASCII characters).
uint32_t x_upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

// ---- Node sets ------------------------------------------------------------------------------------

VezXPathObject *vxpxplast(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NUMBER);
    XmlCtx *x = x_x(xp);
    if (xp->position) {
        o->value.number = xp->size;
    } else if (xp->nodeset) {
        o->value.number = xp->nodeset->count;
    } else if (xp->listkind == 0) {
        o->value.number = 1;
    } else if (xp->listkind == 1 && xp->listparent) {
        o->value.number = x_dom(xp)->NumChildNodes(x, xp->listparent);
    } else {
        // A match pattern's predicate has no node list to measure.
        vxpxpfreexobj(xp, o);
        x_fail(xp, VXPERR_NO_LIST);
    }
    return o;
}

VezXPathObject *vxpxpposition(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NUMBER);
    XmlCtx *x = x_x(xp);
    uint32_t at = 0;
    if (xp->position) {
        at = xp->position;
    } else if (xp->nodeset && xp->pos && xp->node == xp->posnode && xp->nodeset == xp->posset) {
        at = xp->pos;
    } else if (xp->nodeset) {
        uint32_t i = 0;
        for (VezNodeSetElem *e = xp->nodeset->first; e && !at; e = e->next) {
            i++;
            if (e->node == xp->node) at = i;
        }
    } else if (xp->listkind == 0) {
        at = 1;
    } else if (xp->listkind == 1 && xp->listparent) {
        uint32_t i = 0;
        for (VezNode *c = x_dom(xp)->GetFirstChild(x, xp->listparent); c && !at;
             c = x_dom(xp)->GetNextSibling(x, c)) {
            i++;
            if (c == xp->node) at = i;
        }
    }
    if (!at) {
        vxpxpfreexobj(xp, o);
        x_fail(xp, VXPERR_NO_LIST);
    }
    o->value.number = at;
    return o;
}

VezXPathObject *vxpxpcount(VezXPathCtx *xp, VezXPathObject *obj)
{
    if (!obj || obj->type != XPOBJ_NODESET) x_fail(xp, VXPERR_TYPE);
    double n = obj->value.nodeSet ? obj->value.nodeSet->count : 0;
    return x_toNumber(xp, obj, n);
}

namespace {

// The document the ids of the context node are looked up in.
VezNode *x_idDoc(VezXPathCtx *xp)
{
    XmlCtx *x = x_x(xp);
    VezNode *n = xp->node ? xp->node : xp->xsl->ss->srcRoot;
    if (!n) return nullptr;
    if (x_dom(xp)->GetNodeType(x, n) == VEZ_DOCUMENT) return n;
    return x_dom(xp)->GetOwnerDocument(x, n);
}

// The elements named by the white-space separated tokens of text, into
// set (document order, each once).
void x_idTokens(VezXPathCtx *xp, const void *text, VezNodeSet *set)
{
    VezXslCtx *xsl = xp->xsl;
    VezNode *doc = x_idDoc(xp);
    if (!doc || !text) return;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, text);
    for (;;) {
        while (VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) VxpsutCurNext(xsl, &c);
        if (!VxpsutCurChar(xsl, &c)) break;
        const uint8_t *from = VxpsutCurPos(xsl, &c);
        while (VxpsutCurChar(xsl, &c) && !VxpsutIsSpace(xsl, VxpsutCurChar(xsl, &c))) VxpsutCurNext(xsl, &c);
        void *token = x_range(xp, from, VxpsutCurPos(xsl, &c));
        VezNode *e = x_dom(xp)->GetDocElemByID(x_x(xp), doc, token);
        VezMemFree(xp->mem, token);
        if (e) vxpxpinsndsetelem(xp, set, e);
    }
}

}  // namespace

VezXPathObject *vxpxpid(VezXPathCtx *xp, VezXPathObject *obj)
{
    x_need(xp, obj);
    VezNodeSet *result = vxpxpnewndset(xp);
    if (obj->type == XPOBJ_NODESET) {
        for (VezNodeSetElem *e = obj->value.nodeSet ? obj->value.nodeSet->first : nullptr; e; e = e->next) {
            uint32_t allocated = 0;
            void *v = vxpxpgetstrval(xp, e->node, &allocated);
            x_idTokens(xp, v, result);
            if (allocated) VezMemFree(xp->mem, v);
        }
    } else {
        vxpxpstring(xp, obj);
        x_idTokens(xp, x_text(obj), result);
    }
    vxpxpboolean(xp, obj);   // gives up what the object held
    obj->type = XPOBJ_NODESET;
    obj->value.nodeSet = result;
    return obj;
}

namespace {

enum NameKind { NAME_LOCAL, NAME_URI, NAME_QNAME };

// The name of a node by kind; a namespace node's name is its prefix and
// it is in no namespace.
const void *x_nodeName(VezXPathCtx *xp, VezNode *n, NameKind kind)
{
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    if (!n) return nullptr;
    uint32_t t = dom->GetNodeType(x, n);
    if (t == VEZ_ATTRIBUTE && dom->IsNamespaceNode(x, n)) {
        if (kind == NAME_URI) return nullptr;
        const void *q = dom->GetNodeName(x, n);
        return VxpsutTextEq(xsl, q, VxpsutKw(xsl, VXPS_KW_XMLNS)) ? nullptr : dom->GetNodeLocal(x, n);
    }
    switch (t) {
    case VEZ_ELEMENT:
    case VEZ_ATTRIBUTE:
        return kind == NAME_LOCAL ? dom->GetNodeLocal(x, n) : kind == NAME_URI ? dom->GetNodeURI(x, n)
                                                                               : dom->GetNodeName(x, n);
    case VEZ_PI:
        return kind == NAME_URI ? nullptr : dom->GetNodeName(x, n);
    default:
        return nullptr;
    }
}

VezXPathObject *x_name(VezXPathCtx *xp, VezXPathObject *obj, NameKind kind)
{
    if (!obj) return x_newString(xp, x_nodeName(xp, xp->node, kind));
    if (obj->type != XPOBJ_NODESET) x_fail(xp, VXPERR_TYPE);
    VezNodeSet *set = obj->value.nodeSet;
    const void *name = set && set->first ? x_nodeName(xp, set->first->node, kind) : nullptr;
    void *text = vxpxpdup(xp, name ? name : VxpsutKw(xp->xsl, VXPS_KW_EMPTY));
    vxpxpboolean(xp, obj);
    obj->type = XPOBJ_STRING;
    obj->value.string = text;
    return obj;
}

}  // namespace

VezXPathObject *vxpxplocalname(VezXPathCtx *xp, VezXPathObject *obj) { return x_name(xp, obj, NAME_LOCAL); }
VezXPathObject *vxpxpnamespaceuri(VezXPathCtx *xp, VezXPathObject *obj) { return x_name(xp, obj, NAME_URI); }
VezXPathObject *vxpxpname(VezXPathCtx *xp, VezXPathObject *obj) { return x_name(xp, obj, NAME_QNAME); }

// ---- Strings --------------------------------------------------------------------------------------

VezXPathObject *vxpxpconcat(VezXPathCtx *xp, uint32_t count, VezXPathObject **args)
{
    VezXslCtx *xsl = xp->xsl;
    // XPath's concat takes two arguments or more: fewer is an error, not
    // an empty result.
    if (count < 2) x_fail(xp, VXPERR_TYPE);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        x_need(xp, args[i]);
        vxpxpstring(xp, args[i]);
        total += VxpsMeasure(xsl, x_text(args[i]));
    }
    size_t term = VxpsutTermBytes(xsl);
    // The whole result is known before it is made: a run whose budget has
    // no room for it fails here, and a long one is copied in turns.
    VxpsReserve(xsl, xp->mem, static_cast<uint64_t>(total) + term);
    uint8_t *t = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, total + term, 0));
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t k = VxpsMeasure(xsl, x_text(args[i]));
        if (k) VxpsCopy(xsl, t + at, x_text(args[i]), k);
        at += k;
        if (i) {
            vxpxpfreexobj(xp, args[i]);
            args[i] = nullptr;
        }
    }
    memset(t + at, 0, term);
    VezXPathObject *r = args[0];
    args[0] = nullptr;
    x_setText(xp, r, t);
    return r;
}

VezXPathObject *vxpxpstartswith(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b)
{
    x_need(xp, a);
    x_need(xp, b);
    vxpxpstring(xp, a);
    vxpxpstring(xp, b);
    VezXslCtx *xsl = xp->xsl;
    size_t la = VxpsutTextBytes(xsl, x_text(a)), lb = VxpsutTextBytes(xsl, x_text(b));
    bool r = lb <= la && memcmp(x_text(a), x_text(b), lb) == 0;
    vxpxpfreexobj(xp, b);
    return x_toBool(xp, a, r);
}

VezXPathObject *vxpxpcontains(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b)
{
    x_need(xp, a);
    x_need(xp, b);
    vxpxpstring(xp, a);
    vxpxpstring(xp, b);
    bool r = x_find(xp->xsl, x_text(a), x_text(b)) != nullptr;
    vxpxpfreexobj(xp, b);
    return x_toBool(xp, a, r);
}

VezXPathObject *vxpxpsubstringbefore(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b)
{
    x_need(xp, a);
    x_need(xp, b);
    vxpxpstring(xp, a);
    vxpxpstring(xp, b);
    const uint8_t *at = x_find(xp->xsl, x_text(a), x_text(b));
    const uint8_t *start = static_cast<const uint8_t *>(x_text(a));
    void *t = x_range(xp, start, at ? at : start);
    vxpxpfreexobj(xp, b);
    x_setText(xp, a, t);
    return a;
}

VezXPathObject *vxpxpsubstringafter(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b)
{
    x_need(xp, a);
    x_need(xp, b);
    vxpxpstring(xp, a);
    vxpxpstring(xp, b);
    VezXslCtx *xsl = xp->xsl;
    const uint8_t *at = x_find(xsl, x_text(a), x_text(b));
    const uint8_t *end = x_end(xsl, x_text(a));
    void *t = at ? x_range(xp, at + VxpsutTextBytes(xsl, x_text(b)), end) : x_range(xp, end, end);
    vxpxpfreexobj(xp, b);
    x_setText(xp, a, t);
    return a;
}

namespace {

// round(), as XPath has it: the nearest integer, halves towards positive
// infinity, negative zero for -0.5 to below 0; computed without adding
// 0.5, which rounds 0.49999999999999994 up to 1 in double arithmetic.
double x_round(double v)
{
    if (std::isnan(v) || std::isinf(v) || v == 0) return v;
    if (v < 0 && v >= -0.5) return -0.0;
    double f = std::floor(v);
    return v - f >= 0.5 ? f + 1 : f;
}

}  // namespace

VezXPathObject *vxpxpsubstring(VezXPathCtx *xp, VezXPathObject *s, VezXPathObject *start, VezXPathObject *len)
{
    VezXslCtx *xsl = xp->xsl;
    x_need(xp, s);
    x_need(xp, start);
    vxpxpstring(xp, s);
    // XPath counts characters from 1 and keeps those at positions p with
    // round(start) <= p < round(start) + round(length), in doubles: NaN
    // and the infinities fall out of the comparisons by themselves.
    double from = x_round(vxpxpnumber(xp, start)->value.number);
    double to = HUGE_VAL;
    if (len) to = from + x_round(vxpxpnumber(xp, len)->value.number);
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, x_text(s));
    const uint8_t *first = nullptr, *last = nullptr;
    double pos = 1;
    x_Pace pace = {xsl, 0};
    for (; VxpsutCurChar(xsl, &c); VxpsutCurNext(xsl, &c), pos += 1) {
        x_pace(&pace, 1);
        bool in = pos >= from && pos < to;
        if (in && !first) first = VxpsutCurPos(xsl, &c);
        if (!in && first) {
            last = VxpsutCurPos(xsl, &c);
            break;
        }
        if (pos >= to) break;
    }
    if (first && !last) last = VxpsutCurPos(xsl, &c);
    void *t = first ? x_range(xp, first, last) : x_range(xp, x_end(xsl, x_text(s)), x_end(xsl, x_text(s)));
    vxpxpfreexobj(xp, start);
    if (len) vxpxpfreexobj(xp, len);
    x_setText(xp, s, t);
    return s;
}

VezXPathObject *vxpxpstringlength(VezXPathCtx *xp, VezXPathObject *obj)
{
    obj = x_str(xp, obj);
    return x_toNumber(xp, obj, static_cast<double>(x_chars(xp->xsl, x_text(obj))));
}

VezXPathObject *vxpxpnormalizespace(VezXPathCtx *xp, VezXPathObject *obj)
{
    VezXslCtx *xsl = xp->xsl;
    obj = x_str(xp, obj);
    const void *in = x_text(obj);
    size_t n = VxpsutTextBytes(xsl, in), term = VxpsutTermBytes(xsl);
    uint8_t *out = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, n + term, 0));
    size_t at = 0;
    // One space of the data encoding, as its bytes.
    const void *space = VxpsutAsciiText(xsl, xp->mem, " ", 1);
    size_t sp = VxpsutTextBytes(xsl, space);
    bool pending = false;
    x_Pace pace = {xsl, 0};
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, in);
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, &c)) != 0;) {
        const uint8_t *from = VxpsutCurPos(xsl, &c);
        VxpsutCurNext(xsl, &c);
        x_pace(&pace, 1);
        if (VxpsutIsSpace(xsl, ch)) {
            pending = at > 0;
            continue;
        }
        if (pending && at + sp <= n) {
            memcpy(out + at, space, sp);
            at += sp;
        }
        pending = false;
        size_t k = static_cast<size_t>(VxpsutCurPos(xsl, &c) - from);
        memcpy(out + at, from, k);
        at += k;
    }
    memset(out + at, 0, term);
    VezMemFree(xp->mem, const_cast<void *>(space));
    x_setText(xp, obj, out);
    return obj;
}

VezXPathObject *vxpxptranslate(VezXPathCtx *xp, VezXPathObject *s, VezXPathObject *from, VezXPathObject *to)
{
    VezXslCtx *xsl = xp->xsl;
    x_need(xp, s);
    x_need(xp, from);
    x_need(xp, to);
    vxpxpstring(xp, s);
    vxpxpstring(xp, from);
    vxpxpstring(xp, to);
    // The map: for each character of from (first occurrence decides) the
    // bytes of the character at the same place in to, or none.
    uint64_t k = x_chars(xsl, x_text(from));
    struct Pair { uint32_t code; const uint8_t *to; size_t len; };
    Pair *map = static_cast<Pair *>(VezMemAlloc(xp->mem, VEZ_MT(SBCHAR), (k ? k : 1) * sizeof(Pair), 1));
    uint64_t used = 0;
    size_t widest = 0;
    VezXPathCursor cf, ct;
    VxpsutCurOpen(xsl, &cf, x_text(from));
    VxpsutCurOpen(xsl, &ct, x_text(to));
    for (uint32_t f; (f = VxpsutCurChar(xsl, &cf)) != 0; VxpsutCurNext(xsl, &cf)) {
        const uint8_t *tp = nullptr;
        size_t tl = 0;
        if (VxpsutCurChar(xsl, &ct)) {
            tp = VxpsutCurPos(xsl, &ct);
            VxpsutCurNext(xsl, &ct);
            tl = static_cast<size_t>(VxpsutCurPos(xsl, &ct) - tp);
        }
        bool known = false;
        for (uint64_t i = 0; i < used && !known; ++i) known = map[i].code == f;
        if (known) continue;
        map[used++] = Pair{f, tp, tl};
        if (tl > widest) widest = tl;
    }
    const void *in = x_text(s);
    size_t n = VxpsutTextBytes(xsl, in), term = VxpsutTermBytes(xsl);
    // A replacement can be wider than what it replaces.
    size_t room = n + (widest ? x_chars(xsl, in) * widest : 0) + term;
    uint8_t *out = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, room, 0));
    size_t at = 0;
    x_Pace pace = {xsl, 0};
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, in);
    for (uint32_t ch; (ch = VxpsutCurChar(xsl, &c)) != 0;) {
        const uint8_t *p = VxpsutCurPos(xsl, &c);
        VxpsutCurNext(xsl, &c);
        // Each character is looked up among the map's.
        x_pace(&pace, used + 1);
        size_t len = static_cast<size_t>(VxpsutCurPos(xsl, &c) - p);
        for (uint64_t i = 0; i < used; ++i) {
            if (map[i].code == ch) {
                p = map[i].to;
                len = map[i].len;
                break;
            }
        }
        if (len) memcpy(out + at, p, len);
        at += len;
    }
    memset(out + at, 0, term);
    VezMemFree(xp->mem, map);
    vxpxpfreexobj(xp, from);
    vxpxpfreexobj(xp, to);
    x_setText(xp, s, out);
    return s;
}

// ---- Booleans -------------------------------------------------------------------------------------

VezXPathObject *vxpxpnot(VezXPathCtx *xp, VezXPathObject *obj)
{
    obj = vxpxpboolean(xp, obj ? obj : x_contextString(xp));
    obj->value.boolean = !obj->value.boolean;
    return obj;
}

VezXPathObject *vxpxptrue(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_BOOLEAN);
    o->value.boolean = 1;
    return o;
}

VezXPathObject *vxpxpfalse(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_BOOLEAN);
    o->value.boolean = 0;
    return o;
}

VezXPathObject *vxpxplang(VezXPathCtx *xp, VezXPathObject *obj)
{
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = x_x(xp);
    const XmlDomCb *dom = x_dom(xp);
    obj = x_str(xp, obj);
    // The xml:lang of the nearest node that has one, up from the context
    // node (an attribute leads to its element).
    const void *lang = nullptr;
    const void *key = VxpsutKw(xsl, VXPS_KW_XML_LANG);
    for (VezNode *n = xp->node; n && !lang; n = dom->GetXSLParentNode(x, n)) {
        if (dom->GetNodeType(x, n) != VEZ_ELEMENT) continue;
        uint32_t k = dom->NumAttrs(x, n);
        VezList *attrs = k ? dom->GetAttrs(x, n) : nullptr;
        for (uint32_t i = 0; i < k && !lang; ++i) {
            VezNode *a = dom->GetNodeMapItem(x, attrs, i);
            if (a && VxpsutTextEq(xsl, dom->GetNodeName(x, a), key)) {
                lang = dom->GetAttrValue(x, a);
                if (!lang) lang = VxpsutKw(xsl, VXPS_KW_EMPTY);
            }
        }
    }
    bool r = false;
    if (lang) {
        // Equal ignoring case, or the asked language followed by "-".
        VezXPathCursor cl, ca;
        VxpsutCurOpen(xsl, &cl, lang);
        VxpsutCurOpen(xsl, &ca, x_text(obj));
        r = true;
        for (; VxpsutCurChar(xsl, &ca); VxpsutCurNext(xsl, &ca), VxpsutCurNext(xsl, &cl)) {
            if (x_upper(VxpsutCurChar(xsl, &ca)) != x_upper(VxpsutCurChar(xsl, &cl))) {
                r = false;
                break;
            }
        }
        if (r) {
            uint32_t next = VxpsutCurChar(xsl, &cl);
            r = next == 0 || next == VxpsutCh(xsl, VXPS_CH_MINUS);
        }
    }
    return x_toBool(xp, obj, r);
}

// ---- Numbers --------------------------------------------------------------------------------------

VezXPathObject *vxpxpsum(VezXPathCtx *xp, VezXPathObject *obj)
{
    if (!obj || obj->type != XPOBJ_NODESET) x_fail(xp, VXPERR_TYPE);
    double s = 0;
    for (VezNodeSetElem *e = obj->value.nodeSet ? obj->value.nodeSet->first : nullptr; e; e = e->next) {
        uint32_t allocated = 0;
        void *v = vxpxpgetstrval(xp, e->node, &allocated);
        s += VxpsutConvertStrToNum(xp->xsl, v);
        if (allocated) VezMemFree(xp->mem, v);
    }
    vxpxpboolean(xp, obj);
    obj->type = XPOBJ_NUMBER;
    obj->value.number = s;
    return obj;
}

VezXPathObject *vxpxpfloor(VezXPathCtx *xp, VezXPathObject *obj)
{
    obj = vxpxpnumber(xp, obj ? obj : x_contextString(xp));
    obj->value.number = std::floor(obj->value.number);
    return obj;
}

VezXPathObject *vxpxpceiling(VezXPathCtx *xp, VezXPathObject *obj)
{
    obj = vxpxpnumber(xp, obj ? obj : x_contextString(xp));
    obj->value.number = std::ceil(obj->value.number);
    return obj;
}

VezXPathObject *vxpxpround(VezXPathCtx *xp, VezXPathObject *obj)
{
    obj = vxpxpnumber(xp, obj ? obj : x_contextString(xp));
    obj->value.number = x_round(obj->value.number);
    return obj;
}

// ---- XSLT additions -------------------------------------------------------------------------------

VezXPathObject *vxpxpcurrent(VezXPathCtx *xp)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NODESET);
    o->value.nodeSet = vxpxpnewndset(xp);
    if (xp->xsl->xpnode) vxpxpappndsetelem(xp, o->value.nodeSet, xp->xsl->xpnode);
    return o;
}

VezXPathObject *vxpxpgenerateid(VezXPathCtx *xp, VezXPathObject *obj)
{
    VezNode *n = xp->node;
    if (obj) {
        if (obj->type != XPOBJ_NODESET) x_fail(xp, VXPERR_TYPE);
        n = obj->value.nodeSet && obj->value.nodeSet->first ? obj->value.nodeSet->first->node : nullptr;
        vxpxpfreexobj(xp, obj);
    }
    void *id = vxpsSSGenerateId(xp->xsl, n);
    VezXPathObject *o = x_newString(xp, id);
    VezMemFree(xp->xsl->workctx->mem, id);
    return o;
}

VezXPathObject *vxpxpkey(VezXPathCtx *xp, VezXPathObject *name, VezXPathObject *value)
{
    x_need(xp, name);
    vxpxpstring(xp, name);
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NODESET);
    o->value.nodeSet = vxpxpnewndset(xp);
    if (value) {
        uint32_t count = 0, ordered = 0;
        VezNode **nodes = vxpsKeyKey(xp->xsl, xp, x_text(name), value, &count, &ordered);
        // The nodes of one value come in document order without repeats;
        // those of several values are merged.
        for (uint32_t i = 0; i < count; ++i) {
            if (ordered) vxpxpappdistinct(xp, o->value.nodeSet, nodes[i]);
            else vxpxpinsndsetelem(xp, o->value.nodeSet, nodes[i]);
        }
        if (nodes) VezMemFree(xp->mem, nodes);
        vxpxpfreexobj(xp, value);
    }
    vxpxpfreexobj(xp, name);
    return o;
}

VezXPathObject *vxpxpunparsedentityuri(VezXPathCtx *xp, VezXPathObject *obj)
{
    x_need(xp, obj);
    vxpxpstring(xp, obj);
    const void *uri = vxpsSSGetUnparsedEntityUri(xp->xsl, xp, x_text(obj));
    x_setText(xp, obj, vxpxpdup(xp, uri ? uri : VxpsutKw(xp->xsl, VXPS_KW_EMPTY)));
    return obj;
}

namespace {

// document() of one URI reference against a base: the root of the
// document, added to result.
void x_document(VezXPathCtx *xp, const void *ref, const void *base, VezNodeSet *result)
{
    VezNode *root = vxpsSSGetDocumentRootNode(xp->xsl, ref, base);
    if (!root) x_fail(xp, VXPERR_TYPE);
    vxpxpinsndsetelem(xp, result, root);
}

// The base URI of a node: the one its document was given (a module or a
// loaded document has its URI, a parsed source may have one), else where
// it was read from.
const void *x_nodeBase(VezXPathCtx *xp, VezNode *n)
{
    if (!n) return nullptr;
    const XmlDomCb *dom = x_dom(xp);
    if (const void *b = dom->GetBaseURI ? dom->GetBaseURI(x_x(xp), n) : nullptr) return b;
    return vxpsSSGetBaseURI(xp->xsl, n);
}

// The base of a string argument: that of the stylesheet node holding the
// expression.  A node of an included or imported module has its module's
// URI; one of the stylesheet itself has the base the context was made
// with, when there is one.
const void *x_stylesheetBase(VezXPathCtx *xp)
{
    VezXslCtx *xsl = xp->xsl;
    VezNode *n = xp->ssnode;
    if (n && n->ctx != xsl->ssctx)
        if (const void *b = x_nodeBase(xp, n)) return b;
    return xsl->ss->baseUri ? xsl->ss->baseUri : vxpsSSGetBaseURI(xsl, n);
}

}  // namespace

VezXPathObject *vxpxpdocument(VezXPathCtx *xp, VezXPathObject *obj, VezXPathObject *base)
{
    VezXslCtx *xsl = xp->xsl;
    if (!obj) obj = x_contextString(xp);
    if (base && base->type != XPOBJ_NODESET) x_fail(xp, VXPERR_TYPE);
    VezXPathObject *r = vxpxpnewobj(xp, XPOBJ_NODESET);
    r->value.nodeSet = vxpxpnewndset(xp);
    if (obj->type == XPOBJ_NODESET) {
        // Each node's string value, against the given base or the node's
        // own location.
        for (VezNodeSetElem *e = obj->value.nodeSet ? obj->value.nodeSet->first : nullptr; e; e = e->next) {
            uint32_t allocated = 0;
            void *v = vxpxpgetstrval(xp, e->node, &allocated);
            VezNode *b = base ? (base->value.nodeSet && base->value.nodeSet->first ? base->value.nodeSet->first->node
                                                                                    : nullptr)
                              : e->node;
            x_document(xp, v, b ? x_nodeBase(xp, b) : xsl->ss->baseUri, r->value.nodeSet);
            if (allocated) VezMemFree(xp->mem, v);
        }
    } else {
        vxpxpstring(xp, obj);
        const void *b = nullptr;
        if (base) {
            VezNodeSet *bs = base->value.nodeSet;
            b = bs && bs->first ? x_nodeBase(xp, bs->first->node) : xsl->ss->baseUri;
        } else {
            b = x_stylesheetBase(xp);
        }
        x_document(xp, x_text(obj), b, r->value.nodeSet);
    }
    vxpxpfreexobj(xp, obj);
    if (base) vxpxpfreexobj(xp, base);
    return r;
}

VezXPathObject *vxpxpformatnum(VezXPathCtx *xp, VezXPathObject *num, VezXPathObject *pattern, VezXPathObject *name)
{
    VezXslCtx *xsl = xp->xsl;
    x_need(xp, num);
    x_need(xp, pattern);
    vxpxpnumber(xp, num);
    vxpxpstring(xp, pattern);
    const void *fname = name ? x_text(vxpxpstring(xp, name)) : VxpsutKw(xsl, VXPS_KW_DEFAULT_FORMAT);
    const void *format = vxpsSSGetDecimalFormat(xsl, fname);
    // In a transformation the report names the format here, since the
    // evaluator passes on the number only; a standalone evaluation hands
    // the number to its caller.
    if (!format && xsl->ssctx != xsl->ownctx) VezErrXSL(xsl, xp->node, xp->ssnode, 317, fname);
    if (!format) vxpxperror(xp, 317, fname);
    void *text = VxpsNumberDecimalFormat(xsl, num->value.number, x_text(pattern), format);
    if (!text) x_fail(xp, VXPERR_TYPE);
    vxpxpboolean(xp, num);
    num->type = XPOBJ_STRING;
    num->value.string = vxpxpdup(xp, text);
    VezMemFree(xsl->workctx->mem, text);
    vxpxpfreexobj(xp, pattern);
    if (name) vxpxpfreexobj(xp, name);
    return num;
}

namespace {

// The namespace URI a prefix is bound to in the scope of the context's
// stylesheet node: NULL without a node or binding.
void *x_prefixUri(VezXPathCtx *xp, const void *prefix)
{
    VezXslCtx *xsl = xp->xsl;
    if (!xp->ssnode) return nullptr;
    void *u = vxpgetns(xp, xsl->ssctx, xp->ssnode, prefix);
    if (u && VxpsutTextBytes(xsl, u) == 0) {
        VezMemFree(xp->mem, u);
        u = nullptr;
    }
    return u;
}

// A QName text split into its local part and namespace URI (*uri NULL
// without a prefix).  0 when it is no QName or its prefix is unbound.
void *x_qname(VezXPathCtx *xp, const void *text, void **uri, bool *prefixed)
{
    VezXslCtx *xsl = xp->xsl;
    *uri = nullptr;
    *prefixed = false;
    if (!VxpvIsQName(xsl->ssctx, text)) return nullptr;
    void *prefix = nullptr;
    void *local = vxpgetqname(xp, text, &prefix);
    if (!local) {
        if (prefix) VezMemFree(xp->mem, prefix);
        return nullptr;
    }
    if (prefix) {
        *prefixed = true;
        *uri = x_prefixUri(xp, prefix);
        VezMemFree(xp->mem, prefix);
    }
    return local;
}

VezXPathObject *x_available(VezXPathCtx *xp, VezXPathObject *obj, bool element)
{
    VezXslCtx *xsl = xp->xsl;
    obj = x_str(xp, obj);
    void *uri = nullptr;
    bool prefixed = false;
    void *local = x_qname(xp, x_text(obj), &uri, &prefixed);
    bool r = false;
    if (local) {
        bool xslt = uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI));
        // An element name without a prefix is in the default namespace in
        // scope at the expression (XSLT 1.0, 15), as element names are.
        if (element && !prefixed && xp->ssnode) {
            XmlCtx *sx = xsl->ssctx->xctx;
            const void *def = XmlDomTable(sx)->GetDefaultNS(sx, xp->ssnode);
            xslt = def && VxpsutTextEq(xsl, def, VxpsutKw(xsl, VXPS_KW_XSLT_URI));
        }
        if (element && xslt) {
            // Instructions only: top-level elements such as xsl:template
            // are not available as instructions.
            r = vxpsTPLIsInstruction(xsl, local);
        } else if (!element && (!prefixed || xslt)) {
            if (!xsl->ss->functionTable) VxpsutMakeFunHTable(xsl);
            r = VxpsutTableFind(xsl, xsl->ss->functionTable, local) != 0;
        }
        VezMemFree(xp->mem, local);
    }
    if (uri) VezMemFree(xp->mem, uri);
    return x_toBool(xp, obj, r);
}

}  // namespace

VezXPathObject *vxpxpfuncavail(VezXPathCtx *xp, VezXPathObject *obj) { return x_available(xp, obj, false); }
VezXPathObject *vxpxpelemavail(VezXPathCtx *xp, VezXPathObject *obj) { return x_available(xp, obj, true); }

VezXPathObject *vxpxpsysprop(VezXPathCtx *xp, VezXPathObject *obj)
{
    VezXslCtx *xsl = xp->xsl;
    obj = x_str(xp, obj);
    const void *text = x_text(obj);
    // The name's namespace is the XSLT one when its prefix is bound to
    // it; a prefix with no binding in scope is taken as written, so that
    // "xsl:version" answers also where no stylesheet declares xsl.
    const void *local = nullptr;
    void *uri = nullptr, *split = nullptr;
    bool prefixed = false;
    if (VxpsutTextEq(xsl, text, VxpsutKw(xsl, VXPS_KW_XSL_VERSION))) local = VxpsutKw(xsl, VXPS_KW_VERSION);
    else if (VxpsutTextEq(xsl, text, VxpsutKw(xsl, VXPS_KW_XSL_VENDOR))) local = VxpsutKw(xsl, VXPS_KW_VENDOR);
    else if (VxpsutTextEq(xsl, text, VxpsutKw(xsl, VXPS_KW_XSL_VENDOR_URL))) local = VxpsutKw(xsl, VXPS_KW_VENDOR_URL);
    split = x_qname(xp, text, &uri, &prefixed);
    if (uri) {
        local = VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI)) ? split : nullptr;
    } else if (!prefixed) {
        local = nullptr;
    }
    // An unknown property is the empty string, as XSLT has it.
    const void *value = VxpsutKw(xsl, VXPS_KW_EMPTY);
    bool version = false;
    if (local) {
        if (VxpsutTextEq(xsl, local, VxpsutKw(xsl, VXPS_KW_VERSION))) version = true;
        else if (VxpsutTextEq(xsl, local, VxpsutKw(xsl, VXPS_KW_VENDOR))) value = VxpsutKw(xsl, VXPS_KW_VENDOR_NAME);
        else if (VxpsutTextEq(xsl, local, VxpsutKw(xsl, VXPS_KW_VENDOR_URL))) value = VxpsutKw(xsl, VXPS_KW_VENDOR_WEB);
    }
    void *copy = version ? nullptr : vxpxpdup(xp, value);
    if (split) VezMemFree(xp->mem, split);
    if (uri) VezMemFree(xp->mem, uri);
    if (version) return x_toNumber(xp, obj, 1.0);
    x_setText(xp, obj, copy);
    return obj;
}
