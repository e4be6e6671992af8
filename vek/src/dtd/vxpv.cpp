// Validation: the content-model automata of the element declarations
// (positions method and subset construction), element validity of a DOM
// element, the duplicate-name check of mixed content, and the hooks
// through which the element productions walk the automata while they
// parse.  The attribute and name checks are in vxpvattr.cpp.
//
// The particle trees can be long left-deep chains (a group of n members
// is n-1 nested group nodes), so every walk over a tree is iterative.
#include "vekdtdint.h"

#include <cstring>

namespace {

bool x_u16(const VezCtx *ctx) { return ctx->xctx->unicode != 0; }

// Two strings of the data encoding are equal; a missing one equals none.
bool x_same(const VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return false;
    if (x_u16(ctx))
        return pdnluCmpBinStr(ctx->xctx->uctx, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b),
                              SIZE_MAX, PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

bool x_isCP(const VezNode *n) { return n && n->type >= VEZ_CPELEM && n->type <= VEZ_CPEND; }
bool x_isLeaf(const VezNode *n)
{
    return n->type == VEZ_CPELEM || n->type == VEZ_CPPCDATA || n->type == VEZ_CPEND;
}

// The operand record of a particle (a zeroed one is attached when a
// producer left none).
VezContentParticle *x_rec(VezCtx *ctx, VezNode *n)
{
    if (!n->decl) n->decl = VezMemAlloc(ctx->mem, VEZ_MT(CPARTICLE), 1, 1);
    return static_cast<VezContentParticle *>(n->decl);
}

// Reports internal error 4 with the text and raises it to the parse's
// exception frame.
[[noreturn]] void x_raise(VezCtx *ctx, const char *text)
{
    uint32_t rc = VezErrMsg(ctx, VEZERR_INTERNAL, text);
    XmlRaise(ctx->xctx, rc, "vxpv", __LINE__);
}

// Nodes of a particle tree in an array of the document memory.
struct Order {
    VezNode **n;
    size_t    count;
};

void x_freeOrder(VezCtx *ctx, Order *o)
{
    if (o->n) VezMemFree(ctx->mem, o->n);
    o->n = nullptr;
    o->count = 0;
}

// The particles below and including root in pre-order (a node, then its
// first operand's subtree, then its second's) or, with post set, in
// post-order (first operand's subtree, second's, the node).  A node of a
// type outside the particle types raises internal error 4 with the text.
Order x_order(VezCtx *ctx, VezNode *root, bool post, const char *text)
{
    Order o = {nullptr, 0};
    if (!root) return o;
    size_t cap = 32, sp = 0;
    VezNode **stack = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), cap, 0));
    o.n = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), cap, 0));
    size_t ocap = cap;
    stack[sp++] = root;
    while (sp) {
        VezNode *n = stack[--sp];
        if (!x_isCP(n)) {
            VezMemFree(ctx->mem, stack);
            x_freeOrder(ctx, &o);
            x_raise(ctx, text);
        }
        if (o.count == ocap) {
            ocap *= 2;
            o.n = static_cast<VezNode **>(VezMemRealloc(ctx->mem, o.n, VEZ_MT(POINTER), ocap));
        }
        o.n[o.count++] = n;
        if (x_isLeaf(n)) continue;
        VezContentParticle *r = x_rec(ctx, n);
        VezNode *kids[2] = {r->first, n->type == VEZ_CPCHOICE || n->type == VEZ_CPSEQ ? r->second : nullptr};
        if (sp + 2 > cap) {
            cap *= 2;
            stack = static_cast<VezNode **>(VezMemRealloc(ctx->mem, stack, VEZ_MT(POINTER), cap));
        }
        // Pre-order pops the first operand first; the reversed form of
        // the other order is the post-order.
        if (post) {
            for (VezNode *k : kids)
                if (k) stack[sp++] = k;
        } else {
            for (int i = 1; i >= 0; --i)
                if (kids[i]) stack[sp++] = kids[i];
        }
    }
    VezMemFree(ctx->mem, stack);
    if (post && o.count > 1)
        for (size_t i = 0, j = o.count - 1; i < j; ++i, --j) {
            VezNode *t = o.n[i];
            o.n[i] = o.n[j];
            o.n[j] = t;
        }
    return o;
}

