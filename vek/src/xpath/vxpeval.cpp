// The XPath evaluator: walks a compiled tree and applies the XPath 1.0
// operators with their conversions, reads variables from the XSLT
// state and calls functions by the id of the function table.  Every
// operation consumes its operands: a binary operation leaves its result
// in the left object and frees the right one.
#include <cmath>

#include "vekxpathint.h"

namespace {

[[noreturn]] void x_evalError(VezXPathCtx *xp, uint32_t err) { vxpxpraise(xp, err, VXPS_KW_EXC_EVAL); }

VezXPathObject *x_num(VezXPathCtx *xp, double v)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NUMBER);
    o->value.number = v;
    return o;
}

// Turns obj into a boolean in place (what it held is freed).
VezXPathObject *x_setBool(VezXPathCtx *xp, VezXPathObject *obj, bool b)
{
    vxpxpboolean(xp, obj);
    obj->value.boolean = b ? 1 : 0;
    return obj;
}

bool x_order(double a, double b, uint32_t op)
{
    switch (op) {
    case XPOP_LT: return a < b;
    case XPOP_GT: return a > b;
    case XPOP_LE: return a <= b;
    case XPOP_GE: return a >= b;
    case XPOP_EQ: return a == b;
    default: return a != b;
    }
}

// The string value of a node as a text the caller frees when *owned.
const void *x_nodeText(VezXPathCtx *xp, VezNode *n, uint32_t *owned) { return vxpxpgetstrval(xp, n, owned); }
void x_dropText(VezXPathCtx *xp, const void *t, uint32_t owned)
{
    if (owned) VezMemFree(xp->mem, const_cast<void *>(t));
}

double x_nodeNumber(VezXPathCtx *xp, VezNode *n)
{
    uint32_t owned = 0;
    const void *t = x_nodeText(xp, n, &owned);
    double v = VxpsutConvertStrToNum(xp->xsl, t);
    x_dropText(xp, t, owned);
    return v;
}

// The comparison of one node's string value with a plain value, the
// node on the side it stands.
bool x_nodeVsValue(VezXPathCtx *xp, VezNode *n, VezXPathObject *v, uint32_t op, bool nodeLeft)
{
    VezXslCtx *xsl = xp->xsl;
    if (v->type == XPOBJ_NUMBER) {
        double a = x_nodeNumber(xp, n);
        return nodeLeft ? x_order(a, v->value.number, op) : x_order(v->value.number, a, op);
    }
    // A string: = and != compare texts, the order operators numbers.
    if (op == XPOP_EQ || op == XPOP_NE) {
        uint32_t owned = 0;
        const void *t = x_nodeText(xp, n, &owned);
        bool eq = VxpsutTextEq(xsl, t, v->value.string);
        x_dropText(xp, t, owned);
        return op == XPOP_EQ ? eq : !eq;
    }
    double a = x_nodeNumber(xp, n), b = VxpsutConvertStrToNum(xsl, v->value.string);
    return nodeLeft ? x_order(a, b, op) : x_order(b, a, op);
}

}  // namespace

// ---- Operators ----------------------------------------------------------------------------------

VezXPathObject *vxpevallogop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op)
{
    if (!l || !r) x_evalError(xp, VXPERR_INVALID);
    vxpxpboolean(xp, l);
    if ((op == XPOP_AND && l->value.boolean) || (op == XPOP_OR && !l->value.boolean)) {
        vxpxpboolean(xp, r);
        l->value.boolean = r->value.boolean;
    }
    vxpxpfreexobj(xp, r);
    return l;
}

VezXPathObject *vxpevalequals(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op)
{
    bool eq;
    if (l->type == XPOBJ_BOOLEAN || r->type == XPOBJ_BOOLEAN) {
        vxpxpboolean(xp, l);
        vxpxpboolean(xp, r);
        eq = l->value.boolean == r->value.boolean;
    } else if (l->type == XPOBJ_NUMBER || r->type == XPOBJ_NUMBER) {
        vxpxpnumber(xp, l);
        vxpxpnumber(xp, r);
        eq = l->value.number == r->value.number;
    } else {
        vxpxpstring(xp, l);
        vxpxpstring(xp, r);
        eq = VxpsutTextEq(xp->xsl, l->value.string, r->value.string);
    }
    vxpxpfreexobj(xp, r);
    return x_setBool(xp, l, op == XPOP_EQ ? eq : !eq);
}

