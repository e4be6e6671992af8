// Resolution of what completes a simple type or a value once its
// references are bound: the member types a union names, the facets a type
// gives checked against what its base chain allows (with the white-space
// and fraction-digit rules of this stage) and its bound and enumeration
// values parsed, and a lexical value normalised for white space and parsed
// against the built-in type at the top of its type's chain.
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    MaskStringLike = 0x21F, MaskAll = 0xFFF, MaskBoolean = 0x208, MaskDateLike = 0x3F8, MaskNumeric = 0xFF8,
    MaskUnion = 0x18, FacetDepth = 64
};

uint32_t x_bit(uint32_t facetKind) { return 1u << (facetKind - DEZK_FACET_FIRST); }

// The facets allowed on types derived from a built-in type.
uint32_t x_allowed(int32_t id)
{
    switch (id - 1) {
    case DEZKW_anySimpleType: return MaskAll;
    case DEZKW_boolean: return MaskBoolean;
    case DEZKW_date: case DEZKW_dateTime: case DEZKW_double: case DEZKW_duration: case DEZKW_float:
    case DEZKW_gDay: case DEZKW_gMonth: case DEZKW_gMonthDay: case DEZKW_gYear: case DEZKW_gYearMonth:
    case DEZKW_time:
        return MaskDateLike;
    case DEZKW_byte: case DEZKW_decimal: case DEZKW_int: case DEZKW_integer: case DEZKW_long:
    case DEZKW_negativeInteger: case DEZKW_nonNegativeInteger: case DEZKW_nonPositiveInteger:
    case DEZKW_positiveInteger: case DEZKW_short: case DEZKW_unsignedByte: case DEZKW_unsignedInt:
    case DEZKW_unsignedLong: case DEZKW_unsignedShort:
        return MaskNumeric;
    default: return MaskStringLike;
    }
}

bool x_space(const DezCtx *sc, uint32_t unit)
{
    uint32_t a = DezAscii(sc, unit);
    return a == ' ' || a == '\t' || a == '\n' || a == '\r';
}

uint32_t x_unit(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}

void x_setUnit(const DezCtx *sc, void *s, size_t i, uint32_t u)
{
    if (sc->isUtf16) static_cast<uint16_t *>(s)[i] = static_cast<uint16_t>(u);
    else static_cast<uint8_t *>(s)[i] = static_cast<uint8_t>(u);
}

const void *x_at(const DezCtx *sc, const void *s, size_t i)
{
    return static_cast<const uint8_t *>(s) + i * (sc->isUtf16 ? 2 : 1);
}

// The member types a union names, in the order of the names, after the
// ones its simpleType children gave.
uint32_t x_members(DezCtx *sc, DezTypeRec *t)
{
    if (t->memberNames) {
        size_t n = DezStrLen(sc, t->memberNames);
        VezMemCtx *m = DezLoadMem(sc);
        void *copy = DezStrBlock(sc, m, t->memberNames, n);
        if (!copy) return DezErrMsg(sc, DEZERR_INTERNAL, "out of memory");
        for (size_t i = 0; i < n; ++i)
            if (x_space(sc, x_unit(sc, copy, i))) x_setUnit(sc, copy, i, 0);
        for (size_t i = 0; i < n;) {
            if (!x_unit(sc, copy, i)) {
                ++i;
                continue;
            }
            const void *name = x_at(sc, copy, i);
            while (i < n && x_unit(sc, copy, i)) ++i;
            DezTypeRec *found = nullptr;
            uint32_t rc = VxsvFindTypeByName(sc, name, t->node, &found);
            // A union cannot be its own member: its values would be
            // defined by themselves.
            if (!rc && found == t) rc = DezErrNode(sc, t->node, DEZERR_NO_BASE);
            if (rc) {
                VezMemFree(m, copy);
                return rc;
            }
            if (!t->members) t->members = VxpmListMake(t->doc->mem);
            VxpmListAppendObject(t->members, found);
            if (!found->derived) found->derived = VxpmListMake(found->doc->mem);
            VxpmListAppendObject(found->derived, t);
        }
        VezMemFree(m, copy);
    }
    for (void *e = t->members ? t->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *member = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (member->flags & DEZ_TYF_RESOLVED) continue;
        uint32_t rc = DezResolveType(sc, member);
        if (rc) return rc;
    }
    return 0;
}

// A value of a list type: each item parsed against the item's built-in
// type; the value itself keeps its collapsed text.
uint32_t x_listValue(DezCtx *sc, VezNode *node, DezTypeRec *item, DezValRec *v)
{
    uint32_t rc = DezResolveValue(sc, node, nullptr, 2, v);
    if (rc || !v->text || !item || item->kind == DEZ_TYPE_COMPLEX) return rc;
    size_t n = DezStrLen(sc, v->text);
    VezMemCtx *m = DezLoadMem(sc);
    void *copy = DezStrBlock(sc, m, v->text, n);
    if (!copy) return DezErrMsg(sc, DEZERR_INTERNAL, "out of memory");
    uint32_t space = DezUnit(sc, ' ');
    for (size_t i = 0; i < n; ++i)
        if (x_unit(sc, copy, i) == space) x_setUnit(sc, copy, i, 0);
    for (size_t i = 0; i < n && !rc;) {
        if (!x_unit(sc, copy, i)) {
            ++i;
            continue;
        }
        DezValRec one{};
        one.text = x_at(sc, copy, i);
        while (i < n && x_unit(sc, copy, i)) ++i;
        rc = DezResolveFValue(sc, node, item, &one);
    }
    VezMemFree(m, copy);
    v->type = 0;
    return rc;
}

