// XML Schema calls of the server's XML utilities.
// INCOMPLETE: the full validator replaces this stand-in.  The built-in
// schemas are loaded through the schema loader (only the built-in
// "internal:///" documents are answered) and their records compiled into
// the small grammar the stand-in validator checks with: global and local
// element declarations, sequence/choice/all with occurrence bounds,
// attributes with use/default/fixed, simple content, simple types
// restricted by enumeration, inclusive bounds, length bounds and POSIX
// extended patterns, lists.  Every other schema construct is refused.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dezint.h"

namespace {

// The order matters for lookups: the documents fill the schema slots in this order, and
// DezFindGlobalElement returns the first match.
const char *const kSchemaFiles[] = {"marlpost.xsd", "mqstatsrepos.xsd"};
const char kInternal[] = "internal:///";
enum : size_t { ArenaBlock = 16384 };
enum : uint32_t {
    DezErrInternal = 11, DezErrNotSchema = 2, DezErrAttrNotAllowed = 3, DezErrLoad = 15, DezErrNoType = 20,
    DezErrNoElement = 21, DezErrDupAttr = 106, DezErrFacetBase = 111, DezErrFacetValue = 113,
    DezErrTwoModels = 163, DezErrCircle = 169, DezErrUnsupported = 400, DezErrListOfList = 229
};

// One built-in simple type as DezStandInLoad copies it into the context. The bounds lo and hi are
// inclusive and count only where hasRange is 1.
struct BuiltinRow {
    const char *name;
    uint8_t     kind;
    uint8_t     hasRange;
    long double lo, hi;
};

// Names stand here without a prefix; DezStandInLoad puts "xs:" in front. The types without an
// upper limit carry 1e4000L as hi, so that a row with only a lower limit can still use the one
// hasRange flag.
const BuiltinRow kBuiltins[] = {
    {"string", DEZB_STRING, 0, 0, 0},
    {"normalizedString", DEZB_NORMSTRING, 0, 0, 0},
    {"token", DEZB_TOKEN, 0, 0, 0},
    {"boolean", DEZB_BOOLEAN, 0, 0, 0},
    {"integer", DEZB_INTEGER, 0, 0, 0},
    {"int", DEZB_INTEGER, 1, -2147483648.0L, 2147483647.0L},
    {"long", DEZB_INTEGER, 1, -9223372036854775808.0L, 9223372036854775807.0L},
    {"short", DEZB_INTEGER, 1, -32768.0L, 32767.0L},
    {"unsignedInt", DEZB_INTEGER, 1, 0.0L, 4294967295.0L},
    {"unsignedShort", DEZB_INTEGER, 1, 0.0L, 65535.0L},
    {"unsignedLong", DEZB_INTEGER, 1, 0.0L, 18446744073709551615.0L},
    {"nonNegativeInteger", DEZB_INTEGER, 1, 0.0L, 1e4000L},
    {"positiveInteger", DEZB_INTEGER, 1, 1.0L, 1e4000L},
    {"decimal", DEZB_DECIMAL, 0, 0, 0},
    {"NMTOKEN", DEZB_NMTOKEN, 0, 0, 0},
    {"NMTOKENS", DEZB_NMTOKENS, 0, 0, 0},
    {"anyURI", DEZB_ANYURI, 0, 0, 0},
    {"Name", DEZB_NAME, 0, 0, 0},
    {"NCName", DEZB_NCNAME, 0, 0, 0},
};

// The copy lives in the arena and goes away with DezStandInFree, so nobody frees it singly. Null
// comes back both for a null text and when memory runs out.
char *x_dup(DezCtx *sc, const char *s)
{
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *d = static_cast<char *>(DezArenaAlloc(sc, n + 1));
    if (d) memcpy(d, s, n + 1);
    return d;
}

// A text of the loader's records in the caller's data encoding: the
// grammar, its messages and the documents it checks are in that one.
const char *x_n(DezCtx *sc, const void *text)
{
    // Null stays null, which lets callers tell an absent value from an empty one.
    if (!text) return nullptr;
    // Byte text is handed out without a copy, so the result lives only as long as the loader's
    // record. Callers that keep a name pass it through x_dup.
    if (!sc->u16) return static_cast<const char *>(text);
    XmlCtx *x = sc->work->xctx;
    // The converted text belongs to the work context's memory. It is copied into the arena and
    // released here, so that callers need not know which of the two cases they got. A failed
    // conversion yields "?" rather than null, since many callers pass the result straight to
    // strcmp or strchr.
    char *conv = XmlU2(x, static_cast<const uint16_t *>(text), sc->x->dataLid);
    if (!conv) return "?";
    char *copy = x_dup(sc, conv);
    TavMemFree(x->mem, conv);
    return copy ? copy : "?";
}

// Reports an error and returns its number, so that callers can write "return x_err(...)". The
// first error sticks in sc->err: a later call prints nothing and returns the first number,
// whatever number it was given.
uint32_t x_err(DezCtx *sc, uint32_t number, ...)
{
    if (sc->err) return sc->err;
    sc->err = number;
    char buf[512];
    va_list ap;
    va_start(ap, number);
    // The message may take 512 - 96 = 416 bytes with its terminator, which leaves at least 97 for
    // the schema suffix. The longest one for the built-in files, " (schema mqstatsrepos.xsd)",
    // needs 26 characters.
    int ok = XmlErrFmt(sc->x, XML_FAC_DEZ, buf, sizeof buf - 96, number, ap);
    va_end(ap);
    if (ok) {
        size_t used = strlen(buf);
        snprintf(buf + used, sizeof buf - used, " (schema %s)", sc->file ? sc->file : "?");
        XmlErrOut(sc->x, number, buf, 0);
    }
    return number;
}

// The attributes of a schema element that the grammar can carry out:
// any other (namespace declarations aside) is refused.
uint32_t x_onlyAttrs(DezCtx *sc, VezNode *n, const uint32_t *allowed, size_t count, const char *elem)
{
    // A record without a node has no attributes to check.
    if (!n) return 0;
    DezAttrIt a;
    // The index i is the cursor that DezNextAttr moves on; the first attribute whose keyword is
    // not in the allowed list ends the check with an error.
    for (uint32_t i = 0; DezNextAttr(sc, n, &i, &a);) {
        bool ok = false;
        for (size_t k = 0; k < count; ++k)
            if (a.kw == static_cast<int32_t>(allowed[k])) ok = true;
        if (!ok) return x_err(sc, DezErrAttrNotAllowed, x_n(sc, a.qname), elem);
    }
    return 0;
}

// Global names of one schema are kept in one list, told apart by what: 0 is an element, 1 a simple
// type, 2 a complex type. The same name may occur once as an element and once as a type, so what
// must match too.
DezNamed *x_lookup(DezStandInSchema *s, const char *name, uint8_t what)
{
    for (DezNamed *n = s->named; n; n = n->next)
        if (n->what == what && strcmp(n->name, name) == 0) return n;
    return nullptr;
}

// The slot under construction lies just past the counted ones. nschemas grows only when
// x_compileSchema succeeds, so a half-built schema is not seen by DezFindGlobalElement.
DezStandInSchema *x_cur(DezCtx *sc) { return &sc->schemaSlots[sc->nschemas]; }

// Declared ahead because types, particles and elements compile one another recursively.
uint32_t x_compileSimple(DezCtx *sc, DezSimpleType *t);
uint32_t x_compileComplex(DezCtx *sc, DezComplexType *t);
uint32_t x_compileElement(DezCtx *sc, DezElemDecl *e);

DezSimpleType *x_builtin(DezCtx *sc, const char *local)
{
    // The stored names start with "xs:", so the comparison skips three characters: "xs:int"
    // matches the local name "int".
    for (uint32_t i = 0; i < sc->nbuiltins; ++i)
        if (strcmp(sc->builtins[i].name + 3, local) == 0) return &sc->builtins[i];
    return nullptr;
}

// Makes an uncompiled type that only points at its loader record. The arena returns zeroed memory,
// so state starts at 0 and the facet lists are empty until x_compileSimple runs. A null name marks
// an anonymous type.
DezSimpleType *x_newSimple(DezCtx *sc, const DezTypeRec *rec, const char *name)
{
    DezSimpleType *t = static_cast<DezSimpleType *>(DezArenaAlloc(sc, sizeof *t));
    if (!t) return nullptr;
    t->name = name ? x_dup(sc, name) : nullptr;
    t->rec = rec;
    return t;
}

// Like x_newSimple, this leaves state at 0; x_compileComplex fills in the content model and
// attributes later.
DezComplexType *x_newComplex(DezCtx *sc, const DezTypeRec *rec, const char *name)
{
    DezComplexType *t = static_cast<DezComplexType *>(DezArenaAlloc(sc, sizeof *t));
    if (!t) return nullptr;
    t->name = name ? x_dup(sc, name) : nullptr;
    t->rec = rec;
    return t;
}

DezElemDecl *x_newElement(DezCtx *sc, const DezElemRec *rec)
{
    DezElemDecl *e = static_cast<DezElemDecl *>(DezArenaAlloc(sc, sizeof *e));
    if (!e) return nullptr;
    // x_n may return the record's own text, so the name is copied to let the declaration keep it
    // in the arena.
    e->name = x_dup(sc, x_n(sc, rec->name));
    e->rec = rec;
    return e;
}

// A type reference: a built-in one when its prefix is bound to the XML
// Schema namespace, otherwise a named type of this schema.
uint32_t x_resolveType(DezCtx *sc, VezNode *at, const void *qnameRec, DezSimpleType **st, DezComplexType **ct)
{
    *st = nullptr;
    // A caller that passes no ct accepts simple types only. A reference to a complex type then
    // ends in DezErrNoType, as if the name were unknown.
    if (ct) *ct = nullptr;
    const char *qname = x_n(sc, qnameRec);
    const char *colon = strchr(qname, ':');
    const char *local = colon ? colon + 1 : qname;
    const void *uri = nullptr;
    if (colon) {
        // The prefix is measured again in the record's own units, because colon points into the
        // converted text and the record may be UTF-16. For "xs:string" units ends at 2. The loop
        // needs no end check, as the conversion has already shown a colon.
        size_t units = 0;
        uint32_t c = DezUnit(sc, ':');
        if (sc->u16) while (static_cast<const uint16_t *>(qnameRec)[units] != c) ++units;
        else while (static_cast<const uint8_t *>(qnameRec)[units] != c) ++units;
        void *prefix = DezStrDup(sc, DezLoadMem(sc), qnameRec, units);
        uri = VezPrefixToURI(at, prefix);
    } else {
        // An unprefixed name takes the default namespace in scope at the node, so "string" alone
        // can also mean the built-in type.
        uri = VezPrefixToURI(at, sc->empty);
    }
    if (uri && DezIsXsNs(sc, uri)) {
        *st = x_builtin(sc, local);
        // anyType gets its own error because it is a real schema type that the grammar does not
        // carry, while other unknown names simply do not exist.
        if (!*st) return x_err(sc, strcmp(local, "anyType") == 0 ? DezErrUnsupported : DezErrNoType, qname);
        return 0;
    }
    // From here only the local part is looked up. Simple types are tried before complex ones, but
    // the order cannot change the result: x_register refuses a name that is taken by the other
    // kind.
    DezNamed *n = x_lookup(x_cur(sc), local, 1);
    if (n) {
        *st = static_cast<DezSimpleType *>(n->item);
        // The target is compiled on demand, since it may stand later in the schema and the caller
        // reads its kind and isList right after this returns.
        return x_compileSimple(sc, *st);
    }
    n = ct ? x_lookup(x_cur(sc), local, 2) : nullptr;
    if (n) {
        *ct = static_cast<DezComplexType *>(n->item);
        return x_compileComplex(sc, *ct);
    }
    return x_err(sc, DezErrNoType, qname);
}

bool x_numeric(const DezSimpleType *t) { return t->kind == DEZB_INTEGER || t->kind == DEZB_DECIMAL; }

// Facet kinds are numbered in a row from DEZK_FACET_FIRST, which has bit 0; the result is a mask
// for the facets word of a type record.
uint32_t x_facetBit(uint32_t kind) { return 1u << (kind - DEZK_FACET_FIRST); }

// The facets of a restriction that the grammar checks.
uint32_t x_facets(DezCtx *sc, DezSimpleType *t, const DezTypeRec *r)
{
    static const uint32_t kRefused[] = {DEZK_LENGTH, DEZK_MINEXCLUSIVE, DEZK_MAXEXCLUSIVE, DEZK_WHITESPACE,
                                        DEZK_FRACTIONDIGITS, DEZK_TOTALDIGITS};
    static const uint32_t kRefusedKw[] = {DEZKW_length, DEZKW_minExclusive, DEZKW_maxExclusive, DEZKW_whiteSpace,
                                          DEZKW_fractionDigits, DEZKW_totalDigits};
    // The two arrays run in parallel, one giving the facet's bit and the other the keyword for the
    // message, so an entry added to one needs its partner in the other. The check comes first,
    // before anything is stored in the type.
    for (size_t i = 0; i < sizeof kRefused / sizeof kRefused[0]; ++i)
        if (r->facets & x_facetBit(kRefused[i])) return x_err(sc, DezErrUnsupported, x_n(sc, DezKw(sc, kRefusedKw[i])));
    const char *name = t->name ? t->name : "anonymous";
    for (void *e = r->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        const char *v = x_n(sc, en->value.text);
        if (!v) v = "";
        DezText *text = static_cast<DezText *>(DezArenaAlloc(sc, sizeof *text));
        if (!text) return x_err(sc, DezErrInternal, "out of memory");
        // The enumerated value must itself be a value of the base type.
        char norm[1024];
        uint32_t fe = 0;
        // A nonzero result means that the value does not fit the base type. Otherwise norm holds
        // the normalized form, and that form is stored, so that enumerated values are kept in the
        // same shape for comparison.
        if (t->base && DezCheckValue(sc, t->base, v, &fe, norm, sizeof norm))
            return x_err(sc, DezErrFacetValue, "enumeration", v);
        text->text = x_dup(sc, t->base ? norm : v);
        // Appending at the tail keeps the values in schema order.
        DezText **tail = &t->enums;
        while (*tail) tail = &(*tail)->next;
        *tail = text;
    }
    // Lets one loop handle both inclusive bounds; each entry pairs the facet kind with the place
    // of its value in the record.
    struct Bound { uint32_t kind; const DezValRec *val; };
    const Bound bounds[] = {{DEZK_MININCLUSIVE, &r->minInclusive}, {DEZK_MAXINCLUSIVE, &r->maxInclusive}};
    for (const Bound &b : bounds) {
        if (!(r->facets & x_facetBit(b.kind))) continue;
        const char *kw = b.kind == DEZK_MININCLUSIVE ? "minInclusive" : "maxInclusive";
        // Bounds need a single number to compare with. A list is refused here even if its items
        // are numeric.
        if (!x_numeric(t) || t->isList) return x_err(sc, DezErrFacetBase, name);
        const char *v = b.val->text ? x_n(sc, b.val->text) : "";
        char *end = nullptr;
        // strtold sets errno on a range error but does not clear it on success, so an old value
        // would be taken for a failure.
        errno = 0;
        long double d = strtold(v, &end);
        // Three cases are refused: empty text, text left over after the number ("12x" stops at the
        // x), and a number out of range.
        if (!*v || *end || errno) return x_err(sc, DezErrFacetValue, kw, v);
        if (b.kind == DEZK_MININCLUSIVE) {
            t->hasMinIncl = 1;
            t->minIncl = d;
        } else {
            t->hasMaxIncl = 1;
            t->maxIncl = d;
        }
    }
    // Length bounds make sense for text and lists. x_compileSimple gives a list the kind
    // DEZB_STRING, so lists pass this test whatever their items are.
    if (r->facets & (x_facetBit(DEZK_MINLENGTH) | x_facetBit(DEZK_MAXLENGTH))) {
        if (x_numeric(t) || t->kind == DEZB_BOOLEAN) return x_err(sc, DezErrFacetBase, name);
        if (r->facets & x_facetBit(DEZK_MINLENGTH)) {
            t->hasMinLen = 1;
            t->minLen = r->minLength;
        }
        if (r->facets & x_facetBit(DEZK_MAXLENGTH)) {
            t->hasMaxLen = 1;
            t->maxLen = r->maxLength;
        }
    }
    // The patterns of the type's own step, each over the whole value.
    VezList *own = r->patterns && r->patterns->first ? static_cast<VezList *>(VxpmListObject(r->patterns->first)) : nullptr;
    // Only the first entry of r->patterns is read, itself a list of patterns; a missing or empty
    // list leaves own null and skips the loop.
    for (void *e = own ? own->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        const DezRegex *re = static_cast<const DezRegex *>(VxpmListObject(e));
        DezPattern *p = static_cast<DezPattern *>(DezArenaAlloc(sc, sizeof *p));
        if (!p) return x_err(sc, DezErrInternal, "out of memory");
        p->text = x_dup(sc, x_n(sc, re->text));
        // The compiled expression is borrowed from the loader's record, not copied, so that record
        // must live as long as the grammar.
        p->re = re->re;
        DezPattern **tail = &t->patterns;
        while (*tail) tail = &(*tail)->next;
        *tail = p;
    }
    return 0;
}

const uint32_t kNameId[] = {DEZKW_name, DEZKW_id};

// state guards the recursion: 0 is untouched, 1 in progress, 2 done. Types reach their bases
// through x_resolveType, so meeting state 1 again means that a type is derived from itself, as
// when A restricts B and B restricts A. After an error the state stays at 1.
uint32_t x_compileSimple(DezCtx *sc, DezSimpleType *t)
{
    if (t->state == 2) return 0;
    if (t->state == 1) return x_err(sc, DezErrCircle);
    t->state = 1;
    const DezTypeRec *r = static_cast<const DezTypeRec *>(t->rec);
    uint32_t rc = x_onlyAttrs(sc, r->node, kNameId, 2, "simpleType");
    if (rc) return rc;
    if (r->memberNames || r->members) return x_err(sc, DezErrUnsupported, "union");
    // A list takes its item type either by name or from an inline definition held in r->base. It
    // returns before x_facets; facets come in when another type restricts the list.
    if (r->flags & DEZ_TYF_LIST) {
        DezSimpleType *item = nullptr;
        if (r->baseName) {
            if ((rc = x_resolveType(sc, r->node, r->baseName, &item, nullptr))) return rc;
        } else {
            item = x_newSimple(sc, r->base, nullptr);
            if (!item) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_compileSimple(sc, item))) return rc;
        }
        // NMTOKENS is tested by kind because it is a list by nature, though its built-in row does
        // not set isList.
        if (item->isList || item->kind == DEZB_NMTOKENS) return x_err(sc, DezErrListOfList);
        t->isList = 1;
        t->item = item;
        // A type that restricts this list copies the kind, and DEZB_STRING lets x_facets accept
        // length bounds for it.
        t->kind = DEZB_STRING;
        t->state = 2;
        return 0;
    }
    DezSimpleType *bt = nullptr;
    if (r->baseName) {
        if ((rc = x_resolveType(sc, r->node, r->baseName, &bt, nullptr))) return rc;
    } else {
        // No base name means that the base is defined inline, so it becomes an anonymous type of
        // its own.
        bt = x_newSimple(sc, r->base, nullptr);
        if (!bt) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_compileSimple(sc, bt))) return rc;
    }
    // Base, kind and isList must be set before x_facets runs: it checks enumerated values against
    // the base and decides from kind and isList which facets are allowed.
    t->base = bt;
    t->kind = bt->kind;
    t->isList = bt->isList;
    if ((rc = x_facets(sc, t, r))) return rc;
    t->state = 2;
    return 0;
}

