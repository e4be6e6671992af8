// ESI variables: the values of variable references for the request being
// served, and the comparisons of test expressions that involve them.
//
// Values are never copied unless they must be joined (HTTP_HEADER) or
// made (a User-Agent version): a value is a view into the request's header
// or parameter text, an environment document or a static table.
#include <cstdio>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

namespace {

// 32-byte rows, as the tables are kept.
const char userAgentBrowser[3][32] = {"MSIE", "MOZILLA", "Other"};
const char userAgentOS[4][32] = {"Windows", "MAC", "UNIX", "OTHER"};

// The version text of a User-Agent; valid until the next lookup (all
// lookups run on the MainService thread without yielding).
char versionText_x[32];

// Joined HTTP_HEADER values of comparisons: gpHeaders for a single value,
// the second buffer for the right operand of two header variables, so
// that both stay intact until they are compared.
struct x_JoinBuf {
    char   *data;
    int32_t size;
};
x_JoinBuf gpHeaders;
x_JoinBuf gpHeaders2_x;

// Where a joined HTTP_HEADER value goes: a caller's memory context, or one
// of the shared buffers.
struct x_Sink {
    wxmmCtx   *memCtx;
    x_JoinBuf *shared;
    char      *data;
    int32_t    len, cap;
};

int x_SinkReserve(x_Sink *s, int32_t need)
{
    if (need <= s->cap) return 0;
    if (s->shared) {
        // 4096 bytes at first; then twice the size or the size needed,
        // whichever is larger.
        x_JoinBuf *b = s->shared;
        if (!b->data) {
            const int32_t size = need > 4096 ? need : 4096;
            b->data = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, size, nullptr, WXMM_COMMENT));
            if (!b->data) return 3;
            b->size = size;
        } else if (need > b->size) {
            const int32_t size = b->size * 2 > need ? b->size * 2 : need;
            char *n = static_cast<char *>(wxmmReallocF(b->data, size, WXMM_COMMENT));
            if (!n) return 3;
            b->data = n;
            b->size = size;
            wxlgReport_Inform(11957, wxlgModEsi, wxlgSevDebug, size);
        }
        s->data = b->data;
        s->cap = b->size;
        return 0;
    }
    int32_t cap = s->cap ? s->cap : 256;
    while (cap < need) cap *= 2;
    char *n = static_cast<char *>(s->data ? wxmmReallocF(s->data, cap, WXMM_COMMENT)
                                          : wxmmMallocF(s->memCtx, cap, nullptr, WXMM_COMMENT));
    if (!n) return 3;
    s->data = n;
    s->cap = cap;
    return 0;
}

int x_SinkAppend(x_Sink *s, const char *bytes, int32_t n)
{
    if (x_SinkReserve(s, s->len + n + 1) != 0) return 3;
    if (n) memcpy(s->data + s->len, bytes, static_cast<size_t>(n));
    s->len += n;
    s->data[s->len] = '\0';
    return 0;
}

struct x_Val {
    const char *ptr;   // null: no value
    int32_t     len;
};

x_Val x_None(void) { return x_Val{nullptr, 0}; }
x_Val x_Text(const char *t) { return t ? x_Val{t, static_cast<int32_t>(strlen(t))} : x_None(); }
x_Val x_Tx(const wxtx *t) { return x_Val{t->ptr ? t->ptr : "", static_cast<int32_t>(t->len)}; }

bool x_TokenNameIs(const wxhthdrTokenT *t, const char *key)
{
    const size_t n = strlen(key);
    if (!t->name.ptr || t->name.len < n || memcmp(t->name.ptr, key, n) != 0) return false;
    // "name=" with nothing after it keeps its '=' in the token's name.
    return t->name.len == n || (t->name.len == n + 1 && t->name.ptr[n] == '=' && !t->value.len);
}

