// The pattern compiler: one left-to-right pass over the UTF-16 units of an
// XML Schema regular expression that appends the nodes of the program
// (sequences, alternations, characters, range lists, tests, class
// expressions), links them by relative offsets and sets the bounds of the
// quantifiers.  Nesting is bounded by the program's levels; bounds keep
// their full value.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    ErrMaxMin = 136, ErrBranch = 253, ErrParens = 255, ErrEmptyClass = 256, ErrQuantifier = 257, ErrEscape = 258,
    ErrPlace = 259, ErrEnd = 260, ErrCatBrace = 261, ErrRangeStart = 330, ErrBound = 331, ErrBoundNumber = 332
};

struct Comp {
    VxscProg       *p;
    DezCtx         *sc;
    const uint16_t *s;
    size_t          n, i;
    uint32_t        level;
    uint32_t        classDepth;
};

bool x_more(const Comp *c) { return c->i < c->n; }
uint32_t x_peek(const Comp *c) { return c->i < c->n ? c->s[c->i] : 0; }

uint32_t *x_node(VxscProg *p, uint32_t node) { return p->nodes + node; }

// ---- Range lists and class expressions -------------------------------------------------------
uint32_t x_rangeWords(VxscTables *t, VezMemCtx *m, size_t more)
{
    if (t->rangeUsed + more <= t->rangeCap) return 0;
    size_t cap = t->rangeCap;
    while (cap < t->rangeUsed + more) cap *= 2;
    t->ranges = static_cast<uint32_t *>(VezMemRealloc(m, t->ranges, VEZ_MT(ARRAY), cap * sizeof(uint32_t)));
    t->rangeCap = cap;
    return 0;
}

}  // namespace

// Adds a range to the list being built at head (the list is the last of the
// table): ranges it overlaps or touches are taken out and their union goes
// in.
void VxscAddRange(DezCtx *sc, size_t head, uint32_t lo, uint32_t hi)
{
    VxscTables *t = VxscTablesOf(sc);
    uint32_t count = t->ranges[head];
    uint32_t keep = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t a = t->ranges[head + 1 + 2 * k], b = t->ranges[head + 2 + 2 * k];
        if (static_cast<uint64_t>(b) + 1 >= lo && a <= static_cast<uint64_t>(hi) + 1) {
            if (a < lo) lo = a;
            if (b > hi) hi = b;
            continue;
        }
        t->ranges[head + 1 + 2 * keep] = a;
        t->ranges[head + 2 + 2 * keep] = b;
        ++keep;
    }
    t->rangeUsed = head + 1 + 2 * keep;
    x_rangeWords(t, sc->work->mem, 2);
    t->ranges[t->rangeUsed++] = lo;
    t->ranges[t->rangeUsed++] = hi;
    t->ranges[head] = keep + 1;
}

// A single character into the list: merged like any range.
void VxscAppendRange(DezCtx *sc, size_t head, uint32_t c) { VxscAddRange(sc, head, c, c); }

VxscClassExpr *VxscNewClassExpr(DezCtx *sc, uint32_t kind, VxscClassExpr *left, VxscClassExpr *right, int32_t operand)
{
    VxscClassExpr *e = static_cast<VxscClassExpr *>(VezMemAlloc(sc->work->mem, VEZ_MT(ARRAY), sizeof(VxscClassExpr), 1));
    e->kind = kind;
    e->left = left;
    e->right = right;
    e->operand = operand;
    return e;
}

// The union chain of a class: the current union record's left part becomes
// the new part and its right part a fresh union record, which is returned.
VxscClassExpr *VxscInsertOrExpr(DezCtx *sc, VxscClassExpr *un, VxscClassExpr *part)
{
    un->left = part;
    un->right = VxscNewClassExpr(sc, VXSC_CE_UNION, nullptr, nullptr, 0);
    return un->right;
}