VezXPathObject *vxpevalcomparenset(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op)
{
    VezXslCtx *xsl = xp->xsl;
    bool result = false;
    const bool lset = l->type == XPOBJ_NODESET, rset = r->type == XPOBJ_NODESET;
    if (lset && rset) {
        VezNodeSet *a = l->value.nodeSet, *b = r->value.nodeSet;
        for (VezNodeSetElem *ea = a ? a->first : nullptr; ea && !result; ea = ea->next) {
            uint32_t oa = 0;
            const void *ta = x_nodeText(xp, ea->node, &oa);
            double na = op == XPOP_EQ || op == XPOP_NE ? 0 : VxpsutConvertStrToNum(xsl, ta);
            for (VezNodeSetElem *eb = b ? b->first : nullptr; eb && !result; eb = eb->next) {
                uint32_t ob = 0;
                const void *tb = x_nodeText(xp, eb->node, &ob);
                if (op == XPOP_EQ || op == XPOP_NE) {
                    bool eq = VxpsutTextEq(xsl, ta, tb);
                    result = op == XPOP_EQ ? eq : !eq;
                } else {
                    result = x_order(na, VxpsutConvertStrToNum(xsl, tb), op);
                }
                x_dropText(xp, tb, ob);
            }
            x_dropText(xp, ta, oa);
        }
    } else {
        VezXPathObject *set = lset ? l : r, *v = lset ? r : l;
        VezNodeSet *ns = set->value.nodeSet;
        if (v->type == XPOBJ_BOOLEAN) {
            bool b = ns && ns->count > 0;
            double a = b ? 1 : 0, c = v->value.boolean ? 1 : 0;
            result = lset ? x_order(a, c, op) : x_order(c, a, op);
        } else if (v->type == XPOBJ_NUMBER || v->type == XPOBJ_STRING) {
            for (VezNodeSetElem *e = ns ? ns->first : nullptr; e && !result; e = e->next)
                result = x_nodeVsValue(xp, e->node, v, op, lset);
        }
        // A node set against a result-tree fragment is false for every
        // operator.
    }
    vxpxpfreexobj(xp, r);
    return x_setBool(xp, l, result);
}

VezXPathObject *vxpevalrelop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op)
{
    if (l->type == XPOBJ_NODESET || r->type == XPOBJ_NODESET) return vxpevalcomparenset(xp, l, r, op);
    if (op == XPOP_EQ || op == XPOP_NE) return vxpevalequals(xp, l, r, op);
    vxpxpnumber(xp, l);
    vxpxpnumber(xp, r);
    bool b = x_order(l->value.number, r->value.number, op);
    vxpxpfreexobj(xp, r);
    return x_setBool(xp, l, b);
}

VezXPathObject *vxpevalarithop(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r, uint32_t op)
{
    if (!l || !r) x_evalError(xp, VXPERR_INVALID);
    vxpxpnumber(xp, l);
    vxpxpnumber(xp, r);
    double a = l->value.number, b = r->value.number, v = 0;
    switch (op) {
    case XPOP_PLUS: v = a + b; break;
    case XPOP_MINUS: v = a - b; break;
    case XPOP_MULTIPLY: v = a * b; break;
    case XPOP_DIV: v = a / b; break;
    default:
        // The remainder of the truncating division: the dividend's sign,
        // NaN for a zero divisor or an infinite dividend.
        v = std::fmod(a, b);
        break;
    }
    l->value.number = v;
    vxpxpfreexobj(xp, r);
    return l;
}

