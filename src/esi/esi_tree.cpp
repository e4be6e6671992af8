// The ESI parse tree: tag-info blocks taken from chunks of 16, and the
// builders that the grammar's actions call.  Builders check attribute
// values and record the parse's error number; text nodes point into the
// body, and only attribute values, names, keys and defaults are copied.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "esi_int.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

// Searched from the top until an empty name, so that closing entry has to stay last. make_variable
// takes the code of the exact, case-sensitive match; a name that isn't listed is handled as an
// environment variable and its own closing code is not used there.
const PPC_NameCode PPC_VarCodeTable[] = {
    {"HTTP_ACCEPT_LANGUAGE", 1}, {"HTTP_COOKIE", 2}, {"HTTP_HOST", 3}, {"HTTP_REFERER", 4},
    {"HTTP_USER_AGENT", 5}, {"TAVRIN_AUTH_TOKEN", 6}, {"HTTP_HEADER", 7}, {"QUERY_STRING", 8},
    {"QUERY_STRING_ENCODED", 9}, {"QUERY_STRING_DECODED", 10}, {"", 12}};
const PPC_NameCode PPC_OnerrorCodeTable[] = {{"continue", 1}, {"", 0}};
// The index is the type number stored in an except node. Index 0 stands for an except without a
// type and is skipped by the search in make_exceptelem, so the order here must not change.
const char *const PPC_ExceptTypeNames[11] = {"", "nestingtoodeep", "originserverbusy", "noconnection",
                                             "networktimeout", "httpclienterror", "httpservererror",
                                             "incompatiblefragmentversion", "incorrectresponseheader",
                                             "incorrectesifragment", "incorrectxmlfragment"};

// Only zeroes the store. ppcTreeStart must still run before blocks are taken, since it sets
// current and the parse's pointer to the last chunk.
void PPC_TreeStoreInit(PPC_TreeStore *store) { memset(store, 0, sizeof *store); }

namespace {

// Records an error and returns null, so that a builder can fail in a single return statement. The
// first error number and the first line stay; later failures on the way out do not replace them.
PPC_TagInfoBlock *x_Fail(ppcParseT *p, int32_t err)
{
    if (p->ESIerrno == 0) p->ESIerrno = err;
    if (p->errLine == 0) p->errLine = yyGetLineNo(&p->scan);
    return nullptr;
}

// A reference into the scanner's state, not a copy: the offsets are those of the scanner's latest
// values, so a builder has to use them before more input is scanned.
const ppcVal &x_Val(const ppcParseT *p) { return p->scan.val; }

// Does the text between the offsets equal the word (case-sensitive, or
// not)?
bool x_TextIs(const PPC_Input *in, int32_t start, int32_t end, const char *w, bool nocase)
{
    // Offsets are inclusive at both ends, so end below start means empty text, which equals only
    // an empty word.
    const int32_t n = end >= start ? end - start + 1 : 0;
    if (static_cast<size_t>(n) != strlen(w)) return false;
    for (int32_t i = 0; i < n; i++) {
        int c = PPC_InputByte(in, start + i);
        int d = static_cast<unsigned char>(w[i]);
        if (nocase) {
            c = g_tolower_wxstr[c];
            d = g_tolower_wxstr[d];
        }
        if (c != d) return false;
    }
    return true;
}

// Visits the text between the offsets chunk by chunk.
template <class F>
void x_EachPiece(const PPC_Input *in, int32_t start, int32_t end, F f)
{
    // Both ends are inclusive. An empty range or a negative start makes no call at all, so callers
    // must cope with f never having run.
    if (end < start || start < 0) return;
    for (int32_t ci = PPC_InputChunkAt(in, start); ci < in->count && in->chunks[ci].start <= end; ci++) {
        const PPC_Chunk &c = in->chunks[ci];
        // Clips the range to this chunk. With chunks covering 0 to 9 and 10 to 14, the range 8 to
        // 12 gives f two calls: from 8 with length 2, then from 10 with length 3.
        const int32_t from = start > c.start ? start : c.start;
        const int32_t to = end < c.start + c.len - 1 ? end : c.start + c.len - 1;
        f(c, from, to - from + 1);
    }
}

// Gives a block its starting state, which is needed because anew hands it out uncleared. The
// zeroed union lets builders read null or 0 as "not set yet", and last pointing to the block
// itself makes it a valid list of one.
PPC_TagInfoBlock *x_Node(ppcParseT *p, uint32_t kind)
{
    PPC_TagInfoBlock *b = anew(p);
    if (!b) return x_Fail(p, PPC_E_NOMEM);
    memset(&b->u, 0, sizeof b->u);
    b->kind = kind;
    b->next = nullptr;
    b->last = b;
    b->loadCount = 0;
    return b;
}

// Signed 64-bit decimal with saturation; true when it saturated.
bool x_Decimal(const PPC_Input *in, int32_t start, int32_t end, int64_t *out)
{
    int64_t v = 0;
    bool sat = false;
    for (int32_t i = start; i <= end; i++) {
        const int c = PPC_InputByte(in, i);
        // Parsing ends at the first byte that is no digit and keeps what was read, so "30s" gives
        // 30; text without leading digits, or empty text, gives 0.
        if (c < '0' || c > '9') break;
        // Tests before multiplying, as signed overflow is undefined. With v at 922337203685477580,
        // a 7 still fits and gives exactly INT64_MAX, while an 8 saturates. Once v is INT64_MAX,
        // further digits come through here again and leave it there.
        if (v > (INT64_MAX - (c - '0')) / 10) {
            v = INT64_MAX;
            sat = true;
            continue;
        }
        v = v * 10 + (c - '0');
    }
    *out = v;
    // A number that is exactly INT64_MAX counts as saturated too, so callers have one case for
    // "too large".
    return sat || v == INT64_MAX;
}

bool x_IsLoad(const PPC_TagInfoBlock *b) { return b->kind == PPC_TAG_INCLUDE || b->kind == PPC_TAG_ENVIRONMENT; }

}  // namespace

