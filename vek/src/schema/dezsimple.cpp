// Builders of simple types (list, union and restriction with their facets),
// annotations, redefine, named model groups and group references, and the
// three model groups with their particles; the facet union along a
// derivation and the typed reading of default and fixed values.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vekschemaint.h"

namespace {

const void *x_qname(DezCtx *sc, VezNode *n) { return DezConv2Schema(sc, VezGetNodeName(n)); }

// The allocator follows sc->curSchema, so records made through it belong to the document of
// whichever schema is current at that moment. Code that loads another schema must put curSchema
// back before building more.
VezMemCtx *x_mem(DezCtx *sc) { return sc->curSchema->doc->mem; }

// The kind tells a reader how to cast held: one of the DEZ_CP_ values for an element, wildcard or
// group reference, or the model group code 2, 3 or 4 that DezModelOf gives. The two must agree,
// since nothing else records the type of held.
DezCpRec *x_particle(DezCtx *sc, uint32_t kind, void *held)
{
    DezCpRec *p = static_cast<DezCpRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(CP), 1, 1));
    p->kind = kind;
    p->held = held;
    return p;
}


// The reverse of DezModelOf: 4 is all, 3 is choice. Any other value falls through to sequence, so
// a kind of 0 has to be sorted out by the caller.
uint32_t x_modelKw(uint32_t kind) { return kind == 4 ? DEZKW_all : kind == 3 ? DEZKW_choice : DEZKW_sequence; }


// ---- Facets ----

uint32_t x_facetBit(uint32_t kind) { return 1u << (kind - DEZK_FACET_FIRST); }

// The attributes every facet element has; the value attribute's text is
// handed back.
const void *x_facetAttrs(DezCtx *sc, DezTypeRec *t, VezNode *f, uint32_t kind, uint32_t kw)
{
    // Stays null when the element has no value attribute; the callers test for that before they
    // read the text.
    const void *value = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, f, kw, &i, &a);) {
        if (a.kw == DEZKW_id) {
            VxsuAddID(sc, f, a.value);
        } else if (a.kw == DEZKW_value) {
            value = a.value;
        } else if (a.kw == DEZKW_fixed) {
            uint32_t v = 0;
            // VxsuTF answers non-zero when the text is no boolean. A bad fixed is reported and
            // leaves the bit in fixedFacets alone; fixed="false" is valid and sets nothing either.
            if (VxsuTF(sc, a.value, &v)) DezErrNode(sc, f, DEZERR_BOOLEAN, a.value);
            else if (v) t->fixedFacets |= x_facetBit(kind);
        }
    }
    return value;
}

// Annotations are the one child a facet may have. Another element is reported and the walk goes
// on, so several wrong children give several messages.
uint32_t x_facetKids(DezCtx *sc, VezNode *f)
{
    VezNode *c = VezGetFirstChild(f);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) DezAnnotation(sc, c);
        else DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_annotation), k->name);
    }
    return rc;
}

// The type's own step of pattern facets: the first entry of its list,
// made with its first pattern (the steps of its bases follow it when the
// facets of the derivation are combined).
VezList *x_ownPatterns(DezTypeRec *t)
{
    // Patterns form a list of lists, one inner list per derivation step. By the schema standard
    // the patterns of one step are alternatives while the steps must all match, so the two levels
    // may not be flattened into one.
    if (!t->patterns) {
        t->patterns = VxpmListMake(t->doc->mem);
        VxpmListAppendObject(t->patterns, VxpmListMake(t->doc->mem));
    }
    return static_cast<VezList *>(VxpmListObject(t->patterns->first));
}

// The facets whose value is a count: length, minLength, maxLength,
// fractionDigits (0 or more) and totalDigits (1 or more).
// True with *n the count when the value is one.
bool x_facetCount(DezCtx *sc, DezTypeRec *t, VezNode *f, uint32_t kind, uint32_t kw, int32_t *n)
{
    const void *name = DezKw(sc, kw);
    const void *v = x_facetAttrs(sc, t, f, kind, kw);
    bool ok = false;
    if (v) {
        // totalDigits="0" is refused while length="0" is accepted. With negative counts refused
        // too, the callers can cast the result to uint32_t without wrapping.
        int32_t low = kind == DEZK_TOTALDIGITS ? 1 : 0;
        ok = VxsuA2L(sc, v, n) && *n >= low;
        if (!ok) DezErrNode(sc, f, DEZERR_FACET_VALUE, name, v);
    }
    x_facetKids(sc, f);
    return ok;
}

// The bounds: their text is kept as it stands, read once the base type
// is known.
void x_facetBound(DezCtx *sc, DezTypeRec *t, VezNode *f, uint32_t kind, uint32_t kw, DezValRec DezTypeRec::*field)
{
    (t->*field).text = x_facetAttrs(sc, t, f, kind, kw);
    x_facetKids(sc, f);
}

}  // namespace

// The facet parsers share one shape: problems are reported on the facet node and 0 is returned, so
// that the remaining facets are still read. The type's field is written just when the count was
// valid.
uint32_t VxsfLength(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    int32_t n = 0;
    if (x_facetCount(sc, t, f, DEZK_LENGTH, DEZKW_length, &n)) t->length = static_cast<uint32_t>(n);
    return 0;
}

// After a bad value minLength keeps what it had, which is the 0 put there by DezFacetComponent
// when this is the type's first facet.
uint32_t VxsfMinLength(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    int32_t n = 0;
    if (x_facetCount(sc, t, f, DEZK_MINLENGTH, DEZKW_minLength, &n)) t->minLength = static_cast<uint32_t>(n);
    return 0;
}

// A bad value leaves maxLength as it was, DEZ_UNBOUNDED if DezFacetComponent has just set the
// defaults, so the later comparison with minLength raises no second message for it.
uint32_t VxsfMaxLength(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    int32_t n = 0;
    if (x_facetCount(sc, t, f, DEZK_MAXLENGTH, DEZKW_maxLength, &n)) t->maxLength = static_cast<uint32_t>(n);
    return 0;
}

