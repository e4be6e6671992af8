// Resolution of the references between schema components: every QName a
// schema document wrote (type, base, ref, substitutionGroup, the refs of
// group and attribute-group references) bound to its record, with what the
// binding implies -- base links and derived-type lists, substitution-group
// members and the type they inherit from their head, referenced attribute
// declarations copied into their uses, canonical default and fixed values,
// model group definitions behind group references -- and the cycles that
// are forbidden (a chain of base types, substitution groups, attribute
// groups) reported instead of followed.  Also the two consistency checks
// over the content of complex types: ID attributes and element
// declarations of one name with different types.
#include <cstring>

#include "vekschemaint.h"

namespace {

// LocalBuckets sizes the short-lived table of names made for one type. BaseChainLimit ends the
// walk of x_baseCycle after 1048576 links, whatever the chain looks like.
enum : uint32_t { LocalBuckets = 13, BaseChainLimit = 1u << 20 };

// The list is made on the first append, in the memory of the document passed in. Callers pass the
// document of the record that holds the list (the base for its derived types, the head for its
// members), so that list and holder share one memory context.
void x_append(VezCtx *doc, VezList **list, void *object)
{
    if (!*list) *list = VxpmListMake(doc->mem);
    VxpmListAppendObject(*list, object);
}

// The type a base name stands for, without reporting anything: NULL when
// it cannot be found.
DezTypeRec *x_quietBase(DezCtx *sc, DezTypeRec *t)
{
    // A bound base is taken as it is. A base found by name is returned but not stored in t->base,
    // because binding is left to DezResolveType, which checks for a cycle first.
    if (t->base) return t->base;
    if (!t->baseName) return nullptr;
    uint32_t mark = sc->errCount;
    DezTypeRec *b = nullptr;
    VxsvFindTypeByName(sc, t->baseName, t->node, &b);
    // The count goes back to what it was before the lookup, so probing a chain leaves no error
    // counted. DezResolveType makes the same lookup itself when it binds the type.
    sc->errCount = mark;
    // A type that finds itself under its base name is legitimate in a redefinition, where the name
    // means the definition it replaced. Otherwise the chain ends here.
    if (b == t) b = (t->flags & DEZ_TYF_REDEFINED) ? t->replaced : nullptr;
    return b;
}

// Whether the chain of base types from b comes back to t.  Loading cannot
// see such a chain (each link is only a name), and following it would not
// end.
bool x_baseCycle(DezCtx *sc, DezTypeRec *t, DezTypeRec *b)
{
    // Two pointers walk the chain, slow taking one link for two of fast. If b is A, with A based
    // on B and B on A, fast goes B, A, B while slow stays on A and then moves to B. They meet on
    // the third step and the answer is false, since t was not passed.
    DezTypeRec *fast = b, *slow = b;
    for (uint32_t steps = 0; fast && steps < BaseChainLimit; ++steps) {
        if (fast == t) return true;
        fast = x_quietBase(sc, fast);
        if (steps % 2) slow = x_quietBase(sc, slow);
        if (fast && fast == slow && fast != t) return false;   // a cycle that t is not on
    }
    return false;
}

// A null name matches no keyword, so callers may pass the name of an unnamed record.
bool x_isKw(const DezCtx *sc, const void *s, uint32_t kw) { return s && DezStrEq(sc, s, DezKw(sc, kw)); }

// One attribute group reference of a group (owner) or of a type (owner
// NULL).
uint32_t x_attrGroupRef(DezCtx *sc, DezAtgrpRec *owner, DezAtgrpRec *r)
{
    // Without a ref the record is a definition and is resolved directly.
    if (!r->ref) {
        if (!owner) r->flags &= ~DEZ_AGF_RESOLVING;
        return DezResolveAttrGroup(sc, r);
    }
    if (r->flags & DEZ_AGF_RESOLVED) return 0;
    DezAtgrpRec *found = nullptr;
    uint32_t rc = DezFindAttrGrpByName(sc, r->ref, r->node, &found);
    if (rc) return rc;
    // A group that refers to itself is allowed only in a redefinition, where the reference means
    // the replaced definition. Without such a definition it is a circle.
    if (owner && found == owner) {
        if (!(owner->flags & DEZ_AGF_REDEFINED) || !owner->replaced) return DezErrNode(sc, r->node, DEZERR_CIRCLE);
        found = owner->replaced;
    }
    // The mark sits on the reference, not on the group. If A refers to B and B to A, resolving A
    // marks its reference to B, then B marks its reference to A, and A, still unresolved, is
    // entered again. There the reference to B is found marked and the circle is reported.
    if (r->flags & DEZ_AGF_RESOLVING) return DezErrNode(sc, r->node, DEZERR_CIRCLE);
    r->flags |= DEZ_AGF_RESOLVING;
    rc = DezResolveAttrGroup(sc, found);
    if (rc) return rc;
    r->flags |= DEZ_AGF_RESOLVED;
    r->name = found->name;
    // The reference takes over the definition's lists and wildcard, so later walks can read it
    // like a definition. This has to follow the resolution of found.
    r->attrUses = found->attrUses;
    r->attrGroupRefs = found->attrGroupRefs;
    r->attrWildcard = found->attrWildcard;
    return 0;
}

// A group definition or reference.
uint32_t x_group(DezCtx *sc, DezGrpRec *g)
{
    if (g->flags & DEZ_GF_RESOLVED) return 0;
    if (g->ref && !g->refDef) {
        DezGrpRec *found = nullptr;
        uint32_t rc = DezFindGrpByName(sc, g->ref, g->node, &found);
        if (rc) return rc;
        // Only a reference written inside a redefinition gets the replaced group. A reference
        // elsewhere to the same name gets the new one.
        if ((found->flags & DEZ_GF_REDEFINED) && (g->flags & DEZ_GF_IN_REDEFINE) && found->replaced)
            found = found->replaced;
        // The reference is bound, but the content of the definition is not walked from here. The
        // definition is queued on pendingGroups instead.
        g->refDef = found;
        if (!sc->pendingGroups) sc->pendingGroups = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->pendingGroups, found);
    }
    // Set before the content is walked, so a group reached again through its own content returns
    // at once instead of recursing without end.
    g->flags |= DEZ_GF_RESOLVED;
    return g->particles ? DezResolveParts(sc, g->particles) : 0u;
}

}  // namespace