// Stores a class expression in the context's array; its index.
uint32_t VxscNewCE(DezCtx *sc, VxscClassExpr *e)
{
    VxscTables *t = VxscTablesOf(sc);
    if (t->ceCount == t->ceCap) {
        t->ceCap *= 2;
        t->ces = static_cast<VxscClassExpr **>(
            VezMemRealloc(sc->work->mem, t->ces, VEZ_MT(ARRAY), t->ceCap * sizeof(VxscClassExpr *)));
    }
    t->ces[t->ceCount] = e;
    return static_cast<uint32_t>(t->ceCount++);
}

// ---- Nodes ----------------------------------------------------------------------------------------
uint32_t VxscAppendIn(VxscProg *p, uint32_t type, uint32_t operand)
{
    if (p->count + VXSC_NODE_WORDS > p->capacity) {
        uint32_t cap = p->capacity;
        while (p->count + VXSC_NODE_WORDS > cap) cap *= 2;
        p->nodes = static_cast<uint32_t *>(VezMemRealloc(p->doc->mem, p->nodes, VEZ_MT(ARRAY), cap * sizeof(uint32_t)));
        p->capacity = cap;
    }
    uint32_t at = p->count;
    uint32_t *w = p->nodes + at;
    w[VXSC_NEXT] = 0;
    w[VXSC_OPERAND] = operand;
    w[VXSC_TYPE] = type;
    w[VXSC_MIN] = 1;
    w[VXSC_MAX] = 1;
    w[VXSC_LEVEL] = 0;
    p->count += VXSC_NODE_WORDS;
    return at;
}

void VxscConnectTo(VxscProg *p, int64_t from, int64_t to)
{
    if (from < 0 || to < 0) return;
    x_node(p, static_cast<uint32_t>(from))[VXSC_NEXT] = static_cast<uint32_t>(static_cast<int32_t>(to - from));
}

void VxscConnectUp(VxscProg *p, int64_t from, int64_t to)
{
    if (from < 0 || to < 0) return;
    x_node(p, static_cast<uint32_t>(from))[VXSC_OPERAND] = static_cast<uint32_t>(static_cast<int32_t>(to - from));
}

uint32_t VxscGetInType(const VxscProg *p, int64_t node)
{
    return node < 0 ? 0u : p->nodes[node + VXSC_TYPE];
}

int VxscGetInMinMax(const VxscProg *p, int64_t node, uint32_t *min, uint32_t *max)
{
    if (node < 0) return 0;
    *min = p->nodes[node + VXSC_MIN];
    *max = p->nodes[node + VXSC_MAX];
    return 1;
}

uint32_t VxscGetInLevel(const VxscProg *p, int64_t node) { return node < 0 ? 0u : p->nodes[node + VXSC_LEVEL]; }

int32_t VxscGetInSameNext(const VxscProg *p, int64_t node)
{
    return node < 0 ? 0 : static_cast<int32_t>(p->nodes[node + VXSC_NEXT]);
}

void VxscSetMinMax(VxscProg *p, int64_t node, uint32_t min, uint32_t max)
{
    if (node < 0) return;
    p->nodes[node + VXSC_MIN] = min;
    p->nodes[node + VXSC_MAX] = max;
}

void VxscSetInLevel(VxscProg *p, int64_t node, uint32_t level)
{
    if (node >= 0) p->nodes[node + VXSC_LEVEL] = level;
}

namespace {

uint32_t x_regExp(Comp *c, uint32_t *out);

// ---- Bounds ----------------------------------------------------------------------------------------
bool x_digit(uint32_t u) { return u >= '0' && u <= '9'; }

// A run of digits into a number; 332 when there is none or it is too long
// for the buffer or for a 32-bit count.
uint32_t x_number(Comp *c, int32_t *value)
{
    uint16_t digits[VXSC_BOUND_DIGITS + 1];
    size_t k = 0;
    while (x_more(c) && x_digit(x_peek(c))) {
        if (k == VXSC_BOUND_DIGITS) return ErrBoundNumber;
        digits[k++] = static_cast<uint16_t>(c->s[c->i++]);
    }
    digits[k] = 0;
    if (k == 0 || !VxsuUA2L(c->sc, digits, value, nullptr) || *value < 0) return ErrBoundNumber;
    return 0;
}

}  // namespace