uint32_t VxsfFractionDigits(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    int32_t n = 0;
    if (x_facetCount(sc, t, f, DEZK_FRACTIONDIGITS, DEZKW_fractionDigits, &n)) t->fractionDigits = static_cast<uint32_t>(n);
    return 0;
}

uint32_t VxsfTotalDigits(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    int32_t n = 0;
    if (x_facetCount(sc, t, f, DEZK_TOTALDIGITS, DEZKW_totalDigits, &n)) t->totalDigits = n;
    return 0;
}

// Just the text goes into the field here. Two bounds therefore cannot be compared at this stage;
// DezFacetConstraints looks at which bounds are present, not at their values.
uint32_t VxsfMinInclusive(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    x_facetBound(sc, t, f, DEZK_MININCLUSIVE, DEZKW_minInclusive, &DezTypeRec::minInclusive);
    return 0;
}

uint32_t VxsfMaxInclusive(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    x_facetBound(sc, t, f, DEZK_MAXINCLUSIVE, DEZKW_maxInclusive, &DezTypeRec::maxInclusive);
    return 0;
}

uint32_t VxsfMinExclusive(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    x_facetBound(sc, t, f, DEZK_MINEXCLUSIVE, DEZKW_minExclusive, &DezTypeRec::minExclusive);
    return 0;
}

uint32_t VxsfMaxExclusive(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    x_facetBound(sc, t, f, DEZK_MAXEXCLUSIVE, DEZKW_maxExclusive, &DezTypeRec::maxExclusive);
    return 0;
}

uint32_t VxsfWhiteSpace(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    const void *name = DezKw(sc, DEZKW_whiteSpace);
    const void *v = x_facetAttrs(sc, t, f, DEZK_WHITESPACE, DEZKW_whiteSpace);
    int32_t n = 0;
    if (v) {
        // The lookup yields a code from the table held by the context, and that code, not the
        // text, is what whiteSpace stores. An unknown word is reported and the old setting stays.
        if (!VxsuEnumLookup(sc, v, &n, sc->spaceTab, sc->spaceCount)) DezErrNode(sc, f, DEZERR_FACET_VALUE, name, v);
        else t->whiteSpace = static_cast<uint32_t>(n);
    }
    x_facetKids(sc, f);
    return 0;
}

// Each enumeration element adds one record, in document order, even when its value attribute is
// absent and the text is null. The type's enums list must have been initialised first, as
// DezSimple does before it reads any child.
uint32_t VxsfEnumeration(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    DezEnumRec *en = static_cast<DezEnumRec *>(VezMemAlloc(t->doc->mem, DEZ_MT(ENUM), 1, 1));
    en->value.text = x_facetAttrs(sc, t, f, DEZK_ENUMERATION, DEZKW_enumeration);
    en->source = en->value.text;
    // The element is kept with the value because the text can be read by type only later, and a
    // message raised then needs a place to point to.
    en->node = f;
    x_facetKids(sc, f);
    VxpmListAppendObject(&t->enums, en);
    return 0;
}

uint32_t VxsfPattern(DezCtx *sc, DezTypeRec *t, VezNode *f)
{
    t->patternText = nullptr;
    t->patternText = x_facetAttrs(sc, t, f, DEZK_PATTERN, DEZKW_pattern);
    x_facetKids(sc, f);
    DezRegex *re = nullptr;
    // The compiler's 0 means success, and re must be set as well. x_ownPatterns is called last, so
    // a pattern that does not compile leaves no empty step behind.
    if (t->patternText && !DezCompilePattern(sc, f, t->patternText, &re) && re)
        VxpmListAppendObject(x_ownPatterns(t), re);
    return 0;
}

namespace {

// The parser of each facet, by its kind from the first facet kind on.
using FacetParserF = uint32_t (*)(DezCtx *, DezTypeRec *, VezNode *);
// DezFacetComponent indexes this table with the kind minus DEZK_FACET_FIRST, so the entries must
// stand in exactly the order of the facet kinds. A new kind needs its parser at the matching
// place.
const FacetParserF kFacetParsers[DEZK_FACET_LAST - DEZK_FACET_FIRST + 1] = {
    VxsfLength,       VxsfMinLength,    VxsfMaxLength,    VxsfPattern,    VxsfEnumeration,    VxsfMinInclusive,
    VxsfMaxInclusive, VxsfMinExclusive, VxsfMaxExclusive, VxsfWhiteSpace, VxsfFractionDigits, VxsfTotalDigits};
static_assert(DEZK_PATTERN - DEZK_FACET_FIRST == 3 && DEZK_WHITESPACE - DEZK_FACET_FIRST == 9 &&
                  DEZK_TOTALDIGITS == DEZK_FACET_LAST,
              "the facet parsers follow the order of the facet kinds");

// Integer forms: optional sign, digits; the range of the built-in type.
struct IntRange { uint32_t id; int64_t lo; uint64_t hi; uint32_t form; };
const IntRange kIntRanges[] = {
    {DEZKW_byte + 1, -128, 127, DEZERR_INTEGER},
    {DEZKW_short + 1, -32768, 32767, DEZERR_INTEGER},
    {DEZKW_int + 1, INT32_MIN, INT32_MAX, DEZERR_INTEGER},
    {DEZKW_long + 1, INT64_MIN, INT64_MAX, DEZERR_LONG},
    {DEZKW_unsignedByte + 1, 0, 255, DEZERR_UNSIGNED},
    {DEZKW_unsignedShort + 1, 0, 65535, DEZERR_UNSIGNED},
    {DEZKW_unsignedInt + 1, 0, UINT32_MAX, DEZERR_UNSIGNED},
    {DEZKW_unsignedLong + 1, 0, UINT64_MAX, DEZERR_UNSIGNED},
};

// These four characters are the white space of XML. The C library's isspace would also take form
// feed and vertical tab, which are not.
bool x_xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Digits with an optional sign (and, for decimals, one point): the
// lexical forms of integer and decimal.
// A value outside the range of its built-in type: the message, with the
// type's name kept for the caller as the rule broken.
uint32_t x_rangeErr(DezCtx *sc, VezNode *node, const void *value, const void *typeName)
{
    // The count must be taken before the message is raised: it marks the point from which
    // DezErrLimitText attaches the type's name.
    const uint32_t mark = sc->errCount;
    const uint32_t rc = DezErrFNode(sc, node, DEZERR_RANGE, value, typeName);
    DezErrLimitText(sc, mark, typeName);
    return rc;
}

// The text must be trimmed already, as a blank fails like a letter. For decimals "-.5" and "1."
// pass; "." and "+" fail for want of a digit, "1.2.3" for its second point and "+-1" for its
// second sign.
bool x_numberForm(const char *p, bool decimal)
{
    if (*p == '+' || *p == '-') ++p;
    size_t digits = 0;
    bool point = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') ++digits;
        else if (*p == '.' && decimal && !point) point = true;
        else return false;
    }
    return digits > 0;
}

}  // namespace

