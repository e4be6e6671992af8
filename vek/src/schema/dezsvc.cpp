// Services of the validator that the assessment of loaded schemas uses:
// the table of derivations between the built-in types, the occurrence
// bounds of a particle, white-space processing of a value, the canonical
// form of a parsed value, and the walk over the attribute uses of a
// complex type with its three callbacks (the uses a derived type inherits,
// the use of the same name, duplicate names and ID uses).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vekschemaint.h"

namespace {

constexpr int BuiltinCount = static_cast<int>(DEZ_BUILTIN_COUNT);

// The built-in type each built-in type is derived from (keyword numbers),
// -1 for anySimpleType; a list type also counts under its item type.
struct BuiltinParent { int8_t parent; int8_t item; };
constexpr BuiltinParent kParents[DEZ_BUILTIN_COUNT] = {
    {DEZKW_anySimpleType, DEZKW_ENTITY},   // ENTITIES
    {DEZKW_NCName, -1},                    // ENTITY
    {DEZKW_NCName, -1},                    // ID
    {DEZKW_NCName, -1},                    // IDREF
    {DEZKW_anySimpleType, DEZKW_IDREF},    // IDREFS
    {DEZKW_Name, -1},                      // NCName
    {DEZKW_token, -1},                     // NMTOKEN
    {DEZKW_anySimpleType, DEZKW_NMTOKEN},  // NMTOKENS
    {DEZKW_anySimpleType, -1},             // NOTATION
    {DEZKW_token, -1},                     // Name
    {DEZKW_anySimpleType, -1},             // QName
    {-1, -1},                              // anySimpleType
    {DEZKW_anySimpleType, -1},             // anyURI
    {DEZKW_anySimpleType, -1},             // base64Binary
    {DEZKW_anySimpleType, -1},             // boolean
    {DEZKW_short, -1},                     // byte
    {DEZKW_anySimpleType, -1},             // date
    {DEZKW_anySimpleType, -1},             // dateTime
    {DEZKW_anySimpleType, -1},             // decimal
    {DEZKW_anySimpleType, -1},             // double
    {DEZKW_anySimpleType, -1},             // duration
    {DEZKW_anySimpleType, -1},             // float
    {DEZKW_anySimpleType, -1},             // gDay
    {DEZKW_anySimpleType, -1},             // gMonth
    {DEZKW_anySimpleType, -1},             // gMonthDay
    {DEZKW_anySimpleType, -1},             // gYear
    {DEZKW_anySimpleType, -1},             // gYearMonth
    {DEZKW_anySimpleType, -1},             // hexBinary
    {DEZKW_long, -1},                      // int
    {DEZKW_decimal, -1},                   // integer
    {DEZKW_token, -1},                     // language
    {DEZKW_integer, -1},                   // long
    {DEZKW_nonPositiveInteger, -1},        // negativeInteger
    {DEZKW_integer, -1},                   // nonNegativeInteger
    {DEZKW_integer, -1},                   // nonPositiveInteger
    {DEZKW_string, -1},                    // normalizedString
    {DEZKW_nonNegativeInteger, -1},        // positiveInteger
    {DEZKW_int, -1},                       // short
    {DEZKW_anySimpleType, -1},             // string
    {DEZKW_anySimpleType, -1},             // time
    {DEZKW_normalizedString, -1},          // token
    {DEZKW_unsignedShort, -1},             // unsignedByte
    {DEZKW_unsignedLong, -1},              // unsignedInt
    {DEZKW_nonNegativeInteger, -1},        // unsignedLong
    {DEZKW_unsignedInt, -1},               // unsignedShort
};

constexpr bool x_derives(int base, int t, int depth)
{
    if (t < 0 || depth > BuiltinCount) return false;
    if (t == base) return true;
    return x_derives(base, kParents[t].parent, depth + 1) || x_derives(base, kParents[t].item, depth + 1);
}

struct DrvMatrix { uint8_t m[DEZ_BUILTIN_COUNT][DEZ_BUILTIN_COUNT]; };
constexpr DrvMatrix x_matrix()
{
    DrvMatrix d{};
    for (int a = 0; a < BuiltinCount; ++a)
        for (int b = 0; b < BuiltinCount; ++b) d.m[a][b] = x_derives(a, b, 0) ? 1 : 0;
    return d;
}
constexpr DrvMatrix kMatrix = x_matrix();
static_assert(kMatrix.m[DEZKW_anySimpleType][DEZKW_unsignedByte] == 1 && kMatrix.m[DEZKW_decimal][DEZKW_byte] == 1 &&
                  kMatrix.m[DEZKW_NMTOKEN][DEZKW_NMTOKENS] == 1 && kMatrix.m[DEZKW_int][DEZKW_integer] == 0 &&
                  kMatrix.m[DEZKW_string][DEZKW_boolean] == 0,
              "built-in derivations");

bool x_attrNameEq(const DezCtx *sc, const DezAttrRec *a, const DezAttrRec *b)
{
    if (!DezStrEq(sc, a->name, b->name)) return false;
    bool ea = !a->ns || VxsuIsEmptyStr(sc, a->ns), eb = !b->ns || VxsuIsEmptyStr(sc, b->ns);
    if (ea || eb) return ea == eb;
    return DezStrEq(sc, a->ns, b->ns) != 0;
}

enum : uint32_t { AttrGroupDepth = 64 };

// The uses of an attribute group reference, then its nested references;
// 1 when the callback stopped the walk.
int VxsvProcAttrGrp(const DezAtgrpRec *g, VxsvAttrF cb, VxsvAttrWalk *w, uint32_t depth)
{
    if (!g || depth > AttrGroupDepth) return 0;
    for (void *e = g->attrUses.first; e; e = static_cast<VezLink *>(e)->next) {
        DezAttrRec *a = static_cast<DezAttrRec *>(VxpmListObject(e));
        if (a->flags & DEZ_AF_DROPPED) continue;
        w->cur = a;
        if (cb(w)) return 1;
    }
    for (void *e = g->attrGroupRefs.first; e; e = static_cast<VezLink *>(e)->next)
        if (VxsvProcAttrGrp(static_cast<const DezAtgrpRec *>(VxpmListObject(e)), cb, w, depth + 1)) return 1;
    return 0;
}

int x_listUses(VezList *l, VxsvAttrF cb, VxsvAttrWalk *w)
{
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezAttrRec *a = static_cast<DezAttrRec *>(VxpmListObject(e));
        if (a->flags & DEZ_AF_DROPPED) continue;
        w->cur = a;
        if (cb(w)) return 1;
    }
    return 0;
}

}  // namespace

