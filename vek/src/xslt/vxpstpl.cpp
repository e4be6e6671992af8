// Template application: the instruction nodes built lazily from the
// stylesheet below each template, the dispatcher that runs an
// instruction's children through the handler of each kind, the template
// call protocol (depth, variable sets, parameters), xsl:apply-imports,
// and the selection instructions xsl:for-each and xsl:apply-templates.
#include "vekxsltint.h"

namespace {

XmlCtx *x_ssX(VezXslCtx *xsl) { return xsl->ssctx->xctx; }
const XmlDomCb *x_ssDom(VezXslCtx *xsl) { return XmlDomTable(x_ssX(xsl)); }

// Which bodies accept an XSLT element: bit 0 a template body, bit 1 an
// instruction body, bit 2 a character body (xsl:comment, xsl:attribute,
// xsl:processing-instruction).
enum : uint32_t { BODY_TEMPLATE = 1, BODY_INSTR = 2, BODY_CHAR = 4, BODY_ALL = 7, BODY_NOCHAR = 3 };
struct KindRow {
    const char *local;
    uint32_t    kind;
    uint32_t    bodies;
};
const KindRow kKinds[] = {
    {"apply-imports", XSLNODE_APPLY_IMPORTS, BODY_ALL},
    {"text", XSLNODE_TEXT, BODY_ALL},
    {"processing-instruction", XSLNODE_PI, BODY_NOCHAR},
    {"comment", XSLNODE_COMMENT, BODY_NOCHAR},
    {"element", XSLNODE_ELEMENT, BODY_NOCHAR},
    {"message", XSLNODE_MESSAGE, BODY_ALL},
    {"apply-templates", XSLNODE_APPLY_TEMPLATES, BODY_ALL},
    {"for-each", XSLNODE_FOR_EACH, BODY_ALL},
    {"call-template", XSLNODE_CALL_TEMPLATE, BODY_ALL},
    {"copy-of", XSLNODE_COPY, BODY_ALL},
    {"copy", XSLNODE_COPY, BODY_ALL},
    {"value-of", XSLNODE_VALUE_OF, BODY_ALL},
    {"number", XSLNODE_NUMBER, BODY_ALL},
    {"choose", XSLNODE_CHOOSE, BODY_ALL},
    {"if", XSLNODE_IF, BODY_ALL},
    {"attribute", XSLNODE_ATTRIBUTE, BODY_NOCHAR},
    {"variable", XSLNODE_VARIABLE, BODY_ALL},
    {"param", XSLNODE_VARIABLE, BODY_TEMPLATE},
};

bool x_localIs(VezXslCtx *xsl, const void *local, const char *ascii)
{
    if (!local) return false;
    void *t = VxpsutAsciiText(xsl, xsl->ownctx->mem, ascii, strlen(ascii));
    bool eq = VxpsutTextEq(xsl, local, t);
    VezMemFree(xsl->ownctx->mem, t);
    return eq;
}

bool x_isXslt(VezXslCtx *xsl, VezNode *element)
{
    // The whole namespace name must match, not a leading part of it.
    const void *uri = x_ssDom(xsl)->GetNodeURI(x_ssX(xsl), element);
    return uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI));
}

const KindRow *x_row(VezXslCtx *xsl, const void *local)
{
    for (const KindRow &r : kKinds)
        if (x_localIs(xsl, local, r.local)) return &r;
    return nullptr;
}

bool x_forwards(VezXslCtx *xsl, VezNode *element);
VezXslNode *x_buildUnknown(VezXslCtx *xsl, VezNode *element);
bool x_isExtension(VezXslCtx *xsl, VezNode *element);