// Reads the attributes, then hands the single derivation child to DezSimpleList, DezSimpleUnion or
// DezSimpleRestriction, which fill the same record. *out is written at the very end, so a failing
// call leaves it untouched. Many mistakes are reported without stopping, so a result of 0 does not
// mean that no message was raised.
uint32_t DezSimple(DezCtx *sc, VezNode *node, DezTypeRec **out)
{
    DezSchemaRec *s = sc->curSchema;
    DezTypeRec *t = static_cast<DezTypeRec *>(VezMemAlloc(s->doc->mem, DEZ_MT(TYPE), 1, 1));
    t->doc = s->doc;
    t->node = node;
    t->kind = DEZ_TYPE_SIMPLE;
    // A type without a name attribute keeps this keyword as its name. Code that wants to know
    // whether a type is anonymous cannot test the name for null.
    t->name = DezKw(sc, DEZKW_ANON_SIMPLE);
    t->content = 2;
    // The schema's default holds unless a valid final attribute replaces it; DezDerivationSetAttr
    // writes nothing when the attribute is wrong, so the default then survives.
    t->final = s->finalDefault;
    DezListInit(&t->enums, s->doc->mem);
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_simpleType, &i, &a);) {
        switch (a.kw) {
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        case DEZKW_final:
            DezDerivationSetAttr(sc, a, node, DEZKW_final, DEZ_DRV_RESTRICTION | DEZ_DRV_EXTENSION | DEZ_DRV_LIST | DEZ_DRV_UNION,
                       &t->final);
            break;
        case DEZKW_name:
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            // A malformed name is reported but still stored, so that later messages can name the
            // type as the document does.
            t->name = a.value;
            break;
        }
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    bool seen = false;
    uint32_t derivations = 0;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            // Set after every child, the flag catches an annotation behind a derivation and also a
            // second annotation.
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind == DEZK_LIST || kind == DEZK_RESTRICTION || kind == DEZK_UNION) {
            // The counter is tested before it grows, so the first derivation passes and each later
            // one is reported. It is still parsed, into the same record, to find mistakes inside
            // it.
            if (derivations++) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            uint32_t r = kind == DEZK_LIST ? DezSimpleList(sc, c, t)
                         : kind == DEZK_UNION ? DezSimpleUnion(sc, c, t) : DezSimpleRestriction(sc, c, k, t);
            if (r) return r;
            if (kind == DEZK_LIST) t->flags |= DEZ_TYF_LIST;
        } else {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_simpleType), k->name);
        }
        seen = true;
    }
    if (rc) return rc;
    // A simpleType with nothing but an annotation ends here, since without list, union or
    // restriction it defines nothing.
    if (!derivations) return DezErrNode(sc, node, DEZERR_NO_DERIV, DezKw(sc, DEZKW_simpleType));
    *out = t;
    return 0;
}

// Checks the structure and keeps no record: ids are registered, and children other than
// documentation and appinfo are reported while the walk goes on. The content of those two is not
// descended into, since it may be arbitrary markup.
uint32_t DezAnnotation(DezCtx *sc, VezNode *node)
{
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_annotation, &i, &a);) {
        if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_DOCUMENTATION) {
            DezDocumentation(sc, c);
        } else if (k->kindCode == DEZK_APPINFO) {
            // Its source is kept by no record: the walk only reports what
            // appinfo does not take.
            uint32_t i = 0;
            while (DezNextAllowedAttr(sc, c, DEZKW_appinfo, &i, &a)) {
            }
        } else {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_annotation), k->name);
        }
    }
    return rc;
}

// Attributes of foreign namespaces pass without a message. Those in the schema namespace are
// refused, and of the xml namespace just xml:lang is taken, provided its value is a language tag.
uint32_t DezDocumentation(DezCtx *sc, VezNode *node)
{
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_documentation, &i, &a);) {
        if (a.prefixed) {
            if (DezIsXsNs(sc, a.uri)) {
                DezErrNode(sc, a.attr, DEZERR_ATTR, a.qname, DezKw(sc, DEZKW_documentation));
            } else if (DezIsKw(sc, a.uri, DEZKW_NS_XML)) {
                if (!DezIsKw(sc, DezConv2Schema(sc, VezGetNodeLocal(a.attr)), DEZKW_lang))
                    DezErrNode(sc, a.attr, DEZERR_ATTR, a.qname, DezKw(sc, DEZKW_documentation));
                else if (!VxsvIsLanguage(sc, a.value))
                    DezErrNode(sc, a.attr, DEZERR_LANG, a.value);
            }
        }
    }
    return 0;
}