VezXPathObject *vxpevalunion(VezXPathCtx *xp, VezXPathObject *l, VezXPathObject *r)
{
    if (l->type != XPOBJ_NODESET || r->type != XPOBJ_NODESET) x_evalError(xp, VXPERR_TYPE);
    if (!l->value.nodeSet) l->value.nodeSet = vxpxpnewndset(xp);
    if (r->value.nodeSet) vxpxpunionndset(xp, &l->value.nodeSet, &r->value.nodeSet);
    vxpxpfreexobj(xp, r);
    return l;
}

// ---- Functions ------------------------------------------------------------------------------------

namespace {

// The ids of the function table: the names in ASCII order.
enum VezXPathFuncId : uint32_t {
    FN_BOOLEAN = 1, FN_CEILING = 2, FN_CONCAT = 3, FN_CONTAINS = 4, FN_COUNT = 5, FN_CURRENT = 6, FN_DOCUMENT = 7,
    FN_ELEMENT_AVAILABLE = 8, FN_FALSE = 9, FN_FLOOR = 10, FN_FORMAT_NUMBER = 11, FN_FUNCTION_AVAILABLE = 12,
    FN_GENERATE_ID = 13, FN_ID = 14, FN_KEY = 15, FN_LANG = 16, FN_LAST = 17, FN_LOCAL_NAME = 18, FN_NAME = 19,
    FN_NAMESPACE_URI = 20, FN_NORMALIZE_SPACE = 21, FN_NOT = 22, FN_NUMBER = 23, FN_POSITION = 24, FN_ROUND = 25,
    FN_STARTS_WITH = 26, FN_STRING = 27, FN_STRING_LENGTH = 28, FN_SUBSTRING = 29, FN_SUBSTRING_AFTER = 30,
    FN_SUBSTRING_BEFORE = 31, FN_SUM = 32, FN_SYSTEM_PROPERTY = 33, FN_TRANSLATE = 34, FN_TRUE = 35,
    FN_UNPARSED_ENTITY_URI = 36
};
// Calls with up to this many arguments keep them on the stack; concat
// and the caller's functions may take more, held in the evaluation's
// memory for the call.
enum : uint32_t { kArgsOnStack = 16 };
const VezMemType vxps_mt_argvec = {"vxps_mt_argvec", sizeof(void *)};
static_assert(sizeof(VezXPathObject *) == sizeof(void *), "argument vectors hold pointers");

// Room for n argument pointers: the stack's when it fits, else a block
// of the evaluation's memory (given back by x_argsDone).
template <class T> T **x_argsRoom(VezXPathCtx *xp, T **onStack, uint32_t n)
{
    if (n <= kArgsOnStack) return onStack;
    return static_cast<T **>(VezMemAlloc(xp->mem, &vxps_mt_argvec, n, 1));
}

template <class T> void x_argsDone(VezXPathCtx *xp, T **args, T **onStack)
{
    if (args != onStack) VezMemFree(xp->mem, args);
}

// The context node as a node-set object (the default argument).
VezXPathObject *x_contextSet(VezXPathCtx *xp, VezNode *n)
{
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NODESET);
    o->value.nodeSet = vxpxpnewndset(xp);
    if (n) vxpxpappndsetelem(xp, o->value.nodeSet, n);
    return o;
}

// Argument i handed over to the function (NULL when the call left it
// out): the slot is cleared, so that only what the function returns
// remains to be freed.
VezXPathObject *x_take(VezXPathObject **args, uint32_t i)
{
    VezXPathObject *o = args[i];
    args[i] = nullptr;
    return o;
}

// Argument i, or the context node standing for a missing one.
VezXPathObject *x_orContext(VezXPathCtx *xp, VezXPathObject **args, uint32_t i, VezNode *node)
{
    VezXPathObject *o = x_take(args, i);
    return o ? o : x_contextSet(xp, node);
}