// Makes the node of one stylesheet child for a body (BODY_*), or NULL
// when the child is passed over.  *instruction tells whether the child
// counts as content before which xsl:param must stand.
VezXslNode *x_buildChild(VezXslCtx *xsl, VezNode *c, uint32_t body, int *instruction)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    *instruction = 0;
    uint32_t type = dom->GetNodeType(x, c);
    if (type == VEZ_TEXT || type == VEZ_CDATA) {
        VezXslNode *t = VxpsutMakeXSLNode(xsl, XSLNODE_TEXTNODE, c);
        if (!VxpsutIsSpaces(xsl, t->valuetext)) *instruction = 1;
        return t;
    }
    if (type != VEZ_ELEMENT) return nullptr;
    const void *local = dom->GetNodeLocal(x, c);
    if (!local) return nullptr;
    if (!x_isXslt(xsl, c)) {
        if (body == BODY_CHAR) return nullptr;
        *instruction = 1;
        // This processor implements no extension element: one runs its
        // xsl:fallback children instead (an error without any, when it is
        // instantiated).
        if (x_isExtension(xsl, c)) return x_buildUnknown(xsl, c);
        return VxpsutMakeXSLNode(xsl, XSLNODE_LITERAL, c);
    }
    // xsl:fallback holds what stands in for an instruction this processor
    // does not know; beside one it knows, it writes nothing.
    if (x_localIs(xsl, local, "fallback")) return nullptr;
    const KindRow *r = x_row(xsl, local);
    if (!r && body != BODY_CHAR && x_forwards(xsl, c)) {
        *instruction = 1;
        return x_buildUnknown(xsl, c);
    }
    if (!r || !(r->bodies & body)) VezErrXSL(xsl, xsl->curnode, c, 302);
    if (!x_localIs(xsl, local, "param")) *instruction = 1;
    VezXslNode *n = VxpsutMakeXSLNode(xsl, r->kind, c);
    // An instruction that lacks what it needs (a variable without a name,
    // xsl:value-of without select) produces nothing.
    return n;
}

void x_buildBody(VezXslCtx *xsl, VezXslNode *node, uint32_t body);

struct x_ExtArg {
    VezXslCtx  *xsl;
    VezNode    *at;     // the element whose attribute names the prefixes
    const void *uri;    // the namespace of the element in question
    bool        found;
};

// One prefix of an extension-element-prefixes list ("#default" for the
// default namespace) against the element's namespace; false stops.
bool x_extPrefix(VezXslCtx *xsl, const void *token, void *arg)
{
    x_ExtArg *a = static_cast<x_ExtArg *>(arg);
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *bound = nullptr;
    if (x_localIs(xsl, token, "#default")) {
        bound = dom->GetDefaultNS(x, a->at);
    } else {
        const void *pfx = nullptr, *puri = nullptr;
        for (void *pair = dom->GetFirstPfnsPair(x, a->at, &pfx, &puri); pair && !bound;
             pair = dom->GetNextPfnsPair(x, pair, &pfx, &puri))
            if (pfx && VxpsutTextEq(xsl, pfx, token)) bound = puri;
    }
    a->found = bound && VxpsutTextBytes(xsl, bound) && VxpsutTextEq(xsl, bound, a->uri);
    return !a->found;
}

// Whether an element outside the XSLT namespace is an extension element:
// its namespace is designated by the extension-element-prefixes of the
// stylesheet element or by xsl:extension-element-prefixes of a literal
// result element around it (XSLT 1.0, 14.1).
bool x_isExtension(VezXslCtx *xsl, VezNode *element)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *uri = dom->GetNodeURI(x, element);
    if (!uri || !VxpsutTextBytes(xsl, uri)) return false;
    VezMemCtx *m = xsl->ownctx->mem;
    const char kName[] = "extension-element-prefixes";
    void *name = VxpsutAsciiText(xsl, m, kName, sizeof kName - 1);
    bool found = false;
    for (VezNode *at = element; at && dom->GetNodeType(x, at) == VEZ_ELEMENT && !found; at = dom->GetParentNode(x, at)) {
        const void *list = nullptr;
        // A literal result element's own designation is for what it holds.
        if (!x_isXslt(xsl, at)) list = at == element ? nullptr : dom->GetAttrNS(x, at, VxpsutKw(xsl, VXPS_KW_XSLT_URI), name);
        else if (!dom->GetParentNode(x, at) || dom->GetNodeType(x, dom->GetParentNode(x, at)) != VEZ_ELEMENT)
            list = dom->GetAttr(x, at, name);
        if (!list) continue;
        x_ExtArg arg = {xsl, at, uri, false};
        (void)VxpsutEachToken(xsl, list, x_extPrefix, &arg);
        found = arg.found;
    }
    VezMemFree(m, name);
    return found;
}

// Whether an element of the stylesheet is in forwards-compatible mode: the
// nearest literal result element above it with an xsl:version, or else
// the stylesheet's own version, names another version than 1.0.
bool x_forwards(VezXslCtx *xsl, VezNode *element)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    for (VezNode *at = dom->GetParentNode(x, element); at && dom->GetNodeType(x, at) == VEZ_ELEMENT;
         at = dom->GetParentNode(x, at)) {
        if (x_isXslt(xsl, at)) continue;
        const void *v = dom->GetAttrNS(x, at, VxpsutKw(xsl, VXPS_KW_XSLT_URI), VxpsutKw(xsl, VXPS_KW_VERSION));
        if (!v) continue;
        return vxpsSSForwardsVersion(xsl, v);
    }
    return (xsl->versionflags & 0x01) != 0;
}