// Loads the named schema first, then parses the redefining children into the schema that holds the
// redefine element. *out can already hold the loaded schema when a later child makes the call
// fail, so the return code has to be checked on its own.
uint32_t DezRedefine(DezCtx *sc, VezNode *node, DezSchemaRec **out)
{
    *out = nullptr;
    DezSchemaRec *s = sc->curSchema;
    s->flags |= DEZ_SF_REDEFINE;
    const void *loc = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_redefine, &i, &a);) {
        if (a.kw == DEZKW_schemaLocation) loc = a.value;
        else if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
    }
    // Without a location nothing is loaded and *out stays null, yet the children are still parsed
    // and checked.
    if (loc) {
        DezAbsLocation(sc, loc, &loc);
        uint32_t rc = DezLoad1(sc, loc, s->targetNs, out, 0);
        // Loading may move curSchema to the other schema. It is put back before the result is
        // tested, because allocation and the builders called below work on curSchema, and so will
        // the caller after a failure.
        sc->curSchema = s;
        if (rc) return rc;
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        switch (k->kindCode) {
        case DEZK_ANNOTATION: DezAnnotation(sc, c); break;
        case DEZK_SIMPLETYPE: case DEZK_COMPLEXTYPE: {
            DezTypeRec *t = nullptr;
            uint32_t r = k->kindCode == DEZK_SIMPLETYPE ? DezSimple(sc, c, &t) : DezComplex(sc, c, &t, 1);
            if (r) return r;
            // The redefined flag is what sets these entries apart in the schema's own lists, where
            // they sit beside its ordinary types.
            t->flags |= DEZ_TYF_REDEFINED;
            VxpmListAppendObject(&s->types, t);
            break;
        }
        case DEZK_GROUP: {
            DezGrpRec *g = nullptr;
            uint32_t r = DezGroup(sc, 1, c, &g, 1);
            if (r) return r;
            if (g && g->name) {
                g->flags |= DEZ_GF_REDEFINED;
                VxpmListAppendObject(&s->groups, g);
            }
            break;
        }
        case DEZK_ATTRIBUTEGROUP: {
            DezAtgrpRec *g = nullptr;
            uint32_t r = DezAttributeGroup(sc, 1, c, &g);
            if (r) return r;
            g->flags |= DEZ_AGF_REDEFINED;
            VxpmListAppendObject(&s->attrGroups, g);
            break;
        }
        // Unlike the looser walks of annotations or facets, an unexpected child ends the redefine
        // at once; components already appended stay in the lists.
        default: return DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_redefine), k->name);
        }
    }
    return rc;
}

// Serves both forms of the element. A global one must have a name and no ref, a local one must
// have a ref. *out is written on success alone, so callers start it at null.
uint32_t DezGroup(DezCtx *sc, int global, VezNode *node, DezGrpRec **out, int inRedefine)
{
    DezGrpRec *g = static_cast<DezGrpRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(GRP), 1, 1));
    // Both counts default to 1, and an attribute that cannot be read leaves its default in place.
    g->minOccurs = g->maxOccurs = 1;
    g->node = node;
    if (inRedefine) g->flags |= DEZ_GF_IN_REDEFINE;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_group, &i, &a);) {
        switch (a.kw) {
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        case DEZKW_ref:
            // A malformed reference is not stored, so unless a name is given the test for name and
            // ref further down ends the call as if the attribute were absent.
            if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_QNAME, a.value);
            else g->ref = a.value;
            break;
        case DEZKW_name:
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            g->name = a.value;
            break;
        case DEZKW_maxOccurs: case DEZKW_minOccurs: {
            if (global) DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            uint32_t v = 0;
            // The third argument is true for maxOccurs alone, the one of the two that the schema
            // standard lets be unbounded.
            if (!DezReadOccurs(sc, a.value, a.kw == DEZKW_maxOccurs, &v))
                DezErrNode(sc, a.attr, DEZERR_OCCURS, DezKw(sc, static_cast<uint32_t>(a.kw)), a.value);
            else if (a.kw == DEZKW_maxOccurs) g->maxOccurs = v;
            else g->minOccurs = v;
            break;
        }
        }
    }
    // Compared after the loop because the attributes come in any order. minOccurs="2" without
    // maxOccurs is caught here, as the default maximum of 1 is below 2.
    if (g->maxOccurs < g->minOccurs) DezErrNode(sc, node, DEZERR_MAX_MIN);
    if (!g->name && !g->ref)
        return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, global ? DEZKW_name : DEZKW_ref));
    if (global && g->ref) return DezErrNode(sc, node, DEZERR_GLOBAL_REF, DezKw(sc, DEZKW_group));
    if (!global && !g->ref) return DezErrNode(sc, node, DEZERR_LOCAL_NO_REF, DezKw(sc, DEZKW_group));
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    bool seen = false, model = false;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = DezModelOf(k->kindCode);
        if (k->kindCode == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind) {
            if (model) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            // Set before the child is parsed: an empty sequence yields no particle, but the group
            // still counts as having its model group and is not reported as lacking one.
            model = true;
            DezAllRec *m = nullptr;
            uint32_t r = DezAllElemInfoItem(sc, kind, c, &m, inRedefine, 0);
            if (r) return r;
            if (m) DezListAppend(sc, &g->particles, x_particle(sc, kind, m));
        } else {
            return DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_group), k->name);
        }
        seen = true;
    }
    if (rc) return rc;
    if (g->name && !g->ref && !model) return DezErrNode(sc, node, DEZERR_NO_DERIV, DezKw(sc, DEZKW_group));
    *out = g;
    return 0;
}