// {n}, {n,} or {n,m} after the '{'; the bounds go to the program's low and
// high (-1: unbounded).
uint32_t VxscMinMaxOccur(VxscProg *p, const uint16_t *s, size_t n, size_t *i)
{
    Comp c = {p, p->sc, s, n, *i, 0, 0};
    int32_t lo = 0, hi = 0;
    uint32_t rc = x_number(&c, &lo);
    if (rc) return rc;
    if (!x_more(&c)) return ErrBound;
    if (x_peek(&c) == '}') {
        hi = lo;
    } else if (x_peek(&c) != ',') {
        return ErrBound;
    } else {
        ++c.i;
        if (!x_more(&c)) return ErrEnd;
        if (x_peek(&c) == '}') {
            hi = -1;
        } else {
            if ((rc = x_number(&c, &hi))) return rc;
            if (hi < lo) return ErrMaxMin;
            if (!x_more(&c) || x_peek(&c) != '}') return ErrPlace;
        }
    }
    *i = c.i + 1;
    p->low = lo;
    p->high = hi;
    return 0;
}

// \p{X} or \P{X} from the unit after p: the test index (category) or the
// range list (block) through *test or *list.
uint32_t VxscCatEscape(DezCtx *sc, const uint16_t *s, size_t n, size_t *i, int32_t *test, int32_t *list)
{
    *test = *list = -1;
    if (*i >= n || s[*i] != '{') return ErrCatBrace;
    size_t start = *i + 1, end = start;
    while (end < n && s[end] != '}') ++end;
    if (end >= n) return ErrEscape;
    size_t units = end - start;
    if (units >= 1 && s[start] == 'I' && units >= 3 && s[start + 1] == 's') {
        if (!VxscIsBlock(sc, s + start, units, list)) return ErrEscape;
    } else {
        *test = VxscCategoryIndex(s + start, units);
        if (*test < 0) return ErrEscape;
    }
    *i = end + 1;
    return 0;
}

int VxscIsBlock(DezCtx *sc, const uint16_t *name, size_t units, int32_t *list)
{
    *list = VxscBlockList(sc, name, units);
    return *list >= 0;
}

