// The built-in schemas every schema context starts with (the XML Schema
// namespace with its built-in types and the declarations of the schema
// elements, the no-namespace schema, the XML namespace with xml:lang,
// xml:space and xml:base), the clean that throws load state away, the
// circular model-group check, and the assessment that runs after every
// load: the entry of loaded documents into their targets, resolution and
// the checks.
#include <cstring>
#include <initializer_list>

#include "vekschemaint.h"

namespace {

// DezClean drops targets from the tail of the target list until BuiltinTargets are left. The count
// therefore has to match the built-in schemas (schema, no-namespace and XML namespace), and their
// targets have to be at the head of the list.
enum : uint32_t { ElementBuckets = 59, BuiltinTargets = 3 };

// One row pairs the keyword index that yields the element's name through DezKw with the kind code
// stored in its declaration.
struct SchemaElem { uint32_t kw; uint32_t kind; };
// DezBuiltInSchemas turns each row into a global element declaration found by name through a hash
// table, so the order of rows carries no meaning. The assertion after the table catches a row
// dropped or added by accident.
const SchemaElem kSchemaElems[] = {
    {DEZKW_all, DEZK_ALL}, {DEZKW_annotation, DEZK_ANNOTATION}, {DEZKW_any, DEZK_ANY},
    {DEZKW_anyAttribute, DEZK_ANYATTRIBUTE}, {DEZKW_appinfo, DEZK_APPINFO}, {DEZKW_attribute, DEZK_ATTRIBUTE},
    {DEZKW_attributeGroup, DEZK_ATTRIBUTEGROUP}, {DEZKW_choice, DEZK_CHOICE},
    {DEZKW_complexContent, DEZK_COMPLEXCONTENT}, {DEZKW_complexType, DEZK_COMPLEXTYPE},
    {DEZKW_documentation, DEZK_DOCUMENTATION}, {DEZKW_element, DEZK_ELEMENT},
    {DEZKW_enumeration, DEZK_ENUMERATION}, {DEZKW_extension, DEZK_EXTENSION}, {DEZKW_field, DEZK_FIELD},
    {DEZKW_fractionDigits, DEZK_FRACTIONDIGITS}, {DEZKW_group, DEZK_GROUP}, {DEZKW_import, DEZK_IMPORT},
    {DEZKW_include, DEZK_INCLUDE}, {DEZKW_key, DEZK_KEY}, {DEZKW_keyref, DEZK_KEYREF}, {DEZKW_length, DEZK_LENGTH},
    {DEZKW_list, DEZK_LIST}, {DEZKW_maxExclusive, DEZK_MAXEXCLUSIVE}, {DEZKW_maxInclusive, DEZK_MAXINCLUSIVE},
    {DEZKW_maxLength, DEZK_MAXLENGTH}, {DEZKW_minExclusive, DEZK_MINEXCLUSIVE},
    {DEZKW_minInclusive, DEZK_MININCLUSIVE}, {DEZKW_minLength, DEZK_MINLENGTH}, {DEZKW_notation, DEZK_NOTATION},
    {DEZKW_pattern, DEZK_PATTERN}, {DEZKW_redefine, DEZK_REDEFINE}, {DEZKW_restriction, DEZK_RESTRICTION},
    {DEZKW_schema, DEZK_SCHEMA}, {DEZKW_selector, DEZK_SELECTOR}, {DEZKW_sequence, DEZK_SEQUENCE},
    {DEZKW_simpleContent, DEZK_SIMPLECONTENT}, {DEZKW_simpleType, DEZK_SIMPLETYPE},
    {DEZKW_totalDigits, DEZK_TOTALDIGITS}, {DEZKW_union, DEZK_UNION}, {DEZKW_unique, DEZK_UNIQUE},
    {DEZKW_whiteSpace, DEZK_WHITESPACE}};
static_assert(sizeof kSchemaElems / sizeof kSchemaElems[0] == 42, "42 schema elements");

// Makes a type record and its enumeration list in the memory of the schema's own document. The
// record is not linked anywhere here: VxsvBuiltInTypes appends its types to the schema's list,
// while the type of xml:space is reached only through its attribute.
DezTypeRec *x_newType(DezCtx *sc, DezSchemaRec *s, int32_t kind, const void *name)
{
    DezTypeRec *t = static_cast<DezTypeRec *>(VezMemAlloc(s->doc->mem, DEZ_MT(TYPE), 1, 1));
    t->doc = s->doc;
    t->kind = kind;
    t->name = name;
    DezListInit(&t->enums, s->doc->mem);
    (void)sc;
    return t;
}

// Finds a built-in type by keyword index; ids are the index plus one, so keyword 0 has id 1. The
// kind must be tested too, because the complex anyType carries the same id as anySimpleType. Gives
// null when the schema namespace is not built yet or nothing matches.
DezTypeRec *x_builtin(DezCtx *sc, uint32_t kw)
{
    DezSchemaRec *xs = sc->xsSchema;
    for (void *e = xs ? xs->types.first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (t->kind == DEZ_TYPE_BUILTIN && t->builtinId == static_cast<int32_t>(kw) + 1) return t;
    }
    return nullptr;
}

// The built-in schemas are put together in code, not parsed, yet their records need a document
// context to own the memory. A failed creation leaves null in *out and returns DEZERR_INTERNAL.
uint32_t x_newDoc(DezCtx *sc, VezCtx **out)
{
    *out = VezCreateCtx(sc->work->xctx, 0);
    return *out ? 0u : static_cast<uint32_t>(DEZERR_INTERNAL);
}

// The name arrives as a plain literal and is encoded into the document's memory, and the namespace
// is the schema's target, so lookups see a qualified global attribute. A null type is stored as it
// comes, which is why the callers need the built-in types in place first.
DezAttrRec *x_xmlAttr(DezCtx *sc, DezSchemaRec *s, const char *name, DezTypeRec *type)
{
    DezAttrRec *a = static_cast<DezAttrRec *>(VezMemAlloc(s->doc->mem, DEZ_MT(ATTR), 1, 1));
    a->flags = DEZ_AF_GLOBAL;
    a->name = XmlEncodeString(sc->work->xctx, s->doc->mem, name);
    a->ns = s->targetNs;
    a->type = type;
    a->scope = 1;
    VxpmListAppendObject(&s->attributes, a);
    return a;
}

// Expects a value already mapped by DezAscii, not a raw unit of the text.
bool x_letters(uint32_t a) { return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'); }

}  // namespace

// Relies on the first DEZ_BUILTIN_COUNT keywords being the names of the built-in types in id
// order. The records are made in one pass and the list types linked in a second, so a list type
// can refer to an item type whatever their order. It also leaves anySimpleTypeDef and anyTypeDef
// set, which DezSchema and the element declarations use.
uint32_t VxsvBuiltInTypes(DezCtx *sc, DezSchemaRec *xs)
{
    VezMemCtx *m = xs->doc->mem;
    sc->builtInTypes = static_cast<DezTypeRec **>(VezMemAlloc(m, VEZ_MT(ARRAY), DEZ_BUILTIN_COUNT * sizeof(void *), 1));
    DezTypeRec *made[DEZ_BUILTIN_COUNT];
    for (uint32_t i = 0; i < DEZ_BUILTIN_COUNT; ++i) {
        DezTypeRec *t = x_newType(sc, xs, DEZ_TYPE_BUILTIN, DezKw(sc, i));
        // Ids start at 1 so that 0 can mean no built-in type: x_top returns 0 when it finds none,
        // and DezValidatorOf gives no validator for it.
        t->builtinId = static_cast<int32_t>(i) + 1;
        // The records are complete as built, so they start out marked as resolved and checked.
        t->flags = DEZ_TYF_RESOLVED | DEZ_TYF_CHECKED;
        t->flags2 = 0x01;
        t->content = i == DEZKW_anySimpleType ? 0 : 2;
        // The three codes follow XML Schema's whiteSpace facet: 0 preserves, 1 replaces, 2
        // collapses. Only string, normalizedString and anySimpleType differ from collapse.
        t->whiteSpace = i == DEZKW_anySimpleType || i == DEZKW_string ? 0u : i == DEZKW_normalizedString ? 1u : 2u;
        if (i == DEZKW_IDREF || i == DEZKW_IDREFS) t->flags |= DEZ_TYF_IDREF;
        sc->builtInTypes[i] = t;
        made[i] = t;
        VxpmListAppendObject(&xs->types, t);
    }
    // The three list types of the namespace and their item types.
    const uint32_t lists[][2] = {{DEZKW_ENTITIES, DEZKW_ENTITY}, {DEZKW_IDREFS, DEZKW_IDREF},
                                 {DEZKW_NMTOKENS, DEZKW_NMTOKEN}};
    // For these three the base field holds the item type, not a type they restrict: IDREFS points
    // at IDREF. Code that climbs base links has to stop at a built-in record before following
    // base, as x_top does, or a list would be taken for its item.
    for (const auto &l : lists) {
        made[l[0]]->flags |= DEZ_TYF_LIST;
        made[l[0]]->base = made[l[1]];
    }
    sc->anySimpleTypeDef = made[DEZKW_anySimpleType];

    // The content of anyType is built by hand as a chain: the particle list holds a sequence
    // particle, its DezAllRec holds a wildcard particle, and that holds the wildcard record. Both
    // particle kinds must match the type of the record they hold, since readers cast held by kind,
    // as DezCRParts does.
    DezTypeRec *any = x_newType(sc, xs, DEZ_TYPE_COMPLEX, DezKw(sc, DEZKW_anyType));
    // Shares its id with anySimpleType; the kind DEZ_TYPE_COMPLEX is what tells the two records
    // apart in x_builtin.
    any->builtinId = DEZKW_anySimpleType + 1;
    any->content = 3;
    any->flags = DEZ_TYF_RESOLVED | DEZ_TYF_CHECKED;
    DezAnyRec *w = static_cast<DezAnyRec *>(VezMemAlloc(m, DEZ_MT(ANY), 1, 1));
    // From zero to unbounded, so the sequence, which itself occurs once, accepts empty content as
    // well as a run of elements of whatever length.
    w->minOccurs = 0;
    w->maxOccurs = DEZ_UNBOUNDED;
    w->process = 1;
    w->flags = DEZ_ANY_ALL;
    w->nsText = DezKw(sc, DEZKW_NS_ANY);
    w->targetNs = xs->targetNs;
    w->doc = xs->doc;
    DezAllRec *seq = static_cast<DezAllRec *>(VezMemAlloc(m, DEZ_MT(ALL), 1, 1));
    seq->minOccurs = seq->maxOccurs = 1;
    seq->doc = xs->doc;
    seq->particles = VxpmListMake(m);
    DezCpRec *wp = static_cast<DezCpRec *>(VezMemAlloc(m, DEZ_MT(CP), 1, 1));
    wp->kind = DEZ_CP_ANY;
    wp->held = w;
    VxpmListAppendObject(seq->particles, wp);
    DezCpRec *sp = static_cast<DezCpRec *>(VezMemAlloc(m, DEZ_MT(CP), 1, 1));
    sp->kind = DEZ_CP_SEQUENCE;
    sp->held = seq;
    any->particles = VxpmListMake(m);
    VxpmListAppendObject(any->particles, sp);
    VxpmListAppendObject(&xs->types, any);
    sc->anyTypeDef = any;
    return 0;
}

// Builds the schema for the XML Schema namespace on the first call and returns the same record
// afterwards; out may be null. The types must exist before the attribute wildcard, because the
// wildcard hangs on the anyTypeDef that VxsvBuiltInTypes creates.
uint32_t DezSchema(DezCtx *sc, DezSchemaRec **out)
{
    if (sc->xsSchema) {
        if (out) *out = sc->xsSchema;
        return 0;
    }
    VezCtx *doc = nullptr;
    uint32_t rc = x_newDoc(sc, &doc);
    if (rc) return rc;
    DezSchemaRec *s = nullptr;
    DezNew(sc, doc, DezKw(sc, DEZKW_NS_XS), &s);
    s->location = DezKw(sc, DEZKW_NS_XS);
    s->flags |= DEZ_SF_XS;
    VxsvBuiltInTypes(sc, s);
    // A second wildcard, separate from the one for child elements: this one governs the attributes
    // of anyType and occurs exactly once, where the other repeats without bound.
    DezAnyRec *w = static_cast<DezAnyRec *>(VezMemAlloc(doc->mem, DEZ_MT(ANY), 1, 1));
    w->minOccurs = w->maxOccurs = 1;
    w->process = 1;
    w->flags = DEZ_ANY_ALL;
    w->nsText = DezKw(sc, DEZKW_NS_ANY);
    w->doc = doc;
    sc->anyTypeDef->attrWildcard = w;
    sc->xsSchema = s;
    // With ASSESSED set here and ENTERED set below, VxsvAssessSchema passes over this schema both
    // when it enters documents into their targets and when it resolves references.
    s->flags |= DEZ_SF_ASSESSED;
    if (!sc->activeSchemas) sc->activeSchemas = VxpmListMake(sc->work->mem);
    VxpmListAppendObject(sc->activeSchemas, s);
    // Unlike the other two built-in schemas, this one asks for its target back, to mark it as the
    // target of the XML Schema namespace.
    DezTargetRec *t = nullptr;
    rc = DezHashTables(s, &t);
    if (rc) return rc;
    t->flags |= DEZ_TF_XS;
    s->flags |= DEZ_SF_ENTERED;
    if (out) *out = s;
    return 0;
}

// Creates the schema for names without a namespace once, with the context's empty string as both
// namespace and location. It holds no components of its own at this point and is marked assessed
// straight away.
uint32_t DezNoNspSchema(DezCtx *sc, DezSchemaRec **out)
{
    if (!sc->noNsSchema) {
        VezCtx *doc = nullptr;
        uint32_t rc = x_newDoc(sc, &doc);
        if (rc) return rc;
        DezSchemaRec *s = nullptr;
        DezNew(sc, doc, sc->emptyString, &s);
        s->location = sc->emptyString;
        s->flags |= DEZ_SF_ASSESSED;
        sc->noNsSchema = s;
        rc = DezHashTables(s, nullptr);
        if (rc) return rc;
        s->flags |= DEZ_SF_ENTERED;
    }
    if (out) *out = sc->noNsSchema;
    return 0;
}

// Must run after DezSchema: the types of xml:lang, xml:base and xml:space are looked up among the
// built-in types, and x_builtin would find none before that.
uint32_t DezXmlNspSchema(DezCtx *sc, DezSchemaRec **out)
{
    if (!sc->xmlSchema) {
        VezCtx *doc = nullptr;
        uint32_t rc = x_newDoc(sc, &doc);
        if (rc) return rc;
        DezSchemaRec *s = nullptr;
        DezNew(sc, doc, DezKw(sc, DEZKW_NS_XML), &s);
        s->location = DezKw(sc, DEZKW_NS_XML);
        s->flags |= DEZ_SF_ASSESSED;
        x_xmlAttr(sc, s, "lang", x_builtin(sc, DEZKW_language));
        x_xmlAttr(sc, s, "base", x_builtin(sc, DEZKW_anyURI));
        // xml:space: an NCName that is "default" or "preserve".
        DezTypeRec *space = x_newType(sc, s, DEZ_TYPE_SIMPLE, DezKw(sc, DEZKW_ANON_SIMPLE));
        space->content = 2;
        space->method = 1;
        space->base = x_builtin(sc, DEZKW_NCName);
        space->baseName = space->base ? space->base->name : nullptr;
        space->facets = 1u << (DEZK_ENUMERATION - DEZK_FACET_FIRST);
        space->maxLength = DEZ_UNBOUNDED;
        for (const char *word : {"default", "preserve"}) {
            DezEnumRec *e = static_cast<DezEnumRec *>(VezMemAlloc(doc->mem, DEZ_MT(ENUM), 1, 1));
            // The words go through the encoder because enumerated values are compared with
            // instance text in the context's encoding.
            e->value.text = XmlEncodeString(sc->work->xctx, doc->mem, word);
            VxpmListAppendObject(&space->enums, e);
        }
        x_xmlAttr(sc, s, "space", space);
        sc->xmlSchema = s;
        rc = DezHashTables(s, nullptr);
        if (rc) return rc;
        s->flags |= DEZ_SF_ENTERED;
    }
    if (out) *out = sc->xmlSchema;
    return 0;
}

// Sets up a context, fresh or just emptied by DezClean, in a fixed order: the schema namespace
// first, since the element declarations need its anyType and the XML namespace its simple types. A
// failure is returned at once and leaves the later parts unbuilt.
uint32_t DezBuiltInSchemas(DezCtx *sc)
{
    VezMemCtx *pool = DezBuiltinMem(sc);
    sc->rootCandidate = static_cast<DezIcsRec *>(VezMemAlloc(pool, DEZ_MT(ICS), 1, 1));
    sc->rootCandidate->local = sc->rootCandidate->ns = sc->emptyString;
    DezSchemaRec *xs = nullptr;
    uint32_t rc = DezSchema(sc, &xs);
    if (rc) return rc;
    VezMemCtx *m = xs->doc->mem;
    // Replaces a table left by an earlier call. DezClean sets the pointer to null before it calls
    // here, so after a full discard there is nothing to free.
    if (sc->schemaElems) VezHashFree(sc->schemaElems, nullptr);
    sc->schemaElems = VezHashMake(sc->work->xctx, m, ElementBuckets);
    for (const SchemaElem &row : kSchemaElems) {
        DezElemRec *e = static_cast<DezElemRec *>(VezMemAlloc(m, DEZ_MT(ELEM), 1, 1));
        e->doc = sc->work;
        e->name = DezKw(sc, row.kw);
        e->kindCode = row.kind;
        e->minOccurs = e->maxOccurs = 1;
        // Each schema element is declared with anyType, so these declarations alone put no limit
        // on content; the kind code is what tells one element from another.
        e->type = sc->anyTypeDef;
        e->flags = DEZ_EF_GLOBAL;
        e->schema = xs;
        // The key has to be added with the call for the context's encoding, or names of 16-bit
        // units would be read as bytes.
        if (sc->isUtf16) VezHashAdd2(sc->schemaElems, static_cast<const uint16_t *>(e->name), e);
        else VezHashAdd(sc->schemaElems, static_cast<const char *>(e->name), e);
    }
    if ((rc = DezNoNspSchema(sc, nullptr))) return rc;
    if ((rc = DezXmlNspSchema(sc, nullptr))) return rc;
    DezResetIdentConst(sc);
    // Clearing ASSESS_FAILED matters to DezClean, which throws everything away, whatever its
    // caller asked to keep, for as long as that flag is set.
    sc->flags &= ~(DEZ_CF_XS_TARGET | DEZ_CF_ASSESS_FAILED);
    return 0;
}

// Frees the objects but not the links, so the walk can go on after each free. The list is left
// full of dead pointers and must be dropped by the caller; the objects must come from m. A null
// list is accepted.
void DezFreeAllListObjs(VezMemCtx *m, VezList *list)
{
    for (void *e = list ? list->first : nullptr; e; e = static_cast<VezLink *>(e)->next) VezMemFree(m, VxpmListObject(e));
}

// Ends the documents that VxsvAssessSchema moved aside. The working and the caller's contexts may
// stand as a schema's document as well, and they are not this list's to end.
void DezFreeFailedSchemas(DezCtx *sc)
{
    for (void *e = sc->failedSchemas ? sc->failedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        if (s->doc && s->doc != sc->work && s->doc != sc->caller) VezTerminate(s->doc);
    }
    if (sc->failedSchemas) VxpmListFree(nullptr, sc->failedSchemas, nullptr);
    sc->failedSchemas = nullptr;
}

// Works at three depths: a kept product context renews only the load memory, keep alone also drops
// the targets beyond the built-in ones, and without keep everything goes and the built-in schemas
// are made anew. A failed assessment forces the last. The result is that of the error check at the
// start, not of the cleaning.
uint32_t DezClean(DezCtx *sc, int keep)
{
    if (sc->flags & DEZ_CF_ASSESS_FAILED) keep = 0;
    // Reports come first, before the documents and pools below are released.
    uint32_t rc = DezErrCheckAndPrint(sc);
    // The product's built-in schemas stay active and entered in their
    // targets for the next document: nothing else is ever loaded there.
    if (keep && (sc->flags & DEZ_CF_PRODUCT)) {
        VezMemTerm(sc->loadMem);
        sc->loadMem = nullptr;
        DezLoadMem(sc);
        // These lists hold work of the load that has just ended; a pointer left over would send
        // the next assessment into released memory.
        sc->pendingTypes = nullptr;
        sc->pendingGroups = nullptr;
        sc->pendingValues = nullptr;
        if (!sc->evValidator) sc->errCount = 0;
        return rc;
    }
    if (sc->activeSchemas) VxpmListFree(nullptr, sc->activeSchemas, nullptr);
    sc->activeSchemas = nullptr;
    if (keep) {
        sc->activeSchemas = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->activeSchemas, sc->xsSchema);
        VxpmListAppendObject(sc->activeSchemas, sc->noNsSchema);
    }
    // Targets are taken from the tail: with five targets and keep, the last two go and three stay;
    // without keep all go. Each is unlinked before its document is ended, so the list does not
    // refer to it any more.
    uint32_t left = keep ? static_cast<uint32_t>(BuiltinTargets) : 0u;
    while (sc->targets && VxpmListCount(sc->targets) > left) {
        DezTargetRec *t = static_cast<DezTargetRec *>(VxpmListObject(sc->targets->last));
        VxpmListDeleteObject(sc->targets, t);
        VezTerminate(t->doc);
    }
    if (sc->targets && VxpmListCount(sc->targets) == 0) {
        VxpmListFree(nullptr, sc->targets, nullptr);
        sc->targets = nullptr;
    }
    if (!keep) {
        for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
            if (s->doc && s->doc != sc->work && s->doc != sc->caller) VezTerminate(s->doc);
        }
        if (sc->loadedSchemas) VxpmListFree(nullptr, sc->loadedSchemas, nullptr);
        sc->loadedSchemas = nullptr;
        DezFreeFailedSchemas(sc);
    } else {
        // Loaded schemas stay loaded but lose their place in the targets. ASSESSED and CHECKED are
        // left as they are, so a schema that has both and becomes active again is entered anew
        // without being resolved or checked a second time.
        for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
            s->flags &= ~DEZ_SF_MARKED;
            // The targets of loaded documents are gone with their tables.
            if (s != sc->xsSchema && s != sc->noNsSchema && s != sc->xmlSchema) s->flags &= ~DEZ_SF_ENTERED;
        }
    }
    VezMemTerm(sc->loadMem);
    sc->loadMem = nullptr;
    DezLoadMem(sc);
    sc->pendingTypes = nullptr;
    sc->pendingGroups = nullptr;
    sc->pendingValues = nullptr;
    // With an event validator attached the count is left standing.
    if (!sc->evValidator) sc->errCount = 0;
    if (keep) return rc;
    VezMemTerm(sc->schemaPool);
    sc->schemaPool = nullptr;
    // The pointers must be null before DezBuiltInSchemas runs: its three builders return early
    // when theirs is set, and would hand out records whose memory is gone.
    sc->xsSchema = sc->noNsSchema = sc->xmlSchema = sc->curSchema = nullptr;
    sc->schemaElems = nullptr;
    sc->anyTypeDef = sc->anySimpleTypeDef = nullptr;
    VxscFreeAll(sc);
    DezBuiltInSchemas(sc);
    return rc;
}