// Numbers the leaves of a tree 1..n in document order and answers n; a
// model with too many leaves is refused.
uint32_t x_number(VezCtx *ctx, VezNode *root, const char *text)
{
    Order o = x_order(ctx, root, false, text);
    uint32_t n = 0;
    for (size_t i = 0; i < o.count; ++i)
        if (x_isLeaf(o.n[i])) x_rec(ctx, o.n[i])->position = ++n;
    x_freeOrder(ctx, &o);
    if (n > VEZ_CP_MAX_LEAVES) x_raise(ctx, "content model has too many particles");
    return n;
}

uint32_t x_pos(VezCtx *ctx, void *elem)
{
    return x_rec(ctx, static_cast<VezNode *>(VxpmListObject(elem)))->position;
}

// Scratch marks over the position numbers of one tree.
struct Marks {
    uint8_t *m;
    uint32_t n;
};

Marks x_marks(VezCtx *ctx, uint32_t leaves)
{
    Marks k = {static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), leaves + 2u, 1)), leaves + 1u};
    return k;
}

// A leaf numbered outside the current tree (shared by mistake, or from an
// earlier numbering) must not index past the marks.
uint8_t *x_mark(VezCtx *ctx, Marks *k, void *elem)
{
    uint32_t p = x_pos(ctx, elem);
    return &k->m[p < k->n ? p : 0];
}

// Appends to dst the members of src that it lacks, in src's order;
// answers the number appended.
uint32_t x_union(VezCtx *ctx, Marks *k, VezList *dst, VezList *src)
{
    if (!src) return 0;
    for (void *e = dst->first; e; e = static_cast<VezLink *>(e)->next) *x_mark(ctx, k, e) = 1;
    uint32_t added = 0;
    for (void *e = src->first; e; e = static_cast<VezLink *>(e)->next) {
        uint8_t *m = x_mark(ctx, k, e);
        if (*m) continue;
        *m = 1;
        VxpmListAppendObject(dst, VxpmListObject(e));
        ++added;
    }
    for (void *e = dst->first; e; e = static_cast<VezLink *>(e)->next) *x_mark(ctx, k, e) = 0;
    return added;
}

VezList *x_copySet(VezCtx *ctx, VezList *src)
{
    VezList *l = VxpmListMake(ctx->mem);
    if (src)
        for (void *e = src->first; e; e = static_cast<VezLink *>(e)->next) VxpmListAppendObject(l, VxpmListObject(e));
    return l;
}

void x_replace(VezCtx *ctx, VezList **slot, VezList *l)
{
    if (*slot) VxpmListFree(ctx, *slot, nullptr);
    *slot = l;
}

// The nullable mark of a particle from those of its operands.
void x_nullable(VezCtx *ctx, VezNode *n)
{
    VezContentParticle *r = x_rec(ctx, n);
    uint8_t a = r->first && !x_isLeaf(n) ? x_rec(ctx, r->first)->nullable : 0;
    uint8_t b = r->second && !x_isLeaf(n) ? x_rec(ctx, r->second)->nullable : 0;
    switch (n->type) {
    case VEZ_CPELEM:
    case VEZ_CPEND: r->nullable = 0; break;
    case VEZ_CPCHOICE: r->nullable = a || b; break;
    case VEZ_CPSEQ: r->nullable = a && b; break;
    case VEZ_CPPLUS: r->nullable = a; break;
    default: r->nullable = 1; break;   // #PCDATA, *, ?
    }
}

// First (last set) or last positions of every node of the tree.
void x_positions(VezCtx *ctx, VezNode *root, bool last)
{
    if (!root) return;
    uint32_t leaves = x_number(ctx, root, "firstpos node not CP");
    Order o = x_order(ctx, root, true, "firstpos node not CP");
    // The nullable marks the sequence rule needs (operands come first).
    for (size_t i = 0; i < o.count; ++i) x_nullable(ctx, o.n[i]);
    Marks k = x_marks(ctx, leaves);
    for (size_t i = 0; i < o.count; ++i) {
        VezNode *n = o.n[i];
        VezContentParticle *r = x_rec(ctx, n);
        VezList *set;
        if (x_isLeaf(n)) {
            set = VxpmListMake(ctx->mem);
            VxpmListAppendObject(set, n);
        } else {
            VezContentParticle *a = r->first ? x_rec(ctx, r->first) : nullptr;
            VezContentParticle *b = r->second ? x_rec(ctx, r->second) : nullptr;
            VezList *sa = a ? (last ? a->lastPos : a->firstPos) : nullptr;
            VezList *sb = b ? (last ? b->lastPos : b->firstPos) : nullptr;
            switch (n->type) {
            case VEZ_CPCHOICE:
                set = x_copySet(ctx, last ? sb : sa);
                x_union(ctx, &k, set, last ? sa : sb);
                break;
            case VEZ_CPSEQ:
                if (!last) {
                    set = x_copySet(ctx, sa);
                    if (a && a->nullable) x_union(ctx, &k, set, sb);
                } else {
                    set = x_copySet(ctx, sb);
                    if (b && b->nullable) x_union(ctx, &k, set, sa);
                }
                break;
            default:   // repetitions
                set = x_copySet(ctx, sa);
                break;
            }
        }
        x_replace(ctx, last ? &r->lastPos : &r->firstPos, set);
    }
    VezMemFree(ctx->mem, k.m);
    x_freeOrder(ctx, &o);
}

