// The XPath parser: recursive descent over the tokenizer's tokens, one
// function per grammar level, building the expression tree with the
// abbreviations expanded and literals and numbers in their final form.
// Every level passes up the height of the tree it made; nesting and
// height are bounded (VXP_MAX_DEPTH), so that the parser, the evaluator
// and the release of a tree never recurse without limit.
#include "vekxpathint.h"

namespace {

typedef VezXPathExpr *(*LevelF)(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);

[[noreturn]] void x_synError(VezXPathCtx *xp, uint32_t err) { vxpxpraise(xp, err, VXPS_KW_EXC_SYN); }

void x_height(VezXPathCtx *xp, uint32_t h)
{
    if (xp->depth + h > VXP_MAX_DEPTH) x_synError(xp, VXPERR_TOO_DEEP);
}

void x_peek(VezXPathCtx *xp, VezXPathCursor *cur, VezXPathToken *tok)
{
    VezXPathCursor save = *cur;
    vxpgettoken(xp, cur, tok);
    *cur = save;
}

VezXPathExpr *x_node(VezXPathCtx *xp, uint32_t kind, VezXPathExpr *left, VezXPathExpr *right)
{
    VezXPathExpr *e = static_cast<VezXPathExpr *>(VezMemAlloc(xp->mem, &vxps_mt_exprnode, 1, 1));
    e->content = static_cast<VezXPathContent *>(VezMemAlloc(xp->mem, &vxps_mt_exprnodecont, 1, 1));
    e->kind = kind;
    e->left = left;
    e->right = right;
    return e;
}

VezXPathExpr *x_opNode(VezXPathCtx *xp, uint32_t op, VezXPathExpr *left, VezXPathExpr *right)
{
    VezXPathExpr *e = x_node(xp, XPEXPR_OPERATOR, left, right);
    e->content->op = op;
    return e;
}

VezXPathExpr *vxpparseorexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparseunryexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparseunionexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparsepathexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparsefilterexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparseprimaryexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathExpr *vxpparsefunction(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);
VezXPathStep *vxpparselocpathexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h);

// The operator a token makes at a binary level, or none (-1).
int32_t x_levelOp(uint32_t level, const VezXPathToken *t)
{
    static const struct { uint32_t level, kind, op; } ops[] = {
        {1, XPTOK_OR, XPOP_OR},      {2, XPTOK_AND, XPOP_AND},         {3, XPTOK_EQ, XPOP_EQ},
        {3, XPTOK_NE, XPOP_NE},      {4, XPTOK_LT, XPOP_LT},           {4, XPTOK_GT, XPOP_GT},
        {4, XPTOK_LE, XPOP_LE},      {4, XPTOK_GE, XPOP_GE},           {5, XPTOK_PLUS, XPOP_PLUS},
        {5, XPTOK_MINUS, XPOP_MINUS}, {6, XPTOK_MULTIPLY, XPOP_MULTIPLY}, {6, XPTOK_DIV, XPOP_DIV},
        {6, XPTOK_MOD, XPOP_MOD},    {8, XPTOK_UNION, XPOP_UNION},
    };
    for (const auto &o : ops)
        if (o.level == level && o.kind == t->kind) return static_cast<int32_t>(o.op);
    return -1;
}

// A left-associative binary level over the operands of the next level.
VezXPathExpr *x_binary(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t level, LevelF operand, uint32_t *h)
{
    uint32_t hl = 0, hr = 0;
    VezXPathExpr *l = operand(xp, cur, &hl);
    for (;;) {
        VezXPathToken t;
        x_peek(xp, cur, &t);
        int32_t op = x_levelOp(level, &t);
        if (op < 0) break;
        vxpgettoken(xp, cur, &t);
        VezXPathExpr *r = operand(xp, cur, &hr);
        l = x_opNode(xp, static_cast<uint32_t>(op), l, r);
        hl = 1 + (hl > hr ? hl : hr);
        x_height(xp, hl);
    }
    *h = hl;
    return l;
}

VezXPathExpr *vxpparsemultexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 6, vxpparseunryexpr, h);
}
VezXPathExpr *vxpparseaddexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 5, vxpparsemultexpr, h);
}
VezXPathExpr *vxpparserelexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 4, vxpparseaddexpr, h);
}
VezXPathExpr *vxpparseeqexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 3, vxpparserelexpr, h);
}
VezXPathExpr *vxpparseandexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 2, vxpparseeqexpr, h);
}