// Matches case-sensitively. 0 means that the text is not in the table, and it is also the value of
// a load whose onerror was not set.
int32_t lookup_onerror_code(const PPC_Input *in, int32_t start, int32_t end)
{
    for (const PPC_NameCode *r = PPC_OnerrorCodeTable; r->name[0]; r++)
        if (x_TextIs(in, start, end, r->name, false)) return r->code;
    return 0;
}

// Reads "infinity", "N" or "N+M". The removal age is the sum: "300+60" gives maxAge 300 and
// removal 360, and "300" gives 300 for both. On an error both outputs are left untouched, which
// lets callers keep their -1 markers.
int ppcMaxAge(const PPC_Input *in, int32_t start, int32_t end, int64_t *maxAge, int64_t *removal)
{
    if (x_TextIs(in, start, end, "infinity", false)) {
        *maxAge = *removal = 2147483647;
        return 0;
    }
    int32_t plus = -1;
    for (int32_t i = start; i <= end; i++) {
        const int c = PPC_InputByte(in, i);
        // Only the first plus is accepted as the separator; a second one falls through to the
        // digit test and is an error.
        if (c == '+' && plus < 0) plus = i;
        else if (c < '0' || c > '9') return PPC_E_MAXAGE;
    }
    // A missing M leaves r at 0, so removal equals maxAge. A number that saturates, or a sum that
    // would overflow, becomes 2147483647, the same value as "infinity". The overflow test
    // subtracts so that it can't overflow itself.
    int64_t e = 0, r = 0;
    const bool eMax = x_Decimal(in, start, plus < 0 ? end : plus - 1, &e);
    const bool rMax = plus >= 0 && x_Decimal(in, plus + 1, end, &r);
    *maxAge = eMax ? 2147483647 : e;
    *removal = eMax || rMax || e > INT64_MAX - r ? 2147483647 : e + r;
    return 0;
}

// Must run before the first anew, which relies on tag_info_block_last. The store's built-in first
// chunk is used again from its start, and links to later chunks are dropped without freeing them,
// as they belong to the memory context.
void ppcTreeStart(ppcParseT *p)
{
    PPC_TreeStore *st = p->store;
    st->first.count = 0;
    st->first.next = nullptr;
    st->templateRoot = nullptr;
    st->current = &st->first;
    p->tag_info_block_last = &st->first;
    p->pTemplateTagInfo = nullptr;
    p->pInlineInv = nullptr;
    p->bfrag = 0;
    p->ESIerrno = 0;
    p->errLine = 0;
}

// Returns the next free block with its old contents still in it; the caller has to initialize it.
// Blocks are never moved when the store grows, so the pointers between nodes stay valid.
PPC_TagInfoBlock *anew(ppcParseT *p)
{
    PPC_TagInfoChunk *c = p->tag_info_block_last;
    if (c->count == PPC_ChunkBlocks) {
        // The current chunk is full, so a new one is linked behind it. Its header fields are set
        // by hand, while its blocks stay uninitialized.
        auto *n = static_cast<PPC_TagInfoChunk *>(
            wxmmMallocF(p->bufferListWxmmCtx_x, static_cast<int32_t>(sizeof(PPC_TagInfoChunk)), nullptr, WXMM_COMMENT));
        n->next = nullptr;
        n->count = 0;
        c->next = n;
        p->tag_info_block_last = c = n;
    }
    return &c->blocks[c->count++];
}