VezXPathObject *x_builtin(VezXPathCtx *xp, uint32_t id, VezXPathObject **args, uint32_t n, VezNode *node)
{
    switch (id) {
    case FN_BOOLEAN: return vxpxpboolean(xp, x_orContext(xp, args, 0, node));
    case FN_CEILING: return vxpxpceiling(xp, x_take(args, 0));
    case FN_CONCAT: return vxpxpconcat(xp, n, args);
    case FN_CONTAINS: return vxpxpcontains(xp, x_take(args, 0), x_take(args, 1));
    case FN_COUNT: return vxpxpcount(xp, x_take(args, 0));
    case FN_CURRENT: return vxpxpcurrent(xp);
    case FN_DOCUMENT: return vxpxpdocument(xp, x_take(args, 0), x_take(args, 1));
    case FN_ELEMENT_AVAILABLE: return vxpxpelemavail(xp, x_take(args, 0));
    case FN_FALSE: return vxpxpfalse(xp);
    case FN_FLOOR: return vxpxpfloor(xp, x_take(args, 0));
    case FN_FORMAT_NUMBER: return vxpxpformatnum(xp, x_take(args, 0), x_take(args, 1), x_take(args, 2));
    case FN_FUNCTION_AVAILABLE: return vxpxpfuncavail(xp, x_take(args, 0));
    case FN_GENERATE_ID: return vxpxpgenerateid(xp, x_take(args, 0));
    case FN_ID: return vxpxpid(xp, x_take(args, 0));
    case FN_KEY: return vxpxpkey(xp, x_take(args, 0), x_take(args, 1));
    case FN_LANG: return vxpxplang(xp, x_take(args, 0));
    case FN_LAST: return vxpxplast(xp);
    case FN_LOCAL_NAME: return vxpxplocalname(xp, x_take(args, 0));
    case FN_NAME: return vxpxpname(xp, x_take(args, 0));
    case FN_NAMESPACE_URI: return vxpxpnamespaceuri(xp, x_take(args, 0));
    case FN_NORMALIZE_SPACE: return vxpxpnormalizespace(xp, x_take(args, 0));
    case FN_NOT: return vxpxpnot(xp, x_take(args, 0));
    case FN_NUMBER: return vxpxpnumber(xp, x_orContext(xp, args, 0, node));
    case FN_POSITION: return vxpxpposition(xp);
    case FN_ROUND: return vxpxpround(xp, x_take(args, 0));
    case FN_STARTS_WITH: return vxpxpstartswith(xp, x_take(args, 0), x_take(args, 1));
    case FN_STRING: return vxpxpstring(xp, x_orContext(xp, args, 0, node));
    case FN_STRING_LENGTH: return vxpxpstringlength(xp, x_take(args, 0));
    case FN_SUBSTRING: return vxpxpsubstring(xp, x_take(args, 0), x_take(args, 1), x_take(args, 2));
    case FN_SUBSTRING_AFTER: return vxpxpsubstringafter(xp, x_take(args, 0), x_take(args, 1));
    case FN_SUBSTRING_BEFORE: return vxpxpsubstringbefore(xp, x_take(args, 0), x_take(args, 1));
    case FN_SUM: return vxpxpsum(xp, x_take(args, 0));
    case FN_SYSTEM_PROPERTY: return vxpxpsysprop(xp, x_take(args, 0));
    case FN_TRANSLATE: return vxpxptranslate(xp, x_take(args, 0), x_take(args, 1), x_take(args, 2));
    case FN_TRUE: return vxpxptrue(xp);
    case FN_UNPARSED_ENTITY_URI: return vxpxpunparsedentityuri(xp, x_take(args, 0));
    default:
        x_evalError(xp, VXPERR_FUNCTION);
    }
}

// How many argument slots each function receives; arguments beyond them
// are evaluated and dropped.  concat takes every argument it is given.
uint32_t x_slots(uint32_t id)
{
    switch (id) {
    case FN_CONCAT: return UINT32_MAX;
    case FN_CURRENT:
    case FN_FALSE:
    case FN_LAST:
    case FN_POSITION:
    case FN_TRUE: return 0;
    case FN_CONTAINS:
    case FN_DOCUMENT:
    case FN_KEY:
    case FN_STARTS_WITH:
    case FN_SUBSTRING_AFTER:
    case FN_SUBSTRING_BEFORE: return 2;
    case FN_FORMAT_NUMBER:
    case FN_SUBSTRING:
    case FN_TRANSLATE: return 3;
    default: return 1;
    }
}