// Builds one attribute declaration and links it into the list only after all checks have passed,
// so a failed one never shows up there.
uint32_t x_attribute(DezCtx *sc, const DezAttrRec *r, DezAttrDecl **list)
{
    static const uint32_t kAttrAttrs[] = {DEZKW_name, DEZKW_type, DEZKW_use, DEZKW_default, DEZKW_fixed, DEZKW_id};
    uint32_t rc = x_onlyAttrs(sc, r->node, kAttrAttrs, 6, "attribute");
    if (rc) return rc;
    const char *name = x_n(sc, r->name);
    // Names must be unique within one complex type, since the list holds the attributes of that
    // type alone.
    for (DezAttrDecl *a = *list; a; a = a->next)
        if (strcmp(a->name, name) == 0) return x_err(sc, DezErrDupAttr, name);
    DezAttrDecl *a = static_cast<DezAttrDecl *>(DezArenaAlloc(sc, sizeof *a));
    if (!a) return x_err(sc, DezErrInternal, "out of memory");
    a->name = x_dup(sc, name);
    if (r->typeName) {
        if ((rc = x_resolveType(sc, r->node, r->typeName, &a->type, nullptr))) return rc;
    } else if (r->type) {
        a->type = x_newSimple(sc, r->type, nullptr);
        if (!a->type) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_compileSimple(sc, a->type))) return rc;
    } else {
        // An attribute without any type is checked as a plain string.
        a->type = x_builtin(sc, "string");
    }
    // The grammar's uses: 0 optional, 1 required, 2 prohibited.
    a->use = r->use == 2 ? 1 : r->use == 1 ? 2 : 0;
    // Both stay null when not given, which is different from an empty value: default="" still
    // counts as a default and is checked.
    const char *def = r->deflt ? x_n(sc, r->deflt->text) : nullptr;
    const char *fix = r->fixed ? x_n(sc, r->fixed->text) : nullptr;
    // A default or fixed value must be a value of the attribute's type.
    const char *given = def ? def : fix;
    if (given) {
        char norm[1024];
        uint32_t fe = 0;
        if (DezCheckValue(sc, a->type, given, &fe, norm, sizeof norm))
            return x_err(sc, DezErrFacetValue, def ? "default" : "fixed", given);
        // A default is kept as written, while a fixed value is kept in the normalized form that
        // DezCheckValue produced.
        if (def) a->deflt = x_dup(sc, def);
        else a->fixed = x_dup(sc, norm);
    }
    // The list head is the type's attrs field, so walking from it keeps declaration order.
    DezAttrDecl **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return 0;
}