PPC_Pos ppcPosOf(const ppcParseT *p, int32_t offset)
{
    const PPC_Input *in = p->scan.in;
    // An empty body has no chunk to point into, so only the offset is kept.
    if (in->count == 0) return PPC_Pos{nullptr, nullptr, offset};
    // An offset before the body belongs to no chunk. It gets the first bucket and an address one
    // byte ahead of its data, which marks a place and is not a byte of the body.
    if (offset < 0) return PPC_Pos{in->chunks[0].bucket, in->chunks[0].data - 1, offset};
    const PPC_Chunk &c = in->chunks[PPC_InputChunkAt(in, offset)];
    return PPC_Pos{c.bucket, c.data + (offset - c.start), offset};
}

// Builds the root. It and the parse's first invalidation are linked both ways, so the
// invalidations must have been built by then. An error number noted earlier is cleared here.
PPC_TagInfoBlock *make_template(ppcParseT *p, PPC_TagInfoBlock *list)
{
    PPC_TagInfoBlock *t = x_Node(p, PPC_TAG_TEMPLATE);
    if (!t) return nullptr;
    t->u.tmpl.body = list;
    t->u.tmpl.firstInv = p->pInlineInv;
    if (p->pInlineInv) p->pInlineInv->u.inv.tmpl = t;
    p->pTemplateTagInfo = t;
    p->ESIerrno = 0;
    return t;
}

// Appends in constant time through the head's last pointer. The head also counts the list's
// includes, environments and inlines, while other members carry -1: plain data, an include and an
// inline leave 2 in the head. The caller must therefore keep passing the head as list.
PPC_TagInfoBlock *make_blocklist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *block)
{
    (void)p;
    const bool load = x_IsLoad(block) || block->kind == PPC_TAG_INLINE;
    if (!list) {
        block->loadCount = load ? 1 : 0;
        return block;
    }
    block->loadCount = -1;
    list->last->next = block;
    // Takes over the block's own last pointer, not the block, because plain data that crosses
    // chunks arrives as a chain of several nodes.
    list->last = block->last;
    if (load) list->loadCount++;
    return list;
}

