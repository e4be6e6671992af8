// The XPath tokenizer: tokens of expression text in the data encoding,
// with the lexical rules of XPath 1.0 (when "*" multiplies and when a
// name is an operator), axis and node-type names, literals, numbers,
// variable references and prefixes resolved through the DOM; a
// one-token cache in the XPath context lets the parser peek for free.
#include "vekxpathint.h"

namespace {

// Delimiters are compared through x_ch, which gives the character's code in the data encoding, so
// a C character constant must not stand in for it.
inline uint32_t x_ch(VezXPathCtx *xp, VxpsCh slot) { return VxpsutCh(xp->xsl, slot); }
inline uint32_t x_cur(VezXPathCtx *xp, const VezXPathCursor *c) { return VxpsutCurChar(xp->xsl, c); }
inline void x_next(VezXPathCtx *xp, VezXPathCursor *c) { VxpsutCurNext(xp->xsl, c); }

// Does not return, and callers depend on that: they use the name or URI they have just tested
// without a further check.
[[noreturn]] void x_lexError(VezXPathCtx *xp, uint32_t err) { vxpxpraise(xp, err, VXPS_KW_EXC_LEX); }

void x_skipSpace(VezXPathCtx *xp, VezXPathCursor *c)
{
    while (VxpsutIsSpace(xp->xsl, x_cur(xp, c))) x_next(xp, c);
}

// The text between two positions of one cursor, as a new text.
void *x_range(VezXPathCtx *xp, const uint8_t *from, const uint8_t *to)
{
    // Cursor positions are byte pointers, so the difference is a length in bytes, not characters.
    // Equal positions give an empty text, as for the literal ''.
    return VxpsutTextCopy(xp->xsl, xp->mem, from, static_cast<size_t>(to - from));
}

// Writes all four fields, so a token structure used again keeps no value or uri pointer from the
// token before it.
void x_set(VezXPathToken *t, uint32_t tclass, uint32_t kind, void *value = nullptr, void *uri = nullptr)
{
    t->tclass = tclass;
    t->kind = kind;
    t->value = value;
    t->uri = uri;
}

// The single-character tokens.
struct OneChar { VxpsCh ch; uint32_t tclass, kind; };
// The class matters as much as the kind. "=", "+" and "-" are settled by class in
// x_operatorContext, while "[", ",", "(", "@" and "|" share a class with tokens that can end an
// operand, so they have to be listed there by kind.
const OneChar kOne[] = {
    {VXPS_CH_COMMA, XPTC_OTHER, XPTOK_COMMA},      {VXPS_CH_LBRACKET, XPTC_PATH, XPTOK_LBRACKET},
    {VXPS_CH_RBRACKET, XPTC_PATH, XPTOK_RBRACKET}, {VXPS_CH_EQ, XPTC_EQUALITY, XPTOK_EQ},
    {VXPS_CH_PLUS, XPTC_ADDITIVE, XPTOK_PLUS},     {VXPS_CH_MINUS, XPTC_ADDITIVE, XPTOK_MINUS},
    {VXPS_CH_AT, XPTC_PATH, XPTOK_AT},             {VXPS_CH_BAR, XPTC_OTHER, XPTOK_UNION},
    {VXPS_CH_RPAREN, XPTC_OTHER, XPTOK_RPAREN},    {VXPS_CH_LPAREN, XPTC_OTHER, XPTOK_LPAREN},
};

// Whether the previous token leaves the next in operator context, where
// "*" multiplies and "and", "or", "mod" and "div" are operators.
bool x_operatorContext(const VezXPathToken *last)
{
    // XPTC_NONE is the state before the first token, so a leading "*" is a wildcard and a leading
    // "div" is a name.
    switch (last->tclass) {
    case XPTC_NONE:
    case XPTC_EQUALITY:
    case XPTC_RELATIONAL:
    case XPTC_ADDITIVE:
    case XPTC_MULTIPLICATIVE:
    case XPTC_LOGICAL:
        return false;
    default:
        break;
    }
    // What reaches the default here can end an operand, such as a name test, number, literal, ")",
    // "]" or "..", so an operator may follow.
    switch (last->kind) {
    case XPTOK_AXIS:
    case XPTOK_UNION:
    case XPTOK_LBRACKET:
    case XPTOK_COMMA:
    case XPTOK_AT:
    case XPTOK_SLASH:
    case XPTOK_DSLASH:
    case XPTOK_LPAREN:
    // Function and node-type tokens have already taken in their "(", so what follows them is an
    // argument or ")", just as after XPTOK_LPAREN.
    case XPTOK_FUNCTION:
    case XPTOK_NODETYPE:
        return false;
    default:
        return true;
    }
}

// An operator name at the cursor: a whole NCName (so "andx" is a name,
// not "and" and "x").
bool x_operatorName(VezXPathCtx *xp, VezXPathCursor *cur, VezXPathToken *tok)
{
    static const struct { VxpsKw kw; uint32_t tclass, kind; } ops[] = {
        {VXPS_KW_AND, XPTC_LOGICAL, XPTOK_AND},
        {VXPS_KW_OR, XPTC_LOGICAL, XPTOK_OR},
        {VXPS_KW_MOD, XPTC_MULTIPLICATIVE, XPTOK_MOD},
        {VXPS_KW_DIV, XPTC_MULTIPLICATIVE, XPTOK_DIV},
    };
    // vxpgetncname moves the cursor, so a name that is no operator has to be given back for x_name
    // to read from its start.
    VezXPathCursor save = *cur;
    void *name = vxpgetncname(xp, cur);
    if (!name) return false;
    for (const auto &o : ops) {
        if (VxpsutTextEq(xp->xsl, name, VxpsutKw(xp->xsl, o.kw))) {
            // The text served only for the comparison; the operator token carries its meaning in
            // kind and has no value.
            VezMemFree(xp->mem, name);
            x_set(tok, o.tclass, o.kind);
            return true;
        }
    }
    VezMemFree(xp->mem, name);
    *cur = save;
    return false;
}

void x_name(VezXPathCtx *xp, VezXPathCursor *cur, VezXPathToken *tok)
{
    VezXslCtx *xsl = xp->xsl;
    void *uri = nullptr;
    void *local = vxpgetqnamecont_(xp, cur, &uri, 0, 1);
    if (!local) {
        // A null local has two causes, told apart by uri. With a URI set, a prefix and colon were
        // read but no name followed, as in "p:*", which becomes a wildcard bound to that
        // namespace. Without one there was no name at all.
        if (x_cur(xp, cur) == x_ch(xp, VXPS_CH_STAR) && uri) {
            x_next(xp, cur);
            x_set(tok, XPTC_PATH, XPTOK_WILDCARD, nullptr, uri);
            return;
        }
        x_lexError(xp, VXPERR_NAME);
    }
    const uint32_t colon = x_ch(xp, VXPS_CH_COLON);
    // Only an unprefixed name can be an axis. For "child::a" the name reader stops before the
    // double colon and returns "child" with a null uri.
    if (!uri) {
        // An axis name: white space may stand before "::" as anywhere
        // between tokens.
        VezXPathCursor k = *cur;
        x_skipSpace(xp, &k);
        // Works on the copy k, so the real cursor moves only once both colons are seen.
        if (x_cur(xp, &k) == colon && VxpsutCurPeek(xsl, &k) == colon) {
            // The lookup only validates the name here, zero meaning unknown; the token carries the
            // name's text, not the axis number.
            if (!vxpgetaxis(xp, local)) x_lexError(xp, VXPERR_AXIS);
            x_next(xp, &k);
            x_next(xp, &k);
            *cur = k;
            x_set(tok, XPTC_PATH, XPTOK_AXIS, local);
            return;
        }
    }
    x_skipSpace(xp, cur);
    if (x_cur(xp, cur) == x_ch(xp, VXPS_CH_LPAREN)) {
        // The "(" becomes part of the token, so "concat(" is one XPTOK_FUNCTION and no
        // XPTOK_LPAREN follows it.
        x_next(xp, cur);
        static const VxpsKw types[] = {VXPS_KW_COMMENT, VXPS_KW_PI, VXPS_KW_TEXT, VXPS_KW_NODE};
        for (VxpsKw t : types) {
            if (VxpsutTextEq(xsl, local, VxpsutKw(xsl, t))) {
                x_set(tok, XPTC_PATH, XPTOK_NODETYPE, local, uri);
                return;
            }
        }
        x_set(tok, XPTC_PRIMARY, XPTOK_FUNCTION, local, uri);
        return;
    }
    x_set(tok, XPTC_PATH, XPTOK_NAMETEST, local, uri);
}

}  // namespace