// An unknown instruction in forwards-compatible mode: its xsl:fallback
// children, each with its body, are what it runs; without one it is an
// error only when it is instantiated.
VezXslNode *x_buildUnknown(VezXslCtx *xsl, VezNode *element)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezXslNode *n = VxpsutMakeXSLNode(xsl, XSLNODE_FALLBACK, element);
    for (VezNode *c = dom->GetFirstChild(x, element); c; c = dom->GetNextSibling(x, c)) {
        if (dom->GetNodeType(x, c) != VEZ_ELEMENT || !x_isXslt(xsl, c) || !x_localIs(xsl, dom->GetNodeLocal(x, c), "fallback"))
            continue;
        VezXslNode *f = VxpsutMakeXSLNode(xsl, XSLNODE_FALLBACK, c);
        x_buildBody(xsl, f, BODY_INSTR);
        f->flags |= XSLNODE_BUILT;
        VxpsutAppendXSLChild(n, f);
    }
    n->flags |= XSLNODE_BUILT;
    return n;
}

void x_buildBody(VezXslCtx *xsl, VezXslNode *node, uint32_t body)
{
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    if (!node->element) return;
    for (VezNode *c = dom->GetFirstChild(x, node->element); c; c = dom->GetNextSibling(x, c)) {
        int instruction = 0;
        VezXslNode *n = x_buildChild(xsl, c, body, &instruction);
        if (n) VxpsutAppendXSLChild(node, n);
    }
}

void x_unlink(VezXslNode *parent, VezXslNode *child)
{
    if (child->prev) child->prev->next = child->next;
    else parent->firstchild = child->next;
    if (child->next) child->next->prev = child->prev;
    else parent->lastchild = child->prev;
    child->next = child->prev = nullptr;
    child->parent = nullptr;
    parent->nchildren--;
}

// ---- Handlers ----------------------------------------------------------------------------------

typedef void (*x_HandlerF)(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);

// An unknown instruction runs its xsl:fallback children; one without any
// is the error XSLT names for it.  A fallback runs its body.
void x_fallback(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    XmlCtx *x = x_ssX(xsl);
    bool isFallback = x_localIs(xsl, XmlDomTable(x)->GetNodeLocal(x, node->element), "fallback");
    if (!isFallback && !node->firstchild) VezErrXSL(xsl, context, node->element, 302);
    VxpsutProcessChildren(xsl, node, context, parent, isFallback ? 1 : 0);
}

void x_variable(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *)
{
    vxpsVariableProcessAction(xsl, node, context);
}
void x_text(VezXslCtx *xsl, VezXslNode *node, VezNode *, VezNode *parent) { VxpsTextProcessAction(xsl, node, parent); }
void x_refuse(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *)
{
    VezErrXSL(xsl, context, node->element, 314);
}

// The handler of each kind, 0 to 24.
const x_HandlerF kHandlers[] = {
    x_refuse,                   // 0 template
    vxpsCaTProcessAction,       // 1 call-template
    VxpsNumberProcessAction,    // 2 number
    x_variable,                 // 3 variable, param, with-param
    VxpsAttrProcessAction,      // 4 attribute
    vxpsASProcessAction,        // 5 attribute-set
    vxpsSelectionProcessAction, // 6 apply-templates
    VxpsCondProcessAction,      // 7 choose
    VxpsCondProcessAction,      // 8 when
    VxpsCondProcessAction,      // 9 if
    VxpsCondProcessAction,      // 10 otherwise
    vxpsVOProcessAction,        // 11 value-of
    x_refuse,                   // 12 sort
    VxpsCopyProcessAction,      // 13 copy, copy-of
    VxpsElemProcessAction,      // 14 strip-space, preserve-space
    VxpsElemProcessAction,      // 15 element
    VxpsElemProcessAction,      // 16 literal result element
    x_text,                     // 17 text node
    VxpsElemProcessAction,      // 18 text
    VxpsTPLApplyImports,        // 19 apply-imports
    VxpsElemProcessAction,      // 20 processing-instruction
    VxpsElemProcessAction,      // 21 comment
    VxpsElemProcessAction,      // 22 message
    vxpsSelectionProcessAction, // 23 for-each
    x_fallback,                 // 24 unknown instruction, fallback
};

