// XML Schema calls of the server's XML utilities.
// INCOMPLETE: the full schema processor replaces this stand-in.  It loads
// the built-in schemas through the document context's access callbacks,
// compiles the small part of XML Schema the server's schemas use (global
// and local element declarations, sequence/choice/all with occurrence
// bounds, attributes with use/default/fixed, simple content, simple types
// restricted by enumeration, inclusive bounds, length bounds and POSIX
// extended patterns, lists) and refuses every other schema construct.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>

#include "dezint.h"

namespace {

const char kXsNs[] = "http://www.w3.org/2001/XMLSchema";
const char *const kSchemaFiles[] = {"marlpost.xsd", "mqstatsrepos.xsd"};
enum : size_t { ArenaBlock = 16384 };
enum : uint32_t {
    DezErrInternal = 11, DezErrNotSchema = 2, DezErrAttrNotAllowed = 3, DezErrLoad = 15, DezErrUnicode = 16,
    DezErrOpen = 17, DezErrNoType = 20, DezErrNoElement = 21, DezErrDupElement = 102, DezErrDupType = 104,
    DezErrDupAttr = 106, DezErrFacetBase = 111, DezErrFacetValue = 113, DezErrUse = 133, DezErrOccurs = 134,
    DezErrAllOccurs = 135, DezErrMaxMin = 136, DezErrMinMaxLen = 117, DezErrPlace = 147, DezErrName = 151,
    DezErrRefAttrs = 152, DezErrDefFixed = 153, DezErrDefUse = 154, DezErrTwoModels = 163, DezErrCircle = 169,
    DezErrPattern = 260, DezErrUnsupported = 400, DezErrListOfList = 229, DezErrItem = 124
};

struct BuiltinRow {
    const char *name;
    uint8_t     kind;
    uint8_t     hasRange;
    long double lo, hi;
};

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

const char *x_str(const void *p) { return static_cast<const char *>(p); }

char *x_dup(DezCtx *sc, const char *s)
{
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *d = static_cast<char *>(DezArenaAlloc(sc, n + 1));
    if (d) memcpy(d, s, n + 1);
    return d;
}

uint32_t x_err(DezCtx *sc, uint32_t number, ...)
{
    if (sc->err) return sc->err;
    sc->err = number;
    char buf[512];
    va_list ap;
    va_start(ap, number);
    int ok = XmlErrFmt(sc->x, XML_FAC_DEZ, buf, sizeof buf - 96, number, ap);
    va_end(ap);
    if (ok) {
        size_t used = strlen(buf);
        snprintf(buf + used, sizeof buf - used, " (schema %s)", sc->file ? sc->file : "?");
        XmlErrOut(sc->x, number, buf, 0);
    }
    return number;
}

// A schema element: one in the XML Schema namespace; its keyword is the local name.
bool x_isXs(const VezNode *n)
{
    if (!n || VezGetNodeType(n) != VEZ_ELEMENT) return false;
    const char *ns = x_str(VezGetNodeNamespace(n));
    return ns && strcmp(ns, kXsNs) == 0;
}

const char *x_kw(const VezNode *n) { return x_str(VezGetNodeLocal(n)); }

const char *x_attr(const VezNode *n, const char *name)
{
    if (!VezHasAttribute(n, name)) return nullptr;
    return x_str(VezGetAttribute(n, name));
}

// Refuses attributes of a schema element other than those listed (and
// namespace declarations).
uint32_t x_onlyAttrs(DezCtx *sc, VezNode *n, const char *const *allowed)
{
    VezList *map = VezGetAttributes(n);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        const char *qn = x_str(VezGetAttrName(a));
        if (!qn || strcmp(qn, "xmlns") == 0 || strncmp(qn, "xmlns:", 6) == 0) continue;
        bool ok = false;
        for (const char *const *p = allowed; *p; ++p)
            if (strcmp(*p, qn) == 0) ok = true;
        if (!ok) return x_err(sc, DezErrAttrNotAllowed, qn, x_kw(n));
    }
    return 0;
}

