// Whether the content model of a complex type derived by restriction is a
// restriction of its base's: the effective total ranges of particles,
// emptiability, the cursor that steps over pointless particles, the
// ordered mapping of two particle lists, substitution-group heads, the
// dispatch of a pair of particles by their kinds, and the rules the
// dispatch applies (NameAndTypeOK, NSCompat, NSSubset,
// NSRecurseCheckCardinality, RecurseAsIfGroup, Recurse, RecurseLax,
// MapAndSum, RecurseUnordered).
//
// Occurrence bounds are unsigned with 0xFFFFFFFF for unbounded; sums and
// products saturate there instead of wrapping.  Occurrence ranges are
// compared at every pair of particles, inside groups too; only a pair
// reached through a group reference, whose own bounds were left behind
// when it was unwrapped, is compared without them.
#include <cstring>

#include "vekschemaint.h"

namespace {

// The choice a substitution-group head stands for while it is compared: it
// holds no model group; the head's particle answers what the choice
// cannot.
struct SubstChoice {
    // Must stay the first member: x_head() casts a DezCpRec pointer straight to a SubstChoice
    // pointer.
    DezCpRec  cp;
    // The element particle that DezSB2Choice() replaced. It is not a substitution choice itself,
    // because only element particles are wrapped.
    DezCpRec *head;
};

// A choice without a held record is taken for a SubstChoice, so an ordinary choice must have its
// model group set before it gets here. x_head() may be called only after this test has said yes.
bool x_isSubst(const DezCpRec *p) { return p && p->kind == DEZ_CP_CHOICE && !p->held; }
const DezCpRec *x_head(const DezCpRec *p) { return reinterpret_cast<const SubstChoice *>(p)->head; }

// The sum is formed in 64 bits, so 0xFFFFFFF0 + 0x20 gives 0x100000010 and is cut to unbounded,
// where 32 bits would have left 0x10.
uint32_t x_add(uint32_t a, uint32_t b)
{
    if (a == DEZ_UNBOUNDED || b == DEZ_UNBOUNDED) return DEZ_UNBOUNDED;
    uint64_t s = static_cast<uint64_t>(a) + b;
    return s >= DEZ_UNBOUNDED ? static_cast<uint32_t>(DEZ_UNBOUNDED) : static_cast<uint32_t>(s);
}

uint32_t x_mul(uint32_t a, uint32_t b)
{
    // Zero is tested before unbounded, so zero times unbounded is 0: a group with maxOccurs 0
    // contributes nothing, even if it holds an unbounded element.
    if (a == 0 || b == 0) return 0;
    if (a == DEZ_UNBOUNDED || b == DEZ_UNBOUNDED) return DEZ_UNBOUNDED;
    uint64_t p = static_cast<uint64_t>(a) * b;
    return p >= DEZ_UNBOUNDED ? static_cast<uint32_t>(DEZ_UNBOUNDED) : static_cast<uint32_t>(p);
}

// Valid for sequence, choice and all particles only. An element, wildcard or group reference holds
// a record of another type, so the kind has to be known first.
const DezAllRec *x_group(const DezCpRec *p) { return static_cast<const DezAllRec *>(p->held); }

bool x_isModel(const DezCpRec *p)
{
    return p && (p->kind == DEZ_CP_SEQUENCE || p->kind == DEZ_CP_CHOICE || p->kind == DEZ_CP_ALL);
}

// A group without a record and a group with an empty list both count as 0; x_firstOf() returns
// null for both.
uint32_t x_count(const DezCpRec *p) { return p && p->held ? VxpmListCount(x_group(p)->particles) : 0u; }

DezCpRec *x_firstOf(const DezCpRec *p)
{
    const VezList *l = p && p->held ? x_group(p)->particles : nullptr;
    return l && l->first ? static_cast<DezCpRec *>(VxpmListObject(l->first)) : nullptr;
}

// The minimum or maximum of a model group particle by its kind.
uint32_t x_modelMin(const DezCpRec *m)
{
    if (!m || !m->held) return 0;
    return m->kind == DEZ_CP_CHOICE ? DezPVChoiceMinoc(x_group(m)) : DezPVAllSeqMinoc(x_group(m));
}

uint32_t x_modelMax(const DezCpRec *m)
{
    if (!m || !m->held) return 0;
    return m->kind == DEZ_CP_CHOICE ? DezPVChoiceMaxoc(x_group(m)) : DezPVAllSeqMaxoc(x_group(m));
}

}  // namespace