uint32_t x_facets(DezCtx *sc, DezTypeRec *t, uint32_t depth)
{
    if (t->facetState & DEZ_FS_RESOLVED) return 0;
    if (depth > FacetDepth) return 0;
    DezTypeRec *base = nullptr;
    uint32_t rc = DezBaseType(sc, t, 1, &base);
    if (rc) return rc;
    if (base && base != t && (rc = x_facets(sc, base, depth + 1))) return rc;
    for (void *e = t->members ? t->members->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if ((rc = x_facets(sc, static_cast<DezTypeRec *>(VxpmListObject(e)), depth + 1))) return rc;
    if (!t->facets) return 0;
    DezTypeRec *top = nullptr;
    if ((rc = DezBaseType(sc, t, -1, &top))) return rc;
    bool list = false;
    DezTypeRec *last = t;
    for (DezTypeRec *c = t; c; c = c->base) {
        if (c->flags & DEZ_TYF_LIST) list = true;
        last = c;
        if (!c->base && c->baseName) {
            if ((rc = DezBaseType(sc, c, 1, &base))) return rc;
        }
        if (c->base == c) break;
    }
    uint32_t allowed = list ? static_cast<uint32_t>(MaskStringLike)
                       : last->kind == DEZ_TYPE_BUILTIN || last == sc->anyTypeDef ? x_allowed(last->builtinId)
                                                                               : static_cast<uint32_t>(MaskUnion);
    if (t->facets & ~allowed) return DezErrNode(sc, t->node, DEZERR_FACET_BASE, t->name);
    VezNode *at = t->facetNode ? t->facetNode : t->node;
    struct Bound { uint32_t kind; DezValRec DezTypeRec::*field; };
    const Bound bounds[] = {{DEZK_MINEXCLUSIVE, &DezTypeRec::minExclusive},
                            {DEZK_MININCLUSIVE, &DezTypeRec::minInclusive},
                            {DEZK_MAXEXCLUSIVE, &DezTypeRec::maxExclusive},
                            {DEZK_MAXINCLUSIVE, &DezTypeRec::maxInclusive}};
    for (const Bound &b : bounds)
        if ((t->facets & x_bit(b.kind)) && (rc = DezResolveValue(sc, at, top, t->whiteSpace, &(t->*b.field))))
            return rc;
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        DezValRec *v = &static_cast<DezEnumRec *>(VxpmListObject(e))->value;
        rc = list ? x_listValue(sc, at, top, v) : DezResolveValue(sc, at, top, t->whiteSpace, v);
        if (rc) return rc;
    }
    uint32_t id = top ? static_cast<uint32_t>(top->builtinId) : 0u;
    // Only the strings leave white space other than collapsed; a list
    // collapses it always.
    if ((t->facets & x_bit(DEZK_WHITESPACE)) && t->whiteSpace != 2 &&
        (list || (id != DEZKW_anySimpleType + 1 && id != DEZKW_string + 1 && id != DEZKW_normalizedString + 1)))
        return DezErrNode(sc, t->node, DEZERR_FACET_VALUE, DezKw(sc, DEZKW_whiteSpace),
                          DezKw(sc, t->whiteSpace == 0 ? DEZKW_preserve : DEZKW_replace));
    if ((t->facets & x_bit(DEZK_FRACTIONDIGITS)) && t->fractionDigits != 0 && id != DEZKW_anySimpleType + 1 &&
        id != DEZKW_decimal + 1)
        return DezErrNode(sc, t->node, DEZERR_BASE_LENGTH, DezKw(sc, DEZKW_fractionDigits));
    t->facetState |= DEZ_FS_RESOLVED;
    return 0;
}

}  // namespace

uint32_t DezResolveMembers(DezCtx *sc, DezTypeRec *t) { return sc->isUtf16 ? 0u : x_members(sc, t); }

uint32_t DezResolveUMembers(DezCtx *sc, DezTypeRec *t) { return sc->isUtf16 ? x_members(sc, t) : 0u; }

uint32_t DezResolveFacets(DezCtx *sc, DezTypeRec *t) { return t ? x_facets(sc, t, 0) : 0u; }

uint32_t DezResolveValue(DezCtx *sc, VezNode *node, DezTypeRec *builtin, uint32_t whiteSpace, DezValRec *value)
{
    if (!value || !value->text) return 0;
    uint32_t p = builtin && builtin->kind != DEZ_TYPE_COMPLEX ? static_cast<uint32_t>(builtin->builtinId) : 0u;
    uint32_t code = 2;
    if (p == DEZKW_string + 1 || p == DEZKW_normalizedString + 1) code = whiteSpace;
    else if ((p >= DEZKW_ENTITIES + 1 && p <= DEZKW_NMTOKENS + 1) || p == DEZKW_Name + 1 || p == DEZKW_language + 1 ||
             p == DEZKW_token + 1)
        code = whiteSpace ? whiteSpace : 2;
    // The text as written stays with the document; the processed form is
    // a copy in the memory of the document being resolved.
    VezMemCtx *m = sc->curSchema && sc->curSchema->doc ? sc->curSchema->doc->mem : DezBuiltinMem(sc);
    void *copy = DezStrDup(sc, m, value->text, SIZE_MAX);
    if (!copy) return DezErrMsg(sc, DEZERR_INTERNAL, "out of memory");
    if (sc->isUtf16) VxsvProcUWhiteSpace(sc, code, static_cast<uint16_t *>(copy));
    else VxsvProcWhiteSpace(sc, code, static_cast<char *>(copy));
    value->text = copy;
    value->type = p;
    if (!p) return 0;
    return DezResolveFValue(sc, node, builtin, value);
}
