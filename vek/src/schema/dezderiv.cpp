// Whether a type derives from another without a blocked derivation step
// (simple and complex), and whether a simple type derived by restriction,
// list or union keeps to what its base allows.
#include "vekschemaint.h"

namespace {

// Walks derivation chains to decide whether one type may stand for another, and checks a new
// simple type against its base. DezTDComplexOK climbs the base links and passes to DezTDSimpleOK
// when the chain reaches a simple type; both just answer 1 or 0. DezDVSimpleOK, with
// x_boundsAgree, instead reports conflicts through DezErrNode at the derived type's node. The two
// limits declared here end walks over types that refer to each other in a circle.
enum : uint32_t { DerivationDepth = 256, ChainLimit = 1u << 16 };

// Facet kinds count up from DEZK_FACET_FIRST, so the first gets mask 1, the second 2 and the third
// 4.
uint32_t x_bit(uint32_t facetKind) { return 1u << (facetKind - DEZK_FACET_FIRST); }

int x_simpleOK(DezCtx *sc, DezTypeRec *b, DezTypeRec *d, uint32_t block, uint32_t depth)
{
    if (b == sc->anyTypeDef || b == sc->anySimpleTypeDef) return 1;
    if (!d || !b) return 0;
    // A type stands for itself without a derivation step, so this precedes the test of block and
    // final.
    if (b == d) return 1;
    // Unions that name each other as members are cut off here.
    if (depth > DerivationDepth) return 0;
    if ((block & DEZ_DRV_RESTRICTION) || (b->final & DEZ_DRV_RESTRICTION)) return 0;
    if (d->base == b) return 1;
    // The built-in types are related by their own table, not by base links.
    if (b->kind == DEZ_TYPE_BUILTIN && d->kind == DEZ_TYPE_BUILTIN && VxsvTDPrimOK(b->builtinId, d->builtinId))
        return 1;
    // Lists and unions are not followed to their base by this climb, and a type that is its own
    // base stops it.
    if (!(d->flags & DEZ_TYF_LIST) && !d->members && d->base != d &&
        x_simpleOK(sc, b, d->base, block, depth + 1))
        return 1;
    // A union accepts what one of its members accepts. For a union of int and date and a type
    // based on int, the climb above brings int itself to this loop, where member int matches by
    // identity.
    for (void *e = b->members ? b->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (x_simpleOK(sc, static_cast<DezTypeRec *>(VxpmListObject(e)), d, block, depth + 1)) return 1;
    return 0;
}

}  // namespace

int DezTDSimpleOK(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived, uint32_t block)
{
    return x_simpleOK(sc, base, derived, block, 0);
}

// Each round judges the step from t to its base, so a blocked method below base refuses the chain.
// With extension blocked, a type that restricts a type extending base passes its own round and is
// refused in the next.
int DezTDComplexOK(DezCtx *sc, DezTypeRec *base, DezTypeRec *derived, uint32_t block)
{
    DezTypeRec *t = derived;
    for (uint32_t steps = 0; steps < ChainLimit; ++steps) {
        if (!t) return 0;
        if (t == base) return 1;
        if (static_cast<uint32_t>(t->method) & block) return 0;
        if (t->base == base) return 1;
        // A request for anyType itself was already granted by the test above, so reaching an
        // unnamed anyType base means the wanted base was not met.
        if (t->base == sc->anyTypeDef && !t->baseName) return 0;
        if (t->kind != DEZ_TYPE_COMPLEX) {
            if (t->kind == DEZ_TYPE_SIMPLE) return DezTDSimpleOK(sc, base, t->base, block);
            if (t->kind == DEZ_TYPE_BUILTIN) return base ? VxsvTDPrimOK(base->builtinId, t->builtinId) : 0;
            return 0;
        }
        if (t->base == t) return 0;
        t = t->base;
    }
    return 0;
}

namespace {

// The range facets of a derivation step, against one another and against
// those its base has gathered (XML Schema 1.0 datatypes, 4.3.7 to 4.3.10): a lower
// bound above an upper one leaves no value, and a step may only narrow the
// range of its base.  Also minLength against the base's maxLength and the
// other way round, and fractionDigits against totalDigits.
bool x_boundsAgree(DezCtx *sc, DezTypeRec *top, DezTypeRec *b, DezTypeRec *d)
{
    enum : uint32_t { MinI, MinX, MaxI, MaxX, NBounds };
    struct Bound { uint32_t kind, kw; DezValRec DezTypeRec::*field; };
    // Indexed by the enum above, so both must keep the same order. The member pointers let one
    // loop read each bound from either type.
    static const Bound kBounds[NBounds] = {{DEZK_MININCLUSIVE, DEZKW_minInclusive, &DezTypeRec::minInclusive},
                                           {DEZK_MINEXCLUSIVE, DEZKW_minExclusive, &DezTypeRec::minExclusive},
                                           {DEZK_MAXINCLUSIVE, DEZKW_maxInclusive, &DezTypeRec::maxInclusive},
                                           {DEZK_MAXEXCLUSIVE, DEZKW_maxExclusive, &DezTypeRec::maxExclusive}};
    // A pair is wrong when the comparison of the first with the second
    // falls on the refused side: Above (> 0), AtOrAbove (>= 0), Below (< 0)
    // or AtOrBelow (<= 0).
    enum : uint32_t { Above, AtOrAbove, Below, AtOrBelow };
    struct Rule { uint32_t a, b, refused; };
    // Within the step.
    static const Rule kOwn[] = {{MinI, MaxI, Above}, {MinX, MaxX, Above}, {MinX, MaxI, AtOrAbove}, {MinI, MaxX, AtOrAbove}};
    // The step's facet against the base's.
    static const Rule kBase[] = {
        {MinI, MinI, Below}, {MinI, MinX, AtOrBelow}, {MinI, MaxI, Above}, {MinI, MaxX, AtOrAbove},
        {MaxI, MaxI, Above}, {MaxI, MaxX, AtOrAbove}, {MaxI, MinI, Below}, {MaxI, MinX, AtOrBelow},
        {MinX, MinX, Below}, {MinX, MinI, Below},     {MinX, MaxI, Above}, {MinX, MaxX, AtOrAbove},
        {MaxX, MaxX, Above}, {MaxX, MaxI, Above},     {MaxX, MinI, AtOrBelow}, {MaxX, MinX, AtOrBelow}};
    auto refused = [](int32_t c, uint32_t side) {
        return side == Above ? c > 0 : side == AtOrAbove ? c >= 0 : side == Below ? c < 0 : c <= 0;
    };
    bool ok = true;
    // Both facets must be set in the step itself. With minExclusive 5 and maxInclusive 5 the
    // comparison gives 0, which AtOrAbove refuses, since no value is greater than 5 and also at
    // most 5.
    for (const Rule &r : kOwn) {
        const Bound &x = kBounds[r.a], &y = kBounds[r.b];
        if (!(d->facets & x_bit(x.kind)) || !(d->facets & x_bit(y.kind))) continue;
        if (!refused(VxsuValueCompare(sc, top, &(d->*x.field), &(d->*y.field)), r.refused)) continue;
        DezErrNode(sc, d->node, DEZERR_BOUND_MIX, DezKw(sc, x.kw), DezKw(sc, y.kw));
        ok = false;
    }
    // Here the first bound is the step's and the second the base's. Against a base minExclusive of
    // 5, a minInclusive of 5 compares as 0 and is refused, because it would let 5 back in.
    for (const Rule &r : kBase) {
        const Bound &x = kBounds[r.a], &y = kBounds[r.b];
        if (!(d->facets & x_bit(x.kind)) || !(b->facets & x_bit(y.kind))) continue;
        if (!refused(VxsuValueCompare(sc, top, &(d->*x.field), &(b->*y.field)), r.refused)) continue;
        DezErrNode(sc, d->node, DEZERR_RESTRICTION, DezKw(sc, x.kw), DezKw(sc, y.kw));
        ok = false;
    }
    const uint32_t minl = x_bit(DEZK_MINLENGTH), maxl = x_bit(DEZK_MAXLENGTH);
    // Skipped when the step sets maxLength too; DezDVSimpleOK then compares the two maxLength
    // values.
    if ((d->facets & minl) && (b->facets & maxl) && !(d->facets & maxl) && d->minLength > b->maxLength) {
        DezErrNode(sc, d->node, DEZERR_MINMAX_LEN);
        ok = false;
    }
    if ((d->facets & maxl) && (b->facets & minl) && !(d->facets & minl) && d->maxLength < b->minLength) {
        DezErrNode(sc, d->node, DEZERR_MINMAX_LEN);
        ok = false;
    }
    const uint32_t frac = x_bit(DEZK_FRACTIONDIGITS), total = x_bit(DEZK_TOTALDIGITS);
    // The step's own totalDigits goes before the base's. With 5 in the base and 4 in the step,
    // fractionDigits 5 is refused.
    const uint32_t totalDigits = d->facets & total ? static_cast<uint32_t>(d->totalDigits)
                                 : b->facets & total ? static_cast<uint32_t>(b->totalDigits) : DEZ_UNBOUNDED;
    if ((d->facets & frac) && ((d->facets | b->facets) & total) && d->fractionDigits > totalDigits) {
        DezErrNode(sc, d->node, DEZERR_BOUND_MIX, DezKw(sc, DEZKW_fractionDigits), DezKw(sc, DEZKW_totalDigits));
        ok = false;
    }
    return ok;
}

}  // namespace

// Returns 0 for a list of lists, a list or union derivation the base declares final, or a conflict
// found by x_boundsAgree. The later facet comparisons report through DezErrNode and leave the
// result alone, so a return of 1 does not mean that no error was reported.
int DezDVSimpleOK(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    int result = 1;
    if (d->flags & DEZ_TYF_LIST) {
        if (b->flags & DEZ_TYF_LIST) {
            DezErrNode(sc, d->node, DEZERR_LIST_OF_LIST);
            result = 0;
        }
        // The built-in list types are recognised by id, the keyword number plus 1 as in the table
        // from DezEncodeStrings. Types that are not built in get 0, which matches none of the
        // three.
        uint32_t id = b->kind == DEZ_TYPE_BUILTIN ? static_cast<uint32_t>(b->builtinId) : 0u;
        if (id == DEZKW_ENTITIES + 1 || id == DEZKW_IDREFS + 1 || id == DEZKW_NMTOKENS + 1) {
            DezErrNode(sc, d->node, DEZERR_LIST_OF_LIST);
            result = 0;
        }
        if (b->final & DEZ_DRV_LIST) {
            DezErrNode(sc, d->node, DEZERR_FINAL);
            result = 0;
        }
    } else if (d->members) {
        if (b->final & DEZ_DRV_UNION) {
            DezErrNode(sc, d->node, DEZERR_FINAL);
            result = 0;
        }
    }
    DezTypeRec *top = nullptr;
    if (DezBaseType(sc, b, -1, &top)) top = nullptr;
    // Runs before the return for a base without facets, as the step's own bounds may contradict
    // each other.
    if (!x_boundsAgree(sc, top ? top : d, b, d)) result = 0;
    if (!b->facets) return result;
    struct Count { uint32_t kind; uint32_t DezTypeRec::*field; };
    const Count counts[] = {{DEZK_LENGTH, &DezTypeRec::length}, {DEZK_MINLENGTH, &DezTypeRec::minLength},
                            {DEZK_MAXLENGTH, &DezTypeRec::maxLength}, {DEZK_WHITESPACE, &DezTypeRec::whiteSpace},
                            {DEZK_FRACTIONDIGITS, &DezTypeRec::fractionDigits}};
    struct Bound { uint32_t kind; DezValRec DezTypeRec::*field; };
    const Bound bounds[] = {{DEZK_MININCLUSIVE, &DezTypeRec::minInclusive},
                            {DEZK_MINEXCLUSIVE, &DezTypeRec::minExclusive},
                            {DEZK_MAXINCLUSIVE, &DezTypeRec::maxInclusive},
                            {DEZK_MAXEXCLUSIVE, &DezTypeRec::maxExclusive}};
    // A fixed facet may be repeated with the same value: for a fixed length of 5, 5 passes and 4
    // is reported. The mask leaves out facets the step does not set.
    uint32_t fixedHere = b->fixedFacets & d->facets;
    for (const Count &c : counts)
        if ((fixedHere & x_bit(c.kind)) && d->*c.field != b->*c.field) DezErrNode(sc, d->node, DEZERR_FACET_FIXED);
    if ((fixedHere & x_bit(DEZK_TOTALDIGITS)) && d->totalDigits != b->totalDigits)
        DezErrNode(sc, d->node, DEZERR_FACET_FIXED);
    for (const Bound &bd : bounds)
        if ((fixedHere & x_bit(bd.kind)) && VxsuValueCompare(sc, top ? top : d, &(d->*bd.field), &(b->*bd.field)) != 0)
            DezErrNode(sc, d->node, DEZERR_FACET_FIXED);
    uint32_t both = b->facets & d->facets;
    // Facets set on both sides may only narrow: length must stay equal, minLength may rise,
    // maxLength and the digit counts may fall. With the values of kSpace, replace (1) under
    // collapse (2) is reported.
    if ((both & x_bit(DEZK_LENGTH)) && d->length != b->length) DezErrNode(sc, d->node, DEZERR_LENGTH_BASE, d->length);
    if ((both & x_bit(DEZK_MINLENGTH)) && d->minLength < b->minLength)
        DezErrNode(sc, d->node, DEZERR_MINLENGTH_BASE, d->minLength);
    if ((both & x_bit(DEZK_TOTALDIGITS)) && d->totalDigits > b->totalDigits)
        DezErrNode(sc, d->node, DEZERR_BASE_LENGTH, DezKw(sc, DEZKW_totalDigits));
    if ((both & x_bit(DEZK_FRACTIONDIGITS)) && d->fractionDigits > b->fractionDigits)
        DezErrNode(sc, d->node, DEZERR_BASE_LENGTH, DezKw(sc, DEZKW_fractionDigits));
    if ((both & x_bit(DEZK_MAXLENGTH)) && d->maxLength > b->maxLength)
        DezErrNode(sc, d->node, DEZERR_MAXLENGTH_BASE, d->maxLength);
    if ((both & x_bit(DEZK_WHITESPACE)) && d->whiteSpace < b->whiteSpace)
        DezErrNode(sc, d->node, DEZERR_WHITESPACE_BASE, d->whiteSpace);
    if (both & x_bit(DEZK_ENUMERATION)) {
        // Each enumerated value of the step must equal one of the base's; the search ends at the
        // first that does not, so one message stands for the rest.
        for (void *e = d->enums.first; e; e = static_cast<VezLink *>(e)->next) {
            const DezValRec *v = &static_cast<const DezEnumRec *>(VxpmListObject(e))->value;
            bool found = false;
            for (void *f = b->enums.first; f && !found; f = static_cast<VezLink *>(f)->next)
                found = VxsuValueCompare(sc, top ? top : b, v, &static_cast<const DezEnumRec *>(VxpmListObject(f))->value) == 0;
            if (!found) {
                DezErrNode(sc, d->node, DEZERR_RESTRICTION, DezKw(sc, DEZKW_enumeration), DezKw(sc, DEZKW_enumeration));
                break;
            }
        }
    }
    return result;
}