// The child elements of a schema element, skipping annotations; text or
// foreign elements there are refused.
uint32_t x_children(DezCtx *sc, VezNode *n, VezNode **out, uint32_t cap, uint32_t *count)
{
    *count = 0;
    for (VezNode *c = VezGetFirstChild(n); c; c = VezGetNextSibling(c)) {
        uint32_t t = VezGetNodeType(c);
        if (t == VEZ_COMMENT || t == VEZ_PI) continue;
        if (t == VEZ_TEXT || t == VEZ_CDATA) {
            const char *v = x_str(VezGetNodeValue(c));
            for (; v && *v; ++v)
                if (!strchr(" \t\r\n", *v)) return x_err(sc, DezErrPlace, x_kw(n), "text");
            continue;
        }
        if (t != VEZ_ELEMENT) return x_err(sc, DezErrPlace, x_kw(n), "node");
        if (!x_isXs(c)) return x_err(sc, DezErrPlace, x_kw(n), x_str(VezGetNodeName(c)));
        if (strcmp(x_kw(c), "annotation") == 0) continue;
        if (*count >= cap) return x_err(sc, DezErrInternal, "too many schema children");
        out[(*count)++] = c;
    }
    return 0;
}

bool x_parseUnsigned(const char *s, uint64_t *out)
{
    if (!s || !*s) return false;
    uint64_t v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
    *out = v;
    return true;
}

DezNamed *x_lookup(DezSchema *s, const char *name, uint8_t what)
{
    for (DezNamed *n = s->named; n; n = n->next)
        if (n->what == what && strcmp(n->name, name) == 0) return n;
    return nullptr;
}

DezSchema *x_cur(DezCtx *sc) { return &sc->schemaSlots[sc->nschemas]; }

// A type reference: a built-in one when its prefix is bound to the XML
// Schema namespace, otherwise a named type of this schema.
uint32_t x_resolveType(DezCtx *sc, VezNode *at, const char *qname, DezSimpleType **st, DezComplexType **ct);
uint32_t x_compileSimple(DezCtx *sc, DezSimpleType *t);
uint32_t x_compileComplex(DezCtx *sc, DezComplexType *t);
uint32_t x_compileElement(DezCtx *sc, DezElemDecl *e);

DezSimpleType *x_builtin(DezCtx *sc, const char *local)
{
    for (uint32_t i = 0; i < sc->nbuiltins; ++i)
        if (strcmp(sc->builtins[i].name + 3, local) == 0) return &sc->builtins[i];
    return nullptr;
}

uint32_t x_resolveType(DezCtx *sc, VezNode *at, const char *qname, DezSimpleType **st, DezComplexType **ct)
{
    *st = nullptr;
    if (ct) *ct = nullptr;
    const char *colon = strchr(qname, ':');
    const char *local = colon ? colon + 1 : qname;
    char prefix[128] = "";
    if (colon) {
        size_t pl = static_cast<size_t>(colon - qname);
        if (pl >= sizeof prefix) return x_err(sc, DezErrNoType, qname);
        memcpy(prefix, qname, pl);
        prefix[pl] = '\0';
    }
    const char *uri = x_str(VezPrefixToURI(at, colon ? prefix : ""));
    if (uri && strcmp(uri, kXsNs) == 0) {
        *st = x_builtin(sc, local);
        if (!*st) return x_err(sc, strcmp(local, "anyType") == 0 ? DezErrUnsupported : DezErrNoType, qname);
        return 0;
    }
    DezNamed *n = x_lookup(x_cur(sc), local, 1);
    if (n) {
        *st = static_cast<DezSimpleType *>(n->item);
        return x_compileSimple(sc, *st);
    }
    n = ct ? x_lookup(x_cur(sc), local, 2) : nullptr;
    if (n) {
        *ct = static_cast<DezComplexType *>(n->item);
        return x_compileComplex(sc, *ct);
    }
    return x_err(sc, DezErrNoType, qname);
}