// Adds the members of set to the follow positions of every member of
// from; *budget counts the members added to all follow sets.
void x_follow(VezCtx *ctx, Marks *k, VezList *from, VezList *set, uint32_t *budget)
{
    if (!from || !set) return;
    for (void *e = from->first; e; e = static_cast<VezLink *>(e)->next) {
        VezContentParticle *p = x_rec(ctx, static_cast<VezNode *>(VxpmListObject(e)));
        if (!p->followPos) p->followPos = VxpmListMake(ctx->mem);
        uint32_t added = x_union(ctx, k, p->followPos, set);
        *budget += added;
        ctx->valMembers += added;
        if (*budget > VEZ_DFA_MAX_MEMBERS || ctx->valMembers > VEZ_DFA_MAX_PARSE_MEMBERS) {
            VezMemFree(ctx->mem, k->m);
            x_raise(ctx, "content model is too large");
        }
    }
}

// splitmix64 of a position number: the members of a set add up to an
// order-free fingerprint.
uint64_t x_mix(uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

bool x_hasEnd(VezList *set)
{
    for (void *e = set->first; e; e = static_cast<VezLink *>(e)->next)
        if (static_cast<VezNode *>(VxpmListObject(e))->type == VEZ_CPEND) return true;
    return false;
}

VezDfaState *x_newState(VezCtx *ctx, VezElementDecl *decl, VezList *set, uint32_t count, uint64_t print)
{
    VezDfaState *s = static_cast<VezDfaState *>(VezMemAlloc(ctx->mem, VEZ_MT(DFASTATE), 1, 1));
    s->positions = set;
    s->accepting = x_hasEnd(set) ? 1u : 0u;
    s->count = count;
    s->print = print;
    if (!decl->vlist[VEZ_VL_STATES]) decl->vlist[VEZ_VL_STATES] = VxpmListMake(ctx->mem);
    VxpmListAppend(decl->vlist[VEZ_VL_STATES], s);
    return s;
}

void x_transition(VezCtx *ctx, VezDfaState *s, VezNode *symbol, VezDfaState *target)
{
    VezDfaTransition *t = static_cast<VezDfaTransition *>(VezMemAlloc(ctx->mem, VEZ_MT(DFATRANS), 1, 1));
    t->symbol = symbol;
    t->target = target;
    if (!s->transitions) s->transitions = VxpmListMake(ctx->mem);
    VxpmListAppend(s->transitions, t);
}

// Open-addressing table of the states by fingerprint.
enum : uint32_t { X_SLOTS = 4096 };
static_assert(X_SLOTS >= 2 * VEZ_DFA_MAX_STATES, "the state table has room for every state");

// The report of a content check in an open element: validation goes off
// for the element; the number ends the parse only under stop_on_warning.
uint32_t x_report(VezCtx *ctx, VezValFrame *f, uint32_t rc)
{
    f->active = 0;
    return ctx->stopOnWarning ? rc : 0u;
}

VezValFrame *x_frame(VezCtx *ctx, uint32_t depth)
{
    if (depth == 0 || depth > ctx->valCap) return nullptr;
    return &ctx->valFrames[depth - 1];
}

// The content check of a child in the open element of frame f: a child
// element by its name, or character data for a NULL name.
uint32_t x_child(VezCtx *ctx, VezValFrame *f, const void *name)
{
    if (!f || !f->active || !f->decl) return 0;
    switch (f->decl->content) {
    case 0:
        return x_report(ctx, f, VezErrMsg(ctx, 105, f->decl->name));
    case 1:
        return 0;
    case 2:
    case 3: {
        VezDfaState *next = f->state ? VxpvDfaMove(ctx, f->state, name) : nullptr;
        if (!next) return x_report(ctx, f, VezErrMsg(ctx, 103));
        f->state = next;
        return 0;
    }
    default:
        return x_report(ctx, f, VezErrMsg(ctx, VEZERR_INTERNAL, "element type"));
    }
}

}  // namespace