// Called once per attribute. The first call has no load yet and creates the node; later calls pass
// it back in. A repeated attribute is detected by its field no longer holding the starting value,
// so those starting values matter.
PPC_TagInfoBlock *make_load(ppcParseT *p, PPC_TagInfoBlock *load, int32_t kind, int32_t attr,
                            PPC_TagInfoBlock *pieces, int32_t code)
{
    const PPC_Input *in = p->scan.in;
    const ppcVal &v = x_Val(p);
    if (!load) {
        if (kind == PPC_TAG_ENVIRONMENT) {
            // bfrag is set by the first load that is not an environment. From then on a new
            // environment is refused, so environments have to come first in the document.
            if (p->bfrag) return x_Fail(p, PPC_E_ENV_AFTER_INCLUDE);
        } else {
            p->bfrag = 1;
        }
        load = x_Node(p, static_cast<uint32_t>(kind));
        if (!load) return nullptr;
        PPC_LoadBody &b = load->u.load;
        // -1 means "not given", since 0 is a valid time; the duplicate checks below depend on it.
        b.timeout = b.maxAge = b.removalAge = -1;
        // The default comes from the parse's setting, and a redirect attribute may override it.
        b.redirect = p->enableInternalRedirect ? 1 : 0;
        b.node = load;
    } else if (load->kind == PPC_TAG_ENVIRONMENT && p->bfrag) {
        // The same order rule for an environment node that already exists, in case another load
        // was started since its last attribute.
        return x_Fail(p, PPC_E_ENV_AFTER_INCLUDE);
    }
    PPC_LoadBody &b = load->u.load;
    switch (attr) {
    case PPC_LA_SRC:
        if (b.src) return x_Fail(p, PPC_E_TWICE);
        b.src = pieces;
        break;
    case PPC_LA_ALT:
        if (b.alt) return x_Fail(p, PPC_E_TWICE);
        b.alt = pieces;
        break;
    case PPC_LA_TIMEOUT:
        if (b.timeout >= 0) return x_Fail(p, PPC_E_TWICE);
        x_Decimal(in, v.textStart, v.textEnd, &b.timeout);
        break;
    case PPC_LA_METHOD:
        if (b.method != 0) return x_Fail(p, PPC_E_TWICE);
        // Case-sensitive: "get" matches neither word and leaves 0, the same as no method, which
        // resolve_method then fills in.
        b.method = x_TextIs(in, v.textStart, v.textEnd, "GET", false)    ? 1
                   : x_TextIs(in, v.textStart, v.textEnd, "POST", false) ? 2
                                                                         : 0;
        break;
    case PPC_LA_MAXAGE:
        if (b.maxAge != -1 || b.removalAge != -1) return x_Fail(p, PPC_E_TWICE);
        if (ppcMaxAge(in, v.textStart, v.textEnd, &b.maxAge, &b.removalAge) != 0) return x_Fail(p, PPC_E_MAXAGE);
        break;
    case PPC_LA_NAME:
        if (b.name) return x_Fail(p, PPC_E_TWICE);
        b.name = extract_string(p, v.textStart, v.textEnd);
        if (!b.name) return nullptr;
        break;
    case PPC_LA_ONERROR:
        if (b.onerror != 0) return x_Fail(p, PPC_E_TWICE);
        b.onerror = code;
        break;
    case PPC_LA_REDIRECT:
        // Has no duplicate check, so the last valid value wins. Other text is only logged and
        // keeps the value so far.
        if (x_TextIs(in, v.textStart, v.textEnd, "yes", false)) b.redirect = 1;
        else if (x_TextIs(in, v.textStart, v.textEnd, "no", false)) b.redirect = 0;
        else wxlgReport_Inform(11951, wxlgModEsi, wxlgSevWarning);
        break;
    case PPC_LA_HEADER:
        if (!pieces) break;
        if (!b.reqHeaders) {
            b.reqHeaders = pieces;
        } else {
            // Headers form one chain of pieces, with the end kept in the first piece's tail. The
            // old tail has to be linked before it is replaced, or the new header would not be
            // reachable.
            b.reqHeaders->u.piece.tail->u.piece.next = pieces;
            b.reqHeaders->u.piece.tail = pieces->u.piece.tail;
        }
        break;
    case PPC_LA_BODY:
        if (b.reqBody) return x_Fail(p, PPC_E_BODY_TWICE);
        b.reqBody = pieces;
        break;
    default: break;
    }
    return load;
}

// For use after the last attribute, as the body may come after the method. Without a method, a
// body selects 2 (POST) and no body 1 (GET). An explicit POST without a body is an error, while an
// explicit GET with one is accepted.
PPC_TagInfoBlock *resolve_method(ppcParseT *p, PPC_TagInfoBlock *load)
{
    PPC_LoadBody &b = load->u.load;
    if (b.method == 0) b.method = b.reqBody ? 2 : 1;
    if (b.method == 2 && !b.reqBody) return x_Fail(p, PPC_E_POST_NO_BODY);
    return load;
}

PPC_TagInfoBlock *make_choose(ppcParseT *p, PPC_TagInfoBlock *whens, PPC_TagInfoBlock *otherwise)
{
    PPC_TagInfoBlock *c = x_Node(p, PPC_TAG_CHOOSE);
    if (!c) return nullptr;
    c->u.choose = PPC_ChooseBody{whens, otherwise, c};
    return c;
}

// Whens are linked by their own next field, not by the block's. Only the head's tail is kept
// current, so list must be the head and when a single element.
PPC_TagInfoBlock *make_whenlist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *when)
{
    (void)p;
    list->u.when.tail->u.when.next = when;
    list->u.when.tail = when;
    return list;
}

PPC_TagInfoBlock *make_whenelem(ppcParseT *p, PPC_TagInfoBlock *test, PPC_TagInfoBlock *content)
{
    PPC_TagInfoBlock *w = x_Node(p, PPC_TAG_WHEN);
    if (!w) return nullptr;
    // A new when has no successor and is its own tail, which is what make_whenlist expects of a
    // head.
    w->u.when = PPC_WhenBody{test, content, nullptr, w};
    return w;
}

PPC_TagInfoBlock *make_try(ppcParseT *p, PPC_TagInfoBlock *attempt, PPC_TagInfoBlock *excepts)
{
    PPC_TagInfoBlock *t = x_Node(p, PPC_TAG_TRY);
    if (!t) return nullptr;
    t->u.tryb = PPC_TryBody{attempt, excepts, t};
    return t;
}