uint32_t x_occurs(DezCtx *sc, VezNode *n, DezParticle *p)
{
    p->minOcc = p->maxOcc = 1;
    const char *mn = x_attr(n, "minOccurs");
    const char *mx = x_attr(n, "maxOccurs");
    uint64_t v = 0;
    if (mn) {
        if (!x_parseUnsigned(mn, &v) || v >= DEZ_UNBOUNDED) return x_err(sc, DezErrOccurs, "minOccurs", mn);
        p->minOcc = static_cast<uint32_t>(v);
    }
    if (mx) {
        if (strcmp(mx, "unbounded") == 0) p->maxOcc = DEZ_UNBOUNDED;
        else if (!x_parseUnsigned(mx, &v) || v >= DEZ_UNBOUNDED) return x_err(sc, DezErrOccurs, "maxOccurs", mx);
        else p->maxOcc = static_cast<uint32_t>(v);
    }
    if (p->maxOcc < p->minOcc) return x_err(sc, DezErrMaxMin);
    return 0;
}

DezSimpleType *x_newSimple(DezCtx *sc, VezNode *node, const char *name)
{
    DezSimpleType *t = static_cast<DezSimpleType *>(DezArenaAlloc(sc, sizeof *t));
    if (!t) return nullptr;
    t->name = name ? x_dup(sc, name) : nullptr;
    t->node = node;
    return t;
}

DezComplexType *x_newComplex(DezCtx *sc, VezNode *node, const char *name)
{
    DezComplexType *t = static_cast<DezComplexType *>(DezArenaAlloc(sc, sizeof *t));
    if (!t) return nullptr;
    t->name = name ? x_dup(sc, name) : nullptr;
    t->node = node;
    return t;
}

DezElemDecl *x_newElement(DezCtx *sc, VezNode *node, const char *name)
{
    DezElemDecl *e = static_cast<DezElemDecl *>(DezArenaAlloc(sc, sizeof *e));
    if (!e) return nullptr;
    e->name = x_dup(sc, name);
    e->node = node;
    return e;
}

bool x_numeric(const DezSimpleType *t) { return t->kind == DEZB_INTEGER || t->kind == DEZB_DECIMAL; }

// One facet of a restriction.
uint32_t x_facet(DezCtx *sc, DezSimpleType *t, VezNode *f)
{
    static const char *const kValueOnly[] = {"value", "id", nullptr};
    uint32_t rc = x_onlyAttrs(sc, f, kValueOnly);
    if (rc) return rc;
    const char *kw = x_kw(f);
    const char *v = x_attr(f, "value");
    if (!v) return x_err(sc, DezErrName);
    if (strcmp(kw, "enumeration") == 0) {
        DezText *e = static_cast<DezText *>(DezArenaAlloc(sc, sizeof *e));
        if (!e) return x_err(sc, DezErrInternal, "out of memory");
        // The enumerated value must itself be a value of the base type.
        char norm[1024];
        uint32_t fe = 0;
        if (t->base && DezCheckValue(sc, t->base, v, &fe, norm, sizeof norm)) return x_err(sc, DezErrFacetValue, kw, v);
        e->text = x_dup(sc, t->base ? norm : v);
        DezText **tail = &t->enums;
        while (*tail) tail = &(*tail)->next;
        *tail = e;
        return 0;
    }
    if (strcmp(kw, "minInclusive") == 0 || strcmp(kw, "maxInclusive") == 0) {
        if (!x_numeric(t) || t->isList) return x_err(sc, DezErrFacetBase, t->name ? t->name : "anonymous");
        char *end = nullptr;
        errno = 0;
        long double d = strtold(v, &end);
        if (!*v || *end || errno) return x_err(sc, DezErrFacetValue, kw, v);
        if (kw[1] == 'i') {
            t->hasMinIncl = 1;
            t->minIncl = d;
        } else {
            t->hasMaxIncl = 1;
            t->maxIncl = d;
        }
        return 0;
    }
    if (strcmp(kw, "minLength") == 0 || strcmp(kw, "maxLength") == 0) {
        if (x_numeric(t) || t->kind == DEZB_BOOLEAN) return x_err(sc, DezErrFacetBase, t->name ? t->name : "anonymous");
        uint64_t n = 0;
        if (!x_parseUnsigned(v, &n)) return x_err(sc, DezErrFacetValue, kw, v);
        if (kw[1] == 'i') {
            t->hasMinLen = 1;
            t->minLen = n;
        } else {
            t->hasMaxLen = 1;
            t->maxLen = n;
        }
        if (t->hasMinLen && t->hasMaxLen && t->minLen > t->maxLen) return x_err(sc, DezErrMinMaxLen);
        return 0;
    }
    if (strcmp(kw, "pattern") == 0) {
        size_t n = strlen(v);
        char *anchored = static_cast<char *>(DezArenaAlloc(sc, n + 5));
        regex_t *re = static_cast<regex_t *>(TavMemCalloc(sc->mem, 1, sizeof(regex_t)));
        DezPattern *p = static_cast<DezPattern *>(DezArenaAlloc(sc, sizeof *p));
        if (!anchored || !re || !p) {
            TavMemFree(sc->mem, re);
            return x_err(sc, DezErrInternal, "out of memory");
        }
        // The whole value must match.
        snprintf(anchored, n + 5, "^(%s)$", v);
        if (regcomp(re, anchored, REG_EXTENDED | REG_NOSUB) != 0) {
            TavMemFree(sc->mem, re);
            return x_err(sc, DezErrFacetValue, kw, v);
        }
        p->text = x_dup(sc, v);
        p->re = re;
        p->all = sc->patterns;
        sc->patterns = p;
        p->next = t->patterns;
        t->patterns = p;
        return 0;
    }
    return x_err(sc, DezErrUnsupported, kw);
}