namespace {

// \d is the category Nd, every decimal digit of Unicode, not ASCII's alone.
uint32_t x_digitTest()
{
    static const uint16_t kNd[] = {'N', 'd'};
    return static_cast<uint32_t>(VxscCategoryIndex(kNd, 2));
}

// A piece after '\' outside a class; the node through *node.
uint32_t x_escape(Comp *c, uint32_t *node)
{
    if (!x_more(c)) return ErrEnd;
    uint32_t e = c->s[c->i++];
    VxscProg *p = c->p;
    switch (e) {
    case 'n': *node = VxscAppendIn(p, VXSC_CHAR, 0x0A); return 0;
    case 'r': *node = VxscAppendIn(p, VXSC_CHAR, 0x0D); return 0;
    case 't': *node = VxscAppendIn(p, VXSC_CHAR, 0x09); return 0;
    case 's': *node = VxscAppendIn(p, VXSC_RANGES, VXSC_RL_S); return 0;
    case 'S': *node = VxscAppendIn(p, VXSC_RANGES, VXSC_RL_NOT_S); return 0;
    case 'd': *node = VxscAppendIn(p, VXSC_TEST, x_digitTest()); return 0;
    case 'D': *node = VxscAppendIn(p, VXSC_NOT_TEST, x_digitTest()); return 0;
    case 'i': *node = VxscAppendIn(p, VXSC_TEST, 0); return 0;
    case 'I': *node = VxscAppendIn(p, VXSC_TEST, 1); return 0;
    case 'c': *node = VxscAppendIn(p, VXSC_TEST, 2); return 0;
    case 'C': *node = VxscAppendIn(p, VXSC_TEST, 3); return 0;
    case 'w': *node = VxscAppendIn(p, VXSC_TEST, 4); return 0;
    case 'W': *node = VxscAppendIn(p, VXSC_TEST, 5); return 0;
    case 'p': case 'P': {
        int32_t test = -1, list = -1;
        uint32_t rc = VxscCatEscape(c->sc, c->s, c->n, &c->i, &test, &list);
        if (rc) return rc;
        if (test >= 0) *node = VxscAppendIn(p, e == 'p' ? VXSC_TEST : VXSC_NOT_TEST, static_cast<uint32_t>(test));
        else *node = VxscAppendIn(p, e == 'p' ? VXSC_RANGES : VXSC_NOT_RANGES, static_cast<uint32_t>(list));
        return 0;
    }
    default: break;
    }
    if (e && e < 0x80 && strchr("()*+-.?[\\]^{|}", static_cast<int>(e))) {
        *node = VxscAppendIn(p, VXSC_CHAR, e);
        return 0;
    }
    return ErrEscape;
}

bool x_singleEscape(uint32_t e, uint32_t *c)
{
    if (e == 'n') *c = 0x0A;
    else if (e == 'r') *c = 0x0D;
    else if (e == 't') *c = 0x09;
    else if (e < 0x80 && e && strchr("()*+-.?[\\]^{|}", static_cast<int>(e))) *c = e;
    else return false;
    return true;
}

uint32_t VxscCharClass(Comp *c, VxscClassExpr **out);

// A category or block escape inside a class ("\p{...}" or "\P{...}", the
// letter e already read) as a part of the class's union: a category is a
// test, a block a range list of the table.
uint32_t VxscInsertCatEsc(Comp *c, uint32_t e, VxscClassExpr **part)
{
    if (!x_more(c) || x_peek(c) != '{') return ErrCatBrace;
    DezCtx *sc = c->sc;
    int32_t test = -1, rl = -1;
    uint32_t rc = VxscCatEscape(sc, c->s, c->n, &c->i, &test, &rl);
    if (rc) return rc;
    if (test >= 0) *part = VxscNewClassExpr(sc, e == 'p' ? VXSC_TEST : VXSC_NOT_TEST, nullptr, nullptr, test);
    else *part = VxscNewClassExpr(sc, e == 'p' ? VXSC_RANGES : VXSC_NOT_RANGES, nullptr, nullptr, rl);
    return 0;
}

// The items of a class after '[' (and '^'), up to and with its ']'.
uint32_t x_classBody(Comp *c, VxscClassExpr **out)
{
    if (!x_more(c)) return ErrEnd;
    if (x_peek(c) == ']') return ErrEmptyClass;
    DezCtx *sc = c->sc;
    VxscClassExpr *head = VxscNewClassExpr(sc, VXSC_CE_UNION, nullptr, nullptr, 0);
    if (x_peek(c) == '^') {
        ++c->i;
        head = VxscNewClassExpr(sc, VXSC_CE_NOT, head, nullptr, 0);
        if (!x_more(c)) return ErrEnd;
        if (x_peek(c) == ']') return ErrEmptyClass;
    }
    VxscClassExpr *un = head->kind == VXSC_CE_NOT ? head->left : head;
    VxscTables *t = VxscTablesOf(sc);
    x_rangeWords(t, sc->work->mem, 1);
    size_t list = t->rangeUsed++;
    t->ranges[list] = 0;
    enum { Start, AfterItem, AfterDash } state = Start;
    bool pending = false;
    uint32_t pend = 0;
    auto flush = [&]() {
        if (pending) VxscAppendRange(sc, list, pend);
        pending = false;
    };
    auto storeList = [&]() {
        if (VxscTablesOf(sc)->ranges[list] == 0) return;
        VxscClassExpr *part = VxscNewClassExpr(sc, VXSC_RANGES, nullptr, nullptr, static_cast<int32_t>(list));
        un = VxscInsertOrExpr(sc, un, part);
    };
    for (;;) {
        if (!x_more(c)) return ErrEnd;
        uint32_t u = c->s[c->i++];
        // A surrogate pair is one character of the class.
        if (u >= 0xD800 && u <= 0xDBFF && x_more(c) && x_peek(c) >= 0xDC00 && x_peek(c) <= 0xDFFF)
            u = 0x10000 + ((u - 0xD800) << 10) + (c->s[c->i++] - 0xDC00);
        if (u == ']') {
            if (state == AfterDash) {
                flush();
                VxscAppendRange(sc, list, '-');
            }
            flush();
            // Parts after the list keep their own union records; the list
            // goes into the last one.
            if (VxscTablesOf(sc)->ranges[list]) {
                un->left = VxscNewClassExpr(sc, VXSC_RANGES, nullptr, nullptr, static_cast<int32_t>(list));
            }
            *out = head;
            return 0;
        }
        if (u == '-' && x_more(c) && x_peek(c) == '[' && state != Start) {
            ++c->i;
            flush();
            storeList();
            VxscClassExpr *sub = nullptr;
            uint32_t rc = VxscCharClass(c, &sub);
            if (rc) return rc;
            if (!x_more(c) || c->s[c->i] != ']') return ErrPlace;
            ++c->i;
            *out = VxscNewClassExpr(sc, VXSC_CE_MINUS, head, sub, 0);
            return 0;
        }
        if (u == '-') {
            if (state == Start) {
                pending = true;
                pend = '-';
                state = AfterItem;
            } else if (state == AfterDash) {
                return ErrPlace;
            } else {
                state = AfterDash;
            }
            continue;
        }
        if (u == '[' || u == '^') return ErrPlace;
        uint32_t ch = u;
        bool single = true;
        if (u == '\\') {
            if (!x_more(c)) return ErrEnd;
            uint32_t e = c->s[c->i++];
            if (!x_singleEscape(e, &ch)) {
                single = false;
                if (state == AfterDash) return pending ? ErrPlace : ErrRangeStart;
                VxscClassExpr *part = nullptr;
                switch (e) {
                case 's': part = VxscNewClassExpr(sc, VXSC_RANGES, nullptr, nullptr, VXSC_RL_S); break;
                case 'S': part = VxscNewClassExpr(sc, VXSC_RANGES, nullptr, nullptr, VXSC_RL_NOT_S); break;
                case 'd': part = VxscNewClassExpr(sc, VXSC_TEST, nullptr, nullptr, static_cast<int32_t>(x_digitTest())); break;
                case 'D': part = VxscNewClassExpr(sc, VXSC_NOT_TEST, nullptr, nullptr, static_cast<int32_t>(x_digitTest())); break;
                case 'i': case 'I': case 'c': case 'C': case 'w': case 'W': {
                    const char *order = "iIcCwW";
                    int32_t idx = static_cast<int32_t>(strchr(order, static_cast<int>(e)) - order);
                    part = VxscNewClassExpr(sc, VXSC_TEST, nullptr, nullptr, idx);
                    break;
                }
                case 'p': case 'P': {
                    uint32_t rc = VxscInsertCatEsc(c, e, &part);
                    if (rc) return rc;
                    break;
                }
                default: return ErrEscape;
                }
                // The part's own lists are the table's; the class's list
                // stays the last one only while nothing else was added.
                un = VxscInsertOrExpr(sc, un, part);
                if (pending) {
                    // The pending character may still start no range: it
                    // goes into the list now.
                    flush();
                }
                state = AfterItem;
                continue;
            }
        }
        if (single) {
            if (state == AfterDash) {
                if (!pending) return ErrRangeStart;
                if (ch < pend) return ErrPlace;
                VxscAddRange(sc, list, pend, ch);
                pending = false;
                state = AfterItem;
                continue;
            }
            flush();
            pending = true;
            pend = ch;
            state = AfterItem;
        }
    }
}

uint32_t VxscCharClass(Comp *c, VxscClassExpr **out)
{
    if (++c->classDepth > VXSC_CLASS_DEPTH) return ErrPlace;
    // A class reads its list at the end of the range table: a nested class
    // must not grow the outer list, so the outer list is closed first (the
    // caller stored it before the subtraction).
    uint32_t rc = x_classBody(c, out);
    --c->classDepth;
    return rc;
}

// Links a new piece after the last one of the current sequence.
void VxscMakeConnects(VxscProg *p, uint32_t seq, int64_t *last, uint32_t piece)
{
    if (*last < 0) VxscConnectUp(p, seq, piece);
    else VxscConnectTo(p, *last, piece);
    *last = piece;
}

uint32_t x_atom(Comp *c, uint32_t *node)
{
    uint32_t u = c->s[c->i];
    VxscProg *p = c->p;
    switch (u) {
    case '(': {
        ++c->i;
        // Deeper nesting than the program's levels is refused.
        if (++c->level >= VXSC_LEVELS) return ErrParens;
        uint32_t rc = x_regExp(c, node);
        if (rc) return rc;
        if (!x_more(c) || x_peek(c) != ')') return ErrParens;
        ++c->i;
        --c->level;
        return 0;
    }
    case '*': case '+': case '?': case '{': return ErrQuantifier;
    case ']': case '}': return ErrPlace;
    case '.': ++c->i; *node = VxscAppendIn(p, VXSC_RANGES, VXSC_RL_DOT); return 0;
    case '\\': ++c->i; return x_escape(c, node);
    case '[': {
        ++c->i;
        if (!x_more(c)) return ErrEnd;
        VxscClassExpr *e = nullptr;
        uint32_t rc = VxscCharClass(c, &e);
        if (rc) return rc;
        *node = VxscAppendIn(p, VXSC_CLASS, VxscNewCE(c->sc, e));
        return 0;
    }
    default: ++c->i; *node = VxscAppendIn(p, VXSC_CHAR, u); return 0;
    }
}

uint32_t x_branch(Comp *c, uint32_t seq)
{
    int64_t last = -1;
    while (x_more(c) && x_peek(c) != '|' && x_peek(c) != ')') {
        uint32_t atom = 0;
        uint32_t rc = x_atom(c, &atom);
        if (rc) return rc;
        // One quantifier at most: a piece is an atom and an optional
        // quantifier, so a second one ("a?*", "a{2}+") has no item of its own.
        for (bool quantified = false; x_more(c); quantified = true) {
            uint32_t q = x_peek(c);
            uint32_t lo = 0, hi = 0;
            if (q == '*') lo = 0, hi = VXSC_UNBOUNDED;
            else if (q == '+') lo = 1, hi = VXSC_UNBOUNDED;
            else if (q == '?') lo = 0, hi = 1;
            else if (q != '{') break;
            if (quantified) return ErrQuantifier;
            ++c->i;
            if (q == '{') {
                rc = VxscMinMaxOccur(c->p, c->s, c->n, &c->i);
                if (rc) return rc;
                lo = static_cast<uint32_t>(c->p->low);
                hi = c->p->high < 0 ? VXSC_UNBOUNDED : static_cast<uint32_t>(c->p->high);
            }
            VxscSetMinMax(c->p, atom, lo, hi);
            VxscSetInLevel(c->p, atom, c->level);
        }
        VxscMakeConnects(c->p, seq, &last, atom);
    }
    // A branch may be empty ("|a", "a||b"): it matches the empty string.
    return 0;
}

uint32_t x_regExp(Comp *c, uint32_t *out)
{
    VxscProg *p = c->p;
    uint32_t seq = VxscAppendIn(p, VXSC_SEQ, 0);
    VxscSetInLevel(p, seq, c->level);
    uint32_t rc = x_branch(c, seq);
    if (rc) return rc;
    if (!x_more(c) || x_peek(c) != '|') {
        *out = seq;
        return 0;
    }
    uint32_t alt = VxscAppendIn(p, VXSC_ALT, 0);
    VxscSetInLevel(p, alt, c->level);
    VxscConnectUp(p, alt, seq);
    uint32_t last = seq;
    while (x_more(c) && x_peek(c) == '|') {
        ++c->i;
        uint32_t next = VxscAppendIn(p, VXSC_SEQ, 0);
        VxscSetInLevel(p, next, c->level);
        if ((rc = x_branch(c, next))) return rc;
        VxscConnectTo(p, last, next);
        last = next;
    }
    *out = alt;
    return 0;
}

}  // namespace