PPC_TagInfoBlock *make_exceptlist(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *except)
{
    (void)p;
    list->u.except.tail->u.except.next = except;
    list->u.except.tail = except;
    return list;
}

// Works in two steps: without an except it creates the node, checking the type if there is one;
// with an except it only adds the content. Null content then leaves what the node already has.
PPC_TagInfoBlock *make_exceptelem(ppcParseT *p, PPC_TagInfoBlock *except, PPC_TagInfoBlock *content, int withType)
{
    if (except) {
        if (content) except->u.except.content = content;
        return except;
    }
    int32_t type = 0;
    if (withType) {
        const ppcVal &v = x_Val(p);
        const int32_t n = v.textEnd >= v.textStart ? v.textEnd - v.textStart + 1 : 0;
        // -1 marks "no match yet" and also ends the loop at the first hit. Case is ignored, so
        // "NoConnection" gives 3. An unknown name is an error and does not become the untyped 0.
        type = -1;
        for (int32_t i = 1; i < 11 && type < 0; i++)
            if (static_cast<size_t>(n) == strlen(PPC_ExceptTypeNames[i]) &&
                x_TextIs(p->scan.in, v.textStart, v.textEnd, PPC_ExceptTypeNames[i], true))
                type = i;
        if (type < 0) return x_Fail(p, PPC_E_EXCEPT_TYPE);
    }
    PPC_TagInfoBlock *e = x_Node(p, PPC_TAG_EXCEPT);
    if (!e) return nullptr;
    e->u.except = PPC_ExceptBody{type, content, nullptr, e, e};
    return e;
}

namespace {
// A node whose content is a block list (or the plain-data node of a remove).
PPC_TagInfoBlock *x_ListNode(ppcParseT *p, uint32_t kind, PPC_TagInfoBlock *list)
{
    PPC_TagInfoBlock *n = x_Node(p, kind);
    if (!n) return nullptr;
    // The body also holds a pointer back to its own node, as the other builders' bodies do.
    n->u.list = PPC_ListBody{list, n};
    return n;
}
}  // namespace

PPC_TagInfoBlock *make_vars(ppcParseT *p, PPC_TagInfoBlock *list)
{
    return x_ListNode(p, PPC_TAG_VARS, list);
}

PPC_TagInfoBlock *make_remove(ppcParseT *p, PPC_TagInfoBlock *content)
{
    return x_ListNode(p, PPC_TAG_REMOVE, content);
}

PPC_TagInfoBlock *make_hidden(ppcParseT *p, PPC_TagInfoBlock *list)
{
    return x_ListNode(p, PPC_TAG_HIDDEN, list);
}

PPC_TagInfoBlock *make_string_expr(ppcParseT *p, QuenStr *s)
{
    PPC_TagInfoBlock *e = x_Node(p, PPC_TAG_EXPR);
    if (!e) return nullptr;
    e->u.expr.kind = PPC_EXPR_STRING;
    e->u.expr.str = s;
    return e;
}

PPC_TagInfoBlock *make_integer_expr(ppcParseT *p, int32_t n)
{
    PPC_TagInfoBlock *e = x_Node(p, PPC_TAG_EXPR);
    if (!e) return nullptr;
    e->u.expr.kind = PPC_EXPR_INTEGER;
    e->u.expr.num = n;
    return e;
}

PPC_TagInfoBlock *make_variable_expr(ppcParseT *p, PPC_TagInfoBlock *var)
{
    PPC_TagInfoBlock *e = x_Node(p, PPC_TAG_EXPR);
    if (!e) return nullptr;
    e->u.expr.kind = PPC_EXPR_VARIABLE;
    e->u.expr.var = var;
    return e;
}

// Joins two operands under an operator. For a comparison with exactly one integer side, that side
// is turned into a string first, so an integer is only compared as a number against another
// integer.
PPC_TagInfoBlock *make_bool_expr(ppcParseT *p, int32_t op, PPC_TagInfoBlock *left, PPC_TagInfoBlock *right)
{
    PPC_TagInfoBlock *e = x_Node(p, PPC_TAG_EXPR);
    if (!e) return nullptr;
    e->u.expr.kind = PPC_EXPR_OPERATOR;
    e->u.expr.op = op;
    if (op != AND && op != OR && op != NOT && left && right) {
        const bool li = left->u.expr.kind == PPC_EXPR_INTEGER, ri = right->u.expr.kind == PPC_EXPR_INTEGER;
        if (li != ri) {
            // Rewrites the operand node in place: 5 compared with a variable becomes the string
            // "5". The text comes from the parsed number, not from the source.
            PPC_TagInfoBlock *n = li ? left : right;
            // Large enough for any 32-bit value: "-2147483648" takes 11 characters and the
            // terminator.
            char buf[16];
            const int len = snprintf(buf, sizeof buf, "%d", n->u.expr.num);
            auto *s = static_cast<QuenStr *>(wxmmMallocF(p->bufferListWxmmCtx_x, 64, nullptr, WXMM_COMMENT));
            QuenStr_Init(p->bufferListWxmmCtx_x, s, 64);
            QuenStr_CatFromBufferN(s, buf, static_cast<uint32_t>(len));
            n->u.expr.kind = PPC_EXPR_STRING;
            n->u.expr.str = s;
        }
    }
    e->u.expr.left = left;
    e->u.expr.right = right;
    return e;
}

