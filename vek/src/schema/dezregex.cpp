// The pattern matcher: does a whole value match a compiled program?  The
// walk is a backtracking one over the program's tree with continuations:
// every repetition is greedy and every point where another way exists
// (one repetition fewer, the next alternative) goes on a stack that grows
// as needed, so that a value the expression describes is always found
// ("a|ab" matches "ab").  The work of one match is bounded: a pattern that
// would need more ends with error 11 and no match instead of running on.
#include <cstring>

#include "vekschemaint.h"

namespace {

// Work allowed for one value: a base and a share per unit of the value.
enum : uint64_t { BudgetBase = 2000000, BudgetPerUnit = 64 };
enum : uint32_t { ContChunk = 1024 };
// Continuations a walk keeps in itself before it takes chunks: enough for
// the short values most patterns check.
enum : uint32_t { ContInline = 64 };

enum : uint32_t { KDone = 0, KSeqNext = 1, KRepNext = 2 };
enum : uint32_t { CpCont = 1, CpAlt = 2 };

// What to do once a node has matched: the continuation of the walk.
struct Cont {
    uint32_t kind;
    uint32_t node;
    uint32_t count;
    size_t   iterStart;
    Cont    *parent;
};
struct ContBlock { ContBlock *next; uint32_t used; Cont items[ContChunk]; };

struct Walk {
    DezCtx         *sc;
    VxscProg       *p;
    VxscTables     *t;
    const uint16_t *v;
    size_t          len;
    VezMemCtx      *m;
    ContBlock      *blocks;
    VxsvmStack      stk;
    uint32_t        inlineUsed;
    Cont            inlineConts[ContInline];
};

Cont *x_cont(Walk *w, uint32_t kind, uint32_t node, uint32_t count, size_t iterStart, Cont *parent)
{
    if (w->inlineUsed < ContInline) {
        Cont *k = &w->inlineConts[w->inlineUsed++];
        *k = {kind, node, count, iterStart, parent};
        return k;
    }
    if (!w->blocks || w->blocks->used == ContChunk) {
        ContBlock *b = static_cast<ContBlock *>(VezMemAlloc(w->m, VEZ_MT(ARRAY), sizeof(ContBlock), 0));
        b->next = w->blocks;
        b->used = 0;
        w->blocks = b;
    }
    Cont *k = &w->blocks->items[w->blocks->used++];
    k->kind = kind;
    k->node = node;
    k->count = count;
    k->iterStart = iterStart;
    k->parent = parent;
    return k;
}

bool x_inList(const VxscTables *t, uint32_t list, uint32_t c)
{
    uint32_t n = t->ranges[list];
    const uint32_t *r = t->ranges + list + 1;
    for (uint32_t i = 0; i < n; ++i)
        if (c >= r[2 * i] && c <= r[2 * i + 1]) return true;
    return false;
}

// The units a set kind takes at a position: 0 (no match), 1, or 2 for a
// surrogate pair that a list names as one character.
uint32_t x_set(const Walk *w, uint32_t kind, uint32_t operand, uint32_t u, uint32_t cp)
{
    switch (kind) {
    case VXSC_CHAR:
        if (operand > 0xFFFF) return cp == operand ? 2u : 0u;
        return u == operand ? 1u : 0u;
    case VXSC_RANGES:
        if (cp > 0xFFFF && x_inList(w->t, operand, cp)) return 2;
        return x_inList(w->t, operand, u) ? 1u : 0u;
    case VXSC_NOT_RANGES:
        if (cp > 0xFFFF) return x_inList(w->t, operand, cp) ? 0u : 2u;
        return x_inList(w->t, operand, u) ? 0u : 1u;
    // A surrogate pair is tested as the one character it writes.
    case VXSC_TEST: return w->t->funcs[operand](w->sc->nls, cp) ? (cp > 0xFFFF ? 2u : 1u) : 0u;
    case VXSC_NOT_TEST: return w->t->funcs[operand](w->sc->nls, cp) ? 0u : (cp > 0xFFFF ? 2u : 1u);
    default: return 1;
    }
}

uint32_t x_ce(const Walk *w, const VxscClassExpr *e, uint32_t u, uint32_t cp)
{
    // Union chains are followed in a loop: a class of many parts nests
    // them deeply to the right.
    while (e) {
        switch (e->kind) {
        case VXSC_CE_UNION: {
            uint32_t l = e->left ? x_ce(w, e->left, u, cp) : 0;
            if (l) return l;
            e = e->right;
            continue;
        }
        case VXSC_CE_AND: {
            uint32_t l = x_ce(w, e->left, u, cp);
            uint32_t r = l ? x_ce(w, e->right, u, cp) : 0;
            return r ? (l < r ? l : r) : 0;
        }
        case VXSC_CE_NOT: return x_ce(w, e->left, u, cp) ? 0u : cp > 0xFFFF ? 2u : 1u;
        case VXSC_CE_MINUS: {
            uint32_t l = x_ce(w, e->left, u, cp);
            return l && !x_ce(w, e->right, u, cp) ? l : 0u;
        }
        default: return x_set(w, e->kind, static_cast<uint32_t>(e->operand), u, cp);
        }
    }
    return 0;
}

uint32_t x_leaf(const Walk *w, const uint32_t *n, size_t pos)
{
    if (pos >= w->len) return 0;
    uint32_t u = w->v[pos], cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && pos + 1 < w->len && w->v[pos + 1] >= 0xDC00 && w->v[pos + 1] <= 0xDFFF)
        cp = 0x10000 + ((u - 0xD800) << 10) + (w->v[pos + 1] - 0xDC00);
    if (n[VXSC_TYPE] == VXSC_CLASS) return x_ce(w, w->t->ces[n[VXSC_OPERAND]], u, cp);
    return x_set(w, n[VXSC_TYPE], n[VXSC_OPERAND], u, cp);
}

