// The attributes of one instance element against the attribute uses of its
// type: the schema-instance attributes (xsi:type, xsi:nil and the two
// hints), absent attributes with a default or fixed value added, missing
// required ones reported, every present attribute found among the uses, the
// attribute groups or the wildcard, its form, value and fixed value checked,
// and a type given by xsi:type checked against the declared one.
#include <cstring>

#include "dezint.h"

namespace {

// Instance attributes are judged in two calls. DezValidateAttributes0 runs x_pass, which adds
// absent attributes, then reads the xsi ones and may replace *type and set *nil.
// DezValidateAttributes works with the type left there, matches the remaining attributes and ends
// with x_xsiType. Both hand VxsvProcAttrList a callback, VxsvProcAbsentAttrs or
// VxsvFindAttrInType, whose own data sits behind the embedded VxsvAttrWalk. Errors gather in
// sc->errCount: a routine notes the count on entry and asks DezErrCheckNew about later ones, so a
// tolerated error has to be rolled back to its mark.
enum : uint32_t {
    ErrNotDerived = 161, ErrNotSimple = 262, ErrXsiAttr = 263, ErrProhibited = 264, ErrFixed = 265, ErrRequired = 266,
    ErrQualified = 310, ErrUnqualified = 311
};

// A node without a local name is compared by its full node name instead.
const void *x_local(DezCtx *sc, VezNode *n)
{
    const void *l = VezGetNodeLocal(n);
    return VxsvConv2Schema(sc, l ? l : VezGetNodeName(n));
}

const void *x_ns(DezCtx *sc, VezNode *n)
{
    const void *ns = VezGetNodeNamespace(n);
    return ns ? VxsvConv2Schema(sc, ns) : sc->emptyString;
}

bool x_isEmpty(DezCtx *sc, const void *s) { return !s || DezStrLen(sc, s) == 0; }

// NULL and the empty string both mean no namespace, so they equal each other and no other value;
// DezStrEq alone would find a missing string equal to nothing.
bool x_nsEq(DezCtx *sc, const void *a, const void *b)
{
    bool ea = x_isEmpty(sc, a), eb = x_isEmpty(sc, b);
    return ea || eb ? ea == eb : DezStrEq(sc, a, b) != 0;
}

// The parts of an attribute use, through the declaration it refers to.
DezAttrRec *x_decl(DezAttrRec *u) { return u->refDecl ? u->refDecl : u; }
const void *x_name(DezAttrRec *u) { return u->name ? u->name : x_decl(u)->name; }
// A use by reference lives in the namespace of the declaration it points to; the use's own ns
// serves only when that declaration has none.
const void *x_useNs(DezAttrRec *u) { return u->ref && x_decl(u)->ns ? x_decl(u)->ns : u->ns; }
// The value written on the use wins; only a use by reference falls back to its declaration's
// value. x_fixed follows the same order.
DezValRec *x_deflt(DezAttrRec *u) { return u->deflt ? u->deflt : u->ref ? x_decl(u)->deflt : nullptr; }
DezValRec *x_fixed(DezAttrRec *u) { return u->fixed ? u->fixed : u->ref ? x_decl(u)->fixed : nullptr; }
// Resolves a type name on first need and stores the result in the declaration and the use, so
// later calls skip the lookup. The result is NULL when no type was found, and callers have to test
// for it.
DezTypeRec *x_type(DezCtx *sc, DezAttrRec *u)
{
    DezAttrRec *d = x_decl(u);
    if (!d->type && d->typeName) VxsvFindTypeByName(sc, d->typeName, d->node, &d->type);
    if (!u->type && u != d) u->type = d->type;
    return u->type ? u->type : d->type;
}

// A namespace declaration: "xmlns" itself or a name with the prefix.
bool x_isNsDecl(DezCtx *sc, VezNode *a)
{
    const void *q = VxsvConv2Schema(sc, VezGetAttrName(a));
    if (!q) return false;
    static const char kX[] = "xmlns";
    size_t n = DezStrLen(sc, q);
    // Shorter names cannot match, and the loop below reads five units without a further check.
    if (n < 5) return false;
    for (size_t i = 0; i < 5; ++i) {
        uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(q)[i] : static_cast<const uint8_t *>(q)[i];
        if (DezAscii(sc, u) != static_cast<uint32_t>(kX[i])) return false;
    }
    // The unit after the prefix decides: "xmlns" and "xmlns:a" are declarations, "xmlnsa" is an
    // ordinary attribute.
    if (n == 5) return true;
    uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(q)[5] : static_cast<const uint8_t *>(q)[5];
    return DezAscii(sc, u) == ':';
}

// The canonical key of a value of a type, the typed identity fixed values
// are compared by; NULL when the value is not one of the type.
const void *x_key(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value)
{
    return DezValueKey(sc, t, node, value);
}

// The walk has to stay the first field, because the callback receives a pointer to it and casts
// that back to the whole record. FindWalk depends on the same layout.
struct AbsentWalk {
    VxsvAttrWalk w;
    VezNode     *el;
    uint32_t     first;
};

bool x_hasAttr(DezCtx *sc, VezNode *el, const void *local, const void *ns)
{
    VezList *map = VezGetAttributes(el);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        if (DezStrEq(sc, x_local(sc, a), local) && x_nsEq(sc, x_ns(sc, a), ns)) return true;
    }
    return false;
}