uint32_t x_particle(DezCtx *sc, const DezCpRec *cp, DezParticle **out, bool inAll);

// Fills p, which the caller has allocated, with a group's bounds and children. The grammar's kinds
// are 1 for sequence, 2 for choice and 3 for all; 0 is kept for an element particle.
uint32_t x_group(DezCtx *sc, uint32_t kind, const DezAllRec *m, DezParticle *p)
{
    p->minOcc = m->minOccurs;
    p->maxOcc = m->maxOccurs;
    p->kind = kind == DEZ_CP_SEQUENCE ? 1 : kind == DEZ_CP_CHOICE ? 2 : 3;
    // tail points at the link to fill next, first p->first and then the next field of the last
    // child, so children are appended in order without a special case for the first.
    DezParticle **tail = &p->first;
    for (void *e = m->particles ? m->particles->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezParticle *c = nullptr;
        uint32_t rc = x_particle(sc, static_cast<const DezCpRec *>(VxpmListObject(e)), &c, p->kind == 3);
        // A child that failed is not linked; the error travels up and ends the load.
        if (rc) return rc;
        *tail = c;
        tail = &c->next;
    }
    return 0;
}

// Turns one content particle into a grammar node. Nested groups go back to x_group with the same
// node, so their depth in the grammar follows the nesting in the schema.
uint32_t x_particle(DezCtx *sc, const DezCpRec *cp, DezParticle **out, bool inAll)
{
    DezParticle *p = static_cast<DezParticle *>(DezArenaAlloc(sc, sizeof *p));
    if (!p) return x_err(sc, DezErrInternal, "out of memory");
    *out = p;
    if (cp->kind == DEZ_CP_ANY) return x_err(sc, DezErrUnsupported, "any");
    if (cp->kind == DEZ_CP_GROUP) return x_err(sc, DezErrUnsupported, "group");
    if (cp->kind != DEZ_CP_ELEMENT) return x_group(sc, cp->kind, static_cast<const DezAllRec *>(cp->held), p);
    const DezElemRec *r = static_cast<const DezElemRec *>(cp->held);
    static const uint32_t kLocalAttrs[] = {DEZKW_name, DEZKW_type, DEZKW_ref, DEZKW_minOccurs, DEZKW_maxOccurs, DEZKW_id};
    uint32_t rc = x_onlyAttrs(sc, r->node, kLocalAttrs, 6, "element");
    if (rc) return rc;
    p->kind = 0;
    p->minOcc = r->minOccurs;
    p->maxOcc = r->maxOccurs;
    (void)inAll;
    if (r->constraints) return x_err(sc, DezErrUnsupported, "key");
    // A reference points at the shared global declaration and does not compile it here. The walk
    // over s->named in x_compileSchema does that, and the global names are registered beforehand,
    // so the target may stand later in the document.
    if (r->ref) {
        const char *ref = x_n(sc, r->ref);
        const char *colon = strchr(ref, ':');
        // Only the part after the colon is looked up: "p:item" finds the global element "item".
        DezNamed *g = x_lookup(x_cur(sc), colon ? colon + 1 : ref, 0);
        if (!g) return x_err(sc, DezErrNoElement, ref);
        p->elem = static_cast<DezElemDecl *>(g->item);
        return 0;
    }
    // A local element gets a declaration of its own, so two local elements with the same name may
    // have different types.
    p->elem = x_newElement(sc, r);
    if (!p->elem) return x_err(sc, DezErrInternal, "out of memory");
    return x_compileElement(sc, p->elem);
}