// Builds one model group and, through recursion, the groups nested in it. A group without
// particles gives 0 with *out null, so callers must test the pointer as well as the code. The
// scope is handed down unchanged and stamped on every local element.
uint32_t DezAllElemInfoItem(DezCtx *sc, uint32_t kind, VezNode *node, DezAllRec **out, int inRedefine,
                            int32_t scope)
{
    *out = nullptr;
    // Nested groups and group children bring the parser back here, so the depth test comes before
    // anything is allocated and bounds the use of the stack.
    if (DezTooDeep(sc, node)) return DEZERR_INTERNAL;
    VezMemCtx *mem = x_mem(sc);
    DezAllRec *m = static_cast<DezAllRec *>(VezMemAlloc(mem, DEZ_MT(ALL), 1, 1));
    m->minOccurs = m->maxOccurs = 1;
    m->doc = sc->curSchema->doc;
    uint32_t groupKw = x_modelKw(kind);
    bool all = kind == 4;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, groupKw, &i, &a);) {
        if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_maxOccurs || a.kw == DEZKW_minOccurs) {
            bool max = a.kw == DEZKW_maxOccurs;
            uint32_t v = 0;
            bool ok = DezReadOccurs(sc, a.value, max && !all, &v);
            // An all group must have maxOccurs of exactly 1 and minOccurs of 0 or 1. For it the
            // reader is also told not to accept an unbounded maximum.
            if (ok && all) ok = max ? v == 1 : v <= 1;
            if (!ok) DezErrNode(sc, a.attr, DEZERR_OCCURS, DezKw(sc, static_cast<uint32_t>(a.kw)), a.value);
            else if (max) m->maxOccurs = v;
            else m->minOccurs = v;
        }
    }
    if (m->maxOccurs < m->minOccurs) DezErrNode(sc, node, DEZERR_MAX_MIN);
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    bool annotated = false, particles = false;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t ck = k->kindCode;
        // An all group takes elements and annotations and nothing else. The check comes first, so
        // that the branches below need not ask about the group kind before accepting a wildcard, a
        // reference or a nested group.
        if (all && ck != DEZK_ANNOTATION && ck != DEZK_ELEMENT) {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, groupKw), k->name);
            continue;
        }
        if (ck == DEZK_ANNOTATION) {
            // One annotation at most, ahead of the particles; both a second one and a late one are
            // reported here.
            if (annotated || particles) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, DezKw(sc, groupKw));
            annotated = true;
            DezAnnotation(sc, c);
            continue;
        }
        particles = true;
        uint32_t r = 0;
        DezCpRec *p = nullptr;
        if (ck == DEZK_ELEMENT) {
            DezElemRec *e = nullptr;
            if ((r = DezElement(sc, c, 0, &e, inRedefine))) return r;
            e->scope = scope;
            // Inside an all group an element may appear once or not at all. The element is
            // reported but still added as a particle.
            if (all && (e->minOccurs > 1 || e->maxOccurs > 1)) DezErrNode(sc, c, DEZERR_ALL_OCCURS);
            p = x_particle(sc, DEZ_CP_ELEMENT, e);
        } else if (ck == DEZK_ANY) {
            DezAnyRec *w = nullptr;
            if ((r = DezAnyElemInfoItem(sc, c, &w))) return r;
            p = x_particle(sc, DEZ_CP_ANY, w);
        } else if (ck == DEZK_GROUP) {
            DezGrpRec *g = nullptr;
            if ((r = DezGroup(sc, 0, c, &g, inRedefine))) return r;
            p = x_particle(sc, DEZ_CP_GROUP, g);
        } else if (ck == DEZK_CHOICE || ck == DEZK_SEQUENCE) {
            uint32_t nk = DezModelOf(ck);
            DezAllRec *inner = nullptr;
            if ((r = DezAllElemInfoItem(sc, nk, c, &inner, inRedefine, scope))) return r;
            // A nested group that turned out empty contributes nothing, so no particle is made for
            // it.
            if (!inner) continue;
            // A sequence of a, a nested sequence of b and c, and d becomes a, b, c, d, in the same
            // order. This is right only for one occurrence: b and c repeated twice cannot be
            // written as plain b, c. A choice inside a sequence must stay nested too, because its
            // kind differs.
            if (nk == kind && inner->minOccurs == 1 && inner->maxOccurs == 1) {
                // The same group kind once: its particles are ours.
                for (void *e = inner->particles ? inner->particles->first : nullptr; e;
                     e = static_cast<VezLink *>(e)->next)
                    DezListAppend(sc, &m->particles, VxpmListObject(e));
                // The particles were appended to m above and live on there, so just the list that
                // held them and the inner record are given up. Nothing may use inner after this.
                VxpmListFree(nullptr, inner->particles, nullptr);
                VezMemFree(mem, inner);
                continue;
            }
            p = x_particle(sc, nk, inner);
        } else {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, groupKw), k->name);
            continue;
        }
        DezListAppend(sc, &m->particles, p);
    }
    if (rc) return rc;
    if (VxpmListCount(m->particles) == 0) return 0;
    *out = m;
    return 0;
}

// The item type comes either by name, kept in baseName, or as an embedded simpleType, kept in
// base. A restriction uses the same two fields for its base type; DezSimple sets DEZ_TYF_LIST
// after this returns to mark the record as a list.
uint32_t DezSimpleList(DezCtx *sc, VezNode *node, DezTypeRec *t)
{
    bool itemType = false, anon = false, seen = false;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_list, &i, &a);) {
        if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_itemType) {
            if (!VxpvIsQName(sc->work, a.value)) {
                DezErrNode(sc, a.attr, DEZERR_QNAME, a.value);
            } else {
                t->baseName = a.value;
                // Set just for a well-formed name. After a malformed itemType an embedded
                // simpleType is therefore still accepted as the item type.
                itemType = true;
            }
        }
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
            seen = true;
        } else if (k->kindCode == DEZK_SIMPLETYPE) {
            if (anon) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            seen = true;
            if (itemType) {
                DezErrNode(sc, node, DEZERR_LIST_BOTH);
            } else if (anon) {
                DezErrNode(sc, node, DEZERR_ITEM_TWICE);
            } else {
                DezTypeRec *item = nullptr;
                // Goes back into DezSimple, so an item type may itself carry any derivation, with
                // further embedded types below it.
                uint32_t r = DezSimple(sc, c, &item);
                if (r) return r;
                t->base = item;
                anon = true;
            }
        } else {
            DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_simpleType), k->name);
        }
    }
    if (!itemType && !anon) return DezErrNode(sc, node, DEZERR_NO_BASE);
    return 0;
}