uint32_t VxscCompile(DezCtx *sc, const void *pattern, VxscProg **out)
{
    *out = nullptr;
    // The empty pattern is compiled too: it matches the empty value alone.
    if (!pattern) return 0;
    VxscInitTables(sc);
    VezCtx *doc = sc->work;
    VxscProg *p = static_cast<VxscProg *>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), sizeof(VxscProg), 1));
    p->sc = sc;
    p->doc = doc;
    p->capacity = 128;
    p->nodes = static_cast<uint32_t *>(VezMemAlloc(doc->mem, VEZ_MT(ARRAY), p->capacity * sizeof(uint32_t), 1));
    if (sc->isUtf16) {
        p->pattern = static_cast<const uint16_t *>(pattern);
        p->patternLen = DezStrLen(sc, pattern);
    } else {
        const char *b = static_cast<const char *>(pattern);
        size_t len = strlen(b);
        XmlCtx *x = doc->xctx;
        uint32_t csid = x->dataLid ? x->dataLid->csid : 0u;
        long need = pdnlgt2u(nullptr, 0, 0, b, csid, len, x->nlsGlobal);
        if (need < 0) {
            VxscFreeProg(p);
            return DezErrMsg(sc, DEZERR_INTERNAL, "pattern conversion");
        }
        p->ownPattern = static_cast<uint16_t *>(VezMemAlloc(doc->mem, &vez_mt_ucs2, static_cast<size_t>(need) + 1, 0));
        long got = need ? pdnlgt2u(p->ownPattern, 0, static_cast<size_t>(need), b, csid, len, x->nlsGlobal) : 0;
        p->ownPattern[got > 0 ? got : 0] = 0;
        p->pattern = p->ownPattern;
        p->patternLen = got > 0 ? static_cast<size_t>(got) : 0;
    }
    Comp c = {p, sc, p->pattern, p->patternLen, 0, 0, 0};
    uint32_t root = 0;
    uint32_t rc = x_regExp(&c, &root);
    if (!rc && x_more(&c)) rc = ErrParens;   // a ')' with no group open
    if (rc) {
        if (rc == ErrEscape) DezErrMsg(sc, rc);
        VxscFreeProg(p);
        return rc;
    }
    p->root = root;
    *out = p;
    return 0;
}