uint32_t x_HeaderType(int32_t code)
{
    switch (code) {
    case PPC_VAR_HTTP_ACCEPT_LANGUAGE: return wxhtH_AcceptLanguage;
    case PPC_VAR_HTTP_COOKIE: return wxhtH_Cookie;
    case PPC_VAR_HTTP_HOST:
    case PPC_VAR_TAVRIN_AUTH_TOKEN: return wxhtH_Host;
    case PPC_VAR_HTTP_REFERER: return wxhtH_Referer;
    default: return wxhtH_UserAgent;
    }
}

// The value a header of the variable's type yields, or none.
x_Val x_FromHeader(wxhtreqT *req, const PPC_VariableBody *v, wxhthdrItemT *item, int *stop)
{
    const char *key = v->key ? v->key : "";
    if (v->code == PPC_VAR_HTTP_REFERER) {
        // The whole value: a referring URL holds '=', ';' and ',' in its
        // query, which a token split would cut away.
        const wxtx *val = wxhtreqGetHeaderValue(item);
        return val && val->len ? x_Tx(val) : x_None();
    }
    wxhthdrTokenT *t = nullptr;
    if (wxhtreqGetFirstToken(req, item, &t) != wxhtOK) return x_None();
    if (v->code == PPC_VAR_HTTP_HOST) return t && t->name.len ? x_Tx(&t->name) : x_None();
    for (; t; t = wxhtreqGetNextToken(item, t)) {
        if (!x_TokenNameIs(t, key)) continue;
        if (v->code == PPC_VAR_HTTP_ACCEPT_LANGUAGE) return x_Text(v->key);
        // A cookie that is there but empty has no value, and its default
        // does not stand in for it.
        *stop = 1;
        return t->value.ptr && t->value.len ? x_Tx(&t->value) : x_None();
    }
    return x_None();
}

x_Val x_UserAgent(wxhtreqT *req, const PPC_VariableBody *v)
{
    const wxhtuaT *ua = wxhtreqGetUA(req);
    const char *key = v->key ? v->key : "";
    if (!ua) return x_None();
    if (strcmp(key, "browser") == 0) {
        const uint32_t b = wxhtuaGetBrowser(ua);
        return x_Text(userAgentBrowser[b == WXHT_UA_MSIE ? 0 : b == WXHT_UA_MOZILLA ? 1 : 2]);
    }
    if (strcmp(key, "os") == 0) {
        const uint32_t p = wxhtuaGetPlatform(ua);
        return x_Text(userAgentOS[p == WXHT_PF_WINDOWS ? 0 : p == 2 ? 1 : p == WXHT_PF_SUNOS ? 2 : 3]);
    }
    if (strcmp(key, "version") == 0) {
        const wxhtvsnT *vs = wxhtuaGetBrowserVsn(ua);
        if (!vs) return x_None();
        const int n = snprintf(versionText_x, sizeof versionText_x, "%u.%u", vs->major, vs->minor);
        return x_Val{versionText_x, n};
    }
    return x_None();
}

// HTTP_HEADER: the values of the headers of that name as received, joined
// by ", "; an empty value ends the collection.
x_Val x_JoinHeaders(wxhtreqT *req, const PPC_VariableBody *v, x_Sink *sink)
{
    if (!v->key || !v->key[0]) {
        wxlgReport_Inform(11964, wxlgModEsi, wxlgSevError);
        return x_None();
    }
    const size_t klen = strlen(v->key);
    int32_t count = 0;
    for (wxhthdrItemT *it = wxhtreqGetFirstHeader(req, 1); it; it = wxhtreqGetNextHeader(it, 1)) {
        if (!wxhtreqIsOriginalHeader(it) && !(it->flags & WXHT_ITEM_ESI)) continue;
        if (it->name.len != klen || !wxstrciEqualF(it->name.ptr, it->name.len, v->key, static_cast<uint32_t>(klen)))
            continue;
        const wxtx *val = wxhthdrGetOriValue(it);
        if (!val || !val->ptr || val->len == 0) break;
        if (count && x_SinkAppend(sink, ", ", 2) != 0) return x_None();
        if (x_SinkAppend(sink, val->ptr, static_cast<int32_t>(val->len)) != 0) return x_None();
        ++count;
    }
    if (!count) return x_Text(v->dflt);
    return x_Val{sink->data, sink->len};
}