// Named and embedded members may be given together. The names stay one unsplit text in
// memberNames, while embedded types go to the members list in document order, an order that
// matters because a union tries its members in turn.
uint32_t DezSimpleUnion(DezCtx *sc, VezNode *node, DezTypeRec *t)
{
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_union, &i, &a);) {
        if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
        else if (a.kw == DEZKW_memberTypes) t->memberNames = a.value;
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    bool seen = false;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (k->kindCode == DEZK_SIMPLETYPE) {
            DezTypeRec *member = nullptr;
            uint32_t r = DezSimple(sc, c, &member);
            if (r) return r;
            if (!t->members) t->members = VxpmListMake(t->doc->mem);
            VxpmListAppendObject(t->members, member);
        } else {
            return DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_union), x_qname(sc, c));
        }
        seen = true;
    }
    if (rc) return rc;
    // One source of members is enough; the union is refused when there is neither a memberTypes
    // attribute nor an embedded type.
    if (!t->memberNames && VxpmListCount(t->members) == 0) return DezErrNode(sc, node, DEZERR_NO_MEMBERS);
    return 0;
}

// The base is either named or embedded, never both, and an embedded type must come before the
// facets. Facets are parsed one by one into t, and their combinations are judged once all of them
// are in.
uint32_t DezSimpleRestriction(DezCtx *sc, VezNode *node, DezElemRec *, DezTypeRec *t)
{
    t->method = DEZ_DRV_RESTRICTION;
    bool base = false, anon = false, seen = false, typeOrFacet = false;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_restriction, &i, &a);) {
        if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_base) {
            if (!VxpvIsQName(sc->work, a.value)) {
                DezErrNode(sc, node, DEZERR_QNAME, a.value);
            } else {
                t->baseName = a.value;
                base = true;
            }
        }
    }
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind == DEZK_SIMPLETYPE) {
            // The flag is set by facets as well as by simpleType, so this catches an embedded type
            // behind a facet and a second embedded type with one test.
            if (typeOrFacet) DezErrNode(sc, c, DEZERR_PLACE, DezKw(sc, DEZKW_simpleType), x_qname(sc, node));
            typeOrFacet = true;
            if (base) {
                DezErrNode(sc, node, DEZERR_RESTR_BOTH);
            } else {
                DezTypeRec *b = nullptr;
                uint32_t r = DezSimple(sc, c, &b);
                if (r) return r;
                t->base = b;
                anon = true;
            }
        } else if (kind >= DEZK_FACET_FIRST && kind <= DEZK_FACET_LAST) {
            typeOrFacet = true;
            uint32_t r = DezFacetComponent(sc, t, c);
            if (r) return r;
        } else {
            return DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_restriction), x_qname(sc, c));
        }
        seen = true;
    }
    // This has to wait for the whole child list, since facets come in any order and a minLength
    // may precede the maxLength it conflicts with.
    if (!rc) rc = DezFacetConstraints(sc, t);
    if (!base && !anon) return DezErrNode(sc, node, DEZERR_NO_BASE);
    return rc;
}

uint32_t DezFacetComponent(DezCtx *sc, DezTypeRec *t, VezNode *facet)
{
    DezElemRec *k = nullptr;
    if (DezFindElemInXmlSchema(sc, facet, &k) || !k)
        return DezErrNode(sc, facet, DEZERR_NOT_XS_ELEM, DezConv2Schema(sc, VezGetNodeName(facet)));
    // Both tests are needed before the kind is used as a table index: the element must come from
    // the schema of schemas, and its kind must lie in the facet range.
    if (k->schema != sc->xsSchema || k->kindCode < DEZK_FACET_FIRST || k->kindCode > DEZK_FACET_LAST)
        return DezErrNode(sc, facet, DEZERR_NOT_FACET, DezConv2Schema(sc, VezGetNodeName(facet)));
    t->facetNode = facet;
    uint32_t bit = x_facetBit(k->kindCode);
    // Patterns and enumerations may repeat and add up. Another facet given twice is refused before
    // its parser runs, so the first value stands.
    if (k->kindCode != DEZK_PATTERN && k->kindCode != DEZK_ENUMERATION && (t->facets & bit))
        return DezErrNode(sc, facet, DEZERR_FACET_TWICE, k->name);
    // Runs before the first bit is set, which is how the first facet is recognised. With
    // minLength="3" alone the type then has the range 3 to unbounded. Setting the bit earlier
    // would skip these defaults.
    if (!t->facets) {
        t->minLength = 0;
        t->maxLength = DEZ_UNBOUNDED;
    }
    t->facets |= bit;
    kFacetParsers[k->kindCode - DEZK_FACET_FIRST](sc, t, facet);
    return 0;
}

// Judges the facets of one derivation step alone; conflicts with the base are found by
// DezFacetUnion after merging. It reports on the type's node and returns 0 whatever it finds.
uint32_t DezFacetConstraints(DezCtx *sc, DezTypeRec *t)
{
    uint32_t len = x_facetBit(DEZK_LENGTH), minl = x_facetBit(DEZK_MINLENGTH), maxl = x_facetBit(DEZK_MAXLENGTH);
    if ((t->facets & len) && (t->facets & minl)) DezErrNode(sc, t->node, DEZERR_LENGTH_MIX);
    if ((t->facets & len) && (t->facets & maxl)) DezErrNode(sc, t->node, DEZERR_LENGTH_MIX);
    // minLength="5" with maxLength="3" is reported; equal values are allowed and fix the length.
    if ((t->facets & minl) && (t->facets & maxl) && t->minLength > t->maxLength)
        DezErrNode(sc, t->node, DEZERR_MINMAX_LEN);
    // One upper and one lower bound at most in a derivation step.
    const struct { uint32_t a, b, kwA, kwB; } kPairs[] = {
        {DEZK_MAXINCLUSIVE, DEZK_MAXEXCLUSIVE, DEZKW_maxInclusive, DEZKW_maxExclusive},
        {DEZK_MININCLUSIVE, DEZK_MINEXCLUSIVE, DEZKW_minInclusive, DEZKW_minExclusive},
    };
    for (const auto &p : kPairs)
        if ((t->facets & x_facetBit(p.a)) && (t->facets & x_facetBit(p.b)))
            DezErrNode(sc, t->node, DEZERR_BOUND_MIX, DezKw(sc, p.kwA), DezKw(sc, p.kwB));
    return 0;
}