// A value passed for a parameter the template does not declare is not
// visible in it: its binding, made at the template's depth and level, is
// dropped before the body runs.
void x_dropUndeclared(VezXslCtx *xsl, VxputArrayRec *params)
{
    VezXslStylesheet *ss = xsl->ss;
    if (!ss->varSets) return;
    VxputArrayRec *set = static_cast<VxputArrayRec *>(ss->varSetStack->items[ss->varSets - 1]);
    for (uint64_t i = 0; i < set->count; ++i) {
        VxputArrayRec *st = static_cast<VxputArrayRec *>(set->items[i]);
        if (!st->count) continue;
        VxpsVarbindingRec *top = static_cast<VxpsVarbindingRec *>(st->items[st->count - 1]);
        if (top->depth != xsl->tpldepth || top->level != ss->varSets) continue;
        bool declared = false;
        for (uint64_t j = 0; params && j < params->count && !declared; ++j) {
            VezXslNode *p = static_cast<VezXslNode *>(params->items[j]);
            VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(p->params);
            declared = b && b->localStack == st;
        }
        if (declared) continue;
        VxputDeleteArray(st, st->count - 1);
        VxputDeleteArray(set, i--);
        VezXPathCtx xp;
        VxpsutInitXPathCtx(xsl, &xp, nullptr, 1);
        if (top->value) vxpxpfreexobj(&xp, top->value);
        VezMemFree(xsl->ownctx->mem, top);
    }
}

}  // namespace

// ---- Building ------------------------------------------------------------------------------------

void vxpsTPLTransformChildren(VezXslCtx *xsl, VezXslNode *rule)
{
    if (rule->flags & XSLNODE_BUILT) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    int seen = 0;
    for (VezNode *c = rule->element ? dom->GetFirstChild(x, rule->element) : nullptr; c;
         c = dom->GetNextSibling(x, c)) {
        int instruction = 0;
        VezXslNode *n = x_buildChild(xsl, c, BODY_TEMPLATE, &instruction);
        if (!n) continue;
        // xsl:param stands before every other child of the template;
        // one after content would silently lose the caller's value.
        if (n->kind == XSLNODE_VARIABLE && !instruction && seen) VezErrXSL(xsl, xsl->curnode, c, 302);
        if (instruction) seen = 1;
        VxpsutAppendXSLChild(rule, n);
    }
    rule->flags |= XSLNODE_BUILT;
}

void VxpsutTransformTemplate(VezXslCtx *xsl, VezXslNode *node) { x_buildBody(xsl, node, BODY_INSTR); }

bool vxpsTPLIsInstruction(VezXslCtx *xsl, const void *local)
{
    if (x_localIs(xsl, local, "fallback")) return true;
    const KindRow *r = x_row(xsl, local);
    return r && !x_localIs(xsl, local, "param");
}
void VxpsutTransformCharTemplate(VezXslCtx *xsl, VezXslNode *node) { x_buildBody(xsl, node, BODY_CHAR); }

void VxpsutTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    if (node->flags & XSLNODE_BUILT) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    const void *local = node->element ? dom->GetNodeLocal(x, node->element) : nullptr;
    if (node->kind == XSLNODE_TEXT) {
        for (VezNode *c = dom->GetFirstChild(x, node->element); c; c = dom->GetNextSibling(x, c)) {
            uint32_t type = dom->GetNodeType(x, c);
            if (type == VEZ_COMMENT) continue;
            if (type != VEZ_TEXT && type != VEZ_CDATA) VezErrXSL(xsl, xsl->curnode, c, 302);
            VxpsutAppendXSLChild(node, VxpsutMakeXSLNode(xsl, XSLNODE_TEXTNODE, c));
        }
    } else if (node->kind == XSLNODE_PI || node->kind == XSLNODE_COMMENT) {
        VxpsutTransformCharTemplate(xsl, node);
    } else if (local) {
        VxpsutTransformTemplate(xsl, node);
    }
    node->flags |= XSLNODE_BUILT;
}

// ---- Running -----------------------------------------------------------------------------------

void VxpsStep(VezXslCtx *xsl)
{
    ++xsl->steps;
    if (xsl->maxsteps && xsl->steps > xsl->maxsteps)
        VezErrXSL(xsl, xsl->curnode, xsl->curinst ? xsl->curinst->element : nullptr, VXPSERR_STEPS,
                  static_cast<uint32_t>(xsl->maxsteps > UINT32_MAX ? UINT32_MAX : xsl->maxsteps));
    if (xsl->yieldfn && xsl->steps % VXPS_YIELD_STEPS == 0 && xsl->yieldfn(xsl->yieldarg) != 0)
        VezErrXSL(xsl, xsl->curnode, xsl->curinst ? xsl->curinst->element : nullptr, VXPSERR_ABANDONED);
}