// A value an extension function returned, by its declared type.
VezXPathObject *x_fromExtension(VezXPathCtx *xp, uint32_t type, void *value)
{
    if (type == 3) {
        if (!value) x_evalError(xp, VXPERR_INVALID);
        return static_cast<VezXPathObject *>(value);
    }
    if (type == 0) {
        VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_BOOLEAN);
        o->value.boolean = value && *static_cast<const int *>(value) ? 1 : 0;
        return o;
    }
    if (type == 1) {
        VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_NUMBER);
        o->value.number = value ? *static_cast<const double *>(value) : std::nan("");
        return o;
    }
    VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_STRING);
    o->value.string = vxpxpdup(xp, value);
    return o;
}

// The call through the first registration of its namespace URI that
// declares its local name for this many arguments; false when none does.
bool x_extension(VezXPathCtx *xp, VezXPathFuncCall *f, VezXPathObject **out)
{
    VezXslCtx *xsl = xp->xsl;
    VezXslStylesheet *ss = xsl->ss;
    VezXslExtNs *ns = nullptr;
    for (uint32_t i = 0; i < ss->extNsCount && !ns; ++i)
        if (ss->extNs[i].uriData && ss->extNs[i].func && VxpsutTextEq(xsl, ss->extNs[i].uriData, f->uri))
            ns = &ss->extNs[i];
    if (!ns) return false;
    const intptr_t found = reinterpret_cast<intptr_t>(vxpsuthfind(xsl, ns->table, f->name));
    if (found <= 1) return false;
    const uint32_t at = static_cast<uint32_t>(found - 1);
    const uint32_t required = ns->sig[at], total = ns->sig[at + 1], rtype = ns->sig[at - 1];
    uint32_t n = 0;
    for (VezXPathArg *a = f->args; a; a = a->next) ++n;
    if (n < required || n > total) return false;
    VezNode *node = xp->node;
    VezNodeSet *nodeset = xp->nodeset;
    uint32_t listkind = xp->listkind, position = xp->position, size = xp->size;
    VezNode *listparent = xp->listparent;
    VezXPathObject *argsOnStack[kArgsOnStack] = {};
    void *givenOnStack[kArgsOnStack] = {};
    VezXPathObject **args = x_argsRoom(xp, argsOnStack, n);
    void **given = x_argsRoom(xp, givenOnStack, n);
    uint32_t k = 0;
    for (VezXPathArg *a = f->args; a; a = a->next, ++k) {
        VezXPathObject *o = vxpevalexprcont(xp, a->expr);
        xp->node = node;
        xp->nodeset = nodeset;
        xp->listkind = listkind;
        xp->listparent = listparent;
        xp->position = position;
        xp->size = size;
        switch (ns->sig[at + 2 + k]) {
        case 0: o = vxpxpboolean(xp, o); given[k] = &o->value.boolean; break;
        case 1: o = vxpxpnumber(xp, o); given[k] = &o->value.number; break;
        case 2: o = vxpxpstring(xp, o); given[k] = o->value.string; break;
        default:
            if (o->type != XPOBJ_NODESET) {
                vxpxpfreexobj(xp, o);
                for (uint32_t j = 0; j < k; ++j) vxpxpfreexobj(xp, args[j]);
                x_argsDone(xp, args, argsOnStack);
                x_argsDone(xp, given, givenOnStack);
                x_evalError(xp, VXPERR_TYPE);
            }
            given[k] = o;
            break;
        }
        args[k] = o;
    }
    void *value = ns->func(f->uri, static_cast<uint32_t>(VxpsutTextBytes(xsl, f->uri)), f->name,
                           static_cast<uint32_t>(VxpsutTextBytes(xsl, f->name)), n, given);
    // A node set handed back as the result belongs to the caller now.
    for (uint32_t j = 0; j < n; ++j)
        if (args[j] != value) vxpxpfreexobj(xp, args[j]);
    x_argsDone(xp, args, argsOnStack);
    x_argsDone(xp, given, givenOnStack);
    *out = x_fromExtension(xp, rtype, value);
    return true;
}

}  // namespace