// Fills d with the facets it did not state itself, so d ends up with everything that applies to
// it. The base must have been combined with its own base first: then steps c, b, a come together
// from two calls. Patterns have no guard against repetition, so a second call for the same pair
// would append them again.
void DezFacetUnion(DezCtx *sc, DezTypeRec *b, DezTypeRec *d)
{
    if (!b || !d || !b->facets) return;
    struct Word { uint32_t kind; size_t off; };
    // The copy below moves four bytes by offset, so each field listed here must be exactly that
    // wide.
    const Word words[] = {
        {DEZK_LENGTH, offsetof(DezTypeRec, length)},           {DEZK_MINLENGTH, offsetof(DezTypeRec, minLength)},
        {DEZK_MAXLENGTH, offsetof(DezTypeRec, maxLength)},     {DEZK_WHITESPACE, offsetof(DezTypeRec, whiteSpace)},
        {DEZK_TOTALDIGITS, offsetof(DezTypeRec, totalDigits)}, {DEZK_FRACTIONDIGITS, offsetof(DezTypeRec, fractionDigits)}};
    for (const Word &w : words) {
        uint32_t bit = x_facetBit(w.kind);
        // The derived type's own value wins. With maxLength 10 in the base and minLength 2 in the
        // derived type, d takes over just the maxLength and its bit.
        if (!(b->facets & bit) || (d->facets & bit)) continue;
        memcpy(reinterpret_cast<char *>(d) + w.off, reinterpret_cast<const char *>(b) + w.off, sizeof(uint32_t));
        d->facets |= bit;
    }
    struct Bound { uint32_t kind; DezValRec DezTypeRec::*field; };
    const Bound bounds[] = {{DEZK_MININCLUSIVE, &DezTypeRec::minInclusive}, {DEZK_MINEXCLUSIVE, &DezTypeRec::minExclusive},
                            {DEZK_MAXINCLUSIVE, &DezTypeRec::maxInclusive}, {DEZK_MAXEXCLUSIVE, &DezTypeRec::maxExclusive}};
    for (const Bound &bd : bounds) {
        uint32_t bit = x_facetBit(bd.kind);
        // Each bound is inherited by its own kind, so an own maxExclusive does not keep out a
        // maxInclusive of the base; d then carries both.
        if (!(b->facets & bit) || (d->facets & bit)) continue;
        DezValRec &to = d->*bd.field;
        const DezValRec &from = b->*bd.field;
        // The type goes along with the value, because it tells which member of v was filled.
        to.type = from.type;
        to.text = from.text;
        to.v = from.v;
        to.special = from.special;
        d->facets |= bit;
    }
    // Patterns: every step of the base applies as well, however long the
    // chain of derivations is.
    uint32_t pat = x_facetBit(DEZK_PATTERN);
    if ((b->facets & pat) && b->patterns) {
        d->facets |= pat;
        if (!d->patterns) d->patterns = VxpmListMake(d->doc->mem);
        // The steps are shared with the base, not copied. If d had no pattern of its own, its
        // first entry is now a step of the base, so d's own patterns must all be parsed before
        // this; x_ownPatterns would otherwise add to the base's list.
        for (void *e = b->patterns->first; e; e = static_cast<VezLink *>(e)->next)
            VxpmListAppendObject(d->patterns, VxpmListObject(e));
    }
    uint32_t en = x_facetBit(DEZK_ENUMERATION);
    // Enumerations do not add up: a type that lists its own values replaces those of the base, and
    // one that lists none shares the base's records.
    if (b->enums.first && !d->enums.first) {
        d->facets |= en;
        d->enums.owner = d->doc->mem;
        for (void *e = b->enums.first; e; e = static_cast<VezLink *>(e)->next)
            VxpmListAppendObject(&d->enums, VxpmListObject(e));
    }
    // After the merge one side can come from the base. A base minLength of 5 with a derived length
    // of 3 is reported, and so is a base maxLength of 4 with a derived length of 6.
    if (d->facets & x_facetBit(DEZK_LENGTH)) {
        if ((d->facets & x_facetBit(DEZK_MINLENGTH)) && d->minLength > d->length)
            DezErrNode(sc, d->node, DEZERR_BASE_LENGTH, DezKw(sc, DEZKW_minLength));
        if ((d->facets & x_facetBit(DEZK_MAXLENGTH)) && d->maxLength < d->length)
            DezErrNode(sc, d->node, DEZERR_BASE_LENGTH, DezKw(sc, DEZKW_maxLength));
    }
}