// Every nested expression (parentheses, predicates, arguments) enters
// here: the nesting is counted and bounded, by the count and by the
// stack the parse runs on.
VezXPathExpr *vxpparseorexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    if (++xp->depth > VXP_MAX_DEPTH || VezStackLow()) x_synError(xp, VXPERR_TOO_DEEP);
    VezXPathExpr *e = x_binary(xp, cur, 1, vxpparseandexpr, h);
    xp->depth--;
    return e;
}

VezXPathExpr *vxpparseunionexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    return x_binary(xp, cur, 8, vxpparsepathexpr, h);
}

VezXPathExpr *vxpparseunryexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    uint32_t minus = 0;
    for (;;) {
        VezXPathToken t;
        x_peek(xp, cur, &t);
        if (t.kind != XPTOK_MINUS) break;
        vxpgettoken(xp, cur, &t);
        minus++;
    }
    VezXPathExpr *e = vxpparseunionexpr(xp, cur, h);
    if (minus & 1) {
        e = x_opNode(xp, XPOP_NEGATE, e, nullptr);
        *h += 1;
        x_height(xp, *h);
    }
    return e;
}

VezXPathExpr *vxpparsepathexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    VezXPathToken t;
    x_peek(xp, cur, &t);
    if (t.tclass != XPTC_PATH) return vxpparsefilterexpr(xp, cur, h);
    VezXPathStep *first = vxpparselocpathexpr(xp, cur, h);
    VezXPathExpr *e = x_node(xp, XPEXPR_PATH, nullptr, nullptr);
    e->content->step = first;
    *h += 1;
    x_height(xp, *h);
    return e;
}

VezXPathPredicate *x_predicate(VezXPathCtx *xp, VezXPathExpr *expr)
{
    VezXPathPredicate *p = static_cast<VezXPathPredicate *>(VezMemAlloc(xp->mem, &vxps_mt_predicate, 1, 1));
    p->expr = expr;
    return p;
}

// "[" was read: the predicate's expression and its "]".
VezXPathPredicate *x_bracket(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    uint32_t hp = 0;
    VezXPathExpr *e = vxpparseorexpr(xp, cur, &hp);
    VezXPathToken t;
    vxpgettoken(xp, cur, &t);
    if (t.kind != XPTOK_RBRACKET) x_synError(xp, VXPERR_BRACKET);
    if (hp > *h) *h = hp;
    return x_predicate(xp, e);
}

VezXPathExpr *vxpparsefilterexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    uint32_t hp = 0;
    VezXPathExpr *prim = vxpparseprimaryexpr(xp, cur, &hp);
    VezXPathToken t;
    x_peek(xp, cur, &t);
    if (t.kind != XPTOK_LBRACKET && t.kind != XPTOK_SLASH && t.kind != XPTOK_DSLASH) {
        *h = hp;
        return prim;
    }
    VezXPathStep *s = static_cast<VezXPathStep *>(VezMemAlloc(xp->mem, &vxps_mt_locpath, 1, 0));
    s->axis = XPAXIS_FILTER;
    s->test = 0;
    s->name = s->uri = nullptr;
    s->sep = XPSEP_NONE;
    s->prev = s->next = nullptr;
    s->flag = s->spare = 0;
    s->predicates = x_predicate(xp, prim);
    VezXPathPredicate *last = s->predicates;
    VezXPathExpr *e = x_node(xp, XPEXPR_PATH, nullptr, nullptr);
    e->content->step = s;
    while (t.kind == XPTOK_LBRACKET) {
        vxpgettoken(xp, cur, &t);
        last->next = x_bracket(xp, cur, &hp);
        last = last->next;
        x_peek(xp, cur, &t);
    }
    if (t.kind == XPTOK_SLASH || t.kind == XPTOK_DSLASH) {
        uint32_t hs = 0;
        VezXPathStep *rest = vxpparselocpathexpr(xp, cur, &hs);
        s->next = rest;
        rest->prev = s;
        if (hs > hp) hp = hs;
    }
    *h = hp + 1;
    x_height(xp, *h);
    return e;
}

// Tokens after which a lone "/" ends: the end, a closing bracket or
// parenthesis, a comma, and any operator.
bool x_endsRoot(const VezXPathToken *t)
{
    switch (t->kind) {
    case XPTOK_END:
    case XPTOK_RPAREN:
    case XPTOK_COMMA:
    case XPTOK_RBRACKET:
    case XPTOK_UNION:
        return true;
    default:
        return t->tclass == XPTC_EQUALITY || t->tclass == XPTC_RELATIONAL || t->tclass == XPTC_ADDITIVE ||
               t->tclass == XPTC_MULTIPLICATIVE || t->tclass == XPTC_LOGICAL;
    }
}