// Walks depth first, with visiting holding the groups on the current path only. When A refers to B
// and B back to A, A is found on the path and reported. A group used twice side by side is no
// circle, because it has left the path before the second visit.
void DezCRGroup(DezCtx *sc, DezGrpRec *group, VezList *visiting)
{
    if (!visiting || !group || DezTooDeep(sc, group->node)) return;
    for (void *e = visiting->first; e; e = static_cast<VezLink *>(e)->next)
        if (VxpmListObject(e) == group) {
            DezErrNode(sc, group->node, DEZERR_CIRCLE);
            return;
        }
    VxpmListAppendObject(visiting, group);
    DezCRParts(sc, group->particles, visiting);
    VxpmListDeleteObject(visiting, group);
}

// The other half of the recursion: steps through nested model groups and hands group references to
// DezCRGroup. References that were not resolved are skipped, and element particles are not
// followed, so a group used again inside a child element's type does not count as a circle.
void DezCRParts(DezCtx *sc, VezList *particles, VezList *visiting)
{
    if (DezTooDeep(sc, nullptr)) return;
    for (void *e = particles ? particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezCpRec *p = static_cast<DezCpRec *>(VxpmListObject(e));
        // Relies on the codes from DEZ_CP_SEQUENCE to DEZ_CP_ALL being adjacent and on all of them
        // holding a DezAllRec.
        if (p->kind >= DEZ_CP_SEQUENCE && p->kind <= DEZ_CP_ALL)
            DezCRParts(sc, static_cast<DezAllRec *>(p->held)->particles, visiting);
        else if (p->kind == DEZ_CP_GROUP && static_cast<DezGrpRec *>(p->held)->refDef)
            DezCRGroup(sc, static_cast<DezGrpRec *>(p->held)->refDef, visiting);
    }
}