// The effective total minimum: how many element occurrences the particle needs at least, with
// nested groups multiplied out. It recurses through the sequence and choice sums below, which call
// back here for each member.
uint32_t DezPVMinoc(const DezCpRec *p)
{
    if (!p) return 0;
    if (x_isSubst(p)) return VxsvMinOccurs(x_head(p));
    switch (p->kind) {
    case DEZ_CP_SEQUENCE: case DEZ_CP_ALL: return DezPVAllSeqMinoc(x_group(p));
    case DEZ_CP_CHOICE: return DezPVChoiceMinoc(x_group(p));
    // The reference's own bounds multiply the totals of the model group it names. A reference with
    // minOccurs 2 to a 1..1 sequence of two required single elements gives 2 * 2 = 4.
    case DEZ_CP_GROUP:
        return x_mul(static_cast<const DezGrpRec *>(p->held)->minOccurs,
                     x_modelMin(DezGroupModel(static_cast<const DezGrpRec *>(p->held))));
    default: return VxsvMinOccurs(p);
    }
}

uint32_t DezPVMaxoc(const DezCpRec *p)
{
    if (!p) return 0;
    if (x_isSubst(p)) return VxsvMaxOccurs(x_head(p));
    switch (p->kind) {
    case DEZ_CP_SEQUENCE: case DEZ_CP_ALL: return DezPVAllSeqMaxoc(x_group(p));
    case DEZ_CP_CHOICE: return DezPVChoiceMaxoc(x_group(p));
    case DEZ_CP_GROUP:
        return x_mul(static_cast<const DezGrpRec *>(p->held)->maxOccurs,
                     x_modelMax(DezGroupModel(static_cast<const DezGrpRec *>(p->held))));
    default: return VxsvMaxOccurs(p);
    }
}

// Members are added first and the sum is then multiplied by the group's own minimum: members with
// minimums 1, 0 and 3 in a group with minOccurs 2 give (1 + 0 + 3) * 2 = 8.
uint32_t DezPVAllSeqMinoc(const DezAllRec *g)
{
    if (!g || !g->particles) return 0;
    uint32_t sum = 0;
    for (void *e = g->particles->first; e; e = static_cast<VezLink *>(e)->next)
        sum = x_add(sum, DezPVMinoc(static_cast<const DezCpRec *>(VxpmListObject(e))));
    return x_mul(sum, g->minOccurs);
}

namespace {

// The smallest minimum of a choice's particles, leaving out elements that
// may not occur at all; 0 when none counts.
uint32_t x_choiceLeast(const DezAllRec *g)
{
    // Tells "no particle seen yet" from a true minimum of 0. With members of minimum 3 and 2 and
    // an element bounded 0..0 the result is 2; counting the last one would make it 0.
    bool counted = false;
    uint32_t least = 0;
    for (void *e = g->particles->first; e; e = static_cast<VezLink *>(e)->next) {
        const DezCpRec *p = static_cast<const DezCpRec *>(VxpmListObject(e));
        if (p->kind == DEZ_CP_ELEMENT && VxsvMinOccurs(p) == 0 && VxsvMaxOccurs(p) == 0) continue;
        uint32_t m = DezPVMinoc(p);
        if (!counted || m < least) least = m;
        counted = true;
    }
    return least;
}

}  // namespace

uint32_t DezPVChoiceMinoc(const DezAllRec *g)
{
    if (!g || !g->particles) return 0;
    return x_mul(x_choiceLeast(g), g->minOccurs);
}

uint32_t DezPVAllSeqMaxoc(const DezAllRec *g)
{
    if (!g || !g->particles) return 0;
    uint32_t sum = 0;
    for (void *e = g->particles->first; e; e = static_cast<VezLink *>(e)->next)
        sum = x_add(sum, DezPVMaxoc(static_cast<const DezCpRec *>(VxpmListObject(e))));
    return x_mul(sum, g->maxOccurs);
}

// Only one alternative is taken per repetition, so the largest member maximum counts, not the sum:
// maximums 1 and 5 with maxOccurs 3 give 15. Elements bounded 0..0 need no special case here,
// since a 0 cannot raise the maximum.
uint32_t DezPVChoiceMaxoc(const DezAllRec *g)
{
    if (!g || !g->particles) return 0;
    uint32_t most = 0;
    for (void *e = g->particles->first; e; e = static_cast<VezLink *>(e)->next) {
        uint32_t m = DezPVMaxoc(static_cast<const DezCpRec *>(VxpmListObject(e)));
        if (m > most) most = m;
    }
    return x_mul(most, g->maxOccurs);
}