// Unlike x_compileSimple, state 1 is no error here. If type "node" holds a local element of type
// "node", the inner call returns 0 and the element keeps a pointer to the type that the outer call
// is still filling in.
uint32_t x_compileComplex(DezCtx *sc, DezComplexType *t)
{
    if (t->state) return 0;   // a type may contain elements of its own type
    t->state = 1;
    const DezTypeRec *r = static_cast<const DezTypeRec *>(t->rec);
    static const uint32_t kComplexAttrs[] = {DEZKW_name, DEZKW_mixed, DEZKW_id};
    uint32_t rc = x_onlyAttrs(sc, r->node, kComplexAttrs, 3, "complexType");
    if (rc) return rc;
    t->mixed = r->content == 3;
    if (r->attrGroupRefs) return x_err(sc, DezErrUnsupported, "attributeGroup");
    if (r->localAttrWildcard) return x_err(sc, DezErrUnsupported, "anyAttribute");
    // Simple content may only be an extension, which adds attributes to a simple base. The null
    // last argument keeps complex bases out.
    if (r->flags & DEZ_TYF_SIMPLE_CONTENT) {
        if (r->method != DEZ_DRV_EXTENSION) return x_err(sc, DezErrUnsupported, "restriction");
        if ((rc = x_resolveType(sc, r->node, r->baseName, &t->simple, nullptr))) return rc;
    } else if (r->baseName) {
        return x_err(sc, DezErrUnsupported, "complexContent");
    } else if (r->particles && r->particles->first) {
        // A complex type has one content model at its top; further groups must be nested inside
        // it.
        if (VxpmListCount(r->particles) > 1) return x_err(sc, DezErrTwoModels, "complexType");
        const DezCpRec *cp = static_cast<const DezCpRec *>(VxpmListObject(r->particles->first));
        if (cp->kind == DEZ_CP_GROUP) return x_err(sc, DezErrUnsupported, "group");
        t->model = static_cast<DezParticle *>(DezArenaAlloc(sc, sizeof(DezParticle)));
        if (!t->model) return x_err(sc, DezErrInternal, "out of memory");
        // The top group is compiled straight into t->model. A type without particles leaves model
        // null.
        if ((rc = x_group(sc, cp->kind, static_cast<const DezAllRec *>(cp->held), t->model))) return rc;
    }
    // Attributes come last and apply to every kind of content accepted above.
    for (void *e = r->attrUses ? r->attrUses->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if ((rc = x_attribute(sc, static_cast<const DezAttrRec *>(VxpmListObject(e)), &t->attrs))) return rc;
    t->state = 2;
    return 0;
}

// Gives a declaration its type: a named one, an inline one, or none. After success exactly one of
// simple, complex and anyType is set.
uint32_t x_compileElement(DezCtx *sc, DezElemDecl *e)
{
    if (e->state) return 0;
    e->state = 1;
    const DezElemRec *r = static_cast<const DezElemRec *>(e->rec);
    uint32_t rc = 0;
    if (r->constraints) return x_err(sc, DezErrUnsupported, "key");
    if (r->typeName) {
        if ((rc = x_resolveType(sc, r->node, r->typeName, &e->simple, &e->complex))) return rc;
    } else if (r->type && r->type != sc->anyType) {
        // An inline type has no name and belongs to this declaration, so it is compiled at once
        // instead of being registered.
        if (r->type->kind == DEZ_TYPE_COMPLEX) {
            e->complex = x_newComplex(sc, r->type, nullptr);
            if (!e->complex) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_compileComplex(sc, e->complex))) return rc;
        } else {
            e->simple = x_newSimple(sc, r->type, nullptr);
            if (!e->simple) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_compileSimple(sc, e->simple))) return rc;
        }
    } else {
        // Reached when the element names no type, or when its record carries the loader's own
        // anyType.
        e->anyType = 1;
    }
    e->state = 2;
    return 0;
}