int VxpvNullable(VezCtx *ctx, VezNode *cp)
{
    if (!ctx || !cp) return 0;
    Order o = x_order(ctx, cp, true, "nullable node not CP");
    for (size_t i = 0; i < o.count; ++i) x_nullable(ctx, o.n[i]);
    x_freeOrder(ctx, &o);
    return x_rec(ctx, cp)->nullable;
}

void VxpvFirstPos(VezCtx *ctx, VezNode *cp)
{
    if (ctx && cp) x_positions(ctx, cp, false);
}

void VxpvLastPos(VezCtx *ctx, VezNode *cp)
{
    if (ctx && cp) x_positions(ctx, cp, true);
}

void VxpvFollowPos(VezCtx *ctx, VezNode *cp)
{
    if (!ctx || !cp) return;
    uint32_t leaves = x_number(ctx, cp, "followpos node not CP");
    Order o = x_order(ctx, cp, false, "followpos node not CP");
    Marks k = x_marks(ctx, leaves);
    uint32_t budget = 0;
    for (size_t i = 0; i < o.count; ++i) {
        VezNode *n = o.n[i];
        VezContentParticle *r = x_rec(ctx, n);
        if (n->type == VEZ_CPSEQ && r->first && r->second) {
            x_follow(ctx, &k, x_rec(ctx, r->first)->lastPos, x_rec(ctx, r->second)->firstPos, &budget);
        } else if (n->type == VEZ_CPSTAR || n->type == VEZ_CPPLUS) {
            x_follow(ctx, &k, r->lastPos, r->firstPos, &budget);
        }
    }
    VezMemFree(ctx->mem, k.m);
    x_freeOrder(ctx, &o);
}

void VxpvSymsDFA(VezCtx *ctx, VezElementDecl *decl, VezNode *cp)
{
    if (!ctx || !decl || !cp) return;
    Order o = x_order(ctx, cp, false, "firstpos node not CP");
    for (size_t i = 0; i < o.count; ++i) {
        VezNode *n = o.n[i];
        if (n->type != VEZ_CPELEM && n->type != VEZ_CPPCDATA) continue;
        VezList *syms = decl->vlist[VEZ_VL_SYMBOLS];
        uint32_t index = 0, found = 0;
        for (void *e = syms ? syms->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            ++index;
            VezNode *s = static_cast<VezNode *>(VxpmListObject(e));
            if (s->type != n->type) continue;
            if (n->type == VEZ_CPPCDATA || x_same(ctx, s->name, n->name)) {
                found = index;
                break;
            }
        }
        if (!found) {
            if (!syms) syms = decl->vlist[VEZ_VL_SYMBOLS] = VxpmListMake(ctx->mem);
            VxpmListAppendObject(syms, n);
            found = VxpmListCount(syms);
        }
        x_rec(ctx, n)->symbol = found;
    }
    x_freeOrder(ctx, &o);
}