PPC_TagInfoBlock *make_variable(ppcParseT *p, int hasKey, int hasDefault)
{
    const ppcVal &v = x_Val(p);
    const PPC_Input *in = p->scan.in;
    // Holds unless the table has the name; envName is then filled in below, since the code alone
    // doesn't tell which variable is meant.
    int32_t code = PPC_VAR_ENVIRONMENT;
    for (const PPC_NameCode *r = PPC_VarCodeTable; r->name[0]; r++)
        if (x_TextIs(in, v.nameStart, v.nameEnd, r->name, false)) {
            code = r->code;
            break;
        }
    // HTTP_ACCEPT_LANGUAGE, HTTP_COOKIE, HTTP_USER_AGENT and HTTP_HEADER can't be used without a
    // key.
    if (!hasKey && (code == 1 || code == 2 || code == 5 || code == 7)) return x_Fail(p, PPC_E_NEEDS_KEY);
    PPC_TagInfoBlock *n = x_Node(p, PPC_TAG_VARIABLE);
    if (!n) return nullptr;
    PPC_VariableBody &b = n->u.var;
    b.code = code;
    b.node = n;
    // extract_string has already recorded the error when it returns null, so returning null is
    // enough here and below.
    if (hasKey && !(b.key = extract_string(p, v.keyStart, v.keyEnd))) return nullptr;
    if (hasDefault && !(b.dflt = extract_string(p, v.defaultStart, v.defaultEnd))) return nullptr;
    if (code == PPC_VAR_ENVIRONMENT && !(b.envName = extract_string(p, v.nameStart, v.nameEnd))) return nullptr;
    return n;
}

// Makes one piece that is its own tail. Only text pieces copy the scanner's current text; a line
// end carries neither text nor variable.
PPC_TagInfoBlock *make_var_string(ppcParseT *p, int32_t kind, PPC_TagInfoBlock *var)
{
    PPC_TagInfoBlock *n = x_Node(p, PPC_TAG_VARSTRING);
    if (!n) return nullptr;
    PPC_PieceBody &b = n->u.piece;
    b.kind = kind;
    b.tail = n;
    if (kind == PPC_VS_TEXT) b.text = make_quenstring(p, x_Val(p).textStart, x_Val(p).textEnd);
    else if (kind == PPC_VS_VARIABLE) b.var = var;
    return n;
}

// Joins two chains through the first piece's tail, so piece may itself be a chain. A null list
// simply yields piece, but once there is a list, piece must not be null.
PPC_TagInfoBlock *make_var_strings(ppcParseT *p, PPC_TagInfoBlock *list, PPC_TagInfoBlock *piece)
{
    (void)p;
    if (!list) return piece;
    list->u.piece.tail->u.piece.next = piece;
    list->u.piece.tail = piece->u.piece.tail;
    return list;
}

// Turns a name and a value into one chain: the name X-A becomes the text "X-A: ", followed by the
// value's pieces and a line end. make_load can then string several headers together.
PPC_TagInfoBlock *make_header(ppcParseT *p, PPC_TagInfoBlock *name, PPC_TagInfoBlock *value)
{
    if (!name || name->u.piece.kind != PPC_VS_TEXT) return x_Fail(p, PPC_E_HEADER_NAME);
    QuenStr *t = name->u.piece.text;
    // Checked before the separator is appended, as that adds a colon and a space to this same
    // string.
    if (QuenStr_ChrFromN(t, 0, ' ') >= 0 || QuenStr_ChrFromN(t, 0, ':') >= 0) return x_Fail(p, PPC_E_HEADER_NAME);
    QuenStr_CatFromBufferN(t, ": ", 2);
    // Cuts the name down to its first piece, so that the value follows directly after the
    // separator.
    name->u.piece.next = nullptr;
    name->u.piece.tail = name;
    make_var_strings(p, name, value);
    PPC_TagInfoBlock *end = make_var_string(p, PPC_VS_LINE_END, nullptr);
    if (!end) return nullptr;
    return make_var_strings(p, name, end);
}