// Whether the particle can be satisfied by no content at all. A null particle answers 0, which
// x_walk() relies on when its base cursor has nothing left.
int DezPVIsEmptiable(const DezCpRec *p)
{
    if (!p) return 0;
    if (x_isSubst(p)) return VxsvMinOccurs(x_head(p)) == 0;
    // A particle that is itself optional is emptiable whatever it holds. Below this line its own
    // minimum is known to be nonzero, so only the members decide.
    if (VxsvMinOccurs(p) == 0) return 1;
    switch (p->kind) {
    case DEZ_CP_SEQUENCE: case DEZ_CP_ALL: return DezPVAllSeqMinoc(x_group(p)) == 0;
    // A required choice is emptiable as soon as one alternative is: a 1..1 choice of an optional
    // and a required element has a least minimum of 0. A choice without a particle list counts as
    // emptiable too.
    case DEZ_CP_CHOICE: return !x_group(p)->particles || x_choiceLeast(x_group(p)) == 0;
    case DEZ_CP_GROUP: {
        const DezCpRec *m = DezGroupModel(static_cast<const DezGrpRec *>(p->held));
        if (!m || !m->held) return 0;
        if (m->kind == DEZ_CP_CHOICE) return !x_group(m)->particles || x_choiceLeast(x_group(m)) == 0;
        return DezPVAllSeqMinoc(x_group(m)) == 0;
    }
    default: return 0;
    }
}

// ---- The cursor -------------------------------------------------------------------------

void DezNewParticle(DezParticleCursor *c, void *link)
{
    // The cursor is a stack of list links, one for each nested group entered. When it is full
    // nothing is pushed and the cursor stays on the group; refused remains set until x_start(),
    // and x_walk() turns it into a depth error.
    if (c->top >= DEZ_CURSOR_LEVELS - 1) {
        c->refused = 1;
        return;
    }
    c->levels[++c->top] = link;
}

void *DezCurrParticle(const DezParticleCursor *c)
{
    return c->top >= 0 && c->top < DEZ_CURSOR_LEVELS ? c->levels[c->top] : nullptr;
}

namespace {

// An empty list still leaves top at 0 with a null link, so DezCurrParticle() returns null at once
// instead of the cursor needing a separate empty state.
void x_start(DezParticleCursor *c, VezList *l)
{
    memset(c, 0, sizeof *c);
    c->top = 0;
    c->levels[0] = l ? l->first : nullptr;
}

// Moves to the next particle in document order, leaving finished nested groups. For a list of
// sequence (a, b) and then c, with the cursor on b: level 1 has no next link, top drops to 0, the
// sequence's link is advanced, and c is returned.
void *x_advance(DezParticleCursor *c)
{
    while (c->top >= 0) {
        void *link = c->levels[c->top];
        if (link && static_cast<VezLink *>(link)->next) {
            c->levels[c->top] = static_cast<VezLink *>(link)->next;
            return c->levels[c->top];
        }
        // The finished level is cleared, so at the end of the outermost list the link is null and
        // DezCurrParticle() reports the end. Top stays at 0 there.
        c->levels[c->top] = nullptr;
        if (c->top == 0) break;
        --c->top;
    }
    return nullptr;
}

DezCpRec *x_of(void *link) { return link ? static_cast<DezCpRec *>(VxpmListObject(link)) : nullptr; }

}  // namespace

// Returns the first particle from the cursor on that matters for the comparison, entering groups
// that add nothing. The cursor is moved as a side effect and normally rests on the link of the
// returned particle. Null means the list is finished or the kind is unknown.
DezCpRec *DezSkipPointlessParticle(uint32_t kind, DezParticleCursor *c)
{
    // Starts as the kind of the list being walked and becomes the kind of a group when the cursor
    // enters it, since what may be skipped or opened depends on the surrounding group.
    uint32_t k = kind;
    for (;;) {
        void *link = DezCurrParticle(c);
        DezCpRec *p = x_of(link);
        if (!p) return nullptr;
        bool advance = false;
        switch (p->kind) {
        case DEZ_CP_ELEMENT:
            // An element bounded 0..0 is passed over only as an alternative of a choice; elsewhere
            // it is returned and has to be compared.
            if (k == DEZ_CP_CHOICE && VxsvMinOccurs(p) == 0 && VxsvMaxOccurs(p) == 0) advance = true;
            else return p;
            break;
        case DEZ_CP_ALL:
            // An all group of one particle is replaced by that particle, but the cursor is not
            // moved into the group: the next advance goes past the group as a whole.
            if (x_count(p) == 0) advance = true;
            else if (x_count(p) == 1) return x_firstOf(p);
            else return p;
            break;
        case DEZ_CP_SEQUENCE: {
            if (x_count(p) == 0) {
                advance = true;
                break;
            }
            // Only a 1..1 sequence may be opened. Opening one with other bounds would lose them,
            // because the walk then sees just the members.
            if (VxsvMinOccurs(p) != 1 || VxsvMaxOccurs(p) != 1) return p;
            if (x_count(p) == 1 && x_firstOf(p)->kind == DEZ_CP_GROUP) return p;
            // Several members may be merged only into a surrounding sequence. Within a choice,
            // opening (a, b) would turn a and b into alternatives of their own.
            if (x_count(p) > 1 && k != DEZ_CP_SEQUENCE) return p;
            DezNewParticle(c, x_group(p)->particles->first);
            if (c->refused) return p;   // nested deeper than the cursor reaches
            k = DEZ_CP_SEQUENCE;
            continue;
        }
        case DEZ_CP_CHOICE:
            if (!p->held) return p;
            if (VxsvMinOccurs(p) == 0) {
                // An optional choice is skipped when empty and otherwise returned whole. An empty
                // choice that is required is returned as well, through the last branch.
                if (x_count(p) == 0) advance = true;
                else return p;
            } else if (VxsvMinOccurs(p) == 1 && VxsvMaxOccurs(p) == 1 && x_count(p) == 1) {
                DezNewParticle(c, x_group(p)->particles->first);
                if (c->refused) return p;
                k = DEZ_CP_CHOICE;
                continue;
            } else {
                return p;
            }
            break;
        case DEZ_CP_ANY: case DEZ_CP_GROUP: return p;
        default: return nullptr;
        }
        if (advance && !x_advance(c)) return nullptr;
    }
}