// Only the latest token is remembered, and it also serves as the left context for the next one.
// Reading must therefore go forward, apart from repeating the latest position, and a new
// expression must start with lasttoken.tclass at XPTC_NONE, or its first "*" would be judged by an
// old token.
void vxpgettoken(VezXPathCtx *xp, VezXPathCursor *cur, VezXPathToken *tok)
{
    VezXslCtx *xsl = xp->xsl;
    const uint8_t *pos = VxpsutCurPos(xsl, cur);
    if (xp->lasttoken.tclass != XPTC_NONE && pos == xp->lastpos) {
        *tok = xp->lasttoken;
        *cur = xp->afterpos;
        return;
    }
    // Must be worked out before lasttoken is replaced at the end of this call.
    bool opctx = x_operatorContext(&xp->lasttoken);
    x_skipSpace(xp, cur);
    // The key is the position before white space was skipped, since that is where a caller
    // repeating the call will stand.
    xp->lastpos = pos;
    uint32_t c = x_cur(xp, cur);
    // A "}" ends the expression like the end of text and is left unread for the caller. One inside
    // a literal does not get here, because vxpgetliteral consumes the literal whole.
    if (!c || c == x_ch(xp, VXPS_CH_RBRACE)) {
        x_set(tok, XPTC_OTHER, XPTOK_END);
    } else if (c == x_ch(xp, VXPS_CH_DOT)) {
        uint32_t look = VxpsutCurPeek(xsl, cur);
        if (look == x_ch(xp, VXPS_CH_DOT)) {
            x_next(xp, cur);
            x_next(xp, cur);
            x_set(tok, XPTC_PATH, XPTOK_DOTDOT);
        } else if (VxpsutDigit(xsl, look) >= 0) {
            // The dot has only been peeked past, not consumed, so ".5" yields the text ".5".
            x_set(tok, XPTC_NUMBER, XPTOK_NUMBER, vxpgetnumber(xp, cur));
        } else {
            x_next(xp, cur);
            x_set(tok, XPTC_PATH, XPTOK_DOT);
        }
    } else if (c == x_ch(xp, VXPS_CH_EXCL)) {
        x_next(xp, cur);
        if (x_cur(xp, cur) != x_ch(xp, VXPS_CH_EQ)) vxpxpraise(xp, VXPERR_SYNTAX, VXPS_KW_EXC_LEX);
        x_next(xp, cur);
        x_set(tok, XPTC_EQUALITY, XPTOK_NE);
    } else if (c == x_ch(xp, VXPS_CH_LT) || c == x_ch(xp, VXPS_CH_GT)) {
        bool lt = c == x_ch(xp, VXPS_CH_LT);
        x_next(xp, cur);
        bool eq = x_cur(xp, cur) == x_ch(xp, VXPS_CH_EQ);
        if (eq) x_next(xp, cur);
        x_set(tok, XPTC_RELATIONAL, lt ? (eq ? XPTOK_LE : XPTOK_LT) : (eq ? XPTOK_GE : XPTOK_GT));
    } else if (c == x_ch(xp, VXPS_CH_SLASH)) {
        x_next(xp, cur);
        bool dbl = x_cur(xp, cur) == x_ch(xp, VXPS_CH_SLASH);
        if (dbl) x_next(xp, cur);
        x_set(tok, XPTC_PATH, dbl ? XPTOK_DSLASH : XPTOK_SLASH);
    } else if (c == x_ch(xp, VXPS_CH_STAR)) {
        x_next(xp, cur);
        if (opctx) {
            x_set(tok, XPTC_MULTIPLICATIVE, XPTOK_MULTIPLY);
        } else if (xp->extended && x_cur(xp, cur) == x_ch(xp, VXPS_CH_COLON)) {
            x_next(xp, cur);
            void *uri = nullptr;
            void *local = vxpgetqnamecont_(xp, cur, &uri, 0, 0);
            // In "*:name" the namespace is already the wildcard, so a further prefix, as in
            // "*:p:name", is refused.
            if (!local || uri) x_lexError(xp, VXPERR_NAME);
            x_set(tok, XPTC_PATH, XPTOK_ANYNS, local);
        } else {
            x_set(tok, XPTC_PATH, XPTOK_WILDCARD);
        }
    } else if (c == x_ch(xp, VXPS_CH_APOS) || c == x_ch(xp, VXPS_CH_QUOT)) {
        x_set(tok, XPTC_PRIMARY, XPTOK_LITERAL, vxpgetliteral(xp, cur));
    } else if (c == x_ch(xp, VXPS_CH_DOLLAR)) {
        x_next(xp, cur);
        void *uri = nullptr;
        void *local = vxpgetqnamecont_(xp, cur, &uri, 0, 0);
        if (!local) x_lexError(xp, VXPERR_NAME);
        x_set(tok, XPTC_OTHER, XPTOK_VARIABLE, local, uri);
    } else if (VxpsutDigit(xsl, c) >= 0) {
        x_set(tok, XPTC_NUMBER, XPTOK_NUMBER, vxpgetnumber(xp, cur));
    } else {
        bool done = false;
        for (const OneChar &o : kOne) {
            if (c == x_ch(xp, o.ch)) {
                x_next(xp, cur);
                x_set(tok, o.tclass, o.kind);
                done = true;
                break;
            }
        }
        // Operator names are tried first, but only where one may stand. In "div div div" the first
        // is a name test, the second the operator, and the third a name test again, because an
        // operator precedes it.
        if (!done && !(opctx && x_operatorName(xp, cur, tok))) x_name(xp, cur, tok);
    }
    xp->lasttoken = *tok;
    xp->afterpos = *cur;
}