x_Val x_Environment(const PPC_EnvItem *envs, const PPC_VariableBody *v)
{
    for (const PPC_EnvItem *e = envs; e; e = e->next) {
        if (!e->name || !v->envName || strcmp(e->name, v->envName) != 0) continue;
        if (!v->key) return e->body ? x_Val{e->body, e->bodyLen} : x_None();
        const lmdEntry *entry = lmdFindEntry(v->key, e->store);
        return entry ? x_Val{entry->value, entry->valueLen} : x_None();
    }
    return x_None();
}

x_Val x_Lookup(wxhtreqT *req, const PPC_EnvItem *envs, const PPC_TagInfoBlock *node, x_Sink *sink)
{
    if (!node || node->kind != PPC_TAG_VARIABLE) return x_None();
    const PPC_VariableBody *v = &node->u.var;
    switch (v->code) {
    case PPC_VAR_HTTP_ACCEPT_LANGUAGE:
    case PPC_VAR_HTTP_COOKIE:
    case PPC_VAR_HTTP_HOST:
    case PPC_VAR_HTTP_REFERER:
    case PPC_VAR_HTTP_USER_AGENT: {
        if (!req) return x_Text(v->dflt);
        wxhthdrItemT *item = wxhtreqFindHeader(req, x_HeaderType(v->code));
        if (!item) return x_Text(v->dflt);
        if (v->code == PPC_VAR_HTTP_USER_AGENT) {
            const x_Val r = x_UserAgent(req, v);
            return r.ptr ? r : x_Text(v->dflt);
        }
        for (; item; item = wxhtreqFindNextHeader(item)) {
            int stop = 0;
            const x_Val r = x_FromHeader(req, v, item, &stop);
            if (r.ptr || stop) return r;
        }
        return x_Text(v->dflt);
    }
    case PPC_VAR_TAVRIN_AUTH_TOKEN:
        // The token is built only for fragment request headers.
        if (!req || !wxhtreqFindHeader(req, wxhtH_Host)) return x_Text(v->dflt);
        return x_None();
    case PPC_VAR_HTTP_HEADER: return req ? x_JoinHeaders(req, v, sink) : x_Text(v->dflt);
    case PPC_VAR_QUERY_STRING:
    case PPC_VAR_QUERY_STRING_ENCODED:
    case PPC_VAR_QUERY_STRING_DECODED: {
        x_Val r;
        if (!req) return x_Text(v->dflt);
        return PPC_QueryStringLookUp_x(req, node, &r.ptr, &r.len) ? r : x_None();
    }
    case PPC_VAR_ENVIRONMENT: return x_Environment(envs, v);
    default: return x_None();
    }
}

int x_Apply(int32_t op, int c)
{
    switch (op) {
    case EE: return c == 0;
    case NE: return c != 0;
    case GT: return c > 0;
    case LT: return c < 0;
    case GE: return c >= 0;
    case LE: return c <= 0;
    default: return 0;
    }
}

int x_Sign(int c) { return c > 0 ? 1 : c < 0 ? -1 : 0; }

// The byte at index i of a counted string: the inline part first, then
// the overflow nodes.
char x_QuenByte(const QuenStr *s, int32_t i, const QuenStrNode **node, int32_t *nodeStart)
{
    const int32_t inl = s->inlineCap > 0 ? s->inlineCap : 0;
    if (i < inl) return QuenStr_InlineText(s)[i];
    if (!*node) {
        *node = s->pOverflow;
        *nodeStart = inl;
    }
    while (*node && i >= *nodeStart + static_cast<int32_t>(QuenStrNodeTextSize)) {
        *node = (*node)->pNext;
        *nodeStart += static_cast<int32_t>(QuenStrNodeTextSize);
    }
    return *node ? (*node)->text[i - *nodeStart] : '\0';
}
}  // namespace