// Changes only the caller's pointer, not the particle list it came from. Elements without
// substitution members are left alone, and so is a particle already wrapped, as its kind is now
// choice. The new record comes from the load memory and is not freed here.
void DezSB2Choice(DezCtx *sc, DezCpRec **p)
{
    DezCpRec *cp = *p;
    if (!cp || cp->kind != DEZ_CP_ELEMENT) return;
    const DezElemRec *e = static_cast<const DezElemRec *>(cp->held);
    if (!e || VxpmListCount(e->substMembers) == 0) return;
    SubstChoice *c = static_cast<SubstChoice *>(VezMemAlloc(DezLoadMem(sc), VEZ_MT(ARRAY), sizeof(SubstChoice), 1));
    c->cp.kind = DEZ_CP_CHOICE;
    c->cp.held = nullptr;
    c->head = cp;
    *p = &c->cp;
}

namespace {

// Both walks: the base list against the derived one.  top: the walk of a
// type's content (kinds 0, errors of an attempt left out of the count
// only when the base particle is skipped); otherwise an ordered mapping.
int x_walk(DezCtx *sc, uint32_t bk, VezList *bl, uint32_t rk, VezList *rl, int baseEmptiable, int skipRanges)
{
    // Every turn moves the base cursor, but the derived cursor moves only on a match, so both
    // orders must agree and each base particle is used at most once. Base (a, b?, c) against
    // derived (a, c): a matches a, optional b fails against c and is skipped, c matches c, and
    // nothing is left over.
    DezParticleCursor bc, rc;
    x_start(&bc, bl);
    x_start(&rc, rl);
    for (;;) {
        // Failing against one base particle is not final, as a later one may match. The error
        // count is put back to this mark when the base particle is skipped, so a failed attempt
        // does not count against the result.
        uint32_t mark = sc->errCount;
        DezCpRec *b = DezCurrParticle(&bc) ? DezSkipPointlessParticle(bk, &bc) : nullptr;
        DezCpRec *r = DezCurrParticle(&rc) ? DezSkipPointlessParticle(rk, &rc) : nullptr;
        // Tested before the pair is compared, since a refused cursor rests on a group that ought
        // to have been opened.
        if (bc.refused || rc.refused) {
            DezErrMsg(sc, DEZERR_MODEL_DEPTH, DEZ_CURSOR_LEVELS);
            return 0;
        }
        void *baseLink;
        // When the derived list has ended, r is null and the call answers whether b is emptiable.
        // This is how base particles after the last derived one are still checked.
        if (DezPVParticle2Particle(sc, b, r, skipRanges)) {
            baseLink = x_advance(&bc);
            x_advance(&rc);
        } else {
            // With baseEmptiable set a base particle may be skipped only if it can be absent.
            // RecurseLax passes 0, since an alternative of a choice may be dropped even if its own
            // minimum is nonzero.
            if (baseEmptiable && !DezPVIsEmptiable(x_of(DezCurrParticle(&bc)))) return 0;
            sc->errCount = mark;
            baseLink = x_advance(&bc);
        }
        if (!baseLink) break;
    }
    // A derived particle still under the cursor found no partner before the base list ran out. It
    // is let pass only if its bounds are 0..0.
    DezCpRec *left = x_of(DezCurrParticle(&rc));
    if (left && (VxsvMinOccurs(left) != 0 || VxsvMaxOccurs(left) != 0)) return 0;
    return 1;
}

// The particle a group reference stands for when compared: its model
// group, or the one particle that group holds.
DezCpRec *x_unwrap(DezCpRec *p)
{
    DezCpRec *m = DezGroupModel(static_cast<const DezGrpRec *>(p->held));
    if (m && x_isModel(m) && x_count(m) == 1) return x_firstOf(m);
    return m;
}

// Whether one particle of a base group (group references counted as the
// first particle of their definition) is a sequence, and, with same set,
// one that holds that very model group record.
bool x_hasSequence(const DezCpRec *base, const void *same)
{
    const VezList *l = base->held ? x_group(base)->particles : nullptr;
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        const DezCpRec *p = static_cast<const DezCpRec *>(VxpmListObject(e));
        if (p->kind == DEZ_CP_GROUP) p = DezGroupModel(static_cast<const DezGrpRec *>(p->held));
        if (p && p->kind == DEZ_CP_SEQUENCE && (!same || p->held == same)) return true;
    }
    return false;
}

}  // namespace