// The assessment of the loaded schemas: the documents' global components
// in the tables of their targets (documents with a redefine last, so that
// their definitions replace the ones they redefine), the resolution of
// every reference, the circular-group check over the groups references
// lead to (before any walk follows them), the derivation checks from the
// built-in types down, and the consistency checks of each document's
// types and of the anonymous complex types.
uint32_t VxsvAssessSchema(DezCtx *sc)
{
    // Later checks look only at errors raised after this mark. The first nonzero result is kept in
    // first, and each following stage runs only while it is zero, since resolution and the checks
    // build on what came before.
    uint32_t mark = sc->errCount;
    uint32_t first = 0;
    DezSchemaRec *saved = sc->curSchema;
    // A schema that failed is never found as loaded again; its document
    // stays until the schemas are discarded.
    for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e;) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        // The next link is read before the schema is taken out, because the removal takes its link
        // out of the list.
        e = static_cast<VezLink *>(e)->next;
        if (!(s->flags & DEZ_SF_FAILED)) continue;
        VxpmListDeleteObject(sc->loadedSchemas, s);
        if (!sc->failedSchemas) sc->failedSchemas = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->failedSchemas, s);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (void *e = sc->activeSchemas ? sc->activeSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
            // Pass 0 takes the documents without a redefine, pass 1 those with one; a document
            // entered in an earlier load is left alone in both.
            if ((s->flags & DEZ_SF_ENTERED) || ((s->flags & DEZ_SF_REDEFINE) != 0) != (pass == 1)) continue;
            sc->curSchema = s;
            // Set before the tables are filled, so a document is not entered twice even if this
            // fails. The loop goes on after a failure to reach the remaining documents, while the
            // first error code is the one returned.
            s->flags |= DEZ_SF_ENTERED;
            uint32_t rc = DezHashTables(s, nullptr);
            if (rc) s->flags |= DEZ_SF_FAILED;
            if (rc && !first) first = rc;
        }
    if (!first) {
        bool failed = false;
        for (void *e = sc->activeSchemas ? sc->activeSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
            if (!(s->flags & DEZ_SF_ASSESSED) && !(s->flags & DEZ_SF_FAILED)) {
                sc->curSchema = s;
                DezResolve(sc, s);
            }
            if (s->flags & DEZ_SF_FAILED) failed = true;
        }
        if (failed) first = DezErrCheck(sc);
    }
    if (!first) {
        // One path list serves all the pending groups: each walk removes what it added, so the
        // list is empty again before the next group starts.
        VezList *visiting = VxpmListMake(DezLoadMem(sc));
        for (void *e = sc->pendingGroups ? sc->pendingGroups->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
            DezCRGroup(sc, static_cast<DezGrpRec *>(VxpmListObject(e)), visiting);
        VxpmListFree(nullptr, visiting, nullptr);
        if (sc->pendingGroups) VxpmListFree(nullptr, sc->pendingGroups, nullptr);
        sc->pendingGroups = nullptr;
        first = DezErrCheckNew(sc, mark);
    }
    if (!first) {
        for (void *e = sc->xsSchema ? sc->xsSchema->types.first : nullptr; e; e = static_cast<VezLink *>(e)->next)
            DezResolveTypeDerivation(sc, static_cast<DezTypeRec *>(VxpmListObject(e)));
        for (void *e = sc->activeSchemas ? sc->activeSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
            // A schema that stays active over several loads is checked once.
            if (s->flags & DEZ_SF_CHECKED) continue;
            sc->curSchema = s;
            DezResolveLocalAttr(sc, s);
            DezResolveLocalElem(sc, s);
            s->flags |= DEZ_SF_CHECKED;
        }
        for (void *e = sc->pendingTypes ? sc->pendingTypes->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
            // A new table for each type, since names may only clash within one type's content.
            // Without a table the check of duplicates is passed over, but the attributes are still
            // resolved.
            VezHashTable *names = VezHashMake(sc->work->xctx, DezLoadMem(sc), 13);
            if (names) {
                DezResolveDupParts(sc, t->particles, names);
                VezHashFree(names, nullptr);
            }
            DezResolveTypeAttrs(sc, t);
        }
        if (sc->pendingTypes) VxpmListFree(nullptr, sc->pendingTypes, nullptr);
        sc->pendingTypes = nullptr;
        DezCheckValues(sc);
        first = DezErrCheckNew(sc, mark);
    }
    // Reached on all paths, failed or not, so the caller gets back the current schema it had.
    sc->curSchema = saved;
    return first;
}