void VxpvMakeDFA(VezCtx *ctx, VezElementDecl *decl)
{
    if (!ctx || !decl || !decl->valModel) return;
    VezNode *root = decl->valModel;
    VezContentParticle *rr = x_rec(ctx, root);
    uint32_t leaves = x_number(ctx, root, "followpos node not CP");
    VxpvSymsDFA(ctx, decl, rr->first);
    uint32_t nsym = VxpmListCount(decl->vlist[VEZ_VL_SYMBOLS]);
    VezNode **sym = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), nsym + 1u, 1));
    {
        uint32_t i = 0;
        VezList *syms = decl->vlist[VEZ_VL_SYMBOLS];
        for (void *e = syms ? syms->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
            sym[++i] = static_cast<VezNode *>(VxpmListObject(e));
    }
    // Scratch: marks over positions, per-symbol buckets of the positions
    // of the state being expanded, and the state table.
    Marks k = x_marks(ctx, leaves);
    VezNode **items = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), leaves + 2u, 1));
    uint32_t *head = static_cast<uint32_t *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), (nsym + 1u) * sizeof(uint32_t), 1));
    uint32_t *tail = static_cast<uint32_t *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), (nsym + 1u) * sizeof(uint32_t), 1));
    uint32_t *link = static_cast<uint32_t *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), (leaves + 2u) * sizeof(uint32_t), 1));
    VezDfaState **table = static_cast<VezDfaState **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), X_SLOTS, 1));
    auto release = [&]() {
        VezMemFree(ctx->mem, k.m);
        VezMemFree(ctx->mem, items);
        VezMemFree(ctx->mem, head);
        VezMemFree(ctx->mem, tail);
        VezMemFree(ctx->mem, link);
        VezMemFree(ctx->mem, table);
        VezMemFree(ctx->mem, sym);
    };
    auto insert = [&](VezDfaState *s) {
        uint32_t h = static_cast<uint32_t>(s->print ^ (s->print >> 32) ^ s->count) & (X_SLOTS - 1);
        while (table[h]) h = (h + 1) & (X_SLOTS - 1);
        table[h] = s;
    };
    uint32_t members = 0, states = 0;

    VezList *init = x_copySet(ctx, rr->firstPos);
    uint64_t print = 0;
    for (void *e = init->first; e; e = static_cast<VezLink *>(e)->next) print += x_mix(x_pos(ctx, e));
    members += VxpmListCount(init);
    ctx->valMembers += VxpmListCount(init);
    insert(x_newState(ctx, decl, init, VxpmListCount(init), print));
    ++states;

    for (VezDfaState *s = static_cast<VezDfaState *>(decl->vlist[VEZ_VL_STATES]->first); s; s = s->next) {
        // The positions of s by symbol, in the set's order.
        for (uint32_t i = 0; i <= nsym; ++i) head[i] = tail[i] = 0;
        for (void *e = s->positions->first; e; e = static_cast<VezLink *>(e)->next) {
            VezNode *p = static_cast<VezNode *>(VxpmListObject(e));
            uint32_t pos = x_rec(ctx, p)->position, sy = x_rec(ctx, p)->symbol;
            if (p->type == VEZ_CPEND || sy == 0 || sy > nsym || pos == 0 || pos > leaves) continue;
            items[pos] = p;
            link[pos] = 0;
            if (tail[sy]) link[tail[sy]] = pos;
            else head[sy] = pos;
            tail[sy] = pos;
        }
        for (uint32_t a = 1; a <= nsym; ++a) {
            if (!head[a]) continue;
            VezList *u = VxpmListMake(ctx->mem);
            uint32_t count = 0;
            uint64_t up = 0;
            for (uint32_t pos = head[a]; pos; pos = link[pos]) {
                VezList *f = x_rec(ctx, items[pos])->followPos;
                for (void *e = f ? f->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
                    uint8_t *m = x_mark(ctx, &k, e);
                    if (*m) continue;
                    *m = 1;
                    VxpmListAppendObject(u, VxpmListObject(e));
                    ++count;
                    up += x_mix(x_pos(ctx, e));
                }
            }
            if (count == 0) {
                VxpmListFree(ctx, u, nullptr);
                continue;
            }
            // An existing state with the same set: same count, same
            // fingerprint and every member marked.
            VezDfaState *same = nullptr;
            uint32_t h = static_cast<uint32_t>(up ^ (up >> 32) ^ count) & (X_SLOTS - 1);
            for (; table[h] && !same; h = (h + 1) & (X_SLOTS - 1)) {
                VezDfaState *t = table[h];
                if (t->count != count || t->print != up) continue;
                bool all = true;
                for (void *e = t->positions->first; e && all; e = static_cast<VezLink *>(e)->next)
                    all = *x_mark(ctx, &k, e) != 0;
                if (all) same = t;
            }
            for (void *e = u->first; e; e = static_cast<VezLink *>(e)->next) *x_mark(ctx, &k, e) = 0;
            if (same) {
                VxpmListFree(ctx, u, nullptr);
                x_transition(ctx, s, sym[a], same);
                continue;
            }
            members += count;
            ctx->valMembers += count;
            if (++states > VEZ_DFA_MAX_STATES || members > VEZ_DFA_MAX_MEMBERS ||
                ctx->valMembers > VEZ_DFA_MAX_PARSE_MEMBERS) {
                VxpmListFree(ctx, u, nullptr);
                release();
                x_raise(ctx, "content model is too large");
            }
            VezDfaState *n = x_newState(ctx, decl, u, count, up);
            insert(n);
            x_transition(ctx, s, sym[a], n);
        }
    }
    release();
}

void VxpvInitDFA(VezCtx *ctx, VezElementDecl *decl)
{
    if (!ctx || !decl || !decl->valModel) return;
    VezNode *root = decl->valModel;
    if (!x_isCP(root)) x_raise(ctx, "followpos node not CP");
    VxpvFirstPos(ctx, root);
    VxpvLastPos(ctx, root);
    VxpvFollowPos(ctx, root);
    VxpvMakeDFA(ctx, decl);
}