int DezParticleValidRestriction(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived)
{
    // With the anyType record as the base, or with flag 0x40 set, the content models are not
    // compared.
    if (base == sc->anyTypeDef || (sc->flags & 0x40)) return 1;
    return x_walk(sc, 0, base->particles, 0, derived->particles, 1, 0);
}

int DezPVOrderedMapping(DezCtx *sc, uint32_t bk, VezList *bl, uint32_t rk, VezList *rl, int baseEmptiable,
                        int skipRanges)
{
    return x_walk(sc, bk, bl, rk, rl, baseEmptiable, skipRanges);
}

// The centre of a mutual recursion: the rules called from here compare member lists through
// x_walk() or their own loops, which call back here for each pair. A nonzero s leaves out the
// occurrence checks and is handed down to everything below the pair.
int DezPVParticle2Particle(DezCtx *sc, DezCpRec *b, DezCpRec *r, int s)
{
    // Nothing can restrict a missing base particle, whereas a missing derived particle is fine if
    // the base one can be absent.
    if (!b) return 0;
    DezSB2Choice(sc, &b);
    if (!r) return DezPVIsEmptiable(b);
    DezSB2Choice(sc, &r);
    if (b->kind == DEZ_CP_GROUP || r->kind == DEZ_CP_GROUP) {
        DezCpRec *ub = b->kind == DEZ_CP_GROUP ? x_unwrap(b) : b;
        DezCpRec *ur = r->kind == DEZ_CP_GROUP ? x_unwrap(r) : r;
        if (!ub) return 0;
        if (!ur) return DezPVIsEmptiable(ub);
        // The pair is dispatched again because the unwrapped particle may itself be a group
        // reference or a substitution head. The final 1 drops the range checks, as the references'
        // bounds are no longer at hand.
        return DezPVParticle2Particle(sc, ub, ur, 1);
    }
    switch (b->kind) {
    case DEZ_CP_ELEMENT:
        return r->kind == DEZ_CP_ELEMENT ? DezPVelt2elt(sc, b, r, s) : 0;
    case DEZ_CP_SEQUENCE:
        if (r->kind == DEZ_CP_ELEMENT) return DezPVRecurseAsIfGroup(sc, b, r, s);
        // If the derived sequence is the very record that the base holds as a member, it has to be
        // compared as one member. For base (S, c?) and derived S, the members of S would otherwise
        // be matched against S and c.
        if (r->kind == DEZ_CP_SEQUENCE)
            return x_hasSequence(b, r->held) ? DezPVRecurseAsIfGroup(sc, b, r, s) : DezPVRecurse(sc, b, r, s);
        return 0;
    case DEZ_CP_CHOICE:
        if (!b->held) {
            // A substitution-group head: an element of its group, or what
            // the explicit entries of the table accept.
            if (r->kind == DEZ_CP_ELEMENT) return DezPVelt2elt(sc, const_cast<DezCpRec *>(x_head(b)), r, s);
            return r->kind == DEZ_CP_SEQUENCE || r->kind == DEZ_CP_CHOICE ? 1 : 0;
        }
        if (r->kind == DEZ_CP_ELEMENT) return DezPVRecurseAsIfGroup(sc, b, r, s);
        // A choice that holds a sequence may have it as the partner of the whole derived sequence,
        // so that is compared as one alternative. Otherwise its members are mapped one by one.
        if (r->kind == DEZ_CP_SEQUENCE)
            return x_hasSequence(b, nullptr) ? DezPVRecurseAsIfGroup(sc, b, r, s) : DezPVMapAndSum(sc, b, r, s);
        // The held test must come first: DezPVRecurseLax() reads the particle list through held,
        // which the choice made for a substitution head does not have.
        if (r->kind == DEZ_CP_CHOICE) return !r->held ? 1 : DezPVRecurseLax(sc, b, r, s);
        return 0;
    case DEZ_CP_ALL:
        if (r->kind == DEZ_CP_ELEMENT) return DezPVRecurseAsIfGroup(sc, b, r, s);
        if (r->kind == DEZ_CP_SEQUENCE) return DezPVRecurseUnordered(sc, b, r, s);
        if (r->kind == DEZ_CP_ALL) return DezPVRecurse(sc, b, r, s);
        return 0;
    case DEZ_CP_ANY:
        switch (r->kind) {
        case DEZ_CP_ELEMENT: return DezPVNSCompat(sc, b, r, s);
        case DEZ_CP_SEQUENCE: case DEZ_CP_ALL: return DezPVNSRecurseCheckCardinality(sc, b, r, s);
        case DEZ_CP_CHOICE: return !r->held ? 1 : DezPVNSRecurseCheckCardinality(sc, b, r, s);
        case DEZ_CP_ANY: return DezPVNSSubset(sc, b, r, s);
        default: return 0;
        }
    default: return 0;
    }
}