uint32_t x_compileSimple(DezCtx *sc, DezSimpleType *t)
{
    if (t->state == 2) return 0;
    if (t->state == 1) return x_err(sc, DezErrCircle);
    t->state = 1;
    static const char *const kSimpleAttrs[] = {"name", "id", nullptr};
    uint32_t rc = x_onlyAttrs(sc, t->node, kSimpleAttrs);
    if (rc) return rc;
    VezNode *kids[256];
    uint32_t nk = 0;
    if ((rc = x_children(sc, t->node, kids, 256, &nk))) return rc;
    if (nk != 1) return x_err(sc, DezErrTwoModels, "simpleType");
    VezNode *d = kids[0];
    const char *kw = x_kw(d);
    if (strcmp(kw, "restriction") == 0) {
        static const char *const kRestrAttrs[] = {"base", "id", nullptr};
        if ((rc = x_onlyAttrs(sc, d, kRestrAttrs))) return rc;
        const char *base = x_attr(d, "base");
        if (!base) return x_err(sc, DezErrName);
        DezSimpleType *bt = nullptr;
        if ((rc = x_resolveType(sc, d, base, &bt, nullptr))) return rc;
        t->base = bt;
        t->kind = bt->kind;
        t->isList = bt->isList;
        VezNode *facets[512];
        uint32_t nf = 0;
        if ((rc = x_children(sc, d, facets, 512, &nf))) return rc;
        for (uint32_t i = 0; i < nf; ++i)
            if ((rc = x_facet(sc, t, facets[i]))) return rc;
    } else if (strcmp(kw, "list") == 0) {
        static const char *const kListAttrs[] = {"itemType", "id", nullptr};
        if ((rc = x_onlyAttrs(sc, d, kListAttrs))) return rc;
        const char *it = x_attr(d, "itemType");
        VezNode *inner[4];
        uint32_t ni = 0;
        if ((rc = x_children(sc, d, inner, 4, &ni))) return rc;
        DezSimpleType *item = nullptr;
        if (it && ni) return x_err(sc, DezErrItem);
        if (it) {
            if ((rc = x_resolveType(sc, d, it, &item, nullptr))) return rc;
        } else if (ni == 1 && strcmp(x_kw(inner[0]), "simpleType") == 0) {
            item = x_newSimple(sc, inner[0], nullptr);
            if (!item) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_compileSimple(sc, item))) return rc;
        } else {
            return x_err(sc, DezErrItem);
        }
        if (item->isList || item->kind == DEZB_NMTOKENS) return x_err(sc, DezErrListOfList);
        t->isList = 1;
        t->item = item;
        t->kind = DEZB_STRING;
    } else {
        return x_err(sc, DezErrUnsupported, kw);
    }
    t->state = 2;
    return 0;
}