uint32_t x_rel(uint32_t node, uint32_t offset) { return node + offset; }

enum Act { AMatch, ARep, AOnce, ACont, AFail };

// 1 match, 0 none, -1 the work limit was reached.
int x_walk(Walk *w)
{
    const uint32_t *nodes = w->p->nodes;
    uint64_t budget = BudgetBase + BudgetPerUnit * static_cast<uint64_t>(w->len);
    Act act = AMatch;
    uint32_t node = w->p->root, count = 0;
    size_t pos = 0;
    Cont *k = x_cont(w, KDone, 0, 0, 0, nullptr);
    for (uint64_t steps = 0;; ++steps) {
        if (steps > budget) return -1;
        const uint32_t *n = nodes + node;
        switch (act) {
        case AMatch:
            count = 0;
            act = ARep;
            break;
        case ARep:
            if (count < n[VXSC_MIN]) {
                k = x_cont(w, KRepNext, node, count, pos, k);
                act = AOnce;
            } else if (count < n[VXSC_MAX]) {
                VxsvmStkEntry e = {CpCont, 0, pos, k};
                DezStkPush(&w->stk, w->m, &e);
                k = x_cont(w, KRepNext, node, count, pos, k);
                act = AOnce;
            } else {
                act = ACont;
            }
            break;
        case AOnce:
            if (n[VXSC_TYPE] == VXSC_SEQ) {
                if (!n[VXSC_OPERAND]) {
                    act = ACont;
                    break;
                }
                node = x_rel(node, n[VXSC_OPERAND]);
                k = x_cont(w, KSeqNext, node, 0, 0, k);
                act = AMatch;
            } else if (n[VXSC_TYPE] == VXSC_ALT) {
                uint32_t first = x_rel(node, n[VXSC_OPERAND]);
                if (nodes[first + VXSC_NEXT]) {
                    VxsvmStkEntry e = {CpAlt, x_rel(first, nodes[first + VXSC_NEXT]), pos, k};
                    DezStkPush(&w->stk, w->m, &e);
                }
                node = first;
                act = AMatch;
            } else {
                uint32_t took = x_leaf(w, n, pos);
                if (took) {
                    pos += took;
                    act = ACont;
                } else {
                    act = AFail;
                }
            }
            break;
        case ACont:
            if (k->kind == KDone) {
                if (pos == w->len) return 1;
                act = AFail;
            } else if (k->kind == KSeqNext) {
                const uint32_t *child = nodes + k->node;
                if (child[VXSC_NEXT]) {
                    node = x_rel(k->node, child[VXSC_NEXT]);
                    k = x_cont(w, KSeqNext, node, 0, 0, k->parent);
                    act = AMatch;
                } else {
                    k = k->parent;
                }
            } else {
                node = k->node;
                count = k->count + 1;
                size_t start = k->iterStart;
                k = k->parent;
                // A repetition that took nothing ends the repeating: the
                // ones still required may all be empty too.
                act = pos == start ? ACont : ARep;
            }
            break;
        case AFail: {
            if (w->stk.count == 0) return 0;
            VxsvmStkEntry e = w->stk.items[w->stk.count - 1];
            DezStkRestore(&w->stk, w->stk.count - 1);
            pos = e.pos;
            k = static_cast<Cont *>(e.cont);
            if (e.kind == CpCont) {
                act = ACont;
            } else {
                node = e.node;
                if (nodes[node + VXSC_NEXT]) {
                    VxsvmStkEntry more = {CpAlt, x_rel(node, nodes[node + VXSC_NEXT]), pos, k};
                    DezStkPush(&w->stk, w->m, &more);
                }
                act = AMatch;
            }
            break;
        }
        }
    }
}