struct FindWalk {
    VxsvAttrWalk w;
    VezNode     *el, *attr;
    const void  *local, *ns;
    // Set when a wildcard rather than a use took the attribute; w.cur is NULL in that case, so the
    // walk's result alone cannot tell this from a miss.
    uint32_t     byWildcard;
};

}  // namespace

// Returns 0 on every path, so one missing attribute does not end the search for others.
int VxsvProcAbsentAttrs(VxsvAttrWalk *w)
{
    AbsentWalk *aw = reinterpret_cast<AbsentWalk *>(w);
    DezAttrRec *u = w->cur;
    if (!u) return 0;
    DezCtx *sc = w->sc;
    const void *name = x_name(u), *ns = x_useNs(u);
    if (!name) return 0;
    bool present = x_hasAttr(sc, aw->el, name, ns);
    // Use 2 is required: a missing one is reported and not filled in, even if the use carries a
    // value.
    if (u->use == 2 && !present) {
        uint32_t rc = DezErrFNode(sc, aw->el, ErrRequired, name);
        if (!aw->first) aw->first = rc;
        return 0;
    }
    // A default is preferred to a fixed value. The latter is also added when the attribute is
    // absent, so the tree shows it just like a default.
    DezValRec *give = x_deflt(u) ? x_deflt(u) : x_fixed(u);
    if (u->use == 1 || present || !give || !give->text) return 0;
    // The tree keeps what it is given without a copy: the strings go into
    // the instance's document memory, which outlives this run.
    VezCtx *doc = aw->el->ctx;
    const void *inst[3] = {ns, name, give->text};
    void *saved[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        // Schema strings are in the working context's encoding, so they are converted when the
        // document belongs to another toolkit context.
        const void *s = doc->xctx != sc->work->xctx ? VxsevConv2Instance(sc, doc, inst[i]) : inst[i];
        saved[i] = doc->xctx->unicode ? static_cast<void *>(VezSaveString2(doc, static_cast<const uint16_t *>(s)))
                                      : static_cast<void *>(VezSaveString(doc, static_cast<const char *>(s)));
    }
    VezNode *made = !saved[1] || !saved[2] ? nullptr
                    : x_isEmpty(sc, ns)    ? VezSetAttribute(doc, aw->el, saved[1], saved[2])
                                           : VezSetAttributeNS(doc, aw->el, saved[0], saved[1], saved[2]);
    if (!made) {
        uint32_t rc = DezErrFNode(sc, aw->el, DEZERR_INTERNAL, "the default attribute could not be added");
        if (!aw->first) aw->first = rc;
    }
    return 0;
}

// Called with a use in w->cur, or with cur NULL and the wildcard to try. A use matches on local
// name and namespace together; the result 1 marks a match.
int VxsvFindAttrInType(VxsvAttrWalk *w)
{
    FindWalk *fw = reinterpret_cast<FindWalk *>(w);
    DezCtx *sc = w->sc;
    if (w->cur) {
        const void *name = x_name(w->cur);
        return name && DezStrEq(sc, name, fw->local) && x_nsEq(sc, x_useNs(w->cur), fw->ns) ? 1 : 0;
    }
    if (!w->wildcard || !DezWildcardAllowsAttr(sc, w->wildcard, fw->ns)) return 0;
    // The wildcard counts as a match only once its process mode accepts the attribute, so the
    // value has been checked by the time byWildcard is set.
    if (DezValidateAttrProcCont(sc, w->wildcard, fw->el, fw->attr)) return 0;
    fw->byWildcard = 1;
    return 1;
}