// Elements have a name space of their own, while simple and complex types share one. An element
// "size" and a type "size" may stand side by side, but a simple and a complex type "size" clash.
uint32_t x_register(DezCtx *sc, DezStandInSchema *s, const char *name, uint8_t what, void *item)
{
    if (x_lookup(s, name, what) || (what != 0 && x_lookup(s, name, what == 1 ? 2 : 1)))
        return x_err(sc, what == 0 ? 102u : 104u, name);
    DezNamed *n = static_cast<DezNamed *>(DezArenaAlloc(sc, sizeof *n));
    if (!n) return x_err(sc, DezErrInternal, "out of memory");
    n->name = x_dup(sc, name);
    n->what = what;
    n->item = item;
    // New entries go in at the head, so the list runs in reverse order of registration. That does
    // no harm, because types are compiled on demand.
    n->next = s->named;
    s->named = n;
    return 0;
}

// Compiles the records of one loaded schema document into the next schema slot.
uint32_t x_compileSchema(DezCtx *sc, DezSchemaRec *rec)
{
    VezNode *root = VezGetDocumentElement(rec->doc);
    if (!root || !DezIsXsNs(sc, DezConv2Schema(sc, VezGetNodeNamespace(root)))) return x_err(sc, DezErrNotSchema);
    // Only the components the grammar knows may be defined.
    VezNode *c = VezGetFirstChild(root);
    DezElemRec *k = nullptr;
    // The last argument is 0 to start at the given child and 1 to step on from it. The whole
    // document is looked through before any name is registered, so an unknown component is refused
    // up front.
    for (uint32_t rc = DezNextNode(sc, &c, &k, 0); !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind != DEZK_ANNOTATION && kind != DEZK_ELEMENT && kind != DEZK_SIMPLETYPE && kind != DEZK_COMPLEXTYPE)
            return x_err(sc, DezErrUnsupported, x_n(sc, k->name));
    }
    // nschemas is not raised yet, so this is the slot that x_lookup searches through x_cur while
    // references are resolved.
    DezStandInSchema *s = x_cur(sc);
    s->file = sc->file;
    s->named = nullptr;
    static const uint32_t kGlobalAttrs[] = {DEZKW_name, DEZKW_type, DEZKW_id};
    uint32_t rc = 0;
    // First every global name, so that references may point forward.
    for (void *e = rec->elements.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezElemRec *r = static_cast<const DezElemRec *>(VxpmListObject(e));
        // Occurrence bounds and ref belong to local elements and are therefore missing from the
        // allowed list.
        if ((rc = x_onlyAttrs(sc, r->node, kGlobalAttrs, 3, "element"))) return rc;
        DezElemDecl *d = x_newElement(sc, r);
        if (!d) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_register(sc, s, d->name, 0, d))) return rc;
    }
    for (void *e = rec->types.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezTypeRec *r = static_cast<const DezTypeRec *>(VxpmListObject(e));
        const char *name = x_n(sc, r->name);
        void *item = r->kind == DEZ_TYPE_SIMPLE ? static_cast<void *>(x_newSimple(sc, r, name))
                                                : static_cast<void *>(x_newComplex(sc, r, name));
        if (!item) return x_err(sc, DezErrInternal, "out of memory");
        // The number passed as what must agree with the class created above, because the pointer
        // is stored as void and cast back by it.
        if ((rc = x_register(sc, s, name, r->kind == DEZ_TYPE_SIMPLE ? 1 : 2, item))) return rc;
    }
    // The second pass compiles each registered item. Those already reached through a reference
    // return at once because of their state.
    for (DezNamed *n = s->named; n; n = n->next) {
        if (n->what == 0) rc = x_compileElement(sc, static_cast<DezElemDecl *>(n->item));
        else if (n->what == 1) rc = x_compileSimple(sc, static_cast<DezSimpleType *>(n->item));
        else rc = x_compileComplex(sc, static_cast<DezComplexType *>(n->item));
        if (rc) return rc;
    }
    // Raised last, so that only a completely compiled schema becomes visible; the next document
    // then gets the next slot.
    sc->nschemas++;
    return 0;
}

}  // namespace