// Expects the cursor on the opening quote. Only the same quote ends the literal, so the other kind
// may appear inside it, and the returned text has no quotes.
void *vxpgetliteral(VezXPathCtx *xp, VezXPathCursor *cur)
{
    uint32_t delim = x_cur(xp, cur);
    x_next(xp, cur);
    const uint8_t *from = VxpsutCurPos(xp->xsl, cur);
    uint32_t c;
    while ((c = x_cur(xp, cur)) != 0 && c != delim) x_next(xp, cur);
    void *text = x_range(xp, from, VxpsutCurPos(xp->xsl, cur));
    if (c == delim) x_next(xp, cur);
    return text;
}

// Returns the digits as text, not a value. A sign is never included: "-" is a token of its own.
void *vxpgetnumber(VezXPathCtx *xp, VezXPathCursor *cur)
{
    const uint8_t *from = VxpsutCurPos(xp->xsl, cur);
    for (uint32_t c = x_cur(xp, cur); VxpsutDigit(xp->xsl, c) >= 0 || c == x_ch(xp, VXPS_CH_DOT); c = x_cur(xp, cur))
        x_next(xp, cur);
    return x_range(xp, from, VxpsutCurPos(xp->xsl, cur));
}

// Returns null with the cursor unmoved when no letter stands there; otherwise the caller owns the
// new text.
void *vxpgetncname(VezXPathCtx *xp, VezXPathCursor *cur)
{
    if (!VxpsutIsLetter(xp->xsl, x_cur(xp, cur))) return nullptr;
    const uint8_t *from = VxpsutCurPos(xp->xsl, cur);
    x_next(xp, cur);
    while (VxpsutIsNameChar(xp->xsl, x_cur(xp, cur))) x_next(xp, cur);
    return x_range(xp, from, VxpsutCurPos(xp->xsl, cur));
}