// With "urn:a" in nsList, the NOT flag refuses "urn:a" and admits "urn:b"; without the flag it is
// the other way round. An empty string in the list stands for attributes in no namespace.
int DezWildcardAllowsAttr(DezCtx *sc, const DezAnyRec *w, const void *ns)
{
    if (w->flags & DEZ_ANY_ALL) return 1;
    bool listed = false;
    for (void *e = w->nsList ? w->nsList->first : nullptr; e && !listed; e = static_cast<VezLink *>(e)->next)
        listed = x_nsEq(sc, static_cast<const void *>(VxpmListObject(e)), ns);
    if (w->flags & DEZ_ANY_NOT) return !listed;
    return listed;
}

uint32_t VxsvFindAttrByFName(DezCtx *sc, VezNode *attr, DezAttrRec **decl)
{
    *decl = nullptr;
    DezTargetRec *t = nullptr;
    const void *ns = x_ns(sc, attr), *local = x_local(sc, attr);
    if (!DezFindSchemas(sc, ns, &t)) return DezErrFNode(sc, attr, DEZERR_NO_SCHEMA, ns);
    DezAttrRec *d = nullptr;
    // The table is made on first use, so a target that declares no global attribute may have none;
    // that ends as DEZERR_NO_ATTR.
    if (t->attrTab)
        d = static_cast<DezAttrRec *>(sc->isUtf16 ? VezHashFind2(t->attrTab, static_cast<const uint16_t *>(local))
                                              : VezHashFind(t->attrTab, static_cast<const char *>(local)));
    if (!d) return DezErrFNode(sc, attr, DEZERR_NO_ATTR, local);
    *decl = d;
    return 0;
}

uint32_t DezValidateAttr(DezCtx *sc, VezNode *el, VezNode *attr)
{
    DezAttrRec *d = nullptr;
    uint32_t rc = VxsvFindAttrByFName(sc, attr, &d);
    if (rc) return rc;
    DezTypeRec *t = x_type(sc, d);
    // Without a resolved type there is nothing to check the value against, and the attribute
    // passes.
    if (!t) return 0;
    if (t->kind == DEZ_TYPE_COMPLEX) return DezErrFNode(sc, attr, ErrNotSimple, x_local(sc, attr));
    (void)el;
    return DezValidateSimple(sc, t, attr, nullptr, 1);
}

uint32_t DezValidateAttrProcCont(DezCtx *sc, DezAnyRec *w, VezNode *el, VezNode *attr)
{
    if (w->process == 2) return 0;
    uint32_t mark = sc->errCount;
    uint32_t rc = DezValidateAttr(sc, el, attr);
    // Lax forgives only a failed lookup. An attribute that has a declaration but a bad value still
    // fails.
    if (rc && w->process == 1 && (rc == DEZERR_NO_ELEM || rc == DEZERR_NO_SCHEMA || rc == DEZERR_NO_ATTR)) {
        // Drops the errors the lookup pushed; otherwise DezErrCheckNew in the caller would still
        // count them.
        sc->errCount = mark;
        return 0;
    }
    return rc;
}