// Accepts subtags joined by hyphens. The loop runs one step past the end and treats that as a
// hyphen, so the last subtag is tested like the others: "en-US" closes runs of 2 and 2, while
// "en-" closes an empty run and fails, as does an empty value. Null gives 0.
int VxsvIsLanguage(DezCtx *sc, const void *value)
{
    if (!value) return 0;
    size_t n = DezStrLen(sc, value);
    size_t run = 0;
    bool first = true;
    // After a primary subtag of i or x the subtags have no length limit.
    uint32_t a0 = n ? DezAscii(sc, sc->isUtf16 ? static_cast<const uint16_t *>(value)[0] : static_cast<const uint8_t *>(value)[0]) : 0;
    uint32_t a1 = n > 1 ? DezAscii(sc, sc->isUtf16 ? static_cast<const uint16_t *>(value)[1] : static_cast<const uint8_t *>(value)[1]) : 0;
    // Thus "i-abcdefghij" passes with a second subtag of 10 letters, while "en-abcdefghij" fails
    // on the limit of 8.
    bool open = (a0 == 'i' || a0 == 'I' || a0 == 'x' || a0 == 'X') && a1 == '-';
    for (size_t i = 0; i <= n; ++i) {
        uint32_t u = i < n ? (sc->isUtf16 ? static_cast<const uint16_t *>(value)[i] : static_cast<const uint8_t *>(value)[i]) : 0;
        uint32_t a = i < n ? DezAscii(sc, u) : '-';
        if (a == '-') {
            if (run == 0 || (run > 8 && (first || !open))) return 0;
            run = 0;
            first = false;
            continue;
        }
        // Digits are allowed from the second subtag on: "de-1996" passes and "1a" does not.
        if (!x_letters(a) && (first || !DezDigit(a))) return 0;
        ++run;
    }
    return 1;
}