void VxpsReserve(VezXslCtx *xsl, VezMemCtx *mem, uint64_t bytes)
{
    if (xsl && xsl->roomfn && xsl->roomfn(xsl->yieldarg, bytes) != 0)
        VezMemRaise(mem, VEZERR_NO_MEMORY, nullptr, __FILE__, __LINE__);
}

void VxpsWent(VezXslCtx *xsl, uint64_t bytes)
{
    if (!xsl || !xsl->yieldfn) return;
    xsl->copied += bytes;
    if (xsl->copied < VXPS_YIELD_BYTES) return;
    xsl->copied = 0;
    if (xsl->yieldfn(xsl->yieldarg) != 0)
        VezErrXSL(xsl, xsl->curnode, xsl->curinst ? xsl->curinst->element : nullptr, VXPSERR_ABANDONED);
}

size_t VxpsMeasure(VezXslCtx *xsl, const void *text)
{
    if (!text || !xsl || VxpsU16(xsl) || !xsl->yieldfn) return VxpsutTextBytes(xsl, text);
    const char *start = static_cast<const char *>(text);
    for (const char *p = start;;) {
        const void *end = memchr(p, 0, VXPS_YIELD_BYTES);
        if (end) {
            VxpsWent(xsl, static_cast<size_t>(static_cast<const char *>(end) - p));
            return static_cast<size_t>(static_cast<const char *>(end) - start);
        }
        p += VXPS_YIELD_BYTES;
        VxpsWent(xsl, VXPS_YIELD_BYTES);
    }
}

void VxpsCopy(VezXslCtx *xsl, void *dst, const void *src, size_t n)
{
    uint8_t *d = static_cast<uint8_t *>(dst);
    const uint8_t *p = static_cast<const uint8_t *>(src);
    while (n) {
        const size_t piece = n < VXPS_YIELD_BYTES ? n : static_cast<size_t>(VXPS_YIELD_BYTES);
        memcpy(d, p, piece);
        d += piece;
        p += piece;
        n -= piece;
        VxpsWent(xsl, piece);
    }
}

void VxpsutProcessChildren(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent, uint32_t push)
{
    // Every instruction body nested in another is a few frames deeper on
    // the thread's stack; literal result elements nest without a
    // template call, so the stack is asked here as well.
    if (VezStackLow()) VezErrXSL(xsl, context, node->element, VXPSERR_TPL_DEPTH, xsl->nesting);
    ++xsl->nesting;
    if (push) vxpsSSPushVariableSet(xsl);
    VezXslNode *prev = nullptr;
    VezXslNode *child = node->firstchild;
    while (child) {
        xsl->curnode = context;
        xsl->curinst = child;
        if (child->kind >= sizeof kHandlers / sizeof kHandlers[0])
            VezErrXSL(xsl, context, child->element, 314);
        VxpsStep(xsl);
        kHandlers[child->kind](xsl, child, context, parent);
        // A handler may have unlinked the child it ran (white-space text,
        // moved parameters): go on from what now follows its predecessor.
        if (prev && prev->next != child) {
            child = prev->next;
        } else if (!prev && node->firstchild != child) {
            child = node->firstchild;
        } else {
            prev = child;
            child = child->next;
        }
    }
    if (push) vxpsSSPopVariableSet(xsl);
    --xsl->nesting;
}