uint32_t x_attribute(DezCtx *sc, VezNode *n, DezAttrDecl **list)
{
    static const char *const kAttrAttrs[] = {"name", "type", "use", "default", "fixed", "id", nullptr};
    uint32_t rc = x_onlyAttrs(sc, n, kAttrAttrs);
    if (rc) return rc;
    const char *name = x_attr(n, "name");
    if (!name || !*name) return x_err(sc, DezErrName);
    for (DezAttrDecl *a = *list; a; a = a->next)
        if (strcmp(a->name, name) == 0) return x_err(sc, DezErrDupAttr, name);
    DezAttrDecl *a = static_cast<DezAttrDecl *>(DezArenaAlloc(sc, sizeof *a));
    if (!a) return x_err(sc, DezErrInternal, "out of memory");
    a->name = x_dup(sc, name);
    const char *type = x_attr(n, "type");
    VezNode *kids[4];
    uint32_t nk = 0;
    if ((rc = x_children(sc, n, kids, 4, &nk))) return rc;
    if (type && nk) return x_err(sc, DezErrTwoModels, "attribute");
    if (type) {
        if ((rc = x_resolveType(sc, n, type, &a->type, nullptr))) return rc;
    } else if (nk == 1 && strcmp(x_kw(kids[0]), "simpleType") == 0) {
        a->type = x_newSimple(sc, kids[0], nullptr);
        if (!a->type) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_compileSimple(sc, a->type))) return rc;
    } else if (nk) {
        return x_err(sc, DezErrPlace, "attribute", x_kw(kids[0]));
    } else {
        a->type = x_builtin(sc, "string");
    }
    const char *use = x_attr(n, "use");
    if (!use || strcmp(use, "optional") == 0) a->use = 0;
    else if (strcmp(use, "required") == 0) a->use = 1;
    else if (strcmp(use, "prohibited") == 0) a->use = 2;
    else return x_err(sc, DezErrUse, use);
    const char *def = x_attr(n, "default");
    const char *fix = x_attr(n, "fixed");
    if (def && fix) return x_err(sc, DezErrDefFixed);
    if (def && a->use != 0) return x_err(sc, DezErrDefUse);
    // A default or fixed value must be a value of the attribute's type.
    const char *given = def ? def : fix;
    if (given) {
        char norm[1024];
        uint32_t fe = 0;
        if (DezCheckValue(sc, a->type, given, &fe, norm, sizeof norm))
            return x_err(sc, DezErrFacetValue, def ? "default" : "fixed", given);
        if (def) a->deflt = x_dup(sc, def);
        else a->fixed = x_dup(sc, norm);
    }
    DezAttrDecl **tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return 0;
}

uint32_t x_particle(DezCtx *sc, VezNode *n, DezParticle **out, bool inAll);

uint32_t x_group(DezCtx *sc, VezNode *n, DezParticle *p)
{
    static const char *const kGroupAttrs[] = {"minOccurs", "maxOccurs", "id", nullptr};
    uint32_t rc = x_onlyAttrs(sc, n, kGroupAttrs);
    if (rc) return rc;
    if ((rc = x_occurs(sc, n, p))) return rc;
    const char *kw = x_kw(n);
    p->kind = strcmp(kw, "sequence") == 0 ? 1 : strcmp(kw, "choice") == 0 ? 2 : 3;
    if (p->kind == 3 && (p->minOcc > 1 || p->maxOcc != 1)) return x_err(sc, DezErrAllOccurs);
    VezNode *kids[512];
    uint32_t nk = 0;
    if ((rc = x_children(sc, n, kids, 512, &nk))) return rc;
    DezParticle **tail = &p->first;
    for (uint32_t i = 0; i < nk; ++i) {
        DezParticle *c = nullptr;
        if ((rc = x_particle(sc, kids[i], &c, p->kind == 3))) return rc;
        *tail = c;
        tail = &c->next;
    }
    return 0;
}