// An unprefixed name leaves *uri null, so no default namespace is applied to it. With raw set,
// *uri receives the prefix text itself and nothing is looked up.
void *vxpgetqnamecont_(VezXPathCtx *xp, VezXPathCursor *cur, void **uri, uint32_t raw, uint32_t fallback)
{
    VezXslCtx *xsl = xp->xsl;
    *uri = nullptr;
    void *first = vxpgetncname(xp, cur);
    if (!first) return nullptr;
    const uint32_t colon = x_ch(xp, VXPS_CH_COLON);
    // A single colon joins prefix and local name, while a double one belongs to an axis and stays
    // unread for x_name.
    if (x_cur(xp, cur) != colon || VxpsutCurPeek(xsl, cur) == colon) return first;
    x_next(xp, cur);
    void *local = vxpgetncname(xp, cur);
    if (raw) {
        *uri = first;
        return local;
    }
    // Prefixes are resolved at the stylesheet node ssnode, not in the document being queried.
    void *u = vxpgetns(xp, xsl->ssctx, xp->ssnode, first);
    // INCOMPLETE: a prefix equal to the URI of an extension-function
    // namespace registered through the XSLT interface (VezXSLSetNSFunction)
    // does not stand for that URI yet where the fallback is allowed.
    (void)fallback;
    // An empty URI counts as an unbound prefix.
    if (!u || VxpsutTextBytes(xsl, u) == 0) x_lexError(xp, VXPERR_PREFIX);
    VezMemFree(xp->mem, first);
    *uri = u;
    return local;
}