VezXPathObject *vxpevalfunction(VezXPathCtx *xp, VezXPathExpr *expr)
{
    VezXslCtx *xsl = xp->xsl;
    VezXPathFuncCall *f = expr->content->func;
    VezNode *node = xp->node;
    VezNodeSet *nodeset = xp->nodeset;
    uint32_t listkind = xp->listkind, position = xp->position, size = xp->size;
    VezNode *listparent = xp->listparent;
    // A prefixed name belongs to an extension namespace; the built-ins
    // have none, so a call no registration takes is unknown.
    if (f->uri) {
        VezXPathObject *r = nullptr;
        if (x_extension(xp, f, &r)) return r;
        x_evalError(xp, VXPERR_FUNCTION);
    }
    if (!f->funcid) {
        if (!xsl->ss->functionTable) VxpsutMakeFunHTable(xsl);
        f->funcid = VxpsutTableFind(xsl, xsl->ss->functionTable, f->name);
        if (!f->funcid) x_evalError(xp, VXPERR_FUNCTION);
    }
    VezXPathObject *argsOnStack[kArgsOnStack] = {};
    VezXPathObject **args = x_argsRoom(xp, argsOnStack, f->nargs);
    uint32_t n = 0;
    for (VezXPathArg *a = f->args; a && n < f->nargs; a = a->next) {
        args[n++] = vxpevalexprcont(xp, a->expr);
        xp->node = node;
        xp->nodeset = nodeset;
        xp->listkind = listkind;
        xp->listparent = listparent;
        xp->position = position;
        xp->size = size;
    }
    // Surplus arguments are dropped; the function takes the others over.
    uint32_t slots = x_slots(f->funcid);
    for (uint32_t i = slots; i < n; ++i) {
        vxpxpfreexobj(xp, args[i]);
        args[i] = nullptr;
    }
    VezXPathObject *r = x_builtin(xp, f->funcid, args, n < slots ? n : slots, node);
    for (uint32_t i = 0; i < n; ++i)
        if (args[i] && args[i] != r) vxpxpfreexobj(xp, args[i]);
    x_argsDone(xp, args, argsOnStack);
    xp->node = node;
    xp->nodeset = nodeset;
    xp->listkind = listkind;
    xp->listparent = listparent;
    xp->position = position;
    xp->size = size;
    return r;
}

// ---- Tree walk ------------------------------------------------------------------------------------