uint32_t x_particle(DezCtx *sc, VezNode *n, DezParticle **out, bool inAll)
{
    DezParticle *p = static_cast<DezParticle *>(DezArenaAlloc(sc, sizeof *p));
    if (!p) return x_err(sc, DezErrInternal, "out of memory");
    *out = p;
    const char *kw = x_kw(n);
    uint32_t rc = 0;
    if (strcmp(kw, "element") == 0) {
        static const char *const kLocalAttrs[] = {"name", "type", "ref", "minOccurs", "maxOccurs", "id", nullptr};
        if ((rc = x_onlyAttrs(sc, n, kLocalAttrs))) return rc;
        if ((rc = x_occurs(sc, n, p))) return rc;
        if (inAll && p->maxOcc > 1) return x_err(sc, DezErrAllOccurs);
        const char *name = x_attr(n, "name");
        const char *ref = x_attr(n, "ref");
        if ((name != nullptr) == (ref != nullptr)) return x_err(sc, DezErrName);
        if (ref) {
            if (x_attr(n, "type") || VezGetFirstChild(n)) return x_err(sc, DezErrRefAttrs);
            const char *colon = strchr(ref, ':');
            DezNamed *g = x_lookup(x_cur(sc), colon ? colon + 1 : ref, 0);
            if (!g) return x_err(sc, DezErrNoElement, ref);
            p->elem = static_cast<DezElemDecl *>(g->item);
        } else {
            p->elem = x_newElement(sc, n, name);
            if (!p->elem) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_compileElement(sc, p->elem))) return rc;
        }
        p->kind = 0;
        return 0;
    }
    if (inAll) return x_err(sc, DezErrPlace, "all", kw);
    if (strcmp(kw, "sequence") == 0 || strcmp(kw, "choice") == 0) return x_group(sc, n, p);
    if (strcmp(kw, "all") == 0) return x_err(sc, DezErrPlace, "group", kw);
    return x_err(sc, DezErrUnsupported, kw);
}

uint32_t x_compileComplex(DezCtx *sc, DezComplexType *t)
{
    if (t->state) return 0;   // a type may contain elements of its own type
    t->state = 1;
    static const char *const kComplexAttrs[] = {"name", "mixed", "id", nullptr};
    uint32_t rc = x_onlyAttrs(sc, t->node, kComplexAttrs);
    if (rc) return rc;
    const char *mixed = x_attr(t->node, "mixed");
    if (mixed && strcmp(mixed, "true") != 0 && strcmp(mixed, "false") != 0 && strcmp(mixed, "1") != 0 &&
        strcmp(mixed, "0") != 0)
        return x_err(sc, DezErrOccurs, "mixed", mixed);
    t->mixed = mixed && (mixed[0] == 't' || mixed[0] == '1');
    VezNode *kids[512];
    uint32_t nk = 0;
    if ((rc = x_children(sc, t->node, kids, 512, &nk))) return rc;
    uint32_t i = 0;
    if (i < nk && strcmp(x_kw(kids[i]), "simpleContent") == 0) {
        VezNode *sub[4];
        uint32_t ns = 0;
        if ((rc = x_onlyAttrs(sc, kids[i], kComplexAttrs + 2))) return rc;
        if ((rc = x_children(sc, kids[i], sub, 4, &ns))) return rc;
        if (ns != 1 || strcmp(x_kw(sub[0]), "extension") != 0)
            return x_err(sc, DezErrUnsupported, ns ? x_kw(sub[0]) : "simpleContent");
        static const char *const kExtAttrs[] = {"base", "id", nullptr};
        if ((rc = x_onlyAttrs(sc, sub[0], kExtAttrs))) return rc;
        const char *base = x_attr(sub[0], "base");
        if (!base) return x_err(sc, DezErrName);
        if ((rc = x_resolveType(sc, sub[0], base, &t->simple, nullptr))) return rc;
        VezNode *attrs[512];
        uint32_t na = 0;
        if ((rc = x_children(sc, sub[0], attrs, 512, &na))) return rc;
        for (uint32_t k = 0; k < na; ++k) {
            if (strcmp(x_kw(attrs[k]), "attribute") != 0) return x_err(sc, DezErrUnsupported, x_kw(attrs[k]));
            if ((rc = x_attribute(sc, attrs[k], &t->attrs))) return rc;
        }
        if (nk > 1) return x_err(sc, DezErrTwoModels, "complexType");
        t->state = 2;
        return 0;
    }
    if (i < nk) {
        const char *kw = x_kw(kids[i]);
        if (strcmp(kw, "sequence") == 0 || strcmp(kw, "choice") == 0 || strcmp(kw, "all") == 0) {
            t->model = static_cast<DezParticle *>(DezArenaAlloc(sc, sizeof(DezParticle)));
            if (!t->model) return x_err(sc, DezErrInternal, "out of memory");
            if ((rc = x_group(sc, kids[i], t->model))) return rc;
            ++i;
        }
    }
    for (; i < nk; ++i) {
        const char *kw = x_kw(kids[i]);
        if (strcmp(kw, "attribute") != 0) {
            if (strcmp(kw, "sequence") == 0 || strcmp(kw, "choice") == 0 || strcmp(kw, "all") == 0 ||
                strcmp(kw, "simpleContent") == 0)
                return x_err(sc, DezErrTwoModels, "complexType");
            return x_err(sc, DezErrUnsupported, kw);
        }
        if ((rc = x_attribute(sc, kids[i], &t->attrs))) return rc;
    }
    t->state = 2;
    return 0;
}