void VxpvAddModel(VezCtx *ctx, VezElementDecl *decl)
{
    if (!ctx || !decl || !decl->model || !ctx->validate) return;
    if (decl->content != 2 && decl->content != 3) return;
    VezNode *nodes[2];
    for (int i = 0; i < 2; ++i) {
        VezNode *n = VezMemTakeNode(ctx->mem);
        n->ctx = ctx;
        n->decl = VezMemAlloc(ctx->mem, VEZ_MT(CPARTICLE), 1, 1);
        n->line = ctx->line;
        n->source = ctx->curSource ? ctx->curSource->location : nullptr;
        nodes[i] = n;
    }
    VezNode *seq = nodes[0], *end = nodes[1];
    seq->type = VEZ_CPSEQ;
    end->type = VEZ_CPEND;
    end->name = ctx->xctx->kw ? ctx->xctx->kw->kw[VEK_KW_S_HASH] : nullptr;
    VezContentParticle *r = static_cast<VezContentParticle *>(seq->decl);
    r->first = decl->model;
    r->second = end;
    decl->valModel = seq;
    VxpvInitDFA(ctx, decl);
    // A repeated name is reported; the declaration stands all the same.
    if (decl->content == 2) VxpvNoDuplicate(ctx, decl, decl->model);
}

uint32_t VxpvNoDuplicate(VezCtx *ctx, VezElementDecl *decl, VezNode *cp)
{
    if (!ctx || !decl || !cp) return 1;
    // Walk: a star goes on with its operand, a choice with its first and
    // then its second operand, a name is checked; anything else ends that
    // branch.
    size_t cap = 32, sp = 0;
    VezNode **stack = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), cap, 0));
    stack[sp++] = cp;
    uint32_t rc = 0;
    while (sp && !rc) {
        VezNode *n = stack[--sp];
        if (!n) continue;
        VezContentParticle *r = static_cast<VezContentParticle *>(n->decl);
        if (n->type == VEZ_CPSTAR && r) {
            stack[sp++] = r->first;
        } else if (n->type == VEZ_CPCHOICE && r) {
            if (sp + 2 > cap) {
                cap *= 2;
                stack = static_cast<VezNode **>(VezMemRealloc(ctx->mem, stack, VEZ_MT(POINTER), cap));
            }
            stack[sp++] = r->second;
            stack[sp++] = r->first;
        } else if (n->type == VEZ_CPELEM) {
            VezList *seen = decl->vlist[VEZ_VL_MIXED];
            for (void *e = seen ? seen->first : nullptr; e && !rc; e = static_cast<VezLink *>(e)->next)
                if (x_same(ctx, static_cast<VezNode *>(VxpmListObject(e))->name, n->name))
                    rc = VezErrMsg(ctx, 109, n->name);
            if (!rc) {
                if (!seen) seen = decl->vlist[VEZ_VL_MIXED] = VxpmListMake(ctx->mem);
                VxpmListAppendObject(seen, n);
            }
        }
    }
    VezMemFree(ctx->mem, stack);
    return rc;
}

VezDfaState *VxpvDfaStart(const VezElementDecl *decl)
{
    if (!decl || !decl->vlist[VEZ_VL_STATES]) return nullptr;
    return static_cast<VezDfaState *>(decl->vlist[VEZ_VL_STATES]->first);
}

VezDfaState *VxpvDfaMove(VezCtx *ctx, const VezDfaState *state, const void *name)
{
    if (!ctx || !state || !state->transitions) return nullptr;
    for (VezDfaTransition *t = static_cast<VezDfaTransition *>(state->transitions->first); t; t = t->next) {
        if (!t->symbol) continue;
        if (name ? (t->symbol->type == VEZ_CPELEM && x_same(ctx, t->symbol->name, name))
                 : t->symbol->type == VEZ_CPPCDATA)
            return t->target;
    }
    return nullptr;
}