DezCpRec *DezGroupModel(const DezGrpRec *g)
{
    // Definitions refer to definitions only through redefinition, which
    // cannot come back; the bound keeps a damaged chain finite.
    for (uint32_t steps = 0; g && g->refDef && steps < 64; ++steps) g = g->refDef;
    // The model group is the first particle of the definition. Callers must expect null for an
    // empty group, and for a reference that x_group has not bound yet.
    if (!g || !g->particles || !g->particles->first) return nullptr;
    return static_cast<DezCpRec *>(VxpmListObject(g->particles->first));
}

uint32_t DezResolveParts(DezCtx *sc, VezList *particles)
{
    if (DezTooDeep(sc, nullptr)) return DEZERR_INTERNAL;
    for (void *e = particles ? particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *p = static_cast<DezCpRec *>(VxpmListObject(e));
        uint32_t rc = 0;
        switch (p->kind) {
        case DEZ_CP_ELEMENT: rc = DezResolveElement(sc, static_cast<DezElemRec *>(p->held)); break;
        case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL: {
            DezAllRec *m = static_cast<DezAllRec *>(p->held);
            if (m && m->particles) rc = DezResolveParts(sc, m->particles);
            // An all group stands alone as a type's content: not through a
            // group reference inside another model group either.
            for (void *c = !rc && m && m->particles ? m->particles->first : nullptr; c; c = static_cast<VezLink *>(c)->next) {
                const DezCpRec *k = static_cast<const DezCpRec *>(VxpmListObject(c));
                // DezGroupModel needs refDef, which the recursive call above has just set for the
                // group references in this list. Testing before that call would find no model
                // behind them.
                const DezCpRec *model = k->kind == DEZ_CP_GROUP ? DezGroupModel(static_cast<const DezGrpRec *>(k->held)) : nullptr;
                if (model && model->kind == DEZ_CP_ALL) {
                    const DezGrpRec *g = static_cast<const DezGrpRec *>(k->held);
                    uint32_t kw = p->kind == DEZ_CP_ALL ? DEZKW_all : p->kind == DEZ_CP_CHOICE ? DEZKW_choice : DEZKW_sequence;
                    // The error is reported without setting rc, so the remaining particles are
                    // still resolved. A sequence holding a reference to a group whose model is an
                    // all group is reported with the names sequence and all.
                    DezErrNode(sc, g->node, DEZERR_NOT_ALLOWED, DezKw(sc, kw), DezKw(sc, DEZKW_all));
                }
            }
            break;
        }
        case DEZ_CP_ANY: break;
        case DEZ_CP_GROUP: rc = x_group(sc, static_cast<DezGrpRec *>(p->held)); break;
        default: DezErrMsg(sc, DEZERR_INTERNAL, "DezResolveParts type"); break;
        }
        if (rc) return rc;
    }
    return 0;
}