VezXPathStep *vxpparselocpathexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    VezXslCtx *xsl = xp->xsl;
    VezXPathStep *first = nullptr, *prev = nullptr;
    VezXPathToken t;
    VezXPathCursor before = *cur;
    vxpgettoken(xp, cur, &t);
    uint32_t hp = 0;
    for (;;) {
        VezXPathStep *s = static_cast<VezXPathStep *>(VezMemAlloc(xp->mem, &vxps_mt_locpath, 1, 1));
        if (!first) first = s;
        if (t.kind == XPTOK_SLASH || t.kind == XPTOK_DSLASH) {
            s->sep = t.kind == XPTOK_SLASH ? XPSEP_SLASH : XPSEP_DSLASH;
            before = *cur;
            vxpgettoken(xp, cur, &t);
        } else if (prev) {
            x_synError(xp, VXPERR_SYNTAX);
        } else {
            s->sep = XPSEP_NONE;
        }
        bool abbreviated = false, axisRead = true;
        switch (t.kind) {
        case XPTOK_AXIS: s->axis = vxpgetaxis(xp, t.value); break;
        case XPTOK_DOT: s->axis = XPAXIS_SELF; abbreviated = true; break;
        case XPTOK_DOTDOT: s->axis = XPAXIS_PARENT; abbreviated = true; break;
        case XPTOK_AT: s->axis = XPAXIS_ATTRIBUTE; break;
        default: axisRead = false; break;
        }
        if (axisRead) {
            before = *cur;
            vxpgettoken(xp, cur, &t);
        } else if (s == first && s->sep != XPSEP_NONE && x_endsRoot(&t)) {
            // A lone "/": the root of the context node's tree.
            if (s->sep != XPSEP_SLASH) x_synError(xp, VXPERR_SYNTAX);
            s->axis = XPAXIS_ROOT;
            s->test = XPTEST_NODE;
            *cur = before;
            *h = hp;
            return first;
        } else {
            s->axis = XPAXIS_DEFAULT;
        }
        switch (t.kind) {
        case XPTOK_NAMETEST:
            s->test = XPTEST_NAME;
            s->name = t.value;
            s->uri = t.uri;
            break;
        case XPTOK_WILDCARD:
            s->test = XPTEST_ANY;
            s->uri = t.uri;
            break;
        case XPTOK_ANYNS:
            s->test = XPTEST_ANYNS_NAME;
            s->name = t.value;
            break;
        case XPTOK_NODETYPE: {
            VezXPathToken k;
            if (VxpsutTextEq(xsl, t.value, VxpsutKw(xsl, VXPS_KW_PI))) {
                vxpgettoken(xp, cur, &k);
                if (k.kind == XPTOK_RPAREN) {
                    s->test = XPTEST_PI;
                    break;
                }
                if (k.kind != XPTOK_LITERAL) x_synError(xp, VXPERR_SYNTAX);
                s->test = XPTEST_PI_LITERAL;
                s->name = k.value;
            } else if (VxpsutTextEq(xsl, t.value, VxpsutKw(xsl, VXPS_KW_COMMENT))) {
                s->test = XPTEST_COMMENT;
            } else if (VxpsutTextEq(xsl, t.value, VxpsutKw(xsl, VXPS_KW_TEXT))) {
                s->test = XPTEST_TEXT;
            } else if (VxpsutTextEq(xsl, t.value, VxpsutKw(xsl, VXPS_KW_NODE))) {
                s->test = XPTEST_NODE;
            } else {
                x_synError(xp, VXPERR_INVALID);
            }
            vxpgettoken(xp, cur, &k);
            if (k.kind != XPTOK_RPAREN) x_synError(xp, VXPERR_PAREN);
            break;
        }
        default:
            if (!abbreviated) x_synError(xp, VXPERR_SYNTAX);
            s->test = XPTEST_NODE;
            break;
        }
        if (t.kind == XPTOK_NAMETEST || t.kind == XPTOK_WILDCARD || t.kind == XPTOK_ANYNS ||
            t.kind == XPTOK_NODETYPE) {
            before = *cur;
            vxpgettoken(xp, cur, &t);
        }
        VezXPathPredicate *last = nullptr;
        while (t.kind == XPTOK_LBRACKET) {
            VezXPathPredicate *p = x_bracket(xp, cur, &hp);
            if (last) last->next = p;
            else s->predicates = p;
            last = p;
            before = *cur;
            vxpgettoken(xp, cur, &t);
        }
        s->prev = prev;
        if (prev) prev->next = s;
        prev = s;
        if (t.tclass != XPTC_PATH || t.kind == XPTOK_RBRACKET) {
            *cur = before;
            *h = hp;
            return first;
        }
    }
}