void VxscFreeProg(VxscProg *p)
{
    if (!p) return;
    VezMemCtx *m = p->doc->mem;
    if (p->nodes) VezMemFree(m, p->nodes);
    if (p->ownPattern) VezMemFree(m, p->ownPattern);
    VezMemFree(m, p);
}

uint32_t DezCompilePattern(DezCtx *sc, VezNode *facet, const void *pattern, DezRegex **out)
{
    *out = nullptr;
    VxscProg *prog = nullptr;
    uint32_t rc = VxscCompile(sc, pattern, &prog);
    if (rc) return DezErrNode(sc, facet, rc);
    if (!prog) return 0;
    XmlCtx *x = sc->work->xctx;
    DezRegex *r = static_cast<DezRegex *>(TavMemCalloc(x->mem, 1, sizeof(DezRegex)));
    r->text = pattern;
    r->re = prog;
    r->lnNext = sc->regexes;
    sc->regexes = r;
    *out = r;
    return 0;
}

void VxscFreeAll(DezCtx *sc)
{
    XmlCtx *x = sc->work ? sc->work->xctx : nullptr;
    DezRegex *r = sc->regexes;
    while (r && x) {
        DezRegex *next = static_cast<DezRegex *>(r->lnNext);
        VxscFreeProg(r->re);
        TavMemFree(x->mem, r);
        r = next;
    }
    sc->regexes = nullptr;
}