namespace {

// Whether a declaration's simple type is xs:NOTATION, or a restriction of
// it without an enumeration on the way: such a type is not to be used in
// a schema (XML Schema Part 2, 3.2.19.1), since no value could name a
// notation the schema declares.
bool x_bareNotation(DezTypeRec *t)
{
    // The walk follows bound base pointers only, so it gives its answer for a type that
    // DezResolveType has already been through.
    for (uint32_t i = 0; t && i < 256; ++i) {
        // A built-in id is the keyword's number plus one, which leaves 0 free to mean no built-in
        // type.
        if (t->kind == DEZ_TYPE_BUILTIN) return t->builtinId == static_cast<int32_t>(DEZKW_NOTATION) + 1;
        // A union or a list ends the search: it is not itself a restriction of NOTATION, whatever
        // its members or items are.
        if (t->kind != DEZ_TYPE_SIMPLE || t->members || (t->flags & DEZ_TYF_LIST)) return false;
        if (t->facets & 0x10u) return false;   // an enumeration
        if (t->base == t) return false;
        t = t->base;
    }
    return false;
}

}  // namespace

uint32_t DezResolveType(DezCtx *sc, DezTypeRec *t)
{
    // A result of 0 for a type still being resolved does not mean that it is complete. A caller
    // inside the recursion may keep the pointer, but cannot count on the base or the content being
    // final.
    if (!t || (t->flags & DEZ_TYF_RESOLVED) || (t->flags & DEZ_TYF_RESOLVING)) return 0;
    if (DezTooDeep(sc, t->node)) return DEZERR_INTERNAL;
    // A type met again while it is being resolved (an element of its own
    // type in its content) is completed by the call further up.
    t->flags |= DEZ_TYF_RESOLVING;
    uint32_t rc = 0;
    if (t->base) {
        rc = DezResolveType(sc, t->base);
    } else if (t->baseName) {
        DezTypeRec *b = nullptr;
        rc = VxsvFindTypeByName(sc, t->baseName, t->node, &b);
        if (!rc && b == t) {
            // In a redefinition the base name is the type's own name and stands for the replaced
            // type. Any other type naming itself has no base.
            if ((t->flags & DEZ_TYF_REDEFINED) && t->replaced) b = t->replaced;
            else rc = DezErrNode(sc, t->node, DEZERR_NO_BASE);
        }
        // Checked while the link is still only a name. Once t->base closed a circle, loops that
        // follow base pointers, such as the one in x_facets, would not end.
        if (!rc && x_baseCycle(sc, t, b)) rc = DezErrNode(sc, t->node, DEZERR_NO_BASE);
        if (!rc) {
            t->base = b;
            rc = DezResolveType(sc, b);
            // An extension whose content is 4 takes the content of its base, and this is read
            // after the base was resolved because the base may itself have taken it from further
            // up.
            if (!rc && t->method == DEZ_DRV_EXTENSION && t->content == 4) t->content = b->content;
        }
    }
    if (!rc && t->base) x_append(t->base->doc, &t->base->derived, t);
    // A separate flag for the particles: a type that failed later on is not marked resolved and
    // may be entered again, but its content is not walked a second time.
    if (!rc && !(t->flags & DEZ_TYF_PARTS_WALKED)) {
        t->flags |= DEZ_TYF_PARTS_WALKED;
        rc = DezResolveParts(sc, t->particles);
    }
    if (!rc) rc = sc->isUtf16 ? DezResolveUMembers(sc, t) : DezResolveMembers(sc, t);
    if (!rc) DezResolveFacets(sc, t);
    for (void *e = !rc && t->attrUses ? t->attrUses->first : nullptr; e && !rc;) {
        // The next link is read first, because dropping the attribute use below removes the
        // current link from the list.
        void *next = static_cast<VezLink *>(e)->next;
        DezAttrRec *a = static_cast<DezAttrRec *>(VxpmListObject(e));
        rc = DezResolveAttr(sc, a);
        if (!rc && (a->flags & DEZ_AF_DROPPED)) VxpmListDeleteObject(t->attrUses, a);
        e = next;
    }
    for (void *e = !rc && t->attrGroupRefs ? t->attrGroupRefs->first : nullptr; e && !rc;
         e = static_cast<VezLink *>(e)->next)
        rc = x_attrGroupRef(sc, nullptr, static_cast<DezAtgrpRec *>(VxpmListObject(e)));
    // A complex type that names no base is a restriction of anyType. anyType itself is excepted,
    // or it would become its own base. The append to the derived list is repeated here because the
    // one above ran while t->base was still null.
    if (!rc && t->kind == DEZ_TYPE_COMPLEX && !t->baseName && !t->base && t != sc->anyTypeDef) {
        t->method = DEZ_DRV_RESTRICTION;
        t->base = sc->anyTypeDef;
        x_append(sc->anyTypeDef->doc, &sc->anyTypeDef->derived, t);
    }
    if (!rc && x_isKw(sc, t->name, DEZKW_ANON_COMPLEX)) {
        if (!sc->pendingTypes) sc->pendingTypes = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->pendingTypes, t);
    }
    // Cleared on failure as well. Left set, it would make a later call take the type for one in
    // progress and return 0.
    t->flags &= ~DEZ_TYF_RESOLVING;
    if (!rc) t->flags |= DEZ_TYF_RESOLVED;
    return rc;
}