uint32_t x_compileElement(DezCtx *sc, DezElemDecl *e)
{
    if (e->state) return 0;
    e->state = 1;
    const char *type = x_attr(e->node, "type");
    VezNode *kids[4];
    uint32_t nk = 0;
    uint32_t rc = x_children(sc, e->node, kids, 4, &nk);
    if (rc) return rc;
    if (type && nk) return x_err(sc, DezErrTwoModels, "element");
    if (nk > 1) return x_err(sc, DezErrTwoModels, "element");
    if (type) {
        if ((rc = x_resolveType(sc, e->node, type, &e->simple, &e->complex))) return rc;
    } else if (nk == 1 && strcmp(x_kw(kids[0]), "complexType") == 0) {
        e->complex = x_newComplex(sc, kids[0], nullptr);
        if (!e->complex) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_compileComplex(sc, e->complex))) return rc;
    } else if (nk == 1 && strcmp(x_kw(kids[0]), "simpleType") == 0) {
        e->simple = x_newSimple(sc, kids[0], nullptr);
        if (!e->simple) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_compileSimple(sc, e->simple))) return rc;
    } else if (nk == 1) {
        return x_err(sc, DezErrUnsupported, x_kw(kids[0]));
    } else {
        e->anyType = 1;
    }
    e->state = 2;
    return 0;
}

uint32_t x_register(DezCtx *sc, DezSchema *s, const char *name, uint8_t what, void *item)
{
    if (x_lookup(s, name, what) || (what != 0 && x_lookup(s, name, what == 1 ? 2 : 1)))
        return x_err(sc, what == 0 ? DezErrDupElement : DezErrDupType, name);
    DezNamed *n = static_cast<DezNamed *>(DezArenaAlloc(sc, sizeof *n));
    if (!n) return x_err(sc, DezErrInternal, "out of memory");
    n->name = x_dup(sc, name);
    n->what = what;
    n->item = item;
    n->next = s->named;
    s->named = n;
    return 0;
}

// Compiles one parsed schema document into the next schema slot.
uint32_t x_compileSchema(DezCtx *sc, VezNode *root)
{
    if (!x_isXs(root) || strcmp(x_kw(root), "schema") != 0) return x_err(sc, DezErrNotSchema);
    DezSchema *s = x_cur(sc);
    s->file = sc->file;
    s->named = nullptr;
    VezNode *kids[2048];
    uint32_t nk = 0;
    uint32_t rc = x_children(sc, root, kids, 2048, &nk);
    if (rc) return rc;
    static const char *const kGlobalAttrs[] = {"name", "type", "id", nullptr};
    static const char *const kTypeName[] = {"name", nullptr};
    // First every global name, so that references may point forward.
    for (uint32_t i = 0; i < nk; ++i) {
        const char *kw = x_kw(kids[i]);
        const char *name = x_attr(kids[i], "name");
        uint8_t what;
        void *item;
        if (strcmp(kw, "element") == 0) {
            if ((rc = x_onlyAttrs(sc, kids[i], kGlobalAttrs))) return rc;
            what = 0;
        } else if (strcmp(kw, "simpleType") == 0) {
            what = 1;
        } else if (strcmp(kw, "complexType") == 0) {
            what = 2;
        } else {
            return x_err(sc, DezErrUnsupported, kw);
        }
        (void)kTypeName;
        if (!name || !*name) return x_err(sc, DezErrName);
        if (what == 0) item = x_newElement(sc, kids[i], name);
        else if (what == 1) item = x_newSimple(sc, kids[i], name);
        else item = x_newComplex(sc, kids[i], name);
        if (!item) return x_err(sc, DezErrInternal, "out of memory");
        if ((rc = x_register(sc, s, name, what, item))) return rc;
    }
    for (DezNamed *n = s->named; n; n = n->next) {
        if (n->what == 0) rc = x_compileElement(sc, static_cast<DezElemDecl *>(n->item));
        else if (n->what == 1) rc = x_compileSimple(sc, static_cast<DezSimpleType *>(n->item));
        else rc = x_compileComplex(sc, static_cast<DezComplexType *>(n->item));
        if (rc) return rc;
    }
    // The schema document goes away: nothing may point into it any more.
    for (DezNamed *n = s->named; n; n = n->next) {
        if (n->what == 0) static_cast<DezElemDecl *>(n->item)->node = nullptr;
        else if (n->what == 1) static_cast<DezSimpleType *>(n->item)->node = nullptr;
        else static_cast<DezComplexType *>(n->item)->node = nullptr;
    }
    sc->nschemas++;
    return 0;
}