// The first call, with inv null, only creates the node and ignores attr; later calls add to it.
// The parse remembers the first invalidation alone, and that is the one make_template links to.
PPC_TagInfoBlock *make_inv(ppcParseT *p, PPC_TagInfoBlock *inv, int32_t attr)
{
    const ppcVal &v = x_Val(p);
    if (!inv) {
        inv = x_Node(p, PPC_TAG_INVALIDATE);
        if (!inv) return nullptr;
        // The defaults are no output and waiting; only "yes" and "nowait", in any case, change
        // them, and other values are ignored.
        inv->u.inv.output = 0;
        inv->u.inv.wait = 1;
        inv->u.inv.node = inv;
        if (!p->pInlineInv) p->pInlineInv = inv;
        return inv;
    }
    PPC_InvBody &b = inv->u.inv;
    if (attr == PPC_IA_ENDTAG) {
        // The message is kept as two positions in the body, taken at the end of the opening tag
        // and at the closing tag, and not as a copy.
        b.msgStart = ppcPosOf(p, v.textEnd);
        b.hasStart = 1;
    } else if (attr == PPC_IA_CLOSE) {
        b.msgEnd = ppcPosOf(p, v.textEnd);
        b.hasEnd = 1;
    } else {
        char *s = extract_string(p, v.textStart, v.textEnd);
        if (!s) return nullptr;
        if (attr == PPC_IA_OUTPUT && strcasecmp(s, "yes") == 0) b.output = 1;
        if (attr == PPC_IA_EXECUTE && strcasecmp(s, "nowait") == 0) b.wait = 0;
    }
    return inv;
}

// Expects the open call first, then the attributes, then the close. The open and close calls each
// read inlineMark as it stands at that moment to fix the element's two ends.
PPC_TagInfoBlock *make_inline(ppcParseT *p, PPC_TagInfoBlock *inl, int32_t attr, PPC_TagInfoBlock *pieces)
{
    const ppcVal &v = x_Val(p);
    const PPC_Input *in = p->scan.in;
    if (attr == PPC_IL_OPEN) {
        inl = x_Node(p, PPC_TAG_INLINE);
        if (!inl) return nullptr;
        PPC_InlineBody &b = inl->u.inl;
        // 2 means "not given" and is what the duplicate check looks for; "yes" stores 0 and "no"
        // stores 1.
        b.fetchable = 2;
        b.timeout = b.maxAge = b.removalAge = -1;
        b.elemStart = ppcPosOf(p, v.inlineMark);
        b.node = inl;
        return inl;
    }
    PPC_InlineBody &b = inl->u.inl;
    switch (attr) {
    case PPC_IL_NAME:
        if (b.name) return x_Fail(p, PPC_E_TWICE);
        b.name = pieces;
        break;
    case PPC_IL_FETCHABLE:
        if (b.fetchable != 2) return x_Fail(p, PPC_E_TWICE);
        if (x_TextIs(in, v.textStart, v.textEnd, "yes", true)) b.fetchable = 0;
        else if (x_TextIs(in, v.textStart, v.textEnd, "no", true)) b.fetchable = 1;
        else return x_Fail(p, PPC_E_FETCHABLE);
        break;
    case PPC_IL_TIMEOUT:
        if (b.timeout >= 0) return x_Fail(p, PPC_E_TWICE);
        x_Decimal(in, v.textStart, v.textEnd, &b.timeout);
        break;
    case PPC_IL_MAXAGE:
        if (b.maxAge != -1 || b.removalAge != -1) return x_Fail(p, PPC_E_TWICE);
        if (ppcMaxAge(in, v.textStart, v.textEnd, &b.maxAge, &b.removalAge) != 0) return x_Fail(p, PPC_E_MAXAGE);
        break;
    case PPC_IL_CLOSE:
        b.content = pieces;
        b.elemEnd = ppcPosOf(p, v.inlineMark);
        break;
    default: break;
    }
    return inl;
}