VezXPathExpr *vxpparseprimaryexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    VezXslCtx *xsl = xp->xsl;
    VezXPathCursor before = *cur;
    VezXPathToken t;
    vxpgettoken(xp, cur, &t);
    *h = 1;
    switch (t.kind) {
    case XPTOK_LPAREN: {
        VezXPathExpr *e = vxpparseorexpr(xp, cur, h);
        vxpgettoken(xp, cur, &t);
        if (t.kind != XPTOK_RPAREN) x_synError(xp, VXPERR_PAREN);
        return e;
    }
    case XPTOK_LITERAL: {
        VezXPathExpr *e = x_node(xp, XPEXPR_LITERAL, nullptr, nullptr);
        e->content->literal = t.value;
        return e;
    }
    case XPTOK_NUMBER: {
        VezXPathExpr *e = x_node(xp, XPEXPR_NUMBER, nullptr, nullptr);
        e->content->number = VxpsutConvertStrToNum(xsl, t.value);
        VezMemFree(xp->mem, t.value);
        return e;
    }
    case XPTOK_VARIABLE: {
        VezXPathExpr *e = x_node(xp, XPEXPR_VARIABLE, nullptr, nullptr);
        VezXPathVarRef *v = static_cast<VezXPathVarRef *>(VezMemAlloc(xp->mem, &vxps_mt_varref, 1, 1));
        if (t.uri) {
            // Variables are looked up by the prefix's URI, ":" and the
            // local name.
            uint8_t colon[8];
            size_t k = 0;
            if (VxpsU16(xsl)) {
                uint16_t u = static_cast<uint16_t>(VxpsutCh(xsl, VXPS_CH_COLON));
                memcpy(colon, &u, 2);
                k = 2;
            } else {
                void *c = VxpsutAsciiText(xsl, xp->mem, ":", 1);
                k = VxpsutTextBytes(xsl, c);
                memcpy(colon, c, k);
                VezMemFree(xp->mem, c);
            }
            size_t lu = VxpsutTextBytes(xsl, t.uri), ll = VxpsutTextBytes(xsl, t.value);
            uint8_t *n = static_cast<uint8_t *>(VezMemAlloc(xp->mem, &vez_mt_char, lu + k + ll + 2, 0));
            memcpy(n, t.uri, lu);
            memcpy(n + lu, colon, k);
            memcpy(n + lu + k, t.value, ll);
            n[lu + k + ll] = n[lu + k + ll + 1] = 0;
            v->name = n;
            VezMemFree(xp->mem, t.uri);
            VezMemFree(xp->mem, t.value);
        } else {
            v->name = t.value;
        }
        e->content->var = v;
        return e;
    }
    case XPTOK_FUNCTION:
        *cur = before;
        return vxpparsefunction(xp, cur, h);
    default:
        x_synError(xp, VXPERR_SYNTAX);
    }
}

VezXPathExpr *vxpparsefunction(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *h)
{
    VezXPathExpr *e = x_node(xp, XPEXPR_FUNCTION, nullptr, nullptr);
    VezXPathFuncCall *f = static_cast<VezXPathFuncCall *>(VezMemAlloc(xp->mem, &vxps_mt_func, 1, 1));
    e->content->func = f;
    VezXPathToken t;
    vxpgettoken(xp, cur, &t);
    f->name = t.value;
    f->uri = t.uri;
    f->funcid = 0;
    *h = 1;
    x_peek(xp, cur, &t);
    if (t.kind == XPTOK_RPAREN) {
        vxpgettoken(xp, cur, &t);
        return e;
    }
    VezXPathArg *last = nullptr;
    uint32_t ha = 0;
    for (;;) {
        VezXPathArg *a = static_cast<VezXPathArg *>(VezMemAlloc(xp->mem, &vxps_mt_arglist, 1, 1));
        if (last) last->next = a;
        else f->args = a;
        last = a;
        f->nargs++;
        a->expr = vxpparseorexpr(xp, cur, &ha);
        if (ha + 1 > *h) *h = ha + 1;
        // Arguments are separated by commas, as XPath's grammar has it.
        vxpgettoken(xp, cur, &t);
        if (t.kind == XPTOK_RPAREN) break;
        if (t.kind == XPTOK_END) x_synError(xp, VXPERR_PAREN);
        if (t.kind != XPTOK_COMMA) x_synError(xp, VXPERR_SYNTAX);
    }
    x_height(xp, *h);
    return e;
}