// Nodes of a program the straight walk takes at most: far below the
// work a match may take, so that the two walks always agree.
enum : uint32_t { StraightNodes = 4096 };

// Whether a node is matched one way only: a set with a fixed count, or a
// group taken once whose one alternative is a sequence of such nodes.
bool x_isStraight(const uint32_t *nodes, uint32_t node, uint32_t depth, uint32_t *seen)
{
    const uint32_t *n = nodes + node;
    if (depth > VXSC_LEVELS + 2 || ++*seen > StraightNodes) return false;
    if (n[VXSC_TYPE] == VXSC_SEQ) {
        if (n[VXSC_MIN] != 1 || n[VXSC_MAX] != 1) return false;
        if (!n[VXSC_OPERAND]) return true;
        for (uint32_t c = x_rel(node, n[VXSC_OPERAND]);; c = x_rel(c, nodes[c + VXSC_NEXT])) {
            if (!x_isStraight(nodes, c, depth + 1, seen)) return false;
            if (!nodes[c + VXSC_NEXT]) return true;
        }
    }
    if (n[VXSC_TYPE] == VXSC_ALT) {
        if (n[VXSC_MIN] != 1 || n[VXSC_MAX] != 1) return false;
        uint32_t first = x_rel(node, n[VXSC_OPERAND]);
        return !nodes[first + VXSC_NEXT] && x_isStraight(nodes, first, depth + 1, seen);
    }
    return n[VXSC_MIN] == n[VXSC_MAX] && n[VXSC_MAX] != VXSC_UNBOUNDED;
}

// The straight walk: each node in turn takes what it must, and a set
// that does not match ends the match.
bool x_straight(const Walk *w, uint32_t node, size_t *pos)
{
    const uint32_t *nodes = w->p->nodes, *n = nodes + node;
    if (n[VXSC_TYPE] == VXSC_SEQ) {
        if (!n[VXSC_OPERAND]) return true;
        for (uint32_t c = x_rel(node, n[VXSC_OPERAND]);; c = x_rel(c, nodes[c + VXSC_NEXT])) {
            if (!x_straight(w, c, pos)) return false;
            if (!nodes[c + VXSC_NEXT]) return true;
        }
    }
    if (n[VXSC_TYPE] == VXSC_ALT) return x_straight(w, x_rel(node, n[VXSC_OPERAND]), pos);
    for (uint32_t i = 0; i < n[VXSC_MIN]; ++i) {
        uint32_t took = x_leaf(w, n, *pos);
        if (!took) return false;
        *pos += took;
    }
    return true;
}

}  // namespace