// ---- Lookups --------------------------------------------------------------------

int PPC_QueryStringLookUp_x(wxhtreqT *req, const PPC_TagInfoBlock *node, const char **value, int32_t *len)
{
    *value = nullptr;
    *len = 0;
    if (!node || node->kind != PPC_TAG_VARIABLE) return 0;
    const PPC_VariableBody *v = &node->u.var;
    x_Val r = x_None();
    if (v->key && v->key[0]) {
        const wxtx name = {static_cast<uint32_t>(strlen(v->key)), v->key};
        // Path parameters first, then the query string, then the POST body.
        wxhtreqFindQueryParam(req, &name);
        wxtxParam *p = nullptr;
        for (int k = 0; k < 3 && !p; ++k)
            if (req->params[k]) p = wxtxParamLookup(req->params[k], &name);
        if (!p) r = x_Text(v->dflt);
        else if (wxtxIsMissing(&p->value) || p->value.len == 0) r = x_Text(v->dflt);
        else if (v->code == PPC_VAR_QUERY_STRING_ENCODED) r = x_Tx(&p->value);
        else {
            const wxtx *d = wxhtreqGetParamValue(req, p, 1);
            r = d ? x_Tx(d) : x_None();
        }
    } else if (v->code == PPC_VAR_QUERY_STRING_DECODED) {
        wxlgReport_Inform(11971, wxlgModEsi, wxlgSevInternal);
        r = x_Text(v->dflt);
    } else {
        const wxtx *q = wxhtreqGetQuery(req, 0, nullptr);
        r = q && q->ptr ? x_Tx(q) : x_Text(v->dflt);
    }
    *value = r.ptr;
    *len = r.len;
    return r.ptr != nullptr;
}

const char *PPC_VariableLookUp(wxhtreqT *req, const PPC_EnvItem *envs, const PPC_TagInfoBlock *var,
                               const char **value, int32_t *len, wxmmCtx *memCtx)
{
    x_Sink sink = {memCtx ? memCtx : pDefaultCtx_wxmmg, nullptr, nullptr, 0, 0};
    const x_Val r = x_Lookup(req, envs, var, &sink);
    if (value) *value = r.ptr;
    if (len) *len = r.ptr ? r.len : 0;
    return r.ptr;
}

void PPC_VarBuffersRelease(void)
{
    for (x_JoinBuf *b : {&gpHeaders, &gpHeaders2_x}) {
        if (b->data) wxmmFreeF(b->data, WXMM_COMMENT);
        b->data = nullptr;
        b->size = 0;
    }
}

// ---- Comparisons ------------------------------------------------------------------

int Extended_QuenStr_Cmp(const QuenStr *a, const QuenStr *b)
{
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return QuenStr_Cmp(a, b);
}

int Extended_QuenStr_CmpBuffer(const QuenStr *str, const char *buf, int32_t len)
{
    if (!str && !buf) return 0;
    if (!str) return -1;
    if (!buf) return 1;
    const int32_t slen = QuenStr_Length(str);
    const QuenStrNode *node = nullptr;
    int32_t nodeStart = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (i >= slen) return -1;
        const signed char a = static_cast<signed char>(x_QuenByte(str, i, &node, &nodeStart));
        const signed char b = static_cast<signed char>(buf[i]);
        if (a != b) return a > b ? 1 : -1;
    }
    return slen == len ? 0 : 1;
}

int Extended_strcmp(const char *left, int32_t leftLen, const char *right, int32_t rightLen)
{
    if (!left && !right) return 0;
    if (!left || !right) return -1;
    const int32_t n = leftLen < rightLen ? leftLen : rightLen;
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(left[i]), b = static_cast<unsigned char>(right[i]);
        if (a != b) return a > b ? 1 : -1;
    }
    return leftLen == rightLen ? 0 : leftLen > rightLen ? 1 : -1;
}