// The whole text must be one expression: only its real end may follow
// ("}" ends a prefix parse, not a whole expression).
void checkForEOF(VezXPathCtx *xp, VezXPathCursor *cur)
{
    VezXPathCursor k = *cur;
    VezXPathToken t;
    vxpgettoken(xp, &k, &t);
    if (t.kind != XPTOK_END || VxpsutCurChar(xp->xsl, &k) != 0) x_synError(xp, VXPERR_SYNTAX);
}

VezXPathExpr *vxpparsesubexpr(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *err, int requireEnd)
{
    if (!xp) return nullptr;
    VezXslCtx *xsl = xp->xsl;
    XmlCtx *x = VxpsX(xsl);
    VezCtx *own = xsl->ownctx;
    const uint32_t before = own->err;
    own->err = 0;
    xsl->errnum = 0;
    VezXPathExpr *volatile tree = nullptr;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    // Every expression of a stylesheet parses here, an attribute value
    // template with an error at every instantiation; a raise leaves the
    // signal mask alone.
    if (PDEH_ARM_KEEPMASK(frame) == 0) {
        xp->lasttoken.tclass = XPTC_NONE;
        xp->lastpos = nullptr;
        xp->depth = 0;
        uint32_t h = 0;
        tree = vxpparseorexpr(xp, cur, &h);
        if (requireEnd) checkForEOF(xp, cur);
        pdehptrf(&x->exc, &frame);
        own->err = before;
        return tree;
    }
    pdehptrf(&x->exc, &frame);
    uint32_t n = own->err ? own->err : xsl->errnum ? xsl->errnum : x->lastError;
    if (!n) n = VEZERR_INTERNAL;
    if (err) {
        *err = n;
        return nullptr;
    }
    own->err = 0;
    VezErrXSL(xsl, xp->node, xp->ssnode, n);
}

}  // namespace

VezXPathExpr *vxpparseexpr(VezXPathCtx *xp, const void **text, uint32_t *err)
{
    if (!xp || !text || !*text) return nullptr;
    VezXPathCursor cur;
    VxpsutCurOpen(xp->xsl, &cur, *text);
    VezXPathExpr *e = vxpparsesubexpr(xp, &cur, err, 1);
    *text = VxpsutCurPos(xp->xsl, &cur);
    return e;
}

VezXPathExpr *vxpparseexprcont(VezXPathCtx *xp, VezXPathCursor *cur, uint32_t *err)
{
    return vxpparsesubexpr(xp, cur, err, 0);
}

void vxpparsefreeexpr(VezXPathCtx *xp, VezXPathExpr *expr)
{
    if (!expr) return;
    VezMemCtx *m = xp->mem;
    VezXPathContent *c = expr->content;
    if (c) {
        switch (expr->kind) {
        case XPEXPR_PATH:
            for (VezXPathStep *s = c->step; s;) {
                VezXPathStep *next = s->next;
                for (VezXPathPredicate *p = s->predicates; p;) {
                    VezXPathPredicate *pn = p->next;
                    vxpparsefreeexpr(xp, p->expr);
                    VezMemFree(m, p);
                    p = pn;
                }
                if (s->name) VezMemFree(m, s->name);
                if (s->uri) VezMemFree(m, s->uri);
                VezMemFree(m, s);
                s = next;
            }
            break;
        case XPEXPR_FUNCTION:
            if (VezXPathFuncCall *f = c->func) {
                if (f->name) VezMemFree(m, f->name);
                if (f->uri) VezMemFree(m, f->uri);
                for (VezXPathArg *a = f->args; a;) {
                    VezXPathArg *an = a->next;
                    vxpparsefreeexpr(xp, a->expr);
                    VezMemFree(m, a);
                    a = an;
                }
                VezMemFree(m, f);
            }
            break;
        case XPEXPR_VARIABLE:
            if (c->var) {
                if (c->var->name) VezMemFree(m, c->var->name);
                VezMemFree(m, c->var);
            }
            break;
        case XPEXPR_LITERAL:
            if (c->literal) VezMemFree(m, c->literal);
            break;
        default:
            break;
        }
        VezMemFree(m, c);
    }
    vxpparsefreeexpr(xp, expr->left);
    vxpparsefreeexpr(xp, expr->right);
    VezMemFree(m, expr);
}