uint32_t DezStkPush(VxsvmStack *stk, VezMemCtx *m, const VxsvmStkEntry *entry)
{
    if (stk->count == stk->cap) {
        size_t cap = stk->cap ? stk->cap * 2 : 64;
        stk->items = static_cast<VxsvmStkEntry *>(
            stk->items ? VezMemRealloc(m, stk->items, VEZ_MT(ARRAY), cap * sizeof(VxsvmStkEntry))
                       : VezMemAlloc(m, VEZ_MT(ARRAY), cap * sizeof(VxsvmStkEntry), 0));
        stk->cap = cap;
    }
    stk->items[stk->count++] = *entry;
    return 0;
}

void DezStkRestore(VxsvmStack *stk, size_t level)
{
    if (stk->count > level) stk->count = level;
}

int VxsvmPatternMatchU(DezCtx *sc, VxscProg *prog, const uint16_t *value, size_t units)
{
    if (!prog) {
        DezErrMsg(sc, DEZERR_NULL_ARG);
        return 0;
    }
    if (!value) return 0;
    // The inline continuations are written before they are read: only
    // the rest of the walk starts zeroed.
    Walk w;
    w.blocks = nullptr;
    w.stk = {};
    w.inlineUsed = 0;
    w.sc = sc;
    w.p = prog;
    w.t = VxscTablesOf(sc);
    w.v = value;
    w.len = units;
    w.m = prog->doc->mem;
    prog->value = value;
    prog->valueLen = units;
    if (!prog->straight) {
        uint32_t seen = 0;
        prog->straight = x_isStraight(prog->nodes, prog->root, 0, &seen) ? 1 : -1;
    }
    if (prog->straight > 0) {
        size_t pos = 0;
        const bool whole = x_straight(&w, prog->root, &pos) && pos == units;
        prog->value = nullptr;
        prog->valueLen = 0;
        return whole ? 1 : 0;
    }
    int rc = x_walk(&w);
    while (w.blocks) {
        ContBlock *next = w.blocks->next;
        VezMemFree(w.m, w.blocks);
        w.blocks = next;
    }
    if (w.stk.items) VezMemFree(w.m, w.stk.items);
    prog->value = nullptr;
    prog->valueLen = 0;
    if (rc < 0) {
        DezErrMsg(sc, DEZERR_INTERNAL, "VxsvmPatternMatch: the pattern needs more work than a match may take");
        return 0;
    }
    return rc;
}

int VxsvmPatternMatch(DezCtx *sc, VxscProg *prog, const void *value)
{
    if (!prog) {
        DezErrMsg(sc, DEZERR_NULL_ARG);
        return 0;
    }
    if (!value) return 0;
    if (sc->isUtf16) {
        const uint16_t *u = static_cast<const uint16_t *>(value);
        size_t n = 0;
        while (u[n]) ++n;
        return VxsvmPatternMatchU(sc, prog, u, n);
    }
    const char *b = static_cast<const char *>(value);
    size_t len = strlen(b);
    XmlCtx *x = prog->doc->xctx;
    uint32_t csid = x->dataLid ? x->dataLid->csid : 0u;
    long need = len ? pdnlgt2u(nullptr, 0, 0, b, csid, len, x->nlsGlobal) : 0;
    if (need < 0) return 0;
    uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(prog->doc->mem, &vez_mt_ucs2, static_cast<size_t>(need) + 1, 0));
    long got = need ? pdnlgt2u(u, 0, static_cast<size_t>(need), b, csid, len, x->nlsGlobal) : 0;
    if (got < 0) got = 0;
    u[got] = 0;
    int rc = VxsvmPatternMatchU(sc, prog, u, static_cast<size_t>(got));
    VezMemFree(prog->doc->mem, u);
    return rc;
}
