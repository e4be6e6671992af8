// XSLT match patterns and the name tests of xsl:strip-space and
// xsl:preserve-space.  A pattern is compiled by the XPath parser as one
// expression and split at its top-level unions (so a "|" inside a
// predicate or a literal stays where it is) into a NULL-terminated array
// of alternatives, each a location path of child and attribute steps or
// an id() or key() call.  A node is tested from the last step back
// towards the root.
#include <cmath>

#include "vekxsltint.h"

const VezMemType vxps_mt_wildcard = {"vxps_mt_wildcard", sizeof(VxpsWildcardRec)};

namespace {

const VezMemType kAltArray = {"vxps_mt_pattern", sizeof(VezXPathExpr *)};

// Alternatives of a union tree, left to right; the union nodes go.
uint32_t x_countAlts(const VezXPathExpr *e)
{
    if (e->kind == XPEXPR_OPERATOR && e->content->op == XPOP_UNION) return x_countAlts(e->left) + x_countAlts(e->right);
    return 1;
}

void x_collect(VezXPathCtx *xp, VezXPathExpr *e, VezXPathExpr **out, uint32_t *at)
{
    if (e->kind == XPEXPR_OPERATOR && e->content->op == XPOP_UNION) {
        x_collect(xp, e->left, out, at);
        x_collect(xp, e->right, out, at);
        e->left = e->right = nullptr;
        vxpparsefreeexpr(xp, e);
        return;
    }
    out[(*at)++] = e;
}

// XSLT 1.0 patterns: paths of child and attribute steps (with "/" and
// "//" between them) that may start with id() or key(), or "/" alone.
bool x_validAlt(VezXPathCtx *xp, const VezXPathExpr *e)
{
    VezXslCtx *xsl = xp->xsl;
    if (e->kind == XPEXPR_FUNCTION) {
        const void *name = e->content->func->name;
        return !e->content->func->uri && name &&
               (VxpsutTextEq(xsl, name, VxpsutKw(xsl, VXPS_KW_FN_ID)) ||
                VxpsutTextEq(xsl, name, VxpsutKw(xsl, VXPS_KW_FN_KEY)));
    }
    if (e->kind != XPEXPR_PATH) return false;
    for (const VezXPathStep *s = e->content->step; s; s = s->next) {
        switch (s->axis) {
        case XPAXIS_DEFAULT:
        case XPAXIS_CHILD:
        case XPAXIS_ATTRIBUTE:
        case XPAXIS_ROOT:
            break;
        case XPAXIS_FILTER: {
            if (s != e->content->step || s->predicates->next) return false;
            const VezXPathExpr *head = s->predicates->expr;
            if (head->kind != XPEXPR_FUNCTION || !x_validAlt(xp, head)) return false;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

VezNode *x_parent(VezXPathCtx *xp, VezNode *n)
{
    XmlCtx *x = xp->xsl->srcctx->xctx;
    return n ? XmlDomTable(x)->GetXSLParentNode(x, n) : nullptr;
}

uint32_t x_type(VezXPathCtx *xp, VezNode *n)
{
    XmlCtx *x = xp->xsl->srcctx->xctx;
    return XmlDomTable(x)->GetNodeType(x, n);
}

bool x_inSet(const VezNodeSet *set, const VezNode *n)
{
    for (const VezNodeSetElem *e = set ? set->first : nullptr; e; e = e->next)
        if (e->node == n) return true;
    return false;
}

// The node set of an id() or key() call on the node.
VezXPathObject *x_call(VezXPathCtx *xp, VezXPathExpr *call, VezNode *n)
{
    VezNode *saved = xp->node;
    xp->node = n;
    VezXPathObject *v = vxpevalexprcont(xp, call);
    xp->node = saved;
    if (v->type != XPOBJ_NODESET) {
        vxpxpfreexobj(xp, v);
        vxpxpraise(xp, VXPERR_TYPE, VXPS_KW_EXC_EVAL);
    }
    return v;
}

// One step against a node: the node test with the step's principal node
// type (a child step never matches an attribute, an attribute step
// nothing else), then the predicates, evaluated as the step from the
// node's parent so that positions count among its siblings.
bool x_step(VezXPathCtx *xp, VezXPathStep *s, VezNode *n)
{
    if (!n) return false;
    if (s->axis == XPAXIS_FILTER) {
        VezXPathObject *v = x_call(xp, s->predicates->expr, n);
        bool in = x_inSet(v->value.nodeSet, n);
        vxpxpfreexobj(xp, v);
        return in;
    }
    uint32_t t = x_type(xp, n);
    if (s->axis == XPAXIS_ATTRIBUTE) {
        if (t != VEZ_ATTRIBUTE) return false;
    } else if (t != VEZ_ELEMENT && t != VEZ_TEXT && t != VEZ_CDATA && t != VEZ_PI && t != VEZ_COMMENT) {
        return false;
    }
    if (!vxplppaxnodetest(xp, s, n)) return false;
    VezNode *p = x_parent(xp, n);
    if (!p) return false;
    if (!s->predicates) return true;
    VezNode *savedNode = xp->node;
    VezNodeSet *savedSet = xp->nodeset;
    uint32_t savedKind = xp->listkind, savedPos = xp->position, savedSize = xp->size;
    uint32_t sep = s->sep;
    s->sep = XPSEP_SLASH;
    xp->node = p;
    VezNodeSet *out = vxplpstepeval(xp, s, vxpxpnewndset(xp));
    s->sep = sep;
    bool in = x_inSet(out, n);
    vxpxpdelndset(xp, out);
    VezMemFree(xp->mem, out);
    xp->node = savedNode;
    xp->nodeset = savedSet;
    xp->listkind = savedKind;
    xp->position = savedPos;
    xp->size = savedSize;
    return in;
}

bool x_isRoot(VezXPathCtx *xp, VezNode *n)
{
    uint32_t t = x_type(xp, n);
    return (t == VEZ_DOCUMENT || t == VEZ_FRAGMENT) && !x_parent(xp, n);
}

// The steps up to s match the node n (s itself included).
bool x_back(VezXPathCtx *xp, VezXPathStep *s, VezNode *n)
{
    if (!x_step(xp, s, n)) return false;
    VezNode *p = x_parent(xp, n);
    if (!s->prev) {
        if (s->sep == XPSEP_SLASH) return p && x_isRoot(xp, p);
        if (s->sep == XPSEP_DSLASH) {
            while (p && x_parent(xp, p)) p = x_parent(xp, p);
            return p && x_isRoot(xp, p);
        }
        return true;
    }
    if (s->sep == XPSEP_SLASH) return x_back(xp, s->prev, p);
    for (; p; p = x_parent(xp, p))
        if (x_back(xp, s->prev, p)) return true;
    return false;
}

bool x_matchAlt(VezXPathCtx *xp, VezXPathExpr *alt, VezNode *n)
{
    if (alt->kind == XPEXPR_FUNCTION) {
        VezXPathObject *v = x_call(xp, alt, n);
        bool in = x_inSet(v->value.nodeSet, n);
        vxpxpfreexobj(xp, v);
        return in;
    }
    VezXPathStep *first = alt->content->step;
    if (!first) return true;
    if (first->axis == XPAXIS_ROOT) return x_isRoot(xp, n);
    VezXPathStep *last = first;
    while (last->next) last = last->next;
    return x_back(xp, last, n);
}

// A variable reference anywhere in an expression: in a step's predicate,
// an argument of id() or key(), or an operand.
bool x_hasVariable(const VezXPathExpr *e)
{
    if (!e || VezStackLow()) return false;
    switch (e->kind) {
    case XPEXPR_VARIABLE: return true;
    case XPEXPR_PATH:
        for (const VezXPathStep *s = e->content->step; s; s = s->next)
            for (const VezXPathPredicate *p = s->predicates; p; p = p->next)
                if (x_hasVariable(p->expr)) return true;
        return false;
    case XPEXPR_FUNCTION:
        for (const VezXPathArg *a = e->content->func->args; a; a = a->next)
            if (x_hasVariable(a->expr)) return true;
        return false;
    case XPEXPR_OPERATOR: return x_hasVariable(e->left) || x_hasVariable(e->right);
    default: return false;
    }
}

}  // namespace

VezXPathExpr **vxppatternparse(VezXPathCtx *xp, const void *text, uint32_t *err)
{
    if (!xp || !text) return nullptr;
    VezXslCtx *xsl = xp->xsl;
    uint32_t e = 0;
    const void *at = text;
    VezXPathExpr *tree = vxpparseexpr(xp, &at, err ? &e : nullptr);
    if (!tree) {
        if (err) *err = e;
        return nullptr;
    }
    uint32_t n = x_countAlts(tree);
    VezXPathExpr **alts = static_cast<VezXPathExpr **>(VezMemAlloc(xp->mem, &kAltArray, n + 1, 1));
    uint32_t k = 0;
    x_collect(xp, tree, alts, &k);
    for (uint32_t i = 0; i < k; ++i) {
        if (x_validAlt(xp, alts[i])) continue;
        for (uint32_t j = 0; j < k; ++j) vxpparsefreeexpr(xp, alts[j]);
        VezMemFree(xp->mem, alts);
        if (err) {
            *err = VXPERR_SYNTAX;
            return nullptr;
        }
        VezErrXSL(xsl, xp->node, xp->ssnode, VXPERR_SYNTAX);
    }
    return alts;
}

uint32_t vxppatternhasvariable(VezXPathExpr *const *pattern)
{
    for (VezXPathExpr *const *a = pattern; a && *a; ++a)
        if (x_hasVariable(*a)) return 1;
    return 0;
}

uint32_t vxppatterndeterminepriority(VezXPathExpr *alt, double *priority)
{
    if (alt->kind != XPEXPR_PATH) {
        *priority = 0.5;
        return 1;
    }
    VezXPathStep *s = alt->content->step;
    if (!s || s->next || s->predicates || s->sep != XPSEP_NONE || s->axis == XPAXIS_FILTER) {
        // "/" alone is a root test of priority 0.5 as well.
        *priority = 0.5;
        return 1;
    }
    double p;
    switch (s->test) {
    case XPTEST_NAME:
    case XPTEST_PI_LITERAL: p = 0; break;
    case XPTEST_ANY: p = s->uri ? -0.25 : -0.5; break;
    default: p = -0.5; break;
    }
    if (p == 0 || std::isnan(*priority) || p > *priority) *priority = p;
    return 0;
}

uint32_t vxppatternmatch(VezXPathCtx *xp, VezXPathExpr **pattern, uint32_t wantPriority, double *priority,
                         uint32_t *err)
{
    if (!xp || !xp->node || !pattern) return 0;
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = VxpsX(xsl);
    VezNode *n = xp->node;
    volatile uint32_t matched = 0;
    volatile double best = -2;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    // Armed for every match: a raise leaves the signal mask alone.
    if (PDEH_ARM_KEEPMASK(frame) == 0) {
        for (VezXPathExpr **a = pattern; *a; ++a) {
            xp->node = n;
            if (!x_matchAlt(xp, *a, n)) continue;
            matched = 1;
            if (!wantPriority) break;
            double p = best;
            if (vxppatterndeterminepriority(*a, &p)) {
                best = 0.5;
                break;
            }
            best = p;
        }
        xp->node = n;
        pdehptrf(&x->exc, &frame);
        if (wantPriority && priority) *priority = best;
        return matched;
    }
    pdehptrf(&x->exc, &frame);
    xp->node = n;
    uint32_t num = xsl->ownctx->err ? xsl->ownctx->err : x->lastError ? x->lastError : VEZERR_INTERNAL;
    if (err) {
        *err = num;
        return 0;
    }
    xsl->ownctx->err = 0;
    VezErrXSL(xsl, n, xp->ssnode, num);
}

VxpsWildcardRec *vxpsWCCreate(VezXslCtx *xsl, const void *text, VezNode *ssnode)
{
    VezXPathCtx xp;
    VxpsutInitXPathCtx(xsl, &xp, ssnode, 0);
    VezXPathExpr **pat = vxppatternparse(&xp, text, nullptr);
    if (!pat) {
        xsl->errnum = 1;
        return nullptr;
    }
    VxpsWildcardRec *wc = static_cast<VxpsWildcardRec *>(VezMemAlloc(xsl->ownctx->mem, &vxps_mt_wildcard, 1, 1));
    wc->pattern = pat;
    // A name test is a QName (0), prefix:* (-0.25) or * (-0.5).
    double p = -2;
    wc->priority = pat[0] && !pat[1] && !vxppatterndeterminepriority(pat[0], &p) ? p : 0.5;
    return wc;
}

uint32_t vxpsWCMatch(VezXslCtx *, VxpsWildcardRec *wc, VezXPathCtx *xp, double best)
{
    if (!wc) return 0;
    if (!(wc->priority > best) && !std::isnan(wc->priority) && !std::isnan(best)) return 0;
    return vxppatternmatch(xp, wc->pattern, 0, nullptr, nullptr);
}