uint32_t DezResolveAttr(DezCtx *sc, DezAttrRec *a)
{
    if (!a || (a->flags & DEZ_AF_RESOLVED)) return 0;
    if (DezTooDeep(sc, a->node)) return DEZERR_INTERNAL;
    uint32_t rc = 0;
    if (a->ref) {
        DezAttrRec *d = nullptr;
        if ((rc = DezFindAttrByName(sc, a->ref, a->node, &d))) return rc;
        // The lookup can succeed and still give no declaration. The use is then marked instead of
        // failing, and DezResolveType takes it out of the type's list.
        if (!d) {
            a->flags |= DEZ_AF_DROPPED;
            return 0;
        }
        a->refDecl = d;
        if (d != a && (rc = DezResolveAttr(sc, d))) return rc;
        // The flags of the declaration replace those of the use, without the global mark, since
        // the use is local. The declaration was resolved just before, so its type and name are
        // final when copied.
        a->flags = d->flags & ~DEZ_AF_GLOBAL;
        a->type = d->type;
        a->name = d->name;
        a->form = d->form;
        a->typeName = d->typeName;
        a->ns = d->ns;
    } else if (a->type) {
        if ((rc = DezResolveType(sc, a->type))) return rc;
    } else if (a->typeName) {
        DezTypeRec *t = nullptr;
        if ((rc = VxsvFindTypeByName(sc, a->typeName, a->node, &t))) return rc;
        if ((rc = DezResolveType(sc, t))) return rc;
        if (t->kind == DEZ_TYPE_COMPLEX) return DezErrNode(sc, a->node, DEZERR_ATTR_COMPLEX, a->name, a->typeName);
        a->type = t;
    } else {
        // An attribute with no type at all gets anySimpleType, so the value check below has a type
        // to work with.
        a->type = sc->anySimpleTypeDef;
    }
    if (x_bareNotation(a->type)) DezErrNode(sc, a->node, DEZERR_FORM, DezKw(sc, DEZKW_type), DezKw(sc, DEZKW_NOTATION));
    // The use's own value is the one checked, with fixed before default. The values of the
    // referenced declaration are not copied.
    DezValRec *v = a->fixed ? a->fixed : a->deflt;
    if (v) {
        if (!a->type) return DezErrMsg(sc, DEZERR_INTERNAL, "DezResolveAttr type");
        // Noted before DezResolveValue, which replaces v->text with a copy processed for white
        // space, so the note receives the text as it was written.
        DezNoteValue(sc, a, 1, v->text);
        DezTypeRec *top = nullptr;
        // The value is parsed against the built-in type at the top of the chain, but with the
        // white-space rule of the attribute's own type.
        if ((rc = DezBaseType(sc, a->type, -1, &top))) return rc;
        if ((rc = DezResolveValue(sc, a->node, top, a->type->whiteSpace, v))) return rc;
        const void *canonical = nullptr;
        VxsvToCanonical(sc, v, &canonical, 1);
        // If there is no canonical form, the processed text stays. XML Schema gives true as the
        // canonical form of the boolean 1, for instance.
        if (canonical) v->text = canonical;
    }
    a->flags |= DEZ_AF_RESOLVED;
    return 0;
}