int compare_string_variable(const PPC_VarScope *scope, int32_t op, const QuenStr *str, const PPC_TagInfoBlock *var,
                            int stringOnLeft)
{
    x_Sink sink = {nullptr, &gpHeaders, nullptr, 0, 0};
    const x_Val v = x_Lookup(scope ? scope->req : nullptr, scope ? scope->envs : nullptr, var, &sink);
    const int c = x_Sign(Extended_QuenStr_CmpBuffer(str, v.ptr, v.len));
    return x_Apply(op, stringOnLeft ? c : -c);
}

int compare_variables(const PPC_VarScope *scope, int32_t op, const PPC_TagInfoBlock *left,
                      const PPC_TagInfoBlock *right)
{
    wxhtreqT *req = scope ? scope->req : nullptr;
    const PPC_EnvItem *envs = scope ? scope->envs : nullptr;
    x_Sink ls = {nullptr, &gpHeaders, nullptr, 0, 0};
    x_Sink rs = {nullptr, &gpHeaders2_x, nullptr, 0, 0};
    const x_Val l = x_Lookup(req, envs, left, &ls);
    const x_Val r = x_Lookup(req, envs, right, &rs);
    return x_Apply(op, Extended_strcmp(l.ptr, l.len, r.ptr, r.len));
}

namespace {
// A variable alone as a test: a member of a list (the languages of
// Accept-Language) is true when the list holds it, a member of a
// dictionary (cookies, parameters, User-Agent classes, headers,
// environment entries) when it has a value.  Every other operand alone is
// false.
int x_MemberTest(const PPC_VarScope *scope, const PPC_ExprBody *e)
{
    if (e->kind != PPC_EXPR_VARIABLE || !e->var || e->var->kind != PPC_TAG_VARIABLE) return 0;
    const PPC_VariableBody *v = &e->var->u.var;
    if (!v->key || !v->key[0]) return 0;
    switch (v->code) {
    case PPC_VAR_HTTP_ACCEPT_LANGUAGE:
    case PPC_VAR_HTTP_COOKIE:
    case PPC_VAR_HTTP_USER_AGENT:
    case PPC_VAR_HTTP_HEADER:
    case PPC_VAR_QUERY_STRING:
    case PPC_VAR_QUERY_STRING_ENCODED:
    case PPC_VAR_QUERY_STRING_DECODED:
    case PPC_VAR_ENVIRONMENT: break;
    default: return 0;
    }
    x_Sink sink = {nullptr, &gpHeaders, nullptr, 0, 0};
    const x_Val r = x_Lookup(scope ? scope->req : nullptr, scope ? scope->envs : nullptr, e->var, &sink);
    return r.ptr && r.len > 0 ? 1 : 0;
}

// One operand or relation of a test expression: 1 true, 0 false.
int x_Relation(const PPC_VarScope *scope, const PPC_TagInfoBlock *expr)
{
    if (!expr) return 0;
    const PPC_ExprBody *e = &expr->u.expr;
    if (e->kind != PPC_EXPR_OPERATOR) return x_MemberTest(scope, e);
    switch (e->op) {
    case EE:
    case NE:
    case GT:
    case LT:
    case GE:
    case LE: break;
    default: return 0;
    }
    if (!e->left || !e->right) return 0;
    const PPC_ExprBody *l = &e->left->u.expr, *r = &e->right->u.expr;
    if (l->kind == PPC_EXPR_INTEGER && r->kind == PPC_EXPR_INTEGER) {
        const int c = l->num < r->num ? -1 : l->num > r->num ? 1 : 0;
        return x_Apply(e->op, c);
    }
    if (l->kind == PPC_EXPR_STRING && r->kind == PPC_EXPR_STRING)
        return x_Apply(e->op, x_Sign(Extended_QuenStr_Cmp(l->str, r->str)));
    if (l->kind == PPC_EXPR_STRING && r->kind == PPC_EXPR_VARIABLE)
        return compare_string_variable(scope, e->op, l->str, r->var, 1);
    if (l->kind == PPC_EXPR_VARIABLE && r->kind == PPC_EXPR_STRING)
        return compare_string_variable(scope, e->op, r->str, l->var, 0);
    if (l->kind == PPC_EXPR_VARIABLE && r->kind == PPC_EXPR_VARIABLE)
        return compare_variables(scope, e->op, l->var, r->var);
    return 0;
}
}  // namespace