const uint8_t (*const vxsvTypeDrvMatrix)[DEZ_BUILTIN_COUNT] = kMatrix.m;

int VxsvTDPrimOK(int32_t base, int32_t derived)
{
    if (base <= 0 || derived <= 0 || base > BuiltinCount || derived > BuiltinCount) return 0;
    return kMatrix.m[base - 1][derived - 1];
}

namespace {

template <class U, class M> void x_whiteSpace(const M &asc, uint32_t code, U *text, U space)
{
    if (!text || code == 0) return;
    for (U *p = text; *p; ++p) {
        uint32_t a = asc(*p);
        if (a == '\t' || a == '\n' || a == '\r') *p = space;
    }
    if (code != 2) return;
    U *out = text;
    bool pending = false;
    for (U *p = text; *p; ++p) {
        if (*p == space) {
            pending = out != text;
            continue;
        }
        if (pending) *out++ = space;
        pending = false;
        *out++ = *p;
    }
    *out = 0;
}

}  // namespace

void VxsvProcWhiteSpace(DezCtx *sc, uint32_t code, char *text)
{
    x_whiteSpace(DezUnitsOf{sc}, code, reinterpret_cast<uint8_t *>(text), static_cast<uint8_t>(DezUnit(sc, ' ')));
}

void VxsvProcUWhiteSpace(DezCtx *, uint32_t code, uint16_t *text)
{
    x_whiteSpace(DezUnits16{}, code, text, static_cast<uint16_t>(' '));
}

DezAttrRec *VxsvProcAttrList(DezTypeRec *type, VxsvAttrF cb, VxsvAttrWalk *w)
{
    if (!type) return nullptr;
    w->wildcard = nullptr;
    if (x_listUses(type->attrUses, cb, w) || x_listUses(type->inheritedAttrUses, cb, w)) return w->cur;
    for (void *e = type->attrGroupRefs ? type->attrGroupRefs->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (VxsvProcAttrGrp(static_cast<const DezAtgrpRec *>(VxpmListObject(e)), cb, w, 0)) return w->cur;
    if (type->attrWildcard) {
        w->cur = nullptr;
        w->wildcard = type->attrWildcard;
        if (cb(w)) return nullptr;
    }
    return nullptr;
}

int VxsvAttrIntersection(VxsvAttrWalk *w)
{
    return w->cur && w->probe && x_attrNameEq(w->sc, w->cur, w->probe) ? 1 : 0;
}

int VxsvProcBaseAttrs(VxsvAttrWalk *w)
{
    if (!w->cur) return 1;   // the wildcard call ends the walk
    DezTypeRec *d = w->derived;
    if (d->method != DEZ_DRV_EXTENSION) {
        VxsvAttrWalk probe{};
        probe.sc = w->sc;
        probe.probe = w->cur;
        // Only the derived type's own uses and those of its groups count,
        // not what it inherited before.
        DezTypeRec own = *d;
        own.inheritedAttrUses = nullptr;
        own.attrWildcard = nullptr;
        if (VxsvProcAttrList(&own, &VxsvAttrIntersection, &probe)) return 0;
    }
    if (!w->collected) w->collected = VxpmListMake(d->doc->mem);
    VxpmListAppendObject(w->collected, w->cur);
    return 0;
}

int VxsvDupLocalAttrs(VxsvAttrWalk *w)
{
    DezAttrRec *a = w->cur;
    if (!a || !a->name) return 0;
    DezCtx *sc = w->sc;
    DezAttrRec *seen = static_cast<DezAttrRec *>(sc->isUtf16 ? VezHashFind2(w->names, static_cast<const uint16_t *>(a->name))
                                                         : VezHashFind(w->names, static_cast<const char *>(a->name)));
    if (!seen) {
        if (sc->isUtf16) VezHashAdd2(w->names, static_cast<const uint16_t *>(a->name), a);
        else VezHashAdd(w->names, static_cast<const char *>(a->name), a);
        if (a->type && a->type->kind == DEZ_TYPE_BUILTIN && static_cast<uint32_t>(a->type->builtinId) == DEZKW_ID + 1) w->count++;
        return 0;
    }
    if (seen == a || !x_attrNameEq(sc, seen, a)) return 0;
    DezErrNode(sc, a->node, DEZERR_DUP_ATTR, a->name);
    return 1;
}