uint32_t VxpvElemValid(VezCtx *ctx, VezNode *e)
{
    if (!ctx || !e || e->type != VEZ_ELEMENT) return 0;
    VezElementDecl *decl = static_cast<VezElementDecl *>(e->decl);
    if (!decl) return VezErrMsg(ctx, 104, e->name);
    if (e->parent && e->parent->type == VEZ_DOCUMENT && ctx->dtd && !x_same(ctx, e->name, ctx->dtd->name))
        return VezErrMsg(ctx, 100, e->name, ctx->dtd->name);
    if (decl->content > 3) return VezErrMsg(ctx, VEZERR_INTERNAL, "unknown element type in evalid");
    VezList *kids = static_cast<VezList *>(e->value);
    if (decl->content == 0) {
        // EMPTY: no child at all, white space, comments and processing
        // instructions included.
        if (kids && kids->first) return VezErrMsg(ctx, 105, e->name);
        return 0;
    }
    if (decl->content == 1) return 0;
    VezDfaState *s = VxpvDfaStart(decl);
    if (!s) return VezErrMsg(ctx, 103);
    for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next) {
        if (k->type == VEZ_ELEMENT) {
            s = VxpvDfaMove(ctx, s, k->name);
            if (!s) return VezErrMsg(ctx, 103);
            uint32_t rc = VxpvElemValid(ctx, k);
            if (rc) return rc;
        } else if ((k->type == VEZ_TEXT && !((k->flags & VEZ_NF_WSONLY) && decl->content == 3)) ||
                   k->type == VEZ_CDATA) {
            s = VxpvDfaMove(ctx, s, nullptr);
            if (!s) return VezErrMsg(ctx, 103);
        }
    }
    return s->accepting ? 0u : VezErrMsg(ctx, 103);
}

void VxpvFreeModel(VezCtx *ctx, VezElementDecl *decl)
{
    if (!ctx || !decl) return;
    VezList *states = decl->vlist[VEZ_VL_STATES];
    for (VezDfaState *s = states ? static_cast<VezDfaState *>(states->first) : nullptr; s;) {
        VezDfaState *next = s->next;
        if (s->positions) VxpmListFree(ctx, s->positions, nullptr);
        VezList *tl = s->transitions;
        for (VezDfaTransition *t = tl ? static_cast<VezDfaTransition *>(tl->first) : nullptr; t;) {
            VezDfaTransition *tn = t->next;
            VezMemFree(ctx->mem, t);
            t = tn;
        }
        if (tl) VezMemFree(ctx->mem, tl);
        VezMemFree(ctx->mem, s);
        s = next;
    }
    if (states) VezMemFree(ctx->mem, states);
    if (decl->vlist[VEZ_VL_SYMBOLS]) VxpmListFree(ctx, decl->vlist[VEZ_VL_SYMBOLS], nullptr);
    if (decl->vlist[VEZ_VL_MIXED]) VxpmListFree(ctx, decl->vlist[VEZ_VL_MIXED], nullptr);
    decl->vlist[VEZ_VL_SYMBOLS] = decl->vlist[VEZ_VL_STATES] = decl->vlist[VEZ_VL_MIXED] = nullptr;
    // The position sets of the particles; a node of another type (the
    // construction refused the model) ends its branch quietly.
    VezNode *root = decl->valModel ? decl->valModel : decl->model;
    size_t cap = 32, sp = 0;
    VezNode **stack = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), cap, 0));
    if (root) stack[sp++] = root;
    while (sp) {
        VezNode *n = stack[--sp];
        if (!x_isCP(n) || !n->decl) continue;
        VezContentParticle *r = static_cast<VezContentParticle *>(n->decl);
        VezList **sets[3] = {&r->firstPos, &r->lastPos, &r->followPos};
        for (VezList **l : sets) x_replace(ctx, l, nullptr);
        if (x_isLeaf(n)) continue;
        if (sp + 2 > cap) {
            cap *= 2;
            stack = static_cast<VezNode **>(VezMemRealloc(ctx->mem, stack, VEZ_MT(POINTER), cap));
        }
        if (r->first) stack[sp++] = r->first;
        if (r->second && (n->type == VEZ_CPCHOICE || n->type == VEZ_CPSEQ)) stack[sp++] = r->second;
    }
    VezMemFree(ctx->mem, stack);
    if (decl->valModel) {
        // The sequence and the end particle were made for the automaton.
        VezNode *seq = decl->valModel;
        VezContentParticle *r = static_cast<VezContentParticle *>(seq->decl);
        if (r && r->second && r->second->decl) {
            VezMemFree(ctx->mem, r->second->decl);
            r->second->decl = nullptr;
        }
        if (r) VezMemFree(ctx->mem, r);
        seq->decl = nullptr;
        decl->valModel = nullptr;
    }
}

void VxpvFreeModels(VezCtx *ctx, VezDtd *dtd)
{
    if (!ctx || !dtd || !dtd->elements) return;
    VezHashIt *it = VezHashGetIt(dtd->elements, nullptr);
    void *key, *value;
    while (VezHashGetItNext(it, &key, &value)) VxpvFreeModel(ctx, static_cast<VezElementDecl *>(value));
}