// Parses one built-in schema document through the document context's
// access callbacks and compiles it.
uint32_t x_loadSchema(DezCtx *sc, VezCtx *doc, const char *file)
{
    sc->file = file;
    VezCtx *sctx = VezCreateCtx(doc->xctx, 0);
    if (!sctx) return x_err(sc, DezErrInternal, "out of memory");
    uint32_t rc = VezURIParse(sctx, file, nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE);
    if (rc) {
        VezTerminate(sctx);
        return x_err(sc, DezErrOpen);
    }
    VezNode *root = VezGetDocumentElement(sctx);
    rc = root ? x_compileSchema(sc, root) : x_err(sc, DezErrNotSchema);
    VezTerminate(sctx);
    return rc;
}

}  // namespace

void *DezArenaAlloc(DezCtx *sc, size_t size)
{
    size = (size + 15) & ~static_cast<size_t>(15);
    if (size == 0 || size > (SIZE_MAX >> 2)) return nullptr;
    const size_t head = (sizeof(DezBlock) + 15) & ~static_cast<size_t>(15);
    DezBlock *b = sc->blocks;
    if (!b || b->size - b->used < size) {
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
    if (VezIsUnicode(ctx) && !VezIsSingleChar(ctx)) return 0;
    sc->mem = TavMemInit(nullptr, nullptr, nullptr);
    if (!sc->mem) return DezErrLoad;
    uint32_t nb = sizeof kBuiltins / sizeof kBuiltins[0];
    sc->builtins = static_cast<DezSimpleType *>(DezArenaAlloc(sc, nb * sizeof(DezSimpleType)));
    if (!sc->builtins) return DezErrLoad;
    sc->nbuiltins = nb;
    for (uint32_t i = 0; i < nb; ++i) {
        DezSimpleType *t = &sc->builtins[i];
        size_t n = strlen(kBuiltins[i].name);
        char *name = static_cast<char *>(DezArenaAlloc(sc, n + 4));
        if (!name) return DezErrLoad;
        memcpy(name, "xs:", 3);
        memcpy(name + 3, kBuiltins[i].name, n + 1);
        t->name = name;
        t->kind = kBuiltins[i].kind;
        t->hasRange = kBuiltins[i].hasRange;
        t->rangeMin = kBuiltins[i].lo;
        t->rangeMax = kBuiltins[i].hi;
        t->state = 2;
    }
    for (const char *file : kSchemaFiles) {
        uint32_t rc = x_loadSchema(sc, ctx, file);
        if (rc) return rc;
    }
    sc->file = nullptr;
    return 0;
}

void DezStandInFree(DezCtx *sc)
{
    TavMemCtx *mem = sc->mem;
    if (!mem) return;
    for (DezPattern *p = sc->patterns; p; p = p->all) {
        regfree(static_cast<regex_t *>(p->re));
        TavMemFree(mem, p->re);
    }
    DezBlock *b = sc->blocks;
    while (b) {
        DezBlock *next = b->next;
        TavMemFree(mem, b);
        b = next;
    }
    sc->patterns = nullptr;
    sc->blocks = nullptr;
    sc->mem = nullptr;
    TavMemTerm(mem);
}