void vxpsTPLProcessAction(VezXslCtx *xsl, VezXslNode *rule, VezNode *context, VezNode *parent)
{
    xsl->curinst = rule;
    xsl->curnode = context;
    // Each template call is a few frames of this thread's stack: a
    // stylesheet that recurses without end is stopped, never overflows,
    // by the count or by the stack it runs on, whichever ends first.
    if (xsl->tpldepth > static_cast<int32_t>(VXPS_MAX_TPL_DEPTH))
        VezErrXSL(xsl, context, rule->element, VXPSERR_TPL_DEPTH, static_cast<uint32_t>(VXPS_MAX_TPL_DEPTH));
    if (VezStackLow()) VezErrXSL(xsl, context, rule->element, VXPSERR_TPL_DEPTH, xsl->nesting);
    if (!(rule->flags & XSLNODE_BUILT)) vxpsTPLTransformChildren(xsl, rule);
    if (!(rule->flags & XSLNODE_PREPARED)) {
        uint32_t keep = VxpsTextGetXSLWSPreseverence(xsl, rule);
        VezXslNode *c = rule->firstchild;
        while (c) {
            VezXslNode *next = c->next;
            if (c->kind == XSLNODE_TEXTNODE && VxpsutIsSpaces(xsl, c->valuetext)) {
                if (!keep) {
                    x_unlink(rule, c);
                    VxpsutFreeXSLNode(xsl, c);
                }
            } else if (c->kind == XSLNODE_VARIABLE && c->element &&
                       x_localIs(xsl, x_ssDom(xsl)->GetNodeLocal(x_ssX(xsl), c->element), "param")) {
                x_unlink(rule, c);
                if (!rule->params) rule->params = VxputMakeArray(xsl->ownctx, 8);
                VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(rule->params), c);
            } else {
                break;
            }
            c = next;
        }
        rule->flags |= XSLNODE_PREPARED;
    }
    VxputArrayRec *params = rule->kind == XSLNODE_TEMPLATE ? static_cast<VxputArrayRec *>(rule->params) : nullptr;
    if (rule->kind == XSLNODE_TEMPLATE) x_dropUndeclared(xsl, params);
    for (uint64_t i = 0; params && i < params->count; ++i) {
        VezXslNode *p = static_cast<VezXslNode *>(params->items[i]);
        VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(p->params);
        VxputArrayRec *st = b ? b->localStack : nullptr;
        if (st && st->count) {
            VxpsVarbindingRec *top = static_cast<VxpsVarbindingRec *>(st->items[st->count - 1]);
            if (top->depth == xsl->tpldepth && top->level == xsl->ss->varSets) continue;
        }
        vxpsVariableProcessAction(xsl, p, context);
    }
    VxpsutProcessChildren(xsl, rule, context, parent, 0);
}

void vxpsTPLSetParams(VezXslCtx *xsl, VezNode *context, VxputArrayRec *withParams)
{
    // The values are made first, in the caller's scope (a variable that a
    // with-param's content declares is bound there, and gone with the
    // content), and bound in the callee's once all are made.
    VxputArrayRec *values = nullptr;
    if (withParams && withParams->count) {
        values = VxputMakeArray(xsl->workctx, withParams->count);
        vxpsSSPushVariableSet(xsl);
        for (uint64_t i = 0; i < withParams->count; ++i)
            VxputAppendArray(xsl->workctx, values,
                             vxpsVariableValue(xsl, static_cast<VezXslNode *>(withParams->items[i]), context));
        vxpsSSPopVariableSet(xsl);
    }
    vxpsSSPushVariableSet(xsl);
    xsl->tpldepth++;
    xsl->inparams = 0;
    for (uint64_t i = 0; values && i < values->count; ++i)
        vxpsVariableBind(xsl, static_cast<VezXslNode *>(withParams->items[i]),
                         static_cast<VezXPathObject *>(values->items[i]));
    if (values) VxputFreeArray(xsl->workctx, values);
}

void vxpsTPLResetParams(VezXslCtx *xsl)
{
    xsl->tpldepth--;
    vxpsSSPopVariableSet(xsl);
}

void VxpsTPLApplyImports(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    VezXslNode *cur = xsl->curtpl;
    if (!cur) VezErrXSL(xsl, context, node->element, 323);
    VezXslNode *rule = vxpsSSGetMatchingTemplate(xsl, context, cur->modeqname, cur);
    if (!rule) return;
    xsl->curtpl = rule;
    vxpsSSPushVariableSet(xsl);
    xsl->tpldepth++;
    vxpsTPLProcessAction(xsl, rule, context, parent);
    xsl->tpldepth--;
    vxpsSSPopVariableSet(xsl);
    xsl->curtpl = cur;
}

// ---- Selection: xsl:for-each and xsl:apply-templates ---------------------------------------------