namespace {

// The schema-instance attributes and the absent ones.
uint32_t x_pass(DezCtx *sc, DezElemRec *decl, DezTypeRec **type, VezNode *el, int *nil)
{
    (void)decl;
    *nil = -1;
    // Taken before the walk, so that missing required attributes count in the result too.
    uint32_t mark = sc->errCount;
    AbsentWalk aw{};
    aw.w.sc = sc;
    aw.el = el;
    if (*type && (*type)->kind == DEZ_TYPE_COMPLEX) VxsvProcAttrList(*type, &VxsvProcAbsentAttrs, &aw.w);
    // Fetched after the walk, so the list and its count include the attributes just added.
    VezList *map = VezGetAttributes(el);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        if (!DezStrEq(sc, x_ns(sc, a), DezKw(sc, DEZKW_NS_XSI))) continue;
        const void *local = x_local(sc, a);
        const void *value = VxsvConv2Schema(sc, VezGetAttrValue(a));
        if (!value) value = sc->emptyString;
        if (DezStrEq(sc, local, DezKw(sc, DEZKW_type))) {
            if (*type) {
                DezTypeRec *t = nullptr;
                // If the lookup yields nothing, t stays NULL and so does *type; x_xsiType later
                // puts the declared type back.
                VxsvFindTypeByNameWithFNode(sc, value, el, &t);
                *type = t;
            }
        } else if (DezStrEq(sc, local, DezKw(sc, DEZKW_nil))) {
            // The white space is changed in place, so this works on a copy and the report below
            // can still quote the value as written.
            void *copy = DezStrBlock(sc, DezRun(sc)->pool, value, SIZE_MAX);
            DezWhiteSpace(sc, 2, copy);
            uint32_t b = 0;
            if (VxsuTF(sc, copy, &b)) DezErrFNode(sc, a, DEZERR_BOOLEAN, value);
            else *nil = static_cast<int>(b);
        } else if (!DezStrEq(sc, local, DezKw(sc, DEZKW_schemaLocation)) &&
                   !DezStrEq(sc, local, DezKw(sc, DEZKW_noNamespaceSchemaLocation))) {
            DezErrFNode(sc, a, ErrXsiAttr, VxsvConv2Schema(sc, VezGetAttrName(a)));
        }
    }
    return DezErrCheckNew(sc, mark);
}

// A type named by xsi:type against the declared one.
uint32_t x_xsiType(DezCtx *sc, DezElemRec *decl, DezTypeRec *declared, DezTypeRec **type, VezNode *el)
{
    DezTypeRec *t = *type;
    if (!t) {
        *type = declared;
        // No usable xsi:type is left, so the declared type applies again; whatever went wrong was
        // reported at the lookup.
        return 0;
    }
    if (t == declared) return 0;
    if (!declared) return DezErrFNode(sc, el, DEZERR_INTERNAL, "DezValidateAttributes type");
    uint32_t block = decl ? decl->block : 0u;
    const void *dn = declared->name ? declared->name : sc->emptyString, *tn = t->name ? t->name : sc->emptyString;
    bool ok = false;
    if (declared == sc->anyTypeDef) {
        ok = true;
    } else if (t->kind == DEZ_TYPE_BUILTIN) {
        // A declared union accepts a built-in type that suits one of its members; the declared
        // type itself is tried only after them.
        for (void *m = declared->members ? declared->members->first : nullptr; m && !ok; m = static_cast<VezLink *>(m)->next)
            ok = VxsvTDPrimOK(static_cast<DezTypeRec *>(VxpmListObject(m))->builtinId, t->builtinId) != 0;
        if (!ok) ok = VxsvTDPrimOK(declared->builtinId, t->builtinId) != 0;
    } else if (t->kind == DEZ_TYPE_SIMPLE) {
        ok = DezTDSimpleOK(sc, declared, t, block) != 0;
    } else {
        ok = DezTDComplexOK(sc, declared, t, declared->block | block) != 0;
    }
    // The method codes 1 and 4 equal the restriction and extension bits of the derivation sets, so
    // they can be masked directly.
    uint32_t method = static_cast<uint32_t>(t->method);
    if (t->flags & DEZ_TYF_LIST) method |= DEZ_DRV_LIST;
    if (t->members && !(t->flags & DEZ_TYF_LIST)) method |= DEZ_DRV_UNION;
    // A proper derivation can still be blocked: an extension has method 4, and with 4 in either
    // block set the mask is nonzero and ErrNotDerived follows.
    if (!ok || (method & (block | declared->block))) return DezErrFNode(sc, el, ErrNotDerived, dn, tn);
    return 0;
}

}  // namespace

// On return *nil is -1 without a readable xsi:nil, otherwise 0 or 1, and *type may be NULL. The
// filling of defaults uses this call alone and discards its errors.
uint32_t DezValidateAttributes0(DezCtx *sc, DezElemRec *decl, DezTypeRec **type, VezNode *el, int *nil)
{
    return x_pass(sc, decl, type, el, nil);
}