VezXPathObject *vxpevalexprcont(VezXPathCtx *xp, VezXPathExpr *expr)
{
    if (!expr) x_evalError(xp, VXPERR_INVALID);
    // Trees from the parser are bounded in height; others are held to
    // the same bound here, and a tree evaluated deep inside a run also
    // to the stack that is left.
    if (++xp->depth > VXP_MAX_DEPTH + 8 || VezStackLow()) x_evalError(xp, VXPERR_TOO_DEEP);
    VezXslCtx *xsl = xp->xsl;
    if (xsl) VxpsStep(xsl);
    VezNode *node = xp->node;
    VezNodeSet *nodeset = xp->nodeset;
    uint32_t listkind = xp->listkind, position = xp->position, size = xp->size;
    VezNode *listparent = xp->listparent;
    VezXPathObject *r = nullptr;
    switch (expr->kind) {
    case XPEXPR_NUMBER:
        r = x_num(xp, expr->content->number);
        break;
    case XPEXPR_LITERAL:
        r = vxpxpnewobj(xp, XPOBJ_STRING);
        r->value.string = vxpxpdup(xp, expr->content->literal);
        break;
    case XPEXPR_PATH:
        r = vxpxpnewobj(xp, XPOBJ_NODESET);
        r->value.nodeSet = vxplpeval(xp, expr->content->step, 0);
        break;
    case XPEXPR_FUNCTION:
        r = vxpevalfunction(xp, expr);
        break;
    case XPEXPR_VARIABLE: {
        VezXPathObject *v = vxpsSSGetVariable(xsl, expr->content->var->name);
        if (!v) x_evalError(xp, VXPERR_UNBOUND);
        r = vxpxpcopyxobj(xp, v);
        if (r->type == XPOBJ_FRAGMENT && xp->toplevel != 1) {
            VezNode *root = r->value.fragment ? r->value.fragment->node : nullptr;
            vxpxpfreexobj(xp, r);
            r = x_contextSet(xp, root);
        }
        break;
    }
    case XPEXPR_OPERATOR: {
        xp->toplevel = 0;
        uint32_t op = expr->content->op;
        if (op == XPOP_NEGATE) {
            if (!expr->left) x_evalError(xp, VXPERR_OPERAND);
            r = vxpxpnumber(xp, vxpevalexprcont(xp, expr->left));
            // IEEE negation: the negative of 0 is -0, so 1 div (- 0) is
            // negative infinity.
            r->value.number = -r->value.number;
            break;
        }
        if (op > XPOP_UNION) x_evalError(xp, VXPERR_OPERATOR);
        if (!expr->left || !expr->right) x_evalError(xp, VXPERR_OPERAND);
        VezXPathObject *l = vxpevalexprcont(xp, expr->left);
        if (op == XPOP_OR || op == XPOP_AND) {
            vxpxpboolean(xp, l);
            if ((op == XPOP_AND) != (l->value.boolean != 0)) {
                r = l;
                break;
            }
            r = vxpevallogop(xp, l, vxpevalexprcont(xp, expr->right), op);
            break;
        }
        VezXPathObject *rt = vxpevalexprcont(xp, expr->right);
        if (op <= XPOP_GE) r = vxpevalrelop(xp, l, rt, op);
        else if (op <= XPOP_MOD) r = vxpevalarithop(xp, l, rt, op);
        else r = vxpevalunion(xp, l, rt);
        break;
    }
    default:
        x_evalError(xp, VXPERR_OPERATOR);
    }
    xp->node = node;
    xp->nodeset = nodeset;
    xp->listkind = listkind;
    xp->listparent = listparent;
    xp->position = position;
    xp->size = size;
    xp->depth--;
    return r;
}

VezXPathObject *vxpevalexpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err)
{
    if (!xp || !xp->node) {
        if (err) *err = VXPERR_NO_CONTEXT;
        return nullptr;
    }
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = VxpsX(xsl);
    VezCtx *own = xsl->ownctx;
    const uint32_t before = own->err;
    own->err = 0;
    xsl->errnum = 0;
    // An error leaves the context as the caller gave it, not as the
    // innermost step had it (whose node lists are gone).
    VezNode *const node = xp->node, *const listparent = xp->listparent;
    VezNodeSet *const nodeset = xp->nodeset;
    const uint32_t listkind = xp->listkind, position = xp->position, size = xp->size;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    // Armed for every evaluation: a raise leaves the signal mask alone,
    // so the frame need not save it (a system call each time).
    if (PDEH_ARM_KEEPMASK(frame) == 0) {
        xp->toplevel = 1;
        xp->depth = 0;
        VezXPathObject *r = vxpevalexprcont(xp, expr);
        pdehptrf(&x->exc, &frame);
        own->err = before;
        return r;
    }
    pdehptrf(&x->exc, &frame);
    xp->node = node;
    xp->nodeset = nodeset;
    xp->listkind = listkind;
    xp->listparent = listparent;
    xp->position = position;
    xp->size = size;
    uint32_t n = own->err ? own->err : xsl->errnum ? xsl->errnum : x->lastError;
    if (!n) n = VEZERR_INTERNAL;
    if (err) {
        *err = n;
        return nullptr;
    }
    own->err = 0;
    VezErrXSL(xsl, xp->node, xp->ssnode, n);
}