namespace {
// A chain a | b | c ... (or of &) is a tree as deep as the chain is long,
// down its left side, and a page may hold one far longer than the
// thread's stack could follow.  The chain is walked without recursion,
// its operands left to right with the same short cuts: on the way down
// each node's left link is turned to point at its parent, and on the way
// up it is put back (the tree is the cached template's, used only on
// this thread and whole again before the call returns).
int x_Chain(const PPC_VarScope *scope, PPC_TagInfoBlock *top, int32_t op)
{
    PPC_TagInfoBlock *parent = nullptr, *n = top;
    while (n && n->u.expr.kind == PPC_EXPR_OPERATOR && n->u.expr.op == op) {
        PPC_TagInfoBlock *left = n->u.expr.left;
        n->u.expr.left = parent;
        parent = n;
        n = left;
    }
    const int decided = op == OR ? 1 : 0;
    int v = PPC_EvaluateExpr(scope, n) != 0;
    PPC_TagInfoBlock *below = n;
    while (parent) {
        PPC_TagInfoBlock *up = parent->u.expr.left;
        parent->u.expr.left = below;
        if (v != decided) v = PPC_EvaluateExpr(scope, parent->u.expr.right) != 0;
        below = parent;
        parent = up;
    }
    return v;
}
}  // namespace

int PPC_EvaluateExpr(const PPC_VarScope *scope, const PPC_TagInfoBlock *expr)
{
    // Runs of ! are counted rather than followed; only parentheses
    // recurse, as deep as the page's parser nests them.
    int negate = 0;
    while (expr && expr->u.expr.kind == PPC_EXPR_OPERATOR && expr->u.expr.op == NOT) {
        negate ^= 1;
        expr = expr->u.expr.right;
    }
    if (expr && expr->u.expr.kind == PPC_EXPR_OPERATOR && (expr->u.expr.op == OR || expr->u.expr.op == AND))
        return x_Chain(scope, const_cast<PPC_TagInfoBlock *>(expr), expr->u.expr.op) ^ negate;
    return (x_Relation(scope, expr) != 0) ^ negate;
}

// ---- Output ---------------------------------------------------------------------

int PPC_VariableOutput(const PPC_VarScope *scope, const PPC_TagInfoBlock *var, wxmmCtx *memCtx, wxtx *out)
{
    *out = wxtx{0, nullptr};
    const char *v = nullptr;
    int32_t len = 0;
    if (!PPC_VariableLookUp(scope->req, scope->envs, var, &v, &len, memCtx) || len == 0) return 0;
    if (var->u.var.code == PPC_VAR_ENVIRONMENT) {
        *out = wxtx{static_cast<uint32_t>(len), const_cast<char *>(v)};
        return 0;
    }
    const int32_t need = PPC_WriteSessionValue(PPC_TAG_SESSION_TEXT, v, len, nullptr, 0);
    if (need == len) {
        *out = wxtx{static_cast<uint32_t>(len), const_cast<char *>(v)};
        return 0;
    }
    char *buf = static_cast<char *>(wxmmMallocF(memCtx, need + 1, nullptr, WXMM_COMMENT));
    if (!buf) return 3;
    PPC_WriteSessionValue(PPC_TAG_SESSION_TEXT, v, len, buf, need);
    buf[need] = '\0';
    *out = wxtx{static_cast<uint32_t>(need), buf};
    return 0;
}