uint32_t DezResolveAttrGroup(DezCtx *sc, DezAtgrpRec *g)
{
    if (!g || (g->flags & DEZ_AGF_RESOLVED)) return 0;
    if (DezTooDeep(sc, g->node)) return DEZERR_INTERNAL;
    uint32_t rc = 0;
    for (void *e = g->attrUses.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = DezResolveAttr(sc, static_cast<DezAttrRec *>(VxpmListObject(e)));
    for (void *e = g->attrGroupRefs.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = x_attrGroupRef(sc, g, static_cast<DezAtgrpRec *>(VxpmListObject(e)));
    if (rc) return rc;
    // Set only when all uses and references succeeded. A group met again on a circle is therefore
    // still unresolved and is entered again, which lets x_attrGroupRef find its marked reference.
    g->flags |= DEZ_AGF_RESOLVED;
    return 0;
}

uint32_t DezResolveElement(DezCtx *sc, DezElemRec *e)
{
    if (!e || (e->flags & DEZ_EF_RESOLVED)) return 0;
    if (DezTooDeep(sc, e->node)) return DEZERR_INTERNAL;
    uint32_t rc = 0;
    DezElemRec *head = nullptr;
    if (e->substGroup) {
        if ((rc = DezFindElemByName(sc, e->substGroup, e->node, &head))) return rc;
        // The walk mark is not cleared afterwards, so both tests are needed: a resolved head may
        // gain many members, while a marked and unresolved one lies on the current path. With A in
        // the group of B and B in that of A, resolving A marks B, then A, and meets B again
        // marked.
        if (!(head->flags & DEZ_EF_RESOLVED) && (head->flags & DEZ_EF_HEAD_WALK))
            return DezErrNode(sc, head->node, DEZERR_SUBST_CYCLE, e->name);
        head->flags |= DEZ_EF_HEAD_WALK;
        if ((rc = DezResolveElement(sc, head))) return rc;
    }
    if (e->type) {
        // resolved below
    } else if (e->typeName) {
        if ((rc = VxsvFindTypeByName(sc, e->typeName, e->node, &e->type))) return rc;
    } else if (e->ref) {
        if ((rc = DezFindElemByName(sc, e->ref, e->node, &e->refDecl))) return rc;
        // A reference takes only the name. Its type stays with refDecl, so code that compares
        // types has to go through that declaration, as x_dupParts does.
        e->name = e->refDecl->name;
    } else if (head) {
        // The head was resolved above, so its type is already bound, including one it inherited
        // from its own head. With neither type nor head, e->type stays null.
        e->type = head->type;
    }
    if (e->type) {
        DezTypeRec *t = e->type;
        if ((rc = DezResolveType(sc, t))) return rc;
        if (x_bareNotation(t)) DezErrNode(sc, e->node, DEZERR_FORM, DezKw(sc, DEZKW_type), DezKw(sc, DEZKW_NOTATION));
        if ((e->fixed || e->deflt) && t->kind == DEZ_TYPE_COMPLEX && t->content != 2 && t->content != 3)
            return DezErrNode(sc, e->node, DEZERR_VALUE_CONTENT, e->fixed ? e->fixed : e->deflt);
        if (head && head->type) {
            DezTypeRec *h = head->type;
            int ok = 0;
            if (t->kind == DEZ_TYPE_BUILTIN) {
                // A built-in type fits if it derives from the head's type or, when that is a
                // union, from one of the union's members.
                ok = VxsvTDPrimOK(h->builtinId, t->builtinId);
                for (void *m = !ok && h->members ? h->members->first : nullptr; m && !ok; m = static_cast<VezLink *>(m)->next)
                    ok = VxsvTDPrimOK(static_cast<DezTypeRec *>(VxpmListObject(m))->builtinId, t->builtinId);
            } else if (t->kind == DEZ_TYPE_SIMPLE) {
                ok = DezTDSimpleOK(sc, h, t, head->final);
            } else {
                ok = DezTDComplexOK(sc, h, t, head->final);
            }
            if (!ok) return DezErrNode(sc, e->node, DEZERR_SUBST_TYPE, e->name, head->name);
            // Reached only after the type check, so an element whose type does not fit is not
            // listed as a member of the group.
            x_append(head->doc ? head->doc : sc->work, &head->substMembers, e);
        }
    }
    // An element's value is noted but not parsed here, unlike an attribute's. References are left
    // out.
    if (!e->ref && (e->fixed || e->deflt)) DezNoteValue(sc, e, 0, e->fixed ? e->fixed : e->deflt);
    e->flags |= DEZ_EF_RESOLVED;
    return 0;
}

uint32_t DezResolve(DezCtx *sc, DezSchemaRec *s)
{
    // Only success sets this flag. After a failure the schema can be walked again, and records
    // already resolved return at once.
    if (s->flags & DEZ_SF_ASSESSED) return 0;
    uint32_t rc = 0;
    for (void *e = s->types.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = DezResolveType(sc, static_cast<DezTypeRec *>(VxpmListObject(e)));
    for (void *e = s->attributes.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = DezResolveAttr(sc, static_cast<DezAttrRec *>(VxpmListObject(e)));
    for (void *e = s->attrGroups.first; e && !rc; e = static_cast<VezLink *>(e)->next) {
        DezAtgrpRec *g = static_cast<DezAtgrpRec *>(VxpmListObject(e));
        g->flags &= ~DEZ_AGF_RESOLVING;
        rc = DezResolveAttrGroup(sc, g);
    }
    for (void *e = s->elements.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = DezResolveElement(sc, static_cast<DezElemRec *>(VxpmListObject(e)));
    for (void *e = s->groups.first; e && !rc; e = static_cast<VezLink *>(e)->next)
        rc = x_group(sc, static_cast<DezGrpRec *>(VxpmListObject(e)));
    // Several checks report an error and leave rc at 0 so that the walk goes on. This call lets
    // such errors still fail the schema.
    if (!rc) rc = DezErrCheck(sc);
    if (rc) {
        s->flags |= DEZ_SF_FAILED;
        return rc;
    }
    s->flags |= DEZ_SF_ASSESSED;
    return 0;
}

void DezResolveTypeAttrs(DezCtx *sc, DezTypeRec *t)
{
    VezHashTable *names = VezHashMake(sc->work->xctx, DezLoadMem(sc), LocalBuckets);
    if (!names) return;
    VxsvAttrWalk w{};
    w.sc = sc;
    w.names = names;
    // The callback gets the type's attributes one by one and keeps its state in w. Only the final
    // count is judged here, so a type gives one report however many ID attributes it has.
    VxsvProcAttrList(t, &VxsvDupLocalAttrs, &w);
    if (w.count > 1) DezErrNode(sc, t->node, DEZERR_ID_TWICE, t->name);
    VezHashFree(names, nullptr);
}

void DezResolveLocalAttr(DezCtx *sc, DezSchemaRec *s)
{
    for (void *e = s->types.first; e; e = static_cast<VezLink *>(e)->next)
        DezResolveTypeAttrs(sc, static_cast<DezTypeRec *>(VxpmListObject(e)));
}

void DezResolveLocalElem(DezCtx *sc, DezSchemaRec *s)
{
    for (void *e = s->types.first; e; e = static_cast<VezLink *>(e)->next) {
        // A new table for each type: elements of one name with different types conflict only
        // within the content of one type.
        VezHashTable *names = VezHashMake(sc->work->xctx, DezLoadMem(sc), LocalBuckets);
        if (!names) return;
        DezResolveDupParts(sc, static_cast<DezTypeRec *>(VxpmListObject(e))->particles, names);
        VezHashFree(names, nullptr);
    }
}

namespace {

enum : uint32_t { DupDepth = 256 };

const void *x_targetOf(const DezElemRec *e)
{
    return e->schema ? e->schema->targetNs : nullptr;
}

// One table serves the whole recursion, so an element deep in a nested model or behind a group
// reference is compared with those at the outer levels.
void x_dupParts(DezCtx *sc, VezList *particles, VezHashTable *names, uint32_t depth)
{
    // Group references may nest their definitions into each other; the
    // circular-group check reports that, this walk only stops.
    if (depth > DupDepth) return;
    for (void *e = particles ? particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *p = static_cast<DezCpRec *>(VxpmListObject(e));
        switch (p->kind) {
        case DEZ_CP_ELEMENT: {
            DezElemRec *el = static_cast<DezElemRec *>(p->held);
            if (!el->name) break;
            DezElemRec *seen = static_cast<DezElemRec *>(
                sc->isUtf16 ? VezHashFind2(names, static_cast<const uint16_t *>(el->name))
                        : VezHashFind(names, static_cast<const char *>(el->name)));
            // The first element of a name stays in the table, and later ones are compared with it.
            if (!seen) {
                if (sc->isUtf16) VezHashAdd2(names, static_cast<const uint16_t *>(el->name), el);
                else VezHashAdd(names, static_cast<const char *>(el->name), el);
                break;
            }
            const DezElemRec *a = seen->refDecl ? seen->refDecl : seen;
            const DezElemRec *b = el->refDecl ? el->refDecl : el;
            const void *ta = x_targetOf(a), *tb = x_targetOf(b);
            // A null and an empty target namespace both mean no namespace and count as equal.
            bool sameNs = (VxsuIsEmptyStr(sc, ta) && VxsuIsEmptyStr(sc, tb)) || DezStrEq(sc, ta, tb);
            // Types are compared as records, not by structure: two anonymous types with the same
            // content still differ, while two uses of one named type agree.
            if (a->type != b->type && sameNs) DezErrNode(sc, el->node, DEZERR_DUP_ELEM, el->name);
            break;
        }
        case DEZ_CP_SEQUENCE: case DEZ_CP_CHOICE: case DEZ_CP_ALL:
            if (p->held) x_dupParts(sc, static_cast<DezAllRec *>(p->held)->particles, names, depth + 1);
            break;
        case DEZ_CP_ANY: break;
        case DEZ_CP_GROUP: {
            const DezGrpRec *g = static_cast<const DezGrpRec *>(p->held);
            // The same bounded steps as in DezGroupModel, but ending at the group record, because
            // its particle list is what the recursion takes.
            for (uint32_t steps = 0; g && g->refDef && steps < 64; ++steps) g = g->refDef;
            if (g) x_dupParts(sc, g->particles, names, depth + 1);
            break;
        }
        default: DezErrMsg(sc, DEZERR_INTERNAL, "DezResolveParts type"); break;
        }
    }
}

}  // namespace

void DezResolveDupParts(DezCtx *sc, VezList *particles, VezHashTable *names)
{
    x_dupParts(sc, particles, names, 0);
}