// Expects *type as DezValidateAttributes0 left it. The loop checks against that type, and only
// afterwards is its derivation from the declared one judged.
uint32_t DezValidateAttributes(DezCtx *sc, DezElemRec *decl, DezTypeRec *declared, DezTypeRec **type, VezNode *el)
{
    uint32_t mark = sc->errCount;
    DezTypeRec *t = *type;
    VezList *map = VezGetAttributes(el);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        if (x_isNsDecl(sc, a)) continue;
        const void *ns = x_ns(sc, a), *local = x_local(sc, a);
        // The xsi attributes were already handled in x_pass and are not looked up among the uses.
        if (DezStrEq(sc, ns, DezKw(sc, DEZKW_NS_XSI)) || DezIsXsNs(sc, ns)) continue;
        DezAttrRec *u = nullptr;
        uint32_t byWildcard = 0;
        if (t && t->kind == DEZ_TYPE_COMPLEX) {
            FindWalk fw{};
            fw.w.sc = sc;
            fw.el = el;
            fw.attr = a;
            fw.local = local;
            fw.ns = ns;
            u = VxsvProcAttrList(t, &VxsvFindAttrInType, &fw.w);
            byWildcard = fw.byWildcard;
            if (!u && !byWildcard) {
                DezErrFNode(sc, a, DEZERR_NO_ATTR, local);
                continue;
            }
        } else if (t && t != sc->anyTypeDef) {
            // A simple type has no attributes.
            DezErrFNode(sc, a, DEZERR_NO_ATTR, local);
            continue;
        } else if (!t || t == sc->anyTypeDef) {
            // anyType takes every attribute laxly.
            VxsvBeginAttrIC(sc, a, nullptr);
            VxsvEndAttrIC(sc, a, nullptr, 0);
            continue;
        }
        // The wildcard's check has already validated the value. This has to leave the loop body
        // before u is read, since no use belongs to the match.
        if (byWildcard) {
            VxsvBeginAttrIC(sc, a, nullptr);
            VxsvEndAttrIC(sc, a, nullptr, 0);
            continue;
        }
        // Form applies to local declarations only; global and referenced ones are named with their
        // namespace. A local use of form 0 met in "urn:a" gives ErrUnqualified, one of form 1
        // without a namespace ErrQualified.
        if (!(x_decl(u)->flags & DEZ_AF_GLOBAL) && !u->ref) {
            if (u->form == 0 && !x_isEmpty(sc, ns)) {
                DezErrFNode(sc, a, ErrUnqualified);
                continue;
            }
            if (u->form == 1 && x_isEmpty(sc, ns)) {
                DezErrFNode(sc, a, ErrQualified);
                continue;
            }
        }
        if (u->use == 1) {
            DezErrFNode(sc, a, ErrProhibited, local);
            continue;
        }
        DezTypeRec *at = x_type(sc, u);
        if (!at) continue;
        if (at->kind == DEZ_TYPE_COMPLEX) {
            if (at != sc->anyTypeDef) DezErrFNode(sc, a, ErrNotSimple, local);
            continue;
        }
        VxsvBeginAttrIC(sc, a, at);
        // The argument is evaluated first, so the value is validated between the Begin and End
        // calls. A nonzero result skips the fixed comparison.
        if (VxsvEndAttrIC(sc, a, at, DezValidateSimple(sc, at, a, nullptr, 1))) continue;
        DezValRec *fixed = x_fixed(u);
        if (fixed && fixed->text) {
            // Fixed values are compared as values of the type: " 5 " of an
            // int is the fixed 5.
            const void *value = VxsvConv2Schema(sc, VezGetAttrValue(a));
            const void *k1 = x_key(sc, at, a, value ? value : sc->emptyString), *k2 = x_key(sc, at, nullptr, fixed->text);
            // A value without a key counts as different, so a missing key on either side reports
            // ErrFixed.
            if (!k1 || !k2 || !DezStrEq(sc, k1, k2))
                DezErrFNode(sc, a, ErrFixed, local, value ? value : sc->emptyString, fixed->text);
        }
    }
    DezTypeRec *declaredT = declared;
    // The result can be ignored because its error is counted above mark, where the check below
    // finds it.
    x_xsiType(sc, decl, declaredT, type, el);
    return DezErrCheckNew(sc, mark);
}