// ---- Hooks of the element productions ---------------------------------------------------------

void VxpvElemOpen(VezCtx *ctx, VezElementDecl *decl)
{
    if (!ctx || ctx->elemDepth == 0) return;
    uint32_t depth = ctx->elemDepth;
    if (depth > ctx->valCap) {
        uint32_t cap = ctx->valCap ? ctx->valCap : 16;
        while (cap < depth) cap *= 2;
        size_t bytes = static_cast<size_t>(cap) * sizeof(VezValFrame);
        void *p = ctx->valFrames ? VezMemRealloc(ctx->mem, ctx->valFrames, VEZ_MT(ARRAY), bytes)
                                 : VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), bytes, 1);
        ctx->valFrames = static_cast<VezValFrame *>(p);
        ctx->valCap = cap;
    }
    VezValFrame *f = &ctx->valFrames[depth - 1];
    f->decl = decl;
    f->state = VxpvDfaStart(decl);
    f->active = ctx->validate && decl ? 1 : 0;
}

uint32_t VxpvElemText(VezCtx *ctx)
{
    if (!ctx || !ctx->validate) return 0;
    return x_child(ctx, x_frame(ctx, ctx->elemDepth), nullptr);
}

uint32_t VxpvStandaloneUse(VezCtx *ctx, bool outside, const void *name)
{
    if (!ctx || !ctx->validate || !ctx->standalone || !outside) return 0;
    uint32_t rc = VezErrMsg(ctx, 108, name);
    return ctx->stopOnWarning ? rc : 0u;
}

uint32_t VxpvElemWhite(VezCtx *ctx)
{
    if (!ctx || !ctx->validate) return 0;
    VezValFrame *f = x_frame(ctx, ctx->elemDepth);
    // Element content allows white space between its children (XML 1.0,
    // 3.2.1) without it being character data of the element; declared
    // outside the document entity, a standalone document may not have it.
    if (f && f->active && f->decl && f->decl->content == 3)
        return VxpvStandaloneUse(ctx, f->decl->external != 0, f->decl->name);
    if (!f || !f->active || !f->decl) return 0;
    return x_child(ctx, f, nullptr);
}

uint32_t VxpvElemMarkup(VezCtx *ctx)
{
    if (!ctx || !ctx->validate) return 0;
    VezValFrame *f = x_frame(ctx, ctx->elemDepth);
    if (!f || !f->active || !f->decl || f->decl->content != 0) return 0;
    return x_child(ctx, f, nullptr);
}

uint32_t VxpvElemClose(VezCtx *ctx, const void *name)
{
    if (!ctx || !ctx->validate) return 0;
    VezValFrame *f = x_frame(ctx, ctx->elemDepth);
    uint32_t rc = 0;
    if (f && f->active && f->state && !f->state->accepting) rc = x_report(ctx, f, VezErrMsg(ctx, 103));
    if (f) f->active = 0;
    if (rc) return rc;
    static const uint16_t kNoName[1] = {0};
    if (ctx->elemDepth > 1) rc = x_child(ctx, x_frame(ctx, ctx->elemDepth - 1), name ? name : kNoName);
    return rc;
}

uint32_t VxpvStartTag(VezCtx *ctx, VezElementDecl *decl, VezList *attrs)
{
    if (!ctx || !ctx->validate || !decl) return 0;
    uint32_t rc = VxpvAttrFixReqVal(ctx, decl, attrs);
    return ctx->stopOnWarning ? rc : 0u;
}

void VxpvFreeRefs(VezCtx *ctx)
{
    if (!ctx) return;
    ctx->valMembers = 0;
    if (!ctx->fwdRefs) return;
    VxpmListFree(ctx, ctx->fwdRefs, nullptr);
    ctx->fwdRefs = nullptr;
}

// ---- End of the DTD and of the document ----------------------------------------------------------

uint32_t VxpmDTDEnd(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->validate) return 0;
    uint32_t rc = VxpvAttrID(ctx);
    if (!rc) rc = VxpvAttrDefault(ctx);
    if (rc) XmlRaise(ctx->xctx, rc, "vxpv", __LINE__);
    return 0;
}

uint32_t VxpmValidateDocument(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->dtd) return 0;
    uint32_t rc = VxpvStandalone(ctx, ctx->dtd);
    if (!rc && ctx->fwdRefs) rc = VxpvForwardIDREFCheck(ctx, ctx->dtd);
    return rc;
}