// Makes one node per chunk that the text touches, since a node can describe only contiguous bytes.
// The nodes are joined by next for the block list and by cont as parts of one text. They don't own
// their bytes, so the body has to outlive the tree.
PPC_TagInfoBlock *make_plain_data(ppcParseT *p)
{
    const ppcVal &v = x_Val(p);
    PPC_TagInfoBlock *first = nullptr, *prev = nullptr;
    bool failed = false;
    x_EachPiece(p->scan.in, v.textStart, v.textEnd, [&](const PPC_Chunk &c, int32_t from, int32_t len) {
        // x_EachPiece can't be stopped early, so the remaining pieces are skipped by this flag.
        if (failed) return;
        PPC_TagInfoBlock *n = x_Node(p, PPC_TAG_PLAINDATA);
        if (!n) {
            failed = true;
            return;
        }
        n->u.plain = PPC_PlainBody{c.data + (from - c.start), len, nullptr};
        if (prev) {
            prev->next = n;
            prev->u.plain.cont = n;
            // Marks a node that is not the head of a list, as make_blocklist does.
            n->loadCount = -1;
        } else {
            first = n;
        }
        prev = n;
    });
    // A failed node has recorded its error already. An empty range produces no node and is
    // reported as an error here.
    if (failed || !first) return failed ? nullptr : x_Fail(p, PPC_E_NOMEM);
    // Lets make_blocklist append the whole chain and continue after its final piece.
    first->last = prev;
    return first;
}

// Copies the text into a growing string of its own, so a later change, such as the separator added
// by make_header, does not touch the body. An empty range gives an empty string.
QuenStr *make_quenstring(ppcParseT *p, int32_t start, int32_t end)
{
    auto *s = static_cast<QuenStr *>(wxmmMallocF(p->bufferListWxmmCtx_x, 64, nullptr, WXMM_COMMENT));
    QuenStr_Init(p->bufferListWxmmCtx_x, s, 64);
    x_EachPiece(p->scan.in, start, end, [s](const PPC_Chunk &c, int32_t from, int32_t len) {
        QuenStr_CatFromBufferN(s, c.data + (from - c.start), static_cast<uint32_t>(len));
    });
    return s;
}

// Like make_quenstring, but goes byte by byte to replace XML entities with the character they
// stand for.
QuenStr *ppcTestString(ppcParseT *p, int32_t start, int32_t end)
{
    auto *s = static_cast<QuenStr *>(wxmmMallocF(p->bufferListWxmmCtx_x, 64, nullptr, WXMM_COMMENT));
    if (!s) {
        x_Fail(p, PPC_E_NOMEM);
        return nullptr;
    }
    QuenStr_Init(p->bufferListWxmmCtx_x, s, 64);
    const PPC_Input *in = p->scan.in;
    for (int32_t i = start; i <= end; ++i) {
        char c = static_cast<char>(PPC_InputByte(in, i));
        if (c == '&') {
            const int32_t n = PPC_XmlEntity(in, i, end, &c);
            // The loop adds 1 itself, so an entity of 4 bytes moves i on by 3 here.
            if (n > 0) i += n - 1;
        }
        QuenStr_CatFromBufferN(s, &c, 1);
    }
    return s;
}

// Gives an empty string object, not a null pointer, so it can be used like other strings.
QuenStr *make_nullstring(ppcParseT *p)
{
    auto *s = static_cast<QuenStr *>(wxmmMallocF(p->bufferListWxmmCtx_x, 64, nullptr, WXMM_COMMENT));
    QuenStr_Init(p->bufferListWxmmCtx_x, s, 64);
    return s;
}

// Copies text into a zero-terminated buffer that has the full ppcVarSize bytes however short the
// text is. The limit includes the terminator: with a size of 128, 127 bytes fit and 128 fail with
// PPC_E_TOO_LONG. The buffer belongs to the parse's memory context.
char *extract_string(ppcParseT *p, int32_t start, int32_t end)
{
    const int32_t n = end >= start ? end - start + 1 : 0;
    if (static_cast<uint32_t>(n) + 1 > p->ppcVarSize) {
        x_Fail(p, PPC_E_TOO_LONG);
        return nullptr;
    }
    auto *s = static_cast<char *>(
        wxmmMallocF(p->bufferListWxmmCtx_x, static_cast<int32_t>(p->ppcVarSize), nullptr, WXMM_COMMENT));
    // Counts the bytes written over all chunks, so text split between chunks ends up joined; the
    // length check above keeps room for the final zero.
    int32_t k = 0;
    x_EachPiece(p->scan.in, start, end, [&](const PPC_Chunk &c, int32_t from, int32_t len) {
        memcpy(s + k, c.data + (from - c.start), static_cast<size_t>(len));
        k += len;
    });
    s[k] = 0;
    return s;
}