// ---- The rules ---------------------------------------------------------------------------

namespace {

const DezElemRec *x_decl(const DezCpRec *p) { return static_cast<const DezElemRec *>(p->held); }

// Follows references to the final declaration. The limit of 64 steps ends the walk if references
// form a circle.
const DezElemRec *x_last(const DezElemRec *e)
{
    for (uint32_t steps = 0; e && e->refDecl && steps < 64; ++steps) e = e->refDecl;
    return e;
}

// The namespace is that of the schema of the final declaration. No schema or no target namespace
// gives the empty string, so the result can go to x_nsEq() without a null test.
const void *x_nsOf(const DezCtx *sc, const DezElemRec *e)
{
    const DezElemRec *d = e->refDecl ? x_last(e) : e;
    const void *ns = d && d->schema ? d->schema->targetNs : nullptr;
    return ns ? ns : sc->emptyString;
}

bool x_nsEq(const DezCtx *sc, const void *a, const void *b)
{
    bool ea = VxsuIsEmptyStr(sc, a), eb = VxsuIsEmptyStr(sc, b);
    if (ea || eb) return ea == eb;
    return DezStrEq(sc, a, b) != 0;
}

// Unbounded is the largest 32-bit value, so plain comparison is enough: 1..unbounded does not fit
// 0..5, while any maximum fits an unbounded base.
bool x_inRange(uint32_t rMin, uint32_t rMax, uint32_t bMin, uint32_t bMax) { return rMin >= bMin && rMax <= bMax; }

// Returns 0 so that a rule can report and fail in one statement. Within an attempt, x_walk() or
// DezPVMapAndSum() may still take the error out of the count.
int x_fail172(DezCtx *sc, const DezElemRec *r, const DezElemRec *b)
{
    DezErrNode(sc, r->node, DEZERR_RESTRICTION, r->name, b->name);
    return 0;
}

const void *x_typeName(const DezCtx *sc, const DezTypeRec *t) { return t && t->name ? t->name : sc->unknown; }

// A new group of one particle, of the kind of the base group.
DezCpRec *x_asGroup(DezCtx *sc, uint32_t kind, DezCpRec *only)
{
    VezMemCtx *m = DezLoadMem(sc);
    DezAllRec *g = static_cast<DezAllRec *>(VezMemAlloc(m, DEZ_MT(ALL), 1, 1));
    // Bounds of 1..1 keep the wrapper neutral: the group's total range equals that of its one
    // particle.
    g->minOccurs = g->maxOccurs = 1;
    g->particles = VxpmListMake(m);
    VxpmListAppendObject(g->particles, only);
    DezCpRec *p = static_cast<DezCpRec *>(VezMemAlloc(m, DEZ_MT(CP), 1, 1));
    p->kind = kind;
    p->held = g;
    return p;
}

}  // namespace

int DezPVSameElem(DezCtx *sc, const DezElemRec *a, const DezElemRec *b)
{
    return x_nsEq(sc, x_nsOf(sc, a), x_nsOf(sc, b)) && DezStrEq(sc, a->name, b->name) ? 1 : 0;
}