void vxpsSelectionTransformChildren(VezXslCtx *xsl, VezXslNode *node)
{
    if (node->flags & XSLNODE_BUILT) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    int content = 0, sorted = 0;
    for (VezNode *c = node->element ? dom->GetFirstChild(x, node->element) : nullptr; c;
         c = dom->GetNextSibling(x, c)) {
        uint32_t type = dom->GetNodeType(x, c);
        const void *local = type == VEZ_ELEMENT ? dom->GetNodeLocal(x, c) : nullptr;
        bool xslt = type == VEZ_ELEMENT && x_isXslt(xsl, c);
        bool isSort = xslt && x_localIs(xsl, local, "sort");
        bool isWith = xslt && x_localIs(xsl, local, "with-param");
        if (node->flags & XSLNODE_APPLY) {
            if (type == VEZ_COMMENT || type == VEZ_PI) continue;
            if (type == VEZ_TEXT || type == VEZ_CDATA) {
                if (VxpsutIsSpaces(xsl, dom->GetNodeValue(x, c))) continue;
                VezErrXSL(xsl, xsl->curnode, c, 302);
            }
            if (isSort) VxpsutAppendXSLChild(node, VxpsutMakeXSLNode(xsl, XSLNODE_SORT, c));
            else if (isWith) {
                VezXslNode *w = VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, c);
                if (w) VxpsutAppendXSLChild(node, w);
            } else VezErrXSL(xsl, xsl->curnode, c, 302);
            continue;
        }
        if (isSort) {
            if (content) VezErrXSL(xsl, xsl->curnode, c, 302);
            sorted = 1;
            VxpsutAppendXSLChild(node, VxpsutMakeXSLNode(xsl, XSLNODE_SORT, c));
            continue;
        }
        if ((type == VEZ_TEXT || type == VEZ_CDATA) && !VxpsutIsSpaces(xsl, dom->GetNodeValue(x, c))) content = 1;
        if (sorted && xslt) content = 1;
        if (isWith) {
            VezXslNode *w = VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, c);
            if (w) VxpsutAppendXSLChild(node, w);
            continue;
        }
        int instruction = 0;
        VezXslNode *n = x_buildChild(xsl, c, BODY_INSTR, &instruction);
        if (n) VxpsutAppendXSLChild(node, n);
    }
    node->flags |= XSLNODE_BUILT;
}

namespace {

void x_prepareSelection(VezXslCtx *xsl, VezXslNode *node)
{
    uint32_t keep = VxpsTextGetXSLWSPreseverence(xsl, node);
    VezXslNode *c = node->firstchild;
    while (c) {
        VezXslNode *next = c->next;
        if (c->kind == XSLNODE_TEXTNODE && VxpsutIsSpaces(xsl, c->valuetext)) {
            if (!keep) {
                x_unlink(node, c);
                VxpsutFreeXSLNode(xsl, c);
            }
        } else if (c->kind == XSLNODE_VARIABLE && c->element &&
                   x_localIs(xsl, x_ssDom(xsl)->GetNodeLocal(x_ssX(xsl), c->element), "with-param")) {
            x_unlink(node, c);
            if (!node->params) node->params = VxputMakeArray(xsl->ownctx, 8);
            VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(node->params), c);
        } else if (c->kind == XSLNODE_SORT) {
            x_unlink(node, c);
            if (!node->list) node->list = c;
            else vxpsSortAddKey(xsl, static_cast<VezXslNode *>(node->list), c);
            vxpsseInitSortLangid(xsl, c);
        } else {
            break;
        }
        c = next;
    }
    const void *select = node->element ? VxpsutAttr(xsl, node->element, VXPS_KW_A_SELECT) : nullptr;
    if (select && VxpsutIsSpaces(xsl, select)) select = nullptr;
    if (!select && node->list && (node->flags & XSLNODE_APPLY)) select = VxpsutKw(xsl, VXPS_KW_P_CHILD_NODE);
    if (select) {
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
        const void *text = select;
        node->parsed = vxpparseexpr(&cp, &text, nullptr);
        node->flags |= XSLNODE_SELECT;
    } else if (!(node->flags & XSLNODE_APPLY)) {
        VezErrXSL(xsl, xsl->curnode, node->element, 308, "select", "for-each");
    }
    if ((node->flags & XSLNODE_APPLY) && node->element) {
        node->valuetext = VxpsutAttr(xsl, node->element, VXPS_KW_A_MODE);
        node->modeqname = vxpsQNameCreate(xsl, xsl->ssctx, node->element, node->valuetext, xsl->ownctx->mem);
    }
}

}  // namespace

void vxpsSelectionProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent)
{
    if (!(node->flags & XSLNODE_BUILT)) vxpsSelectionTransformChildren(xsl, node);
    if (!(node->flags & XSLNODE_PREPARED)) {
        x_prepareSelection(xsl, node);
        node->flags |= XSLNODE_PREPARED;
    }
    bool apply = (node->flags & XSLNODE_APPLY) != 0;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, nullptr, node->element, 1);
    VezNodeSet *list = nullptr;
    if (node->parsed) {
        VezXPathObject *v = vxpevalexpr(&xp, static_cast<VezXPathExpr *>(node->parsed), nullptr);
        if (v->type != XPOBJ_NODESET) {
            vxpxpfreexobj(&xp, v);
            VezErrXSL(xsl, context, node->element, 301);
        }
        list = v->value.nodeSet ? v->value.nodeSet : vxpxpnewndset(&xp);
        v->value.nodeSet = nullptr;
        vxpxpfreexobj(&xp, v);
        if (node->list) {
            VezNodeSet *sorted = vxpsSortNodes(xsl, static_cast<VezXslNode *>(node->list), context, list);
            vxpxpdelndset(&xp, list);
            VezMemFree(xp.mem, list);
            list = sorted;
        }
    } else {
        list = vxpxpnewndset(&xp);
        XmlCtx *x = xsl->srcctx->xctx;
        const XmlDomCb *dom = XmlDomTable(x);
        // Children are distinct: no search for an earlier copy.
        for (VezNode *c = dom->GetFirstChild(x, context); c; c = dom->GetNextSibling(x, c))
            vxpxpappdistinct(&xp, list, c);
    }
    // White-space text that xsl:strip-space removes is not in the list at
    // all, so it counts for neither position() nor last().
    {
        XmlCtx *x = xsl->srcctx->xctx;
        const XmlDomCb *dom = XmlDomTable(x);
        VezNodeSetElem *e = list->first;
        while (e) {
            VezNodeSetElem *next = e->next;
            if (e->node && dom->GetNodeType(x, e->node) == VEZ_TEXT && vxpsSSXMLWS(xsl, e->node))
                vxpxpdelndsetelem(&xp, list, e);
            e = next;
        }
    }
    VezXslCurrentCtx cur = {context, list, 3, nullptr, 0};
    vxpsSSPushCurrentCtx(xsl, &cur);
    VezXslNode *savedTpl = xsl->curtpl;
    VxputArrayRec *withParams = apply ? static_cast<VxputArrayRec *>(node->params) : nullptr;
    // The with-param values are evaluated once, in the instruction's own
    // context, and every applied template receives a copy of them.
    VxputArrayRec *values = nullptr;
    if (withParams && withParams->count) {
        values = VxputMakeArray(xsl->workctx, withParams->count);
        vxpsSSPushVariableSet(xsl);
        for (uint64_t i = 0; i < withParams->count; ++i) {
            VezXslNode *w = static_cast<VezXslNode *>(withParams->items[i]);
            VxputAppendArray(xsl->workctx, values, vxpsVariableValue(xsl, w, context));
        }
        vxpsSSPopVariableSet(xsl);
    }
    for (VezNodeSetElem *e = list->first; e && e->node; e = e->next) {
        VezNode *n = e->node;
        cur.node = n;
        cur.position++;
        if (apply) {
            VezXslNode *rule = vxpsSSGetMatchingTemplate(xsl, n, node->modeqname, nullptr);
            if (!rule) continue;
            xsl->curtpl = rule;
            VezXslNode *inner = rule == xsl->ss->builtinNodeRule ? rule->firstchild : nullptr;
            VezXslQName *savedMode = inner ? inner->modeqname : nullptr;
            if (inner) inner->modeqname = node->modeqname;
            vxpsSSPushVariableSet(xsl);
            xsl->tpldepth++;
            for (uint64_t i = 0; values && i < values->count; ++i) {
                VezXPathObject *copy = vxpxpcopyxobj(&xp, static_cast<VezXPathObject *>(values->items[i]));
                vxpsVariableBind(xsl, static_cast<VezXslNode *>(withParams->items[i]), copy);
            }
            vxpsTPLProcessAction(xsl, rule, n, parent);
            vxpsTPLResetParams(xsl);
            if (inner) inner->modeqname = savedMode;
        } else {
            xsl->curtpl = nullptr;
            VxpsutProcessChildren(xsl, node, n, parent, 1);
        }
    }
    xsl->curtpl = savedTpl;
    vxpsSSPopCurrentCtx(xsl);
    for (uint64_t i = 0; values && i < values->count; ++i)
        vxpxpfreexobj(&xp, static_cast<VezXPathObject *>(values->items[i]));
    if (values) VxputFreeArray(xsl->workctx, values);
    vxpxpdelndset(&xp, list);
    VezMemFree(xp.mem, list);
}