// Reads value->text by the built-in type and stores the typed form where one is kept.
// Arbitrary-size integers and decimals are checked for form alone and leave v unset, and a type
// without a branch or table row passes unchecked.
uint32_t DezResolveFValue(DezCtx *sc, VezNode *node, DezTypeRec *type, DezValRec *value)
{
    uint32_t id = type && type->builtinId > 0 && type->kind != DEZ_TYPE_COMPLEX ? static_cast<uint32_t>(type->builtinId) : 0u;
    value->type = id;
    const void *text = value->text;
    // No text, or no built-in simple type to read it by, is not an error; value->type is then
    // already set, to 0 in the second case.
    if (!text || !id) return 0;
    if (id == DEZKW_boolean + 1) {
        uint32_t v = 0;
        // Here non-zero means failure, while the date and duration readers below answer non-zero
        // for success. Take care not to swap the two senses.
        if (VxsuTF(sc, text, &v)) return DezErrFNode(sc, node, DEZERR_BOOLEAN, text);
        value->v.u64 = v;
        return 0;
    }
    // The range test relies on the ids from DEZ_BT_GDAY to DEZ_BT_GYEARMONTH being consecutive and
    // all of them date kinds.
    bool dateKind = id == DEZ_BT_DATE || id == DEZ_BT_DATETIME || (id >= DEZ_BT_GDAY && id <= DEZ_BT_GYEARMONTH) ||
                    id == DEZ_BT_TIME;
    if (dateKind) {
        int ok = sc->isUtf16 ? VxsuUDateTime(sc, text, id, &value->v.dt)
                         : VxsuDateTime(sc, text, id, &value->v.dt);
        return ok ? 0u : DezErrFNode(sc, node, DEZERR_DATETIME, text);
    }
    if (id == DEZ_BT_DURATION) {
        int ok = sc->isUtf16 ? VxsuUTimeDuration(sc, text, &value->v.dt) : VxsuTimeDuration(sc, text, &value->v.dt);
        return ok ? 0u : DezErrFNode(sc, node, DEZERR_DURATION, text);
    }
    // The numeric readers work on the native form, white space collapsed.
    char *native = DezToNative(sc, text);
    if (!native) return DezErrMsg(sc, DEZERR_INTERNAL, "value");
    // The trimming moves p, while native keeps the start of the block for the release at the end.
    // "  42\n" becomes "42", and text of blanks alone becomes empty, which then fails for want of
    // digits.
    char *p = native;
    while (x_xmlSpace(*p)) ++p;
    size_t n = strlen(p);
    while (n && x_xmlSpace(p[n - 1])) p[--n] = '\0';
    uint32_t rc = 0;
    if (id == DEZ_BT_DOUBLE || id == DEZ_BT_FLOAT) {
        // The reader stores its result in value itself. The messages here and below quote text,
        // not p, so they show the value as the document has it.
        if (VxsuAToF(id, p, value))
            rc = DezErrFNode(sc, node, id == DEZ_BT_DOUBLE ? DEZERR_DOUBLE : DEZERR_FLOAT, text);
    } else if (id == DEZ_BT_DECIMAL) {
        if (!x_numberForm(p, true)) rc = DezErrFNode(sc, node, DEZERR_DECIMAL, text);
    } else if (id == DEZKW_integer + 1 || id == DEZKW_nonNegativeInteger + 1 || id == DEZKW_positiveInteger + 1 ||
               id == DEZKW_nonPositiveInteger + 1 || id == DEZKW_negativeInteger + 1) {
        // Arbitrary size: the form and the sign are what the type asks.
        bool zero = true;
        for (const char *q = p; *q; ++q)
            if (*q >= '1' && *q <= '9') zero = false;
        // "-0" counts as zero, not as negative: nonNegativeInteger and nonPositiveInteger accept
        // it, while positiveInteger and negativeInteger report it as out of range.
        bool neg = *p == '-' && !zero;
        if (!x_numberForm(p, false)) rc = DezErrFNode(sc, node, DEZERR_INTEGER, text);
        else if ((id == DEZKW_nonNegativeInteger + 1 && neg) || (id == DEZKW_positiveInteger + 1 && (neg || zero)) ||
                 (id == DEZKW_nonPositiveInteger + 1 && !neg && !zero) || (id == DEZKW_negativeInteger + 1 && !neg))
            rc = x_rangeErr(sc, node, text, type->name);
    } else {
        for (const IntRange &r : kIntRanges) {
            if (r.id != id) continue;
            bool unsig = r.lo == 0;
            // An unsigned type accepts a minus sign before zeros alone, so "-0" passes and "-5" is
            // an error of form, not of range. The test is needed because strtoull would take "-5"
            // and wrap it to a huge number.
            bool form = x_numberForm(p, false) && (!unsig || *p != '-' || strspn(p + 1, "0") == strlen(p + 1));
            if (!form) {
                rc = DezErrFNode(sc, node, r.form, text);
                break;
            }
            // The conversions set errno on overflow but do not clear it on success, so a stale
            // ERANGE would make a valid number look too big.
            errno = 0;
            bool inRange;
            if (unsig) {
                unsigned long long v = strtoull(*p == '-' ? "0" : p, nullptr, 10);
                inRange = errno != ERANGE && v <= r.hi;
                value->v.u64 = v;
            } else {
                long long v = strtoll(p, nullptr, 10);
                // For byte, "200" is converted without trouble and then fails against 127. For
                // long, 9223372036854775808 is clamped to the largest value, which equals the
                // limit, so ERANGE alone reveals it. Negative numbers skip the upper test because
                // the cast would turn them into huge ones.
                inRange = errno != ERANGE && v >= r.lo && (v < 0 || static_cast<uint64_t>(v) <= r.hi);
                value->v.i64 = v;
            }
            if (!inRange) rc = x_rangeErr(sc, node, text, type->name);
            break;
        }
    }
    // Every path after the conversion to native form must arrive here, which is why the branches
    // above set rc and do not return.
    TavMemFree(sc->work->xctx->mem, native);
    return rc;
}

// The list is made on first use, so a null list means that nothing was appended. Its memory comes
// from the current schema's document, which should be the one that owns the record holding the
// list.
void DezListAppend(DezCtx *sc, VezList **list, void *object)
{
    if (!*list) *list = VxpmListMake(sc->curSchema->doc->mem);
    VxpmListAppendObject(*list, object);
}

bool DezDerivationSetAttr(DezCtx *sc, const DezAttrIt &a, VezNode *at, uint32_t kw, uint32_t allowed, uint32_t *out)
{
    uint32_t set = 0;
    uint32_t rc = sc->isUtf16 ? VxsuUDerivationSet(sc, a.value, &set) : VxsuDerivationSet(sc, a.value, &set);
    // DEZ_DRV_ALL passes whatever the element allows, and is stored as it is, not narrowed to
    // allowed. Any other set is refused as a whole if a single member falls outside allowed, and
    // *out then keeps its former value.
    if (rc || (set != DEZ_DRV_ALL && (set & ~allowed))) {
        DezErrNode(sc, at, DEZERR_DERIVATION, DezKw(sc, kw), a.value);
        return false;
    }
    *out = set;
    return true;
}

// The 0 for anything that is no model group lets DezGroup use the result as a test. The other
// codes serve as particle kinds too and must match x_modelKw and the comparison with 4 in
// DezAllElemInfoItem.
uint32_t DezModelOf(uint32_t elemKind)
{
    return elemKind == DEZK_ALL ? 4u : elemKind == DEZK_CHOICE ? 3u : elemKind == DEZK_SEQUENCE ? 2u : 0u;
}