// Splits a name held in a text without resolving it: "a:b" returns "b" and sets *prefix to "a",
// while "b" alone leaves *prefix null. Both results are new texts.
void *vxpgetqname(VezXPathCtx *xp, const void *text, void **prefix)
{
    *prefix = nullptr;
    if (!text) return nullptr;
    VezXPathCursor cur;
    VxpsutCurOpen(xp->xsl, &cur, text);
    void *first = vxpgetncname(xp, &cur);
    if (!first) return nullptr;
    const uint32_t colon = x_ch(xp, VXPS_CH_COLON);
    if (x_cur(xp, &cur) == colon && VxpsutCurPeek(xp->xsl, &cur) != colon) {
        x_next(xp, &cur);
        *prefix = first;
        return vxpgetncname(xp, &cur);
    }
    return first;
}

void *vxpgetns(VezXPathCtx *xp, VezCtx *doc, VezNode *node, const void *prefix)
{
    if (!xp || !node || !prefix || !doc) return nullptr;
    VezXslCtx *xsl = xp->xsl;
    // The xml prefix is bound without any declaration, so it is answered before the DOM is asked.
    if (VxpsutTextEq(xsl, prefix, VxpsutKw(xsl, VXPS_KW_XML))) return vxpxpdup(xp, VxpsutKw(xsl, VXPS_KW_XMLNS_URI));
    if (VxpsutTextEq(xsl, prefix, VxpsutKw(xsl, VXPS_KW_XMLNS))) return vxpxpdup(xp, VxpsutKw(xsl, VXPS_KW_XMLNS));
    XmlCtx *x = doc->xctx;
    void *u = XmlDomTable(x)->PrefixToURI(x, node, prefix);
    return vxpxpdup(xp, u);
}

uint32_t vxpgetaxis(VezXPathCtx *xp, const void *name)
{
    VezXslCtx *xsl = xp->xsl;
    // The table is built on first use and kept in ss, so later lookups through the same ss reuse
    // it.
    if (!xsl->ss->axisTable) VxpsutMakeAxisTable(xsl);
    return VxpsutTableFind(xsl, xsl->ss->axisTable, name);
}