// The loader of the product's schema documents: the built-in "internal:///"
// documents and nothing else, whatever a document names -- no other
// scheme, no path of the file system, no network.  The built-in schemas'
// own includes and imports resolve among them.
VezNode *DezBuiltinLoader(XmlCtx *x, const char *location, uint32_t *err)
{
    // A refused location is no document to load (15), not one that could
    // not be opened (202, 17).
    *err = VEZERR_BAD_VALUE;
    // The length leaves out the terminator, so just the 12 characters of the prefix are compared.
    if (!location || strncmp(location, kInternal, sizeof kInternal - 1) != 0) return nullptr;
    const char *name = location + sizeof kInternal - 1;
    size_t n = strlen(name);
    if (n < 5 || strcmp(name + n - 4, ".xsd") != 0 || strpbrk(name, "/\\%?#:")) return nullptr;
    *err = 0;
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// Hands out zeroed memory from the newest block. Pieces are not freed singly; DezStandInFree
// releases the blocks. The zeroes are relied on throughout, as state 0, empty lists and null
// links.
void *DezArenaAlloc(DezCtx *sc, size_t size)
{
    // Rounding up to 16 keeps the next piece aligned: 20 bytes take 32. A size close to SIZE_MAX
    // wraps to 0 here and is refused below together with a true 0.
    size = (size + 15) & ~static_cast<size_t>(15);
    if (size == 0 || size > (SIZE_MAX >> 2)) return nullptr;
    const size_t head = (sizeof(DezBlock) + 15) & ~static_cast<size_t>(15);
    DezBlock *b = sc->blocks;
    // used counts the block header as well, so the difference is the room that is left. Older
    // blocks are not searched again.
    if (!b || b->size - b->used < size) {
        // A request too large for a standard block gets one of exactly its own size plus header.
        size_t want = size + head > ArenaBlock ? size + head : ArenaBlock;
        b = static_cast<DezBlock *>(TavMemAlloc(sc->mem, want));
        if (!b) return nullptr;
        b->size = want;
        b->used = head;
        b->next = sc->blocks;
        sc->blocks = b;
    }
    void *p = reinterpret_cast<char *>(b) + b->used;
    b->used += size;
    memset(p, 0, size);
    return p;
}

// Searches the finished schemas in load order and returns the first match, or null for a null or
// unknown name.
DezElemDecl *DezFindGlobalElement(DezCtx *sc, const char *name)
{
    if (!name) return nullptr;
    for (uint32_t i = 0; i < sc->nschemas; ++i) {
        DezNamed *n = x_lookup(&sc->schemaSlots[i], name, 0);
        if (n) return static_cast<DezElemDecl *>(n->item);
    }
    return nullptr;
}

// The stand-in's grammar: the built-in types and the built-in schema
// documents, compiled in memory of the stand-in's own.  A context whose
// data are UTF-16 gets no grammar: the stand-in reads byte text only, and
// its validation refuses such documents.
uint32_t DezStandInLoad(DezCtx *sc, VezCtx *ctx)
{
    sc->x = ctx->xctx;
    // Returning 0 here means success without a grammar: mem stays unset by this call and no schema
    // is counted. The context is stored above even in this case.
    if (VezIsUnicode(ctx) && !VezIsSingleChar(ctx)) return 0;
    sc->mem = TavMemInit(nullptr, nullptr, nullptr);
    // From here on a failure returns with the arena partly filled; DezStandInFree releases it, as
    // sc->mem is set.
    if (!sc->mem) return DezErrLoad;
    uint32_t nb = sizeof kBuiltins / sizeof kBuiltins[0];
    sc->builtins = static_cast<DezSimpleType *>(DezArenaAlloc(sc, nb * sizeof(DezSimpleType)));
    if (!sc->builtins) return DezErrLoad;
    sc->nbuiltins = nb;
    for (uint32_t i = 0; i < nb; ++i) {
        DezSimpleType *t = &sc->builtins[i];
        size_t n = strlen(kBuiltins[i].name);
        // Three bytes for "xs:" and one for the terminator: "int" takes 7 bytes and becomes
        // "xs:int".
        char *name = static_cast<char *>(DezArenaAlloc(sc, n + 4));
        if (!name) return DezErrLoad;
        memcpy(name, "xs:", 3);
        memcpy(name + 3, kBuiltins[i].name, n + 1);
        t->name = name;
        t->kind = kBuiltins[i].kind;
        t->hasRange = kBuiltins[i].hasRange;
        t->rangeMin = kBuiltins[i].lo;
        t->rangeMax = kBuiltins[i].hi;
        // Marks the type as finished, since there is no schema definition to compile it from.
        t->state = 2;
        // Values are checked by the validation driver on the loader's record.
        for (void *e = sc->xsSchema ? sc->xsSchema->types.first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            const DezTypeRec *r = static_cast<const DezTypeRec *>(VxpmListObject(e));
            // rec stays null when no built-in record of that name is found or when no schema for
            // the XML Schema namespace is loaded.
            if (r->kind == DEZ_TYPE_BUILTIN && strcmp(x_n(sc, r->name), kBuiltins[i].name) == 0) t->rec = r;
        }
    }
    for (const char *file : kSchemaFiles) {
        char location[64];
        snprintf(location, sizeof location, "%s%s", kInternal, file);
        // Set before loading, so that x_err can name the document in its messages and
        // x_compileSchema can store it in the slot.
        sc->file = file;
        DezSchemaRec *s = nullptr;
        uint32_t rc = DezLoadFlags(sc, location, nullptr, DezBuiltinLoader, &s, DEZ_LOAD_ASSESS);
        if (!rc) rc = x_compileSchema(sc, s);
        // The first document that fails ends the load; schemas compiled before it stay counted.
        if (rc) return rc;
    }
    // Later messages from x_err no longer belong to one of these documents and show "?" instead.
    sc->file = nullptr;
    return 0;
}

void DezStandInFree(DezCtx *sc)
{
    TavMemCtx *mem = sc->mem;
    // mem is null when no grammar was built or when it has already been released, so a second call
    // does nothing.
    if (!mem) return;
    DezBlock *b = sc->blocks;
    while (b) {
        // The link lies inside the block and has to be read before the block is freed.
        DezBlock *next = b->next;
        TavMemFree(mem, b);
        b = next;
    }
    // These pointers led into the freed memory. The memory context itself is ended last, through
    // the local copy, because the blocks were returned to it.
    sc->patterns = nullptr;
    sc->blocks = nullptr;
    sc->mem = nullptr;
    TavMemTerm(mem);
}