int DezPVelt2elt(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    // Bounds and names come from the particles' own records, as a reference carries its own
    // occurrences. Nillable, fixed, block, constraints and type are taken from the final
    // declarations lb and lr.
    const DezElemRec *b = x_decl(bp), *r = x_decl(rp);
    if (!s && !x_inRange(r->minOccurs, r->maxOccurs, b->minOccurs, b->maxOccurs)) return x_fail172(sc, r, b);
    if (DezPVSameElem(sc, b, r)) {
        const DezElemRec *lb = x_last(b), *lr = x_last(r);
        // A restriction may withdraw nillable but not add it.
        if (!(lb->flags & DEZ_EF_NILLABLE) && (lr->flags & DEZ_EF_NILLABLE)) return x_fail172(sc, r, b);
        // Once the base value is fixed, the derived element must fix the same value; having a
        // default or no fixed value fails.
        if (lb->fixed && (lr->deflt || !lr->fixed || !DezSameValue(sc, lb->type, lb->node, lb->fixed, lr->fixed)))
            return x_fail172(sc, r, b);
        // Every bit blocked by the base must be blocked by the derived element, which may block
        // more. With base bits 101, derived 111 passes and derived 001 fails.
        if ((lr->block & lb->block) != lb->block) return x_fail172(sc, r, b);
        // Its identity constraints are among the base declaration's.
        for (void *e = lr != lb && lr->constraints ? lr->constraints->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            // Constraints are matched by record identity, not by name or content. The loop is
            // skipped when both particles lead to the same declaration.
            bool held = false;
            for (void *f = lb->constraints ? lb->constraints->first : nullptr; f && !held; f = static_cast<VezLink *>(f)->next)
                held = VxpmListObject(f) == VxpmListObject(e);
            if (!held) return x_fail172(sc, r, b);
        }
        DezTypeRec *bt = lb->type, *rt = lr->type;
        if (bt == rt) return 1;
        int ok = rt && rt->kind == DEZ_TYPE_COMPLEX ? DezTDComplexOK(sc, bt, rt, 0x1C) : DezTDSimpleOK(sc, bt, rt, 0x1C);
        if (ok) return 1;
        DezErrNode(sc, r->node, DEZERR_ELEM_TYPE, r->name, x_typeName(sc, rt), b->name, x_typeName(sc, bt));
        return 0;
    }
    // The names differ, so the derived element passes only as a listed member of the base's
    // substitution group. The base's own list is preferred, then that of the declaration it refers
    // to directly.
    const VezList *members = b->substMembers ? b->substMembers : b->refDecl ? b->refDecl->substMembers : nullptr;
    for (void *e = members ? members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (DezPVSameElem(sc, static_cast<const DezElemRec *>(VxpmListObject(e)), r)) return 1;
    return x_fail172(sc, r, b);
}

int DezPVNSCompat(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAnyRec *b = static_cast<const DezAnyRec *>(bp->held);
    const DezElemRec *r = x_decl(rp);
    bool ok = s || x_inRange(r->minOccurs, r->maxOccurs, b->minOccurs, b->maxOccurs);
    if (ok && !(b->flags & DEZ_ANY_ALL)) {
        const void *ns = x_nsOf(sc, r);
        bool listed = false;
        for (void *e = b->nsList ? b->nsList->first : nullptr; e && !listed; e = static_cast<VezLink *>(e)->next)
            listed = x_nsEq(sc, VxpmListObject(e), ns);
        // A negated wildcard rejects the listed namespaces and also elements in no namespace: with
        // A listed, an element in B passes, while one in A or in none fails.
        ok = (b->flags & DEZ_ANY_NOT) ? !listed && !VxsuIsEmptyStr(sc, ns) : listed;
    }
    if (ok) return 1;
    DezErrNode(sc, r->node, DEZERR_RESTRICTION, r->name, DezKw(sc, DEZKW_any));
    return 0;
}

int DezPVNSSubset(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAnyRec *b = static_cast<const DezAnyRec *>(bp->held), *r = static_cast<const DezAnyRec *>(rp->held);
    // This depends on the numeric order of the process values: the derived wildcard's may not be
    // greater than the base's.
    bool ok = b->process >= r->process;
    if (ok && !s) ok = x_inRange(r->minOccurs, r->maxOccurs, b->minOccurs, b->maxOccurs);
    if (ok) ok = DezWildcardSubset(sc->work, b, r) != 0;
    if (ok) return 1;
    DezErrMsg(sc, DEZERR_RESTRICTION, DezKw(sc, DEZKW_any), DezKw(sc, DEZKW_any));
    return 0;
}

int DezPVNSRecurseCheckCardinality(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAnyRec *b = static_cast<const DezAnyRec *>(bp->held);
    // The total range of the whole group is held against the wildcard. For a wildcard 0..4, a 1..2
    // sequence of two single elements totals 2..4 and fits. Each member is then compared with the
    // same wildcard, with its own range checked too if s is 0.
    bool ok = s || x_inRange(DezPVMinoc(rp), DezPVMaxoc(rp), b->minOccurs, b->maxOccurs);
    const VezList *l = ok && rp->held ? x_group(rp)->particles : nullptr;
    for (void *e = l ? l->first : nullptr; e && ok; e = static_cast<VezLink *>(e)->next)
        ok = DezPVParticle2Particle(sc, bp, static_cast<DezCpRec *>(VxpmListObject(e)), s) != 0;
    if (ok) return 1;
    DezErrMsg(sc, DEZERR_RESTRICTION, DezKw(sc, DEZKW_group), DezKw(sc, DEZKW_any));
    return 0;
}

int DezPVRecurseAsIfGroup(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    // The wrapper takes the base's kind, so the ordinary list rule applies. Base (a, b?) against a
    // lone a becomes (a, b?) against (a): a matches, and b is accepted because it is optional.
    DezCpRec *g = x_asGroup(sc, bp->kind, rp);
    if (bp->kind == DEZ_CP_SEQUENCE || bp->kind == DEZ_CP_ALL) return DezPVRecurse(sc, bp, g, s);
    if (bp->kind == DEZ_CP_CHOICE) return DezPVRecurseLax(sc, bp, g, s);
    return 1;
}

int DezPVRecurse(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAllRec *b = x_group(bp), *r = x_group(rp);
    if (!s && !x_inRange(DezPVAllSeqMinoc(r), DezPVAllSeqMaxoc(r), DezPVAllSeqMinoc(b), DezPVAllSeqMaxoc(b))) return 0;
    // The walk gets baseEmptiable 1, so any base member the derived group leaves out must be
    // emptiable.
    return DezPVOrderedMapping(sc, bp->kind, b->particles, rp->kind, r->particles, 1, s);
}

int DezPVRecurseLax(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAllRec *b = x_group(bp), *r = x_group(rp);
    if (!s && !x_inRange(DezPVChoiceMinoc(r), DezPVChoiceMaxoc(r), DezPVChoiceMinoc(b), DezPVChoiceMaxoc(b))) return 0;
    // Alternatives may be dropped but not reordered. With base (a | b | c) of plain required
    // elements, (a | c) passes; for (c | a) the base is used up when c matches, a is left over,
    // and the result is 0.
    return DezPVOrderedMapping(sc, DEZ_CP_CHOICE, b->particles, DEZ_CP_CHOICE, r->particles, 0, s);
}

// Each particle of the derived sequence must restrict some particle of the
// base choice, in any order: the choice is made again for every one.
int DezPVMapAndSum(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAllRec *b = x_group(bp), *r = x_group(rp);
    // Several derived members may map to the same alternative, so this total is what limits the
    // repetitions. A sequence (a, b, a) totals 3..3, which fits an unbounded choice of a and b but
    // not a 1..1 one.
    if (!s && !x_inRange(DezPVAllSeqMinoc(r), DezPVAllSeqMaxoc(r), DezPVChoiceMinoc(b), DezPVChoiceMaxoc(b))) return 0;
    for (void *e = r->particles ? r->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *rc = static_cast<DezCpRec *>(VxpmListObject(e));
        // An element that may not occur needs no partner in the choice.
        if (VxsvMinOccurs(rc) == 0 && VxsvMaxOccurs(rc) == 0 && rc->kind == DEZ_CP_ELEMENT) continue;
        bool mapped = false;
        for (void *f = b->particles ? b->particles->first : nullptr; f && !mapped; f = static_cast<VezLink *>(f)->next) {
            uint32_t mark = sc->errCount;
            mapped = DezPVParticle2Particle(sc, static_cast<DezCpRec *>(VxpmListObject(f)), rc, s) != 0;
            if (!mapped) sc->errCount = mark;
        }
        if (!mapped) return 0;
    }
    return 1;
}

int DezPVRecurseUnordered(DezCtx *sc, DezCpRec *bp, DezCpRec *rp, int s)
{
    const DezAllRec *b = x_group(bp), *r = x_group(rp);
    if (!s && !x_inRange(DezPVAllSeqMinoc(r), DezPVAllSeqMaxoc(r), DezPVAllSeqMinoc(b), DezPVAllSeqMaxoc(b))) return 0;
    for (void *e = b->particles ? b->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *p = static_cast<DezCpRec *>(VxpmListObject(e));
        // The matches are recorded in the base's own element records and stay there after the
        // call, so marks of an earlier comparison must be cleared first.
        if (p->kind == DEZ_CP_ELEMENT) static_cast<DezElemRec *>(p->held)->flags &= ~DEZ_EF_MATCHED;
    }
    for (void *e = r->particles ? r->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *rc = static_cast<DezCpRec *>(VxpmListObject(e));
        // Only elements can be matched by name here; a nested group, wildcard or group reference
        // in the derived sequence fails the rule.
        if (rc->kind != DEZ_CP_ELEMENT) return 0;
        bool matched = false;
        for (void *f = b->particles ? b->particles->first : nullptr; f; f = static_cast<VezLink *>(f)->next) {
            DezCpRec *bc = static_cast<DezCpRec *>(VxpmListObject(f));
            if (bc->kind != DEZ_CP_ELEMENT || !DezPVSameElem(sc, x_decl(bc), x_decl(rc))) continue;
            DezElemRec *be = static_cast<DezElemRec *>(bc->held);
            // A base element can be taken once. For base all (a, b) the derived sequence (a, a)
            // fails at its second a.
            if (be->flags & DEZ_EF_MATCHED) return 0;
            be->flags |= DEZ_EF_MATCHED;
            if (!DezPVelt2elt(sc, bc, rc, s)) return 0;
            matched = true;
        }
        // An element the base's all group does not have is no restriction
        // of it.
        if (!matched) return 0;
    }
    // Base elements left unmarked were omitted by the derived sequence, which is allowed only if
    // they are optional. This still catches a dropped required element when s has switched off the
    // range check above.
    for (void *e = b->particles ? b->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *p = static_cast<DezCpRec *>(VxpmListObject(e));
        if (p->kind == DEZ_CP_ELEMENT && !(static_cast<DezElemRec *>(p->held)->flags & DEZ_EF_MATCHED) &&
            !DezPVIsEmptiable(p))
            return 0;
    }
    return 1;
}
